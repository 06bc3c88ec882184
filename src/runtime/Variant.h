// The Variant: a tagged value identified by a 16-bit type code, with Variant
// arrays, by-reference shared objects, custom types registered at run time,
// and the conversion, comparison and arithmetic rules every subsystem uses.
//
// Type codes: empty 0, Null 1, smallint 2, integer 3, single 4, double 5,
// currency 6, date 7, UTF-16 string 8, boolean 11, variant 12 (array
// element), decimal 14 (reserved, never produced), shortint 16, byte 17,
// word 18, longword 19, int64 20, uint64 21, 8-bit string 256, UTF-16
// Unicode string 258; array flag 8192 (byte arrays 8209, one dimension, lower
// bound 0), by-reference flag 16384. Custom types get codes from 271 (0x10F)
// on: the decimal type carrying a TBcd always has 271 (VarFMTBcd()); the two
// SQL timestamp types take the next codes when their module starts.
//
// Rules (the same everywhere; conversions never use the C locale):
// * Text. 8-bit strings hold UTF-8. Numbers and dates become text with the
//   format settings given (default: the process record): integers in
//   decimal, singles with 10 and doubles with 15 significant digits (the
//   general float text), currency with up to four decimals, dates as the
//   short date plus the long time (time left out at midnight), booleans as
//   "True"/"False", decimals by BcdToStr. Empty gives "", Null fails
//   (VarToStr gives "" for Null).
// * Text to numbers: integer text first, then float text with the decimal
//   separator of the settings; to Boolean: True/False in any case or a
//   number (non-zero is True); to dates: the date/time reader of the
//   settings, then a float text as a day count.
// * Numbers: booleans count as -1/0; empty counts as 0/False/"" in every
//   conversion; Null fails every conversion except to text by VarToStr.
//   Floats and currency become integers rounded half to even, decimals
//   rounded half away from zero; NaN, infinities and values
//   outside the target raise EVariantOverflowError (never an out-of-range
//   cast); impossible conversions raise EVariantTypeCastError.
// * Equality and order (VarCompare): Null equals Null and sorts before every
//   other value; empty equals empty, and otherwise counts as 0 or "". Two
//   8-bit texts compare by bytes, other text pairs by UTF-16 code units
//   (locale collation is the caller's).
//   Text against a number is read as a number, against a date as a date,
//   against a Boolean as a Boolean. Integer kinds compare exactly (also
//   int64 against uint64); currency exactly; otherwise as doubles (NaN is
//   unordered: VarCompareValue gives vrNotEqual). Decimals compare as
//   decimals. Custom types compare through their type; arrays and
//   references are not ordered (references are equal when they point to the
//   same object).
// * Arithmetic (VarAdd/VarSub/VarMul/VarDiv): Null in gives Null; two texts
//   added concatenate; otherwise texts are read as numbers. A decimal
//   operand gives decimal arithmetic; a float operand double arithmetic;
//   integer arithmetic widens to int64 and to double on overflow; currency
//   stays currency for + - * (falling back to double when out of range); date + number and
//   date - number give dates; division always gives a double (IEEE results
//   for a zero divisor) unless a decimal is involved.
// * Copying a Variant copies its value (arrays deeply, custom payloads
//   through their type); a by-reference Variant (16384) holds one reference
//   of its TSharedObject; a by-reference array (8192|16384|element) shares
//   the array with its owner.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "runtime/NXConvert.h"
#include "runtime/NXDateTime.h"
#include "runtime/NXFunctionsBcd.h"
#include "runtime/NXShared.h"
#include "runtime/NXSysUtils.h"

