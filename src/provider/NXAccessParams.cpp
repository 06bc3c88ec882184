// Parameter descriptors of a command: scalar, large-object and DML-array
// values, encryption of values put into them, and the descriptor list.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "provider/NXAccess.h"
#include "runtime/MemDataBlob.h"
#include "runtime/NXTimeStamp.h"

namespace ombrix {

namespace {

// Types whose values live in shared objects referenced from a Variant. The answer decides whether
// CheckObject and FreeObject do anything at all.
bool IsObjectDataType(uint16_t dataType) {
  return dataType == dtBlob || dataType == dtMemo || dataType == dtWideMemo || dataType == 35;
}

// Sizes 0 and 1 both count as scalar.
bool InArrayMode(const TParamDesc& p) { return p.GetArraySize() > 1; }

}  // namespace

// ---- class reference ----

const char* TParamDescClass::ClassName() const { return "TParamDesc"; }
std::unique_ptr<TParamDesc> TParamDescClass::Create() const { return std::make_unique<TParamDesc>(); }
const TParamDescClass* TParamDescClass::Base() {
  static const TParamDescClass cls;
  return &cls;
}

// ---- TParamDesc ----

TParamDesc::TParamDesc() = default;

TParamDesc::~TParamDesc() {
  // Exceptions are swallowed because one leaving a destructor ends the process. FreeObject runs
  // first, while the type, array size and value it reads are still intact.
  try {
    FreeObject();
  } catch (...) {
  }
  // The descriptor's own reference to the encrypted copy, separate from the one FValue may hold.
  if (FEncryptedCopy) {
    try {
      FEncryptedCopy->Release();
    } catch (...) {
    }
    FEncryptedCopy = nullptr;
  }
  FValue.Clear();
  FItems.Clear();
}

void TParamDesc::CheckIndex(int32_t index) const {
  // Index 0 passes for a scalar, whatever the array size. With size 3, indexes 0 to 2 pass and 3
  // throws; with size 1, index 1 throws.
  if (index < 0 || (index >= 1 && index >= FArraySize)) throw ERangeError(SArrayIndexOutOfRange);
}

void TParamDesc::AllocBuffer() {
  if (FArraySize < 2) return;
  // FItems owns the array and FValue only refers to it, so the two must be set and cleared
  // together. A size of 3 gives bounds 0 to 2.
  FItems = VarArrayCreate({0, FArraySize - 1}, varVariant);
  FValue = Variant::ArrayRef(FItems);
}

void TParamDesc::FreeBuffer() {
  // Must come before the clearing below, since FreeObject reaches the items through FValue. A
  // plain scalar value survives this method.
  FreeObject();
  if (FValue.IsArray() && FValue.IsByRef()) {
    FValue.Clear();
    FItems.Clear();
  }
}

Variant* TParamDesc::GetItemPtr(int32_t index) {
  CheckIndex(index);
  // Only an array of Variants is a list of items; an array of another element type, such as bytes,
  // is one value, so the answer is then FValue itself. For a scalar, item 0 is therefore FValue.
  if (TVarArray* arr = FValue.IsArray() ? FValue.Array() : nullptr;
      arr && arr->ElementType() == varVariant && static_cast<size_t>(index) < arr->Count())
    return &arr->ItemRef(static_cast<size_t>(index));
  return &FValue;
}

Variant TParamDesc::GetItemValue(int32_t index) { return *GetItemPtr(index); }

void TParamDesc::SetItemRaw(int32_t index, const Variant& value) { *GetItemPtr(index) = value; }

void TParamDesc::SetItemValue(int32_t index, const Variant& value) {
  CheckIndex(index);
  Variant* item = GetItemPtr(index);
  item->Clear();
  if (FEncryptor)
    *item = EncryptValue(FDataType, value);
  else
    *item = value;
  // The flag describes a scalar only; in array mode GetItemNull looks at each item instead.
  if (FArraySize <= 1) FIsNull = value.IsEmptyOrNull();
}

void TParamDesc::SetItemValue(int32_t index, Variant&& value) {
  // Encryption builds a new Variant from the value, so there is nothing to move.
  if (FEncryptor) {
    SetItemValue(index, static_cast<const Variant&>(value));
    return;
  }
  CheckIndex(index);
  // Read before the move, after which value no longer tells what it held.
  const bool isNull = value.IsEmptyOrNull();
  *GetItemPtr(index) = std::move(value);
  if (FArraySize <= 1) FIsNull = isNull;
}

bool TParamDesc::GetItemNull(int32_t index) {
  if (FArraySize < 2) return GetNull();
  Variant* item = GetItemPtr(index);
  // An item that refers to an object is null when the reference is empty or its blob says so; an
  // object of another kind counts as not null.
  if (IsObjectValue() && item->IsByRef() && !item->IsArray()) {
    TSharedObject* obj = item->SharedObject();
    if (!obj) return true;
    if (auto* blob = dynamic_cast<TBlob*>(obj)) return blob->IsNull();
    return false;
  }
  return item->IsEmptyOrNull();
}

void TParamDesc::SetItemNull(int32_t index, bool value) {
  // Clearing the null state does nothing here: an item stops being null when it is given a value.
  if (!value) return;
  if (FArraySize < 2) {
    SetNull(true);
  } else if (IsObjectValue()) {
    // The blob is emptied in place, so the item keeps referring to the same object.
    if (auto* blob = dynamic_cast<TBlob*>(GetItemObject(index))) blob->Clear();
  } else {
    SetItemValue(index, Variant());
  }
}

TSharedObject* TParamDesc::GetItemObject(int32_t index) {
  Variant* item = GetItemPtr(index);
  if (item->IsEmptyOrNull()) return nullptr;
  return SharedObjectFromVariant(*item);
}

// Takes a reference of its own and leaves the caller's alone: a caller that created obj must still
// release it, as CheckObject does.
void TParamDesc::SetItemObject(int32_t index, TSharedObject* obj) {
  CheckIndex(index);
  Variant* item = GetItemPtr(index);
  TSharedObject* old = item->IsByRef() && !item->IsArray() ? item->SharedObject() : nullptr;
  if (obj == old) return;
  // The by-reference Variant holds the item's one reference: replacing it
  // releases the old object (freed at its last reference).
  if (obj)
    *item = Variant::FromSharedObject(obj);
  else
    *item = Variant::Null();
}

// Copies the description and the flags only; the value, array size, encryptor and objects of this
// descriptor stay as they are.
void TParamDesc::Assign(const TParamDesc& source) {
  FName = source.FName;
  FDataType = source.FDataType;
  FSubDataType = source.FSubDataType;
  FParamType = source.FParamType;
  FSize = source.FSize;
  FIsNull = source.FIsNull;
  FIsBound = source.FIsBound;
  FConvertEOL = source.FConvertEOL;
  FNational = source.FNational;
}

void TParamDesc::Clear() {
  if (FArraySize > 1) SetArraySize(1);
  // The owned blob is emptied rather than released, so references to it stay valid.
  if (auto* blob = dynamic_cast<TBlob*>(FOwnObject)) blob->Clear();
}

int32_t TParamDesc::GetMaxStringSize(TNXConnection* connection) const {
  Variant v;
  connection->GetProp(prMaxStringSize, v);
  return v.AsInteger();
}

void TParamDesc::SetDataType(uint16_t value) {
  if (value == FDataType) return;
  // Must run before FDataType changes: FreeObject does nothing unless the current type is an
  // object type, so switching first from dtBlob to dtInt32 would leave the blob unreleased.
  FreeObject();
  if (InArrayMode(*this)) {
    FreeBuffer();
    AllocBuffer();
  }
  FDataType = value;
}

void TParamDesc::SetArraySize(int32_t value) {
  if (value == FArraySize) return;
  // The old items are freed under the old size and the new ones allocated under the new. Going
  // from 5 to 1 drops all items and allocates nothing, leaving FValue empty.
  FreeBuffer();
  FArraySize = value;
  AllocBuffer();
}

void TParamDesc::SetSize(int32_t value) {
  if (value == FSize) return;
  const bool arrayMode = InArrayMode(*this);
  // In array mode a new size discards the item values; a scalar keeps its value.
  if (arrayMode) FreeBuffer();
  FSize = value;
  if (arrayMode) AllocBuffer();
}

void TParamDesc::SetValue(const Variant& value) {
  // A by-reference array of Variants is taken as a whole DML array, which also changes the array
  // size.
  if (value.VarType() == (varArray | varByRef | varVariant)) {
    SetValueArr(value);
    return;
  }
  if (FEncryptor)
    FValue = EncryptValue(FDataType, value);
  else
    FValue = value;
  FIsNull = FValue.IsEmptyOrNull();
}

void TParamDesc::SetValue(Variant&& value) {
  if (FEncryptor || value.VarType() == (varArray | varByRef | varVariant)) {
    SetValue(static_cast<const Variant&>(value));
    return;
  }
  FValue = std::move(value);
  FIsNull = FValue.IsEmptyOrNull();
}

void TParamDesc::SetText(std::string_view text) {
  // A string already in FValue is overwritten in place, reusing its storage. With an encryptor or
  // another value type, the general path is needed. Empty text is a value, not null.
  if (FEncryptor || FValue.VarType() != varString) {
    SetValue(Variant(text));
    return;
  }
  FValue.RawAnsi().assign(text.data(), text.size());
  FIsNull = false;
}

void TParamDesc::SetSQLTimeStamp(const TSQLTimeStamp& value) {
  if (FEncryptor || !VarIsSQLTimeStamp(FValue)) {
    SetValue(VarSQLTimeStampCreate(value));
    return;
  }
  VarSQLTimeStampCreate(FValue, value);
  FIsNull = false;
}

// Moves a plain scalar out without copying and leaves the parameter null, so a second call returns
// Null. Arrays and references are returned through GetValue and stay in the parameter.
Variant TParamDesc::TakeValue() {
  if (GetNull()) return Variant::Null();
  if (FArraySize > 1 || FValue.IsByRef() || FValue.IsArray()) return GetValue();
  Variant value = std::move(FValue);
  FValue = Variant::Null();
  FIsNull = true;
  return value;
}

void TParamDesc::SetValueArr(const Variant& items) {
  FreeBuffer();
  FValue.Clear();
  TVarArray* arr = items.IsArray() ? items.Array() : nullptr;
  if (!arr || arr->ElementType() != varVariant)
    throw EVariantInvalidOpError("Invalid parameter array");
  // The descriptor shares the array: the items stay valid as long as it
  // holds it, whatever the caller does with its own Variant.
  FItems = Variant::ArrayRef(items);
  FValue = FItems;
  // Set directly rather than through SetArraySize, which would free the shared array and allocate
  // an empty one. An array of 100 items gives size 100.
  FArraySize = static_cast<int32_t>(arr->Count());
  FIsNull = false;
}

// Gives each item, or the scalar, a blob where it has none; existing objects are kept, so repeated
// calls are harmless.
void TParamDesc::CheckObject() {
  if (!IsObjectValue()) return;
  const bool wide = FDataType == dtWideMemo;
  if (FArraySize > 1) {
    for (int32_t i = 0; i < FArraySize; ++i) {
      Variant* item = GetItemPtr(i);
      if (item->IsByRef() && !item->IsArray() && item->SharedObject()) continue;
      auto* blob = new TBlob(wide);
      SetItemObject(i, blob);
      blob->Release();  // the item now holds the only reference
    }
  } else if (!FOwnObject) {
    FOwnObject = new TBlob(wide);
    // FOwnObject keeps the creating reference while FValue takes its own. With an encryptor,
    // FValue refers to the encrypted copy instead.
    SetObject(FOwnObject);
  }
}

void TParamDesc::FreeObject() {
  if (!IsObjectValue()) return;
  if (FArraySize > 1) {
    if (!(FValue.IsArray() && FValue.Array())) return;
    for (int32_t i = 0; i < FArraySize; ++i) {
      Variant* item = GetItemPtr(i);
      if (item->IsByRef() && !item->IsArray() && item->SharedObject()) *item = Variant::Null();
    }
  } else if (FOwnObject) {
    // FValue may refer to an object set from outside or to the encrypted copy; it is cleared only
    // if it refers to the object released here.
    if (FValue.IsByRef() && !FValue.IsArray() && FValue.SharedObject() == FOwnObject)
      FValue.Clear();
    TSharedObject* obj = FOwnObject;
    FOwnObject = nullptr;
    obj->Release();
  }
}

bool TParamDesc::IsObjectValue() const { return IsObjectDataType(FDataType); }

TSharedObject* TParamDesc::GetObject() const {
  if (FValue.IsByRef() && !FValue.IsArray()) return FValue.SharedObject();
  return nullptr;
}

void TParamDesc::SetObject(TSharedObject* obj) {
  FValue.Clear();
  TSharedObject* target = FEncryptor ? EncryptObject(FDataType, obj) : obj;
  if (target) FValue = Variant::FromSharedObject(target);
}

void TParamDesc::SetNull(bool value) {
  FIsNull = value;
  const bool holdsObject = FValue.IsByRef() && !FValue.IsArray();
  // An object stays referenced and only the flag changes. Array items are not touched either,
  // since FValue then refers to the whole array.
  if (!holdsObject && FArraySize == 1) FValue = value ? Variant::Null() : Variant();
}

Variant TParamDesc::EncryptValue(uint16_t dataType, const Variant& value) {
  if (!FEncryptor) NXAccessCheckFailed("Encryptor");
  // Null is passed through, so it still reaches the server as null.
  if (value.IsEmptyOrNull()) return value;
  TBytes bytes;
  uint16_t kind;
  switch (dataType) {
    case dtAStr:
    case dtExtAStr: {
      kind = dtAStr;
      AnsiString s = value.AsAnsiString();
      // Cuts at the first zero character: "ab", zero, "c" gives 2 characters. Without a zero, find
      // returns npos and min picks the full size.
      s = s.substr(0, std::min(s.size(), s.find('\0')));
      bytes.assign(s.begin(), s.end());
      break;
    }
    case dtWStr:
    case dtExtWStr: {
      kind = dtWStr;
      WideString s = value.AsWideString();
      s = s.substr(0, std::min(s.size(), s.find(u'\0')));
      // Two bytes for each UTF-16 unit, so 3 units give 6 bytes.
      bytes.resize(s.size() * 2);
      if (!s.empty()) std::memcpy(bytes.data(), s.data(), bytes.size());
      break;
    }
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes: {
      kind = dtBytes;
      if (value.IsByteArray()) {
        bytes = VarToBytes(value);
      } else {
        AnsiString s = value.AsAnsiString();
        bytes.assign(s.begin(), s.end());
      }
      break;
    }
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      kind = dtBytes;
      AnsiString s = value.AsAnsiString();
      bytes.assign(s.begin(), s.end());
      break;
    }
    default:
      throw Exception(Format(SCantEncryptDataType, {std::to_string(dataType)}));
  }
  uint32_t length = static_cast<uint32_t>(bytes.size());
  Variant result = FEncryptor(bytes.data(), kind, length);
  // With a length of 0 after the call, the input value is returned in place of the result.
  if (length == 0) return value;
  return result;
}

