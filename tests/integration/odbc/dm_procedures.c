/* Stored procedures and the texts around them, through a driver manager
   (unixODBC or iODBC, chosen at link time) against the harness's MariaDB.
   Four tables of cases and one sequence:
   - output parameters: a procedure (or a function) records each run in a
     side table and sets one OUT or INOUT parameter (or returns a value); the {call} is executed directly,
     then prepared and executed, then directly with the procedure's input
     sent at execution (SQLParamData ends it), and each execution must answer the case's return code and
     SQLSTATE with the value in the application's buffer as the procedure
     set it (converted by ODBC's rules into the C type, not cut to the SQL
     type the application named), while the side table shows how often the
     procedure ran (never more than the executions that answered for it);
   - a {call} after a text of fewer markers on the same statement: the
     bindings of the parameters beyond them stand, and the call reads its
     output value;
   - values sent at execution in a {call} whose input-output parameter comes
     before its input: each reaches its own place, in every execution;
   - the LIKE escape clause {escape 'c'} for several characters, with and
     without NO_BACKSLASH_ESCAPES;
   - SQLNativeSql: the text it returns, run as it stands, gives what the
     statement with its escapes gives;
   - output values that wait for a procedure's results to end stay the
     statement's own while other statements run CALLs, and the
     application's own variables keep their values;
   - a CALL array whose procedure fails for one set goes on with the sets
     after it, with a result or without;
   - the fetch that ends the first result of a CALL or a batch answers
     before the next result exists: the procedure still waits for a lock
     the program's second connection holds, and SQLMoreResults waits for
     the next result once the lock is let go.
   Usage: dm_procedures <connection string with database> <tag>
   The procedures and tables carry the tag, so that runs through both
   managers do not collide. */
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>

#include "dm_tagged.h"

static const char* g_connstr;

/* ---- output parameters ---- */

#if APP_WIDTH == 4
/* iODBC's SQLExecute and SQLExecDirect answer SQL_SUCCESS where the driver
   answered SQL_SUCCESS_WITH_INFO (the answer of the manager's own work on the
   parameters takes its place); the warning's record stays for the
   application to read, through the SQLNumResultCols the manager calls in
   between. Its SQLParamData hands on the driver's answer. */
#define EXECUTE_ANSWERS_WARNINGS 0
#else
#define EXECUTE_ANSWERS_WARNINGS 1
#endif

typedef struct {
  const char* what;
  const char* decl; /* the second parameter of the procedure, or "RETURNS type" */
  const char* body; /* sets a */
  SQLSMALLINT io;   /* SQL_PARAM_OUTPUT or SQL_PARAM_INPUT_OUTPUT */
  SQLSMALLINT ctype, sqltype;
  SQLULEN size;
  SQLSMALLINT digits;
  SQLLEN buflen;     /* 0: the buffer's whole size */
  const char* input; /* INPUT_OUTPUT: the value sent (as the C type reads it) */
  SQLRETURN rc;      /* each execution's answer */
  const char* state; /* its first SQLSTATE ("" for none) */
  int runs;          /* rows the procedure adds to the side table per execution */
  const char* value; /* the buffer's value as text ("-" when not looked at) */
} out_case;

