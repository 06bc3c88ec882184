// The fuzz entry point of fuzz/rsa_key_fuzz.cpp over its committed seed corpus
// (fuzz/corpus/rsa_key) plus seeded mutations, so that the g++ build runs it
// too. Bounded: a fixed number of inputs.
#include <gtest/gtest.h>

#include "../../../fuzz/FuzzReplay.h"
#include "../../../fuzz/RSAKeyFuzzEntry.h"

namespace ombrix {
namespace {

TEST(RSAKeyFuzzReplay, CorpusAndSeededMutationsRunClean) {
  const std::vector<fuzz::Bytes> corpus = fuzz::LoadCorpus("rsa_key");
  ASSERT_GE(corpus.size(), 10u) << "seed corpus not found";
  int runs = fuzz::ReplayCorpus(corpus, 30, 20261214, [](const fuzz::Bytes& d) {
    ASSERT_NO_THROW(fuzz::FuzzRSAKey(d.data(), d.size())) << fuzz::Show(d);
  });
  EXPECT_EQ(runs, (30 + 1) * int(corpus.size()));
}

}  // namespace
}  // namespace ombrix
