// libFuzzer target: the binary SSH2 private-key blob, read as a key file.
#include "KeyFilesFuzzEntry.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ombrix::fuzz::InitKeyFileModules();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ombrix::fuzz::FuzzKeyFile(ombrix::fuzz::TKeyFileReader::krSSH2, data, size);
  return 0;
}
