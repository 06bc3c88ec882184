/* The SQL the driver writes itself, through a driver manager (unixODBC or
   iODBC, chosen at link time) against the harness's MariaDB; every table is
   read afterwards over a second connection:
   - a table of the current database whose name holds a dot
     (`dm_names_<tag>.t`) beside database dm_names_<tag> holding a table t:
     positioned update, delete, add and refresh reach the cursor's own
     table, and the other database's table stays as it was;
   - columns named null, true and current_date: an optimistic delete and
     update find their row (written bare they would be a literal and a
     function);
   - a table of names (a dot, a backtick and a dot, reserved words, a
     quote, a blank) as tables and columns, among them columns named null,
     true and current_date: every positioned operation (SQLSetPos update,
     delete, refresh; SQLBulkOperations add, update, delete and fetch by
     bookmark) under the optimistic concurrency of values, and every
     catalog function (procedures included), under a table of sql_modes
     (the default, ANSI, ORACLE, MSSQL, DB2, POSTGRESQL, MAXDB and single
     modes from NO_BACKSLASH_ESCAPES to REAL_AS_FLOAT), and in each mode a
     typed table (an auto-increment key added as 0 and as NULL, CHAR, a
     DATETIME fraction, REAL, an empty text) through the cursor as stored,
     the escapes ({fn}, {d}, {t}, {ts}, {oj}, {escape}, {call}, {? = call})
     and SQLNativeSql's text, the connection's attribute statements and
     SQLGetTypeInfo;
   - names of 64 characters, beyond ASCII, with % _ and a backslash (as
     escaped catalog patterns and under SQL_ATTR_METADATA_ID), and differing
     in case only, in a database named with a dot; names with an emoji,
     which the server refuses, find nothing in every catalog function;
   - databases named alike but for case: the catalog functions answer for
     the one named, not for the current one;
   - a row added with SQLBulkOperations(SQL_ADD) holds in the cursor what
     the server stored (DECIMAL rounded, ENUM cased, YEAR widened, the
     fraction a DATETIME drops), and an optimistic delete finds it;
   - added rows come after the rows of the result, never among them;
   - under every sql_mode (ORACLE and others show no table options in SHOW
     CREATE TABLE) an INSERT array into an InnoDB table still goes as one
     statement, and one into a MyISAM table beside an InnoDB table named
     alike but for case set by set.
   - a database named with all three quotes holds tables named with a
     double quote, quotes and a backtick, 1e5, 123, desc and 9x (their
     columns named with quotes and 1e1), a procedure and a function of one
     name (parameters of every direction named with quotes) and a
     procedure without parameters beside a function of its name: under
     the default, ANSI, ORACLE, MSSQL, DB2 and ANSI_QUOTES modes, positioned
     operations, SQL_ATTR_MAX_ROWS, {call} and {? = call} with output
     parameters and the names in backticks, brackets and (under
     ANSI_QUOTES) double quotes, SQLProcedures with a row per routine and
     SQLProcedureColumns with each routine's parameters together, the
     database as current catalog; a table named with a leading blank
     beside the table without it, each catalog function answering for the
     one named;
   - a column named c\ in backquotes in every sql_mode, and in double
     quotes under ANSI_QUOTES, ANSI and ORACLE, followed by markers: the
     name ends at its closing quote and every marker after it is found.
   Usage: dm_names <connection string with database> <tag> */
#include <sql.h>
#include <sqlext.h>
#include <stdarg.h>
#include <stdlib.h>

#include "app_strings.h"

/* Names here go beyond ASCII (emoji among them): application strings are
   UTF-8 turned into the manager's width and back (app_strings.h), for this
   program's helpers and dm_tagged.h's alike. */
#define to_app app_text_from_utf8
#define from_app app_text_to_utf8

#include "dm_tagged.h"

static SQLHENV g_env = SQL_NULL_HENV;
static SQLHDBC g_other = SQL_NULL_HDBC;

static void states(SQLHSTMT st, char* out, size_t n) {
  out[0] = 0;
  for (SQLSMALLINT i = 1; i < 10; ++i) {
    app_char s[8], msg[512];
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (SQLGetDiagRecW(SQL_HANDLE_STMT, st, i, (SQLWCHAR*)s, &native, (SQLWCHAR*)msg, 512, &len) != SQL_SUCCESS)
      break;
    char st8[8], m[512];
    from_app(s, st8, sizeof st8);
    from_app(msg, m, sizeof m);
    size_t o = strlen(out);
    snprintf(out + o, n - o, "%s%s", o ? "," : "", st8);
    if (i == 1) fprintf(stderr, "      (%s %d %s)\n", st8, (int)native, m);
  }
}

/* "<rc>[:<states>]" of a call on st. */
static void expect_rc(const char* what, SQLHSTMT st, SQLRETURN r, const char* want) {
  char s[128], got[160];
  states(st, s, sizeof s);
  snprintf(got, sizeof got, "%d%s%s", (int)r, s[0] ? ":" : "", s);
  printf("    %s -> %s\n", what, got);
  CHECK(strcmp(got, want) == 0, "%s answered %s, not %s", what, got, want);
}

/* The first column of the first row of a query over the second connection. */
static void query_other(const char* sql, char* out, size_t n) {
  SQLHSTMT st = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_STMT, g_other, &st);
  query_text_on(st, sql, out, n);
}

static void expect_other(const char* what, const char* sql, const char* want) {
  char got[1024], t[1024];
  tagged(want, t, sizeof t);
  query_other(sql, got, sizeof got);
  printf("    %s: %s\n", what, got);
  CHECK(strcmp(got, t) == 0, "%s: the server holds %s, not %s", what, got, t);
}

enum { kMaxCols = 12, kWidth = 48, kRows = 2 };
static char g_buf[kMaxCols][kRows][kWidth];
static SQLLEN g_len[kMaxCols][kRows];
static SQLUSMALLINT g_status[kRows];
static SQLLEN g_bookmark[kRows];

/* A static cursor over sql, `cols` columns bound as text (column-wise, a
   rowset of `rows`), bookmarks bound when asked. */
static SQLHSTMT open_cursor(const char* sql, int cols, int rows, SQLULEN concurrency, int bookmarks) {
  SQLHSTMT st = new_stmt();
  SQLSetStmtAttrW(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0);
  SQLSetStmtAttrW(st, SQL_ATTR_CONCURRENCY, (SQLPOINTER)concurrency, 0);
  if (bookmarks) SQLSetStmtAttrW(st, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)SQL_UB_VARIABLE, 0);
  SQLSetStmtAttrW(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)(SQLULEN)rows, 0);
  SQLSetStmtAttrW(st, SQL_ATTR_ROW_STATUS_PTR, g_status, 0);
  SQLRETURN r = exec_on(st, sql);
  if (!SQL_SUCCEEDED(r)) expect_rc(sql, st, r, "0");
  for (int c = 0; c < cols; ++c)
    SQLBindCol(st, (SQLUSMALLINT)(c + 1), SQL_C_CHAR, g_buf[c], kWidth, g_len[c]);
  if (bookmarks) SQLBindCol(st, 0, SQL_C_VARBOOKMARK, g_bookmark, sizeof g_bookmark[0], NULL);
  return st;
}

static void put(int c, int row, const char* v) {
  snprintf(g_buf[c][row], kWidth, "%s", v);
  g_len[c][row] = SQL_NTS;
}

/* ---- a dotted table name beside a database of that name ---- */

static void case_dotted_table(void) {
  run_sql("CREATE TABLE dm_names_@.t (id INT PRIMARY KEY, v VARCHAR(10))");
  run_sql("INSERT INTO dm_names_@.t VALUES (1,'a'),(2,'b')");
  run_sql("CREATE TABLE `dm_names_@.t` (id INT PRIMARY KEY, v VARCHAR(10))");
  run_sql("INSERT INTO `dm_names_@.t` VALUES (1,'a'),(2,'b'),(3,'c')");
  SQLHSTMT st = open_cursor("SELECT id, v FROM `dm_names_@.t` ORDER BY id", 2, 1, SQL_CONCUR_VALUES, 0);
  SQLRETURN r = SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 1);
  CHECK(r == SQL_SUCCESS, "fetch: %d", (int)r);
  put(1, 0, "x");
  expect_rc("SQL_UPDATE of row 1", st, SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), "0");
  r = SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 2);
  CHECK(r == SQL_SUCCESS, "fetch 2: %d", (int)r);
  expect_rc("SQL_DELETE of row 2", st, SQLSetPos(st, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), "0");
  /* The deleted row has left the static cursor: row 3 is second now. */
  r = SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 2);
  CHECK(r == SQL_SUCCESS && strcmp(g_buf[0][0], "3") == 0, "fetch of row 3: %d %s", (int)r, g_buf[0][0]);
  expect_rc("SQL_REFRESH of row 3", st, SQLSetPos(st, 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE), "0");
  CHECK(strcmp(g_buf[1][0], "c") == 0, "row 3 refreshed as '%s'", g_buf[1][0]);
  put(0, 0, "4");
  put(1, 0, "d");
  expect_rc("SQL_ADD of (4,'d')", st, SQLBulkOperations(st, SQL_ADD), "0");
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  expect_other("the cursor's table", "SELECT GROUP_CONCAT(CONCAT_WS(':', id, v) ORDER BY id) FROM `dm_names_@.t`",
               "1:x,3:c,4:d");
  expect_other("table t of database dm_names_@",
               "SELECT GROUP_CONCAT(CONCAT_WS(':', id, v) ORDER BY id) FROM dm_names_@.t", "1:a,2:b");
}

/* ---- columns named null, true and current_date ---- */

static void case_literal_columns(void) {
  run_sql("CREATE TABLE dm_names_@.lit (id INT PRIMARY KEY, `null` VARCHAR(5), `true` INT, `current_date` "
          "VARCHAR(10))");
  run_sql("INSERT INTO dm_names_@.lit VALUES (1, 'a', 5, 'x'), (2, 'b', 6, 'y')");
  SQLHSTMT st = open_cursor("SELECT * FROM dm_names_@.lit ORDER BY id", 4, 1, SQL_CONCUR_VALUES, 0);
  SQLRETURN r = SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 2);
  CHECK(r == SQL_SUCCESS, "fetch 2: %d", (int)r);
  expect_rc("optimistic SQL_DELETE of row 2", st, SQLSetPos(st, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), "0");
  r = SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 1);
  CHECK(r == SQL_SUCCESS, "fetch 1: %d", (int)r);
  put(1, 0, "u");
  put(2, 0, "7");
  put(3, 0, "z");
  expect_rc("optimistic SQL_UPDATE of row 1", st, SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), "0");
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  expect_other("the table",
               "SELECT GROUP_CONCAT(CONCAT_WS(':', id, `null`, `true`, `current_date`) ORDER BY id) FROM dm_names_@.lit",
               "1:u:7:z");
}

/* ---- a table of names ---- */

/* Tables (in database dm_names_<tag>) and their columns, as the server
   names them. */
static const char* kTableNames[] = {"x.t", "a`b.t", "select", "order", "it's", "a b"};
static const char* kColumnNames[] = {"order", "key", "group", "default", "null", "true", "current_date",
                                     "it's",  "a b", "x.y",   "q`r"};
enum { kNameCols = 11 };

/* The name as one backtick-quoted identifier. */
static void ident(const char* name, char* out, size_t n) {
  size_t o = 0;
  out[o++] = '`';
  for (const char* p = name; *p && o + 3 < n; ++p) {
    out[o++] = *p;
    if (*p == '`') out[o++] = '`';
  }
  out[o++] = '`';
  out[o] = 0;
}

/* The table's rows on the server, read over the second connection. */
static void dump_names_table(const char* table, char* out, size_t n) {
  char sql[1024], c[64];
  size_t o = (size_t)snprintf(sql, sizeof sql, "SELECT GROUP_CONCAT(CONCAT_WS(':'");
  for (int k = 0; k < kNameCols; ++k) {
    ident(kColumnNames[k], c, sizeof c);
    o += (size_t)snprintf(sql + o, sizeof sql - o, ", %s", c);
  }
  char t[128];
  ident(table, t, sizeof t);
  ident(kColumnNames[0], c, sizeof c);
  snprintf(sql + o, sizeof sql - o, ") ORDER BY %s) FROM dm_names_@.%s", c, t);
  query_other(sql, out, n);
}

/* One row's values: the key, then texts and numbers by column. */
static void put_row(int row, int key, const char* text) {
  char v[32];
  snprintf(v, sizeof v, "%d", key);
  put(0, row, v);
  for (int k = 1; k < kNameCols; ++k) {
    if (k == 2 || k == 5 || k == 8 || k == 10)
      snprintf(v, sizeof v, "%d", key * 10 + k);
    else
      snprintf(v, sizeof v, "%s%d", text, k);
    put(k, row, v);
  }
}

