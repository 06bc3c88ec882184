/* Positioned writes store what the application gave: SQLSetPos(SQL_UPDATE),
   SQLBulkOperations(SQL_ADD) and SQL_UPDATE_BY_BOOKMARK each write one
   value of a table of cases (text as long as its buffer, numbers out of a
   column's range, a float for a DECIMAL), and what the server stored is
   read back over a second connection. Then columns the fetch cut a fraction
   from (left alone when untouched, written when set), DECIMALs read back in
   the cursor after a positioned write (their scale kept), rows holding '' under
   sql_mode EMPTY_STRING_IS_NULL, and rows added under sql_select_limit.
   Usage: dm_poswrites <connection string with database> <tag> */
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>

#include "dm_tagged.h"

#define W (APP_WIDTH)
#define BUF 512

enum { P_SETPOS, P_ADD, P_BOOKMARK, NPATHS };
static const char* const path_names[NPATHS] = {"SQLSetPos(SQL_UPDATE)", "SQLBulkOperations(SQL_ADD)",
                                               "SQLBulkOperations(SQL_UPDATE_BY_BOOKMARK)"};

static SQLHDBC g_reader = SQL_NULL_HDBC;

/* The first column of the first row of a query over the second connection
   ("none" without a row, "NULL"). */
static void read_back(const char* sql, char* out, size_t n) {
  SQLHSTMT st = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_STMT, g_reader, &st);
  query_text_on(st, sql, out, n);
}

/* The state of the first diagnostic record ("" for none). */
static void state_of(SQLHSTMT st, char state[8]) {
  SQLINTEGER native = 0;
  first_diag(st, state, &native);
}

static void hex_of(const char* s, char* out) {
  for (; *s; ++s, out += 2) sprintf(out, "%02X", (unsigned char)*s);
  *out = 0;
}

/* ---- one value, the three positioned write paths ---- */

typedef struct {
  const char* name;
  const char* column; /* the column's type */
  SQLSMALLINT ctype;
  const char* text;   /* text, or a number for SQL_C_DOUBLE and SQL_C_FLOAT */
  SQLLEN chars;       /* text: the buffer's size in characters */
  int nts;            /* text: given by SQL_NTS, else by its length in bytes */
  const char* stored; /* CAST(v AS CHAR) afterwards; NULL: refused (the row as it was, none added) */
  const char* state;  /* the answer's SQLSTATE, "" for SQL_SUCCESS */
} value_case;

#define TEXT40 "abcdefghijklmnopqrstuvwxyz0123456789ABCD"
static const value_case value_cases[] = {
    /* text as long as its buffer is whole, by its length and by SQL_NTS
       (no terminator in the buffer) */
    {"CHAR 'update' in 6 bytes", "VARCHAR(64)", SQL_C_CHAR, "update", 6, 0, "update", ""},
    {"CHAR 'update' in 6 bytes, SQL_NTS", "VARCHAR(64)", SQL_C_CHAR, "update", 6, 1, "update", ""},
    {"WCHAR 'updated01234' in 20 characters", "VARCHAR(64)", SQL_C_WCHAR, "updated01234", 20, 0, "updated01234", ""},
    {"WCHAR 'update' in 6 characters", "VARCHAR(64)", SQL_C_WCHAR, "update", 6, 0, "update", ""},
    {"WCHAR 'update' in 6 characters, SQL_NTS", "VARCHAR(64)", SQL_C_WCHAR, "update", 6, 1, "update", ""},
    {"CHAR 40 characters in 40 bytes", "VARCHAR(64)", SQL_C_CHAR, TEXT40, 40, 0, TEXT40, ""},
    {"WCHAR 40 characters in 40", "VARCHAR(64)", SQL_C_WCHAR, TEXT40, 40, 0, TEXT40, ""},
    {"CHAR a TEXT's 32 digits in 32 bytes", "TEXT", SQL_C_CHAR, "0.000000000000000000000000000001", 32, 0,
     "0.000000000000000000000000000001", ""},
    /* numbers outside the column's range: 22003, nothing written */
    {"DOUBLE 300.5 into TINYINT", "TINYINT", SQL_C_DOUBLE, "300.5", 0, 0, NULL, "22003"},
    {"DOUBLE -2.5 into TINYINT UNSIGNED", "TINYINT UNSIGNED", SQL_C_DOUBLE, "-2.5", 0, 0, NULL, "22003"},
    {"DOUBLE 40000.5 into SMALLINT", "SMALLINT", SQL_C_DOUBLE, "40000.5", 0, 0, NULL, "22003"},
    {"DOUBLE -45.36 into YEAR", "YEAR", SQL_C_DOUBLE, "-45.36", 0, 0, NULL, "22003"},
    /* within it, rounded half away from zero with 01S07, as every path
       rounds a double into an integer column */
    {"DOUBLE 100.5 into TINYINT", "TINYINT", SQL_C_DOUBLE, "100.5", 0, 0, "101", "01S07"},
    /* a float for a DECIMAL: its digits, as a parameter sends them */
    {"FLOAT 1e19 into DECIMAL(30,2)", "DECIMAL(30,2)", SQL_C_FLOAT, "1e19", 0, 0, "10000000000000000000.00", ""},
    /* an interval for a TEXT column: its text, as for a VARCHAR and as a
       parameter sends it */
    {"INTERVAL DAY 5 into TEXT", "TEXT", SQL_C_INTERVAL_DAY, "5", 0, 0, "{INTERVAL '5' DAY}", ""},
    {"INTERVAL DAY 5 into VARCHAR(64)", "VARCHAR(64)", SQL_C_INTERVAL_DAY, "5", 0, 0, "{INTERVAL '5' DAY}", ""},
};
#define NVALUES (sizeof value_cases / sizeof value_cases[0])

