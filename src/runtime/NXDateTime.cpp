/*
 * Converts between calendar parts, a double counting days from 1899-12-30, pairs of day number and
 * milliseconds, and text laid out by the format settings. Date arithmetic runs through day
 * numbers, and decoding into parts first rounds the double to whole milliseconds, from which both
 * date and time are taken. Formatting decodes a value into fields, then walks a pattern that can
 * pull in further patterns from the settings. Reading moves a cursor over trimmed text, tries a
 * date before a time, and builds the result with the same checked encoders that callers use.
 */
#include "runtime/NXDateTime.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <sys/time.h>

namespace ombrix {

using valuetext::SameTextAscii;
using valuetext::TrimView;

namespace {

// Indexed by leap year (0 or 1) and then by month minus 1, so a month must be checked before it
// gets here.
constexpr uint16_t kMonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                        {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

// Days since 0001-01-01 (day 1) of a valid date.
int32_t DayNumberOf(int year, int month, int day) {
  const bool leap = IsLeapYear(year);
  int n = day;
  for (int m = 1; m < month; ++m) n += kMonthDays[leap][m - 1];
  const int y = year - 1;
  // The whole years before this one, with their leap days, plus the day within the year. For
  // 1899-12-30, y is 1898: 692770 + 474 - 18 + 4 + 364 = 693594, which is DateDelta.
  return y * 365 + y / 4 - y / 100 + y / 400 + n;
}

bool ValidDate(int year, int month, int day) {
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInAMonth(year, month);
}

// Date parts of a day number (1 = 0001-01-01); zeros for a day below 1.
void DecodeDayNumber(int32_t dayNumber, uint16_t& year, uint16_t& month, uint16_t& day) {
  // The upper bound also keeps the year within four digits. TotalMSecs lets values up to a day
  // beyond the calendar through, and this test turns them into zeros.
  if (dayNumber <= 0 || dayNumber > DayNumberOf(9999, 12, 31)) {
    year = month = day = 0;
    return;
  }
  // Days in 1, 4, 100 and 400 years: 365, 1461, 36524 and 146097. A century has one day less than
  // 25 four-year groups, and every fourth century gets it back.
  constexpr int D1 = 365, D4 = D1 * 4 + 1, D100 = D4 * 25 - 1, D400 = D100 * 4 + 1;
  int t = dayNumber - 1;
  int y = 1;
  while (t >= D400) { t -= D400; y += 400; }
  int i = t / D100, d = t % D100;
  // The last day of a 400-year cycle divides to a fifth century that does not exist. For
  // 2000-12-31 the rest is 146096, giving i = 4 and d = 0; stepping back to i = 3, d = 36524 keeps
  // the day in the year 2000.
  if (i == 4) { --i; d += D100; }
  y += i * 100;
  i = d / D4; d = d % D4;
  y += i * 4;
  i = d / D1; d = d % D1;
  // The same correction for December 31 of a leap year: day 1460 of a four-year group gives i = 4,
  // which must become year 3, day 365.
  if (i == 4) { --i; d += D1; }
  y += i;
  const bool leap = IsLeapYear(y);
  int m = 1;
  // Ends within December, because d is less than the length of this year.
  while (d >= kMonthDays[leap][m - 1]) { d -= kMonthDays[leap][m - 1]; ++m; }
  year = static_cast<uint16_t>(y);
  month = static_cast<uint16_t>(m);
  day = static_cast<uint16_t>(d + 1);
}

// Total milliseconds of a value, rounded; False when it is not a date the
// calendar can hold.
bool TotalMSecs(TDateTime value, int64_t& ms) {
  const double v = value.Value;
  // Written as a negated range so that NaN, which fails every comparison, is refused too. The day
  // of slack below is needed because times on 0001-01-01 lie under MinDateTime: 18:00 on that day
  // is -693593.75. The range also keeps the product far inside int64_t.
  if (!(v >= MinDateTime - 1.0 && v <= MaxDateTime + 1.0)) return false;
  ms = static_cast<int64_t>(std::llround(v * MSecsPerDay));
  return true;
}

}  // namespace

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInAMonth(int year, int month) {
  if (month < 1 || month > 12) return 0;
  return kMonthDays[IsLeapYear(year)][month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& date) {
  if (!ValidDate(year, month, day)) return false;
  // Day numbers start at 0001-01-01 and TDateTime at 1899-12-30, so the shift makes 1899-12-30
  // exactly 0 and earlier dates negative.
  date = TDateTime(DayNumberOf(year, month, day) - DateDelta);
  return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& time) {
  // 24:00 and a 60th second are refused, which keeps the fraction below one day and so unable to
  // spill into the date.
  if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999)
    return false;
  // Summed as doubles and divided once: 06:00 is 21600000 / 86400000 = 0.25.
  time = TDateTime((hour * 3600000.0 + min * 60000.0 + sec * 1000.0 + msec) / MSecsPerDay);
  return true;
}

bool TryEncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec,
                       TDateTime& value) {
  TDateTime d, t;
  if (!TryEncodeDate(year, month, day, d) || !TryEncodeTime(hour, min, sec, msec, t)) return false;
  // On negative days the time moves away from zero: 1899-12-29 06:00 is -1 - 0.25 = -1.25. Adding
  // it would give -0.75, which decodes as 18:00 on 1899-12-30.
  value = TDateTime(d.Value >= 0 ? d.Value + t.Value : d.Value - t.Value);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime r;
  if (!TryEncodeDate(year, month, day, r)) throw EConvertError("Invalid argument to date encode");
  return r;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  TDateTime r;
  if (!TryEncodeTime(hour, min, sec, msec, r)) throw EConvertError("Invalid argument to time encode");
  return r;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec) {
  TDateTime r;
  // A bad time part is reported with the date message as well, since the combined encoder does not
  // tell which half failed.
  if (!TryEncodeDateTime(year, month, day, hour, min, sec, msec, r))
    throw EConvertError("Invalid argument to date encode");
  return r;
}

void DecodeDate(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day) {
  int64_t ms;
  if (!TotalMSecs(value, ms)) {
    year = month = day = 0;
    return;
  }
  // Division truncates toward zero, which undoes the sign convention: -1.25 is -108000000 ms, day
  // -1. Because rounding came first, 1.999999999 becomes 172800000 ms and decodes as midnight of
  // day 2, not as day 1 with a time of 24:00.
  DecodeDayNumber(static_cast<int32_t>(DateDelta + ms / MSecsPerDay), year, month, day);
}

void DecodeTime(TDateTime value, uint16_t& hour, uint16_t& min, uint16_t& sec, uint16_t& msec) {
  int64_t ms;
  // A value outside the calendar gives 00:00:00.000, to go with the zero date from DecodeDate.
  if (!TotalMSecs(value, ms)) ms = 0;
  // The sign belongs to the day count only, so the time is taken from the absolute value:
  // -108000000 ms leaves 21600000, which is 06:00.
  int32_t t = static_cast<int32_t>((ms < 0 ? -ms : ms) % MSecsPerDay);
  hour = static_cast<uint16_t>(t / 3600000);
  t %= 3600000;
  min = static_cast<uint16_t>(t / 60000);
  t %= 60000;
  sec = static_cast<uint16_t>(t / 1000);
  msec = static_cast<uint16_t>(t % 1000);
}

void DecodeDateTime(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day, uint16_t& hour,
                    uint16_t& min, uint16_t& sec, uint16_t& msec) {
  // Both calls round the same value in the same way, so date and time agree at midnight.
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, min, sec, msec);
}

