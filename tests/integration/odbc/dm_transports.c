/* The real job through every transport, through a driver manager (unixODBC
   or iODBC, chosen at link time): plain TCP, "Use SSL", "Use SSH", SSH with
   TLS inside, the HTTP tunnel, the tunnel with TLS inside, an https
   "Http Url", "Use SSL" through the CONNECT proxy and plain TCP through the
   proxy that asks for a login; then "Use SSL", "Use
   SSH" and SSH with TLS inside through scripts/stall_relay.py in its split
   mode, which hands the server's (or sshd's) bytes on in random pieces,
   single bytes included (the table only). For each:
   - a 100,000-row table of text, numbers and BLOBs (about 11 MB, one table
     shared by every run) fetched whole with bound columns in rowsets of 1 or
     100 rows; the sums of the ids, of the CRC-32 of every text and BLOB and
     of the doubles must equal the server's own;
   - a 16 MiB LONGBLOB written as a parameter (the server's CRC-32 and length
     must match) and read back with SQLGetData in pieces of an odd size,
     compared byte for byte.
   The rowset size alternates between the transports and between the
   managers, so that each transport meets both sizes across the two runs.
   Usage: dm_transports <unixodbc|iodbc> <all|big>
   "big" runs only the table fetch per transport (the second manager's share
   when time is short). The values come from the environment (mariadb.env,
   sshd.env, tunnel.env, proxies.env). */
#include <signal.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "dm_connect.h"

/* Must equal the number of rows the INSERT in prepare_table makes by joining five digit tables: 10
   to the fifth power, ids 1 to 100000. With another value here every run would refill the table
   and main's row check would fail. */
#define ROWS 100000
#define BLOB_SIZE (16 * 1024 * 1024)
/* 16777216 bytes make 16 full pieces (16000048 bytes) and a last one of 777168, so SQLGetData
   meets both full and short pieces. */
#define PIECE 1000003

static uint32_t crc_table[256];

/* Fills the table for the reflected CRC-32 that MariaDB's CRC32() computes; it must run before
   crc32_of. For i = 128, seven shifts bring c down to 1 and the eighth step leaves 0xEDB88320. */
static void crc_init(void) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    crc_table[i] = c;
  }
}

