// libFuzzer target: the Base64 coder and the hexadecimal and GUID readers.
#include "Base64HexFuzzEntry.h"
#include "FuzzTarget.h"
#include "runtime/NXModules.h"

OMBRIX_FUZZ_TARGET(ombrix::fuzz::Starting<ombrix::InitRuntime>, ombrix::fuzz::FuzzBase64Hex)
