// The TLS plumbing tests start the library's modules as the driver does.
#include <gtest/gtest.h>

#include "security/crypto/QbUtils.h"
#include "security/tls/QbAsyncEvents.h"
#include "security/tls/QbMemoryPool.h"
#include "security/tls/QbSSLTypes.h"

namespace {
// Starts four library modules before the first test and shuts them down in reverse order after the
// last, so a module ends before those started ahead of it.
class TlsEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    ombrix::InitQbUtils();
    ombrix::InitQbMemoryPool();
    ombrix::InitQbAsyncEvents();
    ombrix::InitQbSSLTypes();
  }
  void TearDown() override {
    ombrix::FiniQbSSLTypes();
    ombrix::FiniQbAsyncEvents();
    ombrix::FiniQbMemoryPool();
    ombrix::FiniQbUtils();
  }
};
}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new TlsEnvironment);
  // SetUp and TearDown run inside this call; GoogleTest owns and deletes the environment.
  return RUN_ALL_TESTS();
}
