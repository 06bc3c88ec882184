/* Values through the driver's conversions, through a driver manager
   (unixODBC or iODBC, chosen at link time) against the harness's MariaDB.
   Tables of cases:
   - parameter values written by SQLExecDirect, by data at execution and by
     a server-prepared INSERT must leave the same bytes on the server, read
     with HEX() over a second connection: numbers bound under a decimal or
     character SQL type go as numbers (into BIT, YEAR, INT and text
     columns), text under SQL_TYPE_DATE as the date it names, the zero date
     into text as the same text, a NULL of any type into any column, a
     numeric structure with its own scale unless the application set the
     APD's precision and scale;
   - every column type of a row of edge values read by SQLGetData in pieces
     of 1 to 8 characters (SQL_C_CHAR, SQL_C_WCHAR) or bytes (SQL_C_BINARY):
     each loop ends within the value's length in calls, with SQL_SUCCESS and
     then SQL_NO_DATA (or 22003 at once), and the pieces make the value read
     whole; a loop whose later pieces ask for another C type ends too;
   - SQLSetPos(SQL_REFRESH) starts a column read part way again;
   - empty bytes fit a binary buffer of 0 bytes (no 01004);
   - a BIT(1) column read as SQL_C_DEFAULT writes one byte (bound and by
     SQLGetData);
   - the ODBC 2 column attributes (SQL_COLUMN_LENGTH, SQL_COLUMN_PRECISION,
     SQL_COLUMN_SCALE) answer their ODBC 2 meanings.
   Usage: dm_convert <connection string with database> <tag> */
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>

#include "dm_tagged.h"

#define W (APP_WIDTH)

static SQLHDBC g_dbc2 = SQL_NULL_HDBC;

/* The first column of the first row of a query over the second connection
   as text ("none" without a row, "NULL"). */
static void query_text2(const char* sql, char* out, size_t n) {
  SQLHSTMT st = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_STMT, g_dbc2, &st);
  query_text_on(st, sql, out, n);
}

/* ---- parameter values on every path ---- */

enum { P_DIRECT, P_AT_EXEC, P_PREPARED, NPATHS };
static const char* const path_names[NPATHS] = {"SQLExecDirect", "data at execution", "server-prepared"};

typedef struct {
  const char* what;
  const char* coltype;    /* the column's type */
  SQLSMALLINT ctype;
  SQLSMALLINT sqltype;
  SQLULEN size;
  SQLSMALLINT digits;
  const char* value;      /* the C value as text; "NULL" for SQL_NULL_DATA; numerics "magnitude/scale" */
  int apd_precision;      /* set in the APD record with SQLSetDescField (0: not set) */
  int apd_scale;
  const char* read;       /* the expression read back for column c */
  const char* want;
} write_case;

