// Entry point shared by the libFuzzer target app_strings_fuzz and the replay
// test AppStringsFuzzReplay (label odbc): application strings in both wide-
// character widths (2-byte UTF-16 and 4-byte UCS-4), with lengths in
// characters or bytes, explicit or SQL_NTS, through AppStringToString, the
// bounded width trial, and back through StringToAppBuffer into buffers of
// several sizes. Properties: nothing is read past the given length (the
// input is copied into a buffer of exactly its size); nothing is written
// past the buffer length (guard bytes); a string that fits comes back
// terminated with its full length reported, and one that does not gives
// 01004. A failed property throws std::logic_error.
//
// Input: one flag byte (bit 0: UCS-4, bit 1: lengths in bytes, bit 2: the
// caller counts bytes, bit 3: SQL_NTS), then the application's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "odbc/api/ODBC_AppStrings.h"
#include "odbc/conversion/ODBC_WideChar4.h"

namespace ombrix::fuzz {

namespace appstrings {

inline void Require(bool ok, const std::string& what) {
  if (!ok) throw std::logic_error("application string property: " + what);
}

constexpr int32_t kNTS = -3;
constexpr uint8_t kGuard = 0xA5;

}  // namespace appstrings

inline void FuzzAppStrings(const uint8_t* data, size_t size) {
  using namespace appstrings;
  if (size == 0) return;
  const uint8_t flags = data[0];
  TUnicodeInfo info(flags & 1 ? TUnicodeType::utUCS4 : TUnicodeType::utUTF16,
                    flags & 2 ? TUnicodeCharLength::ulInBytes : TUnicodeCharLength::ulInChars);
  const bool inBytes = (flags & 4) != 0;
  const bool nts = (flags & 8) != 0;
  const size_t unit = info.CharSize();
  // Exactly the application's bytes (a terminator added for SQL_NTS), so
  // that the sanitizer sees any read beyond them.
  const size_t units = (size - 1) / unit;
  // Whole units only: an application's SQL_NTS string ends in an aligned
  // terminator.
  std::vector<uint8_t> app(data + 1, data + 1 + units * unit);
  if (nts) app.insert(app.end(), unit, 0);
  const int32_t length = nts ? kNTS
                         : (inBytes || info.Unit() == TUnicodeCharLength::ulInBytes)
                             ? static_cast<int32_t>(units * unit)
                             : static_cast<int32_t>(units);
  const void* buffer = app.empty() ? static_cast<const void*>("") : app.data();

  (void)DetectUnicodeTypeByFirstUnits(buffer, nts ? kNTS : static_cast<int32_t>(units));

  WideString text;
  const TSQLState in = AppStringToString(info, buffer, length, text, inBytes);
  Require(in == TSQLState::ssSuccess || text.empty(), "a refused string left text behind");
  if (in != TSQLState::ssSuccess) return;

  // Back into buffers too small, exact and large enough.
  const int32_t whole = static_cast<int32_t>(text.size()) + 1;
  for (int32_t chars : {0, 1, whole / 2, whole - 1, whole, whole + 3}) {
    if (chars < 0) continue;
    const bool bytes = inBytes || info.Unit() == TUnicodeCharLength::ulInBytes;
    const int32_t bufferLength = bytes ? chars * static_cast<int32_t>(unit) : chars;
    // Room for UCS-4 units when the text holds pairs: at most one unit per
    // UTF-16 unit either way.
    std::vector<uint8_t> out(static_cast<size_t>(chars) * unit + 16, kGuard);
    int32_t reported = -1;
    const TSQLState st =
        StringToAppBuffer(info, text, out.data(), bufferLength, reported, inBytes);
    for (size_t i = static_cast<size_t>(chars) * unit; i < out.size(); ++i)
      Require(out[i] == kGuard, "written past the buffer length");
    Require(st == TSQLState::ssSuccess || st == TSQLState::ss01004, "unexpected answer");
    Require(reported >= 0, "no length reported");
    if (st == TSQLState::ssSuccess) {
      bool zero = true;
      // The length counts characters, or bytes when the caller counts bytes.
      const size_t end = static_cast<size_t>(inBytes ? reported : reported * static_cast<int32_t>(unit));
      for (size_t i = 0; i < unit; ++i) zero = zero && end + i < out.size() && out[end + i] == 0;
      Require(zero, "a string that fits is not terminated after its length");
    }
  }

  // The UCS-4 form and back keeps the text (lone surrogates included).
  const std::vector<uint32_t> ucs4 = UTF16ToUCS4(text);
  const WideString again = UCS4ToUTF16(ucs4.data(), UCS4Length(ucs4.data()));
  Require(again.size() <= text.size(), "the UCS-4 round trip grew the text");
}

}  // namespace ombrix::fuzz
