/* Manual commit through a driver manager (unixODBC or iODBC, chosen at link
   time) against the harness's MariaDB. What the server stored is read over a
   second connection (autocommit on) after each case:
   - with SQL_ATTR_AUTOCOMMIT off every statement runs in a transaction,
     whatever ended the one before: a COMMIT or ROLLBACK sent as text, a
     statement that commits implicitly (CREATE TABLE), a deadlock the server
     resolved by rolling back; SQLEndTran(SQL_ROLLBACK) then undoes what
     followed, and @@autocommit agrees with the attribute;
   - an array that opens the transaction and fails at one set keeps the sets
     reported SQL_PARAM_SUCCESS for the commit (INSERT, UPDATE, INSERT into a
     view, run set by set);
   - a time stamp's fraction is cut to microseconds on every path (literal,
     prepared, array, SQLSetPos, SQL_ADD), as the server cuts it;
   - SQL_ATTR_RESET_CONNECTION gives the session and the attributes a new
     connection has;
   - read-only (SQL_ATTR_ACCESS_MODE) under autocommit reads each statement
     in a transaction of its own and leaves none open;
   - a table of cases where the session's state decides, each on a
     connection of its own: a transaction opened in SQL text under autocommit
     (START TRANSACTION, BEGIN, SET autocommit=0) is ended by SQLEndTran and
     SQL_ATTR_AUTOCOMMIT on and keeps SQLDisconnect from closing (25000); a
     commit mode switched in text is what the attribute answers and sets;
     read-only switches leave no read-only transaction open, answer HY011
     inside the application's transaction and work under sql_mode ORACLE;
     after a statement that failed (a CALL that wrote, switched autocommit
     and then failed, an UPDATE that locked a row) SQLEndTran and
     SQL_ATTR_AUTOCOMMIT act on the session as the server holds it; read-only
     under manual commit ends its transaction at SQLEndTran; the
     application's START TRANSACTION, BEGIN and XA run unwrapped, read-only;
     a connection lost during SQLEndTran(SQL_COMMIT) answers 08007;
   - with "pool" (the manager's pooling on: Pooling=Yes, CPTimeout): neither
     unixODBC 2.3.11 nor iODBC 3.52 sets SQL_ATTR_RESET_CONNECTION when it
     takes a connection back, so the next user of a pooled connection gets
     the last one's session (its attributes in step with it) until it resets.
   Usage: dm_transactions <connection string with database> <tag> [pool] */
#include <pthread.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>
#include <unistd.h>

#include "dm_tagged.h"

static SQLHENV g_env = SQL_NULL_HENV;
static SQLHDBC g_reader = SQL_NULL_HDBC; /* the second connection */
static char g_conn[2048];
static char g_database[128];

static const char* env_database(void) { return g_database; }

static SQLHSTMT stmt_on(SQLHDBC dbc) {
  SQLHSTMT st = SQL_NULL_HSTMT;
  if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st) != SQL_SUCCESS) {
    fprintf(stderr, "no statement handle\n");
    exit(1);
  }
  return st;
}

static SQLHDBC connect_new(void) {
  SQLHDBC dbc = SQL_NULL_HDBC;
  static app_char conn[4096];
  SQLAllocHandle(SQL_HANDLE_DBC, g_env, &dbc);
  to_app(g_conn, conn);
  SQLRETURN r = SQLDriverConnectW(dbc, NULL, (SQLWCHAR*)conn, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(r)) {
    fprintf(stderr, "connect failed: %d\n", (int)r);
    exit(1);
  }
  return dbc;
}

static void drop_connection(SQLHDBC dbc) {
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
}

