/*
 * Checks conversions between text and floating-point, integer, fixed-point currency and boolean
 * values. The Try forms report failure through their result and hand the value back through a
 * reference, while the plain forms throw EConvertError. Most tests walk a table of inputs, and
 * compare the value only when the conversion is expected to succeed. The inputs cluster around
 * type limits, rounding ties and the points where the text changes notation.
 */
#include "runtime/NXConvert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ombrix;

TEST(NXConvert, GeneralFloatText) {
  // The text uses the fewest digits that still identify the double, hence 17 digits for 0.1 + 0.2
  // but one for 0.1. Plain notation holds below 1E15 and down to 0.00001; beyond either end the
  // exponent form takes over. Negative zero loses its sign.
  struct Case { double v; const char* text; } cases[] = {
      {0, "0"}, {1, "1"}, {-2.5, "-2.5"}, {0.1, "0.1"}, {1e20, "1E20"}, {1.5e-7, "1.5E-7"},
      {1e15, "1E15"}, {123456789012345.0, "123456789012345"}, {0.00001, "0.00001"},
      {0.000001, "1E-6"}, {1.0 / 3, "0.3333333333333333"}, {2.0 / 3, "0.6666666666666666"},
      {-1234.5678, "-1234.5678"}, {1e300, "1E300"}, {-0.0, "0"}, {1e14, "100000000000000"},
      {0.0001234, "0.0001234"}, {-1e-5, "-0.00001"}, {5e-324, "5E-324"}, {0.1 + 0.2, "0.30000000000000004"}, {2.2250738585072014e-308, "2.2250738585072014E-308"},
      {1.7976931348623157e308, "1.7976931348623157E308"}, {999999999999999.9, "999999999999999.9"}, {1.0 / 7, "0.14285714285714285"}, {-1.25e-100, "-1.25E-100"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.v), c.text) << c.v;
  EXPECT_EQ(FloatToStr(std::numeric_limits<double>::quiet_NaN()), "Nan");
  EXPECT_EQ(FloatToStr(std::numeric_limits<double>::infinity()), "+Inf");
  EXPECT_EQ(FloatToStr(-std::numeric_limits<double>::infinity()), "-Inf");
  // The digits must be chosen at single precision: 0.1f widened to double is about 0.10000000149,
  // which would print many more digits.
  EXPECT_EQ(SingleToStr(0.1f), "0.1");
  EXPECT_EQ(SingleToStr(1.0f / 3), "0.33333334");
  EXPECT_EQ(SingleToStr(16777215.0f), "16777215");
  EXPECT_EQ(SingleToStr(3.40282347e38f), "3.4028235E38");
  EXPECT_EQ(SingleToStr(1e10f), "1E10");
  EXPECT_EQ(ExtendedToStr(0.1L), "0.1");
  TFormatSettings fs;
  fs.DecimalSeparator = ',';
  EXPECT_EQ(FloatToStr(3.25, fs), "3,25");
  EXPECT_EQ(FloatToStr(1.5e-7, fs), "1,5E-7");
}

