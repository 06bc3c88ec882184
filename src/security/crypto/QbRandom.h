// Random sources. IQbRandom is the interface every consumer of random bytes
// takes. Keys, nonces, IVs and salts always come from the operating system's
// generator (TQbSystemRandom, getrandom); the library's own generators exist
// for what they were specified for and never feed secrets.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/NXSysUtils.h"

namespace ombrix {

class IQbRandom {
public:
  virtual ~IQbRandom() = default;
  // Fills count bytes of buffer from offset with random bytes. Thread-safe.
  virtual void Random(void* buffer, int32_t offset, int32_t count) = 0;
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

// Fills count bytes from the operating system's generator; raises EQbError on
// failure (never returns weak bytes).
void SystemRandomBytes(void* buffer, size_t count);

// The process-wide system source.
std::shared_ptr<IQbRandom> SystemRandom();

}  // namespace ombrix