/* Empty input gives 0, as the server's CRC32('') does, because the two inversions cancel out. */
static uint32_t crc32_of(const unsigned char* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  while (n--) c = crc_table[(c ^ *p++) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

/* The monotonic clock keeps changes of the system time out of the durations; only the difference
   between two calls has a meaning. */
static double now_s(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

/* The application's wide text (length in bytes) as UTF-8. */
static size_t app_to_utf8(const app_char* in, SQLLEN bytes, unsigned char* out) {
  /* The server's CRC32(t) runs over utf8mb4 bytes, so the text must be converted before the
     checksums can match. No terminator is looked for or written, and out needs room for four bytes
     per input unit. */
  size_t n = 0;
  for (SQLLEN i = 0; i < bytes / (SQLLEN)sizeof(app_char); ++i) {
    uint32_t c = in[i];
#if APP_WIDTH == 2
    /* With 16-bit units a character above U+FFFF arrives as two surrogates: D83D DE00 gives
       0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The test of i + 1 keeps a high surrogate at the
       very end from reading past the text. */
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < bytes / (SQLLEN)sizeof(app_char)) {
      c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    }
#endif
    if (c < 0x80) {
      out[n++] = (unsigned char)c;
    } else if (c < 0x800) {
      /* The last character of each row's text takes this branch: 0xE9 becomes 0xC3 0xA9, the bytes
         the INSERT spells as X'C3A9'. */
      out[n++] = (unsigned char)(0xC0 | (c >> 6));
      out[n++] = (unsigned char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out[n++] = (unsigned char)(0xE0 | (c >> 12));
      out[n++] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
      out[n++] = (unsigned char)(0x80 | (c & 0x3F));
    } else {
      out[n++] = (unsigned char)(0xF0 | (c >> 18));
      out[n++] = (unsigned char)(0x80 | ((c >> 12) & 0x3F));
      out[n++] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
      out[n++] = (unsigned char)(0x80 | (c & 0x3F));
    }
  }
  return n;
}

/* Prints the first diagnostic record only. It has to run before the handle is used again, since
   the next ODBC call on it discards its diagnostics. */
static void report(SQLSMALLINT type, SQLHANDLE h, const char* what) {
  app_char state[8], message[1024];
  char s[8], m[1024];
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  if (SQLGetDiagRecW(type, h, 1, (SQLWCHAR*)state, &native, (SQLWCHAR*)message, 1024, &len) == SQL_SUCCESS) {
    from_app(state, s, sizeof s);
    from_app(message, m, sizeof m);
    fprintf(stderr, "  %s: %s (%d) %s\n", what, s, (int)native, m);
  } else {
    fprintf(stderr, "  %s: no diagnostic\n", what);
  }
}

/* SQL_NO_DATA counts as success because ODBC 3 returns it for a DELETE that touches no row, as on
   a newly created w1_rows. A result set stays open for the caller to fetch or close. */
static int exec(SQLHSTMT st, const char* sql) {
  static app_char text[2048];
  to_app(sql, text);
  SQLRETURN r = SQLExecDirectW(st, (SQLWCHAR*)text, SQL_NTS);
  if (!SQL_SUCCEEDED(r) && r != SQL_NO_DATA) {
    report(SQL_HANDLE_STMT, st, sql);
    return 0;
  }
  return 1;
}

/* Runs statements on a new statement handle; 1 when all succeeded. */
static int run(SQLHDBC dbc, const char* const* sql, int n) {
  SQLHSTMT st = NULL;
  int ok = 1;
  if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st) != SQL_SUCCESS) return 0;
  for (int i = 0; i < n && ok; ++i) {
    ok = exec(st, sql[i]);
    /* Closes the result of a SELECT such as GET_LOCK; with the cursor still open, the next
       statement on this handle would fail with an invalid cursor state. */
    SQLFreeStmt(st, SQL_CLOSE);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  return ok;
}

/* The shared table, made once by whichever run comes first. */
static int prepare_table(SQLHDBC dbc) {
  static const char* digits = "(SELECT 0 i UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL "
                              "SELECT 4 UNION ALL SELECT 5 UNION ALL SELECT 6 UNION ALL SELECT 7 UNION ALL "
                              "SELECT 8 UNION ALL SELECT 9)";
  static char fill[2048];
  /* Each %% reaches the server as a single %. Row 1 becomes 'row 1 bé', -6.75 and the 64 raw bytes
     of the SHA-512 of 'b1'. The longest text has 47 characters, which fits both VARCHAR(80) and
     the 96 units fetch_table binds. */
  snprintf(fill, sizeof fill,
           "INSERT INTO w1_rows SELECT n, CONCAT('row ', n, ' ', REPEAT(CHAR(97 + n %% 26), n %% 37), "
           "_utf8mb4 X'C3A9'), n * 0.25 - 7, UNHEX(SHA2(CONCAT('b', n), 512)) FROM (SELECT a.i + 10 * b.i + "
           "100 * c.i + 1000 * d.i + 10000 * e.i + 1 AS n FROM %s a, %s b, %s c, %s d, %s e) s",
           digits, digits, digits, digits, digits);
  const char* sql[] = {
      "SELECT GET_LOCK('ombrix_w1_rows', 120)",
      "CREATE TABLE IF NOT EXISTS w1_rows (id INT PRIMARY KEY, t VARCHAR(80) CHARACTER SET utf8mb4 NOT NULL, "
      "d DOUBLE NOT NULL, b VARBINARY(64) NOT NULL)",
      "CREATE TABLE IF NOT EXISTS w1_blob (id INT PRIMARY KEY, b LONGBLOB)",
  };
  /* The lock belongs to the connection, so all steps up to RELEASE_LOCK must use this dbc. It is
     there for runs started side by side, which could otherwise both find the table short and
     insert the same ids. */
  if (!run(dbc, sql, 3)) return 0;
  char count[32];
  query_value(dbc, "SELECT COUNT(*) FROM w1_rows", count, sizeof count);
  int ok = 1;
  /* A partly filled table is emptied and filled anew. One with the right count is kept without a
     look at its contents, so a change to the INSERT takes effect only after the old table is
     dropped. */
  if (atoi(count) != ROWS) {
    const char* again[] = {"DELETE FROM w1_rows", fill};
    ok = run(dbc, again, 2);
  }
  const char* unlock[] = {"SELECT RELEASE_LOCK('ombrix_w1_rows')"};
  run(dbc, unlock, 1);
  return ok;
}

/* The integer sums need 64 bits: the ids alone add up to 5000050000, and 100,000 CRC-32 values can
   reach about 4.3e14. */
struct sums {
  long long rows;
  unsigned long long ids, text_crcs, blob_crcs;
  double doubles;
};

static void server_sums(SQLHDBC dbc, struct sums* s) {
  char v[64];
  memset(s, 0, sizeof *s);
  query_value(dbc, "SELECT COUNT(*) FROM w1_rows", v, sizeof v);
  s->rows = atoll(v);
  query_value(dbc, "SELECT SUM(id) FROM w1_rows", v, sizeof v);
  s->ids = strtoull(v, NULL, 10);
  query_value(dbc, "SELECT SUM(CRC32(t)) FROM w1_rows", v, sizeof v);
  s->text_crcs = strtoull(v, NULL, 10);
  query_value(dbc, "SELECT SUM(CRC32(b)) FROM w1_rows", v, sizeof v);
  s->blob_crcs = strtoull(v, NULL, 10);
  query_value(dbc, "SELECT SUM(d) FROM w1_rows", v, sizeof v);
  s->doubles = strtod(v, NULL);
}

/* The whole table through bound columns in rowsets of `rowset` rows. */
static int fetch_table(SQLHDBC dbc, const char* name, int rowset, const struct sums* want) {
  enum { TEXT_CHARS = 96 };
  SQLHSTMT st = NULL;
  if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st) != SQL_SUCCESS) return 0;
  SQLINTEGER* ids = calloc((size_t)rowset, sizeof *ids);
  app_char* texts = calloc((size_t)rowset * TEXT_CHARS, sizeof *texts);
  double* doubles = calloc((size_t)rowset, sizeof *doubles);
  unsigned char* blobs = calloc((size_t)rowset, 64);
  /* One block holds the indicators of all four columns, rowset entries each. With a rowset of 100,
     the text length of row i is ind[100 + i] and its BLOB length ind[300 + i]. */
  SQLLEN* ind = calloc((size_t)rowset * 4, sizeof *ind);
  SQLULEN fetched = 0;
  SQLSetStmtAttrW(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)(SQLULEN)rowset, 0);
  /* SQLFetch stores the number of rows it delivered here; the loop below goes by it and not by
     rowset, because a last rowset may be short. */
  SQLSetStmtAttrW(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  SQLBindCol(st, 1, SQL_C_SLONG, ids, sizeof *ids, ind);
  SQLBindCol(st, 2, SQL_C_WCHAR, texts, TEXT_CHARS * sizeof(app_char), ind + rowset);
  SQLBindCol(st, 3, SQL_C_DOUBLE, doubles, sizeof *doubles, ind + 2 * rowset);
  SQLBindCol(st, 4, SQL_C_BINARY, blobs, 64, ind + 3 * rowset);
  struct sums got = {0};
  long long expected_id = 1, order_faults = 0;
  const double start = now_s();
  int ok = exec(st, "SELECT id, t, d, b FROM w1_rows ORDER BY id");
  SQLRETURN r = SQL_SUCCESS;
  while (ok && (r = SQLFetch(st)) != SQL_NO_DATA) {
    if (!SQL_SUCCEEDED(r)) {
      report(SQL_HANDLE_STMT, st, "SQLFetch");
      ok = 0;
      break;
    }
    for (SQLULEN i = 0; i < fetched; ++i) {
      unsigned char utf8[4 * TEXT_CHARS];
      const size_t n = app_to_utf8(texts + i * TEXT_CHARS, ind[rowset + i], utf8);
      got.rows++;
      got.ids += (unsigned long long)ids[i];
      got.text_crcs += crc32_of(utf8, n);
      got.blob_crcs += crc32_of(blobs + 64 * i, (size_t)ind[3 * rowset + i]);
      got.doubles += doubles[i];
      /* The expectation restarts from the id just seen, so a gap such as 1, 2, 4, 5 counts as one
         fault and not as one for each later row. */
      if (ids[i] != expected_id) ++order_faults;
      expected_id = ids[i] + 1;
    }
  }
  const double took = now_s() - start;
  printf("%-26s %lld rows in rowsets of %d: %.2f s\n", name, got.rows, rowset, took);
  CHECK(ok, "%s: the fetch failed after %lld rows", name, got.rows);
  CHECK(got.rows == want->rows, "%s: %lld rows, the server has %lld", name, got.rows, want->rows);
  CHECK(order_faults == 0, "%s: %lld ids out of order", name, order_faults);
  CHECK(got.ids == want->ids, "%s: id sum %llu, the server's %llu", name, got.ids, want->ids);
  CHECK(got.text_crcs == want->text_crcs, "%s: text checksum %llu, the server's %llu", name, got.text_crcs,
        want->text_crcs);
  CHECK(got.blob_crcs == want->blob_crcs, "%s: BLOB checksum %llu, the server's %llu", name, got.blob_crcs,
        want->blob_crcs);
  /* An exact comparison works because every d is a multiple of 0.25 and the total is only
     1249312500, so a double holds each partial sum without rounding, whatever the order of the
     additions. */
  CHECK(got.doubles == want->doubles, "%s: double sum %.17g, the server's %.17g", name, got.doubles,
        want->doubles);
  /* The statement goes first, since its bindings still point into the arrays freed below. */
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  free(ids);
  free(texts);
  free(doubles);
  free(blobs);
  free(ind);
  return ok;
}

