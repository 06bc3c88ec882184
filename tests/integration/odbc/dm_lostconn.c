/* Time-outs, lost connections and refused sizes through unixODBC, against a
   throwaway MariaDB of this program's own (run_lostconn.sh starts it): the
   server is stopped with SIGSTOP and killed with SIGKILL here, so it must be
   no server that other tests use.

   Usage: dm_lostconn <connection string without database> <database> <server pid>

   Cases, in this order (the destructive ones last):
   - a login answer that never ends (16 MiB frames from
     endless_login_peer.py), in clear text, after TLS and right after the
     TLS handshake: refused
     (max_allowed_packet) with the process below 64 MB;
   - a connection refused over plain TCP, "Use SSL" and "Use SSH" (no SSH
     server; a forward that sshd cannot open): 08001, native 2003, one line,
     the socket error in plain words;
   - a loopback listener that accepts and never speaks: the connect fails
     after "Connection Timeout" (and SQL_ATTR_LOGIN_TIMEOUT) with 08001/HYT00;
   - "Protocol" values that name no transport fail; TLS requests never
     connect in clear text;
   - SQL_ATTR_QUERY_TIMEOUT cancels a long statement (HYT00) and the
     connection stays usable; 0 is no limit;
   - SQL_ATTR_ROW_ARRAY_SIZE and SQL_ATTR_PARAMSET_SIZE of 2^31; the
     SQL_DEFAULT_PARAM and SQL_COLUMN_IGNORE indicators in SQLExecute;
   - prepared statements under load: 16 threads, each on a connection of
     its own, run 200 prepared SELECT, INSERT and UPDATE statements in
     manual-commit transactions without an error, and the server sees one
     session per connection (its process list and its connection count);
     a prepared SELECT after a prepared INSERT runs in the application's
     session (it sees the session's temporary table);
   - a result of 40,000 columns (more than SQLSMALLINT numbers) is refused
     whole and the connection and the statement handle stay in step; one of
     more than 65,535 columns is refused (2027) and the connection does not
     go on out of step;
   - a text of 24 MiB read as SQL_C_WCHAR in pieces, whole and in time
     proportional to its length;
   - a value larger than the server's max_allowed_packet is refused before
     it is sent, by SQLPutData and from a bound buffer (native 2020), and the
     connection stays usable; in a parameter array at execution, the set so
     refused reads SQL_PARAM_ERROR and nothing of it is stored (also through
     iODBC);
   - a parameter array of multibyte text whose batch would pass
     max_allowed_packet 16 KiB goes in batches the server takes, as INSERT
     and as UPDATE (its text cut after the last set the packet holds);
   - a session killed by KILL from another connection, with a transaction
     open: SQL_ATTR_CONNECTION_DEAD says so before any statement, the next
     statement fails with 08S01 and native 2006 (2013 when it meets the
     loss itself), SQLDisconnect and SQLFreeHandle succeed, nothing
     committed; a batch killed while its first result is read ends with
     08S01 from SQLMoreResults, and after SQLCloseCursor the next statement
     answers 08S01; over "Use SSL" and "Use SSH" SQL_ATTR_CONNECTION_DEAD says
     so right after the kill as well;
   - the server stopped (SIGSTOP) under a statement with a query time-out
     (HYT00 within the time-out and a second, the connection dead and
     closed at once), under a statement prepared and run with one, and
     under open cursors (a fetch bounded by the query
     time-out, or by the read time-out of 30 s), under a statement without
     a query time-out (the read time-out of 30 s), then resumed; through
     plain TCP, "Use SSL", "Use SSH" and the HTTP tunnel;
   - the server stopped under a parameter array of INSERT sets once a part
     of it is stored: HYT00 under a query time-out, and no set the server
     may have stored is reported unused;
   - the server killed (SIGKILL) under an open connection: dead before any
     statement.

   A fourth argument "kill-only" runs only the cases that leave the server
   running (for a second driver manager on the same server). */
#include <sql.h>
#include <sqlext.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static SQLHENV g_env;
static char g_connstr[1024];
static char g_db[128];
static pid_t g_server;
static int g_failed;

static void check(int ok, const char* what, ...) {
  va_list ap;
  va_start(ap, what);
  printf("%s: ", ok ? "ok  " : "FAIL");
  vprintf(what, ap);
  printf("\n");
  va_end(ap);
  if (!ok) g_failed = 1;
}

static double now_s(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + t.tv_nsec / 1e9;
}

/* The first diagnostic record: state and message. */
static void diag(SQLSMALLINT type, SQLHANDLE h, char* state, char* msg, size_t cap) {
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  state[0] = 0;
  msg[0] = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, (SQLCHAR*)state, &native, (SQLCHAR*)msg,
                                   (SQLSMALLINT)cap, &len)))
    state[0] = 0;
}

static int one_line(const char* s) { return strchr(s, '\n') == NULL && strchr(s, '\r') == NULL; }

static SQLHDBC connect_with(const char* extra, SQLRETURN* rc, char* state, char* msg) {
  char cs[2048];
  SQLHDBC dbc;
  snprintf(cs, sizeof cs, "%s;Database=%s%s", g_connstr, g_db, extra);
  SQLAllocHandle(SQL_HANDLE_DBC, g_env, &dbc);
  *rc = SQLDriverConnect(dbc, NULL, (SQLCHAR*)cs, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
  diag(SQL_HANDLE_DBC, dbc, state, msg, 1024);
  return dbc;
}

static SQLHDBC must_connect(const char* extra) {
  SQLRETURN rc;
  char state[8], msg[1024];
  SQLHDBC dbc = connect_with(extra, &rc, state, msg);
  if (!SQL_SUCCEEDED(rc)) {
    printf("FAIL: connect%s: %s %s\n", extra, state, msg);
    exit(1);
  }
  return dbc;
}

static void drop(SQLHDBC dbc) {
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
}

static long scalar(SQLHDBC dbc, const char* sql) {
  SQLHSTMT st;
  SQLINTEGER v = -1;
  SQLLEN ind = 0;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  if (SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS)) && SQL_SUCCEEDED(SQLFetch(st)))
    SQLGetData(st, 1, SQL_C_SLONG, &v, 0, &ind);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  return v;
}

/* Whether every thread of the process is stopped (state T), after SIGSTOP;
   the stop takes effect as each thread is scheduled (bounded wait). */
static int wait_stopped(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    char line[4096], cmd[128];
    int stopped = 1, seen = 0;
    snprintf(cmd, sizeof cmd, "cat /proc/%d/task/*/stat 2>/dev/null", (int)pid);
    FILE* ls = popen(cmd, "r");
    while (ls && fgets(line, sizeof line, ls)) {
      const char* close = strrchr(line, ')');
      ++seen;
      if (!close || close[1] != ' ' || (close[2] != 'T' && close[2] != 't')) stopped = 0;
    }
    if (ls) pclose(ls);
    if (seen > 0 && stopped) return 1;
    usleep(10 * 1000);
  }
  return 0;
}

static SQLUINTEGER dead(SQLHDBC dbc) {
  SQLUINTEGER v = 99;
  SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &v, 0, NULL);
  return v;
}

/* The native error of the first diagnostic record. */
static SQLINTEGER native_of(SQLSMALLINT type, SQLHANDLE h) {
  SQLINTEGER native = 0;
  SQLCHAR state[8], msg[512];
  SQLSMALLINT len = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, state, &native, msg, sizeof msg, &len))) return -1;
  return native;
}

/* Runs a statement directly; its first diagnostic (state, message, native error). */
static SQLRETURN exec_native(SQLHDBC dbc, const char* sql, char* state, char* msg, SQLINTEGER* native) {
  SQLHSTMT st;
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  if (!SQL_SUCCEEDED(rc)) {
    diag(SQL_HANDLE_DBC, dbc, state, msg, 1024);
    *native = native_of(SQL_HANDLE_DBC, dbc);
    return rc;
  }
  rc = SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS);
  diag(SQL_HANDLE_STMT, st, state, msg, 1024);
  *native = native_of(SQL_HANDLE_STMT, st);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  return rc;
}

static SQLRETURN exec(SQLHDBC dbc, const char* sql, char* state, char* msg) {
  SQLINTEGER native = 0;
  return exec_native(dbc, sql, state, msg, &native);
}

/* A socket bound to a free loopback port (*port), listening when asked. */
static int loopback_socket(int listening, int* port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a;
  socklen_t len = sizeof a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, (struct sockaddr*)&a, sizeof a);
  if (listening) listen(fd, 8);
  getsockname(fd, (struct sockaddr*)&a, &len);
  *port = ntohs(a.sin_port);
  return fd;
}

/* ---- cases ---- */

