// Start-up and teardown of the driver library: the modules start in their
// fixed order when the library is loaded, then the driver is
// given its environment class; unloading stops the modules in reverse order.
#include <atomic>

#include "conversion/NXDataTypeMap.h"
#include "mysql/provider/MyClassesRecordSet.h"
#include "mysql/provider/MyDataTypeMap.h"
#include "mysql/provider/MyParser.h"
#include "odbc/api/ODBC_Common.h"
#include "odbc/api/ODBC_Connection.h"
#include "odbc/mysql/ODBC_MySQL.h"
#include "provider/NXParser.h"
#include "runtime/NXModules.h"
#include "runtime/NXTimeStamp.h"
#include "security/crypto/QbBigInteger.h"
#include "security/crypto/QbUtils.h"
#include "security/pki/Kelvane.h"
#include "security/pki/QbASN1.h"
#include "security/pki/QbOIDs.h"
#include "security/tls/QbAsyncEvents.h"
#include "security/tls/QbMemoryPool.h"
#include "security/tls/QbSSLTypes.h"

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

// Every module comes after the modules it uses: the run time and the security
// library first, then the data-access core, then the ODBC layer.
__attribute__((constructor)) void DriverLoad() {
  static TStaticsSentinel sentinel;
  InitRuntime();
  InitQbBigInteger();
  InitQbUtils();
  InitQbASN1();
  InitQbOIDs();
  InitKelvane();
  InitQbMemoryPool();
  InitQbAsyncEvents();
  InitQbSSLTypes();
  InitNXTimeStamp();
  InitNXParser();
  InitMyParser();
  InitNXDataTypeMap();
  InitMyDataTypeMap();
  InitMyClassesRecordSet();
  InitODBCModules();
  InitODBCMySQL();
  InitDriver(DriverEnvironmentClass());
}

// The ODBC layer keeps its state on the heap behind atomic pointers and stops
// in every case; handles the application left allocated stay behind with it.
// The lower modules keep their state in function-local statics: they are
// stopped at dlclose, while those statics still exist, and left alone at
// process exit, where the run time has already destroyed them and the memory
// goes with the process.
__attribute__((destructor)) void DriverUnload() {
  FiniODBCMySQL();
  FiniODBCModules();
  // The event processor's thread is stopped in every case: no thread of the
  // library outlives it. Its state lives on the heap.
  FiniQbAsyncEvents();
  if (GStaticsDestroyed.load()) return;
  FiniMyDataTypeMap();
  FiniNXDataTypeMap();
  FiniMyParser();
  FiniNXParser();
  FiniNXTimeStamp();
  FiniQbSSLTypes();
  FiniQbMemoryPool();
  FiniKelvane();
  FiniQbOIDs();
  FiniQbASN1();
  FiniQbUtils();
  FiniQbBigInteger();
  FiniRuntime();
}

}  // namespace
}  // namespace ombrix
