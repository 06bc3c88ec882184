// Test program of the MySQL provider: starts the modules it needs, in the
// order the driver starts them when it is loaded.
#include "common/TestModules.h"
#include "mysql/provider/MyProviderModules.h"

int main(int argc, char** argv) {
  using namespace ombrix;
  return test::RunTestsWithModules(argc, argv, {
      {[] { StartMySQLProviderModules(); }, [] { StopMySQLProviderModules(); }},
  });
}
