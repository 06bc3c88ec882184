// Replays the SQLGetInfoW information types a tool sent to the driver (one a
// line, as the recording shim writes them) through the application
// recognition of a connection and reports the marks they would set.
//   odbc_info_marks <tool name> <file>
// Exit status 0 when no mark is set, 1 when one is, 2 on bad input.
#include <cstdio>
#include <fstream>
#include <string>

#include "odbc/api/ODBC_InfoOrder.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <tool name> <file>\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[2]);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 2;
  }
  ombrix::TInfoOrderTracker tracker;
  uint8_t marks = 0;
  std::string line, sequence;
  size_t calls = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    unsigned long type = std::stoul(line);
    if (type > 0xFFFF) return 2;
    marks |= tracker.Step(static_cast<uint16_t>(type));
    sequence += (sequence.empty() ? "" : " ") + line;
    ++calls;
  }
  std::printf("%s: %zu SQLGetInfoW calls [%s]", argv[1], calls, sequence.c_str());
  if (!marks) {
    std::printf(", no application mark\n");
    return 0;
  }
  std::printf(", marks:");
  for (int i = 0; i < 5; ++i)
    if (marks & (1 << i)) std::printf(" AppSignature%d", i + 1);
  std::printf("\n");
  return 1;
}