TSharedObject* TParamDesc::EncryptObject(uint16_t dataType, TSharedObject* obj) {
  if (!FEncryptor) NXAccessCheckFailed("Encryptor");
  if (!obj) return nullptr;
  auto* source = dynamic_cast<TBlob*>(obj);
  if (FEncryptedCopy) {
    FEncryptedCopy->Release();
    FEncryptedCopy = nullptr;
  }
  auto* copy = new TBlob(source && source->IsUnicode());
  // Stored before the checks below, which can throw: the descriptor then already owns the copy and
  // releases it on the next call or on destruction.
  FEncryptedCopy = copy;
  if (dataType != dtBlob && dataType != dtMemo && dataType != dtWideMemo)
    throw Exception(Format(SCantEncryptDataType, {std::to_string(dataType)}));
  if (!source) NXAccessCheckFailed("Blob");
  TBytes bytes(source->GetSize());
  if (!bytes.empty()) source->Read(0, static_cast<uint32_t>(bytes.size()), bytes.data());
  // For memos the blob's own Unicode flag picks the kind, not the parameter's data type.
  const uint16_t kind =
      dataType == dtBlob ? dtBytes : (source->IsUnicode() ? dtWideMemo : dtMemo);
  uint32_t length = static_cast<uint32_t>(bytes.size());
  Variant result = FEncryptor(bytes.data(), kind, length);
  if (length != 0) {
    // The encryptor may answer with a byte array or a string; both are reduced to raw bytes before
    // writing.
    TBytes enc = result.IsByteArray() ? VarToBytes(result) : TBytes();
    if (!result.IsByteArray()) {
      AnsiString s = result.AsAnsiString();
      enc.assign(s.begin(), s.end());
    }
    if (!enc.empty()) copy->Write(0, static_cast<uint32_t>(enc.size()), enc.data());
  }
  return copy;
}

