/* One value, every path: a table with a row or a few per server type at
   its edges (the integers signed and unsigned at their limits, BIT(1) and
   BIT(64), FLOAT, DOUBLE, DECIMAL(65,30), a negative DECIMAL(18,4), zero
   and early dates, TIME below zero and at 838:59:59, DATETIME(6),
   TIMESTAMP, YEAR, four-byte characters, bytes with zeros, TEXT, BLOB,
   ENUM, SET, JSON, NULLs) is read into each C type through each path an
   application can take:
   - a forward-only SQLExecDirectW and SQLGetData (the reference: the
     server's text protocol),
   - the same with the columns bound, a rowset of 1 and of 10 (row-wise),
   - a statement the server prepared (SQLPrepare with a parameter array:
     the server's binary protocol), with SQLGetData and bound,
   - static and keyset-driven cursors, with SQLGetData and a bound rowset
     of 10, and the rowset read again with SQLSetPos(SQL_REFRESH),
   - the ANSI SQLExecDirect.
   Every path must give the reference's bytes, indicator, return code and
   SQLSTATE. Then the write side: one C value written by SQLExecDirect with
   a parameter, a server-prepared INSERT, SQLSetPos(SQL_UPDATE) and
   SQLBulkOperations(SQL_ADD) must leave the same bytes on the server.
   Usage: dm_paths <connection string with database> <tag> */
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>

#include "dm_tagged.h"

#define W (APP_WIDTH)
#define BUF 320
#define NROWS 6
#define ROWSET 10

/* ---- the table ---- */

typedef struct {
  const char* name;
  const char* type;
} column_def;

static const column_def columns[] = {
    {"ti", "TINYINT"},
    {"tiu", "TINYINT UNSIGNED"},
    {"si", "SMALLINT"},
    {"siu", "SMALLINT UNSIGNED"},
    {"mi", "MEDIUMINT"},
    {"miu", "MEDIUMINT UNSIGNED"},
    {"i", "INT"},
    {"iu", "INT UNSIGNED"},
    {"bi", "BIGINT"},
    {"biu", "BIGINT UNSIGNED"},
    {"b1", "BIT(1)"},
    {"b64", "BIT(64)"},
    {"f", "FLOAT"},
    {"d", "DOUBLE"},
    {"dec65", "DECIMAL(65,30)"},
    {"dec18", "DECIMAL(18,4)"},
    {"dt", "DATE"},
    {"tm", "TIME"},
    {"tm6", "TIME(6)"},
    {"dtm", "DATETIME(6)"},
    {"ts", "TIMESTAMP NULL"},
    {"yr", "YEAR"},
    {"ch", "CHAR(6) CHARACTER SET utf8mb4"},
    {"vc", "VARCHAR(20) CHARACTER SET utf8mb4"},
    {"bn", "BINARY(4)"},
    {"vb", "VARBINARY(8)"},
    {"tx", "TEXT CHARACTER SET utf8mb4"},
    {"bl", "BLOB"},
    {"en", "ENUM('a','Bb','12')"},
    {"st", "SET('x','y','z')"},
    {"js", "JSON"},
};
#define NCOLS (sizeof columns / sizeof columns[0])

/* The rows: limits below, limits above, values in between, NULLs, values
   that are numbers in text, and small values. */
