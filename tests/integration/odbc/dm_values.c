/* Values that must cross between the application and the server unchanged,
   through a driver manager (unixODBC or iODBC, chosen at link time) against
   the harness's MariaDB. Three tables of cases:
   - parameters (and rows added with SQLBulkOperations): a C value bound to
     a parameter of an SQL type, written into a column; what the server
     stored is read with a second query (CAST(... AS CHAR)), and the
     answer's SQLSTATE is checked;
   - reads: a value the server holds (inserted as a literal, its own text
     read back with CAST(... AS CHAR) or HEX()) read with SQLGetData (or a
     bound column) into a C type: the bytes written, the length reported and
     the SQLSTATE;
   - descriptions: a column's SQL type, size and octet length as a query
     describes it and as SQLColumns gives them.
   A double written or read as text carries the digits that read back as the
   same double, so the server's text and the driver's agree.
   Usage: dm_values <connection string with database> <tag>
   The tables carry the tag, so that runs through both managers do not
   collide. */
#include <float.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>

#include "dm_tagged.h"

/* A double as the text that reads back as it (%.17g), for the messages. */
static const char* dtext(double d, char* buf, size_t n) {
  snprintf(buf, n, "%.17g", d);
  return buf;
}

/* ---- parameters: what the server stored ---- */

/* How the value is bound: a double, text, the zero date structure, bytes
   (text holds them in hexadecimal). */
enum { V_DOUBLE, V_TEXT, V_DATE, V_BYTES };

typedef struct {
  const char* what;
  const char* column; /* the column's type */
  SQLSMALLINT ctype, sqltype;
  SQLULEN size;
  SQLSMALLINT digits;
  int kind; /* V_* */
  double d;
  const char* text;        /* V_TEXT, V_BYTES (hexadecimal) */
  const char* stored_expr; /* of the column v */
  const char* state;       /* "" when written with SQL_SUCCESS */
  const char* stored;      /* what stored_expr gives ("none" without a row) */
} param_case;

