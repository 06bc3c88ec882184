/*
 * Unpacks packed decimals into vectors of single digits, computes there, and packs the results
 * again. FromBcd and ParseDec lead into the working form TDec. ToBcd leads out and applies the
 * limits of 64 digits and 63 places, so the arithmetic between them can run wider. RoundTo and the
 * packing step rely on a TDec holding at least Scale digits, which both entry points ensure by
 * adding leading zeros. The measuring and rescaling functions read the packed digits directly. The
 * rest converts GUIDs, hexadecimal text, raw float bits and status codes, and nothing here keeps
 * state between calls.
 */
#include "runtime/NXFunctionsBcd.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "runtime/NXTypes.h"

namespace ombrix {

using valuetext::SameTextAscii;
using valuetext::TrimView;

namespace {

// The places field has six bits.
constexpr int kMaxPlaces = 63;

// The index is the exponent. Powers of ten up to 1e18 are exact in a double, so a single lookup
// brings no rounding error.
constexpr double kPow10[19] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                               1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};

// A decimal in working form: digits most significant first (leading zeros
// allowed), value = digits / 10^Scale.
struct TDec {
  bool Neg = false;
  std::vector<uint8_t> D;
  // Goes below zero for a moment in ParseDec (1.5e3) and BcdDivide (100 / 0.25), until appended
  // zeros bring it back to 0.
  int Scale = 0;

