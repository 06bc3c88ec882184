// The MySQL connection class and its connection-string builder chained to the
// MySQL client keys (a stand-in for the provider's keys here).
#include <gtest/gtest.h>

#include <map>

#include "odbc/api/ODBC_Exports.h"
#include "odbc/api/TestSupport.h"
#include "odbc/mysql/ODBC_MySQL.h"
#include "odbc/mysql/ODBC_MySQLConnectionString.h"
#include "odbc/mysql/TestSupport.h"

namespace ombrix {
namespace {

using test::AppChars;
using test::AppText;

// Exercises a MySQL connection handle with no server behind it: parsing of connection strings,
// merging of a data source, info answers and access mode. The fixture allocates an environment and
// a connection under it, and the tests drive them through the exported SQL functions or the
// connection object itself. Results are read back as numbered internal properties, diagnostic
// states or the connection string written out. The connect calls are expected to fail with state
// 08001, and the assertions then look at what the attempt left in the properties. The cases
// written with plain TEST need no handle and check functions of their arguments alone.
class MySQLConnectionTest : public ::testing::Test {
protected:
  void SetUp() override {
    test::UseTestClientKeys();
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &FEnv), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(FEnv, 200, reinterpret_cast<SQLPOINTER>(intptr_t(3)), 0), SQL_SUCCESS);
    // UTF-16 with lengths in characters has to agree with the two-byte units that AppChars and
    // AppText are given here, and with buffer sizes such as 1000 characters for 2048 bytes.
    Env().UnicodeInfo().SetType(TUnicodeType::utUTF16);
    Env().UnicodeInfo().SetUnit(TUnicodeCharLength::ulInChars);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, FEnv, &FDbc), SQL_SUCCESS);
  }
  // Only the environment is freed, while the connection is still allocated under it; the driver is
  // expected to accept that and answer SQL_SUCCESS.
  void TearDown() override { EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, FEnv), SQL_SUCCESS); }
  TODBCEnvironment& Env() {
    return static_cast<TODBCEnvironment&>(*IsValidHandle(FEnv, THandleType::htEnvironment, false));
  }
  TODBCMySQLConnection& Conn() {
    return static_cast<TODBCMySQLConnection&>(
        *IsValidHandle(FDbc, THandleType::htConnection, false));
  }
  // Collects the states of the diagnostic records from record 1 upward. The loop has no other end
  // than a result different from SQL_SUCCESS, so a truncated message would end the list as well.
  std::vector<std::string> States() {
    std::vector<std::string> out;
    for (int16_t i = 1;; ++i) {
      // A state is five characters and a terminator, 12 bytes in two-byte units, so 16 are enough.
      uint8_t st[16] = {}, msg[2048] = {};
      int32_t native;
      int16_t len;
      if (SQLGetDiagRecW(SQL_HANDLE_DBC, FDbc, i, st, &native, msg, 1000, &len) != SQL_SUCCESS) break;
      out.push_back(AppText(st, 2));
    }
    return out;
  }
  // Reads a property as text. As the tests use them, 1 is the user, 2 the password, 3 the server,
  // 24 the database and 25 the port.
  std::string Prop(int32_t code) { return Conn().GetInternalProp(code).AsAnsiString(); }
  SQLHANDLE FEnv = nullptr, FDbc = nullptr;
};

TEST_F(MySQLConnectionTest, BuilderChainsTheClientKeys) {
  TODBCConnectionStringBuilder& b = Conn().StringBuilder();
  ASSERT_NE(b.GetExtStringBuilder(), nullptr);
  // The ODBC keys, then Query Timeout, EmptyStringsAsNullInMetadata in its
  // place, ReadOnly, then the client keys.
  std::vector<AnsiString> names;
  for (TConnectionStringParam* p : b.GetFullParamList()) names.push_back(p->Name);
  std::vector<AnsiString> want = {"DRIVER", "DSN", "FILEDSN", "SAVEFILE", "Description",
                                  "AllowNullStringsInMetadata", "EmptyStringsAsNullInMetadata",
                                  "RegionalNumberSettings", "RegionalDateTimeSettings",
                                  "String Types", "ODBC Behavior", "ConfigLibrary", "Query Timeout",
                                  "ReadOnly", "User ID", "Password", "Data Source", "Database",
                                  "Port", "Mapping TimeStamp as VarChar"};
  // The vectors are compared in order, so a key that is added, removed or merely moved in one of
  // the chained builders fails here.
  EXPECT_EQ(names, want);

  // The braces make the semicolon part of the password, so the Server inside them must not become
  // a key: property 2 keeps the whole text and property 3 is "good". Several keys are spelled
  // differently from the names listed above, which covers the synonyms too.
  Conn().SetConnectionString("DRIVER=x;UID=me;PWD={a;Server=evil};Server=good;Port=3307;"
                             "Read Only=1;QueryTimeout=5;Mapping TimeStamp as VarChar=True");
  EXPECT_EQ(Prop(1), "me");
  EXPECT_EQ(Prop(2), "a;Server=evil");
  EXPECT_EQ(Prop(3), "good");
  EXPECT_EQ(Conn().GetInternalProp(25).AsInteger(), 3307);
  EXPECT_EQ(Conn().QueryTimeout(), 5u);
  EXPECT_TRUE(Conn().IsReadOnly());
  EXPECT_TRUE(Conn().MappingTimeStampAsVarChar());
  EXPECT_TRUE(Conn().EmptyStringsAsNullInMetadata());  // the MySQL default
  AnsiString text = Conn().GetConnectionString();
  EXPECT_EQ(text.find("a;Server=evil"), AnsiString::npos) << text;  // scrambled
  // A key the string did not give is not written back, although its default reads as true.
  EXPECT_EQ(text.find("EmptyStringsAsNull"), AnsiString::npos) << text;
}