int DayOfWeek(TDateTime value) {
  int64_t ms;
  // 0 lies outside the weekday range 1..7 and marks a value that cannot be decoded.
  if (!TotalMSecs(value, ms)) return 0;
  const int64_t day = DateDelta + ms / MSecsPerDay;
  // Day 1 (0001-01-01) gives 2, a Monday; 693594 % 7 is 6, so 1899-12-30 gives 7, a Saturday.
  return static_cast<int>(day % 7) + 1;
}

// Cuts the raw double without rounding to milliseconds: 1.999999999 stays on day 1 here, while
// DecodeDate rounds it to day 2.
TDateTime DateOf(TDateTime value) { return TDateTime(std::trunc(value.Value)); }

TDateTime TimeOf(TDateTime value) { return TDateTime(std::fabs(value.Value - std::trunc(value.Value))); }

TTimeStamp DateTimeToTimeStamp(TDateTime value) {
  int64_t ms;
  if (!TotalMSecs(value, ms))
    throw EConvertError(Format("'%s' is not a valid date and time", {FloatToStr(value.Value)}));
  TTimeStamp r;
  // Date and Time come from one rounded total, so they cannot disagree about midnight. For -1.25
  // they are 693593 and 21600000.
  r.Date = static_cast<int32_t>(DateDelta + ms / MSecsPerDay);
  r.Time = static_cast<int32_t>((ms < 0 ? -ms : ms) % MSecsPerDay);
  return r;
}

