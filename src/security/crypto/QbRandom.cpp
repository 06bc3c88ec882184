/*
 * Two generators whose raw bytes are encrypted in place by a Blowfish whitener before the caller
 * gets them. Construction keys the whitener first, because seeding already runs the state through
 * it, and Setup then sizes and seeds the generator. Random and Randomize share one lock, so a
 * reseed cannot fall in the middle of a request.
 */
#include "security/crypto/QbRandom.h"

#include <cstring>

#include "security/crypto/QbByteUtils.h"
#include "security/crypto/QbCipher.h"
#include "security/crypto/QbConstTime.h"

namespace ombrix {

// ---------------------------------------------------------------- TQbRandom

TQbRandom::TQbRandom(TNoInit) : FWhitener(std::make_unique<TCipher_Blowfish>()) {
  FWhitener->GenerateKey();
  FWhitener->GenerateIV();
}

// Setup calls virtual methods, which would reach only the base versions while the base is being
// constructed. A derived class therefore starts from the TNoInit constructor and calls Setup
// itself.
TQbRandom::TQbRandom() : TQbRandom(TNoInit{}) { Setup(); }

void TQbRandom::Setup() {
  SetSize(0);
  Randomize(nullptr, 0, -1);
}

TQbRandom::~TQbRandom() {
  FStateWord = 0;
}

void TQbRandom::SetSize(int32_t) { FSize = 32; }

void TQbRandom::Randomize(const uint8_t* seed, int32_t offset, int32_t count) {
  std::lock_guard<std::recursive_mutex> g(FSyncLock);
  if (count > 0 && seed) {
    FStateWord = 0;
    // Folds a seed of any length into 32 bits by adding byte i at bit 8 * (i % 4), modulo 2^32:
    // the bytes 01 00 00 00 02 give 3.
    for (int32_t i = 0; i < count; ++i) FStateWord += uint32_t(seed[offset + i]) << (8 * (i % 4));
  } else if (count < 0) {
    SystemRandomBytes(&FStateWord, sizeof FStateWord);
  } else {
    FStateWord = DefaultSeed;
  }
  uint8_t b[4];
  PutIntLE(FStateWord, b);
  FWhitener->CodeBuffer(b, 4);
  FStateWord = GetIntLE(b);
}

void TQbRandom::Generate(uint8_t* buffer, int32_t count) {
  std::memset(buffer, 0, static_cast<size_t>(count));
  FStateWord = static_cast<uint32_t>(RndXORBuffer(static_cast<int32_t>(FStateWord), buffer, count));
}

void TQbRandom::Random(void* buffer, int32_t offset, int32_t count) {
  if (count < 1 || !buffer) return;
  uint8_t* p = static_cast<uint8_t*>(buffer) + offset;
  std::lock_guard<std::recursive_mutex> g(FSyncLock);
  Generate(p, count);
  FCounter += static_cast<uint32_t>(count);
  FWhitener->CodeBuffer(p, count);
}

// ---------------------------------------------------------------- TQbRandomLFSR

namespace {
// The feedback polynomial's low byte of the 128-bit register (x^128 + x^7 +
// x^2 + x + 1).
constexpr uint16_t kLfsr128Poly = 0x87;
}  // namespace

TQbRandomLFSR::TQbRandomLFSR() : TQbRandom(TNoInit{}) { Setup(); }

TQbRandomLFSR::~TQbRandomLFSR() { ct::SecureZero(FRegister, sizeof FRegister); }

void TQbRandomLFSR::SetSize(int32_t) {
  if (FSize == 128) return;
  FSize = 128;
  uint8_t q = 0;
  // Mirrors the polynomial byte: bits 0, 1, 2 and 7 of 0x87 become 0x80, 0x40, 0x20 and 0x01, so q
  // is 0xE1.
  for (int b = 0; b < 8; ++b)
    if (kLfsr128Poly & (1u << b)) q = static_cast<uint8_t>(q | (0x80u >> b));
  // Each entry is the carry-less product of its index and q: entry 1 is 0x00E1 and entry 0x80 is
  // 0x7080. Step spreads the two halves over neighbouring register bytes.
  for (int v0 = 0; v0 < 256; ++v0) {
    uint16_t t = 0;
    uint8_t v = static_cast<uint8_t>(v0);
    for (int k = 0; k < 8; ++k) {
      t = static_cast<uint16_t>(t << 1);
      if (v & 0x80) t ^= q;
      v = static_cast<uint8_t>(v << 1);
    }
    FFeedbackTable[v0] = t;
  }
  Randomize(nullptr, 0, 0);
}

void TQbRandomLFSR::Randomize(const uint8_t* seed, int32_t offset, int32_t count) {
  std::lock_guard<std::recursive_mutex> g(FSyncLock);
  FPosition = 0;
  if (count > 0 && seed) {
    std::memset(FRegister, 0, sizeof FRegister);
    for (int32_t i = 0; i < count; ++i)
      FRegister[i % 16] = static_cast<uint8_t>(FRegister[i % 16] + seed[offset + i]);
  } else if (count < 0) {
    SystemRandomBytes(FRegister, sizeof FRegister);
  } else {
    std::memset(FRegister, 0, sizeof FRegister);
  }
  RndXORBuffer(static_cast<int32_t>(DefaultSeed), FRegister, 256);
  FWhitener->CodeBuffer(FRegister, 256);
}

// Fills the buffer from its last byte to its first, using 16 register bytes as a ring. The byte at
// FPosition goes out, the low half of its table entry replaces it, and the high half is XORed into
// the byte before it, with 15 coming before 0. Takes no lock; Random already holds it.
void TQbRandomLFSR::Step(uint8_t* buffer, int32_t count) {
  for (int32_t k = count - 1; k >= 0; --k) {
    uint8_t b = FRegister[FPosition];
    buffer[k] = b;
    uint16_t t = FFeedbackTable[b];
    FRegister[FPosition] = static_cast<uint8_t>(t);
    FRegister[(FPosition + 15) % 16] ^= static_cast<uint8_t>(t >> 8);
    FPosition = (FPosition + 1) % 16;
  }
}

void TQbRandomLFSR::Random(void* buffer, int32_t offset, int32_t count) {
  if (count < 1 || !buffer) return;
  uint8_t* p = static_cast<uint8_t*>(buffer) + offset;
  std::lock_guard<std::recursive_mutex> g(FSyncLock);
  Step(p, count);
  FWhitener->CodeBuffer(p, count);
  FCounter += static_cast<uint32_t>(count);
}

}  // namespace ombrix
