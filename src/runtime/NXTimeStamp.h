// SQL timestamp values: the field-split timestamp and the same with an
// offset from UTC, their validation, ordering, TDateTime conversions, UTC
// conversion, pattern text, and the two custom Variant types that carry
// them.
//
// Fractions: the record does not fix the unit. The conversions of this
// module to and from TDateTime and its text reader count milliseconds; record
// buffers and the converters keep billionths (they scale by 1,000,000 around
// DateTimeToSQLTimeStamp and SQLTimeStampToDateTime).
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>

#include "runtime/NXDateTime.h"
#include "runtime/Variant.h"

namespace ombrix {

#pragma pack(push, 1)
struct TSQLTimeStamp {
  uint16_t Year;
  uint16_t Month;
  uint16_t Day;
  uint16_t Hour;
  uint16_t Minute;
  uint16_t Second;
  uint32_t Fractions;
};

// The records are trivial byte layouts: declare them with {} to zero them.
// Offset in minutes east of UTC: TimeZoneHour * 60 + TimeZoneMinute for a
// non-negative hour part, TimeZoneHour * 60 - TimeZoneMinute for a negative
// one (the minute part is kept non-negative).
struct TSQLTimeStampOffset {
  uint16_t Year;
  uint16_t Month;
  uint16_t Day;
  uint16_t Hour;
  uint16_t Minute;
  uint16_t Second;
  uint32_t Fractions;
  int16_t TimeZoneHour;
  int16_t TimeZoneMinute;
};
#pragma pack(pop)
static_assert(sizeof(TSQLTimeStamp) == 16, "TSQLTimeStamp is a 16-byte packed record");
static_assert(sizeof(TSQLTimeStampOffset) == 20, "TSQLTimeStampOffset is a 20-byte packed record");
static_assert(std::is_trivial_v<TSQLTimeStamp> && std::is_trivial_v<TSQLTimeStampOffset>);

constexpr TSQLTimeStamp NullSQLTimeStamp{};
constexpr TSQLTimeStampOffset NullSQLTimeStampOffset{};

bool IsSQLTimeStampBlank(const TSQLTimeStamp& t);
bool IsSQLTimeStampOffsetBlank(const TSQLTimeStampOffset& t);
// -1, 0 or 1 by the fields in order (Fractions by the sign of the 32-bit
// difference).
int SQLTimeStampCompare(const TSQLTimeStamp& a, const TSQLTimeStamp& b);
// Both moved to UTC; the difference of the first unequal field (not reduced
// to -1/1) or 0. The same instant in different zones is equal.
int SQLTimeStampOffsetCompare(const TSQLTimeStampOffset& a, const TSQLTimeStampOffset& b);
// Raise EConvertError for an invalid value (a blank date or time passes;
// Fractions is not checked).
void CheckSQLTimeStamp(const TSQLTimeStamp& t);
void CheckSQLTimeStampOffset(const TSQLTimeStampOffset& t);
// No exception: month, day, hour, minute, second (and the offset: hour -12
// to 14, minutes 0..59, no minutes at 14) within their ranges.
bool IsValidSQLTimeStamp(const TSQLTimeStamp& t);
bool IsValidSQLTimeStampOffset(const TSQLTimeStampOffset& t);

// Fractions in milliseconds.
TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value);
// 0 for a blank record; raises the date/time encoding's EConvertError for an
// impossible date or time (milliseconds are the low 16 bits of Fractions).
TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& t);
// With the local offset, or with the given one (each cut to 16 bits).
TSQLTimeStampOffset DateTimeToSQLTimeStampOffset(TDateTime value);
TSQLTimeStampOffset DateTimeToSQLTimeStampOffset(TDateTime value, int32_t tzHour, int32_t tzMinute);
// The local fields; the offset is ignored.
TDateTime SQLTimeStampOffsetToDateTime(const TSQLTimeStampOffset& t);

// The record-buffer unit: the same conversions with Fractions in billionths
// (milliseconds times 1,000,000 one way; billionths divided by 1,000,000,
// the sub-millisecond rest dropped, the other way).
constexpr uint32_t NanosPerMilli = 1000000;
TSQLTimeStamp DateTimeToSQLTimeStampNanos(TDateTime value);
TDateTime SQLTimeStampNanosToDateTime(const TSQLTimeStamp& t);
// The fields moved to UTC / from UTC into the record's own offset.
TSQLTimeStamp ConvertToUTC(const TSQLTimeStampOffset& t);
TSQLTimeStamp ConvertFromUTC(const TSQLTimeStampOffset& t);

