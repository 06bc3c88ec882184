/* Parameter arrays through a driver manager (unixODBC or iODBC, chosen at
   link time) against the harness's MariaDB: arrays of 1,000 sets of an
   INSERT and of an UPDATE, bound column-wise and row-wise, with a set that
   violates a key, with sets the operation array excludes, and values
   supplied at execution inside an array. Each case checks what the server
   stored (a second query), the status of every set, the sets processed,
   the failing set's diagnostic and its row number, and how many statements
   the server counted (an array runs as few statements, not one a set, and
   asks for its table's engine once for the execute).
   A rowset of 1,000 rows added with SQLBulkOperations(SQL_ADD), row 501
   violating a key, goes the same way: few statements, each row with its
   own status, the rows after the failing one still added. SQLCancel from
   another thread stops an array of 200,000 sets part way (HY008), each set's
   status true to what the server stored.
   Arrays that must not run a set twice nor wait twice, each on a connection
   of its own, what the server holds counted over another: a temporary
   MyISAM table over an InnoDB one, a table whose trigger logs into MyISAM,
   a lock wait time-out and a query time-out under a lock another
   connection holds, a MyISAM table of another database named `db . t`
   beside an InnoDB table named db, 78 MB of values against max_allowed_packet, an UPDATE
   array in big5 with a character big5 lacks; and the executions after an
   array on the same statement place their own values, and a prepared UPDATE
   and DELETE array executed again with fewer sets run each set once with
   its own values. SQL_ADD under a lock
   wait time-out and a query time-out ends at once (no retry in halves).
   SQLCancel at random moments under 1,000-set DELETE and UPDATE arrays (20
   rounds, the table read over another connection): no set reported a
   success that was not done, none reported unused that was, no call of
   10 s or more (a server that leaves the rest unanswered after a cancel
   costs the connection after a few seconds, 08S01).
   A SELECT and a CALL of a procedure that selects, with arrays of up to
   five sets (forward-only, static and keyset; through SQLExecDirect and
   SQLPrepare/SQLExecute; row-wise and column-wise), give one result per set
   through SQLMoreResults, every set's rows checked by value, a set whose
   value fails conversion passed over with its own row number, an excluded
   set passed over, and closing part way leaving the statement and the
   connection usable.
   An UPDATE array of every C type whose values go into the statements'
   text straight from the buffers (integers, a double, decimal and text as
   SQL_C_CHAR, time stamps), with NULLs, an excluded set and
   NO_BACKSLASH_ESCAPES, executed again with other values in the same
   buffers, and sets whose values fail their conversion: statuses,
   diagnostics and the rows stored, value by value; and wide text
   (SQL_C_WCHAR) the same way.
   One value stored three ways (an UPDATE array, an INSERT array, one
   execution) must store the same, and what is wanted: doubles' shortest
   digits, time stamp fields and fractions, gbk and sjis text whose
   characters end in 0x5C and bytes with a lone lead byte (also under
   NO_BACKSLASH_ESCAPES), NaN and the infinities as text, and number text
   beyond a declared signed type.
   Arrays bound column-wise as SQL_C_DEFAULT with a BufferLength of 0 store
   each set's own values.
   Usage: dm_arrays <connection string with database> <tag>
   The tables carry the tag, so that runs through both managers do not
   collide. */
#include <pthread.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "dm_tagged.h"

enum { SETS = 1000 };

typedef struct {
  const char* what;
  int rowwise;
  int update;       /* UPDATE ... WHERE id = ? instead of INSERT */
  int bad;          /* the set (1-based) that violates a key; 0 none */
  int ignore_every; /* sets k with k % ignore_every == 2 are SQL_PARAM_IGNORE */
  int too_long;     /* the bad set's text is longer than its column size instead */
  int myisam;       /* a table without transactions: a failed multi-row INSERT keeps
                       the rows before the failing one, so the sets go one by one */
} array_case;

static const array_case array_cases[] = {
    {"INSERT column-wise", 0, 0, 0, 0, 0, 0},
    {"INSERT row-wise", 1, 0, 0, 0, 0, 0},
    {"INSERT column-wise, set 501 violates the key", 0, 0, 501, 0, 0, 0},
    {"INSERT row-wise, set 501 violates the key", 1, 0, 501, 0, 0, 0},
    {"INSERT, every third set excluded", 0, 0, 0, 3, 0, 0},
    {"INSERT, every third set excluded, set 501 violates", 1, 0, 501, 3, 0, 0},
    {"INSERT, set 501's text too long for its column", 0, 0, 501, 0, 1, 0},
    {"INSERT into MyISAM, set 501 violates the key", 0, 0, 501, 0, 0, 1},
    {"UPDATE column-wise", 0, 1, 0, 0, 0, 0},
    {"UPDATE row-wise, set 501 violates a key", 1, 1, 501, 0, 0, 0},
    {"UPDATE column-wise, set 501 violates, every third excluded", 0, 1, 501, 3, 0, 0},
    {"UPDATE, set 501's text too long for its column", 1, 1, 501, 0, 1, 0},
};

typedef struct {
  SQLINTEGER id;
  SQLLEN id_ind;
  SQLCHAR v[24];
  SQLLEN v_len;
  SQLINTEGER n;
  SQLLEN n_ind;
} set_row;

static long status_value(const char* name) {
  char sql[256], out[64];
  snprintf(sql, sizeof sql,
           "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = '%s'", name);
  query_text(sql, out, sizeof out);
  return atol(out);
}

static long query_long(const char* sql) {
  char out[64];
  query_text(sql, out, sizeof out);
  return strcmp(out, "NULL") == 0 ? 0 : atol(out);
}

static int excluded(const array_case* c, int k) { return c->ignore_every && k % c->ignore_every == 2; }

static void run_array_case(const array_case* c) {
  static set_row rows[SETS];
  static SQLINTEGER ids[SETS], ns[SETS];
  static SQLCHAR vs[SETS][24];
  static SQLLEN id_ind[SETS], v_len[SETS], n_ind[SETS];
  static SQLUSMALLINT status[SETS], ops[SETS];
  SQLULEN processed = 0;
  const char* counter = c->update ? "COM_UPDATE" : "COM_INSERT";

  run_sql("DROP TABLE IF EXISTS dm_arrays_@");
  run_sql(c->myisam ? "CREATE TABLE dm_arrays_@ (id INT PRIMARY KEY, v VARCHAR(20), n INT, UNIQUE KEY (n)) ENGINE=MyISAM"
                    : "CREATE TABLE dm_arrays_@ (id INT PRIMARY KEY, v VARCHAR(20), n INT, UNIQUE KEY (n)) ENGINE=InnoDB");
  if (c->update) run_sql("INSERT INTO dm_arrays_@ SELECT seq, 'x', seq FROM seq_1_to_1000");

  for (int i = 0; i < SETS; ++i) {
    const int k = i + 1;
    /* INSERT: id k, 'v<k>', 2k; the bad set repeats id 1. UPDATE: row k
       gets n = -k and 'u<k>'; the bad set takes n = -1 again. */
    int id = k, n = c->update ? -k : 2 * k;
    if (k == c->bad && c->too_long) {
      /* below */
    } else if (k == c->bad) {
      if (c->update)
        n = -1;
      else
        id = 1;
    }
    char v[24];
    snprintf(v, sizeof v, "%c%d", c->update ? 'u' : 'v', k);
    if (k == c->bad && c->too_long) snprintf(v, sizeof v, "%s", "twenty-one characters");
    ids[i] = rows[i].id = id;
    ns[i] = rows[i].n = n;
    snprintf((char*)vs[i], sizeof vs[i], "%s", v);
    snprintf((char*)rows[i].v, sizeof rows[i].v, "%s", v);
    id_ind[i] = rows[i].id_ind = 0;
    n_ind[i] = rows[i].n_ind = 0;
    v_len[i] = rows[i].v_len = (SQLLEN)strlen(v);
    ops[i] = excluded(c, k) ? SQL_PARAM_IGNORE : SQL_PARAM_PROCEED;
    status[i] = 99;
  }

  SQLHSTMT st = new_stmt();
  SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(SQLULEN)SETS, 0);
  SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
  SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
  if (c->ignore_every) SQLSetStmtAttr(st, SQL_ATTR_PARAM_OPERATION_PTR, ops, 0);
  /* The markers: INSERT (id, v, n); UPDATE SET n, v WHERE id. */
  const int id_no = c->update ? 3 : 1, n_no = c->update ? 1 : 3;
  if (c->rowwise) {
    SQLSetStmtAttr(st, SQL_ATTR_PARAM_BIND_TYPE, (SQLPOINTER)(SQLULEN)sizeof(set_row), 0);
    SQLBindParameter(st, (SQLUSMALLINT)id_no, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &rows[0].id, 0,
                     &rows[0].id_ind);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, rows[0].v, sizeof rows[0].v,
                     &rows[0].v_len);
    SQLBindParameter(st, (SQLUSMALLINT)n_no, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &rows[0].n, 0,
                     &rows[0].n_ind);
  } else {
    SQLBindParameter(st, (SQLUSMALLINT)id_no, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids, 0, id_ind);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, vs, sizeof vs[0], v_len);
    SQLBindParameter(st, (SQLUSMALLINT)n_no, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ns, 0, n_ind);
  }
  const long count_before = status_value(counter), questions_before = status_value("QUESTIONS");
  SQLRETURN r = exec_on(st, c->update ? "UPDATE dm_arrays_@ SET n = ?, v = ? WHERE id = ?"
                                      : "INSERT INTO dm_arrays_@ (id, v, n) VALUES (?, ?, ?)");
  /* Less the query that read the counter. */
  const long counted = status_value(counter) - count_before;
  const long questions = status_value("QUESTIONS") - questions_before - 1;

  char state[8] = "";
  SQLINTEGER native = 0;
  SQLLEN diag_row = 0;
  if (r != SQL_SUCCESS) {
    first_diag(st, state, &native);
    SQLGetDiagField(SQL_HANDLE_STMT, st, 1, SQL_DIAG_ROW_NUMBER, &diag_row, 0, NULL);
  }
  /* What each set should have done. */
  long want_rows = 0, want_sum = 0;
  int wrong_status = 0, first_wrong = 0;
  for (int k = 1; k <= SETS; ++k) {
    SQLUSMALLINT want = SQL_PARAM_UNUSED;
    if (!excluded(c, k) && (!c->bad || k <= c->bad)) want = k == c->bad ? SQL_PARAM_ERROR : SQL_PARAM_SUCCESS;
    if (want == SQL_PARAM_SUCCESS) {
      ++want_rows;
      want_sum += k;
    }
    if (status[k - 1] != want && !wrong_status++) first_wrong = k;
  }
  const long stored_rows = query_long(c->update ? "SELECT COUNT(*) FROM dm_arrays_@ WHERE n < 0"
                                                : "SELECT COUNT(*) FROM dm_arrays_@");
  const long right_rows = query_long(c->update
                                         ? "SELECT COUNT(*) FROM dm_arrays_@ WHERE n = -id AND v = CONCAT('u', id)"
                                         : "SELECT COUNT(*) FROM dm_arrays_@ WHERE n = 2 * id AND v = CONCAT('v', id)");
  const long stored_sum = query_long(c->update ? "SELECT SUM(id) FROM dm_arrays_@ WHERE n < 0"
                                               : "SELECT SUM(id) FROM dm_arrays_@");
  printf("  %-58s -> %d %-5s row %ld, processed %lu, %ld rows, %ld %s, %ld questions\n", c->what, (int)r, state,
         (long)diag_row, (unsigned long)processed, stored_rows, counted, counter, questions);

  CHECK(r == (c->bad ? SQL_ERROR : SQL_SUCCESS), "%s: answered %d %s", c->what, (int)r, state);
  if (c->bad) {
    if (c->too_long)
      CHECK(strcmp(state, "22001") == 0, "%s: the diagnostic is %s, not 22001", c->what, state);
    else
      CHECK(strcmp(state, "23000") == 0 && native == 1062, "%s: the diagnostic is %s %d, not 23000 1062", c->what,
            state, (int)native);
    CHECK(diag_row == c->bad, "%s: the diagnostic names row %ld, not %d", c->what, (long)diag_row, c->bad);
  }
  CHECK(processed == (SQLULEN)(c->bad ? c->bad : SETS), "%s: %lu sets processed", c->what, (unsigned long)processed);
  CHECK(!wrong_status, "%s: %d statuses wrong, the first of set %d (%d)", c->what, wrong_status, first_wrong,
        first_wrong ? (int)status[first_wrong - 1] : 0);
  CHECK(stored_rows == want_rows && right_rows == want_rows && stored_sum == want_sum,
        "%s: the server holds %ld rows (%ld right, ids summing to %ld), not %ld (%ld)", c->what, stored_rows,
        right_rows, stored_sum, want_rows, want_sum);
  /* An INSERT array is one statement; with a failing set, its batch runs
     again in halves down to that set (about two statements for each halving
     of 1,000). (An UPDATE array is one text of statements, and the server
     counts each of them.) */
  if (c->myisam) {
    CHECK(counted == c->bad, "%s: the server counted %ld INSERT statements, not one a set (%d)", c->what, counted,
          c->bad);
  } else if (!c->update) {
    const long most = c->bad && !c->too_long ? 25 : 1;
    CHECK(counted <= most, "%s: the server counted %ld INSERT statements, more than %ld", c->what, counted, most);
  } else {
    const long most = c->bad ? c->bad + 1 : SETS;
    CHECK(counted <= most, "%s: the server counted %ld UPDATE statements, more than %ld", c->what, counted, most);
  }
  /* Beside the statements and the query that read the counter: an INSERT
     asks about its table (SHOW CREATE TABLE, then its engine and triggers)
     once for the whole execute, and once more after its first failed batch
     (another session may have changed the table), whatever its retries; an
     UPDATE asks nothing. */
  const long asked = questions - counted - 1;
  /* The first batch near 64 KiB on the connection also asks for the
     server's max_allowed_packet, once. */
  static int packet_asked = 0;
  const long packet = !packet_asked && !c->update && asked == 3 ? 1 : 0;
  packet_asked |= (int)packet;
  const long checks = c->update ? 0 : c->bad && !c->myisam && !c->too_long ? 4 : 2;
  CHECK(asked - packet == checks, "%s: %ld other statements beside the array's", c->what, asked);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* The table of a prepared INSERT array is asked about (SHOW CREATE TABLE,
   its engine and triggers) at its first execution only; a statement of the
   session that may change tables (here ALTER TABLE ... ENGINE=MyISAM) has it
   asked again, and the array then goes set by set (a failed multi-row
   INSERT would keep part of its rows in MyISAM). */