static void silent_listener(void) {
  int port = 0;
  /* The kernel completes the handshakes; nobody ever speaks. */
  int fd = loopback_socket(1, &port);

  /* By the key, and by SQL_ATTR_LOGIN_TIMEOUT. */
  for (int byAttr = 0; byAttr < 2; ++byAttr) {
    char cs[256], state[8], msg[1024];
    SQLHDBC dbc;
    snprintf(cs, sizeof cs, "DRIVER={Ombrix Lostconn Driver};Server=127.0.0.1;Port=%d;UID=x;PWD=y%s",
             port, byAttr ? "" : ";Connection Timeout=2");
    SQLAllocHandle(SQL_HANDLE_DBC, g_env, &dbc);
    if (byAttr) SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, (SQLPOINTER)2, 0);
    double t0 = now_s();
    SQLRETURN rc = SQLDriverConnect(dbc, NULL, (SQLCHAR*)cs, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
    double took = now_s() - t0;
    diag(SQL_HANDLE_DBC, dbc, state, msg, sizeof msg);
    check(rc == SQL_ERROR && (!strcmp(state, "08001") || !strcmp(state, "HYT00")) && took < 10,
          "silent listener, time-out %s: rc %d, %s after %.1f s: %s", byAttr ? "by attribute" : "by key",
          rc, state, took, msg);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
  close(fd);
}

static void protocol_values(void) {
  static const struct {
    const char* value;
    int connects;
  } cases[] = {{"SSL", 0},  {"ssl", 0},     {"4", 0},       {"bogus", 0}, {"mpSSL", 0},
               {"7", 0},    {"mpSSLHttp", 0}, {"mpTCP", 1}, {"1", 1},     {"mpDefault", 1}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    char extra[64], state[8], msg[1024];
    SQLRETURN rc;
    snprintf(extra, sizeof extra, ";Protocol=%s", cases[i].value);
    SQLHDBC dbc = connect_with(extra, &rc, state, msg);
    check(SQL_SUCCEEDED(rc) == cases[i].connects, "Protocol=%s %s: rc %d %s %s", cases[i].value,
          cases[i].connects ? "connects" : "is refused", rc, state, msg);
    drop(dbc);
  }
  char state[8], msg[1024];
  SQLRETURN rc;
  SQLHDBC dbc = connect_with(";Use SSL=True", &rc, state, msg);
  check(rc == SQL_ERROR, "Use SSL=True without TLS is refused: rc %d %s %s", rc, state, msg);
  drop(dbc);
}

static void query_timeout(void) {
  SQLHDBC dbc = must_connect("");
  SQLHSTMT st;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  SQLSetStmtAttr(st, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)1, 0);
  double t0 = now_s();
  SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)"SELECT SLEEP(30)", SQL_NTS);
  double took = now_s() - t0;
  char state[8], msg[1024];
  diag(SQL_HANDLE_STMT, st, state, msg, sizeof msg);
  check(rc == SQL_ERROR && !strcmp(state, "HYT00") && took < 15,
        "query time-out 1 s on SLEEP(30): rc %d %s after %.1f s: %s", rc, state, took, msg);
  SQLFreeStmt(st, SQL_CLOSE);
  check(scalar(dbc, "SELECT 7") == 7 && dead(dbc) == SQL_CD_FALSE,
        "the connection stays usable after the time-out");
  /* The connection default reaches new statements. */
  SQLSetConnectAttr(dbc, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)1, 0);
  SQLHSTMT st2;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st2);
  rc = SQLExecDirect(st2, (SQLCHAR*)"DO SLEEP(30)", SQL_NTS);
  diag(SQL_HANDLE_STMT, st2, state, msg, sizeof msg);
  check(rc == SQL_ERROR && !strcmp(state, "HYT00"), "connection default 1 s: rc %d %s %s", rc, state,
        msg);
  SQLFreeHandle(SQL_HANDLE_STMT, st2);
  /* 0: no limit. */
  SQLSetStmtAttr(st, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)0, 0);
  rc = SQLExecDirect(st, (SQLCHAR*)"DO SLEEP(2)", SQL_NTS);
  check(SQL_SUCCEEDED(rc), "query time-out 0 lets SLEEP(2) finish: rc %d", rc);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  drop(dbc);
}

static void sizes(void) {
  SQLHDBC dbc = must_connect("");
  char state[8], msg[1024];
  SQLHSTMT st;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  /* A rowset of 2^31 rows: refused or accepted, but never gigabytes at once. */
  SQLRETURN rc = SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)(SQLULEN)2147483648u, 0);
  diag(SQL_HANDLE_STMT, st, state, msg, sizeof msg);
  if (SQL_SUCCEEDED(rc)) {
    rc = SQLExecDirect(st, (SQLCHAR*)"SELECT 1", SQL_NTS);
    diag(SQL_HANDLE_STMT, st, state, msg, sizeof msg);
    if (SQL_SUCCEEDED(rc)) rc = SQLFetch(st);
    diag(SQL_HANDLE_STMT, st, state, msg, sizeof msg);
  }
  check(rc == SQL_ERROR && (!strcmp(state, "HY024") || !strcmp(state, "HY001")) && msg[0],
        "SQL_ATTR_ROW_ARRAY_SIZE 2^31: rc %d %s %s", rc, state, msg);
  SQLFreeHandle(SQL_HANDLE_STMT, st);

  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  SQLINTEGER v = 5;
  SQLLEN ind = 0;
  rc = SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(SQLULEN)2147483648u, 0);
  diag(SQL_HANDLE_STMT, st, state, msg, sizeof msg);
  if (SQL_SUCCEEDED(rc)) {
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &v, 0, &ind);
    rc = SQLExecDirect(st, (SQLCHAR*)"SELECT ?", SQL_NTS);
    diag(SQL_HANDLE_STMT, st, state, msg, sizeof msg);
  }
  check(rc == SQL_ERROR && (!strcmp(state, "HY024") || !strcmp(state, "HY001")) && msg[0],
        "SQL_ATTR_PARAMSET_SIZE 2^31: rc %d %s %s", rc, state, msg);
  SQLFreeHandle(SQL_HANDLE_STMT, st);

  static const struct {
    SQLLEN indicator;
    const char* state;
  } inds[] = {{SQL_DEFAULT_PARAM, "07S01"}, {SQL_COLUMN_IGNORE, "HY090"}};
  for (size_t i = 0; i < 2; ++i) {
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    ind = inds[i].indicator;
    SQLPrepare(st, (SQLCHAR*)"SELECT ?", SQL_NTS);
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &v, 0, &ind);
    rc = SQLExecute(st);
    diag(SQL_HANDLE_STMT, st, state, msg, sizeof msg);
    check(rc == SQL_ERROR && !strcmp(state, inds[i].state), "indicator %ld in SQLExecute: rc %d %s %s",
          (long)inds[i].indicator, rc, state, msg);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
  drop(dbc);
}

/* ---- prepared statements under load ---- */

enum { LOAD_THREADS = 16, LOAD_OPS = 200 };

struct load_arg {
  int index;
  int errors;
  char first_error[600];
};

static volatile int g_load_running;

static void load_error(struct load_arg* a, SQLSMALLINT type, SQLHANDLE h, const char* what) {
  char state[8], msg[1024];
  diag(type, h, state, msg, sizeof msg);
  if (a->errors++ == 0) snprintf(a->first_error, sizeof a->first_error, "%s: %s %.500s", what, state, msg);
}

static SQLHSTMT load_prepare(SQLHDBC dbc, const char* sql, SQLINTEGER* p1, SQLINTEGER* p2) {
  static SQLLEN zero = 0;
  SQLHSTMT st;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  SQLPrepare(st, (SQLCHAR*)sql, SQL_NTS);
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, p1, 0, &zero);
  if (p2) SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, p2, 0, &zero);
  return st;
}

