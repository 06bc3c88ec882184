/*
 * Implements the MD2, MD4, MD5, SHA-1, SHA-2 and BLAKE2b digests behind one base class. The base's
 * Transform and Compute calls pass data to HashCore, which compresses full blocks and buffers the
 * rest; HashFinal then pads the tail and writes out the state. The hashes with 64-byte blocks
 * share THash_MD4's buffering and differ in starting state, compression and byte order, while the
 * SHA-512 variants share another set with 128-byte blocks. ComputeHash re-initialises the object
 * when it is done, but TransformFinalBlock does not, so Initialize must come before the next
 * message.
 */
#include "security/crypto/QbHash.h"

#include <cpuid.h>
#include <immintrin.h>

#include <atomic>
#include <cstring>

#include "security/crypto/QbByteUtils.h"
#include "security/crypto/QbConstTime.h"

namespace ombrix {

// ---------------------------------------------------------------- base

THashAlgorithm::~THashAlgorithm() = default;

void THashAlgorithm::TransformBlock(const TBytes& data, int32_t offset, int32_t count) {
  State = 1;
  HashCore(data.data(), offset, count);
}

// Hashes first and copies afterwards, so an output range that overlaps the input cannot change the
// bytes being hashed. The copy uses memmove for the same overlap, and is skipped when there is no
// output or both positions are identical.
int32_t THashAlgorithm::TransformBlock(const void* input, int32_t inputOffset, int32_t inputCount,
                                       void* output, int32_t outputOffset) {
  State = 1;
  HashCore(input, inputOffset, inputCount);
  if (output && inputCount > 0 && (input != output || inputOffset != outputOffset))
    std::memmove(static_cast<uint8_t*>(output) + outputOffset,
                 static_cast<const uint8_t*>(input) + inputOffset, static_cast<size_t>(inputCount));
  return inputCount;
}

// Leaves the digest in Hash and the internal state as HashFinal left it. A caller that goes on to
// another message must call Initialize itself, as THMAC::HashFinal does between its two passes.
void THashAlgorithm::TransformFinalBlock(const TBytes& data, int32_t offset, int32_t count) {
  HashCore(data.data(), offset, count);
  Hash = HashFinal();
  State = 0;
}

void THashAlgorithm::TransformFinalBlock(const void* data, int32_t count) {
  HashCore(data, 0, count);
  Hash = HashFinal();
  State = 0;
}

// Does not reset beforehand, so bytes fed earlier through TransformBlock count as the start of the
// message. The reset comes after the digest is stored, and because Hash is returned after that, an
// Initialize override must leave Hash untouched.
TBytes THashAlgorithm::ComputeHash(const TBytes& data) {
  // An empty array still runs HashCore (the HMAC feeds its pad there).
  static const uint8_t empty = 0;
  HashCore(data.empty() ? &empty : data.data(), 0, static_cast<int32_t>(data.size()));
  Hash = HashFinal();
  Initialize();
  return Hash;
}

TBytes THashAlgorithm::ComputeHash(const void* data, int32_t offset, int32_t count) {
  HashCore(data, offset, count);
  Hash = HashFinal();
  Initialize();
  return Hash;
}

namespace {
int32_t ZeroSize() { return 0; }
template <class T, int N>
int32_t SizeOf() { return N; }
template <class T>
std::unique_ptr<THashAlgorithm> Make() { return std::make_unique<T>(); }
}  // namespace

// The base has no factory, so THMAC's constructor rejects this reference instead of trying to
// create an abstract hash.
THashAlgorithmClassRef THashAlgorithm::ClassRef() {
  static const THashAlgorithmClass cls{"THashAlgorithm", ZeroSize, nullptr};
  return &cls;
}

// Defines ClassRef for one hash. The descriptor is a function-local static, so each call returns
// the same pointer and the reference stays valid for the life of the program. N is the digest
// length in bytes; for THash_Blake2b it is the full 64, even if InitSize gives an instance a
// shorter one.
#define OMBRIX_HASH_CLASS(T, N)                                \
  THashAlgorithmClassRef T::ClassRef() {                       \
    static const THashAlgorithmClass cls{#T, SizeOf<T, N>, Make<T>}; \
    return &cls;                                               \
  }

OMBRIX_HASH_CLASS(THash_MD2, 16)
OMBRIX_HASH_CLASS(THash_MD4, 16)
OMBRIX_HASH_CLASS(THash_MD5, 16)
OMBRIX_HASH_CLASS(THash_SHA1, 20)
OMBRIX_HASH_CLASS(THash_SHA2_224, 28)
OMBRIX_HASH_CLASS(THash_SHA2_256, 32)
OMBRIX_HASH_CLASS(THash_SHA2_384, 48)
OMBRIX_HASH_CLASS(THash_SHA2_512, 64)
OMBRIX_HASH_CLASS(THash_SHA2_512_256, 32)
OMBRIX_HASH_CLASS(THash_Blake2b, 64)

// ---------------------------------------------------------------- MD2

namespace {
// MD2's substitution table. It is indexed by a single byte, so its 256 entries cover every
// possible index, and changing one entry would change the digests.
constexpr uint8_t kMD2S[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,  98,  167, 5,
    243, 192, 199, 115, 140, 152, 147, 43,  217, 188, 76,  130, 202, 30,  155, 87,  60,  253, 212,
    224, 22,  103, 66,  111, 24,  138, 23,  229, 18,  190, 78,  196, 214, 218, 158, 222, 73,  160,
    251, 245, 142, 187, 47,  238, 122, 169, 104, 121, 145, 21,  178, 7,   63,  148, 194, 16,  137,
    11,  34,  95,  33,  128, 127, 93,  154, 90,  144, 50,  39,  53,  62,  204, 231, 191, 247, 151,
    3,   255, 25,  48,  179, 72,  165, 181, 209, 215, 94,  146, 42,  172, 86,  170, 198, 79,  184,
    56,  210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116, 4,   241, 69,  157, 112, 89,  100,
    113, 135, 32,  134, 91,  207, 101, 230, 45,  168, 2,   27,  96,  37,  173, 174, 176, 185, 246,
    28,  70,  97,  105, 52,  64,  126, 15,  85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249,
    206, 186, 197, 234, 38,  44,  83,  13,  110, 133, 40,  132, 9,   211, 223, 205, 244, 65,  129,
    77,  82,  106, 220, 55,  200, 108, 193, 171, 250, 36,  225, 123, 8,   12,  189, 177, 74,  120,
    136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254, 59,  0,   29,  57,  242, 239, 183, 14,
    102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,  49,  68,  80,  180, 143, 237, 31,
    26,  219, 153, 141, 51,  159, 17,  131, 20};
}  // namespace

THash_MD2::~THash_MD2() {
  ct::SecureZero(FBuffer, sizeof FBuffer);
  ct::SecureZero(FX, sizeof FX);
}

void THash_MD2::Initialize() {
  std::memset(FBuffer, 0, sizeof FBuffer);
  std::memset(FChecksum, 0, sizeof FChecksum);
  std::memset(FX, 0, sizeof FX);
  FCount = 0;
}

// FX holds three 16-byte parts: the running state, the block, and the XOR of both. Only the first
// part matters to the next call, since the other two are overwritten here.
void THash_MD2::Transform(const uint8_t* block) {
  for (int i = 0; i < 16; ++i) {
    FX[16 + i] = block[i];
    FX[32 + i] = static_cast<uint8_t>(block[i] ^ FX[i]);
  }
  uint8_t t = 0;
  // Eighteen passes over all 48 bytes. Each byte is changed by the table entry that the previous
  // result selects, so t chains through the passes; adding j, modulo 256, makes the passes differ.
  for (int j = 0; j < 18; ++j) {
    for (int k = 0; k < 48; ++k) t = FX[k] ^= kMD2S[t];
    t = static_cast<uint8_t>(t + j);
  }
  // The checksum is chained separately from the digest state, starting from its own last byte, and
  // is hashed as an extra block by HashFinal.
  uint8_t l = FChecksum[15];
  for (int i = 0; i < 16; ++i) l = FChecksum[i] ^= kMD2S[block[i] ^ l];
}

void THash_MD2::HashCore(const void* data, int32_t offset, int32_t count) {
  if (!data || count <= 0) return;
  const uint8_t* p = static_cast<const uint8_t*>(data) + offset;
  // Only the count modulo 16 is used, and 2^32 is a multiple of 16, so a wrap of this 32-bit
  // counter does no harm.
  uint32_t have = FCount % 16;
  FCount += static_cast<uint32_t>(count);
  size_t n = static_cast<size_t>(count);
  // Tops up a partial block first. With 10 bytes buffered and 30 new ones, 6 complete the block,
  // 16 are compressed directly from the input and 8 stay in the buffer.
  if (have) {
    size_t take = std::min<size_t>(16 - have, n);
    std::memcpy(FBuffer + have, p, take);
    p += take; n -= take;
    if (have + take < 16) return;
    Transform(FBuffer);
  }
  for (; n >= 16; n -= 16, p += 16) Transform(p);
  std::memcpy(FBuffer, p, n);
}

TBytes THash_MD2::HashFinal() {
  uint32_t have = FCount % 16;
  // Padding is always added, 1 to 16 bytes that each hold the pad length: 5 buffered bytes get
  // eleven bytes of 11, and an empty buffer gets a whole block of 16s.
  uint8_t pad = static_cast<uint8_t>(16 - have);
  std::memset(FBuffer + have, pad, pad);
  Transform(FBuffer);
  uint8_t cs[16];
  // Transform updates FChecksum while it reads its block, so the checksum goes in as a copy. It
  // must be taken after the padding block, which counts towards it.
  std::memcpy(cs, FChecksum, 16);
  Transform(cs);
  return TBytes(FX, FX + 16);
}

// ---------------------------------------------------------------- MD4 family

THash_MD4::~THash_MD4() {
  // The buffer can still hold message or key bytes, for instance an HMAC pad. A plain memset on an
  // object about to die could be removed by the compiler.
  ct::SecureZero(FBuffer, sizeof FBuffer);
  ct::SecureZero(FState, sizeof FState);
}

// Clears only the buffer and the byte count. FState is left alone, so each Initialize that calls
// this must also load its own starting words.
void THash_MD4::ResetCounters() {
  std::memset(FBuffer, 0, sizeof FBuffer);
  FCount = 0;
}

void THash_MD4::Initialize() {
  ResetCounters();
  // FState has eight words because the SHA-256 family shares it; MD4 works on the first four, and
  // the rest are set to zero.
  static constexpr uint32_t iv[8] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0, 0, 0, 0};
  std::memcpy(FState, iv, sizeof iv);
}

void THash_MD4::HashCore(const void* data, int32_t offset, int32_t count) {
  if (!data || count <= 0) return;
  const uint8_t* p = static_cast<const uint8_t*>(data) + offset;
  size_t have = static_cast<size_t>(FCount % 64);
  // The full 64-bit count is kept, not just the buffer position, because the padding ends with the
  // message length.
  FCount += static_cast<uint64_t>(count);
  size_t n = static_cast<size_t>(count);
  if (have) {
    size_t take = std::min<size_t>(64 - have, n);
    std::memcpy(FBuffer + have, p, take);
    p += take; n -= take;
    if (have + take < 64) return;
    Transform(FBuffer);
  }
  // Hands over whole blocks as one run, which lets THash_SHA2_256 process them in a single call to
  // its fast path. With 60 bytes buffered and 200 new ones, 4 fill the buffer, 3 blocks (192
  // bytes) go through here and 4 bytes remain.
  if (n >= 64) {
    TransformBlocks(p, n / 64);
    p += n / 64 * 64;
    n %= 64;
  }
  std::memcpy(FBuffer, p, n);
}

void THash_MD4::TransformBlocks(const uint8_t* blocks, size_t count) {
  for (; count > 0; --count, blocks += 64) Transform(blocks);
}

TBytes THash_MD4::HashFinal() { return Done(); }

// Pads with 0x80, zeros and the message length in bits, then writes the state in little-endian
// order. THash_SHA has its own version because the SHA hashes store both length and state in
// big-endian order.
TBytes THash_MD4::Done() {
  size_t have = static_cast<size_t>(FCount % 64);
  FBuffer[have++] = 0x80;
  // The last 8 bytes of a block are reserved for the length. A tail of 55 bytes becomes 56 with
  // the marker and still fits; a tail of 56 becomes 57, so this block is zero-filled and
  // compressed and the length goes into another one.
  if (have > 56) {
    std::memset(FBuffer + have, 0, 64 - have);
    Transform(FBuffer);
    have = 0;
  }
  std::memset(FBuffer + have, 0, 56 - have);
  PutUInt64LE(FCount * 8, FBuffer + 56);
  Transform(FBuffer);
  TBytes out(static_cast<size_t>(GetHashSize()));
  // Writes whole 32-bit words, so the digest size must be a multiple of 4; 16 bytes take FState[0]
  // to FState[3].
  for (size_t i = 0; i < out.size(); i += 4) PutIntLE(FState[i / 4], out.data() + i);
  return out;
}

namespace {
// Bitwise helpers of the three MD4 rounds: F4 picks y where x has a 1 bit and z elsewhere, G4
// takes the majority of the three bits, and H4 their parity.
inline uint32_t F4(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G4(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); }
inline uint32_t H4(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
}  // namespace

void THash_MD4::Transform(const uint8_t* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = GetIntLE(block + 4 * i);
  uint32_t a = FState[0], b = FState[1], c = FState[2], d = FState[3];
  static constexpr int s1[4] = {3, 7, 11, 19}, s2[4] = {3, 5, 9, 13}, s3[4] = {3, 9, 11, 15};
  for (int i = 0; i < 16; ++i) {
    uint32_t t = ROL(a + F4(b, c, d) + x[i], s1[i % 4]);
    // The variables rotate instead of the step formula. Sixteen steps are a multiple of four, so
    // each round ends with a, b, c and d back in their own roles.
    a = d; d = c; c = b; b = t;
  }
  for (int i = 0; i < 16; ++i) {
    // Reads the words column by column from a 4 by 4 grid: steps 0 to 3 give 0, 4, 8, 12, and step
    // 4 gives 0 * 4 + 1 = 1.
    int k = (i % 4) * 4 + i / 4;
    uint32_t t = ROL(a + G4(b, c, d) + x[k] + 0x5A827999u, s2[i % 4]);
    a = d; d = c; c = b; b = t;
  }
  static constexpr int order3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  for (int i = 0; i < 16; ++i) {
    uint32_t t = ROL(a + H4(b, c, d) + x[order3[i]] + 0x6ED9EBA1u, s3[i % 4]);
    a = d; d = c; c = b; b = t;
  }
  // Adding the old state back makes the step hard to run backwards and chains this block to the
  // ones before it. Unsigned arithmetic wraps modulo 2^32, as the algorithm requires.
  FState[0] += a; FState[1] += b; FState[2] += c; FState[3] += d;
}

void THash_MD5::Transform(const uint8_t* block) {
  static constexpr uint32_t K[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
      0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
      0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
      0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
      0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
      0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
      0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
      0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
      0xeb86d391};
  static constexpr int S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = GetIntLE(block + 4 * i);
  uint32_t a = FState[0], b = FState[1], c = FState[2], d = FState[3];
  // One loop covers the four rounds; f is the round's mixing function and g the message word it
  // reads. Step 17 reads word (85 + 1) % 16 = 6, step 33 reads (99 + 5) % 16 = 8, and step 49
  // reads 343 % 16 = 7.
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) { f = (b & c) | (~b & d); g = i; }
    else if (i < 32) { f = (d & b) | (~d & c); g = (5 * i + 1) % 16; }
    else if (i < 48) { f = b ^ c ^ d; g = (3 * i + 5) % 16; }
    else { f = c ^ (b | ~d); g = (7 * i) % 16; }
    // The old d must be saved before the shift overwrites it, because it becomes the next a.
    // Likewise a is replaced last, since the sum for b still needs its old value; c already holds
    // the old b, so b can be updated in place.
    uint32_t t = d;
    d = c; c = b;
    b = b + ROL(a + f + K[i] + x[g], S[i]);
    a = t;
  }
  FState[0] += a; FState[1] += b; FState[2] += c; FState[3] += d;
}

