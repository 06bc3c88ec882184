// Conversions, comparison and arithmetic of Variants.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "runtime/Variant.h"

namespace ombrix {

// Reads, converts, compares and computes with tagged values, choosing a path by the type code and
// raising a typed error when a value has no meaning in the target. The accessor class reaches a
// value's raw storage, so the free functions can test and build integers without a conversion.
// Comparison and arithmetic first sort out Null, arrays, references and custom types, then reduce
// the operands to integers, scaled currency or doubles, and fall back on the As conversions for
// the rest. Custom types are found by code in a registry and do their own casting, ordering and
// arithmetic, except that the decimal type is mostly handled directly here.
class VariantAccess {
public:
  static void SetType(Variant& v, TVarType t) { v.FType = t; }
  static int64_t I64(const Variant& v) { return v.FData.I64; }
  static uint64_t U64(const Variant& v) { return v.FData.U64; }
  static float Sgl(const Variant& v) { return v.FData.Sgl; }
  static bool Bool(const Variant& v) { return v.FData.Bool; }
  // The whole 64-bit slot is written whatever the type code, because readers of any signed kind
  // take the full I64. No range check happens here, so the caller must have checked that value
  // fits t.
  static Variant MakeInt(TVarType t, int64_t value) {
    Variant v;
    v.FType = t;
    v.FData.I64 = value;
    return v;
  }
  static Variant MakeUInt(TVarType t, uint64_t value) {
    Variant v;
    v.FType = t;
    v.FData.U64 = value;
    return v;
  }
};

namespace {

using VA = VariantAccess;

// This group decides which union member is valid: these kinds are stored sign-extended in I64, the
// unsigned kinds zero-extended in U64. Boolean is in neither group because it has its own member
// and counts as -1 or 0.
bool IsSignedInt(TVarType t) {
  return t == varSmallint || t == varInteger || t == varShortInt || t == varInt64;
}
bool IsUnsignedInt(TVarType t) {
  return t == varByte || t == varWord || t == varLongWord || t == varUInt64;
}
bool IsIntKind(TVarType t) { return IsSignedInt(t) || IsUnsignedInt(t); }

// Gives nullptr for a value that is not custom, but raises when the value carries a custom code
// with no registered type, so a non-null result can be used directly.
const TCustomVariantType* CustomOf(const Variant& v) {
  if (!v.IsCustom()) return nullptr;
  const TCustomVariantType* ct = FindCustomVariantType(v.VarType());
  if (!ct) VarInvalidOp();
  return ct;
}

// The caller must have checked IsCustom(), since the result of CustomOf is used without a null
// test. Callers run the same As conversion again on the result, so CastTo has to leave a standard
// type there; a value still of the custom type would be cast again.
Variant CastCustom(const Variant& v, TVarType target) {
  Variant r;
  CustomOf(v)->CastTo(r, v, target);
  return r;
}

// Valid only for the two UTF-16 codes, because the payload pointer is read without a check.
const WideString& WideOf(const Variant& v) { return v.RawWide(); }

// Expects a text value: every code other than varString is taken to hold a UTF-16 payload. The
// copy is UTF-8, which lets one set of parsers serve all three text kinds.
AnsiString TextOf(const Variant& v) {
  return v.VarType() == varString ? v.RawAnsi() : WideToUtf8(WideOf(v));
}

int64_t RoundCurrencyToInt(int64_t c) {
  // Currency is an integer count of ten-thousandths, and C++ division truncates toward zero, so r
  // keeps the sign of c. 25000 (2.5) gives q 2 and r 5000, and the even q stays 2; 35000 (3.5)
  // gives q 3, which is odd and becomes 4; -15000 (-1.5) gives q -1 and becomes -2.
  int64_t q = c / 10000, r = c % 10000;
  const int64_t ar = r < 0 ? -r : r;
  if (ar > 5000 || (ar == 5000 && (q % 2 != 0))) q += c < 0 ? -1 : 1;
  return q;
}

// The upper bound is unsigned so that it can also hold UINT64_MAX, while the lower bound needs a
// sign. Callers must therefore compare each bound in its own signedness.
void IntRange(TVarType t, int64_t& lo, uint64_t& hi) {
  switch (t) {
    case varShortInt: lo = INT8_MIN; hi = INT8_MAX; break;
    case varByte: lo = 0; hi = UINT8_MAX; break;
    case varSmallint: lo = INT16_MIN; hi = INT16_MAX; break;
    case varWord: lo = 0; hi = UINT16_MAX; break;
    case varInteger: lo = INT32_MIN; hi = INT32_MAX; break;
    case varLongWord: lo = 0; hi = UINT32_MAX; break;
    case varInt64: lo = INT64_MIN; hi = INT64_MAX; break;
    default: lo = 0; hi = UINT64_MAX; break;
  }
}

}  // namespace

AnsiString VarTypeAsText(TVarType type) {
  AnsiString prefix;
  if (type & varArray) prefix = "Array ";
  if (type & varByRef) prefix += "ByRef ";
  // Masking off the array and by-reference flags leaves the element code, so 8209 is named "Array
  // Byte".
  const TVarType base = type & varTypeMask;
  const char* name = nullptr;
  switch (base) {
    case varEmpty: name = "Empty"; break;
    case varNull: name = "Null"; break;
    case varSmallint: name = "Smallint"; break;
    case varInteger: name = "Integer"; break;
    case varSingle: name = "Single"; break;
    case varDouble: name = "Double"; break;
    case varCurrency: name = "Currency"; break;
    case varDate: name = "Date"; break;
    case varOleStr: name = "OleStr"; break;
    case varBoolean: name = "Boolean"; break;
    case varVariant: name = "Variant"; break;
    case varDecimal: name = "Decimal"; break;
    case varShortInt: name = "ShortInt"; break;
    case varByte: name = "Byte"; break;
    case varWord: name = "Word"; break;
    case varLongWord: name = "LongWord"; break;
    case varInt64: name = "Int64"; break;
    case varUInt64: name = "UInt64"; break;
    case varString: name = "String"; break;
    case varUString: name = "UnicodeString"; break;
    default:
      if (const TCustomVariantType* ct = FindCustomVariantType(base)) name = ct->Name();
      break;
  }
  if (!name) return prefix + "Unknown";
  // A plain reference has base code 0 and would otherwise read "ByRef Empty", so the exact code is
  // caught before the prefix and name are joined.
  if (type == varByRef) return "ByRef";
  return prefix + name;
}

// ---- integers ------------------------------------------------------------------

int64_t Variant::AsInt64(const TFormatSettings& fs) const {
  const TVarType t = FType;
  if (t == varEmpty) return 0;
  if (IsSignedInt(t)) return FData.I64;
  if (IsUnsignedInt(t)) {
    // Only a uint64 value can fail this test; the narrower unsigned kinds always fit in int64.
    if (FData.U64 > static_cast<uint64_t>(INT64_MAX)) VarOverflowError(t, varInt64);
    return static_cast<int64_t>(FData.U64);
  }
  int64_t r;
  switch (t) {
    case varBoolean: return FData.Bool ? -1 : 0;
    case varSingle:
      if (!TryRoundToInt64(static_cast<double>(FData.Sgl), r)) VarOverflowError(t, varInt64);
      return r;
    case varDouble:
    case varDate:
      if (!TryRoundToInt64(FData.Dbl, r)) VarOverflowError(t, varInt64);
      return r;
    // No overflow check is needed, since dividing a 64-bit count by 10000 always leaves room for
    // the rounding step.
    case varCurrency: return RoundCurrencyToInt(FData.I64);
    case varString:
    case varOleStr:
    case varUString: {
      const AnsiString s = TextOf(*this);
      // Integer parsing comes first because a double holds only 53 bits of precision:
      // "9007199254740993" would lose its last digit if it were read as a float. Text such as
      // "12.7" fails here and goes on to the float reader.
      if (TryStrToInt64(s, r)) return r;
      double d;
      if (!TryStrToFloat(s, d, fs)) VarCastError(t, varInt64);
      if (!TryRoundToInt64(d, r)) VarOverflowError(t, varInt64);
      return r;
    }
    default:
      if (IsCustom()) return CastCustom(*this, varInt64).AsInt64(fs);
      // Null, arrays and references end up here. VarCastError does not return, which is why the
      // function needs no return after the switch.
      VarCastError(t, varInt64);
  }
}

uint64_t Variant::AsUInt64(const TFormatSettings& fs) const {
  const TVarType t = FType;
  if (t == varUInt64 || IsUnsignedInt(t)) return FData.U64;
  uint64_t r;
  switch (t) {
    case varSingle:
      if (!TryRoundToUInt64(static_cast<double>(FData.Sgl), r)) VarOverflowError(t, varUInt64);
      return r;
    case varDouble:
    case varDate:
      if (!TryRoundToUInt64(FData.Dbl, r)) VarOverflowError(t, varUInt64);
      return r;
    case varString:
    case varOleStr:
    case varUString: {
      const AnsiString s = TextOf(*this);
      if (TryStrToUInt64(s, r)) return r;
      int64_t i;
      // The text is a valid integer but not a valid unsigned one, so this is reported as out of
      // range and not as a failed cast. Without the test, "-5" would go on to the float reader.
      if (TryStrToInt64(s, i)) VarOverflowError(t, varUInt64);  // negative
      double d;
      if (!TryStrToFloat(s, d, fs)) VarCastError(t, varUInt64);
      if (!TryRoundToUInt64(d, r)) VarOverflowError(t, varUInt64);
      return r;
    }
    default: {
      if (IsCustom()) {
        const Variant c = CastCustom(*this, varUInt64);
        return c.AsUInt64(fs);
      }
      // Signed integers, empty, booleans and currency share the signed conversion. True counts as
      // -1 there and so raises an overflow, while False and empty give 0. For Null and arrays the
      // cast error comes from AsInt64 and names Int64 as the target.
      const int64_t i = AsInt64(fs);
      if (i < 0) VarOverflowError(t, varUInt64);
      return static_cast<uint64_t>(i);
    }
  }
}

int32_t Variant::AsInteger(const TFormatSettings& fs) const {
  const int64_t v = AsInt64(fs);
  // The error names the original type of the value, not the int64 it passed through. The text
  // "3000000000" converts to int64 without trouble and is rejected here.
  if (v < INT32_MIN || v > INT32_MAX) VarOverflowError(FType, varInteger);
  return static_cast<int32_t>(v);
}

// ---- floats, currency, booleans, dates ----------------------------------------------

double Variant::AsDouble(const TFormatSettings& fs) const {
  const TVarType t = FType;
  if (t == varEmpty) return 0;
  // Integers beyond 2^53 in magnitude may be rounded here, so code that needs them exact has to
  // test for integer kinds before asking for a double.
  if (IsSignedInt(t)) return static_cast<double>(FData.I64);
  if (IsUnsignedInt(t)) return static_cast<double>(FData.U64);
  switch (t) {
    case varSingle: return FData.Sgl;
    case varDouble:
    case varDate: return FData.Dbl;
    case varCurrency: return CurrToFloat(FData.I64);
    case varBoolean: return FData.Bool ? -1.0 : 0.0;
    case varString:
    case varOleStr:
    case varUString: {
      double d;
      if (!TryStrToFloat(TextOf(*this), d, fs)) VarCastError(t, varDouble);
      return d;
    }
    default:
      if (IsCustom()) return CastCustom(*this, varDouble).AsDouble(fs);
      VarCastError(t, varDouble);
  }
}

float Variant::AsSingle(const TFormatSettings& fs) const {
  if (FType == varSingle) return FData.Sgl;
  const double d = AsDouble(fs);
  // Casting a finite double beyond the float range is undefined in C++, so 1e39 raises before the
  // cast. NaN and infinities pass through, as float can represent them.
  if (std::isfinite(d) && std::fabs(d) > FLT_MAX) VarOverflowError(FType, varSingle);
  return static_cast<float>(d);
}

Extended Variant::AsExtended(const TFormatSettings& fs) const {
  if (IsText()) {
    Extended e;
    if (!TryStrToExtended(TextOf(*this), e, fs)) VarCastError(FType, varDouble);
    return e;
  }
  if (FType == varFirstCustom) return BcdToExtended(AsBcd(fs));
  // The two 64-bit kinds are converted directly because going through AsDouble would first round
  // them to 53 bits. The smaller kinds fit a double exactly and take the common path below.
  if (FType == varInt64) return static_cast<Extended>(FData.I64);
  if (FType == varUInt64) return static_cast<Extended>(FData.U64);
  return AsDouble(fs);
}

Currency Variant::AsCurrency(const TFormatSettings& fs) const {
  const TVarType t = FType;
  // The largest whole amount that can be multiplied by 10000 without overflowing int64:
  // 922337203685477. The checks below must come before the multiplication, since signed overflow
  // is undefined.
  constexpr int64_t kMaxWhole = INT64_MAX / 10000;
  if (t == varEmpty) return 0;
  if (t == varCurrency) return FData.I64;
  if (IsSignedInt(t)) {
    if (FData.I64 > kMaxWhole || FData.I64 < -kMaxWhole) VarOverflowError(t, varCurrency);
    return FData.I64 * 10000;
  }
  if (IsUnsignedInt(t)) {
    if (FData.U64 > static_cast<uint64_t>(kMaxWhole)) VarOverflowError(t, varCurrency);
    return static_cast<int64_t>(FData.U64) * 10000;
  }
  Currency c;
  switch (t) {
    case varBoolean: return FData.Bool ? -10000 : 0;
    case varSingle:
    case varDouble:
    case varDate:
      if (!TryFloatToCurr(AsDouble(fs), c)) VarOverflowError(t, varCurrency);
      return c;
    case varString:
    case varOleStr:
    case varUString:
      if (!TryStrToCurr(TextOf(*this), c, fs)) {
        double d;
        // The second parse only selects the error: text that is a number but not a valid currency
        // value raises an overflow, and anything else raises a cast error.
        if (TryStrToFloat(TextOf(*this), d, fs)) VarOverflowError(t, varCurrency);
        VarCastError(t, varCurrency);
      }
      return c;
    default:
      if (IsCustom()) return CastCustom(*this, varCurrency).AsCurrency(fs);
      VarCastError(t, varCurrency);
  }
}

bool Variant::AsBoolean(const TFormatSettings& fs) const {
  const TVarType t = FType;
  if (t == varEmpty) return false;
  if (t == varBoolean) return FData.Bool;
  // Reading U64 is right for signed kinds too, because a sign-extended value has all bits zero
  // only when it is 0.
  if (IsIntKind(t)) return FData.U64 != 0;
  switch (t) {
    case varSingle: return FData.Sgl != 0;
    case varDouble:
    case varDate: return FData.Dbl != 0;
    case varCurrency: return FData.I64 != 0;
    case varString:
    case varOleStr:
    case varUString: {
      bool b;
      if (!TryStrToBool(TextOf(*this), b, fs)) VarCastError(t, varBoolean);
      return b;
    }
    default:
      if (IsCustom()) return CastCustom(*this, varBoolean).AsBoolean(fs);
      VarCastError(t, varBoolean);
  }
}

TDateTime Variant::AsDateTime(const TFormatSettings& fs) const {
  const TVarType t = FType;
  if (t == varDate) return TDateTime(FData.Dbl);
  if (IsText()) {
    const AnsiString s = TextOf(*this);
    TDateTime d;
    // The date reader goes first, and only text it rejects is tried as a day count. Swapping the
    // two could change what a text acceptable to both readers means.
    if (TryStrToDateTime(s, d, fs)) return d;
    double x;
    if (TryStrToFloat(s, x, fs)) return TDateTime(x);
    VarCastError(t, varDate);
  }
  if (IsCustom()) return CastCustom(*this, varDate).AsDateTime(fs);
  // AsDouble would reject these as well, but its error would name Double as the target instead of
  // Date. Empty is let through and becomes day 0.
  if (t == varNull || IsArray() || IsByRef()) VarCastError(t, varDate);
  return TDateTime(AsDouble(fs));
}

// ---- text and decimals -------------------------------------------------------------

AnsiString Variant::AsAnsiString(const TFormatSettings& fs) const {
  const TVarType t = FType;
  if (t == varEmpty) return AnsiString();
  if (t == varString) return *FData.Ansi;
  if (t == varOleStr || t == varUString) return WideToUtf8(*FData.Wide);
  if (IsSignedInt(t)) return IntToStr(FData.I64);
  if (IsUnsignedInt(t)) return UIntToStr(FData.U64);
  switch (t) {
    case varSingle: return SingleToStr(FData.Sgl, fs);
    case varDouble: return FloatToStr(FData.Dbl, fs);
    case varCurrency: return CurrToStr(FData.I64, fs);
    case varDate: return DateTimeToStr(TDateTime(FData.Dbl), fs);
    case varBoolean: return FData.Bool ? "True" : "False";
    default:
      // Decimals are formatted directly from their digits with the caller's settings, without a
      // cast through the custom type, which receives no settings.
      if (t == varFirstCustom) return BcdToStr(AsBcd(fs), fs);
      if (IsCustom()) return CastCustom(*this, varString).AsAnsiString(fs);
      VarCastError(t, varString);
  }
}

WideString Variant::AsWideString(const TFormatSettings& fs) const {
  if (FType == varOleStr || FType == varUString) return *FData.Wide;
  // Other custom types are asked for UTF-16 text directly. Decimals take the 8-bit path below, so
  // both text forms come from the same formatter.
  if (IsCustom() && FType != varFirstCustom) return CastCustom(*this, varOleStr).AsWideString(fs);
  return Utf8ToWide(AsAnsiString(fs));
}

TBcd Variant::AsBcd(const TFormatSettings& fs) const {
  const TVarType t = FType;
  // The payload of a decimal is a TBcd that the Variant owns; the caller gets a copy that outlives
  // the Variant.
  if (t == varFirstCustom) return *static_cast<const TBcd*>(FData.Ptr);
  if (t == varEmpty) return IntegerToBcd(0);
  if (IsSignedInt(t)) return IntegerToBcd(FData.I64);
  if (IsUnsignedInt(t)) return UInt64ToBcd(FData.U64);
  TBcd b{};
  switch (t) {
    case varBoolean: return IntegerToBcd(FData.Bool ? -1 : 0);
    case varCurrency: return CurrencyToBCD(FData.I64);
    case varSingle:
    case varDouble:
    case varDate:
      if (!TryDoubleToBcd(AsDouble(fs), b)) VarOverflowError(t, varFirstCustom);
      return b;
    case varString:
    case varOleStr:
    case varUString:
      if (!TryStrToBcd(TextOf(*this), b, fs)) VarCastError(t, varFirstCustom);
      return b;
    default:
      // Other custom types reach decimal by way of a double, so the result carries no more than
      // double precision.
      if (IsCustom()) return CastCustom(*this, varDouble).AsBcd(fs);
      VarCastError(t, varFirstCustom);
  }
}

Variant Variant::AsType(TVarType target, const TFormatSettings& fs) const {
  // Asking for the type a value already has returns a plain copy, so Null to Null works and custom
  // types are not cast. Every value already counts as a varVariant, so that target also changes
  // nothing.
  if (target == FType || target == varVariant) return *this;
  switch (target) {
    case varEmpty: return Variant();
    case varNull: return Null();
    case varShortInt: case varByte: case varSmallint: case varWord:
    case varInteger: case varLongWord: case varInt64: {
      // Testing Null here and in the cases below makes the error name the requested type; the As
      // methods would name their own result type, such as Int64 for a Byte request.
      if (FType == varNull) VarCastError(FType, target);
      int64_t lo;
      uint64_t hi;
      IntRange(target, lo, hi);
      // Unsigned targets read the value through AsUInt64, which already rejects negatives, so one
      // upper bound is enough. 300 to Byte arrives as 300, exceeds 255 and raises.
      if (target == varLongWord || target == varWord || target == varByte) {
        const uint64_t u = AsUInt64(fs);
        if (u > hi) VarOverflowError(FType, target);
        return VA::MakeUInt(target, u);
      }
      const int64_t v = AsInt64(fs);
      // The cast to unsigned is made only for positive v, because a negative one would turn into a
      // huge number and fail the upper bound. -5 to ShortInt passes both tests; 200 fails the
      // second.
      if (v < lo || (v > 0 && static_cast<uint64_t>(v) > hi)) VarOverflowError(FType, target);
      return VA::MakeInt(target, v);
    }
    case varUInt64:
      if (FType == varNull) VarCastError(FType, target);
      return VA::MakeUInt(varUInt64, AsUInt64(fs));
    case varSingle: if (FType == varNull) VarCastError(FType, target); return Variant(AsSingle(fs));
    case varDouble: if (FType == varNull) VarCastError(FType, target); return Variant(AsDouble(fs));
    case varCurrency: if (FType == varNull) VarCastError(FType, target); return FromCurrency(AsCurrency(fs));
    case varDate: if (FType == varNull) VarCastError(FType, target); return Variant(AsDateTime(fs));
    case varBoolean: if (FType == varNull) VarCastError(FType, target); return Variant(AsBoolean(fs));
    case varString: if (FType == varNull) VarCastError(FType, target); return Variant(AsAnsiString(fs));
    case varOleStr:
    case varUString: {
      if (FType == varNull) VarCastError(FType, target);
      Variant r(AsWideString(fs));
      // Both UTF-16 codes use the same payload, so replacing the code after construction is enough
      // to give the exact type requested.
      VA::SetType(r, target);
      return r;
    }
    default:
      break;
  }
  if (target == varFirstCustom) {
    if (FType == varNull) VarCastError(FType, target);
    return Variant(AsBcd(fs));
  }
  // The custom type receives the source as it is, Null included, and decides by itself what it
  // accepts.
  if (const TCustomVariantType* ct = FindCustomVariantType(target)) {
    Variant r;
    ct->CastFrom(r, *this);
    return r;
  }
  VarCastError(FType, target);
}

// Null has to be caught first because AsAnsiString raises a cast error for it. The process-wide
// format settings apply.
AnsiString VarToStr(const Variant& v) { return v.IsNull() ? AnsiString() : v.AsAnsiString(); }

WideString VarToWideStr(const Variant& v) { return v.IsNull() ? WideString() : v.AsWideString(); }

bool VarIsOrdinal(const Variant& v) { return IsIntKind(v.VarType()) || v.VarType() == varBoolean; }

bool VarIsFloat(const Variant& v) {
  const TVarType t = v.VarType();
  return t == varSingle || t == varDouble || t == varCurrency || t == varDate;
}

bool VarIsNumeric(const Variant& v) {
  const TVarType t = v.VarType();
  return IsIntKind(t) || t == varSingle || t == varDouble || t == varCurrency || t == varDecimal ||
         t == varFirstCustom;
}

// ---- comparison ---------------------------------------------------------------------

namespace {

TVarCompareResult FromInt(int c) {
  return c < 0 ? TVarCompareResult::vrLessThan
               : (c > 0 ? TVarCompareResult::vrGreaterThan : TVarCompareResult::vrEqual);
}

// An integer operand: signed or unsigned 64-bit.
struct TIntVal {
  bool Unsigned = false;
  int64_t I = 0;
  uint64_t U = 0;
};

// Returns false and leaves r untouched for anything that is not an integer, a boolean or empty, so
// callers must pass a default-initialized r if they read it afterwards.
bool AsIntVal(const Variant& v, TIntVal& r) {
  const TVarType t = v.VarType();
  if (t == varEmpty) { r = {}; return true; }
  if (t == varBoolean) { r.I = VA::Bool(v) ? -1 : 0; return true; }
  if (IsSignedInt(t)) { r.I = VA::I64(v); return true; }
  if (IsUnsignedInt(t)) {
    r.U = VA::U64(v);
    if (r.U > static_cast<uint64_t>(INT64_MAX)) r.Unsigned = true;
    else r.I = static_cast<int64_t>(r.U);
    return true;
  }
  return false;
}

int CompareIntVal(const TIntVal& a, const TIntVal& b) {
  if (a.Unsigned || b.Unsigned) {
    if (a.Unsigned && b.Unsigned) return a.U < b.U ? -1 : (a.U > b.U ? 1 : 0);
    // A plain cast would make int64 -1 equal to uint64 18446744073709551615; here the flagged side
    // is always the greater.
    return a.Unsigned ? 1 : -1;  // the unsigned one is above INT64_MAX
  }
  return a.I < b.I ? -1 : (a.I > b.I ? 1 : 0);
}

TVarCompareResult CompareDoubles(double a, double b) {
  // NaN must be singled out because every ordered test against it is false, and the line below
  // would then report it as equal.
  if (std::isnan(a) || std::isnan(b)) return TVarCompareResult::vrNotEqual;
  return FromInt(a < b ? -1 : (a > b ? 1 : 0));
}

int CompareWide(const WideString& a, const WideString& b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

TVarCompareResult VarCompareValue(const Variant& a, const Variant& b) {
  const TVarType ta = a.VarType(), tb = b.VarType();
  // Null is settled before arrays and references are looked at, so comparing it with them does not
  // raise. Only inequality is reported here; VarCompare turns it into an order.
  if (ta == varNull || tb == varNull)
    return ta == tb ? TVarCompareResult::vrEqual : TVarCompareResult::vrNotEqual;
  if (a.IsArray() || b.IsArray()) VarInvalidOp();
  if (a.IsByRef() || b.IsByRef()) {
    if (ta == varByRef && tb == varByRef)
      return a.SharedObject() == b.SharedObject() ? TVarCompareResult::vrEqual : TVarCompareResult::vrNotEqual;
    VarInvalidOp();
  }
  if (a.IsCustom() || b.IsCustom()) {
    TVarCompareResult rel = TVarCompareResult::vrNotEqual;
    if (ta == varFirstCustom || tb == varFirstCustom) {
      // Two different custom types have no common ground when one is the decimal. A standard
      // operand is converted to decimal below, and raises if it cannot be.
      if (ta != tb && (a.IsCustom() && b.IsCustom())) VarInvalidOp();
      const int c = BcdCompare(a.AsBcd(), b.AsBcd());
      return FromInt(c);
    }
    // The left operand's type decides when both are custom. Operands keep their order, so the
    // type's Compare must cope with its own value being on the right.
    const TCustomVariantType* ct = CustomOf(a.IsCustom() ? a : b);
    ct->Compare(a, b, rel);
    return rel;
  }
  if (ta == varEmpty && tb == varEmpty) return TVarCompareResult::vrEqual;
  // Empty takes the text role only when the other side is text, so empty against "" is equal,
  // while against a number it falls through and counts as 0.
  const bool textA = a.IsText() || (ta == varEmpty && b.IsText());
  const bool textB = b.IsText() || (tb == varEmpty && a.IsText());
  if (textA && textB) {
    if (ta == varString && tb == varString) {
      const int c = a.RawAnsi().compare(b.RawAnsi());
      return FromInt(c);
    }
    return FromInt(CompareWide(a.AsWideString(), b.AsWideString()));
  }
  if (a.IsText() || b.IsText()) {
    const Variant& text = a.IsText() ? a : b;
    const Variant& other = a.IsText() ? b : a;
    const bool textLeft = a.IsText();
    TVarCompareResult r;
    if (other.VarType() == varBoolean) {
      const int x = text.AsBoolean() ? 1 : 0, y = VA::Bool(other) ? 1 : 0;
      // Booleans order as their -1/0 values: True before False.
      r = FromInt(x == y ? 0 : (x ? -1 : 1));
    } else if (other.VarType() == varDate) {
      r = CompareDoubles(text.AsDateTime().Value, other.AsDouble());
    } else {
      TIntVal ti, oi;
      int64_t parsed;
      // Integer text against an integer is compared exactly, so 64-bit values differing only in
      // the last digit stay distinct. "10.5" fails the parse, and both sides are then compared as
      // doubles.
      if (AsIntVal(other, oi) && TryStrToInt64(text.AsAnsiString(), parsed)) {
        ti.I = parsed;
        r = FromInt(CompareIntVal(ti, oi));
      } else {
        r = CompareDoubles(text.AsDouble(), other.AsDouble());
      }
    }
    // The result was worked out with the text on the left, so it is mirrored when the text was the
    // right operand. For 5 against "7", the text is greater, and the answer becomes less. Equal
    // and not-equal need no change.
    if (!textLeft) {
      if (r == TVarCompareResult::vrLessThan) r = TVarCompareResult::vrGreaterThan;
      else if (r == TVarCompareResult::vrGreaterThan) r = TVarCompareResult::vrLessThan;
    }
    return r;
  }
  TIntVal ia, ib;
  const bool intA = AsIntVal(a, ia), intB = AsIntVal(b, ib);
  if (intA && intB) return FromInt(CompareIntVal(ia, ib));
  // An integer is scaled to ten-thousandths so that both sides are exact: 2 becomes 20000 and
  // beats 1.5, held as 15000. The product can exceed 64 bits, hence __int128. A uint64 above
  // INT64_MAX is left to the double comparison.
  if ((ta == varCurrency || intA) && (tb == varCurrency || intB) && !ia.Unsigned && !ib.Unsigned) {
    const __int128 x = ta == varCurrency ? VA::I64(a) : static_cast<__int128>(ia.I) * 10000;
    const __int128 y = tb == varCurrency ? VA::I64(b) : static_cast<__int128>(ib.I) * 10000;
    return FromInt(x < y ? -1 : (x > y ? 1 : 0));
  }
  return CompareDoubles(a.AsDouble(), b.AsDouble());
}

int VarCompare(const Variant& a, const Variant& b) {
  switch (VarCompareValue(a, b)) {
    case TVarCompareResult::vrEqual: return 0;
    case TVarCompareResult::vrLessThan: return -1;
    case TVarCompareResult::vrGreaterThan: return 1;
    default:
      // Both being Null has already come back as equal, so here at most one side is, and it sorts
      // first. What remains after the reference test is an unordered pair such as one with a NaN,
      // which gives 0 although VarEquals says false.
      if (a.IsNull()) return -1;
      if (b.IsNull()) return 1;
      if (a.IsByRef() || b.IsByRef()) VarInvalidOp();
      return 0;
  }
}

bool VarEquals(const Variant& a, const Variant& b) {
  return VarCompareValue(a, b) == TVarCompareResult::vrEqual;
}

bool VarEqual(const Variant& v1, const Variant& v2) {
  const TVarType t1 = v1.VarType(), t2 = v2.VarType();
  auto isWide = [](TVarType t) { return t == varOleStr || t == varUString; };
  auto isStr = [&](TVarType t) { return isWide(t) || t == varString; };
  // Any pair with at least one UTF-16 text is settled here, so later steps see two texts only when
  // both are 8-bit.
  if ((isWide(t1) && isStr(t2)) || (isWide(t2) && isStr(t1))) return v1.AsWideString() == v2.AsWideString();
  if (t1 == varNull && t2 == varNull) return true;
  if (t1 == varNull || t2 == varNull) return false;
  auto emptyStr = [&](const Variant& v) { return isStr(v.VarType()) && (v.VarType() == varString ? v.RawAnsi().empty() : v.RawWide().empty()); };
  // An empty text is decided before VarEquals, which would raise when reading "" as a number and
  // would call it equal to an empty Variant. Here both cases are simply unequal.
  if (emptyStr(v1)) return emptyStr(v2);
  if (emptyStr(v2)) return false;
  if (v1.IsByteArray() || v2.IsByteArray()) {
    // A byte array equals only another byte array with the same bytes; a
    // value of another kind is never read as array data.
    if (!v1.IsByteArray() || !v2.IsByteArray()) return false;
    const TVarArray* a = v1.Array();
    const TVarArray* b = v2.Array();
    if (!a || !b) return a == b;
    if (a->Count() != b->Count()) return false;
    if (a == b) return true;
    // The count test keeps memcmp from being called for empty arrays, whose data pointer may be
    // null.
    return a->Count() == 0 || std::memcmp(a->Data(), b->Data(), a->Count()) == 0;
  }
  // Arrays of other element types still get this far and raise there, as they have no equality.
  return VarEquals(v1, v2);
}

// ---- arithmetic --------------------------------------------------------------------

namespace {

enum class TNumClass { ncInt, ncCur, ncDbl, ncDate };

// Reads an operand as a number: texts become integers or doubles.
Variant NumericOperand(const Variant& v, TNumClass& cls) {
  const TVarType t = v.VarType();
  if (v.IsText()) {
    int64_t i;
    // "12" becomes an integer and "2.5" a double, so the spelling of a text decides the arithmetic
    // used. Text that is no number raises a cast error from AsDouble.
    if (TryStrToInt64(v.AsAnsiString(), i)) {
      cls = TNumClass::ncInt;
      return Variant(static_cast<long long>(i));
    }
    cls = TNumClass::ncDbl;
    return Variant(v.AsDouble());
  }
  if (t == varCurrency) { cls = TNumClass::ncCur; return v; }
  if (t == varDate) { cls = TNumClass::ncDate; return v; }
  if (t == varSingle || t == varDouble) { cls = TNumClass::ncDbl; return v; }
  // Moving these large values to double guarantees that every operand classed as ncInt fits int64,
  // so the later AsInt64 calls cannot overflow.
  if (t == varUInt64 && VA::U64(v) > static_cast<uint64_t>(INT64_MAX)) {
    cls = TNumClass::ncDbl;
    return Variant(static_cast<double>(VA::U64(v)));
  }
  if (t == varEmpty || t == varBoolean || IsIntKind(t)) { cls = TNumClass::ncInt; return v; }
  VarInvalidOp();
}

// Decides whether an integer result may come back as a 32-bit Integer. It is asked about the
// original operands, so text and LongWord operands always give an Int64 result.
bool Small(TVarType t) {
  return t == varEmpty || t == varBoolean || t == varSmallint || t == varInteger || t == varShortInt ||
         t == varByte || t == varWord;
}

Variant DoubleOp(double x, double y, TVarOp op) {
  switch (op) {
    case TVarOp::opAdd: return Variant(x + y);
    case TVarOp::opSubtract: return Variant(x - y);
    case TVarOp::opMultiply: return Variant(x * y);
    default: return Variant(x / y);
  }
}

}  // namespace

Variant VarBinaryOp(const Variant& a, const Variant& b, TVarOp op) {
  // Null is tested before the type checks, so Null combined with an array or a reference gives
  // Null and does not raise.
  if (a.IsNull() || b.IsNull()) return Variant::Null();
  if (a.IsArray() || b.IsArray() || a.IsByRef() || b.IsByRef()) VarInvalidOp();
  if (a.IsCustom() || b.IsCustom()) {
    const TCustomVariantType* ct = CustomOf(a.IsCustom() ? a : b);
    // BinaryOp works in place, so it gets a copy and the caller's operand stays unchanged. When
    // only the right operand is custom, the type receives a left value of a standard type.
    Variant left = a;
    ct->BinaryOp(left, b, op);
    return left;
  }
  // Only addition of two texts joins them: "1" + "2" gives "12", while "1" * "2" or "1" + 2 is
  // computed as numbers.
  if (op == TVarOp::opAdd && a.IsText() && b.IsText()) {
    if (a.VarType() == varString && b.VarType() == varString) return Variant(a.RawAnsi() + b.RawAnsi());
    return Variant(a.AsWideString() + b.AsWideString());
  }
  TNumClass ca, cb;
  const Variant x = NumericOperand(a, ca);
  const Variant y = NumericOperand(b, cb);
  const bool anyDate = ca == TNumClass::ncDate || cb == TNumClass::ncDate;
  // Division always takes this branch, so 7 / 2 gives 3.5 and the integer and currency code below
  // never sees opDivide.
  if (anyDate || ca == TNumClass::ncDbl || cb == TNumClass::ncDbl || op == TVarOp::opDivide) {
    Variant r = DoubleOp(x.AsDouble(), y.AsDouble(), op);
    const bool bothDates = ca == TNumClass::ncDate && cb == TNumClass::ncDate;
    // A result stays a date only for date plus number, number plus date, or date minus number:
    // 45000 + 1.5 is the date 45001.5. Two dates subtracted, 45000 - 44990, give the plain double
    // 10, as do the remaining combinations give a double.
    if (anyDate && !bothDates && (op == TVarOp::opAdd || (op == TVarOp::opSubtract && ca == TNumClass::ncDate)))
      return Variant(TDateTime(r.RawDouble()));
    return r;
  }
  if (ca == TNumClass::ncCur || cb == TNumClass::ncCur) {
    const __int128 px = ca == TNumClass::ncCur ? VA::I64(x) : static_cast<__int128>(x.AsInt64());
    const __int128 py = cb == TNumClass::ncCur ? VA::I64(y) : static_cast<__int128>(y.AsInt64());
    __int128 r;
    if (op == TVarOp::opMultiply) {
      // A currency times a plain integer already has the right scale: 15000 (1.5) * 2 = 30000
      // (3.0). The product of two 64-bit values always fits __int128.
      r = px * py;
      if (ca == TNumClass::ncCur && cb == TNumClass::ncCur) {
        // Both scaled: divide once by 10000, rounding half to even.
        __int128 q = r / 10000, m = r % 10000;
        const __int128 am = m < 0 ? -m : m;
        // 1.5 * 2.5 is 15000 * 25000 = 375000000, giving q 37500, or 3.75. A tie such as 0.0003 *
        // 0.5 is 3 * 5000 = 15000, where q is 1 and odd, so it becomes 2, or 0.0002.
        if (am > 5000 || (am == 5000 && (q % 2 != 0))) q += r < 0 ? -1 : 1;
        r = q;
      }
    } else {
      // Sums need both sides in ten-thousandths, so a plain integer is scaled up first, unlike in
      // multiplication.
      const __int128 sx = ca == TNumClass::ncCur ? px : px * 10000;
      const __int128 sy = cb == TNumClass::ncCur ? py : py * 10000;
      r = op == TVarOp::opAdd ? sx + sy : sx - sy;
    }
    // The range must be tested on the wide value, before the cast to 64 bits would drop the upper
    // half.
    if (r >= INT64_MIN && r <= INT64_MAX) return Variant::FromCurrency(static_cast<int64_t>(r));
    return DoubleOp(x.AsDouble(), y.AsDouble(), op);
  }
  const int64_t ix = x.AsInt64(), iy = y.AsInt64();
  int64_t r;
  bool overflow;
  switch (op) {
    case TVarOp::opAdd: overflow = __builtin_add_overflow(ix, iy, &r); break;
    case TVarOp::opSubtract: overflow = __builtin_sub_overflow(ix, iy, &r); break;
    default: overflow = __builtin_mul_overflow(ix, iy, &r); break;
  }
  // On overflow r holds only the wrapped low bits, so the operation is done again in double from
  // the original operands.
  if (overflow) return DoubleOp(static_cast<double>(ix), static_cast<double>(iy), op);
  // 2147483647 + 1 with two Integers exceeds the 32-bit range and comes back as Int64 2147483648.
  // Booleans count as -1, so True + True is the Integer -2.
  if (Small(a.VarType()) && Small(b.VarType()) && r >= INT32_MIN && r <= INT32_MAX)
    return Variant(static_cast<int>(r));
  return Variant(static_cast<long long>(r));
}

Variant VarNeg(const Variant& a) {
  if (a.IsNull()) return Variant::Null();
  if (a.VarType() == varFirstCustom) return Variant(BcdNegate(a.AsBcd()));
  if (a.IsCustom() || a.IsArray() || a.IsByRef()) VarInvalidOp();
  TNumClass c;
  const Variant x = NumericOperand(a, c);
  switch (c) {
    case TNumClass::ncDate: return Variant(TDateTime(-x.AsDouble()));
    case TNumClass::ncDbl: return Variant(-x.AsDouble());
    case TNumClass::ncCur:
      // INT64_MIN has no positive counterpart in 64 bits, so this one value is negated as a
      // double, and the result is no longer currency.
      if (VA::I64(x) == INT64_MIN) return Variant(-x.AsDouble());
      return Variant::FromCurrency(-VA::I64(x));
    default: {
      const int64_t i = x.AsInt64();
      if (i == INT64_MIN) return Variant(-static_cast<double>(i));
      // Negating the smallest Integer gives 2147483648, which fails the upper test and is returned
      // as Int64. A Boolean True counts as -1 and becomes the Integer 1.
      if (Small(a.VarType()) && -i >= INT32_MIN && -i <= INT32_MAX) return Variant(static_cast<int>(-i));
      return Variant(static_cast<long long>(-i));
    }
  }
}

}  // namespace ombrix
