// Data sources read through the installer library from the private odbc.ini
// the tests run with (see main.cpp).
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace ombrix
