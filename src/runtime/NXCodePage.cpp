/*
 * Converts text between UTF-16 and byte code pages, and picks the code page that belongs to the
 * calling thread's locale. A converter works in one of four ways, tested in this order: a supplied
 * table, iconv one character at a time, the UTF-8 routines, or iconv over the whole text. Strict
 * calls stop at the first character that cannot be converted, while lenient calls put in a
 * replacement and go on. The Default functions look up the locale's code set in a process-wide
 * cache of converters, whose entries are never removed, so the references they return stay valid.
 * Installing another table source starts a new cache generation.
 */
#include "runtime/NXCodePage.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include "runtime/CLRClasses.h"

namespace ombrix {

namespace {

// iconv_open reports failure with the value -1, not with a null pointer.
inline iconv_t NoIconv() { return reinterpret_cast<iconv_t>(static_cast<intptr_t>(-1)); }

// Decides whether an iconv-based converter counts as single-byte. A number not listed here is
// taken as single-byte, so a new multi-byte page must be added.
bool IsMultiByteCodePage(uint32_t cp) {
  switch (cp) {
    case 932: case 936: case 949: case 950: case 1200: case 1201: case 1361:
    case 12000: case 12001: case 20932: case 20936: case 51932: case 51936:
    case 51949: case 52936: case 54936: case 65000: case 65001:
    case 50220: case 50221: case 50222: case 50225: case 50227: case 50229:
    case 10001: case 10002: case 10003: case 10008:
      return true;
    default:
      return false;
  }
}

// Makes spellings comparable by dropping "-", "_" and blanks and raising ASCII letters:
// "iso_8859-1" becomes "ISO88591". The names compared with the result must be written in that
// form.
AnsiString NormaliseName(std::string_view name) {
  AnsiString out;
  for (char c : name) {
    if (c == '-' || c == '_' || c == ' ') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    out.push_back(c);
  }
  return out;
}

bool AllDigits(std::string_view s) {
  // Six digits at most keep ToNumber far from overflowing 32 bits; refusing the empty string keeps
  // a bare prefix from reading as number 0.
  if (s.empty() || s.size() > 6) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

uint32_t ToNumber(std::string_view s) {
  uint32_t v = 0;
  for (char c : s) v = v * 10 + static_cast<uint32_t>(c - '0');
  return v;
}

}  // namespace

AnsiString CodePageToCharsetName(uint32_t cp) {
  // The ISO 8859 pages are numbered by part: 28605 - 28590 = 15 gives "ISO-8859-15".
  if (cp >= 28591 && cp <= 28606) return Format("ISO-8859-%u", {cp - 28590});
  switch (cp) {
    case 65001: return "UTF-8";
    case 65000: return "UTF-7";
    case 1200: return "UTF-16LE";
    case 1201: return "UTF-16BE";
    case 12000: return "UTF-32LE";
    case 12001: return "UTF-32BE";
    case 20127: return "ASCII";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 20932: case 51932: return "EUC-JP";
    case 51949: return "EUC-KR";
    case 51936: return "EUC-CN";
    case 54936: return "GB18030";
    case 52936: return "HZ";
    case 50220: case 50221: case 50222: return "ISO-2022-JP";
    case 50225: return "ISO-2022-KR";
    case 1361: return "JOHAB";
    case 10000: return "MACINTOSH";
    default: return Format("CP%u", {cp});
  }
}

// Returns 0 for a name it does not know. This is not an exact inverse of CodePageToCharsetName:
// 51932 gives "EUC-JP", which comes back as 20932.
uint32_t CharsetNameToCodePage(std::string_view name) {
  const AnsiString n = NormaliseName(name);
  if (n == "UTF8") return 65001;
  if (n == "UTF7") return 65000;
  if (n == "UTF16LE" || n == "UTF16") return 1200;
  if (n == "UTF16BE") return 1201;
  if (n == "UTF32LE") return 12000;
  if (n == "UTF32BE") return 12001;
  if (n == "ASCII" || n == "USASCII" || n == "ANSIX3.41968" || n == "646") return 20127;
  // "ISO-8859-15" arrives as "ISO885915"; the text from index 7 is "15", which gives 28590 + 15 =
  // 28605. Parts outside 1 to 16 give 0.
  if (n.rfind("ISO8859", 0) == 0 && AllDigits(std::string_view(n).substr(7))) {
    const uint32_t part = ToNumber(std::string_view(n).substr(7));
    if (part >= 1 && part <= 16) return 28590 + part;
    return 0;
  }
  if (n == "KOI8R") return 20866;
  if (n == "KOI8U") return 21866;
  if (n == "EUCJP") return 20932;
  if (n == "EUCKR") return 51949;
  if (n == "GB2312" || n == "EUCCN" || n == "GBK") return 936;
  if (n == "GB18030") return 54936;
  if (n == "BIG5" || n == "BIG5HKSCS") return 950;
  if (n == "TIS620") return 874;
  if (n == "SJIS" || n == "SHIFTJIS") return 932;
  if (n == "MACINTOSH") return 10000;
  for (const char* prefix : {"WINDOWS", "CP", "IBM"}) {
    const size_t len = std::strlen(prefix);
    // The prefix test comes first, so substr never starts behind the end of a short name.
    // "windows-1252" becomes "WINDOWS1252" and yields 1252.
    if (n.compare(0, len, prefix) == 0 && AllDigits(std::string_view(n).substr(len)))
      return ToNumber(std::string_view(n).substr(len));
  }
  return 0;
}

// ---- TCodePageConverter ----

TCodePageConverter::TCodePageConverter(uint32_t codePage)
    : TCodePageConverter(codePage, CodePageToCharsetName(codePage)) {}

TCodePageConverter::TCodePageConverter(uint32_t codePage, const AnsiString& charsetName)
    : FCodePage(codePage), FName(charsetName) {
  // Either the number or any spelling of the name selects UTF-8, which needs no iconv descriptors.
  FUtf8 = codePage == CP_UTF8 || NormaliseName(charsetName) == "UTF8";
  FSingleByte = !FUtf8 && !IsMultiByteCodePage(codePage);
  if (!FUtf8) Open();
}

// Builds the reverse map, from character to byte sequence, out of a table that maps bytes to
// characters. FSequenceOf must end up sorted by Char without duplicates, because EncodeByTable
// searches it by halves. The table is moved into FTable only at the end, after its last use here.
TCodePageConverter::TCodePageConverter(uint32_t codePage, const AnsiString& charsetName, TCodePageTable table)
    : FCodePage(codePage), FName(charsetName) {
  for (size_t b = 0; b < 256; ++b) {
    if (table.Single[b] != TCodePageTable::kNoChar)
      FSequenceOf.push_back({table.Single[b], static_cast<uint16_t>(b), 1});
    // A single lead byte is enough to make the page multi-byte.
    if (table.Lead[b]) FSingleByte = false;
  }
  if (!FSingleByte) {
    for (size_t lead = 0; lead < 256; ++lead) {
      if (!table.Lead[lead]) continue;
      for (size_t trail = 0; trail < 256; ++trail) {
        // A pair is stored as lead * 256 + trail, so the bytes 0x81 0x40 become 0x8140.
        const char16_t c = table.Pair(static_cast<uint8_t>(lead), static_cast<uint8_t>(trail));
        if (table.Trail[trail] && c != TCodePageTable::kNoChar)
          FSequenceOf.push_back({c, static_cast<uint16_t>(lead * 256 + trail), 2});
      }
    }
  }
  const auto byChar = [](const TSequence& a, const TSequence& b) { return a.Char < b.Char; };
  // The sort is stable and single bytes were added first, so when several sequences give one
  // character, unique keeps the single byte, or else the lowest pair.
  std::stable_sort(FSequenceOf.begin(), FSequenceOf.end(), byChar);
  FSequenceOf.erase(std::unique(FSequenceOf.begin(), FSequenceOf.end(),
                                [](const TSequence& a, const TSequence& b) { return a.Char == b.Char; }),
                    FSequenceOf.end());
  // Writes changes the encoding direction only: kNoCode makes a character unencodable, and another
  // code replaces or adds its sequence. Entries apply in order, so a later one for the same
  // character wins.
  if (!table.Writes.empty()) {
    for (const TCodePageTable::TWrite& w : table.Writes) {
      // lower_bound yields the match or the place where the character belongs, so inserting there
      // keeps the order.
      const auto it = std::lower_bound(FSequenceOf.begin(), FSequenceOf.end(), TSequence{w.Char, 0, 0}, byChar);
      const bool found = it != FSequenceOf.end() && it->Char == w.Char;
      if (w.Code == TCodePageTable::kNoCode) {
        if (found) FSequenceOf.erase(it);
        continue;
      }
      const TSequence q{w.Char, w.Code, static_cast<uint8_t>(w.Code < 0x100 ? 1 : 2)};
      if (found)
        *it = q;
      else
        FSequenceOf.insert(it, q);
    }
  }
  // A non-null FTable is what sends Encode and Decode down the table path.
  FTable = std::make_unique<const TCodePageTable>(std::move(table));
}

void TCodePageConverter::Open() {
  // Wide text is always exchanged as UTF-16LE bytes, put together by hand, so the host's byte
  // order does not matter.
  iconv_t to = iconv_open(FName.c_str(), "UTF-16LE");
  iconv_t from = iconv_open("UTF-16LE", FName.c_str());
  if (to == NoIconv() || from == NoIconv()) {
    // If only one direction opened, it is closed before the throw: the destructor does not run for
    // an object whose constructor failed.
    if (to != NoIconv()) iconv_close(to);
    if (from != NoIconv()) iconv_close(from);
    throw NotSupportedException(Format("Code page %u (%s) is not supported", {FCodePage, FName}));
  }
  FToBytes = to;
  FToWide = from;
  // Printable ASCII bytes that iconv reads as other characters.
  for (char b = 0x20; b < 0x7F && !FAsciiMoved; ++b) {
    char* ip = &b;
    size_t il = 1;
    char16_t unit[4] = {};
    char* op = reinterpret_cast<char*>(unit);
    size_t ol = sizeof unit;
    // Each probe begins in the initial state, so one byte cannot influence the reading of the
    // next.
    iconv(from, nullptr, nullptr, nullptr, nullptr);
    const size_t r = iconv(from, &ip, &il, &op, &ol);
    const uint16_t c = static_cast<uint8_t>(reinterpret_cast<char*>(unit)[0]) |
                       (static_cast<uint8_t>(reinterpret_cast<char*>(unit)[1]) << 8);
    // A byte passes only if iconv accepts it and returns exactly one UTF-16 unit, two bytes, equal
    // to the byte. The first failure ends the loop and switches the converter to EncodeAscii and
    // DecodeAscii.
    FAsciiMoved = r == static_cast<size_t>(-1) || ol != sizeof unit - 2 || c != static_cast<uint8_t>(b);
  }
}

TCodePageConverter::~TCodePageConverter() {
  // UTF-8 and table converters open no descriptors, hence the tests.
  if (FToBytes) iconv_close(static_cast<iconv_t>(FToBytes));
  if (FToWide) iconv_close(static_cast<iconv_t>(FToWide));
}

AnsiString TCodePageConverter::FromWide(std::u16string_view s) const {
  AnsiString out;
  Encode(s, out, false);
  return out;
}

WideString TCodePageConverter::ToWide(std::string_view bytes) const {
  WideString out;
  Decode(bytes, out, false, nullptr);
  return out;
}

// Returns false at the first character the code page lacks. What out then holds depends on the
// path taken and must not be used.
bool TCodePageConverter::TryFromWide(std::u16string_view s, AnsiString& out) const {
  return Encode(s, out, true);
}

bool TCodePageConverter::TryToWide(std::string_view bytes, WideString& out) const {
  return Decode(bytes, out, true, nullptr);
}

// failedAt receives the byte offset where the refused sequence starts; on success it is left as it
// was.
bool TCodePageConverter::TryToWide(std::string_view bytes, WideString& out, size_t& failedAt) const {
  return Decode(bytes, out, true, &failedAt);
}

namespace {

bool HasLoneSurrogate(std::u16string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    // A high surrogate directly followed by a low one is a whole character and both units are
    // passed over; any other surrogate is lone.
    if (s[i] >= 0xD800 && s[i] <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      ++i;
      continue;
    }
    if (s[i] >= 0xD800 && s[i] <= 0xDFFF) return true;
  }
  return false;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) { return InvalidUtf8At(bytes) == bytes.size(); }

// Returns the offset of the first byte of the first bad sequence, or the length when all is valid,
// which is how IsValidUtf8 tells. Sequences that are cut off, overlong, surrogates or above
// U+10FFFF are bad.
size_t InvalidUtf8At(std::string_view bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    const uint8_t c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t more;
    uint32_t cp, min;
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, so two-byte sequences begin at 0xC2.
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3, cp = c & 0x07, min = 0x10000;
    } else {
      return i;
    }
    // A sequence needs more + 1 bytes from i; this test also keeps the loop below inside the text.
    if (n - i <= more) return i;
    for (size_t k = 1; k <= more; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return i;
      // Each following byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // min catches overlong forms: E0 80 80 decodes to 0, below 0x800. The upper limit is needed
    // because F4 90 80 80 would give 0x110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return i;
    i += more + 1;
  }
  return n;
}

// Looks up each UTF-16 unit by binary search in FSequenceOf. It only reads data fixed at
// construction, so unlike the iconv paths it takes no lock.
bool TCodePageConverter::EncodeByTable(std::u16string_view s, AnsiString& out, bool strict) const {
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    const auto it = std::lower_bound(FSequenceOf.begin(), FSequenceOf.end(), c,
                                     [](const TSequence& q, char16_t x) { return q.Char < x; });
    if (it != FSequenceOf.end() && it->Char == c) {
      // The lead byte goes first: 0x8140 is written as 0x81, 0x40.
      if (it->Length == 2) out.push_back(static_cast<char>(it->Code >> 8));
      out.push_back(static_cast<char>(it->Code & 0xFF));
      continue;
    }
    if (strict) return false;
    // A character the code page cannot hold: one "?" for the whole
    // character.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) ++i;
    out.push_back('?');
  }
  return true;
}

