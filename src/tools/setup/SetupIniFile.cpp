/*
 * Edits an INI file as a list of raw lines, so that untouched lines are written back byte for
 * byte. The constructor reads the file and splits it into text and line end; lookups parse the
 * lines afresh on each call, and WriteString changes or inserts single lines and sets FModified.
 * WriteAside then puts the joined text into a temporary file, whose name in FAside is the state
 * that PutInPlace and the destructor act on. PutBack works from FOriginal, the bytes read at the
 * start, and not from the lines.
 */
#include "tools/setup/SetupIniFile.h"

#include "runtime/NXFileUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>


namespace ombrix {

namespace {

// No INI file of a driver manager comes near this; a bigger file is refused
// rather than read into memory.
constexpr size_t MaxIniFileSize = 16 * 1024 * 1024;

std::string_view TrimView(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) ++b;
  size_t e = s.size();
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// Folds the letters A to Z by hand, so the result does not depend on the locale; other bytes must
// match exactly.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The section name of a header line "[name]", or false for other lines.
bool HeaderName(std::string_view line, std::string_view& name) {
  std::string_view t = TrimView(line);
  if (t.empty() || t.front() != '[') return false;
  size_t close = t.find(']');
  if (close == std::string_view::npos) return false;
  // Text after the first "]" is ignored and blanks inside the brackets are dropped: "[ mysql ] x"
  // names the section "mysql".
  name = TrimView(t.substr(1, close - 1));
  return true;
}

bool IsComment(std::string_view line) {
  std::string_view t = TrimView(line);
  return !t.empty() && (t.front() == ';' || t.front() == '#');
}

bool IsBlank(std::string_view line) { return TrimView(line).empty(); }

// The key of a "key = value" line, or false for other lines.
bool KeyOf(std::string_view line, std::string_view& key, std::string_view& value) {
  // A commented-out setting such as ";Port=1" holds a "=" too and must not be found as a key.
  if (IsComment(line)) return false;
  // The first "=" splits the line, so a value may hold more of them: "Opt=a=b" gives "Opt" and
  // "a=b".
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  key = TrimView(line.substr(0, eq));
  value = TrimView(line.substr(eq + 1));
  return true;
}

std::string ErrorText(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + std::strerror(err);
}

[[noreturn]] void Fail(const std::string& what, const std::string& path, int err) {
  throw EIniFileError(ErrorText(what, path, err));
}

// These characters would change how the written line is split or recognised when the file is read
// again.
void CheckName(std::string_view name, const char* what) {
  if (TrimView(name).empty() || name.find_first_of("\r\n[]=", 0) != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    throw EIniFileError(std::string("invalid INI ") + what + " name");
}

// Closes a descriptor and removes a temporary file unless released.
}  // namespace

TSetupIniFile::TSetupIniFile(std::string path, unsigned newFileMode)
    : FPath(std::move(path)), FMode(newFileMode & 07777) {
  struct stat st {};
  // lstat looks at the path itself, so a symbolic link is seen as a link. A missing file leaves
  // the object empty, with the mode given by the caller.
  if (::lstat(FPath.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    Fail("Cannot open", FPath, errno);
  }
  if (S_ISLNK(st.st_mode))
    throw EIniFileError("Cannot open " + FPath + ": it is a symbolic link, not a file");
  if (!S_ISREG(st.st_mode)) throw EIniFileError("Cannot open " + FPath + ": it is not a file");
  // The path may change between lstat and open: O_NOFOLLOW refuses a link put there since, and
  // O_NONBLOCK keeps the open from hanging on a FIFO. The fstat below checks the type again on the
  // opened file.
  int fd = ::open(FPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) Fail("Cannot open", FPath, errno);
  std::string text;
  int err = 0;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw EIniFileError("Cannot open " + FPath + ": it is not a file");
  } else {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        err = errno;
        break;
      }
      if (n == 0) break;
      // The limit is tested before the append, so the text held in memory never exceeds it, even
      // if the file grows while it is read.
      if (text.size() + static_cast<size_t>(n) > MaxIniFileSize) {
        ::close(fd);
        throw EIniFileError("Cannot read " + FPath + ": the file is too large");
      }
      text.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  if (err != 0) Fail("Cannot read", FPath, err);
  FExists = true;
  FExisted = true;
  FOriginal = text;
  // The mode and owner of the existing file replace the defaults, so that the file written in its
  // place can carry them on.
  FMode = st.st_mode & 07777;
  FOwner = static_cast<long>(st.st_uid);
  FGroup = static_cast<long>(st.st_gid);

  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    TLine line;
    if (nl == std::string::npos) {
      line.Text = text.substr(pos);
      pos = text.size();
    } else {
      size_t end = nl;
      // "a\r\nb" becomes the line "a" with end "\r\n" and the line "b" with an empty end. Keeping
      // the end per line preserves files with mixed line ends.
      if (end > pos && text[end - 1] == '\r') {
        --end;
        line.End = "\r\n";
      } else {
        line.End = "\n";
      }
      line.Text = text.substr(pos, end - pos);
      pos = nl + 1;
    }
    FLines.push_back(std::move(line));
  }
}

int TSetupIniFile::FindSection(std::string_view section) const {
  for (size_t i = 0; i < FLines.size(); ++i) {
    std::string_view name;
    if (HeaderName(FLines[i].Text, name) && SameText(name, section)) return static_cast<int>(i);
  }
  return -1;
}

// The header itself is not tested, since the search starts behind it; without a further header the
// result is the number of lines.
size_t TSetupIniFile::SectionEnd(size_t header) const {
  size_t i = header + 1;
  std::string_view name;
  while (i < FLines.size() && !HeaderName(FLines[i].Text, name)) ++i;
  return i;
}

int TSetupIniFile::FindKey(size_t header, std::string_view key) const {
  size_t end = SectionEnd(header);
  for (size_t i = header + 1; i < end; ++i) {
    std::string_view k, v;
    if (KeyOf(FLines[i].Text, k, v) && SameText(k, key)) return static_cast<int>(i);
  }
  return -1;
}

std::string TSetupIniFile::LineEnd() const {
  // New lines follow the file's own line ends.
  for (const TLine& l : FLines)
    if (!l.End.empty()) return l.End;
  return "\n";
}

bool TSetupIniFile::SectionExists(std::string_view section) const {
  return FindSection(section) >= 0;
}

bool TSetupIniFile::ReadString(std::string_view section, std::string_view key,
                               std::string& value) const {
  int header = FindSection(section);
  if (header < 0) return false;
  int line = FindKey(static_cast<size_t>(header), key);
  if (line < 0) return false;
  std::string_view k, v;
  KeyOf(FLines[static_cast<size_t>(line)].Text, k, v);
  value.assign(v);
  return true;
}

void TSetupIniFile::WriteString(std::string_view section, std::string_view key,
                                std::string_view value) {
  CheckName(section, "section");
  CheckName(key, "key");
  if (value.find_first_of("\r\n", 0) != std::string_view::npos ||
      value.find('\0') != std::string_view::npos)
    throw EIniFileError("invalid INI value for key " + std::string(key));
  std::string text = std::string(key) + "=" + std::string(value);
  std::string eol = LineEnd();

  int header = FindSection(section);
  if (header < 0) {
    // A new section at the end, after a blank line.
    if (!FLines.empty()) {
      // A last line without a line end gets one first, or the new header would be joined to its
      // text.
      if (FLines.back().End.empty()) FLines.back().End = eol;
      if (!IsBlank(FLines.back().Text)) FLines.push_back({std::string(), eol});
    }
    FLines.push_back({"[" + std::string(section) + "]", eol});
    FLines.push_back({std::move(text), eol});
    FModified = true;
    return;
  }
  int line = FindKey(static_cast<size_t>(header), key);
  if (line >= 0) {
    std::string_view k, v;
    KeyOf(FLines[static_cast<size_t>(line)].Text, k, v);
    // Both sides are compared trimmed. On a match the line keeps its spacing and FModified stays
    // as it was, so a repeated setup need not rewrite the file.
    if (v == TrimView(value)) return;
    FLines[static_cast<size_t>(line)].Text = std::move(text);
    FModified = true;
    return;
  }
  // After the section's last key (or its header): blank lines and comments
  // that end a section usually introduce the next one.
  size_t after = static_cast<size_t>(header);
  size_t end = SectionEnd(after);
  for (size_t i = after + 1; i < end; ++i)
    if (!IsBlank(FLines[i].Text) && !IsComment(FLines[i].Text)) after = i;
  // The new line goes behind this one, which may be the unterminated last line of the file.
  if (FLines[after].End.empty()) FLines[after].End = eol;
  FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(after + 1), TLine{std::move(text), eol});
  FModified = true;
}

