/*
 * Supplies the runtime's general helpers for text, encodings, hashing, pointers, threads and class
 * tests. The string functions are thin overloads over templates shared by the 8-bit and 16-bit
 * types, and the text conversions go through UTF-16. Two pieces of state are shared: the ANSI
 * encoding, made on first use under a lock and released by FiniNXFunctions, and the IsClass
 * pointer, which is null until InitNXFunctions sets it. Code that calls through IsClass must
 * therefore run after module start.
 */
#include "runtime/NXFunctions.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <limits.h>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

#include "runtime/CLRClasses.h"
#include "runtime/NXCodePage.h"
#include "runtime/NXUtf8.h"

namespace ombrix {

void AssertionFailed(const char* module, int line) {
  throw EAssertionFailed(Format("Assertion failure (%s, line %d)", {module, line}));
}

TSysCharSet MakeCharSet(std::string_view chars) {
  TSysCharSet set;
  // The cast matters where char is signed: a byte such as 0xE9 would otherwise turn into a huge
  // index and set would throw.
  for (char c : chars) set.set(static_cast<uint8_t>(c));
  return set;
}

// ---- strings ----

namespace {

template <class S>
S LeftT(const S& s, int32_t n) {
  if (n <= 0) return S();
  return s.substr(0, static_cast<size_t>(n));
}

template <class S>
S RightT(const S& s, int32_t n) {
  if (n <= 0) return S();
  // Testing the size first keeps the subtraction below from wrapping around when n exceeds the
  // length.
  if (static_cast<size_t>(n) >= s.size()) return s;
  return s.substr(s.size() - static_cast<size_t>(n));
}

// Offsets and results are 1-based, while find is 0-based: looking for "b" in "abcb" from offset 3
// starts at index 2, finds index 3 and returns 4. An offset below 1 counts as 1, and an empty sub
// is never found.
template <class S>
int32_t PosExT(const S& sub, const S& s, int32_t offset) {
  if (sub.empty()) return 0;
  const size_t start = offset <= 1 ? 0 : static_cast<size_t>(offset - 1);
  if (start >= s.size()) return 0;
  const size_t p = s.find(sub, start);
  return p == S::npos ? 0 : static_cast<int32_t>(p + 1);
}

// Removes the quotes around s and turns each doubled quote inside into one, so 'it''s' becomes
// it's. Text that does not begin with the quote comes back unchanged, and whatever follows the
// closing quote is dropped.
template <class S, class C>
S DequoteT(const S& s, C quote) {
  if (s.empty() || s[0] != quote) return s;
  S out;
  size_t i = 1;
  bool closed = false;
  while (i < s.size()) {
    if (s[i] == quote) {
      if (i + 1 < s.size() && s[i + 1] == quote) {
        out.push_back(quote);
        i += 2;
        continue;
      }
      closed = true;
      ++i;
      break;
    }
    out.push_back(s[i]);
    ++i;
  }
  const bool atEnd = !closed;  // the reading ran off the end of s
  const bool wrapped = s.size() >= 2 && s.back() == quote;
  // Unclosed or empty results fall back to the original text unless s also ends in a quote. So
  // 'abc without an end stays as it is, a lone quote stays a quote, and two quotes alone give an
  // empty string.
  if ((out.empty() || atEnd) && !wrapped) return s;
  return out;
}

// Each character of delimiters separates by itself, and neighbouring ones produce empty parts:
// "a,;b" split on ",;" gives "a", "" and "b". A trailing delimiter adds an empty last part, but an
// empty s gives no parts at all.
template <class S>
std::vector<S> SplitT(const S& s, const S& delimiters) {
  std::vector<S> parts;
  if (s.empty()) return parts;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (delimiters.find(s[i]) != S::npos) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(s.substr(start));
  return parts;
}

// Here sep is matched as a whole string, unlike the delimiter set of SplitT. Without a match, or
// with an empty sep, the whole text is the word and rest is emptied, so a loop that keeps
// extracting words comes to an end.
template <class S>
S GetFirstWordT(const S& s, const S& sep, S* rest) {
  const size_t p = sep.empty() ? S::npos : s.find(sep);
  if (p == S::npos) {
    if (rest) rest->clear();
    return s;
  }
  S word = s.substr(0, p);
  if (rest) *rest = s.substr(p + sep.size());
  return word;
}

template <class S>
bool IsNumericT(const S& s) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  if (i >= s.size()) return false;
  uint64_t v = 0;
  // The negative range reaches one further than the positive one, hence two limits.
  const uint64_t limit = neg ? 9223372036854775808ull : 9223372036854775807ull;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    const uint64_t d = static_cast<uint64_t>(s[i] - '0');
    // Checks before multiplying, so v cannot overflow. With v = 922337203685477580 and digit 8,
    // the positive limit allows at most 922337203685477579 and the text is rejected; the negative
    // limit allows exactly v, so the lowest 64-bit value passes.
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  return true;
}

}  // namespace

