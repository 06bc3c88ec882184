// TBigInteger: the signed multi-precision integer under RSA, DSA,
// Diffie-Hellman and the elliptic curves. Words are 32 bits, least
// significant first; a value is two's complement over its DataLength
// significant words, with the word just above them (the sign word) all ones
// for a negative value. Operations return new values and never change their
// operands, except the in-place ones named below.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/NXSysUtils.h"

namespace ombrix {

using TLongWordArr = std::vector<uint32_t>;
using TIntArr = std::vector<int32_t>;
class IQbRandom;

class TBigInteger {
public:
  // ---- construction
  TBigInteger();  // the empty value (no words); reads as zero
  explicit TBigInteger(int64_t value, bool isUnsigned = false);
  TBigInteger(const TBigInteger& source);
  TBigInteger(TBigInteger&& source) noexcept;
  // The number written in text in the radix (digits 0-9, A-Z, either case,
  // an optional leading "-").
  TBigInteger(std::string_view text, int32_t radix);
  // Unsigned big-endian bytes.
  explicit TBigInteger(const TBytes& bytes);
  TBigInteger(const TBytes& bytes, int32_t offset, int32_t count);
  // Words given most significant first.
  explicit TBigInteger(const TLongWordArr& wordsMsFirst);
  // The non-negative integer of all digits of a packed decimal: precision
  // digits, two per byte from digits[0], high nibble first. Sign and scale
  // are the caller's business.
  static TBigInteger FromBcdDigits(int32_t precision, const uint8_t* digits, size_t digitBytes);
  ~TBigInteger();

  TBigInteger& operator=(const TBigInteger& source);  // Assign: caches untouched
  TBigInteger& operator=(TBigInteger&& source) noexcept;
  void Assign(const TBigInteger& source) { *this = source; }

  // ---- in place
  void SetToZero();
  void Truncate();
  void SetBit(int32_t n);
  void XorSelf(const TBigInteger& value);
  void Shr_1();

  // ---- queries
  bool IsNegative() const;
  bool IsNegativeOrZero() const;
  bool IsOdd() const;
  bool IsZero() const;
  int32_t GetBit(int32_t n) const;
  int32_t BitCount();  // drops high zero words of a non-negative value
  int32_t BitCount() const;
  uint32_t IntValue() const;
  uint64_t LongValue() const;
  TLongWordArr GetData() const;
  int32_t DataLength() const { return FDataLength; }
  const TLongWordArr& Data() const { return FData; }

  bool Equal(const TBigInteger* value) const;
  bool Equal(const TBigInteger& value) const { return Equal(&value); }
  bool NotEqual(const TBigInteger& value) const { return !Equal(&value); }
  bool Greater(const TBigInteger& value) const;
  bool Less(const TBigInteger& value) const;
  bool GreaterOrEqual(const TBigInteger& value) const;
  bool LessOrEqual(const TBigInteger& value) const;

  // ---- arithmetic (new values)
  TBigInteger Add(const TBigInteger& value) const;
  TBigInteger Add(int64_t value) const;
  TBigInteger Minus(const TBigInteger& value) const;
  TBigInteger Minus(int64_t value) const;
  TBigInteger Mul(const TBigInteger& value) const;
  TBigInteger Mul(int64_t value) const;
  TBigInteger Negate() const;
  TBigInteger Abs() const;
  TBigInteger Div_(const TBigInteger& value) const;  // rounds toward zero
  TBigInteger Mod_(const TBigInteger& value) const;  // in [0, |value|)
  TBigInteger Mod_(int64_t value) const;
  TBigInteger Shl_(int32_t bits) const;
  TBigInteger Shr_(int32_t bits) const;  // floor for negative values
  TBigInteger Or_(const TBigInteger& value) const;
  TBigInteger And_(const TBigInteger& value) const;
  TBigInteger Xor_(const TBigInteger& value) const;
  TBigInteger Max_(const TBigInteger& value) const;
  TBigInteger Min_(const TBigInteger& value) const;
  TBigInteger GCD(const TBigInteger& value) const;
  TBigInteger ModInverse(const TBigInteger& modulus) const;