TDateTime TimeStampToDateTime(const TTimeStamp& value) {
  if (value.Time < 0 || value.Date <= 0)
    throw EConvertError(Format("'%d.%d' is not a valid timestamp", {value.Date, value.Time}));
  const double d = static_cast<double>(value.Date) - DateDelta;
  const double f = static_cast<double>(value.Time) / MSecsPerDay;
  // Restores the sign convention: Date 693593 with Time 21600000 gives d = -1, f = 0.25 and the
  // value -1.25.
  return TDateTime(d >= 0 ? d + f : d - f);
}

double TimeStampToMSecs(const TTimeStamp& value) {
  // The cast makes the product a double; in 32 bits it would overflow from day 25 on. For calendar
  // dates the result stays below 2^53 and is therefore exact.
  return static_cast<double>(value.Date) * MSecsPerDay + value.Time;
}

TTimeStamp MSecsToTimeStamp(double msecs) {
  // The negated test also refuses NaN, and the upper bound keeps the day number within int32_t. A
  // count below one day is accepted and gives Date 0, which TimeStampToDateTime then refuses.
  if (!(msecs >= 0 && msecs < 2147483647.0 * MSecsPerDay))
    throw EConvertError(Format("'%s' is not a valid timestamp", {FloatToStr(msecs)}));
  // Part of a millisecond is cut off, not rounded.
  const int64_t ms = static_cast<int64_t>(msecs);
  TTimeStamp r;
  r.Date = static_cast<int32_t>(ms / MSecsPerDay);
  r.Time = static_cast<int32_t>(ms % MSecsPerDay);
  return r;
}

int32_t DateTimeToDayNumber(TDateTime value) { return DateTimeToTimeStamp(value).Date; }

int32_t DateTimeToMSecOfDay(TDateTime value) { return DateTimeToTimeStamp(value).Time; }

namespace {

TDateTime UnixToDateTime(int64_t sec, int64_t usec) {
  // 25569 is 1970-01-01 as a TDateTime: day number 719163 less 693594.
  return TDateTime(25569.0 + (static_cast<double>(sec) + static_cast<double>(usec) / 1e6) / SecsPerDay);
}

}  // namespace

TDateTime NowUTC() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return UnixToDateTime(tv.tv_sec, tv.tv_usec);
}

TDateTime Now() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  tm local{};
  const time_t t = tv.tv_sec;
  localtime_r(&t, &local);
  // tm_gmtoff is the local offset in seconds at that very moment, daylight saving included. Adding
  // it to the same clock reading yields local time without taking the calendar parts apart.
  return UnixToDateTime(static_cast<int64_t>(tv.tv_sec) + local.tm_gmtoff, tv.tv_usec);
}

// ---- formatting ------------------------------------------------------------