namespace ombrix {

using TVarType = uint16_t;

constexpr TVarType varEmpty = 0x0000;
constexpr TVarType varNull = 0x0001;
constexpr TVarType varSmallint = 0x0002;
constexpr TVarType varInteger = 0x0003;
constexpr TVarType varSingle = 0x0004;
constexpr TVarType varDouble = 0x0005;
constexpr TVarType varCurrency = 0x0006;
constexpr TVarType varDate = 0x0007;
constexpr TVarType varOleStr = 0x0008;
constexpr TVarType varBoolean = 0x000B;
constexpr TVarType varVariant = 0x000C;
constexpr TVarType varDecimal = 0x000E;
constexpr TVarType varShortInt = 0x0010;
constexpr TVarType varByte = 0x0011;
constexpr TVarType varWord = 0x0012;
constexpr TVarType varLongWord = 0x0013;
constexpr TVarType varInt64 = 0x0014;
constexpr TVarType varUInt64 = 0x0015;
constexpr TVarType varString = 0x0100;
constexpr TVarType varUString = 0x0102;
constexpr TVarType varFirstCustom = 0x010F;
constexpr TVarType varLastCustom = 0x0FFF;
constexpr TVarType varTypeMask = 0x0FFF;
constexpr TVarType varArray = 0x2000;
constexpr TVarType varByRef = 0x4000;

// Variant errors. EVariantError is the base every Variant failure derives from.
OMBRIX_DECLARE_EXCEPTION(EVariantError, Exception);
OMBRIX_DECLARE_EXCEPTION(EVariantTypeCastError, EVariantError);
OMBRIX_DECLARE_EXCEPTION(EVariantOverflowError, EVariantError);
OMBRIX_DECLARE_EXCEPTION(EVariantInvalidOpError, EVariantError);
OMBRIX_DECLARE_EXCEPTION(EVariantBadIndexError, EVariantError);
OMBRIX_DECLARE_EXCEPTION(EVariantArrayCreateError, EVariantError);

enum class TVarCompareResult { vrEqual, vrLessThan, vrGreaterThan, vrNotEqual };
enum class TVarOp { opAdd, opSubtract, opMultiply, opDivide };

class Variant;
class TVarArray;

// A custom Variant type. Constructing one registers it under the next free
// code; destroying it unregisters it. A Variant of the type carries the code
// and a pointer payload that the type owns.
class TCustomVariantType {
public:
  TCustomVariantType();
  virtual ~TCustomVariantType();
  // For the built-in decimal type: a fixed code outside the registry.
  explicit TCustomVariantType(TVarType fixedCode) : FVarType(fixedCode), FFixed(true) {}
  TCustomVariantType(const TCustomVariantType&) = delete;
  TCustomVariantType& operator=(const TCustomVariantType&) = delete;

  TVarType VarType() const { return FVarType; }
  virtual const char* Name() const = 0;

  // Frees V's payload and leaves V empty.
  virtual void Clear(Variant& v) const = 0;
  // Makes Dest a copy of Source (a value of this type) with its own payload.
  virtual void Copy(Variant& dest, const Variant& source, bool indirect) const = 0;
  // Order of two values of this type; the default raises EVariantInvalidOpError.
  virtual void Compare(const Variant& left, const Variant& right, TVarCompareResult& rel) const;
  // Converts Source (of this type) into a standard type; the default raises
  // EVariantTypeCastError "Invalid variant type cast".
  virtual void CastTo(Variant& dest, const Variant& source, TVarType target) const;
  // Converts a standard-type Source into this type; the default raises.
  virtual void CastFrom(Variant& dest, const Variant& source) const;
  // Left := Left op Right where Left or Right is of this type; the default
  // raises EVariantInvalidOpError.
  virtual void BinaryOp(Variant& left, const Variant& right, TVarOp op) const;

private:
  TVarType FVarType;
  bool FFixed = false;
};

// The registered type of a code, or nullptr.
TCustomVariantType* FindCustomVariantType(TVarType code);

class Variant {
public:
  Variant() noexcept { FData.U64 = 0; }
  Variant(const Variant& v);
  Variant(Variant&& v) noexcept : FType(v.FType), FData(v.FData) {
    v.FType = varEmpty;
    v.FData.U64 = 0;
  }
  Variant& operator=(const Variant& v);
  Variant& operator=(Variant&& v) noexcept {
    if (this != &v) {
      Clear();
      FType = v.FType;
      FData = v.FData;
      v.FType = varEmpty;
      v.FData.U64 = 0;
    }
    return *this;
  }
  ~Variant() { Clear(); }

