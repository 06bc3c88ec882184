// The RSA public key of the password exchange, checked against keys made by
// `openssl genpkey` and decryption by `openssl pkeyutl`.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <functional>
#include <type_traits>
#include <sstream>

#include "common/OracleShell.h"
#include "mysql/client/MyRSAKey.h"
#include "runtime/NXBase64.h"
#include "security/crypto/QbBigInteger.h"
#include "security/crypto/QbCipher.h"

namespace ombrix {
namespace {

using namespace ombrix::MyRSAKey;
using TPaddingMode = MyRSAKey::TPaddingMode;

// The RSA padding modes are a type of their own beside the ciphers' one.
static_assert(!std::is_same_v<MyRSAKey::TPaddingMode, ombrix::TPaddingMode>);

// A file that can't be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const TBytes& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

using ombrix::test::Shell;

// Makes the key files once for the whole suite, since generating them is slow, and shares them
// through the static Dir and Ok. The tests read the public halves through the class under test,
// and Decrypt uses the private halves through the openssl command.
class MyRSAKeyTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/ombrix-rsa.XXXXXX";
    Dir = mkdtemp(tmpl);
    for (int bits : {512, 1024, 2048}) {
      std::string k = Key(bits);
      // The && chain stops at the first failing command, and a false Ok keeps later sizes from
      // running any. Each size leaves three files, for example k1024.pem, k1024.pem.pub and
      // k1024.pem.der.
      Ok = Ok && Shell("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" +
                     std::to_string(bits) + " -out " + k) &&
           Shell("openssl pkey -in " + k + " -pubout -out " + k + ".pub") &&
           Shell("openssl pkey -pubin -in " + k + ".pub -outform DER -out " + k + ".der");
    }
  }
  static void TearDownTestSuite() { Shell("rm -rf -- " + Dir); }
  void SetUp() override {
    if (!Ok) GTEST_SKIP() << "the openssl command is not available";
  }

  static std::string Key(int bits) { return Dir + "/k" + std::to_string(bits) + ".pem"; }
  static std::string Pem(int bits) { return ReadFile(Key(bits) + ".pub"); }
  static TBytes Der(int bits) {
    std::string s = ReadFile(Key(bits) + ".der");
    return TBytes(s.begin(), s.end());
  }
  // The plain text of a ciphertext, decrypted by openssl; empty on failure.
  static std::string Decrypt(int bits, const TBytes& cipher, TPaddingMode mode) {
    std::string in = Dir + "/c.bin", out = Dir + "/m.bin";
    // The file names are the same for each call, so an old result is removed first and can't be
    // taken for the new one.
    std::remove(out.c_str());
    WriteFile(in, cipher);
    // OAEP uses a hash in two places, for the label and for the mask. Both are set to SHA-1 here,
    // and decryption fails if the encrypting side used another.
    std::string pad = mode == TPaddingMode::pmOAEP
                          ? "-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1 -pkeyopt rsa_mgf1_md:sha1"
                          : "-pkeyopt rsa_padding_mode:pkcs1";
    if (!Shell("openssl pkeyutl -decrypt -inkey " + Key(bits) + " " + pad + " -in " + in + " -out " + out))
      return "<decryption failed>";
    return ReadFile(out);
  }
  // Turns an expected exception into its text, so that a test can compare it in one line.
  // Exceptions of other types pass through and fail the test.
  static std::string ExpectError(const std::function<void()>& f) {
    try {
      f();
    } catch (const Exception& e) {
      return e.what();
    }
    return "<no exception>";
  }

  static inline std::string Dir;
  static inline bool Ok = true;
};

TEST_F(MyRSAKeyTest, EncryptsForOpensslWithBothPaddings) {
  for (int bits : {1024, 2048}) {
    TRSAKey key;
    key.ImportFrom(SplitLines(Pem(bits)));
    EXPECT_EQ(key.KeySize(), bits / 8);
    for (TPaddingMode mode : {TPaddingMode::pmPKCS2, TPaddingMode::pmOAEP}) {
      const std::string msg = "secret password\x01\x02";
      TBytes c = key.Encrypt(TBytes(msg.begin(), msg.end()), mode);
      // The ciphertext has the length of the modulus whatever the message length: 128 bytes for
      // 1024 bits, 256 for 2048.
      EXPECT_EQ(c.size(), size_t(bits / 8));
      EXPECT_EQ(Decrypt(bits, c, mode), msg) << bits << " bits, mode " << int(mode);
    }
  }
}