static int count_rows(SQLHSTMT st) {
  int n = 0;
  while (SQL_SUCCEEDED(SQLFetch(st))) ++n;
  SQLFreeStmt(st, SQL_CLOSE);
  return n;
}

static void expect_catalog(const char* mode, const char* what, SQLHSTMT st, SQLRETURN r, int want) {
  char label[256];
  snprintf(label, sizeof label, "%s %s", mode, what);
  if (!SQL_SUCCEEDED(r)) {
    expect_rc(label, st, r, "0");
    SQLFreeStmt(st, SQL_CLOSE);
    return;
  }
  const int n = count_rows(st);
  printf("    %s: %d row(s)\n", label, n);
  CHECK(n == want, "%s: %d rows, not %d", label, n, want);
}

static void catalog_functions(const char* mode, const char* table) {
  static app_char cat[128], tab[128], col[64], proc[64];
  char db[64];
  tagged("dm_names_@", db, sizeof db);
  to_app(db, cat);
  to_app(table, tab);
  to_app(kColumnNames[4], col);
  to_app("p.q`r", proc);
  SQLHSTMT st = new_stmt();
  SQLWCHAR* c = (SQLWCHAR*)cat;
  SQLWCHAR* t = (SQLWCHAR*)tab;
  char what[160];
  snprintf(what, sizeof what, "SQLTables(%s)", table);
  expect_catalog(mode, what, st, SQLTablesW(st, c, SQL_NTS, NULL, 0, t, SQL_NTS, NULL, 0), 1);
  snprintf(what, sizeof what, "SQLColumns(%s)", table);
  expect_catalog(mode, what, st, SQLColumnsW(st, c, SQL_NTS, NULL, 0, t, SQL_NTS, NULL, 0), kNameCols);
  snprintf(what, sizeof what, "SQLColumns(%s, null)", table);
  expect_catalog(mode, what, st, SQLColumnsW(st, c, SQL_NTS, NULL, 0, t, SQL_NTS, (SQLWCHAR*)col, SQL_NTS), 1);
  snprintf(what, sizeof what, "SQLPrimaryKeys(%s)", table);
  expect_catalog(mode, what, st, SQLPrimaryKeysW(st, c, SQL_NTS, NULL, 0, t, SQL_NTS), 1);
  snprintf(what, sizeof what, "SQLStatistics(%s)", table);
  expect_catalog(mode, what, st, SQLStatisticsW(st, c, SQL_NTS, NULL, 0, t, SQL_NTS, SQL_INDEX_UNIQUE, SQL_QUICK),
                 2);
  snprintf(what, sizeof what, "SQLSpecialColumns(%s)", table);
  expect_catalog(mode, what, st,
                 SQLSpecialColumnsW(st, SQL_BEST_ROWID, c, SQL_NTS, NULL, 0, t, SQL_NTS, SQL_SCOPE_SESSION,
                                    SQL_NULLABLE),
                 1);
  snprintf(what, sizeof what, "SQLForeignKeys(%s)", table);
  expect_catalog(mode, what, st, SQLForeignKeysW(st, c, SQL_NTS, NULL, 0, t, SQL_NTS, NULL, 0, NULL, 0, NULL, 0), 0);
  snprintf(what, sizeof what, "SQLTablePrivileges(%s)", table);
  SQLRETURN r = SQLTablePrivilegesW(st, c, SQL_NTS, NULL, 0, t, SQL_NTS);
  if (!SQL_SUCCEEDED(r)) expect_rc(what, st, r, "0");
  SQLFreeStmt(st, SQL_CLOSE);
  snprintf(what, sizeof what, "SQLColumnPrivileges(%s)", table);
  r = SQLColumnPrivilegesW(st, c, SQL_NTS, NULL, 0, t, SQL_NTS, (SQLWCHAR*)col, SQL_NTS);
  if (!SQL_SUCCEEDED(r)) expect_rc(what, st, r, "0");
  SQLFreeStmt(st, SQL_CLOSE);
  expect_catalog(mode, "SQLProcedures(p.q`r)", st, SQLProceduresW(st, c, SQL_NTS, NULL, 0, (SQLWCHAR*)proc, SQL_NTS),
                 1);
  expect_catalog(mode, "SQLProcedureColumns(p.q`r)", st,
                 SQLProcedureColumnsW(st, c, SQL_NTS, NULL, 0, (SQLWCHAR*)proc, SQL_NTS, NULL, 0), 1);
  expect_catalog(mode, "SQLProcedures(all)", st, SQLProceduresW(st, c, SQL_NTS, NULL, 0, NULL, 0), 2);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

static void names_table(const char* mode, const char* table) {
  char t[128], sql[2048], c[64];
  ident(table, t, sizeof t);
  size_t o = (size_t)snprintf(sql, sizeof sql, "DROP TABLE IF EXISTS dm_names_@.%s", t);
  run_sql(sql);
  o = (size_t)snprintf(sql, sizeof sql, "CREATE TABLE dm_names_@.%s (", t);
  for (int k = 0; k < kNameCols; ++k) {
    ident(kColumnNames[k], c, sizeof c);
    const int number = k == 0 || k == 2 || k == 5 || k == 8 || k == 10;
    o += (size_t)snprintf(sql + o, sizeof sql - o, "%s%s %s", k ? ", " : "", c,
                          k == 0 ? "INT PRIMARY KEY" : number ? "INT" : "VARCHAR(20)");
  }
  snprintf(sql + o, sizeof sql - o, ", UNIQUE (%s)) ENGINE=InnoDB", "`a b`");
  run_sql(sql);
  snprintf(sql, sizeof sql, "SELECT * FROM dm_names_@.%s ORDER BY 1", t);

  /* Three rows, added through the cursor (SQL_ADD of a rowset of two and
     one more). */
  SQLHSTMT st = open_cursor(sql, kNameCols, 2, SQL_CONCUR_VALUES, 1);
  char what[256];
  put_row(0, 1, "a");
  put_row(1, 2, "b");
  snprintf(what, sizeof what, "%s %s: SQL_ADD of rows 1 and 2", mode, table);
  expect_rc(what, st, SQLBulkOperations(st, SQL_ADD), "0");
  SQLSetStmtAttrW(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0);
  put_row(0, 3, "c");
  snprintf(what, sizeof what, "%s %s: SQL_ADD of row 3", mode, table);
  expect_rc(what, st, SQLBulkOperations(st, SQL_ADD), "0");
  SQLFreeHandle(SQL_HANDLE_STMT, st);

  st = open_cursor(sql, kNameCols, 1, SQL_CONCUR_VALUES, 1);
  SQLRETURN r = SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 1);
  CHECK(r == SQL_SUCCESS, "fetch 1: %d", (int)r);
  put(4, 0, "u4");
  put(1, 0, "u1");
  snprintf(what, sizeof what, "%s %s: SQL_UPDATE of row 1", mode, table);
  expect_rc(what, st, SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), "0");
  r = SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 2);
  CHECK(r == SQL_SUCCESS && strcmp(g_buf[0][0], "2") == 0, "fetch of row 2: %d %s", (int)r, g_buf[0][0]);
  snprintf(what, sizeof what, "%s %s: SQL_DELETE of row 2", mode, table);
  expect_rc(what, st, SQLSetPos(st, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), "0");
  /* The deleted row has left the static cursor: row 3 is second now. */
  r = SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 2);
  CHECK(r == SQL_SUCCESS && strcmp(g_buf[0][0], "3") == 0, "fetch of row 3: %d %s", (int)r, g_buf[0][0]);
  const SQLLEN third = g_bookmark[0];
  snprintf(what, sizeof what, "%s %s: SQL_REFRESH of row 3", mode, table);
  expect_rc(what, st, SQLSetPos(st, 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE), "0");
  CHECK(strcmp(g_buf[4][0], "c4") == 0, "row 3 refreshed: '%s'", g_buf[4][0]);
  put_row(0, 4, "d");
  snprintf(what, sizeof what, "%s %s: SQL_ADD of row 4", mode, table);
  expect_rc(what, st, SQLBulkOperations(st, SQL_ADD), "0");
  /* By bookmark: row 3 updated, fetched, row 1 deleted. */
  r = SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 1);
  CHECK(r == SQL_SUCCESS && strcmp(g_buf[0][0], "1") == 0, "fetch of row 1: %d %s", (int)r, g_buf[0][0]);
  const SQLLEN first = g_bookmark[0];
  g_bookmark[0] = third;
  put_row(0, 3, "e");
  snprintf(what, sizeof what, "%s %s: SQL_UPDATE_BY_BOOKMARK of row 3", mode, table);
  expect_rc(what, st, SQLBulkOperations(st, SQL_UPDATE_BY_BOOKMARK), "0");
  g_bookmark[0] = third;
  put(4, 0, "");
  snprintf(what, sizeof what, "%s %s: SQL_FETCH_BY_BOOKMARK of row 3", mode, table);
  expect_rc(what, st, SQLBulkOperations(st, SQL_FETCH_BY_BOOKMARK), "0");
  CHECK(strcmp(g_buf[4][0], "e4") == 0, "row 3 fetched by bookmark: '%s'", g_buf[4][0]);
  g_bookmark[0] = first;
  snprintf(what, sizeof what, "%s %s: SQL_DELETE_BY_BOOKMARK of row 1", mode, table);
  expect_rc(what, st, SQLBulkOperations(st, SQL_DELETE_BY_BOOKMARK), "0");
  SQLFreeHandle(SQL_HANDLE_STMT, st);

  char got[1024];
  dump_names_table(table, got, sizeof got);
  static const char* want = "3:e1:32:e3:e4:35:e6:e7:38:e9:40,4:d1:42:d3:d4:45:d6:d7:48:d9:50";
  printf("    %s %s: the table holds %s\n", mode, table, got);
  CHECK(strcmp(got, want) == 0, "%s %s: the table holds %s, not %s", mode, table, got, want);
  catalog_functions(mode, table);
}

/* The sql_modes every statement the driver writes itself runs under: the
   default, the compound modes and single modes that change how the server
   reads a statement's text or stores its values. */
static const char* kModes[] = {"",
                               "ANSI",
                               "ORACLE",
                               "NO_BACKSLASH_ESCAPES",
                               "MSSQL",
                               "DB2",
                               "POSTGRESQL",
                               "MAXDB",
                               "PIPES_AS_CONCAT",
                               "IGNORE_SPACE",
                               "HIGH_NOT_PRECEDENCE",
                               "ONLY_FULL_GROUP_BY",
                               "PAD_CHAR_TO_FULL_LENGTH",
                               "EMPTY_STRING_IS_NULL",
                               "NO_AUTO_VALUE_ON_ZERO",
                               "STRICT_ALL_TABLES,NO_ZERO_DATE,NO_ZERO_IN_DATE,ERROR_FOR_DIVISION_BY_ZERO",
                               "TIME_ROUND_FRACTIONAL",
                               "SIMULTANEOUS_ASSIGNMENT",
                               "REAL_AS_FLOAT"};
enum { kModeCount = sizeof kModes / sizeof kModes[0] };

static void set_mode(const char* mode) {
  char sql[256];
  snprintf(sql, sizeof sql, "SET SESSION sql_mode = '%s'", mode);
  run_sql(sql);
}

static const char* mode_label(const char* mode) { return mode[0] ? mode : "default"; }
static int mode_is_default(const char* label) { return strcmp(label, "default") == 0; }

/* ---- typed rows through the cursor ---- */

/* A row of the typed table as the server shows it in this session's mode,
   or the cursor's current row in the same form. */
static const char kTypedRow[] = "CONCAT_WS('|', id, IFNULL(c, 'NULL'), d, r, IFNULL(e, 'NULL'))";

static void cursor_row(char* out, size_t n) {
  snprintf(out, n, "%s|%s|%s|%s|%s", g_buf[0][0], g_len[1][0] == SQL_NULL_DATA ? "NULL" : g_buf[1][0],
           g_buf[2][0], g_buf[3][0], g_len[4][0] == SQL_NULL_DATA ? "NULL" : g_buf[4][0]);
}

static void expect_cursor_as_stored(const char* what, const char* id) {
  char cursor[256], stored[256], sql[256];
  cursor_row(cursor, sizeof cursor);
  snprintf(sql, sizeof sql, "SELECT %s FROM dm_names_@.ty WHERE id = %s", kTypedRow, id);
  query_text(sql, stored, sizeof stored);
  printf("    %s: the cursor shows %s, the server holds %s\n", what, cursor, stored);
  CHECK(strcmp(cursor, stored) == 0, "%s: the cursor shows %s, the server holds %s", what, cursor, stored);
}