namespace {

// Appends into a fixed buffer and spills into the heap only when it is full.
class TTextBuf {
public:
  void Add(const char* p, size_t n) {
    // FSpill holds the earlier text and FBuf its tail, so the buffer must be flushed before a long
    // piece goes straight to the heap; otherwise the pieces would change order.
    if (FLen + n > sizeof FBuf) {
      FSpill.append(FBuf, FLen);
      FLen = 0;
      if (n > sizeof FBuf) {
        FSpill.append(p, n);
        return;
      }
    }
    std::memcpy(FBuf + FLen, p, n);
    FLen += n;
  }
  void Add(std::string_view s) { Add(s.data(), s.size()); }
  void Add(char c) { Add(&c, 1); }
  // minDigits pads but never cuts: 7 with 2 gives "07", 2024 with 2 gives "2024". Digits arise
  // lowest first and are then reversed; 24 places hold the 20 digits of the largest uint64_t.
  void AddNumber(uint64_t v, int minDigits) {
    char d[24];
    int n = 0;
    do { d[n++] = static_cast<char>('0' + v % 10); v /= 10; } while (v);
    while (n < minDigits && n < 24) d[n++] = '0';
    char r[24];
    for (int i = 0; i < n; ++i) r[i] = d[n - 1 - i];
    Add(r, static_cast<size_t>(n));
  }
  AnsiString Take() {
    // Short text exists only in FBuf until this point, so the result must be fetched through here.
    FSpill.append(FBuf, FLen);
    FLen = 0;
    return std::move(FSpill);
  }

private:
  // Not initialized; only the first FLen characters are meaningful.
  char FBuf[256];
  size_t FLen = 0;
  AnsiString FSpill;
};

inline char Up(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
inline bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool StartsWithNoCase(std::string_view s, size_t at, std::string_view what) {
  // With `at` past the end the unsigned subtraction wraps to a huge number, and the second test is
  // what stops the read.
  if (s.size() - at < what.size() || at > s.size()) return false;
  for (size_t i = 0; i < what.size(); ++i)
    if (Up(s[at + i]) != Up(what[i])) return false;
  return true;
}

// Expands one pattern into Out, calling itself for formats named in the settings. It keeps
// references to the fields and the settings, so both must outlive it.
class TFieldFormatter {
public:
  TFieldFormatter(const TDateTimeFields& f, const TFormatSettings& fs, bool msecMode)
      : F(f), FS(fs), MSecMode(msecMode) {}

  AnsiString Run(std::string_view pattern) {
    Expand(pattern.empty() ? std::string_view("C") : pattern);
    return Out.Take();
  }

private:
  const TDateTimeFields& F;
  const TFormatSettings& FS;
  const bool MSecMode;  // Fractions are milliseconds of a TDateTime
  TTextBuf Out;
  // Depth of nested Expand calls: 1 for the caller's pattern, 2 for a format from the settings.
  int Level = 0;
  int WeekDay = 0;  // 1 = Sunday, computed on first use

  int GetWeekDay() {
    if (WeekDay == 0) {
      // Fields may come straight from a caller, and an invalid month would index outside the month
      // table.
      if (!ValidDate(F.Year, F.Month, F.Day)) throw EConvertError("Invalid argument to date encode");
      WeekDay = DayNumberOf(F.Year, F.Month, F.Day) % 7 + 1;
    }
    return WeekDay;
  }

  // Whether an AM/PM form follows before the next hour specifier.
  static bool AmPmAhead(std::string_view p, size_t from) {
    // Quoted text is skipped so that an "a" in a literal does not count. The first unquoted A
    // settles the answer, and another H ends the search.
    size_t i = from;
    while (i < p.size()) {
      const char c = p[i];
      if (c == '"' || c == '\'') {
        const size_t close = p.find(c, i + 1);
        if (close == std::string_view::npos) return false;
        i = close + 1;
        continue;
      }
      const char u = Up(c);
      if (u == 'H') return false;
      if (u == 'A')
        return StartsWithNoCase(p, i, "AM/PM") || StartsWithNoCase(p, i, "A/P") ||
               StartsWithNoCase(p, i, "AMPM");
      ++i;
    }
    return false;
  }

  void Expand(std::string_view p) {
    // A settings format that names another one, or itself, adds nothing at that point; without
    // this limit a ShortDateFormat containing "ddddd" would recurse without end.
    if (Level >= 2) return;
    ++Level;
    // Lowers Level on every exit, including the exception from GetWeekDay.
    struct Guard { int& l; ~Guard() { --l; } } guard{Level};
    // The last specifier letter. Separators and literals leave it alone, so in "hh:mm" the M still
    // follows an H and means minutes.
    char last = 0;
    bool use12 = false;
    size_t i = 0;
    while (i < p.size()) {
      const char c = p[i];
      if (c == '"' || c == '\'') {
        size_t close = p.find(c, i + 1);
        // An unclosed quote makes the rest of the pattern literal.
        if (close == std::string_view::npos) close = p.size();
        Out.Add(p.substr(i + 1, close - i - 1));
        i = close < p.size() ? close + 1 : close;
        continue;
      }
      if (c == '/') {
        if (FS.DateSeparator != 0) Out.Add(FS.DateSeparator);
        ++i;
        continue;
      }
      if (c == ':') {
        if (FS.TimeSeparator != 0) Out.Add(FS.TimeSeparator);
        ++i;
        continue;
      }
      if (!IsLetter(c)) {
        Out.Add(c);
        ++i;
        continue;
      }
      char u = Up(c);
      if (u == 'M' && last == 'H') u = 'N';
      last = u;
      // A run needs the same character in the same case: "yyYY" is two runs of two.
      size_t run = 1;
      while (i + run < p.size() && p[i + run] == c) ++run;
      switch (u) {
        case 'Y':
          if (run <= 2) Out.AddNumber(F.Year % 100, 2);
          else Out.AddNumber(F.Year, 4);
          i += run;
          break;
        case 'M':
          // Month 0, from a date that could not be decoded, prints as a number but has no name;
          // the range test guards the name arrays.
          if (run <= 2) Out.AddNumber(F.Month, static_cast<int>(run));
          else if (F.Month >= 1 && F.Month <= 12)
            Out.Add(run == 3 ? FS.ShortMonthNames[F.Month - 1] : FS.LongMonthNames[F.Month - 1]);
          i += run;
          break;
        case 'D':
          if (run <= 2) Out.AddNumber(F.Day, static_cast<int>(run));
          else if (run == 3) Out.Add(FS.ShortDayNames[GetWeekDay() - 1]);
          else if (run == 4) Out.Add(FS.LongDayNames[GetWeekDay() - 1]);
          else if (run == 5) Expand(FS.ShortDateFormat);
          else Expand(FS.LongDateFormat);
          i += run;
          break;
        case 'H': {
          // The hour is printed before its marker is reached, hence the look ahead. With "h:nn
          // am/pm", hour 15 prints as 3 and hour 0 as 12.
          if (AmPmAhead(p, i + run)) use12 = true;
          unsigned h = F.Hour;
          if (use12) {
            if (h == 0) h = 12;
            else if (h > 12) h -= 12;
          }
          Out.AddNumber(h, run > 2 ? 2 : static_cast<int>(run));
          i += run;
          break;
        }
        case 'N':
          Out.AddNumber(F.Minute, run > 2 ? 2 : static_cast<int>(run));
          i += run;
          break;
        case 'S':
          Out.AddNumber(F.Second, run > 2 ? 2 : static_cast<int>(run));
          i += run;
          break;
        case 'T':
          Expand(run == 1 ? FS.ShortTimeFormat : FS.LongTimeFormat);
          i += run;
          break;
        case 'Z': {
          if (MSecMode) {
            // Milliseconds of a TDateTime: "z" without padding, longer runs
            // with three digits.
            Out.AddNumber(F.Fractions, run == 1 ? 1 : 3);
            i += run;
            break;
          }
          // Pads to n digits, then keeps the first n: "zzz" prints 1234567 as "123" and 5 as
          // "005". AddNumber yields at least n characters, so the copy stays inside d.
          const size_t n = run > 7 ? 7 : run;
          TTextBuf digits;
          digits.AddNumber(F.Fractions, static_cast<int>(n));
          const AnsiString d = digits.Take();
          Out.Add(d.data(), n);
          i += run;
          break;
        }
        case 'C':
          Expand(FS.ShortDateFormat);
          // Fractions count too, so a time of only a few milliseconds after midnight is still
          // shown.
          if (F.Hour || F.Minute || F.Second || F.Fractions) {
            Out.Add(' ');
            Expand(FS.LongTimeFormat);
          }
          i += run;
          break;
        case 'A':
          // The marker is copied from the pattern in its own case: "am/pm" at 15:00 prints "pm".
          // Only "ampm" takes its texts from the settings. AAAA must be tried before AAA, which
          // would match its first three letters.
          if (StartsWithNoCase(p, i, "AM/PM")) {
            Out.Add(F.Hour < 12 ? p.substr(i, 2) : p.substr(i + 3, 2));
            use12 = true;
            i += 5;
          } else if (StartsWithNoCase(p, i, "A/P")) {
            Out.Add(F.Hour < 12 ? p[i] : p[i + 2]);
            use12 = true;
            i += 3;
          } else if (StartsWithNoCase(p, i, "AMPM")) {
            Out.Add(F.Hour < 12 ? FS.TimeAMString : FS.TimePMString);
            use12 = true;
            i += 4;
          } else if (StartsWithNoCase(p, i, "AAAA")) {
            Out.Add(FS.LongDayNames[GetWeekDay() - 1]);
            i += 4;
          } else if (StartsWithNoCase(p, i, "AAA")) {
            Out.Add(FS.ShortDayNames[GetWeekDay() - 1]);
            i += 3;
          } else {
            Out.Add(c);
            ++i;
          }
          break;
        default:
          Out.Add(c);
          ++i;
          break;
      }
    }
  }
};

TDateTimeFields FieldsOf(TDateTime value) {
  TDateTimeFields f;
  uint16_t ms;
  DecodeDateTime(value, f.Year, f.Month, f.Day, f.Hour, f.Minute, f.Second, ms);
  f.Fractions = ms;
  return f;
}

}  // namespace

AnsiString FormatDateTimeFields(std::string_view pattern, const TDateTimeFields& fields,
                                const TFormatSettings& fs) {
  TFieldFormatter f(fields, fs, false);
  return f.Run(pattern);
}

AnsiString FormatDateTime(std::string_view pattern, TDateTime value, const TFormatSettings& fs) {
  // The formatter keeps a reference to the fields, so they need a named local that lives until Run
  // returns.
  const TDateTimeFields fields = FieldsOf(value);
  TFieldFormatter f(fields, fs, true);
  return f.Run(pattern);
}

AnsiString DateTimeToStr(TDateTime value, const TFormatSettings& fs) {
  return FormatDateTime("c", value, fs);
}

AnsiString DateToStr(TDateTime value, const TFormatSettings& fs) {
  return FormatDateTime("ddddd", value, fs);
}

AnsiString TimeToStr(TDateTime value, const TFormatSettings& fs) {
  return FormatDateTime("tt", value, fs);
}

// ---- reading -------------------------------------------------------------------

namespace {

enum class TDateOrder { doMDY, doDMY, doYMD };

// The first D, M or Y outside quotes decides: "dd/mm/yyyy" is day first. Month first is the
// fallback when none is found.
TDateOrder GetDateOrder(std::string_view fmt) {
  for (size_t i = 0; i < fmt.size(); ++i) {
    const char u = Up(fmt[i]);
    if (fmt[i] == '"' || fmt[i] == '\'') {
      const size_t close = fmt.find(fmt[i], i + 1);
      if (close == std::string_view::npos) break;
      i = close;
      continue;
    }
    if (u == 'D') return TDateOrder::doDMY;
    if (u == 'M') return TDateOrder::doMDY;
    if (u == 'Y') return TDateOrder::doYMD;
  }
  return TDateOrder::doMDY;
}

int CurrentYear() {
  uint16_t y, m, d;
  DecodeDate(Now(), y, m, d);
  // A clock value that does not decode gives year 0; 2000 then stands in for it.
  return y ? y : 2000;
}

// A cursor over text that it does not own; the text and the settings must outlive it. Number
// leaves Pos behind the digits it has read even when it fails, so ScanDate puts the cursor back
// itself.
class TScanner {
public:
  TScanner(std::string_view s, const TFormatSettings& fs) : S(s), FS(fs) {}

