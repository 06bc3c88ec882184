/* A load of the usual work through a driver manager (unixODBC or iODBC,
   chosen at link time) against the harness's MariaDB, run under
   LeakSanitizer by run_live.sh: a few threads, each in a loop of connect,
   INSERT and UPDATE arrays, a positioned update (SQLSetPos), a manual-commit
   transaction with a rollback and a commit, SQL_ATTR_RESET_CONNECTION, a
   statement cancelled from another thread, an UPDATE array cancelled at a
   random moment, and disconnect. The program's resident memory after every
   connection was closed may not have grown past a warm-up round by more
   than a small margin; leaks are LeakSanitizer's to report at exit.
   Usage: dm_load <connection string with database> <tag> <seconds> */
#include <pthread.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "dm_tagged.h"

enum { THREADS = 4, SETS = 100 };

static SQLHENV g_env = SQL_NULL_HENV;
static const char* g_connstr;
static double g_until;

static double now_seconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* Resident memory of the process in kB. */
static long rss_kb(void) {
  FILE* f = fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (f) {
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

static SQLRETURN exec_text(SQLHSTMT st, const char* sql) {
  static __thread app_char text[1024];
  to_app(sql, text);
  return SQLExecDirectW(st, (SQLWCHAR*)text, SQL_NTS);
}

typedef struct {
  SQLHSTMT st;
  useconds_t delay;
} delayed_cancel;

static void* cancel_later(void* p) {
  delayed_cancel* c = p;
  usleep(c->delay);
  SQLCancel(c->st);
  return NULL;
}

typedef struct {
  int n;
  long rounds, failures;
} worker;

/* A call of the load that failed: counted, and named with its state. */
static void failed(worker* w, const char* what, SQLSMALLINT type, SQLHANDLE h) {
  app_char s[8], m[512];
  char state[8] = "", message[512] = "";
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  if (h && SQLGetDiagRecW(type, h, 1, (SQLWCHAR*)s, &native, (SQLWCHAR*)m, 512, &len) == SQL_SUCCESS) {
    from_app(s, state, sizeof state);
    from_app(m, message, sizeof message);
  }
  fprintf(stderr, "thread %d: %s failed: %s %s\n", w->n, what, state, message);
  ++w->failures;
}

/* One round of the load on a connection of its own; the calls that may
   fail (cancelled ones) are not counted. */
static void load_round(worker* w, unsigned* seed) {
  char table[64], sql[256];
  snprintf(table, sizeof table, "dm_load_%s_%d", g_tag, w->n);
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLAllocHandle(SQL_HANDLE_DBC, g_env, &dbc);
  static __thread app_char conn[2048];
  to_app(g_connstr, conn);
  if (!SQL_SUCCEEDED(SQLDriverConnectW(dbc, NULL, (SQLWCHAR*)conn, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT))) {
    failed(w, "connect", SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return;
  }
  SQLHSTMT st = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  snprintf(sql, sizeof sql, "DELETE FROM %s", table);
  const SQLRETURN cleared = exec_text(st, sql);
  if (!SQL_SUCCEEDED(cleared) && cleared != SQL_NO_DATA) failed(w, "DELETE", SQL_HANDLE_STMT, st);
  /* INSERT and UPDATE arrays. */
  SQLINTEGER ids[SETS], vs[SETS];
  SQLLEN ind[SETS];
  SQLUSMALLINT status[SETS];
  for (int k = 0; k < SETS; ++k) {
    ids[k] = k + 1;
    vs[k] = k;
    ind[k] = 0;
  }
  SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(SQLULEN)SETS, 0);
  SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids, 0, ind);
  SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, vs, 0, ind);
  snprintf(sql, sizeof sql, "INSERT INTO %s (id, v) VALUES (?, ?)", table);
  if (!SQL_SUCCEEDED(exec_text(st, sql))) failed(w, "INSERT array", SQL_HANDLE_STMT, st);
  SQLFreeStmt(st, SQL_RESET_PARAMS);
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, vs, 0, ind);
  SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids, 0, ind);
  snprintf(sql, sizeof sql, "UPDATE %s SET v = ? + 1 WHERE id = ?", table);
  if (!SQL_SUCCEEDED(exec_text(st, sql))) failed(w, "UPDATE array", SQL_HANDLE_STMT, st);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  /* A positioned update of a static cursor's row. */
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0);
  SQLSetStmtAttr(st, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_VALUES, 0);
  SQLINTEGER id = 0, v = 0;
  SQLLEN id_ind = 0, v_ind = 0;
  snprintf(sql, sizeof sql, "SELECT id, v FROM %s WHERE id <= 5 ORDER BY id", table);
  if (SQL_SUCCEEDED(exec_text(st, sql))) {
    SQLBindCol(st, 1, SQL_C_SLONG, &id, 0, &id_ind);
    SQLBindCol(st, 2, SQL_C_SLONG, &v, 0, &v_ind);
    if (SQLFetchScroll(st, SQL_FETCH_NEXT, 0) == SQL_SUCCESS) {
      v = -v;
      if (!SQL_SUCCEEDED(SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE))) failed(w, "SQLSetPos", SQL_HANDLE_STMT, st);
    }
  } else {
    failed(w, "SELECT for SQLSetPos", SQL_HANDLE_STMT, st);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  /* A manual-commit transaction: a rollback, then a commit. */
  SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0);
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  snprintf(sql, sizeof sql, "UPDATE %s SET v = v + 1000 WHERE id = 7", table);
  exec_text(st, sql);
  if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK))) failed(w, "rollback", SQL_HANDLE_DBC, dbc);
  exec_text(st, sql);
  if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT))) failed(w, "commit", SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
  /* A reset of the connection, then a statement cancelled while it sleeps. */
  if (!SQL_SUCCEEDED(SQLSetConnectAttrW(dbc, SQL_ATTR_RESET_CONNECTION,
                                        (SQLPOINTER)(SQLULEN)SQL_RESET_CONNECTION_YES, 0)))
    failed(w, "SQL_ATTR_RESET_CONNECTION", SQL_HANDLE_DBC, dbc);
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  delayed_cancel c = {st, 5000 + (useconds_t)(rand_r(seed) % 20000)};
  pthread_t t;
  pthread_create(&t, NULL, cancel_later, &c);
  exec_text(st, "SELECT SLEEP(2)");
  pthread_join(t, NULL);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  /* Last, as it may cost the connection: the UPDATE array cancelled at a
     random moment. */
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(SQLULEN)SETS, 0);
  SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, vs, 0, ind);
  SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids, 0, ind);
  c.st = st;
  c.delay = (useconds_t)(rand_r(seed) % 20000);
  pthread_create(&t, NULL, cancel_later, &c);
  snprintf(sql, sizeof sql, "UPDATE %s SET v = ? + 2 WHERE id = ?", table);
  exec_text(st, sql);
  pthread_join(t, NULL);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  ++w->rounds;
}

