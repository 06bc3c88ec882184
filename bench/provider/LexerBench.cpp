// Lexer throughput: a large SQL script read as one text and as a stream in
// blocks, and the clause routines on a typical record-set SELECT.
#include <chrono>
#include <cstdio>

#include "provider/NXParser.h"
#include "runtime/NXModules.h"

using namespace ombrix;

namespace {

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Appends whole statements until the text holds at least size bytes, so it never ends inside a
// token and overshoots by less than one statement. Script(1) therefore gives exactly one
// statement.
AnsiString Script(size_t size) {
  const char* statement =
      "SELECT o.id, o.customer_id, c.name AS customer, SUM(l.qty * l.price) total\n"
      "  FROM orders o JOIN customers c ON c.id = o.customer_id -- who ordered\n"
      "  LEFT JOIN lines l ON l.order_id = o.id /* all lines */\n"
      " WHERE o.created >= '2024-01-01' AND o.status <> 'void' AND o.amount > 12.50\n"
      " GROUP BY o.id, o.customer_id, c.name ORDER BY total DESC;\n";
  AnsiString s;
  while (s.size() < size) s += statement;
  return s;
}

// Reads the parser to its end, so each count needs a fresh parser. The closing tokEnd is not
// counted.
size_t CountTokens(TParser& p) {
  size_t n = 0;
  AnsiString lexem;
  while (p.GetNext(lexem) != tokEnd) ++n;
  return n;
}

}  // namespace

int main() {
  InitRuntime();
  InitNXParser();
  const AnsiString text = Script(32 << 20);
  const double mib = static_cast<double>(text.size()) / (1 << 20);

  // The clock starts before the parser is built, so its construction is part of the measured time.
  auto start = std::chrono::steady_clock::now();
  TSQLParser textParser(text);
  size_t tokens = CountTokens(textParser);
  double t = Seconds(start);
  std::printf("text mode:   %zu tokens, %.1f MiB in %.3f s, %.1f MiB/s\n", tokens, mib, t, mib / t);

  // The copy of the text into the stream is made before the clock restarts and stays out of the
  // stream figure.
  TBytesStream stream(TBytes(text.begin(), text.end()));
  start = std::chrono::steady_clock::now();
  TSQLParser streamParser(&stream, -1, nullptr);
  tokens = CountTokens(streamParser);
  t = Seconds(start);
  std::printf("stream mode: %zu tokens, %.1f MiB in %.3f s, %.1f MiB/s\n", tokens, mib, t, mib / t);

  const AnsiString select = Script(1);
  const int rounds = 20000;
  start = std::chrono::steady_clock::now();
  // The result sizes are summed and printed so that the calls have a visible use and cannot be
  // dropped as dead work.
  size_t total = 0;
  for (int i = 0; i < rounds; ++i)
    total += _AddWhere(select, "o.id = :id", TSQLParser::ClassInfo(), false, "&").size();
  t = Seconds(start);
  std::printf("_AddWhere:   %.2f us per statement (%zu)\n", t * 1e6 / rounds, total);

  FiniNXParser();
  FiniRuntime();
  return 0;
}