  // An empty digit vector counts as zero too; StripLeading leaves one when a whole number is 0.
  bool IsZero() const {
    return std::all_of(D.begin(), D.end(), [](uint8_t d) { return d == 0; });
  }
  int IntDigits() const { return static_cast<int>(D.size()) - Scale; }
  // Stops once only Scale digits are left: 0012.50 becomes 12.50, while 0.05 keeps the zero after
  // the point because it carries the weight of the 5.
  void StripLeading() {
    // Keep the fraction digits; drop integer zeros in front.
    size_t n = 0;
    while (n < D.size() && static_cast<int>(D.size() - n) > Scale && D[n] == 0) ++n;
    D.erase(D.begin(), D.begin() + static_cast<std::ptrdiff_t>(n));
  }
  void StripTrailingFraction() {
    while (Scale > 0 && !D.empty() && D.back() == 0) {
      D.pop_back();
      --Scale;
    }
  }
  // Appends zeros and raises Scale together, so the value is unchanged. Two decimals with equal
  // scales line up digit by digit from the right.
  void SetScale(int s) {  // only grows
    while (Scale < s) {
      D.push_back(0);
      ++Scale;
    }
  }
};

// Throws EBcdException for a half byte above 9, so callers with Try in their name can still raise
// on malformed digits.
TDec FromBcd(const TBcd& b) {
  TDec r;
  // The Precision byte can hold up to 255, but Fraction has room for 64 digits only.
  int prec = std::min<int>(b.Precision, 64);
  const int places = b.Places();
  for (int k = 0; k < prec; ++k) {
    const uint8_t d = b.Digit(k);
    if (d > 9) throw EBcdException("Invalid BCD value");
    r.D.push_back(d);
  }
  // More places than digits: the missing leading fraction digits are zeros.
  if (places > prec) r.D.insert(r.D.begin(), static_cast<size_t>(places - prec), 0);
  r.Scale = places;
  r.Neg = b.IsNegative();
  return r;
}

// Rounds the fraction half away from zero to `places` digits.
void RoundTo(TDec& v, int places) {
  // Never adds places: 1.5 asked for 4 places stays 1.5.
  if (v.Scale <= places) return;
  const int drop = v.Scale - places;
  // The first dropped digit alone decides. The index needs at least as many digits as are dropped,
  // which holds while D has Scale digits or more.
  const bool up = v.D[v.D.size() - static_cast<size_t>(drop)] >= 5;
  v.D.resize(v.D.size() - static_cast<size_t>(drop));
  v.Scale = places;
  if (up) {
    // Carries through trailing nines: 9.96 to one place gives 9,9, then 0,0, then a new leading 1,
    // so 10.0. An emptied vector works as well: 0.5 to no places becomes 1.
    int i = static_cast<int>(v.D.size()) - 1;
    while (i >= 0 && v.D[static_cast<size_t>(i)] == 9) v.D[static_cast<size_t>(i--)] = 0;
    if (i >= 0) ++v.D[static_cast<size_t>(i)];
    else v.D.insert(v.D.begin(), 1);
  }
}

// Takes its argument by value because it strips and rounds it. Only fraction digits are ever given
// up; too many integer digits raise an error.
TBcd ToBcd(TDec v) {
  v.StripLeading();
  if (v.Scale > kMaxPlaces) RoundTo(v, kMaxPlaces);
  v.StripLeading();
  if (v.IntDigits() > 64) throw EBcdOverflowException("BCD overflow");
  if (static_cast<int>(v.D.size()) > 64) {
    // Integer digits have priority and the fraction gets what is left of the 64: 2 integer digits
    // with 63 places are rounded to 62 places.
    RoundTo(v, 64 - std::max(v.IntDigits(), 0));
    v.StripLeading();
    // Rounding can carry into a new integer digit. With 64 nines before the point and a 5 after
    // it, the result would need 65 integer digits.
    if (v.IntDigits() > 64) throw EBcdOverflowException("BCD overflow");
    // The same carry can leave 65 digits in all, such as 99.99... turning into 100.00.... One more
    // place goes, and it is a zero by then.
    if (static_cast<int>(v.D.size()) > 64) RoundTo(v, 64 - v.IntDigits());
  }
  // A plain zero has no digits left after stripping; it is stored as precision 1 with the digit 0.
  if (v.D.empty()) v.D.push_back(0);
  TBcd r{};
  r.Precision = static_cast<uint8_t>(v.D.size());
  for (size_t k = 0; k < v.D.size(); ++k) r.SetDigit(static_cast<int>(k), v.D[k]);
  r.SignSpecialPlaces = static_cast<uint8_t>(v.Scale & 0x3F);
  // Zero is stored without a sign, so rounding -0.001 to two places doesn't produce a negative
  // zero.
  if (v.Neg && !v.IsZero()) r.SignSpecialPlaces |= 0x80;
  return r;
}

// Magnitude comparison of two decimals.
int CompareAbs(TDec a, TDec b) {
  const int s = std::max(a.Scale, b.Scale);
  a.SetScale(s);
  b.SetScale(s);
  a.StripLeading();
  b.StripLeading();
  // With equal scales, remove remaining leading zeros of the integer part.
  auto sig = [](const TDec& v) {
    // Skips zeros after the point as well, which StripLeading keeps. At scale 2, 0.05 has one
    // significant digit and 0.50 has two, so the length already decides.
    size_t n = 0;
    while (n < v.D.size() && v.D[n] == 0) ++n;
    return n;
  };
  const size_t za = sig(a), zb = sig(b);
  const size_t la = a.D.size() - za, lb = b.D.size() - zb;
  if (la != lb) return la < lb ? -1 : 1;
  for (size_t i = 0; i < la; ++i)
    if (a.D[za + i] != b.D[zb + i]) return a.D[za + i] < b.D[zb + i] ? -1 : 1;
  return 0;
}

// |a| + |b| or |a| - |b| (|a| >= |b|) at a common scale.
TDec AddAbs(TDec a, TDec b, bool subtract) {
  const int s = std::max(a.Scale, b.Scale);
  a.SetScale(s);
  b.SetScale(s);
  // One extra position in front takes the final carry, as in 99 + 1. Both operands are
  // right-aligned in vectors of this length.
  const size_t n = std::max(a.D.size(), b.D.size()) + 1;
  std::vector<int> x(n, 0), y(n, 0);
  std::copy(a.D.begin(), a.D.end(), x.end() - static_cast<std::ptrdiff_t>(a.D.size()));
  std::copy(b.D.begin(), b.D.end(), y.end() - static_cast<std::ptrdiff_t>(b.D.size()));
  TDec r;
  r.D.assign(n, 0);
  r.Scale = s;
  int carry = 0;
  for (size_t i = n; i-- > 0;) {
    int v = subtract ? x[i] - y[i] - carry : x[i] + y[i] + carry;
    if (subtract) {
      carry = v < 0;
      if (v < 0) v += 10;
    } else {
      carry = v >= 10;
      if (v >= 10) v -= 10;
    }
    r.D[i] = static_cast<uint8_t>(v);
  }
  return r;
}

TDec AddDec(const TDec& a, const TDec& b) {
  if (a.Neg == b.Neg) {
    TDec r = AddAbs(a, b, false);
    r.Neg = a.Neg;
    return r;
  }
  // With opposite signs the smaller magnitude is taken from the larger, whose sign wins: 5 + (-7)
  // computes 7 - 5 and gives -2.
  const int c = CompareAbs(a, b);
  TDec r = c >= 0 ? AddAbs(a, b, true) : AddAbs(b, a, true);
  r.Neg = c >= 0 ? a.Neg : b.Neg;
  return r;
}

// Writes out only on success. Limits are met by refusing the text, never by rounding it.
bool ParseDec(std::string_view s, char sep, TDec& out) {
  s = TrimView(s);
  size_t i = 0;
  TDec r;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    r.Neg = s[i] == '-';
    ++i;
  }
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    // Leading integer zeros are not stored but still count in digits, so "0" is a number and a
    // long run of zeros doesn't hit the length limit.
    if (!(r.D.empty() && s[i] == '0')) r.D.push_back(static_cast<uint8_t>(s[i] - '0'));
    if (r.D.size() > 200) return false;
    ++digits;
    ++i;
  }
  if (i < s.size() && s[i] == sep) {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      r.D.push_back(static_cast<uint8_t>(s[i] - '0'));
      ++r.Scale;
      if (r.D.size() > 400) return false;
      ++digits;
      ++i;
    }
  }
  // Accepts ".5" and "5." but not a separator alone.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      eneg = s[i] == '-';
      ++i;
    }
    int e = 0;
    size_t ed = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Stops growing after five digits, so a long exponent can't overflow the int; a value that
      // large fails the later checks unless the mantissa is zero.
      if (e < 10000) e = e * 10 + (s[i] - '0');
      ++i;
      ++ed;
    }
    if (ed == 0) return false;
    if (eneg) r.Scale += e;
    else r.Scale -= e;
  }
  if (i != s.size()) return false;
  // A positive exponent can push the point past the last digit: 1.5e3 has digits 1,5 and scale -2,
  // and two appended zeros make 1500. The size is checked before padding, so a huge exponent can't
  // fill memory.
  if (r.Scale < 0) {
    if (r.IsZero()) r.Scale = 0;
    else if (r.D.size() + static_cast<size_t>(-r.Scale) > 64) return false;
    while (r.Scale < 0) {
      r.D.push_back(0);
      ++r.Scale;
    }
  }
  // Dropping trailing fraction zeros first lets long texts such as 1.000... fit, and it means
  // "1.50" is read with one place.
  r.StripTrailingFraction();
  r.StripLeading();
  if (r.D.size() > 64) {
    // Fraction digits the value needs can still be leading zeros.
    return false;
  }
  if (r.Scale > kMaxPlaces) return false;
  if (r.D.size() < static_cast<size_t>(r.Scale)) {
    // Places beyond the held digits become explicit leading fraction zeros.
    r.D.insert(r.D.begin(), static_cast<size_t>(r.Scale) - r.D.size(), 0);
    if (r.D.size() > 64) return false;
  }
  out = std::move(r);
  return true;
}

