// Constant-time helpers for checking MACs, tags, padding and digests: the
// running time depends only on the lengths, never on the bytes compared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ombrix::ct {

// True when the n bytes at a and b are equal. Reads every byte.
inline bool Equal(const void* a, const void* b, size_t n) noexcept {
  const volatile uint8_t* pa = static_cast<const volatile uint8_t*>(a);
  const volatile uint8_t* pb = static_cast<const volatile uint8_t*>(b);
  uint8_t diff = 0;
  for (size_t i = 0; i < n; ++i) diff |= static_cast<uint8_t>(pa[i] ^ pb[i]);
  return diff == 0;
}

// True when both arrays have the same length and the same bytes. The length
// itself is not secret.
inline bool Equal(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) noexcept {
  return a.size() == b.size() && Equal(a.data(), b.data(), a.size());
}

// All ones when x is zero, else zero.
inline uint32_t IsZeroMask(uint32_t x) noexcept {
  return static_cast<uint32_t>(0) - (((x | (0u - x)) >> 31) ^ 1u);
}

// a when mask is all ones, b when it is zero.
inline uint32_t Select(uint32_t mask, uint32_t a, uint32_t b) noexcept {
  return (a & mask) | (b & ~mask);
}

// Overwrites memory in a way the compiler does not drop.
inline void SecureZero(void* p, size_t n) noexcept {
  volatile uint8_t* q = static_cast<volatile uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) q[i] = 0;
}

}  // namespace ombrix::ct
