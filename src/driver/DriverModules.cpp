// The driver's modules in their fixed order (see DriverModules.h).
#include "driver/DriverModules.h"

#include "http/QbHttp.h"
#include "mysql/provider/MyProviderModules.h"
#include "odbc/api/ODBC_Common.h"
#include "odbc/api/ODBC_Connection.h"
#include "odbc/mysql/ODBC_MySQL.h"
#include "odbc/transport/ODBC_Transport.h"
#include "security/pki/Kelvane.h"
#include "security/pki/QbASN1.h"
#include "security/pki/QbOIDs.h"
#include "security/tls/QbAsyncEvents.h"
#include "security/tls/QbMemoryPool.h"
#include "security/tls/QbSSLTypes.h"

namespace ombrix {

namespace {

// The security library's modules, after the run time helpers and before the
// data-access core.
void StartSecurityModules() {
  InitQbASN1();
  InitQbOIDs();
  InitKelvane();
  InitQbMemoryPool();
  InitQbAsyncEvents();
  InitQbSSLTypes();
  InitQbHttp();
}

// The event processor has stopped already (see StopDriverModules).
void StopSecurityModules() {
  FiniQbHttp();
  FiniQbSSLTypes();
  FiniQbMemoryPool();
  FiniKelvane();
  FiniQbOIDs();
  FiniQbASN1();
}

}  // namespace

// Every module comes after the modules it uses: the run time and the security
// library first, then the data-access core, then the ODBC layer.
void StartDriverModules(const TODBCEnvironmentClass& environmentClass) {
  StartMySQLProviderModules(&StartSecurityModules);
  InitODBCModules();
  InitODBCMySQL();
  InitODBCTransport();
  InitDriver(environmentClass);
}

void StopDriverModules(bool staticsDestroyed) {
  FiniODBCTransport();
  FiniODBCMySQL();
  FiniODBCModules();
  // The event processor's thread is stopped in every case: no thread of the
  // library outlives it. Its state lives on the heap.
  FiniQbAsyncEvents();
  if (staticsDestroyed) return;
  StopMySQLProviderModules(&StopSecurityModules);
}

}  // namespace ombrix