static const param_case param_cases[] = {
    /* doubles and floats carry the digits that read back as the same value */
    {"SQL_C_DOUBLE 1/3", "DOUBLE", SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, V_DOUBLE, 1.0 / 3, NULL, "CAST(v AS CHAR)", "",
     "0.3333333333333333"},
    {"SQL_C_DOUBLE 1/7", "DOUBLE", SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, V_DOUBLE, 1.0 / 7, NULL, "CAST(v AS CHAR)", "",
     "0.14285714285714285"},
    {"SQL_C_DOUBLE DBL_MIN", "DOUBLE", SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, V_DOUBLE, DBL_MIN, NULL, "CAST(v AS CHAR)",
     "", "2.2250738585072014e-308"},
    {"SQL_C_DOUBLE DBL_MAX", "DOUBLE", SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, V_DOUBLE, DBL_MAX, NULL, "CAST(v AS CHAR)",
     "", "1.7976931348623157e308"},
    {"SQL_C_CHAR '0.3333333333333333' as SQL_DOUBLE", "DOUBLE", SQL_C_CHAR, SQL_DOUBLE, 15, 0, V_TEXT, 0,
     "0.3333333333333333", "CAST(v AS CHAR)", "", "0.3333333333333333"},
    /* the zero date */
    {"SQL_C_TYPE_DATE {0,0,0}", "DATE", SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, V_DATE, 0, NULL, "CAST(v AS CHAR)",
     "", "0000-00-00"},
    /* SQL_REAL text up to FLT_MAX, 65-digit decimals */
    {"SQL_C_CHAR '3.40282e38' as SQL_REAL", "FLOAT", SQL_C_CHAR, SQL_REAL, 7, 0, V_TEXT, 0, "3.40282e38",
     "CAST(v AS CHAR)", "", "3.40282e38"},
    {"SQL_C_CHAR 64 digits as SQL_DECIMAL(65,30)", "DECIMAL(65,30)", SQL_C_CHAR, SQL_DECIMAL, 65, 30, V_TEXT, 0,
     "12345678901234567890123456789012345.12345678901234567890123456789", "CAST(v AS CHAR)", "",
     "12345678901234567890123456789012345.123456789012345678901234567890"},
    {"SQL_C_CHAR 65 digits e34 as SQL_DECIMAL(65,30)", "DECIMAL(65,30)", SQL_C_CHAR, SQL_DECIMAL, 65, 30, V_TEXT, 0,
     "9.9999999999999999999999999999999999999999999999999999999999999999e34", "CAST(v AS CHAR)", "",
     "99999999999999999999999999999999999.999999999999999999999999999999"},
    {"SQL_C_CHAR -65 digits E-30 as SQL_NUMERIC(65,30)", "DECIMAL(65,30)", SQL_C_CHAR, SQL_NUMERIC, 65, 30, V_TEXT,
     0, "-12345678901234567890123456789012345678901234567890123456789012345E-30", "CAST(v AS CHAR)", "",
     "-12345678901234567890123456789012345.678901234567890123456789012345"},
    {"SQL_C_CHAR '1e65' as SQL_DECIMAL(65,30)", "DECIMAL(65,30)", SQL_C_CHAR, SQL_DECIMAL, 65, 30, V_TEXT, 0,
     "1e65", "CAST(v AS CHAR)", "22003", "none"},
    /* plain decimal text: blanks and leading zeros, whole digits against
       the precision, a point at either end */
    {"SQL_C_CHAR ' -0012.50 ' as SQL_DECIMAL(4,2)", "DECIMAL(4,2)", SQL_C_CHAR, SQL_DECIMAL, 4, 2, V_TEXT, 0,
     " -0012.50 ", "CAST(v AS CHAR)", "", "-12.50"},
    {"SQL_C_CHAR '12345.5' as SQL_DECIMAL(4,2)", "DECIMAL(8,2)", SQL_C_CHAR, SQL_DECIMAL, 4, 2, V_TEXT, 0,
     "12345.5", "CAST(v AS CHAR)", "22003", "none"},
    {"SQL_C_CHAR '000123.5' as SQL_DECIMAL(4,2)", "DECIMAL(8,2)", SQL_C_CHAR, SQL_DECIMAL, 4, 2, V_TEXT, 0,
     "000123.5", "CAST(v AS CHAR)", "", "123.50"},
    {"SQL_C_CHAR '.5' as SQL_DECIMAL(4,2)", "DECIMAL(4,2)", SQL_C_CHAR, SQL_DECIMAL, 4, 2, V_TEXT, 0, ".5",
     "CAST(v AS CHAR)", "", "0.50"},
    {"SQL_C_CHAR '+7.' as SQL_DECIMAL(4,2)", "DECIMAL(4,2)", SQL_C_CHAR, SQL_DECIMAL, 4, 2, V_TEXT, 0, "+7.",
     "CAST(v AS CHAR)", "", "7.00"},
    /* unsigned maxima written as text with the signed SQL types: the
       column's range decides */
    {"SQL_C_CHAR '255' as SQL_TINYINT", "TINYINT UNSIGNED", SQL_C_CHAR, SQL_TINYINT, 3, 0, V_TEXT, 0, "255",
     "CAST(v AS CHAR)", "", "255"},
    {"SQL_C_CHAR '65535' as SQL_SMALLINT", "SMALLINT UNSIGNED", SQL_C_CHAR, SQL_SMALLINT, 5, 0, V_TEXT, 0, "65535",
     "CAST(v AS CHAR)", "", "65535"},
    {"SQL_C_CHAR '4294967295' as SQL_INTEGER", "INT UNSIGNED", SQL_C_CHAR, SQL_INTEGER, 10, 0, V_TEXT, 0,
     "4294967295", "CAST(v AS CHAR)", "", "4294967295"},
    {"SQL_C_CHAR '18446744073709551615' as SQL_BIGINT", "BIGINT UNSIGNED", SQL_C_CHAR, SQL_BIGINT, 20, 0, V_TEXT, 0,
     "18446744073709551615", "CAST(v AS CHAR)", "", "18446744073709551615"},
    /* binary data for a number: the number's own bytes when exactly as many */
    {"SQL_C_BINARY 4 bytes as SQL_INTEGER", "INT", SQL_C_BINARY, SQL_INTEGER, 10, 0, V_BYTES, 0, "04030201",
     "CAST(v AS CHAR)", "", "16909060"},
    {"SQL_C_BINARY 8 bytes as SQL_DOUBLE", "DOUBLE", SQL_C_BINARY, SQL_DOUBLE, 15, 0, V_BYTES, 0,
     "000000000000F83F", "CAST(v AS CHAR)", "", "1.5"},
    {"SQL_C_BINARY 3 bytes as SQL_INTEGER", "INT", SQL_C_BINARY, SQL_INTEGER, 10, 0, V_BYTES, 0, "010203",
     "CAST(v AS CHAR)", "22003", "none"},
};

/* Bytes from hexadecimal text; answers their count. */
static SQLLEN from_hex(const char* hex, unsigned char* out, size_t n) {
  size_t k = 0;
  for (; hex[2 * k] && hex[2 * k + 1] && k < n; ++k) {
    unsigned v = 0;
    sscanf(hex + 2 * k, "%2x", &v);
    out[k] = (unsigned char)v;
  }
  return (SQLLEN)k;
}

