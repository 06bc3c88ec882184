/* Every statement runs once, and the sets of a parameter array run with what
   they held at SQLExecute, through a driver manager (unixODBC or iODBC, chosen
   at link time) against the harness's MariaDB. The server counts the runs
   (a user variable, a sequence, a side table):
   - a static cursor's SELECT runs once whatever the driver puts in force on
     the session first (a row limit left by SQL_ATTR_MAX_ROWS, read-only
     transactions);
   - the later sets of an array of CALL (and SELECT) run with the values and
     the set count of SQLExecute, whatever the application does next (resets
     its parameters, changes its buffers, closes the cursor, frees the
     statement), and have all run before another statement's execution, a
     commit or a disconnect answers;
   - a prepared CALL described before its first SQLExecute runs as it would
     undescribed: OUT values of this call, every result, the connection in
     step;
   - an INSERT array that fails on a table another connection moved to a
     non-transactional engine stores each set once;
   - SQLCancel while a CALL's results are read stops the procedure on the
     server (waiting for a row another connection holds) and returns at
     once, also while SQLMoreResults waits for the next result (which then
     answers HY008, as it does for a KILL QUERY from elsewhere), and on the
     handle once the first result was read to its end; a CALL array's set
     so stopped is SQL_PARAM_ERROR;
   - the query time-out stops a batch or CALL the same way while
     SQLMoreResults waits for its next result (HYT00), the rest of it never
     runs and the handle's next statement answers;
   - SQLCancel of a CALL whose procedure runs with another account's rights
     is refused by the server: the cancel answers the refusal, and the CALL
     runs to its end once and answers as if uncancelled;
   - a statement prepared before another session's ALTER runs once.
   Usage: dm_once <connection string with database> <tag> [group]
   The tables and procedures carry the tag, so that runs through both managers
   do not collide. */
#include <sql.h>
#include <sqlext.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "dm_tagged.h"

static const char* g_connstr;

