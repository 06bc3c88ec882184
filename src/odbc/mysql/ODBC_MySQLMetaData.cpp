// The MySQL catalog object: the MySQL rows of the type table, the reading
// of MySQL column-type texts and the rewriting of the type columns of
// catalog results from them.
#include "odbc/mysql/ODBC_MySQLMetaData.h"

#include <algorithm>
#include <string_view>

#include "mysql/provider/MyClasses.h"
#include "mysql/provider/MyClassesRecordSet.h"
#include "odbc/api/ODBC_Common.h"
#include "odbc/api/ODBC_Statement.h"
#include "odbc/mysql/ODBC_MySQL.h"
#include "odbc/mysql/ODBC_MySQLDescriptor.h"
#include "provider/NXAccessProps.h"
#include "provider/NXAccessRecordSet.h"
#include "runtime/MemData.h"
#include "runtime/Variant.h"

namespace ombrix {

namespace {

// The type words of MySQL column types, tried in this order as prefixes of
// the type text, case-sensitively (so "integer" is an "int", "datetime"
// is tried before "date" and "timestamp" before "time"). Servers before 5
// give every length in the type text, later ones only those of char,
// varchar and year.
struct TMyTypeWord {
  const char* Word;
  MySQLDBTypeCode Code;
  bool Integer;      // +1 for "unsigned"
  bool ReadLength;   // the length is read whatever the server
  uint32_t Size;     // the size of the word's type (0: none)
};

constexpr TMyTypeWord kTypeWords[] = {
    {"bigint", myBigint, true, false, 0},
    {"int", myInteger, true, false, 0},
    {"mediumint", myMediumint, true, false, 0},
    {"smallint", mySmallint, true, false, 0},
    {"tinyint", myTinyint, true, false, 0},
    {"bit", myBit, false, false, 0},
    {"decimal", myDecimal, false, false, 0},
    {"double", myDouble, false, false, 0},
    {"float", myFloat, false, false, 0},
    {"datetime", myDatetime, false, false, 0},
    {"date", myDate, false, false, 0},
    {"timestamp", myTimestamp, false, false, 0},
    {"time", myTime, false, false, 0},
    {"binary", myBinary, false, false, 0},
    {"char", myChar, false, true, 0},
    {"varbinary", myVarbinary, false, false, 0},
    {"varchar", myVarchar, false, true, 0},
    {"blob", myBlob, false, false, 65535},
    {"longblob", myLongBlob, false, false, 4294967295u},
    {"mediumblob", myMediumBlob, false, false, 16777215},
    {"tinyblob", myTinyBlob, false, false, 255},
    {"text", myText, false, false, 65535},
    {"longtext", myLongText, false, false, 4294967295u},
    {"mediumtext", myMediumText, false, false, 16777215},
    {"tinytext", myTinyText, false, false, 255},
    {"year", myYear, false, true, 0},
    {"enum", myEnum, false, false, 0},
    {"set", mySet, false, false, 0},
};

// A whole text as a 32-bit integer (blanks around it allowed).
bool ReadInt32(std::string_view text, int32_t& value) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return false;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
    if (n > 2147483648LL) return false;
  }
  if (negative) n = -n;
  if (n > 2147483647LL) return false;
  value = static_cast<int32_t>(n);
  return true;
}

// The length and scale "(M)" or "(M,D)" of a type text; texts that are no
// integers (the values of an enum) change nothing.
void ReadLengthAndScale(const AnsiString& text, uint32_t& size, int32_t& decimals) {
  size_t open = text.find('(');
  if (open == AnsiString::npos) return;
  size_t close = text.find(')', open + 1);
  if (close == AnsiString::npos || close == open + 1) return;
  std::string_view inner(text.data() + open + 1, close - open - 1);
  std::string_view lengthText = inner, scaleText;
  size_t comma = inner.find(',');
  if (comma != std::string_view::npos) {
    lengthText = inner.substr(0, comma);
    scaleText = inner.substr(comma + 1);
  }
  // A negative length or scale is no size: the defaults stay.
  int32_t n;
  if (ReadInt32(lengthText, n) && n >= 0) size = static_cast<uint32_t>(n);
  if (!scaleText.empty() && ReadInt32(scaleText, n) && n >= 0) decimals = n;
}

