/* Answers that never come or break the protocol, through a driver manager
   (unixODBC or iODBC, chosen at link time). scripts/answer_relay.py stands
   between the driver and MariaDB and changes the answer to a statement whose
   text holds its marker: withheld (cancelled from another thread every half
   second: an UPDATE array, and an execution waiting for its prepare's
   answer), an OK packet broken or replaced by a result set in an UPDATE
   array, rows that never end under a closed cursor. A cancelled call must end
   with 08S01 within the 3 s the driver gives the rest of a cancelled answer
   (counted from the first cancel, plus room for a loaded machine); a broken
   answer must end the connection (08S01, or HY000 with native 2027) with no
   set reported done or unused and SQL_ATTR_CONNECTION_DEAD true, the next
   statement answering 08S01; closing endless rows must end within the same
   bound and give up the connection. The HTTP tunnel's connect through a web
   server that never answers, or trickles its answer (scripts/
   slow_web_peer.py), must end within Connection Timeout and name the web
   server's host and port. A row past 1 GiB (the client's limit) in a CALL's
   second result, in a prepared CALL and in a SELECT array must end the
   connection with 08S01 (native 2020), SQL_ATTR_CONNECTION_DEAD true, no
   set after the first reported done; so must the same row met while the
   results are passed over (SQLCloseCursor on a CALL, SQLMoreResults on a
   batch), where the refused message's last packet holds a whole answer
   ('666') that the next statement must never take for its own.
   Usage: dm_answers <manager> [<case number>] (all cases without one); the
   values come from the environment. */
#include <pthread.h>
#include <signal.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "dm_connect.h"

#define SETS 10
/* The driver's wait for the rest of a cancelled answer, and room for a
   loaded machine. */
#define CANCEL_LIMIT 3.0
#define SLACK 2.0

