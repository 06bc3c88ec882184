// The descriptor functions through the exported entry points, on the
// statement-test provider: header and record fields of every descriptor
// kind, read-only implementation row descriptors, consistency checks,
// SQLGetDescRecW / SQLSetDescRec, SQLCopyDesc, and the column descriptions
// of SQLDescribeColW and SQLColAttributeW.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "odbc/api/ODBC_Descriptor.h"
#include "odbc/api/ODBC_DescriptorFields.h"
#include "odbc/api/StatementTestSupport.h"
#include "odbc/api/TestSupport.h"
#include "runtime/MemDataTypes.h"

namespace ombrix {
namespace {

namespace F = descfield;
using test::AppChars;
using test::AppText;
using test::FirstState;
using test::Stmt;

constexpr SQLINTEGER kAppRowDesc = 10010, kAppParamDesc = 10011, kImpRowDesc = 10012,
                     kImpParamDesc = 10013, kRowArraySize = 27, kUseBookmarks = 12;
// SQL_C_VARBOOKMARK (SQL_C_BINARY).
constexpr intptr_t kVarBookmark = -2;

SQLPOINTER P(intptr_t v) { return reinterpret_cast<SQLPOINTER>(v); }

class DescriptorFieldsTest : public ::testing::Test {
protected:
  void SetUp() override {
    env = test::NewStatementTestEnvironment(SQL_OV_ODBC3);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    ard = Desc(kAppRowDesc);
    apd = Desc(kAppParamDesc);
    ird = Desc(kImpRowDesc);
    ipd = Desc(kImpParamDesc);
  }
  void TearDown() override { SQLFreeHandle(SQL_HANDLE_ENV, env); }

  SQLHANDLE Desc(SQLINTEGER attribute) {
    SQLHANDLE h = nullptr;
    EXPECT_EQ(SQLGetStmtAttrW(stmt, attribute, &h, 0, nullptr), SQL_SUCCESS);
    return h;
  }
  SQLHANDLE NewExplicit() {
    SQLHANDLE h = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &h), SQL_SUCCESS);
    return h;
  }
  static TODBCDescriptors& Obj(SQLHANDLE h) {
    return static_cast<TODBCDescriptors&>(*IsValidHandle(h, THandleType::htDescriptor, false));
  }
  std::string DState(SQLHANDLE h) { return FirstState(SQL_HANDLE_DESC, h); }
  std::string SState(SQLHANDLE h) { return FirstState(SQL_HANDLE_STMT, h); }
  // The state of a statement's first record in the application's width.
  static std::string StateIn(SQLHANDLE h, unsigned unit) {
    std::vector<uint8_t> state(8 * 4, 0), text(1024 * 4, 0);
    int32_t native = 0;
    int16_t len = 0;
    if (SQLGetDiagRecW(SQL_HANDLE_STMT, h, 1, state.data(), &native, text.data(), 1024, &len) != SQL_SUCCESS)
      return "";
    return AppText(state.data(), unit);
  }
  SQLRETURN Exec(SQLHANDLE h, std::u32string_view sql) {
    auto text = AppChars(sql, 2);
    return SQLExecDirectW(h, text.data(), SQL_NTS);
  }
  // Reads a numeric field of the given width; the sentinel stays where
  // nothing is written.
  template <class T>
  T Get(SQLHANDLE d, int16_t rec, int16_t field, SQLRETURN expect = SQL_SUCCESS) {
    T v{};
    std::memset(&v, 0x5A, sizeof v);
    EXPECT_EQ(SQLGetDescFieldW(d, rec, field, &v, 0, nullptr), expect) << "field " << field;
    return v;
  }
  std::string GetString(SQLHANDLE d, int16_t rec, int16_t field, int32_t bufferBytes = 256,
                        int32_t* length = nullptr, SQLRETURN expect = SQL_SUCCESS) {
    std::vector<uint8_t> buf(static_cast<size_t>(bufferBytes) + 8, 0xEE);
    int32_t len = -7;
    EXPECT_EQ(SQLGetDescFieldW(d, rec, field, buf.data(), bufferBytes, &len), expect) << "field " << field;
    if (length) *length = len;
    return AppText(buf.data(), 2);
  }
  SQLRETURN Set(SQLHANDLE d, int16_t rec, int16_t field, intptr_t value) {
    return SQLSetDescFieldW(d, rec, field, P(value), 0);
  }
  // A statement whose result columns are made by the driver, cursor open.
  SQLHANDLE ResultStatement() {
    SQLHANDLE h = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h), SQL_SUCCESS);
    TODBCStatement& s = Stmt(h);
    s.ResetForCatalog();
    s.AddResultField("a_rather_long_name", dtWStr, 30);
    s.AddResultField("fixed", dtWStr, 3, 6);
    s.AddResultField("amount", dtFmtBCD, 0);
    s.AddResultField("ts", dtSQLTimeStamp, 0);
    s.AddResultField("flag", dtBool, 0);
    s.AddResultField("data", dtBlob, 0);
    s.AddResultField("", dtInt32, 0);
    s.SetCursorOpen(true);
    return h;
  }

  SQLHANDLE env = nullptr, dbc = nullptr, stmt = nullptr;
  SQLHANDLE ard = nullptr, apd = nullptr, ird = nullptr, ipd = nullptr;
};

// ---------------------------------------------------------------- header fields

TEST_F(DescriptorFieldsTest, HeaderFieldsOfApplicationDescriptors) {
  int64_t offset = 0;
  uint16_t statuses[4] = {};
  for (SQLHANDLE d : {ard, apd, NewExplicit()}) {
    SCOPED_TRACE(Obj(d).AllocType());
    EXPECT_EQ(Set(d, 0, F::ArraySize, 4), SQL_SUCCESS);
    EXPECT_EQ(Get<uint64_t>(d, 0, F::ArraySize), 4u);
    EXPECT_EQ(SQLSetDescFieldW(d, 0, F::ArrayStatusPtr, statuses, 0), SQL_SUCCESS);
    EXPECT_EQ(Get<void*>(d, 0, F::ArrayStatusPtr), statuses);
    EXPECT_EQ(SQLSetDescFieldW(d, 0, F::BindOffsetPtr, &offset, 0), SQL_SUCCESS);
    EXPECT_EQ(Get<void*>(d, 0, F::BindOffsetPtr), &offset);
    EXPECT_EQ(Set(d, 0, F::BindType, 24), SQL_SUCCESS);
    EXPECT_EQ(Get<int32_t>(d, 0, F::BindType), 24);
    // Only implementation descriptors count processed rows: the field is
    // not defined for application descriptors.
    EXPECT_EQ(Set(d, 0, F::RowsProcessedPtr, 0), SQL_ERROR);
    EXPECT_EQ(DState(d), "HY091");
    EXPECT_EQ(Get<void*>(d, 0, F::RowsProcessedPtr, SQL_ERROR), reinterpret_cast<void*>(0x5A5A5A5A5A5A5A5A));
    EXPECT_EQ(DState(d), "HY091");
    EXPECT_EQ(Set(d, 0, F::AllocType, 1), SQL_ERROR);
    EXPECT_EQ(DState(d), "HY091");
    EXPECT_EQ(Set(d, 0, F::Count, 3), SQL_SUCCESS);
    EXPECT_EQ(Get<int16_t>(d, 0, F::Count), 3);
    EXPECT_EQ(Set(d, 0, F::Count, -1), SQL_ERROR);
    EXPECT_EQ(DState(d), "07009");
  }
  EXPECT_EQ(Get<int16_t>(ard, 0, F::AllocType), SQL_DESC_ALLOC_AUTO);
  EXPECT_EQ(Get<int16_t>(NewExplicit(), 0, F::AllocType), SQL_DESC_ALLOC_USER);
}

