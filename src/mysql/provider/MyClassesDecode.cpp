// Decoding of MySQL column values into record buffers: the dispatcher, the
// text-protocol decoders and the binary-protocol decoders of integers,
// floats and temporal values.
#include "mysql/provider/MyClassesDecode.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "runtime/NXConvert.h"
#include "runtime/NXDateTime.h"
#include "runtime/NXFunctions.h"
#include "runtime/NXFunctionsBcd.h"
#include "runtime/NXNumeric.h"
#include "runtime/NXTimeStamp.h"
#include "runtime/NXUnaligned.h"

namespace ombrix {

namespace {

[[noreturn]] void Check(int line) { AssertionFailed("MyClasses", line); }

// The general failure of a value that cannot be read.
[[noreturn]] void DecodeError(const char* fmt, std::initializer_list<TVarRec> args) {
  throw Exception(Format(fmt, args));
}

class TMySQLFieldDescClass : public TFieldDescClass {
public:
  std::unique_ptr<TFieldDesc> Create(TRecordSetClass recordSetClass) const override {
    return std::make_unique<TMySQLFieldDesc>(recordSetClass);
  }
};

// Digit readers over a value of len bytes: positions outside the value read
// as 0, so a short or malformed value never makes a reader leave its bytes.
struct TDigits {
  const uint8_t* V;
  int32_t L;
  int D(int32_t p) const { return (p >= 0 && p < L) ? static_cast<int>(V[p]) - '0' : 0; }
  int Two(int32_t p) const { return 10 * D(p) + D(p + 1); }
  int Four(int32_t p) const { return 1000 * D(p) + 100 * D(p + 1) + 10 * D(p + 2) + D(p + 3); }
  // c digits from p scaled to microseconds (digits beyond the value count
  // as zeros; at most six are read).
  int Micro(int32_t p, int c) const {
    if (c < 1) return 0;
    c = std::min(c, 6);
    int r = 0;
    for (int i = 0; i < c; ++i) r = r * 10 + D(p + i);
    for (int i = c; i < 6; ++i) r *= 10;
    return r;
  }
};

int TwoDigitYear(int y) { return y < 70 ? 2000 + y : 1900 + y; }

struct TParts {
  int Year = 0, Month = 1, Day = 1, Hour = 0, Minute = 0, Second = 0, Micro = 0;
};

// The compact and separated layouts of date-time text by length; False for
// a length that has no layout.
bool ParseLayout(const TDigits& d, int32_t layout, int scale, TParts& p) {
  switch (layout) {
    case 2: p.Year = TwoDigitYear(d.Two(0)); break;
    case 4: p.Year = TwoDigitYear(d.Two(0)); p.Month = d.Two(2); break;
    case 6: p.Year = TwoDigitYear(d.Two(0)); p.Month = d.Two(2); p.Day = d.Two(4); break;
    case 8: p.Year = d.Four(0); p.Month = d.Two(4); p.Day = d.Two(6); break;
    case 10:
      p.Year = TwoDigitYear(d.Two(0)); p.Month = d.Two(2); p.Day = d.Two(4);
      p.Hour = d.Two(6); p.Minute = d.Two(8);
      break;
    case 12:
      p.Year = TwoDigitYear(d.Two(0)); p.Month = d.Two(2); p.Day = d.Two(4);
      p.Hour = d.Two(6); p.Minute = d.Two(8); p.Second = d.Two(10);
      break;
    case 14:
      p.Year = d.Four(0); p.Month = d.Two(4); p.Day = d.Two(6);
      p.Hour = d.Two(8); p.Minute = d.Two(10); p.Second = d.Two(12);
      break;
    default:
      if (layout != 19 && (layout < 21 || layout > 26)) return false;
      p.Year = d.Four(0); p.Month = d.Two(5); p.Day = d.Two(8);
      p.Hour = d.Two(11); p.Minute = d.Two(14); p.Second = d.Two(17);
      if (layout >= 21) p.Micro = d.Micro(20, std::min(scale, layout - 20));
      break;
  }
  return true;
}

// The TIME text: [-]h...h:mm:ss[.f...]; hours, minutes, seconds and
// microseconds, and the sign.
void ParseTimeText(const TMySQLFieldDesc& field, const uint8_t* v, int32_t len, int scale, bool& neg,
                   int64_t& hours, int& minutes, int& seconds, int& micro) {
  TDigits d{v, len};
  int32_t p = 0;
  neg = len > 0 && v[0] == '-';
  if (neg) p = 1;
  hours = 0;
  while (p < len && v[p] != ':') {
    if (hours > 999 || v[p] < '0' || v[p] > '9') DecodeError(SWrongTimeFormat, {field.Name});
    hours = hours * 10 + (static_cast<int>(v[p]) - '0');
    ++p;
  }
  // p is at the ":" before the minutes.
  minutes = d.Two(p + 1);
  seconds = d.Two(p + 4);
  micro = 0;
  if (len >= (neg ? 10 : 9) && p + 6 < len && v[p + 6] == '.') micro = d.Micro(p + 7, scale);
}

uint16_t U16(const uint8_t* v) { return LoadLE<uint16_t>(v); }
uint32_t U32(const uint8_t* v) { return LoadLE<uint32_t>(v); }

[[gnu::always_inline]] inline int FieldIntSize(uint16_t dataType) {
  switch (dataType) {
    case dtInt8:
    case dtUInt8: return 1;
    case dtInt16:
    case dtUInt16:
    case dtBool: return 2;
    case dtInt32:
    case dtUInt32: return 4;
    case dtInt64:
    case dtUInt64: return 8;
    default: Check(__LINE__);
  }
}

[[gnu::always_inline]] inline void StoreInt(uint16_t dataType, uint64_t bits, void* dest) {
  switch (FieldIntSize(dataType)) {
    case 1: PutUnaligned<uint8_t>(dest, static_cast<uint8_t>(bits)); break;
    case 2: PutUnaligned<uint16_t>(dest, static_cast<uint16_t>(bits)); break;
    case 4: PutUnaligned<uint32_t>(dest, static_cast<uint32_t>(bits)); break;
    default: PutUnaligned<uint64_t>(dest, bits); break;
  }
}

const TFormatSettings& DotSettings() {
  static const TFormatSettings fs = [] {
    TFormatSettings s;
    s.DecimalSeparator = '.';
    s.ThousandSeparator = ',';
    return s;
  }();
  return fs;
}

std::string_view AsText(const uint8_t* v, int32_t len) {
  return std::string_view(reinterpret_cast<const char*>(v), len > 0 ? static_cast<size_t>(len) : 0);
}

// The precision and scale a decimal field's values take.
void DecimalLayout(const TMySQLFieldDesc& field, int& precision, int& scale) {
  precision = field.Length > 0 ? std::min<int>(field.Length, MaxFMTBcdFractionSize) : MaxFMTBcdFractionSize;
  scale = std::min<int>(field.Scale, MaxFMTBcdPlaces);
  if (scale > precision) scale = precision;
}

// The decimal text as a packed decimal of the field's precision and scale.
TBcd TextToNormalizedBcd(const TMySQLFieldDesc& field, const uint8_t* v, int32_t len) {
  const TBcd bcd = StrToBcd(AsText(v, len), DotSettings());
  int precision, scale;
  DecimalLayout(field, precision, scale);
  TBcd out{};
  NormalizeBCD(bcd, out, precision, scale);
  return out;
}

// The decimal text as the numeric structure of the field's precision and
// scale: plain server text straight, anything else through the packed
// decimal.
DB_NUMERIC TextToDBNumeric(const TMySQLFieldDesc& field, const uint8_t* v, int32_t len) {
  int precision, scale;
  DecimalLayout(field, precision, scale);
  DB_NUMERIC num;
  if (TryPlainDecimalToDBNumeric(AsText(v, len), precision, scale, num)) return num;
  return BCDToDBNumeric(TextToNormalizedBcd(field, v, len));
}

// ---- plain server texts ----
__extension__ typedef unsigned __int128 TMagnitude;
// The texts a number or time stamp converted back to text gives: where the
// server sent exactly that, the text can stand for the converted value.

// The value of count ASCII digits at v, modulo 2^64 (as m = m * 10 + d
// digit by digit gives it), eight, four and two at a time where they are there
// (little-endian loads of the value's own bytes); false when one of them is
// not a digit.
[[gnu::always_inline]] inline bool DigitsValue(const uint8_t* v, int32_t count, uint64_t& value) {
  uint64_t m = 0;
  for (; count >= 8; v += 8, count -= 8) {
    uint64_t x = LoadLE<uint64_t>(v);
    // A byte above '9' sets its top bit in the sum, one below '0' (the
    // lowest such byte, with nothing borrowed from it) in the difference.
    if (((x + 0x4646464646464646u) | (x - 0x3030303030303030u)) & 0x8080808080808080u) return false;
    x -= 0x3030303030303030u;
    x = x * 10 + (x >> 8);  // two digits in each 16-bit lane
    x = (((x & 0x000000FF000000FFu) * (100 + (uint64_t{1000000} << 32))) +
         (((x >> 16) & 0x000000FF000000FFu) * (1 + (uint64_t{10000} << 32)))) >>
        32;
    m = m * 100000000u + x;
  }
  if (count >= 4) {
    uint32_t x = LoadLE<uint32_t>(v);
    if (((x + 0x46464646u) | (x - 0x30303030u)) & 0x80808080u) return false;
    x -= 0x30303030u;
    x = x * 10 + (x >> 8);
    m = m * 10000u + (x & 0xFF) * 100 + ((x >> 16) & 0xFF);
    v += 4;
    count -= 4;
  }
  if (count >= 2) {
    const uint32_t x = LoadLE<uint16_t>(v);
    if (((x + 0x4646u) | (x - 0x3030u)) & 0x8080u) return false;
    m = m * 100u + (x & 0x0F) * 10 + ((x >> 8) & 0x0F);
    v += 2;
    count -= 2;
  }
  for (; count > 0; ++v, --count) {
    const unsigned d = static_cast<unsigned>(*v) - '0';
    if (d > 9) return false;
    m = m * 10 + d;
  }
  value = m;
  return true;
}

// The number of decimal digits of m (0 for 0).
int DecimalDigitCount(uint64_t m) {
  if (m == 0) return 0;
  // floor(log10(2) * bit length) is the count or one below it.
  const int guess = ((64 - std::countl_zero(m)) * 1233) >> 12;
  return guess + (guess < 20 && m >= kPow10U64[guess] ? 1 : 0);
}

// The plain decimal form of an integer: an optional "-", then "0" or up to
// 19 digits without a leading zero, never "-0"; its sign and magnitude.
[[gnu::always_inline]] inline bool PlainIntegerText(const uint8_t* v, int32_t len, bool& neg, uint64_t& magnitude) {
  neg = len > 0 && v[0] == '-';
  const int32_t p = neg ? 1 : 0;
  const int32_t digits = len - p;
  if (digits < 1 || digits > 19 || (v[p] == '0' && (digits > 1 || neg))) return false;
  return DigitsValue(v + p, digits, magnitude);
}

// A plain integer text whose value lies in the range of the field's integer
// type, stored as TextToInt stores it; False (nothing stored) otherwise.
[[gnu::always_inline]] inline bool PlainTextToInt(uint16_t dataType, const uint8_t* v, int32_t len, void* dest) {
  bool neg;
  uint64_t m;
  if (!PlainIntegerText(v, len, neg, m)) return false;
  constexpr uint64_t kTop = uint64_t{1} << 63;
  uint64_t limit;
  switch (dataType) {
    case dtInt8: limit = neg ? 128 : 127; break;
    case dtInt16: limit = neg ? 32768 : 32767; break;
    case dtInt32: limit = neg ? 2147483648u : 2147483647u; break;
    case dtInt64: limit = neg ? kTop : kTop - 1; break;
    case dtUInt8: limit = 255; break;
    case dtUInt16: limit = 65535; break;
    case dtUInt32: limit = 4294967295u; break;
    case dtUInt64: limit = UINT64_MAX; break;
    default: return false;
  }
  const bool isSigned = dataType == dtInt8 || dataType == dtInt16 || dataType == dtInt32 || dataType == dtInt64;
  if (m > limit || (neg && !isSigned)) return false;
  StoreInt(dataType, neg ? uint64_t{0} - m : m, dest);
  return true;
}

// The plain layout of a double's 15-significant-digit general form: an
// optional "-", "0" or up to 15 integer digits without a leading zero, then
// optionally "." and fraction digits ending in a non-zero digit, at most 15
// digits from the first significant one, the first significant digit at
// most 5 places after the point; never "-0" and never an exponent. Such a
// text is a value s with at most 15 significant digits whose decimal
// exponent lies in [-5, 14]; s is exactly the integer of its digits divided
// by a power of ten not above 1e19, both exact doubles, so one division
// gives the double nearest to s (what a correctly rounded reading of the
// text gives). When that is a record's value x, |x - s| is at most half an
// ulp, below half a unit of the 15th digit of s, so rounding x to 15 digits
// gives the digits of s again, in the same plain layout.
bool PlainFloatText(const uint8_t* v, int32_t len, double& value) {
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                      1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19};
  const bool neg = len > 0 && v[0] == '-';
  int32_t p = neg ? 1 : 0;
  const int32_t intStart = p;
  uint64_t m = 0;
  for (; p < len && p - intStart <= 15; ++p) {
    const unsigned d = static_cast<unsigned>(v[p]) - '0';
    if (d > 9) break;
    m = m * 10 + d;
  }
  const int32_t intLen = p - intStart;
  if (intLen < 1 || intLen > 15 || (v[intStart] == '0' && intLen > 1)) return false;
  int32_t fracLen = 0, significant = m == 0 ? 0 : intLen;
  if (p < len) {
    if (v[p] != '.' || len - p - 1 < 1 || len - p - 1 > 19 || v[len - 1] == '0') return false;
    for (++p; p < len; ++p) {
      const unsigned d = static_cast<unsigned>(v[p]) - '0';
      if (d > 9) return false;
      m = m * 10 + d;
      ++fracLen;
      if (m != 0) ++significant;
      // The first significant digit of a value below 1 stands at most
      // 5 places after the point.
      else if (fracLen >= 5) return false;
    }
  }
  if (significant > 15 || (m == 0 && neg)) return false;
  const double magnitude = fracLen > 0 ? static_cast<double>(m) / kPow10[fracLen] : static_cast<double>(m);
  value = neg ? -magnitude : magnitude;
  return true;
}

// The digits of a decimal's plain text with the given scale: an optional
// "-", "0" or at most maxWhole integer digits without a leading zero, then
// "." and exactly scale digits (neither for scale 0); their magnitude
// (modulo 2^128) and sign. False for any other text.
[[gnu::always_inline]] inline bool PlainDecimalDigits(const uint8_t* v, int32_t len, int32_t scale, int32_t maxWhole, TMagnitude& m, bool& neg) {
  neg = len > 0 && v[0] == '-';
  const int32_t p = neg ? 1 : 0;
  const int32_t whole = len - p - (scale > 0 ? scale + 1 : 0);
  if (whole < 1 || whole > maxWhole || (scale > 0 && v[p + whole] != '.') || (v[p] == '0' && whole > 1))
    return false;
  if (whole + scale <= 19) {
    // Below 10^19: the whole digits and the fraction digits in 64 bits.
    uint64_t w, f = 0;
    if (!DigitsValue(v + p, whole, w) || (scale > 0 && !DigitsValue(v + p + whole + 1, scale, f))) return false;
    m = static_cast<TMagnitude>(w * kPow10U64[scale] + f);
    return true;
  }
  // Digits gather in 64 bits, 19 at a time, before they join the magnitude.
  m = 0;
  uint64_t chunk = 0;
  int inChunk = 0;
  for (int32_t k = p; k < len; ++k) {
    if (k == p + whole) continue;
    const unsigned d = static_cast<unsigned>(v[k]) - '0';
    if (d > 9) return false;
    chunk = chunk * 10 + d;
    if (++inChunk == 19) {
      m = m * kPow10U64[19] + chunk;
      chunk = 0;
      inChunk = 0;
    }
  }
  m = m * kPow10U64[inChunk] + chunk;
  return true;
}

// A decimal's plain text for the field's precision and scale: an optional
// "-", "0" or integer digits without a leading zero (at most precision -
// scale of them), then "." and exactly scale digits (none and no "." for
// scale 0), never a negative zero: stored as TryPlainDecimalToDBNumeric
// stores it (all its digits kept), and the text IsPlainDecimalText accepts
// for that value. False (nothing stored) for any other text.
[[gnu::always_inline]] inline bool PlainTextToDBNumeric(const TMySQLFieldDesc& field, const uint8_t* v, int32_t len, void* dest) {
  int precision, scale;
  DecimalLayout(field, precision, scale);
  if (precision < 0 || precision > 38 || scale < 0 || scale > precision) return false;
  TMagnitude m;
  bool neg;
  if (!PlainDecimalDigits(v, len, scale, precision - scale, m, neg) || (neg && m == 0)) return false;
  DB_NUMERIC r{};
  r.precision = static_cast<uint8_t>(precision);
  r.scale = static_cast<uint8_t>(scale);
  r.sign = neg ? 0 : 1;
  StoreLE<uint64_t>(r.val, static_cast<uint64_t>(m));
  StoreLE<uint64_t>(r.val + 8, static_cast<uint64_t>(m >> 64));
  std::memcpy(dest, &r, sizeof r);
  return true;
}

// The fixed-width layout "yyyy-mm-dd hh:mm:ss" with exactly scale (0..6)
// fraction digits; its parts (year, month, day, hour, minute, second, and
// the fraction in nanoseconds).
[[gnu::always_inline]] inline bool PlainTimeStampParts(int32_t scale, const uint8_t* v, int32_t len, uint32_t (&parts)[7]) {
  if (scale < 0 || scale > 6 || len != 19 + (scale > 0 ? scale + 1 : 0)) return false;
  if (scale > 0 && v[19] != '.') return false;
  // "yyyy-mm-", "dd hh:mm" and "m:ss" (bytes 15 to 18) as little-endian
  // words: the separators compared in place, the digit bytes checked and
  // read together (a separator's byte stands in as '0' for the check).
  const uint64_t a = LoadLE<uint64_t>(v), b = LoadLE<uint64_t>(v + 8);
  const uint32_t c = LoadLE<uint32_t>(v + 15);
  constexpr uint64_t kDigitsA = 0x00FFFF00FFFFFFFFu, kDigitsB = 0xFFFF00FFFF00FFFFu;
  constexpr uint32_t kDigitsC = 0xFFFF0000u;
  if ((a & ~kDigitsA) != 0x2D00002D00000000u || (b & ~kDigitsB) != 0x00003A0000200000u ||
      (c & 0x0000FF00u) != 0x00003A00u)
    return false;
  const uint64_t ta = (a & kDigitsA) | (0x3030303030303030u & ~kDigitsA);
  const uint64_t tb = (b & kDigitsB) | (0x3030303030303030u & ~kDigitsB);
  const uint32_t tc = (c & kDigitsC) | (0x30303030u & ~kDigitsC);
  unsigned bad = ((ta + 0x4646464646464646u) | (ta - 0x3030303030303030u) | (tb + 0x4646464646464646u) |
                  (tb - 0x3030303030303030u)) &
                         0x8080808080808080u
                     ? 1u
                     : 0u;
  bad |= ((tc + 0x46464646u) | (tc - 0x30303030u)) & 0x80808080u ? 1u : 0u;
  // Each byte i of a pair word: 10 * digit i + digit i + 1.
  uint64_t pa = ta - 0x3030303030303030u, pb = tb - 0x3030303030303030u;
  uint32_t pc = tc - 0x30303030u;
  pa = pa * 10 + (pa >> 8);
  pb = pb * 10 + (pb >> 8);
  pc = pc * 10 + (pc >> 8);
  parts[0] = 100 * static_cast<uint32_t>(pa & 0xFF) + static_cast<uint32_t>((pa >> 16) & 0xFF);
  parts[1] = static_cast<uint32_t>((pa >> 40) & 0xFF);
  parts[2] = static_cast<uint32_t>(pb & 0xFF);
  parts[3] = static_cast<uint32_t>((pb >> 24) & 0xFF);
  parts[4] = static_cast<uint32_t>((pb >> 48) & 0xFF);
  parts[5] = (pc >> 16) & 0xFF;
  uint32_t fraction = 0;
  for (int32_t k = 0; k < scale; ++k) {
    const unsigned d = static_cast<unsigned>(v[20 + k]) - '0';
    bad |= d > 9 ? 1u : 0u;
    fraction = fraction * 10 + d;
  }
  static constexpr uint32_t kScaleToNano[7] = {1000000000u, 100000000u, 10000000u, 1000000u,
                                               100000u,     10000u,     1000u};
  parts[6] = scale > 0 ? fraction * kScaleToNano[scale] : 0;
  return bad == 0;
}

// The order of m / 10^k against n * 2^f (k <= 19, n < 2^55): m * 2^-f
// against n * 10^k, both integers, compared exactly. -1, 0 or 1.
int CompareDecimalWithDyadic(uint64_t m, int k, uint64_t n, int f) {
  using U = unsigned __int128;
  U left = m, right = static_cast<U>(n) * kPow10U64[k];  // below 2^119
  // A side that would pass 128 bits is the larger one (near the values
  // read here, m / 10^k within a few units in the last place of n * 2^f,
  // both stay below 2^117).
  if (f < 0) {
    const int s = -f;
    if (s >= 128 || (s > 64 && (left >> (128 - s)) != 0)) return 1;
    left <<= s;
  } else if (f > 0) {
    if (f >= 128 || (right >> (128 - f)) != 0) return -1;
    right <<= f;
  }
  return left < right ? -1 : left > right ? 1 : 0;
}

// A positive finite double as n * 2^f with n an integer below 2^53.
void DyadicOf(double d, uint64_t& n, int& f) {
  const auto bits = std::bit_cast<uint64_t>(d);
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
  n = bits & ((uint64_t{1} << 52) - 1);
  if (exponent == 0) {
    f = -1074;
  } else {
    n |= uint64_t{1} << 52;
    f = exponent - 1075;
  }
}

// A decimal text without exponent, of at most 19 significant digits and at
// most 19 digits after the point ("-" allowed, "+" not; at least one digit
// before the point, and after it when there is one), read as the double
// nearest to its value, ties to even: what a correctly rounded reading
// (std::from_chars) gives. Digits below 2^53 over a power of ten take one
// rounding of two exact doubles; otherwise the first guess, within a unit
// in the last place or two, moves to the neighbour on the value's side of
// each midpoint, compared exactly. False for any other text. Plain (when
// asked for) tells whether the text is in the plain layout PlainFloatText
// accepts, whose value it then reads alike.
[[gnu::always_inline]] inline bool ShortDecimalTextToDouble(const uint8_t* v, int32_t len, double& value, bool* plain = nullptr) {
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                      1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19};
  const bool neg = len > 0 && v[0] == '-';
  int32_t p = neg ? 1 : 0;
  uint64_t m = 0;
  int significant = 0, k = 0, fractionZeros = 0;
  const int32_t intStart = p;
  // The integer digits' run, their value (modulo 2^64) gathered on the way.
  int32_t q = p;
  if (len - p >= 8) {
    // The first byte that is no digit among the next eight (the lowest
    // marked one: nothing is carried or borrowed below it).
    const uint64_t x = LoadLE<uint64_t>(v + p);
    if (const uint64_t marks = ((x + 0x4646464646464646u) | (x - 0x3030303030303030u)) & 0x8080808080808080u) {
      q = p + static_cast<int32_t>(std::countr_zero(marks) >> 3);
      DigitsValue(v + p, q - p, m);
    }
  }
  if (q == p) {
    for (; q < len; ++q) {
      const unsigned d = static_cast<unsigned>(v[q]) - '0';
      if (d > 9) break;
      m = m * 10 + d;
    }
  }
  int32_t intLen = q - intStart;
  if (const int32_t fraction = q < len ? len - q - 1 : 0;
      intLen > 0 && intLen + fraction <= 19 && (q == len || (v[q] == '.' && fraction > 0))) {
    // At most 19 digits in all: the digit steps below in one go. Every
    // digit from the first non-zero one counts as significant; with an
    // integer part of zero, the fraction's zeros before it are its leading
    // zeros.
    uint64_t f = 0;
    if (fraction > 0 && !DigitsValue(v + q + 1, fraction, f)) return false;
    const uint64_t whole = m;
    k = fraction;
    m = whole * kPow10U64[k] + f;
    significant = DecimalDigitCount(m);
    if (whole == 0) fractionZeros = k - DecimalDigitCount(f);
  } else {
    m = 0;
    for (; p < len; ++p) {
      const unsigned d = static_cast<unsigned>(v[p]) - '0';
      if (d > 9) break;
      m = m * 10 + d;
      if (m != 0 && ++significant > 19) return false;
    }
    intLen = p - intStart;
    if (intLen == 0) return false;
    if (p < len) {
      if (v[p] != '.' || p + 1 == len) return false;
      for (++p; p < len; ++p) {
        const unsigned d = static_cast<unsigned>(v[p]) - '0';
        if (d > 9 || ++k > 19) return false;
        m = m * 10 + d;
        if (m != 0) {
          if (++significant > 19) return false;
        } else {
          ++fractionZeros;
        }
      }
    }
  }
  if (plain) {
    // PlainFloatText's layout: no leading zero, at most 15 integer and 15
    // significant digits, no trailing zero after the point, the first
    // significant digit at most 5 places after it, never "-0".
    *plain = intLen <= 15 && (v[intStart] != '0' || intLen == 1) && (k == 0 || v[len - 1] != '0') &&
             significant <= 15 && fractionZeros < 5 && !(m == 0 && neg) && !(m == 0 && k > 0);
  }
  double x = 0;
  if (m != 0) {
    x = static_cast<double>(m) / kPow10[k];
    if (m > (uint64_t{1} << 53)) {
      // At most a few steps: the guess is off by two roundings at most.
      // x = n * 2^f (n of 53 bits); its neighbours differ by one in the
      // bits of the double; the midpoints towards them are (2n - 1) *
      // 2^(f - 1), or (4n - 1) * 2^(f - 2) below the lowest n of a binade,
      // and (2n + 1) * 2^(f - 1).
      for (int step = 0; step < 8; ++step) {
        const auto bits = std::bit_cast<uint64_t>(x);
        uint64_t n;
        int f;
        DyadicOf(x, n, f);
        const bool odd = (n & 1) != 0;
        const int low = n == (uint64_t{1} << 52) ? CompareDecimalWithDyadic(m, k, 4 * n - 1, f - 2)
                                                  : CompareDecimalWithDyadic(m, k, 2 * n - 1, f - 1);
        if (low < 0 || (low == 0 && odd)) {
          x = std::bit_cast<double>(bits - 1);
          continue;
        }
        const int high = CompareDecimalWithDyadic(m, k, 2 * n + 1, f - 1);
        if (high > 0 || (high == 0 && odd)) {
          x = std::bit_cast<double>(bits + 1);
          continue;
        }
        break;
      }
    }
  }
  value = neg ? -x : x;
  return true;
}

}  // namespace

