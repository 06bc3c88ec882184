// The console application's option check and run loop.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "runtime/NXSysUtils.h"
#include "tools/setup/SetupConsole.h"

namespace ombrix {
namespace {

// Drives TConsoleApplication through a subclass whose run step counts its calls and hands over to
// a function set by the test. One test reads options back from argument lists, the other shows
// what ends the run loop.
const TConsoleOption OptInit{'i', "init", true};
const TConsoleOption OptVersion{'v', "version", false};
const TConsoleOption OptHelp{'h', "help", false};
const std::vector<TConsoleOption> Options = {OptInit, OptVersion, OptHelp};

class TestApp : public TConsoleApplication {
public:
  using TConsoleApplication::TConsoleApplication;
  // Must be set before Run: calling an empty std::function throws.
  std::function<void(TestApp&)> Body;
  int Runs = 0;
  using TConsoleApplication::Out;

protected:
  void DoRun() override {
    ++Runs;
    Body(*this);
  }
};

TEST(SetupConsole, OptionValues) {
  struct Case {
    std::vector<std::string> Args;
    bool HasInit;
    std::string Init;
    bool HasVersion;
  };
  // A repeated option yields its last value, and only the first "=" separates name from value, so
  // "--init=a=b" gives "a=b".
  const std::vector<Case> cases = {
      {{"-i", "/a"}, true, "/a", false},
      {{"--init=/a"}, true, "/a", false},
      {{"--init="}, true, "", false},
      {{"--init=a=b"}, true, "a=b", false},
      {{"-vi", "/a"}, true, "/a", true},
      {{"-i", "/a", "--init=/b"}, true, "/b", false},
      {{"x", "-v", "y"}, false, "", true},
      {{"--version"}, false, "", true},
      {{}, false, "", false},
  };
  std::ostringstream out;
  for (const Case& c : cases) {
    TestApp app(c.Args, out);
    EXPECT_EQ(app.CheckOptions(Options), "");
    // Asked separately because an absent option and "--init=" both give an empty value.
    EXPECT_EQ(app.HasOption(OptInit), c.HasInit);
    EXPECT_EQ(app.GetOptionValue(OptInit), c.Init);
    EXPECT_EQ(app.HasOption(OptVersion), c.HasVersion);
    EXPECT_FALSE(app.HasOption(OptHelp));
  }
}

TEST(SetupConsole, RunLoopEndsOnTerminateAndOnException) {
  std::ostringstream out;
  TestApp app({}, out);
  app.Body = [](TestApp& a) {
    // Runs is raised before Body is called, so this ends the loop in its third pass.
    if (a.Runs == 3) a.Terminate();
  };
  app.Run();
  EXPECT_EQ(app.Runs, 3);

  TestApp failing({}, out);
  failing.Body = [](TestApp&) { throw Exception("Cannot write /x: Permission denied"); };
  failing.Run();
  EXPECT_EQ(failing.Runs, 1);
  EXPECT_TRUE(failing.Terminated());
  // Both applications write to this stream, so the exact match also shows that the first one
  // printed nothing.
  EXPECT_EQ(out.str(), "error: Cannot write /x: Permission denied\n");
}

}  // namespace
}  // namespace ombrix
