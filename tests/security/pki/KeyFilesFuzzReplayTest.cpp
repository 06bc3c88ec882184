// The key-file fuzz entries over their committed seeds (keys made by openssl,
// ssh-keygen and python3 in every form each reader takes) and seeded
// mutations of them.
#include <gtest/gtest.h>

#include "../../../fuzz/FuzzReplay.h"
#include "../../../fuzz/KeyFilesFuzzEntry.h"

namespace ombrix {
namespace {

using fuzz::TKeyFileReader;

TEST(KeyFilesFuzzReplay, CorpusAndSeededMutationsRunClean) {
  struct Target {
    const char* corpus;
    TKeyFileReader reader;
    size_t seeds;
  };
  const Target targets[] = {{"key_der", TKeyFileReader::krDER, 18},
                            {"key_pem", TKeyFileReader::krPEM, 21},
                            {"openssh_key", TKeyFileReader::krOpenSSH, 4},
                            {"pvk_blob", TKeyFileReader::krPVK, 2}};
  for (const Target& t : targets) {
    SCOPED_TRACE(t.corpus);
    const std::vector<fuzz::Bytes> corpus = fuzz::LoadCorpus(t.corpus);
    ASSERT_EQ(corpus.size(), t.seeds);
    // Every seed is a key the reader takes.
    for (const fuzz::Bytes& seed : corpus) {
      const TBytes bytes(seed.begin(), seed.end());
      TQbKey key;
      EXPECT_NO_THROW({
        switch (t.reader) {
          case TKeyFileReader::krDER: TQbKeyFiles::LoadKeyFromDER(key, bytes, "pw"); break;
          case TKeyFileReader::krPEM: TQbKeyFiles::LoadKeyFromPEM(key, AnsiString(seed.begin(), seed.end()), "pw"); break;
          case TKeyFileReader::krOpenSSH: TQbKeyFiles::LoadKeyFromOpenSSHFormat(key, bytes, "pw"); break;
          case TKeyFileReader::krPVK: TQbKeyFiles::LoadKeyFromPVKFormat(key, bytes); break;
        }
      }) << fuzz::Show(seed);
      EXPECT_TRUE(key.GetReady()) << fuzz::Show(seed);
    }
    const int runs = fuzz::ReplayCorpus(corpus, 8, 20261215u, [&](const fuzz::Bytes& d) {
      try {
        fuzz::FuzzKeyFile(t.reader, d.data(), d.size());
      } catch (const std::logic_error& e) {
        ADD_FAILURE() << e.what() << " on " << fuzz::Show(d);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "not a refusal: " << e.what() << " on " << fuzz::Show(d);
      }
    });
    EXPECT_EQ(runs, int(corpus.size()) * 9);
  }
}

}  // namespace
}  // namespace ombrix