static void* load_thread(void* p) {
  struct load_arg* a = (struct load_arg*)p;
  SQLHDBC dbc = must_connect("");
  SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0);
  SQLINTEGER id = 0, n = 0;
  SQLHSTMT sel = load_prepare(dbc, "SELECT v FROM load_rows WHERE id = ?", &id, NULL);
  SQLHSTMT ins = load_prepare(dbc, "INSERT INTO load_log (t, n) VALUES (?, ?)", &id, &n);
  SQLHSTMT upd = load_prepare(dbc, "UPDATE load_rows SET v = v + 1 WHERE id = ?", &id, NULL);
  for (int i = 0; i < LOAD_OPS; ++i) {
    id = a->index * 100 + i % 10;
    n = i;
    SQLHSTMT st = i % 3 == 0 ? sel : i % 3 == 1 ? ins : upd;
    SQLRETURN rc = SQLExecute(st);
    if (!SQL_SUCCEEDED(rc)) {
      load_error(a, SQL_HANDLE_STMT, st, i % 3 == 0 ? "prepared SELECT" : i % 3 == 1 ? "prepared INSERT" : "prepared UPDATE");
    } else if (st == sel) {
      SQLINTEGER v = -1;
      SQLLEN ind = 0;
      rc = SQLFetch(sel);
      if (rc != SQL_SUCCESS || !SQL_SUCCEEDED(SQLGetData(sel, 1, SQL_C_SLONG, &v, 0, &ind)) || v < 0)
        load_error(a, SQL_HANDLE_STMT, sel, "fetch of the prepared SELECT");
      SQLFreeStmt(sel, SQL_CLOSE);
    }
    /* Commit after reads, roll back every other change. */
    rc = SQLEndTran(SQL_HANDLE_DBC, dbc, (i % 3 == 0 || i % 2 == 0) ? SQL_COMMIT : SQL_ROLLBACK);
    if (!SQL_SUCCEEDED(rc)) load_error(a, SQL_HANDLE_DBC, dbc, "SQLEndTran");
  }
  SQLFreeHandle(SQL_HANDLE_STMT, sel);
  SQLFreeHandle(SQL_HANDLE_STMT, ins);
  SQLFreeHandle(SQL_HANDLE_STMT, upd);
  drop(dbc);
  return NULL;
}

/* The server's sessions of this program's user other than the asking one. */
static long other_sessions(SQLHDBC mon) {
  return scalar(mon,
                "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID <> CONNECTION_ID() "
                "AND USER = SUBSTRING_INDEX(CURRENT_USER(), '@', 1)");
}

static long server_connections(SQLHDBC mon) {
  return scalar(mon, "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = 'CONNECTIONS'");
}

static void* load_monitor(void* p) {
  SQLHDBC mon = (SQLHDBC)((void**)p)[0];
  long* most = (long*)((void**)p)[1];
  while (g_load_running) {
    long n = other_sessions(mon);
    if (n > *most) *most = n;
    usleep(2000);
  }
  return NULL;
}

static void prepared_load(void) {
  char state[8], msg[1024];
  SQLHDBC mon = must_connect("");
  exec(mon, "DROP TABLE IF EXISTS load_rows", state, msg);
  exec(mon, "DROP TABLE IF EXISTS load_log", state, msg);
  exec(mon, "CREATE TABLE load_rows (id INT PRIMARY KEY, v INT NOT NULL) ENGINE=InnoDB", state, msg);
  exec(mon, "CREATE TABLE load_log (t INT, n INT) ENGINE=InnoDB", state, msg);
  for (int t = 0; t < LOAD_THREADS; ++t)
    for (int r = 0; r < 10; ++r) {
      char sql[128];
      snprintf(sql, sizeof sql, "INSERT INTO load_rows VALUES (%d, 0)", t * 100 + r);
      exec(mon, sql, state, msg);
    }
  const long before = server_connections(mon);
  long most = 0;
  void* monArgs[2] = {mon, &most};
  struct load_arg args[LOAD_THREADS];
  pthread_t threads[LOAD_THREADS], monitor;
  g_load_running = 1;
  pthread_create(&monitor, NULL, load_monitor, monArgs);
  for (int t = 0; t < LOAD_THREADS; ++t) {
    memset(&args[t], 0, sizeof args[t]);
    args[t].index = t;
    pthread_create(&threads[t], NULL, load_thread, &args[t]);
  }
  int errors = 0;
  const char* first = "";
  for (int t = 0; t < LOAD_THREADS; ++t) {
    pthread_join(threads[t], NULL);
    if (args[t].errors && !errors) first = args[t].first_error;
    errors += args[t].errors;
  }
  g_load_running = 0;
  pthread_join(monitor, NULL);
  const long opened = server_connections(mon) - before;
  check(errors == 0, "%d threads x %d prepared SELECT/INSERT/UPDATE in transactions: %d errors %s", LOAD_THREADS,
        LOAD_OPS, errors, first);
  check(opened == LOAD_THREADS, "the server saw %ld connections for %d application connections", opened,
        LOAD_THREADS);
  check(most <= LOAD_THREADS, "at most %ld sessions at once in the process list for %d connections", most,
        LOAD_THREADS);

  /* A prepared SELECT after a prepared INSERT, in autocommit mode: in the
     application's session (its temporary table and user variable). */
  SQLHDBC dbc = must_connect("");
  exec(dbc, "CREATE TEMPORARY TABLE tmp_seen (n INT)", state, msg);
  exec(dbc, "INSERT INTO tmp_seen VALUES (5)", state, msg);
  exec(dbc, "SET @seen = 42", state, msg);
  SQLINTEGER id = 7, n = 1;
  SQLHSTMT ins = load_prepare(dbc, "INSERT INTO load_log (t, n) VALUES (?, ?)", &id, &n);
  SQLRETURN rc = SQLExecute(ins);
  check(SQL_SUCCEEDED(rc), "prepared INSERT in autocommit mode: rc %d", rc);
  SQLHSTMT sel = load_prepare(dbc, "SELECT n + ? FROM tmp_seen", &id, NULL);
  rc = SQLExecute(sel);
  diag(SQL_HANDLE_STMT, sel, state, msg, sizeof msg);
  SQLINTEGER v = -1;
  SQLLEN ind = 0;
  if (SQL_SUCCEEDED(rc) && SQL_SUCCEEDED(SQLFetch(sel))) SQLGetData(sel, 1, SQL_C_SLONG, &v, 0, &ind);
  check(SQL_SUCCEEDED(rc) && v == 12, "a prepared SELECT after it sees the session's temporary table: rc %d %s %s, %d",
        rc, state, msg, (int)v);
  SQLFreeHandle(SQL_HANDLE_STMT, sel);
  sel = load_prepare(dbc, "SELECT @seen + ?", &id, NULL);
  v = -1;
  if (SQL_SUCCEEDED(SQLExecute(sel)) && SQL_SUCCEEDED(SQLFetch(sel))) SQLGetData(sel, 1, SQL_C_SLONG, &v, 0, &ind);
  check(v == 49, "and the session's user variable: %d", (int)v);
  SQLFreeHandle(SQL_HANDLE_STMT, sel);
  SQLFreeHandle(SQL_HANDLE_STMT, ins);
  drop(dbc);
  drop(mon);
}

/* ---- results and values beyond the protocol's limits ---- */

static void many_columns(void) {
  /* 40,000 columns is more than a column number (SQLSMALLINT) can name: the
     result is refused whole (no first 32,767 of them), and the connection
     stays in step. More than 65,535 the protocol cannot carry (2027). */
  static const struct {
    int columns;
    int in_step;
  } cases[] = {{40000, 1}, {65536, 0}};
  for (size_t c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
    char state[8], msg[1024];
    const int columns = cases[c].columns;
    SQLHDBC dbc = must_connect("");
    char* sql = malloc(16 + 2 * (size_t)columns);
    strcpy(sql, "SELECT 1");
    for (int i = 1; i < columns; ++i) strcat(sql + 6 + 2 * (size_t)(i - 1), ",1");
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS);
    diag(SQL_HANDLE_STMT, st, state, msg, sizeof msg);
    SQLINTEGER native = native_of(SQL_HANDLE_STMT, st);
    SQLSMALLINT described = -1;
    if (SQL_SUCCEEDED(rc)) SQLNumResultCols(st, &described);
    if (cases[c].in_step)
      check(rc == SQL_ERROR && strstr(msg, "40000 columns") != NULL && one_line(msg),
            "a result of %d columns is refused: rc %d (%d columns described) %s native %d %s", columns, rc,
            (int)described, state, (int)native, msg);
    else
      check(rc == SQL_ERROR && native == 2027, "a result of %d columns is refused: rc %d %s native %d %s", columns,
            rc, state, (int)native, msg);
    /* The same statement handle runs the next statement. */
    SQLFreeStmt(st, SQL_CLOSE);
    SQLINTEGER v = -1;
    SQLLEN ind = 0;
    if (cases[c].in_step) {
      rc = SQLExecDirect(st, (SQLCHAR*)"SELECT 78", SQL_NTS);
      if (SQL_SUCCEEDED(rc) && SQL_SUCCEEDED(SQLFetch(st))) SQLGetData(st, 1, SQL_C_SLONG, &v, 0, &ind);
      check(v == 78, "after %d columns the same handle runs SELECT 78: %d", columns, (int)v);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    free(sql);
    /* The rest of that result is not read as the answer to later statements:
       the connection says it is dead, or answers them correctly. */
    SQLUINTEGER isDead = dead(dbc);
    v = (SQLINTEGER)scalar(dbc, "SELECT 77");
    if (cases[c].in_step)
      check(isDead == SQL_CD_FALSE && v == 77, "after %d columns the connection is in step: dead %d, SELECT 77 gives %d",
            columns, (int)isDead, (int)v);
    else
      check(isDead == SQL_CD_TRUE ? v == -1 : v == 77,
            "afterwards the connection is dead (%s) or in step (SELECT 77 gives %d)",
            isDead == SQL_CD_TRUE ? "yes" : "no", (int)v);
    if (isDead == SQL_CD_TRUE) {
      rc = exec(dbc, "SELECT 1", state, msg);
      check(rc == SQL_ERROR && !strcmp(state, "08S01"), "a later statement answers 08S01: %s %s", state, msg);
    }
    drop(dbc);
  }
}

