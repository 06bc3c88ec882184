// libFuzzer target: received hello messages and extension blocks.
#include "TLSHelloFuzzEntry.h"
#include "FuzzTarget.h"
#include "security/crypto/QbUtils.h"
#include "security/tls/QbSSLTypes.h"

OMBRIX_FUZZ_TARGET((ombrix::fuzz::Starting<ombrix::InitQbUtils, ombrix::InitQbSSLTypes>),

                   ombrix::fuzz::FuzzTLSHello)
