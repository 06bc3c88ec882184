// Smart fetch of the record set: a SELECT is opened in two passes, first the
// key columns (and optionally some prefetched columns) of every row, then,
// when a record's other values are first read, the full rows of a group of
// neighbouring records by their key values. Each record carries a fetch
// state, an index into a reference-count table and a pointer to its item.
//
// Reference counting: a record's entry counts the record itself and every
// copy of it that a caller registered with AddRef (the byte is 101 for one
// reference). Copies share the record's complex values; the last holder
// frees them. The byte never wraps: a reference beyond 255 is refused.
#include <algorithm>
#include <cstring>

#include "provider/NXAccessFieldDesc.h"
#include "provider/NXAccessRecordSet.h"
#include "provider/RKSQLGenerator.h"
#include "provider/RKSQLGeneratorSource.h"

namespace ombrix {

namespace {

constexpr const char* SKeyFieldsNotFound = "Key fields not found";
constexpr const char* SNoDataToFetch = "There is no data to fetch";
constexpr const char* SOnlySelectAllowed = "Only SELECT statement is allowed";
constexpr const char* SFieldsNotCorrespond =
    "Fields of received result set do not correspond to fields of source dataset";
constexpr const char* SRecordNotFound = "Record is not found";
constexpr const char* STooManyReferences = "Too many references to one record";

// Being noreturn, this lets a caller use a pointer right after its null test, as SyncKeyFields
// does with the field it looks up, without a return of its own.
[[noreturn]] void SmartFetchError(const char* message) {
  throw ESmartFetchError(Utf8ToWide(message));
}

// The do/while makes the check one statement, so it can stand in an if without braces, and
// __LINE__ gives the line of the check that failed.
#define SF_CHECK(cond)                                  \
  do {                                                  \
    if (!(cond)) AssertionFailed("NXAccess", __LINE__); \
  } while (0)

bool SameTextAscii(const AnsiString& a, const AnsiString& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // std::tolower is undefined for negative values, which a plain char above 127 can be, so both
    // bytes are made unsigned first.
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (std::tolower(x) != std::tolower(y)) return false;
  }
  return true;
}

// Switches the command's parameter creation off for a scope (the flag alone:
// the command's parameters are kept as they are).
class TCreateParamsOff {
public:
  explicit TCreateParamsOff(TNXCommand& command) : FCommand(command) {
    FCommand.SetCreateParamsFromSQL(false);
  }
  // The flag is set to true here, not to the value it had before, so two of these scopes on one
  // command must not be nested: the inner one would switch creation on again too early.
  ~TCreateParamsOff() { FCommand.SetCreateParamsFromSQL(true); }
  TCreateParamsOff(const TCreateParamsOff&) = delete;
  TCreateParamsOff& operator=(const TCreateParamsOff&) = delete;

private:
  TNXCommand& FCommand;
};

// Fields whose values live outside the record: complex, top level, stored.
bool IsOwnComplex(const TFieldDesc& f) {
  return f.IsComplex() && !f.HasParent() && f.FieldDescKind != TFieldDescKind::fdkCalculated &&
         f.FieldDescKind != TFieldDescKind::fdkInternalCalc;
}

}  // namespace

// ---- record areas -----------------------------------------------------------------------

TFetchedStatus TNXRecordSet::GetFetchedStatus(const void* recBuf) const {
  // An offset of zero or less means that the record has no such area. Such a record counts as
  // fetched, so nothing tries to complete it.
  if (SmartFetchState == TSmartFetchState::sfNone || FFetchStateOffset <= 0)
    return TFetchedStatus::fsFetched;
  return static_cast<TFetchedStatus>(*BytePtr(const_cast<void*>(recBuf), FFetchStateOffset));
}

void TNXRecordSet::SetFetchedStatus(void* recBuf, TFetchedStatus value) const {
  if (SmartFetchState == TSmartFetchState::sfNone || FFetchStateOffset <= 0) return;
  *BytePtr(recBuf, FFetchStateOffset) = static_cast<uint8_t>(value);
}

// Returns -1 when the record has no entry. The index is part of the record's bytes, so a copy made
// with memcpy names the same entry as its source; this is how copies come to share one count.
int32_t TNXRecordSet::GetRefCountInd(const void* recBuf) const {
  if (SmartFetchState == TSmartFetchState::sfNone || FRefCountOffset <= 0) return -1;
  return GetUnaligned<int32_t>(BytePtr(const_cast<void*>(recBuf), FRefCountOffset));
}

void TNXRecordSet::WriteRefCountInd(void* recBuf, int32_t index) const {
  if (SmartFetchState == TSmartFetchState::sfNone || FRefCountOffset <= 0) return;
  PutUnaligned<int32_t>(BytePtr(recBuf, FRefCountOffset), index);
}

