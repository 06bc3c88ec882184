// A throwaway MariaDB server for the benchmarks that need one: started with
// scripts/mariadb.sh (from the source tree of the build folder the program
// sits in, or OMBRIX_SOURCE_DIR) and stopped
// again when the object goes; its connection values are read from the env
// file the script writes.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "../tests/common/SourceDir.h"

namespace ombrix_bench {

inline std::string SourceDir() { return ombrix::test::SourceDir(); }

// A file the build made, by its path within the build folder.
inline std::string BuildFile(const char* path) { return ombrix::test::BuildDir() + "/" + path; }

inline std::map<std::string, std::string> ReadEnv(const std::string& file) {
  std::map<std::string, std::string> env;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string v = line.substr(eq + 1);
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') v = v.substr(1, v.size() - 2);
    env[line.substr(0, eq)] = v;
  }
  return env;
}

inline int Run(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

struct Server {
  std::string Dir, EnvFile;
  std::map<std::string, std::string> Env;
  bool Started = false;
  bool Start() {
    char tmpl[] = "/tmp/ombrix_bench_XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    Dir = tmpl;
    EnvFile = Dir + "/mariadb.env";
    Started = Run("bash '" + SourceDir() + "/scripts/mariadb.sh' start '" + EnvFile + "'") == 0;
    Env = ReadEnv(EnvFile);
    return Started && Env.count("OMBRIX_MYSQL_PORT") != 0;
  }
  // The server named by OMBRIX_BENCH_MARIADB_ENV (an env file as
  // scripts/mariadb.sh writes it), or one of its own; false, with a message,
  // when neither is there.
  bool Open() {
    const char* envFile = std::getenv("OMBRIX_BENCH_MARIADB_ENV");
    if (envFile && *envFile) {
      Env = ReadEnv(envFile);
      return true;
    }
    if (Start()) return true;
    std::fprintf(stderr, "could not start a MariaDB server through scripts/mariadb.sh\n");
    return false;
  }
  ~Server() {
    if (Started) Run("bash '" + SourceDir() + "/scripts/mariadb.sh' stop '" + EnvFile + "'");
    if (!Dir.empty()) Run("rm -rf '" + Dir + "'");
  }
};

}  // namespace ombrix_bench
