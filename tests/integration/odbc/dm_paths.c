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
   SQLSTATE (a FLOAT's text from the server aside). Then the write side: one
   C value written by SQLExecDirect with a parameter, a server-prepared
   INSERT, SQLSetPos(SQL_UPDATE) and SQLBulkOperations(SQL_ADD) must answer
   alike and leave the same bytes on the server, read over a second
   connection (the differences that stand are named with their reasons);
   and SQLSetPos must leave a column the application did not change as the
   server holds it, whatever C type it was read into.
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
  SQLLEN len;           /* the buffer length given */
  int precision, scale; /* SQL_C_NUMERIC: set in the ARD when precision > 0 */
} ctype_def;

static const ctype_def ctypes[] = {
    {"CHAR", SQL_C_CHAR, BUF, 0, 0},
    {"CHAR[8]", SQL_C_CHAR, 8, 0, 0},
    {"WCHAR", SQL_C_WCHAR, BUF, 0, 0},
    {"WCHAR[8]", SQL_C_WCHAR, 8 * W, 0, 0},
    {"BINARY", SQL_C_BINARY, BUF, 0, 0},
    {"BINARY[2]", SQL_C_BINARY, 2, 0, 0},
    {"BIT", SQL_C_BIT, 1, 0, 0},
    {"STINYINT", SQL_C_STINYINT, 1, 0, 0},
    {"UTINYINT", SQL_C_UTINYINT, 1, 0, 0},
    {"SSHORT", SQL_C_SSHORT, 2, 0, 0},
    {"USHORT", SQL_C_USHORT, 2, 0, 0},
    {"SLONG", SQL_C_SLONG, 4, 0, 0},
    {"ULONG", SQL_C_ULONG, 4, 0, 0},
    {"SBIGINT", SQL_C_SBIGINT, 8, 0, 0},
    {"UBIGINT", SQL_C_UBIGINT, 8, 0, 0},
    {"FLOAT", SQL_C_FLOAT, 4, 0, 0},
    {"DOUBLE", SQL_C_DOUBLE, 8, 0, 0},
    {"NUMERIC", SQL_C_NUMERIC, sizeof(SQL_NUMERIC_STRUCT), 0, 0},
    {"NUMERIC(18,4)", SQL_C_NUMERIC, sizeof(SQL_NUMERIC_STRUCT), 18, 4},
    {"NUMERIC(5,1)", SQL_C_NUMERIC, sizeof(SQL_NUMERIC_STRUCT), 5, 1},
    {"DATE", SQL_C_TYPE_DATE, sizeof(SQL_DATE_STRUCT), 0, 0},
    {"TIME", SQL_C_TYPE_TIME, sizeof(SQL_TIME_STRUCT), 0, 0},
    {"TIMESTAMP", SQL_C_TYPE_TIMESTAMP, sizeof(SQL_TIMESTAMP_STRUCT), 0, 0},
    {"GUID", SQL_C_GUID, sizeof(SQLGUID), 0, 0},
    {"INTERVAL_YEAR", SQL_C_INTERVAL_YEAR, sizeof(SQL_INTERVAL_STRUCT), 0, 0},
    {"INTERVAL_DAY", SQL_C_INTERVAL_DAY, sizeof(SQL_INTERVAL_STRUCT), 0, 0},
    {"INTERVAL_HOUR_TO_SECOND", SQL_C_INTERVAL_HOUR_TO_SECOND, sizeof(SQL_INTERVAL_STRUCT), 0, 0},
    {"INTERVAL_DAY_TO_SECOND", SQL_C_INTERVAL_DAY_TO_SECOND, sizeof(SQL_INTERVAL_STRUCT), 0, 0},
    {"DEFAULT", SQL_C_DEFAULT, BUF, 0, 0},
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
  P_ARD_TYPE_GETDATA, /* SQLGetData with SQL_ARD_TYPE, the C type set in the ARD */
  P_OFFSET_BOUND10,   /* bound rowset 10 through SQL_ATTR_ROW_BIND_OFFSET_PTR */
  P_CALL_OUT,         /* output parameters of a CALL, one per row */
  P_CALL_INOUT,       /* input/output parameters of a CALL (NULL in) */
  NPATHS
};

static const char* const path_names[NPATHS] = {
    "forward-only SQLGetData",   "forward-only bound",      "forward-only bound rowset 10",
    "server-prepared SQLGetData", "server-prepared bound",   "static SQLGetData",
    "static bound rowset 10",     "static SQL_REFRESH",      "keyset SQLGetData",
    "keyset bound rowset 10",     "ANSI SQLExecDirect SQLGetData", "SQLGetData with SQL_ARD_TYPE",
    "bound rowset 10 at an offset", "CALL output parameters",   "CALL input/output parameters",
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
       result read is the first set's (each set gives its own result, the
       second selects nothing). */
    static SQLINTEGER ids[2] = {0, 1000};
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

static void numeric_fields(SQLHSTMT st, SQLINTEGER which, SQLSMALLINT rec, void* data, int precision, int scale);

/* The last CALL's statement and answer. */
static SQLRETURN call_rc;
static SQLHSTMT call_st;

/* How each column is described (the SQL type of its CALL parameters). */
static SQLSMALLINT col_sqltype[NCOLS], col_digits[NCOLS];
static SQLULEN col_size[NCOLS];

/* The procedures of a column: pout_@_<col> sets its six output parameters
   to the column's values of rows 1 to 6; pio_@_<col> its six input/output
   parameters. */
