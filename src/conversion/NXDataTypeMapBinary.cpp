// The converters whose source is a binary value (fixed bytes, bytes with a
// 16-bit length, and their string-heap forms). The bytes are never read as
// digits: a number, date or timestamp takes them as its raw bytes, text as
// its characters, a GUID as its 16 bytes.
#include <cstring>

#include "conversion/NXDataTypeMapBinary.h"
#include "conversion/NXDataTypeMapHelpers.h"
#include "runtime/MemData.h"
#include "runtime/NXFunctions.h"
#include "runtime/Variant.h"

namespace ombrix {

namespace {

using CS = TConvertStatus;
namespace DC = DataConverters;

// Written in place of an unusable date when conversion errors are ignored. Days are counted from
// 0001-01-01 as day 1, and the date-time form is this number times the milliseconds in a day:
// 693594 * 86400000 = 59926521600000.
constexpr int32_t kZeroDay = 693594;  // 1899-12-30
constexpr int64_t kMSecsPerDay = 86400000;

// The source layout, which decides two separate things: whether a length word precedes the data
// (IsVar) and whether i.Source holds the value itself or a pointer to it (Base). A new kind has to
// be placed in both tests.
enum class TBin { bBytes, bVarBytes, bExtBytes, bExtVarBytes };

bool IsVar(TBin k) { return k == TBin::bVarBytes || k == TBin::bExtVarBytes; }

// Where the value begins (the length word for the Var forms).
const uint8_t* Base(const TConvertInfo& i, TBin k) {
  // For the Ext forms the source slot stores only a pointer, read through GetUnalignedPtr; for the
  // other two i.Source is already the value's address.
  const void* p = (k == TBin::bExtBytes || k == TBin::bExtVarBytes) ? GetUnalignedPtr(i.Source) : i.Source;
  return static_cast<const uint8_t*>(p);
}

// The bytes and their count.
const uint8_t* Data(const TConvertInfo& i, TBin k, int32_t& count) {
  const uint8_t* b = Base(i, k);
  if (IsVar(k)) {
    // The length word is a signed 16-bit number and does not count itself. On a little-endian
    // machine 05 00 followed by five bytes gives count 5 and data at b + 2. A null base counts as
    // an empty value.
    count = b ? GetUnaligned<int16_t>(b) : 0;
    return b ? b + 2 : nullptr;
  }
  // The fixed forms carry no length of their own, so the record's SourceLen is the only source for
  // it.
  count = i.SourceLen;
  return b;
}

// A fixed-size destination of n bytes: the count must be n.
CS CopyFixed(TConvertInfo& i, TBin k, int32_t n) {
  // On a mismatch the result is csInvalidBinaryValue even when errors are ignored; the flag only
  // decides whether bytes are copied as well.
  int32_t count;
  const uint8_t* b = Data(i, k, count);
  if (count == n) {
    std::memcpy(i.Dest, b, static_cast<size_t>(n));
    return CS::csSuccess;
  }
  // Copies the shorter of the two lengths: with n = 8, a 3-byte source writes 3 bytes and leaves
  // the other 5 as they were, while a 12-byte source writes its first 8. The count > 0 test keeps
  // a negative length word from turning into a huge size_t.
  if (i.IgnoreConvertErrors && count > 0) std::memcpy(i.Dest, b, static_cast<size_t>(count < n ? count : n));
  return CS::csInvalidBinaryValue;
}

// Shared by dates and times, which differ only in the substitute: kZeroDay for a date, 0 for a
// time. The value goes into i.Dest first and is checked there, so with errors not ignored a
// rejected negative number remains in the destination.
CS ToDayOrTime(TConvertInfo& i, TBin k, int32_t substitute) {
  CS s = CopyFixed(i, k, 4);
  if (s != CS::csSuccess && !i.IgnoreConvertErrors) return s;
  // Bytes FF FF FF FF read as -1, so a date becomes 693594 when errors are ignored. The date-time
  // status then replaces any earlier length status.
  if (GetUnaligned<int32_t>(i.Dest) < 0) {
    s = CS::csInvalidDateTimeValue;
    if (i.IgnoreConvertErrors) PutUnaligned<int32_t>(i.Dest, substitute);
  }
  return s;
}

// Unlike ToDayOrTime, any failure here, wrong length included, ends with the whole destination
// replaced when errors are ignored, so no partly copied double remains.
CS ToDateTime(TConvertInfo& i, TBin k) {
  CS s = CopyFixed(i, k, 8);
  if (s == CS::csSuccess) {
    // The test below is written as a negated >= because a NaN compares false with everything: ms <
    // 0 would let it pass. Zero is accepted.
    const double ms = GetUnaligned<double>(i.Dest);
    // Any negative count (day or time part) is no date-time.
    if (!(ms >= 0)) s = CS::csInvalidDateTimeValue;
  }
  if (s != CS::csSuccess && i.IgnoreConvertErrors)
    PutUnaligned<double>(i.Dest, static_cast<double>(kZeroDay) * kMSecsPerDay);
  return s;
}

// Builds the record in a local and writes i.Dest only at the end, so a rejected value leaves the
// destination untouched unless errors are ignored.
CS ToStamp(TConvertInfo& i, TBin k, bool withOffset) {
  int32_t count;
  const uint8_t* b = Data(i, k, count);
  const int32_t n = withOffset ? 20 : 16;
  // Zeroed so that a short source leaves zeros, not garbage, in the fields it does not reach: 10
  // bytes for a 16-byte stamp give 6 zero bytes at the end.
  TSQLTimeStampOffset rec{};
  CS s = CS::csSuccess;
  if (count == n) {
    std::memcpy(&rec, b, static_cast<size_t>(n));
  } else {
    s = CS::csInvalidBinaryValue;
    if (!i.IgnoreConvertErrors) return s;
    if (count > 0) std::memcpy(&rec, b, static_cast<size_t>(count < n ? count : n));
  }
  // The check takes the plain stamp, so the leading part of rec is copied out and back again; this
  // relies on both record types starting with the same layout. The copy back carries over any
  // change the check makes to ts.
  TSQLTimeStamp ts;
  std::memcpy(&ts, &rec, sizeof ts);
  CS v = DC::ValidateSQLTimeStamp(ts);
  std::memcpy(&rec, &ts, sizeof ts);
  // Looked at only when the stamp itself passed, so an earlier failure keeps its own status. A
  // minute of 75 becomes 0 and is reported as csInvalidSQLTimeStampValue.
  if (withOffset && v == CS::csSuccess && (rec.TimeZoneMinute < 0 || rec.TimeZoneMinute > 59)) {
    rec.TimeZoneMinute = 0;
    v = CS::csInvalidSQLTimeStampValue;
  }
  // A wrong length takes precedence over whatever the field checks found.
  if (s == CS::csSuccess) s = v;
  if (v == CS::csSuccess || i.IgnoreConvertErrors) std::memcpy(i.Dest, &rec, static_cast<size_t>(n));
  return s;
}

// The source is first turned into a local string, and i.SourceLen is set to its length before the
// writer is called, since the writer receives that length as an argument. The ext flag picks the
// writer that also takes the string heap.
CS ToText(TConvertInfo& i, TBin k, bool wide, bool ext) {
  int32_t count;
  const uint8_t* b = Data(i, k, count);
  const bool ign = i.IgnoreConvertErrors;
  if (!wide) {
    AnsiString a;
    if (IsVar(k)) {
      DC::InternalReadAStr(b, count, a);
      // The length is taken again from the string that was read, which need not be as long as the
      // length word says.
      count = static_cast<int32_t>(a.size());
    } else {
      DC::InternalBytesToAStr(b, count, a);
    }
    i.SourceLen = count;
    return ext ? DC::InternalWriteExtPAChar(i.StringHeap, a.c_str(), i.SourceOffset, i.SourceLen, i.Dest,
                                            i.DestOffset, i.DestLen, ign)
               : DC::InternalWritePAChar(a.c_str(), i.SourceOffset, i.SourceLen, i.Dest, i.DestOffset, i.DestLen,
                                         ign);
  }
  WideString w;
  DC::InternalBytesToWStr(b, count, w);
  // Counted in wide characters from here on, not in source bytes.
  i.SourceLen = static_cast<int32_t>(w.size());
  return ext ? DC::InternalWriteExtPWChar(i.StringHeap, w.c_str(), i.SourceOffset, i.SourceLen, i.Dest,
                                          i.DestOffset, i.DestLen, ign)
             : DC::InternalWritePWChar(w.c_str(), i.SourceOffset, i.SourceLen, i.Dest, i.DestOffset, i.DestLen, ign);
}

enum class TBinDest { dBytes, dVarBytes, dExtBytes, dExtVarBytes, dBlob };

// Overwrites i.SourceLen with the data count before copying. For the Var forms this matters,
// because their length comes from the length word and not from the record.
CS ToBinary(TConvertInfo& i, TBin k, TBinDest d) {
  int32_t count;
  const uint8_t* b = Data(i, k, count);
  i.SourceLen = count;
  const bool ign = i.IgnoreConvertErrors;
  switch (d) {
    case TBinDest::dBytes:
      return DC::InternalCopyToBytes(b, i.SourceOffset, i.SourceLen, i.Dest, i.DestOffset, i.DestLen, ign);
    case TBinDest::dVarBytes:
      return DC::InternalCopyToVarBytes(b, i.SourceOffset, i.SourceLen, i.Dest, i.DestOffset, i.DestLen, ign);
    case TBinDest::dExtBytes:
      return DC::InternalCopyToExtBytes(i.StringHeap, b, i.SourceOffset, i.SourceLen, i.Dest, i.DestOffset,
                                        i.DestLen, ign);
    case TBinDest::dExtVarBytes:
      return DC::InternalCopyToExtVarBytes(i.StringHeap, b, i.SourceOffset, i.SourceLen, i.Dest, i.DestOffset,
                                           i.DestLen, ign);
    // Only dBlob gets here. Its destination slot holds a pointer to an existing TBlob, which must
    // not be null.
    default: {
      auto* blob = static_cast<TBlob*>(GetUnalignedPtr(i.Dest));
      if (!blob) AssertionFailed("NXDataTypeMap", __LINE__);
      return DC::InternalCopyToBlob(b, i.SourceOffset, i.SourceLen, blob, i.DestOffset, i.DestLen, ign);
    }
  }
}

// Replaces the value of the TVariantObject that the destination slot points to. DestOffset and
// DestLen play no part, and the status is always csSuccess.
CS ToVariant(TConvertInfo& i, TBin k) {
  int32_t count;
  const uint8_t* b = Data(i, k, count);
  // With count 10 and offset 4, six bytes are taken from b + 4. With offset 12 the difference is
  // -2, which is raised to 0 and gives an empty value with no pointer arithmetic past the data.
  int32_t n = count - i.SourceOffset;
  if (n < 0) n = 0;
  auto* holder = static_cast<TVariantObject*>(GetUnalignedPtr(i.Dest));
  if (!holder) AssertionFailed("NXDataTypeMap", __LINE__);
  holder->Value = Variant::FromBytes(n > 0 ? b + i.SourceOffset : nullptr, static_cast<size_t>(n));
  // Reports the bytes taken after the offset, where ToText and ToBinary report the full length.
  i.SourceLen = n;
  return CS::csSuccess;
}

// Passes the whole value on from its first byte; SourceOffset and DestOffset are not used.
CS ToGUID(TConvertInfo& i, TBin k) {
  int32_t count;
  const uint8_t* b = Data(i, k, count);
  i.SourceLen = count;
  return DC::InternalBytesToGUID(b, i.SourceLen, i.Dest, i.DestLen, i.IgnoreConvertErrors);
}

}  // namespace

// Binary data is no number, whatever its length: the bytes are never read
// as a machine integer, float or flag.
#define OMBRIX_BINARY_SOURCE(Src, Kind)                                                             \
  CS DC::Src##ToInt8(TConvertInfo&) { return CS::csInvalidDataMapping; }                           \
  CS DC::Src##ToUInt8(TConvertInfo&) { return CS::csInvalidDataMapping; }                          \
  CS DC::Src##ToInt16(TConvertInfo&) { return CS::csInvalidDataMapping; }                          \
  CS DC::Src##ToUInt16(TConvertInfo&) { return CS::csInvalidDataMapping; }                         \
  CS DC::Src##ToInt32(TConvertInfo&) { return CS::csInvalidDataMapping; }                          \
  CS DC::Src##ToUInt32(TConvertInfo&) { return CS::csInvalidDataMapping; }                         \
  CS DC::Src##ToInt64(TConvertInfo&) { return CS::csInvalidDataMapping; }                          \
  CS DC::Src##ToUInt64(TConvertInfo&) { return CS::csInvalidDataMapping; }                         \
  CS DC::Src##ToSingle(TConvertInfo&) { return CS::csInvalidDataMapping; }                         \
  CS DC::Src##ToFloat(TConvertInfo&) { return CS::csInvalidDataMapping; }                          \
  CS DC::Src##ToExtended(TConvertInfo&) { return CS::csInvalidDataMapping; }                       \
  CS DC::Src##ToBCD(TConvertInfo&) { return CS::csInvalidDataMapping; }                            \
  CS DC::Src##ToFmtBCD(TConvertInfo&) { return CS::csInvalidDataMapping; }                         \
  CS DC::Src##ToBool(TConvertInfo&) { return CS::csInvalidDataMapping; }                           \
  CS DC::Src##ToDate(TConvertInfo& i) { return ToDayOrTime(i, Kind, kZeroDay); }                   \
  CS DC::Src##ToTime(TConvertInfo& i) { return ToDayOrTime(i, Kind, 0); }                          \
  CS DC::Src##ToDateTime(TConvertInfo& i) { return ToDateTime(i, Kind); }                          \
  CS DC::Src##ToSQLTimeStamp(TConvertInfo& i) { return ToStamp(i, Kind, false); }                  \
  CS DC::Src##ToSQLTimeStampOffset(TConvertInfo& i) { return ToStamp(i, Kind, true); }             \
  CS DC::Src##ToAStr(TConvertInfo& i) { return ToText(i, Kind, false, false); }                    \
  CS DC::Src##ToExtAStr(TConvertInfo& i) { return ToText(i, Kind, false, true); }                  \
  CS DC::Src##ToWStr(TConvertInfo& i) { return ToText(i, Kind, true, false); }                     \
  CS DC::Src##ToExtWStr(TConvertInfo& i) { return ToText(i, Kind, true, true); }                   \
  CS DC::Src##ToBytes(TConvertInfo& i) { return ToBinary(i, Kind, TBinDest::dBytes); }             \
  CS DC::Src##ToVarBytes(TConvertInfo& i) { return ToBinary(i, Kind, TBinDest::dVarBytes); }       \
  CS DC::Src##ToExtBytes(TConvertInfo& i) { return ToBinary(i, Kind, TBinDest::dExtBytes); }       \
  CS DC::Src##ToExtVarBytes(TConvertInfo& i) { return ToBinary(i, Kind, TBinDest::dExtVarBytes); } \
  CS DC::Src##ToBlob(TConvertInfo& i) { return ToBinary(i, Kind, TBinDest::dBlob); }               \
  CS DC::Src##ToVariant(TConvertInfo& i) { return ToVariant(i, Kind); }                            \
  CS DC::Src##ToGUID(TConvertInfo& i) { return ToGUID(i, Kind); }

// Each use defines the thirty converters of one source form. The first argument is pasted into the
// function names, which must match the header's declarations, and the second selects the layout.
// The two must agree: a wrong pair would still compile but read the source wrongly.
OMBRIX_BINARY_SOURCE(Bytes, TBin::bBytes)
OMBRIX_BINARY_SOURCE(VarBytes, TBin::bVarBytes)
OMBRIX_BINARY_SOURCE(ExtBytes, TBin::bExtBytes)
OMBRIX_BINARY_SOURCE(ExtVarBytes, TBin::bExtVarBytes)

#undef OMBRIX_BINARY_SOURCE

}  // namespace ombrix