static void run_check_kept(void) {
  enum { N = 10 };
  SQLINTEGER ids[N], ns[N];
  SQLCHAR vs[N][24];
  SQLLEN id_ind[N], v_len[N], n_ind[N];
  SQLUSMALLINT status[N];
  run_sql("DROP TABLE IF EXISTS dm_arrays_@");
  run_sql("CREATE TABLE dm_arrays_@ (id INT PRIMARY KEY, v VARCHAR(20), n INT, UNIQUE KEY (n)) ENGINE=InnoDB");
  SQLHSTMT st = new_stmt();
  SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(SQLULEN)N, 0);
  SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids, 0, id_ind);
  SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, vs, sizeof vs[0], v_len);
  SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ns, 0, n_ind);
  static app_char text[128];
  char sql[128];
  tagged("INSERT INTO dm_arrays_@ (id, v, n) VALUES (?, ?, ?)", sql, sizeof sql);
  to_app(sql, text);
  SQLRETURN r = SQLPrepareW(st, (SQLWCHAR*)text, SQL_NTS);
  CHECK(SQL_SUCCEEDED(r), "the INSERT was not prepared (%d)", (int)r);
  long asked_total[5] = {0}, inserts[5] = {0};
  SQLRETURN rcs[5];
  for (int run = 0; run < 5; ++run) {
    /* Runs 0-2 on InnoDB, 3-4 after the ALTER; run 4's set 5 repeats an id. */
    if (run == 3) run_sql("ALTER TABLE dm_arrays_@ ENGINE=MyISAM");
    for (int i = 0; i < N; ++i) {
      const int k = run * N + i + 1;
      ids[i] = run == 4 && i == 4 ? 1 : k;
      ns[i] = 2 * k;
      snprintf((char*)vs[i], sizeof vs[i], "v%d", k);
      id_ind[i] = n_ind[i] = 0;
      v_len[i] = (SQLLEN)strlen((char*)vs[i]);
      status[i] = 99;
    }
    const long shows = status_value("COM_SHOW_CREATE_TABLE"), before = status_value("COM_INSERT");
    rcs[run] = SQLExecute(st);
    asked_total[run] = status_value("COM_SHOW_CREATE_TABLE") - shows;
    inserts[run] = status_value("COM_INSERT") - before;
  }
  printf("  %-58s -> SHOW CREATE TABLE %ld %ld %ld, after ALTER %ld %ld; INSERTs %ld %ld %ld %ld %ld\n",
         "a prepared INSERT array executed five times", asked_total[0], asked_total[1], asked_total[2],
         asked_total[3], asked_total[4], inserts[0], inserts[1], inserts[2], inserts[3], inserts[4]);
  CHECK(rcs[0] == SQL_SUCCESS && rcs[1] == SQL_SUCCESS && rcs[2] == SQL_SUCCESS && rcs[3] == SQL_SUCCESS,
        "the executions answered %d %d %d %d", (int)rcs[0], (int)rcs[1], (int)rcs[2], (int)rcs[3]);
  CHECK(asked_total[0] == 1 && asked_total[1] == 0 && asked_total[2] == 0,
        "the table was asked about %ld, %ld, %ld times in three executions, not once", asked_total[0],
        asked_total[1], asked_total[2]);
  CHECK(asked_total[3] == 1 && asked_total[4] == 0, "after ALTER TABLE the table was asked about %ld, %ld times",
        asked_total[3], asked_total[4]);
  /* On MyISAM one statement a set (the server may count one more for the
     statement of one set prepared on it). */
  CHECK(inserts[0] == 1 && inserts[3] >= N && inserts[3] <= N + 1,
        "INSERT statements: %ld on InnoDB, %ld on MyISAM (one a set: %d)", inserts[0], inserts[3], N);
  /* The failing set 5 of run 4: sets 1-4 stored once, the rest unused. */
  CHECK(rcs[4] == SQL_ERROR && inserts[4] == 5, "the failing array answered %d after %ld INSERTs", (int)rcs[4],
        inserts[4]);
  CHECK(query_long("SELECT COUNT(*) FROM dm_arrays_@") == 4 * N + 4,
        "the server holds %ld rows, not %d", query_long("SELECT COUNT(*) FROM dm_arrays_@"), 4 * N + 4);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* A value supplied at execution inside an array: the other sets keep their
   bound values, and each piece reaches the server. */
static void run_data_at_exec(void) {
  SQLINTEGER ids[3] = {1, 2, 3};
  SQLCHAR vs[3][24] = {"v1", "", "v3"};
  SQLLEN id_ind[3] = {0, 0, 0}, v_len[3] = {2, SQL_LEN_DATA_AT_EXEC(0), 2};
  SQLUSMALLINT status[3] = {99, 99, 99};
  SQLULEN processed = 0;
  run_sql("DROP TABLE IF EXISTS dm_arrays_@");
  run_sql("CREATE TABLE dm_arrays_@ (id INT PRIMARY KEY, v VARCHAR(20), n INT, UNIQUE KEY (n)) ENGINE=InnoDB");
  SQLHSTMT st = new_stmt();
  SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(SQLULEN)3, 0);
  SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
  SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids, 0, id_ind);
  SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, vs, sizeof vs[0], v_len);
  SQLRETURN r = exec_on(st, "INSERT INTO dm_arrays_@ (id, v) VALUES (?, ?)");
  CHECK(r == SQL_NEED_DATA, "data at execution: the execute answered %d", (int)r);
  int asked = 0;
  SQLPOINTER token = NULL;
  while ((r = SQLParamData(st, &token)) == SQL_NEED_DATA) {
    ++asked;
    CHECK(token == vs[1], "data at execution: the token is not set 2's buffer");
    SQLPutData(st, (SQLPOINTER) "piece-", 6);
    SQLPutData(st, (SQLPOINTER) "two", 3);
  }
  char stored[256];
  query_text("SELECT GROUP_CONCAT(id, '=', v ORDER BY id SEPARATOR ',') FROM dm_arrays_@", stored, sizeof stored);
  printf("  %-58s -> %d, asked %d, processed %lu: %s\n", "data at execution in set 2 of 3", (int)r, asked,
         (unsigned long)processed, stored);
  CHECK(r == SQL_SUCCESS && asked == 1, "data at execution: answered %d after %d requests", (int)r, asked);
  CHECK(strcmp(stored, "1=v1,2=piece-two,3=v3") == 0, "data at execution: the server holds '%s'", stored);
  CHECK(processed == 3 && status[0] == SQL_PARAM_SUCCESS && status[1] == SQL_PARAM_SUCCESS &&
            status[2] == SQL_PARAM_SUCCESS,
        "data at execution: processed %lu, statuses %d %d %d", (unsigned long)processed, status[0], status[1],
        status[2]);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* SQLBulkOperations(SQL_ADD) of a rowset of 1,000 rows whose row 501
   repeats row 1's unique key: the rows go as few multi-row INSERTs, the
   failing one is found by running its statement again in halves, and every
   other row is added, as one by one. The rows write what one row would: a
   NULL, a double's every digit, a DECIMAL from text, and a column bound
   with SQL_COLUMN_IGNORE left to its default. Into a table without
   transactions (which keeps the rows before a failing one of a multi-row
   INSERT) the rows go one by one, with the same outcome. */
static void run_bulk_add(int myisam) {
  enum { ROWS = SETS, BAD = 501 };
  static SQLINTEGER ids[ROWS], ns[ROWS];
  static SQLCHAR vs[ROWS][24], ws[ROWS][12], cs[ROWS][16];
  static double ds[ROWS];
  static SQLLEN id_len[ROWS], v_len[ROWS], n_len[ROWS], d_len[ROWS], w_len[ROWS], c_len[ROWS];
  static SQLUSMALLINT status[ROWS];
  run_sql("DROP TABLE IF EXISTS dm_arrays_@");
  run_sql("CREATE TABLE dm_arrays_@ (id INT PRIMARY KEY, v VARCHAR(20), n INT, d DOUBLE, w VARCHAR(10) DEFAULT "
          "'dflt', c DECIMAL(12,2), UNIQUE KEY (n)) ENGINE=InnoDB");
  if (myisam) run_sql("ALTER TABLE dm_arrays_@ ENGINE=MyISAM");
  run_sql("INSERT INTO dm_arrays_@ (id, v, n, d, c) VALUES (0, 'zero', 0, 0, 0)");
  SQLHSTMT st = new_stmt();
  SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0);
  SQLSetStmtAttr(st, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_LOCK, 0);
  SQLRETURN r = exec_on(st, "SELECT id, v, n, d, w, c FROM dm_arrays_@");
  CHECK(SQL_SUCCEEDED(r), "SQL_ADD: the cursor answered %d", (int)r);
  SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)(SQLULEN)ROWS, 0);
  SQLSetStmtAttr(st, SQL_ATTR_ROW_STATUS_PTR, status, 0);
  SQLBindCol(st, 1, SQL_C_SLONG, ids, 0, id_len);
  SQLBindCol(st, 2, SQL_C_CHAR, vs, sizeof vs[0], v_len);
  SQLBindCol(st, 3, SQL_C_SLONG, ns, 0, n_len);
  SQLBindCol(st, 4, SQL_C_DOUBLE, ds, 0, d_len);
  SQLBindCol(st, 5, SQL_C_CHAR, ws, sizeof ws[0], w_len);
  SQLBindCol(st, 6, SQL_C_CHAR, cs, sizeof cs[0], c_len);
  r = SQLFetchScroll(st, SQL_FETCH_NEXT, 0);
  CHECK(SQL_SUCCEEDED(r), "SQL_ADD: the fetch answered %d", (int)r);
  for (int i = 0; i < ROWS; ++i) {
    const int k = i + 1;
    ids[i] = k;
    ns[i] = k == BAD ? 2 : 2 * k;
    snprintf((char*)vs[i], sizeof vs[i], "a%d", k);
    v_len[i] = k % 7 == 3 ? SQL_NULL_DATA : SQL_NTS;
    ds[i] = k / 7.0;
    id_len[i] = n_len[i] = d_len[i] = 0;
    snprintf((char*)ws[i], sizeof ws[i], "%s", "never");
    w_len[i] = SQL_COLUMN_IGNORE;
    snprintf((char*)cs[i], sizeof cs[i], "%d.%02d", k / 100, k % 100);
    c_len[i] = SQL_NTS;
    status[i] = 99;
  }
  const long before = status_value("COM_INSERT"), questions_before = status_value("QUESTIONS");
  r = SQLBulkOperations(st, SQL_ADD);
  const long counted = status_value("COM_INSERT") - before;
  /* Less the two queries that read the counters. */
  const long asked = status_value("QUESTIONS") - questions_before - 2 - counted;
  char state[8] = "";
  SQLINTEGER native = 0;
  SQLLEN diag_row = 0;
  first_diag(st, state, &native);
  SQLGetDiagField(SQL_HANDLE_STMT, st, 1, SQL_DIAG_ROW_NUMBER, &diag_row, 0, NULL);
  int wrong_status = 0, first_wrong = 0;
  for (int k = 1; k <= ROWS; ++k)
    if (status[k - 1] != (k == BAD ? SQL_ROW_ERROR : SQL_ROW_ADDED) && !wrong_status++) first_wrong = k;
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  const long stored = query_long("SELECT COUNT(*) FROM dm_arrays_@ WHERE id > 0");
  const long sum = query_long("SELECT SUM(id) FROM dm_arrays_@");
  const long right = query_long(
      "SELECT COUNT(*) FROM dm_arrays_@ WHERE id > 0 AND n = 2 * id AND d = id / 7e0 AND w = 'dflt' AND c = id / 100 AND "
      "IF(id % 7 = 3, v IS NULL, v = CONCAT('a', id))");
  printf("  %-58s -> %d %-5s row %ld, %ld rows (%ld right), %ld COM_INSERT, %ld other\n",
         myisam ? "SQL_ADD of 1,000 rows into MyISAM, row 501 violates the key"
                : "SQL_ADD of 1,000 rows, row 501 violates the key",
         (int)r, state, (long)diag_row, stored, right, counted, asked);
  CHECK(r == SQL_SUCCESS_WITH_INFO, "SQL_ADD: answered %d %s", (int)r, state);
  CHECK(strcmp(state, "23000") == 0 && native == 1062 && diag_row == BAD,
        "SQL_ADD: the diagnostic is %s %d of row %ld, not 23000 1062 of row %d", state, (int)native, (long)diag_row,
        BAD);
  CHECK(!wrong_status, "SQL_ADD: %d row statuses wrong, the first of row %d (%d)", wrong_status, first_wrong,
        first_wrong ? (int)status[first_wrong - 1] : 0);
  CHECK(stored == ROWS - 1 && right == ROWS - 1 && sum == (long)ROWS * (ROWS + 1) / 2 - BAD,
        "SQL_ADD: the server holds %ld rows (%ld right, ids summing to %ld), not %d", stored, right, sum, ROWS - 1);
  /* One statement for the rowset, and about two for each halving of it
     down to the failing row. */
  if (myisam)
    CHECK(counted == ROWS, "SQL_ADD into MyISAM: the server counted %ld INSERT statements, not one a row", counted);
  else
    CHECK(counted <= 25, "SQL_ADD: the server counted %ld INSERT statements, more than 25", counted);
  /* The table is asked about once for the call (SHOW CREATE TABLE, then
     its engine and triggers), its keys once (SHOW INDEX), and the added
     rows are read back by their keys in one query. */
  CHECK(asked == 4, "SQL_ADD: %ld other statements beside the INSERTs", asked);
}

/* SQLCancel from another thread while an array of 200,000 sets runs, once
   its first set is stored: INSERT sets as multi-row INSERTs of 65,535 sets,
   UPDATE sets as texts of 65,535 statements (those before the stopped one
   ran and keep their success). The execution ends with HY008 instead of
   running on to its end, every set reported a success is stored, nothing
   from the first unused set on, and the sets processed end before it. */
typedef struct {
  SQLHSTMT st;
  int cancelled;
} canceller;

static void* cancel_when_stored(void* p) {
  canceller* c = p;
  for (int i = 0; i < 20000; ++i) {
    if (query_long("SELECT COUNT(*) FROM dm_arrays_@ WHERE v = 1") > 0) {
      c->cancelled = SQLCancel(c->st) == SQL_SUCCESS;
      return NULL;
    }
    usleep(1000);
  }
  return NULL;
}

static void run_cancelled_array(SQLHENV env, const char* connstr, int update) {
  enum { N = 200000 };
  static SQLINTEGER ids[N];
  static SQLLEN ind[N];
  static SQLUSMALLINT status[N];
  static app_char text[4096];
  run_sql("DROP TABLE IF EXISTS dm_arrays_@");
  run_sql("CREATE TABLE dm_arrays_@ (id INT PRIMARY KEY, v INT NOT NULL DEFAULT 1) ENGINE=InnoDB");
  if (update) run_sql("INSERT INTO dm_arrays_@ (id, v) SELECT seq, 0 FROM seq_0_to_199999");
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  to_app(connstr, text);
  if (!SQL_SUCCEEDED(SQLDriverConnectW(dbc, NULL, (SQLWCHAR*)text, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT))) {
    CHECK(0, "cancelled array: the second connection failed");
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return;
  }
  SQLHSTMT st = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  for (int k = 0; k < N; ++k) ids[k] = k;
  SQLULEN processed = 0;
  SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(SQLULEN)N, 0);
  SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
  SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids, 0, ind);
  char sql[256];
  tagged(update ? "UPDATE dm_arrays_@ SET v = 1 WHERE id = ?" : "INSERT INTO dm_arrays_@ (id) VALUES (?)", sql,
         sizeof sql);
  to_app(sql, text);
  canceller c = {st, 0};
  pthread_t t;
  pthread_create(&t, NULL, cancel_when_stored, &c);
  const SQLRETURN r = SQLExecDirectW(st, (SQLWCHAR*)text, SQL_NTS);
  pthread_join(t, NULL);
  char state[8];
  SQLINTEGER native = 0;
  first_diag(st, state, &native);
  long success = 0, first_unused = N;
  for (long k = 0; k < N; ++k) {
    if (status[k] == SQL_PARAM_SUCCESS) ++success;
    if (status[k] == SQL_PARAM_UNUSED && first_unused == N) first_unused = k;
  }
  const long stored = query_long("SELECT COUNT(*) FROM dm_arrays_@ WHERE v = 1");
  char q[128];
  snprintf(q, sizeof q, "SELECT COUNT(*) FROM dm_arrays_@ WHERE v = 1 AND id >= %ld", first_unused);
  const long after = query_long(q);
  const char* what = update ? "UPDATE" : "INSERT";
  printf("  SQLCancel under 200,000 %s sets%-26s -> %d %s, processed %lu, %ld sets a success, %ld stored\n", what,
         "", (int)r, state, (unsigned long)processed, success, stored);
  CHECK(c.cancelled, "cancelled %s array: SQLCancel did not succeed", what);
  /* HY008; or 08S01 when the server left the rest of the answer unsent
     after the cancel (the driver waits for it a few seconds). */
  CHECK(r == SQL_ERROR && (strcmp(state, "HY008") == 0 || strcmp(state, "08S01") == 0) && first_unused < N,
        "cancelled %s array: answered %d %s, first unused set %ld", what, (int)r, state, first_unused);
  /* Sets answered after the cancel went out are in error (their outcome is
     not known): stored or not, never a success that was not stored. */
  long unknown = 0;
  for (long k = 0; k < N && k < first_unused; ++k)
    if (status[k] == SQL_PARAM_ERROR) ++unknown;
  CHECK(stored >= success && stored <= success + unknown && after == 0 && processed == (SQLULEN)first_unused,
        "cancelled %s array: %ld successes, %ld stored, %ld from the first unused set %ld on, %lu processed", what,
        success, stored, after, first_unused, (unsigned long)processed);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
}

/* ---- arrays where a batch must not run again, nor wait again ----

   Each case runs an array on a connection of its own (A) and counts what
   the server holds over the program's first connection (and, for a
   temporary table, which only its session sees, over A): the statuses, the
   sets processed, the diagnostic and its row, the statements A ran. A third
   connection holds a row lock where a case needs one. */

enum { FAULT_SETS = 25000, BLOB_SETS = 1300, BLOB_BYTES = 60000 };

typedef enum {
  K_ROWS,        /* INSERT (id, v, n): id k, 'v<k>', n k */
  K_BLOBS,       /* INSERT (id, b): id k, 60,000 bytes */
  K_WIDE_UPDATE, /* UPDATE SET v = ? WHERE id = ?: v wide text 'w<k>' */
} fault_kind;

typedef enum { BAD_NONE, BAD_DUP_ID, BAD_NEG_N, BAD_NOT_BIG5 } bad_kind;

