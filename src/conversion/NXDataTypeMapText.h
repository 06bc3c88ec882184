// The converters whose source is text, and text into large objects, bytes,
// Variants and GUIDs (NXDataTypeMapText.cpp).
// Each takes the conversion record and returns its status, as the
// converter table (NXDataTypeMapTable.cpp) registers them.
#pragma once

#include <cstdint>

#include "conversion/NXDataTypeMap.h"

namespace ombrix {
namespace DataConverters {

// ---- text sources ------------------------------------------------------------------

TConvertStatus AStrToInt8(TConvertInfo& info);
// The integer converters are not given DestLen, so the destination slot must have room for the
// full width of the type. They parse from the start of the text and ignore SourceOffset.
TConvertStatus AStrToUInt8(TConvertInfo& info);
TConvertStatus AStrToInt16(TConvertInfo& info);
TConvertStatus AStrToUInt16(TConvertInfo& info);
TConvertStatus AStrToInt32(TConvertInfo& info);
TConvertStatus AStrToUInt32(TConvertInfo& info);
TConvertStatus AStrToInt64(TConvertInfo& info);
TConvertStatus AStrToUInt64(TConvertInfo& info);
// The floating-point converters follow the same pattern as the integers, each with the parser of
// its own destination type.
TConvertStatus AStrToSingle(TConvertInfo& info);
TConvertStatus AStrToFloat(TConvertInfo& info);
TConvertStatus AStrToExtended(TConvertInfo& info);
// The two BCD forms also pass on DestLen and DestScale, so the caller has to fill in both.
TConvertStatus AStrToBCD(TConvertInfo& info);
TConvertStatus AStrToFmtBCD(TConvertInfo& info);
TConvertStatus AStrToBool(TConvertInfo& info);
// From here to SQLTimeStampOffset the text is parsed with the short date and long time formats of
// the record's settings, or of the default settings if it has none.
TConvertStatus AStrToDate(TConvertInfo& info);
TConvertStatus AStrToTime(TConvertInfo& info);
TConvertStatus AStrToDateTime(TConvertInfo& info);
TConvertStatus AStrToSQLTimeStamp(TConvertInfo& info);
TConvertStatus AStrToSQLTimeStampOffset(TConvertInfo& info);
// Same width on both sides: a negative SourceLen is measured up to the NUL and the result is
// written back to the record.
TConvertStatus AStrToAStr(TConvertInfo& info);
TConvertStatus AStrToExtAStr(TConvertInfo& info);
// The width changes, so the text passes through the default code page, SourceLen ends up as the
// count of UTF-16 units, and a negative length gives empty text.
TConvertStatus AStrToWStr(TConvertInfo& info);
TConvertStatus AStrToExtWStr(TConvertInfo& info);
// In the ExtAStr group Source addresses a slot holding a pointer to the 8-bit text, not the text
// itself; the parsing rules are those of the AStr group.
TConvertStatus ExtAStrToInt8(TConvertInfo& info);
TConvertStatus ExtAStrToUInt8(TConvertInfo& info);
TConvertStatus ExtAStrToInt16(TConvertInfo& info);
TConvertStatus ExtAStrToUInt16(TConvertInfo& info);
TConvertStatus ExtAStrToInt32(TConvertInfo& info);
TConvertStatus ExtAStrToUInt32(TConvertInfo& info);
TConvertStatus ExtAStrToInt64(TConvertInfo& info);
TConvertStatus ExtAStrToUInt64(TConvertInfo& info);
TConvertStatus ExtAStrToSingle(TConvertInfo& info);
TConvertStatus ExtAStrToFloat(TConvertInfo& info);
TConvertStatus ExtAStrToExtended(TConvertInfo& info);
TConvertStatus ExtAStrToBCD(TConvertInfo& info);
TConvertStatus ExtAStrToFmtBCD(TConvertInfo& info);
TConvertStatus ExtAStrToBool(TConvertInfo& info);
TConvertStatus ExtAStrToDate(TConvertInfo& info);
TConvertStatus ExtAStrToTime(TConvertInfo& info);
TConvertStatus ExtAStrToDateTime(TConvertInfo& info);
TConvertStatus ExtAStrToSQLTimeStamp(TConvertInfo& info);
TConvertStatus ExtAStrToSQLTimeStampOffset(TConvertInfo& info);
// Moves text from a heap buffer into the record. A null pointer with a negative length counts as
// empty.
TConvertStatus ExtAStrToAStr(TConvertInfo& info);
TConvertStatus ExtAStrToExtAStr(TConvertInfo& info);
TConvertStatus ExtAStrToWStr(TConvertInfo& info);
TConvertStatus ExtAStrToExtWStr(TConvertInfo& info);
// For parsing, UTF-16 text is first reduced to one byte per unit, so a full-width digit arrives as
// "?" and not as a digit.
TConvertStatus WStrToInt8(TConvertInfo& info);
TConvertStatus WStrToUInt8(TConvertInfo& info);
TConvertStatus WStrToInt16(TConvertInfo& info);
TConvertStatus WStrToUInt16(TConvertInfo& info);
TConvertStatus WStrToInt32(TConvertInfo& info);
TConvertStatus WStrToUInt32(TConvertInfo& info);
TConvertStatus WStrToInt64(TConvertInfo& info);
TConvertStatus WStrToUInt64(TConvertInfo& info);
TConvertStatus WStrToSingle(TConvertInfo& info);
TConvertStatus WStrToFloat(TConvertInfo& info);
TConvertStatus WStrToExtended(TConvertInfo& info);
TConvertStatus WStrToBCD(TConvertInfo& info);
TConvertStatus WStrToFmtBCD(TConvertInfo& info);
TConvertStatus WStrToBool(TConvertInfo& info);
TConvertStatus WStrToDate(TConvertInfo& info);
TConvertStatus WStrToTime(TConvertInfo& info);
TConvertStatus WStrToDateTime(TConvertInfo& info);
TConvertStatus WStrToSQLTimeStamp(TConvertInfo& info);
TConvertStatus WStrToSQLTimeStampOffset(TConvertInfo& info);
// SourceLen enters as a count of units and leaves as a count of bytes, which can be larger in a
// multi-byte code page.
TConvertStatus WStrToAStr(TConvertInfo& info);
TConvertStatus WStrToExtAStr(TConvertInfo& info);
// No conversion takes place; SourceLen and SourceOffset count units throughout.
TConvertStatus WStrToWStr(TConvertInfo& info);
TConvertStatus WStrToExtWStr(TConvertInfo& info);
// The ExtWStr group combines both differences: the slot holds a pointer, and the text behind it is
// UTF-16.
TConvertStatus ExtWStrToInt8(TConvertInfo& info);
TConvertStatus ExtWStrToUInt8(TConvertInfo& info);
TConvertStatus ExtWStrToInt16(TConvertInfo& info);
TConvertStatus ExtWStrToUInt16(TConvertInfo& info);
TConvertStatus ExtWStrToInt32(TConvertInfo& info);
TConvertStatus ExtWStrToUInt32(TConvertInfo& info);
TConvertStatus ExtWStrToInt64(TConvertInfo& info);
TConvertStatus ExtWStrToUInt64(TConvertInfo& info);
TConvertStatus ExtWStrToSingle(TConvertInfo& info);
TConvertStatus ExtWStrToFloat(TConvertInfo& info);
TConvertStatus ExtWStrToExtended(TConvertInfo& info);
TConvertStatus ExtWStrToBCD(TConvertInfo& info);
TConvertStatus ExtWStrToFmtBCD(TConvertInfo& info);
TConvertStatus ExtWStrToBool(TConvertInfo& info);
TConvertStatus ExtWStrToDate(TConvertInfo& info);
TConvertStatus ExtWStrToTime(TConvertInfo& info);
TConvertStatus ExtWStrToDateTime(TConvertInfo& info);
TConvertStatus ExtWStrToSQLTimeStamp(TConvertInfo& info);
TConvertStatus ExtWStrToSQLTimeStampOffset(TConvertInfo& info);
// The pointer is followed first and the text then converted, exactly as for WStrToAStr.
TConvertStatus ExtWStrToAStr(TConvertInfo& info);
TConvertStatus ExtWStrToExtAStr(TConvertInfo& info);
TConvertStatus ExtWStrToWStr(TConvertInfo& info);
TConvertStatus ExtWStrToExtWStr(TConvertInfo& info);

// ---- text into large objects, bytes, Variants and GUIDs ----------------------------

TConvertStatus AStrToMemo(TConvertInfo& info);
// For both memo kinds Dest addresses a slot with a pointer to an existing blob object; a null
// pointer there is an assertion, not a status.
TConvertStatus AStrToWideMemo(TConvertInfo& info);
// The four byte forms copy the text's bytes as they are, and a negative SourceLen is not measured.
TConvertStatus AStrToBytes(TConvertInfo& info);
TConvertStatus AStrToVarBytes(TConvertInfo& info);
TConvertStatus AStrToExtBytes(TConvertInfo& info);
TConvertStatus AStrToExtVarBytes(TConvertInfo& info);
// Replaces the value of the Variant object that the destination slot points to.
TConvertStatus AStrToVariant(TConvertInfo& info);
// SourceLen is replaced by the length of the text that was read.
TConvertStatus AStrToGUID(TConvertInfo& info);
TConvertStatus ExtAStrToMemo(TConvertInfo& info);
TConvertStatus ExtAStrToWideMemo(TConvertInfo& info);
TConvertStatus ExtAStrToBytes(TConvertInfo& info);
TConvertStatus ExtAStrToVarBytes(TConvertInfo& info);
TConvertStatus ExtAStrToExtBytes(TConvertInfo& info);
TConvertStatus ExtAStrToExtVarBytes(TConvertInfo& info);
TConvertStatus ExtAStrToVariant(TConvertInfo& info);
TConvertStatus ExtAStrToGUID(TConvertInfo& info);
// Converts through the default code page, while WStrToWideMemo below keeps the units unchanged.
TConvertStatus WStrToMemo(TConvertInfo& info);
TConvertStatus WStrToWideMemo(TConvertInfo& info);
// For UTF-16 sources the four byte forms double SourceLen, so "abc" is copied as 6 bytes and the
// record then says 6. SourceOffset is expected in bytes.
TConvertStatus WStrToBytes(TConvertInfo& info);
TConvertStatus WStrToVarBytes(TConvertInfo& info);
TConvertStatus WStrToExtBytes(TConvertInfo& info);
TConvertStatus WStrToExtVarBytes(TConvertInfo& info);
TConvertStatus WStrToVariant(TConvertInfo& info);
TConvertStatus WStrToGUID(TConvertInfo& info);
TConvertStatus ExtWStrToMemo(TConvertInfo& info);
TConvertStatus ExtWStrToWideMemo(TConvertInfo& info);
// Doubles the length in the same way, after following the pointer in the slot.
TConvertStatus ExtWStrToBytes(TConvertInfo& info);
TConvertStatus ExtWStrToVarBytes(TConvertInfo& info);
TConvertStatus ExtWStrToExtBytes(TConvertInfo& info);
TConvertStatus ExtWStrToExtVarBytes(TConvertInfo& info);
TConvertStatus ExtWStrToVariant(TConvertInfo& info);
TConvertStatus ExtWStrToGUID(TConvertInfo& info);
// Takes the path of WStrToWideMemo, with the flag that marks a wide memo turned off.
TConvertStatus WStrToBlob(TConvertInfo& info);
TConvertStatus ExtWStrToBlob(TConvertInfo& info);

}  // namespace DataConverters
}  // namespace ombrix
