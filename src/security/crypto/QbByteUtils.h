// Word and byte routines of the hashes, ciphers and generators: rotation,
// byte-order swaps, buffer XOR, the generators' mixing step, constant-time
// buffer comparison and endian loads and stores at byte offsets (the
// pointer forms are the run time's, NXUnaligned.h). No routine
// allocates, raises or checks buffer lengths.
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/NXSysUtils.h"
#include "runtime/NXUnaligned.h"

namespace ombrix {

inline uint32_t ROL(uint32_t value, int32_t shift) {
  unsigned s = static_cast<unsigned>(shift) & 31u;
  return s == 0 ? value : (value << s) | (value >> (32 - s));
}
inline uint32_t ROR(uint32_t value, int32_t shift) {
  unsigned s = static_cast<unsigned>(shift) & 31u;
  return s == 0 ? value : (value >> s) | (value << (32 - s));
}
inline uint64_t ROR64(uint64_t value, unsigned s) {
  s &= 63u;
  return s == 0 ? value : (value >> s) | (value << (64 - s));
}

// The four low bits of value in reverse order (0 to 15).
uint32_t ReverseInt4(uint32_t value);
inline uint32_t SwapInteger(uint32_t v) { return ByteSwap(v); }
inline uint64_t SwapInt64(uint64_t v) { return ByteSwap(v); }
void SwapIntegerBuffer(const uint32_t* source, uint32_t* dest, int32_t count);
void SwapInt64Buffer(const uint64_t* source, uint64_t* dest, int32_t count);

// XORs size bytes of source into dest starting at byte 4 * index of dest.
void XORBuffers(void* dest, int32_t index, const void* source, int32_t size);
// Runs the linear congruential mix over the buffer; returns the new seed.
int32_t RndXORBuffer(int32_t seed, void* buffer, int32_t size);
inline int32_t RndXORBufferL(int32_t seed, uint32_t* buffer, int32_t size) {
  return RndXORBuffer(seed, buffer, size);
}

// 0 when the len bytes are equal, else b[i] - a[i] at the first difference.
// Reads every byte of both buffers whatever they hold (MAC and tag checks).
int32_t MemCompare(const uint8_t* a, const uint8_t* b, int32_t len);
int32_t CompareBuf(const TBytes& a, const TBytes& b, int32_t len);
void ArrayReverse(TBytes& buffer, int32_t offset, int32_t count);

// Byte-array forms at offsets.
inline uint32_t GetIntLE(const TBytes& b, int32_t off) { return GetIntLE(b.data() + off); }
inline void PutIntLE(uint32_t v, TBytes& b, int32_t off) { PutIntLE(v, b.data() + off); }
inline uint32_t GetIntBE(const TBytes& b, int32_t off) { return GetIntBE(b.data() + off); }
inline void PutIntBE(uint32_t v, uint8_t* b, int32_t off) { PutIntBE(v, b + off); }
inline int64_t GetInt64BE(const TBytes& b, int32_t off) {
  return static_cast<int64_t>(GetUInt64BE(b.data() + off));
}
inline void PutInt64BE(int64_t v, uint8_t* b, int32_t off) {
  PutUInt64BE(static_cast<uint64_t>(v), b + off);
}

}  // namespace ombrix
