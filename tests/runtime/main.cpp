// Test program of the runtime: pins the locale for reproducible text
// conversions (unless a test re-runs this program with its own locale) and
// starts the runtime's modules.
#include <cstdlib>

#include <gtest/gtest.h>

#include "runtime/NXModules.h"

int main(int argc, char** argv) {
  if (!std::getenv("OMBRIX_TEST_KEEP_LOCALE")) setenv("LC_ALL", "C.UTF-8", 1);
  testing::InitGoogleTest(&argc, argv);
  ombrix::InitRuntime();
  const int rc = RUN_ALL_TESTS();
  ombrix::FiniRuntime();
  return rc;
}
