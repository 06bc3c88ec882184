// The connection handle against the harness's MariaDB, in process: the
// connect functions with data sources and connection strings, the output
// connection string, SQLGetInfoW answers of a live connection, and
// transactions seen in the data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integration/TestPeers.h"
#include "odbc/api/ODBC_Common.h"
#include "odbc/api/ODBC_Exports.h"
#include "mysql/provider/MyClasses.h"
#include "odbc/mysql/ODBC_MySQL.h"
#include "integration/odbc/live/LiveSupport.h"

namespace ombrix {
namespace {

constexpr SQLINTEGER SQL_ATTR_ACCESS_MODE = 101, SQL_ATTR_AUTOCOMMIT = 102, SQL_ATTR_TXN_ISOLATION = 108,
                     SQL_ATTR_CURRENT_CATALOG = 109;

// UTF-16 application strings (the environment is set to UTF-16).
using test::T;
using test::U;

struct TDiag {
  std::string State, Message;
};

// The connections of a test are its own; the environment is the fixture's.
class LiveConnectTest : public test::LiveOdbcTest {
protected:
  LiveConnectTest() { FConnectOnSetUp = false; }
  void TearDown() override {
    if (FEnv) {
      // Open transactions of a failed test end here; then everything goes.
      SQLEndTran(SQL_HANDLE_ENV, FEnv, SQL_ROLLBACK);
      for (SQLHANDLE dbc : FDbcs) SQLDisconnect(dbc);
    }
    LiveOdbcTest::TearDown();
  }

  SQLHANDLE NewDbc() {
    SQLHANDLE dbc = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, FEnv, &dbc), SQL_SUCCESS);
    FDbcs.push_back(dbc);
    return dbc;
  }
  static TODBCMySQLConnection& Conn(SQLHANDLE dbc) {
    return static_cast<TODBCMySQLConnection&>(*IsValidHandle(dbc, THandleType::htConnection, false));
  }
  SQLRETURN DriverConnect(SQLHANDLE dbc, const std::string& text, std::u16string* out = nullptr,
                          int16_t bufferChars = 1024, int16_t* outLen = nullptr) {
    std::u16string in = U(text);
    std::vector<char16_t> buffer(static_cast<size_t>(bufferChars > 0 ? bufferChars : 1) + 8, u'\xABCD');
    int16_t len = 0;
    SQLRETURN r = SQLDriverConnectW(dbc, nullptr, in.data(), SQL_NTS, out ? buffer.data() : nullptr,
                                    out ? bufferChars : 0, &len, 0);
    if (out) *out = std::u16string(buffer.data());
    if (outLen) *outLen = len;
    return r;
  }
  static std::vector<TDiag> Diags(SQLHANDLE dbc) {
    std::vector<TDiag> out;
    for (int16_t i = 1;; ++i) {
      char16_t st[8] = {}, msg[2048] = {};
      int32_t native = 0;
      int16_t len = 0;
      if (SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, i, st, &native, msg, 2000, &len) != SQL_SUCCESS) break;
      out.push_back({T(st), T(msg)});
    }
    return out;
  }
  static bool HasState(SQLHANDLE dbc, const std::string& state) {
    for (auto& d : Diags(dbc))
      if (d.State == state) return true;
    return false;
  }
  static std::string InfoText(SQLHANDLE dbc, SQLUSMALLINT type) {
    char16_t buffer[1024] = {};
    int16_t len = 0;
    EXPECT_EQ(SQLGetInfoW(dbc, type, buffer, sizeof buffer, &len), SQL_SUCCESS) << type;
    return T(buffer);
  }
  // A value of the server, read on a connection of its own.
  std::string ServerValue(SQLHANDLE dbc, const std::string& sql) {
    Variant v = Conn(dbc).QueryValue(sql);
    return v.IsEmptyOrNull() ? "NULL" : v.AsAnsiString();
  }
  // Statements run on the connection's own session.
  static void Exec(SQLHANDLE dbc, const std::string& sql) { Conn(dbc).MySQL().ExecSQL(sql); }

  std::vector<SQLHANDLE> FDbcs;
};

