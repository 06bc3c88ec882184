/*
 * Exercises the packed decimal type TBcd and the helpers tested beside it: GUID and hex text, bit
 * conversions, safe-array error codes and cache metadata names. Most decimal tests parse text with
 * StrToBcd, run one operation and compare BcdToStr's output, so a fault in either text routine
 * shows up across many of them. Records that parsing would not yield, such as ones with trailing
 * fraction zeros or a negative zero, are built digit by digit with Make. The tests share no state,
 * so they can run in any order.
 */
#include "runtime/NXFunctionsBcd.h"
#include "runtime/NXTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace ombrix;

namespace {

// A TBcd from its precision, places and digit string.
TBcd Make(int precision, int places, const char* digits, bool negative = false) {
  // Zero-initialising clears the digits past the given string, which matters because a TBcd packs
  // two digits to a byte and an odd count leaves half a byte unused.
  TBcd b{};
  b.Precision = static_cast<uint8_t>(precision);
  // Places go in the low bits and the sign in the top bit, so -12.5 with its one place gives 0x81.
  b.SignSpecialPlaces = static_cast<uint8_t>(places | (negative ? 0x80 : 0));
  // Digits are stored exactly as passed, without trimming or checking against the precision. The
  // caller has to keep the string length and the precision in step.
  for (int k = 0; digits[k]; ++k) b.SetDigit(k, static_cast<uint8_t>(digits[k] - '0'));
  return b;
}

}  // namespace

// Fixes the binary layout: one precision byte, one byte for sign and places, then 32 bytes holding
// 64 half-byte digits. Code that copies the record as raw memory depends on these offsets.
TEST(NXFunctionsBcd, Layout) {
  TBcd b = StrToBcd("-12.5");
  uint8_t raw[34];
  std::memcpy(raw, &b, 34);
  EXPECT_EQ(raw[0], 3);          // precision
  EXPECT_EQ(raw[1], 0x80 | 1);   // sign and one place
  EXPECT_EQ(raw[2], 0x12);       // first digit in the high half
  EXPECT_EQ(raw[3], 0x50);
  for (int i = 4; i < 34; ++i) EXPECT_EQ(raw[i], 0);
}

// Scale counts fraction digits once trailing zeros are gone: digits 12340 with two places mean
// 123.40, so the scale is 1. Precision adds the integer digits without their leading zeros. Thus
// 0050 with three places is 0.050, trimmed to .05, and gives 2, while the zeros of the integer
// 1200 all count and give 4.
TEST(NXFunctionsBcd, MeasuringAndNormalizing) {
  EXPECT_EQ(GetBCDScale(Make(5, 2, "12340")), 1);
  EXPECT_EQ(GetBCDScale(Make(5, 2, "12345")), 2);
  EXPECT_EQ(GetBCDScale(Make(4, 1, "1234")), 1);
  EXPECT_EQ(GetBCDScale(Make(6, 3, "123400")), 1);
  // Three places against two digits: a record with more places than precision reports a scale of
  // 0.
  EXPECT_EQ(GetBCDScale(Make(2, 3, "12")), 0);
  EXPECT_EQ(GetBCDPrecision(Make(4, 0, "1200")), 4);
  EXPECT_EQ(GetBCDPrecision(Make(4, 3, "0050")), 2);
  EXPECT_EQ(GetBCDPrecision(Make(4, 2, "1205")), 4);
  EXPECT_EQ(GetBCDPrecision(Make(6, 2, "120050")), 5);
  EXPECT_EQ(GetBCDPrecision(Make(1, 0, "0")), 0);
  EXPECT_TRUE(IsBCDInt(Make(4, 2, "1200")));
  EXPECT_FALSE(IsBCDInt(Make(4, 2, "1201")));
  EXPECT_TRUE(IsBCDZero(Make(3, 1, "000")));

  // The result tells whether the value survived. 123.456 cut to two places becomes 123.45 without
  // rounding and returns false, and 123.4 squeezed into three digits loses its leading 1 and also
  // returns false. Even then the output is filled in and carries exactly the requested precision
  // and places.
  struct Case { TBcd in; int prec, places; const char* text; bool ok; } cases[] = {
      {Make(6, 3, "123456"), 5, 2, "123.45", false},
      {Make(4, 1, "1234"), 6, 2, "123.40", true},
      {Make(4, 1, "1234"), 3, 1, "23.4", false},
      {Make(2, 1, "05"), 2, 1, "0.5", true},
      {Make(4, 1, "1234", true), 4, 1, "-123.4", true},
  };
  for (const auto& c : cases) {
    TBcd out{};
    EXPECT_EQ(NormalizeBCD(c.in, out, c.prec, c.places), c.ok) << c.text;
    EXPECT_EQ(BcdToStr(out), c.text);
    EXPECT_EQ(out.Precision, c.prec);
    EXPECT_EQ(out.Places(), c.places);
  }
  TBcd out = Make(1, 0, "7");
  // A precision of 65 exceeds the 64 digits a record can hold, so the call is refused before the
  // output is written.
  EXPECT_FALSE(NormalizeBCD(Make(2, 0, "12"), out, 65, 0));
  EXPECT_EQ(BcdToStr(out), "7");  // untouched
  // Precision 5 leaves the low half of the last used byte clear.
  ASSERT_TRUE(NormalizeBCD(StrToBcd("1234.5678"), out, 5, 1) == false);
  EXPECT_EQ(out.Fraction[2] & 0x0F, 0);
}

