// libFuzzer target for the MySQL packet layer and the handshake parser.
#include "MySqlFuzzEntry.h"
#include "FuzzTarget.h"

OMBRIX_FUZZ_TARGET(ombrix::fuzz::Starting<>, ombrix::fuzz::FuzzOne)
