// libFuzzer target: application text parameters into date, time, timestamp,
// interval, GUID and numeric structures.
#include "ParamTextFuzzEntry.h"
#include "conversion/NXDataTypeMap.h"
#include "mysql/provider/MyDataTypeMap.h"
#include "runtime/NXModules.h"
#include "odbc/api/ODBC_Common.h"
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
  ombrix::fuzz::FuzzParamText(data, size);
  return 0;
}
