"""Rows and parameters through pyodbc: fetchall of every common column type,
cursor.description, parameters of every Python type (datetimes with
microseconds included), executemany with fast_executemany (100,000 BLOB
values among them), and the catalog
calls cursor.getTypeInfo(), tables(), columns(), primaryKeys(), statistics(),
procedures() and procedureColumns(). Run by run_live.sh (mode
pyodbc) as
    python3 pyodbc_rows.py <connection string> <table prefix>
Exits 0 when every check passed, 1 on a failed check or a function the
driver does not provide (IM001)."""
import datetime
import re
import sys
from decimal import Decimal

import pyodbc

connstr, prefix = sys.argv[1], sys.argv[2]
T = prefix + "_types"
P = prefix + "_params"
M = prefix + "_many"
B = prefix + "_blobs"

EMOJI_TEXT = "Gr\u00fc\u00dfe \u65e5\u672c \U0001F600 \U0001D11E end"
U64_MAX = 18446744073709551615
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def run(cnxn):
    cur = cnxn.cursor()
    for t in (T, P, M, B):
        cur.execute("DROP TABLE IF EXISTS " + t)
    cur.execute(
        "CREATE TABLE " + T + " (id INT PRIMARY KEY, i INT, u BIGINT UNSIGNED,"
        " dec_ DECIMAL(20,6), f DOUBLE, vc VARCHAR(40) CHARACTER SET utf8mb4,"
        " tx TEXT CHARACTER SET utf8mb4, bl BLOB, d DATE, t TIME, dt DATETIME(6), n INT NULL)"
        " DEFAULT CHARSET=utf8mb4")
    cur.execute(
        "INSERT INTO " + T + " VALUES (1, -2147483648, 18446744073709551615,"
        " 12345678901234.567890, 1.5, '" + EMOJI_TEXT + "', CONCAT(REPEAT('x', 300), '"
        + EMOJI_TEXT + "'), x'00FF10', '2024-02-29', '23:59:58',"
        " '2024-02-29 13:14:15.123456', NULL)")
    cur.execute("INSERT INTO " + T + " VALUES (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,"
                " NULL, NULL, NULL)")

    # fetchall of every type
    rows = cur.execute("SELECT i, u, dec_, f, vc, tx, bl, d, t, dt, n FROM " + T + " ORDER BY id").fetchall()
    check(len(rows) == 2, "fetchall gave %d rows" % len(rows))
    if len(rows) != 2:
        return
    r = rows[0]
    want = [-2147483648, U64_MAX, Decimal("12345678901234.567890"), 1.5, EMOJI_TEXT,
            "x" * 300 + EMOJI_TEXT, b"\x00\xff\x10", datetime.date(2024, 2, 29),
            datetime.time(23, 59, 58), datetime.datetime(2024, 2, 29, 13, 14, 15, 123456), None]
    names = ["i", "u", "dec_", "f", "vc", "tx", "bl", "d", "t", "dt", "n"]
    for name, got, exp in zip(names, r, want):
        if isinstance(exp, bytes):
            got = bytes(got) if got is not None else None
        check(got == exp and type(got) is type(exp), "column %s: %r (%s), expected %r" % (name, got, type(got).__name__, exp))
    check(all(v is None for v in rows[1]), "the NULL row: %r" % (rows[1],))

    # cursor.description
    desc = cur.description
    check([d[0] for d in desc] == names, "description names %r" % [d[0] for d in desc])
    types = [int, int, Decimal, float, str, str, bytearray, datetime.date, datetime.time,
             datetime.datetime, int]
    for d, t in zip(desc, types):
        check(d[1] is t or (t is bytearray and d[1] is bytes), "description %s: type %r, expected %r" % (d[0], d[1], t))
    check(desc[4][3] == 40, "description vc: internal size %r" % (desc[4][3],))
    check(desc[2][4] == 20 and desc[2][5] == 6, "description dec_: precision/scale %r %r" % (desc[2][4], desc[2][5]))
    check(desc[10][6] is True, "description n: nullable %r" % (desc[10][6],))

    # parameters of every Python type, stored and read back
    cur.execute(
        "CREATE TABLE " + P + " (id INT PRIMARY KEY, i BIGINT, f DOUBLE, dec_ DECIMAL(20,6),"
        " s VARCHAR(60) CHARACTER SET utf8mb4, b VARBINARY(20), flag TINYINT, nothing INT NULL,"
        " d DATE, t TIME, dt DATETIME(6)) DEFAULT CHARSET=utf8mb4")
    # pyodbc sends fractions of seconds only as far as the first row of the
    # driver's timestamp type information says they go (COLUMN_SIZE - 20
    # digits: 26 for microseconds).
    ts_info = cur.getTypeInfo(pyodbc.SQL_TYPE_TIMESTAMP).fetchall()
    check([(r[0], r[2]) for r in ts_info] == [("datetime", 26), ("timestamp", 26)],
          "SQLGetTypeInfo(SQL_TYPE_TIMESTAMP): %r" % ([(r[0], r[2]) for r in ts_info],))
    micros = 789012
    stamp = datetime.datetime(2001, 2, 3, 4, 5, 6, micros)
    values = (1, 2 ** 40 + 7, -2.25, Decimal("-98765.432100"), EMOJI_TEXT, b"\x00\x01\xfe\xff", True,
              None, datetime.date(1999, 12, 31), datetime.time(1, 2, 3), stamp)
    cur.execute("INSERT INTO " + P + " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", values)
    cur.execute("INSERT INTO " + P + " (id, i, s, b, flag) VALUES (?, ?, ?, ?, ?)",
                2, -1, "", bytearray(b"\x7f"), False)
    got = cur.execute("SELECT id, i, f, dec_, s, b, flag, nothing, d, t, dt FROM " + P + " WHERE id = 1").fetchone()
    for name, g, v in zip(["id", "i", "f", "dec_", "s", "b", "flag", "nothing", "d", "t", "dt"], got, values):
        if isinstance(v, bytes):
            g = bytes(g)
        if isinstance(v, bool):
            g = bool(g) if g in (0, 1) else g
        check(g == v, "parameter %s: stored %r, sent %r" % (name, g, v))
    got = cur.execute("SELECT i, s, HEX(b), flag FROM " + P + " WHERE id = 2").fetchone()
    check(tuple(got) == (-1, "", "7F", 0), "second parameter row %r" % (tuple(got),))
    # The server compares the parameters with its own values.
    n = cur.execute("SELECT COUNT(*) FROM " + P + " WHERE s = ? AND dt = ? AND dec_ = ? AND b = ?",
                    EMOJI_TEXT, stamp,
                    Decimal("-98765.432100"), b"\x00\x01\xfe\xff").fetchone()[0]
    check(n == 1, "parameters compared on the server matched %r rows" % n)
    # The largest unsigned 64-bit value goes as a Decimal (pyodbc binds ints as signed 64-bit).
    check(cur.execute("SELECT CAST(? AS UNSIGNED)", Decimal(U64_MAX)).fetchone()[0] == U64_MAX,
          "SELECT CAST(? AS UNSIGNED) of 2**64-1")

    # executemany with fast_executemany
    cur.execute("CREATE TABLE " + M + " (id INT PRIMARY KEY, s VARCHAR(40) CHARACTER SET utf8mb4,"
                " amount DECIMAL(12,2), at DATETIME(6), note VARCHAR(10) NULL) DEFAULT CHARSET=utf8mb4")
    # Whole Decimals and whole seconds: fast_executemany converts Decimals
    # and cuts the fractions of datetimes with the scale and decimal digits
    # that SQLDescribeParam reports, and a driver that cannot describe MySQL
    # parameters reports 0 (values with fractions go through execute above).
    base = datetime.datetime(2024, 1, 1, 0, 0, 0)
    many = [(i, "r%d %s" % (i, "\U0001F600" if i % 2 else "\u00e9"), Decimal(i),
             base + datetime.timedelta(minutes=i), None if i % 3 == 0 else "n%d" % i) for i in range(1, 251)]
    cur.fast_executemany = True
    cur.executemany("INSERT INTO " + M + " VALUES (?, ?, ?, ?, ?)", many)
    cur.fast_executemany = False
    back = [tuple(r) for r in cur.execute("SELECT id, s, amount, at, note FROM " + M + " ORDER BY id").fetchall()]
    check(len(back) == len(many), "executemany stored %d rows of %d" % (len(back), len(many)))
    bad = [(b, m) for b, m in zip(back, many) if b != m]
    check(not bad, "executemany rows differ, first %r" % (bad[:1],))

    # 100,000 BLOB values with fast_executemany (as pandas' to_sql sends
    # them, in chunks): every byte as it was, whatever SQLDescribeParam
    # answers for the markers.
    cur.execute("CREATE TABLE " + B + " (id INT PRIMARY KEY, b BLOB)")
    blobs = [(i, bytes((i * 7 + k * 13) & 0xFF for k in range(i % 61 + 1))) for i in range(100000)]
    cur.fast_executemany = True
    for start in range(0, len(blobs), 20000):
        cur.executemany("INSERT INTO " + B + " VALUES (?, ?)", blobs[start:start + 20000])
    cur.fast_executemany = False
    stored = {r[0]: bytes(r[1]) for r in cur.execute("SELECT id, b FROM " + B).fetchall()}
    bad = [i for i, b in blobs if stored.get(i) != b]
    check(len(stored) == len(blobs) and not bad,
          "fast_executemany stored %d BLOB rows of %d, %d differ (first id %r)"
          % (len(stored), len(blobs), len(bad), bad[:1]))

    catalog_calls(cnxn)

    for t in (T, P, M, B):
        cur.execute("DROP TABLE " + t)
    cnxn.commit()