static double now_s(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/* A text run as it stands ("@" names a user variable here), st freed;
   the first column of the first row as text ("none" without a row). */
static void plain_on(SQLHSTMT st, const char* sql, char* out, size_t n) {
  static app_char text[1024];
  to_app(sql, text);
  SQLLEN ind = 0;
  snprintf(out, n, "none");
  SQLRETURN r = SQLExecDirectW(st, (SQLWCHAR*)text, SQL_NTS);
  if (!SQL_SUCCEEDED(r)) {
    char d[600];
    diag(SQL_HANDLE_STMT, st, d, sizeof d);
    CHECK(0, "'%s' answered %d %s", sql, (int)r, d);
  }
  SQLSMALLINT cols = 0;
  if (SQL_SUCCEEDED(r) && SQLNumResultCols(st, &cols) == SQL_SUCCESS && cols > 0 && SQLFetch(st) == SQL_SUCCESS) {
    char v[256] = "";
    SQLGetData(st, 1, SQL_C_CHAR, v, sizeof v, &ind);
    snprintf(out, n, "%s", ind == SQL_NULL_DATA ? "NULL" : v);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

static void plain(const char* sql, char* out, size_t n) { plain_on(new_stmt(), sql, out, n); }

/* The rows of every result left on st, each result's first columns as
   text, results separated by "|" ("" for none); st stays allocated. */
static void results_text(SQLHSTMT st, char* out, size_t n) {
  size_t o = 0;
  out[0] = 0;
  int first = 1;
  do {
    SQLSMALLINT cols = 0;
    SQLNumResultCols(st, &cols);
    if (cols == 0) continue;
    if (!first && o + 2 < n) out[o++] = '|';
    first = 0;
    while (SQLFetch(st) == SQL_SUCCESS) {
      char v[64] = "";
      SQLLEN ind = 0;
      SQLGetData(st, 1, SQL_C_CHAR, v, sizeof v, &ind);
      o += (size_t)snprintf(out + o, n - o, "%s%s", o > 0 && out[o - 1] != '|' ? "," : "",
                            ind == SQL_NULL_DATA ? "NULL" : v);
      if (o >= n) o = n - 1;
    }
  } while (SQL_SUCCEEDED(SQLMoreResults(st)));
}

/* A second connection of the same user (*dbc). */
static int second_connection(SQLHENV envh, SQLHDBC* dbc) {
  static app_char conn[4096];
  to_app(g_connstr, conn);
  SQLAllocHandle(SQL_HANDLE_DBC, envh, dbc);
  SQLRETURN r = SQLDriverConnectW(*dbc, NULL, (SQLWCHAR*)conn, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
  CHECK(SQL_SUCCEEDED(r), "second connection: %d", (int)r);
  return SQL_SUCCEEDED(r);
}

/* ---- a static cursor's SELECT runs once ---- */

typedef struct {
  const char* what;
  const char* before;   /* run on another statement first (NULL: none) */
  SQLULEN before_max;   /* SQL_ATTR_MAX_ROWS of that statement */
  int read_only;        /* SQL_ATTR_ACCESS_MODE read-only around the case */
  const char* select;   /* on a static cursor, twice */
  const char* count;    /* the server's count of runs after both */
  const char* expected; /* that count */
} once_case;

static void case_static_once(void) {
  /* The texts run as they stand ("@" is a user variable); "%s" is the tag. */
  run_sql("DROP SEQUENCE IF EXISTS dm_once_seq_@");
  run_sql("CREATE SEQUENCE dm_once_seq_@ START WITH 1 INCREMENT BY 1");
  static const once_case cases[] = {
      {"after a row limit", "SELECT 1 UNION ALL SELECT 2", 1, 0, "SELECT @n := @n + 1 FROM DUAL", "SELECT @n", "2"},
      {"sequence after a row limit", "SELECT 1 UNION ALL SELECT 2", 1, 0, "SELECT NEXTVAL(dm_once_seq_%s) FROM DUAL",
       "SELECT NEXTVAL(dm_once_seq_%s) - 1", "2"},
      {"read-only, autocommit", NULL, 0, 1, "SELECT @n := @n + 1 FROM DUAL", "SELECT @n", "2"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const once_case* c = &cases[i];
    char select[256], count_sql[256], ignored[64];
    snprintf(select, sizeof select, c->select, g_tag);
    snprintf(count_sql, sizeof count_sql, c->count, g_tag);
    plain("SET @n = 0", ignored, sizeof ignored);
    if (c->read_only) SQLSetConnectAttr(g_dbc, SQL_ATTR_ACCESS_MODE, (SQLPOINTER)SQL_MODE_READ_ONLY, 0);
    char got[2][64];
    for (int k = 0; k < 2; ++k) {
      if (c->before) {
        SQLHSTMT b = new_stmt();
        if (c->before_max) SQLSetStmtAttr(b, SQL_ATTR_MAX_ROWS, (SQLPOINTER)c->before_max, 0);
        plain_on(b, c->before, ignored, sizeof ignored);
      }
      SQLHSTMT st = new_stmt();
      SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0);
      plain_on(st, select, got[k], sizeof got[k]);
    }
    if (c->read_only) SQLSetConnectAttr(g_dbc, SQL_ATTR_ACCESS_MODE, (SQLPOINTER)SQL_MODE_READ_WRITE, 0);
    char count[64];
    plain(count_sql, count, sizeof count);
    printf("  %-32s -> %s, %s; count %s\n", c->what, got[0], got[1], count);
    CHECK(strcmp(got[0], "1") == 0 && strcmp(got[1], "2") == 0, "%s: the SELECTs answered %s, %s", c->what, got[0],
          got[1]);
    CHECK(strcmp(count, c->expected) == 0, "%s: the server counted %s runs", c->what, count);
  }
  run_sql("DROP SEQUENCE dm_once_seq_@");
}

/* ---- the sets of an array run with what they held at SQLExecute ---- */

/* What the application does after SQLExecute. AE_OTHER runs another
   statement of the connection, which must find every set stored; AE_COMMIT
   (in manual-commit mode) commits, frees the statement and rolls back, so
   that a set run after the commit is not stored; AE_DISCONNECT runs the
   array on a connection of its own and disconnects with the statement
   still allocated. */
enum after_execute { AE_RESET, AE_CHANGE, AE_SHRINK, AE_CLOSE, AE_FREE, AE_OTHER, AE_COMMIT, AE_DISCONNECT };

static void case_array_sets(SQLHENV envh) {
  run_sql("DROP TABLE IF EXISTS dm_once_sets_@");
  run_sql("DROP PROCEDURE IF EXISTS dm_once_p_@");
  run_sql("CREATE TABLE dm_once_sets_@ (id INT AUTO_INCREMENT PRIMARY KEY, a INT)");
  run_sql("CREATE PROCEDURE dm_once_p_@(IN a INT) BEGIN INSERT INTO dm_once_sets_@ (a) VALUES (a); SELECT a; END");
  static const struct {
    const char* what;
    const char* sql;
    int after;
    const char* stored;  /* the side table afterwards ("-": not looked at) */
    const char* results; /* what the results answer ("-": not read) */
  } cases[] = {
      {"CALL, parameters reset, set size 1", "{call dm_once_p_@(?)}", AE_RESET, "1,2,3,4", "1|2|3|4"},
      {"CALL, buffers changed", "{call dm_once_p_@(?)}", AE_CHANGE, "1,2,3,4", "1|2|3|4"},
      {"CALL, status array of one set", "{call dm_once_p_@(?)}", AE_SHRINK, "1,2,3,4", "1|2|3|4"},
      {"CALL, cursor closed", "{call dm_once_p_@(?)}", AE_CLOSE, "1,2,3,4", "-"},
      {"CALL, statement freed", "CALL dm_once_p_@(?)", AE_FREE, "1,2,3,4", "-"},
      {"CALL, another statement run", "{call dm_once_p_@(?)}", AE_OTHER, "1,2,3,4", "-"},
      {"CALL, committed", "{call dm_once_p_@(?)}", AE_COMMIT, "1,2,3,4", "-"},
      {"CALL, disconnected", "{call dm_once_p_@(?)}", AE_DISCONNECT, "1,2,3,4", "-"},
      {"SELECT, buffers changed", "SELECT ? + 0", AE_CHANGE, "", "1|2|3|4"},
      {"SELECT, parameters reset, set size 1", "SELECT ? + 0", AE_RESET, "", "1|2|3|4"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    run_sql("TRUNCATE TABLE dm_once_sets_@");
    SQLHDBC own = NULL;
    if (cases[i].after == AE_DISCONNECT && !second_connection(envh, &own)) continue;
    if (cases[i].after == AE_COMMIT)
      SQLSetConnectAttr(g_dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0);
    SQLHSTMT st = own ? new_stmt_on(own) : new_stmt();
    SQLINTEGER vals[4] = {1, 2, 3, 4};
    SQLLEN inds[4] = {0, 0, 0, 0};
    SQLUSMALLINT status[4] = {99, 99, 99, 99};
    SQLULEN processed = 0;
    use_param_array(st, 4, status, &processed);
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, vals, 0, inds);
    SQLRETURN r = prepare_on(st, cases[i].sql);
    CHECK(r == SQL_SUCCESS, "%s: prepare answered %d", cases[i].what, (int)r);
    r = SQLExecute(st);
    char d[600] = "";
    if (!SQL_SUCCEEDED(r)) diag(SQL_HANDLE_STMT, st, d, sizeof d);
    CHECK(SQL_SUCCEEDED(r), "%s: SQLExecute answered %d %s", cases[i].what, (int)r, d);
    char results[256] = "-";
    /* A status array of one set, the element after it a guard. */
    SQLUSMALLINT shrunk[2] = {99, 99};
    switch (cases[i].after) {
      case AE_RESET:
        SQLFreeStmt(st, SQL_RESET_PARAMS);
        SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0);
        SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, NULL, 0);
        SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, NULL, 0);
        results_text(st, results, sizeof results);
        break;
      case AE_CHANGE:
        for (int k = 0; k < 4; ++k) vals[k] = 7 + k;
        results_text(st, results, sizeof results);
        break;
      case AE_SHRINK:
        SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0);
        SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, shrunk, 0);
        results_text(st, results, sizeof results);
        break;
      case AE_CLOSE: SQLCloseCursor(st); break;
      default: break;
    }
    char stored[128] = "";
    const char* count_sql = "SELECT IFNULL(GROUP_CONCAT(a ORDER BY id), '') FROM dm_once_sets_@";
    SQLRETURN after = SQL_SUCCESS;
    if (cases[i].after == AE_OTHER) query_text(count_sql, stored, sizeof stored);
    if (cases[i].after == AE_COMMIT) after = SQLEndTran(SQL_HANDLE_DBC, g_dbc, SQL_COMMIT);
    /* A disconnect frees the connection's statements. */
    if (cases[i].after == AE_DISCONNECT)
      after = SQLDisconnect(own);
    else
      SQLFreeHandle(SQL_HANDLE_STMT, st);
    if (cases[i].after == AE_COMMIT) {
      SQLEndTran(SQL_HANDLE_DBC, g_dbc, SQL_ROLLBACK);
      SQLSetConnectAttr(g_dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
    }
    if (own) SQLFreeHandle(SQL_HANDLE_DBC, own);
    CHECK(after == SQL_SUCCESS, "%s: the call after SQLExecute answered %d", cases[i].what, (int)after);
    if (cases[i].after != AE_OTHER) query_text(count_sql, stored, sizeof stored);
    printf("  %-38s -> stored %s, results %s\n", cases[i].what, stored, results);
    CHECK(strcmp(stored, cases[i].stored) == 0, "%s: the sets stored %s", cases[i].what, stored);
    CHECK(strcmp(cases[i].results, "-") == 0 || strcmp(results, cases[i].results) == 0, "%s: the results were %s",
          cases[i].what, results);
    if (cases[i].after == AE_SHRINK)
      CHECK(shrunk[1] == 99, "%s: a status was written past the array of one set (%d)", cases[i].what,
            (int)shrunk[1]);
    if (cases[i].after == AE_CHANGE || cases[i].after == AE_OTHER || cases[i].after == AE_COMMIT) {
      CHECK(processed == 4, "%s: %d sets processed", cases[i].what, (int)processed);
      for (int k = 0; k < 4; ++k)
        CHECK(status[k] == SQL_PARAM_SUCCESS, "%s: set %d has status %d", cases[i].what, k + 1, (int)status[k]);
    }
  }
  run_sql("DROP PROCEDURE dm_once_p_@");
  run_sql("DROP TABLE dm_once_sets_@");
}

