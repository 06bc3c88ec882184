// Numeric text, text parsing, narrowing and BCD helpers of the converters.
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "conversion/NXDataTypeMapHelpers.h"
#include "runtime/NXConvert.h"

using namespace ombrix;
using CS = TConvertStatus;
namespace DC = DataConverters;

namespace {

TBcd Bcd(const char* text) { return StrToBcd(text); }
AnsiString Text(const TBcd& b) { return BcdToStr(b); }

// A destination pre-filled with a marker, to see whether it was written.
struct Dest {
  // Forty bytes hold the widest destination read here, the 34-byte packed decimal, and leave
  // marker bytes behind the narrower ones, so a write that runs past its width shows up as well.
  uint8_t bytes[40];
  Dest() { std::memset(bytes, 0xAB, sizeof bytes); }
  // Looks at the first n bytes, so callers pass the width of the type under test: 1 for an 8-bit
  // integer, 8 for a scaled decimal, 34 for a packed one. n must not exceed the 40 bytes of the
  // buffer.
  bool Untouched(size_t n) const {
    for (size_t i = 0; i < n; ++i)
      if (bytes[i] != 0xAB) return false;
    return true;
  }
  // Copies the bytes out instead of casting the pointer, because the byte array has no alignment
  // for T and reading it through a T pointer would break the aliasing rules. T must be trivially
  // copyable and no larger than the buffer.
  template <class T>
  T As() const {
    T v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
  }
};

}  // namespace

// ---- numeric text ---------------------------------------------------------------

TEST(NumericText, CheckByLength) {
  // The rule under test is that a text which does not fit is only a loss of decimals as long as
  // its whole part fits, and an overflow otherwise. "12.345" has a whole part of two characters,
  // so a limit of 4 or 2 reports truncation and a limit of 1 reports overflow. The sign counts
  // here: "-1.5" needs two characters for "-1". "Nan" has no decimals to give up, so a limit of 2
  // overflows.
  const TFormatSettings& fs = FormatSettings();
  struct Case {
    const char* text;
    int32_t maxLen;
    CS status;
  } cases[] = {
      {"12.345", 6, CS::csSuccess},          {"12.345", 4, CS::csFractionTruncated},
      {"12.345", 2, CS::csFractionTruncated}, {"12.345", 1, CS::csValueOverflow},
      {"12345", 4, CS::csValueOverflow},      {"-1.5", 2, CS::csFractionTruncated},
      {"-1.5", 1, CS::csValueOverflow},      {"Nan", 2, CS::csValueOverflow},
      {"", 0, CS::csSuccess},
  };
  for (const auto& c : cases) EXPECT_EQ(DC::CheckNumericStr(c.text, c.maxLen, fs), c.status) << c.text << "/" << c.maxLen;
}

// Unlike the check by length, this one leaves the sign and a lone leading zero out of the digit
// count: "-12345" fits precision 5 and "-0.5" fits precision 1 with scale 1. The whole part may
// use precision minus scale digits, so at 5,2 "123.45" passes and "1234.5" overflows.
TEST(NumericText, CheckByPrecisionAndScale) {
  struct Case {
    const char* text;
    int32_t precision, scale;
    CS status;
  } cases[] = {
      {"-0.5", 1, 1, CS::csSuccess},          {"1.5", 1, 1, CS::csValueOverflow},
      {"0.55", 1, 1, CS::csFractionTruncated}, {"123.45", 5, 2, CS::csSuccess},
      {"1234.5", 5, 2, CS::csValueOverflow},  {"12.345", 5, 2, CS::csFractionTruncated},
      {"1.2345", 10, 2, CS::csSuccess},       {"123456", 5, 0, CS::csValueOverflow},
      {"-12345", 5, 0, CS::csSuccess},        {"+Inf", 3, 0, CS::csValueOverflow},
  };
  // Surplus decimals alone do not bring a truncation status: "1.2345" at 10,2 succeeds, while
  // "12.345" at 5,2 is reported. A change to the scale test has to keep both rows.
  for (const auto& c : cases)
    EXPECT_EQ(DC::CheckNumericStr(c.text, c.precision, c.scale, FormatSettings()), c.status)
        << c.text << " " << c.precision << "," << c.scale;
}

// Extending pads decimals with zeros up to the scale and never cuts: "5" becomes "5.00", while
// "5.123" stays as it is at scale 2. The length check then applies to the padded text, so "15"
// with a limit of 4 is judged as the five characters "15.00" and reports truncation.
TEST(NumericText, ExtendAndSeparator) {
  const TFormatSettings& fs = FormatSettings();
  struct Case {
    const char* in;
    int32_t scale, maxLen;
    const char* out;
    CS status;
  } cases[] = {
      {"5", 2, 10, "5.00", CS::csSuccess},     {"5.1", 2, 10, "5.10", CS::csSuccess},
      {"5.123", 2, 10, "5.123", CS::csSuccess}, {"5", 0, 10, "5", CS::csSuccess},
      {"15", 2, 4, "15.00", CS::csFractionTruncated}, {"15", 2, 1, "15.00", CS::csValueOverflow},
  };
  for (const auto& c : cases) {
    // The call edits its argument in place, so each row starts from a fresh string. The padded
    // text is expected in it even when the status is a failure.
    AnsiString s = c.in;
    EXPECT_EQ(DC::ExtendNumericStr(s, c.scale, c.maxLen, fs), c.status) << c.in;
    EXPECT_EQ(s, c.out);
  }
  // The comma turns into a point and the point already there stays, which leaves two of them. The
  // helper swaps characters and has no notion of thousands grouping.
  AnsiString s = "1,234.5";
  DC::ChangeDecimalSeparator(s, '.');
  EXPECT_EQ(s, "1.234.5");
  s = "";
  DC::ChangeDecimalSeparator(s, '.');
  EXPECT_EQ(s, "");
  // With the second argument left out, the comma becomes a point.
  s = "3,5";
  DC::ChangeDecimalSeparator(s);
  EXPECT_EQ(s, "3.5");
  // Editing one string in place must not show through a copy taken earlier. Should the two share
  // storage, the helper has to detach before it writes.
  AnsiString shared = "7.5";
  AnsiString other = shared;
  DC::ChangeDecimalSeparator(shared, ',');
  EXPECT_EQ(other, "7.5");
}

