// Private ini files for tests that run the installer libraries: odbcinst.ini
// and odbc.ini in a new temporary folder, with both unixODBC and iODBC pointed
// at them (never at the system's files), removed with the folder at the end.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace ombrix::test {

class TPrivateOdbcIni {
public:
  TPrivateOdbcIni() = default;
  TPrivateOdbcIni(const TPrivateOdbcIni&) = delete;
  TPrivateOdbcIni& operator=(const TPrivateOdbcIni&) = delete;
  ~TPrivateOdbcIni() { Remove(); }

  // Writes the two files into a new folder "/tmp/<prefix>-XXXXXX" and sets
  // the variables both installer libraries read. Dir() stays empty when the
  // folder cannot be made; the variables are then left alone.
  void Write(const std::string& prefix, const std::string& odbcinst, const std::string& odbc) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (!mkdtemp(pattern.data())) return;
    FDir = pattern;
    std::string inst = InstPath(), ini = IniPath();
    std::ofstream(inst) << odbcinst;
    std::ofstream(ini) << odbc;
    setenv("ODBCSYSINI", "/", 1);
    setenv("ODBCINSTINI", inst.c_str(), 1);
    setenv("ODBCINI", ini.c_str(), 1);
    setenv("SYSODBCINSTINI", inst.c_str(), 1);
    setenv("SYSODBCINI", ini.c_str(), 1);
  }

  // Removes both files and the folder; nothing to do when none was made.
  void Remove() {
    if (FDir.empty()) return;
    std::remove(InstPath().c_str());
    std::remove(IniPath().c_str());
    rmdir(FDir.c_str());
    FDir.clear();
  }

  const std::string& Dir() const { return FDir; }

private:
  std::string InstPath() const { return FDir + "/odbcinst.ini"; }
  std::string IniPath() const { return FDir + "/odbc.ini"; }

  std::string FDir;
};

}  // namespace ombrix::test
