// Where the test programs (and benchmarks) find the checkout's files and the
// build's own outputs, worked out when they run: no compile line carries the
// checkout's path, so a compiler cache serves every clone alike.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace ombrix::test {

// The build folder of the running program: the nearest folder above it
// that holds a CMakeCache.txt; empty when there is none.
inline const std::string& BuildDir() {
  static const std::string dir = [] {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string d = n > 0 ? std::string(buf, size_t(n)) : std::string();
    for (size_t slash = d.rfind('/'); slash != std::string::npos && slash > 0; slash = d.rfind('/')) {
      d.resize(slash);
      if (::access((d + "/CMakeCache.txt").c_str(), R_OK) == 0) return d;
    }
    return std::string();
  }();
  return dir;
}

// The source tree: $OMBRIX_SOURCE_DIR when set, else the source folder that
// the build folder's CMakeCache.txt names, else the working folder (CTest
// runs the tests in the source tree).
inline const std::string& SourceDir() {
  static const std::string dir = [] {
    const char* env = std::getenv("OMBRIX_SOURCE_DIR");
    if (env && *env) return std::string(env);
    if (!BuildDir().empty()) {
      std::ifstream cache(BuildDir() + "/CMakeCache.txt");
      const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
      for (std::string line; std::getline(cache, line);)
        if (line.compare(0, key.size(), key) == 0 && line.size() > key.size()) return line.substr(key.size());
    }
    return std::string(".");
  }();
  return dir;
}

}  // namespace ombrix::test
