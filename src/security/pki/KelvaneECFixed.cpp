// Constant-time multiplication by a secret on the prime curves. Field
// elements (modulo p) and scalars (modulo n) are arrays of a fixed number of
// 64-bit limbs in Montgomery form, the count a compile-time constant per
// curve size (4 for P-256, 6 for P-384), so that the loops unroll; every
// operation on them runs the same instructions and touches the same memory
// whatever the values. Points use the complete projective formulas of Renes,
// Costello and Batina (2016): addition by algorithm 1 (any a) or 4 (a = -3),
// doubling by the addition or by algorithm 6 (a = -3), valid for every pair
// of points of a curve of odd order, the point at infinity included;
// multiplication is a fixed 4-bit window whose table entry is read by a
// masked scan of the whole table.
#include "security/pki/KelvaneECFixed.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "security/crypto/QbConstTime.h"
#include "security/crypto/QbErrors.h"

namespace ombrix {

namespace {

using u128 = unsigned __int128;
// Multiplies a point by a secret scalar, finds the x of u1 G + u2 Q and computes the s of a
// signature, on prime curves of cofactor 1. TMontFieldN does the arithmetic for both p and n, and
// TFixedCurve builds the point formulas on it. Big integers enter through FromBig, stay in
// Montgomery form throughout and leave through ToBig; Init must succeed first. Create picks the
// limb count and returns null for a curve it cannot serve, and the TQbECCryptographyFp methods at
// the end then use the base class.
constexpr int kMaxLimbs = 9;  // 576 bits: P-521 and its order

// c_out:sum = a + b + c_in (c_in 0 or 1), without a branch.
inline uint8_t AddCarry(uint8_t carry, uint64_t a, uint64_t b, uint64_t& sum) {
#if defined(__x86_64__)
  // The intrinsic takes a pointer to unsigned long long, which may be a different type from
  // uint64_t, hence the separate variable.
  unsigned long long out;
  const uint8_t c = _addcarry_u64(carry, a, b, &out);
  sum = out;
  return c;
#else
  const u128 x = static_cast<u128>(a) + b + carry;
  sum = static_cast<uint64_t>(x);
  return static_cast<uint8_t>(x >> 64);
#endif
}

// b_out:diff = a - b - b_in (b_in 0 or 1), without a branch.
inline uint8_t SubBorrow(uint8_t borrow, uint64_t a, uint64_t b, uint64_t& diff) {
#if defined(__x86_64__)
  unsigned long long out;
  const uint8_t c = _subborrow_u64(borrow, a, b, &out);
  diff = out;
  return c;
#else
  const u128 x = static_cast<u128>(a) - b - borrow;
  diff = static_cast<uint64_t>(x);
  // A negative difference wraps modulo 2^128 and sets all the high bits, so bit 64 is the borrow:
  // 0 - 1 gives 1 here.
  return static_cast<uint8_t>((x >> 64) & 1);
#endif
}

// Arithmetic modulo an odd m of at most N limbs.
template <int N>
class TMontFieldN {
public:
  using Limbs = std::array<uint64_t, N>;

  // Sets up R = 2^(64 N) for this modulus, with One = R mod m (the Montgomery form of 1) and R2 =
  // R^2 mod m for FromBig. Returns false for an even modulus, for 1 and for one that does not fit.
  bool Init(const TBigInteger& modulus) {
    if (modulus.IsNegativeOrZero() || !modulus.IsOdd()) return false;
    const int32_t bits = modulus.BitCount();
    if (bits < 2 || bits > 64 * N) return false;
    FModulus = modulus;
    Load(M, modulus);
    uint64_t inv = 1;  // Newton: M[0]^-1 mod 2^64
    // An odd M[0] is its own inverse modulo 2, so 1 starts with one correct bit and each step
    // doubles that: 2, 4, 8, 16, 32, 64 after six. For M[0] = 3 the first steps give -1, then -5,
    // and 3 * -5 = -15 is 1 modulo 16.
    for (int i = 0; i < 6; ++i) inv *= 2 - M[0] * inv;
    M0Inv = 0 - inv;
    const TBigInteger r = TBigInteger(1).Shl_(64 * N);
    Load(One, r.Mod_(modulus));
    Load(R2, r.Mul(r).Mod_(modulus));
    return true;
  }

