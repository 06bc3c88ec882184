// libFuzzer target: the binary SSH2 private-key blob, read as a key file.
#include "KeyFilesFuzzEntry.h"
#include "FuzzTarget.h"

OMBRIX_FUZZ_TARGET(ombrix::fuzz::Starting<ombrix::fuzz::InitKeyFileModules>,
                   ombrix::fuzz::FuzzKeyFileOf<ombrix::fuzz::TKeyFileReader::krSSH2>)
