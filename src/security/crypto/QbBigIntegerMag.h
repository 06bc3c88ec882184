// Unsigned magnitude arithmetic behind TBigInteger: little-endian vectors of
// 32-bit words without high zero words (the empty vector is zero).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ombrix::bigmag {

using Mag = std::vector<uint32_t>;

inline void Trim(Mag& a) {
  while (!a.empty() && a.back() == 0) a.pop_back();
}
int Cmp(const Mag& a, const Mag& b);
Mag Add(const Mag& a, const Mag& b);
Mag Sub(const Mag& a, const Mag& b);  // requires a >= b
Mag Mul(const Mag& a, const Mag& b);
Mag Sqr(const Mag& a);
// Quotient and remainder (either pointer may be null). A zero divisor raises
// the library's division-by-zero error.
void DivMod(const Mag& a, const Mag& b, Mag* q, Mag* r);
// In-place division by one word; returns the remainder.
uint32_t DivModWord(Mag& a, uint32_t d);
Mag Shl(const Mag& a, unsigned bits);
Mag Shr(const Mag& a, unsigned bits);
unsigned BitLength(const Mag& a);
[[noreturn]] void RaiseDivisionByZero();

// Montgomery arithmetic for an odd modulus m of n words.
uint32_t MontNPrime(uint32_t m0);  // -m^-1 mod 2^32
// r = a * b * R^-1 mod m, with a, b < m given as n-word arrays; r has n words.
void MontMul(uint32_t* r, const uint32_t* a, const uint32_t* b, const uint32_t* m, size_t n,
             uint32_t nprime, uint32_t* scratch /* 2n + 2 words */);

}  // namespace ombrix::bigmag
