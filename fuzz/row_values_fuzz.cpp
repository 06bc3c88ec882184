// libFuzzer target: MySQL row values into record fields and on into every
// C buffer type.
#include "RowValuesFuzzEntry.h"
#include "conversion/NXDataTypeMap.h"
#include "mysql/provider/MyDataTypeMap.h"
#include "odbc/api/ODBC_Common.h"
#include "runtime/NXModules.h"
#include "runtime/NXTimeStamp.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ombrix::InitRuntime();
  ombrix::InitNXTimeStamp();
  ombrix::InitNXDataTypeMap();
  ombrix::InitMyDataTypeMap();
  ombrix::InitODBCModules();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ombrix::fuzz::FuzzRowValues(data, size);
  return 0;
}