static void make_procedures(void) {
  for (size_t c = 0; c < NCOLS; ++c) {
    char type[64], sql[2048];
    snprintf(type, sizeof type, "%s", columns[c].type);
    char* null = strstr(type, " NULL");
    if (null) *null = 0;
    for (int io = 0; io < 2; ++io) {
      snprintf(sql, sizeof sql, "DROP PROCEDURE IF EXISTS %s_@_%s", io ? "pio" : "pout", columns[c].name);
      run_sql(sql);
      size_t o = (size_t)snprintf(sql, sizeof sql, "CREATE PROCEDURE %s_@_%s(", io ? "pio" : "pout", columns[c].name);
      for (int n = 1; n <= NROWS; ++n)
        o += (size_t)snprintf(sql + o, sizeof sql - o, "%s%s v%d %s", n > 1 ? ", " : "", io ? "INOUT" : "OUT", n, type);
      o += (size_t)snprintf(sql + o, sizeof sql - o, ") BEGIN");
      for (int n = 1; n <= NROWS; ++n)
        o += (size_t)snprintf(sql + o, sizeof sql - o, " SELECT %s INTO v%d FROM paths_@ WHERE id = %d;", columns[c].name,
                              n, n);
      snprintf(sql + o, sizeof sql - o, " END");
      run_sql(sql);
    }
    SQLHSTMT st = new_stmt();
    snprintf(sql, sizeof sql, "SELECT %s FROM paths_@", columns[c].name);
    exec_on(st, sql);
    app_char name[64];
    SQLSMALLINT name_len = 0, nullable = 0;
    SQLDescribeColW(st, 1, (SQLWCHAR*)name, 64, &name_len, &col_sqltype[c], &col_size[c], &col_digits[c], &nullable);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
}

static void drop_procedures(void) {
  char sql[128];
  if (call_st) SQLFreeHandle(SQL_HANDLE_STMT, call_st);
  call_st = NULL;
  for (size_t c = 0; c < NCOLS; ++c) {
    snprintf(sql, sizeof sql, "DROP PROCEDURE IF EXISTS pout_@_%s", columns[c].name);
    run_sql(sql);
    snprintf(sql, sizeof sql, "DROP PROCEDURE IF EXISTS pio_@_%s", columns[c].name);
    run_sql(sql);
  }
}

/* Whether the statement's diagnostics hold the state. */
static int has_state(SQLHSTMT st, const char* state) {
  for (SQLSMALLINT k = 1; k < 50; ++k) {
    app_char s[8], msg[512];
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    char text[8];
    if (SQLGetDiagRecW(SQL_HANDLE_STMT, st, k, (SQLWCHAR*)s, &native, (SQLWCHAR*)msg, 512, &len) != SQL_SUCCESS) return 0;
    from_app(s, text, 8);
    if (strcmp(text, state) == 0) return 1;
  }
  return 0;
}

/* One CALL whose six parameters receive rows 1 to 6 in the C type. The
   cells are the parameters' values; the CALL's own outcome is kept in
   call_rc/call_state (a parameter that fails fails the CALL: the others
   are compared only when it succeeds). */

static void read_call(int path, size_t c, size_t t, cell out[NROWS]) {
  static unsigned char bufs[NROWS][BUF];
  static SQLLEN inds[NROWS];
  char sql[128];
  SQLHSTMT st = new_stmt();
  const SQLSMALLINT io = path == P_CALL_INOUT ? SQL_PARAM_INPUT_OUTPUT : SQL_PARAM_OUTPUT;
  memset(bufs, FILL, sizeof bufs);
  for (int n = 0; n < NROWS; ++n) {
    inds[n] = path == P_CALL_INOUT ? SQL_NULL_DATA : -77;
    SQLBindParameter(st, (SQLUSMALLINT)(n + 1), io, ctypes[t].ctype, col_sqltype[c], col_size[c], col_digits[c],
                     bufs[n], ctypes[t].len, &inds[n]);
    if (ctypes[t].precision > 0)
      numeric_fields(st, SQL_ATTR_APP_PARAM_DESC, (SQLSMALLINT)(n + 1), bufs[n], ctypes[t].precision, ctypes[t].scale);
  }
  snprintf(sql, sizeof sql, "{CALL %s_@_%s(?, ?, ?, ?, ?, ?)}", path == P_CALL_INOUT ? "pio" : "pout", columns[c].name);
  SQLRETURN r = exec_on(st, sql);
  if (call_st) SQLFreeHandle(SQL_HANDLE_STMT, call_st);
  call_st = st;
  call_rc = r;
  for (int n = 0; n < NROWS; ++n) {
    cell* x = &out[n];
    x->seen = 1;
    x->rc = r;
    row_state(st, 0, x->state);
#if APP_WIDTH == 4
    /* iODBC answers SQL_SUCCESS for an execution the driver answered with
       SQL_SUCCESS_WITH_INFO */
    if (r == SQL_SUCCESS && x->state[0]) x->rc = SQL_SUCCESS_WITH_INFO;
#endif
    if (x->rc == SQL_SUCCESS) x->state[0] = 0;
    x->ind = inds[n];
    memcpy(x->buf, bufs[n], BUF);
  }
}

/* A CALL's cells against the reference rows: the CALL fails with the
   first failing row's SQLSTATE among its records; when none fails, each
   parameter holds its row's value (bytes and indicator), and the CALL
   warns when a row does, with its SQLSTATE among its records. */
static int call_agrees(const cell ref[NROWS], const cell got[NROWS], int row, char* why, size_t n) {
  int failing = -1, warning = -1;
  for (int k = 0; k < NROWS; ++k) {
    if (ref[k].rc == SQL_ERROR && failing < 0) failing = k;
    if (ref[k].rc == SQL_SUCCESS_WITH_INFO && warning < 0) warning = k;
  }
  why[0] = 0;
  if (failing >= 0) {
    if (row != failing) return 1;
    if (call_rc == SQL_ERROR && has_state(call_st, ref[failing].state)) return 1;
    snprintf(why, n, "the CALL answers %d %s, row %d fails with %s", (int)got[row].rc, got[row].state, failing + 1,
             ref[failing].state);
    return 0;
  }
  if (!SQL_SUCCEEDED(got[row].rc)) {
    snprintf(why, n, "the CALL answers %d %s", (int)got[row].rc, got[row].state);
    return 0;
  }
  if (warning >= 0 && (got[row].rc != SQL_SUCCESS_WITH_INFO || !has_state(call_st, ref[warning].state))) {
    snprintf(why, n, "the CALL answers %d %s, row %d warns with %s", (int)got[row].rc, got[row].state, warning + 1,
             ref[warning].state);
    return 0;
  }
  if (warning < 0 && got[row].rc != SQL_SUCCESS) {
    snprintf(why, n, "the CALL answers %d %s, no row warns", (int)got[row].rc, got[row].state);
    return 0;
  }
  if (ref[row].ind != got[row].ind || (ref[row].ind != SQL_NULL_DATA && memcmp(ref[row].buf, got[row].buf, BUF) != 0)) {
    snprintf(why, n, "the parameter differs");
    return 0;
  }
  return 1;
}

/* Reads the column into the C type through the path: one cell per row,
   by the row's id. */
static void read_path(int path, size_t c, size_t t, cell out[NROWS]) {
  memset(out, 0, sizeof(cell) * NROWS);
  if (path == P_CALL_OUT || path == P_CALL_INOUT) {
    read_call(path, c, t, out);
    return;
  }
  char what[96];
  snprintf(what, sizeof what, "%s as %s", columns[c].name, ctypes[t].name);
  SQLHSTMT st = open_path(path, columns[c].name, what);
  if (!st) return;
  const SQLSMALLINT ctype = ctypes[t].ctype;
  const SQLLEN len = ctypes[t].len;
  const int getdata = path == P_DIRECT_GETDATA || path == P_PREPARED_GETDATA || path == P_STATIC_GETDATA ||
                      path == P_KEYSET_GETDATA || path == P_ANSI_GETDATA || path == P_ARD_TYPE_GETDATA;
  /* a numeric structure's precision and scale are the ARD's: SQLGetData
     takes them with SQL_ARD_TYPE */
  const int ard_type = path == P_ARD_TYPE_GETDATA || ctypes[t].precision > 0;
  if (getdata && ard_type) {
    SQLHDESC ard = NULL;
    SQLGetStmtAttr(st, SQL_ATTR_APP_ROW_DESC, &ard, 0, NULL);
    SQLSetDescField(ard, 2, SQL_DESC_CONCISE_TYPE, (SQLPOINTER)(SQLLEN)ctype, 0);
    if (ctypes[t].precision > 0) {
      SQLSetDescField(ard, 2, SQL_DESC_PRECISION, (SQLPOINTER)(SQLLEN)ctypes[t].precision, 0);
      SQLSetDescField(ard, 2, SQL_DESC_SCALE, (SQLPOINTER)(SQLLEN)ctypes[t].scale, 0);
    }
  }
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
      x->rc = SQLGetData(st, 2, ard_type ? SQL_ARD_TYPE : ctype, x->buf, len, &x->ind);
      if (x->rc != SQL_SUCCESS) row_state(st, 0, x->state);
    }
  } else {
    const SQLULEN rowset = (path == P_DIRECT_BOUND || path == P_PREPARED_BOUND) ? 1 : ROWSET;
    /* the offset path binds the row before the first and moves the
       binding by a row's size */
    static bound_row all[ROWSET + 1];
    static SQLLEN offset;
    bound_row* const rowsbuf = all + 1;
    bound_row* const bound = path == P_OFFSET_BOUND10 ? all : rowsbuf;
    static SQLUSMALLINT status[ROWSET];
    SQLULEN fetched = 0;
    SQLSetStmtAttr(st, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)sizeof(bound_row), 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)rowset, 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROW_STATUS_PTR, status, 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    offset = (SQLLEN)sizeof(bound_row);
    if (path == P_OFFSET_BOUND10) SQLSetStmtAttr(st, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0);
    SQLBindCol(st, 1, SQL_C_SLONG, &bound[0].id, 0, &bound[0].id_ind);
    SQLBindCol(st, 2, ctype, bound[0].buf, len, &bound[0].ind);
    if (ctypes[t].precision > 0)
      numeric_fields(st, SQL_ATTR_APP_ROW_DESC, 2, bound[0].buf, ctypes[t].precision, ctypes[t].scale);
    SQLINTEGER first = 1; /* the id of the next row: they come in their order */
    for (int round = 0; round < NROWS; ++round) {
      for (size_t k = 0; k < ROWSET; ++k) status[k] = 99;
      memset(all, FILL, sizeof all);
      for (size_t k = 0; k < ROWSET; ++k) rowsbuf[k].ind = -77;
      SQLRETURN r = SQLFetchScroll(st, SQL_FETCH_NEXT, 0);
      if (r == SQL_NO_DATA) break;
      if (path == P_STATIC_REFRESH && (r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO)) {
        /* the rowset read again into emptied buffers */
        memset(all, FILL, sizeof all);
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
  /* with SQL_NULL_DATA the buffer holds nothing the application may read */
  if (a->ind == SQL_NULL_DATA) return 1;
  (void)len;
  return memcmp(a->buf, b->buf, BUF) == 0;
}

/* Where the paths read other values by the server's doing: a FLOAT the
   server sends as text carries its 6 significant digits (16777217 stored
   as 16777216 comes as 16777200); a server-prepared statement's float is
   read as that text would be (both prepared paths and the static cursors,
   which run prepared, are held to it), a CALL's output parameter is not.
   Both driver managers pass every path's data through alike (iODBC
   converts nothing itself for the ANSI SQLExecDirect here): nothing is
   excused for them. */
static int server_differs(int path, size_t c, int row) {
  if ((path == P_CALL_OUT || path == P_CALL_INOUT) && strcmp(columns[c].type, "FLOAT") == 0) return 1;
  (void)row;
  return 0;
}

/* Where a CALL's parameters and the columns read other values, by
   column, C type ("*": any) and row (0: any), with the reason. */
typedef struct {
  const char* column;
  const char* ctype;
  int row;
  const char* why;
} known_read;

static const known_read known_reads[] = {
    /* by design: a parameter's SQL type tells no sign, and a BIT(64)
       column's parameter is an unsigned BIGINT */
    {"tiu", "DEFAULT", 0, "SQL_C_DEFAULT of a SQL_TINYINT parameter: the signed C type (22003 above its range)"},
    {"siu", "DEFAULT", 0, "SQL_C_DEFAULT of a SQL_SMALLINT parameter: the signed C type (22003 above its range)"},
    {"iu", "DEFAULT", 0, "SQL_C_DEFAULT of a SQL_INTEGER parameter: the signed C type (22003 above its range)"},
    {"biu", "DEFAULT", 0, "SQL_C_DEFAULT of a SQL_BIGINT parameter: the signed C type (22003 above its range)"},
    {"b64", "DEFAULT", 0, "SQL_C_DEFAULT of a SQL_BIGINT parameter: the signed C type (22003 above its range)"},
    {"b64", "BINARY", 0, "a BIT(64) as a SQL_BIGINT parameter: the number's bytes, not the BIT's first byte first"},
    {"b64", "BINARY[2]", 0, "a BIT(64) as a SQL_BIGINT parameter: the number's bytes, not the BIT's first byte first"},
    /* by design: ODBC has no conversion of a DECIMAL into a date, time or
       GUID (07006); the DECIMAL of more than 38 digits that a column holds
       as text is read as text (22018) */
    {"dec65", "DATE", 0, "DECIMAL into a date: 07006 for the parameter, the column's text 22018"},
    {"dec65", "TIME", 0, "DECIMAL into a time: 07006 for the parameter, the column's text 22018"},
    {"dec65", "TIMESTAMP", 0, "DECIMAL into a time stamp: 07006 for the parameter, the column's text 22018"},
    {"dec65", "GUID", 0, "DECIMAL into a GUID: 07006 for the parameter, the column's text 22018"},
    {"dec65", "INTERVAL_HOUR_TO_SECOND", 0, "DECIMAL into an interval of seconds: 07006 for the parameter, the column's text 22018"},
    {"dec65", "INTERVAL_DAY_TO_SECOND", 0, "DECIMAL into an interval of seconds: 07006 for the parameter, the column's text 22018"},
    /* left: an output value comes back as the text of a user variable, and
       some conversions take that text where a column converts its value */
    {"b1", "BINARY", 0, "left: a BIT(1) output value into bytes is the 2 bytes of a SQL_BIT parameter's word"},
    {"b1", "BINARY[2]", 0, "left: a BIT(1) output value into bytes is the 2 bytes of a SQL_BIT parameter's word"},
    {"b1", "DEFAULT", 0, "left: SQL_C_DEFAULT of a BIT(1) column is its 8 bytes, of a SQL_BIT parameter SQL_C_BIT"},
    {"dec18", "BINARY", 0, "left: a DECIMAL output value into bytes is not the column's numeric structure"},
    {"dec18", "BINARY[2]", 0, "left: a DECIMAL output value into bytes is not the column's numeric structure"},
    {"dec18", "DEFAULT", 0, "left: SQL_C_DEFAULT of a DECIMAL parameter is a numeric structure, of a column text"},
    {"dec65", "DEFAULT", 0, "left: SQL_C_DEFAULT of a DECIMAL parameter is a numeric structure, of a column text"},
    {"d", "CHAR[8]", 0, "left: a DOUBLE's text cut in a short buffer: 22003 for the parameter, 01004 for the column"},
    {"d", "WCHAR[8]", 0, "left: a DOUBLE's text cut in a short buffer: 22003 for the parameter, 01004 for the column"},
    {"dt", "BINARY", 0, "left: a DATE output value into bytes is its text, a column's the structure"},
    {"dt", "BINARY[2]", 0, "left: a DATE output value into bytes is its text, a column's the structure"},
    {"dtm", "BINARY", 0, "left: a DATETIME output value into bytes is its text, a column's the structure"},
    {"dtm", "BINARY[2]", 0, "left: a DATETIME output value into bytes is its text, a column's the structure"},
    {"ts", "BINARY", 0, "left: a TIMESTAMP output value into bytes is its text, a column's the structure"},
    {"ts", "BINARY[2]", 0, "left: a TIMESTAMP output value into bytes is its text, a column's the structure"},
    {"tm", "BINARY", 0, "left: a TIME output value into bytes is its text, a column's the structure"},
    {"tm", "BINARY[2]", 0, "left: a TIME output value into bytes is its text, a column's the structure"},
    {"tm", "TIME", 0, "left: a TIME outside a day from an output value's text: 22018, a column's 22008"},
    {"tm", "TIMESTAMP", 0, "left: a TIME outside a day from an output value's text: 22018, a column's 22008"},
    {"tm", "DEFAULT", 0, "left: a TIME outside a day from an output value's text: 22018, a column's 22008"},
    {"tm", "INTERVAL", 0, "left: a TIME output value's text converts into intervals, a column's TIME is 07006"},
    {"tm6", "BINARY", 0, "left: a TIME output value into bytes is its text, a column's the structure"},
    {"tm6", "BINARY[2]", 0, "left: a TIME output value into bytes is its text, a column's the structure"},
    {"tm6", "TIME", 0, "left: a TIME outside a day from an output value's text: 22018, a column's 22008"},
    {"tm6", "TIMESTAMP", 0, "left: a TIME outside a day from an output value's text: 22018, a column's 22008"},
    {"tm6", "DEFAULT", 0, "left: a TIME outside a day from an output value's text: 22018, a column's 22008"},
    {"tm6", "INTERVAL", 0, "left: a TIME output value's text converts into intervals, a column's TIME is 07006"},
    {"tx", "INTERVAL", 0, "left: long text into an interval: the parameter's text 22018, the column 07006"},
    {"js", "INTERVAL", 0, "left: long text into an interval: the parameter's text 22018, the column 07006"},
};

/* What the reference read must give (every other path is compared with
   it): the SQLSTATE ("" for success) and the start of the bytes in
   hexadecimal. A numeric structure of the ARD's precision holds at most
   that many digits, and its precision field is that precision. */
typedef struct {
  const char* column;
  const char* ctype;
  int row;
  const char* state;
  const char* hex;
} expected_read;

static const expected_read expected_reads[] = {
    {"ti", "NUMERIC(18,4)", 3, "", "120400102700"},   /* -1.0000 */
    {"si", "NUMERIC(5,1)", 1, "22003", ""},           /* -32768.0: 6 digits */
    {"si", "NUMERIC(5,1)", 3, "", "050101" "0A00"},   /* 1.0 */
    {"i", "NUMERIC(5,1)", 2, "22003", ""},            /* 2147483647.0 */
    {"biu", "NUMERIC(18,4)", 2, "22003", ""},         /* 18446744073709551615.0000 */
    {"yr", "NUMERIC(5,1)", 2, "", "050101" "2E54"},   /* 2155.0 */
    {"dec18", "NUMERIC(5,1)", 3, "01S07", "0501007B00"}, /* -12.3456 as -12.3 */
};

static void check_expected_read(size_t c, size_t t, const cell ref[NROWS]) {
  for (size_t k = 0; k < sizeof expected_reads / sizeof expected_reads[0]; ++k) {
    const expected_read* e = &expected_reads[k];
    if (strcmp(e->column, columns[c].name) != 0 || strcmp(e->ctype, ctypes[t].name) != 0) continue;
    const cell* x = &ref[e->row - 1];
    char hex[80] = "";
    for (size_t b = 0; b < strlen(e->hex) / 2 && b < 30; ++b) snprintf(hex + 2 * b, 3, "%02X", x->buf[b]);
    CHECK(x->seen && strcmp(x->state, e->state) == 0 && (x->rc == SQL_ERROR || strcmp(hex, e->hex) == 0),
          "%s row %d as %s: answers %d %s %s, not %s %s", e->column, e->row, e->ctype, (int)x->rc, x->state, hex,
          e->state, e->hex);
  }
}

static const known_read* known_read_of(int path, size_t c, size_t t, int row) {
  if (path != P_CALL_OUT && path != P_CALL_INOUT) return NULL;
  for (size_t k = 0; k < sizeof known_reads / sizeof known_reads[0]; ++k) {
    const known_read* r = &known_reads[k];
    if (strcmp(r->column, columns[c].name) != 0) continue;
    if (r->row != 0 && r->row != row) continue;
    if (strcmp(r->ctype, "*") == 0 || strcmp(r->ctype, ctypes[t].name) == 0 ||
        (strcmp(r->ctype, "INTERVAL") == 0 && strncmp(ctypes[t].name, "INTERVAL", 8) == 0))
      return r;
  }
  return NULL;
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
  int differences = 0, cells = 0, noted = 0, known = 0;
  /* the prepared path is the server's binary protocol */
  const long before = prepared_executions();
  read_path(P_PREPARED_GETDATA, 0, 0, got);
  CHECK(prepared_executions() > before, "the prepared path ran no prepared statement on the server");
  for (size_t c = 0; c < NCOLS; ++c) {
    for (size_t t = 0; t < NCTYPES; ++t) {
      /* iODBC refuses SQL_ARD_TYPE itself (S1003, the driver never asked):
         a numeric structure of the ARD's precision is read bound only */
      const int ard_only = APP_WIDTH == 4 && ctypes[t].precision > 0;
      const int reference = ard_only ? P_DIRECT_BOUND : P_DIRECT_GETDATA;
      read_path(reference, c, t, ref);
      for (int n = 0; n < NROWS; ++n) {
        CHECK(ref[n].seen, "%s as %s: the reference read no row %d", columns[c].name, ctypes[t].name, n + 1);
        ++cells;
      }
      check_expected_read(c, t, ref);
      for (int p = 0; p < NPATHS; ++p) {
        if (p == reference) continue;
        if (APP_WIDTH == 4 && p == P_ARD_TYPE_GETDATA) continue;
        if (ard_only && (p == P_DIRECT_GETDATA || p == P_PREPARED_GETDATA || p == P_STATIC_GETDATA ||
                         p == P_KEYSET_GETDATA || p == P_ANSI_GETDATA))
          continue;
        read_path(p, c, t, got);
        for (int n = 0; n < NROWS; ++n) {
          char why[160] = "";
          if (p == P_CALL_OUT || p == P_CALL_INOUT ? call_agrees(ref, got, n, why, sizeof why)
                                                   : cells_agree(&ref[n], &got[n], ctypes[t].len))
            continue;
          if (server_differs(p, c, n + 1)) {
            ++noted;
            continue;
          }
          if (known_read_of(p, c, t, n + 1)) {
            ++known;
            continue;
          }
          char a[256], b[256];
          ++differences;
          CHECK(0, "%s (%s) row %d as %s: %s gives [%s], forward-only SQLGetData [%s] %s", columns[c].name,
                columns[c].type, n + 1, ctypes[t].name, path_names[p], cell_text(&got[n], ctypes[t].len, a, sizeof a),
                cell_text(&ref[n], ctypes[t].len, b, sizeof b), why);
        }
      }
    }
  }
  printf("reads: %d cells through %d paths, %d differences; %d where the server sends a FLOAT's 6 digits as "
         "text and the float itself to a prepared statement (or its double to a CALL's variable); %d named "
         "between a CALL's parameters and the columns:\n",
         cells, NPATHS, differences, noted, known);
  for (size_t k = 0; k < sizeof known_reads / sizeof known_reads[0]; ++k)
    if (k == 0 || strcmp(known_reads[k].why, known_reads[k - 1].why) != 0) printf("  note: %s\n", known_reads[k].why);
}

/* ---- the write side: one C value, every write path ---- */

/* The columns written, one of each kind, in one table (pw_@). */
typedef struct {
  const char* name;
  const char* type;
  SQLSMALLINT sqltype; /* as the column is described */
  SQLULEN size;
  SQLSMALLINT digits;
} write_column;

static const write_column wcolumns[] = {
    {"wti", "TINYINT", SQL_TINYINT, 3, 0},
    {"wtiu", "TINYINT UNSIGNED", SQL_TINYINT, 3, 0},
    {"wi", "INT", SQL_INTEGER, 10, 0},
    {"wbi", "BIGINT", SQL_BIGINT, 19, 0},
    {"wbiu", "BIGINT UNSIGNED", SQL_BIGINT, 20, 0},
    {"wb1", "BIT(1)", SQL_BIT, 1, 0},
    {"wb64", "BIT(64)", SQL_BIGINT, 64, 0},
    {"wf", "FLOAT", SQL_REAL, 7, 0},
    {"wd", "DOUBLE", SQL_DOUBLE, 15, 0},
    {"wdec", "DECIMAL(65,30)", SQL_DECIMAL, 65, 30},
    {"wdec4", "DECIMAL(18,4)", SQL_DECIMAL, 18, 4},
    {"wdt", "DATE", SQL_TYPE_DATE, 10, 0},
    {"wtm", "TIME(6)", SQL_TYPE_TIME, 15, 6},
    {"wdtm", "DATETIME(6)", SQL_TYPE_TIMESTAMP, 26, 6},
    {"wts", "TIMESTAMP(6) NULL", SQL_TYPE_TIMESTAMP, 26, 6},
    {"wyr", "YEAR", SQL_SMALLINT, 4, 0},
    {"wch", "CHAR(40) CHARACTER SET utf8mb4", SQL_WCHAR, 40, 0},
    {"wvc", "VARCHAR(40) CHARACTER SET utf8mb4", SQL_WVARCHAR, 40, 0},
    {"wbn", "BINARY(16)", SQL_BINARY, 16, 0},
    {"wvb", "VARBINARY(40)", SQL_VARBINARY, 40, 0},
    {"wtx", "TEXT CHARACTER SET utf8mb4", SQL_WLONGVARCHAR, 65535, 0},
    {"wbl", "BLOB", SQL_LONGVARBINARY, 65535, 0},
    {"wen", "ENUM('a','Bb','12')", SQL_WCHAR, 2, 0},
    {"wset", "SET('x','y','z')", SQL_WCHAR, 5, 0},
    {"wjs", "JSON", SQL_WLONGVARCHAR, 65535, 0},
    /* bound as SQLDescribeParam answers every marker (pyodbc's
       fast_executemany, PHP): the column decides */
    {"wvc5", "VARCHAR(5)", SQL_VARCHAR, 65535, 0},
};
#define NWCOLS (sizeof wcolumns / sizeof wcolumns[0])

/* A C value: its C type and its text ("h:m:s", "y-m-d h:m:s.f", numbers,
   UTF-8 text, hexadecimal bytes for SQL_C_BINARY, 36 characters for a
   GUID, "d h:m:s" or "n" for intervals, precision/scale "p,s:digits" for
   SQL_C_NUMERIC). */
typedef struct {
  SQLSMALLINT ctype;
  const char* name;
  const char* text;
  int zeros; /* text: as many zero characters after it, in its length */
  int chars; /* text: a buffer of this many characters (0: BUF bytes) */
  int nts;   /* text: given by SQL_NTS */
} write_value;

static const write_value wvalues[] = {
    {SQL_C_CHAR, "CHAR '127'", "127", 0, 0, 0},
    {SQL_C_CHAR, "CHAR '-1.5'", "-1.5", 0, 0, 0},
    {SQL_C_CHAR, "CHAR '2023-06-01 12:34:56.5'", "2023-06-01 12:34:56.5", 0, 0, 0},
    {SQL_C_CHAR, "CHAR 'a\xF0\x9F\x98\x80'", "a\xF0\x9F\x98\x80", 0, 0, 0},
    {SQL_C_CHAR, "CHAR ''", "", 0, 0, 0},
    {SQL_C_CHAR, "CHAR 'Bb'", "Bb", 0, 0, 0},
    {SQL_C_CHAR, "CHAR '12:30:00.25'", "12:30:00.25", 0, 0, 0},
    {SQL_C_CHAR, "CHAR '-838:59:59'", "-838:59:59", 0, 0, 0},
    {SQL_C_CHAR, "CHAR 'ab' and two zero bytes", "ab", 2, 0, 0},
    {SQL_C_WCHAR, "WCHAR '12'", "12", 0, 0, 0},
    {SQL_C_WCHAR, "WCHAR 'a\xF0\x9F\x98\x80'", "a\xF0\x9F\x98\x80", 0, 0, 0},
    {SQL_C_WCHAR, "WCHAR '2000-02-29'", "2000-02-29", 0, 0, 0},
    {SQL_C_WCHAR, "WCHAR 'ab' and two zeros", "ab", 2, 0, 0},
    {SQL_C_BINARY, "BINARY 00 61 00 FF", "006100FF", 0, 0, 0},
    {SQL_C_BINARY, "BINARY 4 bytes 01020304", "04030201", 0, 0, 0},
    {SQL_C_BINARY, "BINARY 61 62 00 00", "61620000", 0, 0, 0},
    /* the bytes of a date, time and time stamp structure (2023-06-01,
       12:34:56, 2020-02-29 12:34:56.000123) and of a date structure that
       is no date (2023-02-29) */
    {SQL_C_BINARY, "BINARY date structure 2023-06-01", "E70706000100", 0, 0, 0},
    {SQL_C_BINARY, "BINARY time structure 12:34:56", "0C0022003800", 0, 0, 0},
    {SQL_C_BINARY, "BINARY time stamp structure 2020-02-29 12:34:56.000123", "E40702001D000C002200380078E00100", 0, 0, 0},
    {SQL_C_BINARY, "BINARY date structure 2023-02-29", "E70702001D00", 0, 0, 0},
    {SQL_C_STINYINT, "STINYINT -128", "-128", 0, 0, 0},
    {SQL_C_UTINYINT, "UTINYINT 255", "255", 0, 0, 0},
    {SQL_C_SLONG, "SLONG -2147483648", "-2147483648", 0, 0, 0},
    {SQL_C_SBIGINT, "SBIGINT min", "-9223372036854775808", 0, 0, 0},
    {SQL_C_UBIGINT, "UBIGINT max", "18446744073709551615", 0, 0, 0},
    {SQL_C_BIT, "BIT 1", "1", 0, 0, 0},
    {SQL_C_FLOAT, "FLOAT 0.1", "0.1", 0, 0, 0},
    {SQL_C_DOUBLE, "DOUBLE 0.1", "0.1", 0, 0, 0},
    {SQL_C_DOUBLE, "DOUBLE -1e300", "-1e300", 0, 0, 0},
    {SQL_C_DOUBLE, "DOUBLE 2.5", "2.5", 0, 0, 0},
    {SQL_C_NUMERIC, "NUMERIC -12.3456 (18,4)", "18,4:-123456", 0, 0, 0},
    {SQL_C_NUMERIC, "NUMERIC 12.5 (3,1)", "3,1:125", 0, 0, 0},
    {SQL_C_TYPE_DATE, "DATE 0001-01-01", "0001-01-01", 0, 0, 0},
    {SQL_C_TYPE_DATE, "DATE 0000-00-00", "0000-00-00", 0, 0, 0},
    {SQL_C_TYPE_TIME, "TIME 23:59:59", "23:59:59", 0, 0, 0},
    {SQL_C_TYPE_TIMESTAMP, "TIMESTAMP 2020-02-29 12:34:56.000123", "2020-02-29 12:34:56.000123000", 0, 0, 0},
    {SQL_C_TYPE_TIMESTAMP, "TIMESTAMP 2020-02-29 00:00:00", "2020-02-29 00:00:00.0", 0, 0, 0},
    {SQL_C_GUID, "GUID", "123e4567-e89b-12d3-a456-426614174000", 0, 0, 0},
    {SQL_C_INTERVAL_DAY_TO_SECOND, "INTERVAL 1 02:03:04", "1 02:03:04", 0, 0, 0},
    {SQL_C_INTERVAL_HOUR_TO_SECOND, "INTERVAL -12:30:00", "-12:30:00", 0, 0, 0},
    {SQL_C_INTERVAL_YEAR, "INTERVAL YEAR 12", "12", 0, 0, 0},
    {SQL_C_INTERVAL_SECOND, "INTERVAL SECOND -5.25", "-5.25", 0, 0, 0},
    /* text as long as its buffer: whole, by its length and by SQL_NTS (the
       terminator the buffer's last character) */
    {SQL_C_CHAR, "CHAR 'update' filling its buffer", "update", 0, 6, 0},
    {SQL_C_CHAR, "CHAR 'update' and its terminator filling its buffer", "update", 0, 7, 1},
    {SQL_C_CHAR, "CHAR 32 digits filling its buffer", "0.000000000000000000000000000001", 0, 32, 0},
    {SQL_C_WCHAR, "WCHAR 'updated01234' in 20 characters", "updated01234", 0, 20, 0},
    {SQL_C_WCHAR, "WCHAR 'update' filling its buffer", "update", 0, 6, 0},
    {SQL_C_WCHAR, "WCHAR 'update' and its terminator filling its buffer", "update", 0, 7, 1},
    /* numbers outside a column's range with a fraction, a float for a
       DECIMAL */
    {SQL_C_DOUBLE, "DOUBLE 300.5", "300.5", 0, 0, 0},
    {SQL_C_DOUBLE, "DOUBLE -2.5", "-2.5", 0, 0, 0},
    {SQL_C_DOUBLE, "DOUBLE -45.36", "-45.36", 0, 0, 0},
    {SQL_C_FLOAT, "FLOAT 1e19", "1e19", 0, 0, 0},
    /* a double's digits whole or refused, never a shortened number
       ('1.2e5' in a VARCHAR(5)); a fraction beyond a numeric structure's
       scale, bytes for a BIT(64) most significant first; NaN, a double
       below a DECIMAL's scale, an integer for an ENUM (its index) */
    {SQL_C_DOUBLE, "DOUBLE 123456.789", "123456.789", 0, 0, 0},
    {SQL_C_DOUBLE, "DOUBLE -9.99999998e18", "-9.99999998e18", 0, 0, 0},
    {SQL_C_NUMERIC, "NUMERIC 1.23456 (10,5)", "10,5:123456", 0, 0, 0},
    {SQL_C_BINARY, "BINARY 8 bytes 0000000000000102", "0000000000000102", 0, 0, 0},
    {SQL_C_DOUBLE, "DOUBLE NaN", "nan", 0, 0, 0},
    {SQL_C_DOUBLE, "DOUBLE 1e-70", "1e-70", 0, 0, 0},
    {SQL_C_SLONG, "SLONG 12", "12", 0, 0, 0},
};
#define NWVALUES (sizeof wvalues / sizeof wvalues[0])

/* UTF-8 text as the manager's wide characters; answers their count. */
static size_t utf8_to_app(const char* s, app_char* out) {
  size_t n = 0;
  const unsigned char* p = (const unsigned char*)s;
  while (*p) {
    uint32_t c = *p++;
    if (c >= 0xF0) {
      c = ((c & 7) << 18) | ((uint32_t)(p[0] & 0x3F) << 12) | ((uint32_t)(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
      p += 3;
    } else if (c >= 0xE0) {
      c = ((c & 15) << 12) | ((uint32_t)(p[0] & 0x3F) << 6) | (p[1] & 0x3F);
      p += 2;
    } else if (c >= 0xC0) {
      c = ((c & 31) << 6) | (p[0] & 0x3F);
      p += 1;
    }
#if APP_WIDTH == 2
    if (c >= 0x10000) {
      out[n++] = (app_char)(0xD800 + ((c - 0x10000) >> 10));
      c = 0xDC00 + ((c - 0x10000) & 0x3FF);
    }
#endif
    out[n++] = (app_char)c;
  }
  out[n] = 0;
  return n;
}

/* The value's bytes in its C type into buf; *len its length (fixed types:
   their size); *precision and *scale for SQL_C_NUMERIC. */
static void make_value(const write_value* v, unsigned char* buf, SQLLEN* len, int* precision, int* scale) {
  memset(buf, 0, BUF);
  *precision = 0;
  *scale = 0;
  const char* t = v->text;
  switch (v->ctype) {
    case SQL_C_CHAR:
      *len = v->nts ? SQL_NTS : (SQLLEN)strlen(t) + v->zeros;
      memcpy(buf, t, strlen(t) + 1);
      return;
    case SQL_C_WCHAR:
      *len = (SQLLEN)((utf8_to_app(t, (app_char*)buf) + (size_t)v->zeros) * W);
      if (v->nts) *len = SQL_NTS;
      return;
    case SQL_C_BINARY:
      *len = (SQLLEN)(strlen(t) / 2);
      for (SQLLEN k = 0; k < *len; ++k) {
        unsigned x = 0;
        sscanf(t + 2 * k, "%2x", &x);
        buf[k] = (unsigned char)x;
      }
      return;
    case SQL_C_STINYINT: { signed char x = (signed char)atoi(t); memcpy(buf, &x, 1); *len = 1; return; }
    case SQL_C_UTINYINT: { unsigned char x = (unsigned char)atoi(t); memcpy(buf, &x, 1); *len = 1; return; }
    case SQL_C_BIT: { unsigned char x = (unsigned char)atoi(t); memcpy(buf, &x, 1); *len = 1; return; }
    case SQL_C_SLONG: { SQLINTEGER x = (SQLINTEGER)strtoll(t, NULL, 10); memcpy(buf, &x, 4); *len = 4; return; }
    case SQL_C_SBIGINT: { SQLBIGINT x = strtoll(t, NULL, 10); memcpy(buf, &x, 8); *len = 8; return; }
    case SQL_C_UBIGINT: { SQLUBIGINT x = strtoull(t, NULL, 10); memcpy(buf, &x, 8); *len = 8; return; }
    case SQL_C_FLOAT: { float x = strtof(t, NULL); memcpy(buf, &x, 4); *len = 4; return; }
    case SQL_C_DOUBLE: { double x = strtod(t, NULL); memcpy(buf, &x, 8); *len = 8; return; }
    case SQL_C_NUMERIC: {
      SQL_NUMERIC_STRUCT x;
      memset(&x, 0, sizeof x);
      const char* digits = strchr(t, ':') + 1;
      sscanf(t, "%d,%d", precision, scale);
      x.precision = (SQLCHAR)*precision;
      x.scale = (SQLSCHAR)*scale;
      x.sign = digits[0] == '-' ? 0 : 1;
      unsigned long long m = strtoull(digits[0] == '-' ? digits + 1 : digits, NULL, 10);
      for (int k = 0; k < 8; ++k) x.val[k] = (SQLCHAR)(m >> (8 * k));
      memcpy(buf, &x, sizeof x);
      *len = sizeof x;
      return;
    }
    case SQL_C_TYPE_DATE: {
      SQL_DATE_STRUCT x = {0, 0, 0};
      int y = 0, mo = 0, d = 0;
      sscanf(t, "%d-%d-%d", &y, &mo, &d);
      x.year = (SQLSMALLINT)y, x.month = (SQLUSMALLINT)mo, x.day = (SQLUSMALLINT)d;
      memcpy(buf, &x, sizeof x);
      *len = sizeof x;
      return;
    }
    case SQL_C_TYPE_TIME: {
      SQL_TIME_STRUCT x;
      int h = 0, mi = 0, se = 0;
      sscanf(t, "%d:%d:%d", &h, &mi, &se);
      x.hour = (SQLUSMALLINT)h, x.minute = (SQLUSMALLINT)mi, x.second = (SQLUSMALLINT)se;
      memcpy(buf, &x, sizeof x);
      *len = sizeof x;
      return;
    }
    case SQL_C_TYPE_TIMESTAMP: {
      SQL_TIMESTAMP_STRUCT x;
      memset(&x, 0, sizeof x);
      int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
      unsigned f = 0;
      sscanf(t, "%d-%d-%d %d:%d:%d.%u", &y, &mo, &d, &h, &mi, &se, &f);
      x.year = (SQLSMALLINT)y, x.month = (SQLUSMALLINT)mo, x.day = (SQLUSMALLINT)d;
      x.hour = (SQLUSMALLINT)h, x.minute = (SQLUSMALLINT)mi, x.second = (SQLUSMALLINT)se, x.fraction = f;
      memcpy(buf, &x, sizeof x);
      *len = sizeof x;
      return;
    }
    case SQL_C_GUID: {
      SQLGUID g;
      unsigned d1, d2, d3, b[8];
      sscanf(t, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3], &b[4], &b[5],
             &b[6], &b[7]);
      g.Data1 = d1, g.Data2 = (unsigned short)d2, g.Data3 = (unsigned short)d3;
      for (int k = 0; k < 8; ++k) g.Data4[k] = (unsigned char)b[k];
      memcpy(buf, &g, sizeof g);
      *len = sizeof g;
      return;
    }
    default: {
      SQL_INTERVAL_STRUCT x;
      memset(&x, 0, sizeof x);
      const int negative = t[0] == '-';
      const char* u = negative ? t + 1 : t;
      x.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
      if (v->ctype == SQL_C_INTERVAL_YEAR) {
        x.interval_type = SQL_IS_YEAR;
        x.intval.year_month.year = (SQLUINTEGER)atoi(u);
      } else if (v->ctype == SQL_C_INTERVAL_SECOND) {
        /* "s.f": the fraction as its digits */
        unsigned se = 0, f = 0;
        sscanf(u, "%u.%u", &se, &f);
        x.interval_type = SQL_IS_SECOND;
        x.intval.day_second.second = se;
        x.intval.day_second.fraction = f;
      } else {
        unsigned d = 0, h = 0, mi = 0, se = 0;
        if (v->ctype == SQL_C_INTERVAL_DAY_TO_SECOND) {
          x.interval_type = SQL_IS_DAY_TO_SECOND;
          sscanf(u, "%u %u:%u:%u", &d, &h, &mi, &se);
        } else {
          x.interval_type = SQL_IS_HOUR_TO_SECOND;
          sscanf(u, "%u:%u:%u", &h, &mi, &se);
        }
        x.intval.day_second.day = d, x.intval.day_second.hour = h;
        x.intval.day_second.minute = mi, x.intval.day_second.second = se;
      }
      memcpy(buf, &x, sizeof x);
      *len = sizeof x;
      return;
    }
  }
}

/* The buffer length the value is bound with. */
static SQLLEN wbuf_len(const write_value* v) {
  if (!v->chars) return BUF;
  return (SQLLEN)v->chars * (v->ctype == SQL_C_WCHAR ? W : 1);
}

/* Precision and scale of an application descriptor record for a
   SQL_C_NUMERIC value, its data pointer set again. */
static void numeric_fields(SQLHSTMT st, SQLINTEGER which, SQLSMALLINT rec, void* data, int precision, int scale) {
  SQLHDESC desc = NULL;
  SQLGetStmtAttr(st, which, &desc, 0, NULL);
  SQLSetDescField(desc, rec, SQL_DESC_TYPE, (SQLPOINTER)(SQLLEN)SQL_C_NUMERIC, 0);
  SQLSetDescField(desc, rec, SQL_DESC_PRECISION, (SQLPOINTER)(SQLLEN)precision, 0);
  SQLSetDescField(desc, rec, SQL_DESC_SCALE, (SQLPOINTER)(SQLLEN)scale, 0);
  SQLSetDescField(desc, rec, SQL_DESC_DATA_PTR, data, 0);
}

enum {
  W_EXEC,
  W_PREPARED,
  W_SETPOS,
  W_ADD,
  W_BOOKMARK,
  W_ARRAY_ROWS,    /* a row-wise parameter array: one multi-row INSERT */
  W_ARRAY_COLUMNS, /* a column-wise parameter array: one multi-row INSERT */
  W_ARRAY_SETS,    /* a row-wise array the driver runs set by set */
  W_ARRAY_PREPARED, /* a column-wise array, prepared first */
  W_DAE_DIRECT,    /* SQLPutData in one piece, SQLExecDirect */
  W_DAE_PIECES,    /* SQLPutData a character or byte at a time, SQLExecDirect */
  W_DAE_PREPARED,  /* SQLPutData a character or byte at a time, prepared */
  NWPATHS
};
static const char* const wpath_names[NWPATHS] = {
    "SQLExecDirect with a parameter",
    "server-prepared INSERT",
    "SQLSetPos(SQL_UPDATE)",
    "SQLBulkOperations(SQL_ADD)",
    "SQLBulkOperations(SQL_UPDATE_BY_BOOKMARK)",
    "row-wise parameter array",
    "column-wise parameter array",
    "row-wise parameter array set by set",
    "prepared column-wise parameter array",
    "SQLPutData in one piece",
    "SQLPutData in pieces",
    "prepared SQLPutData in pieces",
};

typedef struct {
  SQLRETURN rc;
  char state[8];
  char stored[400];
  int failed; /* the call itself failed */
} wcell;

/* Differences between the parameters' writes and the cursor's writes
   (SQLSetPos, SQLBulkOperations) that stand, by value (the start of its
   name) and column type, with the reason. */
typedef struct {
  const char* value;
  const char* column;
  const char* why;
} known_write;

static const known_write known_writes[] = {
    /* by design: a parameter's SQL type is the application's (SQL_BIGINT
       takes a negative number, which the server keeps in a BIT(64) in two's
       complement); the cursor writes the column, an unsigned number of 64
       bits (22003) */
    {"CHAR '-1.5'", "BIT(64)", "a negative number for a BIT(64): the column's range on the cursor's writes"},
    {"STINYINT -128", "BIT(64)", "a negative number for a BIT(64): the column's range on the cursor's writes"},
    {"SLONG -2147483648", "BIT(64)", "a negative number for a BIT(64): the column's range on the cursor's writes"},
    {"SBIGINT min", "BIT(64)", "a negative number for a BIT(64): the column's range on the cursor's writes"},
    {"NUMERIC -12.3456", "BIT(64)", "a negative number for a BIT(64): the column's range on the cursor's writes"},
    {"INTERVAL SECOND -5.25", "BIT(64)", "a negative number for a BIT(64): the column's range on the cursor's writes"},
    {"DOUBLE -2.5", "BIT(64)", "a negative number for a BIT(64): the column's range on the cursor's writes"},
    {"DOUBLE -45.36", "BIT(64)", "a negative number for a BIT(64): the column's range on the cursor's writes"},
    /* by design, the other way round: SQL_BIGINT's signed range refuses a
       number beyond it (22003), which the unsigned column holds */
    {"FLOAT 1e19", "BIGINT UNSIGNED", "beyond SQL_BIGINT's range: the unsigned column's range on the cursor's writes"},
    {"FLOAT 1e19", "BIT(64)", "beyond SQL_BIGINT's range: the unsigned column's range on the cursor's writes"},
    /* by design: a column the fetch cannot read into an interval is bound
       in vain (07006 for each row a fetch reaches) */
    {"INTERVAL", "JSON", "an interval bound to a JSON column: refused by the fetch (07006)"},
    {"INTERVAL", "TIME(6)", "an interval bound to a TIME column: refused by the fetch (07006)"},
    /* by design: the cursor writes what a TIME column holds (-838:59:59 to
       838:59:59, and fractions), as the fetch gave it; a parameter of
       SQL_TYPE_TIME takes a time of day without a fraction (22008) */
    {"CHAR '-838:59:59'", "TIME(6)", "a TIME outside a day: the column's range on the cursor's writes"},
    {"CHAR '12:30:00.25'", "TIME(6)", "a TIME's fraction: kept by the cursor's writes as the fetch gave it"},
    {"TIMESTAMP 2020-02-29 12:34:56.000123", "TIME(6)", "a TIME's fraction: kept by the cursor's writes"},
    {"BINARY", "BIT(1)", "bytes for a BIT(1): the cursor's one byte of 0 or 1, a parameter of SQL_BIT's 07006"},
};

static const known_write* known_write_of(const write_value* v, const write_column* col, int path) {
  if (path != W_SETPOS && path != W_ADD && path != W_BOOKMARK) return NULL;
  for (size_t k = 0; k < sizeof known_writes / sizeof known_writes[0]; ++k)
    if (strncmp(v->name, known_writes[k].value, strlen(known_writes[k].value)) == 0 &&
        strcmp(col->type, known_writes[k].column) == 0)
      return &known_writes[k];
  return NULL;
}

/* What every path must leave where all of them could lose a part alike:
   the end of the stored bytes (hexadecimal; "none" for no row) and, where
   given, the SQLSTATE ("" for SQL_SUCCESS). */
typedef struct {
  const char* value;
  const char* column;
  const char* hex_end;
  const char* state;
} expected_write;

static const expected_write expected_writes[] = {
    /* time-only text for a time stamp: today's date at that time, with the
       fraction of its second (12:30:00.250000) */
    {"CHAR '12:30:00.25'", "DATETIME(6)", "2031323A33303A30302E323530303030", NULL},
    {"CHAR '12:30:00.25'", "TIMESTAMP(6) NULL", "2031323A33303A30302E323530303030", NULL},
    /* bytes for a date, time or time stamp are the SQL type's structure
       when exactly as many (then checked as that structure), else 22003 */
    {"BINARY date structure 2023-06-01", "DATE", " 323032332D30362D3031", ""},
    {"BINARY time structure 12:34:56", "TIME(6)", " 31323A33343A35362E303030303030", ""},
    {"BINARY time stamp structure 2020-02-29 12:34:56.000123", "DATETIME(6)",
     " 323032302D30322D32392031323A33343A35362E303030313233", ""},
    {"BINARY date structure 2023-02-29", "DATE", "none", "22007"},
    {"BINARY 4 bytes 01020304", "DATE", "none", "22003"},
    {"BINARY 4 bytes 01020304", "TIME(6)", "none", "22003"},
    {"BINARY date structure 2023-06-01", "DATETIME(6)", "none", "22003"},
    /* zero bytes at the end of a value are the value's: stored whole by
       every path, fixed-length text too */
    {"BINARY time structure 12:34:56", "CHAR(40) CHARACTER SET utf8mb4", "0C0022003800 0C0022003800", ""},
    {"CHAR 'ab' and two zero bytes", "CHAR(40) CHARACTER SET utf8mb4", "61620000 61620000", ""},
    {"CHAR 'ab' and two zero bytes", "VARCHAR(40) CHARACTER SET utf8mb4", "61620000 61620000", ""},
    {"CHAR 'ab' and two zero bytes", "TEXT CHARACTER SET utf8mb4", "61620000 61620000", ""},
    {"CHAR 'ab' and two zero bytes", "BINARY(16)", "61620000000000000000000000000000", ""},
    {"CHAR 'ab' and two zero bytes", "VARBINARY(40)", "61620000 61620000", ""},
    {"WCHAR 'ab' and two zeros", "CHAR(40) CHARACTER SET utf8mb4", "61620000 61620000", ""},
    {"WCHAR 'ab' and two zeros", "VARCHAR(40) CHARACTER SET utf8mb4", "61620000 61620000", ""},
    {"BINARY 61 62 00 00", "CHAR(40) CHARACTER SET utf8mb4", "61620000 61620000", ""},
    {"BINARY 61 62 00 00", "VARCHAR(40) CHARACTER SET utf8mb4", "61620000 61620000", ""},
    {"BINARY 61 62 00 00", "VARBINARY(40)", "61620000 61620000", ""},
    {"BINARY 61 62 00 00", "BLOB", "61620000 61620000", ""},
    /* a double's digits whole in a text column or refused (never the
       server's shortened number: '1.2e5', '-1e19'); its exponent in small
       letters (-1e300) under every character type */
    {"DOUBLE 123456.789", "VARCHAR(5)", "none", "22001"},
    {"DOUBLE -9.99999998e18", "VARCHAR(5)", "none", "22001"},
    {"DOUBLE -1e300", "TEXT CHARACTER SET utf8mb4", "2D3165333030 2D3165333030", ""},
    /* a double into an integer column rounded half away from zero */
    {"DOUBLE 2.5", "INT", " 33", "01S07"},
    {"DOUBLE -2.5", "INT", " 2D33", "01S07"},
    /* a numeric structure's fraction beyond the scale given: the column's
       scale decides (1.2346), as for a double */
    {"NUMERIC 1.23456 (10,5)", "DECIMAL(18,4)", " 312E32333436", ""},
    /* a BIT(64) takes bytes the most significant first */
    {"BINARY 8 bytes 0000000000000102", "BIT(64)", "102 0000000000000102", ""},
    /* NaN is no text; a double below a DECIMAL's scale is its 0 */
    {"DOUBLE NaN", "TEXT CHARACTER SET utf8mb4", "none", "22003"},
    {"DOUBLE 1e-70", "DECIMAL(18,4)", " 302E30303030", ""},
    /* an integer for an ENUM is its index (none here is 12) */
    {"SLONG 12", "ENUM('a','Bb','12')", "none", "22001"},
};

static SQLHDBC g_reader = SQL_NULL_HDBC;

/* The sets of a parameter array around the value: the value is the
   second set's (row id); the first set writes NULL (row id + 100000), the
   third the value again (row id + 200000). The cell holds the second set's
   outcome: its status and its diagnostic. */
#define NSETS 3
typedef struct {
  SQLINTEGER id;
  SQLLEN id_ind;
  unsigned char buf[BUF];
  SQLLEN len;
} param_row;

static SQLRETURN write_array(int path, SQLHSTMT st, const write_column* col, const write_value* v, int id,
                             SQLUSMALLINT status[NSETS]) {
  static param_row prow[NSETS];
  static SQLINTEGER ids[NSETS];
  static SQLLEN id_inds[NSETS], lens[NSETS];
  static unsigned char bufs[NSETS * BUF], one[BUF];
  static SQLULEN done;
  int precision = 0, scale = 0;
  char sql[256];
  const int rowwise = path == W_ARRAY_ROWS || path == W_ARRAY_SETS;
  memset(prow, FILL, sizeof prow);
  memset(bufs, FILL, sizeof bufs);
  /* column-wise, a value of fixed length takes its C type's size */
  const int variable = v->ctype == SQL_C_CHAR || v->ctype == SQL_C_WCHAR || v->ctype == SQL_C_BINARY;
  SQLLEN size = 0;
  make_value(v, one, &size, &precision, &scale);
  const SQLLEN element = variable ? wbuf_len(v) : size;
  for (int k = 0; k < NSETS; ++k) {
    const SQLINTEGER set_id = k == 0 ? id + 100000 : k == 1 ? id : id + 200000;
    SQLLEN len = size;
    if (rowwise)
      make_value(v, prow[k].buf, &len, &precision, &scale);
    else
      memcpy(bufs + k * element, one, (size_t)element);
    if (k == 0) len = SQL_NULL_DATA;
    if (rowwise) {
      prow[k].id = set_id, prow[k].id_ind = 0, prow[k].len = len;
    } else {
      ids[k] = set_id, id_inds[k] = 0, lens[k] = len;
    }
  }
  SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)NSETS, 0);
  SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
  SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &done, 0);
  if (rowwise) {
    SQLSetStmtAttr(st, SQL_ATTR_PARAM_BIND_TYPE, (SQLPOINTER)sizeof(param_row), 0);
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &prow[0].id, 0, &prow[0].id_ind);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, v->ctype, col->sqltype, col->size, col->digits, prow[0].buf,
                     wbuf_len(v), &prow[0].len);
    if (v->ctype == SQL_C_NUMERIC) numeric_fields(st, SQL_ATTR_APP_PARAM_DESC, 2, prow[0].buf, precision, scale);
  } else {
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids, 0, id_inds);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, v->ctype, col->sqltype, col->size, col->digits, bufs, wbuf_len(v),
                     lens);
    if (v->ctype == SQL_C_NUMERIC) numeric_fields(st, SQL_ATTR_APP_PARAM_DESC, 2, bufs, precision, scale);
  }
  /* a marker inside a function of the row: the sets run one by one */
  snprintf(sql, sizeof sql, path == W_ARRAY_SETS ? "INSERT INTO pw_@ (id, %s) VALUES (? + 0, ?)"
                                                 : "INSERT INTO pw_@ (id, %s) VALUES (?, ?)",
           col->name);
  if (path != W_ARRAY_PREPARED) return exec_on(st, sql);
  char t[256];
  static app_char text[512];
  tagged(sql, t, sizeof t);
  to_app(t, text);
  SQLRETURN r = SQLPrepareW(st, (SQLWCHAR*)text, SQL_NTS);
  return SQL_SUCCEEDED(r) ? SQLExecute(st) : r;
}

