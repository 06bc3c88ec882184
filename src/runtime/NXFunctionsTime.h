// Clock ticks, the local offset from UTC, date arithmetic across the
// negative-date convention of TDateTime, and the date texts of Internet
// protocols (RFC 1123, RFC 850, asctime; the HTTP date form).
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/NXDateTime.h"
#include "runtime/NXSysUtils.h"

namespace ombrix {

// ---- ticks and offsets -------------------------------------------------------
// Milliseconds of the monotonic clock as a wrapping 32-bit count.
uint32_t GetTickCount();
uint64_t GetTickCount64();
// Finish - Start modulo 2^32 (2^64), right across a wrap.
uint32_t GetTickInterval(uint32_t start, uint32_t finish);
uint64_t GetTickInterval(uint64_t start, uint64_t finish);

// The local offset from UTC, read from the system once (on first use or at
// module start) and kept for the life of the process: daylight-saving
// changes later in the run are not followed.
int32_t GetLocalTimeZoneOffset();  // minutes east of UTC
int32_t GetUtcOffset(TDateTime = TDateTime());           // seconds; argument unused
int32_t GetUtcOffsetByUtcTime(TDateTime = TDateTime());  // seconds; argument unused
// Replaces the kept offset (start-up code and tests only).
void SetLocalUtcOffset(int32_t seconds);
// Reads the offset from the system now (module start).
void InitNXFunctionsTime();

// DateTime + Span days, whole days and fractions apart so that dates before
// 1899-12-30 keep their positive time fraction: -1.25 + 0.5 gives -1.75.
TDateTime AddTimeSpan(TDateTime dateTime, double span);
// AddTimeSpan, but never before 0001-01-01.
TDateTime UtcTimeToTimeZoneByOffset(TDateTime dateTime, double offsetDays);
TDateTime UtcTimeToLocalTime(TDateTime dateTime);
// The Week-th (1..4, above 4: the last) weekday (0 = Sunday) of a month at
// the given time.
TDateTime WeekdayOfMonthToDateTime(int year, int month, int dayOfWeek, int week, int hour, int minute,
                                   int second, int msec);

// ---- Internet dates ------------------------------------------------------------
// 1..7 for Sun..Sat (any case), else 0.
int StrToDay(std::string_view s);
// 1..12 by the month-name table (English, Spanish, German, Dutch, Slovene,
// French abbreviations; accented letters as code page 1252 bytes), else 0.
int StrToMonth(std::string_view s);
// "+0100" style text of a zone abbreviation, "-0000" when unknown.
AnsiString TimeZoneNameToOffset(std::string_view name);
// A zone text (+0530, +05:30, +05, or a name) as days, negative west of UTC;
// 0 for anything unreadable.
double StrToTimeZoneOffset(std::string_view s);
// Reads a date and time from the front of S; the rest (normally the zone)
// stays in S. False (and 0) when nothing readable.
bool TryInternetStrToDateTime(AnsiString& s, TDateTime& dateTime);
// The date and time of S without applying its zone; 0 when unreadable.
TDateTime InternetStrToDateTime(std::string_view s);
// S moved from its zone to local time; 0 when unreadable.
TDateTime GMTToLocalDateTime(std::string_view s);
// "Sun, 06 Nov 1994 08:49:37 GMT"; the value is written as given (UTC).
AnsiString DateTimeToHttpStr(TDateTime dateTime);
// "Sun, 6 Nov 1994 08:49:37 +0100" with the local offset.
AnsiString LocalDateTimeToGMT(TDateTime dateTime, bool gmtForZero);
// "GMT" for 0 with gmtForZero, else "+hhmm" / "-hhmm".
AnsiString TimeZoneOffsetToStr(int32_t minutes, bool gmtForZero);
// N below 100 as two digits.
AnsiString TwoDigitStr(int n);

}  // namespace ombrix
