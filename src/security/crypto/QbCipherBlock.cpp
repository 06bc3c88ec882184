// The 64-bit block ciphers: Blowfish (big- and little-endian halves, with
// the Eksblowfish expansion of bcrypt), DES, Triple-DES (EDE) and RC2.
#include <cstring>

#include "security/crypto/QbByteUtils.h"
#include "security/crypto/QbCipher.h"
#include "security/crypto/QbConstTime.h"
#include "security/crypto/QbHash.h"

namespace ombrix {

namespace {
#include "security/crypto/QbBlowfishTables.inc"

// The 4168 bytes are what the key-dependent tables take: four boxes of 256 words (4096 bytes) in
// FS plus 18 subkey words (72 bytes) in FP. A change to either table has to be matched here.
void GetContextBlowfish(int32_t& bs, int32_t& cs, TKeySizes& ks) {
  bs = 8;
  cs = 4168;
  ks = {448, 32, 8};
}
void GetContextDES(int32_t& bs, int32_t& cs, TKeySizes& ks) {
  bs = 8;
  // Two schedules, one for encoding and one for decoding, each 16 rounds of two 32-bit words: 2 *
  // 128 = 256 bytes.
  cs = 256;
  ks = {64, 64, 0};
}
void GetContext3DES(int32_t& bs, int32_t& cs, TKeySizes& ks) {
  bs = 8;
  // Six schedules of 128 bytes, because each of the three DES passes has its own row for encoding
  // and for decoding.
  cs = 768;
  // 192 and 128 bits are the 24-byte and 16-byte keys that TCipher_3DES::Init tells apart.
  ks = {192, 128, 64};
}
void GetContextRC2(int32_t& bs, int32_t& cs, TKeySizes& ks) {
  bs = 8;
  // FK holds 64 subkeys of 16 bits, which makes 128 bytes.
  cs = 128;
  ks = {1024, 8, 8};
}
}  // namespace

// ---------------------------------------------------------------- Blowfish

TSymmetricAlgorithmClassRef TCipher_Blowfish::ClassRef() {
  // A function-local static is built once, on first use, so repeated calls return the same pointer
  // and it can stand for the class. The lambda lets a caller create the cipher from this
  // descriptor alone.
  static const TSymmetricAlgorithmClass cls{
      "TCipher_Blowfish", GetContextBlowfish,
      [] { return std::unique_ptr<TSymmetricAlgorithm>(new TCipher_Blowfish()); }};
  return &cls;
}

TSymmetricAlgorithmClassRef TCipher_BlowfishLE::ClassRef() {
  static const TSymmetricAlgorithmClass cls{
      "TCipher_BlowfishLE", GetContextBlowfish,
      [] { return std::unique_ptr<TSymmetricAlgorithm>(new TCipher_BlowfishLE()); }};
  return &cls;
}

TCipher_Blowfish::TCipher_Blowfish() : TCipher_Blowfish(ClassRef()) {}
// Derived ciphers pass their own descriptor through this constructor. The tables start as zeros
// and hold no usable schedule until an Init or a salted InitEx has loaded and expanded them.
TCipher_Blowfish::TCipher_Blowfish(TSymmetricAlgorithmClassRef cls) : TSymmetricAlgorithm(cls) {
  std::memset(FS, 0, sizeof FS);
  std::memset(FP, 0, sizeof FP);
}
// ClassRef here resolves to TCipher_BlowfishLE::ClassRef, not the base one, so the object is
// registered with the little-endian descriptor although the base constructor does the work.
TCipher_BlowfishLE::TCipher_BlowfishLE() : TCipher_Blowfish(ClassRef()) {}

// Wipes the expanded key, from which data could be decrypted without the original key. Afterwards
// the tables are zero, so a key must be set up again before the next block.
void TCipher_Blowfish::Protect() {
  TSymmetricAlgorithm::Protect();
  ct::SecureZero(FS, sizeof FS);
  ct::SecureZero(FP, sizeof FP);
}

// Key expansion modifies FP and FS in place, so the constant tables have to be copied in again
// whenever a key is to start from scratch.
void TCipher_Blowfish::LoadInitialTables() {
  std::memcpy(FP, kBlowfishP, sizeof FP);
  std::memcpy(FS, kBlowfishS, sizeof FS);
}

// Reads the key as an endless repetition of its bytes, packed big-endian into 18 words. With a
// 5-byte key k0..k4, FP[0] takes k0 k1 k2 k3 and FP[1] takes k4 k0 k1 k2. Only 72 bytes are
// consumed, so bytes after the 72nd have no effect. The key must not be empty, since the index is
// taken modulo its length.
void TCipher_Blowfish::XorKeyIntoP(const TBytes& key) {
  size_t k = 0, n = key.size();
  for (int i = 0; i < 18; ++i) {
    uint32_t w = 0;
    for (int b = 0; b < 4; ++b) w = (w << 8) | key[k++ % n];
    FP[i] ^= w;
  }
}

// Each pass does two of the 16 rounds with the roles of l and r exchanged, which saves a swap per
// round. The two words left in FP are applied after the loop, and the final swap puts the halves
// in output order. The additions in F wrap modulo 2^32, as the cipher requires.
void TCipher_Blowfish::EncryptPair(uint32_t& l, uint32_t& r) const {
  auto F = [this](uint32_t x) {
    return ((FS[0][x >> 24] + FS[1][(x >> 16) & 255]) ^ FS[2][(x >> 8) & 255]) + FS[3][x & 255];
  };
  for (int i = 0; i < 16; i += 2) {
    l ^= FP[i];
    r ^= F(l);
    r ^= FP[i + 1];
    l ^= F(r);
  }
  l ^= FP[16];
  r ^= FP[17];
  std::swap(l, r);
}

// The same network as EncryptPair with the subkeys taken from FP[17] down to FP[0]. F is not
// inverted: XORing the same F value a second time cancels it, so both directions share FS.
void TCipher_Blowfish::DecryptPair(uint32_t& l, uint32_t& r) const {
  auto F = [this](uint32_t x) {
    return ((FS[0][x >> 24] + FS[1][(x >> 16) & 255]) ^ FS[2][(x >> 8) & 255]) + FS[3][x & 255];
  };
  for (int i = 16; i > 0; i -= 2) {
    l ^= FP[i + 1];
    r ^= F(l);
    r ^= FP[i];
    l ^= F(r);
  }
  l ^= FP[1];
  r ^= FP[0];
  std::swap(l, r);
}

void TCipher_Blowfish::Init(const TBytes& key, const uint8_t* iv) {
  InitBegin(static_cast<int32_t>(key.size()));
  LoadInitialTables();
  XorKeyIntoP(key);
  uint32_t l = 0, r = 0;
  // Encrypts a zero block over and over, and each result both replaces two table words and becomes
  // the next input. The order matters, because later encryptions already use the words replaced so
  // far. FP takes 9 encryptions and FS 512, so a key change costs 521.
  for (int i = 0; i < 18; i += 2) {
    EncryptPair(l, r);
    FP[i] = l;
    FP[i + 1] = r;
  }
  // l and r carry over from the FP loop; resetting them here would give a different schedule.
  for (auto& box : FS)
    for (int i = 0; i < 256; i += 2) {
      EncryptPair(l, r);
      box[i] = l;
      box[i + 1] = r;
    }
  InitEnd(iv);
}

// Transforms one 8-byte block in place. The length argument is ignored, so data must have 8
// readable and writable bytes.
void TCipher_Blowfish::Encode(uint8_t* data, int32_t) {
  uint32_t l = GetIntBE(data), r = GetIntBE(data + 4);
  EncryptPair(l, r);
  PutIntBE(l, data);
  PutIntBE(r, data + 4);
}

void TCipher_Blowfish::Decode(uint8_t* data, int32_t) {
  uint32_t l = GetIntBE(data), r = GetIntBE(data + 4);
  DecryptPair(l, r);
  PutIntBE(l, data);
  PutIntBE(r, data + 4);
}

// Differs from the base class just in the byte order of the two halves. Key bytes are still packed
// big-endian by XorKeyIntoP, so both classes derive the same tables from the same key.
void TCipher_BlowfishLE::Encode(uint8_t* data, int32_t) {
  uint32_t l = GetIntLE(data), r = GetIntLE(data + 4);
  EncryptPair(l, r);
  PutIntLE(l, data);
  PutIntLE(r, data + 4);
}

void TCipher_BlowfishLE::Decode(uint8_t* data, int32_t) {
  uint32_t l = GetIntLE(data), r = GetIntLE(data + 4);
  DecryptPair(l, r);
  PutIntLE(l, data);
  PutIntLE(r, data + 4);
}

void TCipher_BlowfishLE::Init(const TBytes& key, const uint8_t* iv) {
  InitBegin(static_cast<int32_t>(key.size()));
  // InitEx(key) expands on top of whatever the tables hold, so they must be reset first or the
  // previous key would leak into the new schedule.
  LoadInitialTables();
  InitEx(key);
  InitEnd(iv);
}

// Folds a key into the current tables without reloading them. Calling it repeatedly therefore
// accumulates, which BcryptPbkdf relies on for its 64 alternating expansions.
void TCipher_BlowfishLE::InitEx(const TBytes& key) {
  if (key.empty()) throw Exception("Invalid input arguments");
  XorKeyIntoP(key);
  uint32_t l = 0, r = 0;
  for (int i = 0; i < 18; i += 2) {
    EncryptPair(l, r);
    FP[i] = l;
    FP[i + 1] = r;
  }
  for (auto& box : FS)
    for (int i = 0; i < 256; i += 2) {
      EncryptPair(l, r);
      box[i] = l;
      box[i + 1] = r;
    }
}

// Salted expansion: like InitEx(key), but two salt words are XORed into the running block before
// each encryption. The salt must be a non-empty multiple of 4 bytes. If the cipher is not yet
// initialized, the constant tables are loaded first; otherwise the expansion continues from the
// present ones.
void TCipher_BlowfishLE::InitEx(const TBytes& key, const TBytes& salt) {
  if (salt.empty() || salt.size() % 4 != 0) throw Exception("Invalid Initialization Vector");
  if (key.empty()) throw Exception("Invalid input arguments");
  bool fresh = !FInitialized;
  if (fresh) LoadInitialTables();
  XorKeyIntoP(key);
  size_t n = salt.size() / 4;
  std::vector<uint32_t> s(n);
  for (size_t i = 0; i < n; ++i) s[i] = GetIntBE(salt.data() + 4 * i);
  uint32_t l = 0, r = 0;
  size_t k = 0;
  // The salt index runs on from FP into the boxes and wraps at n. With a 64-byte salt (n = 16), FP
  // uses 18 words, so the first box starts at s[2]. The arguments refer to table entries that
  // EncryptPair itself reads, so they are written after it has finished.
  auto next = [&](uint32_t& a, uint32_t& b) {
    l ^= s[k % n];
    r ^= s[(k + 1) % n];
    k += 2;
    EncryptPair(l, r);
    a = l;
    b = r;
  };
  for (int i = 0; i < 18; i += 2) next(FP[i], FP[i + 1]);
  for (auto& box : FS)
    for (int i = 0; i < 256; i += 2) next(box[i], box[i + 1]);
  if (fresh) InitEnd(nullptr);
}

// Derives keyLength bytes in 32-byte blocks. For each block, the salt and a block number are
// hashed, bhash is run rounds times in a chain, and the results are XORed together. The blocks are
// then interleaved over the key rather than joined end to end.
TBytes BcryptPbkdf(const TBytes& password, const TBytes& salt, int32_t rounds, int32_t keyLength) {
  if (rounds < 1 || keyLength < 1 || keyLength > 1024 || salt.empty() || salt.size() > 1 << 20)
    throw Exception("Invalid input arguments");
  static constexpr char kMagic[] = "OxychromaticBlowfishSwatDynamite";
  THash_SHA2_512 sha;
  TBytes sha2pass = sha.ComputeHash(password);
  const size_t outLen = 32;
  // stride is the number of blocks needed and amt the bytes used from each, both rounded up. For
  // keyLength 48, stride is 2 and amt is 24: block 1 fills bytes 0, 2, .. 46 and block 2 fills 1,
  // 3, .. 47.
  size_t stride = (static_cast<size_t>(keyLength) + outLen - 1) / outLen;
  size_t amt = (static_cast<size_t>(keyLength) + stride - 1) / stride;
  TBytes key(static_cast<size_t>(keyLength), 0);
  size_t left = key.size();
  // One bcrypt-style hash of two SHA-512 digests. The 64-byte digests satisfy the length checks in
  // InitEx whatever the password is, even an empty one.
  auto bhash = [&](const TBytes& sha2salt) {
    TCipher_BlowfishLE bf;
    bf.SetMode(TCipherMode::cmECB);
    // The salted call comes first because it loads the constant tables; the 128 plain expansions
    // after it build on that state. Within the loop the salt goes before the password, and
    // swapping them would change the result.
    bf.InitEx(sha2pass, sha2salt);
    for (int i = 0; i < 64; ++i) {
      bf.InitEx(sha2salt);
      bf.InitEx(sha2pass);
    }
    // The first four characters "Oxyc" are stored as "cyxO", for example. The terminating zero of
    // kMagic is not used.
    uint8_t c[32];
    // The constant's words are big-endian; the little-endian cipher takes
    // them byte-swapped and writes its words little-endian, as bcrypt_pbkdf.
    for (int i = 0; i < 32; i += 4)
      for (int b = 0; b < 4; ++b) c[i + b] = static_cast<uint8_t>(kMagic[i + 3 - b]);
    // Encrypts the four 8-byte blocks in place 64 times. ECB keeps them independent, with no
    // chaining from one block or pass to the next.
    for (int i = 0; i < 64; ++i) bf.EncodeBuffer(c, c, 32);
    TBytes out(c, c + 32);
    ct::SecureZero(c, sizeof c);
    return out;
  };
  // Block numbers start at 1 and are appended to the salt as four big-endian bytes, so each block
  // gets a different hash input.
  for (uint32_t count = 1; left > 0; ++count) {
    TBytes countsalt = salt;
    countsalt.push_back(uint8_t(count >> 24));
    countsalt.push_back(uint8_t(count >> 16));
    countsalt.push_back(uint8_t(count >> 8));
    countsalt.push_back(uint8_t(count));
    TBytes tmp = bhash(sha.ComputeHash(countsalt));
    TBytes out = tmp;
    for (int32_t i = 1; i < rounds; ++i) {
      tmp = bhash(sha.ComputeHash(tmp));
      for (size_t j = 0; j < out.size(); ++j) out[j] ^= tmp[j];
    }
    // The last block may need fewer bytes than the others.
    amt = std::min(amt, left);
    size_t i = 0;
    for (; i < amt; ++i) {
      size_t dest = i * stride + (count - 1);
      // Later blocks can run out of positions early. With keyLength 97, stride is 4 and amt 25;
      // block 2 would put its 25th byte at 24 * 4 + 1 = 97, just past the end. left is then
      // reduced by the 24 bytes really stored, so the loop still ends with the key full.
      if (dest >= key.size()) break;
      key[dest] = out[i];
    }
    left -= i;
  }
  ct::SecureZero(sha2pass.data(), sha2pass.size());
  return key;
}

// ---------------------------------------------------------------- DES

namespace {

constexpr uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// Bit positions 8, 16, .. 64 are absent, which reduces the 64 key bits to 56. Keys differing in
// just those parity bits give the same schedule.
constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
// The first 24 entries are at most 28 and the last 24 are above it, so each half of a subkey draws
// on one of the two 28-bit halves in MakeKey.
constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                              23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                              41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                              44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The rotations add up to 28, so both 28-bit halves are back at their starting position after
// round 16.
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// Each box is four rows of 16 values laid end to end, indexed as row * 16 + column.
constexpr uint8_t kSBox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0, 6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10, 3,  13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5, 0,  14, 7,  11, 10, 4, 13, 1,  5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2,  8,  5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7, 2,  12, 1,  10, 14, 9,  10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
     5,  2,  8,  4, 3,  15, 0,  6,  10, 1,  13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2, 15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8, 1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5, 6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8, 2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Output bit j (from the most significant) is input bit table[j] (1-based
// from the most significant of inBits).
uint64_t Permute(uint64_t in, int inBits, const uint8_t* table, int n) {
  // With inBits 64 and a first entry of 58, the top output bit comes from a shift by 6. Entries
  // must lie in 1..inBits and n must not exceed 64, or bits would be lost off the top.
  uint64_t out = 0;
  for (int j = 0; j < n; ++j) out = (out << 1) | ((in >> (inBits - table[j])) & 1u);
  return out;
}

uint32_t Feistel(uint32_t r, uint64_t k) {
  // Expansion E: 8 groups of 6 bits, each the 4 bits of a nibble with its
  // neighbours' edge bits.
  uint64_t e = 0;
  // Group 0 takes bits 31, 0, 1, 2, 3, 4 and group 7 takes 27 to 31 and then 0, which turns 32
  // bits into 48.
  for (int g = 0; g < 8; ++g) {
    int start = 4 * g - 1;  // bit index from the left, 0-based; -1 wraps to 31
    for (int b = 0; b < 6; ++b) {
      int idx = (start + b + 32) % 32;
      e = (e << 1) | ((r >> (31 - idx)) & 1u);
    }
  }
  e ^= k;
  uint32_t s = 0;
  for (int g = 0; g < 8; ++g) {
    unsigned six = unsigned(e >> (42 - 6 * g)) & 63u;
    // The outer two bits choose the row and the inner four the column. For six = 101101 in binary,
    // row is 3 and col is 6, so entry 54 is read.
    unsigned row = ((six >> 4) & 2u) | (six & 1u);
    unsigned col = (six >> 1) & 15u;
    s = (s << 4) | kSBox[g][row * 16 + col];
  }
  return static_cast<uint32_t>(Permute(s, 32, kP, 32));
}

}  // namespace

TSymmetricAlgorithmClassRef TCipher_1DES::ClassRef() {
  static const TSymmetricAlgorithmClass cls{
      "TCipher_1DES", GetContextDES,
      [] { return std::unique_ptr<TSymmetricAlgorithm>(new TCipher_1DES()); }};
  return &cls;
}

TSymmetricAlgorithmClassRef TCipher_3DES::ClassRef() {
  static const TSymmetricAlgorithmClass cls{
      "TCipher_3DES", GetContext3DES,
      [] { return std::unique_ptr<TSymmetricAlgorithm>(new TCipher_3DES()); }};
  return &cls;
}

TCipher_1DES::TCipher_1DES() : TCipher_1DES(ClassRef()) {}
// Shared with TCipher_3DES, which uses six rows of FSchedule where single DES uses two. All rows
// are cleared.
TCipher_1DES::TCipher_1DES(TSymmetricAlgorithmClassRef cls) : TSymmetricAlgorithm(cls) {
  std::memset(FSchedule, 0, sizeof FSchedule);
}
TCipher_3DES::TCipher_3DES() : TCipher_1DES(ClassRef()) {}

void TCipher_1DES::Protect() {
  TSymmetricAlgorithm::Protect();
  ct::SecureZero(FSchedule, sizeof FSchedule);
}

// Reads exactly 8 key bytes and writes 32 words, two 24-bit halves per round. With reverse set,
// the round keys are stored last to first, so DES_Func decrypts without any code of its own.
void TCipher_1DES::MakeKey(const uint8_t* key, uint32_t* schedule, bool reverse) {
  uint64_t k = GetUInt64BE(key);
  uint64_t cd = Permute(k, 64, kPC1, 56);
  uint32_t c = uint32_t(cd >> 28) & 0x0FFFFFFF, d = uint32_t(cd) & 0x0FFFFFFF;
  for (int i = 0; i < 16; ++i) {
    for (int s = 0; s < kShifts[i]; ++s) {
      // Rotates within 28 bits: the top bit, shifted down by 27, re-enters at the bottom, and the
      // mask drops what moved past bit 27.
      c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
      d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
    }
    uint64_t sub = Permute((uint64_t(c) << 28) | d, 56, kPC2, 48);
    int slot = reverse ? 15 - i : i;
    schedule[2 * slot] = uint32_t(sub >> 24) & 0xFFFFFF;
    schedule[2 * slot + 1] = uint32_t(sub) & 0xFFFFFF;
  }
}

void TCipher_1DES::DES_Func(uint8_t* block, const uint32_t* schedule) {
  // The final permutation is derived from kIP on the first call instead of being a second table to
  // keep in step: kIP[0] is 58, so inv[57] becomes 1. inv is static, so the pointer stays valid
  // after the lambda returns.
  static const uint8_t* fp = [] {
    static uint8_t inv[64];
    for (int j = 0; j < 64; ++j) inv[kIP[j] - 1] = static_cast<uint8_t>(j + 1);
    return inv;
  }();
  uint64_t x = Permute(GetUInt64BE(block), 64, kIP, 64);
  uint32_t l = uint32_t(x >> 32), r = uint32_t(x);
  for (int i = 0; i < 16; ++i) {
    uint64_t k = (uint64_t(schedule[2 * i]) << 24) | schedule[2 * i + 1];
    uint32_t t = r;
    r = l ^ Feistel(r, k);
    l = t;
  }
  // The halves are joined in swapped order, undoing the exchange of the last round. This is what
  // makes the same routine its own inverse under a reversed schedule.
  uint64_t pre = (uint64_t(r) << 32) | l;
  PutUInt64BE(Permute(pre, 64, fp, 64), block);
}

// MakeKey gets a bare pointer, so the key must hold at least 8 bytes. Both directions are prepared
// here, and Encode and Decode just pick a row.
void TCipher_1DES::Init(const TBytes& key, const uint8_t* iv) {
  InitBegin(static_cast<int32_t>(key.size()));
  MakeKey(key.data(), FSchedule[0], false);
  MakeKey(key.data(), FSchedule[1], true);
  InitEnd(iv);
}

void TCipher_1DES::Encode(uint8_t* data, int32_t) { DES_Func(data, FSchedule[0]); }
void TCipher_1DES::Decode(uint8_t* data, int32_t) { DES_Func(data, FSchedule[1]); }

void TCipher_3DES::Init(const TBytes& key, const uint8_t* iv) {
  InitBegin(static_cast<int32_t>(key.size()));
  const uint8_t* k1 = key.data();
  const uint8_t* k2 = key.data() + 8;
  // A 16-byte key reuses its first part as the third.
  const uint8_t* k3 = key.size() == 24 ? key.data() + 16 : k1;
  // Rows 0 to 2 encrypt with k1, decrypt with k2 and encrypt with k3; rows 3 to 5 undo that in the
  // opposite order. If k1 equals k2, the first two passes cancel and the result is single DES with
  // k3.
  MakeKey(k1, FSchedule[0], false);
  MakeKey(k2, FSchedule[1], true);
  MakeKey(k3, FSchedule[2], false);
  MakeKey(k3, FSchedule[3], true);
  MakeKey(k2, FSchedule[4], false);
  MakeKey(k1, FSchedule[5], true);
  InitEnd(iv);
}

void TCipher_3DES::Encode(uint8_t* data, int32_t) {
  DES_Func(data, FSchedule[0]);
  DES_Func(data, FSchedule[1]);
  DES_Func(data, FSchedule[2]);
}

// The last encoding pass has to be undone first, hence k3, k2, k1.
void TCipher_3DES::Decode(uint8_t* data, int32_t) {
  DES_Func(data, FSchedule[3]);
  DES_Func(data, FSchedule[4]);
  DES_Func(data, FSchedule[5]);
}

// ---------------------------------------------------------------- RC2

namespace {
constexpr uint8_t kPiTable[256] = {
    0xd9, 0x78, 0xf9, 0xc4, 0x19, 0xdd, 0xb5, 0xed, 0x28, 0xe9, 0xfd, 0x79, 0x4a, 0xa0, 0xd8, 0x9d,
    0xc6, 0x7e, 0x37, 0x83, 0x2b, 0x76, 0x53, 0x8e, 0x62, 0x4c, 0x64, 0x88, 0x44, 0x8b, 0xfb, 0xa2,
    0x17, 0x9a, 0x59, 0xf5, 0x87, 0xb3, 0x4f, 0x13, 0x61, 0x45, 0x6d, 0x8d, 0x09, 0x81, 0x7d, 0x32,
    0xbd, 0x8f, 0x40, 0xeb, 0x86, 0xb7, 0x7b, 0x0b, 0xf0, 0x95, 0x21, 0x22, 0x5c, 0x6b, 0x4e, 0x82,
    0x54, 0xd6, 0x65, 0x93, 0xce, 0x60, 0xb2, 0x1c, 0x73, 0x56, 0xc0, 0x14, 0xa7, 0x8c, 0xf1, 0xdc,
    0x12, 0x75, 0xca, 0x1f, 0x3b, 0xbe, 0xe4, 0xd1, 0x42, 0x3d, 0xd4, 0x30, 0xa3, 0x3c, 0xb6, 0x26,
    0x6f, 0xbf, 0x0e, 0xda, 0x46, 0x69, 0x07, 0x57, 0x27, 0xf2, 0x1d, 0x9b, 0xbc, 0x94, 0x43, 0x03,
    0xf8, 0x11, 0xc7, 0xf6, 0x90, 0xef, 0x3e, 0xe7, 0x06, 0xc3, 0xd5, 0x2f, 0xc8, 0x66, 0x1e, 0xd7,
    0x08, 0xe8, 0xea, 0xde, 0x80, 0x52, 0xee, 0xf7, 0x84, 0xaa, 0x72, 0xac, 0x35, 0x4d, 0x6a, 0x2a,
    0x96, 0x1a, 0xd2, 0x71, 0x5a, 0x15, 0x49, 0x74, 0x4b, 0x9f, 0xd0, 0x5e, 0x04, 0x18, 0xa4, 0xec,
    0xc2, 0xe0, 0x41, 0x6e, 0x0f, 0x51, 0xcb, 0xcc, 0x24, 0x91, 0xaf, 0x50, 0xa1, 0xf4, 0x70, 0x39,
    0x99, 0x7c, 0x3a, 0x85, 0x23, 0xb8, 0xb4, 0x7a, 0xfc, 0x02, 0x36, 0x5b, 0x25, 0x55, 0x97, 0x31,
    0x2d, 0x5d, 0xfa, 0x98, 0xe3, 0x8a, 0x92, 0xae, 0x05, 0xdf, 0x29, 0x10, 0x67, 0x6c, 0xba, 0xc9,
    0xd3, 0x00, 0xe6, 0xcf, 0xe1, 0x9e, 0xa8, 0x2c, 0x63, 0x16, 0x01, 0x3f, 0x58, 0xe2, 0x89, 0xa9,
    0x0d, 0x38, 0x34, 0x1b, 0xab, 0x33, 0xff, 0xb0, 0xbb, 0x48, 0x0c, 0x5f, 0xb9, 0xb1, 0xcd, 0x2e,
    0xc5, 0xf3, 0xdb, 0x47, 0xe5, 0xa5, 0x9c, 0x77, 0x0a, 0xa6, 0x20, 0x68, 0xfe, 0x7f, 0xc1, 0xad};

// Bits shifted out at the top return at the bottom, and the cast drops those above bit 15:
// Rol16(0x8001, 1) is 0x0003.
inline uint16_t Rol16(uint16_t x, int s) { return static_cast<uint16_t>((x << s) | (x >> (16 - s))); }
inline uint16_t Ror16(uint16_t x, int s) { return static_cast<uint16_t>((x >> s) | (x << (16 - s))); }
constexpr int kRC2Shift[4] = {1, 2, 3, 5};
}  // namespace

// For the tests: the RC2 permutation must be one.
const uint8_t* QbRC2PiTableForTest() { return kPiTable; }

TSymmetricAlgorithmClassRef TCipher_RC2::ClassRef() {
  static const TSymmetricAlgorithmClass cls{
      "TCipher_RC2", GetContextRC2,
      [] { return std::unique_ptr<TSymmetricAlgorithm>(new TCipher_RC2()); }};
  return &cls;
}

TCipher_RC2::TCipher_RC2() : TSymmetricAlgorithm(ClassRef()) { std::memset(FK, 0, sizeof FK); }

void TCipher_RC2::Protect() {
  TSymmetricAlgorithm::Protect();
  ct::SecureZero(FK, sizeof FK);
}

// Expands the key to 128 bytes, reduces it to the effective bit count, and packs it into 64
// little-endian words. The key must be 1 to 128 bytes long, as L is filled from it directly and
// each new byte depends on an earlier one.
void TCipher_RC2::Init(const TBytes& key, const uint8_t* iv) {
  InitBegin(static_cast<int32_t>(key.size()));
  // Zero means that the whole key counts: 16 bytes give 128 effective bits.
  if (EffectiveBits == 0) EffectiveBits = 8 * static_cast<int32_t>(key.size());
  int t1 = std::min(std::max(EffectiveBits, 1), 1024);
  uint8_t L[128];
  size_t T = key.size();
  std::memcpy(L, key.data(), T);
  // The sum wraps to 8 bits, which keeps the index inside the 256-entry table.
  for (size_t i = T; i < 128; ++i) L[i] = kPiTable[static_cast<uint8_t>(L[i - 1] + L[i - T])];
  int t8 = (t1 + 7) / 8;
  // Masks the unused high bits of the first effective byte. For 63 bits, t8 is 8 and the mask is
  // 255 % 128 = 127; for a multiple of 8 it is 255 and nothing is dropped.
  unsigned tm = 255u % (1u << (8 + t1 - 8 * t8));
  L[128 - t8] = kPiTable[L[128 - t8] & tm];
  // Runs downwards so that each byte derives from ones already final. The whole schedule thus
  // depends on the last t8 bytes alone, which is how the effective bits limit the key. With t8 =
  // 128 the loop does not run.
  for (int i = 127 - t8; i >= 0; --i) L[i] = kPiTable[L[i + 1] ^ L[i + t8]];
  for (int i = 0; i < 64; ++i) FK[i] = static_cast<uint16_t>(L[2 * i] | (L[2 * i + 1] << 8));
  ct::SecureZero(L, sizeof L);
  InitEnd(iv);
}

void TCipher_RC2::Encode(uint8_t* data, int32_t) {
  uint16_t R[4];
  for (int i = 0; i < 4; ++i) R[i] = static_cast<uint16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  int j = 0;
  // Each word is changed using the other three, including those already updated in this pass. One
  // call uses four subkeys, and the 5 + 6 + 5 calls use all 64 in order.
  auto mix = [&] {
    for (int i = 0; i < 4; ++i) {
      R[i] = static_cast<uint16_t>(R[i] + FK[j] + (R[(i + 3) % 4] & R[(i + 2) % 4]) +
                                   (~R[(i + 3) % 4] & R[(i + 1) % 4]));
      ++j;
      R[i] = Rol16(R[i], kRC2Shift[i]);
    }
  };
  // The low 6 bits of the preceding word select the subkey, so the index stays within 0..63. j is
  // left alone.
  auto mash = [&] {
    for (int i = 0; i < 4; ++i) R[i] = static_cast<uint16_t>(R[i] + FK[R[(i + 3) % 4] & 63]);
  };
  for (int k = 0; k < 5; ++k) mix();
  mash();
  for (int k = 0; k < 6; ++k) mix();
  mash();
  for (int k = 0; k < 5; ++k) mix();
  for (int i = 0; i < 4; ++i) {
    data[2 * i] = uint8_t(R[i]);
    data[2 * i + 1] = uint8_t(R[i] >> 8);
  }
}

// Runs the steps of Encode backwards, with subkeys from FK[63] down to FK[0].
void TCipher_RC2::Decode(uint8_t* data, int32_t) {
  uint16_t R[4];
  for (int i = 0; i < 4; ++i) R[i] = static_cast<uint16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  int j = 63;
  auto rmix = [&] {
    // Words are restored from last to first, because R[3] was mixed with the new values of the
    // other three, and these are still in place at that point. The rotation was the last step when
    // encoding, so it is undone before the subtraction.
    for (int i = 3; i >= 0; --i) {
      R[i] = Ror16(R[i], kRC2Shift[i]);
      R[i] = static_cast<uint16_t>(R[i] - FK[j] - (R[(i + 3) % 4] & R[(i + 2) % 4]) -
                                   (~R[(i + 3) % 4] & R[(i + 1) % 4]));
      --j;
    }
  };
  auto rmash = [&] {
    // Going downwards keeps R[i - 1] at the value that chose the subkey in mash; restoring it
    // earlier would select another one.
    for (int i = 3; i >= 0; --i) R[i] = static_cast<uint16_t>(R[i] - FK[R[(i + 3) % 4] & 63]);
  };
  for (int k = 0; k < 5; ++k) rmix();
  rmash();
  for (int k = 0; k < 6; ++k) rmix();
  rmash();
  for (int k = 0; k < 5; ++k) rmix();
  for (int i = 0; i < 4; ++i) {
    data[2 * i] = uint8_t(R[i]);
    data[2 * i + 1] = uint8_t(R[i] >> 8);
  }
}

}  // namespace ombrix