  // r = a b / R mod m; a, b below m. Each row adds the low and the high
  // halves of its products in two carry chains (add-with-carry, no 128-bit
  // sums of three terms), then reduces by one limb.
  void Mul(Limbs& r, const Limbs& a, const Limbs& b) const {
    // One limb beyond N holds the running sum's overflow and another its carries. The result is
    // built here, so r may be the same array as a or b.
    uint64_t t[N + 2] = {};
    #pragma GCC unroll 16
    for (int i = 0; i < N; ++i) {
      uint64_t lo[N], hi[N];
      #pragma GCC unroll 16
      for (int j = 0; j < N; ++j) {
        const u128 p = static_cast<u128>(a[j]) * b[i];
        lo[j] = static_cast<uint64_t>(p);
        hi[j] = static_cast<uint64_t>(p >> 64);
      }
      uint8_t c = 0;
      #pragma GCC unroll 16
      for (int j = 0; j < N; ++j) c = AddCarry(c, t[j], lo[j], t[j]);
      c = AddCarry(c, t[N], 0, t[N]);
      t[N + 1] = c;
      c = 0;
      #pragma GCC unroll 16
      // The high halves weigh one limb more than the low ones, hence t[j + 1].
      for (int j = 0; j < N; ++j) c = AddCarry(c, t[j + 1], hi[j], t[j + 1]);
      t[N + 1] += c;
      // q makes t + q m divisible by 2^64. The same in decimal with m = 7: the negated inverse of
      // 7 modulo 10 is 7, so t = 12 gives q = 2 * 7 mod 10 = 4, and 12 + 28 = 40 ends in 0.
      const uint64_t q = t[0] * M0Inv;
      #pragma GCC unroll 16
      for (int j = 0; j < N; ++j) {
        const u128 p = static_cast<u128>(q) * M[j];
        lo[j] = static_cast<uint64_t>(p);
        hi[j] = static_cast<uint64_t>(p >> 64);
      }
      c = 0;
      #pragma GCC unroll 16
      for (int j = 0; j < N; ++j) c = AddCarry(c, t[j], lo[j], t[j]);  // t[0] becomes 0
      c = AddCarry(c, t[N], 0, t[N]);
      t[N + 1] += c;
      c = 0;
      #pragma GCC unroll 16
      for (int j = 0; j < N; ++j) c = AddCarry(c, t[j + 1], hi[j], t[j + 1]);
      t[N + 1] += c;
      #pragma GCC unroll 16
      // Dropping the zero limb divides by 2^64; N such rows make up the division by R.
      for (int j = 0; j <= N; ++j) t[j] = t[j + 1];
      t[N + 1] = 0;
    }
    // t < 2m: subtract m unless that borrows past t[N].
    Limbs d;
    uint8_t borrow = 0;
    #pragma GCC unroll 16
    for (int j = 0; j < N; ++j) borrow = SubBorrow(borrow, t[j], M[j], d[j]);
    // t is kept only if t[N] is 0 and the subtraction borrowed, that is t < m. If t[N] is 1, the
    // borrow merely cancels it and d is the right result.
    const uint64_t keep = 0 - ((~t[N] & borrow) & 1);
    #pragma GCC unroll 16
    for (int j = 0; j < N; ++j) r[j] = (t[j] & keep) | (d[j] & ~keep);
  }

  void Add(Limbs& r, const Limbs& a, const Limbs& b) const {
    Limbs s, d;
    uint8_t carry = 0, borrow = 0;
    #pragma GCC unroll 16
    for (int j = 0; j < N; ++j) carry = AddCarry(carry, a[j], b[j], s[j]);
    #pragma GCC unroll 16
    for (int j = 0; j < N; ++j) borrow = SubBorrow(borrow, s[j], M[j], d[j]);
    // Keeps s only if it did not overflow and is below m. With m = 7, 2 + 3 = 5 borrows and stays,
    // while 3 + 5 = 8 becomes 1. Operands must be below m, because m is subtracted at most once.
    const uint64_t keep = 0 - static_cast<uint64_t>((1 - carry) & borrow & 1);
    #pragma GCC unroll 16
    for (int j = 0; j < N; ++j) r[j] = (s[j] & keep) | (d[j] & ~keep);
  }

