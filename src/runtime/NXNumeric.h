// The 19-byte exact numeric value (laid out as the ODBC numeric structure)
// and its conversions to and from decimal text, packed decimals and
// doubles.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/NXFunctionsBcd.h"
#include "runtime/NXSysUtils.h"

namespace ombrix {

#pragma pack(push, 1)
struct DB_NUMERIC {
  uint8_t precision;  // decimal digits of the value
  uint8_t scale;      // digits after the point (unsigned)
  uint8_t sign;       // 1 positive, 0 negative
  uint8_t val[16];    // magnitude, least significant byte first
};
#pragma pack(pop)
static_assert(sizeof(DB_NUMERIC) == 19, "DB_NUMERIC is a 19-byte binary format");

// "Numeric overflow".
extern const char* const SNumericOverflow;

// Decimal text with the default decimal separator; every sign byte but 1
// is negative. precision is not used.
AnsiString DBNumericToStr(const DB_NUMERIC& value);
// The packed decimal of the structure's precision and scale (the magnitude
// modulo 10^precision). A precision above 64 or a scale above 63 does not
// fit a TBcd and raises Exception.
TBcd DBNumericToBCD(const DB_NUMERIC& value);
double DBNumericToDouble(const DB_NUMERIC& value);
// Raises "Numeric overflow" when the digits form an integer of 2^128 or
// more.
DB_NUMERIC BCDToDBNumeric(const TBcd& value);
// Decimal text of the plain form [-]digits[.digits] (no blanks, no exponent,
// at most 64 digits of which at most 63 after the point) straight into the
// structure of `precision` digits with `scale` of them after the point: the
// value BCDToDBNumeric gives for StrToBcd's packed decimal normalised by
// NormalizeBCD to that precision and scale (digits beyond either end are
// dropped). False, with `out` untouched, when the text is not of that form
// or the precision is above 38 or the scale out of 0..precision: the caller
// then takes that general path.
bool TryPlainDecimalToDBNumeric(std::string_view text, int precision, int scale, DB_NUMERIC& out);
// 10 to the powers 0 to 19: every power of ten that 64 bits hold.
extern const uint64_t kPow10U64[20];
// The double nearest to the value, exactly as parsing DBNumericToStr's text
// gives it, when that needs no parse: a magnitude below 2^53 and a scale of
// at most 22 (both operands of the one division are then exact doubles, and
// the division rounds once). False otherwise, with `out` untouched.
bool TryDBNumericToDoubleExact(const DB_NUMERIC& value, double& out);
// Through text with `scale` decimals (general form when precision and
// scale are both 0) and a TBcd; NaN and infinities raise.
DB_NUMERIC DoubleToDBNumeric(double value, int32_t precision, int32_t scale);

}  // namespace ombrix
