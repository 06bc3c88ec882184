/*
 * Tests TBigInteger, a signed integer of arbitrary size stored as 32-bit words. One test replays
 * thousands of vectors from a data file; the others pin what such a table does not show, such as
 * the stored words, text and byte forms, error codes, in-place changes and cached reduction data.
 * That cache imposes an order of calls: a modulus or field polynomial has to be prepared before
 * ModMul, BarrettReduction or Mod_GF2m uses it. Expected values are mostly upper-case hex text,
 * built and read through two short helpers.
 */
#include <gtest/gtest.h>

#include <thread>

#include "TestUtil.h"
#include "security/crypto/QbBigInteger.h"
#include "security/crypto/QbErrors.h"
#include "security/crypto/QbRandom.h"

using namespace ombrix;
using namespace ombrix::test;

namespace {

// Reads hex digits without a prefix and with an optional minus sign. Its counterpart below prints
// upper-case digits without leading zeros, so expected texts must be written that way.
TBigInteger H(const std::string& s) { return TBigInteger(s, 16); }
std::string Hx(const TBigInteger& v) { return v.ToString(16); }

// Runs f once and compares both code and text of the error. A missing exception is recorded as a
// non-fatal failure, so the calling test goes on. Other exception types are not caught here and
// end that test.
template <class F>
void ExpectQbError(F f, TQbErrorCode code, const char* message) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected " << message;
  } catch (const EQbError& e) {
    EXPECT_EQ(e.ErrorCode(), code);
    EXPECT_STREQ(e.what(), message);
  }
}

// In a row, field 0 names the operation, the operands follow and the last field is the expected
// result. Results are compared as hex text, so the sign and the absence of leading zeros count
// too.
TEST(BigInteger, OracleTable) {
  auto rows = ReadTable(std::string(DataDir()) + "bigint_vectors.txt");
  // Without this check, an empty or shortened data file would let the loop pass while testing
  // little or nothing.
  ASSERT_GT(rows.size(), 6000u);
  size_t checked = 0;
  for (const auto& r : rows) {
    const std::string& op = r[0];
    TBigInteger a = H(r[1]);
    std::string got;
    if (op == "shl" || op == "shr") {
      // Shift counts are decimal numbers, unlike the big operands, which are hex.
      int s = std::stoi(r[2]);
      got = Hx(op == "shl" ? a.Shl_(s) : a.Shr_(s));
    } else if (op == "modpow") {
      got = Hx(a.ModPow(H(r[2]), H(r[3])));
    } else {
      TBigInteger b = H(r[2]);
      if (op == "add") got = Hx(a.Add(b));
      else if (op == "sub") got = Hx(a.Minus(b));
      else if (op == "mul") got = Hx(a.Mul(b));
      else if (op == "div") got = Hx(a.Div_(b));
      else if (op == "mod") got = Hx(a.Mod_(b));
      else if (op == "and") got = Hx(a.And_(b));
      else if (op == "or") got = Hx(a.Or_(b));
      else if (op == "xor") got = Hx(a.Xor_(b));
      else if (op == "gcd") got = Hx(a.GCD(b));
      else if (op == "modinv") {
        // A vector without an inverse expects the word "none". The exception is turned into that
        // word, so a wrongly raised error and a wrongly returned number both show up in the
        // comparison below.
        try {
          got = Hx(a.ModInverse(b));
        } catch (const EQbError& e) {
          EXPECT_EQ(e.ErrorCode(), TQbErrorCode::seValueHasNoInverse);
          got = "none";
        }
      } else {
        // Stops the test at once, so a misspelled or new operation in the data file cannot be
        // skipped unnoticed.
        FAIL() << "unknown op " << op;
      }
    }
    // Taken from the end because the number of operands varies: modpow has three, the other
    // operations two.
    std::string want = r.back();
    ASSERT_EQ(got, want) << op << " " << r[1] << " " << r[2];
    ++checked;
  }
  EXPECT_EQ(checked, rows.size());
}

