// Test start-up: the ODBC modules start as in the driver library, with an
// environment class that names the DBMS "MySQL".
#include <gtest/gtest.h>

#include <string>

#include "common/PrivateOdbcIni.h"
#include "driver/DriverModules.h"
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

TPrivateOdbcIni& IniFiles() {
  static TPrivateOdbcIni files;
  return files;
}

const std::string& PrivateIniDir() { return IniFiles().Dir(); }

// Points both installer libraries at private ini files, never the system's.
void UsePrivateIniFiles() {
  IniFiles().Write("ombrix-odbc-api", "[Ombrix Test]\nDriver=/nonexistent/libombrix.so\n",
                   "[src_api]\nDriver=Ombrix Test\nDescription=described\nStringTypes=Unicode\n"
                   "ODBCBehavior=3\nUnrelated=zzz\n\n"
                   "[only_unknown]\nFoo=bar\n\n"
                   "[semi]\nConfigLibrary=a;b\n\n"
                   "[mixed_case]\nDRIVER=Ombrix Test\nodbcbehavior=2\nUnrelated=zzz\n"
                   "description=lower\nSTRINGTYPES=Ansi\n\n"
                   "[values]\nDriver=Ombrix Test\nDescription=Gr\xc3\xbc\xc3\x9f \xe2\x98\x83 caf\xc3\xa9\n"
                   "SAVEFILE=" + std::string(2500, 'h') + "\nQuery Timeout=\nConfig Library=plain value\n"
                   "ODBCBehaviour={x;y}\nFILEDSN=" + std::string(1900, 'c') + "\n\n"
                   "[latin1]\nDriver=Ombrix Test\nDescription=caf\xe9 \xc3\nStringTypes=Ansi\n");
}

const TODBCEnvironmentClass& TestEnvironmentClass() {
  static const TTestEnvironmentClass cls;
  return cls;
}

}  // namespace ombrix::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ombrix::test::UsePrivateIniFiles();
  // The modules start and stop with the driver library's own routine.
  ombrix::StartDriverModules(ombrix::test::TestEnvironmentClass());
  int rc = RUN_ALL_TESTS();
  ombrix::StopDriverModules();
  ombrix::test::IniFiles().Remove();
  return rc;
}