/* An auto-increment key, CHAR padded or not, a DATETIME with a fraction to
   round or cut, a REAL and an empty text: SQL_ADD with a key of 0 and of
   NULL, the added rows read back as stored, optimistic updates and deletes
   that find their rows by value, refresh. */
static void typed_rows(const char* mode) {
  const char* label = mode_label(mode);
  char what[256];
  run_sql("DROP TABLE IF EXISTS dm_names_@.ty");
  run_sql("CREATE TABLE dm_names_@.ty (id INT AUTO_INCREMENT PRIMARY KEY, c CHAR(6), d DATETIME(2), r DOUBLE, "
          "e VARCHAR(5), u DATETIME DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP)");
  run_sql("INSERT INTO dm_names_@.ty (id, c, d, r, e) VALUES (5, 'ab', '2024-01-02 03:04:05.67', 1.5, 'x')");
  SQLHSTMT st = open_cursor("SELECT id, c, d, r, e FROM dm_names_@.ty ORDER BY id", 5, 1, SQL_CONCUR_VALUES, 0);
  SQLRETURN r = SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 1);
  CHECK(r == SQL_SUCCESS, "%s fetch 1: %d", label, (int)r);
  expect_cursor_as_stored(label, "5");
  put(4, 0, "y");
  snprintf(what, sizeof what, "%s typed: SQL_UPDATE of row 1", label);
  expect_rc(what, st, SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), "0");
  snprintf(what, sizeof what, "%s typed: SQL_REFRESH of row 1", label);
  expect_rc(what, st, SQLSetPos(st, 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE), "0");
  expect_cursor_as_stored(label, "5");
  /* Key 0: a new number, or 0 itself under NO_AUTO_VALUE_ON_ZERO. */
  put(0, 0, "0");
  put(1, 0, "cd");
  put(2, 0, "2024-05-06 07:08:09.999");
  put(3, 0, "2.25");
  put(4, 0, "");
  snprintf(what, sizeof what, "%s typed: SQL_ADD with key 0", label);
  expect_rc(what, st, SQLBulkOperations(st, SQL_ADD), "0");
  /* Key NULL: a new number. */
  put(0, 0, "");
  g_len[0][0] = SQL_NULL_DATA;
  put(1, 0, "ef");
  put(4, 0, "z");
  snprintf(what, sizeof what, "%s typed: SQL_ADD with key NULL", label);
  expect_rc(what, st, SQLBulkOperations(st, SQL_ADD), "0");
  char ids[64], want[64];
  query_text("SELECT GROUP_CONCAT(id ORDER BY id) FROM dm_names_@.ty", ids, sizeof ids);
  snprintf(want, sizeof want, "%s", strcmp(mode, "NO_AUTO_VALUE_ON_ZERO") == 0 ? "0,5,6" : "5,6,7");
  printf("    %s typed: keys %s\n", label, ids);
  CHECK(strcmp(ids, want) == 0, "%s: keys %s, not %s", label, ids, want);
  /* The added rows in the cursor as stored. */
  const char* added[2] = {strcmp(mode, "NO_AUTO_VALUE_ON_ZERO") == 0 ? "0" : "6",
                          strcmp(mode, "NO_AUTO_VALUE_ON_ZERO") == 0 ? "6" : "7"};
  for (int i = 0; i < 2; ++i) {
    r = SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 2 + i);
    CHECK(r == SQL_SUCCESS, "%s added row %d: %d", label, i, (int)r);
    snprintf(what, sizeof what, "%s added row %d", label, i + 1);
    expect_cursor_as_stored(what, added[i]);
  }
  /* Optimistic: the first added row updated, the second deleted, by value. */
  r = SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 2);
  put(1, 0, "gh");
  snprintf(what, sizeof what, "%s typed: SQL_UPDATE of the first added row", label);
  expect_rc(what, st, SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), "0");
  r = SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 3);
  snprintf(what, sizeof what, "%s typed: SQL_DELETE of the second added row", label);
  expect_rc(what, st, SQLSetPos(st, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), "0");
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  query_text("SELECT GROUP_CONCAT(CONCAT_WS(':', id, RTRIM(c)) ORDER BY id) FROM dm_names_@.ty", ids, sizeof ids);
  snprintf(want, sizeof want, "%s", strcmp(mode, "NO_AUTO_VALUE_ON_ZERO") == 0 ? "0:gh,5:ab" : "5:ab,6:gh");
  printf("    %s typed: the table holds %s\n", label, ids);
  CHECK(strstr(ids, want) == ids, "%s: the table holds %s, not %s", label, ids, want);
}

/* ---- escapes, SQLNativeSql and the connection's own statements ---- */

static const char kEscapes[] =
    "SELECT CONCAT_WS('|', {fn CONCAT('a', 'b')}, {fn LENGTH('ab  ')}, {d '2024-01-02'}, "
    "{ts '2024-01-02 03:04:05'}, {t '03:04:05'}, {fn CONVERT('1.5', SQL_REAL)}, {fn CONVERT(7, SQL_VARCHAR)}, "
    "{fn CONVERT('2024-01-02', SQL_DATE)}, {fn CONVERT(2.5, SQL_INTEGER)}, "
    "{fn TIMESTAMPDIFF(SQL_TSI_DAY, {d '2024-01-01'}, {d '2024-01-03'})}, {fn UCASE('x')}, "
    "{fn SUBSTRING ('abcd', 2, 2)}, {fn LEFT('abc', 2)}, {fn IFNULL(NULL, 3)}, {fn CHAR(65)}, "
    "{fn LOCATE('b', 'abc')}, {fn MOD(7, 3)}, {fn DAYOFWEEK({d '2024-01-07'})}, {fn NOW ()} IS NOT NULL, "
    "'a_b' LIKE 'a!_b' {escape '!'}, 'axb' LIKE 'a!_b' {escape '!'}, "
    "(SELECT COUNT(*) FROM {oj dm_names_@.j1 LEFT OUTER JOIN dm_names_@.j2 ON j1.id = j2.id}))";
static const char kEscapesWant[] =
    "ab|2|2024-01-02|2024-01-02 03:04:05|03:04:05|1.5|7|2024-01-02|3|2|X|bc|ab|3|A|2|1|1|1|1|0|2";

static void escapes(const char* mode) {
  const char* label = mode_label(mode);
  char got[512], what[256];
  query_text(kEscapes, got, sizeof got);
  printf("    %s escapes: %s\n", label, got);
  CHECK(strcmp(got, kEscapesWant) == 0, "%s escapes: %s, not %s", label, got, kEscapesWant);
  /* SQLNativeSql's text runs as the same statement. */
  static app_char in[2048], out[2048];
  char t[2048], native[2048];
  tagged(kEscapes, t, sizeof t);
  to_app(t, in);
  SQLINTEGER len = 0;
  SQLRETURN r = SQLNativeSqlW(g_dbc, (SQLWCHAR*)in, SQL_NTS, (SQLWCHAR*)out, 2048, &len);
  CHECK(r == SQL_SUCCESS, "%s SQLNativeSql: %d", label, (int)r);
  from_app(out, native, sizeof native);
  query_text(native, got, sizeof got);
  CHECK(strcmp(got, kEscapesWant) == 0, "%s SQLNativeSql's text %s gives %s", label, native, got);
  /* {call} and {? = call}. */
  SQLHSTMT st = new_stmt();
  snprintf(what, sizeof what, "%s {call p.q`r(4)}", label);
  SQLRETURN rc = exec_on(st, "{call dm_names_@.`p.q``r`(4)}");
  if (!SQL_SUCCEEDED(rc)) expect_rc(what, st, rc, "0");
  char v[32] = "";
  SQLLEN ind = 0;
  if (SQL_SUCCEEDED(rc) && SQLFetch(st) == SQL_SUCCESS) SQLGetData(st, 1, SQL_C_CHAR, v, sizeof v, &ind);
  CHECK(strcmp(v, "4") == 0, "%s: {call} answered '%s'", what, v);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  st = new_stmt();
  static SQLINTEGER ret, arg = 20;
  static SQLLEN retInd, argInd;
  ret = 0;
  SQLBindParameter(st, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &ret, 0, &retInd);
  SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &arg, 0, &argInd);
  snprintf(what, sizeof what, "%s {? = call f(?)}", label);
  expect_rc(what, st, exec_on(st, "{? = call dm_names_@.`f g`(?)}"), "0");
  CHECK(ret == 21, "%s: {? = call} answered %d", label, (int)ret);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* Autocommit, isolation, read-only, the current catalog and the row limit:
   statements the connection writes for its attributes. */