// pyodbc's fast executemany sets a numeric parameter's precision to the
// column size SQLDescribeParam answered (65535), then its data pointer; the
// record takes the largest precision and the binding holds.
// Record 0 of a row descriptor is the bookmark column's: SQLSetDescField and
// SQLSetDescRec set it on the implicit ARD and on an explicit descriptor,
// and SQLBindCol binds it when the statement's ARD is an explicit one.
TEST_F(DescriptorFieldsTest, BookmarkRecordOfApplicationRowDescriptors) {
  uint8_t bookmark[8];
  SQLLEN length = 0;
  SQLHANDLE own = NewExplicit();
  for (SQLHANDLE d : {ard, own}) {
    EXPECT_EQ(Set(d, 0, F::ConciseType, kVarBookmark), SQL_SUCCESS) << DState(d);
    EXPECT_EQ(Get<int16_t>(d, 0, F::ConciseType), kVarBookmark);
    EXPECT_EQ(Get<int16_t>(d, 0, F::Count), 0);
    EXPECT_EQ(SQLSetDescRec(d, 0, kVarBookmark, 0, sizeof bookmark, 0, 0, bookmark, &length, &length),
              SQL_SUCCESS)
        << DState(d);
    EXPECT_EQ(Get<void*>(d, 0, F::DataPtr), static_cast<void*>(bookmark));
  }
  SQLHANDLE h = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h), SQL_SUCCESS);
  SQLHANDLE other = NewExplicit();
  ASSERT_EQ(SQLSetStmtAttrW(h, kAppRowDesc, other, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrW(h, kUseBookmarks, P(2), 0), SQL_SUCCESS);
  EXPECT_EQ(SQLBindCol(h, 0, kVarBookmark, bookmark, sizeof bookmark, &length), SQL_SUCCESS) << SState(h);
  EXPECT_EQ(Get<void*>(other, 0, F::DataPtr), static_cast<void*>(bookmark));
  SQLFreeHandle(SQL_HANDLE_STMT, h);
}

// The bookmark record takes only a buffer that holds a bookmark, whichever
// descriptor function describes it, on the implicit ARD, on an explicit
// descriptor not attached to a statement and on one that is a statement's
// ARD: a C type no bookmark takes is not a valid type for the record
// (HY021 at SQL_DESC_TYPE / SQL_DESC_CONCISE_TYPE), and a variable
// bookmark's buffer under 8 bytes makes the record inconsistent when
// SQL_DESC_DATA_PTR binds it (HY021, nothing bound). Other records keep
// every C type.
TEST_F(DescriptorFieldsTest, BookmarkRecordTakesOnlyBookmarkBuffers) {
  constexpr intptr_t kBookmark = -27, kSLong = -16, kChar = 1, kDefault = 99;
  static const struct {
    int16_t typeField;  // F::Type or F::ConciseType; 0: SQLSetDescRec
    intptr_t type;
    intptr_t octets;
    bool typeRefused;   // HY021 at the type field
    bool bound;         // else HY021 at the data pointer
  } cases[] = {
      {F::Type, kSLong, 4, true, false},          {F::ConciseType, kChar, 16, true, false},
      {F::Type, 9 /* SQL_DATETIME */, 16, true, false},
      {F::ConciseType, kVarBookmark, 4, false, false}, {F::Type, kVarBookmark, 7, false, false},
      {F::Type, kDefault, 7, false, false},       {F::ConciseType, kVarBookmark, 8, false, true},
      {F::Type, kDefault, 8, false, true},        {F::ConciseType, kBookmark, 0, false, true},
      {0, kSLong, 4, false, false},               {0, kChar, 16, false, false},
      {0, kVarBookmark, 7, false, false},         {0, kVarBookmark, 8, false, true},
      {0, kBookmark, 0, false, true},
  };
  uint8_t bookmark[16];
  SQLLEN length = 0;
  SQLHANDLE h = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h), SQL_SUCCESS);
  SQLHANDLE attached = NewExplicit();
  ASSERT_EQ(SQLSetStmtAttrW(h, kAppRowDesc, attached, 0), SQL_SUCCESS);
  for (SQLHANDLE d : {ard, NewExplicit(), attached}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << "descriptor " << Obj(d).AllocType() << " field " << c.typeField
                                        << " type " << c.type << " octets " << c.octets);
      // Unbound first: the record keeps no binding from the case before.
      ASSERT_EQ(Set(d, 0, F::ConciseType, kVarBookmark), SQL_SUCCESS) << DState(d);
      SQLRETURN rc;
      if (c.typeField == 0) {
        rc = SQLSetDescRec(d, 0, static_cast<SQLSMALLINT>(c.type), 0, c.octets, 0, 0, bookmark, &length, &length);
      } else {
        rc = Set(d, 0, c.typeField, c.type);
        EXPECT_EQ(rc, c.typeRefused ? SQL_ERROR : SQL_SUCCESS);
        if (c.typeRefused) {
          EXPECT_EQ(DState(d), "HY021");
          EXPECT_EQ(Get<int16_t>(d, 0, F::ConciseType), kVarBookmark);
          continue;
        }
        ASSERT_EQ(Set(d, 0, F::OctetLength, c.octets), SQL_SUCCESS) << DState(d);
        rc = SQLSetDescFieldW(d, 0, F::DataPtr, bookmark, 0);
      }
      EXPECT_EQ(rc, c.bound ? SQL_SUCCESS : SQL_ERROR);
      if (!c.bound) {
        EXPECT_EQ(DState(d), "HY021");
      }
      EXPECT_EQ(Get<void*>(d, 0, F::DataPtr), c.bound ? static_cast<void*>(bookmark) : nullptr);
    }
    // A column record takes the types the bookmark record refuses.
    EXPECT_EQ(Set(d, 1, F::Type, kSLong), SQL_SUCCESS) << DState(d);
    EXPECT_EQ(SQLSetDescFieldW(d, 1, F::DataPtr, bookmark, 0), SQL_SUCCESS) << DState(d);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, h);
}

