/* Positioned changes (SQLSetPos, SQLBulkOperations by bookmark) through a
   driver manager (unixODBC or iODBC, chosen at link time) against the
   harness's MariaDB. Each case reads the whole table on the server
   afterwards with a second query:
   - a unique key holding NULLs does not name a row: the change reaches only
     the row under the cursor (delete, update, delete by bookmark when the
     primary key is not selected);
   - without a key (or with the key not selected, also through a join) equal
     rows are changed one at a time, and texts equal under the collation
     (case, trailing blanks, a latin1 column) are told apart;
   - SQL_ATTR_CONCURRENCY: read-only and values are kept, lock and row
     versions become values with 01S02, SQLGetInfo says the same; under
     values a change committed by another connection since the fetch makes
     the update match nothing (01001) instead of being overwritten;
   - an update writes only the columns whose value changed: a DOUBLE and a
     FLOAT read as text keep their stored values;
   - a change to a column outside the updated table (a join's other table,
     an expression) is refused before anything is sent;
   - a static cursor scrolled by number, by offset and by bookmark after a
     row of it was deleted and rows were added (also after it was scrolled)
     reaches each row in its place with its status: the deleted rows keep
     theirs, the added rows follow the result's rows;
   - the bookmark of a deleted row (static and keyset cursors), whose place
     in memory a row added later took, names no row: fetches by it answer
     HY111, SQLBulkOperations by it change nothing (SQL_ERROR, the row
     SQL_ROW_ERROR with 01S01),
     the added row gets a bookmark of its own and the others keep theirs;
   - SQL_ATTR_ROW_NUMBER after fetches of forward-only, static and keyset
     cursors (rowsets of one and two rows, SQL_POSITION) is the current
     row's number in the result; 24000 without an open cursor and before
     the first or after the last row; 0 for a row deleted since;
   - a static cursor of 1,500 rows read forward in rowsets of ten (through
     SQLExecDirect and a prepared statement), then scrolled by number, by
     offset, to its first and last rowsets, asked for its row number and
     row count, refreshed, updated and added to: each row it left and each
     row it had not reached is in its place with its values;
   - outcomes (a table of cases, each table read over a second connection
     afterwards): an optimistic delete of a row another connection changed
     is refused (01001); a row added with values the server fills in
     (defaults, an auto-increment key) is read back by its key and takes
     positioned changes, and without a key, or as one of several rows added
     at once, it stays out of the cursor instead of holding values the
     server does not have (SQLGetInfo promises no additions); an operation
     whose every row failed answers SQL_ERROR; an update with no column to
     write answers 21S02; a row fetched by bookmark into a slot whose row
     was deleted is SQL_ROW_SUCCESS; the results of catalog functions are
     read-only (HY092), and the application's next query on the handle is
     not, also a query prepared before the catalog function and executed
     after it (iODBC passes that SQLExecute on; unixODBC refuses it itself);
     DATE and DATETIME values with zero parts (0000-00-00, 2020-00-00) are
     compared and written as the server holds them (an optimistic delete
     finds such a row, a change without a key reaches that row and not one
     holding 0001-01-01, a date structure of zeros is stored as
     0000-00-00, also in a rowset added with another date); an update
     beside unbound DATE, DATETIME and BLOB columns answers what it did and
     the cursor keeps their values; a BLOB bound as SQL_C_BINARY is
     written; without a key, a row told apart from another only by a
     DOUBLE or a TEXT is not changed (HY000) instead of the other row;
     after SQLExtendedFetch of more rows (SQL_ROWSET_SIZE) than
     SQL_ATTR_ROW_ARRAY_SIZE, SQLSetPos keeps its row statuses in that
     call's array, nothing past the attribute's array.
   Usage: dm_setpos <connection string with database> <tag> */
#include <sql.h>
#include <sqlext.h>
#include <stdarg.h>
#include <stdlib.h>

#include "dm_tagged.h"

static SQLHENV g_env = SQL_NULL_HENV;
static char g_conn[2048];

enum { kCols = 5, kWidth = 64 };
static char g_buf[kCols][kWidth];
static SQLLEN g_len[kCols];

/* Every diagnostic state of a handle, joined by ",". */
static void states(SQLSMALLINT type, SQLHANDLE h, char* out, size_t n) {
  out[0] = 0;
  for (SQLSMALLINT i = 1; i < 10; ++i) {
    app_char s[8], msg[512];
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (SQLGetDiagRecW(type, h, i, (SQLWCHAR*)s, &native, (SQLWCHAR*)msg, 512, &len) != SQL_SUCCESS) break;
    char st[8];
    from_app(s, st, sizeof st);
    size_t o = strlen(out);
    snprintf(out + o, n - o, "%s%s", o ? "," : "", st);
  }
}

static void expect_table(const char* what, const char* sql, const char* want) {
  char got[1024];
  query_text(sql, got, sizeof got);
  printf("    %s: %s\n", what, got);
  CHECK(strcmp(got, want) == 0, "%s: the table holds %s, not %s", what, got, want);
}

/* A static cursor over sql with its first `cols` columns bound as text (and
   the bookmark column when `bookmark` is given), at row `row`. */
static SQLHSTMT open_at(const char* sql, int cols, SQLLEN row, SQLULEN concurrency, SQLLEN* bookmark) {
  SQLHSTMT st = new_stmt();
  SQLSetStmtAttrW(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0);
  if (concurrency) SQLSetStmtAttrW(st, SQL_ATTR_CONCURRENCY, (SQLPOINTER)concurrency, 0);
  if (bookmark) SQLSetStmtAttrW(st, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)SQL_UB_VARIABLE, 0);
  SQLRETURN r = exec_on(st, sql);
  CHECK(SQL_SUCCEEDED(r), "'%s': %d", sql, (int)r);
  for (int c = 0; c < cols; ++c) SQLBindCol(st, (SQLUSMALLINT)(c + 1), SQL_C_CHAR, g_buf[c], kWidth, &g_len[c]);
  if (bookmark) SQLBindCol(st, 0, SQL_C_VARBOOKMARK, bookmark, sizeof *bookmark, NULL);
  r = SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, row);
  CHECK(r == SQL_SUCCESS, "fetch of row %d of '%s': %d", (int)row, sql, (int)r);
  return st;
}

static void set_text(int c, const char* v) {
  snprintf(g_buf[c], kWidth, "%s", v);
  g_len[c] = SQL_NTS;
}

/* The answer of a positioned call as "<rc>[:<states>]". */
static void answer(SQLHSTMT st, SQLRETURN r, char* out, size_t n) {
  char s[64];
  states(SQL_HANDLE_STMT, st, s, sizeof s);
  snprintf(out, n, "%d%s%s", (int)r, s[0] ? ":" : "", s);
}

static void expect_answer(const char* what, SQLHSTMT st, SQLRETURN r, const char* want) {
  char got[96];
  answer(st, r, got, sizeof got);
  printf("    %s -> %s\n", what, got);
  CHECK(strcmp(got, want) == 0, "%s answered %s, not %s", what, got, want);
}

/* ---- a unique key holding NULLs ---- */

static const char* kNullKeyRows = " VALUES (1,'x',10),(NULL,'keep-me',20),(NULL,'victim',77),(NULL,'other',5),(3,'z',30)";

static void case_null_unique_key(void) {
  static const char* dump =
      "SELECT GROUP_CONCAT(CONCAT_WS(':', IFNULL(u, 'N'), a, b) ORDER BY u, b) FROM dm_sp_nk_@";
  run_sql("CREATE TABLE dm_sp_nk_@ (u INT NULL UNIQUE, a VARCHAR(20), b INT)");
  char sql[512];
  snprintf(sql, sizeof sql, "INSERT INTO dm_sp_nk_@%s", kNullKeyRows);
  run_sql(sql);
  const char* select = "SELECT u, a, b FROM dm_sp_nk_@ ORDER BY u, b";

  SQLHSTMT st = open_at(select, 3, 1, 0, NULL);
  CHECK(strcmp(g_buf[1], "other") == 0, "row 1 is %s", g_buf[1]);
  expect_answer("SQL_DELETE of (NULL,'other',5)", st, SQLSetPos(st, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), "0");
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  expect_table("after the delete", dump, "N:keep-me:20,N:victim:77,1:x:10,3:z:30");

  st = open_at(select, 3, 2, 0, NULL);
  CHECK(strcmp(g_buf[1], "victim") == 0, "row 2 is %s", g_buf[1]);
  set_text(1, "changed");
  expect_answer("SQL_UPDATE of (NULL,'victim',77)", st, SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), "0");
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  expect_table("after the update", dump, "N:keep-me:20,N:changed:77,1:x:10,3:z:30");

  /* The primary key is not selected: a delete by bookmark. */
  run_sql("CREATE TABLE dm_sp_nkpk_@ (id INT AUTO_INCREMENT PRIMARY KEY, u INT NULL UNIQUE, a VARCHAR(20), b INT)");
  snprintf(sql, sizeof sql, "INSERT INTO dm_sp_nkpk_@ (u, a, b)%s", kNullKeyRows);
  run_sql(sql);
  SQLLEN bookmark = 0;
  st = open_at("SELECT u, a, b FROM dm_sp_nkpk_@ ORDER BY u, b", 3, 1, 0, &bookmark);
  CHECK(strcmp(g_buf[1], "other") == 0, "row 1 is %s", g_buf[1]);
  expect_answer("SQL_DELETE_BY_BOOKMARK of (NULL,'other',5)", st, SQLBulkOperations(st, SQL_DELETE_BY_BOOKMARK), "0");
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  expect_table("after the delete by bookmark",
               "SELECT GROUP_CONCAT(CONCAT_WS(':', IFNULL(u, 'N'), a, b) ORDER BY u, b) FROM dm_sp_nkpk_@",
               "N:keep-me:20,N:victim:77,1:x:10,3:z:30");
}

/* ---- no key, the key not selected, a join ---- */

