/* "Use Http" through a driver manager (unixODBC or iODBC, chosen at link
   time): a table of connections to the harness's MariaDB through the
   harness's tunnel peer (scripts/tunnel_peer.py). Each case connects and
   reads a value (over TLS where asked), or must fail with the expected text.
   The values come from the environment (mariadb.env and tunnel.env).
   With OMBRIX_TUNNEL_CUT_PORT (scripts/tunnel_cut_relay.py in front of the
   tunnel peer) it then cuts tunnel connections during statements: after a
   write request carrying an UPDATE went through (reset, closed), after the
   read request carrying its answer went through, and in the middle of a
   read answer (shorter than its Content-Length). Each statement must run
   once on the server (read over a second, direct connection) and answer
   its count or 08S01 with a diagnostic record within a few seconds; the
   statements after it on the same connection must get their own answers
   or an error, never an earlier statement's answer. Then the web server
   goes silent (the relay holds the session's connections open without a
   byte): a statement with a query time-out of 5 s, and one without (the
   30 s read limit), must end with an error and its record within their
   bounds, the connection must then disconnect at once, and a connect
   through a silent web server must fail within the connection time-out
   (the default 15 s) as on the other transports (2003).
   Usage: dm_http <connection string without port, user and HTTP keys> */
#include <sql.h>
#include <sqlext.h>
#include <time.h>
#include <unistd.h>

#include "dm_connect.h"

/* Bound of a call through the cutting relay: the driver must not wait out
   a read time-out (30 s) or ask the tunnel again; generous for a loaded
   machine. */
#define CUT_BOUND_S 10.0

static double now_s(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

/* Runs a statement on a new handle of dbc; its return code, the row count
   or first value (as text), the first diagnostic's state and the time. */
static SQLRETURN cut_exec_timed(SQLHDBC dbc, const char* sql, int fetch, int query_timeout, char* value,
                                size_t value_cap, char state[8], double* seconds) {
  SQLHSTMT st = NULL;
  static app_char text[65536];
  app_char diag_state[8], diag[1024], v[256];
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  SQLLEN ind = 0, rows = -1;
  value[0] = state[0] = 0;
  const double started = now_s();
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st))) {
    /* A connection known to be lost refuses new statements, with a record. */
    if (SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, 1, (SQLWCHAR*)diag_state, &native, (SQLWCHAR*)diag, 1024, &len) ==
        SQL_SUCCESS)
      from_app(diag_state, state, 8);
    else
      snprintf(state, 8, "none");
    *seconds = now_s() - started;
    return SQL_ERROR;
  }
  to_app(sql, text);
  if (query_timeout > 0) SQLSetStmtAttr(st, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)(SQLULEN)query_timeout, 0);
  SQLRETURN r = SQLExecDirectW(st, (SQLWCHAR*)text, SQL_NTS);
  if (SQL_SUCCEEDED(r) && fetch) {
    r = SQLFetch(st);
    if (SQL_SUCCEEDED(r)) r = SQLGetData(st, 1, SQL_C_WCHAR, v, sizeof v, &ind);
    if (SQL_SUCCEEDED(r) && ind > 0) from_app(v, value, value_cap);
  } else if (SQL_SUCCEEDED(r)) {
    SQLRowCount(st, &rows);
    snprintf(value, value_cap, "%ld", (long)rows);
  }
  *seconds = now_s() - started;
  if (r == SQL_ERROR) {
    if (SQLGetDiagRecW(SQL_HANDLE_STMT, st, 1, (SQLWCHAR*)diag_state, &native, (SQLWCHAR*)diag, 1024, &len) ==
        SQL_SUCCESS)
      from_app(diag_state, state, 8);
    else
      snprintf(state, 8, "none");
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  return r;
}

static SQLRETURN cut_exec(SQLHDBC dbc, const char* sql, int fetch, char* value, size_t value_cap, char state[8],
                          double* seconds) {
  return cut_exec_timed(dbc, sql, fetch, 0, value, value_cap, state, seconds);
}