// Results are in the normal form: values compare by their words.
TEST(BigInteger, NormalFormWords) {
  // GetData lists the least significant word first. Negative numbers are kept in two's complement
  // beside a sign flag, so the same word can mean two values: {0xFFFFFFFF} is -1 here but
  // 4294967295 when not negative.
  auto words = [](const TBigInteger& v) { return v.GetData(); };
  TBigInteger m1(-1);
  EXPECT_TRUE(m1.IsNegative());
  EXPECT_EQ(words(m1), (TLongWordArr{0xFFFFFFFFu}));
  // The second argument makes the 64 bits count as unsigned, giving 2^64 - 1 in two full words
  // instead of the single word of -1.
  TBigInteger u(-1, true);
  EXPECT_FALSE(u.IsNegative());
  EXPECT_EQ(words(u), (TLongWordArr{0xFFFFFFFFu, 0xFFFFFFFFu}));
  EXPECT_EQ(words(TBigInteger(INT64_MIN)), (TLongWordArr{0, 0x80000000u}));
  EXPECT_TRUE(TBigInteger(INT64_MIN).IsNegative());
  TBigInteger m2p31(-(int64_t(1) << 31));
  // The sum no longer fits one word. The upper word of ones is kept above the zero word.
  TBigInteger sum = m2p31.Add(m2p31);  // -2^32
  EXPECT_EQ(words(sum), (TLongWordArr{0, 0xFFFFFFFFu}));
  EXPECT_TRUE(sum.IsNegative());
  EXPECT_EQ(Hx(sum.Negate()), "100000000");
  // In 64 bits this is the word 5 below a word of ones. The upper word merely repeats the sign, so
  // it is dropped and {5} remains with the negative flag set. Code that reads the words must look
  // at the flag as well.
  TBigInteger five = sum.Add(5);  // 5 - 2^32
  EXPECT_EQ(words(five), (TLongWordArr{5}));
  EXPECT_TRUE(five.IsNegative());
  EXPECT_TRUE(five.Greater(sum.Add(4)));
  EXPECT_EQ(words(TBigInteger(0).Minus(1)), (TLongWordArr{0xFFFFFFFFu}));
  // The carry has to open a second word, and the result must stay positive although the first
  // operand had its top bit set.
  TBigInteger carry = TBigInteger(0xFFFFFFFFll).Add(1);
  EXPECT_EQ(words(carry), (TLongWordArr{0, 1}));
  EXPECT_FALSE(carry.IsNegative());
  // Bytes are read as an unsigned number, so 0x80 is 128 and not -128.
  EXPECT_EQ(TBigInteger(TBytes{0x80}).ToString(), "128");
  // Leading zero bytes take no words: the five bytes left, 01 00 00 00 00, are 2^32 and need two.
  // An empty array still makes a zero of one word.
  EXPECT_EQ(TBigInteger(TBytes{0, 0, 1, 0, 0, 0, 0}).DataLength(), 2);
  EXPECT_EQ(TBigInteger(TBytes{}).DataLength(), 1);
  // This constructor takes the most significant word first, the reverse of what GetData returns,
  // so {1, 0} is 2^32.
  EXPECT_EQ(Hx(TBigInteger(TLongWordArr{1, 0})), "100000000");
  // A default-constructed value holds no words at all, unlike TBigInteger(0), yet it counts as
  // zero in an addition.
  TBigInteger empty;
  EXPECT_EQ(empty.DataLength(), 0);
  EXPECT_EQ(empty.ToString(), "");
  EXPECT_EQ(Hx(empty.Add(7)), "7");
}

TEST(BigInteger, TextConversions) {
  EXPECT_EQ(TBigInteger("ff", 16).ToString(), "255");
  // Surrounding blanks and leading zeros are ignored when text is read, and do not return when it
  // is printed.
  EXPECT_EQ(TBigInteger("  -00123 ", 10).ToString(), "-123");
  EXPECT_EQ(TBigInteger("00123", 10).ToString(), "123");
  EXPECT_EQ(TBigInteger("-255", 10).ToString(16), "-FF");
  EXPECT_EQ(TBigInteger("0", 10).ToString(), "0");
  // The letter z is digit 35, so the value is 35 * 36 + 35 = 1295.
  EXPECT_EQ(TBigInteger("zz", 36).ToString(), "1295");
  // The number lies between 2^96 and 2^97, hence 97 binary digits.
  EXPECT_EQ(TBigInteger("123456789012345678901234567890", 10).ToString(2).size(), 97u);
  std::string big = "987654321098765432109876543210987654321098765432109876543210";
  EXPECT_EQ(TBigInteger(big, 10).ToString(), big);
  EXPECT_EQ(TBigInteger(big, 10).ToString(7), TBigInteger(TBigInteger(big, 10).ToString(7), 7).ToString(7));
  // Radixes of a power of two fill bits directly; the same numbers as the
  // decimal text, across word boundaries, with leading zeros and signs.
  struct {
    // Text read in Radix must print as Decimal. The rows sit on word limits: FFFFFFFF fills one
    // word and 100000000 needs a second, and sixteen base-4 digits of two bits each fill 32 bits
    // exactly.
    const char* Text;
    int32_t Radix;
    const char* Decimal;
  } const powerOfTwo[] = {
      {"FFFFFFFF", 16, "4294967295"},
      {"100000000", 16, "4294967296"},
      {"  -000aBcDeF0123456789 ", 16, "-12379813738877118345"},
      {"0000", 16, "0"},
      {"", 16, "0"},
      {"-1", 16, "-1"},
      {"80000000000000000000000000000000", 16, "170141183460469231731687303715884105728"},
      {"3333333333333333", 4, "4294967295"},
      {"10000000000000000000000000000000000000000000000000000000000000001", 2, "18446744073709551617"},
  };
  for (const auto& c : powerOfTwo) {
    EXPECT_EQ(TBigInteger(c.Text, c.Radix).ToString(), c.Decimal) << c.Text;
    // The opposite direction. Text may contain blanks, leading zeros or small letters, so it is
    // parsed and printed once to get the normal spelling before the two are compared.
    EXPECT_EQ(TBigInteger(c.Decimal, 10).ToString(c.Radix), TBigInteger(c.Text, c.Radix).ToString(c.Radix));
  }
  const auto inv = TQbErrorCode::seInvalidInputArgs;
  // A digit has to be smaller than the radix, so 2 is refused in base 2, g in base 16 and 4 in
  // base 4.
  ExpectQbError([] { TBigInteger("12", 2); }, inv, "Invalid input arguments");
  ExpectQbError([] { TBigInteger("1g", 16); }, inv, "Invalid input arguments");
  ExpectQbError([] { TBigInteger("14", 4); }, inv, "Invalid input arguments");
  // A minus sign in front of zero, or with no digits after it, has its own error, separate from
  // malformed text. It is checked in base 16 and base 10, because powers of two are parsed in
  // their own way.
  ExpectQbError([] { TBigInteger("-00", 16); }, TQbErrorCode::seNegativeUnderflow, "Value negative underflow");
  ExpectQbError([] { TBigInteger("+5", 10); }, inv, "Invalid input arguments");
  ExpectQbError([] { TBigInteger("1-2", 10); }, inv, "Invalid input arguments");
  ExpectQbError([] { TBigInteger("-0", 10); }, TQbErrorCode::seNegativeUnderflow, "Value negative underflow");
  ExpectQbError([] { TBigInteger("-", 10); }, TQbErrorCode::seNegativeUnderflow, "Value negative underflow");
  // The upper limit of 36 comes from ten digits plus 26 letters.
  ExpectQbError([] { TBigInteger(5).ToString(37); }, TQbErrorCode::seInvalidBigIntegerRadix,
                "Radix must be in following range: [2..36]");
  ExpectQbError([] { TBigInteger(5).ToString(1); }, TQbErrorCode::seInvalidBigIntegerRadix,
                "Radix must be in following range: [2..36]");
}

