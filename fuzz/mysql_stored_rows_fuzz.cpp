// libFuzzer target for the rest of a streamed result read into memory.
#include "MySqlStoredRowsFuzzEntry.h"
#include "FuzzTarget.h"
#include "runtime/NXModules.h"

OMBRIX_FUZZ_TARGET(ombrix::fuzz::Starting<ombrix::InitRuntime>, ombrix::fuzz::FuzzStoredRows)
