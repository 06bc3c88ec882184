/*
 * Implements two ordered lists of keyed items, one with integer values and one with strings, plus
 * the error helpers they raise through. Lookups share FindKey, which scans until Sort has been
 * called and does a binary search from then on. On a sorted list the index from a failed search is
 * the insertion point that Add passes to Insert. Insert and Delete finish in a change hook: the
 * integer list calls ListChanged each time, while the string list stays quiet until its outermost
 * EndUpdate.
 */
#include "runtime/NXTypes.h"

#include <algorithm>

namespace ombrix {

// The unsigned cast prints a negative code as its 32-bit pattern, padded to eight digits: code 5
// ends the message with 0x00000005.
ESafeArrayError::ESafeArrayError(int32_t code, const AnsiString& msg)
    : Exception(msg.empty() ? Format("Unexpected variant or safe array error: %s%.8x",
                                     {"0x", static_cast<uint32_t>(code)})
                            : msg),
      FErrorCode(code) {}

void ListIndexError(int32_t index) { throw EListError(Format("List index out of bounds (%d)", {index})); }

// Sorting and searching both depend on this order, so they must keep using the same function.
// Folding to upper case puts "_" (95) after the letters: "a_" sorts after "ab", because "B" is 66.
int32_t CompareKeys(const AnsiString& a, const AnsiString& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    uint8_t x = static_cast<uint8_t>(a[i]);
    uint8_t y = static_cast<uint8_t>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<uint8_t>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<uint8_t>(y - 32);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

namespace {

[[noreturn]] void DuplicateKey(const AnsiString& key) {
  throw Exception(Format("String \"%s\" is already in the list", {key}));
}

// Binary search of a sorted list or linear scan of an unsorted one.
template <class Items>
bool FindKey(const Items& items, bool sorted, const AnsiString& key, int32_t& index) {
  index = -1;
  if (sorted) {
    bool found = false;
    int32_t lo = 0;
    int32_t hi = static_cast<int32_t>(items.size()) - 1;
    while (lo <= hi) {
      const int32_t mid = (lo + hi) / 2;
      const int32_t c = CompareKeys(items[static_cast<size_t>(mid)]->Key, key);
      if (c < 0) {
        lo = mid + 1;
      } else {
        hi = mid - 1;
        if (c == 0) {
          found = true;
          // Setting lo to mid with hi already at mid - 1 ends the loop on this match. Among equal
          // keys this need not be the first one.
          lo = mid;
        }
      }
    }
    index = lo;
    return found;
  }
  for (size_t i = 0; i < items.size(); ++i) {
    if (CompareKeys(items[i]->Key, key) == 0) {
      index = static_cast<int32_t>(i);
      return true;
    }
  }
  return false;
}

template <class Items>
void SortItems(Items& items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const auto& a, const auto& b) { return CompareKeys(a->Key, b->Key) < 0; });
}

}  // namespace

// ---- TIntValueStringList ----

TIntValueItem& TIntValueStringList::Item(int32_t i) {
  if (i < 0 || i >= GetCount()) ListIndexError(i);
  return *FItems[static_cast<size_t>(i)];
}

const TIntValueItem& TIntValueStringList::Item(int32_t i) const {
  if (i < 0 || i >= GetCount()) ListIndexError(i);
  return *FItems[static_cast<size_t>(i)];
}

bool TIntValueStringList::Find(const AnsiString& key, int32_t& index) const {
  return FindKey(FItems, FSorted, key, index);
}

int32_t TIntValueStringList::IndexOf(const AnsiString& key) const {
  int32_t i;
  // A failed Find may leave an insertion point in i, so its result decides, not the index.
  return Find(key, i) ? i : -1;
}

bool TIntValueStringList::TryGetValue(const AnsiString& key, int32_t& value) const {
  int32_t i;
  if (Find(key, i)) {
    value = FItems[static_cast<size_t>(i)]->Value;
    return true;
  }
  value = 0;
  return false;
}

int32_t TIntValueStringList::Add(const AnsiString& key, int32_t value) {
  int32_t index = GetCount();
  // An unsorted list skips the search and appends at the count; a sorted one has index overwritten
  // with the insertion point.
  if (FSorted && Find(key, index)) DuplicateKey(key);
  Insert(index, key, value);
  return index;
}

// Neither order nor duplicates are checked here. On a sorted list the index must come from Find,
// or later binary searches can miss keys.
void TIntValueStringList::Insert(int32_t index, const AnsiString& key, int32_t value) {
  if (index < 0 || index > GetCount()) ListIndexError(index);
  auto item = std::make_unique<TIntValueItem>();
  item->Key = key;
  item->Value = value;
  FItems.insert(FItems.begin() + index, std::move(item));
  ListChanged();
}

void TIntValueStringList::Delete(int32_t index) {
  // Called only for its range check, which raises before erase sees a bad index.
  Item(index);
  FItems.erase(FItems.begin() + index);
  ListChanged();
}

void TIntValueStringList::Clear() {
  FItems.clear();
  ListChanged();
}

// Duplicates already present survive the sort; only later calls to Add refuse them.
void TIntValueStringList::Sort() {
  SortItems(FItems);
  FSorted = true;
  ListChanged();
}