AnsiString DecDigits(const TDec& v) {
  AnsiString s;
  for (uint8_t d : v.D) s.push_back(static_cast<char>('0' + d));
  return s;
}

}  // namespace

TBcd BcdZero() {
  TBcd r{};
  r.Precision = 8;
  r.SignSpecialPlaces = 2;
  return r;
}

// For 20 the loop multiplies by 1e18 once and the table supplies 1e2. Exponents above 308 end as
// infinity.
double Exponent10(unsigned n) {
  double r = 1;
  while (n > 18) {
    r *= kPow10[18];
    n -= 18;
  }
  return r * kPow10[n];
}

int GetBCDScale(const TBcd& bcd) {
  const int prec = std::min<int>(bcd.Precision, 64);
  const int places = bcd.Places();
  if (places > prec) return 0;
  // Walks back from the last place. For 0.050 held as 0,5,0 the final 0 is skipped and the 5 stops
  // the loop at 2.
  int scale = places;
  while (scale > 0 && bcd.Digit(prec - places + scale - 1) == 0) --scale;
  return scale;
}

int GetBCDPrecision(const TBcd& bcd) {
  const int prec = std::min<int>(bcd.Precision, 64);
  const int places = std::min<int>(bcd.Places(), prec);
  const int intDigits = prec - places;
  int first = 0;
  while (first < intDigits && bcd.Digit(first) == 0) ++first;
  // Zero gives 0, since neither part has a digit that counts.
  return (intDigits - first) + GetBCDScale(bcd);
}

