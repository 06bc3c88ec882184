// libFuzzer target: ODBC escape translation, markers and {call} rebuilds.
#include "ODBCSQLTextFuzzEntry.h"
#include "runtime/NXModules.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ombrix::InitRuntime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ombrix::fuzz::FuzzODBCSQLText(data, size);
  return 0;
}
