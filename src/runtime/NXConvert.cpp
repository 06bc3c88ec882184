/*
 * Turns integers, floating-point numbers, four-decimal currency and booleans into text and back
 * without consulting the process locale; the decimal separator comes from the caller's
 * TFormatSettings. Integer text passes through one reader that yields sign and magnitude, and
 * float and currency text through another that checks the grammar and rewrites it for exact
 * parsing. The Try functions then apply the target type's range and answer false on failure, while
 * the StrTo functions wrap them and raise EConvertError. Float output starts from the scientific
 * form of std::to_chars, which one shared function lays out as plain or exponent notation.
 * Currency is a 64-bit integer counting ten-thousandths.
 */
#include "runtime/NXConvert.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace ombrix {

// ---- small text helpers ----------------------------------------------------

namespace valuetext {

// Strips control characters as well as blanks. The cast to uint8_t keeps bytes above 127, which
// may be negative as char, from being trimmed. The result points into the caller's text and lives
// no longer than it.
std::string_view TrimView(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<uint8_t>(s[b]) <= 32) ++b;
  while (e > b && static_cast<uint8_t>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

static inline char UpC(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Only a to z are folded, so bytes outside ASCII must match exactly and the locale has no say.
bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpC(a[i]) != UpC(b[i])) return false;
  return true;
}

}  // namespace valuetext

using valuetext::SameTextAscii;
using valuetext::TrimView;

// ---- integers ---------------------------------------------------------------

AnsiString IntToStr(int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room. It writes no terminator; the length comes from r.ptr.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return AnsiString(buf, r.ptr);
}

AnsiString UIntToStr(uint64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return AnsiString(buf, r.ptr);
}

namespace {

// Reads sign and magnitude; the magnitude must fit 64 unsigned bits.
bool ParseIntText(std::string_view s, bool& negative, uint64_t& magnitude) {
  // The sign comes before the base prefix: "-$1F" gives negative with magnitude 31, while "$-1F"
  // fails because "-" is no digit. The magnitude is written only on success.
  s = TrimView(s);
  negative = false;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Nothing left here means empty text, a lone sign or a bare "$" or "0x".
  if (i >= s.size()) return false;
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    // Tests before multiplying, since unsigned overflow would wrap silently. With v =
    // 1844674407370955161 in base 10, a next digit 5 passes and gives 2^64 - 1, while 6 lowers the
    // quotient to 1844674407370955160 and is refused.
    if (v > (std::numeric_limits<uint64_t>::max() - d) / static_cast<unsigned>(base)) return false;
    v = v * static_cast<unsigned>(base) + d;
  }
  magnitude = v;
  return true;
}

// Being noreturn, it lets the StrTo functions return their local variable straight after the
// failed check.
[[noreturn]] void RaiseInt(std::string_view s) {
  throw EConvertError(Format("'%s' is not a valid integer value", {s}));
}

[[noreturn]] void RaiseFloat(std::string_view s) {
  throw EConvertError(Format("'%s' is not a valid floating point value", {s}));
}

}  // namespace

