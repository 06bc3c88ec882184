// libFuzzer target: what a server answers, read by the HTTP response.
#include "HttpResponseFuzzEntry.h"
#include "FuzzTarget.h"

OMBRIX_FUZZ_TARGET(ombrix::fuzz::Starting<>, ombrix::fuzz::FuzzHttpResponse)