// The same padding scheme as THash_MD4::Done, with big-endian length and words. All eight state
// words are written out and the digest size cuts the result: 20 bytes for SHA-1, 28 for SHA-224,
// 32 for SHA-256.
TBytes THash_SHA::Done() {
  size_t have = static_cast<size_t>(FCount % 64);
  FBuffer[have++] = 0x80;
  if (have > 56) {
    std::memset(FBuffer + have, 0, 64 - have);
    Transform(FBuffer);
    have = 0;
  }
  std::memset(FBuffer + have, 0, 56 - have);
  PutUInt64BE(FCount * 8, FBuffer + 56);
  Transform(FBuffer);
  uint8_t all[32];
  for (int i = 0; i < 8; ++i) PutIntBE(FState[i], all + 4 * i);
  return TBytes(all, all + GetHashSize());
}

void THash_SHA1::Initialize() {
  ResetCounters();
  // SHA-1 uses five words. The three zeros fill the shared eight-word state, and Done cuts them
  // off the digest.
  static constexpr uint32_t iv[8] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476,
                                     0xC3D2E1F0, 0, 0, 0};
  std::memcpy(FState, iv, sizeof iv);
}

void THash_SHA1::Transform(const uint8_t* block) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = GetIntBE(block + 4 * i);
  // Stretches 16 message words to 80, each from four earlier ones: w[16] is w[13] ^ w[8] ^ w[2] ^
  // w[0], rotated left by one bit.
  for (int i = 16; i < 80; ++i) w[i] = ROL(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = FState[0], b = FState[1], c = FState[2], d = FState[3], e = FState[4];
  // Four phases of 20 steps, each with its own mixing function and constant; the second and fourth
  // share the function and differ only in k.
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) { f = (b & c) | (~b & d); k = 0x5A827999; }
    else if (i < 40) { f = b ^ c ^ d; k = 0x6ED9EBA1; }
    else if (i < 60) { f = (b & c) | (b & d) | (c & d); k = 0x8F1BBCDC; }
    else { f = b ^ c ^ d; k = 0xCA62C1D6; }
    uint32_t t = ROL(a, 5) + f + e + k + w[i];
    e = d; d = c; c = ROL(b, 30); b = a; a = t;
  }
  FState[0] += a; FState[1] += b; FState[2] += c; FState[3] += d; FState[4] += e;
}

