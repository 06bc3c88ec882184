/* Scrollable cursors through a driver manager (unixODBC or iODBC, chosen at
   link time) against the harness's MariaDB:
   - after SQLSetPos(SQL_DELETE) of rows of the rowset (its first row among
     them) the rowset keeps its place: PRIOR, RELATIVE and NEXT move from
     the deleted row's place, static and keyset cursors alike;
   - a batch or CALL with results left, on a static, keyset or forward-only
     cursor (its first result read to its end, empty, or with rows left;
     run directly or prepared): another statement of the connection runs
     (its INSERT is in the table afterwards), and the first statement still
     reaches each later result with SQLMoreResults;
   - empty TEXT and BLOB values stay empty (not NULL) in the cursor after a
     positioned update of another column, through SQL_REFRESH, a later fetch
     and SQLGetData, and NULLs stay NULL;
   - an ODBC 2 application's SQLExtendedFetch(SQL_FETCH_BOOKMARK) takes the
     bookmark as its offset argument;
   - seeded random sequences of scrolls (every orientation, bookmarks, the
     rowset size changed in the middle) mixed with positioned deletes,
     updates and added rows (after an addition the next fetch names its
     rowset: ODBC leaves the position undefined), on static and keyset
     cursors: every rowset is compared with a model built from a
     forward-only read of the same rows, and the table on the server with
     the model at the end;
   - the same over 1,500 rows on a static cursor without bookmarks, run
     directly and prepared (its rows kept as the server sent them, records
     only for the block the cursor is in), rowsets of up to 300 rows:
     scrolls alone first, then with positioned updates, then updates and
     deletes (half the deleted rows updated first), each rowset's row
     numbers (SQL_POSITION, SQL_ATTR_ROW_NUMBER) and the row count
     (SQL_DIAG_CURSOR_ROW_COUNT) checked, then with added rows too (kept
     after the stored rows: numbered, counted and scrolled to as the model
     has them);
   - a row of a static cursor over 1,000 rows (more than a block of
     records), or a row added to it, updated and then deleted: every row
     read after that, forward and back, is the server's.
   - a long value (2 MiB of LONGBLOB or LONGTEXT) of a static cursor,
     read by SQLGetData (whole or in pieces, BINARY, CHAR, WCHAR) or bound,
     reads again as the server holds it after SQL_POSITION, a scroll away
     and back, another statement of the connection, SQL_UPDATE of another
     column or of the value itself from a buffer the application then
     frees, and SQL_REFRESH of a value changed on the server; reading it
     holds no more memory than reading it on a forward-only cursor.
   Every rowset's texts (a VARCHAR and a TEXT) are checked with its
   numbers.
   Usage: dm_scroll <connection string with database> <tag> */
#define _GNU_SOURCE /* RTLD_DEFAULT */
#include <dlfcn.h>
#include <malloc.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>

#include "dm_tagged.h"

static SQLHENV g_env = SQL_NULL_HENV;

static void expect_text(const char* what, const char* got, const char* want) {
  printf("    %s: %s\n", what, got);
  CHECK(strcmp(got, want) == 0, "%s gave %s, not %s", what, got, want);
}

/* The statement's first diagnostic state ("" when none). */
static void first_state(SQLHSTMT st, char state[8]) {
  SQLINTEGER native = 0;
  first_diag(st, state, &native);
}

/* The statement's first diagnostic record as "<state> <message>". */
static void diag_text(SQLHSTMT st, char* out, size_t n) {
  app_char s[8], msg[512];
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  char st8[8], m8[512];
  out[0] = 0;
  if (SQLGetDiagRecW(SQL_HANDLE_STMT, st, 1, (SQLWCHAR*)s, &native, (SQLWCHAR*)msg, 512, &len) != SQL_SUCCESS) return;
  from_app(s, st8, sizeof st8);
  from_app(msg, m8, sizeof m8);
  snprintf(out, n, "%s %s", st8, m8);
}

/* Fills the scroll table with ids 1..n (v = 10 * id, the texts s and t as
   row_texts gives them), 100 rows a statement. */
static void fill_ids(int n) {
  char sql[2048];
  run_sql("TRUNCATE TABLE dm_scr_@");
  for (int from = 1; from <= n; from += 100) {
    size_t o = (size_t)snprintf(sql, sizeof sql, "INSERT INTO dm_scr_@ (id, v) VALUES ");
    for (int i = from; i <= n && i < from + 100; ++i)
      o += (size_t)snprintf(sql + o, sizeof sql - o, "%s(%d,%d)", i > from ? "," : "", i, 10 * i);
    run_sql(sql);
  }
  run_sql("UPDATE dm_scr_@ SET s = CONCAT('s', v), t = CONCAT('text of row ', id)");
}

/* The texts of a row of the scroll table: s follows v, t the id. */
static void row_texts(int id, int v, char* s, size_t sn, char* t, size_t tn) {
  snprintf(s, sn, "s%d", v);
  snprintf(t, tn, "text of row %d", id);
}

/* ---- the rowset after a positioned delete ---- */

enum { kMaxRowset = 300 };
static SQLINTEGER g_ids[kMaxRowset], g_vs[kMaxRowset];
static SQLLEN g_idLen[kMaxRowset], g_vLen[kMaxRowset];
/* The texts s and t of the rowset (bound as SQL_C_CHAR). */
enum { kTextSize = 48 };
static char g_ss[kMaxRowset][kTextSize], g_ts[kMaxRowset][kTextSize];
static SQLLEN g_sLen[kMaxRowset], g_tLen[kMaxRowset];
static SQLUSMALLINT g_status[kMaxRowset];
static SQLULEN g_fetched;

/* The scroll cursor's statement is prepared (its rows then come in the
   binary protocol) rather than run directly. */
static int g_prepared;

/* Sets the rowset's slot to the row id, v with its texts (for SQL_ADD and
   SQL_UPDATE). */
static void set_slot(int slot, int id, int v) {
  g_ids[slot] = id;
  g_vs[slot] = v;
  row_texts(id, v, g_ss[slot], kTextSize, g_ts[slot], kTextSize);
  g_idLen[slot] = g_vLen[slot] = 0;
  g_sLen[slot] = g_tLen[slot] = SQL_NTS;
}

/* The rowset's slot holds the texts of its row's id and v. */
static int slot_texts_right(int slot) {
  char s[kTextSize], t[kTextSize];
  row_texts(g_ids[slot], g_vs[slot], s, sizeof s, t, sizeof t);
  return g_sLen[slot] == (SQLLEN)strlen(s) && g_tLen[slot] == (SQLLEN)strlen(t) && strcmp(g_ss[slot], s) == 0 &&
         strcmp(g_ts[slot], t) == 0;
}

/* A scrollable cursor over the scroll table with id, v and the texts s and
   t bound in rowsets of `rowset` rows. */
static SQLHSTMT open_scroll(SQLULEN cursor, SQLULEN rowset, SQLLEN* bookmarks, SQLLEN* bookmarkLen) {
  SQLHSTMT st = new_stmt();
  SQLSetStmtAttrW(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)cursor, 0);
  SQLSetStmtAttrW(st, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_VALUES, 0);
  if (bookmarks) SQLSetStmtAttrW(st, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)SQL_UB_VARIABLE, 0);
  SQLSetStmtAttrW(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)rowset, 0);
  SQLSetStmtAttrW(st, SQL_ATTR_ROW_STATUS_PTR, g_status, 0);
  SQLSetStmtAttrW(st, SQL_ATTR_ROWS_FETCHED_PTR, &g_fetched, 0);
  SQLRETURN r;
  if (g_prepared) {
    static app_char text[256];
    char t[256];
    tagged("SELECT id, v, s, t FROM dm_scr_@ ORDER BY id", t, sizeof t);
    to_app(t, text);
    r = SQLPrepareW(st, (SQLWCHAR*)text, SQL_NTS);
    if (SQL_SUCCEEDED(r)) r = SQLExecute(st);
  } else {
    r = exec_on(st, "SELECT id, v, s, t FROM dm_scr_@ ORDER BY id");
  }
  CHECK(SQL_SUCCEEDED(r), "the scroll cursor: %d", (int)r);
  SQLBindCol(st, 1, SQL_C_SLONG, g_ids, 0, g_idLen);
  SQLBindCol(st, 2, SQL_C_SLONG, g_vs, 0, g_vLen);
  SQLBindCol(st, 3, SQL_C_CHAR, g_ss, kTextSize, g_sLen);
  SQLBindCol(st, 4, SQL_C_CHAR, g_ts, kTextSize, g_tLen);
  if (bookmarks) SQLBindCol(st, 0, SQL_C_VARBOOKMARK, bookmarks, sizeof(SQLLEN), bookmarkLen);
  return st;
}

/* The ids of the rowset a fetch gave, joined by " ", or "no data". */
static void fetch_ids(SQLHSTMT st, SQLSMALLINT orientation, SQLLEN offset, char* out, size_t n) {
  SQLRETURN r = SQLFetchScroll(st, orientation, offset);
  if (r == SQL_NO_DATA) {
    snprintf(out, n, "no data");
    return;
  }
  out[0] = 0;
  if (!SQL_SUCCEEDED(r)) {
    char state[8];
    first_state(st, state);
    snprintf(out, n, "error %s", state);
    return;
  }
  for (SQLULEN i = 0; i < g_fetched; ++i) {
    size_t o = strlen(out);
    snprintf(out + o, n - o, "%s%d", i ? " " : "", (int)g_ids[i]);
  }
}

