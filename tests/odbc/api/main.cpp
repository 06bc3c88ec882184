// Test start-up: the ODBC modules start as in the driver library, with an
// environment class that names the DBMS "MySQL".
#include <gtest/gtest.h>

#include "odbc/api/ODBC_Common.h"
#include "odbc/api/ODBC_Connection.h"
#include "odbc/api/TestSupport.h"

namespace ombrix::test {

namespace {
class TTestEnvironmentClass final : public TODBCEnvironmentClass {
public:
  const TODBCConnectionClass& ConnectionClass() const override { return BaseConnectionClass(); }
  WideString DbmsName() const override { return u"MySQL"; }
};
}  // namespace

const TODBCEnvironmentClass& TestEnvironmentClass() {
  static const TTestEnvironmentClass cls;
  return cls;
}

}  // namespace ombrix::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ombrix::InitODBCModules();
  ombrix::InitDriver(ombrix::test::TestEnvironmentClass());
  int rc = RUN_ALL_TESTS();
  ombrix::FiniODBCModules();
  return rc;
}
