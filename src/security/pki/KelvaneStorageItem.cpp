/*
 * Keeps named items in lists that own them and ties both to a storage. An entry may hold just a
 * name: GetItem then builds the object, links it and loads it, so pointers appear on first use.
 * Changes run the other way, from an item through its list's storage hooks, and those hooks do
 * nothing when the list has no storage. The link from item to list and the entry's pointer back
 * must change together, under the list's lock and then the item's. Whoever takes an item's lock
 * first must not go on to lock a list.
 */
#include "security/pki/KelvaneStorageItem.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "runtime/NXTypes.h"
#include "security/crypto/QbErrors.h"
#include "security/pki/KelvaneStorage.h"

namespace ombrix {
namespace {

using TLock = std::unique_lock<std::recursive_mutex>;

constexpr int32_t kPEMBufferSize = 65536;

// Takes the locks of two lists (either may be null or both the same) in
// address order.
class TListPairLock {
public:
  TListPairLock(std::recursive_mutex* a, std::recursive_mutex* b) {
    // One shared lock is taken once, through FFirst; FSecond then stays empty.
    if (a == b) b = nullptr;
    // std::less orders unrelated pointers consistently, which a plain < does not promise.
    if (a && b && std::less<std::recursive_mutex*>()(b, a)) std::swap(a, b);
    if (a) FFirst = TLock(*a);
    if (b) FSecond = TLock(*b);
  }
  void Unlock() {
    if (FSecond.owns_lock()) FSecond.unlock();
    if (FFirst.owns_lock()) FFirst.unlock();
  }

private:
  TLock FFirst;
  TLock FSecond;
};

// Item names compare without regard to the case of ASCII letters.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Adding 32 turns 'A' (65) into 'a' (97). Bytes outside A to Z, such as those of UTF-8
    // letters, must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// The cast keeps bytes from 0x80 up from turning negative where char is signed, which would make
// them count as blank.
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20; }

}  // namespace

// ---------------------------------------------------------------- TQbStorageItem

const TQbStorageItemClass* TQbStorageItem::StaticClass() {
  // One static object stands for the class. InheritsFrom compares addresses, so a class must hand
  // out the same object each time; the null parent ends the chain.
  static const TQbStorageItemClass cls{"TQbStorageItem", nullptr,
                                       [](TQbStorageList* list) -> TQbStorageItem* {
                                         return new TQbStorageItem(list);
                                       }};
  return &cls;
}

TQbStorageItem::TQbStorageItem(TQbStorageList* list) {
  if (list) list->AppendNew(this);
}

TQbStorageItem::~TQbStorageItem() {
  // Subclasses free their own data in their destructors; here the item only
  // leaves its list, whose entry keeps the name.
  TQbStorageItem::SetStorageList(nullptr);
}

AnsiString TQbStorageItem::GetObjDefName(const TQbStorageItemClass* cls) {
  // A null class, or a name of three characters or fewer, gives an empty text.
  const std::string_view name = cls ? cls->Name : "";
  return AnsiString(name.size() > 3 ? name.substr(3) : std::string_view());
}

AnsiString TQbStorageItem::GetItemName() const {
  TLock lock(FLock);
  return FItemName;
}

void TQbStorageItem::Assign(const TQbStorageItem& source) {
  if (!source.InheritsFrom(ClassType()))
    RaiseQbErrorFmt(TQbErrorCode::seAssignError, {source.ClassName(), ClassName()});
  // Frees the old data and clears the ready flag, so the save below happens only if InternalAssign
  // has made the item ready again.
  SetReady(false);
  InternalAssign(source);
  SaveToStorageIfPossible();
}

std::unique_ptr<TQbStorageItem> TQbStorageItem::Clone() const {
  std::unique_ptr<TQbStorageItem> copy(ClassType()->Create(nullptr));
  // The name is set directly: the copy is in no list, so there is no entry to rename. Having it in
  // place first also lets an InternalAssign that sets the same name return early.
  copy->FItemName = GetItemName();
  copy->InternalAssign(*this);
  return copy;
}

bool TQbStorageItem::Equals(const TQbStorageItem* item) const {
  return item && item->InheritsFrom(ClassType());
}

