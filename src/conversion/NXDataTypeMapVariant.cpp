// The converters whose source is a Variant (held by a TVariantObject in the
// record slot) or a GUID (its 8-bit text). The standard Variant
// conversions do the work; an exception they raise becomes a status.
#include <cmath>
#include <cstring>

#include "conversion/NXDataTypeMapHelpers.h"
#include "conversion/NXDataTypeMapNumeric.h"
#include "conversion/NXDataTypeMapVariant.h"
#include "runtime/MemData.h"
#include "runtime/NXDateTime.h"
#include "runtime/NXFunctions.h"
#include "runtime/Variant.h"

namespace ombrix {

namespace {

using CS = TConvertStatus;
namespace DC = DataConverters;

// Day number, counted from 0001-01-01 as day 1, on which a date-time value of 0 falls. A pure time
// such as 0.25 (06:00) therefore yields this day, and VariantToTime treats it as no date at all.
constexpr int32_t kZeroDay = 693594;  // 1899-12-30
// 24 * 60 * 60 * 1000.
constexpr int64_t kMSecsPerDay = 86400000;

// Returns a reference into the holder that the slot points to, so the holder must outlive its use.
// The readers below call it inside their try blocks, together with the As... conversion that can
// throw.
const Variant& SourceVariant(const TConvertInfo& i) {
  auto* holder = static_cast<const TVariantObject*>(GetUnalignedPtr(i.Source));
  if (!holder) AssertionFailed("NXDataTypeMap", __LINE__);
  return holder->Value;
}

// A 64-bit value into a narrower destination: out of range is clamped to
// the bound on its side, stored only when errors are ignored.
template <class T>
CS StoreRanged(TConvertInfo& i, int64_t v, int64_t lo, int64_t hi) {
  // The check is made on the 64-bit value, before the cast could wrap it. For uint8_t, 300 gives
  // csValueOutOfRange and stores 255 if errors are ignored; without that flag the destination is
  // left untouched.
  if (v < lo || v > hi) {
    // The sign is enough to pick the bound because each range passed in this file contains 0: a
    // value below lo is negative and one above hi is positive. A range such as 10 to 20 would
    // break this.
    if (i.IgnoreConvertErrors) PutUnaligned<T>(i.Dest, static_cast<T>(v < 0 ? lo : hi));
    return CS::csValueOutOfRange;
  }
  PutUnaligned<T>(i.Dest, static_cast<T>(v));
  return CS::csSuccess;
}

// Reads the Variant as an integer and leaves the range check to StoreRanged. The two failures stay
// distinct: a Variant that cannot be read gives csInvalidIntegerValue, a number that does not fit
// gives csValueOutOfRange.
template <class T>
CS ToInt(TConvertInfo& i, int64_t lo, int64_t hi, bool wide) {
  int64_t v;
  try {
    // wide has to be set for each destination whose range goes beyond a signed 32-bit integer.
    v = wide ? SourceVariant(i).AsInt64() : SourceVariant(i).AsInteger();
  } catch (const Exception&) {
    if (i.IgnoreConvertErrors) PutUnaligned<T>(i.Dest, 0);
    return CS::csInvalidIntegerValue;
  }
  return StoreRanged<T>(i, v, lo, hi);
}

// For destinations without a range check of their own. The caller names T, the status for a failed
// read and the function that reads the Variant; read runs inside the try, so whatever Exception it
// raises turns into that status.
template <class T, class F>
CS ToValue(TConvertInfo& i, CS failure, F read) {
  T v;
  try {
    v = read(SourceVariant(i));
  } catch (const Exception&) {
    // An ignored error still returns the failure status; the flag decides merely whether a zero
    // value is stored.
    if (i.IgnoreConvertErrors) PutUnaligned<T>(i.Dest, T{});
    return failure;
  }
  PutUnaligned<T>(i.Dest, v);
  return CS::csSuccess;
}

// Sets e on both paths. VariantToExtended and VariantToFmtBCD depend on the 0 after a failure,
// because with errors ignored they go on and write e.
bool ReadExtended(const TConvertInfo& i, Extended& e) {
  try {
    e = SourceVariant(i).AsExtended();
    return true;
  } catch (const Exception&) {
    e = 0;
    return false;
  }
}

// A date-time Variant as (day number, milliseconds of the day).
bool ReadStamp(const TConvertInfo& i, TTimeStamp& ts) {
  // On failure ts has no usable value, so callers must return before looking at it. The split into
  // day and time is inside the try as well, so an exception from it also counts as a failed read.
  try {
    ts = DateTimeToTimeStamp(SourceVariant(i).AsDateTime());
    return true;
  } catch (const Exception&) {
    return false;
  }
}

// Converts the Variant to a string of the wanted width and passes it to the same writers the text
// converters use.
CS ToText(TConvertInfo& i, bool wide, bool ext) {
  const bool ign = i.IgnoreConvertErrors;
  bool failed = false;
  AnsiString a;
  WideString w;
  try {
    if (wide)
      w = SourceVariant(i).AsWideString();
    else
      a = SourceVariant(i).AsAnsiString();
  } catch (const Exception&) {
    if (!ign) return CS::csInvalidDataMapping;
    // With errors ignored the string stays empty and is still written, so the destination gets
    // empty text instead of keeping its old content.
    failed = true;
  }
  CS s;
  if (wide) {
    // The length a caller left in the record says nothing about the converted text, so it is
    // replaced before the write.
    i.SourceLen = static_cast<int32_t>(w.size());
    s = ext ? DC::InternalWriteExtPWChar(i.StringHeap, w.c_str(), i.SourceOffset, i.SourceLen, i.Dest, i.DestOffset,
                                         i.DestLen, ign)
            : DC::InternalWritePWChar(w.c_str(), i.SourceOffset, i.SourceLen, i.Dest, i.DestOffset, i.DestLen, ign);
  } else {
    i.SourceLen = static_cast<int32_t>(a.size());
    s = ext ? DC::InternalWriteExtPAChar(i.StringHeap, a.c_str(), i.SourceOffset, i.SourceLen, i.Dest, i.DestOffset,
                                         i.DestLen, ign)
            : DC::InternalWritePAChar(a.c_str(), i.SourceOffset, i.SourceLen, i.Dest, i.DestOffset, i.DestLen, ign);
  }
  // A failed conversion outranks the status of the write, which would otherwise report success for
  // the empty text.
  return failed ? CS::csInvalidDataMapping : s;
}

// The four byte forms plus the blob, which is the one destination reached through a pointer in the
// slot.
enum class TVDest { dBytes, dVarBytes, dExtBytes, dExtVarBytes, dBlob };

CS ToBinary(TConvertInfo& i, TVDest d) {
  TBytes data;
  // This status is returned when there are no bytes; otherwise the status of the copy is the
  // result.
  const CS first = DC::InternalVariantToBytes(SourceVariant(i), data);
  i.SourceLen = static_cast<int32_t>(data.size());
  if (data.empty()) {
    // With nothing to copy, DestLen is set to the offset and no writer runs, so the destination
    // memory is not touched.
    i.DestLen = i.DestOffset;
    return first;
  }
  const bool ign = i.IgnoreConvertErrors;
  switch (d) {
    case TVDest::dBytes:
      return DC::InternalCopyToBytes(data.data(), i.SourceOffset, i.SourceLen, i.Dest, i.DestOffset, i.DestLen, ign);
    case TVDest::dVarBytes:
      return DC::InternalCopyToVarBytes(data.data(), i.SourceOffset, i.SourceLen, i.Dest, i.DestOffset, i.DestLen,
                                        ign);
    case TVDest::dExtBytes:
      return DC::InternalCopyToExtBytes(i.StringHeap, data.data(), i.SourceOffset, i.SourceLen, i.Dest,
                                        i.DestOffset, i.DestLen, ign);
    case TVDest::dExtVarBytes:
      return DC::InternalCopyToExtVarBytes(i.StringHeap, data.data(), i.SourceOffset, i.SourceLen, i.Dest,
                                           i.DestOffset, i.DestLen, ign);
    // Stands for dBlob. The slot is read as a pointer here and not earlier, since for the other
    // destinations Dest is not known to hold one.
    default: {
      auto* blob = static_cast<TBlob*>(GetUnalignedPtr(i.Dest));
      if (!blob) AssertionFailed("NXDataTypeMap", __LINE__);
      return DC::InternalCopyToBlob(data.data(), i.SourceOffset, i.SourceLen, blob, i.DestOffset, i.DestLen, ign);
    }
  }
}

// GUID text lies in the slot itself, so there is no pointer to follow as there is for a Variant.
const char* GuidText(const TConvertInfo& i) { return static_cast<const char*>(i.Source); }

}  // namespace

// The bounds are those of the destination type: 200 gives csValueOutOfRange, and 127 is stored if
// errors are ignored.
CS DC::VariantToInt8(TConvertInfo& i) { return ToInt<int8_t>(i, -128, 127, false); }
CS DC::VariantToUInt8(TConvertInfo& i) { return ToInt<uint8_t>(i, 0, 255, false); }
CS DC::VariantToInt16(TConvertInfo& i) { return ToInt<int16_t>(i, -32768, 32767, false); }
CS DC::VariantToUInt16(TConvertInfo& i) { return ToInt<uint16_t>(i, 0, 65535, false); }
CS DC::VariantToInt32(TConvertInfo& i) { return ToInt<int32_t>(i, INT32_MIN, INT32_MAX, false); }
// Needs the 64-bit read because 4294967295 is above the largest signed 32-bit value, 2147483647. A
// value of -1 is out of range and clamps to 0.
CS DC::VariantToUInt32(TConvertInfo& i) { return ToInt<uint32_t>(i, 0, 4294967295LL, true); }
// The bounds span the whole of int64_t, so the range check cannot fail here.
CS DC::VariantToInt64(TConvertInfo& i) { return ToInt<int64_t>(i, INT64_MIN, INT64_MAX, true); }
// Goes through ToValue because StoreRanged works in int64_t, which cannot hold the upper half of
// the uint64_t range.
CS DC::VariantToUInt64(TConvertInfo& i) {
  return ToValue<uint64_t>(i, CS::csInvalidIntegerValue, [](const Variant& v) { return v.AsUInt64(); });
}
CS DC::VariantToSingle(TConvertInfo& i) {
  return ToValue<float>(i, CS::csInvalidNumericValue, [](const Variant& v) { return v.AsSingle(); });
}
CS DC::VariantToFloat(TConvertInfo& i) {
  return ToValue<double>(i, CS::csInvalidNumericValue, [](const Variant& v) { return v.AsDouble(); });
}
// The value is stored in the 10-byte extended format, built by ExtendedToBytes so that it does not
// depend on how the platform lays out Extended. The destination needs 10 bytes but no alignment.
CS DC::VariantToExtended(TConvertInfo& i) {
  Extended e;
  const bool ok = ReadExtended(i, e);  // 0 when it fails
  if (!ok && !i.IgnoreConvertErrors) return CS::csInvalidNumericValue;
  uint8_t raw[10];
  NXBitConverter::ExtendedToBytes(e, raw);
  std::memcpy(i.Dest, raw, 10);
  return ok ? CS::csSuccess : CS::csInvalidNumericValue;
}
CS DC::VariantToBCD(TConvertInfo& i) {
  Extended e;
  if (!ReadExtended(i, e)) {
    // With errors ignored a BCD zero is written in the requested length and scale; the failed read
    // still decides the status.
    if (i.IgnoreConvertErrors) InternalExtendedToBCD(0, i.Dest, i.DestLen, i.DestScale, true);
    return CS::csInvalidNumericValue;
  }
  return InternalExtendedToBCD(e, i.Dest, i.DestLen, i.DestScale, i.IgnoreConvertErrors);
}
CS DC::VariantToFmtBCD(TConvertInfo& i) {
  Extended e;
  const bool ok = ReadExtended(i, e);
  if (!ok && !i.IgnoreConvertErrors) return CS::csInvalidNumericValue;
  uint8_t raw[10];
  NXBitConverter::ExtendedToBytes(e, raw);
  // Reuses ExtendedToFmtBCD through a copy of the record whose Source points to the local bytes.
  // The caller's record keeps its own Source, which would otherwise point to a dead local after
  // the return.
  TConvertInfo x = i;
  x.Source = raw;
  const CS s = ExtendedToFmtBCD(x);
  return ok ? s : CS::csInvalidNumericValue;
}
CS DC::VariantToBool(TConvertInfo& i) {
  // A Boolean is stored as 16 bits with -1 (all bits set) for true and 0 for false.
  return ToValue<int16_t>(i, CS::csInvalidBooleanValue,
                          [](const Variant& v) { return static_cast<int16_t>(v.AsBoolean() ? -1 : 0); });
}
CS DC::VariantToDate(TConvertInfo& i) {
  TTimeStamp ts;
  if (!ReadStamp(i, ts)) {
    if (i.IgnoreConvertErrors) PutUnaligned<int32_t>(i.Dest, 0);
    return CS::csInvalidDateTimeValue;
  }
  // A time of day other than midnight would be lost. Without the ignore flag nothing is stored;
  // with it the day is stored and the loss is still reported. For 2.25 that is day 693596 with
  // csDataTruncated.
  if (ts.Time != 0 && !i.IgnoreConvertErrors) return CS::csDataTruncated;
  PutUnaligned<int32_t>(i.Dest, ts.Date);
  return ts.Time != 0 ? CS::csDataTruncated : CS::csSuccess;
}
CS DC::VariantToTime(TConvertInfo& i) {
  TTimeStamp ts;
  if (!ReadStamp(i, ts)) {
    if (i.IgnoreConvertErrors) PutUnaligned<int32_t>(i.Dest, 0);
    return CS::csInvalidDateTimeValue;
  }
  // Day 0 and the zero day both mean that there is no date to lose. Any other day counts as
  // truncation and is handled as in VariantToDate.
  const bool cut = ts.Date != 0 && ts.Date != kZeroDay;
  if (cut && !i.IgnoreConvertErrors) return CS::csDataTruncated;
  PutUnaligned<int32_t>(i.Dest, ts.Time);
  return cut ? CS::csDataTruncated : CS::csSuccess;
}
CS DC::VariantToDateTime(TConvertInfo& i) {
  TTimeStamp ts;
  if (!ReadStamp(i, ts)) {
    if (i.IgnoreConvertErrors) PutUnaligned<double>(i.Dest, 0);
    return CS::csInvalidDateTimeValue;
  }
  // Stored as milliseconds, not as days: 1.5 gives 693595 * 86400000 + 43200000 = 59926651200000.
  // The cast makes the arithmetic double, which holds whole numbers of this size exactly.
  PutUnaligned<double>(i.Dest, static_cast<double>(ts.Date) * kMSecsPerDay + ts.Time);
  return CS::csSuccess;
}
CS DC::VariantToAStr(TConvertInfo& i) { return ToText(i, false, false); }
CS DC::VariantToExtAStr(TConvertInfo& i) { return ToText(i, false, true); }
CS DC::VariantToWStr(TConvertInfo& i) { return ToText(i, true, false); }
CS DC::VariantToExtWStr(TConvertInfo& i) { return ToText(i, true, true); }
CS DC::VariantToBytes(TConvertInfo& i) { return ToBinary(i, TVDest::dBytes); }
CS DC::VariantToVarBytes(TConvertInfo& i) { return ToBinary(i, TVDest::dVarBytes); }
CS DC::VariantToExtBytes(TConvertInfo& i) { return ToBinary(i, TVDest::dExtBytes); }
CS DC::VariantToExtVarBytes(TConvertInfo& i) { return ToBinary(i, TVDest::dExtVarBytes); }
CS DC::VariantToBlob(TConvertInfo& i) { return ToBinary(i, TVDest::dBlob); }

// ---- GUID sources ----------------------------------------------------------------------------

CS DC::GUIDToAStr(TConvertInfo& i) {
  const char* t = GuidText(i);
  // The measured length goes back into the record; a null text counts as 0.
  if (i.SourceLen < 0) i.SourceLen = t ? static_cast<int32_t>(std::strlen(t)) : 0;
  return InternalWritePAChar(t, i.SourceOffset, i.SourceLen, i.Dest, i.DestOffset, i.DestLen, i.IgnoreConvertErrors);
}
// Same length rule as GUIDToAStr, with the text written to a heap buffer.
CS DC::GUIDToExtAStr(TConvertInfo& i) {
  const char* t = GuidText(i);
  if (i.SourceLen < 0) i.SourceLen = t ? static_cast<int32_t>(std::strlen(t)) : 0;
  return InternalWriteExtPAChar(i.StringHeap, t, i.SourceOffset, i.SourceLen, i.Dest, i.DestOffset, i.DestLen,
                                i.IgnoreConvertErrors);
}

namespace {

// Widens byte by byte without a code page, which is right for GUID text because it is ASCII.
// SourceLen becomes the number of units read.
WideString GuidWide(TConvertInfo& i) {
  AnsiString a;
  DC::InternalReadAStr(GuidText(i), i.SourceLen, a);
  WideString w(a.begin(), a.end());
  i.SourceLen = static_cast<int32_t>(w.size());
  return w;
}

}  // namespace

CS DC::GUIDToWStr(TConvertInfo& i) {
  const WideString w = GuidWide(i);
  // The text is written from its first unit; SourceOffset is not used.
  return InternalWritePWChar(w.c_str(), 0, i.SourceLen, i.Dest, i.DestOffset, i.DestLen, i.IgnoreConvertErrors);
}
CS DC::GUIDToExtWStr(TConvertInfo& i) {
  const WideString w = GuidWide(i);
  return InternalWriteExtPWChar(i.StringHeap, w.c_str(), 0, i.SourceLen, i.Dest, i.DestOffset, i.DestLen,
                                i.IgnoreConvertErrors);
}
CS DC::GUIDToBytes(TConvertInfo& i) {
  const CS s = InternalGUIDToBytes(i.Source, i.SourceLen, i.Dest, i.DestLen, i.IgnoreConvertErrors);
  // Set after the call, which still needs the length of the text; from here on the record gives
  // the size of the binary GUID.
  i.SourceLen = 16;
  // A cut GUID counts as success when errors are ignored; other statuses pass through unchanged.
  return s == CS::csBinaryTruncated && i.IgnoreConvertErrors ? CS::csSuccess : s;
}
CS DC::GUIDToVarBytes(TConvertInfo& i) {
  // The first two bytes of Dest are kept for the length, so the GUID starts behind them.
  const CS s = InternalGUIDToBytes(i.Source, i.SourceLen, static_cast<uint8_t*>(i.Dest) + 2, i.DestLen,
                                   i.IgnoreConvertErrors);
  i.SourceLen = s == CS::csSuccess ? 16 : 0;
  // The 16-bit length comes last because its value, 16 or 0, depends on the outcome of the
  // conversion.
  PutUnaligned<uint16_t>(i.Dest, static_cast<uint16_t>(i.SourceLen));
  return s == CS::csBinaryTruncated && i.IgnoreConvertErrors ? CS::csSuccess : s;
}
CS DC::GUIDToExtBytes(TConvertInfo& i) {
  // The GUID is built in a zeroed local buffer because the heap writer takes a finished block of
  // bytes. The offset passed is 0, so the block is copied from its first byte, and the status
  // returned is that of this copy.
  uint8_t b[16] = {};
  InternalGUIDToBytes(i.Source, i.SourceLen, b, 16, true);
  i.SourceLen = 16;
  return InternalCopyToExtBytes(i.StringHeap, b, 0, i.SourceLen, i.Dest, i.DestOffset, i.DestLen,
                                i.IgnoreConvertErrors);
}
CS DC::GUIDToExtVarBytes(TConvertInfo& i) {
  // Same steps as GUIDToExtBytes, ending in the writer for the variable-length form.
  uint8_t b[16] = {};
  InternalGUIDToBytes(i.Source, i.SourceLen, b, 16, true);
  i.SourceLen = 16;
  return InternalCopyToExtVarBytes(i.StringHeap, b, 0, i.SourceLen, i.Dest, i.DestOffset, i.DestLen,
                                   i.IgnoreConvertErrors);
}

}  // namespace ombrix
