/* Handles of the driver-manager programs that use more than one connection:
   a statement handle on a given connection and the first diagnostic record
   as text. Include after sql.h and sqlext.h. */
#ifndef OMBRIX_TEST_DM_HANDLES_H
#define OMBRIX_TEST_DM_HANDLES_H

#include <stdlib.h>

#include "app_strings.h"

/* A statement handle on dbc; the program ends when there is none. */
static inline SQLHSTMT new_stmt_on(SQLHDBC dbc) {
  SQLHSTMT st = SQL_NULL_HSTMT;
  if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st) != SQL_SUCCESS) {
    fprintf(stderr, "no statement handle\n");
    exit(1);
  }
  return st;
}

/* The first diagnostic record: "STATE native message". */
static inline void diag(SQLSMALLINT type, SQLHANDLE h, char* out, size_t n) {
  app_char s[8], msg[512];
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  char state[8] = "", text[512] = "";
  if (SQLGetDiagRecW(type, h, 1, (SQLWCHAR*)s, &native, (SQLWCHAR*)msg, 512, &len) == SQL_SUCCESS) {
    from_app(s, state, sizeof state);
    from_app(msg, text, sizeof text);
  }
  snprintf(out, n, "%s %d %s", state, (int)native, text);
}

#endif