static const write_case write_cases[] = {
    /* numbers under a decimal or character SQL type go as numbers */
    {"SLONG 9 as SQL_DECIMAL into BIT(8)", "BIT(8)", SQL_C_SLONG, SQL_DECIMAL, 10, 0, "9", 0, 0, "HEX(c)", "9"},
    {"SLONG 65 as SQL_DECIMAL into BIT(64)", "BIT(64)", SQL_C_SLONG, SQL_DECIMAL, 10, 0, "65", 0, 0, "HEX(c)", "41"},
    {"SLONG 0 as SQL_DECIMAL into YEAR", "YEAR", SQL_C_SLONG, SQL_DECIMAL, 10, 0, "0", 0, 0, "CAST(c AS CHAR)",
     "0000"},
    {"SLONG 9 as SQL_NUMERIC into BIT(8)", "BIT(8)", SQL_C_SLONG, SQL_NUMERIC, 10, 0, "9", 0, 0, "HEX(c)", "9"},
    {"SBIGINT 7 as SQL_VARCHAR into BIT(8)", "BIT(8)", SQL_C_SBIGINT, SQL_VARCHAR, 255, 0, "7", 0, 0, "HEX(c)", "7"},
    {"SBIGINT 12 as SQL_VARCHAR into BIT(16)", "BIT(16)", SQL_C_SBIGINT, SQL_VARCHAR, 255, 0, "12", 0, 0, "HEX(c)",
     "C"},
    {"SBIGINT 12345678 as SQL_WVARCHAR into BIT(64)", "BIT(64)", SQL_C_SBIGINT, SQL_WVARCHAR, 255, 0, "12345678", 0,
     0, "HEX(c)", "BC614E"},
    {"SBIGINT 200 as SQL_VARCHAR into BIT(8)", "BIT(8)", SQL_C_SBIGINT, SQL_VARCHAR, 255, 0, "200", 0, 0, "HEX(c)",
     "C8"},
    {"BIT 1 as SQL_VARCHAR into BIT(1)", "BIT(1)", SQL_C_BIT, SQL_VARCHAR, 255, 0, "1", 0, 0, "HEX(c)", "1"},
    {"USHORT 0 as SQL_CHAR into YEAR", "YEAR", SQL_C_USHORT, SQL_CHAR, 10, 0, "0", 0, 0, "CAST(c AS CHAR)", "0000"},
    /* a double rounded half away from zero into an integer column under
       every SQL type; written out into a text column */
    {"DOUBLE 0.5 as SQL_VARCHAR into INT", "INT", SQL_C_DOUBLE, SQL_VARCHAR, 255, 0, "0.5", 0, 0, "c", "1"},
    {"DOUBLE 0.5 as SQL_DOUBLE into INT", "INT", SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, "0.5", 0, 0, "c", "1"},
    {"DOUBLE 1e20 as SQL_VARCHAR into VARCHAR", "VARCHAR(40)", SQL_C_DOUBLE, SQL_VARCHAR, 255, 0, "1e20", 0, 0, "c",
     "100000000000000000000"},
    {"SLONG 42 as SQL_VARCHAR into VARCHAR", "VARCHAR(40)", SQL_C_SLONG, SQL_VARCHAR, 255, 0, "42", 0, 0, "c", "42"},
    /* text under SQL_TYPE_DATE is the date it names */
    {"CHAR '0001-01-01' as SQL_TYPE_DATE into DATE", "DATE", SQL_C_CHAR, SQL_TYPE_DATE, 10, 0, "0001-01-01", 0, 0,
     "c", "0001-01-01"},
    {"WCHAR '0001-01-01' as SQL_TYPE_DATE into DATE", "DATE", SQL_C_WCHAR, SQL_TYPE_DATE, 10, 0, "0001-01-01", 0, 0,
     "c", "0001-01-01"},
    {"CHAR '0001-01-01' as SQL_TYPE_DATE into VARCHAR", "VARCHAR(30)", SQL_C_CHAR, SQL_TYPE_DATE, 10, 0,
     "0001-01-01", 0, 0, "c", "0001-01-01"},
    /* the zero date into text */
    {"zero DATE as SQL_TYPE_DATE into VARCHAR", "VARCHAR(30)", SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, "0000-00-00",
     0, 0, "c", "0000-00-00"},
    {"zero DATE as SQL_TYPE_DATE into TEXT", "TEXT", SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, "0000-00-00", 0, 0, "c",
     "0000-00-00"},
    /* a NULL of any type */
    {"NULL USHORT as SQL_SMALLINT into UUID", "UUID", SQL_C_USHORT, SQL_SMALLINT, 5, 0, "NULL", 0, 0,
     "c IS NULL", "1"},
    {"NULL DOUBLE as SQL_DOUBLE into INET6", "INET6", SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, "NULL", 0, 0,
     "c IS NULL", "1"},
    /* a numeric structure: its own scale unless the APD's was set */
    {"NUMERIC {scale 4, 2147483648} as DECIMAL(19,4)", "DECIMAL(19,4)", SQL_C_NUMERIC, SQL_DECIMAL, 19, 4,
     "2147483648/4", 0, 0, "c", "214748.3648"},
    {"NUMERIC {scale 0, 2147483648}, APD 19/4, as DECIMAL(19,4)", "DECIMAL(19,4)", SQL_C_NUMERIC, SQL_DECIMAL, 19, 4,
     "2147483648/0", 19, 4, "c", "214748.3648"},
    {"NUMERIC {scale 0, 9} as SQL_VARCHAR into BIT(8)", "BIT(8)", SQL_C_NUMERIC, SQL_VARCHAR, 255, 0, "9/0", 0, 0,
     "HEX(c)", "9"},
    {"NUMERIC {scale 2, 12345} as SQL_VARCHAR into VARCHAR", "VARCHAR(30)", SQL_C_NUMERIC, SQL_VARCHAR, 255, 0,
     "12345/2", 0, 0, "c", "123.45"},
    {"NUMERIC {scale 2, 12345} as DECIMAL(10,2) into VARCHAR", "VARCHAR(30)", SQL_C_NUMERIC, SQL_DECIMAL, 10, 2,
     "12345/2", 0, 0, "c", "123.45"},
};

/* The C value of a case into buf with its length (SQL_NULL_DATA for
   "NULL"). */
