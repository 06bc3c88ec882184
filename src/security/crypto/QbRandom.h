// Random sources. IQbRandom is the interface every consumer of random bytes
// takes. Keys, nonces, IVs and salts always come from the operating system's
// generator (TQbSystemRandom, getrandom); the library's own generators exist
// for what they were specified for and never feed secrets.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "runtime/NXSysUtils.h"

namespace ombrix {

class IQbRandom {
public:
  virtual ~IQbRandom() = default;
  // Reseeds from the given bytes (sources that cannot be seeded ignore it).
  virtual void Randomize(const TBytes& /*seed*/) {}
  // Fills count bytes of buffer from offset with random bytes. Thread-safe.
  virtual void Random(void* buffer, int32_t offset, int32_t count) = 0;
  void Random(void* buffer, int32_t count) { Random(buffer, 0, count); }
  TBytes RandomBytes(int32_t count) {
    TBytes b(static_cast<size_t>(count > 0 ? count : 0));
    if (count > 0) Random(b.data(), 0, count);
    return b;
  }
};

// The operating system's generator (getrandom, blocking until the kernel
// pool is initialised). Stateless, so one object serves every thread.
class TQbSystemRandom final : public IQbRandom {
public:
  void Random(void* buffer, int32_t offset, int32_t count) override;
};

class TCipher_Blowfish;

// The library's own generators: a 32-bit state (TQbRandom) and a 128-bit
// linear-feedback shift register (TQbRandomLFSR), both whitened by a Blowfish
// cipher keyed from the operating system. They exist for the uses they were
// made for; keys, nonces, IVs and salts never come from them.
class TQbRandom : public IQbRandom {
public:
  TQbRandom();
  ~TQbRandom() override;
  virtual void SetSize(int32_t size);
  // Count > 0: seed from the bytes; Count < 0: from the operating system;
  // Count 0 (or no seed): the fixed default state.
  virtual void Randomize(const uint8_t* seed, int32_t offset, int32_t count);
  void Randomize(const TBytes& seed) override {
    Randomize(seed.data(), 0, static_cast<int32_t>(seed.size()));
  }
  void Random(void* buffer, int32_t offset, int32_t count) override;
  int32_t Size() const { return FSize; }
  uint32_t Counter() const { return FCounter; }
  static constexpr uint32_t DefaultSeed = 0x5A3C96E1u;

protected:
  struct TNoInit {};
  explicit TQbRandom(TNoInit);
  void Setup();
  virtual void Generate(uint8_t* buffer, int32_t count);
  std::recursive_mutex FSyncLock;
  std::unique_ptr<TCipher_Blowfish> FWhitener;
  uint32_t FStateWord = 0;
  uint32_t FCounter = 0;
  int32_t FSize = 0;
};

class TQbRandomLFSR final : public TQbRandom {
public:
  TQbRandomLFSR();
  ~TQbRandomLFSR() override;
  void SetSize(int32_t size) override;
  void Randomize(const uint8_t* seed, int32_t offset, int32_t count) override;
  using TQbRandom::Randomize;
  void Random(void* buffer, int32_t offset, int32_t count) override;
  // The unwhitened register step, for the tests.
  void StepForTest(uint8_t* buffer, int32_t count) { Step(buffer, count); }
  const uint8_t* RegisterForTest() const { return FRegister; }

private:
  void Step(uint8_t* buffer, int32_t count);
  int32_t FPosition = 0;
  uint16_t FFeedbackTable[256] = {};
  uint8_t FRegister[256] = {};
};

// Fills count bytes from the operating system's generator; raises EQbError on
// failure (never returns weak bytes).
void SystemRandomBytes(void* buffer, size_t count);

// The process-wide system source.
std::shared_ptr<IQbRandom> SystemRandom();

}  // namespace ombrix
