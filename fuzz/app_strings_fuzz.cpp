// libFuzzer target: application strings in both wide-character widths.
#include "AppStringsFuzzEntry.h"
#include "runtime/NXModules.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ombrix::InitRuntime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ombrix::fuzz::FuzzAppStrings(data, size);
  return 0;
}
