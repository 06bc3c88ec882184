// The test programs find the checkout's files and the build's outputs from
// the build folder they sit in, whatever the working folder: a program run by
// hand from anywhere reads the same files as under CTest.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/SourceDir.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;

TEST(TestSourceDir, FoundFromTheRunningProgramNotTheWorkingFolder) {
  ASSERT_FALSE(test::BuildDir().empty()) << "no CMakeCache.txt above the test program";
  EXPECT_TRUE(fs::is_regular_file(test::BuildDir() + "/CMakeCache.txt"));
  const fs::path self = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(self.string().rfind(test::BuildDir() + "/", 0), 0u) << self;
  EXPECT_TRUE(fs::is_regular_file(test::SourceDir() + "/tests/common/SourceDir.h")) << test::SourceDir();
  EXPECT_TRUE(fs::is_regular_file(test::SourceDir() + "/scripts/mariadb.sh")) << test::SourceDir();
  const char* env = std::getenv("OMBRIX_SOURCE_DIR");
  if (!env || !*env) {
    EXPECT_TRUE(fs::path(test::SourceDir()).is_absolute()) << test::SourceDir();
  }
}

}  // namespace
}  // namespace ombrix
