// The MySQL catalog object without a server: the reading of MySQL
// column-type texts, and the MySQL type table as SQLGetTypeInfo returns it
// and as column descriptions find their rows in it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mysql/provider/MyDataTypeMap.h"
#include "odbc/api/ODBC_ColumnRules.h"
#include "odbc/api/ODBC_Common.h"
#include "odbc/api/ODBC_Exports.h"
#include "odbc/mysql/ODBC_MySQL.h"
#include "odbc/mysql/ODBC_MySQLDescriptor.h"
#include "odbc/mysql/ODBC_MySQLMetaData.h"
#include "runtime/MemDataTypes.h"

namespace ombrix {
namespace {

// The MySQL column-type texts as the catalog queries report them: code,
// size, decimals and base name, for old servers (4) and later ones.
TEST(MySQLColumnTypeTest, ParsesTypeTexts) {
  struct TCase {
    const char* Text;
    int32_t Major;
    MySQLDBTypeCode Code;
    uint32_t Size;
    int32_t Decimals;
    const char* Name;
  };
  const TCase cases[] = {
      // Integers: "unsigned" anywhere adds one; the display width is read
      // only from old servers.
      {"int(11) unsigned", 4, myIntegerUnsigned, 11, -1, "int"},
      {"int(11) unsigned", 5, myIntegerUnsigned, 0, -1, "int"},
      {"integer", 10, myInteger, 0, -1, "int"},
      {"int(10) UNSIGNED", 4, myInteger, 10, -1, "int"},
      {"bigint(20) unsigned zerofill", 10, myBigintUnsigned, 0, -1, "bigint"},
      {"bigint(20)", 4, myBigint, 20, -1, "bigint"},
      {"mediumint(8) unsigned", 4, myMediumintUnsigned, 8, -1, "mediumint"},
      {"smallint(6)", 11, mySmallint, 0, -1, "smallint"},
      {"tinyint(1)", 4, myTinyint, 1, -1, "tinyint"},
      {"tinyint(3) unsigned", 10, myTinyintUnsigned, 0, -1, "tinyint"},
      {"bit(12)", 4, myBit, 12, -1, "bit"},
      // Precision and scale.
      {"decimal(10,2)", 4, myDecimal, 10, 2, "decimal"},
      {"decimal(10,2)", 5, myDecimal, 0, -1, "decimal"},
      {"decimal(65,30) unsigned", 3, myDecimal, 65, 30, "decimal"},
      {"float(7,3)", 4, myFloat, 7, 3, "float"},
      {"double", 10, myDouble, 0, -1, "double"},
      // Date and time words that begin with other words.
      {"datetime(6)", 10, myDatetime, 0, -1, "datetime"},
      {"datetime(6)", 4, myDatetime, 6, -1, "datetime"},
      {"date", 10, myDate, 0, -1, "date"},
      {"timestamp", 10, myTimestamp, 0, -1, "timestamp"},
      {"time(3)", 10, myTime, 0, -1, "time"},
      // Character lengths are read from every server.
      {"varchar(255)", 10, myVarchar, 255, -1, "varchar"},
      {"char(10)", 10, myChar, 10, -1, "char"},
      {"year(4)", 10, myYear, 4, -1, "year"},
      {"year(2)", 4, myYear, 2, -1, "year"},
      {"binary(16)", 10, myBinary, 0, -1, "binary"},
      {"binary(16)", 4, myBinary, 16, -1, "binary"},
      {"varbinary(200)", 10, myVarbinary, 0, -1, "varbinary"},
      // Large objects carry the size of their kind.
      {"blob", 10, myBlob, 65535, -1, "blob"},
      {"longblob", 10, myLongBlob, 4294967295u, -1, "longblob"},
      {"mediumblob", 10, myMediumBlob, 16777215, -1, "mediumblob"},
      {"tinyblob", 10, myTinyBlob, 255, -1, "tinyblob"},
      {"text", 10, myText, 65535, -1, "text"},
      {"longtext", 10, myLongText, 4294967295u, -1, "longtext"},
      {"mediumtext", 10, myMediumText, 16777215, -1, "mediumtext"},
      {"tinytext", 10, myTinyText, 255, -1, "tinytext"},
      // Value lists are no lengths.
      {"enum('a','bb')", 4, myEnum, 0, -1, "enum"},
      {"set('x','y')", 10, mySet, 0, -1, "set"},
      {"enum('1','2')", 4, myEnum, 0, -1, "enum"},
      // Texts no word matches are blobs without a name.
      {"INT", 10, myBlob, 0, -1, ""},
      {"geometry", 10, myBlob, 0, -1, ""},
      {"", 10, myBlob, 0, -1, ""},
      // Parentheses without a number change nothing.
      {"varchar()", 10, myVarchar, 0, -1, "varchar"},
      {"varchar(12", 10, myVarchar, 0, -1, "varchar"},
      {"char(x)", 10, myChar, 0, -1, "char"},
      {"char(99999999999)", 10, myChar, 0, -1, "char"},
      {"decimal(10,)", 4, myDecimal, 10, -1, "decimal"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Text) + " from server " + std::to_string(c.Major));
    uint32_t size = 77;
    int32_t decimals = 77;
    AnsiString name = "junk";
    EXPECT_EQ(TODBCMySQLMetaData::ParseMySQLColumnType(c.Text, size, decimals, name, c.Major), c.Code);
    EXPECT_EQ(size, c.Size);
    EXPECT_EQ(decimals, c.Decimals);
    EXPECT_EQ(name, c.Name);
  }
}

// A MySQL connection of an environment of the given ODBC version, and its
// catalog object.
class MySQLTypeTableTest : public ::testing::Test {
protected:
  void Open(int version) {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &FEnv), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(FEnv, 200, reinterpret_cast<SQLPOINTER>(intptr_t(version)), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, FEnv, &FDbc), SQL_SUCCESS);
    FConn = IsValidHandle(FDbc, THandleType::htConnection, false);
    ASSERT_TRUE(FConn);
  }
  void TearDown() override {
    FConn.reset();
    if (FEnv) {
      EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, FEnv), SQL_SUCCESS);
    }
  }
  TODBCMetaData& Meta() { return static_cast<TODBCConnection&>(*FConn).MetaData(); }

  SQLHANDLE FEnv = nullptr, FDbc = nullptr;
  THandleRef FConn;
};

