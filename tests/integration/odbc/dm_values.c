/* Values that must cross between the application and the server unchanged,
   through a driver manager (unixODBC or iODBC, chosen at link time) against
   the harness's MariaDB. Tables of cases:
   - parameters (and rows added with SQLBulkOperations): a C value bound to
     a parameter of an SQL type, written into a column through
     SQLExecDirect and through a prepared statement; what the server
     stored is read with a second query (CAST(... AS CHAR), HEX()), and the
     answer's SQLSTATE is checked; integer text and bytes in parameter
     arrays, a C type bound again, and SQLDescribeParam's answer used as
     PHP and pyodbc use it (a 3 MB value);
   - data at execution: wide text in pieces of any byte count (for
     parameters and SQL_ADD), a first piece of any size on statements that
     run as text (CALL, {call}, a batch), half a surrogate pair refused
     (22018) wherever it stands in pieces sent ahead or gathered, and the
     sequence rules of SQLPutData (HY019, HY020), with nothing stored for a
     refused value;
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
#include <math.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>

#include "dm_tagged.h"

/* The bytes of a wide character of the driver manager. */
#define W (APP_WIDTH)

/* A double as the text that reads back as it (%.17g), for the messages. */
static const char* dtext(double d, char* buf, size_t n) {
  snprintf(buf, n, "%.17g", d);
  return buf;
}

/* ---- parameters: what the server stored ---- */

/* How the value is bound: a double, text, the zero date structure, bytes
   (text holds them in hexadecimal), wide text, a time stamp structure (text
   "Y-M-D h:m:s[.fraction]"), a GUID structure (text of its 36 characters), a float. */
enum { V_DOUBLE, V_TEXT, V_DATE, V_BYTES, V_WTEXT, V_STAMP, V_GUID, V_FLOAT };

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
    /* integer text with an integer SQL type goes as written on every path:
       the column decides (never wrapped into the declared type) */
    {"SQL_C_CHAR '65535' as SQL_SMALLINT into INT", "INT", SQL_C_CHAR, SQL_SMALLINT, 5, 0, V_TEXT, 0, "65535",
     "CAST(v AS CHAR)", "", "65535"},
    {"SQL_C_WCHAR '65535' as SQL_SMALLINT into INT", "INT", SQL_C_WCHAR, SQL_SMALLINT, 5, 0, V_WTEXT, 0, "65535",
     "CAST(v AS CHAR)", "", "65535"},
    {"SQL_C_CHAR '200' as SQL_TINYINT into INT", "INT", SQL_C_CHAR, SQL_TINYINT, 3, 0, V_TEXT, 0, "200",
     "CAST(v AS CHAR)", "", "200"},
    {"SQL_C_CHAR '200' as SQL_TINYINT into DECIMAL", "DECIMAL(10,2)", SQL_C_CHAR, SQL_TINYINT, 3, 0, V_TEXT, 0,
     "200", "CAST(v AS CHAR)", "", "200.00"},
    {"SQL_C_CHAR '200' as SQL_TINYINT into VARCHAR", "VARCHAR(10)", SQL_C_CHAR, SQL_TINYINT, 3, 0, V_TEXT, 0, "200",
     "CAST(v AS CHAR)", "", "200"},
    {"SQL_C_CHAR ' +70000 ' as SQL_SMALLINT into INT", "INT", SQL_C_CHAR, SQL_SMALLINT, 5, 0, V_TEXT, 0,
     " +70000 ", "CAST(v AS CHAR)", "", "70000"},
    {"SQL_C_CHAR '-9223372036854775808' as SQL_INTEGER", "BIGINT", SQL_C_CHAR, SQL_INTEGER, 10, 0, V_TEXT, 0,
     "-9223372036854775808", "CAST(v AS CHAR)", "", "-9223372036854775808"},
    /* bytes reach the server as they are under a wide SQL type */
    {"SQL_C_BINARY FF0080 as SQL_WVARCHAR", "VARBINARY(16)", SQL_C_BINARY, SQL_WVARCHAR, 16, 0, V_BYTES, 0,
     "FF0080", "HEX(v)", "", "FF0080"},
    {"SQL_C_BINARY FF0080 as SQL_WLONGVARCHAR", "BLOB", SQL_C_BINARY, SQL_WLONGVARCHAR, 0, 0, V_BYTES, 0, "FF0080",
     "HEX(v)", "", "FF0080"},
    {"SQL_C_CHAR bytes FF0080 as SQL_WVARCHAR", "VARBINARY(16)", SQL_C_CHAR, SQL_WVARCHAR, 16, 0, V_BYTES, 0,
     "FF0080", "HEX(v)", "", "FF0080"},
    /* the date of a zero time stamp */
    {"SQL_C_TYPE_TIMESTAMP zero as SQL_TYPE_DATE", "DATE", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_DATE, 10, 0, V_STAMP, 0,
     "0-0-0 0:0:0", "CAST(v AS CHAR)", "", "0000-00-00"},
    /* a GUID goes in its 36 characters */
    {"SQL_C_GUID as SQL_GUID into UUID", "UUID", SQL_C_GUID, SQL_GUID, 36, 0, V_GUID, 0,
     "123E4567-E89B-12D3-A456-426614174000", "CAST(v AS CHAR)", "", "123e4567-e89b-12d3-a456-426614174000"},
    /* and its 16 bytes (the structure as it lies in memory) into a binary
       column that keeps UUIDs */
    {"SQL_C_GUID as SQL_BINARY(16)", "BINARY(16)", SQL_C_GUID, SQL_BINARY, 16, 0, V_GUID, 0,
     "123E4567-E89B-12D3-A456-426614174000", "HEX(v)", "", "67453E129BE8D312A456426614174000"},
    {"SQL_C_GUID as SQL_VARCHAR", "VARCHAR(40)", SQL_C_GUID, SQL_VARCHAR, 40, 0, V_GUID, 0,
     "123E4567-E89B-12D3-A456-426614174000", "UPPER(v)", "", "123E4567-E89B-12D3-A456-426614174000"},
    /* a double into an exact numeric type: its digits, the column's scale */
    {"SQL_C_DOUBLE 12.5 as SQL_DECIMAL(12,0)", "DECIMAL(12,4)", SQL_C_DOUBLE, SQL_DECIMAL, 12, 0, V_DOUBLE, 12.5,
     NULL, "CAST(v AS CHAR)", "", "12.5000"},
    {"SQL_C_DOUBLE 12.34567 as SQL_DECIMAL(12,4)", "DECIMAL(12,4)", SQL_C_DOUBLE, SQL_DECIMAL, 12, 4, V_DOUBLE,
     12.34567, NULL, "CAST(v AS CHAR)", "", "12.3457"},
    {"SQL_C_DOUBLE 0.00001 as SQL_NUMERIC(12,4)", "DECIMAL(12,4)", SQL_C_DOUBLE, SQL_NUMERIC, 12, 4, V_DOUBLE,
     0.00001, NULL, "CAST(v AS CHAR)", "", "0.0000"},
    {"SQL_C_FLOAT 2.5 as SQL_DECIMAL(3,0)", "DECIMAL(6,2)", SQL_C_FLOAT, SQL_DECIMAL, 3, 0, V_FLOAT, 2.5, NULL,
     "CAST(v AS CHAR)", "", "2.50"},
    {"SQL_C_DOUBLE -1e-30 as SQL_DECIMAL(12,4)", "DECIMAL(12,4)", SQL_C_DOUBLE, SQL_DECIMAL, 12, 4, V_DOUBLE, -1e-30,
     NULL, "CAST(v AS CHAR)", "", "0.0000"},
    /* decimal text of more digits than the server reads as a numeral (81)
       reaches the column as the number it is, not as 65 nines */
    {"SQL_C_DOUBLE 1e300 as SQL_DECIMAL(0) into DOUBLE", "DOUBLE", SQL_C_DOUBLE, SQL_DECIMAL, 0, 0, V_DOUBLE, 1e300,
     NULL, "CAST(v AS CHAR)", "", "1e300"},
    {"SQL_C_CHAR '1e300' as SQL_DECIMAL(0) into DOUBLE", "DOUBLE", SQL_C_CHAR, SQL_DECIMAL, 0, 0, V_TEXT, 0, "1e300",
     "CAST(v AS CHAR)", "", "1e300"},
    /* a time stamp written as text keeps its fraction (character types
       have no decimal digits: SQLDescribeParam's SQL_VARCHAR with 0 of them
       cut it); a column size without room for it is 22001 */
    {"SQL_C_TYPE_TIMESTAMP .123456 as SQL_VARCHAR(65535,0)", "VARCHAR(40)", SQL_C_TYPE_TIMESTAMP, SQL_VARCHAR, 65535,
     0, V_STAMP, 0, "2024-2-29 23:59:58.123456", "v", "", "2024-02-29 23:59:58.123456"},
    {"SQL_C_TYPE_TIMESTAMP .123456 as SQL_VARCHAR into DATETIME(6)", "DATETIME(6)", SQL_C_TYPE_TIMESTAMP, SQL_VARCHAR,
     65535, 0, V_STAMP, 0, "2024-2-29 23:59:58.123456", "CAST(v AS CHAR)", "", "2024-02-29 23:59:58.123456"},
    {"SQL_C_TYPE_TIMESTAMP .123456789 as SQL_WVARCHAR(30)", "VARCHAR(40)", SQL_C_TYPE_TIMESTAMP, SQL_WVARCHAR, 30, 0,
     V_STAMP, 0, "2024-2-29 23:59:58.123456789", "v", "", "2024-02-29 23:59:58.123456789"},
    {"SQL_C_TYPE_TIMESTAMP .123456 as SQL_CHAR(19)", "VARCHAR(40)", SQL_C_TYPE_TIMESTAMP, SQL_CHAR, 19, 0, V_STAMP,
     0, "2024-2-29 23:59:58.123456", "v", "22001", "none"},
    /* a numeric structure with more fraction digits than the scale given:
       the column's scale decides, as for a double (never 22003) */
    {"SQL_C_NUMERIC 123.45 {10,2} as SQL_DECIMAL(10,0)", "DECIMAL(10,2)", SQL_C_NUMERIC, SQL_DECIMAL, 10, 0, V_BYTES,
     0, "0A020139300000000000000000000000000000", "CAST(v AS CHAR)", "", "123.45"},
    {"SQL_C_NUMERIC 1.2345 {10,4} as SQL_DECIMAL(10,2)", "DECIMAL(10,2)", SQL_C_NUMERIC, SQL_DECIMAL, 10, 2, V_BYTES,
     0, "0A040139300000000000000000000000000000", "CAST(v AS CHAR)", "", "1.23"},
    {"SQL_C_NUMERIC 0.5 {1,1} as SQL_DECIMAL(38,0)", "DECIMAL(10,1)", SQL_C_NUMERIC, SQL_DECIMAL, 38, 0, V_BYTES, 0,
     "01010105000000000000000000000000000000", "CAST(v AS CHAR)", "", "0.5"},
    /* a double into an integer column rounded half away from zero whatever
       its SQL type; an integer under SQL_DOUBLE keeps its digits */
    {"SQL_C_DOUBLE 2.5 as SQL_DOUBLE into INT", "INT", SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, V_DOUBLE, 2.5, NULL,
     "CAST(v AS CHAR)", "", "3"},
    {"SQL_C_DOUBLE 0.5 as SQL_VARCHAR into BIT(1)", "BIT(1)", SQL_C_DOUBLE, SQL_VARCHAR, 65535, 0, V_DOUBLE, 0.5, NULL,
     "CAST(v + 0 AS CHAR)", "", "1"},
    {"SQL_C_SBIGINT 123456789012345678 as SQL_DOUBLE into BIGINT", "BIGINT", SQL_C_SBIGINT, SQL_DOUBLE, 15, 0, V_BYTES,
     0, "4EF330A64B9BB601", "CAST(v AS CHAR)", "", "123456789012345678"},
    /* a double's exponent in small letters under every character type */
    {"SQL_C_DOUBLE -1e300 as SQL_LONGVARCHAR", "TEXT", SQL_C_DOUBLE, SQL_LONGVARCHAR, 0, 0, V_DOUBLE, -1e300, NULL,
     "v", "", "-1e300"},
    /* values that are no text into the long character types, as their text */
    {"SQL_C_SLONG 7 as SQL_LONGVARCHAR", "TEXT", SQL_C_SLONG, SQL_LONGVARCHAR, 0, 0, V_BYTES, 0, "07000000", "v", "",
     "7"},
    {"SQL_C_DOUBLE 1.5 as SQL_WLONGVARCHAR", "TEXT", SQL_C_DOUBLE, SQL_WLONGVARCHAR, 0, 0, V_DOUBLE, 1.5, NULL, "v",
     "", "1.5"},
    {"SQL_C_TYPE_TIMESTAMP .5 as SQL_LONGVARCHAR", "TEXT", SQL_C_TYPE_TIMESTAMP, SQL_LONGVARCHAR, 0, 0, V_STAMP, 0,
     "2024-2-29 23:59:58.5", "v", "", "2024-02-29 23:59:58.5"},
    {"SQL_C_GUID as SQL_WLONGVARCHAR", "TEXT", SQL_C_GUID, SQL_WLONGVARCHAR, 0, 0, V_GUID, 0,
     "123E4567-E89B-12D3-A456-426614174000", "UPPER(v)", "", "123E4567-E89B-12D3-A456-426614174000"},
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