TEST(NXFunctionsBcd, TextRoundTrips) {
  TBcd b0{};
  // Parsing trims leading zeros and trailing fraction zeros and drops the sign of zero. An
  // exponent is expanded into plain digits, so 1e63 needs 64 digits and fits while 1e64 needs 65
  // and fails. A null expected text means that just the success is checked in the loop.
  struct Case { const char* in; bool ok; const char* out; } cases[] = {
      {"0", true, "0"}, {"-0", true, "0"}, {"1.50", true, "1.5"}, {"0.050", true, "0.05"},
      {"-123.456", true, "-123.456"}, {"1E3", true, "1000"}, {"1.5e-3", true, "0.0015"},
      {"  42 ", true, "42"}, {"000123.4500", true, "123.45"},
      {"1e64", false, ""}, {"1e63", true, nullptr},
      {"", false, ""}, {"abc", false, ""}, {"1.2.3", false, ""}, {"1,5", false, ""},
      {"1e-65", false, ""},
  };
  for (const auto& c : cases) {
    TBcd b{};
    ASSERT_EQ(TryStrToBcd(c.in, b), c.ok) << c.in;
    if (c.ok && c.out) {
      EXPECT_EQ(BcdToStr(b), c.out) << c.in;
    }
  }
  ASSERT_TRUE(TryStrToBcd("1e63", b0));
  EXPECT_EQ(BcdToStr(b0), "1" + std::string(63, '0'));
  // 64 digits are the limit.
  const std::string d64(64, '9');
  TBcd b{};
  ASSERT_TRUE(TryStrToBcd(d64, b));
  EXPECT_EQ(b.Precision, 64);
  EXPECT_EQ(BcdToStr(b), d64);
  EXPECT_FALSE(TryStrToBcd(d64 + "9", b));
  // The places field holds at most 63.
  ASSERT_TRUE(TryStrToBcd("0." + std::string(62, '0') + "1", b));
  EXPECT_EQ(b.Places(), 63);
  EXPECT_EQ(BcdToStr(b), "0." + std::string(62, '0') + "1");
  EXPECT_FALSE(TryStrToBcd("0." + std::string(63, '0') + "1", b));
  // The record's places are all written.
  EXPECT_EQ(BcdToStr(Make(3, 2, "150")), "1.50");
  // Both digits belong to the fraction here, so the writer has to supply the zero before the
  // separator itself.
  EXPECT_EQ(BcdToStr(Make(2, 2, "05")), "0.05");
  TFormatSettings fs;
  fs.DecimalSeparator = ',';
  // The same settings go to both calls; the comma is accepted as separator here, whereas the
  // default settings reject "1,5" above.
  EXPECT_EQ(BcdToStr(StrToBcd("3,25", fs), fs), "3,25");
  EXPECT_THROW(StrToBcd("x"), EBcdException);
}