static void attributes(const char* mode) {
  const char* label = mode_label(mode);
  char got[256], db[128];
  SQLRETURN r = SQLSetConnectAttrW(g_dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0);
  CHECK(r == SQL_SUCCESS, "%s autocommit off: %d", label, (int)r);
  run_sql("INSERT INTO dm_names_@.j1 VALUES (100)");
  r = SQLEndTran(SQL_HANDLE_DBC, g_dbc, SQL_ROLLBACK);
  CHECK(r == SQL_SUCCESS, "%s rollback: %d", label, (int)r);
  r = SQLSetConnectAttrW(g_dbc, SQL_ATTR_TXN_ISOLATION, (SQLPOINTER)SQL_TXN_SERIALIZABLE, 0);
  CHECK(r == SQL_SUCCESS, "%s isolation: %d", label, (int)r);
  r = SQLSetConnectAttrW(g_dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
  CHECK(r == SQL_SUCCESS, "%s autocommit on: %d", label, (int)r);
  query_text("SELECT CONCAT_WS('|', COUNT(*), (SELECT VARIABLE_VALUE FROM information_schema.SESSION_VARIABLES "
             "WHERE VARIABLE_NAME = 'TX_ISOLATION'), (SELECT VARIABLE_VALUE FROM information_schema.SESSION_VARIABLES "
             "WHERE VARIABLE_NAME = 'AUTOCOMMIT')) FROM dm_names_@.j1",
             got, sizeof got);
  printf("    %s attributes: %s\n", label, got);
  CHECK(strcmp(got, "2|SERIALIZABLE|ON") == 0, "%s: rows, isolation, autocommit are %s", label, got);
  SQLSetConnectAttrW(g_dbc, SQL_ATTR_TXN_ISOLATION, (SQLPOINTER)SQL_TXN_REPEATABLE_READ, 0);
  r = SQLSetConnectAttrW(g_dbc, SQL_ATTR_ACCESS_MODE, (SQLPOINTER)SQL_MODE_READ_ONLY, 0);
  CHECK(r == SQL_SUCCESS, "%s read-only: %d", label, (int)r);
  /* Statements run in read-only transactions: a write is refused. */
  SQLHSTMT ro = new_stmt();
  r = exec_on(ro, "INSERT INTO dm_names_@.j1 VALUES (101)");
  CHECK(r == SQL_ERROR, "%s: an INSERT while read-only answered %d", label, (int)r);
  SQLFreeHandle(SQL_HANDLE_STMT, ro);
  SQLSetConnectAttrW(g_dbc, SQL_ATTR_ACCESS_MODE, (SQLPOINTER)SQL_MODE_READ_WRITE, 0);
  /* The catalog: a database named with a dot, and back. */
  static app_char cat[128];
  SQLINTEGER len = 0;
  query_text("SELECT DATABASE()", db, sizeof db);
  tagged("dm_names_@.c", got, sizeof got);
  to_app(got, cat);
  r = SQLSetConnectAttrW(g_dbc, SQL_ATTR_CURRENT_CATALOG, cat, SQL_NTS);
  CHECK(r == SQL_SUCCESS, "%s current catalog %s: %d", label, got, (int)r);
  char now[128];
  query_text("SELECT DATABASE()", now, sizeof now);
  CHECK(strcmp(now, got) == 0, "%s: the database is %s, not %s", label, now, got);
  r = SQLGetConnectAttrW(g_dbc, SQL_ATTR_CURRENT_CATALOG, cat, sizeof cat, &len);
  from_app(cat, now, sizeof now);
  CHECK(r == SQL_SUCCESS && strcmp(now, got) == 0, "%s: SQL_ATTR_CURRENT_CATALOG reads %s", label, now);
  to_app(db, cat);
  SQLSetConnectAttrW(g_dbc, SQL_ATTR_CURRENT_CATALOG, cat, SQL_NTS);
  /* The row limit. */
  SQLHSTMT st = new_stmt();
  SQLSetStmtAttrW(st, SQL_ATTR_MAX_ROWS, (SQLPOINTER)1, 0);
  r = exec_on(st, "SELECT id FROM dm_names_@.j1");
  CHECK(SQL_SUCCEEDED(r), "%s: a query with SQL_ATTR_MAX_ROWS 1: %d", label, (int)r);
  const int n = count_rows(st);
  CHECK(n == 1, "%s: SQL_ATTR_MAX_ROWS 1 gave %d rows", label, n);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  st = new_stmt();
  r = SQLGetTypeInfoW(st, SQL_ALL_TYPES);
  if (!SQL_SUCCEEDED(r)) {
    char w[128];
    snprintf(w, sizeof w, "%s SQLGetTypeInfo", label);
    expect_rc(w, st, r, "0");
  } else {
    static int types = -1;
    const int t = count_rows(st);
    if (types < 0) types = t;
    CHECK(t == types && t > 20, "%s: SQLGetTypeInfo gave %d rows, not %d", label, t, types);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* ---- catalog results alike in every mode ---- */

/* A catalog result as text: every column of every row. */
static void digest(SQLHSTMT st, SQLRETURN r, char* out, size_t n) {
  out[0] = 0;
  if (!SQL_SUCCEEDED(r)) {
    char s[128];
    states(st, s, sizeof s);
    snprintf(out, n, "error %d %s", (int)r, s);
    SQLFreeStmt(st, SQL_CLOSE);
    return;
  }
  SQLSMALLINT cols = 0;
  SQLNumResultCols(st, &cols);
  size_t o = 0;
  while (SQL_SUCCEEDED(SQLFetch(st))) {
    for (SQLSMALLINT c = 1; c <= cols; ++c) {
      char v[256] = "";
      SQLLEN ind = 0;
      SQLGetData(st, (SQLUSMALLINT)c, SQL_C_CHAR, v, sizeof v, &ind);
      o += (size_t)snprintf(out + o, o < n ? n - o : 0, "%s%s", c > 1 ? "|" : "", ind == SQL_NULL_DATA ? "NULL" : v);
      if (o >= n) o = n - 1;
    }
    o += (size_t)snprintf(out + o, o < n ? n - o : 0, "\n");
    if (o >= n) o = n - 1;
  }
  SQLFreeStmt(st, SQL_CLOSE);
}

enum { kDigests = 13, kDigestSize = 16384 };
static char g_digest[kDigests][kDigestSize];

/* Each catalog function's whole result in this mode, the same as in the
   default mode (the first). */
static void catalog_alike(const char* mode) {
  static app_char cat[64], ty[8], j1[8], pq[16], fg[16];
  static char got[kDigestSize];
  char db[64];
  tagged("dm_names_@", db, sizeof db);
  to_app(db, cat);
  to_app("ty", ty);
  to_app("j1", j1);
  to_app("p.q`r", pq);
  to_app("f g", fg);
  SQLWCHAR* c = (SQLWCHAR*)cat;
  SQLHSTMT st = new_stmt();
  static const char* names[kDigests] = {"SQLTables",          "SQLColumns",        "SQLStatistics",
                                        "SQLPrimaryKeys",     "SQLSpecialColumns", "SQLForeignKeys",
                                        "SQLProcedures",      "SQLProcedureColumns(p)", "SQLProcedureColumns(f)",
                                        "SQLTablePrivileges", "SQLColumnPrivileges", "SQLGetTypeInfo",
                                        "SQLSpecialColumns(SQL_ROWVER)"};
  for (int k = 0; k < kDigests; ++k) {
    SQLRETURN r;
    switch (k) {
      case 0: r = SQLTablesW(st, c, SQL_NTS, NULL, 0, (SQLWCHAR*)ty, SQL_NTS, NULL, 0); break;
      case 1: r = SQLColumnsW(st, c, SQL_NTS, NULL, 0, (SQLWCHAR*)ty, SQL_NTS, NULL, 0); break;
      case 2: r = SQLStatisticsW(st, c, SQL_NTS, NULL, 0, (SQLWCHAR*)ty, SQL_NTS, SQL_INDEX_ALL, SQL_QUICK); break;
      case 3: r = SQLPrimaryKeysW(st, c, SQL_NTS, NULL, 0, (SQLWCHAR*)ty, SQL_NTS); break;
      case 4:
        r = SQLSpecialColumnsW(st, SQL_BEST_ROWID, c, SQL_NTS, NULL, 0, (SQLWCHAR*)ty, SQL_NTS, SQL_SCOPE_SESSION,
                               SQL_NULLABLE);
        break;
      case 5: r = SQLForeignKeysW(st, c, SQL_NTS, NULL, 0, (SQLWCHAR*)j1, SQL_NTS, NULL, 0, NULL, 0, NULL, 0); break;
      case 6: r = SQLProceduresW(st, c, SQL_NTS, NULL, 0, NULL, 0); break;
      case 7: r = SQLProcedureColumnsW(st, c, SQL_NTS, NULL, 0, (SQLWCHAR*)pq, SQL_NTS, NULL, 0); break;
      case 8: r = SQLProcedureColumnsW(st, c, SQL_NTS, NULL, 0, (SQLWCHAR*)fg, SQL_NTS, NULL, 0); break;
      case 9: r = SQLTablePrivilegesW(st, c, SQL_NTS, NULL, 0, (SQLWCHAR*)ty, SQL_NTS); break;
      case 10: r = SQLColumnPrivilegesW(st, c, SQL_NTS, NULL, 0, (SQLWCHAR*)ty, SQL_NTS, NULL, 0); break;
      case 11: r = SQLGetTypeInfoW(st, SQL_ALL_TYPES); break;
      default:
        r = SQLSpecialColumnsW(st, SQL_ROWVER, c, SQL_NTS, NULL, 0, (SQLWCHAR*)ty, SQL_NTS, SQL_SCOPE_SESSION,
                               SQL_NULLABLE);
        break;
    }
    digest(st, r, got, sizeof got);
    static int seen[kDigests];
    if (!seen[k]) {
      /* The default mode's answer: rows, but for column privileges (none
         granted). */
      seen[k] = 1;
      snprintf(g_digest[k], kDigestSize, "%s", got);
      CHECK(strncmp(got, "error", 5) != 0 && (got[0] || k == 10), "%s %s: %s", mode, names[k], got);
      continue;
    }
    if (strcmp(got, g_digest[k]) != 0) {
      printf("    %s %s:\n%s    the default mode's:\n%s", mode, names[k], got, g_digest[k]);
      CHECK(0, "%s: %s answers otherwise than under the default mode", mode, names[k]);
    }
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

static void case_names(void) {
  run_sql("CREATE PROCEDURE dm_names_@.`p.q``r`(IN `null` INT) SELECT `null`");
  run_sql("CREATE FUNCTION dm_names_@.`f g`(`x` INT) RETURNS INT DETERMINISTIC RETURN `x` + 1");
  run_sql("CREATE TABLE dm_names_@.j1 (id INT PRIMARY KEY) ENGINE=InnoDB");
  run_sql("CREATE TABLE dm_names_@.j2 (id INT PRIMARY KEY)");
  run_sql("INSERT INTO dm_names_@.j1 VALUES (1), (2)");
  run_sql("CREATE TABLE dm_names_@.fk (id INT PRIMARY KEY, j INT, FOREIGN KEY (j) REFERENCES dm_names_@.j1 (id)) "
          "ENGINE=InnoDB");
  run_sql("CREATE DATABASE `dm_names_@.c`");
  for (size_t m = 0; m < kModeCount; ++m) {
    set_mode(kModes[m]);
    const char* mode = mode_label(kModes[m]);
    for (size_t i = 0; i < sizeof kTableNames / sizeof kTableNames[0]; ++i) names_table(mode, kTableNames[i]);
    typed_rows(kModes[m]);
    catalog_alike(mode);
    escapes(kModes[m]);
    attributes(kModes[m]);
  }
  run_sql("SET SESSION sql_mode = DEFAULT");
  run_sql("DROP DATABASE `dm_names_@.c`");
}

/* ---- names beyond the reserved words ---- */

/* Database dm_names_<tag>.é€ (a dot and characters beyond ASCII) holds
   tables named with 64 characters, with characters beyond ASCII, with the
   pattern characters % and _ and a backslash (beside a table those match
   as wildcards), and two names that differ in case only; each has a
   column of 64 characters and one beyond ASCII. */
static const char kKindsDb[] = "dm_names_@.\xC3\xA9\xE2\x82\xAC";
static const char kLong[] = "l.n_xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx";
static const char kLongCol[] = "c%_\\xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx";
static const char kWideCol[] = "\xC3\xA7\xE2\x82\xAC";
static const char* kKindTables[] = {kLong, "Ab", "ab", "a%b_c\\d", "\xC3\xA9\xE2\x82\xAC\xC3\xBC"};
enum { kKindCount = sizeof kKindTables / sizeof kKindTables[0] };

/* A name as a catalog pattern: %, _ and the escape character escaped. */
static void pattern_of(const char* name, const char* esc, char* out, size_t n) {
  size_t o = 0;
  for (const char* p = name; *p && o + 3 < n; ++p) {
    if (*p == '%' || *p == '_' || *p == esc[0]) out[o++] = esc[0];
    out[o++] = *p;
  }
  out[o] = 0;
}

/* The rows of a catalog result, and its first row's column col as text. */
static int catalog_rows(SQLHSTMT st, SQLRETURN r, int col, char* first, size_t n) {
  first[0] = 0;
  if (!SQL_SUCCEEDED(r)) {
    expect_rc("catalog function", st, r, "0");
    SQLFreeStmt(st, SQL_CLOSE);
    return -1;
  }
  int rows = 0;
  while (SQL_SUCCEEDED(SQLFetch(st))) {
    if (rows++ == 0 && col > 0) {
      static app_char v[256];
      SQLLEN ind = 0;
      SQLGetData(st, (SQLUSMALLINT)col, SQL_C_WCHAR, v, sizeof v, &ind);
      if (ind != SQL_NULL_DATA) from_app(v, first, n);
    }
  }
  SQLFreeStmt(st, SQL_CLOSE);
  return rows;
}

static void expect_rows(const char* mode, const char* what, const char* name, int got, int want, const char* first,
                        const char* wantFirst) {
  printf("    %s %s(%s): %d row(s) %s\n", mode, what, name, got, first);
  CHECK(got == want, "%s %s(%s): %d rows, not %d", mode, what, name, got, want);
  if (wantFirst) CHECK(strcmp(first, wantFirst) == 0, "%s %s(%s) names %s", mode, what, name, first);
}

static void kinds_catalog(const char* mode, const char* table, const char* esc) {
  static app_char cat[256], tab[256], tabPat[256], col[256];
  char db[128], pat[256], colPat[256], first[256];
  tagged(kKindsDb, db, sizeof db);
  pattern_of(table, esc, pat, sizeof pat);
  pattern_of(kLongCol, esc, colPat, sizeof colPat);
  to_app(db, cat);
  to_app(table, tab);
  to_app(pat, tabPat);
  to_app(colPat, col);
  SQLWCHAR* c = (SQLWCHAR*)cat;
  SQLWCHAR* t = (SQLWCHAR*)tab;
  SQLWCHAR* tp = (SQLWCHAR*)tabPat;
  SQLHSTMT st = new_stmt();
  int n = catalog_rows(st, SQLTablesW(st, c, SQL_NTS, NULL, 0, tp, SQL_NTS, NULL, 0), 3, first, sizeof first);
  expect_rows(mode, "SQLTables", table, n, 1, first, table);
  n = catalog_rows(st, SQLTablesW(st, c, SQL_NTS, NULL, 0, tp, SQL_NTS, NULL, 0), 1, first, sizeof first);
  expect_rows(mode, "SQLTables' catalog", table, n, 1, first, db);
  n = catalog_rows(st, SQLColumnsW(st, c, SQL_NTS, NULL, 0, tp, SQL_NTS, NULL, 0), 3, first, sizeof first);
  expect_rows(mode, "SQLColumns", table, n, 3, first, table);
  n = catalog_rows(st, SQLColumnsW(st, c, SQL_NTS, NULL, 0, tp, SQL_NTS, (SQLWCHAR*)col, SQL_NTS), 4, first,
                   sizeof first);
  expect_rows(mode, "SQLColumns of the long column", table, n, 1, first, kLongCol);
  n = catalog_rows(st, SQLPrimaryKeysW(st, c, SQL_NTS, NULL, 0, t, SQL_NTS), 3, first, sizeof first);
  expect_rows(mode, "SQLPrimaryKeys", table, n, 1, first, table);
  n = catalog_rows(st, SQLStatisticsW(st, c, SQL_NTS, NULL, 0, t, SQL_NTS, SQL_INDEX_UNIQUE, SQL_QUICK), 3, first,
                   sizeof first);
  expect_rows(mode, "SQLStatistics", table, n, 1, first, table);
  n = catalog_rows(st,
                   SQLSpecialColumnsW(st, SQL_BEST_ROWID, c, SQL_NTS, NULL, 0, t, SQL_NTS, SQL_SCOPE_SESSION,
                                      SQL_NULLABLE),
                   2, first, sizeof first);
  expect_rows(mode, "SQLSpecialColumns", table, n, 1, first, "id");
  /* The five privileges the user holds on every table of the database. */
  n = catalog_rows(st, SQLTablePrivilegesW(st, c, SQL_NTS, NULL, 0, tp, SQL_NTS), 3, first, sizeof first);
  expect_rows(mode, "SQLTablePrivileges", table, n, 5, first, table);
  /* SQL_ATTR_METADATA_ID: the name taken as it is, no pattern. */
  if (strcmp(table, "Ab") != 0 && strcmp(table, "ab") != 0) {
    SQLSetStmtAttrW(st, SQL_ATTR_METADATA_ID, (SQLPOINTER)SQL_TRUE, 0);
    n = catalog_rows(st, SQLTablesW(st, c, SQL_NTS, (SQLWCHAR*)L"", 0, t, SQL_NTS, (SQLWCHAR*)L"", 0), 3, first,
                     sizeof first);
    expect_rows(mode, "SQLTables under SQL_ATTR_METADATA_ID", table, n, 1, first, table);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

static void kinds_table(const char* mode, const char* table, const char* esc) {
  char sql[1024], t[256], lc[160], wc[32];
  const char* db = kKindsDb;
  char dbq[128];
  ident(db, dbq, sizeof dbq);
  ident(table, t, sizeof t);
  ident(kLongCol, lc, sizeof lc);
  ident(kWideCol, wc, sizeof wc);
  snprintf(sql, sizeof sql, "DROP TABLE IF EXISTS %s.%s", dbq, t);
  run_sql(sql);
  snprintf(sql, sizeof sql, "CREATE TABLE %s.%s (id INT PRIMARY KEY, %s VARCHAR(5), %s INT)", dbq, t, lc, wc);
  run_sql(sql);
  snprintf(sql, sizeof sql, "SELECT * FROM %s.%s ORDER BY id", dbq, t);
  SQLHSTMT st = open_cursor(sql, 3, 2, SQL_CONCUR_VALUES, 0);
  char what[512];
  put(0, 0, "1");
  put(1, 0, "a");
  put(2, 0, "10");
  put(0, 1, "2");
  put(1, 1, "b");
  put(2, 1, "20");
  snprintf(what, sizeof what, "%s %s: SQL_ADD of two rows", mode, table);
  expect_rc(what, st, SQLBulkOperations(st, SQL_ADD), "0");
  SQLSetStmtAttrW(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0);
  SQLRETURN r = SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 1);
  CHECK(r == SQL_SUCCESS, "%s %s fetch 1: %d", mode, table, (int)r);
  put(1, 0, "u");
  snprintf(what, sizeof what, "%s %s: SQL_UPDATE of row 1", mode, table);
  expect_rc(what, st, SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), "0");
  r = SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 2);
  CHECK(r == SQL_SUCCESS, "%s %s fetch 2: %d", mode, table, (int)r);
  snprintf(what, sizeof what, "%s %s: SQL_DELETE of row 2", mode, table);
  expect_rc(what, st, SQLSetPos(st, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), "0");
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  snprintf(sql, sizeof sql, "SELECT GROUP_CONCAT(CONCAT_WS(':', id, %s, %s)) FROM %s.%s", lc, wc, dbq, t);
  char got[256];
  query_text(sql, got, sizeof got);
  printf("    %s %s: the table holds %s\n", mode, table, got);
  CHECK(strcmp(got, "1:u:10") == 0, "%s %s: the table holds %s, not 1:u:10", mode, table, got);
  kinds_catalog(mode, table, esc);
}

static void case_name_kinds(void) {
  char sql[256], dbq[128];
  ident(kKindsDb, dbq, sizeof dbq);
  snprintf(sql, sizeof sql, "CREATE DATABASE %s", dbq);
  run_sql(sql);
  /* Tables the pattern characters would match, unescaped. */
  snprintf(sql, sizeof sql, "CREATE TABLE %s.`aXbYc\\d` (id INT PRIMARY KEY)", dbq);
  run_sql(sql);
  static app_char escw[8];
  char esc[8];
  SQLSMALLINT len = 0;
  SQLRETURN r = SQLGetInfoW(g_dbc, SQL_SEARCH_PATTERN_ESCAPE, escw, sizeof escw, &len);
  from_app(escw, esc, sizeof esc);
  CHECK(r == SQL_SUCCESS && strlen(esc) == 1, "SQL_SEARCH_PATTERN_ESCAPE: %d '%s'", (int)r, esc);
  static const char* modes[] = {"", "ANSI", "NO_BACKSLASH_ESCAPES", "PAD_CHAR_TO_FULL_LENGTH"};
  for (size_t m = 0; m < sizeof modes / sizeof modes[0]; ++m) {
    set_mode(modes[m]);
    for (int i = 0; i < kKindCount; ++i) kinds_table(mode_label(modes[m]), kKindTables[i], esc);
  }
  run_sql("SET SESSION sql_mode = DEFAULT");
  /* The current database's tables (no catalog argument): Ab and ab apart. */
  static app_char cur[128], was[128], nm[16];
  char dbName[128], first[256];
  SQLINTEGER curLen = 0;
  SQLGetConnectAttrW(g_dbc, SQL_ATTR_CURRENT_CATALOG, was, sizeof was, &curLen);
  tagged(kKindsDb, dbName, sizeof dbName);
  to_app(dbName, cur);
  r = SQLSetConnectAttrW(g_dbc, SQL_ATTR_CURRENT_CATALOG, cur, SQL_NTS);
  CHECK(r == SQL_SUCCESS, "current catalog %s: %d", dbName, (int)r);
  SQLHSTMT cs = new_stmt();
  static const char* cased[] = {"Ab", "ab"};
  for (int i = 0; i < 2; ++i) {
    to_app(cased[i], nm);
    int n = catalog_rows(cs, SQLTablesW(cs, NULL, 0, NULL, 0, (SQLWCHAR*)nm, SQL_NTS, NULL, 0), 3, first,
                         sizeof first);
    expect_rows("the current database's", "SQLTables", cased[i], n, 1, first, cased[i]);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, cs);
  SQLSetConnectAttrW(g_dbc, SQL_ATTR_CURRENT_CATALOG, was, SQL_NTS);
  /* Characters beyond the server's identifiers (4-byte UTF-8): the server's
     refusal, and no table found. */
  SQLHSTMT st = new_stmt();
  snprintf(sql, sizeof sql, "CREATE TABLE %s.`t\xF0\x9F\x98\x80` (id INT)", dbq);
  r = exec_on(st, sql);
  char state[8];
  SQLINTEGER native = 0;
  first_diag(st, state, &native);
  printf("    a table named with an emoji: %d %s %d\n", (int)r, state, (int)native);
  CHECK(r == SQL_ERROR && native == 1300, "a table named with an emoji: %d %s %d", (int)r, state, (int)native);
  SQLFreeStmt(st, SQL_CLOSE);
  static app_char cat[128], tab[32], emojiCat[32];
  char db[128];
  tagged(kKindsDb, db, sizeof db);
  to_app(db, cat);
  to_app("t\xF0\x9F\x98\x80", tab);
  to_app("d\xF0\x9F\x98\x80", emojiCat);
  SQLWCHAR* c = (SQLWCHAR*)cat;
  SQLWCHAR* t = (SQLWCHAR*)tab;
  for (int k = 0; k < 2; ++k) {
    /* An emoji in the table name, then in the catalog name. */
    if (k == 1) {
      c = (SQLWCHAR*)emojiCat;
      to_app("ab", tab);
    }
    const char* label = k ? "an emoji catalog" : "an emoji table";
    int n = catalog_rows(st, SQLTablesW(st, c, SQL_NTS, NULL, 0, t, SQL_NTS, NULL, 0), 3, first, sizeof first);
    expect_rows(label, "SQLTables", "", n, 0, first, NULL);
    n = catalog_rows(st, SQLColumnsW(st, c, SQL_NTS, NULL, 0, t, SQL_NTS, NULL, 0), 3, first, sizeof first);
    expect_rows(label, "SQLColumns", "", n, 0, first, NULL);
    n = catalog_rows(st, SQLPrimaryKeysW(st, c, SQL_NTS, NULL, 0, t, SQL_NTS), 3, first, sizeof first);
    expect_rows(label, "SQLPrimaryKeys", "", n, 0, first, NULL);
    n = catalog_rows(st, SQLStatisticsW(st, c, SQL_NTS, NULL, 0, t, SQL_NTS, SQL_INDEX_ALL, SQL_QUICK), 3, first,
                     sizeof first);
    expect_rows(label, "SQLStatistics", "", n, 0, first, NULL);
    n = catalog_rows(st,
                     SQLSpecialColumnsW(st, SQL_BEST_ROWID, c, SQL_NTS, NULL, 0, t, SQL_NTS, SQL_SCOPE_SESSION,
                                        SQL_NULLABLE),
                     2, first, sizeof first);
    expect_rows(label, "SQLSpecialColumns", "", n, 0, first, NULL);
    n = catalog_rows(st, SQLForeignKeysW(st, c, SQL_NTS, NULL, 0, t, SQL_NTS, NULL, 0, NULL, 0, NULL, 0), 3, first,
                     sizeof first);
    expect_rows(label, "SQLForeignKeys", "", n, 0, first, NULL);
    n = catalog_rows(st, SQLTablePrivilegesW(st, c, SQL_NTS, NULL, 0, t, SQL_NTS), 3, first, sizeof first);
    expect_rows(label, "SQLTablePrivileges", "", n, 0, first, NULL);
    n = catalog_rows(st, SQLColumnPrivilegesW(st, c, SQL_NTS, NULL, 0, t, SQL_NTS, NULL, 0), 3, first, sizeof first);
    expect_rows(label, "SQLColumnPrivileges", "", n, 0, first, NULL);
    n = catalog_rows(st, SQLProceduresW(st, c, SQL_NTS, NULL, 0, t, SQL_NTS), 3, first, sizeof first);
    expect_rows(label, "SQLProcedures", "", n, 0, first, NULL);
    n = catalog_rows(st, SQLProcedureColumnsW(st, c, SQL_NTS, NULL, 0, t, SQL_NTS, NULL, 0), 3, first,
                     sizeof first);
    expect_rows(label, "SQLProcedureColumns", "", n, 0, first, NULL);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  snprintf(sql, sizeof sql, "DROP DATABASE %s", dbq);
  run_sql(sql);
}

/* ---- names ending in a backslash ---- */

/* A column named c\ read by a statement with markers after the name, in
   backquotes in every mode and in double quotes under the modes that make
   them name quotes (ANSI_QUOTES, ANSI, ORACLE): the name ends at its closing
   quote, so both markers are found (a marker inside the quoted alias is
   none) and the row comes back; the same through SQLPrepare. */
static void case_backslash_names(void) {
  static const struct {
    const char* mode;
    char quote;
  } modes[] = {{"", '`'},
               {"NO_BACKSLASH_ESCAPES", '`'},
               {"ANSI_QUOTES", '`'},
               {"ANSI_QUOTES", '"'},
               {"ANSI_QUOTES,NO_BACKSLASH_ESCAPES", '"'},
               {"ANSI", '"'},
               {"ORACLE", '"'}};
  run_sql("DROP TABLE IF EXISTS dm_names_@.bs");
  run_sql("CREATE TABLE dm_names_@.bs (id INT PRIMARY KEY, `c\\` VARCHAR(8))");
  run_sql("INSERT INTO dm_names_@.bs VALUES (1, 'one'), (2, 'two')");
  for (size_t m = 0; m < sizeof modes / sizeof modes[0]; ++m) {
    const char q = modes[m].quote;
    char sql[256], what[400];
    set_mode(modes[m].mode);
    snprintf(sql, sizeof sql, "SELECT %cc\\%c, ? AS %cy?%c FROM dm_names_@.bs WHERE id = ?", q, q, q, q);
    for (int prepared = 0; prepared < 2; ++prepared) {
      snprintf(what, sizeof what, "%s %s%s", mode_label(modes[m].mode), sql, prepared ? " (prepared)" : "");
      SQLHSTMT st = new_stmt();
      SQLINTEGER id = 2;
      char tag[4] = "x";
      SQLLEN tagLen = SQL_NTS, idLen = 0;
      SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 4, 0, tag, sizeof tag, &tagLen);
      SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &idLen);
      SQLRETURN r;
      if (prepared) {
        r = prepare_on(st, sql);
        SQLSMALLINT params = -1;
        if (SQL_SUCCEEDED(r)) SQLNumParams(st, &params);
        CHECK(params == 2, "%s: %d markers", what, (int)params);
        if (SQL_SUCCEEDED(r)) r = SQLExecute(st);
      } else {
        r = exec_on(st, sql);
      }
      char got[64] = "";
      if (SQL_SUCCEEDED(r) && SQL_SUCCEEDED(SQLFetch(st))) {
        char c[16] = "", y[16] = "";
        SQLLEN ind = 0;
        SQLGetData(st, 1, SQL_C_CHAR, c, sizeof c, &ind);
        SQLGetData(st, 2, SQL_C_CHAR, y, sizeof y, &ind);
        snprintf(got, sizeof got, "%s|%s", c, y);
      } else {
        char state[8];
        SQLINTEGER native = 0;
        first_diag(st, state, &native);
        snprintf(got, sizeof got, "answered %d %s %d", (int)r, state, (int)native);
      }
      CHECK(strcmp(got, "two|x") == 0, "%s: %s", what, got);
      SQLFreeHandle(SQL_HANDLE_STMT, st);
    }
    printf("    %s: %cc\\%c read with both markers\n", mode_label(modes[m].mode), q, q);
  }
  run_sql("SET SESSION sql_mode = DEFAULT");
  run_sql("DROP TABLE dm_names_@.bs");
}

/* ---- quotes, digits and reserved words in every kind of name ---- */

/* Database dm_names_<tag>'"`q holds tables named with a double quote, a
   single quote, a backtick, a leading digit, digits only (as a number
   would read: 1e5, 123) and a reserved word, each with a key column and a
   value column named alike; a procedure and a function share a name with
   all three quotes, their parameters named with quotes too. */
static const char kQuoteDb[] = "dm_names_@'\"`q";
static const char* kQuoteTables[] = {"a\"b", "o'k`\"", "1e5", "123", "desc", "9x", " b l"};
static const char kQuoteKey[] = "k\"e'y`";
static const char kQuoteVal[] = "1e1";
static const char kQuoteProc[] = "p\"r'o`c";
static const char kQuoteBare[] = "n\"0";
/* A database named with a leading blank, beside dm_names_<tag>b. */
static const char kBlankDb[] = " dm_names_@b";
enum { kQuoteTableCount = sizeof kQuoteTables / sizeof kQuoteTables[0] };

static void quote_table(const char* mode, const char* table) {
  char sql[1024], dbq[128], t[128], k[64], v[64], what[512];
  ident(kQuoteDb, dbq, sizeof dbq);
  ident(table, t, sizeof t);
  ident(kQuoteKey, k, sizeof k);
  ident(kQuoteVal, v, sizeof v);
  snprintf(sql, sizeof sql, "DROP TABLE IF EXISTS %s.%s", dbq, t);
  run_sql(sql);
  snprintf(sql, sizeof sql, "CREATE TABLE %s.%s (%s INT PRIMARY KEY, %s VARCHAR(5)) ENGINE=InnoDB", dbq, t, k, v);
  run_sql(sql);
  snprintf(sql, sizeof sql, "SELECT * FROM %s.%s ORDER BY 1", dbq, t);
  /* Two rows added, one updated, one refreshed and deleted. */
  SQLHSTMT st = open_cursor(sql, 2, 2, SQL_CONCUR_VALUES, 0);
  put(0, 0, "1");
  put(1, 0, "a");
  put(0, 1, "2");
  put(1, 1, "b");
  snprintf(what, sizeof what, "%s %s: SQL_ADD of two rows", mode, table);
  expect_rc(what, st, SQLBulkOperations(st, SQL_ADD), "0");
  SQLSetStmtAttrW(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0);
  SQLRETURN r = SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 1);
  CHECK(r == SQL_SUCCESS, "%s %s fetch 1: %d", mode, table, (int)r);
  put(1, 0, "u");
  snprintf(what, sizeof what, "%s %s: SQL_UPDATE of row 1", mode, table);
  expect_rc(what, st, SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), "0");
  r = SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 2);
  CHECK(r == SQL_SUCCESS, "%s %s fetch 2: %d", mode, table, (int)r);
  snprintf(what, sizeof what, "%s %s: SQL_REFRESH of row 2", mode, table);
  expect_rc(what, st, SQLSetPos(st, 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE), "0");
  snprintf(what, sizeof what, "%s %s: SQL_DELETE of row 2", mode, table);
  expect_rc(what, st, SQLSetPos(st, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), "0");
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  /* The row limit. */
  st = new_stmt();
  SQLSetStmtAttrW(st, SQL_ATTR_MAX_ROWS, (SQLPOINTER)1, 0);
  snprintf(sql, sizeof sql, "SELECT * FROM %s.%s", dbq, t);
  r = exec_on(st, sql);
  snprintf(what, sizeof what, "%s %s: SQL_ATTR_MAX_ROWS 1", mode, table);
  if (!SQL_SUCCEEDED(r)) expect_rc(what, st, r, "0");
  else {
    const int n = count_rows(st);
    CHECK(n == 1, "%s gave %d rows", what, n);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  snprintf(sql, sizeof sql, "SELECT GROUP_CONCAT(CONCAT_WS(':', %s, %s) ORDER BY 1) FROM %s.%s", k, v, dbq, t);
  char got[256];
  query_other(sql, got, sizeof got);
  printf("    %s %s: the table holds %s\n", mode, table, got);
  CHECK(strcmp(got, "1:u") == 0, "%s %s: the table holds %s, not 1:u", mode, table, got);
}

/* The rows of a catalog result: columns a, b (and c when not 0) of each
   row as text, "|" between columns, " " between rows. */
static void routine_rows(SQLHSTMT st, SQLRETURN r, int a, int b, int c, char* out, size_t n) {
  out[0] = 0;
  if (!SQL_SUCCEEDED(r)) {
    expect_rc("catalog function", st, r, "0");
    SQLFreeStmt(st, SQL_CLOSE);
    return;
  }
  size_t o = 0;
  while (SQL_SUCCEEDED(SQLFetch(st))) {
    const int cols[3] = {a, b, c};
    for (int k = 0; k < 3 && cols[k]; ++k) {
      static app_char v[128];
      char t[128] = "";
      SQLLEN ind = 0;
      SQLGetData(st, (SQLUSMALLINT)cols[k], SQL_C_WCHAR, v, sizeof v, &ind);
      if (ind != SQL_NULL_DATA) from_app(v, t, sizeof t);
      o += (size_t)snprintf(out + o, o < n ? n - o : 0, "%s%s", k ? "|" : o ? " " : "", t);
      if (o >= n) o = n - 1;
    }
  }
  SQLFreeStmt(st, SQL_CLOSE);
}

/* The procedure and the function of one name, with output parameters. */
/* The name between open and close, close doubled inside. */
static void quoted_as(const char* name, char open, char close, char* out, size_t n) {
  size_t o = 0;
  out[o++] = open;
  for (const char* p = name; *p && o + 3 < n; ++p) {
    out[o++] = *p;
    if (*p == close) out[o++] = close;
  }
  out[o++] = close;
  out[o] = 0;
}

/* The procedure and the function of one name, with output parameters, the
   names in {call} quoted in backquotes, in brackets and, where sql_mode
   has ANSI_QUOTES (every mode here but the default), in double quotes. */
static void quote_routines(const char* mode) {
  static const char opens[] = "`[\"", closes[] = "`]\"";
  char sql[256], dbq[64], p[32], what[512];
  for (int q = 0; q < (mode_is_default(mode) ? 2 : 3); ++q) {
    quoted_as(kQuoteDb, opens[q], closes[q], dbq, sizeof dbq);
    quoted_as(kQuoteProc, opens[q], closes[q], p, sizeof p);
    SQLHSTMT st = new_stmt();
    static SQLINTEGER in, out, io, ret;
    static SQLLEN inInd, outInd, ioInd, retInd;
    in = 4;
    out = 0;
    io = 5;
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &in, 0, &inInd);
    SQLBindParameter(st, 2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &out, 0, &outInd);
    SQLBindParameter(st, 3, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &io, 0, &ioInd);
    snprintf(sql, sizeof sql, "{call %s.%s(?, ?, ?)}", dbq, p);
    snprintf(what, sizeof what, "%s %s with output parameters", mode, sql);
    SQLRETURN r = exec_on(st, sql);
    if (!SQL_SUCCEEDED(r)) expect_rc(what, st, r, "0");
    while (SQL_SUCCEEDED(SQLMoreResults(st))) {
    }
    printf("    %s: %d %d\n", what, (int)out, (int)io);
    CHECK(out == 5 && io == 10, "%s: OUT %d, INOUT %d", what, (int)out, (int)io);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    st = new_stmt();
    ret = 0;
    in = 7;
    SQLBindParameter(st, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &ret, 0, &retInd);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &in, 0, &inInd);
    snprintf(sql, sizeof sql, "{? = call %s.%s(?, 100)}", dbq, p);
    snprintf(what, sizeof what, "%s %s", mode, sql);
    expect_rc(what, st, exec_on(st, sql), "0");
    CHECK(ret == 107, "%s answered %d", what, (int)ret);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
  /* The catalog: a row for each routine, its parameters together in
     their order; a procedure without parameters beside a function of its
     name with one. */
  static app_char cat[128], proc[64];
  char db[128];
  tagged(kQuoteDb, db, sizeof db);
  to_app(db, cat);
  to_app(kQuoteProc, proc);
  SQLHSTMT st = new_stmt();
  char got[512];
  SQLRETURN r2 = SQLProceduresW(st, (SQLWCHAR*)cat, SQL_NTS, NULL, 0, (SQLWCHAR*)proc, SQL_NTS);
  routine_rows(st, r2, 8, 4, 5, got, sizeof got);
  printf("    %s SQLProcedures: %s\n", mode, got);
  CHECK(strcmp(got, "1|2|2 2|2|0") == 0, "%s SQLProcedures (type|inputs|outputs): %s", mode, got);
  r2 = SQLProcedureColumnsW(st, (SQLWCHAR*)cat, SQL_NTS, NULL, 0, (SQLWCHAR*)proc, SQL_NTS, NULL, 0);
  routine_rows(st, r2, 4, 5, 0, got, sizeof got);
  printf("    %s SQLProcedureColumns: %s\n", mode, got);
  CHECK(strcmp(got, "i'n|1 o\"ut|4 i`o|2 |5 a\"'b|1 c|1") == 0, "%s SQLProcedureColumns (name|type): %s", mode, got);
  to_app(kQuoteBare, proc);
  r2 = SQLProceduresW(st, (SQLWCHAR*)cat, SQL_NTS, NULL, 0, (SQLWCHAR*)proc, SQL_NTS);
  routine_rows(st, r2, 8, 4, 5, got, sizeof got);
  printf("    %s SQLProcedures(%s): %s\n", mode, kQuoteBare, got);
  CHECK(strcmp(got, "1|0|0 2|1|0") == 0, "%s SQLProcedures(%s) (type|inputs|outputs): %s", mode, kQuoteBare, got);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* A table named with a leading blank beside the table of the name
   without it: each catalog function answers for the one named. */
static void quote_leading_blank(const char* mode) {
  static app_char cat[128], tab[16];
  char db[128], first[256];
  tagged(kQuoteDb, db, sizeof db);
  to_app(db, cat);
  to_app(" lead", tab);
  SQLWCHAR* c = (SQLWCHAR*)cat;
  SQLWCHAR* t = (SQLWCHAR*)tab;
  SQLHSTMT st = new_stmt();
  int n = catalog_rows(st, SQLTablesW(st, c, SQL_NTS, NULL, 0, t, SQL_NTS, NULL, 0), 3, first, sizeof first);
  expect_rows(mode, "SQLTables", " lead", n, 1, first, " lead");
  n = catalog_rows(st, SQLColumnsW(st, c, SQL_NTS, NULL, 0, t, SQL_NTS, NULL, 0), 4, first, sizeof first);
  expect_rows(mode, "SQLColumns", " lead", n, 1, first, " c");
  n = catalog_rows(st, SQLPrimaryKeysW(st, c, SQL_NTS, NULL, 0, t, SQL_NTS), 4, first, sizeof first);
  expect_rows(mode, "SQLPrimaryKeys", " lead", n, 1, first, " c");
  n = catalog_rows(st, SQLStatisticsW(st, c, SQL_NTS, NULL, 0, t, SQL_NTS, SQL_INDEX_ALL, SQL_QUICK), 9, first,
                   sizeof first);
  expect_rows(mode, "SQLStatistics", " lead", n, 1, first, " c");
  n = catalog_rows(st,
                   SQLSpecialColumnsW(st, SQL_BEST_ROWID, c, SQL_NTS, NULL, 0, t, SQL_NTS, SQL_SCOPE_SESSION,
                                      SQL_NULLABLE),
                   2, first, sizeof first);
  expect_rows(mode, "SQLSpecialColumns", " lead", n, 1, first, " c");
  n = catalog_rows(st, SQLColumnPrivilegesW(st, c, SQL_NTS, NULL, 0, t, SQL_NTS, NULL, 0), 4, first, sizeof first);
  CHECK(n <= 0 || strcmp(first, " c") == 0, "%s SQLColumnPrivileges( lead) names %s", mode, first);
  n = catalog_rows(st, SQLTablePrivilegesW(st, c, SQL_NTS, NULL, 0, t, SQL_NTS), 3, first, sizeof first);
  expect_rows(mode, "SQLTablePrivileges", " lead", n, 5, first, " lead");
  /* A database named with a leading blank beside the database without
     it, as the catalog argument and as the current catalog. */
  tagged(kBlankDb, db, sizeof db);
  to_app(db, cat);
  to_app("lead", tab);
  const char* label = "a leading blank's database";
  n = catalog_rows(st, SQLTablesW(st, c, SQL_NTS, NULL, 0, t, SQL_NTS, NULL, 0), 1, first, sizeof first);
  expect_rows(mode, label, "SQLTables", n, 1, first, db);
  n = catalog_rows(st, SQLColumnsW(st, c, SQL_NTS, NULL, 0, t, SQL_NTS, NULL, 0), 4, first, sizeof first);
  expect_rows(mode, label, "SQLColumns", n, 1, first, "in_blank_db");
  n = catalog_rows(st, SQLPrimaryKeysW(st, c, SQL_NTS, NULL, 0, t, SQL_NTS), 4, first, sizeof first);
  expect_rows(mode, label, "SQLPrimaryKeys", n, 1, first, "in_blank_db");
  n = catalog_rows(st, SQLStatisticsW(st, c, SQL_NTS, NULL, 0, t, SQL_NTS, SQL_INDEX_ALL, SQL_QUICK), 9, first,
                   sizeof first);
  expect_rows(mode, label, "SQLStatistics", n, 1, first, "in_blank_db");
  n = catalog_rows(st,
                   SQLSpecialColumnsW(st, SQL_BEST_ROWID, c, SQL_NTS, NULL, 0, t, SQL_NTS, SQL_SCOPE_SESSION,
                                      SQL_NULLABLE),
                   2, first, sizeof first);
  expect_rows(mode, label, "SQLSpecialColumns", n, 1, first, "in_blank_db");
  n = catalog_rows(st, SQLForeignKeysW(st, c, SQL_NTS, NULL, 0, t, SQL_NTS, NULL, 0, NULL, 0, NULL, 0), 7, first,
                   sizeof first);
  expect_rows(mode, label, "SQLForeignKeys", n, 1, first, "lead_child");
  n = catalog_rows(st, SQLTablePrivilegesW(st, c, SQL_NTS, NULL, 0, t, SQL_NTS), 1, first, sizeof first);
  expect_rows(mode, label, "SQLTablePrivileges", n, 5, first, db);
  to_app("pb", tab);
  n = catalog_rows(st, SQLProceduresW(st, c, SQL_NTS, NULL, 0, t, SQL_NTS), 1, first, sizeof first);
  expect_rows(mode, label, "SQLProcedures", n, 1, first, db);
  n = catalog_rows(st, SQLProcedureColumnsW(st, c, SQL_NTS, NULL, 0, t, SQL_NTS, NULL, 0), 4, first, sizeof first);
  expect_rows(mode, label, "SQLProcedureColumns", n, 1, first, "in_blank_db");
  static app_char was[128];
  SQLINTEGER len = 0;
  SQLGetConnectAttrW(g_dbc, SQL_ATTR_CURRENT_CATALOG, was, sizeof was, &len);
  SQLRETURN r = SQLSetConnectAttrW(g_dbc, SQL_ATTR_CURRENT_CATALOG, cat, SQL_NTS);
  CHECK(r == SQL_SUCCESS, "%s current catalog '%s': %d", mode, db, (int)r);
  to_app("lead", tab);
  n = catalog_rows(st, SQLColumnsW(st, NULL, 0, NULL, 0, t, SQL_NTS, NULL, 0), 4, first, sizeof first);
  expect_rows(mode, "the current catalog's", "SQLColumns", n, 1, first, "in_blank_db");
  n = catalog_rows(st, SQLPrimaryKeysW(st, NULL, 0, NULL, 0, t, SQL_NTS), 4, first, sizeof first);
  expect_rows(mode, "the current catalog's", "SQLPrimaryKeys", n, 1, first, "in_blank_db");
  SQLSetConnectAttrW(g_dbc, SQL_ATTR_CURRENT_CATALOG, was, SQL_NTS);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* Positioned operations on table lead of the database named with a leading
   blank, beside table lead of the database without it. */
static void blank_db_rows(const char* mode) {
  char what[256], got[128];
  /* Emptied (SQL_NO_DATA on the first pass): the default mode's rows. */
  SQLHSTMT del = new_stmt();
  exec_on(del, "DELETE FROM ` dm_names_@b`.lead");
  SQLFreeStmt(del, SQL_CLOSE);
  exec_on(del, "DELETE FROM dm_names_@b.lead");
  SQLFreeHandle(SQL_HANDLE_STMT, del);
  run_sql("INSERT INTO dm_names_@b.lead VALUES (1), (2)");
  SQLHSTMT st = open_cursor("SELECT in_blank_db FROM ` dm_names_@b`.lead ORDER BY 1", 1, 2, SQL_CONCUR_VALUES, 0);
  put(0, 0, "1");
  put(0, 1, "2");
  snprintf(what, sizeof what, "%s ` dm_names_@b`.lead: SQL_ADD of 1 and 2", mode);
  expect_rc(what, st, SQLBulkOperations(st, SQL_ADD), "0");
  SQLSetStmtAttrW(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0);
  SQLRETURN r = SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 1);
  CHECK(r == SQL_SUCCESS, "%s fetch 1: %d", mode, (int)r);
  put(0, 0, "5");
  snprintf(what, sizeof what, "%s ` dm_names_@b`.lead: SQL_UPDATE of row 1", mode);
  expect_rc(what, st, SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), "0");
  r = SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 2);
  CHECK(r == SQL_SUCCESS, "%s fetch 2: %d", mode, (int)r);
  snprintf(what, sizeof what, "%s ` dm_names_@b`.lead: SQL_DELETE of row 2", mode);
  expect_rc(what, st, SQLSetPos(st, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), "0");
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  query_other("SELECT CONCAT_WS('|', (SELECT GROUP_CONCAT(in_blank_db ORDER BY 1) FROM ` dm_names_@b`.lead), "
              "(SELECT GROUP_CONCAT(other ORDER BY 1) FROM dm_names_@b.lead))",
              got, sizeof got);
  printf("    %s: the two tables lead hold %s\n", mode, got);
  CHECK(strcmp(got, "5|1,2") == 0, "%s: the two tables lead hold %s, not 5|1,2", mode, got);
}

