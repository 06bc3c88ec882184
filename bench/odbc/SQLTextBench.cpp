// SQL text preparation throughput: application statements with escapes,
// bracket names, markers, literals and comments through the MySQL rewrites,
// in both backslash modes, and the marker search alone on a large text.
#include <chrono>
#include <cstdio>
#include <iterator>

#include "mysql/provider/MyParser.h"
#include "mysql/provider/MyProviderModules.h"
#include "odbc/api/ODBC_SQLText.h"
#include "odbc/mysql/ODBC_MySQLEscapes.h"
#include "odbc/mysql/ODBC_MySQLMacros.h"
#include "provider/NXParser.h"
#include "runtime/NXModules.h"

using namespace ombrix;

namespace {

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Question marks in comments and backtick names are there to be told apart from real markers. The
// first statement reads differently per mode: with backslash escapes the string runs past {d x}
// and the last ? stands outside it; without them the quote after the backslash ends the string,
// and the next quote opens another around that ?.
const char* const kStatements[] = {
    "SELECT [order id], {fn UCASE(name)}, {fn LENGTH(note)} FROM [my orders] "
    "WHERE created >= {ts '2024-01-01 00:00:00'} AND status <> 'it''s \\' {d x}' AND id = ?",
    "INSERT INTO t (a, b, c) VALUES (?, ?, {fn CONVERT(?, SQL_VARCHAR)}) -- note ?\n",
    "SELECT /*!50000 SQL_NO_CACHE */ a, `b?c` FROM t WHERE x LIKE 'a!_%' {escape '!'} AND y = ?",
    "{call db.proc(?, {fn TIMESTAMPDIFF(SQL_TSI_DAY, ?, ?)}, 'x')}",
    "UPDATE t SET v = v + 1 WHERE id IN (SELECT id FROM u /* ? */ WHERE w = ?)",
};

}  // namespace

int main() {
  StartMySQLProviderModules();
  TODBCMySQLMacros macros;
  // Fixed answers take the place of a live connection, so no server is needed.
  macros.ServerMajorVersion = [] { return 10; };
  macros.ServerCharset = [] { return AnsiString("utf8mb4"); };

  for (bool backslash : {true, false}) {
    // The mode is given to the macros and to the context; both must agree.
    macros.BackslashEscapes = backslash;
    const TSQLTextContext context = MySQLSQLTextContext(&macros, backslash);
    const int rounds = 50000;
    size_t bytes = 0, markers = 0;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
      for (const char* s : kStatements) {
        TPreparedSQLText p = PrepareSQLText(s, context);
        bytes += p.Text.size();
        markers += p.Markers.size();
      }
    const double t = Seconds(start);
    // 50000 rounds of five statements make 250000 per mode, so 0.5 s would print as 2.00 us each.
    const double count = static_cast<double>(rounds) * std::size(kStatements);
    std::printf("prepare (backslash %s): %.0f statements in %.3f s, %.2f us each, %zu markers\n",
                backslash ? "on" : "off", count, t, t * 1e6 / count, markers);
    (void)bytes;
  }

  // The statement ends in a newline that closes its comment, so the copies can be joined without
  // one commenting out the next. Building the text is not timed.
  AnsiString big;
  while (big.size() < (16u << 20)) big += kStatements[1];
  auto start = std::chrono::steady_clock::now();
  const size_t found = FindParameterMarkers(big, true).size();
  const double t = Seconds(start);
  const double mib = static_cast<double>(big.size()) / (1 << 20);
  std::printf("markers: %zu in %.1f MiB, %.3f s, %.1f MiB/s\n", found, mib, t, mib / t);

  StopMySQLProviderModules();
  return 0;
}