/* A long text read as SQL_C_WCHAR in pieces: every character right, and in
   time proportional to its length (a conversion of the whole value for each
   piece took minutes for this size; the bound is generous). */
static void long_text_in_pieces(void) {
  char state[8], msg[1024];
  SQLHDBC dbc = must_connect("");
  exec(dbc, "CREATE TABLE IF NOT EXISTS long_texts (t LONGTEXT) CHARSET utf8mb4", state, msg);
  exec(dbc, "DELETE FROM long_texts", state, msg);
  /* 24 MiB of text: "abc" and U+00E9 (4 characters in 5 bytes), repeated. */
  const long repeats = 24L * 1024 * 1024 / 5;
  char sql[160];
  snprintf(sql, sizeof sql, "INSERT INTO long_texts VALUES (REPEAT(CONCAT('abc', _utf8mb4 0xC3A9), %ld))", repeats);
  SQLRETURN rc = exec(dbc, sql, state, msg);
  check(SQL_SUCCEEDED(rc), "a text of 24 MiB is stored: rc %d %s %s", rc, state, msg);
  SQLHSTMT st;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  rc = SQLExecDirect(st, (SQLCHAR*)"SELECT t FROM long_texts", SQL_NTS);
  if (SQL_SUCCEEDED(rc)) rc = SQLFetch(st);
  static SQLWCHAR piece[32768];
  const SQLWCHAR pattern[4] = {'a', 'b', 'c', 0xE9};
  long chars = 0, wrong = 0, pieces = 0;
  double t0 = now_s();
  while (SQL_SUCCEEDED(rc)) {
    SQLLEN ind = 0;
    rc = SQLGetData(st, 1, SQL_C_WCHAR, piece, sizeof piece, &ind);
    if (!SQL_SUCCEEDED(rc)) break;
    long n = rc == SQL_SUCCESS_WITH_INFO ? (long)(sizeof piece / sizeof piece[0]) - 1 : (long)(ind / 2);
    for (long i = 0; i < n; ++i)
      if (piece[i] != pattern[(chars + i) % 4]) ++wrong;
    chars += n;
    ++pieces;
  }
  double took = now_s() - t0;
  check(rc == SQL_NO_DATA && chars == repeats * 4 && wrong == 0 && took < 20,
        "24 MiB of text read as SQL_C_WCHAR in %ld pieces of 64 KiB: %ld characters (%ld expected), %ld wrong, "
        "%.1f s (at most 20)", pieces, chars, repeats * 4, wrong, took);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  exec(dbc, "DELETE FROM long_texts", state, msg);
  drop(dbc);
}

static void oversized_values(void) {
  char state[8], msg[1024];
  SQLHDBC admin = must_connect("");
  exec(admin, "SET GLOBAL max_allowed_packet = 1048576", state, msg);
  exec(admin, "CREATE TABLE IF NOT EXISTS big_values (b LONGBLOB) ENGINE=InnoDB", state, msg);
  SQLHDBC dbc = must_connect("");
  const size_t piece = 256 * 1024, total = 8 * piece; /* 2 MiB, twice what the server takes */
  unsigned char* data = malloc(total);
  memset(data, 'x', total);
  for (int bound = 0; bound < 2; ++bound) {
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLLEN len = bound ? (SQLLEN)total : SQL_LEN_DATA_AT_EXEC((SQLLEN)total);
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, total, 0, bound ? data : (SQLPOINTER)1,
                     (SQLLEN)total, &len);
    SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)"INSERT INTO big_values VALUES (?)", SQL_NTS);
    size_t sent = 0;
    if (!bound && rc == SQL_NEED_DATA) {
      SQLPOINTER token;
      rc = SQLParamData(st, &token);
      while (rc == SQL_NEED_DATA && sent < total) {
        SQLRETURN put = SQLPutData(st, data + sent, (SQLLEN)piece);
        if (!SQL_SUCCEEDED(put)) {
          rc = put;
          break;
        }
        sent += piece;
        if (sent == total) rc = SQLParamData(st, &token);
      }
    }
    diag(SQL_HANDLE_STMT, st, state, msg, sizeof msg);
    SQLINTEGER native = native_of(SQL_HANDLE_STMT, st);
    check(rc == SQL_ERROR && native == 2020 && (bound || sent < total),
          "%s of 2 MiB with max_allowed_packet 1 MiB is refused%s: rc %d %s native %d %s",
          bound ? "a bound buffer" : "SQLPutData", bound ? "" : " before it is gathered", rc, state, (int)native, msg);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    check(dead(dbc) == SQL_CD_FALSE && scalar(dbc, "SELECT 5") == 5, "the connection stays usable");
  }
  check(scalar(admin, "SELECT COUNT(*) FROM big_values") == 0, "nothing was stored");
  /* An array of three sets at execution, the second's value past the
     packet: its SQLPutData is refused (2020), its set reads
     SQL_PARAM_ERROR with two sets processed, and only the first is
     stored. */
  {
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLUSMALLINT status[3] = {99, 99, 99};
    SQLULEN processed = 0;
    SQLLEN lens[3];
    for (int k = 0; k < 3; ++k) lens[k] = SQL_LEN_DATA_AT_EXEC(0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)3, 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, total, 0, (SQLPOINTER)1, 0, lens);
    SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)"INSERT INTO big_values VALUES (?)", SQL_NTS);
    SQLPOINTER token;
    int set = 0;
    SQLINTEGER native = 0;
    while (rc == SQL_NEED_DATA) {
      rc = SQLParamData(st, &token);
      if (rc != SQL_NEED_DATA) break;
      /* set 1 in pieces of 256 KiB up to 2 MiB; sets 0 and 2 of 1 KiB */
      const size_t size = set == 1 ? total : 1024;
      for (size_t sent = 0; sent < size && rc == SQL_NEED_DATA; sent += piece) {
        const SQLRETURN put = SQLPutData(st, data, (SQLLEN)(size - sent < piece ? size - sent : piece));
        if (!SQL_SUCCEEDED(put)) rc = put;
      }
      ++set;
    }
    diag(SQL_HANDLE_STMT, st, state, msg, sizeof msg);
    native = native_of(SQL_HANDLE_STMT, st);
    printf("  an array at execution, set 1 past the packet: rc %d %s native %d, statuses %u %u, %lu processed\n", rc,
           state, (int)native, status[0], status[1], (unsigned long)processed);
    check(rc == SQL_ERROR && native == 2020 && set == 2,
          "an array at execution with set 1 past the packet is refused at its SQLPutData: rc %d %s native %d, set %d",
          rc, state, (int)native, set);
    check(status[0] == SQL_PARAM_SUCCESS && status[1] == SQL_PARAM_ERROR && processed == 2,
          "the refused set of an array at execution reads SQL_PARAM_ERROR: statuses %u %u, %lu processed", status[0],
          status[1], (unsigned long)processed);
    /* SQLParamData after the refusal ends the execution at that set */
    rc = SQLParamData(st, &token);
    check(rc == SQL_ERROR && status[1] == SQL_PARAM_ERROR && status[2] != SQL_PARAM_SUCCESS && processed == 2,
          "SQLParamData after the refused set: rc %d, statuses %u %u %u, %lu processed", rc, status[0], status[1],
          status[2], (unsigned long)processed);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    check(scalar(admin, "SELECT COUNT(*) FROM big_values WHERE LENGTH(b) = 1024") == 1 &&
              scalar(admin, "SELECT COUNT(*) FROM big_values WHERE LENGTH(b) > 1024") == 0,
          "only the first set of the array is stored");
    exec(admin, "DELETE FROM big_values", state, msg);
  }
  free(data);
  drop(dbc);
  exec(admin, "SET GLOBAL max_allowed_packet = 67108864", state, msg);
  drop(admin);
}

/* A parameter array of multibyte text whose batch would pass a small
   max_allowed_packet (16 KiB: 280 sets of 20 three-byte characters, some
   19 KB as a multi-row INSERT, though well below 64 KiB as measured) goes
   in batches the server takes: every set stored, the connection usable. */