static const out_case out_cases[] = {
    /* values the old read-back cast to the bound SQL type cut or wrapped */
    {"DECIMAL(20,6) as SQL_DECIMAL(10,2)", "OUT a DECIMAL(20,6)", "SET a = 12345678901234.123456", SQL_PARAM_OUTPUT,
     SQL_C_CHAR, SQL_DECIMAL, 10, 2, 0, NULL, SQL_SUCCESS, "", 1, "12345678901234.123456"},
    {"DECIMAL(20,6) as SQL_DECIMAL(0)", "OUT a DECIMAL(20,6)", "SET a = 12345678901234.123456", SQL_PARAM_OUTPUT,
     SQL_C_CHAR, SQL_DECIMAL, 0, 0, 0, NULL, SQL_SUCCESS, "", 1, "12345678901234.123456"},
    {"DECIMAL 2.5 as SQL_DECIMAL(10,0) text", "OUT a DECIMAL(5,1)", "SET a = 2.5", SQL_PARAM_OUTPUT, SQL_C_CHAR,
     SQL_DECIMAL, 10, 0, 0, NULL, SQL_SUCCESS, "", 1, "2.5"},
    {"BIGINT UNSIGNED max as SQL_BIGINT text", "OUT a BIGINT UNSIGNED", "SET a = 18446744073709551615",
     SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_BIGINT, 20, 0, 0, NULL, SQL_SUCCESS, "", 1, "18446744073709551615"},
    {"BIGINT UNSIGNED max into SQL_C_UBIGINT", "OUT a BIGINT UNSIGNED", "SET a = 18446744073709551615",
     SQL_PARAM_OUTPUT, SQL_C_UBIGINT, SQL_BIGINT, 20, 0, 0, NULL, SQL_SUCCESS, "", 1, "18446744073709551615"},
    {"BIGINT UNSIGNED max into SQL_C_SLONG", "OUT a BIGINT UNSIGNED", "SET a = 18446744073709551615",
     SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, 0, NULL, SQL_ERROR, "22003", 1, "-"},
    {"SMALLINT 300 into SQL_C_STINYINT", "OUT a SMALLINT", "SET a = 300", SQL_PARAM_OUTPUT, SQL_C_STINYINT,
     SQL_SMALLINT, 5, 0, 0, NULL, SQL_ERROR, "22003", 1, "-"},
    {"DECIMAL 2.5 into SQL_C_SLONG", "OUT a DECIMAL(5,1)", "SET a = 2.5", SQL_PARAM_OUTPUT, SQL_C_SLONG,
     SQL_INTEGER, 10, 0, 0, NULL, SQL_SUCCESS_WITH_INFO, "01S07", 1, "2"},
    {"TIME(6) as SQL_TYPE_TIME text", "OUT a TIME(6)", "SET a = '12:34:56.123456'", SQL_PARAM_OUTPUT, SQL_C_CHAR,
     SQL_TYPE_TIME, 15, 6, 0, NULL, SQL_SUCCESS, "", 1, "12:34:56.123456"},
    {"DATETIME(6) into SQL_C_TYPE_TIMESTAMP", "OUT a DATETIME(6)", "SET a = '2024-02-29 23:59:58.654321'",
     SQL_PARAM_OUTPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6, 0, NULL, SQL_SUCCESS, "", 1,
     "2024-02-29 23:59:58.654321000"},
    /* a number's text into a short buffer: its whole digits or 22003 */
    {"DECIMAL(20,6) into 8 bytes", "OUT a DECIMAL(20,6)", "SET a = 12345678901234.123456", SQL_PARAM_OUTPUT,
     SQL_C_CHAR, SQL_DECIMAL, 20, 6, 8, NULL, SQL_ERROR, "22003", 1, "-"},
    {"DECIMAL(20,6) into 18 bytes", "OUT a DECIMAL(20,6)", "SET a = 12345678901234.123456", SQL_PARAM_OUTPUT,
     SQL_C_CHAR, SQL_DECIMAL, 20, 6, 18, NULL, SQL_SUCCESS_WITH_INFO, "01004", 1, "12345678901234.12"},
    {"INT -70000 into 4 bytes", "OUT a INT", "SET a = -70000", SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_INTEGER, 10, 0, 4,
     NULL, SQL_ERROR, "22003", 1, "-"},
    {"DOUBLE 1e300 into 4 bytes", "OUT a DOUBLE", "SET a = 1e300", SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_DOUBLE, 15, 0,
     4, NULL, SQL_ERROR, "22003", 1, "-"},
    {"DECIMAL(20,6) into 8 wide characters", "OUT a DECIMAL(20,6)", "SET a = 12345678901234.123456",
     SQL_PARAM_OUTPUT, SQL_C_WCHAR, SQL_DECIMAL, 20, 6, 8 * APP_WIDTH, NULL, SQL_ERROR, "22003", 1, "-"},
    /* a date or a time into text: cut only in its fraction, else 22003 */
    {"DATE into 5 bytes", "OUT a DATE", "SET a = '2024-02-29'", SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_TYPE_DATE, 10, 0, 5,
     NULL, SQL_ERROR, "22003", 1, "-"},
    {"DATE into 10 wide characters", "OUT a DATE", "SET a = '2024-02-29'", SQL_PARAM_OUTPUT, SQL_C_WCHAR,
     SQL_TYPE_DATE, 10, 0, 10 * APP_WIDTH, NULL, SQL_ERROR, "22003", 1, "-"},
    {"TIME into 8 bytes", "OUT a TIME", "SET a = '12:34:56'", SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_TYPE_TIME, 8, 0, 8,
     NULL, SQL_ERROR, "22003", 1, "-"},
    {"TIME(6) into 12 bytes", "OUT a TIME(6)", "SET a = '12:34:56.123456'", SQL_PARAM_OUTPUT, SQL_C_CHAR,
     SQL_TYPE_TIME, 15, 6, 12, NULL, SQL_SUCCESS_WITH_INFO, "01004", 1, "12:34:56.12"},
    {"VARCHAR 'abcdef' into 4 bytes", "OUT a VARCHAR(20)", "SET a = 'abcdef'", SQL_PARAM_OUTPUT, SQL_C_CHAR,
     SQL_VARCHAR, 20, 0, 4, NULL, SQL_SUCCESS_WITH_INFO, "01004", 1, "abc"},
    /* SQL_TINYINT in every direction and C type */
    {"TINYINT into SQL_C_STINYINT", "OUT a TINYINT", "SET a = -7", SQL_PARAM_OUTPUT, SQL_C_STINYINT, SQL_TINYINT,
     3, 0, 0, NULL, SQL_SUCCESS, "", 1, "-7"},
    {"TINYINT into SQL_C_SLONG", "OUT a TINYINT", "SET a = 7", SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_TINYINT, 3, 0, 0,
     NULL, SQL_SUCCESS, "", 1, "7"},
    {"TINYINT into SQL_C_CHAR", "OUT a TINYINT", "SET a = 127", SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_TINYINT, 3, 0, 0,
     NULL, SQL_SUCCESS, "", 1, "127"},
    {"TINYINT INOUT SQL_C_SLONG", "INOUT a TINYINT", "SET a = a + 1", SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG,
     SQL_TINYINT, 3, 0, 0, "5", SQL_SUCCESS, "", 1, "6"},
    {"TINYINT INOUT SQL_C_CHAR", "INOUT a TINYINT", "SET a = a * 2", SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR,
     SQL_TINYINT, 3, 0, 0, "-60", SQL_SUCCESS, "", 1, "-120"},
    /* every SQL type there and back as text (INPUT_OUTPUT, SET a = a) */
    {"INOUT SQL_BIT", "INOUT a BIT(1)", "SET a = a", SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_BIT, 1, 0, 0, "1",
     SQL_SUCCESS, "", 1, "1"},
    {"INOUT SQL_TINYINT", "INOUT a TINYINT", "SET a = a", SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_TINYINT, 3, 0, 0,
     "-5", SQL_SUCCESS, "", 1, "-5"},
    {"INOUT SQL_SMALLINT", "INOUT a SMALLINT", "SET a = a", SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_SMALLINT, 5, 0,
     0, "-300", SQL_SUCCESS, "", 1, "-300"},
    {"INOUT SQL_INTEGER", "INOUT a INT", "SET a = a", SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_INTEGER, 10, 0, 0,
     "-70000", SQL_SUCCESS, "", 1, "-70000"},
    {"INOUT SQL_BIGINT", "INOUT a BIGINT", "SET a = a", SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_BIGINT, 19, 0, 0,
     "-9223372036854775808", SQL_SUCCESS, "", 1, "-9223372036854775808"},
    {"INOUT SQL_REAL", "INOUT a FLOAT", "SET a = a", SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_REAL, 7, 0, 0, "1.5",
     SQL_SUCCESS, "", 1, "1.5"},
    {"INOUT SQL_FLOAT", "INOUT a DOUBLE", "SET a = a", SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_FLOAT, 15, 0, 0,
     "2.25", SQL_SUCCESS, "", 1, "2.25"},
    {"INOUT SQL_DOUBLE", "INOUT a DOUBLE", "SET a = a", SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_DOUBLE, 15, 0, 0,
     "0.1", SQL_SUCCESS, "", 1, "0.1"},
    {"INOUT SQL_DECIMAL", "INOUT a DECIMAL(10,3)", "SET a = a", SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_DECIMAL,
     10, 3, 0, "-1.250", SQL_SUCCESS, "", 1, "-1.250"},
    {"INOUT SQL_NUMERIC", "INOUT a DECIMAL(10,3)", "SET a = a", SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_NUMERIC,
     10, 3, 0, "7.5", SQL_SUCCESS, "", 1, "7.500"},
    {"INOUT SQL_CHAR", "INOUT a CHAR(5)", "SET a = a", SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_CHAR, 5, 0, 0, "ab",
     SQL_SUCCESS, "", 1, "ab"},
    {"INOUT SQL_VARCHAR", "INOUT a VARCHAR(10)", "SET a = CONCAT(a, '!')", SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR,
     SQL_VARCHAR, 10, 0, 0, "abc", SQL_SUCCESS, "", 1, "abc!"},
    {"INOUT SQL_LONGVARCHAR", "INOUT a TEXT", "SET a = CONCAT(a, '!')", SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR,
     SQL_LONGVARCHAR, 65535, 0, 0, "long", SQL_SUCCESS, "", 1, "long!"},
    {"INOUT SQL_WCHAR", "INOUT a CHAR(5)", "SET a = a", SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_WCHAR, 5, 0, 0,
     "wc", SQL_SUCCESS, "", 1, "wc"},
    {"INOUT SQL_WVARCHAR", "INOUT a VARCHAR(10)", "SET a = CONCAT(a, '!')", SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR,
     SQL_WVARCHAR, 10, 0, 0, "wv", SQL_SUCCESS, "", 1, "wv!"},
    {"INOUT SQL_WLONGVARCHAR", "INOUT a TEXT", "SET a = CONCAT(a, '!')", SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR,
     SQL_WLONGVARCHAR, 65535, 0, 0, "wl", SQL_SUCCESS, "", 1, "wl!"},
    {"INOUT SQL_BINARY", "INOUT a BINARY(2)", "SET a = a", SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_BINARY, 2, 0, 0,
     "AB", SQL_SUCCESS, "", 1, "AB"},
    {"INOUT SQL_VARBINARY", "INOUT a VARBINARY(8)", "SET a = CONCAT(a, 'z')", SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR,
     SQL_VARBINARY, 8, 0, 0, "xy", SQL_SUCCESS, "", 1, "xyz"},
    {"INOUT SQL_LONGVARBINARY", "INOUT a BLOB", "SET a = CONCAT(a, 'z')", SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR,
     SQL_LONGVARBINARY, 65535, 0, 0, "xy", SQL_SUCCESS, "", 1, "xyz"},
    {"INOUT SQL_TYPE_DATE", "INOUT a DATE", "SET a = a + INTERVAL 1 DAY", SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR,
     SQL_TYPE_DATE, 10, 0, 0, "2024-02-28", SQL_SUCCESS, "", 1, "2024-02-29"},
    {"INOUT SQL_TYPE_TIME", "INOUT a TIME", "SET a = a", SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_TYPE_TIME, 8, 0, 0,
     "23:59:58", SQL_SUCCESS, "", 1, "23:59:58"},
    {"INOUT SQL_TYPE_TIMESTAMP", "INOUT a DATETIME", "SET a = a", SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR,
     SQL_TYPE_TIMESTAMP, 19, 0, 0, "2024-02-29 23:59:58", SQL_SUCCESS, "", 1, "2024-02-29 23:59:58"},
    /* a number as text of a long character type, there and back */
    {"SQL_C_SLONG INOUT as SQL_LONGVARCHAR", "INOUT a TEXT", "SET a = CONCAT(a, '1')", SQL_PARAM_INPUT_OUTPUT,
     SQL_C_SLONG, SQL_LONGVARCHAR, 0, 0, 0, "5", SQL_SUCCESS, "", 1, "51"},
    /* and into their own C types */
    {"BIT(1) into SQL_C_BIT", "OUT a BIT(1)", "SET a = 1", SQL_PARAM_OUTPUT, SQL_C_BIT, SQL_BIT, 1, 0, 0, NULL,
     SQL_SUCCESS, "", 1, "1"},
    {"DOUBLE into SQL_C_DOUBLE", "OUT a DOUBLE", "SET a = 0.1", SQL_PARAM_OUTPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, 0,
     NULL, SQL_SUCCESS, "", 1, "0.10000000000000001"},
    {"DOUBLE 1e300 into SQL_C_DOUBLE", "OUT a DOUBLE", "SET a = 1e300", SQL_PARAM_OUTPUT, SQL_C_DOUBLE, SQL_DOUBLE,
     15, 0, 0, NULL, SQL_SUCCESS, "", 1, "1.0000000000000001e+300"},
    {"DATE into SQL_C_TYPE_DATE", "OUT a DATE", "SET a = '2024-02-29'", SQL_PARAM_OUTPUT, SQL_C_TYPE_DATE,
     SQL_TYPE_DATE, 10, 0, 0, NULL, SQL_SUCCESS, "", 1, "2024-02-29"},
    {"TIME into SQL_C_TYPE_TIME", "OUT a TIME", "SET a = '12:34:56'", SQL_PARAM_OUTPUT, SQL_C_TYPE_TIME,
     SQL_TYPE_TIME, 8, 0, 0, NULL, SQL_SUCCESS, "", 1, "12:34:56"},
    /* conversions ODBC does not have: refused before the procedure runs */
    {"SQL_C_SLONG INOUT as SQL_LONGVARBINARY", "INOUT a LONGBLOB", "SET a = 'x'", SQL_PARAM_INPUT_OUTPUT,
     SQL_C_SLONG, SQL_LONGVARBINARY, 100, 0, 0, "5", SQL_ERROR, "07006", 0, "-"},
    {"SQL_C_SLONG OUT as SQL_LONGVARBINARY", "OUT a LONGBLOB", "SET a = 'x'", SQL_PARAM_OUTPUT, SQL_C_SLONG,
     SQL_LONGVARBINARY, 100, 0, 0, NULL, SQL_ERROR, "07006", 0, "-"},
    /* a function's value ({? = call f(?)}) read the same way */
    {"function BIGINT UNSIGNED max as SQL_BIGINT text", "RETURNS BIGINT UNSIGNED", "RETURN 18446744073709551615",
     SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_BIGINT, 20, 0, 0, NULL, SQL_SUCCESS, "", 1, "18446744073709551615"},
    {"function DECIMAL(20,6) as SQL_DECIMAL(10,2)", "RETURNS DECIMAL(20,6)", "RETURN 12345678901234.123456",
     SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_DECIMAL, 10, 2, 0, NULL, SQL_SUCCESS, "", 1, "12345678901234.123456"},
    {"function TINYINT into SQL_C_SLONG", "RETURNS TINYINT", "RETURN -100", SQL_PARAM_OUTPUT, SQL_C_SLONG,
     SQL_TINYINT, 3, 0, 0, NULL, SQL_SUCCESS, "", 1, "-100"},
    {"SQL_C_SLONG IN as SQL_LONGVARBINARY", "IN a LONGBLOB", "DO a", SQL_PARAM_INPUT, SQL_C_SLONG,
     SQL_LONGVARBINARY, 100, 0, 0, "5", SQL_ERROR, "07006", 0, "-"},
    {"SQL_C_SLONG IN as SQL_VARBINARY", "IN a VARBINARY(10)", "DO a", SQL_PARAM_INPUT, SQL_C_SLONG,
     SQL_VARBINARY, 10, 0, 0, "5", SQL_ERROR, "07006", 0, "-"},
    {"SQL_C_DOUBLE IN as SQL_BINARY", "IN a BINARY(8)", "DO a", SQL_PARAM_INPUT, SQL_C_DOUBLE,
     SQL_BINARY, 8, 0, 0, "5", SQL_ERROR, "07006", 0, "-"},
    /* the conversions of the text a value comes back as follow ODBC's rules */
    {"INT 7 into SQL_C_BINARY", "OUT a INT", "SET a = 7", SQL_PARAM_OUTPUT, SQL_C_BINARY, SQL_INTEGER, 10, 0, 4, NULL,
     SQL_SUCCESS, "", 1, "07000000"},
    {"BIGINT UNSIGNED max into SQL_C_BINARY", "OUT a BIGINT UNSIGNED", "SET a = 18446744073709551615",
     SQL_PARAM_OUTPUT, SQL_C_BINARY, SQL_INTEGER, 10, 0, 4, NULL, SQL_ERROR, "22003", 1, "-"},
    {"INT 2 into SQL_C_BIT", "OUT a INT", "SET a = 2", SQL_PARAM_OUTPUT, SQL_C_BIT, SQL_INTEGER, 10, 0, 0, NULL,
     SQL_ERROR, "22003", 1, "-"},
    {"DECIMAL 0.5 into SQL_C_BIT", "OUT a DECIMAL(3,1)", "SET a = 0.5", SQL_PARAM_OUTPUT, SQL_C_BIT, SQL_DECIMAL, 3,
     1, 0, NULL, SQL_SUCCESS_WITH_INFO, "01S07", 1, "0"},
    {"DOUBLE 3.75 into SQL_C_SLONG", "OUT a DOUBLE", "SET a = 3.75", SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_DOUBLE, 15, 0,
     0, NULL, SQL_SUCCESS_WITH_INFO, "01S07", 1, "3"},
    {"DATETIME with a time into SQL_C_TYPE_DATE", "OUT a DATETIME", "SET a = '2024-02-29 10:00:00'",
     SQL_PARAM_OUTPUT, SQL_C_TYPE_DATE, SQL_TYPE_TIMESTAMP, 19, 0, 0, NULL, SQL_SUCCESS_WITH_INFO, "01S07", 1,
     "2024-02-29"},
    {"VARCHAR 'x' into SQL_C_SLONG", "OUT a VARCHAR(5)", "SET a = 'x'", SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_VARCHAR, 5,
     0, 0, NULL, SQL_ERROR, "22018", 1, "-"},
    /* SQL_C_DEFAULT of a DECIMAL is text (its numeric structure would
       not fit the 16 bytes bound) */
    {"DECIMAL into SQL_C_DEFAULT", "OUT a DECIMAL(10,3)", "SET a = -12.345", SQL_PARAM_OUTPUT, SQL_C_DEFAULT,
     SQL_DECIMAL, 10, 3, 16, NULL, SQL_SUCCESS, "", 1, "-12.345"},
    {"INOUT DECIMAL as SQL_C_DEFAULT", "INOUT a DECIMAL(10,3)", "SET a = a * 2", SQL_PARAM_INPUT_OUTPUT,
     SQL_C_DEFAULT, SQL_DECIMAL, 10, 3, 16, "-1.5", SQL_SUCCESS, "", 1, "-3.000"},
    /* text the server describes in latin1 after the application's own SET
       character_set_results in the UTF-8 session: bytes that are no UTF-8
       arrive as U+FFFD with 01S07 in text buffers, as they are in bytes;
       the session's own set again gives the text as it is (the procedure
       sets character_set_results, as the application may) */
    {"latin1 results OUT into SQL_C_CHAR", "OUT a VARCHAR(20)",
     "SET character_set_results = latin1; SET a = CONVERT(X'4772C3BCC39F65' USING utf8mb4)", SQL_PARAM_OUTPUT,
     SQL_C_CHAR, SQL_VARCHAR, 20, 0, 0, NULL, SQL_SUCCESS_WITH_INFO, "01S07", 1, "Gr\xEF\xBF\xBD\xEF\xBF\xBD" "e"},
    {"latin1 results INOUT into SQL_C_CHAR", "INOUT a VARCHAR(20)",
     "SET character_set_results = latin1; SET a = CONCAT(a, CONVERT(X'C3BCC39F' USING utf8mb4))",
     SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, 0, "x", SQL_SUCCESS_WITH_INFO, "01S07", 1,
     "x\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"latin1 results OUT TEXT into SQL_C_CHAR", "OUT a TEXT",
     "SET character_set_results = latin1; SET a = CONVERT(X'4772C3BCC39F65' USING utf8mb4)", SQL_PARAM_OUTPUT,
     SQL_C_CHAR, SQL_LONGVARCHAR, 65535, 0, 0, NULL, SQL_SUCCESS_WITH_INFO, "01S07", 1,
     "Gr\xEF\xBF\xBD\xEF\xBF\xBD" "e"},
    {"latin1 results OUT into SQL_C_WCHAR", "OUT a VARCHAR(20)",
     "SET character_set_results = latin1; SET a = CONVERT(X'4772C3BCC39F65' USING utf8mb4)", SQL_PARAM_OUTPUT,
     SQL_C_WCHAR, SQL_VARCHAR, 20, 0, 0, NULL, SQL_SUCCESS_WITH_INFO, "01S07", 1, "0047 0072 FFFD FFFD 0065"},
    {"latin1 results OUT into SQL_C_BINARY", "OUT a VARCHAR(20)",
     "SET character_set_results = latin1; SET a = CONVERT(X'4772C3BCC39F65' USING utf8mb4)", SQL_PARAM_OUTPUT,
     SQL_C_BINARY, SQL_VARCHAR, 20, 0, 0, NULL, SQL_SUCCESS, "", 1, "4772FCDF65"},
    {"utf8mb4 results again OUT into SQL_C_CHAR", "OUT a VARCHAR(20)",
     "SET character_set_results = utf8mb4; SET a = CONVERT(X'4772C3BCC39F65' USING utf8mb4)", SQL_PARAM_OUTPUT,
     SQL_C_CHAR, SQL_VARCHAR, 20, 0, 0, NULL, SQL_SUCCESS, "", 1, "Gr\xC3\xBC\xC3\x9F" "e"},
    /* bytes into wide characters: one character a byte */
    {"VARBINARY 0x41FF42 into SQL_C_WCHAR", "OUT a VARBINARY(3)", "SET a = 0x41FF42", SQL_PARAM_OUTPUT,
     SQL_C_WCHAR, SQL_VARBINARY, 3, 0, 0, NULL, SQL_SUCCESS, "", 1, "0041 00FF 0042"},
};