static void make_value(const write_case* c, unsigned char* buf, SQLLEN* len) {
  memset(buf, 0, 64);
  *len = 0;
  if (strcmp(c->value, "NULL") == 0) {
    *len = SQL_NULL_DATA;
    return;
  }
  switch (c->ctype) {
    case SQL_C_SLONG: { SQLINTEGER v = atoi(c->value); memcpy(buf, &v, sizeof v); break; }
    case SQL_C_USHORT: { SQLUSMALLINT v = (SQLUSMALLINT)atoi(c->value); memcpy(buf, &v, sizeof v); break; }
    case SQL_C_SBIGINT: { SQLBIGINT v = atoll(c->value); memcpy(buf, &v, sizeof v); break; }
    case SQL_C_BIT: buf[0] = (unsigned char)atoi(c->value); break;
    case SQL_C_DOUBLE: { double v = strtod(c->value, NULL); memcpy(buf, &v, sizeof v); break; }
    case SQL_C_CHAR: *len = (SQLLEN)strlen(c->value); memcpy(buf, c->value, (size_t)*len); break;
    case SQL_C_WCHAR: {
      app_char w[64];
      to_app(c->value, w);
      *len = (SQLLEN)(strlen(c->value) * W);
      memcpy(buf, w, (size_t)*len);
      break;
    }
    case SQL_C_TYPE_DATE: {
      SQL_DATE_STRUCT d;
      int y = 0, m = 0, day = 0;
      sscanf(c->value, "%d-%d-%d", &y, &m, &day);
      d.year = (SQLSMALLINT)y;
      d.month = (SQLUSMALLINT)m;
      d.day = (SQLUSMALLINT)day;
      memcpy(buf, &d, sizeof d);
      break;
    }
    case SQL_C_NUMERIC: {
      SQL_NUMERIC_STRUCT n;
      unsigned long long m = strtoull(c->value, NULL, 10);
      memset(&n, 0, sizeof n);
      n.precision = 19;
      n.scale = (SQLSCHAR)atoi(strchr(c->value, '/') + 1);
      n.sign = 1;
      for (int i = 0; i < 8; ++i) n.val[i] = (SQLCHAR)(m >> (8 * i));
      memcpy(buf, &n, sizeof n);
      break;
    }
  }
  if (c->ctype != SQL_C_CHAR && c->ctype != SQL_C_WCHAR) *len = 0;
}