TEST(BigInteger, ByteConversions) {
  // Byte forms carry no sign byte: a set top bit does not add a leading zero, so 0x80 stays one
  // byte long.
  TBigInteger b80(TBytes{0x80});
  EXPECT_EQ(b80.GetBytes(), TBytes{0x80});
  EXPECT_EQ(b80.BitCount(), 8);
  EXPECT_EQ(TBigInteger(0).GetBytes(), TBytes{0});
  // A width pads with zeros on the left. Without a width, zero still takes one byte and does not
  // become an empty array.
  EXPECT_EQ(TBigInteger(0).GetBytes(4), TBytes(4, 0));
  EXPECT_EQ(TBigInteger(int64_t(1) << 32).GetBytes(), Hex("0100000000"));
  EXPECT_EQ(TBigInteger(int64_t(1) << 32).GetBytesLE(), Hex("0000000001"));
  EXPECT_EQ(TBigInteger(0).GetBytesLE(), TBytes{0});
  EXPECT_EQ(TBigInteger(0x1234).GetBytes(4), Hex("00001234"));
  const auto inv = TQbErrorCode::seInvalidInputArgs;
  // A width that is too small raises an error and never cuts the number: 65536 needs three bytes
  // and 256 needs two. Widths below 1 are refused as well.
  ExpectQbError([] { TBigInteger(65536).GetBytes(2); }, inv, "Invalid input arguments");
  ExpectQbError([] { TBigInteger(256).GetBytes(1); }, inv, "Invalid input arguments");
  ExpectQbError([] { TBigInteger(1).GetBytes(0); }, inv, "Invalid input arguments");
  ExpectQbError([] { TBigInteger(1).GetBytes(-2); }, inv, "Invalid input arguments");
  // Negative values have no byte form or bit count, so callers have to take the absolute value
  // first.
  ExpectQbError([] { TBigInteger(-1).GetBytes(); }, TQbErrorCode::seNegativeUnderflow,
                "Value negative underflow");
  ExpectQbError([] { TBigInteger(-1).GetBytesLE(); }, TQbErrorCode::seNegativeUnderflow,
                "Value negative underflow");
  ExpectQbError([] { TBigInteger(-1).BitCount(); }, TQbErrorCode::seNegativeUnderflow,
                "Value negative underflow");
  // The arguments after the array are offset and count: 1 + 2 runs past the two bytes given. In
  // the valid case below, the same range picks ff 01 out of 00 ff 01 02.
  ExpectQbError([] { TBigInteger(TBytes{1, 2}, 1, 2); }, inv, "Invalid input arguments");
  EXPECT_EQ(Hx(TBigInteger(Hex("00ff0102"), 1, 2)), "FF01");
  // Turns little-endian bytes into big-endian ones and drops the padding: 01 02 00 00 becomes 02
  // 01. An input of zeros keeps one byte.
  EXPECT_EQ(TBigInteger::GetBigIntegerLE(Hex("01020000")), Hex("0201"));
  EXPECT_EQ(TBigInteger::GetBigIntegerLE(Hex("0000")), Hex("00"));
  EXPECT_EQ(TBigInteger::GetBigIntegerLE(TBytes{}), TBytes{});
  ExpectQbError([] { TBigInteger::GetBigIntegerLE(TBytes{1}, 0, 2); }, inv, "Invalid input arguments");
  // The 0xEE filler shows that only the three bytes from offset 2 on are written. The return value
  // is the number of bytes written.
  TBytes dest(6, 0xEE);
  EXPECT_EQ(TBigInteger::PutBigIntegerLE(TBigInteger(0x010203), dest, 2), 3);
  EXPECT_EQ(dest, Hex("eeee030201ee"));
  // Offset 4 plus three bytes would end at 7, beyond the six bytes of dest.
  ExpectQbError([&] { TBigInteger::PutBigIntegerLE(TBigInteger(0x010203), dest, 4); }, inv,
                "Invalid input arguments");
  // Round trips over lengths around the word size.
  for (size_t n = 1; n <= 40; ++n) {
    TBytes b = Pattern(n);
    // Makes the leading byte nonzero. A zero there would be dropped by the conversion and the
    // result would come back shorter than the input.
    b[0] |= 1;
    EXPECT_EQ(TBigInteger(b).GetBytes(), b) << n;
    TBytes le = TBigInteger(b).GetBytesLE();
    std::reverse(le.begin(), le.end());
    EXPECT_EQ(le, b) << n;
  }
}

