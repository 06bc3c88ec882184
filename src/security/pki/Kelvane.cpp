#include "security/pki/Kelvane.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "security/pki/KelvaneStorage.h"

namespace ombrix {
namespace {

// The source object lives as long as the process-wide system source; the
// pointer says whether the unit is started.
std::atomic<IQbRandom*> GRandom{nullptr};
std::atomic<TQbFileStorage*> GCRLStorage{nullptr};

std::mutex& BaseDirectoryLock() {
  static std::mutex lock;
  return lock;
}

AnsiString& BaseDirectory() {
  static AnsiString dir;
  return dir;
}

AnsiString WorkingDirectory() {
  std::string buf(4096, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) return AnsiString(buf.c_str());
    if (errno != ERANGE || buf.size() > (1u << 20)) return AnsiString();
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

void InitKelvane() {
  {
    std::lock_guard<std::mutex> lock(BaseDirectoryLock());
    BaseDirectory() = WorkingDirectory();
  }
  GRandom.store(SystemRandom().get(), std::memory_order_release);
  auto crl = std::make_unique<TQbFileStorage>();
  const char* home = std::getenv("HOME");
  crl->SetPath(AnsiString(home ? home : "") + "/CRL");
  delete GCRLStorage.exchange(crl.release(), std::memory_order_acq_rel);
}

void FiniKelvane() {
  GRandom.store(nullptr, std::memory_order_release);
  delete GCRLStorage.exchange(nullptr, std::memory_order_acq_rel);
  std::lock_guard<std::mutex> lock(BaseDirectoryLock());
  BaseDirectory().clear();
}

IQbRandom* KelvaneRandom() { return GRandom.load(std::memory_order_acquire); }

AnsiString KelvaneBaseDirectory() {
  std::lock_guard<std::mutex> lock(BaseDirectoryLock());
  return BaseDirectory();
}

TQbFileStorage* CRLStorage() { return GCRLStorage.load(std::memory_order_acquire); }

}  // namespace ombrix