typedef struct {
  const char* what;
  fault_kind kind;
  int sets;
  const char* extra;      /* connection options of A */
  const char* setup[4];   /* run on the first connection */
  const char* setup_a[3]; /* run on A */
  const char* holder;     /* run on a third connection, left uncommitted */
  int timeout;            /* SQL_ATTR_QUERY_TIMEOUT of A's statement */
  const char* sql;
  int bad;                /* the set (1-based) the case makes fail */
  bad_kind how;
  /* expected */
  SQLRETURN r;
  const char* state;
  int native;             /* 0: not checked */
  int error_set;          /* the set in error and the diagnostic's row; 0: none */
  int successes;          /* sets 1..successes are SQL_PARAM_SUCCESS, the rest (but error_set) unused */
  const char* count_a;    /* counted over A */
  long want_a;
  const char* count_g;    /* counted over the first connection */
  long want_g;
  const char* count_g2;
  long want_g2;
  int most_statements;    /* COM_INSERT/COM_UPDATE that A ran, at most (0: not checked) */
  int least_statements;
} fault_case;

static const fault_case fault_cases[] = {
    /* A temporary MyISAM table shadows the permanent InnoDB table: a failed
       multi-row INSERT keeps the rows before the failing one in it, so the
       sets go one by one (the engine is the temporary table's). */
    {"temporary MyISAM over InnoDB, set 600 fails a CHECK", K_ROWS, 1000, "",
     {"DROP TABLE IF EXISTS dm_arrays_@",
      "CREATE TABLE dm_arrays_@ (id INT PRIMARY KEY, v VARCHAR(20), n INT) ENGINE=InnoDB", NULL, NULL},
     {"CREATE TEMPORARY TABLE dm_arrays_@ (id INT PRIMARY KEY, v VARCHAR(20), n INT, CHECK (n > 0)) ENGINE=MyISAM",
      NULL, NULL},
     NULL, 0, "INSERT INTO dm_arrays_@ (id, v, n) VALUES (?, ?, ?)", 600, BAD_NEG_N,
     SQL_ERROR, "23000", 4025, 600, 599,
     "SELECT COUNT(*) FROM dm_arrays_@ WHERE n = id AND v = CONCAT('v', id)", 599,
     "SELECT COUNT(*) FROM dm_arrays_@", 0, NULL, 0, 600, 600},
    /* The other way round: the temporary InnoDB table takes a failed
       statement back whole, so the sets go as one INSERT. */
    {"temporary InnoDB over MyISAM, 1,000 sets as one INSERT", K_ROWS, 1000, "",
     {"DROP TABLE IF EXISTS dm_arrays_@",
      "CREATE TABLE dm_arrays_@ (id INT PRIMARY KEY, v VARCHAR(20), n INT) ENGINE=MyISAM", NULL, NULL},
     {"CREATE TEMPORARY TABLE dm_arrays_@ (id INT PRIMARY KEY, v VARCHAR(20), n INT) ENGINE=InnoDB", NULL, NULL},
     NULL, 0, "INSERT INTO dm_arrays_@ (id, v, n) VALUES (?, ?, ?)", 0, BAD_NONE, SQL_SUCCESS, "", 0, 0, 1000,
     "SELECT COUNT(*) FROM dm_arrays_@ WHERE n = id AND v = CONCAT('v', id)", 1000,
     "SELECT COUNT(*) FROM dm_arrays_@", 0, NULL, 0, 1, 1},
    /* An InnoDB table whose trigger logs into MyISAM: a failed attempt's log
       rows stay, so nothing may run twice: one log row a stored row. */
    {"InnoDB with a trigger logging into MyISAM, set 700 repeats a key", K_ROWS, 1000, "",
     {"DROP TABLE IF EXISTS dm_arrays_@", "CREATE TABLE dm_arrays_@ (id INT PRIMARY KEY, v VARCHAR(20), n INT) ENGINE=InnoDB",
      "CREATE OR REPLACE TABLE dm_arrays_log_@ (id INT) ENGINE=MyISAM",
      "CREATE TRIGGER dm_arrays_t_@ AFTER INSERT ON dm_arrays_@ FOR EACH ROW INSERT INTO dm_arrays_log_@ VALUES (NEW.id)"},
     {NULL, NULL, NULL}, NULL, 0, "INSERT INTO dm_arrays_@ (id, v, n) VALUES (?, ?, ?)", 700, BAD_DUP_ID,
     SQL_ERROR, "23000", 1062, 700, 699, NULL, 0,
     "SELECT COUNT(*) FROM dm_arrays_@ WHERE n = id AND v = CONCAT('v', id)", 699,
     "SELECT COUNT(*) FROM dm_arrays_log_@ l JOIN dm_arrays_@ t ON t.id = l.id", 699, 0, 0},
    /* A table of another database named with blanks around the dot, a
       MyISAM table, beside a table of the current database named like that
       database (InnoDB): the engine is the MyISAM table's, so the sets go
       one by one and a failed INSERT is not sent again. */
    {"db . t into MyISAM beside an InnoDB table named db, set 700 repeats a key", K_ROWS, 1000, "",
     {"CREATE DATABASE IF NOT EXISTS dm_arrays_db_@",
      "CREATE OR REPLACE TABLE dm_arrays_db_@.t (id INT PRIMARY KEY, v VARCHAR(20), n INT) ENGINE=MyISAM",
      "CREATE OR REPLACE TABLE dm_arrays_db_@ (id INT PRIMARY KEY) ENGINE=InnoDB", NULL},
     {NULL, NULL, NULL}, NULL, 0, "INSERT INTO dm_arrays_db_@ . t (id, v, n) VALUES (?, ?, ?)", 700, BAD_DUP_ID,
     SQL_ERROR, "23000", 1062, 700, 699, NULL, 0,
     "SELECT COUNT(*) FROM dm_arrays_db_@.t WHERE n = id AND v = CONCAT('v', id)", 699,
     "SELECT COUNT(*) FROM dm_arrays_db_@.t", 699, 700, 700},
    /* 25,000 sets go as a first INSERT of 21,845 sets (65,535 markers) and a
       second one, whose set 23,000 waits for a row lock another connection
       holds: the lock wait time-out (1205) ends the array at once, after one
       wait; the first INSERT's sets stay stored and successes. */
    {"lock wait time-out (1205) at set 23,000 of 25,000", K_ROWS, 25000, "",
     {"DROP TABLE IF EXISTS dm_arrays_@",
      "CREATE TABLE dm_arrays_@ (id INT PRIMARY KEY, v VARCHAR(20), n INT) ENGINE=InnoDB", NULL, NULL},
     {"SET SESSION innodb_lock_wait_timeout = 1", NULL, NULL},
     "INSERT INTO dm_arrays_@ (id) VALUES (23000)", 0, "INSERT INTO dm_arrays_@ (id, v, n) VALUES (?, ?, ?)", 0,
     BAD_NONE, SQL_ERROR, "HY000", 1205, 21846, 21845, NULL, 0,
     "SELECT COUNT(*) FROM dm_arrays_@ WHERE n = id AND v = CONCAT('v', id) AND id <= 21845", 21845,
     "SELECT COUNT(*) FROM dm_arrays_@", 21845, 2, 2},
    /* The same wait under a query time-out of 1 s: HYT00 at once, no retry. */
    {"query time-out (1 s) while set 500 waits for a lock", K_ROWS, 1000, "",
     {"DROP TABLE IF EXISTS dm_arrays_@",
      "CREATE TABLE dm_arrays_@ (id INT PRIMARY KEY, v VARCHAR(20), n INT) ENGINE=InnoDB", NULL, NULL},
     {"SET SESSION innodb_lock_wait_timeout = 30", NULL, NULL},
     "INSERT INTO dm_arrays_@ (id) VALUES (500)", 1, "INSERT INTO dm_arrays_@ (id, v, n) VALUES (?, ?, ?)", 0,
     BAD_NONE, SQL_ERROR, "HYT00", 0, 1, 0, NULL, 0, "SELECT COUNT(*) FROM dm_arrays_@", 0, NULL, 0, 1, 1},
    /* 1,300 values of 60,000 bytes (78 MB) against max_allowed_packet 64 MiB:
       the batches are cut to fit a packet. */
    {"1,300 sets of 60,000 bytes, max_allowed_packet 64 MiB", K_BLOBS, BLOB_SETS, "",
     {"DROP TABLE IF EXISTS dm_arrays_@", "CREATE TABLE dm_arrays_@ (id INT PRIMARY KEY, b LONGBLOB) ENGINE=InnoDB",
      NULL, NULL},
     {NULL, NULL, NULL}, NULL, 0, "INSERT INTO dm_arrays_@ (id, b) VALUES (?, ?)", 0, BAD_NONE, SQL_SUCCESS, "", 0,
     0, BLOB_SETS, NULL, 0, "SELECT COUNT(*) FROM dm_arrays_@ WHERE LENGTH(b) = 60000 AND ASCII(b) = 65 + id % 26",
     BLOB_SETS, "SELECT SUM(LENGTH(b)) / 1000 FROM dm_arrays_@", 78000, 20, 2},
    /* An UPDATE array in big5 whose set 4 holds a character big5 lacks: the
       sets before it run, set 4 answers 22018 for itself, set 5 is unused. */
    {"UPDATE array in big5, set 4's text not in big5", K_WIDE_UPDATE, 5, "Character Set=big5",
     {"DROP TABLE IF EXISTS dm_arrays_@", "CREATE TABLE dm_arrays_@ (id INT PRIMARY KEY, v VARCHAR(20)) ENGINE=InnoDB",
      "INSERT INTO dm_arrays_@ SELECT seq, 'x' FROM seq_1_to_5", NULL},
     {NULL, NULL, NULL}, NULL, 0, "UPDATE dm_arrays_@ SET v = ? WHERE id = ?", 4, BAD_NOT_BIG5, SQL_ERROR, "22018",
     0, 4, 3, NULL, 0, "SELECT GROUP_CONCAT(id, v ORDER BY id SEPARATOR ',') = '1w1,2w2,3w3,4x,5x' FROM dm_arrays_@",
     1, NULL, 0, 4, 3},
};

/* The first value of a query on dbc as a number (0 for NULL, -1 without a row). */
static long query_long_on(SQLHDBC dbc, const char* sql) {
  char out[64];
  query_text_on(new_stmt_on(dbc), sql, out, sizeof out);
  return strcmp(out, "none") == 0 ? -1 : strcmp(out, "NULL") == 0 ? 0 : atol(out);
}

static SQLHDBC connect_with(SQLHENV env, const char* connstr, const char* extra) {
  static app_char text[4096];
  char full[2048];
  snprintf(full, sizeof full, "%s%s%s", connstr, extra && *extra ? ";" : "", extra ? extra : "");
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  to_app(full, text);
  if (!SQL_SUCCEEDED(SQLDriverConnectW(dbc, NULL, (SQLWCHAR*)text, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT))) {
    CHECK(0, "the connection with '%s' failed", extra ? extra : "");
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return SQL_NULL_HDBC;
  }
  return dbc;
}

static void disconnect(SQLHDBC dbc) {
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
}

static void run_fault_case(SQLHENV env, const char* connstr, const fault_case* c) {
  static SQLINTEGER ids[FAULT_SETS], ns[FAULT_SETS];
  static SQLCHAR vs[FAULT_SETS][24];
  static app_char ws[FAULT_SETS][8];
  static unsigned char blobs[BLOB_SETS][BLOB_BYTES];
  static SQLLEN id_ind[FAULT_SETS], v_len[FAULT_SETS], n_ind[FAULT_SETS], b_len[FAULT_SETS];
  static SQLUSMALLINT status[FAULT_SETS];
  SQLULEN processed = 0;
  for (int i = 0; i < 4 && c->setup[i]; ++i) run_sql(c->setup[i]);
  SQLHDBC a = connect_with(env, connstr, c->extra);
  if (!a) return;
  for (int i = 0; i < 3 && c->setup_a[i]; ++i) run_sql_on(a, c->setup_a[i]);
  SQLHDBC h = SQL_NULL_HDBC;
  if (c->holder) {
    h = connect_with(env, connstr, "");
    if (!h) {
      disconnect(a);
      return;
    }
    SQLSetConnectAttr(h, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0);
    run_sql_on(h, c->holder);
  }
  for (int i = 0; i < c->sets; ++i) {
    const int k = i + 1;
    ids[i] = k;
    ns[i] = k;
    if (k == c->bad && c->how == BAD_DUP_ID) ids[i] = 1;
    if (k == c->bad && c->how == BAD_NEG_N) ns[i] = -1;
    snprintf((char*)vs[i], sizeof vs[i], "v%d", k);
    v_len[i] = SQL_NTS;
    id_ind[i] = n_ind[i] = 0;
    ws[i][0] = 'w';
    ws[i][1] = (app_char)('0' + k % 10);
    ws[i][2] = 0;
    /* U+0100: the server's big5 has no Latin letter with a macron */
    if (k == c->bad && c->how == BAD_NOT_BIG5) ws[i][1] = 0x0100;
    if (c->kind == K_BLOBS && i < BLOB_SETS) {
      memset(blobs[i], 'A' + k % 26, BLOB_BYTES);
      b_len[i] = BLOB_BYTES;
    }
    status[i] = 99;
  }
  SQLHSTMT st = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_STMT, a, &st);
  SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(SQLULEN)c->sets, 0);
  SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
  SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
  if (c->timeout) SQLSetStmtAttr(st, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)(SQLULEN)c->timeout, 0);
  switch (c->kind) {
    case K_ROWS:
      SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids, 0, id_ind);
      SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, vs, sizeof vs[0], v_len);
      SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ns, 0, n_ind);
      break;
    case K_BLOBS:
      SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids, 0, id_ind);
      SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, BLOB_BYTES, 0, blobs, BLOB_BYTES,
                       b_len);
      break;
    case K_WIDE_UPDATE:
      SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 20, 0, ws, sizeof ws[0], v_len);
      SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids, 0, id_ind);
      break;
  }
  const char* counter = c->kind == K_WIDE_UPDATE ? "COM_UPDATE" : "COM_INSERT";
  char count_sql[256];
  snprintf(count_sql, sizeof count_sql,
           "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = '%s'", counter);
  const long before = query_long_on(a, count_sql);
  const SQLRETURN r = exec_on(st, c->sql);
  const long statements = query_long_on(a, count_sql) - before;
  char state[8] = "";
  SQLINTEGER native = 0;
  SQLLEN diag_row = 0;
  if (r != SQL_SUCCESS) {
    first_diag(st, state, &native);
    SQLGetDiagField(SQL_HANDLE_STMT, st, 1, SQL_DIAG_ROW_NUMBER, &diag_row, 0, NULL);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  if (h) {
    SQLEndTran(SQL_HANDLE_DBC, h, SQL_ROLLBACK);
    disconnect(h);
  }
  int wrong_status = 0, first_wrong = 0;
  for (int k = 1; k <= c->sets; ++k) {
    const SQLUSMALLINT want = k == c->error_set ? SQL_PARAM_ERROR : k <= c->successes ? SQL_PARAM_SUCCESS
                                                                                     : SQL_PARAM_UNUSED;
    if (status[k - 1] != want && !wrong_status++) first_wrong = k;
  }
  const long got_a = c->count_a ? query_long_on(a, c->count_a) : 0;
  const long got_g = c->count_g ? query_long(c->count_g) : 0;
  const long got_g2 = c->count_g2 ? query_long(c->count_g2) : 0;
  disconnect(a);
  printf("  %-58s -> %d %-5s %d row %ld, processed %lu, counted %ld/%ld/%ld, %ld %s\n", c->what, (int)r, state,
         (int)native, (long)diag_row, (unsigned long)processed, got_a, got_g, got_g2, statements, counter);
  CHECK(r == c->r, "%s: answered %d %s", c->what, (int)r, state);
  if (c->r != SQL_SUCCESS) {
    CHECK(strcmp(state, c->state) == 0 && (!c->native || native == c->native),
          "%s: the diagnostic is %s %d, not %s %d", c->what, state, (int)native, c->state, c->native);
    CHECK(diag_row == c->error_set, "%s: the diagnostic names row %ld, not %d", c->what, (long)diag_row, c->error_set);
  }
  const int want_processed = c->error_set ? c->error_set : c->sets;
  CHECK(processed == (SQLULEN)want_processed, "%s: %lu sets processed, not %d", c->what, (unsigned long)processed,
        want_processed);
  CHECK(!wrong_status, "%s: %d statuses wrong, the first of set %d (%d)", c->what, wrong_status, first_wrong,
        first_wrong ? (int)status[first_wrong - 1] : 0);
  CHECK(got_a == c->want_a && got_g == c->want_g && got_g2 == c->want_g2,
        "%s: the server holds %ld/%ld/%ld, not %ld/%ld/%ld", c->what, got_a, got_g, got_g2, c->want_a, c->want_g,
        c->want_g2);
  if (c->most_statements)
    CHECK(statements >= c->least_statements && statements <= c->most_statements,
          "%s: A ran %ld %s statements, not %d to %d", c->what, statements, counter, c->least_statements,
          c->most_statements);
  run_sql("DROP TABLE IF EXISTS dm_arrays_log_@");
}

