// The MySQL descriptors without a server: what an implementation row
// descriptor record reports for MySQL field descriptors, with and without
// the application marks of the environment, and the MySQL type facts.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "mysql/provider/MyClassesDecode.h"
#include "mysql/provider/MyDataTypeMap.h"
#include "odbc/api/ODBC_Common.h"
#include "odbc/api/ODBC_Exports.h"
#include "odbc/mysql/ODBC_MySQL.h"
#include "odbc/conversion/ODBC_ConvBit.h"
#include "odbc/conversion/ODBC_ConvNumeric.h"
#include "odbc/mysql/ODBC_MySQLDescriptor.h"
#include "runtime/MemData.h"

namespace ombrix {
namespace {

class MySQLDescriptorTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &FEnv), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(FEnv, 200, reinterpret_cast<SQLPOINTER>(intptr_t(3)), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, FEnv, &FDbc), SQL_SUCCESS);
    FConn = IsValidHandle(FDbc, THandleType::htConnection, false);
    FIRD = MySQLDescriptorsClass().Create(FConn, TDescriptorKind::dkIRD);
  }
  void TearDown() override {
    FIRD.reset();
    FConn.reset();
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, FEnv), SQL_SUCCESS);
  }
  TODBCEnvironment& Env() {
    return static_cast<TODBCEnvironment&>(*IsValidHandle(FEnv, THandleType::htEnvironment, false));
  }
  // A record of the IRD describing a new MySQL field.
  TIRDesc& Column(uint16_t dbType, uint16_t dataType, uint16_t subType, int32_t dbLength,
                  uint16_t length = 0, bool isUnsigned = false, bool binary = false) {
    auto f = std::make_unique<TMySQLFieldDesc>(&TData::Class());
    f->DBType = dbType;
    f->SetDataType(dataType);
    f->SetSubDataType(subType);
    f->DBLength = dbLength;
    f->Length = length;
    f->IsUnsigned = isUnsigned;
    f->IsBinary = binary;
    FIRD->SetCount(FIRD->GetCount() + 1);
    auto& rec = dynamic_cast<TIRDesc&>(*FIRD->GetRecord(FIRD->GetCount()));
    rec.FieldDesc = f.get();
    FFields.push_back(std::move(f));
    return rec;
  }

  SQLHANDLE FEnv = nullptr, FDbc = nullptr;
  THandleRef FConn;
  std::shared_ptr<TODBCDescriptors> FIRD;
  std::vector<std::unique_ptr<TMySQLFieldDesc>> FFields;
};

TEST_F(MySQLDescriptorTest, TheClassesOfAMySQLConnection) {
  EXPECT_NE(dynamic_cast<TODBCMySQLDescriptors*>(FIRD.get()), nullptr);
  FIRD->SetCount(1);
  EXPECT_NE(dynamic_cast<TMyIRDesc*>(FIRD->GetRecord(1)), nullptr);
  // The connection makes MySQL descriptors, explicit ones included.
  THandleRef desc = AllocDescriptorHandle(*FConn);
  EXPECT_NE(dynamic_cast<TODBCMySQLDescriptors*>(desc.get()), nullptr);
  EXPECT_EQ(FIRD->InternalTypeToCType(dtCurrency), 2);
  EXPECT_EQ(FIRD->InternalTypeToCType(dtFloat), 8);
  EXPECT_EQ(BaseDescriptorsClass().Create(FConn, TDescriptorKind::dkARD)->InternalTypeToCType(dtCurrency), 8);
}

