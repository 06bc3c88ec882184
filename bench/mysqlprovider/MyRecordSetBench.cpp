// Streams one million rows through a forward-only MySQL record set (rows
// decoded into the in-memory store block by block, then again straight into
// bound arrays as a forward-only ODBC cursor fetches them) and, in the same run,
// the same query through the `mariadb` command-line client with --quick;
// prints rows/s and peak memory of both.
//
//   build/bench/bench_mysql_provider [rows]
//   OMBRIX_BENCH_MARIADB_ENV=/tmp/peers/mariadb.env build/bench/bench_mysql_provider
//
// The benchmark starts its own throwaway server with scripts/mariadb.sh (run
// from the source tree, or with OMBRIX_SOURCE_DIR set) and stops it again.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "conversion/NXDataTypeMap.h"
#include "mysql/provider/MyClasses.h"
#include "mysql/provider/MyClassesRecordSet.h"
#include "mysql/provider/MyDataTypeMap.h"
#include "mysql/provider/MyParser.h"
#include "mysql/provider/MyProviderModules.h"
#include "provider/NXAccessFieldDesc.h"
#include "provider/NXParser.h"
#include "runtime/NXModules.h"
#include "../BenchServer.h"
#include "runtime/NXTimeStamp.h"

using namespace ombrix;

namespace {

using Clock = std::chrono::steady_clock;

using ombrix_bench::Run;
using ombrix_bench::Server;

}  // namespace

namespace {

// The process's peak resident memory in KiB.
long PeakKiB() {
  // VmHWM is the kernel's high-water mark, so the value does not fall when memory is released. The
  // offset 6 skips the label, and atol passes over the blanks and stops at the unit. Without such
  // a line the result is -1.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// Unlike PeakKiB this reads the present resident size, which can fall again, so calls at different
// moments can be compared.
long CurrentKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
  StartMySQLProviderModules();
  Server server;
  if (!server.Open()) return 1;
  auto& e = server.Env;
  // The seq_1_to_N table comes from MariaDB's sequence engine, which generates the numbers instead
  // of reading stored rows. The first column runs from 1 to rows, and the sum checks below rely on
  // that.
  const std::string query =
      "SELECT seq, CONCAT('row number ', seq), seq * 1.5, NOW(6) FROM seq_1_to_" + std::to_string(rows);

  // The baseline is taken once the modules and the server are up, but before the connection and
  // the record set exist.
  long rssBefore = CurrentKiB();
  long rssAtTenth = 0;
  double provider = 0;
  long got = 0;
  try {
    TMySQLConnection conn;
    conn.SetProp(prServer, Variant(Utf8ToWide(e["OMBRIX_MYSQL_HOST"])));
    conn.SetProp(prPort, Variant(std::atoi(e["OMBRIX_MYSQL_PORT"].c_str())));
    conn.SetProp(prUsername, Variant(Utf8ToWide(e["OMBRIX_MYSQL_USER"])));
    conn.SetProp(prPassword, Variant(Utf8ToWide(e["OMBRIX_MYSQL_PASSWORD"])));
    conn.SetProp(prDatabase, Variant(Utf8ToWide(e["OMBRIX_MYSQL_DATABASE"])));
    conn.Connect("");
    auto base = conn.CreateRecordSet();
    base->SetConnection(&conn);
    base->SetSQL(query);
    base->SetProp(prUniDirectional, Variant(true));
    base->SetProp(prFetchRows, Variant(1000));
    auto t0 = Clock::now();
    base->Open();
    TFieldDesc* first = base->Fields().Items(0);
    int64_t sum = 0;
    // The first GetNextRecord moves onto the first row, so the end test comes after each advance
    // and an empty result never enters the body.
    for (base->GetNextRecord(nullptr); !base->GetEOF(); base->GetNextRecord(nullptr)) {
      void* rec = base->ItemRecord(base->GetCurrentItem());
      // The value is read straight from the record buffer at the field's offset, which need not be
      // aligned for a 64-bit integer.
      sum += GetUnaligned<int64_t>(BytePtr(rec, first->DataOffset));
      // With 1000000 rows the sample falls at row 100000. If the figure at the end is much the
      // same, memory does not grow with the rows read. Below 10 rows no sample is taken and it
      // stays 0.
      if (++got == rows / 10) rssAtTenth = CurrentKiB();
    }
    provider = std::chrono::duration<double>(Clock::now() - t0).count();
    base->Close();
    // The sum of 1 to n is n(n+1)/2: a million rows give 500000500000. That exceeds 32 bits, hence
    // the 64-bit cast before multiplying.
    if (sum != static_cast<int64_t>(rows) * (rows + 1) / 2) {
      std::fprintf(stderr, "wrong sum of the first column\n");
      return 1;
    }
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "record set failed: %s\n", ex.what());
    return 1;
  }
  long rssAtEnd = CurrentKiB();
  if (got != rows) {
    std::fprintf(stderr, "record set read %ld rows, expected %ld\n", got, rows);
    return 1;
  }

