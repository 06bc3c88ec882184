// The 19-byte exact numeric value (laid out as the ODBC numeric structure)
// and its conversions to and from decimal text, packed decimals and
// doubles.
#pragma once

#include <cstdint>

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
// Through text with `scale` decimals (general form when precision and
// scale are both 0) and a TBcd; NaN and infinities raise.
DB_NUMERIC DoubleToDBNumeric(double value, int32_t precision, int32_t scale);

}  // namespace ombrix
