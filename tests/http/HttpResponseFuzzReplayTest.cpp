// The fuzz entry point of fuzz/http_response_fuzz.cpp over its committed seed
// corpus (fuzz/corpus/http_response) plus seeded mutations, so that the g++
// build runs it too. Bounded: a fixed number of inputs.
#include <gtest/gtest.h>

#include "../../fuzz/FuzzReplay.h"
#include "../../fuzz/HttpResponseFuzzEntry.h"

namespace ombrix {
namespace {

TEST(HttpResponseFuzzReplay, CorpusAndSeededMutationsRunClean) {
  const std::vector<fuzz::Bytes> corpus = fuzz::LoadCorpus("http_response");
  ASSERT_GE(corpus.size(), 10u) << "seed corpus not found";
  int runs = fuzz::ReplayCorpus(corpus, 300, 20261215, [](const fuzz::Bytes& d) {
    ASSERT_NO_THROW(fuzz::FuzzHttpResponse(d.data(), d.size())) << fuzz::Show(d);
  });
  EXPECT_EQ(runs, (300 + 1) * int(corpus.size()));
}

}  // namespace
}  // namespace ombrix