// ---- the field descriptor ----

TMySQLFieldDesc::TMySQLFieldDesc(TRecordSetClass recordSetClass) : TNXFieldDesc(recordSetClass) {}

const TFieldDescClass& TMySQLFieldDesc::MyClass() {
  static const TMySQLFieldDescClass cls;
  return cls;
}

void TMySQLFieldDesc::Assign(const TFieldDesc& source) {
  TNXFieldDesc::Assign(source);
  if (const auto* s = dynamic_cast<const TMySQLFieldDesc*>(&source)) {
    MySQLType = s->MySQLType;
    IsUnsigned = s->IsUnsigned;
    IsPrimaryKey = s->IsPrimaryKey;
    IsBinary = s->IsBinary;
    AutoUpdateTimestamp = s->AutoUpdateTimestamp;
    IsZeroFill = s->IsZeroFill;
    CharLength = s->CharLength;
    SessionText = s->SessionText;
    ForeignText = s->ForeignText;
  }
}

// ---- numbers ----

void TMyValueDecoder::TextToInt(uint16_t dataType, const uint8_t* v, int32_t len, void* dest) {
  int32_t p = 0;
  const bool neg = len > 0 && v[0] == '-';
  if (neg) p = 1;
  const int size = FieldIntSize(dataType);
  if (size == 8 || dataType == dtUInt32) {
    uint64_t x = 0;
    for (; p < len; ++p) x = x * 10 + static_cast<uint64_t>(static_cast<int>(v[p]) - '0');
    if (neg) x = static_cast<uint64_t>(0) - x;
    StoreInt(dataType, x, dest);
    return;
  }
  // Negative values accumulate by subtraction so that the smallest fits.
  uint32_t x = 0;
  for (; p < len; ++p) {
    const uint32_t digit = static_cast<uint32_t>(static_cast<int>(v[p]) - '0');
    x = neg ? x * 10 - digit : x * 10 + digit;
  }
  if (dataType == dtBool)
    PutUnaligned<uint16_t>(dest, static_cast<uint16_t>(x & 0xFF));
  else
    StoreInt(dataType, x, dest);
}

