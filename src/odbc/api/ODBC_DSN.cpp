#include "odbc/api/ODBC_DSN.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "odbc/api/ODBC_AppStrings.h"
#include "odbc/conversion/ODBC_WideChar4.h"
#include "runtime/NXConvert.h"
#include "runtime/NXUtf8.h"

namespace ombrix {

using valuetext::SameTextAscii;
using valuetext::TrimView;

namespace {

constexpr const char* kUnixODBCInstaller = "libodbcinst.so.2";
constexpr const char* kIODBCInstaller = "libiodbcinst.so.2";
// Characters per return buffer.
constexpr int kProfileBufferChars = 4096;

// A zero-terminated string in the installer's width. Two-byte strings get
// enough zero units that a library reading four-byte units also finds a
// terminator inside the buffer.
std::vector<uint8_t> InstallerString(const AnsiString& text, TInstallerWidth width) {
  WideString w = Utf8ToWide(text);
  std::vector<uint8_t> out;
  if (width == TInstallerWidth::iwUCS4) {
    std::vector<uint32_t> u = UTF16ToUCS4(w);  // zero-terminated
    out.resize(u.size() * 4);
    std::memcpy(out.data(), u.data(), out.size());
  } else {
    w.append(3, u'\0');
    out.resize(w.size() * 2);
    std::memcpy(out.data(), w.data(), out.size());
  }
  return out;
}

}  // namespace

// ------------------------------------------------------------ loader

TODBCLibLoader::~TODBCLibLoader() {
  std::lock_guard<std::mutex> lock(FLock);
  if (FLibHandle) dlclose(FLibHandle);
  FLibHandle = nullptr;
}

void TODBCLibLoader::LoadInstallerLibrary() {
  if (FLibHandle) return;
  for (const AnsiString& name : GetLibraryNames()) {
    // The installer library keeps its ini caches in static memory and the
    // driver manager usually holds it loaded anyway: it stays mapped after
    // dlclose, so nothing of it is unmapped under a caller's feet.
    void* h = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!h) continue;
    FLibHandle = h;
    FLibraryName = name;
    BindEntryPoints();
    return;
  }
}

void TODBCLibLoader::UnloadInstallerLibrary() {
  if (!FLibHandle) return;
  ClearEntryPoints();
  dlclose(FLibHandle);
  FLibHandle = nullptr;
}

void* TODBCLibLoader::GetLibraryHandle() {
  std::lock_guard<std::mutex> lock(FLock);
  LoadInstallerLibrary();
  return FLibHandle;
}

void TODBCLibLoader::SetLibraryName(const AnsiString& name) {
  std::lock_guard<std::mutex> lock(FLock);
  if (name == FLibraryName) return;
  UnloadInstallerLibrary();
  FLibraryName = name;
}

AnsiString TODBCLibLoader::LibraryName() {
  std::lock_guard<std::mutex> lock(FLock);
  return FLibraryName;
}

void* TODBCLibLoader::Symbol(const char* name) const {
  return FLibHandle ? dlsym(FLibHandle, name) : nullptr;
}

// ------------------------------------------------------------ data sources

bool TODBCDSN::IsInstallerLibraryName(std::string_view name) {
  return name == kUnixODBCInstaller || name == kIODBCInstaller;
}

std::vector<AnsiString> TODBCDSN::InstallerLibraryNames(TUnicodeType managerWidth) {
  if (managerWidth == TUnicodeType::utUCS4) return {kIODBCInstaller, kUnixODBCInstaller};
  return {kUnixODBCInstaller, kIODBCInstaller};
}

TODBCDSN::~TODBCDSN() = default;

std::vector<AnsiString> TODBCDSN::GetLibraryNames() {
  // A configured name (always one of the installer libraries) goes first.
  std::vector<AnsiString> names;
  if (!FLibraryName.empty() && IsInstallerLibraryName(FLibraryName)) names.push_back(FLibraryName);
  for (const AnsiString& n : InstallerLibraryNames(FManagerWidth))
    if (names.empty() || names.front() != n) names.push_back(n);
  FLoadedFrom = names.front();
  return names;
}