/* The text as it stands ("@" is a variable's mark, not the tag). */
static void plain_value_on(SQLHDBC dbc, const char* sql, char* out, size_t n) {
  static app_char text[2048];
  SQLHSTMT st = stmt_on(dbc);
  SQLLEN ind = 0;
  to_app(sql, text);
  snprintf(out, n, "none");
  SQLRETURN r = SQLExecDirectW(st, (SQLWCHAR*)text, SQL_NTS);
  if (SQL_SUCCEEDED(r) && SQLFetch(st) == SQL_SUCCESS) {
    char v[1024] = "";
    SQLGetData(st, 1, SQL_C_CHAR, v, sizeof v, &ind);
    snprintf(out, n, "%s", ind == SQL_NULL_DATA ? "NULL" : v);
  } else if (!SQL_SUCCEEDED(r)) {
    char state[8];
    SQLINTEGER native;
    first_diag(st, state, &native);
    snprintf(out, n, "error %s %d", state, (int)native);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* Runs sql on the connection; answers the return code, the first state and
   the native error. */
static SQLRETURN run_on(SQLHDBC dbc, const char* sql, char state[8], SQLINTEGER* native) {
  SQLHSTMT st = stmt_on(dbc);
  SQLRETURN r = exec_on(st, sql);
  state[0] = 0;
  *native = 0;
  if (r != SQL_SUCCESS && r != SQL_NO_DATA) first_diag(st, state, native);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  return r;
}

static void must_on(SQLHDBC dbc, const char* sql) {
  char state[8];
  SQLINTEGER native;
  SQLRETURN r = run_on(dbc, sql, state, &native);
  CHECK(SQL_SUCCEEDED(r) || r == SQL_NO_DATA, "'%s' answered %d %s %d", sql, (int)r, state, (int)native);
}

static void value_on(SQLHDBC dbc, const char* sql, char* out, size_t n) { query_text_on(stmt_on(dbc), sql, out, n); }

/* What the server stored, read over the second connection. */
static void expect_stored(const char* what, const char* sql, const char* want) {
  char got[1024];
  value_on(g_reader, sql, got, sizeof got);
  printf("    %s: %s\n", what, got);
  CHECK(strcmp(got, want) == 0, "%s: the server holds '%s', not '%s'", what, got, want);
}

static void set_autocommit(SQLHDBC dbc, int on) {
  SQLRETURN r = SQLSetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)(SQLULEN)(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
  CHECK(SQL_SUCCEEDED(r), "SQL_ATTR_AUTOCOMMIT %d answered %d", on, (int)r);
}

/* SQL_ATTR_AUTOCOMMIT and the session's @@autocommit agree, both off. */
static void expect_manual(const char* what) {
  SQLUINTEGER attr = 99;
  SQLGetConnectAttrW(g_dbc, SQL_ATTR_AUTOCOMMIT, &attr, 0, NULL);
  char session[32];
  query_text("SELECT VARIABLE_VALUE FROM information_schema.SESSION_VARIABLES WHERE VARIABLE_NAME = 'AUTOCOMMIT'",
             session, sizeof session);
  CHECK(attr == SQL_AUTOCOMMIT_OFF && strcmp(session, "OFF") == 0,
        "%s: SQL_ATTR_AUTOCOMMIT %u, @@autocommit %s", what, (unsigned)attr, session);
}

static void end_tran(SQLHDBC dbc, SQLSMALLINT how) {
  SQLRETURN r = SQLEndTran(SQL_HANDLE_DBC, dbc, how);
  CHECK(r == SQL_SUCCESS, "SQLEndTran(%d) answered %d", (int)how, (int)r);
}

/* ---- transactions ended another way than by SQLEndTran ---- */

static void case_ended_by_server(void) {
  static const struct {
    const char* name;
    const char* statements[3];
    int prepared; /* the last statement through SQLPrepare/SQLExecute */
    const char* kept;
  } cases[] = {
      {"COMMIT as text", {"INSERT INTO dm_tx_t_@ VALUES (1)", "COMMIT", "INSERT INTO dm_tx_t_@ VALUES (2)"}, 0, "1"},
      {"COMMIT as text, then a prepared INSERT",
       {"INSERT INTO dm_tx_t_@ VALUES (1)", "COMMIT", "INSERT INTO dm_tx_t_@ VALUES (2)"},
       1,
       "1"},
      {"ROLLBACK as text", {"INSERT INTO dm_tx_t_@ VALUES (1)", "ROLLBACK", "INSERT INTO dm_tx_t_@ VALUES (2)"}, 0,
       "NULL"},
      {"CREATE TABLE in the middle",
       {"INSERT INTO dm_tx_t_@ VALUES (3)", "CREATE TABLE dm_tx_x_@ (a INT)", "INSERT INTO dm_tx_t_@ VALUES (4)"},
       0,
       "3"},
  };
  must_on(g_reader, "CREATE TABLE dm_tx_t_@ (id INT PRIMARY KEY) ENGINE=InnoDB");
  for (size_t c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
    printf("  %s:\n", cases[c].name);
    must_on(g_reader, "DELETE FROM dm_tx_t_@");
    must_on(g_reader, "DROP TABLE IF EXISTS dm_tx_x_@");
    set_autocommit(g_dbc, 0);
    for (int i = 0; i < 3; ++i) {
      if (i == 2 && cases[c].prepared) {
        SQLHSTMT st = new_stmt();
        static app_char text[256];
        char t[256];
        tagged(cases[c].statements[i], t, sizeof t);
        to_app(t, text);
        SQLRETURN r = SQLPrepareW(st, (SQLWCHAR*)text, SQL_NTS);
        if (SQL_SUCCEEDED(r)) r = SQLExecute(st);
        CHECK(SQL_SUCCEEDED(r), "%s: the prepared INSERT answered %d", cases[c].name, (int)r);
        SQLFreeHandle(SQL_HANDLE_STMT, st);
      } else {
        run_sql(cases[c].statements[i]);
      }
    }
    expect_manual(cases[c].name);
    end_tran(g_dbc, SQL_ROLLBACK);
    set_autocommit(g_dbc, 1);
    expect_stored("after SQLEndTran(SQL_ROLLBACK)", "SELECT GROUP_CONCAT(id ORDER BY id) FROM dm_tx_t_@",
                  cases[c].kept);
  }
}

/* ---- a deadlock ---- */

static SQLHDBC g_other = SQL_NULL_HDBC;
static SQLRETURN g_other_answer = 0;

static void* other_waits(void* arg) {
  (void)arg;
  char state[8];
  SQLINTEGER native;
  g_other_answer = run_on(g_other, "UPDATE dm_tx_dl_@ SET v = v + 10 WHERE id = 1", state, &native);
  return NULL;
}

static void case_deadlock(void) {
  printf("  a deadlock the server resolves by rolling back:\n");
  must_on(g_reader, "DELETE FROM dm_tx_t_@");
  must_on(g_reader, "CREATE TABLE dm_tx_dl_@ (id INT PRIMARY KEY, v INT) ENGINE=InnoDB");
  must_on(g_reader, "CREATE TABLE dm_tx_heavy_@ (id INT PRIMARY KEY) ENGINE=InnoDB");
  must_on(g_reader, "INSERT INTO dm_tx_dl_@ VALUES (1, 0), (2, 0)");
  g_other = connect_new();
  char other_id[32];
  value_on(g_other, "SELECT CONNECTION_ID()", other_id, sizeof other_id);

  set_autocommit(g_dbc, 0);
  set_autocommit(g_other, 0);
  must_on(g_dbc, "UPDATE dm_tx_dl_@ SET v = v + 1 WHERE id = 1");
  /* The other transaction is the heavier: the server rolls back this one. */
  must_on(g_other, "INSERT INTO dm_tx_heavy_@ SELECT seq FROM seq_1_to_200");
  must_on(g_other, "UPDATE dm_tx_dl_@ SET v = v + 1 WHERE id = 2");
  pthread_t waiter;
  pthread_create(&waiter, NULL, other_waits, NULL);
  /* Until the other connection waits for the row this one holds. */
  char waiting[32] = "0", probe[256];
  snprintf(probe, sizeof probe,
           "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = %s AND INFO LIKE 'UPDATE dm_tx_dl_%%'",
           other_id);
  for (int i = 0; i < 600 && strcmp(waiting, "1") != 0; ++i) {
    usleep(50000);
    value_on(g_reader, probe, waiting, sizeof waiting);
  }
  CHECK(strcmp(waiting, "1") == 0, "the other connection never waited for the row");
  usleep(200000);
  char state[8];
  SQLINTEGER native;
  SQLRETURN r = run_on(g_dbc, "UPDATE dm_tx_dl_@ SET v = v + 1 WHERE id = 2", state, &native);
  printf("    the closing UPDATE answered %d %s %d\n", (int)r, state, (int)native);
  CHECK(r == SQL_ERROR && strcmp(state, "40001") == 0 && native == 1213, "the deadlock answered %d %s %d", (int)r,
        state, (int)native);
  pthread_join(waiter, NULL);
  CHECK(SQL_SUCCEEDED(g_other_answer), "the other connection's UPDATE answered %d", (int)g_other_answer);
  end_tran(g_other, SQL_ROLLBACK);
  set_autocommit(g_other, 1);
  drop_connection(g_other);

  /* After the deadlock: still manual commit. */
  run_sql("INSERT INTO dm_tx_t_@ VALUES (7)");
  expect_manual("after the deadlock");
  end_tran(g_dbc, SQL_ROLLBACK);
  set_autocommit(g_dbc, 1);
  expect_stored("rows after SQLEndTran(SQL_ROLLBACK)", "SELECT COUNT(*) FROM dm_tx_t_@", "0");
  expect_stored("the locked rows", "SELECT GROUP_CONCAT(v ORDER BY id) FROM dm_tx_dl_@", "0,0");
}

/* ---- arrays that open the transaction ---- */

enum { kSets = 20, kBadSet = 14 };

/* Runs sql as an array of kSets sets (a, b) on a statement prepared and run
   once in autocommit before; then SQLEndTran(SQL_COMMIT). Answers the number
   of sets reported SQL_PARAM_SUCCESS. */
static int run_array(const char* name, const char* sql, SQLINTEGER* a, SQLINTEGER* b, SQLINTEGER a1, SQLINTEGER b1) {
  SQLHSTMT st = new_stmt();
  static app_char text[512];
  char t[512];
  tagged(sql, t, sizeof t);
  to_app(t, text);
  SQLRETURN r = SQLPrepareW(st, (SQLWCHAR*)text, SQL_NTS);
  CHECK(SQL_SUCCEEDED(r), "%s: prepare answered %d", name, (int)r);
  /* Once in autocommit. */
  SQLINTEGER one_a = a1, one_b = b1;
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &one_a, 0, NULL);
  SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &one_b, 0, NULL);
  r = SQLExecute(st);
  CHECK(SQL_SUCCEEDED(r), "%s: the single execution answered %d", name, (int)r);
  set_autocommit(g_dbc, 0);
  SQLUSMALLINT status[kSets];
  SQLULEN processed = 0;
  SQLSetStmtAttrW(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(SQLULEN)kSets, 0);
  SQLSetStmtAttrW(st, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
  SQLSetStmtAttrW(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, a, 0, NULL);
  SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, b, 0, NULL);
  r = SQLExecute(st);
  int ok = 0;
  for (int i = 0; i < kSets; ++i)
    if (status[i] == SQL_PARAM_SUCCESS || status[i] == SQL_PARAM_SUCCESS_WITH_INFO) ++ok;
  printf("    %s: answered %d, %d sets stored of %d processed, set %d: %d\n", name, (int)r, ok, (int)processed,
         kBadSet, (int)status[kBadSet]);
  CHECK(r == SQL_SUCCESS_WITH_INFO || r == SQL_ERROR, "%s: the array answered %d", name, (int)r);
  CHECK(status[kBadSet] == SQL_PARAM_ERROR, "%s: set %d has status %d", name, kBadSet, (int)status[kBadSet]);
  CHECK(ok == kBadSet, "%s: %d sets reported stored, not %d", name, ok, kBadSet);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  end_tran(g_dbc, SQL_COMMIT);
  set_autocommit(g_dbc, 1);
  return ok;
}

