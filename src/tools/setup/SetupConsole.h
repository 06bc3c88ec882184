// A small console application: the command line, checked against a table of
// short and long options, a title, and a run loop that calls DoRun until the
// application is told to terminate. An exception that leaves DoRun is
// reported on the error output as one line, ends the run and marks it failed.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix {

// One accepted option: a short letter and a long name (either may be
// empty) and whether it takes a value.
struct TConsoleOption {
  char Short;
  std::string_view Long;
  bool NeedsValue;
};

class TConsoleApplication {
public:
  // Errors go to err; without it, to out as well.
  TConsoleApplication(std::vector<std::string> args, std::ostream& out);
  TConsoleApplication(std::vector<std::string> args, std::ostream& out, std::ostream& err);
  virtual ~TConsoleApplication() = default;
  TConsoleApplication(const TConsoleApplication&) = delete;
  TConsoleApplication& operator=(const TConsoleApplication&) = delete;

  void Initialize() {}
  void Run();
  void Terminate() { FTerminated = true; }
  bool Terminated() const { return FTerminated; }
  // Whether the run met an error (reported by Fail or by an exception).
  bool Failed() const { return FFailed; }

  const std::string& Title() const { return FTitle; }
  void SetTitle(std::string title) { FTitle = std::move(title); }

  // Checks the command line against the accepted options: short options
  // after "-" (several may share one "-"; one that takes a value must come
  // last and takes the next argument, which must not start with "-"), long
  // options after "--" (a value after "="). Case matters. Arguments that are
  // no options are ignored, and so is everything after "--". Answers the error text of the first bad option,
  // or an empty text.
  std::string CheckOptions(const std::vector<TConsoleOption>& options) const;
  // Whether the option occurs, and its value (of its last occurrence).
  bool HasOption(const TConsoleOption& option) const;
  std::string GetOptionValue(const TConsoleOption& option) const;

protected:
  virtual void DoRun() = 0;
  std::ostream& Out() { return FOut; }
  // Reports an error on the error output as one line, after the program's
  // one prefix "error: " (unless the text has it), and marks the run failed.
  void Fail(const std::string& message);
  const std::vector<std::string>& Args() const { return FArgs; }

private:
  struct TFound {
    bool Found = false;
    std::string Value;
  };
  TFound Find(const TConsoleOption& option) const;

  std::vector<std::string> FArgs;  // without the program's own name
  std::ostream& FOut;
  std::ostream& FErr;
  std::string FTitle;
  bool FTerminated = false;
  bool FFailed = false;
};

}  // namespace ombrix
