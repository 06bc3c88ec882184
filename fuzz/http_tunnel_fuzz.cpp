// libFuzzer target: the answers of the HTTP tunnel's script.
#include "HttpTunnelFuzzEntry.h"
#include "FuzzTarget.h"
#include "KeyFilesFuzzEntry.h"
#include "http/QbHttp.h"
#include "security/tls/QbAsyncEvents.h"
#include "security/tls/QbMemoryPool.h"
#include "security/tls/QbSSLTypes.h"

OMBRIX_FUZZ_TARGET((ombrix::fuzz::Starting<ombrix::fuzz::InitKeyFileModules, ombrix::InitQbMemoryPool,
                                           ombrix::InitQbAsyncEvents, ombrix::InitQbSSLTypes, ombrix::InitQbHttp>),
                   ombrix::fuzz::FuzzHttpTunnel)
