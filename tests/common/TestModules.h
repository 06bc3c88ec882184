// The main routine of a test program whose modules start before the first
// test, in the order listed (the driver's order), and stop in reverse after
// the last one: each module is named once with its start and stop routine,
// so the two sequences cannot drift apart.
#pragma once

#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace ombrix::test {

struct TTestModule {
  void (*Start)();
  void (*Stop)();
};

class TTestModulesEnvironment : public ::testing::Environment {
public:
  explicit TTestModulesEnvironment(std::vector<TTestModule> modules) : FModules(std::move(modules)) {}
  void SetUp() override {
    for (const TTestModule& m : FModules) m.Start();
  }
  void TearDown() override {
    for (auto m = FModules.rbegin(); m != FModules.rend(); ++m) m->Stop();
  }

private:
  std::vector<TTestModule> FModules;
};

inline int RunTestsWithModules(int argc, char** argv, std::vector<TTestModule> modules) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new TTestModulesEnvironment(std::move(modules)));
  return RUN_ALL_TESTS();
}

}  // namespace ombrix::test
