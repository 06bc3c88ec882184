// The in-memory record store: records kept as a doubly linked list of items
// with a current position, record numbers among the visible records,
// bookmarks, a cached filter answer per item and the record operations. Also
// the line-break functions of field access and the record store's
// process-wide hooks and settings.
#pragma once

#include <memory>
#include <vector>

#include "runtime/MemData.h"
#include "runtime/Variant.h"

namespace ombrix {

// ---- line-break conversion ----
// Source and length, destination and capacity; the result is the number of
// units written. Lengths count bytes (8-bit forms) or characters; the
// destination holds capacity + 1 units: a NUL always follows the result.
int32_t AddCRString(const char* source, int32_t sourceLen, char* dest, int32_t destLen);
int32_t RemoveCRString(const char* source, int32_t sourceLen, char* dest, int32_t destLen);
int32_t AddCRUnicode(const char16_t* source, int32_t sourceLen, char16_t* dest, int32_t destLen);
int32_t RemoveCRUnicode(const char16_t* source, int32_t sourceLen, char16_t* dest, int32_t destLen);
int32_t AddCRBigEndian(const char16_t* source, int32_t sourceLen, char16_t* dest, int32_t destLen);
int32_t RemoveCRBigEndian(const char16_t* source, int32_t sourceLen, char16_t* dest, int32_t destLen);

// ---- process-wide hooks and settings of the record store ----

// Raises a general error with the message.
[[noreturn]] void DataError(const WideString& message);
void StartWait();
void StopWait();
WideString ApplicationTitle();
// Hooks a host may set (nil at start).
void SetWaitProcs(void (*startWait)(), void (*stopWait)());
void SetApplicationTitleProc(WideString (*proc)());
// Joins a duplicate column name and its number ("_" by default).
AnsiString UniqueFieldIndexSeparator();
void SetUniqueFieldIndexSeparator(const AnsiString& value);
// Members made for one array column at most (100).
constexpr int32_t MaxArrayItem = 100;

// ---- the in-memory record list ----

// One changed record of cached-updates mode, in the order of the first change.
struct TCacheItem {
  PItemHeader Item = nullptr;
  PItemHeader RestoreItem = nullptr;
  TCacheItem* Next = nullptr;
};

// One column of a local sort order.
struct TSortColumn {
  TFieldDesc* FieldDesc = nullptr;
  bool DescendingOrder = false;
  TSortType SortType = TSortType::stCaseSensitive;
};

enum class TReorderOption : uint8_t { roInsert, roDelete, roFull };
// Worked out from the list of visible records, dropped whenever the list or
// a record's visibility changes; a store and its clones share it. Changes
// counts those drops, so that what a store keeps of its own (its row index)
// knows when it is out of date.
struct TRecordNoCache {
  std::vector<PItemHeader> Items;  // the visible records by number
  uint64_t Changes = 0;
  void clear() {
    Items.clear();
    ++Changes;
  }
};

// The visible records by number, every record loaded: built on first use and
// kept until the list or a visibility changes, so that scrolling to a row,
// and finding a row's number, need no walk through the list.
struct TRowIndex {
  std::vector<PItemHeader> Rows;  // Rows[n - 1]: record n
  // Each record with its place in Rows, in the order of the items'
  // addresses (built when first needed): found without reading the item.
  std::vector<std::pair<PItemHeader, uint32_t>> ByItem;
  uint64_t Changes = 0;
  PItemHeader First = nullptr;
  PItemHeader Last = nullptr;
  bool Built = false;
};

// Keeps every record of a result set in memory. A provider appends fetched
// items (InitFetchedItems) and overrides Fetch to load more rows; the
// application's changes go through the record operations.
//
// Items are handed out by a block manager; a pointer to an item (the current
// item, a bookmark's item) is followed only after it was found in this
// store's live blocks or list, so a freed item is detected, never read.
class TMemData : public TData {
public:
  TMemData();
  ~TMemData() override;