namespace {
// Round constants used by both the portable code and Sha256NiBlocks. The latter loads them four at
// a time, so their order and tight packing matter.
constexpr uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
}  // namespace

void THash_SHA2_256::Initialize() {
  ResetCounters();
  static constexpr uint32_t iv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::memcpy(FState, iv, sizeof iv);
}

// SHA-224 is SHA-256 with other starting words and a shorter output, so its digest is not a prefix
// of the SHA-256 digest of the same message.
void THash_SHA2_224::Initialize() {
  ResetCounters();
  static constexpr uint32_t iv[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                     0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
  std::memcpy(FState, iv, sizeof iv);
}

namespace {

// Read with relaxed ordering because the flag guards no other data: both code paths give the same
// digest, so a switch seen late changes only the speed.
std::atomic<bool> g_ShaSoftware{false};

// SSE4.1 (leaf 1, ECX bit 19) and the SHA extensions (leaf 7, EBX bit 29),
// asked of CPUID itself: not every compiler's __builtin_cpu_supports knows
// "sha" (clang before 16 refuses it).
bool CpuHasShaNi() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  // Each CPUID helper returns 0 when the processor lacks the requested leaf, which counts here as
  // having no support.
  if (!__get_cpuid(1, &a, &b, &c, &d) || (c & (1u << 19)) == 0) return false;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 29)) != 0;
}