/* ---- a CALL described before its first execution ---- */

enum describe_how { DH_NUMCOLS, DH_DESCRIBECOL, DH_COLATTR_COUNT, DH_IRD_COUNT };

static void describe(SQLHSTMT st, int how) {
  SQLSMALLINT n = 0;
  switch (how) {
    case DH_NUMCOLS: SQLNumResultCols(st, &n); break;
    case DH_DESCRIBECOL: {
      app_char name[64];
      SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      SQLDescribeColW(st, 1, (SQLWCHAR*)name, 64, &len, &type, &size, &digits, &nullable);
      break;
    }
    case DH_COLATTR_COUNT: {
      SQLLEN count = 0;
      SQLColAttributeW(st, 1, SQL_DESC_COUNT, NULL, 0, NULL, &count);
      break;
    }
    default: {
      SQLHDESC ird = NULL;
      SQLINTEGER count = 0;
      SQLGetStmtAttr(st, SQL_ATTR_IMP_ROW_DESC, &ird, 0, NULL);
      SQLGetDescFieldW(ird, 0, SQL_DESC_COUNT, &count, 0, NULL);
      break;
    }
  }
}

static void case_described_call(void) {
  run_sql("DROP TABLE IF EXISTS dm_once_calls_@");
  run_sql("DROP PROCEDURE IF EXISTS dm_once_out_@");
  run_sql("DROP PROCEDURE IF EXISTS dm_once_two_@");
  run_sql("DROP FUNCTION IF EXISTS dm_once_f_@");
  run_sql("CREATE TABLE dm_once_calls_@ (id INT AUTO_INCREMENT PRIMARY KEY, a INT)");
  run_sql("CREATE PROCEDURE dm_once_out_@(IN a INT, OUT b INT) BEGIN INSERT INTO dm_once_calls_@ (a) VALUES (a); "
          "SET b = a * 10; END");
  run_sql("CREATE PROCEDURE dm_once_two_@(IN a INT) BEGIN INSERT INTO dm_once_calls_@ (a) VALUES (a); SELECT a; "
          "SELECT a + 100; END");
  run_sql("CREATE FUNCTION dm_once_f_@(a INT) RETURNS INT BEGIN INSERT INTO dm_once_calls_@ (a) VALUES (a); "
          "RETURN a * 10; END");
  static const char* hows[] = {"SQLNumResultCols", "SQLDescribeCol", "SQLColAttribute(SQL_DESC_COUNT)",
                               "the IRD's count"};
  for (int how = DH_NUMCOLS; how <= DH_IRD_COUNT; ++how) {
    /* OUT parameter */
    run_sql("TRUNCATE TABLE dm_once_calls_@");
    SQLHSTMT st = new_stmt();
    SQLINTEGER a = 0, b = -1;
    SQLLEN ai = 0, bi = 0;
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &a, 0, &ai);
    SQLBindParameter(st, 2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &b, 0, &bi);
    CHECK(prepare_on(st, "{call dm_once_out_@(?, ?)}") == SQL_SUCCESS, "prepare of the OUT call");
    describe(st, how);
    char outs[64] = "";
    for (a = 4; a <= 6; ++a) {
      b = -1;
      SQLRETURN r = SQLExecute(st);
      while (SQL_SUCCEEDED(r) && SQLMoreResults(st) == SQL_SUCCESS) {
      }
      snprintf(outs + strlen(outs), sizeof outs - strlen(outs), "%s%d", a > 4 ? "," : "",
               SQL_SUCCEEDED(r) && bi != SQL_NULL_DATA ? (int)b : -1);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    char runs[32];
    query_text("SELECT COUNT(*) FROM dm_once_calls_@", runs, sizeof runs);
    printf("  OUT call described by %-32s -> %s, runs %s\n", hows[how], outs, runs);
    CHECK(strcmp(outs, "40,50,60") == 0, "OUT call described by %s: OUT values %s", hows[how], outs);
    CHECK(strcmp(runs, "3") == 0, "OUT call described by %s: %s runs", hows[how], runs);

    /* two results */
    st = new_stmt();
    a = 7;
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &a, 0, &ai);
    CHECK(prepare_on(st, "{call dm_once_two_@(?)}") == SQL_SUCCESS, "prepare of the two-result call");
    describe(st, how);
    char results[128] = "";
    SQLRETURN r = SQLExecute(st);
    if (SQL_SUCCEEDED(r)) results_text(st, results, sizeof results);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    char after[32];
    query_text("SELECT 6*7", after, sizeof after);
    printf("  two results described by %-29s -> %s, then %s\n", hows[how], results, after);
    CHECK(strcmp(results, "7|107") == 0, "two results described by %s: %s", hows[how], results);
    CHECK(strcmp(after, "42") == 0, "after the two results described by %s: %s", hows[how], after);

    /* function */
    run_sql("TRUNCATE TABLE dm_once_calls_@");
    st = new_stmt();
    SQLINTEGER ret = -1;
    SQLLEN reti = 0;
    SQLBindParameter(st, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &ret, 0, &reti);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &a, 0, &ai);
    CHECK(prepare_on(st, "{? = call dm_once_f_@(?)}") == SQL_SUCCESS, "prepare of the function call");
    describe(st, how);
    char rets[64] = "";
    for (a = 1; a <= 2; ++a) {
      ret = -1;
      r = SQLExecute(st);
      char d[600] = "";
      if (!SQL_SUCCEEDED(r)) diag(SQL_HANDLE_STMT, st, d, sizeof d);
      snprintf(rets + strlen(rets), sizeof rets - strlen(rets), "%s%d%s%s", a > 1 ? "," : "",
               SQL_SUCCEEDED(r) ? (int)ret : -1, d[0] ? " " : "", d);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    query_text("SELECT COUNT(*) FROM dm_once_calls_@", runs, sizeof runs);
    printf("  function described by %-32s -> %s, runs %s\n", hows[how], rets, runs);
    CHECK(strcmp(rets, "10,20") == 0, "function described by %s: %s", hows[how], rets);
    CHECK(strcmp(runs, "2") == 0, "function described by %s: %s runs", hows[how], runs);
  }
  run_sql("DROP FUNCTION dm_once_f_@");
  run_sql("DROP PROCEDURE dm_once_two_@");
  run_sql("DROP PROCEDURE dm_once_out_@");
  run_sql("DROP TABLE dm_once_calls_@");
}