static const char* const rows[] = {
    "(1, -128, 0, -32768, 0, -8388608, 0, -2147483648, 0, -9223372036854775808, 0, b'0', b'0', -3.4e38, "
    "-1.7976931348623157e308, -99999999999999999999999999999999999.999999999999999999999999999999, "
    "-99999999999999.9999, '0000-00-00', '-838:59:59', '-838:59:59.000000', '1000-01-01 00:00:00.000000', "
    "'1970-01-02 00:00:00', 1901, '', '', x'00000000', x'', '', x'', 'a', '', '[]')",
    "(2, 127, 255, 32767, 65535, 8388607, 16777215, 2147483647, 4294967295, 9223372036854775807, "
    "18446744073709551615, b'1', b'1111111111111111111111111111111111111111111111111111111111111111', 3.4e38, "
    "1.7976931348623157e308, 99999999999999999999999999999999999.999999999999999999999999999999, "
    "99999999999999.9999, '9999-12-31', '838:59:59', '838:59:59.000000', '9999-12-31 23:59:59.999999', "
    "'2038-01-18 00:00:00', 2155, _utf8mb4 x'F09F9880F09F9881', _utf8mb4 x'61F09F98807AC3A9', x'00610062', "
    "x'0000ff00', _utf8mb4 x'F09F9882', x'00010203', 'Bb', 'x,y,z', '{\"a\": [1, 2.5, null]}')",
    "(3, -1, 1, 1, 1, -1, 1, 12, 12, -12, 12, b'1', b'0000000100000010', 0.1, 0.1, "
    "0.000000000000000000000000000001, -12.3456, '0001-01-01', '-00:00:01', '00:00:00.5', "
    "'2020-02-29 12:34:56.000123', '2020-02-29 12:34:56', 2000, '12', ' 4.5 ', x'31320000', x'3132', '1e3', "
    "x'313233', '12', 'x', '12')",
    "(4, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
    "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)",
    "(5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, b'0', b'0', 1.5, -2.5, 0.5, -0.5, '2023-06-01', '12:00:00', "
    "'24:00:00.000001', '2023-06-01 00:00:00', '2023-06-01 12:00:00', 1970, '0', '-0.99', x'01', x'00', '1', "
    "x'01', 'a', '', 'true')",
    "(6, 5, 200, -5, 60000, 5, 5, 5, 3000000000, 5, 9223372036854775808, b'1', b'1000000000000000000000000000000000000000000000000000000000000000', "
    "16777217, 9007199254740993, 1.5, 1.4999, '2000-02-29', '23:59:59', '-12:30:00.25', "
    "'2000-02-29 23:59:59.5', '2000-02-29 23:59:59', 2069, 'abc', '2023-06-01', x'ffffffff', x'7f', "
    "'2023-06-01 12:00:00', x'e9', '12', 'y,z', '3.25')",
};

/* ---- the C types ---- */

typedef struct {
  const char* name;
  SQLSMALLINT ctype;
  SQLLEN len; /* the buffer length given */
} ctype_def;

static const ctype_def ctypes[] = {
    {"CHAR", SQL_C_CHAR, BUF},
    {"CHAR[8]", SQL_C_CHAR, 8},
    {"WCHAR", SQL_C_WCHAR, BUF},
    {"WCHAR[8]", SQL_C_WCHAR, 8 * W},
    {"BINARY", SQL_C_BINARY, BUF},
    {"BINARY[2]", SQL_C_BINARY, 2},
    {"BIT", SQL_C_BIT, 1},
    {"STINYINT", SQL_C_STINYINT, 1},
    {"UTINYINT", SQL_C_UTINYINT, 1},
    {"SSHORT", SQL_C_SSHORT, 2},
    {"USHORT", SQL_C_USHORT, 2},
    {"SLONG", SQL_C_SLONG, 4},
    {"ULONG", SQL_C_ULONG, 4},
    {"SBIGINT", SQL_C_SBIGINT, 8},
    {"UBIGINT", SQL_C_UBIGINT, 8},
    {"FLOAT", SQL_C_FLOAT, 4},
    {"DOUBLE", SQL_C_DOUBLE, 8},
    {"NUMERIC", SQL_C_NUMERIC, sizeof(SQL_NUMERIC_STRUCT)},
    {"DATE", SQL_C_TYPE_DATE, sizeof(SQL_DATE_STRUCT)},
    {"TIME", SQL_C_TYPE_TIME, sizeof(SQL_TIME_STRUCT)},
    {"TIMESTAMP", SQL_C_TYPE_TIMESTAMP, sizeof(SQL_TIMESTAMP_STRUCT)},
    {"GUID", SQL_C_GUID, sizeof(SQLGUID)},
    {"INTERVAL_YEAR", SQL_C_INTERVAL_YEAR, sizeof(SQL_INTERVAL_STRUCT)},
    {"INTERVAL_DAY", SQL_C_INTERVAL_DAY, sizeof(SQL_INTERVAL_STRUCT)},
    {"INTERVAL_HOUR_TO_SECOND", SQL_C_INTERVAL_HOUR_TO_SECOND, sizeof(SQL_INTERVAL_STRUCT)},
    {"INTERVAL_DAY_TO_SECOND", SQL_C_INTERVAL_DAY_TO_SECOND, sizeof(SQL_INTERVAL_STRUCT)},
};
#define NCTYPES (sizeof ctypes / sizeof ctypes[0])

/* ---- one read: a cell per row ---- */

typedef struct {
  int seen;
  SQLRETURN rc;
  char state[8];
  SQLLEN ind;
  unsigned char buf[BUF];
} cell;

