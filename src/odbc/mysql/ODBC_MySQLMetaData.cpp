// The MySQL catalog object: the MySQL rows of the type table, the reading
// of MySQL column-type texts and the rewriting of the type columns of
// catalog results from them.
#include "odbc/mysql/ODBC_MySQLMetaData.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "mysql/provider/MyClasses.h"
#include "mysql/provider/MyClassesRecordSet.h"
#include "odbc/api/ODBC_Common.h"
#include "odbc/api/ODBC_Statement.h"
#include "odbc/catalog/ODBC_MetaDataRows.h"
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

namespace {

using namespace catalogrows;

std::optional<int32_t> OptionalInt(const Variant& v) {
  if (v.IsEmptyOrNull()) return std::nullopt;
  return v.AsInteger();
}

}  // namespace

void TODBCMySQLMetaData::TStoredTypeKeys::Add(size_t columns, const int32_t* lengths,
                                              const uint8_t* const* values, uint8_t* nulls) {
  if (Failed) return;
  for (size_t c : Columns)
    if (c >= columns) {
      Failed = true;
      return;
    }
  auto same = [&](const TKey& k) {
    for (size_t i = 0; i < 3; ++i) {
      const size_t c = Columns[i];
      const TValue& v = k.Values[i];
      if (v.Null != (nulls[c] != 0)) return false;
      if (v.Null) continue;
      const auto len = static_cast<size_t>(std::max(lengths[c], 0));
      if (v.Bytes.size() != len || (len > 0 && std::memcmp(v.Bytes.data(), values[c], len) != 0)) return false;
    }
    return true;
  };
  // Rows of one table after another: the next row's key is most often the
  // one after the last.
  size_t found = Keys.size();
  for (size_t i = 0; i < Keys.size() && found == Keys.size(); ++i) {
    const size_t at = (LastKey + 1 + i) % Keys.size();
    if (same(Keys[at])) found = at;
  }
  if (found == Keys.size()) {
    if (Keys.size() >= MaxKeys) {
      Failed = true;
      return;
    }
    TKey key;
    for (size_t i = 0; i < 3; ++i) {
      const size_t c = Columns[i];
      key.Values[i].Null = nulls[c] != 0;
      if (!nulls[c] && lengths[c] > 0)
        key.Values[i].Bytes.assign(reinterpret_cast<const char*>(values[c]), static_cast<size_t>(lengths[c]));
    }
    const AnsiString& text = key.Values[0].Bytes;
    key.TextDropped = DropText && !key.Values[0].Null && text.size() <= 64 &&
                      std::all_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
    Keys.push_back(std::move(key));
  }
  LastKey = found;
  RowKeys.push_back(static_cast<uint8_t>(found));
  if (Keys[found].TextDropped) nulls[Columns[0]] = 1;
}