static void case_arrays(void) {
  SQLINTEGER a[kSets], b[kSets];
  char want[64];
  /* INSERT: set 14 repeats set 0's key. */
  printf("  arrays that open the transaction, a set failing:\n");
  must_on(g_reader, "CREATE TABLE dm_tx_a_@ (id INT PRIMARY KEY, v INT) ENGINE=InnoDB");
  for (int i = 0; i < kSets; ++i) a[i] = i + 1, b[i] = i;
  a[kBadSet] = 1;
  int ok = run_array("INSERT", "INSERT INTO dm_tx_a_@ (id, v) VALUES (?, ?)", a, b, 1000, 0);
  snprintf(want, sizeof want, "%d", ok);
  expect_stored("array rows after SQLEndTran(SQL_COMMIT)", "SELECT COUNT(*) FROM dm_tx_a_@ WHERE id < 1000", want);

  /* UPDATE: set 14 gives v a value of the unique key that another row keeps. */
  must_on(g_reader, "CREATE TABLE dm_tx_u_@ (id INT PRIMARY KEY, v INT UNIQUE) ENGINE=InnoDB");
  must_on(g_reader, "INSERT INTO dm_tx_u_@ SELECT seq, seq FROM seq_1_to_20");
  must_on(g_reader, "INSERT INTO dm_tx_u_@ VALUES (1000, 1000), (2000, 5000)");
  for (int i = 0; i < kSets; ++i) a[i] = 100 + i, b[i] = i + 1;
  a[kBadSet] = 5000;
  ok = run_array("UPDATE", "UPDATE dm_tx_u_@ SET v = ? WHERE id = ?", a, b, 1001, 1000);
  snprintf(want, sizeof want, "%d", ok);
  expect_stored("updated rows after SQLEndTran(SQL_COMMIT)", "SELECT COUNT(*) FROM dm_tx_u_@ WHERE v >= 100 AND v < 200",
                want);

  /* INSERT into a view, run set by set. */
  must_on(g_reader, "CREATE TABLE dm_tx_vb_@ (id INT PRIMARY KEY, v INT) ENGINE=InnoDB");
  must_on(g_reader, "CREATE VIEW dm_tx_v_@ AS SELECT id, v FROM dm_tx_vb_@");
  for (int i = 0; i < kSets; ++i) a[i] = i + 1, b[i] = i;
  a[kBadSet] = 1;
  ok = run_array("INSERT into a view", "INSERT INTO dm_tx_v_@ (id, v) VALUES (?, ?)", a, b, 1000, 0);
  snprintf(want, sizeof want, "%d", ok);
  expect_stored("view rows after SQLEndTran(SQL_COMMIT)", "SELECT COUNT(*) FROM dm_tx_vb_@ WHERE id < 1000", want);

  /* An array that succeeds whole is the application's to roll back: the
     batch ends no transaction the server opened for it. */
  must_on(g_reader, "DELETE FROM dm_tx_a_@");
  for (int i = 0; i < kSets; ++i) a[i] = i + 1, b[i] = i;
  set_autocommit(g_dbc, 0);
  SQLHSTMT st = new_stmt();
  SQLSetStmtAttrW(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(SQLULEN)kSets, 0);
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, a, 0, NULL);
  SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, b, 0, NULL);
  SQLRETURN r = exec_on(st, "INSERT INTO dm_tx_a_@ (id, v) VALUES (?, ?)");
  CHECK(r == SQL_SUCCESS, "the array INSERT answered %d", (int)r);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  end_tran(g_dbc, SQL_ROLLBACK);
  set_autocommit(g_dbc, 1);
  expect_stored("array rows after SQLEndTran(SQL_ROLLBACK)", "SELECT COUNT(*) FROM dm_tx_a_@", "0");
}

/* ---- time-stamp fractions ---- */

static const SQLUINTEGER kFractions[] = {999999999u, 123456789u, 999999500u, 1000u, 999u};
static const char* kCut = "12:00:00.999999,12:00:00.123456,12:00:00.999999,12:00:00.000001,12:00:00.000000";
enum { kStamps = 5 };

static SQL_TIMESTAMP_STRUCT stamp(SQLUINTEGER fraction) {
  SQL_TIMESTAMP_STRUCT ts = {2024, 1, 1, 12, 0, 0, fraction};
  return ts;
}

static void expect_stamps(const char* path) {
  char what[96];
  snprintf(what, sizeof what, "%s, DATETIME(6)", path);
  expect_stored(what, "SELECT GROUP_CONCAT(DATE_FORMAT(d, '%H:%i:%s.%f') ORDER BY id) FROM dm_tx_ts_@", kCut);
  snprintf(what, sizeof what, "%s, TIMESTAMP(6)", path);
  expect_stored(what, "SELECT GROUP_CONCAT(DATE_FORMAT(t, '%H:%i:%s.%f') ORDER BY id) FROM dm_tx_ts_@", kCut);
}

