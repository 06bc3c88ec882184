#include "security/crypto/QbEC25519.h"

#include <cstring>

#include "security/crypto/QbConstTime.h"
#include "security/crypto/QbHash.h"

namespace ombrix {

namespace {

// An integer modulo p = 2^255 - 19 in sixteen signed limbs of 16 bits (limb i
// has weight 2^(16 i)). Sums and differences may leave the limb range; every
// product is carried back into it.
struct Fe {
  int64_t v[16];
};

Fe FeSmall(int64_t x) {
  Fe r{};
  r.v[0] = x & 0xFFFF;
  r.v[1] = x >> 16;
  return r;
}

void Carry(Fe& o) {
  for (int i = 0; i < 16; ++i) {
    o.v[i] += int64_t{1} << 16;
    const int64_t c = o.v[i] >> 16;
    if (i < 15)
      o.v[i + 1] += c - 1;
    else
      o.v[0] += 38 * (c - 1);  // 2^256 = 38 (mod p)
    o.v[i] -= c * (int64_t{1} << 16);
  }
}

Fe Add(const Fe& a, const Fe& b) {
  Fe r;
  for (int i = 0; i < 16; ++i) r.v[i] = a.v[i] + b.v[i];
  return r;
}

Fe Sub(const Fe& a, const Fe& b) {
  Fe r;
  for (int i = 0; i < 16; ++i) r.v[i] = a.v[i] - b.v[i];
  return r;
}

Fe Mul(const Fe& a, const Fe& b) {
  int64_t t[31] = {};
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j) t[i + j] += a.v[i] * b.v[j];
  for (int i = 0; i < 15; ++i) t[i] += 38 * t[i + 16];
  Fe r;
  for (int i = 0; i < 16; ++i) r.v[i] = t[i];
  Carry(r);
  Carry(r);
  return r;
}

Fe Sqr(const Fe& a) { return Mul(a, a); }

// Swaps a and b when bit is 1, without a branch on it.
void CondSwap(Fe& a, Fe& b, int64_t bit) {
  const int64_t mask = -bit;
  for (int i = 0; i < 16; ++i) {
    const int64_t t = mask & (a.v[i] ^ b.v[i]);
    a.v[i] ^= t;
    b.v[i] ^= t;
  }
}

// The canonical 32-byte encoding (fully reduced modulo p).
void Pack(uint8_t out[32], const Fe& n) {
  Fe t = n;
  Carry(t);
  Carry(t);
  Carry(t);
  for (int pass = 0; pass < 2; ++pass) {
    Fe m;
    m.v[0] = t.v[0] - 0xFFED;
    for (int i = 1; i < 15; ++i) {
      m.v[i] = t.v[i] - 0xFFFF - ((m.v[i - 1] >> 16) & 1);
      m.v[i - 1] &= 0xFFFF;
    }
    m.v[15] = t.v[15] - 0x7FFF - ((m.v[14] >> 16) & 1);
    const int64_t borrow = (m.v[15] >> 16) & 1;
    m.v[14] &= 0xFFFF;
    CondSwap(t, m, 1 - borrow);  // keep t - p when it did not go negative
  }
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = static_cast<uint8_t>(t.v[i] & 0xFF);
    out[2 * i + 1] = static_cast<uint8_t>((t.v[i] >> 8) & 0xFF);
  }
}

// Bit 255 is ignored; values from p upwards are taken modulo p by the
// arithmetic.
Fe Unpack(const uint8_t in[32]) {
  Fe r;
  for (int i = 0; i < 16; ++i) r.v[i] = in[2 * i] + (int64_t{in[2 * i + 1]} << 8);
  r.v[15] &= 0x7FFF;
  return r;
}

// base^e for a public exponent given as 32 little-endian bytes.
Fe Pow(const Fe& base, const uint8_t e[32]) {
  Fe r = FeSmall(1);
  for (int i = 255; i >= 0; --i) {
    r = Sqr(r);
    if ((e[i >> 3] >> (i & 7)) & 1) r = Mul(r, base);
  }
  return r;
}

