/* Catalog and type answers against column descriptions, through a driver
   manager (unixODBC or iODBC, chosen at link time) against a live MySQL
   server. A table holds one column of every MySQL column type; for each
   column, what SQLColumnsW says (DATA_TYPE, TYPE_NAME, COLUMN_SIZE,
   DECIMAL_DIGITS, NULLABLE) must equal what SQLDescribeColW and
   SQLColAttributeW say of the same column in a query, SQLGetTypeInfoW must
   list the column's type under that SQL type and name, and the type's
   CASE_SENSITIVE must be what SQLColAttributeW says of a column of the
   type's own collation. Both with 8-bit texts and with Use Unicode (wide
   character types); a number's SQL_DESC_PRECISION (radix 10) is its column
   size. Then the catalog calls applications rely on (check_catalog_calls),
   SQL_ROWVER's columns and the attributes of expression columns.

   Usage: dm_catalog_types <connection string without database> <database> <tag>
   The program works in the database "<database>_types_<tag>" and drops it
   at the end. */
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>

#include "app_strings.h"

/* One column of the table: its definition, and what every API must say of
   it (the expected SQL type without and with Use Unicode, the type name, the
   column size and decimal digits, whether it compares case-sensitively). A
   column of another collation than its type's default is marked, so that
   its case sensitivity is not compared with the type table's. */
struct type_case {
  const char* name;
  const char* definition;
  int sql_type, wide_type;
  const char* type_name;
  long column_size;
  int decimal_digits;
  int case_sensitive;
  int own_collation;
};

