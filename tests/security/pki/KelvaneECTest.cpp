/*
 * Checks an elliptic-curve class that covers both X25519 key agreement and Ed25519 signatures,
 * using published vectors and expected error codes. One curve object serves both algorithms, and
 * its PreHashType field picks between them: the default gives X25519 keys, phHash gives Ed25519
 * keys and allows signing. The field therefore has to be set before the call whose result depends
 * on it. Keys, points and signatures are mostly compared as lower-case hex strings.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "security/crypto/QbErrors.h"
#include "security/crypto/TestUtil.h"  // Hex, ToHex, CodeOf
#include "security/pki/KelvaneEC.h"

using namespace ombrix;
using namespace ombrix::test;

namespace {

// A source that hands out fixed bytes, so that a generated key is known.
class FixedRandom final : public IQbRandom {
public:
  explicit FixedRandom(TBytes bytes) : FBytes(std::move(bytes)) {}
  // The curve must ask for the whole key in one call. A different count fails the test and returns
  // before the copy, leaving the buffer unwritten.
  void Random(void* buffer, int32_t offset, int32_t count) override {
    ASSERT_EQ(static_cast<size_t>(count), FBytes.size());
    std::memcpy(static_cast<uint8_t*>(buffer) + offset, FBytes.data(), FBytes.size());
  }

private:
  TBytes FBytes;
};

// A point type foreign to the curve. Its stubs hold no coordinates, because the tests only need it
// to be refused by type.
class OtherPoint final : public TQbCustomECPoint {
public:
  const char* ClassName() const override { return "OtherPoint"; }
  void Assign(const TQbCustomECPoint*) override {}
  bool Equals(const TQbCustomECPoint*) const override { return false; }
};

// RFC 7748 section 6.1 and RFC 8032 section 7.1 TEST 1.
const char* kAlicePrivate = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
const char* kAlicePublic = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
const char* kBobPublic = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
const char* kShared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
const char* kEdSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
const char* kEdPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
// R || S, 64 bytes, made over the empty message.
const char* kEdSignature =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe2465"
    "5141438e7a100b";

std::string PointHex(const TQbCustomECPoint* p) { return ToHex(TQbECCryptographyX25519().EncodePointToOctetString(p)); }

TEST(KelvaneX25519, KeyGenerationByPreHashType) {
  TQbECCryptographyX25519 curve;
  // The size of the 32-byte encoding, not the 255 bits of the field prime.
  EXPECT_EQ(curve.GetBitCount(), 256);
  TQbECData data;
  FixedRandom alice(Hex(kAlicePrivate));
  curve.GeneratePrivateKey(data, &alice);
  EXPECT_EQ(PointHex(data.PublicPoint.get()), kAlicePublic);

  curve.PreHashType = TQbX25519PreHashType::phHash;
  FixedRandom seed(Hex(kEdSeed));
  curve.GeneratePrivateKey(data, &seed);
  EXPECT_EQ(PointHex(data.PublicPoint.get()), kEdPublic);
  // The private value is kept as the raw seed. Clamping it would change the first byte from 9d to
  // 98.
  EXPECT_EQ(ToHex(static_cast<T32BytesField&>(*data.PrivateKoef).GetBytes()), kEdSeed);

  curve.GeneratePrivateKey(data, nullptr);  // the system's generator
  // The key is random, so no constant can be expected; the private value must lead back to the
  // public point generated with it.
  EXPECT_TRUE(curve.PublicFromPrivate(static_cast<T32BytesField&>(*data.PrivateKoef))->Equals(data.PublicPoint.get()));

  curve.PreHashType = TQbX25519PreHashType::phCtx;
  EXPECT_EQ(CodeOf([&] { curve.GeneratePrivateKey(data, nullptr); }), TQbErrorCode::sePreHashTypeNotSupported);
}

TEST(KelvaneX25519, KeyAgreement) {
  TQbECCryptographyX25519 curve;
  const T32BytesField alice(Hex(kAlicePrivate));
  const auto bob = curve.DecodePointFromOctetString(Hex(kBobPublic), 0, 32);
  // The private key is stored unclamped, so the multiplication has to clamp it: the first byte 77
  // counts as 70, the last byte 2a as 6a.
  const auto shared = curve.MulPoint(bob.get(), &alice);
  EXPECT_EQ(PointHex(shared.get()), kShared);
  EXPECT_FALSE(static_cast<TQbECPointX25519&>(*shared).IsAllZero());
  const auto zero = curve.DecodePointFromOctetString(TBytes(32, 0), 0, 32);
  // A clamped scalar is a multiple of 8, so the small-order point u = 0 yields zero. MulPoint
  // returns that point without raising an error, and IsAllZero is how a caller notices it.
  EXPECT_TRUE(static_cast<TQbECPointX25519&>(*curve.MulPoint(zero.get(), &alice)).IsAllZero());
  OtherPoint other;
  EXPECT_EQ(CodeOf([&] { curve.MulPoint(&other, &alice); }), TQbErrorCode::seInvalidInputArgs);
  EXPECT_EQ(CodeOf([&] { curve.MulPoint(bob.get(), nullptr); }), TQbErrorCode::seInvalidInputArgs);
}

TEST(KelvaneX25519, SigningNeedsAnEd25519Key) {
  TQbECCryptographyX25519 curve;
  const T32BytesField seed(Hex(kEdSeed));
  const auto pub = curve.DecodePointFromOctetString(Hex(kEdPublic), 0, 32);
  // An X25519 key does not sign.
  EXPECT_EQ(CodeOf([&] { curve.SignHash(TBytes(), &seed, pub.get()); }), TQbErrorCode::sePreHashTypeNotSupported);
  curve.PreHashType = TQbX25519PreHashType::phHash;
  EXPECT_EQ(ToHex(curve.SignHash(TBytes(), &seed, pub.get())), kEdSignature);
  // A public point of another key does not enter the signature.
  const auto wrong = curve.DecodePointFromOctetString(Hex(kAlicePublic), 0, 32);
  // The hash behind S covers the public key, so an unchanged signature shows that SignHash derives
  // that key from the seed.
  EXPECT_EQ(ToHex(curve.SignHash(TBytes(), &seed, wrong.get())), kEdSignature);
  EXPECT_TRUE(curve.VerifyHash(TBytes(), Hex(kEdSignature), pub.get()));
  // A signature that does not match gives false, while a point of the wrong type raises an error.
  EXPECT_FALSE(curve.VerifyHash(Hex("00"), Hex(kEdSignature), pub.get()));
  OtherPoint other;
  EXPECT_EQ(CodeOf([&] { curve.VerifyHash(TBytes(), Hex(kEdSignature), &other); }), TQbErrorCode::seInvalidInputArgs);
}

// A key copied through a new instance and Assign stays an Ed25519 key.
TEST(KelvaneX25519, AssignCopiesPreHashType) {
  TQbECCryptographyX25519 curve;
  curve.PreHashType = TQbX25519PreHashType::phHash;
  auto copy = curve.NewInstance();
  copy->Assign(curve);
  EXPECT_EQ(static_cast<TQbECCryptographyX25519&>(*copy).PreHashType, TQbX25519PreHashType::phHash);
  EXPECT_TRUE(copy->Equals(curve));
  TQbECCryptographyX25519 pure;
  EXPECT_TRUE(pure.Equals(curve));  // PreHashType is not part of the curve's identity
}

TEST(KelvaneX25519, PointsAndFields) {
  TQbECCryptographyX25519 curve;
  // The spare byte keeps a length of 33 inside the buffer, so it is refused for its format. Offset
  // 2 with length 32 needs 34 of the 33 bytes and gets the argument error instead.
  const TBytes buf = Hex(std::string(kBobPublic) + "ff");
  EXPECT_EQ(PointHex(curve.DecodePointFromOctetString(buf, 0, 32).get()), kBobPublic);
  EXPECT_EQ(CodeOf([&] { curve.DecodePointFromOctetString(buf, 0, 31); }), TQbErrorCode::seWrongECPointFormat);
  EXPECT_EQ(CodeOf([&] { curve.DecodePointFromOctetString(buf, 0, 33); }), TQbErrorCode::seWrongECPointFormat);
  EXPECT_EQ(CodeOf([&] { curve.DecodePointFromOctetString(buf, 2, 32); }), TQbErrorCode::seInvalidInputArgs);
  OtherPoint other;
  EXPECT_EQ(CodeOf([&] { curve.EncodePointToOctetString(&other); }), TQbErrorCode::seInvalidInputArgs);

  TQbECPointX25519 p;
  EXPECT_THROW(p.Assign(&other), EConvertError);
  p.Assign(nullptr);
  EXPECT_TRUE(p.IsAllZero());

  // Input shorter than 32 bytes is not padded but leaves the field zero; longer input is cut to
  // its first 32 bytes.
  EXPECT_EQ(ToHex(T32BytesField(TBytes(31, 7)).GetBytes()), std::string(64, '0'));
  TBytes forty(40);
  for (size_t i = 0; i < forty.size(); ++i) forty[i] = static_cast<uint8_t>(i);
  const T32BytesField f(forty);
  EXPECT_EQ(f.GetBytes(), TBytes(forty.begin(), forty.begin() + 32));
  T32BytesField g;
  g.Assign(f);
  EXPECT_TRUE(g.Equal(f));
  TStringList list;
  EXPECT_THROW(g.Assign(list), EConvertError);
}

}  // namespace