// One row of the MySQL type table; -1 (or a null text) stands for NULL,
// except that a null local type name repeats the type name.
struct TMyTypeRow {
  const char* TypeName;
  int16_t DataType;
  int32_t ColumnSize;
  const char* LiteralPrefix;
  const char* LiteralSuffix;
  const char* CreateParams;
  int16_t Nullable;
  int16_t Searchable;
  int16_t UnsignedAttribute;
  int16_t AutoUniqueValue;
  const char* LocalTypeName;
  int16_t MinimumScale;
  int16_t MaximumScale;
  int16_t SqlDataType;
  int16_t SqlDatetimeSub;
  int16_t NumPrecRadix;
  std::initializer_list<uint16_t> SubTypes;
};

constexpr int16_t N = -1;          // NULL
constexpr const char* O = nullptr;  // NULL
constexpr const char* S = nullptr;  // the local type name is the type name
const char* const Q = "'";
const char* const X = "0x";
const char* const E = "";  // an empty suffix, not NULL
const char* const L = "length";
const char* const PS = "precision,scale";

// SQLGetTypeInfo lists the rows ordered by DATA_TYPE and, within one type,
// in this order: the type that maps most closely comes first (INTEGER is an
// int, not a mediumint). DECIMAL and NUMERIC take the precision (65) and
// scale (38) the server allows, and a TIMESTAMP column may be declared NULL.
// Every row is searchable with every predicate (3), of no fixed precision
// and scale, without interval precision; only the binary types compare
// case-sensitively (byte by byte), as the column descriptions say of their
// columns. The datetime and timestamp rows have room for six fractional
// digits. VARCHAR and VARBINARY give the length a CREATE TABLE accepts
// beside other columns under any character set (255), as applications build
// their DDL from it. A BIT column of more than one bit is described as a
// BIGINT named "bit", and texts passed as wide characters as the wide
// character types: they have rows of their own at the end.
const TMyTypeRow kTypeRows[] = {
    {"bit", -7, 1, O, O, O, 1, 3, 0, 0, "bit(1)", 0, 0, -7, N, 2, {}},
    {"tinyint", -6, 3, O, O, O, 1, 3, 0, 0, S, 0, 0, -6, N, 10, {}},
    {"tinyint unsigned", -6, 3, O, O, O, 1, 3, 1, 0, S, 0, 0, -6, N, 10, {dtUInt8}},
    {"tinyint auto_increment", -6, 3, O, O, O, 0, 3, 0, 1, S, 0, 0, -6, N, 10, {}},
    {"tinyint unsigned auto_increment", -6, 3, O, O, O, 0, 3, 1, 1, S, 0, 0, -6, N, 10, {dtUInt8}},
    {"smallint", 5, 5, O, O, O, 1, 3, 0, 0, S, 0, 0, 5, N, 10, {}},
    {"smallint unsigned", 5, 5, O, O, O, 1, 3, 1, 0, S, 0, 0, 5, N, 10, {dtUInt16}},
    {"smallint auto_increment", 5, 5, O, O, O, 0, 3, 0, 1, S, 0, 0, 5, N, 10, {}},
    {"smallint unsigned auto_increment", 5, 5, O, O, O, 0, 3, 1, 1, S, 0, 0, 5, N, 10, {dtUInt16}},
    {"int", 4, 10, O, O, O, 1, 3, 0, 0, S, 0, 0, 4, N, 10, {dtInt32}},
    {"int unsigned", 4, 10, O, O, O, 1, 3, 1, 0, S, 0, 0, 4, N, 10, {dtUInt32}},
    {"integer", 4, 10, O, O, O, 1, 3, 0, 0, S, 0, 0, 4, N, 10, {dtInt32}},
    {"integer unsigned", 4, 10, O, O, O, 1, 3, 1, 0, S, 0, 0, 4, N, 10, {dtUInt32}},
    {"integer auto_increment", 4, 10, O, O, O, 0, 3, 0, 1, S, 0, 0, 4, N, 10, {dtInt32}},
    {"integer unsigned auto_increment", 4, 10, O, O, O, 0, 3, 1, 1, S, 0, 0, 4, N, 10, {dtUInt32}},
    {"int auto_increment", 4, 10, O, O, O, 0, 3, 0, 1, S, 0, 0, 4, N, 10, {dtInt32}},
    {"int unsigned auto_increment", 4, 10, O, O, O, 0, 3, 1, 1, S, 0, 0, 4, N, 10, {dtUInt32}},
    {"mediumint", 4, 7, O, O, O, 1, 3, 0, 0, S, 0, 0, 4, N, 10, {dtMyMediumInt}},
    {"mediumint unsigned", 4, 8, O, O, O, 1, 3, 1, 0, S, 0, 0, 4, N, 10, {dtMyMediumUInt}},
    {"mediumint auto_increment", 4, 7, O, O, O, 0, 3, 0, 1, S, 0, 0, 4, N, 10, {dtMyMediumInt}},
    {"mediumint unsigned auto_increment", 4, 8, O, O, O, 0, 3, 1, 1, S, 0, 0, 4, N, 10, {dtMyMediumUInt}},
    {"bigint", -5, 19, O, O, O, 1, 3, 0, 0, S, 0, 0, -5, N, 10, {}},
    {"bigint unsigned", -5, 20, O, O, O, 1, 3, 1, 0, S, 0, 0, -5, N, 10, {dtUInt64}},
    {"bigint auto_increment", -5, 19, O, O, O, 0, 3, 0, 1, S, 0, 0, -5, N, 10, {}},
    {"bigint unsigned auto_increment", -5, 20, O, O, O, 0, 3, 1, 1, S, 0, 0, -5, N, 10, {dtUInt64}},
    {"bit", -5, 64, O, O, L, 1, 3, 1, 0, S, 0, 0, -5, N, 10, {}},
    {"blob", -4, 65535, Q, Q, O, 1, 3, N, N, S, N, N, -4, N, N, {dtMyLob}},
    {"mediumblob", -4, 16777215, Q, Q, O, 1, 3, N, N, S, N, N, -4, N, N, {dtMyMediumLob}},
    {"longblob", -4, 2147483647, Q, Q, O, 1, 3, N, N, S, N, N, -4, N, N, {}},
    {"tinyblob", -4, 255, Q, Q, O, 1, 3, N, N, S, N, N, -4, N, N, {dtMyTinyLob}},
    {"long varbinary", -4, 16777215, X, E, O, 1, 3, N, N, S, N, N, -4, N, N, {dtMyMediumLob}},
    {"varbinary", -3, 255, X, E, L, 1, 3, N, N, S, N, N, -3, N, N, {}},
    {"binary", -2, 255, X, E, L, 1, 3, N, N, S, N, N, -2, N, N, {}},
    {"text", -1, 65535, Q, Q, O, 1, 3, N, N, S, N, N, -1, N, N, {dtMyLob}},
    {"mediumtext", -1, 16777215, Q, Q, O, 1, 3, N, N, S, N, N, -1, N, N, {dtMyMediumLob}},
    {"longtext", -1, 2147483647, Q, Q, O, 1, 3, N, N, S, N, N, -1, N, N, {}},
    {"tinytext", -1, 255, Q, Q, O, 1, 3, N, N, S, N, N, -1, N, N, {dtMyTinyLob}},
    {"long varchar", -1, 16777215, Q, Q, O, 1, 3, N, N, S, N, N, -1, N, N, {dtMyMediumLob}},
    {"char", 1, 255, Q, Q, L, 1, 3, N, N, S, N, N, 1, N, N, {}},
    {"numeric", 2, 65, O, O, PS, 1, 3, 0, 0, S, 0, 38, 2, N, 10, {}},
    {"decimal", 3, 65, O, O, PS, 1, 3, 0, 0, S, 0, 38, 3, N, 10, {}},
    {"year", 5, 4, O, O, O, 1, 3, N, N, S, N, N, 5, N, 10, {dtMyYear, dtMyYear2}},
    {"double", 6, 15, O, O, O, 1, 3, 0, 0, S, 0, 4, 6, N, 10, {}},
    {"double auto_increment", 6, 15, O, O, O, 0, 3, 0, 1, S, 0, 4, 6, N, 10, {}},
    {"float", 7, 7, O, O, O, 1, 3, 0, 0, S, 0, 2, 7, N, 10, {}},
    {"float auto_increment", 7, 7, O, O, O, 0, 3, 0, 1, S, 0, 2, 7, N, 10, {}},
    {"double", 8, 15, O, O, O, 1, 3, 0, 0, S, 0, 4, 8, N, 10, {}},
    {"double auto_increment", 8, 15, O, O, O, 0, 3, 0, 1, S, 0, 4, 8, N, 10, {}},
    {"date", 91, 10, Q, Q, O, 1, 3, N, N, S, N, N, 9, 1, N, {}},
    {"time", 92, 8, Q, Q, O, 1, 3, N, N, S, N, N, 9, 2, N, {}},
    {"datetime", 93, 26, Q, Q, O, 1, 3, N, N, S, N, N, 9, 3, N, {dtDateTime}},
    {"timestamp", 93, 26, Q, Q, O, 1, 3, N, N, S, N, N, 9, 3, N, {dtSQLTimeStamp}},
    {"varchar", 12, 255, Q, Q, L, 1, 3, N, N, S, N, N, 12, N, N, {}},
    {"enum", 12, 65535, Q, Q, O, 1, 3, N, N, S, N, N, 12, N, N, {dtMyEnum}},
    {"set", 12, 65535, Q, Q, O, 1, 3, N, N, S, N, N, 12, N, N, {dtMySet}},
    {"char", -8, 255, Q, Q, L, 1, 3, N, N, S, N, N, -8, N, N, {}},
    {"varchar", -9, 255, Q, Q, L, 1, 3, N, N, S, N, N, -9, N, N, {}},
    {"enum", -9, 65535, Q, Q, O, 1, 3, N, N, S, N, N, -9, N, N, {dtMyEnum}},
    {"set", -9, 65535, Q, Q, O, 1, 3, N, N, S, N, N, -9, N, N, {dtMySet}},
    {"tinytext", -10, 255, Q, Q, O, 1, 3, N, N, S, N, N, -10, N, N, {dtMyTinyLob}},
    {"text", -10, 65535, Q, Q, O, 1, 3, N, N, S, N, N, -10, N, N, {dtMyLob}},
    {"mediumtext", -10, 16777215, Q, Q, O, 1, 3, N, N, S, N, N, -10, N, N, {dtMyMediumLob}},
    {"longtext", -10, 2147483647, Q, Q, O, 1, 3, N, N, S, N, N, -10, N, N, {}},
};


