/*
 * Checks date and time helpers: tick intervals, arithmetic on TDateTime, time zone offsets, and
 * reading and writing of Internet date texts. The local offset is process-wide state, so tests
 * that depend on it set it through the LocalOffset guard, which puts the old value back at the
 * end. Results are mostly compared as text down to the second.
 */
#include "runtime/NXFunctionsTime.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ombrix;

namespace {

// Sets the kept local offset for one test and restores it afterwards.
class LocalOffset {
public:
  // Takes seconds. The old offset is saved in the initialiser list, before the body replaces it.
  explicit LocalOffset(int32_t seconds) : FOld(GetUtcOffset()) { SetLocalUtcOffset(seconds); }
  // Runs even when a failed ASSERT leaves the test early, so later tests see the original offset.
  ~LocalOffset() { SetLocalUtcOffset(FOld); }

private:
  int32_t FOld;
};

std::string Text(TDateTime d) { return FormatDateTime("yyyy-mm-dd hh:nn:ss", d); }

}  // namespace

TEST(NXFunctionsTime, Ticks) {
  // The 32-bit counter wrapped between the readings: 6 ticks up to 2^32 plus 5 after it make 11.
  EXPECT_EQ(GetTickInterval(4294967290u, 5u), 11u);
  EXPECT_EQ(GetTickInterval(uint64_t(10), uint64_t(15)), 5u);
  const uint64_t a = GetTickCount64();
  const uint64_t b = GetTickCount64();
  EXPECT_GE(b, a);  // monotonic
}

TEST(NXFunctionsTime, DateArithmetic) {
  // In a negative TDateTime the fraction still counts forward from midnight: -1.25 is 06:00 on
  // 1899-12-29, and twelve hours later is -1.75, not -0.75. Adding the numbers directly would give
  // wrong dates before day zero.
  EXPECT_DOUBLE_EQ(AddTimeSpan(TDateTime(-1.25), 0.5).Value, -1.75);
  EXPECT_DOUBLE_EQ(AddTimeSpan(TDateTime(-1.75), 0.5).Value, 0.25);  // 1899-12-29 18:00 + 12 h
  EXPECT_DOUBLE_EQ(AddTimeSpan(TDateTime(-1.25), -0.5).Value, -2.75);  // back into the day before
  EXPECT_DOUBLE_EQ(AddTimeSpan(TDateTime(1.75), 0.5).Value, 2.25);
  EXPECT_DOUBLE_EQ(AddTimeSpan(TDateTime(1.25), -0.5).Value, 0.75);
  EXPECT_DOUBLE_EQ(UtcTimeToTimeZoneByOffset(TDateTime(-693593.5), -1).Value, -693593.99999999);
  // Arguments after the month are the weekday, with 0 for Sunday, and which occurrence to take.
  // March 2024 has Sundays on 3, 10, 17, 24 and 31, so 5 gives the 31st. A huge count also settles
  // on the last one.
  EXPECT_EQ(Text(WeekdayOfMonthToDateTime(2024, 3, 0, 5, 2, 0, 0, 0)), "2024-03-31 02:00:00");
  EXPECT_EQ(Text(WeekdayOfMonthToDateTime(2024, 3, 0, 2, 2, 0, 0, 0)), "2024-03-10 02:00:00");
  EXPECT_EQ(Text(WeekdayOfMonthToDateTime(2024, 2, 4, 5, 0, 0, 0, 0)), "2024-02-29 00:00:00");
  EXPECT_EQ(Text(WeekdayOfMonthToDateTime(2024, 3, 0, INT32_MAX, 2, 0, 0, 0)), "2024-03-31 02:00:00");
  EXPECT_THROW(WeekdayOfMonthToDateTime(2024, 13, 0, 1, 0, 0, 0, 0), EConvertError);
  EXPECT_THROW(WeekdayOfMonthToDateTime(2024, 3, 7, 1, 0, 0, 0, 0), EConvertError);
}

TEST(NXFunctionsTime, Offsets) {
  LocalOffset zone(-(3 * 3600 + 30 * 60));
  // This function reports minutes, GetUtcOffset seconds.
  EXPECT_EQ(GetLocalTimeZoneOffset(), -210);
  EXPECT_EQ(GetUtcOffset(), -12600);
  EXPECT_EQ(TimeZoneOffsetToStr(0, true), "GMT");
  EXPECT_EQ(TimeZoneOffsetToStr(0, false), "+0000");
  EXPECT_EQ(TimeZoneOffsetToStr(-330, false), "-0530");
  EXPECT_EQ(TimeZoneOffsetToStr(60, true), "+0100");
  // Negating INT32_MIN doesn't fit 32 bits; just the sign is checked here.
  EXPECT_EQ(TimeZoneOffsetToStr(INT32_MIN, false).substr(0, 1), "-");  // no overflow
  EXPECT_EQ(TwoDigitStr(7), "07");
  EXPECT_EQ(Text(UtcTimeToLocalTime(EncodeDateTime(2024, 1, 1, 2, 0, 0, 0))), "2023-12-31 22:30:00");
}

