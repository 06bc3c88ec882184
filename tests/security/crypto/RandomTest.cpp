/*
 * Checks the random sources and the prime tests that draw on them. The generator tests compare
 * output after equal and unequal seeding and look at the counter and the register. The prime tests
 * compare IsProbablePrime with a table and check generated primes by Fermat's congruence. The last
 * test stops the big-integer module and starts it again, so the restart has to run before other
 * tests need the module.
 */
#include <gtest/gtest.h>

#include <set>

#include "TestUtil.h"
#include "security/crypto/QbBigInteger.h"
#include "security/crypto/QbRandom.h"

using namespace ombrix;
using namespace ombrix::test;

namespace {

TEST(Random, SystemSource) {
  TQbSystemRandom r;
  std::set<TBytes> seen;
  for (int i = 0; i < 20; ++i) seen.insert(r.RandomBytes(16));
  EXPECT_EQ(seen.size(), 20u);
  TBytes b(8, 0xAA);
  // A count of zero must leave the buffer unchanged, even with an offset inside it.
  r.Random(b.data(), 2, 0);
  EXPECT_EQ(b, TBytes(8, 0xAA));
  r.Randomize(Str("ignored"));  // the system source cannot be seeded
  EXPECT_NE(r.RandomBytes(32), r.RandomBytes(32));
  ASSERT_NE(SystemRandom(), nullptr);
  ASSERT_NE(QbBigIntegerRandom(), nullptr);
}

TEST(Random, QbRandomSeedsAndWhitening) {
  TQbRandom g;
  EXPECT_EQ(g.Size(), 32);
  TBytes a(24), b(24);
  g.Randomize(Str("seed bytes"));
  g.Random(a.data(), 0, 24);
  g.Randomize(Str("seed bytes"));
  g.Random(b.data(), 0, 24);
  EXPECT_EQ(a, b);
  // Counter adds up the bytes drawn, 24 + 24. Reseeding repeats the output but does not set the
  // counter back.
  EXPECT_EQ(g.Counter(), 48u);
  TBytes untouched(4, 0x55);
  g.Random(untouched.data(), 0, 0);
  EXPECT_EQ(untouched, TBytes(4, 0x55));
  EXPECT_EQ(g.Counter(), 48u);
  TQbRandom other;
  other.Randomize(Str("seed bytes"));
  TBytes c(24);
  other.Random(c.data(), 0, 24);
  EXPECT_NE(a, c);  // different whitening keys
}

TEST(Random, LfsrRegisterAndReseeding) {
  TQbRandomLFSR g;
  EXPECT_EQ(g.Size(), 128);
  // Neither a smaller nor a larger size is taken over; the register keeps its 128.
  g.SetSize(64);
  EXPECT_EQ(g.Size(), 128);
  g.SetSize(256);
  EXPECT_EQ(g.Size(), 128);
  TBytes a(40), b(40);
  g.Randomize(nullptr, 0, 0);
  g.Random(a.data(), 0, 40);
  g.Randomize(nullptr, 0, 0);
  g.Random(b.data(), 0, 40);
  EXPECT_EQ(a, b);
  g.Randomize(nullptr, 0, -1);
  g.Random(b.data(), 0, 40);
  EXPECT_NE(a, b);
  // The step writes the buffer from its last byte to its first.
  g.Randomize(nullptr, 0, 0);
  uint8_t first = g.RegisterForTest()[0], second = g.RegisterForTest()[1];
  uint8_t out[5];
  g.StepForTest(out, 5);
  EXPECT_EQ(out[4], first);
  EXPECT_EQ(out[3], second);
  // A seed longer than 16 bytes wraps onto the first register byte: seeds
  // that differ only by moving a byte from position 0 to 16 agree.
  TBytes s1(17, 0), s2(17, 0);
  s1[0] = 9;
  s2[16] = 9;
  TBytes r1(16), r2(16);
  g.Randomize(s1);
  g.Random(r1.data(), 0, 16);
  g.Randomize(s2);
  g.Random(r2.data(), 0, 16);
  EXPECT_EQ(r1, r2);
  // Different objects whiten differently.
  TQbRandomLFSR h;
  TBytes r3(16);
  h.Randomize(s1);
  h.Random(r3.data(), 0, 16);
  EXPECT_NE(r1, r3);
}

TEST(Primes, AgreeWithOpensslOnPrimesCarmichaelAndPseudoprimes) {
  auto rows = ReadTable(std::string(DataDir()) + "prime_vectors.txt");
  // ReadTable gives no rows when the file cannot be opened, so this count keeps the loop from
  // passing on nothing.
  ASSERT_EQ(rows.size(), 27u);
  for (const auto& r : rows) {
    TBigInteger v(r[0], 16);
    EXPECT_EQ(v.IsProbablePrime(40), r[1] == "prime") << r[0];
  }
}

TEST(Primes, GeneratedPrimesPassOpensslStyleChecks) {
  TQbSystemRandom rnd;
  for (int bits : {64, 65, 96, 128, 512}) {
    TBigInteger p = TBigInteger::GenPseudoPrime(bits, 30, &rnd);
    // The size must be exact: a prime of 65 bits has its top bit at position 64.
    EXPECT_EQ(p.BitCount(), bits);
    EXPECT_TRUE(p.IsOdd());
    // Fermat check with several bases.
    for (int base : {2, 3, 5, 7, 11})
      EXPECT_EQ(TBigInteger(base).ModPow(p.Minus(1), p).ToString(), "1") << bits;
  }
}

TEST(Primes, WithoutModuleSourceTheTestFails) {
  FiniQbBigInteger();
  try {
    (void)TBigInteger(1000003).RabinMillerTest(5);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Internal Error");
  }
  // Later tests share this process and need the module running again.
  InitQbBigInteger();
  EXPECT_TRUE(TBigInteger(1000003).RabinMillerTest(5));
}

}  // namespace
