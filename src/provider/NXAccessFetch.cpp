// The record set's lifecycle on the in-memory store and its fetch engine:
// blocks of FetchRows items filled by the provider, navigation that fetches
// on demand, forward-only reading that reuses one block, the record layout
// with its changed bits.
#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <vector>

#include "provider/NXAccessFieldDesc.h"
#include "provider/RKSQLGenerator.h"
#include "provider/NXAccessRecordSet.h"

namespace ombrix {

namespace {

// The complex fields a new block clears and FreeComplexFields frees (the
// record's own, not calculated), found for every block: held in place for
// the usual few, so that a block of a point query allocates nothing for
// them.
class TRecordComplexFields {
public:
  // Keeps pointers to the descriptors in the given list, so an object of this type must not
  // outlive that list or a change to it.
  explicit TRecordComplexFields(TFieldDescs& fields) {
    for (int32_t f = 0; f < fields.Count(); ++f) {
      const TFieldDesc* field = fields.Items(f);
      if (!field || !field->IsComplex() || field->HasParent() ||
          field->FieldDescKind == TFieldDescKind::fdkCalculated)
        continue;
      if (FCount < FInline.size())
        FInline[FCount] = field;
      else
        FMore.push_back(field);
      ++FCount;
    }
  }

  template <typename F>
  void ForEach(F&& f) const {
    // FCount covers both stores, so the loop needs both limits. With 18 fields it visits the 16
    // held in place, and the other two come from FMore.
    for (size_t i = 0; i < FCount && i < FInline.size(); ++i) f(*FInline[i]);
    for (const TFieldDesc* field : FMore) f(*field);
  }