bool IsBCDInt(const TBcd& bcd) {
  const int prec = std::min<int>(bcd.Precision, 64);
  const int places = std::min<int>(bcd.Places(), prec);
  for (int k = prec - places; k < prec; ++k)
    if (bcd.Digit(k) != 0) return false;
  return true;
}

bool IsBCDZero(const TBcd& bcd) {
  // Tests all 32 bytes whatever Precision says, so it relies on unused digits being 0.
  for (uint8_t b : bcd.Fraction)
    if (b != 0) return false;
  return true;
}

bool NormalizeBCD(const TBcd& in, TBcd& out, int precision, int places) {
  if (precision > 64 || precision < 0 || places < 0 || places > precision) return false;
  const int inPrec = std::min<int>(in.Precision, 64);
  const int inPlaces = std::min<int>(in.Places(), inPrec);
  bool ok = true;
  // Works on a copy and assigns out last, so the same object may be passed as in and out.
  TBcd r = in;
  if (precision != inPrec || places != inPlaces) {
    const int inInt = inPrec - inPlaces;
    // The points are aligned by comparing integer digit counts. 123.45 asked for precision 6 with
    // 1 place has 3 against 5, so the output starts with two zeros and reads 00123.4; the lost 5
    // makes the result false.
    const int outInt = precision - places;
    std::memset(r.Fraction, 0, sizeof r.Fraction);
    for (int k = 0; k < precision; ++k) {
      // Output digit k has the weight of input digit k + (inInt - outInt).
      const int src = k + (inInt - outInt);
      r.SetDigit(k, (src >= 0 && src < inPrec) ? in.Digit(src) : 0);
    }
    // Lost leading integer digits.
    for (int k = 0; k < inInt - outInt; ++k)
      if (in.Digit(k) != 0) ok = false;
    // Lost fraction digits.
    for (int k = inInt + places; k < inPrec; ++k)
      if (k >= 0 && in.Digit(k) != 0) ok = false;
  }
  // Clear everything after the last digit.
  for (int k = precision; k < 64; ++k) r.SetDigit(k, 0);
  r.Precision = static_cast<uint8_t>(precision);
  // Carries over only the sign and clears bit 6. The sign stays even if the cut leaves zero;
  // BcdToStr and BcdCompare test for zero before using it.
  r.SignSpecialPlaces = static_cast<uint8_t>((in.SignSpecialPlaces & 0x80) | (places & 0x3F));
  out = r;
  return ok;
}

AnsiString BcdToStr(const TBcd& bcd, const TFormatSettings& fs) {
  TDec v = FromBcd(bcd);
  AnsiString s;
  if (v.Neg && !v.IsZero()) s.push_back('-');
  const int intDigits = v.IntDigits();
  size_t first = 0;
  while (static_cast<int>(first) < intDigits - 1 && v.D[first] == 0) ++first;
  // Needed for values below one: the loop then puts the separator before its first digit, so 5
  // with one place reads 0.5.
  if (intDigits <= 0) s.push_back('0');
  for (size_t k = first; k < v.D.size(); ++k) {
    if (static_cast<int>(k) == intDigits) s.push_back(fs.DecimalSeparator);
    s.push_back(static_cast<char>('0' + v.D[k]));
  }
  return s;
}

bool TryStrToBcd(std::string_view s, TBcd& bcd, const TFormatSettings& fs) {
  TDec v;
  if (!ParseDec(s, fs.DecimalSeparator, v)) return false;
  // ParseDec has already enforced both limits, so ToBcd neither rounds nor throws here.
  bcd = ToBcd(std::move(v));
  return true;
}

TBcd StrToBcd(std::string_view s, const TFormatSettings& fs) {
  TBcd r{};
  if (!TryStrToBcd(s, r, fs)) throw EBcdException(Format("'%s' is not a valid BCD value", {s}));
  return r;
}

TBcd UInt64ToBcd(uint64_t value) {
  TDec v;
  const AnsiString t = UIntToStr(value);
  for (char c : t) v.D.push_back(static_cast<uint8_t>(c - '0'));
  return ToBcd(std::move(v));
}

