/*
 * Runs a MySQL server inside the process through a shared library and decides when that server
 * starts and stops. The parameters are stored first; LoadMySQLLib then loads the library, hands
 * them to mysql_server_init and remembers them as the running set. mysql_init and mysql_close keep
 * the handle count, and the close that brings it to zero may end the server. StopAndUnloadLocked
 * does the teardown and expects its caller to hold FLibLock.
 */
#include "mysql/client/MySqlApiEmbedded.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace ombrix {

namespace {

// The parameters without empty lines and comment lines ("#").
std::vector<AnsiString> ServerOptions(const std::vector<AnsiString>& params) {
  std::vector<AnsiString> options;
  for (const AnsiString& p : params) {
    // The trimmed copy serves the test alone; the line is kept as given, so the same option with a
    // leading blank counts as a different parameter in LoadMySQLLib.
    const AnsiString t = TrimBlanks(p);
    if (!t.empty() && t[0] != '#') options.push_back(p);
  }
  return options;
}

AnsiString JoinLines(const std::vector<AnsiString>& lines) {
  AnsiString text;
  for (const AnsiString& l : lines) text += l + "\n";
  return text;
}

AnsiString ProgramFileName() {
  char buf[PATH_MAX + 1];
  const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  // readlink writes no terminating zero, so n bounds the string: "/usr/bin/app" gives "app", and a
  // failed read gives an empty name.
  if (n <= 0) return AnsiString();
  AnsiString path(buf, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == AnsiString::npos ? path : path.substr(slash + 1);
}

// Whether this code runs inside a library that a program loaded (the
// driver), not inside the program's own file.
bool InLoadedLibrary() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&InLoadedLibrary), &info) == 0 || info.dli_fname == nullptr)
    return false;
  char self[PATH_MAX + 1];
  const ssize_t n = ::readlink("/proc/self/exe", self, PATH_MAX);
  if (n <= 0) return false;
  char mine[PATH_MAX + 1];
  // /proc/self/exe yields a resolved path, so the library's name is resolved too before the two
  // are compared. Each failure answers false, which keeps the server running after the last close
  // unless the switch is set.
  if (::realpath(info.dli_fname, mine) == nullptr) return false;
  return AnsiString(self, static_cast<size_t>(n)) != AnsiString(mine);
}

}  // namespace

TMySQLAPIEmbedded& MyAPIEmbedded() {
  static TMySQLAPIEmbedded instance;
  return instance;
}

bool& UnloadEmbLibraryOnDisconnect() {
  static bool value = false;
  return value;
}

// Stops the server whatever the handle count; an exception leaving a destructor would end the
// process, so it is swallowed.
TMySQLAPIEmbedded::~TMySQLAPIEmbedded() {
  std::lock_guard<std::recursive_mutex> lock(FLibLock);
  FCount = 0;
  try {
    StopAndUnloadLocked();
  } catch (...) {
  }
}

AnsiString TMySQLAPIEmbedded::DefaultLibraryName() const { return "libmariadbd.so.19"; }
AnsiString TMySQLAPIEmbedded::FallbackLibraryName() const { return "libmysqld.so"; }

void TMySQLAPIEmbedded::NotLinked(const char*) {
  throw Exception(
      "MySQL API function is not linked. You should update MySQL Embedded Server library (" +
      GetLibraryName() + ")");
}

void TMySQLAPIEmbedded::SetParams(const std::vector<AnsiString>& params) {
  std::lock_guard<std::recursive_mutex> lock(FLibLock);
  FParams = params;
}

void TMySQLAPIEmbedded::CheckMySQLLib(const std::vector<AnsiString>& params) {
  std::lock_guard<std::recursive_mutex> lock(FLibLock);
  FParams = params;
  CheckMySQLLib();
}

int32_t TMySQLAPIEmbedded::ConnectionCount() {
  std::lock_guard<std::recursive_mutex> lock(FLibLock);
  return FCount;
}

bool TMySQLAPIEmbedded::ServerStarted() {
  std::lock_guard<std::recursive_mutex> lock(FLibLock);
  return FServerStarted;
}

void TMySQLAPIEmbedded::LoadMySQLLib() {
  std::lock_guard<std::recursive_mutex> lock(FLibLock);
  // Lists that differ only in blank and comment lines run the same server.
  const std::vector<AnsiString> options = ServerOptions(FParams);
  const AnsiString text = JoinLines(options);
  // With "--a" running, a request for "--b" is refused while a handle is counted; at zero the old
  // server is stopped first and the load goes on below.
  if (TMySQLAPIClient::LoadedMySQLLib() && text != FRunningParams) {
    if (FCount > 0) throw Exception(STwoEmbServer);
    StopAndUnloadLocked();
  }
  if (TMySQLAPIClient::LoadedMySQLLib()) return;
  if (!LoadLibraryLocked()) return;  // CheckMySQLLib reports it

  std::vector<AnsiString> args;
  args.push_back("ignored");
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char*> argv;
  // The pointers refer into args, which must stay unchanged until mysql_server_init returns.
  for (AnsiString& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<AnsiString> groupNames = {"embedded", "server", ProgramFileName()};
  std::vector<char*> groups;
  for (AnsiString& g : groupNames) groups.push_back(g.data());
  groups.push_back(nullptr);

  int32_t result = 0;
  try {
    result = mysql_server_init(static_cast<int32_t>(args.size()), argv.data(), groups.data());
  } catch (const std::exception& e) {
    // Marked as started so that StopAndUnloadLocked also calls mysql_server_end for a start that
    // broke off.
    FServerStarted = true;
    StopAndUnloadLocked();
    throw Exception(AnsiString(SEServInitErr) + "\r\n" + e.what());
  }
  // Started as soon as the call returned, whatever it answered.
  FServerStarted = true;
  if (result != 0) {
    StopAndUnloadLocked();
    throw Exception(SEServInitErr);
  }
  FRunningParams = text;
}

void TMySQLAPIEmbedded::FreeMySQLLib() {
  std::lock_guard<std::recursive_mutex> lock(FLibLock);
  // A library that connections still use stays.
  if (FCount > 0) return;
  StopAndUnloadLocked();
}

void TMySQLAPIEmbedded::StopAndUnloadLocked() {
  if (FServerStarted) {
    // Cleared before the call, so a throwing mysql_server_end is not tried again by a later
    // teardown.
    FServerStarted = false;
    try {
      if (TMySQLAPIClient::LoadedMySQLLib()) mysql_server_end();
    } catch (const Exception&) {
      // A library without the call has nothing to stop.
    }
  }
  FRunningParams.clear();
  FreeLibraryLocked();
}

MYSQL TMySQLAPIEmbedded::mysql_init(MYSQL conn) {
  std::lock_guard<std::recursive_mutex> lock(FLibLock);
  MYSQL handle = TMySQLAPIClient::mysql_init(conn);
  // A handle set up in the caller's own memory (conn not null) adds nothing to the count.
  if (handle != nullptr && conn == nullptr) ++FCount;
  return handle;
}

void TMySQLAPIEmbedded::mysql_close(MYSQL conn) {
  std::lock_guard<std::recursive_mutex> lock(FLibLock);
  // The handle is closed first, because closing needs the library that the last line may unload.
  TMySQLAPIClient::mysql_close(conn);
  if (FCount > 0) --FCount;
  if (FCount == 0 && (InLoadedLibrary() || UnloadEmbLibraryOnDisconnect())) StopAndUnloadLocked();
}

}  // namespace ombrix
