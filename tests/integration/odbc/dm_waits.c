/* The waits for the answers of an UPDATE array (a text of statements whose
   answers the driver takes several at a time over plain TCP, leaving the
   socket's receive low-water mark where the last such wait set it), through
   a driver manager (unixODBC or iODBC, chosen at link time), and what
   follows them on the same connection and on a second statement of it: a
   one-byte answer, a long value read in pieces, 100,000 rows read slowly, a
   CALL's results through SQLMoreResults. Each must give the server's own
   answer well within its bound: a read left waking for more bytes than come
   waits out the 30 s read limit and loses the connection. The arrays: one
   whose set 500 breaks a unique key (its error ends the text: the sets
   before it done, the rest unused, as the table says, and no wait for the
   answers that never come); arrays of 2,000 and 4,000 sets on one
   connection while other connections of the process connect, run an array
   or a query and disconnect, on the same thread and on another (each
   socket's mark is its own).
   Usage: dm_waits <connection string> <manager> [<extra keys>]
   (OMBRIX_WAITS_ONLY=dup,others runs the cases named). */
#include <pthread.h>
#include <signal.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "app_strings.h"

#define ROWS 5000
/* A follow-up that takes longer than this waited for bytes that never came. */
#define FOLLOW_LIMIT 10.0
/* A case that takes longer than this hangs. */
#define CASE_LIMIT 120

static char g_connstr[4096];
static const char* volatile g_current = "";

static double now_s(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

static void sleep_ms(int ms) {
  struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

static void on_alarm(int sig) {
  (void)sig;
  static char text[200];
  const int n = snprintf(text, sizeof text, "FAIL: %s did not finish within %d s\n", g_current, CASE_LIMIT);
  if (write(2, text, (size_t)n) < 0) _exit(3);
  _exit(1);
}

static void begin_case(const char* name) {
  g_current = name;
  printf("-- %s\n", name);
  fflush(stdout);
  alarm(CASE_LIMIT);
}

static void diag(SQLSMALLINT type, SQLHANDLE h, char state[8], SQLINTEGER* native, char* msg, size_t cap) {
  app_char s[8], m[1024];
  SQLSMALLINT len = 0;
  state[0] = msg[0] = 0;
  *native = 0;
  if (SQLGetDiagRecW(type, h, 1, (SQLWCHAR*)s, native, (SQLWCHAR*)m, 1024, &len) == SQL_SUCCESS) {
    from_app(s, state, 8);
    from_app(m, msg, cap);
  }
}

/* The manager's name after the test's table and procedure names (w_t,
   w_results), so that the runs through both managers never share them. */
static char g_suffix[32];

static void expand(const char* sql, app_char* out) {
  char text[4096];
  size_t n = 0;
  for (const char* p = sql; *p && n + 40 < sizeof text;) {
    const size_t word = strncmp(p, "w_results", 9) == 0 ? 9 : strncmp(p, "w_t", 3) == 0 ? 3 : 0;
    if (word && (p == sql || p[-1] == ' ') && (p[word] == ' ' || p[word] == '(' || p[word] == 0)) {
      n += (size_t)snprintf(text + n, sizeof text - n, "%.*s_%s", (int)word, p, g_suffix);
      p += word;
    } else {
      text[n++] = *p++;
    }
  }
  text[n] = 0;
  to_app(text, out);
}

static SQLRETURN run(SQLHSTMT st, const char* sql) {
  static __thread app_char text[4096];
  expand(sql, text);
  SQLFreeStmt(st, SQL_CLOSE);
  return SQLExecDirectW(st, (SQLWCHAR*)text, SQL_NTS);
}

/* Runs a statement that must succeed. */
static int ok(SQLHSTMT st, const char* sql) {
  const SQLRETURN r = run(st, sql);
  if (!SQL_SUCCEEDED(r)) {
    char state[8], msg[1024];
    SQLINTEGER native;
    diag(SQL_HANDLE_STMT, st, state, &native, msg, sizeof msg);
    CHECK(0, "%s: '%s' answered %d: %s %s", g_current, sql, r, state, msg);
    return 0;
  }
  SQLFreeStmt(st, SQL_CLOSE);
  return 1;
}

/* The first column of the first row as a number (-1 on failure). */
static long long number(SQLHSTMT st, const char* sql) {
  long long v = -1;
  SQLLEN ind = 0;
  if (SQL_SUCCEEDED(run(st, sql)) && SQL_SUCCEEDED(SQLFetch(st)) &&
      SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_SBIGINT, &v, 0, &ind)) && ind != SQL_NULL_DATA) {
  } else {
    char state[8], msg[1024];
    SQLINTEGER native;
    diag(SQL_HANDLE_STMT, st, state, &native, msg, sizeof msg);
    CHECK(0, "%s: '%s' gave no number: %s %s", g_current, sql, state, msg);
    v = -1;
  }
  SQLFreeStmt(st, SQL_CLOSE);
  return v;
}

