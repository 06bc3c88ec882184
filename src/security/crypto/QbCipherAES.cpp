// AES (FIPS 197) and its GCM hooks (SP 800-38D). With AES-NI and PCLMULQDQ
// the block function and GHASH run in hardware; otherwise the S-box is
// computed (inversion in GF(2^8) and the affine map) and GHASH is the
// bit-serial multiplication with masks, so no table is indexed by secret data.
#include <immintrin.h>

#include <atomic>
#include <cstring>

#include "security/crypto/QbByteUtils.h"
#include "security/crypto/QbCipher.h"
#include "security/crypto/QbConstTime.h"

namespace ombrix {

namespace {

// ---------------------------------------------------------------- software AES

inline uint8_t XTime(uint8_t a) {
  // The mask is all ones when bit 7 is set, so the reduction by 0x1B needs no branch: 0x80 gives
  // 0x1B, 0x01 gives 0x02.
  return static_cast<uint8_t>((a << 1) ^ (0x1B & (0u - (a >> 7))));
}

inline uint8_t GMul(uint8_t a, uint8_t b) {
  uint8_t p = 0;
  // Eight turns whatever the operands hold; each adds a, doubled once per turn, if the current bit
  // of b is set. For 2 by 3, p goes to 2, then to 2 ^ 4 = 6.
  for (int i = 0; i < 8; ++i) {
    p ^= static_cast<uint8_t>(a & (0u - (b & 1u)));
    a = XTime(a);
    b >>= 1;
  }
  return p;
}

inline uint8_t GInv(uint8_t x) {  // x^254; 0 maps to 0
  // A nonzero x has x^255 = 1, so x^254 is its inverse. The chain of multiplications is fixed,
  // with no lookup and no test on x.
  uint8_t x2 = GMul(x, x), x3 = GMul(x2, x), x6 = GMul(x3, x3), x12 = GMul(x6, x6);
  uint8_t x15 = GMul(x12, x3), x30 = GMul(x15, x15), x60 = GMul(x30, x30);
  uint8_t x120 = GMul(x60, x60), x240 = GMul(x120, x120), x252 = GMul(x240, x12);
  return GMul(x252, x2);
}

inline uint8_t Rotl8(uint8_t b, int s) { return static_cast<uint8_t>((b << s) | (b >> (8 - s))); }

inline uint8_t SBox(uint8_t x) {
  // 0x00 has no inverse and gives the constant alone, 0x63; 0x01 gives 0x1F ^ 0x63 = 0x7C.
  uint8_t b = GInv(x);
  return static_cast<uint8_t>(b ^ Rotl8(b, 1) ^ Rotl8(b, 2) ^ Rotl8(b, 3) ^ Rotl8(b, 4) ^ 0x63);
}

inline uint8_t InvSBox(uint8_t x) {
  // The affine map is undone before the inversion, since SBox applies it last: 0x63 turns to 0 and
  // stays 0.
  return GInv(static_cast<uint8_t>(Rotl8(x, 1) ^ Rotl8(x, 3) ^ Rotl8(x, 6) ^ 0x05));
}

// The state is stored by columns: byte 4 * c + i is row i of column c. rk holds rounds + 1 keys of
// 16 bytes, the first one XORed in before any round.
void SoftEncrypt(uint8_t* s, const uint8_t* rk, int rounds) {
  for (int i = 0; i < 16; ++i) s[i] ^= rk[i];
  for (int r = 1; r <= rounds; ++r) {
    uint8_t t[16];
    for (int i = 0; i < 16; ++i) t[i] = SBox(s[i]);
    // ShiftRows: column c, row i takes column (c + i) mod 4.
    for (int c = 0; c < 4; ++c)
      for (int i = 0; i < 4; ++i) s[4 * c + i] = t[4 * ((c + i) % 4) + i];
    if (r != rounds) {
      for (int c = 0; c < 4; ++c) {
        uint8_t* col = s + 4 * c;
        // The old column is copied first, since each output depends on all four inputs. XORing all
        // ^ XTime(a0 ^ a1) onto a0 gives 2*a0 ^ 3*a1 ^ a2 ^ a3, the first row of MixColumns.
        uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        uint8_t all = a0 ^ a1 ^ a2 ^ a3;
        col[0] ^= all ^ XTime(a0 ^ a1);
        col[1] ^= all ^ XTime(a1 ^ a2);
        col[2] ^= all ^ XTime(a2 ^ a3);
        col[3] ^= all ^ XTime(a3 ^ a0);
      }
    }
    for (int i = 0; i < 16; ++i) s[i] ^= rk[16 * r + i];
  }
}

void SoftDecrypt(uint8_t* s, const uint8_t* rk, int rounds) {
  // Walks the encryption schedule backwards. The round key is removed before the columns are
  // unmixed, so the keys are used as ExpandKey wrote them, unlike in NiDecrypt.
  for (int i = 0; i < 16; ++i) s[i] ^= rk[16 * rounds + i];
  for (int r = rounds - 1; r >= 0; --r) {
    uint8_t t[16];
    for (int c = 0; c < 4; ++c)
      for (int i = 0; i < 4; ++i) t[4 * ((c + i) % 4) + i] = s[4 * c + i];
    for (int i = 0; i < 16; ++i) s[i] = InvSBox(t[i]) ^ rk[16 * r + i];
    if (r != 0) {
      for (int c = 0; c < 4; ++c) {
        uint8_t* col = s + 4 * c;
        uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        col[0] = GMul(a0, 14) ^ GMul(a1, 11) ^ GMul(a2, 13) ^ GMul(a3, 9);
        col[1] = GMul(a0, 9) ^ GMul(a1, 14) ^ GMul(a2, 11) ^ GMul(a3, 13);
        col[2] = GMul(a0, 13) ^ GMul(a1, 9) ^ GMul(a2, 14) ^ GMul(a3, 11);
        col[3] = GMul(a0, 11) ^ GMul(a1, 13) ^ GMul(a2, 9) ^ GMul(a3, 14);
      }
    }
  }
}

void ExpandKey(const uint8_t* key, int nk, int rounds, uint8_t* out) {
  // Counted in 4-byte words: a 16-byte key (nk 4, 10 rounds) gives 44 words, a 32-byte key (nk 8,
  // 14 rounds) gives 60, the 240 bytes that the key arrays hold.
  int total = 4 * (rounds + 1);
  std::memcpy(out, key, static_cast<size_t>(4 * nk));
  uint8_t rcon = 1;
  for (int i = nk; i < total; ++i) {
    uint8_t t[4];
    std::memcpy(t, out + 4 * (i - 1), 4);
    if (i % nk == 0) {
      // t[0] is overwritten before t[3] needs its old value.
      uint8_t t0 = t[0];
      t[0] = SBox(t[1]) ^ rcon;
      t[1] = SBox(t[2]);
      t[2] = SBox(t[3]);
      t[3] = SBox(t0);
      rcon = XTime(rcon);
    } else if (nk > 6 && i % nk == 4) {
      // Reached for 32-byte keys alone, where nk is 8: words 12, 20, 28 and so on get the
      // substitution without rotation or constant.
      for (auto& b : t) b = SBox(b);
    }
    for (int k = 0; k < 4; ++k) out[4 * i + k] = out[4 * (i - nk) + k] ^ t[k];
  }
}

// ---------------------------------------------------------------- hardware paths

std::atomic<bool> g_ForceSoftware{false};

bool HasAesNi() {
  // The processor is asked once; the force flag is read on each call, so a change takes effect at
  // the next block or bulk call.
  static const bool has = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
  return has && !g_ForceSoftware.load(std::memory_order_relaxed);
}
bool HasPclmul() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
  return has && !g_ForceSoftware.load(std::memory_order_relaxed);
}

// The target attribute lets this function use AES instructions in a build that does not enable
// them elsewhere, so it may be called after HasAesNi returned true and not otherwise.
__attribute__((target("aes,sse4.1"))) void NiEncrypt(uint8_t* s, const uint8_t* rk, int rounds) {
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  b = _mm_xor_si128(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk)));
  for (int r = 1; r < rounds; ++r)
    b = _mm_aesenc_si128(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 16 * r)));
  b = _mm_aesenclast_si128(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 16 * rounds)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(s), b);
}

