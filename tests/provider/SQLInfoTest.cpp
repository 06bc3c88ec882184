// Identifier rules, table and select-list information.
#include <gtest/gtest.h>

#include "provider/NXAccessSQLInfo.h"

using namespace ombrix;

namespace {

// Reports upper case as the case the server folds unquoted names to. IdentCase is its one
// override, so where results differ from a plain TSQLInfo, that answer is the cause.
class UpperInfo : public TSQLInfo {
public:
  UpperInfo() : TSQLInfo(TSQLParser::ClassInfo()) {}
  TIdentCase IdentCase() const override { return TIdentCase::icUpper; }
};

// The counterpart that folds to lower case, used to check that ABC.Def becomes abc.def.
class LowerInfo : public TSQLInfo {
public:
  LowerInfo() : TSQLInfo(TSQLParser::ClassInfo()) {}
  TIdentCase IdentCase() const override { return TIdentCase::icLower; }
};

}  // namespace

// Each row holds a name and the expected answer from the plain info and from the upper-case one.
// Digits, underscores and dollar signs are accepted after the first letter, as in NAME_1$, but
// force quotes at the start. "abc" needs quotes only under UpperInfo, because unquoted it would be
// folded to ABC. An empty name needs none.
TEST(SQLInfo, QuotesNeeded) {
  TSQLInfo info(TSQLParser::ClassInfo());
  struct Case {
    const char* name;
    bool mixed;
    bool upper;
  } cases[] = {
      {"Name1", false, true}, {"NAME_1$", false, false}, {"1abc", true, true},
      {"_x", true, true},     {"$x", true, true},        {"my col", true, true},
      {"na\xc3\xafve", true, true}, {"abc", false, true}, {"", false, false},
      {"a\"b", true, true},
  };
  UpperInfo upper;
  for (const auto& c : cases) {
    EXPECT_EQ(info.QuotesNeeded(c.name), c.mixed) << c.name;
    EXPECT_EQ(upper.QuotesNeeded(c.name), c.upper) << c.name;
  }
  EXPECT_EQ(info.QuoteIfNeed("abc"), "abc");
  EXPECT_EQ(info.QuoteIfNeed("a b"), "\"a b\"");
}

// Quote doubles each quote inside the name and then adds the outer pair, so three quotes become 3
// * 2 + 2 = 8. A name that is already one properly quoted identifier comes back unchanged, which
// keeps repeated quoting from adding levels.
TEST(SQLInfo, QuoteAndUnquoteAreSafe) {
  TSQLInfo info(TSQLParser::ClassInfo());
  struct Case {
    const char* name;
    const char* quoted;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b", "\"a\"\"b\""},
      {"\"already\"", "\"already\""},
      {"\"a\"\"b\"", "\"a\"\"b\""},
      // First and last characters are quotes, but the inside is not one
      // identifier: it is quoted again and cannot break out.
      {"\"x\" OR \"1\"=\"1\"", "\"\"\"x\"\" OR \"\"1\"\"=\"\"1\"\"\""},
      {"\"t\"; DROP TABLE u; --\"", "\"\"\"t\"\"; DROP TABLE u; --\"\"\""},
      {"\"\"\"", "\"\"\"\"\"\"\"\""},
      {"\"", "\"\"\"\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) {
    AnsiString q = info.Quote(c.name);
    EXPECT_EQ(q, c.quoted) << c.name;
    EXPECT_TRUE(info.IsQuoted(q)) << c.name;
    // Read back by the SQL lexer, the quoted name is exactly one token.
    TSQLParser p(q + " x");
    AnsiString lexem;
    EXPECT_EQ(p.GetNext(lexem), tokIdent) << c.name;
    // Properly quoted input passes through Quote as it is, so its own unquoted form is the
    // reference. Other input must survive the round trip exactly: a"b becomes "a""b" and then a"b
    // again.
    if (TSQLInfo::IsProperlyQuoted(c.name, '"', '"'))
      EXPECT_EQ(info.Unquote(q), info.Unquote(c.name));
    else
      EXPECT_EQ(info.Unquote(q), c.name);
  }
  // A single quote inside must be doubled, and the opening and closing quotes must be two
  // different characters. So a lone quote is not a quoted name, while two quotes are an empty one.
  EXPECT_FALSE(info.IsQuoted("\"a\"b\""));
  EXPECT_FALSE(info.IsQuoted("\""));
  EXPECT_TRUE(info.IsQuoted("\"\""));
  // Text that is not properly quoted is returned whole; its outer quotes are not stripped.
  EXPECT_EQ(info.Unquote("\"a\"b\""), "\"a\"b\"");
  // With a bracket pair it is the closing character that is doubled inside the name, since that is
  // the one that could end it early.
  EXPECT_EQ(info.Quote("a]b", '[', ']'), "[a]]b]");
  EXPECT_EQ(TSQLInfo::UnquoteWith("[a]]b]", '[', ']'), "a]b");
  EXPECT_EQ(TSQLInfo::ToStringConst("it's"), "'it''s'");
}