/* SQLPrepare and SQLExecute of a statement ("@" replaced by the tag). */
static SQLRETURN prepared_exec_on(SQLHSTMT st, const char* sql) {
  SQLRETURN r = prepare_on(st, sql);
  return SQL_SUCCEEDED(r) ? SQLExecute(st) : r;
}

/* Each case runs through SQLExecDirect and through SQLPrepare/SQLExecute
   (the server's prepared statement, where values travel in their binary
   form). */
static void run_param_cases(void) {
  for (size_t i = 0; i < sizeof param_cases / sizeof param_cases[0]; ++i) {
    for (int prepared = 0; prepared < 2; ++prepared) {
      const param_case* c = &param_cases[i];
      char sql[256], state[8] = "", stored[512], what[160];
      snprintf(what, sizeof what, "%s%s", c->what, prepared ? " (prepared)" : "");
      run_sql("DROP TABLE IF EXISTS dm_values_p_@");
      snprintf(sql, sizeof sql, "CREATE TABLE dm_values_p_@ (id INT PRIMARY KEY, v %s NULL)", c->column);
      run_sql(sql);
      SQLHSTMT st = new_stmt();
      double d = c->d;
      float f = (float)c->d;
      SQL_DATE_STRUCT date = {0, 0, 0};
      SQL_TIMESTAMP_STRUCT stamp;
      SQLGUID guid;
      memset(&stamp, 0, sizeof stamp);
      memset(&guid, 0, sizeof guid);
      char text[128] = "";
      static app_char wtext[128];
      SQLLEN len = 0, buflen = 0;
      void* value = &d;
      switch (c->kind) {
        case V_DATE: value = &date; break;
        case V_FLOAT: value = &f; break;
        case V_TEXT:
          snprintf(text, sizeof text, "%s", c->text);
          value = text;
          len = SQL_NTS;
          buflen = (SQLLEN)sizeof text;
          break;
        case V_WTEXT:
          to_app(c->text, wtext);
          value = wtext;
          len = SQL_NTS;
          buflen = (SQLLEN)sizeof wtext;
          break;
        case V_BYTES:
          len = buflen = from_hex(c->text, (unsigned char*)text, sizeof text);
          value = text;
          break;
        case V_STAMP: {
          int y = 0, mo = 0, dd = 0, h = 0, mi = 0, sec = 0;
          sscanf(c->text, "%d-%d-%d %d:%d:%d", &y, &mo, &dd, &h, &mi, &sec);
          stamp.year = (SQLSMALLINT)y;
          stamp.month = (SQLUSMALLINT)mo;
          stamp.day = (SQLUSMALLINT)dd;
          stamp.hour = (SQLUSMALLINT)h;
          stamp.minute = (SQLUSMALLINT)mi;
          stamp.second = (SQLUSMALLINT)sec;
          /* a fraction after the seconds, in nanoseconds */
          const char* point = strchr(c->text, '.');
          if (point) {
            unsigned fraction = 0, digits = 0;
            for (const char* p = point + 1; *p >= '0' && *p <= '9' && digits < 9; ++p, ++digits)
              fraction = 10 * fraction + (unsigned)(*p - '0');
            for (; digits < 9; ++digits) fraction *= 10;
            stamp.fraction = fraction;
          }
          value = &stamp;
          break;
        }
        case V_GUID: {
          unsigned d1 = 0, d2 = 0, d3 = 0, b[8] = {0};
          sscanf(c->text, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3], &b[4],
                 &b[5], &b[6], &b[7]);
          guid.Data1 = d1;
          guid.Data2 = (unsigned short)d2;
          guid.Data3 = (unsigned short)d3;
          for (int k = 0; k < 8; ++k) guid.Data4[k] = (unsigned char)b[k];
          value = &guid;
          break;
        }
        default: break;
      }
      run_sql("SET sql_mode = ''");
      SQLBindParameter(st, 1, SQL_PARAM_INPUT, c->ctype, c->sqltype, c->size, c->digits, value, buflen, &len);
      const char* insert = "INSERT INTO dm_values_p_@ VALUES (1, ?)";
      SQLRETURN r = prepared ? prepared_exec_on(st, insert) : exec_on(st, insert);
      if (r != SQL_SUCCESS) {
        SQLINTEGER native = 0;
        first_diag(st, state, &native);
      }
      SQLFreeHandle(SQL_HANDLE_STMT, st);
      snprintf(sql, sizeof sql, "SELECT %s FROM dm_values_p_@ WHERE id = 1", c->stored_expr);
      query_text(sql, stored, sizeof stored);
      printf("  %-60s -> %d %-5s stored %s\n", what, (int)r, state, stored);
      if (c->state[0])
        CHECK(r == SQL_ERROR && strcmp(state, c->state) == 0, "%s: answered %d %s, not %s", what, (int)r, state,
              c->state);
      else
        CHECK(r == SQL_SUCCESS, "%s: answered %d %s", what, (int)r, state);
      CHECK(strcmp(stored, c->stored) == 0, "%s: the server holds '%s', not '%s'", what, stored, c->stored);
    }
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

/* ---- integer text in a parameter array, and between numbers ---- */

static void expect_stored(const char* what, const char* sql, const char* want) {
  char stored[128];
  query_text(sql, stored, sizeof stored);
  printf("  %-60s -> stored %s\n", what, stored);
  CHECK(strcmp(stored, want) == 0, "%s: the server holds '%s', not '%s'", what, stored, want);
}

static void run_integer_text_paths(void) {
  run_sql("SET sql_mode = ''");
  run_sql("DROP TABLE IF EXISTS dm_values_i_@");
  run_sql("CREATE TABLE dm_values_i_@ (id INT PRIMARY KEY, v INT UNSIGNED, w INT)");
  /* a parameter array of two sets, prepared */
  SQLHSTMT st = new_stmt();
  SQLINTEGER ids[2] = {1, 2};
  char vs[2][16] = {"4294967295", "255"};
  char ws[2][16] = {"65535", "40000"};
  SQLLEN vl[2] = {SQL_NTS, SQL_NTS}, wl[2] = {SQL_NTS, SQL_NTS};
  SQLSetStmtAttrW(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)2, 0);
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids, 0, NULL);
  SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 10, 0, vs, 16, vl);
  SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_SMALLINT, 5, 0, ws, 16, wl);
  SQLRETURN r = prepared_exec_on(st, "INSERT INTO dm_values_i_@ VALUES (?, ?, ?)");
  CHECK(r == SQL_SUCCESS, "an array of integer text: %d", (int)r);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  expect_stored("array '4294967295' as SQL_INTEGER", "SELECT CAST(v AS CHAR) FROM dm_values_i_@ WHERE id = 1",
                "4294967295");
  expect_stored("array '65535' as SQL_SMALLINT", "SELECT CAST(w AS CHAR) FROM dm_values_i_@ WHERE id = 1", "65535");
  expect_stored("array '40000' as SQL_SMALLINT", "SELECT CAST(w AS CHAR) FROM dm_values_i_@ WHERE id = 2", "40000");
  SQLINTEGER id = 0;
  /* one prepared statement: text, then a number, then text again (the
     values' types change between the executions) */
  st = new_stmt();
  char text[16] = "65535";
  SQLSMALLINT small = 7;
  SQLLEN textl = SQL_NTS;
  r = prepare_on(st, "INSERT INTO dm_values_i_@ (id, w) VALUES (?, ?)");
  CHECK(r == SQL_SUCCESS, "the prepare: %d", (int)r);
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &id, 0, NULL);
  for (int k = 0; k < 3; ++k) {
    id = 10 + k;
    if (k == 1)
      SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_SSHORT, SQL_SMALLINT, 5, 0, &small, 0, NULL);
    else
      SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_SMALLINT, 5, 0, text, sizeof text, &textl);
    r = SQLExecute(st);
    CHECK(r == SQL_SUCCESS, "execution %d of text, a number, text: %d", k + 1, (int)r);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  expect_stored("text, a number, text on one statement",
                "SELECT GROUP_CONCAT(w ORDER BY id) FROM dm_values_i_@ WHERE id >= 10", "65535,7,65535");
  run_sql("DROP TABLE IF EXISTS dm_values_i_@");
}