void TODBCMySQLMetaData::DescribeColumnRow(TODBCStatement& statement, const TStoredTypeKeys* keys) {
  TMySQLConnection& session = TODBCMyUtils::GetServerSession(statement.Owner());
  auto* myRecordSet = dynamic_cast<TMySQLRecordSet*>(&statement.RecordSet());
  if (!myRecordSet) throw Exception("Internal Error: invalid pointer to RecordSet");
  TNXRecordSet& result = statement.RecordSet();
  statement.SetCursorOpen(true);
  result.SetToBegin();
  const int32_t major = session.GetServerMajor();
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

  // What one row's type columns become, from its type text, the size the
  // query gave and its decimal digits (servers 5 and later, where the type
  // name is rewritten only for unsigned types).
  struct TDescription {
    bool Unsigned = false;
    int16_t DataType = 0;
    std::optional<int32_t> ColumnSize;  // none: the query's value stays
    int32_t BufferLength = 0;
    std::optional<int32_t> Radix, SqlDataType, DatetimeSub, CharOctetLength;
  };
  auto describe = [&](const AnsiString& typeTextValue, uint32_t querySize, const Variant& decimalDigits,
                      uint32_t& size, int32_t& scale, AnsiString& baseName, TDescription& d) {
    int32_t decimals = -1;
    const MySQLDBTypeCode code = ParseMySQLColumnType(typeTextValue, size, decimals, baseName, major);
    int32_t length = static_cast<int32_t>(code == myEnum || code == mySet ? querySize : size);

    uint16_t dataType = 0, subType = 0;
    int32_t detectedLength = 0;
    scale = 0;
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
    d.Unsigned = IsUnsignedCode(code);
    if (major < 5 && size != 0) querySize = size;

    // The bytes a value takes in its default C type, as the column
    // descriptions count them: narrow characters in the application's code
    // set, wide ones in up to four bytes each; NULL for types that have no
    // octet length of their own.
    Variant sizeValue;
    GetOctetLengthValue(sizeValue, sqlType, querySize);
    const int64_t bufferLength = sizeValue.IsEmptyOrNull() ? GetCTypeOctetLength(sqlType)
                                                           : std::min<int64_t>(sizeValue.AsInt64(), 2147483647);
    // CHAR_OCTET_LENGTH: only character and binary columns have one.
    const Variant charOctetLength = IsCharOrBinaryTypeCode(sqlType) ? Variant(bufferLength) : Variant::Null();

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
    d.DataType = sqlType;

    if (code == myMediumint || code == myFloat) {
      d.ColumnSize = Variant(7u).AsInteger();
    } else if (code == myMediumintUnsigned) {
      d.ColumnSize = Variant(8u).AsInteger();
    } else if (code == myBigint) {
      d.ColumnSize = Variant(19u).AsInteger();
    } else if (code == myDouble) {
      d.ColumnSize = Variant(15u).AsInteger();
    } else if (size != 0) {
      d.ColumnSize = Variant(size).AsInteger();
    } else if (querySize == 0) {
      const int32_t digits = decimalDigits.IsEmptyOrNull() ? 0 : decimalDigits.AsInteger();
      d.ColumnSize = Variant(GetColumnSize(sqlType, 0, digits, IsUnsignedCode(code))).AsInteger();
    }
    d.BufferLength = static_cast<int32_t>(bufferLength);
    if (radixField) {
      Variant radix;
      GetNumPrecRadixValue(radix, sqlType);
      d.Radix = OptionalInt(radix);
    }
    d.SqlDataType = sqlDataType;
    d.DatetimeSub = OptionalInt(datetimeSub);
    d.CharOctetLength = OptionalInt(charOctetLength);
  };

  // Writes a description's columns through put(field, value).
  auto putDescription = [&](const TDescription& d, auto&& put) {
    put(dataTypeField, static_cast<int32_t>(d.DataType));
    if (d.ColumnSize) put(columnSizeField, d.ColumnSize);
    put(bufferLengthField, d.BufferLength);
    if (radixField) put(*radixField, d.Radix);
    if (sqlDataTypeField) put(*sqlDataTypeField, d.SqlDataType);
    if (datetimeSubField) put(*datetimeSubField, d.DatetimeSub);
    if (octetLengthField) put(*octetLengthField, d.CharOctetLength);
  };

  // A type text taken apart from its row, as the record would give it.
  auto trimmedText = [&](const AnsiString& bytes) {
    size_t len = bytes.size();
    if (typeText.Fixed ? result.TrimFixedChar : result.TrimVarChar)
      while (len > 0 && (bytes[len - 1] == ' ' || bytes[len - 1] == '\0')) --len;
    return std::string_view(bytes.data(), len);
  };

  // The row through Variants: any server, any column types.
  auto describeRow = [&](void* row, const AnsiString* storedTypeText) {
    auto get = [&](const TFieldDesc& f) {
      Variant v;
      result.GetFieldAsVariant(f, row, v);
      return v;
    };
    const Variant querySizeValue = get(columnSizeField);
    const uint32_t querySize =
        querySizeValue.IsEmptyOrNull() ? 0 : static_cast<uint32_t>(querySizeValue.AsInt64());
    uint32_t size = 0;
    int32_t scale = 0;
    AnsiString baseName;
    TDescription d;
    // Servers before 5 give the scale in the type text: DECIMAL_DIGITS is
    // written before the description reads it.
    Variant decimalDigits = decimalDigitsField ? get(*decimalDigitsField) : Variant::Null();
    if (major < 5) {
      uint32_t probeSize = 0;
      int32_t decimals = -1;
      AnsiString probeName;
      const AnsiString text = VarToStr(get(typeText));
      const MySQLDBTypeCode code = ParseMySQLColumnType(text, probeSize, decimals, probeName, major);
      int32_t length = static_cast<int32_t>(code == myEnum || code == mySet ? querySize : probeSize);
      uint16_t dataType = 0, subType = 0;
      int32_t detectedLength = 0;
      bool fixed = false;
      myRecordSet->DetectFieldType("", code, length, decimals, static_cast<int32_t>(probeSize), "", dataType,
                                   subType, detectedLength, scale, fixed);
      result.PutFieldAsVariant(typeNameField, row,
                               Variant(IsUnsignedCode(code) ? probeName + " unsigned" : probeName));
      if (decimalDigitsField && scale != -1) {
        result.PutFieldAsVariant(*decimalDigitsField, row, Variant(scale));
        decimalDigits = get(*decimalDigitsField);
      }
      describe(text, querySize, decimalDigits, size, scale, baseName, d);
    } else {
      describe(storedTypeText ? AnsiString(trimmedText(*storedTypeText)) : VarToStr(get(typeText)), querySize,
               decimalDigits, size, scale, baseName, d);
      if (d.Unsigned)
        result.PutFieldAsVariant(typeNameField, row, Variant(VarToStr(get(typeNameField)) + " unsigned"));
    }
    putDescription(d, [&](const TFieldDesc& f, const std::optional<int32_t>& v) {
      result.PutFieldAsVariant(f, row, v ? Variant(*v) : Variant::Null());
    });
  };

  // Servers 5 and later with the layout's own column types: the columns are
  // read and written in the record itself, and the description of a type
  // text (with its query size and decimal digits) is worked out once.
  const bool direct = major >= 5 && IsPlainText(typeText) &&
                      IsPlainInteger(&dataTypeField) && IsPlainInteger(&columnSizeField) &&
                      IsPlainInteger(&bufferLengthField) &&
                      (!decimalDigitsField || IsPlainInteger(decimalDigitsField)) &&
                      (!radixField || IsPlainInteger(radixField)) &&
                      (!sqlDataTypeField || IsPlainInteger(sqlDataTypeField)) &&
                      (!datetimeSubField || IsPlainInteger(datetimeSubField)) &&
                      (!octetLengthField || IsPlainInteger(octetLengthField));
  struct TKnownType {
    AnsiString Text;
    uint32_t QuerySize;
    bool HasDigits;
    int32_t Digits;
    TDescription Description;
  };
  std::vector<TKnownType> known;
  size_t lastKnown = 0;
  constexpr size_t kMaxKnownTypes = 256;

  // Finds a row's type among the known ones, describing a new one (at most
  // kMaxKnownTypes); nullptr past that.
  auto knownType = [&](std::string_view text, uint32_t querySize, bool hasDigits,
                       int32_t digits) -> const TKnownType* {
    auto same = [&](const TKnownType& k) {
      return k.QuerySize == querySize && k.HasDigits == hasDigits && (!hasDigits || k.Digits == digits) &&
             std::string_view(k.Text) == text;
    };
    // Rows of one table after another: the next row's type is most often
    // the one after the last.
    for (size_t i = 0; i < known.size(); ++i) {
      const size_t at = (lastKnown + 1 + i) % known.size();
      if (same(known[at])) {
        lastKnown = at;
        return &known[at];
      }
    }
    if (known.size() >= kMaxKnownTypes) return nullptr;
    TKnownType k{AnsiString(text), querySize, hasDigits, digits, {}};
    uint32_t size = 0;
    int32_t scale = 0;
    AnsiString baseName;
    describe(k.Text, querySize, hasDigits ? Variant(digits) : Variant::Null(), size, scale, baseName,
             k.Description);
    known.push_back(std::move(k));
    lastKnown = known.size() - 1;
    return &known.back();
  };

  // Rows the record set keeps as the server sent them (text rows) are
  // described here from their bytes, all of them, and each record is
  // completed when its block is decoded: a row becomes a record only when
  // the cursor reaches it. Everything the description depends on is read
  // now; decoding later asks nothing of the connection or the statement.
  // The columns a type's description goes into.
  struct TDescribedFields {
    const TFieldDesc* TypeText = nullptr;
    const TFieldDesc* TypeName = nullptr;
    const TFieldDesc* DataType = nullptr;
    const TFieldDesc* ColumnSize = nullptr;
    const TFieldDesc* BufferLength = nullptr;
    const TFieldDesc *Radix = nullptr, *SqlDataType = nullptr, *DatetimeSub = nullptr, *OctetLength = nullptr;
  };
  const TDescribedFields described{&typeText,        &typeNameField,    &dataTypeField,
                                   &columnSizeField, &bufferLengthField, radixField,
                                   sqlDataTypeField, datetimeSubField,  octetLengthField};
  struct TStoredTypes {
    std::vector<TDescription> Types;
    std::vector<uint8_t> RowTypes;  // each stored row's entry in Types
    TDescribedFields Fields;
  };
  static_assert(TStoredTypeKeys::MaxKeys <= 256, "a stored row's type is one byte");
  auto describeStored = [&]() -> std::shared_ptr<TStoredTypes> {
    if (!keys || keys->Failed || !direct || !decimalDigitsField || !myRecordSet->HoldsStoredRows() ||
        myRecordSet->GetPreparedRS())
      return nullptr;
    const TMyStoredRows& rows = myRecordSet->StoredRows();
    const size_t columns = rows.Columns();
    // The fields read are the query's columns of the numbers the keys took.
    auto isColumn = [&](const TFieldDesc* f, size_t column) {
      return f && f->FieldDescKind == TFieldDescKind::fdkData && f->FieldNo >= 1 &&
             static_cast<size_t>(f->FieldNo) == column + 1 && column < columns && fields.Items(f->FieldNo - 1) == f;
    };
    if (keys->RowKeys.size() != rows.Count() || static_cast<size_t>(fields.Count()) != columns ||
        !isColumn(&typeText, TStoredTypeKeys::Columns[0]) || !isColumn(&columnSizeField, TStoredTypeKeys::Columns[1]) ||
        !isColumn(decimalDigitsField, TStoredTypeKeys::Columns[2]))
      return nullptr;
    // An integer as the record holds it; false for anything a plain decimal
    // of the field's range does not say.
    auto integer = [](const AnsiString& text, const TFieldDesc& f, int32_t& value) {
      const size_t len = text.size();
      int64_t v = 0;
      size_t i = len > 0 && text[0] == '-' ? 1 : 0;
      if (i == len || len - i > 10) return false;
      for (; i < len; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
      }
      if (text[0] == '-') v = -v;
      const int64_t bound = f.DataType() == dtInt16 ? 32767 : 2147483647;
      if (v > bound || v < -bound - 1) return false;
      value = static_cast<int32_t>(v);
      return true;
    };
    auto stored = std::make_shared<TStoredTypes>();
    for (const TStoredTypeKeys::TKey& key : keys->Keys) {
      const TStoredTypeKeys::TValue& textValue = key.Values[0];
      std::string_view text;
      if (!textValue.Null) {
        // Only ASCII texts that the record holds whole read the same here.
        const AnsiString& bytes = textValue.Bytes;
        if (bytes.size() > typeText.Length) return nullptr;
        for (char c : bytes)
          if (static_cast<unsigned char>(c) >= 0x80) return nullptr;
        text = trimmedText(bytes);
      }
      int32_t value = 0;
      const TStoredTypeKeys::TValue& sizeValue = key.Values[1];
      if (!sizeValue.Null && !integer(sizeValue.Bytes, columnSizeField, value)) return nullptr;
      const uint32_t querySize = sizeValue.Null ? 0 : static_cast<uint32_t>(value);
      int32_t digits = 0;
      const TStoredTypeKeys::TValue& digitsValue = key.Values[2];
      const bool hasDigits = !digitsValue.Null;
      if (hasDigits && !integer(digitsValue.Bytes, *decimalDigitsField, digits)) return nullptr;
      TDescription d;
      uint32_t size = 0;
      int32_t scale = 0;
      AnsiString baseName;
      describe(AnsiString(text), querySize, hasDigits ? Variant(digits) : Variant::Null(), size, scale, baseName, d);
      stored->Types.push_back(d);
    }
    stored->RowTypes = keys->RowKeys;
    stored->Fields = described;
    return stored;
  };
  // Completes a record of the direct path with its type's description.
  auto completeRecord = [](TNXRecordSet& data, const TDescribedFields& s, void* rec, const TDescription& d) {
    if (d.Unsigned) {
      Variant name;
      data.GetFieldAsVariant(*s.TypeName, rec, name);
      data.PutFieldAsVariant(*s.TypeName, rec, Variant(VarToStr(name) + " unsigned"));
    }
    PutRecordInteger(data, *s.DataType, rec, static_cast<int32_t>(d.DataType));
    if (d.ColumnSize) PutRecordInteger(data, *s.ColumnSize, rec, d.ColumnSize);
    PutRecordInteger(data, *s.BufferLength, rec, d.BufferLength);
    if (s.Radix) PutRecordInteger(data, *s.Radix, rec, d.Radix);
    if (s.SqlDataType) PutRecordInteger(data, *s.SqlDataType, rec, d.SqlDataType);
    if (s.DatetimeSub) PutRecordInteger(data, *s.DatetimeSub, rec, d.DatetimeSub);
    if (s.OctetLength) PutRecordInteger(data, *s.OctetLength, rec, d.CharOctetLength);
    // The type text is hidden from the application: a row keeps no copy.
    DropRecordText(data, *s.TypeText, rec);
  };
  if (std::shared_ptr<TStoredTypes> stored = describeStored()) {
    // The rows decoded at open are records already.
    for (PItemHeader p = result.GetFirstItem(); p; p = ItemNext(p)) {
      const int64_t n = myRecordSet->StoredRowNumberOf(p);
      if (n < 1 || static_cast<size_t>(n) > stored->RowTypes.size())
        throw Exception("Internal Error: a catalog record without its stored row");
      completeRecord(result, stored->Fields, result.ItemRecord(p),
                     stored->Types[stored->RowTypes[static_cast<size_t>(n - 1)]]);
    }
    myRecordSet->OnStoredRowDecoded = [stored, &result, completeRecord](void* rec, size_t row) {
      if (row < stored->RowTypes.size())
        completeRecord(result, stored->Fields, rec, stored->Types[stored->RowTypes[row]]);
    };
    statement.IRD->SetCount(statement.IRD->GetCount() - 1);
    RewindResult(statement);
    return;
  }
  // Every row is read here, before the application's first fetch: in
  // blocks of many rows, not in a block of its own each.
  constexpr int32_t kDescribeFetchRows = 64;
  if (result.GetFetchRows() < kDescribeFetchRows)
    result.SetProp(prFetchRows, Variant(static_cast<int64_t>(kDescribeFetchRows)));
  void* row = nullptr;
  result.AllocRecBuf(row);
  try {
    for (size_t rowNo = 0;; ++rowNo) {
      result.GetNextRecord(row);
      if (result.GetEOF()) break;
      // A type text the record does not hold came with the keys.
      const AnsiString* storedTypeText = keys && keys->DropText ? keys->DroppedText(rowNo) : nullptr;
      if (!direct) {
        describeRow(row, storedTypeText);
        result.PutRecord(row);
        continue;
      }
      std::string_view text;
      if (storedTypeText)
        text = trimmedText(*storedTypeText);
      else
        (void)RecordText(result, typeText, row, text);
      int32_t value = 0;
      const uint32_t querySize =
          RecordInteger(result, columnSizeField, row, value) ? static_cast<uint32_t>(value) : 0;
      int32_t digits = 0;
      const bool hasDigits = decimalDigitsField && RecordInteger(result, *decimalDigitsField, row, digits);
      const TKnownType* entry = knownType(text, querySize, hasDigits, digits);
      if (!entry) {
        describeRow(row, storedTypeText);
        result.PutRecord(row);
        continue;
      }
      completeRecord(result, described, row, entry->Description);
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
