// libFuzzer target: server text in character sets other than UTF-8.
#include "ServerCharsetFuzzEntry.h"
#include "runtime/NXModules.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ombrix::InitRuntime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ombrix::fuzz::FuzzServerCharset(data, size);
  return 0;
}