AnsiString LeftStr(const AnsiString& s, int32_t n) { return LeftT(s, n); }
WideString LeftStr(const WideString& s, int32_t n) { return LeftT(s, n); }
AnsiString RightStr(const AnsiString& s, int32_t n) { return RightT(s, n); }
WideString RightStr(const WideString& s, int32_t n) { return RightT(s, n); }
int32_t PosEx(const AnsiString& sub, const AnsiString& s, int32_t offset) { return PosExT(sub, s, offset); }
int32_t PosEx(const WideString& sub, const WideString& s, int32_t offset) { return PosExT(sub, s, offset); }
AnsiString AnsiDequotedStr(const AnsiString& s, char quote) { return DequoteT(s, quote); }
WideString AnsiDequotedStr(const WideString& s, char16_t quote) { return DequoteT(s, quote); }

// The comparison is exact, including case, and the first of several equal entries wins; -1 means
// no match.
int32_t IndexStr(const AnsiString& s, const std::vector<AnsiString>& values) {
  for (size_t i = 0; i < values.size(); ++i)
    if (values[i] == s) return static_cast<int32_t>(i);
  return -1;
}

int32_t IndexStr(const WideString& s, const std::vector<WideString>& values) {
  for (size_t i = 0; i < values.size(); ++i)
    if (values[i] == s) return static_cast<int32_t>(i);
  return -1;
}

void AssignStrings(const TStringList& source, TStringList& dest) { dest.Assign(source); }

AnsiString StringOfChar(char ch, int32_t count) {
  return count <= 0 ? AnsiString() : AnsiString(static_cast<size_t>(count), ch);
}

WideString StringOfChar(char16_t ch, int32_t count) {
  return count <= 0 ? WideString() : WideString(static_cast<size_t>(count), ch);
}

std::vector<AnsiString> SplitString(const AnsiString& s, const AnsiString& d) { return SplitT(s, d); }
std::vector<WideString> SplitString(const WideString& s, const WideString& d) { return SplitT(s, d); }

AnsiString ExtractFirstWord(AnsiString& s, const AnsiString& sep) {
  // The remainder is collected apart and moved into s last, because s is still being read as the
  // source.
  AnsiString rest;
  AnsiString word = GetFirstWordT(s, sep, &rest);
  s = std::move(rest);
  return word;
}

WideString ExtractFirstWord(WideString& s, const WideString& sep) {
  WideString rest;
  WideString word = GetFirstWordT(s, sep, &rest);
  s = std::move(rest);
  return word;
}

AnsiString GetFirstWord(const AnsiString& s, const AnsiString& sep) {
  return GetFirstWordT<AnsiString>(s, sep, nullptr);
}

WideString GetFirstWord(const WideString& s, const WideString& sep) {
  return GetFirstWordT<WideString>(s, sep, nullptr);
}

bool IsNumeric(const AnsiString& s) { return IsNumericT(s); }
bool IsNumeric(const WideString& s) { return IsNumericT(s); }

void SetLengthA(AnsiString& s, int32_t len) { s.resize(len < 0 ? 0 : static_cast<size_t>(len)); }

