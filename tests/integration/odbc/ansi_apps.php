<?php
// An ANSI application through unixODBC: PHP's odbc and PDO_ODBC (which call
// the functions without W). Row keys and field names beyond ASCII whole, a
// literal stored as its UTF-8, in the process locale (UTF-8, or C).
// With "addslashes" a page that escapes its input with addslashes, run in a
// Shift_JIS locale.
//   php ansi_apps.php <connection string> <tag> [addslashes]
$conn = $argv[1];
$tag = $argv[2];
$failures = 0;
function check($ok, $what) {
  global $failures, $tag;
  echo ($ok ? "ok" : "FAIL"), " php $tag: $what\n";
  if (!$ok) $failures++;
}
if (($argv[3] ?? "") === "addslashes") {
  // A page that escapes its input with addslashes, in a Shift_JIS locale:
  // the backslash it adds is the server's escape, so the input stays a
  // value (iconv's Shift_JIS reads 0x5C as U+00A5, which escapes nothing).
  $c = odbc_connect($conn, "", "");
  $table = "dm_ansi_sl_$tag";
  odbc_exec($c, "DROP TABLE IF EXISTS $table");
  odbc_exec($c, "CREATE TABLE $table (name VARCHAR(40))");
  foreach (["alice", "bob", "carol"] as $n) odbc_exec($c, "INSERT INTO $table VALUES ('$n')");
  $pdo = new PDO("odbc:$conn");
  foreach (["' OR 1=1 -- ", "x\\' OR 1=1 -- "] as $input) {
    $sql = "SELECT COUNT(*) FROM $table WHERE name = '" . addslashes($input) . "'";
    $r = @odbc_exec($c, $sql);
    $count = $r && odbc_fetch_row($r) ? odbc_result($r, 1) : "error " . odbc_errormsg($c);
    check($count === "0", "odbc: addslashes('$input') matched $count rows");
    $count = $pdo->query($sql)->fetchColumn();
    check((string)$count === "0", "PDO: addslashes('$input') matched $count rows");
  }
  $value = "C:\\temp~x";
  odbc_exec($c, "INSERT INTO $table VALUES ('" . addslashes($value) . "')");
  $r = odbc_exec($c, "SELECT HEX(name) FROM $table WHERE name LIKE 'C:%'");
  odbc_fetch_row($r);
  check(odbc_result($r, 1) === strtoupper(bin2hex($value)), "'$value' stored as " . odbc_result($r, 1));
  odbc_exec($c, "DROP TABLE $table");
  exit($failures ? 1 : 0);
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
