// libFuzzer target: the signed certificate timestamp list extension.
#include "SCTListFuzzEntry.h"
#include "FuzzTarget.h"
#include "runtime/NXModules.h"
#include "security/crypto/QbBigInteger.h"
#include "security/crypto/QbUtils.h"
#include "security/pki/QbOIDs.h"

OMBRIX_FUZZ_TARGET((ombrix::fuzz::Starting<ombrix::InitRuntime, ombrix::InitQbBigInteger,
                                           ombrix::InitQbUtils, ombrix::InitQbASN1, ombrix::InitQbOIDs>),
                   ombrix::fuzz::FuzzSCTList)