TEST_F(MySQLConnectionTest, DriverConnectMergesTheDataSource) {
  std::vector<uint8_t> out(2048, 0);
  int16_t len = 0;
  auto in = AppChars(U"DSN=mysrc;Port=3307;Database=;UID={app user}", 2);
  // The attempt ends in SQL_ERROR, yet the merged properties and the output string are expected to
  // be filled in, so the merge has to come before the connecting and must outlast its failure.
  EXPECT_EQ(SQLDriverConnectW(FDbc, nullptr, in.data(), SQL_NTS, out.data(), 1000, &len, 0),
            SQL_ERROR);
  EXPECT_EQ(States(), std::vector<std::string>{"08001"});
  EXPECT_EQ(Conn().GetInternalProp(25).AsInteger(), 3307);  // the application's key wins
  EXPECT_EQ(Prop(24), "shop");                              // its empty key is dropped
  EXPECT_EQ(Prop(1), "app user");
  EXPECT_EQ(Prop(2), "dsn;secret");
  EXPECT_EQ(Prop(3), "dbhost");
  EXPECT_TRUE(Conn().IsReadOnly());
  std::string text = AppText(out.data(), 2);
  EXPECT_EQ(text.rfind("DSN=mysrc;", 0), 0u) << text;
  EXPECT_EQ(text.find("dsn;secret"), std::string::npos) << text;
  // The data source's password stays in the data source: the application
  // never passed it, so the string written back holds no form of it.
  EXPECT_EQ(text.find("Password="), std::string::npos) << text;
  EXPECT_EQ(text.find("$A"), std::string::npos) << text;

  // The output passed back in connects with the same keys.
  auto again = AppChars(std::u32string(text.begin(), text.end()), 2);  // ASCII text
  // The string passed back holds the DSN but no password, so the data source has to supply it
  // again.
  EXPECT_EQ(SQLDriverConnectW(FDbc, nullptr, again.data(), SQL_NTS, nullptr, 0, nullptr, 0),
            SQL_ERROR);
  EXPECT_EQ(States(), std::vector<std::string>{"08001"});
  EXPECT_EQ(Prop(2), "dsn;secret");
}

