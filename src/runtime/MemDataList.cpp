// The in-memory record list: items linked in fetch order, the current
// position, record numbers among the visible records, bookmarks, the cached
// filter answer of each item, the record operations and the list of changes
// of cached-updates mode.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>

#include "runtime/MemDataExpr.h"
#include "runtime/MemDataStore.h"

namespace ombrix {

namespace {

// Every owner store takes a new number each time its data is initialised;
// stores on several threads draw from it at once.
std::atomic<int32_t> GRefreshIteration{0};

// fetch_add returns the value before the addition, so the first call gives 1 and each later call a
// number one higher. Relaxed order is enough because just the number itself has to be distinct; no
// other data is published through it.
int32_t NextRefreshIteration() { return GRefreshIteration.fetch_add(1, std::memory_order_relaxed) + 1; }

// The records and string-heap blocks a store frees at once from which on
// the process gives freed memory back to the system.
constexpr size_t ReturnMemoryAfterBytes = size_t{32} << 20;

}  // namespace

// The block manager and the record-number cache are made before InitData, which skips whichever of
// them is null.
TMemData::TMemData() {
  FBlockMan = std::make_shared<TBlockManager>();
  FRecordNoCache = std::make_shared<TRecordNoCache>();
  InitData();
}

TMemData::~TMemData() { DestroyData(); }

// ---- lifecycle ----

void TMemData::CreateDataObjects() {
  TData::CreateDataObjects();
  FBlockMan = std::make_shared<TBlockManager>();
  // The manager spaces its slots by this size, so it has to be set before the first item is
  // allocated.
  FBlockMan->RecordSize = RecordSize;
  FRecordNoCache = std::make_shared<TRecordNoCache>();
  FRowIndex = TRowIndex{};
  // Items of data handed over or bound before are no longer this store's.
  FirstItem = LastItem = CurrentItem = nullptr;
  FCache = FLastCache = nullptr;
}

void TMemData::FreeDataObjects() {
  // A store with a parent works on the parent's block manager and record-number cache, whose
  // pointers BindData copied, so just an owner lets go of them here.
  if (!FParent) {
    FBlockMan.reset();
    FRecordNoCache.reset();
  }
  FRowIndex = TRowIndex{};
  TData::FreeDataObjects();
}

void TMemData::InitData() {
  TData::InitData();
  if (!FParent && FirstItem && FBlockMan) {
    // Records still held (filled before opening): free them rather than lose them.
    ReleaseAllComplexValues();
    // Order matters: complex values and the change entries' restore items are reached through
    // slots in the blocks, so both are released before the blocks go.
    FreeCache();
    FBlockMan->FreeAllBlocks();
  }
  FirstItem = LastItem = CurrentItem = nullptr;
  FCache = FLastCache = nullptr;
  FetchedCount = 0;
  SavedOrderValid = false;
  FRowIndex = TRowIndex{};
  if (!FParent) {
    if (FBlockMan) FBlockMan->FirstFree = nullptr;
    // A new number makes bookmarks taken earlier fail the generation test in BookmarkItemValid, so
    // an old item pointer is not followed into the new data.
    RefreshIteration = NextRefreshIteration();
    if (FRecordNoCache) FRecordNoCache->clear();
  }
}

// Rollback copies hold references of their own, taken in UpdateRecord, and are released along with
// the live records. Restore items of change entries are not reached from here; FreeCachedItem
// handles those.
void TMemData::ReleaseAllComplexValues() {
  for (PItemHeader item = FirstItem; item; item = ItemNext(item)) {
    FreeComplexFields(ItemRecord(item), true);
    if (PItemHeader rb = ItemRollback(item)) FreeComplexFields(ItemRecord(rb), true);
  }
}

void TMemData::FreeCache() {
  TCacheItem* e = FCache;
  // The list is detached before the walk, and each Next is read before its entry is deleted.
  FCache = FLastCache = nullptr;
  while (e) {
    TCacheItem* next = e->Next;
    FreeCachedItem(e);
    e = next;
  }
}

// Avoids visiting each record where it can. Values of the three string-heap types vanish when the
// heap is cleared, so a table of integers and dtExtAStr fields skips the walk, unless the heap
// made large allocations. One field of another complex type, such as a blob, is enough to require
// it.
void TMemData::FreeData() {
  if (!FParent && FBlockMan) {
    bool release = false;
    bool heapField = false;
    for (int32_t i = 0; i < FFields->Count(); ++i) {
      const TFieldDesc* f = FFields->Items(i);
      if (!f || !f->IsComplex()) continue;
      const uint16_t dt = f->DataType();
      if (dt == dtExtAStr || dt == dtExtWStr || dt == dtExtVarBytes)
        heapField = true;
      else
        release = true;
    }
    if (heapField && FStringHeap->LargeAllocated()) release = true;
    if (release) ReleaseAllComplexValues();
    FreeCache();
    // The size has to be read before Clear; together with the bytes of the record blocks it
    // decides whether memory is handed back to the system.
    size_t held = FStringHeap->BlockBytes();
    FStringHeap->Clear();
    held += FBlockMan->FreeAllBlocks();
    // With the list empty, the InitData call below does not try to release the same records a
    // second time.
    FirstItem = LastItem = CurrentItem = nullptr;
    // A large result's memory goes back to the system, not only to the
    // allocator (which keeps freed pages between live allocations).
    if (held >= ReturnMemoryAfterBytes) ReturnFreedMemory();
  }
  InitData();
}

void TMemData::InitFields() {
  // The items hold records of the block manager's size: the layout cannot
  // change under records still held.
  if (FBlockMan->FirstBlock && !FParent) {
    const int32_t held = FBlockMan->RecordSize;
    TData::InitFields();
    // The new size is known only after the base class has laid out the fields, so the comparison
    // with the held size comes after that call.
    if (RecordSize != held) throw EMemDataError("The record layout cannot change while records are held");
    UpdateIndexFields();
    return;
  }
  TData::InitFields();
  FBlockMan->RecordSize = RecordSize;
  UpdateIndexFields();
}

void TMemData::UpdateRecordSize() {
  InitRecordSize();
  // Once a block exists its slots are spaced by the old size, and IsLiveItem computes slot
  // boundaries from it, so the manager's size then stays as it is.
  if (!FBlockMan->FirstBlock) FBlockMan->RecordSize = RecordSize;
}

// Makes this store a second view of the source's records: the block manager and record-number
// cache are shared, while the list ends are copied and have to be refreshed by
// InternalUpdateClonedData. The position and the row index are this store's own and start empty.
void TMemData::BindData(TData* source) {
  TData::BindData(source);
  if (!source) return;
  if (auto* src = dynamic_cast<TMemData*>(source)) {
    FBlockMan = src->FBlockMan;
    FirstItem = src->FirstItem;
    LastItem = src->LastItem;
    FCache = src->FCache;
    FLastCache = src->FLastCache;
    FRecordNoCache = src->FRecordNoCache;
    FRowIndex = TRowIndex{};
    SavedOrderValid = src->SavedOrderValid;
  }
  CurrentItem = nullptr;
  FActive = true;
}

void TMemData::UnBindData() {
  FActive = false;
  TData::UnBindData();
}

void TMemData::InternalUpdateClonedData() {
  if (auto* parent = dynamic_cast<TMemData*>(FParent)) {
    // The parent's list ends and change list move whenever it links or unlinks items, so the clone
    // copies them again before it uses them.
    SavedOrderValid = parent->SavedOrderValid;
    FirstItem = parent->FirstItem;
    LastItem = parent->LastItem;
    FCache = parent->FCache;
    FLastCache = parent->FLastCache;
    // The parent may have freed the item this clone stands on.
    if (CurrentItem && !IsLiveItem(CurrentItem)) CurrentItem = nullptr;
  }
  TData::InternalUpdateClonedData();
}

void TMemData::Reopen() {
  TData::Reopen();
  if (FRecordNoCache) FRecordNoCache->clear();
  if (!GetFilterText().empty()) FilterUpdated();
  if (!FIndexFields.empty()) SortItems();
}

// ---- items ----

void TMemData::InitItem(PItemHeader item) {
  // Sets the header fields that describe the record's state, since a slot may have served an
  // earlier record. The Prev and Next links are left to the caller.
  SetItemRollback(item, nullptr);
  SetItemStatus(item, TItemStatus::isUnmodified);
  SetItemUpdateResult(item, TUpdateRecAction::urNone);
  SetItemFilterResult(item, TItemFilterState::fsNotChecked);
  SetItemOrder(item, 0);
  SetItemSavedOrder(item, 0);
}

PItemHeader TMemData::AppendItem() {
  PItemHeader item = nullptr;
  FBlockMan->AllocItem(item);
  InitItem(item);
  SetItemPrev(item, LastItem);
  SetItemNext(item, nullptr);
  // A provisional number: after a last item of order 7 the new one gets 8. A hidden last item can
  // have order 0, so the final number comes from ReorderItems or InitFetchedItems.
  SetItemOrder(item, LastItem ? ItemOrder(LastItem) + 1 : 1);
  if (LastItem)
    SetItemNext(LastItem, item);
  else
    FirstItem = item;
  LastItem = item;
  FRecordNoCache->clear();
  return item;
}

// Links a new item before the current one, at the end when the store stands at Eof, and before the
// first item at Bof or without a current item. The order stays 0 and RecordCount is untouched; the
// caller puts both right afterwards, as AddRecord does.
PItemHeader TMemData::InsertItem() {
  if (GetEOF()) return AppendItem();
  PItemHeader before = (GetBOF() || !CurrentItem) ? FirstItem : CurrentItem;
  PItemHeader item = nullptr;
  FBlockMan->AllocItem(item);
  InitItem(item);
  if (!before) {
    SetItemPrev(item, nullptr);
    SetItemNext(item, nullptr);
    FirstItem = LastItem = item;
  } else {
    PItemHeader prev = ItemPrev(before);
    SetItemPrev(item, prev);
    SetItemNext(item, before);
    SetItemPrev(before, item);
    if (prev)
      SetItemNext(prev, item);
    else
      FirstItem = item;
  }
  FRecordNoCache->clear();
  return item;
}

// Unlinks the item and frees it with its rollback copy. RecordCount, the numbering and any change
// entry that points to the item are the caller's concern, and the pointer must not be read after
// the call.
void TMemData::DeleteItem(PItemHeader item) {
  if (!item) return;
  PItemHeader prev = ItemPrev(item);
  PItemHeader next = ItemNext(item);
  if (prev)
    SetItemNext(prev, next);
  else
    FirstItem = next;
  if (next)
    SetItemPrev(next, prev);
  else
    LastItem = prev;
  if (!FirstItem) {
    CurrentItem = nullptr;
    Bof = Eof = true;
  } else if (CurrentItem == item) {
    // The position moves to the following record, or to the new last one when the tail was
    // deleted. DeleteRecord and RemoveRecord then renumber from there.
    CurrentItem = next ? next : LastItem;
  }
  FRecordNoCache->clear();
  // Values are released while the slot is still owned; after FreeItem it may be given to another
  // record.
  FreeComplexFields(ItemRecord(item), true);
  if (PItemHeader rb = ItemRollback(item)) {
    FreeComplexFields(ItemRecord(rb), true);
    FBlockMan->FreeItem(rb);
  }
  FBlockMan->FreeItem(item);
}

// Decides from the address first, so a stale pointer is not read before it is known to lie in a
// block still chained. It does not test whether the item is linked in the list.
bool TMemData::IsLiveItem(PItemHeader item) const {
  if (!item || !FBlockMan) return false;
  const PBlockHeader b = FBlockMan->ChainedBlockAt(item);
  if (!b) return false;
  const auto addr = reinterpret_cast<uintptr_t>(item);
  const uintptr_t slot = static_cast<uintptr_t>(FBlockMan->RecordSize) + ItemHeaderSize;
  const auto first = reinterpret_cast<uintptr_t>(b) + BlockHeaderSize;
  // The address must fall on a slot boundary: with slots of 140 bytes, 280 bytes past the first
  // slot passes and 290 does not. The mark is read last, once the other tests have held.
  return (addr - first) % slot == 0 && ItemMark(item) == ItemMarkUsed;
}

// Does not consult the filter, so the position may land on a hidden record. On false the position
// and the flags stay unchanged.
bool TMemData::SetToItem(PItemHeader item) {
  if (!IsLiveItem(item)) return false;
  CurrentItem = item;
  Bof = Eof = false;
  return true;
}

// Searches the list by comparing pointers, and reads the item's mark only after a match. The cost
// grows with the list, except for the current item, which is accepted at once.
bool TMemData::ItemIsValid(PItemHeader item) const {
  if (!item) return false;
  if (item == CurrentItem) return true;
  for (PItemHeader p = FirstItem; p; p = ItemNext(p))
    if (p == item) return ItemMark(p) == ItemMarkUsed;
  return false;
}

// ---- navigation ----

void TMemData::SetToBegin() {
  CurrentItem = nullptr;
  Bof = true;
  // On an empty list Eof keeps its value, so both flags can be set together.
  if (FirstItem) Eof = false;
}

// Stands behind the last record. AppendRecord uses this position to make InsertItem append.
void TMemData::SetToEnd() {
  CurrentItem = nullptr;
  Eof = true;
  if (FirstItem) Bof = false;
}

// Steps to the next visible record. When none is left, CurrentItem becomes null, Eof is set and
// recBuf is left as it was.
void TMemData::GetNextRecord(void* recBuf) {
  if (GetEOF()) return;
  PItemHeader item;
  if (GetBOF()) {
    Bof = false;
    item = FirstItem;
  } else {
    item = CurrentItem ? ItemNext(CurrentItem) : FirstItem;
  }
  while (item && OmitRecord(item)) item = ItemNext(item);
  CurrentItem = item;
  if (!item) {
    Eof = true;
    return;
  }
  Bof = Eof = false;
  if (recBuf) FBlockMan->GetRecord(item, recBuf);
}

void TMemData::GetPriorRecord(void* recBuf) {
  if (GetBOF()) return;
  PItemHeader item;
  if (GetEOF()) {
    Eof = false;
    item = LastItem;
  } else {
    // Without a current item and away from both ends, the backward walk begins at the last item,
    // as the forward one begins at the first.
    item = CurrentItem ? ItemPrev(CurrentItem) : LastItem;
  }
  while (item && OmitRecord(item)) item = ItemPrev(item);
  CurrentItem = item;
  if (!item) {
    Bof = true;
    return;
  }
  Bof = Eof = false;
  if (recBuf) FBlockMan->GetRecord(item, recBuf);
}

// May move the position: a missing or hidden current record is replaced by the next visible one,
// or the store ends at Eof.
void TMemData::GetRecord(void* recBuf) {
  if (GetEOF() || GetBOF()) return;
  if (!CurrentItem || OmitRecord(CurrentItem))
    GetNextRecord(recBuf);
  else
    FBlockMan->GetRecord(CurrentItem, recBuf);
}

// RecNoOffset lets ReorderItems renumber just the shorter side of the list: the number shown is
// the stored order plus the offset, so an order of 4 with an offset of -1 is record 3.
int32_t TMemData::GetRecordNo() const { return CurrentItem ? ItemOrder(CurrentItem) + RecNoOffset : 0; }

// Uses the record-number cache when it is filled, otherwise walks from the nearest known place. A
// number past the end clears CurrentItem in the first case and leaves the position alone in the
// second.
void TMemData::SetRecordNo(int32_t n) {
  if (!FirstItem || n < 1) return;
  if (!FRecordNoCache->Items.empty()) {
    const std::vector<PItemHeader>& items = FRecordNoCache->Items;
    CurrentItem = static_cast<size_t>(n) <= items.size() ? items[static_cast<size_t>(n) - 1] : nullptr;
    return;
  }
  PItemHeader last = LastItem;
  while (last && OmitRecord(last)) last = ItemPrev(last);
  if (!last) return;
  // A hidden current item has no number to measure the distance from.
  PItemHeader cur = (CurrentItem && !OmitRecord(CurrentItem)) ? CurrentItem : FirstItem;
  auto r = [this](PItemHeader x) { return static_cast<int64_t>(ItemOrder(x)) + RecNoOffset; };
  const int64_t dl = std::llabs(r(last) - n);
  const int64_t dc = std::llabs(r(cur) - n);
  PItemHeader item;
  bool forward;
  // Picks the shortest walk. With 100 records and the current one at 90, n = 5 gives distances 95
  // and 85, both above 5, so the walk starts at the first item. For n = 60 they are 40 and 30, and
  // the walk goes back from the current item.
  if (dl > n && dc > n) {
    item = FirstItem;
    forward = true;
  } else {
    item = dl < dc ? last : cur;
    forward = r(item) < n;
  }
  while (item) {
    // A hidden item's order of 0 plus the offset can equal n, so the number alone does not
    // identify the record.
    if (r(item) == n && !OmitRecord(item)) {
      CurrentItem = item;
      return;
    }
    if (forward) {
      PItemHeader next = ItemNext(item);
      // A forward walk may reach the end of what has been fetched; after a successful fetch the
      // link is read again.
      if (!next && Fetch(false)) next = ItemNext(item);
      item = next;
    } else {
      item = ItemPrev(item);
    }
  }
}

// Renumbers the visible items after a change at the given item and gives hidden ones order 0. With
// roFull the whole list is numbered and RecordCount counted anew; with the other options
// RecordCount must already include the change, because the choice of side depends on it.
void TMemData::ReorderItems(PItemHeader item, TReorderOption option) {
  FRecordNoCache->clear();
  if (!item) {
    // Deleting the last remaining record leaves no item to start from, but clones still have to
    // learn of the new list ends.
    if (option != TReorderOption::roFull || !FirstItem) {
      UpdateClonedData();
      return;
    }
    item = FirstItem;
  }
  const bool full = option == TReorderOption::roFull;
  PItemHeader prev = ItemPrev(item);
  PItemHeader next = ItemNext(item);
  if (!prev && !next) {
    const bool hidden = OmitRecord(item);
    if (full && !SavedOrderValid) {
      // The orders in force before the first full renumbering are kept once; while SavedOrderValid
      // holds, later full runs do not overwrite them.
      SetItemSavedOrder(item, ItemOrder(item));
      SavedOrderValid = true;
    }
    SetItemOrder(item, hidden ? 0 : 1);
    RecNoOffset = 0;
    if (full) RecordCount = hidden ? 0 : 1;
    UpdateClonedData();
    return;
  }
  const int32_t c = full ? 1 : next ? ItemOrder(next) : ItemOrder(prev);
  const bool saveOrder = full && !SavedOrderValid;
  // Compares the neighbour's order with the middle of the list. In the later part the items from
  // here to the end are renumbered; in the earlier part those from here back to the start are, and
  // RecNoOffset absorbs the shift.
  if (full || (static_cast<int64_t>(RecordCount) + RecNoOffset) / 2 < c) {
    PItemHeader p = prev;
    while (p && OmitRecord(p)) p = ItemPrev(p);
    int32_t d;
    if (p) {
      d = ItemOrder(p) + 1;
    } else {
      d = 1;
      // Nothing visible comes before, so numbering restarts at 1 and the items that follow are all
      // rewritten; an older offset would falsify them.
      RecNoOffset = 0;
    }
    for (PItemHeader x = item; x; x = ItemNext(x)) {
      if (saveOrder) SetItemSavedOrder(x, ItemOrder(x));
      SetItemOrder(x, OmitRecord(x) ? 0 : d++);
    }
    if (full) RecordCount = d - 1;
  } else {
    PItemHeader nx = next;
    while (nx && OmitRecord(nx)) nx = ItemNext(nx);
    int32_t d;
    if (nx) {
      // Of ten records, delete the second: the third, now current, finds order 4 after it, keeps
      // 3, the first gets 2, and the offset becomes -1. The numbers read 1, 2, 3 and so on up to
      // 9, though the orders from 4 to 10 were not touched.
      d = ItemOrder(nx) - 1;
      if (option == TReorderOption::roDelete)
        --RecNoOffset;
      else if (option == TReorderOption::roInsert && !OmitRecord(item))
        ++RecNoOffset;
    } else {
      // With no visible item after this one, the numbers count down from RecordCount, so the
      // offset is no longer needed.
      d = RecordCount;
      RecNoOffset = 0;
    }
    for (PItemHeader x = item; x; x = ItemPrev(x)) SetItemOrder(x, OmitRecord(x) ? 0 : d--);
  }
  if (saveOrder) SavedOrderValid = true;
  UpdateClonedData();
}

// Numbers items just linked by a fetch. Forward, they continue after the nearest visible
// predecessor and are added to RecordCount unless keepCount is set. With fetchBack, firstItem's
// own order is the starting value, the numbers fall towards the start of the list, and RecordCount
// is not changed.
void TMemData::InitFetchedItems(PItemHeader firstItem, bool keepCount, bool fetchBack) {
  FRecordNoCache->clear();
  if (!firstItem) return;
  if (!fetchBack) {
    PItemHeader p = ItemPrev(firstItem);
    while (p && OmitRecord(p)) p = ItemPrev(p);
    int32_t d = p ? ItemOrder(p) + 1 : 1;
    for (PItemHeader x = firstItem; x; x = ItemNext(x)) {
      if (OmitRecord(x)) {
        SetItemOrder(x, 0);
        continue;
      }
      SetItemOrder(x, d++);
      if (!keepCount) ++RecordCount;
    }
  } else {
    int32_t d = ItemOrder(firstItem);
    for (PItemHeader x = firstItem; x; x = ItemPrev(x)) SetItemOrder(x, OmitRecord(x) ? 0 : d--);
  }
}

// Collects the items whose stored filter answer is "not omitted". Items not yet checked are left
// out, so the answers must have been worked out before. A filled cache is returned as it is.
int32_t TMemData::PrepareRecNoCache() {
  std::vector<PItemHeader>& items = FRecordNoCache->Items;
  if (items.empty())
    for (PItemHeader x = FirstItem; x; x = ItemNext(x))
      if (ItemFilterResult(x) == TItemFilterState::fsNotOmitted) items.push_back(x);
  return static_cast<int32_t>(items.size());
}

// The change counter sits in the record-number cache that bound stores share, so it can show
// changes made through another store; the list ends are compared as well.
bool TMemData::RowIndexCurrent() const {
  const TRowIndex& x = FRowIndex;
  return x.Built && FRecordNoCache && x.Changes == FRecordNoCache->Changes && x.First == FirstItem &&
         x.Last == LastItem;
}

const std::vector<PItemHeader>& TMemData::RowsByNumber() {
  TRowIndex& x = FRowIndex;
  if (RowIndexCurrent()) return x.Rows;
  x.Rows.clear();
  // Left empty here; RowNumberOf sees that its size differs from Rows and builds it when a lookup
  // needs it. The returned reference shows the new rows after a rebuild, so callers should not
  // keep positions in it across changes.
  x.ByItem.clear();
  for (PItemHeader item = FirstItem; item; item = ItemNext(item))
    if (!OmitRecord(item)) x.Rows.push_back(item);
  // (Taken after the walk: working out a visibility changes nothing.)
  x.Changes = FRecordNoCache ? FRecordNoCache->Changes : 0;
  x.Built = FRecordNoCache != nullptr;
  x.First = FirstItem;
  x.Last = LastItem;
  return x.Rows;
}

// Returns the 1-based place among the visible records, or 0 for null, a hidden item or one not in
// the list. The stored order is tried first; if it does not agree, the pointer is looked up by
// binary search.
int64_t TMemData::RowNumberOf(PItemHeader item) {
  if (!item) return 0;
  const std::vector<PItemHeader>& rows = RowsByNumber();
  // A record's number names its place, as a rule: taken when the index
  // agrees (the item is read only once it is known to be a live one).
  if (IsLiveItem(item)) {
    const int64_t guess = static_cast<int64_t>(ItemOrder(item)) + RecNoOffset;
    if (guess >= 1 && guess <= static_cast<int64_t>(rows.size()) && rows[static_cast<size_t>(guess - 1)] == item)
      return guess;
  }
  std::vector<std::pair<PItemHeader, uint32_t>>& byItem = FRowIndex.ByItem;
  if (byItem.size() != rows.size()) {
    byItem.clear();
    byItem.reserve(rows.size());
    for (size_t k = 0; k < rows.size(); ++k) byItem.emplace_back(rows[k], static_cast<uint32_t>(k));
    // std::less gives a total order for pointers into different blocks, which the plain operator
    // does not guarantee.
    std::sort(byItem.begin(), byItem.end(), [](const auto& a, const auto& b) { return std::less<>()(a.first, b.first); });
  }
  auto it = std::lower_bound(byItem.begin(), byItem.end(), item,
                             [](const auto& e, PItemHeader p) { return std::less<>()(e.first, p); });
  return it != byItem.end() && it->first == item ? static_cast<int64_t>(it->second) + 1 : 0;
}

// ---- bookmarks ----

void TMemData::GetBookmark(TRecBookmark& bookmark) {
  bookmark.RefreshIteration = RefreshIteration;
  bookmark.Item = CurrentItem;
  // An order of -1 marks a bookmark taken without a current record, and BookmarkValid does not
  // accept it as a number.
  bookmark.Order = CurrentItem ? GetRecordNo() : -1;
  bookmark.Serial = CurrentItem ? ItemSerial(CurrentItem) : 0;
}

bool TMemData::BookmarkItemValid(const TRecBookmark* bookmark) const {
  // The item is followed only once it was found in the list, and it is the
  // bookmark's record only when its serial number is still the same: a
  // newer record may have taken the slot of a deleted one.
  return bookmark && bookmark->RefreshIteration == RefreshIteration && ItemIsValid(bookmark->Item) &&
         ItemSerial(bookmark->Item) == bookmark->Serial;
}

void TMemData::SetToBookmark(const TRecBookmark* bookmark) {
  // A bookmark of a record deleted since, or of an earlier generation, goes
  // by number.
  if (BookmarkItemValid(bookmark))
    SetToItem(bookmark->Item);
  else
    TData::SetToBookmark(bookmark);
}

bool TMemData::BookmarkValid(const TRecBookmark* bookmark) {
  if (!bookmark) return false;
  const bool sameIteration = bookmark->RefreshIteration == RefreshIteration;
  const bool itemInList = BookmarkItemValid(bookmark);
  // Valid by number first: order 12 with 10 records fails, but if the bookmark's item is still in
  // the list and now has order 7, the bookmark holds after all.
  bool valid = bookmark->Order != -1 && bookmark->Order <= RecordCount;
  if (!valid && itemInList) {
    const int32_t order = ItemOrder(bookmark->Item);
    valid = order != -1 && order <= RecordCount;
  }
  const bool filtered = Filtered() || FilterExtraFunc;
  // Under a filter a number in range is not enough within the same generation: the record itself
  // must still be there and visible. A bookmark of an earlier generation has no usable item and is
  // judged by number alone.
  if (valid && filtered && sameIteration) valid = itemInList && !OmitRecord(bookmark->Item);
  return valid;
}

int32_t TMemData::CompareBookmarks(const TRecBookmark* b1, const TRecBookmark* b2) {
  if (!b1 || !b2) return TData::CompareBookmarks(b1, b2);
  if (b1->RefreshIteration == RefreshIteration && b2->RefreshIteration == RefreshIteration) {
    // Equal item and serial mean the same record, even one deleted since, and this saves the two
    // list searches below.
    if (b1->Item == b2->Item && b1->Item && b1->Serial == b2->Serial) return 0;
    if (BookmarkItemValid(b1) && BookmarkItemValid(b2)) {
      const int32_t o1 = ItemOrder(b1->Item), o2 = ItemOrder(b2->Item);
      return o1 < o2 ? -1 : o1 > o2 ? 1 : 0;
    }
  }
  return TData::CompareBookmarks(b1, b2);
}

// ---- filter ----

namespace {

// A filter lets a record through only when its expression gives True.
bool ExpressionPasses(const Variant& v) { return !v.IsEmptyOrNull() && v.AsBoolean(); }

}  // namespace

// Tells whether a record is hidden, and keeps the answer in the item's header until something
// resets it. While Searching is set the stored answer is neither used nor replaced, so a search
// condition cannot be mistaken for the filter's result.
bool TMemData::OmitRecord(PItemHeader item) {
  if (!item) return true;
  const TItemFilterState cached = ItemFilterResult(item);
  if (cached != TItemFilterState::fsNotChecked && !Searching) return cached == TItemFilterState::fsOmitted;
  bool omit;
  // With cached updates the record's status can hide it before any filter runs, which is how
  // deleted records stay in the list unseen when FilterItemTypes leaves them out.
  if (CachedUpdates && (FilterItemTypes & ItemTypeBit(ItemStatus(item))) == 0) {
    omit = true;
  } else {
    void* rec = ItemRecord(item);
    const TExpressionNode* expression = GetFilterExpression();
    // The stored record has no room for calculated fields, so it is copied to a buffer of
    // RecordSize plus CalcRecordSize bytes. This is done just when a filter function is set or the
    // expression uses such fields.
    if (CalcRecordSize > 0 && (FilterFunc || FilterRecordFunc || (expression && expression->UseCalculatedFields))) {
      FCalcBuf1.resize(static_cast<size_t>(RecordSize) + CalcRecordSize);
      if (OnGetCachedBuffer)
        OnGetCachedBuffer(FCalcBuf1.data(), rec);
      else
        std::memcpy(FCalcBuf1.data(), rec, static_cast<size_t>(RecordSize));
      rec = FCalcBuf1.data();
    }
    // Set before the expression is evaluated, so that it works on this record and not on one left
    // from an earlier call.
    ExpressionRecBuf = rec;
    omit = (FilterFunc && !FilterFunc(rec)) || (FilterRecordFunc && !FilterRecordFunc(rec)) ||
           (expression && !ExpressionPasses(Eval(expression))) || (FilterExtraFunc && !FilterExtraFunc(rec));
  }
  if (!Searching) SetItemFilterResult(item, omit ? TItemFilterState::fsOmitted : TItemFilterState::fsNotOmitted);
  return omit;
}

void TMemData::ClearItemsOmittedStatus() {
  for (PItemHeader x = FirstItem; x; x = ItemNext(x)) SetItemFilterResult(x, TItemFilterState::fsNotChecked);
  RowListChanged();
}

// The stored answers are dropped first; the full renumbering then asks OmitRecord for each item
// again and so yields both the numbers and RecordCount.
void TMemData::FilterUpdated() {
  ClearItemsOmittedStatus();
  if (FirstItem)
    ReorderItems(nullptr, TReorderOption::roFull);
  else
    RecordCount = 0;
  Eof = RecordCount == 0;
}

void TMemData::SetFilterItemTypes(TItemTypes value) {
  if (value == FilterItemTypes) return;
  TData::SetFilterItemTypes(value);
  // The stored answers depend on the status types allowed, so they are out of date as soon as the
  // set changes.
  if (FActive) FilterUpdated();
}

void TMemData::SetExpressionRecBuf(void* recBuf) {
  ExpressionRecBuf = recBuf ? recBuf : (CurrentItem ? ItemRecord(CurrentItem) : nullptr);
}

// Passes a range of records to OnGetCachedBuffer, with no separate target buffer. A null firstItem
// means the start of the list; a null lastItem, or one that does not follow firstItem, means up to
// the end.
void TMemData::UpdateCachedBuffer(PItemHeader firstItem, PItemHeader lastItem) {
  if (!OnGetCachedBuffer || CalcRecordSize > 0) return;
  for (PItemHeader x = firstItem ? firstItem : FirstItem; x; x = ItemNext(x)) {
    OnGetCachedBuffer(ItemRecord(x), nullptr);
    if (x == lastItem) break;
  }
}

// ---- record operations ----

void TMemData::PutRecord(void* recBuf) {
  if (!CurrentItem) MemDataAssert(__LINE__);
  FRecordNoCache->clear();
  // New values may change visibility, so the old answer is dropped. Callers that need to know
  // whether the record was visible must ask before this call.
  SetItemFilterResult(CurrentItem, TItemFilterState::fsNotChecked);
  FBlockMan->PutRecord(CurrentItem, recBuf);
}

void TMemData::RefreshRecord(void* recBuf) {
  if (!CurrentItem) MemDataAssert(__LINE__);
  RemoveItemFromCache(CurrentItem);
  SetItemStatus(CurrentItem, TItemStatus::isUnmodified);
  SetItemUpdateResult(CurrentItem, TUpdateRecAction::urNone);
  PutRecord(recBuf);
}

namespace {

// Calls fn with the field and the address of its value for each blob stored in the record itself.
// Calculated fields and fields with a parent are passed over.
template <class F>
void ForEachRecordBlob(TData& data, void* recBuf, F fn) {
  if (!data.HasBlobFields) return;
  for (int32_t i = 0; i < data.Fields().Count(); ++i) {
    const TFieldDesc* f = data.Fields().Items(i);
    if (!f || !f->IsBlob() || f->HasParent() || f->FieldDescKind == TFieldDescKind::fdkCalculated) continue;
    fn(*f, BytePtr(recBuf, f->DataOffset));
  }
}

TBlob* BlobAt(const void* area) { return dynamic_cast<TBlob*>(TData::InternalGetObject(area)); }

}  // namespace

// Links, fills, sorts and numbers a new record, in that order. It makes no change entry;
// InsertRecord adds that afterwards.
void TMemData::AddRecord(void* recBuf) {
  PItemHeader previous = CurrentItem;
  // Asked before the insert, since the insert itself makes the row index out of date.
  const bool indexed = RowIndexCurrent();
  // The order of the new record against the one it is inserted before
  // decides which way it moves to its sorted place.
  const int32_t direction = FIndexFields.empty() ? 0 : previous ? CompareRecords(recBuf, ItemRecord(previous)) : -1;
  PItemHeader item = InsertItem();
  CurrentItem = item;
  Bof = Eof = false;
  PutRecord(recBuf);
  ForEachRecordBlob(*this, ItemRecord(item), [](const TFieldDesc&, void* area) {
    if (TBlob* b = BlobAt(area)) b->Commit();
  });
  // The other items keep their relative numbers: the insert renumbering
  // below stays right wherever the item lands.
  if (direction != 0) MoveSortedItem(item, direction);
  if (Tracked()) {
    SetItemStatus(item, TItemStatus::isAppended);
    SetItemUpdateResult(item, TUpdateRecAction::urNone);
  }
  // Counted before the renumbering, which needs the new RecordCount. The status is set earlier
  // still, because it can decide visibility.
  if (!OmitRecord(item)) ++RecordCount;
  ReorderItems(item, TReorderOption::roInsert);
  // A record added after the last one extends the row index instead of
  // having it built again.
  TRowIndex& x = FRowIndex;
  // The index is extended only if it was current before and the new item directly follows its last
  // one. The counter is taken over now, after the insert and the renumbering have made their
  // changes.
  if (indexed && item == LastItem && ItemPrev(item) == x.Last) {
    if (!OmitRecord(item)) x.Rows.push_back(item);
    x.ByItem.clear();
    x.Changes = FRecordNoCache->Changes;
    x.First = FirstItem;
    x.Last = LastItem;
  }
}

void TMemData::InsertRecord(void* recBuf) {
  // Without cached updates the insert is passed on before an item is linked, so an exception from
  // InternalAppend leaves the list as it was.
  if (!CachedUpdates) InternalAppend(recBuf);
  AddRecord(recBuf);
  if (Tracked()) AddCacheItem(new TCacheItem{CurrentItem, nullptr, nullptr});
}

void TMemData::AppendRecord(void* recBuf) {
  SetToEnd();
  InsertRecord(recBuf);
}

// Replaces the current record's values. In a tracked store the first change also keeps the old
// version as a rollback item and enters the record in the list of changes.
void TMemData::UpdateRecord(void* recBuf) {
  if (!CurrentItem) MemDataAssert(__LINE__);
  if (!CachedUpdates) InternalUpdate(recBuf);
  PItemHeader item = CurrentItem;
  if (Tracked()) {
    const TItemStatus status = ItemStatus(item);
    if (status == TItemStatus::isUnmodified) AddCacheItem(new TCacheItem{item, nullptr, nullptr});
    // An appended record not yet applied stays appended and gets no rollback copy: it is still one
    // insert, however often it is edited.
    if (!(status == TItemStatus::isAppended && ItemUpdateResult(item) != TUpdateRecAction::urApplied)) {
      SetItemStatus(item, TItemStatus::isUpdated);
      // Only the first change takes a copy. If a value goes from 1 to 2 and then to 3, the
      // rollback item still holds 1.
      if (!ItemRollback(item)) {
        PItemHeader rb = nullptr;
        FBlockMan->AllocItem(rb);
        InitItem(rb);
        FBlockMan->CopyRecord(item, rb);
        // The byte copy duplicated the pointers to complex values, so the rollback version needs
        // references of its own before either version is freed.
        AddRefComplexFields(ItemRecord(rb), false);
        SetItemRollback(item, rb);
        // A blob changed through the edit buffer holds its old value as a
        // rollback copy: the old version of the record takes that value in a
        // blob of its own, and the live blob forgets it.
        void* rbRec = ItemRecord(rb);
        ForEachRecordBlob(*this, ItemRecord(item), [rbRec](const TFieldDesc& f, void* area) {
          TBlob* live = BlobAt(area);
          void* rbArea = BytePtr(rbRec, f.DataOffset);
          if (!live || BlobAt(rbArea) != live || !live->CanRollback()) return;
          TBlob* old = live->Clone(true, true);
          TData::InternalSetObject(rbArea, old);
          live->Release();  // the reference the old version held
          live->Commit();
        });
      }
    }
    SetItemUpdateResult(item, TUpdateRecAction::urNone);
  }
  InPost = false;
  const bool wasVisible = !OmitRecord(item);
  // Both the visibility and the comparison must be taken while the old values are still in the
  // item; PutRecord overwrites them.
  const int32_t direction = FIndexFields.empty() ? 0 : CompareRecords(recBuf, ItemRecord(item));
  PutRecord(recBuf);
  if (direction != 0 && MoveSortedItem(item, direction)) {
    ReorderItems(nullptr, TReorderOption::roFull);
  } else if (wasVisible && OmitRecord(item)) {
    --RecordCount;
    ReorderItems(item, TReorderOption::roDelete);
  }
}

void TMemData::DeleteRecord() {
  if (!CurrentItem) MemDataAssert(__LINE__);
  // At the last record fetched so far, one more fetch is tried, so that the position can move on
  // to a following record after the delete.
  if (CurrentItem == LastItem) Fetch(false);
  if (!CachedUpdates) {
    CheckFetched(ItemRecord(CurrentItem), nullptr);
    InternalDelete();
    RemoveRecord();
    return;
  }
  // A local update leaves no deleted mark behind: the record leaves the list at once.
  if (LocalUpdate) {
    RemoveRecord();
    return;
  }
  PItemHeader item = CurrentItem;
  const bool wasVisible = !OmitRecord(item);
  bool removed = false;
  switch (ItemStatus(item)) {
    case TItemStatus::isDeleted:
      return;
    case TItemStatus::isUnmodified:
      AddCacheItem(new TCacheItem{item, nullptr, nullptr});
      SetItemStatus(item, TItemStatus::isDeleted);
      SetItemUpdateResult(item, TUpdateRecAction::urNone);
      break;
    case TItemStatus::isUpdated:
    case TItemStatus::isAppended:
      if (ItemStatus(item) == TItemStatus::isAppended && ItemUpdateResult(item) != TUpdateRecAction::urApplied) {
        // Never passed on: the record goes with its entry.
        RemoveItemFromCache(item);
        DeleteItem(item);
        removed = true;
        break;
      }
      if (ItemStatus(item) == TItemStatus::isUpdated) {
        // A deleted record carries its original values, so pending edits are undone first.
        RollbackItem(item);
        // The old values may belong elsewhere in the sort order.
        if (FOrderStale) {
          FOrderStale = false;
          ReorderItems(nullptr, TReorderOption::roFull);
        }
      }
      SetItemStatus(item, TItemStatus::isDeleted);
      SetItemUpdateResult(item, TUpdateRecAction::urNone);
      SetItemOrder(item, 0);
      break;
  }
  // After a removal CurrentItem is a neighbour, otherwise still the deleted record, whose status
  // change may now hide it.
  ResetFilterResult(CurrentItem);
  // When the item was freed, the short circuit keeps OmitRecord from reading it.
  const bool hiddenNow = removed || OmitRecord(item);
  if (wasVisible && hiddenNow) --RecordCount;
  ReorderItems(CurrentItem, TReorderOption::roDelete);
}

void TMemData::RemoveRecord() {
  PItemHeader item = CurrentItem;
  if (!item) MemDataAssert(__LINE__);
  const bool wasVisible = !OmitRecord(item);
  bool gone = false;
  if (CachedUpdates) {
    // Has to be found out before RevertRecord, which frees both the entry and an appended item.
    // RevertItem also lowers RecordCount in that case, so the block below must not do it again.
    const bool appended = ItemStatus(item) == TItemStatus::isAppended && FindCacheItem(item, nullptr);
    RevertRecord();  // an appended record is removed with its entry
    gone = appended;
  }
  if (!gone) {
    DeleteItem(item);
    if (wasVisible) --RecordCount;
  }
  ReorderItems(CurrentItem, TReorderOption::roDelete);
}

void TMemData::PostRecord(void* recBuf) {
  TFilterFunc saved = std::move(FilterFunc);
  // The filter function is set aside while the record is posted, so it cannot hide the record
  // halfway through. It is put back on an exception too. The explicit null is needed because a
  // moved-from function object has no specified content.
  FilterFunc = nullptr;
  try {
    TData::PostRecord(recBuf);
  } catch (...) {
    FilterFunc = std::move(saved);
    throw;
  }
  FilterFunc = std::move(saved);
  if (FilterFunc && CurrentItem) {
    const bool wasVisible = !OmitRecord(CurrentItem);
    // The answer so far was given without the filter function, so it is dropped and worked out
    // again with the function in place.
    ResetFilterResult(CurrentItem);
    if (wasVisible && OmitRecord(CurrentItem)) {
      --RecordCount;
      ReorderItems(CurrentItem, TReorderOption::roDelete);
    }
  }
}

// ---- the list of changes ----

void TMemData::AddCacheItem(TCacheItem* entry) {
  // Takes over the entry and puts it at the end, so the changes stay in the order in which they
  // were made.
  entry->Next = nullptr;
  if (FLastCache)
    FLastCache->Next = entry;
  else
    FCache = entry;
  FLastCache = entry;
}

// Searches from the start of the list. For a match prev receives the entry before it, null for the
// first; without a match prev is not written.
TCacheItem* TMemData::FindCacheItem(PItemHeader item, TCacheItem** prev) const {
  TCacheItem* p = nullptr;
  for (TCacheItem* e = FCache; e; p = e, e = e->Next) {
    if (e->Item == item) {
      if (prev) *prev = p;
      return e;
    }
  }
  return nullptr;
}

namespace {

// Takes the entry out without freeing it. If it was the only one, first and last both become null.
void Unlink(TCacheItem*& first, TCacheItem*& last, TCacheItem* entry, TCacheItem* prev) {
  if (prev)
    prev->Next = entry->Next;
  else
    first = entry->Next;
  if (last == entry) last = prev;
}

}  // namespace

void TMemData::RemoveItemFromCache(PItemHeader item) {
  if (!item) return;
  TCacheItem* prev = nullptr;
  TCacheItem* entry = FindCacheItem(item, &prev);
  if (!entry) return;
  Unlink(FCache, FLastCache, entry, prev);
  FreeCachedItem(entry);
}

// Frees the entry and its restore item. The entry must already be out of the list, and its Item is
// not touched, since RevertItem may have freed that before.
void TMemData::FreeCachedItem(TCacheItem* entry) {
  if (!entry) return;
  if (entry->RestoreItem) {
    FreeComplexFields(ItemRecord(entry->RestoreItem), true);
    FBlockMan->FreeItem(entry->RestoreItem);
  }
  delete entry;
}

void TMemData::RollbackItem(PItemHeader item) {
  PItemHeader rb = ItemRollback(item);
  if (!rb) return;
  void* rbRec = ItemRecord(rb);
  // The record's blob object stays the same object, now with the old value.
  ForEachRecordBlob(*this, ItemRecord(item), [rbRec](const TFieldDesc& f, void* area) {
    TBlob* cur = BlobAt(area);
    void* rbArea = BytePtr(rbRec, f.DataOffset);
    TBlob* old = BlobAt(rbArea);
    if (!cur || !old || cur == old) return;
    // The live blob gains a second reference for its place in the rollback record. Releasing the
    // item's values below drops one, and the copy back carries the other into the item, so a count
    // of 1 goes to 2 and returns to 1.
    cur->AddRef();
    cur->SetData(old->GetData());
    TData::InternalSetObject(rbArea, cur);
    old->Release();
  });
  // Compared while both versions still exist; it tells which way the record must move once the old
  // values are back.
  const int32_t direction = FIndexFields.empty() ? 0 : CompareRecords(rbRec, ItemRecord(item));
  FreeComplexFields(ItemRecord(item), true);
  FBlockMan->CopyRecord(rb, item);
  // Just the slot is freed, because the rollback version's references passed to the item with the
  // copy.
  FBlockMan->FreeItem(rb);
  SetItemRollback(item, nullptr);
  ResetFilterResult(item);
  // Renumbering is left to the caller, so CancelUpdates can undo many records and renumber once.
  if (direction != 0 && MoveSortedItem(item, direction)) FOrderStale = true;
}

// Undoes the change of one record according to its status; freeing the change entry is up to the
// caller. An appended item no longer exists afterwards.
void TMemData::RevertItem(PItemHeader item) {
  switch (ItemStatus(item)) {
    case TItemStatus::isUnmodified:
      SetItemUpdateResult(item, TUpdateRecAction::urNone);
      ResetFilterResult(item);
      break;
    case TItemStatus::isUpdated:
      RollbackItem(item);
      SetItemStatus(item, TItemStatus::isUnmodified);
      SetItemUpdateResult(item, TUpdateRecAction::urNone);
      ResetFilterResult(item);
      break;
    case TItemStatus::isAppended:
      DeleteItem(item);
      --RecordCount;
      break;
    case TItemStatus::isDeleted:
      SetItemStatus(item, TItemStatus::isUnmodified);
      SetItemUpdateResult(item, TUpdateRecAction::urNone);
      ResetFilterResult(item);
      ++RecordCount;
      break;
  }
  InternalCacheChanged();
}

void TMemData::RevertRecord() {
  TCacheItem* prev = nullptr;
  TCacheItem* entry = CurrentItem ? FindCacheItem(CurrentItem, &prev) : nullptr;
  if (!entry) return;
  // The entry leaves the list before the item is reverted, so the list does not hold a pointer to
  // an appended item already freed.
  Unlink(FCache, FLastCache, entry, prev);
  RevertItem(entry->Item);
  FreeCachedItem(entry);
  if (FOrderStale) {
    FOrderStale = false;
    ReorderItems(nullptr, TReorderOption::roFull);
  }
}

void TMemData::CancelUpdates() {
  if (!FCache) return;
  InternalCacheCanceled();
  TCacheItem* e = FCache;
  // The list is emptied first, so while the records are reverted one by one it contains no entry
  // that is about to be freed.
  FCache = FLastCache = nullptr;
  while (e) {
    TCacheItem* next = e->Next;
    RevertItem(e->Item);
    FreeCachedItem(e);
    e = next;
  }
  FOrderStale = false;
  // The full run counts RecordCount anew from the actual visibility, replacing the steps
  // RevertItem took, and also covers records moved in the sort order.
  ReorderItems(nullptr, TReorderOption::roFull);
}

TItemStatus TMemData::GetUpdateStatus() {
  return CurrentItem ? ItemStatus(CurrentItem) : TItemStatus::isUnmodified;
}

TUpdateRecAction TMemData::GetUpdateResult() {
  return CurrentItem ? ItemUpdateResult(CurrentItem) : TUpdateRecAction::urNone;
}

// Entries already applied may remain in the list, so a list that is not empty does not by itself
// mean that changes are pending.
bool TMemData::GetUpdatesPending() {
  for (TCacheItem* e = FCache; e; e = e->Next)
    if (ItemUpdateResult(e->Item) != TUpdateRecAction::urApplied) return true;
  return false;
}

// Appended records do not count here, nor do changes already applied.
bool TMemData::HasUpdatedOrDeletedRecords() {
  for (TCacheItem* e = FCache; e; e = e->Next) {
    const TItemStatus s = ItemStatus(e->Item);
    if ((s == TItemStatus::isUpdated || s == TItemStatus::isDeleted) &&
        ItemUpdateResult(e->Item) != TUpdateRecAction::urApplied)
      return true;
  }
  return false;
}

}  // namespace ombrix