bool TryStrToInt64(std::string_view s, int64_t& value) {
  bool neg;
  uint64_t m;
  if (!ParseIntText(s, neg, m)) return false;
  if (neg) {
    // One more is allowed below zero than above, so 2^63 is accepted only with a minus sign.
    if (m > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1) return false;
    // Negates in unsigned arithmetic because 2^63 has no positive int64_t form; 0 - 2^63 wraps to
    // the bit pattern of the smallest int64_t.
    value = m == 0 ? 0 : static_cast<int64_t>(0 - m);
  } else {
    // Hexadecimal text gets no two's complement reading: "$FFFFFFFFFFFFFFFF" is out of range here,
    // not -1.
    if (m > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    value = static_cast<int64_t>(m);
  }
  return true;
}

bool TryStrToInt(std::string_view s, int32_t& value) {
  int64_t v;
  if (!TryStrToInt64(s, v) || v < std::numeric_limits<int32_t>::min() ||
      v > std::numeric_limits<int32_t>::max())
    return false;
  value = static_cast<int32_t>(v);
  return true;
}

bool TryStrToUInt64(std::string_view s, uint64_t& value) {
  bool neg;
  uint64_t m;
  if (!ParseIntText(s, neg, m)) return false;
  // A minus sign is tolerated on zero only: "-0" gives 0, "-1" fails.
  if (neg && m != 0) return false;
  value = m;
  return true;
}

int32_t StrToInt(std::string_view s) {
  int32_t v;
  if (!TryStrToInt(s, v)) RaiseInt(s);
  return v;
}

int64_t StrToInt64(std::string_view s) {
  int64_t v;
  if (!TryStrToInt64(s, v)) RaiseInt(s);
  return v;
}

uint64_t StrToUInt64(std::string_view s) {
  uint64_t v;
  if (!TryStrToUInt64(s, v)) RaiseInt(s);
  return v;
}

// ---- floating point ------------------------------------------------------------

namespace {

// Writes the general float text from the scientific form of to_chars
// (built in place: this runs for every floating-point value fetched as text).
AnsiString GeneralFromScientific(const char* b, const char* e, int digits, char sep) {
  // Splits the input into bare digits and an exponent: "-1.2345e+02" leaves "12345" in mant, exp =
  // 2 and neg set.
  const char* p = b;
  const bool neg = p < e && *p == '-';
  if (neg) ++p;
  char mant[80];
  size_t m = 0;
  for (; p < e && *p != 'e'; ++p)
    if (*p != '.' && m < sizeof mant) mant[m++] = *p;
  int exp = 0;
  if (p < e) {
    ++p;
    // from_chars takes no leading plus, so the "+" that to_chars writes must be skipped.
    if (p < e && *p == '+') ++p;
    std::from_chars(p, e, exp);
  }
  while (m > 1 && mant[m - 1] == '0') --m;
  // Returns before the sign is written, so negative zero also reads "0".
  if (m == 1 && mant[0] == '0') return "0";
  char out[sizeof mant + 32];
  size_t n = 0;
  auto put = [&](char c) {
    if (n < sizeof out) out[n++] = c;
  };
  auto putDigits = [&](size_t from, size_t to) {
    for (size_t k = from; k < to; ++k) put(mant[k]);
  };
  if (neg) put('-');
  // Plain notation covers exponents from -5 up to digits - 1. With digits = 15, 1e14 is written
  // out in full and 1e15 becomes "1E15"; 0.00001 stays plain and 0.000001 becomes "1E-6".
  if (exp >= -5 && exp < digits) {
    if (exp < 0) {
      put('0');
      put(sep);
      for (int k = 0; k < -exp - 1; ++k) put('0');
      putDigits(0, m);
    } else {
      const size_t intDigits = static_cast<size_t>(exp) + 1;
      // Trailing zeros were cut from mant, so those before the decimal point are put back: "12"
      // with exp = 3 gives "1200".
      if (m <= intDigits) {
        putDigits(0, m);
        for (size_t k = m; k < intDigits; ++k) put('0');
      } else {
        putDigits(0, intDigits);
        put(sep);
        putDigits(intDigits, m);
      }
    }
  } else {
    put(m > 0 ? mant[0] : '\0');
    if (m > 1) {
      put(sep);
      putDigits(1, m);
    }
    // The exponent is written without plus sign or padding: 1.5e+20 gives "1.5E20".
    put('E');
    char x[16];
    const auto r = std::to_chars(x, x + sizeof x, exp);
    for (const char* q = x; q < r.ptr; ++q) put(*q);
  }
  return AnsiString(out, n);
}

// Call it only for values that are not finite: whatever is neither NaN nor positive comes out as
// "-Inf". NormaliseFloatText reads all three words back.
template <class F>
AnsiString SpecialText(F v) {
  if (std::isnan(v)) return "Nan";
  return v > 0 ? "+Inf" : "-Inf";
}

// Checks the float grammar and rewrites the text with "." for from_chars.
// Returns 0 for a number, 1 NaN, 2 +Inf, 3 -Inf, -1 invalid. `decExp` is
// the decimal exponent of the first significant digit (for under/overflow).
int NormaliseFloatText(std::string_view s, char sep, AnsiString& out, long& decExp) {
  s = TrimView(s);
  if (s.empty()) return -1;
  {
    std::string_view t = s;
    bool neg = false;
    if (t[0] == '+' || t[0] == '-') { neg = t[0] == '-'; t.remove_prefix(1); }
    if (SameTextAscii(t, "NAN")) return 1;
    if (SameTextAscii(t, "INF") || SameTextAscii(t, "INFINITY")) return neg ? 3 : 2;
  }
  size_t i = 0;
  out.clear();
  if (s[i] == '+' || s[i] == '-') {
    // A plus sign is dropped because from_chars accepts only a minus.
    if (s[i] == '-') out.push_back('-');
    ++i;
  }
  size_t intDigits = 0, fracDigits = 0;
  long firstSig = 0;  // exponent of the first non-zero digit
  bool sigSeen = false;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    out.push_back(s[i]);
    if (!sigSeen && s[i] != '0') sigSeen = true;
    if (sigSeen) ++firstSig;
    ++intDigits;
    ++i;
  }
  long firstFrac = 0;
  // Digits may be missing on one side of the separator, as in "5." or ".5", but not on both. Only
  // `sep` is accepted, so with a comma "1.5" is invalid.
  if (i < s.size() && s[i] == sep) {
    out.push_back('.');
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      out.push_back(s[i]);
      if (!sigSeen) {
        --firstFrac;
        if (s[i] != '0') sigSeen = true;
      }
      ++fracDigits;
      ++i;
    }
  }
  if (intDigits + fracDigits == 0) return -1;
  long exp = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    out.push_back('e');
    ++i;
    bool eneg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) { eneg = s[i] == '-'; ++i; }
    if (eneg) out.push_back('-');
    size_t ed = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      out.push_back(s[i]);
      // Stops growing once past 100000, so a very long exponent cannot overflow; the text in `out`
      // still gets every digit.
      if (exp < 100000) exp = exp * 10 + (s[i] - '0');
      ++i;
      ++ed;
    }
    if (ed == 0) return -1;
    if (eneg) exp = -exp;
  }
  if (i != s.size()) return -1;
  // "123.4" has firstSig = 3 and gives 2; "0.005" has firstFrac = -3 and gives -3; "0.005e2" gives
  // -1.
  decExp = (firstSig > 0 ? firstSig - 1 : firstFrac) + exp;
  // Zero counts as extremely small whatever its exponent, so "0e50" is taken as zero by
  // TryStrToCurr and not as too large.
  if (!sigSeen) decExp = -100000;  // zero
  return 0;
}

