// libFuzzer target: ODBC connection strings classified, taken, written back
// and taken again, with the MySQL client keys and scrambled secrets.
#include "ODBCConnectionStringFuzzEntry.h"
#include "odbc/api/ODBC_ConnectionString.h"
#include "provider/NXParser.h"
#include "runtime/NXModules.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ombrix::InitRuntime();
  ombrix::InitNXParser();
  ombrix::InitODBCConnectionString();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ombrix::fuzz::FuzzODBCConnectionString(data, size);
  return 0;
}
