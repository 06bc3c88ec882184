// libFuzzer target: a PuTTY key file, read as a key file.
#include "KeyFilesFuzzEntry.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ombrix::fuzz::InitKeyFileModules();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ombrix::fuzz::FuzzKeyFile(ombrix::fuzz::TKeyFileReader::krPuTTY, data, size);
  return 0;
}