TEST(NXFunctionsTime, NamesAndZones) {
  // Days run from 1 for Sunday to 7 and match three-letter names in any case. Full names give 0.
  EXPECT_EQ(StrToDay("sun"), 1);
  EXPECT_EQ(StrToDay("SAT"), 7);
  EXPECT_EQ(StrToDay("Sunday"), 0);
  struct M { const char* text; int month; } months[] = {
      {"jan", 1}, {"JUNE", 6}, {"Sept", 9}, {"MZO", 3}, {"Dez", 12}, {"mei", 5}, {"avg", 8},
      {"f\xE9v", 2}, {"AO\xDBT", 8}, {"", 0}, {"Foo", 0}, {"juin", 6},
  };
  for (const auto& m : months) EXPECT_EQ(StrToMonth(m.text), m.month) << m.text;
  EXPECT_EQ(TimeZoneNameToOffset("ast"), "-0400");
  EXPECT_EQ(TimeZoneNameToOffset("IST"), "+0100");
  EXPECT_EQ(TimeZoneNameToOffset("CST"), "+1030");
  EXPECT_EQ(TimeZoneNameToOffset("nope"), "-0000");
  // The result is a fraction of a day, hence the factor 24 below. Malformed or out-of-range
  // offsets and unknown names count as 0, the same as GMT.
  struct Z { const char* text; double hours; } zones[] = {
      {"+0530", 5.5}, {"+05:30", 5.5}, {"+05", 5}, {"-0800", -8}, {"PST", -8}, {"XYZ", 0},
      {"+2500", 0}, {"+0560", 0}, {" GMT extra", 0}, {"+5", 0}, {"", 0},
  };
  for (const auto& z : zones) EXPECT_NEAR(StrToTimeZoneOffset(z.text) * 24, z.hours, 1e-9) << z.text;
}

TEST(NXFunctionsTime, InternetDates) {
  // The reader takes the date off the front of its argument and leaves the zone text there without
  // applying it. Two-digit years up to 49 fall in the 2000s and 50 starts the 1900s, while a
  // three-digit year counts from 1900, so 101 is 2001.
  struct Case { const char* in; bool ok; const char* date; const char* rest; } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", true, "1994-11-06 08:49:37", "GMT"},
      {"Sunday, 06-Nov-94 08:49:37 GMT", true, "1994-11-06 08:49:37", "GMT"},
      {"Sun Nov  6 08:49:37 1994", true, "1994-11-06 08:49:37", ""},
      {"Sun,06 Nov 1994 08:49:37 GMT", true, "1994-11-06 08:49:37", "GMT"},
      {"06 Nov 49 10:00:00 +0200", true, "2049-11-06 10:00:00", "+0200"},
      {"06 Nov 50 10:00:00", true, "1950-11-06 10:00:00", ""},
      {"06 Nov 101 10:00:00", true, "2001-11-06 10:00:00", ""},
      {"06 Nov 1994 10.20.30 UTC", true, "1994-11-06 10:20:30", "UTC"},
      {"06 Nov 1994 02:00:00 PM", true, "1994-11-06 14:00:00", ""},
      {"06 Nov 1994 12:30:00 AM", true, "1994-11-06 00:30:00", ""},
      {"06 Nov 1994", true, "1994-11-06 00:00:00", ""},
      {"Nov-06-1994 01:02:03", true, "1994-11-06 01:02:03", ""},
      {"Sat, 29 Feb 2020 23:59:59 -0800", true, "2020-02-29 23:59:59", "-0800"},
      {"31 Feb 1994 10:00:00", false, nullptr, nullptr},
      {"06 Nov 1994 25:00:00", false, nullptr, nullptr},
      {"garbage", false, nullptr, nullptr},
      {"   ", false, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    AnsiString s = c.in;
    TDateTime d;
    ASSERT_EQ(TryInternetStrToDateTime(s, d), c.ok) << c.in;
    if (!c.ok) {
      // A failed parse must also leave the result at zero.
      EXPECT_EQ(d.Value, 0) << c.in;
      continue;
    }
    EXPECT_EQ(Text(d), c.date) << c.in;
    EXPECT_EQ(s, c.rest) << c.in;
  }
  EXPECT_EQ(InternetStrToDateTime("nothing").Value, 0);
  LocalOffset zone(3600);
  // 08:49 at +0200 is 06:49 UTC, which the local offset of one hour turns into 07:49.
  EXPECT_EQ(Text(GMTToLocalDateTime("Sun, 06 Nov 1994 08:49:37 +0200")), "1994-11-06 07:49:37");
  EXPECT_EQ(Text(GMTToLocalDateTime("Sun, 06 Nov 1994 08:49:37 GMT")), "1994-11-06 09:49:37");
  EXPECT_EQ(DateTimeToHttpStr(EncodeDateTime(1994, 11, 6, 8, 49, 37, 0)), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(LocalDateTimeToGMT(EncodeDateTime(1994, 11, 6, 8, 49, 37, 0), true), "Sun, 6 Nov 1994 08:49:37 +0100");
  // Changes the offset inside the guard's lifetime; its destructor still restores the one from
  // before the test. A zero offset is written as GMT and not as +0000.
  SetLocalUtcOffset(0);
  EXPECT_EQ(LocalDateTimeToGMT(EncodeDateTime(2024, 2, 29, 0, 0, 0, 0), true), "Thu, 29 Feb 2024 00:00:00 GMT");
  // What the writer produces, the reader reads back.
  AnsiString http = DateTimeToHttpStr(EncodeDateTime(2031, 1, 2, 3, 4, 5, 0));
  TDateTime back;
  ASSERT_TRUE(TryInternetStrToDateTime(http, back));
  EXPECT_EQ(Text(back), "2031-01-02 03:04:05");
}