TBcd IntegerToBcd(int64_t value) {
  // Negating in unsigned arithmetic keeps the lowest int64_t valid, whose magnitude
  // 9223372036854775808 doesn't fit the signed type.
  const uint64_t mag = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  TBcd r = UInt64ToBcd(mag);
  if (value < 0) r.SignSpecialPlaces |= 0x80;
  return r;
}

bool TryDoubleToBcd(double value, TBcd& bcd) {
  if (!std::isfinite(value)) return false;
  TFormatSettings fs;
  // Writing and reading use the same fixed separator, so the program's own settings can't break
  // the round trip. Finite values beyond the text limits, such as 1e300, return false as well.
  fs.DecimalSeparator = '.';
  return TryStrToBcd(FloatToStr(value, fs), bcd, fs);
}

TBcd DoubleToBcd(double value) {
  TBcd r{};
  if (!TryDoubleToBcd(value, r)) throw EBcdOverflowException("BCD overflow");
  return r;
}

template <class F>
static F BcdToFloatT(const TBcd& bcd) {
  const TDec v = FromBcd(bcd);
  AnsiString t = v.Neg ? "-" : "";
  t += v.D.empty() ? AnsiString("0") : DecDigits(v);
  // 12.5 is written as "125e-1", which leaves the rounding to from_chars and needs no separator.
  // The exponent is added even for scale 0 because the scientific format requires one.
  t += "e-" + IntToStr(v.Scale);
  F r{};
  auto res = std::from_chars(t.data(), t.data() + t.size(), r, std::chars_format::scientific);
  if (res.ec == std::errc::result_out_of_range) return v.Neg ? -F(0) : F(0);
  return r;
}

double BcdToDouble(const TBcd& bcd) { return BcdToFloatT<double>(bcd); }

Extended BcdToExtended(const TBcd& bcd) { return BcdToFloatT<Extended>(bcd); }

bool TryBcdToUInt64(const TBcd& bcd, uint64_t& value) {
  TDec v = FromBcd(bcd);
  uint64_t r = 0;
  const int intDigits = v.IntDigits();
  for (int k = 0; k < intDigits; ++k) {
    const unsigned d = v.D[static_cast<size_t>(k)];
    // Checks before multiplying, because r * 10 + d would wrap around silently.
    if (r > (std::numeric_limits<uint64_t>::max() - d) / 10) return false;
    r = r * 10 + d;
  }
  // Tested after truncation, so -0.5 is accepted and gives 0.
  if (v.Neg && r != 0) return false;
  value = r;
  return true;
}

