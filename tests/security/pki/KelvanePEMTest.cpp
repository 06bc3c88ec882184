// The PEM armour with OpenSSL's traditional encryption, against
// `openssl rsa -<cipher> -traditional` files.
#include <gtest/gtest.h>

#include <string>

#include "common/OracleShell.h"
#include "security/crypto/QbRandom.h"
#include "security/crypto/TestUtil.h"
#include "security/pki/KelvanePEM.h"

namespace ombrix::test {
namespace {

using P = TQbPEMArmour;
using A = TQbSymmetricAlgorithm;

const AnsiString kEnd = "-----END RSA PRIVATE KEY-----";

struct CipherCase {
  const char* option;
  A cipher;
};
const CipherCase kCiphers[] = {{"-aes256", A::saAES256_cbc},
                               {"-aes192", A::saAES192_cbc},
                               {"-aes128", A::saAES128_cbc},
                               {"-des3", A::saTripleDES_cbc}};

class KelvanePEM : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Dir.Ok());
    ASSERT_TRUE(Shell("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " + Dir / "k.pem"));
    ASSERT_TRUE(Shell("openssl rsa -traditional -in " + Dir / "k.pem" + " -outform DER -out " + Dir / "k.der"));
    Plain = ReadFileBytes(Dir / "k.der");
    ASSERT_FALSE(Plain.empty());
  }
  std::vector<AnsiString> Lines(const std::string& path) {
    const TBytes b = ReadFileBytes(path);
    return P::SplitLines(AnsiString(b.begin(), b.end()));
  }
  TempDir Dir{"pem"};
  TBytes Plain;
};

TEST_F(KelvanePEM, ReadsOpenSslTraditionalFiles) {
  for (const CipherCase& c : kCiphers) {
    SCOPED_TRACE(c.option);
    ASSERT_TRUE(Shell(std::string("openssl rsa -traditional ") + c.option + " -in " + Dir / "k.pem" +
                      " -passout pass:'pass phrase' -out " + Dir / "enc.pem"));
    const std::vector<AnsiString> lines = Lines(Dir / "enc.pem");
    ASSERT_GE(lines.size(), 4u);
    ASSERT_EQ(lines[1], "Proc-Type: 4,ENCRYPTED");
    AnsiString comment = "x";
    EXPECT_EQ(ToHex(P::ParsePrivatePEMKey(lines, "pass phrase", kEnd, comment)), ToHex(Plain));
    EXPECT_EQ(comment, "");
    // The IV reads the same in lower case.
    std::vector<AnsiString> lower = lines;
    lower[2] = lower[2].substr(0, lower[2].find(',')) + LowerAscii(lower[2].substr(lower[2].find(',')));
    EXPECT_EQ(ToHex(P::ParsePrivatePEMKey(lower, "pass phrase", kEnd, comment)), ToHex(Plain));
    EXPECT_NE(ToHex(P::ParsePrivatePEMKey(lines, "pass phrasE", kEnd, comment)), ToHex(Plain));
  }
}