  Variant(bool v) noexcept : FType(varBoolean) { FData.U64 = 0; FData.Bool = v; }
  Variant(signed char v) noexcept : FType(varShortInt) { FData.I64 = v; }
  Variant(unsigned char v) noexcept : FType(varByte) { FData.U64 = v; }
  Variant(short v) noexcept : FType(varSmallint) { FData.I64 = v; }
  Variant(unsigned short v) noexcept : FType(varWord) { FData.U64 = v; }
  Variant(int v) noexcept : FType(varInteger) { FData.I64 = v; }
  Variant(unsigned v) noexcept : FType(varLongWord) { FData.U64 = v; }
  Variant(long v) noexcept : FType(varInt64) { FData.I64 = v; }
  Variant(long long v) noexcept : FType(varInt64) { FData.I64 = v; }
  Variant(unsigned long v) noexcept : FType(varUInt64) { FData.U64 = v; }
  Variant(unsigned long long v) noexcept : FType(varUInt64) { FData.U64 = v; }
  Variant(float v) noexcept : FType(varSingle) { FData.U64 = 0; FData.Sgl = v; }
  Variant(double v) noexcept : FType(varDouble) { FData.Dbl = v; }
  Variant(TDateTime v) noexcept : FType(varDate) { FData.Dbl = v.Value; }
  Variant(const char* v);
  Variant(std::string_view v);
  Variant(const AnsiString& v);
  Variant(AnsiString&& v);
  Variant(const char16_t* v);
  Variant(std::u16string_view v);
  Variant(const WideString& v);
  Variant(WideString&& v);
  // A decimal Variant (VarFMTBcd()).
  Variant(const TBcd& v);

  static Variant Null() { Variant v; v.FType = varNull; return v; }
  static Variant FromCurrency(Currency c) { Variant v; v.FType = varCurrency; v.FData.I64 = c; return v; }
  // A by-reference Variant (16384) holding one reference of obj; an empty
  // Variant for nullptr.
  static Variant FromSharedObject(TSharedObject* obj);
  // A byte array (8209), lower bound 0.
  static Variant FromBytes(const uint8_t* data, size_t count);
  static Variant FromBytes(const TBytes& bytes) { return FromBytes(bytes.data(), bytes.size()); }
  // The same, taking the bytes over instead of copying them.
  static Variant FromBytes(TBytes&& bytes);

  TVarType VarType() const noexcept { return FType; }
  bool IsEmpty() const noexcept { return FType == varEmpty; }
  bool IsNull() const noexcept { return FType == varNull; }
  bool IsEmptyOrNull() const noexcept { return FType <= varNull; }
  bool IsArray() const noexcept { return (FType & varArray) != 0; }
  bool IsByRef() const noexcept { return (FType & varByRef) != 0; }
  bool IsText() const noexcept { return FType == varString || FType == varOleStr || FType == varUString; }
  bool IsCustom() const noexcept;
  bool IsByteArray() const noexcept { return (FType & ~varByRef) == (varArray | varByte); }

  void Clear() noexcept {
    // Numbers, dates and the like own nothing: only texts, arrays, objects
    // and custom types have something to free.
    if (FType < varString && FType != varOleStr) {
      FType = varEmpty;
      FData.U64 = 0;
    } else {
      ClearOwned();
    }
  }

  // Conversions by the rules above.
  int32_t AsInteger(const TFormatSettings& fs = FormatSettings()) const;
  int64_t AsInt64(const TFormatSettings& fs = FormatSettings()) const;
  uint64_t AsUInt64(const TFormatSettings& fs = FormatSettings()) const;
  double AsDouble(const TFormatSettings& fs = FormatSettings()) const;
  float AsSingle(const TFormatSettings& fs = FormatSettings()) const;
  Extended AsExtended(const TFormatSettings& fs = FormatSettings()) const;
  Currency AsCurrency(const TFormatSettings& fs = FormatSettings()) const;
  bool AsBoolean(const TFormatSettings& fs = FormatSettings()) const;
  TDateTime AsDateTime(const TFormatSettings& fs = FormatSettings()) const;
  AnsiString AsAnsiString(const TFormatSettings& fs = FormatSettings()) const;
  WideString AsWideString(const TFormatSettings& fs = FormatSettings()) const;
  TBcd AsBcd(const TFormatSettings& fs = FormatSettings()) const;
  // The value converted to another type code (a standard or custom type).
  Variant AsType(TVarType target, const TFormatSettings& fs = FormatSettings()) const;

