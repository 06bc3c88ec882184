/* What the driver reads and describes, through a driver manager (unixODBC
   or iODBC, chosen at link time) against the harness's MariaDB. Tables of
   cases:
   - values read by SQLGetData or bound columns into integer and numeric C
     types: SQL_C_NUMERIC by SQLGetData reads with the default precision and
     scale 0 whatever the column's ARD record holds (SQL_ARD_TYPE takes the
     record's), integer text at the 64-bit edges loses its fraction with
     01S07, a decimal whose cut digits are zeros reads without 01S07;
   - native CALL statements after a leading comment run with their output
     parameters, executed directly and prepared;
   - the names of a result with equal names are the server's, in
     SQLDescribeCol, SQLColAttribute and the IRD;
   - a bound column whose indicator and length are different buffers: the
     indicator says 0 for a value, SQL_NULL_DATA for NULL, the length the
     value's (and stays as it was for NULL), also in rowsets bound row-wise
     under a bind offset through forward-only and static cursors;
   - SQLExtendedFetch of more rows (SQL_ROWSET_SIZE) than
     SQL_ATTR_ROW_ARRAY_SIZE keeps its statuses and count in its own
     arguments, nothing past the SQL_ATTR_ROW_STATUS_PTR array;
   - SQL_C_DEFAULT arrays bound column-wise with a BufferLength of 0 take
     one element of the column's C type a row (text BufferLength a row);
   - SQLNativeSql: a buffer of length 0 answers 01004 with the length, a
     {? = call f(?,?)} answers the statement the driver runs, its markers kept;
   - {fn CHAR(code)} is the character of that code in a UTF-8 session;
   - SQLGetInfo's SQL_MAX_USER_NAME_LEN and SQL_MAX_STATEMENT_LEN are the
     server's (80 on MariaDB; its max_allowed_packet);
   - an ARD record bound through SQL_DESC_DATA_PTR is unbound by setting any
     field but its pointers: the fetch writes nothing into the old buffer.
   Usage: dm_reads <connection string with database> <tag>
   The tables and procedures carry the tag, so that runs through both
   managers do not collide. */
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>

#include "dm_tagged.h"

static void check_state(SQLHSTMT st, const char* what, SQLRETURN r, SQLRETURN want_rc, const char* want_state) {
  char state[8] = "";
  SQLINTEGER native = 0;
  if (r != SQL_SUCCESS) first_diag(st, state, &native);
  CHECK(r == want_rc && strcmp(state, want_state) == 0, "%s: answered %d %s (%d), not %d %s", what, (int)r, state,
        (int)native, (int)want_rc, want_state);
}

/* ---- values into integer and numeric C types ---- */

/* The magnitude of a numeric structure as decimal text (up to 64 bits). */
static void numeric_text(const SQL_NUMERIC_STRUCT* n, char* out, size_t size) {
  unsigned long long m = 0;
  for (int i = 7; i >= 0; --i) m = (m << 8) | n->val[i];
  snprintf(out, size, "%s%llu/%d", n->sign ? "" : "-", m, (int)n->scale);
}

typedef struct {
  const char* what;
  const char* sql;    /* a query of one row */
  int column;         /* the column read */
  int bind_other;     /* another column bound with SQLBindCol first (0: none) */
  SQLSMALLINT ctype;  /* SQLGetData's type; SQL_ARD_TYPE reads with the ARD record below */
  SQLSMALLINT ard_precision, ard_scale; /* the ARD record of the column (0, 0: not set) */
  int bound;          /* read by SQLBindCol with the ARD record (1) instead of SQLGetData */
  SQLRETURN rc;
  const char* state;
  const char* value; /* the value as text: integers as they are, numerics "magnitude/scale" */
} read_case;

