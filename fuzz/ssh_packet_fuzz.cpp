// libFuzzer target: a server's identification lines and binary packets.
#include "SSHPacketFuzzEntry.h"

#include "security/crypto/QbUtils.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ombrix::InitQbUtils();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ombrix::fuzz::FuzzSSHPacket(data, size);
  return 0;
}
