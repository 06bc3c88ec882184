// Converter helpers for dates and times: text of date, time, date-time and
// SQL timestamp values, reading them back from text, and moving values
// between the converter forms (day number, milliseconds, the millisecond
// date-time float, TSQLTimeStamp and TSQLTimeStampOffset).
//
// Bad values never raise here: where the underlying date arithmetic could
// fail (a fraction of a second or more, an empty date with a time, an
// impossible calendar date) the helpers report a status instead, so that
// one bad value cannot abort a whole fetch.
#include "conversion/NXDataTypeMapHelpers.h"
#include "conversion/NXDataTypeMapDateTime.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "runtime/MemData.h"
#include "runtime/NXConvert.h"
#include "runtime/NXFunctions.h"
#include "runtime/NXFunctionsTime.h"
#include "runtime/Variant.h"

namespace ombrix {

namespace {

using CS = TConvertStatus;

// 24 * 60 * 60 * 1000. It is 64 bits wide because a day number times this value exceeds 32 bits
// from day 25 on.
constexpr int64_t kMSecsPerDay = 86400000;
// Stands in for the date wherever a time has no date, and replaces dates that cannot be used.
constexpr int32_t kZeroDay = 693594;  // 1899-12-30, the zero of TDateTime

// Values lie in record buffers at any address, so they are copied out instead of being read
// through a cast pointer.
template <class T>
T Get(const void* p) {
  return GetUnaligned<T>(p);
}
// The writing counterpart of Get, for destinations that may be unaligned as well.
template <class T>
void Put(void* p, T v) {
  PutUnaligned<T>(p, v);
}

std::string_view Trim(std::string_view s) { return valuetext::TrimView(s); }

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // The year is counted from March, so January and February belong to the year before. The leap
  // day then falls at the end of the year and needs no special case.
  y -= m <= 2;
  // Division rounds toward zero, so negative years are shifted first: year -1 gives (-1 - 399) /
  // 400 = -1 and not 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Months count from March = 0, and (153 * month + 2) / 5 is the number of days before the month:
  // April is 1 and gives 155 / 5 = 31.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days. Subtracting 719468 moves the zero from 0000-03-01 to 1970-01-01.
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil. For 0 it finds year 369 of the fifth 400-year block, day 306
// counted from March 1, month index 10, and so 1970-01-01.
void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  // The shift for negative values again makes the division round down, which keeps the day within
  // its 400-year block between 0 and 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The corrections take out the leap days, so that the division by 365 does not run into the next
  // year on the last day of a leap year.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February were counted to the year before, so they get their calendar year back
  // here.
  year = static_cast<int>(y + (month <= 2));
}

// The value is -719162. DayNumber subtracts it and adds 1, which makes 0001-01-01 day 1 and leaves
// 0 free for "no date".
const int64_t kDayOneOffset = DaysFromCivil(1, 1, 1);

// The process's local offset from UTC in minutes east, as read at start.
int32_t LocalOffsetMinutes() { return GetUtcOffset() / 60; }

// All three fields must be zero. A stamp with just some of them zero is not empty and has to pass
// the calendar check.
bool DateIsZero(const TSQLTimeStamp& t) { return t.Year == 0 && t.Month == 0 && t.Day == 0; }
// The fraction is not looked at, so a stamp with nothing but a fraction counts as having no time.
bool TimeIsZero(const TSQLTimeStamp& t) { return t.Hour == 0 && t.Minute == 0 && t.Second == 0; }

// 1899-12-30 at midnight, the same moment that kZeroDay and 0 milliseconds give in the other
// forms.
TSQLTimeStamp SubstituteStamp() {
  TSQLTimeStamp t{};
  t.Year = 1899;
  t.Month = 12;
  t.Day = 30;
  return t;
}

// The stamp of (day number, milliseconds); a day of 0 or less gives an
// empty date part (a time alone).
TSQLTimeStamp StampOf(int32_t date, int32_t time) {
  TSQLTimeStamp t{};
  if (date > 0) {
    int y, m, d;
    DataConverters::DecodeDayNumber(date, y, m, d);
    t.Year = static_cast<uint16_t>(y);
    t.Month = static_cast<uint16_t>(m);
    t.Day = static_cast<uint16_t>(d);
  }
  // A negative time would give wrong values in the unsigned fields, so it counts as midnight.
  if (time < 0) time = 0;
  const int32_t secs = time / 1000;
  // Hours wrap at 24, so whole days in the time are lost here: 90000000 ms is 25 hours and gives
  // 1. StampOfTime moves such days into the date before it calls this.
  t.Hour = static_cast<uint16_t>(secs / 3600 % 24);
  t.Minute = static_cast<uint16_t>(secs / 60 % 60);
  t.Second = static_cast<uint16_t>(secs % 60);
  // Milliseconds become billionths of a second: 250 gives 250000000.
  t.Fractions = static_cast<uint32_t>(time % 1000) * 1000000u;
  return t;
}

// (day number, milliseconds) of a checked stamp. An empty date part with a
// time counts as 1899-12-30, the day of a time alone. False when the
// fraction is a second or more.
bool SplitStamp(const TSQLTimeStamp& t, int32_t& date, int32_t& time) {
  if (t.Fractions > 999999999u) return false;
  // The date must be checked by the caller, since DayNumber computes a number for an impossible
  // date too.
  date = DateIsZero(t) ? kZeroDay : DataConverters::DayNumber(t.Year, t.Month, t.Day);
  // What lies below a millisecond is cut, not rounded: a fraction of 123456789 gives 123. The
  // largest checked time is 86399999 and fits 32 bits.
  time = ((t.Hour * 60 + t.Minute) * 60 + t.Second) * 1000 + static_cast<int32_t>(t.Fractions / 1000000u);
  return true;
}

// Minutes to add to a stamp with this offset to move it into local time.
int32_t LocalShift(int16_t hour, int16_t minute) {
  const int32_t l = LocalOffsetMinutes();
  // With local time at +02:00 and a stamp at +05:30 this is 120 - 300 = -180, then -210 with the
  // minutes: 12:00 there is 08:30 here.
  int32_t e = l - hour * 60;
  // The minute has no sign of its own and follows the hour. For -05:30 and local +02:00 the shift
  // is 120 + 300 + 30 = 450 minutes.
  return hour < 0 ? e + minute : e - minute;
}

// Day and time are joined into one 64-bit count of milliseconds, moved, and split again, so the
// shift can cross midnight in both directions.
void MoveByMinutes(int32_t& date, int32_t& time, int32_t minutes) {
  const int64_t total = static_cast<int64_t>(date) * kMSecsPerDay + time + static_cast<int64_t>(minutes) * 60000;
  int64_t d = total / kMSecsPerDay;
  int64_t t = total % kMSecsPerDay;
  // The remainder is negative only when the total is. Borrowing a day brings it back into 0 to
  // 86399999: a total of -3600000 becomes day -1 at 23:00.
  if (t < 0) {
    t += kMSecsPerDay;
    --d;
  }
  date = static_cast<int32_t>(d);
  time = static_cast<int32_t>(t);
}

// The conversion may raise for parts it does not accept, so the text helpers below call this
// inside their try blocks.
TDateTime DateTimeOf(int32_t date, int32_t time) {
  TTimeStamp ts;
  ts.Date = date;
  ts.Time = time;
  return TimeStampToDateTime(ts);
}

// The decimal digits of `value`, zero-padded on the left to at least
// `width`, at `out` (room for 10 digits or the width); answers the count.
int PutPadded(char* out, uint32_t value, int width) {
  // Widths 2 and 4 are the usual case and are written directly. A value too large for its width
  // goes on to the general loop and keeps all its digits, so 12345 with width 4 takes five places.
  if (width == 2 && value < 100) {
    out[0] = static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
    return 2;
  }
  if (width == 4 && value < 10000) {
    out[0] = static_cast<char>('0' + value / 1000);
    out[1] = static_cast<char>('0' + value / 100 % 10);
    out[2] = static_cast<char>('0' + value / 10 % 10);
    out[3] = static_cast<char>('0' + value % 10);
    return 4;
  }
  char d[16];
  int n = 0;
  // Digits come out lowest first and are turned round at the end. The loop runs at least once, so
  // 0 gives "0" before padding.
  do {
    d[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n < width && n < static_cast<int>(sizeof d)) d[n++] = '0';
  for (int k = 0; k < n; ++k) out[k] = d[n - 1 - k];
  return n;
}

// "." and the first `scale` digits of a zero-padded fraction text.
void AppendFraction(AnsiString& str, uint32_t value, int width, int32_t scale) {
  if (scale <= 0) return;
  // There are no more digits than the stored precision, so a larger scale does not add zeros.
  if (scale > width) scale = width;
  char buf[16];
  // Padding comes before cutting: 50 ms with width 3 is "050", and a scale of 2 gives ".05". The
  // digits are cut, not rounded, so 999 with scale 1 gives ".9".
  const int n = PutPadded(buf, value, width);
  str += '.';
  str.append(buf, static_cast<size_t>(std::min(scale, n)));
}

// Whether the settings' short date and long time formats are the plain
// "yyyy-mm-dd" and "hh:mm:ss" (or "hh:nn:ss"): a timestamp then reads as
// fixed-width numbers, written without the pattern formatter.
bool PlainTimeStampFormats(const TFormatSettings& fs) {
  // The comparison is exact. Formats in another spelling take the way through the pattern
  // formatter.
  return fs.ShortDateFormat == "yyyy-mm-dd" && (fs.LongTimeFormat == "hh:mm:ss" || fs.LongTimeFormat == "hh:nn:ss");
}

// The text of the pattern formatter for those formats.
AnsiString PlainTimeStampText(const TSQLTimeStamp& t, char timeSeparator) {
  char buf[64];
  // A year above 9999 takes five digits, so each later position follows from the count returned
  // and not from a fixed column.
  int n = PutPadded(buf, t.Year, 4);
  buf[n++] = '-';
  n += PutPadded(buf + n, t.Month, 2);
  buf[n++] = '-';
  n += PutPadded(buf + n, t.Day, 2);
  buf[n++] = ' ';
  n += PutPadded(buf + n, t.Hour, 2);
  // A separator of 0 means none: the digits of hour, minute and second then stand side by side.
  if (timeSeparator != 0) buf[n++] = timeSeparator;
  n += PutPadded(buf + n, t.Minute, 2);
  if (timeSeparator != 0) buf[n++] = timeSeparator;
  n += PutPadded(buf + n, t.Second, 2);
  return AnsiString(buf, static_cast<size_t>(n));
}

// The pattern formatter takes milliseconds, so the billionths are reduced here. The exact fraction
// is added to the text later by AppendFraction.
TDateTimeFields FieldsOf(const TSQLTimeStamp& t) {
  TDateTimeFields f;
  f.Year = t.Year;
  f.Month = t.Month;
  f.Day = t.Day;
  f.Hour = t.Hour;
  f.Minute = t.Minute;
  f.Second = t.Second;
  f.Fractions = t.Fractions / 1000000u;
  return f;
}

}  // namespace

// ---- calendar ------------------------------------------------------------------

int32_t DataConverters::DayNumber(int year, int month, int day) {
  // For 1899-12-30 this is -25569 + 719162 + 1 = 693594, the value of kZeroDay. The date is not
  // checked.
  return static_cast<int32_t>(DaysFromCivil(year, month, day) - kDayOneOffset + 1);
}

// Undoes DayNumber: day 1 gives 0001-01-01.
void DataConverters::DecodeDayNumber(int32_t dayNumber, int& year, int& month, int& day) {
  CivilFromDays(static_cast<int64_t>(dayNumber) - 1 + kDayOneOffset, year, month, day);
}

void DataConverters::LocalOffsetFields(int16_t& hour, int16_t& minute) {
  const int32_t l = LocalOffsetMinutes();
  hour = static_cast<int16_t>(l / 60);
  // The minute is stored without a sign and the hour carries it: -210 minutes become hour -3 and
  // minute 30, the form LocalShift expects.
  minute = static_cast<int16_t>((l < 0 ? -l : l) % 60);
}

// ---- to text --------------------------------------------------------------------

CS DataConverters::InternalDateToStr(const void* source, AnsiString& str, const AnsiString& format,
                                      const TFormatSettings& fs) {
  str.clear();
  const int32_t d = Get<int32_t>(source);
  // Day 0 and below stand for no date and have no text. The string has been cleared already, so a
  // failure leaves it empty.
  if (d <= 0) return CS::csInvalidDateTimeValue;
  try {
    const TDateTime dt = DateTimeOf(d, 0);
    // The settings passed in count only without a format; a given format is used with the global
    // settings.
    str = format.empty() ? DateToStr(dt, fs) : FormatDateTime(format, dt, FormatSettings());
  } catch (const Exception&) {
    str.clear();
    return CS::csInvalidDateTimeValue;
  }
  return CS::csSuccess;
}

CS DataConverters::InternalTimeToStr(const void* source, int32_t scale, AnsiString& str,
                                      const AnsiString& format, const TFormatSettings& fs) {
  str.clear();
  const int32_t t = Get<int32_t>(source);
  if (t < 0) return CS::csInvalidDateTimeValue;
  try {
    // The formatter needs a full date-time, so the time is placed on 1899-12-30. The date does not
    // appear unless the format asks for it.
    const TDateTime dt = DateTimeOf(kZeroDay, t);
    str = format.empty() ? TimeToStr(dt, fs) : FormatDateTime(format, dt, FormatSettings());
  } catch (const Exception&) {
    str.clear();
    return CS::csInvalidDateTimeValue;
  }
  // The fraction is added behind the formatted text, whatever the format was. A scale of 0 adds
  // nothing.
  AppendFraction(str, static_cast<uint32_t>(t % 1000), 3, scale);
  return CS::csSuccess;
}

CS DataConverters::InternalDateTimeToStr(const void* source, int32_t scale, AnsiString& str,
                                          const AnsiString& format, const TFormatSettings& fs) {
  str.clear();
  TTimeStamp ts;
  const CS st = InternalReadTimeStamp(source, ts);
  // The reader has put a usable value into ts, but a bad source is still reported here and not
  // formatted.
  if (st != CS::csSuccess) return st;
  // The reader accepts day 0, but it has no date text and is refused here.
  if (ts.Date <= 0) return CS::csInvalidDateTimeValue;
  try {
    const TDateTime dt = DateTimeOf(ts.Date, ts.Time);
    if (format.empty())
      // The short date, a blank and the long time, midnight included.
      str = DateToStr(dt, fs) + " " + TimeToStr(dt, fs);
    else
      // A format alone decides what is shown: the time is never added twice.
      str = FormatDateTime(format, dt, FormatSettings());
  } catch (const Exception&) {
    str.clear();
    return CS::csInvalidDateTimeValue;
  }
  // Milliseconds give three digits at most: 7 ms with scale 3 adds ".007".
  AppendFraction(str, static_cast<uint32_t>(ts.Time % 1000), 3, scale);
  return CS::csSuccess;
}

// The stamp is not validated before formatting. An empty one gives "0000-00-00 00:00:00" on the
// plain path, while the pattern formatter may raise, which becomes a status.
CS DataConverters::InternalSQLTimeStampToStr(const void* source, int32_t scale, AnsiString& str,
                                              const AnsiString& format, const TFormatSettings& fs) {
  str.clear();
  const TSQLTimeStamp t = Get<TSQLTimeStamp>(source);
  try {
    // Skips the formatter for the common settings. Its output has to stay equal to what the
    // formatter gives for them.
    if (format.empty() && PlainTimeStampFormats(fs)) {
      str = PlainTimeStampText(t, fs.TimeSeparator);
    } else if (format.empty()) {
      const TDateTimeFields f = FieldsOf(t);
      str = FormatDateTimeFields(fs.ShortDateFormat, f, fs) + " " +
            FormatDateTimeFields(fs.LongTimeFormat, f, fs);
    } else {
      DateTimeToString(str, format, t, fs);
    }
  } catch (const Exception&) {
    str.clear();
    return CS::csInvalidSQLTimeStampValue;
  }
  // The fraction is in billionths, hence nine digits: 50000000 with scale 3 adds ".050".
  AppendFraction(str, t.Fractions, 9, scale);
  return CS::csSuccess;
}

CS DataConverters::InternalSQLTimeStampOffsetToStr(const void* source, int32_t scale,
                                                    AnsiString& str, const AnsiString& format,
                                                    const TFormatSettings& fs) {
  // The offset type begins with the fields of the plain stamp, so the same source can be formatted
  // as a plain stamp first.
  const CS st = InternalSQLTimeStampToStr(source, scale, str, format, fs);
  if (st != CS::csSuccess) return st;
  const TSQLTimeStampOffset t = Get<TSQLTimeStampOffset>(source);
  const int h = t.TimeZoneHour < 0 ? -t.TimeZoneHour : t.TimeZoneHour;
  const int m = t.TimeZoneMinute < 0 ? -t.TimeZoneMinute : t.TimeZoneMinute;
  char buf[32];
  // The sign comes from the hour and the numbers are written without one: hour -5 and minute 30
  // give " -05:30".
  std::snprintf(buf, sizeof buf, " %c%02d:%02d", t.TimeZoneHour < 0 ? '-' : '+', h, m);
  str += buf;
  return CS::csSuccess;
}

// Shortens a format that is longer than the destination by dropping its least important tail. The
// result can still be longer than maxLen, as other parts are not touched.
AnsiString DataConverters::CheckDateTimeFormat(const AnsiString& format, int32_t maxLen) {
  const int32_t l = static_cast<int32_t>(format.size());
  if (l <= maxLen) return format;
  auto endsWith = [&format](std::string_view tail) {
    return format.size() >= tail.size() && format.compare(format.size() - tail.size(), tail.size(), tail) == 0;
  };
  AnsiString r = format;
  // The marker is dropped as a whole, since a part of it would print as stray characters. "hh:nn
  // AM/PM" with room for 8 becomes "hh:nn", the blank going in the final trim.
  if (l >= 6 && endsWith("AM/PM")) {
    r.resize(r.size() - 5);
  } else if (l >= 5 && endsWith("AMPM")) {
    r.resize(r.size() - 4);
  } else if (l >= 4 && endsWith("A/P")) {
    r.resize(r.size() - 3);
  } else {
    while (static_cast<int32_t>(r.size()) > maxLen && !r.empty() && r.back() == 'z') r.pop_back();
    // A point left without digits goes too. "hh:nn:ss.zzz" becomes "hh:nn:ss.z" for a room of 10
    // and "hh:nn:ss" for a room of 8.
    if (!r.empty() && r.back() == '.') r.pop_back();
  }
  return AnsiString(Trim(r));
}

// ---- from text -------------------------------------------------------------------

TFormatSettings DataConverters::MakeParseSettings(const AnsiString& dateFormat,
                                                   const AnsiString& timeFormat,
                                                   const AnsiString& format) {
  // Starts from the internal settings, not the global ones, so reading text with a given format
  // does not depend on the user's locale.
  TFormatSettings fs = InternalFormatSettings();
  fs.ShortDateFormat = dateFormat;
  fs.LongTimeFormat = timeFormat;
  // The date separator is taken from the format: '-' if it occurs anywhere, otherwise '.'.
  fs.DateSeparator = format.find('-') != AnsiString::npos ? '-' : '.';
  // SplitTimeStampFraction looks for this character, so with a format a fraction is introduced by
  // a point.
  fs.DecimalSeparator = '.';
  return fs;
}

namespace {

// The settings of a date-and-time parse with a format: the part before the
// first blank is the date format, the rest the time format.
TFormatSettings DateTimeParseSettings(const AnsiString& format) {
  const size_t b = format.find(' ');
  // Without a blank the whole format is the date format and the time format stays empty.
  if (b == AnsiString::npos) return DataConverters::MakeParseSettings(format, AnsiString(), format);
  return DataConverters::MakeParseSettings(format.substr(0, b), format.substr(b + 1), format);
}

// Blanks around the text do not matter, and an exception from the parser counts as text that
// cannot be read. The value may be used only after true.
bool ReadDateTime(const AnsiString& str, const TFormatSettings& fs, TDateTime& value) {
  try {
    return TryStrToDateTime(Trim(str), value, fs);
  } catch (const Exception&) {
    return false;
  }
}

// (day number, milliseconds) of a TDateTime read from text.
bool TimeStampOf(TDateTime dt, TTimeStamp& ts) {
  try {
    // The range of the text parser and that of this conversion need not agree, so a raise here is
    // also turned into false.
    ts = DateTimeToTimeStamp(dt);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

}  // namespace

bool DataConverters::ConvertStrToDate(const AnsiString& str, const AnsiString& format, TDateTime& value) {
  if (format.empty()) return ReadDateTime(str, FormatSettings(), value);
  // The format describes the date alone; the time format comes from the internal settings, so a
  // text with a time can still be read.
  return ReadDateTime(str, MakeParseSettings(format, InternalFormatSettings().LongTimeFormat, format), value);
}

bool DataConverters::ConvertStrToTime(const AnsiString& str, const AnsiString& format, TDateTime& value) {
  if (format.empty()) return ReadDateTime(str, FormatSettings(), value);
  // The mirror of ConvertStrToDate: the format describes the time and the date format is the
  // internal one.
  return ReadDateTime(str, MakeParseSettings(InternalFormatSettings().ShortDateFormat, format, format), value);
}

bool DataConverters::ConvertStrToDateTime(const AnsiString& str, const AnsiString& format,
                                           TDateTime& value) {
  if (format.empty()) return ReadDateTime(str, FormatSettings(), value);
  return ReadDateTime(str, DateTimeParseSettings(format), value);
}

// Cuts the fraction off before the text is parsed. It returns false just for a separator followed
// by something other than digits; a text without a fraction is a success with split false.
bool DataConverters::SplitTimeStampFraction(const AnsiString& str, const TFormatSettings& fs,
                                             AnsiString& text, int32_t& fraction, bool* split) {
  text = str;
  fraction = 0;
  if (split) *split = false;
  // The search runs from the end, so the first separator met is the one nearest the end of the
  // text.
  for (size_t i = str.size(); i-- > 0;) {
    const char c = str[i];
    // A blank or time separator found first means the last part has no fraction, as in "2024-03-05
    // 10:20:30".
    if (c == ' ' || c == fs.TimeSeparator) return true;
    if (c != fs.DecimalSeparator) continue;
    // A point with no blank before it belongs to the date, as in "31.12.2024", and the text is
    // left whole.
    if (str.find(' ') >= i) return true;  // no blank before the separator
    AnsiString digits = str.substr(i + 1);
    for (char d : digits)
      if (d < '0' || d > '9') return false;
    // Billionths: nine digits, padded on the right; digits beyond the
    // ninth are below a billionth and are dropped.
    if (digits.size() > 9) digits.resize(9);
    // ".5" becomes "500000000". Nine digits are at most 999999999, which fits the 32-bit result,
    // and a point with no digits gives 0.
    digits.append(9 - digits.size(), '0');
    fraction = static_cast<int32_t>(std::stol(digits));
    text = str.substr(0, i);
    if (split) *split = true;
    return true;
  }
  return true;
}

bool DataConverters::ConvertStrToSQLTimeStamp(const AnsiString& str, const AnsiString& format,
                                               TSQLTimeStamp& value) {
  const TFormatSettings fs = format.empty() ? FormatSettings() : DateTimeParseSettings(format);
  const AnsiString trimmed(Trim(str));
  AnsiString text;
  int32_t fraction;
  bool split;
  // The fraction is read from the digits themselves because a TDateTime, a floating-point count of
  // days, cannot hold billionths of a second exactly.
  if (!SplitTimeStampFraction(trimmed, fs, text, fraction, &split)) return false;
  TDateTime dt;
  if (!ReadDateTime(text, fs, dt)) return false;
  TSQLTimeStamp v;
  try {
    v = DateTimeToSQLTimeStampNanos(dt);
  } catch (const Exception&) {
    return false;
  }
  // The exact digits replace the fraction that came through the floating-point value. With a
  // format and no digits the fraction becomes 0; with neither, the parsed value keeps its own.
  if (split || !format.empty()) v.Fractions = static_cast<uint32_t>(fraction);
  if (!IsValidSQLTimeStamp(v)) return false;
  // The result is assigned after the last check, so the caller's value is unchanged on failure.
  value = v;
  return true;
}

CS DataConverters::InternalStrToDate(const AnsiString& str, const AnsiString& format, void* dest,
                                      bool ignoreErrors) {
  TDateTime dt;
  TTimeStamp ts;
  if (ConvertStrToDate(str, format, dt) && TimeStampOf(dt, ts)) {
    Put<int32_t>(dest, ts.Date);
    // The day is stored even when the text also had a time; the status tells that the time was
    // dropped.
    return ts.Time != 0 ? CS::csDataTruncated : CS::csSuccess;
  }
  // Without ignoreErrors a failed conversion leaves the destination as it was.
  if (ignoreErrors) Put<int32_t>(dest, kZeroDay);
  return CS::csInvalidDateTimeValue;
}

CS DataConverters::InternalStrToTime(const AnsiString& str, const AnsiString& format, void* dest,
                                      bool ignoreErrors) {
  TDateTime dt;
  TTimeStamp ts;
  if (ConvertStrToTime(str, format, dt) && TimeStampOf(dt, ts)) {
    // Just the time of day is kept. Unlike InternalStrToDate, a date in the text is dropped
    // without a truncation status.
    Put<int32_t>(dest, ts.Time);
    return CS::csSuccess;
  }
  if (ignoreErrors) Put<int32_t>(dest, 0);
  return CS::csInvalidDateTimeValue;
}

CS DataConverters::InternalStrToDateTime(const AnsiString& str, const AnsiString& format, void* dest,
                                          bool ignoreErrors) {
  TDateTime dt;
  TTimeStamp ts;
  if (ConvertStrToDateTime(str, format, dt) && TimeStampOf(dt, ts)) {
    // The date-time form is a count of milliseconds in a double: day number times 86400000 plus
    // the time. Up to the year 9999 this is about 3.2e14, which a double holds exactly.
    Put<double>(dest, static_cast<double>(ts.Date) * kMSecsPerDay + ts.Time);
    return CS::csSuccess;
  }
  if (ignoreErrors) Put<double>(dest, static_cast<double>(kZeroDay) * kMSecsPerDay);
  return CS::csInvalidDateTimeValue;
}

CS DataConverters::InternalStrToSQLTimeStamp(const AnsiString& str, const AnsiString& format, void* dest,
                                              bool ignoreErrors) {
  TSQLTimeStamp v{};
  if (ConvertStrToSQLTimeStamp(str, format, v)) {
    Put<TSQLTimeStamp>(dest, v);
    return CS::csSuccess;
  }
  if (ignoreErrors) Put<TSQLTimeStamp>(dest, SubstituteStamp());
  // Unreadable text is reported as csInvalidDateTimeValue, as for the other date and time texts,
  // and not with the status for a bad stamp value.
  return CS::csInvalidDateTimeValue;
}

CS DataConverters::InternalStrToSQLTimeStampOffset(const AnsiString& str, const AnsiString& format,
                                                    void* dest, bool ignoreErrors) {
  TSQLTimeStamp v{};
  const bool ok = ConvertStrToSQLTimeStamp(str, format, v);
  if (!ok) {
    if (!ignoreErrors) return CS::csInvalidDateTimeValue;
    v = SubstituteStamp();
  }
  // The offset fields stay 0, since the text is read as a plain stamp. The copy fills the leading
  // part, which has the layout of TSQLTimeStamp.
  TSQLTimeStampOffset o{};
  std::memcpy(&o, &v, sizeof v);
  Put<TSQLTimeStampOffset>(dest, o);
  return ok ? CS::csSuccess : CS::csInvalidDateTimeValue;
}

// ---- timestamp values --------------------------------------------------------------

CS DataConverters::ValidateSQLTimeStamp(TSQLTimeStamp& ts) {
  if (DateIsZero(ts) && TimeIsZero(ts)) return CS::csSuccess;
  bool ok = true;
  // An empty date part is skipped because it marks a time alone. Otherwise the day is checked
  // against the month, so February 30 fails.
  if (!DateIsZero(ts))
    ok = ts.Year != 0 && ts.Month >= 1 && ts.Month <= 12 && ts.Day >= 1 &&
         ts.Day <= DaysInAMonth(ts.Year, ts.Month);
  if (ok && !TimeIsZero(ts)) ok = ts.Hour <= 23 && ts.Minute <= 59 && ts.Second <= 59;
  if (ok) return CS::csSuccess;
  ts = SubstituteStamp();
  return CS::csInvalidSQLTimeStampValue;
}

CS DataConverters::ValidateSQLTimeStampOffset(TSQLTimeStampOffset& ts) {
  TSQLTimeStamp base;
  std::memcpy(&base, &ts, sizeof base);
  const CS st = ValidateSQLTimeStamp(base);
  // Copying back brings in the substitute date if the check failed; the offset fields are not
  // touched by it.
  std::memcpy(&ts, &base, sizeof base);
  if (st != CS::csSuccess) return st;
  // The sign of the offset lies in the hour, so a negative minute is invalid. It is set to 0 and
  // the stamp itself is kept.
  if (ts.TimeZoneMinute < 0 || ts.TimeZoneMinute > 59) {
    ts.TimeZoneMinute = 0;
    return CS::csInvalidSQLTimeStampValue;
  }
  return CS::csSuccess;
}

// The check works on the copy in ts, so the source stays unchanged even when the value is
// corrected.
CS DataConverters::InternalReadSQLTimeStamp(const void* source, TSQLTimeStamp& ts) {
  ts = Get<TSQLTimeStamp>(source);
  return ValidateSQLTimeStamp(ts);
}

CS DataConverters::InternalReadSQLTimeStampOffset(const void* source, TSQLTimeStampOffset& ts) {
  ts = Get<TSQLTimeStampOffset>(source);
  return ValidateSQLTimeStampOffset(ts);
}

// Splits the millisecond count into day and time of day. ts is filled on failure as well, so
// callers may use it when errors are ignored.
CS DataConverters::InternalReadTimeStamp(const void* source, TTimeStamp& ts) {
  const double x = Get<double>(source);
  CS status = CS::csSuccess;
  // Beyond these bounds the day number would not fit its 32 bits.
  if (!std::isfinite(x) || std::fabs(x) > 1.8e17) {
    ts.Date = kZeroDay;
    ts.Time = 0;
    return CS::csInvalidDateTimeValue;
  }
  // Parts of a millisecond are cut off before the split.
  const int64_t m = static_cast<int64_t>(std::trunc(x));
  int64_t d = m / kMSecsPerDay;
  int64_t t = m - d * kMSecsPerDay;
  // A negative count can give a negative day, a negative remainder or both, so each is corrected
  // by itself: -5 gives day 0 and time -5, which becomes 0 with an error status.
  if (d < 0) {
    d = kZeroDay;
    status = CS::csInvalidDateTimeValue;
  }
  if (t < 0) {
    t = 0;
    status = CS::csInvalidDateTimeValue;
  }
  ts.Date = static_cast<int32_t>(d);
  ts.Time = static_cast<int32_t>(t);
  return status;
}

// A day of 0 or less leaves the date fields empty, so a time alone stays a time alone.
void DataConverters::InternalTimeStampToSQLTimeStamp(const TTimeStamp& ts, void* dest) {
  Put<TSQLTimeStamp>(dest, StampOf(ts.Date, ts.Time));
}

void DataConverters::InternalTimeStampToSQLTimeStampOffset(const TTimeStamp& ts, void* dest) {
  TSQLTimeStampOffset o{};
  const TSQLTimeStamp t = StampOf(ts.Date, ts.Time);
  std::memcpy(&o, &t, sizeof t);
  // The value is taken as local time: the offset is attached and the clock time does not change.
  LocalOffsetFields(o.TimeZoneHour, o.TimeZoneMinute);
  Put<TSQLTimeStampOffset>(dest, o);
}

void DataConverters::InternalSQLTimeStampToSQLTimeStampOffset(const void* source, void* dest) {
  TSQLTimeStampOffset o{};
  // The stamp is copied as it lies, without a check, and gets the local offset.
  std::memcpy(&o, source, sizeof(TSQLTimeStamp));
  LocalOffsetFields(o.TimeZoneHour, o.TimeZoneMinute);
  Put<TSQLTimeStampOffset>(dest, o);
}

CS DataConverters::InternalSQLTimeStampOffsetToSQLTimeStamp(const void* source, void* dest) {
  const TSQLTimeStampOffset o = Get<TSQLTimeStampOffset>(source);
  TSQLTimeStamp base;
  std::memcpy(&base, &o, sizeof base);
  // The check overwrites a bad stamp, so it runs on a copy and base keeps the source's fields.
  TSQLTimeStamp check = base;
  int32_t date, time;
  if (ValidateSQLTimeStamp(check) != CS::csSuccess || !SplitStamp(base, date, time))
    return CS::csInvalidSQLTimeStampValue;
  // The offsets differ by whole minutes, so day and time can be moved in milliseconds without
  // touching the fraction.
  MoveByMinutes(date, time, LocalShift(o.TimeZoneHour, o.TimeZoneMinute));
  // A move to before 0001-01-01 has no valid date. The destination has not been written at this
  // point.
  if (date <= 0) return CS::csInvalidSQLTimeStampValue;
  TSQLTimeStamp local = StampOf(date, time);
  // SplitStamp cut the fraction to milliseconds; the source's full billionths are put back here.
  local.Fractions = o.Fractions;
  Put<TSQLTimeStamp>(dest, local);
  return CS::csSuccess;
}

CS DataConverters::InternalSQLTimeStampToTimeStamp(const void* source, TTimeStamp& ts) {
  TSQLTimeStamp t = Get<TSQLTimeStamp>(source);
  const CS st = ValidateSQLTimeStamp(t);
  int32_t date, time;
  // A valid stamp can still fail in SplitStamp because of its fraction, which the validation does
  // not check. Both failures give 1899-12-30 at midnight.
  if (st != CS::csSuccess || !SplitStamp(t, date, time)) {
    ts.Date = kZeroDay;
    ts.Time = 0;
    return CS::csInvalidSQLTimeStampValue;
  }
  ts.Date = date;
  ts.Time = time;
  return CS::csSuccess;
}

// Gives the stamp's moment in local time, not its clock time as written. On failure ts holds
// 1899-12-30 at midnight.
CS DataConverters::InternalSQLTimeStampOffsetToTimeStamp(const void* source, TTimeStamp& ts) {
  TSQLTimeStampOffset o = Get<TSQLTimeStampOffset>(source);
  const CS st = ValidateSQLTimeStampOffset(o);
  TSQLTimeStamp base;
  std::memcpy(&base, &o, sizeof base);
  int32_t date, time;
  if (st != CS::csSuccess || !SplitStamp(base, date, time)) {
    ts.Date = kZeroDay;
    ts.Time = 0;
    return CS::csInvalidSQLTimeStampValue;
  }
  MoveByMinutes(date, time, LocalShift(o.TimeZoneHour, o.TimeZoneMinute));
  // The shift can move a stamp of the first day to day 0, which would read as a time alone, so it
  // is refused.
  if (date <= 0) {
    ts.Date = kZeroDay;
    ts.Time = 0;
    return CS::csInvalidSQLTimeStampValue;
  }
  ts.Date = date;
  ts.Time = time;
  return CS::csSuccess;
}

CS DataConverters::InternalSQLTimeStampToDate(const void* source, int32_t& date) {
  TTimeStamp ts;
  const CS st = InternalSQLTimeStampToTimeStamp(source, ts);
  date = ts.Date;
  // The date is set before this, so a caller that ignores errors can still use it after
  // csDataTruncated.
  if (st == CS::csSuccess && ts.Time != 0) return CS::csDataTruncated;
  return st;
}

CS DataConverters::InternalSQLTimeStampToTime(const void* source, int32_t& time) {
  TTimeStamp ts;
  const CS st = InternalSQLTimeStampToTimeStamp(source, ts);
  time = ts.Time;
  // 1899-12-30 and day 0 mean that there was no date, so nothing is lost for them. Another date
  // was dropped and is reported.
  if (st == CS::csSuccess && ts.Date != kZeroDay && ts.Date != 0) return CS::csDataTruncated;
  return st;
}

// ---- date and time converters ------------------------------------------------------------

namespace {

namespace DC = DataConverters;

// Matches DayNumber(9999, 12, 31), the last date with a four-digit year.
constexpr int32_t kLastDay = 3652059;  // 9999-12-31

// A day number the calendar can show: 0001-01-01 to 9999-12-31.
bool ValidDay(int32_t d) { return d >= 1 && d <= kLastDay; }

// Takes the destination as an untyped address, which may be unaligned.
void PutStamp(void* dest, const TSQLTimeStamp& t) { Put<TSQLTimeStamp>(dest, t); }

// Marks the stamp as local time by adding the process's offset; date and time are copied
// unchanged.
void PutStampWithLocalOffset(void* dest, const TSQLTimeStamp& t) {
  TSQLTimeStampOffset o{};
  std::memcpy(&o, &t, sizeof t);
  DC::LocalOffsetFields(o.TimeZoneHour, o.TimeZoneMinute);
  Put<TSQLTimeStampOffset>(dest, o);
}

// A day number source: invalid below day 1 (and beyond the calendar),
// replaced by 1899-12-30.
CS ReadDay(const TConvertInfo& i, int32_t& d) {
  d = Get<int32_t>(i.Source);
  if (ValidDay(d)) return CS::csSuccess;
  // The replacement is set along with the error, so the converters can write d when errors are
  // ignored.
  d = kZeroDay;
  return CS::csInvalidDateTimeValue;
}

// A millisecond source: invalid below 0, replaced by 0.
CS ReadTime(const TConvertInfo& i, int32_t& t) {
  t = Get<int32_t>(i.Source);
  if (t >= 0) return CS::csSuccess;
  t = 0;
  return CS::csInvalidDateTimeValue;
}

// A date-time source split into (day, milliseconds), corrected when invalid.
CS ReadSplit(const TConvertInfo& i, TTimeStamp& ts) {
  CS st = DC::InternalReadTimeStamp(i.Source, ts);
  // The reader accepts day numbers up to the 32-bit range, far beyond the calendar. Day 0 passes
  // here, because it means a time alone.
  if (st == CS::csSuccess && ts.Date > kLastDay) {
    ts.Date = kZeroDay;
    ts.Time = 0;
    st = CS::csInvalidDateTimeValue;
  }
  return st;
}

// Whole days beyond the time of day move into the date.
TSQLTimeStamp StampOfTime(int32_t t) { return StampOf(kZeroDay + t / static_cast<int32_t>(kMSecsPerDay), t % static_cast<int32_t>(kMSecsPerDay)); }

// TextDest serves the text and memo kinds, BytesDest the byte kinds and the blob. Each switch ends
// in a default for its last kind, so a new kind needs its own case or it is written as a wide memo
// or a blob.
enum class TDateDest { ddAStr, ddWStr, ddExtAStr, ddExtWStr, ddMemo, ddWideMemo, ddBytes, ddVarBytes, ddExtBytes, ddExtVarBytes, ddBlob };
// The offset kind has no case of its own in TextDest and is reached by the default.
enum class TDateSource { dsDate, dsTime, dsDateTime, dsSQLTimeStamp, dsSQLTimeStampOffset };

// Formats the source into 8-bit text, then writes it in the destination's form. When formatting
// fails the text is empty and is still passed to the writer, and the formatting error is returned.
CS TextDest(TConvertInfo& i, TDateDest d, TDateSource s) {
  const TFormatSettings& fs = i.FormatSettings ? *i.FormatSettings : FormatSettings();
  // The format is fitted to the destination's length before use, which drops milliseconds or an
  // AM/PM marker rather than cutting the finished text.
  const AnsiString f = DC::CheckDateTimeFormat(i.Format, i.DestLen);
  AnsiString t;
  CS st;
  switch (s) {
    case TDateSource::dsDate: st = DC::InternalDateToStr(i.Source, t, f, fs); break;
    // A time is shown without a fraction: the scale is 0 here, while the date-time and stamp kinds
    // use SourceScale.
    case TDateSource::dsTime: st = DC::InternalTimeToStr(i.Source, 0, t, f, fs); break;
    case TDateSource::dsDateTime: st = DC::InternalDateTimeToStr(i.Source, i.SourceScale, t, f, fs); break;
    case TDateSource::dsSQLTimeStamp: st = DC::InternalSQLTimeStampToStr(i.Source, i.SourceScale, t, f, fs); break;
    default: st = DC::InternalSQLTimeStampOffsetToStr(i.Source, i.SourceScale, t, f, fs); break;
  }
  const bool ign = i.IgnoreConvertErrors;
  i.SourceLen = static_cast<int32_t>(t.size());
  CS w;
  switch (d) {
    case TDateDest::ddAStr: w = DC::InternalWritePAChar(t.c_str(), 0, i.SourceLen, i.Dest, i.DestOffset, i.DestLen, ign); break;
    case TDateDest::ddExtAStr:
      w = DC::InternalWriteExtPAChar(i.StringHeap, t.c_str(), 0, i.SourceLen, i.Dest, i.DestOffset, i.DestLen, ign);
      break;
    case TDateDest::ddWStr:
    case TDateDest::ddExtWStr: {
      const WideString u = Utf8ToWide(t);
      // The length is set again because wide characters can be fewer than the bytes of the UTF-8
      // text.
      i.SourceLen = static_cast<int32_t>(u.size());
      w = d == TDateDest::ddWStr
              ? DC::InternalWritePWChar(u.c_str(), 0, i.SourceLen, i.Dest, i.DestOffset, i.DestLen, ign)
              : DC::InternalWriteExtPWChar(i.StringHeap, u.c_str(), 0, i.SourceLen, i.Dest, i.DestOffset, i.DestLen, ign);
      break;
    }
    case TDateDest::ddMemo:
      w = DC::InternalAStrToMemo(t, i.SourceOffset, i.SourceLen, static_cast<TBlob*>(GetUnalignedPtr(i.Dest)),
                                 i.DestOffset, i.DestLen, ign);
      // Memo kinds return here, so a truncation status from them is passed on as it is and not
      // changed into an overflow.
      return st != CS::csSuccess ? st : w;
    default:
      w = DC::InternalWStrToWideMemo(Utf8ToWide(t), i.SourceOffset, i.SourceLen,
                                     static_cast<TBlob*>(GetUnalignedPtr(i.Dest)), i.DestOffset, i.DestLen, ign, true);
      return st != CS::csSuccess ? st : w;
  }
  if (st != CS::csSuccess) return st;
  // A cut date text would read as a different value, so truncation is reported as an overflow.
  return w == CS::csStringTruncated ? CS::csValueOverflow : w;
}

// The source's bytes as they lie, without validation.
CS BytesDest(TConvertInfo& i, TDateDest d, int32_t width) {
  const bool ign = i.IgnoreConvertErrors;
  // The width is fixed by the source type: 4 for a date or time, 8 for a date-time, 16 for a stamp
  // and 20 for a stamp with offset.
  i.SourceLen = width;
  int32_t sl = width;
  int32_t dl = i.DestLen;
  switch (d) {
    case TDateDest::ddBytes: return DC::InternalExactCopyToBytes(i.Source, sl, i.Dest, dl, ign);
    case TDateDest::ddVarBytes: return DC::InternalExactCopyToVarBytes(i.Source, sl, i.Dest, dl, ign);
    case TDateDest::ddExtBytes: return DC::InternalCopyToExtBytes(i.StringHeap, i.Source, 0, sl, i.Dest, 0, i.DestLen, ign);
    case TDateDest::ddExtVarBytes: return DC::InternalCopyToExtVarBytes(i.StringHeap, i.Source, 0, sl, i.Dest, 0, dl, ign);
    // The remaining kind is the blob, whose pointer is read from the destination slot.
    default:
      return DC::InternalCopyToBlob(i.Source, 0, sl, static_cast<TBlob*>(GetUnalignedPtr(i.Dest)), 0, dl, ign);
  }
}

// The Variant of the destination field's TVariantObject receives a date.
CS StoreDate(TConvertInfo& i, TDateTime value) {
  // The slot holds a pointer to the holder object, as in BlobToVariant, and a null pointer ends in
  // the assertion.
  auto* holder = static_cast<TVariantObject*>(GetUnalignedPtr(i.Dest));
  if (!holder) AssertionFailed("NXDataTypeMap", __LINE__);
  holder->Value = Variant(value);
  return CS::csSuccess;
}

// The TDateTime of (day, milliseconds); day 0 is a time alone (1899-12-30).
TDateTime DateTimeOfParts(int32_t date, int32_t time) {
  // Without a date the value is just the fraction of a day: 43200000 ms gives 0.5, which is noon.
  return date <= 0 ? TDateTime(static_cast<double>(time) / kMSecsPerDay) : DateTimeOf(date, time);
}

}  // namespace

CS DC::DateToVariant(TConvertInfo& i) {
  int32_t d;
  const CS st = ReadDay(i, d);
  // The converters below share this pattern: the read step supplies a corrected value with its
  // status, the value is written on success or when errors are ignored, and the status is returned
  // either way.
  if (st == CS::csSuccess || i.IgnoreConvertErrors) StoreDate(i, DateTimeOf(d, 0));
  return st;
}

CS DC::TimeToVariant(TConvertInfo& i) {
  int32_t t;
  const CS st = ReadTime(i, t);
  // The time is placed on 1899-12-30, the zero day of TDateTime, so the variant holds a time
  // without a date.
  if (st == CS::csSuccess || i.IgnoreConvertErrors) StoreDate(i, DateTimeOfParts(kZeroDay, t));
  return st;
}

CS DC::DateTimeToVariant(TConvertInfo& i) {
  TTimeStamp ts;
  const CS st = ReadSplit(i, ts);
  // Day 0 is allowed by ReadSplit and becomes a plain time here.
  if (st == CS::csSuccess || i.IgnoreConvertErrors) StoreDate(i, DateTimeOfParts(ts.Date, ts.Time));
  return st;
}

CS DC::DateToDateTime(TConvertInfo& i) {
  int32_t d;
  const CS st = ReadDay(i, d);
  // Midnight of the day in the millisecond form: the day number times 86400000, computed as a
  // double.
  if (st == CS::csSuccess || i.IgnoreConvertErrors) Put<double>(i.Dest, static_cast<double>(d) * kMSecsPerDay);
  return st;
}

CS DC::DateToSQLTimeStamp(TConvertInfo& i) {
  int32_t d;
  const CS st = ReadDay(i, d);
  // A corrected date is 1899-12-30, so the stamp has a filled date part even after an error.
  if (st == CS::csSuccess || i.IgnoreConvertErrors) PutStamp(i.Dest, StampOf(d, 0));
  return st;
}

CS DC::DateToSQLTimeStampOffset(TConvertInfo& i) {
  int32_t d;
  const CS st = ReadDay(i, d);
  // The day is taken as local midnight and gets the process's offset.
  if (st == CS::csSuccess || i.IgnoreConvertErrors) PutStampWithLocalOffset(i.Dest, StampOf(d, 0));
  return st;
}

CS DC::TimeToDateTime(TConvertInfo& i) {
  int32_t t;
  const CS st = ReadTime(i, t);
  if (st == CS::csSuccess || i.IgnoreConvertErrors)
    Put<double>(i.Dest, static_cast<double>(kZeroDay) * kMSecsPerDay + t);
  return st;
}

CS DC::TimeToSQLTimeStamp(TConvertInfo& i) {
  int32_t t;
  const CS st = ReadTime(i, t);
  // A time of a day or more runs into the next date: 90000000 ms gives 1899-12-31 01:00:00.
  if (st == CS::csSuccess || i.IgnoreConvertErrors) PutStamp(i.Dest, StampOfTime(t));
  return st;
}

CS DC::TimeToSQLTimeStampOffset(TConvertInfo& i) {
  int32_t t;
  const CS st = ReadTime(i, t);
  if (st == CS::csSuccess || i.IgnoreConvertErrors) PutStampWithLocalOffset(i.Dest, StampOfTime(t));
  return st;
}

CS DC::DateTimeToDate(TConvertInfo& i) {
  TTimeStamp ts;
  CS st = ReadSplit(i, ts);
  // A lost time counts as an error: the date is then written only if errors are ignored.
  // InternalStrToDate differs and stores it in both cases.
  if (st == CS::csSuccess && ts.Time != 0) st = CS::csDataTruncated;
  if (st == CS::csSuccess || i.IgnoreConvertErrors) Put<int32_t>(i.Dest, ts.Date);
  return st;
}

CS DC::DateTimeToTime(TConvertInfo& i) {
  TTimeStamp ts;
  CS st = ReadSplit(i, ts);
  // Day 0 and 1899-12-30 are both read as "no date", so dropping them is not a truncation.
  if (st == CS::csSuccess && ts.Date != 0 && ts.Date != kZeroDay) st = CS::csDataTruncated;
  if (st == CS::csSuccess || i.IgnoreConvertErrors) Put<int32_t>(i.Dest, ts.Time);
  return st;
}

CS DC::DateTimeToSQLTimeStamp(TConvertInfo& i) {
  TTimeStamp ts;
  const CS st = ReadSplit(i, ts);
  // A source with day 0 gives a stamp with an empty date part and its time.
  if (st == CS::csSuccess || i.IgnoreConvertErrors) PutStamp(i.Dest, StampOf(ts.Date, ts.Time));
  return st;
}

CS DC::DateTimeToSQLTimeStampOffset(TConvertInfo& i) {
  TTimeStamp ts;
  const CS st = ReadSplit(i, ts);
  if (st == CS::csSuccess || i.IgnoreConvertErrors) PutStampWithLocalOffset(i.Dest, StampOf(ts.Date, ts.Time));
  return st;
}

CS DC::SQLTimeStampToDate(TConvertInfo& i) {
  int32_t d;
  // The helper already reports a dropped time as csDataTruncated, so no extra test is needed here.
  const CS st = InternalSQLTimeStampToDate(i.Source, d);
  if (st == CS::csSuccess || i.IgnoreConvertErrors) Put<int32_t>(i.Dest, d);
  return st;
}

CS DC::SQLTimeStampToTime(TConvertInfo& i) {
  int32_t t;
  // The helper reports a dropped date as well; a stamp with an empty date part passes without that
  // status.
  const CS st = InternalSQLTimeStampToTime(i.Source, t);
  if (st == CS::csSuccess || i.IgnoreConvertErrors) Put<int32_t>(i.Dest, t);
  return st;
}

CS DC::SQLTimeStampToDateTime(TConvertInfo& i) {
  TTimeStamp ts;
  // Goes through whole milliseconds, so finer digits of the fraction are lost without a status.
  const CS st = InternalSQLTimeStampToTimeStamp(i.Source, ts);
  if (st == CS::csSuccess || i.IgnoreConvertErrors)
    Put<double>(i.Dest, static_cast<double>(ts.Date) * kMSecsPerDay + ts.Time);
  return st;
}

CS DC::SQLTimeStampToSQLTimeStampOffset(TConvertInfo& i) {
  TSQLTimeStamp t;
  // The stamp is validated but not split, so its billionths reach the destination unchanged.
  const CS st = InternalReadSQLTimeStamp(i.Source, t);
  if (st == CS::csSuccess || i.IgnoreConvertErrors) PutStampWithLocalOffset(i.Dest, t);
  return st;
}

CS DC::SQLTimeStampOffsetToDate(TConvertInfo& i) {
  TTimeStamp ts;
  // The stamp is moved to local time before its date is taken: 23:00 at +00:00 with local time at
  // +02:00 gives the next day, with 01:00 as the dropped time.
  CS st = InternalSQLTimeStampOffsetToTimeStamp(i.Source, ts);
  if (st == CS::csSuccess && ts.Time != 0) st = CS::csDataTruncated;
  if (st == CS::csSuccess || i.IgnoreConvertErrors) Put<int32_t>(i.Dest, ts.Date);
  return st;
}

CS DC::SQLTimeStampOffsetToTime(TConvertInfo& i) {
  TTimeStamp ts;
  // The time is the local one. The test for a dropped date uses the date after the shift.
  CS st = InternalSQLTimeStampOffsetToTimeStamp(i.Source, ts);
  if (st == CS::csSuccess && ts.Date != 0 && ts.Date != kZeroDay) st = CS::csDataTruncated;
  if (st == CS::csSuccess || i.IgnoreConvertErrors) Put<int32_t>(i.Dest, ts.Time);
  return st;
}

CS DC::SQLTimeStampOffsetToDateTime(TConvertInfo& i) {
  TTimeStamp ts;
  // The result is local time in the millisecond form, and the offset itself is not kept.
  const CS st = InternalSQLTimeStampOffsetToTimeStamp(i.Source, ts);
  if (st == CS::csSuccess || i.IgnoreConvertErrors)
    Put<double>(i.Dest, static_cast<double>(ts.Date) * kMSecsPerDay + ts.Time);
  return st;
}

CS DC::SQLTimeStampOffsetToSQLTimeStamp(TConvertInfo& i) {
  TSQLTimeStampOffset o;
  const CS st = InternalReadSQLTimeStampOffset(i.Source, o);
  // A bad stamp ends here unless errors are ignored; in that case o already holds the corrected
  // value and is converted below.
  if (st != CS::csSuccess && !i.IgnoreConvertErrors) return st;
  TSQLTimeStamp local;
  // The result goes to a local first, so the destination is written once, with either the moved
  // stamp or the substitute.
  const CS moved = InternalSQLTimeStampOffsetToSQLTimeStamp(&o, &local);
  if (moved == CS::csSuccess) {
    PutStamp(i.Dest, local);
  } else if (i.IgnoreConvertErrors) {
    PutStamp(i.Dest, SubstituteStamp());
  }
  // The error of the first check is the more exact one and outranks that of the move.
  return st != CS::csSuccess ? st : moved;
}

// This and the following one-line converters choose a destination and a source kind; the work is
// done in TextDest and BytesDest.
CS DC::DateToAStr(TConvertInfo& i) { return TextDest(i, TDateDest::ddAStr, TDateSource::dsDate); }
CS DC::DateToWStr(TConvertInfo& i) { return TextDest(i, TDateDest::ddWStr, TDateSource::dsDate); }
CS DC::DateToExtAStr(TConvertInfo& i) { return TextDest(i, TDateDest::ddExtAStr, TDateSource::dsDate); }
CS DC::DateToExtWStr(TConvertInfo& i) { return TextDest(i, TDateDest::ddExtWStr, TDateSource::dsDate); }
CS DC::DateToMemo(TConvertInfo& i) { return TextDest(i, TDateDest::ddMemo, TDateSource::dsDate); }
CS DC::DateToWideMemo(TConvertInfo& i) { return TextDest(i, TDateDest::ddWideMemo, TDateSource::dsDate); }
// The four bytes are the day number as stored. An invalid day is copied too, since BytesDest does
// not validate.
CS DC::DateToBytes(TConvertInfo& i) { return BytesDest(i, TDateDest::ddBytes, 4); }
CS DC::DateToVarBytes(TConvertInfo& i) { return BytesDest(i, TDateDest::ddVarBytes, 4); }
CS DC::DateToExtBytes(TConvertInfo& i) { return BytesDest(i, TDateDest::ddExtBytes, 4); }
CS DC::DateToExtVarBytes(TConvertInfo& i) { return BytesDest(i, TDateDest::ddExtVarBytes, 4); }
// Four bytes is also the size that BlobToDate expects when reading back.
CS DC::DateToBlob(TConvertInfo& i) { return BytesDest(i, TDateDest::ddBlob, 4); }
CS DC::TimeToAStr(TConvertInfo& i) { return TextDest(i, TDateDest::ddAStr, TDateSource::dsTime); }
CS DC::TimeToWStr(TConvertInfo& i) { return TextDest(i, TDateDest::ddWStr, TDateSource::dsTime); }
CS DC::TimeToExtAStr(TConvertInfo& i) { return TextDest(i, TDateDest::ddExtAStr, TDateSource::dsTime); }
CS DC::TimeToExtWStr(TConvertInfo& i) { return TextDest(i, TDateDest::ddExtWStr, TDateSource::dsTime); }
CS DC::TimeToMemo(TConvertInfo& i) { return TextDest(i, TDateDest::ddMemo, TDateSource::dsTime); }
CS DC::TimeToWideMemo(TConvertInfo& i) { return TextDest(i, TDateDest::ddWideMemo, TDateSource::dsTime); }
// The four bytes are the milliseconds since midnight as stored.
CS DC::TimeToBytes(TConvertInfo& i) { return BytesDest(i, TDateDest::ddBytes, 4); }
CS DC::TimeToVarBytes(TConvertInfo& i) { return BytesDest(i, TDateDest::ddVarBytes, 4); }
CS DC::TimeToExtBytes(TConvertInfo& i) { return BytesDest(i, TDateDest::ddExtBytes, 4); }
CS DC::TimeToExtVarBytes(TConvertInfo& i) { return BytesDest(i, TDateDest::ddExtVarBytes, 4); }
CS DC::TimeToBlob(TConvertInfo& i) { return BytesDest(i, TDateDest::ddBlob, 4); }
CS DC::DateTimeToAStr(TConvertInfo& i) { return TextDest(i, TDateDest::ddAStr, TDateSource::dsDateTime); }
CS DC::DateTimeToWStr(TConvertInfo& i) { return TextDest(i, TDateDest::ddWStr, TDateSource::dsDateTime); }
CS DC::DateTimeToExtAStr(TConvertInfo& i) { return TextDest(i, TDateDest::ddExtAStr, TDateSource::dsDateTime); }
CS DC::DateTimeToExtWStr(TConvertInfo& i) { return TextDest(i, TDateDest::ddExtWStr, TDateSource::dsDateTime); }
CS DC::DateTimeToMemo(TConvertInfo& i) { return TextDest(i, TDateDest::ddMemo, TDateSource::dsDateTime); }
CS DC::DateTimeToWideMemo(TConvertInfo& i) { return TextDest(i, TDateDest::ddWideMemo, TDateSource::dsDateTime); }
// The eight bytes are the double that counts milliseconds, not a TDateTime in days.
CS DC::DateTimeToBytes(TConvertInfo& i) { return BytesDest(i, TDateDest::ddBytes, 8); }
CS DC::DateTimeToVarBytes(TConvertInfo& i) { return BytesDest(i, TDateDest::ddVarBytes, 8); }
CS DC::DateTimeToExtBytes(TConvertInfo& i) { return BytesDest(i, TDateDest::ddExtBytes, 8); }
CS DC::DateTimeToExtVarBytes(TConvertInfo& i) { return BytesDest(i, TDateDest::ddExtVarBytes, 8); }
CS DC::DateTimeToBlob(TConvertInfo& i) { return BytesDest(i, TDateDest::ddBlob, 8); }
CS DC::SQLTimeStampToAStr(TConvertInfo& i) { return TextDest(i, TDateDest::ddAStr, TDateSource::dsSQLTimeStamp); }
CS DC::SQLTimeStampToWStr(TConvertInfo& i) { return TextDest(i, TDateDest::ddWStr, TDateSource::dsSQLTimeStamp); }
CS DC::SQLTimeStampToExtAStr(TConvertInfo& i) { return TextDest(i, TDateDest::ddExtAStr, TDateSource::dsSQLTimeStamp); }
CS DC::SQLTimeStampToExtWStr(TConvertInfo& i) { return TextDest(i, TDateDest::ddExtWStr, TDateSource::dsSQLTimeStamp); }
CS DC::SQLTimeStampToMemo(TConvertInfo& i) { return TextDest(i, TDateDest::ddMemo, TDateSource::dsSQLTimeStamp); }
CS DC::SQLTimeStampToWideMemo(TConvertInfo& i) { return TextDest(i, TDateDest::ddWideMemo, TDateSource::dsSQLTimeStamp); }
// The sixteen bytes are six 16-bit fields for date and time and the 32-bit fraction.
CS DC::SQLTimeStampToBytes(TConvertInfo& i) { return BytesDest(i, TDateDest::ddBytes, 16); }
CS DC::SQLTimeStampToVarBytes(TConvertInfo& i) { return BytesDest(i, TDateDest::ddVarBytes, 16); }
CS DC::SQLTimeStampToExtBytes(TConvertInfo& i) { return BytesDest(i, TDateDest::ddExtBytes, 16); }
CS DC::SQLTimeStampToExtVarBytes(TConvertInfo& i) { return BytesDest(i, TDateDest::ddExtVarBytes, 16); }
CS DC::SQLTimeStampToBlob(TConvertInfo& i) { return BytesDest(i, TDateDest::ddBlob, 16); }
// The text ends with the offset as stored, and the time is not moved to local time.
CS DC::SQLTimeStampOffsetToAStr(TConvertInfo& i) { return TextDest(i, TDateDest::ddAStr, TDateSource::dsSQLTimeStampOffset); }
CS DC::SQLTimeStampOffsetToWStr(TConvertInfo& i) { return TextDest(i, TDateDest::ddWStr, TDateSource::dsSQLTimeStampOffset); }
CS DC::SQLTimeStampOffsetToExtAStr(TConvertInfo& i) { return TextDest(i, TDateDest::ddExtAStr, TDateSource::dsSQLTimeStampOffset); }
CS DC::SQLTimeStampOffsetToExtWStr(TConvertInfo& i) { return TextDest(i, TDateDest::ddExtWStr, TDateSource::dsSQLTimeStampOffset); }
CS DC::SQLTimeStampOffsetToMemo(TConvertInfo& i) { return TextDest(i, TDateDest::ddMemo, TDateSource::dsSQLTimeStampOffset); }
CS DC::SQLTimeStampOffsetToWideMemo(TConvertInfo& i) { return TextDest(i, TDateDest::ddWideMemo, TDateSource::dsSQLTimeStampOffset); }
// The twenty bytes are the stamp's sixteen and two 16-bit fields for the offset.
CS DC::SQLTimeStampOffsetToBytes(TConvertInfo& i) { return BytesDest(i, TDateDest::ddBytes, 20); }
CS DC::SQLTimeStampOffsetToVarBytes(TConvertInfo& i) { return BytesDest(i, TDateDest::ddVarBytes, 20); }
CS DC::SQLTimeStampOffsetToExtBytes(TConvertInfo& i) { return BytesDest(i, TDateDest::ddExtBytes, 20); }
CS DC::SQLTimeStampOffsetToExtVarBytes(TConvertInfo& i) { return BytesDest(i, TDateDest::ddExtVarBytes, 20); }
CS DC::SQLTimeStampOffsetToBlob(TConvertInfo& i) { return BytesDest(i, TDateDest::ddBlob, 20); }

}  // namespace ombrix
