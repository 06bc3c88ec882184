// Helpers shared by the tests of the ODBC call interface.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "odbc/api/ODBC_Common.h"

namespace ombrix::test {

const TODBCEnvironmentClass& TestEnvironmentClass();
// The folder of the private odbc.ini and odbcinst.ini the tests run with.
const std::string& PrivateIniDir();

// An application buffer in one width: UTF-16 (2) or UCS-4 (4) units.
inline std::vector<uint8_t> AppChars(std::u32string_view text, unsigned unit, bool terminate = true) {
  std::vector<uint8_t> out;
  auto put = [&](uint32_t v) {
    size_t at = out.size();
    out.resize(at + unit);
    if (unit == 4) {
      std::memcpy(out.data() + at, &v, 4);
    } else {
      auto u = static_cast<char16_t>(v);
      std::memcpy(out.data() + at, &u, 2);
    }
  };
  for (char32_t c : text) {
    if (unit == 2 && c >= 0x10000) {
      uint32_t v = c - 0x10000;
      put(0xD800 | (v >> 10));
      put(0xDC00 | (v & 0x3FF));
    } else {
      put(c);
    }
  }
  if (terminate) put(0);
  return out;
}

// Reads `count` units of a width back as code units (no pairing).
inline std::vector<uint32_t> Units(const void* buffer, size_t count, unsigned unit) {
  std::vector<uint32_t> out;
  auto p = static_cast<const uint8_t*>(buffer);
  for (size_t i = 0; i < count; ++i) {
    uint32_t v = 0;
    if (unit == 4) {
      std::memcpy(&v, p + 4 * i, 4);
    } else {
      char16_t u;
      std::memcpy(&u, p + 2 * i, 2);
      v = u;
    }
    out.push_back(v);
  }
  return out;
}

// A UTF-16 or UCS-4 application buffer read as UTF-8 text up to its terminator.
inline std::string AppText(const void* buffer, unsigned unit) {
  std::u16string s;
  auto p = static_cast<const uint8_t*>(buffer);
  for (size_t i = 0;; ++i) {
    uint32_t v = Units(p + i * unit, 1, unit)[0];
    if (v == 0) break;
    if (v >= 0x10000) {
      v -= 0x10000;
      s.push_back(static_cast<char16_t>(0xD800 | (v >> 10)));
      s.push_back(static_cast<char16_t>(0xDC00 | (v & 0x3FF)));
    } else {
      s.push_back(static_cast<char16_t>(v));
    }
  }
  return WideToUtf8(s);
}

}  // namespace ombrix::test
