// The key item: comparison, sizes, completion of decoded numbers, clients,
// copying, the prime sieve and the argument checks of generation.
#include <gtest/gtest.h>

#include "security/crypto/QbErrors.h"
#include "security/crypto/TestUtil.h"  // CodeOf
#include "security/pki/KelvaneKey.h"

using namespace ombrix;
using namespace ombrix::test;

namespace {

std::unique_ptr<TBigInteger> N(int64_t v) { return std::make_unique<TBigInteger>(v); }

// The textbook key p = 61, q = 53, e = 17; parts left out with flags.
TQbRSAData SmallRSA(bool withPrivate, int64_t dp = -1) {
  TQbRSAData d;
  d.PubMod = N(3233);
  d.PubExp = N(17);
  if (withPrivate) {
    d.D = N(2753);
    d.P = N(61);
    d.Q = N(53);
    d.U = std::make_unique<TBigInteger>(TBigInteger(53).ModInverse(TBigInteger(61)));
    d.DP = N(dp >= 0 ? dp : 2753 % 60);
    d.DQ = N(2753 % 52);
  }
  return d;
}

std::unique_ptr<TQbKey> RSAKey(TQbRSAData data) {
  auto key = std::make_unique<TQbKey>();
  TQbKeyUtils::SetRSAData(*key, std::move(data));
  return key;
}

// p = 23, q = 11 (11 | 22), g = 4 of order 11, x = 3.
std::unique_ptr<TQbKey> SmallDSA(bool withPrivate) {
  auto key = std::make_unique<TQbKey>();
  TQbDSAData d;
  d.P = N(23);
  d.Q = N(11);
  d.G = N(4);
  d.Y = N(18);  // 4^3 mod 23
  if (withPrivate) d.X = N(3);
  TQbKeyUtils::SetDSAData(*key, std::move(d));
  return key;
}

TEST(KelvaneKey, Equals) {
  auto priv = RSAKey(SmallRSA(true));
  auto pub = RSAKey(SmallRSA(false));
  auto otherDP = RSAKey(SmallRSA(true, 7));
  TQbRSAData otherD = SmallRSA(true);
  otherD.D = N(2753 + 780);  // another private exponent
  auto privOtherD = RSAKey(std::move(otherD));
  TQbRSAData otherMod = SmallRSA(false);
  otherMod.PubMod = N(3127);
  auto pubOtherMod = RSAKey(std::move(otherMod));
  auto dsaPriv = SmallDSA(true);
  auto dsaPub = SmallDSA(false);
  TQbKey notReady;

  struct Case {
    TQbKey* a;
    TQbKey* b;
    bool equal;
    const char* what;
  };
  const Case cases[] = {
      {priv.get(), pub.get(), true, "a private RSA key equals its public half"},
      {priv.get(), otherDP.get(), true, "DP and DQ are not compared"},
      {priv.get(), privOtherD.get(), false, "two private keys compare D"},
      {pub.get(), privOtherD.get(), true, "with a public key only the public part counts"},
      {pub.get(), pubOtherMod.get(), false, "modulus"},
      {priv.get(), dsaPriv.get(), false, "algorithms"},
      {dsaPriv.get(), dsaPub.get(), true, "a private DSA key equals its public half"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a->Equals(c.b), c.equal) << c.what;
    EXPECT_EQ(c.b->Equals(c.a), c.equal) << c.what;
  }
  // A free key that is not ready cannot be compared.
  EXPECT_EQ(CodeOf([&] { priv->Equals(&notReady); }), TQbErrorCode::seObjNotReady);
  EXPECT_EQ(CodeOf([&] { notReady.CheckReady(); }), TQbErrorCode::seBrokenKey);
}

TEST(KelvaneKey, SizesFollowTheModulus) {
  struct Case {
    int32_t bits;
    int32_t bytes;
  };
  for (const Case c : {Case{1023, 128}, Case{1024, 128}, Case{1025, 129}, Case{8, 1}}) {
    TQbRSAData d;
    d.PubExp = N(3);
    d.PubMod = std::make_unique<TBigInteger>(TBigInteger(1).Shl_(c.bits - 1).Add(1));
    auto key = RSAKey(std::move(d));
    EXPECT_EQ(key->GetBitCount(), c.bits);
    EXPECT_EQ(key->GetKeySize(), c.bytes) << c.bits;
    EXPECT_FALSE(key->GetIsPrivate());
  }
  TQbKey empty;
  EXPECT_EQ(empty.GetKeySize(), 0);
  EXPECT_EQ(empty.GetAlgorithm(), TQbAsymmetricAlgorithm::aaRSA);
  auto dsa = SmallDSA(true);
  EXPECT_EQ(dsa->GetBitCount(), 5);
  EXPECT_TRUE(dsa->GetIsPrivate());
}

TEST(KelvaneKey, CompletesDecodedNumbers) {
  // A coefficient computed the other way round: P and Q swap.
  TQbRSAData d = SmallRSA(true);
  d.U = std::make_unique<TBigInteger>(TBigInteger(61).ModInverse(TBigInteger(53)));
  d.DP.reset();
  d.DQ.reset();
  auto key = RSAKey(std::move(d));
  key->Calc_DP_DQ();
  EXPECT_EQ(key->RSAData().P->IntValue(), 53u);
  EXPECT_EQ(key->RSAData().Q->IntValue(), 61u);
  EXPECT_EQ(key->RSAData().DP->IntValue(), 2753u % 52);
  EXPECT_EQ(key->RSAData().DQ->IntValue(), 2753u % 60);

  TQbRSAData broken = SmallRSA(true);
  broken.U = N(5);
  auto bad = RSAKey(std::move(broken));
  EXPECT_EQ(CodeOf([&] { bad->Calc_DP_DQ(); }), TQbErrorCode::seBrokenKey);
  TQbRSAData same = SmallRSA(true);
  same.Q = N(61);
  auto noInverse = RSAKey(std::move(same));
  EXPECT_EQ(CodeOf([&] { noInverse->Calc_DP_DQ(); }), TQbErrorCode::seValueHasNoInverse);

  // Numbers handed in unchecked: a key that lacks a number its operation
  // needs is broken, never a null dereference.
  TQbRSAData partial;
  partial.PubMod = N(3233);
  auto noExponent = RSAKey(std::move(partial));
  EXPECT_EQ(CodeOf([&] { noExponent->Encrypt(TBytes(1, 1), TQbPaddingMode::pmNone); }), TQbErrorCode::seBrokenKey);
  auto dsaNoQ = SmallDSA(false);
  TQbDSAData nq;
  nq.P = N(23);
  nq.G = N(4);
  nq.Y = N(18);
  TQbKeyUtils::SetDSAData(*dsaNoQ, std::move(nq));
  EXPECT_EQ(CodeOf([&] { dsaNoQ->VerifyHashSign(TBytes(20, 1), TBytes(40, 1), TQbHashAlgorithm::haSHA1,
                                                TQbPaddingMode::pmNone); }),
            TQbErrorCode::seBrokenKey);

  auto dsa = SmallDSA(true);
  TQbDSAData dd;
  dd.P = N(23);
  dd.Q = N(11);
  dd.G = N(4);
  dd.X = N(5);
  TQbKeyUtils::SetDSAData(*dsa, std::move(dd));
  dsa->CalcY();
  EXPECT_EQ(dsa->DSAData().Y->IntValue(), 12u);  // 4^5 mod 23
}

TEST(KelvaneKey, CopiesAndClones) {
  auto dsa = SmallDSA(true);
  dsa->SetItemName("d");
  auto copy = dsa->Clone();
  EXPECT_EQ(copy->GetItemName(), "d");
  EXPECT_TRUE(copy->Equals(dsa.get()));
  auto* key = static_cast<TQbKey*>(copy.get());
  EXPECT_EQ(key->GetAlgorithm(), TQbAsymmetricAlgorithm::aaDSA);
  EXPECT_NE(key->DSAData().X.get(), dsa->DSAData().X.get());  // its own numbers

  auto rsa = RSAKey(SmallRSA(true));
  key->Assign(*rsa);
  EXPECT_EQ(key->GetAlgorithm(), TQbAsymmetricAlgorithm::aaRSA);
  EXPECT_EQ(key->DSAData().X, nullptr);
  EXPECT_TRUE(key->GetIsPrivate());
}

class TFakeClient final : public TQbKeyClient {
public:
  explicit TFakeClient(TKind kind) : FKind(kind) {}
  TKind KeyClientKind() const override { return FKind; }
  void KeyChanged() override { ++Told; }
  int Told = 0;

private:
  TKind FKind;
};

TEST(KelvaneKey, TellsItsClients) {
  TQbKeyList list(nullptr);
  TQbKeyList other(nullptr);
  auto* key = new TQbKey(&list);
  key->SetItemName("k");
  TFakeClient user(TQbKeyClient::TKind::kcUser);
  TFakeClient cert(TQbKeyClient::TKind::kcCertificate);
  TFakeClient stranger(TQbKeyClient::TKind::kcOther);
  key->RegisterClient(&user);
  key->RegisterClient(&cert);
  key->RegisterClient(&cert);
  key->RegisterClient(&stranger);
  key->Generate(TQbAsymmetricAlgorithm::aaRSA, 256);
  EXPECT_EQ(user.Told, 1);
  EXPECT_EQ(cert.Told, 2);  // registered twice, told twice
  EXPECT_EQ(stranger.Told, 0);

  // A key that a certificate uses stays in its list.
  key->SetStorageList(&list);
  EXPECT_EQ(CodeOf([&] { key->SetStorageList(&other); }), TQbErrorCode::seCertStorageCannotBeChanged);
  EXPECT_EQ(key->GetKeyList(), &list);
  key->UnregisterClient(&cert);
  key->UnregisterClient(&cert);
  key->SetKeyList(&other);
  EXPECT_EQ(key->GetKeyList(), &other);
}

TEST(KelvaneKey, GenerateChecksItsArguments) {
  TQbKey key;
  EXPECT_EQ(CodeOf([&] { key.Generate(TQbAsymmetricAlgorithm::aaRSA, 1000); }), TQbErrorCode::seBitCountMultiple);
  EXPECT_EQ(CodeOf([&] { key.Generate(TQbAsymmetricAlgorithm::aaRSA, 0); }), TQbErrorCode::seBitCountMultiple);
  EXPECT_EQ(CodeOf([&] { key.Generate(TQbAsymmetricAlgorithm::aaEC, 256); }), TQbErrorCode::seUseGenerateECMethod);
  EXPECT_EQ(CodeOf([&] { key.Generate(TQbAsymmetricAlgorithm::aaDSA, 128); }), TQbErrorCode::seInvalidInputArgs);
  EXPECT_FALSE(key.GetReady());
}

TEST(KelvaneKey, PrimeSieve) {
  TPrimeSieve sieve(16000);
  EXPECT_EQ(sieve.AvailablePrimes(), 1859u);
  std::vector<uint32_t> primes;
  for (uint32_t p = 2; p != 0; p = sieve.GetNextPrime(p)) primes.push_back(p);
  ASSERT_EQ(primes.size(), 1858u);
  EXPECT_EQ(primes.back(), 15937u);
  for (uint32_t p : primes)
    for (uint32_t d = 2; d * d <= p; ++d) ASSERT_NE(p % d, 0u) << p;
  EXPECT_EQ(sieve.GetNextPrime(0), 2u);
  EXPECT_EQ(sieve.GetNextPrime(9), 11u);
  EXPECT_EQ(sieve.GetNextPrime(15937), 0u);

  TPrimeSieve empty(3);
  EXPECT_EQ(empty.GetNextPrime(3), 0u);
  EXPECT_EQ(empty.GetNextPrime(2), 3u);
  EXPECT_EQ(empty.AvailablePrimes(), 2u);
}

// A source that fails, as a broken generator would.
class TFailingRandom final : public IQbRandom {
public:
  void Random(void*, int32_t, int32_t) override { RaiseQbError(TQbErrorCode::seInternalError); }
};

TEST(KelvaneKey, ECKeys) {
  TQbKey priv;
  priv.GenerateEC(TQbECName::secp256r1);
  EXPECT_EQ(priv.GetKeySize(), 32);
  EXPECT_EQ(priv.GetBitCount(), 256);
  // The public half: the same curve and point, no private value.
  auto copy = priv.Clone();
  auto* pub = static_cast<TQbKey*>(copy.get());
  TQbECData half;
  half.ECName = TQbECName::secp256r1;
  half.ECCryptography = CreateECCryptography(TQbECName::secp256r1);
  half.PublicPoint = half.ECCryptography->NewPublicPoint();
  half.PublicPoint->Assign(priv.ECData().PublicPoint.get());
  TQbKeyUtils::SetECData(*pub, std::move(half));
  EXPECT_FALSE(pub->GetIsPrivate());
  EXPECT_TRUE(priv.Equals(pub));
  EXPECT_TRUE(pub->Equals(&priv));
  TQbKey other;
  other.GenerateEC(TQbECName::secp256r1);
  EXPECT_FALSE(priv.Equals(&other));
  EXPECT_TRUE(priv.Equals(priv.Clone().get()));  // compares the private values too

  const TBytes hash(32, 0xA5);
  const TBytes sig = priv.SignHash(hash, TQbHashAlgorithm::haSHA2_256, TQbPaddingMode::pmNone);
  EXPECT_TRUE(pub->VerifyHashSign(hash, sig, TQbHashAlgorithm::haSHA2_256, TQbPaddingMode::pmNone));
  EXPECT_EQ(CodeOf([&] { pub->SignHash(hash, TQbHashAlgorithm::haSHA2_256, TQbPaddingMode::pmNone); }),
            TQbErrorCode::seCannotSignData);

  // Dropping the data keeps the curve's name.
  priv.SetReady(false);
  EXPECT_EQ(priv.ECData().ECName, TQbECName::secp256r1);
  EXPECT_EQ(priv.ECData().ECCryptography, nullptr);

  // A failing generation leaves the key not ready and without a curve object.
  TFailingRandom failing;
  TQbKey broken;
  EXPECT_EQ(CodeOf([&] { broken.GenerateEC(TQbECName::secp384r1, &failing); }), TQbErrorCode::seInternalError);
  EXPECT_FALSE(broken.GetReady());
  EXPECT_EQ(broken.ECData().ECCryptography, nullptr);

  TQbKey x;
  x.GenerateEC(TQbECName::x25519);
  EXPECT_TRUE(x.Equals(x.Clone().get()));
  EXPECT_EQ(x.GetKeySize(), 32);
}

}  // namespace
