// The curve object with big-integer coordinates: creation and copying, SEC 1
// point encoding, key generation, wNAF multiplication and ECDSA. The group
// law of each field is in KelvaneECCurves.cpp.
#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "security/crypto/QbConstTime.h"
#include "security/crypto/QbErrors.h"
#include "security/crypto/QbReaderWriter.h"
#include "security/pki/KelvaneEC.h"
#include "security/pki/QbASN1.h"

namespace ombrix {

namespace {

[[noreturn]] void InvalidArgs() { throw EQbError(TQbErrorCode::seInvalidInputArgs); }
[[noreturn]] void WrongPointFormat() { throw EQbError(TQbErrorCode::seWrongECPointFormat); }
[[noreturn]] void WNAFError() { throw EQbError(TQbErrorCode::sewNAFError); }

[[noreturn]] void AssignError(const char* source, const char* dest) {
  throw EConvertError(Format("Cannot assign a %s to a %s", {source, dest}));
}

// Draws of a coefficient before giving up on a source that never yields a
// value in range (only a broken source gets there).
constexpr int kMaxDraws = 1000;

}  // namespace

// ---- TBigIntegerField

bool TBigIntegerField::Equal(const TBigIntegerField& other) const {
  // Negative values take the ordinary comparison, so the byte comparison below only meets values
  // of zero or more.
  if (Value.IsNegative() || other.Value.IsNegative()) return Value.Equal(other.Value);
  // Both values are written out at the width of the longer one, so ct::Equal gets arrays of equal
  // size. The minimum of 1 bit keeps two zeros from giving empty arrays: (1 + 7) / 8 = 1 byte.
  const int32_t length = std::max(std::max(Value.BitCount(), other.Value.BitCount()), 1);
  TBytes a = Value.GetBytes((length + 7) / 8), b = other.Value.GetBytes((length + 7) / 8);
  const bool same = ct::Equal(a.data(), b.data(), a.size());
  // The arrays are copies of private coefficients and must not stay behind in freed memory.
  ct::SecureZero(a.data(), a.size());
  ct::SecureZero(b.data(), b.size());
  return same;
}

void TBigIntegerField::AssignTo(TPersistent& dest) const {
  if (auto* field = dynamic_cast<TBigIntegerField*>(&dest)) {
    field->Value = Value;
    return;
  }
  TPersistent::AssignTo(dest);
}

// ---- TQbECPointBI

void TQbECPointBI::Assign(const TQbCustomECPoint* source) {
  if (!source) return;
  const auto* p = dynamic_cast<const TQbECPointBI*>(source);
  if (!p) AssignError(source->ClassName(), ClassName());
  X = p->X;
  Y = p->Y;
  Z = p->Z;
}

bool TQbECPointBI::Equals(const TQbCustomECPoint* other) const {
  const auto* p = dynamic_cast<const TQbECPointBI*>(other);
  return p && p->X.Equal(X) && p->Y.Equal(Y) && p->Z.Equal(Z);
}

// ---- TQbECCryptographyBI: creation and copying

TQbECCryptographyBI::TQbECCryptographyBI(const TQbECParameters& params)
    : P(params.P, 16), A(params.A, 16), B(params.B, 16), Order(params.N, 16), Cofactor(params.H) {
  // Only the parameters are filled in here. Prepare is pure virtual in this class, so the caches
  // have to be made by a call from the derived class.
  NamedCurve = true;
  Size = params.Size;
  Base.X = TBigInteger(params.Gx, 16);
  Base.Y = TBigInteger(params.Gy, 16);
  Base.Z = TBigInteger(1);
}

// Catches an object from the default constructor whose parameters were never filled in. It looks
// at the parameters only, not at the caches Prepare makes.
void TQbECCryptographyBI::CheckPrepared() const {
  if (P.IsZero() || Order.IsZero() || Size <= 0) throw EQbError(TQbErrorCode::seECCryptographyNotInitialized);
}

void TQbECCryptographyBI::Assign(const TQbCustomECCryptography& source) {
  if (typeid(source) != typeid(*this)) AssignError(source.ClassName(), ClassName());
  const auto& s = static_cast<const TQbECCryptographyBI&>(source);
  // Copying onto itself would needlessly drop and rebuild the caches.
  if (&s == this) return;
  NamedCurve = s.NamedCurve;
  Size = s.Size;
  Seed = s.Seed;
  Cofactor = s.Cofactor;
  // The reduction caches belong to the old values.
  P = s.P;
  // The copied number may bring along reduction data, so it is cleared here, and likewise for
  // Order, before Prepare builds it anew.
  P.ClearBarrettReduction();
  A = s.A;
  B = s.B;
  Order = s.Order;
  Order.ClearBarrettReduction();
  Base.Assign(&s.Base);
  // Has to follow all the copies, because it checks the parameters and derives the caches from
  // them.
  Prepare();
}

// Compares the numbers that define the curve. NamedCurve, Seed and Cofactor take no part, so a
// curve given by explicit parameters equals the named curve with the same values.
bool TQbECCryptographyBI::Equals(const TQbCustomECCryptography& other) const {
  if (typeid(other) != typeid(*this)) return false;
  const auto& o = static_cast<const TQbECCryptographyBI&>(other);
  return o.Size == Size && o.P.Equal(P) && o.A.Equal(A) && o.B.Equal(B) && o.Order.Equal(Order) &&
         o.Base.Equals(&Base);
}

std::unique_ptr<TQbCustomECPoint> TQbECCryptographyBI::NewPublicPoint() const {
  return std::make_unique<TQbECPointBI>();
}

std::unique_ptr<TPersistent> TQbECCryptographyBI::NewPrivateKoef() const {
  return std::make_unique<TBigIntegerField>();
}

void TQbECCryptographyBI::ClonePoint(const TQbECPointBI& source, TQbECPointBI& dest) {
  if (&source != &dest) dest.Assign(&source);
}

// Handles the neutral element for an addition. With both operands at infinity the first branch
// copies p1, so r is infinity too. r may be one of the operands, since ClonePoint skips a copy
// onto itself.
bool TQbECCryptographyBI::AddInfinity(const TQbECPointBI& p0, const TQbECPointBI& p1, TQbECPointBI& r) {
  if (p0.IsInfinity()) {
    ClonePoint(p1, r);
    return true;
  }
  if (p1.IsInfinity()) {
    ClonePoint(p0, r);
    return true;
  }
  return false;
}

// Pads only: a value longer than Size bytes comes back at its full length.
TBytes TQbECCryptographyBI::BigIntToHexBuf(const TBigInteger& value) const {
  TBytes b = value.GetBytes();
  if (static_cast<int32_t>(b.size()) < Size) b.insert(b.begin(), static_cast<size_t>(Size) - b.size(), 0);
  return b;
}

// ---- key generation

TBigInteger TQbECCryptographyBI::GenerateRandomKoef(IQbRandom* random) const {
  CheckPrepared();
  // Keeps the system generator alive for the whole loop; random is only a raw pointer to it.
  std::shared_ptr<IQbRandom> system;
  if (!random) {
    system = SystemRandom();
    random = system.get();
  }
  // Rejection sampling over bitlen(n) bits: uniform in 1..n-1.
  const int32_t bits = Order.BitCount();
  TBytes buffer(static_cast<size_t>((bits + 7) / 8));
  // Clears the bits above bitlen(n) in the first, most significant byte. For a 521-bit order the
  // buffer has 66 bytes and 521 % 8 = 1, so the mask is 0x01; for 256 bits it is 0xFF. As n has
  // its top bit set, about half the draws or more then fall in range.
  const uint8_t topMask = static_cast<uint8_t>(bits % 8 == 0 ? 0xFF : (1u << (bits % 8)) - 1);
  for (int draw = 0; draw < kMaxDraws; ++draw) {
    random->Random(buffer.data(), 0, static_cast<int32_t>(buffer.size()));
    buffer[0] &= topMask;
    TBigInteger k(buffer);
    // Wiped after each draw, since the bytes of the accepted one are the private coefficient or
    // the nonce.
    ct::SecureZero(buffer.data(), buffer.size());
    // Out-of-range values are drawn again rather than reduced modulo n, which would make small
    // values more likely.
    if (!k.IsZero() && k.Less(Order)) return k;
  }
  throw EQbError(TQbErrorCode::seInternalError);
}

void TQbECCryptographyBI::GeneratePrivateKey(TQbECData& data, IQbRandom* random) {
  auto koef = std::make_unique<TBigIntegerField>(GenerateRandomKoef(random));
  auto point = MulPointSecret(Base, koef->Value);
  // A result off the curve points to wrong curve parameters. The test comes before data is
  // written, so a failure leaves the old key untouched.
  if (!IsPointBelongTo(*point)) throw EQbError(TQbErrorCode::seWrongEllipticCurvesParameters);
  data.PrivateKoef = std::move(koef);
  data.PublicPoint = std::move(point);
}

// ---- wNAF multiplication

TIntArr TQbECCryptographyBI::Compute_wNAF(const TBigInteger& k) {
  // The digits are computed from the magnitude, and the sign is applied to each digit as it is
  // stored.
  const int32_t sign = k.IsNegative() ? -1 : 1;
  const TBigInteger kk = k.Abs();
  const int32_t len = kk.BitCount();
  TIntArr out(static_cast<size_t>(len) + 1, 0);
  int32_t b = 0;
  // b is a window over the next five bits plus a carry from a negative digit. An odd window yields
  // a digit that clears its low bits, so at least four zero digits follow each nonzero one.
  for (int bit = 0; bit < 5; ++bit) b |= kk.GetBit(bit) << bit;
  int32_t i = 0;
  while (b != 0 || i + 5 < len) {
    int32_t digit = 0;
    if (b & 1) {
      // From 16 up, digit b - 32 leaves a carry of 32: 49 starts with window 17, gives -15, and
      // ends as 64 - 15. At the top of the number b % 16 avoids an extra digit: 31 becomes 15 +
      // 16, five digits, instead of 32 - 1, which needs six.
      if (b < 16)
        digit = b;
      else if (i + 5 < len)
        digit = b - 32;
      else
        digit = b % 16;
      if ((digit & 1) == 0 || digit < -15 || digit > 15) WNAFError();
      b -= digit;
      if (b != 0 && b != 16 && b != 32) WNAFError();
    }
    if (i >= len + 1) WNAFError();
    out[static_cast<size_t>(i)] = digit * sign;
    ++i;
    // Moves the window up one bit; i has already been advanced, so bit i + 4 is the one that
    // enters at the top.
    b = b / 2 + 16 * kk.GetBit(i + 4);
    if (b > 32) WNAFError();
  }
  // Drops the unused tail. Zero gives an empty array, which MulRaw turns into the point at
  // infinity.
  out.resize(static_cast<size_t>(i));
  return out;
}

void TQbECCryptographyBI::MulRaw(const TQbECPointBI& point, const TBigInteger& k, TQbECPointBI& r) const {
  // The table starts from the point as given, and an affine one is required.
  if (!point.Z.Equal(TBigInteger(1))) InvalidArgs();
  const TIntArr digits = Compute_wNAF(k);
  // The odd multiples P, 3P, ..., 15P and their negations, all affine.
  TQbECPointBI table[8], negated[8], twice;
  table[0].Assign(&point);
  DblPoint(table[0], twice);
  for (int i = 1; i < 8; ++i) {
    // The operand order matters: twice may be projective, while the Lopez-Dahab addition accepts
    // only an affine second operand, which table[i - 1] is after the conversion below. A multiple
    // at infinity is not converted, because ToAffineCoord raises for it.
    AddPoints(twice, table[i - 1], table[i]);
    if (NeedConvertToAffineCoordOnPrecomp() && !table[i].IsInfinity()) ToAffineCoord(table[i]);
  }
  for (int i = 0; i < 8; ++i) {
    negated[i].Assign(&table[i]);
    Invert(negated[i]);
  }
  SetToInfinity(r);
  bool started = false;
  // Runs from the most significant digit down, doubling once per digit and adding a table entry
  // for the nonzero ones. Doubling starts only after the first nonzero digit, so infinity is not
  // doubled at the start.
  for (size_t i = digits.size(); i-- > 0;) {
    if (started) DblPoint(r, r);
    const int32_t d = digits[i];
    if (d == 0) continue;
    // Digits are odd, so halving gives the index: 15 selects table[7], which is 15P, and -3
    // selects negated[1], which is -3P.
    const TQbECPointBI& t = d > 0 ? table[d / 2] : negated[-d / 2];
    if (!started) {
      r.Assign(&t);
      started = true;
    } else {
      AddPoints(r, t, r);
    }
  }
}

std::unique_ptr<TQbECPointBI> TQbECCryptographyBI::MulPointWNAF(const TQbECPointBI& point,
                                                                const TBigInteger& k) const {
  auto r = std::make_unique<TQbECPointBI>();
  MulRaw(point, k, *r);
  // Raises when the product is the point at infinity; callers that expect that result use MulRaw
  // directly.
  ToAffineCoord(*r);
  return r;
}

std::unique_ptr<TQbECPointBI> TQbECCryptographyBI::MulPointSecret(const TQbECPointBI& point,
                                                                  const TBigInteger& k) const {
  // No constant-time method here: the scalar is blinded with a random
  // multiple of the order (the point lies in the subgroup of order n), so
  // that the steps taken do not follow k itself.
  if (!Order.IsZero()) {
    // Adding m times n leaves the product unchanged, because n.P is infinity. With n = 7, k = 3
    // and m = 2 the scalar is 17, and 17P = 14P + 3P = 3P. The mask is drawn anew on each call.
    uint8_t mask[8];
    SystemRandomBytes(mask, sizeof mask);
    const TBigInteger blinded = k.Add(Order.Mul(TBigInteger(TBytes(mask, mask + sizeof mask))));
    ct::SecureZero(mask, sizeof mask);
    return MulPointWNAF(point, blinded);
  }
  return MulPointWNAF(point, k);
}

std::unique_ptr<TQbCustomECPoint> TQbECCryptographyBI::MulPoint(const TQbCustomECPoint* point,
                                                                const TPersistent* koef) {
  const auto* p = dynamic_cast<const TQbECPointBI*>(point);
  const auto* k = dynamic_cast<const TBigIntegerField*>(koef);
  if (!p || !k) InvalidArgs();
  // Curve and subgroup membership are not tested here. DecodePointFromOctetString tests them for a
  // peer's point, and the blinding in MulPointSecret depends on the subgroup.
  return MulPointSecret(*p, k->Value);
}

// ---- SEC 1 point encoding

TBytes TQbECCryptographyBI::EncodePointToOctetString(const TQbCustomECPoint* point) {
  const auto* p = dynamic_cast<const TQbECPointBI*>(point);
  if (!p) InvalidArgs();
  if (p->IsInfinity()) return TBytes(1, 0);
  TBytes out(1, 4);
  // The fixed width keeps leading zeros, so the decoder finds Y at offset 1 + Size. X and Y are
  // written as they stand, which requires an affine point.
  const TBytes x = p->X.GetBytes(Size), y = p->Y.GetBytes(Size);
  out.insert(out.end(), x.begin(), x.end());
  out.insert(out.end(), y.begin(), y.end());
  return out;
}

std::unique_ptr<TQbCustomECPoint> TQbECCryptographyBI::DecodePointFromOctetString(const TBytes& buffer,
                                                                                  int32_t offset, int32_t count) {
  CheckPrepared();
  if (offset < 0 || count < 0 || static_cast<size_t>(offset) + static_cast<size_t>(count) > buffer.size())
    InvalidArgs();
  // The point at infinity (a lone 0x00) is never a key or a peer's value.
  if (count < 1) WrongPointFormat();
  const uint8_t* data = buffer.data() + offset;
  const uint8_t form = data[0];
  const size_t size = static_cast<size_t>(Size);
  auto point = std::make_unique<TQbECPointBI>();
  // The length is matched against the form only further down, so the copy is limited to the bytes
  // present; a short input is rejected there without reading past its end.
  point->X = TBigInteger(TBytes(data + 1, data + 1 + std::min<size_t>(size, static_cast<size_t>(count) - 1)));
  if (!IsFieldElement(point->X)) WrongPointFormat();
  // With Size 32 the uncompressed form has 65 bytes and the compressed one 33. The low bit of 0x02
  // or 0x03 tells DecompressY which of the two y values to take.
  if (form == 4 && static_cast<size_t>(count) == 2 * size + 1) {
    point->Y = TBigInteger(TBytes(data + 1 + size, data + 1 + 2 * size));
    if (!IsFieldElement(point->Y)) WrongPointFormat();
  } else if ((form == 2 || form == 3) && static_cast<size_t>(count) == size + 1) {
    if (!DecompressY(point->X, form & 1, point->Y)) WrongPointFormat();
  } else {
    WrongPointFormat();
  }
  // Set before the checks, because InSubgroup multiplies through MulRaw, which insists on Z = 1.
  point->Z = TBigInteger(1);
  if (!IsPointBelongTo(*point)) WrongPointFormat();
  // On a curve with a cofactor, a point outside the subgroup of order n
  // would leak the secret modulo the small factor in key agreement.
  if (Cofactor != 1 && !InSubgroup(*point)) WrongPointFormat();
  return point;
}

bool TQbECCryptographyBI::InSubgroup(const TQbECPointBI& point) const {
  TQbECPointBI check;
  // Infinity is the wanted answer here, so MulRaw is used; MulPointWNAF would raise for it. The
  // scalar is the public order, so no blinding is needed.
  MulRaw(point, Order, check);
  return check.IsInfinity();
}

// ---- ECDSA

TBigInteger TQbECCryptographyBI::HashToInteger(const TBytes& hash) const {
  TBigInteger e = hash.empty() ? TBigInteger(0) : TBigInteger(hash);
  // A 64-byte digest with a 256-bit order has 512 - 256 = 256 excess bits, which are shifted out.
  // A shorter digest is used whole. The result can still be n or more, so callers reduce it.
  const int64_t excess = 8 * static_cast<int64_t>(hash.size()) - Order.BitCount();
  if (excess > 0) e = e.Shr_(static_cast<int32_t>(excess));
  return e;
}

TBigInteger TQbECCryptographyBI::SignatureS(const TBigInteger& k, const TBigInteger& e, const TBigInteger& d,
                                            const TBigInteger& r) const {
  // With n = 7, k = 3, e = 2, d = 4 and r = 5: the inverse of 3 is 5, d r mod 7 is 6, e + 6 mod 7
  // is 1, and s = 5.
  const TBigInteger kInv = k.ModInverse(Order);
  return kInv.ModMul(e.Add(d.ModMul(r, Order)).Mod_(Order), Order);
}

TBytes TQbECCryptographyBI::EncodeSignature(const TBigInteger& r, const TBigInteger& s) const {
  if (SSHFormat) {
    TSSH2DataStream stream;
    stream.WriteAsBigInteger(r.GetBytes());
    stream.WriteAsBigInteger(s.GetBytes());
    return stream.ToBytes();
  }
  TQbASN1Compiler der;
  if (!der.Parse(TQbASN1Description::asn1_EC_SIGN_DESC)) throw EQbError(TQbErrorCode::seWrongDataFormat);
  der.GetValueByName("R")->SetAsBigInteger(r.GetBytes());
  der.GetValueByName("S")->SetAsBigInteger(s.GetBytes());
  return der.Build();
}

// Rejects zero values, but leaves the upper bound, r and s below n, to VerifyHash. An exception
// raised while reading is turned into false there.
bool TQbECCryptographyBI::DecodeSignature(const TBytes& sign, TBigInteger& r, TBigInteger& s) const {
  if (SSHFormat) {
    TSSH2DataReader reader(sign);
    r = reader.ReadAsBigInteger();
    s = reader.ReadAsBigInteger();
  } else {
    TQbASN1Compiler der;
    if (!der.Parse(TQbASN1Description::asn1_EC_SIGN_DESC, sign)) return false;
    r = TBigInteger(der.GetValueByName("R")->GetAsBigInteger());
    s = TBigInteger(der.GetValueByName("S")->GetAsBigInteger());
  }
  // Only the one encoding of (r, s): no negative or padded integers, no
  // bytes after the signature.
  if (r.IsZero() || s.IsZero()) return false;
  return EncodeSignature(r, s) == sign;
}

TBytes TQbECCryptographyBI::SignHash(const TBytes& hash, const TPersistent* privateKoef,
                                     const TQbCustomECPoint* /*publicPoint*/) {
  CheckPrepared();
  const auto* field = dynamic_cast<const TBigIntegerField*>(privateKoef);
  if (!field) InvalidArgs();
  const TBigInteger& d = field->Value;
  // Outside 1..n-1 the value is no private coefficient of this curve.
  if (d.IsNegativeOrZero() || d.GreaterOrEqual(Order)) InvalidArgs();
  const TBigInteger e = HashToInteger(hash);
  for (int attempt = 0; attempt < kMaxDraws; ++attempt) {
    // Each attempt needs a fresh secret nonce: two digests signed with the same k would let anyone
    // compute d.
    const TBigInteger k = GenerateRandomKoef(nullptr);
    const auto kG = MulPointSecret(Base, k);
    const TBigInteger r = kG->X.Mod_(Order);
    // With r = 0 the private key would drop out of s, and s = 0 has no inverse for the verifier,
    // so either case starts over with a new k.
    if (r.IsZero()) continue;
    const TBigInteger s = SignatureS(k, e, d, r);
    if (s.IsZero()) continue;
    return EncodeSignature(r, s);
  }
  throw EQbError(TQbErrorCode::seInternalError);
}

bool TQbECCryptographyBI::VerifyHash(const TBytes& hash, const TBytes& sign, const TQbCustomECPoint* publicPoint) {
  // The try block covers the whole check, so an unprepared curve also gives false instead of an
  // exception.
  try {
    CheckPrepared();
    const auto* q = dynamic_cast<const TQbECPointBI*>(publicPoint);
    if (!q || !q->Z.Equal(TBigInteger(1)) || !IsPointBelongTo(*q)) return false;
    TBigInteger r, s;
    if (!DecodeSignature(sign, r, s)) return false;
    if (r.GreaterOrEqual(Order) || s.GreaterOrEqual(Order)) return false;
    const TBigInteger e = HashToInteger(hash);
    const TBigInteger w = s.ModInverse(Order);
    // Continuing the numbers at SignatureS: w, the inverse of 5 modulo 7, is 3, u1 = 6 and u2 = 1.
    // Then u1 + u2 d = 10 mod 7 = 3, the nonce k, so the sum is the point whose x gave r.
    const TBigInteger u1 = e.Mod_(Order).ModMul(w, Order);
    const TBigInteger u2 = r.ModMul(w, Order);
    TBigInteger x;
    if (!LinearCombinationX(u1, u2, *q, x)) return false;
    // x is a field element and can exceed n, so it is reduced as in SignHash before the
    // comparison.
    return x.Mod_(Order).Equal(r);
  } catch (const Exception&) {
    return false;
  }
}

bool TQbECCryptographyBI::LinearCombinationX(const TBigInteger& u1, const TBigInteger& u2, const TQbECPointBI& q,
                                             TBigInteger& x) const {
  TQbECPointBI p1, p2, sum;
  MulRaw(Base, u1, p1);
  MulRaw(q, u2, p2);
  // u1 is zero when the digest is a multiple of n, which makes p1 infinity; ToAffineCoord would
  // raise for that. Otherwise both are made affine, as AddPoints may require for its second
  // operand.
  if (!p1.IsInfinity()) ToAffineCoord(p1);
  if (!p2.IsInfinity()) ToAffineCoord(p2);
  AddPoints(p1, p2, sum);
  // Infinity has no x coordinate, so no signature can match it.
  if (sum.IsInfinity()) return false;
  ToAffineCoord(sum);
  x = sum.X;
  return true;
}

// ---- curve objects by name

std::unique_ptr<TQbCustomECCryptography> CreateECCryptography(TQbECName name) {
  const TQbECParameters& row = EllipticCurvesParameters(name);
  switch (row.Kind) {
    case TQbECKind::Fp:
      return std::make_unique<TQbECCryptographyFp>(row);
    case TQbECKind::F2m:
      return std::make_unique<TQbECCryptographyF2m>(row);
    case TQbECKind::x25519:
      // The row's numbers are not needed here. The object starts as phPure, so for an Ed25519 key
      // the caller has to set PreHashType to phHash.
      return std::make_unique<TQbECCryptographyX25519>();
  }
  throw EQbError(TQbErrorCode::seUnknownEllipticCurveId);
}

}  // namespace ombrix
