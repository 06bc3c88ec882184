// libFuzzer target: the RSA public key a server sends for the password exchange.
#include "RSAKeyFuzzEntry.h"
#include "FuzzTarget.h"

OMBRIX_FUZZ_TARGET(ombrix::fuzz::Starting<>, ombrix::fuzz::FuzzRSAKey)
