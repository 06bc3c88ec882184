#include <gtest/gtest.h>

#include <cstring>

#include "TestUtil.h"
#include "common/OracleShell.h"
#include "security/crypto/QbEC25519.h"

using namespace ombrix;
using namespace ombrix::test;

namespace {

T32Bytes Key(const std::string& hex) {
  const TBytes b = Hex(hex);
  T32Bytes k{};
  if (b.size() == 32) std::memcpy(k.data(), b.data(), 32);
  return k;
}

TBytes Bytes(const T32Bytes& k) { return TBytes(k.begin(), k.end()); }

std::string Hex32(const T32Bytes& k) { return ToHex(Bytes(k)); }

struct X25519Vector {
  const char* scalar;
  const char* u;
  const char* result;
};

// RFC 7748 section 5.2 (the second u has bit 255 set) and section 6.1.
const X25519Vector kX25519[] = {
    {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
     "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
     "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
    {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
     "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
     "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
    {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
     "0900000000000000000000000000000000000000000000000000000000000000",
     "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"},
    {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
     "0900000000000000000000000000000000000000000000000000000000000000",
     "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"},
    {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
     "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f",
     "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
    {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
     "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a",
     "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
};

TEST(X25519, Rfc7748Vectors) {
  for (const auto& v : kX25519) {
    T32Bytes out{};
    EXPECT_TRUE(X25519ScalarMult(out, Key(v.scalar), Key(v.u)));
    EXPECT_EQ(Hex32(out), v.result) << v.scalar;
  }
}

// RFC 7748 section 5.2: k and u start as 9, then k, u = X25519(k, u), k.
TEST(X25519, Rfc7748Iterations) {
  T32Bytes k = Key("0900000000000000000000000000000000000000000000000000000000000000");
  T32Bytes u = k;
  for (int i = 1; i <= 1000; ++i) {
    T32Bytes r{};
    X25519ScalarMult(r, k, u);
    u = k;
    k = r;
    if (i == 1) {
      EXPECT_EQ(Hex32(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
    }
  }
  EXPECT_EQ(Hex32(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

TEST(X25519, ClampingAndIgnoredTopBit) {
  const auto& v = kX25519[0];
  T32Bytes s = Key(v.scalar), u = Key(v.u), a{}, b{};
  X25519ScalarMult(a, s, u);
  s[0] |= 7;      // the bits clamping clears
  s[31] |= 0x80;  // and the one it clears at the top
  s[31] &= static_cast<uint8_t>(~0x40);  // and the one it sets
  u[31] |= 0x80;  // bit 255 of u is ignored
  X25519ScalarMult(b, s, u);
  EXPECT_EQ(Hex32(a), Hex32(b));
}

// RFC 7748 section 5: u-coordinates from p to 2^255 - 1 are not canonical
// and are taken modulo p (with bit 255 ignored); the arithmetic's reduction
// and the encoding of values close to p must agree with that.
TEST(X25519, NonCanonicalUIsTakenModuloP) {
  const T32Bytes s = Key(kX25519[0].scalar);
  auto LittleEndian = [](uint32_t low, uint8_t top) {
    T32Bytes u{};
    u.fill(0xFF);
    u[31] = top;
    for (int i = 0; i < 4; ++i) u[static_cast<size_t>(i)] = static_cast<uint8_t>(low >> (8 * i));
    return u;
  };
  struct Case {
    uint32_t low;     // the lowest 32 bits of u (the others are ones)
    uint8_t top;      // byte 31 of u
    uint32_t reduced;  // u mod p, a small value
  };
  const Case cases[] = {
      {0xFFFFFFED, 0x7F, 0},   // p itself: small order, all-zero result
      {0xFFFFFFEE, 0x7F, 1},   // p + 1
      {0xFFFFFFF6, 0x7F, 9},   // p + 9: the base point
      {0xFFFFFFFF, 0x7F, 18},  // 2^255 - 1
      {0xFFFFFFFF, 0xFF, 18},  // bit 255 set as well
  };
  for (const Case& c : cases) {
    T32Bytes small{}, a{}, b{};
    for (int i = 0; i < 4; ++i) small[static_cast<size_t>(i)] = static_cast<uint8_t>(c.reduced >> (8 * i));
    const bool okA = X25519ScalarMult(a, s, LittleEndian(c.low, c.top));
    const bool okB = X25519ScalarMult(b, s, small);
    EXPECT_EQ(okA, okB) << c.reduced;
    EXPECT_EQ(Hex32(a), Hex32(b)) << c.reduced;
  }
  // The base point written as p + 9 gives the RFC's public key.
  T32Bytes pub{};
  X25519ScalarMult(pub, Key("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"),
                   LittleEndian(0xFFFFFFF6, 0x7F));
  EXPECT_EQ(Hex32(pub), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
}

// Peer values of small order give an all-zero secret; the caller can see it.
TEST(X25519, AllZeroResultIsReported) {
  const T32Bytes s = Key(kX25519[0].scalar);
  for (const char* u : {"0000000000000000000000000000000000000000000000000000000000000000",
                        "0100000000000000000000000000000000000000000000000000000000000000",
                        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"}) {
    T32Bytes out;
    out.fill(0xAA);
    EXPECT_FALSE(X25519ScalarMult(out, s, Key(u))) << u;
    EXPECT_TRUE(X25519IsAllZero(out)) << u;
  }
  T32Bytes nonZero{};
  nonZero[17] = 1;
  EXPECT_FALSE(X25519IsAllZero(nonZero));
}

struct Ed25519Vector {
  const char* seed;
  const char* publicKey;
  const char* message;
  const char* signature;
};

// RFC 8032 section 7.1, TEST 1 to 3.
const Ed25519Vector kEd25519[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0"
     "595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eae"
     "b4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9"
     "716ed28dc027beceea1ec40a"},
};

TEST(Ed25519, Rfc8032Vectors) {
  for (const auto& v : kEd25519) {
    T32Bytes pub{};
    X25519PublicFromPrivate(Key(v.seed), pub);
    EXPECT_EQ(Hex32(pub), v.publicKey);
    const TBytes sig = X25519Sign(Hex(v.message), Key(v.seed));
    EXPECT_EQ(ToHex(sig), v.signature);
    EXPECT_TRUE(X25519VerifySign(Hex(v.message), Hex(v.signature), Key(v.publicKey)));
  }
}

// A public key from another seed does not enter the signature.
TEST(Ed25519, SignsWithTheDerivedPublicKey) {
  const auto& v = kEd25519[2];
  const TBytes sig = X25519Sign(Hex(v.message), Key(v.seed), Key(kEd25519[0].publicKey));
  EXPECT_EQ(ToHex(sig), v.signature);
}

TEST(Ed25519, TamperedSignaturesFail) {
  const auto& v = kEd25519[2];
  const TBytes msg = Hex(v.message), sig = Hex(v.signature);
  const T32Bytes pub = Key(v.publicKey);
  ASSERT_TRUE(X25519VerifySign(msg, sig, pub));
  for (size_t i : {size_t{0}, size_t{31}, size_t{32}, size_t{63}}) {
    TBytes bad = sig;
    bad[i] ^= 1;
    EXPECT_FALSE(X25519VerifySign(msg, bad, pub)) << i;
  }
  TBytes otherMsg = msg;
  otherMsg[1] ^= 0x40;
  EXPECT_FALSE(X25519VerifySign(otherMsg, sig, pub));
  EXPECT_FALSE(X25519VerifySign(msg, sig, Key(kEd25519[1].publicKey)));
  TBytes shortSig(sig.begin(), sig.end() - 1), longSig = sig;
  longSig.push_back(0);
  EXPECT_FALSE(X25519VerifySign(msg, shortSig, pub));
  EXPECT_FALSE(X25519VerifySign(msg, longSig, pub));
  // A y with no x on the curve (y = 2).
  EXPECT_FALSE(X25519VerifySign(msg, sig, Key("0200000000000000000000000000000000000000000000000000000000000000")));
}

// S + L verifies the same equation as S; only S < L is accepted.
TEST(Ed25519, NonCanonicalSIsRefused) {
  const auto& v = kEd25519[0];
  TBytes sig = Hex(v.signature);
  const TBytes order = Hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  int carry = 0;
  for (int i = 0; i < 32; ++i) {
    const int s = sig[32 + i] + order[i] + carry;
    sig[32 + i] = static_cast<uint8_t>(s & 255);
    carry = s >> 8;
  }
  ASSERT_EQ(carry, 0);
  ASSERT_EQ(sig[63] & 0xE0, 0);  // still below 2^253
  EXPECT_FALSE(X25519VerifySign(Hex(v.message), sig, Key(v.publicKey)));
}

// The neutral point as public key: R = S B then verifies for any message.
// Its canonical encoding is a valid (small-order) key; the encoding with the
// sign bit set on x = 0, and a y that is not reduced, are not encodings.
TEST(Ed25519, PublicKeyEncodingsOfXZero) {
  const TBytes msg = Str("any message");
  TBytes sig = Hex("5866666666666666666666666666666666666666666666666666666666666666");  // B
  TBytes one(32, 0);
  one[0] = 1;
  sig.insert(sig.end(), one.begin(), one.end());  // S = 1
  EXPECT_TRUE(X25519VerifySign(msg, sig, Key("0100000000000000000000000000000000000000000000000000000000000000")));
  EXPECT_FALSE(X25519VerifySign(msg, sig, Key("0100000000000000000000000000000000000000000000000000000000000080")));
  EXPECT_FALSE(X25519VerifySign(msg, sig, Key("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")));
}

class Ed25519OpenSsl : public ::testing::Test {
protected:
  void SetUp() override {
    if (!Shell("openssl version")) GTEST_SKIP() << "openssl not found";
    ASSERT_TRUE(Dir.Ok());
  }
  // The last 32 bytes of a key file in DER: the raw key of these algorithms.
  static T32Bytes Tail(const std::string& path) {
    const TBytes b = ReadFileBytes(path);
    T32Bytes k{};
    if (b.size() >= 32) std::memcpy(k.data(), b.data() + b.size() - 32, 32);
    return k;
  }
  bool GenKey(const std::string& alg, const std::string& name) {
    return Shell("openssl genpkey -algorithm " + alg + " -outform DER -out " + Dir / (name + ".der")) &&
           Shell("openssl pkey -inform DER -in " + Dir / (name + ".der") + " -pubout -outform DER -out " +
                 Dir / (name + ".pub"));
  }
  TempDir Dir{"ombrix-ec25519"};
};

TEST_F(Ed25519OpenSsl, SignaturesAgreeBothWays) {
  ASSERT_TRUE(GenKey("ed25519", "k"));
  const T32Bytes seed = Tail(Dir / "k.der"), pub = Tail(Dir / "k.pub");
  T32Bytes derived{};
  X25519PublicFromPrivate(seed, derived);
  EXPECT_EQ(Hex32(derived), Hex32(pub));
  // (openssl refuses to sign an empty file)
  for (size_t len : {size_t{1}, size_t{64}, size_t{1023}}) {
    const TBytes msg = Pattern(len);
    WriteFileBytes(Dir / "m", msg);
    ASSERT_TRUE(Shell("openssl pkeyutl -sign -rawin -keyform DER -inkey " + Dir / "k.der" + " -in " + Dir / "m" +
                      " -out " + Dir / "s"));
    const TBytes theirs = ReadFileBytes(Dir / "s");
    const TBytes ours = X25519Sign(msg, seed);
    EXPECT_EQ(ToHex(ours), ToHex(theirs)) << len;
    EXPECT_TRUE(X25519VerifySign(msg, theirs, pub)) << len;
    WriteFileBytes(Dir / "s2", ours);
    EXPECT_TRUE(Shell("openssl pkeyutl -verify -rawin -pubin -keyform DER -inkey " + Dir / "k.pub" + " -in " +
                      Dir / "m" + " -sigfile " + Dir / "s2"))
        << len;
  }
}

TEST_F(Ed25519OpenSsl, X25519AgreesWithDerive) {
  ASSERT_TRUE(GenKey("x25519", "a"));
  ASSERT_TRUE(GenKey("x25519", "b"));
  const T32Bytes a = Tail(Dir / "a.der"), aPub = Tail(Dir / "a.pub"), bPub = Tail(Dir / "b.pub");
  T32Bytes nine{};
  nine[0] = 9;
  T32Bytes pub{}, secret{};
  X25519ScalarMult(pub, a, nine);
  EXPECT_EQ(Hex32(pub), Hex32(aPub));
  ASSERT_TRUE(Shell("openssl pkeyutl -derive -keyform DER -inkey " + Dir / "a.der" + " -peerform DER -peerkey " +
                    Dir / "b.pub" + " -out " + Dir / "z"));
  EXPECT_TRUE(X25519ScalarMult(secret, a, bPub));
  EXPECT_EQ(Hex32(secret), ToHex(ReadFileBytes(Dir / "z")));
}

}  // namespace
