// RSA and DSA signatures and RSA encryption against openssl pkeyutl, both
// ways, and generated keys checked by python3 and openssl.
#include <gtest/gtest.h>

#include <map>

#include "common/OracleShell.h"
#include "security/crypto/QbErrors.h"
#include "security/crypto/TestUtil.h"  // CodeOf, Hex, Str
#include "security/pki/KeyOracle.h"

using namespace ombrix;
using namespace ombrix::test;

namespace {

// Plays the key class and the openssl command line against each other: one side signs or encrypts,
// the other verifies or decrypts, and the data passes through files in one temporary directory per
// suite. The fixture has openssl make a key on first use, keeps the parsed key and hands out
// clones, so a test can change padding parameters without affecting the next. Small helpers build
// openssl option text and convert DSA signatures between raw and DER form. The tests share file
// names such as hash.bin and sig.der, so a file must be written before the command that reads it
// and may be overwritten right after.
const char* DigestName(TQbHashAlgorithm h) {
  switch (h) {
    case TQbHashAlgorithm::haSHA1: return "sha1";
    case TQbHashAlgorithm::haSHA2_224: return "sha224";
    case TQbHashAlgorithm::haSHA2_256: return "sha256";
    case TQbHashAlgorithm::haSHA2_384: return "sha384";
    case TQbHashAlgorithm::haSHA2_512: return "sha512";
    default: return "";
  }
}

TBytes HashOf(TQbHashAlgorithm h, const TBytes& data) { return CipherFactory::CreateHash(h)->ComputeHash(data); }

// The state is static because GoogleTest builds a new fixture object for each test, while the
// directory and the keys have to outlive a single test; DSA parameter generation in particular is
// slow.
class KelvaneOpenSsl : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    FDir = new TempDir("kelvane");
    FKeys = new std::map<std::string, std::unique_ptr<TQbKey>>();
  }
  static void TearDownTestSuite() {
    delete FKeys;
    FKeys = nullptr;
    delete FDir;
    FDir = nullptr;
  }

  static std::string Path(const std::string& name) { return (*FDir) / name; }
  // The key file name.pem (private) and name.pub, made by openssl on first use.
  static void MakeKey(const std::string& name) {
    // In a recipe % stands for the key's path without extension. DSA needs two commands,
    // parameters first and then a key from them. The 1025-bit RSA key is there for its odd size: k
    // is 129 bytes with one bit used in the top byte, and the PSS block, built for 1024 bits, is
    // 128 bytes, one less than k.
    static const std::map<std::string, std::vector<std::string>> recipes = {
        {"rsa2048", {"openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out %.pem"}},
        {"rsa1025", {"openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1025 -out %.pem"}},
        {"dsa1024",
         {"openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -pkeyopt dsa_paramgen_q_bits:160 "
          "-out %.param",
          "openssl genpkey -paramfile %.param -out %.pem"}},
        {"p256", {"openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out %.pem"}},
        {"p384", {"openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out %.pem"}},
        {"dsa2048",
         {"openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -pkeyopt dsa_paramgen_q_bits:256 "
          "-out %.param",
          "openssl genpkey -paramfile %.param -out %.pem"}},
    };
    // A copy, since the recipes are const and one more command is appended. A name without a
    // recipe makes at() throw std::out_of_range.
    std::vector<std::string> cmds = recipes.at(name);
    // The public file is derived from the private one, so it must come last; the -pubin commands
    // read it.
    cmds.push_back("openssl pkey -in %.pem -pubout -out %.pub");
    for (std::string c : cmds) {
      // Replaces each % in turn, searching from the start again every time, so the directory path
      // itself must not contain a %.
      for (size_t p; (p = c.find('%')) != std::string::npos;) c.replace(p, 1, Path(name));
      // ASSERT_TRUE can stand only in a function returning void, which is why MakeKey reports
      // through the test result and not through a return value. It leaves MakeKey alone, not the
      // caller.
      ASSERT_TRUE(Shell(c)) << c;
    }
  }
  // The key of an openssl file, read once per suite; each call a fresh copy.
  static std::unique_ptr<TQbKey> Load(const std::string& name) {
    // operator[] puts in an empty pointer for a new name, and the reference lets the code below
    // fill that same entry.
    std::unique_ptr<TQbKey>& cached = (*FKeys)[name];
    if (!cached) {
      MakeKey(name);
      cached = std::make_unique<TQbKey>();
      LoadKeyFile(*FDir, Path(name + ".pem"), *cached);
    }
    // Clone returns a pointer to the base class; the cached object is a TQbKey, so the cast back
    // holds. release() hands the copy over to the returned pointer.
    return std::unique_ptr<TQbKey>(static_cast<TQbKey*>(cached->Clone().release()));
  }
  // pkeyutl with the options; true when it succeeds.
  static bool PkeyUtl(const std::string& args) { return Shell("openssl pkeyutl " + args); }

  // Plain pointers, so that the directory and keys are freed in TearDownTestSuite and not at some
  // point during static destruction.
  static TempDir* FDir;
  static std::map<std::string, std::unique_ptr<TQbKey>>* FKeys;
};

