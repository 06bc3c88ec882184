// The answers of a scripted web server in a fuzz input: a sequence of
// entries, each a 16-bit big-endian length and that many bytes (at most
// Limit entries; a length past the end takes what is left).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ombrix::fuzz {

inline std::vector<std::string> ScriptAnswers(const uint8_t* data, size_t size, size_t limit) {
  std::vector<std::string> answers;
  size_t at = 0;
  while (at + 2 <= size && answers.size() < limit) {
    const size_t n = std::min<size_t>((size_t(data[at]) << 8) | data[at + 1], size - at - 2);
    answers.emplace_back(reinterpret_cast<const char*>(data + at + 2), n);
    at += 2 + n;
  }
  return answers;
}

}  // namespace ombrix::fuzz
