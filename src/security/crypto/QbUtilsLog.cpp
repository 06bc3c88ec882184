// The library's logger, the debug log file and the wildcard mask matcher.
#include <fcntl.h>
#include <unistd.h>

#include <ctime>

#include "security/crypto/QbUtils.h"

namespace ombrix {

// ---------------------------------------------------------------- logger

void TQbLogger::LogDebug(const AnsiString& message) {
  // Handlers run while the lock is held, so calls from several threads reach them one at a time.
  // The mutex is recursive so that a handler may log to the same logger again from its own thread;
  // a plain mutex would deadlock there.
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (OnDebug) OnDebug(this, message);
}

void TQbLogger::LogInformation(const AnsiString& message) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (OnInformation) OnInformation(this, message);
}

void TQbLogger::LogWarning(const AnsiString& message) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (OnWarning) OnWarning(this, message);
}

void TQbLogger::LogError(const AnsiString& message, const Exception* e) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (OnLogError) OnLogError(this, message, e);
}

void Log::LogDebug(TQbLogger* logger, const AnsiString& message) {
  if (logger) logger->LogDebug(message);
}
// The text is formatted only when there is a logger, so with a null logger the arguments are never
// expanded and the call does nothing.
void Log::LogDebug(TQbLogger* logger, const AnsiString& fmt, std::initializer_list<TVarRec> args) {
  if (logger) logger->LogDebug(Format(fmt, args));
}
void Log::LogInformation(TQbLogger* logger, const AnsiString& message) {
  if (logger) logger->LogInformation(message);
}
void Log::LogInformation(TQbLogger* logger, const AnsiString& fmt,
                         std::initializer_list<TVarRec> args) {
  if (logger) logger->LogInformation(Format(fmt, args));
}
void Log::LogWarning(TQbLogger* logger, const AnsiString& message) {
  if (logger) logger->LogWarning(message);
}
void Log::LogWarning(TQbLogger* logger, const AnsiString& fmt, std::initializer_list<TVarRec> args) {
  if (logger) logger->LogWarning(Format(fmt, args));
}
void Log::LogError(TQbLogger* logger, const AnsiString& message, const Exception* e) {
  if (!logger) return;
  // The exception's text goes on a second line of the message, and the exception itself is still
  // passed on for handlers that need the object.
  if (e) logger->LogError(message + "\r\n" + e->what(), e);
  else logger->LogError(message, nullptr);
}
void Log::LogError(TQbLogger* logger, const AnsiString& fmt, std::initializer_list<TVarRec> args,
                   const Exception* e) {
  if (!logger) return;
  // Going through the overload above appends the exception text exactly once.
  LogError(logger, Format(fmt, args), e);
}

// ---------------------------------------------------------------- debug log file

namespace {
std::mutex& LogMessageLock() {
  static std::mutex lock;
  return lock;
}
// Hold LogMessageLock while using the returned reference, since it is the shared string itself.
// Being a local static, it is built on first use and so is ready even during static
// initialisation.
AnsiString& LogFilePath() {
  static AnsiString path;
  return path;
}
}  // namespace

// An empty path turns file logging off again.
void SetLogMessageFile(const AnsiString& path) {
  std::lock_guard<std::mutex> g(LogMessageLock());
  LogFilePath() = path;
}

AnsiString LogMessageFile() {
  std::lock_guard<std::mutex> g(LogMessageLock());
  return LogFilePath();
}