/* The database as the current catalog, and back. */
static void quote_catalog(const char* mode) {
  static app_char cat[128], was[128], nm[16];
  char db[128], now[128], first[256];
  SQLINTEGER len = 0;
  SQLGetConnectAttrW(g_dbc, SQL_ATTR_CURRENT_CATALOG, was, sizeof was, &len);
  tagged(kQuoteDb, db, sizeof db);
  to_app(db, cat);
  SQLRETURN r = SQLSetConnectAttrW(g_dbc, SQL_ATTR_CURRENT_CATALOG, cat, SQL_NTS);
  CHECK(r == SQL_SUCCESS, "%s current catalog %s: %d", mode, db, (int)r);
  query_text("SELECT DATABASE()", now, sizeof now);
  CHECK(strcmp(now, db) == 0, "%s: the database is %s, not %s", mode, now, db);
  r = SQLGetConnectAttrW(g_dbc, SQL_ATTR_CURRENT_CATALOG, cat, sizeof cat, &len);
  from_app(cat, now, sizeof now);
  CHECK(r == SQL_SUCCESS && strcmp(now, db) == 0, "%s: SQL_ATTR_CURRENT_CATALOG reads %s", mode, now);
  SQLHSTMT st = new_stmt();
  to_app("desc", nm);
  int n = catalog_rows(st, SQLTablesW(st, NULL, 0, NULL, 0, (SQLWCHAR*)nm, SQL_NTS, NULL, 0), 1, first,
                       sizeof first);
  expect_rows(mode, "SQLTables of the current catalog", "desc", n, 1, first, db);
  n = catalog_rows(st, SQLColumnsW(st, NULL, 0, NULL, 0, (SQLWCHAR*)nm, SQL_NTS, NULL, 0), 4, first, sizeof first);
  expect_rows(mode, "SQLColumns of the current catalog", "desc", n, 2, first, kQuoteKey);
  n = catalog_rows(st, SQLPrimaryKeysW(st, NULL, 0, NULL, 0, (SQLWCHAR*)nm, SQL_NTS), 4, first, sizeof first);
  expect_rows(mode, "SQLPrimaryKeys of the current catalog", "desc", n, 1, first, kQuoteKey);
  n = catalog_rows(st, SQLStatisticsW(st, NULL, 0, NULL, 0, (SQLWCHAR*)nm, SQL_NTS, SQL_INDEX_ALL, SQL_QUICK), 9,
                   first, sizeof first);
  expect_rows(mode, "SQLStatistics of the current catalog", "desc", n, 1, first, kQuoteKey);
  to_app(kQuoteProc, nm);
  n = catalog_rows(st, SQLProcedureColumnsW(st, NULL, 0, NULL, 0, (SQLWCHAR*)nm, SQL_NTS, NULL, 0), 4, first,
                   sizeof first);
  expect_rows(mode, "SQLProcedureColumns of the current catalog", kQuoteProc, n, 6, first, NULL);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  SQLSetConnectAttrW(g_dbc, SQL_ATTR_CURRENT_CATALOG, was, SQL_NTS);
}

