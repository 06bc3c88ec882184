// The INI files of the driver manager ("odbcinst.ini", "odbc.ini") as the
// setup program updates them: the file is read whole, keys are set in place,
// and the result replaces the file in one step. Everything that is not
// written keeps its bytes: other sections and keys, comments, blank lines,
// spacing and line ends.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/NXSysUtils.h"

namespace ombrix {

OMBRIX_DECLARE_EXCEPTION(EIniFileError, Exception);

class TSetupIniFile {
public:
  // Reads the file when it exists; a missing file starts empty and is
  // created with newFileMode. A path that is a symbolic link or no regular
  // file, or a file that cannot be read, is refused with EIniFileError.
  explicit TSetupIniFile(std::string path, unsigned newFileMode = 0644);
  // A file written aside and not put in place is removed.
  ~TSetupIniFile();
  TSetupIniFile(const TSetupIniFile&) = delete;
  TSetupIniFile& operator=(const TSetupIniFile&) = delete;

  const std::string& FileName() const { return FPath; }

  // Section and key names are compared without regard to ASCII case, as the
  // driver managers do; the first of several equal sections or keys counts.
  bool SectionExists(std::string_view section) const;
  bool ReadString(std::string_view section, std::string_view key, std::string& value) const;

  // Sets a key: an existing key line is replaced (left alone when it already
  // holds the value), a new key goes after the last key of its section, a new
  // section at the end of the file. Names holding a line break, "[", "]" or
  // "=" and values holding a line break or a NUL character are refused.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);

  // The file's text as it would be written.
  std::string Text() const;
  // Whether UpdateFile would write.
  bool Modified() const { return FModified; }
  // The owner and group a new file gets when the superuser writes it (an
  // existing file keeps its own).
  void SetNewFileOwner(long owner, long group) {
    if (!FExists) {
      FOwner = owner;
      FGroup = group;
    }
  }

  // Writes the file when something changed: into a new file in the same
  // directory, flushed to disk, then renamed over the old one, so the file is
  // at every moment either the old or the new text. An existing file keeps
  // its permissions and owner; a new one gets the mode given when the object
  // was made (0644 unless said otherwise: readable by everybody, as the
  // driver manager's system files must be).
  void UpdateFile();
  // UpdateFile in two steps, so that several files change together: the new
  // text goes into a file of its own beside the file, flushed to disk (what
  // can fail for want of space happens here, the file untouched), and is
  // then renamed over the file. Nothing is written when nothing changed.
  void WriteAside();
  void PutInPlace();
  // After PutInPlace: the text read at the start goes back in its place
  // (a file that did not exist is removed again).
  void PutBack();

private:
  struct TLine {
    std::string Text;  // the line without its line end
    std::string End;   // "\n", "\r\n" or "" (last line without a line end)
  };
  // Index of the first line of the section's header, or -1.
  int FindSection(std::string_view section) const;
  // One past the section's last line (the next header or the end).
  size_t SectionEnd(size_t header) const;
  int FindKey(size_t header, std::string_view key) const;
  std::string LineEnd() const;

  // Writes text into a new file beside the file, with the file's owner and
  // mode; its name, or the errno of the step that failed (nothing left).
  int WriteBeside(const std::string& text, std::string& name) const;

  std::string FPath;
  std::string FAside;     // the file written aside, until put in place
  std::string FOriginal;  // the text read at the start
  bool FExisted = false;  // whether the file existed at the start
  std::vector<TLine> FLines;
  bool FExists = false;
  bool FModified = false;
  unsigned FMode = 0644;
  long FOwner = -1;
  long FGroup = -1;
};

}  // namespace ombrix