void TODBCDSN::BindEntryPoints() {
  FSQLGetPrivateProfileStringW =
      reinterpret_cast<TGetPrivateProfileStringW>(Symbol("SQLGetPrivateProfileStringW"));
  FSQLGetPrivateProfileString =
      reinterpret_cast<TGetPrivateProfileStringA>(Symbol("SQLGetPrivateProfileString"));
  // Bound when present; the driver does not call them.
  const char* others[7] = {"SQLInstallerErrorW",   "SQLPostInstallerErrorW",
                           "SQLConfigDataSourceW", "SQLValidDSNW",
                           "SQLWriteDSNToIniW",    "SQLRemoveDSNFromIniW",
                           "SQLWritePrivateProfileStringW"};
  for (int i = 0; i < 7; ++i) FOtherEntryPoints[i] = Symbol(others[i]);
  FSQLGetConfigMode = reinterpret_cast<TGetConfigMode>(Symbol("SQLGetConfigMode"));
  FUserIniFileName = reinterpret_cast<TIniFileName>(Symbol("_odbcinst_UserINI"));
  FSystemIniFileName = reinterpret_cast<TIniFileName>(Symbol("_odbcinst_SystemINI"));
}

void TODBCDSN::ClearEntryPoints() {
  FSQLGetPrivateProfileStringW = nullptr;
  FSQLGetPrivateProfileString = nullptr;
  for (auto& p : FOtherEntryPoints) p = nullptr;
  FSQLGetConfigMode = nullptr;
  FUserIniFileName = nullptr;
  FSystemIniFileName = nullptr;
}

AnsiString TODBCDSN::TriedLibraryName() {
  std::lock_guard<std::mutex> lock(FLock);
  if (FLibHandle) return FLibraryName;
  if (!FLibraryName.empty()) return FLibraryName;
  return InstallerLibraryNames(FManagerWidth).front();
}

TInstallerWidth TODBCDSN::PreferredWidth() {
  std::lock_guard<std::mutex> lock(FLock);
  return FLibraryName == kIODBCInstaller ? TInstallerWidth::iwUCS4 : TInstallerWidth::iwUTF16;
}

int TODBCDSN::CallProfile(TInstallerWidth width, const AnsiString& section, const AnsiString* entry,
                          TProfileBuffer& buffer) {
  TGetPrivateProfileStringW fn;
  {
    std::lock_guard<std::mutex> lock(FLock);
    fn = FSQLGetPrivateProfileStringW;
  }
  if (!fn) return 0;
  std::vector<uint8_t> sec = InstallerString(section, width);
  std::vector<uint8_t> ent;
  if (entry) ent = InstallerString(*entry, width);
  // The default and the file name are the same in every call.
  static const std::vector<uint8_t> kEmpty[2] = {InstallerString("", TInstallerWidth::iwUTF16),
                                                 InstallerString("", TInstallerWidth::iwUCS4)};
  static const std::vector<uint8_t> kFile[2] = {InstallerString("odbc.ini", TInstallerWidth::iwUTF16),
                                                InstallerString("odbc.ini", TInstallerWidth::iwUCS4)};
  const size_t w = width == TInstallerWidth::iwUCS4 ? 1 : 0;
  const std::vector<uint8_t>& def = kEmpty[w];
  const std::vector<uint8_t>& file = kFile[w];
  // Room for 4096 four-byte characters whatever width the library assumes.
  // Only the units the library reports are read back, so the room is not
  // cleared (clearing 16 KB per call cost a third of reading a data source).
  if (!buffer) buffer.reset(new uint8_t[kProfileBufferChars * 4 + 4]);
  std::memset(buffer.get(), 0, 8);
  int n = 0;
  try {
    n = fn(sec.data(), entry ? ent.data() : nullptr, def.data(), buffer.get(),
           kProfileBufferChars, file.data());
  } catch (...) {
    n = 0;
  }
  if (n < 0) n = 0;
  if (n > kProfileBufferChars) n = kProfileBufferChars;
  return n;
}