/* The value supplied at execution: in one piece, or a byte (a character
   for SQL_C_WCHAR) at a time where pieces are allowed. */
static SQLRETURN write_at_exec(int path, SQLHSTMT st, const write_column* col, const write_value* v, int id) {
  static unsigned char buf[BUF];
  static SQLLEN at_exec;
  SQLLEN len = 0;
  int precision = 0, scale = 0;
  char sql[256];
  make_value(v, buf, &len, &precision, &scale);
  at_exec = SQL_LEN_DATA_AT_EXEC(0);
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, v->ctype, col->sqltype, col->size, col->digits, (SQLPOINTER)buf,
                   wbuf_len(v), &at_exec);
  if (v->ctype == SQL_C_NUMERIC) {
    numeric_fields(st, SQL_ATTR_APP_PARAM_DESC, 1, buf, precision, scale);
    SQLHDESC desc = NULL;
    SQLGetStmtAttr(st, SQL_ATTR_APP_PARAM_DESC, &desc, 0, NULL);
    SQLSetDescField(desc, 1, SQL_DESC_OCTET_LENGTH_PTR, &at_exec, 0);
    SQLSetDescField(desc, 1, SQL_DESC_INDICATOR_PTR, &at_exec, 0);
  }
  snprintf(sql, sizeof sql, "INSERT INTO pw_@ (id, %s) VALUES (%d, ?)", col->name, id);
  SQLRETURN r;
  if (path == W_DAE_PREPARED) {
    char t[256];
    static app_char text[512];
    tagged(sql, t, sizeof t);
    to_app(t, text);
    r = SQLPrepareW(st, (SQLWCHAR*)text, SQL_NTS);
    if (SQL_SUCCEEDED(r)) r = SQLExecute(st);
  } else {
    r = exec_on(st, sql);
  }
  if (r != SQL_NEED_DATA) return r;
  SQLPOINTER token = NULL;
  r = SQLParamData(st, &token);
  if (r != SQL_NEED_DATA) return r;
  const int pieces = path != W_DAE_DIRECT &&
                     (v->ctype == SQL_C_CHAR || v->ctype == SQL_C_WCHAR || v->ctype == SQL_C_BINARY);
  if (pieces && len == SQL_NTS) {
    /* pieces of a terminated text: each its own length */
    len = 0;
    if (v->ctype == SQL_C_CHAR) {
      len = (SQLLEN)strlen((const char*)buf);
    } else {
      while (((const app_char*)buf)[len / W]) len += W;
    }
  }
  if (!pieces || len == 0) {
    r = SQLPutData(st, buf, len);
  } else {
    const SQLLEN step = v->ctype == SQL_C_WCHAR ? W : 1;
    r = SQL_SUCCESS;
    for (SQLLEN o = 0; o < len && SQL_SUCCEEDED(r); o += step) r = SQLPutData(st, buf + o, step);
  }
  if (!SQL_SUCCEEDED(r)) return r;
  return SQLParamData(st, &token);
}

