// The platform's code-page layer: one converter per code page between UTF-16
// and the code page's bytes (over iconv), and the default 8-bit code page,
// which is the code set of the locale the calling thread runs in (its own
// locale from uselocale, else the process's from setlocale), read at each
// call and never changed. A plain ASCII code set (the C locale) counts as
// UTF-8 so that no text is lost in a bare process.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "runtime/NXSysUtils.h"

namespace ombrix {

constexpr uint32_t CP_UTF8 = 65001;
constexpr uint32_t CP_UTF16LE = 1200;
constexpr uint32_t CP_UTF16BE = 1201;
constexpr uint32_t CP_ASCII = 20127;

// The iconv name of a code page ("CP1252", "ISO-8859-2", "UTF-8", ...).
AnsiString CodePageToCharsetName(uint32_t codePage);
// The code page of an iconv or locale code-set name; 0 when unknown.
uint32_t CharsetNameToCodePage(std::string_view name);

// The characters of a code page of one- and two-byte sequences, for a set
// whose mapping no iconv code set has: the character of each byte, and of
// each lead byte followed by a trail byte (kNoChar: the sequence is no
// character).
struct TCodePageTable {
  static constexpr char16_t kNoChar = 0xFFFF;
  // A character written otherwise than as the first sequence that reads as
  // it: as Code (a byte below 0x100, else lead * 256 + trail), or not at all
  // (kNoCode).
  static constexpr uint16_t kNoCode = 0xFFFF;
  struct TWrite {
    char16_t Char;
    uint16_t Code;
  };
  std::array<char16_t, 256> Single;
  std::array<bool, 256> Lead{};
  std::array<bool, 256> Trail{};
  std::vector<char16_t> Pairs;  // by lead * 256 + trail; empty for a single-byte page
  std::vector<TWrite> Writes;
  TCodePageTable() { Single.fill(kNoChar); }
  char16_t Pair(uint8_t lead, uint8_t trail) const {
    return Pairs.empty() ? kNoChar : Pairs[static_cast<size_t>(lead) * 256 + trail];
  }
  void SetPair(uint8_t lead, uint8_t trail, char16_t c) {
    if (Pairs.empty()) Pairs.assign(256 * 256, kNoChar);
    Pairs[static_cast<size_t>(lead) * 256 + trail] = c;
  }
};

// Converts between UTF-16 and one code page. Characters the code page cannot
// represent become "?"; byte sequences it cannot decode become U+FFFD.
// Safe to share between threads.
class TCodePageConverter {
public:
  // Raises NotSupportedException when the platform cannot convert the page.
  explicit TCodePageConverter(uint32_t codePage);
  // A converter for a code set named as iconv names it (the locale's).
  TCodePageConverter(uint32_t codePage, const AnsiString& charsetName);
  // A code page given by its table. A character of several sequences is
  // written as the first of them (single bytes before pairs), unless the
  // table's Writes say otherwise.
  TCodePageConverter(uint32_t codePage, const AnsiString& charsetName, TCodePageTable table);
  ~TCodePageConverter();
  TCodePageConverter(const TCodePageConverter&) = delete;
  TCodePageConverter& operator=(const TCodePageConverter&) = delete;

  uint32_t CodePage() const { return FCodePage; }
  const AnsiString& CharsetName() const { return FName; }
  bool IsSingleByte() const { return FSingleByte; }
  bool IsUtf8() const { return FUtf8; }