  // ---- items ----
  virtual void InitItem(PItemHeader item);
  // A new item before the current one (at the end when Eof); not written.
  PItemHeader InsertItem();
  PItemHeader AppendItem();
  // Unlinks the item, releases its values and frees it; nil is ignored.
  virtual void DeleteItem(PItemHeader item);
  PItemHeader GetFirstItem() const { return FirstItem; }
  PItemHeader GetLastItem() const { return LastItem; }
  PItemHeader GetCurrentItem() const { return CurrentItem; }
  // Positions on an item of this store; False (position kept) for anything
  // that is not an item in use, including a freed one.
  bool SetToItem(PItemHeader item);
  // The item is in this store's list (searched from the first item).
  bool ItemIsValid(PItemHeader item) const;
  // The pointer is an in-use slot of this store's blocks (no list walk).
  bool IsLiveItem(PItemHeader item) const;
  TBlockManager& BlockMan() const { return *FBlockMan; }
  void* ItemRecord(PItemHeader item) const { return TBlockManager::GetRecordPtr(item); }

  // ---- navigation ----
  bool GetEOF() const override { return CurrentItem == nullptr && Eof; }
  bool GetBOF() const override { return CurrentItem == nullptr && Bof; }
  void SetToBegin() override;
  void SetToEnd() override;
  void GetNextRecord(void* recBuf) override;
  void GetPriorRecord(void* recBuf) override;
  void GetRecord(void* recBuf) override;
  int32_t GetRecordNo() const override;
  void SetRecordNo(int32_t value) override;
  void ReorderItems(PItemHeader item, TReorderOption option);
  void InitFetchedItems(PItemHeader firstItem, bool keepCount, bool fetchBack);
  int32_t PrepareRecNoCache();
  // The visible records in list order (the records loaded so far): record n
  // is [n - 1].
  const std::vector<PItemHeader>& RowsByNumber();
  // The 1-based number of a visible record among RowsByNumber, 0 when the
  // item is none of them (a freed item, a hidden record: never read).
  int64_t RowNumberOf(PItemHeader item);
  // The row index holds the list as it is.
  bool RowIndexCurrent() const;
  int32_t GetRefreshIteration() const { return RefreshIteration; }
  // Loads more rows; this store has none to load.
  virtual bool Fetch(bool /*fetchBack*/) { return false; }
  virtual bool IsSupportedDataType(uint16_t /*dataType*/) const { return false; }

  // ---- bookmarks ----
  void GetBookmark(TRecBookmark& bookmark) override;
  void SetToBookmark(const TRecBookmark* bookmark) override;
  bool BookmarkValid(const TRecBookmark* bookmark) override;
  int32_t CompareBookmarks(const TRecBookmark* b1, const TRecBookmark* b2) override;
  // The bookmark's own record is still in the list (not a later record in
  // its slot, not one of an earlier generation).
  bool BookmarkItemValid(const TRecBookmark* bookmark) const;

  // ---- filter ----
  bool OmitRecord(PItemHeader item);
  void ClearItemsOmittedStatus();
  void FilterUpdated() override;
  void SetFilterItemTypes(TItemTypes value) override;
  void SetExpressionRecBuf(void* recBuf) override;
  void UpdateCachedBuffer(PItemHeader firstItem, PItemHeader lastItem);

  // ---- record operations ----
  void PutRecord(void* recBuf) override;
  void RefreshRecord(void* recBuf);
  void AddRecord(void* recBuf);
  void InsertRecord(void* recBuf) override;
  void AppendRecord(void* recBuf) override;
  void UpdateRecord(void* recBuf) override;
  void DeleteRecord() override;
  void RemoveRecord();
  void PostRecord(void* recBuf) override;

  // ---- the list of changes of cached-updates mode ----
  void AddCacheItem(TCacheItem* entry);
  void RemoveItemFromCache(PItemHeader item);
  void FreeCachedItem(TCacheItem* entry);
  // Gives an updated record its old version back.
  virtual void RollbackItem(PItemHeader item);
  void RevertItem(PItemHeader item);
  void RevertRecord();
  void CancelUpdates() override;
  TItemStatus GetUpdateStatus() override;
  TUpdateRecAction GetUpdateResult() override;
  bool GetUpdatesPending() override;
  bool HasUpdatedOrDeletedRecords() override;
  TCacheItem* Cache() const { return FCache; }

