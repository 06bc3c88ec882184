#include "security/tls/QbLayersChain.h"

#include <vector>

namespace ombrix {

namespace {
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// The labels of a name without its one trailing dot; empty when a label is empty.
std::vector<std::string_view> Labels(std::string_view text) {
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  std::vector<std::string_view> labels;
  if (text.empty()) return labels;
  size_t from = 0;
  for (;;) {
    const size_t dot = text.find('.', from);
    const std::string_view label = text.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from);
    if (label.empty()) return {};
    labels.push_back(label);
    if (dot == std::string_view::npos) return labels;
    from = dot + 1;
  }
}

// An IPv6 literal, or four decimal labels: never matched by a wildcard.
bool IsIPAddress(std::string_view name, const std::vector<std::string_view>& labels) {
  if (name.find(':') != std::string_view::npos) return true;
  if (labels.size() != 4) return false;
  for (std::string_view label : labels)
    for (char c : label)
      if (c < '0' || c > '9') return false;
  return true;
}
}  // namespace

bool TQbTLSCertificateChain::MatchesDomainName(std::string_view name, std::string_view pattern) {
  const std::vector<std::string_view> names = Labels(name);
  const std::vector<std::string_view> patterns = Labels(pattern);
  if (names.empty() || names.size() != patterns.size() || name.find('*') != std::string_view::npos) return false;
  const bool wildcard = patterns[0] == "*";
  if (wildcard && (patterns.size() < 3 || IsIPAddress(name, names))) return false;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i == 0 && wildcard) continue;
    if (patterns[i].find('*') != std::string_view::npos || !EqualNoCase(names[i], patterns[i])) return false;
  }
  return true;
}

}  // namespace ombrix