static const struct type_case k_cases[] = {
    {"c_bit1", "BIT(1)", SQL_BIT, SQL_BIT, "bit", 1, 0, 0, 0},
    {"c_bit8", "BIT(8)", SQL_BIGINT, SQL_BIGINT, "bit", 8, 0, 0, 0},
    {"c_tiny", "TINYINT", SQL_TINYINT, SQL_TINYINT, "tinyint", 3, 0, 0, 0},
    {"c_tinyu", "TINYINT UNSIGNED NOT NULL", SQL_TINYINT, SQL_TINYINT, "tinyint unsigned", 3, 0, 0, 0},
    {"c_small", "SMALLINT", SQL_SMALLINT, SQL_SMALLINT, "smallint", 5, 0, 0, 0},
    {"c_smallu", "SMALLINT UNSIGNED", SQL_SMALLINT, SQL_SMALLINT, "smallint unsigned", 5, 0, 0, 0},
    {"c_med", "MEDIUMINT", SQL_INTEGER, SQL_INTEGER, "mediumint", 7, 0, 0, 0},
    {"c_medu", "MEDIUMINT UNSIGNED", SQL_INTEGER, SQL_INTEGER, "mediumint unsigned", 8, 0, 0, 0},
    {"c_int", "INT NOT NULL", SQL_INTEGER, SQL_INTEGER, "int", 10, 0, 0, 0},
    {"c_intu", "INT UNSIGNED", SQL_INTEGER, SQL_INTEGER, "int unsigned", 10, 0, 0, 0},
    {"c_big", "BIGINT", SQL_BIGINT, SQL_BIGINT, "bigint", 19, 0, 0, 0},
    {"c_bigu", "BIGINT UNSIGNED", SQL_BIGINT, SQL_BIGINT, "bigint unsigned", 20, 0, 0, 0},
    {"c_float", "FLOAT", SQL_REAL, SQL_REAL, "float", 7, 0, 0, 0},
    {"c_double", "DOUBLE", SQL_DOUBLE, SQL_DOUBLE, "double", 15, 0, 0, 0},
    {"c_dec", "DECIMAL(10,2)", SQL_DECIMAL, SQL_DECIMAL, "decimal", 10, 2, 0, 0},
    {"c_dec65", "DECIMAL(65,30) NOT NULL", SQL_DECIMAL, SQL_DECIMAL, "decimal", 65, 30, 0, 0},
    {"c_date", "DATE", SQL_TYPE_DATE, SQL_TYPE_DATE, "date", 10, 0, 0, 0},
    {"c_time", "TIME", SQL_TYPE_TIME, SQL_TYPE_TIME, "time", 8, 0, 0, 0},
    {"c_time3", "TIME(3)", SQL_TYPE_TIME, SQL_TYPE_TIME, "time", 12, 3, 0, 0},
    {"c_dt", "DATETIME", SQL_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, "datetime", 19, 0, 0, 0},
    {"c_dt6", "DATETIME(6)", SQL_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, "datetime", 26, 6, 0, 0},
    {"c_ts", "TIMESTAMP NULL", SQL_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, "timestamp", 19, 0, 0, 0},
    {"c_year", "YEAR", SQL_SMALLINT, SQL_SMALLINT, "year", 4, 0, 0, 0},
    {"c_char", "CHAR(10)", SQL_CHAR, SQL_WCHAR, "char", 10, 0, 0, 0},
    {"c_charbin", "CHAR(10) COLLATE utf8mb4_bin", SQL_CHAR, SQL_WCHAR, "char", 10, 0, 1, 1},
    {"c_vchar", "VARCHAR(100) NOT NULL", SQL_VARCHAR, SQL_WVARCHAR, "varchar", 100, 0, 0, 0},
    {"c_bin", "BINARY(8)", SQL_BINARY, SQL_BINARY, "binary", 8, 0, 1, 0},
    {"c_vbin", "VARBINARY(40)", SQL_VARBINARY, SQL_VARBINARY, "varbinary", 40, 0, 1, 0},
    {"c_tblob", "TINYBLOB", SQL_LONGVARBINARY, SQL_LONGVARBINARY, "tinyblob", 255, 0, 1, 0},
    {"c_blob", "BLOB", SQL_LONGVARBINARY, SQL_LONGVARBINARY, "blob", 65535, 0, 1, 0},
    {"c_mblob", "MEDIUMBLOB", SQL_LONGVARBINARY, SQL_LONGVARBINARY, "mediumblob", 16777215, 0, 1, 0},
    {"c_lblob", "LONGBLOB", SQL_LONGVARBINARY, SQL_LONGVARBINARY, "longblob", 2147483647, 0, 1, 0},
    {"c_ttext", "TINYTEXT", SQL_LONGVARCHAR, SQL_WLONGVARCHAR, "tinytext", 255, 0, 0, 0},
    {"c_text", "TEXT", SQL_LONGVARCHAR, SQL_WLONGVARCHAR, "text", 65535, 0, 0, 0},
    {"c_mtext", "MEDIUMTEXT", SQL_LONGVARCHAR, SQL_WLONGVARCHAR, "mediumtext", 16777215, 0, 0, 0},
    {"c_ltext", "LONGTEXT", SQL_LONGVARCHAR, SQL_WLONGVARCHAR, "longtext", 2147483647, 0, 0, 0},
    {"c_enum", "ENUM('a','bbb')", SQL_VARCHAR, SQL_WVARCHAR, "enum", 3, 0, 0, 0},
    {"c_set", "SET('x','yy')", SQL_VARCHAR, SQL_WVARCHAR, "set", 4, 0, 0, 0},
};
#define NCASES (sizeof k_cases / sizeof k_cases[0])

static SQLHENV g_env = SQL_NULL_HENV;

static void print_diag(SQLSMALLINT type, SQLHANDLE h) {
  app_char st[16], text[1024];
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  char s[16], m[1024];
  for (SQLSMALLINT i = 1; i < 10 && SQL_SUCCEEDED(SQLGetDiagRecW(type, h, i, (SQLWCHAR*)st, &native,
                                                                (SQLWCHAR*)text, 1024, &len));
       ++i) {
    from_app(st, s, sizeof s);
    from_app(text, m, sizeof m);
    fprintf(stderr, "    [%s] %s\n", s, m);
  }
}

/* A call that must succeed; the program ends when it does not. */
static void must(SQLRETURN r, SQLSMALLINT type, SQLHANDLE h, const char* what) {
  if (SQL_SUCCEEDED(r)) return;
  fprintf(stderr, "FAIL: %s answered %d\n", what, (int)r);
  print_diag(type, h);
  exit(1);
}

static SQLHDBC connect_to(const char* connstr) {
  SQLHDBC dbc = SQL_NULL_HDBC;
  app_char in[1400];
  to_app(connstr, in);
  must(SQLAllocHandle(SQL_HANDLE_DBC, g_env, &dbc), SQL_HANDLE_ENV, g_env, "SQLAllocHandle(DBC)");
  must(SQLDriverConnectW(dbc, NULL, (SQLWCHAR*)in, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT), SQL_HANDLE_DBC,
       dbc, "SQLDriverConnectW");
  return dbc;
}

