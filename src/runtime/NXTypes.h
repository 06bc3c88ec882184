// The smallest building blocks of the runtime: the core error ENXError, the
// variant-array errors, the owning object list, the two keyed lists, the
// shared array, enumeration and callback types, and the buffered file stream.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "runtime/NXClasses.h"
#include "runtime/NXSysUtils.h"

namespace ombrix {

// ---- errors ----

// The core error of the system: a message and a numeric code.
class ENXError : public Exception {
public:
  ENXError() = default;
  ENXError(int32_t errorCode, const AnsiString& msg) : Exception(std::string_view(msg)), FErrorCode(errorCode) {}
  ENXError(int32_t errorCode, WideString msg) : Exception(std::move(msg)), FErrorCode(errorCode) {}
  int32_t ErrorCode() const { return FErrorCode; }
  const char* ClassName() const noexcept override { return "ENXError"; }
  Exception* Clone() const override { return new ENXError(*this); }
  [[noreturn]] void Raise() const override { throw *this; }

protected:
  int32_t FErrorCode = 0;
};

// A failure of a variant array with its HRESULT-style code. An empty message
// becomes "Unexpected variant or safe array error: 0x<code>".
class ESafeArrayError : public Exception {
public:
  ESafeArrayError() = default;
  static ESafeArrayError CreateHResult(int32_t code, const AnsiString& msg) { return ESafeArrayError(code, msg); }
  ESafeArrayError(int32_t code, const AnsiString& msg);
  int32_t ErrorCode() const { return FErrorCode; }
  const char* ClassName() const noexcept override { return "ESafeArrayError"; }
  Exception* Clone() const override { return new ESafeArrayError(*this); }
  [[noreturn]] void Raise() const override { throw *this; }

protected:
  int32_t FErrorCode = 0;
};

#define OMBRIX_DECLARE_SAFEARRAY_ERROR(name)                                  \
  class name : public ESafeArrayError {                                       \
  public:                                                                     \
    using ESafeArrayError::ESafeArrayError;                                   \
    static name CreateHResult(int32_t code, const AnsiString& msg) { return name(code, msg); } \
    const char* ClassName() const noexcept override { return #name; }         \
    Exception* Clone() const override { return new name(*this); }            \
    [[noreturn]] void Raise() const override { throw *this; }                 \
  }
OMBRIX_DECLARE_SAFEARRAY_ERROR(ESafeArrayCreateError);
OMBRIX_DECLARE_SAFEARRAY_ERROR(ESafeArrayBoundsError);
OMBRIX_DECLARE_SAFEARRAY_ERROR(ESafeArrayLockedError);
#undef OMBRIX_DECLARE_SAFEARRAY_ERROR

// Raises EListError "List index out of bounds (%d)".
[[noreturn]] void ListIndexError(int32_t index);

// ---- the owning object list ----

enum class TListNotification { lnAdded, lnExtracted, lnDeleted };

// An ordered list that owns its objects: Delete, Remove, Clear, destruction
// and replacing an entry free the object; Extract hands it back alive. Clear
// and destruction free from the last entry to the first. Null entries are
// allowed and never reported.
template <class T>
class TNXObjectList {
public:
  TNXObjectList() = default;
  TNXObjectList(const TNXObjectList&) = delete;
  TNXObjectList& operator=(const TNXObjectList&) = delete;
  virtual ~TNXObjectList() { ClearItems(); }

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  T* Items(int32_t index) const { return FItems[Checked(index)].get(); }
  T* operator[](int32_t index) const { return Items(index); }
  // Replaces an entry: the old object is deleted, the new one added.
  void SetItems(int32_t index, std::unique_ptr<T> item) {
    std::unique_ptr<T> old = std::move(FItems[Checked(index)]);
    FItems[static_cast<size_t>(index)] = std::move(item);
    Deleted(std::move(old));
    if (T* p = FItems[static_cast<size_t>(index)].get()) Notify(p, TListNotification::lnAdded);
  }
  int32_t Add(std::unique_ptr<T> item) {
    FItems.push_back(std::move(item));
    if (T* p = FItems.back().get()) Notify(p, TListNotification::lnAdded);
    return Count() - 1;
  }
  void Insert(int32_t index, std::unique_ptr<T> item) {
    if (index < 0 || index > Count()) ListIndexError(index);
    auto it = FItems.insert(FItems.begin() + index, std::move(item));
    if (T* p = it->get()) Notify(p, TListNotification::lnAdded);
  }
  void Delete(int32_t index) {
    std::unique_ptr<T> old = std::move(FItems[Checked(index)]);
    FItems.erase(FItems.begin() + index);
    Deleted(std::move(old));
  }
  int32_t IndexOf(const T* item) const {
    for (size_t i = 0; i < FItems.size(); ++i)
      if (FItems[i].get() == item) return static_cast<int32_t>(i);
    return -1;
  }
  // Deletes (and frees) the first entry holding item; returns its index or -1.
  int32_t Remove(const T* item) {
    const int32_t i = IndexOf(item);
    if (i >= 0) Delete(i);
    return i;
  }
  // Takes the first entry holding item out of the list without freeing it.
  std::unique_ptr<T> Extract(const T* item) {
    const int32_t i = IndexOf(item);
    if (i < 0) return nullptr;
    std::unique_ptr<T> p = std::move(FItems[static_cast<size_t>(i)]);
    FItems.erase(FItems.begin() + i);
    if (p) Notify(p.get(), TListNotification::lnExtracted);
    return p;
  }
  void Clear() { ClearItems(); }

protected:
  // Called after an object was added or extracted, and before a deleted
  // object is freed.
  virtual void Notify(T* /*item*/, TListNotification /*action*/) {}

private:
  size_t Checked(int32_t index) const {
    if (index < 0 || index >= Count()) ListIndexError(index);
    return static_cast<size_t>(index);
  }
  void Deleted(std::unique_ptr<T> old) {
    if (old) Notify(old.get(), TListNotification::lnDeleted);
  }
  void ClearItems() {
    while (!FItems.empty()) {
      std::unique_ptr<T> old = std::move(FItems.back());
      FItems.pop_back();
      Deleted(std::move(old));
    }
  }
  std::vector<std::unique_ptr<T>> FItems;
};

// ---- keyed lists ----

// ASCII case-insensitive comparison of keys: "a".."z" fold to upper case,
// every other byte compares by its unsigned value; a prefix sorts first.
int32_t CompareKeys(const AnsiString& a, const AnsiString& b);

struct TIntValueItem {
  AnsiString Key;
  int32_t Value = 0;
};

// String key to 32-bit integer. Unsorted lists keep insertion order and accept
// duplicates; after Sort the list stays sorted and refuses duplicate keys.
class TIntValueStringList {
public:
  TIntValueStringList() = default;
  virtual ~TIntValueStringList() = default;
  TIntValueStringList(const TIntValueStringList&) = delete;
  TIntValueStringList& operator=(const TIntValueStringList&) = delete;