static void case_equal_rows(void) {
  run_sql("CREATE TABLE dm_sp_dup_@ (a INT, b VARCHAR(10))");
  run_sql("INSERT INTO dm_sp_dup_@ VALUES (1,'dup'),(1,'dup'),(2,'two')");
  static const char* dump = "SELECT GROUP_CONCAT(CONCAT_WS(':', a, b) ORDER BY a, b) FROM dm_sp_dup_@";
  SQLHSTMT st = open_at("SELECT a, b FROM dm_sp_dup_@ ORDER BY a, b", 2, 1, 0, NULL);
  expect_answer("SQL_DELETE of one of two equal rows", st, SQLSetPos(st, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), "0");
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  expect_table("after the delete", dump, "1:dup,2:two");
  run_sql("INSERT INTO dm_sp_dup_@ VALUES (1,'dup')");
  st = open_at("SELECT a, b FROM dm_sp_dup_@ ORDER BY a, b", 2, 2, 0, NULL);
  set_text(1, "one");
  expect_answer("SQL_UPDATE of one of two equal rows", st, SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), "0");
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  expect_table("after the update", dump, "1:dup,1:one,2:two");

  /* Equal under the collation, told apart by case and trailing blanks,
     also in a latin1 column. */
  run_sql("CREATE TABLE dm_sp_ci_@ (a VARCHAR(10)) CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci");
  run_sql("INSERT INTO dm_sp_ci_@ VALUES ('ABC '), ('abc')");
  st = open_at("SELECT a FROM dm_sp_ci_@ ORDER BY BINARY a", 1, 2, 0, NULL);
  CHECK(strcmp(g_buf[0], "abc") == 0, "row 2 is '%s'", g_buf[0]);
  expect_answer("SQL_DELETE of 'abc' beside 'ABC '", st, SQLSetPos(st, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), "0");
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  expect_table("after the delete", "SELECT GROUP_CONCAT(CONCAT('[', a, ']')) FROM dm_sp_ci_@", "[ABC ]");
  run_sql("CREATE TABLE dm_sp_l1_@ (a VARCHAR(10)) CHARACTER SET latin1 COLLATE latin1_swedish_ci");
  run_sql("INSERT INTO dm_sp_l1_@ VALUES ('\xC9t\xE9'), ('\xE9t\xE9')");
  st = open_at("SELECT a FROM dm_sp_l1_@ ORDER BY BINARY a", 1, 2, 0, NULL);
  set_text(0, "x");
  expect_answer("SQL_UPDATE of the second of two latin1 texts equal but for case", st,
                SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), "0");
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  expect_table("after the update", "SELECT GROUP_CONCAT(HEX(a) ORDER BY BINARY a) FROM dm_sp_l1_@", "78,C974E9");

  /* A table with a primary key, which the query does not select. */
  run_sql("CREATE TABLE dm_sp_nosel_@ (id INT PRIMARY KEY, a INT)");
  run_sql("INSERT INTO dm_sp_nosel_@ VALUES (1,7),(2,7),(3,8)");
  st = open_at("SELECT a FROM dm_sp_nosel_@ ORDER BY a", 1, 1, 0, NULL);
  expect_answer("SQL_DELETE of a = 7 without the key", st, SQLSetPos(st, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), "0");
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  expect_table("after the delete", "SELECT GROUP_CONCAT(a ORDER BY a) FROM dm_sp_nosel_@", "7,8");

  /* A join that does not select the key of its first table. */
  run_sql("CREATE TABLE dm_sp_jc_@ (id INT PRIMARY KEY, pid INT, x INT)");
  run_sql("CREATE TABLE dm_sp_jp_@ (id INT PRIMARY KEY, name VARCHAR(10))");
  run_sql("INSERT INTO dm_sp_jc_@ VALUES (1,1,5),(2,1,5),(3,2,6)");
  run_sql("INSERT INTO dm_sp_jp_@ VALUES (1,'p1'),(2,'p2')");
  st = open_at("SELECT c.x, p.name FROM dm_sp_jc_@ c JOIN dm_sp_jp_@ p ON p.id = c.pid ORDER BY c.x, c.id", 1, 1, 0,
               NULL);
  set_text(0, "9");
  expect_answer("SQL_UPDATE of x through the join", st, SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), "0");
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  expect_table("after the update", "SELECT GROUP_CONCAT(x ORDER BY x) FROM dm_sp_jc_@", "5,6,9");
}

/* ---- concurrency ---- */

static void case_concurrency(void) {
  SQLHSTMT st = new_stmt();
  static const struct {
    SQLULEN set;
    const char* answer;
    SQLULEN reads;
  } attrs[] = {
      {SQL_CONCUR_READ_ONLY, "0", SQL_CONCUR_READ_ONLY},
      {SQL_CONCUR_VALUES, "0", SQL_CONCUR_VALUES},
      {SQL_CONCUR_LOCK, "1:01S02", SQL_CONCUR_VALUES},
      {SQL_CONCUR_ROWVER, "1:01S02", SQL_CONCUR_VALUES},
  };
  for (size_t i = 0; i < sizeof attrs / sizeof attrs[0]; ++i) {
    SQLRETURN r = SQLSetStmtAttrW(st, SQL_ATTR_CONCURRENCY, (SQLPOINTER)attrs[i].set, 0);
    char what[64];
    snprintf(what, sizeof what, "SQL_ATTR_CONCURRENCY %d", (int)attrs[i].set);
    expect_answer(what, st, r, attrs[i].answer);
    SQLULEN v = 0;
    SQLGetStmtAttrW(st, SQL_ATTR_CONCURRENCY, &v, 0, NULL);
    CHECK(v == attrs[i].reads, "%s reads back %d", what, (int)v);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  SQLUINTEGER scroll = 0, attrs2 = 0;
  SQLGetInfoW(g_dbc, SQL_SCROLL_CONCURRENCY, &scroll, sizeof scroll, NULL);
  SQLGetInfoW(g_dbc, SQL_STATIC_CURSOR_ATTRIBUTES2, &attrs2, sizeof attrs2, NULL);
  printf("    SQL_SCROLL_CONCURRENCY %#x, static cursor concurrency bits %#x\n", (unsigned)scroll,
         (unsigned)(attrs2 & 0xF));
  CHECK(scroll == (SQL_SCCO_READ_ONLY | SQL_SCCO_OPT_VALUES), "SQL_SCROLL_CONCURRENCY %#x", (unsigned)scroll);
  CHECK((attrs2 & 0xF) == (SQL_CA2_READ_ONLY_CONCURRENCY | SQL_CA2_OPT_VALUES_CONCURRENCY),
        "static cursor attributes %#x", (unsigned)attrs2);

  /* Another connection commits a change behind an optimistic cursor. */
  run_sql("CREATE TABLE dm_sp_cc_@ (id INT PRIMARY KEY, a INT, b VARCHAR(10))");
  run_sql("INSERT INTO dm_sp_cc_@ VALUES (1,10,'one'),(2,20,'two')");
  static const char* dump = "SELECT GROUP_CONCAT(CONCAT_WS(':', id, a, b) ORDER BY id) FROM dm_sp_cc_@";
  SQLHDBC other = SQL_NULL_HDBC;
  SQLAllocHandle(SQL_HANDLE_DBC, g_env, &other);
  static app_char conn[4096];
  to_app(g_conn, conn);
  SQLRETURN r = SQLDriverConnectW(other, NULL, (SQLWCHAR*)conn, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
  CHECK(SQL_SUCCEEDED(r), "second connection: %d", (int)r);
  st = open_at("SELECT id, a, b FROM dm_sp_cc_@ ORDER BY id", 3, 1, SQL_CONCUR_VALUES, NULL);
  run_sql_on(other, "UPDATE dm_sp_cc_@ SET a = 99 WHERE id = 1");
  set_text(1, "11");
  SQLUSMALLINT status = 0;
  SQLSetStmtAttrW(st, SQL_ATTR_ROW_STATUS_PTR, &status, 0);
  expect_answer("SQL_UPDATE of a row another changed (values)", st, SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE),
                "1:01001");
  CHECK(status == SQL_ROW_ERROR, "row status %d", (int)status);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  expect_table("after the update", dump, "1:99:one,2:20:two");
  /* The same with a lock asked for (it becomes values). */
  st = open_at("SELECT id, a, b FROM dm_sp_cc_@ ORDER BY id", 3, 2, SQL_CONCUR_LOCK, NULL);
  run_sql_on(other, "UPDATE dm_sp_cc_@ SET a = 98 WHERE id = 2");
  set_text(1, "21");
  expect_answer("SQL_UPDATE of a row another changed (lock)", st, SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE),
                "1:01001");
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  expect_table("after the update", dump, "1:99:one,2:98:two");
  /* Without a concurrency set, positioned updates work. */
  st = open_at("SELECT id, a, b FROM dm_sp_cc_@ ORDER BY id", 3, 1, 0, NULL);
  set_text(2, "uno");
  expect_answer("SQL_UPDATE without a concurrency set", st, SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), "0");
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  expect_table("after the update", dump, "1:99:uno,2:98:two");
  SQLDisconnect(other);
  SQLFreeHandle(SQL_HANDLE_DBC, other);
}

/* ---- only changed columns are written ---- */

static void case_changed_columns_only(void) {
  run_sql("CREATE TABLE dm_sp_num_@ (id INT PRIMARY KEY, a VARCHAR(10), d DOUBLE, f FLOAT)");
  run_sql("INSERT INTO dm_sp_num_@ VALUES (1, 'x', 0.1 + 0.2, 16777216)");
  SQLHSTMT st = open_at("SELECT id, a, d, f FROM dm_sp_num_@", 4, 1, 0, NULL);
  set_text(1, "y");
  expect_answer("SQL_UPDATE of a beside a DOUBLE and a FLOAT read as text", st,
                SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), "0");
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  expect_table("after the update",
               "SELECT CONCAT_WS(':', a, d = 0.1 + 0.2, f = 16777216, CAST(f AS DOUBLE)) FROM dm_sp_num_@",
               "y:1:1:16777216");
}

/* ---- columns that cannot be written ---- */

static void case_unwritable_columns(void) {
  static const char* dump =
      "SELECT CONCAT((SELECT GROUP_CONCAT(CONCAT_WS(':', id, pid, x) ORDER BY id) FROM dm_sp_jc_@), '/',"
      " (SELECT GROUP_CONCAT(CONCAT_WS(':', id, name) ORDER BY id) FROM dm_sp_jp_@))";
  char before[1024];
  query_text(dump, before, sizeof before);
  SQLHSTMT st = open_at("SELECT c.id, c.x, p.name FROM dm_sp_jc_@ c JOIN dm_sp_jp_@ p ON p.id = c.pid ORDER BY c.id",
                        3, 1, 0, NULL);
  set_text(2, "renamed");
  expect_answer("SQL_UPDATE of the join's other table", st, SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE),
                "-1:HY000");
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  expect_table("after the refused update", dump, before);

  run_sql("CREATE TABLE dm_sp_expr_@ (id INT PRIMARY KEY, a VARCHAR(10))");
  run_sql("INSERT INTO dm_sp_expr_@ VALUES (1, 'a')");
  st = open_at("SELECT id, a, CONCAT(a, '!') AS e FROM dm_sp_expr_@", 3, 1, 0, NULL);
  set_text(1, "b");
  set_text(2, "zz");
  expect_answer("SQL_UPDATE of an expression", st, SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), "-1:HY000");
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  expect_table("after the refused update", "SELECT GROUP_CONCAT(CONCAT_WS(':', id, a)) FROM dm_sp_expr_@", "1:a");
}

/* ---- outcomes: a table of cases ---- */

static SQLHDBC g_other = SQL_NULL_HDBC;

/* The first column of the first row as text, read over the second
   connection ("none" without a row, "NULL"). */
static void query_other(const char* sql, char* out, size_t n) { query_text_on(new_stmt_on(g_other), sql, out, n); }