static void run_param_cases(void) {
  for (size_t i = 0; i < sizeof param_cases / sizeof param_cases[0]; ++i) {
    const param_case* c = &param_cases[i];
    char sql[256], state[8] = "", stored[512];
    run_sql("DROP TABLE IF EXISTS dm_values_p_@");
    snprintf(sql, sizeof sql, "CREATE TABLE dm_values_p_@ (id INT PRIMARY KEY, v %s NULL)", c->column);
    run_sql(sql);
    SQLHSTMT st = new_stmt();
    double d = c->d;
    SQL_DATE_STRUCT date = {0, 0, 0};
    char text[128] = "";
    SQLLEN len = 0, buflen = 0;
    void* value = &d;
    switch (c->kind) {
      case V_DATE: value = &date; break;
      case V_TEXT:
        snprintf(text, sizeof text, "%s", c->text);
        value = text;
        len = SQL_NTS;
        buflen = (SQLLEN)sizeof text;
        break;
      case V_BYTES:
        len = buflen = from_hex(c->text, (unsigned char*)text, sizeof text);
        value = text;
        break;
      default: break;
    }
    run_sql("SET sql_mode = ''");
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, c->ctype, c->sqltype, c->size, c->digits, value, buflen, &len);
    SQLRETURN r = exec_on(st, "INSERT INTO dm_values_p_@ VALUES (1, ?)");
    if (r != SQL_SUCCESS) {
      SQLINTEGER native = 0;
      first_diag(st, state, &native);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    snprintf(sql, sizeof sql, "SELECT %s FROM dm_values_p_@ WHERE id = 1", c->stored_expr);
    query_text(sql, stored, sizeof stored);
    printf("  %-48s -> %d %-5s stored %s\n", c->what, (int)r, state, stored);
    if (c->state[0])
      CHECK(r == SQL_ERROR && strcmp(state, c->state) == 0, "%s: answered %d %s, not %s", c->what, (int)r, state,
            c->state);
    else
      CHECK(r == SQL_SUCCESS, "%s: answered %d %s", c->what, (int)r, state);
    CHECK(strcmp(stored, c->stored) == 0, "%s: the server holds '%s', not '%s'", c->what, stored, c->stored);
  }
  run_sql("DROP TABLE IF EXISTS dm_values_p_@");
}

/* ---- rows added with SQLBulkOperations(SQL_ADD) keep every digit ---- */

static void run_bulk_add(void) {
  run_sql("DROP TABLE IF EXISTS dm_values_b_@");
  run_sql("CREATE TABLE dm_values_b_@ (id INT PRIMARY KEY, v DOUBLE)");
  run_sql("INSERT INTO dm_values_b_@ VALUES (0, 0)");
  static const double values[] = {1.0 / 7, 1.0 / 3, 2.0 / 3, DBL_MIN, DBL_MAX, 0.1 + 0.2, -123456.78901234567};
  enum { N = sizeof values / sizeof values[0] };
  SQLHSTMT st = new_stmt();
  SQLSetStmtAttrW(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0);
  SQLSetStmtAttrW(st, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_LOCK, 0);
  SQLRETURN r = exec_on(st, "SELECT id, v FROM dm_values_b_@");
  CHECK(SQL_SUCCEEDED(r), "the cursor: %d", (int)r);
  SQLINTEGER ids[N];
  double vs[N];
  SQLLEN id_len[N], v_len[N];
  SQLSetStmtAttrW(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)(SQLULEN)N, 0);
  SQLBindCol(st, 1, SQL_C_SLONG, ids, 0, id_len);
  SQLBindCol(st, 2, SQL_C_DOUBLE, vs, 0, v_len);
  SQLFetchScroll(st, SQL_FETCH_NEXT, 0);
  for (int k = 0; k < N; ++k) {
    ids[k] = k + 1;
    vs[k] = values[k];
    id_len[k] = 0;
    v_len[k] = 0;
  }
  r = SQLBulkOperations(st, SQL_ADD);
  CHECK(r == SQL_SUCCESS, "SQLBulkOperations(SQL_ADD): %d", (int)r);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  for (int k = 0; k < N; ++k) {
    char sql[128], stored[64], want[64];
    snprintf(sql, sizeof sql, "SELECT CAST(v AS CHAR) FROM dm_values_b_@ WHERE id = %d", k + 1);
    query_text(sql, stored, sizeof stored);
    const double back = strtod(stored, NULL);
    printf("  SQLBulkOperations(SQL_ADD) %-24s -> stored %s\n", dtext(values[k], want, sizeof want), stored);
    CHECK(back == values[k], "SQL_ADD of %s: the server holds %s", want, stored);
  }
  run_sql("DROP TABLE IF EXISTS dm_values_b_@");
}

