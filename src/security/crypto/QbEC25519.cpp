#include "security/crypto/QbEC25519.h"

#include <cstring>

#include "security/crypto/QbConstTime.h"
#include "security/crypto/QbHash.h"

namespace ombrix {

namespace {

using u128 = unsigned __int128;

// An integer modulo p = 2^255 - 19 in five unsigned limbs of 51 bits (limb i
// has weight 2^(51 i)). Every operation leaves each limb below 2^52, which
// keeps the 128-bit sums of Mul and Sqr far from overflowing; Pack gives the
// canonical value. No operation branches on or indexes by the value.
struct Fe {
  uint64_t v[5];
};

constexpr uint64_t kMask51 = (uint64_t{1} << 51) - 1;

Fe FeSmall(uint64_t x) {
  Fe r{};
  r.v[0] = x & kMask51;
  r.v[1] = x >> 51;
  return r;
}

// One carry pass: limbs below 2^63 come out below 2^51, limb 0 below
// 2^51 + 19 * 2^12.
inline void Carry(Fe& a) {
  uint64_t c;
  c = a.v[0] >> 51;
  a.v[0] &= kMask51;
  a.v[1] += c;
  c = a.v[1] >> 51;
  a.v[1] &= kMask51;
  a.v[2] += c;
  c = a.v[2] >> 51;
  a.v[2] &= kMask51;
  a.v[3] += c;
  c = a.v[3] >> 51;
  a.v[3] &= kMask51;
  a.v[4] += c;
  c = a.v[4] >> 51;
  a.v[4] &= kMask51;
  a.v[0] += 19 * c;  // 2^255 = 19 (mod p)
}

inline Fe Add(const Fe& a, const Fe& b) {
  Fe r;
  for (int i = 0; i < 5; ++i) r.v[i] = a.v[i] + b.v[i];
  Carry(r);
  return r;
}

// a - b + 4p, so that no limb goes negative for limbs below 2^52.
inline Fe Sub(const Fe& a, const Fe& b) {
  constexpr uint64_t k4p0 = 4 * ((uint64_t{1} << 51) - 19), k4pi = 4 * ((uint64_t{1} << 51) - 1);
  Fe r;
  r.v[0] = a.v[0] + k4p0 - b.v[0];
  for (int i = 1; i < 5; ++i) r.v[i] = a.v[i] + k4pi - b.v[i];
  Carry(r);
  return r;
}

// Folds the five 128-bit column sums into limbs below 2^52.
inline Fe Reduce(u128 t0, u128 t1, u128 t2, u128 t3, u128 t4) {
  Fe r;
  t1 += static_cast<uint64_t>(t0 >> 51);
  r.v[0] = static_cast<uint64_t>(t0) & kMask51;
  t2 += static_cast<uint64_t>(t1 >> 51);
  r.v[1] = static_cast<uint64_t>(t1) & kMask51;
  t3 += static_cast<uint64_t>(t2 >> 51);
  r.v[2] = static_cast<uint64_t>(t2) & kMask51;
  t4 += static_cast<uint64_t>(t3 >> 51);
  r.v[3] = static_cast<uint64_t>(t3) & kMask51;
  const u128 top = t4 >> 51;
  r.v[4] = static_cast<uint64_t>(t4) & kMask51;
  const u128 low = static_cast<u128>(r.v[0]) + top * 19;
  r.v[0] = static_cast<uint64_t>(low) & kMask51;
  r.v[1] += static_cast<uint64_t>(low >> 51);
  return r;
}

[[gnu::always_inline]] inline Fe Mul(const Fe& a, const Fe& b) {
  const uint64_t a0 = a.v[0], a1 = a.v[1], a2 = a.v[2], a3 = a.v[3], a4 = a.v[4];
  const uint64_t b0 = b.v[0], b1 = b.v[1], b2 = b.v[2], b3 = b.v[3], b4 = b.v[4];
  const uint64_t b1_19 = 19 * b1, b2_19 = 19 * b2, b3_19 = 19 * b3, b4_19 = 19 * b4;
  const u128 t0 = static_cast<u128>(a0) * b0 + static_cast<u128>(a1) * b4_19 + static_cast<u128>(a2) * b3_19 +
                  static_cast<u128>(a3) * b2_19 + static_cast<u128>(a4) * b1_19;
  const u128 t1 = static_cast<u128>(a0) * b1 + static_cast<u128>(a1) * b0 + static_cast<u128>(a2) * b4_19 +
                  static_cast<u128>(a3) * b3_19 + static_cast<u128>(a4) * b2_19;
  const u128 t2 = static_cast<u128>(a0) * b2 + static_cast<u128>(a1) * b1 + static_cast<u128>(a2) * b0 +
                  static_cast<u128>(a3) * b4_19 + static_cast<u128>(a4) * b3_19;
  const u128 t3 = static_cast<u128>(a0) * b3 + static_cast<u128>(a1) * b2 + static_cast<u128>(a2) * b1 +
                  static_cast<u128>(a3) * b0 + static_cast<u128>(a4) * b4_19;
  const u128 t4 = static_cast<u128>(a0) * b4 + static_cast<u128>(a1) * b3 + static_cast<u128>(a2) * b2 +
                  static_cast<u128>(a3) * b1 + static_cast<u128>(a4) * b0;
  return Reduce(t0, t1, t2, t3, t4);
}

[[gnu::always_inline]] inline Fe Sqr(const Fe& a) {
  const uint64_t a0 = a.v[0], a1 = a.v[1], a2 = a.v[2], a3 = a.v[3], a4 = a.v[4];
  const uint64_t d0 = 2 * a0, d1 = 2 * a1, a3_19 = 19 * a3, a4_19 = 19 * a4, d2_19 = 2 * 19 * a2;
  const u128 t0 = static_cast<u128>(a0) * a0 + static_cast<u128>(d1) * a4_19 + static_cast<u128>(d2_19) * a3;
  const u128 t1 = static_cast<u128>(d0) * a1 + static_cast<u128>(d2_19) * a4 + static_cast<u128>(a3) * a3_19;
  const u128 t2 = static_cast<u128>(d0) * a2 + static_cast<u128>(a1) * a1 + static_cast<u128>(2 * a3) * a4_19;
  const u128 t3 = static_cast<u128>(d0) * a3 + static_cast<u128>(d1) * a2 + static_cast<u128>(a4) * a4_19;
  const u128 t4 = static_cast<u128>(d0) * a4 + static_cast<u128>(d1) * a3 + static_cast<u128>(a2) * a2;
  return Reduce(t0, t1, t2, t3, t4);
}

// a squared n times (n >= 1).
Fe SqrN(const Fe& a, int n) {
  Fe r = Sqr(a);
  for (int i = 1; i < n; ++i) r = Sqr(r);
  return r;
}

// a * s for a small public s (below 2^20).
inline Fe MulSmall(const Fe& a, uint64_t s) {
  return Reduce(static_cast<u128>(a.v[0]) * s, static_cast<u128>(a.v[1]) * s, static_cast<u128>(a.v[2]) * s,
                static_cast<u128>(a.v[3]) * s, static_cast<u128>(a.v[4]) * s);
}

// Swaps a and b when bit is 1, without a branch on it.
inline void CondSwap(Fe& a, Fe& b, uint64_t bit) {
  const uint64_t mask = 0 - bit;
  for (int i = 0; i < 5; ++i) {
    const uint64_t t = mask & (a.v[i] ^ b.v[i]);
    a.v[i] ^= t;
    b.v[i] ^= t;
  }
}

// The canonical 32-byte encoding (fully reduced modulo p).
void Pack(uint8_t out[32], const Fe& n) {
  Fe t = n;
  Carry(t);
  Carry(t);
  // Now t < 2^255 + 2^13 < 2p with every limb below 2^52: q is 1 exactly
  // when t >= p (t + 19 reaches 2^255), and t - q p = t + 19 q - q 2^255.
  uint64_t q = (t.v[0] + 19) >> 51;
  q = (t.v[1] + q) >> 51;
  q = (t.v[2] + q) >> 51;
  q = (t.v[3] + q) >> 51;
  q = (t.v[4] + q) >> 51;
  t.v[0] += 19 * q;
  uint64_t c = t.v[0] >> 51;
  t.v[0] &= kMask51;
  t.v[1] += c;
  c = t.v[1] >> 51;
  t.v[1] &= kMask51;
  t.v[2] += c;
  c = t.v[2] >> 51;
  t.v[2] &= kMask51;
  t.v[3] += c;
  c = t.v[3] >> 51;
  t.v[3] &= kMask51;
  t.v[4] += c;
  t.v[4] &= kMask51;  // drops the 2^255 of q p
  const uint64_t w0 = t.v[0] | (t.v[1] << 51);
  const uint64_t w1 = (t.v[1] >> 13) | (t.v[2] << 38);
  const uint64_t w2 = (t.v[2] >> 26) | (t.v[3] << 25);
  const uint64_t w3 = (t.v[3] >> 39) | (t.v[4] << 12);
  const uint64_t w[4] = {w0, w1, w2, w3};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 8; ++j) out[8 * i + j] = static_cast<uint8_t>(w[i] >> (8 * j));
}

inline uint64_t Load64(const uint8_t* p) {
  uint64_t r = 0;
  for (int i = 7; i >= 0; --i) r = (r << 8) | p[i];
  return r;
}

// Bit 255 is ignored; values from p upwards are taken modulo p by the
// arithmetic.
Fe Unpack(const uint8_t in[32]) {
  Fe r;
  r.v[0] = Load64(in) & kMask51;
  r.v[1] = (Load64(in + 6) >> 3) & kMask51;
  r.v[2] = (Load64(in + 12) >> 6) & kMask51;
  r.v[3] = (Load64(in + 19) >> 1) & kMask51;
  r.v[4] = (Load64(in + 24) >> 12) & kMask51;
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

// The exponent (p - 1) / 4, for the square root of -1.
constexpr uint8_t kExpQuarter[32] = {0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F};

// z^(2^250 - 1) and z^11, the common part of the fixed exponentiations
// below (the addition chain of the reference implementation).
void Pow250(const Fe& z, Fe& z250, Fe& z11) {
  const Fe z2 = Sqr(z);
  const Fe z9 = Mul(SqrN(z2, 2), z);
  z11 = Mul(z9, z2);
  const Fe z5 = Mul(Sqr(z11), z9);        // 2^5 - 1
  const Fe z10 = Mul(SqrN(z5, 5), z5);    // 2^10 - 1
  const Fe z20 = Mul(SqrN(z10, 10), z10);  // 2^20 - 1
  const Fe z40 = Mul(SqrN(z20, 20), z20);  // 2^40 - 1
  const Fe z50 = Mul(SqrN(z40, 10), z10);  // 2^50 - 1
  const Fe z100 = Mul(SqrN(z50, 50), z50);  // 2^100 - 1
  const Fe z200 = Mul(SqrN(z100, 100), z100);  // 2^200 - 1
  z250 = Mul(SqrN(z200, 50), z50);             // 2^250 - 1
}

// z^(p - 2) = z^(2^255 - 21): the inverse (0 stays 0).
Fe Invert(const Fe& z) {
  Fe z250, z11;
  Pow250(z, z250, z11);
  return Mul(SqrN(z250, 5), z11);
}

// z^((p - 5) / 8) = z^(2^252 - 3), for square roots.
Fe PowSqrt(const Fe& z) {
  Fe z250, z11;
  Pow250(z, z250, z11);
  return Mul(SqrN(z250, 2), z);
}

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

void PointSwap(Point& p, Point& q, uint64_t bit) {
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
    const uint64_t bit = (s[i >> 3] >> (i & 7)) & 1;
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
  Fe x = Mul(Mul(u, v3), PowSqrt(Mul(u, v7)));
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
  Fe x2 = FeSmall(1), z2 = FeSmall(0), x3 = x1, z3 = FeSmall(1);
  uint64_t swap = 0;
  for (int t = 254; t >= 0; --t) {
    const uint64_t bit = (k[t >> 3] >> (t & 7)) & 1;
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
    z2 = Mul(E, Add(AA, MulSmall(E, 121665)));
  }
  CondSwap(x2, x3, swap);
  CondSwap(z2, z3, swap);
  Pack(result.data(), Mul(x2, Invert(z2)));
  ct::SecureZero(k, sizeof k);
  ct::SecureZero(&x2, sizeof x2);
  ct::SecureZero(&z2, sizeof z2);
  ct::SecureZero(&x3, sizeof x3);
  ct::SecureZero(&z3, sizeof z3);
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
