// libFuzzer target: URLs, challenges, header text, versions, form encoding
// and the web handler's line reader.
#include "HttpTextFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ombrix::fuzz::FuzzHttpText(data, size);
  return 0;
}
