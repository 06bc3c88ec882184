// The setup program of the driver: registers the driver library in a
// directory's "odbcinst.ini", adds the default data source to its
// "odbc.ini", and prints its version and usage.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "odbc/mysql/ODBC_MySQLConnectionString.h"
#include "tools/setup/SetupConsole.h"
#include "tools/setup/SetupIniFile.h"

namespace ombrix {

// The name of the data source the program writes.
inline constexpr const char* SetupDataSourceName = "OMBRIX_MYSQL";

// The driver library's file name for a program file name: "libombrixodbc",
// the program's name without its first "odbcsetup" (in any case) in lower
// case, and ".so" ("mysqlodbcsetup" -> "libombrixodbcmysql.so").
std::string SetupLibraryFileName(const std::string& programFileName);

class TODBCSetup : public TConsoleApplication {
public:
  // libraryPath: the driver library's full path, as odbcinst.ini names it.
  TODBCSetup(std::vector<std::string> args, std::ostream& out, std::string libraryPath);
  // Errors to err.
  TODBCSetup(std::vector<std::string> args, std::ostream& out, std::ostream& err, std::string libraryPath);

  bool CheckRoot();
  // The entries of each file, written into the file read beforehand.
  void CreateODBCInst(TSetupIniFile& ini);
  void CreateODBC(TSetupIniFile& ini);
  void ShowVersion();
  void ShowHelp();

  // The builder of the driver's connection keys, only read here: its
  // property callbacks answer Null and ignore values.
  static std::unique_ptr<TODBCMySQLConnectionStringBuilder> GetConnectionStringBuilder();

protected:
  void DoRun() override;

private:
  std::string FLibraryPath;
};

// The program's main routine: finds the driver library next to the program,
// loads it (it stays loaded and is never called) and runs the application.
// Output goes to out, errors to err (without err, to out); the result is 0,
// or 1 after any error.
int RunSetup(const std::vector<std::string>& args, std::ostream& out);
int RunSetup(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace ombrix