static void small_packet_batch(void) {
  enum { SETS = 280, CHARS = 20 };
  char state[8] = "", msg[1024] = "";
  SQLHDBC admin = must_connect("");
  exec(admin, "SET GLOBAL max_allowed_packet = 16384", state, msg);
  exec(admin, "CREATE TABLE IF NOT EXISTS small_packet (id INT PRIMARY KEY, v VARCHAR(40)) "
              "CHARACTER SET utf8mb4 ENGINE=InnoDB", state, msg);
  exec(admin, "DELETE FROM small_packet", state, msg);
  SQLHDBC dbc = must_connect("");
  static SQLINTEGER ids[SETS];
  static char vs[SETS][CHARS * 3 + 1];
  static SQLLEN vl[SETS];
  static SQLUSMALLINT status[SETS];
  for (int k = 0; k < SETS; ++k) {
    ids[k] = k + 1;
    for (int c = 0; c < CHARS; ++c) memcpy(vs[k] + 3 * c, "\xe4\xb8\xad", 3); /* U+4E2D */
    vs[k][CHARS * 3] = 0;
    vl[k] = SQL_NTS;
  }
  SQLHSTMT st;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(SQLULEN)SETS, 0);
  SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids, 0, NULL);
  SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, vs, sizeof vs[0], vl);
  SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)"INSERT INTO small_packet (id, v) VALUES (?, ?)", SQL_NTS);
  diag(SQL_HANDLE_STMT, st, state, msg, sizeof msg);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  int ok_sets = 0;
  for (int k = 0; k < SETS; ++k) ok_sets += status[k] == SQL_PARAM_SUCCESS;
  const long stored = scalar(admin, "SELECT COUNT(*) FROM small_packet WHERE CHAR_LENGTH(v) = 20");
  printf("  280 sets of multibyte text, max_allowed_packet 16 KiB -> %d %s, %d sets done, %ld stored\n", rc, state,
         ok_sets, stored);
  check(rc == SQL_SUCCESS && ok_sets == SETS && stored == SETS,
        "an array of multibyte text past max_allowed_packet 16 KiB: rc %d %s %s, %d sets done, %ld rows stored", rc,
        state, msg, ok_sets, stored);
  /* The same sets as UPDATE statements (some 25 KB of text, each set's
     values written into it): the text is cut after the last set the packet
     holds, and the sets after it run in the next batches. Every other set's
     text is all quotes and backslashes, each escaped (the most room a text
     takes), the others three-byte characters. */
  for (int k = 0; k < SETS; ++k) {
    for (int c = 0; c < CHARS; ++c)
      if (k % 2) memcpy(vs[k] + 3 * c, "\xe6\x96\x87", 3); /* U+6587 */
      else memcpy(vs[k] + 2 * c, "'\\", 2);
    vs[k][k % 2 ? CHARS * 3 : CHARS * 2] = 0;
  }
  memset(status, 0, sizeof status);
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(SQLULEN)SETS, 0);
  SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 60, 0, vs, sizeof vs[0], vl);
  SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids, 0, NULL);
  rc = SQLExecDirect(st, (SQLCHAR*)"UPDATE small_packet SET v = ? WHERE id = ?", SQL_NTS);
  diag(SQL_HANDLE_STMT, st, state, msg, sizeof msg);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  ok_sets = 0;
  for (int k = 0; k < SETS; ++k) ok_sets += status[k] == SQL_PARAM_SUCCESS;
  const long updated =
      scalar(admin, "SELECT COUNT(*) FROM small_packet WHERE HEX(v) = REPEAT(IF(id % 2 = 1, '275C', 'E69687'), 20)");
  printf("  280 UPDATE sets past max_allowed_packet 16 KiB -> %d %s, %d sets done, %ld updated\n", rc, state, ok_sets,
         updated);
  check(rc == SQL_SUCCESS && ok_sets == SETS && updated == SETS,
        "an UPDATE array past max_allowed_packet 16 KiB: rc %d %s %s, %d sets done, %ld rows updated", rc, state, msg,
        ok_sets, updated);
  check(dead(dbc) == SQL_CD_FALSE && scalar(dbc, "SELECT 5") == 5, "the connection stays usable after the batches");
  drop(dbc);
  exec(admin, "DROP TABLE small_packet", state, msg);
  exec(admin, "SET GLOBAL max_allowed_packet = 67108864", state, msg);
  drop(admin);
}

struct sleeper {
  SQLHDBC dbc;
  SQLRETURN rc;
  SQLINTEGER native;
  char state[8];
  char msg[1024];
};

static void* sleep_on(void* p) {
  struct sleeper* s = (struct sleeper*)p;
  s->rc = exec_native(s->dbc, "DO SLEEP(5)", s->state, s->msg, &s->native);
  return NULL;
}

static void killed_session(void) {
  char state[8], msg[1024];
  SQLHDBC victim = must_connect("");
  SQLHDBC other = must_connect("");
  exec(other, "CREATE TABLE IF NOT EXISTS lost_rows (n INT) ENGINE=InnoDB", state, msg);
  exec(other, "DELETE FROM lost_rows", state, msg);
  SQLSetConnectAttr(victim, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0);
  SQLRETURN rc = exec(victim, "INSERT INTO lost_rows VALUES (1)", state, msg);
  check(SQL_SUCCEEDED(rc), "insert inside a transaction: rc %d %s", rc, msg);
  long id = scalar(victim, "SELECT CONNECTION_ID()");
  char kill[64];
  snprintf(kill, sizeof kill, "KILL %ld", id);
  rc = exec(other, kill, state, msg);
  check(SQL_SUCCEEDED(rc), "%s from another connection: rc %d %s", kill, rc, msg);
  /* The server closes the session's socket as it ends it (bounded wait). */
  SQLUINTEGER isDead = SQL_CD_FALSE;
  for (int i = 0; i < 100 && isDead != SQL_CD_TRUE; ++i) {
    isDead = dead(victim);
    if (isDead != SQL_CD_TRUE) usleep(20 * 1000);
  }
  check(isDead == SQL_CD_TRUE, "SQL_ATTR_CONNECTION_DEAD answers SQL_CD_TRUE before any statement failed");
  SQLINTEGER native = 0;
  rc = exec_native(victim, "SELECT 1", state, msg, &native);
  check(rc == SQL_ERROR && !strcmp(state, "08S01") && one_line(msg) && native == 2006,
        "a statement on the killed session: rc %d %s native %d %s", rc, state, (int)native, msg);
  rc = exec_native(victim, "SELECT 2", state, msg, &native);
  check(rc == SQL_ERROR && !strcmp(state, "08S01") && one_line(msg) && strstr(msg, "lost") && native == 2006,
        "a later call answers 08S01 in one line, native 2006: %s %d %s", state, (int)native, msg);
  rc = SQLEndTran(SQL_HANDLE_DBC, victim, SQL_COMMIT);
  diag(SQL_HANDLE_DBC, victim, state, msg, sizeof msg);
  check(rc == SQL_ERROR, "COMMIT on the dead connection fails: rc %d %s %s", rc, state, msg);
  rc = SQLDisconnect(victim);
  diag(SQL_HANDLE_DBC, victim, state, msg, sizeof msg);
  check(SQL_SUCCEEDED(rc), "SQLDisconnect with the transaction open succeeds: rc %d %s %s", rc, state,
        msg);
  rc = SQLFreeHandle(SQL_HANDLE_DBC, victim);
  check(rc == SQL_SUCCESS, "SQLFreeHandle succeeds: rc %d", rc);
  check(scalar(other, "SELECT COUNT(*) FROM lost_rows") == 0, "nothing was committed");

  /* A statement that meets the loss itself: 2013, lost during the query
     (or the server's own word that it killed the session). */
  victim = must_connect("");
  id = scalar(victim, "SELECT CONNECTION_ID()");
  snprintf(kill, sizeof kill, "KILL %ld", id);
  struct sleeper sl = {victim, 0, 0, "", ""};
  pthread_t t;
  pthread_create(&t, NULL, sleep_on, &sl);
  usleep(500 * 1000);
  exec(other, kill, state, msg);
  pthread_join(t, NULL);
  check(sl.rc == SQL_ERROR && !strcmp(sl.state, "08S01") && (sl.native == 2013 || sl.native == 1927),
        "a statement running when the session is killed: rc %d %s native %d %s", sl.rc, sl.state, (int)sl.native,
        sl.msg);
  check(dead(victim) == SQL_CD_TRUE, "and the connection is dead");
  drop(victim);

  /* A batch killed while its first result is being read: the results end
     with the loss (08S01), never as if they had all come (SQL_NO_DATA) nor
     as a session out of step (2014) for every later statement, also when
     the cursor is closed instead. */
  static const char* const ends[] = {"SQLMoreResults", "SQLCloseCursor"};
  for (int way = 0; way < 2; ++way) {
    victim = must_connect("");
    id = scalar(victim, "SELECT CONNECTION_ID()");
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, victim, &st);
    rc = SQLExecDirect(st, (SQLCHAR*)"SELECT seq FROM seq_1_to_2000000; SELECT 2", SQL_NTS);
    if (SQL_SUCCEEDED(rc)) rc = SQLFetch(st);
    check(rc == SQL_SUCCESS, "%s: the batch's first row: rc %d", ends[way], rc);
    snprintf(kill, sizeof kill, "KILL %ld", id);
    exec(other, kill, state, msg);
    usleep(300 * 1000);
    rc = way == 0 ? SQLMoreResults(st) : SQLCloseCursor(st);
    diag(SQL_HANDLE_STMT, st, state, msg, sizeof msg);
    if (way == 0)
      check(rc == SQL_ERROR && !strcmp(state, "08S01") && one_line(msg),
            "SQLMoreResults after the kill: rc %d %s %s", rc, state, msg);
    else
      check(rc == SQL_SUCCESS, "SQLCloseCursor after the kill: rc %d %s %s", rc, state, msg);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    rc = exec_native(victim, "SELECT 1", state, msg, &native);
    check(rc == SQL_ERROR && !strcmp(state, "08S01") && native == 2006 && one_line(msg),
          "%s: the next statement: rc %d %s native %d %s", ends[way], rc, state, (int)native, msg);
    check(SQLDisconnect(victim) == SQL_SUCCESS, "%s: SQLDisconnect", ends[way]);
    SQLFreeHandle(SQL_HANDLE_DBC, victim);
  }
  drop(other);
}

