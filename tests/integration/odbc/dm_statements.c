/* Statements through a driver manager (unixODBC or iODBC, chosen at link
   time) against a live MySQL server: DDL and DML with row counts, the
   ODBC 2 and ODBC 3 answers of a data change that matches nothing, the
   deferred prepare, escapes, further results, {call} with and without
   parameters, rowsets and scrolling, bookmarks, SQLGetData in pieces, rows
   of large values in flat memory, data at execution, parameter errors, output parameters, descriptors, text
   outside ASCII and outside the BMP in the application's wide characters,
   the catalog functions SQLGetTypeInfoW and SQLTablesW, statement
   attributes and their ranges, SQL_C_DEFAULT after a column changed type,
   a bound column that cannot convert, and time stamps into short text.

   Usage: dm_statements <connection string without database> <database> <tag>
   The program creates the database "<database>_<tag>" for its tables and
   drops it at the end, so that runs through both managers do not collide.

   A case that reaches a function the driver does not provide (SQL_ERROR
   with IM001) ends there and is reported as waiting for that function; the
   checks it made up to that point still count, and the run fails. With OMBRIX_DM_PEER=1 the
   checks that only this driver promises (its connection keys, its prepare
   rule) are left out, so that a peer driver can serve as an oracle. */
#include <sql.h>
#include <sqlext.h>
#include <setjmp.h>
#include <stdarg.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "app_strings.h"

static SQLHENV g_env = SQL_NULL_HENV;
static SQLHDBC g_dbc = SQL_NULL_HDBC;
static char g_connstr[1024];
static char g_db[128];
static int g_peer = 0;

static jmp_buf g_case;
static char g_waiting[2048];
static char g_case_waiting[128];
static int g_cases, g_cases_passed, g_cases_waiting, g_cases_failed;

#define MAX_CASE_HANDLES 8
static SQLHSTMT g_case_stmts[MAX_CASE_HANDLES];
static int g_case_nstmts;

/* ---- strings in the application's wide characters ---- */

/* UTF-8 into application characters (UTF-16 or UCS-4); the number of units. */
static size_t utf8_to_app(const char* s, app_char* out, size_t cap) {
  const unsigned char* p = (const unsigned char*)s;
  size_t n = 0;
  while (*p && n + 2 < cap) {
    uint32_t c;
    if (*p < 0x80) c = *p++;
    else if ((*p & 0xE0) == 0xC0) { c = (uint32_t)(*p & 0x1F) << 6 | (p[1] & 0x3F); p += 2; }
    else if ((*p & 0xF0) == 0xE0) {
      c = (uint32_t)(*p & 0x0F) << 12 | (uint32_t)(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
      p += 3;
    } else {
      c = (uint32_t)(*p & 0x07) << 18 | (uint32_t)(p[1] & 0x3F) << 12 | (uint32_t)(p[2] & 0x3F) << 6 |
          (p[3] & 0x3F);
      p += 4;
    }
#if APP_WIDTH == 2
    if (c >= 0x10000) {
      c -= 0x10000;
      out[n++] = (app_char)(0xD800 + (c >> 10));
      out[n++] = (app_char)(0xDC00 + (c & 0x3FF));
      continue;
    }
#endif
    out[n++] = (app_char)c;
  }
  out[n] = 0;
  return n;
}

/* Application characters (n units, or up to the terminator when n < 0) as UTF-8. */
static void app_to_utf8(const app_char* in, long n, char* out, size_t cap) {
  size_t o = 0;
  for (long i = 0; (n < 0 ? in[i] != 0 : i < n) && o + 4 < cap; ++i) {
    uint32_t c = in[i];
#if APP_WIDTH == 2
    if (c >= 0xD800 && c < 0xDC00 && (n < 0 || i + 1 < n) && in[i + 1] >= 0xDC00 && in[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    }
#endif
    if (c < 0x80) out[o++] = (char)c;
    else if (c < 0x800) { out[o++] = (char)(0xC0 | c >> 6); out[o++] = (char)(0x80 | (c & 0x3F)); }
    else if (c < 0x10000) {
      out[o++] = (char)(0xE0 | c >> 12);
      out[o++] = (char)(0x80 | ((c >> 6) & 0x3F));
      out[o++] = (char)(0x80 | (c & 0x3F));
    } else {
      out[o++] = (char)(0xF0 | c >> 18);
      out[o++] = (char)(0x80 | ((c >> 12) & 0x3F));
      out[o++] = (char)(0x80 | ((c >> 6) & 0x3F));
      out[o++] = (char)(0x80 | (c & 0x3F));
    }
  }
  out[o] = 0;
}

/* ---- diagnostics ---- */

/* Record i of a handle: state and message in UTF-8; 0 when there is none. */
static int diag_rec(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT i, char* state, char* msg, size_t n) {
  app_char st[16], text[1024];
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  state[0] = 0;
  if (msg) msg[0] = 0;
  SQLRETURN r = SQLGetDiagRecW(type, h, i, (SQLWCHAR*)st, &native, (SQLWCHAR*)text, 1024, &len);
  if (!SQL_SUCCEEDED(r)) return 0;
  app_to_utf8(st, -1, state, 16);
  if (msg) app_to_utf8(text, -1, msg, n);
  return 1;
}

/* iODBC reports the errors it finds itself with their ODBC 2 codes. */
static const char* odbc2_state(const char* state) {
  static const char* const pairs[][2] = {{"HY010", "S1010"}, {"07009", "S1093"}, {"HY003", "S1003"},
                                         {"HY106", "S1106"}, {"HY092", "S1092"}, {"HY009", "S1009"},
                                         {"HY090", "S1090"}, {"HY024", "S1024"}, {"HY015", "S1015"}};
  for (size_t i = 0; i < sizeof pairs / sizeof pairs[0]; ++i)
    if (strcmp(pairs[i][0], state) == 0) return pairs[i][1];
  return NULL;
}

static int has_state(SQLSMALLINT type, SQLHANDLE h, const char* want) {
  char st[16], msg[1024];
  const char* alt = odbc2_state(want);
  for (SQLSMALLINT i = 1; i < 50 && diag_rec(type, h, i, st, msg, sizeof msg); ++i) {
    if (strcmp(st, want) == 0) return 1;
    if (alt && strcmp(st, alt) == 0 && strstr(msg, "[iODBC][Driver Manager]")) return 1;
  }
  return 0;
}

static void print_diag(SQLSMALLINT type, SQLHANDLE h) {
  char st[16], msg[1024];
  for (SQLSMALLINT i = 1; i < 10 && diag_rec(type, h, i, st, msg, sizeof msg); ++i)
    fprintf(stderr, "    [%s] %s\n", st, msg);
}

/* ---- cases ---- */

static void case_waits(const char* fn) {
  snprintf(g_case_waiting, sizeof g_case_waiting, "%s", fn);
  longjmp(g_case, 2);
}

static void case_aborts(void) { longjmp(g_case, 1); }

#define OKAY ((SQLRETURN)-1000)
#define OKAY_OR_END ((SQLRETURN)-1001)

/* Checks a call's answer: IM001 makes the case wait for the function; any
   other answer than the expected one fails the case. */
static SQLRETURN want_rc(SQLRETURN rc, SQLRETURN expect, SQLSMALLINT type, SQLHANDLE h, const char* fn,
                         const char* what, int line) {
  if (rc == SQL_ERROR && has_state(type, h, "IM001")) {
    char name[96];
    snprintf(name, sizeof name, "%s (IM001)", fn);
    case_waits(name);
  }
  /* A conversion the driver has no routine for yet (07006) while moving a
     value: the case waits for that converter; the output names the call. */
  if (rc == SQL_ERROR && expect != SQL_ERROR && has_state(type, h, "07006") &&
      (strncmp(fn, "SQLGetData", 10) == 0 || strncmp(fn, "SQLFetch", 8) == 0 ||
       strncmp(fn, "SQLExtendedFetch", 16) == 0 || strncmp(fn, "SQLExec", 7) == 0 ||
       strncmp(fn, "SQLParamData", 12) == 0)) {
    char what_short[96];
    snprintf(what_short, sizeof what_short, "a converter (07006) in %s", what);
    case_waits(what_short);
  }
  int good = expect == OKAY          ? SQL_SUCCEEDED(rc)
             : expect == OKAY_OR_END ? SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA
                                     : rc == expect;
  if (!good) {
    ++g_failures;
    fprintf(stderr, "FAIL %s:%d: %s answered %d, expected %d\n", __FILE__, line, what, (int)rc,
            (int)expect);
    print_diag(type, h);
    case_aborts();
  }
  return rc;
}

#define S_OK(fn, call) want_rc((call), OKAY, SQL_HANDLE_STMT, st, #fn, #call, __LINE__)
/* SQL_SUCCESS, SQL_SUCCESS_WITH_INFO or SQL_NO_DATA */
#define S_OKE(fn, call) want_rc((call), OKAY_OR_END, SQL_HANDLE_STMT, st, #fn, #call, __LINE__)
#define S_RC(fn, call, rc) want_rc((call), (rc), SQL_HANDLE_STMT, st, #fn, #call, __LINE__)
#define H_OK(fn, call, type, h) want_rc((call), OKAY, (type), (h), #fn, #call, __LINE__)
#define H_RC(fn, call, rc, type, h) want_rc((call), (rc), (type), (h), #fn, #call, __LINE__)
#define STATE_IS(type, h, s)                                                       \
  do {                                                                             \
    if (!has_state((type), (h), (s))) {                                            \
      ++g_failures;                                                                \
      fprintf(stderr, "FAIL %s:%d: no diagnostic %s; there are:\n", __FILE__, __LINE__, (s)); \
      print_diag((type), (h));                                                     \
    }                                                                              \
  } while (0)

static SQLHSTMT stmt_on(SQLHDBC dbc) {
  SQLHSTMT st = SQL_NULL_HSTMT;
  SQLRETURN r = SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  if (!SQL_SUCCEEDED(r)) {
    ++g_failures;
    fprintf(stderr, "FAIL: SQLAllocHandle(STMT) answered %d\n", r);
    print_diag(SQL_HANDLE_DBC, dbc);
    case_aborts();
  }
  if (g_case_nstmts < MAX_CASE_HANDLES) g_case_stmts[g_case_nstmts++] = st;
  return st;
}
static SQLHSTMT new_stmt(void) { return stmt_on(g_dbc); }
/* Frees a statement of the case before the case ends (also before its
   connection is closed, which frees it too): run_case must not free it again. */
static void free_stmt(SQLHSTMT st) {
  for (int i = 0; i < g_case_nstmts; ++i)
    if (g_case_stmts[i] == st) {
      g_case_stmts[i] = g_case_stmts[--g_case_nstmts];
      break;
    }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

static void run_case(const char* name, void (*fn)(void)) {
  /* OMBRIX_DM_ONLY=<word>: only the setup and the cases whose name holds the word. */
  const char* only = getenv("OMBRIX_DM_ONLY");
  if (only && *only && strncmp(name, "setup", 5) != 0 && !strstr(name, only)) return;
  int before = g_failures;
  g_case_nstmts = 0;
  g_case_waiting[0] = 0;
  ++g_cases;
  int how = setjmp(g_case);
  if (how == 0) fn();
  for (int i = 0; i < g_case_nstmts; ++i) SQLFreeHandle(SQL_HANDLE_STMT, g_case_stmts[i]);
  g_case_nstmts = 0;
  if (g_failures > before || how == 1) {
    if (g_failures == before) ++g_failures;
    ++g_cases_failed;
    printf("FAILED  %s\n", name);
  } else if (how == 2) {
    ++g_cases_waiting;
    printf("WAITING %s: stopped at %s, which the driver does not provide yet\n", name, g_case_waiting);
    if (!strstr(g_waiting, g_case_waiting) && strlen(g_waiting) + strlen(g_case_waiting) + 3 < sizeof g_waiting) {
      if (g_waiting[0]) strcat(g_waiting, ", ");
      strcat(g_waiting, g_case_waiting);
    }
  } else {
    ++g_cases_passed;
    printf("passed  %s\n", name);
  }
  fflush(stdout);
}

/* ---- statement helpers ---- */

static SQLRETURN exec_on(SQLHSTMT st, const char* sql) {
  static app_char text[8192];
  utf8_to_app(sql, text, 8192);
  return SQLExecDirectW(st, (SQLWCHAR*)text, SQL_NTS);
}

static SQLRETURN prepare_on(SQLHSTMT st, const char* sql) {
  static app_char text[8192];
  utf8_to_app(sql, text, 8192);
  return SQLPrepareW(st, (SQLWCHAR*)text, SQL_NTS);
}

#define EXEC(sql) S_OK(SQLExecDirectW, exec_on(st, (sql)))

/* Runs a statement that returns no rows on a statement of its own. */
static void run_sql(const char* sql) {
  SQLHSTMT st = new_stmt();
  want_rc(exec_on(st, sql), OKAY, SQL_HANDLE_STMT, st, "SQLExecDirectW", sql, __LINE__);
  SQLFreeStmt(st, SQL_CLOSE);
}

static SQLLEN row_count(SQLHSTMT st) {
  SQLLEN n = -7;
  S_OK(SQLRowCount, SQLRowCount(st, &n));
  return n;
}

/* A data change on a statement of its own; its row count (ODBC 3: SQL_NO_DATA counts as 0). */
static SQLLEN change_count(const char* sql) {
  SQLHSTMT st = new_stmt();
  SQLRETURN r = exec_on(st, sql);
  if (r == SQL_NO_DATA) return 0;
  want_rc(r, OKAY, SQL_HANDLE_STMT, st, "SQLExecDirectW", sql, __LINE__);
  SQLLEN n = row_count(st);
  SQLFreeStmt(st, SQL_CLOSE);
  return n;
}

/* Column c of the current row as UTF-8 text through SQL_C_WCHAR; the
   indicator (SQL_NULL_DATA for NULL). */
static SQLLEN get_text(SQLHSTMT st, SQLUSMALLINT c, char* out, size_t n) {
  app_char buf[2048];
  SQLLEN ind = -7;
  out[0] = 0;
  S_OK(SQLGetData, SQLGetData(st, c, SQL_C_WCHAR, buf, sizeof buf, &ind));
  if (ind >= 0) app_to_utf8(buf, ind / (SQLLEN)sizeof(app_char), out, n);
  return ind;
}

/* The first column of the first row of a query, as text; SQL_NULL_DATA for NULL. */
static SQLLEN query_text(const char* sql, char* out, size_t n) {
  SQLHSTMT st = new_stmt();
  EXEC(sql);
  S_OK(SQLFetch, SQLFetch(st));
  SQLLEN ind = get_text(st, 1, out, n);
  SQLFreeStmt(st, SQL_CLOSE);
  return ind;
}

static long long query_int(const char* sql) {
  char text[256];
  SQLLEN ind = query_text(sql, text, sizeof text);
  CHECK(ind > 0, "%s gave no number", sql);
  return atoll(text);
}

/* The server's count of prepared statements of this session, kept in the
   session variable @<name> (read and compared on the server, so that no
   fetching is needed). */
static void mark_prepares(const char* name) {
  char sql[256];
  snprintf(sql, sizeof sql,
           "SET @%s = (SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS"
           " WHERE VARIABLE_NAME = 'COM_STMT_PREPARE')",
           name);
  run_sql(sql);
}

/* Whether a condition holds on the server: an UPDATE of the one row of
   dm_one that always changes it, counted. */
static int holds(const char* cond) {
  char sql[2048];
  snprintf(sql, sizeof sql, "UPDATE dm_one SET n = n + 1 WHERE %s", cond);
  return change_count(sql) == 1;
}

static SQLHDBC connect_with(const char* extra) {
  SQLHDBC dbc = SQL_NULL_HDBC;
  char cs[1400];
  app_char in[1400];
  snprintf(cs, sizeof cs, "%s%s", g_connstr, extra);
  utf8_to_app(cs, in, 1400);
  H_OK(SQLAllocHandle, SQLAllocHandle(SQL_HANDLE_DBC, g_env, &dbc), SQL_HANDLE_ENV, g_env);
  SQLRETURN r = SQLDriverConnectW(dbc, NULL, (SQLWCHAR*)in, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(r)) {
    ++g_failures;
    fprintf(stderr, "FAIL: connect with %s answered %d\n", extra, r);
    print_diag(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    case_aborts();
  }
  return dbc;
}

static void disconnect(SQLHDBC dbc) {
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
}

/* Text of 40 characters or more: ASCII, Latin, CJK and two characters
   outside the BMP. */
static const char* k_wide_text = "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC "
                                 "\xF0\x9F\x98\x80 \xF0\x9D\x84\x9E end";
static const int k_wide_chars = 16; /* code points of k_wide_text */
static const char* k_wide_name = "Gr\xC3\xB6\xC3\x9F" "e \xE6\x97\xA5";

/* ---- the cases ---- */

static void case_setup(void) {
  run_sql("CREATE TABLE dm_one (n INT NOT NULL)");
  run_sql("INSERT INTO dm_one VALUES (0)");
  run_sql("CREATE TABLE dm_t (id INT PRIMARY KEY, name VARCHAR(40), hits INT NOT NULL DEFAULT 0,"
          " d DATE NULL, ts DATETIME NULL)");
  run_sql("CREATE TABLE dm_r25 (id INT PRIMARY KEY, name VARCHAR(20) NOT NULL, v VARCHAR(20) NULL)");
  {
    char sql[4096] = "INSERT INTO dm_r25 VALUES ";
    for (int i = 1; i <= 25; ++i) {
      char row[64];
      if (i % 7 == 0) snprintf(row, sizeof row, "%s(%d,'row%02d',NULL)", i > 1 ? "," : "", i, i);
      else snprintf(row, sizeof row, "%s(%d,'row%02d','v%d')", i > 1 ? "," : "", i, i, i);
      strcat(sql, row);
    }
    run_sql(sql);
  }
  run_sql("CREATE TABLE dm_text (id INT PRIMARY KEY, txt TEXT NULL, bin BLOB NULL)");
  run_sql("INSERT INTO dm_text VALUES (1, 'abcdefghijklmnopqrstuvwxy', 'ABCDEFGHIJKLMNOPQRSTUVWXY'),"
          " (2, NULL, NULL)");
  run_sql("CREATE TABLE dm_w (id INT PRIMARY KEY, s VARCHAR(40) CHARACTER SET utf8mb4 NULL,"
          " hits INT NOT NULL DEFAULT 0)");
  run_sql("CREATE TABLE dm_p (id INT PRIMARY KEY, txt VARCHAR(60) NULL, bin VARBINARY(60) NULL)");
  run_sql("CREATE PROCEDURE dm_two() BEGIN SELECT 1 AS a; SELECT 'x' AS b, 2 AS c; END");
  run_sql("CREATE PROCEDURE dm_p0() BEGIN INSERT INTO dm_t (id, name) VALUES (900, 'from dm_p0'); END");
  run_sql("CREATE PROCEDURE dm_out(IN a INT, OUT b INT) BEGIN SET b = a * 2; END");
  run_sql("CREATE PROCEDURE dm_io(IN a INT, INOUT b VARCHAR(40)) BEGIN SET b = CONCAT(b, '-', a); END");
  run_sql("CREATE PROCEDURE dm_outnull(IN a INT, OUT b INT) BEGIN SET b = NULL; END");
  run_sql("CREATE FUNCTION dm_twice(a INT) RETURNS INT DETERMINISTIC RETURN a * 2");
}

/* DDL and DML with row counts; a data change matching nothing. */
static void case_ddl_dml(void) {
  SQLHSTMT st = new_stmt();
  EXEC("CREATE TABLE dm_ddl (id INT PRIMARY KEY, name VARCHAR(20))");
  EXEC("INSERT INTO dm_ddl VALUES (1, 'one')");
  CHECK(row_count(st) == 1, "rows after one INSERT: %ld", (long)row_count(st));
  EXEC("INSERT INTO dm_ddl VALUES (2, 'two'), (3, 'three'), (4, 'four')");
  CHECK(row_count(st) == 3, "rows after INSERT of 3: %ld", (long)row_count(st));
  EXEC("UPDATE dm_ddl SET name = CONCAT(name, '!') WHERE id >= 2");
  CHECK(row_count(st) == 3, "rows after UPDATE: %ld", (long)row_count(st));
  EXEC("DELETE FROM dm_ddl WHERE id = 4");
  CHECK(row_count(st) == 1, "rows after DELETE: %ld", (long)row_count(st));
  /* ODBC 3 application: a data change that affects nothing is SQL_NO_DATA. */
  S_RC(SQLExecDirectW, exec_on(st, "UPDATE dm_ddl SET name = 'x' WHERE id = 99"), SQL_NO_DATA);
  S_RC(SQLExecDirectW, exec_on(st, "DELETE FROM dm_ddl WHERE id = 99"), SQL_NO_DATA);
  /* Prepared and executed twice. */
  S_OK(SQLPrepareW, prepare_on(st, "UPDATE dm_ddl SET name = CONCAT(name, '+') WHERE id <= 2"));
  S_OK(SQLExecute, SQLExecute(st));
  CHECK(row_count(st) == 2, "rows after the first SQLExecute: %ld", (long)row_count(st));
  S_OK(SQLExecute, SQLExecute(st));
  CHECK(row_count(st) == 2, "rows after the second SQLExecute: %ld", (long)row_count(st));
  /* The server holds what the statements did. */
  CHECK(change_count("DELETE FROM dm_ddl WHERE id = 1 AND name = 'one++'") == 1, "row 1");
  CHECK(change_count("DELETE FROM dm_ddl WHERE id = 2 AND name = 'two!++'") == 1, "row 2");
  CHECK(change_count("DELETE FROM dm_ddl WHERE id = 3 AND name = 'three!'") == 1, "row 3");
  EXEC("ALTER TABLE dm_ddl ADD COLUMN extra INT");
  EXEC("DROP TABLE dm_ddl");
  S_RC(SQLExecDirectW, exec_on(st, "DROP TABLE dm_ddl"), SQL_ERROR);
}

/* "ODBC Behavior=2": the same change answers SQL_SUCCESS with a count of 0. */
static void case_odbc2_behavior(void) {
  if (g_peer) return;
  SQLHDBC dbc = connect_with(";ODBC Behavior=2");
  SQLHSTMT st = stmt_on(dbc);
  S_RC(SQLExecDirectW, exec_on(st, "UPDATE dm_t SET name = 'x' WHERE id = -1"), SQL_SUCCESS);
  CHECK(row_count(st) == 0, "row count %ld", (long)row_count(st));
  S_RC(SQLExecDirectW, exec_on(st, "INSERT INTO dm_t (id, name) VALUES (800, 'odbc2')"), SQL_SUCCESS);
  CHECK(row_count(st) == 1, "row count %ld", (long)row_count(st));
  S_RC(SQLExecDirectW, exec_on(st, "DELETE FROM dm_t WHERE id = 800"), SQL_SUCCESS);
  CHECK(row_count(st) == 1, "row count %ld", (long)row_count(st));
  free_stmt(st);
  g_case_nstmts = 0;
  disconnect(dbc);
}

/* SQLPrepareW defers the server prepare; SQLNumResultCols then prepares once. */
static void case_deferred_prepare(void) {
  SQLHSTMT st = new_stmt();
  mark_prepares("c0");
  mark_prepares("c1"); /* c1 - c0: what reading the counter costs */
  S_OK(SQLPrepareW, prepare_on(st, "SELECT id, name FROM dm_r25 WHERE id < 3"));
  mark_prepares("c2");
  SQLSMALLINT cols = -1;
  S_OK(SQLNumResultCols, SQLNumResultCols(st, &cols));
  CHECK(cols == 2, "columns %d", cols);
  S_OK(SQLNumResultCols, SQLNumResultCols(st, &cols));
  CHECK(cols == 2, "columns %d", cols);
  mark_prepares("c3");
  if (!g_peer) CHECK(holds("@c2 - @c1 = @c1 - @c0"), "SQLPrepareW alone prepared on the server");
  CHECK(holds("@c3 - @c2 - (@c1 - @c0) = 1"), "SQLPrepareW + 2 x SQLNumResultCols did not prepare exactly once");
  S_OK(SQLExecute, SQLExecute(st));
  int rows = 0;
  while (S_OKE(SQLFetch, SQLFetch(st)) != SQL_NO_DATA) {
    if (++rows > 5) break;
  }
  CHECK(rows == 2, "rows %d", rows);
}

/* Escapes, checked by their effect on the server and by the values fetched. */
static void case_escapes(void) {
  run_sql("INSERT INTO dm_t (id, name, d, ts) VALUES (1, 'ABC', '2024-01-31', '2024-01-31 12:34:56')");
  static const struct {
    const char* where;
  } wheres[] = {
      {"name = {fn UCASE('abc')}"},
      {"d = {d '2024-01-31'}"},
      {"ts = {ts '2024-01-31 12:34:56'}"},
      {"{fn CONVERT(id, SQL_VARCHAR)} = '1'"},
      {"{fn TIMESTAMPDIFF(SQL_TSI_DAY, {d '2024-01-01'}, d)} = 30"},
      {"{fn TIMESTAMPDIFF(SQL_TSI_SECOND, {ts '2024-01-31 12:34:00'}, ts)} = 56"},
  };
  for (size_t i = 0; i < sizeof wheres / sizeof wheres[0]; ++i) {
    char sql[512];
    snprintf(sql, sizeof sql, "UPDATE dm_t SET hits = hits + 1 WHERE id = 1 AND %s", wheres[i].where);
    CHECK(change_count(sql) == 1, "%s matched no row", wheres[i].where);
  }
  /* A mismatching escape matches nothing: the rewrite is not a no-op. */
  CHECK(change_count("UPDATE dm_t SET hits = hits + 1 WHERE id = 1 AND d = {d '2024-01-30'}") == 0,
        "a wrong date matched");

  static const struct {
    const char* expr;
    const char* value;
  } values[] = {
      {"{fn UCASE('mixed Case')}", "MIXED CASE"},
      {"{d '2024-01-31'}", "2024-01-31"},
      {"{ts '2024-01-31 12:34:56'}", "2024-01-31 12:34:56"},
      {"{fn CONVERT(42, SQL_VARCHAR)}", "42"},
      {"{fn CONVERT(4.5, SQL_VARCHAR)}", "4.5"},
      {"{fn TIMESTAMPDIFF(SQL_TSI_DAY, {d '2024-01-01'}, {d '2024-01-31'})}", "30"},
      {"{fn TIMESTAMPDIFF(SQL_TSI_MONTH, {d '2024-01-15'}, {d '2024-04-15'})}", "3"},
  };
  for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i) {
    char sql[512], got[256];
    snprintf(sql, sizeof sql, "SELECT %s", values[i].expr);
    query_text(sql, got, sizeof got);
    CHECK(strcmp(got, values[i].value) == 0, "%s gave '%s', expected '%s'", values[i].expr, got,
          values[i].value);
  }
  CHECK(query_int("SELECT hits FROM dm_t WHERE id = 1") == 6, "hits");
}

/* SQLMoreResults over the two results of a procedure; {call p} without
   parameters. */
static void case_more_results(void) {
  SQLHSTMT st = new_stmt();
  SQLSMALLINT cols = -1;
  EXEC("{call dm_two}");
  S_OK(SQLNumResultCols, SQLNumResultCols(st, &cols));
  CHECK(cols == 1, "first result: %d columns", cols);
  S_RC(SQLMoreResults, SQLMoreResults(st), SQL_SUCCESS);
  S_OK(SQLNumResultCols, SQLNumResultCols(st, &cols));
  CHECK(cols == 2, "second result: %d columns", cols);
  SQLFreeStmt(st, SQL_CLOSE);

  /* The procedure's status result is no third result set. */
  EXEC("{call dm_two}");
  S_RC(SQLMoreResults, SQLMoreResults(st), SQL_SUCCESS);
  SQLRETURN r = SQLMoreResults(st);
  if (r == SQL_SUCCESS) {
    S_OK(SQLNumResultCols, SQLNumResultCols(st, &cols));
    CHECK(cols == 0, "a third result with %d columns", cols);
    r = SQLMoreResults(st);
  }
  S_RC(SQLMoreResults, r, SQL_NO_DATA);
  SQLFreeStmt(st, SQL_CLOSE);

  /* {call p} without parentheses runs the procedure. */
  EXEC("{call dm_p0}");
  SQLFreeStmt(st, SQL_CLOSE);
  CHECK(change_count("DELETE FROM dm_t WHERE id = 900 AND name = 'from dm_p0'") == 1, "dm_p0 did not run");
  EXEC("{ call dm_p0 () }");
  SQLFreeStmt(st, SQL_CLOSE);
  CHECK(change_count("DELETE FROM dm_t WHERE id = 900") == 1, "dm_p0() did not run");

  /* The rows of both results. */
  char got[64];
  EXEC("{call dm_two}");
  S_OK(SQLFetch, SQLFetch(st));
  get_text(st, 1, got, sizeof got);
  CHECK(strcmp(got, "1") == 0, "first result row '%s'", got);
  S_RC(SQLFetch, SQLFetch(st), SQL_NO_DATA);
  S_RC(SQLMoreResults, SQLMoreResults(st), SQL_SUCCESS);
  S_OK(SQLFetch, SQLFetch(st));
  get_text(st, 1, got, sizeof got);
  CHECK(strcmp(got, "x") == 0, "second result row '%s'", got);
  get_text(st, 2, got, sizeof got);
  CHECK(strcmp(got, "2") == 0, "second result row '%s'", got);
}

/* Rowset of 10 over 25 rows, column-wise. */
typedef struct {
  SQLINTEGER id[10];
  SQLLEN id_ind[10];
  char name[10][21];
  SQLLEN name_ind[10];
  SQLUSMALLINT status[10];
  SQLULEN fetched;
} rowset_t;

static void clear_rowset(rowset_t* rs) {
  memset(rs, 0xEE, sizeof *rs);
}

/* The rowset holds rows first.. (count rows), the rest without rows. */
static void expect_rowset(const rowset_t* rs, int first, int count, int line) {
  if (rs->fetched != (SQLULEN)count) {
    ++g_failures;
    fprintf(stderr, "FAIL line %d: %lu rows fetched, expected %d\n", line, (unsigned long)rs->fetched, count);
  }
  for (int r = 0; r < 10; ++r) {
    if (r < count) {
      char want[21];
      snprintf(want, sizeof want, "row%02d", first + r);
      if (rs->status[r] != SQL_ROW_SUCCESS || rs->id[r] != first + r || strcmp(rs->name[r], want) != 0 ||
          rs->name_ind[r] != 5) {
        ++g_failures;
        fprintf(stderr, "FAIL line %d: row %d: status %d id %d name '%.20s' ind %ld, expected id %d\n", line, r,
                rs->status[r], (int)rs->id[r], rs->name[r], (long)rs->name_ind[r], first + r);
      }
    } else if (rs->status[r] != SQL_ROW_NOROW) {
      ++g_failures;
      fprintf(stderr, "FAIL line %d: row %d: status %d, expected SQL_ROW_NOROW\n", line, r, rs->status[r]);
    }
  }
}

static void bind_rowset(SQLHSTMT st, rowset_t* rs, SQLULEN size) {
  S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)size, 0));
  S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_ROW_STATUS_PTR, rs->status, 0));
  S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_ROWS_FETCHED_PTR, &rs->fetched, 0));
  S_OK(SQLBindCol, SQLBindCol(st, 1, SQL_C_SLONG, rs->id, 0, rs->id_ind));
  S_OK(SQLBindCol, SQLBindCol(st, 2, SQL_C_CHAR, rs->name, 21, rs->name_ind));
}