static void write_one(const write_case* c, int path, int id) {
  static unsigned char buf[64];
  static SQLLEN len, at_exec;
  SQLHSTMT st = new_stmt();
  make_value(c, buf, &len);
  SQLLEN* lenp = &len;
  if (path == P_AT_EXEC && len != SQL_NULL_DATA) {
    at_exec = SQL_LEN_DATA_AT_EXEC(0);
    lenp = &at_exec;
  }
  SQLRETURN r = SQLBindParameter(st, 1, SQL_PARAM_INPUT, c->ctype, c->sqltype, c->size, c->digits, buf, 64, lenp);
  CHECK(SQL_SUCCEEDED(r), "%s: SQLBindParameter answered %d", c->what, (int)r);
  if (c->apd_precision) {
    SQLHDESC apd = NULL;
    SQLGetStmtAttr(st, SQL_ATTR_APP_PARAM_DESC, &apd, 0, NULL);
    SQLSetDescField(apd, 1, SQL_DESC_PRECISION, (SQLPOINTER)(intptr_t)c->apd_precision, 0);
    SQLSetDescField(apd, 1, SQL_DESC_SCALE, (SQLPOINTER)(intptr_t)c->apd_scale, 0);
    SQLSetDescField(apd, 1, SQL_DESC_DATA_PTR, buf, 0);
    SQLSetDescField(apd, 1, SQL_DESC_OCTET_LENGTH_PTR, lenp, 0);
    SQLSetDescField(apd, 1, SQL_DESC_INDICATOR_PTR, lenp, 0);
  }
  char sql[256];
  snprintf(sql, sizeof sql, "INSERT INTO cv_@ (id, c) VALUES (%d, ?)", id);
  if (path == P_PREPARED) {
    r = prepare_on(st, sql);
    if (SQL_SUCCEEDED(r)) r = SQLExecute(st);
  } else {
    r = exec_on(st, sql);
  }
  if (r == SQL_NEED_DATA) {
    SQLPOINTER token = NULL;
    r = SQLParamData(st, &token);
    if (r == SQL_NEED_DATA) {
      r = SQLPutData(st, buf, c->ctype == SQL_C_CHAR || c->ctype == SQL_C_WCHAR ? len : 0);
      if (SQL_SUCCEEDED(r)) r = SQLParamData(st, &token);
    }
  }
  char state[8] = "";
  SQLINTEGER native = 0;
  if (r != SQL_SUCCESS) first_diag(st, state, &native);
  CHECK(r == SQL_SUCCESS, "%s, %s: answered %d %s (%d)", c->what, path_names[path], (int)r, state, (int)native);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

static void case_writes(void) {
  for (size_t i = 0; i < sizeof write_cases / sizeof write_cases[0]; ++i) {
    const write_case* c = &write_cases[i];
    char sql[512];
    run_sql("DROP TABLE IF EXISTS cv_@");
    snprintf(sql, sizeof sql, "CREATE TABLE cv_@ (id INT PRIMARY KEY, c %s NULL)", c->coltype);
    run_sql(sql);
    for (int path = 0; path < NPATHS; ++path) {
      write_one(c, path, path + 1);
      char got[1024];
      snprintf(sql, sizeof sql, "SELECT %s FROM cv_@ WHERE id = %d", c->read, path + 1);
      query_text2(sql, got, sizeof got);
      printf("  %-58s %-18s -> %s\n", c->what, path_names[path], got);
      CHECK(strcmp(got, c->want) == 0, "%s, %s: stored %s, not %s", c->what, path_names[path], got, c->want);
    }
  }
  run_sql("DROP TABLE IF EXISTS cv_@");
}

/* ---- SQLGetData in pieces ---- */

typedef struct {
  const char* name;
  const char* type;
  const char* value; /* SQL expression */
} piece_column;

static const piece_column piece_columns[] = {
    {"ti", "TINYINT", "-128"},
    {"siu", "SMALLINT UNSIGNED", "65535"},
    {"i", "INT", "-2147483648"},
    {"bi", "BIGINT", "-9223372036854775808"},
    {"biu", "BIGINT UNSIGNED", "18446744073709551615"},
    {"b1", "BIT(1)", "b'1'"},
    {"b64", "BIT(64)", "b'1000000000000000000000000000000000000000000000000000000000000001'"},
    {"f", "FLOAT", "3.4e38"},
    {"f2", "FLOAT", "-1.17549e-38"},
    {"d", "DOUBLE", "123456.5"},
    {"d2", "DOUBLE", "-1.7976931348623157e308"},
    {"d3", "DOUBLE", "2.2250738585072014e-308"},
    {"d4", "DOUBLE", "-98765.4321"},
    {"dc", "DECIMAL(65,30)", "-12345678901234567890123456789012345.123456789012345678901234567891"},
    {"dc2", "DECIMAL(18,4)", "-0.0001"},
    {"dt", "DATE", "'9999-12-31'"},
    {"dt0", "DATE", "'0001-01-01'"},
    {"tm", "TIME", "'-838:59:59'"},
    {"tm6", "TIME(6)", "'12:34:56.789012'"},
    {"dtm", "DATETIME(6)", "'2024-02-29 23:59:59.999999'"},
    {"ts", "TIMESTAMP NULL", "'2038-01-19 03:14:07'"},
    {"yr", "YEAR", "1901"},
    {"ch", "CHAR(6) CHARACTER SET utf8mb4", "'abcdef'"},
    {"vc", "VARCHAR(20) CHARACTER SET utf8mb4", "'0123456789abcdefghij'"},
    {"bn", "BINARY(4)", "X'00FF0001'"},
    {"vb", "VARBINARY(8)", "X'0102030405060708'"},
    {"tx", "TEXT CHARACTER SET utf8mb4", "'text of twenty-five chars'"},
    {"bl", "BLOB", "X'000102030405060708090A'"},
    {"en", "ENUM('a','Bb','12')", "'Bb'"},
    {"st", "SET('x','y','z')", "'x,z'"},
    {"js", "JSON", "'{\"k\": [1, 2]}'"},
    {"gu", "UUID", "'123e4567-e89b-12d3-a456-426614174000'"},
};
#define NPIECE_COLUMNS (sizeof piece_columns / sizeof piece_columns[0])

static const SQLSMALLINT piece_types[] = {SQL_C_CHAR, SQL_C_WCHAR, SQL_C_BINARY};

/* Reads column `col` of the table's row with SQLGetData: whole into a large
   buffer (unit 0) or in pieces of `unit` characters or bytes, each piece
   appended to out; the pieces after the first in the C type `later` (0:
   the first piece's). Answers the last return code of the loop and the
   number of calls; state receives the first error's state. */
static SQLRETURN read_pieces(const char* select, int col, SQLSMALLINT first, SQLSMALLINT later, int unit,
                             unsigned char* out, size_t* outlen, int* calls, int max_calls, char state[8],
                             int* null_value) {
  SQLHSTMT st = new_stmt();
  SQLRETURN r = exec_on(st, select);
  if (SQL_SUCCEEDED(r)) r = SQLFetch(st);
  *outlen = 0;
  *calls = 0;
  *null_value = 0;
  state[0] = 0;
  if (!SQL_SUCCEEDED(r)) {
    SQLINTEGER native = 0;
    first_diag(st, state, &native);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return r;
  }
  unsigned char buf[1024 + 8];
  SQLRETURN last = SQL_SUCCESS;
  for (;;) {
    if (*calls >= max_calls) break;
    const SQLSMALLINT ctype = *calls > 0 && later ? later : first;
    const int term = ctype == SQL_C_CHAR ? 1 : ctype == SQL_C_WCHAR ? W : 0;
    const int width = ctype == SQL_C_WCHAR ? W : 1;
    const SQLLEN size = unit == 0 ? 1024 : (SQLLEN)(unit * width + term);
    memset(buf, 0xEE, sizeof buf);
    SQLLEN ind = 0;
    r = SQLGetData(st, (SQLUSMALLINT)col, ctype, buf, size, &ind);
    ++*calls;
    last = r;
    if (r == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(r)) {
      SQLINTEGER native = 0;
      first_diag(st, state, &native);
      break;
    }
    CHECK(buf[size] == 0xEE, "%s column %d: SQLGetData wrote past its buffer of %d bytes", select, col, (int)size);
    if (ind == SQL_NULL_DATA) {
      *null_value = 1;
      continue;
    }
    size_t n;
    if (r == SQL_SUCCESS_WITH_INFO) {
      SQLINTEGER native = 0;
      first_diag(st, state, &native);
      if (strcmp(state, "01004") != 0) break;
      state[0] = 0;
      /* a full buffer, less the terminator */
      n = (size_t)(size - term);
      if (ind != SQL_NO_TOTAL && (size_t)ind < n) n = (size_t)ind;
    } else {
      n = ind == SQL_NO_TOTAL ? 0 : (size_t)ind;
      if (n > (size_t)(size - term)) n = (size_t)(size - term);
    }
    if (*outlen + n < 4096) memcpy(out + *outlen, buf, n);
    *outlen += n;
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  return last;
}

static void case_pieces(void) {
  char sql[4096];
  size_t o = (size_t)snprintf(sql, sizeof sql, "CREATE TABLE pc_@ (");
  for (size_t i = 0; i < NPIECE_COLUMNS; ++i)
    o += (size_t)snprintf(sql + o, sizeof sql - o, "%s%s %s", i ? ", " : "", piece_columns[i].name,
                          piece_columns[i].type);
  snprintf(sql + o, sizeof sql - o, ")");
  run_sql("DROP TABLE IF EXISTS pc_@");
  run_sql(sql);
  o = (size_t)snprintf(sql, sizeof sql, "INSERT INTO pc_@ VALUES (");
  for (size_t i = 0; i < NPIECE_COLUMNS; ++i)
    o += (size_t)snprintf(sql + o, sizeof sql - o, "%s%s", i ? ", " : "", piece_columns[i].value);
  snprintf(sql + o, sizeof sql - o, ")");
  run_sql(sql);
  int cells = 0, bad = 0;
  for (size_t i = 0; i < NPIECE_COLUMNS; ++i) {
    char select[256];
    snprintf(select, sizeof select, "SELECT %s FROM pc_@", piece_columns[i].name);
    for (size_t t = 0; t < sizeof piece_types / sizeof piece_types[0]; ++t) {
      const SQLSMALLINT ctype = piece_types[t];
      const int width = ctype == SQL_C_WCHAR ? W : 1;
      unsigned char whole[4096], pieces[4096];
      size_t whole_len = 0, pieces_len = 0;
      int calls = 0, is_null = 0;
      char state[8];
      SQLRETURN r = read_pieces(select, 1, ctype, 0, 0, whole, &whole_len, &calls, 4, state, &is_null);
      if (r == SQL_ERROR) {
        /* no conversion of this column into this type at all */
        printf("  %-5s %-12s refused whole: %s\n", piece_columns[i].name,
               ctype == SQL_C_CHAR ? "SQL_C_CHAR" : ctype == SQL_C_WCHAR ? "SQL_C_WCHAR" : "SQL_C_BINARY", state);
        continue;
      }
      CHECK(r == SQL_NO_DATA && calls == 2, "%s type %d whole: ended with %d after %d calls", piece_columns[i].name,
            (int)ctype, (int)r, calls);
      const size_t units = whole_len / (size_t)width;
      for (int unit = 1; unit <= 8; ++unit) {
        ++cells;
        /* every piece brings at least one unit, and one call more says
           SQL_NO_DATA */
        const int most = (int)units + 2;
        r = read_pieces(select, 1, ctype, 0, unit, pieces, &pieces_len, &calls, most + 2, state, &is_null);
        int ok;
        if (r == SQL_ERROR) {
          /* only where not even the whole digits fit, on the first call */
          ok = strcmp(state, "22003") == 0 && calls == 1 && ctype != SQL_C_BINARY;
        } else {
          ok = r == SQL_NO_DATA && calls <= most && pieces_len == whole_len &&
               memcmp(pieces, whole, whole_len) == 0;
        }
        if (!ok) ++bad;
        CHECK(ok, "%s as %d in pieces of %d: ended with %d %s after %d calls (at most %d), %d of %d bytes%s",
              piece_columns[i].name, (int)ctype, unit, (int)r, state, calls, most, (int)pieces_len, (int)whole_len,
              pieces_len == whole_len && memcmp(pieces, whole, whole_len) != 0 ? ", other bytes" : "");
      }
      /* The pieces after the first in another C type: the loop ends all
         the same, going on in the new type or refusing the change (HY000,
         07006) at the second call. */
      for (size_t u = 0; u < sizeof piece_types / sizeof piece_types[0]; ++u) {
        if (u == t) continue;
        for (int unit = 4; unit <= 8; unit += 4) {
          ++cells;
          const int most = (int)whole_len + 2;
          r = read_pieces(select, 1, ctype, piece_types[u], unit, pieces, &pieces_len, &calls, most + 2, state,
                          &is_null);
          const int ok = r == SQL_NO_DATA ? calls <= most
                         : r == SQL_ERROR ? (calls == 1 && strcmp(state, "22003") == 0) ||
                                                (calls == 2 && (strcmp(state, "HY000") == 0 || strcmp(state, "07006") == 0))
                                          : 0;
          if (!ok) ++bad;
          CHECK(ok, "%s as %d, then as %d, in pieces of %d: ended with %d %s after %d calls (at most %d)",
                piece_columns[i].name, (int)ctype, (int)piece_types[u], unit, (int)r, state, calls, most);
        }
      }
    }
  }
  printf("  %d loops, %d wrong\n", cells, bad);
  run_sql("DROP TABLE IF EXISTS pc_@");
}

/* ---- SQL_REFRESH while a column is read in pieces: the next SQLGetData
   starts the value again ---- */

static void case_refresh_pieces(void) {
  run_sql("DROP TABLE IF EXISTS rf_@");
  run_sql("CREATE TABLE rf_@ (id INT PRIMARY KEY, v VARCHAR(20))");
  run_sql("INSERT INTO rf_@ VALUES (1, '0123456789abcdefghij')");
  char stored[1024];
  query_text("SELECT v FROM rf_@", stored, sizeof stored);
  CHECK(strcmp(stored, "0123456789abcdefghij") == 0, "refresh: the row holds '%s'", stored);
  SQLHSTMT st = new_stmt();
  SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0);
  SQLRETURN r = exec_on(st, "SELECT id, v FROM rf_@");
  CHECK(SQL_SUCCEEDED(r), "refresh: the query answered %d", (int)r);
  r = SQLFetchScroll(st, SQL_FETCH_NEXT, 0);
  CHECK(SQL_SUCCEEDED(r), "refresh: the fetch answered %d", (int)r);
  char piece[5] = "";
  SQLLEN ind = 0;
  r = SQLGetData(st, 2, SQL_C_CHAR, piece, sizeof piece, &ind);
  CHECK(r == SQL_SUCCESS_WITH_INFO && strcmp(piece, "0123") == 0, "refresh: the first piece %d '%s'", (int)r, piece);
  r = SQLSetPos(st, 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE);
  CHECK(SQL_SUCCEEDED(r), "refresh: SQLSetPos answered %d", (int)r);
  memset(piece, 0, sizeof piece);
  r = SQLGetData(st, 2, SQL_C_CHAR, piece, sizeof piece, &ind);
  printf("  after SQL_REFRESH: %d '%s' length %d\n", (int)r, piece, (int)ind);
  CHECK(r == SQL_SUCCESS_WITH_INFO && strcmp(piece, "0123") == 0 && ind == 20,
        "refresh: the piece after SQL_REFRESH %d '%s' length %d, not the value's first", (int)r, piece, (int)ind);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  run_sql("DROP TABLE IF EXISTS rf_@");
}

/* ---- empty bytes into a binary buffer of 0 bytes ---- */

/* An empty VARBINARY or BLOB read as SQL_C_BINARY into a buffer of 0 bytes
   fits: SQL_SUCCESS with length 0 (SQLGetData, then SQL_NO_DATA; a bound
   column), while a byte that does not fit is 01004 with its length. */
static void case_empty_bytes(void) {
  run_sql("DROP TABLE IF EXISTS eb_@");
  run_sql("CREATE TABLE eb_@ (id INT PRIMARY KEY, vb VARBINARY(8), bl BLOB)");
  run_sql("INSERT INTO eb_@ VALUES (1, X'', X''), (2, X'01', X'01')");
  static const char* const columns[] = {"vb", "bl"};
  for (int c = 0; c < 2; ++c)
    for (int id = 1; id <= 2; ++id)
      for (int bound = 0; bound < 2; ++bound) {
        char sql[128], got[64], want[64];
        snprintf(sql, sizeof sql, "SELECT %s FROM eb_@ WHERE id = %d", columns[c], id);
        SQLHSTMT st = new_stmt();
        unsigned char buf[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        SQLLEN ind = -7;
        if (bound) SQLBindCol(st, 1, SQL_C_BINARY, buf, 0, &ind);
        SQLRETURN r = exec_on(st, sql);
        if (SQL_SUCCEEDED(r)) r = SQLFetch(st);
        if (!bound && SQL_SUCCEEDED(r)) r = SQLGetData(st, 1, SQL_C_BINARY, buf, 0, &ind);
        char state[8] = "";
        SQLINTEGER native = 0;
        if (r != SQL_SUCCESS) first_diag(st, state, &native);
        snprintf(got, sizeof got, "%d %s %ld", (int)r, state, (long)ind);
        if (!bound && r == SQL_SUCCESS) {
          /* The value was read whole: nothing follows. */
          r = SQLGetData(st, 1, SQL_C_BINARY, buf, 0, &ind);
          snprintf(got + strlen(got), sizeof got - strlen(got), ", then %d", (int)r);
        }
        if (id == 1)
          snprintf(want, sizeof want, "0  0%s", bound ? "" : ", then 100");
        else
          snprintf(want, sizeof want, "1 01004 1");
        printf("  %s of row %d into 0 bytes, %s: %s\n", columns[c], id, bound ? "bound" : "SQLGetData", got);
        CHECK(strcmp(got, want) == 0 && buf[0] == 0xEE, "%s of row %d into 0 bytes, %s: %s, not %s",
              columns[c], id, bound ? "bound" : "SQLGetData", got, want);
        SQLFreeHandle(SQL_HANDLE_STMT, st);
      }
  run_sql("DROP TABLE IF EXISTS eb_@");
}

/* ---- SQL_C_DEFAULT of BIT(1) ---- */

static void case_default_bit(void) {
  run_sql("DROP TABLE IF EXISTS db_@");
  run_sql("CREATE TABLE db_@ (id INT PRIMARY KEY, b BIT(1))");
  run_sql("INSERT INTO db_@ VALUES (1, b'1'), (2, b'0'), (3, b'1')");
  /* a rowset of three, bound column-wise: one byte each */
  SQLHSTMT st = new_stmt();
  unsigned char bits[16];
  SQLLEN lens[3] = {0, 0, 0};
  memset(bits, 0xEE, sizeof bits);
  SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)3, 0);
  SQLRETURN r = exec_on(st, "SELECT b FROM db_@ ORDER BY id");
  CHECK(SQL_SUCCEEDED(r), "BIT(1): the query answered %d", (int)r);
  SQLBindCol(st, 1, SQL_C_DEFAULT, bits, 1, lens);
  r = SQLFetch(st);
  printf("  bound rowset: %d bytes %02x %02x %02x %02x lengths %d %d %d\n", (int)r, bits[0], bits[1], bits[2],
         bits[3], (int)lens[0], (int)lens[1], (int)lens[2]);
  CHECK(r == SQL_SUCCESS && bits[0] == 1 && bits[1] == 0 && bits[2] == 1 && bits[3] == 0xEE && lens[0] == 1 &&
            lens[1] == 1 && lens[2] == 1,
        "BIT(1) bound as SQL_C_DEFAULT: %d, bytes %02x %02x %02x %02x, lengths %d %d %d", (int)r, bits[0], bits[1],
        bits[2], bits[3], (int)lens[0], (int)lens[1], (int)lens[2]);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  /* SQLGetData into one byte */
  st = new_stmt();
  r = exec_on(st, "SELECT b FROM db_@ WHERE id = 1");
  if (SQL_SUCCEEDED(r)) r = SQLFetch(st);
  memset(bits, 0xEE, sizeof bits);
  SQLLEN len = 0;
  if (SQL_SUCCEEDED(r)) r = SQLGetData(st, 1, SQL_C_DEFAULT, bits, 1, &len);
  printf("  SQLGetData: %d byte %02x %02x length %d\n", (int)r, bits[0], bits[1], (int)len);
  CHECK(r == SQL_SUCCESS && bits[0] == 1 && bits[1] == 0xEE && len == 1,
        "BIT(1) read as SQL_C_DEFAULT: %d, bytes %02x %02x, length %d", (int)r, bits[0], bits[1], (int)len);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  run_sql("DROP TABLE IF EXISTS db_@");
}