namespace {

// The length of the character that starts with lead byte b in the default
// code page; 1 for a single-byte page or a byte that starts no longer form.
int32_t LeadByteLength(uint8_t b) {
  const uint32_t cp = DefaultCodePage();
  if (cp == CP_UTF8) {
    if (b >= 0xF0 && b <= 0xF4) return 4;
    if (b >= 0xE0) return b <= 0xEF ? 3 : 1;
    // 0x80 to 0xBF are continuation bytes and 0xC0 and 0xC1 could start only overlong forms, so
    // these all count as single bytes.
    if (b >= 0xC2) return 2;
    return 1;
  }
  switch (cp) {
    case 932:
      return ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) ? 2 : 1;
    case 936: case 949: case 950: case 54936: case 51949: case 20932:
      return (b >= 0x81 && b <= 0xFE) ? 2 : 1;
    default:
      return 1;
  }
}

}  // namespace

int32_t NextCharIndex(const AnsiString& s, int32_t index) {
  if (index < 1 || index > LengthA(s)) AssertionFailed("NXFunctions", __LINE__);
  const uint8_t b = static_cast<uint8_t>(s[static_cast<size_t>(index - 1)]);
  int32_t len = LeadByteLength(b);
  // The index is 1-based, so s[index] is already the second byte; the length test keeps that read
  // inside the string.
  if (len > 1 && DefaultCodePage() == 54936 && index < LengthA(s)) {
    // GB18030 four-byte forms have a digit as their second byte.
    const uint8_t b2 = static_cast<uint8_t>(s[static_cast<size_t>(index)]);
    if (b2 >= 0x30 && b2 <= 0x39) len = 4;
  }
  // Never step past the end of a cut character.
  return std::min(index + len, LengthA(s) + 1);
}

int32_t ConvertToUTF32(const AnsiString& s, int32_t index, int32_t& charLength) {
  if (index < 1 || index > LengthA(s))
    throw EArgumentOutOfRangeException(Format("String index out of range (%d).  Must be >= %d and <= %d",
                                              {index, 1, LengthA(s)}));
  charLength = 1;
  // Going through uint8_t keeps bytes from 0x80 up positive. A single byte is read whatever the
  // code page, which is why charLength is always 1.
  return static_cast<uint8_t>(s[static_cast<size_t>(index - 1)]);
}

// ---- encodings ----

namespace {

struct TLocalePage {
  const char* Code;
  uint32_t Page;
};

// The codes must be lower case and end before the region, since LocaleCodePage lowers the
// identifier and cuts it at the first underscore before comparing for equality.
constexpr TLocalePage kLocalePages[] = {
    {"ar", 1256},      {"az-cyrl", 1251}, {"az-latn", 1254}, {"be", 1251},      {"bg", 1251},
    {"cs", 1250},      {"el", 1253},      {"et", 1257},      {"fa", 1256},      {"he", 1255},
    {"hr", 1250},      {"hu", 1250},      {"ja", 932},       {"kk", 1251},      {"ko", 949},
    {"lt", 1257},      {"lv", 1257},      {"mk", 1251},      {"pa-arab", 1256}, {"pl", 1250},
    {"ro", 1250},      {"ru", 1251},      {"sk", 1250},      {"sl", 1250},      {"sq", 1250},
    {"sr-cyrl", 1251}, {"sr-latn", 1250}, {"th", 874},       {"tr", 1254},      {"uk", 1251},
    {"ur", 1256},      {"uz-arab", 1256}, {"uz-cyrl", 1251}, {"uz-latn", 1254}, {"vi", 1258},
};

// For Chinese the region decides between the simplified page 936 and the traditional page 950, so
// these keys keep it.
constexpr TLocalePage kChinesePages[] = {
    {"zh_cn", 936}, {"zh_hk", 950}, {"zh-hans_hk", 936}, {"zh_mo", 950},
    {"zh-hans_mo", 936}, {"zh_sg", 936}, {"zh_tw", 950},
};

// Function-local statics are built on first call, which makes the lock and the slot usable even
// from another file's static initialisation.
std::mutex& AnsiEncodingLock() {
  static std::mutex m;
  return m;
}
std::unique_ptr<Encoding>& AnsiEncodingSlot() {
  static std::unique_ptr<Encoding> e;
  return e;
}

}  // namespace