static SQLHDBC connect_dbc(SQLHENV env) {
  SQLHDBC dbc = NULL;
  static __thread app_char text[4096];
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  to_app(g_connstr, text);
  const SQLRETURN r = SQLDriverConnectW(dbc, NULL, (SQLWCHAR*)text, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(r)) {
    char state[8], msg[1024];
    SQLINTEGER native;
    diag(SQL_HANDLE_DBC, dbc, state, &native, msg, sizeof msg);
    fprintf(stderr, "FAIL: connect answered %d: %s %s\n", r, state, msg);
    exit(1);
  }
  return dbc;
}

static SQLHSTMT new_stmt(SQLHDBC dbc) {
  SQLHSTMT st = NULL;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  return st;
}

/* ---- the follow-ups: each must answer as the server does, in time */

static void one_byte(SQLHSTMT st, const char* where) {
  char sql[64];
  const int k = (int)(now_s() * 1000) % 10;
  snprintf(sql, sizeof sql, "SELECT %d", k);
  const long long v = number(st, sql);
  CHECK(v == k, "%s: one-byte answer on %s: %lld, not %d", g_current, where, v, k);
}

static void long_value(SQLHSTMT st, const char* where) {
  /* 300,000 bytes: 'ab' repeated, read 997 bytes at a time. */
  if (!SQL_SUCCEEDED(run(st, "SELECT REPEAT('ab', 150000)")) || !SQL_SUCCEEDED(SQLFetch(st))) {
    CHECK(0, "%s: the long value on %s was not read", g_current, where);
    SQLFreeStmt(st, SQL_CLOSE);
    return;
  }
  char piece[998];
  SQLLEN ind = 0;
  long total = 0, wrong = 0;
  for (;;) {
    const SQLRETURN r = SQLGetData(st, 1, SQL_C_CHAR, piece, sizeof piece, &ind);
    if (r == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(r)) {
      CHECK(0, "%s: SQLGetData of the long value on %s answered %d", g_current, where, r);
      break;
    }
    const long n = (long)strlen(piece);
    for (long i = 0; i < n; ++i)
      if (piece[i] != ((total + i) % 2 ? 'b' : 'a')) ++wrong;
    total += n;
    if (r == SQL_SUCCESS) break;
  }
  CHECK(total == 300000 && wrong == 0, "%s: the long value on %s: %ld bytes, %ld wrong", g_current, where, total,
        wrong);
  SQLFreeStmt(st, SQL_CLOSE);
}