/* UTF-8 (ASCII here) text as the manager's wide characters. */
static size_t put_text(const value_case* v, unsigned char* buf, SQLLEN* len) {
  const size_t n = strlen(v->text);
  if (v->ctype == SQL_C_CHAR) {
    memcpy(buf, v->text, n);
  } else {
    for (size_t i = 0; i < n; ++i) {
      app_char c = (unsigned char)v->text[i];
      memcpy(buf + i * W, &c, W);
    }
  }
  const size_t unit = v->ctype == SQL_C_CHAR ? 1 : W;
  *len = v->nts ? SQL_NTS : (SQLLEN)(n * unit);
  return n * unit;
}

/* The value into buf and *len (buf cleared first). */
static void make(const value_case* v, unsigned char* buf, SQLLEN* len) {
  memset(buf, 0, BUF);
  if (v->ctype == SQL_C_CHAR || v->ctype == SQL_C_WCHAR) {
    put_text(v, buf, len);
  } else if (v->ctype == SQL_C_DOUBLE) {
    double d = strtod(v->text, NULL);
    memcpy(buf, &d, sizeof d);
    *len = sizeof d;
  } else if (v->ctype == SQL_C_FLOAT) {
    float f = strtof(v->text, NULL);
    memcpy(buf, &f, sizeof f);
    *len = sizeof f;
  } else {
    SQL_INTERVAL_STRUCT x;
    memset(&x, 0, sizeof x);
    x.interval_type = SQL_IS_DAY;
    x.intval.day_second.day = (SQLUINTEGER)atoi(v->text);
    memcpy(buf, &x, sizeof x);
    *len = sizeof x;
  }
}

static SQLLEN buffer_bytes(const value_case* v) {
  if (v->ctype == SQL_C_CHAR) return v->chars;
  if (v->ctype == SQL_C_WCHAR) return v->chars * W;
  return BUF;
}

