#include "tools/setup/SetupApp.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "odbc/mysql/ODBC_MySQLConsts.h"
#include "provider/NXAccessProps.h"
#include "runtime/Variant.h"
#include "tools/setup/SetupIniFile.h"

namespace ombrix {

namespace {

const TConsoleOption OptInit{'i', "init", true};
const TConsoleOption OptVersion{'v', "version", false};
const TConsoleOption OptHelp{'h', "help", false};

const TODBCDriverInfo& DriverInfo() { return TODBCMySQLDriverInfo::Info(); }

std::string ProductName() { return WideToUtf8(DriverInfo().ProductName()); }
std::string ProductFullName() { return WideToUtf8(DriverInfo().ProductFullName()); }
std::string ProductCoreName() { return WideToUtf8(DriverInfo().ProductCoreName()); }

std::string ApplicationTitle() { return Format("Ombrix ODBC %s Setup", {ProductCoreName()}); }

std::string WithSlash(std::string directory) {
  if (directory.empty() || directory.back() != '/') directory += '/';
  return directory;
}

// The program's own path: the file the kernel started, else the name it was
// started by.
std::string ProgramPath(const std::vector<std::string>& args) {
  char buf[PATH_MAX + 1];
  ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n > 0) return std::string(buf, static_cast<size_t>(n));
  return args.empty() ? std::string() : args.front();
}

// The driver library stays loaded until the process ends; the program only
// checks that it is there and loadable and never calls into it.
bool LoadDriverLibrary(const std::string& path) {
  return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL) != nullptr;
}

}  // namespace

std::string SetupLibraryFileName(const std::string& programFileName) {
  std::string name = programFileName;
  std::string lower = LowerAscii(name);
  size_t at = lower.find("odbcsetup");
  if (at != std::string::npos) name.erase(at, 9);
  return "libombrixodbc" + LowerAscii(name) + ".so";
}

TODBCSetup::TODBCSetup(std::vector<std::string> args, std::ostream& out, std::string libraryPath)
    : TConsoleApplication(std::move(args), out), FLibraryPath(std::move(libraryPath)) {}

TODBCSetup::TODBCSetup(std::vector<std::string> args, std::ostream& out, std::ostream& err,
                       std::string libraryPath)
    : TConsoleApplication(std::move(args), out, err), FLibraryPath(std::move(libraryPath)) {}

void TODBCSetup::DoRun() {
  struct TTerminateAtEnd {
    TODBCSetup* App;
    ~TTerminateAtEnd() { App->Terminate(); }
  } terminateAtEnd{this};

  std::string error = CheckOptions({OptInit, OptVersion, OptHelp});
  if (!error.empty()) {
    Fail(error);
    return;
  }
  if (HasOption(OptInit)) {
    std::string directory = GetOptionValue(OptInit);
    struct stat st {};
    const bool isDirectory = !directory.empty() && ::stat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    // A folder of the user's own needs no privilege; any other (/etc) needs
    // the superuser.
    if (!(isDirectory && st.st_uid == ::getuid()) && !CheckRoot()) return;
    if (!isDirectory) {
      Fail("error: invalid odbc datasource path");
      return;
    }
    // Both files are read and checked before either is written: a file that
    // cannot be taken leaves the other as it was.
    const std::string folder = WithSlash(directory);
    TSetupIniFile odbcinst(folder + "odbcinst.ini", 0644);
    TSetupIniFile odbc(folder + "odbc.ini", 0600);
    CreateODBCInst(odbcinst);
    CreateODBC(odbc);
    if ((odbcinst.Modified() || odbc.Modified()) && ::access(directory.c_str(), W_OK | X_OK) != 0) {
      const int err = errno;
      Fail("error: Cannot write into " + directory + ": " + std::strerror(err));
      return;
    }
    // New files belong to the folder's owner (the superuser setting up a
    // user's folder leaves the user files the user can read).
    odbcinst.SetNewFileOwner(static_cast<long>(st.st_uid), static_cast<long>(st.st_gid));
    odbc.SetNewFileOwner(static_cast<long>(st.st_uid), static_cast<long>(st.st_gid));
    // Both new texts are written aside first (a disk that is full fails
    // here, both files untouched), then put in place; the registration goes
    // back when the data source cannot follow it.
    odbcinst.WriteAside();
    odbc.WriteAside();
    odbcinst.PutInPlace();
    try {
      odbc.PutInPlace();
    } catch (...) {
      odbcinst.PutBack();
      throw;
    }
  } else if (HasOption(OptVersion)) {
    ShowVersion();
  } else {
    ShowHelp();
  }
}

