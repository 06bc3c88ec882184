/* What applications rely on, through a driver manager (unixODBC or iODBC,
   chosen at link time) against the harness's MariaDB:
   - a timestamp sent to an SQL_TIME parameter gives its time: its date is
     not looked at, a fraction of a second is 22008 (structure and text);
   - SQLSetPos(SQL_UPDATE and SQL_ADD) writes a terminated text whole,
     whatever the buffer length the column was bound with;
   - each statement of a batch has its own step: SQLExecDirectW answers the
     first, each SQLMoreResults the next, and a later statement's error is
     the answer of the SQLMoreResults that reaches it;
   - a statement without parameter markers runs once whatever
     SQL_ATTR_PARAMSET_SIZE says, and the processed count and status array
     describe that run;
   - in manual-commit mode a statement run while another statement's large
     result streams runs in the session (its temporary table, its
     transaction), and the streamed result goes on with every row.
   Usage: dm_apps <connection string with database> <tag>
   The tables carry the tag, so that runs through both managers do not
   collide. */
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>

#include "dm_tagged.h"

/* ---- a timestamp sent to an SQL_TIME parameter ---- */

static void case_time_parameters(void) {
  run_sql("CREATE TABLE dm_apps_time_@ (id INT PRIMARY KEY, t TIME)");
  static const struct {
    const char* what;
    const char* text; /* SQL_C_CHAR, else the structure */
    SQL_TIMESTAMP_STRUCT ts;
    const char* state; /* "" when written */
    const char* stored;
  } cases[] = {
      {"{2001-08-02 18:20:45.0}", NULL, {2001, 8, 2, 18, 20, 45, 0}, "", "18:20:45"},
      {"{0-0-3 12:34:56.0}", NULL, {0, 0, 3, 12, 34, 56, 0}, "", "12:34:56"},
      {"{0-0-3 12:34:56.777}", NULL, {0, 0, 3, 12, 34, 56, 777000000}, "22008", "none"},
      {"'2001-08-02 18:20:45'", "2001-08-02 18:20:45", {0}, "", "18:20:45"},
      {"'2001-02-30 10:00:00'", "2001-02-30 10:00:00", {0}, "", "10:00:00"},
      {"'00:00:00.123'", "00:00:00.123", {0}, "22008", "none"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SQLHSTMT st = new_stmt();
    SQLINTEGER id = (SQLINTEGER)i + 1;
    SQL_TIMESTAMP_STRUCT ts = cases[i].ts;
    char text[32] = "";
    SQLLEN len = cases[i].text ? SQL_NTS : (SQLLEN)sizeof ts;
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, NULL);
    if (cases[i].text) {
      snprintf(text, sizeof text, "%s", cases[i].text);
      SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_TYPE_TIME, 8, 0, text, sizeof text, &len);
    } else {
      SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIME, 8, 0, &ts, sizeof ts, &len);
    }
    SQLRETURN r = exec_on(st, "INSERT INTO dm_apps_time_@ VALUES (?, ?)");
    char state[8], stored[64], sql[128];
    SQLINTEGER native;
    first_diag(st, state, &native);
    snprintf(sql, sizeof sql, "SELECT t FROM dm_apps_time_@ WHERE id = %d", (int)id);
    query_text(sql, stored, sizeof stored);
    printf("  time parameter %-24s -> %d %s, stored %s\n", cases[i].what, (int)r, state, stored);
    if (cases[i].state[0])
      CHECK(r == SQL_ERROR && strcmp(state, cases[i].state) == 0, "%s: %d %s", cases[i].what, (int)r, state);
    else
      CHECK(r == SQL_SUCCESS, "%s: %d %s", cases[i].what, (int)r, state);
    CHECK(strcmp(stored, cases[i].stored) == 0, "%s: stored %s", cases[i].what, stored);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
}

/* ---- positioned writes of terminated text ---- */