/* ---- reads: what reaches the application's buffer ---- */

/* How the buffer is shown: */
enum {
  R_TEXT,    /* SQL_C_CHAR: the text */
  R_WTEXT,   /* SQL_C_WCHAR: code points as U+XXXX, space-separated */
  R_HEX,     /* the bytes in hexadecimal */
  R_SINT,    /* SQL_C_SBIGINT / SLONG / STINYINT / BIT: the integer */
  R_UINT,    /* SQL_C_UBIGINT */
  R_DOUBLE,  /* SQL_C_DOUBLE: %.17g */
  R_NUMERIC, /* SQL_C_NUMERIC: "p,s,sign,low 8 bytes as an integer" */
  R_DATE,    /* SQL_C_TYPE_DATE */
  R_STAMP,   /* SQL_C_TYPE_TIMESTAMP */
  R_TIME,    /* SQL_C_TYPE_TIME */
  R_NONE     /* nothing looked at (an error is expected) */
};

typedef struct {
  const char* what;
  const char* column;  /* the column's type */
  const char* literal; /* the value inserted */
  const char* server;  /* what CAST(v AS CHAR) must give ("0x...": HEX(v); NULL: not checked) */
  SQLSMALLINT ctype;
  SQLLEN buflen; /* 0: the type's own size */
  int show;      /* R_* */
  const char* state;
  const char* value; /* what the buffer shows */
  SQLLEN ind;        /* the length reported; -9: not checked */
} read_case;

#define NOLEN (-9)
#define W (APP_WIDTH)