// Opens, appends and closes the file on each call, so a changed path takes effect with the next
// message. The lock is held throughout, which keeps lines from different threads from mixing.
void LogMessage(const AnsiString& message) {
  try {
    std::lock_guard<std::mutex> g(LogMessageLock());
    if (LogFilePath().empty()) return;
    // The mode counts only when the file is created; an existing file keeps its permissions.
    int fd = ::open(LogFilePath().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    // Short date d/m/y and long time hh:nn:ss of the default format settings.
    AnsiString line = Format("%d/%d/%.2d %.2d:%.2d:%.2d\t",
                             {t.tm_mday, t.tm_mon + 1, t.tm_year % 100, t.tm_hour, t.tm_min, t.tm_sec}) +
                      message + "\r\n";
    const char* p = line.data();
    size_t left = line.size();
    // write may accept only part of the line, so the loop continues from the first unwritten byte.
    // On an error the rest of the line is dropped.
    while (left > 0) {
      ssize_t n = ::write(fd, p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
    ::close(fd);
  } catch (...) {
    // Logging never raises.
  }
}

// ---------------------------------------------------------------- masks

namespace {

// Folds ASCII letters only; other bytes compare exactly.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

[[noreturn]] void InvalidMask(const AnsiString& mask, size_t pos) {
  throw Exception(Format("'%s' is an invalid mask at (%d)", {mask, static_cast<int>(pos)}));
}

// The set holds one bit per byte value: 'A' is 65, so it is bit 1 of byte 8. Negation is applied
// here, leaving the stored bits as written in the mask.
bool InSet(const TQbMask::TMaskState& s, char c) {
  auto u = static_cast<unsigned char>(Upper(c));
  bool in = (s.CharSet[u >> 3] >> (u & 7)) & 1;
  return s.Negate ? !in : in;
}

// Literal 0 is the end state and accepts only the position just past the text. Other states need a
// character there. Mask literals are already upper case, so only the text is folded.
bool Accepts(const TQbMask::TMaskState& s, const AnsiString& text, size_t pos) {
  using K = TQbMask::TMaskState::Kind;
  if (s.StateKind == K::msLiteral) {
    if (s.Literal == 0) return pos == text.size();
    return pos < text.size() && Upper(text[pos]) == s.Literal;
  }
  if (pos >= text.size()) return false;
  if (s.StateKind == K::msAny) return true;
  return InSet(s, text[pos]);
}

}  // namespace

// Compiles the mask into a list of states, one per character to match plus an end state. A '*'
// adds no state but sets SkipTo on the next one, so "a*b" becomes A, B with SkipTo, end.
TQbMask::TQbMask(const AnsiString& mask) {
  constexpr int kMaxSkip = 30;
  int skips = 0;
  TMaskState cur;
  auto write = [&](size_t pos) {
    // Counts states with SkipTo, so "**" counts once; the 31st raises.
    if (cur.SkipTo && ++skips > kMaxSkip) InvalidMask(mask, pos);
    FStates.push_back(cur);
    cur = TMaskState();
  };
  size_t i = 0;
  while (i < mask.size()) {
    char c = mask[i];
    if (c == '*') {
      cur.SkipTo = true;
      ++i;
    } else if (c == '?') {
      if (!cur.SkipTo) {
        cur.StateKind = TMaskState::Kind::msAny;
        write(i + 1);
      }
      ++i;
    } else if (c == '[') {
      cur.StateKind = TMaskState::Kind::msSet;
      cur.CharSet.assign(32, 0);
      ++i;
      if (i < mask.size() && mask[i] == '!') {
        cur.Negate = true;
        ++i;
      }
      bool members = false, closed = false;
      // The last member, used as the start of a range; -1 means none yet, so a set opening with
      // '-' is invalid.
      int prev = -1;
      while (i < mask.size()) {
        char m = mask[i];
        if (m == ']') {
          closed = true;
          break;
        }
        if (m == '-') {
          if (prev < 0 || i + 1 >= mask.size()) InvalidMask(mask, i + 1);
          ++i;
          auto hi = static_cast<unsigned char>(Upper(mask[i]));
          // For "[a-c]" this sets bits 65 to 67. A reversed range adds nothing.
          for (int k = prev; k <= hi; ++k) cur.CharSet[static_cast<size_t>(k) >> 3] |= uint8_t(1u << (k & 7));
          prev = hi;
        } else {
          auto u = static_cast<unsigned char>(Upper(m));
          cur.CharSet[u >> 3] |= uint8_t(1u << (u & 7));
          prev = u;
        }
        members = true;
        ++i;
      }
      if (!closed || !members) InvalidMask(mask, i + 1);
      ++i;  // past ']'
      write(i);
    } else {
      cur.StateKind = TMaskState::Kind::msLiteral;
      cur.Literal = Upper(c);
      ++i;
      write(i);
    }
  }
  // The end state is written even for an empty mask, which then matches only empty text. After a
  // trailing '*' it carries SkipTo and so accepts any remaining text.
  cur.StateKind = TMaskState::Kind::msLiteral;
  cur.Literal = 0;
  write(mask.size() + 1);
}

// Runs the states from the given one, taking the earliest fit for each SkipTo state and pushing a
// restart one character further on. False means only that this path failed; Matches then tries the
// saved ones.
bool TQbMask::MatchFrom(const AnsiString& text, size_t pos, size_t state,
                        std::vector<std::pair<size_t, size_t>>& stack,
                        std::vector<bool>& tried) const {
  for (size_t s = state; s < FStates.size(); ++s) {
    const TMaskState& st = FStates[s];
    if (st.SkipTo) {
      while (pos < text.size() && !Accepts(st, text, pos)) ++pos;
      // Each (position, state) restart is tried once, which keeps the
      // backtracking polynomial for masks with many stars.
      size_t key = (pos + 1) * FStates.size() + s;
      if (pos < text.size() && !tried[key]) {
        tried[key] = true;
        stack.emplace_back(pos + 1, s);
      }
    }
    // If the skip above ran off the text, only the end state can still accept.
    if (!Accepts(st, text, pos)) return false;
    ++pos;
  }
  return true;
}

bool TQbMask::Matches(const AnsiString& text) const {
  std::vector<std::pair<size_t, size_t>> stack;
  std::vector<bool> tried((text.size() + 2) * FStates.size(), false);
  if (MatchFrom(text, 0, 0, stack, tried)) return true;
  // Resumes the latest restart first. With "*ab" on "aab", the first try takes the 'a' at 0 and
  // fails on the next 'a'; the restart at position 1 finds "ab" and reaches the end.
  while (!stack.empty()) {
    auto [pos, state] = stack.back();
    stack.pop_back();
    if (MatchFrom(text, pos, state, stack, tried)) return true;
  }
  return false;
}

// Compiles the mask on every call and raises if it is invalid. To test many texts, keep one
// TQbMask, as Matches leaves it unchanged.
bool QbMatchesMask(const AnsiString& text, const AnsiString& mask) {
  TQbMask m(mask);
  return m.Matches(text);
}

}  // namespace ombrix