Variant NullOr(int32_t v) { return v < 0 ? Variant::Null() : Variant(v); }
Variant NullOr(const char* s) { return s ? Variant(s) : Variant::Null(); }

bool IsUnsignedCode(MySQLDBTypeCode code) {
  return code == myTinyintUnsigned || code == mySmallintUnsigned || code == myMediumintUnsigned ||
         code == myIntegerUnsigned || code == myBigintUnsigned;
}

}  // namespace

// ---------------------------------------------------------------- the type table

void TODBCMySQLMetaData::InitTypeInfo() {
  TODBCMetaData::InitTypeInfo();
  for (const TMyTypeRow& r : kTypeRows) {
    AddTypeInfo(r.TypeName, r.DataType, Variant(r.ColumnSize), NullOr(r.LiteralPrefix), NullOr(r.LiteralSuffix),
                NullOr(r.CreateParams), r.Nullable, IsBinaryTypeCode(r.DataType) ? 1 : 0, r.Searchable, NullOr(r.UnsignedAttribute), Variant(0),
                NullOr(r.AutoUniqueValue), r.LocalTypeName ? r.LocalTypeName : r.TypeName,
                NullOr(r.MinimumScale), NullOr(r.MaximumScale),
                Variant(r.SqlDataType), NullOr(r.SqlDatetimeSub), NullOr(r.NumPrecRadix), Variant::Null(),
                std::vector<uint16_t>(r.SubTypes));
  }
}