static void exec(SQLHDBC dbc, const char* sql) {
  SQLHSTMT st = SQL_NULL_HSTMT;
  app_char text[4096];
  must(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_HANDLE_DBC, dbc, "SQLAllocHandle(STMT)");
  to_app(sql, text);
  must(SQLExecDirectW(st, (SQLWCHAR*)text, SQL_NTS), SQL_HANDLE_STMT, st, sql);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* Column c of the current row: text (empty for NULL) and whether it is NULL. */
static int get_text(SQLHSTMT st, SQLUSMALLINT c, char* out, size_t n) {
  app_char buf[512];
  SQLLEN ind = 0;
  must(SQLGetData(st, c, SQL_C_WCHAR, buf, sizeof buf, &ind), SQL_HANDLE_STMT, st, "SQLGetData(text)");
  if (ind == SQL_NULL_DATA) {
    out[0] = 0;
    return 0;
  }
  from_app(buf, out, n);
  return 1;
}

/* Column c of the current row as a number; -1 for NULL. */
static long get_long(SQLHSTMT st, SQLUSMALLINT c) {
  SQLINTEGER v = 0;
  SQLLEN ind = 0;
  must(SQLGetData(st, c, SQL_C_SLONG, &v, 0, &ind), SQL_HANDLE_STMT, st, "SQLGetData(number)");
  return ind == SQL_NULL_DATA ? -1 : (long)v;
}

/* What one API says of a column. */
struct answer {
  int found;
  int sql_type;
  char type_name[64];
  long column_size;
  long decimal_digits; /* -1: NULL */
  int nullable;
  long octet_length;      /* SQLColumnsW: BUFFER_LENGTH; described: SQL_DESC_OCTET_LENGTH */
  long char_octet_length; /* SQLColumnsW: CHAR_OCTET_LENGTH (-1: NULL) */
};

static int is_char_or_binary(int t) {
  switch (t) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR: case SQL_WCHAR: case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR: case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY: return 1;
    default: return 0;
  }
}