/* ---- an INSERT array that fails on a table moved to another engine ---- */

static void case_engine_changed(SQLHENV envh) {
  SQLHDBC other = NULL;
  if (!second_connection(envh, &other)) return;
  run_sql("DROP TABLE IF EXISTS dm_once_te_@");
  run_sql("CREATE TABLE dm_once_te_@ (n INT, v INT, CHECK (v > 0)) ENGINE=InnoDB");
  SQLHSTMT st = new_stmt();
  SQLINTEGER n[6] = {1, 2, 3, 4, 5, 6}, v[6] = {1, 1, 1, 1, 1, 1};
  SQLUSMALLINT status[6];
  SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)6, 0);
  SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, n, 0, NULL);
  SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, v, 0, NULL);
  CHECK(prepare_on(st, "INSERT INTO dm_once_te_@ (n, v) VALUES (?, ?)") == SQL_SUCCESS, "prepare of the INSERT");
  SQLRETURN r = SQLExecute(st);
  CHECK(r == SQL_SUCCESS, "the first array answered %d", (int)r);
  run_sql_on(other, "ALTER TABLE dm_once_te_@ ENGINE=MyISAM");
  run_sql_on(other, "DELETE FROM dm_once_te_@");
  v[3] = -1;
  r = SQLExecute(st);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  char stored[64];
  query_text("SELECT IFNULL(GROUP_CONCAT(n ORDER BY n), '') FROM dm_once_te_@", stored, sizeof stored);
  printf("  array failing on set 4 after ENGINE=MyISAM -> %d, stored %s, statuses %d %d %d %d\n", (int)r, stored,
         status[0], status[1], status[2], status[3]);
  CHECK(strcmp(stored, "1,2,3") == 0, "the failing array stored %s", stored);
  CHECK(status[3] == SQL_PARAM_ERROR, "set 4 has status %d", (int)status[3]);
  run_sql("DROP TABLE dm_once_te_@");
  SQLDisconnect(other);
  SQLFreeHandle(SQL_HANDLE_DBC, other);
}

