// Converters between the application's interval structure
// (SQL_INTERVAL_STRUCT, buffer codes 160-172) and the core's integers,
// floating-point numbers, BCD and FmtBCD values, booleans, times and
// date-times, 8-bit and UTF-16 text, bytes, the numeric structures, and the
// other interval kinds; with the interval text (an ODBC interval literal,
// {INTERVAL -'1 2:3:4' DAY TO SECOND}) and its parser.
//
// The kind (1 year ... 13 minute to second) is never read from the buffer:
// it arrives in the scale of the interval side of the conversion
// (SourceScale when an interval is read, DestScale when one is written).
// Every routine that writes an interval sets its interval_type to that kind.
// Fields are named by place: F1 year or day, F2 month or hour, F3 minute,
// F4 second, F5 fraction. Failures are statuses; without
// IgnoreConvertErrors a failed conversion leaves the destination as it was.
#pragma once

#include <cstdint>
#include <string_view>

#include "conversion/NXDataTypeMapHelpers.h"
#include "odbc/conversion/ODBC_BufferTypes.h"

namespace ombrix {

class TODBCIntervalConverters {
public:
  // The value of a single-field kind (1-6) as a signed number; a second
  // with a fraction gives csFractionTruncated, other kinds 0 and
  // csInvalidDataMapping.
  static TConvertStatus InternalIntervalToInt64(const void* interval, int32_t kind, int64_t& value);
  // The same as a double, the fraction's digits as decimal places.
  static TConvertStatus InternalIntervalToFloat(const void* interval, int32_t kind, double& value);
  // A signed number into the field of a single-field kind, the other fields
  // cleared; a magnitude of 2^32 or more gives csValueOutOfRange (the
  // field takes 4294967295 when errors are ignored), another kind
  // csInvalidDataMapping. Without ignoreErrors a failure writes nothing.
  static TConvertStatus InternalInt64ToInterval(int64_t value, void* interval, int32_t kind,
                                                bool ignoreErrors);
  // The time of day that an interval of a kind with hours, minutes or
  // seconds stands for, in milliseconds since midnight (the fraction counts
  // milliseconds); csInvalidDateTimeValue for parts outside a day, a
  // negative interval and one with days, csInvalidDataMapping for the year,
  // month and day kinds.
  static TConvertStatus InternalIntervalToTime(const void* interval, int32_t kind, int32_t& msecs);
  // The time of day of a time stamp into an interval; a date other than
  // the zero date gives csDataTruncated, parts the kind cannot hold
  // csValueOutOfRange.
  static TConvertStatus InternalTimeStampToInterval(const TTimeStamp& timeStamp, void* interval,
                                                    int32_t kind, bool ignoreErrors);
  // The interval literal; csFractionTruncated when it is longer than
  // maxLen but its part before the point fits, csValueOverflow when not
  // even that fits. The whole text is returned in every case.
  // The value of an interval without its literal's braces, quotes and
  // qualifier: a minus sign for a negative interval, then the fields in the
  // kind's layout ("-3 4:5:6.25" for day to second); the qualifier words
  // ("DAY TO SECOND") go to qualifier when it is given.
  static AnsiString IntervalValueText(const void* interval, int32_t kind, AnsiString* qualifier = nullptr);
  static TConvertStatus IntervalToText(const void* interval, int32_t kind, AnsiString& text, int32_t maxLen);
  // Reads an interval literal, a quoted value with its qualifier, or a bare
  // value, for the requested kind; csInvalidIntervalValue for anything
  // else, including text of another kind.
  static TConvertStatus TextToInterval(const AnsiString& text, TSQLIntervalStruct& interval, int32_t kind);