// ---- text ---------------------------------------------------------------------------
// Formats the fields by a date/time pattern ("z" runs print Fractions: n z
// give the first n digits of Fractions zero-padded to n).
void DateTimeToString(AnsiString& result, std::string_view pattern, const TSQLTimeStamp& t,
                      const TFormatSettings& fs);
AnsiString SQLTimeStampToStr(std::string_view pattern, const TSQLTimeStamp& t,
                             const TFormatSettings& fs = FormatSettings());
// Reads a date and time; `digits` sub-second digits go to Fractions (3 for
// milliseconds). The first form leaves the value unchanged for an empty
// text; both set the null value when they fail.
bool TryStrToSQLTimeStamp(std::string_view s, TSQLTimeStamp& t, int digits);
bool TryStrToSQLTimeStamp(std::string_view s, TSQLTimeStamp& t, const TFormatSettings& fs, int digits);
// Raise EConvertError "Could not parse SQL TimeStamp string".
TSQLTimeStamp StrToSQLTimeStamp(std::string_view s, int digits);
// A date and time optionally followed by blanks and a zone "+hh:nn" /
// "-hh:nn". A zone part that is no time raises EConvertError.
bool TryStrToSQLTimeStampOffset(std::string_view s, TSQLTimeStampOffset& t, int digits);
// Raises EConvertError "Could not parse SQL TimeStamp Offset string".
TSQLTimeStampOffset StrToSQLTimeStampOffset(std::string_view s, int digits);
// The sub-second digits after the seconds of a date/time text, padded on
// the right to `digits`; 0 when there are none or the text is unreadable.
uint32_t ExtractMSecFromString(std::string_view s, const TFormatSettings& fs, int digits);

// ---- Variant types ------------------------------------------------------------------
// Holders of one record each; the constructors validate (an invalid value
// raises and no object results).
class TSQLTimeStampData {
public:
  explicit TSQLTimeStampData(const TSQLTimeStamp& value);
  explicit TSQLTimeStampData(const TSQLTimeStampData& source) : TSQLTimeStampData(source.FValue) {}
  const TSQLTimeStamp& Value() const { return FValue; }
  // Validates and takes another value (an invalid one raises and the
  // holder keeps its value).
  void Assign(const TSQLTimeStamp& value);

private:
  TSQLTimeStamp FValue;
};

class TSQLTimeStampOffsetData {
public:
  // Parsed with 3 digits; unreadable text raises EConvertError "Could not
  // parse SQL TimeStamp Offset string".
  explicit TSQLTimeStampOffsetData(std::string_view text);
  explicit TSQLTimeStampOffsetData(const TSQLTimeStampOffset& value);
  explicit TSQLTimeStampOffsetData(const TSQLTimeStampOffsetData& source)
      : TSQLTimeStampOffsetData(source.FValue) {}
  const TSQLTimeStampOffset& Value() const { return FValue; }

private:
  TSQLTimeStampOffset FValue;
};

// Registers the two custom Variant types (plain first, then offset) and
// reads the local UTC offset; FiniNXTimeStamp unregisters them. Calls nest:
// only the first Init and the last Fini act.
void InitNXTimeStamp();
void FiniNXTimeStamp();

// The registered codes (0 before InitNXTimeStamp).
TVarType VarSQLTimeStamp();
TVarType VarSQLTimeStampOffset();
Variant VarSQLTimeStampCreate();
Variant VarSQLTimeStampCreate(const TSQLTimeStamp& value);
void VarSQLTimeStampCreate(Variant& dest, const TSQLTimeStamp& value);
Variant VarSQLTimeStampOffsetCreate();
Variant VarSQLTimeStampOffsetCreate(const TSQLTimeStampOffset& value);
void VarSQLTimeStampOffsetCreate(Variant& dest, const TSQLTimeStampOffset& value);
// Exactly the registered code (a by-reference Variant is not recognised).
bool VarIsSQLTimeStamp(const Variant& v);
bool VarIsSQLTimeStampOffset(const Variant& v);
// Empty/Null give the null record; double and date Variants convert (ms);
// the type's own Variant gives its value; anything else raises
// EVariantTypeCastError "Invalid variant type cast". The offset form also
// reads text.
TSQLTimeStamp VarToSQLTimeStamp(const Variant& v);
TSQLTimeStampOffset VarToSQLTimeStampOffset(const Variant& v);

}  // namespace ombrix