bool TCodePageConverter::DecodeByTable(std::string_view bytes, WideString& out, bool strict,
                                       size_t* failedAt) const {
  const TCodePageTable& t = *FTable;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    // i may move on to the trail byte below, so the start is kept for failedAt.
    const size_t at = i;
    const auto b = static_cast<uint8_t>(bytes[i]);
    char16_t c = t.Single[b];
    // A lead byte and a trail byte are one sequence, a character or not.
    if (t.Lead[b] && i + 1 < bytes.size() && t.Trail[static_cast<uint8_t>(bytes[i + 1])])
      c = t.Pair(b, static_cast<uint8_t>(bytes[++i]));
    if (c == TCodePageTable::kNoChar) {
      if (failedAt) *failedAt = at;
      if (strict) return false;
      c = u'\uFFFD';
    }
    out.push_back(c);
  }
  return true;
}

namespace {

// After refusing a character, glibc's iconv goes back over the input the
// call took to find where it stands, so that a long text with many
// characters the code page lacks (or bytes it cannot read) would cost its
// whole length for each of them: from the first refusal on, a call takes
// at most this many bytes.
constexpr size_t kRefusedWindow = 512;

// One iconv call over at most `window` bytes of the input, with iconv's
// answer and errno. A window that ends inside a character is no error: the
// next call starts at that character (in a wider window if this one took
// nothing).
size_t IconvWindow(iconv_t cd, char*& ip, size_t& il, char*& op, size_t& ol, size_t& window) {
  const size_t take = std::min(il, window);
  // Tells a cut made by the window from a text that really ends inside a character; only the first
  // may be hidden from the caller.
  const bool all = take == il;
  size_t left = take;
  const size_t r = iconv(cd, &ip, &left, &op, &ol);
  // iconv moved ip itself; the remaining length must shrink by the same number of bytes.
  il -= take - left;
  if (r == static_cast<size_t>(-1) && errno == EINVAL && !all) {
    // Nothing was taken, so the character is longer than the window; without widening it the
    // caller would repeat the same call forever.
    if (left == take) window *= 2;
    // Zero makes the caller's loop go round again, as after a success.
    return 0;
  }
  return r;
}

}  // namespace

