// libFuzzer target: the received byte stream of a record layer.
#include "TLSRecordFuzzEntry.h"

#include "security/crypto/QbUtils.h"
#include "security/tls/QbMemoryPool.h"
#include "security/tls/QbSSLTypes.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ombrix::InitQbUtils();
  ombrix::InitQbMemoryPool();
  ombrix::InitQbSSLTypes();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ombrix::fuzz::FuzzTLSRecord(data, size);
  return 0;
}