// "ru_RU.UTF-8" loses its code set, is lowered to "ru_ru", cut to "ru" and gives 1251. "zh_TW" is
// looked up with its region and gives 950. An unlisted Chinese region falls back to 936, and any
// other unknown language to 1252.
uint32_t LocaleCodePage(const AnsiString& localeId) {
  // A POSIX locale name carries its code set and modifier ("ru_RU.UTF-8",
  // "de_DE@euro"); only language and region select the page.
  AnsiString id = localeId;
  const size_t dot = id.find('.');
  if (dot != AnsiString::npos) {
    const size_t at = id.find('@', dot);
    // Removes just the part between the dot and the "@", so a modifier behind the code set
    // survives this step.
    id.erase(dot, at == AnsiString::npos ? AnsiString::npos : at - dot);
  }
  id = LowerAscii(id);
  if (!id.empty() && id[0] == 'z') {
    const AnsiString key = id.substr(0, id.find('@'));
    for (const auto& e : kChinesePages)
      if (key == e.Code) return e.Page;
    return (id.size() >= 2 && id[1] == 'h') ? 936 : 1252;
  }
  const AnsiString key = id.substr(0, id.find('_'));
  for (const auto& e : kLocalePages)
    if (key == e.Code) return e.Page;
  return 1252;
}

Encoding* DetectAnsiEncoding() {
  // The lock covers both the test and the creation, so threads that arrive together get the same
  // object. The slot keeps ownership: callers must not delete the pointer or use it after
  // FiniNXFunctions.
  std::lock_guard<std::mutex> g(AnsiEncodingLock());
  auto& slot = AnsiEncodingSlot();
  if (!slot) {
    // The ANSI page is the default 8-bit code page: the code set of the
    // environment's locale (UTF-8 for an ASCII one). A page taken from the
    // locale's language instead (1252 for en_US.UTF-8) would turn text
    // that every other conversion reads as UTF-8 into another page and
    // lose what that page cannot hold.
    const uint32_t page = DefaultCodePage();
    try {
      slot = std::make_unique<CodePageEncoding>(page ? page : CP_UTF8);
    } catch (const Exception&) {
      // Without the platform's converter for the page, keep text as UTF-8
      // rather than fail the module's start.
      slot = std::make_unique<CodePageEncoding>(CP_UTF8);
    }
  }
  return slot.get();
}