static void run_values(void) {
  int id = 0;
  for (size_t k = 0; k < NVALUES; ++k) {
    const value_case* v = &value_cases[k];
    char sql[256];
    run_sql("DROP TABLE IF EXISTS pv_@");
    snprintf(sql, sizeof sql, "CREATE TABLE pv_@ (id INT PRIMARY KEY, v %s, n INT) ENGINE=InnoDB", v->column);
    run_sql(sql);
    for (int p = 0; p < NPATHS; ++p) {
      static unsigned char buf[BUF], bookmark[16];
      static SQLINTEGER rid, n;
      static SQLLEN rid_ind, len, n_ind, bookmark_ind;
      ++id;
      if (p != P_ADD) {
        snprintf(sql, sizeof sql, "INSERT INTO pv_@ VALUES (%d, NULL, 0)", id);
        run_sql(sql);
      }
      SQLHSTMT st = new_stmt();
      SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0);
      if (p == P_BOOKMARK) SQLSetStmtAttr(st, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)SQL_UB_VARIABLE, 0);
      snprintf(sql, sizeof sql, "SELECT id, v, n FROM pv_@ WHERE id = %d", id);
      SQLRETURN r = exec_on(st, sql);
      CHECK(SQL_SUCCEEDED(r), "%s: the query answered %d", v->name, (int)r);
      memset(buf, 0, sizeof buf);
      if (p == P_BOOKMARK) SQLBindCol(st, 0, SQL_C_VARBOOKMARK, bookmark, sizeof bookmark, &bookmark_ind);
      SQLBindCol(st, 1, SQL_C_SLONG, &rid, 0, &rid_ind);
      SQLBindCol(st, 2, v->ctype, buf, buffer_bytes(v), &len);
      SQLBindCol(st, 3, SQL_C_SLONG, &n, 0, &n_ind);
      if (p != P_ADD) {
        r = SQLFetchScroll(st, SQL_FETCH_NEXT, 0);
        CHECK(SQL_SUCCEEDED(r), "%s: the fetch answered %d", v->name, (int)r);
      }
      rid = id, rid_ind = 0, n = 0, n_ind = 0;
      make(v, buf, &len);
      r = p == P_SETPOS ? SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)
          : p == P_ADD  ? SQLBulkOperations(st, SQL_ADD)
                        : SQLBulkOperations(st, SQL_UPDATE_BY_BOOKMARK);
      char state[8] = "";
      if (r != SQL_SUCCESS) state_of(st, state);
      SQLFreeHandle(SQL_HANDLE_STMT, st);
      char got[1024], want[1024];
      snprintf(sql, sizeof sql, "SELECT IFNULL(HEX(CAST(v AS CHAR)), 'NULL') FROM pv_@ WHERE id = %d", id);
      read_back(sql, got, sizeof got);
      if (v->stored)
        hex_of(v->stored, want);
      else
        snprintf(want, sizeof want, "%s", p == P_ADD ? "none" : "NULL");
      printf("  %-44s %-44s %d %-5s %s\n", v->name, path_names[p], (int)r, state, got);
      CHECK(strcmp(got, want) == 0, "%s by %s: stored %s, not %s", v->name, path_names[p], got, want);
      CHECK(strcmp(state, v->state) == 0 && (v->state[0] ? r != SQL_SUCCESS : r == SQL_SUCCESS),
            "%s by %s: answered %d %s, not %s", v->name, path_names[p], (int)r, state, v->state[0] ? v->state : "SQL_SUCCESS");
    }
  }
  run_sql("DROP TABLE IF EXISTS pv_@");
}

/* ---- a fraction the fetch cut ---- */

/* DOUBLE 2.7 and DECIMAL 2.70 read into SQL_C_SLONG (2, with 01S07): an
   update that changes another column leaves them as the server holds them;
   one that sets them to 3 stores 3. */
