// Short names for the record store's data-type codes that the client API
// reads from the provider's parameters, plus the ODBC date and time
// structure codes that also serve as parameter types.
#pragma once

#include <cstdint>

#include "runtime/MemDataTypes.h"

namespace ombrix::mydt {

constexpr uint16_t Unknown = dtUnknown, AStr = dtAStr, ExtAStr = dtExtAStr, WStr = dtWStr,
                   ExtWStr = dtExtWStr, Int8 = dtInt8, Int16 = dtInt16, Int32 = dtInt32,
                   Int64 = dtInt64, UInt8 = dtUInt8, UInt16 = dtUInt16, UInt32 = dtUInt32,
                   UInt64 = dtUInt64, Single = dtSingle, Float = dtFloat, Extended = dtExtended,
                   Currency = dtCurrency, BCD = dtBCD, FmtBCD = dtFmtBCD, Date = dtDate,
                   Time = dtTime, DateTime = dtDateTime, SQLTimeStamp = dtSQLTimeStamp,
                   SQLTimeStampOffset = dtSQLTimeStampOffset, Bool = dtBool, Bytes = dtBytes,
                   VarBytes = dtVarBytes, ExtBytes = dtExtBytes, ExtVarBytes = dtExtVarBytes,
                   Blob = dtBlob, Memo = dtMemo, WideMemo = dtWideMemo, Variant = dtVariant,
                   GUID = dtGUID;
// The ODBC date and time structures.
constexpr uint16_t ODBCDate = 151, ODBCTime = 152;
// The MySQL provider's TIME span (sign, hours past 24, microseconds).
constexpr uint16_t MyTime = dtTimeSpanStruct;

}  // namespace ombrix::mydt