static const read_case read_cases[] = {
    /* SQL_C_NUMERIC by SQLGetData: default precision and scale 0 */
    {"DECIMAL(10,0) as SQL_C_NUMERIC, column 2 bound", "SELECT CAST(12345678 AS DECIMAL(10,0)), 2", 1, 2,
     SQL_C_NUMERIC, 0, 0, 0, SQL_SUCCESS, "", "12345678/0"},
    {"DECIMAL(10,2) as SQL_C_NUMERIC, ARD record of scale 2", "SELECT CAST(123.45 AS DECIMAL(10,2)), 2", 1, 2,
     SQL_C_NUMERIC, 10, 2, 0, SQL_SUCCESS_WITH_INFO, "01S07", "123/0"},
#if APP_WIDTH != 4
    /* (iODBC refuses SQL_ARD_TYPE itself, with S1003.) */
    {"DECIMAL(10,2) as SQL_ARD_TYPE of scale 2", "SELECT CAST(123.45 AS DECIMAL(10,2)), 2", 1, 2, SQL_ARD_TYPE, 10,
     2, 0, SQL_SUCCESS, "", "12345/2"},
#endif
    /* zeros cut by the scale lose nothing */
    {"DECIMAL 4.0000 bound with scale 2", "SELECT CAST(4 AS DECIMAL(10,4)), 2", 1, 0, SQL_C_NUMERIC, 10, 2, 1,
     SQL_SUCCESS, "", "400/2"},
    {"DECIMAL 4.0010 bound with scale 2", "SELECT CAST(4.001 AS DECIMAL(10,4)), 2", 1, 0, SQL_C_NUMERIC, 10, 2, 1,
     SQL_SUCCESS_WITH_INFO, "01S07", "400/2"},
    /* integer text at the 64-bit edges */
    {"'9223372036854775807.5' into SQL_C_SBIGINT", "SELECT CAST('9223372036854775807.5' AS CHAR)", 1, 0,
     SQL_C_SBIGINT, 0, 0, 0, SQL_SUCCESS_WITH_INFO, "01S07", "9223372036854775807"},
    {"'-9223372036854775808.9' into SQL_C_SBIGINT", "SELECT CAST('-9223372036854775808.9' AS CHAR)", 1, 0,
     SQL_C_SBIGINT, 0, 0, 0, SQL_SUCCESS_WITH_INFO, "01S07", "-9223372036854775808"},
    {"'9223372036854775808.5' into SQL_C_SBIGINT", "SELECT CAST('9223372036854775808.5' AS CHAR)", 1, 0,
     SQL_C_SBIGINT, 0, 0, 0, SQL_ERROR, "22003", "-"},
    {"'18446744073709551615.9' into SQL_C_UBIGINT", "SELECT CAST('18446744073709551615.9' AS CHAR)", 1, 0,
     SQL_C_UBIGINT, 0, 0, 0, SQL_SUCCESS_WITH_INFO, "01S07", "18446744073709551615"},
    {"'18446744073709551614.5' into SQL_C_UBIGINT", "SELECT CAST('18446744073709551614.5' AS CHAR)", 1, 0,
     SQL_C_UBIGINT, 0, 0, 0, SQL_SUCCESS_WITH_INFO, "01S07", "18446744073709551614"},
    {"'18446744073709551616.0' into SQL_C_UBIGINT", "SELECT CAST('18446744073709551616.0' AS CHAR)", 1, 0,
     SQL_C_UBIGINT, 0, 0, 0, SQL_ERROR, "22003", "-"},
    {"'1.8446744073709551615e19' into SQL_C_UBIGINT", "SELECT CAST('1.8446744073709551615e19' AS CHAR)", 1, 0,
     SQL_C_UBIGINT, 0, 0, 0, SQL_SUCCESS, "", "18446744073709551615"},
};

