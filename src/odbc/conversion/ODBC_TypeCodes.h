// The ODBC type codes: SQL data types, C data types of application buffers and
// the date-time and interval subcodes. The converters below the handles use
// them as well as the call interface above.
#pragma once

#include <cstdint>

namespace ombrix {

// SQL data types (concise and verbose).
constexpr int16_t SQL_GUID = -11;
constexpr int16_t SQL_WLONGVARCHAR = -10;
constexpr int16_t SQL_WVARCHAR = -9;
constexpr int16_t SQL_WCHAR = -8;
constexpr int16_t SQL_BIT = -7;
constexpr int16_t SQL_TINYINT = -6;
constexpr int16_t SQL_BIGINT = -5;
constexpr int16_t SQL_LONGVARBINARY = -4;
constexpr int16_t SQL_VARBINARY = -3;
constexpr int16_t SQL_BINARY = -2;
constexpr int16_t SQL_LONGVARCHAR = -1;
constexpr int16_t SQL_UNKNOWN_TYPE = 0;
constexpr int16_t SQL_CHAR = 1;
constexpr int16_t SQL_NUMERIC = 2;
constexpr int16_t SQL_DECIMAL = 3;
constexpr int16_t SQL_INTEGER = 4;
constexpr int16_t SQL_SMALLINT = 5;
constexpr int16_t SQL_FLOAT = 6;
constexpr int16_t SQL_REAL = 7;
constexpr int16_t SQL_DOUBLE = 8;
constexpr int16_t SQL_DATE = 9;
constexpr int16_t SQL_DATETIME = 9;
constexpr int16_t SQL_INTERVAL = 10;
constexpr int16_t SQL_TIME = 10;
constexpr int16_t SQL_TIMESTAMP = 11;
constexpr int16_t SQL_VARCHAR = 12;
constexpr int16_t SQL_TYPE_DATE = 91;
constexpr int16_t SQL_TYPE_TIME = 92;
constexpr int16_t SQL_TYPE_TIMESTAMP = 93;
constexpr int16_t SQL_INTERVAL_YEAR = 101;
constexpr int16_t SQL_INTERVAL_MONTH = 102;
constexpr int16_t SQL_INTERVAL_DAY = 103;
constexpr int16_t SQL_INTERVAL_HOUR = 104;
constexpr int16_t SQL_INTERVAL_MINUTE = 105;
constexpr int16_t SQL_INTERVAL_SECOND = 106;
constexpr int16_t SQL_INTERVAL_YEAR_TO_MONTH = 107;
constexpr int16_t SQL_INTERVAL_DAY_TO_HOUR = 108;
constexpr int16_t SQL_INTERVAL_DAY_TO_MINUTE = 109;
constexpr int16_t SQL_INTERVAL_DAY_TO_SECOND = 110;
constexpr int16_t SQL_INTERVAL_HOUR_TO_MINUTE = 111;
constexpr int16_t SQL_INTERVAL_HOUR_TO_SECOND = 112;
constexpr int16_t SQL_INTERVAL_MINUTE_TO_SECOND = 113;

// C data types of application buffers.
constexpr int16_t SQL_C_UTINYINT = -28;
constexpr int16_t SQL_C_UBIGINT = -27;
constexpr int16_t SQL_C_STINYINT = -26;
constexpr int16_t SQL_C_SBIGINT = -25;
constexpr int16_t SQL_C_ULONG = -18;
constexpr int16_t SQL_C_USHORT = -17;
constexpr int16_t SQL_C_SLONG = -16;
constexpr int16_t SQL_C_SSHORT = -15;
constexpr int16_t SQL_C_GUID = -11;
constexpr int16_t SQL_C_WCHAR = -8;
constexpr int16_t SQL_C_BIT = -7;
constexpr int16_t SQL_C_TINYINT = -6;
constexpr int16_t SQL_C_BINARY = -2;
constexpr int16_t SQL_C_CHAR = 1;
constexpr int16_t SQL_C_NUMERIC = 2;
constexpr int16_t SQL_C_LONG = 4;
constexpr int16_t SQL_C_SHORT = 5;
constexpr int16_t SQL_C_FLOAT = 7;
constexpr int16_t SQL_C_DOUBLE = 8;
constexpr int16_t SQL_C_DATE = 9;
constexpr int16_t SQL_C_TIME = 10;
constexpr int16_t SQL_C_TIMESTAMP = 11;
constexpr int16_t SQL_C_TYPE_DATE = 91;
constexpr int16_t SQL_C_TYPE_TIME = 92;
constexpr int16_t SQL_C_TYPE_TIMESTAMP = 93;
constexpr int16_t SQL_C_DEFAULT = 99;
// The type of the application descriptor's record (SQLGetData's target type).
constexpr int16_t SQL_ARD_TYPE = -99;

// Date-time and interval subcodes.
constexpr int16_t SQL_CODE_DATE = 1;
constexpr int16_t SQL_CODE_TIME = 2;
constexpr int16_t SQL_CODE_TIMESTAMP = 3;
constexpr int16_t SQL_CODE_YEAR = 1;
constexpr int16_t SQL_CODE_MONTH = 2;
constexpr int16_t SQL_CODE_DAY = 3;
constexpr int16_t SQL_CODE_HOUR = 4;
constexpr int16_t SQL_CODE_MINUTE = 5;
constexpr int16_t SQL_CODE_SECOND = 6;
constexpr int16_t SQL_CODE_YEAR_TO_MONTH = 7;
constexpr int16_t SQL_CODE_DAY_TO_HOUR = 8;
constexpr int16_t SQL_CODE_DAY_TO_MINUTE = 9;
constexpr int16_t SQL_CODE_DAY_TO_SECOND = 10;
constexpr int16_t SQL_CODE_HOUR_TO_MINUTE = 11;
constexpr int16_t SQL_CODE_HOUR_TO_SECOND = 12;
constexpr int16_t SQL_CODE_MINUTE_TO_SECOND = 13;

// Kinds of SQL data types: narrow and wide character types, binary types,
// the ODBC 3 date-time types (DATE to TIMESTAMP) and the interval types.
constexpr bool IsCharTypeCode(int t) { return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR; }
constexpr bool IsWideCharTypeCode(int t) { return t >= SQL_WLONGVARCHAR && t <= SQL_WCHAR; }
constexpr bool IsBinaryTypeCode(int t) { return t >= SQL_LONGVARBINARY && t <= SQL_BINARY; }
constexpr bool IsCharOrBinaryTypeCode(int t) {
  return IsCharTypeCode(t) || IsWideCharTypeCode(t) || IsBinaryTypeCode(t);
}
constexpr bool IsDateTimeTypeCode(int t) { return t >= SQL_TYPE_DATE && t <= SQL_TYPE_TIMESTAMP; }
constexpr bool IsIntervalTypeCode(int t) { return t >= SQL_INTERVAL_YEAR && t <= SQL_INTERVAL_MINUTE_TO_SECOND; }

}  // namespace ombrix
