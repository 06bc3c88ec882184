// The converters whose source is a day number, milliseconds, a date-time,
// an SQL timestamp or an SQL timestamp with offset (NXDataTypeMapDateTime.cpp).
// Each takes the conversion record and returns its status, as the
// converter table (NXDataTypeMapTable.cpp) registers them.
#pragma once

#include <cstdint>

#include "conversion/NXDataTypeMap.h"

namespace ombrix {
namespace DataConverters {

// ---- date and time converters -------------------------------------------------------
// Day-number, millisecond, date-time, SQL timestamp and SQL timestamp
// offset sources into the other date types, text, memos, bytes and blobs.
TConvertStatus DateToDateTime(TConvertInfo& info);
TConvertStatus DateToSQLTimeStamp(TConvertInfo& info);
TConvertStatus DateToSQLTimeStampOffset(TConvertInfo& info);
TConvertStatus DateToAStr(TConvertInfo& info);
TConvertStatus DateToWStr(TConvertInfo& info);
TConvertStatus DateToExtAStr(TConvertInfo& info);
TConvertStatus DateToExtWStr(TConvertInfo& info);
TConvertStatus DateToMemo(TConvertInfo& info);
TConvertStatus DateToWideMemo(TConvertInfo& info);
TConvertStatus DateToBytes(TConvertInfo& info);
TConvertStatus DateToVarBytes(TConvertInfo& info);
TConvertStatus DateToExtBytes(TConvertInfo& info);
TConvertStatus DateToExtVarBytes(TConvertInfo& info);
TConvertStatus DateToBlob(TConvertInfo& info);
TConvertStatus TimeToDateTime(TConvertInfo& info);
TConvertStatus TimeToSQLTimeStamp(TConvertInfo& info);
TConvertStatus TimeToSQLTimeStampOffset(TConvertInfo& info);
TConvertStatus TimeToAStr(TConvertInfo& info);
TConvertStatus TimeToWStr(TConvertInfo& info);
TConvertStatus TimeToExtAStr(TConvertInfo& info);
TConvertStatus TimeToExtWStr(TConvertInfo& info);
TConvertStatus TimeToMemo(TConvertInfo& info);
TConvertStatus TimeToWideMemo(TConvertInfo& info);
TConvertStatus TimeToBytes(TConvertInfo& info);
TConvertStatus TimeToVarBytes(TConvertInfo& info);
TConvertStatus TimeToExtBytes(TConvertInfo& info);
TConvertStatus TimeToExtVarBytes(TConvertInfo& info);
TConvertStatus TimeToBlob(TConvertInfo& info);
TConvertStatus DateTimeToDate(TConvertInfo& info);
TConvertStatus DateTimeToTime(TConvertInfo& info);
TConvertStatus DateTimeToSQLTimeStamp(TConvertInfo& info);
TConvertStatus DateTimeToSQLTimeStampOffset(TConvertInfo& info);
TConvertStatus DateTimeToAStr(TConvertInfo& info);
TConvertStatus DateTimeToWStr(TConvertInfo& info);
TConvertStatus DateTimeToExtAStr(TConvertInfo& info);
TConvertStatus DateTimeToExtWStr(TConvertInfo& info);
TConvertStatus DateTimeToMemo(TConvertInfo& info);
TConvertStatus DateTimeToWideMemo(TConvertInfo& info);
TConvertStatus DateTimeToBytes(TConvertInfo& info);
TConvertStatus DateTimeToVarBytes(TConvertInfo& info);
TConvertStatus DateTimeToExtBytes(TConvertInfo& info);
TConvertStatus DateTimeToExtVarBytes(TConvertInfo& info);
TConvertStatus DateTimeToBlob(TConvertInfo& info);
TConvertStatus SQLTimeStampToDate(TConvertInfo& info);
TConvertStatus SQLTimeStampToTime(TConvertInfo& info);
TConvertStatus SQLTimeStampToDateTime(TConvertInfo& info);
TConvertStatus SQLTimeStampToSQLTimeStampOffset(TConvertInfo& info);
TConvertStatus SQLTimeStampToAStr(TConvertInfo& info);
TConvertStatus SQLTimeStampToWStr(TConvertInfo& info);
TConvertStatus SQLTimeStampToExtAStr(TConvertInfo& info);
TConvertStatus SQLTimeStampToExtWStr(TConvertInfo& info);
TConvertStatus SQLTimeStampToMemo(TConvertInfo& info);
TConvertStatus SQLTimeStampToWideMemo(TConvertInfo& info);
TConvertStatus SQLTimeStampToBytes(TConvertInfo& info);
TConvertStatus SQLTimeStampToVarBytes(TConvertInfo& info);
TConvertStatus SQLTimeStampToExtBytes(TConvertInfo& info);
TConvertStatus SQLTimeStampToExtVarBytes(TConvertInfo& info);
TConvertStatus SQLTimeStampToBlob(TConvertInfo& info);
TConvertStatus SQLTimeStampOffsetToDate(TConvertInfo& info);
TConvertStatus SQLTimeStampOffsetToTime(TConvertInfo& info);
TConvertStatus SQLTimeStampOffsetToDateTime(TConvertInfo& info);
TConvertStatus SQLTimeStampOffsetToSQLTimeStamp(TConvertInfo& info);
TConvertStatus SQLTimeStampOffsetToAStr(TConvertInfo& info);
TConvertStatus SQLTimeStampOffsetToWStr(TConvertInfo& info);
TConvertStatus SQLTimeStampOffsetToExtAStr(TConvertInfo& info);
TConvertStatus SQLTimeStampOffsetToExtWStr(TConvertInfo& info);
TConvertStatus SQLTimeStampOffsetToMemo(TConvertInfo& info);
TConvertStatus SQLTimeStampOffsetToWideMemo(TConvertInfo& info);
TConvertStatus SQLTimeStampOffsetToBytes(TConvertInfo& info);
TConvertStatus SQLTimeStampOffsetToVarBytes(TConvertInfo& info);
TConvertStatus SQLTimeStampOffsetToExtBytes(TConvertInfo& info);
TConvertStatus SQLTimeStampOffsetToExtVarBytes(TConvertInfo& info);
TConvertStatus SQLTimeStampOffsetToBlob(TConvertInfo& info);

// A day-number, millisecond or date-time source as a date Variant; an
// invalid value gives csInvalidDateTimeValue (its substitute is stored
// only when errors are ignored).
TConvertStatus DateToVariant(TConvertInfo& info);
TConvertStatus TimeToVariant(TConvertInfo& info);
TConvertStatus DateTimeToVariant(TConvertInfo& info);

// Day numbers (0001-01-01 is day 1) from and to calendar dates.
int32_t DayNumber(int year, int month, int day);
void DecodeDayNumber(int32_t dayNumber, int& year, int& month, int& day);
// The local offset as the two offset fields.
void LocalOffsetFields(int16_t& hour, int16_t& minute);

}  // namespace DataConverters
}  // namespace ombrix
