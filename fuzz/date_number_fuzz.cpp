// libFuzzer target: date, timestamp, number and BCD text readers.
#include "DateNumberFuzzEntry.h"
#include "runtime/NXModules.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ombrix::InitRuntime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ombrix::fuzz::FuzzDateNumber(data, size);
  return 0;
}
