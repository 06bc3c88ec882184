// libFuzzer target: the local files the driver reads (storage objects, SSH
// user records, odbc.ini data sources).
#include "LocalFilesFuzzEntry.h"
#include "FuzzTarget.h"
#include "KeyFilesFuzzEntry.h"

OMBRIX_FUZZ_TARGET(ombrix::fuzz::Starting<ombrix::fuzz::InitKeyFileModules>, ombrix::fuzz::FuzzLocalFiles)