/* An open cursor over many rows, its first row fetched. */
static SQLHSTMT open_cursor(SQLHDBC dbc, SQLULEN timeout) {
  SQLHSTMT st;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  SQLSetStmtAttr(st, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)timeout, 0);
  SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)"SELECT seq, REPEAT('r', 200) FROM seq_1_to_5000000", SQL_NTS);
  if (SQL_SUCCEEDED(rc)) rc = SQLFetch(st);
  check(SQL_SUCCEEDED(rc), "a cursor over 5,000,000 rows opens (query time-out %lu s)", (unsigned long)timeout);
  return st;
}

/* Fetches until a call fails; the time that call took. */
static double fetch_until_failure(SQLHSTMT st, SQLRETURN* rc, char* state, char* msg) {
  double took = 0;
  for (;;) {
    double t0 = now_s();
    *rc = SQLFetch(st);
    took = now_s() - t0;
    if (!SQL_SUCCEEDED(*rc)) break;
  }
  diag(SQL_HANDLE_STMT, st, state, msg, 1024);
  return took;
}

static void on_alarm(int sig) {
  (void)sig;
  static const char text[] = "FAIL: a call on the stopped server never returned\n";
  if (write(1, text, sizeof text - 1) < 0) _exit(1);
  kill(g_server, SIGCONT);
  _exit(1);
}

/* The transports the stopped-server cases run through: plain TCP, and those
   of the environment run_lostconn.sh sets (each a row of connection keys;
   an empty row is one whose peer is missing here). */
struct transport {
  const char* name;
  char keys[1024];
};
static struct transport g_transports[4];
static size_t g_transport_count;

/* A fetch from the stopped server without a query time-out, on a thread of
   its own: the transports' waits for the read time-out run side by side. */
struct read_timeout_case {
  const char* name;
  SQLHSTMT st;
  SQLRETURN rc;
  char state[8], msg[1024];
  double took;
};

static void* fetch_without_timeout(void* p) {
  struct read_timeout_case* c = p;
  c->took = fetch_until_failure(c->st, &c->rc, c->state, c->msg);
  return NULL;
}

/* The same for a statement executed without a query time-out: its answer
   never comes. */
static void* execute_without_timeout(void* p) {
  struct read_timeout_case* c = p;
  const double t0 = now_s();
  c->rc = SQLExecDirect(c->st, (SQLCHAR*)"SELECT 1", SQL_NTS);
  c->took = now_s() - t0;
  diag(SQL_HANDLE_STMT, c->st, c->state, c->msg, sizeof c->msg);
  return NULL;
}

static void stopped_server(void) {
  char state[8], msg[1024];
  /* Per transport: a connection for a statement, a cursor with a query
     time-out of 2 s, one without; all open before the server stops. The
     connection time-out is the default (15 s): a cancellation that waits
     for it comes late. */
  SQLHDBC dbc[4], f1[4], f2[4], pdbc[4], e3[4];
  SQLHSTMT c1[4], st[4], pst[4];
  struct read_timeout_case c2[4], c3[4];
  pthread_t threads[4], e3threads[4];
  for (size_t i = 0; i < g_transport_count; ++i) {
    const char* keys = g_transports[i].keys;
    printf("-- %s\n", g_transports[i].name);
    dbc[i] = must_connect(keys);
    f1[i] = must_connect(keys);
    f2[i] = must_connect(keys);
    c1[i] = open_cursor(f1[i], 2);
    c2[i].name = g_transports[i].name;
    c2[i].st = open_cursor(f2[i], 0);
    SQLAllocHandle(SQL_HANDLE_STMT, dbc[i], &st[i]);
    SQLSetStmtAttr(st[i], SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)2, 0);
    pdbc[i] = must_connect(keys);
    SQLAllocHandle(SQL_HANDLE_STMT, pdbc[i], &pst[i]);
    SQLSetStmtAttr(pst[i], SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)2, 0);
    e3[i] = must_connect(keys);
    c3[i].name = g_transports[i].name;
    SQLAllocHandle(SQL_HANDLE_STMT, e3[i], &c3[i].st);
  }
  kill(g_server, SIGSTOP);
  check(wait_stopped(g_server), "the server is stopped");
  signal(SIGALRM, on_alarm);
  alarm(150);
  for (size_t i = 0; i < g_transport_count; ++i) {
    const char* name = g_transports[i].name;
    double t0 = now_s();
    SQLRETURN rc = SQLExecDirect(st[i], (SQLCHAR*)"SELECT 1", SQL_NTS);
    double took = now_s() - t0;
    diag(SQL_HANDLE_STMT, st[i], state, msg, sizeof msg);
    check(rc == SQL_ERROR && !strcmp(state, "HYT00") && took < 6.0,
          "%s: stopped server, query time-out 2 s: rc %d %s after %.2f s (at most 6): %s", name, rc, state, took, msg);
    check(!strstr(msg, "cancelled on the server"), "%s: the message does not claim a cancellation on the server",
          name);
    check(dead(dbc[i]) == SQL_CD_TRUE, "%s: the connection is dead afterwards", name);
    rc = SQLExecDirect(st[i], (SQLCHAR*)"SELECT 1", SQL_NTS);
    diag(SQL_HANDLE_STMT, st[i], state, msg, sizeof msg);
    check(rc == SQL_ERROR && !strcmp(state, "08S01"), "%s: later calls answer 08S01: %s %s", name, state, msg);
    SQLFreeHandle(SQL_HANDLE_STMT, st[i]);
    t0 = now_s();
    rc = SQLDisconnect(dbc[i]);
    took = now_s() - t0;
    check(rc == SQL_SUCCESS && took < 2.0, "%s: the dead connection disconnects at once: rc %d after %.2f s", name,
          rc, took);
    check(SQLFreeHandle(SQL_HANDLE_DBC, dbc[i]) == SQL_SUCCESS, "%s: and frees", name);

    /* A statement prepared (and run) on the stopped server. */
    t0 = now_s();
    rc = SQLPrepare(pst[i], (SQLCHAR*)"SELECT 1 FROM DUAL WHERE 2 > 1", SQL_NTS);
    if (SQL_SUCCEEDED(rc)) rc = SQLExecute(pst[i]);
    took = now_s() - t0;
    diag(SQL_HANDLE_STMT, pst[i], state, msg, sizeof msg);
    check(rc == SQL_ERROR && !strcmp(state, "HYT00") && took < 6.0,
          "%s: prepared on the stopped server, query time-out 2 s: rc %d %s after %.2f s (at most 6): %s", name, rc,
          state, took, msg);
    check(dead(pdbc[i]) == SQL_CD_TRUE, "%s: that connection is dead afterwards", name);
    SQLFreeHandle(SQL_HANDLE_STMT, pst[i]);
    drop(pdbc[i]);

    /* A fetch from the stopped server under a query time-out. */
    took = fetch_until_failure(c1[i], &rc, state, msg);
    check(rc == SQL_ERROR && !strcmp(state, "HYT00") && took < 6.0,
          "%s: a fetch with query time-out 2 s: rc %d %s after %.2f s (at most 6): %s", name, rc, state, took, msg);
    check(dead(f1[i]) == SQL_CD_TRUE, "%s: that connection is dead afterwards", name);
    SQLFreeHandle(SQL_HANDLE_STMT, c1[i]);
    drop(f1[i]);
  }
  /* And without one: the read time-out, for all transports at once. */
  for (size_t i = 0; i < g_transport_count; ++i) {
    pthread_create(&threads[i], NULL, fetch_without_timeout, &c2[i]);
    pthread_create(&e3threads[i], NULL, execute_without_timeout, &c3[i]);
  }
  for (size_t i = 0; i < g_transport_count; ++i) {
    struct read_timeout_case* c = &c2[i];
    pthread_join(threads[i], NULL);
    check(c->rc == SQL_ERROR && !strcmp(c->state, "08S01") && c->took > 25 && c->took < 35,
          "%s: a fetch without query time-out ends at the read time-out (30 s): rc %d %s after %.1f s: %s", c->name,
          c->rc, c->state, c->took, c->msg);
    SQLFreeHandle(SQL_HANDLE_STMT, c->st);
    drop(f2[i]);
    c = &c3[i];
    pthread_join(e3threads[i], NULL);
    check(c->rc == SQL_ERROR && !strcmp(c->state, "08S01") && one_line(c->msg) && c->took > 25 && c->took < 35,
          "%s: an execution without query time-out ends at the read time-out (30 s): rc %d %s after %.1f s: %s",
          c->name, c->rc, c->state, c->took, c->msg);
    check(dead(e3[i]) == SQL_CD_TRUE, "%s: that connection is dead afterwards", c->name);
    SQLFreeHandle(SQL_HANDLE_STMT, c->st);
    const double t0 = now_s();
    SQLRETURN rc = SQLDisconnect(e3[i]);
    const double took = now_s() - t0;
    check(rc == SQL_SUCCESS && took < 0.5, "%s: it disconnects at once: rc %d after %.2f s", c->name, rc, took);
    SQLFreeHandle(SQL_HANDLE_DBC, e3[i]);
  }

  /* A new connection to the stopped server: the kernel accepts, nobody greets. */
  SQLRETURN rc;
  SQLHDBC other = connect_with(";Connection Timeout=2", &rc, state, msg);
  check(rc == SQL_ERROR && (!strcmp(state, "08001") || !strcmp(state, "HYT00")),
        "connecting to the stopped server fails: %s %s", state, msg);
  SQLFreeHandle(SQL_HANDLE_DBC, other);
  alarm(0);
  kill(g_server, SIGCONT);
}

