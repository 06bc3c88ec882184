// The revocation-list fuzz entry over its committed seeds (openssl-made lists
// with reasons, an indirect one with an issuing distribution point, a delta,
// and a hand-made indirect list with certificate-issuer entries) and seeded
// mutations of them.
#include <gtest/gtest.h>

#include "../../../fuzz/CRLFuzzEntry.h"
#include "../../../fuzz/FuzzReplay.h"

namespace ombrix {
namespace {

TEST(CRLFuzzReplay, CorpusAndSeededMutationsRunClean) {
  const std::vector<fuzz::Bytes> corpus = fuzz::LoadCorpus("crl");
  ASSERT_GE(corpus.size(), 6u);
  // Every seed's list reads, with all of its entries, but the one the
  // fuzzer found with an element in the place of the entries that no
  // reading names: its header reads, its entries are refused.
  int refused = 0;
  for (const fuzz::Bytes& seed : corpus) {
    const size_t certSize = size_t(seed[0]) << 8 | seed[1];
    TQbCRL crl;
    TBytesStream in(TBytes(seed.begin() + 2 + certSize, seed.end()));
    ASSERT_NO_THROW(crl.ImportFrom(in)) << fuzz::Show(seed);
    try {
      EXPECT_GT(crl.GetRevokedCertificates()->GetCount(), 0);
    } catch (const EQbError& e) {
      EXPECT_EQ(e.ErrorCode(), TQbErrorCode::seWrongCRLContext);
      ++refused;
    }
  }
  EXPECT_EQ(refused, 1);
  const int runs = fuzz::ReplayCorpus(corpus, 80, 20261215u, [](const fuzz::Bytes& d) {
    try {
      fuzz::FuzzCRL(d.data(), d.size());
    } catch (const std::logic_error& e) {
      ADD_FAILURE() << e.what() << " on " << fuzz::Show(d);
    }
  });
  EXPECT_EQ(runs, int(corpus.size()) * 81);
}

}  // namespace
}  // namespace ombrix
