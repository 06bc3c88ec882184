// The ASN.1 fuzz entry over its committed seeds (DER made by openssl, one
// per template family) and seeded mutations of them.
#include <gtest/gtest.h>

#include "../../../fuzz/Asn1FuzzEntry.h"
#include "../../../fuzz/FuzzReplay.h"

namespace ombrix {
namespace {

TEST(ASN1FuzzReplay, CorpusAndSeededMutationsRunClean) {
  const std::vector<fuzz::Bytes> corpus = fuzz::LoadCorpus("asn1");
  ASSERT_GE(corpus.size(), 10u);
  // Every seed reads with the template its first byte names.
  for (const fuzz::Bytes& seed : corpus) {
    TQbASN1Compiler c;
    EXPECT_TRUE(c.Parse(static_cast<TQbASN1Description>(seed[0] % QbASN1DescriptionCount),
                        TBytes(seed.begin() + 1, seed.end())))
        << fuzz::Show(seed);
  }
  const int runs = fuzz::ReplayCorpus(corpus, 40, 20261214u, [](const fuzz::Bytes& d) {
    try {
      fuzz::FuzzAsn1(d.data(), d.size());
    } catch (const std::logic_error& e) {
      ADD_FAILURE() << e.what() << " on " << fuzz::Show(d);
    }
  });
  EXPECT_EQ(runs, int(corpus.size()) * 41);
}

}  // namespace
}  // namespace ombrix
