// libFuzzer target: OpenSSH public-key lines and RFC 4716 public-key blocks.
#include "SSHPublicKeyFuzzEntry.h"
#include "FuzzTarget.h"
#include "KeyFilesFuzzEntry.h"

OMBRIX_FUZZ_TARGET(ombrix::fuzz::Starting<ombrix::fuzz::InitKeyFileModules>, ombrix::fuzz::FuzzSSHPublicKey)
