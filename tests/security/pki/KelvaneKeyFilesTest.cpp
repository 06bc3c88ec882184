// Key files against openssl: keys made by `openssl genpkey` in every form
// openssl writes (PKCS#8, traditional, SubjectPublicKeyInfo, encrypted) are
// read and written back byte for byte as openssl writes them; encrypted
// exports are read by openssl with the same password and pass its check.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "common/OracleShell.h"
#include "security/crypto/QbRandom.h"
#include "security/crypto/TestUtil.h"
#include "security/pki/KelvaneKeyFiles.h"
#include "security/crypto/QbReaderWriter.h"
#include "security/pki/KelvaneKDF.h"
#include "security/pki/KelvanePEM.h"
#include "security/pki/QbASN1.h"
#include "security/pki/KelvaneSSHKeys.h"
#include "security/pki/QbASN1.h"

namespace ombrix::test {
namespace {

using F = TQbKeyFiles;

// Copies byte for byte, zero bytes included, so a file's content can go to the PEM loaders as a
// string.
AnsiString Text(const TBytes& b) { return AnsiString(b.begin(), b.end()); }

// One row describes a key to generate. The name is also the stem of the files MakeKey writes for
// it, such as p256.pem and p256.p8.der, and the other tests pick their keys by that name.
struct KeyCase {
  const char* name;
  const char* genpkey;   // options of openssl genpkey
  const char* expected;  // openssl command that gives the forms expected of us ("" = the key itself)
  bool traditional;      // openssl writes a traditional form that differs from PKCS#8
};

// Row order matters: EncryptedFilesOfOpenSsl takes the rsa and p256 keys as kKeys[0] and kKeys[2],
// so a new row belongs at the end. A row with a third column expects a key read with explicit
// parameters to be written back with the named curve, hence the conversion by openssl before the
// expected forms are made.
const KeyCase kKeys[] = {
    {"rsa", "-algorithm RSA -pkeyopt rsa_keygen_bits:1024", "", true},
    {"dsa", "-paramfile %dir%/dsaparam.pem", "", true},
    {"p256", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256", "", true},
    {"p384explicit", "-algorithm EC -pkeyopt ec_paramgen_curve:P-384 -pkeyopt ec_param_enc:explicit",
     "openssl ec -param_enc named_curve", true},
    {"sect283k1", "-algorithm EC -pkeyopt ec_paramgen_curve:sect283k1", "", true},
    {"sect233k1explicit", "-algorithm EC -pkeyopt ec_paramgen_curve:sect233k1 -pkeyopt ec_param_enc:explicit",
     "openssl ec -param_enc named_curve", true},
    // A curve outside the named-curve table stays explicit (key files only).
    {"brainpoolexplicit",
     "-algorithm EC -pkeyopt ec_paramgen_curve:brainpoolP256r1 -pkeyopt ec_param_enc:explicit", "", true},
    {"x25519", "-algorithm X25519", "", false},
    {"ed25519", "-algorithm ED25519", "", false},
};

// The tests work through files in one shared directory. MakeKey has openssl write a key in its
// input forms and in the DER forms expected back, a test loads some of these through F, and
// ExpectForms encodes the loaded key again and compares. Each test makes the keys it needs itself,
// so any of them can run alone.
class KelvaneKeyFiles : public ::testing::Test {
protected:
  // DSA parameters are costly to find, so they are generated once for the suite. The dsa row of
  // kKeys reads them from this file name.
  static void SetUpTestSuite() {
    ASSERT_TRUE(Dir().Ok());
    ASSERT_TRUE(Shell("openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -out " +
                      Dir() / "dsaparam.pem"));
  }
  // The directory is created on the first call and then shared by the tests of the suite. Fixed
  // names such as rsa.pem or enc.pem are therefore overwritten from test to test, and nothing may
  // count on an earlier test's content.
  static TempDir& Dir() {
    static TempDir dir("keyfiles");
    return dir;
  }
  static std::string Path(const std::string& name) { return Dir() / name; }
  // Puts the directory path in place of each %dir%, five characters long. The search starts again
  // from the front after every replacement, so a path that itself held %dir% would keep the loop
  // running for ever.
  static std::string Sub(std::string s) {
    for (size_t at; (at = s.find("%dir%")) != std::string::npos;) s.replace(at, 5, Dir().Path());
    return s;
  }
  static TBytes Bytes(const std::string& name) { return ReadFileBytes(Path(name)); }
  // Writes the six files of one key that the reading test loads. An ASSERT that fails here leaves
  // this helper only; the failure is recorded and the calling test goes on.
  static void MakeKey(const KeyCase& k) {
    const std::string p = Path(k.name);
    ASSERT_TRUE(Shell(Sub(std::string("openssl genpkey ") + k.genpkey + " -out " + p + ".pem")));
    // The forms we must write: from the key itself, or from openssl's named-curve form.
    const std::string src = *k.expected ? p + ".named.pem" : p + ".pem";
    if (*k.expected) {
      ASSERT_TRUE(Shell(std::string(k.expected) + " -in " + p + ".pem -out " + src));
    }
    // The three DER files come from src, in the form our encoders must produce. For p384explicit
    // that is the named-curve version of the key, for p256 the key as generated.
    ASSERT_TRUE(Shell("openssl pkcs8 -topk8 -nocrypt -in " + src + " -outform DER -out " + p + ".p8.der"));
    ASSERT_TRUE(Shell("openssl pkey -in " + src + " -pubout -outform DER -out " + p + ".pub.der"));
    ASSERT_TRUE(Shell("openssl pkey -in " + src + " -traditional -outform DER -out " + p + ".trad.der"));
    // The PEM files come from the generated key and not from src, so for an explicit-curve row
    // they still carry the explicit parameters. That gives the loader the hard input while the DER
    // files hold the answer. Taking src here would drop the explicit case from the test.
    ASSERT_TRUE(Shell("openssl pkey -in " + p + ".pem " + (k.traditional ? "-traditional " : "") + "-out " + p +
                      ".trad.pem"));
    ASSERT_TRUE(Shell("openssl pkey -in " + p + ".pem -pubout -out " + p + ".pub.pem"));
  }
  // The key's exports equal openssl's forms of the same key.
  static void CheckKeygenKey(const char* keygen, const char* password, TQbSymmetricAlgorithm cipher,
                             IQbRandom& random);
  // Compares as hex so that a mismatch prints readable text. The name is the stem of the files
  // MakeKey wrote, so MakeKey must have run for that key first. A public key stops after the first
  // check because it has no private forms to encode.
  static void ExpectForms(const TQbKey& key, const std::string& name, bool isPrivate) {
    EXPECT_EQ(ToHex(F::EncodePublicKeyInfo(key)), ToHex(Bytes(name + ".pub.der")));
    if (!isPrivate) return;
    EXPECT_EQ(ToHex(F::EncodePrivateKeyToPKCS8Format(key)), ToHex(Bytes(name + ".p8.der")));
    // For x25519 and ed25519 openssl has no separate traditional form, so here the encoder is held
    // to the PKCS#8 bytes that openssl writes even under -traditional.
    EXPECT_EQ(ToHex(F::EncodeKeyToPKCS1Format(key, false)), ToHex(Bytes(name + ".trad.der")));
  }
};

// Nine keys with six files each make 54 loads. Whatever file a key came from, it must encode to
// the same expected DER, which shows that the input form leaves no trace in the loaded key.
TEST_F(KelvaneKeyFiles, OpenSslKeysReadAndWrittenAsOpenSslWritesThem) {
  for (const KeyCase& k : kKeys) {
    SCOPED_TRACE(k.name);
    MakeKey(k);
    const std::string n = k.name;
    struct Source {
      std::string file;
      bool pem, isPrivate;
    };
    // The flags select the loader and the expected kind of key. Four of the six sources are
    // private; the two .pub files must load as public keys.
    const Source sources[] = {{n + ".pem", true, true},      {n + ".trad.pem", true, true},
                              {n + ".pub.pem", true, false}, {n + ".p8.der", false, true},
                              {n + ".trad.der", false, true}, {n + ".pub.der", false, false}};
    for (const Source& s : sources) {
      SCOPED_TRACE(s.file);
      // A new key for every source, so that a load that sets nothing cannot pass on values left by
      // the one before.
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

// openssl encrypts a known key in each scheme, the key is loaded with the password, and
// ExpectForms compares it with the files made from the unencrypted key.
TEST_F(KelvaneKeyFiles, EncryptedFilesOfOpenSsl) {
  MakeKey(kKeys[0]);
  MakeKey(kKeys[2]);
  struct Case {
    const char* key;
    const char* command;
  };
  // The pkcs8 rows cover PBES2 with several PRFs and ciphers and the older -v1 schemes. The rows
  // without -topk8 write traditional PEM, where the encryption is described in the PEM headers
  // instead of in the ASN.1.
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
    // Once a provider is named on the command line openssl no longer loads the default one by
    // itself, so both are listed. The test on the text is exact enough: -v2prf and -v2 do not
    // contain -v1.
    const bool v1 = std::string(c.command).find("-v1") != std::string::npos;
    // The DES of PKCS#5 v1.5 lives in openssl's legacy provider.
    ASSERT_TRUE(Shell(std::string(c.command) + " -in " + Path(c.key) + ".pem -passout pass:'pass word' -out " + out +
                      (v1 ? " -provider default -provider legacy" : "")));
    TQbKey key;
    F::LoadKeyFromPEM(key, Text(ReadFileBytes(out)), "pass word");
    ExpectForms(key, c.key, true);
    TQbKey wrong;
    // The password differs in the case of one letter. The error code is left open, since data
    // decrypted with a wrong key may fail at its padding or later when it is parsed.
    EXPECT_THROW(F::LoadKeyFromPEM(wrong, Text(ReadFileBytes(out)), "pass Word"), EQbError);
    EXPECT_FALSE(wrong.GetReady());
    // A traditional encrypted key without a passphrase is refused for that
    // reason, whatever its body would decrypt to.
    if (std::string(c.command).find("-topk8") == std::string::npos) {
      // The expected code must name the missing password, so the loader has to look at the
      // password before it trusts the outcome of a decryption.
      EXPECT_EQ(CodeOf([&] { F::LoadKeyFromPEM(wrong, Text(ReadFileBytes(out)), ""); }),
                TQbErrorCode::sePasswordNotSpecified);
    }
  }
}

// Encrypted output cannot be compared directly because it draws on the random source. openssl
// decrypts our file instead, and the PKCS#8 it gives back must equal the form it wrote for the
// original key.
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
  // The names here have to cover every key used in the cases above, or the load below finds no
  // file or a stale one.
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
    // Byte equality after decryption checks the key derivation, the cipher, the padding and the
    // inner PKCS#8 in one step.
    EXPECT_EQ(ToHex(Bytes("back.der")), ToHex(Bytes(std::string(c.key) + ".p8.der")));
    if (std::string(c.key) != "ed25519") {
      EXPECT_TRUE(Shell("openssl pkey -check -noout -in " + Path("ours.pem") + " -passin pass:'pass word'"));
    }
    // The same PEM text also goes through our own reader, so writer and reader are checked against
    // each other as well as against openssl.
    TQbKey back;
    F::LoadKeyFromPEM(back, pem, "pass word");
    EXPECT_TRUE(back.Equals(&key));
  }
}


// python3's cryptography as the oracle of OpenSSH private keys: the PKCS#8
// DER of a key file.
const char* kSshToPkcs8 = R"PY(
import sys
from cryptography.hazmat.primitives import serialization as ser
pw = sys.argv[2].encode() or None
k = ser.load_ssh_private_key(open(sys.argv[1], 'rb').read(), pw)
sys.stdout.write(k.private_bytes(ser.Encoding.DER, ser.PrivateFormat.PKCS8, ser.NoEncryption()).hex())
)PY";

TEST_F(KelvaneKeyFiles, OpenSSHPrivateKeysOfSshKeygen) {
  // strlen leaves out the terminating zero, so the script file holds the Python text and nothing
  // after it.
  WriteFileBytes(Path("ssh2p8.py"), TBytes(kSshToPkcs8, kSshToPkcs8 + strlen(kSshToPkcs8)));
  TQbSystemRandom random;
  struct Case {
    const char* keygen;
    const char* password;
    TQbSymmetricAlgorithm cipher;  // of our export
  };
  // The cipher column concerns the file we write; the one ssh-keygen uses is its default or what
  // -Z names. With an empty password our export stays unencrypted whatever cipher is given. The -a
  // 4 option sets few bcrypt rounds, which keeps those cases quick.
  const Case cases[] = {
      {"-t rsa -b 1024", "", TQbSymmetricAlgorithm::saAES256_ctr},
      {"-t rsa -b 1024 -a 4", "pass word", TQbSymmetricAlgorithm::saAES128_cbc},
      {"-t ecdsa -b 256 -a 4", "pass word", TQbSymmetricAlgorithm::saAES192_ctr},
      {"-t ecdsa -b 521", "", TQbSymmetricAlgorithm::saAES256_cbc},
      {"-t ed25519", "pass word", TQbSymmetricAlgorithm::saAES256_ctr},
      {"-t ed25519 -Z aes128-ctr -a 4", "pass word", TQbSymmetricAlgorithm::saAES128_ctr},
      {"-t ed25519 -Z aes256-cbc -a 4", "pass word", TQbSymmetricAlgorithm::saTripleDES_cbc},
      {"-t dsa -a 4", "pass word", TQbSymmetricAlgorithm::saAES256_ctr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keygen);
    // An exception in one case is reported under its trace and the loop continues with the next
    // key type.
    EXPECT_NO_THROW(CheckKeygenKey(c.keygen, c.password, c.cipher, random));
  }
}

// Follows one ssh-keygen key through three checks: reading it against python3 and the .pub file,
// refusing bad passwords, and writing it so that ssh-keygen and our own reader accept it. It is a
// member of the fixture to reach Path.
void KelvaneKeyFiles::CheckKeygenKey(const char* keygen, const char* password, TQbSymmetricAlgorithm cipher,
                                     IQbRandom& random) {
  struct {
    const char* keygen;
    const char* password;
    TQbSymmetricAlgorithm cipher;
  } c{keygen, password, cipher};
  {
    const std::string file = Path("id"), ours = Path("ours");
    // ssh-keygen asks before it overwrites an existing key, and the previous case left one under
    // the same name.
    std::remove(file.c_str());
    ASSERT_TRUE(Shell(std::string("ssh-keygen -q ") + c.keygen + " -N '" + c.password + "' -C 'a comment' -f " + file));
    const std::string pub = Text(ReadFileBytes(file + ".pub"));
    bool ok = false;
    // ssh-keygen takes the password off a copy; python3 reads that.
    ASSERT_TRUE(Shell("cp " + file + " " + file + ".plain && ssh-keygen -p -P '" + c.password + "' -N '' -f " + file +
                      ".plain"));
    // The empty last argument becomes None in the script, as the copy has no password any more.
    // The script writes hex without a newline, so its output can be compared directly with ToHex.
    const std::string p8 = ShellOutput("/usr/bin/python3 " + Path("ssh2p8.py") + " " + file + ".plain ''", &ok);
    ASSERT_TRUE(ok);

    TQbKey key;
    F::LoadKeyFromPEM(key, Text(ReadFileBytes(file)), c.password);
    ASSERT_TRUE(key.GetIsPrivate());
    EXPECT_EQ(ToHex(F::EncodePrivateKeyToPKCS8Format(key)), p8);
    AnsiString comment;
    EXPECT_EQ(TQbOpenSSHKeys::OpenSSHPublicKeyLine(TQbOpenSSHKeys::EncodePublicKeyToOpenSSHFormat(key), "a comment"),
              pub);
    // The file is loaded a second time by the lower-level route, since this call can hand out the
    // comment stored in the key. ParsePEMKey is given the same variable but finishes before the
    // loader starts, so a comment stored by the loader is the one checked.
    std::vector<AnsiString> lines = TQbPEMArmour::SplitLines(Text(ReadFileBytes(file)));
    F::LoadKeyFromOpenSSHFormat(key, TQbPEMArmour::ParsePEMKey(lines, "-----END OPENSSH PRIVATE KEY-----", comment),
                                c.password, &comment);
    EXPECT_EQ(comment, "a comment");
    if (*c.password) {
      TQbKey refused;
      // With these ciphers a wrong password shows only in the decrypted section, whose two check
      // numbers no longer agree. It is therefore expected as a format error, while a missing
      // password has its own code below.
      EXPECT_EQ(CodeOf([&] { F::LoadKeyFromPEM(refused, Text(ReadFileBytes(file)), "pass Word"); }),
                TQbErrorCode::seWrongDataFormat);
      EXPECT_EQ(CodeOf([&] { F::LoadKeyFromPEM(refused, Text(ReadFileBytes(file)), ""); }),
                TQbErrorCode::sePasswordNotSpecified);
      EXPECT_FALSE(refused.GetReady());
    }

    // Our export, read by ssh-keygen with the same password.
    const TBytes written = F::EncodePrivateKeyToOpenSSHFormat(key, c.password, c.cipher, "x", &random);
    const AnsiString pem = TQbPEMArmour::WritePEM("OPENSSH PRIVATE KEY", "", written);
    WriteFileBytes(ours, TBytes(pem.begin(), pem.end()));
    // ssh-keygen refuses a private key file that others can read.
    chmod(ours.c_str(), 0600);
    // Cuts the .pub line at its second space and adds the comment of our export: "ssh-ed25519 AAAA
    // a comment" becomes "ssh-ed25519 AAAA x". This shows that the new comment was written in
    // place of the old one.
    EXPECT_EQ(ShellOutput("ssh-keygen -y -P '" + std::string(c.password) + "' -f " + ours),
              pub.substr(0, pub.find(' ', pub.find(' ') + 1)) + " x\n");
    TQbKey back;
    F::LoadKeyFromPEM(back, pem, c.password);
    EXPECT_TRUE(back.Equals(&key));
  }
}

TEST_F(KelvaneKeyFiles, OpenSSHKeyRefusals) {
  TQbSystemRandom random;
  TQbKey key;
  key.GenerateEC(TQbECName::x25519, &random);
  // An X25519 key is no SSH key; an Ed25519 one is.
  EXPECT_EQ(CodeOf([&] { F::EncodePrivateKeyToOpenSSHFormat(key, "", TQbSymmetricAlgorithm::saAES256_ctr, "", &random); }),
            TQbErrorCode::seInvalidPublicKeyAlgorithm);
  // Both kinds of key carry ECName x25519; PreHashType phHash is what makes this one an Ed25519
  // key. GeneratePrivateKey has to run before the move, as curve is null afterwards. SetECData
  // then replaces the X25519 key used above.
  TQbECData ed;
  ed.ECName = TQbECName::x25519;
  auto curve = std::make_unique<TQbECCryptographyX25519>();
  curve->PreHashType = TQbX25519PreHashType::phHash;
  curve->GeneratePrivateKey(ed, &random);
  ed.ECCryptography = std::move(curve);
  TQbKeyUtils::SetECData(key, std::move(ed));
  const TBytes plain = F::EncodePrivateKeyToOpenSSHFormat(key, "", TQbSymmetricAlgorithm::saAES256_ctr, "", &random);
  TQbKey back;
  F::LoadKeyFromOpenSSHFormat(back, plain, "");
  EXPECT_TRUE(back.Equals(&key));
  // A public half that the seed does not give (changed wherever it is written).
  const TBytes pub = key.ECData().ECCryptography->EncodePointToOctetString(key.ECData().PublicPoint.get());
  TBytes forged = plain;
  // Flips one bit in every copy of the public key, so the copies still agree with each other and
  // only deriving the public key from the seed can reveal the change. The export must be
  // unencrypted for the copies to be found.
  for (size_t i = 0; i + pub.size() <= forged.size(); ++i)
    if (std::equal(pub.begin(), pub.end(), forged.begin() + static_cast<ptrdiff_t>(i))) forged[i + 5] ^= 1;
  // back still holds the good key loaded above, so the check after this one also shows that a
  // failed load clears the earlier key.
  EXPECT_EQ(CodeOf([&] { F::LoadKeyFromOpenSSHFormat(back, forged, ""); }), TQbErrorCode::seBrokenKey);
  EXPECT_FALSE(back.GetReady());
  // Every truncation fails cleanly.
  for (size_t n = 0; n < plain.size(); ++n) {
    const TBytes cut(plain.begin(), plain.begin() + static_cast<ptrdiff_t>(n));
    EXPECT_THROW(F::LoadKeyFromOpenSSHFormat(back, cut, ""), EQbError) << n;
  }
}


// CryptoAPI blobs built by python3 from keys of its cryptography package,
// each with the DER that the same key has in PKCS#8 (private) or as a
// SubjectPublicKeyInfo (public); "swapped" stores the RSA primes the other
// way round with the coefficient that order asks for.
const char* kBlobTool = R"PY(
from cryptography.hazmat.primitives import serialization as ser
from cryptography.hazmat.primitives.asymmetric import rsa, dsa
def le(v, n): return v.to_bytes(n, 'little')
def hdr(t, alg, magic, bits): return bytes([t, 2, 0, 0]) + le(alg, 4) + magic + le(bits, 4)
def der(k, private):
    if private: return k.private_bytes(ser.Encoding.DER, ser.PrivateFormat.PKCS8, ser.NoEncryption())
    return k.public_key().public_bytes(ser.Encoding.DER, ser.PublicFormat.SubjectPublicKeyInfo)
k = rsa.generate_private_key(65537, 1024); n = k.private_numbers(); pub = n.public_numbers
body = le(pub.e, 4) + le(pub.n, 128)
print('rsa-private', (hdr(7, 0xA400, b'RSA2', 1024) + body + le(n.p, 64) + le(n.q, 64) + le(n.dmp1, 64) + le(n.dmq1, 64) + le(n.iqmp, 64) + le(n.d, 128)).hex(), der(k, True).hex())
print('rsa-swapped', (hdr(7, 0x2400, b'RSA2', 1024) + body + le(n.q, 64) + le(n.p, 64) + le(n.dmq1, 64) + le(n.dmp1, 64) + le(n.iqmp, 64) + le(n.d, 128) + b'tail').hex(), der(k, True).hex())
print('rsa-public', (hdr(6, 0xA400, b'RSA1', 1024) + body).hex(), der(k, False).hex())
k = dsa.generate_private_key(1024); n = k.private_numbers(); p = n.public_numbers.parameter_numbers
seed = le(0xFFFFFFFF, 4) + bytes(20)
print('dss-private', (hdr(7, 0x2200, b'DSS2', 1024) + le(p.p, 128) + le(p.q, 20) + le(p.g, 128) + le(n.x, 20) + seed).hex(), der(k, True).hex())
print('dss-public', (hdr(6, 0x2200, b'DSS1', 1024) + le(p.p, 128) + le(p.q, 20) + le(p.g, 128) + le(n.public_numbers.y, 128) + seed).hex(), der(k, False).hex())
)PY";

// Takes the digits in pairs, so "0aff" gives the bytes 10 and 255. A single digit left at the end
// is dropped, and a pair that does not start with a hex digit makes std::stoi throw.
TBytes FromHex(const std::string& hex) {
  TBytes b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return b;
}

// The script prints one line per blob: name, blob and expected DER, the last two in hex. Each blob
// is loaded, encoded to DER for comparison, and then taken through the other selectors of the same
// loader.
TEST_F(KelvaneKeyFiles, CryptoAPIBlobsOfPython) {
  WriteFileBytes(Path("blobs.py"), TBytes(kBlobTool, kBlobTool + strlen(kBlobTool)));
  bool ok = false;
  std::istringstream out(ShellOutput("/usr/bin/python3 " + Path("blobs.py"), &ok));
  ASSERT_TRUE(ok);
  // The sizes follow from 1024-bit keys. An RSA private blob has 16 header bytes, 4 of exponent,
  // 128 of modulus, five numbers of 64 and a private exponent of 128, 596 in all. rsa-swapped has
  // no entry because extra bytes follow its numbers.
  const std::map<std::string, size_t> sizes = {{"rsa-private", 596}, {"rsa-public", 148}, {"dss-private", 336},
                                               {"dss-public", 444}};
  TBytes rsaPrivate;
  for (std::string name, blobHex, derHex; out >> name >> blobHex >> derHex;) {
    SCOPED_TRACE(name);
    const TBytes blob = FromHex(blobHex);
    if (sizes.count(name)) {
      EXPECT_EQ(blob.size(), sizes.at(name));
    }
    if (name == "rsa-private") rsaPrivate = blob;
    TQbKey key;
    // aaRSA and false are passed for the DSS and the public blobs too, so the right key comes out
    // only if the blob's own header decides.
    F::LoadKeyFromCryptoAPIFormat(key, blob, TQbKeyExFormat::kefPVK, TQbAsymmetricAlgorithm::aaRSA, false);
    const bool isPrivate = name.find("private") != std::string::npos || name == "rsa-swapped";
    ASSERT_EQ(key.GetIsPrivate(), isPrivate);
    // For rsa-swapped the expected DER has the primes in their usual order, so the loader must put
    // them back, and it must also accept the four bytes after the last number.
    EXPECT_EQ(ToHex(isPrivate ? F::EncodePrivateKeyToPKCS8Format(key) : F::EncodePublicKeyInfo(key)), derHex);
    // The DER forms load by their selectors too.
    TQbKey fromDer;
    F::LoadKeyFromCryptoAPIFormat(fromDer, FromHex(derHex),
                                  isPrivate ? TQbKeyExFormat::kefPKCS8 : TQbKeyExFormat::kefOpenSSL,
                                  key.GetAlgorithm(), !isPrivate);
    EXPECT_TRUE(fromDer.Equals(&key));
    // The CryptoAPI save is PKCS#1 DER, which loads back by the default selector.
    TQbKey back;
    F::LoadKeyFromCryptoAPIFormat(back, F::SaveKeyToCryptoAPIFormat(key), TQbKeyExFormat::kefDefault,
                                  key.GetAlgorithm(), !isPrivate);
    EXPECT_TRUE(back.Equals(&key));
  }
  // The table below patches and cuts this blob at fixed offsets, so a missing rsa-private line has
  // to end the test here.
  ASSERT_EQ(rsaPrivate.size(), 596u);
  struct Refusal {
    const char* what;
    size_t at;
    uint8_t value;
    size_t keep;  // bytes kept (0: all)
    TQbErrorCode code;
  };
  // Each row spoils one thing in the good blob. Writing 7 at offset 0 changes nothing, so those
  // rows test the cut alone: 15 is one byte short of the header, 500 ends inside the private
  // exponent. Byte 15 is the top of the little-endian bit length, so 0x7F turns 1024 into
  // 2130707456. The coefficient starts at 404, after header, exponent, modulus and four 64-byte
  // numbers.
  const Refusal refusals[] = {
      {"short header", 0, 7, 15, TQbErrorCode::seBrokenKey},
      {"blob type", 0, 5, 0, TQbErrorCode::seWrongDataFormat},
      {"algorithm", 5, 0x12, 0, TQbErrorCode::seWrongDataFormat},
      {"magic of a public blob", 11, '1', 0, TQbErrorCode::seBrokenKey},
      {"numbers cut", 0, 7, 500, TQbErrorCode::seInvalidInputArgs},
      {"bit length past the blob", 15, 0x7F, 0, TQbErrorCode::seBrokenKey},
      {"coefficient", 20 + 128 + 4 * 64, 0x55, 0, TQbErrorCode::seBrokenKey},
      {"modulus that is not the primes' product", 20 + 5, 0x55, 0, TQbErrorCode::seBrokenKey},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    TBytes blob = rsaPrivate;
    // Past the 20-byte header the bytes are the key's random numbers, which
    // may hold the value already: the change must be one.
    blob[r.at] = r.at >= 20 && blob[r.at] == r.value ? static_cast<uint8_t>(~r.value) : r.value;
    if (r.keep) blob.resize(r.keep);
    TQbKey key;
    // Calls the blob reader directly, without the format selector in front of it.
    EXPECT_EQ(CodeOf([&] { F::LoadKeyFromPVKFormat(key, blob); }), r.code);
    EXPECT_FALSE(key.GetReady());
  }
  TQbKey empty;
  EXPECT_EQ(CodeOf([&] { F::SaveKeyToCryptoAPIFormat(empty); }), TQbErrorCode::seKeyNotReady);
  EXPECT_EQ(CodeOf([&] {
              F::LoadKeyFromCryptoAPIFormat(empty, rsaPrivate, static_cast<TQbKeyExFormat>(9),
                                            TQbAsymmetricAlgorithm::aaRSA, false);
            }),
            TQbErrorCode::seWrongDataFormat);
}


// Files of older writers of this key store, which the readers try again in
// their way when the standard reading gives no key: PBES2 without a PRF
// element meaning HMAC-SHA-256, and openssh-key-v1 bodies whose key and IV
// were split at byte 32 of a 48-byte bcrypt-pbkdf output.
TEST_F(KelvaneKeyFiles, OlderWritersFilesAreRetried) {
  using K = TQbKeyDerivationProcessor;
  TQbSystemRandom random;
  TQbKey key;
  key.GenerateEC(TQbECName::secp256r1, &random);

  TBytes plain = F::EncodePrivateKeyToPKCS8Format(key);
  // PKCS#7 padding done by hand: 138 bytes get six bytes of value 6, and 144 bytes, already a
  // multiple of 16, get a full block of sixteen.
  plain.insert(plain.end(), 16 - plain.size() % 16, static_cast<uint8_t>(16 - plain.size() % 16));
  const TBytes salt = random.RandomBytes(8), iv = random.RandomBytes(16);
  // The key is derived with HMAC-SHA-256 although the parameters built below say SHA-1, and that
  // mismatch is the older file being imitated. 32 is the AES-256 key length and 4096 the iteration
  // count; both must match what BuildPBES2Params is given.
  const TBytes dk = K::PBKDF2FromPassword("pw", salt, 32, 4096, K::LegacyPBKDF2Prf(32, 4096));
  ASSERT_EQ(K::LegacyPBKDF2Prf(32, 4096), TQbHashAlgorithm::haSHA2_256);
  CipherFactory::CreateCipher(TQbSymmetricAlgorithm::saAES256_cbc, dk, iv)
      ->EncodeBuffer(plain.data(), plain.data(), static_cast<int32_t>(plain.size()));
  TQbASN1Compiler enc;
  enc.Parse(TQbASN1Description::asn1_PRIVATE_KEY_PKCS8ENC_DESC);
  enc.GetValueByName("Algorithm")->SetAsOID("1.2.840.113549.1.5.13");
  // SHA-1 is the default PRF of PBKDF2 and DER leaves defaults out, so passing it gives parameters
  // without a PRF element.
  enc.GetValueByName("Parameters")
      ->SetEncodedData(K::BuildPBES2Params(salt, 4096, TQbHashAlgorithm::haSHA1, TQbSymmetricAlgorithm::saAES256_cbc, iv));
  enc.GetValueByName("EncryptedData")->SetAsBytes(plain);
  TQbKey back;
  F::LoadKeyFromPKCS8EncFormat(back, enc.Build(), "pw");
  EXPECT_TRUE(back.Equals(&key));

  // The plain openssh-key-v1 body, its private section encrypted the old way.
  TQbKey ed;
  ed.GenerateEC(TQbECName::x25519, &random);
  TQbECData data;
  data.ECName = TQbECName::x25519;
  auto curve = std::make_unique<TQbECCryptographyX25519>();
  curve->PreHashType = TQbX25519PreHashType::phHash;
  curve->GeneratePrivateKey(data, &random);
  data.ECCryptography = std::move(curve);
  TQbKeyUtils::SetECData(ed, std::move(data));
  // Exported without a password, so the private section can be taken out in the clear and
  // encrypted again below.
  const TBytes file = F::EncodePrivateKeyToOpenSSHFormat(ed, "", TQbSymmetricAlgorithm::saAES128_ctr, "", &random);
  TSSHDataReader r(file);
  // Skips the magic, "openssh-key-v1" and its zero byte. The reads that follow must keep the order
  // of the format: three strings, the number of keys, the public blob, the private section.
  r.Read(15);
  for (int i = 0; i < 3; ++i) r.ReadString();  // cipher, kdf, options
  r.ReadUInt32();
  const TBytes blob = r.ReadString();
  TBytes section = r.ReadString();
  while (section.size() % 16) section.push_back(static_cast<uint8_t>(section.back() + 1));  // AES blocks
  const TBytes bsalt = random.RandomBytes(16);
  // AES-128 makes the old split visible: the key is bytes 0 to 15, the IV bytes 32 to 47, and 16
  // to 31 go unused. The standard takes the IV right after the key, at byte 16.
  const TBytes derived = K::OpenSSHBCrypt("pw", bsalt, 2, 48);
  CipherFactory::CreateCipher(TQbSymmetricAlgorithm::saAES128_ctr, TBytes(derived.begin(), derived.begin() + 16),
                              TBytes(derived.begin() + 32, derived.end()))
      ->EncodeBuffer(section.data(), section.data(), static_cast<int32_t>(section.size()));
  TSSHDataStream options, out;
  options.WriteAsString(bsalt);
  options.WriteInt32(2);
  // Puts the container together again in the order it was read, now naming the cipher and bcrypt.
  // The options hold the salt and the 2 rounds used for the derivation above, and a reader has
  // nothing else to derive the key from.
  out.WriteBuf(file.data(), 0, 15);
  out.WriteAStr("aes128-ctr");
  out.WriteAStr("bcrypt");
  out.WriteAsString(options.ToBytes());
  out.WriteInt32(1);
  out.WriteAsString(blob);
  out.WriteAsString(section);
  TQbKey edBack;
  F::LoadKeyFromOpenSSHFormat(edBack, out.ToBytes(), "pw");
  EXPECT_TRUE(edBack.Equals(&ed));
  // The second attempt must not hide a wrong password: when both readings fail, the usual format
  // error comes out.
  EXPECT_EQ(CodeOf([&] { F::LoadKeyFromOpenSSHFormat(edBack, out.ToBytes(), "pW"); }), TQbErrorCode::seWrongDataFormat);
  // The rounds a file may ask for are capped by the caller (a fuzzer, say):
  // beyond the cap the file is refused before anything is derived.
  EXPECT_EQ(CodeOf([&] { F::LoadKeyFromOpenSSHFormat(edBack, out.ToBytes(), "pw", nullptr, 1); }),
            TQbErrorCode::seInvalidInputArgs);
  EXPECT_FALSE(edBack.GetReady());
  // The cap is inclusive: the file asks for 2 rounds, so 1 refuses it and 2 lets it through.
  F::LoadKeyFromOpenSSHFormat(edBack, out.ToBytes(), "pw", nullptr, 2);
  EXPECT_TRUE(edBack.Equals(&ed));
}

// Certificates take named curves only; key files also take other curves.
TEST_F(KelvaneKeyFiles, ExplicitCurvesOnlyFromKeyFiles) {
  ASSERT_TRUE(Shell("openssl ecparam -name brainpoolP256r1 -param_enc explicit -outform DER -out " + Path("bp.der")));
  ASSERT_TRUE(Shell("openssl ecparam -name prime256v1 -param_enc explicit -outform DER -out " + Path("p256x.der")));
  TQbECData fromFile, fromCertificate, named;
  // The last argument admits curves outside the named table. With true the brainpool parameters
  // are kept as they are and must encode to the same bytes; with false the same input is refused
  // below.
  F::DecodeECParams(fromFile, Bytes("bp.der"), true);
  EXPECT_FALSE(fromFile.ECCryptography->NamedCurve);
  EXPECT_EQ(ToHex(F::EncodeECParams(fromFile)), ToHex(Bytes("bp.der")));
  EXPECT_EQ(CodeOf([&] { F::DecodeECParams(fromCertificate, Bytes("bp.der"), false); }),
            TQbErrorCode::seUnknownECParametersFormat);
  // Explicit parameters pass even with false when they describe a curve of the table: those of
  // prime256v1 are recognised and become the named curve secp256r1.
  F::DecodeECParams(named, Bytes("p256x.der"), false);
  EXPECT_EQ(named.ECName, TQbECName::secp256r1);
  EXPECT_TRUE(named.ECCryptography->NamedCurve);
}

}  // namespace
}  // namespace ombrix::test
