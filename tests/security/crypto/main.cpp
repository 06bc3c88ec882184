// The crypto tests start the library's modules as the driver does.
#include <gtest/gtest.h>

#include "security/crypto/QbBigInteger.h"
#include "security/crypto/QbUtils.h"

namespace {
class CryptoEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    ombrix::InitQbBigInteger();
    ombrix::InitQbUtils();
  }
  void TearDown() override {
    ombrix::FiniQbUtils();
    ombrix::FiniQbBigInteger();
  }
};
}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new CryptoEnvironment);
  return RUN_ALL_TESTS();
}
