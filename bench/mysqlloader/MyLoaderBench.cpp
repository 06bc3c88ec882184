// Loads rows into a table through the MySQL bulk loader (multi-row INSERT
// statements of about 160 KB) and, in the same run, the same rows through
// the `mariadb` command-line client: LOAD DATA LOCAL INFILE of a tab-separated
// file, and a script of multi-row INSERT statements; prints rows/s of each.
//
//   build/bench/bench_mysql_loader [rows]
//   OMBRIX_BENCH_MARIADB_ENV=/tmp/peers/mariadb.env build/bench/bench_mysql_loader
//
// The benchmark starts its own throwaway server with scripts/mariadb.sh (run
// from the source tree, or with OMBRIX_SOURCE_DIR set) and stops it again.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "../BenchServer.h"
#include "conversion/NXDataTypeMap.h"
#include "mysql/provider/MyClasses.h"
#include "mysql/provider/MyClassesRecordSet.h"
#include "mysql/provider/MyDataTypeMap.h"
#include "mysql/provider/MyLoader.h"
#include "mysql/provider/MyParser.h"
#include "mysql/provider/MyProviderModules.h"
#include "provider/NXParser.h"
#include "runtime/NXModules.h"
#include "runtime/NXTimeStamp.h"

using namespace ombrix;

namespace {

using Clock = std::chrono::steady_clock;
using ombrix_bench::Run;
using ombrix_bench::Server;

// One definition serves all three tables, with %s as the table name, so each load writes the same
// columns and keys. The loader leaves note unset, while the file and the script write an explicit
// NULL for it.
const char* const kCreate =
    "CREATE TABLE %s (id INT NOT NULL PRIMARY KEY, name VARCHAR(60), amount DECIMAL(12,2), "
    "flag TINYINT(1), note VARCHAR(40) NULL) ENGINE=InnoDB CHARACTER SET utf8mb4";

// Ends in a two-byte UTF-8 character, so the character set matters on each path. The text holds no
// tab, quote or backslash, which is why it can go unescaped into both the tab-separated file and
// the SQL script.
std::string Name(long r) { return "row number " + std::to_string(r) + " \xC3\xA9"; }

std::string Table(const char* name) {
  char buf[512];
  std::snprintf(buf, sizeof buf, kCreate, name);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  const long rows = argc > 1 ? std::atol(argv[1]) : 100000;
  StartMySQLProviderModules();
  Server server;
  // A server named by the environment variable is used as it is and left running, because ~Server
  // stops only one that Start launched.
  if (!server.Open()) return 1;
  auto& e = server.Env;

  double loaderSeconds = 0;
  int statements = 0;
  try {
    TMySQLConnection conn;
    conn.SetProp(prServer, Variant(Utf8ToWide(e["OMBRIX_MYSQL_HOST"])));
    conn.SetProp(prPort, Variant(std::atoi(e["OMBRIX_MYSQL_PORT"].c_str())));
    conn.SetProp(prUsername, Variant(Utf8ToWide(e["OMBRIX_MYSQL_USER"])));
    conn.SetProp(prPassword, Variant(Utf8ToWide(e["OMBRIX_MYSQL_PASSWORD"])));
    conn.SetProp(prDatabase, Variant(Utf8ToWide(e["OMBRIX_MYSQL_DATABASE"])));
    conn.Connect("");
    // Dropping first lets a reused server be loaded again: rows left by an earlier run would
    // collide with ids 1 to rows on the primary key.
    for (const char* t : {"bench_loader", "bench_cli_load", "bench_cli_insert"}) {
      conn.ExecSQL(std::string("DROP TABLE IF EXISTS ") + t);
      conn.ExecSQL(Table(t));
    }
    // Counts the statements passing through the virtual ExecSQL and hands each on unchanged, so
    // the load itself behaves as in the base class.
    class Counting : public TMySQLLoader {
    public:
      int Count = 0;

    protected:
      void ExecSQL(const AnsiString& sql) override {
        ++Count;
        TMySQLLoader::ExecSQL(sql);
      }
    } loader;
    loader.SetConnection(&conn);
    loader.TableName = "bench_loader";
    loader.CreateColumns();
    // Connecting, creating the tables and CreateColumns stay outside the timed span; Prepare, the
    // row loop, DoLoad and Finish are inside it.
    auto t0 = Clock::now();
    loader.Prepare();
    for (long r = 1; r <= rows; ++r) {
      // Loader row numbers are 32-bit and start at 1, so the requested row count must fit in
      // int32_t.
      const int32_t row = static_cast<int32_t>(r);
      loader.PutColumnData(0, row, Variant(row));
      loader.PutColumnData(1, row, Variant(AnsiString(Name(r))));
      // Multiples of 1.25 are exact in a double and need at most two decimals: row 3 gives 3.75,
      // which DECIMAL(12,2) holds without rounding.
      loader.PutColumnData(2, row, Variant(r * 1.25));
      loader.PutColumnData(3, row, Variant(r % 2 == 0));
    }
    loader.DoLoad();
    loader.Finish();
    loaderSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    statements = loader.Count;
    bool isNull = false;
    const AnsiString count = conn.QueryValue("SELECT COUNT(*) FROM bench_loader", isNull);
    if (count != std::to_string(rows)) {
      std::fprintf(stderr, "loader stored %s rows, expected %ld\n", count.c_str(), rows);
      return 1;
    }
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "loader failed: %s\n", ex.what());
    return 1;
  }