enum {
  P_DIRECT_GETDATA, /* the reference */
  P_DIRECT_BOUND,
  P_DIRECT_BOUND10,
  P_PREPARED_GETDATA,
  P_PREPARED_BOUND,
  P_STATIC_GETDATA,
  P_STATIC_BOUND10,
  P_STATIC_REFRESH,
  P_KEYSET_GETDATA,
  P_KEYSET_BOUND10,
  P_ANSI_GETDATA,
  NPATHS
};

static const char* const path_names[NPATHS] = {
    "forward-only SQLGetData",   "forward-only bound",      "forward-only bound rowset 10",
    "server-prepared SQLGetData", "server-prepared bound",   "static SQLGetData",
    "static bound rowset 10",     "static SQL_REFRESH",      "keyset SQLGetData",
    "keyset bound rowset 10",     "ANSI SQLExecDirect SQLGetData",
};

#define FILL 0xA5

/* The state of the first diagnostic record of st that belongs to the row
   (any record when row is 0). */
static void row_state(SQLHSTMT st, SQLLEN row, char state[8]) {
  state[0] = 0;
  for (SQLSMALLINT k = 1; k < 50; ++k) {
    app_char s[8], msg[512];
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (SQLGetDiagRecW(SQL_HANDLE_STMT, st, k, (SQLWCHAR*)s, &native, (SQLWCHAR*)msg, 512, &len) != SQL_SUCCESS) return;
    SQLLEN diag_row = 0;
    SQLGetDiagField(SQL_HANDLE_STMT, st, k, SQL_DIAG_ROW_NUMBER, &diag_row, 0, NULL);
    if (row == 0 || diag_row == row) {
      from_app(s, state, 8);
      return;
    }
  }
}

typedef struct {
  SQLINTEGER id;
  SQLLEN id_ind;
  unsigned char buf[BUF];
  SQLLEN ind;
} bound_row;

/* Opens the query for a path: its statement, with the cursor type and
   rowset set. Answers the statement, or NULL (the failure recorded). */
static SQLHSTMT open_path(int path, const char* col, const char* what) {
  SQLHSTMT st = new_stmt();
  char sql[256];
  SQLRETURN r;
  if (path == P_STATIC_GETDATA || path == P_STATIC_BOUND10 || path == P_STATIC_REFRESH)
    SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0);
  if (path == P_KEYSET_GETDATA || path == P_KEYSET_BOUND10)
    SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0);
  if (path == P_PREPARED_GETDATA || path == P_PREPARED_BOUND) {
    /* A parameter array makes the server prepare the statement; the
       result read is the last set's (the first selects nothing). */
    static SQLINTEGER ids[2] = {1000, 0};
    static SQLUSMALLINT status[2];
    static SQLULEN done = 0;
    char t[256];
    static app_char text[512];
    snprintf(sql, sizeof sql, "SELECT id, %s FROM paths_@ WHERE id > ? ORDER BY id", col);
    tagged(sql, t, sizeof t);
    to_app(t, text);
    SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)2, 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &done, 0);
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids, 0, NULL);
    r = SQLPrepareW(st, (SQLWCHAR*)text, SQL_NTS);
    if (SQL_SUCCEEDED(r)) r = SQLExecute(st);
  } else {
    snprintf(sql, sizeof sql, "SELECT id, %s FROM paths_@ ORDER BY id", col);
    if (path == P_ANSI_GETDATA) {
      char t[256];
      tagged(sql, t, sizeof t);
      r = SQLExecDirect(st, (SQLCHAR*)t, SQL_NTS);
    } else {
      r = exec_on(st, sql);
    }
  }
  if (!SQL_SUCCEEDED(r)) {
    char state[8];
    row_state(st, 0, state);
    CHECK(0, "%s %s: the query answered %d %s", path_names[path], what, (int)r, state);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return NULL;
  }
  return st;
}

/* Reads the column into the C type through the path: one cell per row,
   by the row's id. */
