// libFuzzer target: a PKCS#12 file, or an auto-login wallet around one.
#include "PKCS12FuzzEntry.h"
#include "FuzzTarget.h"

OMBRIX_FUZZ_TARGET(ombrix::fuzz::Starting<ombrix::fuzz::InitPKCS12Modules>, ombrix::fuzz::FuzzPKCS12)
