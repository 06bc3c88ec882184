// The text building of the MySQL catalog queries without a server: format
// texts filled with argument texts that look like format text themselves,
// backquoted names and the reading of numbers from server rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "odbc/mysql/ODBC_MySQLCatalogQuery.h"

namespace ombrix {
namespace {

using namespace mycatalog;

TEST(CatalogQueryTextTest, FormatArgumentsAreNeverReadAsFormat) {
  struct {
    const char* Format;
    std::vector<AnsiString> Args;
    const char* Expected;
  } cases[] = {
      {"SELECT %s FROM t %s", {"a", "WHERE x LIKE 'p%s%'"}, "SELECT a FROM t WHERE x LIKE 'p%s%'"},
      {"(%0:s) UNION (%1:s) %%", {"w0 %1:s", "w1"}, "(w0 %1:s) UNION (w1) %"},
      {"%s", {""}, ""},
      {"100% sure", {}, "100% sure"},
  };
  for (auto& c : cases) EXPECT_EQ(FillFormat(c.Format, c.Args), c.Expected) << c.Format;
  // A format with more places than arguments is an internal fault, not a
  // text with a hole.
  EXPECT_THROW(FillFormat("%s %s", {"one"}), Exception);
}

TEST(CatalogQueryTextTest, BackquotedNamesDoubleTheirBackquotes) {
  EXPECT_EQ(Backquoted("plain"), "`plain`");
  EXPECT_EQ(Backquoted("a`b"), "`a``b`");
  EXPECT_EQ(Backquoted("`x`"), "```x```");
  EXPECT_EQ(Backquoted("db.tbl"), "`db.tbl`");
  EXPECT_EQ(Backquoted(""), "``");
}

TEST(CatalogQueryTextTest, RowNumbersAreCheckedIntegers) {
  EXPECT_EQ(RowInt32(Variant(7), "c"), 7);
  EXPECT_EQ(RowInt32(Variant(AnsiString("12")), "c"), 12);
  EXPECT_EQ(RowInt32(Variant(int64_t{-2147483647 - 1}), "c"), -2147483647 - 1);
  for (const Variant& bad : {Variant::Null(), Variant(), Variant(AnsiString("x1")),
                             Variant(int64_t{2147483648LL}), Variant(int64_t{-2147483649LL})}) {
    try {
      RowInt32(bad, "Seq_in_index");
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_NE(WideToUtf8(e.Message()).find("Seq_in_index"), std::string::npos);
    }
  }
  EXPECT_EQ(RowText(Variant::Null()), "");
  EXPECT_EQ(RowText(Variant(AnsiString("v"))), "v");
}

}  // namespace
}  // namespace ombrix
