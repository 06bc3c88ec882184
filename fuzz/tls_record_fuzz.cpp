// libFuzzer target: the received byte stream of a record layer.
#include "TLSRecordFuzzEntry.h"
#include "FuzzTarget.h"
#include "security/crypto/QbUtils.h"
#include "security/tls/QbMemoryPool.h"
#include "security/tls/QbSSLTypes.h"

OMBRIX_FUZZ_TARGET((ombrix::fuzz::Starting<ombrix::InitQbUtils, ombrix::InitQbMemoryPool,
                                           ombrix::InitQbSSLTypes>),
                   ombrix::fuzz::FuzzTLSRecord)