// Leads from a caller's copy back to the stored record. The item may have been deleted since the
// copy was made, so ask IsLiveItem before using the result.
PItemHeader TNXRecordSet::GetItemFromRecBuf(const void* recBuf) const {
  if (SmartFetchState == TSmartFetchState::sfNone || FItemPtrOffset <= 0) return nullptr;
  return static_cast<PItemHeader>(GetUnalignedPtr(BytePtr(const_cast<void*>(recBuf), FItemPtrOffset)));
}

void TNXRecordSet::WriteItemPtrIntoRecBuf(void* recBuf, PItemHeader item) const {
  if (SmartFetchState == TSmartFetchState::sfNone || FItemPtrOffset <= 0) return;
  PutUnalignedPtr(BytePtr(recBuf, FItemPtrOffset), item);
}

// ---- reference-count table -------------------------------------------------------------

int32_t TNXRecordSet::GetNewRefCountInd() {
  // The search starts at the lowest index that can be free, as everything below it is in use. With
  // entries 0 to 2 used the start is 3; disposing entry 1 moves it back to 1, the next call
  // returns 1, and the one after that skips 2 and returns 3. The caller must set RefCount itself,
  // because only Used is set here.
  int32_t i = std::max<int32_t>(FNextRefCountIndex, 0);
  for (;; ++i) {
    // Growing the table may move its entries, so keep the index and not a reference to an entry
    // across this call.
    if (i >= static_cast<int32_t>(FItemRefCounts.size())) FItemRefCounts.resize(FItemRefCounts.size() + 64);
    if (!FItemRefCounts[static_cast<size_t>(i)].Used) break;
  }
  FItemRefCounts[static_cast<size_t>(i)].Used = 1;
  FNextRefCountIndex = i + 1;
  return i;
}

void TNXRecordSet::DisposeRefCountInd(int32_t index) {
  SF_CHECK(index >= 0 && index < static_cast<int32_t>(FItemRefCounts.size()));
  FItemRefCounts[static_cast<size_t>(index)] = TItemRefCount();
  // Lowering the start index keeps the rule that no free entry lies below it; otherwise the freed
  // slot would not be found again.
  FNextRefCountIndex = std::min(FNextRefCountIndex, index);
}

int32_t TNXRecordSet::UsedRefCountEntries() const {
  return static_cast<int32_t>(std::count_if(FItemRefCounts.begin(), FItemRefCounts.end(),
                                            [](const TItemRefCount& e) { return e.Used != 0; }));
}

void TNXRecordSet::AddRef(void* recBuf) {
  // The table serves only the state in which rows are fetched by key. In the other states the
  // complex values are counted one by one by the base routines, and ReleaseRef makes the same
  // choice, so a reference should be released in the state in which it was taken.
  if (SmartFetchState != TSmartFetchState::sfDataByKey) {
    AddRefComplexFields(recBuf, true);
    return;
  }
  const int32_t ind = GetRefCountInd(recBuf);
  if (ind < 0) {
    // A copy of a record without entry holds its own references.
    const int32_t n = GetNewRefCountInd();
    WriteRefCountInd(recBuf, n);
    AddRefComplexFields(recBuf, false);
    FItemRefCounts[static_cast<size_t>(n)].RefCount = SmartFetchRefBase;
    return;
  }
  SF_CHECK(ind < static_cast<int32_t>(FItemRefCounts.size()) &&
           FItemRefCounts[static_cast<size_t>(ind)].Used);
  TItemRefCount& entry = FItemRefCounts[static_cast<size_t>(ind)];
  // The test comes before the increment, so a refused reference leaves the count as it was.
  // Starting from 101 for the first holder, an entry can take 154 more before it stands at 255.
  if (entry.RefCount >= SmartFetchRefMax) SmartFetchError(STooManyReferences);
  ++entry.RefCount;
}