void TMyValueDecoder::BinaryToInt(uint16_t dataType, const uint8_t* v, int32_t len, void* dest) {
  uint64_t raw = 0;
  for (int32_t i = 0; i < len && i < 8; ++i) raw |= static_cast<uint64_t>(v[i]) << (8 * i);
  int64_t sx;
  switch (len) {
    case 1: sx = static_cast<int8_t>(raw); break;
    case 2: sx = static_cast<int16_t>(raw); break;
    case 4: sx = static_cast<int32_t>(raw); break;
    case 8: sx = static_cast<int64_t>(raw); break;
    default: Check(__LINE__);
  }
  switch (dataType) {
    case dtInt8:
    case dtInt16:
    case dtInt32:
    case dtInt64: StoreInt(dataType, static_cast<uint64_t>(sx), dest); break;
    case dtUInt8:
    case dtUInt16:
    case dtUInt32: StoreInt(dataType, raw & 0xFFFFFFFFu, dest); break;
    case dtUInt64: StoreInt(dataType, raw, dest); break;
    case dtBool: PutUnaligned<uint16_t>(dest, static_cast<uint16_t>(sx & 0xFF)); break;
    default: Check(__LINE__);
  }
}

void TMyValueDecoder::BitToInt(uint16_t dataType, const uint8_t* v, int32_t len, void* dest) {
  if (dataType == dtBool) {
    PutUnaligned<uint16_t>(dest, static_cast<uint16_t>(len > 0 && v[len - 1] != 0 ? 1 : 0));
    return;
  }
  uint64_t x = 0;
  for (int32_t i = 0; i < len; ++i) x = (x << 8) | v[i];
  StoreInt(dataType, x, dest);
}

