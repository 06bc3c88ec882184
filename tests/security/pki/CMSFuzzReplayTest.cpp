// The CMS fuzz entry over its committed seeds (messages made by openssl cms)
// and seeded mutations of them.
#include <gtest/gtest.h>

#include "../../../fuzz/CMSFuzzEntry.h"
#include "../../../fuzz/FuzzReplay.h"

namespace ombrix {
namespace {

TEST(CMSFuzzReplay, CorpusAndSeededMutationsRunClean) {
  const std::vector<fuzz::Bytes> corpus = fuzz::LoadCorpus("cms");
  ASSERT_EQ(corpus.size(), 12u);
  // Every seed is a message the product reads: signed data with its
  // signer's certificate, or enveloped data with its recipients.
  for (const fuzz::Bytes& seed : corpus) {
    TQbCMSEncoding encoding;
    const TBytes der = TQbCMSData::DecodeData(TBytes(seed.begin(), seed.end()), encoding);
    TQbCMSSignedData signedData;
    try {
      signedData.Decode(der);
      ASSERT_EQ(signedData.Signatures()->GetCount(), 1) << fuzz::Show(seed);
      EXPECT_NE(signedData.Signatures()->GetSignatures(0)->Certificate(), nullptr) << fuzz::Show(seed);
    } catch (const EQbError& e) {
      // Enveloped data does not fit the signed-data template.
      ASSERT_TRUE(e.ErrorCode() == TQbErrorCode::seNotSignedData || e.ErrorCode() == TQbErrorCode::seWrongDataFormat)
          << fuzz::Show(seed);
      TQbCMSEnvelopedData envelopedData;
      envelopedData.Decode(der);
      EXPECT_GE(envelopedData.RecipientInfos()->GetCount(), 1) << fuzz::Show(seed);
    }
  }
  int runs = 0;
  EXPECT_EQ(fuzz::ReplayFindings(corpus, 30, 20261215u, fuzz::FuzzCMS, runs), std::vector<std::string>{});
  EXPECT_EQ(runs, int(corpus.size()) * 31);
}

}  // namespace
}  // namespace ombrix