// Parses directly in the target type, so an Extended is not rounded through double first. On
// failure `value` is left untouched.
template <class F>
bool TryParseFloatT(std::string_view s, F& value, const TFormatSettings& fs) {
  AnsiString norm;
  long decExp = 0;
  const int kind = NormaliseFloatText(s, fs.DecimalSeparator, norm, decExp);
  switch (kind) {
    case 1: value = std::numeric_limits<F>::quiet_NaN(); return true;
    case 2: value = std::numeric_limits<F>::infinity(); return true;
    case 3: value = -std::numeric_limits<F>::infinity(); return true;
    case 0: break;
    default: return false;
  }
  F v{};
  const char* b = norm.data();
  const char* e = b + norm.size();
  auto r = std::from_chars(b, e, v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars reports overflow and underflow with the same code, and the decimal exponent tells
    // them apart: "1e-400" becomes a zero that keeps its sign, "1e400" fails.
    if (decExp < 0) {  // below the smallest subnormal
      value = norm[0] == '-' ? -F(0) : F(0);
      return true;
    }
    return false;
  }
  if (r.ec != std::errc() || r.ptr != e) return false;
  if (std::isinf(v)) return false;
  value = v;
  return true;
}

}  // namespace

AnsiString FloatToStrDigits(double value, int digits, const TFormatSettings& fs) {
  if (!std::isfinite(value)) return SpecialText(value);
  if (digits < 1) digits = 1;
  if (digits > 17) digits = 17;
  char buf[64];
  // The precision counts digits after the point, hence digits - 1. Asking for 3 digits of 1234.5
  // gives 1.23e+03, laid out as "1.23E3" because the exponent has reached `digits`.
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, digits - 1);
  return GeneralFromScientific(buf, r.ptr, digits, fs.DecimalSeparator);
}

// The shortest digits that read back as the same value (std::to_chars
// without a precision), at most 17 for a double and 9 for a single.
AnsiString FloatToStr(double value, const TFormatSettings& fs) {
  if (!std::isfinite(value)) return SpecialText(value);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  // The 15 only picks the notation; it does not cut digits, and up to 17 are kept.
  return GeneralFromScientific(buf, r.ptr, 15, fs.DecimalSeparator);
}