double TMyValueDecoder::TextToDouble(const uint8_t* v, int32_t len) {
  // The common texts (no exponent, up to 19 digits) without the general
  // reader.
  if (double quick; ShortDecimalTextToDouble(v, len, quick)) return quick;
  const std::string_view text = AsText(v, len);
  size_t p = 0;
  bool neg = false;
  if (p < text.size() && (text[p] == '-' || text[p] == '+')) {
    neg = text[p] == '-';
    ++p;
  }
  const size_t start = p;
  // The syntax is checked here, so that each fault has its own message;
  // the value is then read correctly rounded from all its digits.
  bool point = false, anyDigit = false, nonZero = false;
  int64_t intDigits = 0, leadingFracZeros = 0, exponent = 0;
  for (; p < text.size(); ++p) {
    const char c = text[p];
    if (c >= '0' && c <= '9') {
      anyDigit = true;
      if (c != '0') nonZero = true;
      if (nonZero && !point) ++intDigits;
      if (!nonZero && point) ++leadingFracZeros;
    } else if (c == '.' && !point) {
      point = true;
    } else if (c == 'e' || c == 'E') {
      // The exponent: an optional sign and digits; every character checked.
      const std::string_view e = text.substr(p + 1);
      size_t i = 0;
      bool eneg = false;
      if (i < e.size() && (e[i] == '-' || e[i] == '+')) {
        eneg = e[i] == '-';
        ++i;
      }
      if (i >= e.size()) DecodeError(SInvalidInteger, {AnsiString(e)});
      for (; i < e.size(); ++i) {
        if (e[i] < '0' || e[i] > '9') DecodeError(SInvalidInteger, {AnsiString(e)});
        if (exponent < 100000) exponent = exponent * 10 + (e[i] - '0');
      }
      if (eneg) exponent = -exponent;
      break;
    } else {
      throw EConvertError(Format(SInvalidFloat, {AnsiString(text)}));
    }
  }
  double r = 0;
  if (anyDigit && nonZero) {
    const char* end = text.data() + text.size();
    const std::from_chars_result got = std::from_chars(text.data() + start, end, r, std::chars_format::general);
    if (got.ec == std::errc::result_out_of_range) {
      // Beyond the double range: infinity above it, zero below it.
      const int64_t magnitude = intDigits > 0 ? exponent + intDigits : exponent - leadingFracZeros;
      r = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (got.ec != std::errc() || got.ptr != end) {
      throw EConvertError(Format(SInvalidFloat, {AnsiString(text)}));
    }
  }
  return neg ? -r : r;
}

// ---- temporal values ----

bool TMyValueDecoder::TextToDateTime(const TMySQLFieldDesc& field, const uint8_t* v, int32_t len,
                                     double& value) {
  TDigits d{v, len};
  value = 0;
  switch (field.MySQLType) {
    case myct::Timestamp:
    case myct::DateTime: {
      TParts p;
      if (!ParseLayout(d, len, field.Scale, p)) DecodeError(SInvalidTimestampLength, {field.Length});
      TDateTime dt;
      if (!TryEncodeDateTime(p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second, p.Micro / 1000, dt))
        return false;
      value = dt.Value;
      if (field.AutoUpdateTimestamp && OnTimestamp) OnTimestamp(field, value);
      return true;
    }
    case myct::Date:
    case myct::NewDate: {
      TDateTime dt;
      if (!TryEncodeDate(d.Four(0), d.Two(5), d.Two(8), dt)) return false;
      value = dt.Value;
      return true;
    }
    case myct::Time: {
      bool neg;
      int64_t hours;
      int minutes, seconds, micro;
      ParseTimeText(field, v, len, field.Scale, neg, hours, minutes, seconds, micro);
      const double ms = static_cast<double>(hours) * 3600000.0 + minutes * 60000.0 +
                        seconds * 1000.0 + micro / 1000;
      value = ms / MSecsPerDay;
      if (neg) value = -value;
      return true;
    }
    default:
      return true;
  }
}

bool TMyValueDecoder::BinaryToDateTime(const TMySQLFieldDesc& field, const uint8_t* v, int32_t len,
                                       double& value) {
  value = 0;
  switch (field.MySQLType) {
    case myct::Timestamp:
    case myct::Date:
    case myct::DateTime: {
      if (len == 0) return false;
      if (len != 4 && len != 7 && len != 11) DecodeError(SInvalidDateTimeLength, {len});
      int hour = 0, minute = 0, second = 0, ms = 0;
      if (len >= 7) {
        hour = v[4];
        minute = v[5];
        second = v[6];
      }
      if (len == 11) ms = static_cast<int>(U32(v + 7) / 1000);
      TDateTime dt;
      if (!TryEncodeDateTime(U16(v), v[2], v[3], hour, minute, second, ms, dt)) return false;
      value = dt.Value;
      if (field.AutoUpdateTimestamp && OnTimestamp) OnTimestamp(field, value);
      return true;
    }
    case myct::Time: {
      if (len == 0) return false;
      if (len != 8 && len != 12)
        throw EAssertionFailed("Error ConvertToDateTimePrep function Length = " + IntToStr(len));
      const double ms = v[5] * 3600000.0 + v[6] * 60000.0 + v[7] * 1000.0 +
                        (len == 12 ? static_cast<double>(U32(v + 8) / 1000) : 0.0);
      value = static_cast<double>(U32(v + 1)) + ms / MSecsPerDay;
      if (v[0] == 1) value = -value;
      return true;
    }
    default:
      return true;
  }
}

void TMyValueDecoder::TextToSQLTimeStamp(const TMySQLFieldDesc& field, const uint8_t* v, int32_t len,
                                         void* dest) {
  TDigits d{v, len};
  TParts p;
  if (field.MySQLType == myct::Timestamp) {
    if (!ParseLayout(d, field.Length, field.Scale, p))
      DecodeError(SInvalidTimestampLength, {field.Length});
  } else if (field.MySQLType == myct::DateTime) {
    ParseLayout(d, 19, 0, p);
    if (field.Scale > 0 && len > 20) p.Micro = d.Micro(20, std::min<int>(field.Scale, len - 20));
  } else {
    Check(__LINE__);
  }
  TSQLTimeStamp ts{};
  ts.Year = static_cast<uint16_t>(p.Year);
  ts.Month = static_cast<uint16_t>(p.Month);
  ts.Day = static_cast<uint16_t>(p.Day);
  ts.Hour = static_cast<uint16_t>(p.Hour);
  ts.Minute = static_cast<uint16_t>(p.Minute);
  ts.Second = static_cast<uint16_t>(p.Second);
  ts.Fractions = static_cast<uint32_t>(p.Micro) * 1000u;
  std::memcpy(dest, &ts, sizeof ts);
}

// The table keeps the highest value of its auto-update timestamp column
// whatever form the column is held in; a zero or impossible time stamp is
// no value to compare with.
void TMyValueDecoder::NoteSQLTimeStamp(const TMySQLFieldDesc& field, const void* stamp) {
  TSQLTimeStamp ts;
  std::memcpy(&ts, stamp, sizeof ts);
  TDateTime dt;
  if (TryEncodeDateTime(ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second,
                        static_cast<int>(ts.Fractions / 1000000u), dt))
    OnTimestamp(field, dt.Value);
}

void TMyValueDecoder::BinaryToSQLTimeStamp(const TMySQLFieldDesc& field, const uint8_t* v, int32_t len,
                                           void* dest) {
  if (field.MySQLType != myct::Timestamp && field.MySQLType != myct::DateTime) Check(__LINE__);
  TSQLTimeStamp ts{};
  switch (len) {
    case 0: break;
    case 4:
    case 7:
    case 11:
      ts.Year = U16(v);
      ts.Month = v[2];
      ts.Day = v[3];
      if (len >= 7) {
        ts.Hour = v[4];
        ts.Minute = v[5];
        ts.Second = v[6];
      }
      if (len == 11) ts.Fractions = U32(v + 7) * 1000u;
      break;
    case 8:
    case 12:
      ts.Hour = static_cast<uint16_t>(U32(v + 1) * 24 + v[5]);
      ts.Minute = v[6];
      ts.Second = v[7];
      if (len == 12) ts.Fractions = U32(v + 8) * 1000u;
      break;
    default: DecodeError(SInvalidDateTimeLength, {len});
  }
  std::memcpy(dest, &ts, sizeof ts);
}

bool TMyValueDecoder::PutDateTime(const TMySQLFieldDesc& /*field*/, void* dest, bool converted,
                                  double value) {
  if (converted) {
    if (Options.NullForZeroSerialDate && value == 0) return true;
    PutUnaligned<double>(dest, value);
    return false;
  }
  if (!Options.ZeroDateAsNull) {
    PutUnaligned<double>(dest, MyZeroDate);
    return false;
  }
  return true;
}

// ---- strings, bytes and blobs ----

int32_t TMyValueDecoder::TextLayout(const TMySQLFieldDesc& field, const uint8_t* v, int32_t& n) const {
  const int32_t length = field.Length;
  // The value never takes more than the field's length (the area holds
  // Length bytes and a zero byte) nor more than the 16-bit length word.
  if (n < 0) n = 0;
  if (length > 0 && n > length) n = length;
  if (n > 0xFFFF) n = 0xFFFF;
  const bool pad = !Options.TrimFixedChar && field.Fixed && n < length;
  int32_t stored = pad ? length : n;
  if (pad && (Options.Utf8Text || field.SessionText) && field.CharLength > 0 && field.CharLength < length) {
    // Multi-byte text: spaces up to the column's number of characters.
    int32_t chars = 0;
    for (int32_t i = 0; i < n; ++i)
      if ((v[i] & 0xC0) != 0x80) ++chars;
    stored = std::min(length, n + std::max(0, field.CharLength - chars));
  }
  return stored;
}

void TMyValueDecoder::SessionTextToUtf8(const TMySQLFieldDesc& field, const uint8_t*& v, int32_t& len) {
  if (!field.SessionText || Options.Utf8Text || !Options.Converter || len <= 0) return;
  const std::string_view text = AsText(v, len);
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; })) return;
  FAnsi = WideToUtf8(TextToWide(field, v, len));
  v = reinterpret_cast<const uint8_t*>(FAnsi.data());
  len = static_cast<int32_t>(std::min<size_t>(FAnsi.size(), INT32_MAX));
}

void TMyValueDecoder::PutText(const TMySQLFieldDesc& field, void* recBuf, const uint8_t* v, int32_t len,
                              bool heap) {
  SessionTextToUtf8(field, v, len);
  // A field kept in the record has room for its length and no more.
  int32_t n = heap ? len : std::min<int32_t>(len, std::max<int32_t>(field.Length, 0));
  const int32_t stored = TextLayout(field, v, n);
  uint8_t* lenWord = BytePtr(recBuf, field.Offset);
  if (!heap) {
    uint8_t* dest = BytePtr(recBuf, field.DataOffset);
    if (n > 0) std::memcpy(dest, v, static_cast<size_t>(n));
    if (stored > n) std::memset(dest + n, ' ', static_cast<size_t>(stored - n));
    dest[stored] = 0;
  } else {
    if (!Heap) Check(__LINE__);
    auto* buf = static_cast<uint8_t*>(Heap->NewBuf(stored + 1));
    if (n > 0) std::memcpy(buf, v, static_cast<size_t>(n));
    if (stored > n) std::memset(buf + n, ' ', static_cast<size_t>(stored - n));
    buf[stored] = 0;
    PutUnalignedPtr(BytePtr(recBuf, field.DataOffset), buf);
  }
  PutUnaligned<uint16_t>(lenWord, static_cast<uint16_t>(stored));
}

int32_t TMyValueDecoder::WideLayout(const TMySQLFieldDesc& field, int32_t& n) const {
  const int32_t length = field.Length;
  n = static_cast<int32_t>(std::min<size_t>(FWide.size(), 0x7FFFFFFF));
  if (length > 0 && n > length) {
    n = length;
    // Never leave half of a surrogate pair at the cut.
    if (n > 0 && FWide[static_cast<size_t>(n) - 1] >= 0xD800 && FWide[static_cast<size_t>(n) - 1] <= 0xDBFF)
      --n;
  }
  if (n > 0xFFFF) n = 0xFFFF;
  const bool pad = !Options.TrimFixedChar && field.Fixed && n < length;
  return pad ? length : n;
}

WideString TMyValueDecoder::TextToWide(const TMySQLFieldDesc& field, const uint8_t* v, int32_t len) const {
  const std::string_view text = AsText(v, len);
  if (Options.Utf8Text || Options.Converter == nullptr) {
    // One pass: the decoding tells whether it replaced anything.
    bool replaced = false;
    WideString wide = Utf8ToWide(text, replaced);
    if (replaced) field.TextReplaced = true;
    return wide;
  }
  WideString wide;
  if (Options.Converter->TryToWide(text, wide)) return wide;
  field.TextReplaced = true;
  return Options.Converter->ToWide(text);
}

