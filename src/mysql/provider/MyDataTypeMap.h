// The MySQL provider's vocabulary of server types: the database type codes
// registered in the process-wide type registry, the data-type codes the
// MySQL record set adds, the turning of a received column description into a
// type code, and the process-wide converter manager with the fetch entries
// that mapping rules of MySQL columns use.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "conversion/NXDataTypeMap.h"
#include "mysql/client/MySqlDataTypes.h"
#include "runtime/MemDataTypes.h"
#include "runtime/NXDateTime.h"

namespace ombrix {

// The zero date of MySQL texts: the date-time serial of 0001-01-01, written
// for a zero date and stored when zero dates are not read as NULL.
constexpr double MyZeroDate = MinDateTime;

// ---- MySQL database type codes (provider block 200) ----

using MySQLDBTypeCode = uint16_t;

constexpr uint16_t mySQLProvider = 200;

constexpr MySQLDBTypeCode myBit = 201;
constexpr MySQLDBTypeCode myTinyint = 202;
constexpr MySQLDBTypeCode myTinyintUnsigned = 203;
constexpr MySQLDBTypeCode mySmallint = 204;
constexpr MySQLDBTypeCode mySmallintUnsigned = 205;
constexpr MySQLDBTypeCode myMediumint = 206;
constexpr MySQLDBTypeCode myMediumintUnsigned = 207;
constexpr MySQLDBTypeCode myInteger = 208;
constexpr MySQLDBTypeCode myIntegerUnsigned = 209;
constexpr MySQLDBTypeCode myBigint = 210;
constexpr MySQLDBTypeCode myBigintUnsigned = 211;
constexpr MySQLDBTypeCode myFloat = 212;
constexpr MySQLDBTypeCode myDouble = 213;
constexpr MySQLDBTypeCode myDecimal = 214;
constexpr MySQLDBTypeCode myDate = 215;
constexpr MySQLDBTypeCode myTime = 216;
constexpr MySQLDBTypeCode myDatetime = 217;
constexpr MySQLDBTypeCode myTimestamp = 218;
constexpr MySQLDBTypeCode myYear = 219;
constexpr MySQLDBTypeCode myChar = 220;
constexpr MySQLDBTypeCode myVarchar = 221;
constexpr MySQLDBTypeCode myBinary = 222;
constexpr MySQLDBTypeCode myVarbinary = 223;
constexpr MySQLDBTypeCode myTinyBlob = 224;
constexpr MySQLDBTypeCode myBlob = 225;
constexpr MySQLDBTypeCode myTinyText = 226;
constexpr MySQLDBTypeCode myText = 227;
constexpr MySQLDBTypeCode myEnum = 228;
constexpr MySQLDBTypeCode mySet = 229;
constexpr MySQLDBTypeCode myLongBlob = 230;
constexpr MySQLDBTypeCode myMediumBlob = 231;
constexpr MySQLDBTypeCode myLongText = 232;
constexpr MySQLDBTypeCode myMediumText = 233;
constexpr MySQLDBTypeCode myJSON = 234;
// Accepted by the type mapping as a variable-length text; not registered.
constexpr MySQLDBTypeCode myVarcharExt = 235;

// ---- data-type codes the MySQL provider adds to the shared ones ----

// Field sub-types of MySQL columns.
constexpr uint16_t dtMyMediumInt = 101;
constexpr uint16_t dtMyMediumUInt = 102;
constexpr uint16_t dtMyYear = 103;
constexpr uint16_t dtMyYear2 = 104;
constexpr uint16_t dtMyEnum = 105;
constexpr uint16_t dtMySet = 106;
constexpr uint16_t dtMyTinyLob = 107;
constexpr uint16_t dtMyLob = 108;
constexpr uint16_t dtMyMediumLob = 109;
// The storage types of DATE and DECIMAL columns (dtODBCDate, dtODBCDecimal)
// are declared with the record store's codes.
// The storage type of TIME columns: a TMyTimeValue.
constexpr uint16_t dtMyTime = mydt::MyTime;

// A MySQL TIME as the record holds it: a signed span of up to
// 838:59:59.999999, hours past 24 included. The first six bytes are laid out
// as the ODBC time structure (hour, minute, second), so that code reading a
// time structure reads the span's magnitude.
struct TMyTimeValue {
  uint16_t Hour = 0;
  uint16_t Minute = 0;
  uint16_t Second = 0;
  uint16_t Negative = 0;  // 1: the span lies before midnight
  uint32_t Micro = 0;     // microseconds
};
static_assert(sizeof(TMyTimeValue) == 12);

// v in decimal digits, with zeros in front up to `width` digits.
void AppendDigits(AnsiString& s, uint32_t v, int width);
// The server's text of a time span: [-]hh:mm:ss, then a point and `scale`
// fraction digits (at most 6) when scale is above 0.
AnsiString MyTimeText(const TMyTimeValue& t, int32_t scale);
// Reads [-]h...h:mm[:ss[.ffffff]] (surrounding blanks allowed); false for
// any other text or a part out of range (hours above 65535, minutes or
// seconds above 59).
bool TryParseMyTime(std::string_view text, TMyTimeValue& t);
// Registers the converters of dtMyTime with text (both forms, in the record
// and on the heap), the ODBC time structure, the SQL time stamp (the span
// from today's midnight) and bytes (the time structure's six bytes).
void AddMyTimeConverters(TConverterManager& manager);

// ---- protocol column description bits read by GetDBType ----

constexpr uint32_t myFlagUnsigned = 32;
constexpr uint32_t myFlagBinary = 128;
constexpr uint32_t myFlagEnum = 256;
constexpr uint32_t myFlagSet = 2048;
// The character-set number of the binary character set.
constexpr int32_t myBinaryCharsetNr = 63;

// The most bytes one character takes in the character set of a collation
// number as the server sends it in a column description; 1 for the binary
// and single-byte sets and for numbers it does not know.
int32_t MySQLCollationMaxBytes(int32_t collationId);
// Whether a collation number as the server sends it in a column
// description is one of utf8mb3 or utf8mb4.
bool MySQLCollationIsUtf8(int32_t collationId);

// The name a MySQL type code is registered with ("" for an unknown code);
// readable without the registry.
const char* MySQLDBTypeName(MySQLDBTypeCode code);

// ---- the converter manager ----

class TMyConverterManager : public TConverterManager {
public:
  // The base's built-in converters, then the MySQL fetch entries.
  TMyConverterManager();