  // By-reference shared object (type 16384): the object, nullptr otherwise.
  TSharedObject* SharedObject() const noexcept;
  // The array of an array Variant (owned or referenced), nullptr otherwise.
  TVarArray* Array() const noexcept;
  // A by-reference array Variant (8192|16384|element type) sharing the array
  // of `arr`.
  static Variant ArrayRef(const Variant& arr);
  // An array Variant that takes over the first reference of a new array.
  static Variant AdoptArray(TVarArray* a);

  // For custom types: the payload, and setting code and payload of an empty
  // Variant (the type then owns the payload).
  void* CustomData() const noexcept { return FData.Ptr; }
  void SetCustom(TVarType code, void* payload) noexcept;

  // Direct reads without conversion; the type must be the one named.
  const AnsiString& RawAnsi() const { return *FData.Ansi; }
  AnsiString& RawAnsi() { return *FData.Ansi; }
  const WideString& RawWide() const { return *FData.Wide; }
  double RawDouble() const { return FData.Dbl; }

private:
  friend class TVarArray;
  friend class VariantAccess;
  TVarType FType = varEmpty;
  union {
    int64_t I64;
    uint64_t U64;
    double Dbl;
    float Sgl;
    bool Bool;
    AnsiString* Ansi;
    WideString* Wide;
    TVarArray* Arr;
    TSharedObject* Obj;
    void* Ptr;
  } FData;

  void CopyFrom(const Variant& v);
  void ClearOwned() noexcept;
};

// The bounds of one dimension.
struct TVarArrayBound {
  int64_t LowBound = 0;
  int64_t ElementCount = 0;
};

// A Variant array: element type, dimensions (the first index varies
// fastest) and the elements. Byte arrays keep their bytes contiguous.
class TVarArray : public TSharedObject {
public:
  TVarArray(TVarType elemType, std::vector<TVarArrayBound> bounds);
  // A byte array holding a copy of count bytes, lower bound 0.
  TVarArray(const uint8_t* data, size_t count);
  // A byte array taking the bytes over, lower bound 0.
  explicit TVarArray(TBytes&& bytes);
  TVarType ElementType() const { return FElemType; }
  int DimCount() const { return static_cast<int>(FBounds.size()); }
  const TVarArrayBound& Bound(int dim) const;  // dim 1-based
  size_t Count() const { return FCount; }
  // Byte arrays: their bytes.
  uint8_t* Data() { return FBytes.data(); }
  const uint8_t* Data() const { return FBytes.data(); }
  TBytes& Bytes() { return FBytes; }
  const TBytes& Bytes() const { return FBytes; }

  Variant Get(std::initializer_list<int64_t> indices) const;
  void Put(std::initializer_list<int64_t> indices, const Variant& value);
  // Linear access (first dimension fastest), 0-based.
  Variant GetLinear(size_t i) const;
  void PutLinear(size_t i, const Variant& value);
  // Element i of a varVariant array, without copying.
  Variant& ItemRef(size_t i);