static void case_fractions(void) {
  printf("  time-stamp fractions:\n");
  must_on(g_reader, "CREATE TABLE dm_tx_ts_@ (id INT PRIMARY KEY, d DATETIME(6), t TIMESTAMP(6) NULL)");
  SQLINTEGER id = 0;
  SQL_TIMESTAMP_STRUCT ts;
  /* The literal path (SQLExecDirect) and the prepared one. */
  for (int prepared = 0; prepared < 2; ++prepared) {
    must_on(g_reader, "DELETE FROM dm_tx_ts_@");
    SQLHSTMT st = new_stmt();
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, NULL);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6, &ts, 0, NULL);
    SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6, &ts, 0, NULL);
    static app_char text[128];
    char t[128];
    tagged("INSERT INTO dm_tx_ts_@ VALUES (?, ?, ?)", t, sizeof t);
    to_app(t, text);
    if (prepared) SQLPrepareW(st, (SQLWCHAR*)text, SQL_NTS);
    for (int i = 0; i < kStamps; ++i) {
      id = i + 1;
      ts = stamp(kFractions[i]);
      SQLRETURN r = prepared ? SQLExecute(st) : SQLExecDirectW(st, (SQLWCHAR*)text, SQL_NTS);
      CHECK(SQL_SUCCEEDED(r), "the INSERT of fraction %u answered %d", (unsigned)kFractions[i], (int)r);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    expect_stamps(prepared ? "SQLPrepare/SQLExecute" : "SQLExecDirect");
  }

  /* An array. */
  must_on(g_reader, "DELETE FROM dm_tx_ts_@");
  {
    SQLINTEGER ids[kStamps];
    SQL_TIMESTAMP_STRUCT stamps[kStamps];
    for (int i = 0; i < kStamps; ++i) ids[i] = i + 1, stamps[i] = stamp(kFractions[i]);
    SQLHSTMT st = new_stmt();
    SQLSetStmtAttrW(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(SQLULEN)kStamps, 0);
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, NULL);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6, stamps, 0, NULL);
    SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6, stamps, 0, NULL);
    SQLRETURN r = exec_on(st, "INSERT INTO dm_tx_ts_@ VALUES (?, ?, ?)");
    CHECK(SQL_SUCCEEDED(r), "the array INSERT answered %d", (int)r);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    expect_stamps("an array");
  }

  /* SQL_ADD, then SQLSetPos(SQL_UPDATE) of every row. */
  for (int update = 0; update < 2; ++update) {
    must_on(g_reader, "DELETE FROM dm_tx_ts_@");
    if (update)
      must_on(g_reader, "INSERT INTO dm_tx_ts_@ SELECT seq, '2000-01-01 00:00:00', '2000-01-01 00:00:00' FROM seq_1_to_5");
    SQLHSTMT st = new_stmt();
    SQLSetStmtAttrW(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0);
    SQLSetStmtAttrW(st, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_LOCK, 0);
    SQLSetStmtAttrW(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)(SQLULEN)kStamps, 0);
    SQLRETURN r = exec_on(st, "SELECT id, d, t FROM dm_tx_ts_@ ORDER BY id");
    CHECK(SQL_SUCCEEDED(r), "the SELECT for %s answered %d", update ? "SQLSetPos" : "SQL_ADD", (int)r);
    SQLINTEGER ids[kStamps];
    SQL_TIMESTAMP_STRUCT d[kStamps], t[kStamps];
    SQLLEN idl[kStamps], dl[kStamps], tl[kStamps];
    SQLBindCol(st, 1, SQL_C_SLONG, ids, 0, idl);
    SQLBindCol(st, 2, SQL_C_TYPE_TIMESTAMP, d, sizeof d[0], dl);
    SQLBindCol(st, 3, SQL_C_TYPE_TIMESTAMP, t, sizeof t[0], tl);
    if (update) {
      r = SQLFetchScroll(st, SQL_FETCH_FIRST, 0);
      CHECK(SQL_SUCCEEDED(r), "the fetch answered %d", (int)r);
    }
    for (int i = 0; i < kStamps; ++i) {
      ids[i] = i + 1, d[i] = t[i] = stamp(kFractions[i]);
      idl[i] = dl[i] = tl[i] = 0;
    }
    r = update ? SQLSetPos(st, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE) : SQLBulkOperations(st, SQL_ADD);
    CHECK(SQL_SUCCEEDED(r), "%s answered %d", update ? "SQLSetPos(SQL_UPDATE)" : "SQL_ADD", (int)r);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    expect_stamps(update ? "SQLSetPos(SQL_UPDATE)" : "SQLBulkOperations(SQL_ADD)");
  }
}

/* ---- the session a connection hands on ---- */

/* The session of a user who leaves things behind: a variable, a time zone,
   an sql_mode, a temporary table, another database, SERIALIZABLE, autocommit
   off and an uncommitted row. */
static void leave_things_behind(SQLHDBC dbc) {
  char left[64];
  plain_value_on(dbc, "SELECT @dm_tx_left := 'left behind'", left, sizeof left);
  CHECK(strcmp(left, "left behind") == 0, "the variable: %s", left);
  must_on(dbc, "SET SESSION time_zone = '+05:00', SESSION sql_mode = 'ANSI_QUOTES'");
  must_on(dbc, "CREATE TEMPORARY TABLE dm_tx_tmp (a INT)");
  SQLRETURN r = SQLSetConnectAttrW(dbc, SQL_ATTR_TXN_ISOLATION, (SQLPOINTER)SQL_TXN_SERIALIZABLE, 0);
  CHECK(SQL_SUCCEEDED(r), "SQL_ATTR_TXN_ISOLATION answered %d", (int)r);
  set_autocommit(dbc, 0);
  must_on(dbc, "INSERT INTO dm_tx_p_@ VALUES (1)");
  must_on(dbc, "USE information_schema");
}

/* What the session holds, as "variable|time zone and sql_mode are the
   server's|@@autocommit|@@tx_isolation|database|temporary table|uncommitted
   rows seen" and the attributes as "autocommit|isolation". */
static void session_state(SQLHDBC dbc, char* out, size_t n, char* attrs, size_t an) {
  char state[256], temp[64], rows[64], sql[256];
  plain_value_on(dbc,
                 "SELECT CONCAT_WS('|', IFNULL(@dm_tx_left, 'none'), "
                 "@@time_zone = @@GLOBAL.time_zone AND @@sql_mode = @@GLOBAL.sql_mode, @@autocommit, "
                 "@@tx_isolation, DATABASE())",
                 state, sizeof state);
  snprintf(sql, sizeof sql, "SELECT COUNT(*) FROM %s.dm_tx_tmp", env_database());
  plain_value_on(dbc, sql, temp, sizeof temp);
  snprintf(sql, sizeof sql, "SELECT COUNT(*) FROM %s.dm_tx_p_%s", env_database(), g_tag);
  plain_value_on(dbc, sql, rows, sizeof rows);
  snprintf(out, n, "%s|%s|%s", state, strcmp(temp, "0") == 0 ? "temporary table" : "none", rows);
  SQLUINTEGER autocommit = 99, isolation = 99;
  SQLGetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, &autocommit, 0, NULL);
  SQLGetConnectAttrW(dbc, SQL_ATTR_TXN_ISOLATION, &isolation, 0, NULL);
  snprintf(attrs, an, "%u|%u", (unsigned)autocommit, (unsigned)isolation);
}

