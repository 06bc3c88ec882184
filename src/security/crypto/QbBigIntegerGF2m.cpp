// Polynomials over GF(2) held in TBigInteger (bit i is the coefficient of
// x^i), reduced by a trinomial or pentanomial whose term positions are cached
// in the polynomial object.
#include <algorithm>

#include "security/crypto/QbBigInteger.h"
#include "security/crypto/QbBigIntegerMag.h"
#include "security/crypto/QbErrors.h"

namespace ombrix {

using bigmag::Mag;

namespace {

// Shared exit for a polynomial that is unprepared or has the wrong number of terms, and for a
// value without an inverse.
[[noreturn]] void InvalidArgs() { RaiseQbError(TQbErrorCode::seInvalidInputArgs); }

// Entry i is i with a zero put between its bits, which is its square over GF(2): 3 (binary 11)
// maps to 5 (0101).
constexpr uint8_t kSqrTable[16] = {0, 1, 4, 5, 16, 17, 20, 21, 64, 65, 68, 69, 80, 81, 84, 85};

uint32_t Spread16(uint32_t half) {
  uint32_t r = 0;
  for (int j = 0; j < 4; ++j) r |= uint32_t(kSqrTable[(half >> (4 * j)) & 0xF]) << (8 * j);
  return r;
}

int WordBitLength(uint32_t w) { return w == 0 ? 0 : 32 - __builtin_clz(w); }

// The words of a non-negative value (at least one).
Mag Words(const TBigInteger& v) {
  Mag m = v.Magnitude();
  return m;
}

}  // namespace

// Lists the exponents of the non-zero terms, highest first, so FSetBits[0] is the degree: x^4 + x
// + 1, held as 19, gives {4, 1, 0}. FPrepared also guards the Barrett data, so whichever
// preparation runs first on an object blocks the other until the flag is cleared.
void TBigInteger::PrepareForGF2mCalc() const {
  if (FPrepared.load(std::memory_order_acquire)) return;
  std::lock_guard<std::recursive_mutex> g(FCacheLock);
  if (FPrepared.load(std::memory_order_relaxed)) return;
  FSetBits.clear();
  Mag m = Words(*this);
  for (size_t i = m.size(); i-- > 0;) {
    if (m[i] == 0) continue;
    for (int b = 31; b >= 0; --b)
      if ((m[i] >> b) & 1u) FSetBits.push_back(static_cast<int32_t>(32 * i) + b);
  }
  if (FSetBits.size() != 3 && FSetBits.size() != 5) {
    FSetBits.clear();
    InvalidArgs();
  }
  // Set last, with release order, so a thread that passes the unlocked acquire test sees the
  // finished list.
  FPrepared.store(true, std::memory_order_release);
}

const TIntArr& TBigInteger::GetSetBitsArray() const {
  PrepareForGF2mCalc();
  return FSetBits;
}

void TBigInteger::Mul_1x1_GF2m(uint32_t& high, uint32_t& low, uint32_t a, uint32_t b) {
  // Only the low 30 bits of a enter the table, so that a1 << 2 loses nothing; the top two bits are
  // multiplied in after the loop.
  uint32_t a1 = a & 0x3FFFFFFFu;
  uint32_t a2 = a1 << 1;
  uint32_t a4 = a1 << 2;
  uint32_t tab[8] = {0, a1, a2, a1 ^ a2, a4, a1 ^ a4, a2 ^ a4, a1 ^ a2 ^ a4};
  uint32_t l = 0, h = 0;
  for (int i = 0; i <= 10; ++i) {
    int sh = 3 * i;
    uint32_t s = tab[(b >> sh) & 7u];
    l ^= s << sh;
    if (sh) h ^= s >> (32 - sh);
  }
  if (a & 0x40000000u) { l ^= b << 30; h ^= b >> 2; }
  if (a & 0x80000000u) { l ^= b << 31; h ^= b >> 1; }
  high = h;
  low = l;
}

void TBigInteger::Mul_2x2_GF2m(uint32_t r[4], uint32_t a1, uint32_t a0, uint32_t b1, uint32_t b0) {
  uint32_t m1, m0;
  Mul_1x1_GF2m(r[3], r[2], a1, b1);
  Mul_1x1_GF2m(r[1], r[0], a0, b0);
  Mul_1x1_GF2m(m1, m0, a0 ^ a1, b0 ^ b1);
  // Karatsuba's middle term is folded in. r[2] goes first because it needs the old r[1], and the
  // next line uses the new r[2] to cancel r[3] and m1.
  r[2] ^= m1 ^ r[1] ^ r[3];
  r[1] = r[3] ^ r[2] ^ r[0] ^ m1 ^ m0;
}

TBigInteger TBigInteger::Mod_GF2m(const TBigInteger& poly) const {
  if (!poly.IsPrepared() || poly.FSetBits.empty()) InvalidArgs();
  const TIntArr& p = poly.FSetBits;
  int32_t m = p[0];
  if (m == 0) return FromMag({}, false);
  Mag z = Words(*this);
  size_t dN = static_cast<size_t>(m / 32);
  if (z.size() < dN + 1) z.resize(dN + 1, 0);
  // j moves down only once z[j] reads zero, because a fold by fewer than 32 bits can put bits back
  // into the same word.
  for (size_t j = z.size() - 1; j > dN;) {
    uint32_t t = z[j];
    if (t == 0) {
      --j;
      continue;
    }
    z[j] = 0;
    auto fold = [&](int32_t n) {
      unsigned rs = unsigned(n % 32), ls = 32 - rs;
      size_t w = static_cast<size_t>(n / 32);
      // For degree 233 and a term x^74, n is 159, so w = 4 and rs = 31. As n <= m and j > dN, the
      // index j - w - 1 stays at zero or above.
      z[j - w] ^= t >> rs;
      if (rs != 0) z[j - w - 1] ^= t << ls;
    };
    for (size_t k = 1; k < p.size(); ++k)
      if (p[k] != 0) fold(m - p[k]);
    fold(m);
  }
  unsigned rs = unsigned(m % 32);
  for (;;) {
    uint32_t t = rs == 0 ? z[dN] : z[dN] >> rs;
    if (t == 0) break;
    if (rs == 0) z[dN] = 0;
    else z[dN] &= (1u << rs) - 1;
    z[0] ^= t;
    for (size_t k = 1; k < p.size(); ++k) {
      if (p[k] == 0) continue;
      size_t w = static_cast<size_t>(p[k] / 32);
      unsigned ls = unsigned(p[k] % 32), rs2 = 32 - ls;
      z[w] ^= t << ls;
      // When w is the top word, ls is below rs and nothing spills over, so z[w + 1] is left alone.
      if (ls != 0 && (t >> rs2) != 0) z[w + 1] ^= t >> rs2;
    }
  }
  return FromMag(std::move(z), false);
}

TBigInteger TBigInteger::ModSqr_GF2m(const TBigInteger& poly) const {
  Mag a = Words(*this);
  Mag s(2 * a.size());
  for (size_t i = 0; i < a.size(); ++i) {
    s[2 * i] = Spread16(a[i] & 0xFFFFu);
    s[2 * i + 1] = Spread16(a[i] >> 16);
  }
  return FromMag(std::move(s), false).Mod_GF2m(poly);
}

TBigInteger TBigInteger::ModMul_GF2m(const TBigInteger& value, const TBigInteger& poly) const {
  if (&value == this) return ModSqr_GF2m(poly);
  Mag x = Words(*this), y = Words(value);
  // Odd lengths are padded with a zero word, so the last 2x2 block can write up to two words
  // beyond x.size() + y.size().
  Mag prod(x.size() + y.size() + 4, 0);
  for (size_t j = 0; j < y.size(); j += 2) {
    uint32_t y0 = y[j], y1 = j + 1 < y.size() ? y[j + 1] : 0;
    for (size_t i = 0; i < x.size(); i += 2) {
      uint32_t x0 = x[i], x1 = i + 1 < x.size() ? x[i + 1] : 0;
      uint32_t r[4];
      Mul_2x2_GF2m(r, x1, x0, y1, y0);
      for (int t = 0; t < 4; ++t) prod[i + j + static_cast<size_t>(t)] ^= r[t];
    }
  }
  return FromMag(std::move(prod), false).Mod_GF2m(poly);
}

// Binary extended Euclid keeping b * a = u and c * a = v modulo poly, where a is this value. For a
// = x and poly = 19, u = 2 is halved to 1 while b = 1 becomes (1 ^ 19) >> 1 = 9, and x * (x^3 + 1)
// is indeed 1.
TBigInteger TBigInteger::ModInv_GF2m(const TBigInteger& poly) const {
  if (!poly.IsPrepared() || poly.FSetBits.empty()) InvalidArgs();
  Mag pw = Words(poly);
  size_t n = pw.size();
  Mag u = Words(Mod_GF2m(poly));
  Mag v = pw;
  Mag b{1}, c;
  u.resize(n, 0);
  v.resize(n, 0);
  b.resize(n, 0);
  c.resize(n, 0);
  auto bitLen = [](const Mag& w) {
    for (size_t i = w.size(); i-- > 0;)
      if (w[i]) return int(32 * i) + WordBitLength(w[i]);
    return 0;
  };
  int ubits = bitLen(u), vbits = bitLen(v);
  auto shr1 = [n](Mag& w) {
    for (size_t i = 0; i < n; ++i) w[i] = (w[i] >> 1) | (i + 1 < n ? w[i + 1] << 31 : 0);
  };
  for (;;) {
    while (ubits > 0 && (u[0] & 1u) == 0) {
      shr1(u);
      // Adding poly leaves b unchanged modulo poly but clears its constant term, so the shift
      // divides exactly by x.
      if (b[0] & 1u)
        for (size_t i = 0; i < n; ++i) b[i] ^= pw[i];
      shr1(b);
      --ubits;
    }
    if (ubits <= 32) {
      // u reaches zero when the value is zero or shares a factor with poly, so no inverse exists.
      if (u[0] == 0) InvalidArgs();
      if (u[0] == 1) break;
    }
    if (ubits < vbits) {
      std::swap(u, v);
      std::swap(b, c);
      std::swap(ubits, vbits);
    }
    for (size_t i = 0; i < n; ++i) {
      u[i] ^= v[i];
      b[i] ^= c[i];
    }
    // Leading terms cancel only when both lengths are equal; otherwise the longer u keeps its
    // length.
    if (ubits == vbits) ubits = bitLen(u);
  }
  return FromMag(std::move(b), false);
}

TBigInteger TBigInteger::ModDiv_GF2m(const TBigInteger& value, const TBigInteger& poly) const {
  TBigInteger inv = value.ModInv_GF2m(poly);
  return ModMul_GF2m(inv, poly);
}

}  // namespace ombrix