/* After a cut: a statement on the same connection answers its own value or
   an error (with a diagnostic record). */
static void own_answer_or_error(SQLHDBC dbc, const char* name, int n) {
  char sql[32], expected[16], value[256], state[8];
  double seconds = 0;
  snprintf(sql, sizeof sql, "SELECT %d", n);
  snprintf(expected, sizeof expected, "%d", n);
  SQLRETURN r = cut_exec(dbc, sql, 1, value, sizeof value, state, &seconds);
  printf("%-28s %s: %d '%s' %s %.2f s\n", name, sql, (int)r, value, state, seconds);
  if (SQL_SUCCEEDED(r)) CHECK(strcmp(value, expected) == 0, "%s: %s answered '%s'", name, sql, value);
  else CHECK(r == SQL_ERROR && strcmp(state, "none") != 0, "%s: %s answered %d without a record", name, sql, (int)r);
  CHECK(seconds < CUT_BOUND_S, "%s: %s took %.2f s", name, sql, seconds);
}

static void cut_cases(SQLHENV envh, const char* base, int port) {
  static char direct[4096], tunnel[4096 + 256];
  char state[8], msg[1024], value[256];
  SQLINTEGER native = 0;
  SQLHDBC d = NULL;
  snprintf(direct, sizeof direct, "%s;Server=127.0.0.1;Port=%d;UID=%s;PWD={%s}", base, port, env("OMBRIX_MYSQL_USER"),
           env("OMBRIX_MYSQL_PASSWORD"));
  snprintf(tunnel, sizeof tunnel, "%s;Use Http=True;Http Url=http://127.0.0.1:%s/", direct,
           env("OMBRIX_TUNNEL_CUT_PORT"));
  if (!SQL_SUCCEEDED(connect_text(envh, direct, &d, state, &native, msg, sizeof msg))) {
    CHECK(0, "direct connect: %s %s", state, msg);
    return;
  }
  double seconds = 0;
  /* A table of the manager's own: both managers' runs may share the database. */
  char table[32], drop[64], create[128], insert[128];
  snprintf(table, sizeof table, "http_cut_%d", APP_WIDTH);
  snprintf(drop, sizeof drop, "DROP TABLE IF EXISTS %s", table);
  snprintf(create, sizeof create, "CREATE TABLE %s (k VARCHAR(16) PRIMARY KEY, v INT NOT NULL)", table);
  snprintf(insert, sizeof insert, "INSERT INTO %s VALUES ('cut-rst',0),('cut-fin',0),('cut-read',0)", table);
  cut_exec(d, drop, 0, value, sizeof value, state, &seconds);
  CHECK(SQL_SUCCEEDED(cut_exec(d, create, 0, value, sizeof value, state, &seconds)), "%s: %s", create, state);
  CHECK(SQL_SUCCEEDED(cut_exec(d, insert, 0, value, sizeof value, state, &seconds)), "%s: %s", insert, state);
  static const char* const kinds[] = {"cut-rst", "cut-fin", "cut-read"};
  for (size_t i = 0; i < sizeof kinds / sizeof kinds[0]; ++i) {
    char name[64], sql[256], count[64];
    SQLHDBC t = NULL;
    snprintf(name, sizeof name, "tunnel %s", kinds[i]);
    if (!SQL_SUCCEEDED(connect_text(envh, tunnel, &t, state, &native, msg, sizeof msg))) {
      CHECK(0, "%s: connect: %s %s", name, state, msg);
      SQLFreeHandle(SQL_HANDLE_DBC, t);
      continue;
    }
    /* The relay finds the kind's text in the statement's bytes. */
    snprintf(sql, sizeof sql, "UPDATE %s SET v=v+1 WHERE k='%s'", table, kinds[i]);
    SQLRETURN r = cut_exec(t, sql, 0, value, sizeof value, state, &seconds);
    printf("%-28s UPDATE: %d '%s' %s %.2f s\n", name, (int)r, value, state, seconds);
    if (SQL_SUCCEEDED(r)) CHECK(strcmp(value, "1") == 0, "%s: UPDATE counted '%s'", name, value);
    else CHECK(r == SQL_ERROR && strcmp(state, "08S01") == 0, "%s: UPDATE answered %d %s", name, (int)r, state);
    CHECK(seconds < CUT_BOUND_S, "%s: UPDATE took %.2f s", name, seconds);
    snprintf(sql, sizeof sql, "SELECT v FROM %s WHERE k='%s'", table, kinds[i]);
    query_value(d, sql, count, sizeof count);
    CHECK(strcmp(count, "1") == 0, "%s: the UPDATE ran %s times", name, count);
    own_answer_or_error(t, name, 2);
    own_answer_or_error(t, name, 3);
    const double started = now_s();
    SQLDisconnect(t);
    CHECK(now_s() - started < CUT_BOUND_S, "%s: SQLDisconnect took %.2f s", name, now_s() - started);
    SQLFreeHandle(SQL_HANDLE_DBC, t);
  }
  cut_exec(d, drop, 0, value, sizeof value, state, &seconds);
  SQLDisconnect(d);
  SQLFreeHandle(SQL_HANDLE_DBC, d);

  /* An answer cut off in its body. */
  SQLHDBC t = NULL;
  const char* name = "tunnel truncated answer";
  if (!SQL_SUCCEEDED(connect_text(envh, tunnel, &t, state, &native, msg, sizeof msg))) {
    CHECK(0, "%s: connect: %s %s", name, state, msg);
  } else {
    SQLRETURN r = cut_exec(t, "SELECT REPEAT('truncate-me ', 2000)", 1, value, sizeof value, state, &seconds);
    printf("%-28s SELECT: %d %s %.2f s\n", name, (int)r, state, seconds);
    CHECK(r == SQL_ERROR && strcmp(state, "08S01") == 0, "%s: SELECT answered %d %s", name, (int)r, state);
    CHECK(seconds < CUT_BOUND_S, "%s: SELECT took %.2f s", name, seconds);
    own_answer_or_error(t, name, 2);
    const double started = now_s();
    SQLDisconnect(t);
    CHECK(now_s() - started < CUT_BOUND_S, "%s: SQLDisconnect took %.2f s", name, now_s() - started);
  }
  SQLFreeHandle(SQL_HANDLE_DBC, t);

  /* The web server goes silent during a statement: with a query time-out of
     5 s (ended as over SSH: the time-out, a cancellation over a second
     connection, a second's grace, and the close request's second) and
     without one (the 30 s read limit and the close request's second); 2.5 s
     of each bound are for a loaded machine. */
  static const struct {
    const char* name;
    int query_timeout;
    double bound;
  } silent[] = {{"tunnel silent, 5 s time-out", 5, 5 + 3.5}, {"tunnel silent, no time-out", 0, 30 + 3.5}};
  for (size_t i = 0; i < sizeof silent / sizeof silent[0]; ++i) {
    name = silent[i].name;
    t = NULL;
    if (!SQL_SUCCEEDED(connect_text(envh, tunnel, &t, state, &native, msg, sizeof msg))) {
      CHECK(0, "%s: connect: %s %s", name, state, msg);
      SQLFreeHandle(SQL_HANDLE_DBC, t);
      continue;
    }
    SQLRETURN r =
        cut_exec_timed(t, "SELECT 'stall-all'", 1, silent[i].query_timeout, value, sizeof value, state, &seconds);
    printf("%-28s SELECT: %d %s %.2f s\n", name, (int)r, state, seconds);
    CHECK(r == SQL_ERROR && (strcmp(state, "HYT00") == 0 || strcmp(state, "08S01") == 0), "%s: SELECT answered %d %s",
          name, (int)r, state);
    CHECK(seconds < silent[i].bound, "%s: SELECT took %.2f s", name, seconds);
    const double started = now_s();
    SQLDisconnect(t);
    printf("%-28s SQLDisconnect %.2f s\n", name, now_s() - started);
    CHECK(now_s() - started < 6.0, "%s: SQLDisconnect took %.2f s", name, now_s() - started);
    SQLFreeHandle(SQL_HANDLE_DBC, t);
  }

  /* A connect through a web server that takes the connection and never
     answers: the connection time-out (15 s by default) bounds it. */
  static char silent_connect[4096 + 256];
  snprintf(silent_connect, sizeof silent_connect, "%s;Use Http=True;Http Url=http://127.0.0.1:%s/stall-connect/",
           direct, env("OMBRIX_TUNNEL_CUT_PORT"));
  name = "silent web server, connect";
  const double started = now_s();
  SQLRETURN r = connect_text(envh, silent_connect, &t, state, &native, msg, sizeof msg);
  const double took = now_s() - started;
  printf("%-28s refused: %d %s %s %.2f s\n", name, (int)native, state, msg, took);
  CHECK(r == SQL_ERROR && strcmp(state, "08001") == 0 && native == 2003, "%s: connect answered %d %s %d", name,
        (int)r, state, (int)native);
  CHECK(strstr(msg, "during query") == NULL, "%s: '%s'", name, msg);
  CHECK(took < 15 + 5.0, "%s: the connect took %.2f s", name, took);
  SQLFreeHandle(SQL_HANDLE_DBC, t);

  /* The tunnel's connection lost with the server's greeting: the login
     fails at once with its record, a connect that failed as on the other
     transports (08001, 2003, the server and port tried), never a lost
     query. */
  snprintf(silent_connect, sizeof silent_connect, "%s;Use Http=True;Http Url=http://127.0.0.1:%s/cut-greeting/",
           direct, env("OMBRIX_TUNNEL_CUT_PORT"));
  name = "greeting lost, connect";
  const double greeting_started = now_s();
  r = connect_text(envh, silent_connect, &t, state, &native, msg, sizeof msg);
  const double greeting_took = now_s() - greeting_started;
  printf("%-28s refused: %d %s %s %.2f s\n", name, (int)native, state, msg, greeting_took);
  CHECK(r == SQL_ERROR && strcmp(state, "08001") == 0 && native == 2003, "%s: connect answered %d %s %d '%s'",
        name, (int)r, state, (int)native, msg);
  CHECK(strstr(msg, "during query") == NULL && strstr(msg, "Cannot connect to server on host '127.0.0.1'") != NULL,
        "%s: '%s'", name, msg);
  static char tried[64];
  snprintf(tried, sizeof tried, "; tried 127.0.0.1 port %d (the database server)", port);
  CHECK(strstr(msg, tried) != NULL, "%s: '%s' does not name the server tried", name, msg);
  CHECK(greeting_took < CUT_BOUND_S, "%s: the connect took %.2f s", name, greeting_took);
  SQLFreeHandle(SQL_HANDLE_DBC, t);
}