/* Appends printf-style text to out. */
static void add_text(char* out, size_t n, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
static void add_text(char* out, size_t n, const char* fmt, ...) {
  size_t o = strlen(out);
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(out + o, n - o, fmt, ap);
  va_end(ap);
}

/* The rows of a cursor whose first `cols` columns are bound to g_buf, read
   from the first, as "a:b" joined by "," (N for NULL). */
static void cursor_rows(SQLHSTMT st, int cols, char* out, size_t n) {
  out[0] = 0;
  SQLRETURN r = SQLFetchScroll(st, SQL_FETCH_FIRST, 0);
  while (SQL_SUCCEEDED(r)) {
    for (int c = 0; c < cols; ++c)
      add_text(out, n, "%s%s", c ? ":" : out[0] ? "," : "", g_len[c] == SQL_NULL_DATA ? "N" : g_buf[c]);
    r = SQLFetchScroll(st, SQL_FETCH_NEXT, 0);
  }
}

/* Optimistic concurrency: another connection changes the row after the
   fetch, and a delete must not remove it. */
static void act_optimistic_delete(char* got, size_t n) {
  SQLHSTMT st = open_at("SELECT id, a FROM dm_sp_od_@ ORDER BY id", 2, 1, SQL_CONCUR_VALUES, NULL);
  SQLUSMALLINT status = 99;
  SQLSetStmtAttrW(st, SQL_ATTR_ROW_STATUS_PTR, &status, 0);
  run_sql_on(g_other, "UPDATE dm_sp_od_@ SET a = 99 WHERE id = 1");
  answer(st, SQLSetPos(st, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), got, n);
  add_text(got, n, " status %d", (int)status);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* A keyless table: the added row leaves b to its default (7); the cursor
   must not show it as ('w', NULL), which names the row fetched. */
static void act_add_keyless(char* got, size_t n) {
  SQLHSTMT st = open_at("SELECT a, b FROM dm_sp_kl_@", 2, 1, 0, NULL);
  set_text(0, "w");
  g_len[1] = SQL_COLUMN_IGNORE;
  answer(st, SQLBulkOperations(st, SQL_ADD), got, n);
  char rows[256];
  cursor_rows(st, 2, rows, sizeof rows);
  add_text(got, n, " cursor %s", rows);
  /* SQLGetInfo does not promise that added rows show. */
  SQLUINTEGER sensitivity = 0;
  SQLGetInfoW(g_dbc, SQL_STATIC_SENSITIVITY, &sensitivity, sizeof sensitivity, NULL);
  add_text(got, n, " additions %s", sensitivity & SQL_SS_ADDITIONS ? "shown" : "not promised");
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* Finds the cursor's row whose column c reads `text` and updates that
   column to `to`; the answer into out. */
static void update_row(SQLHSTMT st, int c, const char* text, const char* to, char* out, size_t n) {
  /* Added rows stand after the result's rows (the cursor lists above say so). */
  SQLRETURN r = SQLFetchScroll(st, SQL_FETCH_FIRST, 0);
  while (SQL_SUCCEEDED(r) && strcmp(g_buf[c], text) != 0) r = SQLFetchScroll(st, SQL_FETCH_NEXT, 0);
  if (!SQL_SUCCEEDED(r)) {
    snprintf(out, n, "no row %s", text);
    return;
  }
  set_text(c, to);
  answer(st, SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), out, n);
}

/* One row added leaving the auto-increment key and a defaulted column to
   the server, one added with every value: both show what the server holds
   and take positioned updates. */
static void act_add_autoincrement(char* got, size_t n) {
  SQLHSTMT st = open_at("SELECT id, a, d FROM dm_sp_ai_@ ORDER BY id", 3, 1, 0, NULL);
  g_len[0] = g_len[2] = SQL_COLUMN_IGNORE;
  set_text(1, "y");
  answer(st, SQLBulkOperations(st, SQL_ADD), got, n);
  set_text(0, "5");
  set_text(1, "z");
  set_text(2, "5");
  char a[96];
  answer(st, SQLBulkOperations(st, SQL_ADD), a, sizeof a);
  add_text(got, n, " %s", a);
  char rows[256];
  cursor_rows(st, 3, rows, sizeof rows);
  add_text(got, n, " cursor %s", rows);
  update_row(st, 1, "y", "yy", a, sizeof a);
  add_text(got, n, " %s", a);
  update_row(st, 1, "z", "zz", a, sizeof a);
  add_text(got, n, " %s", a);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* SQLBulkOperations(SQL_ADD) of a rowset of two rows leaving the
   auto-increment key to the server: the rows are stored, and the cursor
   does not show them with keys they do not have. */
static void act_add_rowset(char* got, size_t n) {
  static char v[2][2][16];
  static SQLLEN len[2][2];
  SQLHSTMT st = new_stmt();
  SQLSetStmtAttrW(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0);
  SQLSetStmtAttrW(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)2, 0);
  SQLRETURN r = exec_on(st, "SELECT id, a FROM dm_sp_rs_@ ORDER BY id");
  CHECK(SQL_SUCCEEDED(r), "the rowset cursor: %d", (int)r);
  for (int c = 0; c < 2; ++c) SQLBindCol(st, (SQLUSMALLINT)(c + 1), SQL_C_CHAR, v[c], sizeof v[c][0], len[c]);
  r = SQLFetchScroll(st, SQL_FETCH_FIRST, 0);
  CHECK(r == SQL_SUCCESS, "the rowset fetch: %d", (int)r);
  for (int k = 0; k < 2; ++k) {
    len[0][k] = SQL_COLUMN_IGNORE;
    snprintf(v[1][k], sizeof v[1][k], "r%d", k + 1);
    len[1][k] = SQL_NTS;
  }
  answer(st, SQLBulkOperations(st, SQL_ADD), got, n);
  SQLSetStmtAttrW(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0);
  SQLFreeStmt(st, SQL_UNBIND);
  for (int c = 0; c < 2; ++c) SQLBindCol(st, (SQLUSMALLINT)(c + 1), SQL_C_CHAR, g_buf[c], kWidth, &g_len[c]);
  char rows[256];
  cursor_rows(st, 2, rows, sizeof rows);
  add_text(got, n, " cursor %s", rows);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* A row added leaving a date, a text and a decimal to their defaults is
   read back whole: an optimistic delete, which matches every value
   fetched, finds it. */
static void act_add_defaults(char* got, size_t n) {
  SQLHSTMT st = open_at("SELECT id, a, t, m, c FROM dm_sp_dt_@ ORDER BY id", 5, 1, SQL_CONCUR_VALUES, NULL);
  g_len[0] = g_len[2] = g_len[3] = g_len[4] = SQL_COLUMN_IGNORE;
  set_text(1, "q");
  answer(st, SQLBulkOperations(st, SQL_ADD), got, n);
  char rows[256];
  cursor_rows(st, 5, rows, sizeof rows);
  add_text(got, n, " cursor %s", rows);
  SQLRETURN r = SQLFetchScroll(st, SQL_FETCH_FIRST, 0);
  while (SQL_SUCCEEDED(r) && strcmp(g_buf[1], "q") != 0) r = SQLFetchScroll(st, SQL_FETCH_NEXT, 0);
  char a[96] = "no row q";
  if (SQL_SUCCEEDED(r)) answer(st, SQLSetPos(st, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), a, sizeof a);
  add_text(got, n, " %s", a);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* SQLSetPos(0, SQL_UPDATE) of a rowset of two rows, both breaking the
   unique key. */
static void act_update_all_fail(char* got, size_t n) {
  static char v[2][2][16];
  static SQLLEN len[2][2];
  SQLHSTMT st = new_stmt();
  SQLSetStmtAttrW(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0);
  SQLSetStmtAttrW(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)2, 0);
  SQLRETURN r = exec_on(st, "SELECT id, u FROM dm_sp_uk_@ ORDER BY id");
  CHECK(SQL_SUCCEEDED(r), "the rowset cursor: %d", (int)r);
  for (int c = 0; c < 2; ++c) SQLBindCol(st, (SQLUSMALLINT)(c + 1), SQL_C_CHAR, v[c], sizeof v[c][0], len[c]);
  r = SQLFetchScroll(st, SQL_FETCH_FIRST, 0);
  CHECK(r == SQL_SUCCESS, "the rowset fetch: %d", (int)r);
  for (int k = 0; k < 2; ++k) {
    snprintf(v[1][k], sizeof v[1][k], "3");
    len[1][k] = SQL_NTS;
  }
  answer(st, SQLSetPos(st, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), got, n);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* SQLBulkOperations(SQL_ADD) of a rowset of one row that breaks the key. */
static void act_add_one_fails(char* got, size_t n) {
  SQLHSTMT st = open_at("SELECT id, u FROM dm_sp_uk_@ ORDER BY id", 2, 1, 0, NULL);
  set_text(0, "1");
  set_text(1, "9");
  answer(st, SQLBulkOperations(st, SQL_ADD), got, n);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* SQLSetPos(SQL_UPDATE) with every bound column SQL_COLUMN_IGNORE, then
   with nothing bound. */
static void act_update_no_column(char* got, size_t n) {
  SQLHSTMT st = open_at("SELECT id, a FROM dm_sp_ig_@", 2, 1, 0, NULL);
  g_len[0] = g_len[1] = SQL_COLUMN_IGNORE;
  answer(st, SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), got, n);
  SQLFreeStmt(st, SQL_UNBIND);
  char a[96];
  answer(st, SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), a, sizeof a);
  add_text(got, n, " %s", a);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* Row 2 is deleted in the one-row rowset's slot; fetching row 1 by its
   bookmark into that slot gives a live row. */
static void act_fetch_by_bookmark(char* got, size_t n) {
  static SQLLEN bookmark;
  bookmark = 0;
  SQLHSTMT st = open_at("SELECT id, a FROM dm_sp_fb_@ ORDER BY id", 2, 1, 0, &bookmark);
  const SQLLEN first = bookmark;
  SQLUSMALLINT status = 99;
  SQLSetStmtAttrW(st, SQL_ATTR_ROW_STATUS_PTR, &status, 0);
  SQLRETURN r = SQLFetchScroll(st, SQL_FETCH_NEXT, 0);
  CHECK(r == SQL_SUCCESS && strcmp(g_buf[1], "b") == 0, "row 2: %d %s", (int)r, g_buf[1]);
  r = SQLSetPos(st, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE);
  CHECK(r == SQL_SUCCESS && status == SQL_ROW_DELETED, "the delete of row 2: %d, status %d", (int)r, (int)status);
  bookmark = first;
  answer(st, SQLBulkOperations(st, SQL_FETCH_BY_BOOKMARK), got, n);
  add_text(got, n, " status %d row %s:%s", (int)status, g_buf[0], g_buf[1]);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* A catalog function's result on a static cursor, fetched at its first
   row. */
static SQLHSTMT open_catalog(int tables) {
  SQLHSTMT st = new_stmt();
  SQLSetStmtAttrW(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0);
  char name[64];
  tagged("dm_sp_cat_@", name, sizeof name);
  static app_char table[64];
  to_app(name, table);
  SQLRETURN r = tables ? SQLTablesW(st, NULL, 0, NULL, 0, (SQLWCHAR*)table, SQL_NTS, NULL, 0)
                       : SQLColumnsW(st, NULL, 0, NULL, 0, (SQLWCHAR*)table, SQL_NTS, NULL, 0);
  CHECK(SQL_SUCCEEDED(r), "the catalog function: %d", (int)r);
  SQLBindCol(st, 3, SQL_C_CHAR, g_buf[0], kWidth, &g_len[0]);
  SQLBindCol(st, 4, SQL_C_CHAR, g_buf[1], kWidth, &g_len[1]);
  r = SQLFetchScroll(st, SQL_FETCH_FIRST, 0);
  CHECK(r == SQL_SUCCESS, "the catalog row: %d", (int)r);
  return st;
}

/* Positioned changes on the rows of SQLColumns and SQLTables. */
static void act_catalog(char* got, size_t n) {
  SQLHSTMT st = open_catalog(0);
  answer(st, SQLSetPos(st, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), got, n);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  st = open_catalog(1);
  set_text(0, "renamed");
  char a[96];
  answer(st, SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), a, sizeof a);
  add_text(got, n, " %s", a);
  answer(st, SQLBulkOperations(st, SQL_ADD), a, sizeof a);
  add_text(got, n, " %s", a);
  /* The application's own query on the same handle takes changes again. */
  SQLFreeStmt(st, SQL_CLOSE);
  SQLFreeStmt(st, SQL_UNBIND);
  SQLRETURN r = exec_on(st, "SELECT id, a FROM dm_sp_cat_@");
  for (int c = 0; c < 2; ++c) SQLBindCol(st, (SQLUSMALLINT)(c + 1), SQL_C_CHAR, g_buf[c], kWidth, &g_len[c]);
  if (SQL_SUCCEEDED(r)) r = SQLFetchScroll(st, SQL_FETCH_FIRST, 0);
  CHECK(r == SQL_SUCCESS, "the query after the catalog functions: %d", (int)r);
  answer(st, SQLSetPos(st, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), a, sizeof a);
  add_text(got, n, " %s", a);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* Optimistic deletes of rows holding a DATE of zeros, a DATE and a
   DATETIME with zero parts: the values compared are those the server
   holds. */
static void act_delete_zero_dates(char* got, size_t n) {
  SQLHSTMT st = open_at("SELECT id, d, t FROM dm_sp_zd_@ ORDER BY id", 3, 1, SQL_CONCUR_VALUES, NULL);
  answer(st, SQLSetPos(st, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), got, n);
  SQLRETURN r = SQLFetchScroll(st, SQL_FETCH_NEXT, 0);
  CHECK(r == SQL_SUCCESS, "row 2: %d", (int)r);
  char a[96];
  answer(st, SQLSetPos(st, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), a, sizeof a);
  add_text(got, n, " %s", a);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* A table without a key holding ('x', 0000-00-00) and ('x', 0001-01-01):
   the first row is updated (its date left out) and then deleted; the
   other row is never touched. */
static void act_zero_date_keyless(char* got, size_t n) {
  SQLHSTMT st = open_at("SELECT a, d FROM dm_sp_zk_@ ORDER BY d", 2, 1, 0, NULL);
  set_text(0, "y");
  g_len[1] = SQL_COLUMN_IGNORE;
  answer(st, SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), got, n);
  char a[96];
  answer(st, SQLSetPos(st, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), a, sizeof a);
  add_text(got, n, " %s", a);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* SQL_UPDATE of one column of a row whose DATE, DATETIME (with zero parts)
   and BLOB columns are not bound: the cursor keeps their values; then the
   BLOB bound as SQL_C_BINARY is written. */
static void act_update_beside_dates_blob(char* got, size_t n) {
  SQLHSTMT st = new_stmt();
  SQLSetStmtAttrW(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0);
  SQLRETURN r = exec_on(st, "SELECT id, a, d, t, b FROM dm_sp_lo_@");
  CHECK(SQL_SUCCEEDED(r), "the cursor: %d", (int)r);
  SQLBindCol(st, 2, SQL_C_CHAR, g_buf[1], kWidth, &g_len[1]);
  r = SQLFetchScroll(st, SQL_FETCH_FIRST, 0);
  CHECK(r == SQL_SUCCESS, "the fetch: %d", (int)r);
  set_text(1, "q");
  answer(st, SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), got, n);
  SQLFetchScroll(st, SQL_FETCH_FIRST, 0);
  add_text(got, n, " cursor %s", g_buf[1]);
  for (SQLUSMALLINT c = 3; c <= 4; ++c) {
    char v[64] = "";
    SQLLEN len = 0;
    SQLGetData(st, c, SQL_C_CHAR, v, sizeof v, &len);
    add_text(got, n, "/%s", len == SQL_NULL_DATA ? "N" : v);
  }
  unsigned char held[8];
  SQLLEN heldLen = 0;
  SQLGetData(st, 5, SQL_C_BINARY, held, sizeof held, &heldLen);
  add_text(got, n, "/");
  for (SQLLEN k = 0; k < heldLen && k < (SQLLEN)sizeof held; ++k) add_text(got, n, "%02X", held[k]);
  static unsigned char bytes[4];
  static SQLLEN blen;
  SQLBindCol(st, 5, SQL_C_BINARY, bytes, sizeof bytes, &blen);
  SQLFetchScroll(st, SQL_FETCH_FIRST, 0);
  bytes[0] = 0x01, bytes[1] = 0x00, bytes[2] = 0xFE, bytes[3] = 0x80;
  blen = 4;
  g_len[1] = SQL_COLUMN_IGNORE;
  char a[96];
  answer(st, SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), a, sizeof a);
  add_text(got, n, " %s", a);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* A DATE bound as SQL_C_TYPE_DATE holding zeros: SQL_UPDATE of row 1, then
   SQLBulkOperations(SQL_ADD) of a rowset of two rows, the first of zeros. */
static void act_write_zero_date(char* got, size_t n) {
  static SQLINTEGER id[2];
  static SQL_DATE_STRUCT date[2];
  static SQLLEN idLen[2], dateLen[2];
  SQLHSTMT st = new_stmt();
  SQLSetStmtAttrW(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0);
  SQLRETURN r = exec_on(st, "SELECT id, d FROM dm_sp_wz_@");
  CHECK(SQL_SUCCEEDED(r), "the cursor: %d", (int)r);
  SQLBindCol(st, 1, SQL_C_SLONG, id, 0, idLen);
  SQLBindCol(st, 2, SQL_C_TYPE_DATE, date, sizeof date[0], dateLen);
  r = SQLFetchScroll(st, SQL_FETCH_FIRST, 0);
  CHECK(r == SQL_SUCCESS, "the fetch: %d", (int)r);
  memset(date, 0, sizeof date);
  idLen[0] = SQL_COLUMN_IGNORE;
  answer(st, SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), got, n);
  SQLSetStmtAttrW(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)2, 0);
  id[0] = 2, id[1] = 3;
  idLen[0] = idLen[1] = 0;
  memset(date, 0, sizeof date);
  date[1].year = 2021, date[1].month = 2, date[1].day = 3;
  dateLen[0] = dateLen[1] = 0;
  char a[96];
  answer(st, SQLBulkOperations(st, SQL_ADD), a, sizeof a);
  add_text(got, n, " %s", a);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* SQLPrepare of a query, SQLTables on the same handle, SQLCloseCursor and
   SQLExecute: iODBC passes the call on and the driver runs the prepared
   query, whose rows take changes (unixODBC refuses the call itself). */
/* SQLPrepare, then a catalog function on the handle (SQLTables of the
   current database, or SQLColumns, whose query runs on the statement
   itself), then SQLExecute of the prepared text and a positioned delete. */
static void execute_after_catalog(int columns, char* got, size_t n) {
  SQLHSTMT st = new_stmt();
  SQLSetStmtAttrW(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0);
  char sql[128];
  const char* const name0 = columns ? "dm_sp_ecc_@" : "dm_sp_ec_@";
  char text0[64];
  snprintf(text0, sizeof text0, "SELECT id, a FROM %s ORDER BY id", name0);
  tagged(text0, sql, sizeof sql);
  static app_char text[128];
  to_app(sql, text);
  SQLRETURN r = SQLPrepareW(st, (SQLWCHAR*)text, SQL_NTS);
  CHECK(r == SQL_SUCCESS, "the prepare: %d", (int)r);
  char name[64];
  tagged(name0, name, sizeof name);
  static app_char table[64];
  to_app(name, table);
  r = columns ? SQLColumnsW(st, NULL, 0, NULL, 0, (SQLWCHAR*)table, SQL_NTS, NULL, 0)
              : SQLTablesW(st, NULL, 0, NULL, 0, (SQLWCHAR*)table, SQL_NTS, NULL, 0);
  CHECK(r == SQL_SUCCESS, "the catalog function: %d", (int)r);
  SQLCloseCursor(st);
  r = SQLExecute(st);
  answer(st, r, got, n);
  if (SQL_SUCCEEDED(r)) {
    for (int c = 0; c < 2; ++c) SQLBindCol(st, (SQLUSMALLINT)(c + 1), SQL_C_CHAR, g_buf[c], kWidth, &g_len[c]);
    r = SQLFetchScroll(st, SQL_FETCH_FIRST, 0);
    CHECK(r == SQL_SUCCESS && strcmp(g_buf[1], "x") == 0, "the prepared query's row: %d %s", (int)r, g_buf[1]);
    char a[96];
    answer(st, SQLSetPos(st, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), a, sizeof a);
    add_text(got, n, " %s", a);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

static void act_execute_after_catalog(char* got, size_t n) { execute_after_catalog(0, got, n); }
static void act_execute_after_columns(char* got, size_t n) { execute_after_catalog(1, got, n); }

/* A table without a key whose rows differ only in a DOUBLE or a TEXT: a
   change of one of them is refused rather than reaching the other; of two
   rows equal in every column, one is deleted. */
static void act_keyless_uncompared(char* got, size_t n) {
  SQLHSTMT st = open_at("SELECT a, f, m FROM dm_sp_uc_@ ORDER BY a, f, m", 3, 2, 0, NULL);
  CHECK(strcmp(g_buf[1], "2.5") == 0, "row 2: %s", g_buf[1]);
  answer(st, SQLSetPos(st, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), got, n);
  SQLRETURN r = SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 4);
  CHECK(r == SQL_SUCCESS && strcmp(g_buf[2], "t2") == 0, "row 4: %d %s", (int)r, g_buf[2]);
  set_text(0, "w");
  g_len[1] = g_len[2] = SQL_COLUMN_IGNORE;
  char a[96];
  answer(st, SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), a, sizeof a);
  add_text(got, n, " %s", a);
  r = SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 5);
  CHECK(r == SQL_SUCCESS && strcmp(g_buf[0], "z") == 0, "row 5: %d %s", (int)r, g_buf[0]);
  answer(st, SQLSetPos(st, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), a, sizeof a);
  add_text(got, n, " %s", a);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* SQLExtendedFetch of a rowset of three (SQL_ROWSET_SIZE) on a statement
   whose SQL_ATTR_ROW_STATUS_PTR array holds the one row of
   SQL_ATTR_ROW_ARRAY_SIZE: SQLSetPos updates the statuses of that call's own
   array (the deleted row's, then the whole rowset's on a refresh) and
   writes nothing past the attribute's one entry. */
static void act_extended_fetch_statuses(char* got, size_t n) {
  SQLHSTMT st = new_stmt();
  SQLSetStmtAttrW(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0);
  struct {
    SQLUSMALLINT status[1];
    SQLUSMALLINT after[7];
  } attr;
  memset(&attr, 0x77, sizeof attr);
  SQLSetStmtAttrW(st, SQL_ATTR_ROW_STATUS_PTR, attr.status, 0);
  SQLSetStmtAttrW(st, SQL_ROWSET_SIZE, (SQLPOINTER)3, 0);
  SQLRETURN r = exec_on(st, "SELECT id, a FROM dm_sp_xf_@ ORDER BY id");
  CHECK(SQL_SUCCEEDED(r), "the query answered %d", (int)r);
  SQLINTEGER ids[3] = {0, 0, 0};
  SQLBindCol(st, 1, SQL_C_SLONG, ids, 0, NULL);
  SQLUSMALLINT status[3] = {99, 99, 99};
  SQLULEN rows = 0;
  answer(st, SQLExtendedFetch(st, SQL_FETCH_NEXT, 0, &rows, status), got, n);
  add_text(got, n, " %lu rows %d,%d,%d", (unsigned long)rows, (int)ids[0], (int)ids[1], (int)ids[2]);
  char a[96];
  answer(st, SQLSetPos(st, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE), a, sizeof a);
  add_text(got, n, " delete %s status %d%d%d", a, status[0], status[1], status[2]);
  answer(st, SQLSetPos(st, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE), a, sizeof a);
  add_text(got, n, " refresh %s status %d%d%d", a, status[0], status[1], status[2]);
  int past = 0;
  for (size_t i = 0; i < sizeof attr.after / sizeof attr.after[0]; ++i) past += attr.after[i] != 0x7777;
  add_text(got, n, " %d written past the attribute's array", past);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

static void case_outcomes(void) {
  static const struct {
    const char* what;
    const char* setup[2];
    void (*act)(char*, size_t);
    const char* want;
    const char* dump;
    const char* want_dump;
    const char* only; /* the driver manager the case runs under (NULL: both) */
  } cases[] = {
      {"SQL_DELETE of a row another connection changed (values)",
       {"CREATE TABLE dm_sp_od_@ (id INT PRIMARY KEY, a INT)", "INSERT INTO dm_sp_od_@ VALUES (1,10),(2,20)"},
       act_optimistic_delete, "1:01001 status 5",
       "SELECT GROUP_CONCAT(CONCAT_WS(':', id, a) ORDER BY id) FROM dm_sp_od_@", "1:99,2:20", NULL},
      {"SQL_ADD leaving a defaulted column out of a keyless table",
       {"CREATE TABLE dm_sp_kl_@ (a VARCHAR(10), b INT DEFAULT 7)", "INSERT INTO dm_sp_kl_@ VALUES ('w', NULL)"},
       act_add_keyless, "0 cursor w:N additions not promised",
       "SELECT GROUP_CONCAT(CONCAT_WS(':', a, IFNULL(b, 'N')) ORDER BY b) FROM dm_sp_kl_@", "w:N,w:7", NULL},
      {"SQL_ADD leaving the auto-increment key and a default out, then of every value; SQL_UPDATE of both",
       {"CREATE TABLE dm_sp_ai_@ (id INT AUTO_INCREMENT PRIMARY KEY, a VARCHAR(10), d INT DEFAULT 7)",
        "INSERT INTO dm_sp_ai_@ VALUES (1,'x',1)"},
       act_add_autoincrement, "0 0 cursor 1:x:1,2:y:7,5:z:5 0 0",
       "SELECT GROUP_CONCAT(CONCAT_WS(':', id, a, d) ORDER BY id) FROM dm_sp_ai_@", "1:x:1,2:yy:7,5:zz:5", NULL},
      {"SQLBulkOperations(SQL_ADD) of two rows leaving the auto-increment key out",
       {"CREATE TABLE dm_sp_rs_@ (id INT AUTO_INCREMENT PRIMARY KEY, a VARCHAR(10))",
        "INSERT INTO dm_sp_rs_@ VALUES (1,'x')"},
       act_add_rowset, "0 cursor 1:x", "SELECT GROUP_CONCAT(CONCAT_WS(':', id, a) ORDER BY id) FROM dm_sp_rs_@",
       "1:x,2:r1,3:r2", NULL},
      {"SQL_ADD leaving a date, a text and a decimal to their defaults; SQL_DELETE of it (values)",
       {"CREATE TABLE dm_sp_dt_@ (id INT AUTO_INCREMENT PRIMARY KEY, a VARCHAR(10),"
        " t DATETIME DEFAULT '2020-01-02 03:04:05', m TEXT DEFAULT 'memo', c DECIMAL(10,2) DEFAULT 1.25)",
        "INSERT INTO dm_sp_dt_@ (id, a) VALUES (1, 'p')"},
       act_add_defaults, "0 cursor 1:p:2020-01-02 03:04:05:memo:1.25,2:q:2020-01-02 03:04:05:memo:1.25 0",
       "SELECT GROUP_CONCAT(CONCAT_WS(':', id, a) ORDER BY id) FROM dm_sp_dt_@", "1:p", NULL},
      {"SQLSetPos(0, SQL_UPDATE) with both rows breaking a unique key",
       {"CREATE TABLE dm_sp_uk_@ (id INT PRIMARY KEY, u INT UNIQUE)", "INSERT INTO dm_sp_uk_@ VALUES (1,1),(2,2),(3,3)"},
       act_update_all_fail, "-1:23000,23000",
       "SELECT GROUP_CONCAT(CONCAT_WS(':', id, u) ORDER BY id) FROM dm_sp_uk_@", "1:1,2:2,3:3", NULL},
      {"SQLBulkOperations(SQL_ADD) of one row breaking the key", {NULL, NULL}, act_add_one_fails, "-1:23000",
       "SELECT GROUP_CONCAT(CONCAT_WS(':', id, u) ORDER BY id) FROM dm_sp_uk_@", "1:1,2:2,3:3", NULL},
      {"SQL_UPDATE with every column ignored, then with none bound",
       {"CREATE TABLE dm_sp_ig_@ (id INT PRIMARY KEY, a VARCHAR(10))", "INSERT INTO dm_sp_ig_@ VALUES (1,'a')"},
       act_update_no_column, "-1:21S02 -1:21S02",
       "SELECT GROUP_CONCAT(CONCAT_WS(':', id, a) ORDER BY id) FROM dm_sp_ig_@", "1:a", NULL},
      {"SQL_FETCH_BY_BOOKMARK into the slot of a deleted row",
       {"CREATE TABLE dm_sp_fb_@ (id INT PRIMARY KEY, a VARCHAR(10))",
        "INSERT INTO dm_sp_fb_@ VALUES (1,'a'),(2,'b'),(3,'c')"},
       act_fetch_by_bookmark, "0 status 0 row 1:a",
       "SELECT GROUP_CONCAT(CONCAT_WS(':', id, a) ORDER BY id) FROM dm_sp_fb_@", "1:a,3:c", NULL},
      {"SQL_DELETE of an SQLColumns row, SQL_UPDATE and SQL_ADD of an SQLTables row",
       {"CREATE TABLE dm_sp_cat_@ (id INT PRIMARY KEY, a INT)", "INSERT INTO dm_sp_cat_@ VALUES (1, 2)"}, act_catalog,
       "-1:HY092 -1:HY092 -1:HY092 0",
       "SELECT CONCAT((SELECT GROUP_CONCAT(column_name ORDER BY ordinal_position) FROM information_schema.columns"
       " WHERE table_schema = DATABASE() AND table_name = 'dm_sp_cat_@'), '/', (SELECT COUNT(*) FROM dm_sp_cat_@))",
       "id,a/0", NULL},
      {"SQL_DELETE (values) of rows holding a DATE of zeros, a DATE and a DATETIME with zero parts",
       {"CREATE TABLE dm_sp_zd_@ (id INT PRIMARY KEY, d DATE, t DATETIME)",
        "INSERT INTO dm_sp_zd_@ VALUES (1,'0000-00-00','2020-00-00 00:00:00'),(2,'2020-00-00','2020-01-01 00:00:00')"},
       act_delete_zero_dates, "0 0", "SELECT COUNT(*) FROM dm_sp_zd_@", "0", NULL},
      {"SQL_UPDATE and SQL_DELETE of a row holding a DATE of zeros, without a key",
       {"CREATE TABLE dm_sp_zk_@ (a VARCHAR(5), d DATE)",
        "INSERT INTO dm_sp_zk_@ VALUES ('x','0000-00-00'),('x','0001-01-01')"},
       act_zero_date_keyless, "0 0", "SELECT GROUP_CONCAT(CONCAT_WS(':', a, d)) FROM dm_sp_zk_@", "x:0001-01-01", NULL},
      {"SQL_UPDATE beside unbound DATE, DATETIME and BLOB columns, then of the BLOB",
       {"CREATE TABLE dm_sp_lo_@ (id INT PRIMARY KEY, a VARCHAR(5), d DATE, t DATETIME, b BLOB)",
        "INSERT INTO dm_sp_lo_@ VALUES (1,'p','2020-01-01','2020-00-00 00:00:00',x'00ff')"},
       act_update_beside_dates_blob, "0 cursor q/2020-01-01/2020-00-00 00:00:00/00FF 0",
       "SELECT CONCAT_WS(':', a, d, t, HEX(b)) FROM dm_sp_lo_@", "q:2020-01-01:2020-00-00 00:00:00:0100FE80", NULL},
      {"SQL_UPDATE and SQL_ADD of a DATE bound as a structure of zeros",
       {"CREATE TABLE dm_sp_wz_@ (id INT PRIMARY KEY, d DATE)", "INSERT INTO dm_sp_wz_@ VALUES (1,'2020-01-01')"},
       act_write_zero_date, "0 0", "SELECT GROUP_CONCAT(CONCAT_WS(':', id, d) ORDER BY id) FROM dm_sp_wz_@",
       "1:0000-00-00,2:0000-00-00,3:2021-02-03", NULL},
      {"SQL_DELETE and SQL_UPDATE without a key of rows told apart only by a DOUBLE or a TEXT; of equal rows",
       {"CREATE TABLE dm_sp_uc_@ (a VARCHAR(5), f DOUBLE, m TEXT)",
        "INSERT INTO dm_sp_uc_@ VALUES ('x',1.5,'t'),('x',2.5,'t'),('y',1,'t1'),('y',1,'t2'),('z',1,'t'),('z',1,'t')"},
       act_keyless_uncompared, "-1:HY000 -1:HY000 0",
       "SELECT GROUP_CONCAT(CONCAT_WS(':', a, f, m) ORDER BY a, f, m) FROM dm_sp_uc_@",
       "x:1.5:t,x:2.5:t,y:1:t1,y:1:t2,z:1:t", NULL},
      {"SQLSetPos after SQLExtendedFetch of more rows than SQL_ATTR_ROW_ARRAY_SIZE",
       {"CREATE TABLE dm_sp_xf_@ (id INT PRIMARY KEY, a VARCHAR(5))",
        "INSERT INTO dm_sp_xf_@ VALUES (1,'x'),(2,'y'),(3,'z'),(4,'w')"},
       act_extended_fetch_statuses,
       "0 3 rows 1,2,3 delete 0 status 010 refresh 0 status 010 0 written past the attribute's array",
       "SELECT GROUP_CONCAT(CONCAT_WS(':', id, a) ORDER BY id) FROM dm_sp_xf_@", "1:x,3:z,4:w", NULL},
      {"SQLExecute of a query prepared before SQLTables on the handle, SQL_DELETE of its row",
       {"CREATE TABLE dm_sp_ec_@ (id INT PRIMARY KEY, a VARCHAR(5))", "INSERT INTO dm_sp_ec_@ VALUES (1,'x'),(2,'y')"},
       act_execute_after_catalog, "0 0", "SELECT GROUP_CONCAT(CONCAT_WS(':', id, a) ORDER BY id) FROM dm_sp_ec_@", "2:y",
       "iodbc"},
      {"SQLExecute of a query prepared before SQLColumns on the handle, SQL_DELETE of its row",
       {"CREATE TABLE dm_sp_ecc_@ (id INT PRIMARY KEY, a VARCHAR(5))", "INSERT INTO dm_sp_ecc_@ VALUES (1,'x'),(2,'y')"},
       act_execute_after_columns, "0 0", "SELECT GROUP_CONCAT(CONCAT_WS(':', id, a) ORDER BY id) FROM dm_sp_ecc_@", "2:y",
       "iodbc"},
      {"SQLExecute of a query prepared before SQLTables on the handle (refused by the manager)",
       {"CREATE TABLE dm_sp_ec_@ (id INT PRIMARY KEY, a VARCHAR(5))", "INSERT INTO dm_sp_ec_@ VALUES (1,'x'),(2,'y')"},
       act_execute_after_catalog, "-1:HY010", "SELECT GROUP_CONCAT(CONCAT_WS(':', id, a) ORDER BY id) FROM dm_sp_ec_@",
       "1:x,2:y", "unixodbc"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    if (cases[i].only && strcmp(cases[i].only, g_tag) != 0) continue;
    for (int k = 0; k < 2; ++k)
      if (cases[i].setup[k]) run_sql(cases[i].setup[k]);
    char got[512] = "";
    cases[i].act(got, sizeof got);
    printf("    %s -> %s\n", cases[i].what, got);
    CHECK(strcmp(got, cases[i].want) == 0, "%s answered %s, not %s", cases[i].what, got, cases[i].want);
    char table[1024];
    query_other(cases[i].dump, table, sizeof table);
    printf("      the table holds %s\n", table);
    CHECK(strcmp(table, cases[i].want_dump) == 0, "%s: the table holds %s, not %s", cases[i].what, table,
          cases[i].want_dump);
  }
}

/* ---- scrolling after changes ---- */

/* One scroll of a rowset of one row as "<rc>:<id>:<status>" (the id "-"
   when no row came). */
static void scroll_step(SQLHSTMT st, const char* name, SQLSMALLINT orientation, SQLLEN offset, char* out, size_t n) {
  SQLUSMALLINT status = 99;
  SQLSetStmtAttrW(st, SQL_ATTR_ROW_STATUS_PTR, &status, 0);
  g_buf[0][0] = 0;
  SQLRETURN r = SQLFetchScroll(st, orientation, offset);
  add_text(out, n, "%s%s %d:%s:%d", out[0] ? ", " : "", name, (int)r, SQL_SUCCEEDED(r) ? g_buf[0] : "-",
           SQL_SUCCEEDED(r) ? (int)status : -1);
  SQLSetStmtAttrW(st, SQL_ATTR_ROW_STATUS_PTR, NULL, 0);
}

/* A static cursor scrolled by number, by offset and by bookmark after rows
   of it were deleted and rows were added: a deleted row leaves the cursor,
   the added rows follow the result's rows, each in turn, also when the
   change came after the cursor was scrolled. */
static void case_scroll_after_changes(void) {
  run_sql("CREATE TABLE dm_sp_sc_@ (id INT PRIMARY KEY, a VARCHAR(10))");
  run_sql("INSERT INTO dm_sp_sc_@ VALUES (1,'a1'),(2,'a2'),(3,'a3'),(4,'a4'),(5,'a5'),(6,'a6')");
  SQLLEN bookmark = 0;
  SQLHSTMT st = open_at("SELECT id, a FROM dm_sp_sc_@ ORDER BY id", 2, 2, 0, &bookmark);
  CHECK(strcmp(g_buf[0], "2") == 0, "row 2 is %s", g_buf[0]);
  SQLLEN second = bookmark;
  SQLSetStmtAttrW(st, SQL_ATTR_FETCH_BOOKMARK_PTR, &second, 0);
  SQLRETURN r = SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 3);
  CHECK(r == SQL_SUCCESS && strcmp(g_buf[0], "3") == 0, "row 3: %d %s", (int)r, g_buf[0]);
  expect_answer("SQL_DELETE of row 3", st, SQLSetPos(st, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), "0");
  set_text(0, "7");
  set_text(1, "a7");
  expect_answer("SQL_ADD of 7", st, SQLBulkOperations(st, SQL_ADD), "0");
  char got[1024] = "";
  scroll_step(st, "absolute 3", SQL_FETCH_ABSOLUTE, 3, got, sizeof got);
  scroll_step(st, "absolute -1", SQL_FETCH_ABSOLUTE, -1, got, sizeof got);
  scroll_step(st, "relative -2", SQL_FETCH_RELATIVE, -2, got, sizeof got);
  scroll_step(st, "prior", SQL_FETCH_PRIOR, 0, got, sizeof got);
  scroll_step(st, "bookmark +2", SQL_FETCH_BOOKMARK, 2, got, sizeof got);
  scroll_step(st, "bookmark -1", SQL_FETCH_BOOKMARK, -1, got, sizeof got);
  scroll_step(st, "bookmark +4", SQL_FETCH_BOOKMARK, 4, got, sizeof got);
  scroll_step(st, "bookmark +5", SQL_FETCH_BOOKMARK, 5, got, sizeof got);
  scroll_step(st, "absolute 7", SQL_FETCH_ABSOLUTE, 7, got, sizeof got);
  scroll_step(st, "last", SQL_FETCH_LAST, 0, got, sizeof got);
  printf("    %s\n", got);
  CHECK(strcmp(got, "absolute 3 0:4:0, absolute -1 0:7:0, relative -2 0:5:0, prior 0:4:0, bookmark +2 0:5:0, "
                    "bookmark -1 0:1:0, bookmark +4 0:7:0, bookmark +5 100:-:-1, absolute 7 100:-:-1, "
                    "last 0:7:0") == 0,
        "after a delete and an addition the scrolls gave %s", got);
  /* A second row added, and then row 5 deleted, once the cursor was
     scrolled through the first change. */
  set_text(0, "8");
  set_text(1, "a8");
  expect_answer("SQL_ADD of 8", st, SQLBulkOperations(st, SQL_ADD), "0");
  got[0] = 0;
  scroll_step(st, "absolute 7", SQL_FETCH_ABSOLUTE, 7, got, sizeof got);
  scroll_step(st, "absolute -2", SQL_FETCH_ABSOLUTE, -2, got, sizeof got);
  scroll_step(st, "relative 1", SQL_FETCH_RELATIVE, 1, got, sizeof got);
  scroll_step(st, "relative 1", SQL_FETCH_RELATIVE, 1, got, sizeof got);
  scroll_step(st, "bookmark +5", SQL_FETCH_BOOKMARK, 5, got, sizeof got);
  scroll_step(st, "absolute 5", SQL_FETCH_ABSOLUTE, 5, got, sizeof got);
  expect_answer("SQL_DELETE of row 5", st, SQLSetPos(st, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), "0");
  scroll_step(st, "relative -1", SQL_FETCH_RELATIVE, -1, got, sizeof got);
  scroll_step(st, "relative 2", SQL_FETCH_RELATIVE, 2, got, sizeof got);
  scroll_step(st, "absolute 5", SQL_FETCH_ABSOLUTE, 5, got, sizeof got);
  scroll_step(st, "bookmark +3", SQL_FETCH_BOOKMARK, 3, got, sizeof got);
  scroll_step(st, "absolute -7", SQL_FETCH_ABSOLUTE, -7, got, sizeof got);
  scroll_step(st, "first", SQL_FETCH_FIRST, 0, got, sizeof got);
  printf("    %s\n", got);
  CHECK(strcmp(got, "absolute 7 0:8:0, absolute -2 0:7:0, relative 1 0:8:0, relative 1 100:-:-1, bookmark +5 0:8:0, "
                    "absolute 5 0:6:0, relative -1 0:5:0, relative 2 0:8:0, absolute 5 0:7:0, bookmark +3 0:7:0, "
                    "absolute -7 100:-:-1, first 0:1:0") == 0,
        "after a second addition and a delete the scrolls gave %s", got);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  expect_table("afterwards", "SELECT GROUP_CONCAT(id ORDER BY id) FROM dm_sp_sc_@", "1,2,4,5,7,8");
}

/* ---- the row number of the current row ---- */

/* The answer of SQLGetStmtAttr(SQL_ATTR_ROW_NUMBER) as the number, or as
   "<rc>:<states>" when it fails, after `out`'s text and `name`. */
static void row_number_step(SQLHSTMT st, const char* name, char* out, size_t n) {
  SQLULEN number = 12345;
  SQLRETURN r = SQLGetStmtAttrW(st, SQL_ATTR_ROW_NUMBER, &number, 0, NULL);
  char a[96];
  if (r == SQL_SUCCESS)
    snprintf(a, sizeof a, "%lu", (unsigned long)number);
  else
    answer(st, r, a, sizeof a);
  add_text(out, n, "%s%s %s", out[0] ? ", " : "", name, a);
}

/* ---- the bookmark of a deleted row ---- */

/* A cursor of `type` with bookmarks: row 2 is deleted and a row added in
   its place in memory. The deleted row's bookmark names no row any more:
   a fetch by it answers HY111, and SQLBulkOperations by it fetches,
   updates and deletes nothing (SQL_ERROR, the row SQL_ROW_ERROR with
   01S01), while the added row
   has a bookmark of its own and the other rows keep theirs. */
static void deleted_bookmark_on(SQLULEN type, const char* name) {
  printf("  %s:\n", name);
  run_sql("TRUNCATE TABLE dm_sp_bk_@");
  run_sql("INSERT INTO dm_sp_bk_@ VALUES (1,'a1'),(2,'a2'),(3,'a3')");
  SQLLEN bookmark = 0;
  SQLHSTMT st = new_stmt();
  SQLSetStmtAttrW(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)type, 0);
  SQLSetStmtAttrW(st, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)SQL_UB_VARIABLE, 0);
  SQLRETURN r = exec_on(st, "SELECT id, a FROM dm_sp_bk_@ ORDER BY id");
  CHECK(SQL_SUCCEEDED(r), "the query: %d", (int)r);
  for (int c = 0; c < 2; ++c) SQLBindCol(st, (SQLUSMALLINT)(c + 1), SQL_C_CHAR, g_buf[c], kWidth, &g_len[c]);
  SQLBindCol(st, 0, SQL_C_VARBOOKMARK, &bookmark, sizeof bookmark, NULL);
  SQLUSMALLINT status = 99;
  SQLSetStmtAttrW(st, SQL_ATTR_ROW_STATUS_PTR, &status, 0);
  r = SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 1);
  CHECK(r == SQL_SUCCESS && strcmp(g_buf[0], "1") == 0, "row 1: %d %s", (int)r, g_buf[0]);
  const SQLLEN first = bookmark;
  r = SQLFetchScroll(st, SQL_FETCH_NEXT, 0);
  CHECK(r == SQL_SUCCESS && strcmp(g_buf[0], "2") == 0, "row 2: %d %s", (int)r, g_buf[0]);
  SQLLEN gone = bookmark;
  expect_answer("SQL_DELETE of row 2", st, SQLSetPos(st, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), "0");
  /* The current row is gone: its number cannot be told. */
  char number[96] = "";
  row_number_step(st, "SQL_ATTR_ROW_NUMBER of the deleted row", number, sizeof number);
  printf("    %s\n", number);
  CHECK(strcmp(number, "SQL_ATTR_ROW_NUMBER of the deleted row 0") == 0, "%s", number);
  set_text(0, "9");
  set_text(1, "a9");
  bookmark = 0;
  expect_answer("SQL_ADD of 9", st, SQLBulkOperations(st, SQL_ADD), "0");
  const SQLLEN added = bookmark;
  printf("    bookmarks: row 1 %ld, deleted row %ld, added row %ld\n", (long)first, (long)gone, (long)added);
  CHECK(added != 0 && added != gone && added != first, "the added row's bookmark is %ld (deleted row %ld)",
        (long)added, (long)gone);
  /* SQLFetchScroll by the deleted row's bookmark. */
  SQLSetStmtAttrW(st, SQL_ATTR_FETCH_BOOKMARK_PTR, &gone, 0);
  g_buf[0][0] = 0;
  expect_answer("SQL_FETCH_BOOKMARK of the deleted row", st, SQLFetchScroll(st, SQL_FETCH_BOOKMARK, 0), "-1:HY111");
  /* SQLBulkOperations by it, each after a fetch of row 1. */
  static const struct {
    SQLUSMALLINT op;
    const char* what;
  } ops[] = {{SQL_FETCH_BY_BOOKMARK, "SQL_FETCH_BY_BOOKMARK"},
             {SQL_UPDATE_BY_BOOKMARK, "SQL_UPDATE_BY_BOOKMARK"},
             {SQL_DELETE_BY_BOOKMARK, "SQL_DELETE_BY_BOOKMARK"}};
  for (size_t i = 0; i < sizeof ops / sizeof ops[0]; ++i) {
    r = SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 1);
    CHECK(r == SQL_SUCCESS && strcmp(g_buf[0], "1") == 0, "row 1 again: %d %s", (int)r, g_buf[0]);
    set_text(0, "9");
    set_text(1, "changed");
    bookmark = gone;
    status = 99;
    char what[96], got[96];
    snprintf(what, sizeof what, "%s of the deleted row", ops[i].what);
    answer(st, SQLBulkOperations(st, ops[i].op), got, sizeof got);
    add_text(got, sizeof got, " status %d", (int)status);
    printf("    %s -> %s\n", what, got);
    CHECK(strcmp(got, "-1:01S01 status 5") == 0, "%s answered %s, not -1:01S01 status 5", what, got);
  }
  expect_table("after the operations by the deleted row's bookmark",
               "SELECT GROUP_CONCAT(id, ':', a ORDER BY id) FROM dm_sp_bk_@", "1:a1,3:a3,9:a9");
  /* The living rows' bookmarks still reach them. */
  char got[256] = "";
  SQLLEN to = added;
  SQLSetStmtAttrW(st, SQL_ATTR_FETCH_BOOKMARK_PTR, &to, 0);
  scroll_step(st, "bookmark of 9", SQL_FETCH_BOOKMARK, 0, got, sizeof got);
  to = first;
  scroll_step(st, "bookmark of 1", SQL_FETCH_BOOKMARK, 0, got, sizeof got);
  scroll_step(st, "bookmark of 1 +1", SQL_FETCH_BOOKMARK, 1, got, sizeof got);
  printf("    %s\n", got);
  CHECK(strcmp(got, "bookmark of 9 0:9:0, bookmark of 1 0:1:0, bookmark of 1 +1 0:3:0") == 0,
        "the living rows' bookmarks gave %s", got);
  SQLSetStmtAttrW(st, SQL_ATTR_ROW_STATUS_PTR, &status, 0);
  bookmark = added;
  status = 99;
  expect_answer("SQL_FETCH_BY_BOOKMARK of the added row", st, SQLBulkOperations(st, SQL_FETCH_BY_BOOKMARK), "0");
  CHECK(status == SQL_ROW_SUCCESS && strcmp(g_buf[0], "9") == 0 && strcmp(g_buf[1], "a9") == 0,
        "the added row fetched by bookmark: status %d %s:%s", (int)status, g_buf[0], g_buf[1]);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

static void case_deleted_bookmark(void) {
  run_sql("CREATE TABLE dm_sp_bk_@ (id INT PRIMARY KEY, a VARCHAR(10))");
  deleted_bookmark_on(SQL_CURSOR_STATIC, "static");
  deleted_bookmark_on(SQL_CURSOR_KEYSET_DRIVEN, "keyset");
}

/* ---- SQL_ATTR_ROW_NUMBER ---- */

/* One fetch (its answer must be `want`), then the row number. A fetch of
   the next rowset goes through SQLFetch with orientation 0 (iODBC refuses
   SQLFetch and SQLFetchScroll on the same cursor). */
static void fetch_then_number(SQLHSTMT st, const char* name, SQLSMALLINT orientation, SQLLEN offset, SQLRETURN want,
                              char* out, size_t n) {
  SQLRETURN r = orientation == 0 ? SQLFetch(st) : SQLFetchScroll(st, orientation, offset);
  CHECK(r == want, "%s answered %d, not %d", name, (int)r, (int)want);
  row_number_step(st, name, out, n);
}

/* The number of the current row in the result after fetches of each
   cursor type: 24000 without an open cursor or before the first row and
   after the last. */
static void row_number_on(SQLULEN type, const char* name, const char* want) {
  SQLHSTMT st = new_stmt();
  SQLSetStmtAttrW(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)type, 0);
  char got[1024] = "";
  row_number_step(st, "no cursor", got, sizeof got);
  SQLRETURN r = exec_on(st, "SELECT id FROM dm_sp_rn_@ ORDER BY id");
  CHECK(SQL_SUCCEEDED(r), "the query: %d", (int)r);
  SQLBindCol(st, 1, SQL_C_CHAR, g_buf[0], kWidth, &g_len[0]);
  row_number_step(st, "executed", got, sizeof got);
  /* A forward-only cursor is read with SQLFetch, the others with
     SQLFetchScroll. */
  const SQLSMALLINT next = type == SQL_CURSOR_FORWARD_ONLY ? 0 : SQL_FETCH_NEXT;
  fetch_then_number(st, "next", next, 0, SQL_SUCCESS, got, sizeof got);
  CHECK(strcmp(g_buf[0], "1") == 0, "the first row is %s", g_buf[0]);
  fetch_then_number(st, "next", next, 0, SQL_SUCCESS, got, sizeof got);
  if (type != SQL_CURSOR_FORWARD_ONLY) {
    fetch_then_number(st, "absolute 4", SQL_FETCH_ABSOLUTE, 4, SQL_SUCCESS, got, sizeof got);
    fetch_then_number(st, "prior", SQL_FETCH_PRIOR, 0, SQL_SUCCESS, got, sizeof got);
    fetch_then_number(st, "last", SQL_FETCH_LAST, 0, SQL_SUCCESS, got, sizeof got);
    fetch_then_number(st, "relative -4", SQL_FETCH_RELATIVE, -4, SQL_SUCCESS, got, sizeof got);
    fetch_then_number(st, "prior", SQL_FETCH_PRIOR, 0, SQL_NO_DATA, got, sizeof got);
  }
  /* A rowset of two rows: the first row of the rowset, or the row
     SQL_POSITION makes current. */
  SQLSetStmtAttrW(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)2, 0);
  SQLFreeStmt(st, SQL_UNBIND);
  static char ids[2][8];
  static SQLLEN lens[2];
  SQLSetStmtAttrW(st, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)SQL_BIND_BY_COLUMN, 0);
  SQLBindCol(st, 1, SQL_C_CHAR, ids, sizeof ids[0], lens);
  if (type == SQL_CURSOR_FORWARD_ONLY) {
    fetch_then_number(st, "next 2", next, 0, SQL_SUCCESS, got, sizeof got);
    fetch_then_number(st, "next 2", next, 0, SQL_SUCCESS, got, sizeof got);
  } else {
    fetch_then_number(st, "absolute 3 (2 rows)", SQL_FETCH_ABSOLUTE, 3, SQL_SUCCESS, got, sizeof got);
    r = SQLSetPos(st, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE);
    CHECK(r == SQL_SUCCESS, "SQL_POSITION of row 2: %d", (int)r);
    row_number_step(st, "SQL_POSITION 2", got, sizeof got);
    fetch_then_number(st, "next 2", SQL_FETCH_NEXT, 0, SQL_SUCCESS, got, sizeof got);
  }
  fetch_then_number(st, "next 2", next, 0, SQL_NO_DATA, got, sizeof got);
  SQLCloseCursor(st);
  row_number_step(st, "closed", got, sizeof got);
  printf("    %s: %s\n", name, got);
  CHECK(strcmp(got, want) == 0, "%s: the row numbers were %s, not %s", name, got, want);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