  void Sub(Limbs& r, const Limbs& a, const Limbs& b) const {
    Limbs d;
    uint8_t borrow = 0, carry = 0;
    #pragma GCC unroll 16
    for (int j = 0; j < N; ++j) borrow = SubBorrow(borrow, a[j], b[j], d[j]);
    const uint64_t mask = 0 - static_cast<uint64_t>(borrow);
    #pragma GCC unroll 16
    // Adds m back only after a borrow, and the final carry is dropped because it cancels that
    // borrow. With m = 7, 2 - 5 wraps and comes back as 4.
    for (int j = 0; j < N; ++j) carry = AddCarry(carry, d[j], M[j] & mask, r[j]);
  }

  // a^(m-2): the inverse when m is prime (0 stays 0). The exponent is public.
  void Inv(Limbs& r, const Limbs& a) const {
    // Square and multiply from the top bit; the branches follow m - 2 and not a. For m = 7 the
    // exponent is 5, binary 101, and 3 gives 3^5 mod 7 = 5, its inverse, as 3 * 5 = 15.
    const TBigInteger e = FModulus.Minus(2);
    Limbs acc = One;
    for (int32_t bit = e.BitCount() - 1; bit >= 0; --bit) {
      Mul(acc, acc, acc);
      if (e.GetBit(bit)) Mul(acc, acc, a);
    }
    r = acc;
  }

  // The Montgomery form of a value below m.
  void FromBig(Limbs& r, const TBigInteger& value) const {
    Limbs plain{};
    Load(plain, value);
    // Mul divides by R, so value * R^2 / R leaves value * R.
    Mul(r, plain, R2);
    // The plain copy may be a private key or a nonce, as SignatureS passes both through here.
    ct::SecureZero(plain.data(), sizeof plain);
  }

  TBigInteger ToBig(const Limbs& a) const {
    Limbs plain{}, unit{};
    unit[0] = 1;
    // Multiplying by a plain 1 divides by R once, which takes the value out of Montgomery form.
    Mul(plain, a, unit);
    TBytes bytes(static_cast<size_t>(8 * N));
    for (int j = 0; j < N; ++j)
      for (int b = 0; b < 8; ++b) bytes[bytes.size() - 1 - static_cast<size_t>(8 * j + b)] = uint8_t(plain[j] >> (8 * b));
    TBigInteger result(bytes);
    ct::SecureZero(bytes.data(), bytes.size());
    ct::SecureZero(plain.data(), sizeof plain);
    return result;
  }

  // Works on Montgomery form as it stands: 0 maps to 0, and results are fully reduced, so zero has
  // no second representation such as m.
  bool IsZero(const Limbs& a) const {
    uint64_t acc = 0;
    for (int j = 0; j < N; ++j) acc |= a[j];
    return acc == 0;
  }

  Limbs M{}, One{}, R2{};
  uint64_t M0Inv = 0;

private:
  // The words of a non-negative value below 2^(64 kMaxLimbs).
  static void Load(Limbs& r, const TBigInteger& value) {
    r.fill(0);
    const TLongWordArr& words = value.Data();
    const size_t count = std::min<size_t>(static_cast<size_t>(value.DataLength()), words.size());
    // Two 32-bit words fill a limb, the low one first: word 3 is the upper half of limb 1. Words
    // past 2N are dropped, so the value must fit in N limbs.
    for (size_t i = 0; i < count && i < 2 * static_cast<size_t>(N); ++i)
      r[i / 2] |= static_cast<uint64_t>(words[i]) << (32 * (i % 2));
  }

  TBigInteger FModulus;
};

template <int N>
struct TPointN {
  // Homogeneous coordinates, x = X / Z and y = Y / Z, unlike the Jacobian ones of TQbECPointBI.
  // The default (0, 0, 0) is no point at all; infinity needs Y = One, which the users below set by
  // hand.
  std::array<uint64_t, N> X{}, Y{}, Z{};
};

// mask must be 0 or all ones: 0 rewrites r with itself and all ones copies a, with the same reads
// and writes in both cases.
template <int N>
void Select(TPointN<N>& r, const TPointN<N>& a, uint64_t mask) {
  for (int j = 0; j < N; ++j) {
    r.X[j] = (r.X[j] & ~mask) | (a.X[j] & mask);
    r.Y[j] = (r.Y[j] & ~mask) | (a.Y[j] & mask);
    r.Z[j] = (r.Z[j] & ~mask) | (a.Z[j] & mask);
  }
}

template <int N>
class TFixedCurve final : public TQbECCryptographyFp::TFixed {
public:
  using Limbs = std::array<uint64_t, N>;
  using TPoint = TPointN<N>;
  using TMontField = TMontFieldN<N>;

