"""Numbers through pyodbc's fast_executemany, which binds every value with
the SQL type SQLDescribeParam answers (character for every marker): they
must be stored as the numbers they are, as plain execute stores them, in
BIT, YEAR, INT and text columns (read back with HEX()). Run by run_live.sh
(mode pyodbc) as
    python3 pyodbc_numbers.py <connection string> <table prefix>
Exits 0 when every check passed, 1 otherwise."""
import sys

import pyodbc

connstr, prefix = sys.argv[1], sys.argv[2]
T = prefix + "_numbers"
COLUMNS = "b1 BIT(1), b8 BIT(8), b16 BIT(16), b64 BIT(64), y YEAR, i INT, t VARCHAR(40)"
READ = "SELECT HEX(b1), HEX(b8), HEX(b16), HEX(b64), CAST(y AS CHAR), i, t FROM " + T + " WHERE id = ?"
ROWS = [
    ((1, 1, 7, 12, 12345678, 0, 0.5, 1e20), ("1", "7", "C", "BC614E", "0000", 0, "1e20")),
    ((2, True, 200, 0, 1, 1999, 2, 5), ("1", "C8", "0", "1", "1999", 2, "5")),
]

failures = []
cnxn = pyodbc.connect(connstr, autocommit=True)
cur = cnxn.cursor()
cur.execute("DROP TABLE IF EXISTS " + T)
cur.execute("CREATE TABLE " + T + " (id INT PRIMARY KEY, " + COLUMNS + ")")
for fast in (True, False):
    cur.execute("DELETE FROM " + T)
    cur.fast_executemany = fast
    try:
        cur.executemany("INSERT INTO " + T + " VALUES (?, ?, ?, ?, ?, ?, ?, ?)", [r for r, _ in ROWS])
    except pyodbc.Error as e:
        failures.append("fast_executemany=%s: %s" % (fast, e))
        continue
    for row, want in ROWS:
        got = tuple(cur.execute(READ, row[0]).fetchone())
        if got != want:
            failures.append("fast_executemany=%s, row %d: stored %r, not %r" % (fast, row[0], got, want))
cur.execute("DROP TABLE IF EXISTS " + T)
cnxn.close()
for f in failures:
    print("FAIL:", f, file=sys.stderr)
print("pyodbc numbers: %s" % ("passed" if not failures else "%d failure(s)" % len(failures)))
sys.exit(1 if failures else 0)