bool TODBCSetup::CheckRoot() {
  if (::getuid() == 0) return true;
  Fail("error: requested operation requires superuser privilege");
  return false;
}

void TODBCSetup::CreateODBCInst(TSetupIniFile& ini) {
  // The driver manager of every user reads the registration.
  const std::string fullName = ProductFullName();
  ini.WriteString("ODBC Drivers", fullName, "installed");
  ini.WriteString(fullName, "Driver", FLibraryPath);
  // unixODBC's threading level: 1 locks each statement in the manager and
  // leaves the calls of one connection to the driver, which runs them one
  // at a time itself; under the manager's default (one lock for the whole
  // process, which SQLCancel passes by) the manager's own state was found
  // corrupted by SQLCancel from another thread. iODBC reads no such key.
  ini.WriteString(fullName, "Threading", "1");
}

void TODBCSetup::CreateODBC(TSetupIniFile& ini) {
  // A data source may come to hold a (only scrambled) password: a new file
  // is for its owner alone; an existing one keeps the mode it was given.
  const std::string fullName = ProductFullName();
  // An existing data source stays as it is, and its listing says the driver
  // the section names (left alone when the section names none).
  if (ini.SectionExists(SetupDataSourceName)) {
    std::string driver;
    if (ini.ReadString(SetupDataSourceName, "Driver", driver) && !driver.empty())
      ini.WriteString("ODBC Data Sources", SetupDataSourceName, driver);
    return;
  }
  ini.WriteString("ODBC Data Sources", SetupDataSourceName, fullName);
  ini.WriteString(SetupDataSourceName, "Driver", fullName);
  std::unique_ptr<TODBCMySQLConnectionStringBuilder> builder = GetConnectionStringBuilder();
  for (TConnectionStringParam* param : builder->GetFullParamList()) {
    switch (param->Code) {
      case prServer:
      case prPort:
      case prDatabase:
      case prUsername:
      case prPassword:
        break;
      default:
        continue;
    }
    // A secret never goes into the file, whatever its default.
    std::string value = param->Secret ? std::string() : VarToStr(param->DefaultValue);
    ini.WriteString(SetupDataSourceName, param->Name, value);
  }
}

void TODBCSetup::ShowVersion() {
  Out() << Title() << ": " << WideToUtf8(DriverInfo().ProductVersion()) << '\n';
}

void TODBCSetup::ShowHelp() {
  Out() << Title() << "\r\n" << '\n';
  Out() << Format("Usage: %sodbcsetup [OPTIONS]...", {LowerAscii(ProductCoreName())})
        << "\r\n\t-i <odbc datasource path>\t\tinit odbc/odbcinst.ini files in that folder (a folder of "
           "your own needs no privilege, any other, such as /etc, the superuser)"
        << "\r\n\t--init=<odbc datasource path>\t\tthe same"
        << "\r\n\t-v, --version\t\t\tdisplay version information"
        << "\r\n\t-h, --help\t\t\tdisplay this help" << '\n';
}

std::unique_ptr<TODBCMySQLConnectionStringBuilder> TODBCSetup::GetConnectionStringBuilder() {
  return std::make_unique<TODBCMySQLConnectionStringBuilder>(
      [](int32_t) { return Variant::Null(); }, [](int32_t, const Variant&) {});
}

int RunSetup(const std::vector<std::string>& args, std::ostream& out) { return RunSetup(args, out, out); }

int RunSetup(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string path = ProgramPath(args);
  size_t slash = path.rfind('/');
  std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash);
  std::string fileName = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string library = SetupLibraryFileName(fileName);
  std::string libraryPath = directory + "/" + library;

  if (!LoadDriverLibrary(libraryPath)) {
    err << "error: " << ProductName() << " is not installed or " << library << " file not found"
        << '\n';
    err.flush();
    return 1;
  }
  std::vector<std::string> options(args.empty() ? args.begin() : args.begin() + 1, args.end());
  auto app = std::make_unique<TODBCSetup>(std::move(options), out, err, libraryPath);
  app->Initialize();
  app->SetTitle(ApplicationTitle());
  app->Run();
  return app->Failed() ? 1 : 0;
}

}  // namespace ombrix