void TQbStorageItem::CheckAvailable() {
  {
    // The lock is held across the test and the load, so a second thread waits here and then finds
    // the item ready instead of loading it twice.
    TLock lock(FLock);
    if (!GetReady()) {
      TQbStorageList* list = GetStorageList();
      if (list && list->GetStorage()) list->LoadFromStorage(this);
    }
  }
  if (!GetReady()) RaiseQbErrorFmt(TQbErrorCode::seObjNotReady, {ClassName()});
}

// Setting true is a request to load, not a plain flag change. LoadFromStorage returns quietly when
// the list has no storage, so the flag is tested again afterwards and a miss raises
// seStorageNoSet. Setting false drops the data in memory and leaves the storage as it is.
void TQbStorageItem::SetReady(bool value) {
  TLock lock(FLock);
  if (GetReady() == value) return;
  if (value) {
    TQbStorageList* list = GetStorageList();
    if (!list) RaiseQbError(TQbErrorCode::seStorageNoSet);
    list->LoadFromStorage(this);
    if (!GetReady()) RaiseQbError(TQbErrorCode::seStorageNoSet);
  } else {
    FreeData();
    SetReadyFlag(false);
  }
}

void TQbStorageItem::SetItemName(const AnsiString& value) {
  if (GetItemName() == value) return;
  // The list goes first: it rejects missing or duplicate names before anything changes, and its
  // storage rename still needs the old name in FItemName.
  if (TQbStorageList* list = GetStorageList()) list->RenameItem(this, value);
  TLock lock(FLock);
  FItemName = value;
}

void TQbStorageItem::SetStorageList(TQbStorageList* value) {
  TQbStorageList* current = GetStorageList();
  if (value == current) return;
  if (value) {
    value->Add(this, true);
    return;
  }
  // Leaving the list: the list's lock comes before the item's; the link is
  // read again under both, as another thread may have moved the item.
  for (;;) {
    TQbStorageList* old = GetStorageList();
    if (!old) return;
    TLock listLock(old->FLock);
    TLock itemLock(FLock);
    // The locks belong to the loop body, so continue releases both before the next try.
    if (GetStorageList() != old) continue;
    for (auto& e : old->FEntries)
      if (e.Item == this) {
        // The entry stays, with its name and position. A later GetItem finds the null pointer and
        // builds a new object from the storage.
        e.Item = nullptr;
        break;
      }
    LinkTo(nullptr);
    return;
  }
}

void TQbStorageItem::SaveToStorageIfPossible() {
  TQbStorageList* list = GetStorageList();
  // An item being filled by a reader must not be written back half read, and one without a list or
  // a name has no place to be saved to.
  if (GetLoading() || !GetReady() || !list || GetItemName().empty()) return;
  list->SaveToStorage(this);
}

AnsiString TQbStorageItem::ParsePEMString(std::string_view text, std::string_view blockName) {
  const std::string begin = "-----BEGIN " + std::string(blockName) + "-----";
  const std::string end = "-----END " + std::string(blockName) + "-----";
  const size_t b = text.find(begin);
  if (b == std::string_view::npos) return AnsiString();
  // The search starts at the begin line itself, so the two lines can share dashes. In "-----BEGIN
  // X-----END X-----" the end line is found at 12 while the body would start at 17, and the result
  // is empty.
  const size_t e = text.find(end, b);
  if (e == std::string_view::npos) RaiseQbError(TQbErrorCode::seUnexpectedEndStorageContent);
  size_t from = b + begin.size();
  size_t to = e;
  if (to < from) return AnsiString();  // the two boundaries overlap
  while (from < to && IsBlankOrControl(text[from])) ++from;
  while (to > from && IsBlankOrControl(text[to - 1])) --to;
  return AnsiString(text.substr(from, to - from));
}