/* 16 MiB of a pattern that differs for every transport and position. */
static void make_blob(unsigned char* p, uint32_t seed) {
  /* The state of this xorshift generator must not be zero, or it would stay zero; the seeds 1 to 8
     that main passes all give a nonzero start. */
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < BLOB_SIZE; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    p[i] = (unsigned char)x;
  }
}

/* The caller's blob is the reference for both directions: the server's length and CRC-32 check the
   write, memcmp checks the read, so a failure shows on which way the data changed. */
static void blob_round_trip(SQLHDBC dbc, const char* name, int id, const unsigned char* blob) {
  SQLHSTMT st = NULL;
  static char sql[256];
  if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st) != SQL_SUCCESS) return;
  /* Written as a parameter. */
  SQLINTEGER pid = id;
  /* blob_ind carries the length of the binary value. The driver reads these variables at
     execution, so they must live until exec returns. */
  SQLLEN pid_ind = 0, blob_ind = BLOB_SIZE;
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &pid, 0, &pid_ind);
  SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, BLOB_SIZE, 0, (SQLPOINTER)blob,
                   BLOB_SIZE, &blob_ind);
  double start = now_s();
  /* REPLACE overwrites a row that an interrupted run left under the same id, where INSERT would
     fail on the duplicate key. */
  int ok = exec(st, "REPLACE INTO w1_blob (id, b) VALUES (?, ?)");
  const double wrote = now_s() - start;
  /* Drops the pointers to pid and blob, because the handle goes on to run statements without
     parameter markers. */
  SQLFreeStmt(st, SQL_RESET_PARAMS);
  SQLFreeStmt(st, SQL_CLOSE);
  CHECK(ok, "%s: writing the 16 MiB parameter failed", name);
  char length[32], crc[32];
  snprintf(sql, sizeof sql, "SELECT LENGTH(b) FROM w1_blob WHERE id = %d", id);
  query_value(dbc, sql, length, sizeof length);
  snprintf(sql, sizeof sql, "SELECT CRC32(b) FROM w1_blob WHERE id = %d", id);
  query_value(dbc, sql, crc, sizeof crc);
  CHECK(atol(length) == BLOB_SIZE, "%s: the server holds %s bytes", name, length);
  CHECK(strtoul(crc, NULL, 10) == crc32_of(blob, BLOB_SIZE), "%s: the server's CRC-32 %s differs", name, crc);

  /* Read back in pieces. */
  unsigned char* piece = malloc(PIECE);
  snprintf(sql, sizeof sql, "SELECT b FROM w1_blob WHERE id = %d", id);
  start = now_s();
  size_t at = 0, pieces = 0, mismatch = (size_t)-1;
  ok = exec(st, sql) && SQLFetch(st) == SQL_SUCCESS;
  CHECK(ok, "%s: the BLOB row was not fetched", name);
  SQLRETURN r = SQL_SUCCESS_WITH_INFO;
  while (ok && r == SQL_SUCCESS_WITH_INFO) {
    SQLLEN got = 0;
    r = SQLGetData(st, 1, SQL_C_BINARY, piece, PIECE, &got);
    if (r == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(r)) {
      report(SQL_HANDLE_STMT, st, "SQLGetData");
      ok = 0;
      break;
    }
    /* SQL_SUCCESS_WITH_INFO means the value was cut: the buffer is full and got holds the length
       left before the call, or SQL_NO_TOTAL, so it can't serve as the piece size. The last piece
       comes with SQL_SUCCESS and its true length, which ends the loop. */
    const size_t n = r == SQL_SUCCESS_WITH_INFO ? PIECE : (size_t)got;
    /* The length test comes first so that memcmp can't run past blob if too much arrives. Reading
       goes on after a difference to learn the total length, while mismatch keeps the first bad
       offset; (size_t)-1 stands for none. */
    if (at + n > BLOB_SIZE || memcmp(piece, blob + at, n) != 0) {
      if (mismatch == (size_t)-1) {
        mismatch = at;
        for (size_t i = 0; i < n && at + i < BLOB_SIZE; ++i)
          if (piece[i] != blob[at + i]) {
            mismatch = at + i;
            break;
          }
      }
    }
    at += n;
    ++pieces;
  }
  const double read = now_s() - start;
  printf("%-26s 16 MiB written in %.2f s, read in %zu pieces in %.2f s\n", name, wrote, pieces, read);
  CHECK(ok && at == BLOB_SIZE, "%s: %zu bytes read back", name, at);
  CHECK(mismatch == (size_t)-1, "%s: the BLOB read back differs at byte %zu", name, mismatch);
  free(piece);
  SQLFreeStmt(st, SQL_CLOSE);
  snprintf(sql, sizeof sql, "DELETE FROM w1_blob WHERE id = %d", id);
  exec(st, sql);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* A transport that hangs ends the run with its name instead of the test's
   time-out. */
