// The pattern test of filter expressions.
#include "runtime/MemDataFilter.h"

#include <vector>

namespace ombrix {

namespace {

enum class TPatKind : unsigned char { Literal, AnyOne, AnyRun };

struct TPatItem {
  TPatKind Kind;
  char Ch;
};

std::vector<TPatItem> CompilePattern(std::string_view pattern) {
  std::vector<TPatItem> items;
  items.reserve(pattern.size());
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size() &&
        (pattern[i + 1] == '%' || pattern[i + 1] == '*' || pattern[i + 1] == '_' || pattern[i + 1] == '\\')) {
      items.push_back({TPatKind::Literal, pattern[++i]});
    } else if (c == '%' || c == '*') {
      // A run of wildcards is one wildcard.
      if (items.empty() || items.back().Kind != TPatKind::AnyRun) items.push_back({TPatKind::AnyRun, 0});
    } else if (c == '_') {
      items.push_back({TPatKind::AnyOne, 0});
    } else {
      items.push_back({TPatKind::Literal, c});
    }
  }
  return items;
}

}  // namespace

bool MatchLikePattern(std::string_view value, std::string_view pattern) {
  const std::vector<TPatItem> pat = CompilePattern(pattern);
  const size_t n = value.size(), m = pat.size();
  size_t i = 0, p = 0;
  // The last wildcard seen and the value position it was tried at: on a
  // mismatch only that wildcard takes one more character. Earlier wildcards
  // never need to: whatever they would take, the last one can take instead.
  size_t starP = m, starI = 0;
  while (i < n) {
    if (p < m && (pat[p].Kind == TPatKind::AnyOne || (pat[p].Kind == TPatKind::Literal && pat[p].Ch == value[i]))) {
      ++i;
      ++p;
    } else if (p < m && pat[p].Kind == TPatKind::AnyRun) {
      starP = p++;
      starI = i;
    } else if (starP < m) {
      p = starP + 1;
      i = ++starI;
    } else {
      return false;
    }
  }
  while (p < m && pat[p].Kind == TPatKind::AnyRun) ++p;
  return p == m;
}

}  // namespace ombrix
