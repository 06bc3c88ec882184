/*
 * Tests SQL timestamps with and without a zone offset: byte layout, comparison, validation,
 * conversion to and from TDateTime, formatting, parsing and storage in a Variant. Small builders
 * fill the records unchecked, and many results are compared as text so that one string covers all
 * fields. Fractions count milliseconds in the ordinary conversions and billionths of a second in
 * the Nanos ones. The Variant tests need the types registered first, which a fixture does around
 * each of them.
 */
#include "runtime/NXTimeStamp.h"

#include <gtest/gtest.h>

#include <cstring>

#include "runtime/NXFunctionsTime.h"

using namespace ombrix;

namespace {

// The parts are cast to the field widths without a check, so impossible dates such as 30 February
// can be built for the failure cases.
TSQLTimeStamp TS(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, uint32_t f = 0) {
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

TSQLTimeStampOffset TSO(int y, int mo, int d, int h, int mi, int tzh, int tzm, int s = 0, uint32_t f = 0) {
  const TSQLTimeStamp t = TS(y, mo, d, h, mi, s, f);
  TSQLTimeStampOffset r{};
  // The offset record begins with the same bytes as the plain one, followed by the two zone
  // fields, so copying the plain record over its head fills date, time and fraction.
  std::memcpy(&r, &t, sizeof t);
  r.TimeZoneHour = static_cast<int16_t>(tzh);
  r.TimeZoneMinute = static_cast<int16_t>(tzm);
  return r;
}

// Shows the fraction as three digits, so it suits values in milliseconds.
std::string Str(const TSQLTimeStamp& t) {
  return SQLTimeStampToStr("yyyy-mm-dd hh:nn:ss.zzz", t);
}

// Registers the Variant types for one test.
class NXTimeStampVariants : public ::testing::Test {
protected:
  void SetUp() override { InitNXTimeStamp(); }
  void TearDown() override { FiniNXTimeStamp(); }
};

}  // namespace

TEST(NXTimeStamp, Layout) {
  const TSQLTimeStampOffset t = TSO(2024, 3, 5, 7, 8, -5, 30, 9, 0x01020304);
  uint8_t raw[20];
  std::memcpy(raw, &t, sizeof raw);
  // Fields are little-endian: 2024 is 0x07E8, stored as E8 07, and the zone hour -5 is FB FF. The
  // 32-bit fraction sits at offset 12, right after six 16-bit fields, without padding.
  const uint8_t expect[20] = {0xE8, 0x07, 3, 0, 5, 0, 7, 0, 8, 0, 9, 0, 4, 3, 2, 1, 0xFB, 0xFF, 30, 0};
  EXPECT_EQ(0, std::memcmp(raw, expect, 20));
}

TEST(NXTimeStamp, CompareAndUtc) {
  EXPECT_EQ(SQLTimeStampCompare(TS(2024, 1, 1, 10, 0, 0, 5), TS(2024, 1, 1, 10, 0, 0, 7)), -1);
  EXPECT_EQ(SQLTimeStampCompare(TS(2024, 1, 1, 10), TS(2024, 1, 1, 10)), 0);
  EXPECT_EQ(SQLTimeStampCompare(TS(2025, 1, 1), TS(2024, 12, 31, 23, 59, 59)), 1);
  EXPECT_EQ(SQLTimeStampCompare(TS(2024, 1, 1, 0, 0, 0, 0x80000000u), TS(2024, 1, 1)), -1);  // by the 32-bit difference
  // Both records are compared in UTC: 10:30 at +0:30 is the same moment as 10:00 at zero offset.
  EXPECT_EQ(SQLTimeStampOffsetCompare(TSO(2024, 5, 5, 10, 30, 0, 30), TSO(2024, 5, 5, 10, 0, 0, 0)), 0);
  // The result is not limited to -1, 0 and 1; two hours apart gives 2, so only its sign should be
  // relied on.
  EXPECT_EQ(SQLTimeStampOffsetCompare(TSO(2024, 5, 5, 12, 0, 0, 0), TSO(2024, 5, 5, 10, 0, 0, 0)), 2);
  // 12:00 at +3:00 is 09:00 UTC, which lies before 10:00 although the written hour is larger.
  EXPECT_LT(SQLTimeStampOffsetCompare(TSO(2024, 5, 5, 12, 0, 3, 0), TSO(2024, 5, 5, 10, 0, 0, 0)), 0);

  // The zone minutes take the direction of the hour: -5 with 30 means -5:30, so 23:50 on 5 March
  // becomes 05:20 on 6 March. The other rows cross a leap day and a year's end, and check an
  // offset with hour 0.
  struct Case { TSQLTimeStampOffset in; const char* utc; } cases[] = {
      {TSO(2024, 3, 1, 0, 30, 1, 0), "2024-02-29 23:30:00.000"},
      {TSO(2024, 3, 5, 23, 50, -5, 30), "2024-03-06 05:20:00.000"},
      {TSO(2023, 12, 31, 22, 0, -14, 0), "2024-01-01 12:00:00.000"},
      {TSO(2024, 1, 1, 1, 0, 14, 0), "2023-12-31 11:00:00.000"},
      {TSO(2024, 1, 1, 12, 0, 0, 0, 7, 250), "2024-01-01 12:00:07.250"},
      {TSO(2024, 1, 1, 12, 0, 0, 45), "2024-01-01 11:15:00.000"},
  };
  for (const auto& c : cases) {
    const TSQLTimeStamp utc = ConvertToUTC(c.in);
    EXPECT_EQ(Str(utc), c.utc);
    // Back into the record's own zone gives its fields again.
    TSQLTimeStampOffset back = c.in;
    // Replaces only the date, time and fraction; the zone fields copied from the input remain and
    // drive the way back.
    std::memcpy(&back, &utc, sizeof utc);
    EXPECT_EQ(SQLTimeStampCompare(ConvertFromUTC(back), TS(c.in.Year, c.in.Month, c.in.Day, c.in.Hour, c.in.Minute,
                                                           c.in.Second, c.in.Fractions)),
              0);
  }
  EXPECT_THROW(ConvertToUTC(TSO(2023, 2, 29, 1, 0, 1, 0)), EConvertError);
}

TEST(NXTimeStamp, Validation) {
  // A date of all zeros stands for a time without a date and passes; once a year is given, a zero
  // month is refused.
  EXPECT_NO_THROW(CheckSQLTimeStamp(TS(0, 0, 0, 12)));
  EXPECT_NO_THROW(CheckSQLTimeStamp(TS(2024, 2, 29)));
  EXPECT_NO_THROW(CheckSQLTimeStamp(TS(0, 0, 0, 0, 0, 0, 55)));
  EXPECT_THROW(CheckSQLTimeStamp(TS(2023, 2, 29)), EConvertError);
  EXPECT_THROW(CheckSQLTimeStamp(TS(2024, 0, 1)), EConvertError);
  try {
    CheckSQLTimeStamp(TS(2024, 1, 1, 24));
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Invalid SQL date/time values");
  }
  // The limit is 14 hours in either direction, with no minutes beyond it.
  EXPECT_THROW(CheckSQLTimeStampOffset(TSO(2024, 1, 1, 0, 0, 14, 30)), EConvertError);
  EXPECT_NO_THROW(CheckSQLTimeStampOffset(TSO(2024, 1, 1, 0, 0, 14, 0)));
  EXPECT_NO_THROW(CheckSQLTimeStampOffset(TSO(2024, 1, 1, 0, 0, -14, 0)));
  EXPECT_THROW(CheckSQLTimeStampOffset(TSO(2024, 1, 1, 0, 0, -15, 0)), EConvertError);
  EXPECT_THROW(CheckSQLTimeStampOffset(TSO(2024, 13, 1, 0, 0, 0, 0)), EConvertError);
  EXPECT_NO_THROW(CheckSQLTimeStampOffset(TSO(0, 0, 0, 0, 0, 0, 0)));
  // IsValidSQLTimeStampOffset is stricter below zero than CheckSQLTimeStampOffset: -13:00 fails
  // here although the check above accepts -14:00.
  EXPECT_FALSE(IsValidSQLTimeStampOffset(TSO(2024, 1, 1, 0, 0, -13, 0)));
  EXPECT_TRUE(IsValidSQLTimeStampOffset(TSO(2024, 1, 1, 0, 0, -12, 0)));
  EXPECT_FALSE(IsValidSQLTimeStampOffset(TSO(2024, 1, 1, 0, 0, 14, 1)));
  EXPECT_FALSE(IsValidSQLTimeStamp(TS(2024, 4, 31)));
  EXPECT_TRUE(IsSQLTimeStampBlank(NullSQLTimeStamp));
  // A single fraction unit is enough to make the value count as not blank.
  EXPECT_FALSE(IsSQLTimeStampBlank(TS(0, 0, 0, 0, 0, 0, 1)));
  EXPECT_FALSE(IsSQLTimeStampOffsetBlank(TSO(0, 0, 0, 0, 0, 0, 1)));
}

TEST(NXTimeStamp, DateTimeConversions) {
  EXPECT_EQ(SQLTimeStampToDateTime(NullSQLTimeStamp).Value, 0);
  // Day 0 is 30 December 1899, so the 29th is -1. Before day 0 the time fraction is added away
  // from zero, so 06:00 gives -1.25, not -0.75.
  EXPECT_EQ(SQLTimeStampToDateTime(TS(1899, 12, 29, 6)).Value, -1.25);
  const TSQLTimeStamp t = DateTimeToSQLTimeStamp(EncodeDateTime(2024, 1, 2, 3, 4, 5, 678));
  EXPECT_EQ(Str(t), "2024-01-02 03:04:05.678");
  EXPECT_EQ(t.Fractions, 678u);
  EXPECT_EQ(SQLTimeStampToDateTime(t).Value, EncodeDateTime(2024, 1, 2, 3, 4, 5, 678).Value);
  // Billionths must be scaled down first: the low 16 bits are no milliseconds.
  EXPECT_THROW(SQLTimeStampToDateTime(TS(2024, 1, 2, 3, 4, 5, 678000000)), EConvertError);
  EXPECT_THROW(SQLTimeStampToDateTime(TS(2023, 2, 29)), EConvertError);
  EXPECT_THROW(SQLTimeStampToDateTime(TS(2023, 2, 28, 23, 60)), EConvertError);
  // The zone is not applied: 06:00 at +5:00 gives the same value as the plain 06:00 above.
  EXPECT_EQ(SQLTimeStampOffsetToDateTime(TSO(1899, 12, 29, 6, 0, 5, 0)).Value, -1.25);
  // The record-buffer unit keeps billionths apart from the milliseconds.
  const TSQLTimeStamp ns = DateTimeToSQLTimeStampNanos(EncodeDateTime(2024, 1, 2, 3, 4, 5, 678));
  EXPECT_EQ(ns.Fractions, 678000000u);
  // Billionths are cut down to milliseconds, not rounded: 678999999 gives 678, not 679.
  EXPECT_EQ(SQLTimeStampNanosToDateTime(TS(2024, 1, 2, 3, 4, 5, 678999999)).Value,
            EncodeDateTime(2024, 1, 2, 3, 4, 5, 678).Value);
  EXPECT_EQ(SQLTimeStampNanosToDateTime(NullSQLTimeStamp).Value, 0);

  // The local offset is shared by the whole program, so it is saved here and put back after use.
  const int32_t old = GetUtcOffset();
  SetLocalUtcOffset(-(3 * 3600 + 30 * 60));
  const TSQLTimeStampOffset o = DateTimeToSQLTimeStampOffset(EncodeDate(2024, 1, 1));
  // -3:30 is stored as hour -3 and minute +30; the hour alone carries the sign.
  EXPECT_EQ(o.TimeZoneHour, -3);
  EXPECT_EQ(o.TimeZoneMinute, 30);
  SetLocalUtcOffset(old);
  const TSQLTimeStampOffset o2 = DateTimeToSQLTimeStampOffset(EncodeDate(2024, 1, 1), 70000, -2);
  // 70000 - 65536 leaves 4464.
  EXPECT_EQ(o2.TimeZoneHour, static_cast<int16_t>(70000));  // cut to 16 bits
  EXPECT_EQ(o2.TimeZoneMinute, -2);
}

TEST(NXTimeStamp, PatternFormatting) {
  // Fresh settings, passed explicitly, so the expected texts do not depend on the program's
  // current ones.
  TFormatSettings fs;
  const TSQLTimeStamp t = TS(2024, 3, 5, 7, 8, 9, 123);
  // The number of z letters sets how many leading digits are shown: "z" makes 1 of 123, "zzzzzz"
  // makes 123456 of 123456789, while 5 is filled to 005. "mm" means minutes after an hour and the
  // month elsewhere. An empty pattern adds the time as soon as any time field or the fraction is
  // not zero.
  struct Case { const char* pattern; TSQLTimeStamp value; const char* text; } cases[] = {
      {"yyyy-mm-dd hh:nn:ss.zzz", t, "2024-03-05 07:08:09.123"},
      {"yyyy-mm-dd hh:nn:ss.zzz", TS(2024, 3, 5, 7, 8, 9, 5), "2024-03-05 07:08:09.005"},
      {"z", t, "1"},
      {"zzzzzz", TS(2024, 3, 5, 7, 8, 9, 123456789), "123456"},
      {"hh:mm", t, "07:08"},
      {"mm", t, "03"},
      {"h am/pm", TS(2024, 1, 1, 13), "1 pm"},
      {"h am/pm", TS(2024, 1, 1, 0, 30), "12 am"},
      {"yyyy", TS(12345, 1, 1), "12345"},
      {"yy", TS(2024, 1, 1), "24"},
      {"", TS(2024, 3, 5), "5-3-24"},
      {"", t, "5-3-24 07:08:09"},
      {"", TS(2024, 3, 5, 0, 0, 0, 1), "5-3-24 00:00:00"},
      {"mmm", TS(2024, 13, 1), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SQLTimeStampToStr(c.pattern, c.value, fs), c.text) << c.pattern;
  // The weekday of an impossible date raises the date encoding's error.
  EXPECT_THROW(SQLTimeStampToStr("dddd", TS(2023, 2, 30), fs), EConvertError);
  // A plain day number is printed without checking the date.
  EXPECT_EQ(SQLTimeStampToStr("dd", TS(2023, 2, 30), fs), "30");
}

TEST(NXTimeStamp, Parsing) {
  TFormatSettings fs;
  // The last argument is the number of places to fill up to, so ".5" becomes 500 and ".25" becomes
  // 250.
  EXPECT_EQ(ExtractMSecFromString("2024-01-01 10:11:12.5", fs, 3), 500u);
  EXPECT_EQ(ExtractMSecFromString("2024-01-01 10:11:05.25", fs, 3), 250u);
  EXPECT_EQ(ExtractMSecFromString("2024-01-01 10:11:00.5", fs, 3), 500u);
  EXPECT_EQ(ExtractMSecFromString("2024-01-01 10:11:12", fs, 3), 0u);
  EXPECT_EQ(ExtractMSecFromString("2024-01-01 10:11:12.123456", fs, 3), 123456u);  // longer runs stay whole
  EXPECT_EQ(ExtractMSecFromString("2024-01-01 1:11:12 PM", fs, 3), 0u);
  EXPECT_EQ(ExtractMSecFromString("not a date", fs, 3), 0u);
  // A run too long for the field reads as none (it raised from the Try form).
  EXPECT_EQ(ExtractMSecFromString("2024-01-01 10:11:12.00009999999999", fs, 3), 0u);
  {
    TSQLTimeStamp x{};
    // The oversized fraction does not spoil the rest: the call still reports success.
    EXPECT_NO_THROW(EXPECT_TRUE(TryStrToSQLTimeStamp("2024-02-29 23:59:59.00009999999999", x, 3)));
  }

  TSQLTimeStamp t = TS(2000, 1, 1);
  // On empty text the form without settings leaves the target alone, while the one with settings
  // clears it.
  EXPECT_FALSE(TryStrToSQLTimeStamp("", t, 3));
  EXPECT_EQ(t.Year, 2000);  // unchanged
  EXPECT_FALSE(TryStrToSQLTimeStamp("", t, fs, 3));
  EXPECT_TRUE(IsSQLTimeStampBlank(t));  // the second form sets the null value
  ASSERT_TRUE(TryStrToSQLTimeStamp("2024-03-05 07:08:09.25", t, 3));
  EXPECT_EQ(Str(t), "2024-03-05 07:08:09.250");
  // Day before month, as the program's current settings order it.
  ASSERT_TRUE(TryStrToSQLTimeStamp("5-3-2024", t, 3));
  EXPECT_EQ(Str(t), "2024-03-05 00:00:00.000");
  EXPECT_FALSE(TryStrToSQLTimeStamp("2024-02-30", t, 3));
  // Text that is present but wrong clears the target in this form too.
  EXPECT_TRUE(IsSQLTimeStampBlank(t));
  EXPECT_THROW(StrToSQLTimeStamp("junk", 3), EConvertError);
  // What the formatter writes, the reader reads.
  const TSQLTimeStamp w = TS(1999, 12, 31, 23, 59, 58, 7);
  // The fraction 7 is written as 007, and reading it with three places gives 7 again, not 700.
  EXPECT_EQ(SQLTimeStampCompare(StrToSQLTimeStamp(Str(w), 3), w), 0);

  // A missing offset counts as zero. "-05:30" yields hour -5 and minute +30, the form the records
  // use. "-13:00" is refused, which matches the narrower range of IsValidSQLTimeStampOffset.
  struct Case { const char* text; bool ok; int tzh, tzm; const char* fields; } cases[] = {
      {"2024-03-05 07:08:09 +05:30", true, 5, 30, "2024-03-05 07:08:09.000"},
      {"2024-03-05 07:08:09 -05:30", true, -5, 30, "2024-03-05 07:08:09.000"},
      {"2024-03-05 07:08:09.5 +01:00", true, 1, 0, "2024-03-05 07:08:09.500"},
      {"2024-03-05 07:08:09", true, 0, 0, "2024-03-05 07:08:09.000"},
      {"2024-03-05", true, 0, 0, "2024-03-05 00:00:00.000"},
      {"2024-03-05 07:08:09 -13:00", false, 0, 0, nullptr},
      {"2024-03-05 07:08:09 +14:30", false, 0, 0, nullptr},
      {"junk", false, 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    TSQLTimeStampOffset o{};
    ASSERT_EQ(TryStrToSQLTimeStampOffset(c.text, o, 3), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_TRUE(IsSQLTimeStampOffsetBlank(o)) << c.text;
      continue;
    }
    EXPECT_EQ(o.TimeZoneHour, c.tzh) << c.text;
    EXPECT_EQ(o.TimeZoneMinute, c.tzm) << c.text;
    TSQLTimeStamp head{};
    // The head keeps the date and time as written; parsing does not move them to UTC.
    std::memcpy(&head, &o, sizeof head);
    EXPECT_EQ(Str(head), c.fields) << c.text;
  }
  TSQLTimeStampOffset o{};
  // An offset that cannot be read raises even from the Try form, whereas a text that is no
  // timestamp at all returns false. Callers must be ready for both.
  EXPECT_THROW(TryStrToSQLTimeStampOffset("2024-03-05 07:08:09 +xx", o, 3), EConvertError);
  try {
    StrToSQLTimeStampOffset("junk", 3);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Could not parse SQL TimeStamp Offset string");
  }
}

TEST_F(NXTimeStampVariants, CreateReadCompare) {
  // A type code of 0 means that the type is not registered.
  ASSERT_NE(VarSQLTimeStamp(), 0);
  ASSERT_NE(VarSQLTimeStampOffset(), 0);
  EXPECT_NE(VarSQLTimeStamp(), VarSQLTimeStampOffset());
  EXPECT_NE(VarSQLTimeStamp(), VarFMTBcd());

  EXPECT_TRUE(IsSQLTimeStampBlank(VarToSQLTimeStamp(Variant())));
  EXPECT_TRUE(IsSQLTimeStampBlank(VarToSQLTimeStamp(Variant::Null())));
  EXPECT_EQ(VarToSQLTimeStamp(Variant(EncodeDateTime(2024, 1, 2, 3, 4, 5, 678))).Fractions, 678u);
  try {
    // Text is not parsed into a plain timestamp, while the offset type below does accept it.
    VarToSQLTimeStamp(Variant("2024-01-02"));
    FAIL();
  } catch (const EVariantTypeCastError& e) {
    EXPECT_STREQ(e.what(), "Invalid variant type cast");
  }
  const TSQLTimeStampOffset fromText = VarToSQLTimeStampOffset(Variant(u"2024-01-02 03:04:05 +02:00"));
  EXPECT_EQ(fromText.TimeZoneHour, 2);
  // A kind of value that does not fit raises the cast error; text of the right kind that cannot be
  // parsed raises EConvertError.
  EXPECT_THROW(VarToSQLTimeStampOffset(Variant(5)), EVariantTypeCastError);
  EXPECT_THROW(VarToSQLTimeStampOffset(Variant("junk")), EConvertError);

  Variant a = VarSQLTimeStampCreate(TS(2024, 1, 1, 10, 0, 0, 5));
  EXPECT_TRUE(VarIsSQLTimeStamp(a));
  EXPECT_FALSE(VarIsSQLTimeStampOffset(a));
  Variant b = a;  // an independent holder
  // The copy owns separate data, so clearing b must leave a intact.
  EXPECT_NE(a.CustomData(), b.CustomData());
  b.Clear();
  EXPECT_EQ(VarToSQLTimeStamp(a).Fractions, 5u);
  Variant c = VarSQLTimeStampCreate(TS(2024, 1, 1, 10, 0, 0, 7));
  EXPECT_EQ(VarCompare(a, c), -1);
  EXPECT_EQ(VarCompare(c, a), 1);
  EXPECT_TRUE(VarEquals(a, VarSQLTimeStampCreate(TS(2024, 1, 1, 10, 0, 0, 5))));
  EXPECT_THROW(VarAdd(a, Variant(1)), EVariantInvalidOpError);
  EXPECT_THROW(a.AsAnsiString(), EVariantTypeCastError);

  Variant o1 = VarSQLTimeStampOffsetCreate(TSO(2024, 5, 5, 10, 30, 0, 30));
  Variant o2 = VarSQLTimeStampOffsetCreate(TSO(2024, 5, 5, 10, 0, 0, 0));
  // Variants holding offsets compare by moment too: 10:30 at +0:30 equals 10:00 at zero.
  EXPECT_EQ(VarCompare(o1, o2), 0);
  // The two timestamp types do not compare with each other.
  EXPECT_THROW(VarCompare(a, o1), EVariantInvalidOpError);
  EXPECT_TRUE(IsSQLTimeStampOffsetBlank(VarToSQLTimeStampOffset(VarSQLTimeStampOffsetCreate())));

  // An invalid value raises and leaves the target empty.
  Variant target = Variant(42);
  EXPECT_THROW(VarSQLTimeStampCreate(target, TS(2023, 2, 29)), EConvertError);
  // The earlier 42 is gone as well; a failed create does not restore the old value.
  EXPECT_TRUE(target.IsEmpty());
  EXPECT_THROW(VarSQLTimeStampOffsetCreate(target, TSO(2024, 1, 1, 0, 0, 15, 0)), EConvertError);
  EXPECT_TRUE(target.IsEmpty());
}

TEST_F(NXTimeStampVariants, InsideVariantArrays) {
  Variant arr = VarArrayOf({VarSQLTimeStampCreate(TS(2024, 1, 1)), VarSQLTimeStampOffsetCreate(TSO(2024, 1, 1, 12, 0, -3, 0)),
                            Variant(7)});
  Variant copy = arr;
  // Writing into arr after the copy was taken must not show in copy, which still holds 2024.
  VarArrayPut(arr, VarSQLTimeStampCreate(TS(1999, 9, 9)), {0});
  EXPECT_EQ(VarToSQLTimeStamp(VarArrayGet(copy, {0})).Year, 2024);
  EXPECT_EQ(VarToSQLTimeStamp(VarArrayGet(arr, {0})).Year, 1999);
  EXPECT_TRUE(VarIsSQLTimeStampOffset(VarArrayGet(copy, {1})));
  EXPECT_EQ(VarToSQLTimeStampOffset(VarArrayGet(copy, {1})).TimeZoneHour, -3);
  // A typed array converts into the custom type through its CastFrom, which
  // the timestamp types do not offer.
  Variant typed = VarArrayCreate({0, 0}, varDate);
  EXPECT_THROW(VarArrayPut(typed, VarSQLTimeStampCreate(TS(2024, 1, 1)), {0}), EVariantTypeCastError);
}

TEST(NXTimeStamp, VariantTypesNeedRegistration) {
  // Nested Init/Fini: only the outermost pair registers and unregisters
  // (the test program's start-up may already hold one).
  const TVarType before = VarSQLTimeStamp();
  InitNXTimeStamp();
  const TVarType code = VarSQLTimeStamp();
  ASSERT_NE(code, 0);
  if (before != 0) {
    EXPECT_EQ(code, before);
  }
  InitNXTimeStamp();
  FiniNXTimeStamp();
  // The inner pair has ended but the outer one is still open, so the code stays the same.
  EXPECT_EQ(VarSQLTimeStamp(), code);
  FiniNXTimeStamp();
  EXPECT_EQ(VarSQLTimeStamp(), before);
  // These checks make sense only if nothing else holds a registration; otherwise the types are
  // still in place.
  if (before == 0) {
    EXPECT_THROW(VarSQLTimeStampCreate(TS(2024, 1, 1)), EVariantError);
    // With no type registered the code is 0, and an empty Variant must still not pass for a
    // timestamp.
    EXPECT_FALSE(VarIsSQLTimeStamp(Variant()));
  }
}

TEST(NXTimeStamp, ReadersSurviveArbitraryText) {
  // Deterministic pseudo-random texts from the characters the readers care
  // about: every reader answers or raises its own error, never more.
  const char alphabet[] = "0123456789-:. +APMapmTZGMTSunNov,\t/e";
  uint32_t seed = 12345;
  // The arithmetic wraps at 32 bits, which is defined for unsigned types. The shift drops the low
  // bits, which repeat after short periods in this kind of generator.
  auto next = [&seed] { seed = seed * 1103515245u + 12345u; return seed >> 8; };
  for (int i = 0; i < 3000; ++i) {
    std::string s;
    // Lengths run from 0 to 39, so empty text is covered.
    const size_t len = next() % 40;
    // The minus one leaves out the terminating NUL of the literal.
    for (size_t k = 0; k < len; ++k) s.push_back(alphabet[next() % (sizeof alphabet - 1)]);
    TDateTime d;
    TSQLTimeStamp t{};
    TSQLTimeStampOffset o{};
    TBcd b{};
    double f;
    (void)TryStrToDateTime(s, d);
    (void)TryStrToSQLTimeStamp(s, t, 3);
    (void)TryStrToBcd(s, b);
    (void)TryStrToFloat(s, f);
    // A separate copy is handed over, so s stays the same for the readers that follow.
    AnsiString rest = s;
    (void)TryInternetStrToDateTime(rest, d);
    (void)StrToTimeZoneOffset(s);
    // Only EConvertError is expected here; any other exception escapes and fails the test.
    try {
      (void)TryStrToSQLTimeStampOffset(s, o, 3);
    } catch (const EConvertError&) {
    }
    try {
      (void)ExtractMSecFromString(s, FormatSettings(), 3);
    } catch (const EConvertError&) {
    }
  }
}