TEST(NXFunctionsBcd, Arithmetic) {
  // Sums and differences keep the larger number of places of the two operands, hence "3.0" and
  // "0.0". Products add the places up, so -7.25 times 2 stays "-14.50". Quotients drop trailing
  // zeros, so 1.5 / 1.5 is "1".
  struct Case { const char* a; const char* b; const char* sum; const char* diff; const char* prod; const char* quot; } cases[] = {
      {"1.5", "1.5", "3.0", "0.0", "2.25", "1"},
      {"10", "4", "14", "6", "40", "2.5"},
      {"-7.25", "2", "-5.25", "-9.25", "-14.50", "-3.625"},
      {"0.1", "0.2", "0.3", "-0.1", "0.02", "0.5"},
      {"99999999999999999999", "1", "100000000000000000000", "99999999999999999998",
       "99999999999999999999", "99999999999999999999"},
  };
  for (const auto& c : cases) {
    const TBcd a = StrToBcd(c.a), b = StrToBcd(c.b);
    EXPECT_EQ(BcdToStr(BcdAdd(a, b)), c.sum) << c.a << "+" << c.b;
    EXPECT_EQ(BcdToStr(BcdSubtract(a, b)), c.diff) << c.a << "-" << c.b;
    EXPECT_EQ(BcdToStr(BcdMultiply(a, b)), c.prod) << c.a << "*" << c.b;
    EXPECT_EQ(BcdToStr(BcdDivide(a, b)), c.quot) << c.a << "/" << c.b;
  }
  // Quotients carry 64 digits (63 places at most), the last one rounded.
  const std::string third = BcdToStr(BcdDivide(StrToBcd("1"), StrToBcd("3")));
  EXPECT_EQ(third, "0." + std::string(63, '3'));
  const std::string twoThirds = BcdToStr(BcdDivide(StrToBcd("2"), StrToBcd("3")));
  EXPECT_EQ(twoThirds, "0." + std::string(62, '6') + "7");
  const std::string big = BcdToStr(BcdDivide(StrToBcd("200"), StrToBcd("3")));
  // Two integer digits leave 62 places out of 64 digits: 61 sixes and the rounded 7.
  EXPECT_EQ(big, "66." + std::string(61, '6') + "7");
  EXPECT_EQ(BcdDivide(StrToBcd("200"), StrToBcd("3")).Precision, 64);
  // A product beyond 64 digits is rounded in its fraction.
  const TBcd p = BcdMultiply(StrToBcd("1" + std::string(10, '0') + "." + std::string(40, '5')),
                             StrToBcd("0." + std::string(40, '5')));
  EXPECT_EQ(p.Precision, 64);
  // The exact product has 80 places. Its integer part, 5555555555, takes ten digits, which leaves
  // 64 - 10 = 54 for the fraction.
  EXPECT_EQ(p.Places(), 54);
  const TBcd q = BcdMultiply(StrToBcd("0.5"), StrToBcd("0." + std::string(62, '0') + "1"));
  EXPECT_EQ(BcdToStr(q), "0." + std::string(62, '0') + "1");  // 0.5e-63 rounds up
  // Overflow of the integer part and division by zero raise.
  EXPECT_THROW(BcdMultiply(StrToBcd(std::string(40, '9')), StrToBcd(std::string(30, '9'))), EBcdOverflowException);
  EXPECT_THROW(BcdAdd(StrToBcd(std::string(64, '9')), StrToBcd("1")), EBcdOverflowException);
  EXPECT_THROW(BcdDivide(StrToBcd("1"), StrToBcd("0.00")), EBcdException);
  // Rounding half away from zero.
  EXPECT_EQ(BcdToStr(BcdRound(StrToBcd("2.345"), 2)), "2.35");
  EXPECT_EQ(BcdToStr(BcdRound(StrToBcd("-2.345"), 2)), "-2.35");
  // The carry runs through all the nines and adds an integer digit, while the number of places
  // stays at two.
  EXPECT_EQ(BcdToStr(BcdRound(StrToBcd("9.995"), 2)), "10.00");
  EXPECT_EQ(BcdToStr(BcdRound(StrToBcd("2.344"), 2)), "2.34");
  EXPECT_EQ(BcdToStr(BcdNegate(StrToBcd("5"))), "-5");
}

