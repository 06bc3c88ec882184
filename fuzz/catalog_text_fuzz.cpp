// libFuzzer target: column-type texts and routine definitions of the catalog.
#include "CatalogTextFuzzEntry.h"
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
  ombrix::fuzz::FuzzCatalogText(data, size);
  return 0;
}
