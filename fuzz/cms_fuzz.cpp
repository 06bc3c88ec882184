// libFuzzer target: a CMS message (DER, PEM or S/MIME text) read as
// SignedData and as EnvelopedData.
#include "CMSFuzzEntry.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ombrix::fuzz::InitCMSModules();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ombrix::fuzz::FuzzCMS(data, size);
  return 0;
}