  // ---- applying cached updates (MemDataCache.cpp) ----
  // The buffers (RecordSize bytes each, owned by the caller) through which
  // ApplyUpdates hands each record and its old version to the callback.
  void SetCacheRecBuf(void* newBuf, void* oldBuf);
  // Passes the changes of the kinds to ApplyRecord one record at a time, in
  // the order of the first change, and keeps each record's answer. An
  // exception from the callback stops the walk and reaches the caller with
  // the failing record current.
  void ApplyUpdates(TUpdateRecKinds kinds);
  // Applies what is pending, then settles every applied record.
  void CommitUpdates();
  // Undoes an apply (e.g. after the transaction was rolled back): every
  // change can be applied again.
  void RestoreUpdates();
  // The old version of the current record (the record itself when it has none).
  void GetOldRecord(void* recBuf);
  // Hooks of a sorted store: the order of a buffer against the item's
  // record (0 when unsorted), and moving the current record to its place.
  virtual int32_t CompareRecordToBuf(PItemHeader item, void* recBuf);
  virtual void MoveSortedRecord(int32_t direction);
  // Moves the item towards its sorted place (direction > 0: towards the
  // end) past every neighbour it compares beyond; True when it moved.
  bool MoveSortedItem(PItemHeader item, int32_t direction);
  void* NewCacheRecBuf = nullptr;

  // ---- local sorting (MemDataSort.cpp) ----
  // Field names with options: "Name DESC CIS; Id", "[Order Date] BIN".
  virtual void SetIndexFieldNames(const AnsiString& value);
  const AnsiString& IndexFieldNames() const { return FIndexFieldNames; }
  // Parses the text into sort columns; raises for an unknown field or a bad
  // option (the columns before the error are kept).
  void UpdateIndexFields();
  void ClearIndexFields();
  TSortColumn& GetIndexField(int32_t index) { return FIndexFields.at(static_cast<size_t>(index)); }
  int32_t GetIndexFieldCount() const { return static_cast<int32_t>(FIndexFields.size()); }
  virtual void CheckIndexFields() {}
  virtual void SetSortDefaults(TSortColumn& column);
  // Order of two records by the sort columns (0 without columns).
  int32_t CompareRecords(void* recBuf1, void* recBuf2);
  int32_t CompareBySavedOrder(PItemHeader item1, PItemHeader item2) const;
  // Sorts the list by the columns, keeping the list order of equal keys; with
  // no columns left, brings back the order before the first sort.
  virtual void SortItems();
  void* OldCacheRecBuf = nullptr;

  void UpdateRecordSize();
  void Reopen() override;
  void InitFields() override;
  // The sort columns point at descriptors: they go with them.
  void ClearFields() override;
  void BindData(TData* source) override;
  void UnBindData() override;

  int32_t FetchedCount = 0;

protected:
  void InitData() override;
  void FreeData() override;
  void CreateDataObjects() override;
  void FreeDataObjects() override;
  void InternalUpdateClonedData() override;
  void ResetFilterResult(PItemHeader item) {
    if (!item) return;
    SetItemFilterResult(item, TItemFilterState::fsNotChecked);
    RowListChanged();
  }
  // The list or a record's visibility changed in a way the list's own
  // operations do not see.
  void RowListChanged() {
    if (FRecordNoCache) FRecordNoCache->clear();
  }
  bool Tracked() const { return CachedUpdates && !LocalUpdate; }
  TCacheItem* FindCacheItem(PItemHeader item, TCacheItem** prev) const;

  PItemHeader FirstItem = nullptr;
  PItemHeader LastItem = nullptr;
  PItemHeader CurrentItem = nullptr;
  int32_t RefreshIteration = 0;
  bool SavedOrderValid = false;
  // A record moved to another place in the sort order since the record
  // numbers were last worked out.
  bool FOrderStale = false;
  TCacheItem* FCache = nullptr;
  TCacheItem* FLastCache = nullptr;
  std::shared_ptr<TBlockManager> FBlockMan;
  std::shared_ptr<TRecordNoCache> FRecordNoCache;
  TRowIndex FRowIndex;
  std::vector<uint8_t> FCalcBuf1;
  std::vector<uint8_t> FCalcBuf2;
  AnsiString FIndexFieldNames;
  std::vector<TSortColumn> FIndexFields;

private:
  void FreeCache();
  void ReleaseAllComplexValues();
};

}  // namespace ombrix
