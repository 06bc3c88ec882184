/*
 * Reverses bits, swaps byte order, and XORs, mixes, compares and reverses buffers, with no state
 * kept between calls.
 */
#include "security/crypto/QbByteUtils.h"

#include <utility>

namespace ombrix {

// Bits above the low four are dropped; 3 (0011) gives 12 (1100).
uint32_t ReverseInt4(uint32_t value) {
  return ((value & 1u) << 3) | ((value & 2u) << 1) | ((value & 4u) >> 1) | ((value & 8u) >> 3);
}

void SwapIntegerBuffer(const uint32_t* source, uint32_t* dest, int32_t count) {
  for (int32_t i = 0; i < count; ++i) dest[i] = SwapInteger(source[i]);
}

void SwapInt64Buffer(const uint64_t* source, uint64_t* dest, int32_t count) {
  for (int32_t i = 0; i < count; ++i) dest[i] = SwapInt64(source[i]);
}

void XORBuffers(void* dest, int32_t index, const void* source, int32_t size) {
  if (!dest) return;
  uint8_t* d = static_cast<uint8_t*>(dest) + 4 * static_cast<size_t>(index);
  const uint8_t* s = static_cast<const uint8_t*>(source);
  uint32_t n = static_cast<uint32_t>(size);
  for (uint32_t i = 0; i < n; ++i) d[i] ^= s[i];
}

int32_t RndXORBuffer(int32_t seed, void* buffer, int32_t size) {
  if (!buffer || size < 1) return seed;
  uint32_t s = static_cast<uint32_t>(seed);
  uint8_t* p = static_cast<uint8_t*>(buffer);
  for (int32_t i = 0; i < size; ++i) {
    // Unsigned arithmetic makes the product wrap modulo 2^32. Each input byte alters s and so the
    // output after it: seed 0 over two zero bytes stores 0, then 8, and returns 134775814, which
    // can seed a following buffer.
    s = (s ^ p[i]) * 134775813u + 1u;
    p[i] = static_cast<uint8_t>(s >> 24);
  }
  return static_cast<int32_t>(s);
}

int32_t MemCompare(const uint8_t* a, const uint8_t* b, int32_t len) {
  // Branch-free: the first difference is kept through a mask that closes once
  // a difference was seen; every byte is read.
  int32_t result = 0;
  uint32_t open = 0xFFFFFFFFu;
  for (int32_t i = 0; i < len; ++i) {
    // With a = {1, 5, 9} and b = {1, 7, 0} the second byte gives 2 and closes the mask, so the -9
    // of the third is dropped.
    int32_t d = static_cast<int32_t>(b[i]) - static_cast<int32_t>(a[i]);
    uint32_t ud = static_cast<uint32_t>(d);
    uint32_t nz = 0u - ((ud | (0u - ud)) >> 31);  // all ones when d != 0
    result |= static_cast<int32_t>(ud & open & nz);
    open &= ~nz;
  }
  return result;
}

int32_t CompareBuf(const TBytes& a, const TBytes& b, int32_t len) {
  return MemCompare(a.data(), b.data(), len);
}

void ArrayReverse(TBytes& buffer, int32_t offset, int32_t count) {
  // An odd count leaves the middle byte in place.
  for (int32_t k = 0; k < count / 2; ++k)
    std::swap(buffer[offset + k], buffer[offset + count - 1 - k]);
}

}  // namespace ombrix
