// Test program of the provider framework: starts the modules it needs.
#include <gtest/gtest.h>

#include "provider/NXParser.h"
#include "runtime/NXModules.h"

namespace {
class ProviderEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    ombrix::InitRuntime();
    ombrix::InitNXParser();
  }
  void TearDown() override {
    ombrix::FiniNXParser();
    ombrix::FiniRuntime();
  }
};
}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new ProviderEnvironment);
  return RUN_ALL_TESTS();
}