  void SkipBlanks() {
    while (Pos < S.size() && (S[Pos] == ' ' || S[Pos] == '\t')) ++Pos;
  }
  bool AtEnd() const { return Pos >= S.size(); }
  bool Char(char c) {
    if (Pos < S.size() && S[Pos] == c) { ++Pos; return true; }
    return false;
  }
  // Up to 9 digits.
  bool Number(int& value, int& len) {
    len = 0;
    int v = 0;
    while (Pos < S.size() && S[Pos] >= '0' && S[Pos] <= '9') {
      // Nine digits are at most 999999999 and fit an int; a tenth makes the number unreadable
      // instead of overflowing.
      if (len >= 9) return false;
      v = v * 10 + (S[Pos] - '0');
      ++Pos;
      ++len;
    }
    value = v;
    return len > 0;
  }

  bool ScanDate(TDateTime& date) {
    const size_t start = Pos;
    int n1, n2, n3 = 0, l1, l2, l3 = 0;
    const char sep = FS.DateSeparator;
    if (!Number(n1, l1) || !Char(sep) || !Number(n2, l2)) { Pos = start; return false; }
    bool three = false;
    const size_t before = Pos;
    if (Char(sep)) {
      // A second separator demands a third number: "1/2/" is refused, not read as day and month.
      if (!Number(n3, l3)) { Pos = start; return false; }
      three = true;
    } else {
      Pos = before;
    }
    int y, m, d, ylen;
    const TDateOrder order = GetDateOrder(FS.ShortDateFormat);
    if (!three) {
      y = CurrentYear();
      ylen = 4;
      if (order == TDateOrder::doMDY) { m = n1; d = n2; }
      else if (order == TDateOrder::doDMY) { d = n1; m = n2; }
      else { m = n1; d = n2; }
    } else if (l1 > 2 || order == TDateOrder::doYMD) {
      // Digits are counted as typed, so "2024" in first place means year-month-day under every
      // settings order.
      y = n1; ylen = l1; m = n2; d = n3;
    } else if (order == TDateOrder::doDMY) {
      d = n1; m = n2; y = n3; ylen = l3;
    } else {
      m = n1; d = n2; y = n3; ylen = l3;
    }
    if (ylen <= 2) {
      // With 2024 as the current year the window starts at 1974: 80 becomes 1980, while 24 first
      // becomes 1924 and then moves to 2024.
      const int century = CurrentYear() - 50;
      y += century / 100 * 100;
      if (y < century) y += 100;
    }
    // The encoder does the range checks, so a February 30 fails here.
    if (!TryEncodeDate(y, m, d, date)) { Pos = start; return false; }
    return true;
  }