static void case_delete_keeps_place(void) {
  static const struct {
    SQLSMALLINT Orientation;
    SQLLEN Offset;
    SQLUSMALLINT Slots[3];  /* deleted, 1-based, 0 ends */
    SQLSMALLINT Then;
    SQLLEN ThenOffset;
    const char* Want;
  } kCases[] = {
      {SQL_FETCH_ABSOLUTE, 7, {1}, SQL_FETCH_PRIOR, 0, "4 5 6"},
      {SQL_FETCH_LAST, 0, {1}, SQL_FETCH_PRIOR, 0, "7 8 9"},
      {SQL_FETCH_ABSOLUTE, 4, {1}, SQL_FETCH_RELATIVE, 0, "5 6 7"},
      {SQL_FETCH_ABSOLUTE, 7, {1}, SQL_FETCH_RELATIVE, -1, "6 8 9"},
      {SQL_FETCH_ABSOLUTE, 7, {1}, SQL_FETCH_RELATIVE, 1, "9 10 11"},
      {SQL_FETCH_ABSOLUTE, 7, {1, 2}, SQL_FETCH_PRIOR, 0, "4 5 6"},
      {SQL_FETCH_ABSOLUTE, 7, {1, 2}, SQL_FETCH_RELATIVE, 0, "9 10 11"},
      {SQL_FETCH_ABSOLUTE, 7, {1, 2, 3}, SQL_FETCH_PRIOR, 0, "4 5 6"},
      {SQL_FETCH_ABSOLUTE, 7, {1}, SQL_FETCH_NEXT, 0, "10 11 12"},
      {SQL_FETCH_ABSOLUTE, 7, {2}, SQL_FETCH_PRIOR, 0, "4 5 6"},
      {SQL_FETCH_ABSOLUTE, 7, {3}, SQL_FETCH_RELATIVE, 0, "7 8 10"},
      {SQL_FETCH_LAST, 0, {1, 2, 3}, SQL_FETCH_PRIOR, 0, "7 8 9"},
  };
  static const SQLULEN kCursors[] = {SQL_CURSOR_STATIC, SQL_CURSOR_KEYSET_DRIVEN};
  for (size_t k = 0; k < sizeof kCursors / sizeof kCursors[0]; ++k) {
    for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
      fill_ids(12);
      SQLHSTMT st = open_scroll(kCursors[k], 3, NULL, NULL);
      char got[128], what[160];
      fetch_ids(st, kCases[i].Orientation, kCases[i].Offset, got, sizeof got);
      size_t o = (size_t)snprintf(what, sizeof what, "%s, rowset %s, delete", k ? "keyset" : "static", got);
      for (int s = 0; s < 3 && kCases[i].Slots[s]; ++s) {
        SQLRETURN r = SQLSetPos(st, kCases[i].Slots[s], SQL_DELETE, SQL_LOCK_NO_CHANGE);
        CHECK(r == SQL_SUCCESS, "delete of slot %d: %d", (int)kCases[i].Slots[s], (int)r);
        o += (size_t)snprintf(what + o, sizeof what - o, " %d", (int)kCases[i].Slots[s]);
      }
      snprintf(what + o, sizeof what - o, ", then %d/%d", (int)kCases[i].Then, (int)kCases[i].ThenOffset);
      fetch_ids(st, kCases[i].Then, kCases[i].ThenOffset, got, sizeof got);
      expect_text(what, got, kCases[i].Want);
      SQLFreeHandle(SQL_HANDLE_STMT, st);
    }
  }
}

/* ---- rows added to a static cursor over stored rows ---- */

/* The rowset's last three rows (id=v), the last row's number and the
   cursor's row count (where the driver manager asks the driver for it). */
static void added_rowset(SQLHSTMT st, SQLSMALLINT orientation, SQLLEN offset, const char* what, const char* want,
                         long wantCount) {
  char got[320];
  SQLRETURN r = SQLFetchScroll(st, orientation, offset);
  if (!SQL_SUCCEEDED(r)) {
    snprintf(got, sizeof got, "fetch %d", (int)r);
  } else {
    size_t o = 0;
    got[0] = 0;
    for (SQLULEN i = g_fetched > 3 ? g_fetched - 3 : 0; i < g_fetched; ++i)
      o += (size_t)snprintf(got + o, sizeof got - o, "%d=%d ", (int)g_ids[i], (int)g_vs[i]);
    for (SQLULEN i = 0; i < g_fetched; ++i)
      if (!slot_texts_right((int)i)) {
        o += (size_t)snprintf(got + o, sizeof got - o, "(texts of %d: '%s' '%s') ", (int)g_ids[i], g_ss[i], g_ts[i]);
        break;
      }
    SQLULEN number = 0;
    r = SQLSetPos(st, (SQLSETPOSIROW)g_fetched, SQL_POSITION, SQL_LOCK_NO_CHANGE);
    if (SQL_SUCCEEDED(r)) r = SQLGetStmtAttrW(st, SQL_ATTR_ROW_NUMBER, &number, 0, NULL);
    snprintf(got + o, sizeof got - o, "#%ld", SQL_SUCCEEDED(r) ? (long)number : -1L);
  }
  expect_text(what, got, want);
  SQLLEN count = -7;
  r = SQLGetDiagFieldW(SQL_HANDLE_STMT, st, 0, SQL_DIAG_CURSOR_ROW_COUNT, &count, 0, NULL);
  if (r == SQL_SUCCESS && count != -7)
    CHECK(count == wantCount, "%s: the cursor's row count is %ld, not %ld", what, (long)count, wantCount);
}

/* Rows added by SQLBulkOperations (the cursor's rows read to the end) and
   by SQLSetPos (the cursor at its first rowset, far from the end) follow
   the 1,500 stored rows in the order added, numbered and counted with
   them; they keep an update and leave with a delete across scrolls that
   decode other blocks, directly and prepared. */
static void case_added_after_stored(void) {
  for (g_prepared = 0; g_prepared < 2; ++g_prepared) {
    char what[96];
    const char* how = g_prepared ? "prepared" : "direct";
    fill_ids(1500);
    SQLHSTMT st = open_scroll(SQL_CURSOR_STATIC, 100, NULL, NULL);
    SQLRETURN r;
    while ((r = SQLFetchScroll(st, SQL_FETCH_NEXT, 0)) == SQL_SUCCESS) {
    }
    CHECK(r == SQL_NO_DATA, "%s: the forward read: %d", how, (int)r);
    /* One row by SQLBulkOperations, the buffers' first row. */
    SQLSetStmtAttrW(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0);
    set_slot(0, 5001, 7);
    r = SQLBulkOperations(st, SQL_ADD);
    CHECK(r == SQL_SUCCESS, "%s: SQLBulkOperations(SQL_ADD): %d", how, (int)r);
    SQLSetStmtAttrW(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)100, 0);
    snprintf(what, sizeof what, "%s: the last rowset after the addition", how);
    added_rowset(st, SQL_FETCH_LAST, 0, what, "1499=14990 1500=15000 5001=7 #1501", 1501);
    snprintf(what, sizeof what, "%s: the first rowset", how);
    added_rowset(st, SQL_FETCH_FIRST, 0, what, "98=980 99=990 100=1000 #100", 1501);
    /* One row by SQLSetPos from the first rowset. */
    set_slot(0, 5002, 8);
    r = SQLSetPos(st, 1, SQL_ADD, SQL_LOCK_NO_CHANGE);
    CHECK(r == SQL_SUCCESS, "%s: SQLSetPos(SQL_ADD): %d", how, (int)r);
    snprintf(what, sizeof what, "%s: the rowset after the last rows but one", how);
    added_rowset(st, SQL_FETCH_ABSOLUTE, 1403, what, "1500=15000 5001=7 5002=8 #1502", 1502);
    snprintf(what, sizeof what, "%s: back across the blocks, then the rows after 1,450", how);
    added_rowset(st, SQL_FETCH_ABSOLUTE, 3, what, "100=1000 101=1010 102=1020 #102", 1502);
    added_rowset(st, SQL_FETCH_RELATIVE, 1448, what, "1500=15000 5001=7 5002=8 #1502", 1502);
    /* The rowset's rows 1,451 to 1,502: 5001 in slot 51, 5002 in 52. */
    set_slot(50, 5001, 9);
    r = SQLSetPos(st, 51, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
    CHECK(r == SQL_SUCCESS, "%s: update of the first row added: %d", how, (int)r);
    snprintf(what, sizeof what, "%s: the updated row after a scroll back", how);
    added_rowset(st, SQL_FETCH_FIRST, 0, what, "98=980 99=990 100=1000 #100", 1502);
    added_rowset(st, SQL_FETCH_LAST, 0, what, "1500=15000 5001=9 5002=8 #1502", 1502);
    r = SQLSetPos(st, 99, SQL_DELETE, SQL_LOCK_NO_CHANGE);
    CHECK(r == SQL_SUCCESS, "%s: delete of the first row added: %d", how, (int)r);
    snprintf(what, sizeof what, "%s: the rows after the delete, after a scroll back", how);
    added_rowset(st, SQL_FETCH_ABSOLUTE, 1, what, "98=980 99=990 100=1000 #100", 1501);
    added_rowset(st, SQL_FETCH_LAST, 0, what, "1499=14990 1500=15000 5002=8 #1501", 1501);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    char got[64];
    query_text("SELECT CONCAT_WS(':', COUNT(*), SUM(id), SUM(v)) FROM dm_scr_@ WHERE id > 1500", got, sizeof got);
    snprintf(what, sizeof what, "%s: the rows added on the server", how);
    expect_text(what, got, "1:5002:8");
  }
  g_prepared = 0;
}

/* ---- a row updated and then deleted over more rows than a block ---- */

enum { kServerMax = 1100 };
static char g_serverRows[kServerMax][112];
static int g_serverCount;

/* The slot's row as "id=v:s:t" (NULL texts as -). */
static void slot_row(int slot, char* out, size_t n) {
  snprintf(out, n, "%d=%d:%s:%s", (int)g_ids[slot], (int)g_vs[slot], g_sLen[slot] < 0 ? "-" : g_ss[slot],
           g_tLen[slot] < 0 ? "-" : g_ts[slot]);
}

/* The table's rows in id order as a forward-only cursor reads them. */
static void read_server_rows(void) {
  SQLHSTMT fo = new_stmt();
  SQLRETURN r = exec_on(fo, "SELECT id, v, s, t FROM dm_scr_@ ORDER BY id");
  CHECK(SQL_SUCCEEDED(r), "forward-only read: %d", (int)r);
  SQLBindCol(fo, 1, SQL_C_SLONG, g_ids, 0, g_idLen);
  SQLBindCol(fo, 2, SQL_C_SLONG, g_vs, 0, g_vLen);
  SQLBindCol(fo, 3, SQL_C_CHAR, g_ss[0], kTextSize, g_sLen);
  SQLBindCol(fo, 4, SQL_C_CHAR, g_ts[0], kTextSize, g_tLen);
  g_serverCount = 0;
  while (g_serverCount < kServerMax && SQLFetch(fo) == SQL_SUCCESS)
    slot_row(0, g_serverRows[g_serverCount++], sizeof g_serverRows[0]);
  SQLFreeHandle(SQL_HANDLE_STMT, fo);
}

/* Every row of the cursor, scrolled to in rowsets from the first row on
   (or back from the last), is the server's row of its id, each of them
   read. */