TEST(BigInteger, ScalarQueries) {
  // IntValue returns the lowest word and LongValue the lowest two, dropping higher ones silently:
  // of 2^32 + 7 the first keeps just 7.
  TBigInteger v = TBigInteger(int64_t(1) << 32).Add(7);
  EXPECT_EQ(v.IntValue(), 7u);
  EXPECT_EQ(v.LongValue(), 4294967303ull);
  EXPECT_EQ(H("1122334455667788AABBCCDD").LongValue(), 0x55667788AABBCCDDull);
  EXPECT_EQ(TBigInteger(1).BitCount(), 1);
  EXPECT_EQ(TBigInteger(int64_t(1) << 32).BitCount(), 33);
  EXPECT_EQ(TBigInteger(0).BitCount(), 0);
  EXPECT_FALSE(TBigInteger(1).Equal(nullptr));
  EXPECT_TRUE(TBigInteger(-1).Greater(TBigInteger(-2)));
  EXPECT_TRUE(TBigInteger(-1).Less(TBigInteger(0)));
  EXPECT_TRUE(TBigInteger(3).GreaterOrEqual(TBigInteger(3)));
  EXPECT_TRUE(TBigInteger(3).LessOrEqual(TBigInteger(3)));
  EXPECT_FALSE(TBigInteger(3).Greater(TBigInteger(3)));
  EXPECT_TRUE(TBigInteger(0).IsNegativeOrZero());
  EXPECT_TRUE(TBigInteger(-4).IsNegativeOrZero());
  EXPECT_FALSE(TBigInteger(4).IsNegativeOrZero());
  EXPECT_TRUE(TBigInteger(5).IsOdd());
  EXPECT_EQ(TBigInteger(5).GetBit(2), 1);
  // A bit beyond the stored words reads as 0, so no length check is needed before the call.
  EXPECT_EQ(TBigInteger(5).GetBit(200), 0);
  TBigInteger a(3), b(3);
  EXPECT_EQ(Hx(a.Max_(b)), "3");
  EXPECT_EQ(Hx(TBigInteger(-3).Abs()), "3");
  EXPECT_EQ(Hx(TBigInteger(0).Negate()), "0");
  EXPECT_EQ(Hx(TBigInteger(-1).Negate()), "1");
  EXPECT_EQ(Hx(TBigInteger(2).Min_(TBigInteger(-9))), "-9");
}

TEST(BigInteger, InPlaceOperations) {
  TBigInteger v;
  // The value starts without words and grows as needed: bit 100 lies in word 100 / 32 = 3, which
  // makes four words.
  v.SetBit(100);
  EXPECT_EQ(v.BitCount(), 101);
  EXPECT_EQ(v.DataLength(), 4);
  v.SetBit(0);
  EXPECT_EQ(Hx(v), "10000000000000000000000001");
  // Changes v itself and loses the lowest bit, so 2^100 + 1 becomes 2^99.
  v.Shr_1();
  EXPECT_EQ(Hx(v), "8000000000000000000000000");
  TBigInteger x(0xF0);
  // The shorter operand has to grow to two words. The next call cancels the upper word, and the
  // value must shrink back to one so that it stays in normal form.
  x.XorSelf(H("FF000000000F"));
  EXPECT_EQ(Hx(x), "FF00000000FF");
  x.XorSelf(H("FF0000000000"));
  EXPECT_EQ(Hx(x), "FF");
  EXPECT_EQ(x.DataLength(), 1);
  TBigInteger z(5);
  z.SetToZero();
  EXPECT_EQ(Hx(z), "0");
  TBigInteger src(42), dst(7);
  dst.PrepareForBarrettReduction();
  dst.Assign(src);
  EXPECT_TRUE(dst.Equal(src));
  EXPECT_TRUE(dst.IsPrepared());  // the target's own cache is untouched
}

