/* A peer that goes silent in the middle of an answer, through a driver
   manager (unixODBC or iODBC, chosen at link time). scripts/stall_relay.py
   stands between the driver and the peer: the answer to a statement sent
   after two quiet seconds is cut, and nothing more passes on that
   connection, which stays open (a TLS record half sent; an SSH packet cut,
   so the channel is silent; the tunnel script's database side silent).
   A connection that the driver opens to cancel the statement passes.
   Under a query time-out of 5 s each case must end with HYT00 within the
   query time-out plus one second (plus a quarter second for the process's
   own work; a route whose connect took longer than a third of a second
   gets twice its connect time for the cancellation's connect instead of
   0.65 s of that second, as the driver allows), spend less than 0.5 s of CPU while it waits, and the
   connection must then disconnect. The cut comes either in the statement's
   first answer (the execution waits) or after 400,000 bytes of it, once the
   execution has returned (a fetch waits; plain TCP, TLS, SSH and the
   tunnel: with TLS inside the tunnel the execution itself now and then
   still meets that cut, so that route has no such row). The
   connection time-out is the default (15 s): the cancellation's connect
   over TLS, SSH or the tunnel must fit within the second as well. Plain
   TCP runs the same way as the reference. A TLS handshake whose first
   server record is cut, directly and through the CONNECT proxy, must fail
   within the connection time-out (2 s) plus one second, with as little CPU.
   Without a query time-out every wait is bounded all the same: the same
   cuts (in the first answer, and after 400,000 bytes) over plain TCP, TLS
   and SSH end the execution or the fetch with 08S01 within the read
   time-out (30 s) plus two seconds, and the connection then disconnects at
   once; these cases run side by side, each on a thread of its own.
   Usage: dm_stall <manager>; the values come from the environment. */
#include <pthread.h>
#include <signal.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "dm_connect.h"

#define QUERY_TIMEOUT 5
#define STRINGIFY_(x) #x
#define STRINGIFY(x) STRINGIFY_(x)