static void scroll_all(SQLHSTMT st, int back, const char* what) {
  static int seen[kServerMax];
  char got[112], rc[48] = "", firstWrong[300] = "";
  int wrong = 0, count = 0;
  for (int i = 0; i < g_serverCount; ++i) seen[i] = 0;
  SQLRETURN r = SQLFetchScroll(st, back ? SQL_FETCH_LAST : SQL_FETCH_FIRST, 0);
  int fetches = 0;
  while (SQL_SUCCEEDED(r) && ++fetches < 2 * kServerMax) {
    for (SQLULEN i = 0; i < g_fetched; ++i) {
      slot_row((int)i, got, sizeof got);
      /* The server's row of the id (ids in order). */
      int at = -1;
      for (int lo = 0, hi = g_serverCount - 1; lo <= hi && at < 0;) {
        const int mid = (lo + hi) / 2, midId = atoi(g_serverRows[mid]);
        if (midId == (int)g_ids[i]) at = mid;
        else if (midId < (int)g_ids[i]) lo = mid + 1;
        else hi = mid - 1;
      }
      if (at >= 0 && g_status[i] == SQL_ROW_SUCCESS && strcmp(got, g_serverRows[at]) == 0) {
        count += !seen[at];
        seen[at] = 1;
      } else if (!wrong++) {
        snprintf(firstWrong, sizeof firstWrong, "%s (status %d), the server's %s", got, (int)g_status[i],
                 at >= 0 ? g_serverRows[at] : "none");
      }
    }
    r = SQLFetchScroll(st, back ? SQL_FETCH_PRIOR : SQL_FETCH_NEXT, 0);
  }
  if (r != SQL_NO_DATA) {
    char state[8];
    first_state(st, state);
    snprintf(rc, sizeof rc, "%d %s after %d fetches", (int)r, state, fetches);
  }
  printf("    %s: %d of %d rows read, %d wrong%s%s\n", what, count, g_serverCount, wrong, rc[0] ? ", then " : "", rc);
  CHECK(!rc[0], "%s: the scroll ended with %s", what, rc);
  CHECK(wrong == 0 && count == g_serverCount, "%s: %d rows read wrong, %d of %d read right; the first wrong: %s",
        what, wrong, count, g_serverCount, firstWrong);
}

/* A static cursor over 1,000 rows (more than one block of records) in
   rowsets of 5: the row at ABSOLUTE 500, or a row added by SQL_ADD, is
   updated and then deleted (texts included); every row read after that,
   forward and back, is the server's; directly and prepared. */
static void case_update_then_delete(void) {
  for (int added = 0; added < 2; ++added)
    for (g_prepared = 0; g_prepared < 2; ++g_prepared) {
      char what[128];
      snprintf(what, sizeof what, "%s, %s", added ? "a row added" : "row 500", g_prepared ? "prepared" : "direct");
      fill_ids(1000);
      SQLHSTMT st = open_scroll(SQL_CURSOR_STATIC, 5, NULL, NULL);
      int slot = 0;
      SQLRETURN r;
      if (added) {
        SQLSetStmtAttrW(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0);
        set_slot(0, 5001, 7);
        r = SQLBulkOperations(st, SQL_ADD);
        CHECK(r == SQL_SUCCESS, "%s: SQL_ADD: %d", what, (int)r);
        SQLSetStmtAttrW(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)5, 0);
        r = SQLFetchScroll(st, SQL_FETCH_LAST, 0);
        slot = 4;
      } else {
        r = SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 500);
      }
      const int id = added ? 5001 : 500;
      CHECK(r == SQL_SUCCESS && g_fetched == 5 && g_ids[slot] == id, "%s: the rowset: %d, %d rows, %d in slot %d",
            what, (int)r, (int)g_fetched, (int)g_ids[slot], slot + 1);
      set_slot(slot, id, 8);
      r = SQLSetPos(st, (SQLSETPOSIROW)(slot + 1), SQL_UPDATE, SQL_LOCK_NO_CHANGE);
      CHECK(r == SQL_SUCCESS, "%s: SQLSetPos(SQL_UPDATE): %d", what, (int)r);
      r = SQLSetPos(st, (SQLSETPOSIROW)(slot + 1), SQL_DELETE, SQL_LOCK_NO_CHANGE);
      CHECK(r == SQL_SUCCESS, "%s: SQLSetPos(SQL_DELETE): %d", what, (int)r);
      read_server_rows();
      CHECK(g_serverCount == (added ? 1000 : 999), "%s: the server holds %d rows", what, g_serverCount);
      char way[160];
      snprintf(way, sizeof way, "%s, forward", what);
      scroll_all(st, 0, way);
      snprintf(way, sizeof way, "%s, back", what);
      scroll_all(st, 1, way);
      SQLFreeHandle(SQL_HANDLE_STMT, st);
    }
  g_prepared = 0;
}

/* ---- a statement beside a batch with results left ---- */

static void case_batch_beside(void) {
  static const struct {
    SQLULEN Cursor;
    const char* Sql;
    int Prepared;
    int FetchFirst;  /* rows fetched before the other statement; -1: all */
    int Rows;        /* rows of the first result */
  } kCases[] = {
      {SQL_CURSOR_FORWARD_ONLY, "SELECT id FROM dm_scr_@ ORDER BY id; SELECT 1", 0, 3, 12},
      {SQL_CURSOR_STATIC, "SELECT id FROM dm_scr_@ ORDER BY id; SELECT 1", 0, 1, 12},
      {SQL_CURSOR_STATIC, "SELECT id FROM dm_scr_@ ORDER BY id; SELECT 1", 0, 0, 12},
      {SQL_CURSOR_STATIC, "SELECT id FROM dm_scr_@ ORDER BY id; SELECT 1", 1, 1, 12},
      {SQL_CURSOR_STATIC, "SELECT id FROM dm_scr_@ WHERE id < 0; SELECT 1", 0, 0, 0},
      {SQL_CURSOR_STATIC, "CALL dm_scr_p_@()", 0, 1, 12},
      {SQL_CURSOR_KEYSET_DRIVEN, "SELECT id FROM dm_scr_@ ORDER BY id; SELECT 1", 0, 1, 12},
      {SQL_CURSOR_KEYSET_DRIVEN, "SELECT id FROM dm_scr_@ WHERE id < 0; SELECT 1", 1, 0, 0},
      {SQL_CURSOR_FORWARD_ONLY, "SELECT id FROM dm_scr_@ ORDER BY id; SELECT 1", 0, -1, 12},
      {SQL_CURSOR_FORWARD_ONLY, "SELECT id FROM dm_scr_@ ORDER BY id; SELECT 1", 1, -1, 12},
      {SQL_CURSOR_FORWARD_ONLY, "SELECT id FROM dm_scr_@ WHERE id < 0; SELECT 1", 0, -1, 0},
      {SQL_CURSOR_FORWARD_ONLY, "CALL dm_scr_p_@()", 0, -1, 12},
      {SQL_CURSOR_STATIC, "CALL dm_scr_p_@()", 1, 1, 12},
      {SQL_CURSOR_FORWARD_ONLY, "CALL dm_scr_p_@()", 1, -1, 12},
      {SQL_CURSOR_STATIC, "DO 1; SELECT 1", 0, 0, 0},
      {SQL_CURSOR_FORWARD_ONLY, "DO 1; SELECT 1", 0, 0, 0},
  };
  fill_ids(12);
  for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
    char what[160];
    snprintf(what, sizeof what, "%s cursor, %s%s, %d fetched",
             kCases[i].Cursor == SQL_CURSOR_STATIC   ? "static"
             : kCases[i].Cursor == SQL_CURSOR_KEYSET_DRIVEN ? "keyset"
                                                        : "forward-only",
             kCases[i].Prepared ? "prepared " : "", kCases[i].Sql, kCases[i].FetchFirst);
    printf("    %s\n", what);
    SQLHSTMT st = new_stmt();
    SQLSetStmtAttrW(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)kCases[i].Cursor, 0);
    SQLRETURN r;
    if (kCases[i].Prepared) {
      static app_char text[512];
      char t[256];
      tagged(kCases[i].Sql, t, sizeof t);
      to_app(t, text);
      r = SQLPrepareW(st, (SQLWCHAR*)text, SQL_NTS);
      if (SQL_SUCCEEDED(r)) r = SQLExecute(st);
    } else {
      r = exec_on(st, kCases[i].Sql);
    }
    CHECK(SQL_SUCCEEDED(r), "%s: execution %d", what, (int)r);
    int rows = 0;
    SQLINTEGER id = 0;
    SQLLEN len = 0;
    /* A first result without columns (DO) has no rows to fetch. */
    SQLSMALLINT columns = 0;
    SQLNumResultCols(st, &columns);
    SQLBindCol(st, 1, SQL_C_SLONG, &id, 0, &len);
    while (columns > 0 && (kCases[i].FetchFirst < 0 || rows < kCases[i].FetchFirst) && SQLFetch(st) == SQL_SUCCESS)
      ++rows;

    /* Another statement of the connection. */
    char sql[128], state[600] = "";
    snprintf(sql, sizeof sql, "INSERT INTO dm_scr_log_@ VALUES (%d)", (int)i);
    SQLHSTMT other = new_stmt();
    r = exec_on(other, sql);
    if (!SQL_SUCCEEDED(r)) diag_text(other, state, sizeof state);
    CHECK(r == SQL_SUCCESS, "%s: the INSERT beside it answered %d %s", what, (int)r, state);
    SQLFreeHandle(SQL_HANDLE_STMT, other);

    /* The first statement goes on with its rows and its later results. */
    while (columns > 0 && SQLFetch(st) == SQL_SUCCESS) ++rows;
    CHECK(rows == kCases[i].Rows, "%s: %d rows in the first result", what, rows);
    r = SQLMoreResults(st);
    CHECK(r == SQL_SUCCESS, "%s: SQLMoreResults answered %d", what, (int)r);
    /* (Bound: iODBC refuses SQLGetData after a first result without columns.) */
    char got[64] = "none";
    id = 0;
    if (r == SQL_SUCCESS && SQLFetch(st) == SQL_SUCCESS) snprintf(got, sizeof got, "%d", (int)id);
    CHECK(strcmp(got, "1") == 0, "%s: the second result gave %s", what, got);
    /* A CALL's final status is a result without rows; then no more. */
    do {
      r = SQLMoreResults(st);
    } while (r == SQL_SUCCESS);
    CHECK(r == SQL_NO_DATA, "%s: the last SQLMoreResults answered %d", what, (int)r);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
  char want[16], got[64];
  snprintf(want, sizeof want, "%d", (int)(sizeof kCases / sizeof kCases[0]));
  query_text("SELECT COUNT(*) FROM dm_scr_log_@", got, sizeof got);
  expect_text("rows the statements beside the batches inserted", got, want);
}

/* ---- empty long values after a positioned update ---- */