  // ---- out of the interval
  static TConvertStatus ODBCIntervalToInt8(TConvertInfo& info);
  static TConvertStatus ODBCIntervalToUInt8(TConvertInfo& info);
  static TConvertStatus ODBCIntervalToInt16(TConvertInfo& info);
  static TConvertStatus ODBCIntervalToUInt16(TConvertInfo& info);
  static TConvertStatus ODBCIntervalToInt32(TConvertInfo& info);
  static TConvertStatus ODBCIntervalToUInt32(TConvertInfo& info);
  static TConvertStatus ODBCIntervalToInt64(TConvertInfo& info);
  static TConvertStatus ODBCIntervalToUInt64(TConvertInfo& info);
  static TConvertStatus ODBCIntervalToFloat(TConvertInfo& info);
  static TConvertStatus ODBCIntervalToSingle(TConvertInfo& info);
  static TConvertStatus ODBCIntervalToExtended(TConvertInfo& info);
  static TConvertStatus ODBCIntervalToBCD(TConvertInfo& info);
  static TConvertStatus ODBCIntervalToFmtBCD(TConvertInfo& info);
  static TConvertStatus ODBCIntervalToBool(TConvertInfo& info);
  static TConvertStatus ODBCIntervalToODBCNumeric(TConvertInfo& info);
  static TConvertStatus ODBCIntervalToODBCInterval(TConvertInfo& info);
  static TConvertStatus ODBCIntervalToTime(TConvertInfo& info);
  static TConvertStatus ODBCIntervalToDateTime(TConvertInfo& info);
  static TConvertStatus ODBCIntervalToAStr(TConvertInfo& info);
  static TConvertStatus ODBCIntervalToWStr(TConvertInfo& info);
  static TConvertStatus ODBCIntervalToExtAStr(TConvertInfo& info);
  static TConvertStatus ODBCIntervalToExtWStr(TConvertInfo& info);
  static TConvertStatus ODBCIntervalToBytes(TConvertInfo& info);
  static TConvertStatus ODBCIntervalToVarBytes(TConvertInfo& info);
  static TConvertStatus ODBCIntervalToExtBytes(TConvertInfo& info);
  static TConvertStatus ODBCIntervalToExtVarBytes(TConvertInfo& info);

  // ---- into the interval
  static TConvertStatus Int8ToODBCInterval(TConvertInfo& info);
  static TConvertStatus UInt8ToODBCInterval(TConvertInfo& info);
  static TConvertStatus Int16ToODBCInterval(TConvertInfo& info);
  static TConvertStatus UInt16ToODBCInterval(TConvertInfo& info);
  static TConvertStatus Int32ToODBCInterval(TConvertInfo& info);
  static TConvertStatus UInt32ToODBCInterval(TConvertInfo& info);
  static TConvertStatus Int64ToODBCInterval(TConvertInfo& info);
  static TConvertStatus UInt64ToODBCInterval(TConvertInfo& info);
  static TConvertStatus FloatToODBCInterval(TConvertInfo& info);
  static TConvertStatus SingleToODBCInterval(TConvertInfo& info);
  static TConvertStatus ExtendedToODBCInterval(TConvertInfo& info);
  static TConvertStatus BCDToODBCInterval(TConvertInfo& info);
  static TConvertStatus FmtBCDToODBCInterval(TConvertInfo& info);
  static TConvertStatus BoolToODBCInterval(TConvertInfo& info);
  static TConvertStatus ODBCNumericToODBCInterval(TConvertInfo& info);
  static TConvertStatus TimeToODBCInterval(TConvertInfo& info);
  static TConvertStatus DateTimeToODBCInterval(TConvertInfo& info);
  static TConvertStatus AStrToODBCInterval(TConvertInfo& info);
  static TConvertStatus WStrToODBCInterval(TConvertInfo& info);
  static TConvertStatus ExtAStrToODBCInterval(TConvertInfo& info);
  static TConvertStatus ExtWStrToODBCInterval(TConvertInfo& info);
  static TConvertStatus BytesToODBCInterval(TConvertInfo& info);
  static TConvertStatus VarBytesToODBCInterval(TConvertInfo& info);
  static TConvertStatus ExtBytesToODBCInterval(TConvertInfo& info);
  static TConvertStatus ExtVarBytesToODBCInterval(TConvertInfo& info);
};


}  // namespace ombrix