/* SQLBulkOperations(SQL_ADD) under an error of the session or the server,
   on a connection of its own (A) while a third connection holds row `lock`:
   the error ends the operation at once, without sending its rows again in
   halves (each attempt would wait again): SQL_ERROR with the error's own
   SQLSTATE on the first row of the failed statement, the rows of the
   statements before it SQL_ROW_ADDED and stored, the rows after it
   SQL_ROW_NOROW and never sent. */
typedef struct {
  const char* what;
  int rows;
  int lock;          /* the id the holder inserts and keeps uncommitted */
  int wait;          /* innodb_lock_wait_timeout of A */
  int timeout;       /* SQL_ATTR_QUERY_TIMEOUT of A's statement */
  const char* state; /* expected */
  int native;
  int most_inserts;  /* INSERT statements A may run */
} add_fault_case;

static const add_fault_case add_fault_cases[] = {
    /* 25,000 rows of three columns go as two or more multi-row INSERTs; the
       one that holds row 23,000 waits for its lock, once. */
    {"SQL_ADD of 25,000 rows, lock wait time-out (1205) at row 23,000", 25000, 23000, 1, 0, "HY000", 1205, 3},
    /* The query time-out (2 s) ends the wait with HYT00, the connection
       usable, instead of a lost connection after 30 s. */
    {"SQL_ADD of 1,000 rows, query time-out (2 s) at row 500", 1000, 500, 30, 2, "HYT00", 0, 1},
};

static void run_add_fault_case(SQLHENV env, const char* connstr, const add_fault_case* c) {
  enum { MOST = 25000 };
  static SQLINTEGER ids[MOST], vs[MOST], ws[MOST];
  static SQLLEN id_len[MOST], v_len[MOST], w_len[MOST];
  static SQLUSMALLINT status[MOST];
  run_sql("DROP TABLE IF EXISTS dm_arrays_@");
  run_sql("CREATE TABLE dm_arrays_@ (id INT PRIMARY KEY, v INT, w INT) ENGINE=InnoDB");
  SQLHDBC a = connect_with(env, connstr, "");
  if (!a) return;
  SQLHDBC h = connect_with(env, connstr, "");
  if (!h) {
    disconnect(a);
    return;
  }
  char sql[128];
  snprintf(sql, sizeof sql, "SET SESSION innodb_lock_wait_timeout = %d", c->wait);
  run_sql_on(a, sql);
  SQLSetConnectAttr(h, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0);
  snprintf(sql, sizeof sql, "INSERT INTO dm_arrays_@ (id) VALUES (%d)", c->lock);
  run_sql_on(h, sql);
  SQLHSTMT st = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_STMT, a, &st);
  SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0);
  SQLSetStmtAttr(st, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_LOCK, 0);
  if (c->timeout) SQLSetStmtAttr(st, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)(SQLULEN)c->timeout, 0);
  SQLRETURN r = exec_on(st, "SELECT id, v, w FROM dm_arrays_@");
  CHECK(SQL_SUCCEEDED(r), "%s: the cursor answered %d", c->what, (int)r);
  SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)(SQLULEN)c->rows, 0);
  SQLSetStmtAttr(st, SQL_ATTR_ROW_STATUS_PTR, status, 0);
  SQLBindCol(st, 1, SQL_C_SLONG, ids, 0, id_len);
  SQLBindCol(st, 2, SQL_C_SLONG, vs, 0, v_len);
  SQLBindCol(st, 3, SQL_C_SLONG, ws, 0, w_len);
  SQLFetchScroll(st, SQL_FETCH_NEXT, 0);
  for (int i = 0; i < c->rows; ++i) {
    ids[i] = vs[i] = i + 1;
    ws[i] = 7;
    id_len[i] = v_len[i] = w_len[i] = 0;
    status[i] = 99;
  }
  static const char* count_sql =
      "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = 'COM_INSERT'";
  const long before = query_long_on(a, count_sql);
  r = SQLBulkOperations(st, SQL_ADD);
  const long inserts = query_long_on(a, count_sql) - before;
  char state[8] = "";
  SQLINTEGER native = 0;
  SQLLEN diag_row = 0;
  first_diag(st, state, &native);
  SQLGetDiagField(SQL_HANDLE_STMT, st, 1, SQL_DIAG_ROW_NUMBER, &diag_row, 0, NULL);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  SQLEndTran(SQL_HANDLE_DBC, h, SQL_ROLLBACK);
  disconnect(h);
  disconnect(a);
  /* The row in error; the rows before it added, those after it not sent. */
  const long failed = diag_row;
  int wrong_status = 0, first_wrong = 0;
  for (int k = 1; k <= c->rows; ++k) {
    const SQLUSMALLINT want = k < failed ? SQL_ROW_ADDED : k == failed ? SQL_ROW_ERROR : SQL_ROW_NOROW;
    if (status[k - 1] != want && !wrong_status++) first_wrong = k;
  }
  const long stored = query_long("SELECT COUNT(*) FROM dm_arrays_@");
  const long right = query_long("SELECT COUNT(*) FROM dm_arrays_@ WHERE v = id AND w = 7");
  const long top = query_long("SELECT MAX(id) FROM dm_arrays_@");
  printf("  %-58s -> %d %-5s %d row %ld, %ld rows (%ld right), %ld COM_INSERT\n", c->what, (int)r, state, (int)native,
         (long)diag_row, stored, right, inserts);
  CHECK(r == SQL_ERROR && strcmp(state, c->state) == 0 && native == c->native,
        "%s: answered %d %s %d, not -1 %s %d", c->what, (int)r, state, (int)native, c->state, c->native);
  CHECK(failed >= 1 && failed <= c->lock, "%s: the diagnostic names row %ld", c->what, (long)diag_row);
  CHECK(!wrong_status, "%s: %d row statuses wrong, the first of row %d (%d)", c->what, wrong_status, first_wrong,
        first_wrong ? (int)status[first_wrong - 1] : 0);
  CHECK(stored == failed - 1 && right == stored && top == (stored ? stored : 0),
        "%s: the server holds %ld rows (%ld right, the last %ld), not rows 1 to %ld", c->what, stored, right, top,
        failed - 1);
  CHECK(inserts >= 1 && inserts <= c->most_inserts, "%s: A ran %ld INSERT statements, not 1 to %d", c->what, inserts,
        c->most_inserts);
}

/* SQLCancel at a random moment under 1,000-set DELETE and UPDATE arrays,
   which run as texts of statements: the server may answer the statement a
   cancel stops with OK and run the rest. Rounds alternate DELETE and UPDATE
   on a connection of their own; what each set did is read over the
   program's first connection. No set reported a success was left undone,
   no set reported unused was done, and no call (the execute, the cancel)
   takes 10 s or more. */
enum { CANCEL_SETS = 1000, CANCEL_ROUNDS = 20 };

typedef struct {
  SQLHSTMT st;
  useconds_t delay;
  double took;
} timed_cancel;

static double now_seconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void* cancel_after(void* p) {
  timed_cancel* c = p;
  usleep(c->delay);
  const double start = now_seconds();
  SQLCancel(c->st);
  c->took = now_seconds() - start;
  return NULL;
}

static void run_cancel_rounds(SQLHENV env, const char* connstr) {
  static SQLINTEGER ids[CANCEL_SETS], values[CANCEL_SETS];
  static SQLLEN ind[CANCEL_SETS];
  static SQLUSMALLINT status[CANCEL_SETS];
  static char done[CANCEL_SETS + 1];
  srand((unsigned)getpid());
  long cancelled_rounds = 0, unknown_sets = 0;
  for (int round = 0; round < CANCEL_ROUNDS; ++round) {
    const int del = round % 2 == 0;
    run_sql("DROP TABLE IF EXISTS dm_arrays_c_@");
    run_sql("CREATE TABLE dm_arrays_c_@ (id INT PRIMARY KEY, v INT NOT NULL) ENGINE=InnoDB");
    run_sql("INSERT INTO dm_arrays_c_@ SELECT seq, 0 FROM seq_1_to_1000");
    SQLHDBC dbc = connect_with(env, connstr, "");
    if (!dbc) return;
    SQLHSTMT st = new_stmt_on(dbc);
    for (int k = 0; k < CANCEL_SETS; ++k) {
      ids[k] = k + 1;
      values[k] = 1;
      ind[k] = 0;
      status[k] = 0xEEEE;
    }
    SQLULEN processed = 0;
    SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(SQLULEN)CANCEL_SETS, 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, values, 0, ind);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids, 0, ind);
    timed_cancel c = {st, (useconds_t)(rand() % 60000), 0};
    pthread_t t;
    pthread_create(&t, NULL, cancel_after, &c);
    const double start = now_seconds();
    const SQLRETURN r = exec_on(st, del ? "DELETE FROM dm_arrays_c_@ WHERE v < ? AND id = ?"
                                        : "UPDATE dm_arrays_c_@ SET v = ? WHERE id = ?");
    const double took = now_seconds() - start;
    pthread_join(t, NULL);
    char state[8], message[256] = "";
    SQLINTEGER native = 0;
    first_diag(st, state, &native);
    {
      app_char s[8], m[256];
      SQLSMALLINT len = 0;
      if (SQLGetDiagRecW(SQL_HANDLE_STMT, st, 1, (SQLWCHAR*)s, &native, (SQLWCHAR*)m, 256, &len) == SQL_SUCCESS)
        from_app(m, message, sizeof message);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    disconnect(dbc);
    /* What each set did, read over the first connection. */
    memset(done, del ? 1 : 0, sizeof done);
    SQLHSTMT q = new_stmt();
    SQLINTEGER id = 0, v = 0;
    SQLLEN id_ind = 0, v_ind = 0;
    CHECK(SQL_SUCCEEDED(exec_on(q, "SELECT id, v FROM dm_arrays_c_@")), "cancel round %d: reading the table", round);
    SQLBindCol(q, 1, SQL_C_SLONG, &id, 0, &id_ind);
    SQLBindCol(q, 2, SQL_C_SLONG, &v, 0, &v_ind);
    while (SQLFetch(q) == SQL_SUCCESS)
      if (id >= 1 && id <= CANCEL_SETS) done[id - 1] = del ? 0 : v == 1;
    SQLFreeHandle(SQL_HANDLE_STMT, q);
    long success = 0, unused = 0, failed = 0, done_count = 0, false_success = 0, unused_done = 0, other = 0;
    for (int k = 0; k < CANCEL_SETS; ++k) {
      done_count += done[k];
      switch (status[k]) {
        case SQL_PARAM_SUCCESS:
        case SQL_PARAM_SUCCESS_WITH_INFO:
          ++success;
          if (!done[k]) ++false_success;
          break;
        case SQL_PARAM_UNUSED:
          ++unused;
          if (done[k]) ++unused_done;
          break;
        case SQL_PARAM_ERROR: ++failed; break;
        default: ++other;
      }
    }
    if (r != SQL_SUCCESS) ++cancelled_rounds;
    unknown_sets += failed;
    printf("  cancel after %2d ms under 1,000 %s sets -> %d %-5s in %.2f s (cancel %.2f s): %4ld success, %4ld error, "
           "%4ld unused, %4ld done, processed %lu\n",
           (int)(c.delay / 1000), del ? "DELETE" : "UPDATE", (int)r, r == SQL_SUCCESS ? "" : state, took, c.took,
           success, failed, unused, done_count, (unsigned long)processed);
    if (r != SQL_SUCCESS) printf("    %s\n", message);
    CHECK(false_success == 0 && unused_done == 0 && other == 0,
          "cancel round %d: %ld sets reported a success not done, %ld unused sets done, %ld without a status", round,
          false_success, unused_done, other);
    CHECK(r == SQL_SUCCESS ? success == CANCEL_SETS
                           : r == SQL_ERROR && (strcmp(state, "HY008") == 0 || strcmp(state, "08S01") == 0),
          "cancel round %d: answered %d %s with %ld successes", round, (int)r, state, success);
    CHECK(took < 10.0 && c.took < 10.0, "cancel round %d: the execute took %.1f s, the cancel %.1f s", round, took,
          c.took);
  }
  printf("  %d rounds, %ld cancelled, %ld sets of unknown outcome\n", CANCEL_ROUNDS, cancelled_rounds, unknown_sets);
  run_sql("DROP TABLE IF EXISTS dm_arrays_c_@");
}

/* An UPDATE array of 2 sets, then the same text once and an INSERT on the
   same statement: each execution places its own values (the batch's marker
   places do not outlive it). */
static void run_after_batch(void) {
  SQLINTEGER as[2] = {10, 20}, ids[2] = {1, 2}, a1 = 2, id1 = 3;
  SQLLEN ind[2] = {0, 0}, ind1 = 0;
  run_sql("DROP TABLE IF EXISTS dm_arrays_@");
  run_sql("CREATE TABLE dm_arrays_@ (id INT PRIMARY KEY, a INT) ENGINE=InnoDB");
  run_sql("INSERT INTO dm_arrays_@ SELECT seq, 0 FROM seq_1_to_5");
  SQLHSTMT st = new_stmt();
  SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(SQLULEN)2, 0);
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, as, 0, ind);
  SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids, 0, ind);
  const SQLRETURN r1 = exec_on(st, "UPDATE dm_arrays_@ SET a = ? WHERE id = ?");
  SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(SQLULEN)1, 0);
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &a1, 0, &ind1);
  SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &id1, 0, &ind1);
  const SQLRETURN r2 = exec_on(st, "UPDATE dm_arrays_@ SET a = ? WHERE id = ?");
  SQLLEN count2 = -1;
  SQLRowCount(st, &count2);
  id1 = 7;
  a1 = 70;
  const SQLRETURN r3 = exec_on(st, "INSERT INTO dm_arrays_@ (a, id) VALUES (?, ?)");
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  char stored[256];
  query_text("SELECT GROUP_CONCAT(id, '=', a ORDER BY id SEPARATOR ',') FROM dm_arrays_@", stored, sizeof stored);
  printf("  %-58s -> %d %d (%ld rows) %d: %s\n", "UPDATE array of 2, the same text once, an INSERT", (int)r1, (int)r2,
         (long)count2, (int)r3, stored);
  CHECK(r1 == SQL_SUCCESS && r2 == SQL_SUCCESS && count2 == 1 && r3 == SQL_SUCCESS,
        "after a batch: answered %d, %d (%ld rows), %d", (int)r1, (int)r2, (long)count2, (int)r3);
  CHECK(strcmp(stored, "1=10,2=20,3=2,4=0,5=0,7=70") == 0, "after a batch: the server holds %s", stored);
}

/* A prepared UPDATE array executed twice, the second time with fewer sets
   and other values, then a prepared DELETE array twice, the second time over
   rows half of which the first deleted: each set runs once (triggers log
   every row changed and deleted), with its own values, and each execution
   answers for its own sets (statuses, sets processed, rows). */
