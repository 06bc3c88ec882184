/*
 * Adapts the generic ODBC descriptions of result columns and parameters to MySQL. The descriptors
 * object creates TMyIRDesc records, which derive a column's type, length, sign and converters from
 * the MySQL type that DBTypeOf reads from the field. TODBCMySQLColumnRules gives sizes, type names
 * and literal forms, for parameters as well, which have no field. Cases without a MySQL answer go
 * to the base classes. Two application signatures, read from the root environment, change some of
 * the answers. TODBCMyUtils finds the MySQL session behind a connection object and reads one
 * column of a query into a list.
 */
#include "odbc/mysql/ODBC_MySQLDescriptor.h"

#include <algorithm>

#include "mysql/provider/MyClasses.h"
#include "mysql/provider/MyClassesDecode.h"
#include "mysql/provider/MyDataTypeMap.h"
#include "odbc/api/ODBC_Common.h"
#include "odbc/api/ODBC_Consts.h"
#include "odbc/conversion/ODBC_ConvBit.h"
#include "odbc/conversion/ODBC_ConvNumeric.h"
#include "odbc/conversion/ODBC_FetchText.h"
#include "odbc/mysql/ODBC_MySQL.h"
#include "provider/NXAccessRecordSet.h"
#include "runtime/MemData.h"
#include "runtime/Variant.h"

