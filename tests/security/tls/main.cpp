// The TLS plumbing tests start the library's modules as the driver does.
#include <gtest/gtest.h>

#include "security/crypto/QbUtils.h"
#include "security/tls/QbAsyncEvents.h"
#include "security/tls/QbMemoryPool.h"

namespace {
class TlsEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    ombrix::InitQbUtils();
    ombrix::InitQbMemoryPool();
    ombrix::InitQbAsyncEvents();
  }
  void TearDown() override {
    ombrix::FiniQbAsyncEvents();
    ombrix::FiniQbMemoryPool();
    ombrix::FiniQbUtils();
  }
};
}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new TlsEnvironment);
  return RUN_ALL_TESTS();
}
