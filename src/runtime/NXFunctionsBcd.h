// Packed decimals (TBcd) with their text forms, arithmetic, rounding and
// comparison; GUID and hexadecimal text; raw bit conversions.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>

#include "runtime/NXConvert.h"
#include "runtime/NXSysUtils.h"

namespace ombrix {

// The packed decimal: byte 0 the precision (digits held, 0 to 64); byte 1
// the sign (bit 7), a special bit (6) and the places (bits 0-5: digits after
// the point); then up to 64 digits two per byte, the first in the high half
// of Fraction[0], unused digits 0. Value = the digits as an integer divided
// by 10^places. A trivial byte layout: declare it with {} to zero it.
#pragma pack(push, 1)
struct TBcd {
  uint8_t Precision;
  uint8_t SignSpecialPlaces;
  uint8_t Fraction[32];

  uint8_t Places() const { return SignSpecialPlaces & 0x3F; }
  bool IsNegative() const { return (SignSpecialPlaces & 0x80) != 0; }
  // Digit k (0-based): the high half of byte k/2 for even k, else the low half.
  uint8_t Digit(int k) const {
    const uint8_t b = Fraction[k >> 1];
    return (k & 1) ? (b & 0x0F) : (b >> 4);
  }
  void SetDigit(int k, uint8_t d) {
    uint8_t& b = Fraction[k >> 1];
    b = (k & 1) ? static_cast<uint8_t>((b & 0xF0) | (d & 0x0F))
                : static_cast<uint8_t>((b & 0x0F) | (d << 4));
  }
};
#pragma pack(pop)
static_assert(sizeof(TBcd) == 34, "TBcd is a 34-byte packed record");
static_assert(std::is_trivial_v<TBcd>);

constexpr int MaxFMTBcdFractionSize = 64;
// The places field has six bits: at most 63 digits after the point.
constexpr int MaxFMTBcdPlaces = 63;

// Failures of decimal arithmetic and reading.
OMBRIX_DECLARE_EXCEPTION(EBcdException, Exception);
OMBRIX_DECLARE_EXCEPTION(EBcdOverflowException, EBcdException);

// Zero with precision 8 and two places (what failed reads fall back to).
TBcd BcdZero();

// ---- measuring and rescaling -----------------------------------------------
// 10^n as a double (table up to 10^18, then repeated multiplication).
double Exponent10(unsigned n);
// Digits the value needs: integer digits from the first non-zero one plus
// the fraction digits up to the last non-zero one (1200 -> 4, 0.050 -> 2).
int GetBCDPrecision(const TBcd& bcd);
// Fraction digits up to the last non-zero one; 0 when Places > Precision.
int GetBCDScale(const TBcd& bcd);
bool IsBCDInt(const TBcd& bcd);
bool IsBCDZero(const TBcd& bcd);
// Re-expresses `in` with exactly `precision` digits of which `places` are
// fraction digits: fraction digits are cut (not rounded), missing ones added
// as zeros; surplus leading integer digits are cut. False when a non-zero
// digit was lost (the cut value is still delivered) or precision > 64 (out
// untouched).
bool NormalizeBCD(const TBcd& in, TBcd& out, int precision, int places);

// ---- text --------------------------------------------------------------------
// "-" for a negative (non-zero) value, the integer digits without leading
// zeros ("0" when there are none), the decimal separator and all the places
// (1.50 stays 1.50; 0123.40 held with precision 6 reads 123.40).
AnsiString BcdToStr(const TBcd& bcd, const TFormatSettings& fs = FormatSettings());
// Optional blanks around, an optional sign, digits with at most one decimal
// separator, an optional exponent "E"/"e" with sign. False for anything else
// and for a value whose plain form needs more than 64 digits or more than 63
// places.
bool TryStrToBcd(std::string_view s, TBcd& bcd, const TFormatSettings& fs = FormatSettings());
// Raises EBcdException "'%s' is not a valid BCD value".
TBcd StrToBcd(std::string_view s, const TFormatSettings& fs = FormatSettings());

// ---- numbers -------------------------------------------------------------------
TBcd IntegerToBcd(int64_t value);
TBcd UInt64ToBcd(uint64_t value);
// The decimal of the general float text (15 digits); False for NaN and
// infinities.
bool TryDoubleToBcd(double value, TBcd& bcd);
TBcd DoubleToBcd(double value);  // raises EBcdOverflowException for NaN/Inf
// The nearest double (magnitudes beyond the range become infinities).
double BcdToDouble(const TBcd& bcd);
Extended BcdToExtended(const TBcd& bcd);
// Truncated toward zero; False when the value is outside the type.
bool TryBcdToInt64(const TBcd& bcd, int64_t& value);
bool TryBcdToUInt64(const TBcd& bcd, uint64_t& value);
// Currency: precision 32 with 4 places, and back (rounded half away from
// zero at the fourth decimal; False/overflow error outside the range).
TBcd CurrencyToBCD(Currency value);
bool TryBCDToCurrency(const TBcd& bcd, Currency& value);
Currency BCDToCurrency(const TBcd& bcd);

// ---- arithmetic ------------------------------------------------------------------
// Sums keep the larger number of places, products the sum of both; a result
// with more than 64 digits (or 63 places) is rounded (half away from zero) in
// its fraction,
// and one with more than 64 integer digits raises EBcdOverflowException.
// Quotients carry up to 64 significant digits (63 places) without trailing
// fraction zeros;
// division by zero raises EBcdException.
int BcdCompare(const TBcd& a, const TBcd& b);
TBcd BcdAdd(const TBcd& a, const TBcd& b);
TBcd BcdSubtract(const TBcd& a, const TBcd& b);
TBcd BcdMultiply(const TBcd& a, const TBcd& b);
TBcd BcdDivide(const TBcd& a, const TBcd& b);
TBcd BcdNegate(const TBcd& a);
// Rounded half away from zero to `places` fraction digits (0..63).
TBcd BcdRound(const TBcd& a, int places);

// ---- GUIDs and hexadecimal text ---------------------------------------------------------
struct TGUID {
  uint32_t D1;
  uint16_t D2;
  uint16_t D3;
  uint8_t D4[8];
  friend bool operator==(const TGUID&, const TGUID&) = default;
};
static_assert(sizeof(TGUID) == 16, "TGUID is the 16-byte GUID record");

// Reads the 38-character braced form (digits in either case); False for any
// other text.
bool TryStrToGUID(std::string_view s, TGUID& guid);
// Braced (38 characters) or bare (36) form, upper-case digits.
AnsiString ConvertGUIDToString(const TGUID& guid, bool withBraces);

// Two lower-case digits per byte.
AnsiString BytesToHexStr(const TBytes& bytes);
// Pairs joined by the first character of the separator; an empty separator
// raises Exception "Invalid input arguments".
AnsiString BytesToHexStr(const TBytes& bytes, std::string_view separator);
// Hex text to bytes: an odd length reads the first character alone; reading
// stops at the first pair that is not hexadecimal, the rest stays 0.
TBytes HexToBytes(std::string_view s);

// ---- raw bit conversions --------------------------------------------------------
struct NXBitConverter {
  static float Int32BitsToSingle(int32_t value);
  static int32_t SingleToInt32Bits(float value);
  // The first 10 bytes as an x87 extended value (fewer bytes raise
  // Exception "Invalid input arguments").
  static Extended BytesToExtended(const TBytes& bytes);
  static Extended BytesToExtended(const uint8_t* tenBytes);
  static TBytes ExtendedToBytes(Extended value);
  static void ExtendedToBytes(Extended value, uint8_t* tenBytes);
};

// ---- variant-array status codes and cache metadata -------------------------------
constexpr int32_t SafeArrayBoundsCode = static_cast<int32_t>(0x8002000B);
constexpr int32_t SafeArrayLockedCode = static_cast<int32_t>(0x8002000D);
// Nothing for a code >= 0, otherwise SafeArrayError(code).
void SafeArrayCheck(int32_t code);
// Raises ESafeArrayBoundsError "Variant array bounds error" (0x8002000B),
// ESafeArrayLockedError "Variant array locked" (0x8002000D), or
// ESafeArrayError for any other code; each carries the code.
[[noreturn]] void SafeArrayError(int32_t code);
enum class TCacheMetadata;  // NXTypes.h
// "Hour", "Day", "Month", "True", else "False".
AnsiString CacheMetaDataToStr(TCacheMetadata value);

}  // namespace ombrix
