// libFuzzer target: the binary body of an OpenSSH private key, read as a key file.
#include "KeyFilesFuzzEntry.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ombrix::fuzz::InitKeyFileModules();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ombrix::fuzz::FuzzKeyFile(ombrix::fuzz::TKeyFileReader::krOpenSSH, data, size);
  return 0;
}