static void expect_session(const char* what, SQLHDBC dbc, const char* want, const char* want_attrs) {
  char got[512], attrs[64];
  session_state(dbc, got, sizeof got, attrs, sizeof attrs);
  printf("    %s: session %s, attributes %s\n", what, got, attrs);
  CHECK(strcmp(got, want) == 0, "%s: the session is %s, not %s", what, got, want);
  CHECK(strcmp(attrs, want_attrs) == 0, "%s: the attributes are %s, not %s", what, attrs, want_attrs);
}

/* What a new connection of the program's string has. */
static char g_fresh[512];

static void reset_connection(SQLHDBC dbc) {
  SQLRETURN r = SQLSetConnectAttrW(dbc, SQL_ATTR_RESET_CONNECTION, (SQLPOINTER)(SQLULEN)SQL_RESET_CONNECTION_YES, 0);
  char state[8] = "";
  SQLINTEGER native = 0;
  if (r != SQL_SUCCESS) {
    app_char s[8], msg[512];
    SQLSMALLINT len = 0;
    if (SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, 1, (SQLWCHAR*)s, &native, (SQLWCHAR*)msg, 512, &len) == SQL_SUCCESS)
      from_app(s, state, sizeof state);
  }
  CHECK(r == SQL_SUCCESS, "SQL_ATTR_RESET_CONNECTION answered %d %s", (int)r, state);
}

static void case_reset(void) {
  printf("  SQL_ATTR_RESET_CONNECTION:\n");
  must_on(g_reader, "CREATE TABLE dm_tx_p_@ (id INT PRIMARY KEY) ENGINE=InnoDB");
  SQLHDBC dbc = connect_new();
  char attrs[64];
  session_state(dbc, g_fresh, sizeof g_fresh, attrs, sizeof attrs);
  printf("    a new connection: session %s, attributes %s\n", g_fresh, attrs);
  leave_things_behind(dbc);
  reset_connection(dbc);
  expect_session("after the reset", dbc, g_fresh, "1|2");
  expect_stored("the uncommitted row", "SELECT COUNT(*) FROM dm_tx_p_@", "0");
  /* The connection goes on as a new one: autocommit. */
  must_on(dbc, "INSERT INTO dm_tx_p_@ VALUES (2)");
  expect_stored("a row after the reset", "SELECT COUNT(*) FROM dm_tx_p_@", "1");
  drop_connection(dbc);
}

/* Under the manager's pooling: the manager hands the connection on without
   setting SQL_ATTR_RESET_CONNECTION, so the next user gets the last one's
   session, attributes and session in step; an application's reset cleans it. */
static void case_pool(void) {
  printf("  the next user of a pooled connection:\n");
  must_on(g_reader, "CREATE TABLE dm_tx_p_@ (id INT PRIMARY KEY) ENGINE=InnoDB");
  SQLHDBC first = connect_new();
  char first_id[32], second_id[32], attrs[64];
  value_on(first, "SELECT CONNECTION_ID()", first_id, sizeof first_id);
  session_state(first, g_fresh, sizeof g_fresh, attrs, sizeof attrs);
  leave_things_behind(first);
  /* The manager keeps the connection: SQLDisconnect does not reach the
     driver, which refuses it while a transaction is open. */
  SQLRETURN r = SQLDisconnect(first);
  printf("    SQLDisconnect with a transaction open answered %d\n", (int)r);
  SQLFreeHandle(SQL_HANDLE_DBC, first);

  SQLHDBC second = connect_new();
  value_on(second, "SELECT CONNECTION_ID()", second_id, sizeof second_id);
  printf("    server sessions: %s, then %s\n", first_id, second_id);
  CHECK(strcmp(first_id, second_id) == 0, "the second connect did not get the pooled session (%s, %s)", first_id,
        second_id);
  expect_session("the next user", second, "left behind|0|OFF|SERIALIZABLE|information_schema|temporary table|1",
                 "0|8");
  reset_connection(second);
  expect_session("the next user after SQL_ATTR_RESET_CONNECTION", second, g_fresh, "1|2");
  drop_connection(second);
  expect_stored("the last user's uncommitted row", "SELECT COUNT(*) FROM dm_tx_p_@", "0");
}

/* ---- read-only (SQL_ATTR_ACCESS_MODE) under autocommit ----

   Each statement is a transaction of its own, read-only: the second read
   sees a row another connection committed after the first, no transaction
   of the application stays open (a new isolation level is taken, SQLDisconnect
   answers SQL_SUCCESS), and once read-only is off the next statement
   writes. */
static void case_read_only(void) {
  printf("read-only under autocommit:\n");
  must_on(g_reader, "CREATE TABLE dm_tx_ro_@ (id INT PRIMARY KEY) ENGINE=InnoDB");
  SQLHDBC a = connect_new();
  SQLSetConnectAttrW(a, SQL_ATTR_TXN_ISOLATION, (SQLPOINTER)SQL_TXN_REPEATABLE_READ, 0);
  SQLRETURN r = SQLSetConnectAttrW(a, SQL_ATTR_ACCESS_MODE, (SQLPOINTER)SQL_MODE_READ_ONLY, 0);
  CHECK(r == SQL_SUCCESS, "read-only: SQL_ATTR_ACCESS_MODE answered %d", (int)r);
  char first[64], second[64], write[64];
  value_on(a, "SELECT COUNT(*) FROM dm_tx_ro_@", first, sizeof first);
  must_on(g_reader, "INSERT INTO dm_tx_ro_@ VALUES (1)");
  value_on(a, "SELECT COUNT(*) FROM dm_tx_ro_@", second, sizeof second);
  const SQLRETURN level = SQLSetConnectAttrW(a, SQL_ATTR_TXN_ISOLATION, (SQLPOINTER)SQL_TXN_READ_COMMITTED, 0);
  char state[8];
  SQLINTEGER native;
  const SQLRETURN refused = run_on(a, "INSERT INTO dm_tx_ro_@ VALUES (2)", state, &native);
  SQLSetConnectAttrW(a, SQL_ATTR_ACCESS_MODE, (SQLPOINTER)SQL_MODE_READ_WRITE, 0);
  const SQLRETURN wrote = run_on(a, "INSERT INTO dm_tx_ro_@ VALUES (3)", write, &native);
  const SQLRETURN gone = SQLDisconnect(a);
  printf("    counts %s then %s, a write answered %d %s, isolation %d, then %d %s, disconnect %d\n", first, second,
         (int)refused, state, (int)level, (int)wrote, write, (int)gone);
  CHECK(strcmp(first, "0") == 0 && strcmp(second, "1") == 0,
        "read-only: the reads counted %s then %s rows, not 0 then 1", first, second);
  CHECK(refused == SQL_ERROR && strcmp(state, "25006") == 0, "read-only: a write answered %d %s, not -1 25006",
        (int)refused, state);
  CHECK(level == SQL_SUCCESS, "read-only: a new isolation level answered %d", (int)level);
  CHECK(wrote == SQL_SUCCESS, "read-only off: the write answered %d %s", (int)wrote, write);
  CHECK(gone == SQL_SUCCESS, "read-only: SQLDisconnect answered %d", (int)gone);
  expect_stored("after read-only", "SELECT GROUP_CONCAT(id ORDER BY id) FROM dm_tx_ro_@", "1,3");
  if (gone != SQL_SUCCESS) {
    SQLEndTran(SQL_HANDLE_DBC, a, SQL_ROLLBACK);
    SQLDisconnect(a);
  }
  SQLFreeHandle(SQL_HANDLE_DBC, a);
}

