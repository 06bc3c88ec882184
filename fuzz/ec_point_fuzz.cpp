// libFuzzer target: elliptic-curve points and ECDSA signatures from outside.
#include "ECPointFuzzEntry.h"
#include "FuzzTarget.h"

OMBRIX_FUZZ_TARGET(ombrix::fuzz::Starting<>, ombrix::fuzz::FuzzECPoint)