__attribute__((target("aes,sse4.1"))) void NiDecrypt(uint8_t* s, const uint8_t* dk, int rounds) {
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  b = _mm_xor_si128(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(dk)));
  for (int r = 1; r < rounds; ++r)
    b = _mm_aesdec_si128(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(dk + 16 * r)));
  b = _mm_aesdeclast_si128(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(dk + 16 * rounds)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(s), b);
}

// Decryption round keys of the equivalent inverse cipher.
__attribute__((target("aes,sse4.1"))) void NiDecKeys(const uint8_t* ek, uint8_t* dk, int rounds) {
  std::memcpy(dk, ek + 16 * rounds, 16);
  for (int r = 1; r < rounds; ++r) {
    __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ek + 16 * (rounds - r)));
    // aesdec unmixes the columns before it XORs the key, so the inner keys must be unmixed as
    // well; the two outer ones are copied as they are. With 10 rounds, key 1 here comes from
    // encryption key 9.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dk + 16 * r), _mm_aesimc_si128(k));
  }
  std::memcpy(dk + 16 * rounds, ek, 16);
}

// The 256-bit carry-less product of two byte-reversed operands, low and
// high halves, not yet reduced. Products added (XORed) before one reduction
// give the sum of the reduced products: the reduction is linear.
struct TClmulWide {
  __m128i Lo, Hi;
};