void TMyValueDecoder::PutWideText(const TMySQLFieldDesc& field, void* recBuf, const uint8_t* v,
                                  int32_t len, bool heap) {
  FWide = TextToWide(field, v, len);
  // A field kept in the record has room for its length and no more.
  if (!heap && field.Length <= 0) FWide.clear();
  int32_t n = 0;
  const int32_t stored = WideLayout(field, n);
  char16_t* dest;
  if (!heap) {
    dest = reinterpret_cast<char16_t*>(BytePtr(recBuf, field.DataOffset));
  } else {
    if (!Heap) Check(__LINE__);
    dest = static_cast<char16_t*>(Heap->NewBuf((stored + 1) * 2));
    PutUnalignedPtr(BytePtr(recBuf, field.DataOffset), dest);
  }
  uint8_t* d = reinterpret_cast<uint8_t*>(dest);
  if (n > 0) std::memcpy(d, FWide.data(), static_cast<size_t>(n) * 2);
  for (int32_t i = n; i < stored; ++i) PutUnaligned<char16_t>(d + 2 * i, u' ');
  PutUnaligned<char16_t>(d + 2 * stored, u'\0');
  PutUnaligned<uint16_t>(BytePtr(recBuf, field.Offset), static_cast<uint16_t>(stored));
}

void TMyValueDecoder::PutBytes(const TMySQLFieldDesc& field, void* recBuf, const uint8_t* v, int32_t len,
                               bool heap) {
  int32_t n = std::max(len, 0);
  // A field kept in the record has room for its length and no more.
  if ((field.Length > 0 || !heap) && n > field.Length) n = std::max<int32_t>(field.Length, 0);
  if (n > 0xFFFF) n = 0xFFFF;
  uint8_t* dest;
  if (!heap) {
    dest = BytePtr(recBuf, field.DataOffset);
  } else {
    if (!Heap) Check(__LINE__);
    dest = static_cast<uint8_t*>(Heap->NewBuf(n + 2));
    PutUnalignedPtr(BytePtr(recBuf, field.DataOffset), dest);
  }
  if (n > 0) std::memcpy(dest, v, static_cast<size_t>(n));
  PutUnaligned<uint16_t>(BytePtr(recBuf, field.Offset), static_cast<uint16_t>(n));
}

namespace {
// Spare blobs kept at most, and the largest piece one keeps.
constexpr size_t kMaxSpareBlobs = 128;
constexpr int32_t kSparePieceBytes = 1024;
}  // namespace

TMyValueDecoder::~TMyValueDecoder() { ReleaseSpareBlobs(); }

void TMyValueDecoder::ReleaseSpareBlobs() {
  for (TBlob* b : FSpareBlobs) b->Release();
  FSpareBlobs.clear();
}

bool TMyValueDecoder::TakeBackBlob(TBlob* blob) {
  if (!blob || FSpareBlobs.size() >= kMaxSpareBlobs) return false;
  if (FSpareBlobs.capacity() < kMaxSpareBlobs) FSpareBlobs.reserve(kMaxSpareBlobs);
  if (!blob->Recycle(kSparePieceBytes)) return false;
  FSpareBlobs.push_back(blob);
  return true;
}

TBlob* TMyValueDecoder::NewBlob(bool isUnicode, uint32_t bytes) {
  for (size_t i = FSpareBlobs.size(); i-- > 0;) {
    TBlob* b = FSpareBlobs[i];
    if (b->IsUnicode() != isUnicode) continue;
    FSpareBlobs[i] = FSpareBlobs.back();
    FSpareBlobs.pop_back();
    TNXBlobData* data = b->GetData();
    // A value that does not fit the kept piece is written as into new
    // data, in pieces of its own.
    if (PPieceHeader p = data->FirstPiece(); p && (bytes == 0 || bytes > static_cast<uint32_t>(PieceSize(p))))
      data->Clear();
    return b;
  }
  return new TBlob(isUnicode);
}

void TMyValueDecoder::PutBlob(const TMySQLFieldDesc& field, void* recBuf, const uint8_t* v, int32_t len) {
  void* area = BytePtr(recBuf, field.DataOffset);
  auto* blob = static_cast<TBlob*>(TData::InternalGetObject(area));
  const bool fresh = blob == nullptr;
  const bool unicode = fresh ? field.DataType() == dtWideMemo : blob->IsUnicode();
  if (!unicode) SessionTextToUtf8(field, v, len);
  const void* bytes = v;
  uint32_t count = len > 0 ? static_cast<uint32_t>(len) : 0;
  if (len > 0 && unicode) {
    FWide = TextToWide(field, v, len);
    bytes = FWide.data();
    count = static_cast<uint32_t>(FWide.size() * 2);
  }
  if (fresh && PackBlobs && count <= kPackedBlobBytes && FSpareBlobs.empty()) {
    // A kept row's value: one allocation, the bytes a write would store.
    blob = TBlob::NewPacked(unicode, bytes, count);
    TData::InternalSetObject(area, blob);
    blob->EnableRollback();
    return;
  }
  if (fresh) {
    blob = NewBlob(unicode, count);
    TData::InternalSetObject(area, blob);
  } else {
    blob->Clear();
  }
  if (len > 0) blob->Write(0, count, bytes);
  if (fresh) blob->EnableRollback();
}

// ---- the dispatcher ----

[[gnu::always_inline]] inline void TMyValueDecoder::ReadIntText(uint16_t dataType, void* dest, const uint8_t* v,
                                                                int32_t len) {
  if (PlainTextToInt(dataType, v, len, dest))
    TextIsPlain = true;
  else
    TextToInt(dataType, v, len, dest);
}

[[gnu::always_inline]] inline void TMyValueDecoder::ReadFloatText(uint16_t dataType, void* dest, const uint8_t* v,
                                                                  int32_t len) {
  double x;
  if (bool plain; ShortDecimalTextToDouble(v, len, x, &plain)) {
    // The nearest double, as the correctly rounded reading gives it.
    TextIsPlain = plain && dataType == dtFloat;
  } else {
    x = TextToDouble(v, len);
  }
  if (dataType == dtSingle)
    PutUnaligned<float>(dest, static_cast<float>(x));
  else
    PutUnaligned<double>(dest, x);
}

[[gnu::always_inline]] inline void TMyValueDecoder::ReadDecimalText(const TMySQLFieldDesc& field, void* dest,
                                                                    const uint8_t* v, int32_t len) {
  if (PlainTextToDBNumeric(field, v, len, dest)) {
    TextIsPlain = true;
    return;
  }
  const DB_NUMERIC num = TextToDBNumeric(field, v, len);
  std::memcpy(dest, &num, sizeof num);
}

[[gnu::always_inline]] inline void TMyValueDecoder::ReadTimeStampText(const TMySQLFieldDesc& field, void* dest,
                                                                      const uint8_t* v, int32_t len) {
  if (uint32_t parts[7]; field.MySQLType == myct::DateTime && PlainTimeStampParts(field.Scale, v, len, parts) &&
                         parts[1] != 0 && parts[2] != 0) {
    // What TextToSQLTimeStamp reads from this layout.
    TSQLTimeStamp ts{};
    ts.Year = static_cast<uint16_t>(parts[0]);
    ts.Month = static_cast<uint16_t>(parts[1]);
    ts.Day = static_cast<uint16_t>(parts[2]);
    ts.Hour = static_cast<uint16_t>(parts[3]);
    ts.Minute = static_cast<uint16_t>(parts[4]);
    ts.Second = static_cast<uint16_t>(parts[5]);
    ts.Fractions = parts[6];
    std::memcpy(dest, &ts, sizeof ts);
    TextIsPlain = true;
  } else {
    TextToSQLTimeStamp(field, v, len, dest);
  }
}

template <uint16_t DataType>
void TMyValueDecoder::IntTextReader(TMyValueDecoder& d, const TMySQLFieldDesc& field, void* recBuf,
                                    const uint8_t* v, int32_t len) {
  d.TextIsPlain = false;
  d.ReadIntText(DataType, BytePtr(recBuf, field.DataOffset), v, len);
}

void TMyValueDecoder::FloatTextReader(TMyValueDecoder& d, const TMySQLFieldDesc& field, void* recBuf,
                                      const uint8_t* v, int32_t len) {
  d.TextIsPlain = false;
  d.ReadFloatText(field.DataType(), BytePtr(recBuf, field.DataOffset), v, len);
}

void TMyValueDecoder::DecimalTextReader(TMyValueDecoder& d, const TMySQLFieldDesc& field, void* recBuf,
                                        const uint8_t* v, int32_t len) {
  d.TextIsPlain = false;
  d.ReadDecimalText(field, BytePtr(recBuf, field.DataOffset), v, len);
}

void TMyValueDecoder::TimeStampTextReader(TMyValueDecoder& d, const TMySQLFieldDesc& field, void* recBuf,
                                          const uint8_t* v, int32_t len) {
  d.TextIsPlain = false;
  void* dest = BytePtr(recBuf, field.DataOffset);
  d.ReadTimeStampText(field, dest, v, len);
  if (field.AutoUpdateTimestamp && d.OnTimestamp) d.NoteSQLTimeStamp(field, dest);
}

TMyValueDecoder::TTextReader TMyValueDecoder::TextReaderOf(const TMySQLFieldDesc& field) const {
  const bool text = !Options.Prepared;
  // Integers other than BIT (and boolean, which ReadValue reads).
  const bool intText = text && field.MySQLType != myct::Bit;
  switch (field.DataType()) {
    case dtInt8: return intText ? &IntTextReader<dtInt8> : nullptr;
    case dtInt16: return intText ? &IntTextReader<dtInt16> : nullptr;
    case dtInt32: return intText ? &IntTextReader<dtInt32> : nullptr;
    case dtInt64: return intText ? &IntTextReader<dtInt64> : nullptr;
    case dtUInt8: return intText ? &IntTextReader<dtUInt8> : nullptr;
    case dtUInt16: return intText ? &IntTextReader<dtUInt16> : nullptr;
    case dtUInt32: return intText ? &IntTextReader<dtUInt32> : nullptr;
    case dtUInt64: return intText ? &IntTextReader<dtUInt64> : nullptr;
    case dtSingle:
    case dtFloat: return text ? &FloatTextReader : nullptr;
    case dtODBCDecimal: return &DecimalTextReader;
    case dtSQLTimeStamp: return text ? &TimeStampTextReader : nullptr;
    default: return nullptr;
  }
}

// A FLOAT as the server writes it as text, which every result read as text
// holds: its declared decimals, else 6 significant digits (16777216 is
// 16777200 there). The binary protocol sends the float itself.
namespace {
double FloatAsServerText(float value, int32_t decimals) {
  if (!std::isfinite(value)) return value;
  char text[64];
  const double x = value;
  const std::to_chars_result written =
      decimals >= 0 && decimals < 31 ? std::to_chars(text, text + sizeof text, x, std::chars_format::fixed, decimals)
                                     : std::to_chars(text, text + sizeof text, x, std::chars_format::general, 6);
  double rounded = x;
  if (written.ec == std::errc()) std::from_chars(text, written.ptr, rounded);
  return rounded;
}
}  // namespace