/* ---- ODBC 2 column attributes ---- */

typedef struct {
  const char* type;
  SQLLEN length, precision, scale; /* SQL_COLUMN_LENGTH, _PRECISION, _SCALE */
} odbc2_case;

static const odbc2_case odbc2_cases[] = {
    {"INT", 4, 10, 0},
    {"SMALLINT", 2, 5, 0},
    {"BIGINT", 8, 19, 0},
    {"DOUBLE", 8, 15, 0},
    {"DECIMAL(10,2)", 12, 10, 2},
    {"DATE", 6, 10, 0},
    {"TIME", 6, 8, 0},
    {"DATETIME(6)", 16, 26, 6},
    {"DATETIME", 16, 19, 0},
    {"CHAR(10) CHARACTER SET utf8mb4", 40, 10, 0},
    {"VARCHAR(20) CHARACTER SET utf8mb4", 80, 20, 0},
    {"VARBINARY(8)", 8, 8, 0},
};

static void case_odbc2_attributes(void) {
  const size_t n = sizeof odbc2_cases / sizeof odbc2_cases[0];
  char sql[2048];
  size_t o = (size_t)snprintf(sql, sizeof sql, "CREATE TABLE o2_@ (");
  for (size_t i = 0; i < n; ++i)
    o += (size_t)snprintf(sql + o, sizeof sql - o, "%sc%d %s", i ? ", " : "", (int)i, odbc2_cases[i].type);
  snprintf(sql + o, sizeof sql - o, ")");
  run_sql("DROP TABLE IF EXISTS o2_@");
  run_sql(sql);
  SQLHSTMT st = new_stmt();
  SQLRETURN r = exec_on(st, "SELECT * FROM o2_@");
  CHECK(SQL_SUCCEEDED(r), "ODBC 2 attributes: the query answered %d", (int)r);
  for (size_t i = 0; i < n; ++i) {
    const odbc2_case* c = &odbc2_cases[i];
    SQLLEN got[3] = {-1, -1, -1};
    const SQLUSMALLINT ids[3] = {SQL_COLUMN_LENGTH, SQL_COLUMN_PRECISION, SQL_COLUMN_SCALE};
    for (int k = 0; k < 3; ++k) SQLColAttributeW(st, (SQLUSMALLINT)(i + 1), ids[k], NULL, 0, NULL, &got[k]);
    printf("  %-36s length %d precision %d scale %d\n", c->type, (int)got[0], (int)got[1], (int)got[2]);
    CHECK(got[0] == c->length && got[1] == c->precision && got[2] == c->scale,
          "%s: SQL_COLUMN_LENGTH %d, _PRECISION %d, _SCALE %d, not %d %d %d", c->type, (int)got[0], (int)got[1],
          (int)got[2], (int)c->length, (int)c->precision, (int)c->scale);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  run_sql("DROP TABLE IF EXISTS o2_@");
}

int main(int argc, char** argv) {
  SQLHENV env = SQL_NULL_HENV;
  const int start = tagged_connect(argc, argv, "dm_convert", &env);
  if (start != 0) return start;
  SQLAllocHandle(SQL_HANDLE_DBC, env, &g_dbc2);
  static app_char conn[4096];
  to_app(argv[1], conn);
  if (!SQL_SUCCEEDED(
          SQLDriverConnectW(g_dbc2, NULL, (SQLWCHAR*)conn, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT))) {
    fprintf(stderr, "the second connect failed\n");
    return 1;
  }
  setvbuf(stdout, NULL, _IONBF, 0);
  const char* only = getenv("DM_CONVERT_ONLY");
  if (!only || strstr(only, "pieces")) {
    printf("SQLGetData in pieces:\n");
    case_pieces();
  }
  if (!only || strstr(only, "refresh")) {
    printf("SQL_REFRESH during pieces:\n");
    case_refresh_pieces();
  }
  if (!only || strstr(only, "empty")) {
    printf("empty bytes into a binary buffer of 0 bytes:\n");
    case_empty_bytes();
  }
  if (!only || strstr(only, "bit")) {
    printf("SQL_C_DEFAULT of BIT(1):\n");
    case_default_bit();
  }
  if (!only || strstr(only, "odbc2")) {
    printf("ODBC 2 column attributes:\n");
    case_odbc2_attributes();
  }
  if (!only || strstr(only, "writes")) {
    printf("parameter values on every path:\n");
    case_writes();
  }
  SQLDisconnect(g_dbc2);
  SQLFreeHandle(SQL_HANDLE_DBC, g_dbc2);
  SQLDisconnect(g_dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, g_dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  if (g_failures) fprintf(stderr, "%d failure(s)\n", g_failures);
  return g_failures ? 1 : 0;
}