/* ---- transactions as the server sees them ----

   Each case runs its steps on a connection of its own; the table is read
   over the second connection. The driver follows the session's status: a
   transaction the application opens in its text (START TRANSACTION, BEGIN,
   SET autocommit=0) under SQL_ATTR_AUTOCOMMIT on is ended by SQLEndTran and
   by SQL_ATTR_AUTOCOMMIT on, and keeps SQLDisconnect from closing (25000,
   the connection stays usable); a commit mode switched in text is what
   SQL_ATTR_AUTOCOMMIT answers, and setting the attribute sends what the
   session needs; read-only and read-write switches leave no read-only
   transaction of the driver's open, are refused inside the application's
   transaction (HY011), and work under sql_mode ORACLE. */

/* Steps: 'S' a statement (want: its outcome), 'A' SQL_ATTR_AUTOCOMMIT := arg,
   'M' SQL_ATTR_ACCESS_MODE := arg (1 read-only), 'I' SQL_ATTR_TXN_ISOLATION
   := arg, 'C' / 'R' SQLEndTran(SQL_COMMIT / SQL_ROLLBACK), 'E' SQLEndTran(SQL_COMMIT)
   on the environment, 'D' SQLDisconnect,
   'W' a statement over the second connection, 'K' KILL of the case's
   connection over the second (want: the outcome); 'a' / 'm' the value
   SQLGetConnectAttrW answers for
   SQL_ATTR_AUTOCOMMIT / SQL_ATTR_ACCESS_MODE, 'v' the first value of a query
   on the case's connection, 's' the ids the server holds, read over the
   second connection (want: the value). An outcome is "0" (SQL_SUCCESS), or
   the return code and the first SQLSTATE ("-1 25000"). */
struct tx_step {
  char op;
  const char* arg;
  const char* want;
};

#define T_INSERT(n) "INSERT INTO dm_tx_f_@ VALUES (" #n ")"
#define T_COUNT "SELECT COUNT(*) FROM dm_tx_f_@"
/* Sets autocommit to ac (unless negative), inserts v, then fails (45000). */
#define T_FAIL(ac, v) "CALL dm_tx_fail_@(" #ac ", " #v ")"

