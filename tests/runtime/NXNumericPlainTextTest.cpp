// Plain decimal text straight into the numeric structure, and the numeric
// structure back to text, each against the general route it short-cuts.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/NXConvert.h"
#include "runtime/NXNumeric.h"

using namespace ombrix;

namespace {

// The 128-bit integer is a compiler extension, and __extension__ keeps pedantic builds from
// objecting to it. Its width is exactly that of the 16 magnitude bytes in DB_NUMERIC.
__extension__ typedef unsigned __int128 UInt128;

// The general route: packed decimal, normalised to the precision and scale,
// into the structure.
DB_NUMERIC ThroughBcd(const std::string& text, int precision, int scale) {
  TBcd out{};
  NormalizeBCD(StrToBcd(text), out, precision, scale);
  return BCDToDBNumeric(out);
}

// Spells out every field, so that one string comparison covers precision, scale, sign and all 16
// magnitude bytes, and a failure shows which of them differ.
std::string Show(const DB_NUMERIC& n) {
  std::string s = "p" + std::to_string(n.precision) + " s" + std::to_string(n.scale) + " sign" +
                  std::to_string(n.sign) + " val";
  for (uint8_t b : n.val) s += " " + std::to_string(b);
  return s;
}

// The digit-by-digit text of the structure (the form the fast composer
// must keep).
std::string ReferenceText(const DB_NUMERIC& v) {
  UInt128 m = 0;
  // The magnitude is little-endian, so the bytes are taken from index 15 down to 0. With val[0] =
  // 0x39 and val[1] = 0x30 this builds 0x3039, which is 12345.
  for (int k = 15; k >= 0; --k) m = (m << 8) | v.val[k];
  std::string d;
  while (m != 0) {
    d.insert(d.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  }
  const size_t scale = v.scale;
  // Zero leaves before the sign is looked at, so a negative zero with scale 2 reads "0.00" without
  // a minus.
  if (d.empty()) return scale == 0 ? "0" : "0." + std::string(scale, '0');
  // Only sign 1 is positive; 0 and 2 both give a minus.
  std::string r = v.sign != 1 ? "-" : "";
  if (scale == 0) return r + d;
  // 12345 with scale 2 splits into "123" and "45". With scale 5 no digit is left before the point,
  // so the last return supplies "0." and, for scale 7, two filling zeros: "0.0012345".
  if (scale < d.size()) return r + d.substr(0, d.size() - scale) + "." + d.substr(d.size() - scale);
  return r + "0." + std::string(scale - d.size(), '0') + d;
}

}  // namespace

// Runs each text through all 780 pairs of precision 0 to 38 and scale 0 to precision. Most pairs
// cannot hold the longer texts, so both routes must also agree on which digits they drop.
TEST(NXNumericPlainText, MatchesThePackedDecimalRoute) {
  const std::vector<std::string> texts = {
      "0", "-0", "0.0", "-0.000", "00000", "000123.4500", "1", "-1", "5", "123.45", "-123.45",
      "0.5", "-0.5", "0.001", "-0.001", "1.5", "999999.9", "-999999.95", "12345678901234567890",
      "-12345678901234567890.123456789012345678", "99999999999999999999999999999999999999",
      "-99999999999999999999999999999999999999", "0.000000000000000000000000000001",
      "-123456789012345678901234567890.123456789012345678901234567890123",  // 64 digits, 33 places
      "1.000000000000000000000000000000000000000000000000000000000000001",  // 63 places
      "000000000000000000000000000000000000000000000000000000000000000.5",
  };
  for (const std::string& text : texts) {
    for (int precision = 0; precision <= 38; ++precision) {
      for (int scale = 0; scale <= precision; ++scale) {
        DB_NUMERIC fast{};
        // An assertion, because after a refusal there would be no result to compare.
        ASSERT_TRUE(TryPlainDecimalToDBNumeric(text, precision, scale, fast)) << text;
        const DB_NUMERIC slow = ThroughBcd(text, precision, scale);
        ASSERT_EQ(Show(fast), Show(slow)) << text << " as (" << precision << "," << scale << ")";
      }
    }
  }
}

TEST(NXNumericPlainText, ScaleThirtyAndLeadingZeros) {
  DB_NUMERIC n{};
  ASSERT_TRUE(TryPlainDecimalToDBNumeric("-00012.340000000000000000000000000009", 38, 30, n));
  EXPECT_EQ(DBNumericToStr(n), "-12.340000000000000000000000000009");
  EXPECT_EQ(n.sign, 0);
  // Digits beyond the precision's integer part are dropped, as the packed
  // decimal route drops them; a negative value cut to zero keeps its sign.
  ASSERT_TRUE(TryPlainDecimalToDBNumeric("-12345.678", 4, 2, n));
  // Precision 4 with scale 2 leaves two integer digits, so 12345 becomes 45. The places are cut,
  // not rounded: .678 gives .67.
  EXPECT_EQ(DBNumericToStr(n), "-45.67");
  ASSERT_TRUE(TryPlainDecimalToDBNumeric("-0.001", 5, 2, n));
  EXPECT_EQ(n.sign, 0);
  // The structure still holds the negative sign here, but the text of a zero magnitude does not
  // show it.
  EXPECT_EQ(DBNumericToStr(n), "0.00");
}

// A refusal must be reported by the return value alone, so that the caller can fall back to the
// packed decimal with its output record as it was.
TEST(NXNumericPlainText, OtherFormsAndWidePrecisionsTakeTheGeneralRoute) {
  const std::string sixtyFive(65, '9');
  const struct {
    std::string text;
    int precision, scale;
  } refused[] = {
      {"", 10, 2}, {"-", 10, 2}, {".5", 10, 2}, {"5.", 10, 2}, {"+5", 10, 2}, {" 5", 10, 2},
      {"5 ", 10, 2}, {"1e3", 10, 2}, {"1,5", 10, 2}, {"--1", 10, 2}, {"1.2.3", 10, 2},
      {sixtyFive, 38, 0},                                        // more than 64 digits
      {"0." + std::string(64, '1'), 38, 30},                      // more than 63 places
      {"1.5", 65, 30}, {"-123.45", 39, 2}, {"123.45", 64, 30},    // beyond 38 digits
      {"1.5", 10, 11}, {"1.5", -1, 0}, {"1.5", 10, -1},
  };
  for (const auto& c : refused) {
    DB_NUMERIC n{};
    // 77 is a marker that no accepted call here could produce; finding it again shows that the
    // refusal did not write the precision.
    n.precision = 77;
    EXPECT_FALSE(TryPlainDecimalToDBNumeric(c.text, c.precision, c.scale, n)) << c.text;
    EXPECT_EQ(n.precision, 77) << c.text;
  }
  // The general route still answers the wide ones (a DECIMAL(65,30) column
  // is read at the packed decimal's 64 digits).
  const DB_NUMERIC wide = ThroughBcd("-1234.5678", 64, 30);
  // Scale 30 fills the four given places with 26 zeros.
  EXPECT_EQ(DBNumericToStr(wide), "-1234.567800000000000000000000000000");
  EXPECT_EQ(wide.precision, 64);
  EXPECT_EQ(wide.scale, 30);
  EXPECT_EQ(wide.sign, 0);
}

TEST(NXNumericPlainText, TextOfTheStructureMatchesDigitByDigit) {
  std::mt19937_64 random(20261214);
  std::vector<DB_NUMERIC> values;
  // The low halves sit where the number of digits changes, up to 10^19, the largest power of ten
  // that fits 64 bits. Combined with four high halves they carry such values across the 64-bit
  // border.
  const uint64_t edges[] = {0, 1, 9, 10, 99, 1000000000000000000ull, 9999999999999999999ull,
                            10000000000000000000ull, UINT64_MAX};
  for (uint64_t hi : {uint64_t{0}, uint64_t{1}, uint64_t{0x8000000000000000ull}, UINT64_MAX})
    for (uint64_t lo : edges)
      for (uint8_t scale : {0, 1, 2, 19, 20, 38, 39, 40, 63})
        for (uint8_t sign : {0, 1, 2}) {
          DB_NUMERIC n{};
          n.precision = 38;
          // The magnitude has at most 39 digits, so scales 40 and 63 force zeros between the point
          // and the first digit.
          n.scale = scale;
          n.sign = sign;
          for (int k = 0; k < 8; ++k) {
            n.val[k] = static_cast<uint8_t>(lo >> (8 * k));
            n.val[8 + k] = static_cast<uint8_t>(hi >> (8 * k));
          }
          values.push_back(n);
        }
  for (int i = 0; i < 2000; ++i) {
    DB_NUMERIC n{};
    n.precision = 38;
    n.scale = static_cast<uint8_t>(random() % 45);
    n.sign = static_cast<uint8_t>(random() % 2);
    // Magnitudes of every width, not only full 128-bit ones.
    const int bytes = static_cast<int>(random() % 17);
    // A width of 0 leaves the magnitude zero, and 16 fills all of it.
    for (int k = 0; k < bytes; ++k) n.val[k] = static_cast<uint8_t>(random());
    values.push_back(n);
  }
  for (const DB_NUMERIC& n : values) ASSERT_EQ(DBNumericToStr(n), ReferenceText(n)) << Show(n);
}

TEST(NXNumericPlainText, ExactDoubleMatchesTheParsedText) {
  std::mt19937_64 random(1214);
  int taken = 0;
  for (int i = 0; i < 20000; ++i) {
    DB_NUMERIC n{};
    n.precision = 38;
    // Scales run to 25 to cross the limit of 22 places; 10^22 is the largest power of ten a double
    // holds exactly.
    n.scale = static_cast<uint8_t>(random() % 26);
    n.sign = static_cast<uint8_t>(random() % 3);
    const int bytes = static_cast<int>(random() % 9);
    for (int k = 0; k < bytes; ++k) n.val[k] = static_cast<uint8_t>(random());
    // The mask keeps bits 48 to 52. With up to seven random bytes the value stays under 2^53; an
    // eighth byte in val[7] can still lift it above.
    if (i % 7 == 0) n.val[6] &= 0x1F;  // just below 2^53
    double fast = 0, parsed = 0;
    const bool exact = TryDBNumericToDoubleExact(n, fast);
    ASSERT_TRUE(TryStrToFloat(DBNumericToStr(n), parsed));
    if (!exact) continue;
    ++taken;
    // The same double, sign of zero included.
    ASSERT_EQ(std::memcmp(&fast, &parsed, sizeof fast), 0) << DBNumericToStr(n) << " " << fast << " " << parsed;
  }
  // Without this floor the test would also pass if every value were refused.
  EXPECT_GT(taken, 10000);
  // Beyond 2^53 or 22 places the parse decides.
  DB_NUMERIC big{};
  big.sign = 1;
  big.val[6] = 0x20;  // 2^53
  double d = 7;
  EXPECT_FALSE(TryDBNumericToDoubleExact(big, d));
  DB_NUMERIC fine{};
  fine.sign = 1;
  fine.val[0] = 1;
  fine.scale = 23;
  EXPECT_FALSE(TryDBNumericToDoubleExact(fine, d));
  // Both refusals left the 7 in place.
  EXPECT_EQ(d, 7);
}