std::string TSetupIniFile::Text() const {
  std::string out;
  for (const TLine& l : FLines) {
    out += l.Text;
    out += l.End;
  }
  return out;
}

TSetupIniFile::~TSetupIniFile() {
  // FAside is empty once the file has been renamed or its rename has failed, so only an abandoned
  // temporary file is removed.
  if (!FAside.empty()) ::unlink(FAside.c_str());
}

namespace {

struct TOwnerAndMode {
  long Owner;
  long Group;
  unsigned Mode;
};

// The new file takes the old one's owner (when the superuser writes it)
// and mode before any byte is written.
int TakeOwnerAndMode(int fd, void* context) {
  const auto& o = *static_cast<const TOwnerAndMode*>(context);
  // An id of -1 tells fchown to leave that owner or group as it is. The mode is set afterwards
  // because a change of owner can clear the set-user-ID and set-group-ID bits.
  if (::geteuid() == 0 && (o.Owner >= 0 || o.Group >= 0))
    if (::fchown(fd, static_cast<uid_t>(o.Owner), static_cast<gid_t>(o.Group)) != 0) return errno;
  if (::fchmod(fd, static_cast<mode_t>(o.Mode)) != 0) return errno;
  return 0;
}

}  // namespace

int TSetupIniFile::WriteBeside(const std::string& text, std::string& name) const {
  TOwnerAndMode owner{FOwner, FGroup, FMode};
  return WriteFileBeside(FPath, text.data(), text.size(), name, TakeOwnerAndMode, &owner);
}