/* The server stopped while a parameter array runs as multi-row INSERTs of
   32,767 sets, once the first of them is stored: the query time-out bounds
   the wait, and no set whose outcome is not known is reported unused (the
   server may have stored it). */
struct array_stop {
  SQLHDBC mon;
  int stopped;
};

static void* stop_when_stored(void* p) {
  struct array_stop* a = p;
  for (int i = 0; i < 20000 && !a->stopped; ++i) {
    if (scalar(a->mon, "SELECT COUNT(*) FROM lost_array") > 0) {
      kill(g_server, SIGSTOP);
      a->stopped = 1;
    } else {
      usleep(1000);
    }
  }
  return NULL;
}

static void stopped_under_array(void) {
  enum { sets = 98301 };
  static SQLINTEGER ids[sets];
  static SQLLEN ind[sets];
  static SQLUSMALLINT status[sets];
  char state[8], msg[1024];
  SQLHDBC dbc = must_connect("");
  struct array_stop a = {must_connect(""), 0};
  exec(a.mon, "DROP TABLE IF EXISTS lost_array", state, msg);
  exec(a.mon, "CREATE TABLE lost_array (id INT PRIMARY KEY) ENGINE=InnoDB", state, msg);
  for (int i = 0; i < sets; ++i) ids[i] = i;
  SQLULEN processed = 0;
  SQLHSTMT st;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  SQLSetStmtAttr(st, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)2, 0);
  SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(SQLULEN)sets, 0);
  SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
  SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, ind);
  signal(SIGALRM, on_alarm);
  alarm(60);
  pthread_t t;
  pthread_create(&t, NULL, stop_when_stored, &a);
  const double t0 = now_s();
  SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)"INSERT INTO lost_array VALUES (?)", SQL_NTS);
  const double took = now_s() - t0;
  diag(SQL_HANDLE_STMT, st, state, msg, sizeof msg);
  pthread_join(t, NULL);
  kill(g_server, SIGCONT);
  alarm(0);
  check(a.stopped, "the server was stopped under the array");
  /* Each statement of the array has the 2 s; one that stops waits for its
     cancellation as well. */
  check(rc == SQL_ERROR && !strcmp(state, "HYT00") && took < 10.0,
        "an array under a stopped server, query time-out 2 s: rc %d %s after %.2f s: %s", rc, state, took, msg);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  drop(dbc);
  /* What the server stored, once it went on (a statement it had whole may
     still have run). */
  sleep(1);
  long unused_stored = -1, first_unused = sets;
  for (long i = 0; i < sets; ++i)
    if (status[i] == SQL_PARAM_UNUSED) {
      first_unused = i;
      break;
    }
  char sql[128];
  snprintf(sql, sizeof sql, "SELECT COUNT(*) FROM lost_array WHERE id >= %ld", first_unused);
  unused_stored = scalar(a.mon, sql);
  const long stored = scalar(a.mon, "SELECT COUNT(*) FROM lost_array");
  check(unused_stored == 0, "sets reported unused (from set %ld, %lu processed) are stored: %ld of %ld rows", first_unused,
        (unsigned long)processed, unused_stored, stored);
  drop(a.mon);
}

/* The rows of g_transports: plain TCP, then TLS, SSH and the HTTP tunnel
   where run_lostconn.sh found their peers (OMBRIX_LOST_SSL_CA,
   OMBRIX_LOST_SSH_PORT / _USER / _KEY / _STORAGE, OMBRIX_LOST_TUNNEL_PORT). */
static void find_transports(void) {
  const char* ca = getenv("OMBRIX_LOST_SSL_CA");
  const char* ssh = getenv("OMBRIX_LOST_SSH_PORT");
  const char* tunnel = getenv("OMBRIX_LOST_TUNNEL_PORT");
  struct transport* t = g_transports;
  t->name = "plain TCP";
  t->keys[0] = 0;
  ++t;
  if (ca && *ca) {
    t->name = "Use SSL";
    snprintf(t->keys, sizeof t->keys, ";Use SSL=True;SSL CA Cert=%s", ca);
    ++t;
  } else {
    printf("SKIP: Use SSL (the server has no test certificates)\n");
  }
  if (ssh && *ssh) {
    t->name = "Use SSH";
    snprintf(t->keys, sizeof t->keys,
             ";Use SSH=True;SSH Host name=127.0.0.1;SSH Port=%s;SSH User Name=%s;SSH Client Key=%s;"
             "SSH Storage Path=%s",
             ssh, getenv("OMBRIX_LOST_SSH_USER"), getenv("OMBRIX_LOST_SSH_KEY"), getenv("OMBRIX_LOST_SSH_STORAGE"));
    ++t;
  } else {
    printf("SKIP: Use SSH (no sshd here)\n");
  }
  if (tunnel && *tunnel) {
    t->name = "HTTP tunnel";
    snprintf(t->keys, sizeof t->keys, ";Use Http=True;Http Url=http://127.0.0.1:%s/", tunnel);
    ++t;
  } else {
    printf("SKIP: HTTP tunnel (no tunnel peer here)\n");
  }
  g_transport_count = (size_t)(t - g_transports);
}

/* A login answer that never ends (16 MiB frames, one after the other, from
   run_lostconn.sh's endless_login_peer.py), in clear text, after TLS, and
   after TLS with the frames sent right after the handshake, before the login
   is read: it is refused at its first frame beyond the limit, so the process
   never holds much of it. Runs first, so that the peak size of the process is
   these cases'. */
