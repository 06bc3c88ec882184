// Converters between the application's date, time and GUID structures
// (SQL_DATE_STRUCT, SQL_TIME_STRUCT, SQLGUID; buffer codes 151, 152, 155)
// and the core's values: dates, times, date-times, SQL timestamps, 8-bit and
// UTF-16 text, bytes and the GUID text. Each routine has the converter
// signature and reports every failure as a status: a structure or value that
// is not a valid date, time or GUID gives csInvalidDateTimeValue or
// csInvalidGUIDValue for that value and never raises, so that one bad value
// cannot abort a whole rowset.
//
// The structures are application memory: read and written byte by byte
// (little-endian, no alignment assumed). Destination capacities are those of
// the converter contract: DestLen counts characters without the terminator
// the text writers add after them.
#pragma once

#include <string_view>

#include "conversion/NXDataTypeMap.h"
#include "conversion/NXDataTypeMapHelpers.h"

namespace ombrix {

class TODBCDateTimeConverters {
public:
  // The checked date or time of a structure; the all-zero structure is the
  // zero date-time value. A structure that is no date or time gives 0 and
  // csInvalidDateTimeValue.
  static TConvertStatus InternalODBCDateToDateTime(const void* source, TDateTime& value);
  static TConvertStatus InternalODBCTimeToDateTime(const void* source, TDateTime& value);
  // Date or time text (a date with an optional time, parsed with Format)
  // into a structure: csInvalidDateTimeValue for text that is no date or
  // time (1899-12-30 or midnight written when errors are ignored),
  // csDataTruncated when a time of day (a date) is lost.
  static TConvertStatus InternalStrToODBCDate(const AnsiString& text, const AnsiString& format,
                                              void* dest, bool ignoreErrors);
  static TConvertStatus InternalStrToODBCTime(const AnsiString& text, const AnsiString& format,
                                              void* dest, bool ignoreErrors);
  // GUID text (blanks around it allowed, braces optional) into the 16-byte
  // structure.
  static TConvertStatus InternalStrToODBCGuid(const AnsiString& text, void* dest, bool ignoreErrors);
  // The 38-character braced text of a GUID structure, upper-case digits.
  static AnsiString ODBCGuidText(const void* source);

  // ---- structures as sources
  static TConvertStatus ODBCDateToDate(TConvertInfo& info);
  static TConvertStatus ODBCDateToDateTime(TConvertInfo& info);
  static TConvertStatus ODBCDateToSQLTimeStamp(TConvertInfo& info);
  static TConvertStatus ODBCDateToAStr(TConvertInfo& info);
  static TConvertStatus ODBCDateToWStr(TConvertInfo& info);
  static TConvertStatus ODBCDateToExtAStr(TConvertInfo& info);
  static TConvertStatus ODBCDateToExtWStr(TConvertInfo& info);
  static TConvertStatus ODBCDateToBytes(TConvertInfo& info);
  static TConvertStatus ODBCDateToVarBytes(TConvertInfo& info);
  static TConvertStatus ODBCDateToExtBytes(TConvertInfo& info);
  static TConvertStatus ODBCDateToExtVarBytes(TConvertInfo& info);
  static TConvertStatus ODBCTimeToTime(TConvertInfo& info);
  static TConvertStatus ODBCTimeToDateTime(TConvertInfo& info);
  static TConvertStatus ODBCTimeToSQLTimeStamp(TConvertInfo& info);
  static TConvertStatus ODBCTimeToAStr(TConvertInfo& info);
  static TConvertStatus ODBCTimeToWStr(TConvertInfo& info);
  static TConvertStatus ODBCTimeToExtAStr(TConvertInfo& info);
  static TConvertStatus ODBCTimeToExtWStr(TConvertInfo& info);
  static TConvertStatus ODBCTimeToBytes(TConvertInfo& info);
  static TConvertStatus ODBCTimeToVarBytes(TConvertInfo& info);
  static TConvertStatus ODBCTimeToExtBytes(TConvertInfo& info);
  static TConvertStatus ODBCTimeToExtVarBytes(TConvertInfo& info);
  static TConvertStatus ODBCGuidToAStr(TConvertInfo& info);
  static TConvertStatus ODBCGuidToWStr(TConvertInfo& info);
  static TConvertStatus ODBCGuidToExtAStr(TConvertInfo& info);
  static TConvertStatus ODBCGuidToExtWStr(TConvertInfo& info);
  static TConvertStatus ODBCGuidToGUID(TConvertInfo& info);
  static TConvertStatus ODBCGuidToBytes(TConvertInfo& info);
  static TConvertStatus ODBCGuidToVarBytes(TConvertInfo& info);
  static TConvertStatus ODBCGuidToExtBytes(TConvertInfo& info);
  static TConvertStatus ODBCGuidToExtVarBytes(TConvertInfo& info);

  // ---- structures as destinations
  static TConvertStatus DateToODBCDate(TConvertInfo& info);
  static TConvertStatus DateTimeToODBCDate(TConvertInfo& info);
  static TConvertStatus SQLTimeStampToODBCDate(TConvertInfo& info);
  static TConvertStatus AStrToODBCDate(TConvertInfo& info);
  static TConvertStatus WStrToODBCDate(TConvertInfo& info);
  static TConvertStatus ExtAStrToODBCDate(TConvertInfo& info);
  static TConvertStatus ExtWStrToODBCDate(TConvertInfo& info);
  static TConvertStatus BytesToODBCDate(TConvertInfo& info);
  static TConvertStatus VarBytesToODBCDate(TConvertInfo& info);
  static TConvertStatus ExtBytesToODBCDate(TConvertInfo& info);
  static TConvertStatus ExtVarBytesToODBCDate(TConvertInfo& info);
  static TConvertStatus TimeToODBCTime(TConvertInfo& info);
  static TConvertStatus DateTimeToODBCTime(TConvertInfo& info);
  static TConvertStatus SQLTimeStampToODBCTime(TConvertInfo& info);
  static TConvertStatus AStrToODBCTime(TConvertInfo& info);
  static TConvertStatus WStrToODBCTime(TConvertInfo& info);
  static TConvertStatus ExtAStrToODBCTime(TConvertInfo& info);
  static TConvertStatus ExtWStrToODBCTime(TConvertInfo& info);
  static TConvertStatus BytesToODBCTime(TConvertInfo& info);
  static TConvertStatus VarBytesToODBCTime(TConvertInfo& info);
  static TConvertStatus ExtBytesToODBCTime(TConvertInfo& info);
  static TConvertStatus ExtVarBytesToODBCTime(TConvertInfo& info);
  static TConvertStatus AStrToODBCGuid(TConvertInfo& info);
  static TConvertStatus WStrToODBCGuid(TConvertInfo& info);
  static TConvertStatus ExtAStrToODBCGuid(TConvertInfo& info);
  static TConvertStatus ExtWStrToODBCGuid(TConvertInfo& info);
  static TConvertStatus GUIDToODBCGuid(TConvertInfo& info);
  static TConvertStatus BytesToODBCGuid(TConvertInfo& info);
  static TConvertStatus VarBytesToODBCGuid(TConvertInfo& info);
  static TConvertStatus ExtBytesToODBCGuid(TConvertInfo& info);
  static TConvertStatus ExtVarBytesToODBCGuid(TConvertInfo& info);
};

// The converter of a TIME column (a date-time on 1899-12-30, days beyond
// 24 hours included) into a timestamp structure: the time on today's date.
TOnDemandConverter* TimeColumnToSQLTimeStampConverter();


}  // namespace ombrix
