// A provider for the fetch tests: every statement that starts with SELECT
// returns the scripted table (typed columns, cells as text, NULL cells),
// read through a record set of the framework in blocks, so that fetching,
// positioning and value transfer run as against a server.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "odbc/api/ODBC_Exports.h"

namespace ombrix {
class TConverterManager;
}

namespace ombrix::test {

// The converters of the driver (the core's pairs and the ODBC buffer pairs),
// registered on first use.
TConverterManager& FetchConverterManager();

struct TFetchColumn {
  std::string Name;
  uint16_t DataType = 0;  // the record store's code (dtInt32, dtAStr, ...)
  int32_t Length = 0;     // characters of text, bytes of binary values
};

// Cells are text: numbers in decimal, 8-bit text as UTF-8 bytes, UTF-16
// text given in UTF-8, bytes as they are; nullopt is NULL.
using TFetchCell = std::optional<std::string>;

struct TFetchTable {
  std::vector<TFetchColumn> Columns;
  std::vector<std::vector<TFetchCell>> Rows;
};

// A new environment whose connections run on this provider; the table of a
// connection is set with FetchTableOf before executing.
SQLHANDLE NewFetchTestEnvironment();
TFetchTable& FetchTableOf(SQLHANDLE dbc);

}  // namespace ombrix::test
