// Data sources read through the installer library from the private odbc.ini
// the tests run with (see main.cpp).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "odbc/api/ODBC_ConnectionString.h"
#include "odbc/api/ODBC_DSN.h"
#include "odbc/api/TestSupport.h"

namespace ombrix {
namespace {

class DSNTest : public ::testing::Test {
protected:
  TODBCConnectionStringBuilder FBuilder{[](int32_t) { return Variant::Null(); },
                                        [](int32_t, const Variant&) {}};
};

TEST_F(DSNTest, SectionKeysBecomeConnectionStringText) {
  ASSERT_FALSE(test::PrivateIniDir().empty());
  TODBCDSN dsn;
  AnsiString text;
  ASSERT_TRUE(dsn.DSNToConnectionString("src_api", text, FBuilder));
  // Declared keys in declaration order, under the name found; the Driver key
  // is left out, and keys nobody declares follow in upper case (the builder
  // warns about each, and another driver's TLS key refuses the connection).
  EXPECT_EQ(text, "Description=described;StringTypes=Unicode;ODBCBehavior=3;UNRELATED=zzz;");
  EXPECT_EQ(dsn.LibraryName(), "libodbcinst.so.2");
}

TEST_F(DSNTest, MissingAndUnknownOnlySections) {
  TODBCDSN dsn;
  AnsiString text = "stale";
  EXPECT_FALSE(dsn.DSNToConnectionString("no_such_source", text, FBuilder));
  EXPECT_EQ(text, "");
  EXPECT_TRUE(dsn.DSNToConnectionString("only_unknown", text, FBuilder));
  EXPECT_EQ(text, "FOO=bar;");
}

TEST_F(DSNTest, ValuesWithSpecialCharactersAreQuoted) {
  TODBCDSN dsn;
  AnsiString text;
  ASSERT_TRUE(dsn.DSNToConnectionString("semi", text, FBuilder));
  EXPECT_EQ(text, "ConfigLibrary={a;b};");
}

TEST_F(DSNTest, KeyNamesInAnyCaseAndTheLastKeyAreRead) {
  // Only the keys the section holds are read, matched without regard to
  // case; the last key of the section counts too (iODBC's wide key list
  // loses it), under both installers.
  for (TUnicodeType manager : {TUnicodeType::utUTF16, TUnicodeType::utUCS4}) {
    TODBCDSN dsn(manager);
    if (!dsn.GetLibraryHandle()) continue;
    AnsiString text;
    ASSERT_TRUE(dsn.DSNToConnectionString("mixed_case", text, FBuilder)) << dsn.LibraryName();
    EXPECT_EQ(text, "Description=lower;StringTypes=Ansi;ODBCBehavior=2;UNRELATED=zzz;") << dsn.LibraryName();
  }
}

TEST_F(DSNTest, KeyListAndWidthOfTheInstaller) {
  TODBCDSN dsn;
  ASSERT_NE(dsn.GetLibraryHandle(), nullptr);
  TInstallerWidth width;
  auto keys = dsn.ReadDSNKeys("src_api", width);
  EXPECT_EQ(width, TInstallerWidth::iwUTF16);
  ASSERT_GE(keys.size(), 5u);
  EXPECT_EQ(dsn.ReadDSNValue("src_api", "Description", width), "described");
  EXPECT_EQ(dsn.ReadDSNValue("src_api", "Missing", width), "");
}

TEST_F(DSNTest, OnlyInstallerLibrariesCanBeNamed) {
  EXPECT_TRUE(TODBCDSN::IsInstallerLibraryName("libodbcinst.so.2"));
  EXPECT_TRUE(TODBCDSN::IsInstallerLibraryName("libiodbcinst.so.2"));
  for (const char* bad : {"/tmp/libodbcinst.so.2", "libc.so.6", "./libodbcinst.so.2", "", "libodbcinst.so"})
    EXPECT_FALSE(TODBCDSN::IsInstallerLibraryName(bad)) << bad;
  // The manager's own installer library is tried first.
  EXPECT_EQ(TODBCDSN::InstallerLibraryNames(TUnicodeType::utUCS4).front(), "libiodbcinst.so.2");
  EXPECT_EQ(TODBCDSN::InstallerLibraryNames(TUnicodeType::utUTF16).front(), "libodbcinst.so.2");
}

TEST_F(DSNTest, IODBCInstallerReadsTheSameSection) {
  TODBCDSN dsn(TUnicodeType::utUCS4);
  if (!dsn.GetLibraryHandle() || dsn.LibraryName() != "libiodbcinst.so.2")
    GTEST_SKIP() << "libiodbcinst.so.2 is not installed";
  AnsiString text;
  ASSERT_TRUE(dsn.DSNToConnectionString("src_api", text, FBuilder));
  EXPECT_EQ(text, "Description=described;StringTypes=Unicode;ODBCBehavior=3;UNRELATED=zzz;");
  TInstallerWidth width;
  dsn.ReadDSNKeys("src_api", width);
  EXPECT_EQ(width, TInstallerWidth::iwUCS4);
}

// The section read key by key in the wide form only, as the reader did before
// it took plain values from the narrow form: what every read must still give.
AnsiString WideOnlyText(TODBCDSN& dsn, const AnsiString& section, TConnectionStringBuilder& builder) {
  TInstallerWidth width;
  if (dsn.ReadDSNKeys(section, width).empty()) return "<no section>";
  AnsiString text;
  for (TConnectionStringParam* param : builder.GetFullParamList()) {
    if (param->Name.empty() || param->UpperName == "DRIVER") continue;
    AnsiString found = param->Name;
    AnsiString value = dsn.ReadDSNValue(section, param->Name, width);
    for (size_t i = 0; value.empty() && i < param->Synonyms.size(); ++i) {
      value = dsn.ReadDSNValue(section, param->Synonyms[i], width);
      found = param->Synonyms[i];
    }
    if (value.empty()) continue;
    text += found + "=" + (builder.IsQuotedValue(value) ? value : builder.QuoteValue(value)) + ";";
  }
  return text;
}

// The text without its Description pair.
AnsiString WithoutDescription(const AnsiString& text) {
  const size_t at = text.rfind("Description=", 0) == 0 ? 0 : text.find(";Description=");
  if (at == AnsiString::npos) return text;
  const size_t from = at == 0 ? 0 : at + 1;
  const size_t end = text.find(';', from);
  return text.substr(0, from) + (end == AnsiString::npos ? AnsiString() : text.substr(end + 1));
}

TEST_F(DSNTest, EveryValueReadsAsTheWideFormGivesIt) {
  // Non-ASCII text, a value longer than the narrow form is trusted with, one
  // just below that, an empty value, synonyms, a value in braces: the text
  // equals the one read through the wide form alone, under both installers,
  // except UTF-8 text, which reads as the file holds it under both (unixODBC's
  // wide form widens each byte on its own: "Gr\xc3\xbc" came as U+FFC3
  // U+FFBC). Bytes that are not UTF-8 still go through the wide form.
  int installers = 0;
  for (TUnicodeType manager : {TUnicodeType::utUTF16, TUnicodeType::utUCS4}) {
    TODBCDSN dsn(manager);
    if (!dsn.GetLibraryHandle()) continue;
    ++installers;
    for (const char* section : {"values", "src_api", "mixed_case", "semi", "latin1"}) {
      AnsiString text;
      ASSERT_TRUE(dsn.DSNToConnectionString(section, text, FBuilder)) << section;
      // The keys nobody declares (they follow the declared ones) aside:
      // iODBC's wide key list cuts names short.
      const AnsiString wide = WideOnlyText(dsn, section, FBuilder);
      const size_t unknown = text.find("UNRELATED=");
      if (unknown != AnsiString::npos) text.erase(unknown);
      if (AnsiString(section) == "values")
        EXPECT_EQ(WithoutDescription(text), WithoutDescription(wide)) << dsn.LibraryName();
      else
        EXPECT_EQ(text, wide) << dsn.LibraryName() << " " << section;
    }
    AnsiString text;
    dsn.DSNToConnectionString("values", text, FBuilder);
    // unixODBC's installer cuts lines at about 1,000 bytes; iODBC's gives both.
    if (dsn.LibraryName() == "libiodbcinst.so.2") {
      EXPECT_EQ(text.rfind("FILEDSN=" + std::string(1900, 'c') + ";SAVEFILE=" + std::string(2500, 'h') + ";", 0),
                0u);
    }
    EXPECT_NE(text.find(";ODBCBehaviour={x;y};Config Library=plain value;"), AnsiString::npos)
        << text.substr(text.size() - 60);
    EXPECT_EQ(text.find("Timeout"), AnsiString::npos);
    EXPECT_NE(text.find(";Description=Gr\xc3\xbc\xc3\x9f \xe2\x98\x83 caf\xc3\xa9;"), AnsiString::npos)
        << dsn.LibraryName();
    dsn.DSNToConnectionString("latin1", text, FBuilder);
    EXPECT_EQ(text.rfind("Description=", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.find(';')), ";StringTypes=Ansi;") << text;
  }
  EXPECT_GE(installers, 1);
}

// The installer's own key list of a section, upper-cased.
std::vector<AnsiString> InstallerKeyNames(TODBCDSN& dsn, const AnsiString& section) {
  TInstallerWidth width;
  std::vector<AnsiString> names;
  for (const AnsiString& key : dsn.ReadDSNKeys(section, width)) {
    AnsiString upper = key;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    names.push_back(upper);
  }
  return names;
}

// Sets an environment variable for the life of the object.
class TScopedEnv {
public:
  TScopedEnv(const char* name, const char* value) : FName(name) {
    const char* old = getenv(name);
    FHad = old != nullptr;
    if (FHad) FOld = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~TScopedEnv() {
    if (FHad)
      setenv(FName.c_str(), FOld.c_str(), 1);
    else
      unsetenv(FName.c_str());
  }
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;

private:
  std::string FName, FOld;
  bool FHad = false;
};

TEST_F(DSNTest, KeyNamesReadFromTheInstallersFilesCoverItsOwnList) {
  // unixODBC's installer names its user and system odbc.ini; the section's
  // key names are read from them, and must never be fewer than the names the
  // installer lists, whatever the file's layout. Each layout goes into a user
  // file of its own (ODBCINI); the text read must equal the one read through
  // the installer alone.
  ASSERT_FALSE(test::PrivateIniDir().empty());
  TODBCDSN dsn(TUnicodeType::utUTF16);
  if (!dsn.GetLibraryHandle() || dsn.LibraryName() != "libodbcinst.so.2")
    GTEST_SKIP() << "libodbcinst.so.2 is not installed";
  const std::string userFile = test::PrivateIniDir() + "/user-layouts.ini";
  TScopedEnv userEnv("ODBCINI", userFile.c_str());
  const std::vector<AnsiString> files = dsn.InstallerIniFiles();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0], userFile);
  EXPECT_EQ(files[1], "//odbc.ini");  // ODBCSYSINI is "/"
  struct Layout {
    const char* Name;
    std::string Text;
  };
  const std::string tail = "\n[after]\nDescription=not ours\n";
  const Layout layouts[] = {
      {"plain", "[lay]\nDescription=d\nStringTypes=Ansi\n" + tail},
      {"comments", "[lay]\n; Description=commented\n# StringTypes=Unicode\nDescription=real\n  ;x=y\n" + tail},
      {"spacing", "  [ lay ]  \n\t Description \t=  spaced value  \n  Config Library=lib \n" + tail},
      {"crlf", "[lay]\r\nDescription=crlf\r\nODBCBehavior=2\r\n\r\n[after]\r\nStringTypes=Ansi\r\n"},
      {"case", "[LAY]\ndescription=c\nstringtypes=Unicode\n" + tail},
      {"twice", "[lay]\nDescription=first\n\n[other]\nStringTypes=x\n\n[lay]\nODBCBehavior=3\n"
                "Description=again\n"},
      {"no equals", "[lay]\nDescription\nStringTypes=Ansi\nODBCBehavior=\n" + tail},
      {"odd headers", "[lay\nDescription=odd\n[lay]x]\nStringTypes=Ansi\n[lay]]\nODBCBehavior=2\n" + tail},
      {"no newline at end", "[other]\nStringTypes=x\n[lay]\nDescription=last line"},
      {"values with brackets", "[lay]\nDescription=[not a header]\nConfigLibrary=a=b;c\n" + tail},
      {"long line", "[lay]\nDescription=" + std::string(3000, 'l') + "\nStringTypes=Ansi\n" + tail},
      {"empty section", "[lay]\n\n[after]\nDescription=x\n"},
      {"indented header", "[other]\nDescription=x\n  [lay]\n Description=i\n\t[after]\nStringTypes=Ansi\n"},
      {"zero byte", std::string("[lay]\nDescription=z\n[la\0y]\nStringTypes=Ansi\n", 44)},
      {"vertical space", "[\vlay\f]\n\vDescription\v=v\n" + tail},
      {"lone brackets", "[\n]\n[]\n[lay]\nDescription=b\n[\n=\nStringTypes=Ansi\n" + tail},
      {"missing", "[other]\nDescription=x\n"},
  };
  // Each layout names its section apart: the installer answers a value it
  // read shortly before from its own memory, even from a file since changed.
  int n = 0;
  for (const Layout& layout : layouts) {
    const std::string id = std::to_string(n++);
    std::string text = layout.Text;
    for (const char* from : {"lay", "LAY"})
      for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1))
        text.insert(at + 3, id);
    std::ofstream(userFile, std::ios::trunc) << text;
    const AnsiString section = "lay" + id;
    std::vector<AnsiString> names;
    const bool read = TODBCDSN::SectionKeyNamesInFiles(files, section, names);
    const std::vector<AnsiString> installer = InstallerKeyNames(dsn, section);
    // Names read from the files are never fewer than the installer's; a
    // file it may read otherwise is left to it.
    const std::string name = layout.Name;
    const bool declined =
        name == "long line" || name == "zero byte" || name == "empty section" || name == "missing";
    EXPECT_EQ(read, !declined) << name;
    for (const AnsiString& key : installer) {
      if (!read) continue;
      EXPECT_TRUE(std::find(names.begin(), names.end(), key) != names.end()) << name << ": " << key;
    }
    AnsiString read1;
    const bool there = dsn.DSNToConnectionString(section, read1, FBuilder);
    EXPECT_EQ(there ? read1 : AnsiString("<no section>"), WideOnlyText(dsn, section, FBuilder)) << layout.Name;
  }
  // The names of both files are joined (a name only the file the installer
  // does not take the section from reads empty there; run_live.sh connects
  // through a section both files hold).
  std::ofstream(userFile, std::ios::trunc) << "[layu]\nDescription=user\n";
  const std::string other = test::PrivateIniDir() + "/other-layout.ini";
  std::ofstream(other) << "[layu]\nStringTypes=Ansi\nDescription=other\n";
  std::vector<AnsiString> names;
  ASSERT_TRUE(TODBCDSN::SectionKeyNamesInFiles({userFile, other}, "layu", names));
  EXPECT_EQ(names, (std::vector<AnsiString>{"DESCRIPTION", "STRINGTYPES", "DESCRIPTION"}));
  // A missing file holds nothing; one that cannot be read whole leaves the
  // key list to the installer.
  names.clear();
  EXPECT_TRUE(TODBCDSN::SectionKeyNamesInFiles({other, test::PrivateIniDir() + "/none.ini"}, "layu", names));
  EXPECT_FALSE(TODBCDSN::SectionKeyNamesInFiles({other, test::PrivateIniDir()}, "layu", names));
  std::remove(other.c_str());
  std::remove(userFile.c_str());
}

