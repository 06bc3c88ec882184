// The password-based key derivations against openssl (kdf, enc, pkcs8),
// python3's hashlib and ssh-keygen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/OracleShell.h"
#include "runtime/CLRClasses.h"
#include "security/crypto/TestUtil.h"
#include "security/pki/KelvaneKDF.h"
#include "security/pki/QbASN1.h"

namespace ombrix::test {
namespace {

using K = TQbKeyDerivationProcessor;
using H = TQbHashAlgorithm;

// Single quotes cannot be escaped inside a single-quoted shell word, so each one closes the word,
// adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The hex that follows "name=" on a line of openssl's output.
TBytes Field(const std::string& out, const std::string& name) {
  // The first match counts, and a missing name gives an empty result that the callers' size check
  // catches. If no newline follows, end is npos and the oversized count makes substr take the rest
  // of the text.
  const size_t at = out.find(name + "=");
  if (at == std::string::npos) return {};
  const size_t end = out.find('\n', at);
  return Hex(out.substr(at + name.size() + 1, end - at - name.size() - 1));
}

// openssl's PKCS12KDF takes the password as the BMPString bytes with their
// terminator.
std::string BmpHex(const std::string& utf8) {
  // Each UTF-16 unit is written high byte first, then two zero bytes close the string: "pw"
  // becomes 007000770000.
  TBytes b;
  for (char16_t ch : Utf8ToWide(utf8)) {
    b.push_back(static_cast<uint8_t>(ch >> 8));
    b.push_back(static_cast<uint8_t>(ch));
  }
  b.push_back(0);
  b.push_back(0);
  return ToHex(b);
}

// The names suit openssl's digest options and, once lower-cased in the script, hashlib too. They
// also label the traces.
const char* OpenSslDigest(H h) {
  switch (h) {
    case H::haSHA1: return "SHA1";
    case H::haSHA2_224: return "SHA224";
    case H::haSHA2_256: return "SHA256";
    case H::haSHA2_384: return "SHA384";
    case H::haSHA2_512: return "SHA512";
    case H::haMD5: return "MD5";
    default: return "none";
  }
}

TEST(KelvaneKDF, PBKDF2MatchesHashlibAndOpenSsl) {
  struct Case {
    H prf;
    std::string password, salt;
    // The length decides how many PRF blocks are joined: 57 bytes of HMAC-SHA-224 take two whole
    // 28-byte blocks and one byte of a third, and 32 bytes of HMAC-SHA-1 take 20 + 12.
    int32_t iterations, keyLength;
  };
  // The RFC 6070 inputs (HMAC-SHA-1, without the 16777216-iteration one)
  // and the SHA-2 PRFs, with keys cut inside and beyond one block.
  const Case cases[] = {
      {H::haSHA1, "password", "salt", 1, 20},
      {H::haSHA1, "password", "salt", 2, 20},
      {H::haSHA1, "password", "salt", 4096, 20},
      {H::haSHA1, "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25},
      {H::haSHA1, std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16},
      {H::haSHA2_256, "password", "salt", 2049, 32},
      {H::haSHA2_224, "p\xc3\xa4ss", "NaCl", 3, 57},
      {H::haSHA2_384, "password", "", 1, 48},
      {H::haSHA2_512, "x", "salt", 1000, 100},
      {H::haSHA1, "password", "salt", 2049, 32},
  };
  // One python3 run computes every case: a line of hex each.
  std::string args;
  // Password and salt travel as hex, so NUL and non-ASCII bytes survive the shell. The quotes keep
  // an empty salt as an argument of its own; without them the script's groups of five would shift.
  for (const Case& c : cases)
    args += std::string(" ") + OpenSslDigest(c.prf) + " '" + ToHex(Str(c.password)) + "' '" + ToHex(Str(c.salt)) +
            "' " + std::to_string(c.iterations) + " " + std::to_string(c.keyLength);
  bool ok = false;
  // The script needs a real newline before its loop, since Python does not accept a for statement
  // after a semicolon.
  const std::string py = ShellOutput(
      "python3 -c 'import hashlib,sys; a=sys.argv[1:]\n"
      "for i in range(0, len(a), 5): print(hashlib.pbkdf2_hmac(a[i].lower(), bytes.fromhex(a[i+1]), "
      "bytes.fromhex(a[i+2]), int(a[i+3]), int(a[i+4])).hex())'" +
          args,
      &ok);
  ASSERT_TRUE(ok);
  // Offset in py where the current case's line starts; it moves on by one line per case, so both
  // loops must keep the same order.
  size_t line = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(OpenSslDigest(c.prf)) + " " + std::to_string(c.iterations));
    const TBytes key = K::PBKDF2FromPassword(c.password, Str(c.salt), c.keyLength, c.iterations, c.prf);
    ASSERT_EQ(key.size(), static_cast<size_t>(c.keyLength));
    const size_t end = py.find('\n', line);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(ToHex(key), py.substr(line, end - line));
    line = end + 1;
    if (c.salt.empty()) continue;  // openssl kdf refuses an empty salt
    const std::string ossl = ShellOutput("openssl kdf -keylen " + std::to_string(c.keyLength) + " -kdfopt digest:" +
                                             OpenSslDigest(c.prf) + " -kdfopt hexpass:" + ToHex(Str(c.password)) +
                                             " -kdfopt hexsalt:" + ToHex(Str(c.salt)) + " -kdfopt iter:" +
                                             std::to_string(c.iterations) + " PBKDF2",
                                         &ok);
    ASSERT_TRUE(ok);
    // openssl prints upper-case hex with colons, so the text goes through Hex and ToHex to reach
    // the same form as the key.
    EXPECT_EQ(ToHex(key), ToHex(Hex(ossl)));
  }
  // The default PRF is HMAC-SHA-1 whatever the length and count.
  EXPECT_EQ(K::PBKDF2FromPassword("password", Str("salt"), 32, 2049),
            K::PBKDF2FromPassword("password", Str("salt"), 32, 2049, H::haSHA1));
  // A length of zero is valid and gives an empty key, not an error.
  EXPECT_TRUE(K::PBKDF2FromPassword("password", Str("salt"), 0, 1).empty());
}

TEST(KelvaneKDF, LegacyPrfRule) {
  // HMAC-SHA-256 needs both conditions: 32 bytes with 2049 iterations gets it, but 2048 iterations
  // or 31 bytes falls back to HMAC-SHA-1. PBKDF2FromPassword does not apply this rule by itself,
  // as the 32-byte, 2049-iteration check of its default shows.
  EXPECT_EQ(K::LegacyPBKDF2Prf(32, 2048), H::haSHA1);
  EXPECT_EQ(K::LegacyPBKDF2Prf(32, 2049), H::haSHA2_256);
  EXPECT_EQ(K::LegacyPBKDF2Prf(31, 100000), H::haSHA1);
  EXPECT_EQ(K::LegacyPBKDF2Prf(16, 10000), H::haSHA1);
}

TEST(KelvaneKDF, PKCS12MatchesOpenSsl) {
  struct Case {
    H hash;
    std::string password, saltHex;
    // The enum counts from 0 and the PKCS#12 ID byte from 1, hence the + 1 in openssl's id option.
    TKeyPurpose purpose;
    int32_t iterations, keyLength;
  };
  // Salt and password are each repeated to fill whole hash input blocks. The long password has 71
  // characters, so 144 bytes with its terminator, and fills three 64-byte blocks. Its 70-byte key
  // takes four SHA-1 digests, the last one cut to 10 bytes.
  const Case cases[] = {
      {H::haSHA1, "password", "0102030405060708", TKeyPurpose::kpEncKey, 3, 24},
      {H::haSHA1, "password", "0102030405060708", TKeyPurpose::kpIV, 2048, 8},
      {H::haSHA1, "p\xc3\xa4ssw\xc3\xb6rd", "a1a2a3a4a5a6a7a8a9", TKeyPurpose::kpMacKey, 1, 20},
      // keys longer than one digest: I is updated between blocks
      {H::haSHA1, "a long password that spans more than one sixty-four byte block of input", "00", TKeyPurpose::kpEncKey,
       5, 70},
      {H::haSHA2_256, "pw", "112233445566778899aabbccddeeff00112233445566778899aabbccddeeff0011", TKeyPurpose::kpEncKey,
       7, 100},
      {H::haSHA2_512, "pw", "0102030405060708", TKeyPurpose::kpMacKey, 2, 150},  // v = 128
      {H::haMD5, "pw", "0102030405060708", TKeyPurpose::kpIV, 10, 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(OpenSslDigest(c.hash)) + " " + std::to_string(c.keyLength));
    const TBytes key = K::PKCS12KeyDeriveFromPassword(c.hash, c.password, Hex(c.saltHex), c.purpose, c.iterations,
                                                       c.keyLength);
    bool ok = false;
    const std::string ossl = ShellOutput(
        "openssl kdf -keylen " + std::to_string(c.keyLength) + " -kdfopt digest:" + OpenSslDigest(c.hash) +
            " -kdfopt hexpass:" + BmpHex(c.password) + " -kdfopt hexsalt:" + c.saltHex + " -kdfopt iter:" +
            std::to_string(c.iterations) + " -kdfopt id:" + std::to_string(static_cast<int>(c.purpose) + 1) +
            " PKCS12KDF",
        &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ToHex(key), ToHex(Hex(ossl)));
  }
  // The value 3 is one past the last purpose. It raises ArgumentException, whereas a missing hash
  // is reported through the library's own error code.
  EXPECT_THROW(K::PKCS12KeyDeriveFromPassword(H::haSHA1, "pw", Str("s"), static_cast<TKeyPurpose>(3), 1, 8),
               ArgumentException);
  EXPECT_EQ(CodeOf([] { K::PKCS12KeyDeriveFromPassword(H::haNone, "pw", Str("s"), TKeyPurpose::kpIV, 1, 8); }),
            TQbErrorCode::seInvalidHashAlgorithm);
}

TEST(KelvaneKDF, PKCS12EmptyPasswordHasNoTerminator) {
  // With an empty password I is the salt block alone: A = H(D || S).
  const TBytes salt = Hex("0102030405060708");
  // D is the ID byte 1, for an encryption key, repeated over one 64-byte SHA-1 input block.
  TBytes input(64, 1);
  // The 8-byte salt repeats eight times to fill S. A password terminator would add a third block
  // and change the digest.
  for (size_t i = 0; i < 64; ++i) input.push_back(salt[i % 8]);
  // One iteration and 20 bytes of output make the key equal to a single SHA-1 digest, so it can be
  // computed here without openssl.
  const TBytes expected = CipherFactory::CreateHash(H::haSHA1)->ComputeHash(input);
  EXPECT_EQ(ToHex(K::PKCS12KeyDeriveFromPassword(H::haSHA1, "", salt, TKeyPurpose::kpEncKey, 1, 20)),
            ToHex(expected));
}

TEST(KelvaneKDF, PBKDF1MatchesEvpBytesToKey) {
  struct Case {
    const char* cipher;
    H hash;
    std::string password;
    // The derivation yields one stream that is split into key and IV: 32 + 16 bytes for
    // aes-256-cbc, 24 + 8 for des-ede3-cbc.
    size_t keyLength;  // key and IV
  };
  const Case cases[] = {
      {"-aes-256-cbc", H::haMD5, "secret", 48},
      {"-aes-128-cbc", H::haMD5, "an other pass phrase", 32},
      {"-des-ede3-cbc", H::haMD5, "x", 32},
      {"-aes-256-cbc", H::haSHA2_256, "secret", 48},
      {"-aes-192-cbc", H::haSHA1, "secret", 40},
  };
  const std::string saltHex = "0a1b2c3d4e5f6071";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cipher) + " " + OpenSslDigest(c.hash));
    bool ok = false;
    // With -P openssl prints the key and IV and stops without encrypting. As neither -pbkdf2 nor
    // -iter is given, it uses EVP_BytesToKey with one iteration, which the call below must match.
    const std::string out = ShellOutput(std::string("openssl enc ") + c.cipher + " -P -md " + OpenSslDigest(c.hash) +
                                            " -S " + saltHex + " -pass pass:" + Quote(c.password),
                                        &ok);
    ASSERT_TRUE(ok);
    TBytes expected = Field(out, "key");
    // openssl pads this name to the width of "key", so the space belongs to the search text.
    const TBytes iv = Field(out, "iv ");
    expected.insert(expected.end(), iv.begin(), iv.end());
    ASSERT_EQ(expected.size(), c.keyLength);
    // With false as the last argument the previous digest is hashed ahead of the password and
    // salt, the order EVP_BytesToKey uses; true puts it after them.
    EXPECT_EQ(ToHex(K::PBKDF1FromPassword(c.hash, c.password, Hex(saltHex), static_cast<int32_t>(c.keyLength), 1,
                                          false)),
              ToHex(expected));
  }
  // Salts are cut to 8 bytes.
  EXPECT_EQ(K::PBKDF1FromPassword(H::haMD5, "pw", Hex("0156d6dfddd44cb66065d89a7e246919"), 32, 1, false),
            K::PBKDF1FromPassword(H::haMD5, "pw", Hex("0102030405060708"), 32, 1, false));
}