namespace {

// Text of Count units of a buffer; with Count zero, up to the first zero unit.
WideString BufferText(const uint8_t* buffer, int count, TInstallerWidth width) {
  if (width == TInstallerWidth::iwUCS4) {
    std::vector<uint32_t> units(static_cast<size_t>(count));
    std::memcpy(units.data(), buffer, units.size() * 4);
    return UCS4ToUTF16(units.data(), units.size());
  }
  WideString w(static_cast<size_t>(count), u'\0');
  std::memcpy(w.data(), buffer, w.size() * 2);
  return w;
}

}  // namespace

std::vector<AnsiString> TODBCDSN::ReadDSNKeys(const AnsiString& section, TInstallerWidth& width) {
  width = TInstallerWidth::iwUnknown;
  std::vector<AnsiString> keys;
  TInstallerWidth first = PreferredWidth();
  TInstallerWidth second =
      first == TInstallerWidth::iwUCS4 ? TInstallerWidth::iwUTF16 : TInstallerWidth::iwUCS4;
  TProfileBuffer buffer;
  for (TInstallerWidth w : {first, second}) {
    int n = CallProfile(w, section, nullptr, buffer);
    if (n < 1) continue;
    // The key list: names separated by zero units.
    WideString all = BufferText(buffer.get(), n, w);
    size_t start = 0;
    for (size_t i = 0; i <= all.size(); ++i) {
      if (i == all.size() || all[i] == u'\0') {
        if (i > start) keys.push_back(WideToUtf8(all.substr(start, i - start)));
        start = i + 1;
      }
    }
    if (!keys.empty()) {
      width = w;
      break;
    }
  }
  return keys;
}

AnsiString TODBCDSN::ReadDSNValue(const AnsiString& section, const AnsiString& key,
                                  TInstallerWidth width) {
  if (width == TInstallerWidth::iwUnknown) return {};
  TProfileBuffer buffer;
  int n = CallProfile(width, section, &key, buffer);
  if (n < 1) return {};
  WideString text = BufferText(buffer.get(), n, width);
  auto zero = text.find(u'\0');
  if (zero != WideString::npos) text.resize(zero);
  return WideToUtf8(text);
}

namespace {

AnsiString UpperAscii(const AnsiString& text) {
  AnsiString out = text;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

int TODBCDSN::CallProfileAnsi(const AnsiString& section, const AnsiString* key, TAnsiBuffer& buffer) {
  TGetPrivateProfileStringA fn;
  {
    std::lock_guard<std::mutex> lock(FLock);
    fn = FSQLGetPrivateProfileString;
  }
  if (!fn) return -1;
  if (!buffer) buffer.reset(new char[static_cast<size_t>(kProfileBufferChars) + 2]);
  buffer[0] = '\0';
  try {
    return fn(section.c_str(), key ? key->c_str() : nullptr, "", buffer.get(), kProfileBufferChars, "odbc.ini");
  } catch (...) {
    return -1;
  }
}

bool TODBCDSN::ReadKeyNamesAnsi(const AnsiString& section, std::vector<AnsiString>& upper,
                                TAnsiBuffer& buffer) {
  const int n = CallProfileAnsi(section, nullptr, buffer);
  // A list that fills the buffer may have lost names at its end.
  if (n < 1 || n >= kProfileBufferChars - 1) return false;
  size_t start = 0;
  for (size_t i = 0; i <= static_cast<size_t>(n); ++i) {
    if (i == static_cast<size_t>(n) || buffer[i] == '\0') {
      if (i > start) upper.push_back(UpperAscii(AnsiString(buffer.get() + start, i - start)));
      start = i + 1;
    }
  }
  return !upper.empty();
}

namespace {

// A file's whole text; false when it is there but cannot be read whole (a
// missing file reads as empty).
bool ReadWholeFile(const AnsiString& path, std::string& text) {
  constexpr off_t kLargest = 4 << 20;
  text.clear();
  if (path.empty()) return true;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kLargest;
  if (ok) {
    text.resize(static_cast<size_t>(st.st_size) + 1);
    size_t got = 0;
    // One byte more than the file holds: a read that fills the room means
    // the file grew while read, and its end is not known.
    for (;;) {
      const size_t room = text.size() - got;
      const ssize_t n = read(fd, text.data() + got, room);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = n == 0;
        break;
      }
      got += static_cast<size_t>(n);
      if (got == text.size()) {
        ok = false;
        break;
      }
      // A regular file reads short only at its end.
      if (static_cast<size_t>(n) < room) break;
    }
    text.resize(got);
  }
  close(fd);
  return ok;
}

}  // namespace

bool TODBCDSN::SectionKeyNames(std::string_view text, const AnsiString& section,
                               std::vector<AnsiString>& upper, bool& settled) {
  // unixODBC's reader cuts lines near 1,000 bytes (the rest reads as a line
  // of its own) and ends a line at a zero byte: such files are left to it.
  constexpr size_t kLongestLine = 512;
  settled = text.find('\0') == std::string_view::npos;
  // Trimmed as the header names are (more than the installer may trim).
  const std::string_view wanted = TrimView(section);
  bool found = false, inside = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    if (end - at > kLongestLine) settled = false;
    const std::string_view raw = text.substr(at, end - at);
    const std::string_view line = TrimView(raw);
    at = end + 1;
    if (line.empty()) continue;
    if (line.front() == '[') {
      // A header: its name up to the first bracket (or the line's end), or
      // up to the last. One that does not start the line may not be a
      // header at all: it then ends no section.
      const size_t first = std::min(line.find(']'), line.size());
      const size_t last = line.rfind(']') == std::string_view::npos ? line.size() : line.rfind(']');
      const bool named = SameTextAscii(TrimView(line.substr(1, first - 1)), wanted) ||
                         SameTextAscii(TrimView(line.substr(1, last - 1)), wanted);
      inside = named || (inside && raw.front() != '[');
      found = found || named;
      continue;
    }
    if (!inside) continue;
    // Any other line may be a key: its name ends at the first '='.
    const std::string_view name = TrimView(line.substr(0, line.find('=')));
    if (!name.empty()) upper.push_back(UpperAscii(AnsiString(name)));
  }
  return found;
}

