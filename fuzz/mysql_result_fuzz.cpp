// libFuzzer target for query answers, column definitions and rows.
#include "MySqlResultFuzzEntry.h"
#include "runtime/NXModules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = (ombrix::InitRuntime(), true);
  (void)started;
  ombrix::fuzz::FuzzQueryAnswer(data, size);
  return 0;
}