static double now_s(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

static double cpu_s(void) {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

/* The statement's first diagnostic record, state and text ("" when none). */
static void first_diag(SQLHSTMT st, char* state, size_t state_cap, char* message, size_t message_cap) {
  app_char diag_state[8], diag[1024];
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  state[0] = message[0] = 0;
  if (SQLGetDiagRecW(SQL_HANDLE_STMT, st, 1, (SQLWCHAR*)diag_state, &native, (SQLWCHAR*)diag, 1024, &len) ==
      SQL_SUCCESS) {
    from_app(diag_state, state, state_cap);
    from_app(diag, message, message_cap);
  }
}

/* A case that hangs ends the run with its name. */
static const char* volatile g_current = "";

static void on_alarm(int sig) {
  (void)sig;
  static char text[160];
  const int n = snprintf(text, sizeof text, "FAIL: %s did not finish within 60 s\n", g_current);
  if (write(2, text, (size_t)n) < 0) _exit(3);
  _exit(1);
}

struct stall_case {
  const char* name;
  int tls;       /* the TLS user of MariaDB */
  int handshake; /* the connect stalls (Connect Timeout=2), not a statement */
  int fetch;     /* the cut comes after the execution returned */
  char keys[2048];
};

#define CONNECT_TIMEOUT 2

/* Connection keys to MariaDB through a relay: directly, over TLS, through
   the SSH relay, the tunnel, the tunnel with TLS. */
enum route { R_PLAIN, R_TLS, R_SSH, R_TUNNEL, R_TUNNEL_TLS };

static void route_keys(char* keys, size_t cap, enum route route, const char* mysql_relay, const char* tls_relay,
                       const char* ssh_relay, const char* ssl) {
  switch (route) {
    case R_PLAIN:
      snprintf(keys, cap, ";Server=127.0.0.1;Port=%s", env(mysql_relay));
      break;
    case R_TLS:
      snprintf(keys, cap, ";Server=127.0.0.1;Port=%s%s", env(tls_relay), ssl);
      break;
    case R_SSH:
      snprintf(keys, cap,
               ";Server=127.0.0.1;Port=%s;Use SSH=True;SSH Host name=127.0.0.1;SSH Port=%s;SSH User Name=%s;"
               "SSH Client Key=%s;SSH Storage Path=%s",
               env("OMBRIX_MYSQL_PORT"), env(ssh_relay), env("OMBRIX_SSHD_USER"), env("OMBRIX_SSHD_CLIENT_KEY"),
               env("OMBRIX_SSH_STORAGE"));
      break;
    case R_TUNNEL:
      snprintf(keys, cap, ";Server=127.0.0.1;Port=%s;Use Http=True;Http Url=http://127.0.0.1:%s/", env(mysql_relay),
               env("OMBRIX_TUNNEL_HTTP_PORT"));
      break;
    case R_TUNNEL_TLS:
      snprintf(keys, cap, ";Server=127.0.0.1;Port=%s;Use Http=True;Http Url=http://127.0.0.1:%s/%s", env(tls_relay),
               env("OMBRIX_TUNNEL_HTTP_PORT"), ssl);
      break;
  }
}

/* A stall without a query time-out, on a thread of its own. */
#define READ_TIMEOUT 30

struct idle_case {
  const char* name;
  int tls;
  int fetch;
  char keys[2048];
  SQLHENV envh;
  const char* manager;
  SQLRETURN rc;
  char state[8], message[1024];
  double took, disconnect;
  int connected;
};

static void* run_idle_case(void* p) {
  struct idle_case* c = p;
  char text[4096];
  snprintf(text, sizeof text, "DRIVER={Ombrix Live Driver};Database=%s;UID=%s;PWD={%s}%s", env("OMBRIX_MYSQL_DATABASE"),
           env(c->tls ? "OMBRIX_MYSQL_SSL_USER" : "OMBRIX_MYSQL_USER"),
           env(c->tls ? "OMBRIX_MYSQL_SSL_PASSWORD" : "OMBRIX_MYSQL_PASSWORD"), c->keys);
  /* connect_text keeps its text in a static buffer: the threads connect
     with buffers of their own. */
  app_char in[4096];
  to_app(text, in);
  SQLHDBC dbc = NULL;
  SQLAllocHandle(SQL_HANDLE_DBC, c->envh, &dbc);
  SQLRETURN r = SQLDriverConnectW(dbc, NULL, (SQLWCHAR*)in, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(r)) {
    snprintf(c->message, sizeof c->message, "connect answered %d", r);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return NULL;
  }
  c->connected = 1;
  SQLHSTMT st = NULL;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  app_char sql[128];
  to_app("SELECT REPEAT('x', 300000) UNION ALL SELECT REPEAT('y', 300000)", sql);
  sleep(2); /* the relay cuts what follows a quiet connection */
  double start = now_s();
  r = SQLExecDirectW(st, (SQLWCHAR*)sql, SQL_NTS);
  while (SQL_SUCCEEDED(r)) {
    start = now_s();
    r = SQLFetch(st);
  }
  c->took = now_s() - start;
  c->rc = r;
  first_diag(st, c->state, sizeof c->state, c->message, sizeof c->message);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  const double before = now_s();
  SQLDisconnect(dbc);
  c->disconnect = now_s() - before;
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  return NULL;
}

static void idle_cases(SQLHENV envh, const char* manager, const char* ssl) {
  static struct idle_case cases[] = {
      {.name = "no time-out, plain TCP"},
      {.name = "no time-out, Use SSL", .tls = 1},
      {.name = "no time-out, Use SSH"},
      {.name = "no time-out, plain TCP, fetch", .fetch = 1},
      {.name = "no time-out, Use SSL, fetch", .tls = 1, .fetch = 1},
      {.name = "no time-out, Use SSH, fetch", .fetch = 1},
  };
  enum { N = sizeof cases / sizeof cases[0] };
  pthread_t threads[N];
  for (int i = 0; i < N; ++i) {
    struct idle_case* c = &cases[i];
    const int late = c->fetch;
    route_keys(c->keys, sizeof c->keys, (enum route)(i % 3), late ? "OMBRIX_STALL_RAW_LATE_PORT" : "OMBRIX_STALL_RAW_PORT",
               late ? "OMBRIX_STALL_TLS_LATE_PORT" : "OMBRIX_STALL_TLS_PORT",
               late ? "OMBRIX_STALL_SSH_LATE_PORT" : "OMBRIX_STALL_SSH_PORT", ssl);
    c->envh = envh;
    c->manager = manager;
    pthread_create(&threads[i], NULL, run_idle_case, c);
  }
  for (int i = 0; i < N; ++i) {
    struct idle_case* c = &cases[i];
    pthread_join(threads[i], NULL);
    printf("%-30s %-8s %d %s after %.2f s, disconnected in %.2f s: %s\n", c->name, manager, c->rc, c->state, c->took,
           c->disconnect, c->message);
    CHECK(c->connected, "%s: %s", c->name, c->message);
    if (!c->connected) continue;
    CHECK(c->rc == SQL_ERROR && strcmp(c->state, "08S01") == 0, "%s: answered %d %s", c->name, c->rc, c->state);
    CHECK(c->took < READ_TIMEOUT + 2, "%s: the statement ended after %.2f s", c->name, c->took);
    CHECK(c->disconnect < 1.0, "%s: SQLDisconnect took %.2f s", c->name, c->disconnect);
  }
}

/* A distant server: every connection through OMBRIX_STALL_SLOW_PORT waits a
   second before it reaches MariaDB, the cancelling one as well. A statement
   past its query time-out is still cancelled on the server (HYT00), and the
   connection stays usable: the next statement gets its own answer. */
static void slow_route_case(SQLHENV envh, const char* manager) {
  static char text[4096];
  snprintf(text, sizeof text, "DRIVER={Ombrix Live Driver};Database=%s;UID=%s;PWD={%s};Server=127.0.0.1;Port=%s",
           env("OMBRIX_MYSQL_DATABASE"), env("OMBRIX_MYSQL_USER"), env("OMBRIX_MYSQL_PASSWORD"),
           env("OMBRIX_STALL_SLOW_PORT"));
  g_current = "a query time-out over a slow route";
  alarm(60);
  SQLHDBC dbc = NULL;
  char state[8], msg[1024];
  SQLINTEGER native = 0;
  SQLRETURN r = connect_text(envh, text, &dbc, state, &native, msg, sizeof msg);
  CHECK(SQL_SUCCEEDED(r), "slow route: connect answered %d: %s %s", r, state, msg);
  if (!SQL_SUCCEEDED(r)) {
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return;
  }
  SQLHSTMT st = NULL;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  SQLSetStmtAttrW(st, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)1, 0);
  app_char sql[128];
  to_app("SELECT SLEEP(6)", sql);
  const double start = now_s();
  r = SQLExecDirectW(st, (SQLWCHAR*)sql, SQL_NTS);
  while (SQL_SUCCEEDED(r)) r = SQLFetch(st);
  const double took = now_s() - start;
  char got[8], message[1024];
  first_diag(st, got, sizeof got, message, sizeof message);
  printf("%-22s %-8s %d %s after %.2f s: %s\n", "slow route", manager, r, got, took, message);
  CHECK(r == SQL_ERROR && strcmp(got, "HYT00") == 0, "slow route: answered %d %s", r, got);
  CHECK(strstr(message, "closed") == NULL, "slow route: the time-out closed the connection: %s", message);
  CHECK(took < 5.5, "slow route: the statement was not cancelled (%.2f s)", took);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  st = NULL;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  to_app("SELECT 12345", sql);
  SQLINTEGER value = 0;
  SQLLEN ind = 0;
  r = SQLExecDirectW(st, (SQLWCHAR*)sql, SQL_NTS);
  if (SQL_SUCCEEDED(r)) r = SQLFetch(st);
  if (SQL_SUCCEEDED(r)) r = SQLGetData(st, 1, SQL_C_SLONG, &value, 0, &ind);
  CHECK(SQL_SUCCEEDED(r) && value == 12345, "slow route: the next statement answered %d, value %d", r, (int)value);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  alarm(0);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: dm_stall <manager>\n");
    return 2;
  }
  setvbuf(stdout, NULL, _IOLBF, 0);
  signal(SIGALRM, on_alarm);
  static char ssl[1024];
  snprintf(ssl, sizeof ssl, ";Use SSL=True;SSL CA Cert=%s", env("OMBRIX_MYSQL_SSL_CA"));
  /* The relays: OMBRIX_STALL_TLS_PORT cuts a TLS record in front of MariaDB,
     OMBRIX_STALL_RAW_PORT cuts MariaDB's bytes, OMBRIX_STALL_SSH_PORT cuts
     sshd's (an SSH packet, so the channel goes silent); the *_LATE_PORT
     ones do the same after 400,000 bytes of the answer. */
  static struct stall_case cases[11] = {
      {"plain TCP", 0, 0, 0, ""},
      {"Use SSL", 1, 0, 0, ""},
      {"Use SSH", 0, 0, 0, ""},
      {"HTTP tunnel", 0, 0, 0, ""},
      {"HTTP tunnel with TLS", 1, 0, 0, ""},
      {"plain TCP, fetch", 0, 0, 1, ""},
      {"Use SSL, fetch", 1, 0, 1, ""},
      {"Use SSH, fetch", 0, 0, 1, ""},
      {"HTTP tunnel, fetch", 0, 0, 1, ""},
      {"TLS handshake", 1, 1, 0, ""},
      {"TLS handshake via CONNECT", 1, 1, 0, ""},
  };
  for (int i = 0; i < 9; ++i) {
    const int late = cases[i].fetch;
    route_keys(cases[i].keys, sizeof cases[i].keys, (enum route)(i % 5),
               late ? "OMBRIX_STALL_RAW_LATE_PORT" : "OMBRIX_STALL_RAW_PORT",
               late ? "OMBRIX_STALL_TLS_LATE_PORT" : "OMBRIX_STALL_TLS_PORT",
               late ? "OMBRIX_STALL_SSH_LATE_PORT" : "OMBRIX_STALL_SSH_PORT", ssl);
  }
  snprintf(cases[9].keys, sizeof cases[9].keys, ";Server=127.0.0.1;Port=%s%s", env("OMBRIX_STALL_HELLO_PORT"), ssl);
  snprintf(cases[10].keys, sizeof cases[10].keys, ";Server=127.0.0.1;Port=%s%s;Proxy Host Name=%s;Proxy Port=%s",
           env("OMBRIX_STALL_HELLO_PORT"), ssl, env("OMBRIX_TINYPROXY_HOST"), env("OMBRIX_TINYPROXY_PORT"));

  SQLHENV envh = NULL;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &envh);
  SQLSetEnvAttr(envh, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const struct stall_case* c = &cases[i];
    static char text[4096];
    snprintf(text, sizeof text, "DRIVER={Ombrix Live Driver};Database=%s;UID=%s;PWD={%s}%s%s",
             env("OMBRIX_MYSQL_DATABASE"), env(c->tls ? "OMBRIX_MYSQL_SSL_USER" : "OMBRIX_MYSQL_USER"),
             env(c->tls ? "OMBRIX_MYSQL_SSL_PASSWORD" : "OMBRIX_MYSQL_PASSWORD"),
             c->handshake ? ";Connect Timeout=" STRINGIFY(CONNECT_TIMEOUT) : "", c->keys);
    g_current = c->name;
    alarm(60);
    SQLHDBC dbc = NULL;
    char state[8], msg[1024];
    SQLINTEGER native = 0;
    const double connect_start = now_s(), connect_cpu = cpu_s();
    SQLRETURN r = connect_text(envh, text, &dbc, state, &native, msg, sizeof msg);
    if (c->handshake) {
      const double took = now_s() - connect_start, spent = cpu_s() - connect_cpu;
      printf("%-22s %-8s %d %s after %.2f s, %.3f s CPU: %s\n", c->name, argv[1], r, state, took, spent, msg);
      CHECK(r == SQL_ERROR, "%s: connect answered %d", c->name, r);
      CHECK(took < CONNECT_TIMEOUT + 1.25, "%s: the connect failed after %.2f s", c->name, took);
      CHECK(spent < 0.5, "%s: %.3f s of CPU while stalled", c->name, spent);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
      continue;
    }
    CHECK(SQL_SUCCEEDED(r), "%s: connect answered %d: %s %s", c->name, r, state, msg);
    if (!SQL_SUCCEEDED(r)) {
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
      continue;
    }
    const double connect_took = now_s() - connect_start;
    const double cancel_extra = connect_took * 2 > 0.65 ? connect_took * 2 - 0.65 : 0;
    SQLHSTMT st = NULL;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLSetStmtAttrW(st, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)QUERY_TIMEOUT, 0);
    app_char sql[128];
    to_app("SELECT REPEAT('x', 300000) UNION ALL SELECT REPEAT('y', 300000)", sql);
    sleep(2); /* the relay cuts what follows a quiet connection */
    double start = now_s(), cpu = cpu_s();
    r = SQLExecDirectW(st, (SQLWCHAR*)sql, SQL_NTS);
    if (c->fetch) {
      /* The execution and the first row come before the cut; the fetch
         that meets it is timed. */
      CHECK(SQL_SUCCEEDED(r), "%s: the execution answered %d before the cut", c->name, r);
      int rows = 0;
      while (SQL_SUCCEEDED(r)) {
        start = now_s();
        cpu = cpu_s();
        r = SQLFetch(st);
        if (SQL_SUCCEEDED(r)) ++rows;
      }
      printf("%-22s %d row(s) before the cut\n", c->name, rows);
    } else {
      while (SQL_SUCCEEDED(r)) r = SQLFetch(st);
    }
    const double took = now_s() - start, spent = cpu_s() - cpu;
    char got[8], message[1024];
    first_diag(st, got, sizeof got, message, sizeof message);
    printf("%-22s %-8s %d %s after %.2f s, %.3f s CPU: %s\n", c->name, argv[1], r, got, took, spent, message);
    CHECK(r == SQL_ERROR && strcmp(got, "HYT00") == 0, "%s: answered %d %s", c->name, r, got);
    CHECK(took < QUERY_TIMEOUT + 1.25 + cancel_extra, "%s: the statement ended after %.2f s (connect %.2f s)", c->name,
          took, connect_took);
    CHECK(spent < 0.5, "%s: %.3f s of CPU while stalled", c->name, spent);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    const double before = now_s();
    r = SQLDisconnect(dbc);
    printf("%-22s disconnected (%d) in %.2f s\n", c->name, r, now_s() - before);
    CHECK(SQL_SUCCEEDED(r), "%s: SQLDisconnect answered %d", c->name, r);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
  slow_route_case(envh, argv[1]);
  g_current = "the stalls without a query time-out";
  alarm(READ_TIMEOUT + 30);
  idle_cases(envh, argv[1], ssl);
  alarm(0);
  SQLFreeHandle(SQL_HANDLE_ENV, envh);
  if (g_failures) fprintf(stderr, "%d failure(s)\n", g_failures);
  return g_failures ? 1 : 0;
}
