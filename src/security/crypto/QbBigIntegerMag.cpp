/*
 * Does schoolbook arithmetic on word vectors, and Montgomery multiplication on raw word arrays.
 * The vector routines trim what they compute, and Cmp, BitLength and DivMod count on trimmed
 * operands, because they take the size and the top word at face value. DivMod scales its operands
 * with Shl, estimates one quotient word at a time and scales the remainder back with Shr, leaving
 * one-word divisors to DivModWord. MontMul either runs the word loop itself or repacks its
 * operands for MontMul64, and both routes give the same result. No state is kept between calls.
 */
#include "security/crypto/QbBigIntegerMag.h"

#include <algorithm>
#include <cstring>

#include "security/crypto/QbErrors.h"

namespace ombrix::bigmag {

void RaiseDivisionByZero() { throw EQbError("Division by zero"); }

// The longer vector wins without a look at its words, so an untrimmed {1, 0} would rank above {5}.
int Cmp(const Mag& a, const Mag& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = a.size(); i-- > 0;)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

Mag Add(const Mag& a, const Mag& b) {
  const Mag& x = a.size() >= b.size() ? a : b;
  const Mag& y = a.size() >= b.size() ? b : a;
  // The extra word takes the final carry: {0xFFFFFFFF} + {1} gives {0, 1}.
  Mag r(x.size() + 1);
  uint64_t carry = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    uint64_t t = uint64_t(x[i]) + (i < y.size() ? y[i] : 0) + carry;
    r[i] = uint32_t(t);
    carry = t >> 32;
  }
  r[x.size()] = uint32_t(carry);
  Trim(r);
  return r;
}

// With a < b the last borrow would be dropped and the result would wrap, so callers compare first.
Mag Sub(const Mag& a, const Mag& b) {
  Mag r(a.size());
  int64_t borrow = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    int64_t t = int64_t(a[i]) - (i < b.size() ? int64_t(b[i]) : 0) - borrow;
    borrow = t < 0 ? 1 : 0;
    // Adding 2^32 back on a borrow turns t = -1 into the word 0xFFFFFFFF.
    r[i] = uint32_t(t + (borrow << 32));
  }
  Trim(r);
  return r;
}

Mag Mul(const Mag& a, const Mag& b) {
  if (a.empty() || b.empty()) return {};
  if (&a == &b) return Sqr(a);
  Mag r(a.size() + b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    uint64_t ai = a[i];
    // Skipping the row is harmless, since r[i + b.size()] is still zero from the allocation.
    if (ai == 0) continue;
    uint64_t carry = 0;
    for (size_t j = 0; j < b.size(); ++j) {
      // The sum cannot overflow: (2^32 - 1)^2 + 2 * (2^32 - 1) is exactly 2^64 - 1.
      uint64_t t = ai * b[j] + r[i + j] + carry;
      r[i + j] = uint32_t(t);
      carry = t >> 32;
    }
    r[i + b.size()] = uint32_t(carry);
  }
  Trim(r);
  return r;
}

// For {3, 5} the cross product 15 is doubled to 30 in word 1, then 9 and 25 land in words 0 and 2,
// giving {9, 30, 25}.
Mag Sqr(const Mag& a) {
  size_t n = a.size();
  if (n == 0) return {};
  Mag r(2 * n);
  // Cross products once, doubled, then the squares on the diagonal.
  for (size_t i = 0; i < n; ++i) {
    uint64_t ai = a[i];
    uint64_t carry = 0;
    for (size_t j = i + 1; j < n; ++j) {
      uint64_t t = ai * a[j] + r[i + j] + carry;
      r[i + j] = uint32_t(t);
      carry = t >> 32;
    }
    r[i + n] = uint32_t(carry);
  }
  uint32_t top = 0;
  // The cross products sum to less than half of a^2, so doubling them pushes no bit out of the 2n
  // words.
  for (size_t i = 0; i < 2 * n; ++i) {
    uint32_t w = r[i];
    r[i] = (w << 1) | top;
    top = w >> 31;
  }
  uint64_t carry = 0;
  for (size_t i = 0; i < n; ++i) {
    uint64_t sq = uint64_t(a[i]) * a[i];
    uint64_t t = uint64_t(r[2 * i]) + uint32_t(sq) + carry;
    r[2 * i] = uint32_t(t);
    t = uint64_t(r[2 * i + 1]) + (sq >> 32) + (t >> 32);
    r[2 * i + 1] = uint32_t(t);
    carry = t >> 32;
  }
  Trim(r);
  return r;
}