static const struct {
  const char* name;
  struct tx_step steps[20];
} kServerCases[] = {
    {"START TRANSACTION in text under autocommit, SQLEndTran(SQL_COMMIT)",
     {{'S', "START TRANSACTION", "0"}, {'S', T_INSERT(1), "0"}, {'s', 0, "NULL"}, {'C', 0, "0"}, {'s', 0, "1"}}},
    {"BEGIN in text under autocommit, SQLEndTran(SQL_ROLLBACK), then autocommit again",
     {{'S', "BEGIN", "0"}, {'S', T_INSERT(1), "0"}, {'R', 0, "0"}, {'S', T_INSERT(2), "0"}, {'s', 0, "2"}}},
    {"SET autocommit=0 in text, then SQL_ATTR_AUTOCOMMIT on",
     {{'S', "SET autocommit=0", "0"},
      {'S', T_INSERT(1), "0"},
      {'a', 0, "0"},
      {'s', 0, "NULL"},
      {'A', "1", "0"},
      {'a', 0, "1"},
      {'s', 0, "1"},
      {'v', "SELECT VARIABLE_VALUE FROM information_schema.SESSION_VARIABLES WHERE VARIABLE_NAME = 'AUTOCOMMIT'",
       "ON"},
      {'S', T_INSERT(2), "0"},
      {'s', 0, "1,2"}}},
    {"START TRANSACTION, SQLEndTran(SQL_COMMIT), SET autocommit=0, SQL_ATTR_AUTOCOMMIT on, SQLDisconnect",
     {{'S', "START TRANSACTION", "0"},
      {'S', T_INSERT(1), "0"},
      {'C', 0, "0"},
      {'S', "SET autocommit=0", "0"},
      {'S', T_INSERT(2), "0"},
      {'A', "1", "0"},
      {'S', T_INSERT(3), "0"},
      {'D', 0, "0"},
      {'s', 0, "1,2,3"}}},
    {"SQLDisconnect inside START TRANSACTION opened in text",
     {{'S', "START TRANSACTION", "0"},
      {'S', T_INSERT(1), "0"},
      {'D', 0, "-1 25000"},
      {'I', "8", "-1 HY011"},
      {'v', T_COUNT, "1"},
      {'s', 0, "NULL"},
      {'C', 0, "0"},
      {'s', 0, "1"},
      {'D', 0, "0"}}},
    {"SQLDisconnect after SET autocommit=0 in text",
     {{'S', "SET autocommit=0", "0"},
      {'S', T_INSERT(1), "0"},
      {'D', 0, "-1 25000"},
      {'R', 0, "0"},
      {'D', 0, "0"},
      {'s', 0, "NULL"}}},
    {"manual commit, SET autocommit=1 in text, then SQL_ATTR_AUTOCOMMIT off",
     {{'A', "0", "0"},
      {'S', "SET autocommit=1", "0"},
      {'a', 0, "1"},
      {'A', "0", "0"},
      {'a', 0, "0"},
      {'S', T_INSERT(1), "0"},
      {'R', 0, "0"},
      {'s', 0, "NULL"}}},
    {"read-only under autocommit, then read-write and autocommit off",
     {{'M', "1", "0"},
      {'v', T_COUNT, "0"},
      {'M', "0", "0"},
      {'A', "0", "0"},
      {'S', T_INSERT(1), "0"},
      {'C', 0, "0"},
      {'s', 0, "1"}}},
    {"read-only under autocommit, then autocommit off and read-write",
     {{'M', "1", "0"},
      {'v', T_COUNT, "0"},
      {'A', "0", "0"},
      {'M', "0", "0"},
      {'S', T_INSERT(1), "0"},
      {'C', 0, "0"},
      {'s', 0, "1"}}},
    {"manual commit holding work, then read-only (HY011), after the commit read-only",
     {{'A', "0", "0"},
      {'S', T_INSERT(1), "0"},
      {'M', "1", "-1 HY011"},
      {'m', 0, "0"},
      {'v', T_COUNT, "1"},
      {'C', 0, "0"},
      {'s', 0, "1"},
      {'M', "1", "0"},
      {'m', 0, "1"},
      {'v', T_COUNT, "1"},
      {'S', T_INSERT(2), "-1 25006"},
      {'M', "0", "0"},
      {'S', T_INSERT(3), "0"},
      {'C', 0, "0"},
      {'s', 0, "1,3"}}},
    {"read-only under sql_mode ORACLE",
     {{'S', "SET SESSION sql_mode = 'ORACLE'", "0"},
      {'M', "1", "0"},
      {'v', T_COUNT, "0"},
      {'S', T_INSERT(1), "-1 25006"},
      {'M', "0", "0"},
      {'S', T_INSERT(2), "0"},
      {'s', 0, "2"}}},
    {"manual commit, a first statement that wrote and failed, SQLEndTran(SQL_ROLLBACK)",
     {{'A', "0", "0"},
      {'S', T_FAIL(-1, 1), "-1 45000"},
      {'R', 0, "0"},
      {'S', T_INSERT(50), "0"},
      {'C', 0, "0"},
      {'s', 0, "50"}}},
    {"manual commit, a first statement that wrote and failed, SQLEndTran(SQL_COMMIT)",
     {{'A', "0", "0"}, {'S', T_FAIL(-1, 1), "-1 45000"}, {'C', 0, "0"}, {'s', 0, "1"}}},
    {"manual commit, a first statement that wrote and failed, SQLEndTran(SQL_COMMIT) on the environment",
     {{'A', "0", "0"}, {'S', T_FAIL(-1, 1), "-1 45000"}, {'E', 0, "0"}, {'s', 0, "1"}}},
    {"manual commit, an UPDATE that locked a row and failed, SQLEndTran(SQL_ROLLBACK) frees the row",
     {{'W', T_INSERT(5), "0"},
      {'W', T_INSERT(6), "0"},
      {'A', "0", "0"},
      {'S', "UPDATE dm_tx_f_@ SET id = 6 WHERE id = 5", "-1 23000"},
      {'R', 0, "0"},
      {'W', "DELETE FROM dm_tx_f_@ WHERE id = 5", "0"},
      {'s', 0, "6"}}},
    {"autocommit, a CALL that switched autocommit off and failed: the attribute answers off",
     {{'S', T_FAIL(0, 1), "-1 45000"},
      {'a', 0, "0"},
      {'A', "1", "0"},
      {'a', 0, "1"},
      {'S', T_INSERT(2), "0"},
      {'s', 0, "1,2"}}},
    {"autocommit, a CALL that switched autocommit off and failed, SQL_ATTR_AUTOCOMMIT on",
     {{'S', T_FAIL(0, 1), "-1 45000"}, {'A', "1", "0"}, {'S', T_INSERT(2), "0"}, {'s', 0, "1,2"}}},
    {"autocommit, a CALL that switched autocommit off and failed, SQLDisconnect",
     {{'S', T_FAIL(0, 1), "-1 45000"}, {'D', 0, "-1 25000"}, {'C', 0, "0"}, {'s', 0, "1"}, {'D', 0, "0"}}},
    {"manual commit, a CALL that switched autocommit on and failed, SQL_ATTR_AUTOCOMMIT off",
     {{'A', "0", "0"},
      {'S', T_FAIL(1, 1), "-1 45000"},
      {'a', 0, "1"},
      {'A', "0", "0"},
      {'a', 0, "0"},
      {'S', T_INSERT(2), "0"},
      {'R', 0, "0"},
      {'s', 0, "1"}}},
    {"read-only and manual commit at REPEATABLE READ: SQLEndTran and COMMIT in text end the transaction",
     {{'I', "4", "0"},
      {'A', "0", "0"},
      {'M', "1", "0"},
      {'v', T_COUNT, "0"},
      {'W', T_INSERT(1), "0"},
      {'v', T_COUNT, "0"},
      {'C', 0, "0"},
      {'v', T_COUNT, "1"},
      {'W', T_INSERT(2), "0"},
      {'R', 0, "0"},
      {'v', T_COUNT, "2"},
      {'S', T_INSERT(3), "-1 25006"},
      {'W', T_INSERT(4), "0"},
      {'v', T_COUNT, "2"},
      {'S', "COMMIT", "0"},
      {'v', T_COUNT, "3"},
      {'S', T_INSERT(5), "-1 25006"},
      {'D', 0, "0"},
      {'s', 0, "1,2,4"}}},
    {"read-only under autocommit: START TRANSACTION, BEGIN and XA START in text open one read-only transaction",
     {{'I', "4", "0"},
      {'M', "1", "0"},
      {'S', "START TRANSACTION WITH CONSISTENT SNAPSHOT", "0"},
      {'v', T_COUNT, "0"},
      {'W', T_INSERT(1), "0"},
      {'v', T_COUNT, "0"},
      {'S', T_INSERT(2), "-1 25006"},
      {'C', 0, "0"},
      {'v', T_COUNT, "1"},
      {'S', "BEGIN", "0"},
      {'v', T_COUNT, "1"},
      {'W', T_INSERT(3), "0"},
      {'v', T_COUNT, "1"},
      {'R', 0, "0"},
      {'S', "XA START 'dm_tx_xa_@'", "0"},
      {'v', T_COUNT, "2"},
      {'S', T_INSERT(4), "-1 25006"},
      {'S', "XA END 'dm_tx_xa_@'", "0"},
      {'S', "XA COMMIT 'dm_tx_xa_@' ONE PHASE", "0"},
      {'s', 0, "1,3"}}},
    {"manual commit, the connection lost before SQLEndTran(SQL_COMMIT) answers",
     {{'A', "0", "0"}, {'S', T_INSERT(1), "0"}, {'K', 0, "0"}, {'C', 0, "-1 08007"}, {'s', 0, "NULL"}}},
    {"autocommit, a CALL that switched autocommit off and failed, the connection lost, SQLEndTran(SQL_COMMIT)",
     {{'S', T_FAIL(0, 1), "-1 45000"},
      {'K', 0, "0"},
      {'S', "SELECT 1", "-1 08S01"},
      {'C', 0, "-1 25S01"},
      {'s', 0, "NULL"}}},
    {"read-only under sql_mode ORACLE and manual commit",
     {{'S', "SET SESSION sql_mode = 'ORACLE'", "0"},
      {'A', "0", "0"},
      {'M', "1", "0"},
      {'v', T_COUNT, "0"},
      {'M', "0", "0"},
      {'S', T_INSERT(1), "0"},
      {'C', 0, "0"},
      {'s', 0, "1"}}},
};

/* "0", or the return code and the handle's first SQLSTATE. */
static void outcome(SQLRETURN r, SQLSMALLINT type, SQLHANDLE h, char* out, size_t n) {
  if (r == SQL_SUCCESS) {
    snprintf(out, n, "0");
    return;
  }
  app_char s[8], msg[512];
  char state[8] = "";
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  if (SQLGetDiagRecW(type, h, 1, (SQLWCHAR*)s, &native, (SQLWCHAR*)msg, 512, &len) == SQL_SUCCESS)
    from_app(s, state, sizeof state);
  snprintf(out, n, "%d %s", (int)r, state);
}

/* The server session of the case's connection (for 'K'), read when it
   connected. */
static char g_case_session[32];