static const read_case read_cases[] = {
    /* doubles and floats read as text: the server's digits */
    {"DOUBLE 1/3 as SQL_C_CHAR", "DOUBLE", "1/3e0", "0.3333333333333333", SQL_C_CHAR, 64, R_TEXT, "",
     "0.3333333333333333", 18},
    {"DOUBLE 1/7 as SQL_C_WCHAR", "DOUBLE", "1/7e0", "0.14285714285714285", SQL_C_WCHAR, 256, R_WTEXT, "",
     "0.14285714285714285", 19 * W},
    {"DOUBLE DBL_MAX as SQL_C_CHAR", "DOUBLE", "1.7976931348623157e308", "1.7976931348623157e308", SQL_C_CHAR, 64,
     R_TEXT, "", "1.7976931348623157e308", 22},
    {"FLOAT 1/3 as SQL_C_CHAR", "FLOAT", "1/3e0", "0.333333", SQL_C_CHAR, 64, R_TEXT, "", "0.333333", 8},
    {"FLOAT 0.1 as SQL_C_CHAR", "FLOAT", "0.1", "0.1", SQL_C_CHAR, 64, R_TEXT, "", "0.1", 3},
    {"FLOAT 0.1 as SQL_C_WCHAR", "FLOAT", "0.1", "0.1", SQL_C_WCHAR, 64, R_WTEXT, "", "0.1", 3 * W},
    /* an exponent as the server writes it */
    {"DOUBLE 1e-300 as SQL_C_WCHAR", "DOUBLE", "1e-300", "1e-300", SQL_C_WCHAR, 64, R_WTEXT, "", "1e-300", 6 * W},
    {"FLOAT 3.4e38 as SQL_C_CHAR", "FLOAT", "3.4e38", "3.4e38", SQL_C_CHAR, 64, R_TEXT, "", "3.4e38", 6},
    /* BIT(n): unsigned and big-endian, as the server holds it */
    {"BIT(64) all ones as SQL_C_CHAR", "BIT(64)", "b'1111111111111111111111111111111111111111111111111111111111111111'",
     NULL, SQL_C_CHAR, 64, R_TEXT, "", "18446744073709551615", 20},
    {"BIT(64) all ones as SQL_C_UBIGINT", "BIT(64)",
     "b'1111111111111111111111111111111111111111111111111111111111111111'", NULL, SQL_C_UBIGINT, 0, R_UINT, "",
     "18446744073709551615", 8},
    {"BIT(64) all ones as SQL_C_SBIGINT", "BIT(64)",
     "b'1111111111111111111111111111111111111111111111111111111111111111'", NULL, SQL_C_SBIGINT, 0, R_NONE, "22003",
     "", NOLEN},
    {"BIT(64) all ones as SQL_C_DOUBLE", "BIT(64)",
     "b'1111111111111111111111111111111111111111111111111111111111111111'", NULL, SQL_C_DOUBLE, 0, R_DOUBLE, "",
     "1.8446744073709552e+19", 8},
    /* as binary data: ceil(n / 8) bytes, the most significant first */
    {"BIT(64) 8000000000000001 as SQL_C_BINARY", "BIT(64)",
     "b'1000000000000000000000000000000000000000000000000000000000000001'", "0x8000000000000001", SQL_C_BINARY, 64,
     R_HEX, "", "8000000000000001", 8},
    {"BIT(1) 1 as SQL_C_BINARY", "BIT(1)", "b'1'", "0x1", SQL_C_BINARY, 64, R_HEX, "", "01", 1},
    {"BIT(10) 513 as SQL_C_BINARY", "BIT(10)", "b'1000000001'", "0x201", SQL_C_BINARY, 64, R_HEX, "", "0201", 2},
    {"BIT(24) 0x0000FF as SQL_C_BINARY", "BIT(24)", "255", "0xFF", SQL_C_BINARY, 64, R_HEX, "", "0000FF", 3},
    {"BIT(10) 513 into 1 byte", "BIT(10)", "b'1000000001'", "0x201", SQL_C_BINARY, 1, R_HEX, "01004", "02", 2},
    /* binary into character buffers: every byte, each one character */
    {"BINARY(16) 0x4142 as SQL_C_CHAR", "BINARY(16)", "0x4142", NULL, SQL_C_CHAR, 64, R_HEX, "",
     "4142000000000000000000000000000000", 16},
    {"BINARY(4) zeros as SQL_C_CHAR", "BINARY(4)", "0x00000000", NULL, SQL_C_CHAR, 64, R_HEX, "", "0000000000", 4},
    {"VARBINARY 0x4142 as SQL_C_WCHAR", "VARBINARY(16)", "0x4142", NULL, SQL_C_WCHAR, 64, R_WTEXT, "",
     "U+0041 U+0042", 2 * W},
    {"VARBINARY 0xFF0041 as SQL_C_WCHAR", "VARBINARY(16)", "0xFF0041", NULL, SQL_C_WCHAR, 64, R_WTEXT, "",
     "U+00FF U+0000 U+0041", 3 * W},
    {"POINT as SQL_C_WCHAR", "POINT", "POINT(1,2)", NULL, SQL_C_WCHAR, 256, R_NONE, "", "", 25 * W},
    /* doubles into SQL_C_NUMERIC */
    {"DOUBLE DBL_MIN as SQL_C_NUMERIC", "DOUBLE", "2.2250738585072014e-308", NULL, SQL_C_NUMERIC, 0, R_NUMERIC,
     "01S07", "38,0,1,0", NOLEN},
    {"DOUBLE 1e-300 as SQL_C_NUMERIC", "DOUBLE", "1e-300", NULL, SQL_C_NUMERIC, 0, R_NUMERIC, "01S07", "38,0,1,0",
     NOLEN},
    {"DOUBLE DBL_MAX as SQL_C_NUMERIC", "DOUBLE", "1.7976931348623157e308", NULL, SQL_C_NUMERIC, 0, R_NONE, "22003",
     "", NOLEN},
    {"DOUBLE 12345.5 as SQL_C_NUMERIC", "DOUBLE", "12345.5", NULL, SQL_C_NUMERIC, 0, R_NUMERIC, "01S07",
     "38,0,1,12345", NOLEN},
    /* numbers into SQL_C_BIT */
    {"INT -1 as SQL_C_BIT", "INT", "-1", NULL, SQL_C_BIT, 0, R_NONE, "22003", "", NOLEN},
    {"INT 2 as SQL_C_BIT", "INT", "2", NULL, SQL_C_BIT, 0, R_NONE, "22003", "", NOLEN},
    {"DOUBLE 0.1 as SQL_C_BIT", "DOUBLE", "0.1", NULL, SQL_C_BIT, 0, R_SINT, "01S07", "0", 1},
    {"DOUBLE 1.5 as SQL_C_BIT", "DOUBLE", "1.5", NULL, SQL_C_BIT, 0, R_SINT, "01S07", "1", 1},
    {"DOUBLE 1e308 as SQL_C_BIT", "DOUBLE", "1e308", NULL, SQL_C_BIT, 0, R_NONE, "22003", "", NOLEN},
    /* a TIME outside one day into a time stamp or time structure */
    {"TIME 838:59:59 as SQL_C_TYPE_TIMESTAMP", "TIME", "'838:59:59'", "838:59:59", SQL_C_TYPE_TIMESTAMP, 0, R_NONE,
     "22008", "", NOLEN},
    {"TIME -00:00:01 as SQL_C_TYPE_TIMESTAMP", "TIME", "'-00:00:01'", "-00:00:01", SQL_C_TYPE_TIMESTAMP, 0, R_NONE,
     "22008", "", NOLEN},
    {"TIME 24:00:00 as SQL_C_TYPE_TIME", "TIME", "'24:00:00'", "24:00:00", SQL_C_TYPE_TIME, 0, R_NONE, "22008", "",
     NOLEN},
    /* binary into numbers */
    {"VARBINARY 4 bytes as SQL_C_SLONG", "VARBINARY(8)", "0x01000000", NULL, SQL_C_SLONG, 0, R_NONE, "07006", "",
     NOLEN},
    {"BLOB empty as SQL_C_SLONG", "BLOB", "''", NULL, SQL_C_SLONG, 0, R_NONE, "07006", "", NOLEN},
    {"BLOB empty as SQL_C_DOUBLE", "BLOB", "''", NULL, SQL_C_DOUBLE, 0, R_NONE, "07006", "", NOLEN},
    /* long text converts like text */
    {"TEXT '1' as SQL_C_BIT", "TEXT", "'1'", NULL, SQL_C_BIT, 0, R_SINT, "", "1", 1},
    {"TEXT date as SQL_C_TYPE_DATE", "TEXT", "'2001-02-03'", NULL, SQL_C_TYPE_DATE, 0, R_DATE, "", "2001-02-03", 6},
    {"LONGTEXT '12.5' as SQL_C_NUMERIC", "LONGTEXT", "'12.5'", NULL, SQL_C_NUMERIC, 0, R_NUMERIC, "01S07",
     "38,0,1,12", NOLEN},
    /* short character buffers */
    {"DOUBLE 123.456 into 5 bytes", "DOUBLE", "123.456", NULL, SQL_C_CHAR, 5, R_TEXT, "01004", "123.", 7},
    {"DECIMAL(65,30) maximum into 6 bytes", "DECIMAL(65,30)",
     "99999999999999999999999999999999999.999999999999999999999999999999",
     "99999999999999999999999999999999999.999999999999999999999999999999", SQL_C_CHAR, 6, R_NONE, "22003", "",
     NOLEN},
    /* YEAR 0000 as the server writes it */
    {"YEAR 0000 as SQL_C_CHAR", "YEAR", "0", "0000", SQL_C_CHAR, 64, R_TEXT, "", "0000", 4},
    {"YEAR 0000 as SQL_C_WCHAR", "YEAR", "0", "0000", SQL_C_WCHAR, 64, R_WTEXT, "", "0000", 4 * W},
};