uint32_t DivModWord(Mag& a, uint32_t d) {
  if (d == 0) RaiseDivisionByZero();
  uint64_t rem = 0;
  for (size_t i = a.size(); i-- > 0;) {
    // rem is below d, so cur / d fits in one word.
    uint64_t cur = (rem << 32) | a[i];
    a[i] = uint32_t(cur / d);
    rem = cur % d;
  }
  Trim(a);
  return uint32_t(rem);
}

Mag Shl(const Mag& a, unsigned bits) {
  if (a.empty()) return {};
  size_t words = bits / 32;
  unsigned s = bits % 32;
  Mag r(a.size() + words + 1);
  for (size_t i = 0; i < a.size(); ++i) {
    // OR is needed here because the previous round has already stored its spilled high bits in
    // this word.
    r[i + words] |= a[i] << s;
    // With s = 0 nothing spills, and a shift by 32 would be undefined.
    if (s) r[i + words + 1] = a[i] >> (32 - s);
  }
  Trim(r);
  return r;
}

Mag Shr(const Mag& a, unsigned bits) {
  size_t words = bits / 32;
  unsigned s = bits % 32;
  if (words >= a.size()) return {};
  Mag r(a.size() - words);
  for (size_t i = 0; i < r.size(); ++i) {
    uint32_t lo = a[i + words] >> s;
    uint32_t hi = (s && i + words + 1 < a.size()) ? a[i + words + 1] << (32 - s) : 0;
    r[i] = lo | hi;
  }
  Trim(r);
  return r;
}

// The top word must be non-zero, as __builtin_clz(0) is undefined. {0, 1} has 33 bits.
unsigned BitLength(const Mag& a) {
  if (a.empty()) return 0;
  return unsigned(32 * (a.size() - 1)) + unsigned(32 - __builtin_clz(a.back()));
}

void DivMod(const Mag& a, const Mag& b, Mag* q, Mag* r) {
  if (b.empty()) RaiseDivisionByZero();
  if (Cmp(a, b) < 0) {
    // q is cleared before a is read, so a caller that wants both results must not pass a itself as
    // q.
    if (q) q->clear();
    if (r) *r = a;
    return;
  }
  if (b.size() == 1) {
    Mag qq = a;
    uint32_t rem = DivModWord(qq, b[0]);
    if (q) *q = std::move(qq);
    if (r) {
      r->assign(1, rem);
      Trim(*r);
    }
    return;
  }
  // Knuth, Algorithm D, base 2^32.
  unsigned s = unsigned(__builtin_clz(b.back()));
  // Shifting both operands sets the top bit of the divisor, which keeps each quotient estimate
  // close, and leaves the quotient unchanged.
  Mag v = Shl(b, s);
  Mag u = Shl(a, s);
  size_t n = v.size();
  // Shl trims its result, but the loop needs exactly one word above a's length, even if it is
  // zero.
  u.resize(a.size() + 1, 0);
  size_t m = u.size() - n - 1;
  Mag qq(m + 1, 0);
  const uint64_t B = uint64_t(1) << 32;
  for (size_t j = m + 1; j-- > 0;) {
    uint64_t num = (uint64_t(u[j + n]) << 32) | u[j + n - 1];
    uint64_t qhat = num / v[n - 1];
    uint64_t rhat = num % v[n - 1];
    // The second divisor word corrects the estimate; it exists because one-word divisors were
    // handled above. Once rhat reaches 2^32 the test can no longer succeed and rhat << 32 would
    // overflow, hence the break.
    while (qhat >= B || qhat * v[n - 2] > ((rhat << 32) | u[j + n - 2])) {
      --qhat;
      rhat += v[n - 1];
      if (rhat >= B) break;
    }
    // Multiply and subtract.
    int64_t borrow = 0;
    uint64_t carry = 0;
    for (size_t i = 0; i < n; ++i) {
      uint64_t p = qhat * v[i] + carry;
      carry = p >> 32;
      int64_t t = int64_t(u[i + j]) - int64_t(uint32_t(p)) - borrow;
      borrow = t < 0 ? 1 : 0;
      u[i + j] = uint32_t(t + (borrow << 32));
    }
    int64_t t = int64_t(u[j + n]) - int64_t(carry) - borrow;
    borrow = t < 0 ? 1 : 0;
    u[j + n] = uint32_t(t);
    if (borrow) {
      // Estimate was one too large: add the divisor back.
      --qhat;
      uint64_t c = 0;
      for (size_t i = 0; i < n; ++i) {
        uint64_t s2 = uint64_t(u[i + j]) + v[i] + c;
        u[i + j] = uint32_t(s2);
        c = s2 >> 32;
      }
      // The carry out of the add-back cancels the borrow left in the top word.
      u[j + n] = uint32_t(uint64_t(u[j + n]) + c);
    }
    qq[j] = uint32_t(qhat);
  }
  if (q) {
    Trim(qq);
    *q = std::move(qq);
  }
  if (r) {
    // The remainder sits in the low n words, still scaled by 2^s.
    u.resize(n);
    Trim(u);
    *r = Shr(u, s);
  }
}

