"""Numbers through pyodbc's execute (a float as SQL_DOUBLE), executemany and fast_executemany (which binds every
value with the SQL type SQLDescribeParam answers, character for every
marker): each way must store the same, the numbers they are, in BIT, YEAR,
INT and text columns (read back with HEX()); a float whose digits do not
fit a short text column is refused (22001) by each, never stored as a
shorter number. Run by run_live.sh (mode pyodbc) as
    python3 pyodbc_numbers.py <connection string> <table prefix>
Exits 0 when every check passed, 1 otherwise."""
import sys

import pyodbc

connstr, prefix = sys.argv[1], sys.argv[2]
T = prefix + "_numbers"
COLUMNS = "b1 BIT(1), b8 BIT(8), b16 BIT(16), b64 BIT(64), y YEAR, i INT, t VARCHAR(40), s VARCHAR(5)"
INSERT = "INSERT INTO " + T + " (id, b1, b8, b16, b64, y, i, t) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"
READ = "SELECT HEX(b1), HEX(b8), HEX(b16), HEX(b64), CAST(y AS CHAR), i, t FROM " + T + " WHERE id = ?"
# A double into an integer column is rounded half away from zero (0.5 is
# 1, 2.5 is 3, -2.5 is -3); into a text column it is its digits written out.
ROWS = [
    ((1, 1, 7, 12, 12345678, 0, 0.5, 1e20), ("1", "7", "C", "BC614E", "0000", 1, "100000000000000000000")),
    ((2, True, 200, 0, 1, 1999, 2, 5), ("1", "C8", "0", "1", "1999", 2, "5")),
    ((3, 0, 0, 0, 0, 2000, 2.5, 2.5e-7), ("0", "0", "0", "0", "2000", 3, "0.00000025")),
    ((4, 0, 0, 0, 0, 2000, -2.5, 123456.789), ("0", "0", "0", "0", "2000", -3, "123456.789")),
]
# Floats whose digits a VARCHAR(5) cannot hold: 22001, nothing stored.
REFUSED = [(101, 123456.789), (102, 12345.6), (103, -9.99999998e18)]
MODES = ("execute", "executemany", "fast_executemany")


def run(cur, mode, sql, rows):
    if mode == "execute":
        for row in rows:
            cur.execute(sql, row)
    else:
        cur.fast_executemany = mode == "fast_executemany"
        cur.executemany(sql, rows)


failures = []
cnxn = pyodbc.connect(connstr, autocommit=True)
cur = cnxn.cursor()
cur.execute("DROP TABLE IF EXISTS " + T)
cur.execute("CREATE TABLE " + T + " (id INT PRIMARY KEY, " + COLUMNS + ")")
for mode in MODES:
    cur.execute("DELETE FROM " + T)
    try:
        run(cur, mode, INSERT, [r for r, _ in ROWS])
    except pyodbc.Error as e:
        failures.append("%s: %s" % (mode, e))
        continue
    for row, want in ROWS:
        got = tuple(cur.execute(READ, row[0]).fetchone())
        if got != want:
            failures.append("%s, row %d: stored %r, not %r" % (mode, row[0], got, want))
    for row in REFUSED:
        try:
            run(cur, mode, "INSERT INTO " + T + " (id, s) VALUES (?, ?)", [row])
            failures.append("%s: %r into a VARCHAR(5) was not refused" % (mode, row[1]))
        except pyodbc.Error as e:
            if e.args[0] != "22001":
                failures.append("%s: %r into a VARCHAR(5) answered %s, not 22001" % (mode, row[1], e.args[0]))
        stored = cur.execute("SELECT s FROM " + T + " WHERE id = ?", row[0]).fetchall()
        if stored:
            failures.append("%s: %r into a VARCHAR(5) stored %r" % (mode, row[1], stored[0][0]))
cur.execute("DROP TABLE IF EXISTS " + T)
cnxn.close()
for f in failures:
    print("FAIL:", f, file=sys.stderr)
print("pyodbc numbers: %s" % ("passed" if not failures else "%d failure(s)" % len(failures)))
sys.exit(1 if failures else 0)