TEST_F(LiveConnectTest, DriverKeyConnectsAndTheOutputCarriesThePasswordAsGiven) {
  SQLHANDLE dbc = NewDbc();
  std::u16string out;
  int16_t len = 0;
  ASSERT_EQ(DriverConnect(dbc, ConnectionString(), &out, 1024, &len), SQL_SUCCESS) << Diags(dbc).at(0).Message;
  EXPECT_TRUE(Conn(dbc).GetConnected());
  EXPECT_EQ(len, static_cast<int16_t>(out.size()));
  std::string text = T(out);
  EXPECT_NE(text.find("DRIVER="), std::string::npos) << text;
  // The application gave the password: it goes back as given, under the
  // name it gave (PWD), never in a scrambled form.
  EXPECT_NE(text.find(FDb.Password), std::string::npos) << text;
  EXPECT_EQ(text.find("Password="), std::string::npos) << text;
  const size_t at = text.find("PWD=");
  ASSERT_NE(at, std::string::npos) << text;
  const size_t end = text.find(';', at);
  const std::string written = text.substr(at + 4, end == std::string::npos ? std::string::npos : end - at - 4);
  EXPECT_TRUE(written == FDb.Password || written == "{" + FDb.Password + "}") << text;
  EXPECT_EQ(InfoText(dbc, 2), "");  // SQL_DATA_SOURCE_NAME of a DRIVER connection
  EXPECT_EQ(InfoText(dbc, 16), FDb.Database);
  EXPECT_EQ(InfoText(dbc, 13), FDb.Host);
  EXPECT_EQ(InfoText(dbc, 17), "MySQL");
  EXPECT_EQ(InfoText(dbc, 47).rfind(FDb.User + "@", 0), 0u) << InfoText(dbc, 47);
  EXPECT_FALSE(InfoText(dbc, 10004).empty());  // the collation of the session
  std::string version = InfoText(dbc, 18);
  // ##.##.####: 10.11.19 gives 10.11.0019.
  ASSERT_EQ(version.size(), 10u) << version;
  EXPECT_EQ(FDb.Version.rfind(std::to_string(std::stoi(version.substr(0, 2))) + "." +
                                  std::to_string(std::stoi(version.substr(3, 2))) + "." +
                                  std::to_string(std::stoi(version.substr(6, 4))),
                              0),
            0u)
      << version << " / " << FDb.Version;

  // The output string connects again.
  SQLHANDLE again = NewDbc();
  EXPECT_EQ(DriverConnect(again, text), SQL_SUCCESS) << Diags(again).at(0).Message;
  EXPECT_TRUE(Conn(again).GetConnected());
}

TEST_F(LiveConnectTest, DataSourceKeysAreOverriddenByTheApplicationsKeys) {
  SQLHANDLE dbc = NewDbc();
  // live_other has a wrong port, user and password; an empty Database is
  // dropped, so the data source's applies.
  std::string text = "DSN=live_other;Port=" + std::to_string(FDb.Port) + ";UID=" + FDb.User + ";PWD={" +
                     FDb.Password + "};Database=";
  ASSERT_EQ(DriverConnect(dbc, text), SQL_SUCCESS) << Diags(dbc).at(0).Message;
  EXPECT_EQ(InfoText(dbc, 2), "live_other");
  EXPECT_EQ(InfoText(dbc, 16), FDb.Database);
  EXPECT_EQ(Conn(dbc).ConnectType(), TConnectType::ctDSN);

  // SQLConnectW: the user and password arguments override the data source's.
  SQLHANDLE other = NewDbc();
  std::u16string dsn = u"live", user = U(FDb.User), pass = U(FDb.Password);
  ASSERT_EQ(SQLConnectW(other, dsn.data(), SQL_NTS, nullptr, 0, nullptr, 0), SQL_SUCCESS);
  SQLHANDLE third = NewDbc();
  std::u16string wrongDsn = u"live_other";
  EXPECT_EQ(SQLConnectW(third, wrongDsn.data(), SQL_NTS, user.data(), SQL_NTS, pass.data(), SQL_NTS),
            SQL_ERROR);  // the port of live_other is wrong
  EXPECT_EQ(Diags(third).at(0).State, "08001");
  EXPECT_EQ(Diags(third).at(0).Message.find(FDb.Password), std::string::npos);
}