TEST(NXFunctionsBcd, Comparison) {
  // Must stay strictly ascending, because the expected result is derived from the indexes alone.
  // The pair -1.5 and -1.49 checks that a larger magnitude sorts lower among negatives.
  const char* ordered[] = {"-100", "-1.5", "-1.49", "0", "0.001", "1", "1.0000001", "10", "99.99"};
  for (size_t i = 0; i < std::size(ordered); ++i)
    for (size_t j = 0; j < std::size(ordered); ++j) {
      const int expect = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(BcdCompare(StrToBcd(ordered[i]), StrToBcd(ordered[j])), expect) << ordered[i] << " " << ordered[j];
    }
  // 15.00 and 15.0 differ in precision and places but are equal, so comparison goes by value and
  // not by the stored bytes.
  EXPECT_EQ(BcdCompare(Make(4, 2, "1500"), Make(3, 1, "150")), 0);
  EXPECT_EQ(BcdCompare(Make(1, 0, "0", true), Make(1, 0, "0")), 0);  // -0 equals 0
}

TEST(NXFunctionsBcd, NumberConversions) {
  // The magnitude of INT64_MIN does not fit in an int64_t, so the conversion can't simply negate
  // its argument.
  EXPECT_EQ(BcdToStr(IntegerToBcd(INT64_MIN)), "-9223372036854775808");
  EXPECT_EQ(BcdToStr(UInt64ToBcd(UINT64_MAX)), "18446744073709551615");
  int64_t i;
  uint64_t u;
  // The fraction is cut toward zero, giving -12 and not -13.
  EXPECT_TRUE(TryBcdToInt64(StrToBcd("-12.9"), i) && i == -12);
  EXPECT_FALSE(TryBcdToInt64(StrToBcd("9223372036854775808"), i));
  EXPECT_TRUE(TryBcdToInt64(StrToBcd("-9223372036854775808"), i) && i == INT64_MIN);
  EXPECT_FALSE(TryBcdToUInt64(StrToBcd("-1"), u));
  EXPECT_EQ(BcdToDouble(StrToBcd("0.1")), 0.1);
  EXPECT_EQ(BcdToDouble(StrToBcd("-1.5e10")), -1.5e10);
  // The double nearest to 0.1 is not exactly 0.1. Conversion yields the short decimal that reads
  // back to the same double, not its full binary expansion.
  EXPECT_EQ(BcdToStr(DoubleToBcd(0.1)), "0.1");
  EXPECT_EQ(BcdToStr(DoubleToBcd(1.5e-7)), "0.00000015");
  TBcd b{};
  EXPECT_FALSE(TryDoubleToBcd(std::numeric_limits<double>::quiet_NaN(), b));
  EXPECT_FALSE(TryDoubleToBcd(1e300, b));  // needs more than 64 digits
  // Currency is a 64-bit integer counting ten-thousandths, so -12345 stands for -1.2345. Going
  // back, 1.23456 scales to 12345.6 and is rounded to 12346.
  EXPECT_EQ(BcdToStr(CurrencyToBCD(-12345)), "-1.2345");
  EXPECT_EQ(CurrencyToBCD(5).Precision, 32);
  EXPECT_EQ(CurrencyToBCD(5).Places(), 4);
  EXPECT_EQ(BCDToCurrency(StrToBcd("1.23456")), 12346);
  EXPECT_EQ(BCDToCurrency(StrToBcd("-922337203685477.5808")), INT64_MIN);
  EXPECT_THROW(BCDToCurrency(StrToBcd("1e20")), EBcdOverflowException);
  EXPECT_EQ(Exponent10(0), 1.0);
  EXPECT_EQ(Exponent10(18), 1e18);
  // Compared with a tolerance of a few units in the last place, while the two smaller powers must
  // match exactly.
  EXPECT_DOUBLE_EQ(Exponent10(25), 1e25);
}