void TSetupIniFile::WriteAside() {
  // With a file already waiting in FAside a second call does nothing, so no temporary file is lost
  // track of.
  if (!FModified || !FAside.empty()) return;
  std::string name;
  if (const int err = WriteBeside(Text(), name)) Fail("Cannot write", FPath, err);
  FAside = name;
}

void TSetupIniFile::PutInPlace() {
  if (FAside.empty()) return;
  if (::rename(FAside.c_str(), FPath.c_str()) != 0) {
    // errno is saved first, since the unlink below may overwrite it.
    const int err = errno;
    ::unlink(FAside.c_str());
    FAside.clear();
    Fail("Cannot write", FPath, err);
  }
  FAside.clear();
  const size_t slash = FPath.rfind('/');
  // The slash is kept so that a file in the root folder works: "/odbc.ini" gives "/",
  // "etc/odbc.ini" gives "etc/", and a bare name gives ".".
  const std::string dir = slash == std::string::npos ? std::string(".") : FPath.substr(0, slash + 1);
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    // The rename is on disk once the folder is.
    (void)::fsync(dfd);
    ::close(dfd);
  }
  FExists = true;
  FModified = false;
}

void TSetupIniFile::PutBack() {
  if (!FExisted) {
    // A file that is already gone is the state wanted here, so ENOENT is no error.
    if (::unlink(FPath.c_str()) != 0 && errno != ENOENT) Fail("Cannot remove", FPath, errno);
    FExists = false;
    return;
  }
  std::string name;
  // The old text takes the same way as the new one, a file beside and then a rename, so a failed
  // write leaves the current file in place.
  if (const int err = WriteBeside(FOriginal, name)) Fail("Cannot write", FPath, err);
  if (::rename(name.c_str(), FPath.c_str()) != 0) {
    const int err = errno;
    ::unlink(name.c_str());
    Fail("Cannot write", FPath, err);
  }
}

void TSetupIniFile::UpdateFile() {
  WriteAside();
  PutInPlace();
}

}  // namespace ombrix