// The first flag forces quotes and the second removes them. With both off, a part gets quotes only
// where it needs them, so "a b.c" becomes "a b".c with c left bare.
TEST(SQLInfo, NormalizeName) {
  TSQLInfo info(TSQLParser::ClassInfo());
  EXPECT_EQ(info.NormalizeName("\"My\".\"T\"", false, true), "My.T");
  EXPECT_EQ(info.NormalizeName("a b.c", false, false), "\"a b\".c");
  EXPECT_EQ(info.NormalizeName("a.b", true, false), "\"a\".\"b\"");
  // With both flags on, quotes remain only on the part that cannot stand without them.
  EXPECT_EQ(info.NormalizeName("\"a\".\"b c\"", true, true), "a.\"b c\"");
  // Dots inside quotes do not separate parts. Once unquoted, x.y.z no longer shows that x.y was a
  // single part, so such a result cannot be split back.
  EXPECT_EQ(info.NormalizeName("\"x.y\".z", false, true), "x.y.z");
  // The doubled quote does not close the name, so the dot after it still belongs to the first
  // part.
  EXPECT_EQ(info.NormalizeName("\"x\"\".y\".z", false, false), "\"x\"\".y\".z");
  EXPECT_EQ(info.NormalizeName("", false, false), "");
  UpperInfo upper;
  // Folding applies to the unquoted part only; the quoted one keeps its spelling.
  EXPECT_EQ(upper.NormalizeName("abc.\"abc\"", false, false), "ABC.\"abc\"");
  EXPECT_EQ(upper.NormalizeName("\xc3\xa9t\xc3\xa9", false, true), "\xc3\x89T\xc3\x89");
  // Forced quoting keeps the given spelling: abc is quoted, not folded to ABC first.
  EXPECT_EQ(upper.NormalizeName("abc", true, false), "\"abc\"");
  LowerInfo lower;
  EXPECT_EQ(lower.NormalizeName("ABC.Def", false, false), "abc.def");
}

