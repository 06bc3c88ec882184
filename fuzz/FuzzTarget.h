// The two entry points of a libFuzzer target: the modules the target uses
// start once before the first input, in the driver's order, and the entry
// routine runs for each input. A target file names both:
//   OMBRIX_FUZZ_TARGET((ombrix::fuzz::Starting<ombrix::InitRuntime>), ombrix::fuzz::FuzzBase64Hex)
// The modules are never stopped: the fuzzer ends the process.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ombrix::fuzz {

// Runs the given module start routines in the order listed.
template <void (*... Init)()>
void Starting() {
  (Init(), ...);
}

}  // namespace ombrix::fuzz

#define OMBRIX_FUZZ_TARGET(start, entry)                                         \
  extern "C" int LLVMFuzzerInitialize(int*, char***) {                           \
    start();                                                                     \
    return 0;                                                                    \
  }                                                                              \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {      \
    entry(data, size);                                                           \
    return 0;                                                                    \
  }
