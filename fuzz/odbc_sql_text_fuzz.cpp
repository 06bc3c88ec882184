// libFuzzer target: ODBC escape translation, markers and {call} rebuilds.
#include "ODBCSQLTextFuzzEntry.h"
#include "FuzzTarget.h"
#include "mysql/provider/MyParser.h"
#include "provider/NXParser.h"
#include "runtime/NXModules.h"

OMBRIX_FUZZ_TARGET((ombrix::fuzz::Starting<ombrix::InitRuntime, ombrix::InitNXParser, ombrix::InitMyParser>),

                   ombrix::fuzz::FuzzODBCSQLText)