static double now_s(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

static const char* volatile g_current = "";

static void on_alarm(int sig) {
  (void)sig;
  static char text[160];
  const int n = snprintf(text, sizeof text, "FAIL: %s did not finish in time\n", g_current);
  if (write(2, text, (size_t)n) < 0) _exit(3);
  _exit(1);
}

static void first_diag(SQLSMALLINT type, SQLHANDLE h, char state[8], SQLINTEGER* native, char* message, size_t cap) {
  app_char s[8], m[1024];
  SQLSMALLINT len = 0;
  state[0] = message[0] = 0;
  *native = 0;
  if (SQLGetDiagRecW(type, h, 1, (SQLWCHAR*)s, native, (SQLWCHAR*)m, 1024, &len) == SQL_SUCCESS) {
    from_app(s, state, 8);
    from_app(m, message, cap);
  }
}

static SQLRETURN exec_text(SQLHSTMT st, const char* text) {
  app_char sql[1024];
  to_app(text, sql);
  return SQLExecDirectW(st, (SQLWCHAR*)sql, SQL_NTS);
}

/* SQLCancel every half second while the call runs; the time of the first. */
struct canceller {
  SQLHSTMT st;
  volatile int stop;
  double first;
};

static void* cancel_loop(void* p) {
  struct canceller* c = p;
  for (int i = 0; i < 120 && !c->stop; ++i) {
    usleep(500000);
    if (c->stop) break;
    if (c->first == 0) c->first = now_s();
    SQLCancel(c->st);
  }
  return NULL;
}

enum kind {
  K_CANCEL_ARRAY,
  K_CANCEL_PREPARE,
  K_BROKEN_ARRAY,
  K_CLOSE_ENDLESS,
  K_TUNNEL,
  K_TOOLARGE_DIRECT,
  K_TOOLARGE_PREPARED,
  K_TOOLARGE_ARRAY,
  K_TOOLARGE_CLOSE,
  K_TOOLARGE_MORE
};

struct answer_case {
  const char* name;
  enum kind kind;
  const char* sql;
};

static void check_connection_dead(SQLHDBC dbc, const char* name) {
  SQLUINTEGER dead = 0;
  SQLGetConnectAttrW(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, NULL);
  CHECK(dead == SQL_CD_TRUE, "%s: SQL_ATTR_CONNECTION_DEAD is %u", name, (unsigned)dead);
  /* The next statement (or the allocation of its handle) answers 08S01. */
  SQLHSTMT st = NULL;
  char state[8], message[1024];
  SQLINTEGER native = 0;
  SQLRETURN r = SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  if (SQL_SUCCEEDED(r)) {
    r = exec_text(st, "SELECT 1");
    first_diag(SQL_HANDLE_STMT, st, state, &native, message, sizeof message);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  } else {
    first_diag(SQL_HANDLE_DBC, dbc, state, &native, message, sizeof message);
  }
  CHECK(r == SQL_ERROR && strcmp(state, "08S01") == 0, "%s: the next statement answered %d %s %s", name, r, state,
        message);
}

/* The HTTP tunnel's connect through a web server that never answers, or
   trickles its answer: it ends within Connection Timeout (3 s, and room for
   the process's own work), and its message names the web server. */
#define TUNNEL_TIMEOUT 3

static void tunnel_case(SQLHENV envh, const struct answer_case* c) {
  char text[2048], named[128];
  const char* port = env(c->sql);
  snprintf(text, sizeof text,
           "DRIVER={Ombrix Live Driver};Server=127.0.0.1;Port=3306;Database=%s;UID=%s;PWD={%s};Use Http=True;"
           "Http Url=http://127.0.0.1:%s/;Connection Timeout=%d",
           env("OMBRIX_MYSQL_DATABASE"), env("OMBRIX_MYSQL_USER"), env("OMBRIX_MYSQL_PASSWORD"), port, TUNNEL_TIMEOUT);
  snprintf(named, sizeof named, "127.0.0.1 port %s", port);
  SQLHDBC dbc = NULL;
  char state[8], message[2048];
  SQLINTEGER native = 0;
  const double start = now_s();
  SQLRETURN r = connect_text(envh, text, &dbc, state, &native, message, sizeof message);
  const double took = now_s() - start;
  printf("%-40s %d %s after %.2f s: %s\n", c->name, r, state, took, message);
  CHECK(r == SQL_ERROR, "%s: the connect answered %d", c->name, r);
  CHECK(took <= TUNNEL_TIMEOUT + 0.5, "%s: the connect took %.2f s", c->name, took);
  CHECK(strstr(message, named) != NULL && strstr(message, "web server") != NULL,
        "%s: the message does not name the web server (%s)", c->name, named);
  if (SQL_SUCCEEDED(r)) SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
}

static void run_case(SQLHENV envh, const struct answer_case* c) {
  g_current = c->name;
  /* A message past 1 GiB takes its time to arrive on a loaded machine. */
  const int skipped = c->kind == K_TOOLARGE_CLOSE || c->kind == K_TOOLARGE_MORE;
  const int oversized =
      c->kind == K_TOOLARGE_DIRECT || c->kind == K_TOOLARGE_PREPARED || c->kind == K_TOOLARGE_ARRAY || skipped;
  alarm(oversized ? 90 : 25);
  if (c->kind == K_TUNNEL) {
    tunnel_case(envh, c);
    alarm(0);
    return;
  }
  char text[2048];
  snprintf(text, sizeof text, "DRIVER={Ombrix Live Driver};Server=127.0.0.1;Port=%s;Database=%s;UID=%s;PWD={%s}",
           env("OMBRIX_ANSWER_RELAY_PORT"), env("OMBRIX_MYSQL_DATABASE"), env("OMBRIX_MYSQL_USER"),
           env("OMBRIX_MYSQL_PASSWORD"));
  SQLHDBC dbc = NULL;
  char state[8], message[1024];
  SQLINTEGER native = 0;
  SQLRETURN r = connect_text(envh, text, &dbc, state, &native, message, sizeof message);
  CHECK(SQL_SUCCEEDED(r), "%s: connect answered %d %s %s", c->name, r, state, message);
  if (!SQL_SUCCEEDED(r)) {
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return;
  }
  SQLHSTMT st = NULL;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  r = exec_text(st, "CREATE TEMPORARY TABLE answers_t (id INT PRIMARY KEY, v INT)");
  CHECK(SQL_SUCCEEDED(r), "%s: CREATE answered %d", c->name, r);
  r = exec_text(st, "INSERT INTO answers_t SELECT seq, 0 FROM seq_1_to_10");
  CHECK(SQL_SUCCEEDED(r), "%s: INSERT answered %d", c->name, r);
  r = exec_text(st,
                "CREATE OR REPLACE PROCEDURE answers_p(n INT) BEGIN SELECT n AS a; SELECT CONCAT('big', 'row', n) AS c; "
                "END");
  CHECK(SQL_SUCCEEDED(r), "%s: CREATE PROCEDURE answered %d", c->name, r);
  if (oversized) {
    /* From here on the relay replaces the first row holding "bigrow". */
    r = exec_text(st, skipped ? "DO /*toolargetail*/ 0" : "DO /*toolarge*/ 0");
    CHECK(SQL_SUCCEEDED(r), "%s: DO answered %d", c->name, r);
  }
  SQLFreeStmt(st, SQL_CLOSE);

  SQLINTEGER ids[SETS];
  SQLLEN lengths[SETS];
  SQLUSMALLINT statuses[SETS];
  SQLULEN processed = 0;
  for (int i = 0; i < SETS; ++i) {
    ids[i] = i + 1;
    lengths[i] = sizeof ids[i];
    statuses[i] = 99;
  }
  if (c->kind == K_CANCEL_ARRAY || c->kind == K_BROKEN_ARRAY || c->kind == K_TOOLARGE_ARRAY) {
    SQLSetStmtAttrW(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(intptr_t)SETS, 0);
    SQLSetStmtAttrW(st, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0);
    SQLSetStmtAttrW(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
  }
  if (c->kind != K_CLOSE_ENDLESS && c->kind != K_TOOLARGE_DIRECT && !skipped)
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, sizeof ids[0], lengths);
  const double start = now_s();
  double end = 0;
  struct canceller cancel = {.st = st};
  pthread_t thread;
  int cancelling = c->kind == K_CANCEL_ARRAY || c->kind == K_CANCEL_PREPARE;
  if (cancelling) pthread_create(&thread, NULL, cancel_loop, &cancel);
  if (c->kind == K_CANCEL_PREPARE) {
    app_char sql[512];
    to_app(c->sql, sql);
    r = SQLPrepareW(st, (SQLWCHAR*)sql, SQL_NTS);
    if (SQL_SUCCEEDED(r)) r = SQLExecute(st);
  } else if (c->kind == K_CLOSE_ENDLESS) {
    r = exec_text(st, c->sql);
    CHECK(SQL_SUCCEEDED(r), "%s: the SELECT answered %d", c->name, r);
    if (SQL_SUCCEEDED(r)) {
      r = SQLFetch(st);
      CHECK(r == SQL_SUCCESS, "%s: the first fetch answered %d", c->name, r);
    }
    cancel.first = now_s();
    r = SQLCloseCursor(st);
  } else if (c->kind == K_TOOLARGE_PREPARED) {
    app_char sql[512];
    to_app(c->sql, sql);
    r = SQLPrepareW(st, (SQLWCHAR*)sql, SQL_NTS);
    if (SQL_SUCCEEDED(r)) r = SQLExecute(st);
  } else if (skipped) {
    /* The results are left unread: the call that passes over them meets
       the refused message. */
    r = exec_text(st, c->sql);
    CHECK(SQL_SUCCEEDED(r), "%s: the execution answered %d", c->name, r);
    if (c->kind == K_TOOLARGE_CLOSE)
      r = SQLCloseCursor(st);
    else
      while (SQL_SUCCEEDED(r)) r = SQLMoreResults(st);
  } else {
    r = exec_text(st, c->sql);
  }
  if (oversized && !skipped) {
    /* Every row of every result, until a call fails. */
    while (SQL_SUCCEEDED(r)) {
      SQLSMALLINT columns = 0;
      SQLNumResultCols(st, &columns);
      if (columns > 0)
        while (SQL_SUCCEEDED(r = SQLFetch(st))) {
        }
      if (columns == 0 || r == SQL_NO_DATA) r = SQLMoreResults(st);
    }
  }
  end = now_s();
  cancel.stop = 1;
  if (cancelling) pthread_join(thread, NULL);
  first_diag(SQL_HANDLE_STMT, st, state, &native, message, sizeof message);
  const double from = cancel.first != 0 ? cancel.first : start;
  printf("%-40s %d %s %d after %.2f s: %s\n", c->name, r, state, (int)native, end - from, message);

  switch (c->kind) {
    case K_CANCEL_ARRAY:
    case K_CANCEL_PREPARE:
      CHECK(cancel.first != 0, "%s: the call ended before the first cancel", c->name);
      CHECK(end - from <= CANCEL_LIMIT + SLACK, "%s: the call ended %.2f s after the first cancel", c->name,
            end - from);
      CHECK(r == SQL_ERROR && strcmp(state, "08S01") == 0, "%s: the call answered %d %s", c->name, r, state);
      check_connection_dead(dbc, c->name);
      break;
    case K_BROKEN_ARRAY:
      CHECK(r == SQL_ERROR && (strcmp(state, "08S01") == 0 || native == 2027), "%s: the array answered %d %s %d",
            c->name, r, state, (int)native);
      for (int i = 0; i < SETS; ++i)
        CHECK(statuses[i] == SQL_PARAM_ERROR, "%s: set %d reported %u", c->name, i + 1, (unsigned)statuses[i]);
      check_connection_dead(dbc, c->name);
      break;
    case K_CLOSE_ENDLESS:
      CHECK(end - from <= 0.1 + CANCEL_LIMIT + SLACK, "%s: closing took %.2f s", c->name, end - from);
      check_connection_dead(dbc, c->name);
      break;
    case K_TOOLARGE_DIRECT:
    case K_TOOLARGE_PREPARED:
    case K_TOOLARGE_ARRAY:
    case K_TOOLARGE_CLOSE:
    case K_TOOLARGE_MORE:
      /* The message past the client's limit ends the connection. */
      CHECK(r == SQL_ERROR && strcmp(state, "08S01") == 0, "%s: the results ended with %d %s %d", c->name, r, state,
            (int)native);
      /* The first set executed (its rows broke as they were read); no set
         after it is reported done. */
      if (c->kind == K_TOOLARGE_ARRAY)
        for (int i = 1; i < SETS; ++i)
          CHECK(statuses[i] != SQL_PARAM_SUCCESS && statuses[i] != SQL_PARAM_SUCCESS_WITH_INFO,
                "%s: set %d reported done (%u)", c->name, i + 1, (unsigned)statuses[i]);
      check_connection_dead(dbc, c->name);
      break;
    case K_TUNNEL: break;
  }
  alarm(0);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
}

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "usage: dm_answers <manager> [<case number>]\n");
    return 2;
  }
  setvbuf(stdout, NULL, _IOLBF, 0);
  signal(SIGALRM, on_alarm);
  static const struct answer_case cases[] = {
      {"UPDATE array withheld, cancelled", K_CANCEL_ARRAY, "UPDATE /*withhold*/ answers_t SET v = v + 1 WHERE id = ?"},
      {"prepare withheld, cancelled", K_CANCEL_PREPARE, "SELECT /*withhold*/ id FROM answers_t WHERE id > ?"},
      {"UPDATE array, broken OK", K_BROKEN_ARRAY, "UPDATE /*brokenok*/ answers_t SET v = v + 1 WHERE id = ?"},
      {"UPDATE array, result set for OK", K_BROKEN_ARRAY, "UPDATE /*setforok*/ answers_t SET v = v + 1 WHERE id = ?"},
      {"endless rows, cursor closed", K_CLOSE_ENDLESS, "SELECT /*endless*/ id FROM answers_t"},
      {"oversized row, CALL's second result", K_TOOLARGE_DIRECT, "CALL answers_p(4)"},
      {"oversized row, prepared CALL", K_TOOLARGE_PREPARED, "{CALL answers_p(?)}"},
      {"oversized row, SELECT array", K_TOOLARGE_ARRAY,
       "SELECT id, CONCAT('big', 'row') FROM answers_t WHERE id = ?"},
      {"oversized row passed over, cursor closed", K_TOOLARGE_CLOSE, "CALL answers_p(5)"},
      {"oversized row passed over, SQLMoreResults", K_TOOLARGE_MORE,
       "SELECT 1 AS a; SELECT CONCAT('big', 'row') AS c; SET @a = 1"},
      {"HTTP tunnel, silent web server", K_TUNNEL, "OMBRIX_SILENT_WEB_PORT"},
      {"HTTP tunnel, trickling web server", K_TUNNEL, "OMBRIX_TRICKLE_WEB_PORT"},
  };
  SQLHENV envh = NULL;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &envh);
  SQLSetEnvAttr(envh, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    if (argc == 2 || (size_t)atoi(argv[2]) == i + 1) run_case(envh, &cases[i]);
  SQLFreeHandle(SQL_HANDLE_ENV, envh);
  if (g_failures) {
    fprintf(stderr, "%d failures\n", g_failures);
    return 1;
  }
  printf("dm_answers through %s: all cases passed\n", argv[1]);
  return 0;
}
