// The fuzz entry point of fuzz/tls_hello_fuzz.cpp over its committed seed
// corpus (fuzz/corpus/tls_hello: hellos captured from openssl) plus seeded
// mutations, and a sweep of every truncation and of a bit flip in every
// byte of the captured hellos, so that the g++ and sanitizer builds run them too.
// Bounded: a fixed number of inputs.
#include <gtest/gtest.h>

#include "../../../fuzz/FuzzReplay.h"
#include "../../../fuzz/TLSHelloFuzzEntry.h"

namespace ombrix {
namespace {

TEST(TLSHelloFuzzReplay, CorpusAndSeededMutationsRunClean) {
  const std::vector<fuzz::Bytes> corpus = fuzz::LoadCorpus("tls_hello");
  ASSERT_GE(corpus.size(), 10u) << "seed corpus not found";
  int runs = fuzz::ReplayCorpus(corpus, 30, 20261214, [](const fuzz::Bytes& d) {
    ASSERT_NO_THROW(fuzz::FuzzTLSHello(d.data(), d.size())) << fuzz::Show(d);
  });
  EXPECT_EQ(runs, (30 + 1) * int(corpus.size()));
}

// A hello cut short, with its header's length made to agree, parses into an
// error: only the cut right after the fixed part (a hello without
// extensions) is a whole hello. A bit flip in every byte runs clean.
TEST(TLSHelloFuzzReplay, TruncationAndBitFlipSweepOverCapturedHellos) {
  const std::vector<fuzz::Bytes> corpus = fuzz::LoadCorpus("tls_hello");
  int hellos = 0;
  for (const fuzz::Bytes& seed : corpus) {
    if (seed.size() < 4 || (seed[0] != 1 && seed[0] != 2)) continue;
    const size_t length = 4 + ((size_t(seed[1]) << 16) | (size_t(seed[2]) << 8) | seed[3]);
    ASSERT_LE(length, seed.size());
    ++hellos;
    int whole = 0;
    for (size_t cut = 4; cut < length; ++cut) {
      TBytes d(seed.begin(), seed.begin() + long(cut));
      d[1] = uint8_t((cut - 4) >> 16);
      d[2] = uint8_t((cut - 4) >> 8);
      d[3] = uint8_t(cut - 4);
      // Any exception but the protocol error escapes and fails the test.
      try {
        THandshakeMessage m(d, 0);
        fuzz::ParseHello(m, seed[0] == 1 ? TQbSSLConnectionEnd::ceServer : TQbSSLConnectionEnd::ceClient);
        ++whole;
      } catch (const EQbError&) {
      }
      // The raw cut, its header still claiming the whole length.
      TBytes raw(seed.begin(), seed.begin() + long(cut));
      ASSERT_NO_THROW(fuzz::FuzzTLSHello(raw.data(), raw.size())) << cut;
    }
    EXPECT_LE(whole, 1) << fuzz::Show(seed);
    // One bit of every byte, a different one from byte to byte.
    for (size_t at = 0; at < length; ++at) {
      const int bit = int(at * 3 % 8);
      fuzz::Bytes d(seed.begin(), seed.begin() + long(length));
      d[at] ^= uint8_t(1u << bit);
      ASSERT_NO_THROW(fuzz::FuzzTLSHello(d.data(), d.size())) << at << ":" << bit;
    }
  }
  EXPECT_GE(hellos, 8);
}

}  // namespace
}  // namespace ombrix