bool TODBCDSN::SectionKeyNamesInFiles(const std::vector<AnsiString>& files, const AnsiString& section,
                                      std::vector<AnsiString>& upper) {
  bool found = false;
  std::string text;
  for (const AnsiString& file : files) {
    if (!ReadWholeFile(file, text)) return false;
    bool settled = true;
    if (SectionKeyNames(text, section, upper, settled)) found = true;
    if (!settled) return false;
  }
  return found && !upper.empty();
}

namespace {

bool PlainValue(std::string_view value) {
  if (value.empty() || value.front() == ' ' || value.back() == ' ') return false;
  for (const char c : value) {
    if (c < ' ' || c > '~') return false;
    switch (c) {
      case ';': case '#': case '"': case '\'': case '\\': case '{': case '}': case '[': case ']': case '=':
        return false;
      default:
        break;
    }
  }
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool OnlyBlanks(std::string_view text) {
  return std::all_of(text.begin(), text.end(), IsBlank);
}

// The text without spaces and tabs at either end.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The section of one file's text (see PlainSection): true when the file
// holds it; Settled false when the text may read otherwise to the installer.
bool PlainSectionOfText(std::string_view text, const AnsiString& section,
                        std::vector<TODBCDSN::TFileKey>& keys, bool& settled) {
  constexpr size_t kLongestLine = 512;
  settled = text.find_first_of(std::string_view("\0\r", 2)) == std::string_view::npos;
  if (!settled) return false;
  bool found = false, inside = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.size() > kLongestLine) {
      settled = false;
      return false;
    }
    if (TrimView(line).empty()) continue;
    // A line that starts with white space or another control byte may be
    // read as a header, a key or a continuation, depending on the reader.
    if (static_cast<unsigned char>(line.front()) <= ' ') {
      settled = false;
      return false;
    }
    if (line.front() == '[') {
      const std::string_view name = line.substr(1, line.size() - 2);
      if (line.back() != ']' || name.empty() || TrimView(name).size() != name.size() ||
          name.find_first_of("[]") != std::string_view::npos) {
        settled = false;
        return false;
      }
      // Only the first section of the name counts.
      inside = !found && SameTextAscii(name, section);
      found = found || inside;
      continue;
    }
    if (!inside || line.front() == ';' || line.front() == '#') continue;
    const size_t equals = line.find('=');
    const std::string_view name = TrimView(line.substr(0, std::min(equals, line.size())));
    if (equals == std::string_view::npos || name.empty()) {
      settled = false;
      return false;
    }
    TODBCDSN::TFileKey key;
    key.Upper = UpperAscii(AnsiString(name));
    bool taken = false;
    for (const TODBCDSN::TFileKey& k : keys) taken = taken || k.Upper == key.Upper;
    if (taken) continue;
    // The installer drops blanks around "=" and at the value's end: "Key =
    // Value " reads as "Key=Value". Other white space is left to it.
    const std::string_view value = TrimBlanks(line.substr(equals + 1));
    key.Plain = OnlyBlanks(line.substr(name.size(), equals - name.size())) && PlainValue(value);
    if (key.Plain) key.Value = AnsiString(value);
    keys.push_back(std::move(key));
  }
  return found;
}

}  // namespace

