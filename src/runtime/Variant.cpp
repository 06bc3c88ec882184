/*
 * Implements a tagged value: FType tells which member of FData is in use, and copying and clearing
 * branch on it to duplicate, share or release what that member points to. Strings and decimals are
 * heap objects with one owning value, while arrays and shared objects are reference counted.
 * Custom codes go through FindCustomVariantType to a handler, either the built-in decimal type or
 * an object whose constructor entered it in the registry, so a handler must be registered while
 * values of its code are copied or cleared. The array functions reduce a list of indices to one
 * linear position and work on the TVarArray behind the value.
 */
#include "runtime/Variant.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

namespace ombrix {

// ---- errors ------------------------------------------------------------------

void VarCastError(TVarType from, TVarType to) {
  throw EVariantTypeCastError(Format("Could not convert variant of type (%s) into type (%s)",
                                     {VarTypeAsText(from), VarTypeAsText(to)}));
}

void VarCastError() { throw EVariantTypeCastError("Invalid variant type cast"); }

void VarOverflowError(TVarType from, TVarType to) {
  throw EVariantOverflowError(Format("Overflow while converting variant of type (%s) into type (%s)",
                                     {VarTypeAsText(from), VarTypeAsText(to)}));
}

void VarInvalidOp() { throw EVariantInvalidOpError("Invalid variant operation"); }

// ---- custom type registry --------------------------------------------------

namespace {

// Registered custom types by code. Lookups (every copy and clear of a
// custom Variant) read without a lock; registration takes the lock.
constexpr size_t kCustomSlots = varLastCustom - varFirstCustom;  // codes after the decimal type

struct TCustomRegistry {
  std::mutex Lock;
  std::atomic<TCustomVariantType*> Types[kCustomSlots];  // index = code - (varFirstCustom + 1)
};

// Built on first use, so a custom type constructed during static initialisation can already
// register. Its construction ends before that of a static type that registers in it, so it is also
// destroyed after that type.
TCustomRegistry& Registry() {
  static TCustomRegistry r;  // zero-initialised slots
  return r;
}

// The decimal type: payload is a heap TBcd.
class TFMTBcdVariantType final : public TCustomVariantType {
public:
  TFMTBcdVariantType() : TCustomVariantType(varFirstCustom) {}
  const char* Name() const override { return "FMTBcdVariantType"; }

  static const TBcd& Value(const Variant& v) { return *static_cast<const TBcd*>(v.CustomData()); }