def catalog_calls(cnxn):
    cur = cnxn.cursor()
    db = cur.execute("SELECT DATABASE()").fetchone()[0]
    # Every type, ordered by DATA_TYPE, with pyodbc's column names.
    types = cur.getTypeInfo().fetchall()
    check(len(types) == 63, "getTypeInfo() gave %d types" % len(types))
    names = [r.type_name for r in types]
    check(names[:2] == ["tinytext", "text"] and names[-3:] == ["time", "datetime", "timestamp"],
          "getTypeInfo() type names %r" % names)
    codes = [r.data_type for r in types]
    check(codes == sorted(codes), "getTypeInfo() DATA_TYPE order %r" % codes)
    vc = [r for r in types if r.type_name == "varchar" and r.data_type == pyodbc.SQL_VARCHAR]
    check(len(vc) == 1 and vc[0].column_size == 255
          and vc[0].literal_prefix == "'" and vc[0].create_params == "length",
          "getTypeInfo() varchar row %r" % (vc,))
    # The tables of the current database, by name and by type.
    V = prefix + "_view"
    cur.execute("DROP VIEW IF EXISTS " + V)
    cur.execute("CREATE VIEW " + V + " AS SELECT id FROM " + T)
    rows = cur.tables(table=T).fetchall()
    check([(r.table_cat, r.table_schem, r.table_name, r.table_type) for r in rows] == [(db, None, T, "TABLE")],
          "tables(table=%s): %r" % (T, [tuple(r) for r in rows]))
    rows = cur.tables(table=prefix + "%", tableType="VIEW").fetchall()
    check([r.table_name for r in rows] == [V], "tables(tableType=VIEW): %r" % [tuple(r) for r in rows])
    rows = cur.tables(catalog=db, table=prefix + "%").fetchall()
    check(sorted(r.table_name for r in rows) == sorted([T, P, M, B, V]),
          "tables(catalog=%s): %r" % (db, [r.table_name for r in rows]))
    rows = cur.tables(catalog="%", schema="", table="").fetchall()
    check(db in [r.table_cat for r in rows], "the catalog list %r lacks %s" % ([r.table_cat for r in rows], db))
    rows = cur.tables(catalog="", schema="", table="", tableType="%").fetchall()
    check([r.table_type for r in rows] == ["SYSTEM VIEW", "TABLE", "VIEW"],
          "the table types %r" % [r.table_type for r in rows])
    cur.execute("DROP VIEW " + V)
    # Columns, keys and indexes of the table, and a procedure's parameters.
    cols = cur.columns(table=T).fetchall()
    check([r.column_name for r in cols] == ["id", "i", "u", "dec_", "f", "vc", "tx", "bl", "d", "t", "dt", "n"],
          "columns(table=%s) names %r" % (T, [r.column_name for r in cols]))
    by = {r.column_name: r for r in cols}
    if len(by) == 12:
        check((by["dec_"].data_type, by["dec_"].column_size, by["dec_"].decimal_digits) == (pyodbc.SQL_DECIMAL, 20, 6),
              "columns() dec_ %r" % (tuple(by["dec_"]),))
        check((by["u"].type_name, by["u"].data_type) == ("bigint unsigned", pyodbc.SQL_BIGINT),
              "columns() u %r" % (tuple(by["u"]),))
        check((by["dt"].data_type, by["dt"].decimal_digits) == (pyodbc.SQL_TYPE_TIMESTAMP, 6),
              "columns() dt %r" % (tuple(by["dt"]),))
        check((by["id"].nullable, by["n"].nullable, by["n"].ordinal_position) == (0, 1, 12),
              "columns() nullability %r %r" % (tuple(by["id"]), tuple(by["n"])))
    keys = cur.primaryKeys(T).fetchall()
    check([(r.column_name, r.key_seq) for r in keys] == [("id", 1)], "primaryKeys(%s) %r" % (T, [tuple(r) for r in keys]))
    stats = [r for r in cur.statistics(T).fetchall() if r.index_name]
    check([(r.index_name, r.column_name, r.non_unique) for r in stats] == [("PRIMARY", "id", 0)],
          "statistics(%s) %r" % (T, [tuple(r) for r in stats]))
    R = prefix + "_proc"
    cur.execute("DROP PROCEDURE IF EXISTS " + R)
    cur.execute("CREATE PROCEDURE " + R + "(IN a INT, OUT b VARCHAR(10)) SET b = a")
    procs = cur.procedures(procedure=R).fetchall()
    check([r.procedure_name for r in procs] == [R], "procedures(%s) %r" % (R, [tuple(r) for r in procs]))
    params = cur.procedureColumns(procedure=R).fetchall()
    check([(r.column_name, r.column_type, r.data_type) for r in params]
          == [("a", pyodbc.SQL_PARAM_INPUT, pyodbc.SQL_INTEGER), ("b", pyodbc.SQL_PARAM_OUTPUT, pyodbc.SQL_VARCHAR)],
          "procedureColumns(%s) %r" % (R, [tuple(r) for r in params]))
    cur.execute("DROP PROCEDURE " + R)


def missing_function(e):
    text = " ".join(str(a) for a in e.args)
    if "IM001" not in text:
        return None
    m = re.search(r"\((SQL\w+)\)", text)
    return m.group(1) if m else "a function (IM001)"


try:
    c = pyodbc.connect(connstr, autocommit=True)
    run(c)
    c.close()
except pyodbc.Error as e:
    fn = missing_function(e)
    if fn:
        print("FAIL: pyodbc rows and parameters: the driver does not provide %s" % fn, file=sys.stderr)
        sys.exit(1)
    raise
if failures:
    print("%d pyodbc check(s) failed" % len(failures), file=sys.stderr)
    sys.exit(1)
print("pyodbc rows and parameters: passed")
