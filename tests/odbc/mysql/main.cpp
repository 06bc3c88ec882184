// Test start-up: private ini files, the ODBC modules, an environment class
// with MySQL connections, and a stand-in for the MySQL client keys.
#include <gtest/gtest.h>

#include "common/PrivateOdbcIni.h"
#include "driver/DriverModules.h"
#include "odbc/api/ODBC_Common.h"
#include "odbc/mysql/ODBC_MySQL.h"
#include "odbc/mysql/ODBC_MySQLConnectionString.h"
#include "odbc/mysql/TestSupport.h"

namespace ombrix::test {

namespace {

class TMySQLTestEnvironmentClass final : public TODBCEnvironmentClass {
public:
  const TODBCConnectionClass& ConnectionClass() const override { return MySQLConnectionClass(); }
  WideString DbmsName() const override { return u"MySQL"; }
};

// A few client keys with the provider's ids, enough to test the chaining.
class TClientKeys final : public TConnectionStringBuilder {
public:
  using TConnectionStringBuilder::TConnectionStringBuilder;
  void InitParams() override {
    using P = TConnectionStringParamPriority;
    AddParam(P::ppNormal, "User ID", {"UID", "User"}, 1, varString, Variant(""));
    AddParam(P::ppNormal, "Password", {"PWD"}, 2, varString, Variant(""));
    AddParam(P::ppNormal, "Data Source", {"Server", "Host"}, 3, varString, Variant(""));
    AddParam(P::ppNormal, "Database", {}, 24, varString, Variant(""));
    AddParam(P::ppNormal, "Port", {}, 25, varInteger, Variant(3306));
    AddParam(P::ppNormal, "Mapping TimeStamp as VarChar", {}, 1032, varBoolean, Variant(false));
  }
  static std::unique_ptr<TConnectionStringBuilder> Create(const TGetConnectionStringParamMethod& g,
                                                          const TSetConnectionStringParamMethod& s) {
    return std::make_unique<TClientKeys>(g, s);
  }
};

const TConnectionStringBuilderClassRec kClientKeys{"TClientKeys", &TClientKeys::Create};

}  // namespace

const TODBCEnvironmentClass& MySQLTestEnvironmentClass() {
  static const TMySQLTestEnvironmentClass cls;
  return cls;
}

void UsePrivateIniFiles(TPrivateOdbcIni& files) {
  files.Write("ombrix-odbc-mysql", "[Ombrix Test]\nDriver=/nonexistent/libombrix.so\n",
              "[mysrc]\nDriver=Ombrix Test\nServer=dbhost\nPort=3306\nDatabase=shop\n"
              "UID=dsnuser\nPWD=dsn;secret\nReadOnly=1\n");
}

void UseTestClientKeys() { SetMySQLClientKeysBuilderClass(&kClientKeys); }

}  // namespace ombrix::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ombrix::test::TPrivateOdbcIni iniFiles;
  ombrix::test::UsePrivateIniFiles(iniFiles);
  // The modules start and stop with the driver library's own routine.
  ombrix::StartDriverModules(ombrix::test::MySQLTestEnvironmentClass());
  int rc = RUN_ALL_TESTS();
  ombrix::StopDriverModules();
  iniFiles.Remove();
  return rc;
}
