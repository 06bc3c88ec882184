// The converters whose source is text (8-bit or UTF-16, in place or in a
// string-heap buffer): into numbers and Booleans, dates and times, and the
// other text kinds and memos. The four source kinds differ only in how the
// text is obtained; each destination rule is written once.
#include <cstring>

#include "conversion/NXDataTypeMapHelpers.h"
#include "conversion/NXDataTypeMapText.h"
#include "runtime/MemData.h"
#include "runtime/NXCodePage.h"
#include "runtime/NXFunctions.h"
#include "runtime/Variant.h"

namespace ombrix {

namespace {

using CS = TConvertStatus;
namespace DC = DataConverters;

// The kinds vary in two independent ways: 8-bit against UTF-16, and text in the slot itself
// against a slot that holds a pointer to the text. IsWide tests the first; APtr and WPtr resolve
// the second. A new kind has to be added to those helpers and to the switch in SourceText.
enum class TSrc { sAStr, sExtAStr, sWStr, sExtWStr };

// UTF-16 text for the number, date and GUID grammars, one unit to one byte;
// a unit outside Latin-1 becomes "?". Only ASCII matters to the grammars.
AnsiString GrammarText(const WideString& w) {
  AnsiString s(w.size(), '\0');
  for (size_t k = 0; k < w.size(); ++k) s[k] = w[k] < 256 ? static_cast<char>(w[k]) : '?';
  return s;
}

// Text that changes width is converted through the default 8-bit code page,
// the encoding the core's 8-bit strings are held in: copying bytes into
// units (or units into bytes) would corrupt every character beyond ASCII.
AnsiString Narrow(const WideString& w) { return DefaultWideToAnsi(w); }
// The result can hold fewer units than the source has bytes when the code page is multi-byte.
// Callers therefore take the length from the result and not from the old SourceLen.
WideString Widen(const AnsiString& s) { return DefaultAnsiToWide(s); }

// The whole text of a parse: SourceLen units; a negative length is empty.
AnsiString SourceText(const TConvertInfo& i, TSrc s) {
  // Parsing takes the text from its start: SourceOffset plays no part here, and the record is left
  // unchanged. Wide text goes through GrammarText and not Narrow, so the parsers see the same
  // bytes whatever the default code page is.
  AnsiString a;
  WideString w;
  switch (s) {
    case TSrc::sAStr: DC::InternalReadAStr(i.Source, i.SourceLen, a); return a;
    // The Ext readers receive the slot itself and follow its pointer. Elsewhere in this file
    // InternalReadAStr and InternalReadWStr are used for both forms, because APtr and WPtr have
    // followed the pointer beforehand.
    case TSrc::sExtAStr: DC::InternalReadExtAStr(i.Source, i.SourceLen, a); return a;
    case TSrc::sWStr: DC::InternalReadWStr(i.Source, i.SourceLen, w); return GrammarText(w);
    case TSrc::sExtWStr: DC::InternalReadExtWStr(i.Source, i.SourceLen, w); return GrammarText(w);
  }
  // Each enumerator returns above; this line gives the function a result for a value outside the
  // enumeration.
  return a;
}

// The date-and-time format of a parse: the short date format and the long
// time format of the caller's settings, joined by one blank.
AnsiString DateTimeFormat(const TConvertInfo& i) {
  // A record without settings falls back to the ones FormatSettings() returns.
  const TFormatSettings& fs = i.FormatSettings ? *i.FormatSettings : FormatSettings();
  // With "dd.mm.yyyy" and "hh:nn:ss" the result is "dd.mm.yyyy hh:nn:ss". The date-only and
  // time-only converters pass this same combined format.
  return fs.ShortDateFormat + " " + fs.LongTimeFormat;
}

// Call this for the two 8-bit kinds only: anything but sAStr is taken as a slot holding a pointer,
// and a wide in-place source would have its characters read as an address. The slot may hold null,
// which ToAText allows for when it measures.
const char* APtr(const TConvertInfo& i, TSrc s) {
  return static_cast<const char*>(s == TSrc::sAStr ? i.Source : GetUnalignedPtr(i.Source));
}

// The UTF-16 counterpart of APtr, with the same condition: the caller has checked IsWide first.
const char16_t* WPtr(const TConvertInfo& i, TSrc s) {
  return static_cast<const char16_t*>(s == TSrc::sWStr ? i.Source : GetUnalignedPtr(i.Source));
}

// Decides in ToAText, ToWText and ToLob whether the text needs a code page conversion, in ToBinary
// whether the length is doubled, and in ToVariant which string type is stored.
bool IsWide(TSrc s) { return s == TSrc::sWStr || s == TSrc::sExtWStr; }

// Same width: the source in place, a negative length measured up to the
// NUL. Other width: the first SourceLen units converted (negative: empty).
CS ToAText(TConvertInfo& i, TSrc s, bool ext) {
  // Declared outside the branch because p points into it until the write at the end; inside the
  // branch it would be destroyed while p is still in use.
  AnsiString conv;
  const char* p;
  if (IsWide(s)) {
    WideString w;
    DC::InternalReadWStr(WPtr(i, s), i.SourceLen, w);
    conv = Narrow(w);
    p = conv.c_str();
    // The record now describes the converted text. Five units of "Grüße" become seven bytes if the
    // code page is UTF-8, so the old count would cut the text. SourceOffset is likewise applied to
    // the converted bytes.
    i.SourceLen = static_cast<int32_t>(conv.size());
  } else {
    p = APtr(i, s);
    // The measured length is stored in the record, where the caller can read it afterwards. It is
    // counted from the start of the text, not from SourceOffset, and a null pointer counts as
    // length 0.
    if (i.SourceLen < 0) i.SourceLen = p ? static_cast<int32_t>(std::strlen(p)) : 0;
  }
  // ext selects the destination form: the Ext writer also needs StringHeap, because the text goes
  // into a heap buffer and not into the record slot.
  return ext ? DC::InternalWriteExtPAChar(i.StringHeap, p, i.SourceOffset, i.SourceLen, i.Dest, i.DestOffset,
                                          i.DestLen, i.IgnoreConvertErrors)
             : DC::InternalWritePAChar(p, i.SourceOffset, i.SourceLen, i.Dest, i.DestOffset, i.DestLen,
                                       i.IgnoreConvertErrors);
}

// Mirrors ToAText with the widths exchanged, so here 8-bit sources are converted and UTF-16
// sources are used in place. Lengths and offsets count UTF-16 units, not bytes.
CS ToWText(TConvertInfo& i, TSrc s, bool ext) {
  WideString conv;
  // As in ToAText, p may point into conv, so conv has to live as long as p does.
  const char16_t* p;
  if (!IsWide(s)) {
    AnsiString a;
    DC::InternalReadAStr(APtr(i, s), i.SourceLen, a);
    conv = Widen(a);
    p = conv.c_str();
    i.SourceLen = static_cast<int32_t>(conv.size());
  } else {
    p = WPtr(i, s);
    // The units are counted by hand since strlen stops at the first zero byte, which in UTF-16 is
    // the upper half of any ASCII character: strlen would give 1 for "ab", this loop gives 2. A
    // null pointer leaves n at 0.
    if (i.SourceLen < 0) {
      int32_t n = 0;
      if (p)
        while (p[n] != 0) ++n;
      i.SourceLen = n;
    }
  }
  return ext ? DC::InternalWriteExtPWChar(i.StringHeap, p, i.SourceOffset, i.SourceLen, i.Dest, i.DestOffset,
                                          i.DestLen, i.IgnoreConvertErrors)
             : DC::InternalWritePWChar(p, i.SourceOffset, i.SourceLen, i.Dest, i.DestOffset, i.DestLen,
                                       i.IgnoreConvertErrors);
}

// For large objects the slot holds a pointer to an existing TBlob, which is filled in place. A
// null pointer means that the record was not prepared, so it is reported as an assertion and not
// as a conversion status.
TBlob* DestBlob(const TConvertInfo& i) {
  auto* blob = static_cast<TBlob*>(GetUnalignedPtr(i.Dest));
  if (!blob) AssertionFailed("NXDataTypeMap", __LINE__);
  return blob;
}

// lMemo stores 8-bit text, the other two store UTF-16 units. lWideMemo and lBlob share one path
// and differ in the last argument of InternalWStrToWideMemo.
enum class TLob { lMemo, lWideMemo, lBlob };

// Reads the whole text into a string of the destination's width and then writes it to the blob.
// Unlike ToAText and ToWText, a negative length is not measured up to the NUL even when the widths
// agree; it gives empty text.
CS ToLob(TConvertInfo& i, TSrc s, TLob d) {
  TBlob* blob = DestBlob(i);
  if (d == TLob::lMemo) {
    AnsiString a;
    if (IsWide(s)) {
      WideString w;
      DC::InternalReadWStr(WPtr(i, s), i.SourceLen, w);
      a = Narrow(w);
    } else {
      DC::InternalReadAStr(APtr(i, s), i.SourceLen, a);
    }
    // Set after any change of width, so it counts bytes of the memo text, which is the text
    // SourceOffset and the write refer to.
    i.SourceLen = static_cast<int32_t>(a.size());
    return DC::InternalAStrToMemo(a, i.SourceOffset, i.SourceLen, blob, i.DestOffset, i.DestLen,
                                  i.IgnoreConvertErrors);
  }
  WideString w;
  if (IsWide(s)) {
    DC::InternalReadWStr(WPtr(i, s), i.SourceLen, w);
  } else {
    AnsiString a;
    DC::InternalReadAStr(APtr(i, s), i.SourceLen, a);
    w = Widen(a);
  }
  // Counts units here, also for an 8-bit source that has just been widened.
  i.SourceLen = static_cast<int32_t>(w.size());
  // The last argument is true for a wide memo and false for a plain blob, the sole difference
  // between the two.
  return DC::InternalWStrToWideMemo(w, i.SourceOffset, i.SourceLen, blob, i.DestOffset, i.DestLen,
                                    i.IgnoreConvertErrors, d == TLob::lWideMemo);
}

// One value for each of the four InternalCopyTo... byte writers that ToBinary chooses from.
enum class TBinDest { dBytes, dVarBytes, dExtBytes, dExtVarBytes };

// The text's code units as raw bytes (UTF-16: little-endian units); all
// lengths in bytes. A negative length is not measured: nothing is copied.
CS ToBinary(TConvertInfo& i, TSrc s, TBinDest d) {
  // The bytes are taken straight from the source without a temporary string, and no code page is
  // involved: the same word gives different bytes from an 8-bit and from a UTF-16 source.
  const void* p = IsWide(s) ? static_cast<const void*>(WPtr(i, s)) : static_cast<const void*>(APtr(i, s));
  // Turns units into bytes: three units become 6. Zero and negative lengths pass through
  // unchanged. SourceOffset is not doubled, so callers give it in bytes, and the doubled length
  // stays in the record.
  if (IsWide(s) && i.SourceLen > 0) i.SourceLen *= 2;
  const bool ign = i.IgnoreConvertErrors;
  switch (d) {
    case TBinDest::dBytes:
      return DC::InternalCopyToBytes(p, i.SourceOffset, i.SourceLen, i.Dest, i.DestOffset, i.DestLen, ign);
    case TBinDest::dVarBytes:
      return DC::InternalCopyToVarBytes(p, i.SourceOffset, i.SourceLen, i.Dest, i.DestOffset, i.DestLen, ign);
    case TBinDest::dExtBytes:
      return DC::InternalCopyToExtBytes(i.StringHeap, p, i.SourceOffset, i.SourceLen, i.Dest, i.DestOffset,
                                        i.DestLen, ign);
    // Stands for dExtVarBytes; as the default it also gives the function a result on each path.
    default:
      return DC::InternalCopyToExtVarBytes(i.StringHeap, p, i.SourceOffset, i.SourceLen, i.Dest, i.DestOffset,
                                           i.DestLen, ign);
  }
}

// The Variant keeps the width of the source: UTF-16 text is stored as a WideString and 8-bit text
// as an AnsiString. Nothing is parsed, so the result is csSuccess, and SourceOffset and the
// destination lengths are not used.
CS ToVariant(TConvertInfo& i, TSrc s) {
  auto* holder = static_cast<TVariantObject*>(GetUnalignedPtr(i.Dest));
  if (!holder) AssertionFailed("NXDataTypeMap", __LINE__);
  if (IsWide(s)) {
    WideString w;
    DC::InternalReadWStr(WPtr(i, s), i.SourceLen, w);
    holder->Value = Variant(w);
  } else {
    AnsiString a;
    DC::InternalReadAStr(APtr(i, s), i.SourceLen, a);
    holder->Value = Variant(a);
  }
  return CS::csSuccess;
}

// The text is read first so that SourceLen can be set to its real length, 0 for a negative one,
// before it is passed on. Wide text comes through GrammarText, which suffices because GUID text is
// ASCII.
CS ToGUID(TConvertInfo& i, TSrc s) {
  const AnsiString t = SourceText(i, s);
  i.SourceLen = static_cast<int32_t>(t.size());
  return DC::InternalStrToGUID(t, i.SourceLen, i.Dest, i.DestLen, i.IgnoreConvertErrors);
}

}  // namespace

// Defines the whole set of converters for one source kind: Src forms the function names and Kind
// is the matching TSrc value. With WStr and sWStr, the first line yields WStrToInt8, which parses
// SourceText(i, TSrc::sWStr). The bodies look names up in DataConverters first, so a function
// there named like a local helper, such as ToLob, would hide that helper.
#define OMBRIX_TEXT_NUMBER(Src, Kind)                                                                    \
  CS DC::Src##ToInt8(TConvertInfo& i) { return InternalStrToInt8(SourceText(i, Kind), i.Dest, i.IgnoreConvertErrors); } \
  CS DC::Src##ToUInt8(TConvertInfo& i) { return InternalStrToUInt8(SourceText(i, Kind), i.Dest, i.IgnoreConvertErrors); } \
  CS DC::Src##ToInt16(TConvertInfo& i) { return InternalStrToInt16(SourceText(i, Kind), i.Dest, i.IgnoreConvertErrors); } \
  CS DC::Src##ToUInt16(TConvertInfo& i) { return InternalStrToUInt16(SourceText(i, Kind), i.Dest, i.IgnoreConvertErrors); } \
  CS DC::Src##ToInt32(TConvertInfo& i) { return InternalStrToInt32(SourceText(i, Kind), i.Dest, i.IgnoreConvertErrors); } \
  CS DC::Src##ToUInt32(TConvertInfo& i) { return InternalStrToUInt32(SourceText(i, Kind), i.Dest, i.IgnoreConvertErrors); } \
  CS DC::Src##ToInt64(TConvertInfo& i) { return InternalStrToInt64(SourceText(i, Kind), i.Dest, i.IgnoreConvertErrors); } \
  CS DC::Src##ToUInt64(TConvertInfo& i) { return InternalStrToUInt64(SourceText(i, Kind), i.Dest, i.IgnoreConvertErrors); } \
  CS DC::Src##ToSingle(TConvertInfo& i) { return InternalStrToSingle(SourceText(i, Kind), i.Dest, i.IgnoreConvertErrors); } \
  CS DC::Src##ToFloat(TConvertInfo& i) { return InternalStrToFloat(SourceText(i, Kind), i.Dest, i.IgnoreConvertErrors); } \
  CS DC::Src##ToExtended(TConvertInfo& i) { return InternalStrToExtended(SourceText(i, Kind), i.Dest, i.IgnoreConvertErrors); } \
  CS DC::Src##ToBCD(TConvertInfo& i) {                                                                   \
    return InternalStrToBCD(SourceText(i, Kind), i.Dest, i.DestLen, i.DestScale, i.IgnoreConvertErrors);  \
  }                                                                                                      \
  CS DC::Src##ToFmtBCD(TConvertInfo& i) {                                                                \
    return InternalStrToFmtBCD(SourceText(i, Kind), i.Dest, i.DestLen, i.DestScale, i.IgnoreConvertErrors); \
  }                                                                                                      \
  CS DC::Src##ToBool(TConvertInfo& i) { return InternalStrToBool(SourceText(i, Kind), i.Dest, i.IgnoreConvertErrors); } \
  CS DC::Src##ToDate(TConvertInfo& i) {                                                                  \
    return InternalStrToDate(SourceText(i, Kind), DateTimeFormat(i), i.Dest, i.IgnoreConvertErrors);      \
  }                                                                                                      \
  CS DC::Src##ToTime(TConvertInfo& i) {                                                                  \
    return InternalStrToTime(SourceText(i, Kind), DateTimeFormat(i), i.Dest, i.IgnoreConvertErrors);      \
  }                                                                                                      \
  CS DC::Src##ToDateTime(TConvertInfo& i) {                                                              \
    return InternalStrToDateTime(SourceText(i, Kind), DateTimeFormat(i), i.Dest, i.IgnoreConvertErrors);  \
  }                                                                                                      \
  CS DC::Src##ToSQLTimeStamp(TConvertInfo& i) {                                                          \
    return InternalStrToSQLTimeStamp(SourceText(i, Kind), DateTimeFormat(i), i.Dest, i.IgnoreConvertErrors); \
  }                                                                                                      \
  CS DC::Src##ToSQLTimeStampOffset(TConvertInfo& i) {                                                    \
    return InternalStrToSQLTimeStampOffset(SourceText(i, Kind), DateTimeFormat(i), i.Dest,               \
                                           i.IgnoreConvertErrors);                                       \
  }                                                                                                      \
  CS DC::Src##ToAStr(TConvertInfo& i) { return ToAText(i, Kind, false); }                                \
  CS DC::Src##ToExtAStr(TConvertInfo& i) { return ToAText(i, Kind, true); }                              \
  CS DC::Src##ToWStr(TConvertInfo& i) { return ToWText(i, Kind, false); }                                \
  CS DC::Src##ToExtWStr(TConvertInfo& i) { return ToWText(i, Kind, true); }                            \
  CS DC::Src##ToMemo(TConvertInfo& i) { return ToLob(i, Kind, TLob::lMemo); }                            \
  CS DC::Src##ToWideMemo(TConvertInfo& i) { return ToLob(i, Kind, TLob::lWideMemo); }                    \
  CS DC::Src##ToBytes(TConvertInfo& i) { return ToBinary(i, Kind, TBinDest::dBytes); }                   \
  CS DC::Src##ToVarBytes(TConvertInfo& i) { return ToBinary(i, Kind, TBinDest::dVarBytes); }             \
  CS DC::Src##ToExtBytes(TConvertInfo& i) { return ToBinary(i, Kind, TBinDest::dExtBytes); }             \
  CS DC::Src##ToExtVarBytes(TConvertInfo& i) { return ToBinary(i, Kind, TBinDest::dExtVarBytes); }       \
  CS DC::Src##ToVariant(TConvertInfo& i) { return ToVariant(i, Kind); }                                  \
  CS DC::Src##ToGUID(TConvertInfo& i) { return ToGUID(i, Kind); }

// Names and kinds must be paired correctly, since a wrong Kind still compiles but reads the slot
// in the wrong form. Each function defined here also needs its declaration in the header, because
// a definition qualified with DC:: is rejected without one.
OMBRIX_TEXT_NUMBER(AStr, TSrc::sAStr)
OMBRIX_TEXT_NUMBER(ExtAStr, TSrc::sExtAStr)
OMBRIX_TEXT_NUMBER(WStr, TSrc::sWStr)
OMBRIX_TEXT_NUMBER(ExtWStr, TSrc::sExtWStr)

#undef OMBRIX_TEXT_NUMBER

// UTF-16 text into a blob keeps its units and the blob's text flag.
CS DC::WStrToBlob(TConvertInfo& i) { return ToLob(i, TSrc::sWStr, TLob::lBlob); }
// Differs from WStrToBlob in following the pointer in the slot. These two stand outside the macro
// because it would also create blob converters for the 8-bit kinds.
CS DC::ExtWStrToBlob(TConvertInfo& i) { return ToLob(i, TSrc::sExtWStr, TLob::lBlob); }

}  // namespace ombrix