static void case_empty_long_values(void) {
  run_sql("TRUNCATE TABLE dm_scr_@");
  run_sql("INSERT INTO dm_scr_@ (id, v, t, b) VALUES (1, 1, '', ''), (2, 2, NULL, NULL), (3, 3, 'x', 'y')");
  static const char* kWant = "1:0/0 2:-1/-1 3:1/1";
  for (int bound = 0; bound < 2; ++bound) {
    SQLHSTMT st = new_stmt();
    SQLSetStmtAttrW(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0);
    SQLSetStmtAttrW(st, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_VALUES, 0);
    SQLRETURN r = exec_on(st, "SELECT id, v, t, b FROM dm_scr_@ ORDER BY id");
    CHECK(SQL_SUCCEEDED(r), "the long values' cursor: %d", (int)r);
    SQLINTEGER id = 0, v = 0;
    SQLLEN idLen = 0, vLen = 0, tLen = 0, bLen = 0;
    char t[16];
    unsigned char b[16];
    SQLBindCol(st, 1, SQL_C_SLONG, &id, 0, &idLen);
    SQLBindCol(st, 2, SQL_C_SLONG, &v, 0, &vLen);
    if (bound) {
      SQLBindCol(st, 3, SQL_C_CHAR, t, sizeof t, &tLen);
      SQLBindCol(st, 4, SQL_C_BINARY, b, sizeof b, &bLen);
    }
    /* The lengths of t and b of the current row (SQLGetData when unbound). */
#define LONG_LENGTHS()                                                \
  do {                                                                \
    if (!bound) {                                                     \
      tLen = bLen = -99;                                              \
      SQLGetData(st, 3, SQL_C_CHAR, t, sizeof t, &tLen);              \
      SQLGetData(st, 4, SQL_C_BINARY, b, sizeof b, &bLen);            \
    }                                                                 \
  } while (0)
    char steps[2][96] = {"", ""};
    for (int row = 1; row <= 3; ++row) {
      r = SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, row);
      CHECK(r == SQL_SUCCESS, "row %d: %d", row, (int)r);
      v = 100 + row;
      vLen = 0;
      r = SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
      char state[600] = "";
      if (r != SQL_SUCCESS) diag_text(st, state, sizeof state);
      CHECK(r == SQL_SUCCESS, "%s: update of row %d: %d %s", bound ? "bound" : "SQLGetData", row, (int)r, state);
      r = SQLSetPos(st, 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE);
      CHECK(r == SQL_SUCCESS, "refresh of row %d: %d", row, (int)r);
      LONG_LENGTHS();
      size_t o = strlen(steps[0]);
      snprintf(steps[0] + o, sizeof steps[0] - o, "%s%d:%d/%d", row > 1 ? " " : "", (int)id, (int)tLen, (int)bLen);
    }
    r = SQLFetchScroll(st, SQL_FETCH_FIRST, 0);
    for (int row = 1; r == SQL_SUCCESS; ++row) {
      LONG_LENGTHS();
      size_t o = strlen(steps[1]);
      snprintf(steps[1] + o, sizeof steps[1] - o, "%s%d:%d/%d", row > 1 ? " " : "", (int)id, (int)tLen, (int)bLen);
      r = SQLFetchScroll(st, SQL_FETCH_NEXT, 0);
    }
#undef LONG_LENGTHS
    char what[96];
    snprintf(what, sizeof what, "%s, refreshed after the update", bound ? "bound" : "SQLGetData");
    expect_text(what, steps[0], kWant);
    snprintf(what, sizeof what, "%s, fetched again", bound ? "bound" : "SQLGetData");
    expect_text(what, steps[1], kWant);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
  char got[128];
  query_text("SELECT GROUP_CONCAT(CONCAT_WS(':', id, v, IFNULL(LENGTH(t), 'N'), IFNULL(LENGTH(b), 'N')) ORDER BY id) "
             "FROM dm_scr_@",
             got, sizeof got);
  expect_text("the table", got, "1:101:0:0,2:102:N:N,3:103:1:1");
}

/* ---- an ODBC 2 application's fetch by bookmark ---- */

static void case_odbc2_bookmark(const char* conn) {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC2, 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  static app_char text[4096];
  to_app(conn, text);
  SQLRETURN r = SQLDriverConnectW(dbc, NULL, (SQLWCHAR*)text, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
  CHECK(SQL_SUCCEEDED(r), "ODBC 2 connect: %d", (int)r);
  fill_ids(12);
  SQLHSTMT st = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  /* (iODBC passes SQLSetStmtOption only to drivers that export it.) */
  SQLSetStmtAttrW(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0);
  SQLSetStmtAttrW(st, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)SQL_UB_ON, 0);
  SQLSetStmtAttrW(st, SQL_ROWSET_SIZE, (SQLPOINTER)2, 0);
  r = exec_on(st, "SELECT id FROM dm_scr_@ ORDER BY id");
  CHECK(SQL_SUCCEEDED(r), "ODBC 2 query: %d", (int)r);
  SQLINTEGER ids[2] = {0, 0};
  BOOKMARK bookmarks[2] = {0, 0};
  SQLLEN idLen[2], bookmarkLen[2];
  SQLBindCol(st, 0, SQL_C_BOOKMARK, bookmarks, sizeof bookmarks[0], bookmarkLen);
  SQLBindCol(st, 1, SQL_C_SLONG, ids, 0, idLen);
  SQLULEN count = 0;
  SQLUSMALLINT status[2];
  r = SQLExtendedFetch(st, SQL_FETCH_ABSOLUTE, 5, &count, status);
  CHECK(r == SQL_SUCCESS && count == 2 && ids[0] == 5, "absolute 5: %d %d %d", (int)r, (int)count, (int)ids[0]);
  const BOOKMARK fifth = bookmarks[0], sixth = bookmarks[1];
  char got[256] = "", state[8];
  static const struct {
    SQLUSMALLINT Orientation;
    int Bookmark;  /* 5 or 6: that row's bookmark; else the offset itself */
  } kSteps[] = {{SQL_FETCH_FIRST, 0}, {SQL_FETCH_BOOKMARK, 5}, {SQL_FETCH_LAST, 0}, {SQL_FETCH_BOOKMARK, 6},
                {SQL_FETCH_BOOKMARK, 0}};
  for (size_t i = 0; i < sizeof kSteps / sizeof kSteps[0]; ++i) {
    const SQLLEN offset = kSteps[i].Bookmark == 5 ? (SQLLEN)fifth : kSteps[i].Bookmark == 6 ? (SQLLEN)sixth : 0;
    ids[0] = ids[1] = 0;
    count = 0;
    r = SQLExtendedFetch(st, kSteps[i].Orientation, offset, &count, status);
    state[0] = 0;
    if (r != SQL_SUCCESS) first_state(st, state);
    size_t o = strlen(got);
    if (SQL_SUCCEEDED(r))
      snprintf(got + o, sizeof got - o, "%s%d:%d:%d,%d", i ? " " : "", (int)r, (int)count, (int)ids[0],
               count > 1 ? (int)ids[1] : 0);
    else
      snprintf(got + o, sizeof got - o, "%s%d:%s", i ? " " : "", (int)r, state);
  }
  /* The bookmark 0 names no row (S1111 in ODBC 2's states). */
  expect_text("SQLExtendedFetch first, by row 5's bookmark, last, by row 6's, by 0", got,
              "0:2:1,2 0:2:5,6 0:2:11,12 0:2:6,7 -1:S1111");
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}

/* ---- long values on a static cursor ---- */

/* The long values of row 2 of the long table: a LONGBLOB of every byte
   value and a LONGTEXT of 1- to 4-byte characters, made on the server. */
enum { kLongBytes = 2 << 20 };
static const char* kLongReset =
    "UPDATE dm_scr_long_@ SET v = 20, b = REPEAT(UNHEX('"
    "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F202122232425262728292A2B2C2D2E2F"
    "303132333435363738393A3B3C3D3E3F404142434445464748494A4B4C4D4E4F505152535455565758595A5B5C5D5E5F"
    "606162636465666768696A6B6C6D6E6F707172737475767778797A7B7C7D7E7F808182838485868788898A8B8C8D8E8F"
    "909192939495969798999A9B9C9D9E9FA0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF"
    "C0C1C2C3C4C5C6C7C8C9CACBCCCDCECFD0D1D2D3D4D5D6D7D8D9DADBDCDDDEDFE0E1E2E3E4E5E6E7E8E9EAEBECEDEEEF"
    "F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF'), 8192), "
    /* "Grüße € 𝄞 " (17 bytes of UTF-8) */
    "t = REPEAT(CONVERT(X'4772C3BCC39F6520E282AC20F09D849E20' USING utf8mb4), 123362) WHERE id = 2";

typedef struct {
  unsigned char* Data;
  size_t Length;
} bytes_t;

static void append_bytes(bytes_t* b, const void* p, size_t n) {
  b->Data = realloc(b->Data, b->Length + n + 1);
  memcpy(b->Data + b->Length, p, n);
  b->Length += n;
}

/* A copy of what the fetch wrote into a bound buffer of room bytes. */
static bytes_t bound_value(const unsigned char* buf, SQLLEN len, size_t room) {
  bytes_t out = {NULL, 0};
  append_bytes(&out, buf, len >= 0 && (size_t)len < room ? (size_t)len : 0);
  return out;
}

/* Row 2's value of the column (b or t) as the server holds it: its bytes,
   read through HEX() on a forward-only statement, and its LENGTH(). */
static bytes_t server_value(const char* column) {
  bytes_t out = {NULL, 0};
  char sql[160], got[32];
  snprintf(sql, sizeof sql, "SELECT LENGTH(%s) FROM dm_scr_long_@ WHERE id = 2", column);
  query_text(sql, got, sizeof got);
  const size_t length = (size_t)atol(got);
  char* hex = malloc(2 * length + 2);
  SQLHSTMT st = new_stmt();
  snprintf(sql, sizeof sql, "SELECT HEX(%s) FROM dm_scr_long_@ WHERE id = 2", column);
  SQLLEN ind = 0;
  SQLRETURN r = exec_on(st, sql);
  if (SQL_SUCCEEDED(r)) r = SQLFetch(st);
  if (SQL_SUCCEEDED(r)) r = SQLGetData(st, 1, SQL_C_CHAR, hex, (SQLLEN)(2 * length + 2), &ind);
  CHECK(r == SQL_SUCCESS && ind == (SQLLEN)(2 * length), "HEX(%s): %d, %ld characters of %zu", column, (int)r,
        (long)ind, 2 * length);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  out.Data = malloc(length + 1);
  for (size_t i = 0; r == SQL_SUCCESS && i < length; ++i) {
    const char h = hex[2 * i], l = hex[2 * i + 1];
    out.Data[i] = (unsigned char)(((h <= '9' ? h - '0' : h - 'A' + 10) << 4) | (l <= '9' ? l - '0' : l - 'A' + 10));
  }
  out.Length = length;
  free(hex);
  return out;
}