  // The same rows as a tab-separated file and as an INSERT script.
  char dir[] = "/tmp/ombrix_loader_bench_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string tsv = std::string(dir) + "/rows.tsv", script = std::string(dir) + "/rows.sql";
  {
    // The enclosing block closes both streams at its end, which flushes them to disk before the
    // client reads the files.
    std::ofstream data(tsv), sql(script);
    for (long r = 1; r <= rows; ++r) {
      char amount[32];
      std::snprintf(amount, sizeof amount, "%.2f", r * 1.25);
      // \N is how LOAD DATA spells NULL; tab and newline are its default separators, so the
      // command needs no FIELDS or LINES clause.
      data << r << '\t' << Name(r) << '\t' << amount << '\t' << (r % 2 == 0 ? 1 : 0) << "\t\\N\n";
      // A statement opens at rows 1, 1001, 2001 and closes after every 1000th row or the last one.
      // With 2500 rows that makes three statements, of 1000, 1000 and 500 rows.
      sql << (r % 1000 == 1 ? "INSERT INTO bench_cli_insert VALUES " : ", ") << '(' << r << ", '" << Name(r)
          << "', " << amount << ", " << (r % 2 == 0 ? 1 : 0) << ", NULL)";
      if (r % 1000 == 0 || r == rows) sql << ";\n";
    }
  }
  // The shells started by Run inherit the variable, which keeps the password off the command line.
  // It must stay set until both client runs are over.
  setenv("MYSQL_PWD", e["OMBRIX_MYSQL_PASSWORD"].c_str(), 1);
  const std::string cli = "mariadb --default-character-set=utf8mb4 -h " + e["OMBRIX_MYSQL_HOST"] + " -P " +
                          e["OMBRIX_MYSQL_PORT"] + " -u " + e["OMBRIX_MYSQL_USER"] + " " +
                          e["OMBRIX_MYSQL_DATABASE"];
  auto t1 = Clock::now();
  const int rcLoad = Run(cli + " --local-infile=1 -e \"LOAD DATA LOCAL INFILE '" + tsv +
                         "' INTO TABLE bench_cli_load CHARACTER SET utf8mb4\"");
  const double loadSeconds = std::chrono::duration<double>(Clock::now() - t1).count();
  auto t2 = Clock::now();
  const int rcInsert = Run(cli + " < " + script);
  const double insertSeconds = std::chrono::duration<double>(Clock::now() - t2).count();
  unsetenv("MYSQL_PWD");
  Run(std::string("rm -rf '") + dir + "'");

  std::printf("rows: %ld\n", rows);
  std::printf("loader (%d INSERT statements)          : %8.3f s  %12.0f rows/s\n", statements, loaderSeconds,
              rows / loaderSeconds);
  // Dividing the client's seconds by the loader's gives the ratio of their row rates: 2 s against
  // 1 s prints 2.00, so above 1 the loader is faster. The client's time includes its start and
  // connection. A failed client run only replaces its own line.
  if (rcLoad == 0)
    std::printf("mariadb LOAD DATA LOCAL INFILE           : %8.3f s  %12.0f rows/s  (loader/client %.2f)\n",
                loadSeconds, rows / loadSeconds, loadSeconds / loaderSeconds);
  else
    std::printf("mariadb LOAD DATA LOCAL INFILE failed (exit %d)\n", rcLoad);
  if (rcInsert == 0)
    std::printf("mariadb INSERT script (1000 rows each)   : %8.3f s  %12.0f rows/s  (loader/client %.2f)\n",
                insertSeconds, rows / insertSeconds, insertSeconds / loaderSeconds);
  else
    std::printf("mariadb INSERT script failed (exit %d)\n", rcInsert);
  StopMySQLProviderModules();
  return 0;
}
