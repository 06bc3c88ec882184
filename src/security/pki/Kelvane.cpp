#include "security/pki/Kelvane.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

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

// The home folder: HOME, else the user's entry in the password database;
// empty when neither names one.
// A home of "/" counts as none.
AnsiString WithoutTrailingSlashes(AnsiString path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

AnsiString HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return WithoutTrailingSlashes(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(static_cast<size_t>(size > 0 ? size : 16384));
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 20))
    buf.resize(buf.size() * 2);
  if (!found || !found->pw_dir || found->pw_dir[0] != '/') return AnsiString();
  return WithoutTrailingSlashes(found->pw_dir);
}

}  // namespace

void InitKelvane() {
  {
    std::lock_guard<std::mutex> lock(BaseDirectoryLock());
    BaseDirectory() = WorkingDirectory();
  }
  GRandom.store(SystemRandom().get(), std::memory_order_release);
  // Without a home folder there is no cache (never one under the root).
  std::unique_ptr<TQbFileStorage> crl;
  const AnsiString home = HomeFolder();
  if (!home.empty()) {
    crl = std::make_unique<TQbFileStorage>();
    crl->SetPath(home + "/CRL");
  }
  delete GCRLStorage.exchange(crl.release(), std::memory_order_acq_rel);
}

void FiniKelvane() {
  GRandom.store(nullptr, std::memory_order_release);
  delete GCRLStorage.exchange(nullptr, std::memory_order_acq_rel);
  std::lock_guard<std::mutex> lock(BaseDirectoryLock());
  BaseDirectory().clear();
}

AnsiString KelvaneHomeDirectory() { return HomeFolder(); }

IQbRandom* KelvaneRandom() { return GRandom.load(std::memory_order_acquire); }

AnsiString KelvaneBaseDirectory() {
  std::lock_guard<std::mutex> lock(BaseDirectoryLock());
  return BaseDirectory();
}

TQbFileStorage* CRLStorage() { return GCRLStorage.load(std::memory_order_acquire); }

}  // namespace ombrix