static void case_setpos_text(void) {
  run_sql("CREATE TABLE dm_apps_pos_@ (id INT PRIMARY KEY, name VARCHAR(20))");
  run_sql("INSERT INTO dm_apps_pos_@ VALUES (1, 'one')");
  SQLHSTMT st = new_stmt();
  SQLSetStmtAttrW(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0);
  SQLSetStmtAttrW(st, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_LOCK, 0);
  SQLRETURN r = exec_on(st, "SELECT id, name FROM dm_apps_pos_@");
  CHECK(SQL_SUCCEEDED(r), "the cursor: %d", (int)r);
  SQLINTEGER id = 0;
  SQLLEN id_len = 0, name_len = SQL_NTS;
  char name[32] = "";
  SQLBindCol(st, 1, SQL_C_SLONG, &id, 0, &id_len);
  r = SQLFetchScroll(st, SQL_FETCH_NEXT, 0);
  CHECK(r == SQL_SUCCESS, "the fetch: %d", (int)r);
  /* A buffer length of 2 and text without a terminator within it: the
     text is what the bound buffer holds, never read past its length. */
  SQLBindCol(st, 2, SQL_C_CHAR, name, 2, &name_len);
  snprintf(name, sizeof name, "updated");
  name_len = SQL_NTS;
  r = SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
  CHECK(r == SQL_SUCCESS, "SQLSetPos(SQL_UPDATE): %d", (int)r);
  id = 2;
  snprintf(name, sizeof name, "added row");
  name_len = SQL_NTS;
  r = SQLSetPos(st, 1, SQL_ADD, SQL_LOCK_NO_CHANGE);
  CHECK(r == SQL_SUCCESS, "SQLSetPos(SQL_ADD): %d", (int)r);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  char rows[128];
  query_text("SELECT GROUP_CONCAT(CONCAT(id, ':', name) ORDER BY id) FROM dm_apps_pos_@", rows, sizeof rows);
  printf("  positioned writes of 'updated' and 'added row' (buffer length 2): %s\n", rows);
  CHECK(strcmp(rows, "1:up,2:ad") == 0, "the table holds %s", rows);
}

/* ---- batches: one step per statement ---- */

/* One step as text: "rows:<first values>", "count:<n>",
   "error:<state>:<native>" or "end". */
static void step_text(SQLHSTMT st, SQLRETURN r, char* out, size_t n) {
  if (r == SQL_NO_DATA) {
    snprintf(out, n, "end");
    return;
  }
  if (r == SQL_ERROR) {
    char state[8];
    SQLINTEGER native;
    first_diag(st, state, &native);
    snprintf(out, n, "error:%s:%d", state, (int)native);
    return;
  }
  if (!SQL_SUCCEEDED(r)) {
    snprintf(out, n, "rc:%d", (int)r);
    return;
  }
  SQLSMALLINT cols = 0;
  SQLNumResultCols(st, &cols);
  if (cols == 0) {
    SQLLEN count = -9;
    SQLRowCount(st, &count);
    snprintf(out, n, "count:%ld", (long)count);
    return;
  }
  /* A bound column: iODBC refuses SQLGetData on a result that follows a
     row count. */
  size_t o = (size_t)snprintf(out, n, "rows:");
  char v[32] = "";
  SQLLEN ind = 0;
  SQLBindCol(st, 1, SQL_C_CHAR, v, sizeof v, &ind);
  SQLRETURN f;
  int first = 1;
  while ((f = SQLFetch(st)) == SQL_SUCCESS && o + 40 < n) {
    o += (size_t)snprintf(out + o, n - o, "%s%s", first ? "" : ",", v);
    first = 0;
  }
  SQLFreeStmt(st, SQL_UNBIND);
  if (f != SQL_NO_DATA) {
    char state[8];
    SQLINTEGER native;
    first_diag(st, state, &native);
    snprintf(out + o, n - o, "|fetch %d %s", (int)f, state);
  }
}