  bool Init(const TQbECCryptographyFp& curve) {
    // Cofactor 1 and an odd n make the group order odd, which the complete formulas depend on. Any
    // refusal here makes Create return null.
    if (curve.Cofactor != 1 || !FP.Init(curve.P) || !FN.Init(curve.Order)) return false;
    // FromBig and the a = -3 test need coefficients already in [0, p).
    if (curve.A.IsNegative() || !curve.A.Less(curve.P) || curve.B.IsNegative() || !curve.B.Less(curve.P)) return false;
    FP.FromBig(FA, curve.A);
    FP.FromBig(FB, curve.B);
    FP.FromBig(FB3, curve.B.Mul(3).Mod_(curve.P));
    FAMinus3 = curve.A.Equal(curve.P.Minus(3));
    FOrder = curve.Order;
    // Rounds up to whole 4-bit digits: 256 bits give 64 windows, and 521 give 131.
    FWindows = (FOrder.BitCount() + 3) / 4;
    return true;
  }

  // r = p + q, complete: any pair, the same point and infinity included.
  void Add(TPoint& r, const TPoint& p, const TPoint& q) const {
    if (FAMinus3)
      AddMinus3(r, p, q);
    else
      AddAny(r, p, q);
  }

  // r = 2p, complete.
  void Dbl(TPoint& r, const TPoint& p) const {
    if (FAMinus3)
      DblMinus3(r, p);
    else
      AddAny(r, p, p);
  }

  // Algorithm 4 (a = -3).
  void AddMinus3(TPoint& r, const TPoint& p, const TPoint& q) const {
    const TMontField& f = FP;
    // Temporaries hold everything until the end, since callers pass r as p as well, as in Add(r,
    // r, entry).
    Limbs t0, t1, t2, t3, t4, x3, y3, z3;
    f.Mul(t0, p.X, q.X);
    f.Mul(t1, p.Y, q.Y);
    f.Mul(t2, p.Z, q.Z);
    f.Add(t3, p.X, p.Y);
    f.Add(t4, q.X, q.Y);
    f.Mul(t3, t3, t4);
    f.Add(t4, t0, t1);
    f.Sub(t3, t3, t4);
    f.Add(t4, p.Y, p.Z);
    f.Add(x3, q.Y, q.Z);
    f.Mul(t4, t4, x3);
    f.Add(x3, t1, t2);
    f.Sub(t4, t4, x3);
    f.Add(x3, p.X, p.Z);
    f.Add(y3, q.X, q.Z);
    f.Mul(x3, x3, y3);
    f.Add(y3, t0, t2);
    f.Sub(y3, x3, y3);
    f.Mul(z3, FB, t2);
    f.Sub(x3, y3, z3);
    f.Add(z3, x3, x3);
    f.Add(x3, x3, z3);
    f.Sub(z3, t1, x3);
    f.Add(x3, t1, x3);
    f.Mul(y3, FB, y3);
    f.Add(t1, t2, t2);
    f.Add(t2, t1, t2);
    f.Sub(y3, y3, t2);
    f.Sub(y3, y3, t0);
    f.Add(t1, y3, y3);
    f.Add(y3, t1, y3);
    f.Add(t1, t0, t0);
    f.Add(t0, t1, t0);
    f.Sub(t0, t0, t2);
    f.Mul(t1, t4, y3);
    f.Mul(t2, t0, y3);
    f.Mul(y3, x3, z3);
    f.Add(y3, y3, t2);
    f.Mul(x3, t3, x3);
    f.Sub(x3, x3, t1);
    f.Mul(z3, t4, z3);
    f.Mul(t1, t3, t0);
    f.Add(z3, z3, t1);
    r.X = x3;
    r.Y = y3;
    r.Z = z3;
  }