static void case_reads(void) {
  for (size_t i = 0; i < sizeof read_cases / sizeof read_cases[0]; ++i) {
    const read_case* c = &read_cases[i];
    SQLHSTMT st = new_stmt();
    SQLRETURN r = exec_on(st, c->sql);
    CHECK(SQL_SUCCEEDED(r), "%s: the query answered %d", c->what, (int)r);
    SQLINTEGER other = 0;
    SQLLEN other_len = 0;
    if (c->bind_other) SQLBindCol(st, (SQLUSMALLINT)c->bind_other, SQL_C_SLONG, &other, 0, &other_len);
    SQL_NUMERIC_STRUCT num;
    memset(&num, 0, sizeof num);
    SQLLEN len = 0;
    SQLHDESC ard = NULL;
    SQLGetStmtAttr(st, SQL_ATTR_APP_ROW_DESC, &ard, 0, NULL);
    if (c->ard_precision) {
      SQLSetDescField(ard, (SQLSMALLINT)c->column, SQL_DESC_TYPE, (SQLPOINTER)SQL_C_NUMERIC, 0);
      SQLSetDescField(ard, (SQLSMALLINT)c->column, SQL_DESC_PRECISION, (SQLPOINTER)(intptr_t)c->ard_precision, 0);
      SQLSetDescField(ard, (SQLSMALLINT)c->column, SQL_DESC_SCALE, (SQLPOINTER)(intptr_t)c->ard_scale, 0);
      if (c->bound) {
        SQLSetDescField(ard, (SQLSMALLINT)c->column, SQL_DESC_DATA_PTR, &num, 0);
        SQLSetDescField(ard, (SQLSMALLINT)c->column, SQL_DESC_OCTET_LENGTH_PTR, &len, 0);
        SQLSetDescField(ard, (SQLSMALLINT)c->column, SQL_DESC_INDICATOR_PTR, &len, 0);
      }
    }
    char value[64] = "-";
    union {
      SQLBIGINT s;
      SQLUBIGINT u;
    } v;
    v.u = 0;
    if (c->bound) {
      r = SQLFetch(st);
    } else {
      r = SQLFetch(st);
      CHECK(r == SQL_SUCCESS, "%s: fetch answered %d", c->what, (int)r);
      if (c->ctype == SQL_C_SBIGINT || c->ctype == SQL_C_UBIGINT)
        r = SQLGetData(st, (SQLUSMALLINT)c->column, c->ctype, &v, sizeof v, &len);
      else
        r = SQLGetData(st, (SQLUSMALLINT)c->column, c->ctype, &num, sizeof num, &len);
    }
    char state[8] = "";
    SQLINTEGER native = 0;
    if (r != SQL_SUCCESS) first_diag(st, state, &native);
    if (SQL_SUCCEEDED(r)) {
      if (c->ctype == SQL_C_SBIGINT)
        snprintf(value, sizeof value, "%lld", (long long)v.s);
      else if (c->ctype == SQL_C_UBIGINT)
        snprintf(value, sizeof value, "%llu", (unsigned long long)v.u);
      else
        numeric_text(&num, value, sizeof value);
    }
    printf("  %-52s -> %d %-5s %s\n", c->what, (int)r, state, value);
    CHECK(r == c->rc && strcmp(state, c->state) == 0, "%s: answered %d %s (%d), not %d %s", c->what, (int)r, state,
          (int)native, (int)c->rc, c->state);
    CHECK(strcmp(c->value, "-") == 0 || strcmp(value, c->value) == 0, "%s: read %s, not %s", c->what, value,
          c->value);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
}

/* ---- native CALL after a comment ---- */

static void case_calls_after_comments(void) {
  run_sql("DROP PROCEDURE IF EXISTS dm_reads_p_@");
  run_sql("CREATE PROCEDURE dm_reads_p_@(IN a INT, OUT b INT) SET b = a * 2");
  static const char* texts[] = {
      "CALL dm_reads_p_@(6, ?)",
      "/* x */ CALL dm_reads_p_@(6, ?)",
      "-- x\nCALL dm_reads_p_@(6, ?)",
      "# x\nCALL dm_reads_p_@(6, ?)",
      "/* x */ -- y\n  call dm_reads_p_@(6, ?);",
  };
  for (size_t i = 0; i < sizeof texts / sizeof texts[0]; ++i) {
    for (int prepared = 0; prepared < 2; ++prepared) {
      SQLHSTMT st = new_stmt();
      SQLINTEGER out = -1;
      SQLLEN ind = 0;
      SQLBindParameter(st, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &out, 0, &ind);
      SQLRETURN r;
      if (prepared) {
        static app_char text[512];
        char t[256];
        tagged(texts[i], t, sizeof t);
        to_app(t, text);
        r = SQLPrepareW(st, (SQLWCHAR*)text, SQL_NTS);
        if (SQL_SUCCEEDED(r)) r = SQLExecute(st);
      } else {
        r = exec_on(st, texts[i]);
      }
      char state[8] = "";
      SQLINTEGER native = 0;
      if (r != SQL_SUCCESS) first_diag(st, state, &native);
      /* The output value arrives once the results are through. */
      while (SQL_SUCCEEDED(r) && SQLMoreResults(st) == SQL_SUCCESS) {
      }
      printf("  %-40s %s -> %d %s %d, b = %d\n", texts[i], prepared ? "prepared" : "direct  ", (int)r, state,
             (int)native, (int)out);
      CHECK(r == SQL_SUCCESS && out == 12 && ind == (SQLLEN)sizeof out, "'%s' (%s): %d %s %d, b = %d (ind %ld)",
            texts[i], prepared ? "prepared" : "direct", (int)r, state, (int)native, (int)out, (long)ind);
      SQLFreeHandle(SQL_HANDLE_STMT, st);
    }
  }
  run_sql("DROP PROCEDURE dm_reads_p_@");
}

/* Output parameters at the 64-bit edges come back as text, converted as a
   text column is: the fraction cut with 01S07, the call not failed. */
static void case_output_edges(void) {
  static const struct {
    const char* value;
    SQLSMALLINT ctype;
    const char* read;
  } cases[] = {
      {"9223372036854775807.5", SQL_C_SBIGINT, "9223372036854775807"},
      {"18446744073709551614.5", SQL_C_UBIGINT, "18446744073709551614"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    char sql[256];
    run_sql("DROP PROCEDURE IF EXISTS dm_reads_edge_@");
    snprintf(sql, sizeof sql, "CREATE PROCEDURE dm_reads_edge_@(OUT a DECIMAL(21,1)) SET a = %s", cases[i].value);
    run_sql(sql);
    SQLHSTMT st = new_stmt();
    union {
      SQLBIGINT s;
      SQLUBIGINT u;
    } v;
    v.u = 0;
    SQLLEN ind = 0;
    SQLBindParameter(st, 1, SQL_PARAM_OUTPUT, cases[i].ctype, SQL_DECIMAL, 21, 1, &v, 0, &ind);
    SQLRETURN r = exec_on(st, "{call dm_reads_edge_@(?)}");
    char state[8] = "";
    SQLINTEGER native = 0;
    first_diag(st, state, &native);
    while (SQL_SUCCEEDED(r) && SQLMoreResults(st) == SQL_SUCCESS) {
    }
    char read[32];
    if (cases[i].ctype == SQL_C_SBIGINT)
      snprintf(read, sizeof read, "%lld", (long long)v.s);
    else
      snprintf(read, sizeof read, "%llu", (unsigned long long)v.u);
    printf("  OUT %-24s -> %d %s %s\n", cases[i].value, (int)r, state, read);
    /* (iODBC answers SQL_SUCCESS for the driver's warning; its record stays.) */
    CHECK(SQL_SUCCEEDED(r) && strcmp(state, "01S07") == 0 && strcmp(read, cases[i].read) == 0,
          "OUT %s: %d %s %d, read %s", cases[i].value, (int)r, state, (int)native, read);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
  run_sql("DROP PROCEDURE dm_reads_edge_@");
}

/* ---- names as the server gives them ---- */

static void case_equal_names(void) {
  run_sql("CREATE TABLE dm_reads_names_@ (pk INT)");
  run_sql("INSERT INTO dm_reads_names_@ VALUES (1)");
  static const char* names[] = {"pk", "pk", "pk_1", "PK"};
  SQLHSTMT st = new_stmt();
  SQLRETURN r = exec_on(st, "SELECT a.pk, b.pk, 3 AS pk_1, 4 AS PK FROM dm_reads_names_@ a, dm_reads_names_@ b");
  CHECK(SQL_SUCCEEDED(r), "the query of equal names answered %d", (int)r);
  SQLHDESC ird = NULL;
  SQLGetStmtAttr(st, SQL_ATTR_IMP_ROW_DESC, &ird, 0, NULL);
  for (int c = 1; c <= 4; ++c) {
    static app_char name[64], attr[64], label[64], field[64];
    char described[64], attribute[64], labelled[64], described_ird[64];
    SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    memset(name, 0, sizeof name);
    memset(attr, 0, sizeof attr);
    memset(label, 0, sizeof label);
    memset(field, 0, sizeof field);
    SQLDescribeColW(st, (SQLUSMALLINT)c, (SQLWCHAR*)name, 64, &len, &type, &size, &digits, &nullable);
    SQLColAttributeW(st, (SQLUSMALLINT)c, SQL_DESC_NAME, attr, sizeof attr, &len, NULL);
    SQLColAttributeW(st, (SQLUSMALLINT)c, SQL_DESC_LABEL, label, sizeof label, &len, NULL);
    SQLINTEGER ilen = 0;
    SQLGetDescFieldW(ird, (SQLSMALLINT)c, SQL_DESC_NAME, field, sizeof field, &ilen);
    from_app(name, described, sizeof described);
    from_app(attr, attribute, sizeof attribute);
    from_app(label, labelled, sizeof labelled);
    from_app(field, described_ird, sizeof described_ird);
    printf("  column %d: SQLDescribeCol %s, SQLColAttribute %s (label %s), IRD %s\n", c, described, attribute,
           labelled, described_ird);
    CHECK(strcmp(described, names[c - 1]) == 0 && strcmp(attribute, names[c - 1]) == 0 &&
              strcmp(labelled, names[c - 1]) == 0 && strcmp(described_ird, names[c - 1]) == 0,
          "column %d: %s, %s, %s, %s, not %s", c, described, attribute, labelled, described_ird, names[c - 1]);
  }
  /* The values stay each column's own. */
  SQLINTEGER v[4] = {0, 0, 0, 0};
  r = SQLFetch(st);
  for (int c = 1; c <= 4; ++c) SQLGetData(st, (SQLUSMALLINT)c, SQL_C_SLONG, &v[c - 1], 0, NULL);
  CHECK(r == SQL_SUCCESS && v[0] == 1 && v[1] == 1 && v[2] == 3 && v[3] == 4, "values %d %d %d %d", (int)v[0],
        (int)v[1], (int)v[2], (int)v[3]);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  run_sql("DROP TABLE dm_reads_names_@");
}

/* ---- indicator and length in different buffers ---- */

static void case_indicators(void) {
  static const struct {
    const char* what;
    const char* sql;
    SQLSMALLINT ctype;
    int cursor_static; /* a static cursor (rows read through the record set) */
    SQLLEN indicator;  /* what the indicator must say */
    SQLLEN length;     /* what the length must say (-5: untouched) */
  } cases[] = {
      {"text", "SELECT 'abc'", SQL_C_CHAR, 0, 0, 3},
      {"integer", "SELECT 42", SQL_C_SLONG, 0, 0, 4},
      {"text, static cursor", "SELECT 'abc'", SQL_C_CHAR, 1, 0, 3},
      {"integer, static cursor", "SELECT 42", SQL_C_SLONG, 1, 0, 4},
      {"NULL", "SELECT NULL", SQL_C_CHAR, 0, SQL_NULL_DATA, -5},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SQLHSTMT st = new_stmt();
    if (cases[i].cursor_static)
      SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0);
    char buf[32];
    SQLLEN length = -5, indicator = -5;
    SQLRETURN r = exec_on(st, cases[i].sql);
    SQLBindCol(st, 1, cases[i].ctype, buf, sizeof buf, &length);
    SQLHDESC ard = NULL;
    SQLGetStmtAttr(st, SQL_ATTR_APP_ROW_DESC, &ard, 0, NULL);
    SQLSetDescField(ard, 1, SQL_DESC_INDICATOR_PTR, &indicator, 0);
    if (SQL_SUCCEEDED(r)) r = SQLFetch(st);
    printf("  %-24s -> %d indicator %ld, length %ld\n", cases[i].what, (int)r, (long)indicator, (long)length);
    CHECK(r == SQL_SUCCESS && indicator == cases[i].indicator && length == cases[i].length,
          "%s: %d, indicator %ld, length %ld", cases[i].what, (int)r, (long)indicator, (long)length);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
}

/* Rowsets of three rows bound row-wise with the indicators apart from the
   lengths (SQLSetDescField), the rows in the second block of the
   application's array (SQL_ATTR_ROW_BIND_OFFSET_PTR): a NULL sets the
   indicator to SQL_NULL_DATA and leaves the length as it was, through a
   forward-only cursor (which reads its blocks straight into the buffers) as
   through a static one. */
static void case_indicators_rowset(void) {
  typedef struct {
    char s[8];
    SQLLEN s_len, s_ind;
    SQLINTEGER n;
    SQLLEN n_len, n_ind;
  } row;
  static const char* const want_s[] = {"abc", NULL, "de", "f", NULL, "ghij"};
  static const SQLINTEGER want_n[] = {42, 0, 7, 8, 0, 9};
  static const SQLULEN cursors[] = {SQL_CURSOR_FORWARD_ONLY, SQL_CURSOR_STATIC};
  for (size_t c = 0; c < sizeof cursors / sizeof cursors[0]; ++c) {
    const char* cursor = cursors[c] == SQL_CURSOR_STATIC ? "static" : "forward-only";
    row rows[2][3];
    SQLLEN offset = (SQLLEN)sizeof rows[0];
    SQLHSTMT st = new_stmt();
    SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)cursors[c], 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)3, 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)sizeof(row), 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0);
    SQLBindCol(st, 1, SQL_C_CHAR, rows[0][0].s, sizeof rows[0][0].s, &rows[0][0].s_len);
    SQLBindCol(st, 2, SQL_C_SLONG, &rows[0][0].n, 0, &rows[0][0].n_len);
    SQLHDESC ard = NULL;
    SQLGetStmtAttr(st, SQL_ATTR_APP_ROW_DESC, &ard, 0, NULL);
    SQLSetDescField(ard, 1, SQL_DESC_INDICATOR_PTR, &rows[0][0].s_ind, 0);
    SQLSetDescField(ard, 2, SQL_DESC_INDICATOR_PTR, &rows[0][0].n_ind, 0);
    SQLRETURN r = exec_on(st, "SELECT 'abc', 42 UNION ALL SELECT NULL, NULL UNION ALL SELECT 'de', 7 UNION ALL "
                              "SELECT 'f', 8 UNION ALL SELECT NULL, NULL UNION ALL SELECT 'ghij', 9");
    for (int set = 0; set < 2 && SQL_SUCCEEDED(r); ++set) {
      for (int k = 0; k < 3; ++k) {
        rows[1][k].s_len = rows[1][k].s_ind = rows[1][k].n_len = rows[1][k].n_ind = -5;
        memset(rows[1][k].s, 'x', sizeof rows[1][k].s);
        rows[1][k].n = -5;
      }
      memset(rows[0], 0xCC, sizeof rows[0]);
      r = SQLFetch(st);
      CHECK(r == SQL_SUCCESS, "%s rowset %d: SQLFetch answered %d", cursor, set + 1, (int)r);
      for (int k = 0; k < 3 && r == SQL_SUCCESS; ++k) {
        const row* g = &rows[1][k];
        const char* s = want_s[set * 3 + k];
        printf("  %-12s row %d -> '%.7s' indicator %ld length %ld, %d indicator %ld length %ld\n", cursor, set * 3 + k + 1,
               g->s_ind == SQL_NULL_DATA ? "" : g->s, (long)g->s_ind, (long)g->s_len, (int)g->n, (long)g->n_ind,
               (long)g->n_len);
        if (s) {
          CHECK(g->s_ind == 0 && g->s_len == (SQLLEN)strlen(s) && strcmp(g->s, s) == 0 && g->n_ind == 0 &&
                    g->n_len == 4 && g->n == want_n[set * 3 + k],
                "%s row %d: '%.7s' indicator %ld length %ld, %d indicator %ld length %ld", cursor, set * 3 + k + 1,
                g->s, (long)g->s_ind, (long)g->s_len, (int)g->n, (long)g->n_ind, (long)g->n_len);
        } else {
          CHECK(g->s_ind == SQL_NULL_DATA && g->s_len == -5 && g->n_ind == SQL_NULL_DATA && g->n_len == -5,
                "%s row %d (NULL): indicators %ld %ld, lengths %ld %ld (-5: as they were)", cursor, set * 3 + k + 1,
                (long)g->s_ind, (long)g->n_ind, (long)g->s_len, (long)g->n_len);
        }
      }
      /* Nothing lands in the block the offset moves away from. */
      const unsigned char* first = (const unsigned char*)rows[0];
      size_t touched = 0;
      for (size_t b = 0; b < sizeof rows[0]; ++b) touched += first[b] != 0xCC;
      CHECK(touched == 0, "%s rowset %d: %zu bytes written outside the rows the offset names", cursor, set + 1, touched);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
}

/* SQLExtendedFetch of a rowset of four (SQL_ROWSET_SIZE) bound row-wise
   under a bind offset, on statements whose SQL_ATTR_ROW_STATUS_PTR array
   holds the one row of SQL_ATTR_ROW_ARRAY_SIZE: the rows, their count and
   statuses go to the call's own arguments, nothing past the attribute's
   array, for a full rowset and for the last one of a single row. */
static void case_extended_fetch_arrays(void) {
  typedef struct {
    SQLINTEGER n;
    SQLLEN n_len;
  } row;
  static const SQLULEN cursors[] = {SQL_CURSOR_FORWARD_ONLY, SQL_CURSOR_STATIC};
  for (size_t c = 0; c < sizeof cursors / sizeof cursors[0]; ++c) {
    const char* cursor = cursors[c] == SQL_CURSOR_STATIC ? "static" : "forward-only";
    struct {
      SQLUSMALLINT status[1];
      SQLUSMALLINT after[7];
    } attr;
    memset(&attr, 0x77, sizeof attr);
    row rows[2][4];
    memset(rows, 0xCC, sizeof rows);
    SQLLEN offset = (SQLLEN)sizeof rows[0];
    SQLULEN fetched = 99;
    SQLHSTMT st = new_stmt();
    SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)cursors[c], 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROW_STATUS_PTR, attr.status, 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    SQLSetStmtAttr(st, SQL_ROWSET_SIZE, (SQLPOINTER)4, 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)sizeof(row), 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0);
    SQLBindCol(st, 1, SQL_C_SLONG, &rows[0][0].n, 0, &rows[0][0].n_len);
    SQLRETURN r = exec_on(st, "SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 4 UNION ALL SELECT 5");
    SQLUSMALLINT status[4] = {99, 99, 99, 99};
    SQLULEN count = 0;
    if (SQL_SUCCEEDED(r)) r = SQLExtendedFetch(st, SQL_FETCH_NEXT, 0, &count, status);
    int past = 0;
    for (size_t i = 0; i < sizeof attr.after / sizeof attr.after[0]; ++i) past += attr.after[i] != 0x7777;
    printf("  %-12s -> %d, %lu rows %d %d %d %d, statuses %d%d%d%d, %d written past the attribute's array\n", cursor,
           (int)r, (unsigned long)count, (int)rows[1][0].n, (int)rows[1][1].n, (int)rows[1][2].n, (int)rows[1][3].n,
           status[0], status[1], status[2], status[3], past);
    CHECK(r == SQL_SUCCESS && count == 4 && rows[1][0].n == 1 && rows[1][3].n == 4 && rows[1][3].n_len == 4 &&
              status[0] == SQL_ROW_SUCCESS && status[3] == SQL_ROW_SUCCESS,
          "%s: SQLExtendedFetch answered %d, %lu rows, the fourth %d, status %d", cursor, (int)r,
          (unsigned long)count, (int)rows[1][3].n, status[3]);
    CHECK(past == 0, "%s: %d statuses written past the one-row SQL_ATTR_ROW_STATUS_PTR array", cursor, past);
    /* The next rowset likewise: one row, a status for the rest. */
    status[1] = 99;
    if (r == SQL_SUCCESS) r = SQLExtendedFetch(st, SQL_FETCH_NEXT, 0, &count, status);
    past = 0;
    for (size_t i = 0; i < sizeof attr.after / sizeof attr.after[0]; ++i) past += attr.after[i] != 0x7777;
    CHECK(r == SQL_SUCCESS && count == 1 && rows[1][0].n == 5 && status[0] == SQL_ROW_SUCCESS &&
              status[1] == SQL_ROW_NOROW && past == 0,
          "%s: the second SQLExtendedFetch answered %d, %lu rows, the first %d, statuses %d%d, %d past the array",
          cursor, (int)r, (unsigned long)count, (int)rows[1][0].n, status[0], status[1], past);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
}