/* The buffer's value as text, in the form of out_case.value. A buffer the
   driver left alone (a call that failed) holds no terminator: text is read
   only up to the buffer's end. */
static void out_text(const out_case* c, const unsigned char* buf, size_t size, SQLLEN ind, char* out, size_t n) {
  if (ind == SQL_NULL_DATA) {
    snprintf(out, n, "NULL");
    return;
  }
  switch (c->ctype) {
    case SQL_C_CHAR:
    case SQL_C_DEFAULT: /* (of the text types, and of DECIMAL) */
      snprintf(out, n, "%.*s", (int)strnlen((const char*)buf, size), (const char*)buf);
      break;
    case SQL_C_WCHAR: {
      const app_char* w = (const app_char*)buf;
      size_t o = 0;
      out[0] = 0;
      for (size_t i = 0; i < size / sizeof *w && w[i] && o + 6 < n; ++i)
        o += (size_t)snprintf(out + o, n - o, "%s%04X", i ? " " : "", (unsigned)w[i]);
      break;
    }
    case SQL_C_SLONG: snprintf(out, n, "%d", (int)*(const SQLINTEGER*)buf); break;
    case SQL_C_STINYINT: snprintf(out, n, "%d", (int)*(const SQLSCHAR*)buf); break;
    case SQL_C_UBIGINT: snprintf(out, n, "%llu", (unsigned long long)*(const SQLUBIGINT*)buf); break;
    case SQL_C_BIT: snprintf(out, n, "%u", (unsigned)buf[0]); break;
    case SQL_C_BINARY: {
      size_t o = 0;
      out[0] = 0;
      for (SQLLEN i = 0; i < ind && i < 64 && o + 3 < n; ++i) o += (size_t)snprintf(out + o, n - o, "%02X", buf[i]);
      break;
    }
    case SQL_C_DOUBLE: snprintf(out, n, "%.17g", *(const double*)buf); break;
    case SQL_C_TYPE_DATE: {
      const SQL_DATE_STRUCT* d = (const SQL_DATE_STRUCT*)buf;
      snprintf(out, n, "%04d-%02u-%02u", (int)d->year, d->month, d->day);
      break;
    }
    case SQL_C_TYPE_TIME: {
      const SQL_TIME_STRUCT* t = (const SQL_TIME_STRUCT*)buf;
      snprintf(out, n, "%02u:%02u:%02u", t->hour, t->minute, t->second);
      break;
    }
    case SQL_C_TYPE_TIMESTAMP: {
      const SQL_TIMESTAMP_STRUCT* t = (const SQL_TIMESTAMP_STRUCT*)buf;
      snprintf(out, n, "%04d-%02u-%02u %02u:%02u:%02u.%09u", (int)t->year, t->month, t->day, t->hour, t->minute,
               t->second, (unsigned)t->fraction);
      break;
    }
    default: snprintf(out, n, "?"); break;
  }
}

