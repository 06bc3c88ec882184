/* Characters through the server's character sets, through a driver manager
   (unixODBC or iODBC, chosen at link time) against the harness's MariaDB,
   with the server as the oracle: what its CONVERT says a set holds, and what
   a second connection (utf8mb4) reads with HEX().
   - writes: each numbered character of the table, in a text between 'a'
     and 'b', written through a connection whose "Character Set" is the
     case's set, as a wide parameter and as a literal in the statement's
     text: a character the set holds (by the server's CONVERT there and
     back) is stored as that very character and read back equal; one it
     lacks is refused with 22018 and nothing is stored (sql_mode '', where
     the server would store '?');
   - reads: bytes of a set sent by the server in that set read as SQL_C_WCHAR
     are the characters the server's CONVERT makes of them, and as
     SQL_C_BINARY are the bytes of those characters as the server writes
     them in the set, whatever the process locale;
   - a text column read as SQL_C_BINARY is the bytes the server sends in the
     session's set, as HEX(CONVERT(v USING set)) says;
   - "Character Set=binary" is refused at connection as other sets the
     driver cannot convert are;
   - a character the application's buffer cannot receive (bytes that are no
     text of the results' character set) is reported with a text that says
     so.
   Usage: dm_textsets <connection string with database> <tag>
   The tables carry the tag, so that runs through both managers and in
   several locales do not collide. */
#include <locale.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>

#include "dm_handles.h"

static const char* g_base;
static char g_tag[48];
static SQLHENV g_env = SQL_NULL_HENV;
static SQLHDBC g_check = SQL_NULL_HDBC; /* the second connection, utf8mb4 */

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

/* The code points of n application units. */
static size_t app_to_points(const app_char* in, size_t n, uint32_t* out, size_t size) {
  size_t o = 0;
  for (size_t i = 0; i < n && o < size; ++i) {
    uint32_t c = in[i];
#if APP_WIDTH == 2
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n) c = 0x10000 + ((c - 0xD800) << 10) + (in[++i] - 0xDC00);
#endif
    out[o++] = c;
  }
  return o;
}

static void app_to_utf8(const app_char* in, size_t n, char* out, size_t size) {
  uint32_t cps[512];
  size_t k = app_to_points(in, n, cps, 512), o = 0;
  for (size_t i = 0; i < k && o + 5 < size; ++i) {
    uint32_t c = cps[i];
    o += utf8_put(c, out + o);
  }
  out[o] = 0;
}