__attribute__((target("pclmul,ssse3"))) inline TClmulWide ClmulWide(__m128i a, __m128i b) {
  __m128i t3 = _mm_clmulepi64_si128(a, b, 0x00);
  __m128i t6 = _mm_clmulepi64_si128(a, b, 0x11);
  __m128i t4 = _mm_clmulepi64_si128(a, b, 0x10);
  __m128i t5 = _mm_clmulepi64_si128(a, b, 0x01);
  // The two cross products weigh x^64, so their sum straddles the halves: its low 64 bits go to
  // the top of Lo, its high 64 bits to the bottom of Hi.
  t4 = _mm_xor_si128(t4, t5);
  return {_mm_xor_si128(t3, _mm_slli_si128(t4, 8)), _mm_xor_si128(t6, _mm_srli_si128(t4, 8))};
}

__attribute__((target("pclmul,ssse3"))) inline void ClmulAdd(TClmulWide& sum, TClmulWide p) {
  sum.Lo = _mm_xor_si128(sum.Lo, p.Lo);
  sum.Hi = _mm_xor_si128(sum.Hi, p.Hi);
}

// GF(2^128) reduction of SP 800-38D's bit order: the product shifted left
// by one bit, then reduced modulo x^128 + x^7 + x^2 + x + 1.
__attribute__((target("pclmul,ssse3"))) inline __m128i ClmulReduce(TClmulWide w) {
  __m128i t3 = w.Lo, t6 = w.Hi, t4, t5;
  // Shifts all 256 bits left by one. These shifts work within 32-bit lanes, so the top bit of each
  // lane is saved and moved up one lane; t9 carries Lo's top bit into Hi. Without this the product
  // of bit-reflected operands sits one place too low.
  __m128i t7 = _mm_srli_epi32(t3, 31);
  __m128i t8 = _mm_srli_epi32(t6, 31);
  t3 = _mm_slli_epi32(t3, 1);
  t6 = _mm_slli_epi32(t6, 1);
  __m128i t9 = _mm_srli_si128(t7, 12);
  t8 = _mm_slli_si128(t8, 4);
  t7 = _mm_slli_si128(t7, 4);
  t3 = _mm_or_si128(t3, t7);
  t6 = _mm_or_si128(t6, t8);
  t6 = _mm_or_si128(t6, t9);
  // First folding step: left shifts by 31, 30 and 25 are 32 less the exponents 1, 2 and 7 of the
  // polynomial. t8 keeps the part that spills over for the second step, which shifts right by 1, 2
  // and 7.
  t7 = _mm_slli_epi32(t3, 31);
  t8 = _mm_slli_epi32(t3, 30);
  t9 = _mm_slli_epi32(t3, 25);
  t7 = _mm_xor_si128(t7, t8);
  t7 = _mm_xor_si128(t7, t9);
  t8 = _mm_srli_si128(t7, 4);
  t7 = _mm_slli_si128(t7, 12);
  t3 = _mm_xor_si128(t3, t7);
  __m128i t2 = _mm_srli_epi32(t3, 1);
  t4 = _mm_srli_epi32(t3, 2);
  t5 = _mm_srli_epi32(t3, 7);
  t2 = _mm_xor_si128(t2, t4);
  t2 = _mm_xor_si128(t2, t5);
  t2 = _mm_xor_si128(t2, t8);
  t3 = _mm_xor_si128(t3, t2);
  return _mm_xor_si128(t6, t3);
}

