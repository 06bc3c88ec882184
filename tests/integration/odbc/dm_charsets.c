/* Text and bytes as the server stores them, through a driver manager
   (unixODBC or iODBC, chosen at link time) against the harness's MariaDB.
   What the server stored is read as HEX() through a second connection whose
   character set is utf8mb4.
   Parts (the third argument):
   - params: SQL_C_CHAR parameters reach the server with the application's
     bytes and length: the 256 byte values into a VARBINARY column (as text
     and as a binary parameter) and through CAST(? AS BINARY), valid text
     into latin1 and utf8mb4 columns, invalid UTF-8 never replaced, a NUL
     inside a given length kept (SQL_NTS alone ends at it), and a decimal
     written as text whose whole digits fit its precision sent as written;
   - locale: whatever the process locale (the run sets ISO-8859-1, CP1251
     and UTF-8 ones), statement text, literals, names and wide parameters of
     the W API reach the server as the UTF-8 of the application's text;
     SQL_C_CHAR parameters are read in the locale's code set;
   - charsets: with "Character Set" latin1, cp1251 and sjis, values written
     by literal, by parameter and by parameter of a statement prepared on
     the server are stored as that set's bytes and read back
     equal (W API and SQL_C_CHAR), names another client made are found, a
     character the set cannot hold is refused with a diagnostic, and the
     server's error texts arrive readable; latin1, sjis and the
     single-byte sets whose platform code sets differ from the server's are
     the server's (every byte and, for sjis, every byte pair read as its
     CONVERT gives it and written back as the same character; a character
     only the platform's code set has is refused), and a set the platform
     cannot convert is refused at connection.
   - ansi: in the run's locale, text columns of utf8mb4, latin1, cp1251 and
     sjis sessions, with "String Types" Ansi and Default, read as SQL_C_WCHAR
     equal to what the server stored and as SQL_C_CHAR in the locale's code
     set (bound and by SQLGetData; VARCHAR, CHAR and TEXT); a character the
     code set cannot hold is '?' with 01S07 (also in each cut piece that
     holds one, beside its 01004), bytes the session's set cannot
     decode are U+FFFD with 01S07, never silently (also in each cut piece,
     8-bit or wide, that holds one or a part of one; also bytes that are no
     UTF-8 in a UTF-8 session, under both managers, SQL_C_CHAR bound, whole,
     in pieces and in a static cursor's rowset as well as SQL_C_WCHAR, while
     SQL_C_BINARY gives the server's bytes); SQL_C_CHAR text written
     by SQLSetPos and SQLBulkOperations is stored as the set's bytes of the
     same characters, a character the set cannot hold is refused, and bytes
     that are no text of the locale are never stored as U+FFFD or '?'; a
     LONGTEXT value of 2 MiB read by SQLGetData in pieces of 4 KiB as
     SQL_C_CHAR, SQL_C_WCHAR and SQL_C_BINARY gives what it gives read
     whole (bytes, lengths, answers), converted once, not once a piece (a
     value converted a piece at a time would take longer than the test
     may run).
   - octets: in the run's locale, the octet length of TINYTEXT, TEXT,
     VARCHAR, CHAR and LONGTEXT columns of latin1, cp932 and utf8mb4 in
     sessions of those sets (narrow and wide types) is the room their
     longest value needs in the default C type, on every path that answers
     it, and such a value bound into that room arrives whole.
   - ansicalls: the functions without W in the run's locale (the program
     takes its locale from the environment, as applications do): statement
     text of Shift_JIS reads its backslash and tilde as the server does (a
     backslash escape, a LIKE pattern's escape, also with "Character Set"
     cp932), bytes that are no text of the code set are refused with 22018
     naming the first (C and Shift_JIS locales, GBK's byte 0x80), a
     connection string and a statement given with the size of their buffer
     end at their NUL, the limits of names are answered in the code set's
     bytes, and a locale set by the program (setlocale, uselocale) decides
     the code set at each call. The text of ANSI calls is checked under
     unixODBC (iODBC converts it itself); SQL_C_CHAR parameters and
     connection strings under both.
   Usage: dm_charsets <connection string with database> <tag> <part>
   The tables carry the tag, so that runs through both managers and in
   several locales do not collide. */
#include <errno.h>
#include <iconv.h>
#include <locale.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>

#include "dm_handles.h"

static const char* g_base;
static char g_tag[48];

/* ---- application strings of any text ---- */

/* UTF-8 text into a zero-terminated application string. */
static void utf8_to_app(const char* s, app_char* out) {
  const unsigned char* p = (const unsigned char*)s;
  while (*p) {
    uint32_t c = *p++;
    int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (more) c &= 0x3F >> more;
    while (more-- > 0 && (*p & 0xC0) == 0x80) c = (c << 6) | (*p++ & 0x3F);
#if APP_WIDTH == 4
    *out++ = c;
#else
    if (c >= 0x10000) {
      c -= 0x10000;
      *out++ = (app_char)(0xD800 + (c >> 10));
      *out++ = (app_char)(0xDC00 + (c & 0x3FF));
    } else {
      *out++ = (app_char)c;
    }
#endif
  }
  *out = 0;
}

/* An application string of n units back as UTF-8. */
static void app_to_utf8(const app_char* in, size_t n, char* out, size_t size) {
  size_t o = 0;
  for (size_t i = 0; i < n && o + 5 < size; ++i) {
    uint32_t c = in[i];
#if APP_WIDTH == 2
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n) c = 0x10000 + ((c - 0xD800) << 10) + (in[++i] - 0xDC00);
#endif
    o += utf8_put(c, out + o);
  }
  out[o] = 0;
}

static size_t app_len(const app_char* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

static void hex_of(const void* data, size_t n, char* out) {
  static const char digits[] = "0123456789ABCDEF";
  const unsigned char* p = (const unsigned char*)data;
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[p[i] >> 4];
    out[2 * i + 1] = digits[p[i] & 15];
  }
  out[2 * n] = 0;
}

/* ---- connections and statements ---- */

static SQLHENV g_env = SQL_NULL_HENV;
static SQLHDBC g_check = SQL_NULL_HDBC; /* the second connection, utf8mb4 */

/* A connection through SQLDriverConnectW, or (ansi) through SQLDriverConnect:
   unixODBC hands the ANSI calls of such a connection to the driver's own (a
   connection made with the W function has them converted by the manager). */
static SQLHDBC connect_through(const char* extra, int ansi) {
  static app_char in[4096];
  char text[2048];
  SQLHDBC dbc = SQL_NULL_HDBC;
  snprintf(text, sizeof text, "%s;%s", g_base, extra);
  utf8_to_app(text, in);
  SQLAllocHandle(SQL_HANDLE_DBC, g_env, &dbc);
  SQLRETURN r = ansi ? SQLDriverConnect(dbc, NULL, (SQLCHAR*)text, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT)
                     : SQLDriverConnectW(dbc, NULL, (SQLWCHAR*)in, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(r)) {
    fprintf(stderr, "connect with '%s' answered %d\n", extra, (int)r);
    exit(1);
  }
  return dbc;
}

static SQLHDBC connect_with(const char* extra) { return connect_through(extra, 0); }

/* The statement's UTF-8 text with "@" replaced by the tag. */
static void tagged(const char* sql, char* out, size_t n) {
  size_t o = 0;
  for (const char* p = sql; *p && o + 60 < n; ++p) {
    if (*p == '@')
      o += (size_t)snprintf(out + o, n - o, "%s", g_tag);
    else
      out[o++] = *p;
  }
  out[o] = 0;
}

static SQLRETURN exec_on(SQLHSTMT st, const char* sql) {
  static app_char text[8192];
  char t[4096];
  tagged(sql, t, sizeof t);
  utf8_to_app(t, text);
  return SQLExecDirectW(st, (SQLWCHAR*)text, SQL_NTS);
}

/* The first diagnostic record: state, native error and the message as UTF-8. */
static void first_diag(SQLSMALLINT type, SQLHANDLE h, char state[8], SQLINTEGER* native, char* msg, size_t n) {
  app_char s[8], m[1024];
  SQLSMALLINT len = 0;
  state[0] = 0;
  msg[0] = 0;
  *native = 0;
  if (SQLGetDiagRecW(type, h, 1, (SQLWCHAR*)s, native, (SQLWCHAR*)m, 1024, &len) == SQL_SUCCESS) {
    from_app(s, state, 8);
    app_to_utf8(m, app_len(m), msg, n);
  }
}

