// libFuzzer target: URLs, challenges, header text, versions, form encoding
// and the web handler's line reader.
#include "HttpTextFuzzEntry.h"
#include "FuzzTarget.h"

OMBRIX_FUZZ_TARGET(ombrix::fuzz::Starting<>, ombrix::fuzz::FuzzHttpText)