static void expect_steps(const char* sql, const char* want) {
  SQLHSTMT st = new_stmt();
  char steps[512], step[128] = "";
  step_text(st, exec_on(st, sql), steps, sizeof steps);
  for (int i = 0; i < 8 && strcmp(step, "end") != 0; ++i) {
    step_text(st, SQLMoreResults(st), step, sizeof step);
    strncat(steps, " ; ", sizeof steps - strlen(steps) - 1);
    strncat(steps, step, sizeof steps - strlen(steps) - 1);
  }
  printf("  batch %s\n    -> %s\n", sql, steps);
  CHECK(strcmp(steps, want) == 0, "%s: %s, not %s", sql, steps, want);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

static void case_batches(void) {
  expect_steps("SELECT 1; SELECT 2; SELECT 3; SELECT * FROM missing_table",
               "rows:1 ; rows:2 ; rows:3 ; error:42S02:1146 ; end");
  expect_steps("DROP TEMPORARY TABLE IF EXISTS x; CREATE TEMPORARY TABLE x AS SELECT 1 FROM missing_table",
               "count:0 ; error:42S02:1146 ; end");
  expect_steps("SELECT 1; SELECT 2; SELECT 3", "rows:1 ; rows:2 ; rows:3 ; end");
}

/* ---- a statement without markers and a parameter set size of 3 ---- */

static void case_no_markers(void) {
  SQLHSTMT st = new_stmt();
  SQLULEN processed = 99;
  SQLUSMALLINT status[3] = {99, 99, 99};
  SQLSetStmtAttrW(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)3, 0);
  SQLSetStmtAttrW(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
  SQLSetStmtAttrW(st, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
  static const struct {
    const char* sql;
    SQLLEN count;
  } steps[] = {
      {"CREATE TABLE dm_apps_once_@ (id INT)", 0},
      {"INSERT INTO dm_apps_once_@ VALUES (1)", 1},
  };
  for (size_t i = 0; i < 2; ++i) {
    processed = 99;
    status[0] = status[1] = status[2] = 99;
    SQLRETURN r = exec_on(st, steps[i].sql);
    char state[8];
    SQLINTEGER native;
    first_diag(st, state, &native);
    SQLLEN count = -9;
    SQLRowCount(st, &count);
    printf("  %s with 3 parameter sets -> %d %s, processed %lu, statuses %u %u %u, row count %ld\n", steps[i].sql,
           (int)r, state, (unsigned long)processed, status[0], status[1], status[2], (long)count);
    CHECK(r == SQL_SUCCESS, "%s: %d %s", steps[i].sql, (int)r, state);
    CHECK(processed == 1, "%s: processed %lu", steps[i].sql, (unsigned long)processed);
    CHECK(status[0] == SQL_PARAM_SUCCESS && status[1] == SQL_PARAM_UNUSED && status[2] == SQL_PARAM_UNUSED,
          "%s: statuses %u %u %u", steps[i].sql, status[0], status[1], status[2]);
    CHECK(count == steps[i].count, "%s: row count %ld", steps[i].sql, (long)count);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  char rows[32];
  query_text("SELECT COUNT(*) FROM dm_apps_once_@", rows, sizeof rows);
  CHECK(strcmp(rows, "1") == 0, "the INSERT without markers left %s rows", rows);
}

/* ---- a statement while another one's result streams, autocommit off ---- */

static void case_streamed_in_transaction(void) {
  SQLSetConnectAttrW(g_dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0);
  run_sql("CREATE TEMPORARY TABLE dm_apps_tmp_@ (v INT) ENGINE=InnoDB");
  /* About 5 MB: the server is still sending when the INSERT comes. */
  SQLHSTMT a = new_stmt();
  SQLRETURN r = exec_on(a, "SELECT seq, REPEAT(CHAR(65 + seq % 26 USING ascii), 48) FROM seq_1_to_100000");
  CHECK(r == SQL_SUCCESS, "the large SELECT answered %d", (int)r);
  SQLBIGINT seq = 0;
  char pad[64];
  SQLLEN seqInd = 0, padInd = 0;
  SQLBindCol(a, 1, SQL_C_SBIGINT, &seq, 0, &seqInd);
  SQLBindCol(a, 2, SQL_C_CHAR, pad, sizeof pad, &padInd);
  long rows = 0, bad = 0;
  long long sum = 0;
  while (rows < 10 && SQLFetch(a) == SQL_SUCCESS) {
    ++rows;
    sum += seq;
    if (seq != rows || padInd != 48 || pad[0] != 'A' + seq % 26 || pad[47] != pad[0]) ++bad;
  }
  char count[32];
  r = SQL_ERROR;
  {
    SQLHSTMT b = new_stmt();
    r = exec_on(b, "INSERT INTO dm_apps_tmp_@ VALUES (1)");
    char state[8] = "";
    SQLINTEGER native = 0;
    if (!SQL_SUCCEEDED(r)) first_diag(b, state, &native);
    CHECK(r == SQL_SUCCESS, "the INSERT while the result streams answered %d %s %d", (int)r, state, (int)native);
    SQLFreeHandle(SQL_HANDLE_STMT, b);
  }
  query_text("SELECT COUNT(*) FROM dm_apps_tmp_@", count, sizeof count);
  CHECK(strcmp(count, "1") == 0, "the session's temporary table holds %s rows", count);
  while ((r = SQLFetch(a)) == SQL_SUCCESS) {
    ++rows;
    sum += seq;
    if (seq != rows || padInd != 48 || pad[0] != 'A' + seq % 26 || pad[47] != pad[0]) ++bad;
  }
  CHECK(r == SQL_NO_DATA, "the streamed result ended with %d", (int)r);
  SQLFreeHandle(SQL_HANDLE_STMT, a);
  char server[64], mine[64];
  query_text("SELECT CONCAT(COUNT(*), ' ', SUM(seq)) FROM seq_1_to_100000", server, sizeof server);
  snprintf(mine, sizeof mine, "%ld %lld", rows, sum);
  printf("  100000 rows streamed around an INSERT -> %s rows read (server %s), %ld wrong\n", mine, server, bad);
  CHECK(strcmp(mine, server) == 0 && bad == 0, "read %s (server %s), %ld wrong rows", mine, server, bad);
  r = SQLEndTran(SQL_HANDLE_DBC, g_dbc, SQL_ROLLBACK);
  CHECK(r == SQL_SUCCESS, "rollback answered %d", (int)r);
  query_text("SELECT COUNT(*) FROM dm_apps_tmp_@", count, sizeof count);
  CHECK(strcmp(count, "0") == 0, "after the rollback the temporary table holds %s rows", count);
  run_sql("DROP TEMPORARY TABLE dm_apps_tmp_@");
  SQLSetConnectAttrW(g_dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
}

int main(int argc, char** argv) {
  SQLHENV env = SQL_NULL_HENV;
  const int start = tagged_connect(argc, argv, "dm_apps", &env);
  if (start != 0) return start;
  static const char* tables[] = {"dm_apps_time_@", "dm_apps_pos_@", "dm_apps_once_@"};
  char sql[128];
  for (size_t i = 0; i < 3; ++i) {
    snprintf(sql, sizeof sql, "DROP TABLE IF EXISTS %s", tables[i]);
    run_sql(sql);
  }
  printf("timestamps sent to SQL_TIME parameters:\n");
  case_time_parameters();
  printf("positioned writes:\n");
  case_setpos_text();
  printf("batches:\n");
  case_batches();
  printf("statements without markers:\n");
  case_no_markers();
  printf("a statement while a result streams, in a transaction:\n");
  case_streamed_in_transaction();
  for (size_t i = 0; i < 3; ++i) {
    snprintf(sql, sizeof sql, "DROP TABLE IF EXISTS %s", tables[i]);
    run_sql(sql);
  }
  SQLDisconnect(g_dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, g_dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  if (g_failures) fprintf(stderr, "%d failure(s)\n", g_failures);
  return g_failures ? 1 : 0;
}