void TNXRecordSet::ReleaseRef(void* recBuf, bool resync, bool withBlob) {
  if (SmartFetchState != TSmartFetchState::sfDataByKey) {
    FreeComplexFields(recBuf, withBlob);
    return;
  }
  // The buffer must still carry its item pointer and its index. Each way out of the counted part
  // sets the buffer's index to -1, so a second release of the same buffer fails the checks below
  // instead of lowering the count twice.
  PItemHeader item = GetItemFromRecBuf(recBuf);
  const int32_t ind = GetRefCountInd(recBuf);
  SF_CHECK(item != nullptr);
  SF_CHECK(ind >= 0 && ind < static_cast<int32_t>(FItemRefCounts.size()));
  TItemRefCount& entry = FItemRefCounts[static_cast<size_t>(ind)];
  SF_CHECK(entry.Used && entry.RefCount >= SmartFetchRefBase);
  // The item may have been deleted meanwhile: then the copy is on its own.
  const bool itemLive = IsLiveItem(item);
  void* itemRec = itemLive ? ItemRecord(item) : nullptr;
  // The stored record may have got another entry since the copy was taken, for example when its
  // row was fetched again. Only equal indexes mean that record and copy still share their values.
  const bool itemsEntry = itemRec != nullptr && GetRefCountInd(itemRec) == ind;
  // The record no longer uses this entry and the count is at its base, so this buffer is the last
  // holder. Its values are freed with the blobs, whatever withBlob says, since nobody else could
  // free them later.
  if (!itemsEntry && entry.RefCount == SmartFetchRefBase) {
    FreeComplexFields(recBuf, true);
    DisposeRefCountInd(ind);
    WriteRefCountInd(recBuf, -1);
    return;
  }
  // Example: a fetched record starts at 101 and a copy makes it 102. When the next group is
  // fetched, the record gives up its own reference, leaving 101 and the state fsFree. Releasing
  // the copy then ends here: the row values are freed, the entry is disposed of and both indexes
  // become -1.
  if (itemsEntry && entry.RefCount == SmartFetchRefBase && !resync) {
    // The last copy of the record: when the record's row data were released
    // while copies still used them, they go now; the keys stay with the
    // record, which fetches its row again when read.
    if (GetFetchedStatus(itemRec) == TFetchedStatus::fsFree) {
      TFieldDescs& fields = Fields();
      for (int32_t i = 0; i < fields.Count(); ++i) {
        const TFieldDesc& f = *fields.Items(i);
        const auto* nx = dynamic_cast<const TNXFieldDesc*>(&f);
        if (!IsOwnComplex(f) || (nx && nx->IsSmartFetchKey) || (f.IsBlob() && !withBlob)) continue;
        FreeComplexField(itemRec, f);
        // The pointer is cleared because SyncBlocks frees the record's complex fields again before
        // it puts a newly fetched row there.
        PutUnalignedPtr(BytePtr(itemRec, f.DataOffset), nullptr);
      }
      SetFetchedStatus(itemRec, TFetchedStatus::fsNotFetched);
      SetFetchedStatus(recBuf, TFetchedStatus::fsNotFetched);
    }
    DisposeRefCountInd(ind);
    WriteRefCountInd(recBuf, -1);
    WriteRefCountInd(itemRec, -1);
    return;
  }
  if (entry.RefCount > SmartFetchRefBase) {
    --entry.RefCount;
  } else {
    // The record's own reference with no copies (a resync): nothing is
    // left to share.
    DisposeRefCountInd(ind);
    if (itemRec) WriteRefCountInd(itemRec, -1);
  }
  WriteRefCountInd(recBuf, -1);
}

// ---- store hooks -------------------------------------------------------------------------

void TNXRecordSet::InitItem(PItemHeader item) {
  TMemData::InitItem(item);
  if (SmartFetchState == TSmartFetchState::sfNone) return;
  void* rec = ItemRecord(item);
  // A new item starts as incomplete, without an entry and with a pointer to itself. CheckFetched
  // depends on both the state and the pointer to find the record that it must complete.
  SetFetchedStatus(rec, TFetchedStatus::fsNotFetched);
  WriteRefCountInd(rec, -1);
  WriteItemPtrIntoRecBuf(rec, item);
}

void TNXRecordSet::DeleteItem(PItemHeader item) {
  if (!item) return;
  // CheckIfFetchedItem starts its release of the previous group at this item, so it must not be
  // left pointing to a deleted one.
  if (item == FFirstLiveItem) FFirstLiveItem = ItemNext(item);
  if (SmartFetchState != TSmartFetchState::sfNone) {
    // An entry only the record itself holds goes with it.
    const int32_t ind = GetRefCountInd(ItemRecord(item));
    if (ind >= 0 && ind < static_cast<int32_t>(FItemRefCounts.size()) &&
        FItemRefCounts[static_cast<size_t>(ind)].RefCount == SmartFetchRefBase)
      DisposeRefCountInd(ind);
  }
  TMemData::DeleteItem(item);
}

void TNXRecordSet::InitRecord(void* recBuf) {
  TMemData::InitRecord(recBuf);
  ClearChangedIndicators(recBuf);
  // A newly initialised record has no row on the server to wait for. Marked as fetched, it is
  // passed over by CheckFetched when its values are read.
  SetFetchedStatus(recBuf, TFetchedStatus::fsFetched);
  WriteRefCountInd(recBuf, -1);
}

void TNXRecordSet::PutRecord(void* recBuf) {
  // The pointer is set before the base class gets the buffer, so the buffer names the current item
  // even when it was filled from another record.
  if (CurrentItem) WriteItemPtrIntoRecBuf(recBuf, CurrentItem);
  TMemData::PutRecord(recBuf);
}

void TNXRecordSet::FreeSmartFetchBlock() {
  if (!FSmartFetchBlock) return;
  ClearBlock(FSmartFetchBlock);
  if (FBlockMan) FBlockMan->FreeBlock(FSmartFetchBlock, true);
  FSmartFetchBlock = nullptr;
}

void TNXRecordSet::FreeData() {
  // The numbering of entries starts again at 0 after this, so an index still held in a caller's
  // copy has no meaning any more.
  FFirstLiveItem = nullptr;
  FItemRefCounts.clear();
  FNextRefCountIndex = 0;
  FreeSmartFetchBlock();
  TMemData::FreeData();
}