bool TODBCDSN::PlainSection(const std::vector<AnsiString>& files, const AnsiString& section,
                            std::vector<TFileKey>& keys) {
  keys.clear();
  if (section.empty() || TrimView(section).size() != section.size()) return false;
  std::string text;
  for (const AnsiString& file : files) {
    if (!ReadWholeFile(file, text)) return false;
    bool settled = true;
    const bool found = PlainSectionOfText(text, section, keys, settled);
    if (!settled) return false;
    // The first file holding the section is the one read, keys or not.
    if (found) return !keys.empty();
  }
  return false;
}

bool TODBCDSN::ReadPlainSectionFromFiles(const AnsiString& section, std::vector<TFileKey>& keys) {
  TGetConfigMode configMode;
  {
    std::lock_guard<std::mutex> lock(FLock);
    configMode = FSQLGetConfigMode;
  }
  // Only in the default mode, the user's data sources before the system's.
  unsigned short mode = 0xFFFF;
  if (!configMode || !configMode(&mode) || mode != 0) return false;
  const char* user = getenv("ODBCINI");
  const char* home = getenv("HOME");
  const char* system = getenv("SYSODBCINI");
  std::vector<AnsiString> files;
  if (user && *user)
    files.emplace_back(user);
  else if (home && *home)
    files.push_back(AnsiString(home) + "/.odbc.ini");
  else
    return false;
  files.emplace_back(system && *system ? system : "/etc/odbc.ini");
  return PlainSection(files, section, keys);
}

std::vector<AnsiString> TODBCDSN::InstallerIniFiles() {
  TIniFileName userName, systemName;
  {
    std::lock_guard<std::mutex> lock(FLock);
    userName = FUserIniFileName;
    systemName = FSystemIniFileName;
  }
  std::vector<AnsiString> files;
  if (!userName || !systemName) return files;
  // The user file's name comes from the passwd entry, read into static
  // memory: one connect at a time asks.
  static std::mutex asking;
  std::lock_guard<std::mutex> lock(asking);
  // Both functions write at most a file name of the platform's longest path.
  char buffer[PATH_MAX * 2 + 16];
  for (TIniFileName fn : {userName, systemName}) {
    buffer[0] = '\0';
    try {
      fn(buffer, 0);
    } catch (...) {
      return {};
    }
    buffer[sizeof buffer - 1] = '\0';
    files.emplace_back(buffer);
  }
  return files;
}

bool TODBCDSN::ReadKeyNamesFromFiles(const AnsiString& section, std::vector<AnsiString>& upper) {
  const std::vector<AnsiString> files = InstallerIniFiles();
  if (files.empty()) return false;
  // Whichever file the installer takes the section from (the user's first,
  // or only one of them in a configuration mode), its names are among the
  // names of both: a name only the other file holds reads empty and is left
  // out like any key the section lacks.
  std::vector<AnsiString> names;
  if (!SectionKeyNamesInFiles(files, section, names)) return false;
  upper = std::move(names);
  return true;
}

