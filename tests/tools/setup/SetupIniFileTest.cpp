// The setup program's INI files: keys set in place, everything else kept to
// the byte, the file replaced in one step.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tools/setup/SetupIniFile.h"
#include "tools/setup/SetupTestSupport.h"

namespace ombrix::setuptest {
namespace {

// Exercises TSetupIniFile against files in a temporary directory made afresh for each case.
// Opening loads the text or refuses the path, WriteString edits the text in memory, and UpdateFile
// puts it on disk, so the tests look at Text and at the file separately. A table of texts before
// and after fixes where new lines go and what stays untouched. The remaining tests cover lookup,
// refused names and paths, file modes and a failed write.
struct WriteCase {
  const char* Name;
  std::string Before;
  const char* Section;
  const char* Key;
  const char* Value;
  std::string After;
};

TEST(SetupIniFile, WriteStringTable) {
  // A replaced line is rewritten whole, with the key spelled as given and any tail gone: "  K =
  // old ; x" becomes "k=new". If the trimmed value is already equal, the line keeps its spacing. A
  // new section is set off by one blank line, added only where none is there, and new lines take
  // the file's own line ending.
  const std::vector<WriteCase> cases = {
      {"new file", "", "S", "k", "v", "[S]\nk=v\n"},
      {"new section after text", "[A]\na=1\n", "S", "k", "v", "[A]\na=1\n\n[S]\nk=v\n"},
      {"new section after blank", "[A]\na=1\n\n", "S", "k", "v", "[A]\na=1\n\n[S]\nk=v\n"},
      {"no final line end", "[A]\na=1", "S", "k", "v", "[A]\na=1\n\n[S]\nk=v\n"},
      {"crlf file", "[A]\r\na=1\r\n", "S", "k", "v", "[A]\r\na=1\r\n\r\n[S]\r\nk=v\r\n"},
      {"key replaced in place", "[S]\n  K = old ; x\nz=1\n", "s", "k", "new", "[S]\nk=new\nz=1\n"},
      {"same value left alone", "[S]\n  K =  v\n", "S", "k", "v", "[S]\n  K =  v\n"},
      {"new key after last key", "[S]\na=1\n\n; next\n[T]\n", "S", "k", "v",
       "[S]\na=1\nk=v\n\n; next\n[T]\n"},
      {"new key in empty section", "[S]\n[T]\nx=1\n", "S", "k", "v", "[S]\nk=v\n[T]\nx=1\n"},
      {"new key, section without line end", "[S]", "S", "k", "v", "[S]\nk=v\n"},
      {"first of two sections", "[S]\na=1\n[S]\nb=2\n", "S", "b", "3", "[S]\na=1\nb=3\n[S]\nb=2\n"},
      {"comment is no key", "[S]\n;k=old\n", "S", "k", "v", "[S]\nk=v\n;k=old\n"},
      {"key before any section is not in it", "k=top\n[S]\n", "S", "k", "v", "k=top\n[S]\nk=v\n"},
      {"header with spaces", "  [ S ]  \nk=1\n", "S", "k", "2", "  [ S ]  \nk=2\n"},
      {"empty value", "", "S", "Password", "", "[S]\nPassword=\n"},
  };
  for (const WriteCase& c : cases) {
    TempDir dir;
    std::string path = dir / "x.ini";
    // An empty Before creates no file, so those rows start from a missing one.
    if (!c.Before.empty()) WriteFile(path, c.Before);
    TSetupIniFile ini(path);
    ini.WriteString(c.Section, c.Key, c.Value);
    EXPECT_EQ(ini.Text(), c.After) << c.Name;
    ini.UpdateFile();
    EXPECT_EQ(ReadFile(path), c.After) << c.Name;
  }
}

TEST(SetupIniFile, ReadsSectionsAndKeysWithoutCase) {
  TempDir dir;
  WriteFile(dir / "x.ini", "[Data]\r\n  User ID = me  \r\n#c=1\r\n[Other]\r\n");
  TSetupIniFile ini(dir / "x.ini");
  EXPECT_TRUE(ini.SectionExists("data"));
  EXPECT_TRUE(ini.SectionExists("OTHER"));
  // Names must match whole; a prefix of a section name is not enough.
  EXPECT_FALSE(ini.SectionExists("Dat"));
  std::string v;
  EXPECT_TRUE(ini.ReadString("DATA", "user id", v));
  EXPECT_EQ(v, "me");
  // The line has an equals sign, yet its leading "#" makes it a comment and not a key.
  EXPECT_FALSE(ini.ReadString("Data", "#c", v));
  EXPECT_FALSE(ini.ReadString("Other", "User ID", v));
}

TEST(SetupIniFile, RefusesNamesAndValuesThatWouldAddLines) {
  TempDir dir;
  TSetupIniFile ini(dir / "x.ini");
  EXPECT_THROW(ini.WriteString("S", "k", "v\n[Evil]"), EIniFileError);
  EXPECT_THROW(ini.WriteString("S", "k", "v\rw"), EIniFileError);
  // The length is given because a string built from the bare literal would end at the NUL and lose
  // the character under test.
  EXPECT_THROW(ini.WriteString("S", "k", std::string("v\0w", 3)), EIniFileError);
  EXPECT_THROW(ini.WriteString("S]", "k", "v"), EIniFileError);
  EXPECT_THROW(ini.WriteString("S", "k=x", "v"), EIniFileError);
  EXPECT_THROW(ini.WriteString("S", "", "v"), EIniFileError);
  EXPECT_THROW(ini.WriteString(" ", "k", "v"), EIniFileError);
  // Each refusal came before the text was touched, so no half-made section is left in memory.
  EXPECT_EQ(ini.Text(), "");
  ini.UpdateFile();
  EXPECT_FALSE(Exists(dir / "x.ini"));  // nothing changed, nothing written
}

TEST(SetupIniFile, RefusesLinksAndOtherFiles) {
  TempDir dir;
  WriteFile(dir / "real.ini", "[A]\n");
  std::filesystem::create_symlink(dir / "real.ini", dir / "link.ini");
  // A link to nothing must not pass for a missing file, which would be accepted as a new one; the
  // last check makes sure its target was not created either.
  std::filesystem::create_symlink(dir / "nowhere.ini", dir / "dangling.ini");
  std::filesystem::create_directory(dir / "sub.ini");
  // The refusal comes on opening, before there is anything to write.
  EXPECT_THROW(TSetupIniFile(dir / "link.ini"), EIniFileError);
  EXPECT_THROW(TSetupIniFile(dir / "dangling.ini"), EIniFileError);
  EXPECT_THROW(TSetupIniFile(dir / "sub.ini"), EIniFileError);
  EXPECT_FALSE(Exists(dir / "nowhere.ini"));
}

TEST(SetupIniFile, ReplacesTheFileInOneStepKeepingItsMode) {
  TempDir dir;
  std::string path = dir / "x.ini";
  WriteFile(path, "[A]\na=1\n");
  ::chmod(path.c_str(), 0640);
  // Taken before the update so that inode and owner can be compared across the replacement.
  struct stat before {};
  ::stat(path.c_str(), &before);

  TSetupIniFile ini(path);
  ini.WriteString("A", "b", "2");
  // Until written, the file is unchanged.
  EXPECT_EQ(ReadFile(path), "[A]\na=1\n");
  ini.UpdateFile();
  EXPECT_EQ(ReadFile(path), "[A]\na=1\nb=2\n");
  EXPECT_EQ(ModeOf(path), 0640u);
  struct stat after {};
  ::stat(path.c_str(), &after);
  EXPECT_NE(before.st_ino, after.st_ino);  // a new file took the name
  EXPECT_EQ(before.st_uid, after.st_uid);
  // Counts whatever is in the directory, since a leftover temporary file could have any name.
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);  // no temporary file left
}

TEST(SetupIniFile, ANewFileTakesTheGivenModeAnExistingOneKeepsItsOwn) {
  struct Case {
    const char* Name;
    bool Exists;
    // Unused in the rows where no file exists beforehand.
    unsigned OldMode;
    unsigned NewFileMode;
    unsigned Expected;
  };
  const std::vector<Case> cases = {
      {"new, default", false, 0, 0644, 0644},
      {"new, owner only", false, 0, 0600, 0600},
      {"existing 0644 stays open", true, 0644, 0600, 0644},
      {"existing 0640 stays", true, 0640, 0644, 0640},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = dir / "x.ini";
    if (c.Exists) {
      // The mode is set explicitly afterwards, so the starting point does not depend on the umask
      // either.
      WriteFile(path, "[A]\n");
      ::chmod(path.c_str(), c.OldMode);
    }
    // The umask of the writing process plays no part.
    mode_t oldMask = ::umask(0077);
    // Under the mask 0077 a file simply created with 0644 would end up as 0600, so the first row
    // passes only if the mode is applied in spite of the mask.
    TSetupIniFile ini(path, c.NewFileMode);
    ini.WriteString("A", "k", "v");
    ini.UpdateFile();
    ::umask(oldMask);
    EXPECT_EQ(ModeOf(path), c.Expected) << c.Name;
  }
}

TEST(SetupIniFile, WriteFailureLeavesTheOldFile) {
  TempDir dir;
  std::string path = dir / "sub/x.ini";
  // The folder "sub" is never created. Opening and editing still succeed, as for any missing file,
  // and the error appears only when UpdateFile has to write.
  TSetupIniFile missingDir(path);
  missingDir.WriteString("A", "a", "1");
  EXPECT_THROW(missingDir.UpdateFile(), EIniFileError);
  EXPECT_FALSE(Exists(path));
}

}  // namespace
}  // namespace ombrix::setuptest