static void run_cut_fractions(void) {
  static const char* const values[] = {"2.7", "2.5", "-2.5"};
  for (size_t k = 0; k < sizeof values / sizeof values[0]; ++k) {
    for (int p = 0; p < NPATHS; ++p) {
      if (p == P_ADD) continue;
      for (int set = 0; set < 4; ++set) {
        /* set & 2: under SQL_CONCUR_VALUES */
        const int values_concurrency = set & 2;
        static SQLINTEGER d, dc, n;
        static SQLLEN d_ind, dc_ind, n_ind, bookmark_ind;
        static unsigned char bookmark[16];
        char sql[256], got[256], state[8] = "";
        run_sql("DROP TABLE IF EXISTS pf_@");
        run_sql("CREATE TABLE pf_@ (id INT PRIMARY KEY, d DOUBLE, dc DECIMAL(10,2), n INT) ENGINE=InnoDB");
        snprintf(sql, sizeof sql, "INSERT INTO pf_@ VALUES (1, %s, %s, 0)", values[k], values[k]);
        run_sql(sql);
        SQLHSTMT st = new_stmt();
        SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0);
        if (values_concurrency) SQLSetStmtAttr(st, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_VALUES, 0);
        if (p == P_BOOKMARK) SQLSetStmtAttr(st, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)SQL_UB_VARIABLE, 0);
        exec_on(st, "SELECT d, dc, n FROM pf_@");
        if (p == P_BOOKMARK) SQLBindCol(st, 0, SQL_C_VARBOOKMARK, bookmark, sizeof bookmark, &bookmark_ind);
        SQLBindCol(st, 1, SQL_C_SLONG, &d, 0, &d_ind);
        SQLBindCol(st, 2, SQL_C_SLONG, &dc, 0, &dc_ind);
        SQLBindCol(st, 3, SQL_C_SLONG, &n, 0, &n_ind);
        SQLRETURN r = SQLFetchScroll(st, SQL_FETCH_NEXT, 0);
        CHECK(r == SQL_SUCCESS_WITH_INFO, "%s: the fetch answered %d", values[k], (int)r);
        n = 5;
        if (set & 1) d = 3, dc = 3;
        r = p == P_SETPOS ? SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)
                          : SQLBulkOperations(st, SQL_UPDATE_BY_BOOKMARK);
        if (r != SQL_SUCCESS) state_of(st, state);
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        read_back("SELECT CONCAT(d, ' ', dc, ' ', n) FROM pf_@", got, sizeof got);
        char want[64];
        if (set & 1)
          snprintf(want, sizeof want, "3 3.00 5");
        else
          snprintf(want, sizeof want, "%s %s0 5", values[k], values[k]);
        const char* what = (set & 1) ? (values_concurrency ? "set to 3, SQL_CONCUR_VALUES" : "set to 3")
                                     : (values_concurrency ? "untouched, SQL_CONCUR_VALUES" : "untouched");
        printf("  %s, %s, %s: %d %s %s\n", values[k], what, path_names[p], (int)r, state, got);
        CHECK(r == SQL_SUCCESS, "%s %s by %s: answered %d %s", values[k], what, path_names[p], (int)r, state);
        CHECK(strcmp(got, want) == 0, "%s %s by %s: the server holds %s, not %s", values[k], what, path_names[p], got,
              want);
      }
    }
  }
  run_sql("DROP TABLE IF EXISTS pf_@");
}

/* ---- decimals read back after a positioned write ---- */

/* The cursor's rows "id a b" (the DECIMALs as SQL_C_CHAR) from the first
   row on, or the error of the fetch. */
static void cursor_rows(SQLHSTMT st, SQLSMALLINT orientation, char* out, size_t n) {
  static SQLINTEGER ids[4];
  static char as[4][32], bs[4][32];
  static SQLLEN id_ind[4], a_ind[4], b_ind[4];
  static SQLULEN fetched;
  SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  SQLBindCol(st, 1, SQL_C_SLONG, ids, 0, id_ind);
  SQLBindCol(st, 2, SQL_C_CHAR, as, sizeof as[0], a_ind);
  SQLBindCol(st, 3, SQL_C_CHAR, bs, sizeof bs[0], b_ind);
  SQLRETURN r = orientation == SQL_REFRESH ? SQLSetPos(st, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE)
                                           : SQLFetchScroll(st, orientation, 1);
  out[0] = 0;
  if (!SQL_SUCCEEDED(r)) {
    char state[8] = "";
    state_of(st, state);
    snprintf(out, n, "answered %d %s", (int)r, state);
    return;
  }
  size_t o = 0;
  for (SQLULEN i = 0; i < fetched && i < 4 && o < n; ++i)
    o += (size_t)snprintf(out + o, n - o, "%s%d %s %s", i ? ", " : "", (int)ids[i], as[i], bs[i]);
}

/* DECIMAL(12,3) and DECIMAL(10,2) values bound as SQL_C_DOUBLE (or not
   bound) while another column changes, and rows added with them: the
   cursor's rows read again (SQL_REFRESH, a new fetch) show the values as
   the server sends them, their scale kept (61.500, not 61.5). */