static void case_quote_names(void) {
  char sql[512], dbq[128], p[64];
  ident(kQuoteDb, dbq, sizeof dbq);
  ident(kQuoteProc, p, sizeof p);
  snprintf(sql, sizeof sql, "DROP DATABASE IF EXISTS %s", dbq);
  run_sql(sql);
  snprintf(sql, sizeof sql, "CREATE DATABASE %s", dbq);
  run_sql(sql);
  snprintf(sql, sizeof sql,
           "CREATE PROCEDURE %s.%s(IN `i'n` INT, OUT `o\"ut` INT, INOUT `i``o` INT) BEGIN SET `o\"ut` = `i'n` + 1; "
           "SET `i``o` = `i``o` * 2; END",
           dbq, p);
  run_sql(sql);
  snprintf(sql, sizeof sql, "CREATE FUNCTION %s.%s(`a\"'b` INT, c INT) RETURNS INT DETERMINISTIC RETURN `a\"'b` + c", dbq,
           p);
  run_sql(sql);
  snprintf(sql, sizeof sql, "CREATE TABLE %s.` lead` (` c` INT PRIMARY KEY)", dbq);
  run_sql(sql);
  snprintf(sql, sizeof sql, "CREATE TABLE %s.`lead` (`other` INT PRIMARY KEY)", dbq);
  run_sql(sql);
  run_sql("DROP DATABASE IF EXISTS ` dm_names_@b`");
  run_sql("DROP DATABASE IF EXISTS dm_names_@b");
  run_sql("CREATE DATABASE ` dm_names_@b`");
  run_sql("CREATE DATABASE dm_names_@b");
  run_sql("CREATE TABLE ` dm_names_@b`.lead (in_blank_db INT PRIMARY KEY) ENGINE=InnoDB");
  run_sql("CREATE TABLE ` dm_names_@b`.lead_child (id INT PRIMARY KEY, j INT, FOREIGN KEY (j) REFERENCES "
          "` dm_names_@b`.lead (in_blank_db)) ENGINE=InnoDB");
  run_sql("CREATE PROCEDURE ` dm_names_@b`.pb(in_blank_db INT) SELECT in_blank_db");
  run_sql("CREATE TABLE dm_names_@b.lead (other INT PRIMARY KEY) ENGINE=InnoDB");
  run_sql("CREATE TABLE dm_names_@b.lead_other (id INT PRIMARY KEY, j INT, FOREIGN KEY (j) REFERENCES "
          "dm_names_@b.lead (other)) ENGINE=InnoDB");
  run_sql("CREATE PROCEDURE dm_names_@b.pb(other INT) SELECT other");
  ident(kQuoteBare, p, sizeof p);
  snprintf(sql, sizeof sql, "CREATE PROCEDURE %s.%s() SELECT 1", dbq, p);
  run_sql(sql);
  snprintf(sql, sizeof sql, "CREATE FUNCTION %s.%s(x INT) RETURNS INT DETERMINISTIC RETURN x", dbq, p);
  run_sql(sql);
  static const char* modes[] = {"", "ANSI", "ORACLE", "MSSQL", "DB2", "NO_BACKSLASH_ESCAPES,ANSI_QUOTES"};
  for (size_t m = 0; m < sizeof modes / sizeof modes[0]; ++m) {
    set_mode(modes[m]);
    const char* label = mode_label(modes[m]);
    for (int i = 0; i < kQuoteTableCount; ++i) quote_table(label, kQuoteTables[i]);
    quote_routines(label);
    quote_catalog(label);
    quote_leading_blank(label);
    blank_db_rows(label);
  }
  run_sql("SET SESSION sql_mode = DEFAULT");
  snprintf(sql, sizeof sql, "DROP DATABASE %s", dbq);
  run_sql(sql);
  run_sql("DROP DATABASE ` dm_names_@b`");
  run_sql("DROP DATABASE dm_names_@b");
}

