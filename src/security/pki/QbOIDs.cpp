// The object-identifier name table and its two look-ups. The table is
// generated (scripts/pki/gen_oid_table.py) and kept out of every header.
#include "security/pki/QbOIDs.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace ombrix {

namespace {

constexpr TOID_DESC kOidDescs[] = {
#include "security/pki/QbOIDsTable.inc"
};
constexpr int32_t kOidDescCount = static_cast<int32_t>(sizeof kOidDescs / sizeof kOidDescs[0]);

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// a < b comparing ASCII letters without case, other bytes as unsigned.
bool LessNoCase(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(LowerAscii(a[i]));
    const auto y = static_cast<unsigned char>(LowerAscii(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

// The row indexes sorted by name without case, the rows of one name in
// table order: the first of equal names is the one a name maps back to.
struct TNameIndex {
  std::vector<int32_t> Rows;
};

std::atomic<TNameIndex*> GNameIndex{nullptr};

// The index, built by the first caller; null only when there is no memory
// for it (the look-up then walks the table).
const TNameIndex* NameIndex() {
  if (const TNameIndex* index = GNameIndex.load(std::memory_order_acquire)) return index;
  try {
    auto index = std::make_unique<TNameIndex>();
    index->Rows.resize(static_cast<size_t>(kOidDescCount));
    for (int32_t i = 0; i < kOidDescCount; ++i) index->Rows[static_cast<size_t>(i)] = i;
    std::stable_sort(index->Rows.begin(), index->Rows.end(),
                     [](int32_t a, int32_t b) { return LessNoCase(kOidDescs[a].Name, kOidDescs[b].Name); });
    TNameIndex* other = nullptr;
    if (GNameIndex.compare_exchange_strong(other, index.get(), std::memory_order_acq_rel)) return index.release();
    return other;  // another thread's, the same rows
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

const TOID_DESC* OID_DESCS() { return kOidDescs; }
int32_t OIDDescCount() { return kOidDescCount; }

AnsiString OidToFriendlyName(std::string_view oid) {
  const TOID_DESC* end = kOidDescs + kOidDescCount;
  const TOID_DESC* it = std::lower_bound(kOidDescs, end, oid, [](const TOID_DESC& row, std::string_view key) {
    return std::string_view(row.OID) < key;
  });
  if (it != end && std::string_view(it->OID) == oid) return it->Name;
  return AnsiString();
}

AnsiString FriendlyNameToOid(std::string_view name) {
  if (const TNameIndex* index = NameIndex()) {
    auto it = std::lower_bound(index->Rows.begin(), index->Rows.end(), name, [](int32_t row, std::string_view key) {
      return LessNoCase(kOidDescs[row].Name, key);
    });
    if (it != index->Rows.end() && SameNoCase(kOidDescs[*it].Name, name)) return kOidDescs[*it].OID;
    return AnsiString();
  }
  for (const TOID_DESC& row : kOidDescs)
    if (SameNoCase(row.Name, name)) return row.OID;
  return AnsiString();
}

// The index is built by the first name look-up, not when the driver loads:
// most processes never look a name up, and sorting the table costs about
// four million instructions.
void InitQbOIDs() {}

void FiniQbOIDs() { delete GNameIndex.exchange(nullptr); }

}  // namespace ombrix