/* Writes the value into the column through the path, as row id. */
static void write_path(int path, const write_column* col, const write_value* v, int id, wcell* out) {
  static unsigned char buf[BUF];
  SQLLEN len = 0;
  int precision = 0, scale = 0;
  char sql[256];
  memset(out, 0, sizeof *out);
  SQLHSTMT st = new_stmt();
  SQLRETURN r;
  SQLUSMALLINT status[NSETS] = {99, 99, 99};
  const int array = path == W_ARRAY_ROWS || path == W_ARRAY_COLUMNS || path == W_ARRAY_SETS || path == W_ARRAY_PREPARED;
  if (array) {
    r = write_array(path, st, col, v, id, status);
  } else if (path == W_DAE_DIRECT || path == W_DAE_PIECES || path == W_DAE_PREPARED) {
    r = write_at_exec(path, st, col, v, id);
  } else if (path == W_EXEC || path == W_PREPARED) {
    make_value(v, buf, &len, &precision, &scale);
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, v->ctype, col->sqltype, col->size, col->digits, buf, wbuf_len(v), &len);
    if (v->ctype == SQL_C_NUMERIC) numeric_fields(st, SQL_ATTR_APP_PARAM_DESC, 1, buf, precision, scale);
    snprintf(sql, sizeof sql, "INSERT INTO pw_@ (id, %s) VALUES (%d, ?)", col->name, id);
    if (path == W_EXEC) {
      r = exec_on(st, sql);
    } else {
      char t[256];
      static app_char text[512];
      tagged(sql, t, sizeof t);
      to_app(t, text);
      r = SQLPrepareW(st, (SQLWCHAR*)text, SQL_NTS);
      if (SQL_SUCCEEDED(r)) r = SQLExecute(st);
    }
  } else {
    static SQLINTEGER rid;
    static SQLLEN rid_ind;
    static unsigned char bookmark[16];
    static SQLLEN bookmark_ind;
    if (path == W_SETPOS || path == W_BOOKMARK) {
      snprintf(sql, sizeof sql, "INSERT INTO pw_@ (id) VALUES (%d)", id);
      run_sql(sql);
    }
    SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0);
    if (path == W_BOOKMARK) SQLSetStmtAttr(st, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)SQL_UB_VARIABLE, 0);
    snprintf(sql, sizeof sql, "SELECT id, %s FROM pw_@ WHERE id = %d", col->name, id);
    r = exec_on(st, sql);
    if (SQL_SUCCEEDED(r)) {
      memset(buf, 0, BUF);
      if (path == W_BOOKMARK) SQLBindCol(st, 0, SQL_C_VARBOOKMARK, bookmark, sizeof bookmark, &bookmark_ind);
      SQLBindCol(st, 1, SQL_C_SLONG, &rid, 0, &rid_ind);
      SQLBindCol(st, 2, v->ctype, buf, wbuf_len(v), &len);
      make_value(v, buf, &len, &precision, &scale);
      if (v->ctype == SQL_C_NUMERIC) numeric_fields(st, SQL_ATTR_APP_ROW_DESC, 2, buf, precision, scale);
      if (path == W_SETPOS || path == W_BOOKMARK) {
        r = SQLFetchScroll(st, SQL_FETCH_NEXT, 0);
        if (SQL_SUCCEEDED(r)) {
          make_value(v, buf, &len, &precision, &scale);
          r = path == W_SETPOS ? SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)
                               : SQLBulkOperations(st, SQL_UPDATE_BY_BOOKMARK);
        }
      } else {
        rid = id;
        rid_ind = 0;
        make_value(v, buf, &len, &precision, &scale);
        r = SQLBulkOperations(st, SQL_ADD);
      }
    }
  }
  out->rc = r;
  row_state(st, 0, out->state);
  if (array && r == SQL_ERROR && status[1] == SQL_PARAM_UNUSED) {
    /* refused before any set ran (07006: the binding itself): every set
       unused, the statement's error */
    CHECK(status[0] == SQL_PARAM_UNUSED && status[2] == SQL_PARAM_UNUSED,
          "%s into %s by %s: refused, its sets' statuses %d %d %d", v->name, col->type, wpath_names[path],
          (int)status[0], (int)status[1], (int)status[2]);
  } else if (array) {
    /* the second set's own outcome */
    out->rc = status[1] == SQL_PARAM_SUCCESS              ? SQL_SUCCESS
              : status[1] == SQL_PARAM_SUCCESS_WITH_INFO  ? SQL_SUCCESS_WITH_INFO
              : status[1] == SQL_PARAM_ERROR              ? SQL_ERROR
                                                          : (SQLRETURN)(1000 + status[1]);
    row_state(st, 2, out->state);
    CHECK(status[0] == SQL_PARAM_SUCCESS, "%s into %s by %s: the first set (NULL) has the status %d", v->name,
          col->type, wpath_names[path], (int)status[0]);
  }