namespace {

// ASCII text under a UTF-8 ANSI page: the same bytes in both forms.
bool SameInUTF8(const AnsiString& s, Encoding* ansi) {
  auto* page = dynamic_cast<CodePageEncoding*>(ansi);
  // Under another page, or an encoding that is not a CodePageEncoding, the answer is false and the
  // caller does the full conversion.
  if (!page || page->CodePage() != CP_UTF8) return false;
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

AnsiString AnsiToUTF8(const AnsiString& s) {
  if (s.empty()) return AnsiString();
  if (SameInUTF8(s, DetectAnsiEncoding())) return s;
  // The bytes are decoded to UTF-16 by the ANSI encoding and then written as UTF-8; UTF8ToAnsi
  // takes the same route backwards.
  return UTF8Encode(DetectAnsiEncoding()->GetWideString(TBytes(s.begin(), s.end())));
}

AnsiString UTF8ToAnsi(const AnsiString& s) {
  if (s.empty()) return AnsiString();
  if (SameInUTF8(s, DetectAnsiEncoding())) return s;
  const TBytes b = DetectAnsiEncoding()->GetBytes(UTF8Decode(s));
  return AnsiString(b.begin(), b.end());
}

namespace {

// The UTF-8 form of the character at s[i] (a pair counts as one character);
// returns the number of units it takes.
int32_t EncodeOne(const char16_t* s, int32_t i, int32_t n, char out[4], int32_t& outLen) {
  char32_t cp = s[i];
  int32_t units = 1;
  if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
    // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
    units = 2;
  } else if (cp >= 0xD800 && cp <= 0xDFFF) {
    // A surrogate without its partner has no UTF-8 form, so the replacement character U+FFFD is
    // written for it.
    cp = 0xFFFD;
  }
  outLen = EncodeUtf8(cp, out);
  return units;
}

// Writes whole characters while they fit in room bytes; returns the bytes
// written and sets consumed to the units converted.
int32_t EncodeInto(char* dest, int32_t room, const char16_t* src, int32_t n, int32_t& consumed) {
  int32_t w = 0;
  int32_t i = 0;
  while (i < n) {
    char buf[4];
    int32_t len = 0;
    const int32_t units = EncodeOne(src, i, n, buf, len);
    // Without a destination nothing is written or limited, so the same loop measures the full
    // size.
    if (dest) {
      // Stops before the character that would overrun the room, leaving i on its first unit, so
      // consumed never points into the middle of a pair.
      if (w + len > room) break;
      std::memcpy(dest + w, buf, static_cast<size_t>(len));
    }
    w += len;
    i += units;
  }
  consumed = i;
  return w;
}

}  // namespace

int32_t UnicodeToUTF8(char* dest, int32_t maxDestBytes, const char16_t* source, int32_t sourceChars) {
  if (!source || sourceChars < 0) sourceChars = 0;
  int32_t consumed = 0;
  if (!dest) return EncodeInto(nullptr, 0, source, sourceChars, consumed) + 1;
  if (maxDestBytes < 1) return 0;
  // One byte is held back for the terminator, so dest[w] is in range even when the text fills the
  // room.
  const int32_t w = EncodeInto(dest, maxDestBytes - 1, source, sourceChars, consumed);
  dest[w] = '\0';
  return w + 1;
}

int32_t UnicodeToUTF8WoT(char* dest, int32_t maxDestBytes, const char16_t* source, int32_t sourceChars) {
  if (!source || sourceChars <= 0) return 0;
  int32_t consumed = 0;
  if (!dest) return EncodeInto(nullptr, 0, source, sourceChars, consumed);
  if (maxDestBytes < 1) return 0;
  // The last character (a surrogate pair counts as one) is handled apart so
  // that the room is used to its last byte.
  int32_t front = sourceChars - 1;
  if (front >= 1 && source[front] >= 0xDC00 && source[front] <= 0xDFFF && source[front - 1] >= 0xD800 &&
      source[front - 1] <= 0xDBFF)
    --front;
  int32_t w = EncodeInto(dest, maxDestBytes, source, front, consumed);
  // Without this return, a shorter last character could be written into the space left by a longer
  // one that had not fitted, and the output would have a gap.
  if (consumed < front) return w;  // the room ended before the last character
  char buf[4];
  int32_t len = 0;
  EncodeOne(source, front, sourceChars, buf, len);
  if (w + len <= maxDestBytes) {
    std::memcpy(dest + w, buf, static_cast<size_t>(len));
    w += len;
  } else if (w < maxDestBytes) {
    // One "?" stands for the whole character even if two or three bytes remain. With 2 bytes of
    // room, "a" followed by a two-byte character yields "a?".
    dest[w++] = '?';
  }
  return w;
}

int32_t UTF8ToUnicodeWoT(char16_t* dest, int32_t maxDestChars, const char* source, int32_t sourceBytes) {
  if (!source || sourceBytes <= 0) return 0;
  // The whole source is converted first and the part that fits is copied, so a small destination
  // does not save any conversion work.
  const WideString w = Utf8ToWide(std::string_view(source, static_cast<size_t>(sourceBytes)));
  if (!dest) return static_cast<int32_t>(w.size());
  // A negative room counts as zero.
  int32_t n = std::min<int32_t>(static_cast<int32_t>(w.size()), std::max(maxDestChars, 0));
  // Never split a surrogate pair at the end of the room.
  if (n > 0 && n < static_cast<int32_t>(w.size()) && w[static_cast<size_t>(n - 1)] >= 0xD800 &&
      w[static_cast<size_t>(n - 1)] <= 0xDBFF)
    --n;
  std::memcpy(dest, w.data(), static_cast<size_t>(n) * 2);
  return n;
}

// Gives the 0-based index of the last byte that is not a continuation byte, looking back over at
// most six bytes. If there is none it gives the last index, and -1 for an empty buffer.
int32_t DetectUTF8LastChar(const uint8_t* buf, int32_t len) {
  if (!buf || len <= 0) return -1;
  const int32_t stop = std::max(0, len - 6);
  for (int32_t i = len - 1; i >= stop; --i)
    if ((buf[i] & 0xC0) != 0x80) return i;
  return len - 1;
}

// Tells a caller that reads in blocks how many bytes to hold back for the next block. An ASCII
// byte reached first, a complete sequence, or no lead byte within six bytes all give 0.
int32_t DetectUTF8LastBrockenChar(const uint8_t* buf, int32_t len) {
  if (!buf || len <= 0) return 0;
  const int32_t stop = std::max(0, len - 6);
  for (int32_t i = len - 1; i >= stop; --i) {
    const uint8_t b = buf[i];
    if ((b & 0x80) == 0) return 0;
    if ((b & 0xC0) == 0xC0) {
      int32_t need = 0;
      // The leading one bits of the first byte give the sequence length. For a buffer ending in E2
      // 82, E2 has three of them, two bytes are present, and the result is 2.
      for (uint8_t m = 0x80; m && (b & m); m >>= 1) ++need;
      const int32_t have = len - i;
      return have < need ? have : 0;
    }
  }
  return 0;
}

void ConvertBigEndianBuffer(void* buf, int32_t count) {
  auto* p = static_cast<uint8_t*>(buf);
  // count is in bytes. Going in pairs leaves an odd last byte untouched.
  for (int32_t i = 0; i + 1 < count; i += 2) std::swap(p[i], p[i + 1]);
}

void ConvertBigEndianBuffer(const void* source, void* dest, int32_t count) {
  const auto* s = static_cast<const uint8_t*>(source);
  auto* d = static_cast<uint8_t*>(dest);
  for (int32_t i = 0; i + 1 < count; i += 2) {
    // Saving the first byte lets source and dest be the same buffer. An odd last byte is not
    // copied to dest.
    const uint8_t a = s[i];
    d[i] = s[i + 1];
    d[i + 1] = a;
  }
}

// ---- hashing ----

namespace {

// k must stay between 1 and 31, since a shift by 32 is undefined for a 32-bit value.
inline uint32_t Rot(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

// The order of these steps and the rotation counts define the hash; changing one alters the values
// and breaks any comparison with hashes computed earlier.
inline void Mix(uint32_t& a, uint32_t& b, uint32_t& c) {
  a -= c; a ^= Rot(c, 4);  c += b;
  b -= a; b ^= Rot(a, 6);  a += c;
  c -= b; c ^= Rot(b, 8);  b += a;
  a -= c; a ^= Rot(c, 16); c += b;
  b -= a; b ^= Rot(a, 19); a += c;
  c -= b; c ^= Rot(b, 4);  b += a;
}

inline void Final(uint32_t& a, uint32_t& b, uint32_t& c) {
  c ^= b; c -= Rot(b, 14);
  a ^= c; a -= Rot(c, 11);
  b ^= a; b -= Rot(a, 25);
  c ^= b; c -= Rot(b, 16);
  a ^= c; a -= Rot(c, 4);
  b ^= a; b -= Rot(a, 14);
  c ^= b; c -= Rot(b, 24);
}

// Builds the word from single bytes, lowest first, so data needs no alignment and the result does
// not depend on the machine's byte order. Missing bytes count as zero, and a zero or negative
// avail reads nothing.
inline uint32_t Word(const uint8_t* p, int32_t avail) {
  uint32_t v = 0;
  for (int32_t i = 0; i < 4 && i < avail; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

}  // namespace

int32_t BobJenkinsHash(const void* data, int32_t len, int32_t initData) {
  if (len < 0) len = 0;
  const auto* k = static_cast<const uint8_t*>(data);
  uint32_t a = 0xDEADBEEFu + 4u * static_cast<uint32_t>(len) + static_cast<uint32_t>(initData);
  uint32_t b = a;
  uint32_t c = a;
  // The test is "greater than", so a block of exactly 12 bytes is left for Final. With 24 bytes
  // one block goes through Mix and the other through Final.
  while (len > 12) {
    a += Word(k, 4);
    b += Word(k + 4, 4);
    c += Word(k + 8, 4);
    Mix(a, b, c);
    len -= 12;
    k += 12;
  }
  if (len == 0) return static_cast<int32_t>(c);
  a += Word(k, len);
  // For a 5-byte tail the three calls get 5, 1 and -3: a full word, a single byte and zero, with
  // no read past the end.
  b += Word(k + 4, len - 4);
  c += Word(k + 8, len - 8);
  Final(a, b, c);
  return static_cast<int32_t>(c);
}

int32_t BobJenkinsHashStr(const AnsiString& s, int32_t initData) {
  return BobJenkinsHash(s.data(), static_cast<int32_t>(s.size()), initData);
}

int32_t BobJenkinsHashAStr(const AnsiString& s, int32_t initData) { return BobJenkinsHashStr(s, initData); }

int32_t BobJenkinsHashWStr(const WideString& s, int32_t initData) {
  // The hash is over the bytes in memory order (little-endian here).
  return BobJenkinsHash(s.data(), static_cast<int32_t>(s.size() * 2), initData);
}

// ---- pointers and bytes ----

int32_t PtrCompare(const void* p1, const void* p2) {
  const auto a = reinterpret_cast<uintptr_t>(p1);
  const auto b = reinterpret_cast<uintptr_t>(p2);
  // Comparing instead of subtracting avoids cutting a 64-bit difference down to 32 bits.
  return a < b ? -1 : (a > b ? 1 : 0);
}

int32_t PtrCompare(const void* p1, int32_t offset1, const void* p2, int32_t offset2) {
  return PtrCompare(p1, static_cast<int64_t>(offset1), p2, static_cast<int64_t>(offset2));
}

int32_t PtrCompare(const void* p1, int64_t offset1, const void* p2, int64_t offset2) {
  // The sum is done on unsigned integers, where a negative offset wraps round to a plain
  // subtraction and no out-of-range pointer is ever formed.
  const uintptr_t a = reinterpret_cast<uintptr_t>(p1) + static_cast<uintptr_t>(offset1);
  const uintptr_t b = reinterpret_cast<uintptr_t>(p2) + static_cast<uintptr_t>(offset2);
  return a < b ? -1 : (a > b ? 1 : 0);
}

bool ByteInSet(uint8_t b, const TBytes& bytes) {
  return std::find(bytes.begin(), bytes.end(), b) != bytes.end();
}

// Builds a divisor of value from the factors 7, 5, 3 and 2, taken greedily in that order while the
// product stays within limit. For 60 and 10: 5 is taken and leaves 12, 3 would make 15 and is
// skipped, 2 makes 10 and the limit is returned.
int32_t GetMaxDevider(int32_t value, int32_t limit) {
  int32_t result = 1;
  for (int32_t factor : {7, 5, 3, 2}) {
    while (value > 1 && value % factor == 0) {
      // The product is formed in 64 bits because it may pass the 32-bit range before it is
      // compared.
      const int64_t next = static_cast<int64_t>(result) * factor;
      if (next < limit) {
        value /= factor;
        result = static_cast<int32_t>(next);
      } else if (next == limit) {
        return limit;
      } else {
        // Leaves the inner loop only, so the smaller factors still get their turn.
        break;
      }
    }
    if (value <= 1) break;
  }
  return result;
}

// ---- events and threads ----

std::unique_ptr<TEvent> CreateEvent(bool initialState) {
  return std::make_unique<TEvent>(true, initialState);
}

TThreadID GetCurrentThreadId() { return static_cast<TThreadID>(::syscall(SYS_gettid)); }

// On Linux the first thread's id equals the process id.
bool IsMainThread() { return GetCurrentThreadId() == ::getpid(); }

bool IsThread(TThreadID threadId) { return threadId == GetCurrentThreadId(); }

void TFakeThread::Synchronize(const std::function<void()>& method) {
  if (method) method();
}

void SynchronizeWithMainThread(const std::function<void()>& proc) { TFakeThread::Synchronize(proc); }

void SynchronizeWithMainThread(const TMethod& method) {
  // Capturing by reference is enough because Synchronize runs the call before it returns. A
  // reference without code is skipped, as calling it would jump to null.
  if (method) TFakeThread::Synchronize([&method] { method(); });
}

// ---- class-membership tests ----

TIsClassFunc IsClass = nullptr;

// Walks from the object's own class up to the root and compares record addresses, so an object
// also belongs to each of its ancestors' classes. A null object or class gives false.
bool GetIsClass(const TClassObject* obj, const TClassRef* cls) {
  if (!obj || !cls) return false;
  for (const TClassRef* c = obj->ClassType(); c; c = c->Parent)
    if (c == cls) return true;
  return false;
}

bool GetIsClassByName(const TClassObject* obj, const TClassRef* cls) {
  return cls && cls->Name && GetIsClassByName(obj, std::string_view(cls->Name));
}

// Matches by name along the same parent chain, so two separate records with the same name count as
// one class. Case matters.
bool GetIsClassByName(const TClassObject* obj, std::string_view className) {
  if (!obj) return false;
  for (const TClassRef* c = obj->ClassType(); c; c = c->Parent)
    if (c->Name && className == c->Name) return true;
  return false;
}

// errno belongs to the calling thread and later calls may overwrite it, so read it directly after
// the failure.
int32_t GetSocketError() { return errno; }

// ---- the module's own path ----

namespace {

AnsiString ModuleFile() {
  Dl_info info{};
  // The address of a function in this module lets the loader say which file it was loaded from.
  if (!::dladdr(reinterpret_cast<void*>(&DetectLibraryName), &info) || !info.dli_fname || !*info.dli_fname)
    return AnsiString();
  AnsiString path = info.dli_fname;
  if (path.find('/') == AnsiString::npos) {
    // The main program is reported by its bare name; ask the kernel.
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return AnsiString();
    // readlink adds no terminating zero, so the length has to come from n.
    return AnsiString(buf, static_cast<size_t>(n));
  }
  // Follow a symbolic link one step.
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
  if (n > 0) {
    AnsiString target(buf, static_cast<size_t>(n));
    // A relative target is relative to the link's folder: "/opt/lib/a.so" pointing to "a.so.1"
    // becomes "/opt/lib/a.so.1".
    if (target[0] != '/') target = path.substr(0, path.rfind('/') + 1) + target;
    path = target;
  }
  // A program started through a relative path is reported relative to the
  // directory it was started from; callers expect an absolute path.
  if (path[0] != '/') {
    char resolved[PATH_MAX];
    // realpath works from the current directory and also follows any links that remain; if it
    // fails, the path stays relative.
    if (::realpath(path.c_str(), resolved)) path = resolved;
  }
  return path;
}

}  // namespace

AnsiString DetectLibraryName() {
  const AnsiString f = ModuleFile();
  const size_t p = f.rfind('/');
  return p == AnsiString::npos ? f : f.substr(p + 1);
}

AnsiString DetectLibraryPath() {
  const AnsiString f = ModuleFile();
  const size_t p = f.rfind('/');
  // The slash is kept, so a file name can be appended directly.
  return p == AnsiString::npos ? AnsiString() : f.substr(0, p + 1);
}

// ---- module start and end ----

namespace {

bool RunningInSharedLibrary() {
  Dl_info info{};
  if (!::dladdr(reinterpret_cast<void*>(&DetectLibraryName), &info) || !info.dli_fname) return false;
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return false;
  const AnsiString self(info.dli_fname);
  // Differing from the executable's path is not enough, because a program may be reported by a
  // relative name such as "./tool"; the name must contain ".so" as well.
  return !self.empty() && self != AnsiString(exe, static_cast<size_t>(n)) && self.find(".so") != AnsiString::npos;
}

}  // namespace

void InitNXFunctions() {
  // In a shared library the test goes by name, which still matches when two modules each hold
  // their own record of a class; in a program, comparing addresses is enough. A pointer that is
  // already set is kept. The cast picks the overload that takes a class record.
  if (!IsClass) IsClass = RunningInSharedLibrary() ? static_cast<TIsClassFunc>(&GetIsClassByName) : &GetIsClass;
}

void FiniNXFunctions() {
  std::lock_guard<std::mutex> g(AnsiEncodingLock());
  // Destroys the encoding, so pointers handed out by DetectAnsiEncoding become invalid. A later
  // call there would create a new one.
  AnsiEncodingSlot().reset();
}

}  // namespace ombrix