TEST_F(MyRSAKeyTest, MessageLengthLimits) {
  TRSAKey key;
  key.ImportFrom(SplitLines(Pem(2048)));
  struct Case {
    TPaddingMode Mode;
    size_t Max;
  };
  // For a 256-byte modulus, PKCS #1 v1.5 padding takes at least 11 bytes, leaving 245. OAEP with
  // SHA-1 takes two 20-byte hashes and 2 bytes more, leaving 214.
  for (const Case& c : {Case{TPaddingMode::pmPKCS2, 245}, Case{TPaddingMode::pmOAEP, 214}}) {
    TBytes m(c.Max, 'm');
    TBytes ct = key.Encrypt(m, c.Mode);
    EXPECT_EQ(Decrypt(2048, ct, c.Mode), std::string(c.Max, 'm'));
    m.push_back('m');
    EXPECT_EQ(ExpectError([&] { key.Encrypt(m, c.Mode); }),
              "An error occurred when encrypting data: Message too long");
  }
  // One byte would fit under either padding, so the error can come only from the mode, which is
  // outside the enumeration.
  EXPECT_EQ(ExpectError([&] { key.Encrypt({1}, static_cast<TPaddingMode>(7)); }),
            "Invalid input arguments");
}

TEST_F(MyRSAKeyTest, Pkcs1PaddingBytesAreNeverZeroOr255) {
  TRSAKey key;
  key.ImportFrom(SplitLines(Pem(1024)));
  // Twenty blocks of 124 padding bytes make 2480 samples. A forbidden value that turned up once in
  // 256 would hardly stay hidden.
  for (int round = 0; round < 20; ++round) {
    TBytes block = key.EncodeWithPad({'x'}, TPaddingMode::pmPKCS2);
    ASSERT_EQ(block.size(), 128u);
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block[1], 2);
    // The block is 00 02, then 124 padding bytes, a 00 and the message. The receiver takes the
    // first zero after the 02 as the end of the padding, so a zero inside it would shift the
    // message.
    for (size_t i = 2; i < 126; ++i) {
      EXPECT_NE(block[i], 0) << i;
      EXPECT_NE(block[i], 255) << i;
    }
    EXPECT_EQ(block[126], 0);
    EXPECT_EQ(block[127], 'x');
  }
}

TEST_F(MyRSAKeyTest, ModulusMatchesOpensslAndLeadingZeroIsIgnored) {
  TBytes der = Der(2048);
  // The DER of a 2048-bit key starts 30 82 01 22 and writes the modulus
  // with a leading zero byte (02 82 01 01 00 ...).
  ASSERT_GE(der.size(), 40u);
  EXPECT_EQ(der[0], 0x30);
  EXPECT_EQ(der[1], 0x82);
  TRSAKey key;
  key.DecodeKey(der);
  TBytes mod = key.Modulus()->GetBytes();
  ASSERT_EQ(mod.size(), 256u);
  // A 2048-bit modulus has its top bit set. DER would read that as a negative number, hence the
  // extra zero byte, which the decoded modulus must not keep.
  EXPECT_GE(mod[0], 0x80);
  EXPECT_EQ(key.Exponent()->IntValue(), 65537u);
  // The modulus bytes appear in the DER right after 02 82 01 01 00.
  const uint8_t prefix[] = {0x02, 0x82, 0x01, 0x01, 0x00};
  auto it = std::search(der.begin(), der.end(), std::begin(prefix), std::end(prefix));
  ASSERT_NE(it, der.end());
  EXPECT_TRUE(std::equal(mod.begin(), mod.end(), it + 5));
}

