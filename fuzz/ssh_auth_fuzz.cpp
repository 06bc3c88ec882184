// libFuzzer target: a server's answers during user authentication.
#include "SSHAuthFuzzEntry.h"

#include "runtime/NXModules.h"
#include "security/crypto/QbBigInteger.h"
#include "security/crypto/QbUtils.h"
#include "security/pki/Kelvane.h"
#include "security/pki/QbASN1.h"
#include "security/pki/QbOIDs.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ombrix::InitRuntime();
  ombrix::InitQbBigInteger();
  ombrix::InitQbUtils();
  ombrix::InitQbASN1();
  ombrix::InitQbOIDs();
  ombrix::InitKelvane();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ombrix::fuzz::FuzzSSHAuth(data, size);
  return 0;
}
