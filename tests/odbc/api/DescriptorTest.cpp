// Descriptor objects: record defaults and consistency, buffer lengths,
// array addresses, the per-row arrays and the four type mappings.
#include <gtest/gtest.h>

#include <stdexcept>

#include "odbc/conversion/ODBC_BufferTypes.h"
#include "odbc/api/ODBC_Common.h"
#include "odbc/api/ODBC_Descriptor.h"
#include "odbc/api/StatementTestSupport.h"
#include "runtime/MemDataTypes.h"

namespace ombrix {
namespace {

// Checks how descriptor records turn ODBC type codes, lengths and pointers into the values used
// for binding, and how descriptor-wide settings reach the records. The fixture allocates an ODBC 3
// environment and a connection, and tests create descriptors of a chosen kind on that connection.
// The usual path sets a record count, fetches a record, gives it a concise type, then a length,
// and finally a data pointer, which is the step that settles internal type and buffer length. The
// later tests compare the mapping tables between C, SQL and internal types, and a separate ODBC 2
// test covers the codes that depend on the environment version.
class DescriptorTest : public ::testing::Test {
protected:
  void SetUp() override {
    env = test::NewStatementTestEnvironment(SQL_OV_ODBC3);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    conn = IsValidHandle(dbc, THandleType::htConnection, false);
  }
  // Drops the connection reference first, so the fixture no longer holds one when the environment
  // is freed. Descriptors are locals of the test bodies and are already gone by then.
  void TearDown() override {
    conn.reset();
    SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
  std::shared_ptr<TODBCDescriptors> Make(TDescriptorKind kind) {
    return BaseDescriptorsClass().Create(conn, kind);
  }
  // The cast to a reference throws std::bad_cast when the record is not an application record, so
  // a wrong kind fails the test instead of yielding a null. Parameter records of a dkIPD
  // descriptor need their own cast to TIPDesc.
  TAppDesc& App(TODBCDescriptors& d, int i) { return dynamic_cast<TAppDesc&>(*d.GetRecord(i)); }

  SQLHANDLE env = nullptr, dbc = nullptr;
  THandleRef conn;
};

TEST_F(DescriptorTest, NewRecordsReadDefaultType) {
  auto d = Make(TDescriptorKind::dkARD);
  EXPECT_EQ(d->AllocType(), SQL_DESC_ALLOC_AUTO);
  EXPECT_EQ(Make(TDescriptorKind::dkExplicit)->AllocType(), SQL_DESC_ALLOC_USER);
  d->SetCount(2);
  EXPECT_EQ(d->GetCount(), 2);
  TAppDesc& r = App(*d, 1);
  EXPECT_EQ(r.Type, 99);
  // The raw field holds -1 while the getter below reports 0, so code reading the field directly
  // must cope with the negative value.
  EXPECT_EQ(r.Length, -1);
  EXPECT_EQ(r.OctetLength, 0);
  EXPECT_EQ(r.GetLength(), 0);
  EXPECT_EQ(r.GetOctetLength(), 0);
  EXPECT_THROW(d->GetRecord(3), Exception);
  EXPECT_THROW(d->GetRecord(-1), Exception);
  d->SetCount(0);
  EXPECT_EQ(d->GetCount(), 0);
}

TEST_F(DescriptorTest, ConciseTypesSetVerboseTypeCodeAndPrecision) {
  auto d = Make(TDescriptorKind::dkARD);
  d->SetCount(1);
  TAppDesc& r = App(*d, 1);
  // A concise datetime code splits into verbose type 9 plus a subcode: 93 is 90 + 3. Intervals
  // work the same way with type 10 and base 100, so 110 gives subcode 10.
  r.SetConciseType(93);
  EXPECT_EQ(r.Type, 9);
  EXPECT_EQ(r.DatetimeIntervalCode, 3);
  EXPECT_EQ(r.Precision, 6);
  EXPECT_EQ(r.GetConciseType(), 93);
  r.SetConciseType(110);
  EXPECT_EQ(r.Type, 10);
  EXPECT_EQ(r.DatetimeIntervalCode, 10);
  EXPECT_EQ(r.Precision, 6);
  EXPECT_EQ(r.GetDatetimeIntervalPrecision(), 2);
  r.SetConciseType(2);
  EXPECT_EQ(r.Type, 2);
  EXPECT_EQ(r.DatetimeIntervalCode, 0);
  EXPECT_EQ(r.GetPrecision(), 38);
  EXPECT_EQ(r.GetNumPrecRadix(), 10);
  // The setters store values that are out of range; only CheckConsistency reports them. Precision
  // 65 fails, and so does scale 39 once the precision is back at 10.
  r.SetPrecision(65);
  EXPECT_FALSE(r.CheckConsistency());
  r.SetPrecision(10);
  r.SetScale(39);
  EXPECT_FALSE(r.CheckConsistency());
  r.SetScale(2);
  EXPECT_TRUE(r.CheckConsistency());
  // Scale is kept only for the numeric and approximate types.
  r.SetConciseType(4);
  r.SetScale(3);
  EXPECT_EQ(r.GetScale(), 0);
}

TEST_F(DescriptorTest, ODBC2DateAndTimeCodesBindLikeTheirODBC3Forms) {
  auto d = Make(TDescriptorKind::dkARD);
  d->SetCount(3);
  uint8_t buf[16];
  struct Case {
    int16_t c;
    int16_t concise;
    uint16_t internal;
  } cases[] = {{9, 91, dtODBCDate}, {10, 92, dtODBCTime}, {11, 93, dtSQLTimeStamp}};
  // Ordinary records count from 1; index 0 is also valid but belongs to the bookmark record.
  int i = 1;
  for (const Case& k : cases) {
    TAppDesc& r = App(*d, i++);
    r.SetConciseType(k.c);
    EXPECT_EQ(r.GetConciseType(), k.concise) << k.c;
    ASSERT_TRUE(r.SetDataPtr(buf)) << k.c;
    EXPECT_EQ(r.InternalType, k.internal);
    // A timestamp takes six 16-bit fields and a 32-bit fraction, 16 bytes in all; date and time
    // take three 16-bit fields each, 6 bytes.
    EXPECT_EQ(r.BufferLength, k.c == 11 ? 16 : 6);
  }
}

TEST_F(DescriptorTest, BufferLengthIsTheRealCapacity) {
  auto d = Make(TDescriptorKind::dkARD);
  d->SetCount(4);
  uint8_t buf[64];
  TAppDesc& chars = App(*d, 1);
  chars.SetConciseType(1);
  // One character is set aside for the terminator: 11 bytes leave 10 characters. The wide record
  // below gets 22 / 2 - 1 = 10, counted in characters and not in bytes.
  chars.SetOctetLength(11);
  ASSERT_TRUE(chars.SetDataPtr(buf));
  EXPECT_EQ(chars.BufferLength, 10);
  TAppDesc& wide = App(*d, 2);
  wide.SetConciseType(-8);
  wide.SetOctetLength(22);
  ASSERT_TRUE(wide.SetDataPtr(buf));
  EXPECT_EQ(wide.InternalType, dtWStr);
  EXPECT_EQ(wide.BufferLength, 10);
  TAppDesc& longs = App(*d, 3);
  longs.SetConciseType(4);
  // A fixed-size type ignores the caller's octet length and keeps its own 4 bytes.
  longs.SetOctetLength(1000);
  EXPECT_EQ(longs.OctetLength, 4);
  ASSERT_TRUE(longs.SetDataPtr(buf));
  EXPECT_EQ(longs.BufferLength, 4);
  // A length in characters gives that capacity, never a multiple of it.
  TAppDesc& byLength = App(*d, 4);
  byLength.SetConciseType(1);
  byLength.SetLength(20);
  ASSERT_TRUE(byLength.SetDataPtr(buf));
  EXPECT_EQ(byLength.BufferLength, 20);
  EXPECT_EQ(byLength.GetOctetLength(), 21);
}

TEST_F(DescriptorTest, WideCharactersOfFourBytes) {
  test::SetUCS4(env);
  auto d = Make(TDescriptorKind::dkARD);
  d->SetCount(1);
  uint8_t buf[64];
  TAppDesc& wide = App(*d, 1);
  wide.SetConciseType(-8);
  // With four-byte characters the same rule gives 44 / 4 - 1 = 10.
  wide.SetOctetLength(44);
  ASSERT_TRUE(wide.SetDataPtr(buf));
  EXPECT_EQ(wide.InternalType, dtODBCUCS4String);
  EXPECT_EQ(wide.BufferLength, 10);
}

TEST_F(DescriptorTest, ChangingATypedFieldUnbinds) {
  auto d = Make(TDescriptorKind::dkARD);
  d->SetCount(1);
  uint8_t buf[8];
  TAppDesc& r = App(*d, 1);
  r.SetConciseType(4);
  ASSERT_TRUE(r.SetDataPtr(buf));
  // Cleared by hand so that the check after SetPrecision proves the setter turned it on again.
  r.NeedsConverter = false;
  r.SetPrecision(5);  // SQL_C_LONG keeps a precision
  EXPECT_EQ(r.DataPtr, nullptr);
  EXPECT_TRUE(r.NeedsConverter);
  ASSERT_TRUE(r.SetDataPtr(buf));
  r.SetConciseType(8);
  EXPECT_EQ(r.DataPtr, nullptr);
  // A type without buffer type cannot be bound.
  r.SetConciseType(-3);  // SQL_VARBINARY is no C type
  EXPECT_FALSE(r.SetDataPtr(buf));
  EXPECT_EQ(r.DataPtr, nullptr);
}

TEST_F(DescriptorTest, RowAddressesUse64BitOffsets) {
  auto d = Make(TDescriptorKind::dkARD);
  d->SetCount(1);
  TAppDesc& r = App(*d, 1);
  r.SetConciseType(4);
  // A made-up address that is only used for arithmetic and must never be dereferenced.
  auto* base = reinterpret_cast<uint8_t*>(uintptr_t(0x100000));
  ASSERT_TRUE(r.SetDataPtr(base));
  r.IndicatorPtr = base;
  // Column-wise: element size is the octet length, 8 for indicators.
  const uint64_t row = 1ULL << 31;  // row * 4 does not fit 32 bits
  EXPECT_EQ(r.GetDataAddress(row), base + (int64_t(row) * 4));
  EXPECT_EQ(r.GetIndicatorAddress(3), base + 24);
  // The descriptor keeps a pointer to the offset, not its value, so the variable has to outlive
  // its use. It is detached again before the row-wise checks, which expect no offset.
  int64_t offset = int64_t(1) << 33;
  d->BindOffsetPtr = &offset;
  EXPECT_EQ(r.GetDataAddress(0), base + offset);
  d->BindOffsetPtr = nullptr;
  // Row-wise: the bind type is the row size.
  d->BindType = 40;
  // Row-wise, data and indicators both advance by the row size: 2 * 40 = 80, whatever the element
  // size.
  EXPECT_EQ(r.GetDataAddress(2), base + 80);
  EXPECT_EQ(r.GetIndicatorAddress(2), base + 80);
}

TEST_F(DescriptorTest, ArraySizeResizesPerRowArrays) {
  auto d = Make(TDescriptorKind::dkAPD);
  d->SetCount(2);
  // A non-zero mark in the first row shows that resizing clears old flags as well as adding new
  // ones. The loop starts at 0 because the bookmark record is resized too.
  App(*d, 1).RowFlags[0] = 7;
  d->SetArraySize(5);
  EXPECT_EQ(d->GetArraySize(), 5u);
  for (int i = 0; i <= 2; ++i) {
    ASSERT_EQ(App(*d, i).RowFlags.size(), 5u);
    EXPECT_EQ(App(*d, i).RowFlags[0], 0);
  }
  // Records made later follow the array size.
  d->SetCount(3);
  EXPECT_EQ(App(*d, 3).RowFlags.size(), 5u);
  // A size that cannot be held is refused and changes nothing.
  EXPECT_THROW(d->SetArraySize(UINT64_MAX), std::exception);
  EXPECT_EQ(d->GetArraySize(), 5u);
  EXPECT_EQ(App(*d, 1).RowFlags.size(), 5u);
}

TEST_F(DescriptorTest, CopyFromCopiesHeaderAndRecords) {
  auto src = Make(TDescriptorKind::dkARD);
  src->SetCount(2);
  uint8_t buf[32];
  App(*src, 2).SetConciseType(1);
  App(*src, 2).SetOctetLength(11);
  ASSERT_TRUE(App(*src, 2).SetDataPtr(buf));
  src->SetArraySize(3);
  src->BindType = 16;
  auto dst = Make(TDescriptorKind::dkExplicit);
  // The copy takes the buffer address, not the contents, so both descriptors point at the same
  // memory afterwards. The target keeps its own kind.
  ASSERT_TRUE(dst->CopyFrom(*src));
  EXPECT_EQ(dst->GetCount(), 2);
  EXPECT_EQ(dst->GetArraySize(), 3u);
  EXPECT_EQ(dst->BindType, 16);
  TAppDesc& r = App(*dst, 2);
  EXPECT_EQ(r.DataPtr, buf);
  EXPECT_EQ(r.GetConciseType(), 1);
  EXPECT_EQ(r.BufferLength, 10);
  EXPECT_EQ(r.RowFlags.size(), 3u);
  EXPECT_EQ(dst->Kind(), TDescriptorKind::dkExplicit);
}

TEST_F(DescriptorTest, ParameterRecordsDetermineTheirInternalType) {
  auto d = Make(TDescriptorKind::dkIPD);
  d->SetCount(1);
  auto& r = dynamic_cast<TIPDesc&>(*d->GetRecord(1));
  EXPECT_EQ(r.InternalType, 255);
  EXPECT_EQ(r.Type, 0);
  r.SetConciseType(1);
  // A null pointer is accepted here and still makes the record work out its internal type. 255
  // means not determined yet, and changing the parameter type returns to that state, so SetDataPtr
  // has to be called again.
  ASSERT_TRUE(r.SetDataPtr(nullptr));
  EXPECT_EQ(r.InternalType, dtAStr);
  EXPECT_EQ(r.InternalSubType, 5);
  r.SetParameterType(4);
  EXPECT_EQ(r.InternalType, 255);
  r.SetConciseType(-8);
  ASSERT_TRUE(r.SetDataPtr(nullptr));
  EXPECT_EQ(r.InternalType, dtWStr);
  EXPECT_EQ(r.InternalSubType, 6);
}

TEST_F(DescriptorTest, BookmarkRecordsOnlyForRowDescriptors) {
  auto ard = Make(TDescriptorKind::dkARD);
  ard->CreateBookmarkRecord();
  EXPECT_NE(dynamic_cast<TAppDesc*>(ard->BookmarkRecord()), nullptr);
  auto ird = Make(TDescriptorKind::dkIRD);
  ird->CreateBookmarkRecord();
  auto* bm = ird->BookmarkRecord();
  ASSERT_NE(bm, nullptr);
  EXPECT_EQ(bm->GetConciseType(), -2);
  EXPECT_EQ(bm->GetOctetLength(), 8);
  // Parameter descriptors have no bookmark, so the request throws instead of being ignored.
  EXPECT_THROW(Make(TDescriptorKind::dkAPD)->CreateBookmarkRecord(), Exception);
}

TEST_F(DescriptorTest, TypeMappings) {
  auto d = Make(TDescriptorKind::dkARD);
  struct CMap {
    int16_t c;
    int16_t internal;
  } cmap[] = {{1, 1}, {2, 153}, {4, 9}, {-16, 9}, {5, 8}, {7, 15}, {8, 16}, {91, 151},
              {92, 152}, {93, 24}, {99, 0}, {101, 160}, {113, 172}, {-28, 11}, {-27, 14},
              {-26, 7}, {-6, 7}, {-25, 10}, {-5, 10}, {-18, 13}, {-17, 12}, {-11, 155},
              {-8, 3}, {-7, 156}, {-2, 27}, {90, -1}, {100, -1}, {12, -1}};
  // A C type without a mapping yields -1, whereas the mappings that start from an internal type
  // throw for one they cannot express.
  for (const auto& m : cmap) EXPECT_EQ(d->CTypeToInternalType(m.c), m.internal) << m.c;

  EXPECT_EQ(d->InternalTypeToCType(dtMemo), 1);
  EXPECT_EQ(d->InternalTypeToCType(dtUInt16), -17);
  EXPECT_EQ(d->InternalTypeToCType(dtFmtBCD), 2);
  EXPECT_EQ(d->InternalTypeToCType(dtODBCIntervalSecond), 106);
  EXPECT_THROW(d->InternalTypeToCType(dtExtBytes), Exception);

  // Starts at a value no mapping here returns, so each check shows the subtype was written. Code
  // 12 must reset it to 0, since 5 is what tells fixed from variable character data on the way
  // back.
  uint16_t sub = 99;
  EXPECT_EQ(d->SQLTypeToInternalType(1, sub), dtAStr);
  EXPECT_EQ(sub, 5);
  EXPECT_EQ(d->SQLTypeToInternalType(12, sub), dtAStr);
  EXPECT_EQ(sub, 0);
  EXPECT_EQ(d->SQLTypeToInternalType(-8, sub), dtWStr);
  EXPECT_EQ(sub, 6);
  EXPECT_EQ(d->SQLTypeToInternalType(2, sub), dtFmtBCD);
  EXPECT_EQ(d->SQLTypeToInternalType(-4, sub), dtBlob);
  EXPECT_EQ(d->SQLTypeToInternalType(106, sub), 165);
  EXPECT_EQ(d->SQLTypeToInternalType(-99, sub), -1);

  EXPECT_EQ(d->InternalTypeToSQLType(dtAStr, 5), 1);
  EXPECT_EQ(d->InternalTypeToSQLType(dtAStr, 0), 12);
  EXPECT_EQ(d->InternalTypeToSQLType(dtWStr, 6), -8);
  EXPECT_EQ(d->InternalTypeToSQLType(dtFloat, 15), 7);
  EXPECT_EQ(d->InternalTypeToSQLType(dtFloat, 0), 8);
  EXPECT_EQ(d->InternalTypeToSQLType(dtVarBytes, 27), -2);
  EXPECT_EQ(d->InternalTypeToSQLType(dtVarBytes, 0), -3);
  EXPECT_EQ(d->InternalTypeToSQLType(dtDate, 0), 91);
  EXPECT_EQ(d->InternalTypeToSQLType(dtSQLTimeStamp, 0), 93);
  EXPECT_THROW(d->InternalTypeToSQLType(dtExtBytes, 0), Exception);

  // The C type keeps its width and takes only its signedness from the internal type: -6 becomes
  // -26 or -28, and 5 with an unsigned 8-bit type still becomes the 16-bit -17. Non-integer
  // internal types leave the code alone.
  EXPECT_EQ(AdjustIntegerType(-6, dtInt32), -26);
  EXPECT_EQ(AdjustIntegerType(-6, dtUInt32), -28);
  EXPECT_EQ(AdjustIntegerType(4, dtAStr), 4);
  EXPECT_EQ(AdjustIntegerType(5, dtUInt8), -17);
  EXPECT_EQ(GetCTypeOctetLength(110), 28);
  EXPECT_EQ(GetCTypeOctetLength(-11), 16);
  // Zero stands for a type with no fixed size, where the caller has to supply the length.
  EXPECT_EQ(GetCTypeOctetLength(1), 0);
}

TEST(DescriptorOdbc2, DateTypesReportTheODBC2Codes) {
  SQLHANDLE env = test::NewStatementTestEnvironment(SQL_OV_ODBC2);
  SQLHANDLE dbc = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  {
    // The inner scope destroys the descriptor before the environment is freed below. The internal
    // types are the same as under ODBC 3; only the reported codes change, for example 9 in place
    // of 91.
    auto d = BaseDescriptorsClass().Create(IsValidHandle(dbc, THandleType::htConnection, false),
                                           TDescriptorKind::dkIRD);
    EXPECT_EQ(d->InternalTypeToSQLType(dtDate, 0), 9);
    EXPECT_EQ(d->InternalTypeToSQLType(dtODBCTime, 0), 10);
    EXPECT_EQ(d->InternalTypeToSQLType(dtSQLTimeStamp, 0), 11);
  }
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}

}  // namespace
}  // namespace ombrix