/* ---- databases named alike but for case ---- */

/* Dmn<tag> is current, dmn<tag> is named as the catalog: the catalog
   functions answer for dmn<tag>'s table, not for the current database's. */
static void case_databases_by_case(void) {
  run_sql("DROP DATABASE IF EXISTS Dmn@");
  run_sql("DROP DATABASE IF EXISTS dmn@");
  run_sql("CREATE DATABASE Dmn@");
  run_sql("CREATE DATABASE dmn@");
  run_sql("CREATE TABLE Dmn@.t (big INT PRIMARY KEY, b2 INT)");
  run_sql("CREATE TABLE dmn@.t (small INT PRIMARY KEY)");
  static app_char cur[128], was[128], cat[64], tab[8];
  char name[64], first[128];
  SQLINTEGER len = 0;
  SQLGetConnectAttrW(g_dbc, SQL_ATTR_CURRENT_CATALOG, was, sizeof was, &len);
  tagged("Dmn@", name, sizeof name);
  to_app(name, cur);
  SQLRETURN r = SQLSetConnectAttrW(g_dbc, SQL_ATTR_CURRENT_CATALOG, cur, SQL_NTS);
  CHECK(r == SQL_SUCCESS, "current catalog %s: %d", name, (int)r);
  tagged("dmn@", name, sizeof name);
  to_app(name, cat);
  to_app("t", tab);
  SQLWCHAR* c = (SQLWCHAR*)cat;
  SQLWCHAR* t = (SQLWCHAR*)tab;
  SQLHSTMT st = new_stmt();
  int n = catalog_rows(st, SQLTablesW(st, c, SQL_NTS, NULL, 0, t, SQL_NTS, NULL, 0), 1, first, sizeof first);
  expect_rows("another database", "SQLTables", name, n, 1, first, name);
  n = catalog_rows(st, SQLColumnsW(st, c, SQL_NTS, NULL, 0, t, SQL_NTS, NULL, 0), 4, first, sizeof first);
  expect_rows("another database", "SQLColumns", name, n, 1, first, "small");
  n = catalog_rows(st, SQLPrimaryKeysW(st, c, SQL_NTS, NULL, 0, t, SQL_NTS), 4, first, sizeof first);
  expect_rows("another database", "SQLPrimaryKeys", name, n, 1, first, "small");
  n = catalog_rows(st, SQLStatisticsW(st, c, SQL_NTS, NULL, 0, t, SQL_NTS, SQL_INDEX_ALL, SQL_QUICK), 9, first,
                   sizeof first);
  expect_rows("another database", "SQLStatistics", name, n, 1, first, "small");
  n = catalog_rows(st,
                   SQLSpecialColumnsW(st, SQL_BEST_ROWID, c, SQL_NTS, NULL, 0, t, SQL_NTS, SQL_SCOPE_SESSION,
                                      SQL_NULLABLE),
                   2, first, sizeof first);
  expect_rows("another database", "SQLSpecialColumns", name, n, 1, first, "small");
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  SQLSetConnectAttrW(g_dbc, SQL_ATTR_CURRENT_CATALOG, was, SQL_NTS);
  run_sql("DROP DATABASE Dmn@");
  run_sql("DROP DATABASE dmn@");
}

