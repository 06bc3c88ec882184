/* Catalog answers whole and true, through a driver manager (unixODBC or
   iODBC, chosen at link time) against the harness's MariaDB, as a user of
   its own (dmc_<tag>, made by run_live.sh with root) who may read
   mysql.tables_priv and holds different grants on two databases whose names
   differ only in letter case (dmcat_<tag> and DMCAT_<tag>, each with a table
   `a.b` of other columns):
   - the application's own sql_select_limit (SET, @@session., inside a
     batch) cuts no catalog answer: the catalog list and the tables of a
     database (by name, by pattern, the current one) are as many rows as
     without the limit, and the limit is the application's again afterwards;
   - SQLColumnPrivileges answers the grants on the database asked for, each
     row naming that database, and none of the other database's;
   - SQLTablePrivileges answers one privilege a row, the grants of the
     database asked for only, no row for a grant on columns only, and the
     same under sql_mode PAD_CHAR_TO_FULL_LENGTH, ANSI and ORACLE;
   - SQL_ATTR_CURRENT_CATALOG is empty once the session's database is
     dropped.
   Usage: dm_catalogs <connection string without user> <password> <tag> */
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>

#include "dm_handles.h"

static SQLHENV g_env = SQL_NULL_HENV;
static char g_tag[32];