static void case_row_number(void) {
  run_sql("CREATE TABLE dm_sp_rn_@ (id INT PRIMARY KEY)");
  run_sql("INSERT INTO dm_sp_rn_@ VALUES (1),(2),(3),(4),(5)");
  row_number_on(SQL_CURSOR_FORWARD_ONLY, "forward-only",
                "no cursor -1:24000, executed -1:24000, next 1, next 2, next 2 3, next 2 5, next 2 -1:24000, "
                "closed -1:24000");
  static const char* scrolled =
      "no cursor -1:24000, executed -1:24000, next 1, next 2, absolute 4 4, prior 3, last 5, relative -4 1, "
      "prior -1:24000, absolute 3 (2 rows) 3, SQL_POSITION 2 4, next 2 5, next 2 -1:24000, closed -1:24000";
  row_number_on(SQL_CURSOR_STATIC, "static", scrolled);
  row_number_on(SQL_CURSOR_KEYSET_DRIVEN, "keyset", scrolled);
}

/* ---- a static cursor over more rows than it holds as records ---- */

enum { kStoredRows = 1500, kStoredRowset = 10 };
static SQLLEN g_stored_id_lens[kStoredRowset], g_stored_text_lens[kStoredRowset];

/* The rowset's first id and whether its ids run on by one ("<first>" or
   "<first>!" when they do not), or the fetch's answer. */