#if APP_WIDTH == 4
  /* iODBC answers SQL_SUCCESS for an execution the driver answered with
     SQL_SUCCESS_WITH_INFO; the warning's records stay readable */
  if (!array && path != W_SETPOS && path != W_ADD && path != W_BOOKMARK && r == SQL_SUCCESS && out->state[0])
    out->rc = SQL_SUCCESS_WITH_INFO;
#endif
  if (out->rc == SQL_SUCCESS) out->state[0] = 0;
  out->failed = !SQL_SUCCEEDED(r);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* What the paths stored (rows first to first + NWPATHS - 1), read in one
   query over the second connection with the third sets of the arrays:
   HEX(col) and the hexadecimal of its text (a number's HEX() holds only
   its whole part), "NULL" or "none". */
static void stored_all(const write_column* col, const write_value* v, int first, wcell cells[NWPATHS]) {
  static char third[NWPATHS][400];
  for (int p = 0; p < NWPATHS; ++p) {
    snprintf(cells[p].stored, sizeof cells[p].stored, "none");
    snprintf(third[p], sizeof third[p], "none");
  }
  SQLHSTMT st = NULL;
  char sql[512], t[512];
  snprintf(sql, sizeof sql,
           "SELECT id, CONCAT(HEX(%s), ' ', HEX(CAST(%s AS CHAR))), %s IS NULL FROM pw_@ WHERE id BETWEEN %d AND %d "
           "OR id BETWEEN %d AND %d",
           col->name, col->name, col->name, first, first + NWPATHS - 1, first + 200000, first + 200000 + NWPATHS - 1);
  tagged(sql, t, sizeof t);
  SQLAllocHandle(SQL_HANDLE_STMT, g_reader, &st);
  if (SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)t, SQL_NTS))) {
    while (SQLFetch(st) == SQL_SUCCESS) {
      SQLINTEGER id = 0;
      char value[400] = "", isnull[8] = "";
      SQLLEN ind = 0;
      SQLGetData(st, 1, SQL_C_SLONG, &id, 0, NULL);
      SQLGetData(st, 2, SQL_C_CHAR, value, sizeof value, &ind);
      SQLGetData(st, 3, SQL_C_CHAR, isnull, sizeof isnull, NULL);
      const int at = id >= first + 200000 ? id - first - 200000 : id - first;
      if (at < 0 || at >= NWPATHS) continue;
      snprintf(id >= first + 200000 ? third[at] : cells[at].stored, 400, "%s", isnull[0] == '1' ? "NULL" : value);
    }
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  for (int p = 0; p < NWPATHS; ++p) {
    if ((p == W_SETPOS || p == W_BOOKMARK) && cells[p].failed && strcmp(cells[p].stored, "NULL") == 0)
      snprintf(cells[p].stored, sizeof cells[p].stored, "none");
    const int array = p == W_ARRAY_ROWS || p == W_ARRAY_COLUMNS || p == W_ARRAY_SETS || p == W_ARRAY_PREPARED;
    /* the third set stores the value as the second */
    if (array && cells[p].rc == SQL_SUCCESS)
      CHECK(strcmp(third[p], cells[p].stored) == 0, "%s into %s by %s: the third set stored %s, the second %s",
            v->name, col->type, wpath_names[p], third[p], cells[p].stored);
  }
}