TEST(KelvaneKDF, PBKDF1DigestLastChainsAfterThePassword) {
  // MD5(P) || MD5(P || MD5(P)), the first 24 bytes; and two iterations of
  // a salted block.
  bool ok = false;
  // In the second result d is the first block, MD5 applied twice to p+s because of the two
  // iterations. The next block hashes p+s+d in the same way, and 16 + 4 bytes of the two make up
  // the 20.
  const std::string py = ShellOutput(
      "python3 -c 'import hashlib as h; m=lambda b: h.md5(b).digest(); p=b\"pass phrase\"; a=m(p); "
      "print((a+m(p+a))[:24].hex()); s=bytes.fromhex(\"0102030405060708\"); d=m(m(p+s)); print((d+m(m(p+s+d)))[:20].hex())'",
      &ok);
  ASSERT_TRUE(ok);
  const std::string first = py.substr(0, py.find('\n'));
  // Forty hex digits are the 20 bytes, which leaves out the final newline.
  const std::string second = py.substr(py.find('\n') + 1, 40);
  EXPECT_EQ(ToHex(K::PBKDF1FromPassword(H::haMD5, "pass phrase", {}, 24, 1, true)), first);
  EXPECT_EQ(ToHex(K::PBKDF1FromPassword(H::haMD5, "pass phrase", Hex("0102030405060708"), 20, 2, true)), second);
  // One iteration above the cap is refused with an error, not lowered to the cap.
  EXPECT_EQ(CodeOf([] { K::PBKDF1FromPassword(H::haMD5, "pw", {}, 16, QbMaxKdfIterations + 1, false); }),
            TQbErrorCode::seInvalidInputArgs);
}

