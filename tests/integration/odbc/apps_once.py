"""Arrays of a procedure call through the applications that send them: pyodbc's
fast_executemany and Perl DBI's execute_array (DBD::ODBC). Every set runs once,
as a side table shows, whatever the application does after the execution (a
commit or the connection's close included), and the connection stays usable;
so does a batch left on a row count. Run by run_live.sh (mode once_unixodbc) as
    python3 apps_once.py <connection string> <name prefix>
Exits 0 when every check passed, 1 otherwise."""
import subprocess
import sys

import pyodbc

connstr, prefix = sys.argv[1], sys.argv[2]
T = prefix + "_sets"
P = prefix + "_p"
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL: " + what, file=sys.stderr)


c = pyodbc.connect(connstr, autocommit=True)
cur = c.cursor()
cur.execute("DROP TABLE IF EXISTS %s" % T)
cur.execute("DROP PROCEDURE IF EXISTS %s" % P)
cur.execute("CREATE TABLE %s (id INT AUTO_INCREMENT PRIMARY KEY, a INT)" % T)
cur.execute("CREATE PROCEDURE %s(IN a INT) BEGIN INSERT INTO %s (a) VALUES (a); SELECT a; END" % (P, T))


def stored():
    q = c.cursor()
    q.execute("SELECT IFNULL(GROUP_CONCAT(a ORDER BY id), '') FROM %s" % T)
    value = q.fetchone()[0]
    q.execute("DELETE FROM %s" % T)
    q.close()
    return value


# pyodbc sets SQL_ATTR_PARAMSET_SIZE back to 1 and resets the parameters
# right after SQLExecute; the application may walk the results or not.
for walk in (True, False):
    k = c.cursor()
    k.fast_executemany = True
    k.executemany("{call %s(?)}" % P, [(1,), (2,), (3,), (4,)])
    if walk:
        while k.nextset():
            pass
    k.close()
    got = stored()
    print("pyodbc fast_executemany of a CALL%s: stored %s" % (" (results walked)" if walk else "", got))
    check(got == "1,2,3,4", "fast_executemany%s stored %s" % (" walking the results" if walk else "", got))

# The application ends the transaction or the connection right after
# executemany, the cursor still open: every set is stored first (in manual
# commit a set run after the commit would be rolled back with the close).
for end in ("commit", "close"):
    other = pyodbc.connect(connstr, autocommit=(end == "close"))
    k = other.cursor()
    k.fast_executemany = True
    k.executemany("{call %s(?)}" % P, [(1,), (2,), (3,), (4,)])
    if end == "commit":
        other.commit()
    other.close()
    got = stored()
    print("pyodbc fast_executemany of a CALL, then %s: stored %s" % (end, got))
    check(got == "1,2,3,4", "fast_executemany followed by %s stored %s" % (end, got))

# A batch left on a row count with a result set still behind it (the cursor
# closed, or executed again): the connection reads the rest, and the next
# statement answers instead of "Commands out of sync".
for leave in ("close", "execute"):
    k = c.cursor()
    k.execute("SELECT 1; DO 1; SELECT 2")
    k.fetchall()
    k.nextset()
    if leave == "close":
        k.close()
        k = c.cursor()
    try:
        answer = k.execute("SELECT 42").fetchone()[0]
    except pyodbc.Error as e:
        answer = str(e)
    k.close()
    print("pyodbc batch left on a row count (%s): the next statement answered %s" % (leave, answer))
    check(answer == 42, "a batch left on a row count (%s), then %s" % (leave, answer))

# Perl DBI's execute_array (DBD::ODBC describes the statement before it
# runs it, then executes it set by set): no set runs twice, and the
# connection answers the next statement.
perl = r'''
use strict; use warnings; use DBI;
my ($dsn, $proc, $table) = @ARGV;
my $dbh = DBI->connect("dbi:ODBC:$dsn", undef, undef, {RaiseError => 0, PrintError => 0, AutoCommit => 1});
my $sth = $dbh->prepare("{call $proc(?)}");
my @status;
$sth->execute_array({ArrayTupleStatus => \@status}, [1, 2, 3, 4]);
$sth->finish;
my ($answer) = $dbh->selectrow_array("SELECT 6*7");
my ($stored) = $dbh->selectrow_array("SELECT IFNULL(GROUP_CONCAT(a ORDER BY id), '') FROM $table");
my ($twice) = $dbh->selectrow_array("SELECT COUNT(*) FROM (SELECT a FROM $table GROUP BY a HAVING COUNT(*) > 1) d");
print "perl execute_array of a CALL: stored $stored, then $answer\n";
exit(($answer // '') eq '42' && ($twice // '') eq '0' && ($stored // '') ne '' ? 0 : 1);
'''
r = subprocess.run(["perl", "-e", perl, connstr, P, T], capture_output=True, text=True, timeout=120)
sys.stdout.write(r.stdout)
sys.stderr.write(r.stderr)
check(r.returncode == 0, "Perl DBI execute_array of a CALL (exit %d)" % r.returncode)
stored()

cur.execute("DROP PROCEDURE %s" % P)
cur.execute("DROP TABLE %s" % T)
c.close()
sys.exit(1 if failures else 0)
