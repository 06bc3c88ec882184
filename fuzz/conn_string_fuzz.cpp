// libFuzzer target: connection strings taken, written back and taken again.
#include "ConnectionStringFuzzEntry.h"
#include "FuzzTarget.h"
#include "provider/NXParser.h"
#include "runtime/NXModules.h"

OMBRIX_FUZZ_TARGET((ombrix::fuzz::Starting<ombrix::InitRuntime, ombrix::InitNXParser>),

                   ombrix::fuzz::FuzzConnectionString)
