// Converters whose source is text, called through the converter manager by
// their pair of type codes, for each of the four text source forms.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "conversion/NXDataTypeMapHelpers.h"
#include "runtime/MemDataBlob.h"
#include "runtime/MemDataMemory.h"
#include "runtime/MemDataTypes.h"
#include "runtime/NXFunctionsBcd.h"

using namespace ombrix;
using CS = TConvertStatus;

namespace {

// Built on first use and shared by the tests below, which only look entries up in it.
TConverterManager& Manager() {
  static TConverterManager m;
  return m;
}

// The plain kinds take the address of the characters themselves. The Ext kinds take the address of
// a pointer to the characters, one level more.
const uint16_t kTextKinds[] = {dtAStr, dtExtAStr, dtWStr, dtExtWStr};

// One text in the four source forms; Source points at the form asked for.
struct TextSource {
  AnsiString a;
  WideString w;
  // Kept as members because the Ext forms hand out the address of the pointer, which has to stay
  // valid while the converter runs. They point into a and w, so neither string may change after
  // construction.
  const void* aPtr;
  const void* wPtr;
  // Widens each 8-bit unit to one 16-bit unit without decoding. That is right for ASCII only,
  // which is why the test with accented text builds its two strings itself.
  explicit TextSource(const AnsiString& s) : a(s), w(s.begin(), s.end()) {
    aPtr = a.c_str();
    wPtr = w.c_str();
  }
  const void* For(uint16_t kind) const {
    switch (kind) {
      case dtAStr: return a.c_str();
      case dtExtAStr: return &aPtr;
      case dtWStr: return w.c_str();
      default: return &wPtr;
    }
  }
  // Counts characters without the terminator. One number serves both widths because w has as many
  // units as a.
  int32_t Len() const { return static_cast<int32_t>(a.size()); }
};

// Destination filled with a known byte pattern, so a test can tell "nothing was written" from "a
// zero was written".
struct Buf {
  // Has to hold the largest text asked for in place plus its terminator: 20 UTF-16 units need 42
  // bytes and 40 bytes of 8-bit text need 41.
  uint8_t b[48];
  Buf() { std::memset(b, 0xAB, sizeof b); }
  bool Untouched() const {
    for (uint8_t x : b)
      if (x != 0xAB) return false;
    return true;
  }
  // Copies the leading bytes out, since reading b through a cast pointer would break the alignment
  // and aliasing rules. T must be trivially copyable and no larger than b.
  template <class T>
  T As() const {
    T v;
    std::memcpy(&v, b, sizeof v);
    return v;
  }
};

// Runs the forward routine of the pair (s, d) on t and returns its status. destLen and destScale
// matter to the decimal destinations, where the tests pass them as precision and scale. The
// TConvertInfo is local, so a length the converter reports back is not visible to the caller.
CS ConvertText(uint16_t s, uint16_t d, const TextSource& t, Buf& out, bool ignore, int32_t destLen = 0,
       int32_t destScale = 0) {
  const TOnDemandConverter* e = Manager().DetectOnDemandConverter(s, d);
  EXPECT_NE(e, nullptr) << s << "->" << d;
  // A pair without a routine is reported as a status, so the loop over the remaining cases goes on
  // instead of calling through null.
  if (!e || !e->Converter) return CS::csInvalidDataMapping;
  TConvertInfo i;
  i.Source = t.For(s);
  i.SourceLen = t.Len();
  i.Dest = out.b;
  i.DestLen = destLen;
  i.DestScale = destScale;
  // The flag does not change the status returned; it decides whether a substitute value is stored
  // when the conversion fails.
  i.IgnoreConvertErrors = ignore;
  i.FormatSettings = &FormatSettings();
  return e->Converter(i);
}

// The value in a destination as a double, for the numeric checks.
double Read(uint16_t d, const Buf& b) {
  // Each case reads exactly the storage type of its code. A dtBCD destination is a 64-bit integer
  // scaled by 10000, so 12.3456 is stored as 123456; a dtBool one is 16 bits wide with -1 for
  // true.
  switch (d) {
    case dtInt8: return b.As<int8_t>();
    case dtUInt8: return b.As<uint8_t>();
    case dtInt16: return b.As<int16_t>();
    case dtUInt16: return b.As<uint16_t>();
    case dtInt32: return b.As<int32_t>();
    case dtUInt32: return b.As<uint32_t>();
    // A double holds 53 significant bits, so values near the 64-bit limits are rounded:
    // 9223372036854775807 reads as 9223372036854775808. At those edges the status carries the
    // exact part of the check.
    case dtInt64: return static_cast<double>(b.As<int64_t>());
    case dtUInt64: return static_cast<double>(b.As<uint64_t>());
    case dtSingle: return b.As<float>();
    case dtFloat: case dtCurrency: return b.As<double>();
    case dtBCD: return static_cast<double>(b.As<int64_t>()) / 10000.0;
    case dtBool: return b.As<int16_t>();
    // NaN compares unequal to everything, so a destination type without a case here fails its
    // check instead of passing by chance.
    default: return std::nan("");
  }
}

struct NumCase {
  const char* text;
  uint16_t dest;
  bool ignore;
  CS status;
  // Whether the destination must hold a value afterwards. It is true on success and also for a
  // failure with ignore set; when false, value is not looked at.
  bool written;
  double value;
};

}  // namespace