static void case_rowset(void) {
  SQLHSTMT st = new_stmt();
  rowset_t rs;
  S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0));
  bind_rowset(st, &rs, 10);
  EXEC("SELECT id, name FROM dm_r25 ORDER BY id");
  clear_rowset(&rs);
  S_RC(SQLFetch, SQLFetch(st), SQL_SUCCESS);
  expect_rowset(&rs, 1, 10, __LINE__);
  clear_rowset(&rs);
  S_RC(SQLFetch, SQLFetch(st), SQL_SUCCESS);
  expect_rowset(&rs, 11, 10, __LINE__);
  clear_rowset(&rs);
  S_RC(SQLFetch, SQLFetch(st), SQL_SUCCESS);
  expect_rowset(&rs, 21, 5, __LINE__);
  clear_rowset(&rs);
  S_RC(SQLFetch, SQLFetch(st), SQL_NO_DATA);
  CHECK(rs.fetched == 0, "rows fetched after the end: %lu", (unsigned long)rs.fetched);

  /* Scrolling, on a cursor of its own (iODBC refuses SQLFetchScroll on a
     cursor that SQLFetch has read). */
  S_OK(SQLCloseCursor, SQLCloseCursor(st));
  EXEC("SELECT id, name FROM dm_r25 ORDER BY id");
  {
    /* Each step: orientation, offset, the answer (OKAY: success or a
       warning), then the rowset's first row and row count (0: none checked).
       PRIOR from a rowset starting at row 9 starts at row 1 (fewer than 10
       rows before it), and PRIOR from there finds nothing. */
    static const struct {
      SQLSMALLINT orientation;
      SQLLEN offset;
      SQLRETURN rc;
      int first, count;
    } steps[] = {
        {SQL_FETCH_FIRST, 0, SQL_SUCCESS, 1, 10},     {SQL_FETCH_ABSOLUTE, 11, SQL_SUCCESS, 11, 10},
        {SQL_FETCH_RELATIVE, -5, SQL_SUCCESS, 6, 10}, {SQL_FETCH_RELATIVE, 0, SQL_SUCCESS, 6, 10},
        {SQL_FETCH_RELATIVE, 3, SQL_SUCCESS, 9, 10},  {SQL_FETCH_PRIOR, 0, OKAY, 1, 10},
        {SQL_FETCH_PRIOR, 0, SQL_NO_DATA, 0, 0},      {SQL_FETCH_LAST, 0, SQL_SUCCESS, 16, 10},
        {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 6, 10},     {SQL_FETCH_ABSOLUTE, -1, SQL_SUCCESS, 25, 1},
        {SQL_FETCH_ABSOLUTE, -10, SQL_SUCCESS, 16, 10},
    };
    size_t i;
    for (i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
      char what[64];
      snprintf(what, sizeof what, "scrolling step %u", (unsigned)i + 1);
      clear_rowset(&rs);
      want_rc(SQLFetchScroll(st, steps[i].orientation, steps[i].offset), steps[i].rc, SQL_HANDLE_STMT, st,
              "SQLFetchScroll", what, __LINE__);
      if (steps[i].count) expect_rowset(&rs, steps[i].first, steps[i].count, __LINE__);
    }
  }
  /* After the end, NEXT finds nothing; before the start, NEXT is the first rowset. */
  S_RC(SQLFetchScroll, SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 26), SQL_NO_DATA);
  S_RC(SQLFetchScroll, SQLFetchScroll(st, SQL_FETCH_NEXT, 0), SQL_NO_DATA);
  S_RC(SQLFetchScroll, SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 0), SQL_NO_DATA);
  clear_rowset(&rs);
  S_RC(SQLFetchScroll, SQLFetchScroll(st, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
  expect_rowset(&rs, 1, 10, __LINE__);
  /* An unknown orientation: the driver's HY106, or iODBC's own HY092. */
  S_RC(SQLFetchScroll, SQLFetchScroll(st, 99, 0), SQL_ERROR);
  CHECK(has_state(SQL_HANDLE_STMT, st, "HY106") || has_state(SQL_HANDLE_STMT, st, "HY092"),
        "no HY106 for an unknown orientation");
  S_OK(SQLCloseCursor, SQLCloseCursor(st));

  /* A forward-only cursor refuses to scroll. */
  S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_FORWARD_ONLY, 0));
  EXEC("SELECT id, name FROM dm_r25 ORDER BY id");
  S_RC(SQLFetchScroll, SQLFetchScroll(st, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
  expect_rowset(&rs, 1, 10, __LINE__);
  S_RC(SQLFetchScroll, SQLFetchScroll(st, SQL_FETCH_PRIOR, 0), SQL_ERROR);
  STATE_IS(SQL_HANDLE_STMT, st, "HY106");
}

/* ODBC's cursor-positioning table, step by step on one static cursor
   (rowset of 10): each orientation from before the start, from inside the
   result (near the start, in the middle, near the end) and from after the
   end, negative and past-the-end offsets, and offsets of any size, which
   answer at once. A step gives its answer, then the rowset's first row and
   row count (0: no rows), and whether 01S06 (a rowset cut at row 1) comes
   with it. */
typedef struct {
  SQLSMALLINT orientation;
  SQLLEN offset;
  SQLRETURN rc;
  int first, count, cut;
} scroll_step_t;

static void run_scroll_steps(SQLHSTMT st, rowset_t* rs, const scroll_step_t* steps, size_t n, const char* what) {
  for (size_t i = 0; i < n; ++i) {
    char label[96];
    snprintf(label, sizeof label, "%s step %u (orientation %d, offset %lld)", what, (unsigned)i + 1,
             steps[i].orientation, (long long)steps[i].offset);
    clear_rowset(rs);
    want_rc(SQLFetchScroll(st, steps[i].orientation, steps[i].offset), steps[i].rc, SQL_HANDLE_STMT, st,
            "SQLFetchScroll", label, __LINE__);
    if (steps[i].rc == SQL_NO_DATA)
      CHECK(rs->fetched == 0, "%s: %lu rows fetched", label, (unsigned long)rs->fetched);
    else
      expect_rowset(rs, steps[i].first, steps[i].count, __LINE__);
    CHECK(has_state(SQL_HANDLE_STMT, st, "01S06") == steps[i].cut, "%s: 01S06 %s", label,
          steps[i].cut ? "missing" : "unexpected");
  }
}

static void case_scroll_positions(void) {
  SQLHSTMT st = new_stmt();
  rowset_t rs;
  const SQLLEN huge = (SQLLEN)(((unsigned long long)1 << 63) - 1), most_negative = -huge - 1;
  const SQLRETURN ND = SQL_NO_DATA, OK = SQL_SUCCESS;
  S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0));
  bind_rowset(st, &rs, 10);
  EXEC("SELECT id, name FROM dm_r25 ORDER BY id");
  {
    static const scroll_step_t steps[] = {
        {SQL_FETCH_FIRST, 0, SQL_SUCCESS, 1, 10, 0},
        /* RELATIVE back from a rowset at row 1: before the start; RELATIVE 1 from there is row 1. */
        {SQL_FETCH_RELATIVE, -1, SQL_NO_DATA, 0, 0, 0},
        {SQL_FETCH_RELATIVE, 1, SQL_SUCCESS, 1, 10, 0},
        {SQL_FETCH_RELATIVE, -3, SQL_NO_DATA, 0, 0, 0},
        {SQL_FETCH_RELATIVE, 0, SQL_NO_DATA, 0, 0, 0},
        {SQL_FETCH_PRIOR, 0, SQL_NO_DATA, 0, 0, 0},
        {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 1, 10, 0},
        /* Back past row 1 by no more than a rowset: cut at row 1, with 01S06. */
        {SQL_FETCH_ABSOLUTE, 3, SQL_SUCCESS, 3, 10, 0},
        {SQL_FETCH_RELATIVE, -5, SQL_SUCCESS_WITH_INFO, 1, 10, 1},
        {SQL_FETCH_ABSOLUTE, 5, SQL_SUCCESS, 5, 10, 0},
        {SQL_FETCH_PRIOR, 0, SQL_SUCCESS_WITH_INFO, 1, 10, 1},
        {SQL_FETCH_PRIOR, 0, SQL_NO_DATA, 0, 0, 0},
        /* Back past row 1 by more than a rowset: before the start. */
        {SQL_FETCH_ABSOLUTE, 14, SQL_SUCCESS, 14, 10, 0},
        {SQL_FETCH_RELATIVE, -20, SQL_NO_DATA, 0, 0, 0},
        {SQL_FETCH_RELATIVE, 14, SQL_SUCCESS, 14, 10, 0},
        {SQL_FETCH_RELATIVE, -13, SQL_SUCCESS, 1, 10, 0},
        {SQL_FETCH_RELATIVE, 2, SQL_SUCCESS, 3, 10, 0},
        /* Near and after the end. */
        {SQL_FETCH_ABSOLUTE, 20, SQL_SUCCESS, 20, 6, 0},
        {SQL_FETCH_NEXT, 0, SQL_NO_DATA, 0, 0, 0},
        {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 16, 10, 0},
        {SQL_FETCH_RELATIVE, 10, SQL_NO_DATA, 0, 0, 0},
        {SQL_FETCH_RELATIVE, 5, SQL_NO_DATA, 0, 0, 0},
        {SQL_FETCH_RELATIVE, -3, SQL_SUCCESS, 23, 3, 0},
        {SQL_FETCH_ABSOLUTE, 26, SQL_NO_DATA, 0, 0, 0},
        {SQL_FETCH_LAST, 0, SQL_SUCCESS, 16, 10, 0},
        {SQL_FETCH_RELATIVE, 0, SQL_SUCCESS, 16, 10, 0},
        /* ABSOLUTE from the end. */
        {SQL_FETCH_ABSOLUTE, -25, SQL_SUCCESS, 1, 10, 0},
        {SQL_FETCH_ABSOLUTE, -1, SQL_SUCCESS, 25, 1, 0},
        {SQL_FETCH_ABSOLUTE, -30, SQL_NO_DATA, 0, 0, 0},
        {SQL_FETCH_ABSOLUTE, 0, SQL_NO_DATA, 0, 0, 0},
        {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 1, 10, 0},
    };
    run_scroll_steps(st, &rs, steps, sizeof steps / sizeof steps[0], "25 rows");
  }
  {
    /* Offsets of any size answer at once: before the start or after the end. */
    const scroll_step_t steps[] = {
        {SQL_FETCH_ABSOLUTE, 11, OK, 11, 10, 0},      {SQL_FETCH_RELATIVE, most_negative, ND, 0, 0, 0},
        {SQL_FETCH_RELATIVE, huge, ND, 0, 0, 0},      {SQL_FETCH_RELATIVE, huge, ND, 0, 0, 0},
        {SQL_FETCH_RELATIVE, most_negative, ND, 0, 0, 0}, {SQL_FETCH_ABSOLUTE, most_negative, ND, 0, 0, 0},
        {SQL_FETCH_ABSOLUTE, huge, ND, 0, 0, 0},      {SQL_FETCH_ABSOLUTE, -huge, ND, 0, 0, 0},
        {SQL_FETCH_RELATIVE, 2, OK, 2, 10, 0},        {SQL_FETCH_RELATIVE, -huge, ND, 0, 0, 0},
        {SQL_FETCH_RELATIVE, 1, OK, 1, 10, 0},
    };
    run_scroll_steps(st, &rs, steps, sizeof steps / sizeof steps[0], "huge offsets");
  }
  /* SQLExtendedFetch (rowset of SQL_ROWSET_SIZE, 1 row), on a cursor of its
     own: the managers refuse to mix it with SQLFetchScroll. */
  S_OK(SQLCloseCursor, SQLCloseCursor(st));
  EXEC("SELECT id, name FROM dm_r25 ORDER BY id");
  {
    SQLULEN count = 0;
    SQLUSMALLINT status[10];
    S_RC(SQLExtendedFetch, SQLExtendedFetch(st, SQL_FETCH_ABSOLUTE, most_negative, &count, status), SQL_NO_DATA);
    clear_rowset(&rs);
    S_RC(SQLExtendedFetch, SQLExtendedFetch(st, SQL_FETCH_RELATIVE, 1, &count, status), SQL_SUCCESS);
    CHECK(count == 1 && rs.id[0] == 1, "SQLExtendedFetch RELATIVE 1 from before the start: %lu rows from %d",
          (unsigned long)count, (int)rs.id[0]);
    S_RC(SQLExtendedFetch, SQLExtendedFetch(st, SQL_FETCH_RELATIVE, huge, &count, status), SQL_NO_DATA);
    S_RC(SQLExtendedFetch, SQLExtendedFetch(st, SQL_FETCH_RELATIVE, most_negative, &count, status), SQL_NO_DATA);
    S_RC(SQLExtendedFetch, SQLExtendedFetch(st, SQL_FETCH_ABSOLUTE, huge, &count, status), SQL_NO_DATA);
  }
  S_OK(SQLCloseCursor, SQLCloseCursor(st));

  /* A result shorter than the rowset. */
  EXEC("SELECT id, name FROM dm_r25 WHERE id <= 5 ORDER BY id");
  {
    static const scroll_step_t steps[] = {
        {SQL_FETCH_LAST, 0, SQL_SUCCESS, 1, 5, 0},
        {SQL_FETCH_ABSOLUTE, -8, SQL_SUCCESS_WITH_INFO, 1, 5, 1},
        {SQL_FETCH_ABSOLUTE, -11, SQL_NO_DATA, 0, 0, 0},
        {SQL_FETCH_ABSOLUTE, 6, SQL_NO_DATA, 0, 0, 0},
        {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 1, 5, 0},
        {SQL_FETCH_RELATIVE, 3, SQL_SUCCESS, 4, 2, 0},
        {SQL_FETCH_RELATIVE, -5, SQL_SUCCESS_WITH_INFO, 1, 5, 1},
    };
    run_scroll_steps(st, &rs, steps, sizeof steps / sizeof steps[0], "5 rows");
  }
  S_OK(SQLCloseCursor, SQLCloseCursor(st));
}

/* A NULL in a bound column without indicator: that row is in error, the others arrive. */
static void case_rowset_null_without_indicator(void) {
  SQLHSTMT st = new_stmt();
  SQLINTEGER id[3];
  char v[3][21];
  SQLLEN v_len[3];
  SQLUSMALLINT status[3];
  SQLULEN fetched = 0;
  S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)3, 0));
  S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_ROW_STATUS_PTR, status, 0));
  S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
  S_OK(SQLBindCol, SQLBindCol(st, 1, SQL_C_SLONG, id, 0, NULL));
  S_OK(SQLBindCol, SQLBindCol(st, 2, SQL_C_CHAR, v, 21, NULL));
  EXEC("SELECT id, v FROM dm_r25 WHERE id BETWEEN 6 AND 8 ORDER BY id");
  (void)v_len;
  S_RC(SQLFetch, SQLFetch(st), SQL_SUCCESS_WITH_INFO);
  STATE_IS(SQL_HANDLE_STMT, st, "22002");
  CHECK(fetched == 3, "fetched %lu", (unsigned long)fetched);
  CHECK(status[0] == SQL_ROW_SUCCESS && status[1] == SQL_ROW_ERROR && status[2] == SQL_ROW_SUCCESS,
        "statuses %d %d %d", status[0], status[1], status[2]);
  CHECK(id[0] == 6 && id[2] == 8 && strcmp(v[0], "v6") == 0 && strcmp(v[2], "v8") == 0,
        "rows around the NULL: %d %s %d %s", (int)id[0], v[0], (int)id[2], v[2]);
  /* SQLGetData without indicator on a NULL value. */
  SQLFreeStmt(st, SQL_CLOSE);
  SQLFreeStmt(st, SQL_UNBIND);
  S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0));
  EXEC("SELECT v FROM dm_r25 WHERE id = 7");
  S_OK(SQLFetch, SQLFetch(st));
  char buf[21];
  S_RC(SQLGetData, SQLGetData(st, 1, SQL_C_CHAR, buf, sizeof buf, NULL), SQL_ERROR);
  STATE_IS(SQL_HANDLE_STMT, st, "22002");
  SQLLEN ind = 0;
  S_RC(SQLGetData, SQLGetData(st, 1, SQL_C_CHAR, buf, sizeof buf, &ind), SQL_SUCCESS);
  CHECK(ind == SQL_NULL_DATA, "indicator %ld", (long)ind);
  S_RC(SQLGetData, SQLGetData(st, 1, SQL_C_CHAR, buf, sizeof buf, &ind), SQL_NO_DATA);
}

/* SQLExtendedFetch fetches SQL_ROWSET_SIZE rows and leaves the row array size alone. */
static void case_extended_fetch(void) {
  SQLHSTMT st = new_stmt();
  rowset_t rs;
  SQLULEN count = 0;
  SQLUSMALLINT status[10];
  S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0));
  bind_rowset(st, &rs, 10);
  S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ROWSET_SIZE, (SQLPOINTER)3, 0));
  EXEC("SELECT id, name FROM dm_r25 ORDER BY id");
  memset(status, 0xEE, sizeof status);
  memset(rs.id, 0, sizeof rs.id);
  S_RC(SQLExtendedFetch, SQLExtendedFetch(st, SQL_FETCH_NEXT, 0, &count, status), SQL_SUCCESS);
  CHECK(count == 3, "SQLExtendedFetch fetched %lu rows", (unsigned long)count);
  CHECK(status[0] == SQL_ROW_SUCCESS && status[2] == SQL_ROW_SUCCESS, "statuses %d %d", status[0], status[2]);
  CHECK(status[3] == 0xEEEE, "status written past the rowset: %d", status[3]);
  CHECK(rs.id[0] == 1 && rs.id[2] == 3 && rs.id[3] == 0, "ids %d %d %d", (int)rs.id[0], (int)rs.id[2],
        (int)rs.id[3]);
  S_RC(SQLExtendedFetch, SQLExtendedFetch(st, SQL_FETCH_ABSOLUTE, 24, &count, status), SQL_SUCCESS);
  CHECK(count == 2 && rs.id[0] == 24 && rs.id[1] == 25, "rows %lu ids %d %d", (unsigned long)count,
        (int)rs.id[0], (int)rs.id[1]);
  CHECK(status[2] == SQL_ROW_NOROW, "status of the row past the end %d", status[2]);
  SQLULEN size = 0;
  S_OK(SQLGetStmtAttrW, SQLGetStmtAttrW(st, SQL_ATTR_ROW_ARRAY_SIZE, &size, 0, NULL));
  CHECK(size == 10, "row array size afterwards %lu", (unsigned long)size);
  /* SQLFetchScroll after SQLExtendedFetch needs a new cursor (the managers
     refuse the mix); it fetches the row array size again. */
  S_OK(SQLCloseCursor, SQLCloseCursor(st));
  EXEC("SELECT id, name FROM dm_r25 ORDER BY id");
  clear_rowset(&rs);
  S_OK(SQLFetchScroll, SQLFetchScroll(st, SQL_FETCH_FIRST, 0));
  expect_rowset(&rs, 1, 10, __LINE__);
}

/* Bookmarks: bound column 0, SQLGetData on column 0, SQL_FETCH_BOOKMARK. */
static void case_bookmarks(void) {
  SQLHSTMT st = new_stmt();
  rowset_t rs;
  unsigned char bm[10][8];
  SQLLEN bm_len[10];
  S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0));
  S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)SQL_UB_VARIABLE, 0));
  bind_rowset(st, &rs, 10);
  S_OK(SQLBindCol, SQLBindCol(st, 0, SQL_C_VARBOOKMARK, bm, 8, bm_len));
  EXEC("SELECT id, name FROM dm_r25 ORDER BY id");
  clear_rowset(&rs);
  S_RC(SQLFetchScroll, SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 6), SQL_SUCCESS);
  expect_rowset(&rs, 6, 10, __LINE__);
  for (int r = 0; r < 10; ++r) CHECK(bm_len[r] == 8, "bookmark length %ld", (long)bm_len[r]);
  CHECK(memcmp(bm[0], bm[1], 8) != 0, "two rows with one bookmark");
  unsigned char saved[8]; /* the bookmark of row 8 */
  memcpy(saved, bm[2], 8);
  S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_FETCH_BOOKMARK_PTR, saved, 0));
  clear_rowset(&rs);
  S_RC(SQLFetchScroll, SQLFetchScroll(st, SQL_FETCH_FIRST, 0), SQL_SUCCESS);
  expect_rowset(&rs, 1, 10, __LINE__);
  clear_rowset(&rs);
  S_RC(SQLFetchScroll, SQLFetchScroll(st, SQL_FETCH_BOOKMARK, 0), SQL_SUCCESS);
  expect_rowset(&rs, 8, 10, __LINE__);
  CHECK(memcmp(bm[0], saved, 8) == 0, "the bookmark of the row it fetched differs");
  clear_rowset(&rs);
  S_RC(SQLFetchScroll, SQLFetchScroll(st, SQL_FETCH_BOOKMARK, 2), SQL_SUCCESS);
  expect_rowset(&rs, 10, 10, __LINE__);
  clear_rowset(&rs);
  S_RC(SQLFetchScroll, SQLFetchScroll(st, SQL_FETCH_BOOKMARK, -3), SQL_SUCCESS);
  expect_rowset(&rs, 5, 10, __LINE__);

  /* SQLGetData on column 0 of the current row. */
  S_OK(SQLCloseCursor, SQLCloseCursor(st));
  S_OK(SQLFreeStmt, SQLFreeStmt(st, SQL_UNBIND));
  S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0));
  EXEC("SELECT id, name FROM dm_r25 ORDER BY id");
  unsigned char got[8], first[8];
  SQLLEN len = 0;
  S_OK(SQLFetchScroll, SQLFetchScroll(st, SQL_FETCH_NEXT, 0));
  S_RC(SQLGetData, SQLGetData(st, 0, SQL_C_VARBOOKMARK, first, 8, &len), SQL_SUCCESS);
  CHECK(len == 8, "bookmark length %ld", (long)len);
  S_OK(SQLFetchScroll, SQLFetchScroll(st, SQL_FETCH_NEXT, 0));
  S_RC(SQLGetData, SQLGetData(st, 0, SQL_C_VARBOOKMARK, got, 8, &len), SQL_SUCCESS);
  CHECK(memcmp(got, first, 8) != 0, "rows 1 and 2 have one bookmark");
  memcpy(saved, got, 8);
  S_RC(SQLFetchScroll, SQLFetchScroll(st, SQL_FETCH_LAST, 0), SQL_SUCCESS);
  S_RC(SQLFetchScroll, SQLFetchScroll(st, SQL_FETCH_BOOKMARK, 0), SQL_SUCCESS);
  SQLINTEGER id = 0;
  S_OK(SQLGetData, SQLGetData(st, 1, SQL_C_SLONG, &id, 0, NULL));
  CHECK(id == 2, "the bookmark of row 2 leads to row %d", (int)id);

  /* Bookmarks off: column 0 is not there. */
  S_OK(SQLCloseCursor, SQLCloseCursor(st));
  S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)SQL_UB_OFF, 0));
  EXEC("SELECT id FROM dm_r25");
  S_OK(SQLFetch, SQLFetch(st));
  S_RC(SQLGetData, SQLGetData(st, 0, SQL_C_VARBOOKMARK, got, 8, &len), SQL_ERROR);
  STATE_IS(SQL_HANDLE_STMT, st, "07009");
}

/* SQLGetData in pieces, then SQL_NO_DATA. */
static void case_getdata_pieces(void) {
  SQLHSTMT st = new_stmt();
  char buf[10], all[64] = "";
  SQLLEN ind = 0;
  EXEC("SELECT txt, bin, id FROM dm_text WHERE id = 1");
  S_OK(SQLFetch, SQLFetch(st));
  static const int piece[3] = {9, 9, 7};
  static const SQLRETURN answer[3] = {SQL_SUCCESS_WITH_INFO, SQL_SUCCESS_WITH_INFO, SQL_SUCCESS};
  for (int i = 0; i < 3; ++i) {
    memset(buf, 'Z', sizeof buf);
    S_RC(SQLGetData, SQLGetData(st, 1, SQL_C_CHAR, buf, sizeof buf, &ind), answer[i]);
    if (i < 2) STATE_IS(SQL_HANDLE_STMT, st, "01004");
    CHECK((int)strlen(buf) == piece[i], "piece %d: '%s'", i, buf);
    CHECK(ind == SQL_NO_TOTAL || ind == 25 - 9 * i, "piece %d: length %ld", i, (long)ind);
    strcat(all, buf);
  }
  CHECK(strcmp(all, "abcdefghijklmnopqrstuvwxy") == 0, "pieces joined: '%s'", all);
  S_RC(SQLGetData, SQLGetData(st, 1, SQL_C_CHAR, buf, sizeof buf, &ind), SQL_NO_DATA);

  /* Binary in pieces: 10, 10, 5 bytes. */
  unsigned char bin[10], ball[32];
  size_t got = 0;
  for (int i = 0; i < 3; ++i) {
    S_RC(SQLGetData, SQLGetData(st, 2, SQL_C_BINARY, bin, sizeof bin, &ind), i < 2 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS);
    CHECK(ind == SQL_NO_TOTAL || ind == 25 - 10 * i, "binary piece %d: length %ld", i, (long)ind);
    size_t n = i < 2 ? 10 : 5;
    memcpy(ball + got, bin, n);
    got += n;
  }
  CHECK(memcmp(ball, "ABCDEFGHIJKLMNOPQRSTUVWXY", 25) == 0, "binary pieces joined");
  S_RC(SQLGetData, SQLGetData(st, 2, SQL_C_BINARY, bin, sizeof bin, &ind), SQL_NO_DATA);
  /* Going back to column 1 starts it again. */
  char whole[64];
  S_RC(SQLGetData, SQLGetData(st, 1, SQL_C_CHAR, whole, sizeof whole, &ind), SQL_SUCCESS);
  CHECK(ind == 25 && strcmp(whole, "abcdefghijklmnopqrstuvwxy") == 0, "column 1 again: %ld '%s'", (long)ind, whole);

  /* The same text in wide pieces of 10 characters. */
  SQLFreeStmt(st, SQL_CLOSE);
  EXEC("SELECT txt FROM dm_text WHERE id = 1");
  S_OK(SQLFetch, SQLFetch(st));
  app_char wbuf[11];
  char wall[64] = "";
  static const int wpiece[3] = {10, 10, 5};
  for (int i = 0; i < 3; ++i) {
    S_RC(SQLGetData, SQLGetData(st, 1, SQL_C_WCHAR, wbuf, sizeof wbuf, &ind), i < 2 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS);
    char part[64];
    app_to_utf8(wbuf, -1, part, sizeof part);
    CHECK((int)strlen(part) == wpiece[i], "wide piece %d: '%s'", i, part);
    CHECK(ind == SQL_NO_TOTAL || ind == (SQLLEN)((25 - 10 * i) * sizeof(app_char)), "wide piece %d: length %ld", i,
          (long)ind);
    strcat(wall, part);
  }
  CHECK(strcmp(wall, "abcdefghijklmnopqrstuvwxy") == 0, "wide pieces joined: '%s'", wall);
  S_RC(SQLGetData, SQLGetData(st, 1, SQL_C_WCHAR, wbuf, sizeof wbuf, &ind), SQL_NO_DATA);

  /* SQLGetData before the first fetch. */
  SQLFreeStmt(st, SQL_CLOSE);
  EXEC("SELECT txt FROM dm_text WHERE id = 1");
  S_RC(SQLGetData, SQLGetData(st, 1, SQL_C_CHAR, buf, sizeof buf, &ind), SQL_ERROR);
  STATE_IS(SQL_HANDLE_STMT, st, "24000");
}

/* Data at execution: SQLParamData and SQLPutData in pieces. */
static void case_put_data(void) {
  SQLHSTMT st = new_stmt();
  SQLINTEGER id = 1;
  SQLLEN id_len = 0;
  char token_txt[8] = "txt", token_bin[8] = "bin";
  SQLLEN txt_len = SQL_LEN_DATA_AT_EXEC(0), bin_len = SQL_DATA_AT_EXEC;
  S_OK(SQLBindParameter, SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &id_len));
  S_OK(SQLBindParameter, SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 60, 0, token_txt, 0,
                                          &txt_len));
  S_OK(SQLBindParameter, SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, 60, 0, token_bin, 0,
                                          &bin_len));
  S_OK(SQLPrepareW, prepare_on(st, "INSERT INTO dm_p (id, txt, bin) VALUES (?, ?, ?)"));
  char notyet[4];
  S_RC(SQLPutData, SQLPutData(st, notyet, 1), SQL_ERROR);
  STATE_IS(SQL_HANDLE_STMT, st, "HY010");
  S_RC(SQLExecute, SQLExecute(st), SQL_NEED_DATA);
  SQLPOINTER token = NULL;
  S_RC(SQLParamData, SQLParamData(st, &token), SQL_NEED_DATA);
  CHECK(token == token_txt, "first token %p, expected %p", token, (void*)token_txt);
  S_OK(SQLPutData, SQLPutData(st, "abc", 3));
  S_OK(SQLPutData, SQLPutData(st, "defg", 4));
  S_OK(SQLPutData, SQLPutData(st, "h\xC3\xA9", SQL_NTS));
  S_RC(SQLParamData, SQLParamData(st, &token), SQL_NEED_DATA);
  CHECK(token == token_bin, "second token %p, expected %p", token, (void*)token_bin);
  S_OK(SQLPutData, SQLPutData(st, "\x00\x01\x02", 3));
  S_OK(SQLPutData, SQLPutData(st, "\xFF\xFE", 2));
  S_RC(SQLParamData, SQLParamData(st, &token), SQL_SUCCESS);
  CHECK(row_count(st) == 1, "rows %ld", (long)row_count(st));
  /* The statement runs again with new data. */
  id = 2;
  S_RC(SQLExecute, SQLExecute(st), SQL_NEED_DATA);
  S_RC(SQLParamData, SQLParamData(st, &token), SQL_NEED_DATA);
  S_OK(SQLPutData, SQLPutData(st, "second", 6));
  S_RC(SQLParamData, SQLParamData(st, &token), SQL_NEED_DATA);
  S_OK(SQLPutData, SQLPutData(st, NULL, SQL_NULL_DATA));
  S_RC(SQLParamData, SQLParamData(st, &token), SQL_SUCCESS);
  SQLFreeStmt(st, SQL_CLOSE);
  CHECK(change_count("UPDATE dm_p SET id = id + 10 WHERE id = 1 AND txt = 'abcdefgh\xC3\xA9' AND HEX(bin) = '000102FFFE'") == 1,
        "row 1 does not hold the pieces");
  CHECK(change_count("UPDATE dm_p SET id = id + 10 WHERE id = 2 AND txt = 'second' AND bin IS NULL") == 1,
        "row 2 does not hold its values");
}

/* ---- long values sent in pieces ---- */

/* The bytes of the long values: byte i of a value from offset off is
   (off + i) mod 256, so that the server rebuilds any value from UNHEX of
   the 256 bytes. */
static char g_cycle_hex[513];

static SQLRETURN put_cycle(SQLHSTMT st, long off, long len, long piece) {
  static unsigned char buf[65536];
  for (long at = 0; at < len; at += piece) {
    long n = len - at < piece ? len - at : piece;
    for (long i = 0; i < n; ++i) buf[i] = (unsigned char)(off + at + i);
    SQLRETURN rc = SQLPutData(st, buf, n);
    if (!SQL_SUCCEEDED(rc)) return rc;
  }
  return SQL_SUCCESS;
}

/* Whether row id of dm_long holds the len bytes from offset off in b,
   compared on the server. */
static int long_blob_is(int id, long off, long len) {
  char cond[1400];
  snprintf(cond, sizeof cond,
           "(SELECT LENGTH(b) = %ld AND MD5(b) = MD5(SUBSTRING(REPEAT(UNHEX('%s'), %ld), %ld, %ld))"
           " FROM dm_long WHERE id = %d)",
           len, g_cycle_hex, (off + len) / 256 + 2, off + 1, len, id);
  return holds(cond);
}

/* The server's count of long-data pieces this session sent. */
static long long long_data_pieces(void) {
  return query_int("SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS"
                   " WHERE VARIABLE_NAME = 'COM_STMT_SEND_LONG_DATA'");
}

