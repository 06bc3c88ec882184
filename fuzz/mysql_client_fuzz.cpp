// libFuzzer target for the MySQL packet layer and the handshake parser.
#include "MySqlFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ombrix::fuzz::FuzzOne(data, size);
  return 0;
}
