// The fuzz entry point of fuzz/proxy_reply_fuzz.cpp over its committed seed corpus
// (fuzz/corpus/proxy_reply) plus seeded mutations, so that the g++ build runs it
// too. Bounded: a fixed number of inputs.
#include <gtest/gtest.h>

#include "../../fuzz/ProxyReplyFuzzEntry.h"
#include "../../fuzz/FuzzReplay.h"

namespace ombrix {
namespace {

TEST(ProxyReplyFuzzReplay, CorpusAndSeededMutationsRunClean) {
  const std::vector<fuzz::Bytes> corpus = fuzz::LoadCorpus("proxy_reply");
  ASSERT_GE(corpus.size(), 10u) << "seed corpus not found";
  int runs = fuzz::ReplayCorpus(corpus, 20, 20261214, [](const fuzz::Bytes& d) {
    ASSERT_NO_THROW(fuzz::FuzzProxyReply(d.data(), d.size())) << fuzz::Show(d);
  });
  EXPECT_EQ(runs, (20 + 1) * int(corpus.size()));
}

}  // namespace
}  // namespace ombrix