[[gnu::always_inline]] inline bool TMyValueDecoder::ReadScalar(const TMySQLFieldDesc& field, void* dest, const uint8_t* v,
                                 int32_t len) {
  const uint16_t dt = field.DataType();
  const bool prepared = Options.Prepared;
  const TMySqlFieldType t = field.MySQLType;
  switch (dt) {
    case dtInt8:
    case dtInt16:
    case dtInt32:
    case dtInt64:
    case dtUInt8:
    case dtUInt16:
    case dtUInt32:
    case dtUInt64:
    case dtBool:
      if (t == myct::Bit)
        BitToInt(dt, v, len, dest);
      else if (prepared)
        BinaryToInt(dt, v, len, dest);
      else if (dt != dtBool)
        ReadIntText(dt, dest, v, len);
      else
        TextToInt(dt, v, len, dest);
      break;
    case dtSingle:
    case dtFloat: {
      if (!prepared || (t != myct::Float && t != myct::Double)) {
        ReadFloatText(dt, dest, v, len);
        break;
      }
      double x = 0;
      if (len == 4)
        x = FloatAsServerText(GetUnaligned<float>(v), field.DBScale);
      else if (len == 8)
        x = GetUnaligned<double>(v);
      else
        Check(__LINE__);
      if (dt == dtSingle)
        PutUnaligned<float>(dest, static_cast<float>(x));
      else
        PutUnaligned<double>(dest, x);
      break;
    }
    case dtBCD: PutUnaligned<Currency>(dest, StrToCurr(AsText(v, len), DotSettings())); break;
    case dtFmtBCD: {
      const TBcd bcd = TextToNormalizedBcd(field, v, len);
      std::memcpy(dest, &bcd, sizeof bcd);
      break;
    }
    case dtDate:
    case dtTime:
    case dtDateTime: {
      double value = 0;
      const bool converted = (prepared && t != myct::NewDate) ? BinaryToDateTime(field, v, len, value)
                                                               : TextToDateTime(field, v, len, value);
      return PutDateTime(field, dest, converted, value);
    }
    case dtSQLTimeStamp:
      if (prepared)
        BinaryToSQLTimeStamp(field, v, len, dest);
      else
        ReadTimeStampText(field, dest, v, len);
      if (field.AutoUpdateTimestamp && OnTimestamp) NoteSQLTimeStamp(field, dest);
      break;
    case dtODBCDate: {
      uint16_t s[3] = {0, 0, 0};
      if (prepared && t != myct::NewDate) {
        if (t != myct::Date) Check(__LINE__);
        if (len != 0 && len != 4 && len != 7 && len != 11) DecodeError(SInvalidDateLength, {len});
        if (len > 0) {
          s[0] = U16(v);
          s[1] = v[2];
          s[2] = v[3];
        }
      } else {
        TDigits d{v, len};
        s[0] = static_cast<uint16_t>(d.Four(0));
        s[1] = static_cast<uint16_t>(d.Two(5));
        s[2] = static_cast<uint16_t>(d.Two(8));
      }
      std::memcpy(dest, s, sizeof s);
      break;
    }
    case dtODBCTime: {
      uint16_t s[3] = {0, 0, 0};
      if (prepared) {
        if (t != myct::Time) Check(__LINE__);
        if (len != 0 && len != 8 && len != 12) DecodeError(SInvalidTimeLength, {len});
        if (len > 0) {
          s[0] = static_cast<uint16_t>(U32(v + 1) * 24 + v[5]);
          s[1] = v[6];
          s[2] = v[7];
        }
      } else {
        bool neg;
        int64_t hours;
        int minutes, seconds, micro;
        ParseTimeText(field, v, len, 0, neg, hours, minutes, seconds, micro);
        s[0] = static_cast<uint16_t>(hours);
        s[1] = static_cast<uint16_t>(minutes);
        s[2] = static_cast<uint16_t>(seconds);
      }
      std::memcpy(dest, s, sizeof s);
      break;
    }
    case dtMyTime: {
      TMyTimeValue span;
      if (prepared) {
        if (t != myct::Time) Check(__LINE__);
        if (len != 0 && len != 8 && len != 12) DecodeError(SInvalidTimeLength, {len});
        if (len > 0) {
          const uint64_t hours = static_cast<uint64_t>(U32(v + 1)) * 24 + v[5];
          if (hours > 0xFFFF || v[6] > 59 || v[7] > 59 || (len == 12 && U32(v + 8) > 999999))
            DecodeError(SWrongTimeFormat, {field.Name});
          span.Hour = static_cast<uint16_t>(hours);
          span.Minute = v[6];
          span.Second = v[7];
          if (len == 12) span.Micro = U32(v + 8);
          span.Negative = v[0] == 1 ? 1 : 0;
        }
      } else {
        bool neg;
        int64_t hours;
        int minutes, seconds, micro;
        ParseTimeText(field, v, len, 6, neg, hours, minutes, seconds, micro);
        if (minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59 || micro < 0 || micro > 999999)
          DecodeError(SWrongTimeFormat, {field.Name});
        span.Hour = static_cast<uint16_t>(hours);
        span.Minute = static_cast<uint16_t>(minutes);
        span.Second = static_cast<uint16_t>(seconds);
        span.Micro = static_cast<uint32_t>(micro);
        span.Negative = neg && (hours | minutes | seconds | micro) != 0 ? 1 : 0;
      }
      std::memcpy(dest, &span, sizeof span);
      break;
    }
    case dtODBCDecimal: ReadDecimalText(field, dest, v, len); break;
    default: Check(__LINE__);
  }
  return false;
}


bool TMyValueDecoder::ReadValue(const TMySQLFieldDesc& field, void* recBuf, const uint8_t* v, int32_t len,
                                bool isNull) {
  const uint16_t dt = field.DataType();
  void* dest = BytePtr(recBuf, field.DataOffset);
  TextIsPlain = false;
  if (len < 0) len = 0;
  if (isNull) {
    switch (dt) {
      case dtExtAStr:
      case dtExtWStr:
      case dtExtVarBytes:
        PutUnalignedPtr(dest, nullptr);
        PutUnaligned<uint16_t>(BytePtr(recBuf, field.Offset), 0);
        break;
      case dtBlob:
      case dtMemo:
      case dtWideMemo:
        if (!TData::InternalGetObject(dest)) {
          TBlob* blob = PackBlobs && FSpareBlobs.empty() ? TBlob::NewPacked(dt == dtWideMemo, nullptr, 0)
                                                         : NewBlob(dt == dtWideMemo, 0);
          blob->EnableRollback();
          TData::InternalSetObject(dest, blob);
        }
        break;
      default:
        break;
    }
    return true;
  }
  switch (dt) {
    case dtAStr: PutText(field, recBuf, v, len, false); break;
    case dtExtAStr: PutText(field, recBuf, v, len, true); break;
    case dtWStr: PutWideText(field, recBuf, v, len, false); break;
    case dtExtWStr: PutWideText(field, recBuf, v, len, true); break;
    case dtBytes:
    case dtVarBytes: PutBytes(field, recBuf, v, len, false); break;
    case dtExtVarBytes: PutBytes(field, recBuf, v, len, true); break;
    case dtBlob:
    case dtMemo:
    case dtWideMemo: PutBlob(field, recBuf, v, len); break;
    default: return ReadScalar(field, dest, v, len);
  }
  return false;
}

// ---- application buffers ----

namespace {

// Bytes of a fixed-size value written straight into an application element;
// 0 for types that are not written that way.
int32_t BoundScalarSize(uint16_t dataType) {
  switch (dataType) {
    case dtInt8:
    case dtUInt8: return 1;
    case dtInt16:
    case dtUInt16: return 2;
    case dtInt32:
    case dtUInt32:
    case dtSingle: return 4;
    case dtInt64:
    case dtUInt64:
    case dtFloat: return 8;
    case dtSQLTimeStamp: return static_cast<int32_t>(sizeof(TSQLTimeStamp));
    case dtODBCDate:
    case dtODBCTime: return 6;
    default: return 0;
  }
}

}  // namespace

TMyBoundTarget TMyBoundTarget::Of(const TNXFieldDesc& field) {
  TMyBoundTarget t;
  t.Data = static_cast<uint8_t*>(field.BoundData);
  t.Indicator = static_cast<uint8_t*>(field.BoundIndicator);
  t.DataStride = field.BoundDataStride;
  t.IndicatorStride = field.BoundIndicatorStride;
  t.Type = field.BoundDataType;
  t.Capacity = field.BoundDataLength > 0 ? field.BoundDataLength : 0;
  return t;
}

int32_t TMyValueDecoder::BoundCopySize(const TFieldDesc& field, uint16_t bufType) {
  if (bufType == dtAStr || bufType == dtWStr || bufType == dtBytes || !CanWriteBound(field, bufType)) return 0;
  return field.DataType() == dtBool ? 2 : BoundScalarSize(field.DataType());
}

bool TMyValueDecoder::CanWriteBound(const TFieldDesc& field, uint16_t bufType) {
  const uint16_t dt = field.DataType();
  switch (bufType) {
    case dtAStr: return dt == dtAStr || dt == dtExtAStr;
    case dtWStr: return dt == dtWStr || dt == dtExtWStr;
    case dtBytes: return dt == dtBytes || dt == dtVarBytes || dt == dtExtVarBytes;
    case dtInt16:
    case dtUInt16:
      // A boolean is held as a 16-bit value.
      if (dt == dtBool) return true;
      return dt == bufType;
    default: return bufType != 0 && dt == bufType && BoundScalarSize(dt) > 0;
  }
}

