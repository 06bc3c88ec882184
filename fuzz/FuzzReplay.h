// Helpers of the replay unit tests: the committed seed corpus of a fuzz
// target read from fuzz/corpus/<name>, and seeded mutations of it, so that
// the g++ build runs every fuzz entry point over a fixed, bounded set of
// inputs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "../tests/common/SourceDir.h"

namespace ombrix::fuzz {

using Bytes = std::vector<uint8_t>;

// The files of fuzz/corpus/<name> with their file names, sorted by name.
inline std::vector<std::pair<std::string, Bytes>> LoadCorpusFiles(const std::string& name) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(test::SourceDir()) / "fuzz" / "corpus" / name;
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::vector<std::pair<std::string, Bytes>> out;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    out.emplace_back(f.filename().string(),
                     Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  }
  return out;
}

// The files of fuzz/corpus/<name>, sorted by file name.
inline std::vector<Bytes> LoadCorpus(const std::string& name) {
  std::vector<Bytes> out;
  for (auto& file : LoadCorpusFiles(name)) out.push_back(std::move(file.second));
  return out;
}

// One mutation: truncation, bit flip, byte change, an interesting byte,
// insertion, or a copied run of the input itself.
inline void Mutate(Bytes& d, std::mt19937& rng) {
  int kind = int(rng() % 6);
  if (d.empty()) kind = 4;
  switch (kind) {
    case 0:
      d.resize(rng() % d.size());
      break;
    case 1:
      d[rng() % d.size()] ^= uint8_t(1u << (rng() % 8));
      break;
    case 2:
      d[rng() % d.size()] = uint8_t(rng());
      break;
    case 3: {
      static const uint8_t interesting[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, '"', '\'', ';', '=',
                                            ' ', '-', '+', '.', ':', '/', '*', '\n', '9'};
      d[rng() % d.size()] = interesting[rng() % sizeof(interesting)];
      break;
    }
    case 4: {
      size_t at = d.empty() ? 0 : rng() % (d.size() + 1);
      d.insert(d.begin() + long(at), uint8_t(rng()));
      break;
    }
    default: {
      size_t from = rng() % d.size();
      size_t len = std::min<size_t>(1 + rng() % 16, d.size() - from);
      Bytes run(d.begin() + long(from), d.begin() + long(from + len));
      size_t at = rng() % (d.size() + 1);
      d.insert(d.begin() + long(at), run.begin(), run.end());
      break;
    }
  }
}

// An input as C-escaped text (at most 300 bytes of it), for failure messages.
inline std::string Show(const Bytes& d) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < d.size() && i < 300; ++i) {
    const uint8_t c = d[i];
    if (c >= 32 && c < 127 && c != '\\' && c != '"') {
      out += char(c);
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  if (d.size() > 300) out += "...";
  return out;
}

// Calls fn on every seed unchanged, then on `rounds` rounds of one to four
// mutations of each seed. Answers the number of calls.
template <class Fn>
int ReplayCorpus(const std::vector<Bytes>& corpus, int rounds, uint32_t seed, Fn&& fn) {
  std::mt19937 rng(seed);
  int runs = 0;
  for (int round = 0; round <= rounds; ++round) {
    for (const Bytes& s : corpus) {
      Bytes d = s;
      if (round > 0) {
        int n = 1 + int(rng() % 4);
        for (int i = 0; i < n; ++i) Mutate(d, rng);
      }
      fn(d);
      ++runs;
    }
  }
  return runs;
}

// ReplayCorpus over an entry point that takes its clean refusals itself, so
// that any exception escaping it is a finding. Answers one line per finding
// (what was thrown, on which input); runs gets the number of calls.
template <class Entry>
std::vector<std::string> ReplayFindings(const std::vector<Bytes>& corpus, int rounds, uint32_t seed, Entry&& entry,
                                        int& runs) {
  std::vector<std::string> findings;
  runs = ReplayCorpus(corpus, rounds, seed, [&](const Bytes& d) {
    try {
      entry(d.data(), d.size());
    } catch (const std::logic_error& e) {
      findings.push_back(std::string(e.what()) + " on " + Show(d));
    } catch (const std::exception& e) {
      findings.push_back("not a refusal: " + std::string(e.what()) + " on " + Show(d));
    }
  });
  return findings;
}

}  // namespace ombrix::fuzz