static void run_decimal_scale(void) {
  for (int p = 0; p < NPATHS; ++p)
    for (int bound = 0; bound < 2; ++bound) {
      if (p == P_ADD && !bound) continue;
      static SQLINTEGER ids[3], ns[3];
      static double as[3], bs[3];
      static SQLLEN id_ind[3], a_ind[3], b_ind[3], n_ind[3], bookmark_ind[3];
      static SQLLEN bookmarks[3];
      static SQLUSMALLINT status[3];
      char what[96], got[256], want[256];
      snprintf(what, sizeof what, "%s, the decimals %s", path_names[p], bound ? "bound as doubles" : "not bound");
      run_sql("DROP TABLE IF EXISTS pd_@");
      run_sql("CREATE TABLE pd_@ (id INT PRIMARY KEY, a DECIMAL(12,3), b DECIMAL(10,2), n INT) ENGINE=InnoDB");
      run_sql("INSERT INTO pd_@ VALUES (1, 61.500, 2.50, 0), (2, -5.000, -5.00, 0)");
      SQLHSTMT st = new_stmt();
      SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0);
      SQLSetStmtAttr(st, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_VALUES, 0);
      if (p == P_BOOKMARK) SQLSetStmtAttr(st, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)SQL_UB_VARIABLE, 0);
      SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)2, 0);
      SQLSetStmtAttr(st, SQL_ATTR_ROW_STATUS_PTR, status, 0);
      SQLRETURN r = exec_on(st, "SELECT id, a, b, n FROM pd_@ ORDER BY id");
      CHECK(SQL_SUCCEEDED(r), "%s: the query answered %d", what, (int)r);
      if (p == P_BOOKMARK) SQLBindCol(st, 0, SQL_C_VARBOOKMARK, bookmarks, sizeof bookmarks[0], bookmark_ind);
      SQLBindCol(st, 1, SQL_C_SLONG, ids, 0, id_ind);
      if (bound) {
        SQLBindCol(st, 2, SQL_C_DOUBLE, as, 0, a_ind);
        SQLBindCol(st, 3, SQL_C_DOUBLE, bs, 0, b_ind);
      }
      SQLBindCol(st, 4, SQL_C_SLONG, ns, 0, n_ind);
      r = SQLFetchScroll(st, SQL_FETCH_NEXT, 0);
      CHECK(r == SQL_SUCCESS, "%s: the fetch answered %d", what, (int)r);
      char state[8] = "";
      if (p == P_ADD) {
        SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0);
        ids[0] = 3, as[0] = 7.25, bs[0] = -0.5, ns[0] = 1;
        id_ind[0] = a_ind[0] = b_ind[0] = n_ind[0] = 0;
        r = SQLBulkOperations(st, SQL_ADD);
      } else {
        ns[0] = ns[1] = 5;
        r = p == P_SETPOS ? SQLSetPos(st, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE)
                          : SQLBulkOperations(st, SQL_UPDATE_BY_BOOKMARK);
      }
      if (r != SQL_SUCCESS) state_of(st, state);
      CHECK(r == SQL_SUCCESS, "%s: answered %d %s", what, (int)r, state);
      SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)3, 0);
      SQLBindCol(st, 4, SQL_C_SLONG, NULL, 0, NULL);
      SQLBindCol(st, 0, SQL_C_VARBOOKMARK, NULL, 0, NULL);
      read_back("SELECT GROUP_CONCAT(CONCAT_WS(' ', id, a, b) ORDER BY id SEPARATOR ', ') FROM pd_@", want,
                sizeof want);
      cursor_rows(st, SQL_FETCH_ABSOLUTE, got, sizeof got);
      printf("  %s: %s\n", what, got);
      CHECK(strcmp(got, want) == 0, "%s: the cursor's rows are %s, the server's %s", what, got, want);
      if (p != P_ADD) {
        /* The rowset read again: the rows as the server sent them. */
        char refreshed[256];
        cursor_rows(st, SQL_REFRESH, refreshed, sizeof refreshed);
        CHECK(strcmp(refreshed, got) == 0, "%s: after SQL_REFRESH the rows are %s, the server's %s", what, refreshed,
              want);
      }
      SQLFreeHandle(SQL_HANDLE_STMT, st);
    }
  run_sql("DROP TABLE IF EXISTS pd_@");
}

/* ---- text the fetch cut ---- */

/* A VARCHAR of 26 letters read into a buffer of 10 characters (9 and the
   terminator, 01004): left alone when untouched; a character changed
   anywhere in the buffer, its length word as the fetch left it, writes the
   buffer's text. */