bool TryBcdToInt64(const TBcd& bcd, int64_t& value) {
  TBcd a = bcd;
  a.SignSpecialPlaces &= 0x7F;
  uint64_t m;
  if (!TryBcdToUInt64(a, m)) return false;
  if (bcd.IsNegative()) {
    // The negative side reaches one further than the positive, to a magnitude of 2^63.
    if (m > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1) return false;
    value = static_cast<int64_t>(0 - m);
  } else {
    if (m > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    value = static_cast<int64_t>(m);
  }
  return true;
}

TBcd CurrencyToBCD(Currency value) {
  TBcd r{};
  const uint64_t mag = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  const AnsiString t = UIntToStr(mag);
  // Right-aligns the digits in 32 positions. A Currency counts 1/10000, so 12.5 is 125000: six
  // digits from position 26, the last four being the places.
  const int pad = 32 - static_cast<int>(t.size());
  for (size_t k = 0; k < t.size(); ++k) r.SetDigit(pad + static_cast<int>(k), static_cast<uint8_t>(t[k] - '0'));
  r.Precision = 32;
  r.SignSpecialPlaces = static_cast<uint8_t>(4 | (value < 0 ? 0x80 : 0));
  return r;
}

bool TryBCDToCurrency(const TBcd& bcd, Currency& value) {
  TDec v = FromBcd(bcd);
  RoundTo(v, 4);
  // Exactly four places are needed, because the digits are next read as a count of 1/10000:
  // 1.23456 rounds to 1.2346 and gives 12346.
  v.SetScale(4);
  TBcd scaled = ToBcd(v);
  scaled.SignSpecialPlaces &= 0x80;  // read the digits as an integer of 1/10000
  return TryBcdToInt64(scaled, value);
}

Currency BCDToCurrency(const TBcd& bcd) {
  Currency c;
  if (!TryBCDToCurrency(bcd, c)) throw EBcdOverflowException("BCD overflow");
  return c;
}

int BcdCompare(const TBcd& a, const TBcd& b) {
  const TDec x = FromBcd(a), y = FromBcd(b);
  const bool xz = x.IsZero(), yz = y.IsZero();
  // Zero gets its own class, so a zero with the sign bit set equals a plain zero.
  const int sx = xz ? 0 : (x.Neg ? -1 : 1);
  const int sy = yz ? 0 : (y.Neg ? -1 : 1);
  if (sx != sy) return sx < sy ? -1 : 1;
  if (sx == 0) return 0;
  const int c = CompareAbs(x, y);
  // For two negatives the larger magnitude is the smaller number: -3 against -2 gives -1.
  return sx > 0 ? c : -c;
}

TBcd BcdAdd(const TBcd& a, const TBcd& b) { return ToBcd(AddDec(FromBcd(a), FromBcd(b))); }

TBcd BcdSubtract(const TBcd& a, const TBcd& b) {
  TDec y = FromBcd(b);
  y.Neg = !y.Neg;
  return ToBcd(AddDec(FromBcd(a), y));
}

TBcd BcdNegate(const TBcd& a) {
  TBcd r = a;
  if (!IsBCDZero(a)) r.SignSpecialPlaces ^= 0x80;
  return r;
}

TBcd BcdMultiply(const TBcd& a, const TBcd& b) {
  const TDec x = FromBcd(a), y = FromBcd(b);
  // Long multiplication without carries at first: the product of digits i and j goes to position i
  // + j + 1. At most 64 products of up to 81 meet in one position, far inside an int; the next
  // loop carries from right to left.
  std::vector<int> acc(x.D.size() + y.D.size(), 0);
  for (size_t i = x.D.size(); i-- > 0;)
    for (size_t j = y.D.size(); j-- > 0;) acc[i + j + 1] += x.D[i] * y.D[j];
  for (size_t k = acc.size(); k-- > 1;) {
    acc[k - 1] += acc[k] / 10;
    acc[k] %= 10;
  }
  TDec r;
  for (int d : acc) r.D.push_back(static_cast<uint8_t>(d));
  r.Scale = x.Scale + y.Scale;
  r.Neg = x.Neg != y.Neg;
  r.StripLeading();
  if (r.Scale > kMaxPlaces) RoundTo(r, kMaxPlaces);
  return ToBcd(std::move(r));
}

TBcd BcdDivide(const TBcd& a, const TBcd& b) {
  TDec x = FromBcd(a), y = FromBcd(b);
  if (y.IsZero()) throw EBcdException("BCD division by zero");
  const bool neg = x.Neg != y.Neg;
  x.Neg = y.Neg = false;
  x.StripLeading();
  y.StripLeading();
  // Long division on digit strings: numerator digits extended with zeros
  // until 66 significant quotient digits (two guard digits for rounding).
  std::vector<uint8_t> den(y.D.begin(), y.D.end());
  while (den.size() > 1 && den[0] == 0) den.erase(den.begin());
  // Ignores leading zeros in the remainder, which keeps them after each subtraction. The divisor
  // must have none, hence the stripping above.
  auto lessThan = [](const std::vector<uint8_t>& r, const std::vector<uint8_t>& d) {
    size_t zr = 0;
    while (zr < r.size() && r[zr] == 0) ++zr;
    const size_t lr = r.size() - zr;
    if (lr != d.size()) return lr < d.size();
    for (size_t i = 0; i < lr; ++i)
      if (r[zr + i] != d[i]) return r[zr + i] < d[i];
    return false;
  };
  auto subtract = [](std::vector<uint8_t>& r, const std::vector<uint8_t>& d) {
    int borrow = 0;
    size_t j = d.size();
    for (size_t i = r.size(); i-- > 0;) {
      int v = r[i] - borrow - (j > 0 ? d[--j] : 0);
      borrow = v < 0;
      if (v < 0) v += 10;
      r[i] = static_cast<uint8_t>(v);
    }
  };
  std::vector<uint8_t> rem;
  TDec q;
  size_t pos = 0;
  int extra = 0;  // zeros brought down after the numerator's digits
  int sig = 0;
  // Each round brings down one digit and counts how often the divisor fits. 1 / 8 yields 0, 1, 2,
  // 5 with three zeros brought down, so 0.125. It ends on a zero remainder or at 66 significant
  // digits, but not before the numerator is used up.
  while (true) {
    if (pos < x.D.size()) rem.push_back(x.D[pos++]);
    else {
      const bool remZero = std::all_of(rem.begin(), rem.end(), [](uint8_t d) { return d == 0; });
      if (remZero || sig >= 66) break;
      rem.push_back(0);
      ++extra;
    }
    uint8_t digit = 0;
    while (!lessThan(rem, den)) {
      subtract(rem, den);
      ++digit;
    }
    q.D.push_back(digit);
    if (sig > 0 || digit != 0) ++sig;
  }
  // Quotient digits so far correspond to numerator scale + extra places,
  // divided by the denominator's scale.
  q.Scale = x.Scale + extra - y.Scale;
  // 100 / 0.25 divides 100 by 25 and gets 4 with scale -2; two zeros make it 400.
  while (q.Scale < 0) {
    q.D.push_back(0);
    ++q.Scale;
  }
  q.Neg = neg;
  q.StripLeading();
  // Keeps as many places as fit beside the integer digits: 20 / 3 has one, so 63 places remain and
  // the last digit rounds to 7.
  if (static_cast<int>(q.D.size()) > 64 || q.Scale > kMaxPlaces)
    RoundTo(q, std::min(kMaxPlaces, std::max(0, 64 - q.IntDigits())));
  q.StripTrailingFraction();
  return ToBcd(std::move(q));
}

TBcd BcdRound(const TBcd& a, int places) {
  // Out-of-range places are clamped to 0..63, not refused.
  if (places < 0) places = 0;
  if (places > kMaxPlaces) places = kMaxPlaces;
  TDec v = FromBcd(a);
  RoundTo(v, places);
  return ToBcd(std::move(v));
}

// ---- GUIDs and hex ------------------------------------------------------------------

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The caller must make sure that at + n lies within s; TryStrToGUID does so by checking the length
// first.
bool ReadHex(std::string_view s, size_t at, size_t n, uint64_t& v) {
  v = 0;
  for (size_t i = 0; i < n; ++i) {
    const int d = HexValue(s[at + i]);
    if (d < 0) return false;
    v = (v << 4) | static_cast<unsigned>(d);
  }
  return true;
}

constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";

void AddHex(AnsiString& s, uint64_t v, int digits) {
  // Fixed width, highest digit first: the value 10 with four digits gives 000A.
  for (int i = digits - 1; i >= 0; --i) s.push_back(kUpperHex[(v >> (i * 4)) & 0xF]);
}

}  // namespace

