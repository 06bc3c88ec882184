/*
 * Converts text between UTF-8 and UTF-16 and builds messages from a printf-like pattern with typed
 * arguments. The wide Format does the work: it walks the pattern once, takes the arguments in
 * order through the TVarRec accessors and pads each piece to its width. The 8-bit Format wraps it,
 * converting the pattern to UTF-16 and the result back. Malformed text becomes U+FFFD in both
 * directions.
 */
#include "runtime/NXSysUtils.h"

#include <cmath>
#include <cstdio>

#include "runtime/NXUtf8.h"

namespace ombrix {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Values from 0x10000 up become a surrogate pair: U+1F600 leaves 0xF600, whose upper bits 0x3D
// give D83D and whose low ten bits 0x200 give DE00.
void AppendUtf16(WideString& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

}  // namespace

// Picks the length by range and returns it; U+20AC gives the three bytes E2 82 AC. Surrogates are
// not checked here, so a caller has to replace them first, as WideToUtf8 does.
int32_t EncodeUtf8(char32_t cp, char out[4]) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

void AppendUtf8(AnsiString& out, char32_t cp) {
  char buf[4];
  out.append(buf, static_cast<size_t>(EncodeUtf8(cp, buf)));
}

// Decodes the character at s[i], where i must be below n. len tells how far to advance, after an
// error too, and is at least 1, so a loop over the text cannot stall.
char32_t DecodeUtf8(const uint8_t* s, int32_t n, int32_t i, int32_t& len) {
  const uint8_t b0 = s[i];
  len = 1;
  if (b0 < 0x80) return b0;
  int need;
  uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;       // no overlong forms
    else if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    else if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0xFFFD;
  }
  // The shifted mask keeps the payload of the lead byte: 5, 4 or 3 bits for one, two or three
  // following bytes.
  char32_t cp = b0 & (0x3F >> need);
  for (int k = 1; k <= need; ++k) {
    if (i + k >= n) {
      len = k;
      return 0xFFFD;
    }
    const uint8_t b = s[i + k];
    const uint8_t min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) {
      // The byte that does not fit is left for the next call: E2 82 41 gives U+FFFD with len 2,
      // and then the letter A.
      len = k;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  len = need + 1;
  return cp;
}

// Bytes are compared as unsigned, because UTF-8 bytes from 0x80 up would be negative in a signed
// char and be trimmed as blanks.
AnsiString TrimBlanks(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return AnsiString(s.substr(b, e - b));
}

AnsiString UpperAscii(std::string_view s) {
  AnsiString r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

AnsiString LowerAscii(std::string_view s) {
  AnsiString r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

WideString Utf8ToWide(std::string_view s) {
  bool replaced = false;
  return Utf8ToWide(s, replaced);
}

// replaced is only set to true, never to false, so the caller must clear it beforehand; one flag
// can then cover several calls.
WideString Utf8ToWide(std::string_view s, bool& replaced) {
  WideString out;
  // Enough for the whole result, since no sequence gives more UTF-16 units than it has bytes.
  out.reserve(s.size());
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const uint8_t b = static_cast<uint8_t>(s[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int extra;
    char32_t cp;
    char32_t minimum;
    if ((b & 0xE0) == 0xC0) { extra = 1; cp = b & 0x1F; minimum = 0x80; }
    else if ((b & 0xF0) == 0xE0) { extra = 2; cp = b & 0x0F; minimum = 0x800; }
    else if ((b & 0xF8) == 0xF0) { extra = 3; cp = b & 0x07; minimum = 0x10000; }
    else { out.push_back(kReplacement); replaced = true; ++i; continue; }
    size_t j = i + 1;
    bool ok = true;
    // j stops at the first byte that is not a continuation byte, so a sequence cut short does not
    // swallow the character after it.
    for (int k = 0; k < extra; ++k, ++j) {
      if (j >= n || (static_cast<uint8_t>(s[j]) & 0xC0) != 0x80) { ok = false; break; }
      cp = (cp << 6) | (static_cast<uint8_t>(s[j]) & 0x3F);
    }
    // The minimum refuses overlong forms: C0 80 decodes to 0, which is below 0x80, and both bytes
    // together give one U+FFFD.
    if (!ok || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      // Skip the lead byte and the continuation bytes that belonged to it.
      out.push_back(kReplacement);
      replaced = true;
      i = j;
      continue;
    }
    AppendUtf16(out, cp);
    i = j;
  }
  return out;
}

AnsiString WideToUtf8(std::u16string_view s) {
  AnsiString out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // A high surrogate counts only with a low one right after it: D83D DE00 gives 0x10000 + 0xF400
    // + 0x200 = U+1F600, and the second unit is then skipped.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

// The UTF-8 text is made on the first call and kept in FWhat, so the pointer stays good until
// SetMessage clears it or the exception goes away. The conversion allocates, and an exception
// leaving a noexcept function would end the program, hence the fixed text.
const char* Exception::what() const noexcept {
  try {
    if (FWhat.empty() && !FMessage.empty()) FWhat = WideToUtf8(FMessage);
    return FWhat.c_str();
  } catch (...) {
    return "out of memory";
  }
}

int64_t TVarRec::AsInt() const {
  switch (FKind) {
    case Kind::vkInt: return FInt;
    case Kind::vkUInt: return static_cast<int64_t>(FUInt);
    case Kind::vkFloat: return static_cast<int64_t>(FFloat);
    default: return 0;
  }
}

// A negative integer wraps modulo 2^64, which gives %x its two's complement pattern.
uint64_t TVarRec::AsUInt() const {
  switch (FKind) {
    case Kind::vkInt: return static_cast<uint64_t>(FInt);
    case Kind::vkUInt: return FUInt;
    case Kind::vkFloat: return static_cast<uint64_t>(FFloat);
    default: return 0;
  }
}

double TVarRec::AsFloat() const {
  switch (FKind) {
    case Kind::vkInt: return static_cast<double>(FInt);
    case Kind::vkUInt: return static_cast<double>(FUInt);
    case Kind::vkFloat: return FFloat;
    default: return 0;
  }
}

WideString TVarRec::AsWide() const {
  switch (FKind) {
    case Kind::vkAnsi: return Utf8ToWide(FAnsi);
    case Kind::vkWide: return WideString(FWide);
    case Kind::vkInt: { auto s = std::to_string(FInt); return WideString(s.begin(), s.end()); }
    case Kind::vkUInt: { auto s = std::to_string(FUInt); return WideString(s.begin(), s.end()); }
    case Kind::vkFloat: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.15g", FFloat);
      return WideString(buf, buf + std::char_traits<char>::length(buf));
    }
  }
  return {};
}

namespace {

WideString Digits(uint64_t v, unsigned base, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  WideString r;
  // The body runs once even for zero, which therefore prints as "0" and not as empty text.
  do {
    r.insert(r.begin(), static_cast<char16_t>(digits[v % base]));
    v /= base;
  } while (v);
  return r;
}

WideString FixedFloat(double v, int precision) {
  if (std::isnan(v)) return u"NAN";
  if (std::isinf(v)) return v < 0 ? u"-INF" : u"INF";
  // Formatting a double with a fixed point does not depend on the locale in
  // the "C" conversion used by to_chars; snprintf's '.' would, so avoid it.
  char buf[400];
  int n = std::snprintf(buf, sizeof buf, "%.*f", precision, v);
  WideString r;
  for (int i = 0; i < n && i < static_cast<int>(sizeof buf); ++i)
    r.push_back(buf[i] == ',' ? u'.' : static_cast<char16_t>(buf[i]));
  return r;
}

}  // namespace

// j scans ahead over flags, width and precision while i stays on the percent sign, so that a
// conversion that cannot be used can still be copied from its start. The arguments hold views of
// their text, which must live until the call returns.
WideString Format(std::u16string_view fmt, std::initializer_list<TVarRec> args) {
  WideString out;
  auto arg = args.begin();
  for (size_t i = 0; i < fmt.size(); ++i) {
    char16_t c = fmt[i];
    if (c != u'%') { out.push_back(c); continue; }
    if (i + 1 < fmt.size() && fmt[i + 1] == u'%') { out.push_back(u'%'); ++i; continue; }
    size_t j = i + 1;
    bool left = false, zero = false;
    while (j < fmt.size() && (fmt[j] == u'-' || fmt[j] == u'0')) {
      if (fmt[j] == u'-') left = true; else zero = true;
      ++j;
    }
    // -1 means no precision was given, which differs from ".0": %f then takes 2 digits and %s is
    // not cut.
    int width = 0, precision = -1;
    while (j < fmt.size() && fmt[j] >= u'0' && fmt[j] <= u'9') width = width * 10 + (fmt[j++] - u'0');
    if (j < fmt.size() && fmt[j] == u'.') {
      precision = 0;
      ++j;
      while (j < fmt.size() && fmt[j] >= u'0' && fmt[j] <= u'9') precision = precision * 10 + (fmt[j++] - u'0');
    }
    // A pattern that ends inside a conversion is copied as it stands.
    if (j >= fmt.size()) { out.append(fmt.substr(i)); break; }
    const char16_t conv = fmt[j];
    WideString piece;
    bool numeric = true;
    // With the arguments used up the piece stays empty, but it is still padded to the width.
    const bool have = arg != args.end();
    switch (conv) {
      case u'd': case u'u': {
        if (have && arg->GetKind() != TVarRec::Kind::vkAnsi && arg->GetKind() != TVarRec::Kind::vkWide) {
          bool neg = false;
          uint64_t mag;
          if (conv == u'd' && arg->GetKind() != TVarRec::Kind::vkUInt && arg->AsInt() < 0) {
            neg = true;
            // Negating as unsigned also works for the smallest int64_t, which has no positive
            // counterpart.
            mag = 0 - static_cast<uint64_t>(arg->AsInt());
          } else {
            mag = arg->AsUInt();
          }
          piece = Digits(mag, 10, false);
          // Zeros for the precision go in before the sign is added, so -5 with %.3d gives -005.
          if (precision > 0 && static_cast<int>(piece.size()) < precision)
            piece.insert(0, precision - piece.size(), u'0');
          if (neg) piece.insert(piece.begin(), u'-');
        } else if (have) { piece = arg->AsWide(); numeric = false; }
        break;
      }
      case u'x': case u'X': {
        if (have && arg->GetKind() != TVarRec::Kind::vkAnsi && arg->GetKind() != TVarRec::Kind::vkWide) {
          uint64_t v = arg->AsUInt();
          // The kind does not record how wide the argument's type was, so the value decides: -1
          // prints as ffffffff, while -2^32 keeps all 16 digits.
          if (arg->GetKind() == TVarRec::Kind::vkInt && arg->AsInt() < 0 && arg->AsInt() >= INT32_MIN)
            v &= 0xFFFFFFFFu;  // 32-bit values print as their 32-bit pattern
          piece = Digits(v, 16, conv == u'X');
          if (precision > 0 && static_cast<int>(piece.size()) < precision)
            piece.insert(0, precision - piece.size(), u'0');
        } else if (have) { piece = arg->AsWide(); numeric = false; }
        break;
      }
      // %g and %e give the same fixed-point text as %f.
      case u'f': case u'g': case u'e':
        if (have) piece = FixedFloat(arg->AsFloat(), precision < 0 ? 2 : precision);
        break;
      case u's':
        numeric = false;
        if (have) {
          piece = arg->AsWide();
          if (precision >= 0 && static_cast<int>(piece.size()) > precision) piece.resize(precision);
        }
        break;
      default:
        // An unknown conversion is copied literally and uses up no argument.
        out.append(fmt.substr(i, j - i + 1));
        i = j;
        continue;
    }
    if (have) ++arg;
    if (static_cast<int>(piece.size()) < width) {
      const size_t pad = width - piece.size();
      if (left) piece.append(pad, u' ');
      else if (zero && numeric) {
        // Zero padding goes between the sign and the digits: -42 with %05d gives -0042.
        size_t at = (!piece.empty() && piece[0] == u'-') ? 1 : 0;
        piece.insert(at, pad, u'0');
      } else piece.insert(0, pad, u' ');
    }
    out += piece;
    i = j;
  }
  return out;
}

// Width and precision count UTF-16 units here too, not UTF-8 bytes. The converted pattern is a
// temporary that lives to the end of the full expression, as the view of it requires.
AnsiString Format(std::string_view fmt, std::initializer_list<TVarRec> args) {
  return WideToUtf8(Format(std::u16string_view(Utf8ToWide(fmt)), args));
}

TFormatSettings& FormatSettings() {
  static TFormatSettings settings;
  return settings;
}

}  // namespace ombrix
