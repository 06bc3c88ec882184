// The SSH tests start the security library's base module as the driver does.
#include <gtest/gtest.h>

#include "security/crypto/QbUtils.h"

namespace {
class SshEnvironment : public ::testing::Environment {
public:
  void SetUp() override { ombrix::InitQbUtils(); }
  void TearDown() override { ombrix::FiniQbUtils(); }
};
}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new SshEnvironment);
  return RUN_ALL_TESTS();
}
