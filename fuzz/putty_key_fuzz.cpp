// libFuzzer target: a PuTTY key file, read as a key file.
#include "KeyFilesFuzzEntry.h"
#include "FuzzTarget.h"

OMBRIX_FUZZ_TARGET(ombrix::fuzz::Starting<ombrix::fuzz::InitKeyFileModules>,
                   ombrix::fuzz::FuzzKeyFileOf<ombrix::fuzz::TKeyFileReader::krPuTTY>)