/* The current row's column read by SQLGetData as ctype in pieces of piece
   bytes (0: the whole value at once), text as UTF-8 (wide characters
   turned back into it) to compare with the server's bytes. */
static bytes_t read_long(SQLHSTMT st, SQLUSMALLINT column, SQLSMALLINT ctype, size_t piece, const char* what) {
  const size_t unit = ctype == SQL_C_WCHAR ? sizeof(app_char) : 1;
  const size_t room = piece ? piece : (size_t)kLongBytes * 2 * unit + 64;
  unsigned char* buf = malloc(room);
  bytes_t got = {NULL, 0};
  for (;;) {
    SQLLEN ind = 0;
    SQLRETURN r = SQLGetData(st, column, ctype, buf, (SQLLEN)room, &ind);
    if (r == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(r) || ind == SQL_NULL_DATA) {
      CHECK(0, "%s: SQLGetData answered %d (%ld)", what, (int)r, (long)ind);
      break;
    }
    const size_t terminator = ctype == SQL_C_BINARY ? 0 : unit;
    size_t n = ind == SQL_NO_TOTAL || (size_t)ind > room - terminator ? room - terminator : (size_t)ind;
    append_bytes(&got, buf, n);
    if (r == SQL_SUCCESS) break;
  }
  free(buf);
  if (ctype != SQL_C_WCHAR || !got.Data) return got;
  /* The characters as UTF-8. */
  const size_t count = got.Length / unit;
  app_char* chars = malloc((count + 1) * unit);
  memcpy(chars, got.Data, count * unit);
  chars[count] = 0;
  got.Data = realloc(got.Data, 4 * count + 8);
  app_text_to_utf8(chars, (char*)got.Data, 4 * count + 8);
  got.Length = strlen((char*)got.Data);
  free(chars);
  return got;
}

static void expect_value(const char* what, bytes_t got, bytes_t want) {
  size_t at = 0;
  while (at < got.Length && at < want.Length && got.Data[at] == want.Data[at]) ++at;
  printf("    %s: %zu bytes\n", what, got.Length);
  CHECK(got.Length == want.Length && at == want.Length, "%s: %zu bytes, the server's %zu, the first difference at %zu",
        what, got.Length, want.Length, at);
}

enum long_step {
  lsPosition,    /* SQLSetPos(SQL_POSITION) on the row */
  lsScrollBack,  /* NEXT to row 3, PRIOR back to row 2 */
  lsAbsolute,    /* LAST, ABSOLUTE 2 */
  lsOther,       /* another statement of the connection reads the value and changes row 1 */
  lsUpdateOther, /* SQLSetPos(SQL_UPDATE) of the bound column v */
  lsUpdateLong,  /* SQLSetPos(SQL_UPDATE) of the column itself from a bound buffer the application then frees */
  lsRefresh      /* the server's value changed by another statement, SQLSetPos(SQL_REFRESH): the
                    static cursor keeps what it read */
};

typedef struct {
  const char* what;
  SQLUSMALLINT column;       /* 3: b, 4: t */
  SQLSMALLINT first, again;  /* SQLGetData's C types before and after the step */
  size_t piece;              /* bytes a SQLGetData call, 0: the whole value */
  int bound;                 /* the column bound (the first read is the fetch's) */
  int prepared;              /* SQLPrepare and SQLExecute instead of SQLExecDirect */
  enum long_step step;
} long_case;

static const long_case long_cases[] = {
    {"BLOB as BINARY, SQL_POSITION, BINARY again", 3, SQL_C_BINARY, SQL_C_BINARY, 0, 0, 0, lsPosition},
    {"BLOB as BINARY in pieces, scrolled back, whole", 3, SQL_C_BINARY, SQL_C_BINARY, 4096, 0, 1, lsScrollBack},
    {"TEXT as CHAR in pieces, SQL_POSITION, WCHAR", 4, SQL_C_CHAR, SQL_C_WCHAR, 4096, 0, 0, lsPosition},
    {"TEXT as WCHAR in pieces, ABSOLUTE back, CHAR, prepared", 4, SQL_C_WCHAR, SQL_C_CHAR, 4096, 0, 1, lsAbsolute},
    {"TEXT as BINARY, another statement, BINARY", 4, SQL_C_BINARY, SQL_C_BINARY, 0, 0, 0, lsOther},
    {"BLOB as BINARY, v updated, BINARY", 3, SQL_C_BINARY, SQL_C_BINARY, 0, 0, 0, lsUpdateOther},
    {"BLOB updated from a freed buffer", 3, SQL_C_BINARY, SQL_C_BINARY, 0, 0, 0, lsUpdateLong},
    {"TEXT updated from a freed buffer, prepared", 4, SQL_C_CHAR, SQL_C_WCHAR, 4096, 0, 1, lsUpdateLong},
    {"BLOB changed on the server, SQL_REFRESH", 3, SQL_C_BINARY, SQL_C_BINARY, 0, 0, 0, lsRefresh},
    {"BLOB bound, scrolled back", 3, SQL_C_BINARY, SQL_C_BINARY, 0, 1, 0, lsScrollBack},
    {"TEXT bound as CHAR, ABSOLUTE back, prepared", 4, SQL_C_CHAR, SQL_C_CHAR, 0, 1, 1, lsAbsolute},
    {"BLOB bound, v updated", 3, SQL_C_BINARY, SQL_C_BINARY, 0, 1, 0, lsUpdateOther},
    {"BLOB bound, changed on the server, SQL_REFRESH, prepared", 3, SQL_C_BINARY, SQL_C_BINARY, 0, 1, 1, lsRefresh},
};

static SQLRETURN open_long(SQLHSTMT st, SQLULEN cursor, int prepared, const char* sql) {
  SQLSetStmtAttrW(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)cursor, 0);
  if (cursor != SQL_CURSOR_FORWARD_ONLY) SQLSetStmtAttrW(st, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_VALUES, 0);
  if (!prepared) return exec_on(st, sql);
  SQLRETURN r = prepare_on(st, sql);
  return SQL_SUCCEEDED(r) ? SQLExecute(st) : r;
}

static void case_long_values(void) {
  run_sql(kLongReset);
  const bytes_t blob = server_value("b"), text = server_value("t");
  int changed = 0;
  for (size_t i = 0; i < sizeof long_cases / sizeof long_cases[0]; ++i) {
    const long_case* c = &long_cases[i];
    const char* column = c->column == 3 ? "b" : "t";
    if (changed) run_sql(kLongReset);
    changed = c->step == lsUpdateOther || c->step == lsUpdateLong || c->step == lsRefresh;
    const bytes_t before = c->column == 3 ? blob : text;
    SQLHSTMT st = new_stmt();
    SQLRETURN r = open_long(st, SQL_CURSOR_STATIC, c->prepared, "SELECT id, v, b, t FROM dm_scr_long_@ ORDER BY id");
    CHECK(SQL_SUCCEEDED(r), "%s: the cursor: %d", c->what, (int)r);
    SQLINTEGER v = 0;
    SQLLEN vLen = 0, boundLen = 0;
    SQLBindCol(st, 2, SQL_C_SLONG, &v, 0, &vLen);
    const size_t boundRoom = (size_t)kLongBytes + 64;
    unsigned char* bound = c->bound ? malloc(boundRoom) : NULL;
    if (bound) SQLBindCol(st, c->column, c->first, bound, (SQLLEN)boundRoom, &boundLen);
    r = SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 2);
    CHECK(r == SQL_SUCCESS, "%s: ABSOLUTE 2: %d", c->what, (int)r);
    char what[160];
    bytes_t got = {NULL, 0};
    if (bound) {
      got = bound_value(bound, boundLen, boundRoom);
      /* The buffer is the application's: what it writes there is not the value. */
      memset(bound, 0x5A, boundRoom);
    } else {
      got = read_long(st, c->column, c->first, c->piece, c->what);
    }
    snprintf(what, sizeof what, "%s: first read", c->what);
    expect_value(what, got, before);
    free(got.Data);
    got.Data = NULL;
    unsigned char* newValue = NULL;
    SQLLEN newLen = 0;
    switch (c->step) {
      case lsPosition:
        r = SQLSetPos(st, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE);
        break;
      case lsScrollBack:
        r = SQLFetchScroll(st, SQL_FETCH_NEXT, 0);
        if (r == SQL_SUCCESS) r = SQLFetchScroll(st, SQL_FETCH_PRIOR, 0);
        break;
      case lsAbsolute:
        r = SQLFetchScroll(st, SQL_FETCH_LAST, 0);
        if (r == SQL_SUCCESS) r = SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 2);
        break;
      case lsOther: {
        /* A forward-only read of the same value on the connection, and a write. */
        SQLHSTMT other = new_stmt();
        r = open_long(other, SQL_CURSOR_FORWARD_ONLY, 0, "SELECT b, t FROM dm_scr_long_@ WHERE id = 2");
        if (r == SQL_SUCCESS) r = SQLFetch(other);
        if (r == SQL_SUCCESS) {
          got = read_long(other, c->column == 3 ? 1 : 2, SQL_C_BINARY, 0, c->what);
          snprintf(what, sizeof what, "%s: the other statement", c->what);
          expect_value(what, got, before);
          free(got.Data);
          got.Data = NULL;
        }
        CHECK(r == SQL_SUCCESS, "%s: the other statement: %d", c->what, (int)r);
        SQLFreeHandle(SQL_HANDLE_STMT, other);
        run_sql("UPDATE dm_scr_long_@ SET v = v + 1 WHERE id = 1");
        r = SQLSetPos(st, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE);
        break;
      }
      case lsUpdateOther:
        v = 77;
        vLen = 0;
        /* (A bound long column keeps its value: its buffer was written over.) */
        boundLen = SQL_COLUMN_IGNORE;
        r = SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
        /* The row fetched again comes from the changed row's record. */
        if (r == SQL_SUCCESS) r = bound ? SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 2)
                                        : SQLSetPos(st, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE);
        break;
      case lsUpdateLong: {
        /* A new value of the same size from the application's buffer, which
           it overwrites and frees once the update is done. */
        newValue = malloc(before.Length + 1);
        for (size_t k = 0; k < before.Length; ++k)
          newValue[k] = c->column == 3 ? (unsigned char)(k * 7 + 3) : (unsigned char)('a' + k % 26);
        newLen = (SQLLEN)before.Length;
        SQLBindCol(st, c->column, c->column == 3 ? SQL_C_BINARY : SQL_C_CHAR, newValue, newLen + 1, &newLen);
        r = SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
        SQLBindCol(st, c->column, SQL_C_BINARY, NULL, 0, NULL);
        memset(newValue, 0x5A, before.Length);
        free(newValue);
        if (r == SQL_SUCCESS) r = SQLSetPos(st, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE);
        break;
      }
      case lsRefresh:
        run_sql(c->column == 3 ? "UPDATE dm_scr_long_@ SET b = REVERSE(b) WHERE id = 2"
                               : "UPDATE dm_scr_long_@ SET t = REVERSE(t) WHERE id = 2");
        r = SQLSetPos(st, 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE);
        break;
    }
    char state[600] = "";
    if (r != SQL_SUCCESS) diag_text(st, state, sizeof state);
    CHECK(r == SQL_SUCCESS, "%s: the step: %d %s", c->what, (int)r, state);
    const bytes_t after = server_value(column);
    if (c->step == lsUpdateLong) {
      CHECK(after.Length == before.Length && after.Data[0] == (c->column == 3 ? 3 : 'a') &&
                after.Data[after.Length - 1] ==
                    (c->column == 3 ? (unsigned char)((after.Length - 1) * 7 + 3)
                                    : (unsigned char)('a' + (after.Length - 1) % 26)),
            "%s: the server holds %zu bytes, not the new value", c->what, after.Length);
    } else if (c->step == lsRefresh) {
      CHECK(after.Length != before.Length || memcmp(after.Data, before.Data, before.Length) != 0,
            "%s: the server's value did not change", c->what);
    } else {
      snprintf(what, sizeof what, "%s: the server's value", c->what);
      expect_value(what, after, before);
    }
    if (c->step == lsUpdateOther) {
      char got_v[32];
      query_text("SELECT v FROM dm_scr_long_@ WHERE id = 2", got_v, sizeof got_v);
      expect_text("v on the server", got_v, "77");
    }
    if (bound && c->step != lsUpdateLong) {
      got = bound_value(bound, boundLen, boundRoom);
    } else {
      got = read_long(st, c->column, c->again, c->step == lsScrollBack || c->step == lsAbsolute ? 0 : c->piece,
                      c->what);
    }
    snprintf(what, sizeof what, "%s: read again", c->what);
    expect_value(what, got, c->step == lsRefresh ? before : after);
    free(got.Data);
    free(after.Data);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    free(bound);
  }
  free(blob.Data);
  free(text.Data);
}