static long peak_kb(void) {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

/* SQLPutData of long values on a prepared statement: the pieces go to the
   server as they come (the driver never holds the value whole), text
   pieces that split a character included; a cancelled or refused value
   leaves nothing for the next execution; a long value bound whole goes
   ahead too; a lost connection mid-value stores nothing. */
static void case_long_values(void) {
  for (int i = 0; i < 256; ++i) snprintf(g_cycle_hex + 2 * i, 3, "%02X", i);
  run_sql("CREATE TABLE dm_long (id INT PRIMARY KEY, b LONGBLOB NULL, t LONGTEXT CHARACTER SET utf8mb4 NULL)"
          " ENGINE=MyISAM");
  SQLHSTMT st = new_stmt();
  SQLINTEGER id = 1;
  SQLLEN id_len = 0, b_len = SQL_DATA_AT_EXEC, t_len = SQL_DATA_AT_EXEC;
  char token_b[8] = "b", token_t[8] = "t";
  S_OK(SQLBindParameter, SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &id_len));
  S_OK(SQLBindParameter, SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 0, 0, token_b, 0,
                                          &b_len));
  S_OK(SQLBindParameter, SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WLONGVARCHAR, 0, 0, token_t, 0,
                                          &t_len));
  S_OK(SQLPrepareW, prepare_on(st, "INSERT INTO dm_long (id, b, t) VALUES (?, ?, ?)"));
  /* The text: k_wide_text 50,000 times (1.4 MB as UTF-8), in pieces of 4,097
     units, some of which end inside a surrogate pair. */
  enum { reps = 50000 };
  app_char one[64];
  const size_t units = utf8_to_app(k_wide_text, one, 64);
  app_char* text = malloc(units * reps * sizeof(app_char));
  for (size_t r = 0; r < reps; ++r) memcpy(text + r * units, one, units * sizeof(app_char));
  const long total = (long)(units * reps);
  char same_text[512];
  snprintf(same_text, sizeof same_text,
           "(SELECT CHAR_LENGTH(t) = %d AND MD5(t) = MD5(REPEAT('%s', %d)) FROM dm_long WHERE id = %%d)",
           k_wide_chars * reps, k_wide_text, (int)reps);
  char cond[600];

  /* Row 1: 16 MiB + 7 bytes in pieces of 64 KiB after a piece of 5 bytes
     and an empty one, then the text. */
  const long big = (16L << 20) + 7;
  const long long pieces0 = long_data_pieces();
  const long peak0 = peak_kb();
  SQLPOINTER token = NULL;
  S_RC(SQLExecute, SQLExecute(st), SQL_NEED_DATA);
  S_RC(SQLParamData, SQLParamData(st, &token), SQL_NEED_DATA);
  CHECK(token == token_b, "first token %p", token);
  S_OK(SQLPutData, put_cycle(st, 0, 5, 5));
  S_OK(SQLPutData, SQLPutData(st, token_b, 0));
  S_OK(SQLPutData, put_cycle(st, 5, big - 5, 65536));
  S_RC(SQLParamData, SQLParamData(st, &token), SQL_NEED_DATA);
  CHECK(token == token_t, "second token %p", token);
  for (long at = 0; at < total; at += 4097) {
    long n = total - at < 4097 ? total - at : 4097;
    S_OK(SQLPutData, SQLPutData(st, text + at, n * (SQLLEN)sizeof(app_char)));
  }
  S_RC(SQLParamData, SQLParamData(st, &token), SQL_SUCCESS);
  const long grown = peak_kb() - peak0;
  CHECK(grown < 10 * 1024, "the peak memory grew by %ld KiB for a value of 16 MiB sent in pieces", grown);
  const long long sent = long_data_pieces() - pieces0;
  CHECK(sent >= 256, "%lld long-data pieces went to the server for the two values", sent);
  CHECK(long_blob_is(1, 0, big), "row 1 does not hold its 16 MiB");
  snprintf(cond, sizeof cond, same_text, 1);
  CHECK(holds(cond), "row 1 does not hold its text");

  /* Row 2: a value cancelled after 2 MiB; the next execution stores only
     its own value (and NULL text). */
  id = 2;
  S_RC(SQLExecute, SQLExecute(st), SQL_NEED_DATA);
  S_RC(SQLParamData, SQLParamData(st, &token), SQL_NEED_DATA);
  S_OK(SQLPutData, put_cycle(st, 0, 2L << 20, 65536));
  S_OK(SQLCancel, SQLCancel(st));
  t_len = SQL_NULL_DATA;
  S_RC(SQLExecute, SQLExecute(st), SQL_NEED_DATA);
  S_RC(SQLParamData, SQLParamData(st, &token), SQL_NEED_DATA);
  S_OK(SQLPutData, put_cycle(st, 100, (1L << 20) + 300000, 65536));
  S_RC(SQLParamData, SQLParamData(st, &token), SQL_SUCCESS);
  CHECK(long_blob_is(2, 100, (1L << 20) + 300000), "row 2 does not hold only its own value");
  CHECK(holds("(SELECT t IS NULL FROM dm_long WHERE id = 2)"), "row 2 text is not NULL");

  /* NULL after pieces the server holds: HY020; then a value the server
     refuses (key 1 again) after 1.5 MiB of pieces. */
  id = 3;
  S_RC(SQLExecute, SQLExecute(st), SQL_NEED_DATA);
  S_RC(SQLParamData, SQLParamData(st, &token), SQL_NEED_DATA);
  S_OK(SQLPutData, put_cycle(st, 0, 2L << 20, 65536));
  S_RC(SQLPutData, SQLPutData(st, NULL, SQL_NULL_DATA), SQL_ERROR);
  /* (unixODBC answers the call itself, with HY011.) */
  CHECK(has_state(SQL_HANDLE_STMT, st, "HY020") || has_state(SQL_HANDLE_STMT, st, "HY011"),
        "NULL after pieces: no HY020");
  S_OK(SQLCancel, SQLCancel(st));
  id = 1;
  S_RC(SQLExecute, SQLExecute(st), SQL_NEED_DATA);
  S_RC(SQLParamData, SQLParamData(st, &token), SQL_NEED_DATA);
  S_OK(SQLPutData, put_cycle(st, 0, 3L << 19, 65536));
  S_RC(SQLParamData, SQLParamData(st, &token), SQL_ERROR);
  STATE_IS(SQL_HANDLE_STMT, st, "23000");

  /* Row 3: both values bound whole (2 MiB + 1 of bytes, the text as
     before) go ahead of the execution; row 4 after it: short values. */
  unsigned char* whole = malloc((2L << 20) + 1);
  for (long i = 0; i < (2L << 20) + 1; ++i) whole[i] = (unsigned char)(7 + i);
  id = 3;
  b_len = (2L << 20) + 1;
  t_len = total * (SQLLEN)sizeof(app_char);
  S_OK(SQLBindParameter, SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 0, 0, whole, 0,
                                          &b_len));
  S_OK(SQLBindParameter, SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WLONGVARCHAR, 0, 0, text, 0,
                                          &t_len));
  const long long pieces3 = long_data_pieces();
  S_OK(SQLExecute, SQLExecute(st));
  CHECK(long_data_pieces() > pieces3, "the values bound whole did not go ahead as long data");
  CHECK(long_blob_is(3, 7, (2L << 20) + 1), "row 3 does not hold its bytes");
  snprintf(cond, sizeof cond, same_text, 3);
  CHECK(holds(cond), "row 3 does not hold its text");
  id = 4;
  b_len = 10;
  t_len = SQL_NULL_DATA;
  S_OK(SQLExecute, SQLExecute(st));
  CHECK(long_blob_is(4, 7, 10), "row 4 does not hold its 10 bytes");
  CHECK(query_int("SELECT COUNT(*) FROM dm_long") == 4, "rows besides 1 to 4");
  SQLFreeStmt(st, SQL_CLOSE);
  free(whole);
  free(text);

  /* An array of two sets on a prepared statement, each with its long text
     supplied at execution as 8-bit text in pieces that split characters:
     the sets run one at a time, each with its own value. */
  {
    SQLHSTMT st = new_stmt();
    SQLINTEGER ids[2] = {6, 7};
    SQLLEN ids_len[2] = {0, 0}, texts_len[2] = {SQL_DATA_AT_EXEC, SQL_DATA_AT_EXEC};
    char tokens[2][8] = {"six", "seven"};
    const int counts[2] = {40000, 45000};
    const size_t one8 = strlen(k_wide_text);
    char* text8 = malloc(one8 * 45000);
    for (int r = 0; r < 45000; ++r) memcpy(text8 + (size_t)r * one8, k_wide_text, one8);
    S_OK(SQLSetStmtAttr, SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(SQLULEN)2, 0));
    S_OK(SQLBindParameter, SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, ids_len));
    S_OK(SQLBindParameter, SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 0, 0, tokens,
                                            sizeof tokens[0], texts_len));
    S_OK(SQLPrepareW, prepare_on(st, "INSERT INTO dm_long (id, t) VALUES (?, ?)"));
    const long long pieces6 = long_data_pieces();
    SQLRETURN r = SQLExecute(st);
    int asked = 0;
    while (r == SQL_NEED_DATA && (r = SQLParamData(st, &token)) == SQL_NEED_DATA) {
      const int set = token == tokens[1] ? 1 : 0;
      CHECK(token == tokens[set] && asked == set, "request %d for token %p", asked, token);
      const long len = (long)one8 * counts[set];
      r = SQL_SUCCESS;
      for (long at = 0; at < len && SQL_SUCCEEDED(r); at += 4099)
        r = SQLPutData(st, text8 + at, len - at < 4099 ? len - at : 4099);
      S_OK(SQLPutData, r);
      r = SQL_NEED_DATA;
      ++asked;
    }
    S_RC(SQLParamData, r, SQL_SUCCESS);
    CHECK(asked == 2, "%d requests for two sets", asked);
    const long long sent6 = long_data_pieces() - pieces6;
    /* As they came: more than the two parts of 1 MiB each value gathered whole would take. */
    CHECK(sent6 >= 8, "the texts of 1.2 MB went in %lld long-data pieces", sent6);
    for (int set = 0; set < 2; ++set) {
      snprintf(cond, sizeof cond,
               "(SELECT CHAR_LENGTH(t) = %d AND MD5(t) = MD5(REPEAT('%s', %d)) FROM dm_long WHERE id = %d)",
               k_wide_chars * counts[set], k_wide_text, counts[set], (int)ids[set]);
      CHECK(holds(cond), "row %d does not hold its text", (int)ids[set]);
    }
    SQLFreeStmt(st, SQL_CLOSE);
    free(text8);
  }

  /* A character the session's set (latin1) cannot hold, in a piece that
     goes ahead: that piece and the rest of the value are refused, and the
     statement does not run with a part of it. */
  {
    SQLHDBC latin = connect_with(";Character Set=latin1");
    SQLHSTMT st = SQL_NULL_HSTMT;
    H_OK(SQLAllocHandle, SQLAllocHandle(SQL_HANDLE_STMT, latin, &st), SQL_HANDLE_DBC, latin);
    enum { plain = 700000 };
    app_char* a = malloc(plain * sizeof(app_char));
    for (int i = 0; i < plain; ++i) a[i] = 'a';
    a[600000] = 0x65E5; /* past the first MiB, inside a piece of 64 KiB */
    t_len = SQL_DATA_AT_EXEC;
    S_OK(SQLBindParameter, SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WLONGVARCHAR, 0, 0, token_t, 0,
                                            &t_len));
    S_OK(SQLPrepareW, prepare_on(st, "INSERT INTO dm_long (id, t) VALUES (8, ?)"));
    S_RC(SQLExecute, SQLExecute(st), SQL_NEED_DATA);
    S_RC(SQLParamData, SQLParamData(st, &token), SQL_NEED_DATA);
    const int step = 65536 / (int)sizeof(app_char);
    for (int at = 0; at <= 600000; at += step) {
      const SQLRETURN want = at + step > 600000 ? SQL_ERROR : SQL_SUCCESS;
      S_RC(SQLPutData, SQLPutData(st, a + at, step * (SQLLEN)sizeof(app_char)), want);
    }
    STATE_IS(SQL_HANDLE_STMT, st, "22018");
    S_RC(SQLPutData, SQLPutData(st, a, 64 * (SQLLEN)sizeof(app_char)), SQL_ERROR);
    S_RC(SQLParamData, SQLParamData(st, &token), SQL_ERROR);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    disconnect(latin);
    free(a);
    CHECK(query_int("SELECT COUNT(*) FROM dm_long WHERE id = 8") == 0, "a part of the refused value was stored");
  }

  /* A connection lost while the pieces go: a clear error, nothing stored. */
  SQLHDBC dbc = connect_with("");
  SQLHSTMT lost = SQL_NULL_HSTMT;
  H_OK(SQLAllocHandle, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &lost), SQL_HANDLE_DBC, dbc);
  H_OK(SQLExecDirectW, exec_on(lost, "SELECT CONNECTION_ID()"), SQL_HANDLE_STMT, lost);
  SQLINTEGER thread = 0;
  H_OK(SQLFetch, SQLFetch(lost), SQL_HANDLE_STMT, lost);
  H_OK(SQLGetData, SQLGetData(lost, 1, SQL_C_SLONG, &thread, 0, NULL), SQL_HANDLE_STMT, lost);
  SQLFreeStmt(lost, SQL_CLOSE);
  b_len = SQL_DATA_AT_EXEC;
  H_OK(SQLBindParameter,
       SQLBindParameter(lost, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 0, 0, token_b, 0, &b_len),
       SQL_HANDLE_STMT, lost);
  H_OK(SQLPrepareW, prepare_on(lost, "INSERT INTO dm_long (id, b) VALUES (5, ?)"), SQL_HANDLE_STMT, lost);
  H_RC(SQLExecute, SQLExecute(lost), SQL_NEED_DATA, SQL_HANDLE_STMT, lost);
  H_RC(SQLParamData, SQLParamData(lost, &token), SQL_NEED_DATA, SQL_HANDLE_STMT, lost);
  H_OK(SQLPutData, put_cycle(lost, 0, 3L << 19, 65536), SQL_HANDLE_STMT, lost);
  snprintf(cond, sizeof cond, "KILL %d", (int)thread);
  run_sql(cond);
  SQLRETURN rc = SQL_SUCCESS;
  for (long at = 3L << 19; at < (32L << 20) && SQL_SUCCEEDED(rc); at += 65536) rc = put_cycle(lost, at, 65536, 65536);
  if (SQL_SUCCEEDED(rc)) rc = SQLParamData(lost, &token);
  CHECK(rc == SQL_ERROR, "the value went on after its connection was killed: %d", (int)rc);
  CHECK(has_state(SQL_HANDLE_STMT, lost, "08S01"), "no 08S01 for the lost connection");
  SQLFreeHandle(SQL_HANDLE_STMT, lost);
  disconnect(dbc);
  CHECK(query_int("SELECT COUNT(*) FROM dm_long WHERE id = 5") == 0, "the lost connection's value was stored");
}

/* CRC-32 (the server's CRC32()) over n bytes, continued from crc. */
static unsigned long crc32_more(unsigned long crc, const unsigned char* p, size_t n) {
  crc = ~crc & 0xFFFFFFFFul;
  while (n--) {
    crc ^= *p++;
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? 0xEDB88320ul ^ (crc >> 1) : crc >> 1;
  }
  return ~crc & 0xFFFFFFFFul;
}

/* Whether the server's LENGTH and CRC32 of column col of row id of dm_long
   are len and crc. */
static int long_value_is(const char* col, int id, long len, unsigned long crc) {
  char sql[200], got[64], want[64];
  snprintf(sql, sizeof sql, "SELECT CONCAT(LENGTH(%s), ' ', CRC32(%s)) FROM dm_long WHERE id = %d", col, col, id);
  if (query_text(sql, got, sizeof got) < 0) got[0] = 0;
  snprintf(want, sizeof want, "%ld %lu", len, crc);
  if (strcmp(got, want) != 0) fprintf(stderr, "  row %d %s: the server holds %s (length, CRC32), not %s\n", id, col, got, want);
  return strcmp(got, want) == 0;
}

/* Long values on SQLExecDirect: an INSERT or UPDATE with a long value
   supplied at execution, or bound whole of 1 MiB or more, is prepared on the
   server, so that the value goes as long data (as its pieces come) and the
   driver never holds it whole; what the server stored is compared by its
   length and CRC32. A text of several statements, and a text the server
   does not prepare, still run as text. */
static void case_long_values_direct(void) {
  run_sql("CREATE TABLE IF NOT EXISTS dm_long (id INT PRIMARY KEY, b LONGBLOB NULL,"
          " t LONGTEXT CHARACTER SET utf8mb4 NULL) ENGINE=MyISAM");
  SQLHSTMT st = new_stmt();
  SQLLEN v_len = SQL_DATA_AT_EXEC;
  char token[8] = "v";
  SQLPOINTER got = NULL;

  /* A LONGBLOB past the packet limit of 16 MiB: pieces of 1, 0 and 65,533
     bytes and a last short one. */
  const long big = (17L << 20) + 3;
  unsigned char* bytes = malloc((size_t)big);
  for (long i = 0; i < big; ++i) bytes[i] = (unsigned char)(i * 7 + (i >> 9));
  const unsigned long big_crc = crc32_more(0, bytes, (size_t)big);
  S_OK(SQLBindParameter, SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 0, 0, token, 0,
                                          &v_len));
  long long pieces = g_peer ? 0 : long_data_pieces();
  S_RC(SQLExecDirectW, exec_on(st, "INSERT INTO dm_long (id, b) VALUES (20, ?)"), SQL_NEED_DATA);
  S_RC(SQLParamData, SQLParamData(st, &got), SQL_NEED_DATA);
  CHECK(got == token, "token %p", got);
  S_OK(SQLPutData, SQLPutData(st, bytes, 1));
  S_OK(SQLPutData, SQLPutData(st, bytes + 1, 0));
  long at = 1;
  for (; at + 65533 <= big; at += 65533) S_OK(SQLPutData, SQLPutData(st, bytes + at, 65533));
  S_OK(SQLPutData, SQLPutData(st, bytes + at, big - at));
  S_RC(SQLParamData, SQLParamData(st, &got), SQL_SUCCESS);
  CHECK(row_count(st) == 1, "rows after the INSERT of 17 MiB: %ld", (long)row_count(st));
  CHECK(long_value_is("b", 20, big, big_crc), "row 20 does not hold its 17 MiB");
  if (!g_peer) {
    const long long sent = long_data_pieces() - pieces;
    CHECK(sent >= 17, "the 17 MiB on SQLExecDirect went in %lld long-data pieces", sent);
  }
  /* The handle runs a query afterwards as any other. */
  char text[64];
  S_OK(SQLFreeStmt, SQLFreeStmt(st, SQL_CLOSE));
  S_OK(SQLFreeStmt, SQLFreeStmt(st, SQL_RESET_PARAMS));
  S_OK(SQLExecDirectW, exec_on(st, "SELECT CONCAT('rows ', COUNT(*)) FROM dm_long WHERE id = 20"));
  S_OK(SQLFetch, SQLFetch(st));
  get_text(st, 1, text, sizeof text);
  CHECK(strcmp(text, "rows 1") == 0, "the query after it answered %s", text);
  S_OK(SQLFreeStmt, SQLFreeStmt(st, SQL_CLOSE));

  /* utf8mb4 text as SQL_C_WCHAR in pieces of 4,099 bytes, which end inside
     UTF-16 units, surrogate pairs and 4-byte characters. */
  enum { reps = 60000 };
  app_char one[64];
  const size_t units = utf8_to_app(k_wide_text, one, 64);
  const size_t one8 = strlen(k_wide_text);
  app_char* wide = malloc(units * reps * sizeof(app_char));
  unsigned long text_crc = 0;
  for (size_t r = 0; r < reps; ++r) {
    memcpy(wide + r * units, one, units * sizeof(app_char));
    text_crc = crc32_more(text_crc, (const unsigned char*)k_wide_text, one8);
  }
  const long wide_bytes = (long)(units * reps * sizeof(app_char));
  v_len = SQL_DATA_AT_EXEC;
  S_OK(SQLBindParameter, SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WLONGVARCHAR, 0, 0, token, 0,
                                          &v_len));
  pieces = g_peer ? 0 : long_data_pieces();
  S_RC(SQLExecDirectW, exec_on(st, "INSERT INTO dm_long (id, t) VALUES (21, ?)"), SQL_NEED_DATA);
  S_RC(SQLParamData, SQLParamData(st, &got), SQL_NEED_DATA);
  for (at = 0; at < wide_bytes; at += 4099)
    S_OK(SQLPutData, SQLPutData(st, (unsigned char*)wide + at, wide_bytes - at < 4099 ? wide_bytes - at : 4099));
  S_RC(SQLParamData, SQLParamData(st, &got), SQL_SUCCESS);
  CHECK(long_value_is("t", 21, (long)(one8 * reps), text_crc), "row 21 does not hold its text");
  if (!g_peer) {
    const long long sent = long_data_pieces() - pieces;
    CHECK(sent >= 2, "the text on SQLExecDirect went in %lld long-data pieces", sent);
  }

  /* Values bound whole: 2 MiB + 1 bytes into two rows by one UPDATE, the
     text into a third with its bytes. */
  const long whole = (2L << 20) + 1;
  const unsigned long whole_crc = crc32_more(0, bytes, (size_t)whole);
  run_sql("INSERT INTO dm_long (id) VALUES (22), (23)");
  SQLLEN b_len = whole, t_len = wide_bytes;
  S_OK(SQLBindParameter, SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 0, 0, bytes,
                                          whole, &b_len));
  pieces = g_peer ? 0 : long_data_pieces();
  S_OK(SQLExecDirectW, exec_on(st, "UPDATE dm_long SET b = ? WHERE id IN (22, 23)"));
  CHECK(row_count(st) == 2, "rows after the UPDATE: %ld", (long)row_count(st));
  S_OK(SQLBindParameter, SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WLONGVARCHAR, 0, 0, wide,
                                          wide_bytes, &t_len));
  S_OK(SQLExecDirectW, exec_on(st, "INSERT INTO dm_long (id, t) VALUES (24, ?)"));
  if (!g_peer) {
    const long long sent = long_data_pieces() - pieces;
    CHECK(sent >= 4, "the values bound whole on SQLExecDirect went in %lld long-data pieces", sent);
  }
  CHECK(long_value_is("b", 22, whole, whole_crc) && long_value_is("b", 23, whole, whole_crc),
        "rows 22 and 23 do not hold their bytes");
  CHECK(long_value_is("t", 24, (long)(one8 * reps), text_crc), "row 24 does not hold its text");
  S_OK(SQLFreeStmt, SQLFreeStmt(st, SQL_RESET_PARAMS));

  /* A text of two statements runs as text, with the values in it: the
     wide text's pieces of 4,099 bytes, gathered, each taken once. */
  v_len = SQL_DATA_AT_EXEC;
  SQLLEN w_len = SQL_DATA_AT_EXEC;
  char token_w[8] = "w";
  S_OK(SQLBindParameter, SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 0, 0, token, 0,
                                          &v_len));
  S_OK(SQLBindParameter, SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WLONGVARCHAR, 0, 0, token_w, 0,
                                          &w_len));
  pieces = g_peer ? 0 : long_data_pieces();
  S_RC(SQLExecDirectW,
       exec_on(st, "INSERT INTO dm_long (id, b, t) VALUES (25, ?, ?); UPDATE dm_long SET id = 26 WHERE id = 25"),
       SQL_NEED_DATA);
  S_RC(SQLParamData, SQLParamData(st, &got), SQL_NEED_DATA);
  CHECK(got == token, "first token %p", got);
  for (at = 0; at < whole; at += 65533)
    S_OK(SQLPutData, SQLPutData(st, bytes + at, whole - at < 65533 ? whole - at : 65533));
  S_RC(SQLParamData, SQLParamData(st, &got), SQL_NEED_DATA);
  CHECK(got == token_w, "second token %p", got);
  for (at = 0; at < wide_bytes; at += 4099)
    S_OK(SQLPutData, SQLPutData(st, (unsigned char*)wide + at, wide_bytes - at < 4099 ? wide_bytes - at : 4099));
  S_OK(SQLParamData, SQLParamData(st, &got));
  while (SQLMoreResults(st) == SQL_SUCCESS) {
  }
  if (!g_peer) CHECK(long_data_pieces() == pieces, "the text of two statements sent long data");
  CHECK(long_value_is("b", 26, whole, whole_crc), "row 26 does not hold its bytes");
  CHECK(long_value_is("t", 26, (long)(one8 * reps), text_crc), "row 26 does not hold its text");
  S_OK(SQLFreeStmt, SQLFreeStmt(st, SQL_CLOSE));
  S_OK(SQLFreeStmt, SQLFreeStmt(st, SQL_RESET_PARAMS));
  v_len = SQL_DATA_AT_EXEC;
  S_OK(SQLBindParameter, SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 0, 0, token, 0,
                                          &v_len));

  /* A text the server does not prepare: it runs as text, which asks for the
     value first and answers the server's error after it, once. */
  S_RC(SQLExecDirectW, exec_on(st, "INSERT INTO dm_long (id, b) VALUES (27, ?) no such clause"), SQL_NEED_DATA);
  S_RC(SQLParamData, SQLParamData(st, &got), SQL_NEED_DATA);
  for (at = 0; at < whole; at += 65533)
    S_OK(SQLPutData, SQLPutData(st, bytes + at, whole - at < 65533 ? whole - at : 65533));
  S_RC(SQLParamData, SQLParamData(st, &got), SQL_ERROR);
  STATE_IS(SQL_HANDLE_STMT, st, "42000");
  {
    char state[6], msg[512];
    CHECK(!diag_rec(SQL_HANDLE_STMT, st, 2, state, msg, sizeof msg), "a second record: %s %s", state, msg);
  }
  CHECK(query_int("SELECT COUNT(*) FROM dm_long WHERE id = 27") == 0, "the refused text stored a row");
  S_OK(SQLFreeStmt, SQLFreeStmt(st, SQL_CLOSE));

  /* A value cancelled after 2 MiB of pieces leaves nothing: the text run
     again stores only its own 1,000 bytes. */
  for (int run = 0; run < 2; ++run) {
    S_RC(SQLExecDirectW, exec_on(st, "INSERT INTO dm_long (id, b) VALUES (28, ?)"), SQL_NEED_DATA);
    S_RC(SQLParamData, SQLParamData(st, &got), SQL_NEED_DATA);
    const long len = run == 0 ? whole : 1000;
    for (at = 0; at < len; at += 65533)
      S_OK(SQLPutData, SQLPutData(st, bytes + at, len - at < 65533 ? len - at : 65533));
    if (run == 0)
      S_OK(SQLCancel, SQLCancel(st));
    else
      S_RC(SQLParamData, SQLParamData(st, &got), SQL_SUCCESS);
  }
  CHECK(long_value_is("b", 28, 1000, crc32_more(0, bytes, 1000)), "row 28 does not hold only its own value");

  /* A character the session's set (latin1) cannot hold, past the first MiB
     of a wide value: 22018, the rest refused, nothing stored. */
  {
    SQLHDBC latin = connect_with(";Character Set=latin1");
    SQLHSTMT ls = SQL_NULL_HSTMT;
    H_OK(SQLAllocHandle, SQLAllocHandle(SQL_HANDLE_STMT, latin, &ls), SQL_HANDLE_DBC, latin);
    enum { plain = 700000 };
    app_char* a = malloc(plain * sizeof(app_char));
    for (int i = 0; i < plain; ++i) a[i] = 'a';
    a[650000] = 0x65E5;
    SQLLEN a_len = SQL_DATA_AT_EXEC;
    H_OK(SQLBindParameter,
         SQLBindParameter(ls, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WLONGVARCHAR, 0, 0, token, 0, &a_len),
         SQL_HANDLE_STMT, ls);
    H_RC(SQLExecDirectW, exec_on(ls, "INSERT INTO dm_long (id, t) VALUES (29, ?)"), SQL_NEED_DATA, SQL_HANDLE_STMT,
         ls);
    H_RC(SQLParamData, SQLParamData(ls, &got), SQL_NEED_DATA, SQL_HANDLE_STMT, ls);
    SQLRETURN r = SQL_SUCCESS;
    for (int i = 0; i < plain && SQL_SUCCEEDED(r); i += 8192)
      r = SQLPutData(ls, a + i, (plain - i < 8192 ? plain - i : 8192) * (SQLLEN)sizeof(app_char));
    if (SQL_SUCCEEDED(r)) r = SQLParamData(ls, &got);
    CHECK(r == SQL_ERROR && has_state(SQL_HANDLE_STMT, ls, "22018"), "the latin1 value answered %d, not 22018",
          (int)r);
    SQLFreeHandle(SQL_HANDLE_STMT, ls);
    disconnect(latin);
    free(a);
    CHECK(query_int("SELECT COUNT(*) FROM dm_long WHERE id = 29") == 0, "a part of the refused value was stored");
  }
  free(wide);
  free(bytes);
}

/* ---- one prepared INSERT whose bindings change between executes ---- */

static int g_rb_step;

/* Executes the prepared INSERT of dm_rb as the next step and checks what the
   server stored for it: `want` as text, NULL for SQL NULL, or no row at all
   when the execute must fail with `state`. */
static void rb_exec(SQLHSTMT st, SQLINTEGER* step, const char* want, const char* state, int line) {
  *step = ++g_rb_step;
  SQLRETURN rc = SQLExecute(st);
  if (state) {
    CHECK(rc == SQL_ERROR, "line %d: step %d answered %d, expected an error", line, (int)*step, (int)rc);
    STATE_IS(SQL_HANDLE_STMT, st, state);
  } else {
    want_rc(rc, SQL_SUCCESS, SQL_HANDLE_STMT, st, "SQLExecute", "SQLExecute", line);
  }
  char sql[160], got[160], hex[160] = "";
  snprintf(sql, sizeof sql,
           "SELECT IFNULL((SELECT IFNULL(HEX(v), 'null') FROM dm_rb WHERE step = %d), 'none')", (int)*step);
  query_text(sql, got, sizeof got);
  if (state) snprintf(hex, sizeof hex, "none");
  else if (!want) snprintf(hex, sizeof hex, "null");
  else
    for (size_t i = 0; want[i] && 2 * i + 2 < sizeof hex; ++i)
      snprintf(hex + 2 * i, 3, "%02X", (unsigned char)want[i]);
  CHECK(strcmp(got, hex) == 0, "line %d: step %d stored %s, expected %s (%s)", line, (int)*step, got, hex,
        want ? want : state ? state : "NULL");
}