static const char* volatile g_current = "";

/* Ends with _exit, so no exit handlers run inside the signal handler. The 120 in the text must be
   kept equal to the alarm set in main. */
static void on_alarm(int sig) {
  (void)sig;
  static char text[160];
  const int n = snprintf(text, sizeof text, "FAIL: %s did not finish within %d s\n", g_current, 120);
  if (write(2, text, (size_t)n) < 0) _exit(3);
  _exit(1);
}

struct transport {
  const char* name;
  int tls;        /* the TLS user of MariaDB */
  int table_only; /* no BLOB round trip */
  int port;       /* 0: MariaDB's own */
  /* Appended directly after "Connect Timeout=30", so each fragment starts with a semicolon; that
     also lets fragments be chained. */
  char keys[4096];
};

int main(int argc, char** argv) {
  if (argc != 3 || (strcmp(argv[2], "all") != 0 && strcmp(argv[2], "big") != 0)) {
    fprintf(stderr, "usage: dm_transports <unixodbc|iodbc> <all|big>\n");
    return 2;
  }
  /* Line buffering gets finished lines out even into a pipe or file; on_alarm leaves through
     _exit, which would lose buffered output. */
  setvbuf(stdout, NULL, _IOLBF, 0);
  /* The argument only shifts the rowset sizes; it doesn't select the driver manager. */
  const int iodbc = strcmp(argv[1], "iodbc") == 0;
  const int all = strcmp(argv[2], "all") == 0;
  crc_init();
  signal(SIGALRM, on_alarm);
  const int port = atoi(env("OMBRIX_MYSQL_PORT"));
  static char ssl[1024], ssh[2048], http[512];
  snprintf(ssl, sizeof ssl, ";Use SSL=True;SSL CA Cert=%s", env("OMBRIX_MYSQL_SSL_CA"));
  snprintf(ssh, sizeof ssh,
           ";Use SSH=True;SSH Host name=%s;SSH Port=%s;SSH User Name=%s;SSH Client Key=%s;SSH Storage Path=%s",
           env("OMBRIX_SSHD_HOST"), env("OMBRIX_SSHD_PORT"), env("OMBRIX_SSHD_USER"), env("OMBRIX_SSHD_CLIENT_KEY"),
           env("OMBRIX_SSH_STORAGE"));
  static struct transport t[12] = {
      {"plain TCP", 0, 0, 0, ""},
      {"Use SSL", 1, 0, 0, ""},
      {"Use SSH", 0, 0, 0, ""},
      {"SSH with TLS inside", 1, 0, 0, ""},
      {"HTTP tunnel", 0, 0, 0, ""},
      {"HTTP tunnel with TLS", 1, 0, 0, ""},
      {"https Http Url", 0, 0, 0, ""},
      {"Use SSL via CONNECT", 1, 0, 0, ""},
      {"Use SSL, split", 1, 1, 0, ""},
      {"Use SSH, split", 0, 1, 0, ""},
      {"SSH with TLS, split", 1, 1, 0, ""},
      {"plain TCP via CONNECT, login", 0, 1, 0, ""},
  };
  static char split_ssh[2048];
  snprintf(split_ssh, sizeof split_ssh,
           ";Use SSH=True;SSH Host name=%s;SSH Port=%s;SSH User Name=%s;SSH Client Key=%s;SSH Storage Path=%s",
           env("OMBRIX_SSHD_HOST"), env("OMBRIX_SPLIT_SSH_PORT"), env("OMBRIX_SSHD_USER"),
           env("OMBRIX_SSHD_CLIENT_KEY"), env("OMBRIX_SSH_STORAGE"));
  /* The keys are filled in by position, so moving a table entry means renumbering these lines.
     Entry 8 reaches the relay through its own database port; 9 and 10 reach it through the SSH
     port in split_ssh and keep the normal database port. */
  t[8].port = atoi(env("OMBRIX_SPLIT_MYSQL_PORT"));
  snprintf(t[8].keys, sizeof t[8].keys, "%s", ssl);
  snprintf(t[9].keys, sizeof t[9].keys, "%s", split_ssh);
  snprintf(t[10].keys, sizeof t[10].keys, "%s%s", split_ssh, ssl);
  snprintf(t[1].keys, sizeof t[1].keys, "%s", ssl);
  snprintf(t[2].keys, sizeof t[2].keys, "%s", ssh);
  snprintf(t[3].keys, sizeof t[3].keys, "%s%s", ssh, ssl);
  snprintf(http, sizeof http, ";Use Http=True;Http Url=http://127.0.0.1:%s/", env("OMBRIX_TUNNEL_HTTP_PORT"));
  snprintf(t[4].keys, sizeof t[4].keys, "%s", http);
  snprintf(t[5].keys, sizeof t[5].keys, "%s%s", http, ssl);
  snprintf(t[6].keys, sizeof t[6].keys,
           ";Use Http=True;Http Url=https://localhost:%s/;Http Trust Server Certificate=True",
           env("OMBRIX_TUNNEL_SELFSIGNED_PORT"));
  snprintf(t[7].keys, sizeof t[7].keys, "%s;Proxy Host Name=%s;Proxy Port=%s", ssl, env("OMBRIX_TINYPROXY_HOST"),
           env("OMBRIX_TINYPROXY_PORT"));
  snprintf(t[11].keys, sizeof t[11].keys, ";Proxy Host Name=%s;Proxy Port=%s;Proxy User Name=%s;Proxy Password={%s}",
           env("OMBRIX_TINYPROXY_HOST"), env("OMBRIX_TINYPROXY_AUTH_PORT"), env("OMBRIX_TINYPROXY_USER"),
           env("OMBRIX_TINYPROXY_PASSWORD"));

  SQLHENV envh = NULL;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &envh);
  SQLSetEnvAttr(envh, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  unsigned char* blob = all ? malloc(BLOB_SIZE) : NULL;
  struct sums want;
  int have_sums = 0;
  for (int i = 0; i < (int)(sizeof t / sizeof t[0]); ++i) {
    static char text[8192];
    /* The braces around the password let it contain a semicolon without ending the value. */
    snprintf(text, sizeof text,
             "DRIVER={Ombrix Live Driver};Server=127.0.0.1;Port=%d;Database=%s;UID=%s;PWD={%s};"
             "Connect Timeout=30%s",
             t[i].port ? t[i].port : port, env("OMBRIX_MYSQL_DATABASE"), env(t[i].tls ? "OMBRIX_MYSQL_SSL_USER" : "OMBRIX_MYSQL_USER"),
             env(t[i].tls ? "OMBRIX_MYSQL_SSL_PASSWORD" : "OMBRIX_MYSQL_PASSWORD"), t[i].keys);
    SQLHDBC dbc = NULL;
    char state[8], msg[1024];
    SQLINTEGER native = 0;
    g_current = t[i].name;
    /* Each pass restarts the 120 s, and g_current is set first so that the handler names the right
       transport. The first connected pass must also fit the building of the table into this time. */
    alarm(120);
    const double start = now_s();
    SQLRETURN r = connect_text(envh, text, &dbc, state, &native, msg, sizeof msg);
    CHECK(SQL_SUCCEEDED(r), "%s: connect answered %d: %s %s", t[i].name, r, state, msg);
    if (!SQL_SUCCEEDED(r)) {
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
      continue;
    }
    printf("%-26s connected in %.2f s\n", t[i].name, now_s() - start);
    /* Whichever transport connects first makes the table and reads the reference sums; after a
       failed connect this falls to the next one. */
    if (!have_sums) {
      CHECK(prepare_table(dbc), "%s: the shared table could not be made", t[i].name);
      server_sums(dbc, &want);
      have_sums = 1;
      CHECK(want.rows == ROWS, "the server's table has %lld rows", want.rows);
    }
    /* Plain TCP (i = 0) fetches single rows under unixODBC and 100 at a time under iODBC; "Use
       SSL" (i = 1) does the reverse. */
    const int rowset = ((i + iodbc) % 2) ? 100 : 1;
    fetch_table(dbc, t[i].name, rowset, &want);
    if (all && !t[i].table_only) {
      make_blob(blob, (uint32_t)(i + 1));
      /* i stays below 16, so ids of processes running at the same time can't meet: process 1000
         with i = 7 uses 16007. */
      blob_round_trip(dbc, t[i].name, (int)getpid() * 16 + i, blob);
    }
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
  alarm(0);
  free(blob);
  SQLFreeHandle(SQL_HANDLE_ENV, envh);
  if (g_failures) fprintf(stderr, "%d failure(s)\n", g_failures);
  return g_failures ? 1 : 0;
}