/* ---- SQLCancel during a CALL's results ---- */

typedef struct {
  SQLHSTMT st;
  double delay;
  SQLRETURN rc;
  double took;
  /* With after_first, the delay starts once the application has read the
     first result to its end (first_read, under lock). */
  int after_first, first_read;
  pthread_mutex_t lock;
  pthread_cond_t read;
  /* With a killer, KILL QUERY over that connection instead of SQLCancel. */
  SQLHDBC killer;
  char kill[64];
} cancel_job;

static void* cancel_later(void* arg) {
  cancel_job* j = (cancel_job*)arg;
  if (j->after_first) {
    pthread_mutex_lock(&j->lock);
    while (!j->first_read) pthread_cond_wait(&j->read, &j->lock);
    pthread_mutex_unlock(&j->lock);
  }
  usleep((useconds_t)(j->delay * 1e6));
  const double t0 = now_s();
  if (j->killer) {
    SQLHSTMT k = new_stmt_on(j->killer);
    j->rc = exec_on(k, j->kill);
    SQLFreeHandle(SQL_HANDLE_STMT, k);
  } else {
    j->rc = SQLCancel(j->st);
  }
  j->took = now_s() - t0;
  return NULL;
}

/* The other connection (autocommit off) holds the row of dm_once_lock_@
   that the procedure dm_once_wait_@ waits for, under this session's lock
   wait of lock_wait seconds; a wait that times out goes on to the INSERT
   into dm_once_cancel_@ (not transactional: every connection sees its rows
   at once), one that is stopped ends the call. */
static int hold_waited_row(SQLHENV envh, SQLHDBC* other, int lock_wait) {
  if (!second_connection(envh, other)) return 0;
  run_sql("DROP TABLE IF EXISTS dm_once_cancel_@");
  run_sql("DROP TABLE IF EXISTS dm_once_lock_@");
  run_sql("DROP PROCEDURE IF EXISTS dm_once_wait_@");
  run_sql("CREATE TABLE dm_once_cancel_@ (a INT) ENGINE=MyISAM");
  run_sql("CREATE TABLE dm_once_lock_@ (a INT PRIMARY KEY) ENGINE=InnoDB");
  run_sql("INSERT INTO dm_once_lock_@ VALUES (1)");
  run_sql("CREATE PROCEDURE dm_once_wait_@(IN k INT) BEGIN DECLARE v INT; DECLARE CONTINUE HANDLER FOR 1205 BEGIN END; "
          "SELECT 1; SELECT a INTO v FROM dm_once_lock_@ WHERE a = 1 FOR UPDATE; "
          "INSERT INTO dm_once_cancel_@ VALUES (k); SELECT 2; END");
  char set[64], ignored[64];
  snprintf(set, sizeof set, "SET SESSION innodb_lock_wait_timeout = %d", lock_wait);
  plain(set, ignored, sizeof ignored);
  SQLSetConnectAttr(*other, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0);
  run_sql_on(*other, "SELECT a FROM dm_once_lock_@ WHERE a = 1 FOR UPDATE");
  return 1;
}

static void release_waited_row(SQLHDBC other) {
  SQLEndTran(SQL_HANDLE_DBC, other, SQL_ROLLBACK);
  SQLDisconnect(other);
  SQLFreeHandle(SQL_HANDLE_DBC, other);
  run_sql("DROP PROCEDURE dm_once_wait_@");
  run_sql("DROP TABLE dm_once_lock_@");
  run_sql("DROP TABLE dm_once_cancel_@");
}

