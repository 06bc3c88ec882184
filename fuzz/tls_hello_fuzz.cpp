// libFuzzer target: received hello messages and extension blocks.
#include "TLSHelloFuzzEntry.h"

#include "security/crypto/QbUtils.h"
#include "security/tls/QbSSLTypes.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ombrix::InitQbUtils();
  ombrix::InitQbSSLTypes();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ombrix::fuzz::FuzzTLSHello(data, size);
  return 0;
}