bool TNXRecordSet::GetNull(const TFieldDesc& field, void* recBuf) {
  // Asked for every value fetched: only fetching by key can leave a
  // record to complete.
  if (!FFetchingBlock && SmartFetchState == TSmartFetchState::sfDataByKey) CheckFetched(recBuf, &field);
  return TMemData::GetNull(field, recBuf);
}

void TNXRecordSet::SetNull(const TFieldDesc& field, void* recBuf, bool value) {
  TMemData::SetNull(field, recBuf, value);
}

TSharedObject* TNXRecordSet::GetFieldObject(const TFieldDesc& field, void* recBuf) {
  // While a block is being filled, its values are read as they are. Completing a record at that
  // point would start another fetch inside the running one.
  if (!FFetchingBlock) CheckFetched(recBuf, &field);
  return InternalGetObject(field, recBuf);
}

bool TNXRecordSet::IsFieldPrefetched(const TFieldDesc* field) const {
  if (!field) return false;
  // Fields that are not plain data do not come from the server, so they need no complete row. For
  // data fields the flag is set in SyncKeyFields, and only if prefetched fields were asked for;
  // without them, reading even a key value completes the record.
  if (field->FieldDescKind != TFieldDescKind::fdkData) return true;
  const auto* nx = dynamic_cast<const TNXFieldDesc*>(field);
  return nx != nullptr && nx->IsPrefetched;
}

AnsiString TNXRecordSet::GetUserSQL() const {
  // While smart fetch is active the command holds a generated statement, so the saved text is the
  // one the user wrote.
  if (!FSavedSQL.empty()) return FSavedSQL;
  return FCommand ? FCommand->GetSQL() : AnsiString();
}

// ---- statements -------------------------------------------------------------------------

void TNXRecordSet::SetSmartFetchSQL(PItemHeader firstItem, int32_t count) {
  if (!SQLGenerator) NXAccessCheckFailed("SQLGenerator");
  TNXCommand& command = *FCommand;
  TCreateParamsOff paramsOff(command);
  if (!FSmartFetchInfo) {
    // The clone and its parameter lists are made once and kept for later groups, so preparing the
    // by-key statement leaves the record set's own generator alone.
    FSmartFetchInfo = std::make_unique<TSmartFetchInfo>();
    FSmartFetchInfo->Generator = SQLGenerator->CloneGenerator();
  }
  TSmartFetchInfo& info = *FSmartFetchInfo;
  TRKSQLGenerator& generator = *info.Generator;
  switch (SmartFetchState) {
    case TSmartFetchState::sfMetaInfo:
      command.SetSQL(generator.GenerateSmartFetchMetaInfoSQL());
      break;
    case TSmartFetchState::sfKeyOnly: {
      TFieldDescArray prefetched;
      FillFieldDescs(prefetched, FPrefetchedFields, true);
      command.SetSQL(generator.GenerateSmartFetchKeyOnlySQL(ToGeneratorFields(prefetched)));
      break;
    }
    case TSmartFetchState::sfDataByKey: {
      // The first group puts the user's statement back into the command, which still holds the
      // key-only one, and remembers its parameters. Later groups keep that preparation and only
      // take away the key parameters of the group before. CheckFieldDescs sets the flag once the
      // first by-key result has been matched.
      if (!FDataByKeyPrepared) {
        TFieldDescArray keys;
        GetKeyFieldDescs(keys, false);
        info.KeyFieldDescs = ToGeneratorFields(keys);
        if (info.KeyFieldDescs.empty()) SmartFetchError(SKeyFieldsNotFound);
        command.SetSQL(FSavedSQL);
        info.ParamsInfo.Clear();
        for (int32_t i = 0; i < command.ParamsInfo().Count(); ++i)
          *info.ParamsInfo.Add() = *command.ParamsInfo().GetItem(i);
        info.KeyParamsAttached = false;
        generator.PrepareSmartFetchDataByKeySQL(command.GetFinalSQL(), info);
      } else {
        ClearDataByKeyParams();
      }
      if (!firstItem || count == 0) SmartFetchError(SNoDataToFetch);
      // The key values of the group, read without completing the records.
      std::vector<TKeyRow> rows;
      PItemHeader item = firstItem;
      for (int32_t r = 0; r < count && item; ++r, item = ItemNext(item)) {
        void* rec = ItemRecord(item);
        TKeyRow row;
        for (TNXFieldDesc* key : info.KeyFieldDescs) {
          Variant v;
          // The base version of GetNull is named on purpose: the one of this class may call
          // CheckFetched, and the records read here are the very ones still waiting for their
          // rows.
          if (!TMemData::GetNull(*key, rec)) GetFieldAsVariant(*key, rec, v);
          else v = Variant::Null();
          row.push_back(std::move(v));
        }
        // The item list can end before count is reached, so the generator is given the number of
        // rows collected and not count.
        rows.push_back(std::move(row));
      }
      const AnsiString sql = generator.GenerateSmartFetchDataByKeySQL(
          info, command.ParamsInfo(), rows, static_cast<int>(rows.size()));
      command.SetSQLDirect(sql);
      info.KeyParamsAttached = true;
      break;
    }
    default:
      NXAccessCheckFailed("Unknown smart fetch mode");
  }
  if (command.GetSQL().empty()) SmartFetchError(SOnlySelectAllowed);
}