/* Rowsets of three bound column-wise as SQL_C_DEFAULT with a BufferLength
   of 0 for the columns of fixed-size C types (which ODBC ignores it for): each
   row's value lands in its own element, the size of the column's C type
   apart, as for the C type named; a text column's elements are BufferLength
   apart. */
static void case_default_type_arrays(void) {
  static const SQLULEN cursors[] = {SQL_CURSOR_FORWARD_ONLY, SQL_CURSOR_STATIC};
  for (size_t c = 0; c < sizeof cursors / sizeof cursors[0]; ++c) {
    const char* cursor = cursors[c] == SQL_CURSOR_STATIC ? "static" : "forward-only";
    SQLINTEGER n[4];
    double d[4];
    SQL_TIMESTAMP_STRUCT t[4];
    char s[4][6];
    SQLLEN n_len[3], d_len[3], t_len[3], s_len[3];
    memset(n, 0xCC, sizeof n);
    memset(d, 0xCC, sizeof d);
    memset(t, 0xCC, sizeof t);
    memset(s, 0xCC, sizeof s);
    SQLHSTMT st = new_stmt();
    SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)cursors[c], 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)3, 0);
    SQLBindCol(st, 1, SQL_C_DEFAULT, n, 0, n_len);
    SQLBindCol(st, 2, SQL_C_DEFAULT, d, 0, d_len);
    SQLBindCol(st, 3, SQL_C_DEFAULT, t, 0, t_len);
    SQLBindCol(st, 4, SQL_C_DEFAULT, s, sizeof s[0], s_len);
    SQLRETURN r = exec_on(st, "SELECT 1, 1.5e0, CAST('2021-01-01 10:00:01' AS DATETIME), 'a' UNION ALL "
                              "SELECT 2, 2.5e0, CAST('2022-02-02 10:00:02' AS DATETIME), 'bb' UNION ALL "
                              "SELECT 3, 3.5e0, CAST('2023-03-03 10:00:03' AS DATETIME), 'ccc'");
    if (SQL_SUCCEEDED(r)) r = SQLFetch(st);
    printf("  %-12s -> %d: %d %d %d, %g %g %g, %d-%d %d-%d %d-%d, %s %s %s\n", cursor, (int)r, (int)n[0], (int)n[1],
           (int)n[2], d[0], d[1], d[2], t[0].year, t[0].second, t[1].year, t[1].second, t[2].year, t[2].second,
           s[0], s[1], s[2]);
    for (int k = 0; k < 3 && r == SQL_SUCCESS; ++k) {
      static const char* const texts[] = {"a", "bb", "ccc"};
      CHECK(n[k] == k + 1 && n_len[k] == 4 && d[k] == k + 1.5 && d_len[k] == 8 && t[k].year == 2021 + k &&
                t[k].second == (SQLUSMALLINT)(k + 1) && t_len[k] == (SQLLEN)sizeof t[0] && strcmp(s[k], texts[k]) == 0,
            "%s row %d: %d (%ld) %g (%ld) %d-%d (%ld) '%.5s'", cursor, k + 1, (int)n[k], (long)n_len[k], d[k],
            (long)d_len[k], t[k].year, t[k].second, (long)t_len[k], s[k]);
    }
    CHECK(r == SQL_SUCCESS, "%s: SQLFetch answered %d", cursor, (int)r);
    /* Nothing past the three elements. */
    const unsigned char* past[] = {(const unsigned char*)&n[3], (const unsigned char*)&d[3],
                                   (const unsigned char*)&t[3], (const unsigned char*)s[3]};
    const size_t sizes[] = {sizeof n[3], sizeof d[3], sizeof t[3], sizeof s[3]};
    for (size_t i = 0; i < 4; ++i)
      for (size_t b = 0; b < sizes[i]; ++b)
        CHECK(past[i][b] == 0xCC, "%s: column %zu written past its third element", cursor, i + 1);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
}