// Each case fixes both the status and what is left in the destination. With ignore set, the types
// up to 32 bits are clamped to the nearest limit ("300" to dtUInt8 gives 255), while the 64-bit
// types store 0 on overflow. A lost fraction is cut towards zero, so "-1.5" gives -1. Unreadable
// text stores 0.
TEST(TextConverters, NumberGrammarsRangesAndIgnoreFlag) {
  // The grammar depends on the destination. "2,5" is refused for integers but is 2.5 for dtFloat,
  // while text with both separators is refused there. Empty text is an error for dtInt8 and
  // dtFloat but a valid 0 for dtBCD. For dtBool any nonzero number, such as "-2", becomes -1.
  const NumCase cases[] = {
      {" 42 ", dtInt8, false, CS::csSuccess, true, 42},
      {"0x2A", dtInt32, false, CS::csSuccess, true, 42},
      {"$2a", dtUInt16, false, CS::csSuccess, true, 42},
      {"-$1", dtInt64, false, CS::csSuccess, true, -1},
      {"+17", dtUInt32, false, CS::csSuccess, true, 17},
      {"1e3", dtInt16, false, CS::csSuccess, true, 1000},
      {"128", dtInt8, false, CS::csValueOutOfRange, false, 0},
      {"128", dtInt8, true, CS::csValueOutOfRange, true, 127},
      {"-129", dtInt8, true, CS::csValueOutOfRange, true, -128},
      {"-1", dtUInt8, false, CS::csValueOutOfRange, false, 0},
      {"-1", dtUInt8, true, CS::csValueOutOfRange, true, 0},
      {"300", dtUInt8, true, CS::csValueOutOfRange, true, 255},
      {"70000", dtInt16, true, CS::csValueOutOfRange, true, 32767},
      {"65536", dtUInt16, true, CS::csValueOutOfRange, true, 65535},
      {"-2147483649", dtInt32, true, CS::csValueOutOfRange, true, -2147483648.0},
      {"4294967296", dtUInt32, true, CS::csValueOutOfRange, true, 4294967295.0},
      {"9223372036854775808", dtInt64, true, CS::csValueOutOfRange, true, 0},
      {"9223372036854775808", dtUInt64, false, CS::csSuccess, true, 9223372036854775808.0},
      {"-5", dtUInt64, false, CS::csValueOutOfRange, false, 0},
      {"-0", dtUInt64, false, CS::csSuccess, true, 0},
      {"2.5", dtInt32, false, CS::csFractionTruncated, false, 0},
      // At the 64-bit edges the fraction is cut exactly (a long double
      // cannot hold these digits).
      {"9223372036854775807.5", dtInt64, true, CS::csFractionTruncated, true, 9223372036854775807.0},
      {"-9223372036854775808.9", dtInt64, true, CS::csFractionTruncated, true, -9223372036854775808.0},
      {"9223372036854775808.5", dtInt64, true, CS::csValueOutOfRange, true, 0},
      {"18446744073709551615.9", dtUInt64, true, CS::csFractionTruncated, true, 18446744073709551615.0},
      {"18446744073709551614.5", dtUInt64, true, CS::csFractionTruncated, true, 18446744073709551614.0},
      {"18446744073709551616.0", dtUInt64, true, CS::csValueOutOfRange, true, 0},
      {"1.8446744073709551615e19", dtUInt64, false, CS::csSuccess, true, 18446744073709551615.0},
      {"4.000", dtInt32, false, CS::csSuccess, true, 4},
      {"-1.5", dtInt16, true, CS::csFractionTruncated, true, -1},
      {"2,5", dtInt32, false, CS::csInvalidIntegerValue, false, 0},
      {"abc", dtInt32, true, CS::csInvalidIntegerValue, true, 0},
      {"", dtInt8, false, CS::csInvalidIntegerValue, false, 0},
      {".", dtInt32, false, CS::csSuccess, true, 0},
      {"2,5", dtFloat, false, CS::csSuccess, true, 2.5},
      {" -1.25e-2 ", dtFloat, false, CS::csSuccess, true, -0.0125},
      {"1,234.5", dtFloat, false, CS::csInvalidNumericValue, false, 0},
      {"1.234,5", dtFloat, true, CS::csInvalidNumericValue, true, 0},
      {"12.5", dtCurrency, false, CS::csSuccess, true, 12.5},
      {"3.41e38", dtSingle, false, CS::csValueOutOfRange, false, 0},
      {"-3.41e38", dtSingle, true, CS::csValueOutOfRange, true, static_cast<double>(-std::numeric_limits<float>::max())},
      {"3.40282e38", dtSingle, false, CS::csSuccess, true, static_cast<double>(3.40282e38f)},
      {"1.5", dtSingle, false, CS::csSuccess, true, 1.5},
      {"", dtFloat, false, CS::csInvalidNumericValue, false, 0},
      {"12.3456", dtBCD, false, CS::csSuccess, true, 12.3456},
      {"12.34567", dtBCD, false, CS::csFractionTruncated, false, 0},
      {"", dtBCD, false, CS::csSuccess, true, 0},
      {"x", dtBCD, true, CS::csInvalidNumericValue, true, 0},
      {"TRUE", dtBool, false, CS::csSuccess, true, -1},
      {"false", dtBool, false, CS::csSuccess, true, 0},
      {"-2", dtBool, false, CS::csSuccess, true, -1},
      {"1e0", dtBool, false, CS::csSuccess, true, -1},
      {"0", dtBool, false, CS::csSuccess, true, 0},
      {"yes", dtBool, false, CS::csInvalidBooleanValue, false, 0},
      {"yes", dtBool, true, CS::csInvalidBooleanValue, true, 0},
  };
  for (uint16_t kind : kTextKinds) {
    for (const NumCase& c : cases) {
      SCOPED_TRACE(std::string(c.text) + " kind " + std::to_string(kind) + " dest " + std::to_string(c.dest));
      TextSource t(c.text);
      Buf out;
      EXPECT_EQ(ConvertText(kind, c.dest, t, out, c.ignore), c.status);
      // The buffer still holds the fill pattern in this case, so reading a number from it would be
      // meaningless.
      if (!c.written) {
        EXPECT_TRUE(out.Untouched());
        continue;
      }
      const double v = Read(c.dest, out);
      // A float destination is compared in float precision: a decimal such as 3.40282e38 has no
      // exact float, and a comparison as doubles would be far stricter than the stored type.
      if (c.dest == dtSingle)
        EXPECT_FLOAT_EQ(static_cast<float>(v), static_cast<float>(c.value));
      else
        EXPECT_DOUBLE_EQ(v, c.value);
    }
  }
}

