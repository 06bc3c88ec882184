// Data sources: the driver manager's installer library, loaded by file name on
// first use (it is not linked), and the reading of a data-source section of
// odbc.ini through its SQLGetPrivateProfileStringW.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "odbc/api/ODBC_Types.h"
#include "provider/NXConnectionString.h"

namespace ombrix {

// Loads one library by file name and binds its entry points.
class TODBCLibLoader {
public:
  TODBCLibLoader() = default;
  virtual ~TODBCLibLoader();
  TODBCLibLoader(const TODBCLibLoader&) = delete;
  TODBCLibLoader& operator=(const TODBCLibLoader&) = delete;

  // The loaded library, loading it when none is; null when loading fails
  // (every call tries again while none is loaded).
  void* GetLibraryHandle();
  // Changes the library to load; a loaded library of another name is unloaded.
  void SetLibraryName(const AnsiString& name);
  // The name set, or the name the library was loaded with; empty otherwise.
  AnsiString LibraryName();

protected:
  virtual void BindEntryPoints() = 0;
  // The file names to try, in order.
  virtual std::vector<AnsiString> GetLibraryNames() = 0;
  virtual void ClearEntryPoints() = 0;
  void* Symbol(const char* name) const;
  void LoadInstallerLibrary();
  void UnloadInstallerLibrary();

  std::mutex FLock;
  void* FLibHandle = nullptr;
  AnsiString FLibraryName;
};

// The width of the installer library's wide characters.
enum class TInstallerWidth : uint8_t { iwUnknown, iwUTF16, iwUCS4 };

// The installer library of the driver managers, read for data sources.
class TODBCDSN : public TODBCLibLoader {
public:
  // The installer libraries the driver may load: unixODBC's and iODBC's.
  static bool IsInstallerLibraryName(std::string_view name);
  // The installer library of a driver manager width: UTF-16 is unixODBC's.
  static std::vector<AnsiString> InstallerLibraryNames(TUnicodeType managerWidth);

  explicit TODBCDSN(TUnicodeType managerWidth = TUnicodeType::utUnknown)
      : FManagerWidth(managerWidth) {}
  ~TODBCDSN() override;

  // Reads the section Name of odbc.ini as connection-string text: every key
  // of the builder's full key list (DRIVER excepted) found under its name or
  // a synonym, as "name=value;". False when the section does not exist or no
  // installer library answers.
  bool DSNToConnectionString(const AnsiString& name, AnsiString& text,
                             TConnectionStringBuilder& builder);
  // The section's key names; empty when the section does not exist.
  std::vector<AnsiString> ReadDSNKeys(const AnsiString& section, TInstallerWidth& width);
  AnsiString ReadDSNValue(const AnsiString& section, const AnsiString& key, TInstallerWidth width);
  // The file name last tried or loaded, for error messages.
  AnsiString TriedLibraryName();

  // The width the loaded library is expected to speak first.
  TInstallerWidth PreferredWidth();

  // The section read through the installer alone, its key list first, as
  // DSNToConnectionString reads it when the files do not settle it.
  bool ReadSectionThroughInstaller(const AnsiString& name, AnsiString& text,
                                   TConnectionStringBuilder& builder);

  // One key of a section as a file gives it: its name upper-cased, its value
  // and whether the value is plain (see PlainSection).
  struct TFileKey {
    AnsiString Upper;
    AnsiString Value;
    bool Plain = false;
  };
  // The first section named Section (any case) of the first file that holds
  // it, its keys in file order (a later key of the same name is not taken),
  // as iODBC's installer reads it; false when no file holds it with a key or
  // a file holds anything the installer might read otherwise (an indented
  // line, a header not of the form "[name]", a key line without '=',
  // carriage returns, zero bytes, very long lines). Spaces and tabs around
  // '=' and at the line's end are dropped, as the installer drops them. A
  // value is plain when it is then printable ASCII without white space at
  // either end and without the characters that have meanings of their own
  // (comments, quotes, braces, brackets, '=', '\\'): only such values are
  // read from the file.
  static bool PlainSection(const std::vector<AnsiString>& files, const AnsiString& section,
                           std::vector<TFileKey>& keys);

