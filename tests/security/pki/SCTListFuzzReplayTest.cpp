// The signed certificate timestamp list fuzz entry over its committed seeds
// (the list of data/sct_list.py in both forms, single items, malformed
// lengths) and seeded mutations of them.
#include <gtest/gtest.h>

#include "../../../fuzz/FuzzReplay.h"
#include "../../../fuzz/SCTListFuzzEntry.h"

namespace ombrix {
namespace {

TEST(SCTListFuzzReplay, CorpusAndSeededMutationsRunClean) {
  const std::vector<fuzz::Bytes> corpus = fuzz::LoadCorpus("sct_list");
  ASSERT_GE(corpus.size(), 9u);
  const int runs = fuzz::ReplayCorpus(corpus, 200, 20261215u, [](const fuzz::Bytes& d) {
    try {
      fuzz::FuzzSCTList(d.data(), d.size());
    } catch (const std::logic_error& e) {
      ADD_FAILURE() << e.what() << " on " << fuzz::Show(d);
    }
  });
  EXPECT_EQ(runs, int(corpus.size()) * 201);
}

}  // namespace
}  // namespace ombrix
