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
     catalog function (procedures included), under the default sql_mode,
     ANSI, ORACLE and NO_BACKSLASH_ESCAPES;
   - a row added with SQLBulkOperations(SQL_ADD) holds in the cursor what
     the server stored (DECIMAL rounded, ENUM cased, YEAR widened, the
     fraction a DATETIME drops), and an optimistic delete finds it;
   - added rows come after the rows of the result, never among them;
   - under sql_mode ORACLE (no table options in SHOW CREATE TABLE) an
     INSERT array into an InnoDB table still goes as one statement.
   Usage: dm_names <connection string with database> <tag> */
#include <sql.h>
#include <sqlext.h>
#include <stdarg.h>
#include <stdlib.h>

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
  expect_catalog(mode, "SQLProcedures(all)", st, SQLProceduresW(st, c, SQL_NTS, NULL, 0, NULL, 0), 1);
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

static void case_names(void) {
  static const char* modes[] = {"", "ANSI", "ORACLE", "NO_BACKSLASH_ESCAPES"};
  run_sql("CREATE PROCEDURE dm_names_@.`p.q``r`(IN `null` INT) SELECT `null`");
  for (size_t m = 0; m < sizeof modes / sizeof modes[0]; ++m) {
    char sql[128];
    snprintf(sql, sizeof sql, "SET SESSION sql_mode = '%s'", modes[m]);
    run_sql(sql);
    const char* mode = modes[m][0] ? modes[m] : "default";
    for (size_t i = 0; i < sizeof kTableNames / sizeof kTableNames[0]; ++i) names_table(mode, kTableNames[i]);
  }
  run_sql("SET SESSION sql_mode = DEFAULT");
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

static void case_array_oracle(void) {
  run_sql("CREATE TABLE dm_names_@.arr (id INT PRIMARY KEY, v VARCHAR(5)) ENGINE=InnoDB");
  run_sql("SET SESSION sql_mode = 'ORACLE'");
  SQLHSTMT st = new_stmt();
  static SQLINTEGER ids[3] = {1, 2, 3};
  static char vs[3][6] = {"a", "b", "c"};
  static SQLLEN vlen[3] = {SQL_NTS, SQL_NTS, SQL_NTS};
  SQLSetStmtAttrW(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)3, 0);
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, NULL);
  SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 5, 0, vs, 6, vlen);
  const long before = com_insert();
  expect_rc("an array of 3 sets under ORACLE", st, exec_on(st, "INSERT INTO dm_names_@.arr (id, v) VALUES (?, ?)"),
            "0");
  const long statements = com_insert() - before;
  printf("    INSERT statements on the server: %ld\n", statements);
  CHECK(statements == 1, "the array went as %ld INSERT statements, not 1", statements);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  run_sql("SET SESSION sql_mode = DEFAULT");
  expect_other("the array's rows", "SELECT GROUP_CONCAT(CONCAT_WS(':', id, v) ORDER BY id) FROM dm_names_@.arr",
               "1:a,2:b,3:c");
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
  run_sql("DROP TABLE IF EXISTS `dm_names_@.t`");
  run_sql("CREATE DATABASE dm_names_@");
  printf("a dotted table name beside a database of that name:\n");
  case_dotted_table();
  printf("columns named null, true and current_date:\n");
  case_literal_columns();
  printf("a table of names:\n");
  case_names();
  printf("an added row as the server stored it:\n");
  case_added_as_stored();
  printf("added rows after the result's rows:\n");
  case_added_order();
  printf("an INSERT array under sql_mode ORACLE:\n");
  case_array_oracle();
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