uint32_t MontNPrime(uint32_t m0) {
  // Newton iteration for the inverse modulo 2^32 of an odd m0.
  uint32_t x = m0;  // correct to 3 bits
  // Each round doubles the correct bits: 3, 6, 12, 24, 48. For m0 = 3 the inverse is 0xAAAAAAAB,
  // and 0x55555555 is returned.
  for (int i = 0; i < 5; ++i) x *= 2 - m0 * x;
  return 0u - x;
}

namespace {

using U128 = unsigned __int128;

// -m^-1 mod 2^64 for an odd m0 (Newton's iteration doubles the bits known).
uint64_t MontNPrime64(uint64_t m0) {
  // The caret is XOR. For m0 = 3 this gives 9 ^ 2 = 11, and 3 * 11 = 33 is 1 modulo 32.
  uint64_t x = (3 * m0) ^ 2;  // 5 bits
  for (int i = 0; i < 5; ++i) x *= 2 - m0 * x;
  return 0 - x;
}

// The same CIOS product over 64-bit limbs: a quarter of the limb products.
// t has n + 2 limbs.
void MontMul64(uint64_t* r, const uint64_t* a, const uint64_t* b, const uint64_t* m, size_t n,
               uint64_t nprime, uint64_t* t) {
  std::memset(t, 0, (n + 2) * sizeof(uint64_t));
  for (size_t i = 0; i < n; ++i) {
    uint64_t carry = 0;
    const uint64_t ai = a[i];
    for (size_t j = 0; j < n; ++j) {
      const U128 s = U128(ai) * b[j] + t[j] + carry;
      t[j] = uint64_t(s);
      carry = uint64_t(s >> 64);
    }
    U128 s = U128(t[n]) + carry;
    t[n] = uint64_t(s);
    t[n + 1] = uint64_t(s >> 64);
    // mq makes t[0] + mq * m[0] a multiple of 2^64, so the low limb vanishes and storing into t[j
    // - 1] divides by 2^64.
    const uint64_t mq = t[0] * nprime;
    s = U128(mq) * m[0] + t[0];
    carry = uint64_t(s >> 64);
    for (size_t j = 1; j < n; ++j) {
      s = U128(mq) * m[j] + t[j] + carry;
      t[j - 1] = uint64_t(s);
      carry = uint64_t(s >> 64);
    }
    s = U128(t[n]) + carry;
    t[n - 1] = uint64_t(s);
    t[n] = t[n + 1] + uint64_t(s >> 64);
  }
  // With a and b below m the total stays below 2m, so one subtraction is enough; t[n] holds the
  // bit above n limbs.
  bool ge = t[n] != 0;
  if (!ge) {
    ge = true;
    for (size_t i = n; i-- > 0;) {
      if (t[i] != m[i]) {
        ge = t[i] > m[i];
        break;
      }
    }
  }
  if (ge) {
    uint64_t borrow = 0;
    for (size_t i = 0; i < n; ++i) {
      const uint64_t d = t[i] - m[i];
      const uint64_t out = d - borrow;
      borrow = (t[i] < m[i]) | (d < borrow);
      r[i] = out;
    }
  } else {
    std::memcpy(r, t, n * sizeof(uint64_t));
  }
}

// Moduli of up to this many 32-bit words take the 64-bit path.
constexpr size_t kMont64MaxWords = 512;

}  // namespace

