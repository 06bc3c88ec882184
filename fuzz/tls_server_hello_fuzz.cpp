// libFuzzer target: the client's records as a TLS server receives them.
#include "TLSServerHelloFuzzEntry.h"
#include "FuzzTarget.h"
#include "runtime/NXModules.h"
#include "security/crypto/QbBigInteger.h"
#include "security/crypto/QbUtils.h"
#include "security/pki/Kelvane.h"
#include "security/pki/QbASN1.h"
#include "security/pki/QbOIDs.h"
#include "security/tls/QbMemoryPool.h"
#include "security/tls/QbSSLTypes.h"

OMBRIX_FUZZ_TARGET((ombrix::fuzz::Starting<ombrix::InitRuntime, ombrix::InitQbBigInteger,
                                           ombrix::InitQbUtils, ombrix::InitQbASN1, ombrix::InitQbOIDs,
                                           ombrix::InitKelvane, ombrix::InitQbMemoryPool,
                                           ombrix::InitQbSSLTypes>),
                   ombrix::fuzz::FuzzTLSServerHello)