/* ---- an added row as the server stored it ---- */

static void case_added_as_stored(void) {
  run_sql("CREATE TABLE dm_names_@.st (id INT PRIMARY KEY, d DECIMAL(5,2), e ENUM('a','b'), y YEAR, "
          "t DATETIME, m TIME)");
  run_sql("INSERT INTO dm_names_@.st VALUES (1, 1, 'a', 2000, '2000-01-01 00:00:00', '01:00:00')");
  SQLHSTMT st = open_cursor("SELECT id, d, e, y, t, m FROM dm_names_@.st ORDER BY id", 6, 1, SQL_CONCUR_VALUES, 0);
  SQLFetchScroll(st, SQL_FETCH_FIRST, 0);
  put(0, 0, "7");
  put(1, 0, "1.005");
  put(2, 0, "B");
  put(3, 0, "24");
  put(4, 0, "2024-01-02 03:04:05.678");
  put(5, 0, "10:11:12.9");
  expect_rc("SQL_ADD of (7, 1.005, 'B', 24, ...05.678, ...12.9)", st, SQLBulkOperations(st, SQL_ADD), "0");
  SQLRETURN r = SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 2);
  CHECK(r == SQL_SUCCESS, "the added row: %d", (int)r);
  char cursor[320], stored[320];
  snprintf(cursor, sizeof cursor, "%s|%s|%s|%s|%s|%s", g_buf[0][0], g_buf[1][0], g_buf[2][0], g_buf[3][0],
           g_buf[4][0], g_buf[5][0]);
  query_other("SELECT CONCAT_WS('|', id, d, e, y, t, m) FROM dm_names_@.st WHERE id = 7", stored, sizeof stored);
  printf("    the cursor shows %s, the server holds %s\n", cursor, stored);
  CHECK(strcmp(cursor, stored) == 0, "the added row shows %s, stored %s", cursor, stored);
  expect_rc("optimistic SQL_DELETE of the added row", st, SQLSetPos(st, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), "0");
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  expect_other("after the delete", "SELECT GROUP_CONCAT(id ORDER BY id) FROM dm_names_@.st", "1");
}

/* ---- added rows after the result's rows ---- */

static void case_added_order(void) {
  run_sql("CREATE TABLE dm_names_@.ord (id INT PRIMARY KEY, v VARCHAR(5))");
  run_sql("INSERT INTO dm_names_@.ord VALUES (1,'a'),(2,'b'),(3,'c')");
  SQLHSTMT st = open_cursor("SELECT id, v FROM dm_names_@.ord ORDER BY id", 2, 2, SQL_CONCUR_VALUES, 0);
  SQLFetchScroll(st, SQL_FETCH_FIRST, 0);
  put(0, 0, "10");
  put(1, 0, "j");
  put(0, 1, "11");
  put(1, 1, "k");
  expect_rc("SQL_ADD of 10 and 11", st, SQLBulkOperations(st, SQL_ADD), "0");
  char order[128] = "";
  SQLULEN fetched = 0;
  SQLSetStmtAttrW(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  for (SQLRETURN r = SQLFetchScroll(st, SQL_FETCH_FIRST, 0); SQL_SUCCEEDED(r); r = SQLFetchScroll(st, SQL_FETCH_NEXT, 0)) {
    for (SQLULEN i = 0; i < fetched && i < kRows; ++i) {
      size_t o = strlen(order);
      snprintf(order + o, sizeof order - o, "%s%.8s", i ? "," : "", g_buf[0][i]);
    }
    size_t o = strlen(order);
    snprintf(order + o, sizeof order - o, "|");
  }
  printf("    the cursor's rowsets: %s\n", order);
  CHECK(strcmp(order, "1,2|3,10|11|") == 0, "the cursor's rowsets are %s, not 1,2|3,10|11|", order);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* ---- an INSERT array under sql_mode ORACLE ---- */

static long com_insert(void) {
  char v[64];
  query_text("SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = 'COM_INSERT'", v,
             sizeof v);
  return atol(v);
}

/* An array of 3 sets into table `table` under the session's mode: the
   INSERT statements the server counted. */
static long array_statements(const char* label, const char* table) {
  char sql[256], what[256];
  snprintf(sql, sizeof sql, "DELETE FROM dm_names_@.%s", table);
  SQLHSTMT st = new_stmt();
  SQLRETURN r = exec_on(st, sql); /* SQL_NO_DATA on the first pass */
  CHECK(r == SQL_SUCCESS || r == SQL_NO_DATA, "%s: %s answered %d", label, sql, (int)r);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  st = new_stmt();
  static SQLINTEGER ids[3] = {1, 2, 3};
  static char vs[3][6] = {"a", "b", "c"};
  static SQLLEN vlen[3] = {SQL_NTS, SQL_NTS, SQL_NTS};
  SQLSetStmtAttrW(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)3, 0);
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, NULL);
  SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 5, 0, vs, 6, vlen);
  const long before = com_insert();
  snprintf(sql, sizeof sql, "INSERT INTO dm_names_@.%s (id, v) VALUES (?, ?)", table);
  snprintf(what, sizeof what, "%s: an array of 3 sets into %s", label, table);
  expect_rc(what, st, exec_on(st, sql), "0");
  const long statements = com_insert() - before;
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  snprintf(sql, sizeof sql, "SELECT GROUP_CONCAT(CONCAT_WS(':', id, v) ORDER BY id) FROM dm_names_@.%s", table);
  snprintf(what, sizeof what, "%s: the rows of %s", label, table);
  expect_other(what, sql, "1:a,2:b,3:c");
  return statements;
}

/* An InnoDB table takes an array as one statement (under ORACLE and the
   other modes without table options in SHOW CREATE TABLE too); a MyISAM
   table beside an InnoDB table of the same name but for case takes it set
   by set. */
static void case_arrays_by_mode(void) {
  run_sql("CREATE TABLE dm_names_@.arr (id INT PRIMARY KEY, v VARCHAR(5)) ENGINE=InnoDB");
  run_sql("CREATE TABLE dm_names_@.Arm (id INT PRIMARY KEY, v VARCHAR(5)) ENGINE=InnoDB");
  run_sql("CREATE TABLE dm_names_@.arm (id INT PRIMARY KEY, v VARCHAR(5)) ENGINE=MyISAM");
  for (size_t m = 0; m < kModeCount; ++m) {
    set_mode(kModes[m]);
    const char* label = mode_label(kModes[m]);
    long n = array_statements(label, "arr");
    printf("    %s: INSERT statements into arr: %ld\n", label, n);
    CHECK(n == 1, "%s: the array into InnoDB went as %ld INSERT statements, not 1", label, n);
    n = array_statements(label, "arm");
    printf("    %s: INSERT statements into arm: %ld\n", label, n);
    CHECK(n == 3, "%s: the array into MyISAM went as %ld INSERT statements, not 3", label, n);
  }
  run_sql("SET SESSION sql_mode = DEFAULT");
}

int main(int argc, char** argv) {
  const int started = tagged_connect(argc, argv, "dm_names", &g_env);
  if (started != 0) return started;
  SQLAllocHandle(SQL_HANDLE_DBC, g_env, &g_other);
  static app_char conn[4096];
  to_app(argv[1], conn);
  SQLRETURN r = SQLDriverConnectW(g_other, NULL, (SQLWCHAR*)conn, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
  CHECK(SQL_SUCCEEDED(r), "second connection: %d", (int)r);
  run_sql("DROP DATABASE IF EXISTS dm_names_@");
  run_sql("DROP DATABASE IF EXISTS `dm_names_@.c`");
  run_sql("DROP DATABASE IF EXISTS `dm_names_@.\xC3\xA9\xE2\x82\xAC`");
  run_sql("DROP TABLE IF EXISTS `dm_names_@.t`");
  run_sql("CREATE DATABASE dm_names_@");
  printf("a dotted table name beside a database of that name:\n");
  case_dotted_table();
  printf("columns named null, true and current_date:\n");
  case_literal_columns();
  printf("a table of names:\n");
  case_names();
  printf("names beyond the reserved words:\n");
  case_name_kinds();
  printf("names ending in a backslash:\n");
  case_backslash_names();
  printf("quotes, digits and reserved words in every kind of name:\n");
  case_quote_names();
  printf("databases named alike but for case:\n");
  case_databases_by_case();
  printf("an added row as the server stored it:\n");
  case_added_as_stored();
  printf("added rows after the result's rows:\n");
  case_added_order();
  printf("INSERT arrays under each sql_mode:\n");
  case_arrays_by_mode();
  run_sql("DROP DATABASE IF EXISTS dm_names_@");
  run_sql("DROP TABLE IF EXISTS `dm_names_@.t`");
  SQLDisconnect(g_other);
  SQLFreeHandle(SQL_HANDLE_DBC, g_other);
  SQLDisconnect(g_dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, g_dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, g_env);
  if (g_failures) fprintf(stderr, "%d failure(s)\n", g_failures);
  return g_failures ? 1 : 0;
}
