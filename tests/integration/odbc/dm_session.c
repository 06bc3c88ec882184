/* One server session per application connection, through a driver manager
   (unixODBC or iODBC, chosen at link time) against the harness's MariaDB:
   - in autocommit mode a statement run while another statement's large
     result is still open runs in the application's session: its session
     variables, temporary tables and prepared statements are the session's,
     also while a batch's later results are pending, and the open results go
     on with every row;
   - the autocommit switch and the other attributes that send a statement to
     the server work while a result is open, and its rows all arrive;
   - 16 threads, each with its own connection, run an interleaved mix of
     200 operations with cursors left open: no errors, and the server counts
     exactly one connection per application connection; 4 threads run the
     same mix on statements of one shared connection without an error;
   - SQLCancel during a streamed fetch and during SELECT SLEEP(10) ends the
     cancelled call with HY008 (never a seeming end of the rows) and closes
     the cursor: the handle runs its next statement at once, with no close
     by the application first;
   - closing a streamed result with much left (SQLCloseCursor,
     SQLFreeStmt(SQL_CLOSE), SQLFreeHandle, SQLDisconnect) stops it on the
     server: the close is quick and the next statement answers right;
   - what the application's SQL text changes of its session is the driver's
     too: after USE (alone, in a batch) the catalog attribute, the catalog
     functions without a catalog and a CALL; the application's
     sql_select_limit beside SQL_ATTR_MAX_ROWS (SET, @@session., SET
     STATEMENT, in a batch, in a procedure); the isolation level set in text
     or by a procedure read by SQL_ATTR_TXN_ISOLATION and kept by autocommit
     off; character_set_client and _results set alike carry text and
     parameters; SQL_ATTR_RESET_CONNECTION gives it all back;
   - a table of cases: the read-only mode set in text answered by
     SQL_ATTR_ACCESS_MODE and left by read-write; the application's
     sql_select_limit equal to the driver's in force; a batch still being
     read whose later statements changed the session (autocommit, a
     transaction, read-only, USE, the isolation level) as the connection
     attributes, SQLGetInfo, SQLEndTran and SQLDisconnect see it.
   The single-session cases run as users that the server allows one
   connection (the threads: 16), so that a hidden second session is refused
   by the server itself; run_live.sh makes them: dms1_<tag> and dms2_<tag>
   (one connection), dms3_<tag> (16), dms4_<tag> (4), each with the password
   pw_<tag>.
   Usage: dm_session <connection string without user> <user> <password> <tag> */
#include <pthread.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>
#include <time.h>

#include "dm_handles.h"

static SQLHENV g_env = SQL_NULL_HENV;
static SQLHDBC g_admin = SQL_NULL_HDBC;
static char g_base[2048];
static char g_tag[32];
static char g_user[128], g_pass[128];

/* 100,000 rows of about 50 bytes: far more than the socket holds. */
static const char* const kBig = "SELECT seq, REPEAT(CHAR(65 + seq % 26 USING ascii), 48) FROM seq_1_to_100000";
/* About 1 GB. */
static const char* const kHuge = "SELECT seq, REPEAT('x',200) FROM seq_1_to_5000000";