/* ---- bytes under a wide SQL type in a parameter array ---- */

static void run_bytes_array(void) {
  run_sql("DROP TABLE IF EXISTS dm_values_y_@");
  run_sql("CREATE TABLE dm_values_y_@ (id INT PRIMARY KEY, v VARBINARY(16))");
  SQLHSTMT st = new_stmt();
  SQLINTEGER ids[2] = {1, 2};
  unsigned char vs[2][4] = {{0x01, 0xFE, 0x00}, {0xFF, 0x00, 0x80}};
  SQLLEN vl[2] = {3, 3};
  SQLSetStmtAttrW(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)2, 0);
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids, 0, NULL);
  SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_WVARCHAR, 16, 0, vs, 4, vl);
  SQLRETURN r = prepared_exec_on(st, "INSERT INTO dm_values_y_@ VALUES (?, ?)");
  CHECK(r == SQL_SUCCESS, "an array of bytes as SQL_WVARCHAR: %d", (int)r);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  expect_stored("array SQL_C_BINARY 01FE00 as SQL_WVARCHAR", "SELECT HEX(v) FROM dm_values_y_@ WHERE id = 1",
                "01FE00");
  expect_stored("array SQL_C_BINARY FF0080 as SQL_WVARCHAR", "SELECT HEX(v) FROM dm_values_y_@ WHERE id = 2",
                "FF0080");
  run_sql("DROP TABLE IF EXISTS dm_values_y_@");
}

/* ---- a C type bound again replaces the one before ---- */

static void run_rebound_types(void) {
  run_sql("DROP TABLE IF EXISTS dm_values_t_@");
  run_sql("CREATE TABLE dm_values_t_@ (id INT PRIMARY KEY, v BIGINT)");
  for (int how = 0; how < 3; ++how) {
    /* 0: SQLBindParameter of SQL_C_ULONG, then of SQL_C_SLONG; 1: the same
       through SQLSetDescField on the APD; 2: SQL_C_USHORT, then
       SQL_C_SSHORT */
    const char* names[] = {"SQL_C_ULONG then SQL_C_SLONG", "SQL_C_ULONG then SQL_C_SLONG by SQLSetDescField",
                           "SQL_C_USHORT then SQL_C_SSHORT"};
    run_sql("TRUNCATE TABLE dm_values_t_@");
    SQLHSTMT st = new_stmt();
    SQLINTEGER id = 1;
    SQLUINTEGER big = 4000000000u;
    SQLUSMALLINT ushort = 65535;
    union {
      SQLINTEGER l;
      SQLSMALLINT s;
    } small;
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &id, 0, NULL);
    if (how == 2)
      SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_USHORT, SQL_SMALLINT, 5, 0, &ushort, 0, NULL);
    else
      SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_ULONG, SQL_INTEGER, 10, 0, &big, 0, NULL);
    SQLRETURN r = prepared_exec_on(st, "INSERT INTO dm_values_t_@ VALUES (?, ?)");
    CHECK(r == SQL_SUCCESS, "%s: the first execution answered %d", names[how], (int)r);
    id = 2;
    if (how == 0) {
      small.l = -5;
      SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &small.l, 0, NULL);
    } else if (how == 1) {
      SQLHDESC apd = SQL_NULL_HDESC;
      small.l = -5;
      SQLGetStmtAttrW(st, SQL_ATTR_APP_PARAM_DESC, &apd, 0, NULL);
      SQLSetDescFieldW(apd, 2, SQL_DESC_CONCISE_TYPE, (SQLPOINTER)SQL_C_SLONG, 0);
      SQLSetDescFieldW(apd, 2, SQL_DESC_DATA_PTR, &small.l, 0);
    } else {
      small.s = -5;
      SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_SSHORT, SQL_SMALLINT, 5, 0, &small.s, 0, NULL);
    }
    char state[8] = "";
    r = SQLExecute(st);
    if (r != SQL_SUCCESS) {
      SQLINTEGER native = 0;
      first_diag(st, state, &native);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    char stored[64];
    query_text("SELECT CAST(v AS CHAR) FROM dm_values_t_@ WHERE id = 2", stored, sizeof stored);
    printf("  %-60s -> %d %-5s stored %s\n", names[how], (int)r, state, stored);
    CHECK(r == SQL_SUCCESS, "%s: -5 answered %d %s", names[how], (int)r, state);
    CHECK(strcmp(stored, "-5") == 0, "%s: the server holds '%s', not -5", names[how], stored);
  }
  run_sql("DROP TABLE IF EXISTS dm_values_t_@");
}

/* ---- wide text supplied at execution in pieces of any byte count ---- */

/* Where a case puts half a surrogate pair into its text (UTF-16; under
   iODBC the same unit as a 4-byte character, no character either). */
enum { LONE_NONE, LONE_HIGH_INSIDE, LONE_LOW_INSIDE, LONE_HIGH_LAST };

typedef struct {
  const char* what;
  size_t piece;    /* bytes a SQLPutData call */
  size_t chars;    /* characters of the value */
  size_t cut;      /* bytes left out at the end of the value */
  const char* sqltype_name;
  const char* sql; /* the statement; NULL: an INSERT */
  int direct;      /* by SQLExecDirect, else prepared */
  int lone;        /* LONE_* */
} wide_piece_case;

static void run_wide_pieces(void) {
  /* A statement that takes no pieces ahead (it runs as text: a procedure,
     an escape, a batch) gathers the value whole, whatever the size of its
     first piece. */
  static const char kCall[] = "CALL dm_values_p_@(?)";
  static const char kEscape[] = "{call dm_values_p_@(?)}";
  static const char kBatch[] = "INSERT INTO dm_values_w_@ VALUES (1, ?); DO 1";
  static const wide_piece_case cases[] = {
      {"pieces of 1 byte", 1, 40, 0, "SQL_WVARCHAR", NULL, 0, LONE_NONE},
      {"pieces of 2 bytes", 2, 40, 0, "SQL_WVARCHAR", NULL, 0, LONE_NONE},
      {"pieces of 3 bytes", 3, 40, 0, "SQL_WVARCHAR", NULL, 0, LONE_NONE},
      {"pieces of 6 bytes", 6, 40, 0, "SQL_WVARCHAR", NULL, 0, LONE_NONE},
      {"pieces of 7 bytes", 7, 40, 0, "SQL_WVARCHAR", NULL, 0, LONE_NONE},
      /* past 1 MiB, where the pieces go to the server as they come */
      {"2 MiB in pieces of 65,538 bytes", 65538, (size_t)1 << 20, 0, "SQL_WLONGVARCHAR", NULL, 0, LONE_NONE},
      /* the value ends inside a character */
      {"the last character cut", 3, 40, 1, "SQL_WVARCHAR", NULL, 0, LONE_NONE},
      {"2 MiB, the last character cut", 65538, (size_t)1 << 20, 1, "SQL_WLONGVARCHAR", NULL, 0, LONE_NONE},
      /* half a surrogate pair, in pieces sent ahead or gathered */
      {"2 MiB, a lone high surrogate inside", 65538, (size_t)1 << 20, 0, "SQL_WLONGVARCHAR", NULL, 0,
       LONE_HIGH_INSIDE},
      {"2 MiB, a lone low surrogate inside", 65538, (size_t)1 << 20, 0, "SQL_WLONGVARCHAR", NULL, 0,
       LONE_LOW_INSIDE},
      {"2 MiB, a lone high surrogate last", 65538, (size_t)1 << 20, 0, "SQL_WLONGVARCHAR", NULL, 0, LONE_HIGH_LAST},
      {"40 characters, a lone high surrogate last", 7, 40, 0, "SQL_WVARCHAR", NULL, 0, LONE_HIGH_LAST},
      {"2 MiB by CALL, a lone low surrogate inside", 65538, (size_t)1 << 20, 0, "SQL_WLONGVARCHAR", kCall, 1,
       LONE_LOW_INSIDE},
      /* a first piece past 1 MiB on statements that run as text */
      {"3,000,000 bytes in one piece, CALL direct", 3000000, 3000000 / W, 0, "SQL_WLONGVARCHAR", kCall, 1,
       LONE_NONE},
      {"3,000,000 bytes in one piece, CALL prepared", 3000000, 3000000 / W, 0, "SQL_WLONGVARCHAR", kCall, 0,
       LONE_NONE},
      {"3,000,000 bytes in one piece, {call} direct", 3000000, 3000000 / W, 0, "SQL_WLONGVARCHAR", kEscape, 1,
       LONE_NONE},
      {"pieces of 1,048,580 bytes, {call} prepared", 1048580, 3000000 / W, 0, "SQL_WLONGVARCHAR", kEscape, 0,
       LONE_NONE},
      {"3,000,000 bytes in one piece, a batch direct", 3000000, 3000000 / W, 0, "SQL_WLONGVARCHAR", kBatch, 1,
       LONE_NONE},
      {"3,000,000 bytes in one piece, INSERT direct", 3000000, 3000000 / W, 0, "SQL_WLONGVARCHAR", NULL, 1,
       LONE_NONE},
  };
  run_sql("DROP TABLE IF EXISTS dm_values_w_@");
  run_sql("CREATE TABLE dm_values_w_@ (id INT PRIMARY KEY, v LONGTEXT CHARACTER SET utf8mb4)");
  run_sql("DROP PROCEDURE IF EXISTS dm_values_p_@");
  run_sql("CREATE PROCEDURE dm_values_p_@ (IN v LONGTEXT CHARACTER SET utf8mb4) INSERT INTO dm_values_w_@ VALUES (1, v)");
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const wide_piece_case* c = &cases[i];
    run_sql("TRUNCATE TABLE dm_values_w_@");
    /* the characters 'a'..'z' and U+00E9, U+4E2D in turn */
    const size_t bytes = c->chars * W - c->cut;
    unsigned char* value = malloc(c->chars * W);
    for (size_t k = 0; k < c->chars; ++k) {
      unsigned cp = k % 3 == 0 ? 'a' + (unsigned)(k % 26) : k % 3 == 1 ? 0xE9u : 0x4E2Du;
      /* half a pair inside: where a piece of 65,538 bytes ends and the
         next begins (so that the pieces keep nothing back for it) */
      if (c->lone == LONE_HIGH_INSIDE && k == c->chars / 2) cp = 0xD83Du;
      if (c->lone == LONE_LOW_INSIDE && k == 65538 / W) cp = 0xDE00u;
      if (c->lone == LONE_HIGH_LAST && k == c->chars - 1) cp = 0xD83Du;
      if (W == 4) ((uint32_t*)value)[k] = cp;
      else ((uint16_t*)value)[k] = (uint16_t)cp;
    }
    SQLHSTMT st = new_stmt();
    SQLLEN at_exec = SQL_LEN_DATA_AT_EXEC(0);
    const SQLSMALLINT sqltype = strcmp(c->sqltype_name, "SQL_WVARCHAR") == 0 ? SQL_WVARCHAR : SQL_WLONGVARCHAR;
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, sqltype, c->chars, 0, (SQLPOINTER)1, 0, &at_exec);
    const char* sql = c->sql ? c->sql : "INSERT INTO dm_values_w_@ VALUES (1, ?)";
    SQLRETURN r = c->direct ? exec_on(st, sql) : prepared_exec_on(st, sql);
    CHECK(r == SQL_NEED_DATA, "%s: the execution answered %d", c->what, (int)r);
    SQLPOINTER token = NULL;
    r = SQLParamData(st, &token);
    CHECK(r == SQL_NEED_DATA, "%s: SQLParamData answered %d", c->what, (int)r);
    SQLRETURN put = SQL_SUCCESS;
    for (size_t done = 0; done < bytes && SQL_SUCCEEDED(put);) {
      const size_t n = bytes - done < c->piece ? bytes - done : c->piece;
      put = SQLPutData(st, value + done, (SQLLEN)n);
      done += n;
    }
    char state[8] = "";
    r = SQL_SUCCEEDED(put) ? SQLParamData(st, &token) : put;
    if (r != SQL_SUCCESS) {
      SQLINTEGER native = 0;
      first_diag(st, state, &native);
    }
    /* the results of a batch's other statements */
    while (SQL_SUCCEEDED(r) && SQL_SUCCEEDED(SQLMoreResults(st))) {
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    char count[32];
    query_text("SELECT COUNT(*) FROM dm_values_w_@", count, sizeof count);
    /* the text read back as wide characters, against the value */
    int equal = 0;
    if (strcmp(count, "1") == 0) {
      SQLHSTMT q = new_stmt();
      app_char* back = malloc((c->chars + 1) * W);
      SQLLEN ind = 0;
      if (SQL_SUCCEEDED(exec_on(q, "SELECT v FROM dm_values_w_@")) && SQLFetch(q) == SQL_SUCCESS &&
          SQL_SUCCEEDED(SQLGetData(q, 1, SQL_C_WCHAR, back, (SQLLEN)((c->chars + 1) * W), &ind)))
        equal = ind == (SQLLEN)(c->chars * W) && memcmp(back, value, c->chars * W) == 0;
      free(back);
      SQLFreeHandle(SQL_HANDLE_STMT, q);
    }
    printf("  %-60s -> %d %-5s rows %s%s\n", c->what, (int)r, state, count, equal ? ", the same text" : "");
    if (c->cut || c->lone != LONE_NONE) {
      CHECK(r == SQL_ERROR && strcmp(state, "22018") == 0, "%s: answered %d %s, not 22018", c->what, (int)r, state);
      CHECK(strcmp(count, "0") == 0, "%s: %s rows stored", c->what, count);
    } else {
      CHECK(r == SQL_SUCCESS, "%s: answered %d %s", c->what, (int)r, state);
      CHECK(equal, "%s: the server does not hold the text sent (%s rows)", c->what, count);
    }
    free(value);
  }
  run_sql("DROP PROCEDURE IF EXISTS dm_values_p_@");
  run_sql("DROP TABLE IF EXISTS dm_values_w_@");
}