static void case_output_parameters(void) {
  run_sql("CREATE TABLE dm_proc_side_@ (k INT)");
  char sql[1024];
  for (size_t i = 0; i < sizeof out_cases / sizeof out_cases[0]; ++i) {
    const out_case* c = &out_cases[i];
    /* A declaration "RETURNS ..." makes a function, called as {? = call}. */
    const int fn = strncmp(c->decl, "RETURNS", 7) == 0;
    const char* kind = fn ? "FUNCTION" : "PROCEDURE";
    snprintf(sql, sizeof sql, "DROP %s IF EXISTS dm_proc_@_%u", kind, (unsigned)i);
    run_sql(sql);
    if (fn)
      snprintf(sql, sizeof sql,
               "CREATE FUNCTION dm_proc_@_%u(k INT) %s BEGIN INSERT INTO dm_proc_side_@ VALUES (k); %s; END",
               (unsigned)i, c->decl, c->body);
    else
      snprintf(sql, sizeof sql,
               "CREATE PROCEDURE dm_proc_@_%u(IN k INT, %s) BEGIN INSERT INTO dm_proc_side_@ VALUES (k); %s; END",
               (unsigned)i, c->decl, c->body);
    run_sql(sql);
    SQLHSTMT st = new_stmt();
    static app_char text[256];
    char call[128], t[160];
    snprintf(call, sizeof call, fn ? "{? = call dm_proc_@_%u(?)}" : "{call dm_proc_@_%u(?, ?)}", (unsigned)i);
    tagged(call, t, sizeof t);
    to_app(t, text);
    SQLRETURN r;
    SQLINTEGER k = (SQLINTEGER)i;
    unsigned char buf[128];
    SQLLEN ind = 0;
    SQLBindParameter(st, fn ? 2 : 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &k, 0, NULL);
    r = SQLBindParameter(st, fn ? 1 : 2, c->io, c->ctype, c->sqltype, c->size, c->digits, buf,
                         c->buflen ? c->buflen : (SQLLEN)sizeof buf, &ind);
    CHECK(r == SQL_SUCCESS, "%s: SQLBindParameter answered %d", c->what, (int)r);
    for (int run = 0; run < 3; ++run) {
      /* Bytes past a BufferLength given must stay as they are. */
      memset(buf, 0xCC, sizeof buf);
      ind = 0;
      if (c->input) {
        if (c->ctype == SQL_C_SLONG) {
          SQLINTEGER v = atoi(c->input);
          memcpy(buf, &v, sizeof v);
          ind = (SQLLEN)sizeof v;
        } else if (c->ctype == SQL_C_DOUBLE) {
          double v = atof(c->input);
          memcpy(buf, &v, sizeof v);
          ind = (SQLLEN)sizeof v;
        } else {
          snprintf((char*)buf, c->buflen ? (size_t)c->buflen : sizeof buf, "%s", c->input);
          ind = SQL_NTS;
        }
      }
      /* Run 1 executes the text directly, run 2 prepared, run 3 directly
         with k sent at execution: the last SQLParamData answers for it. */
      if (run == 0) {
        r = SQLExecDirectW(st, (SQLWCHAR*)text, SQL_NTS);
      } else if (run == 1) {
        r = SQLPrepareW(st, (SQLWCHAR*)text, SQL_NTS);
        CHECK(r == SQL_SUCCESS, "%s: prepare answered %d", c->what, (int)r);
        r = SQLExecute(st);
      } else {
        SQLLEN at_exec = SQL_DATA_AT_EXEC;
        SQLPOINTER token = NULL;
        SQLBindParameter(st, fn ? 2 : 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, (SQLPOINTER)1, 0, &at_exec);
        r = SQLExecDirectW(st, (SQLWCHAR*)text, SQL_NTS);
        /* (A conversion refused at binding ends it at once.) */
        if (r == SQL_NEED_DATA) {
          r = SQLParamData(st, &token);
          CHECK(r == SQL_NEED_DATA && token == (SQLPOINTER)1, "%s: SQLParamData answered %d", c->what, (int)r);
          r = SQLPutData(st, &k, 0);
          CHECK(r == SQL_SUCCESS, "%s: SQLPutData answered %d", c->what, (int)r);
          r = SQLParamData(st, &token);
        }
      }
      char state[8], value[128];
      SQLINTEGER native;
      first_diag(st, state, &native);
      out_text(c, buf, sizeof buf, ind, value, sizeof value);
      printf("  %-40s run %d -> %d %-5s %s\n", c->what, run + 1, (int)r, state, value);
      const SQLRETURN rc = c->rc == SQL_SUCCESS_WITH_INFO && !EXECUTE_ANSWERS_WARNINGS && run < 2 ? SQL_SUCCESS : c->rc;
      CHECK(r == rc && strcmp(state, c->state) == 0, "%s (run %d): answered %d %s, not %d %s", c->what, run + 1,
            (int)r, state, (int)rc, c->state);
      if (strcmp(c->value, "-") != 0)
        CHECK(strcmp(value, c->value) == 0, "%s (run %d): read %s, not %s", c->what, run + 1, value, c->value);
      for (size_t b = c->buflen ? (size_t)c->buflen : sizeof buf; b < sizeof buf; ++b)
        if (buf[b] != 0xCC) {
          CHECK(0, "%s (run %d): byte %u past the BufferLength of %d was written", c->what, run + 1, (unsigned)b,
                (int)c->buflen);
          break;
        }
      if (c->rc == SQL_SUCCESS_WITH_INFO) {
        /* The application's own next call clears the execution's records. */
        SQLSMALLINT cols = -1;
        r = SQLNumResultCols(st, &cols);
        first_diag(st, state, &native);
        CHECK(r == SQL_SUCCESS && state[0] == 0, "%s (run %d): SQLNumResultCols after it answered %d %s", c->what,
              run + 1, (int)r, state);
      }
      SQLFreeStmt(st, SQL_CLOSE);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    char count[32], expect[32];
    snprintf(sql, sizeof sql, "SELECT COUNT(*) FROM dm_proc_side_@ WHERE k = %u", (unsigned)i);
    query_text(sql, count, sizeof count);
    snprintf(expect, sizeof expect, "%d", 3 * c->runs);
    CHECK(strcmp(count, expect) == 0, "%s: the procedure ran %s times in three executions, not %s", c->what, count,
          expect);
    snprintf(sql, sizeof sql, "DROP %s dm_proc_@_%u", kind, (unsigned)i);
    run_sql(sql);
  }
  run_sql("DROP TABLE dm_proc_side_@");
}

/* ---- values sent at execution in a {call} ---- */

static void case_call_values_at_execution(void) {
  run_sql("DROP PROCEDURE IF EXISTS dm_proc_dae_@");
  run_sql("CREATE PROCEDURE dm_proc_dae_@(INOUT a VARCHAR(20), IN k INT) SET a = CONCAT(a, '+', k)");
  static const struct {
    const char* what;
    int a_at_exec, k_at_exec;
  } cases[] = {{"both bound", 0, 0}, {"k at execution", 0, 1}, {"a at execution", 1, 0}, {"both at execution", 1, 1}};
  static app_char text[128];
  char t[128];
  tagged("{call dm_proc_dae_@(?, ?)}", t, sizeof t);
  to_app(t, text);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SQLHSTMT st = new_stmt();
    char buf[32];
    SQLINTEGER k = 7;
    SQLLEN a_ind = 0, k_ind = 0;
    SQLBindParameter(st, 1, SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, buf, sizeof buf, &a_ind);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &k, 0, &k_ind);
    /* The second execution on the statement must not take the first's
       value. */
    for (int run = 0; run < 2; ++run) {
      snprintf(buf, sizeof buf, "abc");
      a_ind = cases[i].a_at_exec ? SQL_DATA_AT_EXEC : SQL_NTS;
      k_ind = cases[i].k_at_exec ? SQL_DATA_AT_EXEC : 0;
      SQLRETURN r = SQLExecDirectW(st, (SQLWCHAR*)text, SQL_NTS);
      SQLPOINTER token = NULL;
      for (int asked = 0; r == SQL_NEED_DATA && asked < 3; ++asked) {
        r = SQLParamData(st, &token);
        if (r != SQL_NEED_DATA) break;
        const SQLRETURN put = token == (SQLPOINTER)buf ? SQLPutData(st, (SQLPOINTER) "abc", SQL_NTS)
                                                        : SQLPutData(st, &k, 0);
        CHECK(put == SQL_SUCCESS, "%s (run %d): SQLPutData answered %d", cases[i].what, run + 1, (int)put);
      }
      char state[8];
      SQLINTEGER native;
      first_diag(st, state, &native);
      printf("  %-20s run %d -> %d %-5s %s\n", cases[i].what, run + 1, (int)r, state, buf);
      CHECK(r == SQL_SUCCESS && strcmp(buf, "abc+7") == 0, "%s (run %d): answered %d %s with %s, not abc+7",
            cases[i].what, run + 1, (int)r, state, buf);
      SQLFreeStmt(st, SQL_CLOSE);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
  run_sql("DROP PROCEDURE dm_proc_dae_@");
}

/* ---- a {call} after a text with fewer markers ----
   The application's bindings (the second parameter's direction and SQL type
   among them) stand while the statement runs a text of one marker in
   between: the call after it still reads its output value. */

static void case_call_after_fewer_markers(void) {
  run_sql("DROP PROCEDURE IF EXISTS dm_proc_few_@");
  run_sql("CREATE PROCEDURE dm_proc_few_@(IN k INT, OUT a VARCHAR(20)) SET a = REPEAT('q', k)");
  static const char* between[] = {"SELECT ?", "DO ?"};
  for (size_t i = 0; i < sizeof between / sizeof between[0]; ++i) {
    SQLHSTMT st = new_stmt();
    SQLINTEGER k = 5;
    char buf[16];
    SQLLEN ind = 0;
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &k, 0, NULL);
    SQLBindParameter(st, 2, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, buf, sizeof buf, &ind);
    SQLRETURN r = exec_on(st, between[i]);
    CHECK(SQL_SUCCEEDED(r), "%s with a second parameter bound answered %d", between[i], (int)r);
    SQLFreeStmt(st, SQL_CLOSE);
    /* Its SQL type as bound, not one the driver chose. */
    SQLHDESC ipd = SQL_NULL_HDESC;
    SQLSMALLINT type = 0, io = 0;
    SQLGetStmtAttr(st, SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, NULL);
    SQLGetDescField(ipd, 2, SQL_DESC_CONCISE_TYPE, &type, 0, NULL);
    SQLGetDescField(ipd, 2, SQL_DESC_PARAMETER_TYPE, &io, 0, NULL);
    CHECK(type == SQL_VARCHAR && io == SQL_PARAM_OUTPUT, "after %s the second parameter reads as type %d, direction %d",
          between[i], (int)type, (int)io);
    for (int run = 0; run < 2; ++run) {
      memset(buf, 0xCC, sizeof buf);
      ind = -7;
      r = exec_on(st, "{call dm_proc_few_@(?, ?)}");
      char state[8];
      SQLINTEGER native;
      first_diag(st, state, &native);
      printf("  after %-8s run %d -> %d %-5s %ld\n", between[i], run + 1, (int)r, state, (long)ind);
      CHECK(r == SQL_SUCCESS && ind == 5 && memcmp(buf, "qqqqq", 6) == 0,
            "{call} after %s (run %d): answered %d %s with the length %ld", between[i], run + 1, (int)r, state,
            (long)ind);
      SQLFreeStmt(st, SQL_CLOSE);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
  run_sql("DROP PROCEDURE dm_proc_few_@");
}

/* ---- each statement's output values are its own ---- */

/* A text run as it stands ("@" names a user variable here); the first
   column of its first row as text ("none" without one). */
static void raw_text(const char* sql, char* out, size_t n) {
  static app_char text[512];
  SQLHSTMT st = new_stmt();
  to_app(sql, text);
  snprintf(out, n, "none");
  SQLRETURN r = SQLExecDirectW(st, (SQLWCHAR*)text, SQL_NTS);
  CHECK(SQL_SUCCEEDED(r), "'%s' answered %d", sql, (int)r);
  SQLLEN ind = 0;
  char v[64] = "";
  if (SQL_SUCCEEDED(r) && SQLFetch(st) == SQL_SUCCESS && SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_CHAR, v, sizeof v, &ind)))
    snprintf(out, n, "%s", ind == SQL_NULL_DATA ? "NULL" : v);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* Reads every result left on st. */
static void drain(SQLHSTMT st) {
  do {
    while (SQL_SUCCEEDED(SQLFetch(st))) {
    }
  } while (SQL_SUCCEEDED(SQLMoreResults(st)));
}

/* The procedure returns a result before it sets its output value, so that
   the value is read once the results end. A CALL read while another
   statement's CALL runs to its end, a CALL array with another CALL run
   between its sets, and the application's own variable named as the driver
   once named its output variables (@p2): each keeps its own value. */
static void case_own_output_values(void) {
  run_sql("DROP PROCEDURE IF EXISTS dm_proc_own_@");
  run_sql("CREATE PROCEDURE dm_proc_own_@(IN k INT, OUT a INT) BEGIN SELECT k; SET a = k * 100 + 1; END");
  char ignored[16], mine[16];
  raw_text("SET @p2 = 'mine'", ignored, sizeof ignored);
  /* One CALL open while another runs to its end. */
  SQLHSTMT first = new_stmt(), second = new_stmt();
  SQLINTEGER k1 = 1, a1 = 0, k2 = 2, a2 = 0;
  SQLLEN i1 = 0, i2 = 0;
  SQLBindParameter(first, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &k1, 0, NULL);
  SQLBindParameter(first, 2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a1, 0, &i1);
  SQLBindParameter(second, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &k2, 0, NULL);
  SQLBindParameter(second, 2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a2, 0, &i2);
  SQLRETURN r1 = exec_on(first, "{call dm_proc_own_@(?, ?)}");
  SQLRETURN r2 = exec_on(second, "{call dm_proc_own_@(?, ?)}");
  drain(second);
  drain(first);
  printf("  two statements        -> %d %d: %d, %d\n", (int)r1, (int)r2, (int)a1, (int)a2);
  CHECK(SQL_SUCCEEDED(r1) && SQL_SUCCEEDED(r2) && a1 == 101 && a2 == 201,
        "the CALLs answered %d %d with %d and %d (101 and 201 expected)", (int)r1, (int)r2, (int)a1, (int)a2);
  /* An array whose sets are read after another CALL ran. */
  SQLINTEGER ks[4] = {10, 20, 30, 40}, as[4] = {0, 0, 0, 0};
  SQLLEN is[4] = {0, 0, 0, 0};
  SQLFreeStmt(first, SQL_RESET_PARAMS);
  SQLSetStmtAttr(first, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)4, 0);
  SQLBindParameter(first, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ks, 0, NULL);
  SQLBindParameter(first, 2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, as, 0, is);
  k2 = 9;
  r1 = exec_on(first, "{call dm_proc_own_@(?, ?)}");
  r2 = exec_on(second, "{call dm_proc_own_@(?, ?)}");
  drain(second);
  drain(first);
  printf("  array, a CALL between -> %d %d: %d %d %d %d, %d\n", (int)r1, (int)r2, (int)as[0], (int)as[1], (int)as[2],
         (int)as[3], (int)a2);
  CHECK(SQL_SUCCEEDED(r1) && SQL_SUCCEEDED(r2) && as[0] == 1001 && as[1] == 2001 && as[2] == 3001 && as[3] == 4001 &&
            a2 == 901,
        "the array's values were %d %d %d %d and the other CALL's %d", (int)as[0], (int)as[1], (int)as[2], (int)as[3],
        (int)a2);
  SQLFreeHandle(SQL_HANDLE_STMT, first);
  SQLFreeHandle(SQL_HANDLE_STMT, second);
  raw_text("SELECT @p2", mine, sizeof mine);
  printf("  the application's @p2 -> %s\n", mine);
  CHECK(strcmp(mine, "mine") == 0, "the application's variable @p2 holds %s", mine);
  run_sql("DROP PROCEDURE dm_proc_own_@");
}