// "inf" is accepted as a number, so the narrower destinations report a range error and not invalid
// text. That includes dtSingle, although a float could represent infinity.
TEST(TextConverters, InfinityAndExtendedPrecision) {
  for (uint16_t kind : kTextKinds) {
    TextSource inf("inf");
    Buf f;
    EXPECT_EQ(ConvertText(kind, dtFloat, inf, f, false), CS::csSuccess);
    EXPECT_TRUE(std::isinf(f.As<double>()));
    Buf s;
    EXPECT_EQ(ConvertText(kind, dtSingle, inf, s, false), CS::csValueOutOfRange);
    Buf i;
    EXPECT_EQ(ConvertText(kind, dtInt32, inf, i, false), CS::csValueOutOfRange);
    // 300 sevens are about 7.8e299, which a double could hold, yet both destinations call the text
    // invalid and not out of range. So the refusal does not come from the magnitude of the number.
    TextSource big(AnsiString(300, '7'));
    Buf b;
    EXPECT_EQ(ConvertText(kind, dtInt64, big, b, false), CS::csInvalidIntegerValue);
    EXPECT_EQ(ConvertText(kind, dtFloat, big, b, false), CS::csInvalidNumericValue);
  }
}

// Passes precision 10 and scale 2 to both decimal destinations, to show that the scale limits the
// digits kept and that the comma is accepted as a decimal sign.
TEST(TextConverters, BCDScaleAndFmtBCDPrecision) {
  for (uint16_t kind : kTextKinds) {
    TextSource t("12.34567");
    Buf out;
    EXPECT_EQ(ConvertText(kind, dtBCD, t, out, true, 10, 2), CS::csFractionTruncated);
    // Scale 2 cuts 12.34567 to 12.34 without rounding up to 12.35. The stored integer keeps its
    // fixed factor of 10000 whatever the scale, hence 123400 and not 1234.
    EXPECT_EQ(out.As<int64_t>(), 123400);
    TextSource n("12,5");  // the first "," becomes the point
    Buf f;
    // One decimal digit fits into scale 2, so this succeeds without the ignore flag.
    EXPECT_EQ(ConvertText(kind, dtFmtBCD, n, f, false, 10, 2), CS::csSuccess);
    TBcd bcd;
    std::memcpy(&bcd, f.b, sizeof bcd);
    EXPECT_EQ(BcdToStr(bcd), "12.5");
  }
}