TempDir* KelvaneOpenSsl::FDir = nullptr;
std::map<std::string, std::unique_ptr<TQbKey>>* KelvaneOpenSsl::FKeys = nullptr;

// Builds the pkeyutl options that match a SignHash call. Each option starts with a space because
// the text is appended directly to a file name. The salt and mgf arguments count only for PSS.
std::string SignOptions(TQbHashAlgorithm hash, TQbPaddingMode padding, int32_t salt, TQbHashAlgorithm mgf) {
  std::string o;
  // Without a digest option openssl pads the given bytes as they are, with no hash identifier in
  // front, which is what haNone means on this side.
  if (hash != TQbHashAlgorithm::haNone) o += " -pkeyopt digest:" + std::string(DigestName(hash));
  if (padding == TQbPaddingMode::pmPSS)
    o += " -pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:" + std::to_string(salt) +
         " -pkeyopt rsa_mgf1_md:" + DigestName(mgf);
  else
    o += " -pkeyopt rsa_padding_mode:pkcs1";
  return o;
}

TEST_F(KelvaneOpenSsl, RSASignaturesBothWays) {
  using H = TQbHashAlgorithm;
  struct Case {
    const char* key;
    TQbPaddingMode padding;
    H hash;
    int32_t salt;
    H mgf;
  };
  // The largest salts worked out: 1025 bits give a 128-byte PSS block, and 128 - 32 - 2 = 94 with
  // SHA-256; 2048 bits give 256 bytes, and 256 - 48 - 2 = 206 with SHA-384. Other rows use a
  // different hash for the mask than for the message, so mixing the two up would show.
  const Case cases[] = {
      {"rsa2048", TQbPaddingMode::pmPKCS1, H::haSHA2_256, 0, H::haNone},
      {"rsa2048", TQbPaddingMode::pmPKCS1, H::haSHA1, 0, H::haNone},
      {"rsa1025", TQbPaddingMode::pmPKCS1, H::haSHA2_512, 0, H::haNone},
      {"rsa2048", TQbPaddingMode::pmPKCS1, H::haNone, 0, H::haNone},  // the bytes signed as they are
      {"rsa1025", TQbPaddingMode::pmPSS, H::haSHA2_256, 0, H::haSHA2_256},
      {"rsa1025", TQbPaddingMode::pmPSS, H::haSHA2_256, 32, H::haSHA2_256},
      {"rsa1025", TQbPaddingMode::pmPSS, H::haSHA2_256, 94, H::haSHA1},  // the largest salt: emLen - hLen - 2
      {"rsa2048", TQbPaddingMode::pmPSS, H::haSHA1, 20, H::haSHA1},
      {"rsa2048", TQbPaddingMode::pmPSS, H::haSHA2_512, 64, H::haSHA2_256},
      {"rsa2048", TQbPaddingMode::pmPSS, H::haSHA2_384, 206, H::haSHA2_384},  // the largest salt
  };
  const TBytes message = Str("The quick brown fox jumps over the lazy dog");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + DigestName(c.hash) + " salt " + std::to_string(c.salt));
    auto key = Load(c.key);
    // SignHash and VerifyHashSign take no salt or mask argument, so both values have to be on the
    // key before either call, and have to agree with the openssl options.
    key->GetPSSParams()->SaltLength = c.salt;
    key->GetPSSParams()->MGFHashAlgorithm = c.mgf;
    const TBytes hash = c.hash == H::haNone ? Str("twenty bytes of data") : HashOf(c.hash, message);
    WriteFileBytes(Path("hash.bin"), hash);
    const std::string opts = SignOptions(c.hash, c.padding, c.salt, c.mgf);

    // Ours, checked by openssl.
    const TBytes ours = key->SignHash(hash, c.hash, c.padding);
    // A signature fills the whole modulus length, leading zeros included: 256 bytes for 2048 bits,
    // 129 for 1025.
    EXPECT_EQ(ours.size(), static_cast<size_t>(key->GetKeySize()));
    WriteFileBytes(Path("sig.bin"), ours);
    EXPECT_TRUE(PkeyUtl("-verify -pubin -inkey " + Path(std::string(c.key) + ".pub") + " -in " + Path("hash.bin") +
                        " -sigfile " + Path("sig.bin") + opts));
    // VerifySign hashes the message itself. In the haNone row the signed bytes are no hash of the
    // message, so there is nothing for it to check.
    if (c.hash != H::haNone) {
      EXPECT_TRUE(key->VerifySign(message, ours, c.hash, c.padding));
    }

    // openssl's, checked by ours; one changed bit makes it fail.
    ASSERT_TRUE(PkeyUtl("-sign -inkey " + Path(std::string(c.key) + ".pem") + " -in " + Path("hash.bin") + " -out " +
                        Path("sig.bin") + opts));
    TBytes theirs = ReadFileBytes(Path("sig.bin"));
    EXPECT_TRUE(key->VerifyHashSign(hash, theirs, c.hash, c.padding));
    // A bit in the middle barely changes the size of the number, so the value most likely stays
    // below the modulus and the refusal comes from the recovered block, not from the range check.
    theirs[theirs.size() / 2] ^= 0x10;
    EXPECT_FALSE(key->VerifyHashSign(hash, theirs, c.hash, c.padding));
  }
}