TEST(BigInteger, DivisionEdgeCases) {
  // The quotient is cut towards zero: -7 / 2 gives -3, not -4.
  EXPECT_EQ(Hx(TBigInteger(-7).Div_(TBigInteger(2))), "-3");
  EXPECT_EQ(Hx(TBigInteger(7).Div_(TBigInteger(-2))), "-3");
  // The remainder is never negative here: -2 modulo 3 is 1. With negative operands Div_ and Mod_
  // therefore do not add up to the dividend, as -3 * 2 + 1 is -5 and not -7.
  EXPECT_EQ(Hx(TBigInteger(-7).Mod_(TBigInteger(2))), "1");
  EXPECT_EQ(Hx(TBigInteger(7).Mod_(TBigInteger(-2))), "1");
  EXPECT_EQ(Hx(TBigInteger(-2).Mod_(TBigInteger(3))), "1");
  EXPECT_EQ(Hx(TBigInteger(7).Div_(TBigInteger(9))), "0");
  TBigInteger big = H("10000000000000005");  // 2^64 + 5
  // The divisor is 2^33, which takes two words, so 2^64 + 5 gives the quotient 2^31 and the
  // remainder 5.
  EXPECT_EQ(Hx(big.Div_(H("200000000"))), "80000000");
  EXPECT_EQ(Hx(big.Mod_(H("200000000"))), "5");
  // A zero divisor raises the library's error instead of trapping.
  for (auto f : {+[] { (void)TBigInteger(5).Div_(TBigInteger(0)); },
                 +[] { (void)TBigInteger(5).Mod_(TBigInteger(0)); },
                 +[] { (void)TBigInteger(5).Mod_(TBigInteger()); },
                 +[] { (void)TBigInteger(5).ModPow(TBigInteger(3), TBigInteger(0)); },
                 +[] { (void)TBigInteger(5).ModInverse(TBigInteger(0)); }}) {
    // The unary plus turns each lambda above into a plain function pointer, which gives the list a
    // single element type. One of the divisors is a value without words, which must count as zero
    // too.
    try {
      f();
      ADD_FAILURE() << "no division-by-zero error";
    } catch (const EQbError& e) {
      EXPECT_STREQ(e.what(), "Division by zero");
    }
  }
  TBigInteger q, r;
  // The variant for divisors of one word: 100 = 14 * 7 + 2. MultiByteDivide below handles longer
  // divisors, and its call shows that q and r may hold old results, which are overwritten.
  TBigInteger::SingleByteDivide(TBigInteger(100), TBigInteger(7), q, r);
  EXPECT_EQ(Hx(q), "E");
  EXPECT_EQ(Hx(r), "2");
  TBigInteger::MultiByteDivide(big, H("200000000"), q, r);
  EXPECT_EQ(Hx(q), "80000000");
  EXPECT_EQ(Hx(r), "5");
  EXPECT_THROW(TBigInteger::SingleByteDivide(TBigInteger(1), TBigInteger(0), q, r), EQbError);
}

TEST(BigInteger, ShiftPrimitives) {
  TLongWordArr w{1, 0, 0};
  // Takes the words, the number in use and the shift in bits, and returns the number in use
  // afterwards. A shift of 64 moves the 1 up by exactly two words.
  EXPECT_EQ(TBigInteger::ShiftLeft(w, 3, 64), 3);
  EXPECT_EQ(w, (TLongWordArr{0, 0, 1}));
  TLongWordArr w2{0x80000000u};
  // The array has no spare word for the bit shifted out, so the function enlarges it.
  EXPECT_EQ(TBigInteger::ShiftLeft(w2, 1, 1), 2);
  EXPECT_EQ(w2, (TLongWordArr{0, 1}));
  TLongWordArr w3{0, 0, 1};
  // 2^64 shifted by 33 is 2^31, which fits one word. The words above the returned count are not
  // checked.
  EXPECT_EQ(TBigInteger::ShiftRight(w3, 33), 1);
  EXPECT_EQ(w3[0], 0x80000000u);
  // A right shift rounds down, so -5 becomes -3, where a division by 2 would give -2.
  EXPECT_EQ(Hx(TBigInteger(-5).Shr_(1)), "-3");
  EXPECT_EQ(Hx(TBigInteger(1).Shl_(64)), "10000000000000000");
}

