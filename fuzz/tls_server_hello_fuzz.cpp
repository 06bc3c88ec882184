// libFuzzer target: the client's records as a TLS server receives them.
#include "TLSServerHelloFuzzEntry.h"

#include "runtime/NXModules.h"
#include "security/crypto/QbBigInteger.h"
#include "security/crypto/QbUtils.h"
#include "security/pki/Kelvane.h"
#include "security/pki/QbASN1.h"
#include "security/pki/QbOIDs.h"
#include "security/tls/QbMemoryPool.h"
#include "security/tls/QbSSLTypes.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ombrix::InitRuntime();
  ombrix::InitQbBigInteger();
  ombrix::InitQbUtils();
  ombrix::InitQbASN1();
  ombrix::InitQbOIDs();
  ombrix::InitKelvane();
  ombrix::InitQbMemoryPool();
  ombrix::InitQbSSLTypes();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ombrix::fuzz::FuzzTLSServerHello(data, size);
  return 0;
}
