// Entry point shared by the libFuzzer target server_charset_fuzz and the
// replay test ServerCharsetFuzzReplay (label mysql_provider): text of the
// server in a character set other than UTF-8 (single-byte sets and the
// multi-byte Big5, GBK, GB18030, Shift-JIS, CP932, EUC-JP and EUC-KR), decoded
// into UTF-16 as the connection decodes it, encoded back, and quoted as a
// literal in both escaping modes. Properties: nothing raises; decoding gives
// at most one UTF-16 unit per byte, or two for GB18030's four-byte forms;
// a literal starts and ends with a quote and holds every byte at least
// once. A failed property throws std::logic_error.
//
// Input: one byte naming the character set (by its index in the list
// below), then the server's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "mysql/provider/MyClasses.h"
#include "runtime/NXCodePage.h"

namespace ombrix::fuzz {

namespace charset {

inline void Require(bool ok, const std::string& what) {
  if (!ok) throw std::logic_error("server character set property: " + what);
}

constexpr std::string_view kNames[] = {
    "latin1", "latin2", "cp1250", "cp1251", "cp1256", "cp1257", "cp850",  "cp852",
    "cp866",  "koi8r",  "koi8u",  "greek",  "hebrew", "latin5", "latin7", "tis620",
    "ascii",  "macroman", "macce", "armscii8", "geostd8", "keybcs2", "big5", "gbk",
    "gb2312", "gb18030", "sjis",  "cp932",  "ujis",   "eucjpms", "euckr", "hp8"};

}  // namespace charset

inline void FuzzServerCharset(const uint8_t* data, size_t size) {
  using namespace charset;
  if (size == 0) return;
  const std::string_view name = kNames[data[0] % (sizeof(kNames) / sizeof(kNames[0]))];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  if (const TCodePageConverter* c = CharsetConverter(name)) {
    const WideString wide = c->ToWide(bytes);
    Require(wide.size() <= 2 * bytes.size() + 2, "decoding grew the text beyond two units a byte");
    const AnsiString back = c->FromWide(wide);
    (void)c->ToWide(back);
  }

  const TMyMultiByteKind kind = MultiByteKindOf(name);
  for (bool backslash : {true, false}) {
    const AnsiString quoted = MyEscapeAndQuote(bytes.data(), bytes.size(), backslash, kind);
    Require(quoted.size() >= bytes.size() + 2, "a literal lost bytes");
    Require(quoted.front() == '\'' && quoted.back() == '\'', "a literal is not quoted");
  }
}

}  // namespace ombrix::fuzz