void TQbStorageItem::WriteBlockInPEMStyle(TStream& stream, std::string_view data, int32_t lineLength,
                                          bool useBackslash) {
  // A full line with a backslash carries lineLength - 1 bytes, so a length of 1 would take nothing
  // and the loop would never end.
  if (lineLength < (useBackslash ? 2 : 1)) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  // Allocated on first use and kept for the item's life. Calls on one item share it and must not
  // overlap.
  if (!FPEMBuffer) FPEMBuffer = std::make_unique<uint8_t[]>(kPEMBufferSize);
  uint8_t* buf = FPEMBuffer.get();
  int32_t fill = 0;
  auto flush = [&] {
    if (fill > 0) stream.Write(buf, fill);
    fill = 0;
  };
  size_t pos = 0;
  while (pos < data.size()) {
    const size_t remaining = data.size() - pos;
    size_t take;
    bool slash = false;
    // Ten bytes at length 4 with backslashes come out as 3, 3, 3 and 1 bytes; the last line
    // carries no backslash because a full line leaves at least one byte over. Without backslashes
    // they come out as 4, 4 and 2.
    if (remaining < static_cast<size_t>(lineLength)) {
      take = remaining;
    } else {
      take = useBackslash ? static_cast<size_t>(lineLength) - 1 : static_cast<size_t>(lineLength);
      slash = useBackslash;
    }
    const size_t lineBytes = take + (slash ? 1 : 0) + 1;
    // Room is checked before the line is copied; a line longer than the
    // buffer goes to the stream directly.
    if (static_cast<size_t>(fill) + lineBytes > static_cast<size_t>(kPEMBufferSize)) flush();
    // A line this long has just forced a flush, so writing past the buffer keeps the bytes in
    // order.
    if (lineBytes > static_cast<size_t>(kPEMBufferSize)) {
      stream.Write(data.data() + pos, static_cast<int32_t>(take));
      const char tail[2] = {'\\', '\n'};
      stream.Write(slash ? tail : tail + 1, slash ? 2 : 1);
    } else {
      std::memcpy(buf + fill, data.data() + pos, take);
      fill += static_cast<int32_t>(take);
      if (slash) buf[fill++] = '\\';
      buf[fill++] = '\n';
    }
    pos += take;
  }
  flush();
}

// ---------------------------------------------------------------- TQbStorageList

TQbStorageList::TQbStorageList(TQbStorage* storage) : FStorage(storage) {}

TQbStorageList::~TQbStorageList() { ClearList(); }

void TQbStorageList::Flush() {
  if (FStorage) FStorage->Flush();
}

int32_t TQbStorageList::GetCount() const {
  TLock lock(FLock);
  return static_cast<int32_t>(FEntries.size());
}

// The caller must hold FLock, or the count could change after the test.
void TQbStorageList::CheckIndex(int32_t index) const {
  if (index < 0 || index >= static_cast<int32_t>(FEntries.size()))
    ListIndexError(index);
}

void TQbStorageList::CheckItemClass(const TQbStorageItem* item) const {
  if (!item) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  if (!item->InheritsFrom(GetItemClassType()))
    RaiseQbErrorFmt(TQbErrorCode::seInvalidObjectClass, {GetItemClassType()->Name, item->ClassName()});
}

TQbStorageItem* TQbStorageList::GetItem(int32_t index) {
  TLock lock(FLock);
  CheckIndex(index);
  TEntry& entry = FEntries[static_cast<size_t>(index)];
  if (entry.Item) {
    // The item's link is set again to match the entry that holds it.
    entry.Item->LinkTo(this);
    return entry.Item;
  }
  // Created without a list, as passing this one would append a second entry for the same item.
  TQbStorageItem* item = GetItemClassType()->Create(nullptr);
  item->LinkTo(this);
  // The name has to be there before the load, since a reader may compare it with the stored one,
  // as TQbUser::LoadFromBytes does.
  item->FItemName = entry.Name;
  // Stored before loading, so the entry owns the object even if the load raises.
  entry.Item = item;
  LoadFromStorage(item);
  return item;
}

void TQbStorageList::SetItem(int32_t index, const TQbStorageItem& item) {
  CheckItemClass(&item);
  GetItem(index)->Assign(item);
}