// Reads a big-endian number and moves the cursor past it. Short data throws, which gtest reports
// as a failure of the running test.
uint32_t ReadU32(const TBytes& b, size_t& at) {
  if (at + 4 > b.size()) throw std::runtime_error("short");
  const uint32_t v = uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
  at += 4;
  return v;
}

// An SSH string is a four-byte length followed by that many bytes. The cursor ends at the next
// field, so calls have to follow the order of the fields in the data.
TBytes ReadString(const TBytes& b, size_t& at) {
  const uint32_t n = ReadU32(b, at);
  if (at + n > b.size()) throw std::runtime_error("short");
  TBytes s(b.begin() + static_cast<ptrdiff_t>(at), b.begin() + static_cast<ptrdiff_t>(at + n));
  at += n;
  return s;
}

TEST(KelvaneKDF, BcryptOpensSshKeygenKeys) {
  // ssh-keygen's encrypted keys: bcrypt-pbkdf gives key || IV of the file's
  // cipher, and the two check integers of the first block agree.
  TempDir dir("kdf");
  ASSERT_TRUE(dir.Ok());
  struct Case {
    const char* cipher;
    TQbSymmetricAlgorithm alg;
    int32_t rounds;
  };
  const Case cases[] = {{"aes256-ctr", TQbSymmetricAlgorithm::saAES256_ctr, 16},
                        {"aes128-ctr", TQbSymmetricAlgorithm::saAES128_ctr, 3},
                        {"aes256-cbc", TQbSymmetricAlgorithm::saAES256_cbc, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cipher);
    // Each cipher gets its own file name, because ssh-keygen would stop to ask before overwriting
    // a key.
    const std::string path = dir / (std::string("id_") + c.cipher);
    ASSERT_TRUE(Shell("ssh-keygen -q -t ed25519 -N 'pass phrase' -a " + std::to_string(c.rounds) + " -Z " + c.cipher +
                      " -f " + path));
    // Drops the BEGIN and END lines, joins and decodes the base64 body, and turns it into one line
    // of hex.
    std::string pem = ShellOutput("sed '1d;$d' " + path + " | tr -d '\\n' | base64 -d | xxd -p | tr -d '\\n'");
    const TBytes blob = Hex(pem);
    const std::string magic = "openssh-key-v1";
    ASSERT_GT(blob.size(), magic.size() + 1);
    // The magic text is followed by a NUL byte, which is skipped as well.
    size_t at = magic.size() + 1;
    // Declarators are initialised from left to right, so the three reads follow the file's order.
    // As arguments of one call their order would not be fixed.
    const TBytes cipherName = ReadString(blob, at), kdfName = ReadString(blob, at), kdfOptions = ReadString(blob, at);
    ASSERT_EQ(std::string(cipherName.begin(), cipherName.end()), c.cipher);
    ASSERT_EQ(std::string(kdfName.begin(), kdfName.end()), "bcrypt");
    // The KDF options are a nested buffer with a cursor of its own: the salt as a string, then the
    // round count.
    size_t o = 0;
    const TBytes salt = ReadString(kdfOptions, o);
    ASSERT_EQ(static_cast<int32_t>(ReadU32(kdfOptions, o)), c.rounds);
    // The number of keys in the file. It has to be read here to bring the cursor to the public
    // key.
    ASSERT_EQ(ReadU32(blob, at), 1u);
    ReadString(blob, at);  // public key
    const TBytes encrypted = ReadString(blob, at);
    const int32_t keySize = CipherFactory::GetKeySize(c.alg), blockSize = CipherFactory::GetBlockSize(c.alg);
    for (const char* password : {"pass phrase", "wrong"}) {
      // Key and IV come from one derivation and are split below: 32 + 16 bytes for aes256-ctr, 16
      // + 16 for aes128-ctr.
      const TBytes dk = K::OpenSSHBCrypt(password, salt, c.rounds, keySize + blockSize);
      auto cipher = CipherFactory::CreateCipher(c.alg, TBytes(dk.begin(), dk.begin() + keySize),
                                                TBytes(dk.begin() + keySize, dk.end()));
      // One block is enough, since the two four-byte check integers are its first eight bytes.
      TBytes first(encrypted.begin(), encrypted.begin() + blockSize);
      cipher->DecodeBuffer(first.data(), first.data(), blockSize);
      const bool same = std::equal(first.begin(), first.begin() + 4, first.begin() + 4);
      // A wrong password is not reported by the derivation itself; it shows only as check integers
      // that differ, apart from a chance of about one in 2^32.
      EXPECT_EQ(same, std::string(password) == "pass phrase");
    }
  }
  // Zero, negative and excessive round counts raise an error, as do an empty salt and a key length
  // above its cap.
  for (int32_t rounds : {0, -1, QbMaxBcryptRounds + 1})
    EXPECT_EQ(CodeOf([&] { K::OpenSSHBCrypt("pw", Str("salt"), rounds, 48); }), TQbErrorCode::seInvalidInputArgs);
  EXPECT_EQ(CodeOf([] { K::OpenSSHBCrypt("pw", {}, 16, 48); }), TQbErrorCode::seInvalidInputArgs);
  EXPECT_EQ(CodeOf([] { K::OpenSSHBCrypt("pw", Str("salt"), 1, QbMaxDerivedKeyLength + 1); }),
            TQbErrorCode::seInvalidInputArgs);
}