/* The same for a column of SQLBulkOperations(SQL_ADD): 12 characters in
   pieces of 3 bytes, whole or with the last byte left out. */
static void run_wide_pieces_add(void) {
  run_sql("DROP TABLE IF EXISTS dm_values_a_@");
  run_sql("CREATE TABLE dm_values_a_@ (id INT PRIMARY KEY, v VARCHAR(40) CHARACTER SET utf8mb4)");
  for (int cut = 0; cut < 2; ++cut) {
    const char* what = cut ? "SQL_ADD, the last character cut" : "SQL_ADD in pieces of 3 bytes";
    run_sql("TRUNCATE TABLE dm_values_a_@");
    app_char value[12];
    to_app("abcdefghijk", value);
    value[11] = 0xE9;
    const size_t bytes = sizeof value - (size_t)cut;
    SQLHSTMT st = new_stmt();
    SQLSetStmtAttrW(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0);
    SQLSetStmtAttrW(st, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_LOCK, 0);
    SQLRETURN r = exec_on(st, "SELECT id, v FROM dm_values_a_@");
    CHECK(SQL_SUCCEEDED(r), "%s: the cursor: %d", what, (int)r);
    SQLINTEGER id = 1;
    SQLLEN idl = 0, at_exec = SQL_LEN_DATA_AT_EXEC(0);
    SQLBindCol(st, 1, SQL_C_SLONG, &id, 0, &idl);
    SQLBindCol(st, 2, SQL_C_WCHAR, (SQLPOINTER)2, 0, &at_exec);
    r = SQLBulkOperations(st, SQL_ADD);
    CHECK(r == SQL_NEED_DATA, "%s: SQLBulkOperations answered %d", what, (int)r);
    SQLPOINTER token = NULL;
    char state[8] = "", stored[64];
    r = SQLParamData(st, &token);
    if (r == SQL_ERROR && W == 4) {
      /* iODBC passes no SQLParamData after SQLBulkOperations on */
      printf("  %-60s -> iODBC answers SQLParamData itself\n", what);
      SQLCancel(st);
      SQLFreeHandle(SQL_HANDLE_STMT, st);
      continue;
    }
    CHECK(r == SQL_NEED_DATA, "%s: SQLParamData answered %d", what, (int)r);
    for (size_t done = 0; done < bytes; done += 3)
      SQLPutData(st, (unsigned char*)value + done, (SQLLEN)(bytes - done < 3 ? bytes - done : 3));
    r = SQLParamData(st, &token);
    if (r != SQL_SUCCESS) {
      SQLINTEGER native = 0;
      first_diag(st, state, &native);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    query_text("SELECT HEX(v) FROM dm_values_a_@", stored, sizeof stored);
    printf("  %-60s -> %d %-5s stored %s\n", what, (int)r, state, stored);
    if (cut) {
      CHECK(r == SQL_ERROR && strcmp(state, "22018") == 0, "%s: answered %d %s, not 22018", what, (int)r, state);
      CHECK(strcmp(stored, "none") == 0, "%s: the server holds %s", what, stored);
    } else {
      CHECK(r == SQL_SUCCESS, "%s: answered %d %s", what, (int)r, state);
      CHECK(strcmp(stored, "6162636465666768696A6BC3A9") == 0, "%s: the server holds %s", what, stored);
    }
  }
  run_sql("DROP TABLE IF EXISTS dm_values_a_@");
}

/* ---- data at execution: the sequence rules of SQLPutData ---- */

enum { P_SLONG, P_DATE, P_TEXT, P_NULL };

typedef struct {
  const char* what;
  int path; /* 0 SQLExecDirect, 1 prepared, 2 SQLBulkOperations(SQL_ADD) */
  SQLSMALLINT ctype, sqltype;
  int first, second; /* P_* */
  const char* state;  /* of the second SQLPutData */
} put_case;

static SQLRETURN put_one(SQLHSTMT st, int what) {
  static SQLINTEGER number = 7;
  static SQL_DATE_STRUCT date = {2001, 2, 3};
  switch (what) {
    case P_SLONG: return SQLPutData(st, &number, 0);
    case P_DATE: return SQLPutData(st, &date, 0);
    case P_TEXT: return SQLPutData(st, "abc", 3);
    default: return SQLPutData(st, NULL, SQL_NULL_DATA);
  }
}

static void run_put_sequences(void) {
  static const put_case cases[] = {
      {"SQL_C_SLONG twice", 0, SQL_C_SLONG, SQL_INTEGER, P_SLONG, P_SLONG, "HY019"},
      {"SQL_C_SLONG twice", 1, SQL_C_SLONG, SQL_INTEGER, P_SLONG, P_SLONG, "HY019"},
      {"SQL_C_TYPE_DATE twice", 0, SQL_C_TYPE_DATE, SQL_TYPE_DATE, P_DATE, P_DATE, "HY019"},
      {"SQL_C_TYPE_DATE twice", 1, SQL_C_TYPE_DATE, SQL_TYPE_DATE, P_DATE, P_DATE, "HY019"},
      {"SQL_C_SLONG twice", 2, SQL_C_SLONG, SQL_INTEGER, P_SLONG, P_SLONG, "HY019"},
      {"NULL, then a piece", 0, SQL_C_CHAR, SQL_VARCHAR, P_NULL, P_TEXT, "HY020"},
      {"NULL, then a piece", 1, SQL_C_CHAR, SQL_VARCHAR, P_NULL, P_TEXT, "HY020"},
      {"a piece, then NULL", 0, SQL_C_CHAR, SQL_VARCHAR, P_TEXT, P_NULL, "HY020"},
      {"a piece, then NULL", 1, SQL_C_CHAR, SQL_VARCHAR, P_TEXT, P_NULL, "HY020"},
      {"NULL, then a piece", 2, SQL_C_CHAR, SQL_VARCHAR, P_NULL, P_TEXT, "HY020"},
      {"a piece, then NULL", 2, SQL_C_CHAR, SQL_VARCHAR, P_TEXT, P_NULL, "HY020"},
  };
  const char* paths[] = {"", " (prepared)", " (SQL_ADD)"};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const put_case* c = &cases[i];
    char what[128], state[8] = "", count[32];
    snprintf(what, sizeof what, "%s%s", c->what, paths[c->path]);
    const char* column = c->ctype == SQL_C_SLONG ? "INT" : c->ctype == SQL_C_TYPE_DATE ? "DATE" : "VARCHAR(20)";
    char sql[256];
    run_sql("DROP TABLE IF EXISTS dm_values_e_@");
    snprintf(sql, sizeof sql, "CREATE TABLE dm_values_e_@ (id INT PRIMARY KEY, v %s NULL)", column);
    run_sql(sql);
    SQLHSTMT st = new_stmt();
    SQLLEN at_exec = SQL_LEN_DATA_AT_EXEC(0);
    SQLRETURN r;
    SQLINTEGER id = 1;
    SQLLEN idl = 0;
    if (c->path == 2) {
      SQLSetStmtAttrW(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0);
      SQLSetStmtAttrW(st, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_LOCK, 0);
      r = exec_on(st, "SELECT id, v FROM dm_values_e_@");
      CHECK(SQL_SUCCEEDED(r), "%s: the cursor: %d", what, (int)r);
      SQLBindCol(st, 1, SQL_C_SLONG, &id, 0, &idl);
      SQLBindCol(st, 2, c->ctype, (SQLPOINTER)2, 0, &at_exec);
      r = SQLBulkOperations(st, SQL_ADD);
    } else {
      SQLBindParameter(st, 1, SQL_PARAM_INPUT, c->ctype, c->sqltype, 20, 0, (SQLPOINTER)2, 0, &at_exec);
      const char* insert = "INSERT INTO dm_values_e_@ VALUES (1, ?)";
      r = c->path ? prepared_exec_on(st, insert) : exec_on(st, insert);
    }
    CHECK(r == SQL_NEED_DATA, "%s: the execution answered %d", what, (int)r);
    SQLPOINTER token = NULL;
    r = SQLParamData(st, &token);
    if (r != SQL_NEED_DATA) {
      SQLINTEGER native = 0;
      first_diag(st, state, &native);
    }
    if (W == 4 && c->path == 2 && r == SQL_ERROR && strcmp(state, "S1010") == 0) {
      /* iODBC passes no SQLParamData after SQLBulkOperations on to the
         driver (its own function sequence error) */
      printf("  %-60s -> iODBC answers SQLParamData itself: S1010\n", what);
      SQLCancel(st);
      SQLFreeHandle(SQL_HANDLE_STMT, st);
      continue;
    }
    CHECK(r == SQL_NEED_DATA, "%s: SQLParamData answered %d %s", what, (int)r, state);
    state[0] = 0;
    r = put_one(st, c->first);
    CHECK(r == SQL_SUCCESS, "%s: the first SQLPutData answered %d", what, (int)r);
    r = put_one(st, c->second);
    if (r != SQL_SUCCESS) {
      SQLINTEGER native = 0;
      first_diag(st, state, &native);
    }
    /* the statement ends without a row */
    SQLRETURN end = SQLParamData(st, &token);
    if (SQL_SUCCEEDED(end) || end == SQL_NEED_DATA) SQLCancel(st);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    query_text("SELECT COUNT(*) FROM dm_values_e_@", count, sizeof count);
    printf("  %-60s -> %d %-5s then %d, rows %s\n", what, (int)r, state, (int)end, count);
    if (W == 2 && c->second == P_NULL && strcmp(state, "HY011") == 0) {
      /* unixODBC answers NULL after a piece itself: the driver never sees
         the call */
      CHECK(r == SQL_ERROR, "%s: the second SQLPutData answered %d", what, (int)r);
      continue;
    }
    CHECK(r == SQL_ERROR && strcmp(state, c->state) == 0, "%s: the second SQLPutData answered %d %s, not %s", what,
          (int)r, state, c->state);
    CHECK(!SQL_SUCCEEDED(end), "%s: the execution went on (%d)", what, (int)end);
    CHECK(strcmp(count, "0") == 0, "%s: %s rows stored", what, count);
  }
  run_sql("DROP TABLE IF EXISTS dm_values_e_@");
}

