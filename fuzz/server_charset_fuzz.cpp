// libFuzzer target: server text in character sets other than UTF-8.
#include "ServerCharsetFuzzEntry.h"
#include "FuzzTarget.h"
#include "runtime/NXModules.h"

OMBRIX_FUZZ_TARGET(ombrix::fuzz::Starting<ombrix::InitRuntime>, ombrix::fuzz::FuzzServerCharset)