// The algorithm OID, its DER parameters and the encrypted data of an
// EncryptedPrivateKeyInfo.
struct EncryptedInfo {
  AnsiString oid;
  TBytes params, data;
};

// If the data does not parse, the fields stay empty, so callers test data before using the rest.
// The parameters keep their DER tag and length because CreateCipherByOID takes them in that form.
EncryptedInfo ReadEncryptedInfo(const TBytes& der) {
  TQbASN1Compiler c;
  EncryptedInfo e;
  if (!c.Parse(TQbASN1Description::asn1_PRIVATE_KEY_PKCS8ENC_DESC, der)) return e;
  e.oid = c.GetValueByName("Algorithm")->GetAsOID();
  e.params = c.GetValueByName("Parameters")->GetEncodedData();
  e.data = c.GetValueByName("EncryptedData")->GetAsBytes();
  return e;
}

// Takes the data by value and decodes that copy in place, so the caller's ciphertext can be used
// again with another password. Any padding stays at the end of the result.
TBytes Decrypt(TSymmetricAlgorithm& cipher, TBytes data) {
  cipher.DecodeBuffer(data.data(), data.data(), static_cast<int32_t>(data.size()));
  return data;
}

TEST(KelvaneKDF, CreateCipherByOIDDecryptsOpenSslPkcs8) {
  TempDir dir("kdf");
  ASSERT_TRUE(dir.Ok());
  ASSERT_TRUE(Shell("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + dir / "k.pem"));
  // The unencrypted PKCS#8 form is the exact plaintext that the encrypted files wrap, so decrypted
  // bytes can be compared with it directly.
  ASSERT_TRUE(Shell("openssl pkcs8 -topk8 -nocrypt -in " + dir / "k.pem" + " -outform DER -out " + dir / "plain.der"));
  const TBytes plain = ReadFileBytes(dir / "plain.der");
  ASSERT_FALSE(plain.empty());
  const char* schemes[] = {
      "",  // openssl's default: PBES2, AES-256-CBC, HMAC-SHA-256
      "-v2 aes-128-cbc -v2prf hmacWithSHA1",
      "-v2 aes-192-cbc -v2prf hmacWithSHA512 -iter 3000",
      "-v2 des3 -v2prf hmacWithSHA224",
      "-v2 aes-256-cbc -v2prf hmacWithSHA384 -iter 1",
      "-v1 PBE-SHA1-3DES",
      "-v1 PBE-SHA1-2DES",
      "-v1 PBE-MD5-DES",
      "-v1 PBE-SHA1-RC4-128",
      "-v1 PBE-SHA1-RC2-40",
      "-v1 PBE-SHA1-RC2-128",
  };
  for (const char* scheme : schemes) {
    SCOPED_TRACE(scheme);
    // The older PBE schemes need ciphers from openssl's legacy provider. Once a provider is named,
    // the default one is no longer loaded by itself, so both are listed.
    ASSERT_TRUE(Shell(std::string("openssl pkcs8 -topk8 -provider legacy -provider default ") + scheme + " -in " +
                      dir / "k.pem" + " -passout pass:'pass phrase' -outform DER -out " + dir / "enc.der"));
    const EncryptedInfo e = ReadEncryptedInfo(ReadFileBytes(dir / "enc.der"));
    ASSERT_FALSE(e.data.empty());
    auto cipher = K::CreateCipherByOID(e.oid, e.params, "pass phrase");
    ASSERT_NE(cipher, nullptr) << e.oid;
    const TBytes clear = Decrypt(*cipher, e.data);
    // Block ciphers leave their padding after the key while RC4 adds none, so only the first
    // plain.size() bytes are compared.
    ASSERT_GE(clear.size(), plain.size());
    EXPECT_EQ(ToHex(TBytes(clear.begin(), clear.begin() + static_cast<ptrdiff_t>(plain.size()))), ToHex(plain));
    // A wrong password still produces a cipher, because nothing in the parameters can confirm it.
    // Only the decrypted data differs.
    auto wrong = K::CreateCipherByOID(e.oid, e.params, "pass phrasE");
    ASSERT_NE(wrong, nullptr);
    EXPECT_NE(ToHex(Decrypt(*wrong, e.data)), ToHex(clear));
  }
}

TEST(KelvaneKDF, BuiltPBES2ParamsAreReadByOpenSsl) {
  TempDir dir("kdf");
  ASSERT_TRUE(dir.Ok());
  ASSERT_TRUE(Shell("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + dir / "k.pem"));
  ASSERT_TRUE(Shell("openssl pkcs8 -topk8 -nocrypt -in " + dir / "k.pem" + " -outform DER -out " + dir / "plain.der"));
  // The expected bytes come from the same pkey command that later writes back.der, so both files
  // have the same encoding.
  ASSERT_TRUE(Shell("openssl pkey -in " + dir / "k.pem" + " -outform DER -out " + dir / "expected.der"));
  const TBytes plain = ReadFileBytes(dir / "plain.der"), expected = ReadFileBytes(dir / "expected.der");
  ASSERT_FALSE(expected.empty());
  for (H prf : {H::haSHA1, H::haSHA2_256, H::haSHA2_512}) {
    SCOPED_TRACE(OpenSslDigest(prf));
    const TBytes salt = Hex("00112233445566778899aabbccddeeff"), iv = Hex("0f0e0d0c0b0a09080706050403020100");
    // The parameters are built once and used twice: to create the cipher that encrypts here, and
    // inside the file openssl reads. A wrong field would leave the two sides with different keys
    // or IVs.
    const TBytes params =
        K::BuildPBES2Params(salt, 2500, prf, TQbSymmetricAlgorithm::saAES256_cbc, iv);
    auto cipher = K::CreateCipherByOID("1.2.840.113549.1.5.13", params, "pw");
    ASSERT_NE(cipher, nullptr);
    TBytes data = plain;
    // EncodeBuffer is given whole blocks, so PKCS#7 padding is added by hand: 138 bytes take six
    // bytes of value 6, and a length that is already a multiple of 16 takes a full block of 16.
    const size_t pad = 16 - data.size() % 16;
    data.insert(data.end(), pad, static_cast<uint8_t>(pad));
    cipher->EncodeBuffer(data.data(), data.data(), static_cast<int32_t>(data.size()));
    TQbASN1Compiler c;
    // Parsing a description without data gives a template whose named fields are then filled in.
    ASSERT_TRUE(c.Parse(TQbASN1Description::asn1_PRIVATE_KEY_PKCS8ENC_DESC));
    c.GetValueByName("Algorithm")->SetAsOID("1.2.840.113549.1.5.13");
    c.GetValueByName("Parameters")->SetEncodedData(params);
    c.GetValueByName("EncryptedData")->SetAsBytes(data);
    WriteFileBytes(dir / "ours.der", c.Build());
    const std::string text = ShellOutput("openssl asn1parse -inform DER -in " + dir / "ours.der");
    // HMAC-SHA-1 is the default PRF in the PBKDF2 parameters, and DER omits default values, so its
    // name must not appear in the dump. The other PRFs have to be named.
    EXPECT_EQ(text.find("hmacWith") != std::string::npos, prf != H::haSHA1) << text;
    ASSERT_TRUE(Shell("openssl pkey -inform DER -in " + dir / "ours.der" + " -passin pass:pw -outform DER -out " +
                      dir / "back.der"));
    EXPECT_EQ(ToHex(ReadFileBytes(dir / "back.der")), ToHex(expected));
  }
}

TEST(KelvaneKDF, CreateCipherByOIDRefusals) {
  const TBytes pbes1 = Hex("300e04080102030405060708020207d0");  // salt, 2000 iterations
  // The same parameters work for a PKCS#5 and a PKCS#12 scheme, so in the rows below that reuse
  // them the refusal comes from the OID.
  EXPECT_NE(K::CreateCipherByOID("1.2.840.113549.1.5.3", pbes1, "pw"), nullptr);
  EXPECT_NE(K::CreateCipherByOID("1.2.840.113549.1.12.1.3", pbes1, "pw"), nullptr);
  struct Case {
    const char* oid;
    TBytes params;
  };
  const Case cases[] = {
      {"1.2.840.113549.1.5.12", pbes1},                      // the PBKDF2 OID itself
      {"1.2.840.113549.1.12.1.7", pbes1},                    // not a PKCS#12 scheme
      {"1.2.840.113549.1.5.30", pbes1},                      // not a PKCS#5 scheme
      {"1.2.840.113549.1.50", pbes1},                        // only a prefix in text
      {"1.2.840.113549.1.5.3", Hex("3006040101020100")},     // zero iterations
      {"1.2.840.113549.1.5.3", Hex("300a040101020500ffffffff")},  // beyond the cap
      {"1.2.840.113549.1.5.3", Hex("3003040101")},           // no count
      {"1.2.840.113549.1.5.13", pbes1},                      // not PBES2 parameters
      {"2.5.4.3", pbes1},
  };
  // Unknown schemes and unusable parameters give a null cipher, not an exception, so callers must
  // test the result.
  for (const Case& c : cases) EXPECT_EQ(K::CreateCipherByOID(c.oid, c.params, "pw"), nullptr) << c.oid;
  // A PBES2 scheme naming another cipher.
  TQbASN1Compiler c;
  ASSERT_TRUE(c.Parse(TQbASN1Description::asn1_PBES2_PARAMS_DESC));
  c.GetValueByName("Salt")->SetAsBytes(Str("saltsalt"));
  c.GetValueByName("Iters")->SetAsInteger(10);
  c.GetValueByName("Algo")->SetAsOID("1.2.840.113549.3.7");
  // Triple DES has 8-byte blocks, so its IV is 8 bytes long.
  c.GetValueByName("IV")->SetAsBytes(TBytes(8, 0));
  const TBytes des3 = c.Build();
  // Shows that the hand-filled template is accepted, so the failure below is due to the changed
  // cipher OID.
  EXPECT_NE(K::CreateCipherByOID("1.2.840.113549.1.5.13", des3, "pw"), nullptr);
  c.GetValueByName("Algo")->SetAsOID("2.16.840.1.101.3.4.1.6");  // AES-128-GCM
  const TBytes gcm = c.Build();
  // Here the parameters parse but name a cipher that PBES2 does not support, and this raises an
  // error where the cases above return null.
  EXPECT_EQ(CodeOf([&] { K::CreateCipherByOID("1.2.840.113549.1.5.13", gcm, "pw"); }),
            TQbErrorCode::seCipherNotSupported);
}

}  // namespace
}  // namespace ombrix::test