static void run(SQLHDBC dbc, const char* sql) {
  app_char text[1024];
  SQLHSTMT st = new_stmt_on(dbc);
  to_app(sql, text);
  SQLRETURN r = SQLExecDirectW(st, (SQLWCHAR*)text, SQL_NTS);
  while (SQL_SUCCEEDED(r)) r = SQLMoreResults(st);
  if (r != SQL_NO_DATA) {
    char d[600];
    diag(SQL_HANDLE_STMT, st, d, sizeof d);
    CHECK(0, "'%s' answered %d: %s", sql, (int)r, d);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* Rows of the statement's result; with cols, each row's columns (numbers,
   "|" between them) appended to out, rows ended by ";", only rows whose
   column `filter_col` holds `filter` (0: every row). */
static int read_rows(SQLHSTMT st, const int* cols, int ncols, int filter_col, const char* filter, char* out,
                     size_t n) {
  int rows = 0;
  if (out) out[0] = 0;
  while (SQLFetch(st) == SQL_SUCCESS) {
    char row[512] = "";
    int keep = 1;
    if (filter_col) {
      app_char v[128];
      char s[128] = "";
      SQLLEN ind = 0;
      if (SQL_SUCCEEDED(SQLGetData(st, (SQLUSMALLINT)filter_col, SQL_C_WCHAR, v, sizeof v, &ind)) && ind >= 0)
        from_app(v, s, sizeof s);
      keep = strstr(s, filter) != NULL;
    }
    if (!keep) continue;
    ++rows;
    for (int i = 0; out && i < ncols; ++i) {
      app_char v[128];
      char s[128] = "";
      SQLLEN ind = 0;
      SQLRETURN r = SQLGetData(st, (SQLUSMALLINT)cols[i], SQL_C_WCHAR, v, sizeof v, &ind);
      if (SQL_SUCCEEDED(r) && ind >= 0) from_app(v, s, sizeof s);
      if (SQL_SUCCEEDED(r) && ind == SQL_NULL_DATA) snprintf(s, sizeof s, "NULL");
      if (i) strncat(row, "|", sizeof row - strlen(row) - 1);
      strncat(row, s, sizeof row - strlen(row) - 1);
    }
    if (out) {
      strncat(out, row, n - strlen(out) - 1);
      strncat(out, ";", n - strlen(out) - 1);
    }
  }
  return rows;
}

static SQLHDBC connect_as(const char* base, const char* user, const char* pass) {
  static char text[4200];
  static app_char in[4200];
  SQLHDBC dbc = SQL_NULL_HDBC;
  snprintf(text, sizeof text, "%s;UID=%s;PWD={%s}", base, user, pass);
  to_app(text, in);
  SQLAllocHandle(SQL_HANDLE_DBC, g_env, &dbc);
  SQLRETURN r = SQLDriverConnectW(dbc, NULL, (SQLWCHAR*)in, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(r)) {
    char d[600];
    diag(SQL_HANDLE_DBC, dbc, d, sizeof d);
    fprintf(stderr, "connect as %s failed: %s\n", user, d);
    exit(1);
  }
  return dbc;
}

/* ---- the session's select limit ---- */

enum { kAllCatalogs, kTablesByName, kTablesByPattern, kTablesOfCurrent };

/* Rows of one catalog call; -1 when it failed. */
static int tables_rows(SQLHDBC dbc, int which) {
  SQLHSTMT st = new_stmt_on(dbc);
  app_char cat[64], any[4], none[1] = {0};
  char name[64];
  SQLRETURN r;
  to_app("%", any);
  switch (which) {
    case kAllCatalogs:
      r = SQLTablesW(st, (SQLWCHAR*)any, SQL_NTS, (SQLWCHAR*)none, 0, (SQLWCHAR*)none, 0, NULL, 0);
      break;
    case kTablesByName:
      snprintf(name, sizeof name, "dmcat_%s", g_tag);
      to_app(name, cat);
      r = SQLTablesW(st, (SQLWCHAR*)cat, SQL_NTS, NULL, 0, (SQLWCHAR*)any, SQL_NTS, NULL, 0);
      break;
    case kTablesByPattern:
      snprintf(name, sizeof name, "dmcat\\_%s", g_tag);
      to_app(name, cat);
      r = SQLTablesW(st, (SQLWCHAR*)cat, SQL_NTS, NULL, 0, (SQLWCHAR*)any, SQL_NTS, NULL, 0);
      break;
    default:
      r = SQLTablesW(st, NULL, 0, NULL, 0, (SQLWCHAR*)any, SQL_NTS, NULL, 0);
      break;
  }
  int rows = -1;
  if (SQL_SUCCEEDED(r)) {
    rows = read_rows(st, NULL, 0, 0, NULL, NULL, 0);
  } else {
    char d[600];
    diag(SQL_HANDLE_STMT, st, d, sizeof d);
    CHECK(0, "SQLTables (%d) answered %d: %s", which, (int)r, d);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  return rows;
}

static void case_select_limit(SQLHDBC dbc) {
  static const char* const calls[] = {"the catalog list", "the tables of a database named",
                                      "the tables of a database pattern", "the tables of the current database"};
  static const char* const limits[] = {"SET sql_select_limit=3", "SET @@session.sql_select_limit=3",
                                       "SET @dmc_x=1; SET SESSION sql_select_limit=3; SET @dmc_y=2"};
  int whole[4];
  run(dbc, "SET sql_select_limit=DEFAULT");
  for (int c = 0; c < 4; ++c) {
    whole[c] = tables_rows(dbc, c);
    /* The fixture has more than three of each. */
    CHECK(whole[c] > 3, "%s: %d rows without a limit", calls[c], whole[c]);
  }
  for (size_t l = 0; l < sizeof limits / sizeof *limits; ++l) {
    run(dbc, limits[l]);
    for (int c = 0; c < 4; ++c) {
      int rows = tables_rows(dbc, c);
      CHECK(rows == whole[c], "after '%s': %s gave %d rows, %d without the limit", limits[l], calls[c], rows,
            whole[c]);
    }
    /* The application's limit stands again for its own statements. */
    SQLHSTMT st = new_stmt_on(dbc);
    app_char text[128];
    to_app("SELECT seq FROM seq_1_to_10", text);
    SQLRETURN r = SQLExecDirectW(st, (SQLWCHAR*)text, SQL_NTS);
    int rows = SQL_SUCCEEDED(r) ? read_rows(st, NULL, 0, 0, NULL, NULL, 0) : -1;
    CHECK(rows == 3, "after '%s' and the catalog calls a SELECT of 10 rows gave %d", limits[l], rows);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    run(dbc, "SET sql_select_limit=DEFAULT");
  }
  printf("%-44s %d catalogs, %d tables\n", "catalog answers under sql_select_limit=3:", whole[0], whole[1]);
}

/* ---- privileges ---- */

static void expect_rows(const char* what, const char* got, const char* want) {
  CHECK(strcmp(got, want) == 0, "%s:\n  got  %s\n  want %s", what, got, want);
  printf("%-44s %s\n", what, got);
}

static void column_privileges(SQLHDBC dbc, const char* catalog, char* out, size_t n) {
  SQLHSTMT st = new_stmt_on(dbc);
  app_char cat[64], table[8], column[4];
  char grantee[64];
  static const int cols[] = {1, 3, 4, 7};
  to_app(catalog, cat);
  to_app("a.b", table);
  to_app("%", column);
  snprintf(grantee, sizeof grantee, "dmc_%s", g_tag);
  SQLRETURN r = SQLColumnPrivilegesW(st, (SQLWCHAR*)cat, SQL_NTS, NULL, 0, (SQLWCHAR*)table, SQL_NTS,
                                     (SQLWCHAR*)column, SQL_NTS);
  out[0] = 0;
  if (SQL_SUCCEEDED(r)) {
    read_rows(st, cols, 4, 6, grantee, out, n);
  } else {
    char d[600];
    diag(SQL_HANDLE_STMT, st, d, sizeof d);
    CHECK(0, "SQLColumnPrivileges(%s) answered %d: %s", catalog, (int)r, d);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* The rows of SQLTablePrivileges for the user (TABLE_CAT, TABLE_NAME,
   PRIVILEGE, IS_GRANTABLE); *empty counts rows of any grantee without a
   privilege. */
static void table_privileges(SQLHDBC dbc, const char* catalog, const char* table_name, char* out, size_t n,
                             int* empty) {
  SQLHSTMT st = new_stmt_on(dbc);
  app_char cat[64], table[8];
  to_app(catalog, cat);
  to_app(table_name, table);
  SQLRETURN r = SQLTablePrivilegesW(st, (SQLWCHAR*)cat, SQL_NTS, NULL, 0, (SQLWCHAR*)table, SQL_NTS);
  out[0] = 0;
  *empty = 0;
  if (!SQL_SUCCEEDED(r)) {
    char d[600];
    diag(SQL_HANDLE_STMT, st, d, sizeof d);
    CHECK(0, "SQLTablePrivileges(%s, %s) answered %d: %s", catalog, table_name, (int)r, d);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return;
  }
  char grantee[64];
  snprintf(grantee, sizeof grantee, "dmc_%s", g_tag);
  while (SQLFetch(st) == SQL_SUCCESS) {
    char values[7][128];
    for (int c = 0; c < 7; ++c) {
      app_char v[128];
      SQLLEN ind = 0;
      values[c][0] = 0;
      if (SQL_SUCCEEDED(SQLGetData(st, (SQLUSMALLINT)(c + 1), SQL_C_WCHAR, v, sizeof v, &ind)) && ind >= 0)
        from_app(v, values[c], sizeof values[c]);
    }
    if (values[5][0] == 0) ++*empty;
    /* Implicit privileges are granted by "root"; the explicit grants name
       their grantor. */
    if (strcmp(values[4], grantee) != 0 || strcmp(values[3], "root") == 0) continue;
    char row[600];
    snprintf(row, sizeof row, "%s|%s|%s|%s;", values[0], values[2], values[5], values[6]);
    strncat(out, row, n - strlen(out) - 1);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

static void case_privileges(SQLHDBC dbc) {
  char lower[64], upper[64], got[2048], want[2048], what[128];
  snprintf(lower, sizeof lower, "dmcat_%s", g_tag);
  snprintf(upper, sizeof upper, "DMCAT_%s", g_tag);

  column_privileges(dbc, lower, got, sizeof got);
  snprintf(want, sizeof want, "%1$s|a.b|id|INSERT;%1$s|a.b|id|SELECT;%1$s|a.b|order|INSERT;%1$s|a.b|order|SELECT;",
           lower);
  expect_rows("SQLColumnPrivileges of dmcat:", got, want);
  column_privileges(dbc, upper, got, sizeof got);
  snprintf(want, sizeof want, "%1$s|a.b|id|SELECT;%1$s|a.b|id|UPDATE;%1$s|a.b|v|UPDATE;", upper);
  expect_rows("SQLColumnPrivileges of DMCAT:", got, want);

  static const char* const modes[] = {"", "PAD_CHAR_TO_FULL_LENGTH", "ANSI", "ORACLE"};
  for (size_t m = 0; m < sizeof modes / sizeof *modes; ++m) {
    char set[128];
    int empty = 0;
    snprintf(set, sizeof set, "SET SESSION sql_mode='%s'", modes[m]);
    run(dbc, set);
    table_privileges(dbc, lower, "a.b", got, sizeof got, &empty);
    snprintf(want, sizeof want, "%1$s|a.b|INSERT|NO;%1$s|a.b|SELECT|NO;", lower);
    snprintf(what, sizeof what, "SQLTablePrivileges of dmcat (mode '%s'):", modes[m]);
    expect_rows(what, got, want);
    CHECK(empty == 0, "%s %d rows without a privilege", what, empty);
    table_privileges(dbc, upper, "a.b", got, sizeof got, &empty);
    snprintf(want, sizeof want, "%s|a.b|UPDATE|NO;", upper);
    snprintf(what, sizeof what, "SQLTablePrivileges of DMCAT (mode '%s'):", modes[m]);
    expect_rows(what, got, want);
    CHECK(empty == 0, "%s %d rows without a privilege", what, empty);
    /* A grant on a column only is no privilege on the table. */
    table_privileges(dbc, lower, "c", got, sizeof got, &empty);
    snprintf(what, sizeof what, "SQLTablePrivileges of dmcat.c (mode '%s'):", modes[m]);
    expect_rows(what, got, "");
    CHECK(empty == 0, "%s %d rows without a privilege", what, empty);
  }
  run(dbc, "SET SESSION sql_mode=DEFAULT");
}

/* ---- the current catalog ---- */

static void current_catalog(SQLHDBC dbc, char* out, size_t n) {
  app_char v[128];
  SQLINTEGER len = 0;
  out[0] = 0;
  SQLRETURN r = SQLGetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, v, sizeof v, &len);
  CHECK(r == SQL_SUCCESS, "SQL_ATTR_CURRENT_CATALOG answered %d", (int)r);
  if (r == SQL_SUCCESS) from_app(v, out, n);
}

static void case_current_catalog(SQLHDBC dbc) {
  char name[64], sql[128], got[128];
  snprintf(name, sizeof name, "dmcx_%s", g_tag);
  snprintf(sql, sizeof sql, "DROP DATABASE IF EXISTS %s", name);
  run(dbc, sql);
  snprintf(sql, sizeof sql, "CREATE DATABASE %s", name);
  run(dbc, sql);
  snprintf(sql, sizeof sql, "USE %s", name);
  run(dbc, sql);
  current_catalog(dbc, got, sizeof got);
  CHECK(strcmp(got, name) == 0, "after USE the current catalog is '%s'", got);
  snprintf(sql, sizeof sql, "DROP DATABASE %s", name);
  run(dbc, sql);
  current_catalog(dbc, got, sizeof got);
  CHECK(got[0] == 0, "with the session's database dropped the current catalog is '%s'", got);
  printf("%-44s '%s'\n", "current catalog with its database dropped:", got);
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: dm_catalogs <connection string without user> <password> <tag>\n");
    return 2;
  }
  snprintf(g_tag, sizeof g_tag, "%s", argv[3]);
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &g_env);
  SQLSetEnvAttr(g_env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  char user[64], base[2048];
  snprintf(user, sizeof user, "dmc_%s", g_tag);
  snprintf(base, sizeof base, "%s;Database=dmcat_%s", argv[1], g_tag);
  SQLHDBC dbc = connect_as(base, user, argv[2]);
  case_select_limit(dbc);
  case_privileges(dbc);
  case_current_catalog(dbc);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, g_env);
  if (g_failures) fprintf(stderr, "%d failure(s)\n", g_failures);
  return g_failures ? 1 : 0;
}
