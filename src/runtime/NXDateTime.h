// Dates and times: the TDateTime value, the time-stamp pair, encoding and
// decoding, and date/time text by the format settings.
//
// TDateTime counts days from 1899-12-30 (day 0) with the time of day as the
// fraction. Before 1899-12-30 the time of day is subtracted from the negative
// day count: 1899-12-29 06:00 is -1.25. -693593 is 0001-01-01.
//
// The time stamp pairs a day number (0001-01-01 is day 1, 1899-12-30 is day
// 693594) with milliseconds since midnight. Its "milliseconds" form is a
// double holding day number * 86400000 + milliseconds of the day.
#pragma once

#include <compare>
#include <cstdint>
#include <string_view>

#include "runtime/NXConvert.h"
#include "runtime/NXSysUtils.h"

namespace ombrix {

struct TDateTime {
  double Value = 0;
  constexpr TDateTime() = default;
  constexpr explicit TDateTime(double v) : Value(v) {}
  friend constexpr auto operator<=>(TDateTime a, TDateTime b) = default;
};

struct TTimeStamp {
  int32_t Time = 0;  // milliseconds since midnight
  int32_t Date = 0;  // day number, 0001-01-01 is 1
};

constexpr int32_t DateDelta = 693594;  // day number of 1899-12-30
constexpr int32_t MSecsPerDay = 86400000;
constexpr int32_t SecsPerDay = 86400;
constexpr double MinDateTime = -693593.0;           // 0001-01-01
constexpr double MaxDateTime = 2958465.99999999;    // 9999-12-31 23:59:59.999

bool IsLeapYear(int year);
// Days of the month (1..12) in that year; 0 for a month outside 1..12.
int DaysInAMonth(int year, int month);

// Encoding: False (value unchanged) for a part outside its range.
bool TryEncodeDate(int year, int month, int day, TDateTime& date);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& time);
bool TryEncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec,
                       TDateTime& value);
// The same, raising EConvertError "Invalid argument to date encode" /
// "Invalid argument to time encode".
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec);

// Decoding. Values outside 0001-01-01 .. 9999-12-31 (and NaN) decode the
// date as all zeros; the time part is rounded to the nearest millisecond.
void DecodeDate(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day);
void DecodeTime(TDateTime value, uint16_t& hour, uint16_t& min, uint16_t& sec, uint16_t& msec);
void DecodeDateTime(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day,
                    uint16_t& hour, uint16_t& min, uint16_t& sec, uint16_t& msec);
// 1 = Sunday .. 7 = Saturday.
int DayOfWeek(TDateTime value);
// The whole-day part and the time-of-day part of a value (both carry the
// sign convention: DateOf(-1.25) is -1, TimeOf(-1.25) is 0.25).
TDateTime DateOf(TDateTime value);
TDateTime TimeOf(TDateTime value);

// Time stamps. Out-of-range values (NaN, beyond 9999-12-31) raise
// EConvertError instead of reaching an integer cast.
TTimeStamp DateTimeToTimeStamp(TDateTime value);
// Raises EConvertError "'%d.%d' is not a valid timestamp" (Date, Time) for
// Time < 0 or Date <= 0.
TDateTime TimeStampToDateTime(const TTimeStamp& value);
double TimeStampToMSecs(const TTimeStamp& value);
// Raises EConvertError for a negative or non-finite count.
TTimeStamp MSecsToTimeStamp(double msecs);
// Day number of the date part (1899-12-30 = 693594) and milliseconds of the
// day, for the record store's date forms.
int32_t DateTimeToDayNumber(TDateTime value);
int32_t DateTimeToMSecOfDay(TDateTime value);

// The current local date and time (clock plus the process's UTC offset).
TDateTime Now();
TDateTime NowUTC();

// ---- text -------------------------------------------------------------------

// The field form that the pattern formatter reads. Fractions is the
// sub-second count printed by "z" runs (milliseconds for a TDateTime).
struct TDateTimeFields {
  uint16_t Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  uint32_t Fractions = 0;
};

// Formats by a pattern: d dd ddd dddd ddddd dddddd, m mm mmm mmmm, yy yyyy,
// h hh, n nn, s ss, z..zzzzzzz (n "z" print the first n digits of Fractions
// zero-padded to n), t tt, c, am/pm a/p ampm, aaa aaaa, "/" and
// ":" for the separators, quoted literals. "m" right after an "h" means
// minutes. An empty pattern means "c". Pattern formats taken from the
// settings expand one level deep. Weekday names of an impossible date raise
// EConvertError.
AnsiString FormatDateTimeFields(std::string_view pattern, const TDateTimeFields& fields,
                                const TFormatSettings& fs = FormatSettings());
// The same for a TDateTime, whose sub-second part is milliseconds: "z"
// prints them without padding, "zz" and longer runs with three digits.
AnsiString FormatDateTime(std::string_view pattern, TDateTime value,
                          const TFormatSettings& fs = FormatSettings());
// Short date, then a blank and the long time unless the time is midnight.
AnsiString DateTimeToStr(TDateTime value, const TFormatSettings& fs = FormatSettings());
AnsiString DateToStr(TDateTime value, const TFormatSettings& fs = FormatSettings());
AnsiString TimeToStr(TDateTime value, const TFormatSettings& fs = FormatSettings());

// The general date and time reader. A date is three numbers separated by the
// date separator in the order of the short date format (a first number of
// more than two digits means year-month-day, as databases write); two
// numbers are day and month of the current year. Two-digit years fall in the
// 100 years around the current year (window 50). The date may be followed
// by blanks (or "T") and a time: hour, minute, optional second, each
// separated by the time separator, an optional decimal separator with
// sub-second digits (".5" is 500 ms), and optional AM/PM, A/P or the
// settings' AM and PM texts. A time alone gives day 0.
bool TryStrToDateTime(std::string_view s, TDateTime& value, const TFormatSettings& fs = FormatSettings());
bool TryStrToDate(std::string_view s, TDateTime& value, const TFormatSettings& fs = FormatSettings());
bool TryStrToTime(std::string_view s, TDateTime& value, const TFormatSettings& fs = FormatSettings());
// Raising EConvertError "'%s' is not a valid date and time" / "... date" /
// "... time".
TDateTime StrToDateTime(std::string_view s, const TFormatSettings& fs = FormatSettings());
TDateTime StrToDate(std::string_view s, const TFormatSettings& fs = FormatSettings());
TDateTime StrToTime(std::string_view s, const TFormatSettings& fs = FormatSettings());

}  // namespace ombrix