bool TODBCDSN::ReadValueAnsi(const AnsiString& section, const AnsiString& key, TAnsiBuffer& buffer,
                             AnsiString& value) {
  const int n = CallProfileAnsi(section, &key, buffer);
  // Only a plain answer is taken: an empty one, one near the buffer's end
  // (the wide form cuts long values at its own length) or one that is not
  // UTF-8 are read in the wide form. odbc.ini holds UTF-8 text; unixODBC's
  // wide form widens each byte on its own (sign-extended), so a UTF-8 value
  // is taken here as written rather than garbled there.
  if (n < 1 || n >= kProfileBufferChars / 2) return false;
  const size_t length = strnlen(buffer.get(), static_cast<size_t>(n));
  if (length == 0) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(buffer.get());
  for (size_t i = 0; i < length;) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    int32_t len = 0;
    const char32_t cp = DecodeUtf8(bytes, static_cast<int32_t>(length), static_cast<int32_t>(i), len);
    // U+FFFD is an answer of its own only when the file spells it out.
    if (cp == 0xFFFD && (len != 3 || bytes[i] != 0xEF || bytes[i + 1] != 0xBF || bytes[i + 2] != 0xBD))
      return false;
    i += static_cast<size_t>(len);
  }
  value.assign(buffer.get(), length);
  return true;
}

bool TODBCDSN::DSNToConnectionString(const AnsiString& name, AnsiString& text,
                                     TConnectionStringBuilder& builder) {
  text.clear();
  if (!GetLibraryHandle()) return false;
  // unixODBC's installer names its files; iODBC's reads the files its
  // variables name. What the files do not settle is read through the
  // installer: names read from unixODBC's files are never fewer than its
  // own but may be more (a header it does not take for the section's), and
  // when none of them gives a value its key list says whether the section
  // is there.
  bool unixFiles;
  {
    std::lock_guard<std::mutex> lock(FLock);
    unixFiles = FUserIniFileName && FSystemIniFileName;
  }
  const TSectionSource files = unixFiles                          ? TSectionSource::ssNamesFromFiles
                               : LibraryName() == kIODBCInstaller ? TSectionSource::ssPlainValuesFromFiles
                                                                  : TSectionSource::ssInstaller;
  if (files != TSectionSource::ssInstaller && SectionToText(name, text, builder, files) && !text.empty())
    return true;
  return ReadSectionThroughInstaller(name, text, builder);
}

bool TODBCDSN::ReadSectionThroughInstaller(const AnsiString& name, AnsiString& text,
                                           TConnectionStringBuilder& builder) {
  text.clear();
  if (!GetLibraryHandle()) return false;
  return SectionToText(name, text, builder, TSectionSource::ssInstaller);
}

