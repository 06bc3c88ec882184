/*
 * Checks date and time values stored as a double, where the whole part counts days from 1899-12-30
 * and the fraction is the time of day. Encoding, decoding, time stamps, pattern formatting and
 * reading are tested on their own and then against each other by round trips. Values before day
 * zero get particular attention, because their fraction still counts forward from midnight
 * although the number is negative. The last test compares the calendar with a separate day-to-date
 * algorithm over years 1 to 9999.
 */
#include "runtime/NXDateTime.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

using namespace ombrix;

TEST(NXDateTime, EncodeDecode) {
  TDateTime d;
  EXPECT_TRUE(TryEncodeDate(2000, 2, 29, d));
  // 1900 is divisible by 100 but not by 400, so it has no 29 February.
  EXPECT_FALSE(TryEncodeDate(1900, 2, 29, d));
  ASSERT_TRUE(TryEncodeDate(1899, 12, 30, d));
  EXPECT_EQ(d.Value, 0);
  ASSERT_TRUE(TryEncodeDate(1, 1, 1, d));
  EXPECT_EQ(d.Value, -693593);
  EXPECT_FALSE(TryEncodeDate(0, 1, 1, d));
  EXPECT_FALSE(TryEncodeDate(10000, 1, 1, d));
  EXPECT_TRUE(TryEncodeTime(23, 59, 59, 999, d));
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, d));
  ASSERT_TRUE(TryEncodeDateTime(1899, 12, 29, 6, 0, 0, 0, d));
  // The day is -1 and 06:00 is a quarter day. The fraction is added to the magnitude, giving
  // -1.25; plain addition would give -0.75, which stands for 18:00 on day zero.
  EXPECT_EQ(d.Value, -1.25);
  EXPECT_THROW(EncodeDateTime(2023, 2, 29, 0, 0, 0, 0), EConvertError);

  uint16_t y, m, dd, h, n, s, ms;
  DecodeDateTime(TDateTime(-1.25), y, m, dd, h, n, s, ms);
  EXPECT_EQ((std::array<int, 7>{y, m, dd, h, n, s, ms}), (std::array<int, 7>{1899, 12, 29, 6, 0, 0, 0}));
  // Round trip across the calendar, including leap days and both signs.
  for (int year : {1, 4, 100, 400, 1600, 1899, 1900, 2000, 2024, 9999}) {
    for (int month : {1, 2, 12}) {
      const int day = DaysInAMonth(year, month);
      // A time such as 13:14:15.678 has no exact binary fraction, so decoding has to round to the
      // nearest millisecond; truncating could yield 677.
      const TDateTime v = EncodeDateTime(year, month, day, 13, 14, 15, 678);
      DecodeDateTime(v, y, m, dd, h, n, s, ms);
      EXPECT_EQ(y, year);
      EXPECT_EQ(m, month);
      EXPECT_EQ(dd, day);
      EXPECT_EQ(h, 13);
      EXPECT_EQ(n, 14);
      EXPECT_EQ(s, 15);
      EXPECT_EQ(ms, 678);
    }
  }
  // Impossible values decode as zeros instead of overflowing.
  DecodeDate(TDateTime(std::numeric_limits<double>::quiet_NaN()), y, m, dd);
  EXPECT_EQ(y + m + dd, 0);
  DecodeDate(TDateTime(1e300), y, m, dd);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 3, 31)), 1);  // Sunday
  EXPECT_EQ(DayOfWeek(EncodeDate(1, 1, 1)), 2);      // Monday
}

TEST(NXDateTime, TimeStamps) {
  const TTimeStamp ts = DateTimeToTimeStamp(TDateTime(-1.25));
  // Time stamps number days from 1 at 0001-01-01, which puts 1899-12-30 at 693594 and the day
  // before it at 693593. The time is in milliseconds: 0.25 * 86400000 = 21600000.
  EXPECT_EQ(ts.Date, 693593);
  EXPECT_EQ(ts.Time, 21600000);
  EXPECT_EQ(TimeStampToDateTime(ts).Value, -1.25);
  // The initialiser gives the time first and the date second.
  EXPECT_EQ(TimeStampToDateTime({43200000, 693594}).Value, 0.5);
  try {
    // Day 0 precedes the first valid day. The message joins date and time with a dot, in the
    // reverse of the field order.
    TimeStampToDateTime({43200000, 0});
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'0.43200000' is not a valid timestamp");
  }
  EXPECT_THROW(TimeStampToDateTime({-1, 5}), EConvertError);
  EXPECT_THROW(DateTimeToTimeStamp(TDateTime(std::numeric_limits<double>::infinity())), EConvertError);
  // The combined count is about 6.4e13 milliseconds, well below 2^53, so a double carries it
  // exactly and nothing is lost on the way back.
  const TTimeStamp t2 = MSecsToTimeStamp(TimeStampToMSecs({1000, 738000}));
  EXPECT_EQ(t2.Date, 738000);
  EXPECT_EQ(t2.Time, 1000);
  EXPECT_THROW(MSecsToTimeStamp(-1), EConvertError);
  EXPECT_THROW(MSecsToTimeStamp(std::numeric_limits<double>::quiet_NaN()), EConvertError);
}