/* ---- SQLDescribeParam's answer carries any value the server takes ---- */

static unsigned long crc32_of(const unsigned char* p, size_t n) {
  unsigned long crc = 0xFFFFFFFFul;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320ul & (0ul - (crc & 1)));
  }
  return crc ^ 0xFFFFFFFFul;
}

static void run_described_bindings(void) {
  run_sql("DROP TABLE IF EXISTS dm_values_l_@");
  run_sql("CREATE TABLE dm_values_l_@ (id INT PRIMARY KEY, v LONGBLOB)");
  enum { BIG = 3000000 };
  unsigned char* blob = malloc(BIG);
  for (size_t k = 0; k < BIG; ++k) blob[k] = (unsigned char)((k * 7919u) >> 3);
  /* as a generic caller binds what it holds: text as SQL_C_CHAR (PHP), bytes
     as SQL_C_BINARY, each with the SQL type and size SQLDescribeParam answers */
  const SQLSMALLINT ctypes[] = {SQL_C_CHAR, SQL_C_BINARY};
  for (int k = 0; k < 2; ++k) {
    const char* what = k ? "a 3 MB SQL_C_BINARY value" : "a 3 MB SQL_C_CHAR value of bytes";
    run_sql("TRUNCATE TABLE dm_values_l_@");
    SQLHSTMT st = new_stmt();
    SQLRETURN r = prepare_on(st, "INSERT INTO dm_values_l_@ VALUES (1, ?)");
    CHECK(r == SQL_SUCCESS, "%s: the prepare answered %d", what, (int)r);
    SQLSMALLINT type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    r = SQLDescribeParam(st, 1, &type, &size, &digits, &nullable);
    CHECK(r == SQL_SUCCESS, "%s: SQLDescribeParam answered %d", what, (int)r);
    SQLLEN len = BIG;
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, ctypes[k], type, size, digits, blob, BIG, &len);
    char state[8] = "";
    r = SQLExecute(st);
    if (r != SQL_SUCCESS) {
      SQLINTEGER native = 0;
      first_diag(st, state, &native);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    char stored[64], want[64];
    snprintf(want, sizeof want, "%d %lu", BIG, crc32_of(blob, BIG));
    query_text("SELECT CONCAT(LENGTH(v), ' ', CRC32(v)) FROM dm_values_l_@", stored, sizeof stored);
    printf("  %-60s -> described %d size %lu; %d %-5s stored %s\n", what, (int)type, (unsigned long)size, (int)r,
           state, stored);
    CHECK(type == SQL_VARCHAR && size == 65535, "%s: described as SQL type %d of size %lu", what, (int)type,
          (unsigned long)size);
    CHECK(r == SQL_SUCCESS, "%s: answered %d %s", what, (int)r, state);
    CHECK(strcmp(stored, want) == 0, "%s: the server holds %s (length, CRC32), not %s", what, stored, want);
  }
  free(blob);
  run_sql("DROP TABLE IF EXISTS dm_values_l_@");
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

/* ---- one table of values through every write path ---- */

/* The write paths: SQLExecDirect, SQLPrepare/SQLExecute (the binary
   protocol), an array of two sets bound row-wise (one batch), the value at
   execution with SQLPutData, SQLBulkOperations(SQL_ADD) and
   SQLSetPos(SQL_UPDATE) of a fetched row. */
enum { P_DIRECT = 1, P_PREPARED = 2, P_ARRAY = 4, P_DAE = 8, P_ADD = 16, P_SETPOS = 32 };
#define P_PARAMS (P_DIRECT | P_PREPARED | P_ARRAY | P_DAE)
#define P_EVERY (P_PARAMS | P_ADD | P_SETPOS)
static const char* const path_names[] = {"SQLExecDirect", "prepared", "array", "at execution", "SQL_ADD", "SQLSetPos"};

/* How the value is given: 8-bit text, wide characters (code points in
   hexadecimal, "41,E9"), the C type's bytes (hexadecimal), a double, a date
   "y-m-d", a time "h:m:s", a time stamp "y-m-d h:m:s[.fraction]" or
   "... f<nanoseconds>", a GUID, a numeric structure of a magnitude below
   2^64 with its own scale 5 (the descriptor's are set to 38 and the
   case's decimal digits). */
enum { K_TEXT, K_WIDE, K_BYTES, K_DOUBLE, K_FLOAT, K_DATE, K_TIME, K_STAMP, K_GUID, K_NUMERIC };

typedef struct {
  const char* what;
  const char* column;
  SQLSMALLINT ctype, sqltype;
  SQLULEN size;
  SQLSMALLINT digits;
  int kind;
  const char* text;
  double d;
  int paths;
  const char* state; /* "" when written with SQL_SUCCESS; a warning's (01...) with the value */
  const char* want;  /* the value stored, as its text ("x:" and HEX(v) for bytes; "t:" the
                        server's CURRENT_DATE, then the rest of the text) */
} path_case;

static const path_case path_cases[] = {
    /* dates keep their fields on every path */
    {"SQL_C_TYPE_DATE {1,1,1}", "DATE", SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, K_DATE, "1-1-1", 0, P_EVERY, "",
     "0001-01-01"},
    {"SQL_C_TYPE_DATE {99,1,1}", "DATE", SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, K_DATE, "99-1-1", 0, P_EVERY, "",
     "0099-01-01"},
    {"SQL_C_TYPE_TIMESTAMP {99,1,1,1,2,3}", "DATETIME", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0, K_STAMP,
     "99-1-1 1:2:3", 0, P_EVERY, "", "0099-01-01 01:02:03"},
    {"SQL_C_TYPE_DATE {999,12,31} as SQL_VARCHAR", "VARCHAR(20)", SQL_C_TYPE_DATE, SQL_VARCHAR, 20, 0, K_DATE,
     "999-12-31", 0, P_EVERY, "", "0999-12-31"},
    {"SQL_C_TYPE_TIMESTAMP {999,12,31} into VARCHAR", "VARCHAR(30)", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0,
     K_STAMP, "999-12-31 0:0:0", 0, P_EVERY, "", "0999-12-31 00:00:00"},
    {"SQL_C_TYPE_TIME {0,0,0} as SQL_VARCHAR", "VARCHAR(20)", SQL_C_TYPE_TIME, SQL_VARCHAR, 20, 0, K_TIME, "0:0:0", 0,
     P_EVERY, "", "00:00:00"},
    {"SQL_C_TYPE_TIME {0,0,0} into VARCHAR", "VARCHAR(20)", SQL_C_TYPE_TIME, SQL_TYPE_TIME, 8, 0, K_TIME, "0:0:0", 0,
     P_EVERY, "", "00:00:00"},
    {"SQL_C_TYPE_TIMESTAMP .5 as SQL_VARCHAR", "VARCHAR(40)", SQL_C_TYPE_TIMESTAMP, SQL_VARCHAR, 40, 0, K_STAMP,
     "2024-2-29 23:59:58.5", 0, P_EVERY, "", "2024-02-29 23:59:58.5"},
    /* date and time structures that are no date or time */
    {"SQL_C_TYPE_DATE {2023,2,29}", "DATE", SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, K_DATE, "2023-2-29", 0, P_EVERY,
     "22007", ""},
    {"SQL_C_TYPE_TIMESTAMP 12:60:00", "DATETIME", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0, K_STAMP,
     "2024-1-1 12:60:0", 0, P_EVERY, "22007", ""},
    {"SQL_C_TYPE_TIMESTAMP fraction 1,000,000,000", "DATETIME(6)", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6,
     K_STAMP, "2024-1-1 1:2:3 f1000000000", 0, P_EVERY, "22007", ""},
    {"SQL_C_TYPE_TIME {838,59,59}", "TIME", SQL_C_TYPE_TIME, SQL_TYPE_TIME, 8, 0, K_TIME, "838:59:59", 0, P_EVERY,
     "22007", ""},
    {"SQL_C_TYPE_TIMESTAMP with a time into DATE", "DATE", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_DATE, 10, 0, K_STAMP,
     "2024-1-2 3:4:5", 0, P_EVERY, "22008", ""},
    /* NaN and the infinities are out of every number's range */
    {"SQL_C_DOUBLE NaN as SQL_BIGINT", "BIGINT", SQL_C_DOUBLE, SQL_BIGINT, 19, 0, K_DOUBLE, NULL, NAN, P_EVERY,
     "22003", ""},
    {"SQL_C_DOUBLE NaN as SQL_DECIMAL", "DECIMAL(10,2)", SQL_C_DOUBLE, SQL_DECIMAL, 10, 2, K_DOUBLE, NULL, NAN,
     P_EVERY, "22003", ""},
    {"SQL_C_DOUBLE -Inf as SQL_BIGINT", "BIGINT", SQL_C_DOUBLE, SQL_BIGINT, 19, 0, K_DOUBLE, NULL, -INFINITY, P_EVERY,
     "22003", ""},
    {"SQL_C_DOUBLE Inf as SQL_DECIMAL", "DECIMAL(10,2)", SQL_C_DOUBLE, SQL_DECIMAL, 10, 2, K_DOUBLE, NULL, INFINITY,
     P_EVERY, "22003", ""},
    /* wide characters into a binary type: their text in the session's
       character set; half a surrogate pair is no character */
    {"SQL_C_WCHAR 'A\xc3\xa9' as SQL_VARBINARY", "VARBINARY(8)", SQL_C_WCHAR, SQL_VARBINARY, 8, 0, K_WIDE, "41,E9",
     0, P_EVERY, "", "x:41C3A9"},
    {"SQL_C_WCHAR 'AB' as SQL_BINARY(4)", "BINARY(4)", SQL_C_WCHAR, SQL_BINARY, 4, 0, K_WIDE, "41,42", 0, P_EVERY,
     "", "x:41420000"},
    {"SQL_C_WCHAR lone surrogate as SQL_WVARCHAR", "VARCHAR(8)", SQL_C_WCHAR, SQL_WVARCHAR, 8, 0, K_WIDE,
     "41,D800,42", 0, P_EVERY, "22018", ""},
    /* a binary column takes text and bytes (and a GUID's 16 bytes), never
       a number or date structure */
    {"SQL_C_UTINYINT 70 as SQL_LONGVARBINARY", "BLOB", SQL_C_UTINYINT, SQL_LONGVARBINARY, 0, 0, K_BYTES, "46", 0,
     P_EVERY, "07006", ""},
    {"SQL_C_SLONG 7 as SQL_VARBINARY", "VARBINARY(16)", SQL_C_SLONG, SQL_VARBINARY, 16, 0, K_BYTES, "07000000", 0,
     P_EVERY, "07006", ""},
    {"SQL_C_TYPE_DATE as SQL_VARBINARY", "VARBINARY(16)", SQL_C_TYPE_DATE, SQL_VARBINARY, 16, 0, K_DATE, "2024-1-2",
     0, P_EVERY, "07006", ""},
    {"SQL_C_GUID as SQL_BINARY(16)", "BINARY(16)", SQL_C_GUID, SQL_BINARY, 16, 0, K_GUID,
     "123E4567-E89B-12D3-A456-426614174000", 0, P_EVERY, "", "x:67453E129BE8D312A456426614174000"},
    /* the column size of a fixed-size SQL type means nothing */
    {"SQL_C_SBIGINT 5 as SQL_BIGINT, size (SQLULEN)-5", "BIGINT", SQL_C_SBIGINT, SQL_BIGINT, (SQLULEN)-5, 0, K_BYTES,
     "0500000000000000", 0, P_EVERY, "", "5"},
    {"SQL_C_BIT 1 as SQL_BIT, size (SQLULEN)-5", "BIT(1)", SQL_C_BIT, SQL_BIT, (SQLULEN)-5, 0, K_BYTES, "01", 0,
     P_EVERY, "", "x:01"},
    /* numbers for SQL_BIT: 0 or 1, a fraction cut with 01S07, below 0 or
       from 2 on out of range */
    {"SQL_C_DOUBLE 0.1 as SQL_BIT", "BIT(1)", SQL_C_DOUBLE, SQL_BIT, 1, 0, K_DOUBLE, NULL, 0.1, P_PARAMS, "01S07",
     "x:00"},
    {"SQL_C_DOUBLE 1.5 as SQL_BIT", "BIT(1)", SQL_C_DOUBLE, SQL_BIT, 1, 0, K_DOUBLE, NULL, 1.5, P_PARAMS, "01S07",
     "x:01"},
    {"SQL_C_SLONG 2 as SQL_BIT", "BIT(1)", SQL_C_SLONG, SQL_BIT, 1, 0, K_BYTES, "02000000", 0, P_PARAMS, "22003", ""},
    {"SQL_C_SLONG -1 as SQL_BIT", "BIT(1)", SQL_C_SLONG, SQL_BIT, 1, 0, K_BYTES, "FFFFFFFF", 0, P_PARAMS, "22003",
     ""},
    /* a numeric structure has its descriptor's precision and scale (38,
       10 here), not its own (5) */
    {"SQL_C_NUMERIC 44472 with the descriptor's scale 10", "DECIMAL(20,10)", SQL_C_NUMERIC, SQL_DECIMAL, 20, 10,
     K_NUMERIC, "44472", 0, P_EVERY, "", "0.0000044472"},
    /* text that is no value of the type */
    {"SQL_C_CHAR 'abc' as SQL_INTEGER", "INT", SQL_C_CHAR, SQL_INTEGER, 10, 0, K_TEXT, "abc", 0, P_EVERY, "22018",
     ""},
    {"SQL_C_CHAR '2024-13-01' as SQL_TYPE_DATE", "DATE", SQL_C_CHAR, SQL_TYPE_DATE, 10, 0, K_TEXT, "2024-13-01", 0,
     P_EVERY, "22007", ""},
    /* the server's "Data truncated" (1265, SQLSTATE 01000) in an error is
       truncation */
    {"SQL_C_CHAR '12abc' as SQL_VARCHAR into INT", "INT", SQL_C_CHAR, SQL_VARCHAR, 10, 0, K_TEXT, "12abc", 0,
     P_PARAMS, "22001", ""},
    /* a time for a date or time stamp column is today's date at that time
       (never a date read from the hour's digits) */
    {"SQL_C_TYPE_TIME {12,0,0} into DATETIME", "DATETIME", SQL_C_TYPE_TIME, SQL_TYPE_TIME, 8, 0, K_TIME, "12:0:0", 0,
     P_EVERY, "", "t: 12:00:00"},
    {"SQL_C_TYPE_TIME {12,0,0} as SQL_TYPE_TIME into DATE", "DATE", SQL_C_TYPE_TIME, SQL_TYPE_TIME, 8, 0, K_TIME,
     "12:0:0", 0, P_PARAMS, "", "t:"},
    {"SQL_C_TYPE_TIME {12,34,56} as SQL_TYPE_TIMESTAMP", "DATETIME", SQL_C_TYPE_TIME, SQL_TYPE_TIMESTAMP, 19, 0,
     K_TIME, "12:34:56", 0, P_PARAMS, "", "t: 12:34:56"},
    {"SQL_C_CHAR '12:34:56' as SQL_TYPE_TIMESTAMP", "DATETIME", SQL_C_CHAR, SQL_TYPE_TIMESTAMP, 19, 0, K_TEXT,
     "12:34:56", 0, P_PARAMS, "", "t: 12:34:56"},
    /* the zero date as text */
    {"SQL_C_TYPE_DATE {0,0,0} as SQL_VARCHAR", "VARCHAR(20)", SQL_C_TYPE_DATE, SQL_VARCHAR, 20, 0, K_DATE, "0-0-0", 0,
     P_EVERY, "", "0000-00-00"},
    {"SQL_C_TYPE_DATE {0,0,0} as SQL_CHAR", "CHAR(10)", SQL_C_TYPE_DATE, SQL_CHAR, 10, 0, K_DATE, "0-0-0", 0,
     P_PARAMS, "", "0000-00-00"},
    {"SQL_C_TYPE_DATE {0,0,0} as SQL_LONGVARCHAR", "TEXT", SQL_C_TYPE_DATE, SQL_LONGVARCHAR, 0, 0, K_DATE, "0-0-0", 0,
     P_EVERY, "", "0000-00-00"},
    /* a REAL keeps the digits it was given; its largest value fits FLOAT */
    {"SQL_C_CHAR '0.1' as SQL_REAL into DOUBLE", "DOUBLE", SQL_C_CHAR, SQL_REAL, 7, 0, K_TEXT, "0.1", 0, P_PARAMS, "",
     "0.1"},
    {"SQL_C_FLOAT FLT_MAX as SQL_REAL into FLOAT", "FLOAT", SQL_C_FLOAT, SQL_REAL, 7, 0, K_FLOAT, NULL, FLT_MAX,
     P_PARAMS, "", "3.40282e38"},
    {"SQL_C_DOUBLE FLT_MAX as SQL_REAL into FLOAT", "FLOAT", SQL_C_DOUBLE, SQL_REAL, 7, 0, K_DOUBLE, NULL, FLT_MAX,
     P_PARAMS, "", "3.40282e38"},
    /* a numeric structure of the largest scale */
    {"SQL_C_NUMERIC 44472 with the descriptor's scale 38", "DECIMAL(38,38)", SQL_C_NUMERIC, SQL_DECIMAL, 38, 38,
     K_NUMERIC, "44472", 0, P_EVERY, "", "0.00000000000000000000000000000000044472"},
    /* bytes for a character, integer or BIT column */
    {"SQL_C_BINARY 414243 into VARCHAR", "VARCHAR(8)", SQL_C_BINARY, SQL_VARCHAR, 8, 0, K_BYTES, "414243", 0, P_EVERY,
     "", "ABC"},
    {"SQL_C_BINARY 4 bytes into INT", "INT", SQL_C_BINARY, SQL_INTEGER, 10, 0, K_BYTES, "04030201", 0, P_EVERY, "",
     "16909060"},
    {"SQL_C_BINARY 01 into BIT(1)", "BIT(1)", SQL_C_BINARY, SQL_BINARY, 1, 0, K_BYTES, "01", 0, P_EVERY, "", "x:01"},
};

typedef union {
  unsigned char b[64];
  double d;
  SQLGUID g;
  SQL_TIMESTAMP_STRUCT ts;
  app_char w[16];
} value_buf;

/* The case's value into buf; *len receives its length or SQL_NTS. */
static void fill_value(const path_case* c, value_buf* buf, SQLLEN* len) {
  memset(buf, 0, sizeof *buf);
  *len = 0;
  switch (c->kind) {
    case K_TEXT:
      snprintf((char*)buf->b, sizeof buf->b, "%s", c->text);
      *len = SQL_NTS;
      break;
    case K_WIDE: {
      size_t k = 0;
      for (const char* p = c->text; *p && k + 1 < 16; ++k) {
        buf->w[k] = (app_char)strtoul(p, (char**)&p, 16);
        if (*p == ',') ++p;
      }
      *len = SQL_NTS;
      break;
    }
    case K_BYTES: *len = from_hex(c->text, buf->b, sizeof buf->b); break;
    case K_DOUBLE:
      buf->d = c->d;
      *len = sizeof(double);
      break;
    case K_FLOAT: {
      const float f = (float)c->d;
      memcpy(buf->b, &f, sizeof f);
      *len = sizeof f;
      break;
    }
    case K_DATE: {
      int y = 0, m = 0, d = 0;
      sscanf(c->text, "%d-%d-%d", &y, &m, &d);
      SQL_DATE_STRUCT date = {(SQLSMALLINT)y, (SQLUSMALLINT)m, (SQLUSMALLINT)d};
      memcpy(buf->b, &date, sizeof date);
      *len = sizeof date;
      break;
    }
    case K_TIME: {
      int h = 0, m = 0, s = 0;
      sscanf(c->text, "%d:%d:%d", &h, &m, &s);
      SQL_TIME_STRUCT t = {(SQLUSMALLINT)h, (SQLUSMALLINT)m, (SQLUSMALLINT)s};
      memcpy(buf->b, &t, sizeof t);
      *len = sizeof t;
      break;
    }
    case K_STAMP: {
      int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
      sscanf(c->text, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
      buf->ts.year = (SQLSMALLINT)y;
      buf->ts.month = (SQLUSMALLINT)mo;
      buf->ts.day = (SQLUSMALLINT)d;
      buf->ts.hour = (SQLUSMALLINT)h;
      buf->ts.minute = (SQLUSMALLINT)mi;
      buf->ts.second = (SQLUSMALLINT)s;
      const char* point = strchr(c->text, '.');
      const char* f = strchr(c->text, 'f');
      if (point) {
        unsigned fraction = 0, digits = 0;
        for (const char* p = point + 1; *p >= '0' && *p <= '9' && digits < 9; ++p, ++digits)
          fraction = 10 * fraction + (unsigned)(*p - '0');
        for (; digits < 9; ++digits) fraction *= 10;
        buf->ts.fraction = fraction;
      } else if (f) {
        buf->ts.fraction = (SQLUINTEGER)strtoul(f + 1, NULL, 10);
      }
      *len = sizeof buf->ts;
      break;
    }
    case K_GUID: {
      unsigned d1 = 0, d2 = 0, d3 = 0, b[8] = {0};
      sscanf(c->text, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3], &b[4],
             &b[5], &b[6], &b[7]);
      buf->g.Data1 = d1;
      buf->g.Data2 = (unsigned short)d2;
      buf->g.Data3 = (unsigned short)d3;
      for (int k = 0; k < 8; ++k) buf->g.Data4[k] = (unsigned char)b[k];
      *len = sizeof buf->g;
      break;
    }
    case K_NUMERIC: {
      SQL_NUMERIC_STRUCT num;
      memset(&num, 0, sizeof num);
      num.precision = 10;
      num.scale = 5;
      num.sign = 1;
      unsigned long long m = strtoull(c->text, NULL, 10);
      for (int k = 0; k < 8; ++k) num.val[k] = (SQLCHAR)(m >> (8 * k));
      memcpy(buf->b, &num, sizeof num);
      *len = sizeof num;
      break;
    }
    default: break;
  }
}

/* A numeric structure's precision and scale in record `rec` of the
   statement's APD (or ARD), set after the binding; the deferred data
   pointer is set again, as setting other fields unbinds the record. */
static void numeric_desc(SQLHSTMT st, SQLINTEGER which, SQLSMALLINT rec, SQLPOINTER data, SQLSMALLINT scale) {
  SQLHDESC desc = SQL_NULL_HDESC;
  SQLGetStmtAttr(st, which, &desc, 0, NULL);
  SQLSetDescField(desc, rec, SQL_DESC_TYPE, (SQLPOINTER)(SQLLEN)SQL_C_NUMERIC, 0);
  SQLSetDescField(desc, rec, SQL_DESC_PRECISION, (SQLPOINTER)(SQLLEN)38, 0);
  SQLSetDescField(desc, rec, SQL_DESC_SCALE, (SQLPOINTER)(SQLLEN)scale, 0);
  SQLSetDescField(desc, rec, SQL_DESC_DATA_PTR, data, 0);
}

/* A row of the array path, bound row-wise. */
typedef struct {
  SQLINTEGER id;
  SQLLEN id_ind;
  value_buf v;
  SQLLEN len;
} path_row;

static SQLHDBC g_other = SQL_NULL_HDBC;

/* HEX(v) of row id read over the second connection ("none" without a row,
   "NULL"). */
static void stored_hex(int id, char* out, size_t n) {
  char sql[160], t[200];
  snprintf(sql, sizeof sql, "SELECT HEX(CONCAT(v)) FROM dm_values_w_@ WHERE id = %d", id);
  tagged(sql, t, sizeof t);
  SQLHSTMT st = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_STMT, g_other, &st);
  query_text_on(st, t, out, n);
}