// Day numbers count 0001-01-01 as day 1, which makes 2024-02-29 day 738945. A date-time is the day
// number times 86400000 plus the milliseconds of the day. Text with only a time takes day 693594
// (1899-12-30): "13:45" gives 693594 * 86400000 + 49500000 = 59926571100000. The year "0024" is
// taken literally, giving day 8460, and is not moved into the present century.
TEST(TextConverters, DatesUnderDefaultAndIsoSettings) {
  // A copy, so changing the formats here does not leak into the shared settings that other tests
  // use.
  TFormatSettings fs = FormatSettings();
  struct Case {
    const char* shortDate;
    const char* text;
    uint16_t dest;
    // csDataTruncated differs from the invalid status: the date is still stored without the ignore
    // flag and only the time part is dropped, so those cases go on to the value check.
    CS status;
    double value;  // day number, ms of day, or date-time ms
  } cases[] = {
      {"yyyy-mm-dd", "2024-02-29", dtDate, CS::csSuccess, 738945},
      {"yyyy-mm-dd", "2023-02-29", dtDate, CS::csInvalidDateTimeValue, 0},
      {"yyyy-mm-dd", "2024-02-29 13:45:00", dtDate, CS::csDataTruncated, 738945},
      {"yyyy-mm-dd", "0024-02-29", dtDate, CS::csSuccess, 8460},
      {"yyyy-mm-dd", "2024/02/29", dtDate, CS::csInvalidDateTimeValue, 0},
      {"yyyy-mm-dd", "13:45:00", dtTime, CS::csSuccess, 49500000},
      {"yyyy-mm-dd", "13:45", dtDateTime, CS::csSuccess, 59926571100000.0},
      {"yyyy-mm-dd", "2024-02-29 1:02 PM", dtDateTime, CS::csSuccess, 738945.0 * 86400000 + 46920000},
      {"yyyy-mm-dd", "2024-02-29 13:02 PM", dtDateTime, CS::csInvalidDateTimeValue, 0},
      // Half a second is 500 milliseconds.
      {"yyyy-mm-dd", "2024-02-29 01:02:03.5", dtDateTime, CS::csSuccess, 738945.0 * 86400000 + 3723500},
      {"yyyy-mm-dd", "", dtDate, CS::csInvalidDateTimeValue, 0},
      // The default short date has no "-": the date separator is ".",
      // day-month-year order.
      {"d/m/y", "29.02.2024", dtDate, CS::csSuccess, 738945},
      {"d/m/y", "29-02-2024", dtDate, CS::csInvalidDateTimeValue, 0},
      {"dd.mm.yyyy", "29.02.2024", dtDate, CS::csSuccess, 738945},
      {"dd.mm.yyyy", "29-02-2024", dtDate, CS::csInvalidDateTimeValue, 0},
  };
  for (uint16_t kind : kTextKinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.shortDate) + " | " + c.text + " kind " + std::to_string(kind));
      // Set for each case before converting, because the short date format decides both the order
      // of the fields and the separator accepted.
      fs.ShortDateFormat = c.shortDate;
      fs.LongTimeFormat = "hh:mm:ss";
      TextSource t(c.text);
      Buf out;
      const TOnDemandConverter* e = Manager().DetectOnDemandConverter(kind, c.dest);
      ASSERT_TRUE(e && e->Converter);
      TConvertInfo i;
      i.Source = t.For(kind);
      i.SourceLen = t.Len();
      i.Dest = out.b;
      i.FormatSettings = &fs;
      EXPECT_EQ(e->Converter(i), c.status);
      // Only invalid text leaves the destination alone, so this status gets its own checks and
      // skips the value comparison below.
      if (c.status == CS::csInvalidDateTimeValue) {
        EXPECT_TRUE(out.Untouched());
        // With errors ignored the zero date of the destination is stored.
        Buf z;
        // The same request is repeated into a fresh buffer, so whatever is found there was stored
        // by the second call.
        i.Dest = z.b;
        i.IgnoreConvertErrors = true;
        EXPECT_EQ(e->Converter(i), c.status);
        if (c.dest == dtDate) {
          // Day 693594 is 1899-12-30, the zero date; a stored 0 would be no valid day number in
          // this count.
          EXPECT_EQ(z.As<int32_t>(), 693594);
        } else if (c.dest == dtTime) {
          EXPECT_EQ(z.As<int32_t>(), 0);
        } else {
          // The same zero date as a date-time: 693594 * 86400000 milliseconds.
          EXPECT_DOUBLE_EQ(z.As<double>(), 59926521600000.0);
        }
        continue;
      }
      // A date-time is stored as a double, while a date and a time are 32-bit integers; the wrong
      // type here would read bytes that were never written.
      if (c.dest == dtDateTime)
        EXPECT_DOUBLE_EQ(out.As<double>(), c.value);
      else
        EXPECT_EQ(out.As<int32_t>(), static_cast<int32_t>(c.value));
    }
  }
}