static void run_arrays_again(void) {
  enum { MOST = 1000 };
  static SQLINTEGER as[MOST], ids[MOST];
  static SQLLEN ind[MOST];
  static SQLUSMALLINT status[MOST];
  static const struct {
    int del;   /* DELETE ... WHERE id = ? instead of UPDATE */
    int sets;  /* ids first .. first + sets - 1 */
    int first;
    int plus;  /* UPDATE: a = id + plus */
    long rows; /* what SQLRowCount answers */
  } runs[] = {{0, 1000, 1, 1, 1000}, {0, 600, 1, 2, 600}, {1, 300, 1, 0, 300}, {1, 200, 201, 0, 100}};
  SQLULEN processed = 0;
  run_sql("DROP TABLE IF EXISTS dm_arrays_@");
  run_sql("DROP TABLE IF EXISTS dm_arrays_log_@");
  run_sql("CREATE TABLE dm_arrays_@ (id INT PRIMARY KEY, a INT) ENGINE=InnoDB");
  run_sql("CREATE TABLE dm_arrays_log_@ (n INT AUTO_INCREMENT PRIMARY KEY, id INT) ENGINE=InnoDB");
  run_sql("CREATE TRIGGER dm_arrays_u_@ AFTER UPDATE ON dm_arrays_@ FOR EACH ROW "
          "INSERT INTO dm_arrays_log_@ (id) VALUES (NEW.id)");
  run_sql("CREATE TRIGGER dm_arrays_d_@ AFTER DELETE ON dm_arrays_@ FOR EACH ROW "
          "INSERT INTO dm_arrays_log_@ (id) VALUES (-OLD.id)");
  run_sql("INSERT INTO dm_arrays_@ SELECT seq, 0 FROM seq_1_to_1000");
  SQLHSTMT st = SQL_NULL_HSTMT;
  for (size_t i = 0; i < sizeof runs / sizeof runs[0]; ++i) {
    if (i == 0 || runs[i].del != runs[i - 1].del) {
      if (st != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, st);
      st = new_stmt();
      SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
      SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
      SQLUSMALLINT n = 1;
      if (!runs[i].del) SQLBindParameter(st, n++, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, as, 0, ind);
      SQLBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids, 0, ind);
      CHECK(SQL_SUCCEEDED(prepare_on(st, runs[i].del ? "DELETE FROM dm_arrays_@ WHERE id = ?"
                                                     : "UPDATE dm_arrays_@ SET a = ? WHERE id = ?")),
            "arrays again: prepare %d", (int)i);
    }
    for (int k = 0; k < runs[i].sets; ++k) {
      ids[k] = runs[i].first + k;
      as[k] = ids[k] + runs[i].plus;
      ind[k] = 0;
      status[k] = 99;
    }
    processed = 0;
    SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(SQLULEN)runs[i].sets, 0);
    const SQLRETURN r = SQLExecute(st);
    SQLLEN rows = -1;
    SQLRowCount(st, &rows);
    int ok = 0;
    for (int k = 0; k < runs[i].sets; ++k) ok += status[k] == SQL_PARAM_SUCCESS;
    printf("  %-58s -> %d, %lu processed, %d a success, %ld rows\n",
           i == 0 ? "UPDATE array of 1,000, again with 600; DELETE 300, 200" : "", (int)r, (unsigned long)processed, ok,
           (long)rows);
    CHECK(r == SQL_SUCCESS && processed == (SQLULEN)runs[i].sets && ok == runs[i].sets && rows == runs[i].rows,
          "arrays again, execution %d: answered %d, %lu processed, %d a success, %ld rows", (int)i + 1, (int)r,
          (unsigned long)processed, ok, (long)rows);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  /* Rows 1-600 updated twice and 601-1000 once; rows 1-400 deleted once. */
  const long updates = query_long("SELECT COUNT(*) FROM dm_arrays_log_@ WHERE id > 0");
  const long wrongUpdates = query_long("SELECT COUNT(*) FROM (SELECT id, COUNT(*) c FROM dm_arrays_log_@ WHERE id > 0 "
                                       "GROUP BY id) x WHERE c <> IF(id <= 600, 2, 1)");
  const long deletes = query_long("SELECT COUNT(*) FROM dm_arrays_log_@ WHERE id < 0");
  const long deleted = query_long("SELECT COUNT(DISTINCT id) FROM dm_arrays_log_@ WHERE id BETWEEN -400 AND -1");
  const long right = query_long("SELECT SUM(a = id + IF(id <= 600, 2, 1)) FROM dm_arrays_@ WHERE id > 400");
  const long left = query_long("SELECT COUNT(*) FROM dm_arrays_@");
  printf("  %-58s -> %ld updates (%ld ids wrong), %ld deletes of %ld ids, %ld of %ld rows right\n", "", updates,
         wrongUpdates, deletes, deleted, right, left);
  CHECK(updates == 1600 && wrongUpdates == 0 && deletes == 400 && deleted == 400 && right == 600 && left == 600,
        "arrays again: %ld updates (%ld ids wrong), %ld deletes of %ld ids, %ld of %ld rows right", updates,
        wrongUpdates, deletes, deleted, right, left);
  run_sql("DROP TABLE IF EXISTS dm_arrays_log_@");
}

/* Arrays whose markers touch an operator, a bracket or ";", with marker
   look-alikes in literals, comments and backtick names: every set is stored
   with its own values at its own markers (the batch's text finds the markers
   the statement counted, or the sets go one by one). Three sets of (a, b) =
   (k, 10k); the table's rows are read back over a second connection. */
typedef struct {
  const char* what;
  const char* setup; /* rows before the array, or NULL */
  const char* sql;   /* markers: a then b, or b then a when swapped */
  int swapped;
  const char* want; /* GROUP_CONCAT(id, '=', HEX(a), '/', HEX(b)) */
} marker_case;

static const marker_case marker_cases[] = {
    {"INSERT (?+1, ?+100)", NULL, "INSERT INTO dm_arrays_@ (id, a, b) VALUES (?+1, ?+1, ?+100)", 0,
     "2=2/6E,3=3/78,4=4/82"},
    {"INSERT (?+1, ?)", NULL, "INSERT INTO dm_arrays_@ (id, a, b) VALUES (?+1, ?, ?)", 0, "2=1/A,3=2/14,4=3/1E"},
    {"INSERT (?, ?);", NULL, "INSERT INTO dm_arrays_@ (id, a, b) VALUES (?,?,?);", 0, "1=1/A,2=2/14,3=3/1E"},
    {"INSERT with '?', a comment and `?` beside", NULL,
     "INSERT INTO dm_arrays_@ (id, `?`, a, b) VALUES (?, '?' /* ? */, ?*1, ?-0)", 0, "1=1/A,2=2/14,3=3/1E"},
    {"UPDATE SET a = ?+1, b = ?+1 WHERE id = ?", "INSERT INTO dm_arrays_@ (id) SELECT seq FROM seq_1_to_3",
     "UPDATE dm_arrays_@ SET b = ?+1, a = ?+1 WHERE id = ?", 1, "1=2/B,2=3/15,3=4/1F"},
    {"UPDATE ... WHERE id = ?;", "INSERT INTO dm_arrays_@ (id) SELECT seq FROM seq_1_to_3",
     "UPDATE dm_arrays_@ SET b = ?, a = ? WHERE id = ?;", 1, "1=1/A,2=2/14,3=3/1E"},
    {"DELETE ... WHERE id = ?-1", "INSERT INTO dm_arrays_@ (id, a, b) SELECT seq, 0, 0 FROM seq_1_to_5",
     "DELETE FROM dm_arrays_@ WHERE id = ?-1 AND ? > 0 AND ?>0", 0, "3=0/0,4=0/0,5=0/0"},
};

static void run_marker_case(SQLHDBC other, const marker_case* c) {
  SQLINTEGER ids[3] = {1, 2, 3}, as[3] = {1, 2, 3}, bs[3] = {10, 20, 30};
  SQLUSMALLINT status[3] = {99, 99, 99};
  SQLULEN processed = 0;
  run_sql("DROP TABLE IF EXISTS dm_arrays_@");
  run_sql("CREATE TABLE dm_arrays_@ (id INT PRIMARY KEY, `?` VARCHAR(4), a INT, b INT) ENGINE=InnoDB");
  if (c->setup) run_sql(c->setup);
  SQLHSTMT st = new_stmt();
  SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(SQLULEN)3, 0);
  SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
  SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
  const int update = strncmp(c->sql, "UPDATE", 6) == 0;
  /* INSERT and DELETE: id, a, b; UPDATE: b, a, id. */
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, update ? bs : ids, 0, NULL);
  SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, as, 0, NULL);
  SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, update ? ids : bs, 0, NULL);
  const SQLRETURN r = exec_on(st, c->sql);
  char state[8] = "";
  SQLINTEGER native = 0;
  if (r != SQL_SUCCESS) first_diag(st, state, &native);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  char stored[512];
  char q[256];
  tagged("SELECT GROUP_CONCAT(id, '=', IFNULL(HEX(a), '-'), '/', IFNULL(HEX(b), '-') ORDER BY id) FROM dm_arrays_@",
         q, sizeof q);
  query_text_on(new_stmt_on(other), q, stored, sizeof stored);
  printf("  %-58s -> %d %s, %lu processed, %s\n", c->what, (int)r, state, (unsigned long)processed, stored);
  CHECK(r == SQL_SUCCESS, "%s: answered %d %s %d", c->what, (int)r, state, (int)native);
  CHECK(processed == 3 && status[0] == SQL_PARAM_SUCCESS && status[1] == SQL_PARAM_SUCCESS &&
            status[2] == SQL_PARAM_SUCCESS,
        "%s: %lu processed, statuses %d %d %d", c->what, (unsigned long)processed, (int)status[0], (int)status[1],
        (int)status[2]);
  CHECK(strcmp(stored, c->want) == 0, "%s: the server holds %s, not %s", c->what, stored, c->want);
}

static void run_marker_cases(SQLHENV env, const char* connstr) {
  printf("arrays whose markers touch operators, brackets and \";\":\n");
  SQLHDBC other = connect_with(env, connstr, "");
  if (!other) return;
  for (size_t i = 0; i < sizeof marker_cases / sizeof marker_cases[0]; ++i) run_marker_case(other, &marker_cases[i]);
  disconnect(other);
}

/* A SELECT (or a CALL of a procedure that selects) with an array of
   parameter sets gives one result per set, in the sets' order, the next on
   SQLMoreResults, the last SQLMoreResults answering SQL_NO_DATA: every set's
   rows read back by value. A set whose value fails conversion ("x" for an
   INTEGER, 22018) gives no result: its error comes with the call that moves
   past it (its row number, status SQL_PARAM_ERROR) and the sets after it still
   give theirs; a set SQL_PARAM_IGNORE excludes is passed over. After each
   result the sets processed and the status of every set are checked. Closing
   part way (SQLCloseCursor, SQLFreeStmt(SQL_CLOSE), SQLCancel) drops the sets
   left: SQLMoreResults answers SQL_NO_DATA, and the statement and the
   connection run the next statements. Table rows: k 1 = a, b; 2 = c; 3 = d;
   no row for 99. */
enum { SEL_SETS = 5 };

typedef struct {
  const char* what;
  int prepare;    /* SQLPrepare and SQLExecute, else SQLExecDirect */
  SQLULEN cursor; /* SQL_ATTR_CURSOR_TYPE */
  int rowwise;
  const char* keys[SEL_SETS]; /* each set's key as text ("x" fails conversion); NULL ends */
  int ignored;                /* the set (1-based) SQL_PARAM_IGNORE excludes; 0 none */
  int close_after;            /* after the first result: 1 SQLCloseCursor, 2 SQLFreeStmt(SQL_CLOSE),
                                 3 SQLCancel; 0 reads every result */
  int call;                   /* CALL of a procedure that selects, instead of the SELECT */
} select_case;

static const select_case select_cases[] = {
    {"SELECT direct, forward-only, column-wise", 0, SQL_CURSOR_FORWARD_ONLY, 0, {"1", "99", "x", "3", "2"}, 4, 0, 0},
    {"SELECT prepared, forward-only, row-wise", 1, SQL_CURSOR_FORWARD_ONLY, 1, {"1", "99", "x", "3", "2"}, 4, 0, 0},
    {"SELECT direct, static, row-wise", 0, SQL_CURSOR_STATIC, 1, {"1", "99", "x", "3", "2"}, 4, 0, 0},
    {"SELECT prepared, static, column-wise", 1, SQL_CURSOR_STATIC, 0, {"1", "99", "x", "3", "2"}, 4, 0, 0},
    {"SELECT prepared, keyset, the first set fails", 1, SQL_CURSOR_KEYSET_DRIVEN, 0, {"x", "2", "1"}, 0, 0, 0},
    {"SELECT direct, forward-only, the last set fails", 0, SQL_CURSOR_FORWARD_ONLY, 1, {"2", "1", "x"}, 0, 0, 0},
    {"SELECT direct, forward-only, SQLCloseCursor part way", 0, SQL_CURSOR_FORWARD_ONLY, 0, {"1", "2", "3"}, 0, 1, 0},
    {"SELECT prepared, static, SQLFreeStmt(SQL_CLOSE) part way", 1, SQL_CURSOR_STATIC, 1, {"1", "2", "3"}, 0, 2, 0},
    {"SELECT prepared, forward-only, SQLCancel part way", 1, SQL_CURSOR_FORWARD_ONLY, 0, {"3", "1", "2"}, 0, 3, 0},
    {"CALL direct, forward-only", 0, SQL_CURSOR_FORWARD_ONLY, 0, {"1", "99", "x", "3", "2"}, 4, 0, 1},
    {"CALL prepared, forward-only", 1, SQL_CURSOR_FORWARD_ONLY, 1, {"1", "99", "x", "3", "2"}, 4, 0, 1},
    {"CALL prepared, static, SQLFreeStmt(SQL_CLOSE) part way", 1, SQL_CURSOR_STATIC, 0, {"1", "2", "3"}, 0, 2, 1},
};

static const char* rows_of_key(const char* k) {
  if (strcmp(k, "1") == 0) return "a,b";
  if (strcmp(k, "2") == 0) return "c";
  if (strcmp(k, "3") == 0) return "d";
  return "";
}

/* Whether the statement's diagnostics hold a record of state with that row number. */
static int has_row_diag(SQLHSTMT st, const char* state, SQLLEN row) {
  for (SQLSMALLINT i = 1; i < 20; ++i) {
    app_char s[8], msg[512];
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (SQLGetDiagRecW(SQL_HANDLE_STMT, st, i, (SQLWCHAR*)s, &native, (SQLWCHAR*)msg, 512, &len) != SQL_SUCCESS)
      return 0;
    char st8[8];
    from_app(s, st8, 8);
    SQLLEN r = -99;
    SQLGetDiagFieldW(SQL_HANDLE_STMT, st, i, SQL_DIAG_ROW_NUMBER, &r, 0, NULL);
    if (strcmp(st8, state) == 0 && r == row) return 1;
  }
  return 0;
}

/* The rows of the current result as "v1,v2" (a CALL's results without
   columns, its own status, are passed over first). */
static SQLRETURN read_rows(SQLHSTMT st, int call, char* out, size_t n) {
  out[0] = 0;
  SQLSMALLINT cols = 0;
  SQLNumResultCols(st, &cols);
  while (call && cols == 0) {
    const SQLRETURN r = SQLMoreResults(st);
    if (r != SQL_SUCCESS) return r;
    SQLNumResultCols(st, &cols);
  }
  char v[32];
  SQLLEN ind = 0;
  SQLBindCol(st, 1, SQL_C_CHAR, v, sizeof v, &ind);
  SQLRETURN r;
  while ((r = SQLFetch(st)) == SQL_SUCCESS)
    snprintf(out + strlen(out), n - strlen(out), "%s%s", out[0] ? "," : "", ind == SQL_NULL_DATA ? "NULL" : v);
  return r == SQL_NO_DATA ? SQL_SUCCESS : r;
}

