// libFuzzer target: a server's answers during user authentication.
#include "SSHAuthFuzzEntry.h"
#include "FuzzTarget.h"
#include "runtime/NXModules.h"
#include "security/crypto/QbBigInteger.h"
#include "security/crypto/QbUtils.h"
#include "security/pki/Kelvane.h"
#include "security/pki/QbASN1.h"
#include "security/pki/QbOIDs.h"

OMBRIX_FUZZ_TARGET((ombrix::fuzz::Starting<ombrix::InitRuntime, ombrix::InitQbBigInteger,
                                           ombrix::InitQbUtils, ombrix::InitQbASN1, ombrix::InitQbOIDs,
                                           ombrix::InitKelvane>),
                   ombrix::fuzz::FuzzSSHAuth)
