// The fuzz entry point of fuzz/http_text_fuzz.cpp over its committed seed
// corpus (fuzz/corpus/http_text) plus seeded mutations, so that the g++ build
// runs it too. Bounded: a fixed number of inputs.
#include <gtest/gtest.h>

#include "../../fuzz/FuzzReplay.h"
#include "../../fuzz/HttpTextFuzzEntry.h"

namespace ombrix {
namespace {

TEST(HttpTextFuzzReplay, CorpusAndSeededMutationsRunClean) {
  const std::vector<fuzz::Bytes> corpus = fuzz::LoadCorpus("http_text");
  ASSERT_GE(corpus.size(), 10u) << "seed corpus not found";
  int runs = fuzz::ReplayCorpus(corpus, 200, 20261215, [](const fuzz::Bytes& d) {
    ASSERT_NO_THROW(fuzz::FuzzHttpText(d.data(), d.size())) << fuzz::Show(d);
  });
  EXPECT_EQ(runs, (200 + 1) * int(corpus.size()));
}

}  // namespace
}  // namespace ombrix