// GF(2^128) product of SP 800-38D over byte-reversed operands.
__attribute__((target("pclmul,ssse3"))) __m128i ClmulGf(__m128i a, __m128i b) {
  return ClmulReduce(ClmulWide(a, b));
}

__attribute__((target("pclmul,ssse3"))) void ClmulMulH(uint8_t* x, const uint8_t* h) {
  const __m128i swap = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x)), swap);
  __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), swap);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(x), _mm_shuffle_epi8(ClmulGf(a, b), swap));
}

// SP 800-38D Algorithm 1 with masks instead of branches.
void SoftMulH(uint8_t* x, const uint8_t* h) {
  uint64_t xh = GetUInt64BE(x), xl = GetUInt64BE(x + 8);
  // V starts as H and is multiplied by x at each turn; it is added to Z for each set bit of X,
  // first bit first. An x of 0x80 followed by zeros is the field's one and returns h.
  uint64_t vh = GetUInt64BE(h), vl = GetUInt64BE(h + 8);
  uint64_t zh = 0, zl = 0;
  for (int i = 0; i < 128; ++i) {
    uint64_t bit = i < 64 ? (xh >> (63 - i)) & 1 : (xl >> (127 - i)) & 1;
    uint64_t m = 0 - bit;
    zh ^= vh & m;
    zl ^= vl & m;
    // The bit about to drop out is taken before the shift; it brings the polynomial back in as
    // 0xE1 in the top byte.
    uint64_t lsb = 0 - (vl & 1);
    vl = (vl >> 1) | (vh << 63);
    vh = (vh >> 1) ^ (0xE100000000000000ull & lsb);
  }
  PutUInt64BE(zh, x);
  PutUInt64BE(zl, x + 8);
}

void GfMulH(uint8_t* x, const uint8_t* h) {
  // Both keep the state in the same byte form, so the result does not depend on which one runs.
  if (HasPclmul()) ClmulMulH(x, h);
  else SoftMulH(x, h);
}

