// Named storage items and the lists that hold them. An item (a key, an SSH
// user, a certificate, a revocation list) belongs to at most one list; a list
// owns its items and may load them on demand from the storage it is bound to.
//
// Locks. Every item and every list has a re-entrant lock. Lists are always
// locked before items, and two lists are locked in address order, so items
// moved between two lists in opposite directions cannot deadlock. A storage's
// lock comes after both.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "runtime/NXClasses.h"
#include "runtime/NXSysUtils.h"

namespace ombrix {

class TQbStorage;
class TQbStorageItem;
class TQbStorageList;

// The class reference of an item class: its name, its parent and its virtual
// constructor (which appends the new item to the given list, when there is one).
struct TQbStorageItemClass {
  const char* Name;
  const TQbStorageItemClass* Parent;
  TQbStorageItem* (*Create)(TQbStorageList* list);
  bool InheritsFrom(const TQbStorageItemClass* ancestor) const {
    for (const TQbStorageItemClass* c = this; c; c = c->Parent)
      if (c == ancestor) return true;
    return false;
  }
};

class TQbStorageItem {
public:
  // A new item, not ready, with an empty name. Given a list, the item is
  // appended to it (the list owns it from then on).
  explicit TQbStorageItem(TQbStorageList* list);
  virtual ~TQbStorageItem();
  TQbStorageItem(const TQbStorageItem&) = delete;
  TQbStorageItem& operator=(const TQbStorageItem&) = delete;

  static const TQbStorageItemClass* StaticClass();
  virtual const TQbStorageItemClass* ClassType() const { return StaticClass(); }
  const char* ClassName() const { return ClassType()->Name; }
  bool InheritsFrom(const TQbStorageItemClass* cls) const { return ClassType()->InheritsFrom(cls); }
  // The class name without its first three characters ("Key" for TQbKey).
  static AnsiString GetObjDefName(const TQbStorageItemClass* cls);

  // Drops this item's data, copies source (an item of this class or a
  // descendant) and saves the result; other sources raise seAssignError.
  virtual void Assign(const TQbStorageItem& source);
  // A free item of the same class and name holding a copy of the data.
  std::unique_ptr<TQbStorageItem> Clone() const;
  // The base compares classes only; the items compare their data.
  virtual bool Equals(const TQbStorageItem* item) const;

  // Makes the item ready, loading it from its storage when needed; raises
  // seObjNotReady when it stays not ready.
  void CheckAvailable();
  bool GetReady() const { return FReady.load(std::memory_order_acquire); }
  void SetReady(bool value);
  AnsiString GetItemName() const;
  virtual void SetItemName(const AnsiString& value);
  TQbStorageList* GetStorageList() const { return FStorageList.load(std::memory_order_acquire); }
  virtual void SetStorageList(TQbStorageList* value);
  // Set while a storage reader fills the item: it is then neither saved nor loaded again.
  bool GetLoading() const { return FLoading.load(std::memory_order_acquire); }
  void SetLoading(bool value) { FLoading.store(value, std::memory_order_release); }
  virtual void SaveToStorageIfPossible();

  // The Base64 body of the first PEM block labelled blockName in text (empty
  // when there is none); a begin line without its end line raises
  // seUnexpectedEndStorageContent.
  static AnsiString ParsePEMString(std::string_view text, std::string_view blockName);
  // Writes data in lines of lineLength bytes, each ended by a line feed; with
  // useBackslash each full line carries lineLength - 1 bytes and a backslash.
  void WriteBlockInPEMStyle(TStream& stream, std::string_view data, int32_t lineLength, bool useBackslash);

  std::recursive_mutex& ItemLock() const { return FLock; }

protected:
  virtual void InternalAssign(const TQbStorageItem& /*source*/) {}
  virtual void FreeData() {}
  void SetReadyFlag(bool value) { FReady.store(value, std::memory_order_release); }

private:
  friend class TQbStorageList;
  void LinkTo(TQbStorageList* list) { FStorageList.store(list, std::memory_order_release); }

  std::atomic<TQbStorageList*> FStorageList{nullptr};
  mutable std::recursive_mutex FLock;
  AnsiString FItemName;
  std::atomic<bool> FReady{false};
  std::atomic<bool> FLoading{false};
  std::unique_ptr<uint8_t[]> FPEMBuffer;
};

// One name a storage reports, with the item object it may supply (owned).
struct TQbStorageName {
  AnsiString Name;
  TQbStorageItem* Item = nullptr;
};
using TQbStorageNames = std::vector<TQbStorageName>;

class TQbStorageList {
public:
  explicit TQbStorageList(TQbStorage* storage);
  virtual ~TQbStorageList();
  TQbStorageList(const TQbStorageList&) = delete;
  TQbStorageList& operator=(const TQbStorageList&) = delete;

  virtual const TQbStorageItemClass* GetItemClassType() const = 0;
  virtual AnsiString GetItemDefName() const = 0;
  virtual void Flush();

  TQbStorage* GetStorage() const { return FStorage; }
  int32_t GetCount() const;
  // The item of an entry, loaded from the storage on first use.
  TQbStorageItem* GetItem(int32_t index);
  // Copies item into the entry's item (which is saved).
  void SetItem(int32_t index, const TQbStorageItem& item);
  // Takes item into the list under its name; an item that was in another list
  // leaves an equal clone there under the same name.
  void Add(TQbStorageItem* item, bool checkName);
  void CheckItemName(const AnsiString& name, bool checkDuplicate);
  void RenameItem(TQbStorageItem* item, const AnsiString& newName);
  // The first item whose name equals name without regard to letter case.
  TQbStorageItem* FindItem(const AnsiString& name);
  // As FindItem; a missing item raises seObjectNotFound.
  TQbStorageItem* ItemByName(const AnsiString& name);
  void GetItemNames(TStringList& list) const;
  int32_t IndexOf(const TQbStorageItem* item) const;
  // Takes item out of the list and the storage; the caller owns it again.
  void Remove(TQbStorageItem* item);
  // Removes and frees every item (deleting each from the storage).
  void Clear();
  // Rebuilds the entries from the storage's names (not for memory storages).
  void Refresh();
  bool FindEqualItem(const TQbStorageItem* item);

  std::recursive_mutex& ListLock() const { return FLock; }

protected:
  void SaveToStorage(TQbStorageItem* item);
  void LoadFromStorage(TQbStorageItem* item);
  void DeleteFromStorage(TQbStorageItem* item);
  void RenameInStorage(TQbStorageItem* item, const AnsiString& newName);
  void RenameInStorageIfExists(TQbStorageItem* item, const AnsiString& newName);
  void ClearList();
  void CheckItemClass(const TQbStorageItem* item) const;

private:
  friend class TQbStorageItem;
  struct TEntry {
    AnsiString Name;
    TQbStorageItem* Item;  // owned; null until loaded
  };
  void AppendNew(TQbStorageItem* item);
  void Detach(TQbStorageItem* item);
  int32_t FindIndex(const AnsiString& name) const;
  void CheckIndex(int32_t index) const;

  TQbStorage* FStorage;
  mutable std::recursive_mutex FLock;
  std::vector<TEntry> FEntries;
};

}  // namespace ombrix
