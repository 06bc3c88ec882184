/*
 * Fills buffers from the kernel's getrandom and wraps that as the shared IQbRandom source; a
 * failure raises instead of leaving a buffer partly filled unnoticed.
 */
#include <sys/random.h>

#include <cerrno>

#include "security/crypto/QbErrors.h"
#include "security/crypto/QbRandom.h"

namespace ombrix {

void SystemRandomBytes(void* buffer, size_t count) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    size_t chunk = count > 256 ? 256 : count;
    ssize_t got = getrandom(p, chunk, 0);
    if (got < 0) {
      // A signal may interrupt the call before any byte is delivered, so the same chunk is asked
      // for again.
      if (errno == EINTR) continue;
      throw EQbError("The operating system's random generator failed");
    }
    p += got;
    count -= static_cast<size_t>(got);
  }
}

void TQbSystemRandom::Random(void* buffer, int32_t offset, int32_t count) {
  if (!buffer || count <= 0) return;
  SystemRandomBytes(static_cast<uint8_t*>(buffer) + offset, static_cast<size_t>(count));
}

std::shared_ptr<IQbRandom> SystemRandom() {
  // Initialisation of a local static is thread-safe, so concurrent first callers get the same
  // object.
  static const std::shared_ptr<IQbRandom> source = std::make_shared<TQbSystemRandom>();
  return source;
}

}  // namespace ombrix