TEST_F(KelvaneOpenSsl, RSAEncryptionBothWays) {
  using H = TQbHashAlgorithm;
  struct Case {
    const char* key;
    TQbPaddingMode padding;
    H hash;
    H mgf;
    size_t size;
  };
  // Full-size messages: v1.5 padding takes 11 bytes, so 256 - 11 = 245 and 129 - 11 = 118. OAEP
  // takes two hashes and 2 bytes, so 256 - 40 - 2 = 214 with SHA-1 and 129 - 64 - 2 = 63 with
  // SHA-256. The row of size 0 encrypts an empty message.
  const Case cases[] = {
      {"rsa2048", TQbPaddingMode::pmPKCS2, H::haNone, H::haNone, 245},
      {"rsa2048", TQbPaddingMode::pmPKCS2, H::haNone, H::haNone, 1},
      {"rsa1025", TQbPaddingMode::pmPKCS2, H::haNone, H::haNone, 118},
      {"rsa2048", TQbPaddingMode::pmOAEP, H::haSHA1, H::haSHA1, 214},
      {"rsa2048", TQbPaddingMode::pmOAEP, H::haSHA2_256, H::haSHA1, 0},
      {"rsa1025", TQbPaddingMode::pmOAEP, H::haSHA2_256, H::haSHA2_256, 63},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(static_cast<int>(c.padding)) + " " +
                 std::to_string(c.size));
    auto key = Load(c.key);
    std::string opts;
    // As with PSS, the OAEP hashes are read from the key and not passed to Encrypt or Decrypt, so
    // they are set first.
    if (c.padding == TQbPaddingMode::pmOAEP) {
      key->GetOAEPParams()->SetHashAlgorithm(c.hash);
      key->GetOAEPParams()->MGFHashAlgorithm = c.mgf;
      opts = std::string(" -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:") + DigestName(c.hash) +
             " -pkeyopt rsa_mgf1_md:" + DigestName(c.mgf);
    } else {
      // What is called pmPKCS2 here is the v1.5 encryption padding, whose block begins 00 02;
      // openssl uses the name pkcs1 for both signing and encryption.
      opts = " -pkeyopt rsa_padding_mode:pkcs1";
    }
    const TBytes message = Pattern(c.size);
    WriteFileBytes(Path("msg.bin"), message);

    // Both paddings contain random bytes, so two ciphertexts of one message differ and cannot be
    // compared; the proof is that the other side gets the message back.
    const TBytes ours = key->Encrypt(message, c.padding);
    EXPECT_EQ(ours.size(), static_cast<size_t>(key->GetKeySize()));
    WriteFileBytes(Path("ct.bin"), ours);
    ASSERT_TRUE(PkeyUtl("-decrypt -inkey " + Path(std::string(c.key) + ".pem") + " -in " + Path("ct.bin") +
                        " -out " + Path("pt.bin") + opts));
    EXPECT_EQ(ReadFileBytes(Path("pt.bin")), message);

    ASSERT_TRUE(PkeyUtl("-encrypt -pubin -inkey " + Path(std::string(c.key) + ".pub") + " -in " + Path("msg.bin") +
                        " -out " + Path("ct.bin") + opts));
    TBytes theirs = ReadFileBytes(Path("ct.bin"));
    EXPECT_EQ(key->Decrypt(theirs, c.padding), message);
    // The changed ciphertext decrypts to an unrelated block, so the error comes from the padding
    // check. Both paddings are expected to answer with the same code.
    theirs[5] ^= 1;
    EXPECT_EQ(CodeOf([&] { key->Decrypt(theirs, c.padding); }), TQbErrorCode::seIPCorruptData);
  }
}

