// Numbers to text and back, without the C locale: integers, the general
// float text, 10-byte extended values, Currency and Booleans. Every reader
// takes its decimal separator from a format-settings record (the process's
// default one when none is given); no reader or writer looks at the global
// locale.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/NXSysUtils.h"

namespace ombrix {

// Currency: a signed 64-bit count of 1/10000 units.
using Currency = int64_t;
constexpr int64_t CurrencyScale = 10000;
// The 10-byte x87 value; on x86-64 `long double` holds it.
using Extended = long double;

// ---- integers ----------------------------------------------------------
AnsiString IntToStr(int64_t value);
AnsiString UIntToStr(uint64_t value);
// Optional blanks around, an optional sign, decimal digits (a hexadecimal
// form "$FF" or "0x1F" is also read). False for anything else or a value
// outside the type.
bool TryStrToInt(std::string_view s, int32_t& value);
bool TryStrToInt64(std::string_view s, int64_t& value);
bool TryStrToUInt64(std::string_view s, uint64_t& value);
// The same, raising EConvertError "'%s' is not a valid integer value".
int32_t StrToInt(std::string_view s);
int64_t StrToInt64(std::string_view s);
uint64_t StrToUInt64(std::string_view s);

// ---- floating point -----------------------------------------------------
// The general float text: the shortest significant digits that read back
// as the same double (at most 17: 1/3 gives 0.3333333333333333, DBL_MAX
// 1.7976931348623157E308); fixed notation for decimal exponents from -5 to
// below 15, otherwise scientific ("1.5E-7", "1E20": no "+", no leading
// exponent zeros); no trailing fraction zeros; "Nan", "+Inf", "-Inf".
AnsiString FloatToStr(double value, const TFormatSettings& fs = FormatSettings());
// The same layout, rounded to `digits` significant digits (exponents below
// `digits` in fixed notation).
AnsiString FloatToStrDigits(double value, int digits, const TFormatSettings& fs = FormatSettings());
// A single with the shortest digits that read back as the same single (at
// most 9: 0.1f gives 0.1); fixed notation for exponents from -5 to below 10.
AnsiString SingleToStr(float value, const TFormatSettings& fs = FormatSettings());
// An extended value with 15 significant digits.
AnsiString ExtendedToStr(Extended value, const TFormatSettings& fs = FormatSettings());

// Float text: optional blanks around, an optional sign, digits with at most
// one decimal separator (of `fs`), an optional exponent "E"/"e" with sign;
// also "NAN", "INF", "+INF", "-INF" in any case. A value beyond the range is
// refused; one below the smallest subnormal reads as zero.
bool TryStrToFloat(std::string_view s, double& value, const TFormatSettings& fs = FormatSettings());
bool TryStrToExtended(std::string_view s, Extended& value, const TFormatSettings& fs = FormatSettings());
// The same, raising EConvertError "'%s' is not a valid floating point value".
double StrToFloat(std::string_view s, const TFormatSettings& fs = FormatSettings());
Extended StrToExtended(std::string_view s, const TFormatSettings& fs = FormatSettings());

// Range-checked conversions of floats to integers: False for NaN, infinities
// and values outside the destination (nothing reaches a C++ cast out of
// range). Round rounds half to even, as the floating-point unit does; Trunc
// cuts toward zero.
bool TryRoundToInt64(double value, int64_t& out);
bool TryTruncToInt64(double value, int64_t& out);
bool TryTruncToUInt64(double value, uint64_t& out);
bool TryRoundToUInt64(double value, uint64_t& out);

// ---- Currency -------------------------------------------------------------
// Up to four decimals, trailing zeros dropped ("-0.25", "3").
AnsiString CurrToStr(Currency value, const TFormatSettings& fs = FormatSettings());
// Decimal text (as float text); digits beyond the fourth decimal are rounded
// half away from zero. False for unreadable text or a value outside the range.
bool TryStrToCurr(std::string_view s, Currency& value, const TFormatSettings& fs = FormatSettings());
Currency StrToCurr(std::string_view s, const TFormatSettings& fs = FormatSettings());
// The double times 10000 rounded half to even; False for NaN or out of range.
bool TryFloatToCurr(double value, Currency& out);
double CurrToFloat(Currency value);

// ---- Booleans -------------------------------------------------------------
// "True"/"False" with useBoolStrs, else "-1"/"0".
AnsiString BoolToStr(bool value, bool useBoolStrs = false);
// The words True and False in any case, or a number (non-zero is True).
bool TryStrToBool(std::string_view s, bool& value, const TFormatSettings& fs = FormatSettings());
bool StrToBool(std::string_view s);

// ---- small text helpers of the value modules (kept in their own namespace
// so that the general text functions can own the plain names) -------------------
namespace valuetext {
// Blanks and control characters (code 32 and below) removed at both ends.
std::string_view TrimView(std::string_view s);
// ASCII case-insensitive equality (letters outside ASCII compare exactly).
bool SameTextAscii(std::string_view a, std::string_view b);
}  // namespace valuetext

}  // namespace ombrix
