// libFuzzer target: an SSH server's connection and channel messages after the login.
#include "SSHConnectionFuzzEntry.h"
#include "FuzzTarget.h"
#include "KeyFilesFuzzEntry.h"

OMBRIX_FUZZ_TARGET(ombrix::fuzz::Starting<ombrix::fuzz::InitKeyFileModules>, ombrix::fuzz::FuzzSSHConnection)
