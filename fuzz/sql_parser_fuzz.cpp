// libFuzzer target: the SQL lexer (string and stream) and the clause routines.
#include "SqlParserFuzzEntry.h"
#include "provider/NXParser.h"
#include "runtime/NXModules.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ombrix::InitRuntime();
  ombrix::InitNXParser();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ombrix::fuzz::FuzzSqlParser(data, size);
  return 0;
}
