// Values written into SQL text as MySQL literals: string escaping in the two
// escaping modes of the server (with the walk over multi-byte character sets
// in which 0x5C can be a second byte), and the literal forms of numbers,
// dates, times and time stamps.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <span>

#include "mysql/client/MyCall.h"
#include "mysql/client/MySqlStmt.h"
#include "mysql/provider/MyCharsetTables.h"
#include "mysql/provider/MyClasses.h"
#include "mysql/provider/MyClassesInfo.h"
#include "runtime/MemDataBlob.h"
#include "runtime/NXCodePage.h"
#include "runtime/NXConvert.h"
#include "runtime/NXDateTime.h"
#include "runtime/NXFunctions.h"
#include "runtime/NXTimeStamp.h"

namespace ombrix {

namespace {

struct TCharsetCodec {
  std::string_view MySqlName;
  const char* IconvName;
};

// The code sets that iconv knows for the MySQL character sets (sjis has a
// table of its own, and some single-byte sets are patched where the server
// reads a byte otherwise; below).
constexpr TCharsetCodec kCodecs[] = {
    {"big5", "BIG5"},          {"dec8", "ISO-8859-1"},      {"cp850", "CP850"},
    {"hp8", "HP-ROMAN8"},      {"koi8r", "KOI8-R"},         {"latin1", "CP1252"},
    {"latin2", "ISO-8859-2"},  {"swe7", "ISO-8859-1"},      {"ascii", "ASCII"},
    {"ujis", "EUC-JP"},        {"hebrew", "ISO-8859-8"},
    {"tis620", "TIS-620"},     {"euckr", "EUC-KR"},         {"koi8u", "KOI8-U"},
    {"gb2312", "GB2312"},      {"greek", "ISO-8859-7"},     {"cp1250", "CP1250"},
    {"gbk", "GBK"},            {"latin5", "ISO-8859-9"},    {"armscii8", "ARMSCII-8"},
    {"cp866", "CP866"},        {"keybcs2", "CP895"},        {"macce", "MACCENTRALEUROPE"},
    {"macroman", "MACINTOSH"}, {"cp852", "CP852"},          {"latin7", "ISO-8859-13"},
    {"cp1251", "CP1251"},      {"cp1256", "CP1256"},        {"cp1257", "CP1257"},
    {"geostd8", "GEORGIAN-PS"}, {"cp932", "CP932"},         {"eucjpms", "EUC-JP-MS"},
    {"gb18030", "GB18030"},
};

// MySQL's sjis: the JIS X 0208 part of code page 932 (its NEC and IBM
// extensions, lead bytes 0x87, 0xED, 0xEE and 0xF0 to 0xFC, and the single
// bytes 0x80, 0xA0 and 0xFD to 0xFF are no characters of it), with seven
// symbols of row 1 read as JIS reads them (0x815F is the backslash, 0x8160
// the wave dash, ...). Null when the platform has no code page 932.
std::unique_ptr<TCodePageTable> MySqlSjisTable() {
  std::unique_ptr<TCodePageConverter> cp932;
  try {
    cp932 = std::make_unique<TCodePageConverter>(932, "CP932");
  } catch (const Exception&) {
    return nullptr;
  }
  auto table = std::make_unique<TCodePageTable>();
  for (uint8_t b = 0; b < 0x80; ++b) table->Single[b] = b;
  for (uint16_t b = 0xA1; b <= 0xDF; ++b) table->Single[b] = static_cast<char16_t>(0xFF61 + (b - 0xA1));
  for (uint16_t b = 0x81; b <= 0xFC; ++b) table->Lead[b] = b <= 0x9F || b >= 0xE0;
  for (uint16_t b = 0x40; b <= 0xFC; ++b) table->Trail[b] = b != 0x7F;
  for (uint16_t lead = 0x81; lead <= 0xEF; ++lead) {
    if (!table->Lead[lead] || lead == 0x87 || lead == 0xED || lead == 0xEE) continue;
    for (uint16_t trail = 0x40; trail <= 0xFC; ++trail) {
      if (!table->Trail[trail]) continue;
      const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      WideString c;
      if (cp932->TryToWide(std::string_view(pair, 2), c) && c.size() == 1)
        table->SetPair(static_cast<uint8_t>(lead), static_cast<uint8_t>(trail), c[0]);
    }
  }
  static constexpr struct {
    uint8_t Trail;
    char16_t Char;
  } kJisRow1[] = {{0x5F, 0x005C}, {0x60, 0x301C}, {0x61, 0x2016}, {0x7C, 0x2212},
                  {0x91, 0x00A2}, {0x92, 0x00A3}, {0xCA, 0x00AC}};
  for (const auto& j : kJisRow1) table->SetPair(0x81, j.Trail, j.Char);
  return table;
}

// Single-byte MySQL character sets whose bytes iconv's code set reads
// otherwise than the server does: the server's character of each such byte
// (kNoChar: the byte is no character of the set).
struct TBytePatch {
  uint8_t Byte;
  char16_t Char;
};
constexpr char16_t kNoChar = TCodePageTable::kNoChar;
// latin1 is code page 1252 whose five unassigned bytes stand for the
// control characters of the same values (as in ISO-8859-1), so that every
// byte is a character both ways.
constexpr TBytePatch kLatin1[] = {{0x81, 0x0081}, {0x8D, 0x008D}, {0x8F, 0x008F}, {0x90, 0x0090}, {0x9D, 0x009D}};
constexpr TBytePatch kDec8[] = {
    {0xA4, kNoChar}, {0xA6, kNoChar}, {0xA8, 0x00A4}, {0xAC, kNoChar}, {0xAD, kNoChar}, {0xAE, kNoChar},
    {0xAF, kNoChar}, {0xB4, kNoChar}, {0xB8, kNoChar}, {0xBE, kNoChar}, {0xD0, kNoChar}, {0xD7, 0x0152},
    {0xDD, 0x0178},  {0xDE, kNoChar}, {0xF0, kNoChar}, {0xF7, 0x0153},  {0xFD, 0x00FF},  {0xFE, kNoChar},
    {0xFF, kNoChar}};
constexpr TBytePatch kHebrew[] = {{0xAF, 0x203E}};
constexpr TBytePatch kSwe7[] = {{0x40, 0x00C9}, {0x5B, 0x00C4}, {0x5C, 0x00D6}, {0x5D, 0x00C5}, {0x5E, 0x00DC},
                                {0x60, 0x00E9}, {0x7B, 0x00E4}, {0x7C, 0x00F6}, {0x7D, 0x00E5}, {0x7E, 0x00FC}};
constexpr TBytePatch kKoi8u[] = {{0x95, 0x2022}};
constexpr TBytePatch kGreek[] = {{0xA1, 0x02BD}, {0xA2, 0x02BC}, {0xA4, kNoChar}, {0xA5, kNoChar}, {0xAA, kNoChar}};
constexpr TBytePatch kArmscii8[] = {{0xA1, 0x2741}, {0xA2, 0x00A7}, {0xAD, 0x055F}, {0xFE, 0x2019}, {0xFF, 0x0027}};
constexpr TBytePatch kCp866[] = {{0xFC, 0x207F}, {0xFD, 0x00B2}};
constexpr TBytePatch kMacroman[] = {{0xC6, 0x2206}, {0xF0, 0xF8FF}};
constexpr TBytePatch kCp1256[] = {{0x8A, kNoChar}, {0x8F, kNoChar}, {0x98, kNoChar}, {0x9A, kNoChar},
                                  {0x9F, kNoChar}, {0xAA, kNoChar}, {0xC0, kNoChar}, {0xFF, kNoChar}};
constexpr TBytePatch kGeostd8[] = {
    {0x80, 0x20AC},  {0x81, kNoChar}, {0x83, kNoChar}, {0x88, kNoChar}, {0x8A, kNoChar}, {0x8C, kNoChar},
    {0x8D, kNoChar}, {0x8E, kNoChar}, {0x8F, kNoChar}, {0x90, kNoChar}, {0x98, kNoChar}, {0x99, kNoChar},
    {0x9A, kNoChar}, {0x9C, kNoChar}, {0x9D, kNoChar}, {0x9E, kNoChar}, {0x9F, kNoChar}, {0xFD, 0x2116},
    {0xFE, kNoChar}, {0xFF, kNoChar}};

struct TPatchedCodec {
  std::string_view MySqlName;
  std::span<const TBytePatch> Patches;
  uint8_t NoCharFrom, NoCharTo;  // a run of bytes that are no characters (none when From > To)
  uint8_t ControlFrom, ControlTo;  // a run of bytes that are the control characters of their values
};
constexpr TPatchedCodec kPatchedCodecs[] = {
    {"latin1", kLatin1, 1, 0, 1, 0},
    {"dec8", kDec8, 1, 0, 1, 0},         {"hebrew", kHebrew, 1, 0, 1, 0},     {"koi8u", kKoi8u, 1, 0, 1, 0},
    {"greek", kGreek, 1, 0, 1, 0},       {"armscii8", kArmscii8, 1, 0, 1, 0}, {"cp866", kCp866, 1, 0, 1, 0},
    {"macroman", kMacroman, 1, 0, 1, 0}, {"cp1256", kCp1256, 1, 0, 1, 0},     {"geostd8", kGeostd8, 0xE6, 0xFC, 1, 0},
    {"tis620", {}, 1, 0, 0x80, 0x9F},   {"swe7", kSwe7, 0x7F, 0xFF, 1, 0},
};

// The table of a single-byte set read through iconv's code set and patched
// where the server reads a byte otherwise; null when iconv lacks the set.
std::unique_ptr<TCodePageTable> PatchedTable(const TPatchedCodec& codec, const char* iconvName) {
  std::unique_ptr<TCodePageConverter> base;
  try {
    base = std::make_unique<TCodePageConverter>(CharsetNameToCodePage(iconvName), iconvName);
  } catch (const Exception&) {
    return nullptr;
  }
  auto table = std::make_unique<TCodePageTable>();
  for (size_t b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    WideString c;
    if (base->TryToWide(std::string_view(&byte, 1), c) && c.size() == 1) table->Single[b] = c[0];
  }
  for (size_t b = codec.NoCharFrom; b <= codec.NoCharTo; ++b) table->Single[b] = kNoChar;
  for (size_t b = codec.ControlFrom; b <= codec.ControlTo; ++b) table->Single[b] = static_cast<char16_t>(b);
  for (const TBytePatch& p : codec.Patches) table->Single[p.Byte] = p.Char;
  return table;
}

bool InRange(uint8_t c, uint8_t lo, uint8_t hi) { return c >= lo && c <= hi; }

bool IsLeadByte(TMyMultiByteKind kind, uint8_t c) {
  switch (kind) {
    case TMyMultiByteKind::mbBig5: return InRange(c, 0xA1, 0xF9);
    case TMyMultiByteKind::mbGbk:
    case TMyMultiByteKind::mbGb18030: return InRange(c, 0x81, 0xFE);
    case TMyMultiByteKind::mbSjis:
    case TMyMultiByteKind::mbCp932: return InRange(c, 0x81, 0x9F) || InRange(c, 0xE0, 0xFC);
    case TMyMultiByteKind::mbNone: break;
  }
  return false;
}

bool IsTrailByte(TMyMultiByteKind kind, uint8_t c) {
  switch (kind) {
    case TMyMultiByteKind::mbBig5: return InRange(c, 0x40, 0x7E) || InRange(c, 0xA1, 0xFE);
    case TMyMultiByteKind::mbGbk:
    case TMyMultiByteKind::mbGb18030: return InRange(c, 0x40, 0x7E) || InRange(c, 0x80, 0xFE);
    case TMyMultiByteKind::mbSjis:
    case TMyMultiByteKind::mbCp932: return InRange(c, 0x40, 0x7E) || InRange(c, 0x80, 0xFC);
    case TMyMultiByteKind::mbNone: break;
  }
  return false;
}

// The length of the complete multi-byte character at p (2 or 4), else 0.
size_t MultiByteLength(TMyMultiByteKind kind, const uint8_t* p, size_t left) {
  if (left < 2 || !IsLeadByte(kind, p[0])) return 0;
  if (IsTrailByte(kind, p[1])) return 2;
  if (kind == TMyMultiByteKind::mbGb18030 && left >= 4 && InRange(p[1], 0x30, 0x39) &&
      InRange(p[2], 0x81, 0xFE) && InRange(p[3], 0x30, 0x39))
    return 4;
  return 0;
}

// The character written after the escape's first one for a character (0:
// the character stands as it is): with backslash escapes the control
// characters, quotes and the backslash take a backslash before them,
// otherwise a single quote is doubled.
template <class C>
constexpr C EscapeSecond(C c, bool backslash) {
  if (!backslash) return c == C('\'') ? c : C(0);
  switch (c) {
    case C(0x00): return C('0');
    case C(0x0A): return C('n');
    case C(0x0D): return C('r');
    case C(0x1A): return C('Z');
    case C('"'): return C('"');
    case C('\''): return C('\'');
    case C('\\'): return C('\\');
    default: return C(0);
  }
}

template <class C>
void EscapeUnit(std::basic_string<C>& out, C c, bool backslash) {
  const C second = EscapeSecond(c, backslash);
  if (second == C(0)) {
    out += c;
    return;
  }
  out += backslash ? C('\\') : c;
  out += second;
}

[[noreturn]] void RaiseConversion(const AnsiString& text, const char* kind) {
  throw EVariantTypeCastError(Format("'%s' is not a valid %s value", {text, AnsiString(kind)}));
}

bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

// An optional minus sign and decimal digits.
bool IsIntegerText(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i)
    if (!IsDigitChar(s[i])) return false;
  return true;
}

// An optional sign, digits with at most one ".", an optional exponent.
bool IsNumberText(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  size_t digits = 0;
  bool dot = false;
  for (; i < s.size(); ++i) {
    if (IsDigitChar(s[i])) {
      ++digits;
    } else if (s[i] == '.' && !dot) {
      dot = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  if (i == s.size()) return true;
  if (s[i] != 'e' && s[i] != 'E') return false;
  ++i;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i)
    if (!IsDigitChar(s[i])) return false;
  return true;
}

AnsiString NumberLiteral(AnsiString text);

// Whether a number's text (its separator a point, IsNumberText) goes into
// a statement as quoted text. The server reads a numeral of at most 81
// digits exactly; a longer one becomes its largest DECIMAL (65 nines) with
// only a warning, even for a DOUBLE or text column and in a strict
// sql_mode (1e300 written out was stored as 1e65). Such a numeral goes as
// quoted text, which the server converts by the column, as it does the
// same text on a prepared statement.
bool QuotedNumeral(std::string_view text) {
  constexpr size_t kLongestExactNumeral = 81;
  // The text is looked at only where there may be too many digits.
  if (text.size() <= kLongestExactNumeral) return false;
  const size_t exponent = text.find_first_of("eE");
  size_t digits = 0;
  for (const char c : text.substr(0, std::min(exponent, text.size())))
    if (IsDigitChar(c)) ++digits;
  return digits > kLongestExactNumeral;
}

// Two digits of each number below 100, for the fields and digits written
// into a batch's text.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

char* PutPair(char* out, uint32_t v) {
  std::memcpy(out, kDigitPairs + 2 * v, 2);
  return out + 2;
}

// The decimal digits of v at out (20 bytes of room), two at a time (as
// std::to_chars writes them, without its call: this runs for each number of
// an array); the end of what it wrote.
char* PutUnsignedDigits(char* out, uint64_t v) {
  int n = 1;
  for (uint64_t t = v;; t /= 10000, n += 4) {
    if (t < 10) break;
    if (t < 100) {
      n += 1;
      break;
    }
    if (t < 1000) {
      n += 2;
      break;
    }
    if (t < 10000) {
      n += 3;
      break;
    }
  }
  char* p = out + n;
  while (v >= 100) {
    p -= 2;
    PutPair(p, static_cast<uint32_t>(v % 100));
    v /= 100;
  }
  if (v >= 10) {
    PutPair(p - 2, static_cast<uint32_t>(v));
  } else {
    p[-1] = static_cast<char>('0' + v);
  }
  return out + n;
}

// The literal of a double from its shortest digits mant[0, m) (no zero at
// their end) and the decimal exponent of the first: written out as the
// exact decimal numeral of those digits where it has at most 65 digits and
// 38 of them after the point (a DECIMAL that the server reads exactly and
// stores into every column as the number it is: an integer column rounds
// it half away from zero, a text column keeps its text), else as digits,
// "E" and the exponent (a double).
size_t PutDoubleDigits(char* out, bool neg, const char* mant, size_t m, int exp) {
  char* o = out;
  if (neg) *o++ = '-';
  const bool plain = exp <= 64 && (exp >= 0 || static_cast<size_t>(-exp - 1) + m <= 38);
  if (plain) {
    if (exp < 0) {
      *o++ = '0';
      *o++ = '.';
      for (int k = 0; k < -exp - 1; ++k) *o++ = '0';
      std::memcpy(o, mant, m);
      o += m;
    } else {
      const size_t intDigits = static_cast<size_t>(exp) + 1;
      if (m <= intDigits) {
        std::memcpy(o, mant, m);
        o += m;
        for (size_t k = m; k < intDigits; ++k) *o++ = '0';
      } else {
        std::memcpy(o, mant, intDigits);
        o += intDigits;
        *o++ = '.';
        std::memcpy(o, mant + intDigits, m - intDigits);
        o += m - intDigits;
      }
    }
  } else {
    *o++ = mant[0];
    if (m > 1) {
      *o++ = '.';
      std::memcpy(o, mant + 1, m - 1);
      o += m - 1;
    }
    *o++ = 'E';
    o = std::to_chars(o, out + kDoubleLiteralMax, exp).ptr;
  }
  return static_cast<size_t>(o - out);
}

}  // namespace

// PutDoubleLiteral by the shortest digits std::to_chars finds, whatever
// the value (zero of either sign is "0").
size_t PutDoubleLiteralByChars(char* out, double value) {
  char sci[40];
  const auto r = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  const char* p = sci;
  const bool neg = *p == '-';
  if (neg) ++p;
  char mant[24];
  size_t m = 0;
  for (; p < r.ptr && *p != 'e'; ++p)
    if (*p != '.' && m < sizeof mant) mant[m++] = *p;
  int exp = 0;
  if (p < r.ptr) {
    ++p;
    const bool expNeg = p < r.ptr && *p == '-';
    if (p < r.ptr && (*p == '-' || *p == '+')) ++p;
    for (; p < r.ptr; ++p) exp = exp * 10 + (*p - '0');
    if (expNeg) exp = -exp;
  }
  // The shortest digits end in no zero (but zero's own "0").
  if (m == 1 && mant[0] == '0') {
    out[0] = '0';
    return 1;
  }
  return PutDoubleDigits(out, neg, mant, m, exp);
}

// A value that is an exact decimal n / 10^j of at most 15 significant
// digits (n < 10^15; n and 10^j both exact in a double, so the division is
// the one rounding) has those digits as its shortest: by DBL_DIG no other
// decimal of at most 15 digits reads back as the same double, and the
// shortest digits that do are at most that many. Between 1e-5 and 1e15
// its digits are written straight; any other value takes std::to_chars'
// shortest digits.
size_t PutDoubleLiteral(char* out, double value) {
  static constexpr double kTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                     1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  constexpr uint64_t kDigits15 = 1000000000000000ull;
  const double a = std::fabs(value);
  if (value == 0) {
    out[0] = '0';
    return 1;
  }
  if (a >= 1e-5 && a < 1e15) {
    for (int j = 0; j <= 20; ++j) {
      const double scaled = a * kTens[j];
      if (scaled >= 1e15) break;
      const auto n = static_cast<uint64_t>(scaled + 0.5);
      if (static_cast<double>(n) / kTens[j] != a) continue;
      // The digits of n, its zeros at the end dropped.
      char digits[24];
      char* end = PutUnsignedDigits(digits, n);
      const int total = static_cast<int>(end - digits);
      while (end > digits + 1 && end[-1] == '0') --end;
      const int exp = total - 1 - j;
      if (n == 0 || n >= kDigits15 || exp < -5 || exp >= 15) break;
      return PutDoubleDigits(out, value < 0, digits, static_cast<size_t>(end - digits), exp);
    }
  }
  return PutDoubleLiteralByChars(out, value);
}

namespace {

AnsiString NumberText(const Variant& value, uint16_t dataType) {
  const bool floating = value.VarType() == varSingle || value.VarType() == varDouble;
  if (dataType == dtSingle && floating && std::isfinite(value.AsDouble())) {
    // A REAL goes as its shortest text, or its exact value where that text
    // lies beyond the float's range, written as a double's (PutDoubleLiteral).
    char digits[kDoubleLiteralMax];
    return AnsiString(digits, PutDoubleLiteral(digits, SingleAsDouble(static_cast<float>(value.AsDouble()))));
  }
  if ((dataType == dtFloat || dataType == dtFmtBCD) && floating && std::isfinite(value.AsDouble())) {
    // A double as a batch writes it (also one a decimal parameter holds).
    char digits[kDoubleLiteralMax];
    return AnsiString(digits, PutDoubleLiteral(digits, value.AsDouble()));
  }
  if (dataType == dtCurrency || dataType == dtBCD) return NumberLiteral(CurrToStr(value.AsCurrency()));
  return NumberLiteral(value.AsAnsiString());
}

// The literal of a number's text (in the format settings' decimal
// separator).
AnsiString NumberLiteral(AnsiString text) {
  const char sep = FormatSettings().DecimalSeparator;
  if (sep != '.') {
    const size_t pos = text.find(sep);
    if (pos != AnsiString::npos) text[pos] = '.';
  }
  if (!IsNumberText(text)) RaiseConversion(text, "number");
  if (QuotedNumeral(text)) return "'" + text + "'";
  return text;
}

// A structure holds the zero date as it is: 0001-01-01 is a day of the
// calendar (only a TDateTime stands for the zero date with it).
bool IsZeroDate(const TSQLTimeStamp& ts) {
  return ts.Year == 0 && ts.Month == 0 && ts.Day == 0 && ts.Hour == 0 && ts.Minute == 0 && ts.Second == 0 &&
         ts.Fractions == 0;
}

bool IsZeroDate(const Variant& value) {
  if (VarIsSQLTimeStamp(value)) return IsZeroDate(VarToSQLTimeStamp(value));
  return value.AsDateTime().Value == MyZeroDate;
}

AnsiString TimeLiteral(const Variant& value) {
  const double t = value.AsDateTime().Value;
  if (!std::isfinite(t) || std::fabs(t) > 1e9) RaiseConversion(value.AsAnsiString(), "time");
  int64_t hours, minutes, seconds, fraction = 0;
  if (t >= 0) {
    const int64_t m = static_cast<int64_t>(std::nearbyint(t * 86400000.0));
    hours = m / 3600000;
    minutes = (m / 60000) % 60;
    seconds = (m / 1000) % 60;
    fraction = m % 1000;
  } else {
    const int64_t s = static_cast<int64_t>(std::nearbyint(-t * 86400.0));
    hours = s / 3600;
    minutes = (s % 3600) / 60;
    seconds = s % 60;
  }
  // A TIME literal: a date or time stamp column takes it on the current
  // date, as a time sent on a prepared statement (plain text '12:00:00'
  // reads as the date 2012-00-00 there); a character column its text.
  AnsiString r = "TIME'";
  if (t < 0) r += '-';
  // At least two digits of hours, as the server writes a TIME (a character
  // column keeps the text as it comes).
  if (hours < 10) r += '0';
  r += std::to_string(hours);
  r += Format(":%.2d:%.2d", {static_cast<int32_t>(minutes), static_cast<int32_t>(seconds)});
  if (fraction > 0) r += Format(".%.3d", {static_cast<int32_t>(fraction)});
  r += '\'';
  return r;
}

// Writes v with at least `digits` digits at out, as "%.Nd" writes it; the
// end of what it wrote.
char* PutDigits(char* out, int64_t v, int digits) {
  // The fields of a date and time, most of them.
  if (digits == 2 && v >= 0 && v < 100) {
    out[0] = static_cast<char>('0' + v / 10);
    out[1] = static_cast<char>('0' + v % 10);
    return out + 2;
  }
  if (digits == 4 && v >= 0 && v < 10000) {
    out[0] = static_cast<char>('0' + v / 1000);
    out[1] = static_cast<char>('0' + v / 100 % 10);
    out[2] = static_cast<char>('0' + v / 10 % 10);
    out[3] = static_cast<char>('0' + v % 10);
    return out + 4;
  }
  char buf[24];
  int n = 0;
  uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  do {
    buf[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  while (n < digits) buf[n++] = '0';
  if (v < 0) *out++ = '-';
  while (n > 0) *out++ = buf[--n];
  return out;
}


size_t PutTimeStampFields(char* out, int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                          int32_t second, int64_t micro);

// The microseconds of a structure's fraction (in nanoseconds), cut to the
// microseconds the server keeps, as the server cuts a longer fraction:
// never rounded up into the next second's digits.
int64_t StructMicroseconds(const TSQLTimeStamp& ts) { return std::min<int64_t>(ts.Fractions / 1000u, 999999); }

// Writes the time stamp literal of a structure's fields at out
// (kTimeStampLiteralMax bytes of room); its length.
size_t PutTimeStampLiteral(char* out, const TSQLTimeStamp& ts) {
  return PutTimeStampFields(out, ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second, StructMicroseconds(ts));
}

// Writes the time stamp literal of value at out (kTimeStampLiteralMax bytes
// of room); its length.
size_t PutTimeStampLiteral(char* out, const Variant& value) {
  if (VarIsSQLTimeStamp(value)) return PutTimeStampLiteral(out, VarToSQLTimeStamp(value));
  uint16_t y, mo, d, h, mi, s, ms;
  DecodeDateTime(value.AsDateTime(), y, mo, d, h, mi, s, ms);
  return PutTimeStampFields(out, y, mo, d, h, mi, s, static_cast<int64_t>(ms) * 1000);
}

size_t PutTimeStampFields(char* out, int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                          int32_t second, int64_t micro) {
  // This runs for every value of an array: the usual widths are written
  // two digits at a time, any other field digit by digit.
  auto pair = [](int32_t v) { return v >= 0 && v < 100; };
  if (year >= 0 && year < 10000 && pair(month) && pair(day) && pair(hour) && pair(minute) && pair(second) &&
      micro >= 0 && micro < 1000000) {
    char* p = out;
    *p++ = '\'';
    p = PutPair(p, static_cast<uint32_t>(year / 100));
    p = PutPair(p, static_cast<uint32_t>(year % 100));
    *p++ = '-';
    p = PutPair(p, static_cast<uint32_t>(month));
    *p++ = '-';
    p = PutPair(p, static_cast<uint32_t>(day));
    *p++ = ' ';
    p = PutPair(p, static_cast<uint32_t>(hour));
    *p++ = ':';
    p = PutPair(p, static_cast<uint32_t>(minute));
    *p++ = ':';
    p = PutPair(p, static_cast<uint32_t>(second));
    if (micro > 0) {
      const auto m = static_cast<uint32_t>(micro);
      *p++ = '.';
      p = PutPair(p, m / 10000u);
      p = PutPair(p, m / 100u % 100u);
      p = PutPair(p, m % 100u);
    }
    *p++ = '\'';
    return static_cast<size_t>(p - out);
  }
  const struct {
    char Before;
    int32_t Value;
    int Digits;
  } parts[] = {{'\'', year, 4}, {'-', month, 2}, {'-', day, 2}, {' ', hour, 2}, {':', minute, 2}, {':', second, 2}};
  char* p = out;
  for (const auto& part : parts) {
    *p++ = part.Before;
    p = PutDigits(p, part.Value, part.Digits);
  }
  if (micro > 0) {
    *p++ = '.';
    p = PutDigits(p, static_cast<int32_t>(micro), 6);
  }
  *p++ = '\'';
  return static_cast<size_t>(p - out);
}

AnsiString DateLiteral(const Variant& value) {
  uint16_t y, m, d;
  if (VarIsSQLTimeStamp(value)) {
    // Its fields as they are (the zero date among them).
    const TSQLTimeStamp ts = VarToSQLTimeStamp(value);
    y = ts.Year;
    m = ts.Month;
    d = ts.Day;
  } else {
    DecodeDate(value.AsDateTime(), y, m, d);
  }
  return Format("'%.4d-%.2d-%.2d'", {static_cast<int32_t>(y), static_cast<int32_t>(m),
                                     static_cast<int32_t>(d)});
}

}  // namespace

TMyMultiByteKind MultiByteKindOf(std::string_view charset) {
  if (charset == "big5") return TMyMultiByteKind::mbBig5;
  if (charset == "cp932") return TMyMultiByteKind::mbCp932;
  if (charset == "gb18030") return TMyMultiByteKind::mbGb18030;
  if (charset == "gbk") return TMyMultiByteKind::mbGbk;
  if (charset == "sjis") return TMyMultiByteKind::mbSjis;
  return TMyMultiByteKind::mbNone;
}

bool IsKnownCharset(std::string_view charset) {
  return !charset.empty() && GetCharsetId(AnsiString(charset)) != 0;
}

const TCodePageConverter* CharsetConverter(std::string_view charset) {
  if (charset == "utf8" || charset == "utf8mb4" || charset == "utf8mb3") {
    static const TCodePageConverter utf8(CP_UTF8);
    return &utf8;
  }
  static std::mutex lock;
  static std::map<AnsiString, std::unique_ptr<TCodePageConverter>, std::less<>> cache;
  std::lock_guard<std::mutex> guard(lock);
  auto it = cache.find(charset);
  if (it != cache.end()) return it->second.get();
  std::unique_ptr<TCodePageConverter> conv;
  if (charset == "sjis") {
    if (std::unique_ptr<TCodePageTable> sjis = MySqlSjisTable())
      conv = std::make_unique<TCodePageConverter>(932, "sjis", std::move(*sjis));
  }
  for (const auto& c : kCodecs) {
    if (c.MySqlName != charset) continue;
    if (std::unique_ptr<TCodePageTable> table = MySqlDoubleByteTable(charset)) {
      conv = std::make_unique<TCodePageConverter>(CharsetNameToCodePage(c.IconvName), AnsiString(charset),
                                                  std::move(*table));
      break;
    }
    const auto patched = std::find_if(std::begin(kPatchedCodecs), std::end(kPatchedCodecs),
                                      [&](const TPatchedCodec& p) { return p.MySqlName == charset; });
    if (patched != std::end(kPatchedCodecs)) {
      if (std::unique_ptr<TCodePageTable> table = PatchedTable(*patched, c.IconvName))
        conv = std::make_unique<TCodePageConverter>(CharsetNameToCodePage(c.IconvName), AnsiString(charset),
                                                    std::move(*table));
      break;
    }
    try {
      conv = std::make_unique<TCodePageConverter>(CharsetNameToCodePage(c.IconvName), c.IconvName);
    } catch (const Exception&) {
      conv.reset();
    }
    break;
  }
  const TCodePageConverter* result = conv.get();
  cache.emplace(AnsiString(charset), std::move(conv));
  return result;
}

namespace {

// The second byte of the escape written for each byte (0: the byte stands
// as it is), as EscapeUnit writes them.
struct TEscapeTable {
  char Of[256] = {};
  constexpr explicit TEscapeTable(bool backslash) {
    for (int b = 0; b < 256; ++b) Of[b] = EscapeSecond(static_cast<char>(b), backslash);
  }
};

// Single-byte text and bytes: the runs between the bytes to escape are
// copied whole into a text of the exact size (append(pointer, count) and
// push of one character on Out).
template <class Out, class Put, class PutRun>
void EscapeAndQuoteRunsTo(Out& out, Put put, PutRun putRun, const char* data, size_t length, bool backslashEscapes) {
  static constexpr TEscapeTable kBackslash(true), kQuote(false);
  const char* of = (backslashEscapes ? kBackslash : kQuote).Of;
  const char lead = backslashEscapes ? '\\' : '\'';
  const auto* p = reinterpret_cast<const uint8_t*>(data);
  const auto escaped = [of](uint8_t c) { return of[c] != 0; };
  put(out, '\'');
  const uint8_t* run = p;
  const uint8_t* end = p + length;
  for (const uint8_t* at = std::find_if(run, end, escaped); at != end; at = std::find_if(run, end, escaped)) {
    putRun(out, reinterpret_cast<const char*>(run), static_cast<size_t>(at - run));
    put(out, lead);
    put(out, of[*at]);
    run = at + 1;
  }
  putRun(out, reinterpret_cast<const char*>(run), static_cast<size_t>(end - run));
  put(out, '\'');
}

AnsiString EscapeAndQuoteRuns(const char* data, size_t length, bool backslashEscapes) {
  static constexpr TEscapeTable kBackslash(true), kQuote(false);
  const char* of = (backslashEscapes ? kBackslash : kQuote).Of;
  const auto* p = reinterpret_cast<const uint8_t*>(data);
  const size_t extra =
      static_cast<size_t>(std::count_if(p, p + length, [of](uint8_t c) { return of[c] != 0; }));
  AnsiString out;
  out.reserve(length + extra + 2);
  EscapeAndQuoteRunsTo(
      out, [](AnsiString& o, char c) { o += c; },
      [](AnsiString& o, const char* d, size_t n) { o.append(d, n); }, data, length, backslashEscapes);
  return out;
}

}  // namespace

AnsiString MyEscapeAndQuote(const char* data, size_t length, bool backslashEscapes,
                            TMyMultiByteKind kind) {
  if (!backslashEscapes || kind == TMyMultiByteKind::mbNone) return EscapeAndQuoteRuns(data, length, backslashEscapes);
  AnsiString out;
  out.reserve(length * 2 + 2);
  out += '\'';
  const auto* p = reinterpret_cast<const uint8_t*>(data);
  size_t i = 0;
  while (i < length) {
    const uint8_t c = p[i];
    if (backslashEscapes && kind != TMyMultiByteKind::mbNone) {
      const size_t n = MultiByteLength(kind, p + i, length - i);
      if (n > 0) {
        out.append(data + i, n);
        i += n;
        continue;
      }
      if (IsLeadByte(kind, c)) {
        // A lone lead byte: escaped, so that it cannot take the next byte
        // (a backslash of ours) into a character.
        out += '\\';
        out += static_cast<char>(c);
        ++i;
        continue;
      }
    }
    EscapeUnit<char>(out, static_cast<char>(c), backslashEscapes);
    ++i;
  }
  out += '\'';
  out.shrink_to_fit();
  return out;
}

void MyEscapeAndQuoteInto(AnsiStringBuilder& out, const char* data, size_t length, bool backslashEscapes,
                          TMyMultiByteKind kind) {
  if (backslashEscapes && kind != TMyMultiByteKind::mbNone) {
    out.Append(MyEscapeAndQuote(data, length, backslashEscapes, kind));
    return;
  }
  EscapeAndQuoteRunsTo(
      out, [](AnsiStringBuilder& o, char c) { o.Append(c); },
      [](AnsiStringBuilder& o, const char* d, size_t n) {
        // Runs longer than a count of the builder go in parts.
        while (n > 0) {
          const size_t part = std::min<size_t>(n, size_t{1} << 30);
          o.Append(d, static_cast<int32_t>(part));
          d += part;
          n -= part;
        }
      },
      data, length, backslashEscapes);
}

WideString MyEscapeAndQuoteWide(const char16_t* data, size_t length, bool backslashEscapes) {
  WideString out;
  out.reserve(length * 2 + 2);
  out += u'\'';
  for (size_t i = 0; i < length; ++i) EscapeUnit<char16_t>(out, data[i], backslashEscapes);
  out += u'\'';
  out.shrink_to_fit();
  return out;
}

// ---- the connection's value writer -------------------------------------------------------

AnsiString TMySQLConnection::EncodeText(const WideString& text) const {
  if (FIsUtf8 || FConverter == nullptr) return WideToUtf8(text);
  return FConverter->FromWide(text);
}

WideString TMySQLConnection::DecodeText(std::string_view bytes) const {
  if (FIsUtf8 || FConverter == nullptr) return Utf8ToWide(bytes);
  return FConverter->ToWide(bytes);
}

namespace {

[[noreturn]] void RaiseNotInCharset(char32_t refused, const AnsiString& charset) {
  EMyError e(0, Format(SCharacterNotInCharset, {static_cast<uint32_t>(refused), charset}));
  e.SetSQLState("22018");
  throw e;
}

// The 3-byte utf8 holds no character beyond U+FFFF (the server would store
// each as '?', or refuse it in a strict sql_mode).
void CheckUtf8mb3(std::u16string_view text) {
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] >= 0xD800 && text[i] <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
      RaiseNotInCharset(0x10000 + ((static_cast<char32_t>(text[i]) - 0xD800) << 10) + (text[i + 1] - 0xDC00),
                        "utf8mb3");
}

}  // namespace

AnsiString TMySQLConnection::EncodeTextExact(const WideString& text) const {
  if (FIsUtf8 || FConverter == nullptr) {
    if (FIsUtf8 && FUsedCharset == "utf8") CheckUtf8mb3(text);
    return WideToUtf8(text);
  }
  AnsiString bytes;
  if (FConverter->TryFromWide(text, bytes)) return bytes;
  // Names the first character the set cannot hold.
  char32_t refused = 0;
  for (size_t i = 0; i < text.size() && refused == 0; ++i) {
    const bool pair = text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size();
    const size_t n = pair ? 2 : 1;
    AnsiString one;
    if (!FConverter->TryFromWide(std::u16string_view(text).substr(i, n), one))
      refused = pair ? 0x10000 + ((static_cast<char32_t>(text[i]) - 0xD800) << 10) + (text[i + 1] - 0xDC00)
                     : text[i];
    i += n - 1;
  }
  RaiseNotInCharset(refused, FUsedCharset);
}

AnsiString TMySQLConnection::ToSessionText(const AnsiString& text) const {
  if (FIsUtf8 || FConverter == nullptr) {
    // UTF-8 of a character beyond U+FFFF begins with a byte of F0 or more.
    if (FIsUtf8 && FUsedCharset == "utf8" &&
        std::any_of(text.begin(), text.end(), [](char ch) { return static_cast<uint8_t>(ch) >= 0xF0; }) &&
        IsValidUtf8(text))
      CheckUtf8mb3(Utf8ToWide(text));
    return text;
  }
  const bool ascii = std::all_of(text.begin(), text.end(), [](char ch) { return static_cast<uint8_t>(ch) < 0x80; });
  if (ascii || !IsValidUtf8(text)) return text;
  return EncodeTextExact(Utf8ToWide(text));
}

AnsiString TMySQLConnection::FromSessionText(const AnsiString& bytes) const {
  if (FIsUtf8 || FConverter == nullptr) return bytes;
  return WideToUtf8(FConverter->ToWide(bytes));
}

AnsiString TMySQLConnection::EscapeAndQuoteStr(const char* data, int32_t length) {
  if (data == nullptr || length < 0) length = 0;
  const TMyMultiByteKind kind = FIsUtf8 ? TMyMultiByteKind::mbNone : MultiByteKindOf(FUsedCharset);
  return MyEscapeAndQuote(data ? data : "", static_cast<size_t>(length), GetBackslashEscapes(), kind);
}

void TMySQLConnection::AppendQuotedStr(AnsiStringBuilder& sql, const char* data, size_t length) {
  const TMyMultiByteKind kind = FIsUtf8 ? TMyMultiByteKind::mbNone : MultiByteKindOf(FUsedCharset);
  MyEscapeAndQuoteInto(sql, data ? data : "", data ? length : 0, GetBackslashEscapes(), kind);
}

AnsiString TMySQLConnection::EscapeAndQuoteStr(const AnsiString& value, int32_t length) {
  const int32_t n = std::min<int32_t>(std::max<int32_t>(length, 0), static_cast<int32_t>(value.size()));
  return EscapeAndQuoteStr(value.data(), n);
}

WideString TMySQLConnection::EscapeAndQuoteWideStr(const char16_t* data, int32_t length) {
  if (data == nullptr || length < 0) length = 0;
  return MyEscapeAndQuoteWide(data ? data : u"", static_cast<size_t>(length), GetBackslashEscapes());
}

WideString TMySQLConnection::EscapeAndQuoteWideStr(const WideString& value, int32_t length) {
  const int32_t n = std::min<int32_t>(std::max<int32_t>(length, 0), static_cast<int32_t>(value.size()));
  return EscapeAndQuoteWideStr(value.data(), n);
}

namespace {

// How a value's text becomes the bytes of a literal: binary values as they
// are; text in UTF-8 (a UTF-8 session) or exactly in the session's set.
enum class TQuoteMode : uint8_t { qmBytes, qmUtf8, qmSession };

// The bytes of a value's literal before they are escaped: in place where
// the value holds them as they are, else made in `held`. Text is first put
// into the bytes the server reads and only then escaped, so that the
// escaping sees the characters the server will see.
std::string_view LiteralBytes(TMySQLConnection& c, const Variant& value, TQuoteMode mode, AnsiString& held) {
  auto wideBytes = [&](const WideString& text) -> AnsiString {
    switch (mode) {
      case TQuoteMode::qmUtf8: return c.GetIsUtf8() ? c.EncodeTextExact(text) : WideToUtf8(text);
      case TQuoteMode::qmSession: return c.EncodeTextExact(text);
      case TQuoteMode::qmBytes: break;
    }
    return c.EncodeText(text);
  };
  // 8-bit text is the driver's UTF-8, or bytes of the application's that
  // are no UTF-8 and pass unchanged.
  // In a 3-byte utf8 session only a character beyond U+FFFF (a lead byte of
  // F0 or more) needs a look: that set refuses it (utf8mb4 takes any).
  auto sessionLooks = [&](const AnsiString& text) {
    return mode == TQuoteMode::qmSession ||
           (mode == TQuoteMode::qmUtf8 && c.GetIsUtf8() && c.GetUsedCharset() == "utf8" &&
            std::any_of(text.begin(), text.end(), [](char ch) { return static_cast<uint8_t>(ch) >= 0xF0; }));
  };
  auto ansiBytes = [&](const AnsiString& text) -> AnsiString {
    return sessionLooks(text) ? c.ToSessionText(text) : text;
  };

  if (value.VarType() == varByRef) {
    TBlob* blob = dynamic_cast<TBlob*>(value.SharedObject());
    if (blob == nullptr) AssertionFailed("MyClasses", __LINE__);
    blob->Defrag();
    const uint32_t size = blob->GetSize();
    if (size == 0) return {};
    TBytes data(size);
    const uint32_t got = blob->Read(0, size, data.data());
    if (blob->IsUnicode()) {
      WideString text(got / 2, u'\0');
      std::memcpy(text.data(), data.data(), text.size() * 2);
      TBytes().swap(data);
      held = wideBytes(text);
    } else {
      held = ansiBytes(AnsiString(reinterpret_cast<const char*>(data.data()), got));
    }
    return held;
  }
  if (value.IsByteArray()) {
    const TBytes& bytes = value.Array()->Bytes();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  }
  if (value.IsEmptyOrNull()) return {};
  if (value.VarType() == varOleStr || value.VarType() == varUString) {
    const WideString& text = value.RawWide();
    if (text.empty()) return {};
    held = wideBytes(text);
    return held;
  }
  held = value.AsAnsiString();
  if (held.empty()) return {};
  if (sessionLooks(held)) held = c.ToSessionText(held);
  return held;
}

AnsiString QuoteValue(TMySQLConnection& c, const Variant& value, TQuoteMode mode) {
  AnsiString held;
  const std::string_view bytes = LiteralBytes(c, value, mode, held);
  if (bytes.empty()) return "''";
  return c.EscapeAndQuoteStr(bytes.data(), static_cast<int32_t>(bytes.size()));
}

void AppendQuotedValue(TMySQLConnection& c, AnsiStringBuilder& sql, const Variant& value, TQuoteMode mode) {
  AnsiString held;
  const std::string_view bytes = LiteralBytes(c, value, mode, held);
  c.AppendQuotedStr(sql, bytes.data(), bytes.size());
}

}  // namespace

AnsiString TMySQLConnection::EscapeAndQuoteVar(const Variant& value, bool utf8) {
  return QuoteValue(*this, value, utf8 ? TQuoteMode::qmUtf8 : TQuoteMode::qmBytes);
}

AnsiString TMySQLConnection::EscapeAndQuoteText(const Variant& value) {
  return QuoteValue(*this, value, FIsUtf8 ? TQuoteMode::qmUtf8 : TQuoteMode::qmSession);
}

void TMySQLConnection::AppendValue(AnsiStringBuilder* ansi, WideStringBuilder* wide,
                                   uint16_t dataType, const Variant& value, bool isNull,
                                   bool utf8Values) {
  AnsiString literal;
  // How the literal's bytes read as text: ASCII, UTF-8 or the session's
  // character set.
  enum { ASCII, UTF8, SESSION } encoding = ASCII;
  auto isDateType = [](uint16_t t) {
    return t == dtDate || t == dtTime || t == dtDateTime || t == dtSQLTimeStamp ||
           t == dtDateStruct || t == dtTimeStruct;
  };
  if (isNull) {
    literal = "NULL";
  } else if (isDateType(dataType) && IsZeroDate(value)) {
    // The zero date of a date alone is a date's text, as a prepared
    // statement sends it (a text column keeps '0000-00-00').
    literal = dataType == dtDate || dataType == dtDateStruct ? "'0000-00-00'" : "'0000-00-00 00:00:00'";
  } else {
    switch (dataType) {
      case dtUnknown: case dtBytes: case dtVarBytes: case dtExtBytes: case dtExtVarBytes:
      case dtBlob:
        if (ansi != nullptr) return AppendQuotedValue(*this, *ansi, value, TQuoteMode::qmBytes);
        literal = EscapeAndQuoteVar(value, false);
        encoding = SESSION;
        break;
      case dtAStr: case dtExtAStr: case dtWStr: case dtExtWStr: case dtMemo: case dtWideMemo:
        if (ansi != nullptr)
          return AppendQuotedValue(*this, *ansi, value,
                                   utf8Values || FIsUtf8 ? TQuoteMode::qmUtf8 : TQuoteMode::qmSession);
        literal = utf8Values ? EscapeAndQuoteVar(value, true) : EscapeAndQuoteText(value);
        encoding = utf8Values ? UTF8 : SESSION;
        break;
      case dtSingle: case dtFloat: case dtExtended: case dtCurrency: case dtFmtBCD:
      case dtNumericStruct2: case dtBCD:
        literal = NumberText(value, dataType);
        break;
      case dtInt8: case dtInt16: case dtInt32: case dtInt64: case dtUInt8: case dtUInt16:
      case dtUInt32: case dtUInt64:
        switch (value.VarType()) {
          case varShortInt: case varSmallint: case varInteger: case varInt64:
          case varByte: case varWord: case varLongWord: {
            // Held as a number: its digits, as its text would give them,
            // straight into an ANSI text (this runs for every value of an
            // array).
            char digits[24];
            const auto end = std::to_chars(digits, digits + sizeof digits, value.AsInt64());
            if (ansi != nullptr) {
              ansi->Append(digits, static_cast<int32_t>(end.ptr - digits));
              return;
            }
            literal.assign(digits, end.ptr);
            break;
          }
          default:
            literal = value.AsAnsiString();
            if (!IsIntegerText(literal)) RaiseConversion(literal, "integer");
        }
        break;
      case dtDate: case dtDateStruct:
        literal = DateLiteral(value);
        break;
      case dtTime: case dtTimeStruct:
        literal = TimeLiteral(value);
        break;
      case dtDateTime: case dtSQLTimeStamp: {
        char text[kTimeStampLiteralMax];
        const size_t n = PutTimeStampLiteral(text, value);
        if (ansi != nullptr) {
          ansi->Append(text, static_cast<int32_t>(n));
          return;
        }
        literal.assign(text, n);
        break;
      }
      case dtBool:
        literal = value.AsBoolean() ? "1" : "0";
        break;
      default:
        literal = utf8Values ? EscapeAndQuoteVar(value, true) : EscapeAndQuoteText(value);
        encoding = utf8Values ? UTF8 : SESSION;
    }
  }
  if (ansi != nullptr) {
    ansi->Append(literal);
  } else {
    wide->Append(encoding == SESSION ? DecodeText(literal) : Utf8ToWide(literal));
  }
}

namespace {

// A batch value's text that PutBatchValue writes: at most this many bytes
// (its room, twice the length and the quotes, stays a count of a builder).
constexpr size_t kPutTextMax = size_t{1} << 28;

bool IsBatchIntegerType(uint16_t t) {
  switch (t) {
    case dtInt8: case dtInt16: case dtInt32: case dtInt64: case dtUInt8: case dtUInt16:
    case dtUInt32: case dtUInt64: return true;
    default: return false;
  }
}

bool IsBatchTextType(uint16_t t) { return t == dtAStr || t == dtExtAStr || t == dtWStr || t == dtExtWStr; }

// A decimal separator the numeral's own characters could be taken for: a
// double goes through the number's text then.
bool IsNumeralCharSeparator() {
  const char sep = FormatSettings().DecimalSeparator;
  return IsDigitChar(sep) || sep == '-' || sep == '+' || sep == 'e' || sep == 'E';
}

}  // namespace

bool TMySQLConnection::AppendBatchValue(AnsiStringBuilder& sql, const TBatchValue& value) {
  // Each kind is written as AppendValue writes the value a parameter of
  // the type holds after the same conversion: integers and time stamps
  // digit by digit, a double and a decimal's digits as NumberText, text
  // escaped in the session's bytes. A kind the type is not written from
  // here is refused.
  const int64_t room = BatchValueRoom(value);
  if (room >= 0) {
    char* end = PutBatchValue(sql.Room(static_cast<int32_t>(room)), value);
    if (!end) return false;
    sql.Written(end);
    return true;
  }
  // The rest: a double or a decimal under a decimal separator other than
  // the point, text put into the session's character set, wide text.
  const uint16_t t = value.DataType;
  switch (value.Kind) {
    case TBatchValueKind::bvFloat: {
      if (t != dtFloat || !std::isfinite(value.Float)) return false;
      char literal[kDoubleLiteralMax];
      sql.Append(literal, static_cast<int32_t>(PutDoubleLiteral(literal, value.Float)));
      return true;
    }
    case TBatchValueKind::bvDecimal:
      if (t != dtFmtBCD && t != dtNumericStruct2 && t != dtFloat && t != dtExtended) return false;
      sql.Append(NumberLiteral(AnsiString(value.Text)));
      return true;
    case TBatchValueKind::bvText: {
      if (!IsBatchTextType(t)) return false;
      // As LiteralBytes takes 8-bit text: the session's bytes where the
      // session is no UTF-8 (or a 3-byte utf8 meets a character beyond
      // U+FFFF), else the text as it is.
      const std::string_view text = value.Text;
      const bool looks = !FIsUtf8 || (FUsedCharset == "utf8" && std::any_of(text.begin(), text.end(), [](char ch) {
                                        return static_cast<uint8_t>(ch) >= 0xF0;
                                      }));
      if (text.empty() || !looks) {
        AppendQuotedStr(sql, text.data(), text.size());
        return true;
      }
      const AnsiString held = ToSessionText(AnsiString(text));
      AppendQuotedStr(sql, held.data(), held.size());
      return true;
    }
    case TBatchValueKind::bvWideText: {
      if (!IsBatchTextType(t)) return false;
      // As LiteralBytes takes wide text: exactly in the session's bytes.
      if (!value.Wide || value.Wide->empty()) {
        AppendQuotedStr(sql, nullptr, 0);
        return true;
      }
      const AnsiString held = EncodeTextExact(*value.Wide);
      AppendQuotedStr(sql, held.data(), held.size());
      return true;
    }
    default: break;  // written in place above
  }
  return false;
}

int64_t TMySQLConnection::BatchTextValueRoom(const TBatchValue& value) const {
  switch (value.Kind) {
    case TBatchValueKind::bvFloat: return IsNumeralCharSeparator() ? -1 : int64_t{kDoubleLiteralMax};
    case TBatchValueKind::bvDecimal:
      // The digits as they are, quoted or not.
      return FormatSettings().DecimalSeparator == '.' && value.Text.size() <= kPutTextMax
                 ? static_cast<int64_t>(value.Text.size()) + 2
                 : -1;
    case TBatchValueKind::bvText:
      // UTF-8 text into a session of UTF-8 that holds every character
      // (the 3-byte utf8 may not), escaped as it is.
      if (!FIsUtf8 || FUsedCharset == "utf8" || value.Text.size() > kPutTextMax) return -1;
      return 2 * static_cast<int64_t>(value.Text.size()) + 2;
    case TBatchValueKind::bvWideText: return -1;
    default: return BatchValueRoom(value);  // sized alike whatever the value
  }
}

char* TMySQLConnection::PutBatchValue(char* out, const TBatchValue& value) {
  const uint16_t t = value.DataType;
  switch (value.Kind) {
    case TBatchValueKind::bvNull:
      std::memcpy(out, "NULL", 4);
      return out + 4;
    case TBatchValueKind::bvInteger:
      if (!IsBatchIntegerType(t)) return nullptr;
      if (value.Integer < 0) {
        *out++ = '-';
        return PutUnsignedDigits(out, 0 - static_cast<uint64_t>(value.Integer));
      }
      return PutUnsignedDigits(out, static_cast<uint64_t>(value.Integer));
    case TBatchValueKind::bvUnsigned:
      if (!IsBatchIntegerType(t)) return nullptr;
      return PutUnsignedDigits(out, static_cast<uint64_t>(value.Integer));
    case TBatchValueKind::bvFloat:
      if (t != dtFloat || !std::isfinite(value.Float)) return nullptr;
      return out + PutDoubleLiteral(out, value.Float);
    case TBatchValueKind::bvDecimal: {
      if (t != dtFmtBCD && t != dtNumericStruct2 && t != dtFloat && t != dtExtended) return nullptr;
      // As NumberLiteral writes the text (its separator a point already).
      const std::string_view text = value.Text;
      if (!IsNumberText(text)) return nullptr;
      const bool quoted = QuotedNumeral(text);
      char* p = out;
      if (quoted) *p++ = '\'';
      std::memcpy(p, text.data(), text.size());
      p += text.size();
      if (quoted) *p++ = '\'';
      return p;
    }
    case TBatchValueKind::bvText: {
      if (!IsBatchTextType(t)) return nullptr;
      char* p = out;
      EscapeAndQuoteRunsTo(
          p, [](char*& o, char c) { *o++ = c; },
          [](char*& o, const char* d, size_t n) {
            if (n > 0) std::memcpy(o, d, n);
            o += n;
          },
          value.Text.data(), value.Text.size(), GetBackslashEscapes());
      return p;
    }
    case TBatchValueKind::bvWideText: return nullptr;
    case TBatchValueKind::bvTimeStamp:
      if (t != dtDateTime && t != dtSQLTimeStamp) return nullptr;
      if (IsZeroDate(value.TimeStamp)) {
        std::memcpy(out, "'0000-00-00 00:00:00'", 21);
        return out + 21;
      }
      return out + PutTimeStampLiteral(out, value.TimeStamp);
  }
  return nullptr;
}

void TMySQLConnection::AppendValueToSQL(AnsiStringBuilder& sql, uint16_t dataType,
                                        const Variant& value, bool isNull, bool utf8Values) {
  AppendValue(&sql, nullptr, dataType, value, isNull, utf8Values);
}

void TMySQLConnection::AppendValueToSQL(WideStringBuilder& sql, uint16_t dataType,
                                        const Variant& value, bool isNull, bool utf8Values) {
  AppendValue(nullptr, &sql, dataType, value, isNull, utf8Values);
}

}  // namespace ombrix