  // Algorithm 6 (a = -3).
  void DblMinus3(TPoint& r, const TPoint& p) const {
    const TMontField& f = FP;
    Limbs t0, t1, t2, t3, x3, y3, z3;
    f.Mul(t0, p.X, p.X);
    f.Mul(t1, p.Y, p.Y);
    f.Mul(t2, p.Z, p.Z);
    f.Mul(t3, p.X, p.Y);
    f.Add(t3, t3, t3);
    f.Mul(z3, p.X, p.Z);
    f.Add(z3, z3, z3);
    f.Mul(y3, FB, t2);
    f.Sub(y3, y3, z3);
    f.Add(x3, y3, y3);
    f.Add(y3, x3, y3);
    f.Sub(x3, t1, y3);
    f.Add(y3, t1, y3);
    f.Mul(y3, x3, y3);
    f.Mul(x3, x3, t3);
    f.Add(t3, t2, t2);
    f.Add(t2, t2, t3);
    f.Mul(z3, FB, z3);
    f.Sub(z3, z3, t2);
    f.Sub(z3, z3, t0);
    f.Add(t3, z3, z3);
    f.Add(z3, z3, t3);
    f.Add(t3, t0, t0);
    f.Add(t0, t3, t0);
    f.Sub(t0, t0, t2);
    f.Mul(t0, t0, z3);
    f.Add(y3, y3, t0);
    f.Mul(t0, p.Y, p.Z);
    f.Add(t0, t0, t0);
    f.Mul(z3, t0, z3);
    f.Sub(x3, x3, z3);
    f.Mul(z3, t0, t1);
    f.Add(z3, z3, z3);
    f.Add(z3, z3, z3);
    r.X = x3;
    r.Y = y3;
    r.Z = z3;
  }

  // Algorithm 1 (any a).
  void AddAny(TPoint& r, const TPoint& p, const TPoint& q) const {
    const TMontField& f = FP;
    Limbs t0{}, t1{}, t2{}, t3{}, t4{}, t5{}, x3{}, y3{}, z3{};
    f.Mul(t0, p.X, q.X);
    f.Mul(t1, p.Y, q.Y);
    f.Mul(t2, p.Z, q.Z);
    f.Add(t3, p.X, p.Y);
    f.Add(t4, q.X, q.Y);
    f.Mul(t3, t3, t4);
    f.Add(t4, t0, t1);
    f.Sub(t3, t3, t4);
    f.Add(t4, p.X, p.Z);
    f.Add(t5, q.X, q.Z);
    f.Mul(t4, t4, t5);
    f.Add(t5, t0, t2);
    f.Sub(t4, t4, t5);
    f.Add(t5, p.Y, p.Z);
    f.Add(x3, q.Y, q.Z);
    f.Mul(t5, t5, x3);
    f.Add(x3, t1, t2);
    f.Sub(t5, t5, x3);
    f.Mul(z3, FA, t4);
    f.Mul(x3, FB3, t2);
    f.Add(z3, x3, z3);
    f.Sub(x3, t1, z3);
    f.Add(z3, t1, z3);
    f.Mul(y3, x3, z3);
    f.Add(t1, t0, t0);
    f.Add(t1, t1, t0);
    f.Mul(t2, FA, t2);
    f.Mul(t4, FB3, t4);
    f.Add(t1, t1, t2);
    f.Sub(t2, t0, t2);
    f.Mul(t2, FA, t2);
    f.Add(t4, t4, t2);
    f.Mul(t0, t1, t4);
    f.Add(y3, y3, t0);
    f.Mul(t0, t5, t4);
    f.Mul(x3, t3, x3);
    f.Sub(x3, x3, t0);
    f.Mul(t0, t3, t1);
    f.Mul(z3, t5, z3);
    f.Add(z3, z3, t0);
    r.X = x3;
    r.Y = y3;
    r.Z = z3;
  }

