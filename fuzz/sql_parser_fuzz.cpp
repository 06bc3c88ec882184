// libFuzzer target: the SQL lexer (string and stream) and the clause routines.
#include "SqlParserFuzzEntry.h"
#include "FuzzTarget.h"
#include "provider/NXParser.h"
#include "runtime/NXModules.h"

OMBRIX_FUZZ_TARGET((ombrix::fuzz::Starting<ombrix::InitRuntime, ombrix::InitNXParser>),

                   ombrix::fuzz::FuzzSqlParser)
