// mysqlodbcsetup: registers the driver with the driver manager and writes
// its default data source.
#include <iostream>
#include <string>
#include <vector>

#include "runtime/NXModules.h"
#include "tools/setup/SetupApp.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  ombrix::InitRuntime();
  int rc = ombrix::RunSetup(args, std::cout, std::cerr);
  std::cout.flush();
  std::cerr.flush();
  ombrix::FiniRuntime();
  return rc;
}