  // Handles one 4-bit digit per round, top first: four doublings, then the addition of the table
  // entry. For k = 0x25 the last two digits give 2P, then 32P + 5P = 37P. Expects an affine point
  // with coordinates below p, and throws when k is a multiple of n.
  std::unique_ptr<TQbECPointBI> Mul(const TQbECPointBI& point, const TBigInteger& k) const override {
    TBigInteger scalar = k;
    // The digit array has just enough room for values below n, and higher digits would be lost.
    if (scalar.IsNegative() || scalar.GreaterOrEqual(FOrder)) scalar = scalar.Mod_(FOrder);
    // The table 0.P, 1.P, ..., 15.P.
    std::array<TPoint, 16> table;
    // (0, 1, 0) is infinity, so a digit of 0 adds a real entry and needs no branch.
    table[0].Y = FP.One;
    FP.FromBig(table[1].X, point.X);
    FP.FromBig(table[1].Y, point.Y);
    table[1].Z = FP.One;
    for (size_t i = 2; i < 16; ++i) Add(table[i], table[i - 1], table[1]);
    // The scalar's nibbles, most significant first, over the fixed length of n.
    std::vector<uint8_t> nibbles(static_cast<size_t>(FWindows));
    const TLongWordArr& words = scalar.Data();
    const size_t wordCount = std::min<size_t>(static_cast<size_t>(scalar.DataLength()), words.size());
    for (size_t w = 0; w < static_cast<size_t>(FWindows); ++w) {
      const size_t word = w / 8;
      const uint32_t value = word < wordCount ? words[word] : 0;
      // Digit w counts from the least significant end, eight to a word, and is stored from the
      // back. Words beyond the scalar read as 0, so a short scalar still runs all the windows.
      nibbles[static_cast<size_t>(FWindows) - 1 - w] = static_cast<uint8_t>((value >> (4 * (w % 8))) & 15);
    }
    TPoint r, entry;
    r.Y = FP.One;
    for (size_t w = 0; w < nibbles.size(); ++w) {
      for (int d = 0; d < 4; ++d) Dbl(r, r);
      const uint64_t digit = nibbles[w];
      // Reads all 16 entries, and exactly one has i equal to digit, so entry is fully overwritten
      // in each round.
      for (uint64_t i = 0; i < 16; ++i) Select(entry, table[i], 0 - static_cast<uint64_t>((i ^ digit) == 0));
      Add(r, r, entry);
    }
    ct::SecureZero(nibbles.data(), nibbles.size());
    ct::SecureZero(table.data(), sizeof table);
    ct::SecureZero(&entry, sizeof entry);
    // Must precede the inversion, because Inv turns 0 into 0 and the result would pass for the
    // point (0, 0).
    if (FP.IsZero(r.Z)) throw EQbError(TQbErrorCode::sePointInfinitive);
    Limbs zInv{}, x{}, y{};
    FP.Inv(zInv, r.Z);
    FP.Mul(x, r.X, zInv);
    FP.Mul(y, r.Y, zInv);
    auto result = std::make_unique<TQbECPointBI>();
    result->X = FP.ToBig(x);
    result->Y = FP.ToBig(y);
    result->Z = TBigInteger(1);
    return result;
  }

  // Interleaves both multiplications over one chain of doublings. Branches and table indexes here
  // follow the digits, so unlike Mul it is for public scalars only. The returned x is reduced
  // modulo p, not n; false means the sum is infinity, and x is then left alone.
  bool LinearCombinationX(const TBigInteger& u1, const TQbECPointBI& g, const TBigInteger& u2,
                          const TQbECPointBI& q, TBigInteger& x) const override {
    const TIntArr d1 = TQbECCryptographyBI::Compute_wNAF(u1.Mod_(FOrder));
    const TIntArr d2 = TQbECCryptographyBI::Compute_wNAF(u2.Mod_(FOrder));
    std::array<TPoint, 8> t1, t2;
    OddMultiples(t1, g);
    OddMultiples(t2, q);
    TPoint r, negated;
    r.Y = FP.One;
    for (size_t i = std::max(d1.size(), d2.size()); i-- > 0;) {
      Dbl(r, r);
      for (const auto* pair : {&d1, &d2}) {
        const int32_t digit = i < pair->size() ? (*pair)[i] : 0;
        if (digit == 0) continue;
        // Digits are zero or odd, and the tables hold P, 3P, ..., 15P, so halving the magnitude
        // gives the index: -5 picks entry 2, which is 5P, to be negated below.
        const TPoint& entry = (pair == &d1 ? t1 : t2)[static_cast<size_t>((digit < 0 ? -digit : digit) / 2)];
        if (digit > 0) {
          Add(r, r, entry);
        } else {
          negated = entry;
          // Negating a point only changes the sign of Y; Sub from zero keeps Y = 0 at 0.
          FP.Sub(negated.Y, Limbs{}, entry.Y);
          Add(r, r, negated);
        }
      }
    }
    if (FP.IsZero(r.Z)) return false;
    Limbs zInv{}, affine{};
    FP.Inv(zInv, r.Z);
    FP.Mul(affine, r.X, zInv);
    x = FP.ToBig(affine);
    return true;
  }

