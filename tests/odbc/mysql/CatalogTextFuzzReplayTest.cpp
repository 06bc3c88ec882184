// The fuzz entry point of fuzz/catalog_text_fuzz.cpp over its committed seed corpus
// (fuzz/corpus/catalog_text) plus seeded mutations, so that the g++ build runs it
// too. Bounded: a fixed number of inputs.
#include <gtest/gtest.h>

#include "../../../fuzz/FuzzReplay.h"
#include "../../../fuzz/CatalogTextFuzzEntry.h"

namespace ombrix {
namespace {

TEST(CatalogTextFuzzReplay, CorpusAndSeededMutationsRunClean) {
  const std::vector<fuzz::Bytes> corpus = fuzz::LoadCorpus("catalog_text");
  ASSERT_GE(corpus.size(), 8u) << "seed corpus not found";
  int runs = fuzz::ReplayCorpus(corpus, 300, 20261214, [](const fuzz::Bytes& d) {
    ASSERT_NO_THROW(fuzz::FuzzCatalogText(d.data(), d.size())) << fuzz::Show(d);
  });
  EXPECT_EQ(runs, (300 + 1) * int(corpus.size()));
}

}  // namespace
}  // namespace ombrix