// ---- TParamDescs ----

namespace {
// The last change number handed out to a parameter list in the process.
std::atomic<uint64_t> LastParamListChange{0};
}  // namespace

// The counter is shared by all lists, so equal numbers do not arise from two different lists.
// fetch_add returns the old value, hence the + 1: the first list gets 1. Relaxed order suffices
// because only distinct numbers matter, not the order of other memory accesses.
void TParamDescs::NoteChange() { FChanges = LastParamListChange.fetch_add(1, std::memory_order_relaxed) + 1; }

TParamDescs::TParamDescs() { NoteChange(); }

TParamDesc* TParamDescs::Add(std::unique_ptr<TParamDesc> param) {
  NoteChange();
  FItems.push_back(std::move(param));
  // The pointer stays valid while the list grows or is reordered, since the vector moves only the
  // owning pointers.
  return FItems.back().get();
}

void TParamDescs::Delete(int32_t index) {
  NoteChange();
  // The index is not checked; it must be from 0 to Count() - 1.
  FItems.erase(FItems.begin() + index);
}

void TParamDescs::Clear() {
  NoteChange();
  FItems.clear();
}

namespace {

template <class V>
void MoveItem(V& items, int32_t from, int32_t to) {
  // to is the position after the removal: moving 0 to 2 in A B C D leaves B C D, then gives B C A
  // D. at() throws on a bad from before anything is changed.
  auto item = std::move(items.at(static_cast<size_t>(from)));
  items.erase(items.begin() + from);
  items.insert(items.begin() + to, std::move(item));
}

}  // namespace

