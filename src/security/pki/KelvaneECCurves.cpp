// The group law of the big-integer curves: Jacobian coordinates over GF(p),
// Lopez-Dahab (a = 0 or 1) or affine coordinates over GF(2^m), and the
// square roots that decompress a point.
#include "security/crypto/QbErrors.h"
#include "security/pki/KelvaneEC.h"
#include "security/pki/KelvaneECFixed.h"

namespace ombrix {

namespace {

// Adds, doubles, negates, checks and decompresses points on two kinds of elliptic curve. Each
// class validates its parameters in Prepare and precomputes what reduction by P needs, so Prepare
// must come before any arithmetic. Points are X, Y, Z with Z = 0 for infinity; sums and doublings
// may leave another Z, and ToAffineCoord pays for one inversion to bring it back to 1. The binary
// class picks its formulas from the size of A, the same way for adding and doubling, so that both
// agree on what Z means.
[[noreturn]] void InvalidArgs() { throw EQbError(TQbErrorCode::seInvalidInputArgs); }
[[noreturn]] void NotInitialized() { throw EQbError(TQbErrorCode::seECCryptographyNotInitialized); }
[[noreturn]] void Infinitive() { throw EQbError(TQbErrorCode::sePointInfinitive); }

bool IsOne(const TBigInteger& v) { return v.DataLength() == 1 && v.Data()[0] == 1; }

void CheckCoordinates(const TQbECPointBI& point) {
  if (point.X.IsNegative() || point.Y.IsNegative()) InvalidArgs();
}

}  // namespace

// ---- TQbECCryptographyFp

TQbECCryptographyFp::TQbECCryptographyFp(const TQbECParameters& params) : TQbECCryptographyBI(params) { Prepare(); }

TQbECCryptographyFp::~TQbECCryptographyFp() = default;

std::unique_ptr<TQbCustomECCryptography> TQbECCryptographyFp::NewInstance() const {
  return std::make_unique<TQbECCryptographyFp>();
}

void TQbECCryptographyFp::Prepare() {
  // The halving in AddPoints and the parity choice in DecompressY both need an odd P.
  if (P.IsNegativeOrZero() || !P.IsOdd()) NotInitialized();
  P.PrepareForBarrettReduction();
  if (!Order.IsNegativeOrZero()) Order.PrepareForBarrettReduction();
  // Comes last because it reads P, A, B and Order; a null result leaves the general big-integer
  // code in use.
  FFixed = TFixed::Create(*this);
}

TBigInteger TQbECCryptographyFp::Red(const TBigInteger& value) const { return value.BarrettReduction(P); }

// Expects a and b in [0, p), so that only a negative difference needs Red. With p = 23, 5 - 9 = -4
// becomes 19.
TBigInteger TQbECCryptographyFp::SubMod(const TBigInteger& a, const TBigInteger& b) const {
  TBigInteger d = a.Minus(b);
  return d.IsNegative() ? Red(d) : d;
}

void TQbECCryptographyFp::Invert(TQbECPointBI& point) const {
  // Y = 0 is its own negative and is skipped, since P - 0 would give P, which is outside the
  // field.
  if (!point.Y.IsZero() && !point.Z.IsZero()) point.Y = P.Minus(point.Y);
}

// Affine x is X / Z^2 and y is Y / Z^3. With m = 3x^2 + a z^4 and s = 4 x y^2, the result is X =
// m^2 - 2s, Y = m(s - X) - 8y^4, Z = 2yz. On y^2 = x^3 + x + 1 mod 23, (3, 10, 1) gives m = 5, s =
// 4 and (17, 21, 20), which is (7, 12) in affine form. A point with y = 0 gets Z = 0, hence
// infinity.
void TQbECCryptographyFp::DblPoint(const TQbECPointBI& p1, TQbECPointBI& r) const {
  if (p1.Z.IsZero()) {
    SetToInfinity(r);
    return;
  }
  const bool z1IsOne = IsOne(p1.Z);
  // Copies, because r may be the same object as p1 and r.Z is written before x1 and y1 are last
  // read.
  const TBigInteger x1 = p1.X, y1 = p1.Y, z1 = p1.Z;
  TBigInteger m = Red(x1.Mul(x1).Mul(3));
  if (z1IsOne) {
    m = Red(m.Add(A));
  } else {
    const TBigInteger z2 = Red(z1.Mul(z1));
    m = Red(m.Add(A.Mul(Red(z2.Mul(z2)))));
  }
  r.Z = z1IsOne ? Red(y1.Shl_(1)) : Red(y1.Mul(z1).Shl_(1));
  const TBigInteger y2 = Red(y1.Mul(y1));
  const TBigInteger s = Red(x1.Mul(y2).Shl_(2));
  r.X = SubMod(Red(m.Mul(m)), Red(s.Shl_(1)));
  const TBigInteger t = Red(y2.Mul(y2).Shl_(3));
  r.Y = SubMod(Red(m.Mul(SubMod(s, r.X))), t);
}

void TQbECCryptographyFp::AddPoints(const TQbECPointBI& p0, const TQbECPointBI& p1, TQbECPointBI& r) const {
  if (&p0 == &p1 || p0.Equals(&p1)) {
    DblPoint(p0, r);
    return;
  }
  if (AddInfinity(p0, p1, r)) return;
  const bool z0IsOne = IsOne(p0.Z), z1IsOne = IsOne(p1.Z);
  TBigInteger u0 = p0.X, s0 = p0.Y, u1 = p1.X, s1 = p1.Y;
  // Cross-multiplying by the other point's Z^2 and Z^3 puts both points over a common denominator,
  // so that u0, u1 and s0, s1 compare directly.
  if (!z1IsOne) {
    const TBigInteger z2 = Red(p1.Z.Mul(p1.Z));
    u0 = Red(u0.Mul(z2));
    s0 = Red(s0.Mul(Red(z2.Mul(p1.Z))));
  }
  if (!z0IsOne) {
    const TBigInteger z2 = Red(p0.Z.Mul(p0.Z));
    u1 = Red(u1.Mul(z2));
    s1 = Red(s1.Mul(Red(z2.Mul(p0.Z))));
  }
  const TBigInteger w = SubMod(u0, u1), rr = SubMod(s0, s1);
  // Equal x means the same point, perhaps with another Z, or its negative. The general formula
  // would give Z = 0 for both, so the first case must go to DblPoint.
  if (w.IsZero()) {
    if (rr.IsZero()) {
      const TQbECPointBI copy = p0;
      DblPoint(copy, r);
    } else {
      SetToInfinity(r);
    }
    return;
  }
  const TBigInteger t = u0.Add(u1), m = s0.Add(s1);
  TBigInteger z2 = w;
  if (!z0IsOne) z2 = Red(z2.Mul(p0.Z));
  if (!z1IsOne) z2 = Red(z2.Mul(p1.Z));
  const TBigInteger w2 = Red(w.Mul(w));
  const TBigInteger tw2 = Red(t.Mul(w2));
  const TBigInteger x2 = SubMod(Red(rr.Mul(rr)), tw2);
  const TBigInteger v = SubMod(tw2, Red(x2.Shl_(1)));
  TBigInteger y2 = SubMod(Red(v.Mul(rr)), Red(Red(m.Mul(w2)).Mul(w)));
  // The formula yields 2Y. Adding the odd P to an odd value makes it even without changing it
  // modulo p, so the shift halves exactly: with p = 23, 7 becomes 30, then 15.
  if (y2.IsOdd()) y2 = y2.Add(P);
  r.X = x2;
  r.Y = y2.Shr_(1);
  r.Z = z2;
}

void TQbECCryptographyFp::ToAffineCoord(TQbECPointBI& point) const {
  if (point.Z.IsZero()) Infinitive();
  if (IsOne(point.Z)) return;
  const TBigInteger l = point.Z.ModInverse(P);
  const TBigInteger l2 = Red(l.Mul(l));
  point.X = Red(point.X.Mul(l2));
  point.Y = Red(point.Y.Mul(Red(l2.Mul(l))));
  point.Z = TBigInteger(1);
}

// Reads X and Y as affine and ignores Z, so convert the point first. Negative coordinates throw,
// but values of p or more are merely reduced; IsFieldElement is the range check.
bool TQbECCryptographyFp::IsPointBelongTo(const TQbECPointBI& point) const {
  if (P.IsZero()) NotInitialized();
  CheckCoordinates(point);
  const TBigInteger& x = point.X;
  const TBigInteger lhs = Red(point.Y.Mul(point.Y));
  const TBigInteger rhs = Red(Red(x.Mul(x)).Add(A).Mul(x).Add(B));
  return lhs.Equal(rhs);
}

bool TQbECCryptographyFp::IsFieldElement(const TBigInteger& value) const {
  return !value.IsNegative() && value.Less(P);
}

// Leaves y untouched when it returns false.
bool TQbECCryptographyFp::DecompressY(const TBigInteger& x, int yBit, TBigInteger& y) const {
  const TBigInteger alpha = Red(Red(x.Mul(x)).Add(A).Mul(x).Add(B));
  TBigInteger root;
  if (alpha.IsZero()) {
    root = TBigInteger(0);
  } else if (P.GetBit(0) && P.GetBit(1)) {
    // p = 3 mod 4
    root = alpha.ModPow(P.Add(1).Shr_(2), P);
  } else {
    // Tonelli-Shanks: p - 1 = q 2^s with q odd.
    TBigInteger q = P.Minus(1);
    int32_t s = 0;
    while (!q.IsOdd()) {
      q = q.Shr_(1);
      ++s;
    }
    // A z with z^((p-1)/2) = -1 is a non-residue, and its power c = z^q drives the corrections
    // below.
    const TBigInteger pMinus1 = P.Minus(1), half = pMinus1.Shr_(1);
    TBigInteger z(2);
    while (!z.ModPow(half, P).Equal(pMinus1)) z = z.Add(1);
    TBigInteger c = z.ModPow(q, P), t = alpha.ModPow(q, P);
    root = alpha.ModPow(q.Add(1).Shr_(1), P);
    int32_t m = s;
    // Keeps root^2 = alpha t while the order of t shrinks, so root is right once t = 1. For p =
    // 13, alpha = 10: q = 3, s = 2, c = 8, t = 12, root = 9; one pass gives t = 1, root = 9 * 8
    // mod 13 = 7, and 49 mod 13 = 10.
    while (!IsOne(t)) {
      int32_t i = 0;
      TBigInteger t2 = t;
      while (!IsOne(t2)) {
        t2 = t2.ModMul(t2, P);
        if (++i == m) return false;  // no square root
      }
      TBigInteger b = c;
      for (int32_t j = 0; j < m - i - 1; ++j) b = b.ModMul(b, P);
      m = i;
      c = b.ModMul(b, P);
      t = t.ModMul(c, P);
      root = root.ModMul(b, P);
    }
  }
  // The p = 3 mod 4 power yields a number even when alpha has no root, so only this check catches
  // that case.
  if (!Red(root.Mul(root)).Equal(alpha)) return false;
  if (root.IsZero() && yBit) return false;
  // P is odd, so root and P - root differ in parity: for p = 13 and root 7, yBit 0 selects 6.
  y = (root.IsOdd() ? 1 : 0) == yBit ? root : P.Minus(root);
  return true;
}

// ---- TQbECCryptographyF2m

TQbECCryptographyF2m::TQbECCryptographyF2m(const TQbECParameters& params) : TQbECCryptographyBI(params) {
  Prepare();
}

std::unique_ptr<TQbCustomECCryptography> TQbECCryptographyF2m::NewInstance() const {
  return std::make_unique<TQbECCryptographyF2m>();
}

void TQbECCryptographyF2m::Prepare() {
  if (P.IsNegativeOrZero() || A.IsNegative()) NotInitialized();
  P.PrepareForGF2mCalc();
  if (!Order.IsNegativeOrZero()) Order.PrepareForBarrettReduction();
  // Only trinomials and pentanomials have a reduction.
  if (P.GetSetBitsArray().empty()) NotInitialized();
  // At most 1 means a is 0 or 1, which selects the Lopez-Dahab formulas; the affine ones serve a
  // larger a.
  ABitCount = A.BitCount();
}

bool TQbECCryptographyF2m::IsFieldElement(const TBigInteger& value) const {
  return !value.IsNegative() && value.BitCount() < P.BitCount();
}

void TQbECCryptographyF2m::AddPoints(const TQbECPointBI& p0, const TQbECPointBI& p1, TQbECPointBI& r) const {
  if (ABitCount <= 1)
    AddPointsGF2mLD(p0, p1, r);
  else
    AddPointsGF2m(p0, p1, r);
}

void TQbECCryptographyF2m::DblPoint(const TQbECPointBI& p1, TQbECPointBI& r) const {
  if (ABitCount <= 1)
    DblPointGF2mLD(p1, r);
  else
    DblPointGF2m(p1, r);
}

void TQbECCryptographyF2m::AddPointsGF2m(const TQbECPointBI& p0, const TQbECPointBI& p1, TQbECPointBI& r) const {
  if (AddInfinity(p0, p1, r)) return;
  const TBigInteger x1 = p0.X, y1 = p0.Y, x2 = p1.X, y2 = p1.Y;
  TBigInteger x3, y3;
  if (x1.Equal(x2)) {
    // The negative of (x, y) is (x, x + y), so equal x with unequal y sums to infinity. A point
    // with x = 0 is its own negative, and the division by x1 below could not handle it.
    if (!y1.Equal(y2) || x2.IsZero()) {
      SetToInfinity(r);
      return;
    }
    const TBigInteger l = x1.Xor_(y1.ModDiv_GF2m(x1, P));
    x3 = Sqr(l).Xor_(l).Xor_(A);
    y3 = Sqr(x1).Xor_(Mul(l.Xor_(TBigInteger(1)), x3));
  } else {
    const TBigInteger l = y1.Xor_(y2).ModDiv_GF2m(x1.Xor_(x2), P);
    x3 = Sqr(l).Xor_(l).Xor_(x1).Xor_(x2).Xor_(A);
    y3 = Mul(l, x1.Xor_(x3)).Xor_(x3).Xor_(y1);
  }
  r.X = x3;
  r.Y = y3;
  r.Z = TBigInteger(1);
}

// Mixed addition with x = X / Z and y = Y / Z^2: p0 may have any Z, but a finite p1 must be
// affine, so a loop may accumulate only in p0.
void TQbECCryptographyF2m::AddPointsGF2mLD(const TQbECPointBI& p0, const TQbECPointBI& p1, TQbECPointBI& r) const {
  if (AddInfinity(p0, p1, r)) return;
  if (!IsOne(p1.Z)) InvalidArgs();
  const TBigInteger x1 = p1.X, y1 = p1.Y, z0 = p0.Z;
  const TBigInteger z0sq = Sqr(z0);
  const TBigInteger b = p0.X.Xor_(Mul(z0, x1));
  TBigInteger c = Mul(z0, b);
  const TBigInteger a = p0.Y.Xor_(Mul(z0sq, y1));
  // b = 0 means equal x; then a = 0 means equal y as well, and the sum formula would collapse to Z
  // = 0 instead of doubling.
  if (b.IsZero()) {
    if (a.IsZero()) {
      const TQbECPointBI copy = p1;
      DblPointGF2mLD(copy, r);
    } else {
      SetToInfinity(r);
    }
    return;
  }
  const TBigInteger z3 = Sqr(c);
  const TBigInteger d = Mul(c, a);
  if (ABitCount == 1) c = c.Xor_(z0sq);
  const TBigInteger x3 = Sqr(a).Xor_(d).Xor_(Mul(Sqr(b), c));
  const TBigInteger f = x3.Xor_(Mul(x1, z3));
  const TBigInteger g = d.Xor_(z3);
  r.Y = Mul(g, f).Xor_(Mul(x1.Xor_(y1), Sqr(z3)));
  r.X = x3;
  r.Z = z3;
}

void TQbECCryptographyF2m::DblPointGF2mLD(const TQbECPointBI& p1, TQbECPointBI& r) const {
  if (p1.Z.IsZero()) {
    SetToInfinity(r);
    return;
  }
  const TBigInteger x1sq = Sqr(p1.X), z1sq = Sqr(p1.Z), y1sq = Sqr(p1.Y);
  const TBigInteger bz4 = Mul(B, Sqr(z1sq));
  // For x = 0 this is 0, so doubling a point of order two gives infinity without a test.
  const TBigInteger z3 = Mul(x1sq, z1sq);
  const TBigInteger x3 = Sqr(x1sq).Xor_(bz4);
  TBigInteger inner = y1sq.Xor_(bz4);
  if (ABitCount == 1) inner = inner.Xor_(z3);
  r.Y = Mul(bz4, z3).Xor_(Mul(x3, inner));
  r.X = x3;
  r.Z = z3;
}

void TQbECCryptographyF2m::ToAffineCoord(TQbECPointBI& point) const {
  if (point.Z.IsZero()) Infinitive();
  if (IsOne(point.Z)) return;
  const TBigInteger l = point.Z.ModInv_GF2m(P);
  point.X = Mul(point.X, l);
  point.Y = Mul(point.Y, Sqr(l));
  point.Z = TBigInteger(1);
}

void TQbECCryptographyF2m::Invert(TQbECPointBI& point) const {
  if (point.Z.IsZero()) return;
  // The rule -(x, y) = (x, x + y) holds for affine coordinates, so the caller's point also comes
  // back with Z = 1.
  ToAffineCoord(point);
  point.Y = point.X.Xor_(point.Y);
}

bool TQbECCryptographyF2m::IsPointBelongTo(const TQbECPointBI& point) const {
  if (P.IsZero()) NotInitialized();
  CheckCoordinates(point);
  const TBigInteger& x = point.X;
  // Nested form of x^3 + a x^2 + x y + b + y^2, which is zero exactly on the curve, as adding and
  // subtracting are both XOR here.
  const TBigInteger sum = Mul(Mul(x.Xor_(A), x).Xor_(point.Y), x).Xor_(B).Xor_(Sqr(point.Y));
  return sum.IsZero();
}

bool TQbECCryptographyF2m::DecompressY(const TBigInteger& x, int yBit, TBigInteger& y) const {
  const int32_t m = P.BitCount() - 1;
  if (x.IsZero()) {
    // y^2 = b: y = b^(2^(m-1)), whose parity bit is 0 by definition.
    if (yBit) return false;
    y = B;
    for (int32_t i = 0; i < m - 1; ++i) y = Sqr(y);
    return true;
  }
  if (m % 2 == 0) return false;  // only odd m has the half-trace
  // y = x z where z^2 + z = beta = x + a + b / x^2.
  const TBigInteger beta = x.Xor_(A).Xor_(B.ModDiv_GF2m(Sqr(x), P));
  // Half-trace: the sum of beta^(4^i) for i from 0 to (m-1)/2. For m = 3 that is beta + beta^4.
  TBigInteger z = beta, t = beta;
  for (int32_t i = 1; i <= (m - 1) / 2; ++i) {
    t = Sqr(Sqr(t));
    z = z.Xor_(t);
  }
  // Fails when beta has trace 1, where z^2 + z = beta has no solution and x belongs to no point.
  if (!Sqr(z).Xor_(z).Equal(beta)) return false;
  // The two solutions are z and z + 1, so yBit is the low bit of y / x here, not of y.
  if (z.GetBit(0) != yBit) z = z.Xor_(TBigInteger(1));
  y = Mul(x, z);
  return true;
}

}  // namespace ombrix