  void Clear(Variant& v) const override {
    delete static_cast<TBcd*>(v.CustomData());
    v.SetCustom(varEmpty, nullptr);
  }
  // Clears dest before it reads source, so the two must be different objects. The payload is
  // duplicated, which lets each value delete its own TBcd.
  void Copy(Variant& dest, const Variant& source, bool) const override {
    dest.Clear();
    dest.SetCustom(VarType(), new TBcd(Value(source)));
  }
  void Compare(const Variant& l, const Variant& r, TVarCompareResult& rel) const override {
    const int c = BcdCompare(l.AsBcd(), r.AsBcd());
    rel = c < 0 ? TVarCompareResult::vrLessThan
                : (c > 0 ? TVarCompareResult::vrGreaterThan : TVarCompareResult::vrEqual);
  }
  // b refers into the payload of source, so each branch finishes computing from b before it
  // assigns dest.
  void CastTo(Variant& dest, const Variant& source, TVarType target) const override {
    const TBcd& b = Value(source);
    switch (target) {
      case varString: dest = Variant(BcdToStr(b)); return;
      case varOleStr:
      case varUString: dest = Variant(Utf8ToWide(BcdToStr(b))); return;
      case varDouble: dest = Variant(BcdToDouble(b)); return;
      case varSingle: {
        const double d = BcdToDouble(b);
        // The limit is the largest finite float: 1e39 fits a double but is reported here as an
        // overflow instead of being narrowed.
        if (std::fabs(d) > 3.40282346638528859812e+38) VarOverflowError(VarType(), target);
        dest = Variant(static_cast<float>(d));
        return;
      }
      case varDate: dest = Variant(TDateTime(BcdToDouble(b))); return;
      case varBoolean: dest = Variant(!IsBCDZero(b)); return;
      case varCurrency: {
        Currency c;
        if (!TryBCDToCurrency(b, c)) VarOverflowError(VarType(), target);
        dest = Variant::FromCurrency(c);
        return;
      }
      default: {
        // Integer kinds: rounded half away from zero, then range-checked by
        // the caller's integer conversion.
        int64_t i;
        if (TryBcdToInt64(BcdRound(b, 0), i)) {
          dest = Variant(static_cast<long long>(i));
          return;
        }
        // Reached when the rounded value does not fit a signed 64-bit integer. 9223372036854775808
        // (2^63) still fits unsigned, whereas a number below -2^63 fits neither and overflows.
        uint64_t u;
        if (TryBcdToUInt64(BcdRound(b, 0), u)) {
          dest = Variant(static_cast<unsigned long long>(u));
          return;
        }
        VarOverflowError(VarType(), target);
      }
    }
  }
  // The decimal is taken before dest is cleared, so dest and source may be the same object.
  void CastFrom(Variant& dest, const Variant& source) const override {
    const TBcd b = source.AsBcd();
    dest.Clear();
    dest.SetCustom(VarType(), new TBcd(b));
  }
  // Both operands are converted to local decimals first, so either may hold another type, and left
  // is replaced only after the arithmetic has succeeded.
  void BinaryOp(Variant& left, const Variant& right, TVarOp op) const override {
    const TBcd a = left.AsBcd(), b = right.AsBcd();
    TBcd r{};
    switch (op) {
      case TVarOp::opAdd: r = BcdAdd(a, b); break;
      case TVarOp::opSubtract: r = BcdSubtract(a, b); break;
      case TVarOp::opMultiply: r = BcdMultiply(a, b); break;
      case TVarOp::opDivide: r = BcdDivide(a, b); break;
    }
    left = Variant(r);
  }
};

const TFMTBcdVariantType& BcdType() {
  static const TFMTBcdVariantType t;
  return t;
}

}  // namespace

// Takes the lowest free slot, and the slot fixes the code: slot 0 gives varFirstCustom + 1. The
// lock keeps two registrations from choosing the same slot.
TCustomVariantType::TCustomVariantType() {
  auto& r = Registry();
  std::lock_guard<std::mutex> g(r.Lock);
  size_t i = 0;
  while (i < kCustomSlots && r.Types[i].load(std::memory_order_relaxed) != nullptr) ++i;
  if (i == kCustomSlots) throw EVariantError("Too many custom variant types have been registered");
  FVarType = static_cast<TVarType>(varFirstCustom + 1 + i);
  // The release store pairs with the acquire load in FindCustomVariantType: a thread that finds
  // this pointer without the lock also sees the FVarType set above.
  r.Types[i].store(this, std::memory_order_release);
}

// Frees the slot, and a type registered later can receive the same code. Values of this type must
// therefore be gone by now: copying one afterwards throws, or reaches the handler of the new type.
TCustomVariantType::~TCustomVariantType() {
  if (FFixed) return;
  auto& r = Registry();
  std::lock_guard<std::mutex> g(r.Lock);
  // A code at or below varFirstCustom makes the difference negative, which becomes a huge size_t
  // and fails the range test below.
  const size_t i = static_cast<size_t>(FVarType - varFirstCustom - 1);
  if (i < kCustomSlots && r.Types[i].load(std::memory_order_relaxed) == this)
    r.Types[i].store(nullptr, std::memory_order_release);
}

// These defaults make each operation optional for a custom type: one that is not overridden
// throws.
void TCustomVariantType::Compare(const Variant&, const Variant&, TVarCompareResult&) const { VarInvalidOp(); }
void TCustomVariantType::CastTo(Variant&, const Variant&, TVarType) const { VarCastError(); }
void TCustomVariantType::CastFrom(Variant&, const Variant&) const { VarCastError(); }
void TCustomVariantType::BinaryOp(Variant&, const Variant&, TVarOp) const { VarInvalidOp(); }

// Answers nullptr for a code outside the custom range or with an empty slot, so callers test the
// result. The decimal code has no slot and is answered first.
TCustomVariantType* FindCustomVariantType(TVarType code) {
  if (code == varFirstCustom) return const_cast<TFMTBcdVariantType*>(&BcdType());
  if (code <= varFirstCustom || code > varLastCustom) return nullptr;
  return Registry().Types[code - varFirstCustom - 1].load(std::memory_order_acquire);
}

TVarType VarFMTBcd() { return varFirstCustom; }

Variant VarFMTBcdCreate(const TBcd& value) { return Variant(value); }

bool VarIsFMTBcd(const Variant& v) { return v.VarType() == varFirstCustom; }

TBcd VarToBcd(const Variant& v) { return v.AsBcd(); }

// ---- Variant core --------------------------------------------------------------

bool Variant::IsCustom() const noexcept {
  // varUString is ruled out explicitly because its data is a WideString, which must not be passed
  // to a custom type's handler.
  return FType >= varFirstCustom && FType <= varLastCustom && FType != varUString;
}

// A null pointer becomes an empty string. A string value thus has a heap string behind it even
// when empty, and CopyFrom relies on that when it dereferences without a test.
Variant::Variant(const char* v) : FType(varString) { FData.Ansi = new AnsiString(v ? v : ""); }
Variant::Variant(std::string_view v) : FType(varString) { FData.Ansi = new AnsiString(v); }
Variant::Variant(const AnsiString& v) : FType(varString) { FData.Ansi = new AnsiString(v); }
Variant::Variant(const char16_t* v) : FType(varOleStr) { FData.Wide = new WideString(v ? v : u""); }
Variant::Variant(std::u16string_view v) : FType(varOleStr) { FData.Wide = new WideString(v); }
Variant::Variant(const WideString& v) : FType(varOleStr) { FData.Wide = new WideString(v); }
Variant::Variant(AnsiString&& v) : FType(varString) { FData.Ansi = new AnsiString(std::move(v)); }
Variant::Variant(WideString&& v) : FType(varOleStr) { FData.Wide = new WideString(std::move(v)); }

Variant::Variant(const TBcd& v) : FType(varFirstCustom) {
  BcdType();  // make sure the decimal type exists
  FData.Ptr = new TBcd(v);
}

Variant::Variant(const Variant& v) { FData.U64 = 0; CopyFrom(v); }

// The copy is complete before the old content is released. A failed copy leaves this value as it
// was, and v may be an element of the array this value holds.
Variant& Variant::operator=(const Variant& v) {
  if (this != &v) {
    Variant tmp(v);
    *this = std::move(tmp);
  }
  return *this;
}

// Takes over payload and releases nothing, so whatever the value owned must have been cleared
// before.
void Variant::SetCustom(TVarType code, void* payload) noexcept {
  FType = code;
  FData.Ptr = payload;
}

// The array bit is tested before varByRef because an array reference carries both bits; varByRef
// alone means a shared object. Exceptions from a custom type's Clear stop here, since this method
// is noexcept.
void Variant::ClearOwned() noexcept {
  const TVarType t = FType;
  if (t == varString) delete FData.Ansi;
  else if (t == varOleStr || t == varUString) delete FData.Wide;
  else if (t & varArray) { if (FData.Arr) FData.Arr->Release(); }
  else if (t == varByRef) { if (FData.Obj) FData.Obj->Release(); }
  else if (IsCustom()) {
    if (const TCustomVariantType* ct = FindCustomVariantType(t)) {
      try {
        ct->Clear(*this);
      } catch (...) {
      }
    }
  }
  FType = varEmpty;
  FData.U64 = 0;
}

// Overwrites the fields without releasing them, so this value must own nothing on entry. FType is
// set last: if an allocation throws, the type does not yet claim data that was never stored.
void Variant::CopyFrom(const Variant& v) {
  const TVarType t = v.FType;
  if (t == varString) {
    FData.Ansi = new AnsiString(*v.FData.Ansi);
  } else if (t == varOleStr || t == varUString) {
    FData.Wide = new WideString(*v.FData.Wide);
  } else if (t & varArray) {
    // A reference to an array shares it and adds to its count; a plain array value gets a clone of
    // its own.
    if (t & varByRef) {
      FData.Arr = v.FData.Arr;
      if (FData.Arr) FData.Arr->AddRef();
    } else {
      FData.Arr = v.FData.Arr ? v.FData.Arr->Clone() : nullptr;
    }
  } else if (t == varByRef) {
    FData.Obj = v.FData.Obj;
    if (FData.Obj) FData.Obj->AddRef();
  } else if (v.IsCustom()) {
    const TCustomVariantType* ct = FindCustomVariantType(t);
    if (!ct) VarInvalidOp();
    // Copy sets both type and payload through SetCustom, hence the return before FType is assigned
    // below.
    ct->Copy(*this, v, false);
    return;
  } else {
    FData = v.FData;
  }
  FType = t;
}

// Holds one reference, which ClearOwned gives back. A null obj gives an empty value, not a
// varByRef with a null pointer.
Variant Variant::FromSharedObject(TSharedObject* obj) {
  Variant v;
  if (!obj) return v;
  v.FType = varByRef;
  v.FData.Obj = obj->AddRef();
  return v;
}

TSharedObject* Variant::SharedObject() const noexcept { return FType == varByRef ? FData.Obj : nullptr; }

Variant SharedObjectToVariant(TSharedObject* obj) { return Variant::FromSharedObject(obj); }

// The pointer is borrowed: no reference is added, so it is good only while v or another holder
// keeps the object alive.
TSharedObject* SharedObjectFromVariant(const Variant& v) {
  if (v.IsEmptyOrNull()) return nullptr;
  if (v.VarType() != varByRef) throw EVariantInvalidOpError("Invalid SharedObject");
  return v.SharedObject();
}

TVarArray* Variant::Array() const noexcept { return (FType & varArray) ? FData.Arr : nullptr; }

// The result shares the array of arr instead of cloning it, so a write through either is seen by
// both, and copies of the result share it too.
Variant Variant::ArrayRef(const Variant& arr) {
  TVarArray* a = arr.Array();
  if (!a) VarInvalidOp();
  Variant v;
  v.FType = static_cast<TVarType>(varArray | varByRef | a->ElementType());
  v.FData.Arr = a;
  a->AddRef();
  return v;
}

// Takes over the caller's reference without AddRef, so the caller must not release a afterwards. a
// must not be null.
Variant Variant::AdoptArray(TVarArray* a) {
  Variant v;
  v.FType = static_cast<TVarType>(varArray | a->ElementType());
  v.FData.Arr = a;
  return v;
}

Variant Variant::FromBytes(const uint8_t* data, size_t count) { return AdoptArray(new TVarArray(data, count)); }
Variant Variant::FromBytes(TBytes&& bytes) { return AdoptArray(new TVarArray(std::move(bytes))); }

// ---- arrays ------------------------------------------------------------------------

namespace {

// VarArrayCreate applies this test; the TVarArray constructors take the element type as given.
bool ValidElementType(TVarType t) {
  switch (t) {
    case varSmallint: case varInteger: case varSingle: case varDouble: case varCurrency:
    case varDate: case varOleStr: case varBoolean: case varVariant: case varShortInt:
    case varByte: case varWord: case varLongWord: case varInt64: case varUInt64:
    case varString: case varUString:
      return true;
    default:
      return false;
  }
}

constexpr int64_t kMaxArrayElements = int64_t(1) << 31;

// The value a new element of a typed array starts with.
Variant DefaultElement(TVarType t) {
  if (t == varVariant) return Variant();
  if (t == varString) return Variant(AnsiString());
  if (t == varOleStr || t == varUString) return Variant(WideString()).AsType(t);
  return Variant(0).AsType(t);
}

}  // namespace

TVarArray::TVarArray(TVarType elemType, std::vector<TVarArrayBound> bounds)
    : FElemType(elemType), FBounds(std::move(bounds)) {
  int64_t count = FBounds.empty() ? 0 : 1;
  for (const auto& b : FBounds) {
    // Dividing first keeps the product from overflowing. For 65536 x 65536 elements the second
    // step compares 65536 with 2^31 / 65536 = 32768 and throws, while 65536 x 32768 is exactly the
    // limit and passes.
    if (b.ElementCount < 0 || (b.ElementCount > 0 && count > kMaxArrayElements / b.ElementCount))
      throw EVariantArrayCreateError("Error creating variant or safe array");
    count *= b.ElementCount;
  }
  FCount = static_cast<size_t>(count);
  // Bytes live packed in FBytes and other element types in FItems; the vector not in use stays
  // empty.
  if (FElemType == varByte) FBytes.assign(FCount, 0);
  else FItems.assign(FCount, DefaultElement(FElemType));
}

TVarArray::TVarArray(const uint8_t* data, size_t count)
    : FElemType(varByte), FBounds{{0, static_cast<int64_t>(count)}}, FCount(count) {
  if (count > static_cast<size_t>(kMaxArrayElements)) throw EVariantArrayCreateError("Error creating variant or safe array");
  // Copied in one go: the bytes are never zero-filled first.
  if (count) FBytes.assign(data, data + count);
}

TVarArray::TVarArray(TBytes&& bytes)
    : FElemType(varByte), FBounds{{0, static_cast<int64_t>(bytes.size())}}, FCount(bytes.size()) {
  if (FCount > static_cast<size_t>(kMaxArrayElements)) throw EVariantArrayCreateError("Error creating variant or safe array");
  // Moved only now, because the bounds and count above read bytes.size(), and a size error leaves
  // the caller's bytes untouched.
  FBytes = std::move(bytes);
}

// Dimensions are numbered from 1.
const TVarArrayBound& TVarArray::Bound(int dim) const {
  if (dim < 1 || dim > DimCount()) throw EVariantBadIndexError("Variant or safe array index out of bounds");
  return FBounds[static_cast<size_t>(dim - 1)];
}

// The first index varies fastest. With bounds 0..2 and 1..4, indices (2, 3) give offsets 2 and 2
// and strides 1 and 3, so the position is 2 + 6 = 8.
size_t TVarArray::LinearIndex(std::initializer_list<int64_t> indices) const {
  if (indices.size() != FBounds.size()) throw EVariantBadIndexError("Variant or safe array index out of bounds");
  size_t lin = 0, stride = 1, d = 0;
  for (int64_t idx : indices) {
    const auto& b = FBounds[d++];
    const int64_t off = idx - b.LowBound;
    if (off < 0 || off >= b.ElementCount) throw EVariantBadIndexError("Variant or safe array index out of bounds");
    lin += static_cast<size_t>(off) * stride;
    stride *= static_cast<size_t>(b.ElementCount);
  }
  return lin;
}

Variant TVarArray::GetLinear(size_t i) const {
  if (i >= FCount) throw EVariantBadIndexError("Variant or safe array index out of bounds");
  if (FElemType == varByte) return Variant(FBytes[i]);
  return FItems[i];
}

// The value is converted to the element type before it is stored, so a failed conversion leaves
// the old element in place. A varVariant array keeps the value's own type.
void TVarArray::PutLinear(size_t i, const Variant& value) {
  if (i >= FCount) throw EVariantBadIndexError("Variant or safe array index out of bounds");
  if (FElemType == varByte) FBytes[i] = static_cast<uint8_t>(value.AsType(varByte).AsInteger());
  else if (FElemType == varVariant) FItems[i] = value;
  else FItems[i] = value.AsType(FElemType);
}

// Limited to varVariant arrays because a write through the reference skips the conversion in
// PutLinear. Redim may move the items and leave the reference dangling.
Variant& TVarArray::ItemRef(size_t i) {
  if (FElemType != varVariant || i >= FCount) throw EVariantBadIndexError("Variant or safe array index out of bounds");
  return FItems[i];
}

Variant TVarArray::Get(std::initializer_list<int64_t> indices) const { return GetLinear(LinearIndex(indices)); }

void TVarArray::Put(std::initializer_list<int64_t> indices, const Variant& value) {
  PutLinear(LinearIndex(indices), value);
}

TVarArray* TVarArray::Clone() const {
  // Empty bounds make the constructor create no elements, so none are filled with defaults only to
  // be replaced by the copies below.
  auto* a = new TVarArray(FElemType, {});
  a->FBounds = FBounds;
  a->FCount = FCount;
  a->FBytes = FBytes;
  a->FItems = FItems;
  return a;
}

// Resizes the last dimension only. It has the largest stride, so existing elements keep their
// positions: bounds 0..2 and 1..4 with highBound 5 grow from 12 to 3 * 5 = 15 elements, and the
// new ones are added at the end.
void TVarArray::Redim(int64_t highBound) {
  if (FBounds.empty()) throw EVariantBadIndexError("Variant or safe array index out of bounds");
  auto& last = FBounds.back();
  const int64_t newCount = highBound - last.LowBound + 1;
  if (newCount < 0 || newCount > kMaxArrayElements) throw EVariantArrayCreateError("Error creating variant or safe array");
  size_t other = 1;
  for (size_t d = 0; d + 1 < FBounds.size(); ++d) other *= static_cast<size_t>(FBounds[d].ElementCount);
  last.ElementCount = newCount;
  FCount = other * static_cast<size_t>(newCount);
  if (FElemType == varByte) FBytes.resize(FCount, 0);
  else FItems.resize(FCount, DefaultElement(FElemType));
}

// Bounds come in low, high pairs: {0, 2, 1, 4} makes 3 x 4 elements.
Variant VarArrayCreate(const std::vector<int64_t>& bounds, TVarType elemType) {
  if (bounds.empty() || bounds.size() % 2 != 0 || !ValidElementType(elemType))
    throw EVariantArrayCreateError("Error creating variant or safe array");
  std::vector<TVarArrayBound> b;
  for (size_t i = 0; i < bounds.size(); i += 2) {
    // A high bound one below the low bound is accepted and gives an empty dimension; anything
    // lower is an error.
    if (bounds[i + 1] < bounds[i] - 1) throw EVariantArrayCreateError("Error creating variant or safe array");
    b.push_back({bounds[i], bounds[i + 1] - bounds[i] + 1});
  }
  return Variant::AdoptArray(new TVarArray(elemType, std::move(b)));
}

}  // namespace ombrix