  bool ScanAmPm(int& ampm) {  // 0 none, 1 AM, 2 PM
    ampm = 0;
    const std::string_view rest = S.substr(Pos);
    auto take = [&](std::string_view w, int kind) {
      // An empty settings text would match anywhere and is skipped.
      if (!w.empty() && StartsWithNoCase(rest, 0, w)) {
        Pos += w.size();
        ampm = kind;
        return true;
      }
      return false;
    };
    // Single letters come last: "A" tried first would take only part of "AM" and leave an "M" that
    // the callers refuse as trailing text.
    return take("AM", 1) || take("PM", 2) || take(FS.TimeAMString, 1) || take(FS.TimePMString, 2) ||
           take("A", 1) || take("P", 2);
  }

  bool ScanTime(TDateTime& time) {
    const size_t start = Pos;
    int h, n = 0, sec = 0, ms = 0, len;
    if (!Number(h, len)) return false;
    bool hasMinutes = false;
    if (Char(FS.TimeSeparator)) {
      if (!Number(n, len)) { Pos = start; return false; }
      hasMinutes = true;
      if (Char(FS.TimeSeparator)) {
        if (!Number(sec, len)) { Pos = start; return false; }
        if (Char(FS.DecimalSeparator)) {
          // Sub-second digits as a fraction: the first three are milliseconds.
          int digits = 0;
          while (Pos < S.size() && S[Pos] >= '0' && S[Pos] <= '9') {
            // Digits after the third are consumed but cut, not rounded: ".5678" is 567 ms. The
            // loop below fills up short fractions, so 5 becomes 50 and then 500.
            if (digits < 3) ms = ms * 10 + (S[Pos] - '0');
            ++digits;
            ++Pos;
          }
          if (digits == 0) { Pos = start; return false; }
          for (int k = digits; k < 3; ++k) ms *= 10;
        }
      }
    }
    SkipBlanks();
    int ampm = 0;
    ScanAmPm(ampm);
    // A lone number is a time only with a marker: "7 PM" is 19:00, "7" is refused.
    if (!hasMinutes && ampm == 0) { Pos = start; return false; }
    if (ampm != 0) {
      // With a marker the hour must be 1..12. 12 AM becomes 0, 12 PM stays 12, and 7 PM becomes
      // 19.
      if (h == 0 || h > 12) { Pos = start; return false; }
      if (ampm == 1 && h == 12) h = 0;
      else if (ampm == 2 && h < 12) h += 12;
    }
    if (!TryEncodeTime(h, n, sec, ms, time)) { Pos = start; return false; }
    return true;
  }