static void stored_step(SQLHSTMT st, const char* name, SQLSMALLINT orientation, SQLLEN offset, char ids[][12],
                        SQLULEN* fetched, char* out, size_t n) {
  for (int i = 0; i < kStoredRowset; ++i) ids[i][0] = 0;
  SQLRETURN r = SQLFetchScroll(st, orientation, offset);
  char a[48];
  if (!SQL_SUCCEEDED(r)) {
    snprintf(a, sizeof a, "%d", (int)r);
  } else {
    const long first = atol(ids[0]);
    int runs = 1;
    /* (A row added after the result's rows stands apart.) */
    for (SQLULEN i = 1; i < *fetched; ++i)
      if (atol(ids[i]) <= kStoredRows && atol(ids[i]) != first + (long)i) runs = 0;
    snprintf(a, sizeof a, "%ld%s", first, runs ? "" : "!");
  }
  add_text(out, n, "%s%s %s", out[0] ? ", " : "", name, a);
}

/* The cursor's row count (SQL_DIAG_CURSOR_ROW_COUNT) must be `want` (a
   driver manager that answers the field itself is not asked). */
static void stored_count(SQLHSTMT st, const char* name, long want) {
  SQLLEN count = -7;
  SQLRETURN r = SQLGetDiagFieldW(SQL_HANDLE_STMT, st, 0, SQL_DIAG_CURSOR_ROW_COUNT, &count, 0, NULL);
  if (r != SQL_SUCCESS || count == -7) return;
  CHECK((long)count == want, "the cursor's row count %s is %ld, not %ld", name, (long)count, want);
}