/* One output parameter that does not fit its C type (22003) leaves the
   others as they would be alone: the later one cut (01004) gets its text
   and the length of its whole value, the one after it its value and its
   length. */
static void case_output_after_failed_one(void) {
  run_sql("DROP PROCEDURE IF EXISTS dm_proc_fail1_@");
  run_sql("CREATE PROCEDURE dm_proc_fail1_@(OUT a SMALLINT, OUT b VARCHAR(20), OUT c INT) "
          "BEGIN SET a = 300; SET b = 'abcdef'; SET c = 7; END");
  SQLHSTMT st = new_stmt();
  signed char a = 0;
  char b[4] = "";
  SQLINTEGER c = 0;
  SQLLEN ia = -9, ib = -9, ic = -9;
  SQLBindParameter(st, 1, SQL_PARAM_OUTPUT, SQL_C_STINYINT, SQL_SMALLINT, 5, 0, &a, 0, &ia);
  SQLBindParameter(st, 2, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, b, sizeof b, &ib);
  SQLBindParameter(st, 3, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &c, 0, &ic);
  SQLRETURN r = exec_on(st, "{call dm_proc_fail1_@(?, ?, ?)}");
  char state[8];
  SQLINTEGER native;
  first_diag(st, state, &native);
  printf("  22003, then 01004     -> %d %s: '%s' %ld, %d %ld\n", (int)r, state, b, (long)ib, (int)c, (long)ic);
  CHECK(r == SQL_ERROR && strcmp(state, "22003") == 0, "the CALL answered %d %s", (int)r, state);
  CHECK(strcmp(b, "abc") == 0 && ib == 6, "the cut text parameter holds '%s' with the length %ld", b, (long)ib);
  CHECK(c == 7 && ic == 4, "the last parameter holds %d with the length %ld", (int)c, (long)ic);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  run_sql("DROP PROCEDURE dm_proc_fail1_@");
}