/* ---- the memory a long value takes on a static cursor ---- */

/* A field of /proc/self/status in KiB (-1: none). */
static long status_kib(const char* key) {
  FILE* f = fopen("/proc/self/status", "r");
  char line[256];
  long v = -1;
  const size_t n = strlen(key);
  while (f && fgets(line, sizeof line, f))
    if (strncmp(line, key, n) == 0) v = atol(line + n);
  if (f) fclose(f);
  return v;
}

typedef struct {
  const char* what;
  const char* column; /* "b" or "t" */
  SQLSMALLINT ctype;
  size_t piece; /* bytes a SQLGetData call, 0: the whole value */
  int bound;    /* read by the fetch into a bound buffer */
  int prepared; /* SQLPrepare and SQLExecute instead of SQLExecDirect */
} memory_case;

static const memory_case memory_cases[] = {
    {"BLOB as BINARY", "b", SQL_C_BINARY, 0, 0, 0},
    {"BLOB as BINARY in pieces, prepared", "b", SQL_C_BINARY, 4096, 0, 1},
    {"BLOB bound", "b", SQL_C_BINARY, 0, 1, 0},
    {"TEXT as CHAR in pieces", "t", SQL_C_CHAR, 4096, 0, 0},
    {"TEXT bound as CHAR, prepared", "t", SQL_C_CHAR, 0, 1, 1},
    {"TEXT as WCHAR", "t", SQL_C_WCHAR, 0, 0, 0},
};

/* The most the process held beyond what it held before, in KiB, while a
   new connection read row 2's value on a cursor: executed, fetched and
   read (into buf, of room bytes, made resident before). */
static long read_peak(const char* conn, SQLULEN cursor, const memory_case* c, unsigned char* buf, size_t room) {
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLAllocHandle(SQL_HANDLE_DBC, g_env, &dbc);
  static app_char text[4096];
  to_app(conn, text);
  SQLRETURN r = SQLDriverConnectW(dbc, NULL, (SQLWCHAR*)text, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
  CHECK(SQL_SUCCEEDED(r), "%s: connect: %d", c->what, (int)r);
  SQLHSTMT st = new_stmt_on(dbc);
  SQLLEN ind = 0;
  if (c->bound) SQLBindCol(st, 1, c->ctype, buf, (SQLLEN)room, &ind);
  const long base = status_kib("VmRSS:");
  /* The peak (VmHWM) starts again from what is resident now. */
  FILE* f = fopen("/proc/self/clear_refs", "w");
  CHECK(f != NULL, "/proc/self/clear_refs cannot be written");
  if (f) {
    fputs("5", f);
    fclose(f);
  }
  char sql[96];
  snprintf(sql, sizeof sql, "SELECT %s FROM dm_scr_long_@ WHERE id = 2", c->column);
  r = open_long(st, cursor, c->prepared, sql);
  if (SQL_SUCCEEDED(r)) r = SQLFetch(st);
  size_t total = 0;
  while (r == SQL_SUCCESS && !c->bound) {
    SQLRETURN g = SQLGetData(st, 1, c->ctype, buf, (SQLLEN)(c->piece ? c->piece : room), &ind);
    if (!SQL_SUCCEEDED(g)) break;
    total += ind == SQL_NO_TOTAL || (size_t)ind > (c->piece ? c->piece : room) ? (c->piece ? c->piece : room)
                                                                               : (size_t)ind;
    if (g == SQL_SUCCESS) break;
  }
  if (c->bound) total = ind > 0 ? (size_t)ind : 0;
  const long peak = status_kib("VmHWM:") - base;
  CHECK(r == SQL_SUCCESS && total >= (size_t)kLongBytes - 512, "%s: %d, %zu bytes read", c->what, (int)r, total);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  return peak;
}

/* A static cursor holds a long value as the server sent it and decoded in
   its row: no more than a forward-only cursor holds reading the same value
   (the room it was received in and the decoded row), not a copy more. */
static void case_long_value_memory(const char* conn) {
  /* Under AddressSanitizer's run-time (put in front of the program to check
     a sanitized driver) freed memory stays held a while: peaks say nothing. */
  if (dlsym(RTLD_DEFAULT, "__asan_init") != NULL) {
    printf("    memory: not compared under AddressSanitizer\n");
    return;
  }
  run_sql(kLongReset);
  const size_t room = (size_t)kLongBytes * 2 * sizeof(app_char) + 64;
  unsigned char* buf = malloc(room);
  memset(buf, 1, room);
  for (size_t i = 0; i < sizeof memory_cases / sizeof memory_cases[0]; ++i) {
    const memory_case* c = &memory_cases[i];
    const long forward = read_peak(conn, SQL_CURSOR_FORWARD_ONLY, c, buf, room);
    const long stat = read_peak(conn, SQL_CURSOR_STATIC, c, buf, room);
    printf("    %s: %ld KiB at most forward-only, %ld KiB static (the value: %d KiB)\n", c->what, forward, stat,
           kLongBytes / 1024);
    CHECK(stat <= forward + kLongBytes / 2048, "%s: the static cursor held %ld KiB, forward-only %ld KiB", c->what,
          stat, forward);
  }
  free(buf);
}

/* ---- random sequences against a model ---- */

static unsigned g_seed;
/* DM_SCROLL_TRACE set: each step of the sequences is printed. */
static int g_trace;
static unsigned next_random(unsigned n) {
  g_seed = g_seed * 1103515245u + 12345u;
  return (g_seed >> 8) % n;
}

enum { kModelMax = 2048 };
enum { posBefore = 0, posAt = 1, posAfter = 2 };

typedef struct {
  int Id[kModelMax], V[kModelMax];
  int Count;
  /* Bookmarks the cursor gave by id (0: none yet); deleted ids keep theirs. */
  SQLLEN Bookmark[4096];
  int Deleted[4096];
  int Where, Start;                /* posAt: the rowset starts at row Start */
  int Slot[kMaxRowset];            /* ids of the current rowset, 0: no row or deleted */
  int SlotCount, RowsetSize;       /* rows fetched, rows asked for */
  int Added;                       /* SQLBulkOperations(SQL_ADD) since the last fetch */
} TModel;

static TModel g_model;
/* The sequence runs on a cursor without bookmarks, with larger rowsets. */
static int g_noBookmarks;

static int model_row_of(const TModel* m, int id) {
  for (int i = 0; i < m->Count; ++i)
    if (m->Id[i] == id) return i + 1;
  return 0;
}

/* The start of the rowset a fetch gives by ODBC's cursor positioning
   rules; answers 100 (no data, *where set), 1 (cut to row 1: 01S06) or 0. */
static int model_target(const TModel* m, SQLSMALLINT orientation, SQLLEN offset, int bookmarkRow, int size,
                        int* start, int* where) {
  const int n = m->Count;
  *where = posAt;
  switch (orientation) {
    case SQL_FETCH_NEXT:
      if (m->Where == posBefore) {
        *start = 1;
      } else if (m->Where == posAfter || m->SlotCount < m->RowsetSize) {
        *where = posAfter;
      } else {
        /* From the row after the last one still there. */
        int left = 0;
        for (int i = 0; i < m->SlotCount; ++i) left += m->Slot[i] != 0;
        *start = m->Start + left;
      }
      break;
    case SQL_FETCH_FIRST: *start = 1; break;
    case SQL_FETCH_LAST: *start = n > size ? n - size + 1 : 1; break;
    case SQL_FETCH_PRIOR:
      if (m->Where == posBefore || (m->Where == posAt && m->Start == 1)) {
        *where = posBefore;
      } else if (m->Where == posAfter) {
        *start = n > size ? n - size + 1 : 1;
      } else if (m->Start <= size) {
        *start = 1;
        if (n >= 1) return 1;
      } else {
        *start = m->Start - size;
      }
      break;
    case SQL_FETCH_ABSOLUTE:
    absolute:
      if (offset < 0) {
        if (-offset <= n) {
          *start = n + (int)offset + 1;
        } else if (-offset <= size) {
          *start = 1;
          if (n >= 1) return 1;
        } else {
          *where = posBefore;
        }
      } else if (offset == 0) {
        *where = posBefore;
      } else {
        *start = (int)offset;
      }
      break;
    case SQL_FETCH_RELATIVE:
      if (m->Where == posBefore) {
        if (offset > 0) goto absolute;
        *where = posBefore;
      } else if (m->Where == posAfter) {
        if (offset < 0) goto absolute;
        *where = posAfter;
      } else if (m->Start + offset < 1) {
        if (m->Start == 1 || -offset > size) {
          *where = posBefore;
        } else {
          *start = 1;
          return 1;
        }
      } else {
        *start = m->Start + (int)offset;
      }
      break;
    case SQL_FETCH_BOOKMARK:
      if (bookmarkRow + offset < 1)
        *where = posBefore;
      else
        *start = bookmarkRow + (int)offset;
      break;
  }
  if (*where == posAt && (*start > n || n == 0)) *where = posAfter;
  return *where == posAt ? 0 : 100;
}

/* One fetch of the sequence; answers whether the cursor and the model agree. */
static int random_fetch(SQLHSTMT st, TModel* m, const char* what, SQLLEN* bookmarks, SQLLEN* fetchBookmark) {
  static const SQLSMALLINT kOrientations[] = {SQL_FETCH_NEXT,     SQL_FETCH_NEXT,     SQL_FETCH_PRIOR,
                                              SQL_FETCH_FIRST,    SQL_FETCH_LAST,     SQL_FETCH_ABSOLUTE,
                                              SQL_FETCH_RELATIVE, SQL_FETCH_RELATIVE, SQL_FETCH_BOOKMARK};
  static const SQLSMALLINT kAbsolute[] = {SQL_FETCH_FIRST, SQL_FETCH_LAST, SQL_FETCH_ABSOLUTE, SQL_FETCH_BOOKMARK};
  /* (Without bookmarks: every orientation but SQL_FETCH_BOOKMARK.) */
  const unsigned orientations = sizeof kOrientations / sizeof kOrientations[0] - (g_noBookmarks ? 1 : 0);
  const unsigned absolutes = sizeof kAbsolute / sizeof kAbsolute[0] - (g_noBookmarks ? 1 : 0);
  /* After SQLBulkOperations the cursor's position is undefined (ODBC): the
     next fetch names its rowset. */
  const SQLSMALLINT orientation =
      m->Added ? kAbsolute[next_random(absolutes)] : kOrientations[next_random(orientations)];
  SQLLEN offset = 0;
  int bookmarkId = 0, bookmarkRow = 0;
  if (orientation == SQL_FETCH_ABSOLUTE) offset = (SQLLEN)next_random(2 * m->Count + 9) - m->Count - 4;
  if (orientation == SQL_FETCH_RELATIVE)
    offset = g_noBookmarks && next_random(2) ? (SQLLEN)next_random(801) - 400 : (SQLLEN)next_random(21) - 10;
  if (orientation == SQL_FETCH_BOOKMARK) {
    /* A row whose bookmark the cursor gave; none yet: the fetch is NEXT. */
    int known[4096], k = 0;
    for (int id = 1; id < 4096; ++id)
      if (m->Bookmark[id]) known[k++] = id;
    if (k == 0) return random_fetch(st, m, what, bookmarks, fetchBookmark);
    bookmarkId = known[next_random((unsigned)k)];
    offset = (SQLLEN)next_random(7) - 3;
    *fetchBookmark = m->Bookmark[bookmarkId];
    bookmarkRow = m->Deleted[bookmarkId] ? 0 : model_row_of(m, bookmarkId);
  }
  if (next_random(8) == 0) {
    static const SQLULEN kSizes[] = {1, 2, 3, 5, 8}, kLargerSizes[] = {1, 7, 100, 256, 300};
    const SQLULEN size = g_noBookmarks ? kLargerSizes[next_random(5)] : kSizes[next_random(5)];
    SQLSetStmtAttrW(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)size, 0);
  }
  /* (NEXT goes on from the rows the last fetch gave, whatever the size.) */
  SQLULEN asked = 0;
  SQLGetStmtAttrW(st, SQL_ATTR_ROW_ARRAY_SIZE, &asked, 0, NULL);
  const int size = (int)asked;

  static char want[8192], got[65536];
  want[0] = got[0] = 0;
  int wantRc, start = 0, where = posAt;
  if (orientation == SQL_FETCH_BOOKMARK && bookmarkRow == 0) {
    wantRc = SQL_ERROR;
    snprintf(want, sizeof want, "-1 HY111");
  } else {
    const int rc = model_target(m, orientation, offset, bookmarkRow, size, &start, &where);
    wantRc = rc == 100 ? SQL_NO_DATA : rc == 1 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    size_t o = (size_t)snprintf(want, sizeof want, "%d", wantRc);
    if (where == posAt)
      for (int r = 0; r < size; ++r) {
        const int row = start + r;
        if (row <= m->Count)
          o += (size_t)snprintf(want + o, sizeof want - o, " %d=%d", m->Id[row - 1], m->V[row - 1]);
        else
          o += (size_t)snprintf(want + o, sizeof want - o, " -");
      }
  }
  for (int r = 0; r < kMaxRowset; ++r) g_ids[r] = g_vs[r] = -7;
  g_fetched = 999;
  SQLRETURN rc = SQLFetchScroll(st, orientation, offset);
  if (g_trace) printf("      %s: fetch %d/%d size %d -> %s\n", what, (int)orientation, (int)offset, size, want);
  size_t o = (size_t)snprintf(got, sizeof got, "%d", (int)rc);
  if (rc == SQL_ERROR) {
    char state[8];
    first_state(st, state);
    snprintf(got + o, sizeof got - o, " %s", state);
  } else if (rc != SQL_NO_DATA) {
    for (int r = 0; r < size; ++r) {
      if ((SQLULEN)r < g_fetched && g_status[r] == SQL_ROW_SUCCESS) {
        o += (size_t)snprintf(got + o, sizeof got - o, " %d=%d", (int)g_ids[r], (int)g_vs[r]);
        if (!slot_texts_right(r))
          o += (size_t)snprintf(got + o, sizeof got - o, "(texts %ld '%s' %ld '%s')", (long)g_sLen[r], g_ss[r],
                                (long)g_tLen[r], g_ts[r]);
      }
      else if (g_status[r] == SQL_ROW_NOROW)
        o += (size_t)snprintf(got + o, sizeof got - o, " -");
      else
        o += (size_t)snprintf(got + o, sizeof got - o, " status%d", (int)g_status[r]);
    }
  }
  if (strcmp(want, got) != 0) {
    CHECK(0, "%s: fetch %d/%d (bookmark of %d) gave \"%s\", the model \"%s\"", what, (int)orientation, (int)offset,
          bookmarkId, got, want);
    return 0;
  }
  if (rc == SQL_ERROR) return 2;  /* nothing moved; the buffers hold no rowset */
  m->Added = 0;
  m->Where = where;
  m->Start = start;
  m->RowsetSize = size;
  m->SlotCount = 0;
  for (int r = 0; r < kMaxRowset; ++r) m->Slot[r] = 0;
  if (where == posAt) {
    for (int r = 0; r < size && start + r <= m->Count; ++r) {
      m->Slot[r] = m->Id[start + r - 1];
      m->Bookmark[m->Slot[r]] = bookmarks[r];
      ++m->SlotCount;
    }
  }
  return 1;
}