  // The same result fetched into bound arrays of 1000 rows (what a
  // forward-only ODBC cursor with a rowset of 1000 does): the integer, text
  // and timestamp columns go straight into the arrays, the decimal column
  // stays in the record.
  double bound = 0;
  long boundRows = 0;
  try {
    TMySQLConnection conn;
    conn.SetProp(prServer, Variant(Utf8ToWide(e["OMBRIX_MYSQL_HOST"])));
    conn.SetProp(prPort, Variant(std::atoi(e["OMBRIX_MYSQL_PORT"].c_str())));
    conn.SetProp(prUsername, Variant(Utf8ToWide(e["OMBRIX_MYSQL_USER"])));
    conn.SetProp(prPassword, Variant(Utf8ToWide(e["OMBRIX_MYSQL_PASSWORD"])));
    conn.SetProp(prDatabase, Variant(Utf8ToWide(e["OMBRIX_MYSQL_DATABASE"])));
    conn.Connect("");
    auto base = conn.CreateRecordSet();
    base->SetConnection(&conn);
    base->SetSQL(query);
    base->SetReadDataAfterFetch(true);
    base->SetProp(prUniDirectional, Variant(true));
    base->SetProp(prFetchRows, Variant(1000));
    auto t0 = Clock::now();
    base->Open();
    // Storage for one column of a block: 1000 slots of Capacity bytes and 1000 indicators. The
    // 1000 must not be smaller than the prFetchRows value, or a full block would not fit.
    struct Column {
      std::vector<uint8_t> Data;
      std::vector<int64_t> Ind;
      int64_t Capacity = 0;
      uint16_t Type = 0;
    };
    std::vector<Column> cols(static_cast<size_t>(base->Fields().Count()));
    for (size_t i = 0; i < cols.size(); ++i) {
      TFieldDesc* f = base->Fields().Items(static_cast<int32_t>(i));
      const uint16_t dt = f->DataType();
      // The two extended string types are bound as their plain counterparts; other types keep
      // their own.
      cols[i].Type = dt == dtExtAStr ? dtAStr : dt == dtExtWStr ? dtWStr : dt;
      // Capacity is both the slot size and the stride. The longest text for a million rows, "row
      // number 1000000", has 18 characters and fits the string slots.
      cols[i].Capacity = dt == dtAStr || dt == dtExtAStr ? 64 : dt == dtWStr || dt == dtExtWStr ? 128 : 16;
      cols[i].Data.resize(static_cast<size_t>(cols[i].Capacity) * 1000);
      cols[i].Ind.resize(1000);
    }
    int64_t sum = 0;
    for (;;) {
      // The bindings are set again before each Fetch. The check further down takes a null
      // BoundData to mean that the column was not written to its array, so a pointer cleared in
      // one round has to be restored for the next.
      for (size_t i = 0; i < cols.size(); ++i) {
        auto* f = static_cast<TNXFieldDesc*>(base->Fields().Items(static_cast<int32_t>(i)));
        f->BoundData = cols[i].Data.data();
        f->BoundDataStride = static_cast<int32_t>(cols[i].Capacity);
        f->BoundDataType = cols[i].Type;
        f->BoundDataLength = cols[i].Capacity;
        f->BoundIndicator = cols[i].Ind.data();
        f->BoundIndicatorStride = 8;
      }
      if (!base->Fetch(false)) break;
      int32_t n = 0;
      // Counts the rows of this block by walking from the first item to the last, since the final
      // block may be short: 2500 rows come as 1000, 1000 and 500.
      for (PItemHeader item = base->GetFirstItem(); item;
           item = item == base->GetLastItem() ? nullptr : ItemNext(item))
        ++n;
      auto* first = static_cast<TNXFieldDesc*>(base->Fields().Items(0));
      if (!first->BoundData) throw Exception("the first column was not fetched into its array");
      // The 16 is the Capacity given to non-string columns, so row 3 starts at byte 48. Both
      // numbers have to change together.
      for (int32_t r = 0; r < n; ++r) sum += GetUnaligned<int64_t>(cols[0].Data.data() + 16 * r);
      boundRows += n;
    }
    bound = std::chrono::duration<double>(Clock::now() - t0).count();
    base->Close();
    if (sum != static_cast<int64_t>(rows) * (rows + 1) / 2 || boundRows != rows) {
      std::fprintf(stderr, "bound arrays: wrong sum of the first column or %ld rows\n", boundRows);
      return 1;
    }
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "record set into bound arrays failed: %s\n", ex.what());
    return 1;
  }

  setenv("MYSQL_PWD", e["OMBRIX_MYSQL_PASSWORD"].c_str(), 1);
  // The query contains single quotes, so it is wrapped in double quotes for the shell.
  std::string cli = "mariadb --quick --batch --skip-column-names -h " + e["OMBRIX_MYSQL_HOST"] +
                    " -P " + e["OMBRIX_MYSQL_PORT"] + " -u " + e["OMBRIX_MYSQL_USER"] + " " +
                    e["OMBRIX_MYSQL_DATABASE"] + " -e \"" + query + "\" > /dev/null";
  auto t1 = Clock::now();
  int rc = Run(cli);
  double client = std::chrono::duration<double>(Clock::now() - t1).count();
  unsetenv("MYSQL_PWD");
  struct rusage children {};
  // Covers the child processes already waited for, with ru_maxrss the largest single one and not a
  // sum. Shells and scripts run earlier through Run count too.
  getrusage(RUSAGE_CHILDREN, &children);

  std::printf("rows: %ld\n", rows);
  std::printf("record set (forward-only, 1000 rows a block): %8.3f s  %12.0f rows/s\n", provider, rows / provider);
  // PeakKiB is read only here, so the peak also covers the pass with bound arrays.
  std::printf("  resident memory: %ld KiB before, %ld KiB after %ld rows, %ld KiB at the end; peak %ld KiB\n",
              rssBefore, rssAtTenth, rows / 10, rssAtEnd, PeakKiB());
  std::printf("record set into bound arrays (1000 a block)  : %8.3f s  %12.0f rows/s\n", bound, rows / bound);
  // Seconds are divided in reverse to compare rates: 2 s for record buffers and 1 s for bound
  // arrays print 2.00.
  std::printf("ratio bound arrays/record buffers (rows/s)   : %8.2f\n", provider / bound);
  if (rc == 0) {
    std::printf("mariadb --quick                              : %8.3f s  %12.0f rows/s\n", client, rows / client);
    std::printf("  peak resident memory of the largest child: %ld KiB\n", children.ru_maxrss);
    std::printf("ratio record set/mariadb (rows/s)            : %8.2f\n", client / provider);
  } else {
    std::printf("mariadb --quick failed (exit %d); no comparison\n", rc);
  }
  StopMySQLProviderModules();
  return 0;
}
