#include "odbc/api/FetchTestProvider.h"

#include "conversion/NXDataTypeMap.h"
#include "odbc/api/StatementTestSupport.h"
#include "odbc/conversion/ODBC_BufferTypes.h"

namespace ombrix::test {

// The converters of a driver: the core's pairs and the ODBC buffer pairs.
TConverterManager& FetchConverterManager() {
  static TConverterManager* manager = [] {
    auto* m = new TConverterManager();
    ODBCConverterManagerClass().RegisterConverters(*m);
    return m;
  }();
  return *manager;
}

SQLHANDLE NewFetchTestEnvironment() { return NewStatementTestEnvironment(3, true); }

TFetchTable& FetchTableOf(SQLHANDLE dbc) { return ServerOf(dbc).Typed; }

}  // namespace ombrix::test