// Fractions counts billionths of a second, so shorter digit strings are scaled up: ".12" becomes
// 120000000, not 12. The refused cases are a text with a time zone offset and a day that does not
// exist.
TEST(TextConverters, TimeStampFractionsAndOffsets) {
  TFormatSettings fs = FormatSettings();
  fs.ShortDateFormat = "yyyy-mm-dd";
  fs.LongTimeFormat = "hh:mm:ss";
  struct Case {
    const char* text;
    bool ok;
    uint32_t fraction;
  } cases[] = {
      {"2024-02-29 13:45:00.1", true, 100000000},      {"2024-02-29 13:45:00.12", true, 120000000},
      {"2024-02-29 13:45:00.123", true, 123000000},    {"2024-02-29 13:45:00.1234", true, 123400000},
      {"2024-02-29 13:45:00.12345", true, 123450000},  {"2024-02-29 13:45:00.123456", true, 123456000},
      {"2024-02-29 13:45:00.1234567", true, 123456700}, {"2024-02-29 13:45:00.12345678", true, 123456780},
      {"2024-02-29 13:45:00.123456789", true, 123456789}, {"2024-02-29 13:45:00", true, 0},
      // Digits below a billionth are dropped, never wrapped into 32 bits.
      {"2024-02-29 13:45:00.1234567891", true, 123456789},
      {"2024-02-29 13:45:00.99999999999999999999", true, 999999999},
      {"2024-02-29 10:00:00+02:00", false, 0},          {"2024-02-30 10:00:00", false, 0},
  };
  for (uint16_t kind : kTextKinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.text) + " kind " + std::to_string(kind));
      TextSource t(c.text);
      // Both destinations go through the same expectations, including the refusal of "+02:00",
      // which applies even to the type that has fields for an offset.
      for (uint16_t d : {dtSQLTimeStamp, dtSQLTimeStampOffset}) {
        Buf out;
        const TOnDemandConverter* e = Manager().DetectOnDemandConverter(kind, d);
        ASSERT_TRUE(e && e->Converter);
        TConvertInfo i;
        i.Source = t.For(kind);
        i.SourceLen = t.Len();
        i.Dest = out.b;
        i.FormatSettings = &fs;
        if (!c.ok) {
          EXPECT_EQ(e->Converter(i), CS::csInvalidDateTimeValue);
          EXPECT_TRUE(out.Untouched());
          continue;
        }
        EXPECT_EQ(e->Converter(i), CS::csSuccess);
        // Reading the plain timestamp works for the offset type too, because its date and time
        // fields come first in the same layout.
        const auto ts = out.As<TSQLTimeStamp>();
        EXPECT_EQ(ts.Year, 2024);
        EXPECT_EQ(ts.Month, 2);
        EXPECT_EQ(ts.Day, 29);
        EXPECT_EQ(ts.Hour, 13);
        EXPECT_EQ(ts.Minute, 45);
        EXPECT_EQ(ts.Fractions, c.fraction);
        // Accepted texts carry no offset, so the zone fields must have been set to 0; left
        // unwritten they would still show the fill pattern.
        if (d == dtSQLTimeStampOffset) {
          const auto o = out.As<TSQLTimeStampOffset>();
          EXPECT_EQ(o.TimeZoneHour, 0);
          EXPECT_EQ(o.TimeZoneMinute, 0);
        }
      }
    }
  }
}

// DestLen works in both directions: on entry it is the room in characters without the terminator,
// on return the number of characters written. Each source kind is copied to an 8-bit and to a
// 16-bit destination.
TEST(TextConverters, TextCopiesAcrossWidthsAndTruncation) {
  TextSource t("hello world");
  for (uint16_t s : kTextKinds) {
    // 8-bit destination with room for five characters from offset 6.
    {
      Buf out;
      const TOnDemandConverter* e = Manager().DetectOnDemandConverter(s, dtAStr);
      ASSERT_TRUE(e && e->Converter);
      TConvertInfo i;
      i.Source = t.For(s);
      i.SourceLen = t.Len();
      // SourceLen stays the full 11 while the offset skips 6, so 11 - 6 = 5 characters remain,
      // exactly the room given below.
      i.SourceOffset = 6;
      i.Dest = out.b;
      i.DestLen = 5;
      EXPECT_EQ(e->Converter(i), CS::csSuccess);
      // Comparing as a C string also proves that a terminator was written after the five
      // characters, since the rest of the buffer holds no zero byte.
      EXPECT_STREQ(reinterpret_cast<const char*>(out.b), "world");
      EXPECT_EQ(i.DestLen, 5);
      // Too little room: refused and nothing written, unless ignored.
      Buf small;
      TConvertInfo j;
      j.Source = t.For(s);
      j.SourceLen = t.Len();
      j.Dest = small.b;
      // Four characters of room for eleven of text.
      j.DestLen = 4;
      EXPECT_EQ(e->Converter(j), CS::csStringTruncated);
      EXPECT_TRUE(small.Untouched());
      // The lengths are set again before the second call because DestLen is also an output and
      // cannot be relied on after the first one.
      j.SourceLen = t.Len();
      j.DestLen = 4;
      j.IgnoreConvertErrors = true;
      EXPECT_EQ(e->Converter(j), CS::csStringTruncated);
      EXPECT_STREQ(reinterpret_cast<const char*>(small.b), "hell");
    }
    {
      Buf out;
      const TOnDemandConverter* e = Manager().DetectOnDemandConverter(s, dtWStr);
      ASSERT_TRUE(e && e->Converter);
      TConvertInfo i;
      i.Source = t.For(s);
      i.SourceLen = t.Len();
      i.Dest = out.b;
      // Room in UTF-16 units, not bytes: 20 units and a terminator still fit into the 48 bytes of
      // Buf.
      i.DestLen = 20;
      EXPECT_EQ(e->Converter(i), CS::csSuccess);
      EXPECT_EQ(WideString(reinterpret_cast<const char16_t*>(out.b)), u"hello world");
    }
  }
}