static void run_writes(const char* connstr, SQLHENV env) {
  static app_char conn[4096];
  SQLAllocHandle(SQL_HANDLE_DBC, env, &g_reader);
  to_app(connstr, conn);
  if (!SQL_SUCCEEDED(SQLDriverConnectW(g_reader, NULL, (SQLWCHAR*)conn, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT))) {
    CHECK(0, "the second connection failed");
    return;
  }
  char sql[4096];
  run_sql("DROP TABLE IF EXISTS pw_@");
  size_t o = (size_t)snprintf(sql, sizeof sql, "CREATE TABLE pw_@ (id INT PRIMARY KEY");
  for (size_t c = 0; c < NWCOLS; ++c)
    o += (size_t)snprintf(sql + o, sizeof sql - o, ", %s %s", wcolumns[c].name, wcolumns[c].type);
  snprintf(sql + o, sizeof sql - o, ") ENGINE=InnoDB");
  run_sql(sql);
  int id = 0, differences = 0, cases = 0;
  for (size_t c = 0; c < NWCOLS; ++c) {
    for (size_t k = 0; k < NWVALUES; ++k) {
      wcell cells[NWPATHS];
      const int first = id + 1;
      for (int p = 0; p < NWPATHS; ++p) write_path(p, &wcolumns[c], &wvalues[k], ++id, &cells[p]);
      stored_all(&wcolumns[c], &wvalues[k], first, cells);
      ++cases;
      if (getenv("DM_PATHS_VERBOSE"))
        for (int p = 0; p < NWPATHS; ++p)
          printf("  %s into %s, %s: %d %s %s\n", wvalues[k].name, wcolumns[c].type, wpath_names[p], (int)cells[p].rc,
                 cells[p].state, cells[p].stored);
      for (size_t e = 0; e < sizeof expected_writes / sizeof expected_writes[0]; ++e) {
        if (strcmp(wvalues[k].name, expected_writes[e].value) != 0 || strcmp(wcolumns[c].type, expected_writes[e].column) != 0)
          continue;
        for (int p = 0; p < NWPATHS; ++p) {
          const size_t n = strlen(cells[p].stored), m = strlen(expected_writes[e].hex_end);
          CHECK(n >= m && strcmp(cells[p].stored + n - m, expected_writes[e].hex_end) == 0,
                "%s into %s by %s: stored %s, not ending in %s", wvalues[k].name, wcolumns[c].type, wpath_names[p],
                cells[p].stored, expected_writes[e].hex_end);
          if (expected_writes[e].state)
            CHECK(strcmp(cells[p].state, expected_writes[e].state) == 0, "%s into %s by %s: answers %s, not %s",
                  wvalues[k].name, wcolumns[c].type, wpath_names[p], cells[p].state, expected_writes[e].state);
        }
      }
      for (int p = 1; p < NWPATHS; ++p) {
        const wcell* a = &cells[0];
        const wcell* b = &cells[p];
        /* the reference's SQLSTATE and what the server stored; a warning
           and success alike only as the reference answers */
        if (a->rc == b->rc && strcmp(a->state, b->state) == 0 && strcmp(a->stored, b->stored) == 0) continue;
        const known_write* known = known_write_of(&wvalues[k], &wcolumns[c], p);
        if (known) {
          printf("  note: %s into %s, %s: %d %s, SQLExecDirect %d %s (%s)\n", wvalues[k].name, wcolumns[c].type,
                 wpath_names[p], (int)b->rc, b->state, (int)a->rc, a->state, known->why);
          continue;
        }
        ++differences;
        CHECK(0, "%s into %s: %s answers %d %s, stores %s; SQLExecDirect answers %d %s, stores %s", wvalues[k].name,
              wcolumns[c].type, wpath_names[p], (int)b->rc, b->state, b->stored, (int)a->rc, a->state, a->stored);
      }
    }
  }
  printf("writes: %d values through %d paths, %d differences\n", cases, NWPATHS, differences);
  run_sql("DROP TABLE IF EXISTS pw_@");
  SQLDisconnect(g_reader);
  SQLFreeHandle(SQL_HANDLE_DBC, g_reader);
}