// Case mapping changes characters only: bytes that are not a well-formed
// UTF-8 character stay as they are (an overlong quote never becomes one).
TEST(SQLInfo, CaseMappingKeepsBrokenBytes) {
  // Some literals are split before a "b" because a hex escape takes every hex digit that follows,
  // and b is one. Letters such as x, q and z need no split.
  struct Case { AnsiString in, upper, lower; } cases[] = {
      {"ab\xc3\xa9", "AB\xc3\x89", "ab\xc3\xa9"},
      {"a\xc0\xa7" "b", "A\xc0\xa7" "B", "a\xc0\xa7" "b"},
      {"a\xc1\xa0" "b", "A\xc1\xa0" "B", "a\xc1\xa0" "b"},
      {"\xe0\x80\xa7x", "\xe0\x80\xa7X", "\xe0\x80\xa7x"},
      {"\xf8\x88\x80\x80z", "\xf8\x88\x80\x80Z", "\xf8\x88\x80\x80z"},
      {"\xed\xa0\x80q", "\xed\xa0\x80Q", "\xed\xa0\x80q"},
      {"Q\xc3", "Q\xc3", "q\xc3"},
      {"\xef\xbf\xbd\xd0\xb0", "\xef\xbf\xbd\xd0\x90", "\xef\xbf\xbd\xd0\xb0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SQLInfoUpperCase(c.in), c.upper) << c.in;
    // The lower-case mapping starts from the upper-case result, so the last column need not equal
    // the input: Q followed by a stray byte ends as q with the same byte.
    EXPECT_EQ(SQLInfoLowerCase(c.upper), c.lower) << c.in;
  }
}

// Parts are assigned from the right: name, then schema, then catalog. With four parts the leftmost
// is dropped, so a.b.c.d gives d, c and b.
TEST(SQLInfo, SplitObjectName) {
  TSQLInfo info(TSQLParser::ClassInfo());
  TSQLObjectInfo o;
  info.SplitObjectName("c.s.t", o);
  EXPECT_EQ(o.Name, "t");
  EXPECT_EQ(o.Schema, "s");
  EXPECT_EQ(o.Catalog, "c");
  // The same object is used again, so the call has to clear the schema and catalog left by c.s.t.
  info.SplitObjectName("t", o);
  EXPECT_EQ(o.Name, "t");
  EXPECT_EQ(o.Schema, "");
  EXPECT_EQ(o.Catalog, "");
  info.SplitObjectName("a.b.c.d", o);
  EXPECT_EQ(o.Name, "d");
  EXPECT_EQ(o.Schema, "c");
  EXPECT_EQ(o.Catalog, "b");
  // Quoted parts keep their quotes here, and the dots within them do not split.
  info.SplitObjectName("\"s.x\".\"t.y\"", o);
  EXPECT_EQ(o.Name, "\"t.y\"");
  EXPECT_EQ(o.Schema, "\"s.x\"");
}

// Commas and semicolons both separate names, blanks around a name are trimmed and empty entries
// are skipped. Each call replaces the list, since the second result holds just its own two names.
TEST(SQLInfo, NamesLists) {
  TSQLInfo info(TSQLParser::ClassInfo());
  std::vector<AnsiString> list;
  info.NamesToList(" a, b;; c ", list, true);
  EXPECT_EQ(list, (std::vector<AnsiString>{"a", "b", "c"}));
  info.NamesToList("\"x y\", z", list, true);
  EXPECT_EQ(list, (std::vector<AnsiString>{"x y", "z"}));
  // The flag asks for quotes where a name needs them, so z stays bare.
  EXPECT_EQ(info.NamesFromList({"x y", "z"}, true, ","), "\"x y\",z");
  EXPECT_EQ(info.NamesFromList({"x y", "z"}, false, ";"), "x y;z");
}

// Tables are collected in text order from both commas and joins. The derived table d gets no
// entry, which is why db.t3 has index 2 and not 3.
TEST(SQLInfo, ParseTablesInfo) {
  TSQLInfo info(TSQLParser::ClassInfo());
  TNXTablesInfo tables;
  info.ParseTablesInfo(
      "SELECT * FROM t1 a JOIN t2 ON a.x = t2.y, (SELECT 1) d, db.t3 AS c WHERE a.x = 1", tables);
  ASSERT_EQ(tables.GetCount(), 3);
  EXPECT_EQ(tables.GetItem(0)->GetTableName(), "t1");
  EXPECT_EQ(tables.GetItem(0)->GetTableAlias(), "a");
  EXPECT_EQ(tables.GetItem(1)->GetTableName(), "t2");
  EXPECT_EQ(tables.GetItem(1)->GetTableAlias(), "");
  EXPECT_EQ(tables.GetItem(2)->GetTableName(), "db.t3");
  EXPECT_EQ(tables.GetItem(2)->GetTableAlias(), "c");
  // Name and alias lookups ignore case by default and give -1 when nothing matches.
  EXPECT_EQ(tables.IndexByName("DB.T3"), 2);
  EXPECT_EQ(tables.IndexByAlias("A"), 0);
  EXPECT_EQ(tables.IndexByName("nope"), -1);
  EXPECT_EQ(tables.FindByName("T2"), tables.GetItem(1));

  // A function call in FROM is not a table, and a statement other than SELECT adds nothing.
  TNXTablesInfo none;
  info.ParseTablesInfo("SELECT x FROM f(1)", none);
  EXPECT_EQ(none.GetCount(), 0);
  info.ParseTablesInfo("UPDATE t SET a = 1", none);
  EXPECT_EQ(none.GetCount(), 0);

  // The body of the WITH query is skipped, while a join in parentheses is entered. The second u
  // repeats a name already in the list and adds no entry, so two tables remain. LEFT must not be
  // taken as the alias of u.
  TNXTablesInfo nested;
  info.ParseTablesInfo(
      "WITH w AS (SELECT 1 FROM hidden) SELECT * FROM (u LEFT OUTER JOIN \"v w\" vv ON (u.a = vv.a)) "
      "INNER JOIN u ON 1=1 ORDER BY 1",
      nested);
  ASSERT_EQ(nested.GetCount(), 2);
  EXPECT_EQ(nested.GetItem(0)->GetTableName(), "u");
  EXPECT_EQ(nested.GetItem(1)->GetTableName(), "\"v w\"");
  EXPECT_EQ(nested.GetItem(1)->GetTableAlias(), "vv");
}

TEST(SQLInfo, TablesInfoLookups) {
  TNXTablesInfo tables;
  TNXTableInfo* t = tables.Add();
  t->SetTableName("t");
  TNXTableInfo* u = tables.Add();
  u->SetTableName("U");
  u->SetTableAlias("x");
  EXPECT_EQ(t->GetIndex(), 0);
  EXPECT_EQ(u->GetIndex(), 1);
  // With false as the last argument a name match is enough, so t is found although it has no alias
  // "a". With true the alias must match as well.
  EXPECT_EQ(tables.FindByNameAndAlias("T", "a", false), t);
  EXPECT_EQ(tables.FindByNameAndAlias("T", "a", true), nullptr);
  EXPECT_EQ(tables.FindByNameAndAlias("u", "X", true), u);
  // The switch must also affect tables already in the list: "u" no longer finds "U".
  tables.SetCaseSensitive(true);
  EXPECT_EQ(tables.IndexByName("u"), -1);
  EXPECT_EQ(tables.IndexByName("U"), 1);
  tables.BeginUpdate();
  u->SetTableName("V");
  EXPECT_EQ(tables.IndexByName("V"), 1);  // linear search while updating
  tables.EndUpdate();
  EXPECT_EQ(tables.IndexByName("V"), 1);
  EXPECT_EQ(tables.IndexOf(u), 1);
  try {
    tables.GetItem(2);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "List index (2) out of bounds");
  }
  // SetItem takes ownership and returns whatever the list does not keep: the same object when the
  // index is out of range, or the one it replaced. Holding t in "old" keeps it alive for the
  // comparison.
  auto spare = std::make_unique<TNXTableInfo>(&tables);
  TNXTableInfo* raw = spare.get();
  auto back = tables.SetItem(5, std::move(spare));
  EXPECT_EQ(back.get(), raw);  // out of range: handed back
  auto old = tables.SetItem(0, std::move(back));
  EXPECT_EQ(old.get(), t);
  EXPECT_EQ(tables.GetItem(0), raw);
  // Clear destroys the tables, so u must not be used after it, and name lookup must forget them
  // too.
  tables.Clear();
  EXPECT_EQ(tables.GetCount(), 0);
  EXPECT_EQ(tables.IndexByName("V"), -1);
}

