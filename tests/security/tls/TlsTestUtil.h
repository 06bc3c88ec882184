// Small helpers of the TLS plumbing tests: a gate one thread waits at until
// another opens it, bounded polling, and a capture of the library's logged
// failures.
#pragma once

#include <dirent.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/NXFunctionsTime.h"
#include "security/crypto/QbUtils.h"

namespace ombrix::test {

class TGate {
public:
  void Open() {
    std::lock_guard<std::mutex> g(FLock);
    FOpen = true;
    FCond.notify_all();
  }
  // False when the gate stayed shut for timeoutMs.
  bool Wait(uint32_t timeoutMs = 10000) {
    std::unique_lock<std::mutex> l(FLock);
    return FCond.wait_for(l, std::chrono::milliseconds(timeoutMs), [this] { return FOpen; });
  }

private:
  std::mutex FLock;
  std::condition_variable FCond;
  bool FOpen = false;
};

// Polls until done() holds, at most timeoutMs.
inline bool WaitUntil(const std::function<bool()>& done, uint32_t timeoutMs = 10000) {
  const uint64_t start = GetTickCount64();
  while (!done()) {
    if (GetTickCount64() - start > timeoutMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The number of threads of this process now. Under ThreadSanitizer the
// first thread a process starts also starts the sanitizer's own background
// thread, which then stays: one thread started and joined before the first
// count keeps it out of what the tests compare.
inline int ThreadCount() {
  static const bool sanitizerThreadStarted = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)sanitizerThreadStarted;
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// Collects what the library logs as errors while it lives.
class TLogCapture {
public:
  TLogCapture() {
    DefaultLogger()->OnLogError = [this](TQbLogger*, const AnsiString& message, const Exception*) {
      std::lock_guard<std::mutex> g(FLock);
      FMessages.push_back(message);
    };
  }
  ~TLogCapture() { DefaultLogger()->OnLogError = nullptr; }
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> g(FLock);
    return FMessages;
  }

private:
  std::mutex FLock;
  std::vector<std::string> FMessages;
};

}  // namespace ombrix::test
