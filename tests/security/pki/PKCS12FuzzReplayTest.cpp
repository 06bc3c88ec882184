// The PKCS#12 fuzz entry over its committed seeds (files and wallets made by
// openssl) and seeded mutations of them.
#include <gtest/gtest.h>

#include "../../../fuzz/FuzzReplay.h"
#include "../../../fuzz/PKCS12FuzzEntry.h"

namespace ombrix {
namespace {

TEST(PKCS12FuzzReplay, CorpusAndSeededMutationsRunClean) {
  const std::vector<fuzz::Bytes> corpus = fuzz::LoadCorpus("pkcs12");
  ASSERT_EQ(corpus.size(), 7u);
  // Every seed imports: a wallet under the password of its record, a plain
  // file under the seeds' password; each holds the client's key paired with
  // its certificate and the CA.
  for (const fuzz::Bytes& seed : corpus) {
    TBytesStream stream(TBytes(seed.begin(), seed.end()));
    AnsiString password = fuzz::kPKCS12FuzzPassword;
    if (seed[0] == 0xA1) password = TQbPKCS12Processor::ImportPasswordFromSSO(stream);
    TQbPKCS12Processor p;
    p.ImportFrom(stream, password);
    ASSERT_EQ(p.Keys().size(), 1u) << fuzz::Show(seed);
    ASSERT_EQ(p.Certificates().size(), 2u) << fuzz::Show(seed);
    EXPECT_TRUE(static_cast<TQbCertificate*>(p.Certificates()[0]->Item.get())->GetKey()->GetIsPrivate());
    EXPECT_FALSE(static_cast<TQbCertificate*>(p.Certificates()[1]->Item.get())->GetKey()->GetIsPrivate());
  }
  int runs = 0;
  EXPECT_EQ(fuzz::ReplayFindings(corpus, 30, 20261215u, fuzz::FuzzPKCS12, runs), std::vector<std::string>{});
  EXPECT_EQ(runs, int(corpus.size()) * 31);
}

}  // namespace
}  // namespace ombrix