TEST(NXDateTime, PatternFormatting) {
  TFormatSettings fs;
  const TDateTime v = EncodeDateTime(2024, 3, 5, 7, 8, 9, 123);
  // "mm" means minutes when it follows an hour and the month otherwise, and "/" prints the
  // configured date separator. An am/pm marker switches an hour that stands before it to the
  // 12-hour clock, so the formatter has to look ahead. Adjacent quoted runs simply join, which is
  // why no apostrophe appears in "oclock". An empty pattern acts like "c".
  struct Case { const char* pattern; const char* text; } cases[] = {
      {"yyyy-mm-dd hh:nn:ss.zzz", "2024-03-05 07:08:09.123"},
      {"hh:mm", "07:08"},
      {"mm", "03"},
      {"d/m/yy", "5-3-24"},
      {"dddd, d mmmm yyyy", "Tuesday, 5 March 2024"},
      {"ddd mmm", "Tue Mar"},
      {"h am/pm", "7 am"},
      {"\"at\" h 'o''clock'", "at 7 oclock"},
      {"", "5-3-24 07:08:09"},
      {"c", "5-3-24 07:08:09"},
      {"t", "07:08"},
      {"aaaa", "Tuesday"},
      {"s.z", "9.123"},
      {"s.zz", "9.123"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.pattern, v, fs), c.text) << c.pattern;
  EXPECT_EQ(FormatDateTime("h am/pm", EncodeDateTime(2024, 1, 1, 13, 0, 0, 0), fs), "1 pm");
  // On the 12-hour clock hour 0 is shown as 12, not 0.
  EXPECT_EQ(FormatDateTime("h am/pm", EncodeDateTime(2024, 1, 1, 0, 30, 0, 0), fs), "12 am");
  EXPECT_EQ(FormatDateTime("hh AMPM", EncodeDateTime(2024, 1, 1, 15, 0, 0, 0), fs), "03 PM");
  // At midnight the time is left out altogether.
  EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 3, 5), fs), "5-3-24");
  // A single "z" prints milliseconds without padding, so 5 ms reads "1.5" here, whereas "zzz"
  // gives "1.005".
  EXPECT_EQ(FormatDateTime("s.z", EncodeDateTime(2024, 1, 1, 0, 0, 1, 5), fs), "1.5");
  EXPECT_EQ(FormatDateTime("s.zzz", EncodeDateTime(2024, 1, 1, 0, 0, 1, 5), fs), "1.005");
  // A settings pattern that itself holds "c" expands nothing further at the
  // second level: only the blank before the time is left.
  fs.ShortDateFormat = "c";
  EXPECT_EQ(FormatDateTime("ddddd", v, fs), " ");
  // This value is midnight, so not even the blank before the time is written.
  EXPECT_EQ(FormatDateTime("ddddd", EncodeDate(2024, 3, 5), fs), "");
  fs.ShortDateFormat = "d/m/y";
  // Long output spills past the fixed buffer.
  std::string longPattern(300, 'x');
  EXPECT_EQ(FormatDateTime(longPattern + "yyyy", v, fs), longPattern + "2024");
}

