// The data-type codes of the application's C buffers that the data-access
// core has no code for, the byte layouts of those buffers, and the table of
// converter pairs that join them with the core's codes in the process-wide
// converter registry.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/NXDataTypeMap.h"
#include "runtime/MemDataTypes.h"

namespace ombrix {

// ---- buffer-type codes (same 16-bit space as the core's data-type codes) ----
constexpr uint16_t dtODBCNumeric = 153;
constexpr uint16_t dtODBCGuid = 155;
constexpr uint16_t dtODBCBit = 156;
constexpr uint16_t dtODBCIntervalYear = 160;
constexpr uint16_t dtODBCIntervalMonth = 161;
constexpr uint16_t dtODBCIntervalDay = 162;
constexpr uint16_t dtODBCIntervalHour = 163;
constexpr uint16_t dtODBCIntervalMinute = 164;
constexpr uint16_t dtODBCIntervalSecond = 165;
constexpr uint16_t dtODBCIntervalYearToMonth = 166;
constexpr uint16_t dtODBCIntervalDayToHour = 167;
constexpr uint16_t dtODBCIntervalDayToMinute = 168;
constexpr uint16_t dtODBCIntervalDayToSecond = 169;
constexpr uint16_t dtODBCIntervalHourToMinute = 170;
constexpr uint16_t dtODBCIntervalHourToSecond = 171;
constexpr uint16_t dtODBCIntervalMinuteToSecond = 172;
constexpr uint16_t dtODBCUCS4String = 180;

inline bool IsODBCIntervalType(uint16_t code) {
  return code >= dtODBCIntervalYear && code <= dtODBCIntervalMinuteToSecond;
}

// The interval kinds (the interval_type of an interval buffer).
enum class TSQLInterval : uint8_t {
  SQL_IS_DUMMY = 0, SQL_IS_YEAR, SQL_IS_MONTH, SQL_IS_DAY, SQL_IS_HOUR, SQL_IS_MINUTE,
  SQL_IS_SECOND, SQL_IS_YEAR_TO_MONTH, SQL_IS_DAY_TO_HOUR, SQL_IS_DAY_TO_MINUTE,
  SQL_IS_DAY_TO_SECOND, SQL_IS_HOUR_TO_MINUTE, SQL_IS_HOUR_TO_SECOND, SQL_IS_MINUTE_TO_SECOND
};

// The kind of an interval buffer code (160-172); SQL_IS_DUMMY for any other.
inline TSQLInterval IntervalKindOf(uint16_t code) {
  return IsODBCIntervalType(code) ? static_cast<TSQLInterval>(code - 159) : TSQLInterval::SQL_IS_DUMMY;
}
// Year, month and year-to-month.
inline bool IsYearMonthInterval(TSQLInterval kind) {
  return kind == TSQLInterval::SQL_IS_YEAR || kind == TSQLInterval::SQL_IS_MONTH ||
         kind == TSQLInterval::SQL_IS_YEAR_TO_MONTH;
}

// ---- application buffer layouts (little-endian, packed as the ODBC ABI) ----
#pragma pack(push, 1)
struct TSQLDateStruct {
  int16_t year;
  uint16_t month;
  uint16_t day;
};
struct TSQLTimeStruct {
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
};
struct TSQLNumericStruct {
  uint8_t precision;
  int8_t scale;
  uint8_t sign;  // 1 positive, 0 negative
  uint8_t val[16];  // magnitude, least significant byte first
};
struct TSQLGuid {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
#pragma pack(pop)

struct TSQLYearMonth {
  uint32_t year;
  uint32_t month;
};
struct TSQLDaySecond {
  uint32_t day;
  uint32_t hour;
  uint32_t minute;
  uint32_t second;
  uint32_t fraction;
};
struct TSQLIntervalStruct {
  int32_t interval_type;
  int16_t interval_sign;  // 1 negative, 0 positive
  uint8_t padding[2];
  union {
    TSQLYearMonth year_month;
    TSQLDaySecond day_second;
  } intval;
};

static_assert(sizeof(TSQLDateStruct) == 6);
static_assert(sizeof(TSQLTimeStruct) == 6);
static_assert(sizeof(TSQLNumericStruct) == 19);
static_assert(sizeof(TSQLGuid) == 16);
static_assert(sizeof(TSQLIntervalStruct) == 28);
static_assert(offsetof(TSQLIntervalStruct, intval) == 8);

// Application buffers may be unaligned: they are read and written by copy.
template <class T>
T ReadBuffer(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
void WriteBuffer(void* p, const T& v) {
  std::memcpy(p, &v, sizeof v);
}

// ---- converter pairs ----

// One registered pair: the key (source, destination), the forward routine
// (source to destination), the reverse routine, and whether both size
// functions are Size0.
struct TODBCConverterPair {
  uint16_t Source;
  uint16_t Dest;
  TConvertProcedure Forward;
  TConvertProcedure Reverse;
  bool Size0;
};

// Every pair the ODBC layer registers, in registration order (894 pairs).
const std::vector<TODBCConverterPair>& ODBCConverterPairs();

// Picks the pairs to register (tests register parts of the table).
using TConverterPairFilter = bool (*)(const TODBCConverterPair& pair);

// Registers the ODBC converter pairs. A class with class functions only.
class TSQLODBCConverterManager {
public:
  virtual ~TSQLODBCConverterManager() = default;
  // Registers every pair of the table (those the filter accepts, when one is
  // given). Answers the number of pairs registered.
  virtual int32_t RegisterConverters(TConverterManager& manager,
                                     TConverterPairFilter filter = nullptr) const;
  // The pairs between the GUID structure and the four string codes.
  virtual int32_t RegisterGuidConverters(TConverterManager& manager,
                                         TConverterPairFilter filter = nullptr) const;
};

const TSQLODBCConverterManager& ODBCConverterManagerClass();

}  // namespace ombrix