// r is written only after the last read of a and b, so it may be the same array as either. An odd
// n, or one above kMont64MaxWords, takes the word loop.
void MontMul(uint32_t* r, const uint32_t* a, const uint32_t* b, const uint32_t* m, size_t n,
             uint32_t nprime, uint32_t* t) {
  // An even number of words is the same number in 64-bit limbs, with the
  // same Montgomery radix 2^(32n): the product is done there (the words of
  // a little-endian pair make one limb).
  if (n % 2 == 0 && n <= kMont64MaxWords) {
    const size_t n64 = n / 2;
    uint64_t a64[kMont64MaxWords / 2], b64[kMont64MaxWords / 2], m64[kMont64MaxWords / 2];
    uint64_t t64[kMont64MaxWords / 2 + 2];
    std::memcpy(a64, a, n * sizeof(uint32_t));
    std::memcpy(b64, b, n * sizeof(uint32_t));
    std::memcpy(m64, m, n * sizeof(uint32_t));
    // a64 serves as input and output. The caller's nprime and t play no part here, since the
    // 64-bit factor is derived afresh from m64[0].
    MontMul64(a64, a64, b64, m64, n64, MontNPrime64(m64[0]), t64);
    std::memcpy(r, a64, n * sizeof(uint32_t));
    return;
  }
  // CIOS: t has n + 2 words.
  std::memset(t, 0, (n + 2) * sizeof(uint32_t));
  for (size_t i = 0; i < n; ++i) {
    uint64_t carry = 0;
    uint64_t ai = a[i];
    for (size_t j = 0; j < n; ++j) {
      uint64_t s = ai * b[j] + t[j] + carry;
      t[j] = uint32_t(s);
      carry = s >> 32;
    }
    uint64_t s = uint64_t(t[n]) + carry;
    t[n] = uint32_t(s);
    t[n + 1] = uint32_t(s >> 32);
    // For n = 1, m = 3 and a = b = 1, mq is 0x55555555 and mq * 3 + 1 is 2^32, so the low word is
    // zero and the carry 1 is the result.
    uint64_t mq = uint32_t(t[0] * nprime);
    s = mq * m[0] + t[0];
    carry = s >> 32;
    for (size_t j = 1; j < n; ++j) {
      s = mq * m[j] + t[j] + carry;
      t[j - 1] = uint32_t(s);
      carry = s >> 32;
    }
    s = uint64_t(t[n]) + carry;
    t[n - 1] = uint32_t(s);
    t[n] = t[n + 1] + uint32_t(s >> 32);
  }
  // Final conditional subtraction.
  bool ge = t[n] != 0;
  if (!ge) {
    ge = true;
    for (size_t i = n; i-- > 0;) {
      if (t[i] != m[i]) {
        ge = t[i] > m[i];
        break;
      }
    }
  }
  if (ge) {
    int64_t borrow = 0;
    for (size_t i = 0; i < n; ++i) {
      int64_t d = int64_t(t[i]) - int64_t(m[i]) - borrow;
      borrow = d < 0 ? 1 : 0;
      r[i] = uint32_t(d + (borrow << 32));
    }
  } else {
    std::memcpy(r, t, n * sizeof(uint32_t));
  }
}

}  // namespace ombrix::bigmag
