// The driver's modules in their fixed order (see DriverModules.h).
#include "driver/DriverModules.h"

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

// Every module comes after the modules it uses: the run time and the security
// library first, then the data-access core, then the ODBC layer.
void StartDriverModules(const TODBCEnvironmentClass& environmentClass) {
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
  InitDriver(environmentClass);
}

void StopDriverModules(bool staticsDestroyed) {
  FiniODBCMySQL();
  FiniODBCModules();
  // The event processor's thread is stopped in every case: no thread of the
  // library outlives it. Its state lives on the heap.
  FiniQbAsyncEvents();
  if (staticsDestroyed) return;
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

}  // namespace ombrix
