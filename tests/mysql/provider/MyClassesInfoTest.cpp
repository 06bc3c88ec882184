/*
 * Checks the MySQL rules for quoting, splitting and joining names, and the provider's error and
 * warning objects. The name tests call the shared object that MySQLInfo() returns, or static and
 * free functions, with literal names and compare exact text. Two kinds of quoting are told apart:
 * one keeps a name that is already a proper backtick identifier, the other takes its input as a
 * raw name and encloses it again. The error tests follow a code, message and level through
 * cloning, raising and the list built from warning rows.
 */
#include <gtest/gtest.h>

#include "mysql/provider/MyClassesInfo.h"
#include "runtime/NXConvert.h"
#include "runtime/Variant.h"

namespace ombrix {
namespace {

struct QuoteCase {
  const char* name;
  const char* quoteIfNeed;
};

TEST(MySQLInfo, QuoteIfNeedQuotesExactlyTheNamesThatNeedIt) {
  // A name stays bare when it starts with a letter and goes on with letters, digits, _ or $. A
  // leading digit or underscore, or a byte outside ASCII, already calls for backticks.
  const QuoteCase cases[] = {
      {"abc", "abc"},
      {"a1_$b", "a1_$b"},
      {"order", "order"},  // reserved words are not looked at
      {"a b", "`a b`"},
      {"1abc", "`1abc`"},
      {"_abc", "`_abc`"},
      {"a-b", "`a-b`"},
      {"a.b", "`a.b`"},
      {"caf\xC3\xA9", "`caf\xC3\xA9`"},
      {"a`b", "`a``b`"},
      {"`", "````"},
      {"``", "``"},  // one quoted (empty) identifier
      {"`abc`", "`abc`"},
      // Only backticks make an identifier: anything else is enclosed.
      {"\"abc\"", "`\"abc\"`"},
      {"'abc'", "`'abc'`"},
      // Starts and ends with a backtick but the inner one is not doubled.
      {"`a`b`", "```a``b```"},
      {"`a` OR 1=1 -- `", "```a`` OR 1=1 -- ```"},
  };
  for (const auto& c : cases) EXPECT_EQ(MySQLInfo().QuoteIfNeed(c.name), c.quoteIfNeed) << c.name;
}

TEST(MySQLInfo, QuoteKeepsOnlyAProperBacktickIdentifier) {
  const TMySQLInfo& info = MySQLInfo();
  EXPECT_EQ(info.Quote("abc"), "`abc`");
  EXPECT_EQ(info.Quote("`abc`"), "`abc`");
  EXPECT_EQ(info.Quote("`a``b`"), "`a``b`");
  // A lone backtick is no open and close pair, so it is taken as text: doubled inside and
  // enclosed, it gives four backticks.
  EXPECT_EQ(info.Quote("`"), "````");
  // The quote characters passed in are not used.
  EXPECT_EQ(info.Quote("abc", '[', ']'), "`abc`");
  EXPECT_EQ(info.Quote("\"abc\"", '"', '"'), "`\"abc\"`");
}

// Unlike Quote, QuoteIdentifier does not look for existing quoting. The value `abc` comes back
// with three backticks at each end, one enclosing and two for the doubled original, so unquoting
// gives back the same value, even an empty one.
TEST(MySQLInfo, QuoteIdentifierNeverTrustsTheValue) {
  const char* values[] = {"abc", "`abc`", "``", "", "a`b", "`", "x` ; DROP TABLE t; -- "};
  for (const char* v : values) {
    const AnsiString q = TMySQLInfo::QuoteIdentifier(v);
    // One identifier whose inner text is exactly the value.
    ASSERT_TRUE(TSQLInfo::IsProperlyQuoted(q, '`', '`')) << v;
    EXPECT_EQ(TSQLInfo::UnquoteWith(q, '`', '`'), v);
  }
  EXPECT_EQ(TMySQLInfo::QuoteIdentifier("`abc`"), "```abc```");
  EXPECT_EQ(MySQLInfo().QuoteIdentifierIfNeed("abc"), "abc");
  EXPECT_EQ(MySQLInfo().QuoteIdentifierIfNeed("`abc`"), "```abc```");
}

// Unquoting accepts backticks, double quotes and single quotes, but only as a matching pair with
// inner quotes doubled. Otherwise the value comes back unchanged: `a`b` keeps its backticks, while
// `a``b` becomes a`b.
TEST(MySQLInfo, UnquoteAndIsQuoted) {
  const TMySQLInfo& info = MySQLInfo();
  struct Case {
    const char* value;
    bool quoted;
    const char* unquoted;
  } cases[] = {
      {"`a``b`", true, "a`b"},
      {"\"abc\"", true, "abc"},
      {"'abc'", true, "abc"},
      {"`abc", false, "`abc"},
      {"`abc'", false, "`abc'"},
      {"``", true, ""},
      {"`", false, "`"},
      {"abc", false, "abc"},
      {"`a`b`", false, "`a`b`"},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(info.IsQuoted(c.value), c.quoted) << c.value;
    EXPECT_EQ(info.Unquote(c.value), c.unquoted) << c.value;
  }
}

// The last part is the object and the one before it the catalog, so a.b.c gives b and c and the
// leading a is dropped. Dots inside backticks do not split, and the parts keep their quoting.
TEST(MySQLInfo, SplitObjectNameMakesTheQualifierACatalog) {
  const TMySQLInfo& info = MySQLInfo();
  struct Case {
    const char* name;
    const char* catalog;
    const char* object;
  } cases[] = {
      {"db.`a.b`", "db", "`a.b`"},
      {"a.b.c", "b", "c"},
      {"t", "", "t"},
      {"`d.b`.`t``x`", "`d.b`", "`t``x`"},
  };
  for (const auto& c : cases) {
    TSQLObjectInfo oi;
    info.SplitObjectName(c.name, oi);
    EXPECT_EQ(oi.Catalog, c.catalog) << c.name;
    EXPECT_EQ(oi.Schema, "") << c.name;
    EXPECT_EQ(oi.Name, c.object) << c.name;
  }
  AnsiString database, object;
  info.SplitObjectName("db.tbl", database, object);
  EXPECT_EQ(database, "db");
  EXPECT_EQ(object, "tbl");
  // The variables still hold db and tbl from the call above, so this also shows that a name
  // without a qualifier clears the database.
  info.SplitObjectName("tbl", database, object);
  EXPECT_EQ(database, "");
  EXPECT_EQ(object, "tbl");
}

TEST(MySQLInfo, CursorTypeOnlyForShowAndNamesJoinedWithComma) {
  const TMySQLInfo& info = MySQLInfo();
  for (int code = -200; code < 1100; ++code)
    EXPECT_EQ(info.IsCursorSQLType(code), code == 1019) << code;
  // The separator argument has no effect here: a comma without a space joins the names. The flag
  // turns on quoting for names that need it.
  EXPECT_EQ(info.NamesFromList({"a", "b"}, false, "; "), "a,b");
  EXPECT_EQ(info.NamesFromList({"a", "b c"}, true, ";"), "a,`b c`");
  EXPECT_EQ(info.LeftQuote(), '`');
  EXPECT_EQ(info.RightQuote(), '`');
}

// The database is left out when it is empty or equals the current one. The comparison is
// case-sensitive, so Shop stays in front of items when the current database is shop.
TEST(MySQLInfo, MakeQualifiedName) {
  EXPECT_EQ(MakeQualifiedName("shop", "items", "shop"), "items");
  EXPECT_EQ(MakeQualifiedName("Shop", "items", "shop"), "Shop.items");
  EXPECT_EQ(MakeQualifiedName("", "my items", "shop"), "`my items`");
  EXPECT_EQ(MakeQualifiedName("my-db", "t`x", ""), "`my-db`.`t``x`");
  // Names as the server stores them: one that looks quoted is still a name.
  EXPECT_EQ(MakeQualifiedName("", "`t`", ""), "```t```");
}

TEST(MyTableInfo, KeepsItsFullName) {
  // The list creates its items from the class info it is given, which is why Add returns a
  // TMyTableInfo behind the base pointer.
  TNXTablesInfo tables(TMyTableInfo::ClassInfo());
  TNXTableInfo* item = tables.Add();
  auto* my = dynamic_cast<TMyTableInfo*>(item);
  ASSERT_NE(my, nullptr);
  item->SetTableName("t");
  EXPECT_EQ(item->GetTableNameFull(), "");
  item->SetTableNameFull("db.t");
  EXPECT_EQ(item->GetTableNameFull(), "db.t");
  EXPECT_EQ(my->TableNameFull, "db.t");
  EXPECT_EQ(my->MaxTimestamp, 0);
  EXPECT_EQ(my->TimestampField, nullptr);
}

TEST(EMyError, CodeMessageAndLevel) {
  EMyError e(1146, "Table 'db.t' doesn't exist");
  EXPECT_EQ(e.ErrorCode(), 1146);
  EXPECT_STREQ(e.what(), "Table 'db.t' doesn't exist");
  EXPECT_EQ(e.Level(), "Error");
  EXPECT_STREQ(e.ClassName(), "EMyError");
  EMyError w(1265, "Data truncated", "Note");
  EXPECT_EQ(w.Level(), "Note");
  // The clone must keep the derived type and its level, and Raise must throw something that
  // handlers of the base ENXError can catch with the code intact.
  std::unique_ptr<Exception> copy(w.Clone());
  EXPECT_STREQ(copy->ClassName(), "EMyError");
  EXPECT_EQ(dynamic_cast<EMyError&>(*copy).Level(), "Note");
  try {
    copy->Raise();
    FAIL();
  } catch (const ENXError& raised) {
    EXPECT_EQ(raised.ErrorCode(), 1265);
  }
}

TEST(TMyErrors, RowsOfShowWarnings) {
  std::unique_ptr<TMyErrors> list;
  AddWarningRow(list, Variant(AnsiString("Warning")), Variant(AnsiString("1366")), Variant::Null());
  EXPECT_EQ(list, nullptr);  // a NULL message gives no entry and no list
  AddWarningRow(list, Variant(AnsiString("Note")), Variant(AnsiString("1051")),
                Variant(AnsiString("Unknown table")));
  // A NULL level reads as Warning and a NULL code as 0; only a NULL message drops the row. Codes
  // are accepted both as numeric text and as an integer.
  AddWarningRow(list, Variant::Null(), Variant::Null(), Variant(AnsiString("odd")));
  AddWarningRow(list, Variant(AnsiString("Error")), Variant(1264), Variant(AnsiString("Out of range")));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->Count(), 3);
  EXPECT_EQ(list->GetError(0)->ErrorCode(), 1051);
  EXPECT_EQ(list->GetError(0)->Level(), "Note");
  EXPECT_STREQ(list->GetError(0)->what(), "Unknown table");
  EXPECT_EQ(list->GetError(1)->ErrorCode(), 0);
  EXPECT_EQ(list->GetError(1)->Level(), "Warning");
  EXPECT_EQ(list->GetError(2)->ErrorCode(), 1264);
  EXPECT_EQ(list->GetError(2)->Level(), "Error");
  EXPECT_THROW(list->GetError(3), Exception);
  EXPECT_THROW(list->GetError(-1), Exception);
  // A code that is not an integer fails and adds nothing.
  EXPECT_THROW(AddWarningRow(list, Variant(AnsiString("Warning")), Variant(AnsiString("x1")),
                             Variant(AnsiString("m"))),
               Exception);
  EXPECT_EQ(list->Count(), 3);
}

TEST(ProviderError, RaisersKeepOrFormatTheMessage) {
  try {
    // The plain raiser must not treat its text as a format, or the percent sign in the message
    // would be read as a specifier.
    RaiseProviderError("Plain 100% text");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "Exception");
    EXPECT_STREQ(e.what(), "Plain 100% text");
  }
  try {
    RaiseProviderErrorFmt("Column %s has %d values", {AnsiString("c"), 3});
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Column c has 3 values");
  }
}

}  // namespace
}  // namespace ombrix