static void case_cancel_call(SQLHENV envh) {
  SQLHDBC other = NULL;
  if (!hold_waited_row(envh, &other, 6)) return;
  /* 0: on the handle with the first result open; 1: from another thread
     while SQLMoreResults waits for the second result (the fetch that ended
     the first answered at once); 2: the same for an array of two sets,
     whose first set is stopped part way (SQL_PARAM_ERROR) and whose second
     never runs (SQL_PARAM_UNUSED); 3: KILL QUERY from the other connection
     while SQLMoreResults waits, answered as a cancel; 4: on the handle
     once the first result was read to its end (the rest of the procedure
     does not run). Modes 1 to 3 cancel from another thread. */
  char id[32];
  query_text("SELECT CONNECTION_ID()", id, sizeof id);
  for (int mode = 0; mode <= 4; ++mode) {
    const int beside = mode >= 1 && mode <= 3;
    run_sql("TRUNCATE TABLE dm_once_cancel_@");
    SQLHSTMT st = new_stmt();
    SQLINTEGER ks[2] = {1, 2};
    SQLUSMALLINT status[2] = {99, 99};
    if (mode == 2) {
      SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)2, 0);
      SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
      SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ks, 0, NULL);
    }
    const double t0 = now_s();
    SQLRETURN r = exec_on(st, mode == 2 ? "{call dm_once_wait_@(?)}" : "CALL dm_once_wait_@(0)");
    CHECK(SQL_SUCCEEDED(r), "the waiting CALL answered %d", (int)r);
    cancel_job job;
    memset(&job, 0, sizeof job);
    job.st = st;
    job.delay = beside ? 0.5 : 0.0;
    job.rc = SQL_ERROR;
    job.after_first = beside;
    if (mode == 3) {
      job.killer = other;
      snprintf(job.kill, sizeof job.kill, "KILL QUERY %s", id);
    }
    pthread_mutex_init(&job.lock, NULL);
    pthread_cond_init(&job.read, NULL);
    pthread_t t;
    SQLRETURN more = SQL_SUCCESS, fetch = SQL_NO_DATA, moved = SQL_ERROR;
    char moved_state[8] = "";
    if (beside) {
      /* The application reads the first result to its end, then waits in
         SQLMoreResults while the cancel comes; then reads what is left. */
      pthread_create(&t, NULL, cancel_later, &job);
      while ((fetch = SQLFetch(st)) == SQL_SUCCESS) {
      }
      pthread_mutex_lock(&job.lock);
      job.first_read = 1;
      pthread_cond_signal(&job.read);
      pthread_mutex_unlock(&job.lock);
      more = moved = SQLMoreResults(st);
      SQLINTEGER native = 0;
      if (moved == SQL_ERROR) first_diag(st, moved_state, &native);
      while (SQL_SUCCEEDED(more)) {
        while (SQLFetch(st) == SQL_SUCCESS) {
        }
        more = SQLMoreResults(st);
      }
      pthread_join(t, NULL);
    } else {
      /* Cancelled with the first result open, or read to its end: the
         cursor closes. */
      if (mode == 4)
        while ((fetch = SQLFetch(st)) == SQL_SUCCESS) {
        }
      cancel_later(&job);
    }
    const double took = now_s() - t0;
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    /* The procedure, had it gone on, would have inserted by now. */
    sleep(7);
    char inserted[32], after[32];
    query_text("SELECT COUNT(*) FROM dm_once_cancel_@", inserted, sizeof inserted);
    query_text("SELECT 6*7", after, sizeof after);
    printf("  cancel %-22s -> %d in %.2f s (all %.2f s), more %d, inserted %s, then %s, statuses %d %d\n",
           mode == 4   ? "after the first result"
           : mode == 3 ? "by KILL QUERY"
           : mode == 2 ? "of an array"
           : mode == 1 ? "from another thread"
                       : "with the result open",
           (int)job.rc, job.took, took, (int)more, inserted, after, (int)status[0], (int)status[1]);
    if (beside)
      printf("    the first result ended with %d, SQLMoreResults answered %d %s\n", (int)fetch, (int)moved, moved_state);
    fflush(stdout);
    pthread_mutex_destroy(&job.lock);
    pthread_cond_destroy(&job.read);
    CHECK(!beside || (fetch == SQL_NO_DATA && moved == SQL_ERROR && strcmp(moved_state, "HY008") == 0),
          "the fetch that ended the first result answered %d, the SQLMoreResults the cancel came in %d %s", (int)fetch,
          (int)moved, moved_state);
    CHECK(job.rc == SQL_SUCCESS, "%s answered %d", mode == 3 ? "KILL QUERY" : "SQLCancel", (int)job.rc);
    CHECK(job.took < 3.0, "SQLCancel took %.2f s", job.took);
    CHECK(took < 4.5, "the CALL with its cancel took %.2f s", took);
    CHECK(mode != 4 || fetch == SQL_NO_DATA, "the fetch that ended the first result answered %d", (int)fetch);
    CHECK(strcmp(inserted, "0") == 0, "the procedure went on after the cancel (%s rows)", inserted);
    CHECK(strcmp(after, "42") == 0, "the next statement gave %s", after);
    CHECK(mode != 2 || (status[0] == SQL_PARAM_ERROR && status[1] == SQL_PARAM_UNUSED),
          "the array's sets have the statuses %d %d", (int)status[0], (int)status[1]);
  }
  release_waited_row(other);
}

/* ---- the query time-out while SQLMoreResults waits ---- */

/* A batch, a CALL (direct and prepared) and a CALL array of two sets whose
   later statement waits for a row the other connection holds (a lock wait
   of 4 s, after which the procedure would go on): the first result is read
   to its end, and SQLMoreResults, which waits for the next one, is stopped
   on the server by the query time-out of 1 s (HYT00). The rest never runs
   (the other connection finds no row in the log once the next statement on
   the handle has answered 42), and an array's stopped set is
   SQL_PARAM_ERROR, its later set SQL_PARAM_UNUSED. */
static void case_timeout_results(SQLHENV envh) {
  SQLHDBC other = NULL;
  if (!hold_waited_row(envh, &other, 4)) return;
  static const struct {
    const char* what;
    const char* sql;
    int sets;
    int prepared; /* SQLPrepare and SQLExecute */
  } cases[] = {
      {"a batch", "SELECT 1; SELECT a FROM dm_once_lock_@ WHERE a = 1 FOR UPDATE; INSERT INTO dm_once_cancel_@ VALUES (1); "
                  "SELECT 2",
       1, 0},
      {"a CALL", "CALL dm_once_wait_@(1)", 1, 0},
      {"a prepared CALL", "{call dm_once_wait_@(1)}", 1, 1},
      {"a CALL array", "{call dm_once_wait_@(?)}", 2, 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SQLHSTMT st = new_stmt();
    /* (The other connection's transaction keeps the table open: no
       TRUNCATE; the DELETE of no row answers SQL_NO_DATA.) */
    exec_on(st, "DELETE FROM dm_once_cancel_@");
    SQLINTEGER ks[2] = {1, 2};
    SQLUSMALLINT status[2] = {99, 99};
    SQLSetStmtAttr(st, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)1, 0);
    if (cases[i].sets > 1) {
      SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(SQLULEN)cases[i].sets, 0);
      SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
      SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ks, 0, NULL);
    }
    SQLRETURN r = cases[i].prepared ? prepare_on(st, cases[i].sql) : exec_on(st, cases[i].sql);
    if (cases[i].prepared && r == SQL_SUCCESS) r = SQLExecute(st);
    CHECK(r == SQL_SUCCESS, "%s answered %d", cases[i].what, (int)r);
    SQLRETURN fetch;
    while ((fetch = SQLFetch(st)) == SQL_SUCCESS) {
    }
    const SQLRETURN moved = SQLMoreResults(st);
    char state[8] = "";
    SQLINTEGER native = 0;
    if (moved == SQL_ERROR) first_diag(st, state, &native);
    SQLFreeStmt(st, SQL_CLOSE);
    SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, NULL, 0);
    SQLFreeStmt(st, SQL_RESET_PARAMS);
    char after[32], logged[32];
    query_text_on(st, "SELECT 6*7", after, sizeof after);
    query_text_on(new_stmt_on(other), "SELECT COUNT(*) FROM dm_once_cancel_@", logged, sizeof logged);
    printf("  time-out while SQLMoreResults waits, %-15s -> fetch %d, SQLMoreResults %d %s, logged %s, then %s, "
           "statuses %d %d\n",
           cases[i].what, (int)fetch, (int)moved, state, logged, after, (int)status[0], (int)status[1]);
    CHECK(fetch == SQL_NO_DATA && moved == SQL_ERROR && strcmp(state, "HYT00") == 0,
          "%s: the first result ended with %d, SQLMoreResults answered %d %s", cases[i].what, (int)fetch, (int)moved,
          state);
    CHECK(strcmp(logged, "0") == 0, "%s went on after its time-out (%s rows logged)", cases[i].what, logged);
    CHECK(strcmp(after, "42") == 0, "%s: the next statement on the handle gave %s", cases[i].what, after);
    CHECK(cases[i].sets == 1 || (status[0] == SQL_PARAM_ERROR && status[1] == SQL_PARAM_UNUSED),
          "%s: the sets have the statuses %d %d", cases[i].what, (int)status[0], (int)status[1]);
  }
  release_waited_row(other);
}