  // Public because TryStrToDateTime steps over the "T" and rewinds for a time alone.
  size_t Pos = 0;

private:
  std::string_view S;
  const TFormatSettings& FS;
};

}  // namespace

bool TryStrToDateTime(std::string_view s, TDateTime& value, const TFormatSettings& fs) {
  const std::string_view t = TrimView(s);
  TScanner sc(t, fs);
  TDateTime date, time;
  if (sc.ScanDate(date)) {
    sc.SkipBlanks();
    if (sc.AtEnd()) { value = date; return true; }
    // ISO form: the time right after a "T".
    if ((t[sc.Pos] == 'T' || t[sc.Pos] == 't') && t[sc.Pos - 1] != ' ') ++sc.Pos;
    // Once a date has been read, the remainder must be a time; there is no second attempt at the
    // whole text as a time.
    if (!sc.ScanTime(time)) return false;
    sc.SkipBlanks();
    if (!sc.AtEnd()) return false;
    value = TDateTime(date.Value >= 0 ? date.Value + time.Value : date.Value - time.Value);
    return true;
  }
  // No date at the start, so the whole text is read again as a time, and the result is just the
  // fraction of a day.
  sc.Pos = 0;
  if (!sc.ScanTime(time)) return false;
  sc.SkipBlanks();
  if (!sc.AtEnd()) return false;
  value = time;
  return true;
}

bool TryStrToDate(std::string_view s, TDateTime& value, const TFormatSettings& fs) {
  const std::string_view t = TrimView(s);
  TScanner sc(t, fs);
  TDateTime d;
  if (!sc.ScanDate(d)) return false;
  sc.SkipBlanks();
  // Anything after the date, even a valid time, makes the text unreadable here.
  if (!sc.AtEnd()) return false;
  value = d;
  return true;
}

bool TryStrToTime(std::string_view s, TDateTime& value, const TFormatSettings& fs) {
  const std::string_view t = TrimView(s);
  TScanner sc(t, fs);
  TDateTime d;
  if (!sc.ScanTime(d)) return false;
  sc.SkipBlanks();
  if (!sc.AtEnd()) return false;
  value = d;
  return true;
}

TDateTime StrToDateTime(std::string_view s, const TFormatSettings& fs) {
  TDateTime v;
  // The message quotes the text as passed in, before trimming.
  if (!TryStrToDateTime(s, v, fs)) throw EConvertError(Format("'%s' is not a valid date and time", {s}));
  return v;
}

TDateTime StrToDate(std::string_view s, const TFormatSettings& fs) {
  TDateTime v;
  if (!TryStrToDate(s, v, fs)) throw EConvertError(Format("'%s' is not a valid date", {s}));
  return v;
}

TDateTime StrToTime(std::string_view s, const TFormatSettings& fs) {
  TDateTime v;
  if (!TryStrToTime(s, v, fs)) throw EConvertError(Format("'%s' is not a valid time", {s}));
  return v;
}

}  // namespace ombrix
