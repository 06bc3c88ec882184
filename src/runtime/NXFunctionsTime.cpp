/*
 * Keeps one process-wide offset from UTC and moves dates between zones, reads Internet date texts
 * and writes them back. TryInternetStrToDateTime consumes the text from the front, piece by piece,
 * and leaves the zone behind; GMTToLocalDateTime then hands that remainder to StrToTimeZoneOffset
 * and adds the kept offset. The only mutable shared state is that atomic offset, filled on first
 * use, so no call has to come before another. The day, month and zone tables are constant.
 * Arithmetic on TDateTime must respect its negative form, where the fraction is a positive time of
 * day subtracted from the whole day.
 */
#include "runtime/NXFunctionsTime.h"

#include <atomic>
#include <cmath>
#include <ctime>

namespace ombrix {

using valuetext::SameTextAscii;
using valuetext::TrimView;

// ---- ticks and offsets -------------------------------------------------------

uint64_t GetTickCount64() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Whole milliseconds only, the rest of the nanoseconds is dropped: 12 s and 345678901 ns give
  // 12345. The seconds are widened before the multiplication so that it runs in 64 bits.
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Keeps the low 32 bits, so the count starts again from 0 about every 49.7 days. Compare two
// counts through GetTickInterval, not with "<".
uint32_t GetTickCount() { return static_cast<uint32_t>(GetTickCount64()); }

// Unsigned subtraction does the wrap: start 0xFFFFFFF0 and finish 0x10 give 0x20, 32 ms.
uint32_t GetTickInterval(uint32_t start, uint32_t finish) { return finish - start; }

uint64_t GetTickInterval(uint64_t start, uint64_t finish) { return finish - start; }

namespace {

// Marks an offset not read yet. It lies far outside real offsets, and storing it through
// SetLocalUtcOffset would make the next use read the system again.
constexpr int32_t kUnset = INT32_MIN;

std::atomic<int32_t>& OffsetSeconds() {
  static std::atomic<int32_t> v{kUnset};
  return v;
}

int32_t ReadSystemOffset() {
  const time_t now = time(nullptr);
  tm local{};
  // Without a local time the process runs as if on UTC.
  if (!localtime_r(&now, &local)) return 0;
  return static_cast<int32_t>(local.tm_gmtoff);
}

int32_t LocalOffsetSeconds() {
  int32_t v = OffsetSeconds().load(std::memory_order_acquire);
  if (v == kUnset) {
    int32_t expected = kUnset;
    // Only the first writer succeeds. If another thread or SetLocalUtcOffset stored a value in the
    // meantime, that one stays, and the load below returns it, so callers agree on one offset.
    OffsetSeconds().compare_exchange_strong(expected, ReadSystemOffset());
    v = OffsetSeconds().load(std::memory_order_acquire);
  }
  return v;
}

}  // namespace

// The result is dropped; the call matters for filling the kept offset. After SetLocalUtcOffset it
// changes nothing.
void InitNXFunctionsTime() { LocalOffsetSeconds(); }

void SetLocalUtcOffset(int32_t seconds) { OffsetSeconds().store(seconds, std::memory_order_release); }

// Whole minutes, truncated toward zero: 19800 seconds give 330.
int32_t GetLocalTimeZoneOffset() { return LocalOffsetSeconds() / 60; }

int32_t GetUtcOffset(TDateTime) { return LocalOffsetSeconds(); }

int32_t GetUtcOffsetByUtcTime(TDateTime) { return LocalOffsetSeconds(); }

TDateTime AddTimeSpan(TDateTime dateTime, double span) {
  const double dtWhole = std::trunc(dateTime.Value), spWhole = std::trunc(span);
  double days = dtWhole + spWhole;
  // Both fractions are taken apart from their whole days. The date's is a time of day and so made
  // positive, the span's keeps its sign, which puts the sum above -1 and below 2; one carry either
  // way is enough.
  double fraction = std::fabs(dateTime.Value - dtWhole) + (span - spWhole);
  if (fraction < 0) {
    // Borrows a day: 2.25 - 0.5 has days 2 and fraction -0.25, which becomes 1 and 0.75, so 1.75.
    days -= 1;
    fraction += 1;
  } else if (fraction >= 1) {
    // Carries a day, also across zero: -1.75 + 0.5 has days -1 and fraction 1.25, which becomes 0
    // and 0.25.
    days += 1;
    fraction -= 1;
  }
  return TDateTime(days >= 0 ? days + fraction : days - fraction);
}

TDateTime UtcTimeToTimeZoneByOffset(TDateTime dateTime, double offsetDays) {
  const TDateTime r = AddTimeSpan(dateTime, offsetDays);
  // A later time makes a negative date smaller, so the bound carries almost a full day's fraction.
  // Thus -693593.5, noon of the first day, passes unchanged, while -693594.25 is replaced by the
  // bound.
  constexpr double kFirst = -693593.99999999;
  return r.Value < kFirst ? TDateTime(kFirst) : r;
}

TDateTime UtcTimeToLocalTime(TDateTime dateTime) {
  return UtcTimeToTimeZoneByOffset(dateTime, LocalOffsetSeconds() / 86400.0);
}

TDateTime WeekdayOfMonthToDateTime(int year, int month, int dayOfWeek, int week, int hour, int minute,
                                   int second, int msec) {
  const TDateTime time = EncodeTime(hour, minute, second, msec);
  // The search loops below stop only on a matching weekday, so a value outside 0..6 must not reach
  // them.
  if (dayOfWeek < 0 || dayOfWeek > 6) throw EConvertError("Invalid argument to date encode");
  if (week < 1) week = 1;
  if (week > 5) week = 5;  // above 4 means the last
  TDateTime day;
  if (week > 4) {
    // Starts from the month's last day and steps back, at most six times. DayOfWeek counts from 1
    // for Sunday, hence the - 1 in the comparison.
    day = EncodeDate(year, month, DaysInAMonth(year, month));
    while (DayOfWeek(day) - 1 != dayOfWeek) day = TDateTime(day.Value - 1);
  } else {
    day = EncodeDate(year, month, 1);
    while (DayOfWeek(day) - 1 != dayOfWeek) day = TDateTime(day.Value + 1);
    // The first match plus whole weeks: a first match on the 3rd gives the 10th for week 2.
    day = TDateTime(day.Value + (week - 1) * 7);
  }
  // Before day 0 the time is subtracted: day -1 at 06:00 is -1.25.
  return TDateTime(day.Value >= 0 ? day.Value + time.Value : day.Value - time.Value);
}

// ---- Internet dates ----------------------------------------------------------------

namespace {

const char* const kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Month names for reading, row by row; accented letters are code page 1252
// bytes (\xC9 = E acute, \xDB = U circumflex). Matching upper-cases ASCII and
// these letters' lower-case forms.
const char* const kMonthTable[8][12] = {
    {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"},
    {"", "", "", "", "", "JUNE", "JULY", "", "SEPT", "", "", ""},
    {"ENO", "FBRO", "MZO", "AB", "", "", "", "AGTO", "SBRE", "OBRE", "NBRE", "DBRE"},
    {"", "", "MRZ", "", "MAI", "", "", "", "", "OKT", "", "DEZ"},
    {"", "", "MRT", "", "MEI", "", "", "", "", "OKT", "", ""},
    {"", "", "", "", "MAJ", "", "", "AVG", "", "", "", ""},
    {"JANV", "F\xC9V", "MARS", "AVR", "MAI", "JUIN", "JUIL", "AO\xDB", "SEPT", "", "", "D\xC9" "C"},
    {"", "F\xC9VR", "", "", "", "", "JUI", "AO\xDBT", "", "", "", ""},
};

struct TZoneName {
  const char* Name;
  const char* Offset;
};

// Order matters: several abbreviations occur more than once, and TimeZoneNameToOffset takes the
// first. BST gives "+0100" because that entry stands before "+0600".
const TZoneName kZones[] = {
    {"A", "+0100"}, {"ACDT", "+1030"}, {"ACST", "+0930"}, {"ACT", "+0800"}, {"ADT", "-0300"},
    {"AEDT", "+1100"}, {"AEST", "+1000"}, {"AFT", "+0430"}, {"AKDT", "-0800"}, {"AKST", "-0900"},
    {"AMST", "-0300"}, {"AMST", "+0500"}, {"AMT", "-0400"}, {"AMT", "+0400"}, {"ART", "-0300"},
    {"AST", "-0400"}, {"AST", "+0300"}, {"AWDT", "+0900"}, {"AWST", "+0800"}, {"AZOST", "-0100"},
    {"AZT", "+0400"}, {"B", "+0200"}, {"BDT", "+0800"}, {"BIOT", "+0600"}, {"BIT", "-1200"},
    {"BOT", "-0400"}, {"BRT", "-0300"}, {"BST", "+0100"}, {"BST", "+0600"}, {"BTT", "+0600"},
    {"C", "+0300"}, {"CAT", "+0200"}, {"CCT", "+0630"}, {"CDT", "+1030"}, {"CDT", "-0500"},
    {"CEDT", "+0200"}, {"CEST", "+0200"}, {"CET", "+0100"}, {"CHADT", "+1345"}, {"CHAST", "+1245"},
    {"CHOT", "+0800"}, {"ChST", "+1000"}, {"CHUT", "+1000"}, {"CIST", "-0800"}, {"CIT", "+0800"},
    {"CKT", "-1000"}, {"CLST", "-0300"}, {"CLT", "-0400"}, {"COST", "-0400"}, {"COT", "-0500"},
    {"CST", "+1030"}, {"CST", "+0930"}, {"CST", "-0600"}, {"CST", "+0800"}, {"CST", "-0500"},
    {"CT", "+0800"}, {"CVT", "-0100"}, {"CWST", "+0845"}, {"CXT", "+0700"}, {"D", "+0400"},
    {"DAVT", "+0700"}, {"DDUT", "+1000"}, {"DFT", "+0100"}, {"E", "+0500"}, {"EASST", "-0500"},
    {"EAST", "-0600"}, {"EAT", "+0300"}, {"ECT", "-0400"}, {"ECT", "-0500"}, {"EDT", "+1100"},
    {"EDT", "-0400"}, {"EEDT", "+0300"}, {"EEST", "+0300"}, {"EET", "+0200"}, {"EGST", "+0000"},
    {"EGT", "-0100"}, {"EIT", "+0900"}, {"EST", "+1100"}, {"EST", "+1000"}, {"EST", "-0500"},
    {"F", "+0600"}, {"FET", "+0300"}, {"FJT", "+1200"}, {"FKST", "-0300"}, {"FKST", "-0300"},
    {"FKT", "-0400"}, {"FNT", "-0200"}, {"G", "+0700"}, {"GALT", "-0600"}, {"GAMT", "-0900"},
    {"GET", "+0400"}, {"GFT", "-0300"}, {"GILT", "+1200"}, {"GIT", "-0900"}, {"GMT", "+0000"},
    {"GST", "-0200"}, {"GST", "+0400"}, {"GYT", "-0400"}, {"H", "+0800"}, {"HAA", "-0300"},
    {"HAC", "-0500"}, {"HADT", "-0900"}, {"HAE", "-0400"}, {"HAEC", "+0200"}, {"HAP", "-0700"},
    {"HAR", "-0600"}, {"HAST", "-1000"}, {"HAT", "-0230"}, {"HAY", "-0800"}, {"HKT", "+0800"},
    {"HMT", "+0500"}, {"HNA", "-0400"}, {"HNC", "-0600"}, {"HNE", "-0500"}, {"HNP", "-0800"},
    {"HNR", "-0700"}, {"HNT", "-0330"}, {"HNY", "-0900"}, {"HOVT", "+0700"}, {"HST", "-1000"},
    {"I", "+0900"}, {"ICT", "+0700"}, {"IDT", "+0300"}, {"IOT", "+0300"}, {"IRDT", "+0430"},
    {"IRKT", "+0900"}, {"IRST", "+0330"}, {"IST", "+0100"}, {"IST", "+0530"}, {"IST", "+0200"},
    {"JST", "+0900"}, {"K", "+1000"}, {"KGT", "+0600"}, {"KOST", "+1100"}, {"KRAT", "+0700"},
    {"KST", "+0900"}, {"L", "+1100"}, {"LHST", "+1030"}, {"LHST", "+1100"}, {"LINT", "+1400"},
    {"M", "+1200"}, {"MAGT", "+1200"}, {"MART", "-0930"}, {"MAWT", "+0500"}, {"MDT", "-0600"},
    {"MEHSZ", "+0300"}, {"MEST", "+0200"}, {"MESZ", "+0200"}, {"MET", "+0100"}, {"MEZ", "+0100"},
    {"MHT", "+1200"}, {"MIST", "+1100"}, {"MIT", "-0930"}, {"MMT", "+0630"}, {"MSD", "+0400"},
    {"MSK", "+0300"}, {"MST", "-0700"}, {"MST", "+0800"}, {"MST", "+0630"}, {"MUT", "+0400"},
    {"MVT", "+0500"}, {"MYT", "+0800"}, {"N", "-0100"}, {"NCT", "+1100"}, {"NDT", "-0230"},
    {"NFT", "+1130"}, {"NPT", "+0545"}, {"NST", "-0330"}, {"NT", "-0330"}, {"NUT", "-1100"},
    {"NZDT", "+1300"}, {"NZST", "+1200"}, {"O", "-0200"}, {"OMST", "+0700"}, {"ORAT", "+0500"},
    {"P", "-0300"}, {"PDT", "-0700"}, {"PET", "-0500"}, {"PETT", "+1200"}, {"PGT", "+1000"},
    {"PHOT", "+1300"}, {"PKT", "+0500"}, {"PMDT", "-0200"}, {"PMST", "-0300"}, {"PONT", "+1100"},
    {"PST", "-0800"}, {"PST", "+0800"}, {"PYST", "-0300"}, {"PYT", "-0400"}, {"Q", "-0400"},
    {"R", "-0500"}, {"RET", "+0400"}, {"ROTT", "-0300"}, {"S", "-0600"}, {"SAKT", "+1100"},
    {"SAMT", "+0400"}, {"SAST", "+0200"}, {"SBT", "+1100"}, {"SCT", "+0400"}, {"SGT", "+0800"},
    {"SLST", "+0530"}, {"SRT", "-0300"}, {"SST", "-1100"}, {"SST", "+0800"}, {"SYOT", "+0300"},
    {"T", "-0700"}, {"TAHT", "-1000"}, {"THA", "+0700"}, {"TFT", "+0500"}, {"TJT", "+0500"},
    {"TKT", "+1300"}, {"TLT", "+0900"}, {"TMT", "+0500"}, {"TOT", "+1300"}, {"TVT", "+1200"},
    {"U", "-0800"}, {"UCT", "+0000"}, {"ULAT", "+0800"}, {"UT", "+0000"}, {"UTC", "+0000"},
    {"UYST", "-0200"}, {"UYT", "-0300"}, {"UZT", "+0500"}, {"V", "-0900"}, {"VET", "-0430"},
    {"VLAT", "+1000"}, {"VOLT", "+0400"}, {"VOST", "+0600"}, {"VUT", "+1100"}, {"W", "-1000"},
    {"WAKT", "+1200"}, {"WAST", "+0200"}, {"WAT", "+0100"}, {"WDT", "+0900"}, {"WEDT", "+0100"},
    {"WEST", "+0100"}, {"WET", "+0000"}, {"WIT", "+0700"}, {"WST", "+0900"}, {"WST", "+0800"},
    {"X", "-1100"}, {"Y", "-1200"}, {"YAKT", "+1000"}, {"YEKT", "+0600"}, {"Z", "+0000"},
};
static_assert(std::size(kZones) == 245, "the zone table has 245 entries");

// Upper-cases ASCII and the code page 1252 letters e acute (E9) and
// u circumflex (FB) of the month table.
char Upper1252(char c) {
  // Plain char may be signed, and then the byte 0xE9 would be negative and never equal 0xE9.
  const auto u = static_cast<unsigned char>(c);
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 32);
  if (u == 0xE9 || u == 0xFB) return static_cast<char>(u - 0x20);
  return c;
}

// Compares whole texts byte by byte, so "JUI" does not match "JUIN", and accented letters encoded
// as UTF-8 do not match the table.
bool SameText1252(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper1252(a[i]) != Upper1252(b[i])) return false;
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
  return s;
}

// Takes the text up to the first `sep` (or the end) off the front of S.
AnsiString Fetch(AnsiString& s, char sep) {
  const size_t p = s.find(sep);
  AnsiString head;
  if (p == AnsiString::npos) {
    head = s;
    s.clear();
  } else {
    head = s.substr(0, p);
    // Drops the separator too: "08:49:37" cut at ':' returns "08" and leaves "49:37".
    s.erase(0, p + 1);
  }
  return head;
}

// Fetch stops at a single separator, so a run of blanks, as in "Nov  6", would make the next Fetch
// return an empty part unless trimmed first.
void TrimLeft(AnsiString& s) {
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  s.erase(0, i);
}

bool ToInt(std::string_view s, int& v) {
  int32_t i;
  if (!TryStrToInt(s, i)) return false;
  v = i;
  return true;
}

int IntOr0(std::string_view s) {
  int v;
  return ToInt(s, v) ? v : 0;
}

}  // namespace

