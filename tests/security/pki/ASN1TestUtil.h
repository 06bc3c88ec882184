// Small helpers of the ASN.1 tests.
#pragma once

#include <cctype>
#include <functional>
#include <string>

#include "runtime/NXSysUtils.h"
#include "security/crypto/QbErrors.h"

namespace ombrix::test {

inline TBytes Hex(const std::string& s) {
  TBytes out;
  std::string clean;
  for (char c : s)
    if (std::isxdigit(static_cast<unsigned char>(c))) clean.push_back(c);
  for (size_t i = 0; i + 1 < clean.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(clean.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string ToHex(const TBytes& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t x : b) {
    s.push_back(d[x >> 4]);
    s.push_back(d[x & 15]);
  }
  return s;
}

// The code of the EQbError the call raises; seSuccess when it raises none.
inline TQbErrorCode CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EQbError& e) {
    return e.ErrorCode();
  }
  return TQbErrorCode::seSuccess;
}

}  // namespace ombrix::test