// The processor is queried once, on first use, while the test switch is read on each call and so
// takes effect at the next run of blocks.
bool HasShaNi() {
  static const bool has = CpuHasShaNi();
  return has && !g_ShaSoftware.load(std::memory_order_relaxed);
}

// The compression function over whole blocks with the processor's SHA
// instructions. The state is kept as ABEF and CDGH, the order the round
// instructions take; each group of four rounds adds four message words and
// their constants.
__attribute__((target("sha,sse4.1,ssse3"))) void Sha256NiBlocks(uint32_t* state, const uint8_t* data,
                                                                size_t count) {
  // Reverses the bytes within each 32-bit lane, because message words are big-endian and the
  // processor is little-endian.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // Rearranges a..h for the round instruction. From low lane to high, t becomes b, a, d, c and the
  // second load h, g, f, e; joining their halves gives f, e, b, a in abef and h, g, d, c in cdgh.
  __m128i t = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
  __m128i cdgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
  __m128i abef = _mm_alignr_epi8(t, cdgh, 8);
  cdgh = _mm_blend_epi16(cdgh, t, 0xF0);
  for (; count > 0; --count, data += 64) {
    const __m128i abefSaved = abef, cdghSaved = cdgh;
    // A ring of the last 16 message words, four to a vector. Group i overwrites the vector of
    // group i - 4, which is the oldest one the schedule still needs.
    __m128i w[4];
    for (int i = 0; i < 16; ++i) {
      if (i < 4) {
        w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byteSwap);
      } else {
        // Computes four new schedule words. For i = 4 these are words 16 to 19: msg1 combines
        // words 0 to 4, the shifted pair supplies words 9 to 12 (the w[t - 7] term), and msg2 adds
        // the part that depends on words 14 and later.
        __m128i next = _mm_sha256msg1_epu32(w[i & 3], w[(i + 1) & 3]);
        next = _mm_add_epi32(next, _mm_alignr_epi8(w[(i + 3) & 3], w[(i + 2) & 3], 4));
        w[i & 3] = _mm_sha256msg2_epu32(next, w[(i + 3) & 3]);
      }
      __m128i msg = _mm_add_epi32(w[i & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSha256K + 4 * i)));
      // Each instruction runs two rounds and returns the new ABEF, while the old ABEF becomes the
      // new CDGH. The first result therefore lands in cdgh and the second in abef, and after four
      // rounds both names are right again. The shuffle moves the upper two words down, since the
      // instruction reads only the lower two.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, msg);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(msg, 0x0E));
    }
    abef = _mm_add_epi32(abef, abefSaved);
    cdgh = _mm_add_epi32(cdgh, cdghSaved);
  }
  // Undoes the opening rearrangement so that FState is again a..h in memory order, which Done and
  // the portable code expect.
  t = _mm_shuffle_epi32(abef, 0x1B);
  cdgh = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(t, cdgh, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(cdgh, t, 8));
}

}  // namespace