namespace ombrix {

namespace {

const char SConnectionNotDefined[] = "Connection is not defined";
const char SInvalidRecordSet[] = "Internal Error: invalid pointer to RecordSet";
const char SInvalidStringList[] = "Internal Error: invalid pointer to StringList";

class TODBCMySQLDescriptorsClass final : public TODBCDescriptorsClass {
public:
  std::shared_ptr<TODBCDescriptors> Create(THandleRef connection, TDescriptorKind kind) const override {
    return TODBCObject::NewHandle<TODBCMySQLDescriptors>(std::move(connection), kind);
  }
};

// Gives 0 for a null field, for a field of another class and for a negative length, so callers can
// compare the result without further checks.
int32_t DBLengthOf(const TFieldDesc* field) {
  auto* nx = dynamic_cast<const TNXFieldDesc*>(field);
  return nx ? std::max(nx->DBLength, 0) : 0;
}

bool IsTextDBType(uint16_t t) {
  return t == myTinyText || t == myText || t == myMediumText || t == myLongText;
}

// The MySQL column type of a field; 0 when the field is not a MySQL one.
// The server describes texts by their length in bytes, which a multi-byte
// character set multiplies: the kind of text follows from the length in
// characters.
uint16_t DBTypeOf(const TFieldDesc* field) {
  // A null field gives 0 as well, since the cast of a null pointer is null.
  auto* nx = dynamic_cast<const TNXFieldDesc*>(field);
  if (!nx || nx->DBType <= mySQLProvider || nx->DBType > myJSON) return 0;
  if (!IsTextDBType(nx->DBType)) return nx->DBType;
  int32_t n = DBLengthOf(field);
  // The declared kind of text is not kept: 255 characters give tinytext, 256 text, 65536
  // mediumtext and 16777216 longtext.
  return n <= 255 ? myTinyText : n <= 65535 ? myText : n <= 16777215 ? myMediumText : myLongText;
}

// The range runs over everything from myChar to myJSON, which takes in the binary and blob types,
// enum and set. Code that must tell binary strings apart has to test for them separately.
bool IsStringDBType(uint16_t t) { return t >= myChar && t <= myJSON; }
bool IsBinaryDBType(uint16_t t) {
  return t == myBinary || t == myVarbinary || t == myTinyBlob || t == myBlob || t == myLongBlob ||
         t == myMediumBlob;
}

// The names stand in the order of the type constants from myBit to myJSON and are indexed by the
// distance from myBit. A constant added or moved within that range needs the same change here, or
// the later names shift.
const char* DBTypeName(uint16_t t) {
  static const char* const kNames[] = {
      "bit", "tinyint", "tinyint unsigned", "smallint", "smallint unsigned", "mediumint",
      "mediumint unsigned", "int", "int unsigned", "bigint", "bigint unsigned", "float", "double",
      "decimal", "date", "time", "datetime", "timestamp", "year", "char", "varchar", "binary",
      "varbinary", "tinyblob", "blob", "tinytext", "text", "enum", "set", "longblob",
      "mediumblob", "longtext", "mediumtext", "json"};
  return t >= myBit && t <= myJSON ? kNames[t - myBit] : nullptr;
}

// The MySQL type that holds a parameter of a SQL type.
const char* SQLTypeWord(int16_t sqlType) {
  switch (sqlType) {
    case SQL_BIT: return "bit";
    case SQL_TINYINT: return "tinyint";
    case SQL_SMALLINT: return "smallint";
    case SQL_INTEGER: return "int";
    case SQL_BIGINT: return "bigint";
    // ODBC's REAL is single precision, like MySQL's float, while ODBC's FLOAT is double precision
    // like DOUBLE; hence the differing words.
    case SQL_REAL: return "float";
    case SQL_FLOAT: case SQL_DOUBLE: return "double";
    case SQL_NUMERIC: case SQL_DECIMAL: return "decimal";
    case SQL_DATE: case SQL_TYPE_DATE: return "date";
    case SQL_TIME: case SQL_TYPE_TIME: return "time";
    case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP: return "datetime";
    case SQL_CHAR: case SQL_WCHAR: return "char";
    case SQL_VARCHAR: case SQL_WVARCHAR: return "varchar";
    case SQL_LONGVARCHAR: case SQL_WLONGVARCHAR: return "text";
    case SQL_BINARY: return "binary";
    case SQL_VARBINARY: return "varbinary";
    case SQL_LONGVARBINARY: return "blob";
    // With no word for the type, GetTypeFacts keeps the base class's answers.
    default: return nullptr;
  }
}

}  // namespace

// ---------------------------------------------------------------- TODBCMySQLDescriptors

std::unique_ptr<TIRDesc> TODBCMySQLDescriptors::CreateIRDRecord() {
  return std::make_unique<TMyIRDesc>(this);
}

int16_t TODBCMySQLDescriptors::InternalTypeToCType(uint16_t internalType) const {
  if (internalType == dtCurrency) return SQL_C_NUMERIC;
  // A TIME column's span is a time.
  if (internalType == dtMyTime) internalType = dtODBCTime;
  return TODBCDescriptors::InternalTypeToCType(internalType);
}

int16_t TODBCMySQLDescriptors::InternalTypeToSQLType(uint16_t internalType, uint16_t subType) const {
  if (internalType == dtMyTime) internalType = dtODBCTime;
  return TODBCDescriptors::InternalTypeToSQLType(internalType, subType);
}

const TODBCColumnRules& TODBCMySQLDescriptors::ColumnRules() const {
  static const TODBCMySQLColumnRules rules;
  return rules;
}

// The const_cast is there only because RootEnvironment takes a non-const object; nothing is
// changed through it. Without an environment the answer is false.
bool TODBCMySQLDescriptors::AppSignature1() const {
  TODBCEnvironment* env = RootEnvironment(const_cast<TODBCMySQLDescriptors&>(*this));
  return env && env->AppSignature1;
}

bool TODBCMySQLDescriptors::AppSignature2() const {
  TODBCEnvironment* env = RootEnvironment(const_cast<TODBCMySQLDescriptors&>(*this));
  return env && env->AppSignature2;
}

const TODBCDescriptorsClass& MySQLDescriptorsClass() {
  static const TODBCMySQLDescriptorsClass cls;
  return cls;
}

// ---------------------------------------------------------------- TMyIRDesc

const TODBCMySQLDescriptors* TMyIRDesc::MyOwner() const {
  return dynamic_cast<const TODBCMySQLDescriptors*>(FOwner);
}

// The order of the tests matters: the decimal and single-bit cases return before the base class is
// asked, while the long varchar case replaces whatever the base answered. A decimal of 40 digits
// is SQL_DECIMAL here, but under either signature it gets the base class's type.
int16_t TMyIRDesc::GetConciseType() const {
  const TODBCMySQLDescriptors* owner = MyOwner();
  uint16_t dbType = DBTypeOf(FieldDesc);
  bool sig1 = owner && owner->AppSignature1();
  bool sig2 = owner && owner->AppSignature2();
  // Decimals of more than 38 digits are held as text but are decimals.
  if (!sig1 && !sig2 && dbType == myDecimal && DBLengthOf(FieldDesc) > 38) return SQL_DECIMAL;
  // A single bit is a BIT, as the catalog and the type table say; longer
  // ones keep the type of the number that holds them.
  if (dbType == myBit && DBLengthOf(FieldDesc) == 1) return SQL_BIT;
  int16_t concise = TIRDesc::GetConciseType();
  // For signature 2 a varchar of 2000 characters keeps its type and one of 2001 becomes
  // SQL_LONGVARCHAR.
  if (sig2 && dbType == myVarchar && std::min(DBLengthOf(FieldDesc), 65535) > 2000) concise = SQL_LONGVARCHAR;
  return concise;
}

int64_t TMyIRDesc::GetLength() const {
  uint16_t dbType = DBTypeOf(FieldDesc);
  const TODBCMySQLDescriptors* owner = MyOwner();
  if ((dbType == myTinyText || dbType == myMediumText) && owner && owner->AppSignature2()) {
    // Asked only for tinytext and mediumtext under signature 2. GetServerSession raises when the
    // owner is not a MySQL connection.
    if (TODBCMyUtils::GetServerSession(owner->Owner()).GetServerMajor() < 5) return 0;
  }
  switch (dbType) {
    // The integer lengths are the digits of the largest value, without a sign: 65535 has 5,
    // 8388607 has 7, 16777215 has 8, 4294967295 has 10, and the unsigned bigint maximum
    // 18446744073709551615 has 20 against 19 for the signed one.
    case mySmallint: case mySmallintUnsigned: return 5;
    case myMediumint: return 7;
    case myMediumintUnsigned: return 8;
    case myInteger: case myIntegerUnsigned: return 10;
    case myBigint: return 19;
    case myBigintUnsigned: return 20;
    case myYear: return FieldDesc->SubDataType() == dtMyYear2 ? 2 : 4;
    case myChar: case myVarchar: return DBLengthOf(FieldDesc);
    // A long text can hold as many characters as an ODBC length can say.
    case myLongText: return 2147483647;
    // The declared precision: a decimal of more than 38 digits is held as
    // text whose field is longer than its digits.
    case myDecimal: return DBLengthOf(FieldDesc);
    default:
      // This range also depends on the order of the constants: it spans the blobs, the texts, enum
      // and set, but not json, which gets the base answer.
      if (dbType >= myTinyBlob && dbType <= myMediumText) return DBLengthOf(FieldDesc);
      return TIRDesc::GetLength();
  }
}

bool TMyIRDesc::IsSigned() const {
  auto* my = dynamic_cast<const TMySQLFieldDesc*>(FieldDesc);
  // The flag has to be tested before the range below, which includes the unsigned integer types
  // and would report them as signed.
  if (my && my->IsUnsigned) return false;
  // Numbers held as text (decimals of more than 38 digits) keep their sign.
  uint16_t dbType = DBTypeOf(FieldDesc);
  if (dbType >= myTinyint && dbType <= myDecimal) return true;
  return TIRDesc::IsSigned();
}

// Null means that the column needs no converter of its own for this pair of types.
TOnDemandConverter* TMyIRDesc::ColumnConverter(uint16_t sourceType, uint16_t bufferType) const {
  switch (DBTypeOf(FieldDesc)) {
    case myBit:
      if (bufferType != dtBytes) return nullptr;
      // The bits are rounded up to whole bytes: 1 bit gives 1 byte, 9 give 2 and 64 give 8. The
      // clamp turns an unknown length of 0 into 1 byte.
      return BitStringBytesConverter(sourceType, std::clamp((DBLengthOf(FieldDesc) + 7) / 8, 1, 8));
    case myYear:
      return YearTextConverter(sourceType, bufferType, FieldDesc->SubDataType() == dtMyYear2 ? 2 : 4);
    case myDecimal: return DecimalTextConverter(sourceType, bufferType);
    case myFloat:
    case myDouble: return ServerFloatTextConverter(sourceType, bufferType);
    default: return nullptr;
  }
}

TOnDemandConverter* TMyIRDesc::CheckedTextConverter(uint16_t sourceType, uint16_t bufferType) const {
  auto* my = dynamic_cast<const TMySQLFieldDesc*>(FieldDesc);
  return my && my->ForeignText ? CheckedUtf8Text(sourceType, bufferType) : nullptr;
}

// ---------------------------------------------------------------- TODBCMySQLColumnRules

int64_t TODBCMySQLColumnRules::GetColumnSize(int16_t sqlType, int64_t columnSize, int32_t decimalDigits,
                                             bool isUnsigned) const {
  // The size is passed through because one SQL type can stand for columns of different widths,
  // such as 19 digits for a signed bigint and 20 for an unsigned one.
  if (sqlType == SQL_INTEGER || sqlType == SQL_SMALLINT || sqlType == SQL_BIGINT) return columnSize;
  return TODBCColumnRules::GetColumnSize(sqlType, columnSize, decimalDigits, isUnsigned);
}

std::optional<int64_t> TODBCMySQLColumnRules::GetOctetLengthValue(int16_t sqlType, int64_t columnSize) const {
  // A 64-bit integer takes 8 bytes whatever its number of digits.
  if (sqlType == SQL_BIGINT) return 8;
  return TODBCColumnRules::GetOctetLengthValue(sqlType, columnSize);
}

// With a field the name comes from the column's MySQL type, without one from the SQL type of the
// parameter. If neither gives a name, the base facts are returned untouched.
TODBCTypeFacts TODBCMySQLColumnRules::GetTypeFacts(int16_t sqlType, uint16_t subType,
                                                   const TFieldDesc* field) const {
  TODBCTypeFacts facts = TODBCColumnRules::GetTypeFacts(sqlType, subType, field);
  uint16_t dbType = DBTypeOf(field);
  const char* name = field ? DBTypeName(dbType) : SQLTypeWord(sqlType);
  if (!name) return facts;
  facts.TypeName = name;
  facts.LocalTypeName = name;
  facts.Searchable = SQL_SEARCHABLE;
  facts.LiteralPrefix.clear();
  facts.LiteralSuffix.clear();
  if (!field) {
    // Parameters: the literal forms of the holding type.
    TODBCTypeFacts base = TODBCColumnRules::GetTypeFacts(sqlType, subType, nullptr);
    // The literal forms were cleared above, for columns; a parameter gets the base ones back.
    facts.LiteralPrefix = base.LiteralPrefix;
    facts.LiteralSuffix = base.LiteralSuffix;
    return facts;
  }
  // Must come before the string test, whose range also covers these two types and would give them
  // quotes. The blob types do get quotes.
  if (dbType == myBinary || dbType == myVarbinary) {
    facts.LiteralPrefix = "0x";
  } else if (IsStringDBType(dbType) || (dbType >= myDate && dbType <= myTimestamp)) {
    facts.LiteralPrefix = "'";
    facts.LiteralSuffix = "'";
  }
  // Binary strings compare byte by byte, and so do texts of a binary
  // collation (the column's binary flag).
  auto* my = dynamic_cast<const TMySQLFieldDesc*>(field);
  // The conditional applies to the whole OR expression. IsBinary counts only for string types, so
  // a number or date column is never reported as case-sensitive.
  facts.CaseSensitive = IsBinaryDBType(dbType) || (IsStringDBType(dbType) && my && my->IsBinary) ? 1 : 0;
  return facts;
}

// ---------------------------------------------------------------- TODBCMyUtils

TMySQLConnection* TODBCMyUtils::FindServerSession(TODBCObject* connection) {
  // Null for a null object or a connection of another class; GetServerSession is the variant that
  // raises instead.
  auto* my = dynamic_cast<TODBCMySQLConnection*>(connection);
  return my ? &my->MySQL() : nullptr;
}

TMySQLConnection& TODBCMyUtils::GetServerSession(TODBCObject* connection) {
  TMySQLConnection* session = FindServerSession(connection);
  if (!session) throw Exception(SConnectionNotDefined);
  return *session;
}

// Appends to the list without clearing it and leaves the record set open. The field index counts
// from 0. If reading fails midway, the rows read so far stay in the list.
void TODBCMyUtils::QueryToStrings(const AnsiString& sql, TNXRecordSet* recordSet,
                                  std::vector<AnsiString>* list, int32_t fieldIndex) {
  if (!recordSet) throw Exception(SInvalidRecordSet);
  if (!list) throw Exception(SInvalidStringList);
  recordSet->SetSQL(sql);
  recordSet->Open();
  void* buffer = nullptr;
  recordSet->AllocRecBuf(buffer);
  try {
    // Looked up after Open, and inside the try block so that a failure here still frees the record
    // buffer.
    TFieldDesc* field = recordSet->Fields().Items(fieldIndex);
    for (;;) {
      recordSet->GetNextRecord(buffer);
      // The end shows only after an attempt to read, so the test sits between reading and using
      // the buffer; an empty result leaves the loop at once.
      if (recordSet->GetEOF()) break;
      Variant value;
      recordSet->GetFieldAsVariant(*field, buffer, value);
      list->push_back(VarToStr(value));
    }
  } catch (...) {
    TData::FreeRecBuf(buffer);
    throw;
  }
  TData::FreeRecBuf(buffer);
}

}  // namespace ombrix
