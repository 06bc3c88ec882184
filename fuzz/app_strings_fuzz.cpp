// libFuzzer target: application strings in both wide-character widths.
#include "AppStringsFuzzEntry.h"
#include "FuzzTarget.h"
#include "runtime/NXModules.h"

OMBRIX_FUZZ_TARGET(ombrix::fuzz::Starting<ombrix::InitRuntime>, ombrix::fuzz::FuzzAppStrings)