TEST_F(LiveConnectTest, WarningsDoNotStopTheConnect) {
  SQLHANDLE dbc = NewDbc();
  // An unknown key: SQL_SUCCESS_WITH_INFO with 01S00, and connected.
  EXPECT_EQ(DriverConnect(dbc, ConnectionString(";NoSuchKey=1")), SQL_SUCCESS_WITH_INFO);
  EXPECT_TRUE(HasState(dbc, "01S00"));
  EXPECT_TRUE(Conn(dbc).GetConnected());

  // A buffer too small: truncated output, 01004, the full length reported.
  SQLHANDLE small = NewDbc();
  std::u16string out;
  int16_t len = 0;
  EXPECT_EQ(DriverConnect(small, ConnectionString(), &out, 12, &len), SQL_SUCCESS_WITH_INFO);
  EXPECT_TRUE(HasState(small, "01004"));
  EXPECT_EQ(out.size(), 11u);
  EXPECT_GT(len, 12);
  EXPECT_TRUE(Conn(small).GetConnected());
}

TEST_F(LiveConnectTest, FailuresConnectNothing) {
  SQLHANDLE dbc = NewDbc();
  // A wrong password: the server's 28000 with its message, never the password.
  std::string wrong = ConnectionString();
  wrong.replace(wrong.find("PWD={"), std::string::npos, "PWD={not;the=password}");
  EXPECT_EQ(DriverConnect(dbc, wrong), SQL_ERROR);
  auto d = Diags(dbc);
  ASSERT_FALSE(d.empty());
  EXPECT_EQ(d[0].State, "28000");
  EXPECT_NE(d[0].Message.find("Access denied"), std::string::npos) << d[0].Message;
  EXPECT_EQ(d[0].Message.find("not;the=password"), std::string::npos) << d[0].Message;

  // Connected once, disconnected; text that cannot be parsed never connects
  // with the keys held from before.
  ASSERT_EQ(DriverConnect(dbc, ConnectionString()), SQL_SUCCESS);
  ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(DriverConnect(dbc, "DRIVER={unclosed;Server=x"), SQL_ERROR);
  EXPECT_FALSE(Conn(dbc).GetConnected());
  // A missing data source.
  EXPECT_EQ(DriverConnect(dbc, "DSN=no_such_source;UID=x"), SQL_ERROR);
  EXPECT_EQ(Diags(dbc).at(0).State, "IM002");
  EXPECT_FALSE(Conn(dbc).GetConnected());
}