TEST(BigInteger, ModularArithmetic) {
  EXPECT_EQ(TBigInteger(4).ModPow(TBigInteger(13), TBigInteger(497)).ToString(), "445");
  // The base may exceed the modulus: 1000 = 142 * 7 + 6.
  EXPECT_EQ(TBigInteger(1000).ModPow(TBigInteger(1), TBigInteger(7)).ToString(), "6");
  EXPECT_EQ(TBigInteger(9).ModPow(TBigInteger(0), TBigInteger(7)).ToString(), "1");
  EXPECT_EQ(TBigInteger(4).ModPow(TBigInteger(13), TBigInteger(-497)).ToString(), "445");
  // A negative exponent and a negative base raise the same error, although its text mentions only
  // the exponent.
  ExpectQbError([] { (void)TBigInteger(4).ModPow(TBigInteger(-1), TBigInteger(7)); },
                TQbErrorCode::seNotPositiveExponents, "Only positive exponent is allowed");
  ExpectQbError([] { (void)TBigInteger(-4).ModPow(TBigInteger(1), TBigInteger(7)); },
                TQbErrorCode::seNotPositiveExponents, "Only positive exponent is allowed");
  EXPECT_EQ(TBigInteger(3).ModInverse(TBigInteger(7)).ToString(), "5");
  EXPECT_EQ(TBigInteger(1).ModInverse(TBigInteger(12345)).ToString(), "1");
  // 2 and 4 share the factor 2, 3 and 9 share 3, and 0 has no inverse for a modulus above 1.
  for (auto p : {std::pair<int, int>{2, 4}, {3, 9}, {0, 7}})
    ExpectQbError([p] { (void)TBigInteger(p.first).ModInverse(TBigInteger(p.second)); },
                  TQbErrorCode::seValueHasNoInverse, "The BigInteger value has no inverse");
  EXPECT_EQ(TBigInteger(-12).GCD(TBigInteger(18)).ToString(), "6");
  EXPECT_EQ(TBigInteger(0).GCD(TBigInteger(0)).ToString(), "0");

  // ModMul needs a prepared modulus.
  TBigInteger m(1000003);
  ExpectQbError([&] { (void)TBigInteger(5).ModMul(TBigInteger(7), m); },
                TQbErrorCode::seInvalidInputArgs, "Invalid input arguments");
  m.PrepareForBarrettReduction();
  // The product stays below 10^12, so 64-bit arithmetic can supply the expected value. The factors
  // are 4 and 5 below the modulus, so the result is 20.
  EXPECT_EQ(TBigInteger(999999).ModMul(TBigInteger(999998), m).ToString(),
            std::to_string((999999ull * 999998ull) % 1000003ull));
  // Clearing takes the modulus back to the state in which ModMul refuses it.
  m.ClearBarrettReduction();
  EXPECT_THROW((void)TBigInteger(5).ModMul(TBigInteger(7), m), EQbError);
  // ModPow leaves the modulus prepared.
  (void)TBigInteger(2).ModPow(TBigInteger(10), m);
  EXPECT_TRUE(m.IsPrepared());
  // Barrett reduction of values below b^(2k) agrees with Mod_.
  TBigInteger bm = H("F123456789ABCDEF0123456789");
  bm.PrepareForBarrettReduction();
  // The modulus has 104 bits, so k is 4 words and the limit is 2^256. Up to 59 hex digits, or 236
  // bits, stay below it, and the short ones test values smaller than the modulus.
  for (int i = 1; i < 60; ++i) {
    TBigInteger x = H(std::string(static_cast<size_t>(i), '9'));
    EXPECT_TRUE(x.BarrettReduction(bm).Equal(x.Mod_(bm))) << i;
  }
}

// Four threads use one modulus that starts out unprepared, so its cached data is first built while
// other threads may be reading or building it.
TEST(BigInteger, SharedModulusAcrossThreads) {
  TBigInteger m = H("C90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD");
  // Computed with a copy of m, because ModPow prepares the modulus it is given and m should reach
  // the threads unprepared.
  TBigInteger expect = TBigInteger(3).ModPow(TBigInteger(123456789), TBigInteger(m));
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        // Has to come before ModMul, which needs a prepared modulus: ModPow leaves m in that
        // state. The product below is 838102050, far smaller than m, so it returns unreduced.
        if (!TBigInteger(3).ModPow(TBigInteger(123456789), m).Equal(expect)) ++bad;
        if (!TBigInteger(12345).ModMul(TBigInteger(67890), m)
                 .Equal(TBigInteger(12345 * 67890))) ++bad;
      }
    });
  // The threads hold references to locals of this test, so they must end before bad is read and
  // before those locals go away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(BigInteger, BcdDigits) {
  // 12345 with precision 5: digits 12 34 50.
  uint8_t d1[] = {0x12, 0x34, 0x50};
  EXPECT_EQ(TBigInteger::FromBcdDigits(5, d1, sizeof d1).ToString(), "12345");
  uint8_t d0[] = {0};
  EXPECT_EQ(TBigInteger::FromBcdDigits(0, d0, 0).ToString(), "0");
  // 64 digits cross several 18-digit chunks.
  std::string digits = "1234567890987654321123456789098765432112345678909876543211234567";
  std::vector<uint8_t> packed(32, 0);
  for (size_t i = 0; i < digits.size(); ++i)
    packed[i / 2] |= static_cast<uint8_t>((digits[i] - '0') << (i % 2 ? 0 : 4));
  // The digits were packed two to a byte, the even index in the upper half, so '1' and '2' make
  // 0x12. With a precision of 63 the last half byte is ignored, although it holds a 7.
  EXPECT_EQ(TBigInteger::FromBcdDigits(64, packed.data(), packed.size()).ToString(), digits);
  EXPECT_EQ(TBigInteger::FromBcdDigits(63, packed.data(), packed.size()).ToString(),
            digits.substr(0, 63));
  // The lower half is 10, which is no decimal digit. The next line asks for five digits from two
  // bytes, which hold four at most.
  uint8_t bad[] = {0x1A};
  EXPECT_THROW(TBigInteger::FromBcdDigits(2, bad, 1), EQbError);
  EXPECT_THROW(TBigInteger::FromBcdDigits(5, d1, 2), EQbError);
}