/* ---- a cancel the server refuses ---- */

typedef struct {
  SQLHSTMT st;
  double delay;
  SQLRETURN rc;
  char state[8];
  SQLINTEGER native;
  char message[512];
} refused_job;

/* SQLCancel after a delay, and its first diagnostic record read at once. */
static void* cancel_and_read(void* arg) {
  refused_job* j = (refused_job*)arg;
  usleep((useconds_t)(j->delay * 1e6));
  j->rc = SQLCancel(j->st);
  app_char s[8], msg[512];
  SQLSMALLINT len = 0;
  j->state[0] = j->message[0] = 0;
  if (SQLGetDiagRecW(SQL_HANDLE_STMT, j->st, 1, (SQLWCHAR*)s, &j->native, (SQLWCHAR*)msg, 512, &len) ==
      SQL_SUCCESS) {
    from_app(s, j->state, sizeof j->state);
    from_app(msg, j->message, sizeof j->message);
  }
  return NULL;
}

/* A procedure the administrator (the harness's first account) created runs
   with the administrator's rights (SQL SECURITY DEFINER): a caller of
   another account may not stop it, and the server refuses its KILL QUERY
   (1095). SQLCancel then answers the server's refusal (HY000, 1095), and the
   call it meant to stop goes on and answers what happened: the execution
   that waited, or the fetch and SQLMoreResults that waited between two
   results, succeed; the procedure ran to its end once; the session stays in
   step. */
