// libFuzzer target: ODBC connection strings classified, taken, written back
// and taken again, with the MySQL client keys and scrambled secrets.
#include "ODBCConnectionStringFuzzEntry.h"
#include "FuzzTarget.h"
#include "odbc/api/ODBC_ConnectionString.h"
#include "provider/NXParser.h"
#include "runtime/NXModules.h"

OMBRIX_FUZZ_TARGET((ombrix::fuzz::Starting<ombrix::InitRuntime, ombrix::InitNXParser,
                                           ombrix::InitODBCConnectionString>),
                   ombrix::fuzz::FuzzODBCConnectionString)