struct http_case {
  const char* name;
  const char* url_format; /* with the listener's port */
  const char* port_key;   /* the listener, from the environment */
  int mysql_port;         /* 0: the harness's MariaDB */
  int tls;                /* the TLS user of MariaDB with "Use SSL" */
  const char* keys;
  const char* error; /* NULL: connects; else a text of the failure */
};

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: dm_http <connection string>\n");
    return 2;
  }
  static char credentials[512], tls[2048];
  snprintf(credentials, sizeof credentials, ";Http User Name=%s;Http Password={%s}", env("OMBRIX_TUNNEL_USER"),
           env("OMBRIX_TUNNEL_PASSWORD"));
  snprintf(tls, sizeof tls, ";Use SSL=True;SSL CA Cert=%s", env("OMBRIX_MYSQL_SSL_CA"));
  static char wrong_credentials[512];
  snprintf(wrong_credentials, sizeof wrong_credentials, ";Http User Name=%s;Http Password={not-%s}",
           env("OMBRIX_TUNNEL_USER"), env("OMBRIX_TUNNEL_PASSWORD"));
  const struct http_case cases[] = {
      {"plain http", "http://127.0.0.1:%s/", "OMBRIX_TUNNEL_HTTP_PORT", 0, 0, "", NULL},
      {"script name, no slash", "  http://127.0.0.1:%s/tunnel.php  ", "OMBRIX_TUNNEL_HTTP_PORT", 0, 0, "", NULL},
      {"Basic", "http://127.0.0.1:%s/", "OMBRIX_TUNNEL_BASIC_PORT", 0, 0, credentials, NULL},
      {"Digest", "http://127.0.0.1:%s/", "OMBRIX_TUNNEL_DIGEST_PORT", 0, 0, credentials, NULL},
      {"self-signed, trusted", "https://localhost:%s/", "OMBRIX_TUNNEL_SELFSIGNED_PORT", 0, 0,
       ";Http Trust Server Certificate=True", NULL},
      {"TLS inside the tunnel", "http://127.0.0.1:%s/", "OMBRIX_TUNNEL_HTTP_PORT", 0, 1, tls, NULL},
      /* A 401 names the keys that give the credentials. */
      {"Basic without credentials", "http://127.0.0.1:%s/", "OMBRIX_TUNNEL_BASIC_PORT", 0, 0, "",
       "Cannot establish HTTP connection\tthe web server of the Http Url wants a user name and password: give them "
       "as Http User Name and Http Password"},
      {"Basic, wrong password", "http://127.0.0.1:%s/", "OMBRIX_TUNNEL_BASIC_PORT", 0, 0, wrong_credentials,
       "Cannot establish HTTP connection\tthe web server of the Http Url refused the user name and password given "
       "as Http User Name and Http Password"},
      {"Digest, wrong password", "http://127.0.0.1:%s/", "OMBRIX_TUNNEL_DIGEST_PORT", 0, 0, wrong_credentials,
       "Cannot establish HTTP connection\tthe web server of the Http Url refused the user name and password given "
       "as Http User Name and Http Password"},
      /* The tunnel reads no "SSL CA Cert": the key that helps is named. */
      {"self-signed", "https://localhost:%s/", "OMBRIX_TUNNEL_SELFSIGNED_PORT", 0, 0, "",
       "Cannot establish HTTP connection\tthe tunnel reads no \"SSL CA Cert\"\t\"Http Trust Server Certificate=True\""},
      {"no server behind the peer", "http://127.0.0.1:%s/", "OMBRIX_TUNNEL_HTTP_PORT", 1, 0, "",
       "Cannot establish HTTP connection: Cannot connect to 127.0.0.1:1"},
      {"no peer", "http://127.0.0.1:1/%s", "", 0, 0, "", "Cannot establish HTTP connection"},
  };
  const int port = atoi(env("OMBRIX_MYSQL_PORT"));
  SQLHENV envh = NULL;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &envh);
  SQLSetEnvAttr(envh, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const struct http_case* c = &cases[i];
    static char url[512], text[8192];
    snprintf(url, sizeof url, c->url_format, c->port_key[0] ? env(c->port_key) : "");
    snprintf(text, sizeof text, "%s;Server=127.0.0.1;Port=%d;UID=%s;PWD={%s};Use Http=True;Http Url=%s%s", argv[1],
             c->mysql_port ? c->mysql_port : port, env(c->tls ? "OMBRIX_MYSQL_SSL_USER" : "OMBRIX_MYSQL_USER"),
             env(c->tls ? "OMBRIX_MYSQL_SSL_PASSWORD" : "OMBRIX_MYSQL_PASSWORD"), url, c->keys);
    connect_case(envh, text, c->name, c->tls, c->error);
  }
  /* A case that hangs ends the run. */
  alarm(280);
  if (env("OMBRIX_TUNNEL_CUT_PORT")[0]) cut_cases(envh, argv[1], port);
  SQLFreeHandle(SQL_HANDLE_ENV, envh);
  if (g_failures) fprintf(stderr, "%d failure(s)\n", g_failures);
  return g_failures ? 1 : 0;
}