TEST_F(MySQLDescriptorTest, LengthsByMySQLType) {
  struct TCase {
    uint16_t DBType, DataType, SubType;
    int32_t DBLength;
    uint16_t Length;
    int64_t Expected, ColumnSize;
  };
  const TCase cases[] = {
      {mySmallint, dtInt16, 0, 6, 6, 5, 5},
      {mySmallintUnsigned, dtUInt16, dtUInt16, 5, 5, 5, 5},
      {myMediumint, dtInt32, dtMyMediumInt, 9, 9, 7, 7},
      {myMediumintUnsigned, dtInt32, dtMyMediumUInt, 8, 8, 8, 8},
      {myInteger, dtInt32, dtInt32, 11, 11, 10, 10},
      {myBigint, dtInt64, dtInt64, 20, 20, 19, 19},
      {myBigintUnsigned, dtUInt64, dtUInt64, 20, 20, 20, 20},
      {myYear, dtUInt16, dtMyYear, 4, 4, 4, 4},
      {myYear, dtUInt16, dtMyYear2, 2, 2, 2, 2},
      {myChar, dtAStr, 5, 10, 40, 10, 10},
      {myVarchar, dtAStr, 0, 100, 400, 100, 100},
      {myText, dtMemo, dtMyLob, 65535, 0, 65535, 65535},
      {myTinyBlob, dtBlob, dtMyTinyLob, 255, 0, 255, 255},
      {myEnum, dtAStr, dtMyEnum, 3, 12, 3, 3},
      // A long text: as much as an ODBC length can say.
      {myLongText, dtMemo, 0, 536870911, 0, 2147483647, 2147483647},
      // Others: the field's length.
      {myTinyint, dtInt8, 0, 4, 4, 4, 3},
      {myDouble, dtFloat, dtFloat, 22, 22, 22, 15},
      {myDecimal, dtODBCDecimal, 0, 10, 10, 10, 10},
      {myBit, dtUInt64, 0, 12, 12, 12, 12},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.DBType);
    TIRDesc& rec = Column(c.DBType, c.DataType, c.SubType, c.DBLength, c.Length);
    EXPECT_EQ(rec.GetLength(), c.Expected);
    EXPECT_EQ(ColumnSizeOf(rec), c.ColumnSize);
  }
}

TEST_F(MySQLDescriptorTest, BitStringsAndBigintsTakeTheBytesOfTheirValues) {
  // BIT(n) as binary data: ceil(n / 8) bytes; other columns and buffers
  // take the registry's converters.
  EXPECT_EQ(Column(myBit, dtUInt64, 0, 1, 0).ColumnConverter(dtUInt64, dtBytes),
            BitStringBytesConverter(dtUInt64, 1));
  EXPECT_EQ(Column(myBit, dtUInt64, 0, 10, 0).ColumnConverter(dtUInt64, dtBytes),
            BitStringBytesConverter(dtUInt64, 2));
  EXPECT_EQ(Column(myBit, dtUInt64, 0, 64, 0).ColumnConverter(dtUInt64, dtBytes),
            BitStringBytesConverter(dtUInt64, 8));
  EXPECT_EQ(Column(myBit, dtUInt64, 0, 64, 0).ColumnConverter(dtUInt64, dtAStr), nullptr);
  EXPECT_EQ(Column(myBigintUnsigned, dtUInt64, dtUInt64, 20, 20).ColumnConverter(dtUInt64, dtBytes), nullptr);
  // A YEAR as text: its four digits.
  EXPECT_EQ(Column(myYear, dtUInt16, dtMyYear, 4, 4).ColumnConverter(dtUInt16, dtAStr),
            YearTextConverter(dtUInt16, dtAStr, 4));
  EXPECT_EQ(Column(myYear, dtUInt16, dtMyYear, 4, 4).ColumnConverter(dtUInt16, dtInt32), nullptr);
  // A BIGINT, and a BIT(n) described as one, takes the 8 bytes of its C type.
  EXPECT_EQ(Column(myBigint, dtInt64, dtInt64, 20, 20).GetOctetLength(), 8);
  EXPECT_EQ(Column(myBit, dtUInt64, 0, 10, 0).GetOctetLength(), 8);
}

TEST_F(MySQLDescriptorTest, LongDecimalsAreDecimalsUnlessTheApplicationIsKnown) {
  TIRDesc& dec = Column(myDecimal, dtAStr, 0, 40, 42);
  TIRDesc& small = Column(myDecimal, dtODBCDecimal, 0, 10, 10);
  EXPECT_EQ(dec.GetConciseType(), 3);
  EXPECT_EQ(dec.GetLength(), 40);
  EXPECT_EQ(ColumnSizeOf(dec), 40);
  EXPECT_TRUE(dec.IsSigned());
  EXPECT_EQ(small.GetConciseType(), 3);
  Env().AppSignature1 = true;
  EXPECT_EQ(dec.GetConciseType(), 12);
  Env().AppSignature1 = false;
  Env().AppSignature2 = true;
  EXPECT_EQ(dec.GetConciseType(), 12);
  // Declared unsigned: unsigned, whatever holds the value.
  EXPECT_FALSE(Column(myDecimal, dtAStr, 0, 40, 42, true).IsSigned());
  EXPECT_FALSE(Column(myDecimal, dtODBCDecimal, 0, 10, 10, true).IsSigned());
  EXPECT_TRUE(Column(myDouble, dtFloat, dtFloat, 22, 22).IsSigned());
}