const char* const kTypeNames[] = {
    "UNKNOWN", "bit", "tinyint", "tinyint unsigned", "tinyint auto_increment",
    "tinyint unsigned auto_increment", "smallint", "smallint unsigned", "smallint auto_increment",
    "smallint unsigned auto_increment", "int", "int unsigned", "integer", "integer unsigned",
    "integer auto_increment", "integer unsigned auto_increment", "int auto_increment",
    "int unsigned auto_increment", "mediumint", "mediumint unsigned", "mediumint auto_increment",
    "mediumint unsigned auto_increment", "bigint", "bigint unsigned", "bigint auto_increment",
    "bigint unsigned auto_increment", "bit", "blob", "mediumblob", "longblob", "tinyblob", "long varbinary",
    "varbinary", "binary", "text", "mediumtext", "longtext", "tinytext", "long varchar", "char", "numeric",
    "decimal", "year", "double", "double auto_increment", "float", "float auto_increment", "double",
    "double auto_increment", "date", "time", "datetime", "timestamp", "varchar", "enum", "set",
    // the wide character types
    "char", "varchar", "enum", "set", "tinytext", "text", "mediumtext", "longtext"};

int RowOf(const TODBCTypeInfos& rows, const char* name, int16_t dataType) {
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].TypeName == name && rows[i].DataType == dataType) return static_cast<int>(i);
  return -1;
}