TEST_F(MyRSAKeyTest, PemShapesAndBrokenKeys) {
  const std::string pem = Pem(2048);
  std::vector<AnsiString> lines = SplitLines(pem);
  // Blanks around the Base64 lines are ignored.
  std::vector<AnsiString> padded = lines;
  for (size_t i = 1; i + 1 < padded.size(); ++i) padded[i] = "  " + padded[i] + " \t";
  TRSAKey a;
  EXPECT_NO_THROW(a.ImportFrom(padded));
  // A blank line before the begin boundary is not accepted.
  std::vector<AnsiString> blank = lines;
  blank.insert(blank.begin(), "");
  TRSAKey b;
  EXPECT_EQ(ExpectError([&] { b.ImportFrom(blank); }), "Key is broken");
  // An RSA PRIVATE or "RSA PUBLIC KEY" block is not this form.
  std::vector<AnsiString> other = lines;
  // Only the begin boundary changes and the Base64 body stays valid, so the refusal comes from the
  // boundary.
  other.front() = "-----BEGIN RSA PUBLIC KEY-----";
  EXPECT_EQ(ExpectError([&] { TRSAKey().ImportFrom(other); }), "Key is broken");
  EXPECT_EQ(ExpectError([&] { TRSAKey().ImportFrom({}); }), "Key is broken");
  // A 512-bit key writes one-byte lengths: not accepted.
  EXPECT_EQ(ExpectError([&] { TRSAKey().ImportFrom(SplitLines(Pem(512))); }), "Key is broken");
  // A zero modulus cannot be used.
  TBytes zero = {0x30, 0x81, 0x20, 0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                 0x01, 0x01, 0x01, 0x05, 0x00, 0x03, 0x81, 0x09, 0x00, 0x30, 0x81, 0x06,
                 0x02, 0x01, 0x00, 0x02, 0x01, 0x03};
  EXPECT_EQ(ExpectError([&] { TRSAKey().DecodeKey(zero); }), "Key is broken");
}

TEST_F(MyRSAKeyTest, TruncationAndBitFlipSweep) {
  const TBytes der = Der(1024);
  // Tries each proper prefix, from no bytes up to one byte short of the whole key.
  for (size_t n = 0; n < der.size(); ++n) {
    TBytes cut(der.begin(), der.begin() + static_cast<long>(n));
    std::string e = ExpectError([&] { TRSAKey().DecodeKey(cut); });
    // The exponent ends the DER, so every cut leaves the key incomplete.
    EXPECT_TRUE(e == "Unexpected end of data packet" || e == "Key is broken") << n << ": " << e;
  }
  // The sweep accepts either message; this cut pins down the one for data that runs out.
  EXPECT_EQ(ExpectError([&] { TRSAKey().DecodeKey(TBytes(der.begin(), der.begin() + 40)); }),
            "Unexpected end of data packet");
  for (size_t i = 0; i < der.size(); ++i) {
    for (uint8_t bit : {0x01, 0x80}) {
      TBytes flipped = der;
      flipped[i] ^= bit;
      TRSAKey k;
      // A flipped bit may still leave a key that decodes, so no result is demanded. The sweep asks
      // that a failure be an Exception and nothing else.
      try {
        k.DecodeKey(flipped);
        // A flip in a length can shrink the modulus, so encryption is tried only from 64 bytes up.
        if (k.KeySize() >= 64) (void)k.Encrypt({'p'}, TPaddingMode::pmPKCS2);
      } catch (const Exception&) {
      }
    }
  }
}

// A failed read must not move the position: after Read(2) fails with one byte left, ReadByte still
// returns the 3. Two-byte numbers are read high byte first, so 01 02 gives 0x0102.
TEST_F(MyRSAKeyTest, DataReader) {
  TBytes d = {1, 2, 3};
  TDataReader r(d);
  EXPECT_EQ(r.PeekByte(), 1);
  EXPECT_EQ(r.ReadInt16(), 0x0102);
  EXPECT_EQ(r.Read(0).size(), 0u);
  EXPECT_EQ(ExpectError([&] { r.Read(2); }), "Unexpected end of data packet");
  EXPECT_EQ(ExpectError([&] { r.Read(-1); }), "Unexpected end of data packet");
  EXPECT_EQ(r.ReadByte(), 3);
  EXPECT_EQ(ExpectError([&] { r.PeekByte(); }), "Unexpected end of data packet");
  EXPECT_EQ(ExpectError([&] { r.ReadInt16(); }), "Unexpected end of data packet");
}

TEST(MyRSAKeyMgf, MatchesTheDefinition) {
  // MGF1-SHA1 of "foo" to 3 bytes is the start of SHA1("foo" 00 00 00 00)
  // (RFC 8017 B.2.1): 1a c9 07.
  TBytes seed = {'f', 'o', 'o'};
  EXPECT_EQ(TRSAKey::MGF1(seed, 3, THashAlgorithmType::haSHA1), (TBytes{0x1a, 0xc9, 0x07}));
  // SHA-1 gives 20 bytes a round, so 50 bytes need three rounds, with the last one cut.
  EXPECT_EQ(TRSAKey::MGF1(seed, 50, THashAlgorithmType::haSHA1).size(), 50u);
}

}  // namespace
}  // namespace ombrix