// Counter-mode encryption with GHASH over whole blocks, four counters at a
// time: counter (last 32 bits) incremented before each block, GHASH over the
// ciphertext. x and h are the GHASH state and key as stored (big-endian).
__attribute__((target("aes,pclmul,sse4.1,ssse3"))) void NiGcmBulk(uint8_t* data, size_t blocks,
                                                                  bool encrypt, uint8_t* ctr,
                                                                  const uint8_t* rk, int rounds,
                                                                  uint8_t* xState, const uint8_t* hKey) {
  const __m128i swap = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  __m128i x = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(xState)), swap);
  const __m128i h = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hKey)), swap);
  __m128i keys[15];
  for (int r = 0; r <= rounds; ++r) keys[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 16 * r));
  // H^1 .. H^8: a group of eight blocks is hashed as
  // (X + C1) H^8 + C2 H^7 + ... + C8 H with one reduction.
  constexpr size_t kGroup = 8;
  __m128i hPow[kGroup];
  hPow[0] = h;
  for (size_t k = 1; k < kGroup; ++k) hPow[k] = ClmulGf(hPow[k - 1], h);
  uint8_t cb[16];
  std::memcpy(cb, ctr, 16);
  // A 32-bit counter wraps without touching the first 12 bytes, as IncVector does in GCM.
  uint32_t c = GetIntBE(cb + 12);
  size_t i = 0;
  while (i < blocks) {
    // Eight blocks or one, nothing between: 19 blocks make two groups of eight and three single
    // ones. A single block is hashed with H alone.
    const size_t n = blocks - i >= kGroup ? kGroup : 1;
    __m128i b[kGroup];
    for (size_t k = 0; k < n; ++k) {
      // Stepped before use, because the starting counter is kept for the tag mask.
      PutIntBE(++c, cb + 12);
      b[k] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb)), keys[0]);
    }
    for (int r = 1; r < rounds; ++r)
      for (size_t k = 0; k < n; ++k) b[k] = _mm_aesenc_si128(b[k], keys[r]);
    TClmulWide sum{_mm_setzero_si128(), _mm_setzero_si128()};
    for (size_t k = 0; k < n; ++k) {
      b[k] = _mm_aesenclast_si128(b[k], keys[rounds]);
      __m128i* p = reinterpret_cast<__m128i*>(data + 16 * (i + k));
      __m128i in = _mm_loadu_si128(p);
      __m128i out = _mm_xor_si128(in, b[k]);
      _mm_storeu_si128(p, out);
      // The hash takes ciphertext in both directions; on decryption that is the input, loaded
      // before the store above overwrote it.
      __m128i cipherBlock = _mm_shuffle_epi8(encrypt ? out : in, swap);
      // The old state joins the first block, which then gets the highest power: in a full group
      // H^8 at k = 0, down to H at k = 7.
      if (k == 0) cipherBlock = _mm_xor_si128(x, cipherBlock);
      ClmulAdd(sum, ClmulWide(cipherBlock, hPow[n - 1 - k]));
    }
    x = ClmulReduce(sum);
    i += n;
  }
  // Hands back the last counter used, where the block-by-block loop would also leave it, so a tail
  // can step on from there.
  std::memcpy(ctr, cb, 16);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(xState), _mm_shuffle_epi8(x, swap));
}

// Counter mode over whole blocks, eight counters at a time, the counter
// stepped as the base cipher steps it: big-endian over bytes 15 to 1, byte 0
// never carried into.
__attribute__((target("aes,sse4.1,ssse3"))) void NiCtrBulk(uint8_t* data, size_t blocks, uint8_t* ctr,
                                                           const uint8_t* rk, int rounds) {
  __m128i keys[15];
  for (int r = 0; r <= rounds; ++r) keys[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 16 * r));
  constexpr uint64_t kTopByte = 0xFF00000000000000ull;
  uint64_t hi = GetUInt64BE(ctr), lo = GetUInt64BE(ctr + 8);
  size_t i = 0;
  while (i < blocks) {
    constexpr size_t kGroup = 8;
    const size_t n = blocks - i >= kGroup ? kGroup : blocks - i;
    __m128i b[kGroup];
    for (size_t k = 0; k < n; ++k) {
      uint8_t cb[16];
      PutUInt64BE(hi, cb);
      PutUInt64BE(lo, cb + 8);
      b[k] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb)), keys[0]);
      // Stepped after use, unlike the GCM loop. When lo wraps, hi grows in its lower 56 bits
      // alone: 0x01FFFFFFFFFFFFFF becomes 0x0100000000000000.
      if (++lo == 0) hi = (hi & kTopByte) | ((hi + 1) & ~kTopByte);
    }
    for (int r = 1; r < rounds; ++r)
      for (size_t k = 0; k < n; ++k) b[k] = _mm_aesenc_si128(b[k], keys[r]);
    for (size_t k = 0; k < n; ++k) {
      __m128i* p = reinterpret_cast<__m128i*>(data + 16 * (i + k));
      _mm_storeu_si128(p, _mm_xor_si128(_mm_loadu_si128(p), _mm_aesenclast_si128(b[k], keys[rounds])));
    }
    i += n;
  }
  PutUInt64BE(hi, ctr);
  PutUInt64BE(lo, ctr + 8);
}

