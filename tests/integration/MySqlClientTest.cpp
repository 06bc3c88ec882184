// The built-in MySQL client against the real MariaDB of the test fixture:
// native-password login, a refused password, the 3.23 method by switch, the
// ed25519 user, the server's version, and packets above 16 MiB both ways.
#include <gtest/gtest.h>

#include <unistd.h>

#include "integration/TestPeers.h"
#include "mysql/client/MySqlSession.h"

namespace ombrix {
namespace {

using test::MariaDbServer;

struct Outcome {
  bool Ok = false;
  int32_t Code = 0;
  bool Server = false;
  std::string Message;
};

Outcome Login(TMySqlSession& s, const MariaDbServer& db, const std::string& user,
              const std::string& password, const std::string& database = "") {
  Outcome o;
  try {
    s.Connect(db.Host, user, password, database, db.Port, 0);
    o.Ok = true;
  } catch (const EMySqlException& e) {
    o.Code = e.ErrorCode();
    o.Server = e.ServerError();
    o.Message = e.what();
  } catch (const Exception& e) {
    o.Code = -1;
    o.Message = std::string(e.ClassName()) + ": " + e.what();
  }
  return o;
}

// Sends one text-protocol query as a command packet of any size.
void SendQuery(TMySqlSession& s, const std::string& sql) {
  TMySqlNet& n = s.Net();
  n.NewCommand();
  n.WriteByte(static_cast<uint8_t>(TServerCommand::scQuery));
  TBytes text(sql.begin(), sql.end());
  n.WriteOrSendBytes(text, 0, static_cast<int32_t>(text.size()));
  n.Send();
}

// A statement without a result set: expects the OK packet.
void Execute(TMySqlSession& s, const std::string& sql) {
  SendQuery(s, sql);
  s.Net().ReceiveRow();
  ASSERT_EQ(s.Net().GetPacketType(false), TMyPacketType::ptOK) << sql;
}

// The first column of the single row of a one-column result set.
std::string QueryValue(TMySqlSession& s, const std::string& sql) {
  SendQuery(s, sql);
  TMySqlNet& n = s.Net();
  n.ReceiveRow();  // column count
  EXPECT_EQ(n.ReadFieldLength(), 1);
  n.ReceiveRow();  // column definition
  n.ReceiveRow();  // EOF
  EXPECT_EQ(n.GetPacketType(false), TMyPacketType::ptEOF);
  n.ReceiveRow();  // the row
  int64_t len = n.ReadFieldLength();
  std::string value = len > 0 ? n.ReadString(static_cast<int32_t>(len)) : std::string();
  EXPECT_EQ(n.GetPosition(), n.GetLength());
  n.ReceiveRow();  // EOF
  EXPECT_EQ(n.GetPacketType(false), TMyPacketType::ptEOF);
  return value;
}

TEST(MySqlClientMariaDb, NativePasswordLoginAndVersion) {
  MariaDbServer db;
  OMBRIX_REQUIRE_MARIADB(db);
  TMySqlSession s;
  Outcome o = Login(s, db, db.User, db.Password, db.Database);
  ASSERT_TRUE(o.Ok) << o.Message;
  EXPECT_TRUE(s.UsedNativeAuth());
  EXPECT_EQ(s.HostInfo, db.Host + " via TCP/IP");
  EXPECT_NE(s.ThreadId, 0u);
  // MariaDB puts "5.5.5-" before its version in the greeting.
  EXPECT_EQ(s.ServerVersion.rfind("5.5.5-", 0), 0u) << s.ServerVersion;
  int32_t major, minor, release;
  bool mariadb;
  DecodeVersion(s.ServerVersion, major, minor, release, mariadb);
  int32_t eMajor, eMinor, eRelease;
  bool eMariadb;
  DecodeVersion(db.Version, eMajor, eMinor, eRelease, eMariadb);
  EXPECT_EQ(major, 10);
  EXPECT_EQ(minor, eMinor);
  EXPECT_EQ(release, eRelease);
  EXPECT_TRUE(mariadb);
  EXPECT_EQ(QueryValue(s, "SELECT DATABASE()"), db.Database);
  EXPECT_EQ(QueryValue(s, "SELECT CURRENT_USER()"), db.User + "@%");
}

TEST(MySqlClientMariaDb, WrongPasswordIs1045) {
  MariaDbServer db;
  OMBRIX_REQUIRE_MARIADB(db);
  TMySqlSession s;
  Outcome o = Login(s, db, db.User, db.Password + "x");
  EXPECT_FALSE(o.Ok);
  EXPECT_EQ(o.Code, 1045);
  EXPECT_TRUE(o.Server);
  EXPECT_NE(o.Message.find("Access denied"), std::string::npos) << o.Message;
}

TEST(MySqlClientMariaDb, Ed25519UserIsRefused) {
  MariaDbServer db;
  OMBRIX_REQUIRE_MARIADB(db);
  if (db.Ed25519User.empty()) GTEST_SKIP() << "the harness made no ed25519 user";
  TMySqlSession s;
  Outcome o = Login(s, db, db.Ed25519User, db.Ed25519Password);
  EXPECT_FALSE(o.Ok);
  EXPECT_EQ(o.Code, 0);
  EXPECT_EQ(o.Message, "Unsupported auth method: client_ed25519");
}

TEST(MySqlClientMariaDb, OldPasswordMethodBySwitch) {
  MariaDbServer db;
  OMBRIX_REQUIRE_MARIADB(db);
  TMySqlSession admin;
  Outcome o = Login(admin, db, db.User, db.Password);
  ASSERT_TRUE(o.Ok) << o.Message;
  // A user whose account holds a 3.23 password hash, made here; the server
  // accepts such logins only with secure_auth off.
  const std::string user = "ombrix_old_" + std::to_string(getpid());
  const std::string password = "old secret";
  uint32_t h[2];
  TMySqlSession::HashPassword(reinterpret_cast<const uint8_t*>(password.data()), password.size(), h);
  const std::string hash = Format("%.8x%.8x", {h[0], h[1]});
  const std::string secureAuth = QueryValue(admin, "SELECT @@GLOBAL.secure_auth");
  Execute(admin, "DROP USER IF EXISTS '" + user + "'@'%'");
  Execute(admin, "CREATE USER '" + user + "'@'%' IDENTIFIED VIA mysql_old_password USING '" + hash + "'");
  Execute(admin, "SET GLOBAL secure_auth = 0");

  // The method is answered only when MYSQL_SECURE_AUTH is turned off.
  TMySqlSession s;
  s.SecureAuth = false;
  Outcome ok = Login(s, db, user, password);
  EXPECT_TRUE(ok.Ok) << ok.Message;
  if (ok.Ok) {
    EXPECT_EQ(QueryValue(s, "SELECT CURRENT_USER()"), user + "@%");
  }
  s.Close();

  TMySqlSession wrong;
  wrong.SecureAuth = false;
  Outcome bad = Login(wrong, db, user, password + "!");
  EXPECT_EQ(bad.Code, 1045) << bad.Message;

  // The server asked for the 3.23 method (MariaDB sends the single 0xFE
  // request); a session as it is made refuses it.
  TMySqlSession secure;
  Outcome refused = Login(secure, db, user, password);
  EXPECT_EQ(refused.Code, 2049) << refused.Message;

  Execute(admin, "SET GLOBAL secure_auth = " + secureAuth);
  Execute(admin, "DROP USER '" + user + "'@'%'");
}

TEST(MySqlClientMariaDb, PacketsAbove16MiBAreSplitAndJoined) {
  MariaDbServer db;
  OMBRIX_REQUIRE_MARIADB(db);
  TMySqlSession s;
  Outcome o = Login(s, db, db.User, db.Password);
  ASSERT_TRUE(o.Ok) << o.Message;
  const size_t big = 17u * 1024 * 1024 + 123;
  // Sending: the query text itself spans two packets.
  std::string sql = "SELECT LENGTH('" + std::string(big, 'x') + "')";
  EXPECT_EQ(QueryValue(s, sql), std::to_string(big));
  // A query of exactly one full packet payload is followed by an empty packet.
  std::string exact = "SELECT LENGTH('";
  exact += std::string(size_t(MAX_PACKET_LENGTH) - 1 - exact.size() - 2, 'z') + "')";
  ASSERT_EQ(exact.size() + 1, size_t(MAX_PACKET_LENGTH));
  EXPECT_EQ(QueryValue(s, exact), std::to_string(size_t(MAX_PACKET_LENGTH) - 1 - 17));
  // Receiving: a row of more than 16 MiB arrives in two packets.
  std::string value = QueryValue(s, "SELECT REPEAT('y', " + std::to_string(big) + ")");
  EXPECT_EQ(value.size(), big);
  EXPECT_EQ(value.find_first_not_of('y'), std::string::npos);
  // And the connection is still in step.
  EXPECT_EQ(QueryValue(s, "SELECT 1+1"), "2");
}

}  // namespace
}  // namespace ombrix
