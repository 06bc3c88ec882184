// The magnitude of a DB_NUMERIC is an unsigned 128-bit integer; the
// compiler's 128-bit arithmetic does the divisions by ten.
#include "runtime/NXNumeric.h"

#include <cstdio>
#include <cstring>

#include "runtime/NXConvert.h"

namespace ombrix {

namespace {

__extension__ typedef unsigned __int128 UInt128;

UInt128 Magnitude(const DB_NUMERIC& v) {
  UInt128 m = 0;
  for (int k = 15; k >= 0; --k) m = (m << 8) | v.val[k];
  return m;
}

// Decimal digits of m, most significant first, into the end of buf; the
// count (0 for zero). The 128-bit divisions go 19 digits at a time, the rest
// is 64-bit arithmetic.
size_t WriteDigits(UInt128 m, char (&buf)[40]) {
  constexpr uint64_t kChunk = 10000000000000000000ull;  // 10^19
  size_t count = 0;
  while (m > static_cast<UInt128>(UINT64_MAX)) {
    const UInt128 q = m / kChunk;
    uint64_t low = static_cast<uint64_t>(m - q * kChunk);
    for (int k = 0; k < 19; ++k) {
      buf[sizeof buf - ++count] = static_cast<char>('0' + low % 10);
      low /= 10;
    }
    m = q;
  }
  for (uint64_t v = static_cast<uint64_t>(m); v != 0; v /= 10)
    buf[sizeof buf - ++count] = static_cast<char>('0' + v % 10);
  return count;
}

// Decimal digits of m, most significant first; "" for zero.
AnsiString Digits(UInt128 m) {
  char buf[40];
  const size_t count = WriteDigits(m, buf);
  return AnsiString(buf + sizeof buf - count, buf + sizeof buf);
}

}  // namespace

const char* const SNumericOverflow = "Numeric overflow";

AnsiString DBNumericToStr(const DB_NUMERIC& value) {
  const char sep = FormatSettings().DecimalSeparator;
  // The digits, most significant first, at the end of a buffer that 2^128
  // fits: the text is composed once, without temporaries.
  char digits[40];
  const size_t count = WriteDigits(Magnitude(value), digits);
  const char* d = digits + sizeof digits - count;
  const size_t scale = value.scale;
  AnsiString r;
  if (count == 0) {
    if (scale == 0) return AnsiString("0");
    r.reserve(scale + 2);
    r.push_back('0');
    r.push_back(sep);
    r.append(scale, '0');
    return r;
  }
  r.reserve(count + scale + 3);
  if (value.sign != 1) r.push_back('-');
  if (scale == 0) {
    r.append(d, count);
  } else if (scale < count) {
    r.append(d, count - scale);
    r.push_back(sep);
    r.append(d + count - scale, scale);
  } else {
    r.push_back('0');
    r.push_back(sep);
    r.append(scale - count, '0');
    r.append(d, count);
  }
  return r;
}

TBcd DBNumericToBCD(const DB_NUMERIC& value) {
  // A TBcd holds 64 digits and six bits of places: anything beyond would
  // overrun its digit area or spill into its sign bit.
  if (value.precision > 64 || value.scale > 63)
    throw Exception(Format("Numeric precision %u or scale %u out of range", {value.precision, value.scale}));
  const UInt128 m = Magnitude(value);
  if (m == 0) return BcdZero();
  TBcd r{};
  r.Precision = value.precision;
  r.SignSpecialPlaces = static_cast<uint8_t>(value.scale | (value.sign == 0 ? 0x80 : 0));
  // The last `precision` digits of M, leading zeros included.
  const AnsiString d = Digits(m);
  const int p = value.precision;
  for (int k = 0; k < p; ++k) {
    const int from = static_cast<int>(d.size()) - p + k;
    r.SetDigit(k, from >= 0 ? static_cast<uint8_t>(d[static_cast<size_t>(from)] - '0') : 0);
  }
  return r;
}

double DBNumericToDouble(const DB_NUMERIC& value) {
  const AnsiString d = Digits(Magnitude(value));
  // The leading 17 digits give the double; the rest only move the point.
  const size_t lead = d.size() < 17 ? d.size() : 17;
  uint64_t a = 0;
  for (size_t k = 0; k < lead; ++k) a = a * 10 + static_cast<uint64_t>(d[k] - '0');
  double r = static_cast<double>(a);
  const int power = static_cast<int>(d.size() - lead) - value.scale;
  if (power > 0) r *= Exponent10(static_cast<unsigned>(power));
  if (power < 0) r /= Exponent10(static_cast<unsigned>(-power));
  return value.sign != 1 ? -r : r;
}

DB_NUMERIC BCDToDBNumeric(const TBcd& value) {
  const int p = value.Precision > 64 ? 64 : value.Precision;
  const UInt128 maxDiv10 = ~static_cast<UInt128>(0) / 10;
  UInt128 m = 0;
  for (int k = 0; k < p; ++k) {
    const unsigned dg = value.Digit(k);
    if (m > maxDiv10 || (m == maxDiv10 && dg > static_cast<unsigned>(~static_cast<UInt128>(0) % 10)))
      throw Exception(SNumericOverflow);
    m = m * 10 + dg;
  }
  DB_NUMERIC r{};
  r.precision = value.Precision;
  r.scale = value.Places();
  r.sign = value.IsNegative() ? 0 : 1;
  for (int k = 0; k < 16; ++k) {
    r.val[k] = static_cast<uint8_t>(m & 0xFF);
    m >>= 8;
  }
  return r;
}

const uint64_t kPow10U64[20] = {1ull,
                                 10ull,
                                 100ull,
                                 1000ull,
                                 10000ull,
                                 100000ull,
                                 1000000ull,
                                 10000000ull,
                                 100000000ull,
                                 1000000000ull,
                                 10000000000ull,
                                 100000000000ull,
                                 1000000000000ull,
                                 10000000000000ull,
                                 100000000000000ull,
                                 1000000000000000ull,
                                 10000000000000000ull,
                                 100000000000000000ull,
                                 1000000000000000000ull,
                                 10000000000000000000ull};

bool TryPlainDecimalToDBNumeric(std::string_view text, int precision, int scale, DB_NUMERIC& out) {
  // 38 digits always fit the 128-bit magnitude.
  if (precision < 0 || precision > 38 || scale < 0 || scale > precision) return false;
  size_t i = 0;
  const size_t n = text.size();
  const bool negative = n > 0 && text[0] == '-';
  if (negative) i = 1;
  const size_t intStart = i;
  while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
  const size_t intEnd = i;
  size_t fracStart = i, fracEnd = i;
  if (i < n && text[i] == '.') {
    fracStart = ++i;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
    fracEnd = i;
    if (fracEnd == fracStart) return false;
  }
  if (i != n || intEnd == intStart) return false;
  const size_t intDigits = intEnd - intStart;
  const size_t fracDigits = fracEnd - fracStart;
  if (intDigits + fracDigits > 64 || fracDigits > 63) return false;
  // The last precision - scale integer digits, then the first scale
  // fraction digits, zero-padded on either side.
  // Digits gather in 64 bits, 19 at a time, before they join the 128-bit
  // magnitude.
  const size_t keepInt = static_cast<size_t>(precision - scale);
  UInt128 m = 0;
  uint64_t chunk = 0;
  int inChunk = 0;
  auto push = [&](unsigned digit) {
    chunk = chunk * 10 + digit;
    if (++inChunk == 19) {
      m = m * kPow10U64[19] + chunk;
      chunk = 0;
      inChunk = 0;
    }
  };
  for (size_t k = intDigits > keepInt ? intEnd - keepInt : intStart; k < intEnd; ++k)
    push(static_cast<unsigned>(text[k] - '0'));
  for (int k = 0; k < scale; ++k) {
    const size_t at = fracStart + static_cast<size_t>(k);
    push(at < fracEnd ? static_cast<unsigned>(text[at] - '0') : 0u);
  }
  m = m * kPow10U64[inChunk] + chunk;
  // The sign is the text's unless the whole text is zero, even where the
  // kept digits are.
  bool nonzero = false;
  for (size_t k = intStart; k < fracEnd && !nonzero; ++k) nonzero = text[k] >= '1' && text[k] <= '9';
  DB_NUMERIC r{};
  r.precision = static_cast<uint8_t>(precision);
  r.scale = static_cast<uint8_t>(scale);
  r.sign = negative && nonzero ? 0 : 1;
  const uint64_t low = static_cast<uint64_t>(m), high = static_cast<uint64_t>(m >> 64);
  for (int k = 0; k < 8; ++k) {
    r.val[k] = static_cast<uint8_t>(low >> (8 * k));
    r.val[8 + k] = static_cast<uint8_t>(high >> (8 * k));
  }
  out = r;
  return true;
}

bool TryDBNumericToDoubleExact(const DB_NUMERIC& value, double& out) {
  static constexpr double kExact10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (value.scale > 22) return false;
  for (int k = 7; k < 16; ++k)
    if (value.val[k] != 0) return false;
  uint64_t m = 0;
  for (int k = 6; k >= 0; --k) m = (m << 8) | value.val[k];
  if (m >= (uint64_t{1} << 53)) return false;
  const double r = static_cast<double>(m) / kExact10[value.scale];
  // The text of zero carries no sign.
  out = m != 0 && value.sign != 1 ? -r : r;
  return true;
}

DB_NUMERIC DoubleToDBNumeric(double value, int32_t precision, int32_t scale) {
  AnsiString t;
  if (precision == 0 && scale == 0) {
    t = FloatToStr(value);
  } else {
    const int places = scale < 0 ? 0 : (scale > 63 ? 63 : scale);
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", places, value);
    // Fixed text keeps its trailing zeros: the scale is the places asked
    // for, which a packed-decimal parse would normalise away.
    AnsiString f = buf;
    DB_NUMERIC r{};
    r.sign = 1;
    size_t k = 0;
    if (!f.empty() && f[0] == '-') {
      r.sign = 0;
      k = 1;
    }
    const UInt128 maxDiv10 = ~static_cast<UInt128>(0) / 10;
    UInt128 m = 0;
    int digits = 0;
    for (; k < f.size(); ++k) {
      if (f[k] == '.') continue;
      if (f[k] < '0' || f[k] > '9') throw Exception(Format("\"%s\" is not a valid BCD value", {f}));
      const unsigned dg = static_cast<unsigned>(f[k] - '0');
      if (m > maxDiv10 || (m == maxDiv10 && dg > 5)) throw Exception(SNumericOverflow);
      m = m * 10 + dg;
      if (m != 0) ++digits;
    }
    r.scale = static_cast<uint8_t>(places);
    r.precision = static_cast<uint8_t>(digits > places ? digits : (places > 0 ? places : 1));
    for (int b = 0; b < 16; ++b) {
      r.val[b] = static_cast<uint8_t>(m & 0xFF);
      m >>= 8;
    }
    return r;
  }
  return BCDToDBNumeric(StrToBcd(t));
}

}  // namespace ombrix
