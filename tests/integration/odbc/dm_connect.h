/* What the connection-table programs (dm_tls.c, dm_ssh.c, dm_http.c) share:
   values of the harness's environment, one value read by a query, a connect
   that keeps the first diagnostic record and one checked case of a table.
   Include after sql.h and sqlext.h. */
#ifndef OMBRIX_TEST_DM_CONNECT_H
#define OMBRIX_TEST_DM_CONNECT_H

#include <stdlib.h>

#include "app_strings.h"

static const char* env(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

/* The first column of the first row as text ("" when the query fails). */
static void query_value(SQLHDBC dbc, const char* query, char* out, size_t n) {
  SQLHSTMT st = NULL;
  app_char sql[512], value[128];
  SQLLEN ind = 0;
  out[0] = 0;
  to_app(query, sql);
  if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st) != SQL_SUCCESS) return;
  if (SQLExecDirectW(st, (SQLWCHAR*)sql, SQL_NTS) == SQL_SUCCESS && SQLFetch(st) == SQL_SUCCESS &&
      SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_WCHAR, value, sizeof value, &ind)) && ind > 0)
    from_app(value, out, n);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* SQLDriverConnectW with the text on a new handle of envh (*dbc); on failure
   the first diagnostic's state, native code and message. */
static SQLRETURN connect_text(SQLHENV envh, const char* text, SQLHDBC* dbc, char state[8], SQLINTEGER* native,
                              char* msg, size_t msg_size) {
  static app_char in[8192];
  to_app(text, in);
  *dbc = NULL;
  state[0] = 0;
  msg[0] = 0;
  *native = 0;
  SQLAllocHandle(SQL_HANDLE_DBC, envh, dbc);
  SQLRETURN r = SQLDriverConnectW(*dbc, NULL, (SQLWCHAR*)in, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(r)) {
    app_char st[8], m[1024];
    SQLSMALLINT len = 0;
    if (SQLGetDiagRecW(SQL_HANDLE_DBC, *dbc, 1, (SQLWCHAR*)st, native, (SQLWCHAR*)m, 1024, &len) == SQL_SUCCESS) {
      from_app(st, state, 8);
      from_app(m, msg, msg_size);
    }
  }
  return r;
}

/* One case of a connection table: connects with the text and, when error is
   NULL, reads SELECT 6*7 and the session's TLS version (TLSv1.2 with tls,
   else none); otherwise the connect must fail with error in its message. */
static inline void connect_case(SQLHENV envh, const char* text, const char* name, int tls, const char* error) {
  SQLHDBC dbc = NULL;
  char state[8], msg[2048];
  SQLINTEGER native = 0;
  SQLRETURN r = connect_text(envh, text, &dbc, state, &native, msg, sizeof msg);
  if (error == NULL) {
    CHECK(SQL_SUCCEEDED(r), "%s: connect answered %d: %s %s", name, r, state, msg);
    if (SQL_SUCCEEDED(r)) {
      char answer[64], version[64] = "";
      query_value(dbc, "SELECT 6*7", answer, sizeof answer);
      CHECK(strcmp(answer, "42") == 0, "%s: SELECT 6*7 gave '%s'", name, answer);
      query_value(dbc,
                  "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = "
                  "'SSL_VERSION'",
                  version, sizeof version);
      CHECK(strcmp(version, tls ? "TLSv1.2" : "") == 0, "%s: TLS version '%s'", name, version);
      printf("%-28s connected %s\n", name, version);
      SQLDisconnect(dbc);
    }
  } else {
    printf("%-28s refused: %d %s %s\n", name, (int)native, state, msg);
    CHECK(r == SQL_ERROR, "%s: connect answered %d", name, r);
    /* Several texts the message must hold are separated by tabs. */
    for (const char* part = error; *part;) {
      const char* tab = strchr(part, '\t');
      const size_t n = tab ? (size_t)(tab - part) : strlen(part);
      char want[512];
      snprintf(want, sizeof want, "%.*s", (int)n, part);
      CHECK(strstr(msg, want) != NULL, "%s: the message lacks '%s'", name, want);
      part += n + (tab ? 1 : 0);
    }
  }
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
}

#endif
