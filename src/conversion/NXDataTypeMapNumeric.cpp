// The converters whose source is an integer, a Boolean, a floating-point
// value or a decimal: into the other numeric types and Booleans, and into
// text, memos, bytes and blobs. Families that differ only in the width of
// their values share one template; the rules that set members apart (the
// 64-bit range checks of the dtBCD destination, unsigned sources, the
// currency tolerance, the single-precision bound) are kept in them.
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "conversion/NXDataTypeMapHelpers.h"
#include "conversion/NXDataTypeMapNumeric.h"
#include "runtime/MemData.h"
#include "runtime/NXConvert.h"
#include "runtime/NXFunctions.h"
#include "runtime/Variant.h"

namespace ombrix {

namespace {

using CS = TConvertStatus;
namespace DC = DataConverters;

// Slots carry no promise of alignment, so a value is read through GetUnaligned and not by
// dereferencing a cast pointer. Extended is the exception: its slot holds a byte form that differs
// from a plain copy of the C++ type, so NXBitConverter has to decode it.
template <class T>
T Get(const void* p) {
  if constexpr (std::is_same_v<T, Extended>)
    return NXBitConverter::BytesToExtended(static_cast<const uint8_t*>(p));
  else
    return GetUnaligned<T>(p);
}

// The counterpart of Get. Callers name T themselves, and it decides how many bytes are written:
// Put<int16_t>(dest, cond ? -1 : 0) stores two bytes although the expression is an int. Leaving T
// to deduction would overwrite whatever follows a narrow slot.
template <class T>
void Put(void* p, T v) {
  if constexpr (std::is_same_v<T, Extended>)
    NXBitConverter::ExtendedToBytes(v, static_cast<uint8_t*>(p));
  else
    PutUnaligned<T>(p, v);
}

// The settings given with the conversion win; a null pointer falls back to the global ones. Text
// that is shown to the caller goes through here, so that the separator and the length check agree.
const TFormatSettings& Fs(const TConvertInfo& i) { return i.FormatSettings ? *i.FormatSettings : FormatSettings(); }

// The slot holds a pointer to the blob object, not the content, so the pointer is read out first
// and the object behind it receives the data.
TBlob* BlobOf(void* slot) { return static_cast<TBlob*>(GetUnalignedPtr(slot)); }

// Number texts are ASCII but for the separator, which is one 8-bit
// character of the settings: each byte becomes one UTF-16 unit.
WideString Widen(const AnsiString& s) {
  // The result has exactly as many units as the text has bytes. ToDest depends on this: it passes
  // the byte length as the count for the wide text too.
  WideString w(s.size(), u'\0');
  // The cast matters for a separator above 0x7F. Where char is signed, byte 0xA0 would otherwise
  // be extended to 0xFFA0 instead of becoming 0x00A0.
  for (size_t k = 0; k < s.size(); ++k) w[k] = static_cast<unsigned char>(s[k]);
  return w;
}

// Stores a value narrowed to D: in range as it is, else csValueOutOfRange
// and, when errors are ignored, the bound on the value's side.
template <class D, class S>
CS Narrow(S value, void* dest, bool ignoreErrors) {
  // in_range compares by mathematical value, so mixed signedness is no trap: -1 is not in range
  // for uint8_t, and 255 is not in range for int8_t. An ordinary comparison could convert -1 into
  // a large unsigned number and let it pass or fail for the wrong reason.
  if (std::in_range<D>(value)) {
    Put<D>(dest, static_cast<D>(value));
    return CS::csSuccess;
  }
  // The side is chosen by the sign of the value: 300 into int8_t stores 127, -300 stores -128, and
  // -5 into uint8_t stores 0. If errors are not ignored, the destination keeps its old content.
  if (ignoreErrors)
    Put<D>(dest, std::cmp_less(value, 0) ? std::numeric_limits<D>::min() : std::numeric_limits<D>::max());
  // The status is the same with and without the stored bound, so a caller that ignores errors can
  // still learn that the value was changed.
  return CS::csValueOutOfRange;
}

// ---- integer sources -----------------------------------------------------------------

template <class S, class D>
CS IntToInt(TConvertInfo& i) {
  // Widening pairs take the same path as narrowing ones. That is needed for signed sources with a
  // wider unsigned destination: int8_t -1 into uint64_t is out of range, and stores 0 when errors
  // are ignored.
  return Narrow<D>(Get<S>(i.Source), i.Dest, i.IgnoreConvertErrors);
}

// No range check is needed, since even the largest uint64_t, about 1.8e19, is far below the
// largest float. Precision can be lost without a status: a float holds 24 significant bits, so
// 16777217 becomes 16777216.
template <class S>
CS IntToSingle(TConvertInfo& i) {
  Put<float>(i.Dest, static_cast<float>(Get<S>(i.Source)));
  return CS::csSuccess;
}

// Integers of up to 32 bits arrive exactly. For 64-bit sources the result is exact up to 2^53 and
// rounded beyond it, still with csSuccess: 9007199254740993 becomes 9007199254740992.
template <class S>
CS IntToFloat(TConvertInfo& i) {
  Put<double>(i.Dest, static_cast<double>(Get<S>(i.Source)));
  return CS::csSuccess;
}

// The value goes through Put so that the slot receives the encoded byte form of Extended, not the
// in-memory image of the C++ type.
template <class S>
CS IntToExtended(TConvertInfo& i) {
  Put<Extended>(i.Dest, static_cast<Extended>(Get<S>(i.Source)));
  return CS::csSuccess;
}

// A dtBCD value is an int64_t count of ten-thousandths. The largest whole number that survives the
// multiplication by 10000 is 9223372036854775807 / 10000 = 922337203685477, rounded down;
// kBCDMaxScaled is that number times 10000. The two constants have to change together.
constexpr int64_t kBCDMaxUnits = 922337203685477;
constexpr int64_t kBCDMaxScaled = 9223372036854770000;

// Scales the integer to ten-thousandths, so 12 becomes 120000, and leaves it to the writer to fit
// the count to the destination's length and scale. Two checks can thus fail: the multiplication
// here and the fit in the writer.
template <class S>
CS IntToBCD(TConvertInfo& i) {
  const S v = Get<S>(i.Source);
  CS status = CS::csSuccess;
  int64_t product;
  // Only 64-bit sources can overflow the product. The largest uint32_t gives 4294967295 * 10000 =
  // 42949672950000, which is well inside int64_t, so narrower sources skip the check at compile
  // time.
  if constexpr (std::is_same_v<S, int64_t> || std::is_same_v<S, uint64_t>) {
    // The cmp functions are needed for uint64_t. With a plain less-than, the negative bound would
    // be converted to a huge unsigned number and nearly every source value would count as too
    // small.
    if (std::cmp_greater(v, kBCDMaxUnits) || std::cmp_less(v, -kBCDMaxUnits)) {
      if (!i.IgnoreConvertErrors) return CS::csValueOutOfRange;
      status = CS::csValueOutOfRange;
      // With errors ignored, the bound on the value's side goes on to the writer like any other
      // count, and the range status is remembered until the end.
      product = std::cmp_less(v, 0) ? -kBCDMaxScaled : kBCDMaxScaled;
    } else {
      // The check above has limited v to a magnitude of 922337203685477, so neither the cast from
      // uint64_t nor the multiplication can overflow.
      product = static_cast<int64_t>(v) * 10000;
    }
  } else {
    product = static_cast<int64_t>(v) * 10000;
  }
  // The uint64_t source uses the unsigned writer. Its product is never negative here, so the cast
  // back to uint64_t keeps the value.
  CS w;
  if constexpr (std::is_same_v<S, uint64_t>)
    w = DC::WriteUInt64AsBCD(static_cast<uint64_t>(product), i.Dest, i.DestLen, i.DestScale, i.IgnoreConvertErrors);
  else
    w = DC::WriteInt64AsBCD(product, i.Dest, i.DestLen, i.DestScale, i.IgnoreConvertErrors);
  // The range status from the scaling outranks the writer's answer; otherwise a bound that was
  // written without trouble would be reported as a success.
  return status != CS::csSuccess ? status : w;
}

// Unsigned sources need their own conversion: a uint64_t above 9223372036854775807 would turn
// negative if it were passed on as a signed 64-bit value. No scaling by 10000 takes place, because
// a TBcd carries its number of decimal places itself.
template <class S>
CS IntToFmtBCD(TConvertInfo& i) {
  const S v = Get<S>(i.Source);
  TBcd bcd;
  if constexpr (std::is_unsigned_v<S>)
    bcd = UInt64ToBcd(v);
  else
    bcd = IntegerToBcd(v);
  return DC::InternalBCDToFmtBCD(bcd, i.Dest, i.DestLen, i.DestScale, i.IgnoreConvertErrors);
}

// True is stored as -1, which sets all sixteen bits, and any nonzero integer counts as true. Truth
// tests for nonzero and so reads this form back as 1.
template <class S>
CS IntToBool(TConvertInfo& i) {
  Put<int16_t>(i.Dest, Get<S>(i.Source) != 0 ? -1 : 0);
  return CS::csSuccess;
}

// The split by signedness keeps the upper half of uint64_t positive: the largest value gives
// 18446744073709551615, where a signed reading would give -1.
template <class S>
AnsiString IntText(const void* source) {
  if constexpr (std::is_unsigned_v<S>)
    return UIntToStr(Get<S>(source));
  else
    return IntToStr(Get<S>(source));
}

// ---- text, memo and byte destinations ----------------------------------------------------

enum class TDest { dAStr, dWStr, dExtAStr, dExtWStr, dMemo, dWideMemo, dBytes, dVarBytes, dExtBytes, dExtVarBytes, dBlob };
// Integers and Booleans: a text that does not fit is an overflow. Floats
// and decimals: the length check decides first.
enum class TTextRule { trInteger, trNumber };

// The common end of the conversions into text, memos, bytes and blobs. Callers supply both forms
// of the value: the text t, used for strings and memos, and the raw bytes with their width, used
// for the other destinations. Only one of the two is used in a call. bytes must point to at least
// width readable bytes, and SourceLen is overwritten with the length of the form that was used.
CS ToDest(TConvertInfo& i, TDest d, const AnsiString& t, const void* bytes, int32_t width, TTextRule rule) {
  const bool ign = i.IgnoreConvertErrors;
  const int32_t len = static_cast<int32_t>(t.size());
  switch (d) {
    case TDest::dAStr:
    case TDest::dWStr:
    case TDest::dExtAStr:
    case TDest::dExtWStr: {
      // For floats and decimals, the check judges from the text and DestLen whether whole digits
      // or only the fraction would be lost, which the writer's plain truncation status cannot
      // tell. Integers have no fraction and skip it.
      const CS s1 = rule == TTextRule::trNumber ? DC::CheckNumericStr(t, i.DestLen, Fs(i)) : CS::csSuccess;
      // SourceLen described the binary source until now. It takes the text's length before the
      // write because the writers below receive it as their count.
      i.SourceLen = len;
      CS s2;
      if (d == TDest::dAStr) {
        // The text is written from its first character, hence the literal 0 as source offset;
        // DestOffset is still honoured. The memo branch differs here and passes SourceOffset on.
        s2 = DC::InternalWritePAChar(t.c_str(), 0, i.SourceLen, i.Dest, i.DestOffset, i.DestLen, ign);
      } else if (d == TDest::dExtAStr) {
        // The Ext forms are also given the string heap, which the plain forms do not get.
        s2 = DC::InternalWriteExtPAChar(i.StringHeap, t.c_str(), 0, i.SourceLen, i.Dest, i.DestOffset, i.DestLen, ign);
      } else {
        // The wide copy has to stay alive while its c_str() is in use, so it is a named local of
        // this branch that serves both wide destinations.
        const WideString w = Widen(t);
        s2 = d == TDest::dWStr
                 ? DC::InternalWritePWChar(w.c_str(), 0, i.SourceLen, i.Dest, i.DestOffset, i.DestLen, ign)
                 : DC::InternalWriteExtPWChar(i.StringHeap, w.c_str(), 0, i.SourceLen, i.Dest, i.DestOffset,
                                              i.DestLen, ign);
      }
      // An integer that lost digits would read as a different number: 12345 cut to three
      // characters is 123. Truncation is therefore raised to csValueOverflow, while other statuses
      // of the writer pass through unchanged.
      if (rule == TTextRule::trInteger) return s2 == CS::csStringTruncated ? CS::csValueOverflow : s2;
      // A number whose whole digits fit but whose fraction is cut is a
      // text cut short (01004), not a value cut (01S07).
      if (s1 == CS::csFractionTruncated) return CS::csStringTruncated;
      // The check's finding outranks the writer's status. It does not prevent the write, which was
      // already made above in either case; it only decides the answer.
      return s1 != CS::csSuccess ? s1 : s2;
    }
    case TDest::dMemo:
    case TDest::dWideMemo: {
      // A DestLen of zero or less turns the numeric check off for memos, so then only the memo
      // writer's own status counts. With a positive DestLen the text is checked as for strings.
      const CS s1 = rule == TTextRule::trNumber && i.DestLen > 0 ? DC::CheckNumericStr(t, i.DestLen, Fs(i))
                                                                  : CS::csSuccess;
      i.SourceLen = len;
      // Unlike for strings, the content starts at SourceOffset, so one number text can be read in
      // pieces. The wide form is widened first; one unit per byte keeps offset and length valid
      // for both.
      const CS s2 = d == TDest::dMemo
                        ? DC::InternalAStrToMemo(t, i.SourceOffset, i.SourceLen, BlobOf(i.Dest), i.DestOffset,
                                                 i.DestLen, ign)
                        : DC::InternalWStrToWideMemo(Widen(t), i.SourceOffset, i.SourceLen, BlobOf(i.Dest),
                                                     i.DestOffset, i.DestLen, ign, true);
      // Statuses are passed on as they come: the remapping of the string branch, to
      // csValueOverflow for integers and to csStringTruncated for a cut fraction, is not applied
      // to memos.
      return s1 != CS::csSuccess ? s1 : s2;
    }
    // The remaining destinations take the value's stored bytes and not its text, so neither the
    // text rule nor the two offsets play a part here.
    default: {
      i.SourceLen = width;
      // The copy routines work with local lengths, so SourceLen stays at width and DestLen stays
      // as the caller set it. The one exception is dExtBytes below, which is handed DestLen
      // itself.
      int32_t sl = width;
      int32_t dl = i.DestLen;
      switch (d) {
        case TDest::dBytes: return DC::InternalExactCopyToBytes(bytes, sl, i.Dest, dl, ign);
        case TDest::dVarBytes: return DC::InternalExactCopyToVarBytes(bytes, sl, i.Dest, dl, ign);
        // The field keeps no length of its own: DestLen receives the count.
        case TDest::dExtBytes: return DC::InternalExactCopyToExtBytes(i.StringHeap, bytes, sl, i.Dest, i.DestLen, ign);
        case TDest::dExtVarBytes: return DC::InternalExactCopyToExtVarBytes(i.StringHeap, bytes, sl, i.Dest, dl, ign);
        // Only dBlob can arrive here, as the other byte destinations have their own cases and the
        // strings and memos were handled by the outer switch. A new TDest member without a case
        // would be treated as a blob.
        default: return DC::InternalExactCopyToBlob(bytes, sl, BlobOf(i.Dest), dl, ign);
      }
    }
  }
}

// ---- Boolean sources ------------------------------------------------------------------------

int Truth(const TConvertInfo& i) { return Get<uint16_t>(i.Source) != 0 ? 1 : 0; }

// Integers receive 1 for true, not the -1 that Boolean slots are written with. This also lets
// signed and unsigned types share the template: 0 and 1 fit each of them, so no range check is
// needed.
template <class D>
CS BoolToInt(TConvertInfo& i) {
  Put<D>(i.Dest, static_cast<D>(Truth(i)));
  return CS::csSuccess;
}

// True becomes 1.0 and false 0.0. Both are exact in each floating-point type; for Extended, Put
// encodes the bytes.
template <class D>
CS BoolToFloatKind(TConvertInfo& i) {
  Put<D>(i.Dest, static_cast<D>(Truth(i)));
  return CS::csSuccess;
}

// The count is in ten-thousandths, so true is 10000, meaning 1.0000. The writer may still refuse
// it if the destination's length and scale leave no room for the digit.
CS BoolToBCDValue(TConvertInfo& i) {
  return DC::WriteInt64AsBCD(Truth(i) * 10000, i.Dest, i.DestLen, i.DestScale, i.IgnoreConvertErrors);
}

// In contrast to the dtBCD form the value is not scaled: 1 is passed as a whole number, and the
// destination's length and scale are applied afterwards.
CS BoolToFmtBCDValue(TConvertInfo& i) {
  return DC::InternalBCDToFmtBCD(IntegerToBcd(Truth(i)), i.Dest, i.DestLen, i.DestScale, i.IgnoreConvertErrors);
}

// Texts and memos receive 1 or 0, not a word. The integer rule applies, so a field without room
// for the single character reports an overflow.
CS BoolToDest(TConvertInfo& i, TDest d) {
  const int t = Truth(i);
  // The byte form is normalised in the same way: true gives the bytes 01 00 whichever nonzero
  // pattern the source held, so FF FF is not copied through. The width of 2 passed below matches
  // this array.
  const uint8_t bytes[2] = {static_cast<uint8_t>(t), 0};
  return ToDest(i, d, t ? "1" : "0", bytes, 2, TTextRule::trInteger);
}

// ---- floating-point sources -----------------------------------------------------------------------

template <class F>
CS ToInt64Step(const void* source, int64_t& v) {
  // The type is resolved at compile time, and the raw source pointer is passed on because each
  // routine reads its own stored format. The caller receives both a status and a 64-bit value.
  if constexpr (std::is_same_v<F, float>) return DC::InternalSingleToInt64(source, v);
  else if constexpr (std::is_same_v<F, double>) return DC::InternalFloatToInt64(source, v);
  else return DC::InternalExtendedToInt64(source, v);
}

// The unsigned step is needed because int64_t cannot carry the upper half of uint64_t: 1e19 fits
// the unsigned type but exceeds 9223372036854775807.
template <class F>
CS ToUInt64Step(const void* source, uint64_t& v) {
  if constexpr (std::is_same_v<F, float>) return DC::InternalSingleToUInt64(source, v);
  else if constexpr (std::is_same_v<F, double>) return DC::InternalFloatToUInt64(source, v);
  else return DC::InternalExtendedToUInt64(source, v);
}

// Works in two steps: the float becomes a 64-bit integer, and that integer is then narrowed to D.
// The steps report different losses, a cut fraction and an exceeded range, and much of the code
// decides which status the caller sees. uint64_t skips the second step because its own 64-bit step
// already covers the whole range.
template <class F, class D>
CS FloatToInt(TConvertInfo& i) {
  const bool ign = i.IgnoreConvertErrors;
  if constexpr (std::is_same_v<D, uint64_t>) {
    uint64_t u;
    const CS s1 = ToUInt64Step<F>(i.Source, u);
    // A problem stops the conversion before anything is stored, and that includes a fraction cut.
    // With errors ignored, the value the step left in u is stored and the status is returned all
    // the same.
    if (s1 != CS::csSuccess && !ign) return s1;
    Put<uint64_t>(i.Dest, u);
    return s1;
  } else {
    int64_t v;
    const CS s1 = ToInt64Step<F>(i.Source, v);
    // For int64_t there is nothing to narrow, so a cut fraction cannot hide a second range problem
    // and the check is left out at compile time.
    if constexpr (!std::is_same_v<D, int64_t>) {
      // A whole part out of the type's range outweighs a fraction cut
      // (300.5 for an 8-bit integer is out of range, never 127); NaN (read
      // as the lowest number) keeps its own answer.
      if (s1 == CS::csFractionTruncated && v != std::numeric_limits<int64_t>::min() && !std::in_range<D>(v))
        return Narrow<D>(v, i.Dest, ign);
    }
    // Take 12.5 for an 8-bit integer, with 12 as the whole part. 12 is in range, so the check
    // above lets it pass. If errors are not ignored, csFractionTruncated is returned here and the
    // destination stays untouched; otherwise 12 is stored below and the same status is returned.
    if (s1 != CS::csSuccess && !ign) return s1;
    if constexpr (std::is_same_v<D, int64_t>) {
      Put<int64_t>(i.Dest, v);
      return s1;
    } else {
      const CS s2 = Narrow<D>(v, i.Dest, ign);
      // The first step's status wins. Narrow may have stored a bound by then, but the caller
      // learns about the earlier loss; the case where the range matters more was settled above.
      return s1 != CS::csSuccess ? s1 : s2;
    }
  }
}

// Only a wider source going into a float is checked against a bound; the other pairs go straight
// to the cast. Rounding to D's precision is not reported.
template <class F, class D>
CS FloatToFloat(TConvertInfo& i) {
  const F x = Get<F>(i.Source);
  if constexpr (std::is_same_v<D, float> && !std::is_same_v<F, float>) {
    // The bound is the single's largest finite value, FLT_MAX.
    const F bound = static_cast<F>(std::numeric_limits<float>::max());
    // A NaN fails both comparisons, so it passes the check and stays a NaN. Infinities are caught:
    // with errors ignored, positive infinity and 1e39 both become the largest finite float.
    if (x < -bound || x > bound) {
      if (i.IgnoreConvertErrors)
        Put<float>(i.Dest, x < 0 ? -std::numeric_limits<float>::max() : std::numeric_limits<float>::max());
      // If errors are not ignored, nothing has been stored at this point.
      return CS::csValueOutOfRange;
    }
  }
  Put<D>(i.Dest, static_cast<D>(x));
  return CS::csSuccess;
}

// Each width is first brought to Extended, so one routine serves all three sources. The currency
// flag only selects which of the two routines judges and rounds the value.
template <class F>
CS FloatToBCDValue(TConvertInfo& i, bool currency) {
  const Extended x = static_cast<Extended>(Get<F>(i.Source));
  return currency ? DC::InternalCurrencyToBCD(x, i.Dest, i.DestLen, i.DestScale, i.IgnoreConvertErrors)
                  : DC::InternalExtendedToBCD(x, i.Dest, i.DestLen, i.DestScale, i.IgnoreConvertErrors);
}

// The general float text of a value.
template <class F>
AnsiString FloatTextOf(const void* source, const TFormatSettings& fs) {
  // Each width uses its own routine, so digits are chosen for the precision the value really has.
  // A float 0.1 widened to double first is 0.10000000149011612, and the surplus digits could then
  // appear in the text.
  if constexpr (std::is_same_v<F, float>) return SingleToStr(Get<float>(source), fs);
  else if constexpr (std::is_same_v<F, double>) return FloatToStr(Get<double>(source), fs);
  else return ExtendedToStr(Get<Extended>(source), fs);
}

// Used for texts meant for the caller, hence the conversion's own settings. FloatToFmtBCDValue
// calls FloatTextOf directly because it needs different ones.
template <class F>
AnsiString FloatText(const TConvertInfo& i) {
  return FloatTextOf<F>(i.Source, Fs(i));
}

// The decimal is taken from the value's text, so it gets the digits one would read and not the
// long binary expansion. The text is only an intermediate step: it is written and parsed with the
// same global settings, so the separators agree whatever the conversion's settings say.
template <class F>
CS FloatToFmtBCDValue(TConvertInfo& i) {
  TBcd v{};
  CS s1 = CS::csSuccess;
  // A text that does not parse as a decimal counts as out of range. If errors are not ignored, the
  // function leaves before the destination is touched.
  if (!TryStrToBcd(FloatTextOf<F>(i.Source, FormatSettings()), v, FormatSettings())) {
    s1 = CS::csValueOutOfRange;
    if (!i.IgnoreConvertErrors) return s1;
    // Zero stands in for the value and still goes through the normal write, so the destination is
    // properly formed. s1 keeps the range status for the answer.
    v = BcdZero();
  }
  const CS s2 = DC::InternalBCDToFmtBCD(v, i.Dest, i.DestLen, i.DestScale, i.IgnoreConvertErrors);
  return s1 != CS::csSuccess ? s1 : s2;
}

// Any nonzero value is true, so 0.5 gives -1 with csSuccess; the decimal sources report such a
// fraction instead. Negative zero compares equal to 0 and is false, whereas a NaN compares unequal
// and is true.
template <class F>
CS FloatToBoolT(TConvertInfo& i) {
  Put<int16_t>(i.Dest, Get<F>(i.Source) != 0 ? -1 : 0);
  return CS::csSuccess;
}

// ---- decimal sources ----------------------------------------------------------------------------

template <class D>
CS BCDToInt(TConvertInfo& i) {
  // The source is a count of ten-thousandths: 12.5 is stored as 125000. The remainder of 125000 by
  // 10000 is 5000, so a fraction would be lost; the quotient 12 is the whole part.
  const int64_t v = Get<int64_t>(i.Source);
  const bool ign = i.IgnoreConvertErrors;
  const CS s1 = v % 10000 != 0 ? CS::csFractionTruncated : CS::csSuccess;
  // A fraction ends the conversion before the range is looked at. Thus 300.5 for an 8-bit integer
  // answers csFractionTruncated here, where FloatToInt would answer csValueOutOfRange.
  if (s1 != CS::csSuccess && !ign) return s1;
  // The division truncates towards zero: -125000 gives -12, and -5000, which is -0.5, gives 0.
  // With errors ignored, -0.5 therefore stores 0 in an unsigned destination without hitting the
  // range check.
  const int64_t whole = v / 10000;
  CS s2 = CS::csSuccess;
  // The quotient of an int64_t always fits int64_t, so no check is needed. uint64_t does go
  // through Narrow, because negative values have to be caught.
  if constexpr (std::is_same_v<D, int64_t>) {
    Put<int64_t>(i.Dest, whole);
  } else {
    s2 = Narrow<D>(whole, i.Dest, ign);
  }
  // With errors ignored, 300.5 for int8_t has whole = 300, stores the bound 127 and still reports
  // csFractionTruncated, as the first finding wins.
  return s1 != CS::csSuccess ? s1 : s2;
}

// The division is done in double for each destination. The quotient is below 1e15 in magnitude, so
// even a float cannot overflow; Extended gains no digits beyond those a double carries.
template <class D>
CS BCDToFloatKind(TConvertInfo& i) {
  const double q = static_cast<double>(Get<int64_t>(i.Source)) / 10000.0;
  Put<D>(i.Dest, static_cast<D>(q));
  return CS::csSuccess;
}

// Follows BCDToInt: the whole part decides, and a fraction is reported. For 0.5 the count is 5000,
// so the status is csFractionTruncated, and with errors ignored the whole part 0 stores false.
CS BCDToBoolValue(TConvertInfo& i) {
  const int64_t v = Get<int64_t>(i.Source);
  const CS s1 = v % 10000 != 0 ? CS::csFractionTruncated : CS::csSuccess;
  if (s1 == CS::csSuccess || i.IgnoreConvertErrors) Put<int16_t>(i.Dest, v / 10000 != 0 ? -1 : 0);
  return s1;
}

// The value of a dtBCD count as a packed decimal with exactly four places.
TBcd ScaledToBcd(int64_t v) {
  // The magnitude is formed in unsigned arithmetic, because negating the lowest int64_t as a
  // signed value would overflow. Here it correctly gives 9223372036854775808.
  const uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  AnsiString digits = UIntToStr(mag);
  // With four decimal places there must be at least four digits. A count of 5 stands for 0.0005
  // and becomes 0005; without the zeros, Precision would be smaller than the number of places.
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  TBcd b{};
  // A 64-bit magnitude from this source has at most 19 digits, so the count fits the byte.
  b.Precision = static_cast<uint8_t>(digits.size());
  // One byte carries both facts: the number of places, here always 4, and the sign in the top bit.
  // A negative value gives 0x84, a positive one 0x04.
  b.SignSpecialPlaces = static_cast<uint8_t>(4 | (v < 0 ? 0x80 : 0));
  // Digit 0 is the leading one. For 12.5 the count 125000 gives Precision 6 and the digits 1 2 5 0
  // 0 0, the last four of them behind the decimal point.
  for (size_t k = 0; k < digits.size(); ++k) b.SetDigit(static_cast<int>(k), static_cast<uint8_t>(digits[k] - '0'));
  return b;
}

// The decimal is converted to a 64-bit integer and then narrowed, as for floats. uint64_t has its
// own branch because values above the int64_t range are valid there.
template <class D>
CS FmtBCDToInt(TConvertInfo& i) {
  const TBcd bcd = Get<TBcd>(i.Source);
  const bool ign = i.IgnoreConvertErrors;
  // The fraction is noted first and may be replaced below: a value outside the 64-bit range
  // overwrites it with csValueOutOfRange, so the larger loss is the one reported.
  CS s1 = IsBCDInt(bcd) ? CS::csSuccess : CS::csFractionTruncated;
  if constexpr (std::is_same_v<D, uint64_t>) {
    uint64_t u;
    // If the conversion fails, the sign picks the bound: 0 for a negative value, the largest
    // uint64_t otherwise. The bound is only stored when errors are ignored.
    if (!TryBcdToUInt64(bcd, u)) {
      u = bcd.IsNegative() ? 0 : std::numeric_limits<uint64_t>::max();
      s1 = CS::csValueOutOfRange;
    }
    if (s1 != CS::csSuccess && !ign) return s1;
    Put<uint64_t>(i.Dest, u);
    return s1;
  } else {
    int64_t v;
    // A value beyond 64 bits is set to the int64_t bound on its side and may be narrowed again.
    // For 1e30 into int8_t, v becomes the largest int64_t, and Narrow turns that into 127.
    if (!TryBcdToInt64(bcd, v)) {
      v = bcd.IsNegative() ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
      s1 = CS::csValueOutOfRange;
    }
    // Both a lost fraction and an exceeded 64-bit range stop here with the destination unchanged,
    // unless errors are ignored.
    if (s1 != CS::csSuccess && !ign) return s1;
    CS s2 = CS::csSuccess;
    if constexpr (std::is_same_v<D, int64_t>)
      Put<int64_t>(i.Dest, v);
    else
      s2 = Narrow<D>(v, i.Dest, ign);
    // s1 outranks the status of Narrow. A fraction noted earlier is therefore what the caller
    // sees, even if the whole part also had to be replaced by a bound of D.
    return s1 != CS::csSuccess ? s1 : s2;
  }
}

// The value passes through Extended whatever D is, and digits that D cannot hold are dropped
// without a status.
template <class D>
CS FmtBCDToFloatKind(TConvertInfo& i) {
  Put<D>(i.Dest, static_cast<D>(BcdToExtended(Get<TBcd>(i.Source))));
  return CS::csSuccess;
}

// The whole part, read as a 64-bit integer, decides about true or false. As in BCDToBoolValue, a
// fraction is reported and blocks the store unless errors are ignored.
CS FmtBCDToBoolValue(TConvertInfo& i) {
  const TBcd bcd = Get<TBcd>(i.Source);
  CS s1 = IsBCDInt(bcd) ? CS::csSuccess : CS::csFractionTruncated;
  int64_t v;
  bool nonZero;
  if (!TryBcdToInt64(bcd, v)) {
    s1 = CS::csValueOutOfRange;
    // A number too large for int64_t is certainly not zero, so the answer is known even though the
    // conversion failed. It is stored only when errors are ignored, and the range status is
    // returned in any case.
    nonZero = true;
  } else {
    nonZero = v != 0;
  }
  if (s1 == CS::csSuccess || i.IgnoreConvertErrors) Put<int16_t>(i.Dest, nonZero ? -1 : 0);
  return s1;
}

// BCD and FmtBCD texts with the scale padding of the source.
AnsiString PadScale(AnsiString t, const TConvertInfo& i) {
  // A source scale of zero or less leaves the text alone. INT32_MAX lifts the length limit for the
  // padding; the destination's room is judged later in ToDest, so the added zeros count against
  // DestLen there.
  if (i.SourceScale > 0) DC::ExtendNumericStr(t, i.SourceScale, INT32_MAX, Fs(i));
  return t;
}

// Only the decimal separator of the settings is needed, because the count always has four places.
AnsiString BCDTextOf(const TConvertInfo& i) {
  return PadScale(DC::BCDText(Get<int64_t>(i.Source), Fs(i).DecimalSeparator), i);
}

// The packed decimal knows its own number of places, so the text is built from the value itself
// and then padded like the dtBCD text.
AnsiString FmtBCDTextOf(const TConvertInfo& i) { return PadScale(BcdToStr(Get<TBcd>(i.Source), Fs(i)), i); }

// The Variant of the TVariantObject that the destination field refers to
// receives the value; the object stays in the field.
CS StoreVariant(TConvertInfo& i, Variant value) {
  // The destination slot holds a pointer to an existing holder. Nothing is allocated here, so the
  // field has to refer to an object before the conversion is called.
  auto* holder = static_cast<TVariantObject*>(GetUnalignedPtr(i.Dest));
  // An empty field is a mistake of the caller and not a conversion result, so it raises an
  // assertion instead of returning a status.
  if (!holder) AssertionFailed("NXDataTypeMap", __LINE__);
  holder->Value = std::move(value);
  return CS::csSuccess;
}

}  // namespace

// ---- the members ------------------------------------------------------------------------------------

CS DC::Int8ToUInt8(TConvertInfo& i) { return IntToInt<int8_t, uint8_t>(i); }
// Each value of the source fits, so this pair cannot fail; the shared template is used for
// uniformity.
CS DC::Int8ToInt16(TConvertInfo& i) { return IntToInt<int8_t, int16_t>(i); }
// The destination is wider but unsigned, so every negative source is out of range: -1 is refused,
// or stored as 0 when errors are ignored.
CS DC::Int8ToUInt16(TConvertInfo& i) { return IntToInt<int8_t, uint16_t>(i); }
CS DC::Int8ToInt32(TConvertInfo& i) { return IntToInt<int8_t, int32_t>(i); }
CS DC::Int8ToUInt32(TConvertInfo& i) { return IntToInt<int8_t, uint32_t>(i); }
CS DC::Int8ToInt64(TConvertInfo& i) { return IntToInt<int8_t, int64_t>(i); }
CS DC::Int8ToUInt64(TConvertInfo& i) { return IntToInt<int8_t, uint64_t>(i); }
CS DC::Int8ToSingle(TConvertInfo& i) { return IntToSingle<int8_t>(i); }
CS DC::Int8ToFloat(TConvertInfo& i) { return IntToFloat<int8_t>(i); }
CS DC::Int8ToExtended(TConvertInfo& i) { return IntToExtended<int8_t>(i); }
CS DC::Int8ToBCD(TConvertInfo& i) { return IntToBCD<int8_t>(i); }
CS DC::Int8ToFmtBCD(TConvertInfo& i) { return IntToFmtBCD<int8_t>(i); }
CS DC::Int8ToBool(TConvertInfo& i) { return IntToBool<int8_t>(i); }
// Equal width, but only 0 to 127 fit: 200 is refused or stored as 127. The bit pattern is not
// reinterpreted as -56.
CS DC::UInt8ToInt8(TConvertInfo& i) { return IntToInt<uint8_t, int8_t>(i); }
// The wider integer destinations of an 8-bit unsigned source hold 0 to 255 completely, so none of
// these pairs can report a range error.
CS DC::UInt8ToInt16(TConvertInfo& i) { return IntToInt<uint8_t, int16_t>(i); }
CS DC::UInt8ToUInt16(TConvertInfo& i) { return IntToInt<uint8_t, uint16_t>(i); }
CS DC::UInt8ToInt32(TConvertInfo& i) { return IntToInt<uint8_t, int32_t>(i); }
CS DC::UInt8ToUInt32(TConvertInfo& i) { return IntToInt<uint8_t, uint32_t>(i); }
CS DC::UInt8ToInt64(TConvertInfo& i) { return IntToInt<uint8_t, int64_t>(i); }
CS DC::UInt8ToUInt64(TConvertInfo& i) { return IntToInt<uint8_t, uint64_t>(i); }
CS DC::UInt8ToSingle(TConvertInfo& i) { return IntToSingle<uint8_t>(i); }
CS DC::UInt8ToFloat(TConvertInfo& i) { return IntToFloat<uint8_t>(i); }
CS DC::UInt8ToExtended(TConvertInfo& i) { return IntToExtended<uint8_t>(i); }
CS DC::UInt8ToBCD(TConvertInfo& i) { return IntToBCD<uint8_t>(i); }
CS DC::UInt8ToFmtBCD(TConvertInfo& i) { return IntToFmtBCD<uint8_t>(i); }
CS DC::UInt8ToBool(TConvertInfo& i) { return IntToBool<uint8_t>(i); }
// Both sides can be exceeded: 300 gives 127 and -300 gives -128 when errors are ignored.
CS DC::Int16ToInt8(TConvertInfo& i) { return IntToInt<int16_t, int8_t>(i); }
CS DC::Int16ToUInt8(TConvertInfo& i) { return IntToInt<int16_t, uint8_t>(i); }
CS DC::Int16ToUInt16(TConvertInfo& i) { return IntToInt<int16_t, uint16_t>(i); }
CS DC::Int16ToInt32(TConvertInfo& i) { return IntToInt<int16_t, int32_t>(i); }
CS DC::Int16ToUInt32(TConvertInfo& i) { return IntToInt<int16_t, uint32_t>(i); }
CS DC::Int16ToInt64(TConvertInfo& i) { return IntToInt<int16_t, int64_t>(i); }
CS DC::Int16ToUInt64(TConvertInfo& i) { return IntToInt<int16_t, uint64_t>(i); }
CS DC::Int16ToSingle(TConvertInfo& i) { return IntToSingle<int16_t>(i); }
CS DC::Int16ToFloat(TConvertInfo& i) { return IntToFloat<int16_t>(i); }
CS DC::Int16ToExtended(TConvertInfo& i) { return IntToExtended<int16_t>(i); }
CS DC::Int16ToBCD(TConvertInfo& i) { return IntToBCD<int16_t>(i); }
CS DC::Int16ToFmtBCD(TConvertInfo& i) { return IntToFmtBCD<int16_t>(i); }
CS DC::Int16ToBool(TConvertInfo& i) { return IntToBool<int16_t>(i); }
// An unsigned source can only exceed the upper bound, so the stored bound is the maximum and never
// the minimum.
CS DC::UInt16ToInt8(TConvertInfo& i) { return IntToInt<uint16_t, int8_t>(i); }
CS DC::UInt16ToUInt8(TConvertInfo& i) { return IntToInt<uint16_t, uint8_t>(i); }
CS DC::UInt16ToInt16(TConvertInfo& i) { return IntToInt<uint16_t, int16_t>(i); }
CS DC::UInt16ToInt32(TConvertInfo& i) { return IntToInt<uint16_t, int32_t>(i); }
CS DC::UInt16ToUInt32(TConvertInfo& i) { return IntToInt<uint16_t, uint32_t>(i); }
CS DC::UInt16ToInt64(TConvertInfo& i) { return IntToInt<uint16_t, int64_t>(i); }
CS DC::UInt16ToUInt64(TConvertInfo& i) { return IntToInt<uint16_t, uint64_t>(i); }
CS DC::UInt16ToSingle(TConvertInfo& i) { return IntToSingle<uint16_t>(i); }
CS DC::UInt16ToFloat(TConvertInfo& i) { return IntToFloat<uint16_t>(i); }
CS DC::UInt16ToExtended(TConvertInfo& i) { return IntToExtended<uint16_t>(i); }
CS DC::UInt16ToBCD(TConvertInfo& i) { return IntToBCD<uint16_t>(i); }
CS DC::UInt16ToFmtBCD(TConvertInfo& i) { return IntToFmtBCD<uint16_t>(i); }
CS DC::UInt16ToBool(TConvertInfo& i) { return IntToBool<uint16_t>(i); }
CS DC::Int32ToInt8(TConvertInfo& i) { return IntToInt<int32_t, int8_t>(i); }
CS DC::Int32ToUInt8(TConvertInfo& i) { return IntToInt<int32_t, uint8_t>(i); }
CS DC::Int32ToInt16(TConvertInfo& i) { return IntToInt<int32_t, int16_t>(i); }
CS DC::Int32ToUInt16(TConvertInfo& i) { return IntToInt<int32_t, uint16_t>(i); }
// Equal width with a change of sign: -1 is out of range and does not become 4294967295.
CS DC::Int32ToUInt32(TConvertInfo& i) { return IntToInt<int32_t, uint32_t>(i); }
CS DC::Int32ToInt64(TConvertInfo& i) { return IntToInt<int32_t, int64_t>(i); }
CS DC::Int32ToUInt64(TConvertInfo& i) { return IntToInt<int32_t, uint64_t>(i); }
// From 32 bits upwards a float no longer holds each integer; values beyond 2^24 may be rounded,
// and csSuccess is still returned.
CS DC::Int32ToSingle(TConvertInfo& i) { return IntToSingle<int32_t>(i); }
CS DC::Int32ToFloat(TConvertInfo& i) { return IntToFloat<int32_t>(i); }
CS DC::Int32ToExtended(TConvertInfo& i) { return IntToExtended<int32_t>(i); }
CS DC::Int32ToBCD(TConvertInfo& i) { return IntToBCD<int32_t>(i); }
CS DC::Int32ToFmtBCD(TConvertInfo& i) { return IntToFmtBCD<int32_t>(i); }
CS DC::Int32ToBool(TConvertInfo& i) { return IntToBool<int32_t>(i); }
CS DC::UInt32ToInt8(TConvertInfo& i) { return IntToInt<uint32_t, int8_t>(i); }
CS DC::UInt32ToUInt8(TConvertInfo& i) { return IntToInt<uint32_t, uint8_t>(i); }
CS DC::UInt32ToInt16(TConvertInfo& i) { return IntToInt<uint32_t, int16_t>(i); }
CS DC::UInt32ToUInt16(TConvertInfo& i) { return IntToInt<uint32_t, uint16_t>(i); }
// Values above 2147483647 are refused or limited: 3000000000 becomes 2147483647 when errors are
// ignored.
CS DC::UInt32ToInt32(TConvertInfo& i) { return IntToInt<uint32_t, int32_t>(i); }
CS DC::UInt32ToInt64(TConvertInfo& i) { return IntToInt<uint32_t, int64_t>(i); }
CS DC::UInt32ToUInt64(TConvertInfo& i) { return IntToInt<uint32_t, uint64_t>(i); }
CS DC::UInt32ToSingle(TConvertInfo& i) { return IntToSingle<uint32_t>(i); }
CS DC::UInt32ToFloat(TConvertInfo& i) { return IntToFloat<uint32_t>(i); }
CS DC::UInt32ToExtended(TConvertInfo& i) { return IntToExtended<uint32_t>(i); }
CS DC::UInt32ToBCD(TConvertInfo& i) { return IntToBCD<uint32_t>(i); }
CS DC::UInt32ToFmtBCD(TConvertInfo& i) { return IntToFmtBCD<uint32_t>(i); }
CS DC::UInt32ToBool(TConvertInfo& i) { return IntToBool<uint32_t>(i); }
CS DC::Int64ToInt8(TConvertInfo& i) { return IntToInt<int64_t, int8_t>(i); }
CS DC::Int64ToUInt8(TConvertInfo& i) { return IntToInt<int64_t, uint8_t>(i); }
CS DC::Int64ToInt16(TConvertInfo& i) { return IntToInt<int64_t, int16_t>(i); }
CS DC::Int64ToUInt16(TConvertInfo& i) { return IntToInt<int64_t, uint16_t>(i); }
CS DC::Int64ToInt32(TConvertInfo& i) { return IntToInt<int64_t, int32_t>(i); }
CS DC::Int64ToUInt32(TConvertInfo& i) { return IntToInt<int64_t, uint32_t>(i); }
// Only negative values can fail here, and the bound stored for them is 0.
CS DC::Int64ToUInt64(TConvertInfo& i) { return IntToInt<int64_t, uint64_t>(i); }
CS DC::Int64ToSingle(TConvertInfo& i) { return IntToSingle<int64_t>(i); }
CS DC::Int64ToFloat(TConvertInfo& i) { return IntToFloat<int64_t>(i); }
CS DC::Int64ToExtended(TConvertInfo& i) { return IntToExtended<int64_t>(i); }
// One of the two sources for which the scaling itself can fail. 922337203685477 is the last whole
// number accepted; 922337203685478 is out of range whatever the destination's length.
CS DC::Int64ToBCD(TConvertInfo& i) { return IntToBCD<int64_t>(i); }
CS DC::Int64ToFmtBCD(TConvertInfo& i) { return IntToFmtBCD<int64_t>(i); }
CS DC::Int64ToBool(TConvertInfo& i) { return IntToBool<int64_t>(i); }
CS DC::UInt64ToInt8(TConvertInfo& i) { return IntToInt<uint64_t, int8_t>(i); }
CS DC::UInt64ToUInt8(TConvertInfo& i) { return IntToInt<uint64_t, uint8_t>(i); }
CS DC::UInt64ToInt16(TConvertInfo& i) { return IntToInt<uint64_t, int16_t>(i); }
CS DC::UInt64ToUInt16(TConvertInfo& i) { return IntToInt<uint64_t, uint16_t>(i); }
CS DC::UInt64ToInt32(TConvertInfo& i) { return IntToInt<uint64_t, int32_t>(i); }
CS DC::UInt64ToUInt32(TConvertInfo& i) { return IntToInt<uint64_t, uint32_t>(i); }
// Values from 9223372036854775808 upwards do not fit and are limited to 9223372036854775807.
CS DC::UInt64ToInt64(TConvertInfo& i) { return IntToInt<uint64_t, int64_t>(i); }
CS DC::UInt64ToSingle(TConvertInfo& i) { return IntToSingle<uint64_t>(i); }
CS DC::UInt64ToFloat(TConvertInfo& i) { return IntToFloat<uint64_t>(i); }
CS DC::UInt64ToExtended(TConvertInfo& i) { return IntToExtended<uint64_t>(i); }
// The upper limit is the same as for the signed source, since the result has to remain an int64_t
// count: 922337203685478 is refused although its product would still fit uint64_t.
CS DC::UInt64ToBCD(TConvertInfo& i) { return IntToBCD<uint64_t>(i); }
CS DC::UInt64ToFmtBCD(TConvertInfo& i) { return IntToFmtBCD<uint64_t>(i); }
CS DC::UInt64ToBool(TConvertInfo& i) { return IntToBool<uint64_t>(i); }
CS DC::BoolToInt8(TConvertInfo& i) { return BoolToInt<int8_t>(i); }
CS DC::BoolToUInt8(TConvertInfo& i) { return BoolToInt<uint8_t>(i); }
CS DC::BoolToInt16(TConvertInfo& i) { return BoolToInt<int16_t>(i); }
CS DC::BoolToUInt16(TConvertInfo& i) { return BoolToInt<uint16_t>(i); }
CS DC::BoolToInt32(TConvertInfo& i) { return BoolToInt<int32_t>(i); }
CS DC::BoolToUInt32(TConvertInfo& i) { return BoolToInt<uint32_t>(i); }
CS DC::BoolToInt64(TConvertInfo& i) { return BoolToInt<int64_t>(i); }
CS DC::BoolToUInt64(TConvertInfo& i) { return BoolToInt<uint64_t>(i); }
CS DC::BoolToSingle(TConvertInfo& i) { return BoolToFloatKind<float>(i); }
CS DC::BoolToFloat(TConvertInfo& i) { return BoolToFloatKind<double>(i); }
CS DC::BoolToExtended(TConvertInfo& i) { return BoolToFloatKind<Extended>(i); }
CS DC::BoolToBCD(TConvertInfo& i) { return BoolToBCDValue(i); }
CS DC::BoolToFmtBCD(TConvertInfo& i) { return BoolToFmtBCDValue(i); }
// From here on the Boolean conversions share BoolToDest, which uses the characters 1 and 0 for the
// text and memo forms.
CS DC::BoolToAStr(TConvertInfo& i) { return BoolToDest(i, TDest::dAStr); }
CS DC::BoolToWStr(TConvertInfo& i) { return BoolToDest(i, TDest::dWStr); }
CS DC::BoolToExtAStr(TConvertInfo& i) { return BoolToDest(i, TDest::dExtAStr); }
CS DC::BoolToExtWStr(TConvertInfo& i) { return BoolToDest(i, TDest::dExtWStr); }
CS DC::BoolToMemo(TConvertInfo& i) { return BoolToDest(i, TDest::dMemo); }
CS DC::BoolToWideMemo(TConvertInfo& i) { return BoolToDest(i, TDest::dWideMemo); }
// The byte forms always deliver two bytes, the size of a Boolean slot, with the first one being 1
// or 0.
CS DC::BoolToBytes(TConvertInfo& i) { return BoolToDest(i, TDest::dBytes); }
CS DC::BoolToVarBytes(TConvertInfo& i) { return BoolToDest(i, TDest::dVarBytes); }
CS DC::BoolToExtBytes(TConvertInfo& i) { return BoolToDest(i, TDest::dExtBytes); }
CS DC::BoolToExtVarBytes(TConvertInfo& i) { return BoolToDest(i, TDest::dExtVarBytes); }
CS DC::BoolToBlob(TConvertInfo& i) { return BoolToDest(i, TDest::dBlob); }
// In the families from here on, the text is built before ToDest runs, and the raw source pointer
// goes along with it. Text and memo destinations use the first, bytes and blobs the second. The
// width must be that of the source type, as it decides how many bytes are copied.
CS DC::Int8ToAStr(TConvertInfo& i) { return ToDest(i, TDest::dAStr, IntText<int8_t>(i.Source), i.Source, sizeof(int8_t), TTextRule::trInteger); }
CS DC::Int8ToWStr(TConvertInfo& i) { return ToDest(i, TDest::dWStr, IntText<int8_t>(i.Source), i.Source, sizeof(int8_t), TTextRule::trInteger); }
CS DC::Int8ToExtAStr(TConvertInfo& i) { return ToDest(i, TDest::dExtAStr, IntText<int8_t>(i.Source), i.Source, sizeof(int8_t), TTextRule::trInteger); }
CS DC::Int8ToExtWStr(TConvertInfo& i) { return ToDest(i, TDest::dExtWStr, IntText<int8_t>(i.Source), i.Source, sizeof(int8_t), TTextRule::trInteger); }
CS DC::Int8ToMemo(TConvertInfo& i) { return ToDest(i, TDest::dMemo, IntText<int8_t>(i.Source), i.Source, sizeof(int8_t), TTextRule::trInteger); }
CS DC::Int8ToWideMemo(TConvertInfo& i) { return ToDest(i, TDest::dWideMemo, IntText<int8_t>(i.Source), i.Source, sizeof(int8_t), TTextRule::trInteger); }
// The single source byte is copied as it stands; the text argument has no effect on byte
// destinations.
CS DC::Int8ToBytes(TConvertInfo& i) { return ToDest(i, TDest::dBytes, IntText<int8_t>(i.Source), i.Source, sizeof(int8_t), TTextRule::trInteger); }
CS DC::Int8ToVarBytes(TConvertInfo& i) { return ToDest(i, TDest::dVarBytes, IntText<int8_t>(i.Source), i.Source, sizeof(int8_t), TTextRule::trInteger); }
CS DC::Int8ToExtBytes(TConvertInfo& i) { return ToDest(i, TDest::dExtBytes, IntText<int8_t>(i.Source), i.Source, sizeof(int8_t), TTextRule::trInteger); }
CS DC::Int8ToExtVarBytes(TConvertInfo& i) { return ToDest(i, TDest::dExtVarBytes, IntText<int8_t>(i.Source), i.Source, sizeof(int8_t), TTextRule::trInteger); }
CS DC::Int8ToBlob(TConvertInfo& i) { return ToDest(i, TDest::dBlob, IntText<int8_t>(i.Source), i.Source, sizeof(int8_t), TTextRule::trInteger); }
CS DC::UInt8ToAStr(TConvertInfo& i) { return ToDest(i, TDest::dAStr, IntText<uint8_t>(i.Source), i.Source, sizeof(uint8_t), TTextRule::trInteger); }
CS DC::UInt8ToWStr(TConvertInfo& i) { return ToDest(i, TDest::dWStr, IntText<uint8_t>(i.Source), i.Source, sizeof(uint8_t), TTextRule::trInteger); }
CS DC::UInt8ToExtAStr(TConvertInfo& i) { return ToDest(i, TDest::dExtAStr, IntText<uint8_t>(i.Source), i.Source, sizeof(uint8_t), TTextRule::trInteger); }
CS DC::UInt8ToExtWStr(TConvertInfo& i) { return ToDest(i, TDest::dExtWStr, IntText<uint8_t>(i.Source), i.Source, sizeof(uint8_t), TTextRule::trInteger); }
CS DC::UInt8ToMemo(TConvertInfo& i) { return ToDest(i, TDest::dMemo, IntText<uint8_t>(i.Source), i.Source, sizeof(uint8_t), TTextRule::trInteger); }
CS DC::UInt8ToWideMemo(TConvertInfo& i) { return ToDest(i, TDest::dWideMemo, IntText<uint8_t>(i.Source), i.Source, sizeof(uint8_t), TTextRule::trInteger); }
CS DC::UInt8ToBytes(TConvertInfo& i) { return ToDest(i, TDest::dBytes, IntText<uint8_t>(i.Source), i.Source, sizeof(uint8_t), TTextRule::trInteger); }
CS DC::UInt8ToVarBytes(TConvertInfo& i) { return ToDest(i, TDest::dVarBytes, IntText<uint8_t>(i.Source), i.Source, sizeof(uint8_t), TTextRule::trInteger); }
CS DC::UInt8ToExtBytes(TConvertInfo& i) { return ToDest(i, TDest::dExtBytes, IntText<uint8_t>(i.Source), i.Source, sizeof(uint8_t), TTextRule::trInteger); }
CS DC::UInt8ToExtVarBytes(TConvertInfo& i) { return ToDest(i, TDest::dExtVarBytes, IntText<uint8_t>(i.Source), i.Source, sizeof(uint8_t), TTextRule::trInteger); }
CS DC::UInt8ToBlob(TConvertInfo& i) { return ToDest(i, TDest::dBlob, IntText<uint8_t>(i.Source), i.Source, sizeof(uint8_t), TTextRule::trInteger); }
CS DC::Int16ToAStr(TConvertInfo& i) { return ToDest(i, TDest::dAStr, IntText<int16_t>(i.Source), i.Source, sizeof(int16_t), TTextRule::trInteger); }
CS DC::Int16ToWStr(TConvertInfo& i) { return ToDest(i, TDest::dWStr, IntText<int16_t>(i.Source), i.Source, sizeof(int16_t), TTextRule::trInteger); }
CS DC::Int16ToExtAStr(TConvertInfo& i) { return ToDest(i, TDest::dExtAStr, IntText<int16_t>(i.Source), i.Source, sizeof(int16_t), TTextRule::trInteger); }
CS DC::Int16ToExtWStr(TConvertInfo& i) { return ToDest(i, TDest::dExtWStr, IntText<int16_t>(i.Source), i.Source, sizeof(int16_t), TTextRule::trInteger); }
CS DC::Int16ToMemo(TConvertInfo& i) { return ToDest(i, TDest::dMemo, IntText<int16_t>(i.Source), i.Source, sizeof(int16_t), TTextRule::trInteger); }
CS DC::Int16ToWideMemo(TConvertInfo& i) { return ToDest(i, TDest::dWideMemo, IntText<int16_t>(i.Source), i.Source, sizeof(int16_t), TTextRule::trInteger); }
// The bytes keep the order they have in the source slot; no swapping takes place on the way.
CS DC::Int16ToBytes(TConvertInfo& i) { return ToDest(i, TDest::dBytes, IntText<int16_t>(i.Source), i.Source, sizeof(int16_t), TTextRule::trInteger); }
CS DC::Int16ToVarBytes(TConvertInfo& i) { return ToDest(i, TDest::dVarBytes, IntText<int16_t>(i.Source), i.Source, sizeof(int16_t), TTextRule::trInteger); }
CS DC::Int16ToExtBytes(TConvertInfo& i) { return ToDest(i, TDest::dExtBytes, IntText<int16_t>(i.Source), i.Source, sizeof(int16_t), TTextRule::trInteger); }
CS DC::Int16ToExtVarBytes(TConvertInfo& i) { return ToDest(i, TDest::dExtVarBytes, IntText<int16_t>(i.Source), i.Source, sizeof(int16_t), TTextRule::trInteger); }
CS DC::Int16ToBlob(TConvertInfo& i) { return ToDest(i, TDest::dBlob, IntText<int16_t>(i.Source), i.Source, sizeof(int16_t), TTextRule::trInteger); }
CS DC::UInt16ToAStr(TConvertInfo& i) { return ToDest(i, TDest::dAStr, IntText<uint16_t>(i.Source), i.Source, sizeof(uint16_t), TTextRule::trInteger); }
CS DC::UInt16ToWStr(TConvertInfo& i) { return ToDest(i, TDest::dWStr, IntText<uint16_t>(i.Source), i.Source, sizeof(uint16_t), TTextRule::trInteger); }
CS DC::UInt16ToExtAStr(TConvertInfo& i) { return ToDest(i, TDest::dExtAStr, IntText<uint16_t>(i.Source), i.Source, sizeof(uint16_t), TTextRule::trInteger); }
CS DC::UInt16ToExtWStr(TConvertInfo& i) { return ToDest(i, TDest::dExtWStr, IntText<uint16_t>(i.Source), i.Source, sizeof(uint16_t), TTextRule::trInteger); }
CS DC::UInt16ToMemo(TConvertInfo& i) { return ToDest(i, TDest::dMemo, IntText<uint16_t>(i.Source), i.Source, sizeof(uint16_t), TTextRule::trInteger); }
CS DC::UInt16ToWideMemo(TConvertInfo& i) { return ToDest(i, TDest::dWideMemo, IntText<uint16_t>(i.Source), i.Source, sizeof(uint16_t), TTextRule::trInteger); }
CS DC::UInt16ToBytes(TConvertInfo& i) { return ToDest(i, TDest::dBytes, IntText<uint16_t>(i.Source), i.Source, sizeof(uint16_t), TTextRule::trInteger); }
CS DC::UInt16ToVarBytes(TConvertInfo& i) { return ToDest(i, TDest::dVarBytes, IntText<uint16_t>(i.Source), i.Source, sizeof(uint16_t), TTextRule::trInteger); }
CS DC::UInt16ToExtBytes(TConvertInfo& i) { return ToDest(i, TDest::dExtBytes, IntText<uint16_t>(i.Source), i.Source, sizeof(uint16_t), TTextRule::trInteger); }
CS DC::UInt16ToExtVarBytes(TConvertInfo& i) { return ToDest(i, TDest::dExtVarBytes, IntText<uint16_t>(i.Source), i.Source, sizeof(uint16_t), TTextRule::trInteger); }
CS DC::UInt16ToBlob(TConvertInfo& i) { return ToDest(i, TDest::dBlob, IntText<uint16_t>(i.Source), i.Source, sizeof(uint16_t), TTextRule::trInteger); }
// The longest text is -2147483648 with 11 characters. A destination with less room for the actual
// digits reports an overflow and not a truncated string.
CS DC::Int32ToAStr(TConvertInfo& i) { return ToDest(i, TDest::dAStr, IntText<int32_t>(i.Source), i.Source, sizeof(int32_t), TTextRule::trInteger); }
CS DC::Int32ToWStr(TConvertInfo& i) { return ToDest(i, TDest::dWStr, IntText<int32_t>(i.Source), i.Source, sizeof(int32_t), TTextRule::trInteger); }
CS DC::Int32ToExtAStr(TConvertInfo& i) { return ToDest(i, TDest::dExtAStr, IntText<int32_t>(i.Source), i.Source, sizeof(int32_t), TTextRule::trInteger); }
CS DC::Int32ToExtWStr(TConvertInfo& i) { return ToDest(i, TDest::dExtWStr, IntText<int32_t>(i.Source), i.Source, sizeof(int32_t), TTextRule::trInteger); }
CS DC::Int32ToMemo(TConvertInfo& i) { return ToDest(i, TDest::dMemo, IntText<int32_t>(i.Source), i.Source, sizeof(int32_t), TTextRule::trInteger); }
CS DC::Int32ToWideMemo(TConvertInfo& i) { return ToDest(i, TDest::dWideMemo, IntText<int32_t>(i.Source), i.Source, sizeof(int32_t), TTextRule::trInteger); }
CS DC::Int32ToBytes(TConvertInfo& i) { return ToDest(i, TDest::dBytes, IntText<int32_t>(i.Source), i.Source, sizeof(int32_t), TTextRule::trInteger); }
CS DC::Int32ToVarBytes(TConvertInfo& i) { return ToDest(i, TDest::dVarBytes, IntText<int32_t>(i.Source), i.Source, sizeof(int32_t), TTextRule::trInteger); }
CS DC::Int32ToExtBytes(TConvertInfo& i) { return ToDest(i, TDest::dExtBytes, IntText<int32_t>(i.Source), i.Source, sizeof(int32_t), TTextRule::trInteger); }
CS DC::Int32ToExtVarBytes(TConvertInfo& i) { return ToDest(i, TDest::dExtVarBytes, IntText<int32_t>(i.Source), i.Source, sizeof(int32_t), TTextRule::trInteger); }
CS DC::Int32ToBlob(TConvertInfo& i) { return ToDest(i, TDest::dBlob, IntText<int32_t>(i.Source), i.Source, sizeof(int32_t), TTextRule::trInteger); }
CS DC::UInt32ToAStr(TConvertInfo& i) { return ToDest(i, TDest::dAStr, IntText<uint32_t>(i.Source), i.Source, sizeof(uint32_t), TTextRule::trInteger); }
CS DC::UInt32ToWStr(TConvertInfo& i) { return ToDest(i, TDest::dWStr, IntText<uint32_t>(i.Source), i.Source, sizeof(uint32_t), TTextRule::trInteger); }
CS DC::UInt32ToExtAStr(TConvertInfo& i) { return ToDest(i, TDest::dExtAStr, IntText<uint32_t>(i.Source), i.Source, sizeof(uint32_t), TTextRule::trInteger); }
CS DC::UInt32ToExtWStr(TConvertInfo& i) { return ToDest(i, TDest::dExtWStr, IntText<uint32_t>(i.Source), i.Source, sizeof(uint32_t), TTextRule::trInteger); }
CS DC::UInt32ToMemo(TConvertInfo& i) { return ToDest(i, TDest::dMemo, IntText<uint32_t>(i.Source), i.Source, sizeof(uint32_t), TTextRule::trInteger); }
CS DC::UInt32ToWideMemo(TConvertInfo& i) { return ToDest(i, TDest::dWideMemo, IntText<uint32_t>(i.Source), i.Source, sizeof(uint32_t), TTextRule::trInteger); }
CS DC::UInt32ToBytes(TConvertInfo& i) { return ToDest(i, TDest::dBytes, IntText<uint32_t>(i.Source), i.Source, sizeof(uint32_t), TTextRule::trInteger); }
CS DC::UInt32ToVarBytes(TConvertInfo& i) { return ToDest(i, TDest::dVarBytes, IntText<uint32_t>(i.Source), i.Source, sizeof(uint32_t), TTextRule::trInteger); }
CS DC::UInt32ToExtBytes(TConvertInfo& i) { return ToDest(i, TDest::dExtBytes, IntText<uint32_t>(i.Source), i.Source, sizeof(uint32_t), TTextRule::trInteger); }
CS DC::UInt32ToExtVarBytes(TConvertInfo& i) { return ToDest(i, TDest::dExtVarBytes, IntText<uint32_t>(i.Source), i.Source, sizeof(uint32_t), TTextRule::trInteger); }
CS DC::UInt32ToBlob(TConvertInfo& i) { return ToDest(i, TDest::dBlob, IntText<uint32_t>(i.Source), i.Source, sizeof(uint32_t), TTextRule::trInteger); }
// The longest text is -9223372036854775808, which takes 20 characters.
CS DC::Int64ToAStr(TConvertInfo& i) { return ToDest(i, TDest::dAStr, IntText<int64_t>(i.Source), i.Source, sizeof(int64_t), TTextRule::trInteger); }
CS DC::Int64ToWStr(TConvertInfo& i) { return ToDest(i, TDest::dWStr, IntText<int64_t>(i.Source), i.Source, sizeof(int64_t), TTextRule::trInteger); }
CS DC::Int64ToExtAStr(TConvertInfo& i) { return ToDest(i, TDest::dExtAStr, IntText<int64_t>(i.Source), i.Source, sizeof(int64_t), TTextRule::trInteger); }
CS DC::Int64ToExtWStr(TConvertInfo& i) { return ToDest(i, TDest::dExtWStr, IntText<int64_t>(i.Source), i.Source, sizeof(int64_t), TTextRule::trInteger); }
CS DC::Int64ToMemo(TConvertInfo& i) { return ToDest(i, TDest::dMemo, IntText<int64_t>(i.Source), i.Source, sizeof(int64_t), TTextRule::trInteger); }
CS DC::Int64ToWideMemo(TConvertInfo& i) { return ToDest(i, TDest::dWideMemo, IntText<int64_t>(i.Source), i.Source, sizeof(int64_t), TTextRule::trInteger); }
CS DC::Int64ToBytes(TConvertInfo& i) { return ToDest(i, TDest::dBytes, IntText<int64_t>(i.Source), i.Source, sizeof(int64_t), TTextRule::trInteger); }
CS DC::Int64ToVarBytes(TConvertInfo& i) { return ToDest(i, TDest::dVarBytes, IntText<int64_t>(i.Source), i.Source, sizeof(int64_t), TTextRule::trInteger); }
CS DC::Int64ToExtBytes(TConvertInfo& i) { return ToDest(i, TDest::dExtBytes, IntText<int64_t>(i.Source), i.Source, sizeof(int64_t), TTextRule::trInteger); }
CS DC::Int64ToExtVarBytes(TConvertInfo& i) { return ToDest(i, TDest::dExtVarBytes, IntText<int64_t>(i.Source), i.Source, sizeof(int64_t), TTextRule::trInteger); }
CS DC::Int64ToBlob(TConvertInfo& i) { return ToDest(i, TDest::dBlob, IntText<int64_t>(i.Source), i.Source, sizeof(int64_t), TTextRule::trInteger); }
// IntText takes its unsigned branch, so the largest value appears as 18446744073709551615, also 20
// characters.
CS DC::UInt64ToAStr(TConvertInfo& i) { return ToDest(i, TDest::dAStr, IntText<uint64_t>(i.Source), i.Source, sizeof(uint64_t), TTextRule::trInteger); }
CS DC::UInt64ToWStr(TConvertInfo& i) { return ToDest(i, TDest::dWStr, IntText<uint64_t>(i.Source), i.Source, sizeof(uint64_t), TTextRule::trInteger); }
CS DC::UInt64ToExtAStr(TConvertInfo& i) { return ToDest(i, TDest::dExtAStr, IntText<uint64_t>(i.Source), i.Source, sizeof(uint64_t), TTextRule::trInteger); }
CS DC::UInt64ToExtWStr(TConvertInfo& i) { return ToDest(i, TDest::dExtWStr, IntText<uint64_t>(i.Source), i.Source, sizeof(uint64_t), TTextRule::trInteger); }
CS DC::UInt64ToMemo(TConvertInfo& i) { return ToDest(i, TDest::dMemo, IntText<uint64_t>(i.Source), i.Source, sizeof(uint64_t), TTextRule::trInteger); }
CS DC::UInt64ToWideMemo(TConvertInfo& i) { return ToDest(i, TDest::dWideMemo, IntText<uint64_t>(i.Source), i.Source, sizeof(uint64_t), TTextRule::trInteger); }
// Signedness leaves no trace in the byte forms: the eight bytes are the same as a signed 64-bit
// source with that bit pattern would deliver.
CS DC::UInt64ToBytes(TConvertInfo& i) { return ToDest(i, TDest::dBytes, IntText<uint64_t>(i.Source), i.Source, sizeof(uint64_t), TTextRule::trInteger); }
CS DC::UInt64ToVarBytes(TConvertInfo& i) { return ToDest(i, TDest::dVarBytes, IntText<uint64_t>(i.Source), i.Source, sizeof(uint64_t), TTextRule::trInteger); }
CS DC::UInt64ToExtBytes(TConvertInfo& i) { return ToDest(i, TDest::dExtBytes, IntText<uint64_t>(i.Source), i.Source, sizeof(uint64_t), TTextRule::trInteger); }
CS DC::UInt64ToExtVarBytes(TConvertInfo& i) { return ToDest(i, TDest::dExtVarBytes, IntText<uint64_t>(i.Source), i.Source, sizeof(uint64_t), TTextRule::trInteger); }
CS DC::UInt64ToBlob(TConvertInfo& i) { return ToDest(i, TDest::dBlob, IntText<uint64_t>(i.Source), i.Source, sizeof(uint64_t), TTextRule::trInteger); }
// For the 8-, 16- and 32-bit destinations a float passes through int64_t first, so a cut fraction
// and an exceeded range can be told apart.
CS DC::SingleToInt8(TConvertInfo& i) { return FloatToInt<float, int8_t>(i); }
CS DC::SingleToUInt8(TConvertInfo& i) { return FloatToInt<float, uint8_t>(i); }
CS DC::SingleToInt16(TConvertInfo& i) { return FloatToInt<float, int16_t>(i); }
CS DC::SingleToUInt16(TConvertInfo& i) { return FloatToInt<float, uint16_t>(i); }
CS DC::SingleToInt32(TConvertInfo& i) { return FloatToInt<float, int32_t>(i); }
CS DC::SingleToUInt32(TConvertInfo& i) { return FloatToInt<float, uint32_t>(i); }
CS DC::SingleToInt64(TConvertInfo& i) { return FloatToInt<float, int64_t>(i); }
// Uses the unsigned 64-bit step directly, so values between 2^63 and 2^64 are not lost on the way
// through int64_t.
CS DC::SingleToUInt64(TConvertInfo& i) { return FloatToInt<float, uint64_t>(i); }
CS DC::SingleToFloat(TConvertInfo& i) { return FloatToFloat<float, double>(i); }
CS DC::SingleToExtended(TConvertInfo& i) { return FloatToFloat<float, Extended>(i); }
CS DC::SingleToBCD(TConvertInfo& i) { return FloatToBCDValue<float>(i, false); }
CS DC::SingleToFmtBCD(TConvertInfo& i) { return FloatToFmtBCDValue<float>(i); }
CS DC::SingleToBool(TConvertInfo& i) { return FloatToBoolT<float>(i); }
CS DC::FloatToInt8(TConvertInfo& i) { return FloatToInt<double, int8_t>(i); }
CS DC::FloatToUInt8(TConvertInfo& i) { return FloatToInt<double, uint8_t>(i); }
CS DC::FloatToInt16(TConvertInfo& i) { return FloatToInt<double, int16_t>(i); }
CS DC::FloatToUInt16(TConvertInfo& i) { return FloatToInt<double, uint16_t>(i); }
CS DC::FloatToInt32(TConvertInfo& i) { return FloatToInt<double, int32_t>(i); }
CS DC::FloatToUInt32(TConvertInfo& i) { return FloatToInt<double, uint32_t>(i); }
CS DC::FloatToInt64(TConvertInfo& i) { return FloatToInt<double, int64_t>(i); }
CS DC::FloatToUInt64(TConvertInfo& i) { return FloatToInt<double, uint64_t>(i); }
// Along with ExtendedToSingle, the only pair here with a range check, as both squeeze a wider
// exponent range into a float.
CS DC::FloatToSingle(TConvertInfo& i) { return FloatToFloat<double, float>(i); }
CS DC::FloatToExtended(TConvertInfo& i) { return FloatToFloat<double, Extended>(i); }
CS DC::FloatToBCD(TConvertInfo& i) { return FloatToBCDValue<double>(i, false); }
CS DC::FloatToFmtBCD(TConvertInfo& i) { return FloatToFmtBCDValue<double>(i); }
CS DC::FloatToBool(TConvertInfo& i) { return FloatToBoolT<double>(i); }
CS DC::ExtendedToInt8(TConvertInfo& i) { return FloatToInt<Extended, int8_t>(i); }
CS DC::ExtendedToUInt8(TConvertInfo& i) { return FloatToInt<Extended, uint8_t>(i); }
CS DC::ExtendedToInt16(TConvertInfo& i) { return FloatToInt<Extended, int16_t>(i); }
CS DC::ExtendedToUInt16(TConvertInfo& i) { return FloatToInt<Extended, uint16_t>(i); }
CS DC::ExtendedToInt32(TConvertInfo& i) { return FloatToInt<Extended, int32_t>(i); }
CS DC::ExtendedToUInt32(TConvertInfo& i) { return FloatToInt<Extended, uint32_t>(i); }
CS DC::ExtendedToInt64(TConvertInfo& i) { return FloatToInt<Extended, int64_t>(i); }
CS DC::ExtendedToUInt64(TConvertInfo& i) { return FloatToInt<Extended, uint64_t>(i); }
CS DC::ExtendedToSingle(TConvertInfo& i) { return FloatToFloat<Extended, float>(i); }
CS DC::ExtendedToFloat(TConvertInfo& i) { return FloatToFloat<Extended, double>(i); }
CS DC::ExtendedToBCD(TConvertInfo& i) { return FloatToBCDValue<Extended>(i, false); }
CS DC::ExtendedToFmtBCD(TConvertInfo& i) { return FloatToFmtBCDValue<Extended>(i); }
CS DC::ExtendedToBool(TConvertInfo& i) { return FloatToBoolT<Extended>(i); }
// The source slot is a double, as in FloatToBCD; the true flag is what makes the difference, and
// this is the only caller that sets it.
CS DC::CurrencyToBCD(TConvertInfo& i) { return FloatToBCDValue<double>(i, true); }
// The two decimal sources alternate from here on. BCD reads an int64_t count of ten-thousandths,
// FmtBCD a packed TBcd with its own places, so their helpers are not interchangeable.
CS DC::BCDToInt8(TConvertInfo& i) { return BCDToInt<int8_t>(i); }
CS DC::FmtBCDToInt8(TConvertInfo& i) { return FmtBCDToInt<int8_t>(i); }
CS DC::BCDToUInt8(TConvertInfo& i) { return BCDToInt<uint8_t>(i); }
CS DC::FmtBCDToUInt8(TConvertInfo& i) { return FmtBCDToInt<uint8_t>(i); }
CS DC::BCDToInt16(TConvertInfo& i) { return BCDToInt<int16_t>(i); }
CS DC::FmtBCDToInt16(TConvertInfo& i) { return FmtBCDToInt<int16_t>(i); }
CS DC::BCDToUInt16(TConvertInfo& i) { return BCDToInt<uint16_t>(i); }
CS DC::FmtBCDToUInt16(TConvertInfo& i) { return FmtBCDToInt<uint16_t>(i); }
CS DC::BCDToInt32(TConvertInfo& i) { return BCDToInt<int32_t>(i); }
CS DC::FmtBCDToInt32(TConvertInfo& i) { return FmtBCDToInt<int32_t>(i); }
CS DC::BCDToUInt32(TConvertInfo& i) { return BCDToInt<uint32_t>(i); }
CS DC::FmtBCDToUInt32(TConvertInfo& i) { return FmtBCDToInt<uint32_t>(i); }
CS DC::BCDToInt64(TConvertInfo& i) { return BCDToInt<int64_t>(i); }
CS DC::FmtBCDToInt64(TConvertInfo& i) { return FmtBCDToInt<int64_t>(i); }
// The whole part is at most 922337203685477, so the upper bound cannot be exceeded; only negative
// values fail.
CS DC::BCDToUInt64(TConvertInfo& i) { return BCDToInt<uint64_t>(i); }
CS DC::FmtBCDToUInt64(TConvertInfo& i) { return FmtBCDToInt<uint64_t>(i); }
CS DC::BCDToSingle(TConvertInfo& i) { return BCDToFloatKind<float>(i); }
CS DC::FmtBCDToSingle(TConvertInfo& i) { return FmtBCDToFloatKind<float>(i); }
CS DC::BCDToFloat(TConvertInfo& i) { return BCDToFloatKind<double>(i); }
CS DC::FmtBCDToFloat(TConvertInfo& i) { return FmtBCDToFloatKind<double>(i); }
CS DC::BCDToExtended(TConvertInfo& i) { return BCDToFloatKind<Extended>(i); }
CS DC::FmtBCDToExtended(TConvertInfo& i) { return FmtBCDToFloatKind<Extended>(i); }
// The source is already a count of ten-thousandths, so it must not be multiplied by 10000 again.
// The call is still more than a copy, since the writer applies the destination's length and scale.
CS DC::BCDToBCD(TConvertInfo& i) { return DC::WriteInt64AsBCD(Get<int64_t>(i.Source), i.Dest, i.DestLen, i.DestScale, i.IgnoreConvertErrors); }
// ScaledToBcd first gives the value exactly four places, so 12.5 arrives as 12.5000, and only then
// is the destination's scale applied.
CS DC::BCDToFmtBCD(TConvertInfo& i) { return DC::InternalBCDToFmtBCD(ScaledToBcd(Get<int64_t>(i.Source)), i.Dest, i.DestLen, i.DestScale, i.IgnoreConvertErrors); }
CS DC::BCDToBool(TConvertInfo& i) { return BCDToBoolValue(i); }
CS DC::FmtBCDToBCD(TConvertInfo& i) { return DC::InternalFmtBCDToBCDAsInt64(Get<TBcd>(i.Source), i.Dest, i.DestLen, i.DestScale, i.IgnoreConvertErrors); }
// Source and destination share the format but may differ in length and scale, so the value is
// fitted again and can report a loss.
CS DC::FmtBCDToFmtBCD(TConvertInfo& i) { return DC::InternalBCDToFmtBCD(Get<TBcd>(i.Source), i.Dest, i.DestLen, i.DestScale, i.IgnoreConvertErrors); }
CS DC::FmtBCDToBool(TConvertInfo& i) { return FmtBCDToBoolValue(i); }
// Floats and decimals use the number rule, so a text that does not fit is judged by whether whole
// digits or only the fraction would be lost.
CS DC::SingleToAStr(TConvertInfo& i) { return ToDest(i, TDest::dAStr, FloatText<float>(i), i.Source, sizeof(float), TTextRule::trNumber); }
CS DC::SingleToWStr(TConvertInfo& i) { return ToDest(i, TDest::dWStr, FloatText<float>(i), i.Source, sizeof(float), TTextRule::trNumber); }
CS DC::SingleToExtAStr(TConvertInfo& i) { return ToDest(i, TDest::dExtAStr, FloatText<float>(i), i.Source, sizeof(float), TTextRule::trNumber); }
CS DC::SingleToExtWStr(TConvertInfo& i) { return ToDest(i, TDest::dExtWStr, FloatText<float>(i), i.Source, sizeof(float), TTextRule::trNumber); }
CS DC::SingleToMemo(TConvertInfo& i) { return ToDest(i, TDest::dMemo, FloatText<float>(i), i.Source, sizeof(float), TTextRule::trNumber); }
CS DC::SingleToWideMemo(TConvertInfo& i) { return ToDest(i, TDest::dWideMemo, FloatText<float>(i), i.Source, sizeof(float), TTextRule::trNumber); }
// The four stored bytes of the float are copied, not its decimal text.
CS DC::SingleToBytes(TConvertInfo& i) { return ToDest(i, TDest::dBytes, FloatText<float>(i), i.Source, sizeof(float), TTextRule::trNumber); }
CS DC::SingleToVarBytes(TConvertInfo& i) { return ToDest(i, TDest::dVarBytes, FloatText<float>(i), i.Source, sizeof(float), TTextRule::trNumber); }
CS DC::SingleToExtBytes(TConvertInfo& i) { return ToDest(i, TDest::dExtBytes, FloatText<float>(i), i.Source, sizeof(float), TTextRule::trNumber); }
CS DC::SingleToExtVarBytes(TConvertInfo& i) { return ToDest(i, TDest::dExtVarBytes, FloatText<float>(i), i.Source, sizeof(float), TTextRule::trNumber); }
CS DC::SingleToBlob(TConvertInfo& i) { return ToDest(i, TDest::dBlob, FloatText<float>(i), i.Source, sizeof(float), TTextRule::trNumber); }
CS DC::FloatToAStr(TConvertInfo& i) { return ToDest(i, TDest::dAStr, FloatText<double>(i), i.Source, sizeof(double), TTextRule::trNumber); }
CS DC::FloatToWStr(TConvertInfo& i) { return ToDest(i, TDest::dWStr, FloatText<double>(i), i.Source, sizeof(double), TTextRule::trNumber); }
CS DC::FloatToExtAStr(TConvertInfo& i) { return ToDest(i, TDest::dExtAStr, FloatText<double>(i), i.Source, sizeof(double), TTextRule::trNumber); }
CS DC::FloatToExtWStr(TConvertInfo& i) { return ToDest(i, TDest::dExtWStr, FloatText<double>(i), i.Source, sizeof(double), TTextRule::trNumber); }
CS DC::FloatToMemo(TConvertInfo& i) { return ToDest(i, TDest::dMemo, FloatText<double>(i), i.Source, sizeof(double), TTextRule::trNumber); }
CS DC::FloatToWideMemo(TConvertInfo& i) { return ToDest(i, TDest::dWideMemo, FloatText<double>(i), i.Source, sizeof(double), TTextRule::trNumber); }
CS DC::FloatToBytes(TConvertInfo& i) { return ToDest(i, TDest::dBytes, FloatText<double>(i), i.Source, sizeof(double), TTextRule::trNumber); }
CS DC::FloatToVarBytes(TConvertInfo& i) { return ToDest(i, TDest::dVarBytes, FloatText<double>(i), i.Source, sizeof(double), TTextRule::trNumber); }
CS DC::FloatToExtBytes(TConvertInfo& i) { return ToDest(i, TDest::dExtBytes, FloatText<double>(i), i.Source, sizeof(double), TTextRule::trNumber); }
CS DC::FloatToExtVarBytes(TConvertInfo& i) { return ToDest(i, TDest::dExtVarBytes, FloatText<double>(i), i.Source, sizeof(double), TTextRule::trNumber); }
CS DC::FloatToBlob(TConvertInfo& i) { return ToDest(i, TDest::dBlob, FloatText<double>(i), i.Source, sizeof(double), TTextRule::trNumber); }
// The width is the literal 10, the size of the stored byte form. sizeof(Extended) would give the
// size of the C++ type, which can be larger, and the copy would then run past the slot.
CS DC::ExtendedToAStr(TConvertInfo& i) { return ToDest(i, TDest::dAStr, FloatText<Extended>(i), i.Source, 10, TTextRule::trNumber); }
CS DC::ExtendedToWStr(TConvertInfo& i) { return ToDest(i, TDest::dWStr, FloatText<Extended>(i), i.Source, 10, TTextRule::trNumber); }
CS DC::ExtendedToExtAStr(TConvertInfo& i) { return ToDest(i, TDest::dExtAStr, FloatText<Extended>(i), i.Source, 10, TTextRule::trNumber); }
CS DC::ExtendedToExtWStr(TConvertInfo& i) { return ToDest(i, TDest::dExtWStr, FloatText<Extended>(i), i.Source, 10, TTextRule::trNumber); }
CS DC::ExtendedToMemo(TConvertInfo& i) { return ToDest(i, TDest::dMemo, FloatText<Extended>(i), i.Source, 10, TTextRule::trNumber); }
CS DC::ExtendedToWideMemo(TConvertInfo& i) { return ToDest(i, TDest::dWideMemo, FloatText<Extended>(i), i.Source, 10, TTextRule::trNumber); }
CS DC::ExtendedToBytes(TConvertInfo& i) { return ToDest(i, TDest::dBytes, FloatText<Extended>(i), i.Source, 10, TTextRule::trNumber); }
CS DC::ExtendedToVarBytes(TConvertInfo& i) { return ToDest(i, TDest::dVarBytes, FloatText<Extended>(i), i.Source, 10, TTextRule::trNumber); }
CS DC::ExtendedToExtBytes(TConvertInfo& i) { return ToDest(i, TDest::dExtBytes, FloatText<Extended>(i), i.Source, 10, TTextRule::trNumber); }
CS DC::ExtendedToExtVarBytes(TConvertInfo& i) { return ToDest(i, TDest::dExtVarBytes, FloatText<Extended>(i), i.Source, 10, TTextRule::trNumber); }
CS DC::ExtendedToBlob(TConvertInfo& i) { return ToDest(i, TDest::dBlob, FloatText<Extended>(i), i.Source, 10, TTextRule::trNumber); }
// The width 8 is the size of the int64_t count. The text comes with the padding to SourceScale, so
// a larger source scale needs more room in the destination.
CS DC::BCDToAStr(TConvertInfo& i) { return ToDest(i, TDest::dAStr, BCDTextOf(i), i.Source, 8, TTextRule::trNumber); }
// The width 34 covers the whole TBcd structure: the Precision and SignSpecialPlaces bytes and the
// packed digits that follow.
CS DC::FmtBCDToAStr(TConvertInfo& i) { return ToDest(i, TDest::dAStr, FmtBCDTextOf(i), i.Source, 34, TTextRule::trNumber); }
CS DC::BCDToWStr(TConvertInfo& i) { return ToDest(i, TDest::dWStr, BCDTextOf(i), i.Source, 8, TTextRule::trNumber); }
CS DC::FmtBCDToWStr(TConvertInfo& i) { return ToDest(i, TDest::dWStr, FmtBCDTextOf(i), i.Source, 34, TTextRule::trNumber); }
CS DC::BCDToExtAStr(TConvertInfo& i) { return ToDest(i, TDest::dExtAStr, BCDTextOf(i), i.Source, 8, TTextRule::trNumber); }
CS DC::FmtBCDToExtAStr(TConvertInfo& i) { return ToDest(i, TDest::dExtAStr, FmtBCDTextOf(i), i.Source, 34, TTextRule::trNumber); }
CS DC::BCDToExtWStr(TConvertInfo& i) { return ToDest(i, TDest::dExtWStr, BCDTextOf(i), i.Source, 8, TTextRule::trNumber); }
CS DC::FmtBCDToExtWStr(TConvertInfo& i) { return ToDest(i, TDest::dExtWStr, FmtBCDTextOf(i), i.Source, 34, TTextRule::trNumber); }
CS DC::BCDToMemo(TConvertInfo& i) { return ToDest(i, TDest::dMemo, BCDTextOf(i), i.Source, 8, TTextRule::trNumber); }
CS DC::FmtBCDToMemo(TConvertInfo& i) { return ToDest(i, TDest::dMemo, FmtBCDTextOf(i), i.Source, 34, TTextRule::trNumber); }
CS DC::BCDToWideMemo(TConvertInfo& i) { return ToDest(i, TDest::dWideMemo, BCDTextOf(i), i.Source, 8, TTextRule::trNumber); }
CS DC::FmtBCDToWideMemo(TConvertInfo& i) { return ToDest(i, TDest::dWideMemo, FmtBCDTextOf(i), i.Source, 34, TTextRule::trNumber); }
// The bytes are those of the scaled count: 12.5 delivers the eight bytes of the integer 125000.
CS DC::BCDToBytes(TConvertInfo& i) { return ToDest(i, TDest::dBytes, BCDTextOf(i), i.Source, 8, TTextRule::trNumber); }
// The complete packed structure is copied, including its precision and sign bytes, so a reader can
// restore the number from the bytes alone.
CS DC::FmtBCDToBytes(TConvertInfo& i) { return ToDest(i, TDest::dBytes, FmtBCDTextOf(i), i.Source, 34, TTextRule::trNumber); }
CS DC::BCDToVarBytes(TConvertInfo& i) { return ToDest(i, TDest::dVarBytes, BCDTextOf(i), i.Source, 8, TTextRule::trNumber); }
CS DC::FmtBCDToVarBytes(TConvertInfo& i) { return ToDest(i, TDest::dVarBytes, FmtBCDTextOf(i), i.Source, 34, TTextRule::trNumber); }
CS DC::BCDToExtBytes(TConvertInfo& i) { return ToDest(i, TDest::dExtBytes, BCDTextOf(i), i.Source, 8, TTextRule::trNumber); }
CS DC::FmtBCDToExtBytes(TConvertInfo& i) { return ToDest(i, TDest::dExtBytes, FmtBCDTextOf(i), i.Source, 34, TTextRule::trNumber); }
CS DC::BCDToExtVarBytes(TConvertInfo& i) { return ToDest(i, TDest::dExtVarBytes, BCDTextOf(i), i.Source, 8, TTextRule::trNumber); }
CS DC::FmtBCDToExtVarBytes(TConvertInfo& i) { return ToDest(i, TDest::dExtVarBytes, FmtBCDTextOf(i), i.Source, 34, TTextRule::trNumber); }
CS DC::BCDToBlob(TConvertInfo& i) { return ToDest(i, TDest::dBlob, BCDTextOf(i), i.Source, 8, TTextRule::trNumber); }
CS DC::FmtBCDToBlob(TConvertInfo& i) { return ToDest(i, TDest::dBlob, FmtBCDTextOf(i), i.Source, 34, TTextRule::trNumber); }

// Integers are handed to the Variant in their own type, without widening, so width and signedness
// take part in the choice of its constructor.
CS DC::Int8ToVariant(TConvertInfo& i) { return StoreVariant(i, Variant(Get<int8_t>(i.Source))); }
CS DC::UInt8ToVariant(TConvertInfo& i) { return StoreVariant(i, Variant(Get<uint8_t>(i.Source))); }
CS DC::Int16ToVariant(TConvertInfo& i) { return StoreVariant(i, Variant(Get<int16_t>(i.Source))); }
CS DC::UInt16ToVariant(TConvertInfo& i) { return StoreVariant(i, Variant(Get<uint16_t>(i.Source))); }
CS DC::Int32ToVariant(TConvertInfo& i) { return StoreVariant(i, Variant(Get<int32_t>(i.Source))); }
CS DC::UInt32ToVariant(TConvertInfo& i) { return StoreVariant(i, Variant(Get<uint32_t>(i.Source))); }
CS DC::Int64ToVariant(TConvertInfo& i) { return StoreVariant(i, Variant(Get<int64_t>(i.Source))); }
CS DC::UInt64ToVariant(TConvertInfo& i) { return StoreVariant(i, Variant(Get<uint64_t>(i.Source))); }
// The comparison turns the 0 or 1 of Truth into a bool, so that the Variant receives a Boolean and
// not an integer.
CS DC::BoolToVariant(TConvertInfo& i) { return StoreVariant(i, Variant(Truth(i) != 0)); }
// The three floating-point sources are all handed over as a double. For a float this is exact.
CS DC::SingleToVariant(TConvertInfo& i) { return StoreVariant(i, Variant(static_cast<double>(Get<float>(i.Source)))); }
CS DC::FloatToVariant(TConvertInfo& i) { return StoreVariant(i, Variant(static_cast<double>(Get<double>(i.Source)))); }
// The cast to double rounds digits beyond a double's precision, without a status.
CS DC::ExtendedToVariant(TConvertInfo& i) { return StoreVariant(i, Variant(static_cast<double>(Get<Extended>(i.Source)))); }
// The count is divided by 10000 as in BCDToFloatKind, so 125000 arrives as the double 12.5. A
// fraction is not an error here, and large counts may be rounded.
CS DC::BCDToVariant(TConvertInfo& i) { return StoreVariant(i, Variant(static_cast<double>(Get<int64_t>(i.Source)) / 10000.0)); }
// The packed decimal goes through Extended to double, so it keeps about 15 to 17 significant
// digits however many the source has.
CS DC::FmtBCDToVariant(TConvertInfo& i) { return StoreVariant(i, Variant(static_cast<double>(BcdToExtended(Get<TBcd>(i.Source))))); }

}  // namespace ombrix