/* A static cursor of 1,500 rows read in rowsets of ten holds records only
   for the rows it reaches and lets go of those it left; each way back to a
   row (a scroll by number or offset, the first and last rowsets, the row
   number, a positioned refresh, update and addition) finds every row in its
   place with its values, the rows it left and the rows it has not reached
   alike. Through SQLExecDirect and a prepared statement. */
static SQLHSTMT stored_open(int prepared, char ids[][12], char texts[][24], SQLULEN* fetched) {
  SQLHSTMT st = new_stmt();
  SQLSetStmtAttrW(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0);
  SQLSetStmtAttrW(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)(SQLULEN)kStoredRowset, 0);
  SQLSetStmtAttrW(st, SQL_ATTR_ROWS_FETCHED_PTR, fetched, 0);
  static const char* sql = "SELECT id, a, d, b FROM dm_sp_st_@ WHERE id <= ? ORDER BY id";
  static SQLINTEGER limit = kStoredRows;
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &limit, 0, NULL);
  char tagged_sql[256];
  tagged(sql, tagged_sql, sizeof tagged_sql);
  app_char text[512];
  to_app(tagged_sql, text);
  SQLRETURN r = prepared ? SQLPrepareW(st, (SQLWCHAR*)text, SQL_NTS) : SQL_SUCCESS;
  CHECK(SQL_SUCCEEDED(r), "prepare: %d", (int)r);
  /* (Described before it runs: prepared on the server, its rows come in
     the binary protocol.) */
  SQLSMALLINT columns = 0;
  if (prepared) SQLNumResultCols(st, &columns);
  r = prepared ? SQLExecute(st) : SQLExecDirectW(st, (SQLWCHAR*)text, SQL_NTS);
  CHECK(SQL_SUCCEEDED(r), "the query: %d", (int)r);
  SQLBindCol(st, 1, SQL_C_CHAR, ids, 12, g_stored_id_lens);
  SQLBindCol(st, 2, SQL_C_CHAR, texts, 24, g_stored_text_lens);
  return st;
}