// The public operation on a chosen block, as the holder of a public key can do.
TBytes RawEncrypt(TQbKey& key, const TBytes& block) { return key.Encrypt(block, TQbPaddingMode::pmNone); }

TEST_F(KelvaneOpenSsl, RSABlockLimitsAndBadInput) {
  auto key = Load("rsa2048");  // k = 256
  struct Case {
    TQbPaddingMode padding;
    size_t size;
    TQbErrorCode code;
  };
  // 245 and 214 are the last sizes that fit in 256 bytes, the latter with the key's OAEP settings
  // left untouched. pmNone adds nothing and so wants a full block, which 255 bytes are not. The
  // two signature paddings are refused whatever the size, with a code of their own.
  const Case limits[] = {
      {TQbPaddingMode::pmPKCS2, 245, TQbErrorCode::seSuccess},
      {TQbPaddingMode::pmPKCS2, 246, TQbErrorCode::seErrorEncryptingData},
      {TQbPaddingMode::pmOAEP, 214, TQbErrorCode::seSuccess},
      {TQbPaddingMode::pmOAEP, 215, TQbErrorCode::seErrorEncryptingData},
      {TQbPaddingMode::pmNone, 255, TQbErrorCode::seErrorEncryptingData},
      {TQbPaddingMode::pmPKCS1, 10, TQbErrorCode::seImproperPaddingMode},
      {TQbPaddingMode::pmPSS, 10, TQbErrorCode::seImproperPaddingMode},
  };
  for (const auto& c : limits)
    EXPECT_EQ(CodeOf([&] { key->Encrypt(Pattern(c.size), c.padding); }), c.code) << c.size;
  TBytes raw = Pattern(256);
  // A 2048-bit modulus has a top byte of at least 0x80, so a block starting with 0x01 is below it
  // and comes back unchanged.
  raw[0] = 0x01;
  EXPECT_EQ(key->Decrypt(RawEncrypt(*key, raw), TQbPaddingMode::pmNone), raw);

  // Input of the wrong length fails before any arithmetic.
  for (size_t n : {255u, 257u}) {
    try {
      key->Decrypt(Pattern(n), TQbPaddingMode::pmPKCS2);
      ADD_FAILURE() << n;
    } catch (const EQbError& e) {
      // The call is Decrypt, yet the code and the text expected are those of encryption. Callers
      // may depend on both, so the text is compared word for word.
      EXPECT_EQ(e.ErrorCode(), TQbErrorCode::seErrorEncryptingData);
      EXPECT_STREQ(e.what(), "An error occurred when encrypting data: Invalid message length");
    }
  }
  // v1.5 blocks: at least eight non-zero padding bytes before the separator.
  auto block = [](size_t padding) {
    // The filler 0x5A is not zero, so the first zero after the 02 is the separator. With padding 8
    // it sits at index 10 and leaves 256 - 11 = 245 bytes of message.
    TBytes b(256, 0x5A);
    b[0] = 0x00;
    b[1] = 0x02;
    b[2 + padding] = 0x00;
    return b;
  };
  EXPECT_EQ(key->Decrypt(RawEncrypt(*key, block(8)), TQbPaddingMode::pmPKCS2).size(), 256u - 11);
  // Seven padding bytes are one too few, none at all puts the separator right after the 02, and
  // the third block has 0x5A where the 02 belongs.
  const TBytes badBlocks[] = {block(7), block(0), TBytes(256, 0x5A)};
  for (TBytes b : badBlocks) {
    // Gives the third block a valid first byte too, so that its second byte is what gets it
    // refused.
    b[0] = 0;
    EXPECT_EQ(CodeOf([&] { key->Decrypt(RawEncrypt(*key, b), TQbPaddingMode::pmPKCS2); }),
              TQbErrorCode::seIPCorruptData);
    EXPECT_EQ(CodeOf([&] { key->Decrypt(RawEncrypt(*key, b), TQbPaddingMode::pmOAEP); }),
              TQbErrorCode::seIPCorruptData);
  }

  // Verification: exactly k bytes and a value below n, else False.
  const TBytes hash = HashOf(TQbHashAlgorithm::haSHA2_256, Str("m"));
  const TBytes sig = key->SignHash(hash, TQbHashAlgorithm::haSHA2_256, TQbPaddingMode::pmPKCS1);
  // One byte short, while longSig is the same number with a zero in front: its value is right and
  // only its length of 257 is wrong.
  TBytes shortSig(sig.begin() + 1, sig.end());
  TBytes longSig = sig;
  longSig.insert(longSig.begin(), 0);
  EXPECT_TRUE(key->VerifyHashSign(hash, sig, TQbHashAlgorithm::haSHA2_256, TQbPaddingMode::pmPKCS1));
  // After the two wrong lengths come values of the right length: 256 bytes of 0xFF exceed any
  // 2048-bit modulus, zero gives a zero block, and the modulus itself is equal to zero modulo n,
  // so it has to fail on range.
  for (const TBytes& s : {shortSig, longSig, TBytes(256, 0xFF), TBytes(256, 0), key->RSAData().PubMod->GetBytes(256)})
    EXPECT_FALSE(key->VerifyHashSign(hash, s, TQbHashAlgorithm::haSHA2_256, TQbPaddingMode::pmPKCS1));
  EXPECT_FALSE(key->VerifyHashSign(hash, sig, TQbHashAlgorithm::haSHA2_256, TQbPaddingMode::pmPSS));

  // s + n has the same power mod n: only the range check refuses it. With a
  // 1025-bit modulus it always fits the 129 bytes.
  auto small = Load("rsa1025");
  const TBytes sig1025 = small->SignHash(hash, TQbHashAlgorithm::haSHA2_256, TQbPaddingMode::pmPKCS1);
  // Both s and n are below 2^1025, so the sum is below 2^1026 and fits the 1032 bits of 129 bytes.
  // The length check therefore passes.
  const TBytes plusN = TBigInteger(sig1025).Add(*small->RSAData().PubMod).GetBytes(129);
  EXPECT_TRUE(small->VerifyHashSign(hash, sig1025, TQbHashAlgorithm::haSHA2_256, TQbPaddingMode::pmPKCS1));
  EXPECT_FALSE(small->VerifyHashSign(hash, plusN, TQbHashAlgorithm::haSHA2_256, TQbPaddingMode::pmPKCS1));

  // A public key neither signs nor decrypts.
  TQbRSAData pub;
  // TQbRSAData owns its numbers through unique_ptr, so they are copied. The private fields stay
  // unset, which makes the key a public one.
  pub.PubExp = std::make_unique<TBigInteger>(*key->RSAData().PubExp);
  pub.PubMod = std::make_unique<TBigInteger>(*key->RSAData().PubMod);
  TQbKey publicKey;
  TQbKeyUtils::SetRSAData(publicKey, std::move(pub));
  EXPECT_TRUE(publicKey.VerifyHashSign(hash, sig, TQbHashAlgorithm::haSHA2_256, TQbPaddingMode::pmPKCS1));
  EXPECT_EQ(CodeOf([&] { publicKey.SignHash(hash, TQbHashAlgorithm::haSHA2_256, TQbPaddingMode::pmPKCS1); }),
            TQbErrorCode::seCannotSignData);
  // The signature serves as ciphertext because it has the right length of 256 bytes, leaving the
  // absent private part as the reason to fail.
  EXPECT_EQ(CodeOf([&] { publicKey.Decrypt(sig, TQbPaddingMode::pmPKCS2); }), TQbErrorCode::seCannotDecryptData);
  auto dsa = Load("dsa1024");
  EXPECT_EQ(CodeOf([&] { dsa->Encrypt(Pattern(4), TQbPaddingMode::pmPKCS2); }), TQbErrorCode::seDSACannotEncrypt);
}