TEST(NXConvert, FloatReading) {
  // Outer blanks are accepted, inner ones are not. Overflow (1e400) is a failure, but underflow
  // (1e-400) succeeds with zero.
  struct Case { const char* text; bool ok; double v; } cases[] = {
      {"1.5", true, 1.5},   {" -2.25 ", true, -2.25}, {"1E3", true, 1000}, {"1e-3", true, 0.001},
      {".5", true, 0.5},    {"5.", true, 5},          {"+7", true, 7},     {"", false, 0},
      {"1,5", false, 0},    {"1.2.3", false, 0},      {"abc", false, 0},   {"1E", false, 0},
      {"1e400", false, 0},  {"1e-400", true, 0},      {"-", false, 0},     {"1 2", false, 0},
  };
  for (const auto& c : cases) {
    // The preset value exposes a conversion that reports success without storing a result.
    double v = -99;
    EXPECT_EQ(TryStrToFloat(c.text, v), c.ok) << c.text;
    if (c.ok) { EXPECT_DOUBLE_EQ(v, c.v) << c.text; }
  }
  double v;
  ASSERT_TRUE(TryStrToFloat("NaN", v));
  EXPECT_TRUE(std::isnan(v));
  ASSERT_TRUE(TryStrToFloat("-Inf", v));
  EXPECT_TRUE(std::isinf(v) && v < 0);
  TFormatSettings fs;
  fs.DecimalSeparator = ',';
  ASSERT_TRUE(TryStrToFloat("3,5", v, fs));
  EXPECT_EQ(v, 3.5);
  // The configured separator replaces the dot; there is no fallback to it.
  EXPECT_FALSE(TryStrToFloat("3.5", v, fs));
  EXPECT_THROW(StrToFloat("x"), EConvertError);
  // Round trip of the general text.
  for (double d : {0.1, 123.456, -9.87654321e-12, 6.02214076e23}) {
    ASSERT_TRUE(TryStrToFloat(FloatToStr(d), v));
    EXPECT_NEAR(v, d, std::fabs(d) * 1e-14);
  }
  Extended e;
  // The difference of 1e-18 is far below a double's step near 1 (about 2.2e-16), so this passes
  // only if the text is parsed at a wider precision and never goes through double.
  ASSERT_TRUE(TryStrToExtended("1.000000000000000001", e));
  EXPECT_GT(e, 1.0L);
}