TEST_F(DescriptorFieldsTest, OversizedNumericPrecisionOfAnApplicationRecordIsTheLargest) {
  constexpr SQLSMALLINT kType = 1002, kPrecision = 1005, kScale = 1006, kDataPtr = 1010;
  uint8_t numeric[19] = {};
  for (SQLHANDLE desc : {apd, ard}) {
    ASSERT_EQ(SQLSetDescFieldW(desc, 1, kType, P(2), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescFieldW(desc, 1, kPrecision, P(0xffff), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescFieldW(desc, 1, kScale, P(0), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetDescFieldW(desc, 1, kDataPtr, numeric, 0), SQL_SUCCESS) << DState(desc);
    SQLSMALLINT precision = 0;
    ASSERT_EQ(SQLGetDescFieldW(desc, 1, kPrecision, &precision, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(precision, Obj(desc).GetMaxPrecision());
    SQLPOINTER data = nullptr;
    ASSERT_EQ(SQLGetDescFieldW(desc, 1, kDataPtr, &data, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(data, static_cast<SQLPOINTER>(numeric));
  }
}

TEST_F(DescriptorFieldsTest, ArraySizeResizesEveryRecordsRowArray) {
  ASSERT_EQ(Set(ard, 0, F::Count, 2), SQL_SUCCESS);
  ASSERT_EQ(Set(ard, 0, F::ArraySize, 7), SQL_SUCCESS);
  for (int i = 1; i <= 2; ++i)
    EXPECT_EQ(dynamic_cast<TAppDesc&>(*Obj(ard).GetRecord(i)).RowFlags.size(), 7u);
  // The statement attribute reads the same descriptor.
  SQLULEN rows = 0;
  EXPECT_EQ(SQLGetStmtAttrW(stmt, kRowArraySize, &rows, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(rows, 7u);
  // Records added later get arrays of the same size.
  ASSERT_EQ(Set(ard, 4, F::ConciseType, 4), SQL_SUCCESS);
  EXPECT_EQ(dynamic_cast<TAppDesc&>(*Obj(ard).GetRecord(4)).RowFlags.size(), 7u);
}

TEST_F(DescriptorFieldsTest, HeaderFieldsOfImplementationDescriptors) {
  uint64_t processed = 0;
  uint16_t statuses[2] = {};
  ASSERT_EQ(Exec(stmt, U"SELECT v FROM t"), SQL_SUCCESS);
  for (SQLHANDLE d : {ird, ipd}) {
    EXPECT_EQ(SQLSetDescFieldW(d, 0, F::RowsProcessedPtr, &processed, 0), SQL_SUCCESS);
    EXPECT_EQ(Get<void*>(d, 0, F::RowsProcessedPtr), &processed);
    EXPECT_EQ(SQLSetDescFieldW(d, 0, F::ArrayStatusPtr, statuses, 0), SQL_SUCCESS);
    EXPECT_EQ(Get<void*>(d, 0, F::ArrayStatusPtr), statuses);
    // Fields of application descriptors only.
    for (int16_t f : {F::ArraySize, F::BindType, F::BindOffsetPtr}) {
      Get<uint64_t>(d, 0, f, SQL_ERROR);
      EXPECT_EQ(DState(d), "HY091");
    }
  }
  EXPECT_EQ(Set(ipd, 0, F::ArraySize, 3), SQL_ERROR);
  EXPECT_EQ(DState(ipd), "HY091");
  EXPECT_EQ(Set(ipd, 0, F::BindType, 8), SQL_ERROR);
  EXPECT_EQ(DState(ipd), "HY091");
}

// ---------------------------------------------------------------- record fields

TEST_F(DescriptorFieldsTest, RecordSelection) {
  ASSERT_EQ(Set(ard, 0, F::Count, 3), SQL_SUCCESS);
  // Reading past COUNT: no data, nothing written, no record.
  int16_t v = 77;
  EXPECT_EQ(SQLGetDescFieldW(ard, 5, F::Type, &v, 0, nullptr), SQL_NO_DATA);
  EXPECT_EQ(v, 77);
  EXPECT_EQ(test::DiagCount(SQL_HANDLE_DESC, ard), 0);
  // Writing past COUNT raises it.
  EXPECT_EQ(Set(ard, 5, F::ConciseType, 4), SQL_SUCCESS);
  EXPECT_EQ(Get<int16_t>(ard, 0, F::Count), 5);
  EXPECT_EQ(Get<int16_t>(ard, 5, F::ConciseType), 4);
  // Negative records and the missing bookmark record.
  EXPECT_EQ(SQLGetDescFieldW(ard, -1, F::Type, &v, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(DState(ard), "07009");
  EXPECT_EQ(Set(ard, -1, F::Type, 4), SQL_ERROR);
  EXPECT_EQ(DState(ard), "07009");
  EXPECT_EQ(SQLGetDescFieldW(ard, 0, F::Type, &v, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(DState(ard), "07009");
  for (SQLHANDLE d : {apd, ipd}) {
    EXPECT_EQ(Set(d, 0, F::ConciseType, 4), SQL_ERROR);
    EXPECT_EQ(DState(d), "07009");
  }
  // Unknown identifiers, reading and writing.
  EXPECT_EQ(SQLGetDescFieldW(ard, 1, 9999, &v, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(DState(ard), "HY091");
  EXPECT_EQ(Set(ard, 1, 9999, 0), SQL_ERROR);
  EXPECT_EQ(DState(ard), "HY091");
}

TEST_F(DescriptorFieldsTest, ApplicationRecordFields) {
  // Concise type sets the verbose type, the code and the default precision.
  ASSERT_EQ(Set(ard, 1, F::ConciseType, 93), SQL_SUCCESS);
  EXPECT_EQ(Get<int16_t>(ard, 1, F::Type), 9);
  EXPECT_EQ(Get<int16_t>(ard, 1, F::DatetimeIntervalCode), 3);
  EXPECT_EQ(Get<int16_t>(ard, 1, F::Precision), 6);
  EXPECT_EQ(Get<int64_t>(ard, 1, F::OctetLength), 16);
  // Interval day to second: interval precision 2, settable.
  ASSERT_EQ(Set(ard, 2, F::ConciseType, 110), SQL_SUCCESS);
  EXPECT_EQ(Get<int32_t>(ard, 2, F::DatetimeIntervalPrecision), 2);
  ASSERT_EQ(Set(ard, 2, F::DatetimeIntervalPrecision, 5), SQL_SUCCESS);
  EXPECT_EQ(Get<int32_t>(ard, 2, F::DatetimeIntervalPrecision), 5);
  // Numeric: precision and scale stored, radix 10; the radix is accepted.
  ASSERT_EQ(Set(ard, 3, F::Type, 2), SQL_SUCCESS);
  ASSERT_EQ(Set(ard, 3, F::Precision, 12), SQL_SUCCESS);
  ASSERT_EQ(Set(ard, 3, F::Scale, 4), SQL_SUCCESS);
  EXPECT_EQ(Set(ard, 3, F::NumPrecRadix, 2), SQL_SUCCESS);
  EXPECT_EQ(Get<int16_t>(ard, 3, F::Precision), 12);
  EXPECT_EQ(Get<int16_t>(ard, 3, F::Scale), 4);
  EXPECT_EQ(Get<int32_t>(ard, 3, F::NumPrecRadix), 10);
  EXPECT_EQ(Get<int64_t>(ard, 3, F::OctetLength), 19);
  // Character buffer: octet length set, length derived; binding computes
  // the capacity without the terminator.
  char buffer[11];
  int64_t indicator = 0, octets = 0;
  ASSERT_EQ(Set(ard, 4, F::ConciseType, 1), SQL_SUCCESS);
  ASSERT_EQ(Set(ard, 4, F::OctetLength, 11), SQL_SUCCESS);
  EXPECT_EQ(Get<int64_t>(ard, 4, F::Length), 10);
  ASSERT_EQ(SQLSetDescFieldW(ard, 4, F::IndicatorPtr, &indicator, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetDescFieldW(ard, 4, F::OctetLengthPtr, &octets, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetDescFieldW(ard, 4, F::DataPtr, buffer, 0), SQL_SUCCESS);
  EXPECT_EQ(Get<void*>(ard, 4, F::DataPtr), buffer);
  EXPECT_EQ(Get<void*>(ard, 4, F::IndicatorPtr), &indicator);
  EXPECT_EQ(Get<void*>(ard, 4, F::OctetLengthPtr), &octets);
  EXPECT_EQ(dynamic_cast<TAppDesc&>(*Obj(ard).GetRecord(4)).BufferLength, 10);
  // Changing a typed field unbinds the record. The buffer's size stays its
  // octet length, whatever character length is set beside it: bound again,
  // the 11-byte buffer is never taken for 21 bytes (nor 2 x 21 for wide
  // characters).
  ASSERT_EQ(Set(ard, 4, F::Length, 20), SQL_SUCCESS);
  EXPECT_EQ(Get<void*>(ard, 4, F::DataPtr), nullptr);
  EXPECT_EQ(Get<int64_t>(ard, 4, F::OctetLength), 11);
  ASSERT_EQ(SQLSetDescFieldW(ard, 4, F::DataPtr, buffer, 0), SQL_SUCCESS);
  EXPECT_EQ(dynamic_cast<TAppDesc&>(*Obj(ard).GetRecord(4)).BufferLength, 10);
  ASSERT_EQ(Set(ard, 4, F::ConciseType, -8), SQL_SUCCESS);
  ASSERT_EQ(Set(ard, 4, F::OctetLength, 10), SQL_SUCCESS);
  ASSERT_EQ(Set(ard, 4, F::Length, 9), SQL_SUCCESS);
  EXPECT_EQ(Get<int64_t>(ard, 4, F::OctetLength), 10);
  // Without an octet length of its own, the length gives one.
  ASSERT_EQ(Set(ard, 6, F::ConciseType, 1), SQL_SUCCESS);
  ASSERT_EQ(Set(ard, 6, F::Length, 20), SQL_SUCCESS);
  EXPECT_EQ(Get<int64_t>(ard, 6, F::OctetLength), 21);
  // A fixed-length type keeps its own octet length.
  ASSERT_EQ(Set(ard, 5, F::ConciseType, 4), SQL_SUCCESS);
  ASSERT_EQ(Set(ard, 5, F::OctetLength, 100), SQL_SUCCESS);
  EXPECT_EQ(Get<int64_t>(ard, 5, F::OctetLength), 4);
  // Implementation-only fields: not defined for an application record
  // (nothing written); read-only to set.
  EXPECT_EQ(Get<int16_t>(ard, 5, F::Nullable, SQL_ERROR), int16_t(0x5A5A));
  EXPECT_EQ(DState(ard), "HY091");
  EXPECT_EQ(Get<int64_t>(ard, 5, F::DisplaySize, SQL_ERROR), int64_t(0x5A5A5A5A5A5A5A5A));
  EXPECT_EQ(DState(ard), "HY091");
  for (int16_t f : {F::DisplaySize, F::Unsigned, F::FixedPrecScale, F::Updatable, F::AutoUniqueValue,
                    F::CaseSensitive, F::Searchable, F::TypeName, F::TableName, F::SchemaName,
                    F::CatalogName, F::Label, F::BaseColumnName, F::BaseTableName, F::LiteralPrefix,
                    F::LiteralSuffix, F::LocalTypeName, F::RowVer, F::Nullable}) {
    EXPECT_EQ(Set(ard, 5, f, 1), SQL_ERROR) << f;
    EXPECT_EQ(DState(ard), "HY091") << f;
  }
  for (int16_t f : {F::ParameterType, F::Name, F::Unnamed}) {
    EXPECT_EQ(Set(apd, 1, f, 1), SQL_ERROR) << f;
    EXPECT_EQ(DState(apd), "HY091") << f;
  }
}

TEST_F(DescriptorFieldsTest, ConsistencyChecks) {
  // SQL_VARCHAR is no C type; 91 is a concise type only.
  EXPECT_EQ(Set(ard, 1, F::ConciseType, 12), SQL_ERROR);
  EXPECT_EQ(DState(ard), "HY021");
  EXPECT_EQ(Set(ard, 1, F::Type, 91), SQL_ERROR);
  EXPECT_EQ(DState(ard), "HY021");
  // A precision beyond the maximum fails when the record is bound.
  int64_t value = 0;
  ASSERT_EQ(Set(ard, 1, F::Type, 2), SQL_SUCCESS);
  ASSERT_EQ(Set(ard, 1, F::Precision, 65), SQL_SUCCESS);
  EXPECT_EQ(SQLSetDescFieldW(ard, 1, F::DataPtr, &value, 0), SQL_ERROR);
  EXPECT_EQ(DState(ard), "HY021");
  EXPECT_EQ(Get<void*>(ard, 1, F::DataPtr), nullptr);
  ASSERT_EQ(Set(ard, 1, F::Precision, 20), SQL_SUCCESS);
  ASSERT_EQ(Set(ard, 1, F::Scale, 39), SQL_SUCCESS);
  EXPECT_EQ(SQLSetDescFieldW(ard, 1, F::DataPtr, &value, 0), SQL_ERROR);
  EXPECT_EQ(DState(ard), "HY021");
  // The ODBC 2 verbose codes read back as concise 90 / 100: no buffer type.
  ASSERT_EQ(Set(ard, 2, F::Type, 9), SQL_SUCCESS);
  EXPECT_EQ(SQLSetDescFieldW(ard, 2, F::DataPtr, &value, 0), SQL_ERROR);
  EXPECT_EQ(DState(ard), "HY021");
  // Parameter descriptors check SQL types.
  EXPECT_EQ(Set(ipd, 1, F::ConciseType, -25), SQL_ERROR);
  EXPECT_EQ(DState(ipd), "HY021");
  EXPECT_EQ(Set(ipd, 1, F::ConciseType, 12), SQL_SUCCESS);
}

TEST_F(DescriptorFieldsTest, ParameterRecordFields) {
  ASSERT_EQ(Set(ipd, 1, F::ConciseType, 3), SQL_SUCCESS);
  ASSERT_EQ(Set(ipd, 1, F::Precision, 10), SQL_SUCCESS);
  ASSERT_EQ(Set(ipd, 1, F::Scale, 2), SQL_SUCCESS);
  EXPECT_EQ(Get<int16_t>(ipd, 1, F::Nullable), 1);
  EXPECT_EQ(Get<int16_t>(ipd, 1, F::FixedPrecScale), 1);
  EXPECT_EQ(Get<int16_t>(ipd, 1, F::Unsigned), 0);
  EXPECT_EQ(Get<int16_t>(ipd, 1, F::RowVer), 0);
  EXPECT_EQ(GetString(ipd, 1, F::TypeName), "decimal");
  EXPECT_EQ(Get<int16_t>(ipd, 1, F::Precision), 10);
  // Parameter types: input, input-output and output only.
  EXPECT_EQ(Set(ipd, 1, F::ParameterType, 8), SQL_ERROR);
  EXPECT_EQ(DState(ipd), "HY105");
  EXPECT_EQ(Set(ipd, 1, F::ParameterType, 4), SQL_SUCCESS);
  EXPECT_EQ(Get<int16_t>(ipd, 1, F::ParameterType), 4);
  // Names: bytes in, bytes out, truncation, SQL_UNNAMED empties.
  auto name = AppChars(U"@amount", 2);
  ASSERT_EQ(SQLSetDescFieldW(ipd, 1, F::Name, name.data(), SQL_NTS), SQL_SUCCESS);
  int32_t length = 0;
  EXPECT_EQ(GetString(ipd, 1, F::Name, 256, &length), "@amount");
  EXPECT_EQ(length, 14);
  EXPECT_EQ(GetString(ipd, 1, F::Name, 8, &length, SQL_SUCCESS_WITH_INFO), "@am");
  EXPECT_EQ(DState(ipd), "01004");
  EXPECT_EQ(length, 14);
  EXPECT_EQ(Get<int16_t>(ipd, 1, F::Unnamed), 0);
  ASSERT_EQ(SQLSetDescFieldW(ipd, 1, F::Name, name.data(), 4), SQL_SUCCESS);
  EXPECT_EQ(GetString(ipd, 1, F::Name), "@a");
  ASSERT_EQ(SQLSetDescFieldW(ipd, 1, F::Name, name.data(), -7), SQL_ERROR);
  EXPECT_EQ(DState(ipd), "HY090");
  // Only SQL_UNNAMED can be set; a name comes through SQL_DESC_NAME.
  EXPECT_EQ(Set(ipd, 1, F::Unnamed, 0), SQL_ERROR);
  EXPECT_EQ(DState(ipd), "HY091");
  EXPECT_EQ(GetString(ipd, 1, F::Name), "@a");
  ASSERT_EQ(Set(ipd, 1, F::Unnamed, 1), SQL_SUCCESS);
  EXPECT_EQ(Get<int16_t>(ipd, 1, F::Unnamed), 1);
  EXPECT_EQ(GetString(ipd, 1, F::Name), "");
  // A string field with a negative buffer length.
  EXPECT_EQ(SQLGetDescFieldW(ipd, 1, F::TypeName, name.data(), -1, nullptr), SQL_ERROR);
  EXPECT_EQ(DState(ipd), "HY090");
}

// ---------------------------------------------------------------- the IRD

TEST_F(DescriptorFieldsTest, ImplementationRowDescriptorIsReadOnly) {
  int16_t count = 0;
  // Nothing to describe yet.
  EXPECT_EQ(SQLGetDescFieldW(ird, 0, F::Count, &count, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(DState(ird), "HY007");
  ASSERT_EQ(Exec(stmt, U"SELECT v FROM t"), SQL_SUCCESS);
  for (int16_t f : {F::Count, F::ArraySize, F::BindType, F::ConciseType, F::DataPtr, F::Name,
                    F::OctetLength}) {
    EXPECT_EQ(Set(ird, 1, f, 1), SQL_ERROR) << f;
    EXPECT_EQ(DState(ird), "HY016") << f;
  }
  int64_t len = 0;
  EXPECT_EQ(SQLSetDescRec(ird, 1, 4, 0, 4, 0, 0, &count, &len, &len), SQL_ERROR);
  EXPECT_EQ(DState(ird), "HY016");
  EXPECT_EQ(Get<int16_t>(ird, 0, F::Count), 1);
}

TEST_F(DescriptorFieldsTest, ReadingTheIRDDescribesADeferredPrepare) {
  auto text = AppChars(U"SELECT v FROM t", 2);
  ASSERT_EQ(SQLPrepareW(stmt, text.data(), SQL_NTS), SQL_SUCCESS);
  int before = test::ServerOf(dbc).Prepares;
  EXPECT_EQ(Get<int16_t>(ird, 0, F::Count), 1);
  EXPECT_EQ(test::ServerOf(dbc).Prepares, before + 1);
  EXPECT_EQ(Get<int16_t>(ird, 1, F::ConciseType), 4);
  EXPECT_EQ(test::ServerOf(dbc).Prepares, before + 1);
}

TEST_F(DescriptorFieldsTest, ImplementationRowRecordFields) {
  SQLHANDLE h = ResultStatement();
  SQLHANDLE d = nullptr;
  ASSERT_EQ(SQLGetStmtAttrW(h, kImpRowDesc, &d, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Get<int16_t>(d, 0, F::Count), 7);
  struct TRow {
    int16_t Rec, Concise, Type, Code;
    int64_t Length, OctetLength, Display;
    int16_t Unsigned;
    int32_t Radix;
    const char* TypeName;
    const char* Prefix;
  };
  const TRow rows[] = {
      // Wide text: 4 bytes per character at most.
      {1, -9, -9, 0, 30, 120, 30, 1, 0, "wvarchar", "'"},
      {2, -8, -8, 0, 3, 12, 3, 1, 0, "wchar", "'"},
      {3, 3, 3, 0, 19, 21, 21, 0, 10, "decimal", ""},
      {4, 93, 9, 3, 19, 16, 19, 1, 0, "timestamp", "'"},
      {5, -7, -7, 0, 1, 1, 1, 1, 2, "bit", ""},
      {6, -4, -4, 0, 2147483647, 2147483647, 2147483647, 1, 0, "long varbinary", "0x"},
      {7, 4, 4, 0, 10, 4, 11, 0, 10, "integer", ""},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Rec);
    EXPECT_EQ(Get<int16_t>(d, r.Rec, F::ConciseType), r.Concise);
    EXPECT_EQ(Get<int16_t>(d, r.Rec, F::Type), r.Type);
    EXPECT_EQ(Get<int16_t>(d, r.Rec, F::DatetimeIntervalCode), r.Code);
    EXPECT_EQ(Get<int64_t>(d, r.Rec, F::Length), r.Length);
    EXPECT_EQ(Get<int64_t>(d, r.Rec, F::OctetLength), r.OctetLength);
    EXPECT_EQ(Get<int64_t>(d, r.Rec, F::DisplaySize), r.Display);
    EXPECT_EQ(Get<int16_t>(d, r.Rec, F::Unsigned), r.Unsigned);
    EXPECT_EQ(Get<int32_t>(d, r.Rec, F::NumPrecRadix), r.Radix);
    EXPECT_EQ(GetString(d, r.Rec, F::TypeName), r.TypeName);
    EXPECT_EQ(GetString(d, r.Rec, F::LocalTypeName), r.TypeName);
    EXPECT_EQ(GetString(d, r.Rec, F::LiteralPrefix), r.Prefix);
    EXPECT_EQ(Get<int16_t>(d, r.Rec, F::Nullable), 1);
    EXPECT_EQ(Get<int16_t>(d, r.Rec, F::RowVer), 0);
    EXPECT_EQ(Get<int16_t>(d, r.Rec, F::Searchable), 3);
    EXPECT_EQ(Get<int32_t>(d, r.Rec, F::AutoUniqueValue), 0);
    EXPECT_EQ(Get<int16_t>(d, r.Rec, F::FixedPrecScale), 0);
    // Columns without a table name none.
    EXPECT_EQ(GetString(d, r.Rec, F::TableName), "");
    EXPECT_EQ(GetString(d, r.Rec, F::CatalogName), "");
    // Application pointers and parameter types are not defined for an IRD.
    Get<void*>(d, r.Rec, F::DataPtr, SQL_ERROR);
    EXPECT_EQ(Get<int16_t>(d, r.Rec, F::ParameterType, SQL_ERROR), int16_t(0x5A5A));
  }
  EXPECT_EQ(Get<int16_t>(d, 4, F::Precision), 0);
  EXPECT_EQ(Get<int16_t>(d, 3, F::Scale), 0);
  EXPECT_EQ(GetString(d, 1, F::Name), "a_rather_long_name");
  EXPECT_EQ(GetString(d, 1, F::Label), "a_rather_long_name");
  EXPECT_EQ(GetString(d, 1, F::BaseColumnName), "a_rather_long_name");
  EXPECT_EQ(Get<int16_t>(d, 1, F::Unnamed), 0);
  EXPECT_EQ(Get<int16_t>(d, 7, F::Unnamed), 1);
  SQLFreeHandle(SQL_HANDLE_STMT, h);
}

// ---------------------------------------------------------------- records as a whole

TEST_F(DescriptorFieldsTest, SetDescRecBindsInOneCall) {
  char buffer[11];
  int64_t indicator = 0, octets = 0;
  ASSERT_EQ(SQLSetDescRec(ard, 2, 1, 0, 11, 0, 0, buffer, &octets, &indicator), SQL_SUCCESS);
  auto& rec = dynamic_cast<TAppDesc&>(*Obj(ard).GetRecord(2));
  EXPECT_EQ(Obj(ard).GetCount(), 2);
  EXPECT_EQ(rec.DataPtr, buffer);
  EXPECT_EQ(rec.IndicatorPtr, &indicator);
  EXPECT_EQ(rec.OctetLengthPtr, &octets);
  EXPECT_EQ(rec.BufferLength, 10);
  // Date-time types through the verbose type and the code.
  uint8_t ts[16];
  ASSERT_EQ(SQLSetDescRec(ard, 3, 9, 3, 0, 3, 0, ts, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Get<int16_t>(ard, 3, F::ConciseType), 93);
  EXPECT_EQ(Get<int16_t>(ard, 3, F::Precision), 3);
  EXPECT_EQ(Get<int64_t>(ard, 3, F::OctetLength), 16);
  // No validity test of the type, but binding checks it.
  EXPECT_EQ(SQLSetDescRec(ard, 1, 12, 0, 10, 0, 0, buffer, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(DState(ard), "HY021");
  EXPECT_EQ(SQLSetDescRec(apd, 0, 4, 0, 4, 0, 0, buffer, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(DState(apd), "07009");
  // Parameter records determine their internal type.
  ASSERT_EQ(SQLSetDescRec(ipd, 1, 12, 0, 40, 0, 0, nullptr, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(dynamic_cast<TIPDesc&>(*Obj(ipd).GetRecord(1)).InternalType, dtAStr);
}

TEST_F(DescriptorFieldsTest, GetDescRecReadsEveryPart) {
  SQLHANDLE h = ResultStatement();
  SQLHANDLE d = nullptr;
  ASSERT_EQ(SQLGetStmtAttrW(h, kImpRowDesc, &d, 0, nullptr), SQL_SUCCESS);
  std::vector<uint8_t> name(64, 0);
  int16_t nameLength = 0, type = 0, sub = 0, precision = -1, scale = -1, nullable = -1;
  int64_t length = 0;
  ASSERT_EQ(SQLGetDescRecW(d, 4, name.data(), 32, &nameLength, &type, &sub, &length, &precision,
                           &scale, &nullable),
            SQL_SUCCESS);
  EXPECT_EQ(AppText(name.data(), 2), "ts");
  EXPECT_EQ(nameLength, 2);
  EXPECT_EQ(type, 9);
  EXPECT_EQ(sub, 3);
  EXPECT_EQ(length, 16);
  EXPECT_EQ(precision, 0);
  EXPECT_EQ(scale, 0);
  EXPECT_EQ(nullable, 1);
  // The name in characters, truncated.
  EXPECT_EQ(SQLGetDescRecW(d, 1, name.data(), 4, &nameLength, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(AppText(name.data(), 2), "a_r");
  EXPECT_EQ(nameLength, 18);
  EXPECT_EQ(SQLGetDescRecW(d, 8, name.data(), 4, &nameLength, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr),
            SQL_NO_DATA);
  // Application records: no name, not nullable.
  ASSERT_EQ(Set(ard, 1, F::ConciseType, 4), SQL_SUCCESS);
  ASSERT_EQ(SQLGetDescRecW(ard, 1, name.data(), 32, &nameLength, &type, nullptr, &length, nullptr,
                           nullptr, &nullable),
            SQL_SUCCESS);
  EXPECT_EQ(nameLength, 0);
  EXPECT_EQ(type, 4);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(nullable, 0);
  SQLFreeHandle(SQL_HANDLE_STMT, h);
}

// ---------------------------------------------------------------- SQLCopyDesc

TEST_F(DescriptorFieldsTest, CopyFromTheIRDThenUseAsARD) {
  SQLHANDLE h = ResultStatement();
  SQLHANDLE source = nullptr;
  ASSERT_EQ(SQLGetStmtAttrW(h, kImpRowDesc, &source, 0, nullptr), SQL_SUCCESS);
  SQLHANDLE target = NewExplicit();
  ASSERT_EQ(SQLCopyDesc(source, target), SQL_SUCCESS);
  EXPECT_EQ(Get<int16_t>(target, 0, F::Count), 7);
  for (int16_t rec = 1; rec <= 7; ++rec) {
    SCOPED_TRACE(rec);
    EXPECT_EQ(Get<int16_t>(target, rec, F::Type), Get<int16_t>(source, rec, F::Type));
    EXPECT_EQ(Get<int16_t>(target, rec, F::DatetimeIntervalCode),
              Get<int16_t>(source, rec, F::DatetimeIntervalCode));
    EXPECT_EQ(Get<int16_t>(target, rec, F::Precision), Get<int16_t>(source, rec, F::Precision));
    EXPECT_EQ(Get<int16_t>(target, rec, F::Scale), Get<int16_t>(source, rec, F::Scale));
  }
  // Text columns: the octet length a value needs.
  EXPECT_EQ(Get<int64_t>(target, 1, F::OctetLength), 120);
  EXPECT_EQ(dynamic_cast<TAppDesc&>(*Obj(target).GetRecord(1)).OctetLength, 120);
  EXPECT_EQ(Get<int64_t>(target, 1, F::Length), 30);
  // The integer column: a C long of 4 bytes, bindable as it stands.
  EXPECT_EQ(Get<int64_t>(target, 7, F::OctetLength), 4);
  ASSERT_EQ(SQLSetStmtAttrW(h, kAppRowDesc, target, 0), SQL_SUCCESS);
  int32_t value = 0;
  int64_t indicator = 0;
  EXPECT_EQ(SQLSetDescFieldW(target, 7, F::IndicatorPtr, &indicator, 0), SQL_SUCCESS);
  EXPECT_EQ(SQLSetDescFieldW(target, 7, F::DataPtr, &value, 0), SQL_SUCCESS);
  EXPECT_EQ(Stmt(h).ARD.get(), &Obj(target));
  auto& rec = dynamic_cast<TAppDesc&>(*Stmt(h).ARD->GetRecord(7));
  EXPECT_EQ(rec.DataPtr, &value);
  EXPECT_EQ(rec.BufferLength, 4);
  // The text column needs a C type of its own before it binds.
  EXPECT_EQ(SQLSetDescFieldW(target, 1, F::DataPtr, &value, 0), SQL_ERROR);
  EXPECT_EQ(DState(target), "HY021");
  ASSERT_EQ(Set(target, 1, F::ConciseType, -8), SQL_SUCCESS);
  EXPECT_EQ(SQLSetDescFieldW(target, 1, F::DataPtr, &value, 0), SQL_SUCCESS);
  SQLFreeHandle(SQL_HANDLE_STMT, h);
}

TEST_F(DescriptorFieldsTest, CopyDescConditions) {
  SQLHANDLE target = NewExplicit();
  // The IRD of a statement with nothing to describe.
  EXPECT_EQ(SQLCopyDesc(ird, target), SQL_ERROR);
  EXPECT_EQ(DState(ird), "HY007");
  EXPECT_EQ(DState(target), "HY007");
  // Nothing copies into an IRD.
  EXPECT_EQ(SQLCopyDesc(ard, ird), SQL_ERROR);
  EXPECT_EQ(DState(ird), "HY016");
  EXPECT_EQ(SQLCopyDesc(target, stmt), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLCopyDesc(nullptr, target), SQL_INVALID_HANDLE);
  // Application to application: header and pointers travel.
  char buffer[8];
  ASSERT_EQ(Set(ard, 0, F::ArraySize, 3), SQL_SUCCESS);
  ASSERT_EQ(SQLSetDescRec(ard, 1, 1, 0, 8, 0, 0, buffer, nullptr, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLCopyDesc(ard, target), SQL_SUCCESS);
  EXPECT_EQ(Get<uint64_t>(target, 0, F::ArraySize), 3u);
  EXPECT_EQ(Get<void*>(target, 1, F::DataPtr), buffer);
  EXPECT_EQ(Get<int64_t>(target, 1, F::OctetLength), 8);
  EXPECT_EQ(dynamic_cast<TAppDesc&>(*Obj(target).GetRecord(1)).OctetLength, 8);
  EXPECT_EQ(dynamic_cast<TAppDesc&>(*Obj(target).GetRecord(1)).BufferLength, 7);
  EXPECT_EQ(dynamic_cast<TAppDesc&>(*Obj(target).GetRecord(1)).RowFlags.size(), 3u);
  // A copy of a descriptor onto itself changes nothing.
  ASSERT_EQ(SQLCopyDesc(target, target), SQL_SUCCESS);
  EXPECT_EQ(Get<void*>(target, 1, F::DataPtr), buffer);
}

// ---------------------------------------------------------------- SQLDescribeColW / SQLColAttributeW

TEST_F(DescriptorFieldsTest, DescribeColReportsTheColumn) {
  SQLHANDLE h = ResultStatement();
  std::vector<uint8_t> name(64, 0);
  int16_t nameLength = 0, type = 0, digits = -1, nullable = -1;
  uint64_t size = 0;
  ASSERT_EQ(SQLDescribeColW(h, 4, name.data(), 32, &nameLength, &type, &size, &digits, &nullable),
            SQL_SUCCESS);
  EXPECT_EQ(AppText(name.data(), 2), "ts");
  EXPECT_EQ(nameLength, 2);
  EXPECT_EQ(type, 93);
  EXPECT_EQ(size, 19u);
  EXPECT_EQ(digits, 0);
  EXPECT_EQ(nullable, 1);
  ASSERT_EQ(SQLDescribeColW(h, 1, nullptr, 0, &nameLength, &type, &size, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(nameLength, 18);
  EXPECT_EQ(type, -9);
  EXPECT_EQ(size, 30u);
  SQLFreeHandle(SQL_HANDLE_STMT, h);
}

// Names cut to the buffer, in the application's character width; the full
// length is reported in characters.
TEST_F(DescriptorFieldsTest, DescribeColTruncatesNames) {
  for (unsigned unit : {2u, 4u}) {
    SCOPED_TRACE(unit);
    if (unit == 4) test::SetUCS4(env);
    SQLHANDLE h = ResultStatement();
    std::vector<uint8_t> name(64 * 4, 0xEE);
    int16_t nameLength = 0;
    EXPECT_EQ(SQLDescribeColW(h, 1, name.data(), 5, &nameLength, nullptr, nullptr, nullptr, nullptr),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(StateIn(h, unit), "01004");
    EXPECT_EQ(AppText(name.data(), unit), "a_ra");
    EXPECT_EQ(name[5 * unit], 0xEE);  // nothing past the buffer
    EXPECT_EQ(nameLength, 18);
    EXPECT_EQ(SQLDescribeColW(h, 1, name.data(), -1, &nameLength, nullptr, nullptr, nullptr, nullptr),
              SQL_ERROR);
    EXPECT_EQ(StateIn(h, unit), "HY090");
    // SQLColAttributeW counts bytes.
    int16_t bytes = 0;
    EXPECT_EQ(SQLColAttributeW(h, 1, F::Name, name.data(), 10, &bytes, nullptr), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(bytes, int16_t(18 * unit));
    EXPECT_EQ(AppText(name.data(), unit), unit == 2 ? "a_ra" : "a");
    SQLFreeHandle(SQL_HANDLE_STMT, h);
  }
}

TEST_F(DescriptorFieldsTest, DescribeConditions) {
  uint64_t size = 0;
  int64_t n = -1;
  // Nothing executed yet.
  EXPECT_EQ(SQLDescribeColW(stmt, 1, nullptr, 0, nullptr, nullptr, &size, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(SState(stmt), "HY010");
  EXPECT_EQ(SQLColAttributeW(stmt, 1, F::Count, nullptr, 0, nullptr, &n), SQL_ERROR);
  EXPECT_EQ(SState(stmt), "HY010");
  // A statement without result columns.
  ASSERT_EQ(Exec(stmt, U"UPDATE t SET v = 1"), SQL_SUCCESS);
  EXPECT_EQ(SQLDescribeColW(stmt, 1, nullptr, 0, nullptr, nullptr, &size, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(SState(stmt), "07005");
  SQLHANDLE h = ResultStatement();
  // The count whatever the column number.
  EXPECT_EQ(SQLColAttributeW(h, 99, F::Count, nullptr, 0, nullptr, &n), SQL_SUCCESS);
  EXPECT_EQ(n, 7);
  n = -1;
  EXPECT_EQ(SQLColAttributeW(h, 0, F::ColumnCount, nullptr, 0, nullptr, &n), SQL_SUCCESS);
  EXPECT_EQ(n, 7);
  EXPECT_EQ(SQLDescribeColW(h, 8, nullptr, 0, nullptr, nullptr, &size, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(SState(h), "07009");
  EXPECT_EQ(SQLColAttributeW(h, 0, F::Type, nullptr, 0, nullptr, &n), SQL_ERROR);
  EXPECT_EQ(SState(h), "07009");
  EXPECT_EQ(SQLColAttributeW(h, 1, 4242, nullptr, 0, nullptr, &n), SQL_ERROR);
  EXPECT_EQ(SState(h), "HY091");
  SQLFreeHandle(SQL_HANDLE_STMT, h);
}

TEST_F(DescriptorFieldsTest, ColAttributeAnswers) {
  SQLHANDLE h = ResultStatement();
  auto num = [&](uint16_t col, uint16_t field) {
    int64_t v = -99;
    EXPECT_EQ(SQLColAttributeW(h, col, field, nullptr, 0, nullptr, &v), SQL_SUCCESS) << field;
    return v;
  };
  auto str = [&](uint16_t col, uint16_t field) {
    std::vector<uint8_t> buf(256, 0);
    int16_t bytes = 0;
    EXPECT_EQ(SQLColAttributeW(h, col, field, buf.data(), 200, &bytes, nullptr), SQL_SUCCESS) << field;
    return AppText(buf.data(), 2);
  };
  EXPECT_EQ(num(1, F::ConciseType), -9);
  // ODBC 2's SQL_COLUMN_LENGTH is the transfer octet length.
  EXPECT_EQ(num(1, F::ColumnLength), 120);
  EXPECT_EQ(num(1, F::Length), 30);
  EXPECT_EQ(num(1, F::OctetLength), 120);
  EXPECT_EQ(num(1, F::DisplaySize), 30);
  EXPECT_EQ(num(1, F::Unsigned), 1);
  EXPECT_EQ(num(1, F::ColumnNullable), 1);
  EXPECT_EQ(num(1, F::Unnamed), 0);
  EXPECT_EQ(str(1, F::ColumnName), "a_rather_long_name");
  EXPECT_EQ(str(1, F::Label), "a_rather_long_name");
  EXPECT_EQ(str(1, F::TypeName), "wvarchar");
  EXPECT_EQ(str(1, F::LiteralSuffix), "'");
  EXPECT_EQ(str(1, F::TableName), "");
  // A number's precision (radix 10) is its column size, as SQLDescribeColW
  // answers it: a decimal without a length has 19 digits.
  EXPECT_EQ(num(3, F::ColumnPrecision), 19);
  EXPECT_EQ(num(3, F::NumPrecRadix), 10);
  EXPECT_EQ(num(3, F::Unsigned), 0);
  EXPECT_EQ(num(4, F::Type), 9);
  EXPECT_EQ(num(4, F::ColumnScale), 0);
  EXPECT_EQ(num(6, F::Searchable), 3);
  EXPECT_EQ(num(6, F::CaseSensitive), 0);
  EXPECT_EQ(num(7, F::Unnamed), 1);
  EXPECT_EQ(num(7, F::Updatable), 1);
  EXPECT_EQ(num(1, 1201), 256);
  EXPECT_EQ(num(1, 1211), 0);
  EXPECT_EQ(num(1, 1212), 0);
  // The bookmark column once bookmarks are on.
  ASSERT_EQ(SQLSetStmtAttrW(h, kUseBookmarks, P(1), 0), SQL_SUCCESS);
  EXPECT_EQ(num(0, F::ConciseType), -2);
  EXPECT_EQ(num(0, F::Length), 8);
  EXPECT_EQ(num(0, F::OctetLength), 8);
  EXPECT_EQ(num(0, F::DisplaySize), 8);
  EXPECT_EQ(num(0, F::Nullable), 0);
  EXPECT_EQ(num(0, F::Unnamed), 1);
  SQLFreeHandle(SQL_HANDLE_STMT, h);
}

}  // namespace
}  // namespace ombrix