TEST(NXFunctionsBcd, GuidAndHex) {
  TGUID g{};
  ASSERT_TRUE(TryStrToGUID("{00112233-4455-6677-8899-aabbccddeeff}", g));
  EXPECT_EQ(g.D1, 0x00112233u);
  EXPECT_EQ(g.D2, 0x4455);
  EXPECT_EQ(g.D3, 0x6677);
  EXPECT_EQ(g.D4[0], 0x88);
  EXPECT_EQ(g.D4[7], 0xFF);
  EXPECT_EQ(ConvertGUIDToString(g, true), "{00112233-4455-6677-8899-AABBCCDDEEFF}");
  EXPECT_EQ(ConvertGUIDToString(TGUID{}, false), "00000000-0000-0000-0000-000000000000");
  // Braces, hyphens and hex digits must all be in place, and nothing may follow the closing brace.
  for (const char* bad : {"", "00112233-4455-6677-8899-aabbccddeeff", "{00112233-4455-6677-8899-aabbccddeefg}",
                          "{00112233+4455-6677-8899-aabbccddeeff}", "{00112233-4455-6677-8899-aabbccddeeff}x"})
    EXPECT_FALSE(TryStrToGUID(bad, g)) << bad;

  EXPECT_EQ(BytesToHexStr(TBytes{0x01, 0xAB}), "01ab");
  EXPECT_EQ(BytesToHexStr(TBytes{}), "");
  EXPECT_EQ(BytesToHexStr(TBytes{0x01, 0xAB}, ":-"), "01:ab");
  // An explicit empty separator is an error, unlike leaving the argument out.
  EXPECT_THROW(BytesToHexStr(TBytes{1}, ""), Exception);
  // With an odd number of digits the first one forms a byte of its own, so "abc" reads as 0A BC.
  EXPECT_EQ(HexToBytes("abc"), (TBytes{0x0A, 0xBC}));
  EXPECT_EQ(HexToBytes("0g"), (TBytes{0x00}));
  EXPECT_EQ(HexToBytes("1G"), (TBytes{0x10}));
  // Decoding stops at the first character that isn't a hex digit. The result still has one byte
  // per pair of characters, with zeros from there on, so the valid "01" at the end is not read.
  EXPECT_EQ(HexToBytes("ffzz01"), (TBytes{0xFF, 0x00, 0x00}));
  EXPECT_EQ(HexToBytes(""), TBytes{});
}

TEST(NXFunctionsBcd, BitConversions) {
  EXPECT_EQ(NXBitConverter::SingleToInt32Bits(1.0f), 0x3F800000);
  EXPECT_EQ(NXBitConverter::Int32BitsToSingle(0x40490FDB), 3.14159274f);
  const TBytes ten = NXBitConverter::ExtendedToBytes(1.0L);
  ASSERT_EQ(ten.size(), 10u);
  // 1.0 in x87 form: mantissa 0x8000000000000000, exponent 0x3FFF.
  EXPECT_EQ(ten, (TBytes{0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}));
  EXPECT_EQ(NXBitConverter::BytesToExtended(ten), 1.0L);
  EXPECT_EQ(NXBitConverter::BytesToExtended(NXBitConverter::ExtendedToBytes(-2.5L)), -2.5L);
  EXPECT_THROW(NXBitConverter::BytesToExtended(TBytes(9)), Exception);
}

