// Start-up and teardown of the driver library: the modules start in their
// fixed order when the library is loaded, then the driver is
// given its environment class; unloading stops the modules in reverse order.
#include <atomic>

#include "driver/DriverModules.h"
#include "mysql/provider/MyDataTypeMap.h"
#include "odbc/api/ODBC_Common.h"
#include "odbc/api/ODBC_Connection.h"
#include "odbc/mysql/ODBC_MySQL.h"

namespace ombrix {
namespace {

// The environment class of the driver: it names the DBMS and creates MySQL
// connections.
class TDriverEnvironmentClass final : public TODBCEnvironmentClass {
public:
  const TODBCConnectionClass& ConnectionClass() const override { return MySQLConnectionClass(); }
  WideString DbmsName() const override { return u"MySQL"; }
  // The ODBC converter pairs join the MySQL provider's process-wide manager.
  TConverterManager* ProcessConverterManager() const override { return &MyConverterManager(); }
};

const TODBCEnvironmentClass& DriverEnvironmentClass() {
  static const TDriverEnvironmentClass cls;
  return cls;
}

// Set when the library's static objects have been destroyed. At process exit
// the C++ run time destroys them before the unload function below runs; at
// dlclose it destroys them after it. Plain atomic: it has no destructor.
std::atomic<bool> GStaticsDestroyed{false};

// A static object made before any module starts; its destructor marks the
// static objects as gone.
struct TStaticsSentinel {
  ~TStaticsSentinel() { GStaticsDestroyed.store(true); }
};

__attribute__((constructor)) void DriverLoad() {
  static TStaticsSentinel sentinel;
  StartDriverModules(DriverEnvironmentClass());
}

// The ODBC layer stops in every case; handles the application left allocated
// stay behind with it. The lower modules are stopped at dlclose, while their
// statics still exist, and left alone at process exit, where the run time has
// already destroyed them and the memory goes with the process.
__attribute__((destructor)) void DriverUnload() {
  StopDriverModules(GStaticsDestroyed.load());
}

}  // namespace
}  // namespace ombrix
