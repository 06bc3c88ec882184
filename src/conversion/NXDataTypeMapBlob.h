// The converters whose source is a blob or memo (NXDataTypeMapBlob.cpp).
// Each takes the conversion record and returns its status, as the
// converter table (NXDataTypeMapTable.cpp) registers them.
#pragma once

#include <cstdint>

#include "conversion/NXDataTypeMap.h"

namespace ombrix {
namespace DataConverters {

// ---- blob and memo sources -------------------------------------------------------

TConvertStatus BlobToInt8(TConvertInfo& info);
// Reads the whole memo text and lets the 8-bit text rule for the same destination decide on value
// and status.
TConvertStatus MemoToInt8(TConvertInfo& info);
// As the memo form, but the text is UTF-16 and goes to the wide text rule.
TConvertStatus WideMemoToInt8(TConvertInfo& info);
// Returns csInvalidDataMapping for a blob of whatever content and leaves the destination alone;
// the same holds for the other blob-to-number forms and for BlobToBool.
TConvertStatus BlobToUInt8(TConvertInfo& info);
TConvertStatus MemoToUInt8(TConvertInfo& info);
TConvertStatus WideMemoToUInt8(TConvertInfo& info);
TConvertStatus BlobToInt16(TConvertInfo& info);
TConvertStatus MemoToInt16(TConvertInfo& info);
TConvertStatus WideMemoToInt16(TConvertInfo& info);
TConvertStatus BlobToUInt16(TConvertInfo& info);
TConvertStatus MemoToUInt16(TConvertInfo& info);
TConvertStatus WideMemoToUInt16(TConvertInfo& info);
TConvertStatus BlobToInt32(TConvertInfo& info);
TConvertStatus MemoToInt32(TConvertInfo& info);
TConvertStatus WideMemoToInt32(TConvertInfo& info);
TConvertStatus BlobToUInt32(TConvertInfo& info);
TConvertStatus MemoToUInt32(TConvertInfo& info);
TConvertStatus WideMemoToUInt32(TConvertInfo& info);
TConvertStatus BlobToInt64(TConvertInfo& info);
TConvertStatus MemoToInt64(TConvertInfo& info);
TConvertStatus WideMemoToInt64(TConvertInfo& info);
TConvertStatus BlobToUInt64(TConvertInfo& info);
TConvertStatus MemoToUInt64(TConvertInfo& info);
TConvertStatus WideMemoToUInt64(TConvertInfo& info);
TConvertStatus BlobToSingle(TConvertInfo& info);
TConvertStatus MemoToSingle(TConvertInfo& info);
TConvertStatus WideMemoToSingle(TConvertInfo& info);
TConvertStatus BlobToFloat(TConvertInfo& info);
TConvertStatus MemoToFloat(TConvertInfo& info);
TConvertStatus WideMemoToFloat(TConvertInfo& info);
TConvertStatus BlobToExtended(TConvertInfo& info);
TConvertStatus MemoToExtended(TConvertInfo& info);
TConvertStatus WideMemoToExtended(TConvertInfo& info);
TConvertStatus BlobToBCD(TConvertInfo& info);
TConvertStatus MemoToBCD(TConvertInfo& info);
TConvertStatus WideMemoToBCD(TConvertInfo& info);
TConvertStatus BlobToFmtBCD(TConvertInfo& info);
TConvertStatus MemoToFmtBCD(TConvertInfo& info);
TConvertStatus WideMemoToFmtBCD(TConvertInfo& info);
TConvertStatus BlobToBool(TConvertInfo& info);
TConvertStatus MemoToBool(TConvertInfo& info);
TConvertStatus WideMemoToBool(TConvertInfo& info);
// Expects exactly 4 bytes, or an empty blob, which gives four zero bytes. Another size is
// csInvalidBlobValue.
TConvertStatus BlobToDate(TConvertInfo& info);
TConvertStatus MemoToDate(TConvertInfo& info);
TConvertStatus WideMemoToDate(TConvertInfo& info);
// Also 4 bytes, under the same size rule as BlobToDate.
TConvertStatus BlobToTime(TConvertInfo& info);
TConvertStatus MemoToTime(TConvertInfo& info);
TConvertStatus WideMemoToTime(TConvertInfo& info);
// Expects 8 bytes; an empty blob gives eight zero bytes.
TConvertStatus BlobToDateTime(TConvertInfo& info);
TConvertStatus MemoToDateTime(TConvertInfo& info);
TConvertStatus WideMemoToDateTime(TConvertInfo& info);
// Expects 16 bytes, the size at which SQLTimeStampToBlob stores such a value.
TConvertStatus BlobToSQLTimeStamp(TConvertInfo& info);
TConvertStatus MemoToSQLTimeStamp(TConvertInfo& info);
TConvertStatus WideMemoToSQLTimeStamp(TConvertInfo& info);
// Expects 20 bytes: the 16 of the timestamp and the time zone hour and minute behind them.
TConvertStatus BlobToSQLTimeStampOffset(TConvertInfo& info);
TConvertStatus MemoToSQLTimeStampOffset(TConvertInfo& info);
TConvertStatus WideMemoToSQLTimeStampOffset(TConvertInfo& info);
// A text too long for the destination is written cut when IgnoreConvertErrors is set; otherwise
// the read's error is returned and nothing is written.
TConvertStatus MemoToAStr(TConvertInfo& info);
// The Ext forms need StringHeap in the record, which the plain forms do not use.
TConvertStatus MemoToExtAStr(TConvertInfo& info);
TConvertStatus MemoToWStr(TConvertInfo& info);
TConvertStatus MemoToExtWStr(TConvertInfo& info);
// The UTF-16 text is narrowed to 8-bit text before it is written.
TConvertStatus WideMemoToAStr(TConvertInfo& info);
TConvertStatus WideMemoToExtAStr(TConvertInfo& info);
TConvertStatus WideMemoToWStr(TConvertInfo& info);
TConvertStatus WideMemoToExtWStr(TConvertInfo& info);
// Turns each byte into one wide character, so a blob holding UTF-16 text is not decoded as such.
TConvertStatus BlobToWStr(TConvertInfo& info);
TConvertStatus BlobToExtWStr(TConvertInfo& info);
TConvertStatus BlobToBytes(TConvertInfo& info);
TConvertStatus BlobToVarBytes(TConvertInfo& info);
TConvertStatus BlobToExtBytes(TConvertInfo& info);
TConvertStatus BlobToExtVarBytes(TConvertInfo& info);
// Stores the bytes from SourceOffset to the end in the variant object that Dest points to, and
// sets SourceLen to their count.
TConvertStatus BlobToVariant(TConvertInfo& info);

}  // namespace DataConverters
}  // namespace ombrix
