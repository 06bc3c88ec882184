/* What the connection-table programs (dm_tls.c, dm_ssh.c) share: values of the
   harness's environment, one value read by a query, and a connect that keeps
   the first diagnostic record. Include after sql.h and sqlext.h. */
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

#endif