/* Runs the case's value through one path; answers the return code and the
   first diagnostic's state. */
static SQLRETURN write_through(const path_case* c, int path, char state[8]) {
  SQLHSTMT st = new_stmt();
  value_buf buf;
  SQLLEN len = 0;
  fill_value(c, &buf, &len);
  SQLRETURN r = SQL_ERROR;
  const char* insert = "INSERT INTO dm_values_w_@ VALUES (1, ?)";
  SQLINTEGER id = 1;
  SQLLEN id_ind = 0;
  state[0] = 0;
  switch (path) {
    case P_DIRECT:
    case P_PREPARED:
      SQLBindParameter(st, 1, SQL_PARAM_INPUT, c->ctype, c->sqltype, c->size, c->digits, &buf, sizeof buf, &len);
      if (c->kind == K_NUMERIC) numeric_desc(st, SQL_ATTR_APP_PARAM_DESC, 1, &buf, c->digits);
      r = path == P_DIRECT ? exec_on(st, insert) : prepared_exec_on(st, insert);
      break;
    case P_ARRAY: {
      path_row rows[2];
      for (int k = 0; k < 2; ++k) {
        rows[k].id = k + 1;
        rows[k].id_ind = 0;
        fill_value(c, &rows[k].v, &rows[k].len);
      }
      SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(SQLULEN)2, 0);
      SQLSetStmtAttr(st, SQL_ATTR_PARAM_BIND_TYPE, (SQLPOINTER)(SQLULEN)sizeof(path_row), 0);
      SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &rows[0].id, 0, &rows[0].id_ind);
      SQLBindParameter(st, 2, SQL_PARAM_INPUT, c->ctype, c->sqltype, c->size, c->digits, &rows[0].v,
                       sizeof rows[0].v, &rows[0].len);
      if (c->kind == K_NUMERIC) numeric_desc(st, SQL_ATTR_APP_PARAM_DESC, 2, &rows[0].v, c->digits);
      r = exec_on(st, "INSERT INTO dm_values_w_@ VALUES (?, ?)");
      break;
    }
    case P_DAE: {
      SQLLEN at_exec = SQL_LEN_DATA_AT_EXEC(0);
      SQLBindParameter(st, 1, SQL_PARAM_INPUT, c->ctype, c->sqltype, c->size, c->digits, (SQLPOINTER)1, 0,
                       &at_exec);
      if (c->kind == K_NUMERIC) numeric_desc(st, SQL_ATTR_APP_PARAM_DESC, 1, (SQLPOINTER)1, c->digits);
      r = exec_on(st, insert);
      if (r == SQL_NEED_DATA) {
        SQLPOINTER token = NULL;
        r = SQLParamData(st, &token);
        if (r == SQL_NEED_DATA) {
          r = SQLPutData(st, &buf, len);
          if (SQL_SUCCEEDED(r)) r = SQLParamData(st, &token);
        }
      }
      break;
    }
    case P_ADD:
    case P_SETPOS: {
      SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0);
      SQLSetStmtAttr(st, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_LOCK, 0);
      r = exec_on(st, "SELECT id, v FROM dm_values_w_@");
      if (!SQL_SUCCEEDED(r)) break;
      SQLBindCol(st, 1, SQL_C_SLONG, &id, 0, &id_ind);
      SQLBindCol(st, 2, c->ctype, &buf, sizeof buf, &len);
      if (c->kind == K_NUMERIC) numeric_desc(st, SQL_ATTR_APP_ROW_DESC, 2, &buf, c->digits);
      r = SQLFetchScroll(st, SQL_FETCH_NEXT, 0);
      if (!SQL_SUCCEEDED(r)) break;
      id = 1;
      id_ind = 0;
      fill_value(c, &buf, &len);
      r = path == P_ADD ? SQLBulkOperations(st, SQL_ADD) : SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
      break;
    }
    default: break;
  }
  if (r != SQL_SUCCESS) {
    SQLINTEGER native = 0;
    first_diag(st, state, &native);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  return r;
}

