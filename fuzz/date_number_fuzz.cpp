// libFuzzer target: date, timestamp, number and BCD text readers.
#include "DateNumberFuzzEntry.h"
#include "FuzzTarget.h"
#include "runtime/NXModules.h"

OMBRIX_FUZZ_TARGET(ombrix::fuzz::Starting<ombrix::InitRuntime>, ombrix::fuzz::FuzzDateNumber)