static double now_s(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* ---- small helpers ---- */

static SQLRETURN exec_on(SQLHSTMT st, const char* sql) {
  app_char text[2048];
  to_app(sql, text);
  return SQLExecDirectW(st, (SQLWCHAR*)text, SQL_NTS);
}

static SQLRETURN prepare_on(SQLHSTMT st, const char* sql) {
  app_char text[2048];
  to_app(sql, text);
  return SQLPrepareW(st, (SQLWCHAR*)text, SQL_NTS);
}

static void first_state(SQLHSTMT st, char state[8]) {
  app_char s[8], msg[64];
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  state[0] = 0;
  if (SQLGetDiagRecW(SQL_HANDLE_STMT, st, 1, (SQLWCHAR*)s, &native, (SQLWCHAR*)msg, 64, &len) != SQL_NO_DATA)
    from_app(s, state, 8);
}

/* Runs a statement; a failure is counted with its diagnostic. */
static int run_on(SQLHDBC dbc, const char* sql) {
  SQLHSTMT st = new_stmt_on(dbc);
  SQLRETURN r = exec_on(st, sql);
  int ok = SQL_SUCCEEDED(r) || r == SQL_NO_DATA;
  if (!ok) {
    char d[600];
    diag(SQL_HANDLE_STMT, st, d, sizeof d);
    CHECK(0, "'%s' answered %d: %s", sql, (int)r, d);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  return ok;
}

/* The first column of the first row of a statement on st ("none" without a
   row, "NULL", "error ..." when it fails); st's cursor is closed after. */
static void value_on(SQLHSTMT st, const char* sql, char* out, size_t n) {
  SQLLEN ind = 0;
  SQLRETURN r = exec_on(st, sql);
  if (!SQL_SUCCEEDED(r)) {
    char d[600];
    diag(SQL_HANDLE_STMT, st, d, sizeof d);
    snprintf(out, n, "error %s", d);
    return;
  }
  snprintf(out, n, "none");
  if (SQLFetch(st) == SQL_SUCCESS) {
    char v[256] = "";
    SQLGetData(st, 1, SQL_C_CHAR, v, sizeof v, &ind);
    snprintf(out, n, "%s", ind == SQL_NULL_DATA ? "NULL" : v);
  }
  SQLCloseCursor(st);
}

static void value(SQLHDBC dbc, const char* sql, char* out, size_t n) {
  SQLHSTMT st = new_stmt_on(dbc);
  value_on(st, sql, out, n);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

static SQLHDBC connect_as(const char* user, const char* password, char* why, size_t n) {
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLAllocHandle(SQL_HANDLE_DBC, g_env, &dbc);
  char cs[2600];
  app_char text[2600];
  snprintf(cs, sizeof cs, "%s;UID=%s;PWD={%s}", g_base, user, password);
  to_app(cs, text);
  SQLRETURN r = SQLDriverConnectW(dbc, NULL, (SQLWCHAR*)text, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(r)) {
    diag(SQL_HANDLE_DBC, dbc, why, n);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return SQL_NULL_HDBC;
  }
  return dbc;
}

/* A connection as the test's user number n (see run_live.sh); a failure is
   counted. */
static SQLHDBC connect_user(int n) {
  char user[64], pw[64], why[600];
  snprintf(user, sizeof user, "dms%d_%s", n, g_tag);
  snprintf(pw, sizeof pw, "pw_%s", g_tag);
  SQLHDBC dbc = connect_as(user, pw, why, sizeof why);
  CHECK(dbc != SQL_NULL_HDBC, "connect as %s: %s", user, why);
  return dbc;
}

static void disconnect(SQLHDBC dbc) {
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
}

/* The server's count of a user's connections. */
static int server_connections(const char* user) {
  char sql[256], v[64];
  snprintf(sql, sizeof sql, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = '%s'", user);
  value(g_admin, sql, v, sizeof v);
  return atoi(v);
}

/* ---- a streamed result of (seq, 48 letters chosen by seq) ---- */

typedef struct {
  SQLHSTMT St;
  SQLBIGINT Seq;
  char Pad[64];
  SQLLEN SeqInd, PadInd;
  long Rows, Bad;
} reader_t;

static SQLRETURN reader_open(reader_t* r, SQLHSTMT st, const char* sql) {
  memset(r, 0, sizeof *r);
  r->St = st;
  SQLRETURN rc = exec_on(st, sql);
  SQLBindCol(st, 1, SQL_C_SBIGINT, &r->Seq, 0, &r->SeqInd);
  SQLBindCol(st, 2, SQL_C_CHAR, r->Pad, sizeof r->Pad, &r->PadInd);
  return rc;
}

/* Reads up to n rows (n < 0: to the end); answers the last SQLFetch. */
static SQLRETURN reader_read(reader_t* r, long n) {
  SQLRETURN rc = SQL_SUCCESS;
  for (long i = 0; n < 0 || i < n; ++i) {
    rc = SQLFetch(r->St);
    if (rc != SQL_SUCCESS) break;
    ++r->Rows;
    if (r->Seq != r->Rows || r->PadInd != 48 || r->Pad[0] != 'A' + r->Seq % 26 || r->Pad[47] != r->Pad[0]) ++r->Bad;
  }
  return rc;
}

static void reader_end(reader_t* r, long want, const char* what) {
  SQLRETURN rc = reader_read(r, -1);
  char d[600] = "";
  if (rc != SQL_NO_DATA) diag(SQL_HANDLE_STMT, r->St, d, sizeof d);
  CHECK(rc == SQL_NO_DATA && r->Rows == want && r->Bad == 0, "%s: %ld of %ld rows, %ld wrong, end %d %s", what,
        r->Rows, want, r->Bad, (int)rc, d);
  SQLFreeStmt(r->St, SQL_UNBIND);
  SQLCloseCursor(r->St);
}

/* ---- autocommit: every statement in the application's session ---- */

static void case_one_session(void) {
  char v[640], id[64];
  SQLHDBC dbc = connect_user(1);
  if (!dbc) return;
  SQLHSTMT a = new_stmt_on(dbc), b = new_stmt_on(dbc), c = new_stmt_on(dbc);
  value_on(b, "SELECT CONNECTION_ID()", id, sizeof id);
  reader_t ra;

  /* A session variable and a temporary table made on one cursor. */
  run_on(dbc, "SET @v = 5");
  run_on(dbc, "CREATE TEMPORARY TABLE dms_tmp (v INT)");
  CHECK(reader_open(&ra, a, kBig) == SQL_SUCCESS, "the large SELECT failed");
  reader_read(&ra, 10);
  value_on(b, "SELECT CONCAT(@v, ' ', CONNECTION_ID())", v, sizeof v);
  char want[96];
  snprintf(want, sizeof want, "5 %s", id);
  printf("  @v and the session while a result is open: %s (want %s)\n", v, want);
  CHECK(strcmp(v, want) == 0, "SELECT @v, CONNECTION_ID() answered '%s', want '%s'", v, want);
  CHECK(run_on(dbc, "INSERT INTO dms_tmp VALUES (1), (2)"), "INSERT into the temporary table");
  value_on(b, "SELECT COUNT(*) FROM dms_tmp", v, sizeof v);
  CHECK(strcmp(v, "2") == 0, "the temporary table answered '%s'", v);
  reader_read(&ra, 1000);

  /* A prepared statement that ran in the session runs again while another
     result is open, and a second large result opens beside the first. */
  SQLHSTMT p = new_stmt_on(dbc);
  CHECK(prepare_on(p, "SELECT COUNT(*) + ? FROM dms_tmp") == SQL_SUCCESS, "prepare");
  SQLINTEGER k = 40;
  SQLLEN kInd = 0;
  SQLBindParameter(p, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &k, 0, &kInd);
  for (int round = 0; round < 3; ++round) {
    SQLRETURN rc = SQLExecute(p);
    char d[600] = "";
    if (!SQL_SUCCEEDED(rc)) diag(SQL_HANDLE_STMT, p, d, sizeof d);
    SQLINTEGER got = -1;
    SQLLEN ind = 0;
    if (SQL_SUCCEEDED(rc) && SQLFetch(p) == SQL_SUCCESS) SQLGetData(p, 1, SQL_C_SLONG, &got, 0, &ind);
    CHECK(got == 42, "round %d: the prepared statement answered %d (%d %s)", round, (int)got, (int)rc, d);
    SQLCloseCursor(p);
    reader_read(&ra, 500);
  }
  reader_t rc2;
  CHECK(reader_open(&rc2, c, kBig) == SQL_SUCCESS, "the second large SELECT failed");
  reader_read(&rc2, 10);
  CHECK(run_on(dbc, "INSERT INTO dms_tmp VALUES (3)"), "INSERT while two results are open");
  reader_read(&ra, 100);
  reader_read(&rc2, 100);
  reader_end(&ra, 100000, "the first result");
  reader_end(&rc2, 100000, "the second result");

  /* A statement while a batch's later results are pending. */
  SQLRETURN r = exec_on(a, "SELECT seq FROM seq_1_to_100000; SELECT COUNT(*) FROM dms_tmp; SELECT @v");
  CHECK(r == SQL_SUCCESS, "the batch answered %d", (int)r);
  SQLBIGINT s = 0;
  SQLLEN sInd = 0;
  SQLBindCol(a, 1, SQL_C_SBIGINT, &s, 0, &sInd);
  long rows = 0, bad = 0;
  while (rows < 10 && SQLFetch(a) == SQL_SUCCESS) bad += s != ++rows;
  CHECK(run_on(dbc, "INSERT INTO dms_tmp VALUES (4)"), "INSERT while a batch's results are pending");
  run_on(dbc, "SET @v = 6");
  while (SQLFetch(a) == SQL_SUCCESS) bad += s != ++rows;
  CHECK(rows == 100000 && bad == 0, "the batch's first result: %ld rows, %ld wrong", rows, bad);
  r = SQLMoreResults(a);
  s = -1;
  CHECK(r == SQL_SUCCESS && SQLFetch(a) == SQL_SUCCESS, "the batch's second result");
  /* Read to its end before the INSERT ran. */
  CHECK(s == 3, "the batch's count answered %lld, want 3", (long long)s);
  r = SQLMoreResults(a);
  s = -1;
  CHECK(r == SQL_SUCCESS && SQLFetch(a) == SQL_SUCCESS && s == 5, "the batch's @v answered %lld, want 5",
        (long long)s);
  CHECK(SQLMoreResults(a) == SQL_NO_DATA, "the batch has no fourth result");
  SQLFreeStmt(a, SQL_UNBIND);
  SQLCloseCursor(a);
  value_on(b, "SELECT CONCAT(@v, ' ', (SELECT COUNT(*) FROM dms_tmp))", v, sizeof v);
  CHECK(strcmp(v, "6 4") == 0, "after the batch: '%s', want '6 4'", v);
  printf("  prepared statement, second result and batch beside open results: %s\n", g_failures ? "FAILED" : "ok");

  SQLFreeHandle(SQL_HANDLE_STMT, p);
  SQLFreeHandle(SQL_HANDLE_STMT, a);
  SQLFreeHandle(SQL_HANDLE_STMT, b);
  SQLFreeHandle(SQL_HANDLE_STMT, c);
  disconnect(dbc);
}

/* ---- attributes that send a statement while a result is open ---- */

static void case_attributes(void) {
  char v[640], table[64], sql[256];
  snprintf(table, sizeof table, "dms_att_%s", g_tag);
  SQLHDBC dbc = connect_user(2);
  if (!dbc) return;
  snprintf(sql, sizeof sql, "DROP TABLE IF EXISTS %s", table);
  run_on(g_admin, sql);
  snprintf(sql, sizeof sql, "CREATE TABLE %s (v INT) ENGINE=InnoDB", table);
  run_on(g_admin, sql);
  SQLHSTMT a = new_stmt_on(dbc), b = new_stmt_on(dbc);
  /* Each switch comes with 1,990 rows unread; an INSERT follows it. The
     rows another connection sees tell the mode: autocommit off keeps them
     in the transaction until autocommit on commits it. */
  static const struct {
    const char* what;
    SQLINTEGER attr;
    SQLULEN value;
    const char* isolation;
    const char* visible;
  } cases[] = {
      {"isolation serializable", SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE, "SERIALIZABLE", "1"},
      {"autocommit off", SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, NULL, "1"},
      {"autocommit on", SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON, NULL, "3"},
      {"isolation read committed", SQL_ATTR_TXN_ISOLATION, SQL_TXN_READ_COMMITTED, "READ-COMMITTED", "4"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    reader_t ra;
    CHECK(reader_open(&ra, a, "SELECT seq, REPEAT(CHAR(65 + seq % 26 USING ascii), 48) FROM seq_1_to_2000") ==
              SQL_SUCCESS,
          "%s: the SELECT failed", cases[i].what);
    reader_read(&ra, 10);
    SQLRETURN r = SQLSetConnectAttrW(dbc, cases[i].attr, (SQLPOINTER)cases[i].value, 0);
    char d[600] = "";
    if (r != SQL_SUCCESS) diag(SQL_HANDLE_DBC, dbc, d, sizeof d);
    CHECK(r == SQL_SUCCESS, "%s with 1,990 rows unread answered %d %s", cases[i].what, (int)r, d);
    snprintf(sql, sizeof sql, "INSERT INTO %s VALUES (%d)", table, (int)i);
    CHECK(run_on(dbc, sql), "%s: INSERT after the switch", cases[i].what);
    value_on(b, "SELECT @@tx_isolation", v, sizeof v);
    if (cases[i].isolation)
      CHECK(strcmp(v, cases[i].isolation) == 0, "%s: the session's isolation is '%s'", cases[i].what, v);
    reader_end(&ra, 2000, cases[i].what);
    char seen[64];
    snprintf(sql, sizeof sql, "SELECT COUNT(*) FROM %s", table);
    value(g_admin, sql, seen, sizeof seen);
    printf("  %s with rows unread: isolation %s, %s rows committed\n", cases[i].what, v, seen);
    CHECK(strcmp(seen, cases[i].visible) == 0, "%s: %s rows committed, want %s", cases[i].what, seen,
          cases[i].visible);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, a);
  SQLFreeHandle(SQL_HANDLE_STMT, b);
  disconnect(dbc);
  snprintf(sql, sizeof sql, "DROP TABLE IF EXISTS %s", table);
  run_on(g_admin, sql);
}

/* ---- 16 threads x 200 operations, autocommit ---- */

enum { kThreads = 16, kOps = 200 };

typedef struct {
  SQLHDBC Dbc;
  int Index;
  int Errors;
  char First[700];
} worker_t;

static void worker_error(worker_t* w, SQLHSTMT st, int op, const char* what) {
  if (w->Errors++ == 0) {
    char d[600] = "";
    if (st) diag(SQL_HANDLE_STMT, st, d, sizeof d);
    snprintf(w->First, sizeof w->First, "op %d %s: %s", op, what, d);
  }
}

static void* worker(void* arg) {
  worker_t* w = (worker_t*)arg;
  SQLHSTMT s[3] = {new_stmt_on(w->Dbc), new_stmt_on(w->Dbc), new_stmt_on(w->Dbc)};
  SQLHSTMT p = new_stmt_on(w->Dbc), q = new_stmt_on(w->Dbc);
  char id[64], v[640], sql[256];
  value_on(s[1], "SELECT CONNECTION_ID()", id, sizeof id);
  /* Names of the thread's own, as threads may share a connection. */
  snprintf(sql, sizeof sql, "CREATE TEMPORARY TABLE dms_mix%d (v INT)", w->Index);
  if (exec_on(s[1], sql) != SQL_SUCCESS) worker_error(w, s[1], -1, "create");
  SQLCloseCursor(s[1]);
  snprintf(sql, sizeof sql, "INSERT INTO dms_mix%d VALUES (?)", w->Index);
  if (prepare_on(p, sql) != SQL_SUCCESS) worker_error(w, p, -1, "prepare");
  SQLINTEGER pv = 0;
  SQLLEN pInd = 0;
  SQLBindParameter(p, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &pv, 0, &pInd);
  reader_t open[2];
  int isOpen[2] = {0, 0};
  long inserted = 0;
  unsigned seed = (unsigned)w->Index * 7919u + 1;
  for (int op = 0; op < kOps; ++op) {
    seed = seed * 1103515245u + 12345u;
    const int which = (int)((seed >> 16) % 6);
    const int c = (int)((seed >> 8) & 1);
    switch (which) {
      case 0:
      case 1:
        /* A cursor is opened and left with rows unread, or read on. */
        if (!isOpen[c]) {
          if (reader_open(&open[c], s[c], "SELECT seq, REPEAT(CHAR(65 + seq % 26 USING ascii), 48) FROM seq_1_to_3000") !=
              SQL_SUCCESS)
            worker_error(w, s[c], op, "open");
          else
            isOpen[c] = 1;
        }
        if (isOpen[c]) {
          SQLRETURN r = reader_read(&open[c], 200 + (long)(seed % 300));
          if (r == SQL_NO_DATA || open[c].Rows == 3000) {
            if (open[c].Rows != 3000 || open[c].Bad) worker_error(w, NULL, op, "rows");
            SQLFreeStmt(s[c], SQL_UNBIND);
            SQLCloseCursor(s[c]);
            isOpen[c] = 0;
          } else if (r != SQL_SUCCESS) {
            worker_error(w, s[c], op, "fetch");
          }
        }
        break;
      case 2:
        pv = op;
        if (!SQL_SUCCEEDED(SQLExecute(p))) worker_error(w, p, op, "prepared insert");
        else ++inserted;
        break;
      case 3:
        snprintf(sql, sizeof sql, "SET @mix%d = %d", w->Index, op);
        if (exec_on(s[2], sql) != SQL_SUCCESS) worker_error(w, s[2], op, "set");
        snprintf(sql, sizeof sql, "SELECT CONCAT(@mix%d, ' ', CONNECTION_ID())", w->Index);
        value_on(s[2], sql, v, sizeof v);
        snprintf(sql, sizeof sql, "%d %s", op, id);
        if (strcmp(v, sql) != 0) worker_error(w, NULL, op, v);
        break;
      case 4:
        snprintf(sql, sizeof sql, "SELECT COUNT(*) FROM dms_mix%d", w->Index);
        value_on(s[2], sql, v, sizeof v);
        if (atol(v) != inserted) worker_error(w, NULL, op, v);
        break;
      default:
        if (exec_on(s[2], "SELECT 1; SELECT 2") != SQL_SUCCESS) {
          worker_error(w, s[2], op, "batch");
        } else {
          value_on(q, "SELECT 7", v, sizeof v);
          if (strcmp(v, "7") != 0) worker_error(w, NULL, op, v);
          SQLINTEGER got = 0;
          SQLLEN ind = 0;
          if (SQLMoreResults(s[2]) != SQL_SUCCESS || SQLFetch(s[2]) != SQL_SUCCESS ||
              SQLGetData(s[2], 1, SQL_C_SLONG, &got, 0, &ind) != SQL_SUCCESS || got != 2)
            worker_error(w, s[2], op, "batch's second result");
          SQLCloseCursor(s[2]);
        }
        break;
    }
  }
  for (int c = 0; c < 2; ++c)
    if (isOpen[c]) {
      if (reader_read(&open[c], -1) != SQL_NO_DATA || open[c].Rows != 3000 || open[c].Bad)
        worker_error(w, s[c], kOps, "the rest of an open result");
      SQLCloseCursor(s[c]);
    }
  for (int i = 0; i < 3; ++i) SQLFreeHandle(SQL_HANDLE_STMT, s[i]);
  SQLFreeHandle(SQL_HANDLE_STMT, p);
  SQLFreeHandle(SQL_HANDLE_STMT, q);
  return NULL;
}

/* Runs the workers, each on a thread of its own; their errors together. */
static int run_workers(worker_t* w, int n) {
  pthread_t t[kThreads];
  for (int i = 0; i < n; ++i) pthread_create(&t[i], NULL, worker, &w[i]);
  for (int i = 0; i < n; ++i) pthread_join(t[i], NULL);
  int errors = 0;
  for (int i = 0; i < n; ++i) {
    errors += w[i].Errors;
    if (w[i].Errors) fprintf(stderr, "  thread %d: %d errors, first: %s\n", i, w[i].Errors, w[i].First);
  }
  return errors;
}

static void case_threads(void) {
  char user[64];
  snprintf(user, sizeof user, "dms3_%s", g_tag);
  worker_t w[kThreads];
  memset(w, 0, sizeof w);
  for (int i = 0; i < kThreads; ++i) {
    w[i].Index = i;
    w[i].Dbc = connect_user(3);
    if (!w[i].Dbc) return;
  }
  const int errors = run_workers(w, kThreads);
  const int server = server_connections(user);
  printf("  %d threads x %d operations: %d errors, %d server connections\n", kThreads, kOps, errors, server);
  CHECK(errors == 0, "%d errors", errors);
  CHECK(server == kThreads, "the server counts %d connections of %d application connections", server, kThreads);
  for (int i = 0; i < kThreads; ++i) disconnect(w[i].Dbc);
}

/* The same mix on 4 threads sharing one connection (a user the server allows
   one): the calls of its statements take turns, so that no call reads
   another statement's answer from the session. */
static void case_shared_threads(void) {
  enum { kSharing = 4 };
  worker_t w[kSharing];
  memset(w, 0, sizeof w);
  SQLHDBC dbc = connect_user(2);
  if (!dbc) return;
  for (int i = 0; i < kSharing; ++i) {
    w[i].Index = i;
    w[i].Dbc = dbc;
  }
  const int errors = run_workers(w, kSharing);
  char v[640];
  value(dbc, "SELECT 42", v, sizeof v);
  printf("  %d threads x %d operations on one connection: %d errors; next: %s\n", kSharing, kOps, errors, v);
  CHECK(errors == 0, "%d errors", errors);
  CHECK(strcmp(v, "42") == 0, "the shared connection's next statement answered '%s'", v);
  disconnect(dbc);
}

/* ---- SQLCancel ---- */

typedef struct {
  SQLHSTMT St;
  const char* Sql;
  SQLRETURN Exec, Last;
  long Rows;
  char State[8];
  double Ended;
  /* The rows-fetched count: the statement keeps writing it after the
     fetching thread ended (the fetch after the cancel). */
  SQLULEN Got;
} canceled_t;

/* Fetches in rowsets of 100 into bound arrays, so that the thread is inside
   SQLFetch whenever the cancel comes. */
static void* fetch_all(void* arg) {
  canceled_t* c = (canceled_t*)arg;
  static SQLBIGINT seq[100];
  static SQLLEN ind[100];
  SQLSetStmtAttrW(c->St, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)100, 0);
  SQLSetStmtAttrW(c->St, SQL_ATTR_ROWS_FETCHED_PTR, &c->Got, 0);
  c->Exec = exec_on(c->St, c->Sql);
  c->Last = c->Exec;
  if (SQL_SUCCEEDED(c->Exec)) {
    SQLBindCol(c->St, 1, SQL_C_SBIGINT, seq, 0, ind);
    while ((c->Last = SQLFetch(c->St)) == SQL_SUCCESS) c->Rows += (long)c->Got;
  }
  first_state(c->St, c->State);
  c->Ended = now_s();
  return NULL;
}

/* KILL QUERY for the server thread id, from a connection of its own. */
static SQLRETURN kill_query(const char* id) {
  char why[600], sql[64];
  SQLHDBC killer = connect_as(g_user, g_pass, why, sizeof why);
  if (!killer) return SQL_ERROR;
  snprintf(sql, sizeof sql, "KILL QUERY %s", id);
  const SQLRETURN r = run_on(killer, sql) ? SQL_SUCCESS : SQL_ERROR;
  disconnect(killer);
  return r;
}

static void case_cancel(void) {
  /* A statement stopped by KILL QUERY from elsewhere answers as one that
     SQLCancel stopped, HY008 (a cancel whose KILL reaches the server only as
     the statement ends looks the same), never the server's 70100. */
  static const struct {
    const char* what;
    const char* sql;
    double after;
    int killed;
  } cases[] = {
      {"a streamed fetch of 1 GB", kHuge, 0.3, 0},
      {"SELECT SLEEP(10)", "SELECT SLEEP(10)", 0.5, 0},
      {"a long join, KILL QUERY from elsewhere",
       "SELECT COUNT(*) FROM seq_1_to_1000000 a, seq_1_to_1000000 b WHERE a.seq * b.seq = 7", 0.5, 1},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    char id[32] = "";
    if (cases[i].killed) value(g_admin, "SELECT CONNECTION_ID()", id, sizeof id);
    SQLHSTMT st = new_stmt_on(g_admin);
    canceled_t c;
    memset(&c, 0, sizeof c);
    c.St = st;
    c.Sql = cases[i].sql;
    pthread_t t;
    const double t0 = now_s();
    pthread_create(&t, NULL, fetch_all, &c);
    struct timespec d = {0, (long)(cases[i].after * 1e9)};
    nanosleep(&d, NULL);
    const double c0 = now_s();
    SQLRETURN r = cases[i].killed ? kill_query(id) : SQLCancel(st);
    const double cancelTook = now_s() - c0;
    pthread_join(t, NULL);
    char v[640];
    /* A fetch never goes on after the cancel, nor ends as if complete (the
       driver answers HY008; unixODBC itself refuses a fetch after a failed
       one with HY010). */
    char again[8] = "";
    const SQLRETURN more = SQLFetch(st);
    first_state(st, again);
    CHECK(cases[i].killed || c.Exec != SQL_SUCCESS ||
              (more == SQL_ERROR && (strcmp(again, "HY008") == 0 || strcmp(again, "HY010") == 0)),
          "%s: a fetch after the cancel answered %d %s", cases[i].what, (int)more, again);
    /* A statement stopped from elsewhere keeps its cursor until closed. */
    if (cases[i].killed) SQLFreeStmt(st, SQL_CLOSE);
    /* The cancel closed the cursor, as unixODBC takes it: the handle runs
       its next statement at once, without a close first, and a close after
       it still answers. iODBC keeps the cursor open in its own state and
       refuses the next statement (24000) until the application closes it:
       SQLCloseCursor reaches the driver, which answers for the cursor the
       cancel closed. */
#if APP_WIDTH == 4
    if (SQL_SUCCEEDED(c.Exec) && !cases[i].killed)
      CHECK(SQLCloseCursor(st) == SQL_SUCCESS, "%s: SQLCloseCursor after the cancel", cases[i].what);
#endif
    SQLFreeStmt(st, SQL_UNBIND);
    SQLSetStmtAttrW(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0);
    SQLSetStmtAttrW(st, SQL_ATTR_ROWS_FETCHED_PTR, NULL, 0);
    value_on(st, "SELECT 42", v, sizeof v);
    CHECK(SQLFreeStmt(st, SQL_CLOSE) == SQL_SUCCESS, "%s: SQLFreeStmt(SQL_CLOSE) after the cancel", cases[i].what);
    printf("  cancel during %s: SQLCancel %d in %.2f s; the call ended %d %s after %.2f s (%ld rows); next: %s\n",
           cases[i].what, (int)r, cancelTook, (int)c.Last, c.State, c.Ended - t0, c.Rows, v);
    CHECK(r == SQL_SUCCESS, "%s: SQLCancel answered %d", cases[i].what, (int)r);
    CHECK(c.Last == SQL_ERROR && strcmp(c.State, "HY008") == 0 && c.Rows < 5000000,
          "%s: the cancelled call ended %d %s after %ld rows", cases[i].what, (int)c.Last, c.State, c.Rows);
    /* A cancel that worked ends the wait long before the statement would. */
    CHECK(c.Ended - t0 < 6.0, "%s: the cancelled call took %.2f s", cases[i].what, c.Ended - t0);
    CHECK(strcmp(v, "42") == 0, "%s: the next statement answered '%s'", cases[i].what, v);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
}

/* ---- closing a streamed result with much left ---- */

static void case_close(void) {
  static const char* const ways[] = {"SQLCloseCursor", "SQLFreeStmt(SQL_CLOSE)", "SQLFreeHandle", "SQLDisconnect",
                                     "SQLCloseCursor of a prepared statement"};
  for (int way = 0; way < 5; ++way) {
    char v[640];
    SQLHDBC dbc = connect_user(4);
    if (!dbc) continue;
    SQLHSTMT st = new_stmt_on(dbc);
    SQLRETURN r = way == 4 ? prepare_on(st, kHuge) : exec_on(st, kHuge);
    if (way == 4 && r == SQL_SUCCESS) r = SQLExecute(st);
    long rows = 0;
    while (rows < 10 && SQLFetch(st) == SQL_SUCCESS) ++rows;
    CHECK(r == SQL_SUCCESS && rows == 10, "%s: the 1 GB SELECT answered %d, %ld rows", ways[way], (int)r, rows);
    const double t0 = now_s();
    switch (way) {
      case 0:
      case 4: r = SQLCloseCursor(st); break;
      case 1: r = SQLFreeStmt(st, SQL_CLOSE); break;
      case 2: r = SQLFreeHandle(SQL_HANDLE_STMT, st); break;
      default: r = SQLDisconnect(dbc); break;
    }
    const double took = now_s() - t0;
    if (way == 3) {
      /* The connection handle connects again. */
      app_char text[2600];
      char cs[2600];
      snprintf(cs, sizeof cs, "%s;UID=dms4_%s;PWD={pw_%s}", g_base, g_tag, g_tag);
      to_app(cs, text);
      const SQLRETURN again =
          SQLDriverConnectW(dbc, NULL, (SQLWCHAR*)text, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
      CHECK(SQL_SUCCEEDED(again), "connecting again after SQLDisconnect answered %d", (int)again);
    }
    value(dbc, "SELECT CONCAT(42, ' ', COUNT(*)) FROM seq_1_to_1000", v, sizeof v);
    printf("  %s after 10 rows of 1 GB: %d in %.2f s; next: %s\n", ways[way], (int)r, took, v);
    CHECK(r == SQL_SUCCESS, "%s answered %d", ways[way], (int)r);
    /* Reading the rest takes seconds; stopping it a fraction of one. */
    CHECK(took < 1.5, "%s took %.2f s", ways[way], took);
    CHECK(strcmp(v, "42 1000") == 0, "%s: the next statement answered '%s'", ways[way], v);
    if (way == 4) {
      /* The prepared statement runs again from its first row. */
      SQLBIGINT first = 0;
      SQLLEN ind = 0;
      r = SQLExecute(st);
      CHECK(r == SQL_SUCCESS && SQLFetch(st) == SQL_SUCCESS &&
                SQLGetData(st, 1, SQL_C_SBIGINT, &first, 0, &ind) == SQL_SUCCESS && first == 1,
            "%s: the prepared statement ran again with %d, first row %lld", ways[way], (int)r, (long long)first);
      CHECK(SQLCloseCursor(st) == SQL_SUCCESS, "%s: the second close", ways[way]);
    }
    if (way == 0 || way == 1 || way == 4) {
      /* The same handle runs its next statement. */
      value_on(st, "SELECT 43", v, sizeof v);
      CHECK(strcmp(v, "43") == 0, "%s: the handle's next statement answered '%s'", ways[way], v);
      SQLFreeHandle(SQL_HANDLE_STMT, st);
    }
    if (dbc) disconnect(dbc);
  }
}

/* ---- the session's state changed by the application's own SQL text ---- */


/* Rows of a statement on a new handle with SQL_ATTR_MAX_ROWS max_rows (0:
   none); -1 when it fails. */
static long count_rows(SQLHDBC dbc, const char* sql, long max_rows) {
  SQLHSTMT st = new_stmt_on(dbc);
  if (max_rows > 0) SQLSetStmtAttr(st, SQL_ATTR_MAX_ROWS, (SQLPOINTER)(SQLULEN)max_rows, 0);
  long n = -1;
  SQLRETURN r = exec_on(st, sql);
  if (SQL_SUCCEEDED(r)) {
    n = 0;
    while (SQLFetch(st) == SQL_SUCCESS) ++n;
  } else {
    char d[600];
    diag(SQL_HANDLE_STMT, st, d, sizeof d);
    CHECK(0, "'%s': %s", sql, d);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  return n;
}

/* Runs a text of several statements and reads every result; a failure is
   counted. */
static void run_batch(SQLHDBC dbc, const char* sql) {
  SQLHSTMT st = new_stmt_on(dbc);
  SQLRETURN r = exec_on(st, sql);
  CHECK(SQL_SUCCEEDED(r), "'%s' answered %d", sql, (int)r);
  while (SQL_SUCCEEDED(r)) {
    while (SQLFetch(st) == SQL_SUCCESS) {
    }
    r = SQLMoreResults(st);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

static SQLINTEGER isolation_of(SQLHDBC dbc) {
  SQLUINTEGER v = 0;
  SQLRETURN r = SQLGetConnectAttrW(dbc, SQL_ATTR_TXN_ISOLATION, &v, 0, NULL);
  CHECK(SQL_SUCCEEDED(r), "SQLGetConnectAttr(SQL_ATTR_TXN_ISOLATION) answered %d", (int)r);
  return (SQLINTEGER)v;
}

static void catalog_of(SQLHDBC dbc, char* out, size_t n) {
  app_char a[256];
  SQLINTEGER len = 0;
  SQLRETURN r = SQLGetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, a, sizeof a, &len);
  CHECK(SQL_SUCCEEDED(r), "SQLGetConnectAttr(SQL_ATTR_CURRENT_CATALOG) answered %d", (int)r);
  from_app(SQL_SUCCEEDED(r) ? a : (app_char[]){0}, out, n);
}

/* The text column of a statement's first row read as SQL_C_WCHAR, as the
   code points in hexadecimal ("E9 41"). */
static void wide_value(SQLHDBC dbc, const char* sql, char* out, size_t n) {
  SQLHSTMT st = new_stmt_on(dbc);
  app_char w[64];
  SQLLEN ind = 0;
  snprintf(out, n, "none");
  if (SQL_SUCCEEDED(exec_on(st, sql)) && SQLFetch(st) == SQL_SUCCESS &&
      SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_WCHAR, w, sizeof w, &ind))) {
    size_t at = 0;
    out[0] = 0;
    for (int i = 0; w[i] && at + 10 < n; ++i) at += (size_t)snprintf(out + at, n - at, "%s%X", i ? " " : "", (unsigned)w[i]);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* A USE, SET sql_select_limit, a character set or an isolation level set in the
   application's text (alone, in a batch, in a procedure) is the session's
   from then on for the driver too: the procedure lookup of a CALL, the row
   limits of SQL_ATTR_MAX_ROWS beside the session's own limit, the text and
   parameters exchanged, SQL_ATTR_TXN_ISOLATION; SQL_ATTR_RESET_CONNECTION
   puts all of it back. */
static void case_session_state(void) {
  char db[128], other[160], sql[512], v[256];
  SQLHDBC c = connect_as(g_user, g_pass, v, sizeof v);
  CHECK(c != SQL_NULL_HDBC, "connect: %s", v);
  if (c == SQL_NULL_HDBC) return;
  catalog_of(c, db, sizeof db);
  snprintf(other, sizeof other, "dms_other_%s", g_tag);
  snprintf(sql, sizeof sql, "DROP DATABASE IF EXISTS %s", other);
  run_on(g_admin, sql);
  snprintf(sql, sizeof sql, "CREATE DATABASE %s", other);
  run_on(g_admin, sql);
  snprintf(sql, sizeof sql, "CREATE TABLE %s.rows20 (n INT) SELECT seq AS n FROM seq_1_to_20", other);
  run_on(g_admin, sql);
  snprintf(sql, sizeof sql, "CREATE TABLE %s.texts (id INT, s VARCHAR(10) CHARACTER SET utf8mb4)", other);
  run_on(g_admin, sql);
  snprintf(sql, sizeof sql, "INSERT INTO %s.texts VALUES (1, _utf8mb4 x'C3A9')", other);
  run_on(g_admin, sql);
  snprintf(sql, sizeof sql, "CREATE TABLE %s.keyed (id INT PRIMARY KEY, s INT, KEY (s))", other);
  run_on(g_admin, sql);
  snprintf(sql, sizeof sql, "CREATE PROCEDURE %s.p_out(OUT v INT) SET v = 42", other);
  run_on(g_admin, sql);
  snprintf(sql, sizeof sql,
           "CREATE PROCEDURE %s.p_iso() BEGIN SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED; "
           "SET sql_select_limit = 6; END",
           other);
  run_on(g_admin, sql);
  snprintf(sql, sizeof sql, "CREATE PROCEDURE %s.p_ac() SET autocommit = 0", other);
  run_on(g_admin, sql);
  char rows[200];
  snprintf(rows, sizeof rows, "SELECT n FROM %s.rows20", other);

  /* USE: a CALL finds its procedure in the session's database. */
  snprintf(sql, sizeof sql, "USE %s", other);
  run_on(c, sql);
  catalog_of(c, v, sizeof v);
  CHECK(strcmp(v, other) == 0, "SQL_ATTR_CURRENT_CATALOG after USE: %s", v);
  {
    SQLHSTMT st = new_stmt_on(c);
    SQLINTEGER out = 0;
    SQLLEN ind = 0;
    SQLRETURN r = prepare_on(st, "{call p_out(?)}");
    if (SQL_SUCCEEDED(r))
      r = SQLBindParameter(st, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &out, 0, &ind);
    if (SQL_SUCCEEDED(r)) r = SQLExecute(st);
    char d[600] = "";
    if (!SQL_SUCCEEDED(r)) diag(SQL_HANDLE_STMT, st, d, sizeof d);
    CHECK(SQL_SUCCEEDED(r) && out == 42, "{call p_out(?)} after USE: %d, out %d %s", (int)r, (int)out, d);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
  /* Catalog functions without a catalog look in the session's database. */
  {
    app_char a[64], b[64];
    SQLHSTMT st = new_stmt_on(c);
    long k = -1;
    to_app("rows20", a);
    if (SQL_SUCCEEDED(SQLColumnsW(st, NULL, 0, NULL, 0, (SQLWCHAR*)a, SQL_NTS, NULL, 0)))
      for (k = 0; SQLFetch(st) == SQL_SUCCESS;) ++k;
    CHECK(k == 1, "SQLColumns of rows20 after USE: %ld rows", k);
    SQLFreeStmt(st, SQL_CLOSE);
    k = -1;
    to_app("keyed", a);
    if (SQL_SUCCEEDED(SQLPrimaryKeysW(st, NULL, 0, NULL, 0, (SQLWCHAR*)a, SQL_NTS)))
      for (k = 0; SQLFetch(st) == SQL_SUCCESS;) ++k;
    CHECK(k == 1, "SQLPrimaryKeys of keyed after USE: %ld rows", k);
    SQLFreeStmt(st, SQL_CLOSE);
    k = -1;
    if (SQL_SUCCEEDED(SQLStatisticsW(st, NULL, 0, NULL, 0, (SQLWCHAR*)a, SQL_NTS, SQL_INDEX_ALL, SQL_QUICK)))
      for (k = 0; SQLFetch(st) == SQL_SUCCESS;) ++k;
    CHECK(k == 2, "SQLStatistics of keyed after USE: %ld rows", k);
    SQLFreeStmt(st, SQL_CLOSE);
    k = -1;
    if (SQL_SUCCEEDED(SQLSpecialColumnsW(st, SQL_BEST_ROWID, NULL, 0, NULL, 0, (SQLWCHAR*)a, SQL_NTS, SQL_SCOPE_SESSION,
                                         SQL_NULLABLE)))
      for (k = 0; SQLFetch(st) == SQL_SUCCESS;) ++k;
    CHECK(k == 1, "SQLSpecialColumns of keyed after USE: %ld rows", k);
    SQLFreeStmt(st, SQL_CLOSE);
    k = -1;
    to_app("p_out", b);
    if (SQL_SUCCEEDED(SQLProcedureColumnsW(st, NULL, 0, NULL, 0, (SQLWCHAR*)b, SQL_NTS, NULL, 0)))
      for (k = 0; SQLFetch(st) == SQL_SUCCESS;) ++k;
    CHECK(k == 1, "SQLProcedureColumns of p_out after USE: %ld rows", k);
    SQLFreeStmt(st, SQL_CLOSE);
    k = -1;
    if (SQL_SUCCEEDED(SQLProceduresW(st, NULL, 0, NULL, 0, (SQLWCHAR*)b, SQL_NTS)))
      for (k = 0; SQLFetch(st) == SQL_SUCCESS;) ++k;
    CHECK(k == 1, "SQLProcedures of p_out after USE: %ld rows", k);
    SQLFreeStmt(st, SQL_CLOSE);
    k = -1;
    if (SQL_SUCCEEDED(SQLTablesW(st, NULL, 0, NULL, 0, (SQLWCHAR*)a, SQL_NTS, NULL, 0)))
      for (k = 0; SQLFetch(st) == SQL_SUCCESS;) ++k;
    CHECK(k == 1, "SQLTables of keyed after USE: %ld rows", k);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
  /* A batch whose USE is still unread when another statement runs: the
     rest is read ahead, and its USE is the session's. */
  {
    snprintf(sql, sizeof sql, "USE `%s`", db);
    run_on(c, sql);
    SQLHSTMT a = new_stmt_on(c);
    snprintf(sql, sizeof sql, "SELECT n FROM %s.rows20; USE %s; SELECT 2", other, other);
    CHECK(SQL_SUCCEEDED(exec_on(a, sql)) && SQLFetch(a) == SQL_SUCCESS, "the batch with a USE");
    value(c, "SELECT DATABASE()", v, sizeof v);
    CHECK(strcmp(v, other) == 0, "the server's database beside the open batch: %s", v);
    catalog_of(c, v, sizeof v);
    CHECK(strcmp(v, other) == 0, "SQL_ATTR_CURRENT_CATALOG beside the open batch: %s", v);
    SQLFreeHandle(SQL_HANDLE_STMT, a);
  }
  /* Back in a batch; then the attribute selects the other one again. */
  snprintf(sql, sizeof sql, "USE `%s`; SELECT 1", db);
  run_batch(c, sql);
  value(c, "SELECT DATABASE()", v, sizeof v);
  CHECK(strcmp(v, db) == 0, "the batch's USE: %s", v);
  {
    app_char a[256];
    to_app(other, a);
    CHECK(SQL_SUCCEEDED(SQLSetConnectAttrW(c, SQL_ATTR_CURRENT_CATALOG, a, SQL_NTS)), "SQL_ATTR_CURRENT_CATALOG %s", other);
    value(c, "SELECT DATABASE()", v, sizeof v);
    CHECK(strcmp(v, other) == 0, "SQL_ATTR_CURRENT_CATALOG after the batch's USE: %s", v);
    snprintf(sql, sizeof sql, "USE `%s`", db);
    run_on(c, sql);
  }

  /* The application's sql_select_limit stands beside SQL_ATTR_MAX_ROWS. */
  run_on(c, "SET sql_select_limit = 5");
  long n = count_rows(c, rows, 0);
  CHECK(n == 5, "SET sql_select_limit = 5: %ld rows", n);
  n = count_rows(c, rows, 10);
  CHECK(n == 5, "MAX_ROWS 10 under the session's limit 5: %ld rows", n);
  n = count_rows(c, rows, 3);
  CHECK(n == 3, "MAX_ROWS 3 under the session's limit 5: %ld rows", n);
  n = count_rows(c, rows, 0);
  CHECK(n == 5, "after MAX_ROWS, the session's limit 5: %ld rows", n);
  value(c, "SELECT @@sql_select_limit", v, sizeof v);
  CHECK(strcmp(v, "5") == 0, "@@sql_select_limit after MAX_ROWS: %s", v);
  run_on(c, "SET @@session.sql_select_limit = 7");
  n = count_rows(c, rows, 3);
  CHECK(n == 3, "MAX_ROWS 3 under the session's limit 7: %ld rows", n);
  n = count_rows(c, rows, 0);
  CHECK(n == 7, "@@session.sql_select_limit = 7: %ld rows", n);
  snprintf(sql, sizeof sql, "SET STATEMENT sql_select_limit = 2 FOR %s", rows);
  n = count_rows(c, sql, 0);
  CHECK(n == 2, "SET STATEMENT sql_select_limit = 2: %ld rows", n);
  n = count_rows(c, sql, 10);
  CHECK(n == 2, "SET STATEMENT sql_select_limit = 2 under MAX_ROWS 10: %ld rows", n);
  n = count_rows(c, rows, 0);
  CHECK(n == 7, "after SET STATEMENT under MAX_ROWS, the session's 7: %ld rows", n);
  n = count_rows(c, rows, 12);
  CHECK(n == 7, "after SET STATEMENT, MAX_ROWS 12 under 7: %ld rows", n);
  n = count_rows(c, rows, 0);
  CHECK(n == 7, "after SET STATEMENT, the session's 7: %ld rows", n);
  {
    /* The catalog functions answer whole under the session's limit. */
    app_char a[64], o[160];
    SQLHSTMT st = new_stmt_on(c);
    long k = -1;
    to_app("keyed", a);
    to_app(other, o);
    run_on(c, "SET sql_select_limit = 1");
    if (SQL_SUCCEEDED(SQLColumnsW(st, (SQLWCHAR*)o, SQL_NTS, NULL, 0, (SQLWCHAR*)a, SQL_NTS, NULL, 0)))
      for (k = 0; SQLFetch(st) == SQL_SUCCESS;) ++k;
    CHECK(k == 2, "SQLColumns of keyed under the session's limit 1: %ld rows", k);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    n = count_rows(c, rows, 0);
    CHECK(n == 1, "the session's limit 1 after a catalog function: %ld rows", n);
    run_on(c, "SET sql_select_limit = 7");
  }
  snprintf(sql, sizeof sql, "SET sql_select_limit = 4; %s", rows);
  run_batch(c, sql);
  n = count_rows(c, rows, 10);
  CHECK(n == 4, "the batch's limit 4 under MAX_ROWS 10: %ld rows", n);
  n = count_rows(c, rows, 0);
  CHECK(n == 4, "the batch's limit 4: %ld rows", n);
  run_on(c, "SET sql_select_limit = DEFAULT");
  n = count_rows(c, rows, 10);
  CHECK(n == 10, "MAX_ROWS 10 under the default: %ld rows", n);
  n = count_rows(c, rows, 0);
  CHECK(n == 20, "the default limit: %ld rows", n);

  /* The isolation level set in text is what the attribute reads. */
  run_on(c, "SET SESSION TRANSACTION ISOLATION LEVEL SERIALIZABLE");
  CHECK(isolation_of(c) == SQL_TXN_SERIALIZABLE, "after SET SESSION TRANSACTION ISOLATION LEVEL SERIALIZABLE: %d",
        (int)isolation_of(c));
  run_on(c, "SET SESSION tx_isolation = 'READ-UNCOMMITTED'");
  CHECK(isolation_of(c) == SQL_TXN_READ_UNCOMMITTED, "after SET tx_isolation: %d", (int)isolation_of(c));
  CHECK(SQL_SUCCEEDED(SQLSetConnectAttrW(c, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0)), "autocommit off");
  value(c, "SELECT @@tx_isolation", v, sizeof v);
  CHECK(strcmp(v, "READ-UNCOMMITTED") == 0, "autocommit off kept the session's level: %s", v);
  SQLEndTran(SQL_HANDLE_DBC, c, SQL_COMMIT);
  CHECK(SQL_SUCCEEDED(SQLSetConnectAttrW(c, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0)), "autocommit on");
  CHECK(SQL_SUCCEEDED(SQLSetConnectAttrW(c, SQL_ATTR_TXN_ISOLATION, (SQLPOINTER)SQL_TXN_REPEATABLE_READ, 0)),
        "SQL_ATTR_TXN_ISOLATION");
  CHECK(isolation_of(c) == SQL_TXN_REPEATABLE_READ, "after SQL_ATTR_TXN_ISOLATION: %d", (int)isolation_of(c));
  snprintf(sql, sizeof sql, "CALL %s.p_iso()", other);
  run_on(c, sql);
  CHECK(isolation_of(c) == SQL_TXN_READ_COMMITTED, "after a procedure's SET: %d", (int)isolation_of(c));
  snprintf(sql, sizeof sql, "SET SESSION TRANSACTION ISOLATION LEVEL READ UNCOMMITTED; %s", rows);
  run_batch(c, sql);
  CHECK(isolation_of(c) == SQL_TXN_READ_UNCOMMITTED, "after a batch's SET: %d", (int)isolation_of(c));
  {
    /* A procedure that turns autocommit off: the attribute answers off, and
       setting it on puts the session back. */
    SQLUINTEGER ac = 9;
    snprintf(sql, sizeof sql, "CALL %s.p_ac()", other);
    run_on(c, sql);
    SQLGetConnectAttrW(c, SQL_ATTR_AUTOCOMMIT, &ac, 0, NULL);
    CHECK(ac == SQL_AUTOCOMMIT_OFF, "SQL_ATTR_AUTOCOMMIT after a procedure's SET autocommit = 0: %u", (unsigned)ac);
    CHECK(SQL_SUCCEEDED(SQLSetConnectAttrW(c, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0)), "autocommit on");
    value(c, "SELECT @@autocommit", v, sizeof v);
    CHECK(strcmp(v, "1") == 0, "@@autocommit after the attribute: %s", v);
  }
  /* The server keeps a routine's sql_select_limit to the routine. */
  n = count_rows(c, rows, 10);
  CHECK(n == 10, "MAX_ROWS 10 after a procedure's limit: %ld rows", n);
  n = count_rows(c, rows, 0);
  CHECK(n == 20, "the limit after a procedure's: %ld rows", n);

  /* The session's character set for both directions set in text: text and
     parameters travel in that set. */
  snprintf(sql, sizeof sql, "SELECT s FROM %s.texts WHERE id = 1", other);
  run_on(c, "SET character_set_client = latin1, character_set_results = latin1, character_set_connection = latin1");
  wide_value(c, sql, v, sizeof v);
  CHECK(strcmp(v, "E9") == 0, "a stored e-acute read after the set latin1: %s", v);
  snprintf(sql, sizeof sql, "INSERT INTO %s.texts VALUES (2, '\xe9')", other);
  run_on(c, sql);
  {
    SQLHSTMT st = new_stmt_on(c);
    app_char w[2] = {0xFC, 0};
    SQLLEN ind = SQL_NTS;
    snprintf(sql, sizeof sql, "INSERT INTO %s.texts VALUES (3, ?)", other);
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 10, 0, w, sizeof w, &ind);
    CHECK(SQL_SUCCEEDED(exec_on(st, sql)), "a wide parameter after the set latin1");
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
  snprintf(sql, sizeof sql, "SELECT GROUP_CONCAT(HEX(s) ORDER BY id) FROM %s.texts WHERE id > 1", other);
  value(g_admin, sql, v, sizeof v);
  CHECK(strcmp(v, "C3A9,C3BC") == 0, "stored after the set latin1 (literal, parameter): %s", v);
  run_on(c, "SET @@session.character_set_client = utf8mb4, @@character_set_results = utf8mb4");
  snprintf(sql, sizeof sql, "SELECT s FROM %s.texts WHERE id = 1", other);
  wide_value(c, sql, v, sizeof v);
  CHECK(strcmp(v, "E9") == 0, "read after the set utf8mb4: %s", v);
  {
    /* Set in a batch whose result is read before anything else runs. */
    char batch[512];
    snprintf(batch, sizeof batch, "SET character_set_client = latin1, character_set_results = latin1, character_set_connection = latin1; %s",
             rows);
    run_batch(c, batch);
    wide_value(c, sql, v, sizeof v);
    CHECK(strcmp(v, "E9") == 0, "read after the batch's set latin1: %s", v);
    value(c, "SELECT HEX('\xe9')", v, sizeof v);
    CHECK(strcmp(v, "E9") == 0, "a literal after the batch's set latin1: %s", v);
    run_on(c, "SET character_set_client = utf8mb4, character_set_results = utf8mb4, character_set_connection = utf8mb4");
    value(c, "SELECT HEX('\xe9')", v, sizeof v);
    CHECK(strcmp(v, "C3A9") == 0, "a literal after the set utf8mb4: %s", v);
  }

  /* SQL_ATTR_RESET_CONNECTION: a new connection's session, for the driver
     too. */
  snprintf(sql, sizeof sql, "USE %s", other);
  run_on(c, sql);
  run_on(c, "SET sql_select_limit = 5");
  run_on(c, "SET character_set_client = latin1, character_set_results = latin1");
  run_on(c, "SET SESSION TRANSACTION ISOLATION LEVEL SERIALIZABLE");
  SQLHDBC fresh = connect_as(g_user, g_pass, v, sizeof v);
  const SQLINTEGER fresh_level = fresh != SQL_NULL_HDBC ? isolation_of(fresh) : -1;
  if (fresh != SQL_NULL_HDBC) disconnect(fresh);
  CHECK(SQL_SUCCEEDED(SQLSetConnectAttrW(c, SQL_ATTR_RESET_CONNECTION, (SQLPOINTER)SQL_RESET_CONNECTION_YES, 0)),
        "SQL_ATTR_RESET_CONNECTION");
  catalog_of(c, v, sizeof v);
  CHECK(strcmp(v, db) == 0, "SQL_ATTR_CURRENT_CATALOG after the reset: %s", v);
  n = count_rows(c, rows, 0);
  CHECK(n == 20, "the limit after the reset: %ld rows", n);
  n = count_rows(c, rows, 10);
  CHECK(n == 10, "MAX_ROWS 10 after the reset: %ld rows", n);
  CHECK(isolation_of(c) == fresh_level, "SQL_ATTR_TXN_ISOLATION after the reset: %d, a new connection's %d",
        (int)isolation_of(c), (int)fresh_level);
  snprintf(sql, sizeof sql, "SELECT s FROM %s.texts WHERE id = 1", other);
  wide_value(c, sql, v, sizeof v);
  CHECK(strcmp(v, "E9") == 0, "read after the reset: %s", v);
  value(c, "SELECT @@character_set_client", v, sizeof v);
  CHECK(strcmp(v, "utf8mb4") == 0, "character_set_client after the reset: %s", v);

  disconnect(c);
  snprintf(sql, sizeof sql, "DROP DATABASE IF EXISTS %s", other);
  run_on(g_admin, sql);
}

/* ---- a table of cases: session state changed in text, as the driver answers it ----

   Each case runs its steps on a new connection of its own, in the test's
   database, on the tables dms_r_<tag> (n = 1..20) and dms_t_<tag> (id, s).
   Steps: 'S' a statement whose results are all read and 'T' the same with
   SQL_ATTR_MAX_ROWS 10 (want: the outcome); 'O' a statement left open on a
   handle of its own with the first row of its first result read (want: the
   fetch's return code); 'A', 'I', 'M' SQL_ATTR_AUTOCOMMIT,
   SQL_ATTR_TXN_ISOLATION, SQL_ATTR_ACCESS_MODE := atoi(arg), 'K'
   SQL_ATTR_CURRENT_CATALOG := arg, 'C' / 'R' SQLEndTran(SQL_COMMIT /
   SQL_ROLLBACK), 'X' SQL_ATTR_RESET_CONNECTION, 'D' SQLDisconnect (want:
   the outcome); 'a', 'i', 'm' the value SQLGetConnectAttrW answers for
   SQL_ATTR_AUTOCOMMIT, SQL_ATTR_TXN_ISOLATION, SQL_ATTR_ACCESS_MODE, 'c'
   for SQL_ATTR_CURRENT_CATALOG, 'g' SQLGetInfoW(SQL_DATABASE_NAME); 'v' the
   first value of a query on the case's connection; 'n' the rows of
   dms_r_<tag> under SQL_ATTR_MAX_ROWS atoi(arg) (0: none); 's' the first
   value of a query on the test's other connection. An outcome is "0"
   (SQL_SUCCESS), or the return code and the first SQLSTATE ("-1 25006").
   "~" in an argument or a wanted value stands for the tag, "^" for the
   test's database.

   The server reports the session's read-only mode beside its isolation
   level: SQL_ATTR_ACCESS_MODE answers read-only while the session is, and
   read-write takes it out of it. An application's sql_select_limit is its
   own also when it equals the driver's limit in force. A batch or CALL
   whose first result is still being read has run its later statements on
   the server: SQL_ATTR_AUTOCOMMIT, SQL_ATTR_ACCESS_MODE,
   SQL_ATTR_TXN_ISOLATION, SQL_ATTR_CURRENT_CATALOG, SQL_DATABASE_NAME,
   SQLEndTran and SQLDisconnect take the session's state after them. */
struct ss_step {
  char op;
  const char* arg;
  const char* want;
};

#define S_BIG "SELECT seq FROM seq_1_to_100000; "

static const struct {
  const char* name;
  struct ss_step steps[20];
} kStateCases[] = {
    {"SET SESSION TRANSACTION READ ONLY in text, SQL_ATTR_ACCESS_MODE, SQL_ATTR_RESET_CONNECTION",
     {{'M', "1", "0"},
      {'v', "SELECT COUNT(*) FROM dms_t_~ WHERE id = 1", "1"},
      {'M', "0", "0"},
      {'m', 0, "0"},
      {'S', "SET TRANSACTION READ ONLY", "0"},
      {'m', 0, "0"},
      {'S', "SET SESSION TRANSACTION READ ONLY", "0"},
      {'m', 0, "1"},
      {'S', "INSERT INTO dms_t_~ VALUES (9, 'x')", "-1 25006"},
      {'M', "0", "0"},
      {'m', 0, "0"},
      {'S', "INSERT INTO dms_t_~ VALUES (9, 'x')", "0"},
      {'s', "SELECT COUNT(*) FROM dms_t_~ WHERE id = 9", "1"},
      {'S', "SET SESSION TRANSACTION READ ONLY", "0"},
      {'X', 0, "0"},
      {'m', 0, "0"},
      {'S', "INSERT INTO dms_t_~ VALUES (10, 'x')", "0"},
      {'s', "SELECT COUNT(*) FROM dms_t_~ WHERE id IN (9, 10)", "2"}}},
    {"SET SESSION TRANSACTION READ ONLY inside a transaction, then SQL_ATTR_ACCESS_MODE",
     {{'S', "START TRANSACTION", "0"},
      {'S', "SET SESSION TRANSACTION READ ONLY", "0"},
      {'m', 0, "1"},
      {'M', "0", "-1 HY011"},
      {'R', 0, "0"},
      {'S', "INSERT INTO dms_t_~ VALUES (11, 'x')", "-1 25006"},
      {'M', "0", "0"},
      {'S', "INSERT INTO dms_t_~ VALUES (11, 'x')", "0"},
      {'s', "SELECT COUNT(*) FROM dms_t_~ WHERE id = 11", "1"}}},
    {"the application's sql_select_limit set under MAX_ROWS equal to it; SET STATEMENT ... FOR",
     {{'T', "SET STATEMENT sql_select_limit = 2 FOR SELECT n FROM dms_r_~", "0"},
      {'n', "0", "20"},
      {'T', "SET sql_select_limit = 10", "0"},
      {'n', "0", "10"},
      {'n', "15", "10"},
      {'n', "5", "5"},
      {'n', "0", "10"},
      {'v', "SELECT @@sql_select_limit", "10"}}},
    {"SQL_ATTR_AUTOCOMMIT off while a batch that switches autocommit on is still being read",
     {{'A', "0", "0"},
      {'O', S_BIG "SET autocommit = 1", "0"},
      {'A', "0", "0"},
      {'a', 0, "0"},
      {'S', "INSERT INTO dms_t_~ VALUES (12, 'x')", "0"},
      {'R', 0, "0"},
      {'s', "SELECT COUNT(*) FROM dms_t_~ WHERE id = 12", "0"}}},
    {"SQL_ATTR_AUTOCOMMIT on while a batch that opens a transaction is still being read",
     {{'O', S_BIG "START TRANSACTION", "0"},
      {'A', "1", "0"},
      {'S', "INSERT INTO dms_t_~ VALUES (13, 'x')", "0"},
      {'R', 0, "0"},
      {'s', "SELECT COUNT(*) FROM dms_t_~ WHERE id = 13", "1"}}},
    {"SQL_ATTR_ACCESS_MODE read-write while a batch that makes the session read-only is still being read",
     {{'O', S_BIG "SET SESSION TRANSACTION READ ONLY", "0"},
      {'M', "0", "0"},
      {'m', 0, "0"},
      {'S', "INSERT INTO dms_t_~ VALUES (14, 'x')", "0"}}},
    {"SQLEndTran while a batch that opened a transaction is still being read",
     {{'O', S_BIG "START TRANSACTION; INSERT INTO dms_t_~ VALUES (15, 'x')", "0"},
      {'C', 0, "0"},
      {'s', "SELECT COUNT(*) FROM dms_t_~ WHERE id = 15", "1"}}},
    {"SQLDisconnect while a batch that opened a transaction is still being read",
     {{'O', S_BIG "START TRANSACTION; INSERT INTO dms_t_~ VALUES (16, 'x')", "0"},
      {'D', 0, "-1 25000"},
      {'v', "SELECT COUNT(*) FROM dms_t_~ WHERE id = 16", "1"},
      {'R', 0, "0"},
      {'D', 0, "0"},
      {'s', "SELECT COUNT(*) FROM dms_t_~ WHERE id = 16", "0"}}},
    {"SQL_ATTR_CURRENT_CATALOG while a batch with a USE is still being read",
     {{'O', S_BIG "USE information_schema", "0"}, {'c', 0, "information_schema"}, {'g', 0, "information_schema"}}},
    {"SQL_DATABASE_NAME while a batch with a USE is still being read",
     {{'O', S_BIG "USE information_schema", "0"}, {'g', 0, "information_schema"}}},
    {"SQL_ATTR_CURRENT_CATALOG set while a batch with a USE is still being read",
     {{'O', S_BIG "USE information_schema", "0"}, {'K', "^", "0"}, {'v', "SELECT DATABASE()", "^"}}},
    {"SQL_ATTR_AUTOCOMMIT while a CALL that switches autocommit off is still being read",
     {{'O', "CALL dms_p_ac_~()", "0"}, {'a', 0, "0"}, {'S', "INSERT INTO dms_t_~ VALUES (17, 'x')", "0"}, {'R', 0, "0"},
      {'s', "SELECT COUNT(*) FROM dms_t_~ WHERE id = 17", "0"}}},
    {"SQL_ATTR_TXN_ISOLATION while a batch that sets the level is still being read",
     {{'I', "2", "0"}, {'O', S_BIG "SET SESSION TRANSACTION ISOLATION LEVEL SERIALIZABLE", "0"}, {'i', 0, "8"}}},
};

/* The diagnostic of the last step that failed. */
static char g_step_diag[600];

/* The statement a step 'O' left open. */
static SQLHSTMT g_open = SQL_NULL_HSTMT;

static void state_step(SQLHDBC dbc, const struct ss_step* step, const char* arg, char* got, size_t n) {
  SQLRETURN r = SQL_SUCCESS;
  SQLSMALLINT cols = 0;
  SQLUINTEGER u = 99;
  switch (step->op) {
    case 'O': {
      /* Left open with its first row read, until the case ends. */
      if (g_open != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, g_open);
      g_open = new_stmt_on(dbc);
      r = exec_on(g_open, arg);
      while (r == SQL_SUCCESS && SQLNumResultCols(g_open, &cols) == SQL_SUCCESS && cols == 0)
        r = SQLMoreResults(g_open);
      if (r == SQL_SUCCESS) r = SQLFetch(g_open);
      snprintf(got, n, "%d", (int)r);
      if (r != SQL_SUCCESS) diag(SQL_HANDLE_STMT, g_open, g_step_diag, sizeof g_step_diag);
      return;
    }
    case 'S':
    case 'T': {
      SQLHSTMT st = new_stmt_on(dbc);
      if (step->op == 'T') SQLSetStmtAttr(st, SQL_ATTR_MAX_ROWS, (SQLPOINTER)(SQLULEN)10, 0);
      r = exec_on(st, arg);
      if (r == SQL_SUCCESS_WITH_INFO) r = SQL_SUCCESS;
      if (SQL_SUCCEEDED(r) || r == SQL_NO_DATA) {
        SQLRETURN m = r;
        while (SQL_SUCCEEDED(m)) {
          while (SQLFetch(st) == SQL_SUCCESS) {
          }
          m = SQLMoreResults(st);
        }
        if (m != SQL_NO_DATA) r = m;
      }
      if (r == SQL_NO_DATA) r = SQL_SUCCESS;
      if (r == SQL_SUCCESS) {
        snprintf(got, n, "0");
      } else {
        char state[8];
        first_state(st, state);
        snprintf(got, n, "%d %s", (int)r, state);
        diag(SQL_HANDLE_STMT, st, g_step_diag, sizeof g_step_diag);
      }
      SQLFreeHandle(SQL_HANDLE_STMT, st);
      return;
    }
    case 'A':
    case 'I':
    case 'M':
    case 'X': {
      const SQLINTEGER attr = step->op == 'A'   ? SQL_ATTR_AUTOCOMMIT
                              : step->op == 'I' ? SQL_ATTR_TXN_ISOLATION
                              : step->op == 'M' ? SQL_ATTR_ACCESS_MODE
                                                : SQL_ATTR_RESET_CONNECTION;
      const SQLULEN value = step->op == 'X' ? SQL_RESET_CONNECTION_YES : (SQLULEN)atoi(arg);
      r = SQLSetConnectAttrW(dbc, attr, (SQLPOINTER)value, 0);
      break;
    }
    case 'C':
    case 'R':
      r = SQLEndTran(SQL_HANDLE_DBC, dbc, step->op == 'C' ? SQL_COMMIT : SQL_ROLLBACK);
      break;
    case 'D':
      r = SQLDisconnect(dbc);
      /* A disconnect frees the connection's statements. */
      if (r == SQL_SUCCESS) g_open = SQL_NULL_HSTMT;
      break;
    case 'a':
    case 'i':
    case 'm': {
      const SQLINTEGER attr = step->op == 'a' ? SQL_ATTR_AUTOCOMMIT
                              : step->op == 'i' ? SQL_ATTR_TXN_ISOLATION
                                                : SQL_ATTR_ACCESS_MODE;
      r = SQLGetConnectAttrW(dbc, attr, &u, 0, NULL);
      if (SQL_SUCCEEDED(r))
        snprintf(got, n, "%u", (unsigned)u);
      else
        snprintf(got, n, "error %d", (int)r);
      return;
    }
    case 'c': catalog_of(dbc, got, n); return;
    case 'K': {
      app_char a[256];
      to_app(arg, a);
      r = SQLSetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, a, SQL_NTS);
      break;
    }
    case 'g': {
      app_char a[256];
      SQLSMALLINT len = 0;
      r = SQLGetInfoW(dbc, SQL_DATABASE_NAME, a, sizeof a, &len);
      if (SQL_SUCCEEDED(r))
        from_app(a, got, n);
      else
        snprintf(got, n, "error %d", (int)r);
      return;
    }
    case 'v': value(dbc, arg, got, n); return;
    case 's': value(g_admin, arg, got, n); return;
    case 'n': {
      char sql[128];
      snprintf(sql, sizeof sql, "SELECT n FROM dms_r_%s", g_tag);
      snprintf(got, n, "%ld", count_rows(dbc, sql, atol(arg)));
      return;
    }
    default: snprintf(got, n, "unknown step"); return;
  }
  if (r == SQL_SUCCESS) {
    snprintf(got, n, "0");
  } else {
    app_char s[8], msg[512];
    char state[8] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, 1, (SQLWCHAR*)s, &native, (SQLWCHAR*)msg, 512, &len) == SQL_SUCCESS)
      from_app(s, state, sizeof state);
    snprintf(got, n, "%d %s", (int)r, state);
  }
}

/* The test's database. */
static char g_db[128];

/* "~" of a step's argument replaced by the tag, "^" by the test's database. */
static void with_tag(const char* in, char* out, size_t n) {
  size_t at = 0;
  for (; *in && at + 1 < n; ++in) {
    if (*in == '~' || *in == '^') {
      at += (size_t)snprintf(out + at, n - at, "%s", *in == '~' ? g_tag : g_db);
      if (at >= n) at = n - 1;
    } else {
      out[at++] = *in;
    }
  }
  out[at] = 0;
}

static void case_state_table(void) {
  char sql[256];
  catalog_of(g_admin, g_db, sizeof g_db);
  snprintf(sql, sizeof sql, "DROP TABLE IF EXISTS dms_r_%s, dms_t_%s", g_tag, g_tag);
  run_on(g_admin, sql);
  snprintf(sql, sizeof sql, "CREATE TABLE dms_r_%s (n INT) SELECT seq AS n FROM seq_1_to_20", g_tag);
  run_on(g_admin, sql);
  snprintf(sql, sizeof sql, "CREATE TABLE dms_t_%s (id INT, s VARCHAR(10)) ENGINE=InnoDB", g_tag);
  run_on(g_admin, sql);
  snprintf(sql, sizeof sql, "INSERT INTO dms_t_%s VALUES (1, 'a')", g_tag);
  run_on(g_admin, sql);
  snprintf(sql, sizeof sql, "DROP PROCEDURE IF EXISTS dms_p_ac_%s", g_tag);
  run_on(g_admin, sql);
  snprintf(sql, sizeof sql, "CREATE PROCEDURE dms_p_ac_%s() BEGIN SELECT seq FROM seq_1_to_100000; SET autocommit = 0; END",
           g_tag);
  run_on(g_admin, sql);
  for (size_t c = 0; c < sizeof kStateCases / sizeof kStateCases[0]; ++c) {
    char why[600];
    SQLHDBC dbc = connect_as(g_user, g_pass, why, sizeof why);
    CHECK(dbc != SQL_NULL_HDBC, "%s: connect: %s", kStateCases[c].name, why);
    if (dbc == SQL_NULL_HDBC) continue;
    int bad = 0;
    for (int i = 0; i < 20 && kStateCases[c].steps[i].op; ++i) {
      const struct ss_step* step = &kStateCases[c].steps[i];
      char arg[512] = "", got[600] = "", want[512] = "";
      g_step_diag[0] = 0;
      if (step->arg) with_tag(step->arg, arg, sizeof arg);
      with_tag(step->want, want, sizeof want);
      state_step(dbc, step, arg, got, sizeof got);
      if (strcmp(got, want) != 0) {
        ++bad;
        CHECK(0, "%s: step %d ('%c' %s) answered '%s', not '%s' %s", kStateCases[c].name, i + 1, step->op, arg, got,
              want, g_step_diag);
      }
      /* Closed: the connection runs nothing more. */
      if (step->op == 'D' && strcmp(got, "0") == 0) break;
    }
    printf("  %s %s\n", bad ? "FAIL" : "ok  ", kStateCases[c].name);
    if (g_open != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, g_open);
    g_open = SQL_NULL_HSTMT;
    SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
    disconnect(dbc);
  }
  snprintf(sql, sizeof sql, "DROP TABLE IF EXISTS dms_r_%s, dms_t_%s", g_tag, g_tag);
  run_on(g_admin, sql);
  snprintf(sql, sizeof sql, "DROP PROCEDURE IF EXISTS dms_p_ac_%s", g_tag);
  run_on(g_admin, sql);
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: dm_session <connection string without user> <user> <password> <tag>\n");
    return 2;
  }
  snprintf(g_base, sizeof g_base, "%s", argv[1]);
  snprintf(g_tag, sizeof g_tag, "%s", argv[4]);
  snprintf(g_user, sizeof g_user, "%s", argv[2]);
  snprintf(g_pass, sizeof g_pass, "%s", argv[3]);
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &g_env);
  SQLSetEnvAttr(g_env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  char why[600];
  g_admin = connect_as(argv[2], argv[3], why, sizeof why);
  if (!g_admin) {
    fprintf(stderr, "connect failed: %s\n", why);
    return 1;
  }
  printf("statements beside open results, autocommit, one session:\n");
  case_one_session();
  printf("attributes switched while a result is open:\n");
  case_attributes();
  printf("16 threads, an interleaved mix in autocommit:\n");
  case_threads();
  printf("4 threads sharing one connection:\n");
  case_shared_threads();
  printf("SQLCancel:\n");
  case_cancel();
  printf("closing a 1 GB result after 10 rows:\n");
  case_close();
  printf("the session's state changed in the application's text:\n");
  case_session_state();
  printf("a table of cases of the session's state changed in text:\n");
  case_state_table();
  disconnect(g_admin);
  SQLFreeHandle(SQL_HANDLE_ENV, g_env);
  if (g_failures) fprintf(stderr, "%d failure(s)\n", g_failures);
  return g_failures ? 1 : 0;
}
