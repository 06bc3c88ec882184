// libFuzzer target: DER and BER read with every ASN.1 template, every getter
// on what was read, and the rebuilt DER read again.
#include "Asn1FuzzEntry.h"
#include "FuzzTarget.h"
#include "runtime/NXModules.h"
#include "security/crypto/QbBigInteger.h"
#include "security/crypto/QbUtils.h"

OMBRIX_FUZZ_TARGET((ombrix::fuzz::Starting<ombrix::InitRuntime, ombrix::InitQbBigInteger,
                                           ombrix::InitQbUtils, ombrix::InitQbASN1>),
                   ombrix::fuzz::FuzzAsn1)