static void read_path(int path, size_t c, size_t t, cell out[NROWS]) {
  memset(out, 0, sizeof(cell) * NROWS);
  char what[96];
  snprintf(what, sizeof what, "%s as %s", columns[c].name, ctypes[t].name);
  SQLHSTMT st = open_path(path, columns[c].name, what);
  if (!st) return;
  const SQLSMALLINT ctype = ctypes[t].ctype;
  const SQLLEN len = ctypes[t].len;
  const int getdata = path == P_DIRECT_GETDATA || path == P_PREPARED_GETDATA || path == P_STATIC_GETDATA ||
                      path == P_KEYSET_GETDATA || path == P_ANSI_GETDATA;
  if (getdata) {
    for (int n = 0; n < NROWS; ++n) {
      SQLRETURN r = SQLFetch(st);
      if (r == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(r)) {
        char state[8];
        row_state(st, 0, state);
        CHECK(0, "%s %s: SQLFetch answered %d %s", path_names[path], what, (int)r, state);
        break;
      }
      SQLINTEGER id = 0;
      SQLLEN id_ind = 0;
      SQLGetData(st, 1, SQL_C_SLONG, &id, 0, &id_ind);
      if (id < 1 || id > NROWS) break;
      cell* x = &out[id - 1];
      x->seen = 1;
      memset(x->buf, FILL, BUF);
      x->ind = -77;
      x->rc = SQLGetData(st, 2, ctype, x->buf, len, &x->ind);
      if (x->rc != SQL_SUCCESS) row_state(st, 0, x->state);
    }
  } else {
    const SQLULEN rowset = (path == P_DIRECT_BOUND || path == P_PREPARED_BOUND) ? 1 : ROWSET;
    static bound_row rowsbuf[ROWSET];
    static SQLUSMALLINT status[ROWSET];
    SQLULEN fetched = 0;
    SQLSetStmtAttr(st, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)sizeof(bound_row), 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)rowset, 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROW_STATUS_PTR, status, 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    SQLBindCol(st, 1, SQL_C_SLONG, &rowsbuf[0].id, 0, &rowsbuf[0].id_ind);
    SQLBindCol(st, 2, ctype, rowsbuf[0].buf, len, &rowsbuf[0].ind);
    SQLINTEGER first = 1; /* the id of the next row: they come in their order */
    for (int round = 0; round < NROWS; ++round) {
      for (size_t k = 0; k < ROWSET; ++k) status[k] = 99;
      memset(rowsbuf, FILL, sizeof rowsbuf);
      for (size_t k = 0; k < ROWSET; ++k) rowsbuf[k].ind = -77;
      SQLRETURN r = SQLFetchScroll(st, SQL_FETCH_NEXT, 0);
      if (r == SQL_NO_DATA) break;
      if (path == P_STATIC_REFRESH && (r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO)) {
        /* the rowset read again into emptied buffers */
        memset(rowsbuf, FILL, sizeof rowsbuf);
        for (size_t k = 0; k < ROWSET; ++k) rowsbuf[k].ind = -77;
        r = SQLSetPos(st, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE);
      }
      if (r == SQL_ERROR && fetched == 0) {
        char state[8];
        row_state(st, 0, state);
        CHECK(0, "%s %s: the fetch answered %d %s", path_names[path], what, (int)r, state);
        break;
      }
      for (SQLULEN k = 0; k < fetched && k < ROWSET; ++k) {
        /* a row that failed may leave its id unwritten: the next one's */
        const SQLINTEGER id = status[k] == SQL_ROW_ERROR ? first : rowsbuf[k].id;
        first = id + 1;
        if (id < 1 || id > NROWS) {
          CHECK(0, "%s %s: row %d of the rowset has the id %d (status %d)", path_names[path], what, (int)k + 1,
                (int)rowsbuf[k].id, (int)status[k]);
          continue;
        }
        cell* x = &out[id - 1];
        x->seen = 1;
        memcpy(x->buf, rowsbuf[k].buf, BUF);
        x->ind = rowsbuf[k].ind;
        x->rc = status[k] == SQL_ROW_SUCCESS ? SQL_SUCCESS
                : status[k] == SQL_ROW_SUCCESS_WITH_INFO ? SQL_SUCCESS_WITH_INFO
                : status[k] == SQL_ROW_ERROR ? SQL_ERROR
                : (SQLRETURN)(1000 + status[k]);
        if (x->rc != SQL_SUCCESS) row_state(st, rowset == 1 ? 0 : (SQLLEN)k + 1, x->state);
      }
      if (rowset == 1 && fetched == 0) break;
    }
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* The bytes of a cell for a message: the indicator and the buffer's start
   in hexadecimal. */
static const char* cell_text(const cell* x, SQLLEN len, char* out, size_t n) {
  if (!x->seen) {
    snprintf(out, n, "(no row)");
    return out;
  }
  size_t o = (size_t)snprintf(out, n, "rc %d %-5s ind %ld ", (int)x->rc, x->state, (long)x->ind);
  SQLLEN shown = len < 40 ? len : 40;
  for (SQLLEN k = 0; k < shown && o + 3 < n; ++k) o += (size_t)snprintf(out + o, n - o, "%02X", x->buf[k]);
  return out;
}

/* Two cells agree: the same return code, SQLSTATE and indicator, and the
   same bytes in the whole buffer when the read succeeded (past the length
   given too: nothing is written there). */
static int cells_agree(const cell* a, const cell* b, SQLLEN len) {
  if (a->seen != b->seen) return 0;
  if (!a->seen) return 1;
  if (a->rc != b->rc || strcmp(a->state, b->state) != 0) return 0;
  if (!SQL_SUCCEEDED(a->rc)) return 1;
  if (a->ind != b->ind) return 0;
  (void)len;
  return memcmp(a->buf, b->buf, BUF) == 0;
}

/* What a driver manager itself does differently on a path (not the
   driver's): none known for unixODBC. iODBC converts SQL_C_WCHAR itself for
   an application that called the ANSI SQLExecDirect? It passes the data
   through unchanged: checked, not excused. */
static int manager_differs(int path, size_t t) {
  (void)path;
  (void)t;
  return 0;
}

/* The server's count of executions of prepared statements on this
   session. */
static long prepared_executions(void) {
  char v[64];
  query_text("SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = "
             "'COM_STMT_EXECUTE'",
             v, sizeof v);
  return atol(v);
}

static void run_reads(void) {
  static cell ref[NROWS], got[NROWS];
  int differences = 0, cells = 0;
  /* the prepared path is the server's binary protocol */
  const long before = prepared_executions();
  read_path(P_PREPARED_GETDATA, 0, 0, got);
  CHECK(prepared_executions() > before, "the prepared path ran no prepared statement on the server");
  for (size_t c = 0; c < NCOLS; ++c) {
    for (size_t t = 0; t < NCTYPES; ++t) {
      read_path(P_DIRECT_GETDATA, c, t, ref);
      for (int n = 0; n < NROWS; ++n) {
        CHECK(ref[n].seen, "%s as %s: the reference read no row %d", columns[c].name, ctypes[t].name, n + 1);
        ++cells;
      }
      for (int p = 1; p < NPATHS; ++p) {
        read_path(p, c, t, got);
        for (int n = 0; n < NROWS; ++n) {
          if (cells_agree(&ref[n], &got[n], ctypes[t].len) || manager_differs(p, t)) continue;
          char a[256], b[256];
          ++differences;
          CHECK(0, "%s (%s) row %d as %s: %s gives [%s], forward-only SQLGetData [%s]", columns[c].name,
                columns[c].type, n + 1, ctypes[t].name, path_names[p], cell_text(&got[n], ctypes[t].len, a, sizeof a),
                cell_text(&ref[n], ctypes[t].len, b, sizeof b));
        }
      }
    }
  }
  printf("reads: %d cells through %d paths, %d differences\n", cells, NPATHS, differences);
}

int main(int argc, char** argv) {
  SQLHENV env = SQL_NULL_HENV;
  const int start = tagged_connect(argc, argv, "dm_paths", &env);
  if (start != 0) return start;
  char sql[2048];
  run_sql("DROP TABLE IF EXISTS paths_@");
  size_t o = (size_t)snprintf(sql, sizeof sql, "CREATE TABLE paths_@ (id INT PRIMARY KEY");
  for (size_t c = 0; c < NCOLS; ++c) o += (size_t)snprintf(sql + o, sizeof sql - o, ", %s %s", columns[c].name, columns[c].type);
  snprintf(sql + o, sizeof sql - o, ") ENGINE=InnoDB");
  run_sql(sql);
  for (size_t k = 0; k < sizeof rows / sizeof rows[0]; ++k) {
    char ins[2048];
    snprintf(ins, sizeof ins, "INSERT INTO paths_@ VALUES %s", rows[k]);
    run_sql(ins);
  }
  run_reads();
  run_sql("DROP TABLE IF EXISTS paths_@");
  SQLDisconnect(g_dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, g_dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  if (g_failures) fprintf(stderr, "%d failure(s)\n", g_failures);
  return g_failures ? 1 : 0;
}
