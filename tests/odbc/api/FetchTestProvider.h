// The fetch tests' view of the test provider: every SELECT returns the
// connection's scripted table of typed columns (cells as text, NULL cells),
// fetched through the driver's converters.
#pragma once

#include "odbc/api/ODBC_Exports.h"
#include "common/TestProvider.h"

namespace ombrix {
class TConverterManager;
}

namespace ombrix::test {

// The converters of the driver (the core's pairs and the ODBC buffer pairs),
// registered on first use.
TConverterManager& FetchConverterManager();

// A new ODBC 3 environment whose connections run on the test provider with
// the driver's converters; the table of a connection is set with
// FetchTableOf before executing.
SQLHANDLE NewFetchTestEnvironment();
TFetchTable& FetchTableOf(SQLHANDLE dbc);

}  // namespace ombrix::test
