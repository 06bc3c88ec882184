// Test start-up: the ODBC modules start as in the driver library, with an
// environment class that names the DBMS "MySQL".
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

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

std::string& IniDir() {
  static std::string dir;
  return dir;
}

const std::string& PrivateIniDir() { return IniDir(); }

// Points both installer libraries at private ini files, never the system's.
void UsePrivateIniFiles() {
  char pattern[] = "/tmp/ombrix-odbc-api-XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (!dir) return;
  IniDir() = dir;
  std::string inst = IniDir() + "/odbcinst.ini", ini = IniDir() + "/odbc.ini";
  std::ofstream(inst) << "[Ombrix Test]\nDriver=/nonexistent/libombrix.so\n";
  std::ofstream(ini) << "[src_api]\nDriver=Ombrix Test\nDescription=described\nStringTypes=Unicode\n"
                        "ODBCBehavior=3\nUnrelated=zzz\n\n"
                        "[only_unknown]\nFoo=bar\n\n"
                        "[semi]\nConfigLibrary=a;b\n\n"
                        "[mixed_case]\nDRIVER=Ombrix Test\nodbcbehavior=2\nUnrelated=zzz\n"
                        "description=lower\nSTRINGTYPES=Ansi\n";
  setenv("ODBCSYSINI", "/", 1);
  setenv("ODBCINSTINI", inst.c_str(), 1);
  setenv("ODBCINI", ini.c_str(), 1);
  setenv("SYSODBCINSTINI", inst.c_str(), 1);
  setenv("SYSODBCINI", ini.c_str(), 1);
}

void RemovePrivateIniFiles() {
  if (IniDir().empty()) return;
  std::remove((IniDir() + "/odbcinst.ini").c_str());
  std::remove((IniDir() + "/odbc.ini").c_str());
  rmdir(IniDir().c_str());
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
  ombrix::test::RemovePrivateIniFiles();
  return rc;
}
