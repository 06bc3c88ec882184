// Recognition of client applications by the order of their SQLGetInfo calls.
// One tracker per connection; it only follows the calls and answers which
// application marks a call completed. Safe to call from several threads.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

namespace ombrix {

class TInfoOrderTracker {
public:
  // Bits of the marks AppSignature1 (bit 0) to AppSignature5 (bit 4).
  static constexpr uint8_t kSignature1 = 1, kSignature2 = 2, kSignature3 = 4, kSignature4 = 8,
                           kSignature5 = 16;

  TInfoOrderTracker() { Reset(); }
  // Follows one call; answers the marks this call completed (usually 0).
  uint8_t Step(uint16_t infoType);
  // Starts recognition again (a new connection).
  void Reset();

private:
  struct TState {
    int32_t Position;
    int32_t Strays;
  };
  // Signatures 1, 2, 3, 4a, 4b, 5a, 5b.
  static constexpr size_t kCount = 7;
  std::mutex FLock;
  std::array<TState, kCount> FState{};
};

}  // namespace ombrix