static size_t app_len(const app_char* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

/* "a", the code point and "b" as UTF-8 and as upper-case hex. */
static void framed_utf8(uint32_t c, char* text, char* hex) {
  unsigned char u[8];
  size_t n = 0;
  u[n++] = 'a';
  if (c < 0x80) {
    u[n++] = (unsigned char)c;
  } else if (c < 0x800) {
    u[n++] = (unsigned char)(0xC0 | (c >> 6));
    u[n++] = (unsigned char)(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    u[n++] = (unsigned char)(0xE0 | (c >> 12));
    u[n++] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
    u[n++] = (unsigned char)(0x80 | (c & 0x3F));
  } else {
    u[n++] = (unsigned char)(0xF0 | (c >> 18));
    u[n++] = (unsigned char)(0x80 | ((c >> 12) & 0x3F));
    u[n++] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
    u[n++] = (unsigned char)(0x80 | (c & 0x3F));
  }
  u[n++] = 'b';
  memcpy(text, u, n);
  text[n] = 0;
  for (size_t i = 0; i < n; ++i) sprintf(hex + 2 * i, "%02X", u[i]);
}

static SQLHDBC try_connect(const char* extra, char state[8], char* msg, size_t msg_size) {
  static app_char in[4096];
  char text[2048];
  SQLHDBC dbc = SQL_NULL_HDBC;
  snprintf(text, sizeof text, "%s;%s", g_base, extra);
  utf8_to_app(text, in);
  SQLAllocHandle(SQL_HANDLE_DBC, g_env, &dbc);
  SQLRETURN r = SQLDriverConnectW(dbc, NULL, (SQLWCHAR*)in, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
  state[0] = 0;
  msg[0] = 0;
  if (!SQL_SUCCEEDED(r)) {
    app_char s[8], m[1024];
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, 1, (SQLWCHAR*)s, &native, (SQLWCHAR*)m, 1024, &len) == SQL_SUCCESS) {
      from_app(s, state, 8);
      app_to_utf8(m, app_len(m), msg, msg_size);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return SQL_NULL_HDBC;
  }
  return dbc;
}

static SQLHDBC connect_with(const char* extra) {
  char state[8], msg[1024];
  SQLHDBC dbc = try_connect(extra, state, msg, sizeof msg);
  if (!dbc) {
    fprintf(stderr, "connect with '%s' failed: %s %s\n", extra, state, msg);
    exit(1);
  }
  return dbc;
}

/* The statement's UTF-8 text with "@" replaced by the tag, run. */
static SQLRETURN exec_on(SQLHSTMT st, const char* sql) {
  static app_char text[8192];
  char t[4096];
  size_t o = 0;
  for (const char* p = sql; *p && o + 60 < sizeof t; ++p) {
    if (*p == '@')
      o += (size_t)snprintf(t + o, sizeof t - o, "%s", g_tag);
    else
      t[o++] = *p;
  }
  t[o] = 0;
  utf8_to_app(t, text);
  return SQLExecDirectW(st, (SQLWCHAR*)text, SQL_NTS);
}

/* The first diagnostic record of a statement: state and message (UTF-8). */
static void first_diag(SQLHSTMT st, char state[8], char* msg, size_t n) {
  app_char s[8], m[1024];
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  state[0] = 0;
  msg[0] = 0;
  if (SQLGetDiagRecW(SQL_HANDLE_STMT, st, 1, (SQLWCHAR*)s, &native, (SQLWCHAR*)m, 1024, &len) == SQL_SUCCESS) {
    from_app(s, state, 8);
    app_to_utf8(m, app_len(m), msg, n);
  }
}

static void run_on(SQLHDBC dbc, const char* sql) {
  SQLHSTMT st = new_stmt_on(dbc);
  SQLRETURN r = exec_on(st, sql);
  if (!SQL_SUCCEEDED(r)) {
    char state[8], msg[1024];
    first_diag(st, state, msg, sizeof msg);
    CHECK(0, "'%s' answered %d %s %s", sql, (int)r, state, msg);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* The first column of the first row as SQL_C_CHAR (ASCII answers only). */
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
    first_diag(st, state, msg, sizeof msg);
    CHECK(0, "'%s' answered %d %s %s", sql, (int)r, state, msg);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* The first column of the first row read in one C type: as code points
   (SQL_C_WCHAR) or bytes (SQL_C_BINARY, as hex); the first diagnostic of
   the read into state and msg. Answers the count (-1: no value). */
static long read_as(SQLHDBC dbc, const char* sql, SQLSMALLINT ctype, uint32_t* cps, char* hex, char state[8],
                    char* msg, size_t msg_size) {
  SQLHSTMT st = new_stmt_on(dbc);
  app_char wide[256];
  unsigned char bytes[512];
  SQLLEN ind = 0;
  long n = -1;
  state[0] = 0;
  msg[0] = 0;
  SQLRETURN r = exec_on(st, sql);
  if (SQL_SUCCEEDED(r)) r = SQLFetch(st);
  if (SQL_SUCCEEDED(r)) {
    if (ctype == SQL_C_WCHAR)
      r = SQLGetData(st, 1, SQL_C_WCHAR, wide, sizeof wide, &ind);
    else
      r = SQLGetData(st, 1, SQL_C_BINARY, bytes, sizeof bytes, &ind);
    if (r != SQL_SUCCESS) first_diag(st, state, msg, msg_size);
    if (SQL_SUCCEEDED(r) && ind >= 0) {
      if (ctype == SQL_C_WCHAR) {
        n = (long)app_to_points(wide, (size_t)ind / sizeof(app_char), cps, 64);
      } else {
        n = (long)ind;
        for (long i = 0; i < n && i < 255; ++i) sprintf(hex + 2 * i, "%02X", bytes[i]);
        hex[2 * (n < 255 ? n : 255)] = 0;
      }
    }
  } else {
    first_diag(st, state, msg, msg_size);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  return n;
}

/* The code points of UTF-32 hex. */
static size_t points_of_hex(const char* hex, uint32_t* out, size_t size) {
  size_t n = 0;
  for (const char* p = hex; strlen(p) >= 8 && n < size; p += 8) {
    char part[9];
    memcpy(part, p, 8);
    part[8] = 0;
    out[n++] = (uint32_t)strtoul(part, NULL, 16);
  }
  return n;
}

/* Whether the server's set holds the character: CONVERT into the set and
   back gives it again. */
static int set_holds(const char* set, uint32_t c) {
  char sql[300], got[64], want[16];
  snprintf(sql, sizeof sql,
           "SELECT HEX(CONVERT(CONVERT(CONVERT(UNHEX('%08X') USING utf32) USING %s) USING utf32))", (unsigned)c, set);
  query_on(g_check, sql, got, sizeof got);
  snprintf(want, sizeof want, "%08X", (unsigned)c);
  return strcmp(got, want) == 0;
}

/* ---- writes ---- */

static const struct {
  const char* set;
  uint32_t c;
} kWrites[] = {
    /* cp932: the server's set lacks the JIS forms of these symbols */
    {"cp932", 0x301C}, {"cp932", 0x2016}, {"cp932", 0x2212}, {"cp932", 0x00A2}, {"cp932", 0x00A5},
    {"cp932", 0x203E}, {"cp932", 0x2014}, {"cp932", 0xFF5E}, {"cp932", 0x2225}, {"cp932", 0xFF0D},
    {"cp932", 0xFFE0}, {"cp932", 0x2015}, {"cp932", 0x65E5}, {"cp932", 0x2460}, {"cp932", 0x2170},
    {"cp932", 0xFF3C},
    /* big5 */
    {"big5", 0xFFE3}, {"big5", 0x2574}, {"big5", 0x00AF}, {"big5", 0xFF5E}, {"big5", 0x2027},
    {"big5", 0x2022}, {"big5", 0x203E}, {"big5", 0x223C}, {"big5", 0x20AC}, {"big5", 0x4E2D},
    /* gbk and euckr: the euro and the registered sign */
    {"gbk", 0x20AC}, {"gbk", 0x4E2D}, {"gbk", 0x00B7}, {"euckr", 0x00AE}, {"euckr", 0xD55C},
    {"euckr", 0x20AC},
    /* the 3-byte utf8 holds nothing beyond U+FFFF */
    {"utf8mb3", 0x1F600}, {"utf8mb3", 0x00E9}, {"utf8mb3", 0xFFFD},
    /* sets whose tables are the platform's, for comparison */
    {"sjis", 0x301C}, {"sjis", 0xFF5E}, {"latin1", 0x20AC}, {"latin1", 0x0100},
};

static SQLHDBC set_connection(const char* set) {
  static struct {
    const char* set;
    SQLHDBC dbc;
  } open[16];
  static int count = 0;
  for (int i = 0; i < count; ++i)
    if (strcmp(open[i].set, set) == 0) return open[i].dbc;
  char extra[64];
  snprintf(extra, sizeof extra, "Character Set=%s", set);
  SQLHDBC dbc = connect_with(extra);
  run_on(dbc, "SET sql_mode = ''");
  open[count].set = set;
  open[count].dbc = dbc;
  return open[count++].dbc;
}

static void part_writes(void) {
  run_on(g_check, "DROP TABLE IF EXISTS dm_ts_w_@");
  run_on(g_check, "CREATE TABLE dm_ts_w_@ (id INT PRIMARY KEY, v VARCHAR(20) CHARACTER SET utf8mb4)");
  for (size_t i = 0; i < sizeof kWrites / sizeof kWrites[0]; ++i) {
    const char* set = kWrites[i].set;
    const uint32_t c = kWrites[i].c;
    const int held = set_holds(set, c);
    SQLHDBC dbc = set_connection(set);
    char text[16], want_hex[32], sql[256], got[128], state[8], msg[1024];
    framed_utf8(c, text, want_hex);
    for (int way = 0; way < 2; ++way) {
      const int id = (int)(i * 2 + (size_t)way) + 1;
      SQLHSTMT st = new_stmt_on(dbc);
      SQLRETURN r;
      app_char value[16];
      SQLLEN len = SQL_NTS;
      if (way == 0) {
        utf8_to_app(text, value);
        SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 20, 0, value, sizeof value, &len);
        snprintf(sql, sizeof sql, "INSERT INTO dm_ts_w_@ VALUES (%d, ?)", id);
      } else {
        snprintf(sql, sizeof sql, "INSERT INTO dm_ts_w_@ VALUES (%d, '%s')", id, text);
      }
      r = exec_on(st, sql);
      state[0] = 0;
      msg[0] = 0;
      if (r != SQL_SUCCESS) first_diag(st, state, msg, sizeof msg);
      SQLFreeHandle(SQL_HANDLE_STMT, st);
      snprintf(sql, sizeof sql, "SELECT HEX(v) FROM dm_ts_w_@ WHERE id = %d", id);
      query_on(g_check, sql, got, sizeof got);
      printf("write %-7s U+%04X %-9s held %d: answered %d %s, stored %s\n", set, (unsigned)c,
             way ? "literal" : "parameter", held, (int)r, state, got);
      if (held) {
        CHECK(SQL_SUCCEEDED(r), "%s U+%04X by %s answered %d %s %s", set, (unsigned)c, way ? "literal" : "parameter",
              (int)r, state, msg);
        CHECK(strcmp(got, want_hex) == 0, "%s U+%04X by %s stored %s, not %s", set, (unsigned)c,
              way ? "literal" : "parameter", got, want_hex);
        /* read back through the set's connection */
        uint32_t cps[64];
        char hex[8], rstate[8], rmsg[512];
        snprintf(sql, sizeof sql, "SELECT v FROM dm_ts_w_@ WHERE id = %d", id);
        long n = read_as(dbc, sql, SQL_C_WCHAR, cps, hex, rstate, rmsg, sizeof rmsg);
        CHECK(n == 3 && cps[0] == 'a' && cps[1] == c && cps[2] == 'b', "%s U+%04X read back as %ld characters, U+%04X %s",
              set, (unsigned)c, n, n > 1 ? (unsigned)cps[1] : 0u, rstate);
      } else {
        CHECK(r == SQL_ERROR && strcmp(state, "22018") == 0, "%s U+%04X by %s (not in the set) answered %d %s %s", set,
              (unsigned)c, way ? "literal" : "parameter", (int)r, state, msg);
        CHECK(strcmp(got, "none") == 0, "%s U+%04X by %s (not in the set) stored %s", set, (unsigned)c,
              way ? "literal" : "parameter", got);
      }
    }
  }
  run_on(g_check, "DROP TABLE dm_ts_w_@");
}

/* ---- reads ---- */

static const struct {
  const char* set;
  const char* bytes; /* hex */
} kReads[] = {
    {"big5", "A145"},  {"big5", "A1C2"},  {"big5", "A1E3"},  {"big5", "A2CE"},  {"big5", "A3E1"},
    {"cp932", "8160"}, {"cp932", "815F"}, {"cp932", "8161"}, {"cp932", "817C"}, {"cp932", "8740"},
    {"cp932", "ED40"}, {"cp932", "FA40"}, {"cp932", "5C7E"}, {"gbk", "A1AA"},   {"gbk", "A1A4"},
    {"gbk", "A2E3"},   {"euckr", "A2E8"}, {"euckr", "A1A4"}, {"euckr", "A2A6"}, {"euckr", "8141"},
};

static void part_reads(void) {
  for (size_t i = 0; i < sizeof kReads / sizeof kReads[0]; ++i) {
    const char* set = kReads[i].set;
    SQLHDBC dbc = set_connection(set);
    char sql[256], oracle[256], hex[512], state[8], msg[512];
    uint32_t want[64], cps[64];
    snprintf(sql, sizeof sql, "SELECT HEX(CONVERT(CONVERT(UNHEX('%s') USING %s) USING utf32))", kReads[i].bytes, set);
    query_on(g_check, sql, oracle, sizeof oracle);
    size_t k = points_of_hex(oracle, want, 64);
    /* the server's '?' for a sequence that is no character: U+FFFD, with a
       warning */
    const int none = k == 1 && want[0] == '?';
    if (none) want[0] = 0xFFFD;
    snprintf(sql, sizeof sql, "SELECT CONVERT(UNHEX('%s') USING %s)", kReads[i].bytes, set);
    long n = read_as(dbc, sql, SQL_C_WCHAR, cps, hex, state, msg, sizeof msg);
    int same = n == (long)k;
    for (long j = 0; same && j < n; ++j) same = cps[j] == want[j];
    printf("read %-6s %s: server U+%04X, driver U+%04X (%ld) %s\n", set, kReads[i].bytes, k ? (unsigned)want[0] : 0u,
           n > 0 ? (unsigned)cps[0] : 0u, n, state);
    CHECK(same && strcmp(state, none ? "01S07" : "") == 0, "%s bytes %s read as U+%04X (%ld characters, %s), the server's CONVERT gives %s", set,
          kReads[i].bytes, n > 0 ? (unsigned)cps[0] : 0u, n, state, oracle);
    /* as binary data: the bytes of those characters as the server writes
       them in the set (a sequence that is no character as '?', a character
       of two sequences as the one the server writes) */
    char bytes_want[64];
    snprintf(sql, sizeof sql, "SELECT HEX(CONVERT(CONVERT(CONVERT(UNHEX('%s') USING %s) USING utf32) USING %s))",
             kReads[i].bytes, set, set);
    query_on(g_check, sql, bytes_want, sizeof bytes_want);
    snprintf(sql, sizeof sql, "SELECT CONVERT(UNHEX('%s') USING %s)", kReads[i].bytes, set);
    n = read_as(dbc, sql, SQL_C_BINARY, cps, hex, state, msg, sizeof msg);
    CHECK(n >= 0 && strcmp(hex, bytes_want) == 0, "%s bytes %s read as SQL_C_BINARY give %s, not %s", set,
          kReads[i].bytes, n >= 0 ? hex : "nothing", bytes_want);
  }
}

/* ---- a text column as SQL_C_BINARY ---- */

static void part_binary_reads(void) {
  static const char* sets[] = {"utf8mb4", "latin1", "cp932", "big5", "cp1251"};
  run_on(g_check, "DROP TABLE IF EXISTS dm_ts_b_@");
  run_on(g_check,
         "CREATE TABLE dm_ts_b_@ (id INT PRIMARY KEY, u VARCHAR(20) CHARACTER SET utf8mb4, "
         "l VARCHAR(20) CHARACTER SET latin1)");
  /* Gr\u00FC\u00DFe and a text that only some sets hold */
  run_on(g_check, "INSERT INTO dm_ts_b_@ VALUES (1, 'Gr\xC3\xBC\xC3\x9F" "e', 'Gr\xC3\xBC\xC3\x9F" "e'), "
                  "(2, '\xE6\x97\xA5\xE6\x9C\xAC', 'x')");
  for (size_t s = 0; s < sizeof sets / sizeof sets[0]; ++s) {
    SQLHDBC dbc = set_connection(sets[s]);
    for (int id = 1; id <= 2; ++id) {
      for (int col = 0; col < 2; ++col) {
        const char* column = col ? "l" : "u";
        char sql[256], want[256], hex[512], state[8], msg[512];
        uint32_t cps[64];
        snprintf(sql, sizeof sql, "SELECT HEX(CONVERT(%s USING %s)) FROM dm_ts_b_@ WHERE id = %d", column, sets[s], id);
        query_on(g_check, sql, want, sizeof want);
        snprintf(sql, sizeof sql, "SELECT %s FROM dm_ts_b_@ WHERE id = %d", column, id);
        long n = read_as(dbc, sql, SQL_C_BINARY, cps, hex, state, msg, sizeof msg);
        printf("binary %-7s %s %d: %s (server %s)\n", sets[s], column, id, n >= 0 ? hex : "nothing", want);
        CHECK(n >= 0 && strcmp(hex, want) == 0, "column %s row %d through %s as SQL_C_BINARY gives %s, the server sends %s",
              column, id, sets[s], n >= 0 ? hex : "nothing", want);
      }
    }
  }
  run_on(g_check, "DROP TABLE dm_ts_b_@");
}

/* ---- refused sets, characters that cannot be shown ---- */

static void part_refusals(void) {
  char state[8], msg[1024], other_state[8], other[1024];
  SQLHDBC dbc = try_connect("Character Set=binary", state, msg, sizeof msg);
  SQLHDBC ucs2 = try_connect("Character Set=ucs2", other_state, other, sizeof other);
  printf("binary: %s %s\nucs2: %s %s\n", state, msg, other_state, other);
  CHECK(dbc == SQL_NULL_HDBC, "Character Set=binary was taken");
  CHECK(ucs2 == SQL_NULL_HDBC, "Character Set=ucs2 was taken");
  /* the same message, the set's name aside */
  if (strstr(other, "ucs2") && dbc == SQL_NULL_HDBC) {
    char want[1100];
    size_t o = 0;
    for (const char* p = other; *p && o + 8 < sizeof want;) {
      if (strncmp(p, "ucs2", 4) == 0) {
        memcpy(want + o, "binary", 6);
        o += 6;
        p += 4;
      } else {
        want[o++] = *p++;
      }
    }
    want[o] = 0;
    CHECK(strcmp(msg, want) == 0 && strcmp(state, other_state) == 0, "binary refused with %s '%s', not %s '%s'", state,
          msg, other_state, want);
  }
  if (dbc) {
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
  if (ucs2) {
    SQLDisconnect(ucs2);
    SQLFreeHandle(SQL_HANDLE_DBC, ucs2);
  }

  /* The results in latin1 while the driver's set stays utf8mb4: bytes
     that are no UTF-8 cannot be shown. */
  SQLHDBC utf8 = connect_with("Character Set=utf8mb4");
  run_on(utf8, "SET character_set_results = latin1");
  uint32_t cps[64];
  char hex[64];
  long n = read_as(utf8, "SELECT _utf8mb4'Gr\xC3\xBC\xC3\x9F" "e'", SQL_C_WCHAR, cps, hex, state, msg, sizeof msg);
  printf("results in latin1: %ld characters, %s %s\n", n, state, msg);
  CHECK(n == 5 && cps[2] == 0xFFFD && strcmp(state, "01S07") == 0, "read %ld characters, %s", n, state);
  CHECK(strstr(msg, "character") != NULL && strstr(msg, "Fractional truncation") == NULL,
        "the warning does not say that a character could not be shown: %s", msg);
  SQLDisconnect(utf8);
  SQLFreeHandle(SQL_HANDLE_DBC, utf8);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: dm_textsets <connection string> <tag>\n");
    return 2;
  }
  /* The locale the run gives, as applications take it. */
  setlocale(LC_ALL, "");
  g_base = argv[1];
  snprintf(g_tag, sizeof g_tag, "%s", argv[2]);
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &g_env);
  SQLSetEnvAttr(g_env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  g_check = connect_with("Character Set=utf8mb4");
  part_writes();
  part_reads();
  part_binary_reads();
  part_refusals();
  SQLDisconnect(g_check);
  SQLFreeHandle(SQL_HANDLE_DBC, g_check);
  SQLFreeHandle(SQL_HANDLE_ENV, g_env);
  printf("dm_textsets %s: %d failures\n", g_tag, g_failures);
  return g_failures ? 1 : 0;
}
