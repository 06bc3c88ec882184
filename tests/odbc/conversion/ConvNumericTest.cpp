// Numeric structures (SQL_NUMERIC_STRUCT) from and to text, integers of
// every width, floating-point and decimal values, booleans, bytes and other
// numeric structures: tables of values with the status and the result each
// gives, destinations guarded against overruns. Decimal oracles were
// computed by hand and checked with Python's decimal module.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "odbc/conversion/ConvTestSupport.h"
#include "odbc/conversion/ODBC_ConvNumeric.h"
#include "runtime/MemData.h"
#include "runtime/NXConvert.h"

namespace ombrix {
namespace {

using CS = TConvertStatus;
using NC = TODBCNumericConverters;
using convtest::Info;
using convtest::Magnitude;
using convtest::Num;
using convtest::TGuarded;

// Rows that fail check the status alone; the others also check the three header fields and the
// magnitude.
TEST(ODBCNumeric, TextIntoStructure) {
  // MaxPrecision and Scale go in, and the members from Status on are what must come out. Sign is 1
  // for zero or more and 0 for a negative value. The structure's precision is the one asked for,
  // not the count of digits: "0.05" at 38 gives 38.
  struct Case {
    const char* Text;
    int32_t MaxPrecision, Scale;
    CS Status;
    int Precision, ResultScale, Sign;
    const char* Magnitude;
  };
  // The magnitude is the value times ten to the scale, so 12.345 becomes 1234 at scale 2 (the 5 is
  // cut) and 123450 at scale 4 (padded). Padding counts against the precision too: 1234.5 at scale
  // 2 needs the six digits 123450, one more than NUMERIC(5,2) holds.
  const Case cases[] = {
      {"12.345", 10, 2, CS::csFractionTruncated, 10, 2, 1, "1234"},
      {"12.345", 10, 4, CS::csSuccess, 10, 4, 1, "123450"},
      {"0", 38, 0, CS::csSuccess, 38, 0, 1, "0"},
      {"-0.5", 38, 1, CS::csSuccess, 38, 1, 0, "5"},
      {"-0", 38, 0, CS::csSuccess, 38, 0, 0, "0"},  // a negative zero keeps its sign byte
      {"1,5", 38, 1, CS::csSuccess, 38, 1, 1, "15"},
      {"  +7  ", 3, 0, CS::csSuccess, 3, 0, 1, "7"},
      {"0.05", 38, 2, CS::csSuccess, 38, 2, 1, "5"},
      {"000123", 3, 0, CS::csSuccess, 3, 0, 1, "123"},
      {"12345678901234567890123456789012345678", 38, 0, CS::csSuccess, 38, 0, 1,
       "12345678901234567890123456789012345678"},
      {"-1234567890123456789012345678.9012345678", 38, 10, CS::csSuccess, 38, 10, 0,
       "12345678901234567890123456789012345678"},
      {"99999999999999999999999999999999999999", 38, 0, CS::csSuccess, 38, 0, 1,
       "99999999999999999999999999999999999999"},
      // 39 digits do not fit 38.
      {"123456789012345678901234567890123456789", 38, 0, CS::csValueOutOfRange, -1, -1, -1, nullptr},
      // Fraction digits beyond the scale are cut before they count against
      // the precision: 123.456 is a NUMERIC(5,2) value 123.45.
      {"123.456", 5, 2, CS::csFractionTruncated, 5, 2, 1, "12345"},
      {"1234.5", 5, 2, CS::csValueOutOfRange, -1, -1, -1, nullptr},
      {"1.2345", 38, 0, CS::csFractionTruncated, 38, 0, 1, "1"},
      // Precision 0 holds only zero.
      {"0", 0, 0, CS::csSuccess, 0, 0, 1, "0"},
      {"5", 0, 0, CS::csValueOutOfRange, -1, -1, -1, nullptr},
      {"5.", 38, 0, CS::csInvalidNumericValue, -1, -1, -1, nullptr},
      {"1.2.3", 38, 2, CS::csInvalidNumericValue, -1, -1, -1, nullptr},
      {"12a", 38, 0, CS::csInvalidNumericValue, -1, -1, -1, nullptr},
      {"1 2", 38, 0, CS::csInvalidNumericValue, -1, -1, -1, nullptr},
      {"abc", 38, 0, CS::csInvalidNumericValue, -1, -1, -1, nullptr},
      {"", 38, 0, CS::csInvalidNumericValue, -1, -1, -1, nullptr},
      {"-", 38, 0, CS::csInvalidNumericValue, -1, -1, -1, nullptr},
      {"1e5", 38, 0, CS::csInvalidNumericValue, -1, -1, -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    TSQLNumericStruct n{};
    EXPECT_EQ(NC::InternalStrToNumeric(c.Text, n, c.MaxPrecision, c.Scale), c.Status);
    // A null magnitude marks a failing row. What the structure holds then is left open, and the -1
    // placeholders are never compared.
    if (!c.Magnitude) continue;
    EXPECT_EQ(n.precision, c.Precision);
    EXPECT_EQ(n.scale, c.ResultScale);
    EXPECT_EQ(n.sign, c.Sign);
    EXPECT_EQ(Magnitude(n), c.Magnitude);
  }
}

// The routine multiplies the 16-byte value by ten and adds a digit. Num builds its structures
// through it, so a wrong result here would spoil the inputs of the other tests as well.
TEST(ODBCNumeric, MulAdd10ReportsOverflowOf16Bytes) {
  uint8_t m[16];
  std::memset(m, 0xFF, sizeof m);  // 2^128 - 1
  // Adding 0 leaves the multiplication alone to overflow: ten times 2^128 - 1 cannot fit 16 bytes.
  EXPECT_FALSE(NC::NumericMulAdd10(m, 0));
  uint8_t z[16] = {};
  EXPECT_TRUE(NC::NumericMulAdd10(z, 7));
  // The lowest byte comes first, which is also how Magnitude reads the value back.
  EXPECT_EQ(z[0], 7);
}

// Every integer width at and beyond its limits.
TEST(ODBCNumeric, IntoIntegersAtTheirLimits) {
  struct Case {
    const char* Mag;
    int8_t Scale;
    uint8_t Sign;
    TConvertProcedure Routine;
    size_t Size;
    bool Signed;
    CS Status;
    const char* Stored;  // with errors ignored; nullptr when nothing may be stored
  };
  // Out of range values stop at the nearest limit on the side of their sign: 300 into a signed
  // byte stores 127, -300 stores -128, and into an unsigned byte 255 and 0. The scale is applied
  // before the range is tested, so 12800 at scale 2 is 128 and does not fit a signed byte.
  const Case cases[] = {
      {"127", 0, 1, &NC::ODBCNumericToInt8, 1, true, CS::csSuccess, "127"},
      {"128", 0, 1, &NC::ODBCNumericToInt8, 1, true, CS::csValueOutOfRange, "127"},
      {"128", 0, 0, &NC::ODBCNumericToInt8, 1, true, CS::csSuccess, "-128"},
      {"300", 0, 1, &NC::ODBCNumericToInt8, 1, true, CS::csValueOutOfRange, "127"},
      {"300", 0, 0, &NC::ODBCNumericToInt8, 1, true, CS::csValueOutOfRange, "-128"},
      {"255", 0, 1, &NC::ODBCNumericToUInt8, 1, false, CS::csSuccess, "255"},
      {"300", 0, 1, &NC::ODBCNumericToUInt8, 1, false, CS::csValueOutOfRange, "255"},
      {"300", 0, 0, &NC::ODBCNumericToUInt8, 1, false, CS::csValueOutOfRange, "0"},
      {"32767", 0, 1, &NC::ODBCNumericToInt16, 2, true, CS::csSuccess, "32767"},
      {"32768", 0, 0, &NC::ODBCNumericToInt16, 2, true, CS::csSuccess, "-32768"},
      {"32769", 0, 0, &NC::ODBCNumericToInt16, 2, true, CS::csValueOutOfRange, "-32768"},
      {"65535", 0, 1, &NC::ODBCNumericToUInt16, 2, false, CS::csSuccess, "65535"},
      {"65536", 0, 1, &NC::ODBCNumericToUInt16, 2, false, CS::csValueOutOfRange, "65535"},
      {"2147483647", 0, 1, &NC::ODBCNumericToInt32, 4, true, CS::csSuccess, "2147483647"},
      {"2147483648", 0, 1, &NC::ODBCNumericToInt32, 4, true, CS::csValueOutOfRange, "2147483647"},
      {"2147483648", 0, 0, &NC::ODBCNumericToInt32, 4, true, CS::csSuccess, "-2147483648"},
      {"4294967295", 0, 1, &NC::ODBCNumericToUInt32, 4, false, CS::csSuccess, "4294967295"},
      {"4294967296", 0, 1, &NC::ODBCNumericToUInt32, 4, false, CS::csValueOutOfRange, "4294967295"},
      {"9223372036854775807", 0, 1, &NC::ODBCNumericToInt64, 8, true, CS::csSuccess, "9223372036854775807"},
      {"9223372036854775808", 0, 1, &NC::ODBCNumericToInt64, 8, true, CS::csValueOutOfRange,
       "9223372036854775807"},
      {"9223372036854775808", 0, 0, &NC::ODBCNumericToInt64, 8, true, CS::csSuccess, "-9223372036854775808"},
      {"100000000000000000000000000000", 0, 0, &NC::ODBCNumericToInt64, 8, true, CS::csValueOutOfRange,
       "-9223372036854775808"},
      // The whole unsigned range, not only its lower half.
      {"18446744073709551615", 0, 1, &NC::ODBCNumericToUInt64, 8, false, CS::csSuccess, "18446744073709551615"},
      {"18446744073709551616", 0, 1, &NC::ODBCNumericToUInt64, 8, false, CS::csValueOutOfRange,
       "18446744073709551615"},
      {"1", 0, 0, &NC::ODBCNumericToUInt64, 8, false, CS::csValueOutOfRange, "0"},
      {"0", 0, 0, &NC::ODBCNumericToUInt64, 8, false, CS::csSuccess, "0"},  // negative zero
      // Scales: fraction digits are cut toward zero.
      {"1234", 2, 1, &NC::ODBCNumericToInt32, 4, true, CS::csFractionTruncated, "12"},
      {"1999", 3, 0, &NC::ODBCNumericToInt32, 4, true, CS::csFractionTruncated, "-1"},
      {"1200", 2, 1, &NC::ODBCNumericToInt16, 2, true, CS::csSuccess, "12"},
      {"12800", 2, 1, &NC::ODBCNumericToInt8, 1, true, CS::csValueOutOfRange, "127"},
      // A whole number too large for 64 bits until its scale divides it.
      {"184467440737095516150000", 4, 1, &NC::ODBCNumericToUInt64, 8, false, CS::csSuccess,
       "18446744073709551615"},
      // A negative scale counts tens.
      {"12", -2, 1, &NC::ODBCNumericToInt32, 4, true, CS::csSuccess, "1200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Mag) + " scale " + std::to_string(c.Scale) + " sign " + std::to_string(c.Sign) +
                 " size " + std::to_string(c.Size));
    const TSQLNumericStruct n = Num(c.Mag, c.Scale, c.Sign);
    // The status must be the same in both modes; only whether something is stored may differ.
    for (bool ignore : {false, true}) {
      TGuarded d(c.Size);
      // No destination length is passed, so the routine itself has to know its width. A store that
      // is too wide would run into the guard bytes.
      TConvertInfo i = Info(&n, d.Data(), ignore);
      EXPECT_EQ(c.Routine(i), c.Status);
      EXPECT_TRUE(d.GuardIntact());
      // This covers the cut fraction too: 12.34 into an integer stores nothing unless errors are
      // ignored, and the destination keeps its fill pattern.
      if (!ignore && c.Status != CS::csSuccess) {
        EXPECT_TRUE(d.Untouched()) << "stored despite " << static_cast<int>(c.Status);
        continue;
      }
      // Only c.Size bytes are copied over a zeroed word, so the upper bytes are zero. The value
      // ends up in the low bytes only on a little-endian machine, which the test takes for
      // granted.
      uint64_t raw = 0;
      std::memcpy(&raw, d.Data(), c.Size);
      std::string got;
      if (c.Signed) {
        // Moves the stored sign bit to the top of the word and back down to extend it. For one
        // byte the shift is 56: 0x80 goes up to the top byte and comes back as -128 instead of
        // 128.
        const unsigned shift = static_cast<unsigned>(64 - 8 * c.Size);
        got = IntToStr(static_cast<int64_t>(raw << shift) >> shift);
      } else {
        got = UIntToStr(raw);
      }
      EXPECT_EQ(got, c.Stored);
    }
  }
}

TEST(ODBCNumeric, FromIntegersAndBooleans) {
  struct Case {
    TConvertProcedure Routine;
    uint64_t Raw;  // the source's bytes
    int32_t DestScale;
    CS Status;
    int Sign;
    const char* Mag;
    int Scale;
  };
  // The source is scaled up to the wanted scale: -7 at scale 3 is magnitude 7000 with sign 0, and
  // 255 at scale 1 is 2550. The minimum of each signed width is there because its magnitude is one
  // more than the maximum, so negating it within the same width would overflow.
  const Case cases[] = {
      {&NC::Int64ToODBCNumeric, static_cast<uint64_t>(int64_t{-7}), 3, CS::csSuccess, 0, "7000", 3},
      {&NC::Int64ToODBCNumeric, static_cast<uint64_t>(std::numeric_limits<int64_t>::min()), 0, CS::csSuccess, 0,
       "9223372036854775808", 0},
      {&NC::Int64ToODBCNumeric, static_cast<uint64_t>(std::numeric_limits<int64_t>::max()), 0, CS::csSuccess, 1,
       "9223372036854775807", 0},
      // 9.2e18 x 10^20 needs more than 16 bytes.
      {&NC::Int64ToODBCNumeric, static_cast<uint64_t>(std::numeric_limits<int64_t>::max()), 20,
       CS::csValueOutOfRange, -1, nullptr, 0},
      {&NC::UInt64ToODBCNumeric, std::numeric_limits<uint64_t>::max(), 0, CS::csSuccess, 1,
       "18446744073709551615", 0},
      {&NC::Int8ToODBCNumeric, 0x80, 0, CS::csSuccess, 0, "128", 0},
      {&NC::UInt8ToODBCNumeric, 0xFF, 1, CS::csSuccess, 1, "2550", 1},
      {&NC::Int16ToODBCNumeric, 0x8000, 0, CS::csSuccess, 0, "32768", 0},
      {&NC::UInt16ToODBCNumeric, 0xFFFF, 0, CS::csSuccess, 1, "65535", 0},
      {&NC::Int32ToODBCNumeric, 0x80000000u, 0, CS::csSuccess, 0, "2147483648", 0},
      {&NC::UInt32ToODBCNumeric, 0xFFFFFFFFu, 0, CS::csSuccess, 1, "4294967295", 0},
      {&NC::Int32ToODBCNumeric, 0, 2, CS::csSuccess, 1, "0", 2},
      {&NC::BoolToODBCNumeric, 0xFFFF, 0, CS::csSuccess, 0, "1", 0},  // true is -1
      {&NC::BoolToODBCNumeric, 0, 0, CS::csSuccess, 1, "0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Raw);
    for (bool ignore : {false, true}) {
      TGuarded d(sizeof(TSQLNumericStruct));
      // Each routine reads just its own width from the start of Raw. On a little-endian machine
      // those are the low bytes, so 0x80 is seen as -128 by the 8-bit routine.
      TConvertInfo i = Info(&c.Raw, d.Data(), ignore, 38, c.DestScale);
      EXPECT_EQ(c.Routine(i), c.Status);
      EXPECT_TRUE(d.GuardIntact());
      // With errors ignored, what a value out of range leaves in the destination is not fixed
      // here; only the status and the guard bytes are.
      if (!c.Mag) {
        if (!ignore) {
          EXPECT_TRUE(d.Untouched());
        }
        continue;
      }
      const auto n = ReadBuffer<TSQLNumericStruct>(d.Data());
      EXPECT_EQ(n.precision, 38);
      EXPECT_EQ(n.scale, c.Scale);
      EXPECT_EQ(n.sign, c.Sign);
      EXPECT_EQ(Magnitude(n), c.Mag);
    }
  }
}

TEST(ODBCNumeric, IntoText) {
  // A copy, so that changing the separator does not touch the shared driver settings which Info
  // hands to the other conversions.
  TFormatSettings comma = DriverFormatSettings();
  comma.DecimalSeparator = ',';
  struct Case {
    TSQLNumericStruct N;
    bool Comma;
    int32_t DestLen;
    CS Status;
    const char* Text;
  };
  // DestLen counts characters without the terminator, so "12.34" just fits 5. With 2, 12.34 keeps
  // its whole part as "12" and is merely truncated, while -12.34 becomes "-1", a different number,
  // and is an overflow. A scale above the digit count brings leading zeros: 7 at scale 3 is
  // "0.007".
  const Case cases[] = {
      {Num("1234", 2), false, 40, CS::csSuccess, "12.34"},
      {Num("1234", 2), true, 40, CS::csSuccess, "12,34"},
      {Num("5", 1, 0), false, 40, CS::csSuccess, "-0.5"},
      {Num("0", 0, 0), false, 40, CS::csSuccess, "0"},  // negative zero
      {Num("0", 2), false, 40, CS::csSuccess, "0.00"},
      {Num("7", 3), false, 40, CS::csSuccess, "0.007"},
      {Num("12", -2), false, 40, CS::csSuccess, "1200"},
      {Num("12345678901234567890123456789012345678", 10, 0), false, 40, CS::csSuccess,
       "-1234567890123456789012345678.9012345678"},
      {Num("340282366920938463463374607431768211455", 0), false, 40, CS::csSuccess,
       "340282366920938463463374607431768211455"},
      {Num("1234", 2), false, 5, CS::csSuccess, "12.34"},
      // Cut within the fraction: truncated data; within the whole part: an
      // overflow.
      {Num("1234", 2), false, 4, CS::csStringTruncated, "12.3"},
      {Num("1234", 2), false, 2, CS::csStringTruncated, "12"},
      {Num("1234", 2), false, 1, CS::csValueOverflow, "1"},
      {Num("1234", 2, 0), false, 2, CS::csValueOverflow, "-1"},
      {Num("1234", 2), false, 0, CS::csValueOverflow, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    for (bool ignore : {false, true}) {
      // The extra byte is for the terminating zero, which has to be written even when DestLen is
      // 0: Text() reads up to the first zero, and the last row expects an empty string.
      TGuarded d(static_cast<size_t>(c.DestLen) + 1);
      TConvertInfo i = Info(&c.N, d.Data(), ignore, c.DestLen);
      if (c.Comma) i.FormatSettings = &comma;
      EXPECT_EQ(NC::ODBCNumericToAStr(i), c.Status);
      EXPECT_TRUE(d.GuardIntact());
      // With errors ignored the cut text is stored along with the error status, for an overflow
      // too. Otherwise a failure leaves the buffer as it was.
      if (c.Status == CS::csSuccess || ignore) EXPECT_EQ(d.Text(), c.Text);
      else EXPECT_TRUE(d.Untouched());
    }
  }
  // UTF-16 text.
  const TSQLNumericStruct n = Num("1234", 2, 0);
  // The length passed below is in characters, not bytes: 7 plus the terminator fill the 8
  // elements.
  char16_t w[8] = {};
  TConvertInfo i = Info(&n, w, false, 7);
  EXPECT_EQ(NC::ODBCNumericToWStr(i), CS::csSuccess);
  EXPECT_EQ(std::u16string(w), u"-12.34");
}

// Text read in pieces continues where the last piece ended, and the
// length left is reported each time.
TEST(ODBCNumeric, TextInPieces) {
  const TSQLNumericStruct n = Num("12345", 2);  // 123.45
  TGuarded first(4);
  TConvertInfo i = Info(&n, first.Data(), true, 3);
  // The room ends right after the whole part, so this is a truncation and not an overflow.
  EXPECT_EQ(NC::ODBCNumericToAStr(i), CS::csStringTruncated);
  EXPECT_EQ(first.Text(), "123");
  // SourceLen is an output here: the length of the text from the current offset, before the cut.
  // "123.45" has 6 characters.
  EXPECT_EQ(i.SourceLen, 6);
  TGuarded second(4);
  i = Info(&n, second.Data(), true, 3);
  // The caller moves the offset on by the characters it has received. From 3 on, ".45" is left, so
  // the length reported below is 6 - 3 = 3.
  i.SourceOffset = 3;
  EXPECT_EQ(NC::ODBCNumericToAStr(i), CS::csSuccess);
  EXPECT_EQ(second.Text(), ".45");
  EXPECT_EQ(i.SourceLen, 3);
  EXPECT_TRUE(second.GuardIntact());
}

TEST(ODBCNumeric, TextSourcesOfEveryKind) {
  // The blanks on both sides are skipped, and 12.5 is padded to 1250 for scale 2.
  const std::string a = " -12.5 ";
  TGuarded d(sizeof(TSQLNumericStruct));
  TConvertInfo i = Info(a.data(), d.Data(), false, 38, 2);
  i.SourceLen = static_cast<int32_t>(a.size());
  EXPECT_EQ(NC::AStrToODBCNumeric(i), CS::csSuccess);
  auto n = ReadBuffer<TSQLNumericStruct>(d.Data());
  EXPECT_EQ(Magnitude(n), "1250");
  EXPECT_EQ(n.sign, 0);

  // The comma is accepted although the settings from Info write a decimal point. The length is
  // given in characters, not bytes.
  const std::u16string w = u"3,25";
  // Writes into the same buffer as the conversion above on purpose: the 1250 still in it shows
  // that the refused value was not stored.
  TConvertInfo j = Info(w.data(), d.Data(), false, 38, 1);
  j.SourceLen = static_cast<int32_t>(w.size());
  EXPECT_EQ(NC::WStrToODBCNumeric(j), CS::csFractionTruncated);
  EXPECT_TRUE(d.GuardIntact());
  // Without ignoring errors the cut value is not stored.
  EXPECT_EQ(Magnitude(ReadBuffer<TSQLNumericStruct>(d.Data())), "1250");
  j.IgnoreConvertErrors = true;
  EXPECT_EQ(NC::WStrToODBCNumeric(j), CS::csFractionTruncated);
  n = ReadBuffer<TSQLNumericStruct>(d.Data());
  EXPECT_EQ(Magnitude(n), "32");
  EXPECT_EQ(n.scale, 1);

  // String-heap text: the slot points to the characters.
  const char* heapText = "42";
  const void* slot = heapText;
  // Source is the address of the pointer, not of the characters, so this kind of text has one more
  // level of indirection than the two before.
  TConvertInfo k = Info(&slot, d.Data(), false, 38, 0);
  k.SourceLen = 2;
  EXPECT_EQ(NC::ExtAStrToODBCNumeric(k), CS::csSuccess);
  EXPECT_EQ(Magnitude(ReadBuffer<TSQLNumericStruct>(d.Data())), "42");
}

// The status and the rescaled magnitude follow the same rules as for text, with the source's own
// scale as the starting point.
TEST(ODBCNumeric, BetweenStructuresRescales) {
  struct Case {
    TSQLNumericStruct Src;
    int32_t DestLen, DestScale;
    CS Status;
    const char* Mag;  // stored with errors ignored
    int Scale;
  };
  // The first source is 12.345. Scale 2 cuts it to 1234 and scale 5 pads it to 1234500. With a
  // precision of 3 the cut 1234 still has four digits, which makes it out of range and not a
  // truncation.
  const Case cases[] = {
      {Num("12345", 3), 38, 2, CS::csFractionTruncated, "1234", 2},
      {Num("12345", 3), 38, 5, CS::csSuccess, "1234500", 5},
      {Num("12345", 3), 3, 2, CS::csValueOutOfRange, nullptr, 0},
      {Num("5", 0, 0), 38, 0, CS::csSuccess, "5", 0},
      {Num("12", -2), 38, 0, CS::csSuccess, "1200", 0},
  };
  for (const Case& c : cases) {
    TSQLNumericStruct out{};
    TConvertInfo i = Info(&c.Src, &out, true, c.DestLen, c.DestScale);
    EXPECT_EQ(NC::ODBCNumericToODBCNumeric(i), c.Status);
    if (!c.Mag) continue;
    EXPECT_EQ(Magnitude(out), c.Mag);
    EXPECT_EQ(out.scale, c.Scale);
    // The sign byte has to come from the source, as the magnitude carries none.
    EXPECT_EQ(out.sign, c.Src.sign);
  }
}

TEST(ODBCNumeric, FloatingPointAndDecimalValues) {
  const TSQLNumericStruct n = Num("1234", 2, 0);  // -12.34
  double d = 0;
  TConvertInfo i = Info(&n, &d, false);
  EXPECT_EQ(NC::ODBCNumericToFloat(i), CS::csSuccess);
  // Compared exactly: the result must be the very double the compiler makes of the literal, so an
  // error in the last bit from dividing by the scale would fail.
  EXPECT_EQ(d, -12.34);
  float f = 0;
  // The same request serves several routines with only the destination replaced; each writes its
  // own width of 8, 4 or 10 bytes.
  i.Dest = &f;
  EXPECT_EQ(NC::ODBCNumericToSingle(i), CS::csSuccess);
  EXPECT_EQ(f, -12.34f);
  uint8_t e[10] = {};
  i.Dest = e;
  EXPECT_EQ(NC::ODBCNumericToExtended(i), CS::csSuccess);
  // The 10-byte value is narrowed to a double for the comparison, hence the tolerance in place of
  // equality.
  EXPECT_NEAR(static_cast<double>(NXBitConverter::BytesToExtended(e)), -12.34, 1e-12);
  // Beyond a single's range.
  const TSQLNumericStruct big = Num("1", -40);
  i = Info(&big, &f, false);
  EXPECT_EQ(NC::ODBCNumericToSingle(i), CS::csValueOutOfRange);
  // Ignoring errors keeps the status but stores the nearest limit, as for the integers.
  i.IgnoreConvertErrors = true;
  EXPECT_EQ(NC::ODBCNumericToSingle(i), CS::csValueOutOfRange);
  EXPECT_EQ(f, std::numeric_limits<float>::max());

  // BCD: an integer in units of 1/10000.
  int64_t bcd = 0;
  i = Info(&n, &bcd, false, 18, 4);
  EXPECT_EQ(NC::ODBCNumericToBCD(i), CS::csSuccess);
  EXPECT_EQ(bcd, -123400);
  TBcd fmt{};
  i = Info(&n, &fmt, false, 10, 2);
  EXPECT_EQ(NC::ODBCNumericToFmtBCD(i), CS::csSuccess);
  EXPECT_EQ(BcdToStr(fmt), "-12.34");
  // -12.34 has two fraction digits and the destination takes one. This destination reports a
  // status of its own for that, not the truncated fraction that the structure reports.
  i = Info(&n, &fmt, false, 10, 1);
  EXPECT_EQ(NC::ODBCNumericToFmtBCD(i), CS::csInvalidValueScale);

  // Into the structure.
  struct Case {
    double Value;
    int32_t DestScale;
    CS Status;
    const char* Mag;
  };
  // Values go through their decimal digits, not their exact binary value: 0.30000000000000004 has
  // 17 fraction digits and so fits scale 17 without a cut. 0.125 at scale 2 is cut to 12, not
  // rounded to 13. NaN has no digits and counts as out of range.
  const Case cases[] = {
      {12.5, 1, CS::csSuccess, "125"},
      {0.125, 2, CS::csFractionTruncated, "12"},
      {-3.0, 0, CS::csSuccess, "3"},
      // The exponent text of the general float form is a plain number.
      {1e20, 0, CS::csSuccess, "100000000000000000000"},
      // Plain digits whatever the exponent: below one unit of the scale is
      // 0 cut (01S07); beyond 38 digits out of range (22003).
      {2.2250738585072014e-308, 0, CS::csFractionTruncated, "0"},
      {1e-300, 0, CS::csFractionTruncated, "0"},
      {1.7976931348623157e308, 0, CS::csValueOutOfRange, nullptr},
      {1e39, 0, CS::csValueOutOfRange, nullptr},
      {0.30000000000000004, 17, CS::csSuccess, "30000000000000004"},
      {std::nan(""), 0, CS::csValueOutOfRange, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value);
    TSQLNumericStruct out{};
    // Errors are ignored so that the rows with a cut fraction store their value and the magnitude
    // can be compared.
    TConvertInfo j = Info(&c.Value, &out, true, 38, c.DestScale);
    EXPECT_EQ(NC::FloatToODBCNumeric(j), c.Status);
    if (c.Mag) {
      EXPECT_EQ(Magnitude(out), c.Mag);
    }
  }
  const int64_t scaled = -123456;  // -12.3456
  TSQLNumericStruct out{};
  TConvertInfo k = Info(&scaled, &out, true, 38, 2);
  // Four fraction digits are implied in the source and two are wanted, so 123456 loses its last
  // two digits and leaves 1234.
  EXPECT_EQ(NC::BCDToODBCNumeric(k), CS::csFractionTruncated);
  EXPECT_EQ(Magnitude(out), "1234");
  EXPECT_EQ(out.sign, 0);
  const TBcd fb = StrToBcd("98765.4321");
  // Four fraction digits into scale 4 lose nothing, so this succeeds without ignoring errors.
  k = Info(&fb, &out, false, 38, 4);
  EXPECT_EQ(NC::FmtBCDToODBCNumeric(k), CS::csSuccess);
  EXPECT_EQ(Magnitude(out), "987654321");
}

TEST(ODBCNumeric, BooleanDestination) {
  struct Case {
    TSQLNumericStruct N;
    CS Status;
    int16_t Value;
  };
  // The fraction is cut before the test for zero, so 0.5 is false with a truncation status. 10^20
  // does not fit 64 bits and is reported as out of range, yet it is stored as true.
  const Case cases[] = {
      {Num("0", 0), CS::csSuccess, 0},
      {Num("1", 0), CS::csSuccess, -1},
      // Not zero, whatever its low 16 bits are.
      {Num("65536", 0), CS::csSuccess, -1},
      {Num("5", 1), CS::csFractionTruncated, 0},
      {Num("100000000000000000000", 0), CS::csValueOutOfRange, -1},
  };
  for (const Case& c : cases) {
    // 7 is neither of the two results, so a routine that stored nothing would be noticed.
    int16_t b = 7;
    TConvertInfo i = Info(&c.N, &b, true);
    EXPECT_EQ(NC::ODBCNumericToBool(i), c.Status);
    EXPECT_EQ(b, c.Value);
  }
}

TEST(ODBCNumeric, BytesAreTheNineteenBytesOfTheStructure) {
  // A precision of 10 in place of the usual 38 shows that the header bytes are copied as they are
  // and not filled in anew.
  const TSQLNumericStruct n = Num("98765", 2, 0, 10);
  TGuarded d(2 + sizeof n);
  TConvertInfo i = Info(&n, d.Data(), false, 19);
  EXPECT_EQ(NC::ODBCNumericToBytes(i), CS::csSuccess);
  EXPECT_EQ(std::memcmp(d.Data(), &n, sizeof n), 0);
  EXPECT_EQ(i.SourceLen, 19);

  TGuarded small(10);
  i = Info(&n, small.Data(), false, 10);
  // Ten of the nineteen bytes do not make a usable structure, so they are stored only when errors
  // are ignored, as the second call shows.
  EXPECT_EQ(NC::ODBCNumericToBytes(i), CS::csBinaryTruncated);
  EXPECT_TRUE(small.Untouched());
  i = Info(&n, small.Data(), true, 10);
  EXPECT_EQ(NC::ODBCNumericToBytes(i), CS::csBinaryTruncated);
  EXPECT_EQ(std::memcmp(small.Data(), &n, 10), 0);
  EXPECT_TRUE(small.GuardIntact());

  TGuarded var(2 + sizeof n);
  i = Info(&n, var.Data(), false, 19);
  EXPECT_EQ(NC::ODBCNumericToVarBytes(i), CS::csSuccess);
  // The variable form puts a 2-byte length before the data; the buffer has two bytes more than the
  // structure for it.
  EXPECT_EQ(GetUnaligned<uint16_t>(var.Data()), 19);
  EXPECT_EQ(std::memcmp(var.Data() + 2, &n, sizeof n), 0);

  // Back: exactly 19 bytes; another length is no structure.
  TSQLNumericStruct back{};
  TConvertInfo r = Info(&n, &back, false);
  r.SourceLen = 19;
  EXPECT_EQ(NC::BytesToODBCNumeric(r), CS::csSuccess);
  EXPECT_EQ(std::memcmp(&back, &n, sizeof n), 0);
  TGuarded other(sizeof n);
  r = Info(&n, other.Data(), false);
  // One byte short is refused outright: no part of the structure is stored.
  r.SourceLen = 18;
  EXPECT_EQ(NC::BytesToODBCNumeric(r), CS::csInvalidBinaryValue);
  EXPECT_TRUE(other.Untouched());
  // The source is the buffer filled above, so the length is taken from its 2-byte prefix and no
  // SourceLen is given. This completes the round trip.
  r = Info(var.Data(), &back, false);
  EXPECT_EQ(NC::VarBytesToODBCNumeric(r), CS::csSuccess);
  EXPECT_EQ(std::memcmp(&back, &n, sizeof n), 0);
}

// MySQL years as the server writes them: four digits, zero-padded; a text
// cut short is another number.
TEST(MySQLValueText, YearsWithTheirDigits) {
  struct Case {
    uint16_t Year;
    int32_t Digits, Room;
    CS Status;
    const char* Text;
  };
  // Room counts characters without the terminator: 1901 fits 4 but 2001 does not fit 3, and then
  // an overflow is reported instead of "200". The digit count sets the padding, so 5 with two
  // digits is "05".
  const Case cases[] = {
      {0, 4, 10, CS::csSuccess, "0000"},    {2001, 4, 10, CS::csSuccess, "2001"},
      {1901, 4, 4, CS::csSuccess, "1901"},  {5, 2, 10, CS::csSuccess, "05"},
      {2001, 4, 3, CS::csValueOverflow, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Year);
    TGuarded d(16);
    TConvertInfo i = Info(&c.Year, d.Data(), false, c.Room);
    EXPECT_EQ(YearTextConverter(dtUInt16, dtAStr, c.Digits)->Converter(i), c.Status);
    // After an overflow only the status and the guard bytes are checked.
    if (c.Status == CS::csSuccess) {
      EXPECT_STREQ(reinterpret_cast<const char*>(d.Data()), c.Text);
    }
    EXPECT_TRUE(d.GuardIntact());
  }
  // UTF-16 and 4-byte characters.
  const uint16_t zero = 0;
  TGuarded w(16);
  TConvertInfo i = Info(&zero, w.Data(), false, 7);
  EXPECT_EQ(YearTextConverter(dtUInt16, dtWStr, 4)->Converter(i), CS::csSuccess);
  // Ten bytes are four characters and the terminator at two bytes each; the 4-byte form below
  // compares 20 for the same reason.
  EXPECT_EQ(std::memcmp(w.Data(), u"0000", 10), 0);
  TGuarded u(32);
  i = Info(&zero, u.Data(), false, 7);
  EXPECT_EQ(YearTextConverter(dtUInt16, dtODBCUCS4String, 4)->Converter(i), CS::csSuccess);
  EXPECT_EQ(std::memcmp(u.Data(), U"0000", 20), 0);
  EXPECT_TRUE(u.GuardIntact());
  // An unsupported combination gives a null pointer and no converter: here a source of another
  // width, a digit count of 3 and a destination that is not text. Callers have to test for it
  // before using the result.
  EXPECT_EQ(YearTextConverter(dtUInt32, dtAStr, 4), nullptr);
  EXPECT_EQ(YearTextConverter(dtUInt16, dtAStr, 3), nullptr);
  EXPECT_EQ(YearTextConverter(dtUInt16, dtBytes, 4), nullptr);
}

// Decimals held as text into text as numbers: whole digits that do not fit
// are 22003 (nothing written), a cut fraction 01004 with the value cut.
TEST(MySQLValueText, DecimalTextIntoShortBuffers) {
  struct Case {
    const char* Text;
    int32_t Room;
    CS Status;
    const char* Written;
  };
  // The sign takes room with the whole digits: "-12345" needs 6 characters and overflows 5, while
  // "12345" fits and loses only its fraction. A cut right after the decimal point leaves the point
  // in place, as in "-1234.".
  const Case cases[] = {
      {"99999999999999999999999999999999999.999999999999999999999999999999", 5, CS::csValueOverflow, ""},
      {"-12345.5", 5, CS::csValueOverflow, ""},
      {"12345.5", 5, CS::csStringTruncated, "12345"},
      {"-1234.5", 6, CS::csStringTruncated, "-1234."},
      {"1.25", 10, CS::csSuccess, "1.25"},
      {"123456", 6, CS::csSuccess, "123456"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    TGuarded d(80);
    // Errors are ignored, yet an overflow must still leave the buffer untouched. This differs from
    // ODBCNumericToAStr, which stores the cut whole digits in that mode.
    TConvertInfo i = Info(c.Text, d.Data(), true, c.Room);
    i.SourceLen = static_cast<int32_t>(std::strlen(c.Text));
    EXPECT_EQ(DecimalTextConverter(dtAStr, dtAStr)->Converter(i), c.Status);
    if (c.Status != CS::csValueOverflow) {
      EXPECT_STREQ(reinterpret_cast<const char*>(d.Data()), c.Written);
    } else {
      EXPECT_TRUE(d.Untouched());
    }
    EXPECT_TRUE(d.GuardIntact());
  }
  // The next piece continues after the first, whatever its room.
  const char* text = "12345.678";
  TGuarded d(16);
  TConvertInfo i = Info(text, d.Data(), true, 2);
  i.SourceLen = 9;
  // Offset 5 skips the whole digits, leaving ".678"; two characters of it fit. The room of 2 would
  // be an overflow for a first piece of this text, but here only fraction is lost.
  i.SourceOffset = 5;
  EXPECT_EQ(DecimalTextConverter(dtAStr, dtAStr)->Converter(i), CS::csStringTruncated);
  EXPECT_STREQ(reinterpret_cast<const char*>(d.Data()), ".6");
  EXPECT_EQ(DecimalTextConverter(dtFloat, dtAStr), nullptr);
  EXPECT_EQ(DecimalTextConverter(dtAStr, dtBytes), nullptr);
}

// FLOAT and DOUBLE as text with the small "e" the server writes.
TEST(MySQLValueText, FloatsWithTheServersExponent) {
  // The rows below hold pointers to these variables, so they must outlive the loop.
  const double big = 1.7976931348623157e308, small = 1e-300, plain = 0.5;
  const float single = 3.4e38f;
  struct Case {
    uint16_t Type;
    const void* Value;
    const char* Text;
  };
  // The single must be formatted at its own precision: widened to a double, 3.4e38f is no longer
  // exactly 3.4e38 and would show more digits.
  const Case cases[] = {{dtFloat, &big, "1.7976931348623157e308"},
                        {dtFloat, &small, "1e-300"},
                        {dtFloat, &plain, "0.5"},
                        {dtSingle, &single, "3.4e38"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    // Room for 39 characters and a terminator, at one, two and four bytes each in the three
    // buffers.
    TGuarded a(40);
    TConvertInfo i = Info(c.Value, a.Data(), true, 39);
    EXPECT_EQ(ServerFloatTextConverter(c.Type, dtAStr)->Converter(i), CS::csSuccess);
    EXPECT_STREQ(reinterpret_cast<const char*>(a.Data()), c.Text);
    TGuarded w(80);
    i = Info(c.Value, w.Data(), true, 39);
    EXPECT_EQ(ServerFloatTextConverter(c.Type, dtWStr)->Converter(i), CS::csSuccess);
    // The expected text is plain ASCII, so widening it character by character gives the right
    // UTF-16 and 4-byte forms. The comparisons include the terminator.
    const std::u16string wide(c.Text, c.Text + std::strlen(c.Text));
    EXPECT_EQ(std::memcmp(w.Data(), wide.c_str(), 2 * (wide.size() + 1)), 0);
    TGuarded u(160);
    i = Info(c.Value, u.Data(), true, 39);
    EXPECT_EQ(ServerFloatTextConverter(c.Type, dtODBCUCS4String)->Converter(i), CS::csSuccess);
    const std::u32string ucs4(c.Text, c.Text + std::strlen(c.Text));
    EXPECT_EQ(std::memcmp(u.Data(), ucs4.c_str(), 4 * (ucs4.size() + 1)), 0);
    EXPECT_TRUE(a.GuardIntact() && w.GuardIntact() && u.GuardIntact());
  }
  // As with the other two lookups, an unsupported source or destination gives null.
  EXPECT_EQ(ServerFloatTextConverter(dtInt32, dtAStr), nullptr);
  EXPECT_EQ(ServerFloatTextConverter(dtFloat, dtBytes), nullptr);
}

}  // namespace
}  // namespace ombrix
