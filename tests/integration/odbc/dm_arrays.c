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
   Usage: dm_arrays <connection string with database> <tag>
   The tables carry the tag, so that runs through both managers do not
   collide. */
#include <pthread.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>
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
     asks for its table's engine once for the whole execute, whatever its
     retries; an UPDATE asks nothing. */
  const long asked = questions - counted - 1;
  CHECK(asked == (c->update ? 0 : 1), "%s: %ld other statements beside the array's", c->what, asked);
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
  /* The table's engine is asked for once for the call. */
  CHECK(asked == 1, "SQL_ADD: %ld other statements beside the INSERTs", asked);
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
  CHECK(r == SQL_ERROR && strcmp(state, "HY008") == 0 && first_unused < N,
        "cancelled %s array: answered %d %s, first unused set %ld", what, (int)r, state, first_unused);
  CHECK(stored == success && after == 0 && processed == (SQLULEN)first_unused,
        "cancelled %s array: %ld successes, %ld stored, %ld from the first unused set %ld on, %lu processed", what,
        success, stored, after, first_unused, (unsigned long)processed);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
}

int main(int argc, char** argv) {
  SQLHENV env = SQL_NULL_HENV;
  const int start = tagged_connect(argc, argv, "dm_arrays", &env);
  if (start != 0) return start;
  printf("arrays of %d sets:\n", SETS);
  for (size_t i = 0; i < sizeof array_cases / sizeof array_cases[0]; ++i) run_array_case(&array_cases[i]);
  run_data_at_exec();
  run_bulk_add(0);
  run_bulk_add(1);
  run_cancelled_array(env, argv[1], 0);
  run_cancelled_array(env, argv[1], 1);
  run_sql("DROP TABLE IF EXISTS dm_arrays_@");
  SQLDisconnect(g_dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, g_dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  if (g_failures) fprintf(stderr, "%d failure(s)\n", g_failures);
  return g_failures ? 1 : 0;
}
