// One throwaway OpenSSH server (scripts/sshd.sh) for a test, with extra
// configuration lines, and a TCP transport to it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/SourceDir.h"
#include "transport/NXVioTcp.h"

namespace ombrix::test {

// The KEY='VALUE' lines a peer script wrote.
inline std::map<std::string, std::string> ReadPeerEnv(const std::string& File) {
  std::map<std::string, std::string> values;
  // A file that cannot be opened is not an error here: the first getline fails and the map comes
  // back empty.
  std::ifstream in(File);
  std::string line;
  while (std::getline(in, line)) {
    // Only the first equals sign splits the line, so a value may contain more of them.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string v = line.substr(eq + 1);
    // Removes the outer quotes: '22' has four characters, and substr(1, 2) leaves 22. The size
    // test comes first because size() - 2 would wrap around for a lone quote.
    if (v.size() >= 2 && v.front() == '\'') v = v.substr(1, v.size() - 2);
    values[line.substr(0, eq)] = v;
  }
  return values;
}

class TSshd {
public:
  explicit TSshd(const std::vector<std::string>& Lines, const std::string& Name = "sshd") {
    // The process id separates test processes that run at the same time, and the serial separates
    // servers within one process, so no two share an environment file.
    static std::atomic<int> Serial{0};
    FEnv = ::testing::TempDir() + "ombrix-" + Name + "-" + std::to_string(::getpid()) + "-" +
           std::to_string(++Serial) + ".env";
    std::string cmd = "bash '" + SourceDir() + "/scripts/sshd.sh' start '" + FEnv + "'";
    // Each line is quoted to reach the script as one argument with its spaces intact, so a line
    // must not contain a single quote itself.
    for (const std::string& l : Lines) cmd += " '" + l + "'";
    FStarted = std::system(cmd.c_str()) == 0;
    // The values are read once, right after the start command returns, so the script must have
    // written the file by then.
    FValues = ReadPeerEnv(FEnv);
  }
  // Uses the same file path as the start command to name the server to stop. A failure is recorded
  // without being fatal, because a destructor cannot return early with a test result.
  ~TSshd() {
    const std::string cmd = "bash '" + SourceDir() + "/scripts/sshd.sh' stop '" + FEnv + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "sshd did not stop";
  }
  // A copy would run the stop command a second time for the same server.
  TSshd(const TSshd&) = delete;
  TSshd& operator=(const TSshd&) = delete;

  // Empty when the server runs; else why not (the test skips).
  std::string Unavailable() {
    if (!FStarted) return "";
    return FValues.count("OMBRIX_SSHD_UNAVAILABLE") ? FValues["OMBRIX_SSHD_UNAVAILABLE"] : "";
  }
  bool Started() const { return FStarted && FValues.count("OMBRIX_SSHD_PORT"); }
  // Call this only once Started() is true: without a port entry the lookup yields an empty string,
  // and stoi throws on it.
  int Port() { return std::stoi(FValues["OMBRIX_SSHD_PORT"]); }
  std::string Value(const std::string& Key) { return FValues.count(Key) ? FValues[Key] : std::string(); }

private:
  std::string FEnv;
  bool FStarted = false;
  std::map<std::string, std::string> FValues;
};

// Use this directly in a test body: the assertion and the skip both return from the enclosing
// function, so inside a helper they would end only the helper. The do/while makes the macro a
// single statement.
#define START_SSHD(server)                                                      \
  do {                                                                          \
    ASSERT_TRUE((server).Started()) << "scripts/sshd.sh start failed";          \
    if (!(server).Unavailable().empty()) GTEST_SKIP() << (server).Unavailable(); \
  } while (0)

inline std::unique_ptr<TNXVioTcp> DialSshd(int Port, const WideString& Host = u"127.0.0.1") {
  auto v = std::make_unique<TNXVioTcp>(nullptr, WideString(), Host, Port, TIPVersion::ivIPv4);
  // Set before Connect, so the limit is in place before the first read.
  v->SetReceiveTimeout(30);
  v->Connect();
  return v;
}

}  // namespace ombrix::test