bool TryStrToGUID(std::string_view s, TGUID& guid) {
  if (s.size() != 38 || s[0] != '{' || s[9] != '-' || s[14] != '-' || s[19] != '-' || s[24] != '-' ||
      s[37] != '}')
    return false;
  uint64_t a, b, c, d, e;
  if (!ReadHex(s, 1, 8, a) || !ReadHex(s, 10, 4, b) || !ReadHex(s, 15, 4, c) || !ReadHex(s, 20, 4, d) ||
      !ReadHex(s, 25, 12, e))
    return false;
  // guid is written only after all five groups were read, so a failed call leaves it unchanged.
  guid.D1 = static_cast<uint32_t>(a);
  guid.D2 = static_cast<uint16_t>(b);
  guid.D3 = static_cast<uint16_t>(c);
  // The last two groups are stored byte by byte in text order: "8F3A" becomes 8F, then 3A,
  // whatever the machine's byte order.
  guid.D4[0] = static_cast<uint8_t>(d >> 8);
  guid.D4[1] = static_cast<uint8_t>(d);
  for (int i = 0; i < 6; ++i) guid.D4[2 + i] = static_cast<uint8_t>(e >> (8 * (5 - i)));
  return true;
}

AnsiString ConvertGUIDToString(const TGUID& guid, bool withBraces) {
  AnsiString s;
  if (withBraces) s.push_back('{');
  AddHex(s, guid.D1, 8);
  s.push_back('-');
  AddHex(s, guid.D2, 4);
  s.push_back('-');
  AddHex(s, guid.D3, 4);
  s.push_back('-');
  AddHex(s, guid.D4[0], 2);
  AddHex(s, guid.D4[1], 2);
  s.push_back('-');
  for (int i = 2; i < 8; ++i) AddHex(s, guid.D4[i], 2);
  if (withBraces) s.push_back('}');
  return s;
}

