// Start-up and teardown of the driver library: the modules of the ODBC layer
// start in their fixed order when the library is loaded, then the driver is
// given its environment class; unloading stops the modules in reverse order.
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
};

const TODBCEnvironmentClass& DriverEnvironmentClass() {
  static const TDriverEnvironmentClass cls;
  return cls;
}

__attribute__((constructor)) void DriverLoad() {
  InitODBCModules();
  InitDriver(DriverEnvironmentClass());
}

__attribute__((destructor)) void DriverUnload() { FiniODBCModules(); }

}  // namespace
}  // namespace ombrix
