// The record store base: lifecycle, field initialisation with unique column
// names, clones bound to another store's data, the base position and bookmark
// forms, and the record store's process-wide hooks.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <unordered_set>

#include "runtime/MemDataExpr.h"
#include "runtime/MemDataStore.h"
#include "runtime/MemUtils.h"

namespace ombrix {

namespace {

void (*GStartWaitProc)() = nullptr;
void (*GStopWaitProc)() = nullptr;
WideString (*GApplicationTitleProc)() = nullptr;

AnsiString& SeparatorSetting() {
  // A local static is set up on first use, so the separator can be read even while other global
  // objects are still being constructed.
  static AnsiString separator = "_";
  return separator;
}

// ASCII letters folded, everything else compared as it is.
bool SameTextAscii(const AnsiString& a, const AnsiString& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

AnsiString IntText(int64_t v) { return std::to_string(v); }

}  // namespace

// ---- hooks and settings ----

void DataError(const WideString& message) { throw Exception(message); }

void StartWait() {
  if (GStartWaitProc) GStartWaitProc();
}

void StopWait() {
  if (GStopWaitProc) GStopWaitProc();
}

WideString ApplicationTitle() { return GApplicationTitleProc ? GApplicationTitleProc() : WideString(); }

void SetWaitProcs(void (*startWait)(), void (*stopWait)()) {
  GStartWaitProc = startWait;
  GStopWaitProc = stopWait;
}

void SetApplicationTitleProc(WideString (*proc)()) { GApplicationTitleProc = proc; }

AnsiString UniqueFieldIndexSeparator() { return SeparatorSetting(); }
void SetUniqueFieldIndexSeparator(const AnsiString& value) { SeparatorSetting() = value; }

// ---- TData: lifecycle ----

TData::~TData() { DestroyData(); }

// Closes the store, cuts its ties to clones and parent and then frees the data. Exceptions are
// swallowed because the function is noexcept, and one that escaped would end the program. A second
// call finds nothing left and returns at once.
void TData::DestroyData() noexcept {
  if (!FFields && !FStringHeap && !FParent && FClonedList.empty()) return;  // already done
  try {
    Close();
  } catch (...) {
    // A destructor reports nothing; the data is freed below all the same.
  }
  try {
    // Clones still bound to this store lose their parent: give them data of
    // their own so that none points into what is freed here.
    while (!FClonedList.empty()) {
      TData* clone = FClonedList.back();
      clone->UnBindData();
      // Normally UnBindData has already taken the clone off the list. If it is still there it is
      // removed here, as the loop would otherwise never end.
      if (!FClonedList.empty() && FClonedList.back() == clone) FClonedList.pop_back();
    }
    // FreeDataObjects does nothing while a parent is set, so the binding has to be undone first.
    if (FParent) UnBindData();
    if (FFields) ClearFields();
  } catch (...) {
  }
  FreeDataObjects();
  FCloneLock.reset();
}

void TData::NewFieldsGeneration() {
  static std::atomic<uint64_t> last{0};
  // The counter is shared by all stores, so no two calls in the process get the same number, and
  // the first number is 1. Relaxed order is enough because only the uniqueness of the number
  // matters.
  FFieldsGeneration = last.fetch_add(1, std::memory_order_relaxed) + 1;
}

void TData::CreateDataObjects() {
  NewFieldsGeneration();
  FFields = std::make_shared<TFieldDescs>();
  FStringHeap = std::make_shared<TStringHeap>();
  FRecordConstraints = std::make_shared<TConstraintList>();
  FFieldConstraints = std::make_shared<TConstraintList>();
  FFilter.reset();
}

void TData::FreeDataObjects() {
  // A bound clone shares its parent's objects and must leave their contents alone; clearing the
  // constraint pointers here would change the parent's fields.
  if (FParent) return;
  // The descriptors point at their field constraints: those go first.
  if (FFields)
    for (int32_t i = 0; i < FFields->Count(); ++i)
      if (TFieldDesc* f = FFields->Items(i)) f->FieldConstraint = nullptr;
  FFilter.reset();
  FFieldConstraints.reset();
  FRecordConstraints.reset();
  NewFieldsGeneration();
  FFields.reset();
  FStringHeap.reset();
}

void TData::InitData() {
  // Bof and Eof both true stand for a store without a current record.
  Bof = true;
  Eof = true;
  RecordCount = 0;
  RecNoOffset = 0;
}

void TData::Prepare() {
  InternalPrepare();
  FPrepared = true;
}

void TData::UnPrepare() {
  if (!FPrepared) return;
  FPrepared = false;
  if (AutoInitFields) ClearFields();
  InternalUnPrepare();
}

// FActive is set only when everything has succeeded, so a failure leaves the store closed with its
// data freed. Opening an active store does nothing.
void TData::Open() {
  if (FActive) return;
  try {
    InitData();
    InternalOpen(false);
    if (FFilter && !FFilter->Text.empty()) {
      try {
        FFilter->CreateExpression();
      } catch (...) {
        // The data was already open when the filter text failed to compile, so it is closed here;
        // the outer handler only frees.
        InternalClose();
        throw;
      }
    }
  } catch (...) {
    FreeData();
    if (FFilter && !FParent) FFilter->FreeExpression();
    throw;
  }
  FActive = true;
}

// The clean-up in finish runs whether closing succeeds, throws or is skipped because the store was
// not active. An exception is passed on afterwards.
void TData::Close() {
  auto finish = [this] {
    FActive = false;
    FreeData();
    // A prepared store keeps its field descriptors through a close; UnPrepare clears them later.
    if (AutoInitFields && !FPrepared && FFields) ClearFields();
    // A clone's filter is its parent's (and is gone once unbound).
    if (FFilter && !FParent) FFilter->FreeExpression();
  };
  try {
    if (FActive) {
      // Clones are closed while the data they share still exists.
      CloseClonedData();
      if (FParent)
        UnBindData();
      else
        InternalClose();
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

void TData::Reopen() {
  Close();
  Open();
}

// ---- TData: fields ----

void TData::InitFields() {
  InternalInitFieldDescs();
  InitRecordSize();
  InitCalcDataSize();
  if (OnFieldsChanged) OnFieldsChanged();
}

void TData::ClearFields() {
  NewFieldsGeneration();
  FFields->Clear();
  if (OnFieldsChanged) OnFieldsChanged();
}

void TData::InternalInitFieldDescs() {
  if (AutoInitFields) {
    // The handler is set aside while the old fields are cleared, so listeners are not called for
    // the empty list in between; InitFields calls them once at the end. It is put back on failure
    // too.
    std::function<void()> saved = std::move(OnFieldsChanged);
    OnFieldsChanged = nullptr;
    try {
      ClearFields();
    } catch (...) {
      OnFieldsChanged = std::move(saved);
      throw;
    }
    OnFieldsChanged = std::move(saved);
    CreateFieldDescs();
    if (OnGetCachedFields) OnGetCachedFields();
    // Runs after the hook, so that fields added there get unique names as well.
    MakeUniqueNames();
  }
  CheckHasBlobFields();
  CheckHasComplexFields();
}

// Gives fields without a parent distinct names. Fields are sorted by name, equal names are marked,
// and each marked field after the first of its group gets the separator and a number. With the
// separator "_", three fields named A become A, A_1 and A_2. An empty name is numbered even when
// it occurs once.
void TData::MakeUniqueNames() {
  std::vector<TFieldDesc*> sorted;
  for (int32_t i = 0; i < FFields->Count(); ++i) {
    TFieldDesc* f = FFields->Items(i);
    if (f && !f->HasParent()) sorted.push_back(f);
  }
  // A few names, none empty, none marked and no two equal: nothing to do
  // (as the passes below would find, at the cost of a sort).
  if (sorted.size() <= 8) {
    bool plain = true;
    for (size_t i = 0; i < sorted.size() && plain; ++i) {
      plain = !sorted[i]->DuplicateName && !sorted[i]->Name.empty();
      for (size_t k = 0; k < i && plain; ++k) plain = AnsiCompareTextS(sorted[k]->Name, sorted[i]->Name) != 0;
    }
    if (plain) return;
  }
  std::stable_sort(sorted.begin(), sorted.end(), [](const TFieldDesc* a, const TFieldDesc* b) {
    const int c = AnsiCompareTextS(a->Name, b->Name);
    // Among equal names the lowest field number comes first, and that field keeps the plain name.
    return c != 0 ? c < 0 : a->FieldNo < b->FieldNo;
  });
  // Equal names lie next to each other now.
  for (size_t i = 1; i < sorted.size(); ++i) {
    if (AnsiCompareTextS(sorted[i - 1]->Name, sorted[i]->Name) == 0) {
      sorted[i - 1]->DuplicateName = true;
      sorted[i]->DuplicateName = true;
    }
  }
  const AnsiString sep = UniqueFieldIndexSeparator();
  // The names FindField would find, as the keys its comparison goes by: a
  // result of many equal names (SELECT 1, 1, ...) then costs one look-up a
  // field instead of a pass over all of them.
  std::unordered_set<std::wstring> taken;
  bool keyed = false;
  auto nameTaken = [&](const AnsiString& name) {
    // The keys are gathered only when the first candidate needs checking; after that each new name
    // is added as it is given out.
    if (!keyed) {
      for (int32_t i = 0; i < FFields->Count(); ++i)
        if (const TFieldDesc* d = FFields->Items(i)) {
          taken.insert(AnsiTextKeyS(d->Name));
          if (d->HasParent() || !d->ActualName.empty()) taken.insert(AnsiTextKeyS(d->ActualName));
        }
      keyed = true;
    }
    return taken.count(AnsiTextKeyS(name)) != 0;
  };
  int32_t j = 0;
  TFieldDesc* prev = nullptr;
  for (TFieldDesc* f : sorted) {
    if (!f->DuplicateName && !f->Name.empty()) {
      j = 0;
      prev = f;
      continue;
    }
    // Tells whether f still belongs to the group of prev by cutting the number off the name prev
    // was given. With prev A_1 and j at 2, the cut is 2 characters and leaves A: another A goes on
    // with 2, while a B starts again at 0.
    if (j > 1 && prev) {
      const size_t cut = sep.size() + IntText(j - 1).size();
      const AnsiString base = prev->Name.size() >= cut ? prev->Name.substr(0, prev->Name.size() - cut) : AnsiString();
      if (!SameTextAscii(base, f->Name)) j = 0;
    }
    if (j > 0 || f->Name.empty()) {
      AnsiString candidate = f->Name + sep + IntText(j);
      // A candidate may clash with a real column. If a field A_1 exists, the second A becomes A_2.
      while (nameTaken(candidate)) {
        ++j;
        candidate = f->Name + sep + IntText(j);
      }
      // The name is saved only at the first renaming, so a later run cannot overwrite it with a
      // generated one.
      if (!f->Renamed) {
        f->GivenName = f->Name;
        f->Renamed = true;
      }
      f->Name = candidate;
      taken.insert(AnsiTextKeyS(candidate));
    }
    ++j;
    prev = f;
  }
}

bool TData::CheckHasBlobFields() {
  HasBlobFields = false;
  for (int32_t i = 0; i < FFields->Count(); ++i)
    if (FFields->Items(i) && FFields->Items(i)->IsBlob()) HasBlobFields = true;
  return HasBlobFields;
}

bool TData::CheckHasComplexFields() {
  HasComplexFields = false;
  for (int32_t i = 0; i < FFields->Count(); ++i)
    if (FFields->Items(i) && FFields->Items(i)->IsComplex()) HasComplexFields = true;
  return HasComplexFields;
}

bool TData::HasFields(const std::bitset<256>& dataTypes) const {
  for (int32_t i = 0; i < FFields->Count(); ++i) {
    const TFieldDesc* f = FFields->Items(i);
    // Codes from 256 up are ruled out first, since test throws for a position outside the set.
    if (f && f->DataType() < 256 && dataTypes.test(f->DataType())) return true;
  }
  return false;
}

AnsiString TData::GetArrayFieldName(const TSharedObject* /*objectType*/, int32_t index) const {
  return "[" + IntText(index) + "]";
}

// Walks up the parents and puts their names in front, stopping at the outermost field, which is
// returned as root and left out of the path. For CITY inside ADDRESS inside PERSON, root is PERSON
// and attrName is "ADDRESS.CITY". A field without a parent gives a null root and its own name.
void TData::GetChildFieldInfo(const TFieldDesc& field, TFieldDesc*& root, AnsiString& attrName) const {
  attrName = field.Name;
  TFieldDesc* p = field.ParentField();
  root = p;
  while (p && p->HasParent()) {
    if (p->DataType() == 37)  // an array: its element names carry their brackets
      attrName = p->Name + attrName;
    else
      attrName = p->Name + "." + attrName;
    p = p->ParentField();
    root = p;
  }
}

// ---- TData: clones ----

void TData::BindData(TData* source) {
  Close();
  if (!source) return;
  try {
    FreeDataObjects();
    NewFieldsGeneration();
    FFields = source->FFields;
    FStringHeap = source->FStringHeap;
    FFilter = source->FFilter;
    FRecordConstraints = source->FRecordConstraints;
    FFieldConstraints = source->FFieldConstraints;
    FPrepared = source->FPrepared;
    HasBlobFields = source->HasBlobFields;
    HasComplexFields = source->HasComplexFields;
    DataSize = source->DataSize;
    RecordSize = source->RecordSize;
    CalcDataSize = source->CalcDataSize;
    CalcRecordSize = source->CalcRecordSize;
    RecNoOffset = source->RecNoOffset;
    RecordCount = source->RecordCount;
    Bof = source->Bof;
    Eof = source->Eof;
    // Set after FreeDataObjects has run, because that function skips a store with a parent.
    FParent = source;
    source->AddClonedData(this);
  } catch (...) {
    UnBindData();
    throw;
  }
}

void TData::UnBindData() {
  if (!FParent) return;
  TData* parent = FParent;
  try {
    parent->RemoveClonedData(this);
  } catch (...) {
    FParent = nullptr;
    CreateDataObjects();
    throw;
  }
  FParent = nullptr;
  // Replaces the shared pointers with fresh, empty objects. The parent's data lives on through the
  // parent's own references.
  CreateDataObjects();
}

void TData::MoveData(TData& dest) {
  dest.BindData(this);
  // The parent link is cut by hand because UnBindData would replace the data just handed over.
  // This store then takes new, empty objects and dest remains the holder of the old ones.
  dest.FParent = nullptr;
  RemoveClonedData(&dest);
  CreateDataObjects();
}

void TData::AddClonedData(TData* clone) {
  if (clone && std::find(FClonedList.begin(), FClonedList.end(), clone) == FClonedList.end())
    FClonedList.push_back(clone);
}

void TData::RemoveClonedData(TData* clone) {
  auto it = std::find(FClonedList.begin(), FClonedList.end(), clone);
  if (it != FClonedList.end()) FClonedList.erase(it);
}

void TData::InternalUpdateClonedData() {
  if (FParent) {
    Bof = FParent->Bof;
    Eof = FParent->Eof;
    RecordCount = FParent->RecordCount;
  }
  // Passes the new state on to clones of this clone, so a whole tree is updated from the top down.
  UpdateClonedData();
}

void TData::UpdateClonedData() {
  // A copy is walked, since a clone may leave the list during its call and upset the iteration.
  const std::vector<TData*> clones = FClonedList;
  for (TData* c : clones) c->InternalUpdateClonedData();
}

void TData::NotifyClonedData() {
  const std::vector<TData*> clones = FClonedList;
  for (TData* c : clones) c->InternalNotifyClonedData();
}

// Returns the mutex already locked, and the caller has to unlock it; null means there are no
// clones and nothing was locked. It is recursive, so the thread holding it can enter again while
// closing clones.
std::recursive_mutex* TData::AcquireCloneSection() {
  if (FClonedList.empty()) return nullptr;
  if (!FCloneLock) FCloneLock = std::make_unique<std::recursive_mutex>();
  FCloneLock->lock();
  return FCloneLock.get();
}

void TData::CloseClonedData() {
  std::recursive_mutex* lock = AcquireCloneSection();
  if (!lock) return;
  std::lock_guard<std::recursive_mutex> guard(*lock, std::adopt_lock);
  // Closing a clone takes it off the list: walk a copy, last to first.
  const std::vector<TData*> clones = FClonedList;
  for (auto it = clones.rbegin(); it != clones.rend(); ++it) {
    TData* c = *it;
    // A clone with a handler is left to that handler; Close is not called on it here.
    if (c->OnParentClose)
      c->OnParentClose();
    else
      c->Close();
  }
}

// ---- TData: base forms of positions and events ----

void TData::SetToBegin() {
  Bof = true;
  Eof = false;
}

void TData::SetToEnd() {
  Eof = true;
  Bof = false;
}

void TData::GetBookmark(TRecBookmark& bookmark) { bookmark.Order = GetRecordNo(); }

void TData::SetToBookmark(const TRecBookmark* bookmark) {
  // An order of -1 marks a bookmark without a position, and the current position is then kept.
  if (!bookmark || bookmark->Order == -1) return;
  SetRecordNo(bookmark->Order);
}

bool TData::BookmarkValid(const TRecBookmark* bookmark) { return bookmark && bookmark->Order != -1; }

int32_t TData::CompareBookmarks(const TRecBookmark* b1, const TRecBookmark* b2) {
  if (!b1 && !b2) return 0;
  // A missing bookmark ranks behind a given one, and two missing ones are equal.
  if (!b1) return 1;
  if (!b2) return -1;
  if (b1->Order < b2->Order) return -1;
  return b1->Order > b2->Order ? 1 : 0;
}

void TData::InternalAppend(void* /*recBuf*/) {
  if (OnAppend) OnAppend();
}

void TData::InternalDelete() {
  if (OnDelete) OnDelete();
}

void TData::InternalUpdate(void* /*recBuf*/) {
  if (OnUpdate) OnUpdate();
}

void TData::InternalCacheChanged() {
  if (OnCacheChanged) OnCacheChanged();
}

void TData::InternalCacheApplied() {
  if (OnCacheApplied) OnCacheApplied();
}

void TData::InternalCacheCanceled() {
  if (OnCacheCanceled) OnCacheCanceled();
}

void TData::ApplyRecord(TUpdateRecKind kind, TUpdateRecAction& action, bool lastItem) {
  if (OnApplyRecord) OnApplyRecord(kind, action, lastItem);
}

void TData::SetCachedUpdates(bool value) {
  if (value == CachedUpdates) return;
  // Pending updates are cancelled while the flag is still on, so CancelUpdates runs in cached
  // mode.
  if (CachedUpdates) CancelUpdates();
  CachedUpdates = value;
  SetFilterItemTypes(ItemTypeBit(TItemStatus::isUnmodified) | ItemTypeBit(TItemStatus::isUpdated) |
                     ItemTypeBit(TItemStatus::isAppended));
}

// The record operations belong to a store that keeps records.
namespace {
// Raising at run time lets a store derived from TData leave out the record operations it does not
// support; calling one then reports an error.
[[noreturn]] void AbstractRecordOperation() { throw EMemDataError(u"This record store keeps no records"); }
}  // namespace

void TData::GetRecord(void*) { AbstractRecordOperation(); }
void TData::GetNextRecord(void*) { AbstractRecordOperation(); }
void TData::GetPriorRecord(void*) { AbstractRecordOperation(); }
void TData::PutRecord(void*) { AbstractRecordOperation(); }
void TData::AppendRecord(void*) { AbstractRecordOperation(); }
void TData::InsertRecord(void*) { AbstractRecordOperation(); }
void TData::UpdateRecord(void*) { AbstractRecordOperation(); }
void TData::DeleteRecord() { AbstractRecordOperation(); }

}  // namespace ombrix