// number -> text -> number through every text kind: the value comes back.
TEST(TextConverters, NumberTextRoundTrips) {
  // The values sit at or near the limits of each type. A double is exact for whole numbers up to
  // 2^53 = 9007199254740992, so the dtInt64 value is -(2^53 - 1) and the dtUInt64 literal is
  // rounded to 2^53 when it is stored here.
  struct Case {
    uint16_t type;
    double value;
  } cases[] = {{dtInt8, -128},          {dtUInt8, 255},   {dtInt16, -32768}, {dtUInt16, 65535},
               {dtInt32, -2147483647},  {dtUInt32, 4294967295.0}, {dtInt64, -9007199254740991.0},
               {dtUInt64, 9007199254740993.0}, {dtSingle, 1.25f}, {dtFloat, -1234.5678125},
               {dtCurrency, 922337203685.4775}, {dtBCD, -12345.6789}, {dtBool, -1}};
  for (uint16_t kind : kTextKinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.type) + " via " + std::to_string(kind));
      Buf src;
      // Lays the value out in the storage form the converter expects for this type; the same forms
      // are read back by Read.
      switch (c.type) {
        case dtInt8: { int8_t v = static_cast<int8_t>(c.value); std::memcpy(src.b, &v, sizeof v); break; }
        case dtUInt8: { uint8_t v = static_cast<uint8_t>(c.value); std::memcpy(src.b, &v, sizeof v); break; }
        case dtInt16: { int16_t v = static_cast<int16_t>(c.value); std::memcpy(src.b, &v, sizeof v); break; }
        case dtUInt16: { uint16_t v = static_cast<uint16_t>(c.value); std::memcpy(src.b, &v, sizeof v); break; }
        case dtInt32: { int32_t v = static_cast<int32_t>(c.value); std::memcpy(src.b, &v, sizeof v); break; }
        case dtUInt32: { uint32_t v = static_cast<uint32_t>(c.value); std::memcpy(src.b, &v, sizeof v); break; }
        case dtInt64: { int64_t v = static_cast<int64_t>(c.value); std::memcpy(src.b, &v, sizeof v); break; }
        case dtUInt64: { uint64_t v = static_cast<uint64_t>(c.value); std::memcpy(src.b, &v, sizeof v); break; }
        case dtSingle: { float v = static_cast<float>(c.value); std::memcpy(src.b, &v, sizeof v); break; }
        // Rounds instead of casting, because -12345.6789 * 10000 as a double may land just beside
        // -123456789 and a cast would then cut it to the wrong integer.
        case dtBCD: { int64_t v = std::llround(c.value * 10000); std::memcpy(src.b, &v, sizeof v); break; }
        case dtBool: { int16_t v = -1; std::memcpy(src.b, &v, sizeof v); break; }
        // Serves dtFloat and dtCurrency, both of which are held as a double.
        default: std::memcpy(src.b, &c.value, sizeof c.value);
      }
      // Looked up with the number as the source, so Converter writes the text and ReverseConverter
      // of the same entry reads it back.
      const TOnDemandConverter* e = Manager().DetectOnDemandConverter(c.type, kind);
      ASSERT_TRUE(e && e->Converter && e->ReverseConverter);
      // 60 UTF-16 units and a terminator take 122 bytes, so this covers the room announced in
      // DestLen for both widths.
      uint8_t text[128] = {};
      // For the Ext kinds the converter stores the address of a buffer from the string heap here.
      // It stays null for the plain kinds, which write into text.
      void* slot = nullptr;
      TStringHeap heap;
      TConvertInfo i;
      i.StringHeap = &heap;
      i.Source = src.b;
      i.Dest = (kind == dtExtAStr || kind == dtExtWStr) ? static_cast<void*>(&slot) : text;
      i.DestLen = 60;
      i.FormatSettings = &FormatSettings();
      ASSERT_EQ(e->Converter(i), CS::csSuccess);
      Buf back;
      TConvertInfo r;
      // The destination of the first call can serve as the source of the second as it stands:
      // &slot is the address of a pointer to characters, just what an Ext source is.
      r.Source = i.Dest;
      // After the first call DestLen holds the length of the text written, no longer the room of
      // 60.
      r.SourceLen = i.DestLen;
      r.Dest = back.b;
      // Precision 18 and scale 4 for dtBCD; with a smaller scale the last digits of -12345.6789
      // would be cut and reported as a truncation.
      r.DestLen = 18;
      r.DestScale = 4;
      r.FormatSettings = &FormatSettings();
      EXPECT_EQ(e->ReverseConverter(r), CS::csSuccess);
      // Compared with the value read from src and not with c.value, so both sides have gone
      // through the same storage type and the same rounding.
      EXPECT_DOUBLE_EQ(Read(c.type, back), Read(c.type, src));
      // The heap buffer belongs to this test once the converter has returned it, and it is
      // released only after the text was read back.
      if (slot) heap.DisposeBuf(slot);
    }
  }
}

