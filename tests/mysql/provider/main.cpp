// Test program of the MySQL provider: starts the modules it needs, in the
// order the driver starts them when it is loaded.
#include <gtest/gtest.h>

#include "mysql/provider/MyProviderModules.h"

namespace {
class MySQLProviderEnvironment : public ::testing::Environment {
public:
  void SetUp() override { ombrix::StartMySQLProviderModules(); }
  void TearDown() override { ombrix::StopMySQLProviderModules(); }
};
}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new MySQLProviderEnvironment);
  return RUN_ALL_TESTS();
}