// DER SEQUENCE { INTEGER r, INTEGER s } and the raw r || s form.
TBytes DerInteger(TBytes v) {
  while (v.size() > 1 && v[0] == 0 && !(v[1] & 0x80)) v.erase(v.begin());
  // DER integers are signed, so a set top bit needs a zero byte in front: 80 becomes 02 02 00 80,
  // while 00 00 7F has already been cut to 7F and becomes 02 01 7F. The length is written as one
  // byte, enough for values below 128 bytes.
  if (v[0] & 0x80) v.insert(v.begin(), 0);
  TBytes out{0x02, static_cast<uint8_t>(v.size())};
  out.insert(out.end(), v.begin(), v.end());
  return out;
}

TBytes RawToDer(const TBytes& raw) {
  const size_t half = raw.size() / 2;
  TBytes body = DerInteger(TBytes(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(half)));
  const TBytes s = DerInteger(TBytes(raw.begin() + static_cast<std::ptrdiff_t>(half), raw.end()));
  body.insert(body.end(), s.begin(), s.end());
  TBytes out{0x30};
  // Lengths from 128 to 255 need the prefix 81. Two 32-byte numbers, each with a sign byte, make 2
  // * (2 + 33) = 70, so the short form does for those.
  if (body.size() >= 0x80) out.push_back(0x81);
  out.push_back(static_cast<uint8_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TBytes DerToRaw(const TBytes& der, size_t half) {
  // Skips the tag and the length of the sequence, which is two bytes, or three when the length has
  // the 81 prefix.
  size_t pos = 2 + (der[1] == 0x81 ? 1 : 0);
  TBytes raw;
  for (int i = 0; i < 2; ++i) {
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(der[pos], 0x02);
    const size_t len = der[pos + 1];
    TBytes v(der.begin() + static_cast<std::ptrdiff_t>(pos + 2),
             der.begin() + static_cast<std::ptrdiff_t>(pos + 2 + len));
    while (v.size() > half && v[0] == 0) v.erase(v.begin());
    // Fills up to the fixed width on the left. A 20-byte r with half 32 gets 12 zeros, while a
    // 21-byte one with half 20 has just lost its sign byte. half must be at least the size of the
    // number without leading zeros.
    raw.insert(raw.end(), half - v.size(), 0);
    raw.insert(raw.end(), v.begin(), v.end());
    pos += 2 + len;
  }
  return raw;
}

TEST_F(KelvaneOpenSsl, DSASignaturesBothWays) {
  struct Case {
    const char* key;
    TQbHashAlgorithm hash;
    size_t half;  // bytes of r and of s in the raw form
  };
  // In these rows half is the longer of Q and the hash: a 20-byte Q with SHA-256 gives 32, and so
  // does a 32-byte Q with SHA-1.
  const Case cases[] = {
      {"dsa1024", TQbHashAlgorithm::haSHA1, 20},
      {"dsa1024", TQbHashAlgorithm::haSHA2_256, 32},  // the leftmost 160 bits of the hash
      {"dsa2048", TQbHashAlgorithm::haSHA2_256, 32},
      {"dsa2048", TQbHashAlgorithm::haSHA1, 32},  // a hash shorter than Q
  };
  const TBytes message = Str("DSA message");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + DigestName(c.hash));
    auto key = Load(c.key);
    const TBytes hash = HashOf(c.hash, message);
    WriteFileBytes(Path("hash.bin"), hash);
    // DSA normally draws a new secret number per signature, so r and s can differ each round, and
    // with them the need for DER sign bytes or left padding.
    for (int round = 0; round < 3; ++round) {
      // The padding mode has no meaning for DSA: signing with pmPKCS1 and verifying with pmNone
      // have to work together.
      const TBytes ours = key->Sign(message, c.hash, TQbPaddingMode::pmPKCS1);
      // Stops here on a wrong size, since RawToDer splits the bytes exactly in the middle.
      ASSERT_EQ(ours.size(), 2 * c.half);
      WriteFileBytes(Path("sig.der"), RawToDer(ours));
      EXPECT_TRUE(PkeyUtl("-verify -pubin -inkey " + Path(std::string(c.key) + ".pub") + " -in " +
                          Path("hash.bin") + " -sigfile " + Path("sig.der")));
    }
    ASSERT_TRUE(PkeyUtl("-sign -inkey " + Path(std::string(c.key) + ".pem") + " -in " + Path("hash.bin") + " -out " +
                        Path("sig.der")));
    const TBytes theirs = DerToRaw(ReadFileBytes(Path("sig.der")), c.half);
    EXPECT_TRUE(key->VerifySign(message, theirs, c.hash, TQbPaddingMode::pmNone));
    TBytes odd = theirs;
    odd.push_back(0x77);  // a last odd byte is ignored
    EXPECT_TRUE(key->VerifyHashSign(hash, odd, c.hash, TQbPaddingMode::pmNone));

    // Out-of-range and changed values answer False and never raise.
    const TBytes q = key->DSAData().Q->GetBytes(static_cast<int32_t>(c.half));
    const TBytes zero(c.half, 0);
    // rZero pairs r = 0 with a good s, and sIsQ a good r with s = Q; DSA demands that both lie
    // strictly between 0 and Q.
    TBytes rZero = zero, sIsQ(theirs.begin(), theirs.begin() + static_cast<std::ptrdiff_t>(c.half)), changed = theirs;
    rZero.insert(rZero.end(), theirs.begin() + static_cast<std::ptrdiff_t>(c.half), theirs.end());
    sIsQ.insert(sIsQ.end(), q.begin(), q.end());
    // Byte 3 belongs to r. In the row with a 20-byte Q and half 32 it is one of the 12 padding
    // bytes, so there the change makes r far larger than Q.
    changed[3] ^= 4;
    for (const TBytes& s : {rZero, sIsQ, changed, TBytes(), TBytes(1, 1)})
      EXPECT_FALSE(key->VerifyHashSign(hash, s, c.hash, TQbPaddingMode::pmNone));
  }
}