/* A CALL array whose procedure fails for one set's value (a SIGNAL) goes on
   with the sets after it, whether the procedure returns a result or not:
   the failing set is SQL_PARAM_ERROR with its row number, the others ran
   (the log table holds them) and are SQL_PARAM_SUCCESS. */
static void case_array_after_failed_set(void) {
  static const struct {
    const char* what;
    const char* select; /* what the procedure returns before it logs */
  } cases[] = {
      {"without a result", ""},
      {"with a result", "SELECT k;"},
  };
  run_sql("CREATE TABLE dm_proc_log_@ (k INT)");
  for (size_t c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
    char create[512];
    run_sql("DROP PROCEDURE IF EXISTS dm_proc_sig_@");
    run_sql("TRUNCATE TABLE dm_proc_log_@");
    snprintf(create, sizeof create,
             "CREATE PROCEDURE dm_proc_sig_@(IN k INT) BEGIN IF k = 2 THEN SIGNAL SQLSTATE '45000' SET "
             "MESSAGE_TEXT = 'set two fails'; END IF; %s INSERT INTO dm_proc_log_@ VALUES (k); END",
             cases[c].select);
    run_sql(create);
    SQLHSTMT st = new_stmt();
    SQLINTEGER ks[4] = {1, 2, 3, 4};
    SQLUSMALLINT status[4] = {99, 99, 99, 99};
    SQLULEN processed = 0;
    use_param_array(st, 4, status, &processed);
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ks, 0, NULL);
    /* The set's error comes with the call that passes over it: the
       execution, or the SQLMoreResults after set 1's result. */
    SQLRETURN r = exec_on(st, "{call dm_proc_sig_@(?)}"), more = r;
    char state[8] = "";
    SQLINTEGER native = 0;
    SQLLEN row = 0;
    do {
      if (state[0] == 0) {
        first_diag(st, state, &native);
        SQLGetDiagField(SQL_HANDLE_STMT, st, 1, SQL_DIAG_ROW_NUMBER, &row, 0, NULL);
      }
    } while (SQL_SUCCEEDED(more) && (more = SQLMoreResults(st)) != SQL_NO_DATA);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    char logged[64];
    query_text("SELECT IFNULL(GROUP_CONCAT(k ORDER BY k), '') FROM dm_proc_log_@", logged, sizeof logged);
    printf("  %-17s -> %d %s %d (row %ld), status %d %d %d %d, %lu processed, logged %s\n", cases[c].what, (int)r,
           state, (int)native, (long)row, (int)status[0], (int)status[1], (int)status[2], (int)status[3],
           (unsigned long)processed, logged);
    CHECK(strcmp(logged, "1,3,4") == 0, "%s: the sets logged were %s (1,3,4 expected)", cases[c].what, logged);
    CHECK(status[0] == SQL_PARAM_SUCCESS && status[1] == SQL_PARAM_ERROR && status[2] == SQL_PARAM_SUCCESS &&
              status[3] == SQL_PARAM_SUCCESS,
          "%s: the status array reads %d %d %d %d", cases[c].what, (int)status[0], (int)status[1], (int)status[2],
          (int)status[3]);
    CHECK(processed == 4, "%s: %lu sets processed", cases[c].what, (unsigned long)processed);
    /* Without a result the execution passes over set 2 (sets ran after it:
       a warning); with one, set 1's result opens as it does alone. */
    CHECK(c == 0 ? (r == SQL_SUCCESS_WITH_INFO || (!EXECUTE_ANSWERS_WARNINGS && r == SQL_SUCCESS)) : r == SQL_SUCCESS,
          "%s: the execution answered %d", cases[c].what, (int)r);
    CHECK(strcmp(state, "45000") == 0 && row == 2, "%s: the first diagnostic is %s of row %ld", cases[c].what, state,
          (long)row);
  }
  run_sql("DROP PROCEDURE dm_proc_sig_@");
  run_sql("DROP TABLE dm_proc_log_@");
}

