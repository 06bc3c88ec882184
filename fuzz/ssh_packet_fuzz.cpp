// libFuzzer target: a server's identification lines and binary packets.
#include "SSHPacketFuzzEntry.h"
#include "FuzzTarget.h"
#include "security/crypto/QbUtils.h"

OMBRIX_FUZZ_TARGET(ombrix::fuzz::Starting<ombrix::InitQbUtils>, ombrix::fuzz::FuzzSSHPacket)
