// The key-file fuzz entries over their committed seeds (keys made by openssl,
// ssh-keygen and python3 in every form each reader takes) and seeded
// mutations of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "common/OracleShell.h"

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
                            {"key_pem", TKeyFileReader::krPEM, 28},
                            {"openssh_key", TKeyFileReader::krOpenSSH, 4},
                            {"pvk_blob", TKeyFileReader::krPVK, 2},
                            {"putty_key", TKeyFileReader::krPuTTY, 15},
                            {"ssh2_key", TKeyFileReader::krSSH2, 4}};
  for (const Target& t : targets) {
    SCOPED_TRACE(t.corpus);
    const auto files = fuzz::LoadCorpusFiles(t.corpus);
    ASSERT_EQ(files.size(), t.seeds);
    std::vector<fuzz::Bytes> corpus;
    // Every seed is a key the reader takes and that writes and reads back
    // equal, but those named "refused_" (keys whose curve gives an order
    // that is not its base point's), which are refused.
    for (const auto& [name, seed] : files) {
      SCOPED_TRACE(name);
      corpus.push_back(seed);
      TQbKey key;
      bool taken = false;
      try {
        taken = fuzz::FuzzKeyFile(t.reader, seed.data(), seed.size(), key, "pw");
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        continue;
      }
      EXPECT_EQ(taken, name.rfind("refused_", 0) != 0);
    }
    int runs = 0;
    const auto entry = [&](const uint8_t* data, size_t size) { fuzz::FuzzKeyFile(t.reader, data, size); };
    EXPECT_EQ(fuzz::ReplayFindings(corpus, 8, 20261215u, entry, runs), std::vector<std::string>{});
    EXPECT_EQ(runs, int(corpus.size()) * 9);
  }
}


// The key files of the published vector collection (python3-cryptography-
// vectors), valid and deliberately malformed, with its password "password":
// each one reads or is refused cleanly; a key read where openssl reads one
// has openssl's public key.
TEST(KeyFilesVectors, PublishedKeyFilesReadOrAreRefused) {
  namespace fs = std::filesystem;
  const fs::path root = "/usr/lib/python3/dist-packages/cryptography_vectors/asymmetric";
  if (!fs::is_directory(root)) {
    if (getenv("CI")) FAIL() << "python3-cryptography-vectors is not installed";
    GTEST_SKIP() << "python3-cryptography-vectors is not installed";
  }
  std::vector<fs::path> files;
  for (const char* folder : {"DER_Serialization", "PEM_Serialization", "PKCS8", "Traditional_OpenSSL_Serialization",
                             "OpenSSH", "Ed25519", "X25519", "public"})
    for (const auto& e : fs::recursive_directory_iterator(root / folder, fs::directory_options::skip_permission_denied))
      if (e.is_regular_file() && e.file_size() < 65536) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 100u);
  test::TempDir dir("keyvectors");
  int read = 0, agreed = 0;
  for (const fs::path& f : files) {
    SCOPED_TRACE(f.string());
    const fuzz::Bytes data = test::ReadFileBytes(f.string());
    const bool text = std::string(data.begin(), data.end()).find("-----BEGIN ") != std::string::npos;
    TQbKey key;
    bool taken = false;
    // The collection's passwords.
    AnsiString password;
    try {
      for (const char* pw : {"password", "foobar", "123456"}) {
        password = pw;
        taken = fuzz::FuzzKeyFile(text ? TKeyFileReader::krPEM : TKeyFileReader::krDER, data.data(), data.size(),
                                  key, password);
        if (taken) break;
      }
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    if (!taken) {
      if (getenv("KEY_VECTORS_VERBOSE")) std::printf("refused %s\n", f.string().c_str());
      continue;
    }
    ++read;
    bool ok = false;
    const std::string pub = dir / "pub.der";
    test::ShellOutput("openssl pkey " + std::string(text ? "" : "-inform DER ") + "-in '" + f.string() +
                          "' -passin pass:" + password + " -pubout -outform DER -out " + pub,
                      &ok);
    if (!ok) ok = test::Shell("openssl pkey -pubin " + std::string(text ? "" : "-inform DER ") + "-in '" + f.string() +
                              "' -outform DER -out " + pub);
    if (!ok) continue;  // a form openssl does not read (OpenSSH files)
    EXPECT_EQ(test::ReadFileBytes(pub), TQbKeyFiles::EncodePublicKeyInfo(key));
    ++agreed;
  }
  std::printf("%zu vector files: %d read, %d of them compared with openssl\n", files.size(), read, agreed);
  EXPECT_GE(read, 70);
  EXPECT_GE(agreed, 60);
}

}  // namespace
}  // namespace ombrix