  // Computes s = (e + d r) / k modulo n. With n = 7, k = 3, e = 2, d = 4, r = 6: the inverse of 3
  // is 5, 2 + 24 = 26 is 5, and 5 * 5 = 25 gives s = 4. k, d and r must be below n, while e is
  // reduced here. k = 0 yields 0 and no error.
  TBigInteger SignatureS(const TBigInteger& k, const TBigInteger& e, const TBigInteger& d,
                         const TBigInteger& r) const override {
    Limbs km{}, kInv{}, dm{}, rm{}, em{}, s{};
    FN.FromBig(km, k);
    FN.FromBig(dm, d);
    FN.FromBig(rm, r);
    FN.FromBig(em, e.Mod_(FOrder));
    FN.Inv(kInv, km);
    FN.Mul(dm, dm, rm);
    FN.Add(em, em, dm);
    FN.Mul(s, kInv, em);
    const TBigInteger result = FN.ToBig(s);
    ct::SecureZero(km.data(), sizeof km);
    ct::SecureZero(kInv.data(), sizeof kInv);
    ct::SecureZero(dm.data(), sizeof dm);
    return result;
  }

private:
  // P, 3P, ..., 15P of an affine point.
  void OddMultiples(std::array<TPoint, 8>& t, const TQbECPointBI& point) const {
    FP.FromBig(t[0].X, point.X);
    FP.FromBig(t[0].Y, point.Y);
    t[0].Z = FP.One;
    TPoint twice;
    Dbl(twice, t[0]);
    // Steps of 2P from P give the odd multiples, so t[2] is 5P.
    for (size_t i = 1; i < 8; ++i) Add(t[i], t[i - 1], twice);
  }

  // FP works modulo p on coordinates and FN modulo n on scalars. Their Montgomery forms use
  // different moduli, so a value of one must never reach the other.
  TMontField FP, FN;
  Limbs FA{}, FB{}, FB3{};
  bool FAMinus3 = false;
  TBigInteger FOrder;
  int32_t FWindows = 0;
};

}  // namespace

namespace {

template <int N>
std::unique_ptr<TQbECCryptographyFp::TFixed> CreateFixed(const TQbECCryptographyFp& curve) {
  auto fixed = std::make_unique<TFixedCurve<N>>();
  if (!fixed->Init(curve)) return nullptr;
  return fixed;
}

}  // namespace

std::unique_ptr<TQbECCryptographyFp::TFixed> TQbECCryptographyFp::TFixed::Create(const TQbECCryptographyFp& curve) {
  // The limbs of the larger of p and n: 4 up to 256 bits (P-256, secp256k1
  // and the smaller curves), 6 up to 384 (P-384), else 9 (P-521 and explicit
  // curves).
  const int32_t bits = std::max(curve.P.BitCount(), curve.Order.BitCount());
  // n can be a bit longer than p, so both lengths count. Curves of 385 to 576 bits share the
  // nine-limb code; beyond that Init refuses.
  if (bits <= 256) return CreateFixed<4>(curve);
  if (bits <= 384) return CreateFixed<6>(curve);
  return CreateFixed<kMaxLimbs>(curve);
}

std::unique_ptr<TQbECPointBI> TQbECCryptographyFp::MulPointSecret(const TQbECPointBI& point,
                                                                  const TBigInteger& k) const {
  if (!FFixed) return TQbECCryptographyBI::MulPointSecret(point, k);
  // The fixed code loads X and Y as they are and sets Z to 1 itself, so infinity, a projective
  // point or an unreduced coordinate must stop here.
  if (!point.Z.Equal(TBigInteger(1)) || !IsFieldElement(point.X) || !IsFieldElement(point.Y))
    throw EQbError(TQbErrorCode::seInvalidInputArgs);
  return FFixed->Mul(point, k);
}

bool TQbECCryptographyFp::LinearCombinationX(const TBigInteger& u1, const TBigInteger& u2, const TQbECPointBI& q,
                                             TBigInteger& x) const {
  if (!FFixed) return TQbECCryptographyBI::LinearCombinationX(u1, u2, q, x);
  if (!q.Z.Equal(TBigInteger(1)) || !IsFieldElement(q.X) || !IsFieldElement(q.Y))
    throw EQbError(TQbErrorCode::seInvalidInputArgs);
  // Only q is checked; Base goes in as it stands and so must already be affine and reduced.
  return FFixed->LinearCombinationX(u1, Base, u2, q, x);
}

TBigInteger TQbECCryptographyFp::SignatureS(const TBigInteger& k, const TBigInteger& e, const TBigInteger& d,
                                            const TBigInteger& r) const {
  if (!FFixed) return TQbECCryptographyBI::SignatureS(k, e, d, r);
  return FFixed->SignatureS(k, e, d, r);
}

}  // namespace ombrix
