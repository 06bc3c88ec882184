// Modular arithmetic of TBigInteger: Barrett reduction with the reduction
// data cached in the modulus, modular exponentiation (Montgomery
// multiplication for odd moduli, Barrett otherwise, both with a fixed
// window), random values and the probabilistic primality test.
#include <array>
#include <cstring>

#include "security/crypto/QbBigInteger.h"
#include "security/crypto/QbBigIntegerMag.h"
#include "security/crypto/QbErrors.h"
#include "security/crypto/QbRandom.h"

namespace ombrix {

using bigmag::Mag;

namespace {

// b^(k+1) residue: keeps the lowest k+1 words.
Mag LowWords(const Mag& x, size_t words) {
  // Cutting can expose zero high words, and Cmp needs them trimmed.
  Mag r(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(std::min(words, x.size())));
  bigmag::Trim(r);
  return r;
}

// Drops the low words, which is a floor division by b^from; the top word stays the same, so no
// trim is needed.
Mag HighWords(const Mag& x, size_t from) {
  if (x.size() <= from) return {};
  return Mag(x.begin() + static_cast<std::ptrdiff_t>(from), x.end());
}

// HAC 14.42 in base 2^32; x < b^(2k).
Mag BarrettReduce(const Mag& x, const Mag& m, const Mag& mu) {
  size_t k = m.size();
  // Estimates the quotient from the high words and mu; it is never too large and falls short by at
  // most 2, which the subtraction loop at the end makes up.
  Mag q3 = HighWords(bigmag::Mul(HighWords(x, k - 1), mu), k + 1);
  Mag r1 = LowWords(x, k + 1);
  Mag r2 = LowWords(bigmag::Mul(q3, m), k + 1);
  Mag r;
  if (bigmag::Cmp(r1, r2) >= 0) {
    r = bigmag::Sub(r1, r2);
  } else {
    // Both residues were cut to k + 1 words, so r1 may be the smaller. Adding b^(k+1) first meets
    // Sub's need for a >= b.
    Mag bk1(k + 2, 0);
    bk1[k + 1] = 1;
    r = bigmag::Sub(bigmag::Add(r1, bk1), r2);
  }
  while (bigmag::Cmp(r, m) >= 0) r = bigmag::Sub(r, m);
  return r;
}

// Guards the slot below; both are function-local statics, so they are built on first use.
std::mutex& ModuleRandomLock() {
  static std::mutex lock;
  return lock;
}
std::shared_ptr<IQbRandom>& ModuleRandomSlot() {
  static std::shared_ptr<IQbRandom> source;
  return source;
}

// Trial division at compile time; one prime too many would index past the array and fail to
// compile.
constexpr std::array<uint32_t, 303> SmallPrimes() {
  std::array<uint32_t, 303> p{};
  size_t n = 0;
  for (uint32_t c = 2; c < 2000; ++c) {
    bool prime = true;
    for (uint32_t d = 2; d * d <= c; ++d)
      if (c % d == 0) { prime = false; break; }
    if (prime) p[n++] = c;
  }
  return p;
}
constexpr std::array<uint32_t, 303> kSmallPrimes = SmallPrimes();
// Too few primes would leave a zero in the last entry.
static_assert(kSmallPrimes[302] == 1999);

}  // namespace

void InitQbBigInteger() {
  std::lock_guard<std::mutex> g(ModuleRandomLock());
  // Witnesses come from the operating system's generator.
  if (!ModuleRandomSlot()) ModuleRandomSlot() = std::make_shared<TQbSystemRandom>();
}

void FiniQbBigInteger() {
  std::lock_guard<std::mutex> g(ModuleRandomLock());
  ModuleRandomSlot().reset();
}

// The pointer is null before InitQbBigInteger and is owned by the slot, so it must not be used
// after FiniQbBigInteger.
IQbRandom* QbBigIntegerRandom() {
  std::lock_guard<std::mutex> g(ModuleRandomLock());
  return ModuleRandomSlot().get();
}

// ---------------------------------------------------------------- Barrett cache

void TBigInteger::PrepareForBarrettReduction() const {
  // If the binary-field preparation has already set this flag, nothing is built here and
  // FBarrettMu stays empty; ModPow and BarrettReduction check for that.
  if (FPrepared.load(std::memory_order_acquire)) return;
  std::lock_guard<std::recursive_mutex> g(FCacheLock);
  if (FPrepared.load(std::memory_order_relaxed)) return;
  Mag m = Magnitude();
  if (m.empty()) bigmag::RaiseDivisionByZero();
  size_t k = m.size();
  Mag b2k(2 * k + 1, 0);
  b2k[2 * k] = 1;
  Mag mu, rem;
  // One division supplies both caches. For m = 7, k is 1 and the remainder of 2^64 is 2, which
  // matches R = 2^32 = 4 and 4 * 4 = 16 = 2 modulo 7.
  bigmag::DivMod(b2k, m, &mu, &rem);
  auto scratch = [k]() {
    auto s = std::make_unique<TBigInteger>();
    s->FData.assign(k + 2, 0);
    s->FDataLength = static_cast<int32_t>(k + 1);
    return s;
  };
  FBarrettR1 = scratch();
  FBarrettR2 = scratch();
  FBarrettMu = std::make_unique<TBigInteger>(FromMag(std::move(mu), false));
  // Montgomery needs an inverse modulo 2^32, which an even modulus lacks.
  if (m[0] & 1u) {
    FMontInvR2 = std::move(rem);  // b^(2k) mod m = R^2 mod m
    FMontNPrime = bigmag::MontNPrime(m[0]);
  } else {
    FMontInvR2.clear();
    FMontNPrime = 0;
  }
  FPrepared.store(true, std::memory_order_release);
}

// Has to run before the value changes, or mu and the Montgomery data would describe the old
// modulus.
void TBigInteger::ClearBarrettReduction() const {
  std::lock_guard<std::recursive_mutex> g(FCacheLock);
  if (!FPrepared.load(std::memory_order_relaxed)) return;
  FPrepared.store(false, std::memory_order_release);
  FBarrettR1.reset();
  FBarrettR2.reset();
  FBarrettMu.reset();
  FMontInvR2.clear();
  FMontNPrime = 0;
}

TBigInteger TBigInteger::BarrettReduction(const TBigInteger& modulus) const {
  Mag mu;
  {
    // The factor is copied under the modulus's lock, so a concurrent
    // ClearBarrettReduction cannot pull it away mid-reduction.
    std::lock_guard<std::recursive_mutex> g(modulus.FCacheLock);
    // The modulus must be prepared beforehand. The flag alone is not enough, because the
    // binary-field preparation sets it without creating FBarrettMu.
    if (!modulus.IsPrepared() || !modulus.FBarrettMu)
      RaiseQbError(TQbErrorCode::seInvalidInputArgs);
    mu = modulus.FBarrettMu->Magnitude();
  }
  Mag m = modulus.Magnitude();
  bool neg;
  Mag x = Magnitude(&neg);
  // Outside the range the method is defined for, reduce by division.
  if (neg || x.size() > 2 * m.size()) return Mod_(modulus);
  return FromMag(BarrettReduce(x, m, mu), false);
}

// Does not prepare the modulus itself; BarrettReduction raises if the caller has not.
TBigInteger TBigInteger::ModMul(const TBigInteger& value, const TBigInteger& modulus) const {
  return Mul(value).BarrettReduction(modulus);
}

// ---------------------------------------------------------------- ModPow

namespace {

// A wider window saves multiplications but doubles the table with each bit. A 2048-bit exponent
// uses w = 5: 32 entries and 410 windows.
int WindowBits(unsigned ebits) {
  if (ebits > 768) return 5;
  if (ebits > 240) return 4;
  if (ebits > 80) return 3;
  return 1;
}

// Left-to-right fixed-window exponentiation over an abstract multiplier.
template <class MulFn>
Mag WindowPow(const Mag& base, const Mag& e, const Mag& one, MulFn mul) {
  unsigned ebits = bigmag::BitLength(e);
  int w = WindowBits(ebits);
  size_t tableSize = size_t(1) << w;
  std::vector<Mag> table(tableSize);
  table[0] = one;
  table[1] = base;
  // table[i] holds base^i in whatever form mul works on, so one and base must already be in that
  // form.
  for (size_t i = 2; i < tableSize; ++i) table[i] = mul(table[i - 1], base);
  Mag r = one;
  int top = static_cast<int>(ebits);
  // Process from the top in windows of w bits (the first may be shorter).
  int pos = ((top + w - 1) / w) * w;
  while (pos > 0) {
    pos -= w;
    // Both arguments are the same object, which lets the multiplier switch to squaring.
    for (int i = 0; i < w; ++i) r = mul(r, r);
    uint32_t win = 0;
    for (int i = w - 1; i >= 0; --i) {
      unsigned bit = unsigned(pos + i);
      // Rounding up can reach past the last word, as bit 128 does in the example above; such bits
      // count as zero.
      uint32_t b = bit / 32 < e.size() ? (e[bit / 32] >> (bit % 32)) & 1u : 0u;
      win = (win << 1) | b;
    }
    if (win) r = mul(r, table[win]);
  }
  return r;
}

}  // namespace

TBigInteger TBigInteger::ModPow(const TBigInteger& exponent, const TBigInteger& modulus) const {
  if (exponent.IsNegative() || IsNegative())
    RaiseQbError(TQbErrorCode::seNotPositiveExponents);
  std::unique_ptr<TBigInteger> negated;
  const TBigInteger* mod = &modulus;
  // A negative modulus is replaced by its absolute value; negated keeps that copy alive for the
  // whole call.
  if (modulus.IsNegative()) {
    negated = std::make_unique<TBigInteger>(modulus.Negate());
    mod = negated.get();
  }
  // A zero modulus raises the division error here.
  mod->PrepareForBarrettReduction();
  Mag m = mod->Magnitude();
  Mag e = exponent.Magnitude();
  // Reducing first gives the multipliers a base below m.
  Mag base = Mod_(*mod).Magnitude();
  // This test precedes the one for a zero exponent because everything is 0 modulo 1. The order of
  // the next two makes 0^0 equal 1.
  if (m.size() == 1 && m[0] == 1) return FromMag({}, false);
  if (e.empty()) return TBigInteger(1);
  if (base.empty()) return FromMag({}, false);

  Mag result;
  if (m[0] & 1u) {
    // Montgomery form: x -> x*R mod m with R = b^n.
    Mag r2;
    uint32_t nprime;
    {
      std::lock_guard<std::recursive_mutex> g(mod->FCacheLock);
      r2 = mod->FMontInvR2;
      nprime = mod->FMontNPrime;
    }
    // For an odd m above 1 neither value can be zero when cached, so the test reliably detects
    // missing data, and the same values are worked out locally.
    if (r2.empty() && nprime == 0) {  // cache taken by the binary-field data
      Mag b2k(2 * m.size() + 1, 0);
      b2k[2 * m.size()] = 1;
      bigmag::DivMod(b2k, m, nullptr, &r2);
      nprime = bigmag::MontNPrime(m[0]);
    }
    size_t n = m.size();
    std::vector<uint32_t> scratch(n + 2);
    // MontMul reads n words from raw pointers, while magnitudes may be shorter.
    auto pad = [n](Mag a) {
      a.resize(n, 0);
      return a;
    };
    auto mmul = [&](const Mag& a, const Mag& b) {
      Mag r(n);
      bigmag::MontMul(r.data(), a.data(), b.data(), m.data(), n, nprime, scratch.data());
      return r;
    };
    Mag r2p = pad(r2);
    Mag one = pad(Mag{1});
    // Multiplying by R^2 and dividing by R leaves base * R. With m = 7, R = 4 and base 3, that is
    // 3 * 2 * 2 = 12 = 5, the same as 3 * 4.
    Mag baseM = mmul(pad(base), r2p);
    Mag oneM = mmul(one, r2p);
    Mag resM = WindowPow(baseM, e, oneM, mmul);
    // A product with plain 1 removes the remaining factor R.
    result = mmul(resM, one);
    bigmag::Trim(result);
  } else {
    Mag mu;
    {
      std::lock_guard<std::recursive_mutex> g(mod->FCacheLock);
      if (mod->FBarrettMu) mu = mod->FBarrettMu->Magnitude();
    }
    if (mu.empty()) {
      Mag b2k(2 * m.size() + 1, 0);
      b2k[2 * m.size()] = 1;
      bigmag::DivMod(b2k, m, &mu, nullptr);
    }
    auto bmul = [&](const Mag& a, const Mag& b) {
      Mag p = (&a == &b) ? bigmag::Sqr(a) : bigmag::Mul(a, b);
      // Fewer words than m means already below m.
      if (p.size() < m.size()) return p;
      return BarrettReduce(p, m, mu);
    };
    Mag one{1};
    result = WindowPow(base, e, one, bmul);
    while (bigmag::Cmp(result, m) >= 0) result = bigmag::Sub(result, m);
  }
  return FromMag(std::move(result), false);
}

// ---------------------------------------------------------------- random and primes

void TBigInteger::GenRandomBits(int32_t bits, IQbRandom* random) {
  if (!random) throw Exception("Internal Error");
  if (bits < 1) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  // The value is about to change, so cached reduction data would be stale.
  ClearBarrettReduction();
  int32_t n = (bits - 1) / 32 + 1;
  WipeData();
  FData.assign(static_cast<size_t>(n) + 1, 0);
  FDataLength = n;
  random->Random(FData.data(), 0, 4 * n);
  uint32_t& top = FData[static_cast<size_t>(n - 1)];
  // Clears the bits above the requested length and sets the top one, so the length is exact: 33
  // bits take two words, and the upper one becomes 1.
  if (bits % 32 != 0) {
    uint32_t bit = 1u << ((bits - 1) % 32);
    top = (top & (bit - 1)) | bit;
  } else {
    // With the two top bits set, the product of two such values always has the full double length.
    top |= 0xC0000000u;
  }
  FData[static_cast<size_t>(n)] = 0;
}

TBigInteger TBigInteger::GenPseudoPrime(int32_t bits, int32_t confidence, IQbRandom* random) {
  TBigInteger r;
  do {
    r.GenRandomBits(bits, random);
    // Forces an odd candidate; every failed test draws a completely new number.
    r.FData[0] |= 1u;
  } while (!r.IsProbablePrime(confidence));
  return r;
}

bool TBigInteger::IsProbablePrime(int32_t confidence) const {
  Mag m = Magnitude();
  for (uint32_t p : kSmallPrimes) {
    // Stops before a prime is divided by itself: 7 is tried against 2, 3 and 5 only.
    if (m.size() <= 1 && p >= (m.empty() ? 0 : m[0])) break;
    // DivModWord overwrites its argument with the quotient, so each prime works on a copy.
    Mag t = m;
    if (bigmag::DivModWord(t, p) == 0) return false;
  }
  return RabinMillerTest(confidence);
}

bool TBigInteger::RabinMillerTest(int32_t confidence) const {
  IQbRandom* random = QbBigIntegerRandom();
  // InitQbBigInteger must have run, as the witnesses come from the module's generator.
  if (!random) throw Exception("Internal Error");
  Mag m = Magnitude();
  if (m.size() <= 1) {
    uint32_t v = m.empty() ? 0 : m[0];
    if (v < 2) return false;
    if (v < 4) return true;
  }
  if ((m[0] & 1u) == 0) return false;
  // Writes m - 1 as 2^s * t with t odd: 13 gives 12, so s = 2 and t = 3.
  Mag m1 = bigmag::Sub(m, Mag{1});
  unsigned s = 0;
  while (((m1[s / 32] >> (s % 32)) & 1u) == 0) ++s;
  TBigInteger n = FromMag(m, false);
  TBigInteger nMinus1 = FromMag(m1, false);
  TBigInteger t = FromMag(bigmag::Shr(m1, s), false);
  int32_t bits = static_cast<int32_t>(bigmag::BitLength(m));
  // With no rounds requested, an odd number above 3 is accepted at this point.
  if (confidence < 1) return true;
  for (int32_t round = 0; round < confidence; ++round) {
    TBigInteger a;
    do {
      uint32_t k = 0;
      while (k < 2) {
        uint8_t rb[4];
        random->Random(rb, 0, 4);
        uint32_t v = (uint32_t(rb[0]) | uint32_t(rb[1]) << 8 | uint32_t(rb[2]) << 16 |
                      uint32_t(rb[3]) << 24) & 0x7FFFFFFFu;
        // Picks a witness length from 2 to bits; 0 and 1 are drawn again, so a is at least 2.
        k = v % uint32_t(bits + 1);
      }
      a.GenRandomBits(static_cast<int32_t>(k), random);
      // A witness of m's own length may reach m; such a draw is repeated.
    } while (a.GreaterOrEqual(n));
    TBigInteger g = a.GCD(n);
    // A shared factor proves m composite. A factor longer than one word is not caught here but
    // fails below, since no power of a can then be 1 or m - 1.
    if (g.DataLength() == 1 && g.IntValue() != 1) return false;
    TBigInteger y = a.ModPow(t, n);
    if (y.DataLength() == 1 && y.IntValue() == 1) continue;
    bool pass = false;
    // Looks for m - 1 among y and its repeated squares. For 13 and a = 2, y is 8, then 64 modulo
    // 13 = 12, so the round passes.
    for (unsigned j = 0; j < s; ++j) {
      if (y.Equal(nMinus1)) {
        pass = true;
        break;
      }
      y = y.Mul(y).Mod_(n);
    }
    if (!pass) return false;
  }
  return true;
}

}  // namespace ombrix
