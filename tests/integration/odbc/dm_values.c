/* Values that must cross between the application and the server unchanged,
   through a driver manager (unixODBC or iODBC, chosen at link time) against
   the harness's MariaDB. Two tables of cases:
   - parameters (and rows added with SQLBulkOperations): a C value bound to
     a parameter of an SQL type, written into a column; what the server
     stored is read with a second query (CAST(... AS CHAR)), and the
     answer's SQLSTATE is checked;
   - reads: a value the server holds (inserted as a literal, its own text
     read back with CAST(... AS CHAR)) read with SQLGetData into a C type:
     the bytes written, the length reported and the SQLSTATE.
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

enum { V_DOUBLE, V_TEXT, V_DATE };

typedef struct {
  const char* what;
  const char* column; /* the column's type */
  SQLSMALLINT ctype, sqltype;
  SQLULEN size;
  SQLSMALLINT digits;
  int kind; /* V_* */
  double d;
  const char* text;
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
};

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
    SQLLEN len = 0;
    void* value = &d;
    switch (c->kind) {
      case V_DATE: value = &date; break;
      case V_TEXT:
        snprintf(text, sizeof text, "%s", c->text);
        value = text;
        len = SQL_NTS;
        break;
      default: break;
    }
    run_sql("SET sql_mode = ''");
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, c->ctype, c->sqltype, c->size, c->digits, value,
                     c->kind == V_TEXT ? (SQLLEN)sizeof text : 0, &len);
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
  const char* server;  /* what CAST(v AS CHAR) must give (NULL: not checked) */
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
     R_TEXT, "", "1.7976931348623157E308", 22},
    {"FLOAT 1/3 as SQL_C_CHAR", "FLOAT", "1/3e0", "0.333333", SQL_C_CHAR, 64, R_TEXT, "", "0.333333", 8},
    {"FLOAT 0.1 as SQL_C_CHAR", "FLOAT", "0.1", "0.1", SQL_C_CHAR, 64, R_TEXT, "", "0.1", 3},
    {"FLOAT 0.1 as SQL_C_WCHAR", "FLOAT", "0.1", "0.1", SQL_C_WCHAR, 64, R_WTEXT, "", "0.1", 3 * W},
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
      /* the length reported, and one byte more: the terminator */
      const size_t bytes = (ind >= 0 ? (size_t)ind : 0) + (c->ctype == SQL_C_CHAR ? 1 : 0);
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

static void run_read_cases(void) {
  for (size_t i = 0; i < sizeof read_cases / sizeof read_cases[0]; ++i) {
    const read_case* c = &read_cases[i];
    char sql[512], server[512];
    run_sql("DROP TABLE IF EXISTS dm_values_r_@");
    snprintf(sql, sizeof sql, "CREATE TABLE dm_values_r_@ (id INT PRIMARY KEY, v %s)", c->column);
    run_sql(sql);
    snprintf(sql, sizeof sql, "INSERT INTO dm_values_r_@ VALUES (1, %s)", c->literal);
    run_sql(sql);
    if (c->server) {
      query_text("SELECT CAST(v AS CHAR) FROM dm_values_r_@", server, sizeof server);
      CHECK(strcmp(server, c->server) == 0, "%s: the server holds '%s', not '%s'", c->what, server, c->server);
    }
    SQLHSTMT st = new_stmt();
    unsigned char buf[1024];
    memset(buf, 0xEE, sizeof buf);
    SQLLEN ind = NOLEN;
    char state[8] = "", shown[512] = "";
    SQLRETURN r = exec_on(st, "SELECT v FROM dm_values_r_@");
    CHECK(r == SQL_SUCCESS, "%s: the query answered %d", c->what, (int)r);
    r = SQLFetch(st);
    CHECK(r == SQL_SUCCESS, "%s: the fetch answered %d", c->what, (int)r);
    r = SQLGetData(st, 1, c->ctype, buf, c->buflen ? c->buflen : (SQLLEN)sizeof buf, &ind);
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

int main(int argc, char** argv) {
  SQLHENV env = SQL_NULL_HENV;
  const int start = tagged_connect(argc, argv, "dm_values", &env);
  if (start != 0) return start;
  printf("parameters:\n");
  run_param_cases();
  printf("rows added with SQLBulkOperations:\n");
  run_bulk_add();
  printf("reads:\n");
  run_read_cases();
  SQLDisconnect(g_dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, g_dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  if (g_failures) fprintf(stderr, "%d failure(s)\n", g_failures);
  return g_failures ? 1 : 0;
}
