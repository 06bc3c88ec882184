// Start-up and teardown of the driver library: the modules start in their
// fixed order when the library is loaded, then the driver is
// given its environment class; unloading stops the modules in reverse order.
#include "conversion/NXDataTypeMap.h"
#include "odbc/api/ODBC_Common.h"
#include "odbc/api/ODBC_Connection.h"
#include "odbc/mysql/ODBC_MySQL.h"
#include "provider/NXParser.h"
#include "runtime/NXModules.h"
#include "runtime/NXTimeStamp.h"
#include "security/crypto/QbBigInteger.h"
#include "security/crypto/QbUtils.h"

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

// Every module comes after the modules it uses: the run time and the security
// library first, then the data-access core, then the ODBC layer.
__attribute__((constructor)) void DriverLoad() {
  InitRuntime();
  InitQbBigInteger();
  InitQbUtils();
  InitNXTimeStamp();
  InitNXParser();
  InitNXDataTypeMap();
  InitODBCModules();
  InitDriver(DriverEnvironmentClass());
}

// Only the ODBC layer is stopped here: the lower modules keep their state in
// function-local statics, which the C++ run time may already have destroyed
// when this runs; their memory goes with the library.
__attribute__((destructor)) void DriverUnload() { FiniODBCModules(); }

}  // namespace
}  // namespace ombrix