  AnsiString GetDateFormat() const override;      // "YYYY-MM-DD"
  AnsiString GetTimeFormat() const override;      // "HH:NN:SS"
  AnsiString GetDateTimeFormat() const override;  // "YYYY-MM-DD HH:NN:SS"
  uint16_t GetDBProvider() const override;        // 200

  // The type code of a received column: its protocol column type, length,
  // flags (only UNSIGNED, BINARY, ENUM and SET are read) and character-set
  // number, and whether the server is 4.1 or later. 0 for a protocol type
  // it does not know. A BLOB-type text column's kind follows from its length
  // in characters (the byte length divided by the widest character of its
  // collation's set), a blob's from its length in bytes.
  static MySQLDBTypeCode GetDBType(uint16_t fieldType, uint32_t length, uint32_t flags,
                                   int32_t charsetNr, bool server41);
};

// The mapping rules of a MySQL connection or command.
class TMyMapRules : public TNXMapRules {
public:
  // The process-wide MySQL converter manager (never creates one).
  TConverterManager* GetConverterManager() const override;
};

class TMyMapRulesClass : public TNXMapRulesClass {
public:
  std::unique_ptr<TNXMapRules> Create() const override { return std::make_unique<TMyMapRules>(); }
  static const TMyMapRulesClass& Instance();
};

// Module start: registers the MySQL type codes in DBTypeInfos (the
// conversion module must be started) and creates the converter manager.
// Module end frees the manager. Calls nest: only the first Init and the last
// Fini act.
void InitMyDataTypeMap();
void FiniMyDataTypeMap();
// The process-wide manager (between Init and Fini; fails otherwise).
TMyConverterManager& MyConverterManager();

}  // namespace ombrix