namespace {

bool IsTextInteger(uint16_t dataType) {
  switch (dataType) {
    case dtInt8: case dtInt16: case dtInt32: case dtInt64:
    case dtUInt8: case dtUInt16: case dtUInt32: case dtUInt64: return true;
    default: return false;
  }
}

// Whether the text is the plain decimal form of the integer the record
// holds (of the field's type), equal in value.
bool IsPlainIntegerText(uint16_t dataType, const void* stored, const uint8_t* v, int32_t len) {
  bool neg;
  uint64_t magnitude;
  if (!PlainIntegerText(v, len, neg, magnitude)) return false;
  int64_t s = 0;
  uint64_t u = 0;
  switch (dataType) {
    case dtInt8: s = GetUnaligned<int8_t>(stored); break;
    case dtInt16: s = GetUnaligned<int16_t>(stored); break;
    case dtInt32: s = GetUnaligned<int32_t>(stored); break;
    case dtInt64: s = GetUnaligned<int64_t>(stored); break;
    case dtUInt8: u = GetUnaligned<uint8_t>(stored); break;
    case dtUInt16: u = GetUnaligned<uint16_t>(stored); break;
    case dtUInt32: u = GetUnaligned<uint32_t>(stored); break;
    case dtUInt64: u = GetUnaligned<uint64_t>(stored); break;
    default: return false;
  }
  const bool isSigned = dataType == dtInt8 || dataType == dtInt16 || dataType == dtInt32 || dataType == dtInt64;
  if (!isSigned) return !neg && magnitude == u;
  // 19 digits never exceed the 64-bit range, so the negation is exact.
  return neg ? s < 0 && static_cast<uint64_t>(0) - static_cast<uint64_t>(s) == magnitude
             : s >= 0 && static_cast<uint64_t>(s) == magnitude;
}


// Whether the text is what the numeric structure the record holds reads as
// (an optional "-", "0" or digits without a leading zero, then exactly the
// structure's scale of fraction digits after "."; never a negative zero):
// the same digits, scale and sign.
bool IsPlainDecimalText(const TMySQLFieldDesc& field, const void* stored, const uint8_t* v, int32_t len) {
  int precision, scale;
  DecimalLayout(field, precision, scale);
  DB_NUMERIC num;
  std::memcpy(&num, stored, sizeof num);
  if (num.scale != scale || scale > 38) return false;
  TMagnitude m;
  bool neg;
  if (!PlainDecimalDigits(v, len, scale, 38 - scale, m, neg)) return false;
  const TMagnitude stored128 =
      (static_cast<TMagnitude>(LoadLE<uint64_t>(num.val + 8)) << 64) | LoadLE<uint64_t>(num.val);
  if (m != stored128) return false;
  if (neg) return m != 0 && num.sign != 1;
  return m == 0 || num.sign == 1;
}

// Whether the text is the time stamp the record holds in the fixed-width
// form "yyyy-mm-dd hh:mm:ss" with exactly the field's fraction digits, and
// no zero month or day (MySQL's zero date has a text of its own).
bool IsPlainTimeStampText(const TMySQLFieldDesc& field, const void* stored, const uint8_t* v, int32_t len) {
  uint32_t parts[7];
  if (!PlainTimeStampParts(field.Scale, v, len, parts)) return false;
  TSQLTimeStamp t;
  std::memcpy(&t, stored, sizeof t);
  return parts[1] != 0 && parts[2] != 0 && t.Year == parts[0] && t.Month == parts[1] && t.Day == parts[2] &&
         t.Hour == parts[3] && t.Minute == parts[4] && t.Second == parts[5] && t.Fractions == parts[6];
}

// Whether the text is the general form of the double the record holds (the
// shortest digits that read back as it), in its plain layout: up to 15
// significant digits as PlainFloatText reads them; other texts (16 or 17
// digits, an exponent) compared with the general form itself, with the
// small "e" the server (and the column's conversion into text) writes
// before an exponent (1.7976931348623157e308).
bool IsPlainFloatText(const void* stored, const uint8_t* v, int32_t len) {
  double x;
  if (PlainFloatText(v, len, x)) return GetUnaligned<double>(stored) == x;
  if (len < 3 || len > 26) return false;
  static const TFormatSettings point;  // "." as the separator
  const AnsiString general = FloatToStr(GetUnaligned<double>(stored), point);
  if (general.size() != static_cast<size_t>(len)) return false;
  for (int32_t k = 0; k < len; ++k) {
    const auto g = static_cast<uint8_t>(general[static_cast<size_t>(k)]);
    if (g == 'E' ? v[k] != 'e' : g != v[k]) return false;
  }
  return true;
}

}  // namespace

bool TMyValueDecoder::CanWriteNumberText(const TMySQLFieldDesc& field, uint16_t bufType) const {
  if ((bufType != dtAStr && bufType != dtWStr) || Options.Prepared) return false;
  const uint16_t dt = field.DataType();
  if (dt == dtODBCDecimal || dt == dtFloat) return true;
  if (dt == dtSQLTimeStamp) return field.MySQLType == myct::DateTime || field.MySQLType == myct::Timestamp;
  return IsTextInteger(dt) && field.MySQLType != myct::Bit && !field.IsZeroFill;
}

bool TMyValueDecoder::IsPlainNumberText(const TMySQLFieldDesc& field, const void* recBuf, const uint8_t* v,
                                        int32_t len) {
  const uint16_t dt = field.DataType();
  const void* stored = BytePtr(recBuf, field.DataOffset);
  return dt == dtODBCDecimal    ? IsPlainDecimalText(field, stored, v, len)
         : dt == dtSQLTimeStamp ? IsPlainTimeStampText(field, stored, v, len)
         : dt == dtFloat        ? IsPlainFloatText(stored, v, len)
                                : IsPlainIntegerText(dt, stored, v, len);
}

static_assert(TMyValueDecoder::NumberValueSize(dtODBCDecimal) == sizeof(DB_NUMERIC));
static_assert(TMyValueDecoder::NumberValueSize(dtSQLTimeStamp) == sizeof(TSQLTimeStamp));

int64_t TMyValueDecoder::WriteNumberText(const TMySQLFieldDesc& field, const void* recBuf, uint8_t* dest,
                                         uint16_t bufType, int64_t capacity, const uint8_t* v, int32_t len,
                                         bool knownPlain) {
  const int32_t unit = bufType == dtWStr ? 2 : 1;
  if (!dest || capacity < unit) Check(__LINE__);
  if (len < 0) len = 0;
  const bool plain = len < capacity / unit && (knownPlain || IsPlainNumberText(field, recBuf, v, len));
  if (!plain) {
    std::memset(dest, 0, static_cast<size_t>(unit));
    return LengthLeft;
  }
  if (unit == 1) {
    std::memcpy(dest, v, static_cast<size_t>(len));
    dest[len] = 0;
  } else {
    for (int32_t k = 0; k < len; ++k) PutUnaligned<char16_t>(dest + 2 * k, static_cast<char16_t>(v[k]));
    PutUnaligned<char16_t>(dest + 2 * len, u'\0');
  }
  return static_cast<int64_t>(len) * unit;
}

int64_t TMyValueDecoder::WriteBound(const TMySQLFieldDesc& field, void* recBuf, uint8_t* dest,
                                    uint16_t bufType, int64_t capacity, const uint8_t* v,
                                    int32_t len, bool isNull, bool knownPlain, bool recordHolds) {
  const uint16_t dt = field.DataType();
  if (!dest) Check(__LINE__);
  if (capacity < 0) capacity = 0;
  if (len < 0) len = 0;
  if (!CanWriteBound(field, bufType)) {
    if (!CanWriteNumberText(field, bufType)) Check(__LINE__);
    if (isNull) return LengthLeft;
    return WriteNumberText(field, recBuf, dest, bufType, capacity, v, len, knownPlain);
  }
  if (isNull) return -1;
  switch (bufType) {
    case dtAStr: {
      SessionTextToUtf8(field, v, len);
      int32_t n = len;
      const int32_t stored = TextLayout(field, v, n);
      if (capacity > 0) {
        const int32_t k = static_cast<int32_t>(std::min<int64_t>(stored, capacity - 1));
        const int32_t copy = std::min(k, n);
        if (copy > 0) std::memcpy(dest, v, static_cast<size_t>(copy));
        if (k > copy) std::memset(dest + copy, ' ', static_cast<size_t>(k - copy));
        dest[k] = 0;
      }
      return stored;
    }
    case dtWStr: {
      FWide = TextToWide(field, v, len);
      int32_t n = 0;
      const int32_t stored = WideLayout(field, n);
      const int64_t units = capacity / 2;
      if (units > 0) {
        const int32_t k = static_cast<int32_t>(std::min<int64_t>(stored, units - 1));
        const int32_t copy = std::min(k, n);
        if (copy > 0) std::memcpy(dest, FWide.data(), static_cast<size_t>(copy) * 2);
        for (int32_t i = copy; i < k; ++i) PutUnaligned<char16_t>(dest + 2 * i, u' ');
        PutUnaligned<char16_t>(dest + 2 * k, u'\0');
      }
      return static_cast<int64_t>(stored) * 2;
    }
    case dtBytes: {
      int32_t n = len;
      if (field.Length > 0 && n > field.Length) n = field.Length;
      if (n > 0xFFFF) n = 0xFFFF;
      const int64_t copy = std::min<int64_t>(n, capacity);
      if (copy > 0) std::memcpy(dest, v, static_cast<size_t>(copy));
      return n;
    }
    default: {
      // The value in the record's form, then exactly its size into the
      // element (a boolean as its 16-bit value).
      alignas(8) uint8_t scratch[64];
      const int32_t size = dt == dtBool ? 2 : BoundScalarSize(dt);
      if (size <= 0 || size > static_cast<int32_t>(sizeof scratch)) Check(__LINE__);
      if (recordHolds) {
        // What ReadScalar wrote there for this value (not NULL: isNull was
        // its answer).
        std::memcpy(dest, BytePtr(recBuf, field.DataOffset), static_cast<size_t>(size));
        return size;
      }
      if (ReadScalar(field, scratch, v, len)) return -1;
      std::memcpy(dest, scratch, static_cast<size_t>(size));
      return size;
    }
  }
}

}  // namespace ombrix

// ---- caller-allocated binds of a client-library facade ----