TEST(NXConvert, Integers) {
  int32_t i;
  int64_t l;
  uint64_t u;
  EXPECT_TRUE(TryStrToInt(" 42 ", i) && i == 42);
  EXPECT_TRUE(TryStrToInt("-2147483648", i) && i == INT32_MIN);
  EXPECT_FALSE(TryStrToInt("2147483648", i));
  EXPECT_TRUE(TryStrToInt64("-9223372036854775808", l) && l == INT64_MIN);
  EXPECT_FALSE(TryStrToInt64("9223372036854775808", l));
  EXPECT_TRUE(TryStrToUInt64("18446744073709551615", u) && u == UINT64_MAX);
  EXPECT_FALSE(TryStrToUInt64("18446744073709551616", u));
  EXPECT_FALSE(TryStrToUInt64("-1", u));
  // A dollar sign introduces hexadecimal digits.
  EXPECT_TRUE(TryStrToInt("$FF", i) && i == 255);
  EXPECT_FALSE(TryStrToInt("12a", i));
  EXPECT_FALSE(TryStrToInt("", i));
  EXPECT_FALSE(TryStrToInt("1.5", i));
  EXPECT_THROW(StrToInt("x"), EConvertError);
  EXPECT_EQ(IntToStr(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(UIntToStr(UINT64_MAX), "18446744073709551615");
}

TEST(NXConvert, FloatToIntegerNeverOverflowsACast) {
  int64_t r;
  uint64_t u;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // 9.3e18 is just beyond 2^63 (about 9.22e18). Casting such a value, a NaN or an infinity to an
  // integer is undefined in C++, so the range has to be tested before the cast.
  for (double bad : {nan, inf, -inf, 9.3e18, -9.3e18}) EXPECT_FALSE(TryRoundToInt64(bad, r)) << bad;
  EXPECT_TRUE(TryRoundToInt64(-9223372036854775808.0, r) && r == INT64_MIN);
  // The range is not symmetric: -2^63 fits but +2^63 does not. INT64_MAX converted to double
  // rounds up to 2^63, so an upper check written as "<=" against it would let this value through.
  EXPECT_FALSE(TryTruncToInt64(9223372036854775808.0, r));
  EXPECT_TRUE(TryRoundToInt64(2.5, r) && r == 2);   // half to even
  EXPECT_TRUE(TryRoundToInt64(3.5, r) && r == 4);
  EXPECT_TRUE(TryRoundToInt64(-2.5, r) && r == -2);
  EXPECT_TRUE(TryTruncToInt64(-2.9, r) && r == -2);
  EXPECT_FALSE(TryTruncToUInt64(-1, u));
  // The range applies after truncation: -0.5 becomes 0 and fits, while -1 does not.
  EXPECT_TRUE(TryTruncToUInt64(-0.5, u) && u == 0);
  // 1.5e19 exceeds INT64_MAX but not 2^64 (about 1.84e19), so it cannot be converted by way of a
  // signed integer.
  EXPECT_TRUE(TryTruncToUInt64(1.5e19, u) && u == 15000000000000000000ull);
  EXPECT_FALSE(TryTruncToUInt64(1.9e19, u));
  EXPECT_FALSE(TryRoundToUInt64(nan, u));
}

TEST(NXConvert, CurrencyText) {
  // Currency is an integer count of ten-thousandths: 12345 is 1.2345, and trailing zero decimals
  // are dropped.
  EXPECT_EQ(CurrToStr(12345), "1.2345");
  EXPECT_EQ(CurrToStr(-2500), "-0.25");
  EXPECT_EQ(CurrToStr(30000), "3");
  EXPECT_EQ(CurrToStr(100), "0.01");
  // INT64_MIN has no positive counterpart in 64 bits, so the sign cannot be removed by a plain
  // negation.
  EXPECT_EQ(CurrToStr(INT64_MIN), "-922337203685477.5808");
  // Digits past the fourth decimal round it: 1.23454 gives 12345 and 1.23456 gives 12346. The
  // limits need 19 exact digits, more than a double holds. The extreme exponents would overflow a
  // 64-bit counter once adjusted, yet must still resolve to failure or zero. The last entry shows
  // that tiny digits count when the exponent restores them: 1e-21 times 1e21 is 1, stored as
  // 10000.
  struct Case { const char* text; bool ok; Currency v; } cases[] = {
      {"1.2345", true, 12345},  {"-0.25", true, -2500},   {"3", true, 30000},
      {"1.23456", true, 12346}, {"1.23454", true, 12345}, {"-1.23455", true, -12346},
      {"1E2", true, 1000000},   {"922337203685477.5807", true, INT64_MAX},
      {"922337203685477.5808", false, 0}, {"-922337203685477.5808", true, INT64_MIN},
      {"abc", false, 0}, {"1e30", false, 0}, {"0.00001", true, 0},
      {"1e9223372036854775807", false, 0}, {"1e-9223372036854775807", true, 0},
      {"1e99999999999999999999", false, 0}, {"0.000000000000000000001e21", true, 10000},
  };
  for (const auto& c : cases) {
    Currency v = -1;
    EXPECT_EQ(TryStrToCurr(c.text, v), c.ok) << c.text;
    if (c.ok) { EXPECT_EQ(v, c.v) << c.text; }
  }
  Currency c;
  EXPECT_TRUE(TryFloatToCurr(1.5, c) && c == 15000);
  EXPECT_FALSE(TryFloatToCurr(1e300, c));
  EXPECT_FALSE(TryFloatToCurr(std::numeric_limits<double>::quiet_NaN(), c));
}

TEST(NXConvert, Booleans) {
  // The words match in either case; other text must be a number, with nonzero meaning true.
  struct Case { const char* text; bool ok; bool v; } cases[] = {
      {"TRUE", true, true}, {"false", true, false}, {"2", true, true}, {"0.0", true, false},
      {"yes", false, false}, {"", false, false},
  };
  for (const auto& c : cases) {
    // Starting from the opposite value makes a missing store visible.
    bool v = !c.v;
    EXPECT_EQ(TryStrToBool(c.text, v), c.ok) << c.text;
    if (c.ok) { EXPECT_EQ(v, c.v) << c.text; }
  }
  EXPECT_EQ(BoolToStr(true, true), "True");
  // Without the second argument the result is numeric, and true is written as -1.
  EXPECT_EQ(BoolToStr(true), "-1");
}