/* The same through a bound column (forward-only rows are decoded straight
   into bound buffers where the types allow). */
static const read_case bound_read_cases[] = {
    {"BIT(10) 513 bound as SQL_C_BINARY", "BIT(10)", "b'1000000001'", "0x201", SQL_C_BINARY, 8, R_HEX, "", "0201",
     2},
    {"YEAR 0000 bound as SQL_C_CHAR", "YEAR", "0", "0000", SQL_C_CHAR, 64, R_TEXT, "", "0000", 4},
};

static void show_value(const read_case* c, const unsigned char* buf, SQLLEN ind, char* out, size_t n) {
  out[0] = 0;
  size_t o = 0;
  switch (c->show) {
    case R_TEXT: snprintf(out, n, "%.*s", (int)n - 1, (const char*)buf); break;
    case R_WTEXT: {
      /* up to the length reported (or the terminator) */
      const size_t chars = ind >= 0 ? (size_t)ind / W : 64;
      for (size_t k = 0; k < chars && o + 12 < n; ++k) {
        unsigned long cp = W == 4 ? ((const uint32_t*)buf)[k] : ((const uint16_t*)buf)[k];
        if (ind < 0 && cp == 0) break;
        o += (size_t)snprintf(out + o, n - o, "%sU+%04lX", k ? " " : "", cp);
      }
      /* plain ASCII digits are shown as text */
      int plain = 1;
      for (size_t k = 0; k < chars; ++k) {
        unsigned long cp = W == 4 ? ((const uint32_t*)buf)[k] : ((const uint16_t*)buf)[k];
        if (cp < 0x2B || cp > 0x7A) plain = 0;
      }
      if (plain && strncmp(c->value, "U+", 2) != 0) {
        size_t k = 0;
        for (; k < chars && k + 1 < n; ++k)
          out[k] = (char)(W == 4 ? ((const uint32_t*)buf)[k] : ((const uint16_t*)buf)[k]);
        out[k] = 0;
      }
      break;
    }
    case R_HEX: {
      /* the length reported, and one byte more: the terminator; no more
         than the buffer holds */
      size_t bytes = (ind >= 0 ? (size_t)ind : 0) + (c->ctype == SQL_C_CHAR ? 1 : 0);
      if (c->buflen > 0 && bytes > (size_t)c->buflen) bytes = (size_t)c->buflen;
      for (size_t k = 0; k < bytes && o + 3 < n; ++k) o += (size_t)snprintf(out + o, n - o, "%02X", buf[k]);
      break;
    }
    case R_SINT:
      if (c->ctype == SQL_C_BIT) snprintf(out, n, "%d", (int)buf[0]);
      else snprintf(out, n, "%lld", *(const long long*)buf);
      break;
    case R_UINT: snprintf(out, n, "%llu", *(const unsigned long long*)buf); break;
    case R_DOUBLE: snprintf(out, n, "%.17g", *(const double*)buf); break;
    case R_NUMERIC: {
      const SQL_NUMERIC_STRUCT* num = (const SQL_NUMERIC_STRUCT*)buf;
      unsigned long long low = 0;
      for (int k = 7; k >= 0; --k) low = low * 256 + num->val[k];
      snprintf(out, n, "%d,%d,%d,%llu", num->precision, num->scale, num->sign, low);
      break;
    }
    case R_DATE: {
      const SQL_DATE_STRUCT* d = (const SQL_DATE_STRUCT*)buf;
      snprintf(out, n, "%04d-%02u-%02u", d->year, d->month, d->day);
      break;
    }
    case R_STAMP: {
      const SQL_TIMESTAMP_STRUCT* t = (const SQL_TIMESTAMP_STRUCT*)buf;
      snprintf(out, n, "%04d-%02u-%02u %02u:%02u:%02u", t->year, t->month, t->day, t->hour, t->minute, t->second);
      break;
    }
    case R_TIME: {
      const SQL_TIME_STRUCT* t = (const SQL_TIME_STRUCT*)buf;
      snprintf(out, n, "%02u:%02u:%02u", t->hour, t->minute, t->second);
      break;
    }
    default: break;
  }
}

