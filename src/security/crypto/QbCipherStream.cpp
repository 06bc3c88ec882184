// The stream and AEAD ciphers: RC4 and ChaCha20-Poly1305 (RFC 8439).
#include <cstring>

#include "security/crypto/QbByteUtils.h"
#include "security/crypto/QbCipher.h"
#include "security/crypto/QbConstTime.h"

namespace ombrix {

// ---------------------------------------------------------------- RC4

namespace {
void GetContextRC4(int32_t& bs, int32_t& cs, TKeySizes& ks) {
  bs = 32;
  cs = 512;
  ks = {2048, 40, 8};
}
void GetContextChaCha(int32_t& bs, int32_t& cs, TKeySizes& ks) {
  bs = 64;
  cs = 64;
  ks = {256, 256, 0};
}
}  // namespace

TSymmetricAlgorithmClassRef TCipher_RC4::ClassRef() {
  // The function-local static is built once, on first use, and lives until the program ends, so
  // the returned pointer stays valid and is the same on each call.
  static const TSymmetricAlgorithmClass cls{
      "TCipher_RC4", GetContextRC4,
      [] { return std::unique_ptr<TSymmetricAlgorithm>(new TCipher_RC4()); }};
  return &cls;
}

// Init must run before Encode: with the table all zero, each keystream byte would be zero and the
// data would pass through unchanged.
TCipher_RC4::TCipher_RC4() : TSymmetricAlgorithm(ClassRef()) {
  std::memset(FS, 0, sizeof FS);
  std::memset(FInitialS, 0, sizeof FInitialS);
}

// The snapshot is wiped along with the live table, since Done could otherwise bring the keyed
// state back. Init is needed before the object can be used again.
void TCipher_RC4::Protect() {
  TSymmetricAlgorithm::Protect();
  ct::SecureZero(FS, sizeof FS);
  ct::SecureZero(FInitialS, sizeof FInitialS);
  FI = FJ = FInitialI = FInitialJ = 0;
}

void TCipher_RC4::Init(const TBytes& key, const uint8_t* iv) {
  InitBegin(static_cast<int32_t>(key.size()));
  FI = FJ = 0;
  for (int k = 0; k < 256; ++k) FS[k] = static_cast<uint8_t>(k);
  uint8_t j = 0;
  // Key scheduling: the key repeats over the 256 steps and j wraps modulo 256. With key[0] = 5,
  // the first step gives j = 0 + 0 + 5 and swaps entries 0 and 5. An empty key would make the
  // modulus zero.
  for (int k = 0; k < 256; ++k) {
    j = static_cast<uint8_t>(j + FS[k] + key[static_cast<size_t>(k) % key.size()]);
    std::swap(FS[k], FS[j]);
  }
  InitEnd(iv);
  // The snapshot is taken after InitEnd, so Done returns to the state exactly as Init leaves it.
  std::memcpy(FInitialS, FS, 256);
  FInitialI = FI;
  FInitialJ = FJ;
}

// XORs the keystream into data in place, so the same call encrypts and decrypts. A count of 0
// means 32 bytes, and one call handles at most 256, so longer input takes several calls. FI, FJ
// and FS carry over between calls, which keeps the keystream continuous.
void TCipher_RC4::Encode(uint8_t* data, int32_t count) {
  if (count == 0) count = 32;
  if (count > 256) count = 256;
  for (int32_t k = 0; k < count; ++k) {
    FI = static_cast<uint8_t>(FI + 1);
    uint8_t a = FS[FI];
    FJ = static_cast<uint8_t>(FJ + a);
    FS[FI] = FS[FJ];
    FS[FJ] = a;
    data[k] ^= FS[static_cast<uint8_t>(a + FS[FI])];
  }
}

// Rewinds to the snapshot from Init, so the next message starts from the keyed state without
// repeating the key schedule.
void TCipher_RC4::Done() {
  TSymmetricAlgorithm::Done();
  FI = FInitialI;
  FJ = FInitialJ;
  std::memcpy(FS, FInitialS, 256);
}

// ---------------------------------------------------------------- ChaCha20-Poly1305

TSymmetricAlgorithmClassRef TCipher_Chacha20Poly1305::ClassRef() {
  static const TSymmetricAlgorithmClass cls{
      "TCipher_Chacha20Poly1305", GetContextChaCha,
      [] { return std::unique_ptr<TSymmetricAlgorithm>(new TCipher_Chacha20Poly1305()); }};
  return &cls;
}

TCipher_Chacha20Poly1305::TCipher_Chacha20Poly1305() : TSymmetricAlgorithm(ClassRef()) {
  std::memset(FR, 0, sizeof FR);
  std::memset(FH, 0, sizeof FH);
  std::memset(FPad, 0, sizeof FPad);
}

void TCipher_Chacha20Poly1305::Protect() {
  TSymmetricAlgorithm::Protect();
  ct::SecureZero(FR, sizeof FR);
  ct::SecureZero(FH, sizeof FH);
  ct::SecureZero(FPad, sizeof FPad);
}

// Lays out the 64-byte state: constant in bytes 0-15, key in 16-47, block counter in 48-51, nonce
// in 52-63. The key must supply 32 bytes, as the copy is of fixed length. The iv argument is
// ignored; the nonce arrives through SetIV.
void TCipher_Chacha20Poly1305::Init(const TBytes& key, const uint8_t* /*iv*/) {
  InitBegin(static_cast<int32_t>(key.size()));
  static constexpr uint8_t sigma[16] = {'e', 'x', 'p', 'a', 'n', 'd', ' ', '3',
                                        '2', '-', 'b', 'y', 't', 'e', ' ', 'k'};
  std::memcpy(FVector.data(), sigma, 16);
  std::memcpy(FVector.data() + 16, key.data(), 32);
  // The counter and nonce words start at zero; the key stays in the state.
  std::memset(FVector.data() + 48, 0, 16);
  FFeedback = FVector;
  FInitialized = true;
}

void TCipher_Chacha20Poly1305::SetIV(const uint8_t* iv, int32_t offset, int32_t count) {
  // The check precedes the copy, so a rejected nonce leaves the previous one in place. Of a longer
  // one, just the first 12 bytes from offset are used.
  if (count < 12 || !iv) throw Exception("Invalid Initialization Vector");
  std::memcpy(FVector.data() + 52, iv + offset, 12);
}

void TCipher_Chacha20Poly1305::IncVector() {
  // Only the counter word is rewritten; an overflow does not carry into the nonce behind it.
  PutIntLE(GetIntLE(FVector.data() + 48) + 1, FVector.data() + 48);
}

namespace {
inline void QuarterRound(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
  a += b; d ^= a; d = ROL(d, 16);
  c += d; b ^= c; b = ROL(b, 12);
  a += b; d ^= a; d = ROL(d, 8);
  c += d; b ^= c; b = ROL(b, 7);
}
}  // namespace

// The caller must first copy FVector into data, as PrepareAAD does. The result is 64 bytes of
// keystream, not ciphertext, and the count is ignored.
void TCipher_Chacha20Poly1305::Encode(uint8_t* data, int32_t) {
  // The block function over the state held at data, plus the state words.
  uint32_t x[16], v[16];
  for (int i = 0; i < 16; ++i) {
    x[i] = GetIntLE(data + 4 * i);
    v[i] = GetIntLE(FVector.data() + 4 * i);
  }
  // Ten passes of four column and four diagonal quarter rounds make the 20 rounds.
  for (int r = 0; r < 10; ++r) {
    QuarterRound(x[0], x[4], x[8], x[12]);
    QuarterRound(x[1], x[5], x[9], x[13]);
    QuarterRound(x[2], x[6], x[10], x[14]);
    QuarterRound(x[3], x[7], x[11], x[15]);
    QuarterRound(x[0], x[5], x[10], x[15]);
    QuarterRound(x[1], x[6], x[11], x[12]);
    QuarterRound(x[2], x[7], x[8], x[13]);
    QuarterRound(x[3], x[4], x[9], x[14]);
  }
  // Adding the input state back keeps the block from being undone by running the rounds in
  // reverse.
  for (int i = 0; i < 16; ++i) PutIntLE(x[i] + v[i], data + 4 * i);
  ct::SecureZero(x, sizeof x);
}

// Derives the one-time Poly1305 key from block 0, so it must run after SetIV and before CalcAAD.
// The counter is left at 0, and the accumulator is cleared before the AAD goes in.
void TCipher_Chacha20Poly1305::PrepareAAD() {
  PutIntLE(0, FVector.data() + 48);
  std::memcpy(FScratch.data(), FVector.data(), 64);
  Encode(FScratch.data(), 0);
  // r clamped, in 26-bit limbs; s as four words.
  uint32_t t0 = GetIntLE(FScratch.data()) & 0x0FFFFFFF;
  uint32_t t1 = GetIntLE(FScratch.data() + 4) & 0x0FFFFFFC;
  uint32_t t2 = GetIntLE(FScratch.data() + 8) & 0x0FFFFFFC;
  uint32_t t3 = GetIntLE(FScratch.data() + 12) & 0x0FFFFFFC;
  FR[0] = t0 & 0x3FFFFFF;
  // Limb 1 holds bits 26 to 51 of r: the upper bits of t0, then t1 moved up by 32 - 26 = 6.
  FR[1] = ((t0 >> 26) | (t1 << 6)) & 0x3FFFFFF;
  FR[2] = ((t1 >> 20) | (t2 << 12)) & 0x3FFFFFF;
  FR[3] = ((t2 >> 14) | (t3 << 18)) & 0x3FFFFFF;
  FR[4] = t3 >> 8;
  for (int i = 0; i < 4; ++i) FPad[i] = GetIntLE(FScratch.data() + 16 + 4 * i);
  std::memset(FH, 0, sizeof FH);
  ct::SecureZero(FScratch.data(), FScratch.size());
  if (!AAD.empty()) PolyBlocks(AAD.data(), AAD.size());
}

void TCipher_Chacha20Poly1305::PolyBlocks(const uint8_t* data, size_t count) {
  const uint32_t r0 = FR[0], r1 = FR[1], r2 = FR[2], r3 = FR[3], r4 = FR[4];
  // Since 2^130 = 5 modulo p, products that pass the top limb wrap round multiplied by 5.
  const uint32_t s1 = r1 * 5, s2 = r2 * 5, s3 = r3 * 5, s4 = r4 * 5;
  uint32_t h0 = FH[0], h1 = FH[1], h2 = FH[2], h3 = FH[3], h4 = FH[4];
  for (size_t off = 0; off < count; off += 16) {
    uint8_t block[16] = {};
    // A short last chunk is zero-padded to 16 bytes, which gives the padding the AEAD wants after
    // the AAD and the ciphertext. Data split over several calls must therefore be cut at multiples
    // of 16, except in the last call.
    std::memcpy(block, data + off, std::min<size_t>(16, count - off));
    h0 += GetIntLE(block) & 0x3FFFFFF;
    h1 += (GetIntLE(block + 3) >> 2) & 0x3FFFFFF;
    h2 += (GetIntLE(block + 6) >> 4) & 0x3FFFFFF;
    h3 += (GetIntLE(block + 9) >> 6) & 0x3FFFFFF;
    // The added bit is 2^128 of the block, as limb 4 starts at bit 104 and 104 + 24 = 128.
    h4 += (GetIntLE(block + 12) >> 8) | (1u << 24);
    uint64_t d0 = uint64_t(h0) * r0 + uint64_t(h1) * s4 + uint64_t(h2) * s3 + uint64_t(h3) * s2 + uint64_t(h4) * s1;
    uint64_t d1 = uint64_t(h0) * r1 + uint64_t(h1) * r0 + uint64_t(h2) * s4 + uint64_t(h3) * s3 + uint64_t(h4) * s2;
    uint64_t d2 = uint64_t(h0) * r2 + uint64_t(h1) * r1 + uint64_t(h2) * r0 + uint64_t(h3) * s4 + uint64_t(h4) * s3;
    uint64_t d3 = uint64_t(h0) * r3 + uint64_t(h1) * r2 + uint64_t(h2) * r1 + uint64_t(h3) * r0 + uint64_t(h4) * s4;
    uint64_t d4 = uint64_t(h0) * r4 + uint64_t(h1) * r3 + uint64_t(h2) * r2 + uint64_t(h3) * r1 + uint64_t(h4) * r0;
    uint32_t c = uint32_t(d0 >> 26); h0 = uint32_t(d0) & 0x3FFFFFF;
    d1 += c; c = uint32_t(d1 >> 26); h1 = uint32_t(d1) & 0x3FFFFFF;
    d2 += c; c = uint32_t(d2 >> 26); h2 = uint32_t(d2) & 0x3FFFFFF;
    d3 += c; c = uint32_t(d3 >> 26); h3 = uint32_t(d3) & 0x3FFFFFF;
    d4 += c; c = uint32_t(d4 >> 26); h4 = uint32_t(d4) & 0x3FFFFFF;
    h0 += c * 5; c = h0 >> 26; h0 &= 0x3FFFFFF;
    // h1 may stay slightly above 26 bits here; the next block absorbs that, and EmitAAD finishes
    // the carry.
    h1 += c;
  }
  FH[0] = h0; FH[1] = h1; FH[2] = h2; FH[3] = h3; FH[4] = h4;
}

void TCipher_Chacha20Poly1305::CalcAAD(const uint8_t* data, int32_t count) {
  if (count > 0) PolyBlocks(data, static_cast<size_t>(count));
}

// Closes the MAC with both byte lengths and writes the tag to FTag. The count must be the total
// passed to CalcAAD.
void TCipher_Chacha20Poly1305::EmitAAD(int32_t count) {
  uint8_t lengths[16];
  PutUInt64LE(static_cast<uint64_t>(AAD.size()), lengths);
  PutUInt64LE(static_cast<uint64_t>(count), lengths + 8);
  PolyBlocks(lengths, 16);
  uint32_t h0 = FH[0], h1 = FH[1], h2 = FH[2], h3 = FH[3], h4 = FH[4];
  // Full carry, then h - p selected without a branch.
  uint32_t c = h1 >> 26; h1 &= 0x3FFFFFF;
  h2 += c; c = h2 >> 26; h2 &= 0x3FFFFFF;
  h3 += c; c = h3 >> 26; h3 &= 0x3FFFFFF;
  h4 += c; c = h4 >> 26; h4 &= 0x3FFFFFF;
  h0 += c * 5; c = h0 >> 26; h0 &= 0x3FFFFFF;
  h1 += c;
  // g is h + 5 - 2^130, that is h - p. For h = p, the 5 carries through all limbs, g4 ends at 0
  // and g is selected; for h = 0, g4 goes negative, its top bit is set and h is kept.
  uint32_t g0 = h0 + 5; c = g0 >> 26; g0 &= 0x3FFFFFF;
  uint32_t g1 = h1 + c; c = g1 >> 26; g1 &= 0x3FFFFFF;
  uint32_t g2 = h2 + c; c = g2 >> 26; g2 &= 0x3FFFFFF;
  uint32_t g3 = h3 + c; c = g3 >> 26; g3 &= 0x3FFFFFF;
  uint32_t g4 = h4 + c - (1u << 26);
  uint32_t mask = (g4 >> 31) - 1;  // all ones when h >= p
  h0 = (h0 & ~mask) | (g0 & mask);
  h1 = (h1 & ~mask) | (g1 & mask);
  h2 = (h2 & ~mask) | (g2 & mask);
  h3 = (h3 & ~mask) | (g3 & mask);
  h4 = (h4 & ~mask) | (g4 & mask);
  // Repacks the 26-bit limbs into 32-bit words; bits from 2^128 upwards fall away.
  uint32_t w0 = h0 | (h1 << 26);
  uint32_t w1 = (h1 >> 6) | (h2 << 20);
  uint32_t w2 = (h2 >> 12) | (h3 << 14);
  uint32_t w3 = (h3 >> 18) | (h4 << 8);
  // Adds the second half of the one-time key modulo 2^128: the upper half of f carries into the
  // next word, and the last carry is dropped.
  uint64_t f = uint64_t(w0) + FPad[0];
  PutIntLE(uint32_t(f), FTag.data());
  f = uint64_t(w1) + FPad[1] + (f >> 32);
  PutIntLE(uint32_t(f), FTag.data() + 4);
  f = uint64_t(w2) + FPad[2] + (f >> 32);
  PutIntLE(uint32_t(f), FTag.data() + 8);
  f = uint64_t(w3) + FPad[3] + (f >> 32);
  PutIntLE(uint32_t(f), FTag.data() + 12);
}

}  // namespace ombrix