static void run_select_case(const select_case* c) {
  struct {
    SQLCHAR k[8];
    SQLLEN len;
  } rows[SEL_SETS];
  SQLCHAR ks[SEL_SETS][8];
  SQLLEN lens[SEL_SETS];
  SQLUSMALLINT status[SEL_SETS], ops[SEL_SETS];
  SQLULEN processed = 99;
  int sets = 0;
  while (sets < SEL_SETS && c->keys[sets]) ++sets;
  for (int i = 0; i < sets; ++i) {
    snprintf((char*)ks[i], sizeof ks[i], "%s", c->keys[i]);
    snprintf((char*)rows[i].k, sizeof rows[i].k, "%s", c->keys[i]);
    lens[i] = rows[i].len = SQL_NTS;
    status[i] = 99;
    ops[i] = i + 1 == c->ignored ? SQL_PARAM_IGNORE : SQL_PARAM_PROCEED;
  }
  SQLHSTMT st = new_stmt();
  SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)c->cursor, 0);
  SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(SQLULEN)sets, 0);
  SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
  SQLSetStmtAttr(st, SQL_ATTR_PARAM_OPERATION_PTR, ops, 0);
  SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
  if (c->rowwise) {
    SQLSetStmtAttr(st, SQL_ATTR_PARAM_BIND_TYPE, (SQLPOINTER)(SQLULEN)sizeof rows[0], 0);
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 10, 0, rows[0].k, sizeof rows[0].k, &rows[0].len);
  } else {
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 10, 0, ks, sizeof ks[0], lens);
  }
  const char* sql = c->call ? "CALL dm_arrays_sel_@(?)" : "SELECT v FROM dm_arrays_@ WHERE k = ? ORDER BY v";
  static app_char text[256];
  char t[256];
  tagged(sql, t, sizeof t);
  to_app(t, text);
  SQLRETURN r;
  if (c->prepare) {
    r = SQLPrepareW(st, (SQLWCHAR*)text, SQL_NTS);
    CHECK(SQL_SUCCEEDED(r), "%s: not prepared (%d)", c->what, (int)r);
    r = SQLExecute(st);
  } else {
    r = SQLExecDirectW(st, (SQLWCHAR*)text, SQL_NTS);
  }
  /* What each call must give: the next set that runs, after the sets in
     error it passes over. */
  char seen[512] = "", want[512] = "";
  int next = 0, results = 0;
  for (int call = 0; call <= sets + 1; ++call) {
    const char* fn = call == 0 ? "the execution" : "SQLMoreResults";
    /* A CALL's own status (a result without columns) ends each set's
       results, an empty one's too; the call that passes over a set in error
       answers with a warning. */
    SQLSMALLINT status_cols = 0;
    while (call > 0 && c->call && r == SQL_SUCCESS && SQLNumResultCols(st, &status_cols) == SQL_SUCCESS &&
           status_cols == 0)
      r = SQLMoreResults(st);
    int bad = 0;
    while (next < sets && (next + 1 == c->ignored || strcmp(c->keys[next], "x") == 0)) {
      if (next + 1 != c->ignored) bad = next + 1;
      ++next;
    }
    if (next >= sets) {
      /* Nothing left: SQL_NO_DATA, or SQL_ERROR for a last set in error (a
         CALL's own status, a result without columns, may come first). */
      const SQLRETURN want_rc = bad ? SQL_ERROR : (call == 0 ? SQL_ERROR : SQL_NO_DATA);
      CHECK(r == want_rc, "%s: %s after the last result answered %d, not %d", c->what, fn, (int)r, (int)want_rc);
      if (bad) {
        CHECK(has_row_diag(st, "22018", bad), "%s: %s has no 22018 for set %d", c->what, fn, bad);
        r = SQLMoreResults(st);
        CHECK(r == SQL_NO_DATA, "%s: SQLMoreResults after the last set's error answered %d", c->what, (int)r);
      }
      break;
    }
    CHECK(SQL_SUCCEEDED(r), "%s: %s for set %d answered %d", c->what, fn, next + 1, (int)r);
    if (!SQL_SUCCEEDED(r)) break;
    if (bad) CHECK(has_row_diag(st, "22018", bad), "%s: %s has no 22018 for set %d", c->what, fn, bad);
    /* The count is the current result's (rows: -1), never one of the sets
       together. */
    SQLLEN count = 99;
    SQLRowCount(st, &count);
    if (!c->call) CHECK(count == -1, "%s: SQLRowCount at set %d answered %ld", c->what, next + 1, (long)count);
    char got[128];
    const SQLRETURN rr = read_rows(st, c->call, got, sizeof got);
    CHECK(rr == SQL_SUCCESS, "%s: reading set %d's rows answered %d", c->what, next + 1, (int)rr);
    snprintf(seen + strlen(seen), sizeof seen - strlen(seen), "[%s]", got);
    snprintf(want + strlen(want), sizeof want - strlen(want), "[%s]", rows_of_key(c->keys[next]));
    ++results;
    /* The sets up to this one ran (or failed, or were excluded), the
       others wait, unused. */
    int later = next + 1;
    while (later < sets && later + 1 == c->ignored) ++later;
    const SQLULEN want_processed = later < sets ? (SQLULEN)(next + 1) : (SQLULEN)sets;
    CHECK(processed == want_processed, "%s: %lu sets processed at set %d, not %lu", c->what,
          (unsigned long)processed, next + 1, (unsigned long)want_processed);
    for (int i = 0; i < sets; ++i) {
      const SQLUSMALLINT w = i > next || i + 1 == c->ignored ? SQL_PARAM_UNUSED
                             : strcmp(c->keys[i], "x") == 0  ? SQL_PARAM_ERROR
                                                             : SQL_PARAM_SUCCESS;
      CHECK(status[i] == w, "%s: at set %d set %d's status is %d, not %d", c->what, next + 1, i + 1, (int)status[i],
            (int)w);
    }
    ++next;
    if (c->close_after && results == 1) {
      r = c->close_after == 1 ? SQLCloseCursor(st) : c->close_after == 2 ? SQLFreeStmt(st, SQL_CLOSE) : SQLCancel(st);
      CHECK(r == SQL_SUCCESS, "%s: closing answered %d", c->what, (int)r);
      if (c->close_after == 3) SQLCloseCursor(st); /* a manager that still counts the cursor open */
      r = SQLMoreResults(st);
      CHECK(r == SQL_NO_DATA, "%s: SQLMoreResults after the close answered %d", c->what, (int)r);
      /* The statement runs again from its first set, and the connection
         runs another statement. */
      r = c->prepare ? SQLExecute(st) : SQLExecDirectW(st, (SQLWCHAR*)text, SQL_NTS);
      char again[128] = "";
      if (SQL_SUCCEEDED(r)) read_rows(st, c->call, again, sizeof again);
      CHECK(SQL_SUCCEEDED(r) && strcmp(again, rows_of_key(c->keys[0])) == 0,
            "%s: run again after the close: %d, rows %s", c->what, (int)r, again);
      SQLFreeStmt(st, SQL_CLOSE);
      const long count = query_long("SELECT COUNT(*) FROM dm_arrays_@");
      CHECK(count == 4, "%s: the next statement counted %ld rows", c->what, count);
      break;
    }
    r = SQLMoreResults(st);
  }
  printf("  %-58s -> %s\n", c->what, seen);
  if (!c->close_after)
    CHECK(strcmp(seen, want) == 0, "%s: the results were %s, not %s", c->what, seen, want);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* A CALL with an output parameter whose procedure selects, with an array of
   three sets: every set's rows, and every set's output value in its own row
   of the bound array once the results have ended. */
static void run_call_outputs(void) {
  SQLINTEGER ks[3] = {1, 2, 99}, ns[3] = {-7, -7, -7};
  SQLLEN kl[3] = {0, 0, 0}, nl[3] = {0, 0, 0};
  SQLHSTMT st = new_stmt();
  SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(SQLULEN)3, 0);
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ks, 0, kl);
  SQLBindParameter(st, 2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ns, 0, nl);
  SQLRETURN r = exec_on(st, "{CALL dm_arrays_out_@(?, ?)}");
  char seen[256] = "";
  for (int i = 0; i < 12 && SQL_SUCCEEDED(r); ++i) {
    char got[128];
    SQLSMALLINT cols = 0;
    SQLNumResultCols(st, &cols);
    if (cols > 0) {
      read_rows(st, 0, got, sizeof got);
      snprintf(seen + strlen(seen), sizeof seen - strlen(seen), "[%s]", got);
    }
    r = SQLMoreResults(st);
  }
  printf("  %-58s -> %s, outputs %d %d %d\n", "CALL with an output parameter, 3 sets", seen, (int)ns[0], (int)ns[1],
         (int)ns[2]);
  CHECK(r == SQL_NO_DATA && strcmp(seen, "[a,b][c][]") == 0 && ns[0] == 2 && ns[1] == 1 && ns[2] == 0,
        "CALL with an output parameter: ended %d, results %s, outputs %d %d %d (not [a,b][c][], 2 1 0)", (int)r, seen,
        (int)ns[0], (int)ns[1], (int)ns[2]);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

static void run_select_cases(void) {
  printf("SELECT and CALL with arrays, one result per set:\n");
  run_sql("DROP TABLE IF EXISTS dm_arrays_@");
  run_sql("CREATE TABLE dm_arrays_@ (k INT, v VARCHAR(10)) ENGINE=InnoDB");
  run_sql("INSERT INTO dm_arrays_@ VALUES (1, 'b'), (1, 'a'), (2, 'c'), (3, 'd')");
  run_sql("DROP PROCEDURE IF EXISTS dm_arrays_sel_@");
  run_sql("CREATE PROCEDURE dm_arrays_sel_@(IN kk INT) SELECT v FROM dm_arrays_@ WHERE k = kk ORDER BY v");
  for (size_t i = 0; i < sizeof select_cases / sizeof select_cases[0]; ++i) run_select_case(&select_cases[i]);
  run_sql("DROP PROCEDURE IF EXISTS dm_arrays_out_@");
  run_sql("CREATE PROCEDURE dm_arrays_out_@(IN kk INT, OUT n INT) BEGIN SELECT v FROM dm_arrays_@ WHERE k = kk "
          "ORDER BY v; SELECT COUNT(*) INTO n FROM dm_arrays_@ WHERE k = kk; END");
  run_call_outputs();
  run_sql("DROP PROCEDURE IF EXISTS dm_arrays_out_@");
  run_sql("DROP PROCEDURE IF EXISTS dm_arrays_sel_@");
}

/* UPDATE arrays whose values go into the statements' text as the
   application's buffers hold them at each execution: every C type the text
   takes straight (a signed and an unsigned integer, a BIGINT, a double, a
   decimal and a text as SQL_C_CHAR, a time stamp with its fraction and the
   zero date), NULL indicators, an excluded set, a text with quotes and
   backslashes (also under NO_BACKSLASH_ESCAPES), UTF-8 text, a length that
   cuts a text; then the same statement executed again with other values in
   the same buffers and fewer sets, and sets whose values fail their
   conversion (a decimal that is no number, a text beyond its column size,
   a time stamp that is no day): each case checks every set's status, the
   sets processed, the diagnostic and its row, and the rows the server
   holds, value by value. */
typedef struct {
  int id;
  char op; /* 'N': every value NULL, 'I': excluded, 'D' / 'G': the numbers' and time stamp's
              indicator SQL_DEFAULT_PARAM / SQL_COLUMN_IGNORE, else the values */
  SQLINTEGER i;
  SQLUINTEGER u;
  SQLBIGINT b;
  double d;
  const char* m;
  const char* s;
  SQLLEN s_len; /* SQL_NTS or a length */
  SQL_TIMESTAMP_STRUCT t;
} value_set;

typedef struct {
  const char* what;
  int no_backslash; /* NO_BACKSLASH_ESCAPES for the case */
  int sets;
  value_set v[4];
  const char* statuses; /* a letter a set: S success, E error, U unused (an excluded set too) */
  long processed;
  const char* diag; /* state@row of the first diagnostic, or "" */
  const char* want; /* the rows of the case's ids */
} value_case;

static const value_case value_cases[] = {
    {"every kind, NULLs, an excluded set, the zero date",
     0,
     4,
     {{1, 'V', -7, 4000000000u, -9000000000000000000LL, 0.1, "12.30", "it's \\ \"x\"", SQL_NTS,
       {2024, 2, 29, 23, 59, 58, 123456000}},
      {2, 'N', 0, 0, 0, 0, "", "", SQL_NTS, {0, 0, 0, 0, 0, 0, 0}},
      {3, 'I', 5, 5, 5, 5, "5", "five", SQL_NTS, {2005, 5, 5, 5, 5, 5, 0}},
      {4, 'V', 2147483647, 0, 1, 1e300, "-0.5", "cut here", 3, {0, 0, 0, 0, 0, 0, 0}}},
     "SSUS",
     4,
     "",
     "1:-7,4000000000,-9000000000000000000,0.1,12.30,69742773205C20227822,2024-02-29 23:59:58.123456 "
     "2:-,-,-,-,-,-,- 3:0,0,0,0,0.00,,2000-01-01 00:00:00.000000 "
     "4:2147483647,0,1,1e300,-0.50,637574,0000-00-00 00:00:00.000000"},
    {"again with other values in the same buffers, 2 sets",
     0,
     2,
     {{1, 'V', 1, 2, 3, 4.5, "6", "Gr\xC3\xBC\xC3\x9F" "e", SQL_NTS, {1999, 12, 31, 0, 0, 1, 0}},
      {2, 'V', 0, 4294967295u, 9223372036854775807LL, -2.5e-7, "9999999999.99", "", SQL_NTS,
       {1, 1, 1, 0, 0, 0, 1000}}},
     "SS",
     2,
     "",
     "1:1,2,3,4.5,6.00,4772C3BCC39F65,1999-12-31 00:00:01.000000 "
     "2:0,4294967295,9223372036854775807,-0.00000025,9999999999.99,,0001-01-01 00:00:00.000001"},
    {"NO_BACKSLASH_ESCAPES, quotes and backslashes",
     1,
     2,
     {{5, 'V', 1, 1, 1, 1, "1", "a\\'b''\\\\", SQL_NTS, {2001, 1, 1, 0, 0, 0, 0}},
      {6, 'V', 2, 2, 2, 2, "2", "\\", SQL_NTS, {2002, 2, 2, 0, 0, 0, 0}}},
     "SS",
     2,
     "",
     "5:1,1,1,1,1.00,615C276227275C5C,2001-01-01 00:00:00.000000 6:2,2,2,2,2.00,5C,2002-02-02 00:00:00.000000"},
    {"set 3's decimal is no number",
     0,
     4,
     {{7, 'V', 1, 1, 1, 1, "1", "a", SQL_NTS, {2001, 1, 1, 0, 0, 0, 0}},
      {8, 'V', 2, 2, 2, 2, "2", "b", SQL_NTS, {2002, 1, 1, 0, 0, 0, 0}},
      {9, 'V', 3, 3, 3, 3, "3x", "c", SQL_NTS, {2003, 1, 1, 0, 0, 0, 0}},
      {10, 'V', 4, 4, 4, 4, "4", "d", SQL_NTS, {2004, 1, 1, 0, 0, 0, 0}}},
     "SSEU",
     3,
     "22018@3",
     ""},
    {"set 2's text beyond its column size",
     0,
     3,
     {{11, 'V', 1, 1, 1, 1, "1", "a", SQL_NTS, {2001, 1, 1, 0, 0, 0, 0}},
      {12, 'V', 2, 2, 2, 2, "2", "twenty-one characters", SQL_NTS, {2002, 1, 1, 0, 0, 0, 0}},
      {13, 'V', 3, 3, 3, 3, "3", "c", SQL_NTS, {2003, 1, 1, 0, 0, 0, 0}}},
     "SEU",
     2,
     "22001@2",
     ""},
    {"set 2's numbers and time stamp SQL_DEFAULT_PARAM",
     0,
     3,
     {{16, 'V', 1, 1, 1, 1, "1", "a", SQL_NTS, {2001, 1, 1, 0, 0, 0, 0}},
      {17, 'D', 2, 2, 2, 2, "2", "b", SQL_NTS, {2002, 1, 1, 0, 0, 0, 0}},
      {18, 'V', 3, 3, 3, 3, "3", "c", SQL_NTS, {2003, 1, 1, 0, 0, 0, 0}}},
     "SEU",
     2,
     "07S01@2",
     ""},
    {"set 2's numbers and time stamp SQL_COLUMN_IGNORE",
     0,
     3,
     {{19, 'V', 1, 1, 1, 1, "1", "a", SQL_NTS, {2001, 1, 1, 0, 0, 0, 0}},
      {20, 'G', 2, 2, 2, 2, "2", "b", SQL_NTS, {2002, 1, 1, 0, 0, 0, 0}},
      {21, 'V', 3, 3, 3, 3, "3", "c", SQL_NTS, {2003, 1, 1, 0, 0, 0, 0}}},
     "SEU",
     2,
     "HY090@2",
     ""},
    {"set 2's time stamp is no day",
     0,
     2,
     {{14, 'V', 1, 1, 1, 1, "1", "a", SQL_NTS, {2001, 1, 1, 0, 0, 0, 0}},
      {15, 'V', 2, 2, 2, 2, "2", "b", SQL_NTS, {2001, 13, 1, 0, 0, 0, 0}}},
     "SE",
     2,
     "22007@2",
     ""},
};