static void run_read_cases(const read_case* cases, size_t count, int bound) {
  for (size_t i = 0; i < count; ++i) {
    const read_case* c = &cases[i];
    char sql[512], server[512];
    run_sql("DROP TABLE IF EXISTS dm_values_r_@");
    snprintf(sql, sizeof sql, "CREATE TABLE dm_values_r_@ (id INT PRIMARY KEY, v %s)", c->column);
    run_sql(sql);
    snprintf(sql, sizeof sql, "INSERT INTO dm_values_r_@ VALUES (1, %s)", c->literal);
    run_sql(sql);
    if (c->server) {
      /* "0x...": what HEX(v) gives */
      const int hex = strncmp(c->server, "0x", 2) == 0;
      query_text(hex ? "SELECT HEX(v) FROM dm_values_r_@" : "SELECT CAST(v AS CHAR) FROM dm_values_r_@", server,
                 sizeof server);
      CHECK(strcmp(server, c->server + (hex ? 2 : 0)) == 0, "%s: the server holds '%s', not '%s'", c->what, server,
            c->server);
    }
    SQLHSTMT st = new_stmt();
    unsigned char buf[1024];
    memset(buf, 0xEE, sizeof buf);
    SQLLEN ind = NOLEN;
    char state[8] = "", shown[512] = "";
    SQLRETURN r = exec_on(st, "SELECT v FROM dm_values_r_@");
    CHECK(r == SQL_SUCCESS, "%s: the query answered %d", c->what, (int)r);
    if (bound) {
      SQLBindCol(st, 1, c->ctype, buf, c->buflen ? c->buflen : (SQLLEN)sizeof buf, &ind);
      r = SQLFetch(st);
    } else {
      r = SQLFetch(st);
      CHECK(r == SQL_SUCCESS, "%s: the fetch answered %d", c->what, (int)r);
      r = SQLGetData(st, 1, c->ctype, buf, c->buflen ? c->buflen : (SQLLEN)sizeof buf, &ind);
    }
    if (r != SQL_SUCCESS) {
      SQLINTEGER native = 0;
      first_diag(st, state, &native);
    }
    if (SQL_SUCCEEDED(r)) show_value(c, buf, ind, shown, sizeof shown);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    printf("  %-44s -> %d %-5s %s (length %ld)\n", c->what, (int)r, state, shown, (long)ind);
    if (!c->state[0]) {
      CHECK(r == SQL_SUCCESS, "%s: answered %d %s", c->what, (int)r, state);
    } else if (strcmp(c->state, "01S07") == 0 || strcmp(c->state, "01004") == 0) {
      CHECK(r == SQL_SUCCESS_WITH_INFO && strcmp(state, c->state) == 0, "%s: answered %d %s, not %s", c->what,
            (int)r, state, c->state);
    } else {
      CHECK(r == SQL_ERROR && strcmp(state, c->state) == 0, "%s: answered %d %s, not %s", c->what, (int)r, state,
            c->state);
    }
    if (c->show != R_NONE && SQL_SUCCEEDED(r))
      CHECK(strcmp(shown, c->value) == 0, "%s: the buffer holds '%s', not '%s'", c->what, shown, c->value);
    if (c->ind != NOLEN && SQL_SUCCEEDED(r))
      CHECK(ind == c->ind, "%s: length %ld, not %ld", c->what, (long)ind, (long)c->ind);
  }
  run_sql("DROP TABLE IF EXISTS dm_values_r_@");
}