// date -> text -> date through every text kind. A timestamp with an offset
// is written with its offset, which text-to-timestamp parsing refuses, so
// that pair has no round trip.
TEST(TextConverters, DateTextRoundTrips) {
  // Starts with zeros in the fields that are not set below, since the result is compared as a
  // whole structure.
  TSQLTimeStamp ts{};
  ts.Year = 2024;
  ts.Month = 2;
  ts.Day = 29;
  ts.Hour = 13;
  ts.Minute = 45;
  ts.Second = 7;
  ts.Fractions = 123456789;
  const int32_t day = 738945;
  // 13:45:07.123 in milliseconds: 49500000 + 7000 + 123. The date-time keeps only these three
  // digits of the fraction, the timestamp all nine.
  const int32_t ms = 49507123;
  const double dt = static_cast<double>(day) * 86400000 + ms;
  // A time alone is written in the long time format, whole seconds.
  const int32_t secs = 49507000;
  struct Case {
    uint16_t type;
    const void* value;
    size_t size;
  } cases[] = {{dtDate, &day, sizeof day},
               {dtTime, &secs, sizeof secs},
               {dtDateTime, &dt, sizeof dt},
               {dtSQLTimeStamp, &ts, sizeof ts}};
  // Two field orders with two separators, so a writer and a reader that disagree on either would
  // not give the date back.
  for (const char* shortDate : {"yyyy-mm-dd", "dd.mm.yyyy"}) {
    TFormatSettings fs = FormatSettings();
    fs.ShortDateFormat = shortDate;
    fs.LongTimeFormat = "hh:nn:ss";
    for (uint16_t kind : kTextKinds) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(shortDate) + " type " + std::to_string(c.type) + " via " + std::to_string(kind));
        const TOnDemandConverter* e = Manager().DetectOnDemandConverter(c.type, kind);
        ASSERT_TRUE(e && e->Converter && e->ReverseConverter);
        uint8_t text[160] = {};
        void* slot = nullptr;
        TStringHeap heap;
        TConvertInfo i;
        i.StringHeap = &heap;
        i.Source = c.value;
        i.Dest = (kind == dtExtAStr || kind == dtExtWStr) ? static_cast<void*>(&slot) : text;
        i.DestLen = 60;
        // The fraction 123456789 has nine digits, and the comparison below fails if the text loses
        // one of them.
        i.SourceScale = 9;
        i.FormatSettings = &fs;
        ASSERT_EQ(e->Converter(i), CS::csSuccess);
        Buf back;
        TConvertInfo r;
        r.Source = i.Dest;
        r.SourceLen = i.DestLen;
        r.Dest = back.b;
        // Must be the same settings the text was written with, because the text itself does not
        // say which order its fields have.
        r.FormatSettings = &fs;
        EXPECT_EQ(e->ReverseConverter(r), CS::csSuccess);
        // An exact comparison also suits the date-time double: its value is a whole number of
        // about 6.4e13, far below 2^53, so no rounding is involved.
        EXPECT_EQ(std::memcmp(back.b, c.value, c.size), 0);
        if (slot) heap.DisposeBuf(slot);
      }
    }
  }
}

