// Fetches one million rows through unixODBC, with bound column rowsets
// (SQLBindCol, 1000 rows a fetch) and with SQLGetData row by row, through this
// driver and through MariaDB Connector/ODBC (Debian's odbc-mariadb) as a peer;
// prints rows/s, the processor time and the peak resident memory of each run.
//
//   build/bench/bench_odbcfetch [rows]
//   OMBRIX_BENCH_MARIADB_ENV=/tmp/peers/mariadb.env build/bench/bench_odbcfetch
//   OMBRIX_BENCH_DRIVER=/path/libombrixodbcmysql.so  (default: the built library)
//   OMBRIX_BENCH_PEER_DRIVER=/path/libmaodbc.so      (default: Debian's path)
//
// Every run is a child process of its own, so that its peak memory is its own
// (wait4's ru_maxrss). The drivers are registered in private ini files. The
// peer is skipped, with a message, when it is not installed; a mode this
// driver cannot run yet (a function answering IM001) is reported as such.
// The benchmark starts its own throwaway server with scripts/mariadb.sh (run
// from the source tree, or with OMBRIX_SOURCE_DIR set) and stops it again.
#include <sql.h>
#include <sqlext.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../BenchServer.h"

namespace {

using Clock = std::chrono::steady_clock;
using ombrix_bench::Server;

constexpr int kRowset = 1000;

// Child exit codes.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitMissing = 3;  // the driver answered IM001

std::string DiagOf(SQLSMALLINT type, SQLHANDLE h) {
  SQLCHAR state[8] = {0}, text[512] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &len))) return "";
  return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
}

[[noreturn]] void Fail(const char* what, SQLSMALLINT type, SQLHANDLE h) {
  std::string d = DiagOf(type, h);
  std::fprintf(stderr, "  %s failed: %s\n", what, d.c_str());
  std::fflush(stderr);
  // IM001: a function the driver does not provide; 07006: a conversion it
  // has no routine for yet.
  _exit(d.rfind("IM001", 0) == 0 || d.rfind("07006", 0) == 0 ? kExitMissing : kExitFailed);
}

// One run in the child: connect, execute, fetch every row, check the sum of
// the first column; prints the seconds spent fetching on a line of its own.
int RunChild(const std::string& connstr, const std::string& query, long rows, bool bound) {
  SQLHENV env;
  SQLHDBC dbc;
  SQLHSTMT st;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  std::vector<SQLCHAR> cs(connstr.begin(), connstr.end());
  cs.push_back(0);
  if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, cs.data(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)))
    Fail("SQLDriverConnect", SQL_HANDLE_DBC, dbc);
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);

  std::vector<SQLBIGINT> id(kRowset);
  std::vector<char> text(static_cast<size_t>(kRowset) * 32);
  std::vector<double> amount(kRowset);
  std::vector<SQL_TIMESTAMP_STRUCT> stamp(kRowset);
  std::vector<SQLLEN> ind(static_cast<size_t>(kRowset) * 4);
  SQLULEN fetched = 0;
  if (bound) {
    if (!SQL_SUCCEEDED(SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRowset), 0)))
      Fail("SQLSetStmtAttr(SQL_ATTR_ROW_ARRAY_SIZE)", SQL_HANDLE_STMT, st);
    SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    if (!SQL_SUCCEEDED(SQLBindCol(st, 1, SQL_C_SBIGINT, id.data(), 0, &ind[0])) ||
        !SQL_SUCCEEDED(SQLBindCol(st, 2, SQL_C_CHAR, text.data(), 32, &ind[kRowset])) ||
        !SQL_SUCCEEDED(SQLBindCol(st, 3, SQL_C_DOUBLE, amount.data(), 0, &ind[2 * kRowset])) ||
        !SQL_SUCCEEDED(SQLBindCol(st, 4, SQL_C_TYPE_TIMESTAMP, stamp.data(), 0, &ind[3 * kRowset])))
      Fail("SQLBindCol", SQL_HANDLE_STMT, st);
  }
  std::vector<SQLCHAR> q(query.begin(), query.end());
  q.push_back(0);
  auto t0 = Clock::now();
  if (!SQL_SUCCEEDED(SQLExecDirect(st, q.data(), SQL_NTS))) Fail("SQLExecDirect", SQL_HANDLE_STMT, st);
  long got = 0;
  long long sum = 0;
  double amounts = 0;
  for (;;) {
    SQLRETURN r = SQLFetch(st);
    if (r == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(r)) Fail("SQLFetch", SQL_HANDLE_STMT, st);
    if (bound) {
      for (SQLULEN i = 0; i < fetched; ++i) {
        sum += id[i];
        amounts += amount[i];
      }
      got += static_cast<long>(fetched);
    } else {
      SQLBIGINT v = 0;
      double a = 0;
      char s[32];
      SQL_TIMESTAMP_STRUCT ts;
      if (!SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_SBIGINT, &v, 0, &ind[0])) ||
          !SQL_SUCCEEDED(SQLGetData(st, 2, SQL_C_CHAR, s, sizeof s, &ind[1])) ||
          !SQL_SUCCEEDED(SQLGetData(st, 3, SQL_C_DOUBLE, &a, 0, &ind[2])) ||
          !SQL_SUCCEEDED(SQLGetData(st, 4, SQL_C_TYPE_TIMESTAMP, &ts, 0, &ind[3])))
        Fail("SQLGetData", SQL_HANDLE_STMT, st);
      sum += v;
      amounts += a;
      ++got;
    }
  }
  double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  if (got != rows || sum != static_cast<long long>(rows) * (rows + 1) / 2 ||
      amounts != 1.5 * static_cast<double>(rows) * static_cast<double>(rows + 1) / 2) {
    std::fprintf(stderr, "  wrong result: %ld rows, sum %lld\n", got, sum);
    return kExitFailed;
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  std::printf("%.6f\n", seconds);
  return kExitOk;
}