TEST_F(KelvaneOpenSsl, GeneratedKeysPassTheOracles) {
  TQbKey rsa;
  rsa.Generate(TQbAsymmetricAlgorithm::aaRSA, 1024);
  // The script checks the key's numbers first; the next call writes them out as PEM files, which
  // openssl needs for its own check and for verifying.
  EXPECT_EQ(KeyTool(*FDir, "check-rsa 1024 " + RSAArgs(rsa)), "ok\n");
  KeyTool(*FDir, "rsa " + RSAArgs(rsa) + " " + Path("gen.pem") + " " + Path("gen.pub"));
  EXPECT_TRUE(Shell("openssl pkey -check -noout -in " + Path("gen.pem")));
  const TBytes hash = HashOf(TQbHashAlgorithm::haSHA2_256, Str("generated"));
  WriteFileBytes(Path("hash.bin"), hash);
  // No PSS parameters are set on this key, so the openssl options below, salt 20 and SHA-1 for the
  // mask, pin down the defaults of a generated key.
  WriteFileBytes(Path("sig.bin"), rsa.SignHash(hash, TQbHashAlgorithm::haSHA2_256, TQbPaddingMode::pmPSS));
  EXPECT_TRUE(PkeyUtl("-verify -pubin -inkey " + Path("gen.pub") + " -in " + Path("hash.bin") + " -sigfile " +
                      Path("sig.bin") + SignOptions(TQbHashAlgorithm::haSHA2_256, TQbPaddingMode::pmPSS, 20,
                                                    TQbHashAlgorithm::haSHA1)));

  TQbKey dsa;
  dsa.Generate(TQbAsymmetricAlgorithm::aaDSA, 1024);
  EXPECT_EQ(dsa.GetAlgorithm(), TQbAsymmetricAlgorithm::aaDSA);
  EXPECT_EQ(KeyTool(*FDir, "check-dsa 1024 " + DSAArgs(dsa)), "ok\n");
  KeyTool(*FDir, "dsa " + DSAArgs(dsa) + " " + Path("gendsa.pem") + " " + Path("gendsa.pub"));
  const TBytes sha1 = HashOf(TQbHashAlgorithm::haSHA1, Str("generated"));
  WriteFileBytes(Path("hash.bin"), sha1);
  // SignHash returns r || s for DSA, while pkeyutl reads DER, hence the conversion.
  WriteFileBytes(Path("sig.der"), RawToDer(dsa.SignHash(sha1, TQbHashAlgorithm::haSHA1, TQbPaddingMode::pmNone)));
  EXPECT_TRUE(PkeyUtl("-verify -pubin -inkey " + Path("gendsa.pub") + " -in " + Path("hash.bin") + " -sigfile " +
                      Path("sig.der")));
}

