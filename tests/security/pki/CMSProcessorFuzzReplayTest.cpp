// The CMS processor's fuzz entry (fuzz/cms_processor_fuzz.cpp) over its
// committed seeds (fuzz/corpus/cms_processor, from
// fuzz/make_cms_processor_corpus.sh) and seeded mutations of them: the byte
// and stream forms of Decrypt, CheckSignature and DecryptAndCheckSignature
// refuse the same messages and give the same content.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "../../../fuzz/CMSProcessorFuzzEntry.h"
#include "../../../fuzz/FuzzReplay.h"
#include "common/SourceDir.h"

namespace ombrix {
namespace {

TBytes ProcessorSeed(const std::string& name) {
  std::ifstream in(std::string(test::SourceDir()) + "/fuzz/corpus/cms_processor/" + name, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(CMSProcessorFuzzReplay, SeedsAreReadByTheirOperationInBothForms) {
  const std::string content = "CMS processor seed content\n";
  const TBytes expected(content.begin(), content.end());
  enum class TOp { Decrypt, Check, Both };
  struct Case {
    const char* Name;
    TOp Op;
    bool Accepted;
  } cases[] = {{"enveloped.der", TOp::Decrypt, true},        {"enveloped_des3.pem", TOp::Decrypt, true},
               {"enveloped.smime", TOp::Decrypt, true},      {"signed.der", TOp::Check, true},
               {"signed.pem", TOp::Check, true},             {"signed.smime", TOp::Check, true},
               {"signed_detached.der", TOp::Check, false},   {"signed_enveloped.der", TOp::Both, true},
               {"signed_enveloped.pem", TOp::Both, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TBytes message = ProcessorSeed(c.Name);
    ASSERT_FALSE(message.empty());
    TQbCMSProcessor p;
    p.SetCertificate(fuzz::CMSProcessorCertificate());
    for (bool stream : {false, true}) {
      SCOPED_TRACE(stream ? "stream" : "bytes");
      // What the operation gave: the content, or for a signature check the
      // signed content (read while the streams it may refer to exist).
      TBytes got;
      auto run = [&](auto&& operation) {
        operation();
        if (c.Op == TOp::Check) got = p.SignedData()->ContentInfo()->GetContentData();
      };
      const bool refused = fuzz::CMSRefused([&] {
        if (!stream) {
          run([&] {
            if (c.Op == TOp::Decrypt) got = p.Decrypt(message);
            if (c.Op == TOp::Check) p.CheckSignature(message);
            if (c.Op == TOp::Both) got = p.DecryptAndCheckSignature(message);
          });
          return;
        }
        TBytes content;
        const TBytes out = fuzz::cmsprocessor::StreamForm(message, [&](TStream* in, TStream* o) {
          run([&] {
            if (c.Op == TOp::Decrypt) p.Decrypt(in, o);
            if (c.Op == TOp::Check) p.CheckSignature(in, o);
            if (c.Op == TOp::Both) p.DecryptAndCheckSignature(in, o, nullptr);
          });
          content = got;
        });
        got = c.Op == TOp::Check ? content : out;
      });
      EXPECT_EQ(!refused, c.Accepted);
      if (!refused) {
        EXPECT_EQ(got, expected);
      }
    }
  }
}

// A message whose content-encryption key does not unwrap is read with a key
// that stands in for it, so that the failure shows only as content that does
// not decrypt. The stand-in is the same for every reading: the byte and
// stream forms of Decrypt, and two readings of one form, agree. (A random
// stand-in let one reading pass the padding check where the other failed,
// about once in 256 readings: the disagreement the fuzz target once reported and
// could not repeat.)
TEST(CMSProcessorFuzzReplay, AKeyThatDoesNotUnwrapReadsTheSameEveryTime) {
  TBytes message = ProcessorSeed("enveloped.der");
  // The RSA-1024 encrypted key: an OCTET STRING of 128 bytes.
  constexpr size_t kEncryptedKey = 0x6c;
  ASSERT_GT(message.size(), kEncryptedKey + 128);
  ASSERT_EQ(message[kEncryptedKey - 3], 0x04);
  ASSERT_EQ(message[kEncryptedKey - 2], 0x81);
  ASSERT_EQ(message[kEncryptedKey - 1], 0x80);
  message[kEncryptedKey + 5] ^= 0x5A;
  TQbCMSProcessor p;
  p.SetCertificate(fuzz::CMSProcessorCertificate());
  using fuzz::cmsprocessor::Run;
  const fuzz::cmsprocessor::TOutcome first = Run([&] { return p.Decrypt(message); });
  // Enough readings that random stand-ins disagree at least once (all but
  // certainly: a random stand-in passes the padding check about once in
  // 256 readings, and these are 3,000).
  for (int i = 0; i < 1500; ++i) {
    SCOPED_TRACE(i);
    const fuzz::cmsprocessor::TOutcome bytes = Run([&] { return p.Decrypt(message); });
    const fuzz::cmsprocessor::TOutcome stream = Run([&] {
      return fuzz::cmsprocessor::StreamForm(message, [&](TStream* in, TStream* out) { p.Decrypt(in, out); });
    });
    ASSERT_EQ(bytes.Refused, first.Refused);
    ASSERT_EQ(stream.Refused, first.Refused);
    ASSERT_EQ(bytes.Content, first.Content);
    ASSERT_EQ(stream.Content, first.Content);
  }
}

TEST(CMSProcessorFuzzReplay, CorpusAndSeededMutationsRunClean) {
  const std::vector<fuzz::Bytes> corpus = fuzz::LoadCorpus("cms_processor");
  ASSERT_GE(corpus.size(), 9u);
  int runs = 0;
  EXPECT_EQ(fuzz::ReplayFindings(corpus, 20, 20261216u, fuzz::FuzzCMSProcessor, runs), std::vector<std::string>{});
  EXPECT_EQ(runs, int(corpus.size()) * 21);
}

}  // namespace
}  // namespace ombrix