static void run_cut_text(void) {
  static const SQLSMALLINT ctypes[] = {SQL_C_CHAR, SQL_C_WCHAR};
  for (size_t t = 0; t < 2; ++t) {
    for (int p = 0; p < NPATHS; ++p) {
      if (p == P_ADD) continue;
      /* -1: untouched; 8: the last character kept; -2: the text ended one
         character early (its terminator on the last character kept) */
      static const int changed_at[] = {-1, 3, 8, -2};
      for (size_t w = 0; w < sizeof changed_at / sizeof changed_at[0]; ++w) {
        const int at = changed_at[w];
        static unsigned char buf[64], bookmark[16];
        static SQLINTEGER n;
        static SQLLEN v_ind, n_ind, bookmark_ind;
        const SQLSMALLINT ctype = ctypes[t];
        const size_t unit = ctype == SQL_C_CHAR ? 1 : W;
        char got[128], state[8] = "", want[64];
        run_sql("DROP TABLE IF EXISTS pt_@");
        run_sql("CREATE TABLE pt_@ (id INT PRIMARY KEY, v VARCHAR(64), n INT) ENGINE=InnoDB");
        run_sql("INSERT INTO pt_@ VALUES (1, 'abcdefghijklmnopqrstuvwxyz', 0)");
        SQLHSTMT st = new_stmt();
        SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0);
        if (p == P_BOOKMARK) SQLSetStmtAttr(st, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)SQL_UB_VARIABLE, 0);
        exec_on(st, "SELECT v, n FROM pt_@");
        if (p == P_BOOKMARK) SQLBindCol(st, 0, SQL_C_VARBOOKMARK, bookmark, sizeof bookmark, &bookmark_ind);
        SQLBindCol(st, 1, ctype, buf, (SQLLEN)(10 * unit), &v_ind);
        SQLBindCol(st, 2, SQL_C_SLONG, &n, 0, &n_ind);
        SQLRETURN r = SQLFetchScroll(st, SQL_FETCH_NEXT, 0);
        CHECK(r == SQL_SUCCESS_WITH_INFO && v_ind == (SQLLEN)(26 * unit), "cut text: the fetch answered %d, length %ld",
              (int)r, (long)v_ind);
        n = 5;
        snprintf(want, sizeof want, "abcdefghijklmnopqrstuvwxyz");
        if (at >= 0) {
          /* the character at `at` (0-based) becomes 'Z' */
          const app_char z = 'Z';
          if (unit == 1)
            buf[at] = 'Z';
          else
            memcpy(buf + (size_t)at * unit, &z, unit);
          snprintf(want, sizeof want, "abcdefghi");
          want[at] = 'Z';
        } else if (at == -2) {
          memset(buf + 8 * unit, 0, unit);
          snprintf(want, sizeof want, "abcdefgh");
        }
        r = p == P_SETPOS ? SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)
                          : SQLBulkOperations(st, SQL_UPDATE_BY_BOOKMARK);
        if (r != SQL_SUCCESS) state_of(st, state);
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        read_back("SELECT CONCAT(v, ' ', n) FROM pt_@", got, sizeof got);
        strcat(want, " 5");
        printf("  %s, %s %d, %s: %d %s %s\n", ctype == SQL_C_CHAR ? "SQL_C_CHAR" : "SQL_C_WCHAR",
               at == -1   ? "untouched"
               : at == -2 ? "ended early at"
                          : "character changed at",
               at, path_names[p], (int)r, state, got);
        CHECK(r == SQL_SUCCESS, "cut text %d, changed at %d, by %s: answered %d %s", (int)ctype, at, path_names[p], (int)r,
              state);
        CHECK(strcmp(got, want) == 0, "cut text %d, changed at %d, by %s: the server holds %s, not %s", (int)ctype, at,
              path_names[p], got, want);
      }
    }
  }
  run_sql("DROP TABLE IF EXISTS pt_@");
}

/* ---- '' under EMPTY_STRING_IS_NULL ---- */

/* pe_@ made by `create` and filled by `insert`; its first row by `select`
   (three columns, the third an INT set to 7) through a static cursor,
   updated (or deleted: del) by SQLSetPos under the session's sql_mode plus
   EMPTY_STRING_IS_NULL; the session's mode is `mode` again afterwards.
   Answers SQLSetPos's return (its state in state), the fetch's in *fetched
   and the first column's length in *first_len. */