AnsiString BytesToHexStr(const TBytes& bytes) {
  AnsiString s;
  s.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    s.push_back(kLowerHex[b >> 4]);
    s.push_back(kLowerHex[b & 15]);
  }
  return s;
}

AnsiString BytesToHexStr(const TBytes& bytes, std::string_view separator) {
  // Checked before the bytes, so an empty separator raises even when there is nothing to join.
  if (separator.empty()) throw Exception("Invalid input arguments");
  AnsiString s;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) s.push_back(separator[0]);
    s.push_back(kLowerHex[bytes[i] >> 4]);
    s.push_back(kLowerHex[bytes[i] & 15]);
  }
  return s;
}

TBytes HexToBytes(std::string_view s) {
  TBytes r((s.size() + 1) / 2, 0);
  // Characters "0".."f" count; inside that range only the hex digits have a
  // value, the others read as 0.
  auto inRange = [](char c) { return c >= '0' && c <= 'f'; };
  auto val = [](char c) { const int d = HexValue(c); return d < 0 ? 0 : d; };
  size_t i = 0, o = 0;
  if (s.size() % 2 == 1) {
    if (!inRange(s[0])) return r;
    // With an odd length the first character fills a byte of its own: "abc" gives 0a, bc. An even
    // number of characters then remains, so s[i + 1] exists in the loop below.
    r[o++] = static_cast<uint8_t>(val(s[0]));
    i = 1;
  }
  for (; i + 1 < s.size() + 1 && i < s.size(); i += 2) {
    if (!inRange(s[i]) || !inRange(s[i + 1])) break;
    r[o++] = static_cast<uint8_t>(val(s[i]) * 16 + val(s[i + 1]));
  }
  return r;
}

// ---- bit conversions ---------------------------------------------------------

float NXBitConverter::Int32BitsToSingle(int32_t value) {
  float f;
  // Copies the bit pattern, not the number: 1065353216 becomes 1.0. Reading through a cast pointer
  // would break the aliasing rules.
  std::memcpy(&f, &value, 4);
  return f;
}

int32_t NXBitConverter::SingleToInt32Bits(float value) {
  int32_t i;
  std::memcpy(&i, &value, 4);
  return i;
}

static_assert(std::numeric_limits<long double>::digits == 64,
              "Extended needs the x87 80-bit long double");

Extended NXBitConverter::BytesToExtended(const uint8_t* tenBytes) {
  // A long double can occupy more than the ten bytes copied; starting from 0 keeps the rest
  // defined.
  Extended v = 0;
  std::memcpy(&v, tenBytes, 10);
  return v;
}

Extended NXBitConverter::BytesToExtended(const TBytes& bytes) {
  if (bytes.size() < 10) throw Exception("Invalid input arguments");
  return BytesToExtended(bytes.data());
}

void NXBitConverter::ExtendedToBytes(Extended value, uint8_t* tenBytes) {
  // Writes exactly ten bytes, for which the caller must provide room.
  std::memcpy(tenBytes, &value, 10);
}

TBytes NXBitConverter::ExtendedToBytes(Extended value) {
  TBytes r(10);
  ExtendedToBytes(value, r.data());
  return r;
}

// ---- variant-array status codes and cache metadata -------------------------------

void SafeArrayCheck(int32_t code) {
  if (code < 0) SafeArrayError(code);
}

void SafeArrayError(int32_t code) {
  if (code == SafeArrayBoundsCode) throw ESafeArrayBoundsError(code, "Variant array bounds error");
  if (code == SafeArrayLockedCode) throw ESafeArrayLockedError(code, "Variant array locked");
  // Other codes get an empty message, so the code is all a handler has to go by.
  throw ESafeArrayError(code, AnsiString());
}

AnsiString CacheMetaDataToStr(TCacheMetadata value) {
  switch (value) {
    case TCacheMetadata::cmHour: return "Hour";
    case TCacheMetadata::cmDay: return "Day";
    case TCacheMetadata::cmMonth: return "Month";
    case TCacheMetadata::cmTrue: return "True";
    // Any value without its own case reads as "False", so a new enumerator needs a case here.
    default: return "False";
  }
}

}  // namespace ombrix