void TIntValueStringList::Assign(const TIntValueStringList& source) {
  // Without this test Clear would empty the source before it is read.
  if (&source == this) return;
  Clear();
  // This list keeps its own sorted state, so a sorted target reorders the items and raises on a
  // duplicate key, keeping those added so far.
  for (const auto& item : source.FItems) Add(item->Key, item->Value);
}

// ---- TStrValueStringList ----

TStrValueStringList::~TStrValueStringList() {
  FUpdateCount = 1;
  FItems.clear();
}

TStrValueItem& TStrValueStringList::Item(int32_t i) {
  if (i < 0 || i >= GetCount()) ListIndexError(i);
  return *FItems[static_cast<size_t>(i)];
}

const TStrValueItem& TStrValueStringList::Item(int32_t i) const {
  if (i < 0 || i >= GetCount()) ListIndexError(i);
  return *FItems[static_cast<size_t>(i)];
}

void TStrValueStringList::SetValue(int32_t i, const AnsiString& value) {
  Item(i).Value = value;
  Changed();
}

AnsiString TStrValueStringList::GetName(const AnsiString& key) const {
  int32_t i;
  return Find(key, i) ? FItems[static_cast<size_t>(i)]->Value : AnsiString();
}

void TStrValueStringList::SetName(const AnsiString& key, const AnsiString& value) {
  int32_t i;
  if (Find(key, i)) {
    FItems[static_cast<size_t>(i)]->Value = value;
    Changed();
    return;
  }
  // Find yields a usable position only for a sorted list; otherwise the new pair goes to the end.
  Insert(FSorted ? i : GetCount(), key, value);
}

bool TStrValueStringList::Find(const AnsiString& key, int32_t& index) const {
  return FindKey(FItems, FSorted, key, index);
}

int32_t TStrValueStringList::IndexOf(const AnsiString& key) const {
  int32_t i;
  return Find(key, i) ? i : -1;
}

bool TStrValueStringList::TryGetValue(const AnsiString& key, AnsiString& value) const {
  int32_t i;
  if (Find(key, i)) {
    value = FItems[static_cast<size_t>(i)]->Value;
    return true;
  }
  value.clear();
  return false;
}

int32_t TStrValueStringList::Add(const AnsiString& key, const AnsiString& value) {
  int32_t index = GetCount();
  if (FSorted && Find(key, index)) DuplicateKey(key);
  Insert(index, key, value);
  return index;
}

void TStrValueStringList::Insert(int32_t index, const AnsiString& key, const AnsiString& value) {
  // Add and SetName also insert through here, so a subclass can refuse their new pairs. It runs
  // before any change, so a refusal leaves the list as it was.
  CheckNewValue(key, value);
  if (index < 0 || index > GetCount()) ListIndexError(index);
  auto item = std::make_unique<TStrValueItem>();
  item->Key = key;
  item->Value = value;
  FItems.insert(FItems.begin() + index, std::move(item));
  Changed();
}

void TStrValueStringList::Delete(int32_t index) {
  Item(index);
  FItems.erase(FItems.begin() + index);
  Changed();
}

void TStrValueStringList::Remove(const AnsiString& key) {
  int32_t i;
  if (Find(key, i)) Delete(i);
}

void TStrValueStringList::Clear() {
  FItems.clear();
  Changed();
}

void TStrValueStringList::Sort() {
  SortItems(FItems);
  FSorted = true;
}

// Holding the update count gives one notification for the whole batch. If Add raises, the pairs
// already added stay, and EndUpdate still runs so that the count is restored before the error
// continues.
void TStrValueStringList::AddStrings(const TStrValueStringList& source) {
  BeginUpdate();
  try {
    // A copy, so that adding a list to itself reads a stable source.
    std::vector<std::pair<AnsiString, AnsiString>> pairs;
    for (const auto& item : source.FItems) pairs.emplace_back(item->Key, item->Value);
    for (const auto& p : pairs) Add(p.first, p.second);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrValueStringList::AddStrings(const TStringList& source) {
  BeginUpdate();
  try {
    for (int32_t i = 0; i < source.Count(); ++i) {
      const AnsiString& line = source.Strings(i);
      const size_t eq = line.find('=');
      // Only the first "=" splits the line: "a=b=c" gives the value "b=c", and a line without "="
      // gives an empty value.
      Add(source.Names(i), eq == AnsiString::npos ? AnsiString() : line.substr(eq + 1));
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrValueStringList::AssignTo(TPersistent& dest) const {
  auto* list = dynamic_cast<TStrValueStringList*>(&dest);
  if (!list) {
    TPersistent::AssignTo(dest);
    return;
  }
  if (list == this) return;
  // The update count of the target is raised, not that of this list, so clearing and refilling
  // reach its listener as one change.
  list->BeginUpdate();
  try {
    list->Clear();
    for (const auto& item : FItems) list->Add(item->Key, item->Value);
  } catch (...) {
    list->EndUpdate();
    throw;
  }
  list->EndUpdate();
}

// Nested pairs notify once: after two BeginUpdate calls the first EndUpdate leaves 1 and is
// silent, the second reaches 0 and runs Update, even if nothing was changed.
void TStrValueStringList::EndUpdate() {
  if (FUpdateCount > 0) --FUpdateCount;
  Changed();
}

void TStrValueStringList::Changed() {
  if (FUpdateCount == 0) Update();
}

void TStrValueStringList::Update() {
  if (OnChange) OnChange(this);
}

}  // namespace ombrix