// A plain column reference fills Name and Table and leaves Expr empty; anything else, NULL
// included, goes to Expr. DISTINCT_COL checks that a name beginning with a keyword stays a name.
TEST(SQLInfo, ParseColumnsInfo) {
  TSQLInfo info(TSQLParser::ClassInfo());
  TNXColumnsInfo cols;
  info.ParseColumnsInfo("SELECT a.b AS c, count(*) n, 1+2, \"Q\".\"x y\", s.t.u v, NULL, "
                        "'lit' AS \"L\", DISTINCT_COL FROM t",
                        cols);
  ASSERT_EQ(cols.Count(), 8);
  EXPECT_EQ(cols.GetItem(0)->Name, "b");
  EXPECT_EQ(cols.GetItem(0)->Table, "a");
  EXPECT_EQ(cols.GetItem(0)->Alias, "c");
  EXPECT_EQ(cols.GetItem(0)->Expr, "");
  // The call is given no table list, so the column is linked to none.
  EXPECT_EQ(cols.GetItem(0)->TableIndex, -1);
  EXPECT_EQ(cols.GetItem(1)->Expr, "count(*)");
  EXPECT_EQ(cols.GetItem(1)->Alias, "n");
  EXPECT_EQ(cols.GetItem(2)->Expr, "1+2");
  EXPECT_EQ(cols.GetItem(2)->Alias, "");
  EXPECT_EQ(cols.GetItem(3)->Name, "x y");
  EXPECT_EQ(cols.GetItem(3)->Table, "Q");
  EXPECT_EQ(cols.GetItem(4)->Name, "u");
  // The last part is the column and everything before it is the table, so s.t.u gives u and s.t.
  EXPECT_EQ(cols.GetItem(4)->Table, "s.t");
  EXPECT_EQ(cols.GetItem(4)->Alias, "v");
  EXPECT_EQ(cols.GetItem(5)->Expr, "NULL");
  EXPECT_EQ(cols.GetItem(6)->Expr, "'lit'");
  EXPECT_EQ(cols.GetItem(6)->Alias, "L");
  EXPECT_EQ(cols.GetItem(7)->Name, "DISTINCT_COL");

  // The select list read is that of the main query, not the WITH body. DISTINCT does not become
  // part of the first column, and the FROM inside the parentheses does not end the list.
  TNXColumnsInfo distinct;
  info.ParseColumnsInfo("WITH q AS (SELECT z FROM y) SELECT DISTINCT a.*, (SELECT 1 FROM u) s FROM q",
                        distinct);
  ASSERT_EQ(distinct.Count(), 2);
  EXPECT_EQ(distinct.GetItem(0)->Name, "*");
  EXPECT_EQ(distinct.GetItem(0)->Table, "a");
  // Expr is joined from the tokens without the blanks between them, so it is not text that can be
  // sent back as SQL.
  EXPECT_EQ(distinct.GetItem(1)->Expr, "(SELECT1FROMu)");
  EXPECT_EQ(distinct.GetItem(1)->Alias, "s");

  TNXColumnsInfo none;
  info.ParseColumnsInfo("DELETE FROM t", none);
  EXPECT_EQ(none.Count(), 0);
}