  AnsiString FromWide(std::u16string_view s) const;
  WideString ToWide(std::string_view bytes) const;
  // The same conversions without replacements: false (out undefined) when
  // a character has no form in the code page, or the bytes are no text of it
  // (failedAt: the offset of the first byte that is none).
  bool TryFromWide(std::u16string_view s, AnsiString& out) const;
  bool TryToWide(std::string_view bytes, WideString& out) const;
  bool TryToWide(std::string_view bytes, WideString& out, size_t& failedAt) const;
  // Whether iconv's table of the code set reads a printable ASCII byte as
  // another character (Shift_JIS's 0x5C as U+00A5, JOHAB's as U+20A9). Such
  // a converter reads and writes those bytes as ASCII all the same: in SQL
  // text they are the backslash and the quotes the server reads.
  bool AsciiMoved() const { return FAsciiMoved; }

private:
  void Open();
  bool Encode(std::u16string_view s, AnsiString& out, bool strict) const;
  bool Decode(std::string_view bytes, WideString& out, bool strict, size_t* failedAt) const;
  bool EncodeByTable(std::u16string_view s, AnsiString& out, bool strict) const;
  bool DecodeByTable(std::string_view bytes, WideString& out, bool strict, size_t* failedAt) const;
  bool EncodeAscii(std::u16string_view s, AnsiString& out, bool strict) const;
  bool DecodeAscii(std::string_view bytes, WideString& out, bool strict, size_t* failedAt) const;
  uint32_t FCodePage;
  AnsiString FName;
  bool FSingleByte = true;
  bool FUtf8 = false;
  bool FAsciiMoved = false;
  mutable std::mutex FLock;   // guards the two iconv descriptors
  void* FToBytes = nullptr;   // iconv_t UTF-16LE -> code page
  void* FToWide = nullptr;    // iconv_t code page -> UTF-16LE
  // A code page given by its table, and each character's sequence (one
  // byte, or lead * 256 + trail with a length of 2), sorted by character.
  struct TSequence {
    char16_t Char;
    uint16_t Code;
    uint8_t Length;
  };
  std::unique_ptr<const TCodePageTable> FTable;
  std::vector<TSequence> FSequenceOf;
};

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// values above U+10FFFF).
bool IsValidUtf8(std::string_view bytes);
// The offset of the first byte that is no part of well-formed UTF-8;
// bytes.size() when they all are.
size_t InvalidUtf8At(std::string_view bytes);

// The tables of locale code sets that a database reads otherwise than iconv
// does (Shift_JIS, GBK, Big5, ...): the table of the code set named as the
// locale names it, null when there is none. Set by the layer that knows the
// server's character sets, before the first conversion.
using TLocaleTableSource = std::unique_ptr<TCodePageTable> (*)(std::string_view codeSet);
void SetLocaleTableSource(TLocaleTableSource source);

// The code set of the calling thread's current locale and its code page
// (CP_UTF8 for an ASCII code set or when iconv cannot convert the set). Read
// at each call; the converter of each code set is made once.
uint32_t DefaultCodePage();
const AnsiString& DefaultCharsetName();
const TCodePageConverter& DefaultConverter();
// The most bytes one character takes in the default code page: 4 in UTF-8
// (any character, also one beyond the Basic Multilingual Plane), 1 in a
// single-byte page, else the locale's own most (2 in Shift_JIS or GBK, 3 in
// EUC-JP, 4 in GB18030).
uint32_t DefaultMaxCharBytes();
// The identifier of the environment's locale for text ("en_US.UTF-8"),
// "C" when none is set.
AnsiString LocaleIdentifier();

// The default 8-bit conversions: 8-bit text in the default code page to
// UTF-16 and back.
WideString DefaultAnsiToWide(std::string_view s);
AnsiString DefaultWideToAnsi(std::u16string_view s);
// The default code page's text as UTF-16 without replacements; false when
// the bytes are no text of it (failedAt: the offset of the first that is
// none).
bool DefaultTryAnsiToWide(std::string_view s, WideString& out);
bool DefaultTryAnsiToWide(std::string_view s, WideString& out, size_t& failedAt);
// The default conversion from UTF-16 telling whether a character the code
// page cannot hold became "?".
AnsiString DefaultWideToAnsi(std::u16string_view s, bool& replaced);

// The private locale object of the environment (LC_ALL from the environment,
// or the C.UTF-8 / C locale when that cannot be loaded); never the global
// locale. The result is a locale_t.
void* EnvironmentLocale();

}  // namespace ombrix