static void run_value_cases(void) {
  enum { MOST = 4 };
  static SQLINTEGER ids[MOST], is[MOST];
  static SQLUINTEGER us[MOST];
  static SQLBIGINT bs[MOST];
  static double ds[MOST];
  static SQLCHAR ms[MOST][16], ss[MOST][24];
  static SQL_TIMESTAMP_STRUCT ts[MOST];
  static SQLLEN ind[MOST], m_len[MOST], s_len[MOST];
  static SQLUSMALLINT status[MOST], ops[MOST];
  SQLULEN processed = 0;
  run_sql("DROP TABLE IF EXISTS dm_arrays_v_@");
  run_sql("CREATE TABLE dm_arrays_v_@ (id INT PRIMARY KEY, i INT, u INT UNSIGNED, b BIGINT, d DOUBLE, "
          "m DECIMAL(12,2), s VARCHAR(20) CHARACTER SET utf8mb4, t DATETIME(6)) ENGINE=InnoDB");
  run_sql("INSERT INTO dm_arrays_v_@ SELECT seq, 0, 0, 0, 0, 0, '', '2000-01-01' FROM seq_1_to_24");
  SQLHSTMT st = new_stmt();
  SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
  SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
  SQLSetStmtAttr(st, SQL_ATTR_PARAM_OPERATION_PTR, ops, 0);
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, is, 0, ind);
  SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_ULONG, SQL_INTEGER, 10, 0, us, 0, ind);
  SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 19, 0, bs, 0, ind);
  SQLBindParameter(st, 4, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, ds, 0, ind);
  SQLBindParameter(st, 5, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 12, 2, ms, 16, m_len);
  SQLBindParameter(st, 6, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, ss, 24, s_len);
  SQLBindParameter(st, 7, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6, ts, 0, ind);
  SQLBindParameter(st, 8, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids, 0, NULL);
  CHECK(SQL_SUCCEEDED(prepare_on(st, "UPDATE dm_arrays_v_@ SET i = ?, u = ?, b = ?, d = ?, m = ?, s = ?, t = ? "
                                     "WHERE id = ?")),
        "values in the text: prepare");
  for (size_t c = 0; c < sizeof value_cases / sizeof value_cases[0]; ++c) {
    const value_case* vc = &value_cases[c];
    if (vc->no_backslash) run_sql("SET SESSION sql_mode = 'STRICT_TRANS_TABLES,NO_BACKSLASH_ESCAPES'");
    for (int k = 0; k < vc->sets; ++k) {
      const value_set* v = &vc->v[k];
      ids[k] = v->id;
      is[k] = v->i;
      us[k] = v->u;
      bs[k] = v->b;
      ds[k] = v->d;
      snprintf((char*)ms[k], sizeof ms[k], "%s", v->m);
      snprintf((char*)ss[k], sizeof ss[k], "%s", v->s);
      ts[k] = v->t;
      ind[k] = v->op == 'N' ? SQL_NULL_DATA : v->op == 'D' ? SQL_DEFAULT_PARAM : v->op == 'G' ? SQL_COLUMN_IGNORE : 0;
      m_len[k] = v->op == 'N' ? SQL_NULL_DATA : SQL_NTS;
      s_len[k] = v->op == 'N' ? SQL_NULL_DATA : v->s_len;
      ops[k] = v->op == 'I' ? SQL_PARAM_IGNORE : SQL_PARAM_PROCEED;
      status[k] = 99;
    }
    processed = 0;
    SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(SQLULEN)vc->sets, 0);
    const SQLRETURN r = SQLExecute(st);
    char got[8] = "", state[8] = "", diag[32] = "";
    for (int k = 0; k < vc->sets; ++k) {
      const SQLUSMALLINT s = status[k];
      got[k] = s == SQL_PARAM_SUCCESS ? 'S' : s == SQL_PARAM_ERROR ? 'E' : s == SQL_PARAM_IGNORE ? 'I'
             : s == SQL_PARAM_UNUSED ? 'U' : s == SQL_PARAM_SUCCESS_WITH_INFO ? 'W' : '?';
    }
    SQLLEN row = 0;
    SQLINTEGER native = 0;
    first_diag(st, state, &native);
    if (state[0]) {
      SQLGetDiagField(SQL_HANDLE_STMT, st, 1, SQL_DIAG_ROW_NUMBER, &row, 0, NULL);
      snprintf(diag, sizeof diag, "%s@%ld", state, (long)row);
    }
    SQLFreeStmt(st, SQL_CLOSE);
    if (vc->no_backslash) run_sql("SET SESSION sql_mode = DEFAULT");
    char sql[640], stored[1024] = "";
    snprintf(sql, sizeof sql,
             "SELECT GROUP_CONCAT(id, ':', IFNULL(i, '-'), ',', IFNULL(u, '-'), ',', IFNULL(b, '-'), ',', "
             "IFNULL(d, '-'), ',', IFNULL(m, '-'), ',', IFNULL(HEX(s), '-'), ',', IFNULL(t, '-') ORDER BY id "
             "SEPARATOR ' ') FROM dm_arrays_v_@ WHERE id BETWEEN %d AND %d",
             vc->v[0].id, vc->v[vc->sets - 1].id);
    query_text(sql, stored, sizeof stored);
    /* A case that fails part way names the rows its sets before the
       failing one stored, as the first case's values: they are checked by
       their count of changed rows. */
    char changed[64] = "";
    snprintf(sql, sizeof sql, "SELECT COUNT(*) FROM dm_arrays_v_@ WHERE id BETWEEN %d AND %d AND i <> 0",
             vc->v[0].id, vc->v[vc->sets - 1].id);
    query_text(sql, changed, sizeof changed);
    printf("  %-58s -> %d, %s, %lu processed, %s, %s rows changed\n    %s\n", vc->what, (int)r, got,
           (unsigned long)processed, diag[0] ? diag : "no diagnostic", changed, stored);
    int before_failure = 0;
    for (int k = 0; k < vc->sets; ++k) before_failure += got[k] == 'S';
    CHECK(strcmp(got, vc->statuses) == 0 && processed == (SQLULEN)vc->processed && strcmp(diag, vc->diag) == 0 &&
              (vc->want[0] ? strcmp(stored, vc->want) == 0 : atol(changed) == before_failure),
          "values in the text, %s: answered %d, statuses %s, %lu processed, %s, rows %s", vc->what, (int)r, got,
          (unsigned long)processed, diag, stored);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  run_sql("DROP TABLE IF EXISTS dm_arrays_v_@");
}

/* The same for wide text (SQL_C_WCHAR in the manager's width): a character
   beyond ASCII, NULL, an empty text, a backslash and a quote; then other
   values in the same buffers, and a text beyond its column size (22001
   for its set alone). */
static void run_wide_values(void) {
  static app_char ws[4][16];
  static SQLINTEGER ids[4];
  static SQLLEN lens[4];
  static SQLUSMALLINT status[4];
  SQLULEN processed = 0;
  run_sql("DROP TABLE IF EXISTS dm_arrays_w_@");
  run_sql("CREATE TABLE dm_arrays_w_@ (id INT PRIMARY KEY, s VARCHAR(10) CHARACTER SET utf8mb4) ENGINE=InnoDB");
  run_sql("INSERT INTO dm_arrays_w_@ SELECT seq, 'x' FROM seq_1_to_4");
  SQLHSTMT st = new_stmt();
  SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
  SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 10, 0, ws, sizeof ws[0], lens);
  SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids, 0, NULL);
  CHECK(SQL_SUCCEEDED(prepare_on(st, "UPDATE dm_arrays_w_@ SET s = ? WHERE id = ?")), "wide values: prepare");
  static const struct {
    int sets;
    int first;                /* ids first .. first + sets - 1 */
    const char* texts[4];     /* NULL: SQL_NULL_DATA; a '~' stands for U+00FC */
    const char* statuses;
    const char* diag;
  } runs[] = {
      {4, 1, {"it's~", NULL, "", "\\'"}, "SSSS", ""},
      {1, 1, {"again"}, "S", ""},
      {2, 3, {"ok", "eleven char"}, "SE", "22001@2"},
  };
  for (size_t i = 0; i < sizeof runs / sizeof runs[0]; ++i) {
    for (int k = 0; k < runs[i].sets; ++k) {
      ids[k] = runs[i].first + k;
      status[k] = 99;
      const char* t = runs[i].texts[k];
      lens[k] = t ? SQL_NTS : SQL_NULL_DATA;
      to_app(t ? t : "", ws[k]);
      for (app_char* c = ws[k]; *c; ++c)
        if (*c == '~') *c = 0xFC;
    }
    processed = 0;
    SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(SQLULEN)runs[i].sets, 0);
    const SQLRETURN r = SQLExecute(st);
    char got[8] = "", state[8] = "", diag[32] = "";
    for (int k = 0; k < runs[i].sets; ++k)
      got[k] = status[k] == SQL_PARAM_SUCCESS ? 'S' : status[k] == SQL_PARAM_ERROR ? 'E'
             : status[k] == SQL_PARAM_UNUSED ? 'U' : '?';
    SQLINTEGER native = 0;
    first_diag(st, state, &native);
    if (state[0]) {
      SQLLEN row = 0;
      SQLGetDiagField(SQL_HANDLE_STMT, st, 1, SQL_DIAG_ROW_NUMBER, &row, 0, NULL);
      snprintf(diag, sizeof diag, "%s@%ld", state, (long)row);
    }
    printf("  %-58s -> %d, %s, %lu processed, %s\n", i == 0 ? "wide text (SQL_C_WCHAR), 4 sets, again with 1 and 2" : "",
           (int)r, got, (unsigned long)processed, diag[0] ? diag : "no diagnostic");
    CHECK(strcmp(got, runs[i].statuses) == 0 && processed == (SQLULEN)runs[i].sets && strcmp(diag, runs[i].diag) == 0,
          "wide values, execution %d: answered %d, statuses %s, %lu processed, %s", (int)i + 1, (int)r, got,
          (unsigned long)processed, diag);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  char stored[256];
  query_text("SELECT GROUP_CONCAT(id, ':', IFNULL(HEX(s), '-') ORDER BY id SEPARATOR ' ') FROM dm_arrays_w_@", stored,
             sizeof stored);
  printf("  %-58s -> %s\n", "", stored);
  CHECK(strcmp(stored, "1:616761696E 2:- 3:6F6B 4:5C27") == 0, "wide values: the server holds %s", stored);
  run_sql("DROP TABLE IF EXISTS dm_arrays_w_@");
}

/* One value stored three ways, which must store the same: (A) an UPDATE
   array (a text of statements, each value a literal), (B) an INSERT array
   (a multi-row INSERT) and (C) one SQLExecute a value of the prepared
   UPDATE; arrays of 2 to 5 sets, a set that fails runs again in the next
   array. Each value's outcome ("E:<state>", or what the server holds:
   CAST(v AS CHAR), or HEX(v) for text and bytes) is compared with the
   other paths' and with the wanted one. The cases guard the literal
   writers of arrays: a double's shortest digits (written straight from an
   exact decimal, else from std::to_chars), time stamp fields two digits at
   a time, text whose gbk or sjis character ends in 0x5C (with and without
   NO_BACKSLASH_ESCAPES), bytes that are a lone lead byte before a quote;
   and values that no path may store as garbage (NaN and the infinities as
   text, a number text beyond a signed type's range). */
enum { PATH_ELEM = 80, PATH_MOST = 24 };

typedef struct {
  const char* spec; /* the value, read by the C type (strtod, text, "y-m-d h:m:s.f") */
  int len;          /* bytes of text or binary (0: strlen) */
  const char* want;
} path_value;

typedef struct {
  const char* what;
  const char* connect; /* keys added to the connection string */
  const char* mode;    /* the session's sql_mode */
  SQLSMALLINT ctype, sqltype;
  SQLULEN colsize;
  SQLSMALLINT digits;
  const char* coldef;
  int hex; /* the stored value as HEX(v) */
  path_value v[PATH_MOST];
} path_case;

#define STRICT "STRICT_TRANS_TABLES"
static const path_case path_cases[] = {
    {"doubles into DOUBLE", "", STRICT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, "DOUBLE", 0,
     {{"0", 0, "0"},
      {"-0.0", 0, "0"},
      {"0.1", 0, "0.1"},
      {"0.3333333333333333", 0, "0.3333333333333333"},
      {"123456789012345678", 0, "1.2345678901234568e17"},
      {"0.123456789012345", 0, "0.123456789012345"},
      {"0.1234567890123456", 0, "0.1234567890123456"},
      {"0.12345678901234566", 0, "0.12345678901234566"},
      {"999999999999999", 0, "999999999999999"},
      {"99999999999999.98", 0, "99999999999999.98"},
      {"1e15", 0, "1e15"},
      {"1e-5", 0, "0.00001"},
      {"9.999999999999999e-6", 0, "0.000009999999999999999"},
      {"-2.5e-7", 0, "-0.00000025"},
      {"123.456", 0, "123.456"},
      {"4.9406564584124654e-324", 0, "5e-324"},
      {"2.2250738585072009e-308", 0, "2.225073858507201e-308"},
      {"-1.7976931348623157e308", 0, "-1.7976931348623157e308"},
      {"1.0000000000000002", 0, "1.0000000000000002"},
      {"nan", 0, "E:22003"},
      {"-inf", 0, "E:22003"}}},
    {"doubles as SQL_VARCHAR into text", "", STRICT, SQL_C_DOUBLE, SQL_VARCHAR, 40, 0, "VARCHAR(40)", 0,
     {{"0.1", 0, "0.1"},
      {"1e22", 0, "10000000000000000000000"},
      {"1e300", 0, "1e300"},
      {"nan", 0, "E:22003"},
      {"inf", 0, "E:22003"},
      {"-inf", 0, "E:22003"}}},
    {"number text beyond the declared signed type", "", STRICT, SQL_C_CHAR, SQL_TINYINT, 3, 0, "INT", 0,
     {{"1.5e2", 0, "150"}, {"2.55e2", 0, "255"}, {"12.5e0", 0, "12"}, {"1e3", 0, "E:22003"}}},
    {"number text beyond the declared SMALLINT", "", STRICT, SQL_C_CHAR, SQL_SMALLINT, 5, 0, "SMALLINT", 0,
     {{"4.0e4", 0, "E:22003"}, {"3.2767e4", 0, "32767"}}},
    {"time stamps", "", STRICT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6, "DATETIME(6)", 0,
     {{"2024-2-29 23:59:58.0", 0, "2024-02-29 23:59:58.000000"},
      {"2024-2-29 23:59:58.1", 0, "2024-02-29 23:59:58.000000"},
      {"2024-2-29 23:59:58.1000", 0, "2024-02-29 23:59:58.000001"},
      {"2024-2-29 23:59:58.999999999", 0, "2024-02-29 23:59:58.999999"},
      {"2024-2-29 23:59:58.123456789", 0, "2024-02-29 23:59:58.123456"},
      {"1-1-1 0:0:0.0", 0, "0001-01-01 00:00:00.000000"},
      {"999-10-9 8:7:6.10000", 0, "0999-10-09 08:07:06.000010"},
      {"9999-12-31 23:59:59.999999000", 0, "9999-12-31 23:59:59.999999"},
      {"0-0-0 0:0:0.0", 0, "0000-00-00 00:00:00.000000"},
      {"2023-2-29 0:0:0.0", 0, "E:22007"},
      {"2023-13-1 0:0:0.0", 0, "E:22007"},
      {"2023-1-1 24:0:0.0", 0, "E:22007"},
      {"10000-1-1 0:0:0.0", 0, "E:22007"}}},
    {"gbk text whose characters end in 0x5C", "CHARSET=gbk", STRICT, SQL_C_WCHAR, SQL_WVARCHAR, 20, 0,
     "VARBINARY(40)", 1,
     {{"\xE4\xB9\x97'\xE4\xB9\x97\\", 0, "815C27815C5C"}, {"\xE4\xB9\x97", 0, "815C"}, {"\\'\xE8\xAA\xA0", 0, "5C27D55C"}}},
    {"gbk bytes with a lone lead byte", "CHARSET=gbk", STRICT, SQL_C_BINARY, SQL_VARBINARY, 20, 0, "VARBINARY(20)", 1,
     {{"\xD5'", 2, "D527"}, {"\xD5\\", 2, "D55C"}, {"\xD5", 1, "D5"}, {"\x81\\'", 3, "815C27"}, {"a\0b", 3, "610062"}}},
    {"gbk under NO_BACKSLASH_ESCAPES", "CHARSET=gbk", STRICT ",NO_BACKSLASH_ESCAPES", SQL_C_WCHAR, SQL_WVARCHAR, 20,
     0, "VARBINARY(40)", 1,
     {{"\xE4\xB9\x97'\xE4\xB9\x97\\", 0, "815C27815C5C"}, {"''\\\\", 0, "27275C5C"}}},
    {"gbk bytes under NO_BACKSLASH_ESCAPES", "CHARSET=gbk", STRICT ",NO_BACKSLASH_ESCAPES", SQL_C_BINARY,
     SQL_VARBINARY, 20, 0, "VARBINARY(20)", 1,
     {{"\xD5'", 2, "D527"}, {"\xD5\\", 2, "D55C"}, {"\x81\\'", 3, "815C27"}}},
    {"sjis text whose characters end in 0x5C", "CHARSET=sjis", STRICT, SQL_C_WCHAR, SQL_WVARCHAR, 20, 0,
     "VARBINARY(40)", 1,
     {{"\xE3\x82\xBD'\xE8\xA1\xA8\\", 0, "835C27955C5C"}, {"\xE3\x82\xBD", 0, "835C"}}},
    {"sjis under NO_BACKSLASH_ESCAPES", "CHARSET=sjis", STRICT ",NO_BACKSLASH_ESCAPES", SQL_C_WCHAR, SQL_WVARCHAR,
     20, 0, "VARBINARY(40)", 1,
     {{"\xE3\x82\xBD'\xE8\xA1\xA8\\", 0, "835C27955C5C"}, {"\\\xE3\x82\xBD''", 0, "5C835C2727"}}},
};

