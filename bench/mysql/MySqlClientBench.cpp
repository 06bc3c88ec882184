// Streams one million rows through the client API facade and, in the same
// run, the same query through the `mariadb` command-line client with
// --quick, and prints both rates and their ratio.
//
//   build/bench/bench_mysql_client [rows]
//
// The benchmark starts its own throwaway server with scripts/mariadb.sh (run
// from the source tree, or with OMBRIX_SOURCE_DIR set) and stops it again.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "mysql/client/MySqlApiDirect.h"
#include "mysql/client/MySqlSession.h"
#include "runtime/NXModules.h"
#include "../BenchServer.h"

using namespace ombrix;

namespace {

using Clock = std::chrono::steady_clock;

using ombrix_bench::ReadEnv;
using ombrix_bench::Run;
using ombrix_bench::Server;

}  // namespace

int main(int argc, char** argv) {
  long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
  InitRuntime();
  Server server;
  if (!server.Start()) {
    std::fprintf(stderr, "could not start a MariaDB server through scripts/mariadb.sh\n");
    return 1;
  }
  auto& e = server.Env;
  const std::string query =
      "SELECT seq, CONCAT('row number ', seq), seq * 1.5, NOW(6) FROM seq_1_to_" + std::to_string(rows);

  TMySQLAPIDirect& api = MyAPIDirect();
  MYSQL conn = api.mysql_init(nullptr);
  if (!api.mysql_real_connect(conn, e["OMBRIX_MYSQL_HOST"], e["OMBRIX_MYSQL_USER"],
                              e["OMBRIX_MYSQL_PASSWORD"], e["OMBRIX_MYSQL_DATABASE"],
                              static_cast<uint32_t>(std::atoi(e["OMBRIX_MYSQL_PORT"].c_str())), "", 0)) {
    std::fprintf(stderr, "connect failed: %s\n", api.mysql_error(conn).c_str());
    api.mysql_close(conn);
    return 1;
  }

  // The facade: every value of every row is located and its bytes touched.
  auto t0 = Clock::now();
  long got = 0;
  uint64_t bytes = 0;
  if (api.mysql_real_query(conn, reinterpret_cast<const uint8_t*>(query.data()),
                           static_cast<uint32_t>(query.size())) != 0) {
    std::fprintf(stderr, "query failed: %s\n", api.mysql_error(conn).c_str());
    api.mysql_close(conn);
    return 1;
  }
  MYSQL_RES res = api.mysql_use_result(conn);
  uint32_t cols = api.mysql_num_fields(res);
  TLenArr lens(cols);
  while (MYSQL_ROW row = api.mysql_fetch_row(res)) {
    api._mysql_fetch_lengths(res, lens);
    for (uint32_t c = 0; c < cols; ++c) {
      const uint8_t* p = api._mysql_fetch_value_ptr(res, row, static_cast<int32_t>(c));
      if (p) bytes += p[0] + static_cast<uint64_t>(lens[c]);
    }
    ++got;
  }
  api.mysql_free_result(res);
  double facade = std::chrono::duration<double>(Clock::now() - t0).count();
  api.mysql_close(conn);
  if (got != rows) {
    std::fprintf(stderr, "facade read %ld rows, expected %ld\n", got, rows);
    return 1;
  }

  // The command-line client, streaming with --quick into /dev/null; the
  // password goes through the environment, not the command line.
  setenv("MYSQL_PWD", e["OMBRIX_MYSQL_PASSWORD"].c_str(), 1);
  std::string cli = "mariadb --quick --batch --skip-column-names -h " + e["OMBRIX_MYSQL_HOST"] +
                    " -P " + e["OMBRIX_MYSQL_PORT"] + " -u " + e["OMBRIX_MYSQL_USER"] + " " +
                    e["OMBRIX_MYSQL_DATABASE"] + " -e \"" + query + "\" > /dev/null";
  auto t1 = Clock::now();
  int rc = Run(cli);
  double client = std::chrono::duration<double>(Clock::now() - t1).count();
  unsetenv("MYSQL_PWD");

  std::printf("rows: %ld (%.1f MB of values touched by the facade)\n", rows, bytes / 1e6);
  std::printf("facade (mysql_use_result/mysql_fetch_row): %8.3f s  %12.0f rows/s\n", facade, rows / facade);
  if (rc == 0) {
    std::printf("mariadb --quick                         : %8.3f s  %12.0f rows/s\n", client, rows / client);
    std::printf("ratio facade/mariadb (rows/s)           : %8.2f\n", client / facade);
  } else {
    std::printf("mariadb --quick failed (exit %d); no comparison\n", rc);
  }
  FiniRuntime();
  return 0;
}