/* `act` picks what follows the forward read: scrolls and row numbers, a
   positioned refresh and update, an addition, the rest read forward and a
   scroll back, or the first rowset. */
static void stored_rows_on(int prepared, int act, const char* want) {
  static char ids[kStoredRowset][12];
  static char texts[kStoredRowset][24];
  SQLULEN fetched = 0;
  SQLHSTMT st = stored_open(prepared, ids, texts, &fetched);
  char got[1024] = "";
  stored_count(st, "after the open", kStoredRows);
  /* Rows 1 to 600 forward. */
  int ordered = 1;
  for (int k = 0; k < 60; ++k) {
    SQLRETURN r = SQLFetchScroll(st, SQL_FETCH_NEXT, 0);
    if (r != SQL_SUCCESS || fetched != kStoredRowset || atol(ids[0]) != 10L * k + 1 ||
        atol(ids[kStoredRowset - 1]) != 10L * k + 10)
      ordered = 0;
  }
  add_text(got, sizeof got, "forward %s", ordered ? "1-600" : "out of order");
  if (act == 0) {
    row_number_step(st, "number", got, sizeof got);
    stored_step(st, "prior", SQL_FETCH_PRIOR, 0, ids, &fetched, got, sizeof got);
    row_number_step(st, "number", got, sizeof got);
    stored_step(st, "absolute 5", SQL_FETCH_ABSOLUTE, 5, ids, &fetched, got, sizeof got);
    stored_step(st, "relative 100", SQL_FETCH_RELATIVE, 100, ids, &fetched, got, sizeof got);
    stored_step(st, "absolute 1234", SQL_FETCH_ABSOLUTE, 1234, ids, &fetched, got, sizeof got);
    stored_step(st, "last", SQL_FETCH_LAST, 0, ids, &fetched, got, sizeof got);
    stored_step(st, "next", SQL_FETCH_NEXT, 0, ids, &fetched, got, sizeof got);
    stored_step(st, "first", SQL_FETCH_FIRST, 0, ids, &fetched, got, sizeof got);
    stored_step(st, "absolute -600", SQL_FETCH_ABSOLUTE, -600, ids, &fetched, got, sizeof got);
    add_text(got, sizeof got, " %s", texts[9]);
    stored_count(st, "after the scrolls", kStoredRows);
  } else if (act == 3) {
    /* On to the end, then back. */
    for (int k = 60; k < kStoredRows / kStoredRowset; ++k) {
      SQLRETURN r = SQLFetchScroll(st, SQL_FETCH_NEXT, 0);
      if (r != SQL_SUCCESS || fetched != kStoredRowset || atol(ids[0]) != 10L * k + 1 ||
          atol(ids[kStoredRowset - 1]) != 10L * k + 10)
        ordered = 0;
    }
    add_text(got, sizeof got, " %s", ordered ? "to 1500" : "out of order");
    stored_step(st, "next", SQL_FETCH_NEXT, 0, ids, &fetched, got, sizeof got);
    stored_step(st, "prior", SQL_FETCH_PRIOR, 0, ids, &fetched, got, sizeof got);
    stored_step(st, "absolute 2", SQL_FETCH_ABSOLUTE, 2, ids, &fetched, got, sizeof got);
    add_text(got, sizeof got, " %s", texts[0]);
  } else if (act == 4) {
    stored_step(st, "first", SQL_FETCH_FIRST, 0, ids, &fetched, got, sizeof got);
    add_text(got, sizeof got, " %s", texts[0]);
    stored_step(st, "next", SQL_FETCH_NEXT, 0, ids, &fetched, got, sizeof got);
  } else if (act == 1) {
    /* The rowset's third row refreshed, then its second row updated. */
    SQLRETURN r = SQLSetPos(st, 3, SQL_REFRESH, SQL_LOCK_NO_CHANGE);
    add_text(got, sizeof got, ", refresh %d %s:%s", (int)r, ids[2], texts[2]);
    snprintf(texts[1], sizeof texts[1], "changed");
    g_stored_text_lens[1] = SQL_NTS;
    r = SQLSetPos(st, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
    add_text(got, sizeof got, ", update %d", (int)r);
    stored_step(st, "absolute 1", SQL_FETCH_ABSOLUTE, 1, ids, &fetched, got, sizeof got);
    add_text(got, sizeof got, " %s", texts[0]);
    stored_step(st, "absolute 592", SQL_FETCH_ABSOLUTE, 592, ids, &fetched, got, sizeof got);
    add_text(got, sizeof got, " %s %s", texts[0], texts[1]);
    stored_step(st, "absolute 1491", SQL_FETCH_ABSOLUTE, 1491, ids, &fetched, got, sizeof got);
    add_text(got, sizeof got, " %s", texts[9]);
  } else {
    /* A row added after the forward read: it follows the last row. */
    SQLSetStmtAttrW(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0);
    snprintf(ids[0], sizeof ids[0], "%d", 5000 + prepared);
    snprintf(texts[0], sizeof texts[0], "added");
    g_stored_id_lens[0] = g_stored_text_lens[0] = SQL_NTS;
    SQLRETURN r = SQLBulkOperations(st, SQL_ADD);
    add_text(got, sizeof got, ", add %d", (int)r);
    SQLSetStmtAttrW(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)(SQLULEN)kStoredRowset, 0);
    stored_step(st, "absolute 1495", SQL_FETCH_ABSOLUTE, 1495, ids, &fetched, got, sizeof got);
    add_text(got, sizeof got, " %lu rows, then %s %s", (unsigned long)fetched, ids[6], texts[6]);
    stored_step(st, "prior", SQL_FETCH_PRIOR, 0, ids, &fetched, got, sizeof got);
    stored_count(st, "after the addition", kStoredRows + 1);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  printf("    %s: %s\n", prepared ? "prepared" : "direct", got);
  CHECK(strcmp(got, want) == 0, "%s: %s, not %s", prepared ? "prepared" : "direct", got, want);
}

static void case_stored_rows(void) {
  run_sql("CREATE TABLE dm_sp_st_@ (id INT PRIMARY KEY, a VARCHAR(20), d DOUBLE, b BLOB)");
  run_sql("INSERT INTO dm_sp_st_@ SELECT n, CONCAT('v', n), n / 3e0, REPEAT(CHAR(65 + n % 26), n % 40) FROM "
          "(SELECT a.d + 10 * b.d + 100 * c.d + 1000 * e.d + 1 AS n FROM "
          "(SELECT 0 d UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 4 UNION ALL SELECT 5 "
          "UNION ALL SELECT 6 UNION ALL SELECT 7 UNION ALL SELECT 8 UNION ALL SELECT 9) a, "
          "(SELECT 0 d UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 4 UNION ALL SELECT 5 "
          "UNION ALL SELECT 6 UNION ALL SELECT 7 UNION ALL SELECT 8 UNION ALL SELECT 9) b, "
          "(SELECT 0 d UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 4 UNION ALL SELECT 5 "
          "UNION ALL SELECT 6 UNION ALL SELECT 7 UNION ALL SELECT 8 UNION ALL SELECT 9) c, "
          "(SELECT 0 d UNION ALL SELECT 1) e) t WHERE n <= 1500");
  for (int prepared = 0; prepared < 2; ++prepared) {
    stored_rows_on(prepared, 0,
                   "forward 1-600, number 591, prior 581, number 581, absolute 5 5, relative 100 105, "
                   "absolute 1234 1234, last 1491, next 100, first 1, absolute -600 901 v910");
    stored_rows_on(prepared, 3, "forward 1-600 to 1500, next 100, prior 1491, absolute 2 2 v2");
    stored_rows_on(prepared, 4, "forward 1-600, first 1 v1, next 11");
    stored_rows_on(prepared, 1,
                   "forward 1-600, refresh 0 593:v593, update 0, absolute 1 1 v1, "
                   "absolute 592 592 changed v593, absolute 1491 1491 v1500");
    run_sql("UPDATE dm_sp_st_@ SET a = 'v592' WHERE id = 592");
    char want[256];
    snprintf(want, sizeof want,
             "forward 1-600, add 0, absolute 1495 1495 7 rows, then %d added, prior 1485",
             5000 + prepared);
    stored_rows_on(prepared, 2, want);
  }
  expect_table("afterwards", "SELECT CONCAT_WS(',', COUNT(*), SUM(a = 'changed'), MAX(id)) FROM dm_sp_st_@", "1502,0,5001");
}

static const char* kTables[] = {"dm_sp_nk_@", "dm_sp_nkpk_@", "dm_sp_dup_@", "dm_sp_ci_@",   "dm_sp_l1_@",  "dm_sp_nosel_@",
                                "dm_sp_jc_@", "dm_sp_jp_@",   "dm_sp_cc_@",  "dm_sp_num_@", "dm_sp_expr_@",
                                "dm_sp_od_@", "dm_sp_kl_@",   "dm_sp_ai_@",  "dm_sp_uk_@",  "dm_sp_ig_@",
                                "dm_sp_fb_@", "dm_sp_cat_@", "dm_sp_dt_@",  "dm_sp_rs_@",
                                "dm_sp_zd_@", "dm_sp_zk_@",  "dm_sp_lo_@",  "dm_sp_wz_@",  "dm_sp_ec_@", "dm_sp_ecc_@",
                                "dm_sp_uc_@", "dm_sp_sc_@", "dm_sp_bk_@", "dm_sp_rn_@", "dm_sp_st_@", "dm_sp_xf_@"};

static void drop_tables(void) {
  char sql[128];
  for (size_t i = 0; i < sizeof kTables / sizeof kTables[0]; ++i) {
    snprintf(sql, sizeof sql, "DROP TABLE IF EXISTS %s", kTables[i]);
    run_sql(sql);
  }
}

int main(int argc, char** argv) {
  const int started = tagged_connect(argc, argv, "dm_setpos", &g_env);
  if (started != 0) return started;
  /* The second connection of the concurrency cases uses the same string. */
  snprintf(g_conn, sizeof g_conn, "%s", argv[1]);
  drop_tables();
  printf("a unique key holding NULLs:\n");
  case_null_unique_key();
  printf("equal rows, a key not selected, a join:\n");
  case_equal_rows();
  printf("concurrency:\n");
  case_concurrency();
  printf("only changed columns are written:\n");
  case_changed_columns_only();
  printf("columns that cannot be written:\n");
  case_unwritable_columns();
  printf("scrolling after changes:\n");
  case_scroll_after_changes();
  printf("the bookmark of a deleted row:\n");
  case_deleted_bookmark();
  printf("SQL_ATTR_ROW_NUMBER:\n");
  case_row_number();
  printf("a static cursor over more rows than it holds as records:\n");
  case_stored_rows();
  printf("outcomes:\n");
  SQLAllocHandle(SQL_HANDLE_DBC, g_env, &g_other);
  static app_char conn[4096];
  to_app(g_conn, conn);
  SQLRETURN r = SQLDriverConnectW(g_other, NULL, (SQLWCHAR*)conn, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
  CHECK(SQL_SUCCEEDED(r), "second connection: %d", (int)r);
  case_outcomes();
  SQLDisconnect(g_other);
  SQLFreeHandle(SQL_HANDLE_DBC, g_other);
  drop_tables();
  SQLDisconnect(g_dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, g_dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, g_env);
  if (g_failures) fprintf(stderr, "%d failure(s)\n", g_failures);
  return g_failures ? 1 : 0;
}