  int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
  const AnsiString& GetKey(int32_t i) const { return Item(i).Key; }
  int32_t GetValue(int32_t i) const { return Item(i).Value; }
  void SetValue(int32_t i, int32_t value) { Item(i).Value = value; }
  bool Sorted() const { return FSorted; }

  bool Find(const AnsiString& key, int32_t& index) const;
  int32_t IndexOf(const AnsiString& key) const;
  bool TryGetValue(const AnsiString& key, int32_t& value) const;
  int32_t Add(const AnsiString& key, int32_t value);
  void Insert(int32_t index, const AnsiString& key, int32_t value);
  void Delete(int32_t index);
  void Clear();
  void Sort();
  void Assign(const TIntValueStringList& source);

protected:
  // Called after every structural change.
  virtual void ListChanged() {}

private:
  TIntValueItem& Item(int32_t i);
  const TIntValueItem& Item(int32_t i) const;
  std::vector<std::unique_ptr<TIntValueItem>> FItems;
  bool FSorted = false;
};

struct TStrValueItem {
  AnsiString Key;
  AnsiString Value;
};

// String key to string value with change notification; the header
// collections of the HTTP client derive from it.
class TStrValueStringList : public TPersistent {
public:
  TStrValueStringList() = default;
  ~TStrValueStringList() override;
  TStrValueStringList(const TStrValueStringList&) = delete;
  TStrValueStringList& operator=(const TStrValueStringList&) = delete;
  const char* ClassName() const override { return "TStrValueStringList"; }