void TParamDescs::Move(int32_t from, int32_t to) {
  if (to < 0 || to >= Count()) throw ERangeError(Utf8ToWide(SArrayIndexOutOfRange));
  NoteChange();
  MoveItem(FItems, from, to);
}

int32_t TParamDescs::IndexOf(const TParamDesc* param) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == param) return static_cast<int32_t>(i);
  return -1;
}

void TRKParamsInfo::Move(int32_t from, int32_t to) {
  if (to < 0 || to >= Count()) throw ERangeError(Utf8ToWide(SArrayIndexOutOfRange));
  MoveItem(FItems, from, to);
}

int32_t TParamDescs::IndexByName(const AnsiString& name) const {
  // Both sides are upper-cased, so case does not matter; of several equal names the first wins.
  const AnsiString key = SQLInfoUpperCase(name);
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i] && SQLInfoUpperCase(FItems[i]->GetName()) == key) return static_cast<int32_t>(i);
  return -1;
}

TParamDesc* TParamDescs::FindParam(const AnsiString& name) const {
  const int32_t i = IndexByName(name);
  return i >= 0 ? FItems[static_cast<size_t>(i)].get() : nullptr;
}

TParamDesc* TParamDescs::ParamByName(const AnsiString& name) const {
  TParamDesc* p = FindParam(name);
  // Unlike FindParam, treats an unknown name as a consistency failure instead of answering null.
  if (!p) NXAccessCheckFailed("Param " + name);
  return p;
}

TRKParamInfo* TRKParamsInfo::Add() {
  FItems.push_back(std::make_unique<TRKParamInfo>());
  return FItems.back().get();
}

int32_t TNXConnections::IndexOf(const TNXConnection* c) const {
  auto it = std::find(FItems.begin(), FItems.end(), c);
  return it == FItems.end() ? -1 : static_cast<int32_t>(it - FItems.begin());
}

}  // namespace ombrix