TEST(NumericText, ValuesToText) {
  // These are the ends of the ranges: the lowest signed values, whose magnitude has no positive
  // counterpart in the same type, and the highest unsigned one, which would print as -1 if it were
  // read as signed.
  const int8_t i8 = -128;
  const uint64_t u64 = 18446744073709551615ULL;
  const int64_t i64 = std::numeric_limits<int64_t>::min();
  // Booleans are read as 16-bit words, and a word of 2 has to come out as "1", not as its number.
  const uint16_t b2 = 2, b0 = 0;
  EXPECT_EQ(DC::InternalInt8ToStr(&i8), "-128");
  EXPECT_EQ(DC::InternalUInt64ToStr(&u64), "18446744073709551615");
  EXPECT_EQ(DC::InternalInt64ToStr(&i64), "-9223372036854775808");
  EXPECT_EQ(DC::InternalBoolToStr(&b2), "1");
  EXPECT_EQ(DC::InternalBoolToStr(&b0), "0");

  // The integer holds the value times 10000, so 12345 reads 1.2345. Trailing zeros are dropped
  // together with a bare separator, as in -20000 giving "-2". For -5000 the whole part is zero and
  // the sign has to come from the value itself. The smallest integer is the edge case for code
  // that negates first, since its negation does not fit.
  struct BcdCase {
    int64_t v;
    const char* text;
  } bcds[] = {{0, "0"}, {-20000, "-2"}, {12345, "1.2345"}, {-5000, "-0.5"}, {10100, "1.01"},
              {std::numeric_limits<int64_t>::min(), "-922337203685477.5808"}};
  for (const auto& c : bcds) EXPECT_EQ(DC::BCDText(c.v, '.'), c.text);

  AnsiString s;
  const int64_t v = 12345;
  // In this overload the text is followed by precision and scale. "1.2345" is too long for 4,2 and
  // reports truncation, yet the complete text is still left in s. At 10,2 the same text passes, as
  // it does in CheckByPrecisionAndScale.
  EXPECT_EQ(DC::InternalBCDToStr(&v, s, 4, 2), CS::csFractionTruncated);
  EXPECT_EQ(s, "1.2345");
  EXPECT_EQ(DC::InternalBCDToStr(&v, s, 10, 2), CS::csSuccess);
  // A local copy is changed, so the comma does not reach the shared settings that the other calls
  // use.
  TFormatSettings comma = FormatSettings();
  comma.DecimalSeparator = ',';
  const int64_t whole = 50000;
  // This overload takes the scale before the text and the maximum length after it, and it pads:
  // 50000 is 5, which scale 2 turns into "5,00". Both overloads take plain integers, so swapped
  // arguments would still compile.
  EXPECT_EQ(DC::InternalBCDToStr(&whole, 2, s, 10, comma), CS::csSuccess);
  EXPECT_EQ(s, "5,00");

  const double d = 0.1;
  EXPECT_EQ(DC::InternalFloatToStr(&d, s, 3, comma), CS::csSuccess);
  EXPECT_EQ(s, "0,1");
  // The digits expected are those that identify the single-precision value. Widening it to double
  // first and printing that would give a longer tail, 0.3333333432674408. The ten characters fit a
  // limit of 20, and a limit of 5 only costs decimals.
  const float f = 1.0f / 3;
  EXPECT_EQ(DC::InternalSingleToStr(&f, s, 20, FormatSettings()), CS::csSuccess);
  EXPECT_EQ(s, "0.33333334");
  EXPECT_EQ(DC::InternalSingleToStr(&f, s, 5, FormatSettings()), CS::csFractionTruncated);
  // Not-a-number is written as three characters with no decimals to drop, so a limit of 2 is an
  // overflow. The text is stored regardless.
  const double nan = std::nan("");
  EXPECT_EQ(DC::InternalFloatToStr(&nan, s, 2, FormatSettings()), CS::csValueOverflow);
  EXPECT_EQ(s, "Nan");
  // A large value switches to exponent form, which keeps it at four characters and within
  // precision 15. Written out in full it would have 21 digits.
  const double big = 1e20;
  EXPECT_EQ(DC::InternalFloatToStr(&big, s, 15, 2), CS::csSuccess);
  EXPECT_EQ(s, "1E20");
  // An extended value travels as exactly ten bytes. The in-memory type may be padded or have
  // another format, so the bytes go through the converter instead of a plain copy.
  uint8_t ext[10];
  NXBitConverter::ExtendedToBytes(static_cast<Extended>(-2.5), ext);
  EXPECT_EQ(DC::InternalExtendedToStr(ext, s, 4, FormatSettings()), CS::csSuccess);
  EXPECT_EQ(s, "-2.5");

  // Scale 3 pads the text to "-12.500", in the same way as the scaled integer above.
  const TBcd b = Bcd("-12.50");
  EXPECT_EQ(DC::InternalFmtBCDToStr(&b, 3, s, 10, FormatSettings()), CS::csSuccess);
  EXPECT_EQ(s, "-12.500");
  // Success here also means that the trailing zero of 12.50 is not taken for a second decimal lost
  // at scale 1.
  EXPECT_EQ(DC::InternalFmtBCDToStr(&b, s, 3, 1), CS::csSuccess);  // lead count: "-" only
}

// ---- parsing ------------------------------------------------------------------------

