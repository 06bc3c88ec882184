/* Time-outs, lost connections and refused sizes through unixODBC, against a
   throwaway MariaDB of this program's own (run_lostconn.sh starts it): the
   server is stopped with SIGSTOP and killed with SIGKILL here, so it must be
   no server that other tests use.

   Usage: dm_lostconn <connection string without database> <database> <server pid>

   Cases, in this order (the destructive ones last):
   - a loopback listener that accepts and never speaks: the connect fails
     after "Connection Timeout" (and SQL_ATTR_LOGIN_TIMEOUT) with 08001/HYT00;
   - "Protocol" values that name no transport fail; TLS requests never
     connect in clear text;
   - SQL_ATTR_QUERY_TIMEOUT cancels a long statement (HYT00) and the
     connection stays usable; 0 is no limit;
   - SQL_ATTR_ROW_ARRAY_SIZE and SQL_ATTR_PARAMSET_SIZE of 2^31; the
     SQL_DEFAULT_PARAM and SQL_COLUMN_IGNORE indicators in SQLExecute;
   - a session killed by KILL from another connection, with a transaction
     open: 08S01, SQL_ATTR_CONNECTION_DEAD, SQLDisconnect and SQLFreeHandle
     succeed, nothing committed;
   - the server stopped (SIGSTOP) under a statement with a query time-out,
     then resumed;
   - the server killed (SIGKILL) under an open connection. */
#include <sql.h>
#include <sqlext.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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

static SQLRETURN exec(SQLHDBC dbc, const char* sql, char* state, char* msg) {
  SQLHSTMT st;
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  if (!SQL_SUCCEEDED(rc)) {
    diag(SQL_HANDLE_DBC, dbc, state, msg, 1024);
    return rc;
  }
  rc = SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS);
  diag(SQL_HANDLE_STMT, st, state, msg, 1024);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  return rc;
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

/* ---- cases ---- */

static void silent_listener(void) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a;
  socklen_t len = sizeof a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, (struct sockaddr*)&a, sizeof a);
  listen(fd, 8); /* the kernel completes the handshakes; nobody ever speaks */
  getsockname(fd, (struct sockaddr*)&a, &len);
  int port = ntohs(a.sin_port);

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
  check(dead(victim) == SQL_CD_FALSE, "before the next call the connection looks alive");
  rc = exec(victim, "SELECT 1", state, msg);
  check(rc == SQL_ERROR && !strcmp(state, "08S01") && one_line(msg),
        "a statement on the killed session: rc %d %s %s", rc, state, msg);
  check(dead(victim) == SQL_CD_TRUE, "SQL_ATTR_CONNECTION_DEAD answers SQL_CD_TRUE");
  rc = exec(victim, "SELECT 2", state, msg);
  check(rc == SQL_ERROR && !strcmp(state, "08S01") && one_line(msg) && strstr(msg, "lost"),
        "a later call answers 08S01 in one line: %s %s", state, msg);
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
  drop(other);
}

static void stopped_server(void) {
  char state[8], msg[1024];
  SQLHDBC dbc = must_connect(";Connection Timeout=2");
  SQLHSTMT st;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  SQLSetStmtAttr(st, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)2, 0);
  kill(g_server, SIGSTOP);
  check(wait_stopped(g_server), "the server is stopped");
  double t0 = now_s();
  SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)"SELECT 1", SQL_NTS);
  double took = now_s() - t0;
  diag(SQL_HANDLE_STMT, st, state, msg, sizeof msg);
  check(rc == SQL_ERROR && !strcmp(state, "HYT00") && took < 20,
        "stopped server, query time-out 2 s: rc %d %s after %.1f s: %s", rc, state, took, msg);
  check(dead(dbc) == SQL_CD_TRUE, "the connection is dead afterwards");
  rc = SQLExecDirect(st, (SQLCHAR*)"SELECT 1", SQL_NTS);
  diag(SQL_HANDLE_STMT, st, state, msg, sizeof msg);
  check(rc == SQL_ERROR && !strcmp(state, "08S01"), "later calls answer 08S01: %s %s", state, msg);
  /* A new connection to the stopped server: the kernel accepts, nobody greets. */
  SQLHDBC other = connect_with(";Connection Timeout=2", &rc, state, msg);
  check(rc == SQL_ERROR && (!strcmp(state, "08001") || !strcmp(state, "HYT00")),
        "connecting to the stopped server fails: %s %s", state, msg);
  SQLFreeHandle(SQL_HANDLE_DBC, other);
  kill(g_server, SIGCONT);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  check(SQLDisconnect(dbc) == SQL_SUCCESS && SQLFreeHandle(SQL_HANDLE_DBC, dbc) == SQL_SUCCESS,
        "the dead connection disconnects and frees");
}

static void killed_server(void) {
  char state[8], msg[1024];
  SQLHDBC dbc = must_connect("");
  SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0);
  exec(dbc, "INSERT INTO lost_rows VALUES (2)", state, msg);
  kill(g_server, SIGKILL);
  /* Its sockets close as it ends (bounded wait). */
  for (int i = 0; i < 500 && kill(g_server, 0) == 0; ++i) usleep(10 * 1000);
  SQLRETURN rc = exec(dbc, "SELECT 1", state, msg);
  check(rc == SQL_ERROR && !strcmp(state, "08S01") && one_line(msg),
        "a statement after the server was killed: rc %d %s %s", rc, state, msg);
  check(dead(dbc) == SQL_CD_TRUE, "SQL_ATTR_CONNECTION_DEAD answers SQL_CD_TRUE");
  rc = SQLDisconnect(dbc);
  check(SQL_SUCCEEDED(rc), "SQLDisconnect succeeds: rc %d", rc);
  check(SQLFreeHandle(SQL_HANDLE_DBC, dbc) == SQL_SUCCESS, "SQLFreeHandle succeeds");
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s <connection string> <database> <server pid>\n", argv[0]);
    return 2;
  }
  snprintf(g_connstr, sizeof g_connstr, "%s", argv[1]);
  snprintf(g_db, sizeof g_db, "%s", argv[2]);
  g_server = (pid_t)atol(argv[3]);
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &g_env);
  SQLSetEnvAttr(g_env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);

  silent_listener();
  protocol_values();
  query_timeout();
  sizes();
  killed_session();
  stopped_server();
  killed_server();

  SQLFreeHandle(SQL_HANDLE_ENV, g_env);
  printf(g_failed ? "FAILED\n" : "all cases passed\n");
  return g_failed;
}
