// The converters whose source is a byte value (NXDataTypeMapBinary.cpp).
// Each takes the conversion record and returns its status, as the
// converter table (NXDataTypeMapTable.cpp) registers them.
#pragma once

#include <cstdint>

#include "conversion/NXDataTypeMap.h"

namespace ombrix {
namespace DataConverters {

// ---- binary sources ----------------------------------------------------------------

TConvertStatus BytesToInt8(TConvertInfo& info);
// Like the other numeric targets down to BytesToBool, this returns csInvalidDataMapping without
// looking at the record, so the destination stays unchanged and IgnoreConvertErrors has no effect.
TConvertStatus BytesToUInt8(TConvertInfo& info);
TConvertStatus BytesToInt16(TConvertInfo& info);
TConvertStatus BytesToUInt16(TConvertInfo& info);
TConvertStatus BytesToInt32(TConvertInfo& info);
TConvertStatus BytesToUInt32(TConvertInfo& info);
TConvertStatus BytesToInt64(TConvertInfo& info);
TConvertStatus BytesToUInt64(TConvertInfo& info);
TConvertStatus BytesToSingle(TConvertInfo& info);
TConvertStatus BytesToFloat(TConvertInfo& info);
TConvertStatus BytesToExtended(TConvertInfo& info);
TConvertStatus BytesToBCD(TConvertInfo& info);
TConvertStatus BytesToFmtBCD(TConvertInfo& info);
TConvertStatus BytesToBool(TConvertInfo& info);
// Takes exactly four bytes as a signed day number in the machine's byte order. A negative one is
// refused, or replaced by 693594 when errors are ignored; the status reports the failure in both
// cases.
TConvertStatus BytesToDate(TConvertInfo& info);
// Follows the same four-byte path as the date, with 0 as the replacement for a negative value.
TConvertStatus BytesToTime(TConvertInfo& info);
// Needs eight bytes holding a double, a millisecond count of zero or more. When errors are
// ignored, any failure stores the start of 1899-12-30 instead.
TConvertStatus BytesToDateTime(TConvertInfo& info);
// Needs 16 bytes, whose fields must also pass ValidateSQLTimeStamp.
TConvertStatus BytesToSQLTimeStamp(TConvertInfo& info);
// Needs 20 bytes, beginning with the plain timestamp. After that part passes, TimeZoneMinute must
// lie between 0 and 59.
TConvertStatus BytesToSQLTimeStampOffset(TConvertInfo& info);
// Leaves the source's byte count in SourceLen.
TConvertStatus BytesToAStr(TConvertInfo& info);
// The Ext targets also hand the record's StringHeap to the writer, so it has to be set before the
// call.
TConvertStatus BytesToExtAStr(TConvertInfo& info);
// Leaves the length of the wide string in SourceLen, which is a count of characters and not of
// bytes.
TConvertStatus BytesToWStr(TConvertInfo& info);
TConvertStatus BytesToExtWStr(TConvertInfo& info);
// SourceOffset, DestOffset and DestLen all go to the copy routine, so a value can be moved in
// pieces.
TConvertStatus BytesToBytes(TConvertInfo& info);
TConvertStatus BytesToVarBytes(TConvertInfo& info);
TConvertStatus BytesToExtBytes(TConvertInfo& info);
TConvertStatus BytesToExtVarBytes(TConvertInfo& info);
// The destination slot must hold a pointer to a TBlob, not the blob's data.
TConvertStatus BytesToBlob(TConvertInfo& info);
// The destination slot must hold a pointer to a TVariantObject. An offset at or past the end gives
// an empty value and still succeeds.
TConvertStatus BytesToVariant(TConvertInfo& info);
TConvertStatus BytesToGUID(TConvertInfo& info);
// In this group Source points at a 16-bit length with the data right behind it. The length comes
// from there, and SourceLen on entry is ignored. Numeric targets are refused as before.
TConvertStatus VarBytesToInt8(TConvertInfo& info);
TConvertStatus VarBytesToUInt8(TConvertInfo& info);
TConvertStatus VarBytesToInt16(TConvertInfo& info);
TConvertStatus VarBytesToUInt16(TConvertInfo& info);
TConvertStatus VarBytesToInt32(TConvertInfo& info);
TConvertStatus VarBytesToUInt32(TConvertInfo& info);
TConvertStatus VarBytesToInt64(TConvertInfo& info);
TConvertStatus VarBytesToUInt64(TConvertInfo& info);
TConvertStatus VarBytesToSingle(TConvertInfo& info);
TConvertStatus VarBytesToFloat(TConvertInfo& info);
TConvertStatus VarBytesToExtended(TConvertInfo& info);
TConvertStatus VarBytesToBCD(TConvertInfo& info);
TConvertStatus VarBytesToFmtBCD(TConvertInfo& info);
TConvertStatus VarBytesToBool(TConvertInfo& info);
// The length word must say 4, so the source takes six bytes in all.
TConvertStatus VarBytesToDate(TConvertInfo& info);
TConvertStatus VarBytesToTime(TConvertInfo& info);
TConvertStatus VarBytesToDateTime(TConvertInfo& info);
TConvertStatus VarBytesToSQLTimeStamp(TConvertInfo& info);
TConvertStatus VarBytesToSQLTimeStampOffset(TConvertInfo& info);
// SourceLen ends up as the length of the string actually read, which can differ from the length
// word.
TConvertStatus VarBytesToAStr(TConvertInfo& info);
TConvertStatus VarBytesToExtAStr(TConvertInfo& info);
TConvertStatus VarBytesToWStr(TConvertInfo& info);
TConvertStatus VarBytesToExtWStr(TConvertInfo& info);
TConvertStatus VarBytesToBytes(TConvertInfo& info);
TConvertStatus VarBytesToVarBytes(TConvertInfo& info);
TConvertStatus VarBytesToExtBytes(TConvertInfo& info);
TConvertStatus VarBytesToExtVarBytes(TConvertInfo& info);
TConvertStatus VarBytesToBlob(TConvertInfo& info);
TConvertStatus VarBytesToVariant(TConvertInfo& info);
TConvertStatus VarBytesToGUID(TConvertInfo& info);
// In this group Source holds a pointer to the bytes, while their count still comes from SourceLen,
// so the caller must set both.
TConvertStatus ExtBytesToInt8(TConvertInfo& info);
TConvertStatus ExtBytesToUInt8(TConvertInfo& info);
TConvertStatus ExtBytesToInt16(TConvertInfo& info);
TConvertStatus ExtBytesToUInt16(TConvertInfo& info);
TConvertStatus ExtBytesToInt32(TConvertInfo& info);
TConvertStatus ExtBytesToUInt32(TConvertInfo& info);
TConvertStatus ExtBytesToInt64(TConvertInfo& info);
TConvertStatus ExtBytesToUInt64(TConvertInfo& info);
TConvertStatus ExtBytesToSingle(TConvertInfo& info);
TConvertStatus ExtBytesToFloat(TConvertInfo& info);
TConvertStatus ExtBytesToExtended(TConvertInfo& info);
TConvertStatus ExtBytesToBCD(TConvertInfo& info);
TConvertStatus ExtBytesToFmtBCD(TConvertInfo& info);
TConvertStatus ExtBytesToBool(TConvertInfo& info);
TConvertStatus ExtBytesToDate(TConvertInfo& info);
TConvertStatus ExtBytesToTime(TConvertInfo& info);
TConvertStatus ExtBytesToDateTime(TConvertInfo& info);
TConvertStatus ExtBytesToSQLTimeStamp(TConvertInfo& info);
TConvertStatus ExtBytesToSQLTimeStampOffset(TConvertInfo& info);
TConvertStatus ExtBytesToAStr(TConvertInfo& info);
TConvertStatus ExtBytesToExtAStr(TConvertInfo& info);
TConvertStatus ExtBytesToWStr(TConvertInfo& info);
TConvertStatus ExtBytesToExtWStr(TConvertInfo& info);
TConvertStatus ExtBytesToBytes(TConvertInfo& info);
TConvertStatus ExtBytesToVarBytes(TConvertInfo& info);
TConvertStatus ExtBytesToExtBytes(TConvertInfo& info);
TConvertStatus ExtBytesToExtVarBytes(TConvertInfo& info);
TConvertStatus ExtBytesToBlob(TConvertInfo& info);
TConvertStatus ExtBytesToVariant(TConvertInfo& info);
TConvertStatus ExtBytesToGUID(TConvertInfo& info);
// Here Source holds a pointer to the length word, and SourceLen on entry is ignored. A null
// pointer counts as a value of length 0.
TConvertStatus ExtVarBytesToInt8(TConvertInfo& info);
TConvertStatus ExtVarBytesToUInt8(TConvertInfo& info);
TConvertStatus ExtVarBytesToInt16(TConvertInfo& info);
TConvertStatus ExtVarBytesToUInt16(TConvertInfo& info);
TConvertStatus ExtVarBytesToInt32(TConvertInfo& info);
TConvertStatus ExtVarBytesToUInt32(TConvertInfo& info);
TConvertStatus ExtVarBytesToInt64(TConvertInfo& info);
TConvertStatus ExtVarBytesToUInt64(TConvertInfo& info);
TConvertStatus ExtVarBytesToSingle(TConvertInfo& info);
TConvertStatus ExtVarBytesToFloat(TConvertInfo& info);
TConvertStatus ExtVarBytesToExtended(TConvertInfo& info);
TConvertStatus ExtVarBytesToBCD(TConvertInfo& info);
TConvertStatus ExtVarBytesToFmtBCD(TConvertInfo& info);
TConvertStatus ExtVarBytesToBool(TConvertInfo& info);
TConvertStatus ExtVarBytesToDate(TConvertInfo& info);
TConvertStatus ExtVarBytesToTime(TConvertInfo& info);
TConvertStatus ExtVarBytesToDateTime(TConvertInfo& info);
// A null pointer gives csInvalidBinaryValue here, because 0 is not the required 16 bytes; with
// errors ignored, an all-zero record goes through the field check.
TConvertStatus ExtVarBytesToSQLTimeStamp(TConvertInfo& info);
TConvertStatus ExtVarBytesToSQLTimeStampOffset(TConvertInfo& info);
TConvertStatus ExtVarBytesToAStr(TConvertInfo& info);
TConvertStatus ExtVarBytesToExtAStr(TConvertInfo& info);
TConvertStatus ExtVarBytesToWStr(TConvertInfo& info);
TConvertStatus ExtVarBytesToExtWStr(TConvertInfo& info);
TConvertStatus ExtVarBytesToBytes(TConvertInfo& info);
TConvertStatus ExtVarBytesToVarBytes(TConvertInfo& info);
TConvertStatus ExtVarBytesToExtBytes(TConvertInfo& info);
TConvertStatus ExtVarBytesToExtVarBytes(TConvertInfo& info);
TConvertStatus ExtVarBytesToBlob(TConvertInfo& info);
// A null pointer gives an empty value and csSuccess, with SourceLen set to 0 when the offset is
// not negative.
TConvertStatus ExtVarBytesToVariant(TConvertInfo& info);
TConvertStatus ExtVarBytesToGUID(TConvertInfo& info);

}  // namespace DataConverters
}  // namespace ombrix
