// libFuzzer target: a PKCS#12 file, or an auto-login wallet around one.
#include "PKCS12FuzzEntry.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ombrix::fuzz::InitPKCS12Modules();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ombrix::fuzz::FuzzPKCS12(data, size);
  return 0;
}