/* ---- the end of a first result ---- */

/* Between its first and its second result the text waits for a user lock
   the second connection holds (at most 5 s: a driver that waits for the
   next result in the fetch ends after that wait), then logs that it went
   on. After the fetch that ends the first result, the log is still empty
   (the server has not gone past the wait, so the next result does not
   exist); the lock let go, SQLMoreResults opens the second result. */
static void case_first_result_end(SQLHENV env) {
  static const struct {
    const char* what;
    const char* sql;
  } cases[] = {
      {"CALL", "{call dm_proc_gate_@()}"},
      {"batch", "SELECT 1; DO GET_LOCK('dm_proc_gate_@', 5); INSERT INTO dm_proc_gated_@ VALUES (1); "
                "DO RELEASE_LOCK('dm_proc_gate_@'); SELECT 2"},
  };
  SQLHDBC other = SQL_NULL_HDBC;
  static app_char conn[4096];
  to_app(g_connstr, conn);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &other);
  SQLRETURN r = SQLDriverConnectW(other, NULL, (SQLWCHAR*)conn, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
  CHECK(SQL_SUCCEEDED(r), "the second connection: %d", (int)r);
  if (!SQL_SUCCEEDED(r)) return;
  run_sql("CREATE TABLE dm_proc_gated_@ (a INT)");
  run_sql("DROP PROCEDURE IF EXISTS dm_proc_gate_@");
  run_sql("CREATE PROCEDURE dm_proc_gate_@() BEGIN SELECT 1; DO GET_LOCK('dm_proc_gate_@', 5); "
          "INSERT INTO dm_proc_gated_@ VALUES (1); DO RELEASE_LOCK('dm_proc_gate_@'); SELECT 2; END");
  for (size_t c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
    char held[16], logged[16], after[16], rows[64] = "";
    run_sql("TRUNCATE TABLE dm_proc_gated_@");
    query_text_on(new_stmt_on(other), "SELECT GET_LOCK('dm_proc_gate_@', 0)", held, sizeof held);
    SQLHSTMT st = new_stmt();
    r = exec_on(st, cases[c].sql);
    SQLRETURN fetch;
    size_t o = 0;
    while ((fetch = SQLFetch(st)) == SQL_SUCCESS) {
      char v[16] = "";
      SQLLEN ind = 0;
      SQLGetData(st, 1, SQL_C_CHAR, v, sizeof v, &ind);
      o += (size_t)snprintf(rows + o, sizeof rows - o, "%s", v);
    }
    /* The fetch has answered: the text has not gone past its wait. */
    query_text_on(new_stmt_on(other), "SELECT COUNT(*) FROM dm_proc_gated_@", logged, sizeof logged);
    query_text_on(new_stmt_on(other), "SELECT RELEASE_LOCK('dm_proc_gate_@')", after, sizeof after);
    /* The later results: their rows, a result without columns as "-". */
    SQLRETURN more;
    while (SQL_SUCCEEDED(more = SQLMoreResults(st))) {
      SQLSMALLINT cols = 0;
      SQLNumResultCols(st, &cols);
      o += (size_t)snprintf(rows + o, sizeof rows - o, "|%s", cols == 0 ? "-" : "");
      while (cols > 0 && SQLFetch(st) == SQL_SUCCESS) {
        char v[16] = "";
        SQLLEN ind = 0;
        SQLGetData(st, 1, SQL_C_CHAR, v, sizeof v, &ind);
        o += (size_t)snprintf(rows + o, sizeof rows - o, "%s", v);
      }
      if (o >= sizeof rows) o = sizeof rows - 1;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    query_text("SELECT COUNT(*) FROM dm_proc_gated_@", after, sizeof after);
    printf("  %-6s -> %d, lock %s, fetch %d with %s logged, results %s, then %s logged\n", cases[c].what, (int)r, held,
           (int)fetch, logged, rows, after);
    CHECK(SQL_SUCCEEDED(r) && strcmp(held, "1") == 0, "%s: the execution answered %d, the lock %s", cases[c].what,
          (int)r, held);
    CHECK(fetch == SQL_NO_DATA && strcmp(logged, "0") == 0,
          "%s: the fetch that ends the first result answered %d after the text went on (%s logged)", cases[c].what,
          (int)fetch, logged);
    /* Every result in its order: a CALL ends with its own status. */
    const char* want = c == 0 ? "1|2|-" : "1|-|-|-|2";
    CHECK(more == SQL_NO_DATA && strcmp(rows, want) == 0 && strcmp(after, "1") == 0,
          "%s: SQLMoreResults ended with %d, the results were %s (not %s), %s logged", cases[c].what, (int)more,
          rows, want, after);
  }
  SQLDisconnect(other);
  SQLFreeHandle(SQL_HANDLE_DBC, other);
  run_sql("DROP PROCEDURE dm_proc_gate_@");
  run_sql("DROP TABLE dm_proc_gated_@");
}

/* ---- {escape 'c'} ---- */

static void case_like_escape(void) {
  run_sql("CREATE TABLE dm_proc_like_@ (s VARCHAR(10))");
  run_sql("INSERT INTO dm_proc_like_@ VALUES ('a_b'), ('axb'), ('a%b')");
  static const struct {
    int no_backslash; /* NO_BACKSLASH_ESCAPES in sql_mode */
    const char* sql;
  } cases[] = {
      {0, "SELECT COUNT(*) FROM dm_proc_like_@ WHERE s LIKE 'a\\\\_%' {escape '\\'}"},
      {0, "SELECT COUNT(*) FROM dm_proc_like_@ WHERE s LIKE 'a!_%' {escape '!'}"},
      {0, "SELECT COUNT(*) FROM dm_proc_like_@ WHERE s LIKE 'a''_%' {escape ''''}"},
      {0, "SELECT COUNT(*) FROM dm_proc_like_@ WHERE s LIKE 'a#_%'{ESCAPE'#'}"},
      {1, "SELECT COUNT(*) FROM dm_proc_like_@ WHERE s LIKE 'a\\_%' {escape '\\'}"},
      {1, "SELECT COUNT(*) FROM dm_proc_like_@ WHERE s LIKE 'a!_%' {escape '!'}"},
      {1, "SELECT COUNT(*) FROM dm_proc_like_@ WHERE s LIKE 'a''_%' {escape ''''}"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    /* ("@" would be the tag in these texts.) */
    run_sql(cases[i].no_backslash ? "SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'" : "SET SESSION sql_mode = DEFAULT");
    char count[32];
    SQLHSTMT st = new_stmt();
    SQLRETURN r = exec_on(st, cases[i].sql);
    char state[8] = "";
    SQLINTEGER native = 0;
    SQLLEN ind = 0;
    snprintf(count, sizeof count, "none");
    if (SQL_SUCCEEDED(r) && SQLFetch(st) == SQL_SUCCESS)
      SQLGetData(st, 1, SQL_C_CHAR, count, sizeof count, &ind);
    else
      first_diag(st, state, &native);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    printf("  %s %-70s -> %d %s %d %s\n", cases[i].no_backslash ? "no-backslash" : "backslash   ", cases[i].sql,
           (int)r, state, (int)native, count);
    CHECK(r == SQL_SUCCESS && strcmp(count, "1") == 0, "%s (%s): %d %s %d, count %s", cases[i].sql,
          cases[i].no_backslash ? "NO_BACKSLASH_ESCAPES" : "backslash escapes", (int)r, state, (int)native, count);
  }
  run_sql("SET SESSION sql_mode = DEFAULT");
  run_sql("DROP TABLE dm_proc_like_@");
}

/* ---- SQLNativeSql ---- */

static void case_native_sql(void) {
  run_sql("CREATE TABLE dm_proc_native_@ (s VARCHAR(10))");
  run_sql("INSERT INTO dm_proc_native_@ VALUES ('a_b'), ('axb')");
  static const struct {
    const char* sql;
    const char* value; /* what the statement gives */
  } cases[] = {
      {"SELECT {fn LENGTH('ab  ')}", "2"},
      {"SELECT {fn CONVERT(12, SQL_VARCHAR)}", "12"},
      {"SELECT COUNT(*) FROM dm_proc_native_@ WHERE s LIKE 'a!_%' {escape '!'}", "1"},
      {"SELECT COUNT(*) FROM dm_proc_native_@ WHERE s LIKE 'a\\\\_%' {escape '\\'}", "1"},
      {"SELECT {fn UCASE({fn CONCAT('a', 'b')})}", "AB"},
      {"SELECT {d '2024-01-02'}", "2024-01-02"},
      {"SELECT 'a{b}c'", "a{b}c"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    char t[512], native[512], direct[64], via[64];
    static app_char in[512], out[512];
    tagged(cases[i].sql, t, sizeof t);
    to_app(t, in);
    SQLINTEGER len = 0;
    SQLRETURN r = SQLNativeSqlW(g_dbc, (SQLWCHAR*)in, SQL_NTS, (SQLWCHAR*)out, 512, &len);
    from_app(out, native, sizeof native);
    query_text(cases[i].sql, direct, sizeof direct);
    /* The native text reaches the server as it stands inside a PREPARE
       (the driver translates nothing inside a literal). */
    char prepare[1200];
    size_t o = (size_t)snprintf(prepare, sizeof prepare, "PREPARE dm_native FROM '");
    for (const char* p = native; *p && o + 4 < sizeof prepare; ++p) {
      if (*p == '\'' || *p == '\\') prepare[o++] = *p;
      prepare[o++] = *p;
    }
    snprintf(prepare + o, sizeof prepare - o, "'");
    run_sql(prepare);
    query_text("EXECUTE dm_native", via, sizeof via);
    run_sql("DEALLOCATE PREPARE dm_native");
    printf("  %-66s -> %s\n  %66s    gives %s (the statement %s)\n", cases[i].sql, native, "", via, direct);
    CHECK(r == SQL_SUCCESS && len == (SQLINTEGER)strlen(native), "%s: SQLNativeSqlW answered %d, length %d",
          cases[i].sql, (int)r, (int)len);
    CHECK(strcmp(direct, cases[i].value) == 0, "%s: the statement gives %s", cases[i].sql, direct);
    CHECK(strcmp(via, cases[i].value) == 0, "%s: the native text '%s' gives %s", cases[i].sql, native, via);
  }
  run_sql("DROP TABLE dm_proc_native_@");
}

int main(int argc, char** argv) {
  SQLHENV env = SQL_NULL_HENV;
  const int start = tagged_connect(argc, argv, "dm_procedures", &env);
  if (start != 0) return start;
  g_connstr = argv[1];
  static const char* tables[] = {"dm_proc_side_@", "dm_proc_like_@", "dm_proc_native_@", "dm_proc_log_@",
                                 "dm_proc_gated_@"};
  char sql[128];
  for (size_t i = 0; i < sizeof tables / sizeof tables[0]; ++i) {
    snprintf(sql, sizeof sql, "DROP TABLE IF EXISTS %s", tables[i]);
    run_sql(sql);
  }
  printf("output parameters:\n");
  case_output_parameters();
  printf("values sent at execution in a call:\n");
  case_call_values_at_execution();
  printf("a call after a text with fewer markers:\n");
  case_call_after_fewer_markers();
  printf("output values of several statements:\n");
  case_own_output_values();
  printf("an output parameter that does not fit, and the others:\n");
  case_output_after_failed_one();
  printf("a CALL array after a failing set:\n");
  case_array_after_failed_set();
  printf("the end of a first result:\n");
  case_first_result_end(env);
  printf("the LIKE escape clause:\n");
  case_like_escape();
  printf("SQLNativeSql:\n");
  case_native_sql();
  SQLDisconnect(g_dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, g_dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  if (g_failures) fprintf(stderr, "%d failure(s)\n", g_failures);
  return g_failures ? 1 : 0;
}
