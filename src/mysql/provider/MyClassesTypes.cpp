#include "mysql/provider/MyClassesTypes.h"

#include <algorithm>
#include <cstring>

#include "provider/NXAccess.h"
#include "runtime/NXFunctions.h"

namespace ombrix {

void MySQLTypeToDataType(MySQLDBTypeCode dbType, int64_t length, bool tinyIntAsBoolean,
                         bool optimizedBigInt, bool binaryAsString, bool useUnicode,
                         uint16_t& dataType, bool& fixed) {
  fixed = false;
  switch (dbType) {
    case myBit:
      dataType = length <= 31 && optimizedBigInt ? dtInt32 : dtInt64;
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
  if (useUnicode) {
    if (dataType == dtAStr)
      dataType = dtWStr;
    else if (dataType == dtMemo)
      dataType = dtWideMemo;
  }
}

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

// Decodes the UTF-8 sequence at s[i] (n bytes in all): the code point and
// the bytes it takes. A broken sequence gives U+FFFD for its longest valid
// start (at least one byte), so every byte is either decoded or replaced.
char32_t DecodeUtf8(const uint8_t* s, int32_t n, int32_t i, int32_t& len) {
  const uint8_t b0 = s[i];
  len = 1;
  if (b0 < 0x80) return b0;
  int need;
  uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;       // no overlong forms
    else if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    else if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0xFFFD;
  }
  char32_t cp = b0 & (0x3F >> need);
  for (int k = 1; k <= need; ++k) {
    if (i + k >= n) {
      len = k;
      return 0xFFFD;
    }
    const uint8_t b = s[i + k];
    const uint8_t min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) {
      len = k;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  len = need + 1;
  return cp;
}

}  // namespace

int32_t Utf8ToUtf16Buffer(void* dest, int32_t destSize, const void* source, int32_t sourceSize,
                          bool terminate) {
  if (!dest || destSize < 2) return 0;
  auto* out = static_cast<uint8_t*>(dest);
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
  PutUnit(out, count, 0);
  if (terminate) ++count;
  return count * 2;
}

}  // namespace ombrix