TEST(NXDateTime, Reading) {
  TFormatSettings fs;  // d/m/y with "-" and ":"
  // Four leading digits mark a year-first date in spite of the d/m/y setting. Text after the
  // seconds' dot is a decimal fraction, so ".5" is 500 ms and digits beyond the third do not
  // count. A time alone falls on day zero, 1899-12-30. An hour without minutes, or anything left
  // over at the end, rejects the whole text.
  struct Case { const char* text; bool ok; int y, m, d, h, n, s, ms; } cases[] = {
      {"5-3-2024", true, 2024, 3, 5, 0, 0, 0, 0},
      {"2024-03-05", true, 2024, 3, 5, 0, 0, 0, 0},
      {"2024-03-05 10:11:12", true, 2024, 3, 5, 10, 11, 12, 0},
      {"2024-03-05 10:11:12.5", true, 2024, 3, 5, 10, 11, 12, 500},
      {"2024-03-05 10:11:12.123456", true, 2024, 3, 5, 10, 11, 12, 123},
      {"5-3-2024 1:02 PM", true, 2024, 3, 5, 13, 2, 0, 0},
      {"5-3-2024 12:00 am", true, 2024, 3, 5, 0, 0, 0, 0},
      {"2024-03-05T10:11:12", true, 2024, 3, 5, 10, 11, 12, 0},
      {"10:11", true, 1899, 12, 30, 10, 11, 0, 0},
      {"31-2-2024", false, 0, 0, 0, 0, 0, 0, 0},
      {"2024-03-05 25:00", false, 0, 0, 0, 0, 0, 0, 0},
      {"2024-03-05 10", false, 0, 0, 0, 0, 0, 0, 0},
      {"hello", false, 0, 0, 0, 0, 0, 0, 0},
      {"", false, 0, 0, 0, 0, 0, 0, 0},
      {"2024-03-05 10:11 x", false, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    TDateTime v;
    ASSERT_EQ(TryStrToDateTime(c.text, v, fs), c.ok) << c.text;
    // Rejected text has no value worth decoding.
    if (!c.ok) continue;
    uint16_t y, m, d, h, n, s, ms;
    DecodeDateTime(v, y, m, d, h, n, s, ms);
    EXPECT_EQ((std::array<int, 7>{y, m, d, h, n, s, ms}), (std::array<int, 7>{c.y, c.m, c.d, c.h, c.n, c.s, c.ms}))
        << c.text;
  }
  // Two-digit years fall within 50 years of now; a date before 1899-12-30
  // keeps the negative convention with its time.
  TDateTime v;
  ASSERT_TRUE(TryStrToDateTime("29-12-1899 06:00", v, fs));
  EXPECT_DOUBLE_EQ(v.Value, -1.25);
  // What the formatter writes, the reader reads back.
  const TDateTime w = EncodeDateTime(2031, 7, 9, 22, 5, 1, 0);
  // These settings write the year as "31", so the century is restored by the reader's window
  // around the current year.
  ASSERT_TRUE(TryStrToDateTime(DateTimeToStr(w, fs), v, fs));
  // The tolerance of 1e-9 day is roughly 0.09 ms.
  EXPECT_NEAR(v.Value, w.Value, 1e-9);
  EXPECT_THROW(StrToDate("x", fs), EConvertError);
  EXPECT_THROW(StrToTime("25:00", fs), EConvertError);
}

namespace {

// Independent oracle: days since 1970-01-01 to the proleptic Gregorian date
// (H. Hinnant's civil_from_days).
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  // Moves day zero to 0000-03-01. With years starting in March the leap day comes last, so month
  // lengths before it never shift. Day 0 traces as era 4, year 369 of the era, day 306 of the
  // year, and comes out as 1970-01-01.
  z += 719468;
  // An era is 400 years, or 146097 days. C++ division truncates toward zero, so negative values
  // are lowered first to round down.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days gathered so far, so that dividing by 365 gives the year within the
  // era, 0 to 399.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // From March on, each run of five months has 153 days, which makes the month index a linear
  // formula: 0 is March and 11 is February.
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the March-based year, so they belong to the next calendar year.
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

}  // namespace

TEST(NXDateTime, CalendarAgainstOracle) {
  // TDateTime 25569 is 1970-01-01. Every 13th day over the whole range, plus
  // every day around the century boundaries.
  std::vector<int64_t> days;
  // The bounds are 0001-01-01 and 9999-12-31. A step of 13 shares no factor with 7, so the samples
  // pass through all weekdays.
  for (int64_t v = -693593; v <= 2958465; v += 13) days.push_back(v);
  for (int64_t base : {-693593, -1, 36525, 73050, 109575, 2958100}) // 0001, 1899, 2000, 2100, 2200, 9999
    for (int64_t k = 0; k < 366; ++k) days.push_back(base + k);
  for (int64_t v : days) {
    if (v > 2958465) continue;
    int y, m, d;
    CivilFromDays(v - 25569, y, m, d);
    uint16_t yy, mm, dd;
    DecodeDate(TDateTime(static_cast<double>(v)), yy, mm, dd);
    ASSERT_EQ((std::array<int, 3>{yy, mm, dd}), (std::array<int, 3>{y, m, d})) << v;
    TDateTime back;
    ASSERT_TRUE(TryEncodeDate(y, m, d, back)) << v;
    ASSERT_EQ(back.Value, static_cast<double>(v));
    // Adding 7 after the first remainder keeps it positive for days before 1970. Thursday is 4
    // when Sunday is 0, and the final 1 moves to the numbering where Sunday is 1: day 25569 gives
    // (0 + 7 + 4) % 7 + 1 = 5.
    ASSERT_EQ(DayOfWeek(back), static_cast<int>(((v - 25569) % 7 + 7 + 4) % 7) + 1) << v;  // 1970-01-01 was a Thursday
  }
}
