// Key generation: RSA and DSA key pairs, the DSA prime search with its small
// sieve, and the completion of decoded RSA and DSA numbers.
#include <cmath>
#include <mutex>

#include "security/crypto/QbConstTime.h"
#include "security/crypto/QbErrors.h"
#include "security/pki/Kelvane.h"
#include "security/pki/KelvaneKey.h"

namespace ombrix {
namespace {

using TLock = std::unique_lock<std::recursive_mutex>;

constexpr int32_t kRSAPublicExponent = 65537;
constexpr int32_t kDSAOrderBits = 160;
// The sieve rounds this down to whole 32-bit words: (16000 - 3) / 64 = 249 words, or 7968 odd
// numbers, so trial division covers the primes up to 15937 at most.
constexpr int32_t kSieveBound = 16000;
// Candidates tried from one random start before a fresh start is drawn.
constexpr uint32_t kPrimeSearchSteps = 0x1000000;

IQbRandom* SourceOrDefault(IQbRandom* random) {
  if (!random) random = KelvaneRandom();
  if (!random) throw Exception("Internal Error");
  return random;
}

const TBigInteger kOne(1);

}  // namespace

// Draws uniformly from 1 to bound - 1 by rejection: a value that is zero or not below the bound is
// thrown away whole, since reducing it modulo the bound would favour small results. The mask trims
// the first, most significant byte to the bound's bit length, which keeps retries few: a bound of
// 10 bits takes 2 bytes and the mask 0x03. A bound of 0 or 1 leaves nothing to draw and is
// refused, or the loop would not end.
TBigInteger RandomBigIntegerBelow(const TBigInteger& bound, IQbRandom* random) {
  const int32_t bits = bound.BitCount();
  if (bits < 2) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  const int32_t bytes = (bits + 7) / 8;
  const uint8_t topMask = static_cast<uint8_t>(0xFF >> (8 * bytes - bits));
  for (;;) {
    TBytes b = random->RandomBytes(bytes);
    b[0] &= topMask;
    TBigInteger v(b);
    ct::SecureZero(b.data(), b.size());
    if (!v.IsZero() && v.Less(bound)) return v;
  }
}

// ---------------------------------------------------------------- TPrimeSieve

TPrimeSieve::TPrimeSieve(int32_t bound) {
  if (bound < 4) bound = 4;
  FTable.assign(static_cast<size_t>((bound - 3) / 64), 0);
  const uint32_t bitCount = static_cast<uint32_t>(FTable.size()) * 32;
  const uint32_t last = static_cast<uint32_t>(std::lround(std::sqrt(static_cast<double>(bitCount))));
  // Bit i stands for the odd number 2i + 3, and a set bit marks it composite. Moving the index by
  // 2i + 3 moves the number by twice that, which skips the even multiples: i = 0 marks indexes 3,
  // 6, 9, the numbers 9, 15, 21. Stopping at the root of the bit count is enough, as 2i + 3 is by
  // then past the root of the largest number in the table.
  for (uint32_t i = 0; i <= last && i < bitCount; ++i) {
    if (FTable[i / 32] & (1u << (i % 32))) continue;
    const uint32_t step = 2 * i + 3;
    for (uint32_t j = i + step; j < bitCount; j += step) FTable[j / 32] |= 1u << (j % 32);
  }
}

uint32_t TPrimeSieve::AvailablePrimes() const {
  uint32_t clear = 0;
  for (uint32_t w : FTable) clear += 32 - static_cast<uint32_t>(__builtin_popcount(w));
  return 2 + clear;
}

// Answers the smallest prime above n, or 0 once the table is exhausted, which callers use as the
// end mark. The case n = 2 is answered apart because n - 3 would wrap around in unsigned
// arithmetic. For n = 9 the search starts at index 4, the number 11.
uint32_t TPrimeSieve::GetNextPrime(uint32_t n) const {
  if (n < 2) return 2;
  if (n == 2) return 3;
  const uint32_t bitCount = static_cast<uint32_t>(FTable.size()) * 32;
  for (uint32_t i = (n - 3) / 2 + 1; i < bitCount; ++i)
    if (!(FTable[i / 32] & (1u << (i % 32)))) return 2 * i + 3;
  return 0;
}

// ---------------------------------------------------------------- DSA domain

void FindRandomStrongPrime(int32_t primeBits, int32_t orderBits, IQbRandom* random, TBigInteger& prime,
                           TBigInteger& order) {
  std::vector<uint32_t> primes;
  {
    TPrimeSieve sieve(kSieveBound);
    for (uint32_t p = 2; p != 0; p = sieve.GetNextPrime(p)) primes.push_back(p);
  }
  // Q is fixed first and kept for the whole search; only the starting point for P is drawn again.
  const TBigInteger q = TBigInteger::GenPseudoPrime(orderBits, 50, random);
  const TBigInteger twoQ = q.Shl_(1);
  std::vector<uint32_t> step(primes.size());
  // Stepping a candidate by 2Q changes its remainder by this amount, so the big-number division is
  // done once per small prime here and not once per candidate.
  for (size_t i = 0; i < primes.size(); ++i) step[i] = (2 * q.Mod_(primes[i]).IntValue()) % primes[i];
  std::vector<uint32_t> rest(primes.size());
  for (;;) {
    // x = 1 mod 2Q, with primeBits bits.
    TBigInteger x;
    x.GenRandomBits(primeBits, random);
    x.SetBit(primeBits - 1);
    const TBigInteger r = x.Mod_(twoQ);
    // Taking off the remainder and adding 1 makes x - 1 a multiple of 2Q, so x is odd and Q
    // divides P - 1, as a DSA group needs.
    if (x.NotEqual(r)) x = x.Minus(r);
    x = x.Add(1);
    // The subtraction can cost x its top bit, and P must have exactly primeBits bits.
    if (x.BitCount() < primeBits) continue;
    for (size_t i = 0; i < primes.size(); ++i) rest[i] = x.Mod_(primes[i]).IntValue();
    for (uint32_t i = 0; i < kPrimeSearchSteps; ++i) {
      // The remainders of the candidate x + i * 2Q; 2 never divides it.
      bool divisible = false;
      // Both the remainder and the step are below the prime, so their sum is below twice the prime
      // and one subtraction reduces it: for 7 with remainder 5 and step 4, the next value 9
      // becomes 2. The loop must not stop at the first divisor, because every remainder has to
      // move on to the next candidate.
      for (size_t j = 1; j < primes.size(); ++j) {
        if (rest[j] >= primes[j]) rest[j] -= primes[j];
        if (rest[j] == 0) divisible = true;
        rest[j] += step[j];
      }
      if (divisible) continue;
      TBigInteger candidate = x.Add(twoQ.Mul(static_cast<int64_t>(i)));
      if (candidate.BitCount() > primeBits) break;  // every later candidate is longer still
      if (candidate.IsProbablePrime(50)) {
        prime = std::move(candidate);
        order = q;
        return;
      }
    }
  }
}

// Raises a random h to (P - 1) / Q, which gives an element whose order divides Q; as Q is prime,
// any result above 1 has order exactly Q. Answers 0 when Q does not divide P - 1 or the final
// check fails, and the caller must test for that.
TBigInteger FindRandomGenerator(const TBigInteger& order, const TBigInteger& prime, IQbRandom* random) {
  const TBigInteger pMinus1 = prime.Minus(1);
  if (!pMinus1.Mod_(order).IsZero()) return TBigInteger(0);
  const TBigInteger e = pMinus1.Div_(order);
  TBigInteger g;
  do {
    TBigInteger h;
    h.GenRandomBits(prime.BitCount(), random);
    g = h.Mod_(prime).ModPow(e, prime);
  } while (!g.Greater(kOne));
  if (!g.ModPow(order, prime).Equal(kOne)) return TBigInteger(0);
  return g;
}

// ---------------------------------------------------------------- TQbKey

void TQbKey::Generate(TQbAsymmetricAlgorithm algorithm, int32_t bitCount, IQbRandom* random) {
  if (algorithm == TQbAsymmetricAlgorithm::aaEC) RaiseQbError(TQbErrorCode::seUseGenerateECMethod);
  if (bitCount < 1 || bitCount % 128 != 0) RaiseQbError(TQbErrorCode::seBitCountMultiple);
  // The DSA prime search needs P longer than 2Q.
  if (algorithm == TQbAsymmetricAlgorithm::aaDSA && bitCount <= 2 * kDSAOrderBits + 1)
    RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  {
    TLock lock(ItemLock());
    // The key stops being ready before the work begins, so an exception during generation leaves
    // it unusable, not half replaced.
    SetReady(false);
    if (algorithm == TQbAsymmetricAlgorithm::aaDSA)
      GenerateDSA(bitCount, random);
    else
      GenerateRSA(bitCount, random);
  }
  SaveToStorageIfPossible();
}

void TQbKey::GenerateEC(TQbECName name, IQbRandom* random) {
  {
    TLock lock(ItemLock());
    SetReady(false);
    FreeData();
    FECData.ECName = name;
    // The curve code writes straight into the key's own data, so a failure has to clear what was
    // filled in so far. RSA and DSA build a local set and need no such cleanup.
    try {
      FECData.ECCryptography = CreateECCryptography(name);
      FECData.ECCryptography->GeneratePrivateKey(FECData, random);
    } catch (...) {
      FreeData();
      throw;
    }
    FAlgorithm = TQbAsymmetricAlgorithm::aaEC;
    SetReadyFlag(true);
  }
  SaveToStorageIfPossible();
}

void TQbKey::GenerateRSA(int32_t bitCount, IQbRandom* random) {
  random = SourceOrDefault(random);
  const TBigInteger e(kRSAPublicExponent);
  TBigInteger p, q, phi;
  for (;;) {
    p = TBigInteger::GenPseudoPrime(bitCount / 2, 64, random);
    q = TBigInteger::GenPseudoPrime(bitCount / 2, 64, random);
    // Rejects equal primes too, and guarantees that the inverse of Q modulo P exists.
    if (!p.GCD(q).Equal(kOne)) continue;
    phi = p.Minus(1).Mul(q.Minus(1));
    // The private exponent is the inverse of e modulo phi, which exists only when the two are
    // coprime; otherwise both primes are drawn again.
    if (e.GCD(phi).Equal(kOne)) break;
  }
  TQbRSAData data;
  data.PubExp = std::make_unique<TBigInteger>(e);
  data.PubMod = std::make_unique<TBigInteger>(p.Mul(q));
  data.D = std::make_unique<TBigInteger>(e.ModInverse(phi));
  data.U = std::make_unique<TBigInteger>(q.ModInverse(p));
  data.DP = std::make_unique<TBigInteger>(data.D->Mod_(p.Minus(1)));
  data.DQ = std::make_unique<TBigInteger>(data.D->Mod_(q.Minus(1)));
  // P and Q are moved from only now, because each number above is computed from them.
  data.P = std::make_unique<TBigInteger>(std::move(p));
  data.Q = std::make_unique<TBigInteger>(std::move(q));
  FreeData();
  FRSAData = std::move(data);
  FAlgorithm = TQbAsymmetricAlgorithm::aaRSA;
  SetReadyFlag(true);
}

void TQbKey::GenerateDSA(int32_t bitCount, IQbRandom* random) {
  random = SourceOrDefault(random);
  TBigInteger p, q;
  FindRandomStrongPrime(bitCount, kDSAOrderBits, random, p, q);
  TBigInteger g = FindRandomGenerator(q, p, random);
  if (g.IsZero()) RaiseError();
  // X uniform in 2 .. Q - 2.
  TBigInteger x = RandomBigIntegerBelow(q.Minus(2), random).Add(1);
  TQbDSAData data;
  // Y comes first: the lines below move X, G and P away.
  data.Y = std::make_unique<TBigInteger>(g.ModPow(x, p));
  data.X = std::make_unique<TBigInteger>(std::move(x));
  data.G = std::make_unique<TBigInteger>(std::move(g));
  data.P = std::make_unique<TBigInteger>(std::move(p));
  data.Q = std::make_unique<TBigInteger>(std::move(q));
  FreeData();
  FDSAData = std::move(data);
  FAlgorithm = TQbAsymmetricAlgorithm::aaDSA;
  SetReadyFlag(true);
}

// Fills in the CRT exponents of decoded numbers and settles which prime is which. The rule is U =
// Q^-1 mod P; when U fits the opposite order the primes are swapped, and when it fits neither the
// key is refused. With P = 3, Q = 11 and U = 4, the first test gives 2, the second gives 3^-1 mod
// 11 = 4, so P becomes 11 and Q 3.
void TQbKey::Calc_DP_DQ() {
  TQbRSAData& k = FRSAData;
  if (!k.D || !k.P || !k.Q || !k.U) RaiseError();
  if (!k.Q->ModInverse(*k.P).Equal(*k.U)) {
    if (!k.P->ModInverse(*k.Q).Equal(*k.U)) RaiseError();
    std::swap(k.P, k.Q);
  }
  k.DP = std::make_unique<TBigInteger>(k.D->Mod_(k.P->Minus(1)));
  k.DQ = std::make_unique<TBigInteger>(k.D->Mod_(k.Q->Minus(1)));
}

// Rebuilds the public value as G^X mod P, for key forms that carry only the private one.
void TQbKey::CalcY() {
  TQbDSAData& d = FDSAData;
  if (!d.G || !d.X || !d.P) RaiseError();
  d.Y = std::make_unique<TBigInteger>(d.G->ModPow(*d.X, *d.P));
}

}  // namespace ombrix
