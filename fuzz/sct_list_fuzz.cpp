// libFuzzer target: the signed certificate timestamp list extension.
#include "SCTListFuzzEntry.h"
#include "runtime/NXModules.h"
#include "security/crypto/QbBigInteger.h"
#include "security/crypto/QbUtils.h"
#include "security/pki/QbOIDs.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ombrix::InitRuntime();
  ombrix::InitQbBigInteger();
  ombrix::InitQbUtils();
  ombrix::InitQbASN1();
  ombrix::InitQbOIDs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ombrix::fuzz::FuzzSCTList(data, size);
  return 0;
}