// For the tests: run the portable compression function on a processor with
// the SHA instructions.
void QbForceSoftwareSHAForTest(bool force) { g_ShaSoftware.store(force); }

// Picks the code path once for the whole run. Both paths read and write FState in the same layout,
// so a message may be split between them.
void THash_SHA2_256::TransformBlocks(const uint8_t* blocks, size_t count) {
  if (HasShaNi()) {
    Sha256NiBlocks(FState, blocks, count);
    return;
  }
  for (; count > 0; --count, blocks += 64) PortableTransform(blocks);
}

// Sends single blocks, including the padded last one, down the same path as long runs.
// TransformBlocks must in turn call PortableTransform and not Transform, or the two would call
// each other without end.
void THash_SHA2_256::Transform(const uint8_t* block) { TransformBlocks(block, 1); }

void THash_SHA2_256::PortableTransform(const uint8_t* block) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i) w[i] = GetIntBE(block + 4 * i);
  // Extends the 16 message words to 64; w[16] is built from w[0], w[1], w[9] and w[14].
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = ROR(w[i - 15], 7) ^ ROR(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = ROR(w[i - 2], 17) ^ ROR(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = FState[0], b = FState[1], c = FState[2], d = FState[3];
  uint32_t e = FState[4], f = FState[5], g = FState[6], h = FState[7];
  for (int i = 0; i < 64; ++i) {
    uint32_t S1 = ROR(e, 6) ^ ROR(e, 11) ^ ROR(e, 25);
    uint32_t ch = (e & f) ^ (~e & g);
    uint32_t t1 = h + S1 + ch + kSha256K[i] + w[i];
    uint32_t S0 = ROR(a, 2) ^ ROR(a, 13) ^ ROR(a, 22);
    uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
    uint32_t t2 = S0 + maj;
    // Shifts the eight variables by one place; the order of assignments matters, since each one
    // reads a value that the next overwrites.
    h = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
  }
  FState[0] += a; FState[1] += b; FState[2] += c; FState[3] += d;
  FState[4] += e; FState[5] += f; FState[6] += g; FState[7] += h;
}

// ---------------------------------------------------------------- SHA-512 family

namespace {
constexpr uint64_t kSha512K[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};
// Shared by SHA-512 as its starting state and by BLAKE2b, which uses it both in Initialize and in
// each compression.
constexpr uint64_t kSha512IV[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL,
                                   0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
                                   0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                                   0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};
}  // namespace

THash_SHA2_512::~THash_SHA2_512() {
  ct::SecureZero(FBuffer, sizeof FBuffer);
  ct::SecureZero(FState, sizeof FState);
}

void THash_SHA2_512::Initialize() {
  std::memset(FBuffer, 0, sizeof FBuffer);
  FCount = 0;
  std::memcpy(FState, kSha512IV, sizeof FState);
}

// Only the starting words differ from SHA-512; buffering, compression and padding are the same,
// and HashFinal cuts the output to 48 bytes.
void THash_SHA2_384::Initialize() {
  std::memset(FBuffer, 0, sizeof FBuffer);
  FCount = 0;
  static constexpr uint64_t iv[8] = {0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL,
                                     0x9159015a3070dd17ULL, 0x152fecd8f70e5939ULL,
                                     0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL,
                                     0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL};
  std::memcpy(FState, iv, sizeof FState);
}

// SHA-512/256 has its own starting words, so its digest is not simply the first 32 bytes of a
// SHA-512 digest.
void THash_SHA2_512_256::Initialize() {
  std::memset(FBuffer, 0, sizeof FBuffer);
  FCount = 0;
  static constexpr uint64_t iv[8] = {0x22312194fc2bf72cULL, 0x9f555fa3c84c64c2ULL,
                                     0x2393b86b6f53b151ULL, 0x963877195940eabdULL,
                                     0x96283ee2a88effe3ULL, 0xbe5e1e2553863992ULL,
                                     0x2b0199fc2c85b8aaULL, 0x0eb72ddc81c52ca2ULL};
  std::memcpy(FState, iv, sizeof FState);
}

void THash_SHA2_512::Transform(const uint8_t* block) {
  uint64_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = GetUInt64BE(block + 8 * i);
  // The same schedule as SHA-256 on 64-bit words, with other rotation counts and 80 words to match
  // the 80 rounds.
  for (int i = 16; i < 80; ++i) {
    uint64_t s0 = ROR64(w[i - 15], 1) ^ ROR64(w[i - 15], 8) ^ (w[i - 15] >> 7);
    uint64_t s1 = ROR64(w[i - 2], 19) ^ ROR64(w[i - 2], 61) ^ (w[i - 2] >> 6);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint64_t a = FState[0], b = FState[1], c = FState[2], d = FState[3];
  uint64_t e = FState[4], f = FState[5], g = FState[6], h = FState[7];
  for (int i = 0; i < 80; ++i) {
    uint64_t S1 = ROR64(e, 14) ^ ROR64(e, 18) ^ ROR64(e, 41);
    uint64_t ch = (e & f) ^ (~e & g);
    uint64_t t1 = h + S1 + ch + kSha512K[i] + w[i];
    uint64_t S0 = ROR64(a, 28) ^ ROR64(a, 34) ^ ROR64(a, 39);
    uint64_t maj = (a & b) ^ (a & c) ^ (b & c);
    uint64_t t2 = S0 + maj;
    h = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
  }
  FState[0] += a; FState[1] += b; FState[2] += c; FState[3] += d;
  FState[4] += e; FState[5] += f; FState[6] += g; FState[7] += h;
}

// Buffers like THash_MD4::HashCore but with 128-byte blocks: on return, the buffer holds the
// FCount % 128 bytes that have not been compressed yet.
void THash_SHA2_512::HashCore(const void* data, int32_t offset, int32_t count) {
  if (!data || count <= 0) return;
  const uint8_t* p = static_cast<const uint8_t*>(data) + offset;
  size_t have = static_cast<size_t>(FCount % 128);
  FCount += static_cast<uint64_t>(count);
  size_t n = static_cast<size_t>(count);
  if (have) {
    size_t take = std::min<size_t>(128 - have, n);
    std::memcpy(FBuffer + have, p, take);
    p += take; n -= take;
    if (have + take < 128) return;
    Transform(FBuffer);
  }
  for (; n >= 128; n -= 128, p += 128) Transform(p);
  std::memcpy(FBuffer, p, n);
}

TBytes THash_SHA2_512::HashFinal() {
  size_t have = static_cast<size_t>(FCount % 128);
  FBuffer[have++] = 0x80;
  // The length field takes 16 bytes here, so the limit is 112: a tail of 111 bytes plus the marker
  // still fits, while a tail of 112 needs a second block.
  if (have > 112) {
    std::memset(FBuffer + have, 0, 128 - have);
    Transform(FBuffer);
    have = 0;
  }
  std::memset(FBuffer + have, 0, 112 - have);
  // Writes the byte count times 8 as a 128-bit number. The three bits that the left shift pushes
  // out appear in the upper half: a count of 2^61 gives 1 there and 0 below.
  PutUInt64BE(FCount >> 61, FBuffer + 112);
  PutUInt64BE(FCount << 3, FBuffer + 120);
  Transform(FBuffer);
  uint8_t all[64];
  for (int i = 0; i < 8; ++i) PutUInt64BE(FState[i], all + 8 * i);
  return TBytes(all, all + GetHashSize());
}

// ---------------------------------------------------------------- BLAKE2b

namespace {
// Message word order for each round. BLAKE2b has ten permutations but runs twelve rounds, so the
// last two rows repeat the first two.
constexpr uint8_t kBlakeSigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3}};
}  // namespace