/* ---- SQLSetPos writes back no column the application left as fetched ---- */

/* A column read into a C type that holds less than the value (a DECIMAL's
   fraction in a numeric structure of scale 0, a GUID's case, an interval
   of hours of a TIME): SQLSetPos(SQL_UPDATE) that changes another column
   leaves it as the server holds it. */
typedef struct {
  const char* type;
  const char* literal;
  SQLSMALLINT ctype;
  SQLLEN len;
} unchanged_case;

static const unchanged_case unchanged_cases[] = {
    {"DECIMAL(18,4)", "-12.3456", SQL_C_NUMERIC, sizeof(SQL_NUMERIC_STRUCT)},
    {"DECIMAL(65,30)", "12345678901234567890.5", SQL_C_NUMERIC, sizeof(SQL_NUMERIC_STRUCT)},
    {"CHAR(36)", "'123E4567-E89B-12D3-A456-426614174000'", SQL_C_GUID, sizeof(SQLGUID)},
    {"VARCHAR(20)", "'-12:30:00.25'", SQL_C_INTERVAL_HOUR_TO_SECOND, sizeof(SQL_INTERVAL_STRUCT)},
    {"VARCHAR(20)", "'1 2:3:4'", SQL_C_INTERVAL_DAY_TO_SECOND, sizeof(SQL_INTERVAL_STRUCT)},
    {"VARCHAR(20)", "' 12 '", SQL_C_INTERVAL_YEAR, sizeof(SQL_INTERVAL_STRUCT)},
    {"INT", "12", SQL_C_INTERVAL_YEAR, sizeof(SQL_INTERVAL_STRUCT)},
    {"DOUBLE", "2.75", SQL_C_NUMERIC, sizeof(SQL_NUMERIC_STRUCT)},
    {"DOUBLE", "0.5", SQL_C_BIT, 1},
    {"VARCHAR(20)", "'0.5'", SQL_C_BIT, 1},
    /* a fraction the fetch cut (01S07), .5 and more too */
    {"DOUBLE", "2.7", SQL_C_SLONG, 4},
    {"DECIMAL(10,2)", "2.70", SQL_C_SLONG, 4},
    {"DOUBLE", "-2.5", SQL_C_SSHORT, 2},
    {"DECIMAL(65,30)", "2.5", SQL_C_SBIGINT, 8},
};

