// Start-up of the in-process live tests: the modules start as in the driver
// library, with MySQL connections, and both installer libraries read private
// ini files that name the harness's MariaDB.
#include <gtest/gtest.h>

#include <string>

#include "common/PrivateOdbcIni.h"
#include "driver/DriverModules.h"
#include "integration/TestPeers.h"
#include "mysql/provider/MyDataTypeMap.h"
#include "odbc/api/ODBC_Common.h"
#include "odbc/mysql/ODBC_MySQL.h"
#include "integration/odbc/live/LiveSupport.h"

namespace ombrix::test {

namespace {

class TLiveEnvironmentClass final : public TODBCEnvironmentClass {
public:
  const TODBCConnectionClass& ConnectionClass() const override { return MySQLConnectionClass(); }
  WideString DbmsName() const override { return u"MySQL"; }
  // As in the driver: the ODBC converter pairs join the MySQL provider's
  // process-wide manager.
  TConverterManager* ProcessConverterManager() const override { return &MyConverterManager(); }
};

}  // namespace

const TODBCEnvironmentClass& LiveEnvironmentClass() {
  static const TLiveEnvironmentClass cls;
  return cls;
}

// The data sources: "live" names the server fully; "live_other" has a wrong
// port, user and password and an empty-free Database, so that keys of the
// application must override it.
void WritePrivateIniFiles(TPrivateOdbcIni& files) {
  MariaDbServer db;
  std::string reason;
  if (FindMariaDb(db, reason) != PeerStatus::psReady) return;
  files.Write("ombrix-odbc-live", "[Ombrix Live]\nDriver=/nonexistent/libombrix.so\n",
              "[live]\nDriver=Ombrix Live\nServer=" + db.Host + "\nPort=" + std::to_string(db.Port) +
                  "\nDatabase=" + db.Database + "\nUID=" + db.User + "\nPWD={" + db.Password +
                  "}\n\n[live_other]\nDriver=Ombrix Live\nServer=" + db.Host +
                  "\nPort=1\nDatabase=" + db.Database + "\nUID=nobody_here\nPWD=wrong\n");
}

}  // namespace ombrix::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ombrix::test::TPrivateOdbcIni iniFiles;
  ombrix::test::WritePrivateIniFiles(iniFiles);
  ombrix::StartDriverModules(ombrix::test::LiveEnvironmentClass());
  int rc = RUN_ALL_TESTS();
  ombrix::StopDriverModules();
  iniFiles.Remove();
  return rc;
}