/* ---- SQLNativeSql ---- */

static void case_native_sql(void) {
  static app_char in[256], out[256];
  char text[256];
  SQLINTEGER len = -1;
  /* A buffer of length 0, wide and narrow: the length and 01004, nothing
     written. */
  to_app("SELECT {fn UCASE('a')}", in);
  SQLINTEGER full = -1;
  SQLRETURN r = SQLNativeSqlW(g_dbc, (SQLWCHAR*)in, SQL_NTS, (SQLWCHAR*)out, 256, &full);
  CHECK(r == SQL_SUCCESS && full > 0, "the whole text: %d, length %d", (int)r, (int)full);
  for (int narrow = 0; narrow < 2; ++narrow) {
    SQLCHAR out8[8] = "x";
    out[0] = 'x';
    len = -1;
    if (narrow)
      r = SQLNativeSql(g_dbc, (SQLCHAR*)"SELECT {fn UCASE('a')}", SQL_NTS, out8, 0, &len);
    else
      r = SQLNativeSqlW(g_dbc, (SQLWCHAR*)in, SQL_NTS, (SQLWCHAR*)out, 0, &len);
    char state[8] = "";
    app_char s[8], msg[256];
    SQLINTEGER native = 0;
    SQLSMALLINT ml = 0;
    if (SQLGetDiagRecW(SQL_HANDLE_DBC, g_dbc, 1, (SQLWCHAR*)s, &native, (SQLWCHAR*)msg, 256, &ml) == SQL_SUCCESS)
      from_app(s, state, sizeof state);
    printf("  %s buffer of length 0 -> %d %s, length %d\n", narrow ? "narrow" : "wide", (int)r, state, (int)len);
    CHECK(r == SQL_SUCCESS_WITH_INFO && strcmp(state, "01004") == 0 && len == full && out[0] == 'x' &&
              out8[0] == 'x',
          "a %s buffer of length 0: %d %s, length %d (of %d)", narrow ? "narrow" : "wide", (int)r, state, (int)len,
          (int)full);
  }
  /* A {call} with a return value: the statement run, its markers kept. */
  static const struct {
    const char* sql;
    const char* native;
  } calls[] = {
      {"{? = call dm_reads_f(?,?)}", "SELECT `dm_reads_f`(?, ?) INTO @p1"},
      {"{call dm_reads_p(?, 2)}", "CALL `dm_reads_p`(?, 2)"},
  };
  for (size_t i = 0; i < sizeof calls / sizeof calls[0]; ++i) {
    to_app(calls[i].sql, in);
    r = SQLNativeSqlW(g_dbc, (SQLWCHAR*)in, SQL_NTS, (SQLWCHAR*)out, 256, &len);
    from_app(out, text, sizeof text);
    printf("  %-28s -> %d %s\n", calls[i].sql, (int)r, text);
    CHECK(r == SQL_SUCCESS && strcmp(text, calls[i].native) == 0 && len == (SQLINTEGER)strlen(calls[i].native),
          "%s: %d '%s' (length %d), not '%s'", calls[i].sql, (int)r, text, (int)len, calls[i].native);
  }
}