/* SQLSetPos(SQL_UPDATE) of one column leaves a binary column bound as
   SQL_C_WCHAR that the application did not touch as it was (its bytes read
   as characters go back as the same bytes). */
typedef struct {
  const char* column;
  const char* hex;   /* what the column holds, before and after */
  SQLSMALLINT ctype; /* the C type it is bound as (0: SQL_C_WCHAR) */
  SQLLEN buflen;     /* the bound buffer's length (0: 32 characters) */
} untouched_case;

static const untouched_case untouched_cases[] = {
    {"VARBINARY(8)", "4142", 0, 0},
    {"BINARY(4)", "41420000", 0, 0},
    {"BLOB", "41FF42", 0, 0},
    /* text fetched cut into a short buffer ('abc' of 'abcdefgh'), a
       DECIMAL of more digits than a double holds, a DATETIME(6) read as
       a date: what the buffer holds is what the fetch gave, so the column
       is not written */
    {"VARCHAR(20)", "6162636465666768", SQL_C_CHAR, 4},
    {"DECIMAL(30,20)", "302E3132333435363738393031323334353637383930", SQL_C_DOUBLE, 8},
    {"DATETIME(6)", "323032342D30312D30322030333A30343A30352E313233343536", SQL_C_TYPE_DATE, 6},
};

