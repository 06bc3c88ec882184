// Test program of the conversion subsystem: pins the locale, starts the
// runtime's modules and the conversion module, and ends them in reverse.
#include <cstdlib>

#include <gtest/gtest.h>

#include "conversion/NXDataTypeMap.h"
#include "runtime/NXModules.h"
#include "runtime/NXTimeStamp.h"

int main(int argc, char** argv) {
  setenv("LC_ALL", "C.UTF-8", 1);
  testing::InitGoogleTest(&argc, argv);
  ombrix::InitRuntime();
  ombrix::InitNXTimeStamp();
  ombrix::InitNXDataTypeMap();
  const int rc = RUN_ALL_TESTS();
  ombrix::FiniNXDataTypeMap();
  ombrix::FiniNXTimeStamp();
  ombrix::FiniRuntime();
  return rc;
}
