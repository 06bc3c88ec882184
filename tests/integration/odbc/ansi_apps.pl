# An ANSI application through unixODBC: Perl DBI with DBD::ODBC (Debian's
# build calls the functions without W). Names, statement text, literals and
# diagnostics in the process locale's code set (UTF-8, also in the C locale,
# which names none), checked against what the server stored (HEX()).
#   perl ansi_apps.pl <connection string> <tag>
use strict;
use warnings;
use DBI;

my ($conn, $tag) = @ARGV;
my $failures = 0;
sub check {
  my ($ok, $what) = @_;
  print(($ok ? "ok" : "FAIL"), " perl $tag: $what\n");
  $failures++ unless $ok;
}

my $dbh = DBI->connect("dbi:ODBC:$conn", undef, undef, {RaiseError => 0, PrintError => 0, AutoCommit => 1})
  or die "connect: $DBI::errstr\n";
# Column names beyond ASCII: each name whole, as bytes of UTF-8.
my @names = ("\xC3\xAFd", "w\xC3\xB6rt", "\xC3\x9Ftra\xC3\x9Fe", "\xE6\x97\xA5\xE6\x9C\xAC");
my $sth = $dbh->prepare("SELECT 1 AS `$names[0]`, 2 AS `$names[1]`, 3 AS `$names[2]`, 4 AS `$names[3]`");
$sth->execute;
my @got = @{$sth->{NAME}};
check("@got" eq "@names", "column names '@got'");
$sth->finish;
# A name of 64 two-byte characters (the longest name the server takes):
# DBD::ODBC sizes its buffer for names by SQLGetInfo(SQL_MAX_COLUMN_NAME_LEN),
# which an ANSI application gets in bytes.
my $long = "\xC3\xA4" x 64;
$sth = $dbh->prepare("SELECT 7 AS `$long`");
$sth->execute;
my $row = $sth->fetchrow_hashref;
my ($key) = keys %{$row // {}};
check(defined $key && $key eq $long && $row->{$key} == 7,
  "a name of 64 two-byte characters came back as " . length($key // "") . " bytes");
$sth->finish;
# Literals in the statement's text, one beyond U+FFFF among them.
my $table = "dm_ansi_$tag";
$dbh->do("DROP TABLE IF EXISTS $table");
$dbh->do("CREATE TABLE $table (id INT, v VARCHAR(40) CHARACTER SET utf8mb4)");
my %values = (1 => "Gr\xC3\xBC\xC3\x9Fe", 2 => "\xF0\x9F\x98\x80 \xE6\x97\xA5");
for my $id (sort keys %values) {
  $dbh->do("INSERT INTO $table VALUES ($id, '$values{$id}')") or check(0, "insert $id: $DBI::errstr");
  my ($hex) = $dbh->selectrow_array("SELECT HEX(v) FROM $table WHERE id = $id");
  check(defined $hex && $hex eq uc(unpack("H*", $values{$id})), "literal $id stored as " . ($hex // "nothing"));
}
# A diagnostic naming a table beyond ASCII (unixODBC reads diagnostics
# itself and converts them for the application by the locale: only a UTF-8
# locale gives them whole).
if (($ENV{LC_ALL} // "") =~ /UTF-?8/i) {
  my $missing = "t\xC3\xA5ble_$tag";
  $dbh->do("SELECT * FROM `$missing`");
  check(scalar(($DBI::errstr // "") =~ /\Q$missing\E/), "error text '" . ($DBI::errstr // "") . "'");
}
$dbh->do("DROP TABLE $table");
$dbh->disconnect;
exit($failures ? 1 : 0);