static void case_param_rebinds(void) {
  SQLHSTMT st = new_stmt();
  run_sql("CREATE TABLE dm_rb (step INT PRIMARY KEY, v VARCHAR(60) NULL)");
  SQLINTEGER step = 0, n = 77, n2 = 78;
  char a[32] = "alpha", b[32] = "gamma", c[32] = "delta", d2[32] = "copied";
  SQLLEN a_len = SQL_NTS, b_len = SQL_NTS, three = 3, null_ind = SQL_NULL_DATA;
  double dbl = 1.25;
#define RB_BIND(ctype, sqltype, size, digits, ptr, buflen, ind)                                        \
  S_OK(SQLBindParameter, SQLBindParameter(st, 2, SQL_PARAM_INPUT, (ctype), (sqltype), (size), (digits), \
                                          (ptr), (buflen), (ind)))
#define RB_STEP(want) rb_exec(st, &step, (want), NULL, __LINE__)
#define RB_FAILS(state) rb_exec(st, &step, NULL, (state), __LINE__)
  S_OK(SQLPrepareW, prepare_on(st, "INSERT INTO dm_rb (step, v) VALUES (?, ?)"));
  S_OK(SQLBindParameter, SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &step, 0, NULL));
  RB_BIND(SQL_C_CHAR, SQL_VARCHAR, 60, 0, a, sizeof a, &a_len);
  RB_STEP("alpha");
  /* The buffer's contents. */
  strcpy(a, "beta");
  RB_STEP("beta");
  /* Another buffer, another C type, decimal digits, another SQL type. */
  RB_BIND(SQL_C_CHAR, SQL_VARCHAR, 60, 0, b, sizeof b, &b_len);
  RB_STEP("gamma");
  RB_BIND(SQL_C_SLONG, SQL_INTEGER, 0, 0, &n, 0, NULL);
  RB_STEP("77");
  RB_BIND(SQL_C_DOUBLE, SQL_DECIMAL, 10, 2, &dbl, 0, NULL);
  RB_STEP("1.25");
  /* (A fraction beyond the decimal digits goes as its digits: the column
     decides.) */
  RB_BIND(SQL_C_DOUBLE, SQL_DECIMAL, 10, 1, &dbl, 0, NULL);
  RB_STEP("1.25");
  RB_BIND(SQL_C_DOUBLE, SQL_DECIMAL, 10, 2, &dbl, 0, NULL);
  RB_STEP("1.25");
  strcpy(a, "0042");
  RB_BIND(SQL_C_CHAR, SQL_VARCHAR, 60, 0, a, sizeof a, &a_len);
  RB_STEP("0042");
  RB_BIND(SQL_C_CHAR, SQL_INTEGER, 0, 0, a, sizeof a, &a_len);
  RB_STEP("42");
  /* The column size. */
  strcpy(a, "abcdef");
  RB_BIND(SQL_C_CHAR, SQL_VARCHAR, 3, 0, a, sizeof a, &a_len);
  RB_FAILS("22001");
  RB_BIND(SQL_C_CHAR, SQL_VARCHAR, 60, 0, a, sizeof a, &a_len);
  RB_STEP("abcdef");
  /* The indicator: NULL and back, then a length. */
  a_len = SQL_NULL_DATA;
  RB_STEP(NULL);
  a_len = SQL_NTS;
  RB_STEP("abcdef");
  a_len = 2;
  RB_STEP("ab");
  a_len = SQL_NTS;

  /* The value behind SQL_ATTR_PARAM_BIND_OFFSET_PTR (the attribute itself
     stays). */
  {
    struct {
      SQLINTEGER step;
      char v[16];
      SQLLEN v_len;
    } rows[2] = {{0, "row one", SQL_NTS}, {0, "row two", SQL_NTS}};
    SQLLEN offset = 0;
    S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_PARAM_BIND_OFFSET_PTR, &offset, 0));
    S_OK(SQLBindParameter,
         SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &rows[0].step, 0, NULL));
    RB_BIND(SQL_C_CHAR, SQL_VARCHAR, 60, 0, rows[0].v, sizeof rows[0].v, &rows[0].v_len);
    rb_exec(st, &rows[0].step, "row one", NULL, __LINE__);
    offset = (SQLLEN)sizeof rows[0];
    rb_exec(st, &rows[1].step, "row two", NULL, __LINE__);
    S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_PARAM_BIND_OFFSET_PTR, NULL, 0));
    S_OK(SQLBindParameter, SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &step, 0, NULL));
    RB_BIND(SQL_C_CHAR, SQL_VARCHAR, 60, 0, a, sizeof a, &a_len);
    RB_STEP("abcdef");
  }

  /* The APD's fields set one by one. */
  SQLHDESC apd = SQL_NULL_HDESC;
  S_OK(SQLGetStmtAttrW, SQLGetStmtAttrW(st, SQL_ATTR_APP_PARAM_DESC, &apd, 0, NULL));
  H_OK(SQLSetDescFieldW, SQLSetDescFieldW(apd, 2, SQL_DESC_DATA_PTR, c, 0), SQL_HANDLE_DESC, apd);
  RB_STEP("delta");
  H_OK(SQLSetDescFieldW, SQLSetDescFieldW(apd, 2, SQL_DESC_OCTET_LENGTH_PTR, &three, 0), SQL_HANDLE_DESC, apd);
  RB_STEP("del");
  H_OK(SQLSetDescFieldW, SQLSetDescFieldW(apd, 2, SQL_DESC_INDICATOR_PTR, &null_ind, 0), SQL_HANDLE_DESC, apd);
  RB_STEP(NULL);

  /* Another statement's APD copied over this one's. */
  {
    SQLHSTMT other = new_stmt();
    SQLHDESC other_apd = SQL_NULL_HDESC;
    H_OK(SQLBindParameter,
         SQLBindParameter(other, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &step, 0, NULL),
         SQL_HANDLE_STMT, other);
    H_OK(SQLBindParameter,
         SQLBindParameter(other, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 60, 0, d2, sizeof d2, &b_len),
         SQL_HANDLE_STMT, other);
    H_OK(SQLGetStmtAttrW, SQLGetStmtAttrW(other, SQL_ATTR_APP_PARAM_DESC, &other_apd, 0, NULL), SQL_HANDLE_STMT,
         other);
    H_OK(SQLCopyDesc, SQLCopyDesc(other_apd, apd), SQL_HANDLE_DESC, apd);
    RB_STEP("copied");
  }

  /* An explicit APD in place of the statement's own, and back. */
  {
    SQLHDESC own = SQL_NULL_HDESC;
    H_OK(SQLAllocHandle, SQLAllocHandle(SQL_HANDLE_DESC, g_dbc, &own), SQL_HANDLE_DBC, g_dbc);
    H_OK(SQLCopyDesc, SQLCopyDesc(apd, own), SQL_HANDLE_DESC, own);
    H_OK(SQLSetDescFieldW, SQLSetDescFieldW(own, 2, SQL_DESC_DATA_PTR, b, 0), SQL_HANDLE_DESC, own);
    S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_APP_PARAM_DESC, own, 0));
    RB_STEP("gamma");
    S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_APP_PARAM_DESC, SQL_NULL_HDESC, 0));
    RB_STEP("copied");
    SQLFreeHandle(SQL_HANDLE_DESC, own);
  }

  /* An array of two sets, then one set again over the same arrays. */
  {
    SQLINTEGER steps[2], nums[2] = {5, 6};
    S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)2, 0));
    S_OK(SQLBindParameter, SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, steps, 0, NULL));
    RB_BIND(SQL_C_SLONG, SQL_INTEGER, 0, 0, nums, 0, NULL);
    steps[0] = ++g_rb_step;
    steps[1] = ++g_rb_step;
    S_OK(SQLExecute, SQLExecute(st));
    CHECK(query_int("SELECT COUNT(*) FROM dm_rb WHERE v IN ('5', '6')") == 2, "the array's two sets");
    S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0));
    nums[0] = 7;
    rb_exec(st, &steps[0], "7", NULL, __LINE__);
  }

  /* The parameters reset and bound anew; the statement prepared again with
     another text, and with another number of markers. */
  SQLFreeStmt(st, SQL_RESET_PARAMS);
  S_OK(SQLBindParameter, SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &step, 0, NULL));
  RB_BIND(SQL_C_SLONG, SQL_INTEGER, 0, 0, &n2, 0, NULL);
  RB_STEP("78");
  S_OK(SQLPrepareW, prepare_on(st, "INSERT INTO dm_rb (step, v) VALUES (?, CONCAT(?, '!'))"));
  RB_STEP("78!");
  S_OK(SQLBindParameter, SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 60, 0, b, sizeof b, &b_len));
  S_OK(SQLPrepareW, prepare_on(st, "INSERT INTO dm_rb (step, v) VALUES (?, CONCAT(?, '-', ?))"));
  RB_STEP("78-gamma");
  S_OK(SQLPrepareW, prepare_on(st, "INSERT INTO dm_rb (step, v) VALUES (?, CONCAT(?, '+'))"));
  RB_STEP("78+");
#undef RB_BIND
#undef RB_STEP
#undef RB_FAILS
}

/* Rows of large values read forward-only, by SQLGetData in pieces and by a
   bound column: the driver holds a few of them at a time, never the whole
   result, so the peak memory grows far less than the result's 96 MiB; and
   SQL_ATTR_MAX_ROWS still ends such a result at its rows (a read-ahead
   block cut short by its byte bound is not the result's end). */
static void case_large_rows(void) {
  enum { rows = 12, size = 8 << 20, piece = 1 << 20 };
  static unsigned char value[size + 1];
  const long peak0 = peak_kb();
  for (int pass = 0; pass < 3; ++pass) {
    const int bound = pass == 1, limit = pass == 2 ? 5 : 0;
    SQLHSTMT st = new_stmt();
    if (limit) S_OK(SQLSetStmtAttr, SQLSetStmtAttr(st, SQL_ATTR_MAX_ROWS, (SQLPOINTER)(SQLULEN)limit, 0));
    SQLINTEGER seq = 0;
    SQLLEN ind = 0, seq_ind = 0;
    EXEC("SELECT seq, REPEAT(CHAR(64 + seq), 8388608) FROM seq_1_to_12");
    S_OK(SQLBindCol, SQLBindCol(st, 1, SQL_C_SLONG, &seq, 0, &seq_ind));
    if (bound) S_OK(SQLBindCol, SQLBindCol(st, 2, SQL_C_BINARY, value, sizeof value, &ind));
    int read = 0, wrong = 0;
    SQLRETURN rc;
    while ((rc = SQLFetch(st)) == SQL_SUCCESS) {
      ++read;
      const unsigned char c = (unsigned char)(64 + seq);
      long got = 0;
      if (bound) {
        got = (long)ind;
        if (value[0] != c || value[size / 2] != c || value[size - 1] != c) ++wrong;
      } else {
        while ((rc = SQLGetData(st, 2, SQL_C_BINARY, value, piece, &ind)) != SQL_NO_DATA) {
          if (!SQL_SUCCEEDED(rc)) break;
          const long n = rc == SQL_SUCCESS ? (long)ind : piece;
          if (value[0] != c || value[n - 1] != c) ++wrong;
          got += n;
        }
      }
      if (seq != read || got != size) ++wrong;
    }
    S_RC(SQLFetch, rc, SQL_NO_DATA);
    CHECK(read == (limit ? limit : rows) && wrong == 0, "%s: %d rows of %d, %d wrong",
          limit ? "SQL_ATTR_MAX_ROWS 5" : bound ? "bound" : "SQLGetData", read, limit ? limit : rows, wrong);
    free_stmt(st);
  }
  const long grown = peak_kb() - peak0;
  /* Holding the whole result took 110 MiB. */
  CHECK(grown < 64 * 1024, "the peak memory grew by %ld KiB reading rows of 8 MiB forward-only", grown);
}

/* A number the server reports, read over the given connection. */
static long long server_number_on(SQLHDBC dbc, const char* sql) {
  SQLHSTMT st = stmt_on(dbc);
  char text[64];
  EXEC(sql);
  S_OK(SQLFetch, SQLFetch(st));
  SQLLEN ind = get_text(st, 1, text, sizeof text);
  CHECK(ind > 0, "%s gave no number", sql);
  free_stmt(st);
  return atoll(text);
}

/* SQL_ATTR_MAX_ROWS with bound rowsets on a forward-only cursor: the rows
   up to the limit in order, the last rowset as full as the limit leaves it,
   then SQL_NO_DATA (a limit that is no multiple of the rowset once gave its
   last row again and again). Executed directly and prepared. */
static void case_max_rows_rowsets(void) {
  static const struct {
    int limit, rowset, rows;
  } cases[] = {{5, 3, 20}, {7, 7, 20}, {7, 10, 20}, {3, 1, 20}, {1050, 100, 2000}, {700, 256, 2000}, {30, 4, 20}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    for (int prepared = 0; prepared < 2; ++prepared) {
      SQLHSTMT st = new_stmt();
      const int limit = cases[i].limit, rowset = cases[i].rowset;
      const int want = limit < cases[i].rows ? limit : cases[i].rows;
      S_OK(SQLSetStmtAttr, SQLSetStmtAttr(st, SQL_ATTR_MAX_ROWS, (SQLPOINTER)(SQLULEN)limit, 0));
      S_OK(SQLSetStmtAttr, SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)(SQLULEN)rowset, 0));
      SQLULEN fetched = 0;
      S_OK(SQLSetStmtAttr, SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
      SQLINTEGER* seq = calloc((size_t)rowset, sizeof *seq);
      SQLLEN* ind = calloc((size_t)rowset, sizeof *ind);
      char sql[64];
      snprintf(sql, sizeof sql, "SELECT seq FROM seq_1_to_%d", cases[i].rows);
      if (prepared) {
        S_OK(SQLPrepareW, prepare_on(st, sql));
        S_OK(SQLExecute, SQLExecute(st));
      } else {
        EXEC(sql);
      }
      S_OK(SQLBindCol, SQLBindCol(st, 1, SQL_C_SLONG, seq, 0, ind));
      int read = 0, wrong = 0, calls = 0;
      SQLRETURN rc;
      while ((rc = SQLFetch(st)) == SQL_SUCCESS && ++calls <= want + 1) {
        for (SQLULEN r = 0; r < fetched; ++r)
          if (seq[r] != read + (int)r + 1) ++wrong;
        read += (int)fetched;
      }
      CHECK(rc == SQL_NO_DATA && read == want && wrong == 0,
            "%s: limit %d, rowsets of %d over %d rows: %d rows (%d out of order), last rc %d, expected %d rows "
            "then SQL_NO_DATA",
            prepared ? "prepared" : "direct", limit, rowset, cases[i].rows, read, wrong, rc, want);
      free(seq);
      free(ind);
      free_stmt(st);
    }
  }
}

/* SQL_ATTR_MAX_ROWS stops the server at the limit: a result of 100 million
   rows read to its limit and closed leaves nothing to read on, so no KILL
   QUERY goes to the server (its global Com_kill, read over a second
   connection, stays; retried twice against another program's KILL at the
   same moment) and the server sent this session the limit's rows, not the
   thousands of a read-on. Executed directly and prepared. The limit stays
   with its statement: another handle of the connection without a limit or
   with its own, and a catalog function, get all their rows. */
static void case_max_rows_on_server(void) {
  SQLHDBC watch = connect_with("");
  static const char* kills = "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = 'COM_KILL'";
  static const char* sent = "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = 'ROWS_SENT'";
  for (int prepared = 0; prepared < 2; ++prepared) {
    long long killed = -1, rows_sent = -1;
    for (int attempt = 0; attempt < 3 && killed != 0; ++attempt) {
      const long long kills0 = server_number_on(watch, kills);
      const long long sent0 = server_number_on(g_dbc, sent);
      SQLHSTMT st = new_stmt();
      S_OK(SQLSetStmtAttr, SQLSetStmtAttr(st, SQL_ATTR_MAX_ROWS, (SQLPOINTER)(SQLULEN)3, 0));
      static const char* big = "SELECT seq FROM seq_1_to_100000000";
      if (prepared) {
        S_OK(SQLPrepareW, prepare_on(st, big));
        S_OK(SQLExecute, SQLExecute(st));
      } else {
        EXEC(big);
      }
      SQLINTEGER seq = 0;
      SQLLEN ind = 0;
      S_OK(SQLBindCol, SQLBindCol(st, 1, SQL_C_SLONG, &seq, 0, &ind));
      int read = 0;
      SQLRETURN rc;
      while ((rc = SQLFetch(st)) == SQL_SUCCESS) ++read;
      S_RC(SQLFetch, rc, SQL_NO_DATA);
      CHECK(read == 3 && seq == 3, "%s: %d rows, the last %d", prepared ? "prepared" : "direct", read, (int)seq);
      S_OK(SQLFreeStmt, SQLFreeStmt(st, SQL_CLOSE));
      free_stmt(st);
      rows_sent = server_number_on(g_dbc, sent) - sent0;
      killed = server_number_on(watch, kills) - kills0;
    }
    CHECK(killed == 0, "%s: closing after SQL_ATTR_MAX_ROWS sent KILL QUERY (Com_kill +%lld)",
          prepared ? "prepared" : "direct", killed);
    /* The limit's 3 rows and the first status query's row. */
    CHECK(rows_sent >= 0 && rows_sent <= 5, "%s: the server sent %lld rows for a limit of 3",
          prepared ? "prepared" : "direct", rows_sent);
  }

  /* Handles of one connection with their own limits, in turn. */
  SQLHSTMT limited = new_stmt(), other = new_stmt(), own = new_stmt();
  SQLHSTMT st = limited;
  S_OK(SQLSetStmtAttr, SQLSetStmtAttr(st, SQL_ATTR_MAX_ROWS, (SQLPOINTER)(SQLULEN)2, 0));
  st = own;
  S_OK(SQLSetStmtAttr, SQLSetStmtAttr(st, SQL_ATTR_MAX_ROWS, (SQLPOINTER)(SQLULEN)7, 0));
  struct {
    SQLHSTMT h;
    int want;
  } turns[] = {{limited, 2}, {other, 10}, {own, 7}, {limited, 2}, {own, 7}, {other, 10}};
  for (size_t i = 0; i < sizeof turns / sizeof turns[0]; ++i) {
    st = turns[i].h;
    EXEC("SELECT seq FROM seq_1_to_10");
    int read = 0;
    SQLRETURN rc;
    while ((rc = SQLFetch(st)) == SQL_SUCCESS) ++read;
    S_RC(SQLFetch, rc, SQL_NO_DATA);
    CHECK(read == turns[i].want, "turn %d: %d rows, expected %d", (int)i, read, turns[i].want);
    S_OK(SQLFreeStmt, SQLFreeStmt(st, SQL_CLOSE));
  }
  /* A catalog function right after a limited statement; and the session's
     own limit is the server's default again for a statement without one. */
  st = limited;
  EXEC("SELECT seq FROM seq_1_to_10");
  S_OK(SQLFreeStmt, SQLFreeStmt(st, SQL_CLOSE));
  st = other;
  app_char table[16];
  utf8_to_app("dm_p", table, 16);
  S_OK(SQLColumnsW, SQLColumnsW(st, NULL, 0, NULL, 0, (SQLWCHAR*)table, SQL_NTS, NULL, 0));
  int columns = 0;
  while (SQLFetch(st) == SQL_SUCCESS) ++columns;
  CHECK(columns == 3, "SQLColumnsW after a limit of 2: %d columns of dm_p", columns);
  S_OK(SQLFreeStmt, SQLFreeStmt(st, SQL_CLOSE));
  st = limited;
  EXEC("SELECT seq FROM seq_1_to_10");
  S_OK(SQLFreeStmt, SQLFreeStmt(st, SQL_CLOSE));
  char text[64];
  query_text("SELECT @@SESSION.sql_select_limit = @@GLOBAL.sql_select_limit", text, sizeof text);
  CHECK(strcmp(text, "1") == 0, "the session's sql_select_limit stayed changed after a limited statement");
  disconnect(watch);
}

/* 07002 and 22001. */
static void case_param_errors(void) {
  SQLHSTMT st = new_stmt();
  SQLINTEGER id = 30;
  SQLLEN id_len = 0;
  S_OK(SQLPrepareW, prepare_on(st, "INSERT INTO dm_p (id, txt) VALUES (?, ?)"));
  S_OK(SQLBindParameter, SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &id_len));
  S_RC(SQLExecute, SQLExecute(st), SQL_ERROR);
  STATE_IS(SQL_HANDLE_STMT, st, "07002");
  CHECK(change_count("DELETE FROM dm_p WHERE id = 30") == 0, "a row was inserted without its parameters");

  /* A 10-character value for a parameter of 5 characters. */
  char text[11] = "0123456789";
  SQLLEN text_len = SQL_NTS;
  S_OK(SQLBindParameter, SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 5, 0, text, sizeof text,
                                          &text_len));
  S_RC(SQLExecute, SQLExecute(st), SQL_ERROR);
  STATE_IS(SQL_HANDLE_STMT, st, "22001");
  CHECK(change_count("DELETE FROM dm_p WHERE id = 30") == 0, "a truncated row was inserted");
  /* Within the size it runs. */
  strcpy(text, "01234");
  S_RC(SQLExecute, SQLExecute(st), SQL_SUCCESS);
  CHECK(change_count("DELETE FROM dm_p WHERE id = 30 AND txt = '01234'") == 1, "the row within the size");

  /* Parameter numbers and types SQLBindParameter refuses. */
  S_RC(SQLBindParameter, SQLBindParameter(st, 0, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, NULL),
       SQL_ERROR);
  STATE_IS(SQL_HANDLE_STMT, st, "07009");
  S_RC(SQLBindParameter, SQLBindParameter(st, 1, SQL_PARAM_INPUT, 12345, SQL_INTEGER, 0, 0, &id, 0, NULL), SQL_ERROR);
  STATE_IS(SQL_HANDLE_STMT, st, "HY003");
}

/* Output and input-output parameters through {call p(?,?)} and {? = call f(?)}. */
static void case_output_params(void) {
  SQLHSTMT st = new_stmt();
  SQLINTEGER a = 21, b = -1;
  SQLLEN a_len = 0, b_len = -7;
  S_OK(SQLBindParameter, SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a, 0, &a_len));
  S_OK(SQLBindParameter, SQLBindParameter(st, 2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &b, 0, &b_len));
  EXEC("{call dm_out(?, ?)}");
  while (SQLMoreResults(st) == SQL_SUCCESS) {}
  CHECK(b == 42, "output parameter %d", (int)b);
  CHECK(b_len == sizeof(SQLINTEGER) || b_len == 0, "output length %ld", (long)b_len);
  SQLFreeStmt(st, SQL_CLOSE);
  SQLFreeStmt(st, SQL_RESET_PARAMS);

  /* Input-output, character data. */
  char io[41] = "start";
  SQLLEN io_len = SQL_NTS;
  a = 7;
  S_OK(SQLBindParameter, SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a, 0, &a_len));
  S_OK(SQLBindParameter, SQLBindParameter(st, 2, SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, io,
                                          sizeof io, &io_len));
  S_OK(SQLPrepareW, prepare_on(st, "{call dm_io(?, ?)}"));
  S_OK(SQLExecute, SQLExecute(st));
  while (SQLMoreResults(st) == SQL_SUCCESS) {}
  CHECK(strcmp(io, "start-7") == 0 && io_len == 7, "input-output parameter '%s' length %ld", io, (long)io_len);
  /* Executed again, it starts from the new input. */
  SQLFreeStmt(st, SQL_CLOSE);
  strcpy(io, "again");
  io_len = SQL_NTS;
  a = 8;
  S_OK(SQLExecute, SQLExecute(st));
  while (SQLMoreResults(st) == SQL_SUCCESS) {}
  CHECK(strcmp(io, "again-8") == 0 && io_len == 7, "input-output parameter '%s' length %ld", io, (long)io_len);
  SQLFreeStmt(st, SQL_CLOSE);
  SQLFreeStmt(st, SQL_RESET_PARAMS);

  /* The return value of a function. */
  SQLINTEGER ret = -1, arg = 50;
  SQLLEN ret_len = -7, arg_len = 0;
  S_OK(SQLBindParameter, SQLBindParameter(st, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &ret, 0, &ret_len));
  S_OK(SQLBindParameter, SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &arg, 0, &arg_len));
  EXEC("{? = call dm_twice(?)}");
  while (SQLMoreResults(st) == SQL_SUCCESS) {}
  CHECK(ret == 100, "return value %d", (int)ret);
  SQLFreeStmt(st, SQL_CLOSE);
  SQLFreeStmt(st, SQL_RESET_PARAMS);

  /* A NULL output: with an indicator it reads SQL_NULL_DATA, without one it is 22002. */
  b = 5;
  b_len = 0;
  S_OK(SQLBindParameter, SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a, 0, &a_len));
  S_OK(SQLBindParameter, SQLBindParameter(st, 2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &b, 0, &b_len));
  EXEC("{call dm_outnull(?, ?)}");
  while (SQLMoreResults(st) == SQL_SUCCESS) {}
  CHECK(b_len == SQL_NULL_DATA, "NULL output indicator %ld", (long)b_len);
  SQLFreeStmt(st, SQL_CLOSE);
  S_OK(SQLBindParameter, SQLBindParameter(st, 2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &b, 0, NULL));
  S_RC(SQLExecDirectW, exec_on(st, "{call dm_outnull(?, ?)}"), SQL_ERROR);
  STATE_IS(SQL_HANDLE_STMT, st, "22002");
}

/* Parameter sets, each with its own outcome: a set marked SQL_PARAM_IGNORE
   never runs, a set the server refuses or whose value cannot be sent is the
   only one in error (its diagnostic names it) and the sets after it stay
   unused; the processed count is written by every execution, also one that
   fails before any set runs; the array's row count is one cumulative count.
   SQLSetParam (ODBC 1) binds input values; a native CALL returns output
   parameters as the {call} escape does. Every outcome is read back from the
   server. */
static void case_param_sets(void) {
  SQLHSTMT st = new_stmt();
  run_sql("CREATE TABLE dm_sets (id INT PRIMARY KEY, v VARCHAR(8) NULL)");
  SQLINTEGER ids[3] = {1, 2, 3};
  char vs[3][16] = {"one", "two", "three"};
  SQLLEN id_len[3] = {0, 0, 0}, v_len[3] = {SQL_NTS, SQL_NTS, SQL_NTS};
  SQLUSMALLINT ops[3] = {SQL_PARAM_PROCEED, SQL_PARAM_PROCEED, SQL_PARAM_PROCEED}, status[3];
  SQLULEN processed = 0;
  char rows[256];
  S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)3, 0));
  S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_PARAM_STATUS_PTR, status, 0));
  S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0));
  S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_PARAM_OPERATION_PTR, ops, 0));
  S_OK(SQLPrepareW, prepare_on(st, "INSERT INTO dm_sets VALUES (?, ?)"));
  S_OK(SQLBindParameter, SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, id_len));
  S_OK(SQLBindParameter, SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, vs, 16, v_len));
  static const struct {
    const char* what;
    const char* before; /* a row the table holds first */
    const char* v2;     /* the second set's value and operation */
    SQLUSMALLINT op2;
    SQLRETURN rc;
    SQLUSMALLINT status[3];
    SQLULEN processed;
    SQLLEN row;         /* SQL_DIAG_ROW_NUMBER of the first record, 0: none */
    const char* state;
    const char* rows;   /* the table afterwards */
  } cases[] = {
      {"ignored set", "", "two", SQL_PARAM_IGNORE, SQL_SUCCESS,
       {SQL_PARAM_SUCCESS, SQL_PARAM_UNUSED, SQL_PARAM_SUCCESS}, 3, 0, "", "1:one;3:three"},
      {"set refused by the server", "(2, 'taken')", "two", SQL_PARAM_PROCEED, SQL_ERROR,
       {SQL_PARAM_SUCCESS, SQL_PARAM_ERROR, SQL_PARAM_UNUSED}, 2, 2, "", "1:one;2:taken"},
      {"set too long for its column", "", "much too long", SQL_PARAM_PROCEED, SQL_ERROR,
       {SQL_PARAM_SUCCESS, SQL_PARAM_ERROR, SQL_PARAM_UNUSED}, 2, 2, "22001", "1:one"},
      {"every set", "", "two", SQL_PARAM_PROCEED, SQL_SUCCESS,
       {SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS}, 3, 0, "", "1:one;2:two;3:three"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    change_count("DELETE FROM dm_sets");
    if (cases[i].before[0]) {
      char sql[128];
      snprintf(sql, sizeof sql, "INSERT INTO dm_sets VALUES %s", cases[i].before);
      run_sql(sql);
    }
    strcpy(vs[1], cases[i].v2);
    ops[1] = cases[i].op2;
    status[0] = status[1] = status[2] = 99;
    processed = 99;
    S_RC(SQLExecute, SQLExecute(st), cases[i].rc);
    for (int k = 0; k < 3; ++k)
      CHECK(status[k] == cases[i].status[k], "%s: set %d has status %d", cases[i].what, k + 1, status[k]);
    CHECK(processed == cases[i].processed, "%s: %lu sets processed", cases[i].what, (unsigned long)processed);
    if (cases[i].row) {
      SQLLEN row = 0;
      SQLGetDiagFieldW(SQL_HANDLE_STMT, st, 1, SQL_DIAG_ROW_NUMBER, &row, 0, NULL);
      CHECK(row == cases[i].row, "%s: the diagnostic names set %ld", cases[i].what, (long)row);
    }
    if (cases[i].state[0]) STATE_IS(SQL_HANDLE_STMT, st, cases[i].state);
    query_text("SELECT IFNULL(GROUP_CONCAT(CONCAT_WS(':', id, v) ORDER BY id SEPARATOR ';'), '') FROM dm_sets",
               rows, sizeof rows);
    CHECK(strcmp(rows, cases[i].rows) == 0, "%s: the table holds '%s'", cases[i].what, rows);
  }
  CHECK(row_count(st) == 3, "one cumulative row count: %ld", (long)row_count(st));
  SQLUINTEGER counts = 0;
  H_OK(SQLGetInfoW, SQLGetInfoW(g_dbc, SQL_PARAM_ARRAY_ROW_COUNTS, &counts, sizeof counts, NULL), SQL_HANDLE_DBC,
       g_dbc);
  CHECK(counts == SQL_PARC_NO_BATCH, "SQL_PARAM_ARRAY_ROW_COUNTS %lu", (unsigned long)counts);
  /* A SELECT with parameter sets gives one result per set, the next on
     SQLMoreResults, as SQL_PARAM_ARRAY_SELECTS says (SQL_PAS_BATCH); the
     sets processed count up as they run. */
  SQLHSTMT sel = new_stmt();
  SQLINTEGER picks[3] = {7, 8, 9}, got = 0;
  SQLLEN pick_len[3] = {0, 0, 0}, got_len = 0;
  SQLULEN sel_processed = 0;
  SQLSetStmtAttrW(sel, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(SQLULEN)3, 0);
  SQLSetStmtAttrW(sel, SQL_ATTR_PARAMS_PROCESSED_PTR, &sel_processed, 0);
  want_rc(SQLBindParameter(sel, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, picks, 0, pick_len), OKAY,
          SQL_HANDLE_STMT, sel, "SQLBindParameter", "an array of three values", __LINE__);
  want_rc(exec_on(sel, "SELECT ? + 0"), OKAY, SQL_HANDLE_STMT, sel, "SQLExecDirectW", "a SELECT with three sets",
          __LINE__);
  SQLBindCol(sel, 1, SQL_C_SLONG, &got, 0, &got_len);
  char seen[64] = "";
  SQLRETURN more = SQL_SUCCESS;
  for (int set = 0; set < 4 && more == SQL_SUCCESS; ++set) {
    int fetched = 0;
    while (SQL_SUCCEEDED(SQLFetch(sel))) ++fetched;
    snprintf(seen + strlen(seen), sizeof seen - strlen(seen), "%d:%d/%lu ", fetched, (int)got,
             (unsigned long)sel_processed);
    more = SQLMoreResults(sel);
  }
  CHECK(strcmp(seen, "1:7/1 1:8/2 1:9/3 ") == 0 && more == SQL_NO_DATA,
        "a SELECT with three sets: rows:value/processed %s, SQLMoreResults %d", seen, (int)more);
  SQLUINTEGER selects = 0;
  H_OK(SQLGetInfoW, SQLGetInfoW(g_dbc, SQL_PARAM_ARRAY_SELECTS, &selects, sizeof selects, NULL), SQL_HANDLE_DBC,
       g_dbc);
  CHECK(selects == SQL_PAS_BATCH, "SQL_PARAM_ARRAY_SELECTS %lu", (unsigned long)selects);

  /* A call that fails before any set runs still writes the count. */
  SQLHSTMT early = new_stmt();
  processed = 99;
  want_rc(SQLSetStmtAttrW(early, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), OKAY, SQL_HANDLE_STMT, early,
          "SQLSetStmtAttrW", "processed pointer", __LINE__);
  want_rc(SQLBindParameter(early, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, id_len), OKAY,
          SQL_HANDLE_STMT, early, "SQLBindParameter", "one of two parameters", __LINE__);
  want_rc(exec_on(early, "INSERT INTO dm_sets VALUES (?, ?)"), SQL_ERROR, SQL_HANDLE_STMT, early,
          "SQLExecDirectW", "an INSERT without its second parameter", __LINE__);
  STATE_IS(SQL_HANDLE_STMT, early, "07002");
  CHECK(processed == 0, "after an early failure %lu sets processed", (unsigned long)processed);

  /* SQLSetParam, which the manager maps to SQLBindParameter with
     SQL_SETPARAM_VALUE_MAX. */
  SQLHSTMT sp = new_stmt();
  SQLINTEGER id = 40;
  char v[16] = "forty";
  SQLLEN one_len = 0, text_len = SQL_NTS;
  want_rc(SQLSetParam(sp, 1, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, &one_len), OKAY, SQL_HANDLE_STMT, sp,
          "SQLSetParam", "SQLSetParam(1)", __LINE__);
  want_rc(SQLSetParam(sp, 2, SQL_C_CHAR, SQL_VARCHAR, 8, 0, v, &text_len), OKAY, SQL_HANDLE_STMT, sp,
          "SQLSetParam", "SQLSetParam(2)", __LINE__);
  want_rc(exec_on(sp, "INSERT INTO dm_sets VALUES (?, ?)"), OKAY, SQL_HANDLE_STMT, sp, "SQLExecDirectW",
          "an INSERT with SQLSetParam values", __LINE__);
  query_text("SELECT v FROM dm_sets WHERE id = 40", rows, sizeof rows);
  CHECK(strcmp(rows, "forty") == 0, "SQLSetParam sent '%s'", rows);
  CHECK(strcmp(v, "forty") == 0 && text_len == SQL_NTS, "SQLSetParam's buffers were written");

  /* A native CALL with output and input-output parameters. */
  SQLHSTMT call = new_stmt();
  SQLINTEGER a = 21, b = -1;
  char io[41] = "start";
  SQLLEN a_len = 0, b_len = 0, io_len = SQL_NTS;
  want_rc(SQLBindParameter(call, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a, 0, &a_len), OKAY,
          SQL_HANDLE_STMT, call, "SQLBindParameter", "IN", __LINE__);
  want_rc(SQLBindParameter(call, 2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &b, 0, &b_len), OKAY,
          SQL_HANDLE_STMT, call, "SQLBindParameter", "OUT", __LINE__);
  want_rc(exec_on(call, "CALL dm_out(?, ?)"), OKAY, SQL_HANDLE_STMT, call, "SQLExecDirectW", "CALL dm_out(?, ?)",
          __LINE__);
  while (SQLMoreResults(call) == SQL_SUCCESS) {}
  CHECK(b == 42, "native CALL: output parameter %d", (int)b);
  SQLFreeStmt(call, SQL_CLOSE);
  SQLFreeStmt(call, SQL_RESET_PARAMS);
  a = 7;
  want_rc(SQLBindParameter(call, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a, 0, &a_len), OKAY,
          SQL_HANDLE_STMT, call, "SQLBindParameter", "IN", __LINE__);
  want_rc(SQLBindParameter(call, 2, SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, io, sizeof io, &io_len),
          OKAY, SQL_HANDLE_STMT, call, "SQLBindParameter", "INOUT", __LINE__);
  want_rc(exec_on(call, "call dm_io (?, ?);"), OKAY, SQL_HANDLE_STMT, call, "SQLExecDirectW", "call dm_io (?, ?);",
          __LINE__);
  while (SQLMoreResults(call) == SQL_SUCCESS) {}
  CHECK(strcmp(io, "start-7") == 0 && io_len == 7, "native CALL: input-output parameter '%s' length %ld", io,
        (long)io_len);
}