AnsiString SingleToStr(float value, const TFormatSettings& fs) {
  if (!std::isfinite(value)) return SpecialText(value);
  char buf[64];
  // Formatting the float itself matters: 0.1f gives "0.1", whereas widened to double it would show
  // the digits of its binary error.
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  return GeneralFromScientific(buf, r.ptr, 10, fs.DecimalSeparator);
}

AnsiString ExtendedToStr(Extended value, const TFormatSettings& fs) {
  if (!std::isfinite(value)) return SpecialText(value);
  char buf[80];
  // Fixed at 15 significant digits, so unlike FloatToStr the text need not read back as the same
  // value.
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
  return GeneralFromScientific(buf, r.ptr, 15, fs.DecimalSeparator);
}

bool TryStrToFloat(std::string_view s, double& value, const TFormatSettings& fs) {
  return TryParseFloatT(s, value, fs);
}

bool TryStrToExtended(std::string_view s, Extended& value, const TFormatSettings& fs) {
  return TryParseFloatT(s, value, fs);
}

double StrToFloat(std::string_view s, const TFormatSettings& fs) {
  double v;
  if (!TryStrToFloat(s, v, fs)) RaiseFloat(s);
  return v;
}

Extended StrToExtended(std::string_view s, const TFormatSettings& fs) {
  Extended v;
  if (!TryStrToExtended(s, v, fs)) RaiseFloat(s);
  return v;
}

// 2^63 is exactly representable; every double below it in magnitude fits.
static constexpr double kTwo63 = 9223372036854775808.0;
static constexpr double kTwo64 = 18446744073709551616.0;

bool TryTruncToInt64(double value, int64_t& out) {
  // The check must precede the cast, which is undefined for a value out of range. The upper bound
  // is exclusive because 2^63 is one past the largest int64_t.
  if (!(value >= -kTwo63 && value < kTwo63)) return false;  // NaN fails too
  out = static_cast<int64_t>(std::trunc(value));
  return true;
}

bool TryRoundToInt64(double value, int64_t& out) {
  if (!std::isfinite(value)) return false;
  // nearbyint follows the current rounding mode, by default halves to even: 2.5 gives 2 and 3.5
  // gives 4.
  return TryTruncToInt64(std::nearbyint(value), out);
}

bool TryTruncToUInt64(double value, uint64_t& out) {
  // Fractions above -1 truncate to zero, so -0.9 gives 0 while -1 fails.
  if (!(value > -1.0 && value < kTwo64)) return false;
  out = static_cast<uint64_t>(std::trunc(value));
  return true;
}

bool TryRoundToUInt64(double value, uint64_t& out) {
  if (!std::isfinite(value)) return false;
  return TryTruncToUInt64(std::nearbyint(value), out);
}

// ---- Currency ------------------------------------------------------------

AnsiString CurrToStr(Currency value, const TFormatSettings& fs) {
  const bool neg = value < 0;
  // Unsigned negation gives the smallest int64_t a magnitude too. A value of -5000 leaves mag =
  // 5000 and prints "-0.5".
  const uint64_t mag = neg ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  AnsiString out = neg ? "-" : "";
  out += UIntToStr(mag / 10000);
  uint64_t frac = mag % 10000;
  if (frac != 0) {
    char d[5] = {static_cast<char>('0' + frac / 1000), static_cast<char>('0' + frac / 100 % 10),
                 static_cast<char>('0' + frac / 10 % 10), static_cast<char>('0' + frac % 10), 0};
    int n = 4;
    while (n > 0 && d[n - 1] == '0') --n;
    out.push_back(fs.DecimalSeparator);
    out.append(d, static_cast<size_t>(n));
  }
  return out;
}