static void run_step(SQLHDBC dbc, int* connected, const struct tx_step* step, char* got, size_t n) {
  const SQLINTEGER attr = step->op == 'A' ? SQL_ATTR_AUTOCOMMIT
                          : step->op == 'M' ? SQL_ATTR_ACCESS_MODE
                                            : SQL_ATTR_TXN_ISOLATION;
  SQLRETURN r;
  SQLUINTEGER value = 99;
  if (!*connected && step->op != 's') {
    snprintf(got, n, "disconnected");
    return;
  }
  switch (step->op) {
    case 'S': {
      SQLHSTMT st = SQL_NULL_HSTMT;
      if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st) != SQL_SUCCESS) {
        snprintf(got, n, "no statement handle");
        return;
      }
      r = exec_on(st, step->arg);
      outcome(r, SQL_HANDLE_STMT, st, got, n);
      SQLFreeHandle(SQL_HANDLE_STMT, st);
      return;
    }
    case 'A':
    case 'M':
    case 'I':
      r = SQLSetConnectAttrW(dbc, attr, (SQLPOINTER)(SQLULEN)strtoul(step->arg, NULL, 10), 0);
      outcome(r, SQL_HANDLE_DBC, dbc, got, n);
      return;
    case 'C':
    case 'R':
      r = SQLEndTran(SQL_HANDLE_DBC, dbc, step->op == 'C' ? SQL_COMMIT : SQL_ROLLBACK);
      outcome(r, SQL_HANDLE_DBC, dbc, got, n);
      return;
    case 'E':
      r = SQLEndTran(SQL_HANDLE_ENV, g_env, SQL_COMMIT);
      outcome(r, SQL_HANDLE_ENV, g_env, got, n);
      return;
    case 'D':
      r = SQLDisconnect(dbc);
      outcome(r, SQL_HANDLE_DBC, dbc, got, n);
      if (SQL_SUCCEEDED(r)) *connected = 0;
      return;
    case 'a':
    case 'm':
      SQLGetConnectAttrW(dbc, step->op == 'a' ? SQL_ATTR_AUTOCOMMIT : SQL_ATTR_ACCESS_MODE, &value, 0, NULL);
      snprintf(got, n, "%u", (unsigned)value);
      return;
    case 'v': {
      char sql[256];
      tagged(step->arg, sql, sizeof sql);
      plain_value_on(dbc, sql, got, n);
      return;
    }
    case 's':
      value_on(g_reader, "SELECT GROUP_CONCAT(id ORDER BY id) FROM dm_tx_f_@", got, n);
      return;
    case 'W':
    case 'K': {
      char sql[256], state[8];
      SQLINTEGER native;
      if (step->op == 'K') {
        snprintf(sql, sizeof sql, "KILL %s", g_case_session);
      } else {
        snprintf(sql, sizeof sql, "%s", step->arg);
      }
      r = run_on(g_reader, sql, state, &native);
      if (r == SQL_SUCCESS)
        snprintf(got, n, "0");
      else
        snprintf(got, n, "%d %s", (int)r, state);
      return;
    }
    default: snprintf(got, n, "unknown step"); return;
  }
}

static void case_server_transactions(void) {
  printf("transactions as the server sees them:\n");
  must_on(g_reader, "CREATE TABLE dm_tx_f_@ (id INT PRIMARY KEY) ENGINE=InnoDB");
  must_on(g_reader,
          "CREATE PROCEDURE dm_tx_fail_@(IN ac INT, IN v INT) BEGIN IF ac >= 0 THEN SET autocommit = ac; END IF; "
          "INSERT INTO dm_tx_f_@ VALUES (v); SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'fails after writing'; END");
  /* A row a case's connection still holds makes the second one wait a
     second, not the server's default. */
  must_on(g_reader, "SET SESSION innodb_lock_wait_timeout = 1");
  for (size_t c = 0; c < sizeof kServerCases / sizeof kServerCases[0]; ++c) {
    printf("  %s:\n", kServerCases[c].name);
    must_on(g_reader, "DELETE FROM dm_tx_f_@");
    SQLHDBC dbc = connect_new();
    plain_value_on(dbc, "SELECT CONNECTION_ID()", g_case_session, sizeof g_case_session);
    int connected = 1;
    const struct tx_step* steps = kServerCases[c].steps;
    for (int i = 0; i < 20 && steps[i].op; ++i) {
      char got[256];
      run_step(dbc, &connected, &steps[i], got, sizeof got);
      printf("    %c %s: %s\n", steps[i].op, steps[i].arg ? steps[i].arg : "", got);
      if (strcmp(got, steps[i].want) != 0) {
        CHECK(0, "%s, step %d (%c %s): '%s', not '%s'", kServerCases[c].name, i + 1, steps[i].op,
              steps[i].arg ? steps[i].arg : "", got, steps[i].want);
        break;
      }
    }
    if (connected) {
      SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
      SQLRETURN r = SQLDisconnect(dbc);
      CHECK(SQL_SUCCEEDED(r), "%s: SQLDisconnect after SQLEndTran(SQL_ROLLBACK) answered %d", kServerCases[c].name,
            (int)r);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
}

static const char* kTables[] = {"dm_tx_t_@", "dm_tx_x_@", "dm_tx_dl_@", "dm_tx_heavy_@", "dm_tx_a_@",
                                "dm_tx_u_@", "dm_tx_vb_@", "dm_tx_ts_@", "dm_tx_p_@", "dm_tx_ro_@", "dm_tx_f_@"};

static void drop_tables(void) {
  char sql[128];
  must_on(g_reader, "DROP VIEW IF EXISTS dm_tx_v_@");
  must_on(g_reader, "DROP PROCEDURE IF EXISTS dm_tx_fail_@");
  for (size_t i = 0; i < sizeof kTables / sizeof kTables[0]; ++i) {
    snprintf(sql, sizeof sql, "DROP TABLE IF EXISTS %s", kTables[i]);
    must_on(g_reader, sql);
  }
}

int main(int argc, char** argv) {
  const int pool = argc == 4 && strcmp(argv[3], "pool") == 0;
  if (pool) SQLSetEnvAttr(SQL_NULL_HENV, SQL_ATTR_CONNECTION_POOLING, (SQLPOINTER)SQL_CP_ONE_PER_DRIVER, 0);
  const int started = tagged_connect(pool ? 3 : argc, argv, "dm_transactions", &g_env);
  if (started != 0) return started;
  snprintf(g_conn, sizeof g_conn, "%s", argv[1]);
  g_reader = connect_new();
  value_on(g_reader, "SELECT DATABASE()", g_database, sizeof g_database);
  drop_tables();
  if (pool) {
    case_pool();
  } else {
    printf("transactions ended by the server:\n");
    case_ended_by_server();
    case_deadlock();
    case_arrays();
    case_fractions();
    case_reset();
    case_read_only();
    case_server_transactions();
  }
  drop_tables();
  drop_connection(g_reader);
  drop_connection(g_dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, g_env);
  if (g_failures) fprintf(stderr, "%d failure(s)\n", g_failures);
  return g_failures ? 1 : 0;
}