static void run_on(SQLHDBC dbc, const char* sql) {
  SQLHSTMT st = new_stmt_on(dbc);
  SQLRETURN r = exec_on(st, sql);
  if (!SQL_SUCCEEDED(r)) {
    char state[8], msg[1024];
    SQLINTEGER native;
    first_diag(SQL_HANDLE_STMT, st, state, &native, msg, sizeof msg);
    CHECK(0, "'%s' answered %d %s %d %s", sql, (int)r, state, (int)native, msg);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* The first column of the first row read as SQL_C_CHAR ("none" without a
   row, "NULL"); the query may be in any text. */
static void query_on(SQLHDBC dbc, const char* sql, char* out, size_t n) {
  SQLHSTMT st = new_stmt_on(dbc);
  SQLLEN ind = 0;
  snprintf(out, n, "none");
  SQLRETURN r = exec_on(st, sql);
  if (SQL_SUCCEEDED(r) && SQLFetch(st) == SQL_SUCCESS) {
    out[0] = 0;
    SQLGetData(st, 1, SQL_C_CHAR, out, (SQLLEN)n, &ind);
    if (ind == SQL_NULL_DATA) snprintf(out, n, "NULL");
  } else if (!SQL_SUCCEEDED(r)) {
    char state[8], msg[1024];
    SQLINTEGER native;
    first_diag(SQL_HANDLE_STMT, st, state, &native, msg, sizeof msg);
    printf("'%s' answered %d %s %d %s\n", sql, (int)r, state, (int)native, msg);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* The first column of the first row read as SQL_C_WCHAR (at most 255
   characters), as UTF-8; the answer of the last call. */
static SQLRETURN query_wide(SQLHDBC dbc, const char* sql, char* text, size_t size) {
  SQLHSTMT st = new_stmt_on(dbc);
  app_char back[256];
  SQLLEN ind = 0;
  text[0] = 0;
  SQLRETURN r = exec_on(st, sql);
  if (SQL_SUCCEEDED(r)) r = SQLFetch(st);
  if (SQL_SUCCEEDED(r)) r = SQLGetData(st, 1, SQL_C_WCHAR, back, sizeof back, &ind);
  if (SQL_SUCCEEDED(r) && ind > 0) app_to_utf8(back, (size_t)ind / sizeof(app_char), text, size);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  return r;
}

/* What the server stored, through the utf8mb4 connection. */
static void stored_hex(const char* expr, const char* table, int id, char* out, size_t n) {
  char sql[512];
  snprintf(sql, sizeof sql, "SELECT HEX(%s) FROM %s WHERE id = %d", expr, table, id);
  query_on(g_check, sql, out, n);
}

/* One parameter bound and the statement run; the diagnostic state ("" on
   success) into state. */
static SQLRETURN exec_param(SQLHDBC dbc, const char* sql, SQLSMALLINT ctype, SQLSMALLINT sqltype, SQLULEN size,
                            SQLSMALLINT digits, void* data, SQLLEN buflen, SQLLEN* ind, char state[8], char* msg,
                            size_t msg_size) {
  SQLHSTMT st = new_stmt_on(dbc);
  SQLINTEGER native = 0;
  state[0] = 0;
  msg[0] = 0;
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, ctype, sqltype, size, digits, data, buflen, ind);
  SQLRETURN r = exec_on(st, sql);
  if (r != SQL_SUCCESS) first_diag(SQL_HANDLE_STMT, st, state, &native, msg, msg_size);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  return r;
}

/* The same through SQLPrepareW and SQLExecute: a statement that changes
   data is prepared on the server, its parameters sent in binary form. */
static SQLRETURN exec_prepared(SQLHDBC dbc, const char* sql, SQLSMALLINT ctype, SQLSMALLINT sqltype, SQLULEN size,
                               void* data, SQLLEN buflen, SQLLEN* ind, char state[8], char* msg, size_t msg_size) {
  static app_char text[4096];
  char t[2048];
  SQLHSTMT st = new_stmt_on(dbc);
  SQLINTEGER native = 0;
  state[0] = 0;
  msg[0] = 0;
  tagged(sql, t, sizeof t);
  utf8_to_app(t, text);
  SQLRETURN r = SQLPrepareW(st, (SQLWCHAR*)text, SQL_NTS);
  if (SQL_SUCCEEDED(r)) {
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, ctype, sqltype, size, 0, data, buflen, ind);
    r = SQLExecute(st);
  }
  if (r != SQL_SUCCESS) first_diag(SQL_HANDLE_STMT, st, state, &native, msg, msg_size);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  return r;
}

/* ---- params ---- */

static void part_params(SQLHDBC dbc) {
  char table[64], hex[1024], want[1024], state[8], msg[1024], sql[256];
  snprintf(table, sizeof table, "dm_cs_p_%s", g_tag);
  run_on(dbc,
         "CREATE TABLE dm_cs_p_@ (id INT PRIMARY KEY, b VARBINARY(300), l VARCHAR(300) CHARACTER SET latin1, "
         "u VARCHAR(300) CHARACTER SET utf8mb4, d DECIMAL(10,3))");
  unsigned char all[256];
  for (int i = 0; i < 256; ++i) all[i] = (unsigned char)i;
  static const char utf8_text[] = "Gr\xC3\xBC\xC3\x9F" "e \xC3\xA9\xC3\xBF\xC2\xA1 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80";
  static const char latin1_text[] = "Gr\xC3\xBC\xC3\x9F" "e \xC3\xA9\xC3\xBF\xC2\xA1";
  static const struct {
    int id;
    const char* column;
    SQLSMALLINT sqltype;
    const unsigned char* data;
    SQLLEN length; /* SQL_NTS or bytes */
    const char* stored; /* hex; NULL: the bytes given */
    int refused_ok;     /* the server may refuse the value (invalid text) */
  } cases[] = {
      /* every byte value as text into a binary column, and as binary */
      {1, "b", SQL_VARCHAR, NULL, 256, NULL, 0},
      {2, "b", SQL_VARBINARY, NULL, 256, NULL, 0},
      {3, "b", SQL_LONGVARCHAR, NULL, 256, NULL, 0},
      /* the ASCII half, NUL included, is valid text in both columns */
      {4, "l", SQL_VARCHAR, NULL, 128, NULL, 0},
      {5, "u", SQL_VARCHAR, NULL, 128, NULL, 0},
      /* valid UTF-8 text: latin1 stores its own bytes, utf8mb4 the UTF-8 */
      {6, "l", SQL_VARCHAR, (const unsigned char*)latin1_text, SQL_NTS, "4772FCDF6520E9FFA1", 0},
      {7, "u", SQL_VARCHAR, (const unsigned char*)utf8_text, SQL_NTS, NULL, 0},
      /* a NUL inside a given length stays; SQL_NTS ends at it */
      {8, "b", SQL_VARCHAR, (const unsigned char*)"ab\0cd", 5, "6162006364", 0},
      {9, "u", SQL_VARCHAR, (const unsigned char*)"ab\0cd", 5, "6162006364", 0},
      {10, "u", SQL_VARCHAR, (const unsigned char*)"ab\0cd", SQL_NTS, "6162", 0},
      /* invalid UTF-8 into text columns: never stored as U+FFFD */
      {11, "u", SQL_VARCHAR, NULL, 256, NULL, 1},
      {12, "l", SQL_VARCHAR, NULL, 256, NULL, 1},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const unsigned char* data = cases[i].data ? cases[i].data : all;
    SQLLEN len = cases[i].length;
    size_t n = len == SQL_NTS ? strlen((const char*)data) : (size_t)len;
    snprintf(sql, sizeof sql, "INSERT INTO dm_cs_p_@ (id, %s) VALUES (%d, ?)", cases[i].column, cases[i].id);
    SQLRETURN r = exec_param(dbc, sql, SQL_C_CHAR, cases[i].sqltype, 300, 0, (void*)data, 300, &len, state, msg,
                             sizeof msg);
    stored_hex(cases[i].column, table, cases[i].id, hex, sizeof hex);
    printf("params %2d %-2s answered %d %s: %.60s\n", cases[i].id, cases[i].column, (int)r, state, hex);
    if (cases[i].refused_ok) {
      CHECK(strstr(hex, "EFBFBD") == NULL && strstr(hex, "3F3F") == NULL,
            "case %d: invalid text stored as replacement characters: %s", cases[i].id, hex);
      CHECK(SQL_SUCCEEDED(r) || state[0], "case %d: refused without a diagnostic", cases[i].id);
      continue;
    }
    CHECK(SQL_SUCCEEDED(r), "case %d answered %d %s %s", cases[i].id, (int)r, state, msg);
    if (cases[i].stored)
      snprintf(want, sizeof want, "%s", cases[i].stored);
    else
      hex_of(data, n, want);
    CHECK(strcmp(hex, want) == 0, "case %d stored %s, not %s", cases[i].id, hex, want);
  }

  /* The same in a parameter array (two rows of one execution). */
  {
    SQLHSTMT st = new_stmt_on(dbc);
    SQLINTEGER ids[2] = {30, 31};
    char values[2][8] = {"\xFF\x00\x80", "ab\0cd"};
    SQLLEN lens[2] = {3, 5};
    SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)2, 0);
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, NULL);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 300, 0, values, 8, lens);
    SQLRETURN r = exec_on(st, "INSERT INTO dm_cs_p_@ (id, b) VALUES (?, ?)");
    CHECK(SQL_SUCCEEDED(r), "the parameter array answered %d", (int)r);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    stored_hex("b", table, 30, hex, sizeof hex);
    CHECK(strcmp(hex, "FF0080") == 0, "array row 1 stored %s", hex);
    stored_hex("b", table, 31, hex, sizeof hex);
    CHECK(strcmp(hex, "6162006364") == 0, "array row 2 stored %s", hex);
  }

  /* What the server receives: the bytes given, also those that are no text. */
  {
    SQLLEN len = 256;
    SQLHSTMT st = new_stmt_on(dbc);
    char got[600] = "";
    SQLLEN ind = 0;
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 300, 0, all, 300, &len);
    SQLRETURN r = exec_on(st, "SELECT HEX(CAST(? AS BINARY))");
    if (SQL_SUCCEEDED(r) && SQLFetch(st) == SQL_SUCCESS) SQLGetData(st, 1, SQL_C_CHAR, got, sizeof got, &ind);
    hex_of(all, 256, want);
    CHECK(strcmp(got, want) == 0, "CAST(? AS BINARY) of the 256 byte values gave %.80s", got);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }

  /* The binary column read back as bytes. */
  {
    SQLHSTMT st = new_stmt_on(dbc);
    unsigned char back[300];
    SQLLEN ind = 0;
    SQLRETURN r = exec_on(st, "SELECT b FROM dm_cs_p_@ WHERE id = 1");
    if (SQL_SUCCEEDED(r) && SQLFetch(st) == SQL_SUCCESS) SQLGetData(st, 1, SQL_C_BINARY, back, sizeof back, &ind);
    CHECK(ind == 256 && memcmp(back, all, 256) == 0, "the 256 byte values read back with length %ld", (long)ind);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }

  /* Valid text read back as SQL_C_CHAR (the application's set is UTF-8). */
  {
    char back[300];
    query_on(dbc, "SELECT l FROM dm_cs_p_@ WHERE id = 6", back, sizeof back);
    CHECK(strcmp(back, latin1_text) == 0, "latin1 text read back as '%s'", back);
    query_on(dbc, "SELECT u FROM dm_cs_p_@ WHERE id = 7", back, sizeof back);
    CHECK(strcmp(back, utf8_text) == 0, "utf8mb4 text read back as '%s'", back);
  }

  /* Decimals written as text: the whole digits decide. */
  static const struct {
    int id;
    SQLSMALLINT sqltype;
    const char* text;
    SQLULEN size;
    SQLSMALLINT digits;
    const char* state;  /* "" when stored */
    const char* stored; /* CAST(d AS CHAR) */
  } decimals[] = {
      {20, SQL_DECIMAL, "12.345", 6, 0, "", "12.345"},
      {21, SQL_NUMERIC, "12.345", 6, 0, "", "12.345"},
      {22, SQL_DECIMAL, "-123456.5", 6, 0, "", "-123456.500"},
      {23, SQL_DECIMAL, "1234567.5", 6, 0, "22003", "none"},
      {24, SQL_DECIMAL, "12.3456", 6, 2, "", "12.346"},
  };
  for (size_t i = 0; i < sizeof decimals / sizeof decimals[0]; ++i) {
    char value[32], got[64];
    SQLLEN len = SQL_NTS;
    snprintf(value, sizeof value, "%s", decimals[i].text);
    snprintf(sql, sizeof sql, "INSERT INTO dm_cs_p_@ (id, d) VALUES (%d, ?)", decimals[i].id);
    SQLRETURN r = exec_param(dbc, sql, SQL_C_CHAR, decimals[i].sqltype, decimals[i].size, decimals[i].digits, value,
                             sizeof value, &len, state, msg, sizeof msg);
    snprintf(sql, sizeof sql, "SELECT CAST(d AS CHAR) FROM dm_cs_p_%s WHERE id = %d", g_tag, decimals[i].id);
    query_on(g_check, sql, got, sizeof got);
    printf("decimal '%s' (%d,%d) answered %d %s: %s\n", decimals[i].text, (int)decimals[i].size,
           (int)decimals[i].digits, (int)r, state, got);
    if (decimals[i].state[0])
      CHECK(r == SQL_ERROR && strcmp(state, decimals[i].state) == 0, "decimal %s answered %d %s", decimals[i].text,
            (int)r, state);
    else
      CHECK(SQL_SUCCEEDED(r), "decimal %s answered %d %s %s", decimals[i].text, (int)r, state, msg);
    CHECK(strcmp(got, decimals[i].stored) == 0, "decimal %s stored %s", decimals[i].text, got);
  }
  run_on(dbc, "DROP TABLE dm_cs_p_@");
}

/* ---- locale ---- */

/* The locale's code set's bytes of a UTF-8 text, or NULL when it cannot
   hold it (the sets the run uses: ISO-8859-1, CP1251, UTF-8). */
static const char* locale_bytes(const char* codeset, const char* latin1, const char* cp1251, const char* utf8) {
  if (strcmp(codeset, "ISO-8859-1") == 0) return latin1;
  if (strcmp(codeset, "CP1251") == 0) return cp1251;
  return utf8;
}

