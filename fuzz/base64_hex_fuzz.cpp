// libFuzzer target: the Base64 coder and the hexadecimal and GUID readers.
#include "Base64HexFuzzEntry.h"
#include "runtime/NXModules.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ombrix::InitRuntime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ombrix::fuzz::FuzzBase64Hex(data, size);
  return 0;
}