void TNXRecordSet::ClearDataByKeyParams() {
  if (!FSmartFetchInfo || !FSmartFetchInfo->KeyParamsAttached) return;
  TSmartFetchInfo& info = *FSmartFetchInfo;
  TRKParamsInfo& infos = FCommand->ParamsInfo();
  TParamDescs& params = FCommand->Params();
  // A parameter belongs to the user's statement if both its descriptor and its marker name are in
  // the list saved at preparation. The others were added for key values.
  auto isOwn = [&info](const TRKParamInfo& p) {
    for (int32_t i = 0; i < info.ParamsInfo.Count(); ++i)
      if (info.ParamsInfo.GetItem(i)->Param == p.Param &&
          info.ParamsInfo.GetItem(i)->MarkerName == p.MarkerName)
        return true;
    return false;
  };
  for (int32_t i = 0; i < infos.Count();) {
    TRKParamInfo& p = *infos.GetItem(i);
    if (isOwn(p)) {
      ++i;
      continue;
    }
    // The descriptor goes first, because p refers to an element of infos and must not be used
    // after that element is deleted. The index stays put after a deletion: with one own entry
    // followed by two key entries, i stops at 1 and both are deleted there.
    const int32_t at = params.IndexOf(p.Param);
    if (at >= 0) params.Delete(at);
    infos.Delete(i);
  }
  info.KeyParamsAttached = false;
}

void TNXRecordSet::RestoreSmartFetchSQL() {
  TCreateParamsOff paramsOff(*FCommand);
  ClearDataByKeyParams();
  FCommand->SetSQL(FSavedSQL);
  // Emptying the saved text makes GetUserSQL read from the command again, which now holds the same
  // statement.
  FSavedSQL.clear();
}

// ---- opening ----------------------------------------------------------------------------

void TNXRecordSet::SmartFetchOpen(bool /*disableInitFields*/) {
  if (Prepared()) NXAccessCheckFailed("smart fetch of a prepared record set");
  FSavedSQL = FCommand->GetSQL();
  try {
    // The state is set before each call because SetSmartFetchSQL and CheckFieldDescs both choose
    // their work by it. It becomes sfDataByKey only after the key rows are in, so that reading
    // values during the first pass cannot start a fetch by key.
    SmartFetchState = TSmartFetchState::sfMetaInfo;
    SetSmartFetchSQL(nullptr, 0);
    CheckFieldDescs();
    SmartFetchState = TSmartFetchState::sfKeyOnly;
    SetSmartFetchSQL(nullptr, 0);
    ExecFetch(false);
    SmartFetchState = TSmartFetchState::sfDataByKey;
  } catch (...) {
    SmartFetchState = TSmartFetchState::sfMetaInfo;
    RestoreSmartFetchSQL();
    throw;
  }
}

void TNXRecordSet::CheckFieldDescs() {
  switch (SmartFetchState) {
    case TSmartFetchState::sfNone:
      InitFields();
      return;
    case TSmartFetchState::sfMetaInfo:
      FDataByKeyPrepared = false;
      InitFields();
      GetExtFieldsInfo({});
      return;
    case TSmartFetchState::sfKeyOnly:
    case TSmartFetchState::sfDataByKey: {
      const bool keys = SmartFetchState == TSmartFetchState::sfKeyOnly;
      // Later groups use the same select list, so the field numbers found for the first one still
      // hold.
      if (!keys && FDataByKeyPrepared) return;
      // The provider describes the current result into the spare list.
      FSmartFetchFieldDescs->Clear();
      // CreateFieldDescs fills FFields, so the two lists trade places while it runs. The record
      // set's own descriptors, with their offsets into the records, survive in the spare variable
      // and are swapped back even when describing fails.
      std::swap(FFields, FSmartFetchFieldDescs);
      try {
        CreateFieldDescs();
        GetExtFieldsInfo({});
      } catch (...) {
        std::swap(FFields, FSmartFetchFieldDescs);
        FSmartFetchFieldDescs->Clear();
        throw;
      }
      std::swap(FFields, FSmartFetchFieldDescs);
      try {
        if (keys)
          SyncKeyFields(*FSmartFetchFieldDescs, *FFields);
        else
          SyncDataFields(*FSmartFetchFieldDescs, *FFields);
      } catch (...) {
        FSmartFetchFieldDescs->Clear();
        throw;
      }
      FSmartFetchFieldDescs->Clear();
      // Set only after the fields have been matched, so a failure before this makes the next group
      // prepare the statement from the start.
      if (!keys) FDataByKeyPrepared = true;
      return;
    }
  }
  NXAccessCheckFailed("Unknown smart fetch mode");
}

