// libFuzzer target: a CMS message (DER, PEM or S/MIME text) read as
// SignedData and as EnvelopedData.
#include "CMSFuzzEntry.h"
#include "FuzzTarget.h"

OMBRIX_FUZZ_TARGET(ombrix::fuzz::Starting<ombrix::fuzz::InitCMSModules>, ombrix::fuzz::FuzzCMS)