void TQbStorageList::Add(TQbStorageItem* item, bool checkName) {
  CheckItemClass(item);
  // Both lists first (in address order), then the item; the item's list is
  // read again under the locks, as another thread may have moved it.
  TQbStorageList* old;
  TListPairLock lists(nullptr, nullptr);
  TLock itemLock;
  for (;;) {
    old = item->GetStorageList();
    // On a retry the old locks were released at the end of the previous pass, so the pair is
    // always taken in address order from nothing.
    lists = TListPairLock(&FLock, old ? &old->FLock : nullptr);
    itemLock = TLock(item->FLock);
    if (item->GetStorageList() == old) break;
    itemLock.unlock();
    lists.Unlock();
  }
  CheckItemName(item->FItemName, checkName);
  // The item still links to its old list here, so one that is not ready loads from that list's
  // storage. Without a list it must already be ready.
  item->SetReady(true);
  // Saved to this list's storage before either list changes, so a failure leaves the entries of
  // both as they were.
  SaveToStorage(item);
  if (old) {
    for (auto& e : old->FEntries)
      if (e.Item == item) {
        // The clone takes over the old entry in place, so the old list keeps its count, order and
        // names.
        std::unique_ptr<TQbStorageItem> copy = item->Clone();
        copy->LinkTo(old);
        e.Item = copy.release();
        break;
      }
  }
  item->LinkTo(this);
  FEntries.push_back({item->FItemName, item});
}

// Unlike Add, this neither checks a name nor saves. The entry stays unnamed until RenameItem finds
// it and fills the name in.
void TQbStorageList::AppendNew(TQbStorageItem* item) {
  TLock lock(FLock);
  FEntries.push_back({AnsiString(), item});
  item->LinkTo(this);
}

// The caller must hold FLock. Names are scanned in entry order, so the first match wins.
int32_t TQbStorageList::FindIndex(const AnsiString& name) const {
  for (size_t i = 0; i < FEntries.size(); ++i)
    if (SameName(FEntries[i].Name, name)) return static_cast<int32_t>(i);
  return -1;
}

void TQbStorageList::CheckItemName(const AnsiString& name, bool checkDuplicate) {
  TLock lock(FLock);
  // Unnamed items are allowed only in a list without a storage. There an empty name still equals
  // another empty one, so a second unnamed item fails the duplicate check.
  if (name.empty() && FStorage) RaiseQbError(TQbErrorCode::seObjNameMissing);
  if (checkDuplicate && FindIndex(name) >= 0) RaiseQbError(TQbErrorCode::seDuplicateObjName);
}

void TQbStorageList::RenameItem(TQbStorageItem* item, const AnsiString& newName) {
  if (!item) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  TLock lock(FLock);
  TLock itemLock(item->FLock);
  CheckItemName(newName, true);
  const int32_t index = IndexOf(item);
  // An item not yet in the list is adopted under the new name, and saved first if it is ready.
  if (index < 0) {
    if (item->GetReady()) {
      item->FItemName = newName;
      SaveToStorage(item);
    }
    item->LinkTo(this);
    FEntries.push_back({newName, item});
    return;
  }
  // A named item may already have a stored record, which is renamed while FItemName still holds
  // the old name. An unnamed one has none, so a ready item is saved for the first time under the
  // new name.
  if (!item->FItemName.empty()) {
    if (item->GetReady())
      RenameInStorage(item, newName);
    else
      RenameInStorageIfExists(item, newName);
  } else if (item->GetReady()) {
    item->FItemName = newName;
    SaveToStorage(item);
  }
  FEntries[static_cast<size_t>(index)].Name = newName;
}

TQbStorageItem* TQbStorageList::FindItem(const AnsiString& name) {
  // Held over both steps, so the index found is still right when GetItem uses it.
  TLock lock(FLock);
  const int32_t index = FindIndex(name);
  return index < 0 ? nullptr : GetItem(index);
}

TQbStorageItem* TQbStorageList::ItemByName(const AnsiString& name) {
  TQbStorageItem* item = FindItem(name);
  if (!item)
    throw EQbError::CreateFmt("%s \"%s\" not found",
                              {TQbStorageItem::GetObjDefName(GetItemClassType()), name},
                              TQbErrorCode::seObjectNotFound);
  return item;
}

