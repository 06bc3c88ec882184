// The fuzz entry point of fuzz/conn_string_fuzz.cpp over its committed seed corpus
// (fuzz/corpus/conn_string) plus seeded mutations, so that the g++ build runs it
// too. Bounded: a fixed number of inputs.
#include <gtest/gtest.h>

#include "../../fuzz/ConnectionStringFuzzEntry.h"
#include "../../fuzz/FuzzReplay.h"

namespace ombrix {
namespace {

TEST(ConnectionStringFuzzReplay, CorpusAndSeededMutationsRunClean) {
  const std::vector<fuzz::Bytes> corpus = fuzz::LoadCorpus("conn_string");
  ASSERT_GE(corpus.size(), 10u) << "seed corpus not found";
  int runs = fuzz::ReplayCorpus(corpus, 600, 20261214, [](const fuzz::Bytes& d) {
    ASSERT_NO_THROW(fuzz::FuzzConnectionString(d.data(), d.size())) << fuzz::Show(d);
  });
  EXPECT_EQ(runs, (600 + 1) * int(corpus.size()));
}

}  // namespace
}  // namespace ombrix