/* The row numbers of the rowset (each row made current with SQL_POSITION)
   and the cursor's row count agree with the model. */
static int check_numbers(SQLHSTMT st, const TModel* m, const char* what) {
  char want[64], got[64];
  const int k = (int)next_random((unsigned)m->SlotCount);
  SQLULEN number = 0;
  SQLRETURN r = SQLSetPos(st, (SQLSETPOSIROW)(k + 1), SQL_POSITION, SQL_LOCK_NO_CHANGE);
  if (SQL_SUCCEEDED(r)) r = SQLGetStmtAttrW(st, SQL_ATTR_ROW_NUMBER, &number, 0, NULL);
  snprintf(want, sizeof want, "row %d is %d", k + 1, m->Start + k);
  snprintf(got, sizeof got, "row %d is %ld (%d)", k + 1, (long)number, (int)r);
  if (r == SQL_SUCCESS) snprintf(got, sizeof got, "row %d is %ld", k + 1, (long)number);
  CHECK(strcmp(got, want) == 0, "%s: SQL_ATTR_ROW_NUMBER: %s, the model: %s", what, got, want);
  /* (A driver manager that answers the field itself is not asked.) */
  SQLLEN count = -7;
  r = SQLGetDiagFieldW(SQL_HANDLE_STMT, st, 0, SQL_DIAG_CURSOR_ROW_COUNT, &count, 0, NULL);
  if (r == SQL_SUCCESS && count != -7)
    CHECK(count == m->Count, "%s: the cursor's row count is %ld, the model's %d", what, (long)count, m->Count);
  return strcmp(got, want) == 0;
}

/* rows rows (ids 1..rows); the first quiet fetches have no positioned
   operation, the updates after them positioned updates only, the deletes
   after those positioned updates and deletes, and the row numbers of all
   of those are checked. Without bookmarks on a static cursor the rows stay
   as the server sent them, rows added are kept after them, and the row
   numbers are checked at every step. */
