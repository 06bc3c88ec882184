/*
 * Brings up the helper layer, then the data-access core and the MySQL modules, and takes them down
 * starting from the top layer, with an optional callback run between the two groups in both
 * directions.
 */
#include "mysql/provider/MyProviderModules.h"

#include "conversion/NXDataTypeMap.h"
#include "mysql/provider/MyCharsetTables.h"
#include "mysql/provider/MyClassesRecordSet.h"
#include "mysql/provider/MyDataTypeMap.h"
#include "mysql/provider/MyParser.h"
#include "provider/NXParser.h"
#include "runtime/NXModules.h"
#include "runtime/NXTimeStamp.h"
#include "security/crypto/QbBigInteger.h"
#include "security/crypto/QbUtils.h"

namespace ombrix {

void StartMySQLProviderModules(void (*between)()) {
  InitRuntime();
  SetLocaleTableSource(&MySqlLocaleTable);
  InitQbBigInteger();
  InitQbUtils();
  if (between) between();
  InitNXTimeStamp();
  InitNXParser();
  InitMyParser();
  InitNXDataTypeMap();
  InitMyDataTypeMap();
  InitMyClassesRecordSet();
}

void StopMySQLProviderModules(void (*between)()) {
  FiniMyDataTypeMap();
  FiniNXDataTypeMap();
  FiniMyParser();
  FiniNXParser();
  FiniNXTimeStamp();
  if (between) between();
  FiniQbUtils();
  FiniQbBigInteger();
  // Detached while the run time is still up, just as it was attached right after InitRuntime.
  SetLocaleTableSource(nullptr);
  FiniRuntime();
}

}  // namespace ombrix