void GetContextAES(int32_t& bs, int32_t& cs, TKeySizes& ks) {
  bs = 16;
  cs = 480;
  ks = {256, 128, 64};
}

}  // namespace

// For the tests: run the software paths on a processor with AES-NI.
void QbForceSoftwareAESForTest(bool force) { g_ForceSoftware.store(force); }

// For the tests: both GHASH multiplications must agree.
void QbGhashMulForTest(uint8_t* x, const uint8_t* h, bool hardware) {
  if (hardware && HasPclmul()) ClmulMulH(x, h);
  else SoftMulH(x, h);
}

TSymmetricAlgorithmClassRef TCipher_Rijndael::ClassRef() {
  static const TSymmetricAlgorithmClass cls{"TCipher_Rijndael", GetContextAES, [] {
                                              return std::unique_ptr<TSymmetricAlgorithm>(
                                                  new TCipher_Rijndael());
                                            }};
  return &cls;
}

TCipher_Rijndael::TCipher_Rijndael() : TSymmetricAlgorithm(ClassRef()) {
  std::memset(FEncKeys, 0, sizeof FEncKeys);
  std::memset(FDecKeys, 0, sizeof FDecKeys);
  std::memset(FH, 0, sizeof FH);
  std::memset(FX, 0, sizeof FX);
}

// The base destructor cannot reach the key arrays, so they are wiped before it runs.
TCipher_Rijndael::~TCipher_Rijndael() { TCipher_Rijndael::Protect(); }

void TCipher_Rijndael::Protect() {
  TSymmetricAlgorithm::Protect();
  ct::SecureZero(FEncKeys, sizeof FEncKeys);
  ct::SecureZero(FDecKeys, sizeof FDecKeys);
  ct::SecureZero(FH, sizeof FH);
  ct::SecureZero(FX, sizeof FX);
  FHasAEAD = false;
}

void TCipher_Rijndael::Init(const TBytes& key, const uint8_t* iv) {
  // Comes first, so that a refused length never reaches ExpandKey. 24 bytes give nk 6 and 12
  // rounds.
  InitBegin(static_cast<int32_t>(key.size()));
  int nk = static_cast<int>(key.size() / 4);
  FRounds = nk + 6;
  ExpandKey(key.data(), nk, FRounds, FEncKeys);
  // SoftDecrypt reads FEncKeys, so these are made for NiDecrypt alone. A key set while software is
  // forced has none and must be set again before hardware decoding.
  if (HasAesNi()) NiDecKeys(FEncKeys, FDecKeys, FRounds);
  InitEnd(iv);
}

void TCipher_Rijndael::Encode(uint8_t* data, int32_t) {
  if (HasAesNi()) NiEncrypt(data, FEncKeys, FRounds);
  else SoftEncrypt(data, FEncKeys, FRounds);
}

void TCipher_Rijndael::Decode(uint8_t* data, int32_t) {
  if (HasAesNi()) NiDecrypt(data, FDecKeys, FRounds);
  else SoftDecrypt(data, FEncKeys, FRounds);
}

void TCipher_Rijndael::InitAEAD() {
  if (!FInitialized) RaiseNotInitialized();
  // H is the encrypted zero block. It depends on the key alone, so a new IV leaves it valid.
  std::memset(FH, 0, 16);
  Encode(FH, 0);
  std::memset(FX, 0, 16);
  FHasAEAD = true;
}

void TCipher_Rijndael::GHashBlock(const uint8_t* block) {
  for (int i = 0; i < 16; ++i) FX[i] ^= block[i];
  GfMulH(FX, FH);
}

