// The facade over a client library loaded at run time, without a server:
// the message for a library that is not there, a library that lacks the
// functions (it loads; only a call fails), the structures and bind layout
// chosen for MariaDB Connector/C, and the library's MYSQL_TIME layout.
#include <gtest/gtest.h>

#include <string>

#include "mysql/client/MySqlApiClient.h"
#include "mysql/client/MySqlApiEmbedded.h"

namespace ombrix {
namespace {

// Sets the library name for one test and restores the default after.
struct LibraryName {
  explicit LibraryName(const AnsiString& name) { MySQLClientLibrary() = name; }
  ~LibraryName() { MySQLClientLibrary().clear(); }
};

TEST(MySqlApiClient, LoadFailuresNameTheLibrary) {
  struct Case {
    const char* Library;
    bool Loads;
    std::string Message;
  };
  const Case cases[] = {
      {"libombrix-no-such-client.so", false,
       "MySQL client library couldn't be loaded. Please place libombrix-no-such-client.so "
       "(libombrix-no-such-client.so.X) file to system folder (included to LD_LIBRARY_PATH) or to the "
       "folder with executable unit of main program.\r\n"},
      // A library without the client functions loads; the first call fails.
      {"libz.so.1", true, "MySQL API function is not linked. You should update MySQL client library (libz.so.1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Library);
    LibraryName name(c.Library);
    TMySQLAPIClient api;
    try {
      api.CheckMySQLLib();
      ADD_FAILURE() << "loaded";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, c.Message.size()), c.Message);
    }
    EXPECT_EQ(api.LoadedMySQLLib(), c.Loads);
    if (c.Loads) {
      EXPECT_THROW(api.mysql_init(nullptr), Exception);
    }
    api.FreeMySQLLib();
    EXPECT_FALSE(api.LoadedMySQLLib());
  }
  // The embedded-server facade: a server that cannot start leaves the
  // library unloaded and counts no connection.
  LibraryName name("libz.so.1");
  TMySQLAPIEmbedded embedded;
  try {
    embedded.LoadMySQLLib();
    ADD_FAILURE() << "started";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()),
              "A call to an mysql_server_init failed\r\nMySQL API function is not linked. You should "
              "update MySQL Embedded Server library (libz.so.1)");
  }
  EXPECT_FALSE(embedded.ServerStarted());
  EXPECT_FALSE(embedded.LoadedMySQLLib());
  EXPECT_EQ(embedded.ConnectionCount(), 0);
}

TEST(MySqlApiClient, ConnectorCIsReadWithTheStructuresOfFiveX) {
  TMySQLAPIClient api;
  try {
    api.CheckMySQLLib();
  } catch (const Exception& e) {
    GTEST_SKIP() << "libmariadb.so.3 is not installed: " << e.what();
  }
  // Connector/C reports its own version (3.x), which is not a 3.x client.
  EXPECT_FALSE(api.ClientVer.empty());
  EXPECT_EQ(api.ClientStructVer, TClientStructVer::cv411);
  EXPECT_TRUE(api.Binds503());
  EXPECT_TRUE(api.UsesCallerBinds());
  // A handle without a connection: errors are the library's own.
  MYSQL conn = api.mysql_init(nullptr);
  ASSERT_NE(conn, nullptr);
  EXPECT_EQ(api.mysql_errno(conn), 0u);
  const int32_t timeout = 5;
  EXPECT_EQ(api.mysql_options(conn, TMySqlOption::MYSQL_OPT_CONNECT_TIMEOUT, timeout), 0);
  // The built-in protocol's own option has no number in the library.
  EXPECT_EQ(api.mysql_options(conn, TMySqlOption::MYSQL_OPT_GET_SERVER_PUBLIC_KEY, 1), 0);
  EXPECT_NE(api.mysql_ping(conn), 0);
  EXPECT_GE(api.mysql_errno(conn), 2000u);
  EXPECT_FALSE(api.mysql_isservererror(conn));
  api.mysql_close(conn);
}

TEST(MySqlApiClient, TimeValuesInTheLibraryLayout) {
  EXPECT_EQ(sizeof(MYSQL_CLIENT_TIME), sizeof(unsigned long) == 8 ? 40u : 32u);
  MYSQL_TIME t;
  t.year = 2024;
  t.month = 2;
  t.day = 29;
  t.hour = 23;
  t.minute = 59;
  t.second = 58;
  t.second_part = 999999;
  t.neg = 1;
  t.time_type = 2;
  const MYSQL_CLIENT_TIME c = MySQLTimeToClientTime(t);
  EXPECT_EQ(c.second_part, 999999ul);
  const MYSQL_TIME back = ClientTimeToMySQLTime(c);
  EXPECT_EQ(back.year, t.year);
  EXPECT_EQ(back.day, t.day);
  EXPECT_EQ(back.second, t.second);
  EXPECT_EQ(back.second_part, t.second_part);
  EXPECT_EQ(back.neg, t.neg);
  EXPECT_EQ(back.time_type, t.time_type);
  // A fraction beyond a second is cut to the largest one.
  MYSQL_CLIENT_TIME wide = c;
  wide.second_part = 5000000000ul;
  EXPECT_EQ(ClientTimeToMySQLTime(wide).second_part, 999999u);
}

}  // namespace
}  // namespace ombrix
