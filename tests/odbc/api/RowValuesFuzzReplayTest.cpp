// The fuzz entry point of fuzz/row_values_fuzz.cpp over its committed seed corpus
// (fuzz/corpus/row_values) plus seeded mutations, so that the g++ build runs it
// too. Bounded: a fixed number of inputs.
#include <gtest/gtest.h>

#include "../../../fuzz/FuzzReplay.h"
#include "../../../fuzz/RowValuesFuzzEntry.h"

namespace ombrix {
namespace {

TEST(RowValuesFuzzReplay, CorpusAndSeededMutationsRunClean) {
  const std::vector<fuzz::Bytes> corpus = fuzz::LoadCorpus("row_values");
  ASSERT_GE(corpus.size(), 8u) << "seed corpus not found";
  int runs = fuzz::ReplayCorpus(corpus, 300, 20261214, [](const fuzz::Bytes& d) {
    ASSERT_NO_THROW(fuzz::FuzzRowValues(d.data(), d.size())) << fuzz::Show(d);
  });
  EXPECT_EQ(runs, (300 + 1) * int(corpus.size()));
}

}  // namespace
}  // namespace ombrix