THash_Blake2b::~THash_Blake2b() {
  ct::SecureZero(FBuffer, sizeof FBuffer);
  ct::SecureZero(FH, sizeof FH);
}

void THash_Blake2b::Initialize() {
  std::memset(FBuffer, 0, sizeof FBuffer);
  FBufLen = 0;
  FCount = 0;
  std::memcpy(FH, kSha512IV, sizeof FH);
  // Mixes in the parameter block: digest length in the lowest byte, then key length (zero until
  // SetKey), fanout 1 and depth 1. For 64 bytes the value is 0x01010040. Because the length takes
  // part, a shorter digest is not a prefix of a longer one.
  FH[0] ^= 0x01010000u ^ static_cast<uint64_t>(FDigestLength);
}

// Restarts the hash with the new length, which discards data and key, so it has to come before
// SetKey and any input.
void THash_Blake2b::InitSize(int32_t length) {
  // Outside 1..64 the digest would read past the state.
  if (length < 1 || length > 64) throw Exception("Invalid input arguments");
  FDigestLength = length;
  Initialize();
}

// Must directly follow Initialize or InitSize: it alters the starting state and feeds the key as
// the first block. Any later Initialize, including the one that ends ComputeHash, removes the key
// again. An empty key leaves the hash unkeyed.
void THash_Blake2b::SetKey(const TBytes& key) {
  if (key.size() > 64) throw Exception("Invalid input arguments");
  if (key.empty()) return;
  // Puts the key length in the second byte of the parameter word, so a 16-byte key XORs in 0x1000.
  // A second call without a reset would combine both lengths.
  FH[0] ^= static_cast<uint64_t>(key.size()) << 8;
  uint8_t block[128] = {};
  std::memcpy(block, key.data(), key.size());
  // The key is zero-padded to a full block, which HashCore keeps in its buffer. With no message
  // after it, that block becomes the final one.
  HashCore(block, 0, 128);
  ct::SecureZero(block, sizeof block);
}