namespace ombrix {

Variant VarArrayCreate(std::initializer_list<int32_t> bounds, TVarType elemType) {
  std::vector<int64_t> b(bounds.begin(), bounds.end());
  return VarArrayCreate(b, elemType);
}

// The array is zero-based, and each element keeps the type of its value. An empty list gives
// bounds 0..-1.
Variant VarArrayOf(std::initializer_list<Variant> values) {
  auto* a = new TVarArray(varVariant, {{0, static_cast<int64_t>(values.size())}});
  size_t i = 0;
  for (const auto& v : values) a->ItemRef(i++) = v;
  return Variant::AdoptArray(a);
}

// Never answers null, so the functions below use the result directly. It also accepts an array
// reference, and a write then reaches the shared array.
static TVarArray* ArrayOf(const Variant& v) {
  TVarArray* a = v.Array();
  if (!a) throw EVariantInvalidOpError("Variant is not an array");
  return a;
}

int VarArrayDimCount(const Variant& v) { return v.Array() ? v.Array()->DimCount() : 0; }

int64_t VarArrayLowBound(const Variant& v, int dim) { return ArrayOf(v)->Bound(dim).LowBound; }

// An empty dimension answers one less than its low bound, so a loop from low to high runs zero
// times.
int64_t VarArrayHighBound(const Variant& v, int dim) {
  const auto& b = ArrayOf(v)->Bound(dim);
  return b.LowBound + b.ElementCount - 1;
}

Variant VarArrayGet(const Variant& v, std::initializer_list<int64_t> indices) { return ArrayOf(v)->Get(indices); }

void VarArrayPut(Variant& v, const Variant& value, std::initializer_list<int64_t> indices) {
  ArrayOf(v)->Put(indices, value);
}

// Answers a copy of the bytes; a value that is not a byte array gives an empty result instead of
// an exception.
TBytes VarToBytes(const Variant& v) {
  if (!v.IsByteArray() || !v.Array()) return {};
  return v.Array()->Bytes();
}

}  // namespace ombrix
