// libFuzzer target: elliptic-curve points and ECDSA signatures from outside.
#include "ECPointFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ombrix::fuzz::FuzzECPoint(data, size);
  return 0;
}