  // Whether the record holds the value of any of them.
  bool HoldValue(void* rec) const {
    // Reads the pointer slot of each field until one is not null. The slots must have been set
    // before, which InitBlock does for a new block; the unaligned read is needed because
    // DataOffset need not be a multiple of the pointer size.
    bool holds = false;
    ForEach([&](const TFieldDesc& field) {
      holds = holds || GetUnalignedPtr(BytePtr(rec, field.DataOffset)) != nullptr;
    });
    return holds;
  }

private:
  std::array<const TFieldDesc*, 16> FInline{};
  size_t FCount = 0;
  std::vector<const TFieldDesc*> FMore;
};

inline constexpr const char* SIndexFieldNamesUniDirectional =
    "IndexFieldNames must be empty when UniDirectional is True";

}  // namespace

const TFieldDescClass* TNXRecordSet::GetFieldDescType() const { return &TNXFieldDesc::NXClass(); }

// ---- lifecycle ----

bool TNXRecordSet::NeedInitFieldsOnPrepare() {
  // For a cursor command the fields are set up while preparing. For other command types this is
  // left to ExecFetch, after the command has run.
  return FCommand && FCommand->GetCommandType() == TCommandType::ctCursor;
}

void TNXRecordSet::InternalPrepare() { FCommand->Prepare(); }

void TNXRecordSet::InternalUnPrepare() { FCommand->UnPrepare(); }

// Does nothing if already prepared. For a cursor command, preparing also includes InitFields, and
// the record set counts as prepared only if both steps succeed.
void TNXRecordSet::Prepare() {
  if (Prepared()) return;
  TMemData::Prepare();
  if (NeedInitFieldsOnPrepare()) {
    try {
      InitFields();
      FPrepared = true;
    } catch (...) {
      // The command was prepared before InitFields failed, so it is undone here. Otherwise the
      // next Prepare would return at once with no usable fields.
      FPrepared = false;
      InternalUnPrepare();
      throw;
    }
  }
}

void TNXRecordSet::UnPrepare() {
  try {
    TMemData::UnPrepare();
  } catch (...) {
    // The table information describes the statement being dropped, so it is cleared even when the
    // base class fails to unprepare.
    if (FTablesInfo) FTablesInfo->Clear();
    throw;
  }
  if (FTablesInfo) FTablesInfo->Clear();
}

// Drops the prepared command and the flag but does not go through UnPrepare, so FTablesInfo is not
// cleared here.
void TNXRecordSet::Disconnect() {
  InternalUnPrepare();
  FPrepared = false;
}

// Runs the command and fetches the first rows, directly or through the smart-fetch passes. With
// disableInitFields, which Reopen passes, the field descriptions of the last open are kept unless
// they have to be built again.
void TNXRecordSet::InternalOpen(bool disableInitFields) {
  FFetchBreakRequested = false;
  FAllRowsFetched = false;
  FRowsLeftBehind = false;
  Eof = false;
  try {
    if (SmartFetchState == TSmartFetchState::sfNone)
      ExecFetch(disableInitFields);
    else
      SmartFetchOpen(disableInitFields);
  } catch (...) {
    // A failed open goes back to where it began: a record set prepared by the user stays prepared,
    // and one that was not gives up what the open set up. The cursor state is moved back to match,
    // but only if the command got as far as executing.
    if (!Prepared()) InternalUnPrepare();
    if (FCommand->GetCursorState() >= TCursorState::csExecuted)
      FCommand->SetCursorState(Prepared() ? TCursorState::csPrepared : TCursorState::csInactive);
    throw;
  }
}

void TNXRecordSet::InternalClose() {
  FAllRowsFetched = false;
  FRowsLeftBehind = false;
  FExtFieldsInfoInitialized = false;
  FreeFetchBuffer();
  // Applies only if a statement was saved, since there would be nothing to restore otherwise.
  if (SmartFetchState != TSmartFetchState::sfNone && !FSavedSQL.empty()) {
    // The next open repeats the passes from the user's statement.
    SmartFetchState = TSmartFetchState::sfMetaInfo;
    RestoreSmartFetchSQL();
  }
}

// Runs the statement again. A clone does nothing here, because its rows come from the parent.
// Unless a full reopen is required, the field layout stays and just the rows are dropped and read
// again.
void TNXRecordSet::Reopen() {
  if (FParent) return;
  if (IsFullReopen()) {
    TMemData::Reopen();
    return;
  }
  // A cursor past the prepared state still belongs to the last run; moving it back lets
  // InternalOpen execute the command again.
  if (FCommand->GetCursorState() > TCursorState::csPrepared)
    FCommand->SetCursorState(TCursorState::csPrepared);
  FreeData();
  InitData();
  InternalOpen(true);
  // The rows are new, so a filter set before the reopen has to be applied to them.
  if (FilterFunc || FilterRecordFunc || FilterExtraFunc) FilterUpdated();
}

// ---- fetching ----

void TNXRecordSet::ExecFetch(bool disableInitFields) {
  const int32_t iters = FCommand->GetBatchIters();
  const int32_t offset = FCommand->GetBatchOffset();
  TParamDescs& params = FCommand->Params();
  if (iters != 1 || offset != 0 || (params.Count() > 0 && params.GetItems(0)->GetArraySize() > 1))
    ExecCommand(iters, offset);
  else
    ExecCommand(1, 0);
  // After a reopen the fields are normally still right, so they are checked only when
  // RequiredReInitFields says so. A prepared record set may already have them from Prepare, so
  // there NeedInitFieldsOnFetch decides.
  if (!disableInitFields || RequiredReInitFields()) {
    if (Prepared()) {
      if (NeedInitFieldsOnFetch()) CheckFieldDescs();
    } else {
      CheckFieldDescs();
    }
  }
  // In this mode the open ends after execution, and the rows are left for a later fetch.
  if (FReadDataAfterFetch) return;
  FetchAtOpen();
}

void TNXRecordSet::FetchAtOpen() {
  // Smart fetch reads all rows at open whatever FFetchAll says. Otherwise one block is enough, and
  // navigation fetches the rest on demand.
  if (FFetchAll || SmartFetchState != TSmartFetchState::sfNone)
    FetchAll();
  else
    Fetch(false);
}

void TNXRecordSet::FetchAll() {
  // Fetch returns false at the end of the rows, but also when OnBeforeFetch cancels, so the loop
  // can stop before the last row has been read.
  while (Fetch(false)) {
  }
}

// Gives OnBeforeFetch the chance to stop a fetch, and lets a requested break take effect first.
void TNXRecordSet::DoBeforeFetch(bool& cancel) {
  CheckFetchBreak();
  cancel = false;
  if (OnBeforeFetch) OnBeforeFetch(cancel);
  if (cancel) {
    const TCursorState s = FCommand->GetCursorState();
    // Cancelling a fetch in progress ends it for good, since Fetch asks for nothing once the state
    // is csFetched. A cancel before the first block leaves the state as it is, so the next Fetch
    // asks the handler again.
    if (s == TCursorState::csFetching || s == TCursorState::csFetchingAll)
      FCommand->SetCursorState(TCursorState::csFetched);
  }
}

// Gets one more block, in either direction, and returns whether rows arrived. Navigation, FetchAll
// and the open all come through here, so the clone lock, the cancel handler and the release of a
// finished command are handled in one place.
bool TNXRecordSet::Fetch(bool fetchBack) {
  if (FParent) {
    // A clone fetches through its parent, under the parent's lock.
    auto* parent = dynamic_cast<TMemData*>(FParent);
    return parent ? parent->Fetch(fetchBack) : false;
  }
  std::unique_lock<std::recursive_mutex> guard;
  // The lock is made and taken only when clones exist. It is recursive because an event handler
  // may call Fetch again on the same thread.
  if (ClonedCount() > 0) {
    if (!FCloneLock) FCloneLock = std::make_unique<std::recursive_mutex>();
    guard = std::unique_lock<std::recursive_mutex>(*FCloneLock);
  }
  bool result = false;
  const TCursorState s = FCommand->GetCursorState();
  if (s != TCursorState::csInactive && s != TCursorState::csFetched) {
    bool cancel = false;
    DoBeforeFetch(cancel);
    if (cancel) return false;
    result = FetchAndNotify(fetchBack);
  }
  if (FCommand->GetCursorState() == TCursorState::csFetched && NeedUnPrepareAfterFetch()) {
    // The command type is saved and set again around InternalUnPrepare, so that releasing the
    // command does not change what the record set says about its statement.
    const TCommandType type = FCommand->GetCommandType();
    InternalUnPrepare();
    FCommand->SetCommandType(type);
    FPrepared = false;
  }
  return result;
}

// Calls DoAfterFetch whether or not the fetch succeeds, so it always pairs with a fetch that got
// past DoBeforeFetch.
bool TNXRecordSet::FetchAndNotify(bool fetchBack) {
  bool result = false;
  try {
    result = InternalFetch(fetchBack);
  } catch (...) {
    // A failed fetch marks the end in the direction it was going.
    if (fetchBack)
      Bof = true;
    else
      Eof = true;
    DoAfterFetch();
    throw;
  }
  DoAfterFetch();
  return result;
}

// Picks a block, has the provider fill it through FetchBlock, and links the delivered rows into
// the item list. Returns false if no rows came, in which case the block is given back and
// ProcessNoResult is called.
bool TNXRecordSet::InternalFetch(bool fetchBack) {
  if (FCommand->GetCursorState() < TCursorState::csFetching)
    FCommand->SetCursorState(TCursorState::csFetching);
  if (!FetchingAccessible(fetchBack)) return false;

  // The block's item count is 16-bit: FetchRows is kept within 1..65535.
  const uint16_t rowsWanted = static_cast<uint16_t>(
      std::clamp<int32_t>(FFetchRows > 0 ? FFetchRows : BlockMan().DefaultItemCount, 1, MaxFetchRows));
  TBlockManager& bm = BlockMan();
  PBlockHeader block = nullptr;
  // Rows by key go to a block of their own, outside the item list.
  const bool byKey = SmartFetchState == TSmartFetchState::sfDataByKey;
  if (byKey) {
    // The block for rows by key is kept between statements and replaced only if it is too small:
    // one with 50 items serves a request for 20, but not one for 80.
    if (FSmartFetchBlock && BlockItemCount(FSmartFetchBlock) < rowsWanted) FreeSmartFetchBlock();
    if (!FSmartFetchBlock) {
      bm.AllocBlock(block, rowsWanted, true);
      FSmartFetchBlock = block;
    }
    block = FSmartFetchBlock;
    if (!FFetchBuffer) AllocFetchBuffer();
  } else if (!bm.FirstBlock || !(FUniDirectional || CanFetchBack())) {
    // The ordinary case adds a block for each fetch, so rows read earlier stay in memory and can
    // be visited again.
    bm.AllocBlock(block, rowsWanted);
    if (!FFetchBuffer) AllocFetchBuffer();
  } else {
    // Forward-only or scrollable cursor: one block serves every fetch.
    block = bm.FirstBlock;
    RecycleBlock(block);
    if (BlockItemCount(block) != rowsWanted) {
      bm.ReallocBlock(block, rowsWanted);
      // Both pointers refer to items as they were before the block was resized, so they are
      // dropped before anything follows them.
      FirstItem = LastItem = nullptr;
      if (!FFetchBuffer) AllocFetchBuffer();
    }
    // The reused block's items are no longer in the list; forward rows
    // keep numbering on from the last row held.
    FReuseOrderBase = (!fetchBack && LastItem) ? ItemOrder(LastItem) : 0;
    FirstItem = LastItem = CurrentItem = nullptr;
    // The block about to be filled is left out, because CreateBlockStruct puts its unused items on
    // the free list itself. Listing them here as well would enter them twice.
    RebuildFreeList(block);
  }
  // Has to come before FetchBlock: if the provider fails halfway, ClearBlock then finds null in
  // the untouched records instead of leftover bytes.
  InitBlock(block);
  // Saved so the error path can restore the list. For a reused block both are already null, as its
  // old rows are gone.
  PItemHeader oldFirst = FirstItem;
  PItemHeader oldLast = LastItem;
  try {
    int32_t rows = 0;
    FFetchingBlock = true;
    FBlockCutShort = false;
    FetchBlock(block, fetchBack, rows);
    FFetchingBlock = false;
    // The count comes from the provider and is used to index the block's items, so it must lie
    // between 0 and the item count.
    if (rows < 0 || rows > BlockItemCount(block)) MemDataAssert(__LINE__);
    if (rows > 0) {
      // A reused block's items left the list above, also when rows are read
      // after the fetch: the block's structure is built again for the rows
      // this fetch delivered.
      CreateBlockStruct(block, rows, fetchBack, byKey);
      ProcessFetchedBlock(block, fetchBack);
      if (byKey) {
        // The block is filled once per statement.
        FCommand->SetCursorState(TCursorState::csFetched);
        return true;
      }
      // Once the cursor has finished, no further block will be read and the fetch buffer can go.
      const TCursorState s = FCommand->GetCursorState();
      if (s == TCursorState::csInactive || s == TCursorState::csFetched) FreeFetchBuffer();
      return true;
    }
    ClearBlock(block);
    if (byKey) {
      // The block is kept for the next statement by key and just marked as empty.
      SetBlockUsedItems(block, 0);
      FCommand->SetCursorState(TCursorState::csFetched);
      ProcessNoResult(fetchBack);
      return false;
    }
    bm.FreeBlock(block);
    // Set to null so that an exception from the calls below does not make the handler free the
    // block a second time.
    block = nullptr;
    FreeFetchBuffer();
    ProcessNoResult(fetchBack);
    if (!bm.FirstBlock) InitData();
    return false;
  } catch (const std::exception& e) {
    FFetchingBlock = false;
    if (block && byKey) {
      ClearBlock(block);
      SetBlockUsedItems(block, 0);
    } else if (block) {
      ClearBlock(block);
      if (bm.FirstBlock) {
        // Items of the failed block may sit on the free list: drop them.
        bm.FreeBlock(block);
        RebuildFreeList(nullptr);
        FirstItem = oldFirst;
        LastItem = oldLast;
        // The surviving first and last items may have been linked to items of the block just
        // freed, so the list is cut at both ends.
        if (FirstItem) SetItemPrev(FirstItem, nullptr);
        if (LastItem) SetItemNext(LastItem, nullptr);
      }
    }
    // An error that ProcessFetchedException accepts is reported to the caller like a fetch without
    // rows.
    if (ProcessFetchedException(e)) return false;
    throw;
  }
}

// Sets the complex fields to null in every record, not just those that will be filled, because the
// number of rows is not known before the fetch.
void TNXRecordSet::InitBlock(PBlockHeader block) {
  if (!HasComplexFields) return;
  const TRecordComplexFields complex(Fields());
  for (int32_t i = 0; i < BlockItemCount(block); ++i) {
    void* rec = BlockRecord(block, i);
    complex.ForEach([rec](const TFieldDesc& field) { PutUnalignedPtr(BytePtr(rec, field.DataOffset), nullptr); });
  }
}

// Frees the complex values in all records of the block, used or not. This relies on unused slots
// being null. A clone returns at once and frees nothing.
void TNXRecordSet::ClearBlock(PBlockHeader block) {
  if (!HasComplexFields || GetCloned()) return;
  // FreeComplexFields for each record, with the complex fields found once.
  const TRecordComplexFields complex(Fields());
  for (int32_t i = 0; i < BlockItemCount(block); ++i) {
    void* rec = BlockRecord(block, i);
    complex.ForEach([&](const TFieldDesc& field) { FreeComplexField(rec, field); });
  }
}

// Turns the first rows items of a filled block into list items and the others into free ones. It
// needs at least one row, since it takes the item at rows - 1. A stand-alone block is linked
// within itself and leaves the record set's list and counters alone.
void TNXRecordSet::CreateBlockStruct(PBlockHeader block, int32_t rows, bool fetchBack, bool standAlone) {
  TBlockManager& bm = BlockMan();
  const int32_t firstOrder = FirstItem ? ItemOrder(FirstItem) : 0;
  const int32_t lastOrder = LastItem ? ItemOrder(LastItem) : 0;
  const int32_t count = BlockItemCount(block);
  for (int32_t i = 0; i < rows; ++i) {
    PItemHeader item = bm.BlockItem(block, i);
    SetItemBlock(item, block);
    SetItemMark(item, ItemMarkUsed);
    bm.StampItem(item);
    InitItem(item);
  }
  // The unused items' records are freed only when they hold a value: a
  // block is mostly unused when a short result meets a long read-ahead.
  std::optional<TRecordComplexFields> complex;
  if (HasComplexFields && rows < count) complex.emplace(Fields());
  for (int32_t i = rows; i < count; ++i) {
    PItemHeader item = bm.BlockItem(block, i);
    SetItemPrev(item, nullptr);
    SetItemNext(item, nullptr);
    SetItemBlock(item, block);
    SetItemMark(item, ItemMarkFree);
    SetItemRollback(item, nullptr);
    SetItemStatus(item, TItemStatus::isUnmodified);
    SetItemUpdateResult(item, TUpdateRecAction::urNone);
    // Items of a stand-alone block stay off the free list, so that a new record is never placed in
    // a block outside the item list.
    if (!standAlone) {
      SetItemNext(item, bm.FirstFree);
      if (bm.FirstFree) SetItemPrev(bm.FirstFree, item);
      bm.FirstFree = item;
    }
    if (complex && complex->HoldValue(ItemRecord(item)))
      FreeComplexFields(ItemRecord(item), true);
  }
  SetBlockUsedItems(block, static_cast<uint16_t>(rows));
  // Read and cleared at once, so the saved row number applies to this block and not to a later
  // one.
  const int32_t reuseOrderBase = FReuseOrderBase;
  FReuseOrderBase = 0;
  PItemHeader firstNew = bm.BlockItem(block, 0);
  PItemHeader lastNew = bm.BlockItem(block, rows - 1);
  if (standAlone) {
    for (int32_t i = 0; i < rows; ++i) {
      PItemHeader item = bm.BlockItem(block, i);
      SetItemPrev(item, i > 0 ? bm.BlockItem(block, i - 1) : nullptr);
      SetItemNext(item, i + 1 < rows ? bm.BlockItem(block, i + 1) : nullptr);
    }
    UpdateCachedBuffer(firstNew, lastNew);
    return;
  }
  if (fetchBack) {
    const bool wasEmpty = FirstItem == nullptr;
    // Goes from the last row to the first, putting each before FirstItem, which keeps the rows in
    // block order. With the first held row numbered 10, three rows get 7, 8 and 9. With no rows
    // held and a RecordCount of 100, they get 98, 99 and 100.
    for (int32_t i = rows - 1; i >= 0; --i) {
      PItemHeader item = bm.BlockItem(block, i);
      SetItemOrder(item, FirstItem ? ItemOrder(FirstItem) - 1 : RecordCount);
      SetItemPrev(item, nullptr);
      SetItemNext(item, FirstItem);
      if (FirstItem) SetItemPrev(FirstItem, item);
      FirstItem = item;
    }
    if (wasEmpty) LastItem = lastNew;
    else if (PItemHeader oldFirst = ItemNext(lastNew)) SetItemOrder(oldFirst, firstOrder);
  } else {
    const bool wasEmpty = FirstItem == nullptr;
    if (FUniDirectional || wasEmpty) {
      FirstItem = firstNew;
      if (wasEmpty) LastItem = nullptr;
    }
    if (LastItem) SetItemOrder(LastItem, lastOrder);
    for (int32_t i = 0; i < rows; ++i) {
      PItemHeader item = bm.BlockItem(block, i);
      // Numbers follow the last row held: after row 50 comes 51. If a reused block has emptied the
      // list, reuseOrderBase supplies the 50 instead.
      SetItemOrder(item, LastItem ? ItemOrder(LastItem) + 1 : reuseOrderBase + 1);
      SetItemPrev(item, LastItem);
      SetItemNext(item, nullptr);
      if (LastItem && ItemMark(LastItem) != ItemMarkFree) SetItemNext(LastItem, item);
      LastItem = item;
    }
  }
  SetItemPrev(FirstItem, nullptr);
  SetItemNext(LastItem, nullptr);
  UpdateCachedBuffer(firstNew, lastNew);
  InitFetchedBlock(block, rows, fetchBack);
  if (!fetchBack) {
    if (!FAllRowsFetched) FetchedCount += rows;
    // A block that is not full means the end of the rows, unless FBlockCutShort says it was ended
    // early: 10 rows in a block of 25 set the flag, while a full 25 leave it to a later fetch. It
    // is set after InitFetchedBlock, which adds unfiltered rows to RecordCount only while the flag
    // is false.
    if (rows < count && !FBlockCutShort) FAllRowsFetched = true;
  }
}

void TNXRecordSet::InitFetchedBlock(PBlockHeader block, int32_t rows, bool fetchBack) {
  const bool filtered = FilterFunc || FilterRecordFunc || FilterExtraFunc;
  if (filtered && !FFetchAll) {
    TBlockManager& bm = BlockMan();
    // With a filter the rows can't simply be counted, so InitFetchedItems goes through them,
    // starting at the end of the block nearest to the rows already held.
    InitFetchedItems(fetchBack ? bm.BlockItem(block, rows - 1) : bm.BlockItem(block, 0),
                     FAllRowsFetched || fetchBack, fetchBack);
  } else if (!fetchBack && !FAllRowsFetched) {
    RecordCount += rows;
  }
}

void TNXRecordSet::FreePrevBlocks() {
  TBlockManager& bm = BlockMan();
  // Without a current item there is no block to keep, so everything is released.
  if (!CurrentItem) {
    ReleaseAllComplexValuesOfBlocks();
    bm.FreeAllBlocks();
    FirstItem = LastItem = nullptr;
    return;
  }
  PBlockHeader current = ItemBlock(CurrentItem);
  PItemHeader first = CurrentItem;
  while (ItemPrev(first) && ItemBlock(ItemPrev(first)) == current) first = ItemPrev(first);
  // Blocks come first in the manager's chain when fetched last: the ones
  // after the current block were fetched before it.
  PBlockHeader b = BlockNext(current);
  while (b) {
    // Read before FreeBlock, since the link is stored in the block that is about to go.
    PBlockHeader next = BlockNext(b);
    // Needs the block's records, so it comes before the block is freed; the complex values are
    // reached through pointers held there.
    ClearBlock(b);
    // The free-list entries of a released block go with it; the blocks
    // kept are not walked, so a fetch costs the rows it releases.
    bm.UnlinkFreeItems(b);
    bm.FreeBlock(b);
    b = next;
  }
  // The items before this one are gone, so the list has to start here and its back link must be
  // cut.
  FirstItem = first;
  SetItemPrev(FirstItem, nullptr);
  RowListChanged();
}

// Frees the rows before the current block and passes their number to RowsLeftBehind. With blocks
// of 25 rows and the current item in the third, that is 50. They are counted first, because the
// items no longer exist after FreePrevBlocks.
void TNXRecordSet::LeaveRowsBehind() {
  if (!CurrentItem || !CanLeaveRowsBehind()) return;
  // The records before the current item's block go (FreePrevBlocks).
  const PBlockHeader current = ItemBlock(CurrentItem);
  int64_t rows = 0;
  for (PItemHeader p = FirstItem; p && ItemBlock(p) != current; p = ItemNext(p)) ++rows;
  if (rows == 0) return;
  FreePrevBlocks();
  FRowsLeftBehind = true;
  RowsLeftBehind(rows);
}

void TNXRecordSet::ReleaseAllComplexValuesOfBlocks() {
  for (PBlockHeader b = BlockMan().FirstBlock; b; b = BlockNext(b)) ClearBlock(b);
}

// Builds the free list again from the item marks alone, so links into a block that was freed or is
// being reused disappear. With a null argument no block is left out.
void TNXRecordSet::RebuildFreeList(PBlockHeader skip) {
  TBlockManager& bm = BlockMan();
  bm.FirstFree = nullptr;
  for (PBlockHeader k = bm.FirstBlock; k; k = BlockNext(k)) {
    if (k == skip) continue;
    for (int32_t i = 0; i < BlockItemCount(k); ++i) {
      PItemHeader item = bm.BlockItem(k, i);
      if (ItemMark(item) != ItemMarkFree) continue;
      SetItemPrev(item, nullptr);
      SetItemNext(item, bm.FirstFree);
      if (bm.FirstFree) SetItemPrev(bm.FirstFree, item);
      bm.FirstFree = item;
    }
  }
}

// ---- navigation ----

void TNXRecordSet::GetNextRecord(void* recBuf) {
  if (GetEOF()) return;
  if (FirstItem) {
    // A null CurrentItem with rows held stands for the position before the first row.
    CurrentItem = CurrentItem ? ItemNext(CurrentItem) : FirstItem;
  } else {
    if (!Fetch(false)) {
      Eof = true;
      return;
    }
    CurrentItem = FirstItem;
  }
  for (;;) {
    while (!CurrentItem) {
      // Remembered before the fetch, because the fetch moves LastItem and the row wanted next is
      // the one after the old last item.
      PItemHeader last = LastItem;
      if (!Fetch(false)) {
        Eof = true;
        return;
      }
      if (FUniDirectional || CanFetchBack()) {
        if (FirstItem) SetItemPrev(FirstItem, nullptr);
        if (LastItem) SetItemNext(LastItem, nullptr);
      }
      // A reused block (forward-only or server cursor) holds only the new
      // rows: they start at the first item.
      const bool reused = FUniDirectional || CanFetchBack();
      CurrentItem = (!last || reused || !IsLiveItem(last)) ? FirstItem : ItemNext(last);
    }
    // A record left out, for instance by a filter, is skipped. If that uses up the block, the
    // inner loop fetches another, so one call can read several blocks.
    if (!OmitRecord(CurrentItem)) break;
    CurrentItem = ItemNext(CurrentItem);
  }
  Bof = false;
  Eof = false;
  if (recBuf) GetRecord(recBuf);
}

// Has three cases: a forward-only set can't go back and reports the beginning, a set that keeps
// its rows uses the base class, and a cursor that can fetch backwards mirrors GetNextRecord.
void TNXRecordSet::GetPriorRecord(void* recBuf) {
  if (FUniDirectional) {
    Bof = true;
    CurrentItem = nullptr;
    return;
  }
  if (!CanFetchBack()) {
    TMemData::GetPriorRecord(recBuf);
    return;
  }
  if (GetBOF()) return;
  if (LastItem) {
    // A null CurrentItem stands for the position after the last row, so moving back starts at
    // LastItem.
    CurrentItem = CurrentItem ? ItemPrev(CurrentItem) : LastItem;
  } else {
    if (!Fetch(true)) {
      Bof = true;
      return;
    }
    CurrentItem = LastItem;
  }
  for (;;) {
    while (!CurrentItem) {
      PItemHeader first = FirstItem;
      if (!Fetch(true)) {
        Bof = true;
        return;
      }
      if (FirstItem) SetItemPrev(FirstItem, nullptr);
      if (LastItem) SetItemNext(LastItem, nullptr);
      // The server cursor reuses its block: the new rows end at the last item.
      (void)first;
      CurrentItem = LastItem;
    }
    if (!OmitRecord(CurrentItem)) break;
    CurrentItem = ItemPrev(CurrentItem);
  }
  Bof = false;
  Eof = false;
  if (recBuf) GetRecord(recBuf);
}

// A forward-only set holds a single block, so deleting its last row needs a fetch to find the next
// one. Other sets use the base class.
void TNXRecordSet::DeleteRecord() {
  if (!FUniDirectional) {
    TMemData::DeleteRecord();
    return;
  }
  if (!CurrentItem) MemDataAssert(__LINE__);
  InternalDelete();
  const int32_t order = ItemOrder(CurrentItem);
  if (ItemNext(CurrentItem)) {
    RemoveRecord();
    // If just one row remains in the block, it takes the number of the deleted row.
    if (CurrentItem && !ItemPrev(CurrentItem) && !ItemNext(CurrentItem)) SetItemOrder(CurrentItem, order);
  } else {
    // The last row of the block: the next block takes its place.
    SetItemOrder(CurrentItem, order - 1);
    // The reused block numbers on from the value just lowered: deleting row 10 leaves 9 there, so
    // the first new row becomes 10 when the block keeps its size.
    Fetch(false);
    CurrentItem = FirstItem;
    if (!CurrentItem) Eof = true;
  }
}

void TNXRecordSet::FilterUpdated() {
  const bool wasEof = Eof;
  TMemData::FilterUpdated();
  const TCursorState s = FCommand->GetCursorState();
  // The end position survives a filter change only if the cursor has nothing more to give.
  // Otherwise rows still to be fetched might pass the new filter.
  Eof = wasEof && (s == TCursorState::csInactive || s == TCursorState::csFetched);
}

void TNXRecordSet::SetIndexFieldNames(const AnsiString& value) {
  FIndexFieldNames = value;
  TMemData::SetIndexFieldNames(value);
}

void TNXRecordSet::SortItems() {
  // Sorting needs all rows in memory, because blocks fetched later would be added at the end
  // whatever their values. Without an index or a saved order this is skipped.
  if (GetIndexFieldCount() > 0 || SavedOrderValid) FetchAll();
  TMemData::SortItems();
}

void TNXRecordSet::SetSortDefaults(TSortColumn& column) {
  TMemData::SetSortDefaults(column);
  TNXConnection* connection = GetConnection();
  if (!connection) return;
  // The connection's setting is used only if its low byte is no greater than stBinary; otherwise,
  // or with no connection, the base class default stays.
  const auto type = static_cast<uint8_t>(connection->GetDefaultSortType() & 0xFF);
  if (type <= static_cast<uint8_t>(TSortType::stBinary)) column.SortType = static_cast<TSortType>(type);
}

void TNXRecordSet::CheckIndexFields() const {
  // A forward-only set reuses one block and never holds all rows, so it can't sort them.
  if (FUniDirectional) throw Exception(SIndexFieldNamesUniDirectional);
}

// ---- record layout and changed bits ----

void TNXRecordSet::InitRecordSize() {
  TMemData::InitRecordSize();
  // The data area and the NULL bytes are laid out; the changed bits follow.
  int64_t size = static_cast<int64_t>(DataSize) + GetIndicatorSize();
  // With 40 bytes of data and 2 NULL bytes, the changed bits start at offset 42; for 10 fields
  // they take 2 bytes, and the next area starts at 44.
  FChangedIndicatorOffset = static_cast<int32_t>(size);
  size += GetChangedIndicatorSize();
  // The smart-fetch areas (none while smart fetch is off).
  FFetchStateOffset = static_cast<int32_t>(size);
  size += GetFetchStateSize();
  FRefCountOffset = static_cast<int32_t>(size);
  size += GetRefCountSize();
  FItemPtrOffset = static_cast<int32_t>(size);
  size += GetItemPtrSize();
  // With smart fetch off these areas do not exist, and their offsets are set to 0 rather than to
  // the end of the record.
  if (GetFetchStateSize() == 0) FFetchStateOffset = FRefCountOffset = FItemPtrOffset = 0;
  // Rounds the record up to an even size: 43 becomes 44.
  size += size & 1;
  // The sum is kept in 64 bits so that a layout too large for RecordSize is refused here and does
  // not wrap around.
  if (size > INT32_MAX) throw EMemDataError(SValueTooLarge);
  RecordSize = static_cast<int32_t>(size);
}

int32_t TNXRecordSet::GetChangedIndicatorSize() const {
  if (!FChangedIndicators) return 0;
  const int32_t count = FFields ? Fields().Count() : 0;
  // One bit per field, rounded up to whole bytes: 8 fields take 1 byte and 9 take 2. With no
  // fields one byte is still reserved.
  return count > 0 ? (count - 1) / 8 + 1 : 1;
}

void TNXRecordSet::ClearChangedIndicators(void* recBuf) const {
  const int32_t size = GetChangedIndicatorSize();
  if (size > 0) std::fill_n(BytePtr(recBuf, FChangedIndicatorOffset), size, uint8_t{0});
}

// FieldNo counts from 1, so field 10 is bit 9, which is bit 1 of the second byte. A field without
// a number, or with one beyond the area, reads as unchanged.
bool TNXRecordSet::GetChanged(const TFieldDesc& field, void* recBuf) const {
  if (!FChangedIndicators || field.FieldNo < 1) return false;
  const int32_t bit = field.FieldNo - 1;
  if (bit / 8 >= GetChangedIndicatorSize()) return false;
  return (*BytePtr(recBuf, FChangedIndicatorOffset + bit / 8) >> (bit % 8)) & 1;
}

// Uses the same bit position as GetChanged and leaves the other fields' bits in that byte alone. A
// field that has no bit is ignored without an error.
void TNXRecordSet::SetChanged(const TFieldDesc& field, void* recBuf, bool value) {
  if (!FChangedIndicators || field.FieldNo < 1) return;
  const int32_t bit = field.FieldNo - 1;
  if (bit / 8 >= GetChangedIndicatorSize()) return;
  uint8_t* p = BytePtr(recBuf, FChangedIndicatorOffset + bit / 8);
  if (value)
    *p = static_cast<uint8_t>(*p | (1u << (bit % 8)));
  else
    *p = static_cast<uint8_t>(*p & ~(1u << (bit % 8)));
}

}  // namespace ombrix