bool TryStrToCurr(std::string_view s, Currency& value, const TFormatSettings& fs) {
  AnsiString norm;
  long decExp = 0;
  // The words for NaN and infinity return other codes and are refused here as well.
  if (NormaliseFloatText(s, fs.DecimalSeparator, norm, decExp) != 0) return false;
  if (decExp > 15) return false;  // beyond the range whatever the digits
  if (decExp < -6) {              // rounds to zero at four decimals
    value = 0;
    return true;
  }
  // Exact decimal arithmetic: collect digits and the power of ten.
  bool neg = false;
  size_t i = 0;
  if (norm[0] == '-') { neg = true; i = 1; }
  AnsiString digits;
  long scale = 0;  // value = digits * 10^-scale
  bool frac = false;
  for (; i < norm.size() && norm[i] != 'e'; ++i) {
    if (norm[i] == '.') { frac = true; continue; }
    // Digits are gathered without the point: "12.345e1" gives "12345" with scale 3, then 2 after
    // the exponent, and two appended zeros make 1234500 ten-thousandths.
    digits.push_back(norm[i]);
    if (frac) ++scale;
  }
  if (i < norm.size()) {
    long e = 0;
    const char* b = norm.data() + i + 1;
    auto r = std::from_chars(b, norm.data() + norm.size(), e);
    if (r.ec != std::errc()) return decExp < 0 ? (value = 0, true) : false;
    scale -= e;
  }
  // Leading zeros must go so that the length checks below count significant digits only.
  size_t first = digits.find_first_not_of('0');
  if (first == AnsiString::npos) { value = 0; return true; }
  digits.erase(0, first);
  // Bring to exactly 4 decimals.
  long shift = 4 - scale;  // >0: append zeros; <0: drop digits
  bool roundUp = false;
  if (shift > 0) {
    // Checked before appending; a number of more than 20 digits cannot fit 64 bits.
    if (static_cast<long>(digits.size()) + shift > 20) return false;
    digits.append(static_cast<size_t>(shift), '0');
  } else if (shift < 0) {
    const long drop = -shift;
    // With more digits to drop than there are, the value is below a tenth of the last decimal
    // place and cannot round up: "0.000005" gives 0.
    if (drop > static_cast<long>(digits.size())) {
      roundUp = false;
      digits = "0";
    } else {
      // The first dropped digit decides, and as the sign is kept apart, halves move away from
      // zero: "1.00005" gives 1.0001 and "-1.00005" gives -1.0001.
      roundUp = digits[digits.size() - static_cast<size_t>(drop)] >= '5';
      digits.resize(digits.size() - static_cast<size_t>(drop));
      if (digits.empty()) digits = "0";
    }
  }
  if (digits.size() > 20) return false;
  uint64_t mag = 0;
  for (char c : digits) {
    const unsigned d = static_cast<unsigned>(c - '0');
    if (mag > (std::numeric_limits<uint64_t>::max() - d) / 10) return false;
    mag = mag * 10 + d;
  }
  if (roundUp) ++mag;
  const uint64_t limit = neg ? static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1
                             : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (mag > limit) return false;
  value = neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
  return true;
}

Currency StrToCurr(std::string_view s, const TFormatSettings& fs) {
  Currency v;
  if (!TryStrToCurr(s, v, fs)) RaiseFloat(s);
  return v;
}

bool TryFloatToCurr(double value, Currency& out) {
  if (!std::isfinite(value)) return false;
  // Rounds halves as TryRoundToInt64 does, not as TryStrToCurr: the double 0.03125 scales to 312.5
  // and gives 312 by default, while the text "0.03125" gives 313.
  const double scaled = value * 10000.0;
  return TryRoundToInt64(scaled, out);
}

// Beyond 2^53 ten-thousandths a double may no longer hold the last decimals.
double CurrToFloat(Currency value) { return static_cast<double>(value) / 10000.0; }

// ---- Booleans --------------------------------------------------------------

AnsiString BoolToStr(bool value, bool useBoolStrs) {
  if (useBoolStrs) return value ? "True" : "False";
  return value ? "-1" : "0";
}

bool TryStrToBool(std::string_view s, bool& value, const TFormatSettings& fs) {
  const std::string_view t = TrimView(s);
  if (SameTextAscii(t, "True")) { value = true; return true; }
  if (SameTextAscii(t, "False")) { value = false; return true; }
  // Other text must be a number, and any value but zero is true, so the "-1" and "0" of BoolToStr
  // read back.
  double d;
  if (TryStrToFloat(t, d, fs)) {
    value = d != 0;
    return true;
  }
  return false;
}

bool StrToBool(std::string_view s) {
  bool v;
  if (!TryStrToBool(s, v)) throw EConvertError(Format("'%s' is not a valid boolean value", {s}));
  return v;
}

}  // namespace ombrix
