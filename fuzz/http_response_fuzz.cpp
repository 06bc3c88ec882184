// libFuzzer target: what a server answers, read by the HTTP response.
#include "HttpResponseFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ombrix::fuzz::FuzzHttpResponse(data, size);
  return 0;
}
