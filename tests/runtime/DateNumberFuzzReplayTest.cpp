// The fuzz entry point of fuzz/date_number_fuzz.cpp over its committed seed corpus
// (fuzz/corpus/date_number) plus seeded mutations, so that the g++ build runs it
// too. Bounded: a fixed number of inputs.
#include <gtest/gtest.h>

#include "../../fuzz/DateNumberFuzzEntry.h"
#include "../../fuzz/FuzzReplay.h"

namespace ombrix {
namespace {

TEST(DateNumberFuzzReplay, CorpusAndSeededMutationsRunClean) {
  const std::vector<fuzz::Bytes> corpus = fuzz::LoadCorpus("date_number");
  ASSERT_GE(corpus.size(), 20u) << "seed corpus not found";
  int runs = fuzz::ReplayCorpus(corpus, 600, 20261214, [](const fuzz::Bytes& d) {
    ASSERT_NO_THROW(fuzz::FuzzDateNumber(d.data(), d.size())) << fuzz::Show(d);
  });
  EXPECT_EQ(runs, (600 + 1) * int(corpus.size()));
}

}  // namespace
}  // namespace ombrix
