/*
 * Copies buffers, trims text, compares it by locale and converts hexadecimal, for 8-bit and UTF-16
 * text. A comparison turns both texts into wide characters, folds them to upper case if case is to
 * be ignored, and lets the locale's collation rules decide. AnsiCompareTextS first tries a faster
 * walk over the bytes, which must give the same answer or decline. The shared state is a table of
 * upper-case characters, filled as characters are met and held in atomics so that threads can use
 * it together.
 */
#include "runtime/MemUtils.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cwchar>
#include <cwctype>
#include <langinfo.h>
#include <locale.h>
#include <string_view>
#include <vector>
#include <wchar.h>
#include <wctype.h>

#include "runtime/CLRClasses.h"
#include "runtime/NXCodePage.h"

namespace ombrix {

void CopyBufferAnsi(const AnsiString& s, void* dest, int32_t count) {
  if (count > 0) std::memmove(dest, s.c_str(), static_cast<size_t>(count));
}

void CopyBufferUni(const WideString& s, void* dest, int32_t count) {
  if (count > 0) std::memmove(dest, s.c_str(), static_cast<size_t>(count));
}

TBytes BytesOf(const void* p, int32_t len) {
  if (!p || len < 1) return TBytes();
  const auto* b = static_cast<const uint8_t*>(p);
  return TBytes(b, b + len);
}

TBytes DynArrayCreate(const TBytes& source) { return source; }

TBytes DynArrayCreate(const std::vector<char>& source) {
  size_t n = 0;
  while (n < source.size() && source[n] != '\0') ++n;
  return Encoding::Default()->GetBytes(AnsiString(source.data(), n));
}

// dest is not resized, so it must already hold destIndex + count bytes. memmove allows source and
// dest to be the same array with overlapping ranges.
void ArrayCopy(const TBytes& source, int32_t sourceIndex, TBytes& dest, int32_t destIndex, int32_t count) {
  if (count > 0) std::memmove(dest.data() + destIndex, source.data() + sourceIndex, static_cast<size_t>(count));
}

void* AllocValueBuffer(int32_t /*size*/) { return Marshal::AllocHGlobal(8); }

void FreeValueBuffer(void* p) { Marshal::FreeHGlobal(p); }

// ---- NUL-terminated UTF-16 ----

char16_t* StrCopyW(char16_t* dest, const char16_t* source) {
  char16_t* d = dest;
  // The test follows the assignment, so the NUL is copied too and dest needs StrLenW(source) + 1
  // units.
  while ((*d++ = *source++) != 0) {
  }
  return dest;
}

char16_t* StrLCopyW(char16_t* dest, const char16_t* source, int32_t maxLen) {
  int32_t i = 0;
  // The limit is tested before source is read, so source needs no NUL within maxLen units. With
  // maxLen 3, "ABCDE" gives A, B, C and a NUL.
  for (; i < maxLen && source[i]; ++i) dest[i] = source[i];
  dest[i] = 0;
  return dest;
}

int32_t StrLenW(const char16_t* p) {
  if (!p) return 0;
  int32_t n = 0;
  while (p[n]) ++n;
  return n;
}

// ---- trimming ----

namespace {

// Drops blanks and NULs from the end in whatever order they come and leaves those inside the text:
// 'A', ' ', 'B', ' ', NUL with len 5 gives 3. A text of nothing else gives 0.
template <class C>
int32_t SignificantLength(const C* p, int32_t len) {
  while (len > 0 && (p[len - 1] == C(' ') || p[len - 1] == C(0))) --len;
  return len;
}

}  // namespace

int32_t StrTrim(char* p, int32_t len) {
  const int32_t n = SignificantLength(p, len);
  p[n] = '\0';
  return n;
}

AnsiString StrTrimmed(const char* p, int32_t len) {
  if (!p) return AnsiString();
  if (len == -1) len = static_cast<int32_t>(std::strlen(p));
  return AnsiString(p, static_cast<size_t>(SignificantLength(p, len)));
}

int32_t StrTrimW(char16_t* p, int32_t len) {
  const int32_t n = SignificantLength(p, len);
  p[n] = 0;
  return n;
}

WideString StrTrimmedW(const char16_t* p, int32_t len) {
  if (!p) return WideString();
  if (len == -1) len = StrLenW(p);
  return WideString(p, static_cast<size_t>(SignificantLength(p, len)));
}

// ---- collation ----

namespace {

// UTF-16 to the C library's wide characters (UTF-32 here), optionally folded
// to upper case in the environment's locale.
std::wstring ToWideChars(std::u16string_view s, bool upper, locale_t loc) {
  std::wstring w;
  w.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A surrogate
      // without its partner fails the test above and is passed on as it is.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    wchar_t c = static_cast<wchar_t>(cp);
    if (upper) c = static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), loc));
    w.push_back(c);
  }
  return w;
}