TEST_F(MySQLDescriptorTest, SecondApplicationMarkWidensLongVarchars) {
  TIRDesc& wide = Column(myVarchar, dtWStr, 0, 3000, 3000);
  TIRDesc& edge = Column(myVarchar, dtWStr, 0, 2000, 2000);
  EXPECT_EQ(wide.GetConciseType(), -9);
  Env().AppSignature2 = true;
  EXPECT_EQ(wide.GetConciseType(), -1);
  EXPECT_EQ(wide.GetType(), -1);
  EXPECT_EQ(edge.GetConciseType(), -9);
  // Tiny and medium texts of an old server (one whose version is not
  // known counts as old) report no length.
  EXPECT_EQ(Column(myTinyText, dtMemo, dtMyTinyLob, 255).GetLength(), 0);
  EXPECT_EQ(Column(myText, dtMemo, dtMyLob, 65535).GetLength(), 65535);
  Env().AppSignature2 = false;
  EXPECT_EQ(Column(myTinyText, dtMemo, dtMyTinyLob, 255).GetLength(), 255);
}

TEST_F(MySQLDescriptorTest, TypeFacts) {
  struct TCase {
    uint16_t DBType, DataType;
    int32_t DBLength;
    bool Binary;
    const char* Name;
    const char* Prefix;
    int32_t CaseSensitive;
  };
  const TCase cases[] = {
      {myIntegerUnsigned, dtUInt32, 10, true, "int unsigned", "", 0},
      {myBigint, dtInt64, 20, true, "bigint", "", 0},
      {myDate, dtODBCDate, 10, true, "date", "'", 0},
      {myVarchar, dtAStr, 20, false, "varchar", "'", 0},
      {myVarchar, dtAStr, 20, true, "varchar", "'", 1},  // a binary collation
      {myVarbinary, dtVarBytes, 20, true, "varbinary", "0x", 1},
      {myBlob, dtBlob, 65535, true, "blob", "'", 1},
      // Texts by their length in characters, whatever the byte length made
      // of them.
      {myText, dtMemo, 255, false, "tinytext", "'", 0},
      {myMediumText, dtMemo, 65535, false, "text", "'", 0},
      {myLongText, dtMemo, 16777215, false, "mediumtext", "'", 0},
      {myLongText, dtMemo, 536870911, false, "longtext", "'", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TODBCTypeFacts f = Column(c.DBType, c.DataType, 0, c.DBLength, 0, false, c.Binary).GetTypeFacts();
    EXPECT_EQ(f.TypeName, c.Name);
    EXPECT_EQ(f.LocalTypeName, c.Name);
    EXPECT_EQ(f.LiteralPrefix, c.Prefix);
    EXPECT_EQ(f.LiteralSuffix, std::string(c.Prefix) == "'" ? "'" : "");
    EXPECT_EQ(f.CaseSensitive, c.CaseSensitive);
    EXPECT_EQ(f.Searchable, 3);
  }
  // Parameters: the MySQL type that holds the SQL type.
  const TODBCColumnRules& rules = FIRD->ColumnRules();
  EXPECT_EQ(rules.GetTypeFacts(4, 0, nullptr).TypeName, "int");
  EXPECT_EQ(rules.GetTypeFacts(-9, 0, nullptr).TypeName, "varchar");
  EXPECT_EQ(rules.GetTypeFacts(-9, 0, nullptr).LiteralPrefix, "'");
  EXPECT_EQ(rules.GetTypeFacts(93, 0, nullptr).TypeName, "datetime");
  // The MySQL rules: a varchar without size is 2000 long; unknown types
  // without size are long.
  EXPECT_EQ(rules.GetColumnSize(12, 0, 0, true), 2000);
  EXPECT_EQ(rules.GetColumnSize(-8, 0, 0, true), 2000);
  EXPECT_EQ(rules.GetColumnSize(0, 0, 0, true), 2147483647);
  EXPECT_EQ(rules.GetColumnSize(4, 7, 0, true), 7);
  EXPECT_EQ(BaseColumnRules().GetColumnSize(4, 7, 0, true), 10);
}

}  // namespace
}  // namespace ombrix
