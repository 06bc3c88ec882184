// libFuzzer target for query answers, column definitions and rows.
#include "MySqlResultFuzzEntry.h"
#include "FuzzTarget.h"
#include "runtime/NXModules.h"

OMBRIX_FUZZ_TARGET(ombrix::fuzz::Starting<ombrix::InitRuntime>, ombrix::fuzz::FuzzQueryAnswer)