TEST_F(MySQLTypeTableTest, RowsInOrderForAnOdbc3Application) {
  Open(3);
  auto* meta = dynamic_cast<TODBCMySQLMetaData*>(&Meta());
  ASSERT_NE(meta, nullptr);
  const TODBCTypeInfos& rows = meta->TypeInfos();
  ASSERT_EQ(rows.size(), std::size(kTypeNames));
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].TypeName, kTypeNames[i]) << "row " << i;

  // The base row: a column of an unknown type without a size is as long as
  // a long text.
  EXPECT_EQ(rows[0].DataType, 0);
  EXPECT_EQ(rows[0].ColumnSize.AsInt64(), 2147483647);

  // Dates, times and timestamps with the ODBC 3 codes, verbose type 9.
  const int date = RowOf(rows, "date", 91), time = RowOf(rows, "time", 92);
  const int datetime = RowOf(rows, "datetime", 93), timestamp = RowOf(rows, "timestamp", 93);
  ASSERT_GT(date, 0);
  ASSERT_GT(time, 0);
  ASSERT_GT(datetime, 0);
  ASSERT_GT(timestamp, 0);
  EXPECT_EQ(rows[date].SqlDataType, 9);
  EXPECT_EQ(rows[date].SqlDatetimeSub.AsInteger(), 1);
  EXPECT_EQ(rows[timestamp].SqlDatetimeSub.AsInteger(), 3);
  // Room for six fractional digits: applications keep COLUMN_SIZE - 20
  // digits of a timestamp parameter.
  EXPECT_EQ(rows[datetime].ColumnSize.AsInt64(), 26);
  EXPECT_EQ(rows[timestamp].ColumnSize.AsInt64(), 26);
  // A TIMESTAMP column may be declared NULL.
  EXPECT_EQ(rows[timestamp].Nullable, 1);

  // NULL, empty text and numbers are kept apart.
  const int varbinary = RowOf(rows, "varbinary", -3), bit = RowOf(rows, "bit", -7);
  ASSERT_GT(varbinary, 0);
  EXPECT_EQ(VarToStr(rows[varbinary].LiteralPrefix), "0x");
  EXPECT_FALSE(rows[varbinary].LiteralSuffix.IsNull());
  EXPECT_EQ(VarToStr(rows[varbinary].LiteralSuffix), "");
  EXPECT_EQ(VarToStr(rows[varbinary].CreateParams), "length");
  EXPECT_TRUE(rows[varbinary].UnsignedAttribute.IsNull());
  EXPECT_TRUE(rows[varbinary].NumPrecRadix.IsNull());
  EXPECT_TRUE(rows[bit].LiteralPrefix.IsNull());
  EXPECT_EQ(VarToStr(rows[bit].LocalTypeName), "bit(1)");
  EXPECT_EQ(rows[bit].NumPrecRadix.AsInteger(), 2);
  const int decimal = RowOf(rows, "decimal", 3);
  ASSERT_GT(decimal, 0);
  EXPECT_EQ(VarToStr(rows[decimal].CreateParams), "precision,scale");
  // The precision and scale the server allows.
  EXPECT_EQ(rows[decimal].ColumnSize.AsInt64(), 65);
  EXPECT_EQ(rows[decimal].MaximumScale.AsInteger(), 38);
  EXPECT_EQ(rows[decimal].UnsignedAttribute.AsInteger(), 0);
  const int autoInt = RowOf(rows, "int unsigned auto_increment", 4);
  ASSERT_GT(autoInt, 0);
  EXPECT_EQ(rows[autoInt].Nullable, 0);
  EXPECT_EQ(rows[autoInt].AutoUniqueValue.AsInteger(), 1);
  EXPECT_EQ(rows[autoInt].UnsignedAttribute.AsInteger(), 1);
  EXPECT_EQ(rows[autoInt].InternalTypes, std::vector<uint16_t>{dtUInt32});
  // VARCHAR and VARBINARY: a length that fits beside other columns.
  EXPECT_EQ(rows[varbinary].ColumnSize.AsInt64(), 255);
  EXPECT_EQ(rows[RowOf(rows, "varchar", 12)].ColumnSize.AsInt64(), 255);
  EXPECT_EQ(rows[RowOf(rows, "varchar", -9)].ColumnSize.AsInt64(), 255);
  // A BIT of several bits is described as a BIGINT named "bit".
  const int bits = RowOf(rows, "bit", -5);
  ASSERT_GT(bits, 0);
  EXPECT_EQ(VarToStr(rows[bits].CreateParams), "length");
  for (size_t i = 1; i < rows.size(); ++i) {
    // Only the binary types compare case-sensitively.
    EXPECT_EQ(rows[i].CaseSensitive, rows[i].DataType >= -4 && rows[i].DataType <= -2 ? 1 : 0)
        << rows[i].TypeName;
    EXPECT_EQ(rows[i].Searchable, 3) << rows[i].TypeName;
    EXPECT_EQ(rows[i].FixedPrecScale.AsInteger(), 0) << rows[i].TypeName;
    EXPECT_TRUE(rows[i].IntervalPrecision.IsNull()) << rows[i].TypeName;
  }
}

