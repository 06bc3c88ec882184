/*
 * Works out the MySQL type of a result column from its protocol type, flags, length and collation,
 * and sets out which data types each MySQL type can be fetched as. One table of type names serves
 * both the name lookup and the registration of the types. The fetch rules are filled in once, when
 * the converter manager is constructed. That manager is shared by the whole process and counted:
 * InitMyDataTypeMap must run before MyConverterManager is used, and each successful call is paired
 * with FiniMyDataTypeMap.
 */
#include "mysql/provider/MyDataTypeMap.h"

#include <initializer_list>
#include <mutex>

#include "mysql/client/MyCall.h"

namespace ombrix {

namespace {

// HasLength and HasScale are passed on when the type is registered: Decimal has both, while
// Integer has neither.
struct TMyTypeName {
  MySQLDBTypeCode Code;
  const char* Name;
  bool HasLength;
  bool HasScale;
};

// In registration order: a name lookup that answers the first match sees
// them in this order.
constexpr TMyTypeName kMyTypes[] = {
    {myBit, "Bit", true, false},
    {myTinyint, "Tinyint", true, false},
    {myTinyintUnsigned, "Tinyint Unsigned", true, false},
    {mySmallint, "Smallint", false, false},
    {mySmallintUnsigned, "Smallint Unsigned", false, false},
    {myMediumint, "Mediumint", false, false},
    {myMediumintUnsigned, "Mediumint Unsigned", false, false},
    {myInteger, "Integer", false, false},
    {myIntegerUnsigned, "Integer Unsigned", false, false},
    {myBigint, "Bigint", true, false},
    {myBigintUnsigned, "Bigint Unsigned", true, false},
    {myFloat, "Float", false, false},
    {myDouble, "Double", false, false},
    {myDecimal, "Decimal", true, true},
    {myDate, "Date", false, false},
    {myTime, "Time", false, false},
    {myDatetime, "Datetime", false, false},
    {myTimestamp, "Timestamp", true, false},
    {myYear, "Year", true, false},
    {myChar, "Char", true, false},
    {myVarchar, "Varchar", true, false},
    {myBinary, "Binary", true, false},
    {myVarbinary, "Varbinary", true, false},
    {myTinyBlob, "TinyBlob", false, false},
    {myMediumBlob, "MediumBlob", false, false},
    {myBlob, "Blob", false, false},
    {myLongBlob, "LongBlob", false, false},
    {myTinyText, "TinyText", false, false},
    {myMediumText, "MediumText", false, false},
    {myText, "Text", false, false},
    {myLongText, "LongText", false, false},
    {myEnum, "Enum", false, false},
    {mySet, "Set", false, false},
    {myJSON, "JSON", false, false},
};
// A row added or removed stops the build until this count is changed too. myVarcharExt has no row,
// so MySQLDBTypeName answers an empty string for it.
static_assert(sizeof(kMyTypes) / sizeof(kMyTypes[0]) == 34);

// InitCount is the number of initialisations not yet undone, and Manager exists while it is above
// zero. Lock makes the change of both one step for InitMyDataTypeMap and FiniMyDataTypeMap.
struct ModuleState {
  std::mutex Lock;
  int InitCount = 0;
  std::unique_ptr<TMyConverterManager> Manager;
};

// A local static is built on first use, so the state is ready even for a caller that runs during
// static initialisation.
ModuleState& State() {
  static ModuleState state;
  return state;
}


}  // namespace

// An unknown code gives an empty string and not null, so the answer can be used as text without a
// check.
const char* MySQLDBTypeName(MySQLDBTypeCode code) {
  for (const TMyTypeName& t : kMyTypes)
    if (t.Code == code) return t.Name;
  return "";
}

// ---------------------------------------------------------------- GetDBType

int32_t MySQLCollationMaxBytes(int32_t collationId) {
  // MariaDB's UCA 14.0 collations come in blocks of 256 per character set.
  if (collationId >= 2048 && collationId < 3328) {
    // Collation 2304 falls in block (2304 - 2048) / 256 = 1, which is utf8mb4 with 4 bytes. The
    // upper bound 3328 is 2048 + 5 * 256, so the index never passes the fifth entry.
    constexpr int32_t kBlock[] = {3 /* utf8mb3 */, 4 /* utf8mb4 */, 2 /* ucs2 */, 4 /* utf16 */,
                                  4 /* utf32 */};
    return kBlock[(collationId - 2048) / 256];
  }
  // MariaDB's NO PAD collations are their PAD SPACE twins plus 1024.
  int32_t id = collationId;
  // Collation 1069 becomes 45, a utf8mb4 collation, and is then found by the same tests as its
  // twin.
  if (id > 1024 && id < 2048) id -= 1024;
  auto in = [id](int32_t lo, int32_t hi) { return id >= lo && id <= hi; };
  switch (id) {
    case 1: case 84:                      // big5
    case 13: case 88:                     // sjis
    case 19: case 85:                     // euckr
    case 24: case 86:                     // gb2312
    case 28: case 87:                     // gbk
    case 95: case 96:                     // cp932
    case 35: case 90: case 159:           // ucs2
      return 2;
    case 12: case 91:                     // ujis
    case 97: case 98:                     // eucjpms
    case 33: case 76: case 83: case 223:  // utf8mb3
      return 3;
    case 45: case 46:                     // utf8mb4
    case 54: case 55:                     // utf16
    case 56: case 62:                     // utf16le
    case 60: case 61:                     // utf32
      return 4;
    default: break;
  }
  if (in(128, 151) || in(640, 642)) return 2;                      // ucs2
  if (in(192, 215) || in(576, 578)) return 3;                      // utf8mb3
  if (in(101, 124) || in(672, 674) || in(160, 183) || in(736, 738) ||  // utf16, utf32
      in(224, 247) || in(608, 610) || in(255, 323) ||                 // utf8mb4
      in(248, 250))                                                   // gb18030
    return 4;
  // The binary collation and every id not matched above count as one byte. The answer is therefore
  // never zero, and GetDBType can divide by it.
  return 1;
}

// The ids are the utf8mb3 and utf8mb4 ones of MySQLCollationMaxBytes, with the same step down by
// 1024. A collation added to one function belongs in the other as well.
bool MySQLCollationIsUtf8(int32_t collationId) {
  // MariaDB's UCA 14.0 blocks of utf8mb3 and utf8mb4.
  if (collationId >= 2048 && collationId < 2560) return true;
  int32_t id = collationId;
  if (id > 1024 && id < 2048) id -= 1024;
  auto in = [id](int32_t lo, int32_t hi) { return id >= lo && id <= hi; };
  return id == 33 || id == 76 || id == 83 || id == 223 || in(192, 215) || in(576, 578) ||  // utf8mb3
         id == 45 || id == 46 || in(224, 247) || in(608, 610) || in(255, 323);           // utf8mb4
}

// Most protocol types map straight to one code, with the unsigned flag choosing between the
// integer pairs. Strings and blobs also need the flags and the collation, and blobs the length. An
// unknown protocol type answers 0, which is no type code: MySQLTypeToDataType would throw on it.
MySQLDBTypeCode TMyConverterManager::GetDBType(uint16_t fieldType, uint32_t length, uint32_t flags,
                                               int32_t charsetNr, bool server41) {
  const bool isUnsigned = (flags & myFlagUnsigned) != 0;
  const bool binary = (flags & myFlagBinary) != 0;
  const bool binaryCharset = charsetNr == myBinaryCharsetNr;
  // A blob column holds bytes when it is binary and either the server knows
  // no character sets or its character set is the binary one.
  const bool binaryLob = binary && (!server41 || binaryCharset);
  auto lob = [&](MySQLDBTypeCode blobCode, MySQLDBTypeCode textCode) {
    return binaryLob ? blobCode : textCode;
  };
  switch (fieldType) {
    case myct::Decimal:
    case myct::NewDecimal:
      return myDecimal;
    case myct::Tiny:
      return isUnsigned ? myTinyintUnsigned : myTinyint;
    case myct::Short:
      return isUnsigned ? mySmallintUnsigned : mySmallint;
    case myct::Long:
      return isUnsigned ? myIntegerUnsigned : myInteger;
    case myct::Int24:
      return isUnsigned ? myMediumintUnsigned : myMediumint;
    case myct::LongLong:
      return isUnsigned ? myBigintUnsigned : myBigint;
    case myct::Float:
      return myFloat;
    case myct::Double:
      return myDouble;
    case myct::Timestamp:
      return myTimestamp;
    case myct::Date:
    case myct::NewDate:
      return myDate;
    case myct::Time:
      return myTime;
    case myct::DateTime:
      return myDatetime;
    case myct::Year:
      return myYear;
    case myct::Bit:
      return myBit;
    case myct::Json:
      return myJSON;
    case myct::Enum:
      return myEnum;
    case myct::Set:
      return mySet;
    // A bare NULL in a select list has no type of its own and is treated as text.
    case myct::Null:
      return myVarchar;
    case myct::Varchar:
    case myct::VarString:
      // The binary flag alone is not enough, since a text column with a _bin collation carries it
      // too. Only together with the binary character set does the column hold bytes.
      return binary && binaryCharset ? myVarbinary : myVarchar;
    case myct::String:
      // The server sends ENUM and SET columns as strings and marks them only by a flag, so the
      // flags are tested before the plain myChar answer.
      if (binary && binaryCharset) return myBinary;
      if (flags & myFlagEnum) return myEnum;
      if (flags & myFlagSet) return mySet;
      return myChar;
    case myct::TinyBlob:
      return lob(myTinyBlob, myTinyText);
    case myct::MediumBlob:
      return lob(myMediumBlob, myMediumText);
    case myct::LongBlob:
      return lob(myLongBlob, myLongText);
    case myct::Blob:
    case myct::Geometry: {
      // The server gives the length in bytes of the result's character set;
      // the kind of a text column follows from its length in characters
      // (a utf8mb4 TINYTEXT is 1020 bytes long), that of a blob from bytes.
      const uint32_t n = binaryLob || !server41 ? length : length / static_cast<uint32_t>(
                                                                       MySQLCollationMaxBytes(charsetNr));
      // The limits are 2^8 - 1, 2^16 - 1 and 2^24 - 1. A utf8mb4 TEXT column of 262140 bytes gives
      // n = 65535 and is still myText. Without the division it would pass for a MEDIUMTEXT.
      if (n <= 255) return lob(myTinyBlob, myTinyText);
      if (n <= 65535) return lob(myBlob, myText);
      if (n <= 16777215) return lob(myMediumBlob, myMediumText);
      return lob(myLongBlob, myLongText);
    }
    default:
      return 0;
  }
}

// ---------------------------------------------------------------- the manager

TMyConverterManager::TMyConverterManager() {
  // Adds one rule for each requested type, all with the same length and scale limits and the same
  // fetch type. In the calls below, -1 stands where no limit is given.
  auto ranged = [this](MySQLDBTypeCode dbType, int32_t lengthMin, int32_t lengthMax,
                       int32_t scaleMin, int32_t scaleMax, std::initializer_list<uint16_t> requested,
                       uint16_t fetchType) {
    for (uint16_t r : requested)
      AddFetchConverter(dbType, lengthMin, lengthMax, scaleMin, scaleMax, r, fetchType, nullptr,
                        nullptr);
  };
  // For these rules the column is fetched in the requested type itself, at any length.
  auto direct = [this](MySQLDBTypeCode dbType, std::initializer_list<uint16_t> requested) {
    for (uint16_t r : requested) AddFetchConverter(dbType, r);
  };
  // Here the fetch type differs from the requested one, again at any length.
  auto fetchedAs = [this](MySQLDBTypeCode dbType, uint16_t requested, uint16_t fetchType) {
    AddFetchConverter(dbType, requested, fetchType, nullptr, nullptr);
  };

  // The two lists differ only in dtBool, so the Bigint and Decimal rules below offer no Boolean.
  const std::initializer_list<uint16_t> seven = {dtBool,  dtInt8,   dtInt16, dtUInt16,
                                                 dtInt32, dtUInt32, dtInt64};
  const std::initializer_list<uint16_t> six = {dtInt8,  dtInt16,  dtUInt16,
                                               dtInt32, dtUInt32, dtInt64};

  // The fetch type follows the width of the column, not the request: a BIT(12) asked for as
  // dtInt16 is still fetched as dtUInt32.
  ranged(myBit, 1, 8, -1, -1, seven, dtUInt16);
  ranged(myBit, 9, 32, -1, -1, seven, dtUInt32);
  ranged(myBit, 33, 64, -1, -1, seven, dtInt64);
  ranged(myTinyint, 1, 4, -1, -1, seven, dtInt8);
  ranged(myTinyint, 5, -1, -1, -1, seven, dtInt16);

  // The unsigned types up to Integer Unsigned are offered in a wider signed type that holds their
  // top value: 65535 is too large for dtInt16 but fits dtInt32.
  direct(myTinyintUnsigned, {dtInt16});
  direct(myYear, {dtInt16});
  direct(mySmallintUnsigned, {dtInt32});
  direct(myMediumintUnsigned, {dtInt32});
  direct(myIntegerUnsigned, {dtInt64});
  direct(myBigintUnsigned, {dtInt64});
  direct(myTimestamp, {dtAStr});
  direct(myMediumintUnsigned, {dtUInt32});

  ranged(myTinyintUnsigned, 1, 3, -1, -1, seven, dtUInt8);
  ranged(myTinyintUnsigned, 4, -1, -1, -1, seven, dtUInt16);

  ranged(myBigint, 1, 9, -1, -1, six, dtInt32);
  ranged(myBigint, 10, 20, -1, -1, six, dtInt64);
  ranged(myBigintUnsigned, 1, 9, -1, -1, six, dtInt32);
  ranged(myBigintUnsigned, 10, 20, -1, -1, six, dtInt64);
  // The largest value, 18446744073709551615, lies beyond dtInt64, but its 20 digits can be held as
  // text.
  direct(myBigintUnsigned, {dtFmtBCD, dtAStr});

  // Each limit is the number of digits that fits without fail: 9999 fits dtInt16 where 99999 does
  // not, and 999999999 fits dtInt32.
  ranged(myDecimal, 1, 4, 0, 0, six, dtInt16);
  ranged(myDecimal, 5, 9, 0, 0, six, dtInt32);
  ranged(myDecimal, 10, -1, 0, 0, six, dtInt64);
  // These have no limits on length or scale. DECIMAL(10,2) matches none of the integer rules
  // above, which ask for scale 0, and is left with these four.
  direct(myDecimal, {dtAStr, dtFloat, dtBCD, dtFmtBCD});

  direct(myTime, {dtDateTime});
  for (uint16_t r : {dtDate, dtBytes, dtVarBytes}) fetchedAs(myTime, r, dtDateTime);

  // A request for a fixed-length type is fetched in its variable-length counterpart, here and in
  // the two similar rules below.
  fetchedAs(myChar, dtBytes, dtVarBytes);
  direct(myChar, {dtVarBytes, dtAStr});
  fetchedAs(myChar, dtFixedAStr, dtAStr);
  direct(myChar, {dtWStr});
  fetchedAs(myChar, dtFixedWStr, dtWStr);

  fetchedAs(myVarchar, dtBytes, dtVarBytes);
  direct(myVarchar, {dtVarBytes, dtAStr, dtWStr});

  direct(myBinary, {dtBytes, dtVarBytes, dtAStr, dtWStr});
  direct(myVarbinary, {dtBytes, dtVarBytes, dtAStr, dtWStr});

  direct(myEnum, {dtAStr, dtWStr});
  direct(mySet, {dtAStr, dtWStr});

  // Text and binary kinds get the same rules. A string request is fetched as a memo of the same
  // character width: dtAStr through dtMemo, dtWStr through dtWideMemo.
  for (MySQLDBTypeCode lob : {myTinyBlob, myMediumBlob, myLongBlob, myBlob, myTinyText,
                              myMediumText, myLongText, myText, myJSON}) {
    direct(lob, {dtMemo, dtWideMemo});
    fetchedAs(lob, dtAStr, dtMemo);
    fetchedAs(lob, dtWStr, dtWideMemo);
  }
  // The object is still under construction here, so virtual calls made through the reference reach
  // no further than this class.
  AddMyTimeConverters(*this);
}

AnsiString TMyConverterManager::GetDateFormat() const { return "YYYY-MM-DD"; }
// NN stands for minutes, as MM already means the month in the date format.
AnsiString TMyConverterManager::GetTimeFormat() const { return "HH:NN:SS"; }
AnsiString TMyConverterManager::GetDateTimeFormat() const { return "YYYY-MM-DD HH:NN:SS"; }
uint16_t TMyConverterManager::GetDBProvider() const { return mySQLProvider; }

// Never answers null: before InitMyDataTypeMap the call throws.
TConverterManager* TMyMapRules::GetConverterManager() const { return &MyConverterManager(); }

const TMyMapRulesClass& TMyMapRulesClass::Instance() {
  static const TMyMapRulesClass instance;
  return instance;
}

// ---------------------------------------------------------------- module state

void InitMyDataTypeMap() {
  ModuleState& s = State();
  std::lock_guard<std::mutex> guard(s.Lock);
  // Only the first call goes on to register the types; later ones just raise the count. After two
  // calls the count is 2, the first FiniMyDataTypeMap lowers it to 1 and keeps the manager, and
  // the second destroys it.
  if (s.InitCount++ > 0) return;
  try {
    TDBTypeInfos& infos = DBTypeInfos();
    for (const TMyTypeName& t : kMyTypes) infos.Add(t.Code, t.Name, t.HasLength, t.HasScale);
    s.Manager = std::make_unique<TMyConverterManager>();
  } catch (...) {
    // A failed start must not count, or the next call would return early with no manager built.
    s.InitCount = 0;
    throw;
  }
}

void FiniMyDataTypeMap() {
  ModuleState& s = State();
  std::lock_guard<std::mutex> guard(s.Lock);
  // A call without a matching InitMyDataTypeMap does nothing, so the count cannot go below zero.
  if (s.InitCount == 0 || --s.InitCount > 0) return;
  s.Manager.reset();
}

// The reference is valid until the last FiniMyDataTypeMap destroys the manager, so it must not be
// kept beyond that.
TMyConverterManager& MyConverterManager() {
  TMyConverterManager* manager = State().Manager.get();
  if (!manager) throw Exception("The MySQL type map is not initialised (InitMyDataTypeMap)");
  return *manager;
}

}  // namespace ombrix
