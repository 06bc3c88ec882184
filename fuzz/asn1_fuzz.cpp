// libFuzzer target: DER and BER read with every ASN.1 template, every getter
// on what was read, and the rebuilt DER read again.
#include "Asn1FuzzEntry.h"
#include "runtime/NXModules.h"
#include "security/crypto/QbBigInteger.h"
#include "security/crypto/QbUtils.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ombrix::InitRuntime();
  ombrix::InitQbBigInteger();
  ombrix::InitQbUtils();
  ombrix::InitQbASN1();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ombrix::fuzz::FuzzAsn1(data, size);
  return 0;
}