// Matches only the three-letter form; a caller holding "Sunday" has to cut it first, as
// TryInternetStrToDateTime does.
int StrToDay(std::string_view s) {
  for (int i = 0; i < 7; ++i)
    if (SameTextAscii(s, kDayNames[i])) return i + 1;
  return 0;
}

// Goes through the table row by row, skipping empty cells. Full names outside the table, such as
// "September", give 0.
int StrToMonth(std::string_view s) {
  if (s.empty()) return 0;
  for (const auto& row : kMonthTable)
    for (int m = 0; m < 12; ++m)
      if (row[m][0] != 0 && SameText1252(s, row[m])) return m + 1;
  return 0;
}

AnsiString TimeZoneNameToOffset(std::string_view name) {
  for (const auto& z : kZones)
    if (SameTextAscii(name, z.Name)) return z.Offset;
  return "-0000";
}

double StrToTimeZoneOffset(std::string_view s) {
  s = Trim(s);
  const size_t blank = s.find(' ');
  // Only the first word counts, so "GMT (summer)" is read as "GMT".
  AnsiString w(blank == std::string_view::npos ? s : s.substr(0, blank));
  if (!w.empty() && (w[0] == '+' || w[0] == '-')) {
    if (w.size() == 6 && w[3] == ':') w.erase(3, 1);
    else if (w.size() == 3) w += "00";
  } else {
    w = TimeZoneNameToOffset(w);
  }
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // Signed texts and table entries meet here in one form, a sign and four digits: "+05:30" has
  // lost its colon and "+05" has gained "00". Empty text arrives as "-0000" and gives zero.
  if (w.size() != 5 || !(w[0] == '+' || w[0] == '-') || !digit(w[1]) || !digit(w[2]) || !digit(w[3]) ||
      !digit(w[4]))
    return 0;
  const int h = (w[1] - '0') * 10 + (w[2] - '0');
  const int m = (w[3] - '0') * 10 + (w[4] - '0');
  if (h >= 24 || m >= 60) return 0;
  // Minutes as a part of a day: "-0330" is 210 minutes, so -210 / 1440, about -0.1458.
  const double days = (h * 60 + m) / 1440.0;
  return w[0] == '-' ? -days : days;
}

