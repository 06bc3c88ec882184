// The MySQL bulk loader's statements without a server: the statements it
// would send are collected instead.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mysql/provider/MyClasses.h"
#include "mysql/provider/MyLoader.h"
#include "mysql/provider/MyMetaData.h"
#include "runtime/MemData.h"

namespace ombrix {
namespace {

// Overriding ExecSQL puts statements into Sent in the order they are issued, so tests can check
// both their text and their number. The fixture's tests add columns, call Prepare, put values row
// by row, then call DoLoad and in some cases Finish, because the loader refuses values put before
// Prepare. The last two tests work without the fixture: they check how a boolean field becomes a
// column and which classes the connection names.
class CollectingLoader : public TMySQLLoader {
public:
  std::vector<AnsiString> Sent;

protected:
  void ExecSQL(const AnsiString& sql) override { Sent.push_back(sql); }
};

class MyLoaderText : public ::testing::Test {
protected:
  void SetUp() override {
    loader.SetConnection(&connection);
    loader.TableName = "t";
  }
  // The order of calls fixes the zero-based column index that PutColumnData takes. Ownership of
  // the column passes to the loader.
  void AddColumn(const AnsiString& name, uint16_t dataType) {
    auto c = std::make_unique<TNXLoaderColumn>();
    c->Name = name;
    c->DataType = dataType;
    loader.Columns().Add(std::move(c));
  }
  // Puts rows of (row number, text) values into two columns.
  void PutRows(int rows) {
    // Row numbers start at 1 while column indexes start at 0; r = 2 gives the row (2, 'v2').
    for (int r = 1; r <= rows; ++r) {
      loader.PutColumnData(0, r, Variant(r));
      loader.PutColumnData(1, r, Variant(AnsiString("v") + std::to_string(r)));
    }
  }
  // Declared before the loader so that it is destroyed after it, since the loader is given its
  // address in SetUp.
  TMySQLConnection connection;
  CollectingLoader loader;
};

TEST_F(MyLoaderText, OneStatementForAllRowsByDefault) {
  AddColumn("a", dtInt32);
  AddColumn("b", dtAStr);
  loader.Prepare();
  PutRows(3);
  // Rows this small stay buffered while they are put; DoLoad sends them.
  EXPECT_TRUE(loader.Sent.empty());
  loader.DoLoad();
  ASSERT_EQ(loader.Sent.size(), 1u);
  EXPECT_EQ(loader.Sent[0], "INSERT INTO t (a, b) VALUES (1, 'v1'), (2, 'v2'), (3, 'v3')");
  EXPECT_EQ(loader.GetRowsLoaded(), 3);
  loader.Finish();
  EXPECT_EQ(loader.Sent.size(), 1u);
}

TEST_F(MyLoaderText, RowsPerStatement) {
  AddColumn("a", dtInt32);
  AddColumn("b", dtAStr);
  // Five rows at two per statement make groups of 2, 2 and 1. Finish is not called here, so DoLoad
  // itself has to send the incomplete last group.
  loader.SetProp(prLoaderRowsPerStatement, Variant(2));
  loader.Prepare();
  PutRows(5);
  loader.DoLoad();
  ASSERT_EQ(loader.Sent.size(), 3u);
  EXPECT_EQ(loader.Sent[0], "INSERT INTO t (a, b) VALUES (1, 'v1'), (2, 'v2')");
  EXPECT_EQ(loader.Sent[1], "INSERT INTO t (a, b) VALUES (3, 'v3'), (4, 'v4')");
  EXPECT_EQ(loader.Sent[2], "INSERT INTO t (a, b) VALUES (5, 'v5')");
}

TEST_F(MyLoaderText, SizeLimitSplitsStatements) {
  AddColumn("a", dtInt32);
  AddColumn("b", dtAStr);
  loader.Prepare();
  const AnsiString big(60000, 'x');
  const AnsiString huge(200000, 'y');
  // The expected groups are rows 1-2, 3, 4 and 5: a third 60,000-character value does not fit
  // beside two others, row 3 cannot share with the huge row 4, and row 5 starts a new statement
  // after it.
  for (int r = 1; r <= 5; ++r) {
    loader.PutColumnData(0, r, Variant(r));
    loader.PutColumnData(1, r, Variant(r == 4 ? huge : big));
  }
  loader.DoLoad();
  // 60 KB rows: two fit under the limit; the 200 KB row goes alone.
  ASSERT_EQ(loader.Sent.size(), 4u);
  // Counts the separators between rows and adds one, so a single "), (" means two rows. This works
  // because the values hold only x or y and cannot contain the separator.
  auto rowsIn = [](const AnsiString& s) {
    size_t n = 0;
    for (size_t p = s.find("), ("); p != AnsiString::npos; p = s.find("), (", p + 1)) ++n;
    return n + 1;
  };
  EXPECT_EQ(rowsIn(loader.Sent[0]), 2u);
  EXPECT_EQ(rowsIn(loader.Sent[1]), 1u);
  EXPECT_EQ(rowsIn(loader.Sent[2]), 1u);
  EXPECT_GT(loader.Sent[2].size(), 200000u);
  EXPECT_EQ(rowsIn(loader.Sent[3]), 1u);
  // The statement with the huge row is left out of the check: one row cannot be divided, so it is
  // sent even though it exceeds the limit.
  for (const AnsiString& s : loader.Sent)
    if (s.size() < 200000) {
      EXPECT_LE(s.size(), static_cast<size_t>(TMySQLLoader::kStatementLimit));
    }
}

TEST_F(MyLoaderText, VerbsLocksAndNames) {
  AddColumn("id", dtInt32);
  AddColumn("flag", dtBool);
  AddColumn("my col", dtAStr);
  AddColumn("x`y", dtAStr);
  // The dot separates database and table, which are quoted one by one, and a backquote inside a
  // name is doubled. Plain names such as id stay unquoted.
  loader.TableName = "my db.we`ird";
  loader.SetProp(prLoaderDelayed, Variant(true));
  // The value 1 yields IGNORE, and 2, used further down, turns the verb into REPLACE.
  loader.SetProp(prLoaderOnDuplicate, Variant(1));
  loader.SetProp(prLoaderLockTables, Variant(true));
  loader.Prepare();
  loader.PutColumnData(0, 1, Variant(1));
  loader.PutColumnData(1, 1, Variant(true));
  loader.PutColumnData(2, 1, Variant(AnsiString("it's")));
  loader.PutColumnData(3, 1, Variant(AnsiString("a\\b")));
  // A column not put is NULL in the next row.
  loader.PutColumnData(0, 2, Variant(2));
  loader.PutColumnData(1, 2, Variant(false));
  loader.DoLoad();
  loader.Finish();
  ASSERT_EQ(loader.Sent.size(), 3u);
  EXPECT_EQ(loader.Sent[0], "LOCK TABLES `my db`.`we``ird` WRITE");
  EXPECT_EQ(loader.Sent[1],
            "INSERT DELAYED IGNORE INTO `my db`.`we``ird` (id, flag, `my col`, `x``y`) VALUES "
            "(1, 1, 'it\\'s', 'a\\\\b'), (2, 0, NULL, NULL)");
  EXPECT_EQ(loader.Sent[2], "UNLOCK TABLES");

  loader.Sent.clear();
  loader.SetProp(prLoaderDelayed, Variant(false));
  loader.SetProp(prLoaderOnDuplicate, Variant(2));
  loader.SetProp(prLoaderLockTables, Variant(false));
  // The same loader and columns are prepared again, with rows counted from 1. The flag column is
  // not put this time and comes out NULL, so values of the first load do not carry over.
  loader.SetProp(prClearRowValues, Variant(false));
  loader.SetProp(prQuoteNames, Variant(true));
  loader.TableName = "t";
  loader.Prepare();
  loader.PutColumnData(0, 1, Variant(1));
  loader.PutColumnData(2, 1, Variant(AnsiString("kept")));
  // Without clearing, a column not put repeats its previous value.
  loader.PutColumnData(0, 2, Variant(2));
  loader.DoLoad();
  ASSERT_EQ(loader.Sent.size(), 1u);
  EXPECT_EQ(loader.Sent[0],
            "REPLACE INTO `t` (`id`, `flag`, `my col`, `x``y`) VALUES (1, NULL, 'kept', NULL), "
            "(2, NULL, 'kept', NULL)");
}

TEST_F(MyLoaderText, NoRowsSendsOnlyTheLockStatements) {
  AddColumn("a", dtInt32);
  loader.SetProp(prLoaderLockTables, Variant(true));
  loader.Prepare();
  // With no rows buffered, no INSERT may be sent, as its VALUES list would be empty.
  loader.DoLoad();
  loader.Finish();
  ASSERT_EQ(loader.Sent.size(), 2u);
  EXPECT_EQ(loader.Sent[0], "LOCK TABLES t WRITE");
  EXPECT_EQ(loader.Sent[1], "UNLOCK TABLES");
}

TEST_F(MyLoaderText, Errors) {
  AddColumn("a", dtInt32);
  try {
    loader.PutColumnData(0, 1, Variant(1));
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "The PutColumnData method must be called from the OnPutData event only");
  }
  // A name made only of blanks is refused like a missing one, and Prepare can be called again once
  // the name is valid.
  loader.TableName = "  ";
  EXPECT_THROW(loader.Prepare(), Exception);
  loader.TableName = "t";
  loader.Prepare();
  loader.PutColumnData(0, 1, Variant(1));
  // Row 3 straight after row 1 would leave a gap at row 2, so it is refused.
  EXPECT_THROW(loader.PutColumnData(0, 3, Variant(3)), Exception);
  // Only column 0 exists, so index 1 is out of range.
  EXPECT_THROW(loader.PutColumnData(1, 1, Variant(3)), Exception);
  Variant v;
  EXPECT_TRUE(loader.GetProp(prLoaderRowsPerStatement, v));
  // Zero is the default and sets no limit on the number of rows.
  EXPECT_EQ(v.AsInteger(), 0);
}

TEST(MyLoaderColumns, BooleansLoadAsIntegers) {
  TMySQLLoader loader;
  TNXLoaderColumn column;
  TFieldDesc field(nullptr);
  field.Name = "b";
  field.SetDataType(dtBool);
  loader.FillColumn(column, field);
  EXPECT_EQ(column.DataType, dtInt32);
}

}  // namespace
}  // namespace ombrix

namespace ombrix {
namespace {

TEST(MyProviderClasses, ConnectionNamesTheLoaderAndMetaDataClasses) {
  TMySQLConnection connection;
  ASSERT_EQ(connection.GetLoaderClass(), TMySQLLoader::ClassRef());
  // The temporary object lives until the end of the full expression, so the raw pointer is still
  // valid for the cast.
  EXPECT_NE(dynamic_cast<TMySQLLoader*>(connection.GetLoaderClass()->Create().get()), nullptr);
  ASSERT_EQ(connection.GetMetaDataClass(), TMySQLMetaData::ClassRef());
  EXPECT_NE(dynamic_cast<TMySQLMetaData*>(connection.GetMetaDataClass()->Create().get()), nullptr);
}

}  // namespace
}  // namespace ombrix