TEST_F(KelvanePEM, WrittenFilesReadByOpenSsl) {
  TQbSystemRandom random;
  for (const CipherCase& c : kCiphers) {
    SCOPED_TRACE(c.option);
    TBytes body = Plain;
    const AnsiString headers = P::CryptPrivatePEMKey("pass phrase", c.cipher, body, &random);
    const size_t block = static_cast<size_t>(CipherFactory::GetBlockSize(c.cipher));
    EXPECT_EQ(body.size(), (Plain.size() / block + 1) * block);  // 1..block bytes of padding
    const size_t dek = headers.find("DEK-Info: ");
    ASSERT_NE(dek, AnsiString::npos);
    const AnsiString iv = headers.substr(headers.find(',', dek) + 1, block * 2);
    EXPECT_EQ(iv, LowerAscii(iv));
    const AnsiString pem = P::WritePEM("RSA PRIVATE KEY", headers, body);
    WriteFileBytes(Dir / "ours.pem", TBytes(pem.begin(), pem.end()));
    ASSERT_TRUE(Shell("openssl rsa -in " + Dir / "ours.pem" + " -passin pass:'pass phrase' -traditional -outform DER "
                      "-out " + Dir / "back.der"));
    EXPECT_EQ(ToHex(ReadFileBytes(Dir / "back.der")), ToHex(Plain));
    AnsiString comment;
    EXPECT_EQ(ToHex(P::ParsePrivatePEMKey(P::SplitLines(pem), "pass phrase", kEnd, comment)), ToHex(Plain));
  }
  // A body of whole blocks still gets a padding block.
  TBytes aligned(32, 7);
  P::CryptPrivatePEMKey("pw", A::saAES128_cbc, aligned, &random);
  EXPECT_EQ(aligned.size(), 48u);
  TBytes ctr(32, 7);
  P::CryptPrivatePEMKey("pw", A::saAES128_ctr, ctr, &random);
  EXPECT_EQ(ctr.size(), 32u);
  TBytes any(5, 1);
  EXPECT_EQ(CodeOf([&] { P::CryptPrivatePEMKey("pw", A::saBlowfish_cbc, any, &random); }),
            TQbErrorCode::seCipherNotSupported);
  EXPECT_THROW(P::CryptPrivatePEMKey("pw", A::saAES128_cbc, any, nullptr), Exception);
}

TEST(KelvanePEMText, HeadersAndRefusals) {
  const AnsiString end = "-----END RSA PRIVATE KEY-----";
  // A comment continued over three lines, and a plain block (the encryption
  // headers are looked for only in four lines or more).
  std::vector<AnsiString> lines = {"-----BEGIN RSA PRIVATE KEY-----", "Comment: \"first \\", "second \\",
                                   "third\"", "  AAEC  ", "AwQ=", end};
  AnsiString comment;
  EXPECT_EQ(ToHex(P::ParsePEMKey(lines, end, comment)), "0001020304");
  EXPECT_EQ(comment, "\"first second third\"");
  EXPECT_EQ(ToHex(P::ParsePrivatePEMKey({"-----BEGIN X-----", "Proc-Type: 4,ENCRYPTED", end}, "pw", end, comment)),
            "");
  struct Case {
    const char* dek;
    const char* body;
    TQbErrorCode code;
  };
  const Case cases[] = {
      {"DEK-Info: AES-128-CBC", "AAAAAAAAAAAAAAAAAAAAAA==", TQbErrorCode::seBrokenKey},  // no comma
      {"DEK-Info: AES-128-CBC,0011223344556677889900112233445Z", "AAAAAAAAAAAAAAAAAAAAAA==",
       TQbErrorCode::seBrokenKey},                                                       // not hexadecimal
      {"DEK-Info: AES-128-CBC,00112233", "AAAAAAAAAAAAAAAAAAAAAA==", TQbErrorCode::seBrokenKey},  // short IV
      {"DEK-Info: AES-128-CBC,00112233445566778899001122334455", "AAAA", TQbErrorCode::seBrokenKey},  // part block
      {"DEK-Info: aes-128-cbc,00112233445566778899001122334455", "AAAAAAAAAAAAAAAAAAAAAA==",
       TQbErrorCode::seCipherNotSupported},
      {"DEK-Info: BF-CBC,0011223344556677", "AAAAAAAAAAA=", TQbErrorCode::seCipherNotSupported},
      {"no DEK-Info", "AAAAAAAAAAAAAAAAAAAAAA==", TQbErrorCode::seCipherNotSupported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dek);
    const std::vector<AnsiString> l = {"-----BEGIN RSA PRIVATE KEY-----", "Proc-Type: 4,ENCRYPTED", c.dek, "",
                                       c.body, end};
    EXPECT_EQ(CodeOf([&] { P::ParsePrivatePEMKey(l, "pw", end, comment); }), c.code);
  }
  EXPECT_EQ(CodeOf([&] { P::ParsePEMKey({"-----BEGIN X-----", "AAEC"}, end, comment); }), TQbErrorCode::seBrokenKey);
}

}  // namespace
}  // namespace ombrix::test
