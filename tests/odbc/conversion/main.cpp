// Test program of the C-type converters: the run time, the core's converters
// and the driver's format settings start as in the driver library.
#include "common/TestModules.h"
#include "conversion/NXDataTypeMap.h"
#include "odbc/conversion/ODBC_FormatSettings.h"
#include "runtime/NXModules.h"
#include "runtime/NXTimeStamp.h"

int main(int argc, char** argv) {
  using namespace ombrix;
  return test::RunTestsWithModules(argc, argv, {
      {InitRuntime, FiniRuntime},
      {InitNXTimeStamp, FiniNXTimeStamp},
      {InitNXDataTypeMap, FiniNXDataTypeMap},
      {InitDriverFormatSettings, FiniDriverFormatSettings},
  });
}
