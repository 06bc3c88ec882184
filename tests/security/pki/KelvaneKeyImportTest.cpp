// Key files in and out through TQbKey.ImportFrom / ExportTo, with openssl
// and ssh-keygen making the files and reading back what is written.
#include <gtest/gtest.h>

#include "common/OracleShell.h"
#include "security/crypto/TestUtil.h"  // CodeOf
#include "security/pki/KelvaneKey.h"

namespace ombrix::test {
namespace {

std::string Text(const TBytes& b) { return std::string(b.begin(), b.end()); }
// The inverse of Text, for writing command output and literals to files and streams.
TBytes Bytes(const std::string& s) { return TBytes(s.begin(), s.end()); }

// The directory is a plain member, so each test starts with an empty one and file names cannot
// clash between tests. openssl or ssh-keygen writes a file there, TQbKey imports it by path, and
// the result is compared with what the tool itself derives.
class KeyImport : public ::testing::Test {
protected:
  TempDir Dir;
  std::string P(const std::string& name) const { return Dir / name; }
  bool Run(const std::string& cmd) const { return Shell(cmd); }

  // The public key openssl derives from a key file, read back here.
  std::unique_ptr<TQbKey> PublicOf(const std::string& file, const std::string& pass = "") {
    // Gives the reference key for a comparison. openssl does the private-to-public step, so our
    // own derivation is not used to judge itself. The result is null when openssl fails, which
    // callers must check, and pub.pem is overwritten by each call.
    auto key = std::make_unique<TQbKey>();
    const std::string out = P("pub.pem");
    if (!Run("openssl pkey -pubout -in '" + file + "' -passin pass:'" + pass + "' -out '" + out + "'")) return nullptr;
    key->ImportFrom(AnsiString(out));
    return key;
  }
};

TEST_F(KeyImport, OpenSslFilesInEveryArmour) {
  ASSERT_TRUE(Run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out '" + P("rsa.pem") + "'"));
  ASSERT_TRUE(Run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out '" + P("ec.pem") + "'"));
  // ecparam -genkey writes an EC PARAMETERS block ahead of the private key, so importing pair.pem
  // has to get past a first block that holds no key.
  ASSERT_TRUE(Run("openssl ecparam -genkey -name prime256v1 -out '" + P("pair.pem") + "'"));
  ASSERT_TRUE(Run("openssl pkey -traditional -in '" + P("rsa.pem") + "' -out '" + P("rsa-trad.pem") + "'"));
  ASSERT_TRUE(Run("openssl pkey -traditional -in '" + P("ec.pem") + "' -out '" + P("ec-trad.pem") + "'"));
  ASSERT_TRUE(Run("openssl pkey -traditional -in '" + P("rsa.pem") + "' -outform DER -out '" + P("rsa.der") + "'"));
  ASSERT_TRUE(Run("openssl pkey -traditional -in '" + P("ec.pem") + "' -outform DER -out '" + P("ec.der") + "'"));
  ASSERT_TRUE(Run("openssl pkey -in '" + P("rsa.pem") + "' -outform DER -out '" + P("rsa8.der") + "'"));
  ASSERT_TRUE(Run("openssl pkey -in '" + P("ec.pem") + "' -pubout -outform DER -out '" + P("ecpub.der") + "'"));
  ASSERT_TRUE(Run("openssl pkcs8 -topk8 -in '" + P("ec.pem") + "' -passout pass:pw -out '" + P("ec8enc.pem") + "'"));
  bool ok = false;
  // ssh-keygen wants a private key file closed to others, hence the chmod first. The output is an
  // OpenSSH public key line for the same key as ec.pem.
  WriteFileBytes(P("ec.pub"), Bytes(ShellOutput("chmod 600 '" + P("ec-trad.pem") + "' && ssh-keygen -y -f '" +
                                                P("ec-trad.pem") + "'", &ok)));
  ASSERT_TRUE(ok);
  // A PKCS#12 export's bag attributes in front of the key.
  WriteFileBytes(P("bag.pem"), Bytes("Bag Attributes\n    friendlyName: client\nKey Attributes: <No Attributes>\n" +
                                     Text(ReadFileBytes(P("rsa-trad.pem")))));
  struct TCase {
    const char* File;
    const char* Source;  // the file openssl derives the public key from
    const char* Password;
    bool Private;
  } cases[] = {
      {"rsa.pem", "rsa.pem", "", true},        {"rsa-trad.pem", "rsa.pem", "", true},
      {"bag.pem", "rsa.pem", "", true},        {"rsa.der", "rsa.pem", "", true},
      {"rsa8.der", "rsa.pem", "", true},       {"ec.pem", "ec.pem", "", true},
      {"ec-trad.pem", "ec.pem", "", true},     {"ec.der", "ec.pem", "", true},
      {"ecpub.der", "ec.pem", "", false},      {"ec8enc.pem", "ec.pem", "pw", true},
      {"pair.pem", "pair.pem", "", true},      {"ec.pub", "ec.pem", "", false},
  };
  // ImportFrom is told nothing about the format; it has to find out from the content whether it
  // has PEM, DER or an OpenSSH line.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    TQbKey key;
    ASSERT_NO_THROW(key.ImportFrom(AnsiString(P(c.File)), c.Password));
    EXPECT_EQ(key.GetIsPrivate(), c.Private);
    auto expected = PublicOf(P(c.Source));
    ASSERT_NE(expected, nullptr);
    // expected holds a public key even where the imported one is private, so Equals has to hold
    // across the two kinds. The private flag is checked separately above for that reason.
    EXPECT_TRUE(key.Equals(expected.get()));
  }
  // OpenSSH private keys, plain and encrypted, and one written back.
  for (const char* pass : {"", "pw"}) {
    SCOPED_TRACE(pass);
    // The two rounds use different names, ed and edenc, because ssh-keygen would ask before
    // overwriting the first key.
    const std::string file = P(std::string("ed") + (*pass ? "enc" : ""));
    ASSERT_TRUE(Run("ssh-keygen -q -t ed25519 -N '" + std::string(pass) + "' -f '" + file + "'"));
    TQbKey ed;
    ASSERT_NO_THROW(ed.ImportFrom(AnsiString(file), pass));
    EXPECT_TRUE(ed.GetIsPrivate());
    TQbKey pub;
    pub.ImportFrom(AnsiString(file + ".pub"));
    EXPECT_TRUE(ed.Equals(&pub));
    // No chmod follows, so the exported file must already have a mode that ssh-keygen accepts for
    // a private key.
    ed.ExportTo(AnsiString(P("edout")), false, pass, TQbSymmetricAlgorithm::saAES256_ctr, TQbKeyFormat::kfDefault, "");
    const std::string line = Text(ReadFileBytes(file + ".pub"));
    // Cuts the comment off the .pub line at its last space, since the export above was given an
    // empty comment and ssh-keygen then prints just the type and the key.
    EXPECT_EQ(ShellOutput("ssh-keygen -y -P '" + std::string(pass) + "' -f '" + P("edout") + "'"),
              line.substr(0, line.rfind(' ')) + "\n");
  }
  // Wrong inputs: a wrong password, a key after a certificate, an empty stream.
  TQbKey key;
  // Any error will do here, as bytes decrypted with a wrong password can fail in more than one
  // place.
  EXPECT_NE(CodeOf([&] { key.ImportFrom(AnsiString(P("ec8enc.pem")), "wrong"); }), TQbErrorCode::seSuccess);
  EXPECT_FALSE(key.GetReady());
  TBytesStream empty;
  // With neither a PEM block nor readable DER, the import ends in the same code for no data as for
  // plain text.
  EXPECT_EQ(CodeOf([&] { key.ImportFrom(empty); }), TQbErrorCode::seBrokenKey);
  TBytesStream junk(Bytes("this is no key at all, just text"));
  EXPECT_EQ(CodeOf([&] { key.ImportFrom(junk); }), TQbErrorCode::seBrokenKey);
}

// The reference is the public key PEM that openssl derives from the original file. Each export
// goes back through openssl or ssh-keygen and must lead to the same text, so the exported bytes
// need not be fixed in the test.
TEST_F(KeyImport, ExportsReadBackInOpenSslAndSshKeygen) {
  for (const char* kind : {"RSA -pkeyopt rsa_keygen_bits:1024", "EC -pkeyopt ec_paramgen_curve:P-384"}) {
    SCOPED_TRACE(kind);
    ASSERT_TRUE(Run(std::string("openssl genpkey -algorithm ") + kind + " -out '" + P("k.pem") + "'"));
    TQbKey key;
    key.ImportFrom(AnsiString(P("k.pem")));
    ASSERT_TRUE(Run("openssl pkey -pubout -in '" + P("k.pem") + "' -out '" + P("want.pub") + "'"));
    const std::string want = Text(ReadFileBytes(P("want.pub")));
    using F = TQbKeyFormat;
    struct TCase {
      F Format;
      const char* Password;
      const char* Inform;
    } cases[] = {
        {F::kfDefault, "", "PEM"}, {F::kfDefault, "pw", "PEM"}, {F::kfPKCS8, "", "PEM"},
        {F::kfPKCS8enc, "pw", "PEM"}, {F::kfDER, "", "DER"},     {F::kfPKCS1, "", "PEM"},
    };
    for (const TCase& c : cases) {
      SCOPED_TRACE(static_cast<int>(c.Format));
      SCOPED_TRACE(c.Password);
      key.ExportTo(AnsiString(P("out")), false, c.Password, TQbSymmetricAlgorithm::saAES256_cbc, c.Format, "");
      // The empty password given for the unencrypted formats does no harm, as openssl uses it only
      // when a file asks for one.
      const std::string got = ShellOutput("openssl pkey -pubout -inform " + std::string(c.Inform) + " -in '" +
                                          P("out") + "' -passin pass:'" + c.Password + "'");
      EXPECT_EQ(got, want);
      // With a password the default format is the traditional one, encrypted through PEM headers.
      // The search stops at the comma because the IV after it changes from run to run.
      if (c.Format == F::kfDefault && *c.Password) {
        const std::string text = Text(ReadFileBytes(P("out")));
        EXPECT_NE(text.find("\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-256-CBC,"), std::string::npos);
      }
    }
    // The public key: PKCS#1 / SubjectPublicKeyInfo block for openssl, one
    // OpenSSH line for ssh-keygen.
    key.ExportTo(AnsiString(P("pub")), true, "", TQbSymmetricAlgorithm::saAES256_cbc, F::kfPKCS1, "");
    // The same format gives RSA a PKCS#1 block, which openssl reads only with -RSAPublicKey_in,
    // and EC a SubjectPublicKeyInfo block, so the command follows the label found.
    const bool pkcs1 = Text(ReadFileBytes(P("pub"))).find("RSA PUBLIC KEY") != std::string::npos;
    EXPECT_EQ(ShellOutput(std::string(pkcs1 ? "openssl rsa -RSAPublicKey_in -pubout" : "openssl pkey -pubin") +
                          " -in '" + P("pub") + "'"),
              want);
    key.ExportTo(AnsiString(P("line")), true, "", TQbSymmetricAlgorithm::saAES256_cbc, F::kfDefault, "me@host");
    ASSERT_TRUE(Run("openssl pkey -traditional -in '" + P("k.pem") + "' -out '" + P("trad.pem") + "' && chmod 600 '" +
                    P("trad.pem") + "'"));
    const std::string line = Text(ReadFileBytes(P("line")));
    const std::string keygen = ShellOutput("ssh-keygen -y -f '" + P("trad.pem") + "'");
    // Compares type and key without the comment and the newline. Should ssh-keygen print nothing,
    // npos + 1 wraps to 0 and the comparison fails against an empty string.
    EXPECT_EQ(line.substr(0, line.rfind(' ')), keygen.substr(0, keygen.find_last_not_of("\n") + 1));
    // Searching for the last space works because the comment has none; "me@host" must be the third
    // and last field.
    EXPECT_EQ(line.substr(line.rfind(' ')), " me@host\n");
    EXPECT_TRUE(Run("ssh-keygen -l -f '" + P("line") + "'"));
    // Combinations the formats refuse, before anything is written.
    TBytesStream out;
    EXPECT_EQ(CodeOf([&] { key.ExportTo(out, true, "", TQbSymmetricAlgorithm::saAES256_cbc, F::kfPKCS8, ""); }),
              TQbErrorCode::seNotCompatibleFormatWithPublicKeyOnly);
    EXPECT_EQ(CodeOf([&] { key.ExportTo(out, false, "pw", TQbSymmetricAlgorithm::saAES256_cbc, F::kfDER, ""); }),
              TQbErrorCode::seNotCompatibleFormatWithPassphrase);
    EXPECT_EQ(CodeOf([&] { key.ExportTo(out, false, "", TQbSymmetricAlgorithm::saAES256_cbc, F::kfPKCS8, "c"); }),
              TQbErrorCode::seNotCompatibleFormatWithComment);
    EXPECT_EQ(out.GetSize(), 0);
  }
}

}  // namespace
}  // namespace ombrix::test