// Text that changes width is decoded and encoded, not copied unit by unit:
// the 8-bit side holds the default code page (UTF-8 in these tests), so an
// accented letter and a character outside the BMP survive both ways, in
// place and through the string-heap forms, and into memos of the other width.
TEST(TextConverters, NonAsciiTextKeepsItsCharactersAcrossWidths) {
  // The same nine characters take 15 bytes here and 10 units in the wide string, where the one
  // outside the BMP is a surrogate pair. The two lengths differ, so a copy unit by unit cannot
  // pass the length checks.
  const AnsiString utf8 = "h\xC3\xA9llo \xF0\x9F\x98\x80 \xE4\xB8\xAD";
  const WideString wide = u"h\u00E9llo \U0001F600 \u4E2D";
  // Named pointers are needed because the Ext kinds are given the address of a pointer, not the
  // characters.
  const char* aPtr = utf8.c_str();
  const char16_t* wPtr = wide.c_str();
  for (uint16_t s : {dtAStr, dtExtAStr}) {
    Buf out;
    const TOnDemandConverter* e = Manager().DetectOnDemandConverter(s, dtWStr);
    ASSERT_TRUE(e && e->Converter);
    TConvertInfo i;
    i.Source = s == dtAStr ? static_cast<const void*>(aPtr) : static_cast<const void*>(&aPtr);
    i.SourceLen = static_cast<int32_t>(utf8.size());
    i.Dest = out.b;
    i.DestLen = 20;
    EXPECT_EQ(e->Converter(i), CS::csSuccess) << s;
    EXPECT_EQ(WideString(reinterpret_cast<const char16_t*>(out.b)), wide) << s;
    // Reports what was written in units of the destination: 10, neither the 15 source bytes nor
    // the 9 characters.
    EXPECT_EQ(i.DestLen, static_cast<int32_t>(wide.size())) << s;
  }
  for (uint16_t s : {dtWStr, dtExtWStr}) {
    Buf out;
    const TOnDemandConverter* e = Manager().DetectOnDemandConverter(s, dtAStr);
    ASSERT_TRUE(e && e->Converter);
    TConvertInfo i;
    i.Source = s == dtWStr ? static_cast<const void*>(wPtr) : static_cast<const void*>(&wPtr);
    i.SourceLen = static_cast<int32_t>(wide.size());
    i.Dest = out.b;
    // 40 bytes of room hold the 15 bytes needed, and with a terminator still fit into Buf.
    i.DestLen = 40;
    EXPECT_EQ(e->Converter(i), CS::csSuccess) << s;
    EXPECT_EQ(AnsiString(reinterpret_cast<const char*>(out.b)), utf8) << s;
    EXPECT_EQ(i.DestLen, static_cast<int32_t>(utf8.size())) << s;
    // The room of an 8-bit destination is counted in bytes: the two bytes
    // of the accented letter do not fit into one.
    Buf small;
    const char16_t* one = u"\u00E9";
    TConvertInfo j;
    j.Source = s == dtWStr ? static_cast<const void*>(one) : static_cast<const void*>(&one);
    j.SourceLen = 1;
    j.Dest = small.b;
    j.DestLen = 1;
    // The character is refused whole; its first byte alone would not be valid UTF-8.
    EXPECT_EQ(e->Converter(j), CS::csStringTruncated) << s;
    EXPECT_TRUE(small.Untouched()) << s;
  }
  // 8-bit text into a wide memo and UTF-16 text into a memo: the reverse
  // routines of the memo-to-text entries.
  {
    // The shared pointer owns the blob, while p is only a borrowed pointer whose address is passed
    // on. The flag true makes a memo of wide text.
    auto blob = TSharedPtr<TBlob>::Adopt(new TBlob(true));
    TBlob* p = blob.Get();
    // The entry is registered with the memo as the source, so writing text into a memo uses its
    // reverse routine.
    const TOnDemandConverter* e = Manager().DetectOnDemandConverter(dtWideMemo, dtAStr);
    ASSERT_TRUE(e && e->ReverseConverter);
    TConvertInfo i;
    i.Source = aPtr;
    i.SourceLen = static_cast<int32_t>(utf8.size());
    // A memo destination is the address of a blob pointer. The result is read through blob
    // afterwards, so the converter has to fill the existing object and not put another one into p.
    i.Dest = &p;
    EXPECT_EQ(e->ReverseConverter(i), CS::csSuccess);
    EXPECT_EQ(blob->AsWideString(), wide);
  }
  {
    // The mirrored case: a memo of 8-bit text receives UTF-16, which must arrive encoded as the 15
    // UTF-8 bytes.
    auto blob = TSharedPtr<TBlob>::Adopt(new TBlob(false));
    TBlob* p = blob.Get();
    const TOnDemandConverter* e = Manager().DetectOnDemandConverter(dtMemo, dtWStr);
    ASSERT_TRUE(e && e->ReverseConverter);
    TConvertInfo i;
    i.Source = wPtr;
    // The length of a wide source is given in UTF-16 units, 10 here, and not in bytes.
    i.SourceLen = static_cast<int32_t>(wide.size());
    i.Dest = &p;
    EXPECT_EQ(e->ReverseConverter(i), CS::csSuccess);
    EXPECT_EQ(blob->AsAnsiString(), utf8);
  }
}