static SQLRETURN set_pos_empty_is_null(const char* mode, const char* create, const char* insert, const char* select,
                                       int del, SQLRETURN* fetched, SQLLEN* first_len, char state[8]) {
  char sql[700];
  run_sql("DROP TABLE IF EXISTS pe_@");
  run_sql(create);
  run_sql(insert);
  snprintf(sql, sizeof sql, "SET SESSION sql_mode = '%s%sEMPTY_STRING_IS_NULL'", mode, mode[0] ? "," : "");
  run_sql(sql);
  static char b1[16], b2[16];
  static SQLINTEGER n;
  static SQLLEN ind1, ind2, n_ind;
  SQLHSTMT st = new_stmt();
  SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0);
  exec_on(st, select);
  SQLBindCol(st, 1, SQL_C_CHAR, b1, sizeof b1, &ind1);
  SQLBindCol(st, 2, SQL_C_CHAR, b2, sizeof b2, &ind2);
  SQLBindCol(st, 3, SQL_C_SLONG, &n, 0, &n_ind);
  *fetched = SQLFetchScroll(st, SQL_FETCH_NEXT, 0);
  *first_len = ind1;
  n = 7;
  state[0] = 0;
  SQLRETURN r = SQLSetPos(st, 1, del ? SQL_DELETE : SQL_UPDATE, SQL_LOCK_NO_CHANGE);
  if (r != SQL_SUCCESS) state_of(st, state);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  snprintf(sql, sizeof sql, "SET SESSION sql_mode = '%s'", mode);
  run_sql(sql);
  return r;
}

/* A row holding '' (in a compared column of a keyless table, in a VARCHAR
   key) is updated and deleted through the cursor under a sql_mode that
   reads every '' literal as NULL. */
static void run_empty_strings(void) {
  static const char* const tables[] = {
      "CREATE TABLE pe_@ (k VARCHAR(10), s VARCHAR(10), n INT) ENGINE=InnoDB",
      "CREATE TABLE pe_@ (k VARCHAR(10) PRIMARY KEY, s VARCHAR(10), n INT) ENGINE=InnoDB",
      "CREATE TABLE pe_@ (k VARCHAR(10) CHARACTER SET latin1, s CHAR(4) CHARACTER SET utf8mb4, n INT) ENGINE=InnoDB",
  };
  char mode[512];
  /* (no "@" in the text: it stands for the tag) */
  query_text("SELECT VARIABLE_VALUE FROM information_schema.SESSION_VARIABLES WHERE VARIABLE_NAME = 'SQL_MODE'", mode,
             sizeof mode);
  for (size_t k = 0; k < sizeof tables / sizeof tables[0]; ++k) {
    for (int del = 0; del < 2; ++del) {
      char state[8];
      SQLRETURN fetched;
      SQLLEN k_ind;
      SQLRETURN r = set_pos_empty_is_null(mode, tables[k], "INSERT INTO pe_@ VALUES ('', '', 0), ('x', 'y', 0)",
                                          "SELECT k, s, n FROM pe_@ ORDER BY k", del, &fetched, &k_ind, state);
      CHECK(SQL_SUCCEEDED(fetched) && k_ind == 0, "table %d: the fetch answered %d, k's length %ld", (int)k,
            (int)fetched, (long)k_ind);
      char got[256];
      read_back("SELECT GROUP_CONCAT(CONCAT(HEX(k), ':', HEX(s), ':', n) ORDER BY k) FROM pe_@", got, sizeof got);
      const char* want = del ? "78:79:0" : "::7,78:79:0";
      printf("  table %d, %s: %d %s %s\n", (int)k, del ? "delete" : "update", (int)r, state, got);
      CHECK(r == SQL_SUCCESS, "table %d: SQLSetPos(%s) answered %d %s", (int)k, del ? "SQL_DELETE" : "SQL_UPDATE",
            (int)r, state);
      CHECK(strcmp(got, want) == 0, "table %d, %s: the server holds %s, not %s", (int)k, del ? "delete" : "update", got,
            want);
    }
  }
  /* Without a key, two rows that hold '' and differ only in a TEXT column
     cannot be told apart: the update is refused and neither row changes. */
  for (int del = 0; del < 2; ++del) {
    char state[8];
    SQLRETURN fetched;
    SQLLEN k_ind;
    SQLRETURN r = set_pos_empty_is_null(mode, "CREATE TABLE pe_@ (k VARCHAR(10), t TEXT, n INT) ENGINE=InnoDB",
                                        "INSERT INTO pe_@ VALUES ('', 'a', 0), ('', 'b', 0)",
                                        "SELECT k, t, n FROM pe_@ ORDER BY t", del, &fetched, &k_ind, state);
    char got[256];
    read_back("SELECT GROUP_CONCAT(CONCAT(t, ':', n) ORDER BY t) FROM pe_@", got, sizeof got);
    printf("  two rows told apart by a TEXT only, %s: %d %s %s\n", del ? "delete" : "update", (int)r, state, got);
    CHECK(r == SQL_ERROR && strcmp(state, "HY000") == 0, "rows told apart by a TEXT only: SQLSetPos(%s) answered %d %s",
          del ? "SQL_DELETE" : "SQL_UPDATE", (int)r, state);
    CHECK(strcmp(got, "a:0,b:0") == 0, "rows told apart by a TEXT only, %s: the server holds %s", del ? "delete" : "update",
          got);
  }
  run_sql("DROP TABLE IF EXISTS pe_@");
}