// Chooses the conversion path and, for iconv, runs the whole text through one loop that grows the
// buffer and steps over refused characters. out is cleared first, so the table and ASCII paths can
// simply append.
bool TCodePageConverter::Encode(std::u16string_view s, AnsiString& out, bool strict) const {
  out.clear();
  if (FTable) return EncodeByTable(s, out, strict);
  if (FAsciiMoved) return EncodeAscii(s, out, strict);
  if (FUtf8) {
    if (strict && HasLoneSurrogate(s)) return false;
    out = WideToUtf8(s);
    return true;
  }
  if (s.empty()) return true;
  // UTF-16LE bytes of the input, independent of the host's byte order.
  std::string in;
  in.resize(s.size() * 2);
  for (size_t i = 0; i < s.size(); ++i) {
    in[2 * i] = static_cast<char>(s[i] & 0xFF);
    in[2 * i + 1] = static_cast<char>(s[i] >> 8);
  }
  // Four bytes a unit plus 16 is a first guess; the E2BIG branch doubles it when it is too small.
  out.resize(s.size() * 4 + 16);
  // The descriptor carries shift state between calls, and one converter can serve several threads,
  // so a conversion holds the lock to its end.
  std::lock_guard<std::mutex> g(FLock);
  iconv_t cd = static_cast<iconv_t>(FToBytes);
  // Clears state left by an earlier conversion, which may have stopped halfway in strict mode.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* ip = in.data();
  size_t il = in.size();
  size_t used = 0;
  size_t window = il;
  while (il > 0) {
    // The output pointer is computed anew each round because a resize may have moved the buffer.
    char* op = out.data() + used;
    size_t ol = out.size() - used;
    const size_t r = IconvWindow(cd, ip, il, op, ol, window);
    // used is brought up to date before the errno test, since iconv keeps what it converted before
    // it stopped.
    used = static_cast<size_t>(op - out.data());
    if (r != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    if (strict) return false;
    // Until the first refusal the window is the whole input; from here on it is small, so each
    // further refusal costs little.
    window = kRefusedWindow;
    // A character the code page cannot hold (or a lone surrogate): one "?"
    // for the whole character.
    size_t skip = 2;
    if (il >= 4) {
      const uint16_t u = static_cast<uint8_t>(ip[0]) | (static_cast<uint8_t>(ip[1]) << 8);
      const uint16_t v = static_cast<uint8_t>(ip[2]) | (static_cast<uint8_t>(ip[3]) << 8);
      // A surrogate pair fills four bytes of UTF-16LE and is skipped whole; anything else is one
      // unit of two bytes.
      if (u >= 0xD800 && u <= 0xDBFF && v >= 0xDC00 && v <= 0xDFFF) skip = 4;
    }
    if (skip > il) skip = il;
    ip += skip;
    il -= skip;
    if (out.size() - used < 1) out.resize(out.size() * 2);
    out[used++] = '?';
  }
  // Shift sequences of stateful code pages.
  for (;;) {
    char* op = out.data() + used;
    size_t ol = out.size() - used;
    const size_t r = iconv(cd, nullptr, nullptr, &op, &ol);
    used = static_cast<size_t>(op - out.data());
    if (r == static_cast<size_t>(-1) && errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    break;
  }
  // Cuts off the unused rest of the buffer, which would otherwise be returned as text.
  out.resize(used);
  return true;
}

// The counterpart of Encode: iconv output is collected as UTF-16LE bytes in buf and joined into
// units at the end. On the iconv path a strict failure therefore leaves out empty.
bool TCodePageConverter::Decode(std::string_view bytes, WideString& out, bool strict, size_t* failedAt) const {
  out.clear();
  if (FTable) return DecodeByTable(bytes, out, strict, failedAt);
  if (FAsciiMoved) return DecodeAscii(bytes, out, strict, failedAt);
  if (FUtf8) {
    if (strict) {
      const size_t bad = InvalidUtf8At(bytes);
      if (bad != bytes.size()) {
        if (failedAt) *failedAt = bad;
        return false;
      }
    }
    out = Utf8ToWide(bytes);
    return true;
  }
  if (bytes.empty()) return true;
  std::string buf;
  buf.resize(bytes.size() * 4 + 16);
  std::lock_guard<std::mutex> g(FLock);
  iconv_t cd = static_cast<iconv_t>(FToWide);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* ip = const_cast<char*>(bytes.data());
  size_t il = bytes.size();
  size_t used = 0;
  auto putReplacement = [&] {
    if (buf.size() - used < 2) buf.resize(buf.size() * 2);
    // U+FFFD in UTF-16LE is the byte 0xFD followed by 0xFF.
    buf[used++] = static_cast<char>(0xFD);
    buf[used++] = static_cast<char>(0xFF);
  };
  size_t window = il;
  while (il > 0) {
    char* op = buf.data() + used;
    size_t ol = buf.size() - used;
    const size_t r = IconvWindow(cd, ip, il, op, ol, window);
    used = static_cast<size_t>(op - buf.data());
    if (r != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (strict) {
      // iconv leaves ip at the start of the sequence it refused, so the difference is that
      // sequence's offset.
      if (failedAt) *failedAt = static_cast<size_t>(ip - bytes.data());
      return false;
    }
    // The input ends inside a character (read before anything may set errno).
    const bool cut = errno == EINVAL;
    window = kRefusedWindow;
    putReplacement();
    // The incomplete tail gets one replacement in all, not one for each byte.
    if (cut) break;  // cut in the middle of a character
    // Only one byte is skipped after a refusal, so a valid character that starts at the next byte
    // is still found.
    ++ip;
    --il;
  }
  out.assign(used / 2, u'\0');
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char16_t>(static_cast<uint8_t>(buf[2 * i]) |
                                   (static_cast<uint8_t>(buf[2 * i + 1]) << 8));
  return true;
}

namespace {

bool PrintableAscii(uint32_t c) { return c >= 0x20 && c < 0x7F; }

char16_t UnitAt(const char* p) {
  return static_cast<char16_t>(static_cast<uint8_t>(p[0]) | (static_cast<uint8_t>(p[1]) << 8));
}

}  // namespace

// A code set whose iconv table moves printable ASCII: character by
// character, each printable ASCII byte as itself; a sequence of several
// bytes that iconv reads as printable ASCII is no character.
bool TCodePageConverter::EncodeAscii(std::u16string_view s, AnsiString& out, bool strict) const {
  std::lock_guard<std::mutex> g(FLock);
  iconv_t cd = static_cast<iconv_t>(FToBytes);
  for (size_t i = 0; i < s.size();) {
    const size_t n = s[i] >= 0xD800 && s[i] <= 0xDBFF && i + 1 < s.size() ? 2 : 1;
    // Printable ASCII bypasses iconv, whose table for this code set disagrees about at least one
    // of these bytes.
    if (PrintableAscii(s[i])) {
      out.push_back(static_cast<char>(s[i]));
      ++i;
      continue;
    }
    char in[4], buf[16];
    for (size_t k = 0; k < n; ++k) {
      in[2 * k] = static_cast<char>(s[i + k] & 0xFF);
      in[2 * k + 1] = static_cast<char>(s[i + k] >> 8);
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* ip = in;
    size_t il = 2 * n;
    char* op = buf;
    size_t ol = sizeof buf;
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    // Adds the return to the initial state, so each character's bytes stand alone and can be
    // followed by plain ASCII.
    if (r != static_cast<size_t>(-1)) iconv(cd, nullptr, nullptr, &op, &ol);
    const size_t produced = sizeof buf - ol;
    // A lone printable ASCII byte is refused as a result because DecodeAscii would read it back as
    // that ASCII character, not as the one encoded.
    const bool ok = r != static_cast<size_t>(-1) && il == 0 && produced > 0 &&
                    !(produced == 1 && PrintableAscii(static_cast<uint8_t>(buf[0])));
    if (ok) {
      out.append(buf, produced);
    } else {
      if (strict) return false;
      out.push_back('?');
    }
    i += n;
  }
  return true;
}

bool TCodePageConverter::DecodeAscii(std::string_view bytes, WideString& out, bool strict, size_t* failedAt) const {
  std::lock_guard<std::mutex> g(FLock);
  iconv_t cd = static_cast<iconv_t>(FToWide);
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    if (PrintableAscii(static_cast<uint8_t>(bytes[i]))) {
      out.push_back(static_cast<char16_t>(bytes[i]));
      ++i;
      continue;
    }
    // The shortest run of bytes from i that is one whole character.
    char buf[16];
    size_t length = 0, produced = 0;
    // Tries 1, 2, 3 and then 4 bytes, each time from the initial state. EINVAL means the run is
    // still too short; any other error ends the search with length 0.
    for (size_t k = 1; k <= 4 && i + k <= bytes.size(); ++k) {
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      // iconv's interface wants a non-const pointer, though it does not write to the input.
      char* ip = const_cast<char*>(bytes.data() + i);
      size_t il = k;
      char* op = buf;
      size_t ol = sizeof buf;
      const size_t r = iconv(cd, &ip, &il, &op, &ol);
      if (r != static_cast<size_t>(-1) && il == 0) {
        length = k;
        produced = sizeof buf - ol;
        break;
      }
      if (r != static_cast<size_t>(-1) || errno != EINVAL) break;
    }
    // Printable ASCII has only its one-byte form here, so a longer run that decodes to it counts
    // as invalid.
    if (length > 1 && produced == 2 && PrintableAscii(UnitAt(buf))) length = 0;
    if (length == 0 || produced == 0) {
      if (failedAt) *failedAt = i;
      if (strict) return false;
      out.push_back(u'\uFFFD');
      // Only the first byte is given up; decoding resumes at the next one.
      ++i;
      continue;
    }
    // A character beyond the BMP gives four bytes, so two units are appended.
    for (size_t k = 0; k + 1 < produced; k += 2) out.push_back(UnitAt(buf + k));
    i += length;
  }
  return true;
}

// ---- the environment's locale ----

void* EnvironmentLocale() {
  // Made once, on first use, and never freed, so later changes to the environment have no effect
  // and callers must not free it. The attempts go from the full environment locale to its
  // character and collation categories alone, then to "C.UTF-8", and last to "C".
  static locale_t loc = [] {
    locale_t l = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
    if (!l) l = newlocale(LC_CTYPE_MASK | LC_COLLATE_MASK, "", static_cast<locale_t>(nullptr));
    if (!l) l = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (!l) l = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return l;
  }();
  return loc;
}

AnsiString LocaleIdentifier() {
  // This is the order in which POSIX ranks the variables, with an empty one counted as unset. They
  // are read afresh on each call, unlike in EnvironmentLocale.
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) return v;
  }
  return "C";
}

namespace {

std::atomic<TLocaleTableSource> GLocaleTables{nullptr};
// Part of each cache entry's key. Raising it makes entries built with an earlier table source stop
// matching.
std::atomic<uint32_t> GLocaleTablesGeneration{0};

// The code page and converter of one locale code set.
struct TLocaleCharset {
  AnsiString CodeSet;  // as the locale names it
  uint32_t Generation = 0;
  uint32_t CodePage = CP_UTF8;
  AnsiString Name;
  std::unique_ptr<TCodePageConverter> Converter;
};

// Never returns an entry without a converter: whatever cannot be set up otherwise becomes UTF-8,
// with CodePage, Name and Converter changed together.
std::unique_ptr<TLocaleCharset> MakeLocaleCharset(const char* codeSet, uint32_t generation) {
  auto cs = std::make_unique<TLocaleCharset>();
  cs->CodeSet = codeSet;
  cs->Generation = generation;
  cs->Name = codeSet;
  uint32_t cp = cs->Name.empty() ? CP_UTF8 : CharsetNameToCodePage(cs->Name);
  // An ASCII or unnamed code set, as in the C locale, is treated as UTF-8, which reads ASCII bytes
  // the same way.
  if (cp == CP_ASCII || cs->Name.empty()) {
    cp = CP_UTF8;
    cs->Name = "UTF-8";
  }
  cs->CodePage = cp;
  if (cp != CP_UTF8) {
    try {
      // A table from the source takes precedence over iconv; a null source or a null table falls
      // back to iconv under the locale's own name.
      const TLocaleTableSource tables = GLocaleTables.load();
      if (std::unique_ptr<TCodePageTable> table = tables ? tables(cs->Name) : nullptr)
        cs->Converter = std::make_unique<TCodePageConverter>(cp, cs->Name, std::move(*table));
      else
        cs->Converter = std::make_unique<TCodePageConverter>(cp, cs->Name);
    } catch (const Exception&) {
      // A code set that iconv cannot convert: keep the text as UTF-8.
      cs->Converter.reset();
    }
  }
  if (!cs->Converter) {
    cs->CodePage = CP_UTF8;
    cs->Name = "UTF-8";
    cs->Converter = std::make_unique<TCodePageConverter>(CP_UTF8, "UTF-8");
  }
  return cs;
}

// The code set of the calling thread's locale: its own (uselocale), else
// the process's (setlocale); the C and POSIX locales name an ASCII set.
const char* CurrentCodeSet() {
  const locale_t current = uselocale(static_cast<locale_t>(nullptr));
  // nl_langinfo_l must not be given LC_GLOBAL_LOCALE, so the process-wide locale is asked through
  // nl_langinfo.
  const char* name = current == LC_GLOBAL_LOCALE || !current ? nl_langinfo(CODESET) : nl_langinfo_l(CODESET, current);
  return name ? name : "";
}

// The entries are made once per code set and kept to the end of the
// process: each thread keeps a pointer to the last one it used.
const TLocaleCharset& CurrentCharset() {
  static std::mutex lock;
  // The vector is never destroyed, so threads still running while the process exits can use it. It
  // holds pointers, so growing it does not move the entries others refer to.
  static auto* made = new std::vector<std::unique_ptr<TLocaleCharset>>();
  thread_local const TLocaleCharset* last = nullptr;
  const char* codeSet = CurrentCodeSet();
  const uint32_t generation = GLocaleTablesGeneration.load(std::memory_order_acquire);
  // The usual path takes no lock: the entry last used by this thread still fits. The code set is
  // compared by its text on every call, so a change of locale is noticed at once.
  if (last && last->Generation == generation && last->CodeSet == codeSet) return *last;
  std::lock_guard<std::mutex> guard(lock);
  for (const auto& cs : *made) {
    if (cs->Generation == generation && cs->CodeSet == codeSet) return *(last = cs.get());
  }
  // The entry is built while the lock is held, so a table source must not call the Default
  // functions itself: they could wait for this same lock.
  made->push_back(MakeLocaleCharset(codeSet, generation));
  return *(last = made->back().get());
}

}  // namespace

void SetLocaleTableSource(TLocaleTableSource source) {
  // The source is stored before the generation rises, so a thread that sees the new number also
  // sees the new source. Setting the same source again keeps the cache.
  if (GLocaleTables.exchange(source) != source) GLocaleTablesGeneration.fetch_add(1, std::memory_order_acq_rel);
}

uint32_t DefaultCodePage() { return CurrentCharset().CodePage; }

const AnsiString& DefaultCharsetName() { return CurrentCharset().Name; }

const TCodePageConverter& DefaultConverter() { return *CurrentCharset().Converter; }

uint32_t DefaultMaxCharBytes() {
  const TLocaleCharset& cs = CurrentCharset();
  if (cs.CodePage == CP_UTF8) return 4;
  if (cs.Converter->IsSingleByte()) return 1;
  // MB_CUR_MAX is the calling thread's locale's, whose code set this is.
  return static_cast<uint32_t>(std::clamp<size_t>(MB_CUR_MAX, 2, 4));
}

WideString DefaultAnsiToWide(std::string_view s) {
  const TLocaleCharset& cs = CurrentCharset();
  // A shortcut with the same result, since the UTF-8 converter's lenient path calls the same
  // function.
  if (cs.CodePage == CP_UTF8) return Utf8ToWide(s);
  return cs.Converter->ToWide(s);
}

AnsiString DefaultWideToAnsi(std::u16string_view s) {
  const TLocaleCharset& cs = CurrentCharset();
  if (cs.CodePage == CP_UTF8) return WideToUtf8(s);
  return cs.Converter->FromWide(s);
}

bool DefaultTryAnsiToWide(std::string_view s, WideString& out) { return DefaultConverter().TryToWide(s, out); }

bool DefaultTryAnsiToWide(std::string_view s, WideString& out, size_t& failedAt) {
  return DefaultConverter().TryToWide(s, out, failedAt);
}

AnsiString DefaultWideToAnsi(std::u16string_view s, bool& replaced) {
  replaced = false;
  // Both attempts below use this one converter, so they agree on the code page.
  const TCodePageConverter& converter = DefaultConverter();
  AnsiString out;
  // The strict attempt doubles as the test for loss. Only when it fails is the text converted
  // again with replacements, and the partial result in out is dropped.
  if (converter.TryFromWide(s, out)) return out;
  replaced = true;
  return converter.FromWide(s);
}

}  // namespace ombrix