/* Parameter conversions: each value is written or refused whole, never
   changed into another value. A time sent to a timestamp takes the current
   date (and so does a TIME column read as a timestamp); a timestamp sent
   to a time gives its time (its date fields are not looked at); a timestamp
   whose time or fraction the column type would drop is 22008; an
   impossible structure is 22007; empty text for a number is 22018; a number
   whose text is longer than its column size is 22001. */
static void case_param_conversions(void) {
  SQLHSTMT st = new_stmt();
  run_sql("CREATE TABLE dm_conv (id INT PRIMARY KEY, n INT NULL, c VARCHAR(40) NULL, d DATE NULL, t TIME NULL,"
          " ts DATETIME NULL)");
  char today[32];
  query_text("SELECT CURDATE()", today, sizeof today);
  static const struct {
    const char* what;
    SQLSMALLINT ctype, sqltype;
    SQLULEN size;
    const char* column;
    const char* text;   /* SQL_C_CHAR */
    double number;      /* SQL_C_DOUBLE */
    int f[7];           /* date and time structures: y m d h m s fraction */
    const char* state;  /* "" when the value is written */
    const char* stored; /* the column as text afterwards ("@" stands for today's date) */
  } cases[] = {
      {"time into a timestamp", SQL_C_TYPE_TIME, SQL_TYPE_TIMESTAMP, 19, "ts", NULL, 0, {0, 0, 0, 10, 11, 12, 0}, "",
       "@ 10:11:12"},
      {"timestamp with a date into a time", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIME, 8, "t", NULL, 0,
       {2024, 5, 6, 7, 8, 9, 0}, "", "07:08:09"},
      {"timestamp with a fraction into a time", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIME, 8, "t", NULL, 0,
       {0, 0, 0, 7, 8, 9, 500000000}, "22008", NULL},
      {"timestamp with a time into a date", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_DATE, 10, "d", NULL, 0,
       {2024, 5, 6, 7, 8, 9, 0}, "22008", NULL},
      {"timestamp of a date into a date", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_DATE, 10, "d", NULL, 0,
       {2024, 5, 6, 0, 0, 0, 0}, "", "2024-05-06"},
      {"hour 100 in a time", SQL_C_TYPE_TIME, SQL_TYPE_TIME, 8, "t", NULL, 0, {0, 0, 0, 100, 0, 0, 0}, "22007", NULL},
      {"hour 100 in a timestamp", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, "ts", NULL, 0,
       {2024, 5, 6, 100, 0, 0, 0}, "22007", NULL},
      {"empty text for a number", SQL_C_CHAR, SQL_INTEGER, 0, "n", "", 0, {0}, "22018", NULL},
      {"text of a number", SQL_C_CHAR, SQL_INTEGER, 0, "n", "42", 0, {0}, "", "42"},
      {"double longer than its column size", SQL_C_DOUBLE, SQL_CHAR, 10, "c", NULL, 4.23456789e20, {0}, "22001",
       NULL},
      {"double within its column size", SQL_C_DOUBLE, SQL_CHAR, 10, "c", NULL, 4.5, {0}, "", "4.5"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SQLINTEGER id = (SQLINTEGER)i + 1;
    SQLLEN id_len = 0, v_len = 0;
    char text[16] = "";
    double number = cases[i].number;
    SQL_TIME_STRUCT t = {(SQLUSMALLINT)cases[i].f[3], (SQLUSMALLINT)cases[i].f[4], (SQLUSMALLINT)cases[i].f[5]};
    SQL_TIMESTAMP_STRUCT ts = {(SQLSMALLINT)cases[i].f[0], (SQLUSMALLINT)cases[i].f[1], (SQLUSMALLINT)cases[i].f[2],
                               (SQLUSMALLINT)cases[i].f[3], (SQLUSMALLINT)cases[i].f[4], (SQLUSMALLINT)cases[i].f[5],
                               (SQLUINTEGER)cases[i].f[6]};
    void* value = &ts;
    if (cases[i].ctype == SQL_C_TYPE_TIME) value = &t;
    if (cases[i].ctype == SQL_C_DOUBLE) value = &number;
    if (cases[i].ctype == SQL_C_CHAR) {
      strcpy(text, cases[i].text);
      value = text;
      v_len = SQL_NTS;
    }
    char sql[128];
    snprintf(sql, sizeof sql, "INSERT INTO dm_conv (id, %s) VALUES (?, ?)", cases[i].column);
    SQLFreeStmt(st, SQL_RESET_PARAMS);
    S_OK(SQLBindParameter, SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &id_len));
    S_OK(SQLBindParameter, SQLBindParameter(st, 2, SQL_PARAM_INPUT, cases[i].ctype, cases[i].sqltype, cases[i].size,
                                            0, value, sizeof text, &v_len));
    SQLRETURN rc = exec_on(st, sql);
    char stored[64] = "";
    snprintf(sql, sizeof sql, "SELECT IFNULL(MAX(CAST(%s AS CHAR)), 'none') FROM dm_conv WHERE id = %d",
             cases[i].column, (int)id);
    query_text(sql, stored, sizeof stored);
    if (cases[i].state[0]) {
      CHECK(rc == SQL_ERROR, "%s: answered %d", cases[i].what, (int)rc);
      STATE_IS(SQL_HANDLE_STMT, st, cases[i].state);
      CHECK(strcmp(stored, "none") == 0, "%s: the server holds '%s'", cases[i].what, stored);
      continue;
    }
    CHECK(rc == SQL_SUCCESS, "%s: answered %d", cases[i].what, (int)rc);
    if (rc == SQL_ERROR) print_diag(SQL_HANDLE_STMT, st);
    char want[64];
    if (cases[i].stored[0] == '@') snprintf(want, sizeof want, "%s%s", today, cases[i].stored + 1);
    else snprintf(want, sizeof want, "%s", cases[i].stored);
    CHECK(strcmp(stored, want) == 0, "%s: the server holds '%s', not '%s'", cases[i].what, stored, want);
  }

  /* A TIME column read as a timestamp: today's date with the time. */
  SQLFreeStmt(st, SQL_RESET_PARAMS);
  run_sql("INSERT INTO dm_conv (id, t) VALUES (100, '13:14:15')");
  EXEC("SELECT t FROM dm_conv WHERE id = 100");
  S_OK(SQLFetch, SQLFetch(st));
  SQL_TIMESTAMP_STRUCT got;
  SQLLEN ind = 0;
  S_OK(SQLGetData, SQLGetData(st, 1, SQL_C_TYPE_TIMESTAMP, &got, sizeof got, &ind));
  char text[64];
  snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u", got.year, got.month, got.day, got.hour, got.minute,
           got.second);
  char want[64];
  snprintf(want, sizeof want, "%s 13:14:15", today);
  CHECK(strcmp(text, want) == 0, "TIME as a timestamp: %s", text);
}

/* A DATE column written through SQLSetPos and SQLBulkOperations from each
   date-carrying C type. */
static void case_setpos_dates(void) {
  SQLHSTMT st = new_stmt();
  run_sql("CREATE TABLE dm_spd (id INT PRIMARY KEY, d DATE NULL)");
  static const struct {
    const char* what;
    SQLSMALLINT ctype;
  } cases[] = {{"SQL_C_DATE", SQL_C_DATE},
               {"SQL_C_TYPE_DATE", SQL_C_TYPE_DATE},
               {"SQL_C_TYPE_TIMESTAMP", SQL_C_TYPE_TIMESTAMP},
               {"SQL_C_CHAR", SQL_C_CHAR}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    change_count("DELETE FROM dm_spd");
    run_sql("INSERT INTO dm_spd VALUES (1, NULL)");
    SQLFreeStmt(st, SQL_CLOSE);
    SQLFreeStmt(st, SQL_UNBIND);
    S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0));
    S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_LOCK, 0));
    EXEC("SELECT id, d FROM dm_spd ORDER BY id");
    SQLINTEGER id = 0;
    SQLLEN id_len = 0, d_len = 0;
    SQL_DATE_STRUCT d;
    SQL_TIMESTAMP_STRUCT ts;
    char text[24];
    void* value = cases[i].ctype == SQL_C_TYPE_TIMESTAMP ? (void*)&ts : cases[i].ctype == SQL_C_CHAR ? (void*)text
                                                                                                       : (void*)&d;
    S_OK(SQLBindCol, SQLBindCol(st, 1, SQL_C_SLONG, &id, 0, &id_len));
    S_OK(SQLBindCol, SQLBindCol(st, 2, cases[i].ctype, value, sizeof text, &d_len));
    S_OK(SQLFetch, SQLFetch(st));
    for (int op = 0; op < 2; ++op) {
      SQL_DATE_STRUCT want = {2024, 5, (SQLUSMALLINT)(6 + op)};
      d = want;
      memset(&ts, 0, sizeof ts);
      ts.year = want.year;
      ts.month = want.month;
      ts.day = want.day;
      snprintf(text, sizeof text, "%04d-%02u-%02u", want.year, want.month, want.day);
      d_len = cases[i].ctype == SQL_C_CHAR ? SQL_NTS : 0;
      id = op == 0 ? 1 : 2;
      if (op == 0) S_OK(SQLSetPos, SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
      else S_OK(SQLBulkOperations, SQLBulkOperations(st, SQL_ADD));
      char sql[96], stored[32];
      snprintf(sql, sizeof sql, "SELECT IFNULL(CAST(d AS CHAR), 'NULL') FROM dm_spd WHERE id = %d", (int)id);
      query_text(sql, stored, sizeof stored);
      CHECK(strcmp(stored, text) == 0, "%s by %s: the server holds '%s'", cases[i].what,
            op == 0 ? "SQLSetPos(SQL_UPDATE)" : "SQLBulkOperations(SQL_ADD)", stored);
    }
  }
}

/* An explicit ARD shared by two statements, with an array size and a bind
   offset of its own: each statement fetches through it with a conversion
   chosen for its own result. The second statement's text column bound as
   SQL_C_SLONG is refused (22018), never copied raw into the buffers; the
   first statement then fetches on through the same record. Freed, the
   descriptor leaves both statements with their implicit ARDs. */
static void case_shared_ard(void) {
  SQLHSTMT st1 = new_stmt(), st2 = new_stmt(), st = st1;
  SQLHDESC desc = SQL_NULL_HDESC;
  H_OK(SQLAllocHandle, SQLAllocHandle(SQL_HANDLE_DESC, g_dbc, &desc), SQL_HANDLE_DBC, g_dbc);
  SQLINTEGER ids[6];
  SQLLEN ind[6], offset = 2 * sizeof(SQLINTEGER);
  SQLULEN fetched = 0;
  memset(ids, 0, sizeof ids);
  H_OK(SQLSetDescFieldW, SQLSetDescFieldW(desc, 0, SQL_DESC_ARRAY_SIZE, (SQLPOINTER)3, 0), SQL_HANDLE_DESC, desc);
  H_OK(SQLSetDescFieldW, SQLSetDescFieldW(desc, 0, SQL_DESC_BIND_OFFSET_PTR, &offset, 0), SQL_HANDLE_DESC, desc);
  H_OK(SQLSetDescFieldW, SQLSetDescFieldW(desc, 1, SQL_DESC_CONCISE_TYPE, (SQLPOINTER)SQL_C_SLONG, 0),
       SQL_HANDLE_DESC, desc);
  H_OK(SQLSetDescFieldW, SQLSetDescFieldW(desc, 1, SQL_DESC_INDICATOR_PTR, ind, 0), SQL_HANDLE_DESC, desc);
  H_OK(SQLSetDescFieldW, SQLSetDescFieldW(desc, 1, SQL_DESC_DATA_PTR, ids, 0), SQL_HANDLE_DESC, desc);
  S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st1, SQL_ATTR_APP_ROW_DESC, desc, 0));
  S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st1, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
  st = st2;
  S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st2, SQL_ATTR_APP_ROW_DESC, desc, 0));
  st = st1;
  EXEC("SELECT id FROM dm_r25 WHERE id <= 6 ORDER BY id");
  S_OK(SQLFetch, SQLFetch(st1));
  CHECK(fetched == 3 && ids[0] == 0 && ids[1] == 0 && ids[2] == 1 && ids[3] == 2 && ids[4] == 3,
        "first rowset through the shared ARD: %lu rows, %d %d %d %d %d", (unsigned long)fetched, (int)ids[0],
        (int)ids[1], (int)ids[2], (int)ids[3], (int)ids[4]);
  st = st2;
  EXEC("SELECT name FROM dm_r25 ORDER BY id");
  S_RC(SQLFetch, SQLFetch(st2), SQL_ERROR);
  STATE_IS(SQL_HANDLE_STMT, st2, "22018");
  /* The buffers of a refused fetch hold no value, or the earlier one. */
  for (int k = 2; k < 5; ++k)
    CHECK(ids[k] == 0 || ids[k] == k - 1, "a refused text column wrote %d into row %d", (int)ids[k], k - 1);
  S_OK(SQLCloseCursor, SQLCloseCursor(st2));
  st = st1;
  S_OK(SQLFetch, SQLFetch(st1));
  CHECK(fetched == 3 && ids[2] == 4 && ids[3] == 5 && ids[4] == 6, "second rowset: %lu rows, %d %d %d",
        (unsigned long)fetched, (int)ids[2], (int)ids[3], (int)ids[4]);
  st = st2;
  EXEC("SELECT id + 100 FROM dm_r25 WHERE id <= 3 ORDER BY id");
  S_OK(SQLFetch, SQLFetch(st2));
  CHECK(ids[2] == 101 && ids[3] == 102 && ids[4] == 103, "through the other statement: %d %d %d", (int)ids[2],
        (int)ids[3], (int)ids[4]);
  H_OK(SQLFreeHandle, SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_HANDLE_DESC, desc);
  for (int i = 0; i < 2; ++i) {
    SQLHDESC now = SQL_NULL_HDESC;
    st = i == 0 ? st1 : st2;
    S_OK(SQLGetStmtAttrW, SQLGetStmtAttrW(st, SQL_ATTR_APP_ROW_DESC, &now, 0, NULL));
    CHECK(now != SQL_NULL_HDESC && now != desc, "statement %d still names the freed descriptor", i + 1);
    memset(ids, 0, sizeof ids);
    S_OKE(SQLFetch, SQLFetch(st));
    CHECK(ids[2] == 0 && ids[3] == 0, "statement %d fetched into the freed descriptor's buffers", i + 1);
    S_OK(SQLCloseCursor, SQLCloseCursor(st));
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st1);
  SQLFreeHandle(SQL_HANDLE_STMT, st2);
}

/* A prepared SELECT described while its parameter record holds a type but
   no buffer yet: the describe may refuse, but never answers a count other
   than the result's; once the buffer is set the columns are described and
   the statement runs. */
static void case_describe_before_binding(void) {
  SQLHSTMT st = new_stmt();
  SQLHDESC apd = SQL_NULL_HDESC;
  S_OK(SQLGetStmtAttrW, SQLGetStmtAttrW(st, SQL_ATTR_APP_PARAM_DESC, &apd, 0, NULL));
  H_OK(SQLSetDescFieldW, SQLSetDescFieldW(apd, 1, SQL_DESC_CONCISE_TYPE, (SQLPOINTER)SQL_C_SLONG, 0),
       SQL_HANDLE_DESC, apd);
  S_OK(SQLPrepareW, prepare_on(st, "SELECT id, name FROM dm_r25 WHERE id = ?"));
  for (int i = 0; i < 2; ++i) {
    SQLSMALLINT n = -1;
    SQLRETURN r = SQLNumResultCols(st, &n);
    CHECK(r == SQL_ERROR || (SQL_SUCCEEDED(r) && n == 2), "describe %d before the buffer: %d, %d columns", i + 1,
          (int)r, (int)n);
  }
  SQLINTEGER id = 7;
  H_OK(SQLSetDescFieldW, SQLSetDescFieldW(apd, 1, SQL_DESC_DATA_PTR, &id, 0), SQL_HANDLE_DESC, apd);
  SQLSMALLINT n = -1;
  S_OK(SQLNumResultCols, SQLNumResultCols(st, &n));
  CHECK(n == 2, "described with the buffer set: %d columns", (int)n);
  S_OK(SQLExecute, SQLExecute(st));
  SQLINTEGER got = 0;
  S_OK(SQLFetch, SQLFetch(st));
  S_OK(SQLGetData, SQLGetData(st, 1, SQL_C_SLONG, &got, 0, NULL));
  CHECK(got == 7, "row %d", (int)got);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* SQLCopyDesc with the IRD as source. */
static void case_copy_desc(void) {
  SQLHSTMT st = new_stmt();
  SQLHDESC ird = SQL_NULL_HDESC, desc = SQL_NULL_HDESC;
  S_OK(SQLGetStmtAttrW, SQLGetStmtAttrW(st, SQL_ATTR_IMP_ROW_DESC, &ird, 0, NULL));
  H_OK(SQLAllocHandle, SQLAllocHandle(SQL_HANDLE_DESC, g_dbc, &desc), SQL_HANDLE_DBC, g_dbc);
  /* An allocated statement has no IRD to read yet. */
  SQLRETURN r = SQLCopyDesc(ird, desc);
  if (r == SQL_ERROR && has_state(SQL_HANDLE_DESC, desc, "IM001")) case_waits("SQLCopyDesc (IM001)");
  H_RC(SQLCopyDesc, r, SQL_ERROR, SQL_HANDLE_DESC, ird);
  /* ODBC reports SQLCopyDesc's diagnostics on the target; the driver may
     post this one on the source as well. */
  CHECK(has_state(SQL_HANDLE_DESC, desc, "HY007") || has_state(SQL_HANDLE_DESC, ird, "HY007"),
        "no HY007 for the IRD of an unprepared statement");
  S_OK(SQLPrepareW, prepare_on(st, "SELECT id, name, d FROM dm_t"));
  H_OK(SQLCopyDesc, SQLCopyDesc(ird, desc), SQL_HANDLE_DESC, desc);
  SQLSMALLINT count = -1, type = -1;
  SQLINTEGER len = 0;
  H_OK(SQLGetDescFieldW, SQLGetDescFieldW(desc, 0, SQL_DESC_COUNT, &count, 0, &len), SQL_HANDLE_DESC, desc);
  CHECK(count == 3, "COUNT %d", count);
  H_OK(SQLGetDescFieldW, SQLGetDescFieldW(desc, 1, SQL_DESC_TYPE, &type, 0, &len), SQL_HANDLE_DESC, desc);
  CHECK(type == SQL_INTEGER, "record 1 type %d", type);
  H_OK(SQLGetDescFieldW, SQLGetDescFieldW(desc, 2, SQL_DESC_CONCISE_TYPE, &type, 0, &len), SQL_HANDLE_DESC, desc);
  CHECK(type == SQL_VARCHAR || type == SQL_WVARCHAR, "record 2 type %d", type);
  SQLLEN length = 0;
  H_OK(SQLGetDescFieldW, SQLGetDescFieldW(desc, 2, SQL_DESC_LENGTH, &length, 0, &len), SQL_HANDLE_DESC, desc);
  CHECK(length == 40, "record 2 length %ld", (long)length);
  H_OK(SQLGetDescFieldW, SQLGetDescFieldW(desc, 3, SQL_DESC_CONCISE_TYPE, &type, 0, &len), SQL_HANDLE_DESC, desc);
  CHECK(type == SQL_TYPE_DATE, "record 3 type %d", type);
  H_OK(SQLGetDescFieldW, SQLGetDescFieldW(desc, 3, SQL_DESC_TYPE, &type, 0, &len), SQL_HANDLE_DESC, desc);
  CHECK(type == SQL_DATETIME, "record 3 verbose type %d", type);
  /* An IRD is never a target. */
  SQLHSTMT st2 = new_stmt();
  SQLHDESC ird2 = SQL_NULL_HDESC;
  S_OK(SQLGetStmtAttrW, SQLGetStmtAttrW(st2, SQL_ATTR_IMP_ROW_DESC, &ird2, 0, NULL));
  H_RC(SQLCopyDesc, SQLCopyDesc(desc, ird2), SQL_ERROR, SQL_HANDLE_DESC, ird2);
  STATE_IS(SQL_HANDLE_DESC, ird2, "HY016");

  /* Bindings copied from one statement's ARD to another's fetch into the same buffers. */
  SQLINTEGER id = 0;
  char name[21] = "";
  SQLLEN id_ind = 0, name_ind = 0;
  SQLHDESC ard = SQL_NULL_HDESC, ard2 = SQL_NULL_HDESC;
  S_OK(SQLBindCol, SQLBindCol(st, 1, SQL_C_SLONG, &id, 0, &id_ind));
  S_OK(SQLBindCol, SQLBindCol(st, 2, SQL_C_CHAR, name, sizeof name, &name_ind));
  S_OK(SQLGetStmtAttrW, SQLGetStmtAttrW(st, SQL_ATTR_APP_ROW_DESC, &ard, 0, NULL));
  S_OK(SQLGetStmtAttrW, SQLGetStmtAttrW(st2, SQL_ATTR_APP_ROW_DESC, &ard2, 0, NULL));
  H_OK(SQLCopyDesc, SQLCopyDesc(ard, ard2), SQL_HANDLE_DESC, ard2);
  st = st2;
  EXEC("SELECT id, name FROM dm_r25 WHERE id = 4");
  S_OK(SQLFetch, SQLFetch(st2));
  CHECK(id == 4 && strcmp(name, "row04") == 0 && name_ind == 5, "fetched through the copied ARD: %d '%s' %ld",
        (int)id, name, (long)name_ind);
  SQLFreeHandle(SQL_HANDLE_DESC, desc);
}

/* Bound buffers shorter than the values: truncated with 01004, never written
   past their length (guard bytes around each row's buffer), in both the
   8-bit and the wide form, also for text whose characters take several bytes. */
static void case_bound_truncation(void) {
  SQLHSTMT st = new_stmt();
  enum { ROWS = 3, CHAR_LEN = 8, WIDE_UNITS = 4, GUARD = 16 };
  struct row {
    char name[CHAR_LEN];
    unsigned char guard1[GUARD];
    app_char wide[WIDE_UNITS];
    unsigned char guard2[GUARD];
    SQLLEN name_len, wide_len;
  } rows[ROWS];
  SQLUSMALLINT status[ROWS];
  SQLULEN fetched = 0;
  run_sql("CREATE TABLE dm_trunc (id INT PRIMARY KEY, s VARCHAR(20) CHARACTER SET utf8mb4)");
  run_sql("INSERT INTO dm_trunc VALUES (1, 'abc'), (2, '\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9'),"
          " (3, '\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80x')");
  memset(rows, 0xA5, sizeof rows);
  S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)ROWS, 0));
  S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)sizeof(struct row), 0));
  S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_ROW_STATUS_PTR, status, 0));
  S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
  S_OK(SQLBindCol, SQLBindCol(st, 1, SQL_C_CHAR, rows[0].name, CHAR_LEN, &rows[0].name_len));
  S_OK(SQLBindCol, SQLBindCol(st, 2, SQL_C_WCHAR, rows[0].wide, sizeof rows[0].wide, &rows[0].wide_len));
  EXEC("SELECT s, s FROM dm_trunc ORDER BY id");
  S_RC(SQLFetch, SQLFetch(st), SQL_SUCCESS_WITH_INFO);
  STATE_IS(SQL_HANDLE_STMT, st, "01004");
  CHECK(fetched == ROWS, "fetched %lu", (unsigned long)fetched);
  for (int r = 0; r < ROWS; ++r) {
    for (int g = 0; g < GUARD; ++g) {
      if (rows[r].guard1[g] != 0xA5 || rows[r].guard2[g] != 0xA5) {
        ++g_failures;
        fprintf(stderr, "FAIL: row %d: a bound buffer was written past its length\n", r + 1);
        break;
      }
    }
    CHECK(memchr(rows[r].name, 0, CHAR_LEN) != NULL, "row %d: 8-bit buffer without terminator", r + 1);
    int w_term = 0;
    for (int k = 0; k < WIDE_UNITS; ++k) w_term |= rows[r].wide[k] == 0;
    CHECK(w_term, "row %d: wide buffer without terminator", r + 1);
  }
  CHECK(status[0] == SQL_ROW_SUCCESS, "row 1 status %d", status[0]);
  CHECK(status[1] == SQL_ROW_SUCCESS_WITH_INFO && status[2] == SQL_ROW_SUCCESS_WITH_INFO, "statuses %d %d",
        status[1], status[2]);
  CHECK(strcmp(rows[0].name, "abc") == 0 && rows[0].name_len == 3, "row 1: '%s' %ld", rows[0].name,
        (long)rows[0].name_len);
  CHECK(rows[0].wide_len == (SQLLEN)(3 * sizeof(app_char)), "row 1 wide length %ld", (long)rows[0].wide_len);
  /* The whole value's length, in bytes of the buffer's form. */
  CHECK(rows[1].wide_len == (SQLLEN)(6 * sizeof(app_char)) || rows[1].wide_len == SQL_NO_TOTAL,
        "row 2 wide length %ld", (long)rows[1].wide_len);
}

/* Date and time structures as destinations and as parameters, the ODBC 2
   codes SQL_C_DATE and SQL_C_TIME like their ODBC 3 forms; a zero date is a
   diagnostic of its row, not the end of the rowset. */
static void case_date_time(void) {
  SQLHSTMT st = new_stmt();
  run_sql("CREATE TABLE dm_dt (id INT PRIMARY KEY, d DATE NULL, t TIME NULL, dt DATETIME(6) NULL)");
  run_sql("INSERT INTO dm_dt VALUES (1, '2024-02-29', '23:59:58', '2024-02-29 13:14:15.123456')");
  EXEC("SELECT d, t, dt, d, t FROM dm_dt WHERE id = 1");
  S_OK(SQLFetch, SQLFetch(st));
  SQL_DATE_STRUCT d, d2;
  SQL_TIME_STRUCT t, t2;
  SQL_TIMESTAMP_STRUCT ts;
  SQLLEN ind = 0;
  S_RC(SQLGetData, SQLGetData(st, 1, SQL_C_TYPE_DATE, &d, 0, &ind), SQL_SUCCESS);
  CHECK(d.year == 2024 && d.month == 2 && d.day == 29 && ind == sizeof d, "date %d-%d-%d (%ld)", d.year, d.month,
        d.day, (long)ind);
  S_RC(SQLGetData, SQLGetData(st, 2, SQL_C_TYPE_TIME, &t, 0, &ind), SQL_SUCCESS);
  CHECK(t.hour == 23 && t.minute == 59 && t.second == 58, "time %d:%d:%d", t.hour, t.minute, t.second);
  S_RC(SQLGetData, SQLGetData(st, 3, SQL_C_TYPE_TIMESTAMP, &ts, 0, &ind), SQL_SUCCESS);
  CHECK(ts.year == 2024 && ts.month == 2 && ts.day == 29 && ts.hour == 13 && ts.minute == 14 && ts.second == 15 &&
            ts.fraction == 123456000,
        "timestamp %d-%d-%d %d:%d:%d.%lu", ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second,
        (unsigned long)ts.fraction);
  S_RC(SQLGetData, SQLGetData(st, 4, SQL_C_DATE, &d2, 0, &ind), SQL_SUCCESS);
  CHECK(memcmp(&d, &d2, sizeof d) == 0, "SQL_C_DATE differs from SQL_C_TYPE_DATE");
  S_RC(SQLGetData, SQLGetData(st, 5, SQL_C_TIME, &t2, 0, &ind), SQL_SUCCESS);
  CHECK(memcmp(&t, &t2, sizeof t) == 0, "SQL_C_TIME differs from SQL_C_TYPE_TIME");
  SQLFreeStmt(st, SQL_CLOSE);

  /* As parameters, with the fraction of a second. */
  SQLINTEGER id = 2;
  SQLLEN id_len = 0, d_len = 0, t_len = 0, ts_len = 0;
  SQL_DATE_STRUCT pd = {1999, 12, 31};
  SQL_TIME_STRUCT pt = {1, 2, 3};
  SQL_TIMESTAMP_STRUCT pts = {2001, 2, 3, 4, 5, 6, 789012000};
  S_OK(SQLBindParameter, SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &id_len));
  S_OK(SQLBindParameter, SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_DATE, SQL_TYPE_DATE, 10, 0, &pd, 0, &d_len));
  S_OK(SQLBindParameter, SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_TYPE_TIME, SQL_TYPE_TIME, 8, 0, &pt, 0, &t_len));
  S_OK(SQLBindParameter, SQLBindParameter(st, 4, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6, &pts,
                                          0, &ts_len));
  EXEC("INSERT INTO dm_dt VALUES (?, ?, ?, ?)");
  SQLFreeStmt(st, SQL_RESET_PARAMS);
  CHECK(change_count("UPDATE dm_dt SET id = 3 WHERE id = 2 AND d = '1999-12-31' AND t = '01:02:03'"
                     " AND dt = '2001-02-03 04:05:06.789012'") == 1,
        "the server does not hold the date and time parameters as sent");

  /* A zero date in the middle of a rowset. */
  run_sql("SET SESSION sql_mode = ''");
  run_sql("INSERT INTO dm_dt (id, d) VALUES (4, '0000-00-00'), (5, '2020-05-05')");
  SQL_DATE_STRUCT dates[3];
  SQLLEN dates_ind[3];
  SQLUSMALLINT status[3];
  SQLULEN fetched = 0;
  S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)3, 0));
  S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_ROW_STATUS_PTR, status, 0));
  S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
  S_OK(SQLBindCol, SQLBindCol(st, 1, SQL_C_TYPE_DATE, dates, 0, dates_ind));
  EXEC("SELECT d FROM dm_dt WHERE id IN (3, 4, 5) ORDER BY id");
  S_RC(SQLFetch, SQLFetch(st), SQL_SUCCESS);
  CHECK(fetched == 3, "fetched %lu", (unsigned long)fetched);
  CHECK(status[0] == SQL_ROW_SUCCESS && status[1] == SQL_ROW_SUCCESS && status[2] == SQL_ROW_SUCCESS,
        "statuses %d %d %d", status[0], status[1], status[2]);
  CHECK(dates[0].year == 1999 && dates[2].year == 2020 && dates[2].month == 5, "the rows around the zero date");
  CHECK(dates_ind[1] == SQL_NULL_DATA, "the zero date's indicator %ld", (long)dates_ind[1]);
}

