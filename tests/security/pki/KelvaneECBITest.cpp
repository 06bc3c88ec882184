// The prime- and binary-field curves: the group law against a textbook
// python3 reference, the SEC 1 point codec, wNAF digits, key generation, and
// ECDSA and ECDH against openssl.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sstream>
#include <thread>

#include "common/OracleShell.h"
#include "security/crypto/QbErrors.h"
#include "security/crypto/TestUtil.h"  // Hex, ToHex, CodeOf
#include "security/pki/KelvaneEC.h"

using namespace ombrix;
using namespace ombrix::test;

namespace {

std::unique_ptr<TQbECCryptographyBI> Curve(TQbECName name) {
  auto c = CreateECCryptography(name);
  return std::unique_ptr<TQbECCryptographyBI>(static_cast<TQbECCryptographyBI*>(c.release()));
}

TBytes operator+(TBytes a, const TBytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Show(const TQbECPointBI& p) {
  if (p.IsInfinity()) return "inf";
  return Lower(p.X.ToString(16)) + " " + Lower(p.Y.ToString(16));
}

// k.G by a multiplication method, "inf" when it reports the point at infinity.
template <typename F>
std::string ShowProduct(F&& mul) {
  try {
    return Show(*mul());
  } catch (const EQbError& e) {
    return e.ErrorCode() == TQbErrorCode::sePointInfinitive ? "inf" : "error";
  }
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

const TQbECName kArithmeticCurves[] = {
    TQbECName::secp160r1, TQbECName::secp224r1, TQbECName::secp224k1, TQbECName::secp256r1,
    TQbECName::secp256k1, TQbECName::secp384r1, TQbECName::secp521r1, TQbECName::sect163r1,
    TQbECName::sect193r1, TQbECName::sect193r2, TQbECName::sect163k1, TQbECName::sect233k1};

// 2G and G + 2G through the projective working forms, and k.G by both
// multiplication methods, equal what the textbook affine formulas give.
TEST(KelvaneECArithmetic, AgreesWithPythonReference) {
  if (!Shell("python3 --version")) GTEST_SKIP() << "python3 not found";
  // One run of the reference for all curves.
  std::string cmd = "python3 tests/security/pki/ec_reference.py";
  std::vector<std::vector<TBigInteger>> scalars;
  for (TQbECName name : kArithmeticCurves) {
    const TQbECParameters& row = EllipticCurvesParameters(name);
    auto c = Curve(name);
    const TBigInteger& n = c->Order;
    scalars.push_back({TBigInteger(0), TBigInteger(1), TBigInteger(2), TBigInteger(5), TBigInteger(31), TBigInteger(32),
                       TBigInteger(55), n.Minus(1), n, n.Add(7), n.Shr_(3).Add(12345),
                       c->GenerateRandomKoef(nullptr)});
    cmd += std::string(" ") + (row.Kind == TQbECKind::Fp ? "fp:" : "f2m:") + row.P + ":" + row.A + ":" + row.B +
           ":" + row.Gx + ":" + row.Gy;
    for (const auto& k : scalars.back()) cmd += ":" + k.ToString(16);
  }
  bool ok = false;
  const auto expected = Lines(ShellOutput(cmd, &ok));
  ASSERT_TRUE(ok);
  size_t line = 0;
  for (size_t curve = 0; curve < scalars.size(); ++curve) {
    const TQbECName name = kArithmeticCurves[curve];
    SCOPED_TRACE(EllipticCurvesParameters(name).Name);
    auto c = Curve(name);
    const auto& ks = scalars[curve];
    ASSERT_GE(expected.size(), line + ks.size() + 2);
    TQbECPointBI d, s;
    c->DblPoint(c->Base, d);
    c->AddPoints(d, c->Base, s);  // projective + affine
    c->ToAffineCoord(s);
    c->ToAffineCoord(d);
    EXPECT_EQ(Show(d), expected[line]);
    EXPECT_EQ(Show(s), expected[line + 1]);
    if (EllipticCurvesParameters(name).Kind == TQbECKind::Fp) {
      // Two Jacobian operands: 2G + 3G = 5G.
      TQbECPointBI twice, three, five;
      c->DblPoint(c->Base, twice);
      c->AddPoints(twice, c->Base, three);
      c->AddPoints(twice, three, five);
      c->ToAffineCoord(five);
      EXPECT_EQ(Show(five), expected[line + 5]);
    }
    line += 2;
    for (const auto& k : ks) {
      SCOPED_TRACE(k.ToString(16));
      EXPECT_EQ(ShowProduct([&] { return c->MulPointWNAF(c->Base, k); }), expected[line]);
      const TBigIntegerField koef(k);
      EXPECT_EQ(ShowProduct([&] {
                  auto p = c->MulPoint(&c->Base, &koef);
                  return std::unique_ptr<TQbECPointBI>(static_cast<TQbECPointBI*>(p.release()));
                }),
                expected[line]);
      ++line;
    }
  }
  EXPECT_EQ(line, expected.size());
}

TEST(KelvaneECArithmetic, GroupLawEdges) {
  for (TQbECName name : {TQbECName::secp256r1, TQbECName::sect163k1, TQbECName::sect163r1}) {
    auto c = Curve(name);
    SCOPED_TRACE(c->ClassName());
    TQbECPointBI p, neg, r, inf;
    p.Assign(&c->Base);
    neg.Assign(&p);
    c->Invert(neg);
    c->AddPoints(p, neg, r);
    EXPECT_TRUE(r.IsInfinity());
    c->AddPoints(inf, p, r);
    EXPECT_TRUE(r.Equals(&p));
    // One object as both operands and result doubles.
    TQbECPointBI twice;
    c->DblPoint(p, twice);
    c->AddPoints(p, p, p);
    EXPECT_TRUE(p.Equals(&twice));
    // n - 1 gives the negated generator.
    auto last = c->MulPointWNAF(c->Base, c->Order.Minus(1));
    TQbECPointBI minusG;
    minusG.Assign(&c->Base);
    c->Invert(minusG);
    EXPECT_TRUE(last->Equals(&minusG));
  }
  // Lopez-Dahab additions take an affine second operand only.
  auto k1 = Curve(TQbECName::sect163k1);
  TQbECPointBI d, e;
  k1->DblPoint(k1->Base, d);
  k1->DblPoint(d, e);
  EXPECT_EQ(CodeOf([&] { k1->AddPoints(d, e, e); }), TQbErrorCode::seInvalidInputArgs);
  // A projective point is no input of a multiplication.
  EXPECT_EQ(CodeOf([&] { k1->MulPointWNAF(d, TBigInteger(3)); }), TQbErrorCode::seInvalidInputArgs);
  auto p256 = Curve(TQbECName::secp256r1);
  TQbECPointBI jacobian;
  p256->DblPoint(p256->Base, jacobian);
  const TBigIntegerField three{TBigInteger(3)};
  EXPECT_EQ(CodeOf([&] { p256->MulPoint(&jacobian, &three); }), TQbErrorCode::seInvalidInputArgs);
  EXPECT_EQ(CodeOf([&] { p256->MulPoint(std::make_unique<TQbECPointBI>().get(), &three); }),
            TQbErrorCode::seInvalidInputArgs);
  EXPECT_EQ(CodeOf([&] { k1->ToAffineCoord(*std::make_unique<TQbECPointBI>()); }),
            TQbErrorCode::sePointInfinitive);
}

TEST(KelvaneECArithmetic, WNAFDigits) {
  struct Case {
    int64_t k;
    TIntArr digits;
  } cases[] = {
      {31, {15, 0, 0, 0, 1}},
      {55, {-9, 0, 0, 0, 0, 0, 1}},
      {32, {0, 0, 0, 0, 0, 1}},
      {0, {}},
      {-31, {-15, 0, 0, 0, -1}},
      {0x3FF, {-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(TQbECCryptographyBI::Compute_wNAF(TBigInteger(c.k)), c.digits) << c.k;
  // Every digit is 0 or odd within -15..15, and the digits sum back to k.
  auto curve = Curve(TQbECName::secp521r1);
  for (int i = 0; i < 20; ++i) {
    const TBigInteger k = curve->GenerateRandomKoef(nullptr);
    const TIntArr d = TQbECCryptographyBI::Compute_wNAF(k);
    TBigInteger sum(0);
    for (size_t j = d.size(); j-- > 0;) {
      ASSERT_TRUE(d[j] == 0 || (d[j] % 2 != 0 && d[j] >= -15 && d[j] <= 15));
      sum = sum.Shl_(1).Add(d[j]);
    }
    EXPECT_TRUE(sum.Equal(k));
  }
}

TEST(KelvaneECCurve, ObjectsCopiesAndBitCounts) {
  EXPECT_EQ(Curve(TQbECName::secp256r1)->GetBitCount(), 256);
  EXPECT_EQ(Curve(TQbECName::secp521r1)->GetBitCount(), 521);
  EXPECT_EQ(Curve(TQbECName::sect163k1)->GetBitCount(), 164);
  EXPECT_STREQ(CreateECCryptography(TQbECName::x25519)->ClassName(), "TQbECCryptographyX25519");
  // Secret scalars take the constant-time method on the NIST curves.
  for (TQbECName name : {TQbECName::secp256r1, TQbECName::secp384r1, TQbECName::secp521r1})
    EXPECT_TRUE(static_cast<TQbECCryptographyFp&>(*Curve(name)).HasConstantTimeMul());

  auto a = Curve(TQbECName::secp384r1);
  auto copy = a->NewInstance();
  copy->Assign(*a);
  EXPECT_TRUE(copy->Equals(*a));
  EXPECT_FALSE(copy->Equals(*Curve(TQbECName::secp256r1)));
  // A copied object computes on its own caches: a copy of a P-256 curve onto
  // a P-384 object multiplies on P-256.
  auto b = Curve(TQbECName::secp384r1);
  b->Assign(*Curve(TQbECName::secp256r1));
  auto twice = b->MulPointWNAF(b->Base, TBigInteger(2));
  TQbECPointBI d;
  auto p256 = Curve(TQbECName::secp256r1);
  p256->DblPoint(p256->Base, d);
  p256->ToAffineCoord(d);
  EXPECT_TRUE(twice->Equals(&d));
  try {
    Curve(TQbECName::secp256r1)->Assign(*Curve(TQbECName::sect163k1));
    ADD_FAILURE() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TQbECCryptographyF2m to a TQbECCryptographyFp");
  }
  // Points compare their raw coordinates.
  TQbECPointBI p, q;
  p.Assign(&a->Base);
  q.Assign(&a->Base);
  EXPECT_TRUE(p.Equals(&q));
  q.X = q.X.Mul(4).Mod_(a->P);
  q.Y = q.Y.Mul(8).Mod_(a->P);
  q.Z = TBigInteger(2);  // the same point in Jacobian form
  EXPECT_FALSE(p.Equals(&q));
  a->ToAffineCoord(q);
  EXPECT_TRUE(p.Equals(&q));
}

// An object made empty and filled with explicit parameters, as the key
// encodings do, works once prepared and refuses work before.
TEST(KelvaneECCurve, ExplicitParametersAfterPrepare) {
  for (TQbECName name : {TQbECName::secp384r1, TQbECName::sect233k1}) {
    const TQbECParameters& row = EllipticCurvesParameters(name);
    SCOPED_TRACE(row.Name);
    auto named = Curve(name);
    auto c = Curve(name)->NewInstance();
    auto& bi = static_cast<TQbECCryptographyBI&>(*c);
    EXPECT_FALSE(bi.NamedCurve);
    const TBytes g = named->EncodePointToOctetString(&named->Base);
    EXPECT_EQ(CodeOf([&] { bi.DecodePointFromOctetString(g, 0, static_cast<int32_t>(g.size())); }),
              TQbErrorCode::seECCryptographyNotInitialized);
    EXPECT_EQ(CodeOf([&] { bi.Prepare(); }), TQbErrorCode::seECCryptographyNotInitialized);
    bi.Size = row.Size;
    bi.P = TBigInteger(row.P, 16);
    bi.A = TBigInteger(row.A, 16);
    bi.B = TBigInteger(row.B, 16);
    bi.Order = TBigInteger(row.N, 16);
    bi.Cofactor = row.H;
    bi.Base.Assign(&named->Base);
    bi.Prepare();
    EXPECT_TRUE(bi.Equals(*named));
    if (auto* fp = dynamic_cast<TQbECCryptographyFp*>(&bi)) {
      EXPECT_TRUE(fp->HasConstantTimeMul());
    }
    TQbECData key;
    bi.GeneratePrivateKey(key, nullptr);
    const TBytes hash(48, 0xA5);
    EXPECT_TRUE(named->VerifyHash(hash, bi.SignHash(hash, key.PrivateKoef.get(), nullptr), key.PublicPoint.get()));
    EXPECT_EQ(ToHex(bi.BigIntToHexBuf(TBigInteger(0x1234))), std::string(2 * (row.Size - 2), '0') + "1234");
  }
}

// ---- point codec

TEST(KelvaneECCodec, RoundTripsCompressedAndUncompressed) {
  for (TQbECName name : kArithmeticCurves) {
    auto c = Curve(name);
    SCOPED_TRACE(EllipticCurvesParameters(name).Name);
    for (int i = 0; i < 2; ++i) {
      const TBigIntegerField k(c->GenerateRandomKoef(nullptr));
      auto point = c->MulPoint(&c->Base, &k);
      const TBytes full = c->EncodePointToOctetString(point.get());
      ASSERT_EQ(full.size(), 2 * static_cast<size_t>(c->Size) + 1);
      EXPECT_TRUE(c->DecodePointFromOctetString(full, 0, static_cast<int32_t>(full.size()))->Equals(point.get()));
      // Compressed: 02/03 by the parity of y (binary: of y/x), then x.
      const auto& p = static_cast<const TQbECPointBI&>(*point);
      int bit = p.Y.GetBit(0);
      if (EllipticCurvesParameters(name).Kind == TQbECKind::F2m)
        bit = p.Y.ModDiv_GF2m(p.X, c->P).GetBit(0);
      TBytes compressed(full.begin(), full.begin() + 1 + c->Size);
      compressed[0] = static_cast<uint8_t>(2 + bit);
      EXPECT_TRUE(c->DecodePointFromOctetString(compressed, 0, static_cast<int32_t>(compressed.size()))
                      ->Equals(point.get()));
      compressed[0] ^= 1;  // the other root is the negated point
      TQbECPointBI neg;
      neg.Assign(point.get());
      c->Invert(neg);
      EXPECT_TRUE(c->DecodePointFromOctetString(compressed, 0, static_cast<int32_t>(compressed.size()))
                      ->Equals(&neg));
    }
  }
}

TEST(KelvaneECCodec, RefusesWhatIsNoPointOfTheCurve) {
  auto p256 = Curve(TQbECName::secp256r1);
  const TBytes g = p256->EncodePointToOctetString(&p256->Base);
  TBytes wrongForm = g;
  wrongForm[0] = 6;
  TBytes offCurve = g;
  offCurve.back() ^= 1;
  TBytes zeros(65, 0);
  zeros[0] = 4;
  const TBytes cases[] = {
      Hex("00"),                         // the point at infinity is no key
      zeros,                             // (0, 0) is off the curve
      wrongForm,                         // hybrid form
      TBytes(g.begin(), g.begin() + 33), // 04 with only x
      TBytes(g.begin(), g.end() - 1),    // one byte short
      offCurve,
      Hex("02") + TBytes(32, 0xFF),      // x >= p
      TBytes(),
  };
  for (const auto& bytes : cases)
    EXPECT_EQ(CodeOf([&] { p256->DecodePointFromOctetString(bytes, 0, static_cast<int32_t>(bytes.size())); }),
              TQbErrorCode::seWrongECPointFormat)
        << ToHex(bytes);
  EXPECT_EQ(CodeOf([&] { p256->DecodePointFromOctetString(g, 1, 65); }), TQbErrorCode::seInvalidInputArgs);
  EXPECT_EQ(ToHex(p256->EncodePointToOctetString(std::make_unique<TQbECPointBI>().get())), "00");

  // A coordinate written as x + p is the same residue, yet no field element.
  auto k1 = Curve(TQbECName::secp256k1);
  for (int x = 1;; ++x) {
    TBytes c = Hex("02") + TBigInteger(x).GetBytes(32);
    std::unique_ptr<TQbCustomECPoint> point;
    try {
      point = k1->DecodePointFromOctetString(c, 0, 33);
    } catch (const EQbError&) {
      continue;
    }
    const auto& q = static_cast<const TQbECPointBI&>(*point);
    const TBytes big = Hex("04") + q.X.Add(k1->P).GetBytes(32) + q.Y.GetBytes(32);
    EXPECT_EQ(CodeOf([&] { k1->DecodePointFromOctetString(big, 0, 65); }), TQbErrorCode::seWrongECPointFormat);
    break;
  }
  // A binary-field coordinate with a bit at or above m.
  auto r1 = Curve(TQbECName::sect163r1);
  TBytes g163 = r1->EncodePointToOctetString(&r1->Base);
  g163[1] |= 0x08;  // bit 163 of x
  EXPECT_EQ(CodeOf([&] { r1->DecodePointFromOctetString(g163, 0, 43); }), TQbErrorCode::seWrongECPointFormat);

  // sect233k1 has cofactor 4: (0, 1) has order 2 and G + (0, 1) lies outside
  // the group of order n; both are on the curve, neither is accepted.
  auto k233 = Curve(TQbECName::sect233k1);
  TQbECPointBI t, sum;
  t.X = TBigInteger(0);
  t.Y = TBigInteger(1);
  t.Z = TBigInteger(1);
  ASSERT_TRUE(k233->IsPointBelongTo(t));
  static_cast<TQbECCryptographyF2m&>(*k233).AddPointsGF2m(k233->Base, t, sum);
  ASSERT_TRUE(k233->IsPointBelongTo(sum));
  for (const TQbECPointBI* p : {&t, &sum}) {
    const TBytes bytes = k233->EncodePointToOctetString(p);
    EXPECT_EQ(CodeOf([&] { k233->DecodePointFromOctetString(bytes, 0, static_cast<int32_t>(bytes.size())); }),
              TQbErrorCode::seWrongECPointFormat);
  }
}

// ---- keys and signatures

// A source that hands out its blocks in turn.
class ScriptedRandom final : public IQbRandom {
public:
  explicit ScriptedRandom(std::vector<TBytes> blocks) : FBlocks(std::move(blocks)) {}
  void Random(void* buffer, int32_t offset, int32_t count) override {
    ASSERT_LT(FNext, FBlocks.size());
    ASSERT_EQ(static_cast<size_t>(count), FBlocks[FNext].size());
    std::memcpy(static_cast<uint8_t*>(buffer) + offset, FBlocks[FNext].data(), FBlocks[FNext].size());
    ++FNext;
  }
  size_t FNext = 0;

private:
  std::vector<TBytes> FBlocks;
};

TEST(KelvaneECKeys, CoefficientsAreDrawnBelowTheOrder) {
  // sect233k1: n has 232 bits, drawn into 29 bytes; values >= n and 0 are
  // drawn again, not folded.
  auto c = Curve(TQbECName::sect233k1);
  const TBytes n = c->Order.GetBytes(29);
  ScriptedRandom random({TBytes(29, 0xFF), n, TBytes(29, 0), Hex("01") + TBytes(28, 0x5A)});
  TQbECData data;
  c->GeneratePrivateKey(data, &random);
  EXPECT_EQ(random.FNext, 4u);
  const auto& d = static_cast<TBigIntegerField&>(*data.PrivateKoef).Value;
  EXPECT_EQ(ToHex(d.GetBytes(29)), ToHex(Hex("01") + TBytes(28, 0x5A)));
  EXPECT_TRUE(c->MulPointWNAF(c->Base, d)->Equals(data.PublicPoint.get()));
  // A source that never yields a value in range is an error, not a hang.
  class Stuck final : public IQbRandom {
  public:
    void Random(void* buffer, int32_t offset, int32_t count) override {
      std::memset(static_cast<uint8_t*>(buffer) + offset, 0, static_cast<size_t>(count));
    }
  } stuck;
  EXPECT_EQ(CodeOf([&] { c->GenerateRandomKoef(&stuck); }), TQbErrorCode::seInternalError);
}

// The private and public values of an openssl key file, from `openssl ec -text`.
struct OpenSslKey {
  TBytes priv, pub;
};

OpenSslKey ReadKey(const std::string& file) {
  OpenSslKey key;
  TBytes* into = nullptr;
  for (const auto& line : Lines(ShellOutput("openssl ec -in '" + file + "' -text -noout"))) {
    if (line.rfind("priv:", 0) == 0)
      into = &key.priv;
    else if (line.rfind("pub:", 0) == 0)
      into = &key.pub;
    else if (!line.empty() && line[0] != ' ')
      into = nullptr;
    else if (into)
      for (uint8_t b : Hex(line)) into->push_back(b);
  }
  return key;
}

struct SignCase {
  TQbECName name;
  const char* digest;
};
const SignCase kSignCases[] = {
    {TQbECName::secp256r1, "sha256"}, {TQbECName::secp384r1, "sha384"}, {TQbECName::secp521r1, "sha512"},
    {TQbECName::secp256k1, "sha512"}, {TQbECName::sect233k1, "sha512"}, {TQbECName::sect163r1, "sha256"},
};

TEST(KelvaneECDSA, BothWaysWithOpenSsl) {
  if (!Shell("openssl version")) GTEST_SKIP() << "openssl not found";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::string msg = dir / "msg", key = dir / "key.pem", pub = dir / "pub.pem", sig = dir / "sig";
  WriteFileBytes(msg, Str("the message signed on every curve"));
  for (const auto& sc : kSignCases) {
    const char* name = EllipticCurvesParameters(sc.name).Name;
    SCOPED_TRACE(name);
    auto c = Curve(sc.name);
    ASSERT_TRUE(Shell(std::string("openssl ecparam -genkey -noout -name ") + name + " -out " + key));
    ASSERT_TRUE(Shell("openssl ec -in " + key + " -pubout -out " + pub));
    const OpenSslKey k = ReadKey(key);
    const TBytes digest =
        Hex(ShellOutput(std::string("openssl dgst -") + sc.digest + " -binary " + msg + " | od -An -tx1 -v"));
    auto q = c->DecodePointFromOctetString(k.pub, 0, static_cast<int32_t>(k.pub.size()));
    const TBigIntegerField d{TBigInteger(k.priv)};
    ASSERT_TRUE(c->MulPoint(&c->Base, &d)->Equals(q.get()));

    // openssl signs, we verify.
    ASSERT_TRUE(Shell(std::string("openssl dgst -") + sc.digest + " -sign " + key + " -out " + sig + " " + msg));
    const TBytes theirs = ReadFileBytes(sig);
    EXPECT_TRUE(c->VerifyHash(digest, theirs, q.get()));
    TBytes other = digest;
    other[0] ^= 0x80;  // a bit that every truncation keeps
    EXPECT_FALSE(c->VerifyHash(other, theirs, q.get()));

    // We sign, openssl verifies.
    const TBytes ours = c->SignHash(digest, &d, q.get());
    WriteFileBytes(sig, ours);
    EXPECT_TRUE(Shell(std::string("openssl dgst -") + sc.digest + " -verify " + pub + " -signature " + sig + " " +
                      msg));
    EXPECT_TRUE(c->VerifyHash(digest, ours, q.get()));
    TBytes bad = ours;
    bad[bad.size() - 1] ^= 1;
    WriteFileBytes(sig, bad);
    EXPECT_FALSE(Shell(std::string("openssl dgst -") + sc.digest + " -verify " + pub + " -signature " + sig +
                       " " + msg));
    EXPECT_FALSE(c->VerifyHash(digest, bad, q.get()));

    // The compressed public key openssl writes decodes to the same point.
    const TBytes compressed =
        Hex(ShellOutput("openssl ec -in " + key + " -pubout -conv_form compressed -outform DER | od -An -tx1 -v"));
    const size_t len = static_cast<size_t>(c->Size) + 1;
    ASSERT_GT(compressed.size(), len);
    EXPECT_TRUE(c->DecodePointFromOctetString(compressed, static_cast<int32_t>(compressed.size() - len),
                                              static_cast<int32_t>(len))
                    ->Equals(q.get()));
  }
}

TEST(KelvaneECDSA, FormsAndBadSignatures) {
  auto c = Curve(TQbECName::secp256r1);
  TQbECData key;
  c->GeneratePrivateKey(key, nullptr);
  const TBytes hash = Hex("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
  const TBytes der1 = c->SignHash(hash, key.PrivateKoef.get(), key.PublicPoint.get());
  const TBytes der2 = c->SignHash(hash, key.PrivateKoef.get(), key.PublicPoint.get());
  EXPECT_NE(der1, der2);  // a fresh nonce each time
  EXPECT_TRUE(c->VerifyHash(hash, der2, key.PublicPoint.get()));

  c->SSHFormat = true;
  const TBytes ssh = c->SignHash(hash, key.PrivateKoef.get(), key.PublicPoint.get());
  EXPECT_TRUE(c->VerifyHash(hash, ssh, key.PublicPoint.get()));
  EXPECT_FALSE(c->VerifyHash(hash, der1, key.PublicPoint.get()));
  EXPECT_FALSE(c->VerifyHash(hash, ssh + Hex("00"), key.PublicPoint.get()));
  c->SSHFormat = false;
  EXPECT_FALSE(c->VerifyHash(hash, ssh, key.PublicPoint.get()));

  // DER (r, s) built by hand: out of range, negative or padded integers,
  // trailing bytes, garbage: all plainly false.
  auto der = [](const TBytes& r, const TBytes& s) {
    auto integer = [](const TBytes& v) { return Hex("02") + TBytes{static_cast<uint8_t>(v.size())} + v; };
    const TBytes body = integer(r) + integer(s);
    return Hex("30") + TBytes{static_cast<uint8_t>(body.size())} + body;
  };
  const TBytes n = Hex("00") + c->Order.GetBytes();
  const TBytes one = Hex("01");
  const TBytes cases[] = {der(n, one), der(one, Hex("00")), der(Hex("00"), one), der(Hex("FF"), one),
                          der(Hex("0001"), one), der1 + Hex("00"), Hex("3000"), Hex("01020304"), TBytes()};
  for (const auto& sign : cases) EXPECT_FALSE(c->VerifyHash(hash, sign, key.PublicPoint.get())) << ToHex(sign);
  // A point that is no key does not verify, whatever the signature.
  TQbECPointBI infinity, other;
  other.Assign(key.PublicPoint.get());
  other.Y = other.Y.Add(1);
  EXPECT_FALSE(c->VerifyHash(hash, der1, &infinity));
  EXPECT_FALSE(c->VerifyHash(hash, der1, &other));
  // A hash that is a multiple of n gives u1 = 0: an answer, not an exception.
  EXPECT_FALSE(c->VerifyHash(c->Order.GetBytes(32), der1, key.PublicPoint.get()));
  // Coefficients outside 1..n-1 do not sign.
  const TBigIntegerField zero{TBigInteger(0)}, big{c->Order};
  EXPECT_EQ(CodeOf([&] { c->SignHash(hash, &zero, nullptr); }), TQbErrorCode::seInvalidInputArgs);
  EXPECT_EQ(CodeOf([&] { c->SignHash(hash, &big, nullptr); }), TQbErrorCode::seInvalidInputArgs);
}

// One prepared curve object signs and verifies in several threads at once.
TEST(KelvaneECDSA, SharedCurveObjectAcrossThreads) {
  for (TQbECName name : {TQbECName::secp256r1, TQbECName::sect163k1}) {
    auto c = Curve(name);
    TQbECData key;
    c->GeneratePrivateKey(key, nullptr);
    std::atomic<int> verified{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < 3; ++i) {
          const TBytes hash(32, static_cast<uint8_t>(16 * t + i));
          const TBytes sign = c->SignHash(hash, key.PrivateKoef.get(), key.PublicPoint.get());
          if (c->VerifyHash(hash, sign, key.PublicPoint.get())) ++verified;
        }
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(verified.load(), 12);
  }
  // Coefficients compare by value.
  EXPECT_TRUE(TBigIntegerField(TBigInteger(258)).Equal(TBigIntegerField(TBigInteger("0102", 16))));
  EXPECT_FALSE(TBigIntegerField(TBigInteger(258)).Equal(TBigIntegerField(TBigInteger(2))));
}

TEST(KelvaneECDH, AgreesWithOpenSslDerive) {
  if (!Shell("openssl version")) GTEST_SKIP() << "openssl not found";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::string key = dir / "key.pem", peer = dir / "peer.der";
  for (TQbECName name : {TQbECName::secp256r1, TQbECName::secp384r1, TQbECName::secp521r1, TQbECName::secp256k1,
                         TQbECName::sect233k1, TQbECName::sect163r1}) {
    const char* curveName = EllipticCurvesParameters(name).Name;
    SCOPED_TRACE(curveName);
    auto c = Curve(name);
    ASSERT_TRUE(Shell(std::string("openssl ecparam -genkey -noout -name ") + curveName + " -out " + key));
    const OpenSslKey theirs = ReadKey(key);
    TQbECData ours;
    c->GeneratePrivateKey(ours, nullptr);
    // Our public key in openssl's SubjectPublicKeyInfo: its own with the
    // point replaced (the named-curve form has a fixed layout).
    TBytes spki = Hex(ShellOutput("openssl ec -in " + key + " -pubout -outform DER | od -An -tx1 -v"));
    const TBytes point = c->EncodePointToOctetString(ours.PublicPoint.get());
    ASSERT_GT(spki.size(), point.size());
    std::copy(point.begin(), point.end(), spki.end() - static_cast<ptrdiff_t>(point.size()));
    WriteFileBytes(peer, spki);
    bool ok = false;
    const TBytes expected =
        Hex(ShellOutput("openssl pkeyutl -derive -inkey " + key + " -peerkey " + peer +
                            " -peerform DER | od -An -tx1 -v",
                        &ok));
    ASSERT_TRUE(ok);
    auto q = c->DecodePointFromOctetString(theirs.pub, 0, static_cast<int32_t>(theirs.pub.size()));
    auto shared = c->MulPoint(q.get(), ours.PrivateKoef.get());
    EXPECT_EQ(ToHex(static_cast<TQbECPointBI&>(*shared).X.GetBytes(c->Size)), ToHex(expected));
  }
}

}  // namespace
