// Loads and stores of values at any byte address: record buffers, item
// headers, blob pieces, packets and cipher blocks are byte layouts whose
// values may sit at any alignment, so they are read and written with memcpy
// and never through a cast pointer. The little- and big-endian forms give the
// same result on every host. Nothing here checks lengths: bytes from outside
// are read through the checked span reader (NXSpanReader.h), which uses these.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ombrix {

template <class T>
inline T GetUnaligned(const void* p) noexcept {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
inline void PutUnaligned(void* p, const T& v) noexcept {
  std::memcpy(p, &v, sizeof v);
}
inline void* GetUnalignedPtr(const void* p) noexcept { return GetUnaligned<void*>(p); }
inline void PutUnalignedPtr(void* p, const void* v) noexcept {
  PutUnaligned<const void*>(p, v);
}
inline uint8_t* BytePtr(void* p, std::ptrdiff_t offset = 0) noexcept {
  return static_cast<uint8_t*>(p) + offset;
}
inline const uint8_t* BytePtr(const void* p, std::ptrdiff_t offset = 0) noexcept {
  return static_cast<const uint8_t*>(p) + offset;
}

// A value's bytes (a fixed-size value, a kept value of up to 24 bytes)
// copied in fixed-size steps: the common sizes without a call.
inline void CopyValueBytes(uint8_t* dest, const void* src, int32_t size) noexcept {
  switch (size) {
    case 1: std::memcpy(dest, src, 1); break;
    case 2: std::memcpy(dest, src, 2); break;
    case 4: std::memcpy(dest, src, 4); break;
    case 8: std::memcpy(dest, src, 8); break;
    case 16: std::memcpy(dest, src, 16); break;
    default:
      if (size > 16 && size <= 24) {
        // Two overlapping steps (a DB_NUMERIC's 19 bytes).
        std::memcpy(dest, src, 16);
        std::memcpy(dest + size - 8, BytePtr(src, size - 8), 8);
      } else {
        std::memcpy(dest, src, static_cast<size_t>(size));
      }
      break;
  }
}

// ---- byte order ----

inline uint16_t ByteSwap(uint16_t v) noexcept { return __builtin_bswap16(v); }
inline uint32_t ByteSwap(uint32_t v) noexcept { return __builtin_bswap32(v); }
inline uint64_t ByteSwap(uint64_t v) noexcept { return __builtin_bswap64(v); }

// An unsigned value of T's width stored least (LE) or most (BE) significant
// byte first at p.
template <class T>
inline T LoadLE(const void* p) noexcept {
  T v = GetUnaligned<T>(p);
  if constexpr (std::endian::native == std::endian::big) v = ByteSwap(v);
  return v;
}
template <class T>
inline T LoadBE(const void* p) noexcept {
  T v = GetUnaligned<T>(p);
  if constexpr (std::endian::native == std::endian::little) v = ByteSwap(v);
  return v;
}
template <class T>
inline void StoreLE(void* p, T v) noexcept {
  if constexpr (std::endian::native == std::endian::big) v = ByteSwap(v);
  PutUnaligned(p, v);
}
template <class T>
inline void StoreBE(void* p, T v) noexcept {
  if constexpr (std::endian::native == std::endian::little) v = ByteSwap(v);
  PutUnaligned(p, v);
}

// The names the hashes and ciphers use.
inline uint32_t GetIntLE(const uint8_t* p) noexcept { return LoadLE<uint32_t>(p); }
inline void PutIntLE(uint32_t v, uint8_t* p) noexcept { StoreLE(p, v); }
inline uint32_t GetIntBE(const uint8_t* p) noexcept { return LoadBE<uint32_t>(p); }
inline void PutIntBE(uint32_t v, uint8_t* p) noexcept { StoreBE(p, v); }
inline uint64_t GetUInt64LE(const uint8_t* p) noexcept { return LoadLE<uint64_t>(p); }
inline void PutUInt64LE(uint64_t v, uint8_t* p) noexcept { StoreLE(p, v); }
inline uint64_t GetUInt64BE(const uint8_t* p) noexcept { return LoadBE<uint64_t>(p); }
inline void PutUInt64BE(uint64_t v, uint8_t* p) noexcept { StoreBE(p, v); }

}  // namespace ombrix