// Exponents: p - 2 (inverse), (p - 5) / 8 (square roots), (p - 1) / 4.
constexpr uint8_t kExpInverse[32] = {0xEB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
constexpr uint8_t kExpSqrt[32] = {0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
constexpr uint8_t kExpQuarter[32] = {0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F};

Fe Invert(const Fe& a) { return Pow(a, kExpInverse); }

bool FeEqual(const Fe& a, const Fe& b) {
  uint8_t x[32], y[32];
  Pack(x, a);
  Pack(y, b);
  return ct::Equal(x, y, 32);
}

int Parity(const Fe& a) {
  uint8_t x[32];
  Pack(x, a);
  return x[0] & 1;
}

// A point of the twisted Edwards curve -x^2 + y^2 = 1 + d x^2 y^2 in extended
// coordinates (X : Y : Z : T), x = X/Z, y = Y/Z, T = XY/Z.
struct Point {
  Fe X, Y, Z, T;
};

struct Constants {
  Fe d, d2, sqrtM1;
  Point base;
};

const Constants& Curve();

Point Neutral() { return Point{FeSmall(0), FeSmall(1), FeSmall(1), FeSmall(0)}; }

// The unified addition of the a = -1 curve; complete, so it also doubles.
Point PointAdd(const Point& p, const Point& q) {
  const Fe a = Mul(Sub(p.Y, p.X), Sub(q.Y, q.X));
  const Fe b = Mul(Add(p.Y, p.X), Add(q.Y, q.X));
  const Fe c = Mul(Mul(p.T, q.T), Curve().d2);
  Fe d = Mul(p.Z, q.Z);
  d = Add(d, d);
  const Fe e = Sub(b, a), f = Sub(d, c), g = Add(d, c), h = Add(b, a);
  return Point{Mul(e, f), Mul(h, g), Mul(g, f), Mul(e, h)};
}

void PointSwap(Point& p, Point& q, int64_t bit) {
  CondSwap(p.X, q.X, bit);
  CondSwap(p.Y, q.Y, bit);
  CondSwap(p.Z, q.Z, bit);
  CondSwap(p.T, q.T, bit);
}

// s * p for a 256-bit little-endian scalar: a ladder whose sequence of field
// operations does not depend on the scalar.
Point ScalarMul(const Point& p, const uint8_t s[32]) {
  Point r0 = Neutral(), r1 = p;
  for (int i = 255; i >= 0; --i) {
    const int64_t bit = (s[i >> 3] >> (i & 7)) & 1;
    PointSwap(r0, r1, bit);
    r1 = PointAdd(r1, r0);
    r0 = PointAdd(r0, r0);
    PointSwap(r0, r1, bit);
  }
  return r0;
}

void PointEncode(uint8_t out[32], const Point& p) {
  const Fe zi = Invert(p.Z);
  const Fe x = Mul(p.X, zi), y = Mul(p.Y, zi);
  Pack(out, y);
  out[31] = static_cast<uint8_t>(out[31] ^ (Parity(x) << 7));
}

// y encodings from p to 2^255 - 1 are not canonical.
bool IsCanonicalY(const uint8_t in[32]) {
  uint8_t y[32];
  std::memcpy(y, in, 32);
  y[31] &= 0x7F;
  uint8_t packed[32];
  Pack(packed, Unpack(y));
  return std::memcmp(packed, y, 32) == 0;
}

// The point of a 32-byte encoding (RFC 8032 section 5.1.3); false for a y
// with no x on the curve, a non-canonical y, or x = 0 with the sign bit set.
bool PointDecode(Point& out, const uint8_t in[32], const Constants& k) {
  if (!IsCanonicalY(in)) return false;
  const Fe one = FeSmall(1);
  const Fe y = Unpack(in);
  const Fe y2 = Sqr(y);
  const Fe u = Sub(y2, one);
  const Fe v = Add(Mul(k.d, y2), one);
  const Fe v3 = Mul(Sqr(v), v);
  const Fe v7 = Mul(Sqr(v3), v);
  Fe x = Mul(Mul(u, v3), Pow(Mul(u, v7), kExpSqrt));
  const Fe vx2 = Mul(v, Sqr(x));
  if (!FeEqual(vx2, u)) {
    if (!FeEqual(vx2, Sub(FeSmall(0), u))) return false;
    x = Mul(x, k.sqrtM1);
  }
  const int sign = in[31] >> 7;
  uint8_t xb[32];
  Pack(xb, x);
  bool xZero = true;
  for (uint8_t b : xb) xZero = xZero && b == 0;
  if (xZero && sign) return false;
  if ((xb[0] & 1) != sign) x = Sub(FeSmall(0), x);
  out = Point{x, y, one, Mul(x, y)};
  return true;
}

const Constants& Curve() {
  static const Constants k = [] {
    Constants c{};
    // d = -121665 / 121666; sqrt(-1) = 2^((p - 1) / 4).
    c.d = Mul(Sub(FeSmall(0), FeSmall(121665)), Invert(FeSmall(121666)));
    c.d2 = Add(c.d, c.d);
    c.sqrtM1 = Pow(FeSmall(2), kExpQuarter);
    // B: y = 4/5 with the even x.
    uint8_t b[32];
    std::memset(b, 0x66, 32);
    b[0] = 0x58;
    PointDecode(c.base, b, c);
    return c;
  }();
  return k;
}

// The group order L = 2^252 + 27742317777372353535851937790883648493.
constexpr int64_t kOrder[32] = {0xED, 0xD3, 0xF5, 0x5C, 0x1A, 0x63, 0x12, 0x58, 0xD6, 0x9C, 0xF7,
                                0xA2, 0xDE, 0xF9, 0xDE, 0x14, 0,    0,    0,    0,    0,    0,
                                0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

// out = x mod L, for x given as 64 signed byte-sized limbs (each below 2^63
// in magnitude after the products). No branch depends on the value.
void ReduceModOrder(uint8_t out[32], int64_t x[64]) {
  for (int i = 63; i >= 32; --i) {
    int64_t carry = 0;
    int j = i - 32;
    for (; j < i - 12; ++j) {
      x[j] += carry - 16 * x[i] * kOrder[j - (i - 32)];
      carry = (x[j] + 128) >> 8;
      x[j] -= carry * 256;
    }
    x[j] += carry;
    x[i] = 0;
  }
  int64_t carry = 0;
  for (int j = 0; j < 32; ++j) {
    x[j] += carry - (x[31] >> 4) * kOrder[j];
    carry = x[j] >> 8;
    x[j] &= 255;
  }
  for (int j = 0; j < 32; ++j) x[j] -= carry * kOrder[j];
  for (int i = 0; i < 32; ++i) {
    x[i + 1] += x[i] >> 8;
    out[i] = static_cast<uint8_t>(x[i] & 255);
  }
}

void Reduce64(uint8_t out[32], const uint8_t in[64]) {
  int64_t x[64];
  for (int i = 0; i < 64; ++i) x[i] = in[i];
  ReduceModOrder(out, x);
}

// True when the 32-byte little-endian scalar is below L.
bool IsBelowOrder(const uint8_t s[32]) {
  for (int i = 31; i >= 0; --i) {
    if (s[i] < kOrder[i]) return true;
    if (s[i] > kOrder[i]) return false;
  }
  return false;
}

TBytes Sha512(const uint8_t* data, size_t n) {
  THash_SHA2_512 h;
  return h.ComputeHash(data, 0, static_cast<int32_t>(n));
}

// The secret scalar a and the nonce prefix of a seed.
void ExpandSeed(const T32Bytes& seed, uint8_t a[32], uint8_t prefix[32]) {
  TBytes h = Sha512(seed.data(), seed.size());
  std::memcpy(a, h.data(), 32);
  std::memcpy(prefix, h.data() + 32, 32);
  a[0] &= 248;
  a[31] &= 63;
  a[31] |= 64;
  ct::SecureZero(h.data(), h.size());
}

}  // namespace

bool X25519IsAllZero(const T32Bytes& value) {
  uint8_t acc = 0;
  for (uint8_t b : value) acc |= b;
  return ct::IsZeroMask(acc) != 0;
}

bool X25519ScalarMult(T32Bytes& result, const T32Bytes& scalar, const T32Bytes& u) {
  uint8_t k[32];
  std::memcpy(k, scalar.data(), 32);
  k[0] &= 248;
  k[31] &= 127;
  k[31] |= 64;
  const Fe x1 = Unpack(u.data());
  const Fe a24 = FeSmall(121665);
  Fe x2 = FeSmall(1), z2 = FeSmall(0), x3 = x1, z3 = FeSmall(1);
  int64_t swap = 0;
  for (int t = 254; t >= 0; --t) {
    const int64_t bit = (k[t >> 3] >> (t & 7)) & 1;
    swap ^= bit;
    CondSwap(x2, x3, swap);
    CondSwap(z2, z3, swap);
    swap = bit;
    const Fe A = Add(x2, z2), AA = Sqr(A);
    const Fe B = Sub(x2, z2), BB = Sqr(B);
    const Fe E = Sub(AA, BB);
    const Fe C = Add(x3, z3), D = Sub(x3, z3);
    const Fe DA = Mul(D, A), CB = Mul(C, B);
    x3 = Sqr(Add(DA, CB));
    z3 = Mul(x1, Sqr(Sub(DA, CB)));
    x2 = Mul(AA, BB);
    z2 = Mul(E, Add(AA, Mul(a24, E)));
  }
  CondSwap(x2, x3, swap);
  CondSwap(z2, z3, swap);
  Pack(result.data(), Mul(x2, Invert(z2)));
  ct::SecureZero(k, sizeof k);
  return !X25519IsAllZero(result);
}

void X25519PublicFromPrivate(const T32Bytes& privateKey, T32Bytes& publicKey) {
  uint8_t a[32], prefix[32];
  ExpandSeed(privateKey, a, prefix);
  PointEncode(publicKey.data(), ScalarMul(Curve().base, a));
  ct::SecureZero(a, sizeof a);
  ct::SecureZero(prefix, sizeof prefix);
}

TBytes X25519Sign(const TBytes& message, const T32Bytes& privateKey) {
  uint8_t a[32], prefix[32];
  ExpandSeed(privateKey, a, prefix);
  const Point& base = Curve().base;
  // buffer: R || A || M; the prefix sits where A goes while r is hashed.
  TBytes buf(message.size() + 64);
  std::memcpy(buf.data() + 32, prefix, 32);
  if (!message.empty()) std::memcpy(buf.data() + 64, message.data(), message.size());
  uint8_t r[32];
  TBytes h = Sha512(buf.data() + 32, buf.size() - 32);
  Reduce64(r, h.data());
  PointEncode(buf.data(), ScalarMul(base, r));
  PointEncode(buf.data() + 32, ScalarMul(base, a));
  TBytes k = Sha512(buf.data(), buf.size());
  uint8_t kr[32];
  Reduce64(kr, k.data());
  int64_t x[64] = {};
  for (int i = 0; i < 32; ++i) x[i] = r[i];
  for (int i = 0; i < 32; ++i)
    for (int j = 0; j < 32; ++j) x[i + j] += int64_t{kr[i]} * a[j];
  ReduceModOrder(buf.data() + 32, x);
  buf.resize(64);
  ct::SecureZero(a, sizeof a);
  ct::SecureZero(prefix, sizeof prefix);
  ct::SecureZero(r, sizeof r);
  ct::SecureZero(h.data(), h.size());
  ct::SecureZero(x, sizeof x);
  return buf;
}

TBytes X25519Sign(const TBytes& message, const T32Bytes& privateKey, const T32Bytes& /*publicKey*/) {
  return X25519Sign(message, privateKey);
}

bool X25519VerifySign(const TBytes& message, const TBytes& signature, const T32Bytes& publicKey) {
  if (signature.size() != 64) return false;
  if (!IsBelowOrder(signature.data() + 32)) return false;
  const Constants& c = Curve();
  Point a;
  if (!PointDecode(a, publicKey.data(), c)) return false;
  TBytes buf(64 + message.size());
  std::memcpy(buf.data(), signature.data(), 32);
  std::memcpy(buf.data() + 32, publicKey.data(), 32);
  if (!message.empty()) std::memcpy(buf.data() + 64, message.data(), message.size());
  uint8_t k[32];
  Reduce64(k, Sha512(buf.data(), buf.size()).data());
  // S B - k A
  const Point negA{Sub(FeSmall(0), a.X), a.Y, a.Z, Sub(FeSmall(0), a.T)};
  const Point sum = PointAdd(ScalarMul(c.base, signature.data() + 32), ScalarMul(negA, k));
  uint8_t check[32];
  PointEncode(check, sum);
  return ct::Equal(check, signature.data(), 32);
}

}  // namespace ombrix