/* ---- rows added under sql_select_limit ---- */

static void run_select_limit(void) {
  run_sql("DROP TABLE IF EXISTS pl_@");
  run_sql("CREATE TABLE pl_@ (id INT PRIMARY KEY, v VARCHAR(10)) ENGINE=InnoDB");
  run_sql("SET SESSION sql_select_limit = 3");
  static SQLINTEGER ids[4];
  static char vs[4][10];
  static SQLLEN id_ind[4], v_ind[4];
  static SQLUSMALLINT status[4];
  SQLULEN fetched = 0;
  SQLHSTMT st = new_stmt();
  SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0);
  SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)4, 0);
  SQLSetStmtAttr(st, SQL_ATTR_ROW_STATUS_PTR, status, 0);
  SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  exec_on(st, "SELECT id, v FROM pl_@");
  SQLBindCol(st, 1, SQL_C_SLONG, ids, 0, id_ind);
  SQLBindCol(st, 2, SQL_C_CHAR, vs, sizeof vs[0], v_ind);
  for (int i = 0; i < 4; ++i) {
    ids[i] = i + 1, id_ind[i] = 0;
    snprintf(vs[i], sizeof vs[i], "r%d", i + 1);
    v_ind[i] = SQL_NTS;
  }
  SQLRETURN r = SQLBulkOperations(st, SQL_ADD);
  CHECK(r == SQL_SUCCESS, "SQL_ADD of 4 rows answered %d", (int)r);
  for (int i = 0; i < 4; ++i) CHECK(status[i] == SQL_ROW_ADDED, "added row %d has the status %d", i + 1, (int)status[i]);
  memset(ids, 0, sizeof ids);
  r = SQLFetchScroll(st, SQL_FETCH_FIRST, 0);
  int seen = 0;
  for (SQLULEN i = 0; i < fetched && SQL_SUCCEEDED(r); ++i)
    if (ids[i] == (SQLINTEGER)i + 1 && strcmp(vs[i], "") != 0) ++seen;
  printf("  sql_select_limit 3, 4 rows added: the cursor shows %d (fetch %d, %lu rows)\n", seen, (int)r,
         (unsigned long)fetched);
  CHECK(seen == 4, "the cursor shows %d of the 4 rows added", seen);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  run_sql("SET SESSION sql_select_limit = DEFAULT");
  char got[64];
  read_back("SELECT COUNT(*) FROM pl_@", got, sizeof got);
  CHECK(strcmp(got, "4") == 0, "the server holds %s rows, not 4", got);
  run_sql("DROP TABLE IF EXISTS pl_@");
}

int main(int argc, char** argv) {
  SQLHENV env = SQL_NULL_HENV;
  const int start = tagged_connect(argc, argv, "dm_poswrites", &env);
  if (start != 0) return start;
  static app_char conn[4096];
  SQLAllocHandle(SQL_HANDLE_DBC, env, &g_reader);
  to_app(argv[1], conn);
  if (!SQL_SUCCEEDED(SQLDriverConnectW(g_reader, NULL, (SQLWCHAR*)conn, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT))) {
    fprintf(stderr, "the second connection failed\n");
    return 1;
  }
  printf("values through the positioned write paths:\n");
  run_values();
  printf("fractions the fetch cut:\n");
  run_cut_fractions();
  printf("decimals read back after a positioned write:\n");
  run_decimal_scale();
  printf("text the fetch cut:\n");
  run_cut_text();
  printf("'' under EMPTY_STRING_IS_NULL:\n");
  run_empty_strings();
  printf("rows added under sql_select_limit:\n");
  run_select_limit();
  SQLDisconnect(g_reader);
  SQLFreeHandle(SQL_HANDLE_DBC, g_reader);
  SQLDisconnect(g_dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, g_dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  if (g_failures) fprintf(stderr, "%d failure(s)\n", g_failures);
  return g_failures ? 1 : 0;
}