// FCount must already include this block's bytes when the call is made, since the count is mixed
// into the compression.
void THash_Blake2b::Transform(const uint8_t* block, bool last) {
  uint64_t m[16], v[16];
  for (int i = 0; i < 16; ++i) m[i] = GetUInt64LE(block + 8 * i);
  for (int i = 0; i < 8; ++i) { v[i] = FH[i]; v[i + 8] = kSha512IV[i]; }
  v[12] ^= FCount;
  // Inverting this word marks the final block, so a block in the middle of a message and the same
  // block at its end give different results.
  if (last) v[14] = ~v[14];
  auto G = [&](int a, int b, int c, int d, uint64_t x, uint64_t y) {
    v[a] = v[a] + v[b] + x; v[d] = ROR64(v[d] ^ v[a], 32);
    v[c] = v[c] + v[d];     v[b] = ROR64(v[b] ^ v[c], 24);
    v[a] = v[a] + v[b] + y; v[d] = ROR64(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d];     v[b] = ROR64(v[b] ^ v[c], 63);
  };
  for (int r = 0; r < 12; ++r) {
    const uint8_t* s = kBlakeSigma[r];
    // Each round mixes the four columns of the 4 by 4 working matrix and then its four diagonals,
    // so a change in one word spreads across the matrix. Each message word is used once per round.
    G(0, 4, 8, 12, m[s[0]], m[s[1]]);
    G(1, 5, 9, 13, m[s[2]], m[s[3]]);
    G(2, 6, 10, 14, m[s[4]], m[s[5]]);
    G(3, 7, 11, 15, m[s[6]], m[s[7]]);
    G(0, 5, 10, 15, m[s[8]], m[s[9]]);
    G(1, 6, 11, 12, m[s[10]], m[s[11]]);
    G(2, 7, 8, 13, m[s[12]], m[s[13]]);
    G(3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (int i = 0; i < 8; ++i) FH[i] ^= v[i] ^ v[i + 8];
}

void THash_Blake2b::HashCore(const void* data, int32_t offset, int32_t count) {
  if (!data || count <= 0) return;
  const uint8_t* p = static_cast<const uint8_t*>(data) + offset;
  size_t n = static_cast<size_t>(count);
  // The last block is always kept back for the final compression.
  while (n > 0) {
    // A full buffer is compressed only once more input is known to follow, because the last block
    // needs the final flag.
    if (FBufLen == 128) {
      FCount += 128;
      Transform(FBuffer, false);
      FBufLen = 0;
    }
    // The test is n > 128, not >=. With 256 bytes and an empty buffer, the first 128 are
    // compressed directly and the other 128 are buffered for HashFinal.
    if (FBufLen == 0 && n > 128) {
      FCount += 128;
      Transform(p, false);
      p += 128; n -= 128;
      continue;
    }
    size_t take = std::min<size_t>(128 - static_cast<size_t>(FBufLen), n);
    std::memcpy(FBuffer + FBufLen, p, take);
    FBufLen += static_cast<int32_t>(take);
    p += take; n -= take;
  }
}

TBytes THash_Blake2b::HashFinal() {
  // Counts only the real bytes; the zeros added next are not part of the length. An empty unkeyed
  // message is thus one zero block with a count of 0.
  FCount += static_cast<uint64_t>(FBufLen);
  std::memset(FBuffer + FBufLen, 0, 128 - static_cast<size_t>(FBufLen));
  Transform(FBuffer, true);
  uint8_t all[64];
  for (int i = 0; i < 8; ++i) PutUInt64LE(FH[i], all + 8 * i);
  return TBytes(all, all + FDigestLength);
}

}  // namespace ombrix
