// Test program of the MySQL provider: starts the modules it needs, in the
// order the driver starts them when it is loaded.
#include <gtest/gtest.h>

#include "conversion/NXDataTypeMap.h"
#include "mysql/provider/MyClassesRecordSet.h"
#include "mysql/provider/MyDataTypeMap.h"
#include "mysql/provider/MyParser.h"
#include "provider/NXParser.h"
#include "runtime/NXModules.h"
#include "runtime/NXTimeStamp.h"
#include "security/crypto/QbBigInteger.h"
#include "security/crypto/QbUtils.h"

namespace {
class MySQLProviderEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    ombrix::InitRuntime();
    ombrix::InitQbBigInteger();
    ombrix::InitQbUtils();
    ombrix::InitNXTimeStamp();
    ombrix::InitNXParser();
    ombrix::InitMyParser();
    ombrix::InitNXDataTypeMap();
    ombrix::InitMyDataTypeMap();
    ombrix::InitMyClassesRecordSet();
  }
  void TearDown() override {
    ombrix::FiniMyDataTypeMap();
    ombrix::FiniNXDataTypeMap();
    ombrix::FiniMyParser();
    ombrix::FiniNXParser();
    ombrix::FiniNXTimeStamp();
    ombrix::FiniQbUtils();
    ombrix::FiniQbBigInteger();
    ombrix::FiniRuntime();
  }
};
}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new MySQLProviderEnvironment);
  return RUN_ALL_TESTS();
}