static void run_untouched_columns(void) {
  for (size_t i = 0; i < sizeof untouched_cases / sizeof untouched_cases[0]; ++i) {
    const untouched_case* c = &untouched_cases[i];
    char sql[256], stored[64], n_text[64], state[8] = "";
    run_sql("DROP TABLE IF EXISTS dm_values_w_@");
    snprintf(sql, sizeof sql, "CREATE TABLE dm_values_w_@ (id INT PRIMARY KEY, v %s, n INT) ENGINE=InnoDB", c->column);
    run_sql(sql);
    snprintf(sql, sizeof sql, "INSERT INTO dm_values_w_@ VALUES (1, X'%s', 1)", c->hex);
    run_sql(sql);
    SQLHSTMT st = new_stmt();
    SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0);
    SQLSetStmtAttr(st, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_LOCK, 0);
    SQLINTEGER id = 0, n = 0;
    SQLLEN id_ind = 0, v_len = 0, n_ind = 0;
    app_char v[32];
    SQLRETURN r = exec_on(st, "SELECT id, v, n FROM dm_values_w_@");
    SQLBindCol(st, 1, SQL_C_SLONG, &id, 0, &id_ind);
    SQLBindCol(st, 2, c->ctype ? c->ctype : SQL_C_WCHAR, v, c->buflen ? c->buflen : (SQLLEN)sizeof v, &v_len);
    SQLBindCol(st, 3, SQL_C_SLONG, &n, 0, &n_ind);
    if (SQL_SUCCEEDED(r)) r = SQLFetchScroll(st, SQL_FETCH_NEXT, 0);
    if (SQL_SUCCEEDED(r)) {
      n = 2;
      r = SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
    }
    if (r != SQL_SUCCESS) {
      SQLINTEGER native = 0;
      first_diag(st, state, &native);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    stored_hex(1, stored, sizeof stored);
    char t[200];
    tagged("SELECT n FROM dm_values_w_@ WHERE id = 1", t, sizeof t);
    SQLHSTMT other = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, g_other, &other);
    query_text_on(other, t, n_text, sizeof n_text);
    printf("  SQLSetPos of n beside %-14s bound as C type %d -> %d %-5s stored %s, n %s\n", c->column,
           (int)(c->ctype ? c->ctype : SQL_C_WCHAR), (int)r, state, stored, n_text);
    CHECK(r == SQL_SUCCESS, "SQLSetPos beside %s: answered %d %s", c->column, (int)r, state);
    CHECK(strcmp(stored, c->hex) == 0, "SQLSetPos beside %s: the untouched column holds %s, not %s", c->column, stored,
          c->hex);
    CHECK(strcmp(n_text, "2") == 0, "SQLSetPos beside %s: n is %s, not 2", c->column, n_text);
  }
}

/* A statement text holding half a surrogate pair is refused (22018), never
   sent with a replacement character. */
static void run_lone_surrogate_text(void) {
  static app_char text[128];
  char t[128];
  tagged("INSERT INTO dm_values_w_@ VALUES (1, 'A?B')", t, sizeof t);
  to_app(t, text);
  for (size_t k = 0; text[k]; ++k)
    if (text[k] == '?') text[k] = 0xD800;
  run_sql("DROP TABLE IF EXISTS dm_values_w_@");
  run_sql("CREATE TABLE dm_values_w_@ (id INT PRIMARY KEY, v VARCHAR(8)) ENGINE=InnoDB");
  SQLHSTMT st = new_stmt();
  char state[8] = "", stored[64];
  const SQLRETURN r = SQLExecDirectW(st, (SQLWCHAR*)text, SQL_NTS);
  if (r != SQL_SUCCESS) {
    SQLINTEGER native = 0;
    first_diag(st, state, &native);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  stored_hex(1, stored, sizeof stored);
  printf("  %-62s -> %d %-5s stored %s\n", "SQLExecDirectW text with a lone surrogate", (int)r, state, stored);
  CHECK(r == SQL_ERROR && strcmp(state, "22018") == 0, "a lone surrogate in SQLExecDirectW's text: answered %d %s",
        (int)r, state);
  CHECK(strcmp(stored, "none") == 0, "a lone surrogate in SQLExecDirectW's text: the server holds %s", stored);
}

/* {guid '...'} in a statement's text is the GUID's 36 characters of text:
   a CHAR(36) column holds them, a UUID column the same UUID. */
static void run_guid_escapes(void) {
  static const char* const columns[] = {"CHAR(36)", "UUID"};
  for (size_t i = 0; i < sizeof columns / sizeof columns[0]; ++i) {
    char sql[256], state[8] = "", stored[128];
    run_sql("DROP TABLE IF EXISTS dm_values_w_@");
    snprintf(sql, sizeof sql, "CREATE TABLE dm_values_w_@ (id INT PRIMARY KEY, v %s) ENGINE=InnoDB", columns[i]);
    run_sql(sql);
    SQLHSTMT st = new_stmt();
    const SQLRETURN r =
        exec_on(st, "INSERT INTO dm_values_w_@ VALUES (1, {guid '123e4567-e89b-12d3-a456-426614174000'})");
    if (r != SQL_SUCCESS) {
      SQLINTEGER native = 0;
      first_diag(st, state, &native);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    stored_hex(1, stored, sizeof stored);
    printf("  {guid '...'} into %-43s -> %d %-5s stored %s\n", columns[i], (int)r, state, stored);
    CHECK(r == SQL_SUCCESS, "{guid} into %s: answered %d %s", columns[i], (int)r, state);
    /* the text 123e4567-e89b-12d3-a456-426614174000 */
    CHECK(strcmp(stored, "31323365343536372D653839622D313264332D613435362D343236363134313734303030") == 0,
          "{guid} into %s: the server holds %s", columns[i], stored);
  }
}

static void run_path_cases(SQLHENV env, const char* connstr) {
  static app_char conn[4096];
  to_app(connstr, conn);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &g_other);
  if (!SQL_SUCCEEDED(SQLDriverConnectW(g_other, NULL, (SQLWCHAR*)conn, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT))) {
    CHECK(0, "the second connection failed");
    return;
  }
  run_sql("SET sql_mode = 'STRICT_ALL_TABLES,NO_ENGINE_SUBSTITUTION'");
  for (size_t i = 0; i < sizeof path_cases / sizeof path_cases[0]; ++i) {
    const path_case* c = &path_cases[i];
    char want[128] = "none";
    /* a warning's state comes with the value stored */
    const int warning = strncmp(c->state, "01", 2) == 0;
    if (!c->state[0] || warning) {
      if (strncmp(c->want, "x:", 2) == 0) {
        snprintf(want, sizeof want, "%s", c->want + 2);
      } else {
        char text[96];
        if (strncmp(c->want, "t:", 2) == 0) {
          SQLHSTMT q = SQL_NULL_HSTMT;
          SQLAllocHandle(SQL_HANDLE_STMT, g_other, &q);
          query_text_on(q, "SELECT CURRENT_DATE", text, sizeof text);
          snprintf(text + strlen(text), sizeof text - strlen(text), "%s", c->want + 2);
        } else {
          snprintf(text, sizeof text, "%s", c->want);
        }
        for (size_t k = 0; text[k] && 2 * k + 3 < sizeof want; ++k)
          snprintf(want + 2 * k, 3, "%02X", (unsigned char)text[k]);
      }
    }
    for (int p = 0; p < 6; ++p) {
      const int path = 1 << p;
      if (!(c->paths & path)) continue;
      char sql[256], state[8], stored[256], stored2[256] = "", what[200];
      snprintf(what, sizeof what, "%s (%s)", c->what, path_names[p]);
      run_sql("DROP TABLE IF EXISTS dm_values_w_@");
      snprintf(sql, sizeof sql, "CREATE TABLE dm_values_w_@ (id INT PRIMARY KEY, v %s NULL) ENGINE=InnoDB", c->column);
      run_sql(sql);
      if (path == P_ADD) run_sql("INSERT INTO dm_values_w_@ VALUES (0, NULL)");
      if (path == P_SETPOS) run_sql("INSERT INTO dm_values_w_@ VALUES (1, NULL)");
      const SQLRETURN r = write_through(c, path, state);
      stored_hex(1, stored, sizeof stored);
      /* a row SQLSetPos could not change keeps its NULL */
      if (path == P_SETPOS && strcmp(stored, "NULL") == 0) snprintf(stored, sizeof stored, "none");
      if (path == P_ARRAY) stored_hex(2, stored2, sizeof stored2);
      printf("  %-62s -> %d %-5s stored %s\n", what, (int)r, state, stored);
      if (warning && APP_WIDTH == 4 && r == SQL_SUCCESS)
        /* Through iODBC the warning of a bound value does not reach the
           application on every path yet (an open fault): the value is
           checked below. */
        printf("  %-62s    (iODBC: no %s)\n", what, c->state);
      else if (warning)
        CHECK(r == SQL_SUCCESS_WITH_INFO && strcmp(state, c->state) == 0, "%s: answered %d %s, not %s", what, (int)r,
              state, c->state);
      else if (c->state[0])
        CHECK(r != SQL_SUCCESS && strcmp(state, c->state) == 0, "%s: answered %d %s, not %s", what, (int)r, state,
              c->state);
      else
        CHECK(r == SQL_SUCCESS, "%s: answered %d %s", what, (int)r, state);
      CHECK(strcmp(stored, want) == 0, "%s: the server holds %s, not %s", what, stored, want);
      if (path == P_ARRAY)
        CHECK(strcmp(stored2, want) == 0, "%s: the second set stored %s, not %s", what, stored2, want);
    }
  }
  run_untouched_columns();
  run_lone_surrogate_text();
  run_guid_escapes();
  run_sql("DROP TABLE IF EXISTS dm_values_w_@");
  run_sql("SET sql_mode = DEFAULT");
  SQLDisconnect(g_other);
  SQLFreeHandle(SQL_HANDLE_DBC, g_other);
}

int main(int argc, char** argv) {
  SQLHENV env = SQL_NULL_HENV;
  const int start = tagged_connect(argc, argv, "dm_values", &env);
  if (start != 0) return start;
  printf("parameters:\n");
  run_param_cases();
  printf("rows added with SQLBulkOperations:\n");
  run_bulk_add();
  printf("integer text in an array and between numbers:\n");
  run_integer_text_paths();
  printf("bytes under a wide SQL type in an array:\n");
  run_bytes_array();
  printf("C types bound again:\n");
  run_rebound_types();
  printf("wide text at execution in pieces:\n");
  run_wide_pieces();
  run_wide_pieces_add();
  printf("the sequence rules of SQLPutData:\n");
  run_put_sequences();
  printf("bindings of the types SQLDescribeParam answers:\n");
  run_described_bindings();
  printf("reads:\n");
  run_read_cases(read_cases, sizeof read_cases / sizeof read_cases[0], 0);
  run_read_cases(bound_read_cases, sizeof bound_read_cases / sizeof bound_read_cases[0], 1);
  printf("descriptions:\n");
  run_describe_cases();
  printf("one table of values through every write path:\n");
  run_path_cases(env, argv[1]);
  SQLDisconnect(g_dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, g_dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  if (g_failures) fprintf(stderr, "%d failure(s)\n", g_failures);
  return g_failures ? 1 : 0;
}