// Returns exactly -1, 0 or 1, whatever magnitude the C library gives. Both texts are compared
// through c_str(), so characters after a NUL do not count.
int32_t Collate(std::u16string_view a, std::u16string_view b, bool ignoreCase) {
  auto loc = static_cast<locale_t>(EnvironmentLocale());
  const std::wstring x = ToWideChars(a, ignoreCase, loc);
  const std::wstring y = ToWideChars(b, ignoreCase, loc);
  const int r = loc ? wcscoll_l(x.c_str(), y.c_str(), loc) : std::wcscmp(x.c_str(), y.c_str());
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// The 7-bit characters in the locale's upper case, where the locale
// collates text in the characters' own order (a locale without collation
// rules, as C, POSIX and C.UTF-8: wcscoll is then wcscmp) and 8-bit text is
// UTF-8. Two such texts then compare as their folded characters do, without
// converting either.
class TAsciiFold {
public:
  TAsciiFold() {
    Locale = static_cast<locale_t>(EnvironmentLocale());
#ifdef __GLIBC__
    Usable = Locale && DefaultCodePage() == CP_UTF8 &&
             reinterpret_cast<intptr_t>(nl_langinfo_l(_NL_COLLATE_NRULES, Locale)) == 0;
#endif
    for (auto& u : FUpper) u.store(-1, std::memory_order_relaxed);
  }
  // The constructor can set this under glibc alone; elsewhere CompareAsciiText declines every
  // time.
  bool Usable = false;
  locale_t Locale = nullptr;
  // The upper case of c (1..127), asked of the locale the first time.
  int32_t Upper(unsigned char c) const {
    // Relaxed order is enough: threads that meet the same character at once each ask the locale
    // and store the same value, and no other data depends on it.
    int32_t u = FUpper[c].load(std::memory_order_relaxed);
    if (u < 0) {
      u = static_cast<int32_t>(towupper_l(c, Locale));
      FUpper[c].store(u, std::memory_order_relaxed);
    }
    return u;
  }

private:
  mutable std::atomic<int32_t> FUpper[128];
};

const TAsciiFold& AsciiFold() {
  static const TAsciiFold fold;
  return fold;
}

// Compares two texts of 7-bit characters (no NUL) as Collate(.., true)
// would; false where it cannot (another locale, other characters).
bool CompareAsciiText(std::string_view a, std::string_view b, int32_t& result) {
  const TAsciiFold& fold = AsciiFold();
  if (!fold.Usable) return false;
  const size_t n = std::min(a.size(), b.size());
  int32_t r = 0;
  size_t i = 0;
  for (; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    // NUL is refused because Collate would stop there, while this walk goes by length.
    if (x == 0 || y == 0 || x >= 128 || y >= 128) return false;
    // The first difference after folding decides, but the loop goes on, since a later byte outside
    // 1..127 must still make the function decline. 'a' and 'B' fold to 65 and 66 and give -1; 'a'
    // and 'A' stay a tie.
    if (r == 0 && x != y) {
      const int32_t ux = fold.Upper(x), uy = fold.Upper(y);
      if (ux != uy) r = ux < uy ? -1 : 1;
    }
  }
  for (std::string_view rest : {a.substr(i), b.substr(i)})
    for (char c : rest)
      if (c == 0 || static_cast<unsigned char>(c) >= 128) return false;
  if (r == 0 && a.size() != b.size()) r = a.size() < b.size() ? -1 : 1;
  result = r;
  return true;
}

// maxLen counts UTF-16 units; a negative one gives an empty view, one beyond the end the whole
// text. The view borrows from s, so s must outlive it.
std::u16string_view Head(const WideString& s, int32_t maxLen) {
  return std::u16string_view(s).substr(0, static_cast<size_t>(maxLen < 0 ? 0 : maxLen));
}

}  // namespace

