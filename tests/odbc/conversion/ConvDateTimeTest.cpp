// Date, time and GUID structures as sources and as destinations: tables of
// structures and core values with the status and the value each conversion
// gives, invalid and zero values reported per value, truncation within the
// destination's capacity.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "odbc/conversion/ODBC_FormatSettings.h"
#include "odbc/conversion/ODBC_ConvDateTime.h"
#include "runtime/MemData.h"
#include "runtime/NXDateTime.h"

namespace ombrix {
namespace {

using CS = TConvertStatus;
using DC = TODBCDateTimeConverters;

// Packs the three numbers into the six-byte structure, two bytes each in the host's byte order
// with no padding. The year is signed, so the -5 of a test row survives, while month and day are
// unsigned. On a little-endian host 2024, 1, 31 becomes E8 07 01 00 1F 00.
std::array<uint8_t, 6> DateStruct(int y, int m, int d) {
  std::array<uint8_t, 6> b{};
  auto yy = static_cast<int16_t>(y);
  auto mm = static_cast<uint16_t>(m), dd = static_cast<uint16_t>(d);
  std::memcpy(&b[0], &yy, 2);
  std::memcpy(&b[2], &mm, 2);
  std::memcpy(&b[4], &dd, 2);
  return b;
}
// Time structures have the same three 16-bit slots. Passing the hour through the signed year slot
// changes nothing, since small non-negative values have the same bits either way.
std::array<uint8_t, 6> TimeStruct(int h, int m, int s) { return DateStruct(h, m, s); }

// Reads a date structure back with memcpy, so the pointer needs no alignment. The first field is
// read as signed to match DateStruct.
std::array<int, 3> Fields(const uint8_t* p) {
  int16_t a;
  uint16_t b, c;
  std::memcpy(&a, p, 2);
  std::memcpy(&b, p + 2, 2);
  std::memcpy(&c, p + 4, 2);
  return {a, b, c};
}
// Differs from Fields in reading the first slot as unsigned. The two agree up to 32767; a slot
// still holding the 0xEE fill reads as 61166 here and as -4370 in Fields.
std::array<int, 3> TimeFields(const uint8_t* p) {
  uint16_t a, b, c;
  std::memcpy(&a, p, 2);
  std::memcpy(&b, p + 2, 2);
  std::memcpy(&c, p + 4, 2);
  return {a, b, c};
}

// Builds the argument block for one conversion. It stores bare pointers, so both buffers must
// outlive the call. SourceLen is not set here: tests with text or raw bytes as the source set it
// themselves before converting.
TConvertInfo Info(const void* source, void* dest, bool ignore, int32_t destLen = 0) {
  TConvertInfo i;
  i.Source = source;
  i.Dest = dest;
  i.DestLen = destLen;
  i.IgnoreConvertErrors = ignore;
  i.FormatSettings = &DriverFormatSettings();
  return i;
}

// Day numbers count from 1 for 0001-01-01, which puts 1899-12-30, the zero date of the core types,
// at 693594.
int32_t DayNumber(int y, int m, int d) { return DateTimeToTimeStamp(EncodeDate(y, m, d)).Date; }

TEST(ODBCDateSource, IntoCoreValuesAndText) {
  struct Case {
    int Y, M, D;
    CS Status;
    int32_t Day;      // expected day number when valid
    const char* Text;
  };
  const Case cases[] = {
      {2024, 1, 31, CS::csSuccess, DayNumber(2024, 1, 31), "2024-01-31"},
      // The zero date is the first day, the value the server's 0000-00-00 is
      // written from (not day 0, 1899-12-30); as text it is 0000-00-00.
      {0, 0, 0, CS::csSuccess, 1, "0000-00-00"},
      {1, 1, 1, CS::csSuccess, 1, "0001-01-01"},
      {9999, 12, 31, CS::csSuccess, DayNumber(9999, 12, 31), "9999-12-31"},
      {2024, 2, 29, CS::csSuccess, DayNumber(2024, 2, 29), "2024-02-29"},
      {2024, 2, 30, CS::csInvalidDateTimeValue, 0, ""},
      {2023, 13, 1, CS::csInvalidDateTimeValue, 0, ""},
      {-5, 1, 1, CS::csInvalidDateTimeValue, 0, ""},
      {2024, 0, 0, CS::csInvalidDateTimeValue, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Y) + "-" + std::to_string(c.M) + "-" + std::to_string(c.D));
    auto s = DateStruct(c.Y, c.M, c.D);
    // A value no row expects, so an unchanged -7 proves that a failed conversion left the
    // destination alone.
    int32_t day = -7;
    TConvertInfo i = Info(s.data(), &day, false);
    EXPECT_EQ(DC::ODBCDateToDate(i), c.Status);
    if (c.Status == CS::csSuccess) {
      EXPECT_EQ(day, c.Day);
      double ms = 0;
      TConvertInfo j = Info(s.data(), &ms, false);
      EXPECT_EQ(DC::ODBCDateToDateTime(j), CS::csSuccess);
      // A date-time value is a count of milliseconds on the same day scale: day 1 at midnight is
      // 86400000.0, not 0.
      EXPECT_EQ(ms, static_cast<double>(c.Day) * 86400000.0);
    } else {
      EXPECT_EQ(day, -7);  // untouched without ignoring errors
      TConvertInfo j = Info(s.data(), &day, true);
      EXPECT_EQ(DC::ODBCDateToDate(j), c.Status);
      EXPECT_EQ(day, 693594);  // the zero value with errors ignored
    }
    // Text: the short date format of the driver's settings.
    char text[16];
    // The fill leaves no zero byte in the buffer, so the string comparison passes only if the
    // conversion writes its own terminator. The capacity of 12 does not count that terminator.
    std::memset(text, 'x', sizeof text);
    TConvertInfo t = Info(s.data(), text, true, 12);
    EXPECT_EQ(DC::ODBCDateToAStr(t), c.Status);
    // With errors ignored, an invalid structure gives the text of the zero date, the same day as
    // the 693594 checked above.
    EXPECT_STREQ(text, c.Status == CS::csSuccess ? c.Text : "1899-12-30");
    // The SQL timestamp copies the fields as they are.
    TSQLTimeStamp ts{};
    // Set beforehand so that the check for hour 0 shows the conversion clearing the time part
    // rather than skipping it.
    ts.Hour = 9;
    TConvertInfo u = Info(s.data(), &ts, false);
    // Success is expected for the invalid rows too, because this conversion does not validate:
    // 2024-02-30 arrives unchanged, and year -5 arrives as its unsigned 16-bit image, 65531.
    EXPECT_EQ(DC::ODBCDateToSQLTimeStamp(u), CS::csSuccess);
    EXPECT_EQ(ts.Year, static_cast<uint16_t>(c.Y));
    EXPECT_EQ(ts.Month, c.M);
    EXPECT_EQ(ts.Day, c.D);
    EXPECT_EQ(ts.Hour, 0);
  }
}

TEST(ODBCTimeSource, IntoCoreValuesAndText) {
  struct Case {
    int H, M, S;
    CS Status;
    int32_t Ms;
    const char* Text;
  };
  // The values are milliseconds since midnight: 10:11:12 is 36000000 + 660000 + 12000 = 36672000.
  // Each invalid row puts one field just past its limit, so 24:00:00 and a sixtieth second are
  // both refused.
  const Case cases[] = {
      {23, 59, 59, CS::csSuccess, 86399000, "23:59:59"},
      {0, 0, 0, CS::csSuccess, 0, "00:00:00"},
      {10, 11, 12, CS::csSuccess, 36672000, "10:11:12"},
      {24, 0, 0, CS::csInvalidDateTimeValue, 0, "00:00:00"},
      {10, 60, 0, CS::csInvalidDateTimeValue, 0, "00:00:00"},
      {10, 0, 60, CS::csInvalidDateTimeValue, 0, "00:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    auto s = TimeStruct(c.H, c.M, c.S);
    int32_t ms = -1;
    TConvertInfo i = Info(s.data(), &ms, false);
    EXPECT_EQ(DC::ODBCTimeToTime(i), c.Status);
    // -1 lies outside the range of a time of day, so finding it again means nothing was written.
    EXPECT_EQ(ms, c.Status == CS::csSuccess ? c.Ms : -1);
    double dt = 0;
    TConvertInfo j = Info(s.data(), &dt, true);
    EXPECT_EQ(DC::ODBCTimeToDateTime(j), c.Status);
    // A time alone lands on the zero date, day 693594. Invalid rows are converted with errors
    // ignored and give midnight of that day, which is why their expected milliseconds are 0.
    EXPECT_EQ(dt, 693594.0 * 86400000.0 + c.Ms);
    std::u16string w(12, u'x');
    // The capacity counts UTF-16 units, not bytes: the eight characters take 16 bytes and still
    // fit a capacity of 10. The twelve units of the buffer leave room for the terminator.
    TConvertInfo t = Info(s.data(), w.data(), true, 10);
    EXPECT_EQ(DC::ODBCTimeToWStr(t), c.Status);
    EXPECT_EQ(WideToUtf8(w.c_str()), c.Text);
    TSQLTimeStamp ts{};
    // A year that the current date cannot have, so the later comparison proves that the date part
    // was overwritten.
    ts.Year = 5;
    TConvertInfo u = Info(s.data(), &ts, false);
    // As with dates, the fields are copied without validation: 24:00:00 succeeds here and keeps
    // its hour of 24.
    EXPECT_EQ(DC::ODBCTimeToSQLTimeStamp(u), CS::csSuccess);
    // The date part is the current date.
    uint16_t year, month, day;
    DecodeDate(Now(), year, month, day);
    EXPECT_EQ(ts.Year, year);
    EXPECT_EQ(ts.Month, month);
    EXPECT_EQ(ts.Hour, c.H);
    EXPECT_EQ(ts.Second, c.S);
  }
}

TEST(ODBCStructSource, TextTruncationStaysInsideTheCapacity) {
  auto s = DateStruct(2024, 1, 31);
  // Capacity 5 characters: 5 characters and the terminator, nothing beyond.
  char text[10];
  std::memset(text, 'x', sizeof text);
  TConvertInfo i = Info(s.data(), text, false, 5);
  EXPECT_EQ(DC::ODBCDateToAStr(i), CS::csStringTruncated);
  EXPECT_EQ(std::string(text, 10), std::string(10, 'x'));  // nothing without ignoring
  TConvertInfo j = Info(s.data(), text, true, 5);
  EXPECT_EQ(DC::ODBCDateToAStr(j), CS::csStringTruncated);
  // The explicit length of 10 keeps the embedded terminator and the bytes after it in the
  // comparison. The terminator sits at index 5, just past the capacity, so a text destination
  // needs one character more than DestLen.
  EXPECT_EQ(std::string(text, 10), std::string("2024-\0xxxx", 10));
  EXPECT_EQ(j.DestLen, 5);
  // After the call SourceLen holds the length of the whole text, 10 for 2024-01-31, while DestLen
  // holds the 5 characters stored. Together they show how much was cut.
  EXPECT_EQ(j.SourceLen, 10);
}

TEST(ODBCStructSource, Bytes) {
  auto s = DateStruct(2024, 1, 31);
  uint8_t out[8];
  std::memset(out, 0xEE, sizeof out);
  // Four of the six bytes hold the year and the month but lose the day. Without ignoring errors
  // even the part that fits is not stored.
  TConvertInfo i = Info(s.data(), out, false, 4);
  EXPECT_EQ(DC::ODBCDateToBytes(i), CS::csBinaryTruncated);
  EXPECT_EQ(out[0], 0xEE);
  TConvertInfo j = Info(s.data(), out, true, 4);
  EXPECT_EQ(DC::ODBCDateToBytes(j), CS::csBinaryTruncated);
  EXPECT_EQ(std::memcmp(out, s.data(), 4), 0);
  // Binary destinations get no terminator, so the byte right after the capacity must keep its
  // fill.
  EXPECT_EQ(out[4], 0xEE);
  TConvertInfo k = Info(s.data(), out, false, 6);
  EXPECT_EQ(DC::ODBCDateToBytes(k), CS::csSuccess);
  EXPECT_EQ(std::memcmp(out, s.data(), 6), 0);
  // Var bytes: the 16-bit length first.
  uint8_t var[20] = {};
  TConvertInfo v = Info(s.data(), var, false, 16);
  EXPECT_EQ(DC::ODBCDateToVarBytes(v), CS::csSuccess);
  // Checks the low byte of the length prefix, which comes first on a little-endian host. The
  // prefix counts the six data bytes and not itself.
  EXPECT_EQ(var[0], 6);
  EXPECT_EQ(std::memcmp(var + 2, s.data(), 6), 0);
}

// The first three fields go in as integers in host byte order and the last eight bytes as given,
// so on a little-endian host the bytes differ in order from the printed text.
std::array<uint8_t, 16> GuidStruct(uint32_t d1, uint16_t d2, uint16_t d3, std::array<uint8_t, 8> d4) {
  std::array<uint8_t, 16> g{};
  std::memcpy(&g[0], &d1, 4);
  std::memcpy(&g[4], &d2, 2);
  std::memcpy(&g[6], &d3, 2);
  std::memcpy(&g[8], d4.data(), 8);
  return g;
}

TEST(ODBCGuidSource, TextAndBytes) {
  auto g = GuidStruct(1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11});
  char text[40] = {};
  // A capacity of 38 would also hold the form in braces, so their absence from the result is the
  // converter's choice and not a matter of space.
  TConvertInfo i = Info(g.data(), text, false, 38);
  EXPECT_EQ(DC::ODBCGuidToAStr(i), CS::csSuccess);
  // The 36 characters without braces, as a UUID column takes them.
  EXPECT_STREQ(text, "00000001-0002-0003-0405-060708090A0B");
  char core[39] = {};
  // The capacity passed is 0 and the conversion still succeeds, so it does not limit itself by
  // DestLen. The caller must provide room for the 36 characters and the terminator.
  TConvertInfo c = Info(g.data(), core, false, 0);
  EXPECT_EQ(DC::ODBCGuidToGUID(c), CS::csSuccess);
  EXPECT_STREQ(core, "00000001-0002-0003-0405-060708090A0B");
  std::u16string w(40, u'x');
  TConvertInfo u = Info(g.data(), w.data(), false, 20);
  EXPECT_EQ(DC::ODBCGuidToWStr(u), CS::csStringTruncated);
  uint8_t bytes[16] = {};
  TConvertInfo b = Info(g.data(), bytes, false, 16);
  EXPECT_EQ(DC::ODBCGuidToBytes(b), CS::csSuccess);
  EXPECT_EQ(std::memcmp(bytes, g.data(), 16), 0);
}

TEST(ODBCDateDest, FromCoreValues) {
  uint8_t out[6];
  // Refills the buffer before each call, so a 0xEE seen afterwards means that this very call wrote
  // nothing, whatever an earlier one stored.
  auto run = [&](TConvertProcedure f, const void* src, bool ignore) {
    std::memset(out, 0xEE, sizeof out);
    TConvertInfo i = Info(src, out, ignore);
    return f(i);
  };
  int32_t day = 693594;
  EXPECT_EQ(run(&DC::DateToODBCDate, &day, false), CS::csSuccess);
  EXPECT_EQ(Fields(out), (std::array<int, 3>{1899, 12, 30}));
  // Day numbers that are no date (the zero date of the server among them)
  // give a status for the value, never an exception.
  for (int32_t bad : {0, -1, 3652060}) {
    day = bad;
    EXPECT_EQ(run(&DC::DateToODBCDate, &day, false), CS::csInvalidDateTimeValue) << bad;
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(run(&DC::DateToODBCDate, &day, true), CS::csInvalidDateTimeValue) << bad;
    // An invalid day number is stored as a structure of zeros, whereas an invalid date-time value
    // below is stored as 1899-12-30. The two fallbacks are not interchangeable.
    EXPECT_EQ(Fields(out), (std::array<int, 3>{0, 0, 0}));
  }
  // Date-time values: a time of day is lost.
  double v = TimeStampToMSecs(DateTimeToTimeStamp(EncodeDateTime(2024, 1, 31, 10, 0, 0, 0)));
  EXPECT_EQ(run(&DC::DateTimeToODBCDate, &v, false), CS::csDataTruncated);
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_EQ(run(&DC::DateTimeToODBCDate, &v, true), CS::csDataTruncated);
  EXPECT_EQ(Fields(out), (std::array<int, 3>{2024, 1, 31}));
  v = static_cast<double>(DayNumber(2024, 1, 31)) * 86400000.0;
  EXPECT_EQ(run(&DC::DateTimeToODBCDate, &v, false), CS::csSuccess);
  EXPECT_EQ(Fields(out), (std::array<int, 3>{2024, 1, 31}));
  // 1000.0 is one second into day 0, which is before the first valid day. NaN fails every ordered
  // comparison, so a range check has to reject it explicitly or by its form, and 1e300 is too
  // large to convert to an integer first.
  for (double bad : {-5.0, 1000.0, std::nan(""), 1e300}) {
    v = bad;
    EXPECT_EQ(run(&DC::DateTimeToODBCDate, &v, false), CS::csInvalidDateTimeValue) << bad;
    EXPECT_EQ(run(&DC::DateTimeToODBCDate, &v, true), CS::csInvalidDateTimeValue) << bad;
    EXPECT_EQ(Fields(out), (std::array<int, 3>{1899, 12, 30}));
  }
  // SQL timestamps: copied as they are, a time of day reported.
  TSQLTimeStamp ts{2024, 1, 31, 0, 0, 0, 500000000};
  EXPECT_EQ(run(&DC::SQLTimeStampToODBCDate, &ts, false), CS::csSuccess);
  EXPECT_EQ(Fields(out), (std::array<int, 3>{2024, 1, 31}));
  ts = TSQLTimeStamp{2024, 1, 31, 10, 20, 30, 0};
  EXPECT_EQ(run(&DC::SQLTimeStampToODBCDate, &ts, false), CS::csDataTruncated);
  EXPECT_EQ(out[0], 0xEE);
  // The zero date passes through unchecked from a timestamp, although the same date given as day
  // number 0 is refused above.
  ts = TSQLTimeStamp{0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(run(&DC::SQLTimeStampToODBCDate, &ts, false), CS::csSuccess);
  EXPECT_EQ(Fields(out), (std::array<int, 3>{0, 0, 0}));
}

TEST(ODBCTimeDest, FromCoreValues) {
  uint8_t out[6];
  auto run = [&](TConvertProcedure f, const void* src, bool ignore) {
    std::memset(out, 0xEE, sizeof out);
    TConvertInfo i = Info(src, out, ignore);
    return f(i);
  };
  // 12:34:56.789 as milliseconds. The structure has no field for the fraction, and dropping the
  // 789 is not reported as truncation.
  int32_t ms = 12 * 3600000 + 34 * 60000 + 56 * 1000 + 789;
  EXPECT_EQ(run(&DC::TimeToODBCTime, &ms, false), CS::csSuccess);
  EXPECT_EQ(TimeFields(out), (std::array<int, 3>{12, 34, 56}));
  // One past the last millisecond of a day is reported as truncated and wraps to 00:00:00, while a
  // negative value is invalid.
  ms = 86400000;
  EXPECT_EQ(run(&DC::TimeToODBCTime, &ms, false), CS::csDataTruncated);
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_EQ(run(&DC::TimeToODBCTime, &ms, true), CS::csDataTruncated);
  EXPECT_EQ(TimeFields(out), (std::array<int, 3>{0, 0, 0}));
  ms = -1;
  EXPECT_EQ(run(&DC::TimeToODBCTime, &ms, false), CS::csInvalidDateTimeValue);
  double v = TimeStampToMSecs(DateTimeToTimeStamp(EncodeDateTime(2024, 1, 31, 10, 0, 0, 0)));
  EXPECT_EQ(run(&DC::DateTimeToODBCTime, &v, false), CS::csDataTruncated);
  EXPECT_EQ(run(&DC::DateTimeToODBCTime, &v, true), CS::csDataTruncated);
  EXPECT_EQ(TimeFields(out), (std::array<int, 3>{10, 0, 0}));
  // On the zero date there is no date to lose, so this converts cleanly: 3723000 ms is 1 h, 2 min
  // and 3 s. The value before it carried a real date and was reported as truncated.
  v = 693594.0 * 86400000.0 + 3723000.0;
  EXPECT_EQ(run(&DC::DateTimeToODBCTime, &v, false), CS::csSuccess);
  EXPECT_EQ(TimeFields(out), (std::array<int, 3>{1, 2, 3}));
  struct TsCase {
    TSQLTimeStamp Ts;
    CS Status;
  };
  // Two dates count as no date, 1899-12-30 and all zeros. A fraction of 999 is dropped without a
  // report, just as from a millisecond time.
  const TsCase tsCases[] = {
      {{1899, 12, 30, 10, 20, 30, 0}, CS::csSuccess},
      {{0, 0, 0, 10, 20, 30, 999}, CS::csSuccess},
      {{2024, 1, 31, 10, 20, 30, 0}, CS::csDataTruncated},
  };
  for (const TsCase& c : tsCases) {
    EXPECT_EQ(run(&DC::SQLTimeStampToODBCTime, &c.Ts, false), c.Status);
    if (c.Status == CS::csSuccess) {
      EXPECT_EQ(TimeFields(out), (std::array<int, 3>{10, 20, 30}));
    }
  }
}

TEST(ODBCStructDest, FromText) {
  struct Case {
    const char* Text;
    bool Date;  // into the date structure, else the time structure
    CS Status;
    std::array<int, 3> Written;  // with errors ignored
  };
  // Blanks around the text are accepted, and a time of midnight loses nothing. Empty text is an
  // invalid value. With errors ignored, bad text falls back to 1899-12-30 for a date and to
  // 00:00:00 for a time.
  const Case cases[] = {
      {"2024-01-31", true, CS::csSuccess, {2024, 1, 31}},
      {"2024-01-31 00:00:00", true, CS::csSuccess, {2024, 1, 31}},
      {" 2024-01-31 ", true, CS::csSuccess, {2024, 1, 31}},
      {"2024-01-31 10:00:00", true, CS::csDataTruncated, {2024, 1, 31}},
      {"no date", true, CS::csInvalidDateTimeValue, {1899, 12, 30}},
      {"2024-02-30", true, CS::csInvalidDateTimeValue, {1899, 12, 30}},
      {"", true, CS::csInvalidDateTimeValue, {1899, 12, 30}},
      {"10:20:30", false, CS::csSuccess, {10, 20, 30}},
      {"25:00:00", false, CS::csInvalidDateTimeValue, {0, 0, 0}},
      {"later", false, CS::csInvalidDateTimeValue, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    uint8_t out[6];
    AnsiString a = c.Text;
    for (bool ignore : {false, true}) {
      std::memset(out, 0xEE, sizeof out);
      TConvertInfo i = Info(a.data(), out, ignore);
      i.SourceLen = static_cast<int32_t>(a.size());
      EXPECT_EQ(c.Date ? DC::AStrToODBCDate(i) : DC::AStrToODBCTime(i), c.Status);
      if (ignore || c.Status == CS::csSuccess) {
        EXPECT_EQ(c.Date ? Fields(out) : TimeFields(out), c.Written);
      } else {
        EXPECT_EQ(out[0], 0xEE);
      }
    }
    // The same through UTF-16 text.
    WideString w = Utf8ToWide(c.Text);
    std::memset(out, 0xEE, sizeof out);
    TConvertInfo j = Info(w.data(), out, true);
    // The length is in UTF-16 units, as the byte text above is measured in characters; neither
    // counts the terminator.
    j.SourceLen = static_cast<int32_t>(w.size());
    EXPECT_EQ(c.Date ? DC::WStrToODBCDate(j) : DC::WStrToODBCTime(j), c.Status);
  }
}

TEST(ODBCGuidDest, FromTextAndBytes) {
  // The bytes for 01234567-89AB-CDEF-0123-456789ABCDEF. The first three groups are stored low byte
  // first, so 01234567 becomes 67 45 23 01, and the last eight bytes keep the order of the text.
  const std::array<uint8_t, 16> expected{0x67, 0x45, 0x23, 0x01, 0xAB, 0x89, 0xEF, 0xCD,
                                         0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  struct Case {
    const char* Text;
    CS Status;
  };
  // Letter case, blanks and a tab around the text, and a missing closing brace are tolerated. A
  // lone brace checks that stripping it does not read past the end, and the final G is no hex
  // digit.
  const Case cases[] = {
      {"{01234567-89AB-CDEF-0123-456789ABCDEF}", CS::csSuccess},
      {"  01234567-89ab-cdef-0123-456789abcdef\t", CS::csSuccess},
      {"{01234567-89AB-CDEF-0123-456789ABCDEF", CS::csSuccess},
      {"0123", CS::csInvalidGUIDValue},
      {"{", CS::csInvalidGUIDValue},
      {"{01234567-89AB-CDEF-0123-456789ABCDEG}", CS::csInvalidGUIDValue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    std::array<uint8_t, 16> out;
    out.fill(0xEE);
    AnsiString a = c.Text;
    TConvertInfo i = Info(a.data(), out.data(), false);
    i.SourceLen = static_cast<int32_t>(a.size());
    EXPECT_EQ(DC::AStrToODBCGuid(i), c.Status);
    if (c.Status == CS::csSuccess) {
      EXPECT_EQ(out, expected);
    } else {
      EXPECT_EQ(out[0], 0xEE);
      TConvertInfo j = Info(a.data(), out.data(), true);
      j.SourceLen = static_cast<int32_t>(a.size());
      EXPECT_EQ(DC::AStrToODBCGuid(j), c.Status);
      // With errors ignored, a bad text clears all sixteen bytes, so no part of an earlier value
      // or of a half-read GUID remains.
      EXPECT_EQ(out, (std::array<uint8_t, 16>{}));
    }
  }
  // Bytes: exactly 16, else invalid (the first 16 kept with errors ignored).
  std::vector<uint8_t> seventeen(17, 0x5A);
  std::array<uint8_t, 16> g;
  g.fill(0);
  TConvertInfo b = Info(seventeen.data(), g.data(), false);
  b.SourceLen = 17;
  EXPECT_EQ(DC::BytesToODBCGuid(b), CS::csInvalidBinaryValue);
  EXPECT_EQ(g[0], 0);
  b.IgnoreConvertErrors = true;
  EXPECT_EQ(DC::BytesToODBCGuid(b), CS::csInvalidBinaryValue);
  // The last byte shows that the copy filled the whole structure; the seventeenth source byte has
  // nowhere to go.
  EXPECT_EQ(g[15], 0x5A);
}

TEST(ODBCDateDest, FromBytes) {
  uint8_t five[5] = {1, 2, 3, 4, 5};
  uint8_t out[6] = {9, 9, 9, 9, 9, 9};
  TConvertInfo i = Info(five, out, false);
  i.SourceLen = 5;
  EXPECT_EQ(DC::BytesToODBCDate(i), CS::csInvalidBinaryValue);
  EXPECT_EQ(out[0], 9);
  i.IgnoreConvertErrors = true;
  EXPECT_EQ(DC::BytesToODBCDate(i), CS::csInvalidBinaryValue);
  // A source that is too short has its five bytes copied and leaves the sixth as it was, so the
  // rest of the structure is not cleared.
  EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{1, 2, 3, 4, 5, 9}));
  // Var bytes with a length prefix of 6.
  uint8_t var[8] = {6, 0, 0xE8, 0x07, 1, 0, 31, 0};
  TConvertInfo v = Info(var, out, false);
  EXPECT_EQ(DC::VarBytesToODBCDate(v), CS::csSuccess);
  EXPECT_EQ(Fields(out), (std::array<int, 3>{2024, 1, 31}));
}

}  // namespace
}  // namespace ombrix
