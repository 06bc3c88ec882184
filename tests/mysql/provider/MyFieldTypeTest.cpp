// Type detection of the MySQL record set and the command's text rewriting
// (LIMIT 0, statement pieces at the markers), without a server.
#include <gtest/gtest.h>

#include <memory>

#include "mysql/provider/MyClassesRecordSet.h"
#include "mysql/provider/MyDataTypeMap.h"

namespace ombrix {
namespace {

// Checks how a record set maps a server type code, length and scale to a data type, and how a
// command rewrites its text, all without a server. The fixture builds a fresh record set for each
// test, and Detect feeds it one column description and collects the five outputs. Options are set
// on that same record set, so each one holds for the checks after it and the order of lines within
// a test matters. The command tests stand apart from the fixture and compare the rewritten text
// exactly, spaces included.
class FieldTypeTest : public ::testing::Test {
protected:
  void SetUp() override {
    InitMyDataTypeMap();
    InitMyClassesRecordSet();
    auto base = TMySQLRecordSet::ClassRef()->Create();
    rs.reset(static_cast<TMySQLRecordSet*>(base.release()));
  }
  // Undoes SetUp in reverse: the record set is destroyed first, so it never outlives the type map
  // it was created under.
  void TearDown() override {
    rs.reset();
    FiniMyDataTypeMap();
  }
  struct Result {
    uint16_t DataType = 0, SubDataType = 0;
    int32_t Len = 0, Scale = 0;
    bool Fixed = false;
  };
  // The default table name makes the column look like a table's own; passing "" makes it an
  // expression.
  Result Detect(uint16_t dbType, int32_t dbLength, int32_t dbScale = 0, const AnsiString& table = "t") {
    Result r;
    // dbLength goes in twice, before and after the scale, so no test here covers a column where
    // those two arguments differ.
    rs->DetectFieldType("f", dbType, dbLength, dbScale, dbLength, table, r.DataType, r.SubDataType, r.Len,
                        r.Scale, r.Fixed);
    return r;
  }
  std::unique_ptr<TMySQLRecordSet> rs;
};

TEST_F(FieldTypeTest, TinyIntOneIsBoolean) {
  EXPECT_EQ(Detect(202, 1).DataType, dtBool);
  EXPECT_EQ(Detect(202, 2).DataType, dtInt8);
  // The same type and length that gave dtBool above must now give dtInt8, so only the option makes
  // the difference.
  rs->SetProp(myprop::prTinyInt1AsBoolean, Variant(false));
  EXPECT_EQ(Detect(202, 1).DataType, dtInt8);
}

TEST_F(FieldTypeTest, EmptyVarcharIsAMemo) {
  rs->SetProp(prKeepLongStrings, Variant(true));
  EXPECT_EQ(Detect(221, 0).DataType, dtMemo);
  // Expressions of 65535 characters are memos too.
  EXPECT_EQ(Detect(221, 65535, 0, "").DataType, dtMemo);
  EXPECT_EQ(Detect(223, 65535, 0, "").DataType, dtBlob);
  Result r = Detect(221, 20);
  EXPECT_EQ(r.DataType, dtAStr);
  EXPECT_EQ(r.Len, 20);
  // With the option off, a length of 300 becomes a memo, although the column belongs to a table
  // and is far below 65535.
  rs->SetProp(prKeepLongStrings, Variant(false));
  EXPECT_EQ(Detect(221, 300).DataType, dtMemo);
}

TEST_F(FieldTypeTest, DecimalsAndBinaries) {
  Result d = Detect(214, 10, 2);
  EXPECT_EQ(d.DataType, dtODBCDecimal);
  EXPECT_EQ(d.Len, 10);
  EXPECT_EQ(d.Scale, 2);
  // Precision 65 with scale 30 is delivered as text instead of dtODBCDecimal, yet the scale is
  // still reported.
  Result wide = Detect(214, 65, 30);
  EXPECT_EQ(wide.DataType, dtAStr);
  EXPECT_EQ(wide.Scale, 30);

  // No option has been set yet, so this pins the default: binary columns come as fixed-length
  // strings.
  Result b = Detect(222, 16);
  EXPECT_EQ(b.DataType, dtAStr);
  EXPECT_TRUE(b.Fixed);
  rs->SetProp(myprop::prBinaryColumnsAsString, Variant(false));
  b = Detect(222, 16);
  EXPECT_EQ(b.DataType, dtBytes);
  EXPECT_TRUE(b.Fixed);
  // Builds on the option switched off above: the value now gets an external type, and dtBytes
  // survives only as the subtype.
  rs->SetProp(prInRecordValues, Variant(false));
  b = Detect(222, 40);
  EXPECT_EQ(b.DataType, dtExtVarBytes);
  EXPECT_EQ(b.SubDataType, dtBytes);
}

TEST_F(FieldTypeTest, NumbersAsStringsGetTextLengths) {
  rs->SetProp(myprop::prNumbersAndDatesAsString, Variant(true));
  Result r = Detect(210, 20);
  EXPECT_EQ(r.DataType, dtAStr);
  EXPECT_EQ(r.Len, 20);
  EXPECT_EQ(Detect(202, 4).Len, 4);
  // The text length can exceed the reported one: 22 becomes 34 here, while 20 and 4 above stay as
  // they are.
  EXPECT_EQ(Detect(213, 22).Len, 34);
  // Blobs stay blobs when all columns are strings.
  rs->SetProp(myprop::prAllColumnsAsString, Variant(true));
  EXPECT_EQ(Detect(225, 65535).DataType, dtBlob);
}

TEST_F(FieldTypeTest, SubTypesAndBufferSizes) {
  EXPECT_EQ(Detect(219, 2).SubDataType, dtMyYear2);
  EXPECT_EQ(Detect(219, 4).SubDataType, dtMyYear);
  EXPECT_EQ(Detect(211, 20).DataType, dtUInt64);
  EXPECT_EQ(Detect(212, 12).SubDataType, dtSingle);
  EXPECT_EQ(Detect(218, 19).DataType, dtSQLTimeStamp);
  // Without a connection fractions are not known to be supported.
  EXPECT_EQ(Detect(217, 23, 3).Scale, 0);
  EXPECT_EQ(rs->GetBufferSize(dtInt8, 0), 1);
  EXPECT_EQ(rs->GetBufferSize(dtUInt8, 0), 1);
  // The size is not simply the length plus two: 40 gives 42, but 20 gives 34.
  EXPECT_EQ(rs->GetBufferSize(dtFmtBCD, 40), 42);
  EXPECT_EQ(rs->GetBufferSize(dtFmtBCD, 20), 34);
}

TEST_F(FieldTypeTest, OptionsByPropertyId) {
  // FetchAll stays off on a forward-only record set.
  rs->SetProp(prUniDirectional, Variant(true));
  rs->SetProp(prFetchAll, Variant(true));
  EXPECT_FALSE(rs->GetFetchAll());
  Variant v;
  EXPECT_TRUE(rs->SetProp(myprop::prZeroDateAsNull, Variant(false)));
  EXPECT_FALSE(rs->ZeroDateAsNull);
  // Never set in this test, so the value read is the default; the same goes for the 25 fetch rows
  // below.
  EXPECT_TRUE(rs->GetProp(myprop::prKillOnClose, v));
  EXPECT_TRUE(v.AsBoolean());
  rs->SetProp(prQueryTimeout, Variant(7));
  EXPECT_TRUE(rs->GetProp(prQueryTimeout, v));
  EXPECT_EQ(v.AsInteger(), 7);
  EXPECT_EQ(rs->GetFetchRows(), 25);
}

TEST(MyCommandText, Limit0) {
  InitMyClassesRecordSet();
  struct {
    const char* In;
    const char* Out;
  } cases[] = {
      {"SELECT a FROM t", "SELECT a FROM t LIMIT 0"},
      {"SELECT a FROM t LIMIT 10", "SELECT a FROM t LIMIT 0"},
      {"SELECT a FROM t LIMIT 5, 10", "SELECT a FROM t LIMIT 0, 10"},
      {"SELECT a FROM t FOR UPDATE", "SELECT a FROM t  LIMIT 0 FOR UPDATE"},
      {"SELECT a FROM t;", "SELECT a FROM t LIMIT 0 ;"},
      {"SHOW TABLES", "SHOW TABLES"},
      {"SELECT 'LIMIT 5' FROM t", "SELECT 'LIMIT 5' FROM t LIMIT 0"},
      {"SELECT a FROM t PROCEDURE ANALYSE()", "SELECT a FROM t  LIMIT 0 PROCEDURE ANALYSE()"},
      {"SELECT a FROM t # LIMIT 5", "SELECT a FROM t # LIMIT 5\n LIMIT 0"},
      {"SELECT a FROM t -- FOR UPDATE", "SELECT a FROM t -- FOR UPDATE\n LIMIT 0"},
      {"SELECT a FROM t /* LIMIT 5 */", "SELECT a FROM t /* LIMIT 5 */ LIMIT 0"},
      {"SELECT a FROM t /*!40000 LIMIT 7 */", "SELECT a FROM t /*!40000 LIMIT 0 */"},
      {"SELECT 'x\\' LIMIT 5' FROM t", "SELECT 'x\\' LIMIT 5' FROM t LIMIT 0"},
      {"# SELECT\nSHOW TABLES", "# SELECT\nSHOW TABLES"},
  };
  for (const auto& c : cases) {
    TMySQLCommand cmd;
    cmd.SetProp(prDisableSQLParsing, Variant(true));
    cmd.SetSQL(c.In);
    cmd.SetLimit0();
    EXPECT_EQ(cmd.GetSQL(), c.Out) << c.In;
  }
}

TEST(MyCommandText, PiecesAtTheMarkers) {
  TMySQLCommand cmd;
  cmd.SetProp(prDisableSQLParsing, Variant(true));
  // Three markers cut the text into four pieces. The quoted '?' is no marker and stays inside the
  // second piece, and the last piece is empty because the text ends with a marker.
  cmd.SetSQL("SELECT ? , '?' , ? FROM t WHERE a = ?");
  cmd.FillCachedSQL();
  ASSERT_EQ(cmd.SQLPieces().size(), 4u);
  EXPECT_EQ(cmd.SQLPieces()[0], "SELECT ");
  EXPECT_EQ(cmd.SQLPieces()[1], " , '?' , ");
  EXPECT_EQ(cmd.SQLPieces()[3], "");
  // New text must drop the cached pieces, or those of the old statement would be used with it.
  cmd.SetSQL("SELECT 1");
  EXPECT_TRUE(cmd.SQLPieces().empty());
}

TEST(MyCommandText, LabelsAreNoParameters) {
  TMySQLCommand cmd;
  // Parsing stays enabled here, unlike in the tests above. The colon after lbl ends a label, while
  // the one before x starts a parameter, so just one is found.
  cmd.SetSQL("CREATE PROCEDURE p() lbl: BEGIN SELECT :x; END");
  ASSERT_EQ(cmd.Params().Count(), 1);
  EXPECT_EQ(cmd.Params().GetItems(0)->GetName(), "x");
}

}  // namespace
}  // namespace ombrix