static void part_locale(SQLHDBC dbc, const char* codeset) {
  static const char text[] = "Gr\xC3\xBC\xC3\x9F" "e \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 "
                             "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80";
  char want[512], hex[512], state[8], msg[1024], sql[512], table[128];
  hex_of(text, strlen(text), want);
  /* a table and a column named outside ASCII, made through the W API */
  snprintf(table, sizeof table, "dm_cs_\xD1\x82\xC3\xA9\xE8\xA1\xA8_%s", g_tag);
  run_on(dbc, "CREATE TABLE dm_cs_\xD1\x82\xC3\xA9\xE8\xA1\xA8_@ (id INT PRIMARY KEY, "
              "\xD0\xB8\xD0\xBC\xC3\xA9 VARCHAR(100) CHARACTER SET utf8mb4)");
  snprintf(sql, sizeof sql,
           "SELECT HEX(TABLE_NAME) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND "
           "TABLE_NAME LIKE 'dm\\_cs\\_%%\\_%s'",
           g_tag);
  query_on(g_check, sql, hex, sizeof hex);
  char name_hex[256];
  hex_of(table, strlen(table), name_hex);
  CHECK(strcmp(hex, name_hex) == 0, "the table's name is stored as %s, not %s", hex, name_hex);

  /* a literal */
  snprintf(sql, sizeof sql, "INSERT INTO %s VALUES (1, '%s')", table, text);
  run_on(dbc, sql);
  stored_hex("\xD0\xB8\xD0\xBC\xC3\xA9", table, 1, hex, sizeof hex);
  CHECK(strcmp(hex, want) == 0, "a literal stored %s, not %s", hex, want);
  query_on(dbc, "SELECT HEX('\xC3\xA9\xE6\x97\xA5')", hex, sizeof hex);
  CHECK(strcmp(hex, "C3A9E697A5") == 0, "SELECT HEX('<e acute, CJK>') gave %s", hex);

  /* a wide parameter */
  static app_char wide[128];
  utf8_to_app(text, wide);
  SQLLEN len = SQL_NTS;
  snprintf(sql, sizeof sql, "INSERT INTO %s VALUES (2, ?)", table);
  SQLRETURN r = exec_param(dbc, sql, SQL_C_WCHAR, SQL_WVARCHAR, 100, 0, wide, sizeof wide, &len, state, msg,
                           sizeof msg);
  CHECK(SQL_SUCCEEDED(r), "a wide parameter answered %d %s %s", (int)r, state, msg);
  stored_hex("\xD0\xB8\xD0\xBC\xC3\xA9", table, 2, hex, sizeof hex);
  CHECK(strcmp(hex, want) == 0, "a wide parameter stored %s, not %s", hex, want);

  /* an 8-bit parameter, in the locale's code set */
  const char* word_utf8 = strcmp(codeset, "CP1251") == 0 ? "\xD0\x9F\xD1\x80\xD0\xB8" : "Gr\xC3\xBC\xC3\x9F" "e";
  char narrow[32];
  snprintf(narrow, sizeof narrow, "%s", locale_bytes(codeset, "Gr\xFC\xDF" "e", "\xCF\xF0\xE8", word_utf8));
  len = SQL_NTS;
  snprintf(sql, sizeof sql, "INSERT INTO %s VALUES (3, ?)", table);
  r = exec_param(dbc, sql, SQL_C_CHAR, SQL_VARCHAR, 100, 0, narrow, sizeof narrow, &len, state, msg, sizeof msg);
  CHECK(SQL_SUCCEEDED(r), "an 8-bit parameter answered %d %s %s", (int)r, state, msg);
  stored_hex("\xD0\xB8\xD0\xBC\xC3\xA9", table, 3, hex, sizeof hex);
  hex_of(word_utf8, strlen(word_utf8), want);
  CHECK(strcmp(hex, want) == 0, "an 8-bit parameter in %s stored %s, not %s", codeset, hex, want);

  /* read back through the W API, and the column's name described */
  {
    SQLHSTMT st = new_stmt_on(dbc);
    app_char got[128], name[64];
    SQLLEN ind = 0;
    SQLSMALLINT name_len = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    char back[512] = "", name8[64] = "";
    snprintf(sql, sizeof sql, "SELECT \xD0\xB8\xD0\xBC\xC3\xA9 FROM %s WHERE id = 1", table);
    r = exec_on(st, sql);
    CHECK(SQL_SUCCEEDED(r), "reading the table by its name answered %d", (int)r);
    if (SQL_SUCCEEDED(r)) {
      SQLDescribeColW(st, 1, (SQLWCHAR*)name, 64, &name_len, &type, &size, &digits, &nullable);
      app_to_utf8(name, (size_t)name_len, name8, sizeof name8);
      CHECK(strcmp(name8, "\xD0\xB8\xD0\xBC\xC3\xA9") == 0, "the column is described as '%s'", name8);
      if (SQLFetch(st) == SQL_SUCCESS && SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_WCHAR, got, sizeof got, &ind)))
        app_to_utf8(got, (size_t)ind / sizeof(app_char), back, sizeof back);
      CHECK(strcmp(back, text) == 0, "read back as '%s'", back);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
  /* the catalog finds the table by its name */
  {
    SQLHSTMT st = new_stmt_on(dbc);
    static app_char name[128];
    utf8_to_app(table, name);
    r = SQLTablesW(st, NULL, 0, NULL, 0, (SQLWCHAR*)name, SQL_NTS, NULL, 0);
    int rows = 0;
    while (SQL_SUCCEEDED(r) && SQLFetch(st) == SQL_SUCCESS) ++rows;
    CHECK(rows == 1, "SQLTablesW found %d tables of the name", rows);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
  snprintf(sql, sizeof sql, "DROP TABLE %s", table);
  run_on(dbc, sql);
}

/* ---- charsets ---- */

/* A single-byte set as the server reads it: every byte from 0x01 to 0xFF
   that is a character of the set (the server's CONVERT gives neither "?"
   nor U+FFFD), in groups of 32, read through the W API of a session of the
   set as the server's CONVERT(... USING utf8mb4) gives it, without a
   warning, and written back by a wide parameter as the same characters
   (latin1's 0x81, 0x8D, 0x8F, 0x90 and 0x9D are control characters,
   greek's 0xA1 is no quote); a character of the platform's code set that
   the server's set has not (`foreign`, UTF-8, or NULL) is refused. */
static void single_byte_set(const char* cs, const char* foreign) {
  char sql[1024], want[256], got[256], text[160], state[8], msg[1024], extra[64];
  static app_char wide[128];
  snprintf(extra, sizeof extra, "Character Set=%s", cs);
  SQLHDBC dbc = connect_with(extra);
  snprintf(sql, sizeof sql, "CREATE TABLE dm_cs_sb_@ (id INT PRIMARY KEY, v VARCHAR(40) CHARACTER SET %s)", cs);
  run_on(g_check, sql);
  for (int part = 0; part < 8; ++part) {
    char bytes[80];
    snprintf(sql, sizeof sql,
             "SELECT HEX(GROUP_CONCAT(CHAR(seq USING binary) ORDER BY seq SEPARATOR '')) FROM seq_1_to_255 WHERE "
             "seq DIV 32 = %d AND (seq = 63 OR CONVERT(CONVERT(CHAR(seq USING binary) USING %s) USING utf8mb4) "
             "NOT IN ('?', _utf8mb4 0xEFBFBD))",
             part, cs);
    query_on(g_check, sql, bytes, sizeof bytes);
    if (strcmp(bytes, "NULL") == 0) continue; /* no character among these bytes */
    snprintf(sql, sizeof sql, "INSERT INTO dm_cs_sb_@ VALUES (%d, _binary 0x%s)", part, bytes);
    run_on(g_check, sql);
    snprintf(sql, sizeof sql, "SELECT HEX(CONVERT(v USING utf8mb4)) FROM dm_cs_sb_@ WHERE id = %d", part);
    query_on(g_check, sql, want, sizeof want);
    snprintf(sql, sizeof sql, "SELECT v FROM dm_cs_sb_@ WHERE id = %d", part);
    SQLRETURN r = query_wide(dbc, sql, text, sizeof text);
    hex_of(text, strlen(text), got);
    CHECK(r == SQL_SUCCESS && strcmp(got, want) == 0, "%s bytes %02X-%02X read as %d %s, the server reads %s", cs,
          part * 32, part * 32 + 31, (int)r, got, want);
    utf8_to_app(text, wide);
    SQLLEN len = SQL_NTS;
    snprintf(sql, sizeof sql, "INSERT INTO dm_cs_sb_@ VALUES (%d, ?)", 100 + part);
    r = exec_param(dbc, sql, SQL_C_WCHAR, SQL_WVARCHAR, 40, 0, wide, sizeof wide, &len, state, msg, sizeof msg);
    snprintf(sql, sizeof sql, "SELECT HEX(CONVERT(v USING utf8mb4)) FROM dm_cs_sb_@ WHERE id = %d", 100 + part);
    query_on(g_check, sql, got, sizeof got);
    CHECK(SQL_SUCCEEDED(r) && strcmp(got, want) == 0, "%s bytes %02X-%02X written back as %d %s %s: %s", cs, part * 32,
          part * 32 + 31, (int)r, state, msg, got);
  }
  if (foreign) {
    char bad[32];
    snprintf(bad, sizeof bad, "a%sb", foreign);
    utf8_to_app(bad, wide);
    SQLLEN len = SQL_NTS;
    SQLRETURN r = exec_param(dbc, "INSERT INTO dm_cs_sb_@ VALUES (200, ?)", SQL_C_WCHAR, SQL_WVARCHAR, 40, 0, wide,
                             sizeof wide, &len, state, msg, sizeof msg);
    query_on(g_check, "SELECT HEX(v) FROM dm_cs_sb_@ WHERE id = 200", got, sizeof got);
    CHECK(r == SQL_ERROR && state[0] && strcmp(got, "none") == 0, "%s: '%s' written answered %d %s and stored %s", cs,
          bad, (int)r, state, got);
  }
  run_on(g_check, "DROP TABLE dm_cs_sb_@");
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
}


/* sjis as the server reads it: every single byte and every lead and trail
   byte pair, grouped by lead byte, read through the W API of an sjis
   session as the server's CONVERT(... USING utf8mb4) gives it (0x815F is
   the backslash, 0x8160 the wave dash), and the server's characters written
   back by wide parameters read by the server as the same characters; the
   characters of code page 932 that stand for those of row 1 (U+FF3C,
   U+FF5E) are refused. */
static void sjis_whole_set(SQLHDBC dbc) {
  static const char kSjisCharacter[] = "(CONVERT(CONVERT(b USING sjis) USING utf8mb4) <> '?' OR b = '?')";
  char sql[1024], want[1400], got[1400], text[700], state[8], msg[1024];
  static app_char wide[256];
  int groups = 0;
  run_on(g_check, "CREATE TABLE dm_cs_sjall_@ (id INT PRIMARY KEY, b VARBINARY(2), v TEXT CHARACTER SET sjis)");
  run_on(g_check,
         "INSERT INTO dm_cs_sjall_@ (id, b) SELECT seq, CHAR(seq USING binary) FROM seq_0_to_65535 WHERE seq < 256 "
         "OR ((seq DIV 256 BETWEEN 129 AND 159 OR seq DIV 256 BETWEEN 224 AND 252) AND seq MOD 256 BETWEEN 64 AND "
         "252 AND seq MOD 256 <> 127)");
  for (int lead = 0; lead <= 0xFC; lead = lead ? lead + 1 : 0x81) {
    if (lead > 0x9F && lead < 0xE0) continue;
    /* the group's characters (the sequences the server reads as "?" left
       out), without the zero byte, which ends an application string */
    snprintf(sql, sizeof sql,
             "SELECT HEX(CONVERT(GROUP_CONCAT(CONVERT(b USING sjis) ORDER BY id SEPARATOR '') USING utf8mb4)) "
             "FROM dm_cs_sjall_@ WHERE id DIV 256 = %d AND id BETWEEN 1 AND 65535 AND %s",
             lead, kSjisCharacter);
    query_on(g_check, sql, want, sizeof want);
    if (strcmp(want, "NULL") == 0) continue; /* no character has this lead byte */
    ++groups;
    snprintf(sql, sizeof sql,
             "SELECT GROUP_CONCAT(CONVERT(b USING sjis) ORDER BY id SEPARATOR '') FROM dm_cs_sjall_@ "
             "WHERE id DIV 256 = %d AND id BETWEEN 1 AND 65535 AND %s",
             lead, kSjisCharacter);
    SQLRETURN r = query_wide(dbc, sql, text, sizeof text);
    hex_of(text, strlen(text), got);
    CHECK(r == SQL_SUCCESS && strcmp(got, want) == 0, "sjis lead byte %02X read as %d %s, the server reads %s", lead,
          (int)r, got, want);
    /* the server's characters written back */
    {
      char utf8[700];
      size_t n = strlen(want) / 2;
      for (size_t k = 0; k < n && k + 1 < sizeof utf8; ++k) {
        unsigned v = 0;
        sscanf(want + 2 * k, "%2X", &v);
        utf8[k] = (char)v;
      }
      utf8[n < sizeof utf8 ? n : sizeof utf8 - 1] = 0;
      utf8_to_app(utf8, wide);
      SQLLEN len = SQL_NTS;
      snprintf(sql, sizeof sql, "INSERT INTO dm_cs_sjall_@ (id, v) VALUES (%d, ?)", 100000 + lead);
      r = exec_param(dbc, sql, SQL_C_WCHAR, SQL_WLONGVARCHAR, 1000, 0, wide, sizeof wide, &len, state, msg,
                     sizeof msg);
      snprintf(sql, sizeof sql, "SELECT HEX(CONVERT(v USING utf8mb4)) FROM dm_cs_sjall_@ WHERE id = %d",
               100000 + lead);
      query_on(g_check, sql, got, sizeof got);
      CHECK(SQL_SUCCEEDED(r) && strcmp(got, want) == 0, "sjis lead byte %02X written back as %d %s %s: %s", lead,
            (int)r, state, msg, got);
    }
  }
  CHECK(groups == 40, "%d groups of characters, not 40 (the single bytes and 39 lead bytes)", groups);
  /* code page 932's own forms of row 1's symbols: no characters of sjis */
  static const char* refused[] = {"a\xEF\xBC\xBC" "b", "a\xEF\xBD\x9E" "b"};
  for (size_t k = 0; k < sizeof refused / sizeof refused[0]; ++k) {
    utf8_to_app(refused[k], wide);
    SQLLEN len = SQL_NTS;
    SQLRETURN r = exec_param(dbc, "UPDATE dm_cs_sjall_@ SET v = ? WHERE id = 65", SQL_C_WCHAR, SQL_WVARCHAR, 50, 0,
                             wide, sizeof wide, &len, state, msg, sizeof msg);
    query_on(g_check, "SELECT HEX(v) FROM dm_cs_sjall_@ WHERE id = 65", got, sizeof got);
    CHECK(r == SQL_ERROR && state[0] && strcmp(got, "NULL") == 0, "sjis: '%s' written answered %d %s and stored %s",
          refused[k], (int)r, state, got);
  }
  run_on(g_check, "DROP TABLE dm_cs_sjall_@");
}

static void part_charsets(void) {
  static const struct {
    const char* charset;
    const char* text;     /* UTF-8 */
    const char* stored;   /* hex of the text in the set */
    const char* name;     /* a name part the set holds, UTF-8 */
    const char* foreign;  /* a character the set cannot hold, UTF-8 */
  } sets[] = {
      {"latin1", "Gr\xC3\xBC\xC3\x9F" "e \xC3\xBF\xC3\xA9", "4772FCDF6520FFE9", "\xC3\xA9\xC3\x9F", "\xE6\x97\xA5"},
      {"cp1251", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD1\x91\xD0\x81", "CFF0E8E2E5F220B8A8",
       "\xD0\xB4\xD0\xB6", "\xF0\x9F\x98\x80"},
      {"sjis", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88",
       "93FA967B8CEA836583588367", "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x98\x80"},
  };
  for (size_t k = 0; k < sizeof sets / sizeof sets[0]; ++k) {
    char extra[64], table[128], sql[512], hex[256], state[8], msg[1024], back[256];
    const char* cs = sets[k].charset;
    snprintf(extra, sizeof extra, "Character Set=%s", cs);
    SQLHDBC dbc = connect_with(extra);
    query_on(dbc,
             "SELECT VARIABLE_VALUE FROM information_schema.SESSION_VARIABLES "
             "WHERE VARIABLE_NAME = 'CHARACTER_SET_CLIENT'",
             back, sizeof back);
    CHECK(strcmp(back, cs) == 0, "%s: the session's set is %s", cs, back);
    snprintf(table, sizeof table, "dm_cs_%s_%s", cs, g_tag);
    snprintf(sql, sizeof sql, "CREATE TABLE %s (id INT PRIMARY KEY, v VARCHAR(50) CHARACTER SET %s)", table, cs);
    run_on(g_check, sql);

    /* by literal, by wide and by 8-bit parameter */
    snprintf(sql, sizeof sql, "INSERT INTO %s VALUES (1, '%s')", table, sets[k].text);
    run_on(dbc, sql);
    static app_char wide[128];
    utf8_to_app(sets[k].text, wide);
    SQLLEN len = SQL_NTS;
    snprintf(sql, sizeof sql, "INSERT INTO %s VALUES (2, ?)", table);
    SQLRETURN r = exec_param(dbc, sql, SQL_C_WCHAR, SQL_WVARCHAR, 50, 0, wide, sizeof wide, &len, state, msg,
                             sizeof msg);
    CHECK(SQL_SUCCEEDED(r), "%s: a wide parameter answered %d %s %s", cs, (int)r, state, msg);
    char narrow[128];
    snprintf(narrow, sizeof narrow, "%s", sets[k].text);
    len = SQL_NTS;
    snprintf(sql, sizeof sql, "INSERT INTO %s VALUES (3, ?)", table);
    r = exec_param(dbc, sql, SQL_C_CHAR, SQL_VARCHAR, 50, 0, narrow, sizeof narrow, &len, state, msg, sizeof msg);
    CHECK(SQL_SUCCEEDED(r), "%s: an 8-bit parameter answered %d %s %s", cs, (int)r, state, msg);
    /* the same through a statement prepared on the server */
    len = SQL_NTS;
    snprintf(sql, sizeof sql, "INSERT INTO %s VALUES (7, ?)", table);
    r = exec_prepared(dbc, sql, SQL_C_WCHAR, SQL_WVARCHAR, 50, wide, sizeof wide, &len, state, msg, sizeof msg);
    CHECK(SQL_SUCCEEDED(r), "%s: a prepared wide parameter answered %d %s %s", cs, (int)r, state, msg);
    len = SQL_NTS;
    snprintf(sql, sizeof sql, "INSERT INTO %s VALUES (8, ?)", table);
    r = exec_prepared(dbc, sql, SQL_C_CHAR, SQL_VARCHAR, 50, narrow, sizeof narrow, &len, state, msg, sizeof msg);
    CHECK(SQL_SUCCEEDED(r), "%s: a prepared 8-bit parameter answered %d %s %s", cs, (int)r, state, msg);
    for (int id = 1; id <= 8; id += id == 3 ? 4 : 1) {
      stored_hex("v", table, id, hex, sizeof hex);
      CHECK(strcmp(hex, sets[k].stored) == 0, "%s: row %d stored %s, not %s", cs, id, hex, sets[k].stored);
    }
    /* read back: W API and SQL_C_CHAR (the application's set is UTF-8) */
    {
      SQLHSTMT st = new_stmt_on(dbc);
      app_char got[128];
      SQLLEN ind = 0;
      char text[256] = "";
      snprintf(sql, sizeof sql, "SELECT v, v FROM %s WHERE id = 1", table);
      if (SQL_SUCCEEDED(exec_on(st, sql)) && SQLFetch(st) == SQL_SUCCESS) {
        if (SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_WCHAR, got, sizeof got, &ind)))
          app_to_utf8(got, (size_t)ind / sizeof(app_char), text, sizeof text);
        back[0] = 0;
        SQLGetData(st, 2, SQL_C_CHAR, back, sizeof back, &ind);
      }
      CHECK(strcmp(text, sets[k].text) == 0, "%s: read back through the W API as '%s'", cs, text);
      CHECK(strcmp(back, sets[k].text) == 0, "%s: read back as SQL_C_CHAR as '%s'", cs, back);
      SQLFreeHandle(SQL_HANDLE_STMT, st);
    }

    if (strcmp(cs, "sjis") == 0) sjis_whole_set(dbc);

    /* a character the set cannot hold: refused, nothing stored */
    snprintf(sql, sizeof sql, "INSERT INTO %s VALUES (4, 'a%sb')", table, sets[k].foreign);
    {
      SQLHSTMT st = new_stmt_on(dbc);
      SQLINTEGER native = 0;
      r = exec_on(st, sql);
      first_diag(SQL_HANDLE_STMT, st, state, &native, msg, sizeof msg);
      printf("%s: a literal it cannot hold answered %d %s %s\n", cs, (int)r, state, msg);
      CHECK(r == SQL_ERROR && state[0], "%s: a literal it cannot hold answered %d %s", cs, (int)r, state);
      SQLFreeHandle(SQL_HANDLE_STMT, st);
    }
    char foreign[32];
    snprintf(foreign, sizeof foreign, "a%sb", sets[k].foreign);
    utf8_to_app(foreign, wide);
    len = SQL_NTS;
    snprintf(sql, sizeof sql, "INSERT INTO %s VALUES (5, ?)", table);
    r = exec_param(dbc, sql, SQL_C_WCHAR, SQL_WVARCHAR, 50, 0, wide, sizeof wide, &len, state, msg, sizeof msg);
    printf("%s: a wide parameter it cannot hold answered %d %s %s\n", cs, (int)r, state, msg);
    CHECK(r == SQL_ERROR && state[0], "%s: a wide parameter it cannot hold answered %d %s", cs, (int)r, state);
    snprintf(foreign, sizeof foreign, "a%sb", sets[k].foreign);
    len = SQL_NTS;
    snprintf(sql, sizeof sql, "INSERT INTO %s VALUES (6, ?)", table);
    r = exec_param(dbc, sql, SQL_C_CHAR, SQL_VARCHAR, 50, 0, foreign, sizeof foreign, &len, state, msg, sizeof msg);
    printf("%s: an 8-bit parameter it cannot hold answered %d %s %s\n", cs, (int)r, state, msg);
    CHECK(r == SQL_ERROR && state[0], "%s: an 8-bit parameter it cannot hold answered %d %s", cs, (int)r, state);
    snprintf(foreign, sizeof foreign, "a%sb", sets[k].foreign);
    utf8_to_app(foreign, wide);
    len = SQL_NTS;
    snprintf(sql, sizeof sql, "INSERT INTO %s VALUES (9, ?)", table);
    r = exec_prepared(dbc, sql, SQL_C_WCHAR, SQL_WVARCHAR, 50, wide, sizeof wide, &len, state, msg, sizeof msg);
    printf("%s: a prepared wide parameter it cannot hold answered %d %s %s\n", cs, (int)r, state, msg);
    CHECK(r == SQL_ERROR && state[0], "%s: a prepared wide parameter it cannot hold answered %d %s", cs, (int)r,
          state);
    len = SQL_NTS;
    snprintf(sql, sizeof sql, "INSERT INTO %s VALUES (10, ?)", table);
    r = exec_prepared(dbc, sql, SQL_C_CHAR, SQL_VARCHAR, 50, foreign, sizeof foreign, &len, state, msg, sizeof msg);
    printf("%s: a prepared 8-bit parameter it cannot hold answered %d %s %s\n", cs, (int)r, state, msg);
    CHECK(r == SQL_ERROR && state[0], "%s: a prepared 8-bit parameter it cannot hold answered %d %s", cs, (int)r,
          state);
    snprintf(sql, sizeof sql, "SELECT COUNT(*) FROM %s WHERE id IN (4, 5, 6, 9, 10)", table);
    query_on(g_check, sql, back, sizeof back);
    CHECK(strcmp(back, "0") == 0, "%s: %s rows stored of characters the set cannot hold", cs, back);

    /* a name another client made, found by this connection */
    char name[128];
    snprintf(name, sizeof name, "dm_cs_%s_%s_%s", sets[k].name, cs, g_tag);
    snprintf(sql, sizeof sql, "CREATE TABLE %s (id INT) CHARACTER SET %s", name, cs);
    run_on(g_check, sql);
    snprintf(sql, sizeof sql, "SELECT COUNT(*) FROM %s", name);
    query_on(dbc, sql, back, sizeof back);
    CHECK(strcmp(back, "0") == 0, "%s: the table %s read gave '%s'", cs, name, back);
    {
      SQLHSTMT st = new_stmt_on(dbc);
      static app_char wname[128];
      utf8_to_app(name, wname);
      r = SQLTablesW(st, NULL, 0, NULL, 0, (SQLWCHAR*)wname, SQL_NTS, NULL, 0);
      int rows = 0;
      app_char got[128];
      char got8[128] = "";
      SQLLEN ind = 0;
      while (SQL_SUCCEEDED(r) && SQLFetch(st) == SQL_SUCCESS) {
        ++rows;
        if (SQL_SUCCEEDED(SQLGetData(st, 3, SQL_C_WCHAR, got, sizeof got, &ind)))
          app_to_utf8(got, (size_t)ind / sizeof(app_char), got8, sizeof got8);
      }
      CHECK(rows == 1 && strcmp(got8, name) == 0, "%s: SQLTablesW found %d tables ('%s')", cs, rows, got8);
      SQLFreeHandle(SQL_HANDLE_STMT, st);
    }
    /* the server's error text, naming a table of the set's characters */
    {
      SQLHSTMT st = new_stmt_on(dbc);
      SQLINTEGER native = 0;
      snprintf(sql, sizeof sql, "SELECT * FROM no_%s_%s", sets[k].name, g_tag);
      r = exec_on(st, sql);
      first_diag(SQL_HANDLE_STMT, st, state, &native, msg, sizeof msg);
      char want[128];
      snprintf(want, sizeof want, "no_%s_%s' doesn't exist", sets[k].name, g_tag);
      CHECK(r == SQL_ERROR && native == 1146 && strstr(msg, want) != NULL, "%s: the server's error text is '%s'", cs,
            msg);
      SQLFreeHandle(SQL_HANDLE_STMT, st);
    }
    snprintf(sql, sizeof sql, "DROP TABLE %s, %s", table, name);
    run_on(g_check, sql);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
  /* single-byte sets, those among them whose platform code sets read some
     bytes otherwise than the server does with a character of the platform's
     set that the server's has not */
  static const struct {
    const char* charset;
    const char* foreign; /* UTF-8, or NULL */
  } single[] = {{"latin1", NULL},   {"cp1251", NULL},        {"cp1256", "\xD9\xB9"}, {"greek", "\xE2\x82\xAC"},
                {"dec8", "\xC3\x97"}, {"koi8u", NULL},         {"hebrew", NULL},     {"cp866", NULL},
                {"tis620", NULL},   {"armscii8", NULL},      {"macroman", NULL},   {"geostd8", NULL},
                {"swe7", "\xC3\xBF"}};
  for (size_t k = 0; k < sizeof single / sizeof single[0]; ++k) single_byte_set(single[k].charset, single[k].foreign);

  /* a set the platform cannot convert (no iconv code set): the connection
     is refused, naming it, instead of sending UTF-8 as its characters */
  {
    static app_char in[4096];
    char text[2048], state[8], msg[1024];
    SQLINTEGER native = 0;
    SQLHDBC dbc = SQL_NULL_HDBC;
    snprintf(text, sizeof text, "%s;Character Set=macce", g_base);
    utf8_to_app(text, in);
    SQLAllocHandle(SQL_HANDLE_DBC, g_env, &dbc);
    SQLRETURN r = SQLDriverConnectW(dbc, NULL, (SQLWCHAR*)in, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
    first_diag(SQL_HANDLE_DBC, dbc, state, &native, msg, sizeof msg);
    CHECK(r == SQL_ERROR && strstr(msg, "macce") != NULL, "Character Set=macce: the connection answered %d %s %s",
          (int)r, state, msg);
    if (SQL_SUCCEEDED(r)) SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
}

/* ---- ansi ---- */

/* The UTF-8 text in the code set as the driver must hand it to a SQL_C_CHAR
   buffer: each character the set cannot hold as one '?'. Answers how many
   were replaced. */
static int in_codeset(const char* codeset, const char* utf8, char* out, size_t size) {
  iconv_t cd = iconv_open(codeset, "UTF-8");
  int replaced = 0;
  size_t o = 0;
  const unsigned char* p = (const unsigned char*)utf8;
  while (*p && o + 8 < size) {
    size_t n = *p >= 0xF0 ? 4 : *p >= 0xE0 ? 3 : *p >= 0xC0 ? 2 : 1;
    char* in = (char*)p;
    size_t il = n, ol = size - o - 1;
    char* op = out + o;
    if (iconv(cd, &in, &il, &op, &ol) == (size_t)-1) {
      out[o++] = '?';
      ++replaced;
      iconv(cd, NULL, NULL, NULL, NULL);
    } else {
      o = (size_t)(op - out);
    }
    p += n;
  }
  out[o] = 0;
  iconv_close(cd);
  return replaced;
}

/* Whether a diagnostic of the statement has the state. */
static int has_state(SQLHSTMT st, const char* want) {
  for (SQLSMALLINT i = 1; i < 20; ++i) {
    app_char s[8], m[512];
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    char state[8];
    if (SQLGetDiagRecW(SQL_HANDLE_STMT, st, i, (SQLWCHAR*)s, &native, (SQLWCHAR*)m, 512, &len) != SQL_SUCCESS)
      return 0;
    from_app(s, state, sizeof state);
    if (strcmp(state, want) == 0) return 1;
  }
  return 0;
}

/* A wide value read by SQLGetData, as UTF-8; the answer into *r. */
static void get_wide(SQLHSTMT st, int column, char* out, size_t size, SQLRETURN* r) {
  app_char got[256];
  SQLLEN ind = 0;
  out[0] = 0;
  *r = SQLGetData(st, (SQLUSMALLINT)column, SQL_C_WCHAR, got, sizeof got, &ind);
  if (SQL_SUCCEEDED(*r) && ind >= 0) app_to_utf8(got, (size_t)ind / sizeof(app_char), out, size);
}

/* Trailing spaces of a CHAR value gone, and how many there were. */
static size_t trim_spaces(char* s) {
  size_t n = strlen(s), k = 0;
  while (n > 0 && s[n - 1] == ' ') s[--n] = 0, ++k;
  return k;
}

/* Characters of a UTF-8 text. */
static size_t utf8_chars(const char* s) {
  size_t n = 0;
  for (; *s; ++s)
    if (((unsigned char)*s & 0xC0) != 0x80) ++n;
  return n;
}

/* A text in the code set as UTF-8. */
static void codeset_to_utf8(const char* codeset, const char* in, char* out, size_t size) {
  iconv_t cd = iconv_open("UTF-8", codeset);
  char* ip = (char*)in;
  char* op = out;
  size_t il = strlen(in), ol = size - 1;
  iconv(cd, &ip, &il, &op, &ol);
  *op = 0;
  iconv_close(cd);
}

/* A positioned call that must write its row. */
static void expect_written(SQLHSTMT st, SQLRETURN r, const char* what) {
  char state[8] = "", msg[512] = "";
  SQLINTEGER native = 0;
  if (r != SQL_SUCCESS) first_diag(SQL_HANDLE_STMT, st, state, &native, msg, sizeof msg);
  CHECK(r == SQL_SUCCESS, "%s answered %d %s %s", what, (int)r, state, msg);
}

/* A positioned call that must refuse its row with a diagnostic (SQL_ERROR,
   or SQL_SUCCESS_WITH_INFO with the row's error from SQLBulkOperations). */
static void expect_refused(SQLHSTMT st, SQLRETURN r, const char* what) {
  char state[8] = "", msg[512] = "";
  SQLINTEGER native = 0;
  first_diag(SQL_HANDLE_STMT, st, state, &native, msg, sizeof msg);
  printf("%s answered %d %s %s\n", what, (int)r, state, msg);
  CHECK(r != SQL_SUCCESS && state[0] && strncmp(state, "01", 2) != 0, "%s answered %d %s", what, (int)r, state);
}

/* Bytes of a value SQLGetData wrote into a buffer of `size` bytes: text up
   to its terminator, bytes up to the length it reported. */
static size_t written_bytes(SQLSMALLINT ctype, const unsigned char* buf, size_t size, SQLLEN ind) {
  size_t n = 0;
  if (ctype == SQL_C_CHAR) return strnlen((const char*)buf, size);
  if (ctype == SQL_C_WCHAR) {
    const app_char* w = (const app_char*)buf;
    while (n < size / sizeof(app_char) && w[n]) ++n;
    return n * sizeof(app_char);
  }
  return ind == SQL_NO_TOTAL || ind < 0 || (size_t)ind > size ? size : (size_t)ind;
}

/* A long value of column `column` read whole (into room for all of it) and
   of column `column` + 1 (the same value) in pieces of 4 KiB, as `ctype`:
   the pieces join into the same bytes, each piece's length is what remains
   of the whole, the pieces before the last answer 01004 and the last one
   what the whole read answered (01S07 for characters replaced), and no
   piece follows it. A value the driver converts (another session set, code
   set or character width) is converted once, not once a piece. */
static void long_value_pieces(SQLHSTMT st, int column, SQLSMALLINT ctype, const char* what) {
  static unsigned char* whole = NULL;
  static unsigned char* joined = NULL;
  enum { kRoom = 24 << 20, kPiece = 4096 };
  if (!whole) {
    whole = malloc(kRoom);
    joined = malloc(kRoom);
  }
  const char* type = ctype == SQL_C_CHAR ? "SQL_C_CHAR" : ctype == SQL_C_WCHAR ? "SQL_C_WCHAR" : "SQL_C_BINARY";
  SQLLEN whole_ind = 0;
  const SQLRETURN whole_r = SQLGetData(st, (SQLUSMALLINT)column, ctype, whole, kRoom, &whole_ind);
  const size_t total = SQL_SUCCEEDED(whole_r) && whole_ind >= 0 ? written_bytes(ctype, whole, kRoom, whole_ind) : 0;
  CHECK(SQL_SUCCEEDED(whole_r) && whole_ind >= (SQLLEN)(256 << 10) && (size_t)whole_ind == total,
        "%s: %s read whole answered %d, length %ld", what, type, (int)whole_r, (long)whole_ind);
  size_t got = 0, pieces = 0;
  int lengths = 1, warned = 1;
  SQLRETURN r;
  for (;;) {
    unsigned char piece[kPiece];
    SQLLEN ind = 0;
    r = SQLGetData(st, (SQLUSMALLINT)(column + 1), ctype, piece, sizeof piece, &ind);
    if (!SQL_SUCCEEDED(r)) break;
    ++pieces;
    if (ind != SQL_NO_TOTAL && ind != (SQLLEN)(total - got)) lengths = 0;
    const size_t n = written_bytes(ctype, piece, sizeof piece, ind);
    if (got + n > kRoom) break;
    memcpy(joined + got, piece, n);
    got += n;
    if (got >= total || n == 0) break;
    if (r != SQL_SUCCESS_WITH_INFO || !has_state(st, "01004")) warned = 0;
  }
  char last_state[8] = "";
  if (r == SQL_SUCCESS_WITH_INFO) {
    SQLINTEGER native = 0;
    char msg[256];
    first_diag(SQL_HANDLE_STMT, st, last_state, &native, msg, sizeof msg);
  }
  const int replaced = r == SQL_SUCCESS_WITH_INFO && has_state(st, "01S07");
  const SQLRETURN after = SQLGetData(st, (SQLUSMALLINT)(column + 1), ctype, whole + total, kPiece, NULL);
  printf("%s: %s %zu bytes whole (%d), %zu pieces of 4 KiB -> %zu bytes, last %d %s, then %d\n", what, type, total,
         (int)whole_r, pieces, got, (int)r, last_state, (int)after);
  CHECK(got == total && memcmp(joined, whole, total) == 0, "%s: %s in pieces gave %zu bytes, %s the %zu read whole",
        what, type, got, got == total ? "other than" : "not", total);
  CHECK(lengths, "%s: %s pieces reported lengths other than what remained", what, type);
  CHECK(warned, "%s: %s pieces before the last answered no 01004", what, type);
  CHECK(r == whole_r && (r != SQL_SUCCESS_WITH_INFO || replaced),
        "%s: %s last piece answered %d, the whole read %d", what, type, (int)r, (int)whole_r);
  CHECK(after == SQL_NO_DATA, "%s: %s after the last piece SQLGetData answered %d", what, type, (int)after);
}

/* A value of column `column` read as SQL_C_CHAR in pieces of 7 bytes (each
   character fits one): the pieces join into `want8`, and every piece
   before the last answers 01004, with 01S07 exactly when it holds a '?'
   for a character the locale's code set lacks (the texts hold no '?' of
   their own). */
static void short_pieces(SQLHSTMT st, int column, const char* want8, const char* what) {
  char joined[512] = "";
  size_t got = 0;
  int pieces = 0;
  SQLRETURN r;
  do {
    char piece[8] = "";
    SQLLEN ind = 0;
    r = SQLGetData(st, (SQLUSMALLINT)column, SQL_C_CHAR, piece, sizeof piece, &ind);
    if (!SQL_SUCCEEDED(r)) break;
    const size_t n = strlen(piece);
    if (got + n >= sizeof joined) break;
    memcpy(joined + got, piece, n + 1);
    got += n;
    ++pieces;
    const int cut = r == SQL_SUCCESS_WITH_INFO && has_state(st, "01004");
    if (!cut) break;
    const int holds = memchr(piece, '?', n) != NULL, said = has_state(st, "01S07");
    CHECK(holds == said, "%s: column %d piece %d '%s' (of '%s') holds %s replacement and answered 01004 %s 01S07",
          what, column, pieces, piece, want8, holds ? "a" : "no", said ? "with" : "without");
  } while (pieces < 200);
  CHECK(strcmp(joined, want8) == 0, "%s: column %d in %d pieces of 7 bytes gave '%s', not '%s' (last %d)", what,
        column, pieces, joined, want8, (int)r);
}

/* A value whose text holds replaced characters (U+FFFD for undecodable
   bytes; the text has no '?' or U+FFFD of its own), `want8` as UTF-8, read
   in short pieces as `ctype` (SQL_C_CHAR in 4 bytes, cutting through a
   U+FFFD's three in UTF-8; SQL_C_WCHAR in 2 characters): the pieces join
   into the text, each piece before the last answers 01004, with 01S07
   exactly when it holds a replaced character or a part of one ('?' where
   the locale's code set lacks the character), and the last one answers
   01S07 for the value, as a whole read does. */
static void replacement_pieces(SQLHSTMT st, int column, SQLSMALLINT ctype, const char* codeset, const char* want8,
                               const char* what) {
  char want[256], joined[256];
  size_t want_len, got = 0;
  const int wide = ctype == SQL_C_WCHAR;
  const size_t unit = wide ? sizeof(app_char) : 1, room = wide ? 3 * sizeof(app_char) : 5;
  if (wide) {
    app_char w[128];
    utf8_to_app(want8, w);
    want_len = app_len(w) * unit;
    memcpy(want, w, want_len);
  } else {
    in_codeset(codeset, want8, want, sizeof want);
    want_len = strlen(want);
  }
  /* which bytes of the value belong to a replaced character */
  char mask[256] = {0};
  for (size_t i = 0; i < want_len; i += unit) {
    if (wide) {
      app_char c;
      memcpy(&c, want + i, sizeof c);
      mask[i] = c == 0xFFFD;
    } else if (want[i] == '?') {
      mask[i] = 1;
    } else if (i + 3 <= want_len && memcmp(want + i, "\xEF\xBF\xBD", 3) == 0) {
      mask[i] = mask[i + 1] = mask[i + 2] = 1;
    }
  }
  SQLRETURN r;
  int pieces = 0;
  do {
    unsigned char piece[16] = {0};
    SQLLEN ind = 0;
    r = SQLGetData(st, (SQLUSMALLINT)column, ctype, piece, (SQLLEN)room, &ind);
    if (!SQL_SUCCEEDED(r)) break;
    const size_t n = wide ? (size_t)(ind < (SQLLEN)(room - unit) ? ind : (SQLLEN)(room - unit)) : strlen((char*)piece);
    if (got + n > sizeof joined) break;
    memcpy(joined + got, piece, n);
    ++pieces;
    const int cut = r == SQL_SUCCESS_WITH_INFO && has_state(st, "01004");
    if (cut) {
      int holds = 0;
      for (size_t i = got; i < got + n && i < want_len; ++i) holds |= mask[i];
      const int said = has_state(st, "01S07");
      CHECK(holds == said, "%s: column %d as %s piece %d (bytes %zu-%zu) holds %s replaced character and answered "
            "01004 %s 01S07", what, column, wide ? "SQL_C_WCHAR" : "SQL_C_CHAR", pieces, got, got + n,
            holds ? "a" : "no", said ? "with" : "without");
    }
    got += n;
    if (!cut) break;
  } while (pieces < 100);
  CHECK(got == want_len && memcmp(joined, want, want_len) == 0, "%s: column %d in %d pieces gave %zu bytes, not the "
        "%zu of the value (last %d)", what, column, pieces, got, want_len, (int)r);
  /* the last piece says it for the value, as a whole read does */
  CHECK(pieces > 1 && r == SQL_SUCCESS_WITH_INFO && has_state(st, "01S07"),
        "%s: column %d as %s: the last of %d pieces answered %d %s 01S07", what, column,
        wide ? "SQL_C_WCHAR" : "SQL_C_CHAR", pieces, (int)r, has_state(st, "01S07") ? "with" : "without");
}

/* SQL_C_CHAR text in the locale's code set written into the VARCHAR and the
   TEXT column of a session of the set by SQLSetPos (SQL_UPDATE, SQL_ADD) and
   SQLBulkOperations (SQL_ADD, SQL_UPDATE_BY_BOOKMARK): stored as the set's
   bytes of the same characters. A character the set cannot hold (`foreign`,
   UTF-8; NULL for none) is refused with a diagnostic and nothing is stored;
   bytes that are no text of the locale's code set are never stored as
   U+FFFD or '?'. The rows are base+1 to base+6 of the table. */
static void ansi_positioned(SQLHDBC dbc, const char* table, const char* cs, const char* codeset, const char* what,
                            int base, const char* text8, const char* foreign) {
  char sql[768], value[128], utf8[256], hex[512], want[512], step[160];
  snprintf(value, sizeof value, "w%s", text8);
  codeset_to_utf8(codeset, value, utf8, sizeof utf8);
  hex_of(utf8, strlen(utf8), hex);
  snprintf(sql, sizeof sql, "SELECT HEX(CONVERT(CONVERT(X'%s' USING utf8mb4) USING %s))", hex, cs);
  query_on(g_check, sql, want, sizeof want);
  snprintf(sql, sizeof sql, "INSERT INTO %s (id, v, t) VALUES (%d, 'x', 'x'), (%d, 'x', 'x')", table, base + 1,
           base + 2);
  run_on(g_check, sql);

  SQLHSTMT st = new_stmt_on(dbc);
  SQLINTEGER id = 0;
  char v[128] = "", t[128] = "";
  SQLLEN id_ind = 0, v_ind = 0, t_ind = 0, bookmark = 0;
  SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0);
  SQLSetStmtAttr(st, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)SQL_UB_VARIABLE, 0);
  snprintf(sql, sizeof sql, "SELECT id, v, t FROM %s WHERE id > %d AND id <= %d ORDER BY id", table, base, base + 2);
  SQLRETURN r = exec_on(st, sql);
  CHECK(SQL_SUCCEEDED(r), "%s: the cursor answered %d", what, (int)r);
  SQLBindCol(st, 0, SQL_C_VARBOOKMARK, &bookmark, sizeof bookmark, NULL);
  SQLBindCol(st, 1, SQL_C_SLONG, &id, 0, &id_ind);
  SQLBindCol(st, 2, SQL_C_CHAR, v, sizeof v, &v_ind);
  SQLBindCol(st, 3, SQL_C_CHAR, t, sizeof t, &t_ind);
#define SET_ROW(new_id, text)                 \
  do {                                        \
    id = (new_id);                            \
    snprintf(v, sizeof v, "%s", (text));      \
    snprintf(t, sizeof t, "%s", (text));      \
    id_ind = 0;                               \
    v_ind = t_ind = SQL_NTS;                  \
  } while (0)
  r = SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 2);
  CHECK(SQL_SUCCEEDED(r), "%s: the fetch answered %d", what, (int)r);
  SET_ROW(base + 2, value);
  snprintf(step, sizeof step, "%s: SQLBulkOperations SQL_UPDATE_BY_BOOKMARK", what);
  expect_written(st, SQLBulkOperations(st, SQL_UPDATE_BY_BOOKMARK), step);
  r = SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 1);
  CHECK(SQL_SUCCEEDED(r), "%s: the fetch answered %d", what, (int)r);
  SET_ROW(base + 1, value);
  snprintf(step, sizeof step, "%s: SQLSetPos SQL_UPDATE", what);
  expect_written(st, SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), step);
  SET_ROW(base + 3, value);
  snprintf(step, sizeof step, "%s: SQLSetPos SQL_ADD", what);
  expect_written(st, SQLSetPos(st, 1, SQL_ADD, SQL_LOCK_NO_CHANGE), step);
  SET_ROW(base + 4, value);
  snprintf(step, sizeof step, "%s: SQLBulkOperations SQL_ADD", what);
  expect_written(st, SQLBulkOperations(st, SQL_ADD), step);
  if (foreign) {
    char bad[64], bad8[64];
    snprintf(bad, sizeof bad, "a%sb", foreign);
    in_codeset(codeset, bad, bad8, sizeof bad8);
    r = SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 1);
    CHECK(SQL_SUCCEEDED(r), "%s: the fetch answered %d", what, (int)r);
    SET_ROW(base + 1, bad8);
    snprintf(step, sizeof step, "%s: SQLSetPos SQL_UPDATE of a character %s cannot hold", what, cs);
    expect_refused(st, SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), step);
    SET_ROW(base + 5, bad8);
    snprintf(step, sizeof step, "%s: SQLBulkOperations SQL_ADD of a character %s cannot hold", what, cs);
    expect_refused(st, SQLBulkOperations(st, SQL_ADD), step);
  }
  /* bytes that are no text of the locale's code set: never stored as U+FFFD or '?' */
  const char* no_text = strcmp(codeset, "UTF-8") == 0    ? "a\xFF" "b"
                        : strcmp(codeset, "CP1251") == 0 ? "a\x98" "b"
                                                         : NULL;
  if (no_text) {
    SET_ROW(base + 6, no_text);
    r = SQLBulkOperations(st, SQL_ADD);
    char state[8] = "", msg[512] = "";
    SQLINTEGER native = 0;
    first_diag(SQL_HANDLE_STMT, st, state, &native, msg, sizeof msg);
    stored_hex("v", table, base + 6, hex, sizeof hex);
    printf("%s: SQLBulkOperations SQL_ADD of bytes that are no text answered %d %s %s: %s\n", what, (int)r, state,
           msg, hex);
    CHECK(strstr(hex, "EFBFBD") == NULL && strstr(hex, "3F") == NULL, "%s: bytes that are no text stored as %s", what,
          hex);
  }