namespace {

// Received and own field agree in server type, size, data type and name.
bool FieldsCorrespond(const TFieldDesc& received, const TFieldDesc& own) {
  const auto* r = dynamic_cast<const TNXFieldDesc*>(&received);
  const auto* o = dynamic_cast<const TNXFieldDesc*>(&own);
  // Either both fields are of the provider's class or neither is. This makes it valid to use o
  // below after testing only r.
  if ((r == nullptr) != (o == nullptr)) return false;
  if (r && (r->DBType != o->DBType || r->DBLength != o->DBLength || r->DBScale != o->DBScale))
    return false;
  return received.DataType() == own.DataType() && SameTextAscii(received.ActualName, own.ActualName);
}

}  // namespace

void TNXRecordSet::SyncKeyFields(TFieldDescs& received, TFieldDescs& own) {
  if (received.Count() == 0) SmartFetchError(SKeyFieldsNotFound);
  for (int32_t i = 0; i < own.Count(); ++i) {
    TFieldDesc* f = own.Items(i);
    if (auto* nx = dynamic_cast<TNXFieldDesc*>(f)) {
      nx->IsPrefetched = false;
      nx->IsSmartFetchKey = false;
    }
    // A number of -1 marks a stored field as absent from the current result. If the key pass
    // returns two of five data fields, those two get numbers below and the other three stay at -1
    // until SyncDataFields numbers them.
    if (f->FieldDescKind != TFieldDescKind::fdkCalculated &&
        f->FieldDescKind != TFieldDescKind::fdkInternalCalc)
      f->ActualFieldNo = -1;
  }
  for (int32_t i = 0; i < received.Count(); ++i) {
    TFieldDesc* r = received.Items(i);
    TFieldDesc* f = own.FindField(r->Name);
    if (!f) SmartFetchError(SKeyFieldsNotFound);
    const auto* rnx = dynamic_cast<const TNXFieldDesc*>(r);
    auto* fnx = dynamic_cast<TNXFieldDesc*>(f);
    // A received column of a named table must match a field of that table.
    if (rnx && fnx && rnx->TableInfo && fnx->TableInfo &&
        !SameTextAscii(rnx->TableInfo->GetTableName(), fnx->TableInfo->GetTableName()))
      continue;
    if (!FieldsCorrespond(*r, *f)) SmartFetchError(SFieldsNotCorrespond);
    if (fnx) {
      fnx->IsPrefetched = !FPrefetchedFields.empty();
      // Every column matched here gets the key mark, including those that were only prefetched.
      // Their complex values are therefore kept together with the keys when the row data are
      // released.
      fnx->IsSmartFetchKey = true;
    }
    f->ActualFieldNo = r->ActualFieldNo;
  }
}

void TNXRecordSet::SyncDataFields(TFieldDescs& received, TFieldDescs& own) {
  // The fields are matched by position, not by name as in SyncKeyFields. The own list may be
  // longer, but only by fields that are not plain data: with five columns received and six own
  // fields, the sixth must be a calculated one or the like.
  if (received.Count() > own.Count()) SmartFetchError(SFieldsNotCorrespond);
  for (int32_t i = 0; i < received.Count(); ++i) {
    TFieldDesc* r = received.Items(i);
    TFieldDesc* f = own.Items(i);
    if (!FieldsCorrespond(*r, *f)) SmartFetchError(SFieldsNotCorrespond);
    f->ActualFieldNo = r->ActualFieldNo;
  }
  for (int32_t i = received.Count(); i < own.Count(); ++i)
    if (own.Items(i)->FieldDescKind == TFieldDescKind::fdkData) SmartFetchError(SFieldsNotCorrespond);
}

// ---- fetching rows by key ----------------------------------------------------------------