TEST(BigInteger, RandomBitsAndPrimes) {
  TQbSystemRandom rnd;
  TBigInteger v;
  // The two highest bits are both set, so the value is at least 3/4 of 2^64. The product of two
  // such numbers always has the full 128 bits, as 9/16 is more than 1/2.
  v.GenRandomBits(64, &rnd);
  EXPECT_EQ(v.DataLength(), 2);
  EXPECT_EQ(v.GetData()[1] & 0xC0000000u, 0xC0000000u);
  // The top bit stands alone in the third word, so that word is exactly 1 and the bits above the
  // requested length are clear.
  v.GenRandomBits(65, &rnd);
  EXPECT_EQ(v.DataLength(), 3);
  EXPECT_EQ(v.GetData()[2], 1u);
  v.GenRandomBits(33, &rnd);
  EXPECT_EQ(v.GetData()[1], 1u);
  v.GenRandomBits(1, &rnd);
  EXPECT_EQ(v.ToString(), "1");
  try {
    v.GenRandomBits(8, nullptr);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Internal Error");
  }
  // Cached reduction data belongs to the old value, so filling v with new bits has to discard it.
  v.PrepareForBarrettReduction();
  v.GenRandomBits(40, &rnd);
  EXPECT_FALSE(v.IsPrepared());

  // The texts are hex, so "1999" is 6553. The two long ones are 2^127 - 1 and 2^61 - 1, and -7
  // shows that the sign is ignored.
  for (const char* p : {"2", "3", "1999", "7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", "1FFFFFFFFFFFFFFF", "-7"})
    EXPECT_TRUE(H(p).IsProbablePrime(20)) << p;
  // 561 is a Carmichael number: it passes a Fermat test for each base that shares no factor with
  // it, so a weaker test could take it for a prime.
  for (const char* c : {"0", "1", "4", "7D1" /*2001*/, "231" /*561*/, "3C6CB3" /*1997*1999*/,
                        "2000000000000001" /*2^61+1*/, "1000000"})
    EXPECT_FALSE(H(c).IsProbablePrime(20)) << c;
  // 2003^2: no small prime divides it; with no rounds it passes.
  TBigInteger sq = TBigInteger(2003).Mul(TBigInteger(2003));
  EXPECT_TRUE(sq.IsProbablePrime(0));
  EXPECT_FALSE(sq.IsProbablePrime(10));
  // 6005 is 5 * 1201, but zero rounds try no base and so find nothing against it.
  EXPECT_TRUE(TBigInteger(2001 * 3 + 2).RabinMillerTest(0));
  TBigInteger p = TBigInteger::GenPseudoPrime(256, 20, &rnd);
  EXPECT_TRUE(p.IsOdd());
  EXPECT_EQ(p.BitCount(), 256);
}

