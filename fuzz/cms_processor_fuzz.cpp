// libFuzzer target: a message for the CMS processor, read by its byte-array
// and stream forms of Decrypt, CheckSignature and DecryptAndCheckSignature.
#include "CMSProcessorFuzzEntry.h"
#include "FuzzTarget.h"

OMBRIX_FUZZ_TARGET(ombrix::fuzz::Starting<ombrix::fuzz::InitCMSProcessorModules>, ombrix::fuzz::FuzzCMSProcessor)
