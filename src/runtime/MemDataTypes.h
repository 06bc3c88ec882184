// The record store's vocabulary: its errors and message texts, the
// data-type codes of field values and the small enumerations and option sets
// that converters, providers and the ODBC layer share with it.
#pragma once

#include <cstdint>

#include "runtime/NXSysUtils.h"

namespace ombrix {

// ---- errors and texts ----

// The record store's own failures (bad marks, sizes that do not fit, stale
// buffers). Internal consistency failures raise EAssertionFailed with the
// module name and line.
OMBRIX_DECLARE_EXCEPTION(EMemDataError, Exception);

inline constexpr const char* SFieldNotFound = "Field %s not found";
inline constexpr const char* SInvalidSharedObject = "Invalid SharedObject";
inline constexpr const char* SInvalidBlob = "Invalid BLOB";
inline constexpr const char* SBlobMustBeCached = "Blob must be in cached mode";
inline constexpr const char* SInvalidBlobPosition = "Invalid BLOB position";
inline constexpr const char* SMemoryCantBeAllocated =
    "Memory can't be allocated for %s rows, size of %s each";
inline constexpr const char* SInvalidStringHeapBuffer = "Invalid string heap buffer";
inline constexpr const char* STooManyBufferReferences = "Too many references to a string heap buffer";
inline constexpr const char* SBlobTooLarge = "BLOB value exceeds 4 GB";
inline constexpr const char* SValueTooLarge = "Value too large for a record buffer";

// Raises EAssertionFailed "Assertion failure (MemData, line <line>)".
[[noreturn]] void MemDataAssert(int line);

// ---- data-type codes ----

constexpr uint16_t dtUnknown = 0;
constexpr uint16_t dtAStr = 1;
constexpr uint16_t dtExtAStr = 2;
constexpr uint16_t dtWStr = 3;
constexpr uint16_t dtExtWStr = 4;
// Fixed-length 8-bit and UTF-16 strings: requested by mapping rules, fetched
// as dtAStr and dtWStr; dtFixedAStr also marks a fixed-length field.
constexpr uint16_t dtFixedAStr = 5;
constexpr uint16_t dtFixedWStr = 6;
constexpr uint16_t dtInt8 = 7;
constexpr uint16_t dtInt16 = 8;
constexpr uint16_t dtInt32 = 9;
constexpr uint16_t dtInt64 = 10;
constexpr uint16_t dtUInt8 = 11;
constexpr uint16_t dtUInt16 = 12;
constexpr uint16_t dtUInt32 = 13;
constexpr uint16_t dtUInt64 = 14;
constexpr uint16_t dtSingle = 15;
constexpr uint16_t dtFloat = 16;
constexpr uint16_t dtExtended = 17;
constexpr uint16_t dtCurrency = 18;
constexpr uint16_t dtBCD = 19;
constexpr uint16_t dtFmtBCD = 20;
constexpr uint16_t dtDate = 21;
constexpr uint16_t dtTime = 22;
constexpr uint16_t dtDateTime = 23;
constexpr uint16_t dtSQLTimeStamp = 24;
constexpr uint16_t dtSQLTimeStampOffset = 25;
constexpr uint16_t dtBool = 26;
constexpr uint16_t dtBytes = 27;
constexpr uint16_t dtVarBytes = 28;
constexpr uint16_t dtExtBytes = 29;
constexpr uint16_t dtExtVarBytes = 30;
constexpr uint16_t dtBlob = 31;
constexpr uint16_t dtMemo = 32;
constexpr uint16_t dtWideMemo = 33;
constexpr uint16_t dtVariant = 34;
constexpr uint16_t dtGUID = 39;
// Structures of the outside interfaces kept in record buffers.
constexpr uint16_t dtDateStruct = 151;     // year, month, day as 16-bit values
constexpr uint16_t dtTimeStruct = 152;     // hour, minute, second as 16-bit values
constexpr uint16_t dtNumericStruct = 153;  // DB_NUMERIC
constexpr uint16_t dtNumericStruct2 = 154; // DB_NUMERIC
constexpr uint16_t dtGUIDStruct = 155;     // 16 bytes
constexpr uint16_t dtBitByte = 156;        // one byte
// A signed time span with hours past 24: hour, minute, second, a negative
// flag (16-bit values) and microseconds (32-bit); a MySQL TIME.
constexpr uint16_t dtTimeSpanStruct = 157;
// The ODBC structure codes double as storage types of DATE, TIME and DECIMAL
// columns of the MySQL record set.
constexpr uint16_t dtODBCDate = dtDateStruct;
constexpr uint16_t dtODBCTime = dtTimeStruct;
constexpr uint16_t dtODBCDecimal = dtNumericStruct2;

inline constexpr const char* SCannotConvertType = "Cannot convert type";

// Bytes of the length word that heads the area of a code with HasValueLen.
constexpr int32_t ValueLenSize = 2;

enum class TFieldDescKind : uint8_t { fdkData, fdkCached, fdkCalculated, fdkInternalCalc };
// How GetDateFromBuf/PutDateToBuf see the outside value.
enum class TDateFormat : uint8_t { dfMSecs, dfDateTime, dfTime, dfDate };

// Options of every comparison of field values (a set: one bit each).
using TCompareOptions = uint8_t;
constexpr TCompareOptions coCaseInsensitive = 1;   // text ignores letter case
constexpr TCompareOptions coPartialKey = 2;        // the value matches a prefix of the field value
constexpr TCompareOptions coPartialCompare = 4;    // the value matches anywhere in the field value
constexpr TCompareOptions coOrdinalCompare = 8;    // text by code units; wins over coCaseInsensitive
constexpr TCompareOptions coInvertNullOrder = 16;  // NULL sorts after every value

// The kind of a sort column.
enum class TSortType : uint8_t { stCaseSensitive, stCaseInsensitive, stBinary };

// Tolerances of floating-point comparisons (applied only above 0).
constexpr float SingleValueDelta = 0;
constexpr double DoubleValueDelta = 0;
constexpr double DateTimeValueDelta = 1.15e-8;  // days: about one millisecond

}  // namespace ombrix