namespace ombrix {

namespace {

// The value width a library writes for a scalar bind's buffer type.
int32_t LibraryScalarWidth(int32_t bufferType) {
  switch (bufferType) {
    case myct::Tiny: return 1;
    case myct::Short: return 2;
    case myct::Long: return 4;
    case myct::LongLong:
    case myct::Double: return 8;
    default: return 0;
  }
}

bool IsTemporalBind(int32_t bufferType) {
  return bufferType == myct::Date || bufferType == myct::Time || bufferType == myct::DateTime;
}

// A temporal slot holds one MYSQL_TIME in the client library's layout.
constexpr int32_t kTimeSlot = static_cast<int32_t>(sizeof(MYSQL_CLIENT_TIME));

}  // namespace

bool IsNeedFetchBlock(uint16_t dataType) {
  switch (dataType) {
    case dtExtAStr:
    case dtWStr:
    case dtExtWStr:
    case dtBCD:
    case dtFmtBCD:
    case dtODBCDecimal:
    case dtDate:
    case dtTime:
    case dtDateTime:
    case dtVarBytes:
    case dtExtVarBytes:
    case dtBlob:
    case dtMemo:
    case dtWideMemo: return true;
    default: return false;
  }
}

void IncFetchBlockOffset(int32_t& offset, const TMySQLFieldDesc& field, uint16_t dataType,
                         int32_t charWidth) {
  int64_t grow = 0;
  switch (dataType) {
    case dtExtAStr:
    case dtVarBytes:
    case dtExtVarBytes: grow = static_cast<int64_t>(field.Length) + 6; break;
    case dtWStr:
    case dtExtWStr: grow = (static_cast<int64_t>(field.Length) + 1) * charWidth + 4; break;
    case dtSingle:
    case dtFloat:
    case dtBCD:
    case dtFmtBCD:
    case dtODBCDecimal: grow = static_cast<int64_t>(field.Length) + field.Scale + 9; break;
    case dtDate:
    case dtTime:
    case dtDateTime: grow = 4 + kTimeSlot; break;
    case dtBlob:
    case dtMemo:
    case dtWideMemo:
      if (field.MySQLType == myct::Json || field.MySQLType >= 250)
        grow = DefaultPieceSize + 4;
      else if (field.MySQLType == myct::TinyBlob)
        grow = 259;
      break;
    default: break;
  }
  if (grow <= 4 || static_cast<int64_t>(offset) + grow > 0x7FFFFFFF)
    throw EAssertionFailed(Format("Invalid fetch block for field %d of data type %d",
                                  {static_cast<int32_t>(field.FieldNo), static_cast<int32_t>(dataType)}));
  offset += static_cast<int32_t>(grow);
}

bool TMyValueDecoder::PutMySQLTime(const TMySQLFieldDesc& field, void* recBuf, const MYSQL_TIME& t) {
  void* dest = BytePtr(recBuf, field.DataOffset);
  switch (t.time_type) {
    case -2:
    case -1: return PutDateTime(field, dest, false, 0);
    case 0: {
      TDateTime d;
      if (!TryEncodeDate(static_cast<int>(t.year), static_cast<int>(t.month), static_cast<int>(t.day), d))
        throw EConvertError(Format("Invalid date %d-%d-%d", {static_cast<int32_t>(t.year),
                                                             static_cast<int32_t>(t.month),
                                                             static_cast<int32_t>(t.day)}));
      return PutDateTime(field, dest, true, d.Value);
    }
    case 1: {
      TDateTime d;
      const bool converted = TryEncodeDateTime(
          static_cast<int>(t.year), static_cast<int>(t.month), static_cast<int>(t.day), static_cast<int>(t.hour),
          static_cast<int>(t.minute), static_cast<int>(t.second), static_cast<int>(t.second_part / 1000), d);
      if (converted && field.AutoUpdateTimestamp && OnTimestamp) OnTimestamp(field, d.Value);
      return PutDateTime(field, dest, converted, converted ? d.Value : 0);
    }
    case 2: {
      const double ms = t.hour * 3600000.0 + t.minute * 60000.0 + t.second * 1000.0 + t.second_part / 1000;
      PutUnaligned<double>(dest, t.neg ? -ms / MSecsPerDay : ms / MSecsPerDay);
      return false;
    }
    default: return false;  // nothing is written
  }
}

void TMyClientBinds::Clear() {
  Binds.clear();
  DataTypes.clear();
  SlotOffset.clear();
  Lengths.clear();
  FetchBuffer.clear();
  FetchBufferSize = 0;
}

void TMyClientBinds::Alloc(const TFieldDescs& fields, const std::vector<uint16_t>& dataTypes,
                           int32_t charWidth) {
  Clear();
  const size_t n = static_cast<size_t>(fields.Count());
  if (dataTypes.size() != n) Check(__LINE__);
  Binds.assign(n, MYSQL_BIND{});
  DataTypes = dataTypes;
  SlotOffset.assign(n, -1);
  Lengths.assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    const auto* f = dynamic_cast<const TMySQLFieldDesc*>(fields.Items(static_cast<int32_t>(i)));
    if (!f) Check(__LINE__);
    const uint16_t dt = dataTypes[i];
    MYSQL_BIND& b = Binds[i];
    // A decimal comes as its text and a bit value as its bytes (most
    // significant first), both read as the text protocol's values.
    b.buffer_type = dt == dtODBCDecimal || f->MySQLType == myct::Bit ? myct::VarString
                                                                     : ConvertInternalTypeMySQLFormat(dt);
    // Every value, also a fixed-size one, goes to a slot of its own: the
    // library writes the full width of its buffer type, which can be wider
    // than the field's place in the record, and reports lengths through
    // its own length word.
    FetchBufferSize = (FetchBufferSize + 7) & ~7;
    SlotOffset[i] = FetchBufferSize;
    const int32_t start = FetchBufferSize;
    if (IsNeedFetchBlock(dt)) {
      IncFetchBlockOffset(FetchBufferSize, *f, dt, charWidth);
    } else {
      int64_t area;
      switch (dt) {
        case dtAStr:
        case dtBytes: area = std::max<int64_t>(f->Size, static_cast<int64_t>(f->Length) + 2); break;
        case dtInt8:
        case dtBool:
        case dtInt16:
        case dtUInt8:
        case dtUInt16:
        case dtInt32:
        case dtInt64:
        case dtUInt32:
        case dtUInt64:
        case dtSingle:
        case dtFloat: area = 8; break;
        case dtSQLTimeStamp:
        case dtODBCDate:
        case dtODBCTime:
        case dtMyTime: area = kTimeSlot; break;
        default:
          throw EAssertionFailed(Format("Invalid internal field type $%X (%d) for field %s", {dt, dt, f->Name}));
      }
      if (static_cast<int64_t>(FetchBufferSize) + 4 + area > 0x7FFFFFFF) Check(__LINE__);
      FetchBufferSize += static_cast<int32_t>(4 + area);
    }
    b.buffer_length = static_cast<unsigned long>(FetchBufferSize - start - 4);
  }
  FetchBuffer.assign(static_cast<size_t>(FetchBufferSize), 0);
  for (size_t i = 0; i < n; ++i) {
    Binds[i].length = &Lengths[i];
    Binds[i].buffer = FetchBuffer.data() + SlotOffset[i] + 4;
  }
}

void TMyClientBinds::PointAtRecord(const TFieldDescs& fields, void* recBuf, int32_t dataSize) {
  for (size_t i = 0; i < Binds.size(); ++i) {
    const TFieldDesc* f = fields.Items(static_cast<int32_t>(i));
    Binds[i].is_null = f->FieldNo >= 1 ? BytePtr(recBuf, dataSize + f->FieldNo - 1) : nullptr;
  }
}

void TMyClientBinds::GetDataFromRowPrepClient(TMyValueDecoder& decoder, const TFieldDescs& fields,
                                              void* recBuf, int32_t dataSize,
                                              const TFetchColumn& fetchColumn) {
  if (static_cast<size_t>(fields.Count()) != Binds.size()) Check(__LINE__);
  // Slot values of text and decimal binds are text.
  const bool prepared = decoder.Options.Prepared;
  decoder.Options.Prepared = false;
  struct TRestore {
    TMyValueDecoder& D;
    bool P;
    ~TRestore() { D.Options.Prepared = P; }
  } restore{decoder, prepared};
  for (size_t i = 0; i < Binds.size(); ++i) {
    auto* f = static_cast<TMySQLFieldDesc*>(fields.Items(static_cast<int32_t>(i)));
    if (f->FieldDescKind != TFieldDescKind::fdkData || f->ActualFieldNo < 0 || f->FieldNo < 1) continue;
    if (SlotOffset[i] < 0 || SlotOffset[i] + 4 + static_cast<int64_t>(Binds[i].buffer_length) > FetchBufferSize)
      Check(__LINE__);
    uint8_t* nullByte = BytePtr(recBuf, dataSize + f->FieldNo - 1);
    const bool isNull = *nullByte != 0;
    const uint8_t* slot = SlotValue(i);
    const uint16_t dt = DataTypes[i];
    const int32_t bufferType = Binds[i].buffer_type;
    const unsigned long capacity = Binds[i].buffer_length;
    const unsigned long full = Lengths[i];
    bool nullNow = isNull;
    if (isNull) {
      nullNow = decoder.ReadValue(*f, recBuf, nullptr, 0, true);
    } else if (IsTemporalBind(bufferType)) {
      MYSQL_CLIENT_TIME lib;
      std::memcpy(&lib, slot, sizeof lib);
      const MYSQL_TIME t = ClientTimeToMySQLTime(lib);
      void* dest = BytePtr(recBuf, f->DataOffset);
      switch (dt) {
        case dtDate:
        case dtTime:
        case dtDateTime: nullNow = decoder.PutMySQLTime(*f, recBuf, t); break;
        case dtSQLTimeStamp: {
          TSQLTimeStamp ts{};
          ts.Year = static_cast<uint16_t>(t.year);
          ts.Month = static_cast<uint16_t>(t.month);
          ts.Day = static_cast<uint16_t>(t.day);
          ts.Hour = static_cast<uint16_t>(t.hour);
          ts.Minute = static_cast<uint16_t>(t.minute);
          ts.Second = static_cast<uint16_t>(t.second);
          ts.Fractions = t.second_part * 1000u;
          std::memcpy(dest, &ts, sizeof ts);
          if (f->AutoUpdateTimestamp && decoder.OnTimestamp) decoder.NoteSQLTimeStamp(*f, dest);
          break;
        }
        case dtODBCDate: {
          const uint16_t s[3] = {static_cast<uint16_t>(t.year), static_cast<uint16_t>(t.month),
                                 static_cast<uint16_t>(t.day)};
          std::memcpy(dest, s, sizeof s);
          break;
        }
        case dtODBCTime: {
          const uint16_t s[3] = {static_cast<uint16_t>(t.day * 24 + t.hour), static_cast<uint16_t>(t.minute),
                                 static_cast<uint16_t>(t.second)};
          std::memcpy(dest, s, sizeof s);
          break;
        }
        case dtMyTime: {
          TMyTimeValue span;
          span.Hour = static_cast<uint16_t>(t.day * 24 + t.hour);
          span.Minute = static_cast<uint16_t>(t.minute);
          span.Second = static_cast<uint16_t>(t.second);
          span.Micro = t.second_part;
          span.Negative = t.neg != 0 ? 1 : 0;
          std::memcpy(dest, &span, sizeof span);
          break;
        }
        default: Check(__LINE__);
      }
    } else if (const int32_t width = LibraryScalarWidth(bufferType)) {
      void* dest = BytePtr(recBuf, f->DataOffset);
      if (bufferType == myct::Double) {
        const double x = GetUnaligned<double>(slot);
        if (dt == dtSingle)
          PutUnaligned<float>(dest, static_cast<float>(x));
        else if (dt == dtFloat)
          PutUnaligned<double>(dest, x);
        else
          Check(__LINE__);
      } else if (dt == dtBool) {
        // A boolean reads as -1 (any non-zero byte) or 0.
        PutUnaligned<uint16_t>(dest, slot[0] != 0 ? 0xFFFF : 0);
      } else {
        TMyValueDecoder::BinaryToInt(dt, slot, width, dest);
      }
    } else if (dt == dtBlob || dt == dtMemo || dt == dtWideMemo) {
      if (full <= capacity) {
        nullNow = decoder.ReadValue(*f, recBuf, slot, static_cast<int32_t>(full), false);
      } else {
        // The rest of the value comes in pieces of the slot's size.
        if (full > 0x7FFFFFFF) Check(__LINE__);
        FScratch.resize(full);
        std::memcpy(FScratch.data(), slot, capacity);
        unsigned long offset = capacity;
        while (offset < full) {
          if (!fetchColumn || fetchColumn(static_cast<uint32_t>(f->ActualFieldNo), offset) != 0) Check(__LINE__);
          const unsigned long piece = std::min(capacity, full - offset);
          std::memcpy(FScratch.data() + offset, slot, piece);
          offset += piece;
        }
        nullNow = decoder.ReadValue(*f, recBuf, FScratch.data(), static_cast<int32_t>(full), false);
      }
    } else {
      // Text, decimals and bytes: what the slot holds (a longer value was
      // cut by the library to the slot).
      const unsigned long s = std::min(full, capacity);
      nullNow = decoder.ReadValue(*f, recBuf, slot, static_cast<int32_t>(s), false);
    }
    *nullByte = nullNow ? 1 : 0;
  }
}

}  // namespace ombrix
