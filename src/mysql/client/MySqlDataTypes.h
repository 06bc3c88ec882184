// The data-type codes that the client API reads from the provider's
// parameters (the record store's own list, by number).
#pragma once

#include <cstdint>

namespace ombrix::mydt {

constexpr uint16_t Unknown = 0, AStr = 1, ExtAStr = 2, WStr = 3, ExtWStr = 4, Int8 = 7,
                   Int16 = 8, Int32 = 9, Int64 = 10, UInt8 = 11, UInt16 = 12, UInt32 = 13,
                   UInt64 = 14, Single = 15, Float = 16, Extended = 17, Currency = 18, BCD = 19,
                   FmtBCD = 20, Date = 21, Time = 22, DateTime = 23, SQLTimeStamp = 24,
                   SQLTimeStampOffset = 25, Bool = 26, Bytes = 27, VarBytes = 28, ExtBytes = 29,
                   ExtVarBytes = 30, Blob = 31, Memo = 32, WideMemo = 33, Variant = 34, GUID = 39,
                   ODBCDate = 151, ODBCTime = 152;

}  // namespace ombrix::mydt