#undef SET_ROW
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  for (int row = base + 1; row <= base + 4; ++row) {
    for (int column = 0; column < 2; ++column) {
      stored_hex(column ? "t" : "v", table, row, hex, sizeof hex);
      CHECK(strcmp(hex, want) == 0, "%s: row %d stored %s as %s, not %s", what, row - base, column ? "t" : "v", hex,
            want);
    }
  }
  snprintf(sql, sizeof sql, "SELECT COUNT(*) FROM %s WHERE id = %d", table, base + 5);
  query_on(g_check, sql, hex, sizeof hex);
  CHECK(strcmp(hex, "0") == 0, "%s: %s rows added of a character the set cannot hold", what, hex);
}

static void part_ansi(const char* codeset) {
  static const struct {
    const char* charset;
    const char* text;       /* UTF-8 */
    const char* foreign[2]; /* characters the set cannot hold, UTF-8: the first the locale holds is written */
  } sets[] = {
      {"utf8mb4", "Gr\xC3\xBC\xC3\x9F" "e \xD0\x9F\xD1\x80\xD0\xB8 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
       {NULL, NULL}},
      {"latin1", "Gr\xC3\xBC\xC3\x9F" "e \xC3\xBF\xC3\xA9", {"\xD0\x96", "\xE6\x97\xA5"}},
      {"cp1251", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD1\x91\xD0\x81", {"\xC3\xBC", "\xE6\x97\xA5"}},
      {"sjis", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88",
       {"\xC3\xBC", "\xD2\x90"}},
  };
  static const char* modes[] = {"Ansi", "Default"};
  for (size_t k = 0; k < sizeof sets / sizeof sets[0]; ++k) {
    const char* cs = sets[k].charset;
    char table[128], sql[512], want8[256], got[512], extra[96];
    snprintf(table, sizeof table, "dm_cs_a_%s_%s", cs, g_tag);
    snprintf(sql, sizeof sql,
             "CREATE TABLE %s (id INT PRIMARY KEY, v VARCHAR(40) CHARACTER SET %s, c CHAR(24) CHARACTER SET %s, "
             "t TEXT CHARACTER SET %s, l LONGTEXT CHARACTER SET %s)",
             table, cs, cs, cs, cs);
    run_on(g_check, sql);
    /* a long value: the text again and again, past 2 MiB */
    snprintf(sql, sizeof sql, "INSERT INTO %s (id, l) VALUES (3, REPEAT('%s', %d))", table, sets[k].text,
             (int)((2 << 20) / strlen(sets[k].text) + 1));
    run_on(g_check, sql);
    snprintf(sql, sizeof sql, "INSERT INTO %s (id, v, c, t) VALUES (1, '%s', '%s', '%s')", table, sets[k].text,
             sets[k].text, sets[k].text);
    run_on(g_check, sql);
    /* bytes cp1251 has no character for, stored by a binary literal */
    if (strcmp(cs, "cp1251") == 0) {
      snprintf(sql, sizeof sql, "INSERT INTO %s (id, v, c, t) VALUES (2, _binary 0x419842, NULL, _binary 0x419842)", table);
      run_on(g_check, sql);
      snprintf(sql, sizeof sql,
               "INSERT INTO %s (id, v, t) VALUES (4, _binary 0x41419841414198414141, _binary 0x41419841414198414141)",
               table);
      run_on(g_check, sql);
    }
    const int replaced = in_codeset(codeset, sets[k].text, want8, sizeof want8);
    for (size_t m = 0; m < 2; ++m) {
      snprintf(extra, sizeof extra, "Character Set=%s;String Types=%s", cs, modes[m]);
      SQLHDBC dbc = connect_with(extra);
      SQLHSTMT st = new_stmt_on(dbc);
      char bound[256] = "";
      SQLLEN bound_ind = 0;
      SQLBindCol(st, 1, SQL_C_CHAR, bound, sizeof bound, &bound_ind);
      snprintf(sql, sizeof sql, "SELECT v, v, v, c, t, t, v, t FROM %s WHERE id = 1", table);
      SQLRETURN r = exec_on(st, sql);
      CHECK(SQL_SUCCEEDED(r), "%s %s %s: the query answered %d", codeset, cs, modes[m], (int)r);
      r = SQLFetch(st);
      printf("ansi %s %s %s: fetch %d, bound '%s'\n", codeset, cs, modes[m], (int)r, bound);
      CHECK(strcmp(bound, want8) == 0, "%s %s %s: bound SQL_C_CHAR '%s', not '%s'", codeset, cs, modes[m], bound,
            want8);
      CHECK(replaced ? r == SQL_SUCCESS_WITH_INFO && has_state(st, "01S07") : r == SQL_SUCCESS,
            "%s %s %s: the fetch of %d replaced characters answered %d", codeset, cs, modes[m], replaced, (int)r);
      /* 2: wide */
      get_wide(st, 2, got, sizeof got, &r);
      CHECK(r == SQL_SUCCESS && strcmp(got, sets[k].text) == 0, "%s %s %s: SQL_C_WCHAR %d '%s'", codeset, cs,
            modes[m], (int)r, got);
      /* 3: 8-bit by SQLGetData */
      {
        char back[256] = "";
        SQLLEN ind = 0;
        r = SQLGetData(st, 3, SQL_C_CHAR, back, sizeof back, &ind);
        CHECK(strcmp(back, want8) == 0 && ind == (SQLLEN)strlen(want8), "%s %s %s: SQL_C_CHAR '%s' (%ld)",
              codeset, cs, modes[m], back, (long)ind);
        CHECK(replaced ? r == SQL_SUCCESS_WITH_INFO && has_state(st, "01S07") : r == SQL_SUCCESS,
              "%s %s %s: SQLGetData SQL_C_CHAR of %d replaced characters answered %d", codeset, cs, modes[m],
              replaced, (int)r);
      }
      /* 4: CHAR(24), padded to its characters at most */
      get_wide(st, 4, got, sizeof got, &r);
      {
        const size_t pad = trim_spaces(got);
        CHECK(r == SQL_SUCCESS && strcmp(got, sets[k].text) == 0 && (pad == 0 || utf8_chars(got) + pad == 24),
              "%s %s %s: CHAR(24) as SQL_C_WCHAR %d '%s' and %zu spaces", codeset, cs, modes[m], (int)r, got, pad);
      }
      /* 5, 6: TEXT, wide and 8-bit */
      get_wide(st, 5, got, sizeof got, &r);
      CHECK(r == SQL_SUCCESS && strcmp(got, sets[k].text) == 0, "%s %s %s: TEXT as SQL_C_WCHAR %d '%s'", codeset,
            cs, modes[m], (int)r, got);
      {
        char back[256] = "";
        SQLLEN ind = 0;
        r = SQLGetData(st, 6, SQL_C_CHAR, back, sizeof back, &ind);
        CHECK(strcmp(back, want8) == 0, "%s %s %s: TEXT as SQL_C_CHAR '%s'", codeset, cs, modes[m], back);
        CHECK(replaced ? r == SQL_SUCCESS_WITH_INFO && has_state(st, "01S07") : r == SQL_SUCCESS,
              "%s %s %s: TEXT as SQL_C_CHAR of %d replaced characters answered %d", codeset, cs, modes[m], replaced,
              (int)r);
      }
      /* 7, 8: VARCHAR and TEXT in short pieces */
      {
        char what[96];
        snprintf(what, sizeof what, "%s %s %s", codeset, cs, modes[m]);
        short_pieces(st, 7, want8, what);
        short_pieces(st, 8, want8, what);
      }
      SQLFreeHandle(SQL_HANDLE_STMT, st);

      /* the long value, whole and in pieces, as 8-bit, wide and binary data */
      if (m == 0) {
        char what[96];
        snprintf(what, sizeof what, "%s %s long value", codeset, cs);
        st = new_stmt_on(dbc);
        snprintf(sql, sizeof sql, "SELECT l, l, l, l, l, l FROM %s WHERE id = 3", table);
        r = exec_on(st, sql);
        if (SQL_SUCCEEDED(r)) r = SQLFetch(st);
        CHECK(SQL_SUCCEEDED(r), "%s: the query answered %d", what, (int)r);
        long_value_pieces(st, 1, SQL_C_CHAR, what);
        long_value_pieces(st, 3, SQL_C_WCHAR, what);
        long_value_pieces(st, 5, SQL_C_BINARY, what);
        SQLFreeHandle(SQL_HANDLE_STMT, st);
      }

      /* bytes the session's set cannot decode: U+FFFD, with a warning */
      if (strcmp(cs, "cp1251") == 0) {
        st = new_stmt_on(dbc);
        snprintf(sql, sizeof sql, "SELECT v, t, v FROM %s WHERE id = 2", table);
        r = exec_on(st, sql);
        if (SQL_SUCCEEDED(r)) r = SQLFetch(st);
        CHECK(SQL_SUCCEEDED(r), "%s %s %s: reading undecodable bytes answered %d", codeset, cs, modes[m], (int)r);
        for (int column = 1; column <= 2; ++column) {
          get_wide(st, column, got, sizeof got, &r);
          CHECK(r == SQL_SUCCESS_WITH_INFO && has_state(st, "01S07") && strcmp(got, "A\xEF\xBF\xBD" "B") == 0,
                "%s %s %s: undecodable bytes in column %d read as SQL_C_WCHAR %d '%s'", codeset, cs, modes[m],
                column, (int)r, got);
        }
        {
          char back[64] = "";
          SQLLEN ind = 0;
          char want_fffd[16];
          in_codeset(codeset, "A\xEF\xBF\xBD" "B", want_fffd, sizeof want_fffd);
          r = SQLGetData(st, 3, SQL_C_CHAR, back, sizeof back, &ind);
          CHECK(r == SQL_SUCCESS_WITH_INFO && has_state(st, "01S07") && strcmp(back, want_fffd) == 0,
                "%s %s %s: undecodable bytes read as SQL_C_CHAR %d '%s'", codeset, cs, modes[m], (int)r, back);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        /* in short pieces: each cut piece that holds a U+FFFD, or a part
           of one, says 01S07, as one holding a '?' does */
        st = new_stmt_on(dbc);
        snprintf(sql, sizeof sql, "SELECT v, t, v, t FROM %s WHERE id = 4", table);
        r = exec_on(st, sql);
        if (SQL_SUCCEEDED(r)) r = SQLFetch(st);
        CHECK(SQL_SUCCEEDED(r), "%s %s %s: reading undecodable bytes answered %d", codeset, cs, modes[m], (int)r);
        {
          static const char kUndecoded[] = "AA\xEF\xBF\xBD" "AAA\xEF\xBF\xBD" "AAA";
          char what[96];
          snprintf(what, sizeof what, "%s %s %s undecodable bytes", codeset, cs, modes[m]);
          for (int column = 1; column <= 4; ++column)
            replacement_pieces(st, column, column <= 2 ? SQL_C_CHAR : SQL_C_WCHAR, codeset, kUndecoded, what);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, st);
      }
      /* positioned writes of SQL_C_CHAR text */
      {
        const char* foreign = NULL;
        char scratch[32], what[96];
        for (size_t f = 0; f < 2 && !foreign; ++f)
          if (sets[k].foreign[f] && !in_codeset(codeset, sets[k].foreign[f], scratch, sizeof scratch))
            foreign = sets[k].foreign[f];
        snprintf(what, sizeof what, "%s %s %s", codeset, cs, modes[m]);
        ansi_positioned(dbc, table, cs, codeset, what, 10 + 10 * (int)m, want8, foreign);
      }
      /* bytes that are no UTF-8 in a UTF-8 session (the application set
         character_set_results itself): U+FFFD with 01S07 through both
         managers, in a bound VARCHAR and a TEXT read by SQLGetData */
      if (strcmp(cs, "utf8mb4") == 0) {
        static const char kLatin1Results[] = "Gr\xEF\xBF\xBD\xEF\xBF\xBD" "e ??? ?? ?";
        run_on(dbc, "SET character_set_results = latin1");
        st = new_stmt_on(dbc);
        app_char bound_wide[64];
        SQLLEN wide_ind = 0;
        SQLBindCol(st, 1, SQL_C_WCHAR, bound_wide, sizeof bound_wide, &wide_ind);
        snprintf(sql, sizeof sql, "SELECT v, t FROM %s WHERE id = 1", table);
        r = exec_on(st, sql);
        if (SQL_SUCCEEDED(r)) r = SQLFetch(st);
        got[0] = 0;
        if (SQL_SUCCEEDED(r) && wide_ind > 0)
          app_to_utf8(bound_wide, (size_t)wide_ind / sizeof(app_char), got, sizeof got);
        CHECK(r == SQL_SUCCESS_WITH_INFO && has_state(st, "01S07") && strcmp(got, kLatin1Results) == 0,
              "%s %s %s: latin1 results bound as SQL_C_WCHAR %d '%s'", codeset, cs, modes[m], (int)r, got);
        get_wide(st, 2, got, sizeof got, &r);
        CHECK(r == SQL_SUCCESS_WITH_INFO && has_state(st, "01S07") && strcmp(got, kLatin1Results) == 0,
              "%s %s %s: TEXT of latin1 results read as SQL_C_WCHAR %d '%s'", codeset, cs, modes[m], (int)r, got);
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        /* as SQL_C_CHAR: bound, whole and in pieces (a VARCHAR, a TEXT and
           the results of functions), also in a static cursor's rowset; as
           SQL_C_BINARY the server's latin1 bytes */
        {
          static const char kGruesse[] = "Gr\xEF\xBF\xBD\xEF\xBF\xBD" "e";
          /* the server's bytes where the driver keeps them; a session of
             wide text ("String Types" Default outside UTF-8) holds the
             characters, whose bytes that are no UTF-8 read as '?' */
          const int kept_bytes = strcmp(codeset, "UTF-8") == 0 || m == 0;
          const char* kLatin1Bytes = kept_bytes ? "Gr\xFC\xDF" "e ??? ?? ?" : "Gr??e ??? ?? ?";
          char want_results[64], want_gruesse[32], bound8[64] = "", what[96];
          SQLLEN ind8 = 0;
          in_codeset(codeset, kLatin1Results, want_results, sizeof want_results);
          in_codeset(codeset, kGruesse, want_gruesse, sizeof want_gruesse);
          snprintf(what, sizeof what, "%s %s %s latin1 results", codeset, cs, modes[m]);
          st = new_stmt_on(dbc);
          SQLBindCol(st, 1, SQL_C_CHAR, bound8, sizeof bound8, &ind8);
          snprintf(sql, sizeof sql, "SELECT v, t, LEFT(v, 5), LEFT(t, 5), v FROM %s WHERE id = 1", table);
          r = exec_on(st, sql);
          if (SQL_SUCCEEDED(r)) r = SQLFetch(st);
          CHECK(r == SQL_SUCCESS_WITH_INFO && has_state(st, "01S07") && strcmp(bound8, want_results) == 0,
                "%s: bound as SQL_C_CHAR %d '%s'", what, (int)r, bound8);
          {
            char back[64] = "";
            SQLLEN ind = 0;
            r = SQLGetData(st, 2, SQL_C_CHAR, back, sizeof back, &ind);
            CHECK(r == SQL_SUCCESS_WITH_INFO && has_state(st, "01S07") && strcmp(back, want_results) == 0 &&
                      ind == (SQLLEN)strlen(want_results),
                  "%s: TEXT read as SQL_C_CHAR %d '%s' (%ld)", what, (int)r, back, (long)ind);
          }
          replacement_pieces(st, 3, SQL_C_CHAR, codeset, kGruesse, what);
          replacement_pieces(st, 4, SQL_C_CHAR, codeset, kGruesse, what);
          {
            unsigned char bytes[64] = {0};
            SQLLEN ind = 0;
            r = SQLGetData(st, 5, SQL_C_BINARY, bytes, sizeof bytes, &ind);
            CHECK(r == SQL_SUCCESS && ind == (SQLLEN)strlen(kLatin1Bytes) && memcmp(bytes, kLatin1Bytes, (size_t)ind) == 0,
                  "%s: SQL_C_BINARY answered %d with %ld bytes %.*s", what, (int)r, (long)ind, (int)sizeof bytes, bytes);
          }
          SQLFreeHandle(SQL_HANDLE_STMT, st);
          st = new_stmt_on(dbc);
          char rows[2][16];
          SQLLEN rows_ind[2] = {0, 0};
          SQLUSMALLINT status[2] = {0, 0};
          SQLULEN fetched = 0;
          memset(rows, 0, sizeof rows);
          SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0);
          SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)2, 0);
          SQLSetStmtAttr(st, SQL_ATTR_ROW_STATUS_PTR, status, 0);
          SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
          SQLBindCol(st, 1, SQL_C_CHAR, rows, sizeof rows[0], rows_ind);
          snprintf(sql, sizeof sql, "SELECT LEFT(v, 5) FROM %s, (SELECT 1 UNION ALL SELECT 2) k WHERE id = 1", table);
          r = exec_on(st, sql);
          if (SQL_SUCCEEDED(r)) r = SQLFetchScroll(st, SQL_FETCH_NEXT, 0);
          CHECK(r == SQL_SUCCESS_WITH_INFO && has_state(st, "01S07") && fetched == 2 &&
                    strcmp(rows[0], want_gruesse) == 0 && strcmp(rows[1], want_gruesse) == 0 &&
                    status[0] == SQL_ROW_SUCCESS_WITH_INFO && status[1] == SQL_ROW_SUCCESS_WITH_INFO,
                "%s: a static cursor's rowset answered %d, %lu rows '%s' (%u) '%s' (%u)", what, (int)r,
                (unsigned long)fetched, rows[0], (unsigned)status[0], rows[1], (unsigned)status[1]);
          SQLFreeHandle(SQL_HANDLE_STMT, st);
        }
        /* the session's own set again: the text as it is */
        run_on(dbc, "SET character_set_results = utf8mb4");
        st = new_stmt_on(dbc);
        bound[0] = 0;
        SQLBindCol(st, 1, SQL_C_CHAR, bound, sizeof bound, &bound_ind);
        snprintf(sql, sizeof sql, "SELECT v FROM %s WHERE id = 1", table);
        r = exec_on(st, sql);
        if (SQL_SUCCEEDED(r)) r = SQLFetch(st);
        CHECK(strcmp(bound, want8) == 0 && (replaced ? r == SQL_SUCCESS_WITH_INFO : r == SQL_SUCCESS),
              "%s %s %s: utf8mb4 results again bound as SQL_C_CHAR %d '%s'", codeset, cs, modes[m], (int)r, bound);
        SQLFreeHandle(SQL_HANDLE_STMT, st);
      }
      SQLDisconnect(dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    snprintf(sql, sizeof sql, "DROP TABLE %s", table);
    run_on(g_check, sql);
  }
}

/* ---- octet lengths ---- */

/* The most bytes a character takes in the code set. */
static int codeset_max_bytes(const char* codeset) {
  if (strcmp(codeset, "UTF-8") == 0) return 4;
  if (strcmp(codeset, "SHIFT_JIS") == 0 || strcmp(codeset, "GBK") == 0) return 2;
  return 1;
}

/* The octet length of each text column, whatever character set stores it
   and whatever set the session reads it in, is the room a whole value needs
   as its default C type: narrow types (SQL_C_CHAR) its characters times
   the most bytes one takes in the locale's code set, wide ones
   (SQL_C_WCHAR) four bytes a character, capped at the largest length; the
   column size and SQL_DESC_LENGTH stay characters. SQLColAttributeW,
   SQL_COLUMN_LENGTH, the IRD and the BUFFER_LENGTH and CHAR_OCTET_LENGTH
   of SQLColumns and of SQLProcedureColumns (parameters of the same types)
   answer it alike, and the longest value of each column
   (the character of its set that takes the most bytes, as often as the
   column holds it) bound into a buffer of the octet length and its
   terminator arrives whole: no 01004 (01S07 for the characters the code
   set lacks, written as '?'). */
static void part_octets(const char* codeset) {
  static const struct {
    const char* charset;
    const char* character; /* UTF-8 */
    int stored;            /* its bytes in the set */
  } stored[] = {
      {"latin1", "\xE2\x82\xAC", 1},   /* the euro sign, 0x80: three bytes of UTF-8 */
      {"cp932", "\xE6\x97\xA5", 2},    /* a kanji: two bytes of Shift_JIS, three of UTF-8 */
      {"utf8mb4", "\xF0\x9F\x98\x80", 4},
  };
  static const struct {
    const char* type;
    long chars; /* the column size in characters */
    long bytes; /* the most bytes the column stores */
  } types[] = {
      {"TINYTEXT", 255, 255}, {"TEXT", 65535, 65535}, {"VARCHAR(20)", 20, 80}, {"CHAR(20)", 20, 80},
      {"LONGTEXT", 2147483647L, 0},
  };
  enum { kStored = sizeof stored / sizeof stored[0], kTypes = sizeof types / sizeof types[0] };
  static const char* sessions[] = {"Character Set=utf8mb4", "Character Set=utf8mb4;String Types=Ansi",
                                   "Character Set=latin1", "Character Set=latin1;String Types=Ansi",
                                   "Character Set=cp932;String Types=Ansi"};
  const int locale_bytes = codeset_max_bytes(codeset);
  char table[96], procedure[96], sql[4096], select[1024];
  snprintf(table, sizeof table, "dm_cs_o_%s", g_tag);
  size_t o = (size_t)snprintf(sql, sizeof sql, "CREATE TABLE %s (id INT", table);
  size_t so = (size_t)snprintf(select, sizeof select, "SELECT ");
  for (int k = 0; k < kStored; ++k)
    for (int t = 0; t < kTypes; ++t) {
      o += (size_t)snprintf(sql + o, sizeof sql - o, ", c%d_%d %s CHARACTER SET %s", k, t, types[t].type,
                            stored[k].charset);
      so += (size_t)snprintf(select + so, sizeof select - so, "%sc%d_%d", k + t ? ", " : "", k, t);
    }
  snprintf(sql + o, sizeof sql - o, ")");
  run_on(g_check, sql);
  snprintf(select + so, sizeof select - so, " FROM %s", table);
  snprintf(procedure, sizeof procedure, "dm_cs_op_%s", g_tag);
  o = (size_t)snprintf(sql, sizeof sql, "CREATE PROCEDURE %s (", procedure);
  for (int k = 0; k < kStored; ++k)
    for (int t = 0; t < kTypes; ++t)
      o += (size_t)snprintf(sql + o, sizeof sql - o, "%sIN c%d_%d %s CHARACTER SET %s", k + t ? ", " : "", k, t,
                            types[t].type, stored[k].charset);
  snprintf(sql + o, sizeof sql - o, ") BEGIN END");
  run_on(g_check, sql);
  /* each column's longest value; LONGTEXT a short one */
  o = (size_t)snprintf(sql, sizeof sql, "INSERT INTO %s VALUES (1", table);
  for (int k = 0; k < kStored; ++k)
    for (int t = 0; t < kTypes; ++t) {
      /* VARCHAR(20) and CHAR(20) hold 20 characters of any set */
      const long n = types[t].bytes == 0 ? 3 : types[t].chars == 20 ? 20 : types[t].bytes / stored[k].stored;
      o += (size_t)snprintf(sql + o, sizeof sql - o, ", REPEAT('%s', %ld)", stored[k].character, n);
    }
  snprintf(sql + o, sizeof sql - o, ")");
  run_on(g_check, sql);

  for (size_t m = 0; m < sizeof sessions / sizeof sessions[0]; ++m) {
    SQLHDBC dbc = connect_with(sessions[m]);
    SQLHSTMT st = new_stmt_on(dbc);
    SQLHDESC ird = SQL_NULL_HDESC;
    SQLRETURN r = exec_on(st, select);
    CHECK(SQL_SUCCEEDED(r), "octets %s %s: the query answered %d", codeset, sessions[m], (int)r);
    SQLGetStmtAttr(st, SQL_ATTR_IMP_ROW_DESC, &ird, 0, NULL);
    unsigned char* buffers[kStored * kTypes];
    SQLLEN lengths[kStored * kTypes], octets[kStored * kTypes];
    SQLSMALLINT sqltypes[kStored * kTypes];
    for (int k = 0; k < kStored; ++k)
      for (int t = 0; t < kTypes; ++t) {
        const int c = k * kTypes + t;
        app_char name[64];
        SQLSMALLINT name_len = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        SQLLEN octet = 0, length = 0, column_length = 0, desc_octet = 0;
        SQLDescribeColW(st, (SQLUSMALLINT)(c + 1), (SQLWCHAR*)name, 64, &name_len, &type, &size, &digits, &nullable);
        SQLColAttributeW(st, (SQLUSMALLINT)(c + 1), SQL_DESC_OCTET_LENGTH, NULL, 0, NULL, &octet);
        SQLColAttributeW(st, (SQLUSMALLINT)(c + 1), SQL_DESC_LENGTH, NULL, 0, NULL, &length);
        SQLColAttributeW(st, (SQLUSMALLINT)(c + 1), SQL_COLUMN_LENGTH, NULL, 0, NULL, &column_length);
        SQLGetDescFieldW(ird, (SQLSMALLINT)(c + 1), SQL_DESC_OCTET_LENGTH, &desc_octet, 0, NULL);
        const int narrow = type == SQL_CHAR || type == SQL_VARCHAR || type == SQL_LONGVARCHAR;
        const long per_char = narrow ? locale_bytes : 4;
        const long want = types[t].chars > 2147483647L / per_char ? 2147483647L : types[t].chars * per_char;
        printf("octets %s %s: %s %s type %d size %lu octet length %ld\n", codeset, sessions[m], types[t].type,
               stored[k].charset, (int)type, (unsigned long)size, (long)octet);
        CHECK(octet == want && column_length == want && desc_octet == want,
              "octets %s %s: %s %s (type %d) answered the octet length %ld (SQL_COLUMN_LENGTH %ld, the IRD's %ld), "
              "not %ld", codeset, sessions[m], types[t].type, stored[k].charset, (int)type, (long)octet,
              (long)column_length, (long)desc_octet, want);
        CHECK((long)size == types[t].chars && length == types[t].chars,
              "octets %s %s: %s %s answered the size %lu and SQL_DESC_LENGTH %ld, not %ld characters", codeset,
              sessions[m], types[t].type, stored[k].charset, (unsigned long)size, (long)length, types[t].chars);
        sqltypes[c] = type;
        octets[c] = octet;
        buffers[c] = NULL;
        lengths[c] = 0;
        if (types[t].bytes == 0 || octet <= 0 || octet > (1 << 20)) continue;
        const SQLLEN room = octet + (narrow ? 1 : (SQLLEN)sizeof(app_char));
        buffers[c] = malloc((size_t)room);
        SQLBindCol(st, (SQLUSMALLINT)(c + 1), narrow ? SQL_C_CHAR : SQL_C_WCHAR, buffers[c], room, &lengths[c]);
      }
    r = SQLFetch(st);
    {
      char state[8] = "", msg[512] = "";
      SQLINTEGER native = 0;
      if (r != SQL_SUCCESS) first_diag(SQL_HANDLE_STMT, st, state, &native, msg, sizeof msg);
      /* 01S07 where the locale's code set lacks a character, never 01004 */
      CHECK(r == SQL_SUCCESS || (r == SQL_SUCCESS_WITH_INFO && !has_state(st, "01004")),
            "octets %s %s: the longest values into buffers of their octet length answered %d %s %s", codeset,
            sessions[m], (int)r, state, msg);
    }
    for (int c = 0; c < kStored * kTypes; ++c) {
      if (!buffers[c]) continue;
      CHECK(lengths[c] >= 0 && lengths[c] <= octets[c], "octets %s %s: c%d_%d (type %d) is %ld bytes, its octet "
            "length %ld", codeset, sessions[m], c / kTypes, c % kTypes, (int)sqltypes[c], (long)lengths[c],
            (long)octets[c]);
      free(buffers[c]);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    /* the catalog answers the same for the same columns, and for the
       procedure's parameters of the same types */
    for (int proc = 0; proc < 2; ++proc) {
      static const struct {
        const char* what;
        int name, type, buffer_length, char_octets; /* result columns */
      } catalogs[] = {{"SQLColumns", 4, 5, 8, 16}, {"SQLProcedureColumns", 4, 6, 9, 17}};
      app_char wname[96];
      utf8_to_app(proc ? procedure : table, wname);
      st = new_stmt_on(dbc);
      r = proc ? SQLProcedureColumnsW(st, NULL, 0, NULL, 0, (SQLWCHAR*)wname, SQL_NTS, NULL, 0)
               : SQLColumnsW(st, NULL, 0, NULL, 0, (SQLWCHAR*)wname, SQL_NTS, NULL, 0);
      CHECK(SQL_SUCCEEDED(r), "octets %s %s: %s answered %d", codeset, sessions[m], catalogs[proc].what, (int)r);
      int rows = 0;
      while (SQL_SUCCEEDED(SQLFetch(st))) {
        char name[64] = "";
        SQLSMALLINT type = 0;
        SQLINTEGER buffer_length = 0, char_octets = 0;
        SQLLEN ind = 0;
        SQLGetData(st, (SQLUSMALLINT)catalogs[proc].name, SQL_C_CHAR, name, sizeof name, &ind);
        SQLGetData(st, (SQLUSMALLINT)catalogs[proc].type, SQL_C_SSHORT, &type, 0, &ind);
        SQLGetData(st, (SQLUSMALLINT)catalogs[proc].buffer_length, SQL_C_SLONG, &buffer_length, 0, &ind);
        SQLGetData(st, (SQLUSMALLINT)catalogs[proc].char_octets, SQL_C_SLONG, &char_octets, 0, &ind);
        int k = -1, t = -1;
        if (sscanf(name, "c%d_%d", &k, &t) != 2 || k < 0 || k >= kStored || t < 0 || t >= kTypes) continue;
        ++rows;
        const int narrow = type == SQL_CHAR || type == SQL_VARCHAR || type == SQL_LONGVARCHAR;
        const long per_char = narrow ? locale_bytes : 4;
        const long want = types[t].chars > 2147483647L / per_char ? 2147483647L : types[t].chars * per_char;
        CHECK(type == sqltypes[k * kTypes + t] && buffer_length == want && char_octets == want,
              "octets %s %s: %s for %s %s answered type %d, BUFFER_LENGTH %ld and CHAR_OCTET_LENGTH %ld, not type "
              "%d and %ld", codeset, sessions[m], catalogs[proc].what, types[t].type, stored[k].charset, (int)type,
              (long)buffer_length, (long)char_octets, (int)sqltypes[k * kTypes + t], want);
      }
      CHECK(rows == kStored * kTypes, "octets %s %s: %s gave %d of the %d columns", codeset, sessions[m],
            catalogs[proc].what, rows, kStored * kTypes);
      SQLFreeHandle(SQL_HANDLE_STMT, st);
    }
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
  snprintf(sql, sizeof sql, "DROP TABLE %s", table);
  run_on(g_check, sql);
  snprintf(sql, sizeof sql, "DROP PROCEDURE %s", procedure);
  run_on(g_check, sql);
}

/* ---- ANSI calls ---- */

/* The first diagnostic record of a handle through the ANSI function, as the
   application reads it. */
static void first_diag_a(SQLSMALLINT type, SQLHANDLE h, char state[8], char* msg, size_t n) {
  SQLCHAR s[8] = "";
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  state[0] = 0;
  msg[0] = 0;
  if (SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, s, &native, (SQLCHAR*)msg, (SQLSMALLINT)n, &len)))
    snprintf(state, 8, "%s", (const char*)s);
}

/* A statement through SQLExecDirect with the given bytes and length; the
   state and message of a refusal. */
static SQLRETURN exec_a(SQLHDBC dbc, const char* sql, SQLINTEGER length, char state[8], char* msg, size_t n) {
  SQLHSTMT st = new_stmt_on(dbc);
  SQLRETURN r = SQLExecDirect(st, (SQLCHAR*)sql, length);
  state[0] = 0;
  msg[0] = 0;
  if (r != SQL_SUCCESS) first_diag_a(SQL_HANDLE_STMT, st, state, msg, n);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  return r;
}

/* An INSERT of a literal through SQLExecDirect and of the bytes of its
   value as a SQL_C_CHAR parameter through SQLPrepare/SQLExecute (rows id and id + 1);
   each row's HEX() as the server stored it, or the refusal. */
static void insert_both_ways(SQLHDBC dbc, const char* table, int id, const char* literal, const char* bytes,
                             int text, char* hex_text, char* hex_param, size_t n, char state[8], char* msg,
                             size_t msg_size) {
  char sql[512];
  hex_text[0] = hex_param[0] = 0;
  state[0] = 0;
  if (text) {
    snprintf(sql, sizeof sql, "INSERT INTO %s VALUES (%d, '%s')", table, id, literal);
    if (SQL_SUCCEEDED(exec_a(dbc, sql, SQL_NTS, state, msg, msg_size))) stored_hex("v", table, id, hex_text, n);
  }
  if (!bytes) return;
  SQLHSTMT st = new_stmt_on(dbc);
  SQLLEN ind = (SQLLEN)strlen(bytes);
  snprintf(sql, sizeof sql, "INSERT INTO %s VALUES (%d, ?)", table, id + 1);
  SQLRETURN r = SQLPrepare(st, (SQLCHAR*)sql, SQL_NTS);
  if (SQL_SUCCEEDED(r)) {
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, (SQLPOINTER)bytes, ind, &ind);
    r = SQLExecute(st);
  }
  if (SQL_SUCCEEDED(r)) stored_hex("v", table, id + 1, hex_param, n);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

static void part_ansicalls(const char* codeset) {
#if APP_WIDTH == 2
  const int text = 1; /* unixODBC hands an ANSI call's text to the driver */
#else
  const int text = 0;
#endif
  /* Literals in the locale's code set and the bytes of their value: stored
     as these characters (HEX of their UTF-8) or refused from the byte `bad`
     (0-based) of the literal on. */
  static const struct {
    const char* codeset;
    const char* literal;
    const char* value;
    const char* stored;
    int bad;
  } cases[] = {
      /* the backslash (an escape of the server) and the tilde are
         themselves; 0x955C is one character (U+8868) whose trail byte is
         0x5C */
      {"SHIFT_JIS", "C:\\\\temp~x", "C:\\temp~x", "433A5C74656D707E78", -1},
      {"SHIFT_JIS", "x\\'y", "x'y", "782779", -1},
      {"SHIFT_JIS", "\x95\x5C\x93\xFA", "\x95\x5C\x93\xFA", "E8A1A8E697A5", -1},
      {"SHIFT_JIS", "ab\x81", NULL, NULL, 2},
      {"SHIFT_JIS", "a\xA0", NULL, NULL, 1},
      /* GBK's byte 0x80 is no character (iconv reads it as the euro sign) */
      {"GBK", "\xC4\xE3\x80", NULL, NULL, 2},
      {"GBK", "a\\\\b\xC4\xE3", "a\\b\xC4\xE3", "615C62E4BDA0", -1},
      /* the C locale names no code set: UTF-8, whose text it must be */
      {"UTF-8", "Gr\xFC\xDF" "e", NULL, NULL, 2},
      {"UTF-8", "Gr\xC3\xBC\xC3\x9F" "e", "Gr\xC3\xBC\xC3\x9F" "e", "4772C3BCC39F65", -1},
      {"UTF-8", "\xE6\x97", NULL, NULL, 0},
      {"ISO-8859-1", "Gr\xFC\xDF" "e\\\\", "Gr\xFC\xDF" "e\\", "4772C3BCC39F655C", -1},
  };
  char table[128], sql[512], hex_text[256], hex_param[256], state[8], msg[1024];
  snprintf(table, sizeof table, "dm_cs_ac_%s", g_tag);
  snprintf(sql, sizeof sql, "CREATE TABLE %s (id INT PRIMARY KEY, v VARCHAR(40) CHARACTER SET utf8mb4)", table);
  run_on(g_check, sql);
  SQLHDBC dbc = connect_through("Character Set=utf8mb4", 1);
  int id = 0;
  for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    if (strcmp(cases[k].codeset, codeset) != 0) continue;
    id += 2;
    insert_both_ways(dbc, table, id, cases[k].literal, cases[k].value, text, hex_text, hex_param, sizeof hex_text,
                     state, msg, sizeof msg);
    printf("ansicalls %s case %zu: text %s %s, parameter %s\n", codeset, k, hex_text, state, hex_param);
    if (cases[k].stored) {
      CHECK(!text || strcmp(hex_text, cases[k].stored) == 0, "%s case %zu: the literal stored as '%s' (%s %s)",
            codeset, k, hex_text, state, msg);
      CHECK(strcmp(hex_param, cases[k].stored) == 0, "%s case %zu: the SQL_C_CHAR parameter stored as '%s'",
            codeset, k, hex_param);
    } else if (text) {
      /* the position in the statement's bytes, counted from 1 */
      char want[64];
      snprintf(sql, sizeof sql, "INSERT INTO %s VALUES (%d, '", table, id);
      snprintf(want, sizeof want, "from byte %d on", (int)strlen(sql) + cases[k].bad + 1);
      CHECK(hex_text[0] == 0 && strcmp(state, "22018") == 0 && strstr(msg, want),
            "%s case %zu: undecodable text stored as '%s' or refused with %s '%s', not 22018 '%s'", codeset, k,
            hex_text, state, msg, want);
    }
  }
  if (text) {
    /* SQLNativeSql of a length that ends inside a character of UTF-8 */
    if (strcmp(codeset, "UTF-8") == 0) {
      SQLCHAR out[64];
      SQLINTEGER len = 0;
      SQLRETURN r = SQLNativeSql(dbc, (SQLCHAR*)"SELECT '\xC3\xBC'", 9, out, sizeof out, &len);
      first_diag_a(SQL_HANDLE_DBC, dbc, state, msg, sizeof msg);
      CHECK(r == SQL_ERROR && strcmp(state, "22018") == 0, "SQLNativeSql of half a character answered %d %s '%s'",
            (int)r, state, msg);
    }
    /* A LIKE pattern's escape (SQLTables): only the table whose name has
       the underscores */
    if (strcmp(codeset, "SHIFT_JIS") == 0 || strcmp(codeset, "GBK") == 0) {
      char pattern[128], *o = pattern;
      run_on(g_check, "CREATE TABLE dm_cs_p_@ (i INT)");
      run_on(g_check, "CREATE TABLE dm_csxp_@ (i INT)");
      snprintf(sql, sizeof sql, "dm_cs_p_%s", g_tag);
      for (const char* p = sql; *p; ++p) {
        if (*p == '_') *o++ = '\\';
        *o++ = *p;
      }
      *o = 0;
      SQLHSTMT st = new_stmt_on(dbc);
      SQLRETURN r = SQLTables(st, NULL, 0, NULL, 0, (SQLCHAR*)pattern, SQL_NTS, NULL, 0);
      int rows = 0;
      while (SQL_SUCCEEDED(r) && SQL_SUCCEEDED(SQLFetch(st))) ++rows;
      CHECK(SQL_SUCCEEDED(r) && rows == 1, "%s: SQLTables of the pattern '%s' answered %d with %d rows", codeset,
            pattern, (int)r, rows);
      SQLFreeHandle(SQL_HANDLE_STMT, st);
      run_on(g_check, "DROP TABLE dm_cs_p_@, dm_csxp_@");
    }
    /* With "Character Set" cp932 a Shift_JIS backslash is the server's */
    if (strcmp(codeset, "SHIFT_JIS") == 0) {
      SQLHDBC cp932 = connect_through("Character Set=cp932", 1);
      snprintf(sql, sizeof sql, "INSERT INTO %s VALUES (100, 'C:\\\\temp~\x95\x5C')", table);
      SQLRETURN r = exec_a(cp932, sql, SQL_NTS, state, msg, sizeof msg);
      stored_hex("v", table, 100, hex_text, sizeof hex_text);
      CHECK(SQL_SUCCEEDED(r) && strcmp(hex_text, "433A5C74656D707EE8A1A8") == 0,
            "cp932 session: the literal answered %d %s '%s', stored as '%s'", (int)r, state, msg, hex_text);
      SQLDisconnect(cp932);
      SQLFreeHandle(SQL_HANDLE_DBC, cp932);
    }
    /* The limits of names in the code set's bytes (64 characters) for the
       ANSI call, in characters for the wide one */
    {
      SQLUSMALLINT ansi = 0, wide = 0;
      const SQLUSMALLINT want = strcmp(codeset, "UTF-8") == 0 ? 192 : strcmp(codeset, "ISO-8859-1") == 0 ? 64 : 128;
      SQLGetInfo(dbc, SQL_MAX_COLUMN_NAME_LEN, &ansi, sizeof ansi, NULL);
      SQLGetInfoW(dbc, SQL_MAX_COLUMN_NAME_LEN, &wide, sizeof wide, NULL);
      CHECK(ansi == want && wide == 64, "%s: SQL_MAX_COLUMN_NAME_LEN %u through SQLGetInfo, %u through SQLGetInfoW",
            codeset, (unsigned)ansi, (unsigned)wide);
    }
    /* A statement given with the size of its buffer ends at its NUL; a NUL
       with more text after it is refused naming it */
    {
      char buffer[64];
      memset(buffer, 0, sizeof buffer);
      snprintf(buffer, sizeof buffer, "SELECT 1");
      SQLRETURN r = exec_a(dbc, buffer, (SQLINTEGER)sizeof buffer, state, msg, sizeof msg);
      CHECK(r == SQL_SUCCESS, "SELECT 1 given with the size of its buffer answered %d %s '%s'", (int)r, state, msg);
      memcpy(buffer, "SELECT 1\0 garbage", 17);
      r = exec_a(dbc, buffer, 17, state, msg, sizeof msg);
      CHECK(r == SQL_ERROR && strcmp(state, "42000") == 0 && strstr(msg, "NUL character at position 9"),
            "a NUL with text after it answered %d %s '%s'", (int)r, state, msg);
    }
  }
  /* Connection strings given with the size of a buffer that holds more
     after the NUL: SQLDriverConnect and SQLDriverConnectW */
  {
    char conn[2048];
    static app_char wconn[2048];
    memset(conn, 'x', sizeof conn);
    snprintf(conn, sizeof conn - 64, "%s;Character Set=utf8mb4", g_base);
    SQLHDBC c = SQL_NULL_HDBC;
    SQLAllocHandle(SQL_HANDLE_DBC, g_env, &c);
    SQLRETURN r = SQLDriverConnect(c, NULL, (SQLCHAR*)conn, (SQLSMALLINT)sizeof conn, NULL, 0, NULL,
                                   SQL_DRIVER_NOPROMPT);
    first_diag_a(SQL_HANDLE_DBC, c, state, msg, sizeof msg);
    CHECK(SQL_SUCCEEDED(r), "SQLDriverConnect of the buffer's size answered %d %s '%s'", (int)r, state, msg);
    if (SQL_SUCCEEDED(r)) SQLDisconnect(c);
    for (size_t i = 0; i < sizeof wconn / sizeof wconn[0]; ++i) wconn[i] = 'x';
    utf8_to_app(conn, wconn);
    r = SQLDriverConnectW(c, NULL, (SQLWCHAR*)wconn, (SQLSMALLINT)(strlen(conn) + 40), NULL, 0, NULL,
                          SQL_DRIVER_NOPROMPT);
    CHECK(SQL_SUCCEEDED(r), "SQLDriverConnectW with characters after the NUL answered %d", (int)r);
    if (SQL_SUCCEEDED(r)) SQLDisconnect(c);
    SQLFreeHandle(SQL_HANDLE_DBC, c);
  }
  /* The locale the program sets decides at each call: the process's
     (setlocale) and the thread's own (uselocale) */
  if (strcmp(codeset, "ISO-8859-1") == 0) {
    static const char utf8[] = "Gr\xC3\xBC\xC3\x9F" "e", latin1[] = "Gr\xFC\xDF" "e";
    setlocale(LC_ALL, "C.UTF-8");
    insert_both_ways(dbc, table, 200, utf8, utf8, text, hex_text, hex_param, sizeof hex_text, state, msg, sizeof msg);
    CHECK((!text || strcmp(hex_text, "4772C3BCC39F65") == 0) && strcmp(hex_param, "4772C3BCC39F65") == 0,
          "after setlocale(C.UTF-8): UTF-8 text stored as '%s' (%s '%s'), as a parameter '%s'", hex_text, state, msg,
          hex_param);
    locale_t own = newlocale(LC_ALL_MASK, "de_DE.ISO-8859-1", (locale_t)0);
    CHECK(own != (locale_t)0, "newlocale(de_DE.ISO-8859-1) failed");
    if (own) {
      uselocale(own);
      insert_both_ways(dbc, table, 210, latin1, latin1, text, hex_text, hex_param, sizeof hex_text, state, msg, sizeof msg);
      uselocale(LC_GLOBAL_LOCALE);
      freelocale(own);
      CHECK((!text || strcmp(hex_text, "4772C3BCC39F65") == 0) && strcmp(hex_param, "4772C3BCC39F65") == 0,
            "under uselocale(de_DE.ISO-8859-1): text stored as '%s' (%s '%s'), as a parameter '%s'", hex_text,
            state, msg, hex_param);
    }
    setlocale(LC_ALL, "");
  }
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  snprintf(sql, sizeof sql, "DROP TABLE %s", table);
  run_on(g_check, sql);
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: dm_charsets <connection string> <tag> <params|locale|charsets|ansi|octets|ansicalls> [code set]\n");
    return 2;
  }
  /* The locale the run gives, as applications take it. */
  setlocale(LC_ALL, "");
  g_base = argv[1];
  snprintf(g_tag, sizeof g_tag, "%s", argv[2]);
  const char* part = argv[3];
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &g_env);
  SQLSetEnvAttr(g_env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  g_check = connect_with("Character Set=utf8mb4");
  if (strcmp(part, "params") == 0) {
    SQLHDBC dbc = connect_with("");
    part_params(dbc);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  } else if (strcmp(part, "locale") == 0) {
    SQLHDBC dbc = connect_with("Character Set=utf8mb4");
    part_locale(dbc, argc > 4 ? argv[4] : "UTF-8");
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  } else if (strcmp(part, "ansi") == 0) {
    part_ansi(argc > 4 ? argv[4] : "UTF-8");
  } else if (strcmp(part, "octets") == 0) {
    part_octets(argc > 4 ? argv[4] : "UTF-8");
  } else if (strcmp(part, "ansicalls") == 0) {
    part_ansicalls(argc > 4 ? argv[4] : "UTF-8");
  } else {
    part_charsets();
  }
  SQLDisconnect(g_check);
  SQLFreeHandle(SQL_HANDLE_DBC, g_check);
  SQLFreeHandle(SQL_HANDLE_ENV, g_env);
  printf("dm_charsets %s %s: %d failures\n", part, g_tag, g_failures);
  return g_failures ? 1 : 0;
}