static void many_rows(SQLHSTMT st, const char* where) {
  if (!SQL_SUCCEEDED(run(st, "SELECT seq FROM seq_1_to_100000"))) {
    CHECK(0, "%s: the 100,000 rows on %s were not read", g_current, where);
    return;
  }
  long long sum = 0, count = 0, v = 0;
  SQLLEN ind = 0;
  SQLBindCol(st, 1, SQL_C_SBIGINT, &v, 0, &ind);
  while (SQL_SUCCEEDED(SQLFetch(st))) {
    sum += v;
    /* Slowly: the server's rows pile up on the socket meanwhile. */
    if (++count % 20000 == 0) sleep_ms(100);
  }
  SQLFreeStmt(st, SQL_UNBIND);
  SQLFreeStmt(st, SQL_CLOSE);
  CHECK(count == 100000 && sum == 5000050000LL, "%s: the rows on %s: %lld, sum %lld", g_current, where, count, sum);
}

static void call_results(SQLHSTMT st, const char* where) {
  if (!SQL_SUCCEEDED(run(st, "CALL w_results()"))) {
    char state[8], msg[1024];
    SQLINTEGER native;
    diag(SQL_HANDLE_STMT, st, state, &native, msg, sizeof msg);
    CHECK(0, "%s: CALL on %s failed: %s %s", g_current, where, state, msg);
    SQLFreeStmt(st, SQL_CLOSE);
    return;
  }
  long long seen[3] = {0, 0, 0};
  int result = 0;
  SQLRETURN r;
  do {
    SQLSMALLINT cols = 0;
    SQLNumResultCols(st, &cols);
    if (cols > 0 && result < 3) {
      long long v = 0;
      SQLLEN ind = 0;
      while (SQL_SUCCEEDED(SQLFetch(st)))
        if (SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_SBIGINT, &v, 0, &ind))) seen[result] += v;
      ++result;
    }
    r = SQLMoreResults(st);
  } while (SQL_SUCCEEDED(r));
  CHECK(r == SQL_NO_DATA, "%s: SQLMoreResults of the CALL on %s answered %d", g_current, where, r);
  CHECK(result == 3 && seen[0] == 1 && seen[1] == 5 && seen[2] == 5050, "%s: the CALL on %s gave %d results: %lld %lld %lld",
        g_current, where, result, seen[0], seen[1], seen[2]);
  SQLFreeStmt(st, SQL_CLOSE);
}

/* Every follow-up, on the statement and on a second one of its connection. */
static void follow_ups(SQLHDBC dbc, SQLHSTMT st) {
  SQLHSTMT other = new_stmt(dbc);
  struct {
    const char* name;
    void (*fn)(SQLHSTMT, const char*);
  } steps[] = {{"one-byte answer", one_byte}, {"long value", long_value}, {"rows", many_rows}, {"CALL", call_results}};
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
    for (int second = 0; second < 2; ++second) {
      const double t0 = now_s();
      steps[i].fn(second ? other : st, second ? "a second statement" : "the statement");
      const double took = now_s() - t0;
      CHECK(took < FOLLOW_LIMIT, "%s: %s on %s took %.1f s", g_current, steps[i].name,
            second ? "a second statement" : "the statement", took);
    }
  }
  SQLFreeHandle(SQL_HANDLE_STMT, other);
}

/* ---- the arrays */

static SQLINTEGER g_a[ROWS], g_b[ROWS];
static SQLUSMALLINT g_status[ROWS];
static SQLULEN g_processed;

/* An array of n sets of Sql (two integer markers, taken from a and b). */
static SQLRETURN run_array(SQLHSTMT st, const char* sql, int n) {
  static app_char text[512];
  expand(sql, text);
  SQLFreeStmt(st, SQL_CLOSE);
  SQLFreeStmt(st, SQL_RESET_PARAMS);
  for (int i = 0; i < n; ++i) g_status[i] = 0xEEEE;
  g_processed = 0;
  SQLSetStmtAttr(st, SQL_ATTR_PARAM_BIND_TYPE, (SQLPOINTER)SQL_PARAM_BIND_BY_COLUMN, 0);
  SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(SQLULEN)n, 0);
  SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, g_status, 0);
  SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &g_processed, 0);
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, g_a, 0, NULL);
  SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, g_b, 0, NULL);
  const SQLRETURN r = SQLExecDirectW(st, (SQLWCHAR*)text, SQL_NTS);
  return r;
}

