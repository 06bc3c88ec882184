/*
 * Parses a command line against an option table and drives the run loop around a derived class's
 * DoRun. No parse result is kept: CheckOptions, HasOption and GetOptionValue each walk the saved
 * arguments again through ParseOptions. CheckOptions passes the full table and wants the error
 * text, while the other two go through Find with a one-entry table and want the occurrence. Run
 * repeats DoRun until the termination flag is set, and an exception is reported through Fail
 * before it sets that flag.
 */
#include "tools/setup/SetupConsole.h"

#include <exception>

namespace ombrix {

namespace {

// Option points into the table handed to ParseOptions and is valid only as long as that table;
// Value is a copy.
struct TOccurrence {
  const TConsoleOption* Option;
  std::string Value;
};

const TConsoleOption* FindShort(const std::vector<TConsoleOption>& options, char c) {
  for (const TConsoleOption& o : options)
    if (o.Short != '\0' && o.Short == c) return &o;
  return nullptr;
}

const TConsoleOption* FindLong(const std::vector<TConsoleOption>& options, std::string_view name) {
  for (const TConsoleOption& o : options)
    if (!o.Long.empty() && o.Long == name) return &o;
  return nullptr;
}

// Walks the command line once: every option found, and the text of the
// first error.
std::vector<TOccurrence> ParseOptions(const std::vector<std::string>& args,
                                      const std::vector<TConsoleOption>& options,
                                      std::string& error) {
  std::vector<TOccurrence> found;
  // Keeps the first error and drops later ones; the walk goes on, so good options after a bad one
  // are still found.
  auto fail = [&error](std::string text) {
    if (error.empty()) error = std::move(text);
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const std::string pos = std::to_string(i + 1);
    // "--" ends the options: what follows is no option, whatever it starts with.
    if (a == "--") break;
    if (a.size() < 2 || a[0] != '-') continue;  // no option
    if (a[1] == '-') {
      std::string body = a.substr(2);
      size_t eq = body.find('=');
      // Without "=" eq is npos and the whole body is the name. "--dir=/etc" gives "dir" and
      // "/etc"; "--dir=" counts as having a value, an empty one.
      std::string name = body.substr(0, eq);
      const TConsoleOption* opt = FindLong(options, name);
      if (!opt) {
        fail("Invalid option at position " + pos + ": \"" + name + "\"");
      } else if (eq != std::string::npos && !opt->NeedsValue) {
        fail("Option at position " + pos + " does not allow a value: " + name);
      } else if (eq == std::string::npos && opt->NeedsValue) {
        fail("Option at position " + pos + " needs a value: " + name);
      } else {
        found.push_back({opt, eq == std::string::npos ? std::string() : body.substr(eq + 1)});
      }
      continue;
    }
    // A group of short options; only its last may take a value, the next
    // argument, when that is no option itself.
    bool haveValue = i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] != '-';
    bool usedValue = false;
    for (size_t j = 1; j < a.size(); ++j) {
      const TConsoleOption* opt = FindShort(options, a[j]);
      if (!opt) {
        fail("Invalid option at position " + pos + ": \"" + std::string(1, a[j]) + "\"");
      } else if (opt->NeedsValue) {
        // With "-vf x", where f needs a value, v is stored alone and f takes "x". In "-fv x" f is
        // not the last letter, so it is an error.
        if (j + 1 < a.size() || !haveValue) {
          fail("Option at position " + pos + " needs a value: " + std::string(1, a[j]));
        } else {
          found.push_back({opt, args[i + 1]});
          usedValue = true;
        }
      } else {
        found.push_back({opt, std::string()});
      }
    }
    if (usedValue) ++i;
  }
  return found;
}

}  // namespace

TConsoleApplication::TConsoleApplication(std::vector<std::string> args, std::ostream& out)
    : FArgs(std::move(args)), FOut(out), FErr(out) {}

TConsoleApplication::TConsoleApplication(std::vector<std::string> args, std::ostream& out, std::ostream& err)
    : FArgs(std::move(args)), FOut(out), FErr(err) {}

void TConsoleApplication::Run() {
  // A DoRun that returns without calling Terminate is simply called again.
  while (!FTerminated) {
    try {
      DoRun();
    } catch (const std::exception& e) {
      Fail(e.what());
      FTerminated = true;
    }
  }
  FOut.flush();
  FErr.flush();
}

void TConsoleApplication::Fail(const std::string& message) {
  constexpr std::string_view prefix = "error: ";
  FErr << (message.compare(0, prefix.size(), prefix) == 0 ? "" : prefix) << message << '\n';
  FFailed = true;
}

std::string TConsoleApplication::CheckOptions(const std::vector<TConsoleOption>& options) const {
  std::string error;
  ParseOptions(FArgs, options, error);
  return error;
}

TConsoleApplication::TFound TConsoleApplication::Find(const TConsoleOption& option) const {
  std::string error;
  TFound result;
  // A one-entry table makes the other options look invalid, so the error text is ignored here.
  // Later occurrences overwrite earlier ones.
  for (const TOccurrence& o : ParseOptions(FArgs, {option}, error)) {
    result.Found = true;
    result.Value = o.Value;
  }
  return result;
}

bool TConsoleApplication::HasOption(const TConsoleOption& option) const {
  return Find(option).Found;
}

std::string TConsoleApplication::GetOptionValue(const TConsoleOption& option) const {
  return Find(option).Value;
}

}  // namespace ombrix
