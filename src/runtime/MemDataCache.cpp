// Applying the changes of cached-updates mode: the walk over the list of
// changes with a per-record callback, suspended runs and retries, commit,
// restore after a rolled-back apply, and the old version of a record.
#include <cstring>
#include <vector>

#include "runtime/MemDataStore.h"

namespace ombrix {

namespace {

// Clears a flag on every path out.
class TFlagGuard {
public:
  // Guards do not nest: the destructor writes false whatever the flag held before, so an inner
  // guard on the same flag ends the outer one early.
  explicit TFlagGuard(bool& flag) : FFlag(flag) { FFlag = true; }
  ~TFlagGuard() { FFlag = false; }
  TFlagGuard(const TFlagGuard&) = delete;
  TFlagGuard& operator=(const TFlagGuard&) = delete;

private:
  bool& FFlag;
};

}  // namespace

// Just the pointers are kept, so both buffers must have room for a record and outlive their use in
// ApplyUpdates. Leaving either one null makes ApplyUpdates use buffers of its own for both.
void TMemData::SetCacheRecBuf(void* newBuf, void* oldBuf) {
  NewCacheRecBuf = newBuf;
  OldCacheRecBuf = oldBuf;
}

void TMemData::ApplyUpdates(TUpdateRecKinds kinds) {
  if (!CachedUpdates) return;
  PItemHeader saved = CurrentItem;
  // Buffers of our own when the owner has set none.
  std::vector<uint8_t> ownNew, ownOld;
  void* newBuf = NewCacheRecBuf;
  void* oldBuf = OldCacheRecBuf;
  if (!newBuf || !oldBuf) {
    // The extra byte keeps the vectors non-empty, so data() is a real pointer even when RecordSize
    // is 0.
    ownNew.assign(static_cast<size_t>(RecordSize) + 1, 0);
    ownOld.assign(static_cast<size_t>(RecordSize) + 1, 0);
    newBuf = ownNew.data();
    oldBuf = ownOld.data();
  }
  bool reorder = false;
  {
    // An exception leaves here with the failing record current.
    TFlagGuard processing(InCacheProcessing);
    TCacheItem* prev = nullptr;
    TCacheItem* e = FCache;
    TCacheItem* runStart = nullptr;  // first record of the open suspended run
    while (e) {
      PItemHeader item = e->Item;
      // An applied entry stays linked until CommitUpdates, so it is passed over but still becomes
      // prev for the link test below.
      if (ItemUpdateResult(item) == TUpdateRecAction::urApplied) {
        prev = e;
        e = e->Next;
        continue;
      }
      CurrentItem = item;
      // This stands when the record's kind is not in kinds: the case breaks out before the
      // callback, and urFail is stored as the result.
      TUpdateRecAction action = TUpdateRecAction::urFail;
      const TItemStatus status = ItemStatus(item);
      // Tells the callback that no later entry has the same status. For updated, deleted, updated,
      // the first update gets false and the other two get true.
      bool last = true;
      for (TCacheItem* x = e->Next; x; x = x->Next)
        if (ItemStatus(x->Item) == status) {
          last = false;
          break;
        }
      // Read before the callback, which may free e.
      TCacheItem* const next = e->Next;
      // The callback may have changed the list (reverted or removed this
      // record): the entry counts only when it is still linked where it was,
      // and nothing more is written to a record that left it.
      auto linkedNow = [&] { return FActive && (prev ? prev->Next == e : FCache == e); };
      switch (status) {
        case TItemStatus::isUpdated:
          if (!(kinds & UpdateRecKindBit(TUpdateRecKind::ukUpdate))) break;
          {
            PItemHeader rb = ItemRollback(item);
            FBlockMan->GetRecord(item, newBuf);
            if (rb)
              FBlockMan->GetRecord(rb, oldBuf);
            else
              FBlockMan->GetRecord(item, oldBuf);
            ApplyRecord(TUpdateRecKind::ukUpdate, action, last);
            // A skipped record keeps its values and its rollback copy; its result is still stored
            // below.
            if (action == TUpdateRecAction::urSkip || !linkedNow()) break;
            // Must come before PutRecord, which overwrites the values compared here. A nonzero
            // result means the callback changed the record's place in the sort order.
            const int32_t c = CompareRecordToBuf(item, newBuf);
            FBlockMan->PutRecord(item, newBuf);
            rb = ItemRollback(item);
            if (rb) {
              // Made once per entry, so a second pass over the record cannot replace the older
              // copy that RestoreUpdates needs. The copy takes its own references before the
              // rollback copy drops its references below.
              if (!e->RestoreItem) {
                PItemHeader restore = nullptr;
                FBlockMan->AllocItem(restore);
                InitItem(restore);
                FBlockMan->CopyRecord(rb, restore);
                AddRefComplexFields(ItemRecord(restore), false);
                e->RestoreItem = restore;
              }
              // The rollback copy now takes the values just applied. CopyRecord overwrites the
              // fields raw, so the old references are dropped first and the new ones counted
              // afterwards.
              FreeComplexFields(ItemRecord(rb), true);
              FBlockMan->CopyRecord(item, rb);
              AddRefComplexFields(ItemRecord(rb), false);
            }
            if (c != 0) {
              MoveSortedRecord(c);
              reorder = true;
            }
          }
          break;
        case TItemStatus::isAppended:
          if (!(kinds & UpdateRecKindBit(TUpdateRecKind::ukInsert))) break;
          {
            FBlockMan->GetRecord(item, newBuf);
            // An insert has no earlier version, so both buffers start with the same values. Values
            // the callback puts in newBuf are written back whatever action it chose.
            FBlockMan->GetRecord(item, oldBuf);
            ApplyRecord(TUpdateRecKind::ukInsert, action, last);
            if (!linkedNow()) break;
            const int32_t c = CompareRecordToBuf(item, newBuf);
            FBlockMan->PutRecord(item, newBuf);
            if (c != 0) {
              MoveSortedRecord(c);
              reorder = true;
            }
          }
          break;
        case TItemStatus::isDeleted:
          if (!(kinds & UpdateRecKindBit(TUpdateRecKind::ukDelete))) break;
          // Nothing is copied back for a deleted record; the callback just sees its last values.
          FBlockMan->GetRecord(item, newBuf);
          FBlockMan->GetRecord(item, oldBuf);
          ApplyRecord(TUpdateRecKind::ukDelete, action, last);
          break;
        case TItemStatus::isUnmodified:
          MemDataAssert(__LINE__);
      }

      const bool linked = linkedNow();
      if (!linked) {
        bool found = false;
        // Pointers are compared without being dereferenced, since the callback may have freed
        // these entries. A null next is not found either, which ends the walk.
        for (TCacheItem* x = FCache; x && !found; x = x->Next) found = x == next;
        if (runStart) {
          bool runLive = false;
          for (TCacheItem* x = FCache; x && !runLive; x = x->Next) runLive = x == runStart;
          if (!runLive) runStart = nullptr;
        }
        if (!FActive || !found) break;
        e = next;
        if (!linked) {
          // prev stays valid only when it is still in the list.
          bool prevLive = false;
          for (TCacheItem* x = FCache; x && !prevLive; x = x->Next) prevLive = x == prev;
          if (!prevLive) {
            prev = nullptr;
            for (TCacheItem* x = FCache; x && x != next; x = x->Next) prev = x;
          }
        }
        continue;
      }

      // A suspended record waits for the first later one that is not suspended and then takes its
      // result: suspended, suspended, applied leaves three applied records. A run still open at
      // the end of the list stays suspended.
      if (action == TUpdateRecAction::urSuspended) {
        SetItemUpdateResult(item, action);
        if (!runStart) runStart = e;
        prev = e;
        e = e->Next;
        continue;
      }
      if (runStart) {
        for (TCacheItem* x = runStart; x && x != e; x = x->Next) SetItemUpdateResult(x->Item, action);
      }
      SetItemUpdateResult(item, action);
      if (action == TUpdateRecAction::urRetry) {
        if (runStart) {
          // Goes back to the start of the run, so prev has to be found again for linkedNow.
          // Without a run, e is unchanged and the same record is offered until the callback
          // answers something else.
          e = runStart;
          prev = nullptr;
          for (TCacheItem* x = FCache; x && x != runStart; x = x->Next) prev = x;
          runStart = nullptr;
        }
        continue;  // the same record (or the run) again
      }
      runStart = nullptr;
      prev = e;
      e = e->Next;
    }
    if (OnAfterApplyUpdates) OnAfterApplyUpdates();
  }
  // The callback may have removed the record that was current; then the position stays where the
  // walk left it.
  if (!saved || IsLiveItem(saved)) CurrentItem = saved;
  // Done after the walk, because a full reorder in the middle of it would work on records still
  // being processed.
  if (reorder) ReorderItems(nullptr, TReorderOption::roFull);
  InternalCacheApplied();
}

void TMemData::CommitUpdates() {
  TFlagGuard processing(InCacheProcessing);
  if (GetUpdatesPending()) {
    ApplyUpdates(UpdateRecKindsAll);
    // The guard inside ApplyUpdates has cleared the flag, and the removals below still need it
    // set.
    InCacheProcessing = true;
  }
  TCacheItem* prev = nullptr;
  TCacheItem* e = FCache;
  while (e) {
    TCacheItem* next = e->Next;
    PItemHeader item = e->Item;
    // Failed, skipped and suspended changes stay in the list for a later ApplyUpdates.
    if (ItemUpdateResult(item) != TUpdateRecAction::urApplied) {
      prev = e;
      e = next;
      continue;
    }
    if (PItemHeader rb = ItemRollback(item)) {
      FreeComplexFields(ItemRecord(rb), true);
      FBlockMan->FreeItem(rb);
      SetItemRollback(item, nullptr);
    }
    // Unlinked first: DeleteItem of a deleted record must not find it.
    if (prev)
      prev->Next = next;
    else
      FCache = next;
    // Removing the tail makes prev the new tail, or null when the list is now empty.
    if (FLastCache == e) FLastCache = prev;
    if (ItemStatus(item) == TItemStatus::isDeleted) {
      // Cleared first so that the current position does not point at a freed record.
      if (CurrentItem == item) CurrentItem = nullptr;
      DeleteItem(item);
    } else {
      SetItemStatus(item, TItemStatus::isUnmodified);
      SetItemUpdateResult(item, TUpdateRecAction::urNone);
    }
    FreeCachedItem(e);
    e = next;
  }
}

void TMemData::RestoreUpdates() {
  if (!CachedUpdates) return;
  for (TCacheItem* e = FCache; e; e = e->Next) {
    PItemHeader item = e->Item;
    if (e->RestoreItem) {
      if (PItemHeader rb = ItemRollback(item)) {
        FreeComplexFields(ItemRecord(rb), true);
        // The raw copy hands the references of RestoreItem over to the rollback copy. That is why
        // RestoreItem is freed here without FreeComplexFields, unlike in the branch below.
        FBlockMan->CopyRecord(e->RestoreItem, rb);
        FBlockMan->FreeItem(e->RestoreItem);
      } else {
        FreeComplexFields(ItemRecord(e->RestoreItem), true);
        FBlockMan->FreeItem(e->RestoreItem);
      }
      e->RestoreItem = nullptr;
    }
    // ApplyUpdates passes over urApplied entries alone, so this reset makes the change eligible
    // again.
    SetItemUpdateResult(item, TUpdateRecAction::urNone);
  }
}

void TMemData::GetOldRecord(void* recBuf) {
  if (GetEOF() || GetBOF() || !CurrentItem) return;
  // A record hidden from view is not reported: the position moves on to the next one first.
  if (OmitRecord(CurrentItem)) GetNextRecord(recBuf);
  if (!CurrentItem) return;
  PItemHeader rb = ItemRollback(CurrentItem);
  // Without a rollback copy the current values are also the old ones.
  FBlockMan->GetRecord(rb ? rb : CurrentItem, recBuf);
}

}  // namespace ombrix