/* Text outside ASCII and outside the BMP through SQL_C_WCHAR. */
static void case_wide_text(void) {
  SQLHSTMT st = new_stmt();
  char sql[512], hex[256] = "", got[256];
  app_char want[64], buf[64];
  size_t n = utf8_to_app(k_wide_text, want, 64);
  for (const unsigned char* p = (const unsigned char*)k_wide_text; *p; ++p) sprintf(hex + strlen(hex), "%02X", *p);

  /* In the SQL text. */
  snprintf(sql, sizeof sql, "INSERT INTO dm_w (id, s) VALUES (1, '%s')", k_wide_text);
  EXEC(sql);
  snprintf(sql, sizeof sql, "UPDATE dm_w SET hits = hits + 1 WHERE id = 1 AND HEX(s) = '%s' AND CHAR_LENGTH(s) = %d",
           hex, k_wide_chars);
  CHECK(change_count(sql) == 1, "the server does not hold the text of the SQL as sent");

  /* As a parameter. */
  SQLINTEGER id = 2;
  SQLLEN id_len = 0, s_len = (SQLLEN)(n * sizeof(app_char));
  S_OK(SQLBindParameter, SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &id_len));
  S_OK(SQLBindParameter, SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 40, 0, want,
                                          sizeof want, &s_len));
  EXEC("INSERT INTO dm_w (id, s) VALUES (?, ?)");
  SQLFreeStmt(st, SQL_RESET_PARAMS);
  snprintf(sql, sizeof sql, "UPDATE dm_w SET hits = hits + 1 WHERE id = 2 AND HEX(s) = '%s' AND CHAR_LENGTH(s) = %d",
           hex, k_wide_chars);
  CHECK(change_count(sql) == 1, "the server does not hold the text of the parameter as sent");

  /* Fetched with SQLGetData, bound, and in the column name. */
  SQLLEN ind = 0;
  EXEC("SELECT s, id FROM dm_w ORDER BY id");
  for (int row = 1; row <= 2; ++row) {
    S_OK(SQLFetch, SQLFetch(st));
    memset(buf, 0, sizeof buf);
    S_RC(SQLGetData, SQLGetData(st, 1, SQL_C_WCHAR, buf, sizeof buf, &ind), SQL_SUCCESS);
    CHECK(ind == (SQLLEN)(n * sizeof(app_char)), "row %d: length %ld, expected %lu", row, (long)ind,
          (unsigned long)(n * sizeof(app_char)));
    CHECK(memcmp(buf, want, (n + 1) * sizeof(app_char)) == 0, "row %d: text differs", row);
    app_to_utf8(buf, -1, got, sizeof got);
    CHECK(strcmp(got, k_wide_text) == 0, "row %d: '%s'", row, got);
  }
  SQLFreeStmt(st, SQL_CLOSE);
  /* A buffer that ends inside the text: the pieces join to the whole text. */
  EXEC("SELECT s FROM dm_w WHERE id = 1");
  S_OK(SQLFetch, SQLFetch(st));
  app_char small[5], joined[64];
  size_t have = 0;
  SQLRETURN r;
  while ((r = S_OKE(SQLGetData, SQLGetData(st, 1, SQL_C_WCHAR, small, sizeof small, &ind))) != SQL_NO_DATA) {
    size_t k = 0;
    while (k < 4 && small[k]) ++k;
    CHECK(have + k < 64, "too much text");
    if (have + k >= 64) break;
    memcpy(joined + have, small, k * sizeof(app_char));
    have += k;
    if (r == SQL_SUCCESS) break;
  }
  CHECK(have == n && memcmp(joined, want, n * sizeof(app_char)) == 0, "pieces of %lu units, expected %lu",
        (unsigned long)have, (unsigned long)n);
  SQLFreeStmt(st, SQL_CLOSE);

  /* Bound row-wise: text and length of a row side by side. */
  struct wrow {
    app_char text[64];
    SQLLEN len;
  } bound[2];
  S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)2, 0));
  S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)sizeof(struct wrow), 0));
  S_OK(SQLBindCol, SQLBindCol(st, 1, SQL_C_WCHAR, bound[0].text, sizeof bound[0].text, &bound[0].len));
  EXEC("SELECT s FROM dm_w ORDER BY id");
  S_OK(SQLFetch, SQLFetch(st));
  for (int r = 0; r < 2; ++r) {
    CHECK(memcmp(bound[r].text, want, (n + 1) * sizeof(app_char)) == 0, "bound row %d differs", r + 1);
    CHECK(bound[r].len == (SQLLEN)(n * sizeof(app_char)), "bound row %d: length %ld", r + 1, (long)bound[r].len);
  }
  SQLFreeStmt(st, SQL_CLOSE);
  SQLFreeStmt(st, SQL_UNBIND);
  S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0));
  S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)SQL_BIND_BY_COLUMN, 0));

  /* A column name outside ASCII (identifiers hold BMP characters only). */
  snprintf(sql, sizeof sql, "SELECT s AS `%s` FROM dm_w WHERE id = 1", k_wide_name);
  EXEC(sql);
  app_char name[64], want_name[64];
  size_t name_units = utf8_to_app(k_wide_name, want_name, 64);
  SQLSMALLINT name_len = 0, type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  S_OK(SQLDescribeColW, SQLDescribeColW(st, 1, (SQLWCHAR*)name, 64, &name_len, &type, &size, &digits, &nullable));
  CHECK(name_len == (SQLSMALLINT)name_units && memcmp(name, want_name, (name_units + 1) * sizeof(app_char)) == 0,
        "column name of %d units", name_len);
  CHECK((type == SQL_WVARCHAR || type == SQL_VARCHAR) && size == 40, "column type %d size %lu", type,
        (unsigned long)size);
}

/* The catalog functions through the manager: the timestamp type that
   applications read their fraction digits from, and the tables of the run's
   database with real rows. */
/* Connection strings in ODBC's grammar, as the driver managers split them:
   name=value pairs separated by ";", a value in braces ending at a "}" that
   is not doubled ("}}" inside stands for "}"). Answers the number of pairs,
   -1 for text that does not follow the grammar. */
static int odbc_pairs(const char* s, char keys[][64], char values[][256], int max) {
  int n = 0;
  while (*s) {
    while (*s == ';' || *s == ' ') ++s;
    if (!*s) break;
    const char* eq = strchr(s, '=');
    if (!eq || n >= max || eq - s >= 64) return -1;
    snprintf(keys[n], 64, "%.*s", (int)(eq - s), s);
    s = eq + 1;
    size_t o = 0;
    if (*s == '{') {
      for (++s;; ++s) {
        if (!*s) return -1;
        if (*s == '}') {
          if (s[1] != '}') break;
          ++s;
        }
        if (o + 1 < 256) values[n][o++] = *s;
      }
      ++s;
      if (*s && *s != ';') return -1;
    } else {
      for (; *s && *s != ';'; ++s)
        if (o + 1 < 256) values[n][o++] = *s;
    }
    values[n][o] = 0;
    ++n;
  }
  return n;
}

/* The value of a key among the pairs ("" when absent). */
static const char* pair_value(char keys[][64], char values[][256], int n, const char* key) {
  for (int i = 0; i < n; ++i)
    if (strcasecmp(keys[i], key) == 0) return values[i];
  return NULL;
}

/* Connects with a connection string; the output connection string into out. */
static SQLRETURN connect_text(const char* cs, char* out, size_t n) {
  SQLHDBC dbc = SQL_NULL_HDBC;
  static app_char in[2048], text[2048];
  SQLSMALLINT len = 0;
  utf8_to_app(cs, in, 2048);
  SQLAllocHandle(SQL_HANDLE_DBC, g_env, &dbc);
  SQLRETURN r = SQLDriverConnectW(dbc, NULL, (SQLWCHAR*)in, SQL_NTS, (SQLWCHAR*)text, 2048, &len, SQL_DRIVER_NOPROMPT);
  if (SQL_SUCCEEDED(r)) {
    if (out) app_to_utf8(text, -1, out, n);
    SQLDisconnect(dbc);
  } else {
    fprintf(stderr, "connect with %s answered %d:\n", cs, r);
    print_diag(SQL_HANDLE_DBC, dbc);
  }
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  return r;
}

/* A braced value ("}" doubled) is unquoted once: users whose passwords hold
   braces, ";" and "=" log in with them, given directly and after a data
   source (OMBRIX_DM_DSN, a section with the server of the run); the output
   connection string follows ODBC's grammar, key by key, and connects again. */
static void case_connection_strings(void) {
  SQLHSTMT st = new_stmt();
  static const char* const passwords[] = {"{}some{password}", "a;b", "x}}y=z;{w}", " lead"};
  const char* dsn = getenv("OMBRIX_DM_DSN");
  char user[64], sql[512], braced[128], cs[1400], out[2048], again[2048];
  snprintf(user, sizeof user, "dm_brace_%ld", (long)getpid());
  for (size_t p = 0; p < sizeof passwords / sizeof passwords[0]; ++p) {
    const char* pw = passwords[p];
    size_t o = 0;
    braced[o++] = '{';
    for (const char* c = pw; *c && o + 3 < sizeof braced; ++c) {
      braced[o++] = *c;
      if (*c == '}') braced[o++] = '}';
    }
    braced[o++] = '}';
    braced[o] = 0;
    snprintf(sql, sizeof sql, "DROP USER IF EXISTS '%s'@'%%'", user);
    EXEC(sql);
    snprintf(sql, sizeof sql, "CREATE USER '%s'@'%%' IDENTIFIED BY '%s'", user, pw);
    EXEC(sql);

    /* The new user may read information_schema only. */
    snprintf(cs, sizeof cs, "%s;UID=%s;PWD=%s;Database=information_schema;Quoted Key={\"q\"};Odd Key={x}}y;z}",
             g_connstr, user, braced);
    CHECK(SQL_SUCCEEDED(connect_text(cs, out, sizeof out)), "login with PWD=%s", braced);
    if (dsn && *dsn) {
      snprintf(cs, sizeof cs, "DSN=%s;UID=%s;PWD=%s;Database=information_schema", dsn, user, braced);
      CHECK(SQL_SUCCEEDED(connect_text(cs, NULL, 0)), "login through the data source with PWD=%s", braced);
    }
    /* The output, split as a driver manager splits it. */
    char keys[40][64], values[40][256];
    int n = odbc_pairs(out, keys, values, 40);
    CHECK(n > 0, "output connection string does not follow ODBC's grammar: %s", out);
    if (n > 0) {
      const char* v = pair_value(keys, values, n, "Quoted Key");
      CHECK(v && strcmp(v, "\"q\"") == 0, "value in double quotes in %s", out);
      v = pair_value(keys, values, n, "Odd Key");
      CHECK(v && strcmp(v, "x}y;z") == 0, "unknown key in %s", out);
      v = pair_value(keys, values, n, "DRIVER");
      CHECK(v && strcmp(v, "Ombrix Live Driver") == 0, "DRIVER in %s", out);
      /* The password the application gave goes back as given, under the
         name it gave (PWD), never in a scrambled form. */
      v = pair_value(keys, values, n, "PWD");
      CHECK(v && strcmp(v, pw) == 0, "password not written back as given in %s", out);
    }
    /* Connects again, through the manager, and writes the same keys again. */
    CHECK(SQL_SUCCEEDED(connect_text(out, again, sizeof again)), "login with the output string %s", out);
    char keys2[40][64], values2[40][256];
    int n2 = odbc_pairs(again, keys2, values2, 40);
    for (int i = 0; i < n; ++i) {
      const char* v = pair_value(keys2, values2, n2, keys[i]);
      CHECK(v && strcmp(v, values[i]) == 0, "%s changed: %s -> %s", keys[i], out, again);
    }
  }
  /* A wrong password: the server's SQLSTATE and error number reach the
     application through the manager. */
  {
    SQLHDBC dbc = SQL_NULL_HDBC;
    static app_char in[1024], st_text[16], msg[1024];
    char state[16] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    snprintf(cs, sizeof cs, "%s;UID=%s;PWD={not the password};Database=information_schema", g_connstr, user);
    utf8_to_app(cs, in, 1024);
    SQLAllocHandle(SQL_HANDLE_DBC, g_env, &dbc);
    SQLRETURN r = SQLDriverConnectW(dbc, NULL, (SQLWCHAR*)in, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
    CHECK(r == SQL_ERROR, "login with a wrong password answered %d", r);
    if (SQL_SUCCEEDED(SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, 1, (SQLWCHAR*)st_text, &native, (SQLWCHAR*)msg, 1024, &len)))
      app_to_utf8(st_text, -1, state, sizeof state);
    CHECK(strcmp(state, "28000") == 0 && native == 1045, "wrong password: state %s, native error %d", state,
          (int)native);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
  snprintf(sql, sizeof sql, "DROP USER IF EXISTS '%s'@'%%'", user);
  EXEC(sql);
}

static void case_catalog(void) {
  SQLHSTMT st = new_stmt();
  char text[256];
  SQLINTEGER size = 0;
  SQLSMALLINT cols = 0;
  SQLLEN ind = 0;
  /* The first timestamp row holds six fractional digits: COLUMN_SIZE 26. */
  S_OK(SQLGetTypeInfoW, SQLGetTypeInfoW(st, SQL_TYPE_TIMESTAMP));
  S_OK(SQLNumResultCols, SQLNumResultCols(st, &cols));
  CHECK(cols == 19, "SQLGetTypeInfoW columns: %d", cols);
  S_OK(SQLFetch, SQLFetch(st));
  get_text(st, 1, text, sizeof text);
  CHECK(strcmp(text, "datetime") == 0, "first timestamp type: %s", text);
  S_OK(SQLGetData, SQLGetData(st, 3, SQL_C_SLONG, &size, 0, &ind));
  CHECK(size == 26, "COLUMN_SIZE of datetime: %d", (int)size);
  S_OK(SQLFetch, SQLFetch(st));
  get_text(st, 1, text, sizeof text);
  CHECK(strcmp(text, "timestamp") == 0, "second timestamp type: %s", text);
  S_RC(SQLFetch, SQLFetch(st), SQL_NO_DATA);
  SQLFreeStmt(st, SQL_CLOSE);

  /* One table of the current database by an escaped pattern. */
  app_char name[64], types[64];
  utf8_to_app("dm\\_r25", name, 64);
  S_OK(SQLTablesW, SQLTablesW(st, NULL, 0, NULL, 0, (SQLWCHAR*)name, SQL_NTS, NULL, 0));
  S_OK(SQLNumResultCols, SQLNumResultCols(st, &cols));
  CHECK(cols == 5, "SQLTablesW columns: %d", cols);
  S_OK(SQLFetch, SQLFetch(st));
  get_text(st, 1, text, sizeof text);
  CHECK(strcmp(text, g_db) == 0, "TABLE_CAT %s, expected %s", text, g_db);
  CHECK(get_text(st, 2, text, sizeof text) == SQL_NULL_DATA, "TABLE_SCHEM is not NULL: %s", text);
  get_text(st, 3, text, sizeof text);
  CHECK(strcmp(text, "dm_r25") == 0, "TABLE_NAME %s", text);
  get_text(st, 4, text, sizeof text);
  CHECK(strcmp(text, "TABLE") == 0, "TABLE_TYPE %s", text);
  S_RC(SQLFetch, SQLFetch(st), SQL_NO_DATA);
  SQLFreeStmt(st, SQL_CLOSE);

  /* Tables and a view of the case's own, by the catalog's own name: all
     three, the tables only, the view only. */
  run_sql("CREATE TABLE dm_cat_b (id INT) COMMENT 'the b table'");
  run_sql("CREATE TABLE dm_cat_a (id INT)");
  run_sql("CREATE VIEW dm_cat_v AS SELECT id FROM dm_cat_a");
  app_char catalog[160];
  utf8_to_app(g_db, catalog, 160);
  utf8_to_app("dm\\_cat\\_%", name, 64);
  static const struct {
    const char* types;
    int count;
    const char* names[3];
    const char* kinds[3];
  } lists[] = {
      {NULL, 3, {"dm_cat_a", "dm_cat_b", "dm_cat_v"}, {"TABLE", "TABLE", "VIEW"}},
      {"'TABLE'", 2, {"dm_cat_a", "dm_cat_b"}, {"TABLE", "TABLE"}},
      {"VIEW", 1, {"dm_cat_v"}, {"VIEW"}},
  };
  for (size_t l = 0; l < sizeof lists / sizeof lists[0]; ++l) {
    if (lists[l].types) utf8_to_app(lists[l].types, types, 64);
    S_OK(SQLTablesW, SQLTablesW(st, (SQLWCHAR*)catalog, SQL_NTS, NULL, 0, (SQLWCHAR*)name, SQL_NTS,
                                lists[l].types ? (SQLWCHAR*)types : NULL, lists[l].types ? SQL_NTS : 0));
    for (int i = 0; i < lists[l].count; ++i) {
      S_OK(SQLFetch, SQLFetch(st));
      get_text(st, 1, text, sizeof text);
      CHECK(strcmp(text, g_db) == 0, "list %d row %d: TABLE_CAT %s", (int)l, i + 1, text);
      get_text(st, 3, text, sizeof text);
      CHECK(strcmp(text, lists[l].names[i]) == 0, "list %d row %d: %s, expected %s", (int)l, i + 1, text,
            lists[l].names[i]);
      get_text(st, 4, text, sizeof text);
      CHECK(strcmp(text, lists[l].kinds[i]) == 0, "list %d row %d: type %s", (int)l, i + 1, text);
      SQLLEN remarks = get_text(st, 5, text, sizeof text);
      if (strcmp(lists[l].names[i], "dm_cat_b") == 0)
        CHECK(remarks > 0 && strcmp(text, "the b table") == 0, "REMARKS of dm_cat_b: %s", text);
    }
    S_RC(SQLFetch, SQLFetch(st), SQL_NO_DATA);
    SQLFreeStmt(st, SQL_CLOSE);
  }
  run_sql("DROP VIEW dm_cat_v");
  run_sql("DROP TABLE dm_cat_a, dm_cat_b");
}

/* Answers whether a call on a statement reached a function the driver does
   not provide (SQL_ERROR with IM001). */
/* ---- what applications rely on when values arrive ---- */

/* A NULL leaves the bound data buffer alone (two columns share one buffer
   here: each row keeps the other column's text); a column bound with only a
   length/indicator buffer gets SQL_NULL_DATA or the length; through a
   forward-only cursor (values straight into the buffers) and a static one. */
static void case_null_and_indicator_only(void) {
  static const SQLULEN cursors[] = {SQL_CURSOR_FORWARD_ONLY, SQL_CURSOR_STATIC};
  run_sql("CREATE TABLE dm_fv (id INT PRIMARY KEY, a VARCHAR(20) NULL, b VARCHAR(20) NULL, n INT NULL,"
          " e VARCHAR(5) NULL)");
  run_sql("INSERT INTO dm_fv VALUES (1, 'first', NULL, 42, ''), (2, NULL, 'second', NULL, NULL)");
  for (size_t k = 0; k < sizeof cursors / sizeof cursors[0]; ++k) {
    SQLHSTMT st = new_stmt();
    char shared[21];
    SQLLEN a_ind = 0, b_ind = 0, n_ind = 0, e_ind = 0, id_ind = 0;
    S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)cursors[k], 0));
    S_OK(SQLBindCol, SQLBindCol(st, 1, SQL_C_CHAR, NULL, 0, &id_ind));
    S_OK(SQLBindCol, SQLBindCol(st, 2, SQL_C_CHAR, shared, sizeof shared, &a_ind));
    S_OK(SQLBindCol, SQLBindCol(st, 3, SQL_C_CHAR, shared, sizeof shared, &b_ind));
    S_OK(SQLBindCol, SQLBindCol(st, 4, SQL_C_SLONG, NULL, 0, &n_ind));
    S_OK(SQLBindCol, SQLBindCol(st, 5, SQL_C_WCHAR, NULL, 0, &e_ind));
    EXEC("SELECT id, a, b, n, e FROM dm_fv ORDER BY id");
    static const struct {
      const char* text;
      SQLLEN a, b, n, e;
    } rows[] = {{"first", 5, SQL_NULL_DATA, 4, 0}, {"second", SQL_NULL_DATA, 6, SQL_NULL_DATA, SQL_NULL_DATA}};
    for (int r = 0; r < 2; ++r) {
      memset(shared, 'Z', sizeof shared);
      shared[20] = 0;
      S_RC(SQLFetch, SQLFetch(st), SQL_SUCCESS);
      CHECK(strcmp(shared, rows[r].text) == 0, "cursor %lu row %d: the shared buffer reads '%s'",
            (unsigned long)cursors[k], r + 1, shared);
      CHECK(a_ind == rows[r].a && b_ind == rows[r].b, "cursor %lu row %d: indicators %ld %ld",
            (unsigned long)cursors[k], r + 1, (long)a_ind, (long)b_ind);
      CHECK(id_ind == 1 && n_ind == rows[r].n && e_ind == rows[r].e,
            "cursor %lu row %d: indicator-only bindings %ld %ld %ld", (unsigned long)cursors[k], r + 1,
            (long)id_ind, (long)n_ind, (long)e_ind);
    }
    S_RC(SQLFetch, SQLFetch(st), SQL_NO_DATA);
    /* Unbinding takes the indicator too. */
    S_OK(SQLFreeStmt, SQLFreeStmt(st, SQL_CLOSE));
    S_OK(SQLBindCol, SQLBindCol(st, 4, SQL_C_SLONG, NULL, 0, NULL));
    n_ind = -7;
    EXEC("SELECT id, a, b, n, e FROM dm_fv ORDER BY id");
    S_RC(SQLFetch, SQLFetch(st), SQL_SUCCESS);
    CHECK(n_ind == -7, "an unbound column wrote its indicator: %ld", (long)n_ind);
  }
}

/* SQLGetData in steps on one row: a buffer without room learns the full
   length (01004) and leaves the value to be read, also an empty text (its
   terminator has no room), while empty bytes fit and are read; a BLOB read
   in pieces into a character buffer reports what remains in each. */
static void case_getdata_no_room(void) {
  SQLHSTMT st = new_stmt();
  run_sql("CREATE TABLE dm_gd (id INT PRIMARY KEY, a VARCHAR(20), e VARCHAR(5), vb VARBINARY(5), bl BLOB)");
  run_sql("INSERT INTO dm_gd VALUES (1, 'first', '', X'', 'ABCDEFGHIJ')");
  EXEC("SELECT a, e, vb, bl, a, bl FROM dm_gd");
  S_OK(SQLFetch, SQLFetch(st));
  const SQLLEN W = (SQLLEN)sizeof(app_char);
  static const struct {
    SQLUSMALLINT col;
    SQLSMALLINT type;
    SQLLEN size;
    SQLRETURN rc;
    SQLLEN ind; /* in characters for SQL_C_WCHAR */
    const char* text; /* NULL: the buffer is not written */
  } steps[] = {
      {1, SQL_C_CHAR, 0, SQL_SUCCESS_WITH_INFO, 5, NULL},
      {1, SQL_C_CHAR, 0, SQL_SUCCESS_WITH_INFO, 5, NULL},
      {1, SQL_C_CHAR, 64, SQL_SUCCESS, 5, "first"},
      {1, SQL_C_CHAR, 64, SQL_NO_DATA, 0, NULL},
      {2, SQL_C_CHAR, 0, SQL_SUCCESS_WITH_INFO, 0, NULL},
      {2, SQL_C_CHAR, 64, SQL_SUCCESS, 0, ""},
      {2, SQL_C_CHAR, 64, SQL_NO_DATA, 0, NULL},
      {3, SQL_C_BINARY, 0, SQL_SUCCESS, 0, NULL},
      {3, SQL_C_BINARY, 64, SQL_NO_DATA, 0, NULL},
      {4, SQL_C_BINARY, 0, SQL_SUCCESS_WITH_INFO, 10, NULL},
      {4, SQL_C_BINARY, 64, SQL_SUCCESS, 10, NULL},
      {5, SQL_C_WCHAR, 0, SQL_SUCCESS_WITH_INFO, 5, NULL},
      {5, SQL_C_WCHAR, 64, SQL_SUCCESS, 5, "first"},
      {6, SQL_C_CHAR, 5, SQL_SUCCESS_WITH_INFO, 10, "ABCD"},
      {6, SQL_C_CHAR, 5, SQL_SUCCESS_WITH_INFO, 6, "EFGH"},
      {6, SQL_C_CHAR, 64, SQL_SUCCESS, 2, "IJ"},
  };
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
    unsigned char buf[64 * 4];
    memset(buf, 'Z', sizeof buf);
    SQLLEN ind = -7;
    const SQLLEN size = steps[i].type == SQL_C_WCHAR ? steps[i].size * W : steps[i].size;
    SQLRETURN r = SQLGetData(st, steps[i].col, steps[i].type, buf, size, &ind);
    if (r != steps[i].rc) {
      ++g_failures;
      fprintf(stderr, "FAIL %s:%d: step %zu: SQLGetData answered %d, expected %d\n", __FILE__, __LINE__, i,
              (int)r, (int)steps[i].rc);
      print_diag(SQL_HANDLE_STMT, st);
      continue;
    }
    if (r == SQL_NO_DATA) continue;
    if (r == SQL_SUCCESS_WITH_INFO) STATE_IS(SQL_HANDLE_STMT, st, "01004");
    const SQLLEN want = steps[i].type == SQL_C_WCHAR ? steps[i].ind * W : steps[i].ind;
    CHECK(ind == want, "step %zu: length %ld, expected %ld", i, (long)ind, (long)want);
    if (steps[i].size == 0) CHECK(buf[0] == 'Z', "step %zu: a buffer without room was written", i);
    if (steps[i].text) {
      char got[sizeof buf + 1];
      if (steps[i].type == SQL_C_WCHAR) app_to_utf8((const app_char*)buf, -1, got, sizeof got);
      else snprintf(got, sizeof got, "%s", (const char*)buf);
      CHECK(strcmp(got, steps[i].text) == 0, "step %zu: '%s'", i, got);
    }
  }
}

/* MySQL's zero dates read as NULL into date and timestamp structures and as
   their text into character buffers. */
static void case_zero_dates(void) {
  SQLHSTMT st = new_stmt();
  run_sql("SET SESSION sql_mode = ''");
  run_sql("CREATE TABLE dm_zd (d DATE NULL, dt DATETIME NULL, dt3 DATETIME(3) NULL)");
  run_sql("INSERT INTO dm_zd VALUES ('0000-00-00', '0000-00-00 00:00:00', '0000-00-00 00:00:00.000')");
  EXEC("SELECT d, d, d, dt, dt, dt, dt3, dt3, dt FROM dm_zd");
  S_OK(SQLFetch, SQLFetch(st));
  static const struct {
    SQLSMALLINT type;
    const char* text; /* NULL: SQL_NULL_DATA */
  } cols[] = {{SQL_C_TYPE_DATE, NULL},          {SQL_C_CHAR, "0000-00-00"},
              {SQL_C_WCHAR, "0000-00-00"},      {SQL_C_TYPE_TIMESTAMP, NULL},
              {SQL_C_CHAR, "0000-00-00 00:00:00"}, {SQL_C_WCHAR, "0000-00-00 00:00:00"},
              {SQL_C_CHAR, "0000-00-00 00:00:00.000"}, {SQL_C_TYPE_TIMESTAMP, NULL},
              {SQL_C_TYPE_DATE, NULL}};
  for (SQLUSMALLINT c = 1; c <= sizeof cols / sizeof cols[0]; ++c) {
    unsigned char buf[256];
    SQLLEN ind = -7;
    S_RC(SQLGetData, SQLGetData(st, c, cols[c - 1].type, buf, sizeof buf, &ind), SQL_SUCCESS);
    if (!cols[c - 1].text) {
      CHECK(ind == SQL_NULL_DATA, "column %d: indicator %ld", c, (long)ind);
      continue;
    }
    char got[sizeof buf + 1];
    if (cols[c - 1].type == SQL_C_WCHAR) app_to_utf8((const app_char*)buf, -1, got, sizeof got);
    else snprintf(got, sizeof got, "%s", (const char*)buf);
    CHECK(strcmp(got, cols[c - 1].text) == 0, "column %d: '%s'", c, got);
  }
  /* Without an indicator a zero date is a NULL without indicator. */
  SQLFreeStmt(st, SQL_CLOSE);
  EXEC("SELECT d FROM dm_zd");
  S_OK(SQLFetch, SQLFetch(st));
  SQL_DATE_STRUCT d;
  S_RC(SQLGetData, SQLGetData(st, 1, SQL_C_TYPE_DATE, &d, sizeof d, NULL), SQL_ERROR);
  STATE_IS(SQL_HANDLE_STMT, st, "22002");
}

/* TIME columns keep their sign, hours past a day and fraction of a second:
   the column description, the text in both character types, the timestamp
   (today at the time of day; a span outside one day is 22008) and the time
   structure (a time of day only, 22008 otherwise), reading back and writing
   through SQLSetPos. */