int64_t TODBCMySQLMetaData::GetColumnSize(int16_t sqlType, int64_t columnSize, int32_t decimalDigits,
                                          bool isUnsigned) const {
  if (sqlType == SQL_INTEGER || sqlType == SQL_SMALLINT || sqlType == SQL_BIGINT) return columnSize;
  return TODBCMetaData::GetColumnSize(sqlType, columnSize, decimalDigits, isUnsigned);
}

// ---------------------------------------------------------------- column types

MySQLDBTypeCode TODBCMySQLMetaData::ParseMySQLColumnType(const AnsiString& typeText, uint32_t& size,
                                                         int32_t& decimals, AnsiString& typeName,
                                                         int32_t serverMajor) {
  size = 0;
  decimals = -1;
  typeName.clear();
  bool lengthRead = false;
  MySQLDBTypeCode code = myBlob;
  for (const TMyTypeWord& w : kTypeWords) {
    if (typeText.compare(0, std::char_traits<char>::length(w.Word), w.Word) != 0) continue;
    code = w.Code;
    typeName = w.Word;
    if (w.Integer && typeText.find("unsigned") != AnsiString::npos) ++code;
    if (w.Size) size = w.Size;
    if (w.ReadLength) {
      ReadLengthAndScale(typeText, size, decimals);
      lengthRead = true;
    }
    break;
  }
  if (serverMajor < 5 && !lengthRead) ReadLengthAndScale(typeText, size, decimals);
  return code;
}

