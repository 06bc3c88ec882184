// Test program of the provider framework: starts the modules it needs.
#include <gtest/gtest.h>

#include "conversion/NXDataTypeMap.h"
#include "provider/NXParser.h"
#include "runtime/NXModules.h"
#include "runtime/NXTimeStamp.h"

namespace {
class ProviderEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    ombrix::InitRuntime();
    ombrix::InitNXTimeStamp();
    ombrix::InitNXParser();
    ombrix::InitNXDataTypeMap();
  }
  void TearDown() override {
    ombrix::FiniNXDataTypeMap();
    ombrix::FiniNXParser();
    ombrix::FiniNXTimeStamp();
    ombrix::FiniRuntime();
  }
};
}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new ProviderEnvironment);
  return RUN_ALL_TESTS();
}