TEST_F(LiveConnectTest, AutocommitOffCommitAndRollbackSeenInTheData) {
  SQLHANDLE dbc = NewDbc(), observer = NewDbc();
  ASSERT_EQ(DriverConnect(dbc, ConnectionString()), SQL_SUCCESS);
  ASSERT_EQ(DriverConnect(observer, ConnectionString()), SQL_SUCCESS);
  Exec(dbc, "DROP TABLE IF EXISTS odbc_live_txn");
  Exec(dbc, "CREATE TABLE odbc_live_txn (id INT PRIMARY KEY) ENGINE=InnoDB");
  auto count = [&] { return ServerValue(observer, "SELECT COUNT(*) FROM odbc_live_txn"); };

  ASSERT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(intptr_t(0)), 0),
            SQL_SUCCESS);
  // The session runs with autocommit off: the server opens the transaction
  // for the statement, the driver starts none before it.
  EXPECT_FALSE(Conn(dbc).StartTransactionIfNeeded());
  EXPECT_EQ(ServerValue(dbc, "SELECT @@autocommit"), "0");
  Exec(dbc, "INSERT INTO odbc_live_txn VALUES (1)");
  EXPECT_EQ(count(), "0");  // not committed yet
  // SQLDisconnect refuses while the transaction is open.
  EXPECT_EQ(SQLDisconnect(dbc), SQL_ERROR);
  EXPECT_EQ(Diags(dbc).at(0).State, "25000");
  EXPECT_TRUE(Conn(dbc).GetConnected());
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_EQ(count(), "0");

  EXPECT_FALSE(Conn(dbc).InTransaction());
  Exec(dbc, "INSERT INTO odbc_live_txn VALUES (2)");
  EXPECT_TRUE(Conn(dbc).InTransaction());
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(count(), "1");

  // Switching autocommit on commits the open transaction.
  Exec(dbc, "INSERT INTO odbc_live_txn VALUES (3)");
  EXPECT_EQ(count(), "1");
  ASSERT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(intptr_t(1)), 0),
            SQL_SUCCESS);
  EXPECT_EQ(count(), "2");
  EXPECT_EQ(ServerValue(dbc, "SELECT @@autocommit"), "1");
  EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  Exec(observer, "DROP TABLE odbc_live_txn");
}

TEST_F(LiveConnectTest, IsolationLevelsAndReadOnlyTransactions) {
  SQLHANDLE dbc = NewDbc();
  ASSERT_EQ(DriverConnect(dbc, ConnectionString()), SQL_SUCCESS);
  struct Case {
    intptr_t Value;
    const char* Server;
  } cases[] = {{8, "SERIALIZABLE"}, {1, "READ-UNCOMMITTED"}, {4, "REPEATABLE-READ"}, {2, "READ-COMMITTED"}};
  for (const Case& c : cases) {
    ASSERT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(c.Value), 0),
              SQL_SUCCESS);
    EXPECT_EQ(ServerValue(dbc, "SELECT @@SESSION.tx_isolation"), c.Server);
  }
  // An unsupported value changes nothing on the server.
  EXPECT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(intptr_t(3)), 0),
            SQL_ERROR);
  EXPECT_EQ(ServerValue(dbc, "SELECT @@SESSION.tx_isolation"), "READ-COMMITTED");

  // A read-only connection runs its work in a read-only transaction.
  Exec(dbc, "DROP TABLE IF EXISTS odbc_live_ro");
  Exec(dbc, "CREATE TABLE odbc_live_ro (id INT) ENGINE=InnoDB");
  ASSERT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(intptr_t(1)), 0),
            SQL_SUCCESS);
  EXPECT_TRUE(Conn(dbc).StartTransactionIfNeeded());
  EXPECT_ANY_THROW(Exec(dbc, "INSERT INTO odbc_live_ro VALUES (1)"));
  Conn(dbc).RollbackImplicitTransaction();
  EXPECT_FALSE(Conn(dbc).InTransaction());
  ASSERT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(intptr_t(0)), 0),
            SQL_SUCCESS);
  Exec(dbc, "INSERT INTO odbc_live_ro VALUES (1)");
  EXPECT_EQ(ServerValue(dbc, "SELECT COUNT(*) FROM odbc_live_ro"), "1");
  Exec(dbc, "DROP TABLE odbc_live_ro");
}

TEST_F(LiveConnectTest, CurrentCatalogSwitchesTheDatabase) {
  SQLHANDLE dbc = NewDbc();
  ASSERT_EQ(DriverConnect(dbc, ConnectionString()), SQL_SUCCESS);
  std::u16string name = u"information_schema";
  ASSERT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, name.data(), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(ServerValue(dbc, "SELECT DATABASE()"), "information_schema");
  char16_t buffer[64] = {};
  int32_t len = 0;
  ASSERT_EQ(SQLGetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, buffer, sizeof buffer, &len), SQL_SUCCESS);
  EXPECT_EQ(T(buffer), "information_schema");
}

}  // namespace
}  // namespace ombrix