static void single_sets(SQLHSTMT st) {
  SQLFreeStmt(st, SQL_CLOSE);
  SQLFreeStmt(st, SQL_RESET_PARAMS);
  SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0);
  SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, NULL, 0);
  SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, NULL, 0);
}

static void reset_table(SQLHSTMT st) { ok(st, "UPDATE w_t SET v = 0, u = id"); }

/* An UPDATE array of n sets adding 1..n to rows 1..n; checked on the server. */
static void plain_array(SQLHDBC dbc, SQLHSTMT st, int n) {
  SQLHSTMT check = new_stmt(dbc);
  reset_table(check);
  for (int i = 0; i < n; ++i) {
    g_a[i] = i + 1;
    g_b[i] = i + 1;
  }
  const double t0 = now_s();
  const SQLRETURN r = run_array(st, "UPDATE w_t SET v = v + ? WHERE id = ?", n);
  const double took = now_s() - t0;
  char state[8] = "", msg[1024] = "";
  SQLINTEGER native = 0;
  if (!SQL_SUCCEEDED(r)) diag(SQL_HANDLE_STMT, st, state, &native, msg, sizeof msg);
  CHECK(r == SQL_SUCCESS, "%s: the array of %d answered %d: %s %s", g_current, n, r, state, msg);
  int done = 0;
  for (int i = 0; i < n; ++i) done += g_status[i] == SQL_PARAM_SUCCESS;
  CHECK(done == n && (int)g_processed == n, "%s: %d of %d sets done, %d processed", g_current, done, n,
        (int)g_processed);
  single_sets(st);
  const long long sum = number(check, "SELECT SUM(v) FROM w_t");
  CHECK(sum == (long long)n * (n + 1) / 2, "%s: the table's sum %lld after %d sets", g_current, sum, n);
  printf("   array of %d: %.2f s\n", n, took);
  SQLFreeHandle(SQL_HANDLE_STMT, check);
}

/* ---- other connections of the process */

struct other_conn {
  SQLHENV env;
  volatile int stop;
  int rounds;
};

static void* other_connections(void* p) {
  struct other_conn* o = p;
  while (!o->stop) {
    SQLHDBC dbc = connect_dbc(o->env);
    SQLHSTMT st = new_stmt(dbc);
    const long long v = number(st, "SELECT 7");
    CHECK(v == 7, "another thread's connection read %lld", v);
    const long long c = number(st, "SELECT COUNT(*) FROM seq_1_to_3000");
    CHECK(c == 3000, "another thread's connection counted %lld", c);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    ++o->rounds;
    sleep_ms(5);
  }
  return NULL;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: dm_waits <connection string> <manager> [<extra keys>]\n");
    return 2;
  }
  snprintf(g_connstr, sizeof g_connstr, "%s%s", argv[1], argc > 3 ? argv[3] : "");
  snprintf(g_suffix, sizeof g_suffix, "%s", argv[2]);
  const char* only = getenv("OMBRIX_WAITS_ONLY");
  setvbuf(stdout, NULL, _IOLBF, 0);
  signal(SIGALRM, on_alarm);

  SQLHENV env = NULL;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  SQLHDBC dbc = connect_dbc(env);
  SQLHSTMT st = new_stmt(dbc);

  begin_case("setup");
  ok(st, "DROP TABLE IF EXISTS w_t");
  ok(st, "CREATE TABLE w_t (id INT PRIMARY KEY, v INT NOT NULL, u INT NOT NULL, UNIQUE KEY (u)) ENGINE=InnoDB");
  ok(st, "INSERT INTO w_t SELECT seq, 0, seq FROM seq_1_to_5000");
  ok(st, "DROP PROCEDURE IF EXISTS w_results");
  ok(st, "CREATE PROCEDURE w_results() BEGIN SELECT 1; SELECT 2 UNION ALL SELECT 3; "
         "SELECT seq FROM seq_1_to_100; END");