TEST(NXFunctionsBcd, SafeArrayCodesAndCacheMetadata) {
  EXPECT_NO_THROW(SafeArrayCheck(0));
  // Codes of zero and above pass. The cast codes below have their top bit set, which makes them
  // negative.
  EXPECT_NO_THROW(SafeArrayCheck(5));
  try {
    SafeArrayCheck(static_cast<int32_t>(0x8002000B));
    FAIL();
  } catch (const ESafeArrayBoundsError& e) {
    EXPECT_STREQ(e.what(), "Variant array bounds error");
    EXPECT_EQ(e.ErrorCode(), static_cast<int32_t>(0x8002000B));
  }
  try {
    SafeArrayError(static_cast<int32_t>(0x8002000D));
    FAIL();
  } catch (const ESafeArrayLockedError& e) {
    EXPECT_STREQ(e.what(), "Variant array locked");
  }
  try {
    SafeArrayCheck(-1);
    FAIL();
  } catch (const ESafeArrayBoundsError&) {
    FAIL() << "wrong class";
  } catch (const ESafeArrayError& e) {
    EXPECT_STREQ(e.ClassName(), "ESafeArrayError");
    EXPECT_EQ(e.ErrorCode(), -1);
  }
  EXPECT_EQ(CacheMetaDataToStr(TCacheMetadata::cmHour), "Hour");
  EXPECT_EQ(CacheMetaDataToStr(TCacheMetadata::cmDay), "Day");
  EXPECT_EQ(CacheMetaDataToStr(TCacheMetadata::cmMonth), "Month");
  EXPECT_EQ(CacheMetaDataToStr(TCacheMetadata::cmTrue), "True");
  EXPECT_EQ(CacheMetaDataToStr(TCacheMetadata::cmFalse), "False");
}

TEST(NXFunctionsBcd, RoundTripsThroughDoubleAndText) {
  // Decimals of up to 15 significant digits survive decimal -> double ->
  // decimal; every decimal survives decimal -> text -> decimal.
  uint64_t seed = 42;
  // The fixed seed gives the same 2000 values on every run, so a failure can be repeated. The
  // multiplication wraps modulo 2^64 by design, and the shift drops the low bits, which are the
  // least random in such a generator.
  auto next = [&seed] { seed = seed * 6364136223846793005ull + 1442695040888963407ull; return seed >> 11; };
  for (int i = 0; i < 2000; ++i) {
    const int digits = 1 + static_cast<int>(next() % 15);
    std::string text;
    if (next() % 2) text.push_back('-');
    std::string body;
    for (int k = 0; k < digits; ++k) body.push_back(static_cast<char>('0' + next() % 10));
    // Ranges from 0 to digits inclusive. For the body "507", 0 gives "0.507", 1 gives "5.07" and 3
    // gives "507" with no separator.
    const int point = static_cast<int>(next() % (digits + 1));
    text += body.substr(0, static_cast<size_t>(point)).empty() ? "0" : body.substr(0, static_cast<size_t>(point));
    if (point < digits) text += "." + body.substr(static_cast<size_t>(point));
    const TBcd b = StrToBcd(text);
    // Compares values, not text, since parsing drops trailing zeros that the generated text may
    // contain.
    EXPECT_EQ(BcdCompare(StrToBcd(BcdToStr(b)), b), 0) << text;
    EXPECT_EQ(BcdCompare(DoubleToBcd(BcdToDouble(b)), b), 0) << text;
  }
  // 64-digit values keep every digit through text.
  const std::string big = "-1234567890123456789012345678901234567890.123456789012345678901234";
  // 40 integer and 24 fraction digits make exactly 64, and the last is not zero, so the text
  // itself must come back unchanged.
  EXPECT_EQ(BcdToStr(StrToBcd(big)), big);
}
