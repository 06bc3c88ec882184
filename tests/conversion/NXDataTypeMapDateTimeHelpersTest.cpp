// Date and time text helpers and the timestamp value helpers.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "conversion/NXDataTypeMapHelpers.h"
#include "conversion/NXDataTypeMapDateTime.h"
#include "runtime/NXFunctionsTime.h"
#include "runtime/NXTimeStamp.h"

using namespace ombrix;
using CS = TConvertStatus;
namespace DC = DataConverters;

namespace {

// Checks the helpers that turn dates, times and SQL timestamps into text and back, and the ones
// that validate, split and shift timestamp values. The small builders here make whole timestamps
// in one expression, and most tests run a table of inputs through one helper, comparing both the
// returned status and the stored result. Two conventions run through the checks: a day number
// counts from 0001-01-01 as day 1, and 1899-12-30 (day 693594) stands in for a date that could not
// be read. Tests that depend on the local zone pin the process-wide offset first and put it back
// on leaving scope.
TSQLTimeStamp Stamp(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, uint32_t f = 0) {
  TSQLTimeStamp t{};
  t.Year = static_cast<uint16_t>(y);
  t.Month = static_cast<uint16_t>(mo);
  t.Day = static_cast<uint16_t>(d);
  t.Hour = static_cast<uint16_t>(h);
  t.Minute = static_cast<uint16_t>(mi);
  t.Second = static_cast<uint16_t>(s);
  t.Fractions = f;
  return t;
}

// Copies the plain timestamp over the front of the offset record, so it relies on both types
// laying out their date and time fields identically. The zone is set afterwards, in the two fields
// the copy does not fill.
TSQLTimeStampOffset OffsetStamp(const TSQLTimeStamp& t, int16_t hour, int16_t minute) {
  TSQLTimeStampOffset o{};
  std::memcpy(&o, &t, sizeof t);
  o.TimeZoneHour = hour;
  o.TimeZoneMinute = minute;
  return o;
}

// Compares raw bytes, so all fields, fractions included, must match exactly.
bool Same(const TSQLTimeStamp& a, const TSQLTimeStamp& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Settings with a year-first short date, as a provider's would be.
TFormatSettings IsoSettings() {
  // Works on a copy, so the shared settings keep their own formats for other tests.
  TFormatSettings fs = FormatSettings();
  fs.ShortDateFormat = "yyyy-mm-dd";
  fs.LongTimeFormat = "hh:nn:ss";
  return fs;
}

// Pins the process's local offset for one test.
class LocalOffset {
public:
  // FOld is read in the initializer, before the body overwrites the offset. It is held in whole
  // minutes, while the setter takes seconds.
  explicit LocalOffset(int32_t minutes) : FOld(GetUtcOffset() / 60) { SetLocalUtcOffset(minutes * 60); }
  ~LocalOffset() { SetLocalUtcOffset(FOld * 60); }

private:
  int32_t FOld;
};

}  // namespace

// Fixes the origin of the day count and checks that decoding and encoding are inverses. The
// largest value, 3652059, is 9999-12-31, the last four-digit year.
TEST(DayNumbers, Calendar) {
  EXPECT_EQ(DC::DayNumber(1, 1, 1), 1);
  EXPECT_EQ(DC::DayNumber(1899, 12, 30), 693594);
  EXPECT_EQ(DC::DayNumber(2021, 1, 1), 737791);
  for (int32_t d : {1, 693594, 737791, 738000, 3652059}) {
    int y, m, dd;
    DC::DecodeDayNumber(d, y, m, dd);
    EXPECT_EQ(DC::DayNumber(y, m, dd), d);
  }
}

TEST(DateTimeText, DatesAndTimes) {
  const TFormatSettings fs = IsoSettings();
  AnsiString s;
  // Day 0 lies just before the first valid day, so it is refused and the text comes back empty.
  int32_t day = 0;
  EXPECT_EQ(DC::InternalDateToStr(&day, s, "", fs), CS::csInvalidDateTimeValue);
  EXPECT_EQ(s, "");
  day = 737791;
  EXPECT_EQ(DC::InternalDateToStr(&day, s, "", fs), CS::csSuccess);
  EXPECT_EQ(s, "2021-01-01");
  // An explicit format takes the place of the short date format from the settings.
  EXPECT_EQ(DC::InternalDateToStr(&day, s, "dd.mm.yyyy", fs), CS::csSuccess);
  EXPECT_EQ(s, "01.01.2021");

  // 45296789 ms is 12:34:56.789. Scale 2 cuts the fraction to .78 without rounding, scale 5 still
  // gives three digits because a millisecond count holds no more, and scale 0 drops the point as
  // well. The 5 ms row checks that leading zeros of the fraction are kept.
  struct Case {
    int32_t ms, scale;
    const char* text;
  } cases[] = {{45296789, 2, "12:34:56.78"}, {45296789, 5, "12:34:56.789"}, {45296789, 0, "12:34:56"},
               {5, 3, "00:00:00.005"}};
  for (const auto& c : cases) {
    EXPECT_EQ(DC::InternalTimeToStr(&c.ms, c.scale, s, "", fs), CS::csSuccess);
    EXPECT_EQ(s, c.text);
  }
  // The previous loop left text in s, so the empty result shows that a failed call clears it.
  const int32_t neg = -1;
  EXPECT_EQ(DC::InternalTimeToStr(&neg, 0, s, "", fs), CS::csInvalidDateTimeValue);
  EXPECT_EQ(s, "");
}

TEST(DateTimeText, DateTimesPrintTheirTimeOnce) {
  const TFormatSettings fs = IsoSettings();
  AnsiString s;
  // A date-time here is one double: the day number times 86400000 plus the milliseconds of the
  // day.
  const double midnight = 737791.0 * 86400000.0;
  // With no format given, a midnight time is still written out, and a scale of 3 adds three zeros.
  EXPECT_EQ(DC::InternalDateTimeToStr(&midnight, 0, s, "", fs), CS::csSuccess);
  EXPECT_EQ(s, "2021-01-01 00:00:00");
  EXPECT_EQ(DC::InternalDateTimeToStr(&midnight, 3, s, "", fs), CS::csSuccess);
  EXPECT_EQ(s, "2021-01-01 00:00:00.000");
  // A format that shows the time: the time appears once.
  EXPECT_EQ(DC::InternalDateTimeToStr(&midnight, 0, s, "yyyy-mm-dd hh:nn:ss", fs), CS::csSuccess);
  EXPECT_EQ(s, "2021-01-01 00:00:00");
  // An explicit format without time fields gets no time appended at scale 0.
  EXPECT_EQ(DC::InternalDateTimeToStr(&midnight, 0, s, "yyyy", fs), CS::csSuccess);
  EXPECT_EQ(s, "2021");
  // The .789 fraction is cut to .7 at scale 1, not rounded up to .8.
  const double later = midnight + 45296789;
  EXPECT_EQ(DC::InternalDateTimeToStr(&later, 1, s, "", fs), CS::csSuccess);
  EXPECT_EQ(s, "2021-01-01 12:34:56.7");
  const double negative = -5;
  EXPECT_EQ(DC::InternalDateTimeToStr(&negative, 0, s, "", fs), CS::csInvalidDateTimeValue);
  EXPECT_EQ(s, "");
  const double dayZero = 1000;  // day 0 cannot be shown
  EXPECT_EQ(DC::InternalDateTimeToStr(&dayZero, 0, s, "", fs), CS::csInvalidDateTimeValue);

  const TSQLTimeStamp t = Stamp(2021, 1, 1);
  EXPECT_EQ(DC::InternalSQLTimeStampToStr(&t, 0, s, "", fs), CS::csSuccess);
  EXPECT_EQ(s, "2021-01-01 00:00:00");
  EXPECT_EQ(DC::InternalSQLTimeStampToStr(&t, 0, s, "yyyy-mm-dd hh:nn:ss", fs), CS::csSuccess);
  EXPECT_EQ(s, "2021-01-01 00:00:00");
  // 5000000 billionths is 5 ms, hence .005 at scale 3. Scale 12 stops at nine digits, which is all
  // that the fraction field can express.
  const TSQLTimeStamp f = Stamp(2021, 1, 1, 10, 11, 12, 5000000);
  EXPECT_EQ(DC::InternalSQLTimeStampToStr(&f, 3, s, "", fs), CS::csSuccess);
  EXPECT_EQ(s, "2021-01-01 10:11:12.005");
  EXPECT_EQ(DC::InternalSQLTimeStampToStr(&f, 0, s, "", fs), CS::csSuccess);
  EXPECT_EQ(s, "2021-01-01 10:11:12");
  EXPECT_EQ(DC::InternalSQLTimeStampToStr(&f, 12, s, "", fs), CS::csSuccess);
  EXPECT_EQ(s, "2021-01-01 10:11:12.005000000");

  // The sign is carried by the hour alone and the minute is stored as a positive number, so -5 and
  // 30 print as -05:30. A zero offset prints with a plus sign.
  struct OffsetCase {
    int16_t hour, minute;
    const char* tail;
  } offsets[] = {{-5, 30, " -05:30"}, {0, 0, " +00:00"}, {14, 0, " +14:00"}, {-3, 30, " -03:30"}};
  for (const auto& c : offsets) {
    const TSQLTimeStampOffset o = OffsetStamp(f, c.hour, c.minute);
    EXPECT_EQ(DC::InternalSQLTimeStampOffsetToStr(&o, 0, s, "", fs), CS::csSuccess);
    EXPECT_EQ(s, AnsiString("2021-01-01 10:11:12") + c.tail);
  }
}

// The plain year-first formats are written without the pattern formatter:
// the text must be the formatter's, whatever the field values, the time
// separator or the fraction digits asked for.
TEST(DateTimeText, PlainTimeStampTextIsThePatternText) {
  // Many of these are not real dates: month 100, hour 24, and every 16-bit field at 65535. Text
  // output does not validate, so each must still print exactly as the formatter prints it.
  const TSQLTimeStamp stamps[] = {
      Stamp(2021, 1, 1),         Stamp(1, 2, 3, 4, 5, 6, 7),  Stamp(0, 0, 0),
      Stamp(9999, 12, 31, 23, 59, 59, 999999999),             Stamp(10000, 1, 1),
      Stamp(65535, 65535, 65535, 65535, 65535, 65535, 4294967295u),
      Stamp(99, 100, 7, 24, 60, 61, 1000000000),              Stamp(2024, 2, 30, 12, 0, 0, 500),
  };
  const char separators[] = {':', '.', 0};
  for (const char* timeFormat : {"hh:mm:ss", "hh:nn:ss"}) {
    for (const char sep : separators) {
      TFormatSettings fs = FormatSettings();
      fs.ShortDateFormat = "yyyy-mm-dd";
      fs.LongTimeFormat = timeFormat;
      fs.TimeSeparator = sep;
      for (const TSQLTimeStamp& t : stamps) {
        // The reference text is built from two separate formatter calls joined by one space, using
        // the same settings as the call under test.
        AnsiString date, time;
        DateTimeToString(date, fs.ShortDateFormat, t, fs);
        DateTimeToString(time, fs.LongTimeFormat, t, fs);
        const AnsiString plain = date + " " + time;
        char digits[16];
        // Pads to nine digits, so 7 becomes 000000007. Values of a billion or more give ten
        // digits, which still fit the buffer, and the expected text then takes at most the first
        // nine of them.
        std::snprintf(digits, sizeof digits, "%09u", t.Fractions);
        for (int32_t scale : {0, 1, 3, 6, 9, 12}) {
          AnsiString s;
          ASSERT_EQ(DC::InternalSQLTimeStampToStr(&t, scale, s, "", fs), CS::csSuccess);
          const AnsiString expected =
              scale > 0 ? plain + "." + AnsiString(digits, static_cast<size_t>(std::min(scale, 9))) : plain;
          EXPECT_EQ(s, expected) << t.Year << " " << timeFormat << " separator " << int(sep) << " scale " << scale;
        }
      }
    }
  }
}

TEST(DateTimeText, CheckDateTimeFormat) {
  // Text is removed only while the format exceeds maxLen: the AM/PM marker goes together with its
  // space, and fraction letters go one by one, so 12 characters cut to 10 leave a single z. The
  // lower-case marker is not recognised and stays, even though the result is too long.
  struct Case {
    const char* format;
    int32_t maxLen;
    const char* result;
  } cases[] = {
      {"hh:nn:ss AM/PM", 8, "hh:nn:ss"}, {"hh:nn:ss.zzz", 8, "hh:nn:ss"}, {"hh:nn:ss.zzz", 10, "hh:nn:ss.z"},
      {"hh:nn:ss", 8, "hh:nn:ss"},       {"hh:nn AMPM", 5, "hh:nn"},       {"hh:nn A/P", 5, "hh:nn"},
      {"yyyy-mm-dd", 4, "yyyy-mm-dd"},  // no step applies: still too long
      {"hh:nn:ss am/pm", 8, "hh:nn:ss am/pm"},
  };
  for (const auto& c : cases) EXPECT_EQ(DC::CheckDateTimeFormat(c.format, c.maxLen), c.result) << c.format;
}

TEST(DateTimeParse, ReadsWithAndWithoutFormats) {
  TDateTime dt;
  // Format letters are accepted in upper case.
  ASSERT_TRUE(DC::ConvertStrToDateTime("2020-01-02 10:11:12", "YYYY-MM-DD HH:NN:SS", dt));
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", dt), "2020-01-02 10:11:12");
  ASSERT_TRUE(DC::ConvertStrToDate("02.01.2020", "dd.mm.yyyy", dt));
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd", dt), "2020-01-02");
  // The separators in the text must be those of the format, so dashes fail against dots.
  EXPECT_FALSE(DC::ConvertStrToDate("02-01-2020", "dd.mm.yyyy", dt));
  // Blanks around the text are ignored, and the seconds missing from the format read as zero.
  ASSERT_TRUE(DC::ConvertStrToTime(" 10:11 ", "hh:nn", dt));
  EXPECT_EQ(FormatDateTime("hh:nn:ss", dt), "10:11:00");
  ASSERT_TRUE(DC::ConvertStrToDateTime("2020-01-02 10:11:12", "", dt));
  EXPECT_FALSE(DC::ConvertStrToDateTime("not a date", "", dt));

  TSQLTimeStamp t{};
  // The format has no fraction field, yet .5 is accepted and stored as 500000000 billionths.
  ASSERT_TRUE(DC::ConvertStrToSQLTimeStamp("2020-01-02 10:11:12.5", "YYYY-MM-DD HH:NN:SS", t));
  EXPECT_TRUE(Same(t, Stamp(2020, 1, 2, 10, 11, 12, 500000000)));
  ASSERT_TRUE(DC::ConvertStrToSQLTimeStamp("2020-01-02 10:11:12.123456789", "", t));
  EXPECT_EQ(t.Fractions, 123456789u);
  // Digits below a billionth are dropped, never wrapped into 32 bits.
  ASSERT_TRUE(DC::ConvertStrToSQLTimeStamp("2020-01-02 10:11:12.1234567899999", "", t));
  EXPECT_EQ(t.Fractions, 123456789u);
  // t still holds the time and fraction of the previous read, so this also shows that a date-only
  // read clears them.
  ASSERT_TRUE(DC::ConvertStrToSQLTimeStamp("2020-01-02", "YYYY-MM-DD", t));
  EXPECT_TRUE(Same(t, Stamp(2020, 1, 2)));
  // A time alone: its milliseconds as billionths.
  ASSERT_TRUE(DC::ConvertStrToSQLTimeStamp("10:11:12.25", "", t));
  EXPECT_EQ(t.Fractions, 250000000u);
  // A fraction that is not a number fails the read instead of raising.
  EXPECT_FALSE(DC::ConvertStrToSQLTimeStamp("2020-01-02 10:11:12.5x", "YYYY-MM-DD HH:NN:SS", t));

  AnsiString text;
  int32_t fraction;
  bool split;
  // A successful return only means the text was acceptable. The split flag tells whether a
  // fraction was really taken off, as dots that separate the parts of a date must stay in the
  // text. The flag argument may be omitted.
  ASSERT_TRUE(DC::SplitTimeStampFraction("2020-01-02 10:11:12.5", FormatSettings(), text, fraction, &split));
  EXPECT_TRUE(split);
  EXPECT_EQ(text, "2020-01-02 10:11:12");
  EXPECT_EQ(fraction, 500000000);
  ASSERT_TRUE(DC::SplitTimeStampFraction("2020.01.02", FormatSettings(), text, fraction, &split));
  EXPECT_FALSE(split);
  EXPECT_EQ(text, "2020.01.02");
  // The stray letter comes after ten digits, so digits too small to be stored are still checked.
  EXPECT_FALSE(DC::SplitTimeStampFraction("2020-01-02 10:11:12.9999999999x", FormatSettings(), text, fraction));
}

TEST(DateTimeParse, StatusHelpers) {
  int32_t day = 0, ms = -1;
  // The date is stored even though the status reports the lost time and errors are not being
  // ignored.
  EXPECT_EQ(DC::InternalStrToDate("2020-01-02 10:00", "", &day, false), CS::csDataTruncated);
  EXPECT_EQ(day, DC::DayNumber(2020, 1, 2));
  EXPECT_EQ(DC::InternalStrToDate("2020-01-02", "", &day, false), CS::csSuccess);
  // On unreadable text the last argument decides: false leaves the old value of 5 in place, true
  // stores day 693594.
  day = 5;
  EXPECT_EQ(DC::InternalStrToDate("bad", "", &day, false), CS::csInvalidDateTimeValue);
  EXPECT_EQ(day, 5);
  EXPECT_EQ(DC::InternalStrToDate("bad", "", &day, true), CS::csInvalidDateTimeValue);
  EXPECT_EQ(day, 693594);
  // Unlike the date helper, this one drops the other half of the text without reporting it.
  // 10:00:01 is 36001000 ms.
  EXPECT_EQ(DC::InternalStrToTime("2020-01-02 10:00:01", "", &ms, false), CS::csSuccess);
  EXPECT_EQ(ms, 36001000);
  EXPECT_EQ(DC::InternalStrToTime("bad", "", &ms, true), CS::csInvalidDateTimeValue);
  EXPECT_EQ(ms, 0);
  double dtms = 0;
  EXPECT_EQ(DC::InternalStrToDateTime("2020-01-02 00:00:01", "", &dtms, false), CS::csSuccess);
  EXPECT_EQ(dtms, DC::DayNumber(2020, 1, 2) * 86400000.0 + 1000);
  EXPECT_EQ(DC::InternalStrToDateTime("bad", "", &dtms, true), CS::csInvalidDateTimeValue);
  EXPECT_EQ(dtms, 693594.0 * 86400000.0);

  TSQLTimeStamp t = Stamp(2000, 1, 1);
  EXPECT_EQ(DC::InternalStrToSQLTimeStamp("bad", "", &t, false), CS::csInvalidDateTimeValue);
  EXPECT_TRUE(Same(t, Stamp(2000, 1, 1)));  // untouched
  EXPECT_EQ(DC::InternalStrToSQLTimeStamp("bad", "", &t, true), CS::csInvalidDateTimeValue);
  EXPECT_TRUE(Same(t, Stamp(1899, 12, 30)));
  TSQLTimeStampOffset o = OffsetStamp(Stamp(2000, 1, 1), 3, 0);
  // Text without a zone resets the zone hour from 3 to 0, while a failed read leaves it alone.
  EXPECT_EQ(DC::InternalStrToSQLTimeStampOffset("2020-01-02 10:11:12", "", &o, false), CS::csSuccess);
  EXPECT_EQ(o.Year, 2020);
  EXPECT_EQ(o.TimeZoneHour, 0);
  o.TimeZoneHour = 3;
  EXPECT_EQ(DC::InternalStrToSQLTimeStampOffset("bad", "", &o, false), CS::csInvalidDateTimeValue);
  EXPECT_EQ(o.TimeZoneHour, 3);
}

TEST(TimeStampValues, Validation) {
  // A date of all zeros is valid with any of the times tried here, but a date with only some parts
  // zero is not. Second 60 is refused, and 1900 is not a leap year.
  struct Case {
    TSQLTimeStamp t;
    bool valid;
  } cases[] = {
      {Stamp(2024, 2, 29, 10), true},  {Stamp(2023, 2, 29), false},     {Stamp(2024, 13, 1), false},
      {Stamp(0, 0, 0, 0, 0, 0, 77), true}, {Stamp(0, 0, 0, 12, 30), true}, {Stamp(2024, 1, 1, 24), false},
      {Stamp(2024, 1, 1, 23, 60), false}, {Stamp(2024, 1, 1, 23, 59, 60), false}, {Stamp(0, 1, 1), false},
      {Stamp(2024, 0, 1), false},     {Stamp(2024, 4, 31), false},      {Stamp(1900, 2, 29), false},
  };
  for (const auto& c : cases) {
    // Validation replaces a bad stamp in place with 1899-12-30, so it works on a copy and the
    // original stays available for comparison.
    TSQLTimeStamp t = c.t;
    EXPECT_EQ(DC::ValidateSQLTimeStamp(t), c.valid ? CS::csSuccess : CS::csInvalidSQLTimeStampValue)
        << c.t.Year << "-" << c.t.Month << "-" << c.t.Day << " " << c.t.Hour;
    EXPECT_TRUE(Same(t, c.valid ? c.t : Stamp(1899, 12, 30)));
  }
  // Only the minute of 75 is reset to 0. The hour keeps its value although the status reports a
  // failure.
  TSQLTimeStampOffset o = OffsetStamp(Stamp(2024, 1, 1), 20, 75);
  EXPECT_EQ(DC::ValidateSQLTimeStampOffset(o), CS::csInvalidSQLTimeStampValue);
  EXPECT_EQ(o.TimeZoneMinute, 0);
  EXPECT_EQ(o.TimeZoneHour, 20);
  o = OffsetStamp(Stamp(2024, 13, 1), 1, 75);
  EXPECT_EQ(DC::ValidateSQLTimeStampOffset(o), CS::csInvalidSQLTimeStampValue);
  EXPECT_EQ(o.TimeZoneMinute, 75);  // the failed stamp is not looked at further
}

TEST(TimeStampValues, ToDateAndTime) {
  // Each half reports truncation when the other half is lost. For the date that means a time other
  // than midnight. For the time it means a real date, so 2024-01-01 at midnight is truncated to 0,
  // while 1899-12-30 and the empty date count as no date. In the last row, 1 second plus 999999999
  // billionths gives 1999 ms, cut rather than rounded.
  struct Case {
    TSQLTimeStamp t;
    CS dateStatus;
    int32_t date;
    CS timeStatus;
    int32_t time;
  } cases[] = {
      {Stamp(2024, 1, 1, 10), CS::csDataTruncated, DC::DayNumber(2024, 1, 1), CS::csDataTruncated, 36000000},
      {Stamp(2024, 1, 1), CS::csSuccess, DC::DayNumber(2024, 1, 1), CS::csDataTruncated, 0},
      {Stamp(1899, 12, 30, 10), CS::csDataTruncated, 693594, CS::csSuccess, 36000000},
      {Stamp(0, 0, 0), CS::csSuccess, 693594, CS::csSuccess, 0},
      // An empty date with a time is a time alone: read, not raised.
      {Stamp(0, 0, 0, 10), CS::csDataTruncated, 693594, CS::csSuccess, 36000000},
      {Stamp(2023, 2, 29), CS::csInvalidSQLTimeStampValue, 693594, CS::csInvalidSQLTimeStampValue, 0},
      // A second or more of fractions is reported, not raised.
      {Stamp(2024, 1, 1, 0, 0, 0, 1000000000u), CS::csInvalidSQLTimeStampValue, 693594,
       CS::csInvalidSQLTimeStampValue, 0},
      {Stamp(2024, 1, 1, 0, 0, 1, 999999999u), CS::csDataTruncated, DC::DayNumber(2024, 1, 1),
       CS::csDataTruncated, 1999},
  };
  for (const auto& c : cases) {
    // Neither -7 is an expected result, so a helper that forgets to write its output is caught.
    int32_t d = -7, t = -7;
    EXPECT_EQ(DC::InternalSQLTimeStampToDate(&c.t, d), c.dateStatus) << c.t.Year << " " << c.t.Hour;
    EXPECT_EQ(d, c.date);
    EXPECT_EQ(DC::InternalSQLTimeStampToTime(&c.t, t), c.timeStatus) << c.t.Year << " " << c.t.Hour;
    EXPECT_EQ(t, c.time);
  }
}

TEST(TimeStampValues, LocalTime) {
  LocalOffset pin(60);
  TSQLTimeStamp out{};
  // Local time is pinned to +01:00, so 10:00 at +02:00 is 08:00 UTC and 09:00 local. The fraction
  // of 123 billionths survives, so the shift does not pass through milliseconds.
  TSQLTimeStampOffset o = OffsetStamp(Stamp(2020, 1, 1, 10, 0, 0, 123), 2, 0);
  EXPECT_EQ(DC::InternalSQLTimeStampOffsetToSQLTimeStamp(&o, &out), CS::csSuccess);
  EXPECT_TRUE(Same(out, Stamp(2020, 1, 1, 9, 0, 0, 123)));
  // The minutes follow the sign of the hour: 10:00 at -05:30 is 15:30 UTC, so 16:30 local.
  o = OffsetStamp(Stamp(2020, 1, 1, 10), -5, 30);
  EXPECT_EQ(DC::InternalSQLTimeStampOffsetToSQLTimeStamp(&o, &out), CS::csSuccess);
  EXPECT_TRUE(Same(out, Stamp(2020, 1, 1, 16, 30)));
  // 23:30 at -05:00 is 04:30 UTC on the next day, so the date has to move along with the time.
  o = OffsetStamp(Stamp(2020, 1, 1, 23, 30), -5, 0);
  EXPECT_EQ(DC::InternalSQLTimeStampOffsetToSQLTimeStamp(&o, &out), CS::csSuccess);
  EXPECT_TRUE(Same(out, Stamp(2020, 1, 2, 5, 30)));
  // 30 February is refused and the marker value in the output stays as it was.
  o = OffsetStamp(Stamp(2020, 2, 30), 0, 0);
  out = Stamp(1, 1, 1);
  EXPECT_EQ(DC::InternalSQLTimeStampOffsetToSQLTimeStamp(&o, &out), CS::csInvalidSQLTimeStampValue);
  EXPECT_TRUE(Same(out, Stamp(1, 1, 1)));

  TTimeStamp ts;
  // Crosses a year backwards: 00:30 at +02:00 is 22:30 UTC on 31 December, and 23:30 local.
  o = OffsetStamp(Stamp(2020, 1, 1, 0, 30), 2, 0);
  EXPECT_EQ(DC::InternalSQLTimeStampOffsetToTimeStamp(&o, ts), CS::csSuccess);
  EXPECT_EQ(ts.Date, DC::DayNumber(2019, 12, 31));
  EXPECT_EQ(ts.Time, 23 * 3600000 + 30 * 60000);

  TSQLTimeStampOffset made{};
  TTimeStamp src;
  src.Date = DC::DayNumber(2020, 5, 6);
  src.Time = 45296789;
  // The pinned +01:00 becomes the zone, and the 789 ms become 789000000 billionths.
  DC::InternalTimeStampToSQLTimeStampOffset(src, &made);
  EXPECT_EQ(made.Hour, 12);
  EXPECT_EQ(made.Fractions, 789000000u);
  EXPECT_EQ(made.TimeZoneHour, 1);
  EXPECT_EQ(made.TimeZoneMinute, 0);
  // Replaces the first pin while that one is still alive. Locals are destroyed in reverse order,
  // so the +60 offset comes back first and the original one last. -330 minutes must split into
  // hour -5 and a positive minute of 30.
  LocalOffset west(-330);
  DC::InternalSQLTimeStampToSQLTimeStampOffset(&out, &made);
  EXPECT_EQ(made.TimeZoneHour, -5);
  EXPECT_EQ(made.TimeZoneMinute, 30);
}

TEST(TimeStampValues, ReadTimeStamp) {
  // The input is milliseconds counted from day 0. A part of a millisecond is dropped, so 1000.5
  // reads as 1000. The refused values differ in the date they leave: 0 for -1 and -5000, which are
  // less than a day below zero, but 693594 for the value over a day below, for NaN and for 1e300.
  struct Case {
    double v;
    CS status;
    int32_t date, time;
  } cases[] = {
      {693594.0 * 86400000 + 1000, CS::csSuccess, 693594, 1000},
      {1000.5, CS::csSuccess, 0, 1000},
      {-1.0, CS::csInvalidDateTimeValue, 0, 0},  // a negative time of day
      {-86400001.0, CS::csInvalidDateTimeValue, 693594, 0},
      {-5000.0, CS::csInvalidDateTimeValue, 0, 0},
      {std::numeric_limits<double>::quiet_NaN(), CS::csInvalidDateTimeValue, 693594, 0},
      {1e300, CS::csInvalidDateTimeValue, 693594, 0},
  };
  for (const auto& c : cases) {
    TTimeStamp ts;
    EXPECT_EQ(DC::InternalReadTimeStamp(&c.v, ts), c.status) << c.v;
    EXPECT_EQ(ts.Date, c.date) << c.v;
    EXPECT_EQ(ts.Time, c.time) << c.v;
  }
  TTimeStamp ts;
  ts.Date = DC::DayNumber(2020, 1, 2);
  // 1234 ms splits into 1 second and 234000000 billionths.
  ts.Time = 1234;
  TSQLTimeStamp t{};
  DC::InternalTimeStampToSQLTimeStamp(ts, &t);
  EXPECT_TRUE(Same(t, Stamp(2020, 1, 2, 0, 0, 1, 234000000)));
}