// Works on a copy, so a failure leaves S as it was and DateTime at 0. The steps depend on their
// order, since each removes what it has read.
bool TryInternetStrToDateTime(AnsiString& s, TDateTime& dateTime) {
  dateTime = TDateTime(0);
  AnsiString rest(Trim(s));
  if (rest.empty()) return false;
  // 1. A leading day name, with or without a blank after its comma.
  if (rest.size() >= 3 && StrToDay(std::string_view(rest).substr(0, 3)) != 0) {
    // Turns "Sun,06 Nov" into "Sun, 06 Nov"; otherwise the Fetch below would take the day number
    // away with the name.
    if (rest.size() > 4 && rest[3] == ',' && !IsBlank(rest[4])) rest.insert(4, " ");
    Fetch(rest, ' ');
    TrimLeft(rest);
  }
  // 2. "-" separates the date parts when it occurs before the first blank.
  const size_t firstBlank = rest.find(' ');
  // For "06-Nov-94 08:49:37 GMT" the dash at 2 precedes the blank at 9, so "-" separates. A dash
  // further on, as in the zone "-0500", does not count.
  const size_t dash = rest.find('-', 1);
  const char sep = (dash != AnsiString::npos && (firstBlank == AnsiString::npos || dash < firstBlank)) ? '-' : ' ';
  // 3. Day and month in either order.
  int day, month;
  AnsiString part = Fetch(rest, sep);
  if (StrToMonth(part) == 0) {
    // A day that is no number counts as 1.
    day = ToInt(part, day) ? day : 1;
    TrimLeft(rest);
    month = StrToMonth(Fetch(rest, sep));
  } else {
    month = StrToMonth(part);
    TrimLeft(rest);
    day = IntOr0(Fetch(rest, sep));
  }
  TrimLeft(rest);
  // 4. The year; asctime puts the time before it.
  AnsiString yearText = Fetch(rest, ' ');
  // The text is kept beside the number because its length picks the century below: "94" gives
  // 1994, "49" gives 2049, and the three-digit "101" gives 2001.
  int year;
  if (!ToInt(yearText, year)) {
    const AnsiString kept = yearText;
    TrimLeft(rest);
    yearText = Fetch(rest, ' ');
    if (!ToInt(yearText, year)) return false;
    // Puts the time back in front for step 7: "08:49:37 1994" leaves "08:49:37" here.
    rest = rest.empty() ? kept : kept + " " + rest;
  }
  // 5. Short years.
  if (yearText.size() == 2) year += year < 50 ? 2000 : 1900;
  else if (yearText.size() == 3) year += 1900;
  TDateTime date;
  if (!TryEncodeDate(year, month, day, date)) return false;
  // 6. AM/PM.
  TrimLeft(rest);
  int ampm = 0;
  // The text is cut before the marker.
  if (size_t p = rest.find("AM"); p != AnsiString::npos) {
    rest.erase(p);
    ampm = 1;
  } else if (size_t q = rest.find("PM"); q != AnsiString::npos) {
    rest.erase(q);
    ampm = 2;
  }
  // 7. The time.
  const size_t restBlank = rest.find(' ');
  const size_t dot = rest.find('.');
  // Accepts "08.49.37" as well; a dot after the first blank is no time separator.
  const char tsep = (dot != AnsiString::npos && (restBlank == AnsiString::npos || dot < restBlank)) ? '.' : ':';
  TDateTime value = date;
  if (rest.find(tsep) != AnsiString::npos) {
    AnsiString timeText = Fetch(rest, ' ');
    int h = IntOr0(Fetch(timeText, tsep));
    const int n = IntOr0(Fetch(timeText, tsep));
    const int sec = IntOr0(Fetch(timeText, tsep));
    // Twelve-hour clock: 12 AM becomes 0, 1 PM becomes 13, and 12 PM stays 12.
    if (ampm == 1 && h == 12) h = 0;
    else if (ampm == 2 && h < 12) h += 12;
    TDateTime time;
    if (!TryEncodeTime(h, n, sec, 0, time)) return false;
    value = TDateTime(date.Value >= 0 ? date.Value + time.Value : date.Value - time.Value);
  }
  // 8. The rest (normally the zone) stays in S.
  TrimLeft(rest);
  s = rest;
  dateTime = value;
  return true;
}

