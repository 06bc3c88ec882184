// The fuzz entry point of fuzz/base64_hex_fuzz.cpp over its committed seed corpus
// (fuzz/corpus/base64_hex) plus seeded mutations, so that the g++ build runs it
// too. Bounded: a fixed number of inputs.
#include <gtest/gtest.h>

#include "../../fuzz/Base64HexFuzzEntry.h"
#include "../../fuzz/FuzzReplay.h"

namespace ombrix {
namespace {

TEST(Base64HexFuzzReplay, CorpusAndSeededMutationsRunClean) {
  const std::vector<fuzz::Bytes> corpus = fuzz::LoadCorpus("base64_hex");
  ASSERT_GE(corpus.size(), 10u) << "seed corpus not found";
  int runs = fuzz::ReplayCorpus(corpus, 50, 20261214, [](const fuzz::Bytes& d) {
    ASSERT_NO_THROW(fuzz::FuzzBase64Hex(d.data(), d.size())) << fuzz::Show(d);
  });
  EXPECT_EQ(runs, (50 + 1) * int(corpus.size()));
}

}  // namespace
}  // namespace ombrix