  // The user and the system odbc.ini as the loaded installer names them;
  // empty when it has no way to say (iODBC's library).
  std::vector<AnsiString> InstallerIniFiles();
  // The key names (upper-cased) of every section of an ini text whose
  // header names Section (any case) by either reading of its brackets; true
  // when such a header is there. Lenient on purpose: a line that may be a
  // key counts as one and a line that may not be a header ends no section,
  // so the names are never fewer than the installer's. Settled is false
  // for a text the installer may read otherwise (very long lines, zero bytes).
  static bool SectionKeyNames(std::string_view text, const AnsiString& section,
                              std::vector<AnsiString>& upper, bool& settled);
  // The key names of Section in the given files, read once each; false when
  // a file cannot be read whole or no file holds the section with a key.
  static bool SectionKeyNamesInFiles(const std::vector<AnsiString>& files, const AnsiString& section,
                                     std::vector<AnsiString>& upper);

protected:
  void BindEntryPoints() override;
  std::vector<AnsiString> GetLibraryNames() override;
  void ClearEntryPoints() override;

private:
  using TGetPrivateProfileStringW = int (*)(const void* section, const void* entry,
                                            const void* defValue, void* buffer, int bufferSize,
                                            const void* fileName);
  using TGetPrivateProfileStringA = int (*)(const char* section, const char* entry,
                                            const char* defValue, char* buffer, int bufferSize,
                                            const char* fileName);
  // The section's key names, upper-cased, through the narrow entry point
  // (iODBC's wide key list loses names at its end); false when that list is
  // not there or may be incomplete.
  using TAnsiBuffer = std::unique_ptr<char[]>;
  bool ReadKeyNamesAnsi(const AnsiString& section, std::vector<AnsiString>& upper,
                        TAnsiBuffer& buffer);
  // The section's key names read from the user and system odbc.ini that the
  // installer itself names (unixODBC's library exports the two functions its
  // own tools use); false without them or when the files do not settle it.
  // unixODBC keeps every key-list answer in its value cache, where later
  // lookups walk past it: a key list per connect made each connect slower.
  bool ReadKeyNamesFromFiles(const AnsiString& section, std::vector<AnsiString>& upper);
  // Where a section's key names and values come from: the installer; the
  // key names from the files unixODBC's installer names, the values from
  // it; the plain values from the files iODBC reads, the others from it.
  enum class TSectionSource : uint8_t { ssInstaller, ssNamesFromFiles, ssPlainValuesFromFiles };
  // The section as connection-string text.
  bool SectionToText(const AnsiString& name, AnsiString& text, TConnectionStringBuilder& builder,
                     TSectionSource source);
  // The section's keys from the files iODBC's installer reads (ODBCINI or
  // ~/.odbc.ini, then SYSODBCINI or /etc/odbc.ini), in its default
  // configuration mode only; false when the files do not settle it.
  bool ReadPlainSectionFromFiles(const AnsiString& section, std::vector<TFileKey>& keys);
  // The narrow entry point's answer for a key (nullptr: the section's key
  // list) into buffer (made on first use): its length, or -1 when the
  // installer has no narrow entry point or the call failed.
  int CallProfileAnsi(const AnsiString& section, const AnsiString* key, TAnsiBuffer& buffer);
  // A value through the narrow entry point, when its answer is UTF-8 text
  // well inside the buffer (the file's own bytes; the wide form gives plain
  // ASCII alike and garbles other UTF-8 under unixODBC).
  bool ReadValueAnsi(const AnsiString& section, const AnsiString& key, TAnsiBuffer& buffer,
                     AnsiString& value);
  // Room for a reply of the installer, made on first use and not cleared.
  using TProfileBuffer = std::unique_ptr<uint8_t[]>;
  int CallProfile(TInstallerWidth width, const AnsiString& section, const AnsiString* entry,
                  TProfileBuffer& buffer);

  TUnicodeType FManagerWidth;
  TGetPrivateProfileStringW FSQLGetPrivateProfileStringW = nullptr;
  TGetPrivateProfileStringA FSQLGetPrivateProfileString = nullptr;
  void* FOtherEntryPoints[7] = {};
  using TGetConfigMode = int (*)(unsigned short* mode);
  TGetConfigMode FSQLGetConfigMode = nullptr;
  using TIniFileName = int (*)(char* fileName, int verify);
  TIniFileName FUserIniFileName = nullptr;
  TIniFileName FSystemIniFileName = nullptr;
  AnsiString FLoadedFrom;
};

// ConfigDSN's answer to the installer: data sources are not written through
// the driver. Posts that as an installer error to each installer library
// already loaded (the one calling the driver among them), so that
// SQLConfigDataSource's caller reads why it failed; returns FALSE.
int RefuseConfigDSN();

}  // namespace ombrix