bool TODBCDSN::SectionToText(const AnsiString& name, AnsiString& text, TConnectionStringBuilder& builder,
                             TSectionSource source) {
  // Only the names the section holds are read (the installer matches names
  // without regard to case): each read goes through the file again.
  // A section holds a few keys: looked through in turn, lengths first.
  std::vector<AnsiString> present;
  std::vector<TFileKey> fileKeys;
  TAnsiBuffer narrow;
  bool complete = false;
  switch (source) {
    case TSectionSource::ssNamesFromFiles:
      if (!ReadKeyNamesFromFiles(name, present)) return false;
      complete = true;
      break;
    case TSectionSource::ssPlainValuesFromFiles:
      if (!ReadPlainSectionFromFiles(name, fileKeys)) return false;
      for (const TFileKey& k : fileKeys) present.push_back(k.Upper);
      complete = true;
      break;
    case TSectionSource::ssInstaller:
      complete = ReadKeyNamesAnsi(name, present, narrow);
      break;
  }
  // A value taken from the file, to be read once through the installer too.
  const TFileKey* fromFile = nullptr;
  AnsiString fromFileName;
  bool wideBound;
  {
    std::lock_guard<std::mutex> lock(FLock);
    wideBound = FSQLGetPrivateProfileStringW != nullptr;
  }
  TInstallerWidth width;
  // A complete narrow key list says the section is there: the wide key list
  // (an installer call that costs as much as four value reads) is read only
  // without it. The values are then read in the width the library is known
  // to speak, and in the other one if a key it holds reads empty there.
  bool widthSettled = !complete || !wideBound;
  std::vector<AnsiString> sectionKeys = present;
  if (widthSettled) {
    std::vector<AnsiString> keys = ReadDSNKeys(name, width);
    if (keys.empty()) return false;
    if (!complete) sectionKeys = keys;
  } else {
    width = PreferredWidth();
  }
  // Upper holds the name in upper case (kept by the parameter).
  auto read = [&](const AnsiString& key, const AnsiString& upper) -> AnsiString {
    const auto at = std::find(present.begin(), present.end(), upper);
    if (complete && at == present.end()) return {};
    if (!fileKeys.empty()) {
      const TFileKey& k = fileKeys[static_cast<size_t>(at - present.begin())];
      if (k.Plain) {
        if (!fromFile) {
          fromFile = &k;
          fromFileName = key;
        }
        return k.Value;
      }
    }
    AnsiString value;
    // A value of plain ASCII reads the same in the narrow form, which both
    // installers answer without the wide form's conversions around it.
    if (complete && ReadValueAnsi(name, key, narrow, value)) return value;
    value = ReadDSNValue(name, key, width);
    if (!widthSettled && value.empty()) {
      const TInstallerWidth other =
          width == TInstallerWidth::iwUCS4 ? TInstallerWidth::iwUTF16 : TInstallerWidth::iwUCS4;
      value = ReadDSNValue(name, key, other);
      if (!value.empty()) width = other;
    }
    if (!value.empty()) widthSettled = true;
    return value;
  };
  for (TConnectionStringParam* param : builder.GetFullParamList()) {
    if (param->Name.empty() || param->UpperName == "DRIVER") continue;
    const AnsiString* found = &param->Name;
    AnsiString value = read(param->Name, param->UpperName);
    for (size_t i = 0; value.empty() && i < param->Synonyms.size(); ++i) {
      value = read(param->Synonyms[i], param->UpperSynonyms[i]);
      found = &param->Synonyms[i];
    }
    if (value.empty()) continue;
    // A value the file gives in quotes is taken as quoted.
    text += *found;
    text += '=';
    if (builder.IsQuotedValue(value))
      text += value;
    else
      text += builder.QuoteValue(value);
    text += ';';
  }
  // The section's keys that no key of the driver names go along as they
  // are: the builder warns about each, and another driver's key that asks
  // for TLS refuses the connection as it does in a connection string.
  for (const AnsiString& key : sectionKeys) {
    const AnsiString trimmed = ombrix::TrimBlanks(std::string_view(key));
    if (trimmed.empty() || UpperAscii(trimmed) == "DRIVER" || builder.FindParamByName(trimmed)) continue;
    if (trimmed.find_first_of("=;{}") != AnsiString::npos) continue;
    const AnsiString value = read(trimmed, UpperAscii(trimmed));
    if (value.empty()) continue;
    text += trimmed;
    text += '=';
    text += builder.IsQuotedValue(value) ? value : builder.QuoteValue(value);
    text += ';';
  }
  if (source == TSectionSource::ssPlainValuesFromFiles) {
    // The installer must give one value taken from the files as the files
    // do: else they are not the ones it reads. Without such a value the
    // installer's own key list decides.
    AnsiString check;
    if (!fromFile || !ReadValueAnsi(name, fromFileName, narrow, check) || check != fromFile->Value) {
      text.clear();
      return false;
    }
  }
  return true;
}

// ------------------------------------------------------------ ConfigDSN

namespace {
// The installers' code for a request that could not be done.
constexpr uint32_t kInstallerRequestFailed = 11;
const char SConfigDSNRefused[] =
    "The Ombrix ODBC driver for MySQL writes no data sources through the installer: add the data source to "
    "odbc.ini with an editor or with mysqlodbcsetup (see \"Registering the driver\" in the README)";
}  // namespace

int RefuseConfigDSN() {
  using TPostInstallerError = int (*)(uint32_t, const char*);
  for (const char* name : {kUnixODBCInstaller, kIODBCInstaller}) {
    void* h = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
    if (!h) continue;
    // iODBC keeps the pointer, not the text, and unloads the driver when
    // ConfigDSN returns: its copy outlives the driver (a few bytes a call).
    if (auto post = reinterpret_cast<TPostInstallerError>(dlsym(h, "SQLPostInstallerError")))
      post(kInstallerRequestFailed, std::strcmp(name, kIODBCInstaller) == 0 ? strdup(SConfigDSNRefused) : SConfigDSNRefused);
    dlclose(h);
  }
  return 0;
}

}  // namespace ombrix
