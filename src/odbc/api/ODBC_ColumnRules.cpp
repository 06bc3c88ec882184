/*
 * Computes what ODBC reports about a column from its SQL type code, its given size and its decimal
 * digits. Column size is the root of the calculations: display size and octet length call it for
 * the types they don't size themselves. It takes missing sizes from the virtual default methods,
 * so a derived class that overrides one default changes all the figures built on it. Nothing here
 * posts an error; an unlisted type gets its size back, an empty optional or the name UNKNOWN. The
 * methods keep no state and can be called in any order.
 */
#include "odbc/api/ODBC_ColumnRules.h"

#include "odbc/api/ODBC_Consts.h"
#include "runtime/NXCodePage.h"

namespace ombrix {

namespace {

// The capping helpers below compare against a quotient before they multiply, so a huge size is
// caught before the product is formed. With 4 bytes a character, 536870911 characters give
// 2147483644, and one more gives the cap. The byte count is a divisor there and must not be zero.
constexpr int64_t MaxInt32 = 2147483647;

// L or X: the given size when positive, else the default.
int64_t Or(int64_t l, int64_t x) { return l > 0 ? l : x; }
// D: a / b: the first when decimal digits are given, else the second.
int64_t WithDigits(int32_t d, int64_t withDigits, int64_t without) { return d > 0 ? withDigits : without; }
// Twice n, capped at the largest 32-bit length.
int64_t DoubleCapped(int64_t n) { return n > MaxInt32 / 2 ? MaxInt32 : 2 * n; }
// n characters of `bytes` bytes each, capped likewise.
int64_t CharsCapped(int64_t n, int64_t bytes) { return n > MaxInt32 / bytes ? MaxInt32 : bytes * n; }

// Decides only whether decimal digits apply. GetColumnSize lists the same four codes itself, so
// the two must be kept in step.
bool IsIntervalWithSeconds(int16_t t) {
  return t == SQL_INTERVAL_SECOND || t == SQL_INTERVAL_DAY_TO_SECOND || t == SQL_INTERVAL_HOUR_TO_SECOND ||
         t == SQL_INTERVAL_MINUTE_TO_SECOND;
}

}  // namespace

int64_t TODBCColumnRules::DefaultWLongVarCharColumnSize() const {
  // With the base default of 2147483647 this gives 1073741823, the largest count whose double
  // still fits a signed 32-bit length.
  int64_t n = DefaultLongVarCharColumnSize();
  return n >= 1073741824 ? 1073741823 : n;
}

int64_t TODBCColumnRules::GetColumnSize(int16_t t, int64_t l, int32_t d, bool isUnsigned) const {
  switch (t) {
    case SQL_CHAR: return Or(l, DefaultCharColumnSize());
    case SQL_VARCHAR: return Or(l, DefaultVarCharColumnSize());
    case SQL_LONGVARCHAR: return Or(l, DefaultLongVarCharColumnSize());
    case SQL_WCHAR: return Or(l, DefaultWCharColumnSize());
    case SQL_WVARCHAR: return Or(l, DefaultWVarCharColumnSize());
    case SQL_WLONGVARCHAR: return Or(l, DefaultWLongVarCharColumnSize());
    case SQL_BINARY: return Or(l, DefaultBinaryColumnSize());
    case SQL_VARBINARY: return Or(l, DefaultVarBinaryColumnSize());
    case SQL_LONGVARBINARY: return Or(l, DefaultLongVarBinaryColumnSize());
    case SQL_BIT: return 1;
    case SQL_TINYINT: return 3;
    case SQL_SMALLINT: return 5;
    case SQL_INTEGER: return 10;
    case SQL_BIGINT: return isUnsigned ? 20 : 19;
    case SQL_REAL: return 7;
    case SQL_FLOAT: case SQL_DOUBLE: return 15;
    case SQL_NUMERIC: case SQL_DECIMAL: return Or(l, 19);
    case SQL_DATE: case SQL_TYPE_DATE: return 10;
    // Fractional digits add a decimal point and themselves to the 8 characters of hh:mm:ss, so 3
    // digits give 12. Without digits there is no point to count. Timestamps and intervals with
    // seconds follow the same pattern: a timestamp with 6 digits gives 26.
    case SQL_TIME: case SQL_TYPE_TIME: return WithDigits(d, d + 9, 8);
    case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP: return WithDigits(d, d + 20, 19);
    case SQL_GUID: return 36;
    case SQL_INTERVAL_YEAR: case SQL_INTERVAL_MONTH: case SQL_INTERVAL_DAY: case SQL_INTERVAL_HOUR: case SQL_INTERVAL_MINUTE: return 6;
    case SQL_INTERVAL_SECOND: return WithDigits(d, d + 7, 6);
    case SQL_INTERVAL_YEAR_TO_MONTH: case SQL_INTERVAL_DAY_TO_HOUR: case SQL_INTERVAL_HOUR_TO_MINUTE: return 9;
    case SQL_INTERVAL_DAY_TO_MINUTE: return 12;
    case SQL_INTERVAL_DAY_TO_SECOND: return WithDigits(d, d + 16, 15);
    case SQL_INTERVAL_HOUR_TO_SECOND: return WithDigits(d, d + 13, 12);
    case SQL_INTERVAL_MINUTE_TO_SECOND: return WithDigits(d, d + 10, 9);
    // A size of zero or below becomes 0 here unless the rules ask for the long default, whereas
    // the default branch hands such a size back unchanged.
    case SQL_UNKNOWN_TYPE: return l > 0 ? l : (LongSizeForOtherTypes() ? DefaultLongVarCharColumnSize() : 0);
    default: return l;
  }
}

int64_t TODBCColumnRules::GetDisplaySize(int16_t t, int64_t l, int32_t d, bool isUnsigned) const {
  switch (t) {
    // Each byte is shown as two hex digits. The long default would double past 32 bits, so it
    // stays at 2147483647.
    case SQL_BINARY: return DoubleCapped(Or(l, DefaultBinaryColumnSize()));
    case SQL_VARBINARY: return DoubleCapped(Or(l, DefaultVarBinaryColumnSize()));
    case SQL_LONGVARBINARY: return DoubleCapped(Or(l, DefaultLongVarBinaryColumnSize()));
    case SQL_BIT: return 1;
    case SQL_TINYINT: return isUnsigned ? 3 : 4;
    case SQL_SMALLINT: return isUnsigned ? 5 : 6;
    case SQL_INTEGER: return isUnsigned ? 10 : 11;
    // Both signs need 20: 19 digits and a minus sign, or 20 unsigned digits.
    case SQL_BIGINT: return 20;
    case SQL_REAL: return 14;
    case SQL_FLOAT: case SQL_DOUBLE: return 24;
    // The two extra characters are for the sign and the decimal point; 21 is the default precision
    // of 19 plus these two.
    case SQL_NUMERIC: case SQL_DECIMAL: return l > 0 ? l + 2 : 21;
    // Returned as given, so the long default that GetColumnSize may apply to this type has no
    // effect on the display size.
    case SQL_UNKNOWN_TYPE: return l;
    default: return GetColumnSize(t, l, d, isUnsigned);
  }
}

std::optional<int64_t> TODBCColumnRules::GetOctetLengthValue(int16_t t, int64_t l) const {
  // Text as its default C type gives it, whatever character set the
  // server keeps it in: SQL_C_CHAR in the application's code set (up to 4
  // bytes a character in UTF-8), SQL_C_WCHAR in up to 4 bytes a character
  // (a surrogate pair of UTF-16, or one UCS-4 character).
  if (IsCharTypeCode(t)) return CharsCapped(GetColumnSize(t, l, 0, true), DefaultMaxCharBytes());
  // The digits and sign arguments are placeholders, as text and binary sizes don't depend on them.
  if (IsWideCharTypeCode(t)) return CharsCapped(GetColumnSize(t, l, 0, true), 4);
  if (IsBinaryTypeCode(t)) return GetColumnSize(t, l, 0, true);
  switch (t) {
    case SQL_TINYINT: return 1;
    case SQL_SMALLINT: return 2;
    case SQL_INTEGER: return 4;
    // Counted as the characters of its text form, not as an 8-byte integer; numeric and decimal
    // below are counted as text too.
    case SQL_BIGINT: return 20;
    case SQL_REAL: return 4;
    case SQL_FLOAT: case SQL_DOUBLE: return 8;
    case SQL_NUMERIC: case SQL_DECIMAL: return l > 0 ? l + 2 : 21;
    case SQL_DATE: case SQL_TYPE_DATE: case SQL_TIME: case SQL_TYPE_TIME: return 6;
    case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP: case SQL_GUID: return 16;
    default:
      if (IsIntervalTypeCode(t)) return 34;
      // Empty means that the type has no octet length, which callers must keep apart from a length
      // of 0.
      return std::nullopt;
  }
}

std::optional<int32_t> TODBCColumnRules::GetDecimalDigitsValue(int16_t t, int32_t d) const {
  switch (t) {
    // Integers have a scale of 0 whatever the caller passed, while types without decimal digits
    // yield an empty result.
    case SQL_TINYINT: case SQL_SMALLINT: case SQL_INTEGER: case SQL_BIGINT: return 0;
    case SQL_NUMERIC: case SQL_DECIMAL: case SQL_TIME: case SQL_TYPE_TIME: case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP: return d;
    default:
      if (IsIntervalWithSeconds(t)) return d;
      return std::nullopt;
  }
}

std::optional<int32_t> TODBCColumnRules::GetNumPrecRadixValue(int16_t t) const {
  switch (t) {
    case SQL_BIT: return 2;
    // Floating types also report 10, since GetColumnSize gives their precision in decimal digits
    // (7 and 15).
    case SQL_TINYINT: case SQL_SMALLINT: case SQL_INTEGER: case SQL_BIGINT: case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE: case SQL_NUMERIC: case SQL_DECIMAL: return 10;
    default: return std::nullopt;
  }
}

TODBCTypeFacts TODBCColumnRules::GetTypeFacts(int16_t t, uint16_t, const TFieldDesc*) const {
  // Indexed by the distance from SQL_INTERVAL_YEAR, so the order must follow the ODBC codes: day
  // to second is code 110, year is 101, and entry 9 is its name.
  static const char* const kIntervals[] = {
      "interval year", "interval month", "interval day", "interval hour", "interval minute",
      "interval second", "interval year to month", "interval day to hour",
      "interval day to minute", "interval day to second", "interval hour to minute",
      "interval hour to second", "interval minute to second"};
  TODBCTypeFacts f;
  // Set before the switch so that only the unknown type has to change it.
  f.Searchable = SQL_SEARCHABLE;
  switch (t) {
    case SQL_CHAR: f.TypeName = "char"; break;
    case SQL_VARCHAR: f.TypeName = "varchar"; break;
    case SQL_LONGVARCHAR: f.TypeName = "long varchar"; break;
    case SQL_WCHAR: f.TypeName = "wchar"; break;
    case SQL_WVARCHAR: f.TypeName = "wvarchar"; break;
    case SQL_WLONGVARCHAR: f.TypeName = "long wvarchar"; break;
    case SQL_BINARY: f.TypeName = "binary"; break;
    case SQL_VARBINARY: f.TypeName = "varbinary"; break;
    case SQL_LONGVARBINARY: f.TypeName = "long varbinary"; break;
    case SQL_BIT: f.TypeName = "bit"; break;
    case SQL_TINYINT: f.TypeName = "tinyint"; break;
    case SQL_SMALLINT: f.TypeName = "smallint"; break;
    case SQL_INTEGER: f.TypeName = "integer"; break;
    case SQL_BIGINT: f.TypeName = "bigint"; break;
    case SQL_REAL: f.TypeName = "real"; break;
    case SQL_FLOAT: f.TypeName = "float"; break;
    case SQL_DOUBLE: f.TypeName = "double"; break;
    case SQL_NUMERIC: f.TypeName = "numeric"; break;
    case SQL_DECIMAL: f.TypeName = "decimal"; break;
    case SQL_DATE: case SQL_TYPE_DATE: f.TypeName = "date"; break;
    case SQL_TIME: case SQL_TYPE_TIME: f.TypeName = "time"; break;
    case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP: f.TypeName = "timestamp"; break;
    case SQL_GUID: f.TypeName = "guid"; break;
    default:
      if (IsIntervalTypeCode(t)) {
        f.TypeName = kIntervals[t - SQL_INTERVAL_YEAR];
      } else {
        f.TypeName = "UNKNOWN";
        f.Searchable = SQL_PRED_NONE;
      }
      break;
  }
  // The range covers the ODBC 2 date, time and timestamp codes 9 to 11, which are distinct from
  // the ODBC 3 codes 91 to 93.
  if (IsCharTypeCode(t) || IsWideCharTypeCode(t) || (t >= SQL_DATE && t <= SQL_TIMESTAMP) || IsDateTimeTypeCode(t) ||
      t == SQL_GUID || IsIntervalTypeCode(t)) {
    f.LiteralPrefix = "'";
    f.LiteralSuffix = "'";
  } else if (IsBinaryTypeCode(t)) {
    // A hex literal has no closing mark, so the suffix stays empty.
    f.LiteralPrefix = "0x";
  }
  // Copied after the switch, once the name is settled.
  f.LocalTypeName = f.TypeName;
  return f;
}

// One shared instance, built on the first call; C++ makes that initialisation thread-safe, and the
// object has no data to change afterwards.
const TODBCColumnRules& BaseColumnRules() {
  static const TODBCColumnRules rules;
  return rules;
}

}  // namespace ombrix