// Binary fields: sect163 pentanomial and sect233 trinomial.
TEST(BigInteger, BinaryField) {
  // A number stands for a polynomial, bit n being the coefficient of x^n: 0xC9 has bits 7, 6, 3
  // and 0 set.
  TBigInteger p163 = TBigInteger(1).Shl_(163).Or_(TBigInteger(0xC9));  // x^163+x^7+x^6+x^3+1
  // Returns the exponents from high to low and also leaves the polynomial ready for the field
  // operations. p163 and p233 are used below with no other preparation, while fresh, built like
  // p233 but without this call, is refused.
  EXPECT_EQ(p163.GetSetBitsArray(), (TIntArr{163, 7, 6, 3, 0}));
  TBigInteger p233 = TBigInteger(1).Shl_(233).Or_(TBigInteger(1).Shl_(74)).Or_(TBigInteger(1));
  EXPECT_EQ(p233.GetSetBitsArray(), (TIntArr{233, 74, 0}));
  // 0xF has four terms, whereas the accepted polynomials here have three or five.
  ExpectQbError([] { TBigInteger(0xF).PrepareForGF2mCalc(); }, TQbErrorCode::seInvalidInputArgs,
                "Invalid input arguments");
  uint32_t hi, lo;
  // Squaring without carries puts a zero between neighbouring bits, so 32 ones become 64 bits of
  // alternating zeros and ones.
  TBigInteger::Mul_1x1_GF2m(hi, lo, 0xFFFFFFFFu, 0xFFFFFFFFu);
  EXPECT_EQ(hi, 0x55555555u);
  EXPECT_EQ(lo, 0x55555555u);
  TBigInteger::Mul_1x1_GF2m(hi, lo, 0xFFFFFFFFu, 1);
  EXPECT_EQ(hi, 0u);
  EXPECT_EQ(lo, 0xFFFFFFFFu);
  // Carry-less products against a bit-by-bit reference.
  auto clmul = [](uint64_t a, uint64_t b) {
    unsigned __int128 r = 0;
    for (int i = 0; i < 64; ++i)
      if ((b >> i) & 1) r ^= static_cast<unsigned __int128>(a) << i;
    return r;
  };
  // A fixed start value and a simple generator give the same 200 pairs on each run, so a failure
  // can be repeated.
  uint64_t s = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 200; ++i) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    uint64_t a = s;
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    uint64_t b = s;
    TBigInteger::Mul_1x1_GF2m(hi, lo, uint32_t(a), uint32_t(b));
    unsigned __int128 r1 = clmul(uint32_t(a), uint32_t(b));
    ASSERT_EQ((uint64_t(hi) << 32) | lo, static_cast<uint64_t>(r1));
    uint32_t r4[4];
    // Operands are passed upper word first, while the result array starts with the lowest word.
    TBigInteger::Mul_2x2_GF2m(r4, uint32_t(a >> 32), uint32_t(a), uint32_t(b >> 32), uint32_t(b));
    unsigned __int128 r2 = clmul(a, b);
    ASSERT_EQ(r4[0], uint32_t(r2));
    ASSERT_EQ(r4[1], uint32_t(r2 >> 32));
    ASSERT_EQ(r4[2], uint32_t(r2 >> 64));
    ASSERT_EQ(r4[3], uint32_t(r2 >> 96));
  }
  // x^m reduces to the polynomial minus its leading term.
  EXPECT_TRUE(TBigInteger(1).Shl_(163).Mod_GF2m(p163).Equal(TBigInteger(0xC9)));
  TBigInteger small = H("123456789ABCDEF");
  // Its degree is below 163, so reduction has nothing to do.
  EXPECT_TRUE(small.Mod_GF2m(p163).Equal(small));
  TQbSystemRandom rnd;
  for (const TBigInteger* poly : {&p163, &p233}) {
    int m = poly->GetSetBitsArray()[0];
    for (int i = 0; i < 10; ++i) {
      TBigInteger a;
      // GenRandomBits sets the top bit, so a is never zero and has an inverse. With m - 1 bits it
      // is also already reduced, which lets results be compared with it directly.
      a.GenRandomBits(m - 1, &rnd);
      TBigInteger b;
      b.GenRandomBits(m - 5, &rnd);
      TBigInteger inv = a.ModInv_GF2m(*poly);
      EXPECT_EQ(a.ModMul_GF2m(inv, *poly).ToString(), "1");
      // Passes the same object as both factors. The copy below has the same value in another
      // object, and both must agree with the separate squaring function.
      EXPECT_TRUE(a.ModMul_GF2m(a, *poly).Equal(a.ModSqr_GF2m(*poly)));
      TBigInteger copy(a);
      EXPECT_TRUE(a.ModMul_GF2m(copy, *poly).Equal(a.ModSqr_GF2m(*poly)));
      // Multiplying by b and dividing by it again must return a. This needs a nonzero b, which its
      // set top bit ensures.
      EXPECT_TRUE(a.ModMul_GF2m(b, *poly).ModDiv_GF2m(b, *poly).Equal(a));
      // Multiplication distributes over addition (xor).
      TBigInteger c;
      c.GenRandomBits(m - 2, &rnd);
      EXPECT_TRUE(a.ModMul_GF2m(b.Xor_(c), *poly)
                      .Equal(a.ModMul_GF2m(b, *poly).Xor_(a.ModMul_GF2m(c, *poly))));
    }
  }
  EXPECT_EQ(TBigInteger(1).ModInv_GF2m(p163).ToString(), "1");
  EXPECT_THROW((void)TBigInteger(0).ModInv_GF2m(p163), EQbError);
  // An unprepared polynomial is refused.
  TBigInteger fresh = TBigInteger(1).Shl_(233).Or_(TBigInteger(1).Shl_(74)).Or_(TBigInteger(1));
  EXPECT_THROW((void)small.Mod_GF2m(fresh), EQbError);
  // A degree that is a multiple of 32: x^64 + x^4 + x^3 + x + 1.
  TBigInteger p64 = TBigInteger(1).Shl_(64).Or_(TBigInteger(0x1B));
  p64.PrepareForGF2mCalc();
  TBigInteger x64 = TBigInteger(1).Shl_(64);
  EXPECT_EQ(Hx(x64.Mod_GF2m(p64)), "1B");
  // x^127 is x^63 * x^64, so reducing it directly must match the product. The factor x64 is passed
  // unreduced.
  EXPECT_EQ(Hx(TBigInteger(1).Shl_(127).Mod_GF2m(p64)), Hx(TBigInteger(1).Shl_(63).ModMul_GF2m(x64, p64)));
}

}  // namespace
