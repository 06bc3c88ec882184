// libFuzzer target: the server's answers to a stored-routine call read into
// the OUT, INOUT and result parameters.
#include "FuzzTarget.h"
#include "OutParamsFuzzEntry.h"

OMBRIX_FUZZ_TARGET(ombrix::fuzz::InitOutParamsModules, ombrix::fuzz::FuzzOutParams)
