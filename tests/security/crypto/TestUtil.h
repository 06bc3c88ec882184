// Small helpers shared by the crypto tests.
#pragma once

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/SourceDir.h"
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

inline TBytes Str(const std::string& s) { return TBytes(s.begin(), s.end()); }

// The data files' pattern message.
inline TBytes Pattern(size_t n) {
  TBytes m(n);
  for (size_t i = 0; i < n; ++i) m[i] = static_cast<uint8_t>((i * 31 + 7) & 255);
  return m;
}

// Lines of a data file split at blanks; '#' lines and empty lines skipped.
inline std::vector<std::vector<std::string>> ReadTable(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ss(line);
    std::vector<std::string> row;
    std::string w;
    while (ss >> w) row.push_back(w);
    rows.push_back(row);
  }
  return rows;
}

// The code of the EQbError that f raises; seSuccess when it raises nothing.
inline TQbErrorCode CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EQbError& e) {
    return e.ErrorCode();
  }
  return TQbErrorCode::seSuccess;
}

inline std::string DataDir() { return SourceDir() + "/tests/security/crypto/data/"; }

}  // namespace ombrix::test