  int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
  const AnsiString& GetKey(int32_t i) const { return Item(i).Key; }
  const AnsiString& GetValue(int32_t i) const { return Item(i).Value; }
  void SetValue(int32_t i, const AnsiString& value);
  bool Sorted() const { return FSorted; }

  // The keyed value: empty when the key is absent; setting inserts or replaces.
  virtual AnsiString GetName(const AnsiString& key) const;
  virtual void SetName(const AnsiString& key, const AnsiString& value);

  bool Find(const AnsiString& key, int32_t& index) const;
  int32_t IndexOf(const AnsiString& key) const;
  bool TryGetValue(const AnsiString& key, AnsiString& value) const;
  int32_t Add(const AnsiString& key, const AnsiString& value);
  void Insert(int32_t index, const AnsiString& key, const AnsiString& value);
  void Delete(int32_t index);
  void Remove(const AnsiString& key);
  void Clear();
  void Sort();
  void AddStrings(const TStrValueStringList& source);
  // Lines "key=value" (the name part before the list's separator, the value
  // after the first "=").
  void AddStrings(const TStringList& source);

  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  std::function<void(TStrValueStringList* sender)> OnChange;

protected:
  void AssignTo(TPersistent& dest) const override;
  // Checks a pair before it is inserted; a subclass raises to refuse it.
  virtual void CheckNewValue(const AnsiString& /*key*/, const AnsiString& /*value*/) {}
  // Runs OnChange.
  virtual void Update();
  void Changed();

private:
  TStrValueItem& Item(int32_t i);
  const TStrValueItem& Item(int32_t i) const;
  std::vector<std::unique_ptr<TStrValueItem>> FItems;
  bool FSorted = false;
  int32_t FUpdateCount = 0;
};

// ---- shared array, enumeration and callback types ----

using TIntArr = std::vector<int32_t>;
using TWordArr = std::vector<uint16_t>;
using TLongWordArr = std::vector<uint32_t>;
using TCardinalArray = std::vector<uint32_t>;
using TUInt64Array = std::vector<uint64_t>;
template <size_t N>
using TCardinalConstArray = std::array<uint32_t, N>;
template <size_t N>
using TUInt64ConstArray = std::array<uint64_t, N>;

enum class TCacheMetadata { cmFalse, cmHour, cmDay, cmMonth, cmTrue };

enum class TMachineType {
  mtUnknown, mtAM33, mtAMD64, mtARM, mtEBC, mtI386, mtIA64, mtM32R, mtMIPS16, mtMIPSFPU,
  mtMIPSFPU16, mtPOWERPC, mtPOWERPCFP, mtR4000, mtSH3, mtSH3DSP, mtSH4, mtSH5, mtTHUMB, mtWCEMIPSV2
};

// Progress of a long operation; setting cancel to true asks it to stop.
using TQbOnProgressEvent = std::function<void(void* sender, int64_t total, int64_t current, bool& cancel)>;

// The state of an asynchronous operation.
class IQbAsyncResult {
public:
  virtual ~IQbAsyncResult() = default;
  virtual bool IsCompleted() const = 0;
  virtual void* AsyncState() const = 0;
};
using AsyncCallback = std::function<void(IQbAsyncResult* result)>;

// ---- buffered file stream ----

// A file stream that keeps one window of the file in memory, so that small
// reads and writes cost one file access per window. Transfers of at least
// the window's size go straight to the file after flushing the window.
class TBufferedFileStream : public TFileStream {
public:
  TBufferedFileStream(const AnsiString& fileName, uint16_t mode, int32_t bufferSize = 0x10000);
  TBufferedFileStream(const AnsiString& fileName, uint16_t mode, uint32_t rights, int32_t bufferSize);
  ~TBufferedFileStream() override;

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t newSize) override;
  // Writes pending bytes and empties the window.
  void FlushBuffer() { SyncBuffer(false); }

private:
  void SyncBuffer(bool reRead);
  int64_t FPosition = 0;
  int64_t FBufStart = 0;
  int64_t FBufEnd = 0;
  std::unique_ptr<uint8_t[]> FBuffer;
  int32_t FBufferSize;
  bool FModified = false;
  bool FBuffered = false;
};

}  // namespace ombrix
