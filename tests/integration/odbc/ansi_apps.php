<?php
// An ANSI application through unixODBC: PHP's odbc and PDO_ODBC (which call
// the functions without W). Row keys and field names beyond ASCII whole, a
// literal stored as its UTF-8, in the process locale (UTF-8, or C).
//   php ansi_apps.php <connection string> <tag>
$conn = $argv[1];
$tag = $argv[2];
$failures = 0;
function check($ok, $what) {
  global $failures, $tag;
  echo ($ok ? "ok" : "FAIL"), " php $tag: $what\n";
  if (!$ok) $failures++;
}
$names = ["\xC3\xAFd", "w\xC3\xB6rt", "\xC3\x9Ftra\xC3\x9Fe"];
$pdo = new PDO("odbc:$conn");
$pdo->setAttribute(PDO::ATTR_ERRMODE, PDO::ERRMODE_EXCEPTION);
$row = $pdo->query("SELECT 1 AS `$names[0]`, 2 AS `$names[1]`, 3 AS `$names[2]`")->fetch(PDO::FETCH_ASSOC);
check(array_keys($row) === $names, "PDO row keys " . implode(" | ", array_map('bin2hex', array_keys($row))));
$c = odbc_connect($conn, "", "");
$r = odbc_exec($c, "SELECT 'x' AS `$names[1]`");
check(odbc_field_name($r, 1) === $names[1], "odbc_field_name " . bin2hex(odbc_field_name($r, 1)));
$table = "dm_ansi_php_$tag";
odbc_exec($c, "DROP TABLE IF EXISTS $table");
odbc_exec($c, "CREATE TABLE $table (v VARCHAR(40) CHARACTER SET utf8mb4)");
$text = "Gr\xC3\xBC\xC3\x9Fe \xF0\x9F\x98\x80";
odbc_exec($c, "INSERT INTO $table VALUES ('$text')");
$r = odbc_exec($c, "SELECT HEX(v) FROM $table");
odbc_fetch_row($r);
check(odbc_result($r, 1) === strtoupper(bin2hex($text)), "literal stored as " . odbc_result($r, 1));
odbc_exec($c, "DROP TABLE $table");
exit($failures ? 1 : 0);
