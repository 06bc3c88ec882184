// Test program of the provider framework: starts the modules it needs.
#include <gtest/gtest.h>

#include "provider/NXParser.h"

namespace {
class ProviderEnvironment : public ::testing::Environment {
public:
  void SetUp() override { ombrix::InitNXParser(); }
  void TearDown() override { ombrix::FiniNXParser(); }
};
}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new ProviderEnvironment);
  return RUN_ALL_TESTS();
}
