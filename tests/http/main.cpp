// The HTTP tests start the library's modules as the driver does.
#include <gtest/gtest.h>

#include "http/QbHttp.h"
#include "runtime/NXModules.h"
#include "security/crypto/QbBigInteger.h"
#include "security/crypto/QbUtils.h"
#include "security/pki/Kelvane.h"
#include "security/pki/QbASN1.h"
#include "security/pki/QbOIDs.h"
#include "security/tls/QbAsyncEvents.h"
#include "security/tls/QbMemoryPool.h"
#include "security/tls/QbSSLTypes.h"

namespace {
class HttpEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    ombrix::InitRuntime();
    ombrix::InitQbBigInteger();
    ombrix::InitQbUtils();
    ombrix::InitQbASN1();
    ombrix::InitQbOIDs();
    ombrix::InitKelvane();
    ombrix::InitQbMemoryPool();
    ombrix::InitQbAsyncEvents();
    ombrix::InitQbSSLTypes();
    ombrix::InitQbHttp();
  }
  void TearDown() override {
    ombrix::FiniQbHttp();
    ombrix::FiniQbSSLTypes();
    ombrix::FiniQbAsyncEvents();
    ombrix::FiniQbMemoryPool();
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
  ::testing::AddGlobalTestEnvironment(new HttpEnvironment);
  return RUN_ALL_TESTS();
}