static void* work(void* p) {
  worker* w = p;
  unsigned seed = (unsigned)(getpid() * 31 + w->n);
  while (now_seconds() < g_until) load_round(w, &seed);
  return NULL;
}

static void run_threads(worker* workers, double seconds) {
  g_until = now_seconds() + seconds;
  pthread_t t[THREADS];
  for (int i = 0; i < THREADS; ++i) pthread_create(&t[i], NULL, work, &workers[i]);
  for (int i = 0; i < THREADS; ++i) pthread_join(t[i], NULL);
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: dm_load <connection string> <tag> <seconds>\n");
    return 2;
  }
  SQLHENV env = SQL_NULL_HENV;
  char* args[3] = {argv[0], argv[1], argv[2]};
  const int start = tagged_connect(3, args, "dm_load", &env);
  if (start != 0) return start;
  g_env = env;
  g_connstr = argv[1];
  char version[64];
  query_text("SELECT VERSION()", version, sizeof version);
  printf("load against %s for %s s\n", version, argv[3]);
  const double seconds = atof(argv[3]);
  char sql[256];
  for (int i = 0; i < THREADS; ++i) {
    snprintf(sql, sizeof sql, "DROP TABLE IF EXISTS dm_load_@_%d", i);
    run_sql(sql);
    snprintf(sql, sizeof sql, "CREATE TABLE dm_load_@_%d (id INT PRIMARY KEY, v INT) ENGINE=InnoDB", i);
    run_sql(sql);
  }
  worker workers[THREADS];
  memset(workers, 0, sizeof workers);
  for (int i = 0; i < THREADS; ++i) workers[i].n = i;
  /* A warm-up, then the load; the memory is read with no connection of the
     load open. */
  run_threads(workers, seconds / 4);
  const long warm = rss_kb();
  run_threads(workers, seconds);
  const long after = rss_kb();
  long rounds = 0, failures = 0;
  for (int i = 0; i < THREADS; ++i) {
    rounds += workers[i].rounds;
    failures += workers[i].failures;
  }
  printf("load: %d threads, %ld rounds, %ld failed calls; resident %ld kB after the warm-up, %ld kB at the end\n",
         THREADS, rounds, failures, warm, after);
  CHECK(rounds >= THREADS * 2, "the load ran only %ld rounds", rounds);
  CHECK(failures == 0, "%ld calls of the load failed", failures);
  /* Flat: the allocator's own slack aside, nothing grows with the rounds. */
  CHECK(after - warm < 16 * 1024 + warm / 5, "resident memory grew from %ld kB to %ld kB", warm, after);
  for (int i = 0; i < THREADS; ++i) {
    snprintf(sql, sizeof sql, "DROP TABLE IF EXISTS dm_load_@_%d", i);
    run_sql(sql);
  }
  SQLDisconnect(g_dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, g_dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  if (g_failures) fprintf(stderr, "%d failure(s)\n", g_failures);
  return g_failures ? 1 : 0;
}