/* ---- {fn CHAR(code)} ---- */

static void case_char_function(void) {
  static const struct {
    const char* sql;
    const char* value;
  } cases[] = {
      {"SELECT {fn CHAR(65)}", "A"},
      {"SELECT HEX({fn CHAR(233)})", "C3A9"},
      {"SELECT {fn CHAR(233)} = _utf8mb4 X'C3A9'", "1"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    char value[64];
    query_text(cases[i].sql, value, sizeof value);
    printf("  %-44s -> %s\n", cases[i].sql, value);
    CHECK(strcmp(value, cases[i].value) == 0, "%s: %s, not %s", cases[i].sql, value, cases[i].value);
  }
}

/* ---- the server's limits in SQLGetInfo ---- */

static void case_server_limits(void) {
  char version[128], packet[32];
  query_text("SELECT VERSION()", version, sizeof version);
  /* ("@" would be the tag in a statement's text.) */
  query_text("SELECT VARIABLE_VALUE FROM information_schema.SESSION_VARIABLES WHERE VARIABLE_NAME = "
             "'MAX_ALLOWED_PACKET'",
             packet, sizeof packet);
  SQLUSMALLINT user_len = 0;
  SQLUINTEGER statement_len = 0;
  SQLRETURN r1 = SQLGetInfoW(g_dbc, SQL_MAX_USER_NAME_LEN, &user_len, sizeof user_len, NULL);
  SQLRETURN r2 = SQLGetInfoW(g_dbc, SQL_MAX_STATEMENT_LEN, &statement_len, sizeof statement_len, NULL);
  const unsigned want_user = strstr(version, "MariaDB") ? 80 : 32;
  printf("  %s: SQL_MAX_USER_NAME_LEN %u, SQL_MAX_STATEMENT_LEN %lu (max_allowed_packet %s)\n", version,
         (unsigned)user_len, (unsigned long)statement_len, packet);
  CHECK(r1 == SQL_SUCCESS && user_len == want_user, "SQL_MAX_USER_NAME_LEN: %d, %u, not %u", (int)r1,
        (unsigned)user_len, want_user);
  CHECK(r2 == SQL_SUCCESS && statement_len == strtoul(packet, NULL, 10), "SQL_MAX_STATEMENT_LEN: %d, %lu, not %s",
        (int)r2, (unsigned long)statement_len, packet);
}

/* ---- a record unbound by a change of its fields ---- */

static void case_unbinding(void) {
  static const struct {
    const char* what;
    SQLSMALLINT field;
    SQLPOINTER value;
  } cases[] = {
      {"SQL_DESC_TYPE (the same type)", SQL_DESC_TYPE, (SQLPOINTER)SQL_C_CHAR},
      {"SQL_DESC_CONCISE_TYPE", SQL_DESC_CONCISE_TYPE, (SQLPOINTER)SQL_C_CHAR},
      {"SQL_DESC_OCTET_LENGTH", SQL_DESC_OCTET_LENGTH, (SQLPOINTER)16},
      {"SQL_DESC_LENGTH", SQL_DESC_LENGTH, (SQLPOINTER)15},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SQLHSTMT st = new_stmt();
    char buf[32] = "untouched";
    SQLLEN len = -5;
    SQLHDESC ard = NULL;
    SQLGetStmtAttr(st, SQL_ATTR_APP_ROW_DESC, &ard, 0, NULL);
    SQLRETURN r = SQLSetDescField(ard, 1, SQL_DESC_TYPE, (SQLPOINTER)SQL_C_CHAR, 0);
    check_state(st, cases[i].what, r, SQL_SUCCESS, "");
    SQLSetDescField(ard, 1, SQL_DESC_OCTET_LENGTH, (SQLPOINTER)sizeof buf, 0);
    SQLSetDescField(ard, 1, SQL_DESC_OCTET_LENGTH_PTR, &len, 0);
    SQLSetDescField(ard, 1, SQL_DESC_DATA_PTR, buf, 0);
    r = SQLSetDescField(ard, 1, cases[i].field, cases[i].value, 0);
    SQLPOINTER data = (SQLPOINTER)1;
    SQLGetDescField(ard, 1, SQL_DESC_DATA_PTR, &data, sizeof data, NULL);
    r = exec_on(st, "SELECT 'abc'");
    if (SQL_SUCCEEDED(r)) r = SQLFetch(st);
    printf("  %-30s -> data pointer %s, fetch %d, buffer '%s'\n", cases[i].what, data ? "set" : "null", (int)r, buf);
    CHECK(data == NULL && SQL_SUCCEEDED(r) && strcmp(buf, "untouched") == 0,
          "%s: the data pointer is %p, the fetch (%d) wrote '%s'", cases[i].what, data, (int)r, buf);
    /* Bound again, the record reads. */
    SQLFreeStmt(st, SQL_CLOSE);
    SQLSetDescField(ard, 1, SQL_DESC_DATA_PTR, buf, 0);
    r = exec_on(st, "SELECT 'abc'");
    if (SQL_SUCCEEDED(r)) r = SQLFetch(st);
    CHECK(SQL_SUCCEEDED(r) && strcmp(buf, "abc") == 0, "%s: bound again, the fetch (%d) wrote '%s'", cases[i].what,
          (int)r, buf);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
}

int main(int argc, char** argv) {
  SQLHENV env = SQL_NULL_HENV;
  const int start = tagged_connect(argc, argv, "dm_reads", &env);
  if (start != 0) return start;
  run_sql("DROP TABLE IF EXISTS dm_reads_names_@");
  setvbuf(stdout, NULL, _IONBF, 0);
  printf("values into integer and numeric types:\n");
  case_reads();
  printf("output parameters at the 64-bit edges:\n");
  case_output_edges();
  printf("native CALL after a comment:\n");
  case_calls_after_comments();
  printf("equal names:\n");
  case_equal_names();
  printf("indicator and length in different buffers:\n");
  case_indicators();
  case_indicators_rowset();
  printf("SQLExtendedFetch beside a shorter row status array:\n");
  case_extended_fetch_arrays();
  printf("SQL_C_DEFAULT arrays bound column-wise:\n");
  case_default_type_arrays();
  printf("SQLNativeSql:\n");
  case_native_sql();
  printf("{fn CHAR}:\n");
  case_char_function();
  printf("the server's limits:\n");
  case_server_limits();
  printf("unbinding by a field:\n");
  case_unbinding();
  SQLDisconnect(g_dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, g_dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  if (g_failures) fprintf(stderr, "%d failure(s)\n", g_failures);
  return g_failures ? 1 : 0;
}