/* ---- descriptions: a query's column and the catalog's agree ---- */

typedef struct {
  const char* column; /* the column's type */
  SQLSMALLINT sqltype;
  SQLULEN size;
  SQLLEN octets; /* SQL_DESC_OCTET_LENGTH and SQLColumns' BUFFER_LENGTH */
} describe_case;

static const describe_case describe_cases[] = {
    /* the integers take the bytes of their C types */
    {"BIGINT", SQL_BIGINT, 19, 8},
    {"BIGINT UNSIGNED", SQL_BIGINT, 20, 8},
    /* BIT(n) is an unsigned BIGINT of n bits */
    {"BIT(64)", SQL_BIGINT, 64, 8},
    {"BIT(10)", SQL_BIGINT, 10, 8},
};

static void run_describe_cases(void) {
  for (size_t i = 0; i < sizeof describe_cases / sizeof describe_cases[0]; ++i) {
    const describe_case* c = &describe_cases[i];
    char sql[256];
    run_sql("DROP TABLE IF EXISTS dm_values_d_@");
    snprintf(sql, sizeof sql, "CREATE TABLE dm_values_d_@ (v %s)", c->column);
    run_sql(sql);
    SQLHSTMT st = new_stmt();
    SQLSMALLINT type = 0, digits = 0, nullable = 0, name_len = 0;
    SQLULEN size = 0;
    SQLLEN octets = 0;
    app_char name[64];
    SQLRETURN r = exec_on(st, "SELECT v FROM dm_values_d_@");
    CHECK(r == SQL_SUCCESS, "%s: the query answered %d", c->column, (int)r);
    SQLDescribeColW(st, 1, (SQLWCHAR*)name, 64, &name_len, &type, &size, &digits, &nullable);
    SQLColAttributeW(st, 1, SQL_DESC_OCTET_LENGTH, NULL, 0, NULL, &octets);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    /* the catalog's answers for the same column */
    st = new_stmt();
    static app_char table[64];
    char t[64];
    tagged("dm_values_d_@", t, sizeof t);
    to_app(t, table);
    SQLINTEGER cat_type = 0, cat_size = 0, cat_octets = 0;
    SQLLEN ind = 0;
    r = SQLColumnsW(st, NULL, 0, NULL, 0, (SQLWCHAR*)table, SQL_NTS, NULL, 0);
    CHECK(SQL_SUCCEEDED(r) && SQLFetch(st) == SQL_SUCCESS, "%s: SQLColumns answered %d", c->column, (int)r);
    SQLGetData(st, 5, SQL_C_SLONG, &cat_type, 0, &ind);
    SQLGetData(st, 7, SQL_C_SLONG, &cat_size, 0, &ind);
    SQLGetData(st, 8, SQL_C_SLONG, &cat_octets, 0, &ind);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    printf("  %-16s -> type %d size %lu octets %ld; SQLColumns type %d size %d octets %d\n", c->column, (int)type,
           (unsigned long)size, (long)octets, (int)cat_type, (int)cat_size, (int)cat_octets);
    CHECK(type == c->sqltype && size == c->size && octets == c->octets,
          "%s: described as type %d, size %lu, octet length %ld", c->column, (int)type, (unsigned long)size,
          (long)octets);
    CHECK(cat_type == c->sqltype && (SQLULEN)cat_size == c->size && cat_octets == c->octets,
          "%s: SQLColumns gives type %d, size %d, buffer length %d", c->column, (int)cat_type, (int)cat_size,
          (int)cat_octets);
  }
  run_sql("DROP TABLE IF EXISTS dm_values_d_@");
}

int main(int argc, char** argv) {
  SQLHENV env = SQL_NULL_HENV;
  const int start = tagged_connect(argc, argv, "dm_values", &env);
  if (start != 0) return start;
  printf("parameters:\n");
  run_param_cases();
  printf("rows added with SQLBulkOperations:\n");
  run_bulk_add();
  printf("reads:\n");
  run_read_cases(read_cases, sizeof read_cases / sizeof read_cases[0], 0);
  run_read_cases(bound_read_cases, sizeof bound_read_cases / sizeof bound_read_cases[0], 1);
  printf("descriptions:\n");
  run_describe_cases();
  SQLDisconnect(g_dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, g_dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  if (g_failures) fprintf(stderr, "%d failure(s)\n", g_failures);
  return g_failures ? 1 : 0;
}