void TQbStorageList::GetItemNames(TStringList& list) const {
  TLock lock(FLock);
  list.Clear();
  for (const auto& e : FEntries) list.Add(e.Name);
}

int32_t TQbStorageList::IndexOf(const TQbStorageItem* item) const {
  TLock lock(FLock);
  for (size_t i = 0; i < FEntries.size(); ++i)
    if (FEntries[i].Item == item) return static_cast<int32_t>(i);
  return -1;
}

void TQbStorageList::Remove(TQbStorageItem* item) {
  if (!item) return;
  TLock lock(FLock);
  TLock itemLock(item->FLock);
  const int32_t index = IndexOf(item);
  if (index >= 0) {
    // The storage goes first: if it raises, the entry and the link are still intact.
    DeleteFromStorage(item);
    FEntries.erase(FEntries.begin() + index);
  }
  // An item of another list stays that list's: its link is left alone.
  if (index >= 0 || item->GetStorageList() == this) item->LinkTo(nullptr);
}

void TQbStorageList::Clear() {
  TLock lock(FLock);
  while (!FEntries.empty()) {
    // Deleting from the storage works through an item object, so entries not loaded yet get one
    // here. Going from the back spares moving the other entries.
    TQbStorageItem* item = GetItem(static_cast<int32_t>(FEntries.size()) - 1);
    Remove(item);
    delete item;
  }
}

void TQbStorageList::ClearList() {
  TLock lock(FLock);
  while (!FEntries.empty()) {
    TQbStorageItem* item = FEntries.back().Item;
    // The entry goes and the link is cut before the delete, so the item's destructor finds no list
    // to leave. Stored records are not touched.
    FEntries.pop_back();
    if (item) {
      item->LinkTo(nullptr);
      delete item;
    }
  }
}

void TQbStorageList::Refresh() {
  if (!FStorage || FStorage->IsMemoryStorage()) return;
  // Frees the item objects, so pointers obtained earlier from GetItem or FindItem are invalid
  // after a refresh.
  ClearList();
  TQbStorageNames names;
  try {
    FStorage->GetNames(GetItemClassType(), names);
  } catch (...) {
    // Items reported before the failure are in no list yet, so they are freed here.
    for (auto& n : names) delete n.Item;
    throw;
  }
  TLock lock(FLock);
  for (auto& n : names) {
    if (n.Item) n.Item->LinkTo(this);
    FEntries.push_back({n.Name, n.Item});
  }
}

bool TQbStorageList::FindEqualItem(const TQbStorageItem* item) {
  TLock lock(FLock);
  // Goes through GetItem, so entries are loaded one by one until a match is found.
  for (int32_t i = 0; i < static_cast<int32_t>(FEntries.size()); ++i)
    if (GetItem(i)->Equals(item)) return true;
  return false;
}

// The storage hooks take the item's lock before the storage's: lists, then
// items, then storages.
void TQbStorageList::SaveToStorage(TQbStorageItem* item) {
  // A list without a storage passes quietly through this and the other hooks, so callers need not
  // test for one.
  if (!FStorage || !item) return;
  TLock itemLock(item->FLock);
  FStorage->Save(item);
}

void TQbStorageList::LoadFromStorage(TQbStorageItem* item) {
  if (!FStorage || !item) return;
  TLock itemLock(item->FLock);
  FStorage->Load(item);
}

void TQbStorageList::DeleteFromStorage(TQbStorageItem* item) {
  if (!FStorage || !item) return;
  TLock itemLock(item->FLock);
  FStorage->Delete(item);
}

void TQbStorageList::RenameInStorage(TQbStorageItem* item, const AnsiString& newName) {
  if (!FStorage || !item) return;
  TLock itemLock(item->FLock);
  // The last argument is the one difference from RenameInStorageIfExists; RenameItem comes here
  // for a ready item.
  FStorage->Rename(item, newName, true);
}

void TQbStorageList::RenameInStorageIfExists(TQbStorageItem* item, const AnsiString& newName) {
  if (!FStorage || !item) return;
  TLock itemLock(item->FLock);
  FStorage->Rename(item, newName, false);
}

}  // namespace ombrix