void TODBCMySQLMetaData::DescribeColumnRow(TODBCStatement& statement) {
  TMySQLConnection& session = TODBCMyUtils::GetServerSession(statement.Owner());
  auto* myRecordSet = dynamic_cast<TMySQLRecordSet*>(&statement.RecordSet());
  if (!myRecordSet) throw Exception("Internal Error: invalid pointer to RecordSet");
  TNXRecordSet& result = statement.RecordSet();
  statement.SetCursorOpen(true);
  result.SetToBegin();
  const int32_t major = session.GetServerMajor();
  const uint32_t bytesPerChar = std::max<uint32_t>(session.GetCharLength(), 1);
  TODBCEnvironment* env = RootEnvironment(Connection());
  const bool signature2 = env && env->AppSignature2;
  auto* myConnection = dynamic_cast<TODBCMySQLConnection*>(&Connection());
  const bool timestampAsVarChar = myConnection && myConnection->MappingTimeStampAsVarChar();

  TFieldDescs& fields = result.Fields();
  TFieldDesc& typeText = *fields.FieldByName(major >= 5 ? "DT" : "TYPE_NAME");
  TFieldDesc& dataTypeField = *fields.FieldByName("DATA_TYPE");
  TFieldDesc& typeNameField = *fields.FieldByName("TYPE_NAME");
  TFieldDesc& columnSizeField = *fields.FieldByName("COLUMN_SIZE");
  TFieldDesc& bufferLengthField = *fields.FieldByName("BUFFER_LENGTH");
  TFieldDesc* decimalDigitsField = fields.FindField("DECIMAL_DIGITS");
  TFieldDesc* radixField = fields.FindField("NUM_PREC_RADIX");
  TFieldDesc* sqlDataTypeField = fields.FindField("SQL_DATA_TYPE");
  TFieldDesc* datetimeSubField = fields.FindField("SQL_DATETIME_SUB");
  TFieldDesc* octetLengthField = fields.FindField("CHAR_OCTET_LENGTH");

  // Every row is read here, before the application's first fetch: in
  // blocks of many rows, not in a block of its own each.
  constexpr int32_t kDescribeFetchRows = 64;
  if (result.GetFetchRows() < kDescribeFetchRows)
    result.SetProp(prFetchRows, Variant(static_cast<int64_t>(kDescribeFetchRows)));
  void* row = nullptr;
  result.AllocRecBuf(row);
  try {
    for (;;) {
      result.GetNextRecord(row);
      if (result.GetEOF()) break;
      auto get = [&](const TFieldDesc& f) {
        Variant v;
        result.GetFieldAsVariant(f, row, v);
        return v;
      };
      uint32_t size = 0;
      int32_t decimals = -1;
      AnsiString baseName;
      const MySQLDBTypeCode code =
          ParseMySQLColumnType(VarToStr(get(typeText)), size, decimals, baseName, major);
      const Variant querySizeValue = get(columnSizeField);
      uint32_t querySize = querySizeValue.IsEmptyOrNull() ? 0 : static_cast<uint32_t>(querySizeValue.AsInt64());
      int32_t length = static_cast<int32_t>(code == myEnum || code == mySet ? querySize : size);

      uint16_t dataType = 0, subType = 0;
      int32_t detectedLength = 0, scale = 0;
      bool fixed = false;
      myRecordSet->DetectFieldType("", code, length, decimals, static_cast<int32_t>(size), "", dataType, subType,
                                   detectedLength, scale, fixed);
      length = detectedLength;
      // As long as an ODBC length can say, as the column descriptions give it.
      if ((code == myLongText || code == myLongBlob) && static_cast<int32_t>(size) < 0) size = 2147483647;

      int16_t sqlType = InternalTypeToSQLType(dataType, subType);
      // A single bit is a BIT; longer ones keep the type of their number.
      if (code == myBit && (size != 0 ? size : querySize) == 1) sqlType = -7;
      if (signature2) {
        if (code == myVarchar && length > 2000)
          sqlType = -1;
        else if (code == myDecimal && querySize > 38)
          sqlType = -9;
      }
      Variant datetimeSub;
      const int16_t sqlDataType = SplitConciseType(sqlType, datetimeSub);

      if (major >= 5) {
        if (IsUnsignedCode(code))
          result.PutFieldAsVariant(typeNameField, row, Variant(VarToStr(get(typeNameField)) + " unsigned"));
      } else {
        result.PutFieldAsVariant(typeNameField, row,
                                 Variant(IsUnsignedCode(code) ? baseName + " unsigned" : baseName));
        if (size != 0) querySize = size;
        if (decimalDigitsField && scale != -1) result.PutFieldAsVariant(*decimalDigitsField, row, Variant(scale));
      }

      // The bytes a value takes in its default C type, as the column
      // descriptions count them: narrow characters in the connection's
      // character set, wide ones in up to four bytes each; NULL for types
      // that have no octet length of their own.
      Variant sizeValue;
      GetOctetLengthValue(sizeValue, sqlType, querySize);
      if (!sizeValue.IsEmptyOrNull() && (sqlType == 1 || sqlType == 12))
        sizeValue = Variant(std::min<int64_t>(sizeValue.AsInt64() * bytesPerChar, 2147483647));
      const int64_t bufferLength = sizeValue.IsEmptyOrNull() ? GetCTypeOctetLength(sqlType)
                                                             : std::min<int64_t>(sizeValue.AsInt64(), 2147483647);
      // CHAR_OCTET_LENGTH: only character and binary columns have one.
      const Variant charOctetLength = IsCharOrBinaryTypeCode(sqlType) ? Variant(bufferLength) : Variant::Null();

      Variant decimalDigits = decimalDigitsField ? get(*decimalDigitsField) : Variant::Null();
      if (signature2) {
        if (sqlType == SQL_TINYINT && code == myTinyintUnsigned) {
          sqlType = SQL_SMALLINT;
        } else if (sqlType == SQL_SMALLINT && (code == mySmallintUnsigned || code == myIntegerUnsigned)) {
          sqlType = SQL_INTEGER;
        } else if (sqlType == SQL_INTEGER && code == myIntegerUnsigned) {
          sqlType = SQL_BIGINT;
        } else if (sqlType == SQL_BIGINT && code == myBigintUnsigned) {
          // stays
        } else if (timestampAsVarChar && code == myTimestamp) {
          sqlType = SQL_VARCHAR;
          if (size == 0) {
            const int32_t digits = decimalDigits.IsEmptyOrNull() ? 0 : decimalDigits.AsInteger();
            size = digits == 0 ? 19 : 20 + digits;
          }
        }
      }
      result.PutFieldAsVariant(dataTypeField, row, Variant(static_cast<int32_t>(sqlType)));

      if (code == myMediumint || code == myFloat) {
        result.PutFieldAsVariant(columnSizeField, row, Variant(7u));
      } else if (code == myMediumintUnsigned) {
        result.PutFieldAsVariant(columnSizeField, row, Variant(8u));
      } else if (code == myBigint) {
        result.PutFieldAsVariant(columnSizeField, row, Variant(19u));
      } else if (code == myDouble) {
        result.PutFieldAsVariant(columnSizeField, row, Variant(15u));
      } else if (size != 0) {
        result.PutFieldAsVariant(columnSizeField, row, Variant(size));
      } else if (querySize == 0) {
        const int32_t digits = decimalDigits.IsEmptyOrNull() ? 0 : decimalDigits.AsInteger();
        result.PutFieldAsVariant(columnSizeField, row,
                                 Variant(GetColumnSize(sqlType, 0, digits, IsUnsignedCode(code))));
      }
      result.PutFieldAsVariant(bufferLengthField, row, Variant(static_cast<int32_t>(bufferLength)));
      if (radixField) {
        Variant radix;
        GetNumPrecRadixValue(radix, sqlType);
        result.PutFieldAsVariant(*radixField, row, radix);
      }
      if (sqlDataTypeField) result.PutFieldAsVariant(*sqlDataTypeField, row, Variant(static_cast<int32_t>(sqlDataType)));
      if (datetimeSubField) result.PutFieldAsVariant(*datetimeSubField, row, datetimeSub);
      if (octetLengthField) result.PutFieldAsVariant(*octetLengthField, row, charOctetLength);
      result.PutRecord(row);
    }
  } catch (...) {
    TData::FreeRecBuf(row);
    throw;
  }
  TData::FreeRecBuf(row);
  if (major >= 5) statement.IRD->SetCount(statement.IRD->GetCount() - 1);
  RewindResult(statement);
}

const TODBCMetaDataClass& MySQLMetaDataClass() {
  static const TODBCMetaDataClassOf<TODBCMySQLMetaData> cls;
  return cls;
}

}  // namespace ombrix