  TVarArray* Clone() const;
  // Changes the element count of the last dimension (one-dimensional arrays
  // in practice); new elements are empty or zero.
  void Redim(int64_t highBound);

private:
  size_t LinearIndex(std::initializer_list<int64_t> indices) const;
  TVarType FElemType;
  std::vector<TVarArrayBound> FBounds;
  size_t FCount = 0;
  TBytes FBytes;
  std::vector<Variant> FItems;
};

// A plain array of Variants.
using TVariantArray = std::vector<Variant>;

// ---- functions ----------------------------------------------------------------

// A shared object as a by-reference Variant (16384) that holds a reference of
// it; nullptr gives an empty Variant.
Variant SharedObjectToVariant(TSharedObject* obj);
// The object of a by-reference Variant; nullptr for empty and Null; any other
// kind raises EVariantInvalidOpError "Invalid SharedObject".
TSharedObject* SharedObjectFromVariant(const Variant& v);

// Creates a Variant array from pairs of bounds (low, high per dimension).
// Raises EVariantArrayCreateError for an odd count, a high bound below
// low - 1, or an element type that arrays cannot hold.
Variant VarArrayCreate(std::initializer_list<int32_t> bounds, TVarType elemType);
Variant VarArrayCreate(const std::vector<int64_t>& bounds, TVarType elemType);
// A one-dimensional varVariant array of the values.
Variant VarArrayOf(std::initializer_list<Variant> values);
int VarArrayDimCount(const Variant& v);
int64_t VarArrayLowBound(const Variant& v, int dim);
int64_t VarArrayHighBound(const Variant& v, int dim);
Variant VarArrayGet(const Variant& v, std::initializer_list<int64_t> indices);
void VarArrayPut(Variant& v, const Variant& value, std::initializer_list<int64_t> indices);

// The platform's short forms.
inline TVarType VarType(const Variant& v) { return v.VarType(); }
inline bool VarIsEmpty(const Variant& v) { return v.IsEmpty(); }
inline bool VarIsNull(const Variant& v) { return v.IsNull(); }
inline bool VarIsClear(const Variant& v) { return v.IsEmpty(); }
inline bool VarIsStr(const Variant& v) { return v.IsText(); }
inline bool VarIsArray(const Variant& v) { return v.IsArray(); }
inline Variant Unassigned() { return Variant(); }
inline Variant Null() { return Variant::Null(); }
inline Variant VarAsType(const Variant& v, TVarType type) { return v.AsType(type); }

// Text of a Variant; Null gives "" (empty text) instead of failing.
AnsiString VarToStr(const Variant& v);
WideString VarToWideStr(const Variant& v);
// The type's name as error messages show it ("Integer", "String", ...).
AnsiString VarTypeAsText(TVarType type);
bool VarIsNumeric(const Variant& v);   // codes 2-6, 14, 16-21 and the decimal type
bool VarIsOrdinal(const Variant& v);   // integer kinds and boolean
bool VarIsFloat(const Variant& v);     // single, double, currency, date
// Bytes of a byte array (empty for anything else).
TBytes VarToBytes(const Variant& v);

TVarCompareResult VarCompareValue(const Variant& a, const Variant& b);
// -1, 0 or 1 by the order rules; raises EVariantInvalidOpError for values
// without an order (arrays, unordered NaN pairs give 0).
int VarCompare(const Variant& a, const Variant& b);
// Equality by the rules; Null equals only Null. Conversion failures raise.
bool VarEquals(const Variant& a, const Variant& b);
// The record store's equality: UTF-16 text against text by code units, Null
// only equal to Null, an empty text only equal to an empty text, byte arrays
// by their bytes, everything else by VarEquals.
bool VarEqual(const Variant& v1, const Variant& v2);

Variant VarBinaryOp(const Variant& a, const Variant& b, TVarOp op);
inline Variant VarAdd(const Variant& a, const Variant& b) { return VarBinaryOp(a, b, TVarOp::opAdd); }
inline Variant VarSub(const Variant& a, const Variant& b) { return VarBinaryOp(a, b, TVarOp::opSubtract); }
inline Variant VarMul(const Variant& a, const Variant& b) { return VarBinaryOp(a, b, TVarOp::opMultiply); }
inline Variant VarDiv(const Variant& a, const Variant& b) { return VarBinaryOp(a, b, TVarOp::opDivide); }
Variant VarNeg(const Variant& a);

// The decimal type: its code (always varFirstCustom), creation and reading.
TVarType VarFMTBcd();
Variant VarFMTBcdCreate(const TBcd& value);
bool VarIsFMTBcd(const Variant& v);
TBcd VarToBcd(const Variant& v);

// Raises EVariantTypeCastError "Could not convert variant of type (%s) into
// type (%s)"; the plain form raises "Invalid variant type cast".
[[noreturn]] void VarCastError(TVarType from, TVarType to);
[[noreturn]] void VarCastError();
[[noreturn]] void VarOverflowError(TVarType from, TVarType to);
[[noreturn]] void VarInvalidOp();

}  // namespace ombrix