TDateTime InternetStrToDateTime(std::string_view s) {
  AnsiString t(s);
  TDateTime d;
  return TryInternetStrToDateTime(t, d) ? d : TDateTime(0);
}

TDateTime GMTToLocalDateTime(std::string_view s) {
  AnsiString t(s);
  TDateTime d;
  if (!TryInternetStrToDateTime(t, d)) return TDateTime(0);
  // Subtracting the text's offset gives UTC, adding the local one gives local time: 12:00 +0200
  // with 60 local minutes becomes 11:00.
  return TDateTime(d.Value - StrToTimeZoneOffset(t) + GetLocalTimeZoneOffset() / 1440.0);
}

AnsiString TwoDigitStr(int n) {
  // Numbers outside 0..99 are written in full, not cut: 123 stays "123", while 7 gives "07".
  if (n < 0 || n >= 100) return IntToStr(n);
  const char d[2] = {static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
  return AnsiString(d, 2);
}

AnsiString DateTimeToHttpStr(TDateTime dateTime) {
  uint16_t y, m, d, h, n, s, ms;
  DecodeDateTime(dateTime, y, m, d, h, n, s, ms);
  const int wd = DayOfWeek(dateTime);
  // Both values must be checked before the name tables are indexed: a weekday of 0 would read
  // before the start of kDayNames.
  if (y == 0 || wd == 0) throw EConvertError("Invalid argument to date encode");
  return Format("%s, %s %s %s %s:%s:%s GMT", {kDayNames[wd - 1], TwoDigitStr(d), kMonthNames[m - 1],
                                              IntToStr(y), TwoDigitStr(h), TwoDigitStr(n), TwoDigitStr(s)});
}

AnsiString TimeZoneOffsetToStr(int32_t minutes, bool gmtForZero) {
  if (minutes == 0 && gmtForZero) return "GMT";
  // Widened first, because the lowest 32-bit value has no positive counterpart in 32 bits.
  const int64_t a = minutes < 0 ? -static_cast<int64_t>(minutes) : minutes;
  // -210 gives "-0330": 210 / 60 is 3 and the remainder 30. The % 100 holds the hours to two
  // digits.
  return (minutes < 0 ? "-" : "+") + TwoDigitStr(static_cast<int>(a / 60 % 100)) + TwoDigitStr(static_cast<int>(a % 60));
}

// The clock time is written as given, without conversion; only the kept local offset is appended.
// Unlike the HTTP form, the day has no leading zero.
AnsiString LocalDateTimeToGMT(TDateTime dateTime, bool gmtForZero) {
  uint16_t y, m, d, h, n, s, ms;
  DecodeDateTime(dateTime, y, m, d, h, n, s, ms);
  const int wd = DayOfWeek(dateTime);
  if (y == 0 || wd == 0) throw EConvertError("Invalid argument to date encode");
  return Format("%s, %d %s %d %s:%s:%s %s",
                {kDayNames[wd - 1], static_cast<int>(d), kMonthNames[m - 1], static_cast<int>(y), TwoDigitStr(h),
                 TwoDigitStr(n), TwoDigitStr(s), TimeZoneOffsetToStr(GetLocalTimeZoneOffset(), gmtForZero)});
}

}  // namespace ombrix
