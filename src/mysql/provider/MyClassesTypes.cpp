/*
 * Chooses the in-memory data type for a MySQL column, tells large-object columns and parameters
 * from the rest, and copies UTF-8 text into bounded UTF-16 buffers. The routines share no state
 * and may be called in any order. A type is chosen in two steps: the MySQL code first gives a
 * narrow type, then a Unicode request turns text types into their wide forms.
 */
#include "mysql/provider/MyClassesTypes.h"

#include <algorithm>
#include <cstring>

#include "provider/NXAccess.h"
#include "runtime/NXFunctions.h"
#include "runtime/NXUtf8.h"

namespace ombrix {

void MySQLTypeToDataType(MySQLDBTypeCode dbType, int64_t length, bool tinyIntAsBoolean,
                         bool optimizedBigInt, bool binaryAsString, bool useUnicode,
                         uint16_t& dataType, bool& fixed) {
  fixed = false;
  switch (dbType) {
    // BIT(31) reaches 2^31 - 1, the most dtInt32 can hold, so 32 bits and more go to dtUInt64.
    case myBit:
      // BIT(n) is an unsigned number: BIT(64) reaches 2^64 - 1.
      dataType = length <= 31 && optimizedBigInt ? dtInt32 : dtUInt64;
      break;
    case myTinyint:
      dataType = length == 1 && tinyIntAsBoolean ? dtBool : dtInt8;
      break;
    case myTinyintUnsigned:
      dataType = length == 1 && tinyIntAsBoolean ? dtBool : dtUInt8;
      break;
    case mySmallint:
      dataType = dtInt16;
      break;
    case mySmallintUnsigned:
    case myYear:
      dataType = dtUInt16;
      break;
    // Both signs share dtInt32, as the largest unsigned 24-bit value is only 16777215.
    case myMediumint:
    case myMediumintUnsigned:
    case myInteger:
      dataType = dtInt32;
      break;
    case myIntegerUnsigned:
      dataType = dtUInt32;
      break;
    case myBigint:
      dataType = length <= 11 && optimizedBigInt ? dtInt32 : dtInt64;
      break;
    case myBigintUnsigned:
      dataType = length <= 11 && optimizedBigInt ? dtInt32 : dtUInt64;
      break;
    case myFloat:
      dataType = dtSingle;
      break;
    case myDouble:
      dataType = dtFloat;
      break;
    case myDecimal:
      // DB_NUMERIC holds up to 38 digits; longer values stay text.
      dataType = length < 39 ? dtODBCDecimal : dtAStr;
      break;
    case myDate:
      dataType = dtODBCDate;
      break;
    case myTime:
      dataType = dtMyTime;
      break;
    case myDatetime:
    case myTimestamp:
      dataType = dtSQLTimeStamp;
      break;
    case myChar:
    case myEnum:
    case mySet:
      dataType = dtAStr;
      fixed = true;
      break;
    case myVarchar:
    case myVarcharExt:
      dataType = dtAStr;
      break;
    case myBinary:
      dataType = binaryAsString ? dtAStr : dtBytes;
      fixed = true;
      break;
    case myVarbinary:
      dataType = binaryAsString ? dtAStr : dtVarBytes;
      break;
    case myTinyBlob:
    case myBlob:
    case myLongBlob:
    case myMediumBlob:
      dataType = dtBlob;
      break;
    case myTinyText:
    case myText:
    case myLongText:
    case myMediumText:
    case myJSON:
      dataType = dtMemo;
      break;
    default:
      throw EAssertionFailed(
          Format("Unknown MySQL datatype (%d)", {static_cast<int32_t>(dbType)}));
  }
  // This runs after the switch so that it also catches text chosen there by an option or a limit:
  // a 40-digit decimal became dtAStr and now becomes dtWStr. Bytes and blobs pass unchanged, and
  // so does the fixed flag.
  if (useUnicode) {
    if (dataType == dtAStr)
      dataType = dtWStr;
    else if (dataType == dtMemo)
      dataType = dtWideMemo;
  }
}

// TEXT columns arrive under the same protocol codes as blobs, so they count as large here too.
bool IsLargeDataTypeUsed(uint8_t mysqlFieldType) {
  switch (mysqlFieldType) {
    case myct::Json:
    case myct::TinyBlob:
    case myct::MediumBlob:
    case myct::LongBlob:
    case myct::Blob:
    case myct::Geometry:
      return true;
    default:
      return false;
  }
}

bool IsLargeDataTypeUsed(const TMySQLFieldDesc& field) {
  return IsLargeDataTypeUsed(field.MySQLType);
}

bool IsLargeDataTypeUsed(const TParamDesc& param) {
  const uint16_t t = param.GetDataType();
  return t == dtBlob || t == dtMemo || t == dtWideMemo;
}

namespace {

// Stores one UTF-16 unit at unit index i of a destination that may lie at
// any byte offset (records are byte layouts).
inline void PutUnit(uint8_t* dest, int32_t i, char16_t unit) {
  std::memcpy(dest + static_cast<size_t>(i) * 2, &unit, 2);
}

}  // namespace

int32_t Utf8ToUtf16Buffer(void* dest, int32_t destSize, const void* source, int32_t sourceSize,
                          bool terminate) {
  // Below two bytes not even the zero fits, so nothing is written and the answer is 0 even with
  // terminate.
  if (!dest || destSize < 2) return 0;
  auto* out = static_cast<uint8_t*>(dest);
  // An odd last byte stays unused: 7 bytes make 3 units, which leaves room for 2 of text.
  const int32_t room = destSize / 2 - 1;  // characters; one more unit for the zero
  int32_t count = 0;
  if (source && sourceSize > 0) {
    const auto* s = static_cast<const uint8_t*>(source);
    for (int32_t i = 0; i < sourceSize;) {
      int32_t len;
      const char32_t cp = DecodeUtf8(s, sourceSize, i, len);
      if (cp >= 0x10000) {
        // A surrogate pair goes in whole or not at all.
        if (count + 2 > room) break;
        // U+1F600 leaves v = 0xF600, which splits into 0x3D and 0x200 and is stored as D83D DE00.
        const char32_t v = cp - 0x10000;
        PutUnit(out, count++, static_cast<char16_t>(0xD800 + (v >> 10)));
        PutUnit(out, count++, static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
      } else {
        if (count + 1 > room) break;
        PutUnit(out, count++, static_cast<char16_t>(cp));
      }
      i += len;
    }
  }
  // The text stops at room, one unit short of the buffer, so this write fits even when the text
  // was cut.
  PutUnit(out, count, 0);
  if (terminate) ++count;
  return count * 2;
}

}  // namespace ombrix