TEST_F(DSNTest, PlainValuesReadFromTheFilesIODBCReadsAreItsOwn) {
  // Under iODBC the section's plain values come from one read of the user
  // file (ODBCINI, else ~/.odbc.ini) or, without the section there, the
  // system file (SYSODBCINI, else /etc/odbc.ini); every other value, and
  // every file that might read otherwise, goes through the installer. The
  // text must equal the one read through the installer alone.
  ASSERT_FALSE(test::PrivateIniDir().empty());
  TODBCDSN dsn(TUnicodeType::utUCS4);
  if (!dsn.GetLibraryHandle() || dsn.LibraryName() != "libiodbcinst.so.2")
    GTEST_SKIP() << "libiodbcinst.so.2 is not installed";
  const std::string dir = test::PrivateIniDir();
  const std::string user = dir + "/iodbc-user.ini", system = dir + "/iodbc-system.ini";
  TScopedEnv userEnv("ODBCINI", user.c_str()), systemEnv("SYSODBCINI", system.c_str());
  struct Layout {
    const char* Name;
    std::string User, System;
    bool Taken;  // the files settle it
  };
  const std::string lay = "[lay]\nDriver=Ombrix Test\n";
  const Layout layouts[] = {
      {"plain", lay + "Description=a plain value\nStringTypes=Ansi\nODBCBehavior=3\n\n[next]\nX=1\n", "", true},
      {"system file only", "[other]\nDescription=x\n", lay + "Description=from the system\nStringTypes=Ansi\n", true},
      {"both files: the user's section", lay + "Description=user\n", lay + "Description=system\nStringTypes=Ansi\n",
       true},
      {"first key and first section", lay + "Description=first\ndescription=second\n[LAY]\nStringTypes=Ansi\n", "",
       true},
      {"comments and blank lines", lay + "; Description=commented\n\n# StringTypes=Unicode\nDescription=real\n", "",
       true},
      {"values read by the installer",
       lay + "Description = spaced \nStringTypes=Ansi ; inline\nConfigLibrary=\"q v\"\nODBCBehaviour={x;y}\n"
             "Config Library=a=b\nFILEDSN=caf\xc3\xa9\n",
       "", true},
      {"empty value", lay + "Description=\nStringTypes=Ansi\n", "", true},
      {"blanks around the equals sign",
       lay + "Description = two words  \nStringTypes\t=\tAnsi\t\nODBCBehavior  =3\nConfigLibrary= lib\n", "", true},
      {"blank values and other white space",
       lay + "Description =  \nStringTypes =\vAnsi\nODBCBehavior\f= 3\nConfigLibrary = a\fb\n", "", true},
      {"indented line", lay + "  Description=indented\n", "", false},
      {"header with spaces", "[ lay ]\nDescription=x\n", "", false},
      {"carriage returns", "[lay]\r\nDescription=x\r\n", "", false},
      {"key without value", lay + "Description\n", "", false},
      {"long line", lay + "Description=" + std::string(600, 'l') + "\n", "", false},
      {"lone bracket", "[\n" + lay + "Description=x\n", "", false},
      {"control byte before a bracket", lay + "\x04[a]=b\nDescription=x\n", "", false},
      {"missing", "[other]\nDescription=x\n", "[another]\nDescription=y\n", false},
  };
  for (const Layout& layout : layouts) {
    std::ofstream(user, std::ios::trunc) << layout.User;
    std::ofstream(system, std::ios::trunc) << layout.System;
    std::vector<TODBCDSN::TFileKey> keys;
    EXPECT_EQ(TODBCDSN::PlainSection({user, system}, "lay", keys), layout.Taken) << layout.Name;
    AnsiString text, installer;
    const bool there = dsn.DSNToConnectionString("lay", text, FBuilder);
    const bool installerThere = dsn.ReadSectionThroughInstaller("lay", installer, FBuilder);
    EXPECT_EQ(there, installerThere) << layout.Name;
    EXPECT_EQ(text, installer) << layout.Name;
  }
  // Values a file gives plainly are taken from it, also with blanks around
  // "=" and at the end ("Key = Value", as the installer reads it); the
  // others are marked.
  std::ofstream(user, std::ios::trunc) << lay
                                       << "Description=d e\nStringTypes = Ansi \nODBCBehavior=a;b\n"
                                          "ConfigLibrary\t=\tlib\nFILEDSN =\vf\nSaveFile\v= s\n";
  std::vector<TODBCDSN::TFileKey> keys;
  ASSERT_TRUE(TODBCDSN::PlainSection({user, system}, "lay", keys));
  ASSERT_EQ(keys.size(), 7u);
  EXPECT_EQ(keys[1].Upper, "DESCRIPTION");
  EXPECT_TRUE(keys[1].Plain);
  EXPECT_EQ(keys[1].Value, "d e");
  EXPECT_EQ(keys[2].Upper, "STRINGTYPES");
  EXPECT_TRUE(keys[2].Plain);
  EXPECT_EQ(keys[2].Value, "Ansi");
  EXPECT_FALSE(keys[3].Plain);
  EXPECT_EQ(keys[4].Upper, "CONFIGLIBRARY");
  EXPECT_TRUE(keys[4].Plain);
  EXPECT_EQ(keys[4].Value, "lib");
  EXPECT_FALSE(keys[5].Plain);
  EXPECT_FALSE(keys[6].Plain);
  // ~/.odbc.ini without ODBCINI.
  {
    TScopedEnv noUser("ODBCINI", nullptr), home("HOME", dir.c_str());
    std::ofstream(dir + "/.odbc.ini") << lay << "Description=home\n";
    AnsiString text;
    ASSERT_TRUE(dsn.DSNToConnectionString("lay", text, FBuilder));
    EXPECT_EQ(text, "Description=home;");
    std::remove((dir + "/.odbc.ini").c_str());
  }
  // In the installer's user-only mode the files are not read: the text is
  // the installer's (iODBC answers its first call in that mode and goes
  // back to both files after it).
  std::ofstream(user, std::ios::trunc) << "[other]\nDescription=x\n";
  std::ofstream(system, std::ios::trunc) << lay << "Description=system\n";
  void* installer = dlopen("libiodbcinst.so.2", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(installer, nullptr);
  auto setMode = reinterpret_cast<int (*)(unsigned short)>(dlsym(installer, "SQLSetConfigMode"));
  ASSERT_NE(setMode, nullptr);
  AnsiString inUserMode, throughInstaller;
  ASSERT_TRUE(setMode(1));  // ODBC_USER_DSN
  const bool there = dsn.DSNToConnectionString("lay", inUserMode, FBuilder);
  ASSERT_TRUE(setMode(1));
  EXPECT_EQ(there, dsn.ReadSectionThroughInstaller("lay", throughInstaller, FBuilder));
  EXPECT_EQ(inUserMode, throughInstaller);
  setMode(0);  // ODBC_BOTH_DSN
  AnsiString text;
  EXPECT_TRUE(dsn.DSNToConnectionString("lay", text, FBuilder));
  EXPECT_EQ(text, "Description=system;");
  dlclose(installer);
  std::remove(user.c_str());
  std::remove(system.c_str());
}

TEST_F(DSNTest, TheTwoReadersAgreeOnLinesTheyMightReadOtherwise) {
  // A line that starts with a control byte and then a bracket is a header
  // to the section scanner: the file reader leaves such a text to the
  // installer instead of taking a key "[A]" from it. An empty text has no
  // names and is settled.
  ASSERT_FALSE(test::PrivateIniDir().empty());
  const std::string file = test::PrivateIniDir() + "/control.ini";
  struct Case {
    const char* Name;
    std::string Text;
    bool Taken;
  };
  const Case cases[] = {
      {"control byte before a bracket", std::string("[fuzz]\n\x04[a]=b\n"), false},
      {"control byte before a key", std::string("[fuzz]\n\x01Key=b\n"), false},
      {"plain key", std::string("[fuzz]\nKey=b\n"), true},
  };
  for (const Case& c : cases) {
    std::ofstream(file, std::ios::trunc) << c.Text;
    std::vector<TODBCDSN::TFileKey> keys;
    EXPECT_EQ(TODBCDSN::PlainSection({file}, "fuzz", keys), c.Taken) << c.Name;
    std::vector<AnsiString> names;
    bool settled = false;
    TODBCDSN::SectionKeyNames(c.Text, "fuzz", names, settled);
    for (const TODBCDSN::TFileKey& k : keys)
      EXPECT_NE(std::find(names.begin(), names.end(), k.Upper), names.end()) << c.Name << ": " << k.Upper;
  }
  std::remove(file.c_str());
  std::vector<AnsiString> names;
  bool settled = false;
  EXPECT_FALSE(TODBCDSN::SectionKeyNames(std::string_view(), "fuzz", names, settled));
  EXPECT_TRUE(settled);
  EXPECT_TRUE(names.empty());
}

TEST_F(DSNTest, AChangedFileIsReadByTheNextCall) {
  // Nothing of a section is kept between reads: a value changed, a key added
  // and a key removed in odbc.ini all show in the next read. (unixODBC's
  // installer answers a value it read shortly before from its own memory, so
  // there only the changed key list is certain; iODBC reads the file anew.)
  ASSERT_FALSE(test::PrivateIniDir().empty());
  const std::string path = test::PrivateIniDir() + "/odbc.ini";
  std::stringstream original;
  original << std::ifstream(path).rdbuf();
  for (TUnicodeType manager : {TUnicodeType::utUTF16, TUnicodeType::utUCS4}) {
    TODBCDSN dsn(manager);
    if (!dsn.GetLibraryHandle()) continue;
    std::ofstream(path) << original.str() << "\n[changing]\nDriver=Ombrix Test\nDescription=first\nStringTypes=Ansi\n";
    AnsiString text;
    ASSERT_TRUE(dsn.DSNToConnectionString("changing", text, FBuilder));
    EXPECT_EQ(text, "Description=first;StringTypes=Ansi;") << dsn.LibraryName();
    std::ofstream(path) << original.str()
                        << "\n[changing]\nDriver=Ombrix Test\nDescription=second value\nConfigLibrary=lib\n";
    ASSERT_TRUE(dsn.DSNToConnectionString("changing", text, FBuilder));
    if (dsn.LibraryName() == "libiodbcinst.so.2") {
      EXPECT_EQ(text, "Description=second value;ConfigLibrary=lib;");
    } else {
      EXPECT_TRUE(text == "Description=second value;ConfigLibrary=lib;" ||
                  text == "Description=first;ConfigLibrary=lib;")
          << text;
    }
  }
  std::ofstream(path) << original.str();
}

}  // namespace
}  // namespace ombrix