void TNXRecordSet::CheckFetched(void* recBuf, const TFieldDesc* field) {
  // FFetchingByKey stops re-entry, since the fetch itself reads values from records that are still
  // incomplete.
  if (SmartFetchState != TSmartFetchState::sfDataByKey || FFetchingByKey || !recBuf) return;
  if (field && IsFieldPrefetched(field)) return;
  // A record in state fsFree is left alone too: its values are still in place because a copy holds
  // them.
  if (GetFetchedStatus(recBuf) != TFetchedStatus::fsNotFetched) return;
  PItemHeader item = GetItemFromRecBuf(recBuf);
  if (!item || !IsLiveItem(item)) return;
  // CheckIfFetchedItem moves item to a neighbour when the server no longer has the row, so the
  // original is kept to notice that afterwards.
  const PItemHeader requested = item;
  const bool isCopy = recBuf != ItemRecord(requested);
  bool itemsDeleted = false;
  CheckIfFetchedItem(item, itemsDeleted);
  if (!item) SmartFetchError(SRecordNotFound);
  if (isCopy) {
    // A caller's copy: drop what it held and take the complete record.
    const int32_t ind = GetRefCountInd(recBuf);
    if (ind >= 0) {
      SF_CHECK(ind < static_cast<int32_t>(FItemRefCounts.size()));
      TItemRefCount& entry = FItemRefCounts[static_cast<size_t>(ind)];
      SF_CHECK(entry.RefCount >= SmartFetchRefBase);
      if (entry.RefCount == SmartFetchRefBase) {
        FreeComplexFields(recBuf, true);
        DisposeRefCountInd(ind);
      } else {
        --entry.RefCount;
      }
    }
    void* own = ItemRecord(item);
    // The reference is taken on the stored record before its bytes are copied. The count then
    // already includes the copy, for example 102 for record and copy, and memcpy carries the index
    // of that entry into the buffer.
    AddRef(own);
    std::memcpy(recBuf, own, static_cast<size_t>(RecordSize));
    WriteItemPtrIntoRecBuf(recBuf, item);
  }
  // The record of the caller's own buffer is gone: the buffer belongs to no
  // record any more, so nothing may be read from it or done with it.
  if (item != requested && (!isCopy || !FPrefetchedFields.empty())) SmartFetchError(SRecordNotFound);
}

void TNXRecordSet::CheckIfFetchedItem(PItemHeader& item, bool& itemsDeleted) {
  if (!item || GetFetchedStatus(ItemRecord(item)) != TFetchedStatus::fsNotFetched) return;
  const int32_t fetchRows =
      std::clamp<int32_t>(FFetchRows > 0 ? FFetchRows : BlockMan().DefaultItemCount, 1, MaxFetchRows);
  if (FLiveBlockOnSmartFetch) {
    // The row data of the previous group are released.
    PItemHeader p = FFirstLiveItem;
    // The walk covers at most one group and stops at the first record that is not fetched.
    // FFirstLiveItem moves along with it, so it always names the first record not yet handled.
    for (int32_t n = 0; p && n < fetchRows; ++n) {
      void* rec = ItemRecord(p);
      if (GetFetchedStatus(rec) != TFetchedStatus::fsFetched) break;
      const int32_t ind = GetRefCountInd(rec);
      bool held = false;
      if (ind >= 0 && ind < static_cast<int32_t>(FItemRefCounts.size())) {
        TItemRefCount& entry = FItemRefCounts[static_cast<size_t>(ind)];
        if (entry.RefCount == SmartFetchRefBase) {
          TFieldDescs& fields = Fields();
          for (int32_t i = 0; i < fields.Count(); ++i) {
            const TFieldDesc& f = *fields.Items(i);
            const auto* nx = dynamic_cast<const TNXFieldDesc*>(&f);
            if (!IsOwnComplex(f) || (nx && nx->IsSmartFetchKey)) continue;
            FreeComplexField(rec, f);
            PutUnalignedPtr(BytePtr(rec, f.DataOffset), nullptr);
          }
          DisposeRefCountInd(ind);
          WriteRefCountInd(rec, -1);
        } else if (entry.RefCount > SmartFetchRefBase) {
          // Copies still use the values, so only the record's own reference is dropped and nothing
          // is freed. The record keeps its index, by which ReleaseRef later finds that the last
          // copy has gone.
          --entry.RefCount;
          held = true;
        }
      }
      SetFetchedStatus(rec, held ? TFetchedStatus::fsFree : TFetchedStatus::fsNotFetched);
      p = ItemNext(p);
      FFirstLiveItem = p;
    }
  }
  // The group: the item, the unfetched ones after it, then those before it.
  PItemHeader first = item;
  // Example with 25 rows to fetch and item 90 of records 0 to 99, none of them fetched: going
  // forward adds 91 to 99 and makes 10, going back adds 89 to 75 and makes 25, so the group starts
  // at 75. It has no gaps, so its first item and its size describe it fully.
  int32_t size = 1;
  for (PItemHeader p = ItemNext(item);
       p && size < fetchRows && GetFetchedStatus(ItemRecord(p)) == TFetchedStatus::fsNotFetched;
       p = ItemNext(p))
    ++size;
  for (PItemHeader p = ItemPrev(item);
       p && size < fetchRows && GetFetchedStatus(ItemRecord(p)) == TFetchedStatus::fsNotFetched;
       p = ItemPrev(p)) {
    first = p;
    ++size;
  }
  FFirstLiveItem = first;
  FetchDataByKey(first, size);

  // Rows the server no longer has leave the record set.
  bool requestedDeleted = false;
  PItemHeader p = first;
  for (int32_t i = 0; i < size && p; ++i) {
    // The next item is read before p can be deleted.
    PItemHeader next = ItemNext(p);
    if (ItemStatus(p) == TItemStatus::isDeleted && ItemUpdateResult(p) == TUpdateRecAction::urApplied) {
      if (p == item) {
        // The following record takes the place of the requested one, or the preceding one at the
        // end of the list. If that follower is also gone, the loop meets it as item and moves on
        // again. When no record is left, item becomes null and CheckFetched reports it.
        item = next ? next : ItemPrev(p);
        requestedDeleted = true;
      }
      DeleteItem(p);
      --RecordCount;
      ReorderItems(next, TReorderOption::roDelete);
      itemsDeleted = true;
    }
    p = next;
  }
  // The replacement can lie outside the group just fetched and still be incomplete, so it is
  // fetched in turn. Each further call follows the deletion of at least one record, so the
  // recursion ends.
  if (requestedDeleted) CheckIfFetchedItem(item, itemsDeleted);
}