static void check_connection(const char* connstr, int wide, const char* label) {
  SQLHDBC dbc = connect_to(connstr);
  SQLHSTMT st = SQL_NULL_HSTMT;
  must(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_HANDLE_DBC, dbc, "SQLAllocHandle(STMT)");
  struct answer cols[NCASES], desc[NCASES];
  memset(cols, 0, sizeof cols);
  memset(desc, 0, sizeof desc);

  /* SQLColumnsW of the table. */
  app_char table[32];
  to_app("every_type", table);
  must(SQLColumnsW(st, NULL, 0, NULL, 0, (SQLWCHAR*)table, SQL_NTS, NULL, 0), SQL_HANDLE_STMT, st, "SQLColumnsW");
  for (;;) {
    SQLRETURN r = SQLFetch(st);
    if (r == SQL_NO_DATA) break;
    must(r, SQL_HANDLE_STMT, st, "SQLFetch(SQLColumnsW)");
    char name[64];
    get_text(st, 4, name, sizeof name);
    for (size_t i = 0; i < NCASES; ++i) {
      if (strcmp(name, k_cases[i].name) != 0) continue;
      struct answer* a = &cols[i];
      a->found = 1;
      a->sql_type = (int)get_long(st, 5);
      get_text(st, 6, a->type_name, sizeof a->type_name);
      a->column_size = get_long(st, 7);
      a->decimal_digits = get_long(st, 9);
      a->nullable = (int)get_long(st, 11);
      a->octet_length = get_long(st, 8);
      a->char_octet_length = get_long(st, 16);
    }
  }
  SQLFreeStmt(st, SQL_CLOSE);

  /* The same columns in a query. */
  app_char sql[64];
  to_app("SELECT * FROM every_type", sql);
  must(SQLExecDirectW(st, (SQLWCHAR*)sql, SQL_NTS), SQL_HANDLE_STMT, st, "SELECT * FROM every_type");
  int case_sensitive[NCASES];
  for (size_t i = 0; i < NCASES; ++i) {
    struct answer* a = &desc[i];
    app_char name[64], type_name[64];
    SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    SQLLEN num = 0;
    must(SQLDescribeColW(st, (SQLUSMALLINT)(i + 1), (SQLWCHAR*)name, 64, &len, &type, &size, &digits, &nullable),
         SQL_HANDLE_STMT, st, "SQLDescribeColW");
    must(SQLColAttributeW(st, (SQLUSMALLINT)(i + 1), SQL_DESC_TYPE_NAME, type_name, sizeof type_name, &len, NULL),
         SQL_HANDLE_STMT, st, "SQLColAttributeW(SQL_DESC_TYPE_NAME)");
    must(SQLColAttributeW(st, (SQLUSMALLINT)(i + 1), SQL_DESC_CASE_SENSITIVE, NULL, 0, NULL, &num),
         SQL_HANDLE_STMT, st, "SQLColAttributeW(SQL_DESC_CASE_SENSITIVE)");
    must(SQLColAttributeW(st, (SQLUSMALLINT)(i + 1), SQL_DESC_OCTET_LENGTH, NULL, 0, NULL, &a->octet_length),
         SQL_HANDLE_STMT, st, "SQLColAttributeW(SQL_DESC_OCTET_LENGTH)");
    /* A number's precision in radix 10 is its column size. */
    SQLLEN radix = 0, precision = 0;
    must(SQLColAttributeW(st, (SQLUSMALLINT)(i + 1), SQL_DESC_NUM_PREC_RADIX, NULL, 0, NULL, &radix),
         SQL_HANDLE_STMT, st, "SQLColAttributeW(SQL_DESC_NUM_PREC_RADIX)");
    must(SQLColAttributeW(st, (SQLUSMALLINT)(i + 1), SQL_DESC_PRECISION, NULL, 0, NULL, &precision),
         SQL_HANDLE_STMT, st, "SQLColAttributeW(SQL_DESC_PRECISION)");
    if (radix == 10)
      CHECK((SQLULEN)precision == size, "%s %s: SQL_DESC_PRECISION %ld, column size %lu", label, k_cases[i].name,
            (long)precision, (unsigned long)size);
    a->found = 1;
    a->sql_type = type;
    from_app(type_name, a->type_name, sizeof a->type_name);
    a->column_size = (long)size;
    a->decimal_digits = digits;
    a->nullable = nullable;
    case_sensitive[i] = (int)num;
  }
  SQLFreeStmt(st, SQL_CLOSE);

  /* The type table. */
  struct { char name[64]; int type; int case_sensitive; } types[128];
  int ntypes = 0;
  must(SQLGetTypeInfoW(st, SQL_ALL_TYPES), SQL_HANDLE_STMT, st, "SQLGetTypeInfoW");
  while (ntypes < 128) {
    SQLRETURN r = SQLFetch(st);
    if (r == SQL_NO_DATA) break;
    must(r, SQL_HANDLE_STMT, st, "SQLFetch(SQLGetTypeInfoW)");
    get_text(st, 1, types[ntypes].name, sizeof types[ntypes].name);
    types[ntypes].type = (int)get_long(st, 2);
    types[ntypes].case_sensitive = (int)get_long(st, 8);
    ++ntypes;
  }
  SQLFreeStmt(st, SQL_CLOSE);

  for (size_t i = 0; i < NCASES; ++i) {
    const struct type_case* c = &k_cases[i];
    const struct answer *a = &cols[i], *d = &desc[i];
    const int want_type = wide ? c->wide_type : c->sql_type;
    const long cols_digits = a->decimal_digits < 0 ? 0 : a->decimal_digits;
    CHECK(a->found, "%s %s: not in SQLColumnsW", label, c->name);
    CHECK(d->sql_type == want_type, "%s %s: SQLDescribeColW type %d, expected %d", label, c->name, d->sql_type,
          want_type);
    CHECK(strcmp(d->type_name, c->type_name) == 0, "%s %s: SQL_DESC_TYPE_NAME %s, expected %s", label, c->name,
          d->type_name, c->type_name);
    CHECK(d->column_size == c->column_size, "%s %s: column size %ld, expected %ld", label, c->name,
          d->column_size, c->column_size);
    CHECK(d->decimal_digits == c->decimal_digits, "%s %s: decimal digits %ld, expected %d", label, c->name,
          d->decimal_digits, c->decimal_digits);
    CHECK(case_sensitive[i] == c->case_sensitive, "%s %s: SQL_DESC_CASE_SENSITIVE %d, expected %d", label,
          c->name, case_sensitive[i], c->case_sensitive);
    /* SQLColumnsW agrees with the description. */
    CHECK(a->sql_type == d->sql_type, "%s %s: DATA_TYPE %d, described %d", label, c->name, a->sql_type,
          d->sql_type);
    CHECK(strcmp(a->type_name, d->type_name) == 0, "%s %s: TYPE_NAME %s, described %s", label, c->name,
          a->type_name, d->type_name);
    CHECK(a->column_size == d->column_size, "%s %s: COLUMN_SIZE %ld, described %ld", label, c->name,
          a->column_size, d->column_size);
    CHECK(cols_digits == d->decimal_digits, "%s %s: DECIMAL_DIGITS %ld, described %ld", label, c->name,
          a->decimal_digits, d->decimal_digits);
    CHECK(a->nullable == d->nullable, "%s %s: NULLABLE %d, described %d", label, c->name, a->nullable,
          d->nullable);
    /* Byte counts: what SQLFetch transfers in the default C type, and the
       most bytes a character or binary column holds. */
    CHECK(a->octet_length == d->octet_length, "%s %s: BUFFER_LENGTH %ld, SQL_DESC_OCTET_LENGTH %ld", label,
          c->name, a->octet_length, d->octet_length);
    const int has_octets = is_char_or_binary(d->sql_type);
    CHECK(a->char_octet_length == (has_octets ? d->octet_length : -1),
          "%s %s: CHAR_OCTET_LENGTH %ld, SQL_DESC_OCTET_LENGTH %ld", label, c->name, a->char_octet_length,
          d->octet_length);
    /* The type table lists the type under that SQL type and name. */
    int listed = -1;
    for (int t = 0; t < ntypes && listed < 0; ++t)
      if (types[t].type == d->sql_type && strcmp(types[t].name, d->type_name) == 0) listed = t;
    CHECK(listed >= 0, "%s %s: SQLGetTypeInfoW has no row %s of type %d", label, c->name, d->type_name,
          d->sql_type);
    if (listed >= 0 && !c->own_collation)
      CHECK(types[listed].case_sensitive == case_sensitive[i],
            "%s %s: CASE_SENSITIVE of type %s is %d, the column's %d", label, c->name, types[listed].name,
            types[listed].case_sensitive, case_sensitive[i]);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
}

/* The statement's state after a failed call. */
static void first_state(SQLHSTMT st, char* state) {
  app_char text[16];
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  state[0] = 0;
  if (SQL_SUCCEEDED(SQLGetDiagRecW(SQL_HANDLE_STMT, st, 1, (SQLWCHAR*)text, &native, NULL, 0, &len)))
    from_app(text, state, 16);
}

/* Every row of a result: the texts of columns a and b, "NULL" for NULL,
   joined as "a|b;" into out. */
static int rows_of(SQLHSTMT st, SQLUSMALLINT a, SQLUSMALLINT b, char* out, size_t n) {
  int count = 0;
  out[0] = 0;
  for (;;) {
    SQLRETURN r = SQLFetch(st);
    if (r == SQL_NO_DATA) break;
    must(r, SQL_HANDLE_STMT, st, "SQLFetch");
    char x[128], y[128], row[300];
    if (!get_text(st, a, x, sizeof x)) strcpy(x, "NULL");
    if (!get_text(st, b, y, sizeof y)) strcpy(y, "NULL");
    snprintf(row, sizeof row, "%s|%s;", x, y);
    if (strlen(out) + strlen(row) < n) strcat(out, row);
    ++count;
  }
  SQLFreeStmt(st, SQL_CLOSE);
  return count;
}

/* What applications ask of the catalog, through the manager: the type
   lengths they build DDL from, the catalog and table-type enumerations with
   a NULL schema, the current database after USE, column privileges that
   were granted, index order, the limit of name lengths, SQL_DBMS_VER. */
static void check_catalog_calls(const char* connstr, const char* db) {
  SQLHDBC dbc = connect_to(connstr);
  SQLHSTMT st = SQL_NULL_HSTMT;
  must(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_HANDLE_DBC, dbc, "SQLAllocHandle(STMT)");
  char text[4096], want[256];
  app_char a1[128], a2[128], a3[128];

  /* VARCHAR and VARBINARY: a length a table of several columns accepts. */
  static const SQLSMALLINT sized[] = {SQL_VARCHAR, SQL_VARBINARY, SQL_WVARCHAR};
  for (size_t i = 0; i < sizeof sized / sizeof sized[0]; ++i) {
    must(SQLGetTypeInfoW(st, sized[i]), SQL_HANDLE_STMT, st, "SQLGetTypeInfoW");
    SQLRETURN r = SQLFetch(st);
    CHECK(SQL_SUCCEEDED(r), "SQLGetTypeInfoW(%d): no row", sized[i]);
    long size = SQL_SUCCEEDED(r) ? get_long(st, 3) : -1;
    CHECK(size == 255, "SQLGetTypeInfoW(%d): COLUMN_SIZE %ld", sized[i], size);
    SQLFreeStmt(st, SQL_CLOSE);
  }

  /* The enumerations with a NULL schema (the driver has no schemas). */
  to_app("%", a1);
  to_app("", a2);
  must(SQLTablesW(st, (SQLWCHAR*)a1, SQL_NTS, NULL, 0, (SQLWCHAR*)a2, SQL_NTS, NULL, 0), SQL_HANDLE_STMT, st,
       "SQLTablesW(%, NULL, '')");
  rows_of(st, 1, 3, text, sizeof text);
  snprintf(want, sizeof want, ";%s|NULL;", db);
  CHECK(strstr(text, want) != NULL, "catalogs: %s", text);
  must(SQLTablesW(st, (SQLWCHAR*)a2, SQL_NTS, NULL, 0, (SQLWCHAR*)a2, SQL_NTS, (SQLWCHAR*)a1, SQL_NTS),
       SQL_HANDLE_STMT, st, "SQLTablesW('', NULL, '', %)");
  rows_of(st, 4, 1, text, sizeof text);
  CHECK(strcmp(text, "SYSTEM VIEW|NULL;TABLE|NULL;VIEW|NULL;") == 0, "table types: %s", text);

  /* USE: the current catalog, the database name and the catalog calls
     without a catalog follow; the attribute selects the first one again. */
  to_app("USE information_schema", a1);
  must(SQLExecDirectW(st, (SQLWCHAR*)a1, SQL_NTS), SQL_HANDLE_STMT, st, "USE");
  SQLFreeStmt(st, SQL_CLOSE);
  SQLINTEGER len = 0;
  SQLSMALLINT slen = 0;
  must(SQLGetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, a1, sizeof a1, &len), SQL_HANDLE_DBC, dbc,
       "SQLGetConnectAttrW(SQL_ATTR_CURRENT_CATALOG)");
  from_app(a1, text, sizeof text);
  CHECK(strcmp(text, "information_schema") == 0, "SQL_ATTR_CURRENT_CATALOG after USE: %s", text);
  must(SQLGetInfoW(dbc, SQL_DATABASE_NAME, a1, sizeof a1, &slen), SQL_HANDLE_DBC, dbc, "SQLGetInfoW");
  from_app(a1, text, sizeof text);
  CHECK(strcmp(text, "information_schema") == 0, "SQL_DATABASE_NAME after USE: %s", text);
  to_app("every_type", a3);
  must(SQLColumnsW(st, NULL, 0, NULL, 0, (SQLWCHAR*)a3, SQL_NTS, NULL, 0), SQL_HANDLE_STMT, st, "SQLColumnsW");
  CHECK(rows_of(st, 1, 4, text, sizeof text) == 0, "SQLColumnsW after USE: %s", text);
  to_app(db, a1);
  must(SQLSetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, a1, SQL_NTS), SQL_HANDLE_DBC, dbc,
       "SQLSetConnectAttrW(SQL_ATTR_CURRENT_CATALOG)");
  must(SQLColumnsW(st, NULL, 0, NULL, 0, (SQLWCHAR*)a3, SQL_NTS, NULL, 0), SQL_HANDLE_STMT, st, "SQLColumnsW");
  CHECK(rows_of(st, 1, 4, text, sizeof text) == (int)NCASES, "SQLColumnsW back in %s", db);

  /* No privileges were granted on the table's columns: none are listed. */
  to_app(db, a2);
  must(SQLColumnPrivilegesW(st, (SQLWCHAR*)a2, SQL_NTS, NULL, 0, (SQLWCHAR*)a3, SQL_NTS, NULL, 0), SQL_HANDLE_STMT,
       st, "SQLColumnPrivilegesW");
  CHECK(rows_of(st, 4, 7, text, sizeof text) == 0, "column privileges: %s", text);

  /* A full-text index keeps no order. */
  to_app("indexed", a1);
  must(SQLStatisticsW(st, NULL, 0, NULL, 0, (SQLWCHAR*)a1, SQL_NTS, SQL_INDEX_ALL, SQL_QUICK), SQL_HANDLE_STMT,
       st, "SQLStatisticsW");
  rows_of(st, 6, 10, text, sizeof text);
  CHECK(strcmp(text, "PRIMARY|A;ft|NULL;") == 0, "INDEX_NAME|ASC_OR_DESC: %s", text);

  /* A table name longer than SQL_MAX_TABLE_NAME_LEN. */
  SQLUSMALLINT max = 0;
  must(SQLGetInfoW(dbc, SQL_MAX_TABLE_NAME_LEN, &max, sizeof max, NULL), SQL_HANDLE_DBC, dbc, "SQLGetInfoW");
  memset(text, 'n', max + 1);
  text[max + 1] = 0;
  to_app(text, a1);
  SQLRETURN r = SQLColumnsW(st, NULL, 0, NULL, 0, (SQLWCHAR*)a1, SQL_NTS, NULL, 0);
  char state[16];
  first_state(st, state);
  CHECK(r == SQL_ERROR && strcmp(state, "HY090") == 0, "a %d-character table name: %d %s", max + 1, (int)r,
        state);
  SQLFreeStmt(st, SQL_CLOSE);

  /* SQL_ROWVER: the columns the server sets on every change of the row,
     whatever their default. */
  to_app("versioned", a1);
  must(SQLSpecialColumnsW(st, SQL_ROWVER, NULL, 0, NULL, 0, (SQLWCHAR*)a1, SQL_NTS, SQL_SCOPE_CURROW, SQL_NULLABLE),
       SQL_HANDLE_STMT, st, "SQLSpecialColumnsW(SQL_ROWVER)");
  rows_of(st, 2, 4, text, sizeof text);
  CHECK(strstr(text, "changed|") != NULL && strstr(text, "stamped|") != NULL && strstr(text, "v|") == NULL,
        "SQL_ROWVER of a table with ON UPDATE CURRENT_TIMESTAMP columns: %s", text);

  /* Expressions have no base column and cannot be written. */
  static const struct {
    const char* what;
    const char* base;
    SQLLEN updatable;
  } exprs[] = {
      {"id", "id", SQL_ATTR_WRITE}, {"id + 1", "", SQL_ATTR_READONLY}, {"'lit' AS l", "", SQL_ATTR_READONLY}};
  to_app("SELECT id, id + 1, 'lit' AS l FROM versioned", a1);
  must(SQLExecDirectW(st, (SQLWCHAR*)a1, SQL_NTS), SQL_HANDLE_STMT, st, "SELECT id, id + 1, 'lit' AS l");
  for (SQLUSMALLINT c = 1; c <= 3; ++c) {
    SQLLEN updatable = -1;
    must(SQLColAttributeW(st, c, SQL_DESC_BASE_COLUMN_NAME, a2, sizeof a2, &slen, NULL), SQL_HANDLE_STMT, st,
         "SQLColAttributeW(SQL_DESC_BASE_COLUMN_NAME)");
    from_app(a2, text, sizeof text);
    must(SQLColAttributeW(st, c, SQL_DESC_UPDATABLE, NULL, 0, NULL, &updatable), SQL_HANDLE_STMT, st,
         "SQLColAttributeW(SQL_DESC_UPDATABLE)");
    CHECK(strcmp(text, exprs[c - 1].base) == 0 && updatable == exprs[c - 1].updatable,
          "%s: SQL_DESC_BASE_COLUMN_NAME '%s', SQL_DESC_UPDATABLE %ld; expected '%s', %ld", exprs[c - 1].what, text,
          (long)updatable, exprs[c - 1].base, (long)exprs[c - 1].updatable);
  }
  SQLFreeStmt(st, SQL_CLOSE);

  /* SQL_DBMS_VER: ##.##.#### of the server's version. */
  to_app("SELECT VERSION()", a1);
  must(SQLExecDirectW(st, (SQLWCHAR*)a1, SQL_NTS), SQL_HANDLE_STMT, st, "SELECT VERSION()");
  must(SQLFetch(st), SQL_HANDLE_STMT, st, "SQLFetch");
  get_text(st, 1, text, sizeof text);
  SQLFreeStmt(st, SQL_CLOSE);
  int major = 0, minor = 0, release = 0;
  CHECK(sscanf(text, "%d.%d.%d", &major, &minor, &release) == 3, "VERSION() %s", text);
  snprintf(want, sizeof want, "%02d.%02d.%04d", major, minor, release);
  must(SQLGetInfoW(dbc, SQL_DBMS_VER, a1, sizeof a1, &slen), SQL_HANDLE_DBC, dbc, "SQLGetInfoW(SQL_DBMS_VER)");
  from_app(a1, text, sizeof text);
  CHECK(strcmp(text, want) == 0, "SQL_DBMS_VER %s, expected %s", text, want);

  SQLFreeHandle(SQL_HANDLE_STMT, st);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: dm_catalog_types <connection string> <database> <tag>\n");
    return 2;
  }
  char db[128], connstr[1400], sql[4096];
  snprintf(db, sizeof db, "%s_types_%s", argv[2], argv[3]);
  if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &g_env) != SQL_SUCCESS) return 2;
  SQLSetEnvAttr(g_env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);

  snprintf(connstr, sizeof connstr, "%s;Database=%s", argv[1], argv[2]);
  SQLHDBC admin = connect_to(connstr);
  snprintf(sql, sizeof sql, "DROP DATABASE IF EXISTS %s", db);
  exec(admin, sql);
  snprintf(sql, sizeof sql, "CREATE DATABASE %s CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci", db);
  exec(admin, sql);
  snprintf(sql, sizeof sql, "CREATE TABLE %s.every_type (", db);
  for (size_t i = 0; i < NCASES; ++i) {
    strcat(sql, i ? ", " : "");
    strcat(sql, k_cases[i].name);
    strcat(sql, " ");
    strcat(sql, k_cases[i].definition);
  }
  strcat(sql, ")");
  exec(admin, sql);
  snprintf(sql, sizeof sql, "CREATE TABLE %s.indexed (id INT PRIMARY KEY, body TEXT, FULLTEXT KEY ft (body))", db);
  exec(admin, sql);
  snprintf(sql, sizeof sql,
           "CREATE TABLE %s.versioned (id INT PRIMARY KEY, v INT,"
           " changed TIMESTAMP NULL DEFAULT NULL ON UPDATE CURRENT_TIMESTAMP,"
           " stamped DATETIME DEFAULT '2000-01-01 00:00:00' ON UPDATE CURRENT_TIMESTAMP)",
           db);
  exec(admin, sql);

  static const struct { const char* keys; int wide; const char* label; } variants[] = {
      {"", 0, "8-bit texts:"},
      {";Use Unicode=True", 1, "Use Unicode:"},
  };
  for (size_t v = 0; v < sizeof variants / sizeof variants[0]; ++v) {
    snprintf(connstr, sizeof connstr, "%s;Database=%s%s", argv[1], db, variants[v].keys);
    check_connection(connstr, variants[v].wide, variants[v].label);
  }
  snprintf(connstr, sizeof connstr, "%s;Database=%s", argv[1], db);
  check_catalog_calls(connstr, db);

  snprintf(sql, sizeof sql, "DROP DATABASE %s", db);
  exec(admin, sql);
  SQLDisconnect(admin);
  SQLFreeHandle(SQL_HANDLE_DBC, admin);
  SQLFreeHandle(SQL_HANDLE_ENV, g_env);
  if (g_failures) {
    fprintf(stderr, "%d check(s) failed\n", g_failures);
    return 1;
  }
  printf("%d columns agree in SQLColumnsW, SQLDescribeColW, SQLColAttributeW and SQLGetTypeInfoW;"
         " the catalog calls answer as applications expect\n",
         (int)NCASES);
  return 0;
}
