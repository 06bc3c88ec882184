// The SSH tests start the security library's modules as the driver does.
#include <gtest/gtest.h>

#include "runtime/NXModules.h"
#include "security/crypto/QbBigInteger.h"
#include "security/crypto/QbUtils.h"
#include "security/pki/Kelvane.h"
#include "security/pki/QbASN1.h"
#include "security/pki/QbOIDs.h"

namespace {
// Later modules may rely on earlier ones, so SetUp starts with the runtime and TearDown undoes the
// steps in exactly the reverse order. Keep both lists matched when adding a module.
class SshEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    ombrix::InitRuntime();
    ombrix::InitQbBigInteger();
    ombrix::InitQbUtils();
    ombrix::InitQbASN1();
    ombrix::InitQbOIDs();
    ombrix::InitKelvane();
  }
  void TearDown() override {
    ombrix::FiniKelvane();
    ombrix::FiniQbOIDs();
    ombrix::FiniQbASN1();
    ombrix::FiniQbUtils();
    ombrix::FiniQbBigInteger();
    ombrix::FiniRuntime();
  }
};
}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new SshEnvironment);
  // SetUp runs in here, before the first test. GoogleTest owns the registered environment and
  // deletes it.
  return RUN_ALL_TESTS();
}
