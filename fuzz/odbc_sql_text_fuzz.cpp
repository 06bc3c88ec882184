// libFuzzer target: ODBC escape translation, markers and {call} rebuilds.
#include "ODBCSQLTextFuzzEntry.h"
#include "mysql/provider/MyParser.h"
#include "provider/NXParser.h"
#include "runtime/NXModules.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ombrix::InitRuntime();
  ombrix::InitNXParser();
  ombrix::InitMyParser();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ombrix::fuzz::FuzzODBCSQLText(data, size);
  return 0;
}
