// libFuzzer target: a web server's answers to one request (redirects,
// authentication challenges, errors, the body).
#include "HttpRetrieveFuzzEntry.h"
#include "FuzzTarget.h"
#include "KeyFilesFuzzEntry.h"
#include "security/tls/QbAsyncEvents.h"
#include "security/tls/QbMemoryPool.h"
#include "security/tls/QbSSLTypes.h"

OMBRIX_FUZZ_TARGET((ombrix::fuzz::Starting<ombrix::fuzz::InitKeyFileModules, ombrix::InitQbMemoryPool,
                                           ombrix::InitQbAsyncEvents, ombrix::InitQbSSLTypes, ombrix::InitQbHttp>),
                   ombrix::fuzz::FuzzHttpRetrieve)
