// The fuzz entry point of fuzz/app_strings_fuzz.cpp over its committed seed corpus
// (fuzz/corpus/app_strings) plus seeded mutations, so that the g++ build runs it
// too. Bounded: a fixed number of inputs.
#include <gtest/gtest.h>

#include "../../../fuzz/FuzzReplay.h"
#include "../../../fuzz/AppStringsFuzzEntry.h"

namespace ombrix {
namespace {

TEST(AppStringsFuzzReplay, CorpusAndSeededMutationsRunClean) {
  const std::vector<fuzz::Bytes> corpus = fuzz::LoadCorpus("app_strings");
  ASSERT_GE(corpus.size(), 8u) << "seed corpus not found";
  int runs = fuzz::ReplayCorpus(corpus, 300, 20261214, [](const fuzz::Bytes& d) {
    ASSERT_NO_THROW(fuzz::FuzzAppStrings(d.data(), d.size())) << fuzz::Show(d);
  });
  EXPECT_EQ(runs, (300 + 1) * int(corpus.size()));
}

}  // namespace
}  // namespace ombrix