static void random_sequence(SQLULEN cursor, unsigned seed, int steps, int rows, int quiet, int updates,
                            int deletes) {
  TModel* m = &g_model;
  memset(m, 0, sizeof *m);
  g_seed = seed;
  fill_ids(rows);
  /* The model: the rows as a forward-only cursor reads them. */
  SQLHSTMT fo = new_stmt();
  SQLRETURN r = exec_on(fo, "SELECT id, v FROM dm_scr_@ ORDER BY id");
  CHECK(SQL_SUCCEEDED(r), "forward-only read: %d", (int)r);
  SQLINTEGER id = 0, v = 0;
  SQLLEN len = 0;
  SQLBindCol(fo, 1, SQL_C_SLONG, &id, 0, &len);
  SQLBindCol(fo, 2, SQL_C_SLONG, &v, 0, &len);
  while (SQLFetch(fo) == SQL_SUCCESS && m->Count < kModelMax) {
    m->Id[m->Count] = (int)id;
    m->V[m->Count++] = (int)v;
  }
  SQLFreeHandle(SQL_HANDLE_STMT, fo);
  CHECK(m->Count == rows, "the forward-only read gave %d rows", m->Count);

  static SQLLEN bookmarks[kMaxRowset], bookmarkLen[kMaxRowset];
  static SQLLEN fetchBookmark = 0;
  for (int i = 0; i < kMaxRowset; ++i) bookmarks[i] = 0;
  m->RowsetSize = 3;
  SQLHSTMT st = open_scroll(cursor, 3, g_noBookmarks ? NULL : bookmarks, bookmarkLen);
  SQLSetStmtAttrW(st, SQL_ATTR_FETCH_BOOKMARK_PTR, &fetchBookmark, 0);
  char what[64];
  int nextId = rows < 1000 ? 1000 : 3000, operations = 0;
  const int failures = g_failures;
  for (int step = 0; step < steps; ++step) {
    snprintf(what, sizeof what, "%s seed %u step %d", cursor == SQL_CURSOR_STATIC ? "static" : "keyset", seed, step);
    const int fetched = random_fetch(st, m, what, bookmarks, &fetchBookmark);
    if (!fetched) break;
    if (fetched == 2 || m->SlotCount == 0) continue;
    /* (Over stored rows the rows added after them are numbered and counted
       too.) */
    if ((step < quiet + updates + deletes || g_noBookmarks) && !check_numbers(st, m, what)) break;
    if (step < quiet) continue;
    /* Up to two positioned operations on the rowset; an added row comes
       last (the buffers then hold its values). */
    const int ops = (int)next_random(5) < 2 ? 1 + (int)next_random(2) : 0;
    for (int k = 0; k < ops; ++k) {
      const unsigned pick = step < quiet + updates             ? 9
                            : step < quiet + updates + deletes ? 2 + next_random(8)
                                                               : next_random(10);
      int live[kMaxRowset], nlive = 0;
      for (int s = 0; s < m->SlotCount; ++s)
        if (m->Slot[s]) live[nlive++] = s;
      if (pick < 2 && k == ops - 1) {
        /* SQL_ADD of one row from slot 1's buffers: in a row array of one
           row, or in one of the fetch's size whose other rows the row
           operation array leaves out. */
        const SQLULEN size = (SQLULEN)m->RowsetSize;
        const int keepSize = next_random(2) == 0;
        static SQLUSMALLINT rowOps[kMaxRowset];
        for (int i = 0; i < kMaxRowset; ++i) rowOps[i] = i == 0 ? SQL_ROW_PROCEED : SQL_ROW_IGNORE;
        if (keepSize)
          SQLSetStmtAttrW(st, SQL_ATTR_ROW_OPERATION_PTR, rowOps, 0);
        else
          SQLSetStmtAttrW(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0);
        set_slot(0, nextId, nextId % 97);
        r = SQLBulkOperations(st, SQL_ADD);
        if (g_trace) printf("      add %d%s\n", nextId, keepSize ? " (other rows ignored)" : "");
        if (keepSize)
          SQLSetStmtAttrW(st, SQL_ATTR_ROW_OPERATION_PTR, NULL, 0);
        else
          SQLSetStmtAttrW(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)size, 0);
        CHECK(r == SQL_SUCCESS, "%s: SQL_ADD of %d: %d", what, nextId, (int)r);
        if (r != SQL_SUCCESS) break;
        m->Id[m->Count] = nextId;
        m->V[m->Count++] = nextId % 97;
        m->Added = 1;
        ++nextId;
        ++operations;
      } else if (nlive > 0 && pick < 5) {
        const int s = live[next_random((unsigned)nlive)];
        /* Half the deleted rows are updated first (the changed row kept
           apart from the stored ones goes with the delete). */
        if (next_random(2)) {
          set_slot(s, m->Slot[s], 500 + (int)next_random(400));
          r = SQLSetPos(st, (SQLSETPOSIROW)(s + 1), SQL_UPDATE, SQL_LOCK_NO_CHANGE);
          if (g_trace) printf("      update slot %d (%d) to %d\n", s + 1, m->Slot[s], (int)g_vs[s]);
          CHECK(r == SQL_SUCCESS, "%s: update of slot %d before its delete: %d", what, s + 1, (int)r);
          if (r != SQL_SUCCESS) break;
          ++operations;
        }
        r = SQLSetPos(st, (SQLSETPOSIROW)(s + 1), SQL_DELETE, SQL_LOCK_NO_CHANGE);
        if (g_trace) printf("      delete slot %d (%d)\n", s + 1, m->Slot[s]);
        CHECK(r == SQL_SUCCESS, "%s: delete of slot %d: %d", what, s + 1, (int)r);
        if (r != SQL_SUCCESS) break;
        const int row = model_row_of(m, m->Slot[s]);
        m->Deleted[m->Slot[s]] = 1;
        memmove(&m->Id[row - 1], &m->Id[row], sizeof(int) * (size_t)(m->Count - row));
        memmove(&m->V[row - 1], &m->V[row], sizeof(int) * (size_t)(m->Count - row));
        --m->Count;
        m->Slot[s] = 0;
        ++operations;
        /* Every row of the rowset gone at the end of the rows: after it. */
        int left = 0;
        for (int i = 0; i < m->SlotCount; ++i) left += m->Slot[i] != 0;
        if (left == 0 && m->Start > m->Count) m->Where = posAfter;
      } else if (nlive > 0) {
        const int s = live[next_random((unsigned)nlive)];
        const int value = 500 + (int)next_random(400);
        set_slot(s, m->Slot[s], value);
        r = SQLSetPos(st, (SQLSETPOSIROW)(s + 1), SQL_UPDATE, SQL_LOCK_NO_CHANGE);
        if (g_trace) printf("      update slot %d (%d) to %d\n", s + 1, m->Slot[s], value);
        CHECK(r == SQL_SUCCESS, "%s: update of slot %d: %d", what, s + 1, (int)r);
        if (r != SQL_SUCCESS) break;
        m->V[model_row_of(m, m->Slot[s]) - 1] = value;
        ++operations;
      }
    }
    if (g_failures != failures) break;
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  /* The server holds what the model holds: every row (a larger table by
     its count and sums, weighted by id). */
  char want[8192] = "", got[8192] = "";
  if (rows > 60) {
    long long ids = 0, vs = 0, weighted = 0;
    for (int i = 0; i < m->Count; ++i) {
      ids += m->Id[i];
      vs += m->V[i];
      weighted += (long long)m->Id[i] * m->V[i];
    }
    snprintf(want, sizeof want, "%d:%lld:%lld:%lld", m->Count, ids, vs, weighted);
    query_text("SELECT CONCAT_WS(':', COUNT(*), SUM(id), SUM(v), SUM(id * v)) FROM dm_scr_@", got, sizeof got);
  } else {
    int order[kModelMax];
    for (int i = 0; i < m->Count; ++i) order[i] = i;
    for (int i = 1; i < m->Count; ++i)
      for (int j = i; j > 0 && m->Id[order[j - 1]] > m->Id[order[j]]; --j) {
        const int t = order[j];
        order[j] = order[j - 1];
        order[j - 1] = t;
      }
    for (int i = 0; i < m->Count; ++i) {
      size_t o = strlen(want);
      snprintf(want + o, sizeof want - o, "%s%d=%d", i ? "," : "", m->Id[order[i]], m->V[order[i]]);
    }
    run_sql("SET SESSION group_concat_max_len = 65536");
    query_text("SELECT IFNULL(GROUP_CONCAT(CONCAT(id, '=', v) ORDER BY id), '') FROM dm_scr_@", got, sizeof got);
  }
  CHECK(strcmp(got, want) == 0, "%s seed %u: the table holds %s, the model %s", what, seed, got, want);
  query_text("SELECT COUNT(*) FROM dm_scr_@ WHERE NOT (s <=> CONCAT('s', v) AND t <=> CONCAT('text of row ', id))", got,
             sizeof got);
  CHECK(strcmp(got, "0") == 0, "%s seed %u: %s rows of the table hold other texts", what, seed, got);
  printf("    %s%s seed %u: %d steps, %d positioned operations, %d rows at the end\n",
         cursor == SQL_CURSOR_STATIC ? "static" : "keyset", g_prepared ? " prepared" : "", seed, steps, operations,
         m->Count);
}

static const char* kTables[] = {"dm_scr_@", "dm_scr_log_@", "dm_scr_long_@"};

static void drop_all(void) {
  char sql[128];
  for (size_t i = 0; i < sizeof kTables / sizeof kTables[0]; ++i) {
    snprintf(sql, sizeof sql, "DROP TABLE IF EXISTS %s", kTables[i]);
    run_sql(sql);
  }
  run_sql("DROP PROCEDURE IF EXISTS dm_scr_p_@");
}

int main(int argc, char** argv) {
  /* Allocations of 64 KiB and more are mapped apart and unmapped when
     freed, so that what is resident is what is held (the memory case). */
  mallopt(M_MMAP_THRESHOLD, 64 * 1024);
  const int started = tagged_connect(argc, argv, "dm_scroll", &g_env);
  if (started != 0) return started;
  drop_all();
  run_sql("CREATE TABLE dm_scr_@ (id INT PRIMARY KEY, v INT, t TEXT, b BLOB, s VARCHAR(40))");
  run_sql("CREATE TABLE dm_scr_log_@ (k INT)");
  run_sql("CREATE TABLE dm_scr_long_@ (id INT PRIMARY KEY, v INT, b LONGBLOB, t LONGTEXT CHARACTER SET utf8mb4)");
  run_sql("INSERT INTO dm_scr_long_@ VALUES (1, 10, 'a', 'b'), (2, 20, '', ''), (3, 30, 'c', 'd')");
  run_sql("CREATE PROCEDURE dm_scr_p_@() BEGIN SELECT id FROM dm_scr_@ ORDER BY id; SELECT 1; END");
  printf("the rowset after a positioned delete:\n");
  case_delete_keeps_place();
  printf("a statement beside a batch with results left:\n");
  case_batch_beside();
  printf("empty long values after a positioned update:\n");
  case_empty_long_values();
  printf("an ODBC 2 application's fetch by bookmark:\n");
  case_odbc2_bookmark(argv[1]);
  printf("rows added to a static cursor over stored rows:\n");
  case_added_after_stored();
  printf("a row updated and then deleted over more rows than a block:\n");
  case_update_then_delete();
  printf("long values read again on a static cursor:\n");
  case_long_values();
  printf("the memory of a long value on a static cursor:\n");
  case_long_value_memory(argv[1]);
  printf("random scroll sequences:\n");
  g_trace = getenv("DM_SCROLL_TRACE") != NULL;
  static const unsigned kSeeds[] = {1, 2, 3};
  for (size_t i = 0; i < sizeof kSeeds / sizeof kSeeds[0]; ++i) {
    random_sequence(SQL_CURSOR_STATIC, kSeeds[i], 300, 60, 0, 0, 0);
    random_sequence(SQL_CURSOR_KEYSET_DRIVEN, kSeeds[i] + 100, 300, 60, 0, 0, 0);
  }
  printf("random scroll sequences over stored rows:\n");
  g_noBookmarks = 1;
  for (size_t i = 0; i < sizeof kSeeds / sizeof kSeeds[0]; ++i)
    for (g_prepared = 0; g_prepared < 2; ++g_prepared) random_sequence(SQL_CURSOR_STATIC, kSeeds[i] + 200, 400, 1500, 120, 100, 100);
  g_noBookmarks = g_prepared = 0;
  drop_all();
  SQLDisconnect(g_dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, g_dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, g_env);
  if (g_failures) fprintf(stderr, "%d failure(s)\n", g_failures);
  return g_failures ? 1 : 0;
}