TEST_F(MySQLConnectionTest, ConnectArgumentsOverrideTheDataSourceUser) {
  auto dsn = AppChars(U"mysrc", 2), user = AppChars(U"argu", 2), empty = AppChars(U"", 2);
  EXPECT_EQ(SQLConnectW(FDbc, dsn.data(), SQL_NTS, user.data(), SQL_NTS, empty.data(), SQL_NTS),
            SQL_ERROR);
  EXPECT_EQ(States(), std::vector<std::string>{"08001"});
  EXPECT_EQ(Prop(1), "argu");
  EXPECT_EQ(Prop(2), "dsn;secret");  // an empty password argument keeps the data source's
  // With null arguments the user is the data source's again; "argu" from the call before must not
  // linger.
  EXPECT_EQ(SQLConnectW(FDbc, dsn.data(), SQL_NTS, nullptr, 0, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(Prop(1), "dsnuser");
}

// The limits SQLGetInfo answers by the connected server.
TEST(MySQLConnectionInfo, LimitsOfTheServer) {
  struct TUserCase {
    bool MariaDB;
    int32_t Major, Minor;
    uint32_t Length;
  };
  // MariaDB answers 80, MySQL 32 from 5.7 on and 16 for 5.6. Version 0.0, a server not yet known,
  // counts as a newer MySQL and gets 32.
  const TUserCase users[] = {
      {true, 10, 11, 80}, {true, 11, 4, 80}, {false, 8, 0, 32}, {false, 5, 7, 32}, {false, 5, 6, 16}, {false, 0, 0, 32},
  };
  for (const TUserCase& c : users)
    EXPECT_EQ(MaxUserNameLength(c.MariaDB, c.Major, c.Minor), c.Length)
        << (c.MariaDB ? "MariaDB " : "MySQL ") << c.Major << "." << c.Minor;
  // Zero or a negative packet size gives 0, no known limit. The answer has 32 bits, so 2^40 is
  // capped at UINT32_MAX instead of wrapping to 0.
  const struct {
    int64_t MaxAllowedPacket;
    uint32_t Length;
  } statements[] = {{0, 0}, {-1, 0}, {16777216, 16777216}, {1073741824, 1073741824}, {int64_t{1} << 40, UINT32_MAX}};
  for (const auto& c : statements) EXPECT_EQ(MaxStatementLength(c.MaxAllowedPacket), c.Length) << c.MaxAllowedPacket;
}

TEST_F(MySQLConnectionTest, InfoAnswers) {
  auto text = [&](uint16_t t) { return WideToUtf8(Conn().GetInfo(t).String); };
  auto num = [&](uint16_t t) { return Conn().GetInfo(t).Number; };
  EXPECT_EQ(num(92), 31u);
  EXPECT_EQ(num(91), 0u);
  EXPECT_EQ(text(39), "");
  EXPECT_EQ(text(29), "`");
  EXPECT_EQ(num(81), 29u);
  EXPECT_EQ(num(28), 4u);
  EXPECT_EQ(num(30), 64u);
  EXPECT_EQ(num(53), 0x7FFFFu);
  EXPECT_EQ(num(173), 0x7FFFFu);
  EXPECT_EQ(num(156), 0u);
  EXPECT_EQ(num(10005), 64u);
  // Not connected: no known statement limit, the user name of MySQL.
  EXPECT_EQ(num(105), 0u);
  EXPECT_EQ(num(107), 32u);
  EXPECT_EQ(text(36), "Y");
  EXPECT_EQ(text(17), "MySQL");
  EXPECT_EQ(text(94), " !\"#%&'()*+,-.:;<=>?@[\\]^`{|}~");
  std::string kw = text(89);
  // The keywords are one comma-separated text, so the commas plus one give the number of words.
  EXPECT_EQ(std::count(kw.begin(), kw.end(), ',') + 1, 120);
  EXPECT_EQ(kw.rfind("ACCESSIBLE,ANALYZE", 0), 0u);
  EXPECT_EQ(text(16), "mysql");  // no database and no server version yet
  EXPECT_EQ(text(7), "05.01.0100");
  EXPECT_NE(text(6), "myodbc8.dll");
  // The mark is set on a connection that already exists, so the driver name and version have to be
  // worked out when they are asked for.
  Env().AppSignature4 = true;
  EXPECT_EQ(text(6), "myodbc8.dll");
  EXPECT_EQ(text(7), "08.01.0100");
}

TEST_F(MySQLConnectionTest, AccessModeOnAReadOnlyCapableConnection) {
  int32_t v = -1;
  EXPECT_EQ(SQLSetConnectAttrW(FDbc, 101, reinterpret_cast<SQLPOINTER>(intptr_t(1)), 0), SQL_SUCCESS);
  EXPECT_EQ(SQLGetConnectAttrW(FDbc, 101, &v, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(v, 1);
  // Attributes set before connecting are the defaults of keys the string
  // does not give.
  auto cat = AppChars(U"pending", 2);
  EXPECT_EQ(SQLSetConnectAttrW(FDbc, 109, cat.data(), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(SQLSetConnectAttrW(FDbc, 103, reinterpret_cast<SQLPOINTER>(intptr_t(7)), 0), SQL_SUCCESS);
  Conn().SetConnectionString("DRIVER=x;Server=h");
  EXPECT_EQ(Prop(24), "pending");
  EXPECT_TRUE(Conn().IsReadOnly());
  // This string names the database itself, so "given" replaces the pending catalog set through the
  // attribute.
  Conn().SetConnectionString("DRIVER=x;Database=given;ReadOnly=0");
  EXPECT_EQ(Prop(24), "given");
}

// The version is written as two digits, two digits and four digits, padded with zeros: 8, 0, 33
// gives 08.00.0033. For the fourth signature the first digit after a leading zero becomes 8, as in
// 05 to 08; without that zero the first digit does, as in 15 to 85. The bare "5" comes back
// unchanged.
TEST(MySQLConnectionText, VersionTexts) {
  EXPECT_EQ(WideToUtf8(MySQLDbmsVersionText(8, 0, 33)), "08.00.0033");
  EXPECT_EQ(WideToUtf8(MySQLDbmsVersionText(5, 7, 44)), "05.07.0044");
  EXPECT_EQ(WideToUtf8(MySQLDbmsVersionText(10, 11, 19)), "10.11.0019");
  EXPECT_EQ(WideToUtf8(MySQLDbmsVersionText(10, 11, 123)), "10.11.0123");
  EXPECT_EQ(WideToUtf8(Signature4DriverVersion(u"05.01.0100")), "08.01.0100");
  EXPECT_EQ(WideToUtf8(Signature4DriverVersion(u"15.01.0100")), "85.01.0100");
  EXPECT_EQ(WideToUtf8(Signature4DriverVersion(u"5")), "5");
}

}  // namespace
}  // namespace ombrix