struct Outcome {
  int Status = kExitFailed;
  double Seconds = 0;
  // The child's own processor time (user and system), connecting included:
  // what the driver costs, apart from the server and the machine's load.
  double CpuSeconds = 0;
  long PeakKiB = 0;
};

Outcome RunInChild(const std::string& connstr, const std::string& query, long rows, bool bound) {
  Outcome out;
  int pipefd[2];
  if (pipe(pipefd) != 0) return out;
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    close(pipefd[0]);
    dup2(pipefd[1], STDOUT_FILENO);
    int rc = RunChild(connstr, query, rows, bound);
    std::fflush(stdout);
    _exit(rc);
  }
  close(pipefd[1]);
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  out.Status = WIFEXITED(status) ? WEXITSTATUS(status) : kExitFailed;
  out.Seconds = std::atof(text.c_str());
  out.PeakKiB = usage.ru_maxrss;
  out.CpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return out;
}

bool Exists(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

}  // namespace

int main(int argc, char** argv) {
  long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
  const char* d = std::getenv("OMBRIX_BENCH_DRIVER");
#ifdef OMBRIX_DRIVER_DEFAULT
  std::string driver = d && *d ? d : ombrix_bench::BuildFile(OMBRIX_DRIVER_DEFAULT);
#else
  std::string driver = d && *d ? d : "";
#endif
  const char* p = std::getenv("OMBRIX_BENCH_PEER_DRIVER");
  std::string peer = p && *p ? p : "/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so";
  if (driver.empty() || !Exists(driver)) {
    std::fprintf(stderr, "the driver library '%s' is not there (OMBRIX_BENCH_DRIVER)\n", driver.c_str());
    return 1;
  }

  Server server;
  if (!server.Open()) return 1;
  auto& e = server.Env;

  // Private registration of both drivers.
  char dirTemplate[] = "/tmp/ombrix_odbcfetch_XXXXXX";
  if (!mkdtemp(dirTemplate)) return 1;
  std::string dir = dirTemplate;
  {
    std::ofstream inst(dir + "/odbcinst.ini");
    inst << "[Ombrix Bench Driver]\nDriver=" << driver << "\n";
    if (Exists(peer)) inst << "\n[MariaDB Bench Peer]\nDriver=" << peer << "\n";
    std::ofstream ini(dir + "/odbc.ini");
  }
  setenv("ODBCSYSINI", "/", 1);
  setenv("ODBCINSTINI", (dir + "/odbcinst.ini").c_str(), 1);
  setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);

  const std::string where = "Server=" + e["OMBRIX_MYSQL_HOST"] + ";Port=" + e["OMBRIX_MYSQL_PORT"] +
                            ";Database=" + e["OMBRIX_MYSQL_DATABASE"] + ";UID=" + e["OMBRIX_MYSQL_USER"] +
                            ";PWD={" + e["OMBRIX_MYSQL_PASSWORD"] + "}";
  const std::string query =
      "SELECT seq, CONCAT('row number ', seq), seq * 1.5, TIMESTAMP('2024-01-01 00:00:00.123456') FROM seq_1_to_" +
      std::to_string(rows);

  struct Subject {
    const char* Name;
    std::string ConnStr;
    bool Present;
  };
  const Subject subjects[] = {
      {"Ombrix driver", "DRIVER={Ombrix Bench Driver};" + where, true},
      {"MariaDB Connector/ODBC", "DRIVER={MariaDB Bench Peer};" + where, Exists(peer)},
  };
  std::printf("rows: %ld; query: %s\n", rows, query.c_str());
  int status = 0;
  for (const Subject& s : subjects) {
    if (!s.Present) {
      std::printf("%-24s not installed (%s): skipped\n", s.Name, peer.c_str());
      continue;
    }
    for (bool bound : {true, false}) {
      const char* mode = bound ? "SQLBindCol, 1000-row rowsets" : "SQLGetData, row by row";
      Outcome o = RunInChild(s.ConnStr, query, rows, bound);
      if (o.Status == kExitOk) {
        std::printf("%-24s %-30s %8.3f s %12.0f rows/s  cpu %7.3f s  peak memory %8ld KiB\n", s.Name, mode,
                    o.Seconds, static_cast<double>(rows) / o.Seconds, o.CpuSeconds, o.PeakKiB);
      } else if (o.Status == kExitMissing) {
        std::printf("%-24s %-30s not provided by the driver yet (IM001 or 07006, see above)\n", s.Name, mode);
      } else {
        std::printf("%-24s %-30s FAILED\n", s.Name, mode);
        status = 1;
      }
      std::fflush(stdout);
    }
  }
  ombrix_bench::Run("rm -rf '" + dir + "'");
  return status;
}
