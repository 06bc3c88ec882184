// libFuzzer target: an SSH server's identification and key-exchange messages.
#include "SSHKexFuzzEntry.h"
#include "FuzzTarget.h"
#include "KeyFilesFuzzEntry.h"

OMBRIX_FUZZ_TARGET(ombrix::fuzz::Starting<ombrix::fuzz::InitKeyFileModules>, ombrix::fuzz::FuzzSSHKex)
