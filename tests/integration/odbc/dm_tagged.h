/* What the programs whose tables carry a tag (dm_apps.c, dm_values.c,
   dm_setpos.c) share: the connection, statement handles, the statement text with "@"
   replaced by the tag, the first diagnostic record, statements that must
   succeed and one value read as text. Include after sql.h and sqlext.h. */
#ifndef OMBRIX_TEST_DM_TAGGED_H
#define OMBRIX_TEST_DM_TAGGED_H

#include <stdlib.h>

#include "dm_handles.h"

static SQLHDBC g_dbc = SQL_NULL_HDBC;
static char g_tag[32];

/* ---- small helpers ---- */

static SQLHSTMT new_stmt(void) { return new_stmt_on(g_dbc); }

/* The statement's text with "@" replaced by the tag. */
static void tagged(const char* sql, char* out, size_t n) {
  size_t o = 0;
  for (const char* p = sql; *p && o + 40 < n; ++p) {
    if (*p == '@') {
      o += (size_t)snprintf(out + o, n - o, "%s", g_tag);
    } else {
      out[o++] = *p;
    }
  }
  out[o] = 0;
}

static SQLRETURN exec_on(SQLHSTMT st, const char* sql) {
  static app_char text[4096];
  char t[2048];
  tagged(sql, t, sizeof t);
  to_app(t, text);
  return SQLExecDirectW(st, (SQLWCHAR*)text, SQL_NTS);
}

/* SQLPrepare of a statement ("@" replaced by the tag); inline, as not every
   program prepares. */
static inline SQLRETURN prepare_on(SQLHSTMT st, const char* sql) {
  static app_char text[4096];
  char t[2048];
  tagged(sql, t, sizeof t);
  to_app(t, text);
  return SQLPrepareW(st, (SQLWCHAR*)text, SQL_NTS);
}

/* The first diagnostic record of a statement: state and native error. */
static void first_diag(SQLHSTMT st, char state[8], SQLINTEGER* native) {
  app_char s[8], msg[512];
  SQLSMALLINT len = 0;
  state[0] = 0;
  *native = 0;
  if (SQLGetDiagRecW(SQL_HANDLE_STMT, st, 1, (SQLWCHAR*)s, native, (SQLWCHAR*)msg, 512, &len) == SQL_SUCCESS)
    from_app(s, state, 8);
}

/* Runs a statement on st, which must succeed; st is freed. */
static void run_sql_in(SQLHSTMT st, const char* sql) {
  SQLRETURN r = exec_on(st, sql);
  if (!SQL_SUCCEEDED(r)) {
    char state[8];
    SQLINTEGER native;
    first_diag(st, state, &native);
    CHECK(0, "'%s' answered %d %s %d", sql, (int)r, state, (int)native);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

static void run_sql(const char* sql) { run_sql_in(new_stmt(), sql); }

/* Runs a statement on another connection, which must succeed; inline, as
   not every program has one. */
static inline void run_sql_on(SQLHDBC dbc, const char* sql) { run_sql_in(new_stmt_on(dbc), sql); }

/* The first column of the first row of a query run on st, as text ("none"
   without a row, "NULL"); st is freed. */
static void query_text_on(SQLHSTMT st, const char* sql, char* out, size_t n) {
  SQLLEN ind = 0;
  snprintf(out, n, "none");
  if (SQL_SUCCEEDED(exec_on(st, sql)) && SQLFetch(st) == SQL_SUCCESS) {
    char v[1024] = "";
    SQLGetData(st, 1, SQL_C_CHAR, v, sizeof v, &ind);
    snprintf(out, n, "%s", ind == SQL_NULL_DATA ? "NULL" : v);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* The first column of the first row as text ("none" without a row, "NULL"). */
static void query_text(const char* sql, char* out, size_t n) { query_text_on(new_stmt(), sql, out, n); }

/* A parameter array of sets sets on st, its status array and processed
   count in the application's buffers. */
static inline void use_param_array(SQLHSTMT st, SQLULEN sets, SQLUSMALLINT* status, SQLULEN* processed) {
  SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)sets, 0);
  SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
  SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, processed, 0);
}

/* The start of a program of tagged tables ("<name> <connection string>
   <tag>"): the tag, an ODBC 3 environment (*env) and g_dbc connected.
   Answers 0, or the program's exit code when it cannot start. */
static inline int tagged_connect(int argc, char** argv, const char* name, SQLHENV* env) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s <connection string> <tag>\n", name);
    return 2;
  }
  snprintf(g_tag, sizeof g_tag, "%s", argv[2]);
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, env);
  SQLSetEnvAttr(*env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  SQLAllocHandle(SQL_HANDLE_DBC, *env, &g_dbc);
  static app_char conn[4096];
  to_app(argv[1], conn);
  SQLRETURN r = SQLDriverConnectW(g_dbc, NULL, (SQLWCHAR*)conn, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(r)) {
    fprintf(stderr, "connect failed: %d\n", (int)r);
    return 1;
  }
  return 0;
}

#endif