static void endless_login(void) {
  const char* ca = getenv("OMBRIX_LOST_SSL_CA");
  const struct {
    const char* name;
    const char* port;
    int tls;
  } cases[] = {{"", getenv("OMBRIX_LOST_ENDLESS_PORT"), 0},
               {" after TLS", getenv("OMBRIX_LOST_ENDLESS_TLS_PORT"), 1},
               {" right after the TLS handshake", getenv("OMBRIX_LOST_ENDLESS_EAGER_PORT"), 1}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    if (!cases[i].port || !*cases[i].port || (cases[i].tls && (!ca || !*ca))) {
      printf("SKIP: the endless login answer%s (no peer or no certificates)\n", cases[i].name);
      continue;
    }
    char cs[2048], state[8], msg[1024];
    snprintf(cs, sizeof cs, "DRIVER={Ombrix Lostconn Driver};Server=127.0.0.1;Port=%s;UID=x;PWD=y%s%s",
             cases[i].port, cases[i].tls ? ";Use SSL=True;SSL CA Cert=" : "", cases[i].tls ? ca : "");
    SQLHDBC dbc;
    SQLAllocHandle(SQL_HANDLE_DBC, g_env, &dbc);
    const double t0 = now_s();
    SQLRETURN rc = SQLDriverConnect(dbc, NULL, (SQLCHAR*)cs, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
    const double took = now_s() - t0;
    diag(SQL_HANDLE_DBC, dbc, state, msg, sizeof msg);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    const long peak_mb = u.ru_maxrss / 1024;
    check(rc == SQL_ERROR && strstr(msg, "max_allowed_packet") != NULL && peak_mb < 64,
          "an endless login answer%s is refused: rc %d %s after %.2f s, peak size %ld MB: %s", cases[i].name, rc,
          state, took, peak_mb, msg);
  }
}

/* The session killed from another connection over "Use SSL" and "Use SSH":
   the close_notify or the end of the channel that has arrived says it is
   dead, as unread bytes do on plain TCP, also right after the session's
   last statement (when no ping is due yet). */
static void killed_over_transports(void) {
  char state[8], msg[1024];
  SQLHDBC other = must_connect("");
  for (size_t i = 0; i < g_transport_count; ++i) {
    const char* name = g_transports[i].name;
    if (strcmp(name, "Use SSL") != 0 && strcmp(name, "Use SSH") != 0) continue;
    SQLHDBC victim = must_connect(g_transports[i].keys);
    const long id = scalar(victim, "SELECT CONNECTION_ID()");
    char sql[128];
    snprintf(sql, sizeof sql, "KILL %ld", id);
    SQLRETURN rc = exec(other, sql, state, msg);
    check(SQL_SUCCEEDED(rc), "%s: %s from another connection: rc %d %s", name, sql, rc, msg);
    /* Until the server has ended the session (bounded wait). */
    snprintf(sql, sizeof sql, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = %ld", id);
    for (int k = 0; k < 200 && scalar(other, sql) != 0; ++k) usleep(5 * 1000);
    /* The end is on its way through sshd: on a loaded machine it can take a
       while to arrive, so the attribute is asked again until it comes (the
       attribute only looks at what has arrived, it never waits itself). */
    SQLUINTEGER isDead = dead(victim);
    for (int k = 0; k < 200 && isDead != SQL_CD_TRUE; ++k) {
      usleep(25 * 1000);
      isDead = dead(victim);
    }
    check(isDead == SQL_CD_TRUE, "%s: SQL_ATTR_CONNECTION_DEAD answers SQL_CD_TRUE after KILL (%d)", name,
          (int)isDead);
    SQLINTEGER native = 0;
    rc = exec_native(victim, "SELECT 1", state, msg, &native);
    check(rc == SQL_ERROR && !strcmp(state, "08S01") && one_line(msg),
          "%s: a statement on the killed session: rc %d %s native %d %s", name, rc, state, (int)native, msg);
    drop(victim);
  }
  drop(other);
}

/* A connection refused on every transport is a connection failure (08001,
   native 2003 as over plain TCP) in one line, the socket error in plain
   words. */
static void refused_connections(void) {
  int closed = 0;
  close(loopback_socket(0, &closed)); /* nothing listens there now */
  const char* ca = getenv("OMBRIX_LOST_SSL_CA");
  const char* ssh = getenv("OMBRIX_LOST_SSH_PORT");
  const char* mysql_port = strstr(g_connstr, "Port=") + 5;
  struct {
    const char* name;
    char keys[1024];
    const char* text; /* in the message */
  } cases[4];
  size_t n = 0;
  cases[n].name = "plain TCP";
  snprintf(cases[n].keys, sizeof cases[n].keys, "Port=%d", closed);
  cases[n++].text = "Connection refused (111)";
  if (ca && *ca) {
    cases[n].name = "Use SSL";
    snprintf(cases[n].keys, sizeof cases[n].keys, "Port=%d;Use SSL=True;SSL CA Cert=%s", closed, ca);
    cases[n++].text = "Connection refused (111)";
  }
  if (ssh && *ssh) {
    char ssh_keys[900];
    snprintf(ssh_keys, sizeof ssh_keys,
             "Use SSH=True;SSH Host name=127.0.0.1;SSH User Name=%s;SSH Client Key=%s;SSH Storage Path=%s",
             getenv("OMBRIX_LOST_SSH_USER"), getenv("OMBRIX_LOST_SSH_KEY"), getenv("OMBRIX_LOST_SSH_STORAGE"));
    cases[n].name = "Use SSH, no SSH server";
    snprintf(cases[n].keys, sizeof cases[n].keys, "Port=%d;SSH Port=%d;%s", atoi(mysql_port), closed, ssh_keys);
    cases[n++].text = "Connection refused (111)";
    cases[n].name = "Use SSH, forward refused by sshd";
    snprintf(cases[n].keys, sizeof cases[n].keys, "Port=%d;SSH Port=%s;%s", closed, ssh, ssh_keys);
    cases[n++].text = "refused";
  }
  for (size_t i = 0; i < n; ++i) {
    char cs[2048], state[8], msg[1024];
    SQLHDBC dbc;
    snprintf(cs, sizeof cs, "DRIVER={Ombrix Lostconn Driver};Server=127.0.0.1;UID=x;PWD=y;%s", cases[i].keys);
    SQLAllocHandle(SQL_HANDLE_DBC, g_env, &dbc);
    SQLRETURN rc = SQLDriverConnect(dbc, NULL, (SQLCHAR*)cs, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
    diag(SQL_HANDLE_DBC, dbc, state, msg, sizeof msg);
    const SQLINTEGER native = native_of(SQL_HANDLE_DBC, dbc);
    check(rc == SQL_ERROR && !strcmp(state, "08001") && native == 2003 && one_line(msg) &&
              !strstr(msg, "Socket Error Code") && strstr(msg, cases[i].text),
          "%s: a refused connection: rc %d %s native %d %s", cases[i].name, rc, state, (int)native, msg);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
}

static void killed_server(void) {
  char state[8], msg[1024];
  SQLHDBC dbc = must_connect("");
  SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0);
  exec(dbc, "INSERT INTO lost_rows VALUES (2)", state, msg);
  kill(g_server, SIGKILL);
  /* Its sockets close as it ends (bounded wait). */
  for (int i = 0; i < 500 && kill(g_server, 0) == 0; ++i) usleep(10 * 1000);
  check(dead(dbc) == SQL_CD_TRUE, "SQL_ATTR_CONNECTION_DEAD answers SQL_CD_TRUE before any statement");
  SQLINTEGER native = 0;
  SQLRETURN rc = exec_native(dbc, "SELECT 1", state, msg, &native);
  check(rc == SQL_ERROR && !strcmp(state, "08S01") && one_line(msg) && native == 2006,
        "a statement after the server was killed: rc %d %s native %d %s", rc, state, (int)native, msg);
  rc = SQLDisconnect(dbc);
  check(SQL_SUCCEEDED(rc), "SQLDisconnect succeeds: rc %d", rc);
  check(SQLFreeHandle(SQL_HANDLE_DBC, dbc) == SQL_SUCCESS, "SQLFreeHandle succeeds");
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s <connection string> <database> <server pid>\n", argv[0]);
    return 2;
  }
  /* Every line reaches the log, also when a hang ends the program. */
  setvbuf(stdout, NULL, _IOLBF, 0);
  snprintf(g_connstr, sizeof g_connstr, "%s", argv[1]);
  snprintf(g_db, sizeof g_db, "%s", argv[2]);
  g_server = (pid_t)atol(argv[3]);
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &g_env);
  SQLSetEnvAttr(g_env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);

  const int killOnly = argc > 4 && !strcmp(argv[4], "kill-only");
  endless_login();
  find_transports();
  refused_connections();
  if (!killOnly) {
    silent_listener();
    protocol_values();
    query_timeout();
    sizes();
    prepared_load();
    many_columns();
    long_text_in_pieces();
    small_packet_batch();
  }
  oversized_values();
  killed_session();
  killed_over_transports();
  if (!killOnly) {
    stopped_under_array();
    stopped_server();
    killed_server();
  }

  SQLFreeHandle(SQL_HANDLE_ENV, g_env);
  printf(g_failed ? "FAILED\n" : "all cases passed\n");
  return g_failed;
}