// ECDSA signatures (DER) through the key's curve object, both ways.
TEST_F(KelvaneOpenSsl, ECSignaturesBothWays) {
  const TBytes message = Str("EC message");
  for (const char* name : {"p256", "p384"}) {
    SCOPED_TRACE(name);
    auto key = Load(name);
    EXPECT_TRUE(key->GetIsPrivate());
    const TBytes hash = HashOf(TQbHashAlgorithm::haSHA2_256, message);
    WriteFileBytes(Path("hash.bin"), hash);
    // Unlike DSA, EC signatures already come out as DER and go to openssl unconverted.
    WriteFileBytes(Path("sig.der"), key->Sign(message, TQbHashAlgorithm::haSHA2_256, TQbPaddingMode::pmNone));
    EXPECT_TRUE(PkeyUtl("-verify -pubin -inkey " + Path(std::string(name) + ".pub") + " -in " + Path("hash.bin") +
                        " -sigfile " + Path("sig.der")));
    ASSERT_TRUE(PkeyUtl("-sign -inkey " + Path(std::string(name) + ".pem") + " -in " + Path("hash.bin") + " -out " +
                        Path("sig.der")));
    TBytes theirs = ReadFileBytes(Path("sig.der"));
    EXPECT_TRUE(key->VerifySign(message, theirs, TQbHashAlgorithm::haSHA2_256, TQbPaddingMode::pmNone));
    // The third byte from the end lies inside s, so the DER structure stays valid and the
    // signature fails on its value.
    theirs[theirs.size() - 3] ^= 0x20;
    EXPECT_FALSE(key->VerifySign(message, theirs, TQbHashAlgorithm::haSHA2_256, TQbPaddingMode::pmNone));
    EXPECT_EQ(CodeOf([&] { key->Encrypt(Pattern(4), TQbPaddingMode::pmPKCS2); }), TQbErrorCode::seECCannotEncrypt);
  }
}

