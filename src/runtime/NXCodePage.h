// The platform's code-page layer: one converter per code page between UTF-16
// and the code page's bytes (over iconv), and the process's default 8-bit
// code page, which is the code set of the environment's locale read through a
// private locale object. A plain ASCII code set (the C locale) counts as UTF-8
// so that no text is lost in a bare process.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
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

// Converts between UTF-16 and one code page. Characters the code page cannot
// represent become "?"; byte sequences it cannot decode become U+FFFD.
// Safe to share between threads.
class TCodePageConverter {
public:
  // Raises NotSupportedException when the platform cannot convert the page.
  explicit TCodePageConverter(uint32_t codePage);
  // A converter for a code set named as iconv names it (the locale's).
  TCodePageConverter(uint32_t codePage, const AnsiString& charsetName);
  // A single-byte code page given by the character of each of its 256
  // bytes (U+FFFF: the byte is no character), for a set whose mapping no
  // iconv code set has.
  TCodePageConverter(uint32_t codePage, const AnsiString& charsetName, const std::array<char16_t, 256>& table);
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
  // a character has no form in the code page, or the bytes are no text of it.
  bool TryFromWide(std::u16string_view s, AnsiString& out) const;
  bool TryToWide(std::string_view bytes, WideString& out) const;

private:
  void Open();
  bool Encode(std::u16string_view s, AnsiString& out, bool strict) const;
  bool Decode(std::string_view bytes, WideString& out, bool strict) const;
  bool EncodeByTable(std::u16string_view s, AnsiString& out, bool strict) const;
  bool DecodeByTable(std::string_view bytes, WideString& out, bool strict) const;
  uint32_t FCodePage;
  AnsiString FName;
  bool FSingleByte = true;
  bool FUtf8 = false;
  mutable std::mutex FLock;   // guards the two iconv descriptors
  void* FToBytes = nullptr;   // iconv_t UTF-16LE -> code page
  void* FToWide = nullptr;    // iconv_t code page -> UTF-16LE
  // A code page given by its table: the character of each byte, and the
  // (character, byte) pairs sorted by character.
  std::unique_ptr<std::array<char16_t, 256>> FTable;
  std::vector<std::pair<char16_t, uint8_t>> FBytesOf;
};

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// values above U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// The code set of the environment's locale and its code page (CP_UTF8 for an
// ASCII code set or when the locale cannot be loaded). Read once.
uint32_t DefaultCodePage();
const AnsiString& DefaultCharsetName();
// The identifier of the environment's locale for text ("en_US.UTF-8"),
// "C" when none is set.
AnsiString LocaleIdentifier();

// The default 8-bit conversions: 8-bit text in the default code page to
// UTF-16 and back.
WideString DefaultAnsiToWide(std::string_view s);
AnsiString DefaultWideToAnsi(std::u16string_view s);
// The default code page's text as UTF-16 without replacements; false when
// the bytes are no text of it.
bool DefaultTryAnsiToWide(std::string_view s, WideString& out);
// The default conversion from UTF-16 telling whether a character the code
// page cannot hold became "?".
AnsiString DefaultWideToAnsi(std::u16string_view s, bool& replaced);

// The private locale object of the environment (LC_ALL from the environment,
// or the C.UTF-8 / C locale when that cannot be loaded); never the global
// locale. The result is a locale_t.
void* EnvironmentLocale();

}  // namespace ombrix
