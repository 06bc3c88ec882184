// Key files against openssl: keys made by `openssl genpkey` in every form
// openssl writes (PKCS#8, traditional, SubjectPublicKeyInfo, encrypted) are
// read and written back byte for byte as openssl writes them; encrypted
// exports are read by openssl with the same password and pass its check.
#include <gtest/gtest.h>

#include <string>

#include "common/OracleShell.h"
#include "security/crypto/QbRandom.h"
#include "security/crypto/TestUtil.h"
#include "security/pki/KelvaneKeyFiles.h"
#include "security/pki/KelvanePEM.h"
#include "security/pki/QbASN1.h"

namespace ombrix::test {
namespace {

using F = TQbKeyFiles;

AnsiString Text(const TBytes& b) { return AnsiString(b.begin(), b.end()); }

struct KeyCase {
  const char* name;
  const char* genpkey;   // options of openssl genpkey
  const char* expected;  // openssl command that gives the forms expected of us ("" = the key itself)
  bool traditional;      // openssl writes a traditional form that differs from PKCS#8
};

const KeyCase kKeys[] = {
    {"rsa", "-algorithm RSA -pkeyopt rsa_keygen_bits:1024", "", true},
    {"dsa", "-paramfile %dir%/dsaparam.pem", "", true},
    {"p256", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256", "", true},
    {"p384explicit", "-algorithm EC -pkeyopt ec_paramgen_curve:P-384 -pkeyopt ec_param_enc:explicit",
     "openssl ec -param_enc named_curve", true},
    {"sect283k1", "-algorithm EC -pkeyopt ec_paramgen_curve:sect283k1", "", true},
    {"x25519", "-algorithm X25519", "", false},
    {"ed25519", "-algorithm ED25519", "", false},
};

class KelvaneKeyFiles : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(Dir().Ok());
    ASSERT_TRUE(Shell("openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -out " +
                      Dir() / "dsaparam.pem"));
  }
  static TempDir& Dir() {
    static TempDir dir("keyfiles");
    return dir;
  }
  static std::string Path(const std::string& name) { return Dir() / name; }
  static std::string Sub(std::string s) {
    for (size_t at; (at = s.find("%dir%")) != std::string::npos;) s.replace(at, 5, Dir().Path());
    return s;
  }
  static TBytes Bytes(const std::string& name) { return ReadFileBytes(Path(name)); }
  static void MakeKey(const KeyCase& k) {
    const std::string p = Path(k.name);
    ASSERT_TRUE(Shell(Sub(std::string("openssl genpkey ") + k.genpkey + " -out " + p + ".pem")));
    // The forms we must write: from the key itself, or from openssl's named-curve form.
    const std::string src = *k.expected ? p + ".named.pem" : p + ".pem";
    if (*k.expected) {
      ASSERT_TRUE(Shell(std::string(k.expected) + " -in " + p + ".pem -out " + src));
    }
    ASSERT_TRUE(Shell("openssl pkcs8 -topk8 -nocrypt -in " + src + " -outform DER -out " + p + ".p8.der"));
    ASSERT_TRUE(Shell("openssl pkey -in " + src + " -pubout -outform DER -out " + p + ".pub.der"));
    ASSERT_TRUE(Shell("openssl pkey -in " + src + " -traditional -outform DER -out " + p + ".trad.der"));
    ASSERT_TRUE(Shell("openssl pkey -in " + p + ".pem " + (k.traditional ? "-traditional " : "") + "-out " + p +
                      ".trad.pem"));
    ASSERT_TRUE(Shell("openssl pkey -in " + p + ".pem -pubout -out " + p + ".pub.pem"));
  }
  // The key's exports equal openssl's forms of the same key.
  static void ExpectForms(const TQbKey& key, const std::string& name, bool isPrivate) {
    EXPECT_EQ(ToHex(F::EncodePublicKeyInfo(key)), ToHex(Bytes(name + ".pub.der")));
    if (!isPrivate) return;
    EXPECT_EQ(ToHex(F::EncodePrivateKeyToPKCS8Format(key)), ToHex(Bytes(name + ".p8.der")));
    EXPECT_EQ(ToHex(F::EncodeKeyToPKCS1Format(key, false)), ToHex(Bytes(name + ".trad.der")));
  }
};

TEST_F(KelvaneKeyFiles, OpenSslKeysReadAndWrittenAsOpenSslWritesThem) {
  for (const KeyCase& k : kKeys) {
    SCOPED_TRACE(k.name);
    MakeKey(k);
    const std::string n = k.name;
    struct Source {
      std::string file;
      bool pem, isPrivate;
    };
    const Source sources[] = {{n + ".pem", true, true},      {n + ".trad.pem", true, true},
                              {n + ".pub.pem", true, false}, {n + ".p8.der", false, true},
                              {n + ".trad.der", false, true}, {n + ".pub.der", false, false}};
    for (const Source& s : sources) {
      SCOPED_TRACE(s.file);
      TQbKey key;
      if (s.pem)
        F::LoadKeyFromPEM(key, Text(Bytes(s.file)), "");
      else
        F::LoadKeyFromDER(key, Bytes(s.file), "");
      ASSERT_TRUE(key.GetReady());
      EXPECT_EQ(key.GetIsPrivate(), s.isPrivate);
      ExpectForms(key, n, s.isPrivate);
    }
  }
}

TEST_F(KelvaneKeyFiles, EncryptedFilesOfOpenSsl) {
  MakeKey(kKeys[0]);
  MakeKey(kKeys[2]);
  struct Case {
    const char* key;
    const char* command;
  };
  const Case cases[] = {
      {"rsa", "openssl pkcs8 -topk8"},
      {"rsa", "openssl pkcs8 -topk8 -v2prf hmacWithSHA1"},
      {"rsa", "openssl pkcs8 -topk8 -v2 aes-128-cbc -v2prf hmacWithSHA512"},
      {"rsa", "openssl pkcs8 -topk8 -v2 des3"},
      {"rsa", "openssl pkcs8 -topk8 -v1 PBE-SHA1-3DES"},
      {"rsa", "openssl pkcs8 -topk8 -v1 PBE-MD5-DES"},
      {"rsa", "openssl rsa -aes256 -traditional"},
      {"rsa", "openssl rsa -des3 -traditional"},
      {"p256", "openssl pkcs8 -topk8"},
      {"p256", "openssl ec -aes128"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string out = Path("enc.pem");
    const bool v1 = std::string(c.command).find("-v1") != std::string::npos;
    // The DES of PKCS#5 v1.5 lives in openssl's legacy provider.
    ASSERT_TRUE(Shell(std::string(c.command) + " -in " + Path(c.key) + ".pem -passout pass:'pass word' -out " + out +
                      (v1 ? " -provider default -provider legacy" : "")));
    TQbKey key;
    F::LoadKeyFromPEM(key, Text(ReadFileBytes(out)), "pass word");
    ExpectForms(key, c.key, true);
    TQbKey wrong;
    EXPECT_THROW(F::LoadKeyFromPEM(wrong, Text(ReadFileBytes(out)), "pass Word"), EQbError);
    EXPECT_FALSE(wrong.GetReady());
  }
}

TEST_F(KelvaneKeyFiles, EncryptedExportsReadByOpenSsl) {
  TQbSystemRandom random;
  struct Case {
    const char* key;
    TQbSymmetricAlgorithm cipher;
    TQbHashAlgorithm prf;
  };
  const Case cases[] = {{"rsa", TQbSymmetricAlgorithm::saAES256_cbc, TQbHashAlgorithm::haSHA2_256},
                        {"rsa", TQbSymmetricAlgorithm::saTripleDES_cbc, TQbHashAlgorithm::haSHA1},
                        {"p256", TQbSymmetricAlgorithm::saAES128_cbc, TQbHashAlgorithm::haSHA2_512},
                        {"ed25519", TQbSymmetricAlgorithm::saAES192_cbc, TQbHashAlgorithm::haSHA2_256}};
  for (const KeyCase& k : kKeys)
    if (std::string(k.name) == "rsa" || std::string(k.name) == "p256" || std::string(k.name) == "ed25519") MakeKey(k);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    TQbKey key;
    F::LoadKeyFromPEM(key, Text(Bytes(std::string(c.key) + ".pem")), "");
    const TBytes der = F::EncodePrivateKeyToPKCS8EncFormat(key, "pass word", c.cipher, c.prf, &random);
    const AnsiString pem = TQbPEMArmour::WritePEM("ENCRYPTED PRIVATE KEY", "", der);
    WriteFileBytes(Path("ours.pem"), TBytes(pem.begin(), pem.end()));
    ASSERT_TRUE(Shell("openssl pkcs8 -topk8 -nocrypt -in " + Path("ours.pem") +
                      " -passin pass:'pass word' -outform DER -out " + Path("back.der")));
    EXPECT_EQ(ToHex(Bytes("back.der")), ToHex(Bytes(std::string(c.key) + ".p8.der")));
    if (std::string(c.key) != "ed25519") {
      EXPECT_TRUE(Shell("openssl pkey -check -noout -in " + Path("ours.pem") + " -passin pass:'pass word'"));
    }
    TQbKey back;
    F::LoadKeyFromPEM(back, pem, "pass word");
    EXPECT_TRUE(back.Equals(&key));
  }
}

}  // namespace
}  // namespace ombrix::test