static void case_time_spans(void) {
  SQLHSTMT st = new_stmt();
  run_sql("CREATE TABLE dm_tm (id INT PRIMARY KEY, t0 TIME NULL, t1 TIME(1) NULL, t3 TIME(3) NULL, t6 TIME(6) NULL)");
  run_sql("INSERT INTO dm_tm VALUES (1, '12:34:56', '-838:59:59.5', '25:00:00.123', '10:20:49.0194'),"
          " (2, '-01:02:03', '00:00:00', '-00:00:00.5', '838:59:59.999999')");
  static const struct {
    int id, col;
    SQLULEN size;          /* SQLDescribeColW's column size and digits */
    SQLSMALLINT digits;
    const char* text;
    SQLRETURN time_rc;     /* SQL_C_TYPE_TIME: SQL_SUCCESS, 01S07 (with info) or an error */
    long day_shift, seconds, fraction; /* SQL_C_TYPE_TIMESTAMP against today's midnight;
                                          a span outside the day (day_shift not 0) is 22008 */
  } cases[] = {
      {1, 2, 8, 0, "12:34:56", SQL_SUCCESS, 0, 45296, 0},
      {1, 3, 10, 1, "-838:59:59.5", SQL_ERROR, -35, 3600, 500000000},
      {1, 4, 12, 3, "25:00:00.123", SQL_ERROR, 1, 3600, 123000000},
      {1, 5, 15, 6, "10:20:49.019400", SQL_SUCCESS_WITH_INFO, 0, 37249, 19400000},
      {2, 2, 8, 0, "-01:02:03", SQL_ERROR, -1, 82677, 0},
      {2, 3, 10, 1, "00:00:00.0", SQL_SUCCESS, 0, 0, 0},
      {2, 4, 12, 3, "-00:00:00.500", SQL_ERROR, -1, 86399, 500000000},
      {2, 5, 15, 6, "838:59:59.999999", SQL_ERROR, 34, 82799, 999999000},
  };
  time_t now = time(NULL);
  struct tm today;
  localtime_r(&now, &today);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    /* The column four times: each C type reads a value of its own. */
    static const char* const names[] = {"", "", "t0", "t1", "t3", "t6"};
    const char* n = names[cases[i].col];
    char sql[128];
    snprintf(sql, sizeof sql, "SELECT %s, %s, %s, %s FROM dm_tm WHERE id = %d", n, n, n, n, cases[i].id);
    SQLFreeStmt(st, SQL_CLOSE);
    EXEC(sql);
    SQLSMALLINT type = 0, digits = -1, nullable = 0;
    SQLULEN size = 0;
    S_OK(SQLDescribeColW, SQLDescribeColW(st, 1, NULL, 0, NULL, &type, &size, &digits, &nullable));
    CHECK(type == SQL_TYPE_TIME && size == cases[i].size && digits == cases[i].digits,
          "%s: described as type %d, size %lu, digits %d", cases[i].text, type, (unsigned long)size, digits);
    S_OK(SQLFetch, SQLFetch(st));
    char text[64];
    SQLLEN ind = 0;
    S_RC(SQLGetData, SQLGetData(st, 1, SQL_C_CHAR, text, sizeof text, &ind), SQL_SUCCESS);
    CHECK(strcmp(text, cases[i].text) == 0 && ind == (SQLLEN)strlen(cases[i].text), "SQL_C_CHAR '%s' (%ld) for %s",
          text, (long)ind, cases[i].text);
    app_char wide[64];
    char back[64];
    S_RC(SQLGetData, SQLGetData(st, 2, SQL_C_WCHAR, wide, sizeof wide, &ind), SQL_SUCCESS);
    app_to_utf8(wide, -1, back, sizeof back);
    CHECK(strcmp(back, cases[i].text) == 0, "SQL_C_WCHAR '%s' for %s", back, cases[i].text);
    SQL_TIMESTAMP_STRUCT ts = {9999, 99, 99, 99, 99, 99, 0};
    if (cases[i].day_shift != 0) {
      SQLRETURN tsr = SQLGetData(st, 3, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ind);
      CHECK(tsr == SQL_ERROR && ts.year == 9999, "SQL_C_TYPE_TIMESTAMP answered %d for %s", (int)tsr,
            cases[i].text);
      STATE_IS(SQL_HANDLE_STMT, st, "22008");
    } else {
      S_RC(SQLGetData, SQLGetData(st, 3, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ind),
           SQL_SUCCESS);
      struct tm want = today;
      want.tm_hour = 12; /* noon: the date moves by whole days whatever the clock's changes */
      want.tm_min = want.tm_sec = 0;
      want.tm_mday += (int)cases[i].day_shift;
      mktime(&want);
      CHECK(ts.year == want.tm_year + 1900 && ts.month == want.tm_mon + 1 && ts.day == want.tm_mday &&
                ts.hour * 3600L + ts.minute * 60L + ts.second == cases[i].seconds &&
                (long)ts.fraction == cases[i].fraction,
            "SQL_C_TYPE_TIMESTAMP %d-%u-%u %u:%u:%u.%lu for %s", ts.year, ts.month, ts.day, ts.hour, ts.minute,
            ts.second, (unsigned long)ts.fraction, cases[i].text);
    }
    SQL_TIME_STRUCT t = {99, 99, 99};
    SQLRETURN rc = SQLGetData(st, 4, SQL_C_TYPE_TIME, &t, sizeof t, &ind);
    CHECK(rc == cases[i].time_rc, "SQL_C_TYPE_TIME answered %d for %s", (int)rc, cases[i].text);
    if (rc == SQL_SUCCESS_WITH_INFO) STATE_IS(SQL_HANDLE_STMT, st, "01S07");
    if (rc == SQL_ERROR) STATE_IS(SQL_HANDLE_STMT, st, "22008");
    if (SQL_SUCCEEDED(rc))
      CHECK(t.hour * 3600L + t.minute * 60L + t.second == cases[i].seconds, "SQL_C_TYPE_TIME %u:%u:%u for %s",
            t.hour, t.minute, t.second, cases[i].text);
    else
      CHECK(t.hour == 99 && t.minute == 99 && t.second == 99, "a refused time structure was written for %s",
            cases[i].text);
  }
  SQLFreeStmt(st, SQL_CLOSE);

  /* Written back through SQLSetPos as text: the server holds the span. */
  S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0));
  S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_LOCK, 0));
  EXEC("SELECT id, t3 FROM dm_tm WHERE id = 1");
  SQLINTEGER id = 0;
  SQLLEN id_len = 0, t_len = 0;
  char text[32];
  S_OK(SQLBindCol, SQLBindCol(st, 1, SQL_C_SLONG, &id, 0, &id_len));
  S_OK(SQLBindCol, SQLBindCol(st, 2, SQL_C_CHAR, text, sizeof text, &t_len));
  S_OK(SQLFetch, SQLFetch(st));
  snprintf(text, sizeof text, "-100:20:30.25");
  t_len = SQL_NTS;
  S_OK(SQLSetPos, SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
  char stored[32];
  query_text("SELECT CAST(t3 AS CHAR) FROM dm_tm WHERE id = 1", stored, sizeof stored);
  CHECK(strcmp(stored, "-100:20:30.250") == 0, "SQLSetPos wrote '%s'", stored);
}

/* SQLRowCount after positioned changes is the number of rows they changed;
   after a SELECT it stays -1. */
static void case_setpos_row_count(void) {
  SQLHSTMT st = new_stmt();
  run_sql("CREATE TABLE dm_spc (id INT PRIMARY KEY, v VARCHAR(10))");
  run_sql("INSERT INTO dm_spc VALUES (1, 'a'), (2, 'b'), (3, 'c')");
  SQLINTEGER id[2];
  char v[2][11];
  SQLLEN id_len[2], v_len[2];
  S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0));
  S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)2, 0));
  S_OK(SQLBindCol, SQLBindCol(st, 1, SQL_C_SLONG, id, 0, id_len));
  S_OK(SQLBindCol, SQLBindCol(st, 2, SQL_C_CHAR, v, sizeof v[0], v_len));
  EXEC("SELECT id, v FROM dm_spc ORDER BY id");
  CHECK(row_count(st) == -1, "SQLRowCount of an open result: %ld", (long)row_count(st));
  S_OK(SQLFetchScroll, SQLFetchScroll(st, SQL_FETCH_FIRST, 0));
  CHECK(row_count(st) == -1, "SQLRowCount after a fetch: %ld", (long)row_count(st));
  strcpy(v[0], "A");
  v_len[0] = SQL_NTS;
  S_OK(SQLSetPos, SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
  CHECK(row_count(st) == 1, "SQLRowCount after SQLSetPos(SQL_UPDATE): %ld", (long)row_count(st));
  S_OK(SQLSetPos, SQLSetPos(st, 0, SQL_DELETE, SQL_LOCK_NO_CHANGE));
  CHECK(row_count(st) == 2, "SQLRowCount after SQLSetPos(0, SQL_DELETE): %ld", (long)row_count(st));
  id[0] = 10, id[1] = 11;
  strcpy(v[0], "x"), strcpy(v[1], "y");
  id_len[0] = id_len[1] = 0;
  v_len[0] = v_len[1] = SQL_NTS;
  S_OK(SQLBulkOperations, SQLBulkOperations(st, SQL_ADD));
  CHECK(row_count(st) == 2, "SQLRowCount after SQLBulkOperations(SQL_ADD): %ld", (long)row_count(st));
  SQLFreeStmt(st, SQL_CLOSE);
  CHECK(query_int("SELECT COUNT(*) FROM dm_spc WHERE id IN (3, 10, 11)") == 3, "the rows the operations left");
}

/* Cursor names: a generated SQL_CUR name until one is set; invalid names
   (34000), a name another statement of the connection holds (3C000), no
   change while a cursor is open (24000); no positioned-statement bits. */
static void case_cursor_names(void) {
  SQLHSTMT st = new_stmt(), st2 = new_stmt();
  app_char name[128];
  char text[128], long_name[80];
  SQLSMALLINT len = -1;
  /* iODBC answers for a statement without SQL text itself (ODBC 2's S1015). */
  SQLRETURN r = SQLGetCursorNameW(st, (SQLWCHAR*)name, 128, &len);
  if (!(r == SQL_ERROR && has_state(SQL_HANDLE_STMT, st, "HY015"))) {
    S_OK(SQLGetCursorNameW, r);
    from_app(name, text, sizeof text);
    CHECK(strncmp(text, "SQL_CUR", 7) == 0 && len == (SQLSMALLINT)strlen(text), "generated name '%s' (%d)", text,
          len);
  }
  memset(long_name, 'x', 65);
  long_name[65] = 0;
  static const struct {
    int second; /* on the second statement */
    const char* name;
    SQLRETURN rc;
    const char* state;
  } sets[] = {
      {0, "orders_cursor", SQL_SUCCESS, NULL}, {0, "SQL_CUR9", SQL_ERROR, "34000"},
      {0, "sqlcur1", SQL_ERROR, "34000"},      {0, "", SQL_ERROR, "34000"},
      {0, NULL, SQL_ERROR, "34000"},           {1, "ORDERS_CURSOR", SQL_ERROR, "3C000"},
      {1, "other_cursor", SQL_SUCCESS, NULL},
  };
  for (size_t i = 0; i < sizeof sets / sizeof sets[0]; ++i) {
    SQLHSTMT h = sets[i].second ? st2 : st;
    to_app(sets[i].name ? sets[i].name : long_name, name);
    H_RC(SQLSetCursorNameW, SQLSetCursorNameW(h, (SQLWCHAR*)name, SQL_NTS), sets[i].rc, SQL_HANDLE_STMT, h);
    if (sets[i].state) STATE_IS(SQL_HANDLE_STMT, h, sets[i].state);
  }
  S_RC(SQLGetCursorNameW, SQLGetCursorNameW(st, (SQLWCHAR*)name, 128, &len), SQL_SUCCESS);
  from_app(name, text, sizeof text);
  CHECK(strcmp(text, "orders_cursor") == 0 && len == 13, "the name set: '%s' (%d)", text, len);
  S_RC(SQLGetCursorNameW, SQLGetCursorNameW(st, (SQLWCHAR*)name, 5, &len), SQL_SUCCESS_WITH_INFO);
  STATE_IS(SQL_HANDLE_STMT, st, "01004");
  from_app(name, text, sizeof text);
  CHECK(strcmp(text, "orde") == 0 && len == 13, "cut name '%s' (%d)", text, len);
  EXEC("SELECT id FROM dm_r25");
  to_app("late_cursor", name);
  S_RC(SQLSetCursorNameW, SQLSetCursorNameW(st, (SQLWCHAR*)name, SQL_NTS), SQL_ERROR);
  STATE_IS(SQL_HANDLE_STMT, st, "24000");
  /* WHERE CURRENT OF is not supported: no cursor type promises it. */
  static const SQLUSMALLINT kinds[] = {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, SQL_STATIC_CURSOR_ATTRIBUTES1,
                                       SQL_KEYSET_CURSOR_ATTRIBUTES1, SQL_DYNAMIC_CURSOR_ATTRIBUTES1};
  for (size_t i = 0; i < sizeof kinds / sizeof kinds[0]; ++i) {
    SQLUINTEGER bits = 0;
    H_OK(SQLGetInfoW, SQLGetInfoW(g_dbc, kinds[i], &bits, sizeof bits, NULL), SQL_HANDLE_DBC, g_dbc);
    CHECK((bits & (SQL_CA1_POSITIONED_UPDATE | SQL_CA1_POSITIONED_DELETE)) == 0, "info %d: %#x", kinds[i],
          (unsigned)bits);
  }
  SQLUSMALLINT max_len = 0;
  H_OK(SQLGetInfoW, SQLGetInfoW(g_dbc, SQL_MAX_CURSOR_NAME_LEN, &max_len, sizeof max_len, NULL), SQL_HANDLE_DBC,
       g_dbc);
  CHECK(max_len == 64, "SQL_MAX_CURSOR_NAME_LEN %u", max_len);
}

/* SQLBindCol beyond the open result's columns (07009, binding before an
   execution stays free); descriptor fields the descriptor's kind does not
   define (HY091); SQL_DESC_UNNAMED set to SQL_NAMED (HY091); the origins of
   SQLSTATE classes and subclasses. */
static void case_bind_and_descriptor_fields(void) {
  SQLHSTMT st = new_stmt(), fresh = new_stmt();
  SQLINTEGER x = 0;
  S_OK(SQLBindCol, SQLBindCol(fresh, 9, SQL_C_SLONG, &x, 0, NULL));
  EXEC("SELECT id, name FROM dm_r25 WHERE id = 1");
  S_RC(SQLBindCol, SQLBindCol(st, 3, SQL_C_SLONG, &x, 0, NULL), SQL_ERROR);
  STATE_IS(SQL_HANDLE_STMT, st, "07009");
  app_char origin[32];
  char text[32];
  SQLSMALLINT len = 0;
  static const SQLSMALLINT origins[] = {SQL_DIAG_CLASS_ORIGIN, SQL_DIAG_SUBCLASS_ORIGIN};
  for (int k = 0; k < 2; ++k) {
    S_OK(SQLGetDiagFieldW, SQLGetDiagFieldW(SQL_HANDLE_STMT, st, 1, origins[k], origin, sizeof origin, &len));
    from_app(origin, text, sizeof text);
    CHECK(strcmp(text, "ISO 9075") == 0, "07009 origin %d: '%s'", k, text);
  }
  S_OK(SQLBindCol, SQLBindCol(st, 2, SQL_C_SLONG, &x, 0, NULL));

  SQLHDESC ard = SQL_NULL_HDESC, ird = SQL_NULL_HDESC, apd = SQL_NULL_HDESC, ipd = SQL_NULL_HDESC;
  S_OK(SQLGetStmtAttrW, SQLGetStmtAttrW(st, SQL_ATTR_APP_ROW_DESC, &ard, 0, NULL));
  S_OK(SQLGetStmtAttrW, SQLGetStmtAttrW(st, SQL_ATTR_IMP_ROW_DESC, &ird, 0, NULL));
  S_OK(SQLGetStmtAttrW, SQLGetStmtAttrW(fresh, SQL_ATTR_APP_PARAM_DESC, &apd, 0, NULL));
  S_OK(SQLGetStmtAttrW, SQLGetStmtAttrW(fresh, SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, NULL));
  SQLINTEGER p = 0;
  S_OK(SQLBindParameter, SQLBindParameter(fresh, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &p, 0, NULL));
  static const struct {
    int desc; /* 0 ARD, 1 IRD, 2 APD, 3 IPD */
    SQLSMALLINT rec, field;
    SQLRETURN rc;
  } reads[] = {
      {0, 1, SQL_DESC_PARAMETER_TYPE, SQL_ERROR}, {0, 1, SQL_DESC_DISPLAY_SIZE, SQL_ERROR},
      {0, 0, SQL_DESC_ROWS_PROCESSED_PTR, SQL_ERROR}, {1, 1, SQL_DESC_DATA_PTR, SQL_ERROR},
      {1, 0, SQL_DESC_BIND_TYPE, SQL_ERROR},       {2, 1, SQL_DESC_NAME, SQL_ERROR},
      {3, 1, SQL_DESC_INDICATOR_PTR, SQL_ERROR},   {0, 1, SQL_DESC_DATA_PTR, SQL_SUCCESS},
      {1, 1, SQL_DESC_DISPLAY_SIZE, SQL_SUCCESS},  {3, 1, SQL_DESC_PARAMETER_TYPE, SQL_SUCCESS},
      {1, 0, SQL_DESC_ROWS_PROCESSED_PTR, SQL_SUCCESS},
  };
  for (size_t i = 0; i < sizeof reads / sizeof reads[0]; ++i) {
    SQLHDESC d = reads[i].desc == 0 ? ard : reads[i].desc == 1 ? ird : reads[i].desc == 2 ? apd : ipd;
    unsigned char value[256];
    SQLINTEGER vlen = 0;
    SQLRETURN r = SQLGetDescFieldW(d, reads[i].rec, reads[i].field, value, sizeof value, &vlen);
    CHECK(r == reads[i].rc, "read %zu (field %d of descriptor %d) answered %d", i, reads[i].field, reads[i].desc,
          (int)r);
    if (reads[i].rc == SQL_ERROR) STATE_IS(SQL_HANDLE_DESC, d, "HY091");
  }
  H_RC(SQLSetDescFieldW, SQLSetDescFieldW(ipd, 1, SQL_DESC_UNNAMED, (SQLPOINTER)SQL_NAMED, 0), SQL_ERROR,
       SQL_HANDLE_DESC, ipd);
  STATE_IS(SQL_HANDLE_DESC, ipd, "HY091");
  H_OK(SQLSetDescFieldW, SQLSetDescFieldW(ipd, 1, SQL_DESC_UNNAMED, (SQLPOINTER)SQL_UNNAMED, 0), SQL_HANDLE_DESC,
       ipd);

  /* The records SQLPrepare makes for the markers are input parameters, as
     ODBC's default is. */
  SQLHSTMT pr = new_stmt();
  st = pr;
  S_OK(SQLPrepareW, prepare_on(pr, "SELECT ?, ?"));
  SQLHDESC pipd = SQL_NULL_HDESC;
  S_OK(SQLGetStmtAttrW, SQLGetStmtAttrW(pr, SQL_ATTR_IMP_PARAM_DESC, &pipd, 0, NULL));
  for (SQLSMALLINT rec = 1; rec <= 2; ++rec) {
    SQLSMALLINT type = -1;
    H_OK(SQLGetDescFieldW, SQLGetDescFieldW(pipd, rec, SQL_DESC_PARAMETER_TYPE, &type, 0, NULL), SQL_HANDLE_DESC,
         pipd);
    CHECK(type == SQL_PARAM_INPUT, "the prepared marker %d's SQL_DESC_PARAMETER_TYPE is %d", (int)rec, (int)type);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, pr);

  /* The bookmark column is bound only with a buffer that takes a bookmark,
     whichever function binds it. SQLBindCol refuses another C type with
     07006 and a variable bookmark under 8 bytes with HY090 (what was bound
     before stays). Through the descriptor (SQLSetDescField's type, octet
     length and data pointer, SQLSetDescRec, an explicit descriptor set
     before it becomes the ARD) the type is refused with HY021 at
     SQL_DESC_TYPE and a short buffer with HY021 at SQL_DESC_DATA_PTR,
     nothing stays bound and the fetch goes on without the column. */
  SQLHSTMT bk = new_stmt();
  st = bk;
  S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(bk, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0));
  S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(bk, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)SQL_UB_VARIABLE, 0));
  SQLHDESC bk_ard = SQL_NULL_HDESC;
  S_OK(SQLGetStmtAttrW, SQLGetStmtAttrW(bk, SQL_ATTR_APP_ROW_DESC, &bk_ard, 0, NULL));
  static unsigned char mark[16];
  static SQLLEN mark_len;
  enum { BY_BINDCOL, BY_FIELDS, BY_REC, BY_EXPLICIT };
  static const char* const paths[] = {"SQLBindCol", "SQLSetDescField", "SQLSetDescRec",
                                      "an explicit ARD"};
  static const struct {
    int path;
    SQLSMALLINT ctype;
    SQLLEN size;
    const char* state; /* "" bound */
    int written;       /* the fetch writes a bookmark */
  } marks[] = {{BY_BINDCOL, SQL_C_CHAR, 16, "07006", 0},        {BY_BINDCOL, SQL_C_SLONG, 4, "07006", 0},
               {BY_BINDCOL, SQL_C_VARBOOKMARK, 4, "HY090", 0},  {BY_BINDCOL, SQL_C_VARBOOKMARK, 7, "HY090", 0},
               {BY_BINDCOL, SQL_C_VARBOOKMARK, 8, "", 1},       {BY_BINDCOL, SQL_C_CHAR, 16, "07006", 1},
               {BY_FIELDS, SQL_C_SLONG, 4, "HY021", 0},         {BY_FIELDS, SQL_C_CHAR, 16, "HY021", 0},
               {BY_FIELDS, SQL_C_VARBOOKMARK, 4, "HY021", 0},   {BY_FIELDS, SQL_C_VARBOOKMARK, 8, "", 1},
               {BY_FIELDS, SQL_C_BOOKMARK, 8, "", 1},           {BY_REC, SQL_C_SLONG, 4, "HY021", 0},
               {BY_REC, SQL_C_WCHAR, 16, "HY021", 0},           {BY_REC, SQL_C_VARBOOKMARK, 7, "HY021", 0},
               {BY_REC, SQL_C_VARBOOKMARK, 8, "", 1},           {BY_EXPLICIT, SQL_C_CHAR, 16, "HY021", 0},
               {BY_EXPLICIT, SQL_C_VARBOOKMARK, 4, "HY021", 0}, {BY_EXPLICIT, SQL_C_VARBOOKMARK, 16, "", 1},
               {BY_EXPLICIT, SQL_C_BOOKMARK, 8, "", 1}};
  for (size_t i = 0; i < sizeof marks / sizeof marks[0]; ++i) {
    SQLRETURN r = SQL_SUCCESS;
    SQLSMALLINT htype = SQL_HANDLE_DESC;
    SQLHANDLE h = bk_ard;
    SQLHDESC own = SQL_NULL_HDESC;
    if (marks[i].path == BY_BINDCOL) {
      htype = SQL_HANDLE_STMT;
      h = bk;
      r = SQLBindCol(bk, 0, marks[i].ctype, mark, marks[i].size, &mark_len);
    } else if (marks[i].path == BY_REC) {
      r = SQLSetDescRec(bk_ard, 0, marks[i].ctype, 0, marks[i].size, 0, 0, mark, &mark_len, &mark_len);
    } else {
      if (marks[i].path == BY_EXPLICIT) {
        S_OK(SQLAllocHandle, SQLAllocHandle(SQL_HANDLE_DESC, g_dbc, &own));
        h = own;
      }
      /* Each step only once the one before succeeded. */
      r = SQLSetDescFieldW(h, 0, SQL_DESC_CONCISE_TYPE, (SQLPOINTER)(SQLLEN)marks[i].ctype, 0);
      if (SQL_SUCCEEDED(r)) r = SQLSetDescFieldW(h, 0, SQL_DESC_OCTET_LENGTH, (SQLPOINTER)marks[i].size, 0);
      if (SQL_SUCCEEDED(r)) r = SQLSetDescFieldW(h, 0, SQL_DESC_INDICATOR_PTR, &mark_len, 0);
      if (SQL_SUCCEEDED(r)) r = SQLSetDescFieldW(h, 0, SQL_DESC_OCTET_LENGTH_PTR, &mark_len, 0);
      if (SQL_SUCCEEDED(r)) r = SQLSetDescFieldW(h, 0, SQL_DESC_DATA_PTR, mark, 0);
    }
    CHECK(marks[i].state[0] ? r == SQL_ERROR && has_state(htype, h, marks[i].state) : r == SQL_SUCCESS,
          "the bookmark column bound through %s as C type %d in %d bytes answered %d, not %s", paths[marks[i].path],
          (int)marks[i].ctype, (int)marks[i].size, (int)r, marks[i].state[0] ? marks[i].state : "SQL_SUCCESS");
    if (own) S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(bk, SQL_ATTR_APP_ROW_DESC, own, 0));
    EXEC("SELECT id FROM dm_r25 ORDER BY id");
    mark_len = -5;
    r = SQLFetchScroll(bk, SQL_FETCH_NEXT, 0);
    CHECK(r == SQL_SUCCESS, "the fetch after the bookmark column bound through %s as C type %d in %d bytes answered %d",
          paths[marks[i].path], (int)marks[i].ctype, (int)marks[i].size, (int)r);
    if (r != SQL_SUCCESS) print_diag(SQL_HANDLE_STMT, bk);
    CHECK(mark_len == (marks[i].written ? 8 : -5), "the bookmark bound through %s as C type %d in %d bytes: length %ld",
          paths[marks[i].path], (int)marks[i].ctype, (int)marks[i].size, (long)mark_len);
    S_OK(SQLFreeStmt, SQLFreeStmt(bk, SQL_CLOSE));
    if (own) {
      S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(bk, SQL_ATTR_APP_ROW_DESC, SQL_NULL_HDESC, 0));
      SQLFreeHandle(SQL_HANDLE_DESC, own);
    }
  }
  /* SQLGetData of column 0 answers the same states as SQLBindCol. */
  EXEC("SELECT id FROM dm_r25 ORDER BY id");
  S_OK(SQLFetchScroll, SQLFetchScroll(bk, SQL_FETCH_NEXT, 0));
  static const struct {
    SQLSMALLINT ctype;
    SQLLEN size;
    const char* state; /* "" read */
  } mark_reads[] = {{SQL_C_CHAR, 16, "07006"},       {SQL_C_WCHAR, 16, "07006"}, {SQL_C_SBIGINT, 8, "07006"},
               {SQL_C_VARBOOKMARK, 7, "HY090"}, {SQL_C_DEFAULT, 4, "HY090"}, {SQL_C_VARBOOKMARK, 8, ""},
               {SQL_C_BOOKMARK, 8, ""}};
  for (size_t i = 0; i < sizeof mark_reads / sizeof mark_reads[0]; ++i) {
    mark_len = -5;
    SQLRETURN r = SQLGetData(bk, 0, mark_reads[i].ctype, mark, mark_reads[i].size, &mark_len);
    CHECK(mark_reads[i].state[0] ? r == SQL_ERROR && has_state(SQL_HANDLE_STMT, bk, mark_reads[i].state)
                            : r == SQL_SUCCESS && mark_len == 8,
          "SQLGetData of the bookmark column as C type %d in %d bytes answered %d (length %ld), not %s",
          (int)mark_reads[i].ctype, (int)mark_reads[i].size, (int)r, (long)mark_len,
          mark_reads[i].state[0] ? mark_reads[i].state : "SQL_SUCCESS");
  }
  SQLFreeHandle(SQL_HANDLE_STMT, bk);

  /* An ODBC-defined subclass (HY109: SQLSetPos without a row). */
  SQLHSTMT sc = new_stmt();
  S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(sc, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0));
  st = sc;
  EXEC("SELECT id FROM dm_r25");
  S_OK(SQLFetch, SQLFetch(sc));
  S_RC(SQLSetPos, SQLSetPos(sc, 0, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  STATE_IS(SQL_HANDLE_STMT, sc, "HY109");
  static const char* const want[2] = {"ISO 9075", "ODBC 3.0"};
  for (int k = 0; k < 2; ++k) {
    S_OK(SQLGetDiagFieldW, SQLGetDiagFieldW(SQL_HANDLE_STMT, sc, 1, origins[k], origin, sizeof origin, &len));
    from_app(origin, text, sizeof text);
    CHECK(strcmp(text, want[k]) == 0, "HY109 origin %d: '%s'", k, text);
  }
}

/* SET NAMES and SET CHARACTER SET are refused with a clear message, also
   inside a batch; the session keeps its character set and text keeps its
   characters. Statements that only mention the words run. */
static void case_set_names_refused(void) {
  SQLHSTMT st = new_stmt();
  static const struct {
    const char* sql;
    int refused;
  } texts[] = {
      {"SET NAMES latin1", 1},
      {"set character set 'latin1'", 1},
      {"/* c */ SET  CHARSET utf8", 1},
      {"SELECT 1; SET NAMES latin1", 1},
      {"SET @names = 1", 0},
      {"SELECT 'SET NAMES latin1' AS names", 0},
  };
  for (size_t i = 0; i < sizeof texts / sizeof texts[0]; ++i) {
    SQLRETURN r = exec_on(st, texts[i].sql);
    if (texts[i].refused) {
      char state[16], msg[1024];
      CHECK(r == SQL_ERROR, "%s answered %d", texts[i].sql, (int)r);
      CHECK(diag_rec(SQL_HANDLE_STMT, st, 1, state, msg, sizeof msg) && strstr(msg, "SET NAMES"),
            "%s: no message naming SET NAMES", texts[i].sql);
    } else {
      CHECK(SQL_SUCCEEDED(r), "%s answered %d", texts[i].sql, (int)r);
    }
    SQLFreeStmt(st, SQL_CLOSE);
  }
  char text[256];
  query_text("SELECT @@character_set_client", text, sizeof text);
  CHECK(strcmp(text, "utf8mb4") == 0, "the session's character set is %s", text);
  char sql[512];
  snprintf(sql, sizeof sql, "SELECT '%s'", k_wide_text);
  query_text(sql, text, sizeof text);
  CHECK(strcmp(text, k_wide_text) == 0, "text after the refusals: '%s'", text);
}

/* Batches give one result per statement: SQLRowCount is the current
   statement's count and SQLMoreResults moves through every result, row
   counts included; the status result after a CALL has no columns; a
   prepared batch with parameters runs. */
typedef struct {
  SQLSMALLINT cols; /* columns of the result */
  SQLLEN rows;      /* SQLRowCount (-1 for a result set) */
  const char* first; /* the first value of a result set */
} result_t;

static void expect_results(SQLHSTMT st, SQLRETURN first_rc, const result_t* want, int n, const char* what) {
  SQLRETURN r = first_rc;
  for (int i = 0; i < n; ++i) {
    if (i > 0) r = SQLMoreResults(st);
    if (!SQL_SUCCEEDED(r)) {
      ++g_failures;
      fprintf(stderr, "FAIL %s: result %d: %d\n", what, i + 1, (int)r);
      print_diag(SQL_HANDLE_STMT, st);
      return;
    }
    SQLSMALLINT cols = -1;
    S_OK(SQLNumResultCols, SQLNumResultCols(st, &cols));
    SQLLEN rows = row_count(st);
    CHECK(cols == want[i].cols && rows == want[i].rows, "%s: result %d: %d columns, row count %ld", what, i + 1,
          cols, (long)rows);
    if (want[i].first && cols > 0) {
      /* A bound column: iODBC refuses SQLGetData on a result set that follows
         a row count (its own cursor-state bookkeeping). */
      char text[64] = "";
      SQLLEN ind = 0;
      S_OK(SQLBindCol, SQLBindCol(st, 1, SQL_C_CHAR, text, sizeof text, &ind));
      S_OK(SQLFetch, SQLFetch(st));
      S_OK(SQLFreeStmt, SQLFreeStmt(st, SQL_UNBIND));
      CHECK(strcmp(text, want[i].first) == 0, "%s: result %d reads '%s'", what, i + 1, text);
    }
  }
  r = SQLMoreResults(st);
  CHECK(r == SQL_NO_DATA, "%s: after %d results SQLMoreResults answered %d", what, n, (int)r);
  SQLFreeStmt(st, SQL_CLOSE);
}

static void case_batches(void) {
  SQLHSTMT st = new_stmt();
  run_sql("CREATE TABLE dm_b (id INT PRIMARY KEY)");
  {
    static const result_t want[] = {{0, 1, NULL}, {0, 2, NULL}, {1, -1, "3"}, {0, 0, NULL}};
    expect_results(st,
                   exec_on(st, "INSERT INTO dm_b VALUES (1); INSERT INTO dm_b VALUES (2), (3);"
                               " SELECT COUNT(*) FROM dm_b; DELETE FROM dm_b WHERE id > 50"),
                   want, 4, "INSERT; INSERT; SELECT; DELETE");
  }
  {
    static const result_t want[] = {{1, -1, "7"}, {0, 1, NULL}};
    expect_results(st, exec_on(st, "SELECT 7; INSERT INTO dm_b VALUES (10)"), want, 2, "SELECT; INSERT");
  }
  {
    static const result_t want[] = {{1, -1, "1"}, {2, -1, "x"}, {0, 0, NULL}};
    expect_results(st, exec_on(st, "CALL dm_two()"), want, 3, "CALL");
  }
  {
    /* Prepared with parameters: the statements run in order. */
    SQLINTEGER a = 20, b = 21;
    S_OK(SQLBindParameter, SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a, 0, NULL));
    S_OK(SQLBindParameter, SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &b, 0, NULL));
    S_OK(SQLPrepareW, prepare_on(st, "INSERT INTO dm_b VALUES (?); INSERT INTO dm_b VALUES (?)"));
    static const result_t want[] = {{0, 1, NULL}, {0, 1, NULL}};
    expect_results(st, SQLExecute(st), want, 2, "prepared INSERT (?); INSERT (?)");
    a = 30, b = 31;
    S_OK(SQLPrepareW, prepare_on(st, "SELECT ? + 1; SELECT ? + 2"));
    static const result_t want2[] = {{1, -1, "31"}, {1, -1, "33"}};
    expect_results(st, SQLExecute(st), want2, 2, "prepared SELECT ?; SELECT ?");
    SQLFreeStmt(st, SQL_RESET_PARAMS);
  }
  CHECK(query_int("SELECT COUNT(*) FROM dm_b WHERE id IN (1, 2, 3, 10, 20, 21)") == 6, "the rows the batches left");
}

