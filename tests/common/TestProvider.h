// The in-memory provider that the tests above the provider run their
// statements on (its own library), reached only through this header, which
// names no provider class so that it can be used beside the ODBC layer's
// connection-handle headers. Its "server" logs what it runs, counts
// prepares and executions, answers SELECT and SHOW with rows of one integer
// column or with a scripted table of typed columns, gives each data-changing
// statement a scripted affected-row count, holds a statement containing WAIT
// until it is cancelled, and takes the record-set options of MySQL
// statements. Rows are read through a record set of the framework in blocks,
// so that fetching, positioning and value transfer run as against a server.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ombrix {
class TNXConnection;
}

namespace ombrix::test {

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

struct TTestServer {
  std::vector<std::string> Log;
  std::vector<int> Table{1, 2, 3};
  // With columns, the answer to SELECT and SHOW in place of Table.
  TFetchTable Typed;
  int Prepares = 0;
  int Executions = 0;
  // Affected rows of the next data-changing statements, first to last; 1
  // when none is scripted.
  std::vector<long long> Affected;
  std::atomic<bool> Waiting{false};
  std::atomic<bool> CancelRequested{false};
  std::atomic<int> BreakCalls{0};
  // The MySQL record-set options a statement set (id -> value).
  std::map<int, bool> Options;
};

// A connected provider connection over server, which must outlive it (free
// the connection before the server is destroyed).
TNXConnection* NewTestProviderConnection(TTestServer& server);
void FreeTestProviderConnection(TNXConnection* connection);

}  // namespace ombrix::test