  // ---- modular arithmetic with the cached reduction of the modulus
  TBigInteger ModPow(const TBigInteger& exponent, const TBigInteger& modulus) const;
  TBigInteger ModMul(const TBigInteger& value, const TBigInteger& modulus) const;
  void PrepareForBarrettReduction() const;
  void ClearBarrettReduction() const;
  bool IsPrepared() const { return FPrepared.load(std::memory_order_acquire); }
  TBigInteger BarrettReduction(const TBigInteger& modulus) const;

  // ---- random values and primality
  void GenRandomBits(int32_t bits, IQbRandom* random);
  static TBigInteger GenPseudoPrime(int32_t bits, int32_t confidence, IQbRandom* random);
  bool IsProbablePrime(int32_t confidence) const;
  bool RabinMillerTest(int32_t confidence) const;

  // ---- binary-field (GF(2^m)) arithmetic; the polynomial must be prepared
  void PrepareForGF2mCalc() const;
  const TIntArr& GetSetBitsArray() const;
  static void Mul_1x1_GF2m(uint32_t& high, uint32_t& low, uint32_t a, uint32_t b);
  static void Mul_2x2_GF2m(uint32_t r[4], uint32_t a1, uint32_t a0, uint32_t b1, uint32_t b0);
  TBigInteger ModSqr_GF2m(const TBigInteger& poly) const;
  TBigInteger ModMul_GF2m(const TBigInteger& value, const TBigInteger& poly) const;
  TBigInteger Mod_GF2m(const TBigInteger& poly) const;
  TBigInteger ModInv_GF2m(const TBigInteger& poly) const;
  TBigInteger ModDiv_GF2m(const TBigInteger& value, const TBigInteger& poly) const;

  // ---- conversions
  std::string ToString() const { return ToString(10); }
  std::string ToString(int32_t radix) const;
  TBytes GetBytes() const { return GetBytes(-1); }
  TBytes GetBytes(int32_t length) const;
  TBytes GetBytesLE() const;
  static int32_t PutBigIntegerLE(const TBigInteger& value, TBytes& dest, int32_t offset);
  static TBytes GetBigIntegerLE(const TBytes& source, int32_t offset, int32_t count);
  static TBytes GetBigIntegerLE(const TBytes& source);

  // ---- division primitives on non-negative operands (filled result objects)
  static void SingleByteDivide(const TBigInteger& x, const TBigInteger& y, TBigInteger& q,
                               TBigInteger& r);
  static void MultiByteDivide(const TBigInteger& x, const TBigInteger& y, TBigInteger& q,
                              TBigInteger& r);
  static int32_t ShiftLeft(TLongWordArr& buffer, int32_t count, int32_t bits);
  static int32_t ShiftRight(TLongWordArr& buffer, int32_t bits);

  // Internal: sign and magnitude forms used by the implementation.
  using Mag = std::vector<uint32_t>;
  Mag Magnitude(bool* negative = nullptr) const;
  static TBigInteger FromMag(Mag mag, bool negative = false);

private:
  void WipeData();

  TLongWordArr FData;
  int32_t FDataLength = 0;
  // Reduction caches of this value as a modulus or polynomial.
  mutable std::recursive_mutex FCacheLock;
  mutable std::atomic<bool> FPrepared{false};
  mutable std::unique_ptr<TBigInteger> FBarrettR1;
  mutable std::unique_ptr<TBigInteger> FBarrettR2;
  mutable std::unique_ptr<TBigInteger> FBarrettMu;
  mutable Mag FMontInvR2;  // R^2 mod m for odd moduli (Montgomery form)
  mutable uint32_t FMontNPrime = 0;
  mutable TIntArr FSetBits;
};

// The module-wide random source of the big integers (Rabin-Miller witnesses).
// Created by InitQbBigInteger, released by FiniQbBigInteger.
void InitQbBigInteger();
void FiniQbBigInteger();
IQbRandom* QbBigIntegerRandom();

}  // namespace ombrix
