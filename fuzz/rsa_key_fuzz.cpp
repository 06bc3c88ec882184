// libFuzzer target: the RSA public key a server sends for the password exchange.
#include "RSAKeyFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ombrix::fuzz::FuzzRSAKey(data, size);
  return 0;
}