TEST(SQLInfo, RandomStatementsNeverBreakTheParsers) {
  const char* pieces[] = {"SELECT", " ", "FROM", "WHERE", "JOIN", "ON", "(", ")", "'", "\"",
                          "--", "/*", "*/", "\n", ",", "a", "1", ".", "AS", "*", "WITH",
                          "LEFT", "DISTINCT", "+"};
  // The fixed seed gives the same 3000 statements in each run, so a failure can be repeated.
  uint32_t seed = 777;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short cycles, so the result is taken from
    // higher ones, giving 0 to 32767.
    return (seed >> 16) & 0x7fff;
  };
  TSQLInfo info(TSQLParser::ClassInfo());
  for (int round = 0; round < 3000; ++round) {
    AnsiString sql;
    // Zero to 23 pieces, so the empty statement is among the inputs.
    int n = static_cast<int>(next() % 24);
    for (int i = 0; i < n; ++i) sql += pieces[next() % (sizeof(pieces) / sizeof(pieces[0]))];
    TNXTablesInfo tables;
    // The results of the parsers are not compared: these calls only have to return without
    // throwing on broken input.
    info.ParseTablesInfo(sql, tables);
    TNXColumnsInfo columns;
    info.ParseColumnsInfo(sql, columns);
    AnsiString normalized = info.NormalizeName(sql, false, false);
    TSQLObjectInfo parts;
    info.SplitObjectName(sql, parts);
    std::vector<AnsiString> names;
    info.NamesToList(sql, names, true);
    // A quoted name reads back as quoted identifier tokens only (a doubled
    // quote ends one token and starts the next), covering the whole text:
    // nothing of the name escapes into the statement.
    AnsiString quoted = info.Quote(sql);
    TSQLParser p(quoted);
    AnsiString lexem, joined;
    int code;
    while ((code = p.GetNext(lexem)) != tokEnd) {
      EXPECT_EQ(code, tokIdent) << sql;
      EXPECT_EQ(lexem.front(), '"') << sql;
      joined += lexem;
    }
    // Comparing the joined tokens with the whole text catches characters that the lexer would skip
    // between them.
    EXPECT_EQ(joined, quoted) << sql;
  }
}
