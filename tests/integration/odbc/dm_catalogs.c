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
     same under sql_mode PAD_CHAR_TO_FULL_LENGTH, ANSI and ORACLE; its
     grantee is 'user'@'host', as SQLColumnPrivileges names it;
   - SQL_ATTR_CURRENT_CATALOG is empty once the session's database is
     dropped;
   - names of 64 East Asian characters (192 bytes of UTF-8) for a database
     (made by run_live.sh, the user holding every privilege on it), its
     tables, columns, index, foreign key, procedure and parameter come back
     whole from every catalog function, W and ANSI: the catalog list, the
     tables of the database named and of the current one, each in its own
     row (two tables differ only in their last character, a third is a
     table name cut short). The database and tables are named by fullwidth
     letters (U+FF21...), ideographs the rest: the server keeps databases
     and tables as files, whose names hold 64 letters (3 bytes each) but not
     64 ideographs (5 bytes each).
   Usage: dm_catalogs <connection string without user> <password> <tag> */
#include <sql.h>
#include <sqlext.h>
#include <locale.h>
#include <stdarg.h>
#include <stdlib.h>

#include "dm_handles.h"

static SQLHENV g_env = SQL_NULL_HENV;
static char g_tag[32];

static void run(SQLHDBC dbc, const char* sql) {
  static app_char text[4096];
  SQLHSTMT st = new_stmt_on(dbc);
  app_text_from_utf8(sql, text);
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
  /* The grantee as SQLColumnPrivileges names it: 'user'@'host'. */
  char grantee[64];
  snprintf(grantee, sizeof grantee, "'dmc_%s'@'%%'", g_tag);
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

/* ---- names of 64 characters beyond ASCII ---- */

/* The database's name: a first character of the run's own (a manager's run
   beside the other's: fullwidth I or U), then 63 fullwidth D; run_live.sh
   makes it alike. */
static void long_db_name(char* out, size_t n) {
  const char* first = strcmp(g_tag, "iodbc") == 0 ? "\xEF\xBC\xA9" : "\xEF\xBC\xB5";
  snprintf(out, n, "%s", first);
  for (int i = 0; i < 63; ++i) strncat(out, "\xEF\xBC\xA4", n - strlen(out) - 1);
}

/* count times a character, then a last one (or none). */
static void repeated(char* out, size_t n, const char* unit, int count, const char* last) {
  out[0] = 0;
  for (int i = 0; i < count; ++i) strncat(out, unit, n - strlen(out) - 1);
  if (last) strncat(out, last, n - strlen(out) - 1);
}

enum { kNameSize = 256, kRowsSize = 16384 };
static char g_db[kNameSize], g_t42[kNameSize], g_ta[kNameSize], g_tb[kNameSize], g_ca[kNameSize],
    g_cb[kNameSize], g_ix[kNameSize], g_fk[kNameSize], g_pr[kNameSize], g_pa[kNameSize], g_grantee[64];

/* A catalog call's arguments, as UTF-8 (ANSI) and as application strings. */
enum { kArgs = 6 };
static const char* g_arg[kArgs];
static app_char g_wide[kArgs][kNameSize];

static SQLWCHAR* W(int i) { return g_arg[i] ? (SQLWCHAR*)g_wide[i] : NULL; }
static SQLCHAR* A(int i) { return (SQLCHAR*)g_arg[i]; }
static SQLSMALLINT L(int i) { return g_arg[i] ? SQL_NTS : 0; }

enum {
  kTables, kColumns, kPrimaryKeys, kForeignKeys, kStatistics, kSpecialColumns, kTablePrivileges,
  kColumnPrivileges, kProcedures, kProcedureColumns, kFunctions
};
static const char* const kFunctionNames[kFunctions] = {
    "SQLTables", "SQLColumns", "SQLPrimaryKeys", "SQLForeignKeys", "SQLStatistics", "SQLSpecialColumns",
    "SQLTablePrivileges", "SQLColumnPrivileges", "SQLProcedures", "SQLProcedureColumns"};

/* Calls the function with the arguments set (catalog, table or procedure,
   column; for SQLForeignKeys the key's and the foreign key's catalog and
   table), the W form or the ANSI one. */
static SQLRETURN call_catalog(SQLHSTMT st, int fn, int ansi) {
  for (int i = 0; i < kArgs; ++i)
    if (g_arg[i]) app_text_from_utf8(g_arg[i], g_wide[i]);
  switch (fn) {
    case kTables:
      return ansi ? SQLTables(st, A(0), L(0), NULL, 0, A(1), L(1), NULL, 0)
                  : SQLTablesW(st, W(0), L(0), NULL, 0, W(1), L(1), NULL, 0);
    case kColumns:
      return ansi ? SQLColumns(st, A(0), L(0), NULL, 0, A(1), L(1), A(2), L(2))
                  : SQLColumnsW(st, W(0), L(0), NULL, 0, W(1), L(1), W(2), L(2));
    case kPrimaryKeys:
      return ansi ? SQLPrimaryKeys(st, A(0), L(0), NULL, 0, A(1), L(1))
                  : SQLPrimaryKeysW(st, W(0), L(0), NULL, 0, W(1), L(1));
    case kForeignKeys:
      return ansi ? SQLForeignKeys(st, A(0), L(0), NULL, 0, A(1), L(1), A(3), L(3), NULL, 0, A(4), L(4))
                  : SQLForeignKeysW(st, W(0), L(0), NULL, 0, W(1), L(1), W(3), L(3), NULL, 0, W(4), L(4));
    case kStatistics:
      return ansi ? SQLStatistics(st, A(0), L(0), NULL, 0, A(1), L(1), SQL_INDEX_ALL, SQL_QUICK)
                  : SQLStatisticsW(st, W(0), L(0), NULL, 0, W(1), L(1), SQL_INDEX_ALL, SQL_QUICK);
    case kSpecialColumns:
      return ansi ? SQLSpecialColumns(st, SQL_BEST_ROWID, A(0), L(0), NULL, 0, A(1), L(1), SQL_SCOPE_SESSION,
                                      SQL_NULLABLE)
                  : SQLSpecialColumnsW(st, SQL_BEST_ROWID, W(0), L(0), NULL, 0, W(1), L(1), SQL_SCOPE_SESSION,
                                       SQL_NULLABLE);
    case kTablePrivileges:
      return ansi ? SQLTablePrivileges(st, A(0), L(0), NULL, 0, A(1), L(1))
                  : SQLTablePrivilegesW(st, W(0), L(0), NULL, 0, W(1), L(1));
    case kColumnPrivileges:
      return ansi ? SQLColumnPrivileges(st, A(0), L(0), NULL, 0, A(1), L(1), A(2), L(2))
                  : SQLColumnPrivilegesW(st, W(0), L(0), NULL, 0, W(1), L(1), W(2), L(2));
    case kProcedures:
      return ansi ? SQLProcedures(st, A(0), L(0), NULL, 0, A(1), L(1))
                  : SQLProceduresW(st, W(0), L(0), NULL, 0, W(1), L(1));
    default:
      return ansi ? SQLProcedureColumns(st, A(0), L(0), NULL, 0, A(1), L(1), A(2), L(2))
                  : SQLProcedureColumnsW(st, W(0), L(0), NULL, 0, W(1), L(1), W(2), L(2));
  }
}

/* The columns of every row of the result as UTF-8 ("|" between columns,
   ";" after each row), read as SQL_C_WCHAR or (ANSI) SQL_C_CHAR into
   buffers with room for any name: a name comes back cut only where the
   driver cut it. */
static void result_text(SQLHSTMT st, const int* cols, int ncols, int ansi, char* out, size_t n) {
  out[0] = 0;
  while (SQL_SUCCEEDED(SQLFetch(st))) {
    for (int i = 0; i < ncols; ++i) {
      static app_char wide[1024];
      char text[1024] = "";
      SQLLEN ind = 0;
      SQLRETURN r = ansi ? SQLGetData(st, (SQLUSMALLINT)cols[i], SQL_C_CHAR, text, sizeof text, &ind)
                         : SQLGetData(st, (SQLUSMALLINT)cols[i], SQL_C_WCHAR, wide, sizeof wide, &ind);
      if (!SQL_SUCCEEDED(r))
        snprintf(text, sizeof text, "(SQLGetData %d)", (int)r);
      else if (ind == SQL_NULL_DATA)
        snprintf(text, sizeof text, "NULL");
      else if (!ansi)
        app_text_to_utf8(wide, text, sizeof text);
      if (i) strncat(out, "|", n - strlen(out) - 1);
      strncat(out, text, n - strlen(out) - 1);
    }
    strncat(out, ";", n - strlen(out) - 1);
  }
}

/* Appends the values given (UTF-8) as one row in result_text's form. */
static void want_row(char* out, size_t n, int count, ...) {
  va_list ap;
  va_start(ap, count);
  for (int i = 0; i < count; ++i) {
    if (i) strncat(out, "|", n - strlen(out) - 1);
    strncat(out, va_arg(ap, const char*), n - strlen(out) - 1);
  }
  va_end(ap);
  strncat(out, ";", n - strlen(out) - 1);
}

static void expect_long_names(SQLHDBC dbc, const char* what, int fn, const int* cols, int ncols,
                              const char* want) {
  static char got[kRowsSize];
  for (int ansi = 0; ansi < 2; ++ansi) {
    SQLHSTMT st = new_stmt_on(dbc);
    SQLRETURN r = call_catalog(st, fn, ansi);
    got[0] = 0;
    if (SQL_SUCCEEDED(r)) {
      result_text(st, cols, ncols, ansi, got, sizeof got);
    } else {
      char d[600];
      diag(SQL_HANDLE_STMT, st, d, sizeof d);
      snprintf(got, sizeof got, "(answered %d: %s)", (int)r, d);
    }
    CHECK(r == SQL_SUCCESS && strcmp(got, want) == 0, "%s%s %s:\n  got  %s\n  want %s",
          kFunctionNames[fn], ansi ? "" : "W", what, got, want);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
  int rows = 0;
  for (const char* p = want; *p; ++p) rows += *p == ';';
  printf("%-44s %d row(s) whole, W and ANSI\n", what, rows);
}

static void set_args(const char* a0, const char* a1, const char* a2, const char* a3, const char* a4) {
  g_arg[0] = a0;
  g_arg[1] = a1;
  g_arg[2] = a2;
  g_arg[3] = a3;
  g_arg[4] = a4;
  g_arg[5] = NULL;
}

static void case_long_names(SQLHDBC dbc) {
  static char sql[4096], want[kRowsSize];
  const char* const tbl = "\xEF\xBC\xB4"; /* U+FF34, fullwidth T */
  const char* const col = "\xE5\x88\x97"; /* U+5217 */
  long_db_name(g_db, sizeof g_db);
  /* Two tables whose names differ in their last character only, and one
     named by their first 42 characters (what 128 bytes hold of them). */
  repeated(g_t42, sizeof g_t42, tbl, 42, NULL);
  repeated(g_ta, sizeof g_ta, tbl, 63, "\xEF\xBC\xA1");
  repeated(g_tb, sizeof g_tb, tbl, 63, "\xEF\xBC\xA2");
  repeated(g_ca, sizeof g_ca, col, 63, "\xE4\xB8\x80");
  repeated(g_cb, sizeof g_cb, col, 63, "\xE4\xBA\x8C");
  repeated(g_ix, sizeof g_ix, "\xE7\xB4\xA2", 64, NULL);
  repeated(g_fk, sizeof g_fk, "\xE9\x94\xAE", 64, NULL);
  repeated(g_pr, sizeof g_pr, "\xE7\xA8\x8B", 64, NULL);
  repeated(g_pa, sizeof g_pa, "\xE5\x8F\x82", 64, NULL);
  snprintf(g_grantee, sizeof g_grantee, "'dmc_%s'@'%%'", g_tag);

  snprintf(sql, sizeof sql, "CREATE TABLE `%s`.`%s` (`%s` INT PRIMARY KEY, `%s` INT, UNIQUE KEY `%s` (`%s`))",
           g_db, g_ta, g_ca, g_cb, g_ix, g_cb);
  run(dbc, sql);
  snprintf(sql, sizeof sql,
           "CREATE TABLE `%s`.`%s` (`%s` INT PRIMARY KEY, `%s` INT, CONSTRAINT `%s` FOREIGN KEY (`%s`) "
           "REFERENCES `%s` (`%s`))",
           g_db, g_tb, g_ca, g_cb, g_fk, g_cb, g_ta, g_ca);
  run(dbc, sql);
  snprintf(sql, sizeof sql, "CREATE TABLE `%s`.`%s` (`%s` INT PRIMARY KEY)", g_db, g_t42, g_ca);
  run(dbc, sql);
  snprintf(sql, sizeof sql, "CREATE PROCEDURE `%s`.`%s` (IN `%s` INT) SELECT `%s`", g_db, g_pr, g_pa, g_pa);
  run(dbc, sql);
  snprintf(sql, sizeof sql, "GRANT SELECT (`%s`) ON `%s`.`%s` TO %s", g_cb, g_db, g_ta, g_grantee);
  run(dbc, sql);

  /* The database in the catalog list, whole. */
  for (int ansi = 0; ansi < 2; ++ansi) {
    static char got[kRowsSize];
    static const int catalogCol[] = {1};
    char row[kNameSize + 2];
    app_char any[2] = {'%', 0}, none[1] = {0};
    SQLHSTMT st = new_stmt_on(dbc);
    SQLRETURN rc = ansi ? SQLTables(st, (SQLCHAR*)"%", SQL_NTS, (SQLCHAR*)"", 0, (SQLCHAR*)"", 0, NULL, 0)
                        : SQLTablesW(st, (SQLWCHAR*)any, SQL_NTS, (SQLWCHAR*)none, 0, (SQLWCHAR*)none, 0, NULL, 0);
    got[0] = 0;
    if (SQL_SUCCEEDED(rc)) result_text(st, catalogCol, 1, ansi, got, sizeof got);
    snprintf(row, sizeof row, "%s;", g_db);
    CHECK(strstr(got, row) != NULL, "SQLTables%s of all catalogs answered %d without the database of 64 characters: %s",
          ansi ? "" : "W", (int)rc, got);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
  printf("%-44s whole, W and ANSI\n", "the catalog list's database of 64 characters");

  /* The tables of the database named, then of the current database. */
  static const int tableCols[] = {1, 3, 4};
  want[0] = 0;
  want_row(want, sizeof want, 3, g_db, g_t42, "TABLE");
  want_row(want, sizeof want, 3, g_db, g_ta, "TABLE");
  want_row(want, sizeof want, 3, g_db, g_tb, "TABLE");
  set_args(g_db, "%", NULL, NULL, NULL);
  expect_long_names(dbc, "tables of a database of 64 characters", kTables, tableCols, 3, want);
  static app_char was[256], cur[256];
  SQLINTEGER wasLen = 0;
  SQLGetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, was, sizeof was, &wasLen);
  app_text_from_utf8(g_db, cur);
  SQLRETURN r = SQLSetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, cur, SQL_NTS);
  CHECK(r == SQL_SUCCESS, "the database of 64 characters as current catalog: %d", (int)r);
  set_args(NULL, "%", NULL, NULL, NULL);
  expect_long_names(dbc, "tables of the current database", kTables, tableCols, 3, want);
  SQLSetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, was, SQL_NTS);

  static const int columnCols[] = {1, 3, 4};
  want[0] = 0;
  want_row(want, sizeof want, 3, g_db, g_ta, g_ca);
  want_row(want, sizeof want, 3, g_db, g_ta, g_cb);
  set_args(g_db, g_ta, "%", NULL, NULL);
  expect_long_names(dbc, "columns", kColumns, columnCols, 3, want);

  static const int keyCols[] = {1, 3, 4, 6};
  want[0] = 0;
  want_row(want, sizeof want, 4, g_db, g_ta, g_ca, "PRIMARY");
  set_args(g_db, g_ta, NULL, NULL, NULL);
  expect_long_names(dbc, "primary key", kPrimaryKeys, keyCols, 4, want);

  static const int foreignCols[] = {1, 3, 4, 5, 7, 8, 12};
  want[0] = 0;
  want_row(want, sizeof want, 7, g_db, g_ta, g_ca, g_db, g_tb, g_cb, g_fk);
  set_args(g_db, g_ta, NULL, g_db, g_tb);
  expect_long_names(dbc, "foreign key", kForeignKeys, foreignCols, 7, want);

  static const int statisticsCols[] = {1, 3, 6, 9};
  want[0] = 0;
  want_row(want, sizeof want, 4, g_db, g_ta, "PRIMARY", g_ca);
  want_row(want, sizeof want, 4, g_db, g_ta, g_ix, g_cb);
  set_args(g_db, g_ta, NULL, NULL, NULL);
  expect_long_names(dbc, "indexes", kStatistics, statisticsCols, 4, want);

  static const int specialCols[] = {2};
  want[0] = 0;
  want_row(want, sizeof want, 1, g_ca);
  expect_long_names(dbc, "row identifier", kSpecialColumns, specialCols, 1, want);

  /* The five privileges of a table the user reaches without a grant on it. */
  static const int tablePrivilegeCols[] = {1, 3, 5, 6};
  want[0] = 0;
  static const char* const implicit[] = {"DELETE", "INSERT", "REFERENCES", "SELECT", "UPDATE"};
  set_args(g_db, g_tb, NULL, NULL, NULL);
  for (int i = 0; i < 5; ++i) want_row(want, sizeof want, 4, g_db, g_tb, g_grantee, implicit[i]);
  expect_long_names(dbc, "table privileges", kTablePrivileges, tablePrivilegeCols, 4, want);

  static const int columnPrivilegeCols[] = {1, 3, 4, 6, 7};
  want[0] = 0;
  want_row(want, sizeof want, 5, g_db, g_ta, g_cb, g_grantee, "SELECT");
  set_args(g_db, g_ta, "%", NULL, NULL);
  expect_long_names(dbc, "column privileges", kColumnPrivileges, columnPrivilegeCols, 5, want);

  static const int procedureCols[] = {1, 3};
  want[0] = 0;
  want_row(want, sizeof want, 2, g_db, g_pr);
  set_args(g_db, g_pr, NULL, NULL, NULL);
  expect_long_names(dbc, "procedure", kProcedures, procedureCols, 2, want);

  static const int parameterCols[] = {1, 3, 4};
  want[0] = 0;
  want_row(want, sizeof want, 3, g_db, g_pr, g_pa);
  set_args(g_db, g_pr, "%", NULL, NULL);
  expect_long_names(dbc, "procedure parameter", kProcedureColumns, parameterCols, 3, want);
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
  /* The managers convert the text of an ANSI call on a connection made
     with SQLDriverConnectW in the process's locale: the run's UTF-8 one. */
  setlocale(LC_ALL, "");
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &g_env);
  SQLSetEnvAttr(g_env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  char user[64], base[2048];
  snprintf(user, sizeof user, "dmc_%s", g_tag);
  snprintf(base, sizeof base, "%s;Database=dmcat_%s", argv[1], g_tag);
  SQLHDBC dbc = connect_as(base, user, argv[2]);
  case_select_limit(dbc);
  case_privileges(dbc);
  case_long_names(dbc);
  case_current_catalog(dbc);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, g_env);
  if (g_failures) fprintf(stderr, "%d failure(s)\n", g_failures);
  return g_failures ? 1 : 0;
}
