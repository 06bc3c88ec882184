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

// Decimal digits of m, most significant first; "" for zero.
AnsiString Digits(UInt128 m) {
  char buf[40];
  int n = 40;
  while (m != 0) {
    buf[--n] = static_cast<char>('0' + static_cast<int>(m % 10));
    m /= 10;
  }
  return AnsiString(buf + n, buf + 40);
}

}  // namespace

const char* const SNumericOverflow = "Numeric overflow";

AnsiString DBNumericToStr(const DB_NUMERIC& value) {
  const char sep = FormatSettings().DecimalSeparator;
  const AnsiString d = Digits(Magnitude(value));
  const size_t scale = value.scale;
  if (d.empty()) return scale == 0 ? AnsiString("0") : "0" + AnsiString(1, sep) + AnsiString(scale, '0');
  AnsiString r = value.sign != 1 ? "-" : "";
  if (scale == 0) return r + d;
  if (scale < d.size()) return r + d.substr(0, d.size() - scale) + sep + d.substr(d.size() - scale);
  return r + "0" + sep + AnsiString(scale - d.size(), '0') + d;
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
