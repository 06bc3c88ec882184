// A small provider for the statement tests, reached only through this
// header (which names no provider class, so that it can be used beside the
// connection-handle headers). Its "server" logs what it runs, counts
// prepares and executions, answers SELECT and SHOW with rows of one integer
// column, gives each data-changing statement a scripted affected-row count,
// holds a statement containing WAIT until it is cancelled, and takes the
// record-set options of MySQL statements.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace ombrix {
class TNXConnection;
}

namespace ombrix::test {

struct TTestServer {
  std::vector<std::string> Log;
  std::vector<int> Table{1, 2, 3};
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

TNXConnection* NewTestProviderConnection(TTestServer& server);
void FreeTestProviderConnection(TNXConnection* connection);

}  // namespace ombrix::test