#define WANT(name) (only == NULL || strstr(only, name) != NULL)

  if (WANT("dup")) {
    begin_case("an array whose set 500 breaks a unique key");
    SQLHSTMT check = new_stmt(dbc);
    reset_table(check);
    /* Row i gets u = 100000 + i, but set 500 gives row 500 the u of row 4999. */
    for (int i = 0; i < 2000; ++i) {
      g_a[i] = 100000 + i + 1;
      g_b[i] = i + 1;
    }
    g_a[499] = 4999;
    const double t0 = now_s();
    const SQLRETURN r = run_array(st, "UPDATE w_t SET u = ? WHERE id = ?", 2000);
    const double took = now_s() - t0;
    CHECK(took < FOLLOW_LIMIT, "%s: the array took %.1f s", g_current, took);
    char state[8] = "", msg[1024] = "";
    SQLINTEGER native = 0;
    diag(SQL_HANDLE_STMT, st, state, &native, msg, sizeof msg);
    CHECK(r == SQL_SUCCESS_WITH_INFO || r == SQL_ERROR, "%s: answered %d", g_current, r);
    CHECK(strcmp(state, "23000") == 0 && native == 1062, "%s: diagnostic %s %d %s", g_current, state, (int)native,
          msg);
    int bad = 0;
    for (int i = 0; i < 2000; ++i) {
      const SQLUSMALLINT want = i < 499 ? SQL_PARAM_SUCCESS : i == 499 ? SQL_PARAM_ERROR : SQL_PARAM_UNUSED;
      if (g_status[i] != want && bad++ < 3) CHECK(0, "%s: set %d has status %d", g_current, i + 1, g_status[i]);
    }
    single_sets(st);
    const long long moved = number(check, "SELECT COUNT(*) FROM w_t WHERE u > 100000");
    CHECK(moved == 499, "%s: %lld rows changed, not 499", g_current, moved);
    SQLFreeHandle(SQL_HANDLE_STMT, check);
    follow_ups(dbc, st);
    plain_array(dbc, st, 1000);
  }

  if (WANT("others")) {
    begin_case("arrays while other connections of the process come and go");
    /* The same thread: a connection opened and closed between the steps. */
    for (int round = 0; round < 3; ++round) {
      plain_array(dbc, st, 2000);
      SQLHDBC other = connect_dbc(env);
      SQLHSTMT ost = new_stmt(other);
      one_byte(ost, "another connection");
      SQLFreeHandle(SQL_HANDLE_STMT, ost);
      SQLDisconnect(other);
      SQLFreeHandle(SQL_HANDLE_DBC, other);
      one_byte(st, "the statement");
      SQLHDBC next = connect_dbc(env);
      SQLHSTMT nst = new_stmt(next);
      plain_array(next, nst, 2000);
      SQLFreeHandle(SQL_HANDLE_STMT, nst);
      SQLDisconnect(next);
      SQLFreeHandle(SQL_HANDLE_DBC, next);
      follow_ups(dbc, st);
    }
    /* Another thread. */
    struct other_conn o = {env, 0, 0};
    pthread_t t;
    pthread_create(&t, NULL, other_connections, &o);
    for (int round = 0; round < 4; ++round) {
      plain_array(dbc, st, 4000);
      follow_ups(dbc, st);
    }
    o.stop = 1;
    pthread_join(t, NULL);
    printf("   the other thread connected %d times\n", o.rounds);
  }

  alarm(0);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  st = new_stmt(dbc);
  run(st, "DROP TABLE IF EXISTS w_t");
  run(st, "DROP PROCEDURE IF EXISTS w_results");
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  if (g_failures) {
    fprintf(stderr, "%d failure(s) through %s\n", g_failures, argv[2]);
    return 1;
  }
  printf("dm_waits through %s: all passed\n", argv[2]);
  return 0;
}