/* UTF-8 text of characters below U+10000 into an application string. */
static void utf8_to_app(const char* s, app_char* out) {
  const unsigned char* p = (const unsigned char*)s;
  while (*p) {
    unsigned c = *p++;
    if (c >= 0xE0) {
      c = (c & 0x0F) << 12;
      c |= (unsigned)(*p++ & 0x3F) << 6;
      c |= (unsigned)(*p++ & 0x3F);
    } else if (c >= 0xC0) {
      c = (c & 0x1F) << 6;
      c |= (unsigned)(*p++ & 0x3F);
    }
    *out++ = (app_char)c;
  }
  *out = 0;
}

/* The value's buffer and length (or indicator) for its C type. */
static void path_buffer(const path_case* c, const path_value* v, unsigned char* buf, SQLLEN* len) {
  memset(buf, 0, PATH_ELEM);
  *len = 0;
  switch (c->ctype) {
    case SQL_C_DOUBLE: {
      const double d = strtod(v->spec, NULL);
      memcpy(buf, &d, sizeof d);
      break;
    }
    case SQL_C_TYPE_TIMESTAMP: {
      int f[6] = {0};
      unsigned long ns = 0;
      sscanf(v->spec, "%d-%d-%d %d:%d:%d.%lu", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &ns);
      SQL_TIMESTAMP_STRUCT ts = {(SQLSMALLINT)f[0], (SQLUSMALLINT)f[1], (SQLUSMALLINT)f[2], (SQLUSMALLINT)f[3],
                                 (SQLUSMALLINT)f[4], (SQLUSMALLINT)f[5], (SQLUINTEGER)ns};
      memcpy(buf, &ts, sizeof ts);
      break;
    }
    case SQL_C_WCHAR:
      utf8_to_app(v->spec, (app_char*)buf);
      *len = SQL_NTS;
      break;
    default:
      *len = v->len ? v->len : (SQLLEN)strlen(v->spec);
      memcpy(buf, v->spec, (size_t)*len);
  }
}

/* Whether the statement's diagnostics hold a record for that row (0: any
   record), and its state. */
static int path_diag(SQLHSTMT st, SQLLEN row, char state[8]) {
  for (SQLSMALLINT i = 1; i < 40; ++i) {
    app_char s[8], msg[512];
    SQLINTEGER native = 0;
    SQLSMALLINT l = 0;
    const SQLRETURN r = SQLGetDiagRecW(SQL_HANDLE_STMT, st, i, (SQLWCHAR*)s, &native, (SQLWCHAR*)msg, 512, &l);
    if (!SQL_SUCCEEDED(r)) break;
    SQLLEN at = 0;
    SQLGetDiagField(SQL_HANDLE_STMT, st, i, SQL_DIAG_ROW_NUMBER, &at, 0, NULL);
    if (row == 0 || at == row) {
      from_app(s, state, 8);
      return 1;
    }
  }
  return 0;
}

static void run_path_case(SQLHENV env, const char* connstr, const path_case* c) {
  static struct {
    unsigned char v[PATH_ELEM];
    SQLLEN len;
    SQLINTEGER id;
  } rows[5];
  static SQLUSMALLINT status[5];
  static char got[3][PATH_MOST][64];
  int n = 0;
  while (n < PATH_MOST && c->v[n].spec) ++n;
  SQLHDBC dbc = c->connect[0] ? connect_with(env, connstr, c->connect) : g_dbc;
  if (dbc == SQL_NULL_HDBC) return;
  const SQLHDBC main_dbc = g_dbc;
  g_dbc = dbc;
  char sql[256];
  snprintf(sql, sizeof sql, "SET SESSION sql_mode = '%s'", c->mode);
  run_sql(sql);
  const char* tables[3] = {"dm_arrays_pa_@", "dm_arrays_pb_@", "dm_arrays_pc_@"};
  for (int p = 0; p < 3; ++p) {
    snprintf(sql, sizeof sql, "DROP TABLE IF EXISTS %s", tables[p]);
    run_sql(sql);
    snprintf(sql, sizeof sql, "CREATE TABLE %s (id INT PRIMARY KEY, v %s) ENGINE=InnoDB", tables[p], c->coldef);
    run_sql(sql);
    if (p != 1) {
      snprintf(sql, sizeof sql, "INSERT INTO %s (id) SELECT seq FROM seq_1_to_%d", tables[p], n);
      run_sql(sql);
    }
    for (int i = 0; i < n; ++i) got[p][i][0] = 0;
  }
  for (int p = 0; p < 3; ++p) {
    SQLHSTMT st = new_stmt();
    SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAM_BIND_TYPE, (SQLPOINTER)(SQLULEN)sizeof rows[0], 0);
    SQLBindParameter(st, p == 1 ? 2 : 1, SQL_PARAM_INPUT, c->ctype, c->sqltype, c->colsize, c->digits, rows[0].v,
                     PATH_ELEM, &rows[0].len);
    SQLBindParameter(st, p == 1 ? 1 : 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &rows[0].id, 0, NULL);
    snprintf(sql, sizeof sql, p == 1 ? "INSERT INTO %s (id, v) VALUES (?, ?)" : "UPDATE %s SET v = ? WHERE id = ?",
             tables[p]);
    CHECK(SQL_SUCCEEDED(prepare_on(st, sql)), "%s: prepare %s", c->what, sql);
    int queue[2 * PATH_MOST], head = 0, tail = n, round = 0;
    for (int i = 0; i < n; ++i) queue[i] = i;
    while (head < tail) {
      int k = p == 2 ? 1 : 2 + round++ % 4;
      if (k > tail - head) k = tail - head;
      int at[5];
      for (int j = 0; j < k; ++j) {
        at[j] = queue[head + j];
        path_buffer(c, &c->v[at[j]], rows[j].v, &rows[j].len);
        rows[j].id = at[j] + 1;
        status[j] = 99;
      }
      head += k;
      SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(SQLULEN)k, 0);
      const SQLRETURN r = SQLExecute(st);
      for (int j = 0; j < k; ++j) {
        char state[8] = "";
        if (status[j] == SQL_PARAM_UNUSED) {
          queue[tail++] = at[j];
        } else if (status[j] == SQL_PARAM_ERROR || (k == 1 && r == SQL_ERROR)) {
          path_diag(st, k == 1 ? 0 : j + 1, state);
          snprintf(got[p][at[j]], 64, "E:%s", state);
        } else if (status[j] != SQL_PARAM_SUCCESS && status[j] != SQL_PARAM_SUCCESS_WITH_INFO) {
          snprintf(got[p][at[j]], 64, "status %d", (int)status[j]);
        }
      }
      SQLFreeStmt(st, SQL_CLOSE);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    /* What the table holds for the sets that did not fail. */
    snprintf(sql, sizeof sql, "SELECT id, IFNULL(%s, '-') FROM %s ORDER BY id",
             c->hex ? "HEX(v)" : "CAST(v AS CHAR)", tables[p]);
    st = new_stmt();
    exec_on(st, sql);
    SQLINTEGER id = 0;
    char v[60];
    SQLLEN id_ind = 0, v_ind = 0;
    SQLBindCol(st, 1, SQL_C_SLONG, &id, 0, &id_ind);
    SQLBindCol(st, 2, SQL_C_CHAR, v, sizeof v, &v_ind);
    while (SQL_SUCCEEDED(SQLFetch(st)))
      if (id >= 1 && id <= n && !got[p][id - 1][0]) snprintf(got[p][id - 1], 64, "%s", v);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
  int wrong = 0;
  for (int i = 0; i < n; ++i) {
    const int ok = strcmp(got[0][i], c->v[i].want) == 0 && strcmp(got[1][i], c->v[i].want) == 0 &&
                   strcmp(got[2][i], c->v[i].want) == 0;
    wrong += !ok;
    CHECK(ok, "%s, value %d: UPDATE array %s, INSERT array %s, one execution %s, wanted %s", c->what, i + 1,
          got[0][i], got[1][i], got[2][i], c->v[i].want);
  }
  printf("  %-58s -> %d values, %d wrong\n", c->what, n, wrong);
  for (int p = 0; p < 3; ++p) {
    snprintf(sql, sizeof sql, "DROP TABLE IF EXISTS %s", tables[p]);
    run_sql(sql);
  }
  g_dbc = main_dbc;
  if (dbc != main_dbc) {
    disconnect(dbc);
  } else {
    run_sql("SET SESSION sql_mode = DEFAULT");
  }
}

static void run_path_cases(SQLHENV env, const char* connstr) {
  for (size_t i = 0; i < sizeof path_cases / sizeof path_cases[0]; ++i) run_path_case(env, connstr, &path_cases[i]);
}

/* Arrays bound row-wise at addresses, numbers without an indicator (a null
   StrLen_or_IndPtr), with SQL_ATTR_PARAM_BIND_OFFSET_PTR moved to another
   block of rows between two executions of the same prepared UPDATE and
   INSERT: each execution stores its own block (a null indicator is none,
   never the offset taken for an address). */
static void run_bind_offset(void) {
  typedef struct {
    SQLINTEGER id;
    double d;
    SQLCHAR s[12];
    SQLLEN s_len;
  } offset_row;
  static offset_row blocks[2][3];
  for (int b = 0; b < 2; ++b)
    for (int i = 0; i < 3; ++i) {
      blocks[b][i].id = i + 1;
      blocks[b][i].d = b ? 0.5 + i : 0.25 + i;
      snprintf((char*)blocks[b][i].s, sizeof blocks[b][i].s, "%c%d'\\", b ? 'B' : 'A', i);
      blocks[b][i].s_len = SQL_NTS;
    }
  static const char* const want[2] = {"1:0.25,A0'\\ 2:1.25,A1'\\ 3:2.25,A2'\\", "1:0.5,B0'\\ 2:1.5,B1'\\ 3:2.5,B2'\\"};
  for (int insert = 0; insert < 2; ++insert) {
    run_sql("DROP TABLE IF EXISTS dm_arrays_o_@");
    run_sql("CREATE TABLE dm_arrays_o_@ (id INT PRIMARY KEY, d DOUBLE, s VARCHAR(20)) ENGINE=InnoDB");
    SQLHSTMT st = new_stmt();
    SQLULEN offset = 0;
    SQLSetStmtAttr(st, SQL_ATTR_PARAM_BIND_TYPE, (SQLPOINTER)(SQLULEN)sizeof(offset_row), 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAM_BIND_OFFSET_PTR, &offset, 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(SQLULEN)3, 0);
    const SQLUSMALLINT id_no = insert ? 1 : 3, d_no = insert ? 2 : 1, s_no = insert ? 3 : 2;
    SQLBindParameter(st, id_no, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &blocks[0][0].id, 0, NULL);
    SQLBindParameter(st, d_no, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &blocks[0][0].d, 0, NULL);
    SQLBindParameter(st, s_no, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, blocks[0][0].s, sizeof blocks[0][0].s,
                     &blocks[0][0].s_len);
    CHECK(SQL_SUCCEEDED(prepare_on(st, insert ? "INSERT INTO dm_arrays_o_@ (id, d, s) VALUES (?, ?, ?)"
                                              : "UPDATE dm_arrays_o_@ SET d = ?, s = ? WHERE id = ?")),
          "bind offset: prepare");
    if (!insert) run_sql("INSERT INTO dm_arrays_o_@ (id) VALUES (1), (2), (3)");
    for (int b = 0; b < 2; ++b) {
      if (insert && b) run_sql("DELETE FROM dm_arrays_o_@ WHERE id > 0");
      offset = b ? sizeof blocks[0] : 0;
      const SQLRETURN r = SQLExecute(st);
      char stored[256];
      query_text("SELECT GROUP_CONCAT(id, ':', IFNULL(d, '-'), ',', IFNULL(s, '-') ORDER BY id SEPARATOR ' ') "
                 "FROM dm_arrays_o_@",
                 stored, sizeof stored);
      printf("  %-58s -> %d, %s\n", insert ? (b ? "INSERT array, the offset moved" : "INSERT array, offset 0")
                                           : (b ? "UPDATE array, the offset moved" : "UPDATE array, offset 0"),
             (int)r, stored);
      CHECK(r == SQL_SUCCESS && strcmp(stored, want[b]) == 0, "bind offset, %s block %d: answered %d, the server holds %s",
            insert ? "INSERT" : "UPDATE", b, (int)r, stored);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
  run_sql("DROP TABLE IF EXISTS dm_arrays_o_@");
}

/* INSERT arrays bound column-wise as SQL_C_DEFAULT with a BufferLength of 0
   (ODBC ignores it for fixed-size data): each set reads its own element of
   the SQL type's C type (an integer, a double, a time stamp). */
static void run_default_type_arrays(void) {
  run_sql("DROP TABLE IF EXISTS dm_arrays_cd_@");
  run_sql("CREATE TABLE dm_arrays_cd_@ (n INT, d DOUBLE, t DATETIME)");
  SQLINTEGER n[3] = {1, 2, 3};
  double d[3] = {1.5, 2.5, 3.5};
  SQL_TIMESTAMP_STRUCT t[3] = {{2021, 1, 1, 10, 0, 1, 0}, {2022, 2, 2, 10, 0, 2, 0}, {2023, 3, 3, 10, 0, 3, 0}};
  SQLHSTMT st = new_stmt();
  SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(SQLULEN)3, 0);
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_DEFAULT, SQL_INTEGER, 10, 0, n, 0, NULL);
  SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_DEFAULT, SQL_DOUBLE, 15, 0, d, 0, NULL);
  SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_DEFAULT, SQL_TYPE_TIMESTAMP, 19, 0, t, 0, NULL);
  const SQLRETURN r = exec_on(st, "INSERT INTO dm_arrays_cd_@ (n, d, t) VALUES (?, ?, ?)");
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  char stored[256];
  query_text("SELECT GROUP_CONCAT(n, ',', d, ',', t ORDER BY n, d SEPARATOR ' ') FROM dm_arrays_cd_@", stored,
             sizeof stored);
  printf("  %-58s -> %d, %s\n", "SQL_C_DEFAULT arrays, BufferLength 0", (int)r, stored);
  CHECK(r == SQL_SUCCESS && strcmp(stored, "1,1.5,2021-01-01 10:00:01 2,2.5,2022-02-02 10:00:02 "
                                           "3,3.5,2023-03-03 10:00:03") == 0,
        "SQL_C_DEFAULT arrays: answered %d, the server holds %s", (int)r, stored);
  run_sql("DROP TABLE IF EXISTS dm_arrays_cd_@");
}

int main(int argc, char** argv) {
  SQLHENV env = SQL_NULL_HENV;
  const int start = tagged_connect(argc, argv, "dm_arrays", &env);
  if (start != 0) return start;
  run_select_cases();
  run_marker_cases(env, argv[1]);
  printf("arrays of %d sets:\n", SETS);
  for (size_t i = 0; i < sizeof array_cases / sizeof array_cases[0]; ++i) run_array_case(&array_cases[i]);
  run_check_kept();
  run_data_at_exec();
  run_bulk_add(0);
  run_bulk_add(1);
  run_cancelled_array(env, argv[1], 0);
  run_cancelled_array(env, argv[1], 1);
  printf("arrays that must not run twice or wait twice:\n");
  for (size_t i = 0; i < sizeof fault_cases / sizeof fault_cases[0]; ++i) run_fault_case(env, argv[1], &fault_cases[i]);
  for (size_t i = 0; i < sizeof add_fault_cases / sizeof add_fault_cases[0]; ++i)
    run_add_fault_case(env, argv[1], &add_fault_cases[i]);
  run_after_batch();
  run_arrays_again();
  printf("UPDATE arrays with their values in the text:\n");
  run_value_cases();
  run_wide_values();
  printf("one value through an UPDATE array, an INSERT array and one execution:\n");
  run_path_cases(env, argv[1]);
  run_bind_offset();
  run_default_type_arrays();
  printf("cancels at random moments:\n");
  run_cancel_rounds(env, argv[1]);
  run_sql("DROP TABLE IF EXISTS dm_arrays_@");
  run_sql("DROP TABLE IF EXISTS dm_arrays_db_@");
  run_sql("DROP DATABASE IF EXISTS dm_arrays_db_@");
  SQLDisconnect(g_dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, g_dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  if (g_failures) fprintf(stderr, "%d failure(s)\n", g_failures);
  return g_failures ? 1 : 0;
}