int32_t AnsiStrCompWS(const WideString& s1, const WideString& s2) { return Collate(s1, s2, false); }
int32_t AnsiStrICompWS(const WideString& s1, const WideString& s2) { return Collate(s1, s2, true); }

int32_t AnsiStrLCompWS(const WideString& s1, const WideString& s2, int32_t maxLen) {
  return Collate(Head(s1, maxLen), Head(s2, maxLen), false);
}

int32_t AnsiStrLICompWS(const WideString& s1, const WideString& s2, int32_t maxLen) {
  return Collate(Head(s1, maxLen), Head(s2, maxLen), true);
}

// A null pointer compares as an empty text, so null and "" are equal.
int32_t AnsiStrCompS(const char* p1, const char* p2) {
  return Collate(DefaultAnsiToWide(p1 ? p1 : ""), DefaultAnsiToWide(p2 ? p2 : ""), false);
}

int32_t AnsiStrICompS(const char* p1, const char* p2) {
  return Collate(DefaultAnsiToWide(p1 ? p1 : ""), DefaultAnsiToWide(p2 ? p2 : ""), true);
}

int32_t AnsiCompareStrS(const AnsiString& s1, const AnsiString& s2) {
  return Collate(DefaultAnsiToWide(s1), DefaultAnsiToWide(s2), false);
}

int32_t AnsiCompareTextS(const AnsiString& s1, const AnsiString& s2) {
  int32_t r;
  if (CompareAsciiText(s1, s2, r)) return r;
  return Collate(DefaultAnsiToWide(s1), DefaultAnsiToWide(s2), true);
}

std::wstring AnsiTextKeyS(const AnsiString& s) {
  return ToWideChars(DefaultAnsiToWide(s), true, static_cast<locale_t>(EnvironmentLocale()));
}

// ---- hexadecimal ----

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Values of the characters "0" (48) to "f" (102); the others of the range
// count as 0.
constexpr uint8_t HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  return 0;
}

// Tests the span of codes, not for digits alone: 'G' passes and then counts as 0 in HexValue. The
// wide parameter lets UTF-16 units be tested before they are narrowed.
constexpr bool InHexRange(uint32_t c) { return c >= '0' && c <= 'f'; }

}  // namespace

void BinToHexA(const uint8_t* data, char* text, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    text[2 * i] = kHexDigits[data[i] >> 4];
    text[2 * i + 1] = kHexDigits[data[i] & 15];
  }
}

void BinToHexW(const uint8_t* data, char16_t* text, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    text[2 * i] = static_cast<char16_t>(kHexDigits[data[i] >> 4]);
    text[2 * i + 1] = static_cast<char16_t>(kHexDigits[data[i] & 15]);
  }
}

int32_t HexToBinA(const char* text, uint8_t* data, int32_t count) {
  int32_t j = 0;
  for (; j < count; ++j) {
    const auto a = static_cast<uint8_t>(text[2 * j]);
    // The second character is read only after the first has passed, so a NUL ends the text without
    // a read beyond it. "4A7" with count 2 writes 4 * 16 + 10 = 74 and returns 1.
    if (!InHexRange(a)) break;
    const auto b = static_cast<uint8_t>(text[2 * j + 1]);
    if (!InHexRange(b)) break;
    data[j] = static_cast<uint8_t>(HexValue(a) * 16 + HexValue(b));
  }
  return j;
}

int32_t HexToBinW(const char16_t* text, uint8_t* data, int32_t count) {
  // Every accepted character is ASCII, which every 8-bit code page keeps, so
  // a code unit above 127 ends the conversion as its narrowed form would.
  int32_t j = 0;
  for (; j < count; ++j) {
    const char16_t a = text[2 * j];
    if (!InHexRange(a)) break;
    const char16_t b = text[2 * j + 1];
    if (!InHexRange(b)) break;
    data[j] = static_cast<uint8_t>(HexValue(static_cast<uint8_t>(a)) * 16 + HexValue(static_cast<uint8_t>(b)));
  }
  return j;
}

}  // namespace ombrix