TEST_F(MySQLTypeTableTest, DatesTimesAndTimestampsOfAnOdbc2Application) {
  Open(2);
  const TODBCTypeInfos& rows = Meta().TypeInfos();
  EXPECT_GT(RowOf(rows, "date", 9), 0);
  EXPECT_GT(RowOf(rows, "time", 10), 0);
  EXPECT_GT(RowOf(rows, "datetime", 11), 0);
  EXPECT_GT(RowOf(rows, "timestamp", 11), 0);
  EXPECT_EQ(RowOf(rows, "date", 91), -1);
  EXPECT_EQ(RowOf(rows, "datetime", 93), -1);
}

// Column descriptions find their row by SQL type and field sub type.
TEST_F(MySQLTypeTableTest, FindsRowsBySubType) {
  Open(3);
  TODBCMetaData& meta = Meta();
  const TODBCTypeInfos& rows = meta.TypeInfos();
  struct TCase {
    int16_t SqlType;
    uint16_t SubType;
    const char* Name;
  };
  const TCase cases[] = {
      {4, dtMyMediumInt, "mediumint"},
      {4, 0, "int"},  // an integer of no MySQL type: the closest row
      {4, dtMyMediumUInt, "mediumint unsigned"},
      {4, dtInt32, "int"},
      {4, dtUInt32, "int unsigned"},
      {-6, dtUInt8, "tinyint unsigned"},
      {-5, dtUInt64, "bigint unsigned"},
      {-1, dtMyLob, "text"},
      {-4, dtMyLob, "blob"},
      {-1, dtMyMediumLob, "mediumtext"},
      {12, dtMyEnum, "enum"},
      {12, dtMySet, "set"},
      {5, dtMyYear2, "year"},
      {93, dtDateTime, "datetime"},
      {93, dtSQLTimeStamp, "timestamp"},
      {12, 0, "varchar"},
      {-10, dtMyLob, "text"},
      {-9, dtMyEnum, "enum"},
      // A sub type listed only by a row of another SQL type wins.
      {5, dtInt32, "int"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Name));
    const int32_t i = meta.FindTypeInfo(c.SqlType, c.SubType, 0);
    ASSERT_GT(i, 0);
    EXPECT_EQ(rows[static_cast<size_t>(i)].TypeName, c.Name);
  }
}

// The sizes of the MySQL catalog object agree with those of the MySQL
// column descriptions.
TEST_F(MySQLTypeTableTest, SizesAgreeWithTheColumnRules) {
  Open(3);
  TODBCMetaData& meta = Meta();
  const TODBCColumnRules& rules = TODBCMySQLColumnRules();
  EXPECT_EQ(meta.DefaultVarCharColumnSize(), 2000);
  EXPECT_EQ(meta.DefaultCharColumnSize(), 2000);
  EXPECT_TRUE(meta.LongSizeForOtherTypes());
  for (int16_t type : {4, 5, -5, -6, 12, 1, -1, 93, 3, 0}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(meta.GetColumnSize(type, 0, 0, true), rules.GetColumnSize(type, 0, 0, true));
    EXPECT_EQ(meta.GetColumnSize(type, 11, 3, false), rules.GetColumnSize(type, 11, 3, false));
  }
  // Integer types keep the size given, zero included.
  EXPECT_EQ(meta.GetColumnSize(4, 0, 0, true), 0);
  EXPECT_EQ(meta.GetColumnSize(-5, 7, 0, false), 7);
  EXPECT_EQ(meta.GetColumnSize(-6, 0, 0, true), 3);
  EXPECT_EQ(meta.GetColumnSize(93, 0, 6, false), 26);
}

}  // namespace
}  // namespace ombrix
