// The exact numeric structure: text, packed decimal and double forms.
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "runtime/NXNumeric.h"

using namespace ombrix;

namespace {

// Fills only the low 64 bits, least significant byte first; val[8] to val[15] stay zero. 12345 is
// stored as 0x39, 0x30.
DB_NUMERIC Num(uint64_t low, uint8_t precision, uint8_t scale, uint8_t sign) {
  DB_NUMERIC n{};
  n.precision = precision;
  n.scale = scale;
  n.sign = sign;
  for (int k = 0; k < 8; ++k) n.val[k] = static_cast<uint8_t>(low >> (8 * k));
  return n;
}

}  // namespace

TEST(NXNumeric, ToText) {
  struct Case {
    DB_NUMERIC n;
    const char* text;
  } cases[] = {
      {Num(12345, 5, 2, 1), "123.45"}, {Num(12345, 5, 2, 0), "-123.45"}, {Num(12345, 5, 2, 2), "-123.45"},
      {Num(12345, 7, 7, 1), "0.0012345"}, {Num(12345, 5, 0, 1), "12345"}, {Num(12345, 5, 5, 1), "0.12345"},
      {Num(0, 5, 2, 0), "0.00"}, {Num(0, 5, 0, 0), "0"},
  };
  // The scale alone places the point, and signs 0 and 2 both print a minus unless the magnitude is
  // zero.
  for (const Case& c : cases) EXPECT_EQ(DBNumericToStr(c.n), c.text);
  DB_NUMERIC all{};
  // All bits set is 2^128 - 1, the largest magnitude, with 39 digits.
  std::memset(all.val, 0xFF, sizeof all.val);
  all.precision = 39;
  all.sign = 1;
  EXPECT_EQ(DBNumericToStr(all), "340282366920938463463374607431768211455");
}

// A precision smaller than the digit count cuts from the left: 12345 with precision 3 and scale 2
// keeps 345 and reads "3.45".
TEST(NXNumeric, ToBcdKeepsLastPrecisionDigits) {
  struct Case {
    DB_NUMERIC n;
    const char* text;
    int precision;
  } cases[] = {
      {Num(12345, 5, 2, 1), "123.45", 5}, {Num(12345, 3, 2, 1), "3.45", 3},  {Num(12345, 7, 2, 1), "123.45", 7},
      {Num(12345, 5, 2, 0), "-123.45", 5}, {Num(12345, 5, 2, 2), "123.45", 5}, {Num(0, 5, 3, 0), "0.00", 8},
  };
  // Sign 2 comes out positive here, whereas DBNumericToStr prints it with a minus.
  for (const Case& c : cases) {
    const TBcd b = DBNumericToBCD(c.n);
    EXPECT_EQ(BcdToStr(b), c.text);
    EXPECT_EQ(b.Precision, c.precision);
  }
  // Zero does not keep its own shape: precision 5 and scale 3 turn into 8 and 2, and the negative
  // sign is dropped.
  const TBcd z = DBNumericToBCD(Num(0, 5, 3, 0));
  EXPECT_EQ(z.Places(), 2);
  EXPECT_FALSE(z.IsNegative());
}

TEST(NXNumeric, ToBcdRefusesWhatATBcdCannotHold) {
  EXPECT_THROW(DBNumericToBCD(Num(1, 65, 0, 1)), Exception);
  EXPECT_THROW(DBNumericToBCD(Num(1, 10, 64, 1)), Exception);
  // 64 digits with 63 places is the largest shape accepted; the two calls above each go one beyond
  // it.
  EXPECT_NO_THROW(DBNumericToBCD(Num(1, 64, 63, 1)));
}

TEST(NXNumeric, FromBcd) {
  const DB_NUMERIC a = BCDToDBNumeric(StrToBcd("123.45"));
  EXPECT_EQ(a.precision, 5);
  EXPECT_EQ(a.scale, 2);
  EXPECT_EQ(a.sign, 1);
  // The 14 bytes not listed are zero, so the comparison also proves that the upper magnitude is
  // clear.
  const uint8_t want[16] = {0x39, 0x30};
  EXPECT_EQ(std::memcmp(a.val, want, 16), 0);
  const DB_NUMERIC b = BCDToDBNumeric(StrToBcd("-0.5"));
  EXPECT_EQ(b.scale, 1);
  EXPECT_EQ(b.sign, 0);
  EXPECT_EQ(b.val[0], 5);
  // 2^128 - 1 fits; one more digit does not.
  EXPECT_EQ(DBNumericToStr(BCDToDBNumeric(StrToBcd("340282366920938463463374607431768211455"))),
            "340282366920938463463374607431768211455");
  EXPECT_THROW(BCDToDBNumeric(StrToBcd("340282366920938463463374607431768211456")), Exception);
  try {
    // ADD_FAILURE is reached only when nothing was thrown. Forty nines are one digit longer than
    // the largest magnitude.
    BCDToDBNumeric(StrToBcd(std::string(40, '9')));
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Numeric overflow");
  }
}

TEST(NXNumeric, DoubleForms) {
  EXPECT_DOUBLE_EQ(DBNumericToDouble(Num(12345, 5, 2, 1)), 123.45);
  EXPECT_DOUBLE_EQ(DBNumericToDouble(Num(12345, 5, 2, 0)), -123.45);
  DB_NUMERIC all{};
  std::memset(all.val, 0xFF, sizeof all.val);
  all.sign = 1;
  all.scale = 10;
  // Neighbouring doubles near 3.4e28 lie about 4.4e12 apart, so the tolerance allows roughly two
  // steps.
  EXPECT_NEAR(DBNumericToDouble(all), 3.4028236692093846e28, 1e13);
  const DB_NUMERIC d = DoubleToDBNumeric(1.5, 10, 2);
  // The precision is counted from the digits of 1.50, not taken from the requested 10.
  EXPECT_EQ(d.precision, 3);
  EXPECT_EQ(d.scale, 2);
  EXPECT_EQ(d.sign, 1);
  EXPECT_EQ(d.val[0], 150);
  // A requested precision and scale of 0 do not cut the places of -2.25.
  EXPECT_EQ(DBNumericToStr(DoubleToDBNumeric(-2.25, 0, 0)), "-2.25");
  EXPECT_ANY_THROW(DoubleToDBNumeric(std::numeric_limits<double>::quiet_NaN(), 10, 2));
}

// text -> TBcd -> DB_NUMERIC -> text and back through the packed form.
TEST(NXNumeric, RoundTrips) {
  for (const char* t : {"0.001", "-98765432109876543210.12345", "42", "-7", "0.5"}) {
    SCOPED_TRACE(t);
    const DB_NUMERIC n = BCDToDBNumeric(StrToBcd(t));
    EXPECT_EQ(DBNumericToStr(n), t);
    // The same structure must also give the text back through the packed decimal.
    EXPECT_EQ(BcdToStr(DBNumericToBCD(n)), t);
  }
}