static void run_unchanged(void) {
  for (size_t k = 0; k < sizeof unchanged_cases / sizeof unchanged_cases[0]; ++k) {
    const unchanged_case* u = &unchanged_cases[k];
    char sql[256], before[200], after[200], state[8] = "";
    run_sql("DROP TABLE IF EXISTS pu_@");
    snprintf(sql, sizeof sql, "CREATE TABLE pu_@ (id INT PRIMARY KEY, v %s, n INT) ENGINE=InnoDB", u->type);
    run_sql(sql);
    snprintf(sql, sizeof sql, "INSERT INTO pu_@ VALUES (1, %s, 0)", u->literal);
    run_sql(sql);
    query_text("SELECT CONCAT(HEX(v), ' ', v) FROM pu_@", before, sizeof before);
    SQLHSTMT st = new_stmt();
    static unsigned char buf[64];
    static SQLINTEGER id, n;
    static SQLLEN id_ind, v_ind, n_ind;
    SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0);
    SQLRETURN r = exec_on(st, "SELECT id, v, n FROM pu_@");
    SQLBindCol(st, 1, SQL_C_SLONG, &id, 0, &id_ind);
    SQLBindCol(st, 2, u->ctype, buf, u->len, &v_ind);
    SQLBindCol(st, 3, SQL_C_SLONG, &n, 0, &n_ind);
    SQLRETURN fetched = SQLFetchScroll(st, SQL_FETCH_NEXT, 0);
    n = 5;
    r = SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
    if (r != SQL_SUCCESS) row_state(st, 0, state);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    query_text("SELECT CONCAT(HEX(v), ' ', v) FROM pu_@", after, sizeof after);
    char n_text[32];
    query_text("SELECT n FROM pu_@", n_text, sizeof n_text);
    printf("  %-16s %-42s fetch %d, update %d %-5s: %s -> %s\n", u->type, u->literal, (int)fetched, (int)r, state,
           before, after);
    CHECK(SQL_SUCCEEDED(fetched), "%s %s: the fetch answered %d", u->type, u->literal, (int)fetched);
    CHECK(r == SQL_SUCCESS, "%s %s: SQLSetPos answered %d %s", u->type, u->literal, (int)r, state);
    CHECK(strcmp(n_text, "5") == 0, "%s %s: the changed column holds %s", u->type, u->literal, n_text);
    CHECK(strcmp(before, after) == 0, "%s %s read as C type %d and left: written back as %s (was %s)", u->type,
          u->literal, (int)u->ctype, after, before);
  }
  run_sql("DROP TABLE IF EXISTS pu_@");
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
  make_procedures();
  run_reads();
  drop_procedures();
  run_writes(argv[1], env);
  printf("columns SQLSetPos leaves as fetched:\n");
  run_unchanged();
  run_sql("DROP TABLE IF EXISTS paths_@");
  SQLDisconnect(g_dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, g_dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  if (g_failures) fprintf(stderr, "%d failure(s)\n", g_failures);
  return g_failures ? 1 : 0;
}