TEST(TextParsing, Numbers) {
  // Decimals are cut toward zero, so "12.7" gives 12 and "-0.5" gives 0, both with a status that
  // says so. Exponent text counts as an integer when its value is whole. Text that is no number,
  // or is beyond 64 bits, gives 0 and not the nearest limit.
  struct Case {
    const char* text;
    CS status;
    int64_t value;
  } cases[] = {
      {"42", CS::csSuccess, 42},
      {" -7 ", CS::csSuccess, -7},
      {"12.7", CS::csFractionTruncated, 12},
      {"-0.5", CS::csFractionTruncated, 0},
      {"1E3", CS::csSuccess, 1000},
      {"abc", CS::csInvalidIntegerValue, 0},
      {"1E30", CS::csValueOutOfRange, 0},
      {"-9223372036854775808", CS::csSuccess, std::numeric_limits<int64_t>::min()},
  };
  for (const auto& c : cases) {
    // The preset 99 appears in no row, so a failure path that returned without assigning the
    // output would be noticed. Callers may rely on 0 being set.
    int64_t v = 99;
    EXPECT_EQ(DC::InternalStrToNumber(c.text, v), c.status) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
  uint64_t u = 0;
  // The value 1.5E19 lies above the signed maximum of about 9.22E18 and below the unsigned one of
  // about 1.84E19, so it passes only if the range test is unsigned.
  EXPECT_EQ(DC::InternalStrToUNumber("1.5E19", u), CS::csSuccess);
  EXPECT_EQ(u, 15000000000000000000ULL);
  EXPECT_EQ(DC::InternalStrToUNumber("-1", u), CS::csValueOutOfRange);
  // The largest unsigned value has to survive exactly. A detour through double would round it up
  // to 2 to the power 64, which is out of range.
  EXPECT_EQ(DC::InternalStrToUNumber("18446744073709551615", u), CS::csSuccess);
  EXPECT_EQ(u, 18446744073709551615ULL);
}

// The flag to ignore errors changes what is stored but not what is reported. Without it a failed
// conversion leaves the destination alone; with it a usable substitute is stored, such as 127 for
// "300", 12 for "12.7" and 0 for "abc".
TEST(TextParsing, IntegerDestinations) {
  struct Case {
    const char* text;
    bool ignore;
    CS status;
    bool stored;
    int64_t value;
  } cases[] = {
      {" 42 ", false, CS::csSuccess, true, 42},
      {"300", false, CS::csValueOutOfRange, false, 0},
      {"300", true, CS::csValueOutOfRange, true, 127},
      {"-300", true, CS::csValueOutOfRange, true, -128},
      {"12.7", false, CS::csFractionTruncated, false, 0},
      {"12.7", true, CS::csFractionTruncated, true, 12},
      {"abc", false, CS::csInvalidIntegerValue, false, 0},
      {"abc", true, CS::csInvalidIntegerValue, true, 0},
      {"200.5", true, CS::csValueOutOfRange, true, 127},  // the larger status wins
  };
  for (const auto& c : cases) {
    // A new destination for each row, because the marker is what proves that a rejected value was
    // not written.
    Dest d;
    EXPECT_EQ(DC::InternalStrToInt8(c.text, d.bytes, c.ignore), c.status) << c.text;
    if (c.stored)
      EXPECT_EQ(d.As<int8_t>(), c.value) << c.text;
    else
      EXPECT_TRUE(d.Untouched(1)) << c.text;
  }
  // One destination serves several widths in a row. That works because each read covers just the
  // bytes the call before it has written.
  Dest d;
  EXPECT_EQ(DC::InternalStrToInt32("-0.5", d.bytes, true), CS::csFractionTruncated);
  EXPECT_EQ(d.As<int32_t>(), 0);
  EXPECT_EQ(DC::InternalStrToUInt16("65536", d.bytes, true), CS::csValueOutOfRange);
  EXPECT_EQ(d.As<uint16_t>(), 65535);
  Dest e;
  // Text beyond 64 bits stores 0 and not the maximum, following the 0 that InternalStrToNumber
  // gives for the same text. Clamping, as for "300" into 8 bits, needs a number that could be
  // parsed first.
  EXPECT_EQ(DC::InternalStrToInt64("1E30", e.bytes, false), CS::csValueOutOfRange);
  EXPECT_TRUE(e.Untouched(8));
  EXPECT_EQ(DC::InternalStrToInt64("1E30", e.bytes, true), CS::csValueOutOfRange);
  EXPECT_EQ(e.As<int64_t>(), 0);
  EXPECT_EQ(DC::InternalStrToUInt64("18446744073709551615", e.bytes, false), CS::csSuccess);
  EXPECT_EQ(e.As<uint64_t>(), 18446744073709551615ULL);
}

TEST(TextParsing, FloatsBcdAndBooleans) {
  Dest d;
  // A single comma is accepted as the decimal separator.
  EXPECT_EQ(DC::InternalStrToFloat("3,5", d.bytes, false), CS::csSuccess);
  EXPECT_EQ(d.As<double>(), 3.5);
  Dest e;
  // A comma and a point together are not read as grouped thousands; the text is invalid. With
  // errors ignored, 0 is stored.
  EXPECT_EQ(DC::InternalStrToFloat("1,234.5", e.bytes, false), CS::csInvalidNumericValue);
  EXPECT_TRUE(e.Untouched(8));
  EXPECT_EQ(DC::InternalStrToFloat("1,234.5", e.bytes, true), CS::csInvalidNumericValue);
  EXPECT_EQ(e.As<double>(), 0.0);
  // Four times 10 to the 38 is above the largest single, about 3.4028E38, and is clamped to that
  // value instead of becoming infinity.
  EXPECT_EQ(DC::InternalStrToSingle("4E38", d.bytes, true), CS::csValueOutOfRange);
  EXPECT_EQ(d.As<float>(), std::numeric_limits<float>::max());
  // Below FLT_MAX, though above 3.4E38.
  EXPECT_EQ(DC::InternalStrToSingle("3.40282E38", d.bytes, false), CS::csSuccess);
  EXPECT_EQ(d.As<float>(), 3.40282E38f);
  Dest s;
  EXPECT_EQ(DC::InternalStrToSingle("-4E38", s.bytes, false), CS::csValueOutOfRange);
  EXPECT_TRUE(s.Untouched(4));
  // The exponent is beyond double as well, whose largest value is about 1.8E308. The result is the
  // largest finite double, again not infinity.
  EXPECT_EQ(DC::InternalStrToFloat("1E400", d.bytes, true), CS::csValueOutOfRange);
  EXPECT_EQ(d.As<double>(), std::numeric_limits<double>::max());
  // The value 2.25 is exact in binary, so an exact comparison holds after the trip through the
  // ten-byte form.
  EXPECT_EQ(DC::InternalStrToExtended(" 2.25 ", d.bytes, false), CS::csSuccess);
  EXPECT_EQ(NXBitConverter::BytesToExtended(d.bytes), 2.25L);

  Dest b;
  // The stored integer is 1.25 times 10000. Precision and scale of 0 mean that no limit is
  // applied.
  EXPECT_EQ(DC::InternalStrToBCD("1.25", b.bytes, 0, 0, false), CS::csSuccess);
  EXPECT_EQ(b.As<int64_t>(), 12500);
  Dest b2;
  EXPECT_EQ(DC::InternalStrToBCD("x", b2.bytes, 0, 0, false), CS::csInvalidNumericValue);
  EXPECT_TRUE(b2.Untouched(8));
  EXPECT_EQ(DC::InternalStrToBCD("x", b2.bytes, 0, 0, true), CS::csInvalidNumericValue);
  EXPECT_EQ(b2.As<int64_t>(), 0);
  Dest f;
  // The comma separates the decimals, so the value is 123.456. At scale 2 the last digit is cut
  // and not rounded, which gives 123.45 and not 123.46. It is stored because errors are ignored,
  // though the status still reports the lost digit.
  EXPECT_EQ(DC::InternalStrToFmtBCD("123,456", f.bytes, 5, 2, true), CS::csInvalidValueScale);
  EXPECT_EQ(Text(f.As<TBcd>()), "123.45");

  // True is stored as a 16-bit -1, with all bits set, and not as 1. Words match in either case and
  // with spaces around them. Numeric text is judged by its value, so "2" is true and "0.0" is
  // false.
  struct BoolCase {
    const char* text;
    CS status;
    int16_t value;
  } bools[] = {{"TRUE", CS::csSuccess, -1}, {"false", CS::csSuccess, 0}, {"2", CS::csSuccess, -1},
               {"0.0", CS::csSuccess, 0},   {" True ", CS::csSuccess, -1},
               {"yes", CS::csInvalidBooleanValue, 0}};
  for (const auto& c : bools) {
    Dest x;
    EXPECT_EQ(DC::InternalStrToBool(c.text, x.bytes, true), c.status) << c.text;
    EXPECT_EQ(x.As<int16_t>(), c.value) << c.text;
  }
  Dest y;
  EXPECT_EQ(DC::InternalStrToBool("yes", y.bytes, false), CS::csInvalidBooleanValue);
  EXPECT_TRUE(y.Untouched(2));
}

TEST(TextParsing, Guids) {
  const char* guid = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";
  // The stored form always has both braces. Missing ones are added, be it both or just the closing
  // one, and spaces around the text are dropped. The letters keep the case they came in. An odd
  // character such as G in place of a hex digit makes the text invalid.
  struct Case {
    const char* text;
    bool ignore;
    CS status;
    const char* stored;  // nullptr: nothing written
  } cases[] = {
      {guid, false, CS::csSuccess, guid},
      {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", false, CS::csSuccess, "{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}"},
      {" {0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0 ", false, CS::csSuccess, guid},
      {"x", false, CS::csInvalidGUIDValue, nullptr},
      {"x", true, CS::csInvalidGUIDValue, "{00000000-0000-0000-0000-000000000000}"},
      {"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1FG}", false, CS::csInvalidGUIDValue, nullptr},
  };
  for (const auto& c : cases) {
    // The text takes 38 characters, and the string comparison also needs the terminating zero
    // behind them.
    char buf[40];
    std::memset(buf, 0x7F, sizeof buf);
    // The source length goes in as -5 and valid rows still succeed, so the end of the text is not
    // taken from it. On a stored result both lengths come back as 38, even for the bare
    // 36-character text, because the braces are counted.
    int32_t sl = -5, dl = 0;
    EXPECT_EQ(DC::InternalStrToGUID(c.text, sl, buf, dl, c.ignore), c.status) << c.text;
    if (c.stored) {
      EXPECT_STREQ(buf, c.stored);
      EXPECT_EQ(dl, 38);
      EXPECT_EQ(sl, 38);  // the characters copied
    } else {
      EXPECT_EQ(buf[0], 0x7F);
    }
  }

  uint8_t bytes[16];
  // Byte i has i as its high half and 15 - i as its low half: 0x0F, 0x1E, 0x2D and so on up to
  // 0xF0. The expected text lists them in that very order, so none of the leading groups may have
  // its bytes swapped.
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(i * 16 + 15 - i);
  char buf[40] = {};
  int32_t sl = 16, dl = 0;
  EXPECT_EQ(DC::InternalBytesToGUID(bytes, sl, buf, dl, false), CS::csSuccess);
  EXPECT_STREQ(buf, guid);
  // One byte short of the 16 that are needed. The value is refused, and then either nothing or the
  // all-zero text is stored, depending on the flag.
  sl = 15;
  std::memset(buf, 0x7F, sizeof buf);
  EXPECT_EQ(DC::InternalBytesToGUID(bytes, sl, buf, dl, false), CS::csInvalidGUIDValue);
  EXPECT_EQ(buf[0], 0x7F);
  EXPECT_EQ(DC::InternalBytesToGUID(bytes, sl, buf, dl, true), CS::csInvalidGUIDValue);
  EXPECT_STREQ(buf, "{00000000-0000-0000-0000-000000000000}");
}

TEST(TextParsing, GuidToBytesReportsEveryFailure) {
  const char* guid = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";
  uint8_t expect[16];
  for (int i = 0; i < 16; ++i) expect[i] = static_cast<uint8_t>(i * 16 + 15 - i);
  // The digits are read with or without braces and dashes, and reading stops after 16 bytes: in
  // the row of 40 digits the final eight are ignored. A room of 15 cannot hold the value, so not
  // even a part of it is written; with errors ignored, the room is filled with zeros instead.
  struct Case {
    const char* text;
    int32_t room;
    bool ignore;
    CS status;
    int written;  // 0: nothing, 16: the value, -1: zeros of the room
  } cases[] = {
      {guid, 16, false, CS::csSuccess, 16},
      {guid, 20, false, CS::csSuccess, 16},
      {"0F1E2D3C4B5A69788796A5B4C3D2E1F0ABCDEF01", 16, false, CS::csSuccess, 16},
      {guid, 15, false, CS::csBinaryTruncated, 0},
      {guid, 15, true, CS::csBinaryTruncated, -1},
      {"{0F1E2D3C-4B5A}", 16, false, CS::csInvalidGUIDValue, 0},
      {"not a guid at all, not at all!!", 16, false, CS::csInvalidGUIDValue, 0},
  };
  for (const auto& c : cases) {
    uint8_t buf[24];
    // The buffer is larger than the biggest room in the table, 20, and the marker tells a skipped
    // write from zeros.
    std::memset(buf, 0xAB, sizeof buf);
    EXPECT_EQ(DC::InternalGUIDToBytes(c.text, static_cast<int32_t>(std::strlen(c.text)), buf, c.room, c.ignore),
              c.status)
        << c.text << " " << c.room;
    if (c.written == 16) {
      EXPECT_EQ(std::memcmp(buf, expect, 16), 0) << c.text;
    } else if (c.written == 0) {
      EXPECT_EQ(buf[0], 0xAB) << c.text;
    } else {
      for (int i = 0; i < c.room; ++i) EXPECT_EQ(buf[i], 0) << i;
    }
  }
  // With errors ignored a short text stores what could be read, zero-filled.
  uint8_t buf[16];
  // Twelve hex digits give six bytes, the last being 0x5A. The buffer was never initialised, so
  // the zero expected at index 6 has to come from the call itself.
  EXPECT_EQ(DC::InternalGUIDToBytes("{0F1E2D3C-4B5A}", 15, buf, 16, true), CS::csInvalidGUIDValue);
  EXPECT_EQ(buf[0], 0x0F);
  EXPECT_EQ(buf[5], 0x5A);
  EXPECT_EQ(buf[6], 0);
}

// ---- narrowing --------------------------------------------------------------------

namespace {

// One row of the signed narrowing table. The first letter of the name is more than a label: a
// leading U makes the test read the result back as unsigned, so new rows have to follow that
// naming.
struct NarrowCase {
  const char* name;
  CS (*fn)(int64_t, void*, bool);
  int64_t value;
  CS status;
  int64_t clamped;  // what is stored (always stored with errors ignored)
  int width;
};

// Widens a stored result of the given byte width to 64 bits, so that one table can hold the
// expectations for several destination types.
int64_t ReadSigned(const Dest& d, int width, bool isUnsigned) {
  switch (width) {
    case 1: return isUnsigned ? d.As<uint8_t>() : d.As<int8_t>();
    case 2: return isUnsigned ? d.As<uint16_t>() : d.As<int16_t>();
    // The cast is needed. Without it the two branches would share the type uint32_t, and a stored
    // -2147483648 would be returned as +2147483648. The narrower widths are promoted to int and do
    // not have this problem.
    case 4: return isUnsigned ? static_cast<int64_t>(d.As<uint32_t>()) : d.As<int32_t>();
    // Eight bytes are read as signed in both cases. The rows expect nothing above the signed
    // maximum here, so unsigned results compare correctly too.
    default: return d.As<int64_t>();
  }
}

}  // namespace

// Each limit is tried exactly and one step beyond it. A value outside the range becomes the
// nearest limit, so -1 into an unsigned type gives 0 and does not wrap to the maximum. The
// smallest 64-bit integer is tried against 8 bits as the farthest case.
TEST(Narrowing, SignedSourcesAtAndBeyondLimits) {
  const int64_t i64min = std::numeric_limits<int64_t>::min(), i64max = std::numeric_limits<int64_t>::max();
  const NarrowCase cases[] = {
      {"Int8", DC::InternalInt64ToInt8, 127, CS::csSuccess, 127, 1},
      {"Int8", DC::InternalInt64ToInt8, 128, CS::csValueOutOfRange, 127, 1},
      {"Int8", DC::InternalInt64ToInt8, -128, CS::csSuccess, -128, 1},
      {"Int8", DC::InternalInt64ToInt8, -129, CS::csValueOutOfRange, -128, 1},
      {"Int8", DC::InternalInt64ToInt8, i64min, CS::csValueOutOfRange, -128, 1},
      {"UInt8", DC::InternalInt64ToUInt8, 255, CS::csSuccess, 255, 1},
      {"UInt8", DC::InternalInt64ToUInt8, 256, CS::csValueOutOfRange, 255, 1},
      {"UInt8", DC::InternalInt64ToUInt8, -1, CS::csValueOutOfRange, 0, 1},
      {"Int16", DC::InternalInt64ToInt16, 32767, CS::csSuccess, 32767, 2},
      {"Int16", DC::InternalInt64ToInt16, 32768, CS::csValueOutOfRange, 32767, 2},
      {"Int16", DC::InternalInt64ToInt16, -32769, CS::csValueOutOfRange, -32768, 2},
      {"UInt16", DC::InternalInt64ToUInt16, 65535, CS::csSuccess, 65535, 2},
      {"UInt16", DC::InternalInt64ToUInt16, 65536, CS::csValueOutOfRange, 65535, 2},
      {"UInt16", DC::InternalInt64ToUInt16, -1, CS::csValueOutOfRange, 0, 2},
      {"Int32", DC::InternalInt64ToInt32, 2147483647, CS::csSuccess, 2147483647, 4},
      {"Int32", DC::InternalInt64ToInt32, 2147483648LL, CS::csValueOutOfRange, 2147483647, 4},
      {"Int32", DC::InternalInt64ToInt32, -2147483649LL, CS::csValueOutOfRange, -2147483648LL, 4},
      {"UInt32", DC::InternalInt64ToUInt32, 4294967295LL, CS::csSuccess, 4294967295LL, 4},
      {"UInt32", DC::InternalInt64ToUInt32, 4294967296LL, CS::csValueOutOfRange, 4294967295LL, 4},
      {"UInt32", DC::InternalInt64ToUInt32, -1, CS::csValueOutOfRange, 0, 4},
      {"UInt64", DC::InternalInt64ToUInt64, i64max, CS::csSuccess, i64max, 8},
      {"UInt64", DC::InternalInt64ToUInt64, -1, CS::csValueOutOfRange, 0, 8},
  };
  for (const auto& c : cases) {
    const bool isUnsigned = c.name[0] == 'U';
    // The same value is converted twice, once refusing errors and once ignoring them. The status
    // must agree, and only the second destination may hold the clamped value.
    Dest strict, lenient;
    EXPECT_EQ(c.fn(c.value, strict.bytes, false), c.status) << c.name << " " << c.value;
    EXPECT_EQ(c.fn(c.value, lenient.bytes, true), c.status) << c.name << " " << c.value;
    EXPECT_EQ(ReadSigned(lenient, c.width, isUnsigned), c.clamped) << c.name << " " << c.value;
    if (c.status == CS::csSuccess)
      EXPECT_EQ(ReadSigned(strict, c.width, isUnsigned), c.value);
    else
      EXPECT_TRUE(strict.Untouched(static_cast<size_t>(c.width))) << c.name << " " << c.value;
  }
  // The 32-bit sources.
  Dest d;
  EXPECT_EQ(DC::InternalInt32ToInt8(-129, d.bytes, true), CS::csValueOutOfRange);
  EXPECT_EQ(d.As<int8_t>(), -128);
  EXPECT_EQ(DC::InternalInt32ToUInt8(300, d.bytes, true), CS::csValueOutOfRange);
  EXPECT_EQ(d.As<uint8_t>(), 255);
  EXPECT_EQ(DC::InternalInt32ToInt16(-40000, d.bytes, true), CS::csValueOutOfRange);
  EXPECT_EQ(d.As<int16_t>(), -32768);
  EXPECT_EQ(DC::InternalInt32ToUInt16(70000, d.bytes, true), CS::csValueOutOfRange);
  EXPECT_EQ(d.As<uint16_t>(), 65535);
  EXPECT_EQ(DC::InternalInt32ToUInt32(-1, d.bytes, true), CS::csValueOutOfRange);
  EXPECT_EQ(d.As<uint32_t>(), 0u);
  // Sign extension would turn -5 into a huge unsigned number, so a negative source has to be
  // caught before it is widened.
  EXPECT_EQ(DC::InternalInt32ToUInt64(-5, d.bytes, true), CS::csValueOutOfRange);
  EXPECT_EQ(d.As<uint64_t>(), 0u);
  EXPECT_EQ(DC::InternalInt32ToUInt64(5, d.bytes, false), CS::csSuccess);
  EXPECT_EQ(d.As<uint64_t>(), 5u);
}

TEST(Narrowing, UnsignedSourcesReadAsUnsigned) {
  // Read as signed, the largest value would be -1, which fits 8 bits and would pass unnoticed. The
  // other constant is 2 to the power 63, the first one that no longer fits a signed 64-bit
  // destination.
  const uint64_t top = 18446744073709551615ULL, half = 9223372036854775808ULL;
  struct Case {
    CS (*fn)(uint64_t, void*, bool);
    uint64_t value;
    CS status;
    int64_t stored;
    int width;
    bool isUnsigned;
  } cases[] = {
      {DC::InternalUInt64ToInt8, 127, CS::csSuccess, 127, 1, false},
      {DC::InternalUInt64ToInt8, 128, CS::csValueOutOfRange, 127, 1, false},
      {DC::InternalUInt64ToInt8, top, CS::csValueOutOfRange, 127, 1, false},
      {DC::InternalUInt64ToUInt8, 256, CS::csValueOutOfRange, 255, 1, true},
      {DC::InternalUInt64ToInt16, 40000, CS::csValueOutOfRange, 32767, 2, false},
      {DC::InternalUInt64ToInt16, top, CS::csValueOutOfRange, 32767, 2, false},
      {DC::InternalUInt64ToUInt16, 65535, CS::csSuccess, 65535, 2, true},
      {DC::InternalUInt64ToInt32, half, CS::csValueOutOfRange, 2147483647, 4, false},
      {DC::InternalUInt64ToUInt32, 4294967296ULL, CS::csValueOutOfRange, 4294967295LL, 4, true},
      {DC::InternalUInt64ToInt64, half - 1, CS::csSuccess, std::numeric_limits<int64_t>::max(), 8, false},
      {DC::InternalUInt64ToInt64, half, CS::csValueOutOfRange, std::numeric_limits<int64_t>::max(), 8, false},
  };
  for (const auto& c : cases) {
    Dest strict, lenient;
    EXPECT_EQ(c.fn(c.value, strict.bytes, false), c.status) << c.value;
    EXPECT_EQ(c.fn(c.value, lenient.bytes, true), c.status) << c.value;
    EXPECT_EQ(ReadSigned(lenient, c.width, c.isUnsigned), c.stored) << c.value;
    if (c.status != CS::csSuccess) {
      EXPECT_TRUE(strict.Untouched(static_cast<size_t>(c.width)));
    }
  }
}

TEST(Narrowing, FloatsIntoInt64AndUInt64) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  // Floating sources differ from integer ones: out of range gives 0 and no limit. The value 2 to
  // the power 63 is too large for the signed type and fits the unsigned one, while its negative is
  // the exact signed minimum. For -2.5 into unsigned, the range error takes precedence over the
  // lost fraction. Not-a-number reports truncation and yields the pattern with just the top bit
  // set, which is the signed minimum or 2 to the power 63.
  struct Case {
    double v;
    CS sStatus;
    int64_t sValue;
    CS uStatus;
    uint64_t uValue;
  } cases[] = {
      {0.0, CS::csSuccess, 0, CS::csSuccess, 0},
      {-2.5, CS::csFractionTruncated, -2, CS::csValueOutOfRange, 0},
      {2.5, CS::csFractionTruncated, 2, CS::csFractionTruncated, 2},
      {9223372036854775808.0, CS::csValueOutOfRange, 0, CS::csSuccess, 9223372036854775808ULL},
      {-9223372036854775808.0, CS::csSuccess, std::numeric_limits<int64_t>::min(), CS::csValueOutOfRange, 0},
      {1.5e19, CS::csValueOutOfRange, 0, CS::csSuccess, 15000000000000000000ULL},
      {18446744073709551616.0, CS::csValueOutOfRange, 0, CS::csValueOutOfRange, 0},
      {inf, CS::csValueOutOfRange, 0, CS::csValueOutOfRange, 0},
      {-inf, CS::csValueOutOfRange, 0, CS::csValueOutOfRange, 0},
      {nan, CS::csFractionTruncated, std::numeric_limits<int64_t>::min(), CS::csFractionTruncated,
       9223372036854775808ULL},
  };
  for (const auto& c : cases) {
    int64_t s = 1;
    uint64_t u = 1;
    EXPECT_EQ(DC::InternalFloatToInt64(&c.v, s), c.sStatus) << c.v;
    EXPECT_EQ(s, c.sValue) << c.v;
    EXPECT_EQ(DC::InternalFloatToUInt64(&c.v, u), c.uStatus) << c.v;
    EXPECT_EQ(u, c.uValue) << c.v;
    // Rounding to single precision keeps each of these values on the same side of its limit, so
    // the status must not change with the source type.
    const float f = static_cast<float>(c.v);
    EXPECT_EQ(DC::InternalSingleToInt64(&f, s), c.sStatus) << c.v;
    uint8_t ext[10];
    NXBitConverter::ExtendedToBytes(static_cast<Extended>(c.v), ext);
    EXPECT_EQ(DC::InternalExtendedToInt64(ext, s), c.sStatus) << c.v;
    EXPECT_EQ(s, c.sValue) << c.v;
    EXPECT_EQ(DC::InternalExtendedToUInt64(ext, u), c.uStatus) << c.v;
  }
}

TEST(Narrowing, DecimalsIntoIntegers) {
  int64_t s;
  uint64_t u;
  // This is -2.5 in units of a ten-thousandth. It is cut toward zero to -2, and for the unsigned
  // result the sign counts as a range error, which gives 0.
  const int64_t b = -25000;
  EXPECT_EQ(DC::InternalBCDToInt64(&b, s), CS::csFractionTruncated);
  EXPECT_EQ(s, -2);
  EXPECT_EQ(DC::InternalBCDToUInt64(&b, u), CS::csValueOutOfRange);
  EXPECT_EQ(u, 0u);
  const int64_t w = 30000;
  EXPECT_EQ(DC::InternalBCDToUInt64(&w, u), CS::csSuccess);
  EXPECT_EQ(u, 3u);

  // Packed decimals clamp to the nearest limit where the floating sources above give 0. Twenty
  // nines become the maximum of either type, and their negative becomes the signed minimum or an
  // unsigned 0.
  struct Case {
    const char* text;
    CS sStatus;
    int64_t sValue;
    CS uStatus;
    uint64_t uValue;
  } cases[] = {
      {"12.75", CS::csFractionTruncated, 12, CS::csFractionTruncated, 12},
      {"-12", CS::csSuccess, -12, CS::csValueOutOfRange, 0},
      {"9223372036854775808", CS::csValueOutOfRange, std::numeric_limits<int64_t>::max(), CS::csSuccess,
       9223372036854775808ULL},
      {"-99999999999999999999", CS::csValueOutOfRange, std::numeric_limits<int64_t>::min(),
       CS::csValueOutOfRange, 0},
      {"99999999999999999999", CS::csValueOutOfRange, std::numeric_limits<int64_t>::max(),
       CS::csValueOutOfRange, std::numeric_limits<uint64_t>::max()},
  };
  for (const auto& c : cases) {
    const TBcd bcd = Bcd(c.text);
    EXPECT_EQ(DC::InternalFmtBCDToInt64(&bcd, s), c.sStatus) << c.text;
    EXPECT_EQ(s, c.sValue) << c.text;
    EXPECT_EQ(DC::InternalFmtBCDToUInt64(&bcd, u), c.uStatus) << c.text;
    EXPECT_EQ(u, c.uValue) << c.text;
  }
}

TEST(BcdHelpers, ScaledWrites) {
  // Scale says how many of the four stored decimals may be used. At scale 2 the value 12345, which
  // is 1.2345, is cut to 12300, and at scale 0 to 10000. The cut goes toward zero for negatives as
  // well. The limit does not apply when precision and scale are both 0, or when the scale is
  // negative; with precision 10, a scale of 0 does count.
  struct Case {
    int64_t value;
    int32_t precision, scale;
    bool ignore;
    CS status;
    bool stored;
    int64_t result;
  } cases[] = {
      {12345, 10, 2, false, CS::csInvalidValueScale, false, 0},
      {12345, 10, 2, true, CS::csInvalidValueScale, true, 12300},
      {-12345, 10, 2, true, CS::csInvalidValueScale, true, -12300},
      {12345, 0, 0, false, CS::csSuccess, true, 12345},
      {12345, 10, 4, false, CS::csSuccess, true, 12345},
      {12300, 10, 2, false, CS::csSuccess, true, 12300},
      {12345, 10, 0, true, CS::csInvalidValueScale, true, 10000},
      {12345, 10, -1, false, CS::csSuccess, true, 12345},
  };
  for (const auto& c : cases) {
    Dest d;
    EXPECT_EQ(DC::WriteInt64AsBCD(c.value, d.bytes, c.precision, c.scale, c.ignore), c.status) << c.value;
    if (c.stored)
      EXPECT_EQ(d.As<int64_t>(), c.result);
    else
      EXPECT_TRUE(d.Untouched(8));
  }
  Dest u;
  // The scaled form is a signed 64-bit integer, so the largest unsigned value cannot be held and
  // must be refused, not stored as -1.
  EXPECT_EQ(DC::WriteUInt64AsBCD(18446744073709551615ULL, u.bytes, 0, 0, false), CS::csValueOutOfRange);
  EXPECT_TRUE(u.Untouched(8));
}

TEST(BcdHelpers, FloatsIntoScaledBcd) {
  // The value 0.1 has no exact binary form, yet its 1000 units must not be reported as truncated.
  // Real surplus digits are cut: 1.23456 is 12345.6 units and gives 12345. The clamp for 1e20 is
  // 922337203685477 whole units of value with zero decimals, slightly below the integer maximum.
  // Not-a-number counts as out of range and stores 0.
  struct Case {
    Extended value;
    bool currency, ignore;
    CS status;
    bool stored;
    int64_t result;
  } cases[] = {
      {0.1L, false, false, CS::csSuccess, true, 1000},
      {1.23456L, false, false, CS::csFractionTruncated, false, 0},
      {1.23456L, false, true, CS::csFractionTruncated, true, 12345},
      {-1.23456L, false, true, CS::csFractionTruncated, true, -12345},
      {1e20L, false, true, CS::csValueOutOfRange, true, 9223372036854770000LL},
      {-1e20L, false, false, CS::csValueOutOfRange, false, 0},
      {1.23450008L, true, false, CS::csSuccess, true, 12345},  // below 0.09 of a unit: not reported
      {1.23455L, true, false, CS::csFractionTruncated, false, 0},
      {1.23459999L, true, false, CS::csFractionTruncated, false, 0},
      {std::nanl(""), false, true, CS::csValueOutOfRange, true, 0},
  };
  for (const auto& c : cases) {
    Dest d;
    // The currency routine tolerates a small remainder: 1.23450008 is 12345.0008 units and passes.
    // It does not round up, though, since 1.23459999, just short of 12346 units, is still
    // reported.
    const CS st = c.currency ? DC::InternalCurrencyToBCD(c.value, d.bytes, 0, 0, c.ignore)
                             : DC::InternalExtendedToBCD(c.value, d.bytes, 0, 0, c.ignore);
    EXPECT_EQ(st, c.status) << static_cast<double>(c.value);
    if (c.stored)
      EXPECT_EQ(d.As<int64_t>(), c.result) << static_cast<double>(c.value);
    else
      EXPECT_TRUE(d.Untouched(8));
  }
}

TEST(BcdHelpers, PackedDecimalIntoScaledBcd) {
  // Zeros past the fourth decimal are no loss, so "1.250000" succeeds. Digits lost beyond the four
  // fixed decimals give the fraction status, whereas those lost to the requested scale give the
  // scale status: "1.25" at scale 1 becomes 12000, or 1.2.
  struct Case {
    const char* text;
    int32_t precision, scale;
    bool ignore;
    CS status;
    bool stored;
    int64_t result;
  } cases[] = {
      {"1.250000", 0, 0, false, CS::csSuccess, true, 12500},
      {"1.234567", 0, 0, false, CS::csFractionTruncated, false, 0},
      {"1.234567", 0, 0, true, CS::csFractionTruncated, true, 12345},
      {"-0.0001", 0, 0, false, CS::csSuccess, true, -1},
      {"922337203685477.5807", 0, 0, false, CS::csSuccess, true, std::numeric_limits<int64_t>::max()},
      {"-922337203685477.5808", 0, 0, false, CS::csSuccess, true, std::numeric_limits<int64_t>::min()},
      // Out of range: the clamped value is stored even without the flag.
      {"1000000000000000", 0, 0, false, CS::csValueOutOfRange, true, std::numeric_limits<int64_t>::max()},
      {"-1000000000000000", 0, 0, false, CS::csValueOutOfRange, true, std::numeric_limits<int64_t>::min()},
      {"1.25", 10, 1, false, CS::csInvalidValueScale, false, 0},
      {"1.25", 10, 1, true, CS::csInvalidValueScale, true, 12000},
  };
  for (const auto& c : cases) {
    Dest d;
    EXPECT_EQ(DC::InternalFmtBCDToBCDAsInt64(Bcd(c.text), d.bytes, c.precision, c.scale, c.ignore), c.status)
        << c.text;
    if (c.stored)
      EXPECT_EQ(d.As<int64_t>(), c.result) << c.text;
    else
      EXPECT_TRUE(d.Untouched(8)) << c.text;
  }
}

TEST(BcdHelpers, PackedDecimalIntoPackedDecimal) {
  // When the whole part is too long, the clamp is the largest number the precision and scale can
  // express, with the sign kept: -12345.6 at 4,1 becomes -999.9, and at 2,2 no whole digits are
  // left, hence 0.99. If decimals are in excess too, as in 123456.789, the range status is the one
  // reported. Precision and scale of 0 copy the value unchanged.
  struct Case {
    const char* text;
    int32_t precision, scale;
    bool ignore;
    CS status;
    const char* stored;  // nullptr: nothing
  } cases[] = {
      {"123.456", 5, 2, true, CS::csInvalidValueScale, "123.45"},
      {"123.456", 5, 2, false, CS::csInvalidValueScale, nullptr},
      {"-12345.6", 4, 1, true, CS::csValueOutOfRange, "-999.9"},
      {"-12345.6", 4, 1, false, CS::csValueOutOfRange, nullptr},
      {"12.5", 4, 1, false, CS::csSuccess, "12.5"},
      {"123.456", 0, 0, false, CS::csSuccess, "123.456"},
      {"123.456", 2, 2, true, CS::csValueOutOfRange, "0.99"},
      {"123456.789", 5, 2, true, CS::csValueOutOfRange, "999.99"},
  };
  for (const auto& c : cases) {
    Dest d;
    EXPECT_EQ(DC::InternalBCDToFmtBCD(Bcd(c.text), d.bytes, c.precision, c.scale, c.ignore), c.status) << c.text;
    if (c.stored)
      EXPECT_EQ(Text(d.As<TBcd>()), c.stored) << c.text;
    else
      EXPECT_TRUE(d.Untouched(34)) << c.text;
  }
}

TEST(CopyConverters, CopyTheirWidth) {
  // The eight bytes all differ, so a copy taken from the wrong offset would not compare equal.
  uint64_t src = 0x1122334455667788ULL;
  struct Case {
    TConvertProcedure fn;
    size_t width;
  } cases[] = {{DC::CopyByte, 1}, {DC::CopyInt16, 2}, {DC::CopyInt32, 4}, {DC::CopyInt64, 8}, {DC::CopyPtr, 8}};
  for (const auto& c : cases) {
    Dest d;
    TConvertInfo info;
    info.Source = &src;
    info.Dest = d.bytes;
    EXPECT_EQ(c.fn(info), CS::csSuccess);
    EXPECT_EQ(std::memcmp(d.bytes, &src, c.width), 0);
    // The byte right behind the copied width has to keep its marker. This catches a routine that
    // copies more than its type holds.
    EXPECT_EQ(d.bytes[c.width], 0xAB);
  }
}