void TCipher_Rijndael::SetIV(const uint8_t* iv, int32_t offset, int32_t count) {
  if (count <= 0 || count > 16 || !iv) throw Exception("Invalid Initialization Vector");
  if (FMode != TCipherMode::cmGCM) {
    TSymmetricAlgorithm::SetIV(iv, offset, count);
    return;
  }
  if (!FHasAEAD) InitAEAD();
  const uint8_t* p = iv + offset;
  if (count == 12) {
    std::memcpy(FVector.data(), p, 12);
    FVector[12] = 0; FVector[13] = 0; FVector[14] = 0; FVector[15] = 1;
    return;
  }
  // J0 = GHASH(IV zero-padded || 0^64 || [len(IV)]64)
  std::memset(FX, 0, 16);
  // At most 16 bytes arrive here, so the padded IV is one block; the second block carries its
  // length in bits, 64 for an 8-byte IV.
  uint8_t block[16] = {};
  std::memcpy(block, p, static_cast<size_t>(count));
  GHashBlock(block);
  std::memset(block, 0, 16);
  PutUInt64BE(static_cast<uint64_t>(count) * 8, block + 8);
  GHashBlock(block);
  std::memcpy(FVector.data(), FX, 16);
  std::memset(FX, 0, 16);
}

void TCipher_Rijndael::IncVector() {
  if (FMode != TCipherMode::cmGCM) {
    TSymmetricAlgorithm::IncVector();
    return;
  }
  // GCM's counter is the last 32 bits, wrapping without carry into the rest.
  PutIntBE(GetIntBE(FVector.data() + 12) + 1, FVector.data() + 12);
}

void TCipher_Rijndael::PrepareAAD() {
  if (!FHasAEAD) InitAEAD();
  // Must run while FVector still holds the starting counter. Its encryption waits in FTag until
  // EmitAAD XORs the hash onto it.
  EncryptVectorIntoScratch();
  std::memcpy(FTag.data(), FScratch.data(), 16);
  std::memset(FX, 0, 16);
  size_t n = AAD.size();
  for (size_t i = 0; i < n; i += 16) {
    // Zeroed on each turn, so a short last piece is padded: 20 bytes of AAD give one full block,
    // then 4 bytes and 12 zeros.
    uint8_t block[16] = {};
    std::memcpy(block, AAD.data() + i, std::min<size_t>(16, n - i));
    GHashBlock(block);
  }
}

size_t TCipher_Rijndael::CtrBulk(uint8_t* data, size_t blocks) {
  if (!HasAesNi() || blocks == 0) return 0;
  NiCtrBulk(data, blocks, FVector.data(), FEncKeys, FRounds);
  return blocks;
}

size_t TCipher_Rijndael::GcmBulk(uint8_t* data, size_t blocks, bool encrypt) {
  // Returning 0 leaves the blocks to the caller's loop. FX must already hold the hash of the AAD,
  // so PrepareAAD has to come first.
  if (!HasAesNi() || !HasPclmul() || blocks == 0) return 0;
  NiGcmBulk(data, blocks, encrypt, FVector.data(), FEncKeys, FRounds, FX, FH);
  return blocks;
}

void TCipher_Rijndael::CalcAAD(const uint8_t* data, int32_t count) {
  // A short piece is zero-padded, so it may come at the end of the message and not before.
  for (int32_t i = 0; i < count; i += 16) {
    uint8_t block[16] = {};
    std::memcpy(block, data + i, static_cast<size_t>(std::min(16, count - i)));
    GHashBlock(block);
  }
}

void TCipher_Rijndael::EmitAAD(int32_t count) {
  uint8_t block[16];
  // Both lengths are in bits, AAD first: 20 bytes of AAD and 33 of data give 160 and 264.
  PutUInt64BE(static_cast<uint64_t>(AAD.size()) * 8, block);
  PutUInt64BE(static_cast<uint64_t>(count) * 8, block + 8);
  GHashBlock(block);
  for (int i = 0; i < 16; ++i) FTag[static_cast<size_t>(i)] ^= FX[i];
}

}  // namespace ombrix
