// Test program of the provider framework: starts the modules it needs.
#include "common/TestModules.h"
#include "conversion/NXDataTypeMap.h"
#include "provider/NXParser.h"
#include "runtime/NXModules.h"
#include "runtime/NXTimeStamp.h"

int main(int argc, char** argv) {
  using namespace ombrix;
  return test::RunTestsWithModules(argc, argv, {
      {InitRuntime, FiniRuntime},
      {InitNXTimeStamp, FiniNXTimeStamp},
      {InitNXParser, FiniNXParser},
      {InitNXDataTypeMap, FiniNXDataTypeMap},
  });
}