/* A batch left while it stands on a row count with a result set still to
   come behind it: closed, executed again, another statement run beside it,
   or freed. The connection reads the rest (beside it: into memory, still
   there for SQLMoreResults), and the next statement answers. */
static void case_batch_left_on_a_count(void) {
  static const struct {
    const char* sql;
    int moves;        /* SQLMoreResults calls before it is left */
    const char* next; /* the first value of the next result (NULL: a count) */
  } batches[] = {
      {"SELECT 1; DO 1; SELECT 2", 1, "2"},
      {"SELECT 1; DO 1; DO 2; SELECT 3", 1, NULL},
      {"SELECT 1; DO 1; DO 2; SELECT 3", 2, "3"},
      {"SELECT 1; DO 1; SELECT 2; DO 3; SELECT 4", 3, "4"},
  };
  static const char* const ways[] = {"closed", "executed again", "another statement beside it", "freed"};
  for (size_t b = 0; b < sizeof batches / sizeof batches[0]; ++b)
    for (int way = 0; way < 4; ++way) {
      SQLHSTMT st = new_stmt();
      SQLRETURN r = exec_on(st, batches[b].sql);
      while (SQL_SUCCEEDED(r)) r = SQLFetch(st);
      SQLSMALLINT cols = -1;
      for (int m = 0; m < batches[b].moves && (m == 0 ? r == SQL_NO_DATA : r == SQL_SUCCESS); ++m) {
        r = SQLMoreResults(st);
        SQLNumResultCols(st, &cols);
        for (SQLRETURN f = SQL_SUCCESS; r == SQL_SUCCESS && cols > 0 && SQL_SUCCEEDED(f);) f = SQLFetch(st);
      }
      CHECK(r == SQL_SUCCESS && cols == 0, "%s, %s: on the count %d, %d columns", batches[b].sql, ways[way], (int)r,
            cols);
      char text[64] = "";
      if (way == 0) SQLFreeStmt(st, SQL_CLOSE);
      if (way == 1) {
        r = exec_on(st, "SELECT 42");
        /* iODBC's manager refuses it while results are pending (24000): the
           statement is closed first there. */
        if (r == SQL_ERROR && sizeof(app_char) == 4) {
          SQLFreeStmt(st, SQL_CLOSE);
          r = exec_on(st, "SELECT 42");
        }
        if (SQL_SUCCEEDED(r)) r = SQLFetch(st);
        if (SQL_SUCCEEDED(r)) get_text(st, 1, text, sizeof text);
        CHECK(strcmp(text, "42") == 0, "%s, %s: the execution answered %d '%s'", batches[b].sql, ways[way], (int)r,
              text);
        if (!SQL_SUCCEEDED(r)) print_diag(SQL_HANDLE_STMT, st);
      } else {
        CHECK(query_int("SELECT 42") == 42, "%s, %s: the next statement", batches[b].sql, ways[way]);
      }
      if (way == 2) {
        r = SQLMoreResults(st);
        SQLNumResultCols(st, &cols);
        if (SQL_SUCCEEDED(r) && cols > 0) r = SQLFetch(st);
        if (SQL_SUCCEEDED(r) && cols > 0) get_text(st, 1, text, sizeof text);
        CHECK(SQL_SUCCEEDED(r) && strcmp(text, batches[b].next ? batches[b].next : "") == 0,
              "%s, %s: the next result answered %d '%s'", batches[b].sql, ways[way], (int)r, text);
      }
      if (way == 3)
        free_stmt(st);
      else
        SQLFreeStmt(st, SQL_CLOSE);
    }
}

/* What a statement keeps between executes follows the result: a prepared
   SELECT with a column bound as SQL_C_DEFAULT, run again after another
   connection changed the column from INT to VARCHAR, converts by the new
   type (SQL_C_CHAR) instead of the old one (SQL_C_SLONG). */
static void case_default_type_after_alter(void) {
  SQLHSTMT st = new_stmt();
  run_sql("CREATE TABLE dm_kept (id INT PRIMARY KEY, v INT)");
  run_sql("INSERT INTO dm_kept VALUES (1, 42)");
  union {
    SQLINTEGER i;
    char text[32];
  } buf;
  SQLLEN ind = 0;
  S_OK(SQLPrepareW, prepare_on(st, "SELECT v FROM dm_kept WHERE id = 1"));
  S_OK(SQLBindCol, SQLBindCol(st, 1, SQL_C_DEFAULT, &buf, sizeof buf, &ind));
  memset(&buf, 0, sizeof buf);
  S_OK(SQLExecute, SQLExecute(st));
  S_OK(SQLFetch, SQLFetch(st));
  CHECK(buf.i == 42 && ind == (SQLLEN)sizeof(SQLINTEGER), "INT as SQL_C_DEFAULT: %d, length %ld", (int)buf.i,
        (long)ind);
  S_OK(SQLCloseCursor, SQLCloseCursor(st));
  SQLHDBC other = connect_with("");
  {
    SQLHSTMT o = stmt_on(other);
    want_rc(exec_on(o, "ALTER TABLE dm_kept MODIFY v VARCHAR(20)"), OKAY, SQL_HANDLE_STMT, o, "SQLExecDirectW",
            "ALTER TABLE", __LINE__);
    want_rc(exec_on(o, "UPDATE dm_kept SET v = 'text now' WHERE id = 1"), OKAY, SQL_HANDLE_STMT, o,
            "SQLExecDirectW", "UPDATE", __LINE__);
    free_stmt(o);
  }
  memset(&buf, 0, sizeof buf);
  S_OK(SQLExecute, SQLExecute(st));
  SQLSMALLINT type = 0, digits = 0, nullable = 0, len = 0;
  SQLULEN size = 0;
  app_char name[32];
  S_OK(SQLDescribeColW, SQLDescribeColW(st, 1, (SQLWCHAR*)name, 32, &len, &type, &size, &digits, &nullable));
  CHECK(type == SQL_VARCHAR || type == SQL_WVARCHAR, "described type %d after the ALTER", (int)type);
  const SQLRETURN r = SQLFetch(st);
  if (r != SQL_SUCCESS) print_diag(SQL_HANDLE_STMT, st);
  /* SQL_C_DEFAULT of a character column is SQL_C_CHAR (SQL_C_WCHAR for a
     wide one). */
  char got[64];
  if (type == SQL_WVARCHAR)
    app_to_utf8((const app_char*)buf.text, ind > 0 ? ind / (SQLLEN)sizeof(app_char) : 0, got, sizeof got);
  else
    snprintf(got, sizeof got, "%s", buf.text);
  CHECK(r == SQL_SUCCESS && strcmp(got, "text now") == 0, "the VARCHAR value as SQL_C_DEFAULT: %d '%s'", (int)r,
        got);
  SQLFreeStmt(st, SQL_CLOSE);
  SQLFreeStmt(st, SQL_UNBIND);
  disconnect(other);
}

/* Statement attributes: the query time-out reads back what was set; a
   time-out beyond what the driver holds is replaced by the longest one it
   holds (01S02, never a shorter one); a parameter set size of 0 is refused
   (HY024); SQL_ATTR_METADATA_ID set on the connection reaches the
   statements it already has. */
static void case_statement_attributes(void) {
  SQLHSTMT st = new_stmt();
  SQLULEN v = 99;
  /* An existing statement takes the connection's SQL_ATTR_METADATA_ID:
     SQLTablesW then takes its table name as an identifier, not a pattern
     ('dm\_att_' matches no table name as written). */
  run_sql("CREATE TABLE dm_attr (id INT PRIMARY KEY)");
  SQLHDBC dbc = connect_with("");
  SQLHSTMT old = SQL_NULL_HSTMT, later = SQL_NULL_HSTMT;
  H_OK(SQLAllocHandle, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &old), SQL_HANDLE_DBC, dbc);
  want_rc(SQLSetConnectAttrW(dbc, SQL_ATTR_METADATA_ID, (SQLPOINTER)SQL_TRUE, 0), OKAY, SQL_HANDLE_DBC, dbc,
          "SQLSetConnectAttrW", "SQL_ATTR_METADATA_ID", __LINE__);
  v = 0;
  want_rc(SQLGetStmtAttrW(old, SQL_ATTR_METADATA_ID, &v, 0, NULL), OKAY, SQL_HANDLE_STMT, old, "SQLGetStmtAttrW",
          "SQL_ATTR_METADATA_ID", __LINE__);
  CHECK(v == SQL_TRUE, "a statement allocated before SQL_ATTR_METADATA_ID was set on the connection reads %lu",
        (unsigned long)v);
  H_OK(SQLAllocHandle, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &later), SQL_HANDLE_DBC, dbc);
  v = 0;
  want_rc(SQLGetStmtAttrW(later, SQL_ATTR_METADATA_ID, &v, 0, NULL), OKAY, SQL_HANDLE_STMT, later,
          "SQLGetStmtAttrW", "SQL_ATTR_METADATA_ID", __LINE__);
  CHECK(v == SQL_TRUE, "a statement allocated after SQL_ATTR_METADATA_ID was set reads %lu", (unsigned long)v);
  static const struct {
    const char* name;
    int tables;
  } names[] = {{"dm\\_att_", 0}, {"dm_attr", 1}};
  for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
    app_char catalog[160], table[32];
    utf8_to_app(g_db, catalog, 160);
    utf8_to_app(names[i].name, table, 32);
    want_rc(SQLTablesW(old, (SQLWCHAR*)catalog, SQL_NTS, NULL, 0, (SQLWCHAR*)table, SQL_NTS, NULL, 0), OKAY,
            SQL_HANDLE_STMT, old, "SQLTablesW", names[i].name, __LINE__);
    int tables = 0;
    while (SQL_SUCCEEDED(SQLFetch(old))) ++tables;
    SQLFreeStmt(old, SQL_CLOSE);
    CHECK(tables == names[i].tables, "SQLTablesW with SQL_ATTR_METADATA_ID on: '%s' found %d tables", names[i].name,
          tables);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, old);
  SQLFreeHandle(SQL_HANDLE_STMT, later);
  disconnect(dbc);

  S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)7, 0));
  S_OK(SQLGetStmtAttrW, SQLGetStmtAttrW(st, SQL_ATTR_QUERY_TIMEOUT, &v, 0, NULL));
  CHECK(v == 7, "SQL_ATTR_QUERY_TIMEOUT set to 7 reads %lu", (unsigned long)v);
  if (sizeof(SQLULEN) == 8) {
    const SQLULEN huge = ((SQLULEN)1 << 32) + 1;
    const SQLRETURN r = SQLSetStmtAttrW(st, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)huge, 0);
    CHECK(r == SQL_SUCCESS_WITH_INFO && has_state(SQL_HANDLE_STMT, st, "01S02"),
          "SQL_ATTR_QUERY_TIMEOUT 2^32+1 answered %d without 01S02", (int)r);
    v = 0;
    S_OK(SQLGetStmtAttrW, SQLGetStmtAttrW(st, SQL_ATTR_QUERY_TIMEOUT, &v, 0, NULL));
    CHECK(v >= 2147483647UL, "SQL_ATTR_QUERY_TIMEOUT 2^32+1 is used as %lu seconds", (unsigned long)v);
    /* The statement runs under it. */
    EXEC("SELECT 1");
    SQLFreeStmt(st, SQL_CLOSE);
  }
  S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)0, 0));

  S_RC(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)0, 0), SQL_ERROR);
  STATE_IS(SQL_HANDLE_STMT, st, "HY024");
  v = 0;
  S_OK(SQLGetStmtAttrW, SQLGetStmtAttrW(st, SQL_ATTR_PARAMSET_SIZE, &v, 0, NULL));
  CHECK(v == 1, "SQL_ATTR_PARAMSET_SIZE after the refused 0: %lu", (unsigned long)v);
}

/* A bound column that can never convert (INT into SQL_C_TYPE_DATE): each
   fetch answers 07006 for its row and moves past it, so that a loop that
   fetches on after an error reaches the end. */
static void case_fetch_unconvertible(void) {
  SQLHSTMT st = new_stmt();
  run_sql("CREATE TABLE dm_noconv (id INT PRIMARY KEY, n INT)");
  run_sql("INSERT INTO dm_noconv VALUES (1, 10), (2, 20), (3, 30)");
  for (int rowset = 1; rowset <= 2; ++rowset) {
    SQL_DATE_STRUCT date[2];
    SQLLEN ind[2];
    SQLUSMALLINT status[2] = {99, 99};
    SQLULEN fetched = 0;
    S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)(SQLULEN)rowset, 0));
    S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_ROW_STATUS_PTR, status, 0));
    S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
    S_OK(SQLBindCol, SQLBindCol(st, 1, SQL_C_TYPE_DATE, date, sizeof date[0], ind));
    EXEC("SELECT n FROM dm_noconv ORDER BY id");
    int errors = 0, rows = 0, calls = 0;
    SQLRETURN r;
    while ((r = SQLFetch(st)) != SQL_NO_DATA && calls < 10) {
      ++calls;
      if (r == SQL_ERROR && has_state(SQL_HANDLE_STMT, st, "07006")) {
        ++errors;
        rows += (int)fetched;
        CHECK(status[0] == SQL_ROW_ERROR, "rowset of %d: row status %d", rowset, status[0]);
      } else {
        CHECK(0, "rowset of %d: SQLFetch answered %d", rowset, (int)r);
        print_diag(SQL_HANDLE_STMT, st);
      }
    }
    CHECK(r == SQL_NO_DATA && rows == 3 && errors == (rowset == 1 ? 3 : 2),
          "rowset of %d: %d fetches with 07006 over %d rows, then %d", rowset, errors, rows, (int)r);
    SQLFreeStmt(st, SQL_CLOSE);
    SQLFreeStmt(st, SQL_UNBIND);
    SQLSetStmtAttrW(st, SQL_ATTR_ROW_STATUS_PTR, NULL, 0);
    SQLSetStmtAttrW(st, SQL_ATTR_ROWS_FETCHED_PTR, NULL, 0);
  }
}

/* A date, a time or a time stamp into a character buffer: a buffer that
   holds the value up to its seconds (a DATETIME's 19 characters, a DATE's
   10, a TIME's 8, or more with a sign or three hour digits) and the
   terminator gets the value with the fraction cut and 01004; only a
   shorter one answers 22003, never a part of the date or time.
   The same through SQLGetData, SQLBindCol and a bound rowset of two rows,
   8-bit and wide. */
static void case_temporal_into_short_text(void) {
  SQLHSTMT st = new_stmt();
  static const struct {
    const char* value; /* the column's expression */
    int length;        /* its whole text's characters */
    int chars;         /* the buffer's room in characters, terminator included */
    SQLRETURN rc;
    const char* state;
    const char* text;
  } cases[] = {
      {"CAST('2024-05-06 07:08:09.123456' AS DATETIME(6))", 26, 27, SQL_SUCCESS, "", "2024-05-06 07:08:09.123456"},
      {"CAST('2024-05-06 07:08:09.123456' AS DATETIME(6))", 26, 22, SQL_SUCCESS_WITH_INFO, "01004",
       "2024-05-06 07:08:09.1"},
      {"CAST('2024-05-06 07:08:09.123456' AS DATETIME(6))", 26, 21, SQL_SUCCESS_WITH_INFO, "01004",
       "2024-05-06 07:08:09"},
      {"CAST('2024-05-06 07:08:09.123456' AS DATETIME(6))", 26, 20, SQL_SUCCESS_WITH_INFO, "01004",
       "2024-05-06 07:08:09"},
      {"CAST('2024-05-06 07:08:09.123456' AS DATETIME(6))", 26, 19, SQL_ERROR, "22003", NULL},
      {"CAST('2024-02-29' AS DATE)", 10, 11, SQL_SUCCESS, "", "2024-02-29"},
      {"CAST('2024-02-29' AS DATE)", 10, 10, SQL_ERROR, "22003", NULL},
      {"CAST('2024-02-29' AS DATE)", 10, 5, SQL_ERROR, "22003", NULL},
      {"CAST('12:34:56.125' AS TIME(3))", 12, 13, SQL_SUCCESS, "", "12:34:56.125"},
      {"CAST('12:34:56.125' AS TIME(3))", 12, 11, SQL_SUCCESS_WITH_INFO, "01004", "12:34:56.1"},
      {"CAST('12:34:56.125' AS TIME(3))", 12, 9, SQL_SUCCESS_WITH_INFO, "01004", "12:34:56"},
      {"CAST('12:34:56.125' AS TIME(3))", 12, 8, SQL_ERROR, "22003", NULL},
      {"CAST('12:34:56' AS TIME)", 8, 5, SQL_ERROR, "22003", NULL},
      /* a TIME with a sign or three hour digits: its seconds end later */
      {"CAST('-838:59:59' AS TIME)", 10, 11, SQL_SUCCESS, "", "-838:59:59"},
      {"CAST('-838:59:59' AS TIME)", 10, 10, SQL_ERROR, "22003", NULL},
      {"CAST('-838:59:59' AS TIME)", 10, 9, SQL_ERROR, "22003", NULL},
      {"CAST('838:59:58.999999' AS TIME(6))", 16, 14, SQL_SUCCESS_WITH_INFO, "01004", "838:59:58.999"},
      {"CAST('838:59:58.999999' AS TIME(6))", 16, 10, SQL_SUCCESS_WITH_INFO, "01004", "838:59:58"},
      {"CAST('838:59:58.999999' AS TIME(6))", 16, 9, SQL_ERROR, "22003", NULL},
      {"CAST('-12:34:56.5' AS TIME(1))", 11, 10, SQL_SUCCESS_WITH_INFO, "01004", "-12:34:56"},
      {"CAST('-12:34:56.5' AS TIME(1))", 11, 9, SQL_ERROR, "22003", NULL},
  };
  static const char* const ways[] = {"SQLGetData", "SQLBindCol", "a rowset of 2"};
  for (int wide = 0; wide <= 1; ++wide) {
    for (int way = 0; way < 3; ++way) {
      for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const SQLLEN unit = wide ? (SQLLEN)sizeof(app_char) : 1;
        const SQLLEN bytes = cases[i].chars * unit;
        const int rows = way == 2 ? 2 : 1;
        /* Column-wise: row 2's element follows row 1's. */
        app_char buf[2 * 64];
        SQLLEN ind[2] = {0, 0};
        memset(buf, 0, sizeof buf);
        const SQLSMALLINT ctype = wide ? SQL_C_WCHAR : SQL_C_CHAR;
        S_OK(SQLSetStmtAttrW, SQLSetStmtAttrW(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)(SQLULEN)rows, 0));
        if (way > 0) S_OK(SQLBindCol, SQLBindCol(st, 1, ctype, buf, bytes, ind));
        char query[256];
        if (rows == 2)
          snprintf(query, sizeof query, "SELECT %s UNION ALL SELECT %s", cases[i].value, cases[i].value);
        else
          snprintf(query, sizeof query, "SELECT %s", cases[i].value);
        EXEC(query);
        SQLRETURN r = SQLFetch(st);
        if (way == 0 && SQL_SUCCEEDED(r)) r = SQLGetData(st, 1, ctype, buf, bytes, ind);
        const int state_ok = cases[i].state[0] == 0 || has_state(SQL_HANDLE_STMT, st, cases[i].state);
        for (int row = 0; row < rows; ++row) {
          const unsigned char* element = (const unsigned char*)buf + row * bytes;
          char got[64] = "";
          if (SQL_SUCCEEDED(r)) {
            if (wide)
              app_to_utf8((const app_char*)element, -1, got, sizeof got);
            else
              snprintf(got, sizeof got, "%.63s", (const char*)element);
          }
          CHECK(r == cases[i].rc && state_ok && (!cases[i].text || strcmp(got, cases[i].text) == 0),
                "%s %s of %s into %d characters, row %d: %d '%s', expected %d %s '%s'", ways[way],
                wide ? "SQL_C_WCHAR" : "SQL_C_CHAR", cases[i].value, cases[i].chars, row + 1, (int)r, got,
                (int)cases[i].rc, cases[i].state, cases[i].text ? cases[i].text : "");
          if (cases[i].text && cases[i].rc == SQL_SUCCESS_WITH_INFO)
            CHECK(ind[row] == cases[i].length * unit || ind[row] == SQL_NO_TOTAL,
                  "%s %s of %s into %d characters, row %d: length %ld", ways[way], wide ? "SQL_C_WCHAR" : "SQL_C_CHAR",
                  cases[i].value, cases[i].chars, row + 1, (long)ind[row]);
        }
        SQLFreeStmt(st, SQL_CLOSE);
        SQLFreeStmt(st, SQL_UNBIND);
      }
    }
  }
  SQLSetStmtAttrW(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0);
}

static int is_missing(SQLRETURN r, SQLHSTMT st) { return r == SQL_ERROR && has_state(SQL_HANDLE_STMT, st, "IM001"); }

/* dm_statements --probe <connection string>: prints the fetch, describe and
   parameter functions that the driver does not provide yet, one line. */
static int probe(const char* connstr) {
  char missing[512] = "";
  snprintf(g_connstr, sizeof g_connstr, "%s", connstr);
  if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &g_env) != SQL_SUCCESS) return 2;
  SQLSetEnvAttr(g_env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  if (setjmp(g_case) != 0) {
    fprintf(stderr, "probe: cannot connect\n");
    return 1;
  }
  g_dbc = connect_with("");
  SQLHSTMT st = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_STMT, g_dbc, &st);
#define PROBE(fn, call) \
  if (is_missing((call), st)) strcat(missing, " " #fn)
  if (!SQL_SUCCEEDED(exec_on(st, "SELECT 1 AS a"))) {
    print_diag(SQL_HANDLE_STMT, st);
    return 1;
  }
  app_char name[32];
  SQLSMALLINT len, type, digits, nullable;
  SQLULEN size;
  SQLLEN num = 0, ind = 0;
  SQLINTEGER value = 0;
  PROBE(SQLDescribeColW, SQLDescribeColW(st, 1, (SQLWCHAR*)name, 32, &len, &type, &size, &digits, &nullable));
  PROBE(SQLColAttributeW, SQLColAttributeW(st, 1, SQL_DESC_DISPLAY_SIZE, NULL, 0, NULL, &num));
  PROBE(SQLBindCol, SQLBindCol(st, 1, SQL_C_SLONG, &value, 0, &ind));
  SQLRETURN fetched = SQLFetch(st);
  PROBE(SQLFetch, fetched);
  if (SQL_SUCCEEDED(fetched)) {
    PROBE(SQLGetData, SQLGetData(st, 1, SQL_C_SLONG, &value, 0, &ind));
  } else if (!is_missing(fetched, st)) {
    /* A fetch that exists but brings no row is a fault, not a missing function. */
    fprintf(stderr, "probe: SQLFetch of SELECT 1 answered %d\n", fetched);
    print_diag(SQL_HANDLE_STMT, st);
    return 1;
  } else {
    strcat(missing, " SQLGetData"); /* cannot be reached without a row */
  }
  SQLFreeStmt(st, SQL_CLOSE);
  SQLFreeStmt(st, SQL_UNBIND);
  PROBE(SQLBindParameter, SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0, &ind));
  prepare_on(st, "SELECT ?");
  PROBE(SQLDescribeParam, SQLDescribeParam(st, 1, &type, &size, &digits, &nullable));
#undef PROBE
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  disconnect(g_dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, g_env);
  printf("%s\n", missing[0] ? missing + 1 : "");
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "--probe") == 0) return probe(argv[2]);
  if (argc < 4) {
    fprintf(stderr, "usage: dm_statements <connection string> <database> <tag>\n"
                    "       dm_statements --probe <connection string>\n");
    return 2;
  }
  g_peer = getenv("OMBRIX_DM_PEER") && strcmp(getenv("OMBRIX_DM_PEER"), "1") == 0;
  char db[128], sql[256];
  snprintf(db, sizeof db, "%s_%s", argv[2], argv[3]);
  if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &g_env) != SQL_SUCCESS) return 2;
  SQLSetEnvAttr(g_env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);

  /* A database of this run, created through the base database. */
  snprintf(g_connstr, sizeof g_connstr, "%s;Database=%s", argv[1], argv[2]);
  int made = 0;
  if (setjmp(g_case) == 0) {
    g_dbc = connect_with("");
    SQLHSTMT st = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, g_dbc, &st);
    snprintf(sql, sizeof sql, "DROP DATABASE IF EXISTS %s", db);
    want_rc(exec_on(st, sql), OKAY, SQL_HANDLE_STMT, st, "SQLExecDirectW", sql, __LINE__);
    snprintf(sql, sizeof sql, "CREATE DATABASE %s CHARACTER SET utf8mb4", db);
    want_rc(exec_on(st, sql), OKAY, SQL_HANDLE_STMT, st, "SQLExecDirectW", sql, __LINE__);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    disconnect(g_dbc);
    made = 1;
  }
  if (!made) {
    fprintf(stderr, "FAIL: the database %s could not be created\n", db);
    return 1;
  }
  snprintf(g_connstr, sizeof g_connstr, "%s;Database=%s", argv[1], db);
  snprintf(g_db, sizeof g_db, "%s", db);
  if (setjmp(g_case) == 0) g_dbc = connect_with("");
  else return 1;

  run_case("setup: tables and procedures", case_setup);
  /* First: it measures the peak memory of the process. */
  run_case("long values through SQLPutData and bound whole: sent ahead, cancelled, refused, lost",
           case_long_values);
  /* Second: it measures the peak memory as well. */
  run_case("rows of 8 MiB read forward-only hold a few rows in memory, not the result", case_large_rows);
  run_case("long values on SQLExecDirect go as long data: LONGBLOB past 16 MiB, wide text, bound; texts stay text",
           case_long_values_direct);
  run_case("SQL_ATTR_MAX_ROWS stops the server: no KILL at close, the limit kept to its statement",
           case_max_rows_on_server);
  run_case("SQL_ATTR_MAX_ROWS with bound rowsets: the rows to the limit, then SQL_NO_DATA", case_max_rows_rowsets);
  run_case("DDL and DML, row counts, SQL_NO_DATA for a change matching nothing", case_ddl_dml);
  run_case("ODBC Behavior=2: SQL_SUCCESS for a change matching nothing", case_odbc2_behavior);
  run_case("deferred prepare: one server prepare for SQLPrepareW + SQLNumResultCols", case_deferred_prepare);
  run_case("escapes UCASE, d, ts, CONVERT, TIMESTAMPDIFF", case_escapes);
  run_case("SQLMoreResults over two results; {call p} without parameters", case_more_results);
  run_case("rowset of 10 over 25 rows; ABSOLUTE, RELATIVE, PRIOR, FIRST, LAST", case_rowset);
  run_case("ODBC's cursor-positioning table, offsets of any size", case_scroll_positions);
  run_case("NULL without indicator: 22002 for that row only", case_rowset_null_without_indicator);
  run_case("SQLExtendedFetch", case_extended_fetch);
  run_case("bookmarks", case_bookmarks);
  run_case("SQLGetData in pieces then SQL_NO_DATA", case_getdata_pieces);
  run_case("SQLPutData in pieces, SQL_LEN_DATA_AT_EXEC, SQL_DATA_AT_EXEC", case_put_data);
  run_case("one prepared INSERT, its bindings changed between executes", case_param_rebinds);
  run_case("07002 and 22001", case_param_errors);
  run_case("output and input-output parameters, {? = call f(?)}", case_output_params);
  run_case("parameter sets: ignored, refused, unused; processed count; SQLSetParam; native CALL", case_param_sets);
  run_case("parameter conversions: dates and times, empty numbers, numbers too long", case_param_conversions);
  run_case("SQLSetPos and SQLBulkOperations into a DATE column", case_setpos_dates);
  run_case("SQLCopyDesc from the IRD", case_copy_desc);
  run_case("an explicit ARD shared by two statements, then freed", case_shared_ard);
  run_case("a prepared SELECT described before its parameter buffer is set", case_describe_before_binding);
  run_case("bound buffers shorter than the values: 01004, never overrun", case_bound_truncation);
  run_case("date and time structures; SQL_C_DATE/SQL_C_TIME; a zero date (NULL) in a rowset", case_date_time);
  run_case("non-ASCII and non-BMP text through SQL_C_WCHAR", case_wide_text);
  run_case("catalog: SQLGetTypeInfoW(SQL_TYPE_TIMESTAMP), SQLTablesW", case_catalog);
  run_case("a NULL leaves the data buffer alone; bindings with only an indicator", case_null_and_indicator_only);
  run_case("SQLGetData without room: 01004, the full length, the value kept", case_getdata_no_room);
  run_case("zero dates: NULL into date and timestamp structures, text into character buffers", case_zero_dates);
  run_case("TIME(n): sign, hours past a day and fractions as text, timestamp and time", case_time_spans);
  run_case("SQLRowCount after SQLSetPos and SQLBulkOperations", case_setpos_row_count);
  run_case("cursor names: generated, set, 34000, 3C000, 24000; no positioned-statement bits", case_cursor_names);
  run_case("SQLBindCol beyond the result: 07009; undefined descriptor fields: HY091; diagnostic origins",
           case_bind_and_descriptor_fields);
  run_case("SET NAMES and SET CHARACTER SET refused; the session keeps its character set", case_set_names_refused);
  run_case("batches: one result per statement, row counts included; a prepared batch with parameters", case_batches);
  run_case("a batch left on a row count with a result set behind it", case_batch_left_on_a_count);
  run_case("connection strings: braced passwords, output in ODBC's grammar; a wrong password: 28000, 1045",
           case_connection_strings);
  run_case("a prepared SELECT's SQL_C_DEFAULT column follows the column's new type", case_default_type_after_alter);
  run_case("statement attributes: query time-out read back and its range, PARAMSET_SIZE 0, METADATA_ID",
           case_statement_attributes);
  run_case("a bound column that cannot convert: 07006 for each row, the fetch moves on", case_fetch_unconvertible);
  run_case("a DATETIME, a DATE and a TIME into short character buffers: 01004 only for a cut fraction, 22003 below",
           case_temporal_into_short_text);

  {
    SQLHSTMT st = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, g_dbc, &st);
    snprintf(sql, sizeof sql, "DROP DATABASE %s", db);
    if (!SQL_SUCCEEDED(exec_on(st, sql))) fprintf(stderr, "note: %s failed\n", sql);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
  disconnect(g_dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, g_env);

  printf("\n%d cases: %d passed, %d waiting, %d failed\n", g_cases, g_cases_passed, g_cases_waiting,
         g_cases_failed);
  if (g_waiting[0]) printf("waiting for: %s\n", g_waiting);
  if (g_failures) fprintf(stderr, "%d check(s) failed\n", g_failures);
  /* Every function these cases use is part of the driver: a case that stops
     at IM001 is a driver that lost a function, not one still to come. */
  if (g_cases_waiting) fprintf(stderr, "%d case(s) stopped at a function the driver did not provide\n",
                               g_cases_waiting);
  return g_failures || g_cases_waiting ? 1 : 0;
}