// Generated EC keys: the public point is d times the base point (python3),
// and openssl verifies what they sign.
TEST_F(KelvaneOpenSsl, GeneratedECKeysPassTheOracles) {
  using E = TQbECName;
  // Covers prime curves and, with sect233k1, a binary one. For secp521r1 r and s take about 66
  // bytes each, so the DER body of about 136 bytes needs the long length form. The order of
  // secp224r1 is shorter than the SHA-256 hash, so only the leftmost 224 bits count.
  for (E curve : {E::secp256r1, E::secp384r1, E::secp521r1, E::secp256k1, E::secp224r1, E::sect233k1}) {
    const std::string name = EllipticCurvesParameters(curve).Name;
    SCOPED_TRACE(name);
    TQbKey key;
    key.GenerateEC(curve);
    // Without a ready key the calls below have no numbers to pass to the script, so the test ends
    // here.
    ASSERT_TRUE(key.GetReady());
    EXPECT_EQ(key.GetAlgorithm(), TQbAsymmetricAlgorithm::aaEC);
    EXPECT_TRUE(key.GetIsPrivate());
    EXPECT_EQ(KeyTool(*FDir, "check-ec " + ECArgs(key)), "ok\n");
    KeyTool(*FDir, "ec " + ECArgs(key) + " " + Path("genec.pem") + " " + Path("genec.pub"));
    // The curve's name is the signed text, so a signature file left over from the previous curve
    // would not verify.
    const TBytes hash = HashOf(TQbHashAlgorithm::haSHA2_256, Str(name));
    WriteFileBytes(Path("hash.bin"), hash);
    WriteFileBytes(Path("sig.der"), key.SignHash(hash, TQbHashAlgorithm::haSHA2_256, TQbPaddingMode::pmNone));
    EXPECT_TRUE(PkeyUtl("-verify -pubin -inkey " + Path("genec.pub") + " -in " + Path("hash.bin") + " -sigfile " +
                        Path("sig.der")));
  }
}

}  // namespace
