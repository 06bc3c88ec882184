// Data sources read through the installer library from the private odbc.ini
// the tests run with (see main.cpp).
#include <gtest/gtest.h>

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
  // and keys nobody declares are left out.
  EXPECT_EQ(text, "Description=described;StringTypes=Unicode;ODBCBehavior=3;");
  EXPECT_EQ(dsn.LibraryName(), "libodbcinst.so.2");
}

TEST_F(DSNTest, MissingAndUnknownOnlySections) {
  TODBCDSN dsn;
  AnsiString text = "stale";
  EXPECT_FALSE(dsn.DSNToConnectionString("no_such_source", text, FBuilder));
  EXPECT_EQ(text, "");
  EXPECT_TRUE(dsn.DSNToConnectionString("only_unknown", text, FBuilder));
  EXPECT_EQ(text, "");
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
    EXPECT_EQ(text, "Description=lower;StringTypes=Ansi;ODBCBehavior=2;") << dsn.LibraryName();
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
  EXPECT_EQ(text, "Description=described;StringTypes=Unicode;ODBCBehavior=3;");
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
      const AnsiString wide = WideOnlyText(dsn, section, FBuilder);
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
