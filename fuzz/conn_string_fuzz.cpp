// libFuzzer target: connection strings taken, written back and taken again.
#include "ConnectionStringFuzzEntry.h"
#include "provider/NXParser.h"
#include "runtime/NXModules.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ombrix::InitRuntime();
  ombrix::InitNXParser();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ombrix::fuzz::FuzzConnectionString(data, size);
  return 0;
}