void TNXRecordSet::FetchDataByKey(PItemHeader firstItem, int32_t count) {
  FFetchingByKey = true;
  try {
    CloseCommand();
    // The block is reused from group to group. Its count goes back to 0 so that rows of the
    // previous group are not taken for rows of this one.
    if (FSmartFetchBlock) SetBlockUsedItems(FSmartFetchBlock, 0);
    SetSmartFetchSQL(firstItem, count);
    ExecFetch(false);
    SyncBlocks(firstItem, count);
  } catch (...) {
    FFetchingByKey = false;
    throw;
  }
  FFetchingByKey = false;
}

void TNXRecordSet::SyncBlocks(PItemHeader firstItem, int32_t count) {
  PBlockHeader block = FSmartFetchBlock;
  const int32_t used = block ? BlockUsedItems(block) : 0;
  // Rows are matched by key because the server may return them in any order. A row serves only one
  // record: if two records have equal keys and two such rows arrive, the first record takes one
  // and the second takes the other.
  std::vector<bool> taken(static_cast<size_t>(used), false);
  TFieldDescArray keys;
  GetKeyFieldDescs(keys, false);
  TFieldDescs& fields = Fields();
  PItemHeader item = firstItem;
  for (int32_t i = 0; i < count && item; ++i, item = ItemNext(item)) {
    void* rec = ItemRecord(item);
    if (ItemMark(item) != ItemMarkUsed || GetFetchedStatus(rec) != TFetchedStatus::fsNotFetched)
      continue;
    int32_t match = -1;
    for (int32_t r = 0; r < used && match < 0; ++r) {
      if (taken[static_cast<size_t>(r)]) continue;
      void* row = BlockRecord(block, r);
      bool equal = true;
      for (TFieldDesc* key : keys) {
        // NULL equals only NULL; values compare exactly.
        if (CompareFields(rec, row, *key, coOrdinalCompare, false) != 0) {
          equal = false;
          break;
        }
      }
      if (equal) match = r;
    }
    if (match < 0) {
      // The record is only marked here, since this loop is still walking the list.
      // CheckIfFetchedItem looks for this pair of status and update result and then deletes the
      // item.
      SetItemStatus(item, TItemStatus::isDeleted);
      SetItemUpdateResult(item, TUpdateRecAction::urApplied);
      SetItemFilterResult(item, TItemFilterState::fsOmitted);
      RowListChanged();
      continue;
    }
    taken[static_cast<size_t>(match)] = true;
    void* row = BlockRecord(block, match);
    // The old complex values are freed before the copy overwrites the only pointers to them. The
    // copy also replaces the state, the item pointer and the index with those of the block's row,
    // which is why all three are written again below.
    FreeComplexFields(rec, true);
    std::memcpy(rec, row, static_cast<size_t>(RecordSize));
    // The row's values now belong to the record.
    for (int32_t f = 0; f < fields.Count(); ++f) {
      const TFieldDesc& fd = *fields.Items(f);
      // Without this, ClearBlock at the end would free values that the record now uses.
      if (IsOwnComplex(fd)) PutUnalignedPtr(BytePtr(row, fd.DataOffset), nullptr);
    }
    SetItemRollback(item, nullptr);
    SetItemStatus(item, TItemStatus::isUnmodified);
    SetItemUpdateResult(item, TUpdateRecAction::urNone);
    SetItemFilterResult(item, TItemFilterState::fsNotChecked);
    RowListChanged();
    SetFetchedStatus(rec, TFetchedStatus::fsFetched);
    WriteItemPtrIntoRecBuf(rec, item);
    const int32_t n = GetNewRefCountInd();
    // The count starts with the record's own reference; copies add theirs through AddRef.
    FItemRefCounts[static_cast<size_t>(n)].RefCount = SmartFetchRefBase;
    WriteRefCountInd(rec, n);
  }
  // What is left in the block are rows that matched no record, whose complex values are released
  // here.
  if (used > 0) ClearBlock(block);
}

// ---- reading values after the fetch --------------------------------------------------------

void TNXRecordSet::ReadDataFromRow(void* /*row*/, int32_t /*fieldIndex*/) {
  NXAccessCheckFailed("ReadDataFromRow");
}

void TNXRecordSet::ReadDataFromField(int32_t /*fieldIndex*/, int32_t /*fieldNo*/) {
  NXAccessCheckFailed("ReadDataFromField");
}

}  // namespace ombrix
