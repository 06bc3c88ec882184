// Finding, adding and replacing the clauses of a SELECT.
#include <gtest/gtest.h>

#include "provider/NXParser.h"

using namespace ombrix;

namespace {
const TSQLParserClass SQL = TSQLParser::ClassInfo();
// The "&" starts a macro name, so "&where" and "&order" in the cases below are not taken for the
// clause words WHERE and ORDER.
const AnsiString Macro = "&";

AnsiString AddWhere(const AnsiString& sql, const AnsiString& cond, bool omitComments = false) {
  return _AddWhere(sql, cond, SQL, omitComments, Macro);
}
}  // namespace

// Results are compared to the exact blank. One blank after WHERE is dropped, so two blanks there
// leave " a=1 ", and the blank before a following GROUP BY is not returned. Clause words inside a
// string, a comment or a subquery do not count. A missing clause, an empty one and an UPDATE
// statement give "".
TEST(Clauses, GetClause) {
  struct Case {
    const char* sql;
    int clause;
    const char* expected;
  } cases[] = {
      {"SELECT * FROM t WHERE a=1 GROUP BY b", lxWHERE, "a=1"},
      {"SELECT * FROM t WHERE(a=1)", lxWHERE, "(a=1)"},
      {"SELECT * FROM t WHERE  a=1 ", lxWHERE, " a=1 "},
      {"SELECT * FROM t", lxWHERE, ""},
      {"SELECT * FROM t WHERE", lxWHERE, ""},
      {"SELECT * FROM t1, t2 WHERE x", lxFROM, "t1, t2"},
      {"SELECT a FROM (SELECT b FROM u WHERE c=1) d WHERE e=2", lxWHERE, "e=2"},
      {"SELECT a FROM (SELECT b FROM u WHERE c=1) d", lxWHERE, ""},
      {"SELECT a FROM t WHERE s = 'WHERE x ORDER BY' ORDER BY a", lxWHERE,
       "s = 'WHERE x ORDER BY'"},
      {"SELECT a FROM t WHERE x=1 /* ORDER BY */ UNION SELECT b FROM u WHERE y=2", lxWHERE,
       "x=1 /* ORDER BY */"},
      {"SELECT a FROM t &where WHERE x=1", lxWHERE, "x=1"},
      {"SELECT a FROM t WHERE x=1 &order ORDER BY a", lxWHERE, "x=1 &order"},
      {"WITH c AS (SELECT 1 FROM d WHERE z) SELECT * FROM c WHERE y", lxWHERE, "y"},
      {"UPDATE t SET a=1 WHERE b=2", lxWHERE, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(_GetClause(c.sql, SQL, false, c.clause, Macro), c.expected) << c.sql;
  EXPECT_EQ(_GetWhere("SELECT * FROM t WHERE a=1 GROUP BY b", SQL, true, Macro), "a=1");
  EXPECT_EQ(_GetFrom("SELECT * FROM t WHERE a=1", SQL, true, Macro), "t");
}

// The list ends before OFFSET, and an ORDER BY that stands only in a subquery is not the
// statement's own, so it gives "".
TEST(Clauses, GetOrderBy) {
  EXPECT_EQ(_GetOrderBy("SELECT * FROM t ORDER BY a, b DESC", SQL), "a, b DESC");
  EXPECT_EQ(_GetOrderBy("SELECT * FROM t ORDER BY(a)", SQL), "(a)");
  EXPECT_EQ(_GetOrderBy("SELECT * FROM t ORDER BY a OFFSET 5", SQL), "a");
  EXPECT_EQ(_GetOrderBy("SELECT * FROM (SELECT x FROM y ORDER BY x) t", SQL), "");
  EXPECT_EQ(_GetOrderBy("UPDATE t SET a=1", SQL), "");
}

// An existing condition is put in parentheses before AND is added, since an OR in it would
// otherwise bind more loosely than the new AND. If it ends in a "--" comment, a line break must
// come before the closing parenthesis, or the comment would swallow it. A WHERE with nothing
// behind it gets neither parentheses nor AND. In a UNION only the first SELECT is changed.
TEST(Clauses, AddWhere) {
  struct Case {
    const char* sql;
    // The added text ends in a blank of its own and the blank before the next clause is kept,
    // which is why two blanks stand before ORDER BY and UNION.
    const char* expected;
  } cases[] = {
      {"SELECT * FROM t", "SELECT * FROM t\nWHERE b = 2 "},
      {"SELECT * FROM t WHERE a = 1 ORDER BY x",
       "SELECT * FROM t WHERE (a = 1) AND b = 2  ORDER BY x"},
      {"SELECT * FROM t;", "SELECT * FROM t\nWHERE b = 2 ;"},
      {"SELECT * FROM t WHERE a = 1;", "SELECT * FROM t WHERE (a = 1) AND b = 2 ;"},
      {"SELECT * FROM t WHERE a = 1 -- note", "SELECT * FROM t WHERE (a = 1 -- note\n) AND b = 2 "},
      {"SELECT * FROM t WHERE(a = 1)", "SELECT * FROM t WHERE((a = 1)) AND b = 2 "},
      {"SELECT * FROM t WHERE\r\na = 1", "SELECT * FROM t WHERE\r\n(a = 1) AND b = 2 "},
      {"SELECT * FROM t WHERE ORDER BY x", "SELECT * FROM t WHERE b = 2 ORDER BY x"},
      {"SELECT * FROM (SELECT * FROM u WHERE c = 3) v",
       "SELECT * FROM (SELECT * FROM u WHERE c = 3) v\nWHERE b = 2 "},
      {"SELECT * FROM t &where", "SELECT * FROM t &where\nWHERE b = 2 "},
      {"SELECT * FROM t WHERE s = 'x WHERE y' GROUP BY s",
       "SELECT * FROM t WHERE (s = 'x WHERE y') AND b = 2  GROUP BY s"},
      {"SELECT a FROM t UNION SELECT a FROM u", "SELECT a FROM t\nWHERE b = 2  UNION SELECT a FROM u"},
      {"UPDATE t SET a = 1", "UPDATE t SET a = 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(AddWhere(c.sql, "b = 2"), c.expected) << c.sql;
  // A condition of blanks alone counts as none, so no empty WHERE is written.
  EXPECT_EQ(AddWhere("SELECT * FROM t", "  "), "SELECT * FROM t");
  // With comments skipped the comment stays behind the new condition.
  EXPECT_EQ(AddWhere("SELECT * FROM t WHERE a = 1 -- note", "b = 2", true),
            "SELECT * FROM t WHERE (a = 1) AND b = 2  -- note");
}

TEST(Clauses, FindWherePosition) {
  AnsiString cond = "b = 2";
  // Zero is neither of the results expected below, so the checks show that the call itself wrote
  // both positions.
  int start = 0, end = 0;
  _FindWherePosition("UPDATE t SET a = 1", cond, SQL, false, Macro, start, end);
  EXPECT_EQ(start, -1);
  EXPECT_EQ(end, -1);
  // The condition must come back untouched when there is no place for it; the next call uses the
  // same variable.
  EXPECT_EQ(cond, "b = 2");
  _FindWherePosition("SELECT * FROM t WHERE a = 1", cond, SQL, false, Macro, start, end);
  // Positions count from 1 and the end is inclusive: in this text "a" is character 23 and the
  // final "1" is character 27.
  EXPECT_EQ(start, 23);
  EXPECT_EQ(end, 27);
  // The condition is both input and output. It returns as the text to put behind the old
  // condition, starting with the closing parenthesis; the matching opening one belongs at the
  // start position.
  EXPECT_EQ(cond, ") AND b = 2 ");
}

TEST(Clauses, ReplaceWhere) {
  auto replace = [](const AnsiString& sql) { return _ReplaceWhere(sql, "b = 2", SQL, false, Macro); };
  // The old condition is dropped, not joined with AND. The blank already behind WHERE stays and
  // another is added, hence two; WHERE(a = 1) has none of its own and ends up with one.
  EXPECT_EQ(replace("SELECT * FROM t WHERE a = 1"), "SELECT * FROM t WHERE  b = 2");
  EXPECT_EQ(replace("SELECT * FROM t WHERE(a = 1) ORDER BY x"),
            "SELECT * FROM t WHERE b = 2 ORDER BY x");
  // Without a WHERE to replace, the result is the same as that of _AddWhere, line break and
  // trailing blank included.
  EXPECT_EQ(replace("SELECT * FROM t ORDER BY x"), "SELECT * FROM t\nWHERE b = 2  ORDER BY x");
  EXPECT_EQ(replace("SELECT * FROM t WHERE ORDER BY x"), "SELECT * FROM t WHERE b = 2 ORDER BY x");
  // The subquery's WHERE and the word ORDER in its string are passed over; the outer condition is
  // replaced only up to UNION.
  EXPECT_EQ(replace("SELECT x FROM (SELECT y FROM u WHERE z = 'ORDER') v WHERE q = 1 UNION SELECT 1"),
            "SELECT x FROM (SELECT y FROM u WHERE z = 'ORDER') v WHERE  b = 2 UNION SELECT 1");
  EXPECT_EQ(replace("DELETE FROM t WHERE a = 1"), "DELETE FROM t WHERE a = 1");
}

// Unlike the two routines above, this one leaves a single blank around the new clause and takes no
// macro argument.
TEST(Clauses, SetWhere) {
  auto set = [](const AnsiString& sql, const AnsiString& cond) {
    return _SetWhere(sql, cond, SQL, false);
  };
  EXPECT_EQ(set("SELECT * FROM t WHERE a=1 ORDER BY x", "b=2"), "SELECT * FROM t WHERE b=2 ORDER BY x");
  EXPECT_EQ(set("SELECT * FROM t WHERE(a=1) ORDER BY x", "b=2"),
            "SELECT * FROM t WHERE b=2 ORDER BY x");
  EXPECT_EQ(set("SELECT * FROM t ORDER BY x", "b=2"), "SELECT * FROM t WHERE b=2 ORDER BY x");
  EXPECT_EQ(set("SELECT * FROM t", "b=2"), "SELECT * FROM t WHERE b=2");
  EXPECT_EQ(set("SELECT * FROM t;", "b=2"), "SELECT * FROM t WHERE b=2;");
  // An empty condition removes the whole clause, the word WHERE included.
  EXPECT_EQ(set("SELECT * FROM t WHERE a=1 ORDER BY x", ""), "SELECT * FROM t ORDER BY x");
  // When the statement already spans lines, the new clause goes on a line of its own, indented by
  // two blanks. The added break is a plain "\n" even though the text uses "\r\n".
  EXPECT_EQ(set("SELECT *\r\nFROM t", "b=2"), "SELECT *\r\nFROM t\n  WHERE b=2");
  EXPECT_EQ(set("INSERT INTO t VALUES (1)", "b=2"), "INSERT INTO t VALUES (1)");
}

TEST(Clauses, SetOrderBy) {
  auto set = [](const AnsiString& sql, const AnsiString& list) {
    return _SetOrderBy(sql, list, SQL);
  };
  // Field lists may be separated by semicolons, which become commas in the SQL.
  EXPECT_EQ(set("SELECT * FROM t", "a;b"), "SELECT * FROM t ORDER BY a,b");
  EXPECT_EQ(set("SELECT * FROM t ORDER BY x LIMIT 5", "a"), "SELECT * FROM t ORDER BY a LIMIT 5");
  // An empty list removes the clause together with the blank before it.
  EXPECT_EQ(set("SELECT * FROM t ORDER BY x", ""), "SELECT * FROM t");
  EXPECT_EQ(set("SELECT * FROM t ORDER BY x DESC, y", "a"), "SELECT * FROM t ORDER BY a");
  // The old list is replaced as a whole: neither the words of the CASE expression nor the comma
  // after END may end it before LIMIT.
  EXPECT_EQ(set("SELECT * FROM t ORDER BY CASE WHEN a THEN 1 ELSE 2 END, y LIMIT 1", "z"),
            "SELECT * FROM t ORDER BY z LIMIT 1");
  EXPECT_EQ(set("SELECT * FROM t ORDER BY(x) LIMIT 5", "a"), "SELECT * FROM t ORDER BY a LIMIT 5");
  EXPECT_EQ(set("SELECT * FROM t ORDER BY x;", "a"), "SELECT * FROM t ORDER BY a;");
  EXPECT_EQ(set("SELECT * FROM t;", "a"), "SELECT * FROM t ORDER BY a;");
  EXPECT_EQ(set("SELECT * FROM t ORDER BY x/*c*/LIMIT 5", "a"),
            "SELECT * FROM t ORDER BY a/*c*/LIMIT 5");
  EXPECT_EQ(set("SELECT * FROM (SELECT a FROM u ORDER BY a) v", "b"),
            "SELECT * FROM (SELECT a FROM u ORDER BY a) v ORDER BY b");
  EXPECT_EQ(set("SELECT 'ORDER BY' FROM t ORDER BY x LIMIT 5", ""),
            "SELECT 'ORDER BY' FROM t LIMIT 5");
  EXPECT_EQ(set("DELETE FROM t", "a"), "DELETE FROM t");
}

TEST(Clauses, RandomStatementsNeverBreakTheRoutines) {
  // Fragments that stress quotes, comments, parentheses and clause words;
  // every routine must end with a result or a lexer error, never hang or
  // read out of bounds.
  const char* pieces[] = {"SELECT", " ", "FROM", "WHERE", "ORDER", "BY", "(", ")", "'", "\"",
                          "--", "/*", "*/", "\n", "\r", ";", "&", "a", "1", ".", "UNION",
                          "GROUP", "WITH", "CASE", "END", "LIMIT", ",", "DESC"};
  uint32_t seed = 12345;
  auto next = [&seed] {
    // Unsigned arithmetic wraps around by definition, so the fixed seed yields the same statements
    // on each run.
    seed = seed * 1103515245u + 12345u;
    // The upper bits are used because the lowest bits of such a generator repeat after very few
    // steps.
    return (seed >> 16) & 0x7fff;
  };
  for (int round = 0; round < 3000; ++round) {
    AnsiString sql;
    int n = static_cast<int>(next() % 24);
    // Pieces are joined without separators, so "SELECT" and "FROM" become one word unless a blank
    // or another separator is drawn between them. With n at 0 the statement is empty.
    for (int i = 0; i < n; ++i) sql += pieces[next() % (sizeof(pieces) / sizeof(pieces[0]))];
    AnsiString added = _AddWhere(sql, "k = 1", SQL, round % 2 == 0, Macro);
    // Adding a condition may leave a statement as it is, but must not lose any of its text.
    EXPECT_GE(added.size(), sql.size()) << sql;
    _ReplaceWhere(sql, "k = 1", SQL, false, Macro);
    // Each third round passes an empty condition, which takes the path that removes the clause;
    // the ORDER BY call below does the same.
    _SetWhere(sql, round % 3 ? "k = 1" : "", SQL, false);
    _SetOrderBy(sql, round % 3 ? "k" : "", SQL);
    _GetWhere(sql, SQL, false, Macro);
    _GetOrderBy(sql, SQL);
  }
}