static void case_refused_cancel(SQLHENV envh) {
  const char* user = getenv("OMBRIX_MYSQL_DB_USER");
  const char* pass = getenv("OMBRIX_MYSQL_DB_PASSWORD");
  const char* uid = strstr(g_connstr, ";UID=");
  CHECK(user && *user && pass && uid, "no second account (OMBRIX_MYSQL_DB_USER) to call the procedure");
  if (!user || !*user || !pass || !uid) return;
  run_sql("DROP TABLE IF EXISTS dm_once_refused_@");
  run_sql("DROP PROCEDURE IF EXISTS dm_once_definer_@");
  run_sql("CREATE TABLE dm_once_refused_@ (a INT)");
  run_sql("CREATE PROCEDURE dm_once_definer_@(IN wait_first INT) BEGIN IF wait_first THEN DO SLEEP(2); END IF; "
          "SELECT 1; IF NOT wait_first THEN DO SLEEP(2); END IF; INSERT INTO dm_once_refused_@ VALUES (1); "
          "SELECT 2; END");
  /* The connection string of the other account (UID and PWD come last). */
  static char other_str[2048];
  snprintf(other_str, sizeof other_str, "%.*s;UID=%s;PWD={%s}", (int)(uid - g_connstr), g_connstr, user, pass);
  static app_char conn[4096];
  to_app(other_str, conn);
  SQLHDBC other = NULL;
  SQLAllocHandle(SQL_HANDLE_DBC, envh, &other);
  SQLRETURN r = SQLDriverConnectW(other, NULL, (SQLWCHAR*)conn, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
  char d[600] = "";
  if (!SQL_SUCCEEDED(r)) diag(SQL_HANDLE_DBC, other, d, sizeof d);
  CHECK(SQL_SUCCEEDED(r), "the other account's connection: %d %s", (int)r, d);
  for (int during_fetch = 0; SQL_SUCCEEDED(r) && during_fetch <= 1; ++during_fetch) {
    run_sql("TRUNCATE TABLE dm_once_refused_@");
    SQLHSTMT st = new_stmt_on(other);
    refused_job job = {st, 0.7, SQL_SUCCESS, "", 0, ""};
    pthread_t t;
    char sql[128], results[64] = "", d[600] = "";
    snprintf(sql, sizeof sql, "CALL dm_once_definer_%s(%d)", g_tag, during_fetch ? 0 : 1);
    SQLRETURN exec = SQL_ERROR, fetch = SQL_SUCCESS, more = SQL_SUCCESS;
    if (!during_fetch) {
      /* Cancelled while the execution waits for the first result. */
      pthread_create(&t, NULL, cancel_and_read, &job);
      exec = exec_on(st, sql);
      pthread_join(t, NULL);
      if (!SQL_SUCCEEDED(exec)) diag(SQL_HANDLE_STMT, st, d, sizeof d);
    } else {
      /* Cancelled while the end of the first result, or the second result,
         is waited for. */
      exec = exec_on(st, sql);
      SQLFetch(st);
      pthread_create(&t, NULL, cancel_and_read, &job);
      fetch = SQLFetch(st);
      more = SQLMoreResults(st);
      pthread_join(t, NULL);
      if (!SQL_SUCCEEDED(more)) diag(SQL_HANDLE_STMT, st, d, sizeof d);
      snprintf(results, sizeof results, "1|");
    }
    if (SQL_SUCCEEDED(exec) && SQL_SUCCEEDED(more)) {
      const size_t at = strlen(results);
      results_text(st, results + at, sizeof results - at);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    char inserted[32], after[32];
    query_text("SELECT COUNT(*) FROM dm_once_refused_@", inserted, sizeof inserted);
    plain_on(new_stmt_on(other), "SELECT 6*7", after, sizeof after);
    printf("  refused cancel %-16s -> cancel %d %s %d, execute %d, fetch %d, more %d %s, results %s, inserted %s, "
           "then %s\n",
           during_fetch ? "between results" : "in the execution", (int)job.rc, job.state, (int)job.native, (int)exec,
           (int)fetch, (int)more, d, results, inserted, after);
    fflush(stdout);
    CHECK(job.rc == SQL_ERROR && strcmp(job.state, "HY000") == 0 && job.native == 1095,
          "SQLCancel answered %d %s %d (%s)", (int)job.rc, job.state, (int)job.native, job.message);
    CHECK(exec == SQL_SUCCESS, "the execution answered %d %s", (int)exec, d);
    CHECK(!during_fetch || (fetch == SQL_NO_DATA && more == SQL_SUCCESS), "the fetch answered %d, SQLMoreResults %d %s",
          (int)fetch, (int)more, d);
    CHECK(strcmp(results, "1|2") == 0, "the results were %s", results);
    CHECK(strcmp(inserted, "1") == 0, "the procedure inserted %s rows", inserted);
    CHECK(strcmp(after, "42") == 0, "the next statement gave %s", after);
  }
  SQLDisconnect(other);
  SQLFreeHandle(SQL_HANDLE_DBC, other);
  run_sql("DROP PROCEDURE dm_once_definer_@");
  run_sql("DROP TABLE dm_once_refused_@");
}

/* ---- a statement prepared before another session's ALTER ---- */

static void case_prepared_before_alter(SQLHENV envh) {
  SQLHDBC other = NULL;
  if (!second_connection(envh, &other)) return;
  run_sql("DROP TABLE IF EXISTS dm_once_alt_@");
  run_sql("CREATE TABLE dm_once_alt_@ (a INT)");
  SQLHSTMT st = new_stmt();
  SQLINTEGER a = 1;
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &a, 0, NULL);
  CHECK(prepare_on(st, "INSERT INTO dm_once_alt_@ (a) VALUES (?)") == SQL_SUCCESS, "prepare of the INSERT");
  SQLRETURN r1 = SQLExecute(st);
  run_sql_on(other, "ALTER TABLE dm_once_alt_@ ADD COLUMN b INT DEFAULT 5");
  a = 2;
  SQLRETURN r2 = SQLExecute(st);
  run_sql_on(other, "ALTER TABLE dm_once_alt_@ DROP COLUMN b");
  a = 3;
  SQLRETURN r3 = SQLExecute(st);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  char stored[64];
  query_text("SELECT IFNULL(GROUP_CONCAT(a ORDER BY a), '') FROM dm_once_alt_@", stored, sizeof stored);
  printf("  prepared before ALTERs -> %d %d %d, stored %s\n", (int)r1, (int)r2, (int)r3, stored);
  CHECK(r1 == SQL_SUCCESS && r2 == SQL_SUCCESS && r3 == SQL_SUCCESS, "the executions answered %d %d %d", (int)r1,
        (int)r2, (int)r3);
  CHECK(strcmp(stored, "1,2,3") == 0, "the executions stored %s", stored);
  run_sql("DROP TABLE dm_once_alt_@");
  SQLDisconnect(other);
  SQLFreeHandle(SQL_HANDLE_DBC, other);
}

/* One group of cases by its name, or all ("dm_once <connection> <tag>
   [group]"). */
static int wanted(const char* only, const char* group) { return only == NULL || strcmp(only, group) == 0; }

int main(int argc, char** argv) {
  SQLHENV env = SQL_NULL_HENV;
  const char* only = argc == 4 ? argv[3] : NULL;
  const int start = tagged_connect(argc == 4 ? 3 : argc, argv, "dm_once", &env);
  if (start != 0) return start;
  g_connstr = argv[1];
  if (wanted(only, "static")) {
    printf("a static cursor's SELECT:\n");
    case_static_once();
  }
  if (wanted(only, "sets")) {
    printf("parameter sets after SQLExecute:\n");
    case_array_sets(env);
  }
  if (wanted(only, "described")) {
    printf("a CALL described before it runs:\n");
    case_described_call();
  }
  if (wanted(only, "engine")) {
    printf("an INSERT array on a table moved to MyISAM:\n");
    case_engine_changed(env);
  }
  if (wanted(only, "cancel")) {
    printf("SQLCancel during a CALL's results:\n");
    case_cancel_call(env);
  }
  if (wanted(only, "timeout")) {
    printf("the query time-out while SQLMoreResults waits:\n");
    case_timeout_results(env);
  }
  if (wanted(only, "refused")) {
    printf("SQLCancel the server refuses:\n");
    case_refused_cancel(env);
  }
  if (wanted(only, "alter")) {
    printf("a statement prepared before ALTERs:\n");
    case_prepared_before_alter(env);
  }
  SQLDisconnect(g_dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, g_dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  if (g_failures) fprintf(stderr, "%d failure(s)\n", g_failures);
  return g_failures ? 1 : 0;
}
