// The X.509 name and extension fuzz entry over its committed seeds
// (openssl-made certificate, CRL and extension values, hand-made names and
// values) and seeded mutations of them.
#include <gtest/gtest.h>

#include "../../../fuzz/FuzzReplay.h"
#include "../../../fuzz/X509ExtsFuzzEntry.h"

namespace ombrix {
namespace {

TEST(X509ExtsFuzzReplay, CorpusAndSeededMutationsRunClean) {
  const std::vector<fuzz::Bytes> corpus = fuzz::LoadCorpus("x509_exts");
  ASSERT_GE(corpus.size(), 20u);
  // Every seed reads: extension values into their classes, certificates,
  // CRLs and names with their templates.
  for (const fuzz::Bytes& seed : corpus) {
    const TBytes rest(seed.begin() + 1, seed.end());
    TQbASN1Compiler c;
    if (seed[0] < fuzz::kX509FuzzCert) {
      EXPECT_NO_THROW(QbCreateExtension(fuzz::kX509FuzzOids[seed[0]], false, rest)) << fuzz::Show(seed);
    } else if (seed[0] == fuzz::kX509FuzzCert) {
      EXPECT_TRUE(c.Parse(TQbASN1Description::asn1_CERTIFICATE_DESC, rest));
    } else if (seed[0] == fuzz::kX509FuzzCRL) {
      EXPECT_TRUE(c.Parse(TQbASN1Description::asn1_CERTIFICATE_LIST_DESC, rest));
    } else {
      EXPECT_TRUE(c.Parse(TQbASN1Description::asn1_DISTINGUISHED_NAMES, rest)) << fuzz::Show(seed);
    }
  }
  const int runs = fuzz::ReplayCorpus(corpus, 60, 20261214u, [](const fuzz::Bytes& d) {
    try {
      fuzz::FuzzX509Exts(d.data(), d.size());
    } catch (const std::logic_error& e) {
      ADD_FAILURE() << e.what() << " on " << fuzz::Show(d);
    }
  });
  EXPECT_EQ(runs, int(corpus.size()) * 61);
}

}  // namespace
}  // namespace ombrix
