// Connections with "Use Http" to the harness's MariaDB through the fixture's
// tunnel peer (scripts/tunnel_peer.py): queries, a large result and a large
// insert, keep-alives while idle and the close at disconnect; plain http,
// Basic and Digest credentials, https verified or trusted, the fixture's
// tinyproxy; the peer's error texts and a peer that is not there.
//
// The peer logs every request as "LETTER PORT", where PORT is the local port
// of its own connection to the server: the server sees the session coming
// from that port, which ties the log lines to the connection under test.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "integration/odbc/live/LiveSupport.h"
#include "security/tls/QbCryptoAPIStorage.h"

namespace ombrix::test {
namespace {

class LiveHttpTunnel : public LiveOdbcTest {
protected:
  LiveHttpTunnel() { FConnectOnSetUp = false; }
  void SetUp() override {
    LiveOdbcTest::SetUp();
    if (!Ready()) return;
    OMBRIX_REQUIRE_TUNNEL(P);
  }
  void TearDown() override {
    LiveOdbcTest::TearDown();
    SystemRootStorage().SetKeychainPath(AnsiString());
  }

  // The harness's database; a port given replaces the server's.
  std::string MySql(int port = 0) const {
    return ConnectionString(FDb.Database, FDb.User, FDb.Password) + (port ? ";Port=" + std::to_string(port) : "");
  }
  static std::string Url(const std::string& scheme, const std::string& host, int port) {
    return ";Use Http=True;Http Url=" + scheme + "://" + host + ":" + std::to_string(port) + "/";
  }
  std::string Http(int port = 0) const { return Url("http", "127.0.0.1", port ? port : P.HttpPort); }

  // The port the server sees the connection come from: the peer's side.
  int SessionPort() {
    return std::stoi(ServerValue(
        "SELECT SUBSTRING_INDEX(HOST, ':', -1) FROM information_schema.PROCESSLIST WHERE ID = CONNECTION_ID()"));
  }
  // How many requests of that letter the peer has logged for the session.
  int Logged(char letter, int port) const {
    std::ifstream in(P.Log);
    std::string line;
    const std::string wanted = std::string(1, letter) + " " + std::to_string(port);
    int n = 0;
    while (std::getline(in, line))
      if (line == wanted) ++n;
    return n;
  }
  // Waits (bounded) until the peer has logged at least count such requests.
  bool WaitLogged(char letter, int port, int count, int seconds) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (Logged(letter, port) < count) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }
  // The connection works, and its session is one the peer carries.
  void ExpectTunnelled() {
    EXPECT_EQ(ServerValue("SELECT 6*7"), "42");
    const int port = SessionPort();
    EXPECT_GT(Logged('r', port), 0) << "the server's session is not the peer's";
  }

  TunnelPeer P;
};

TEST_F(LiveHttpTunnel, QueriesLargeDataKeepAliveAndClose) {
  if (!Ready()) return;
  std::string diag;
  ASSERT_TRUE(Ok(TryConnect(MySql() + Http(), diag))) << diag;
  ExpectTunnelled();
  const int port = SessionPort();
  SQLHSTMT st = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &st), SQL_SUCCESS);

  // A result of 20 MiB, every row checked.
  ExpectLargeResult(20, 1 << 20);

  // An insert of 5 MiB goes as write requests of at most 2 MiB.
  std::u16string ddl = U("CREATE TEMPORARY TABLE tunnel_blob (b LONGBLOB)");
  ASSERT_TRUE(Ok(SQLExecDirectW(st, ddl.data(), SQL_NTS))) << DiagRecords(SQL_HANDLE_STMT, st);
  std::vector<unsigned char> blob(5 << 20);
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<unsigned char>((i * 131 + i / 4099) & 0xFF);
  SQLLEN blobLen = static_cast<SQLLEN>(blob.size());
  ASSERT_TRUE(Ok(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, blob.size(), 0,
                                  blob.data(), blobLen, &blobLen)));
  const int writesBefore = Logged('w', port);
  std::u16string insert = U("INSERT INTO tunnel_blob VALUES (?)");
  ASSERT_TRUE(Ok(SQLExecDirectW(st, insert.data(), SQL_NTS))) << DiagRecords(SQL_HANDLE_STMT, st);
  EXPECT_GE(Logged('w', port) - writesBefore, 3) << "5 MiB went in fewer than three write requests";
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  std::string hex;
  {
    std::ostringstream s;
    s << "SELECT CONCAT(LENGTH(b), ' ', SUBSTRING(HEX(b), 1, 16), ' ', HEX(SUBSTRING(b, 5242873, 8))) FROM tunnel_blob";
    hex = ServerValue(s.str());
  }
  char expected[80];
  std::snprintf(expected, sizeof expected, "%d %02X%02X%02X%02X%02X%02X%02X%02X %02X%02X%02X%02X%02X%02X%02X%02X",
                static_cast<int>(blob.size()), blob[0], blob[1], blob[2], blob[3], blob[4], blob[5], blob[6], blob[7],
                blob[blob.size() - 8], blob[blob.size() - 7], blob[blob.size() - 6], blob[blob.size() - 5],
                blob[blob.size() - 4], blob[blob.size() - 3], blob[blob.size() - 2], blob[blob.size() - 1]);
  EXPECT_EQ(hex, expected);

  // Idle for longer than the peer keeps a silent session: keep-alives hold
  // it open (the interval is half the script's time-out here).
  const int keepAlives = Logged('l', port);
  ASSERT_TRUE(WaitLogged('l', port, keepAlives + 3, 4 * P.Timeout)) << "no keep-alives while idle";
  EXPECT_EQ(ServerValue("SELECT 'still here'"), "still here");

  // The disconnect closes the session.
  const int closes = Logged('x', port);
  ASSERT_EQ(SQLDisconnect(FDbc), SQL_SUCCESS);
  EXPECT_TRUE(WaitLogged('x', port, closes + 1, 10)) << "no close request at disconnect";
}

TEST_F(LiveHttpTunnel, WaysThroughAndRefusals) {
  if (!Ready()) return;
  TestProxies X;
  OMBRIX_REQUIRE_PROXIES(X);
  // The system's trust anchors are the peer's test CA here.
  SystemRootStorage().SetKeychainPath(AnsiString(P.CA));
  const std::string credentials = ";Http User Name=" + P.User + ";Http Password={" + P.Password + "}";
  const std::string proxy = ";Proxy Host Name=" + X.HttpHost + ";Proxy Port=" + std::to_string(X.HttpPort);
  const std::string authProxy = ";Proxy Host Name=" + X.HttpHost + ";Proxy Port=" + std::to_string(X.HttpAuthPort);
  const std::string proxyCredentials = ";Proxy User Name=" + X.HttpUser + ";Proxy Password={" + X.HttpPassword + "}";
  struct TCase {
    const char* Name;
    std::string Keys;
    const char* Refusal;  // nullptr: connects
  } cases[] = {
      {"Basic", Http(P.BasicPort) + credentials, nullptr},
      {"Basic without credentials", Http(P.BasicPort), "Cannot establish HTTP connection"},
      {"Digest", Http(P.DigestPort) + credentials, nullptr},
      {"Digest, wrong password", Http(P.DigestPort) + ";Http User Name=" + P.User + ";Http Password=wrong",
       "Cannot establish HTTP connection"},
      {"https verified", Url("https", "localhost", P.HttpsPort), nullptr},
      {"https, another name", Url("https", "127.0.0.1", P.HttpsPort), "Cannot establish HTTP connection"},
      {"self-signed trusted", Url("https", "localhost", P.SelfSignedPort) + ";Http Trust Server Certificate=True",
       nullptr},
      {"self-signed", Url("https", "localhost", P.SelfSignedPort), "Cannot establish HTTP connection"},
      {"tinyproxy", Http() + proxy, nullptr},
      {"tinyproxy, https", Url("https", "localhost", P.HttpsPort) + proxy, nullptr},
      {"tinyproxy with credentials", Http() + authProxy + proxyCredentials, nullptr},
      {"tinyproxy without credentials", Http() + authProxy, "Cannot establish HTTP connection"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string diag;
    const SQLRETURN rc = TryConnect(MySql() + c.Keys, diag);
    if (!c.Refusal) {
      ASSERT_TRUE(Ok(rc)) << diag;
      ExpectTunnelled();
    } else {
      EXPECT_FALSE(Ok(rc));
      EXPECT_NE(diag.find(c.Refusal), std::string::npos) << diag;
    }
  }
}

// A 16 MiB parameter with TLS inside the tunnel: the TLS records go out
// gathered into a few write requests over connections kept open, through an
// https script address and through a proxy asking for Basic credentials
// (whose 407 comes at most once a connection). The server stores every
// byte.
TEST_F(LiveHttpTunnel, LargeParameterWithTlsKeepsItsConnections) {
  if (!Ready()) return;
  TestProxies X;
  OMBRIX_REQUIRE_PROXIES(X);
  const std::string ca = PeerValue("OMBRIX_MYSQL_SSL_CA");
  ASSERT_FALSE(ca.empty()) << "the harness's MariaDB runs without its test certificates";
  SystemRootStorage().SetKeychainPath(AnsiString(P.CA));
  const std::string tlsUser = ConnectionString(FDb.Database, PeerValue("OMBRIX_MYSQL_SSL_USER"),
                                               PeerValue("OMBRIX_MYSQL_SSL_PASSWORD"), ";Use SSL=True;SSL CA Cert=" + ca);
  const std::string authProxy = ";Proxy Host Name=" + X.HttpHost + ";Proxy Port=" + std::to_string(X.HttpAuthPort) +
                                ";Proxy User Name=" + X.HttpUser + ";Proxy Password={" + X.HttpPassword + "}";
  const struct {
    const char* Name;
    std::string Keys;
  } cases[] = {
      {"https script address", tlsUser + Url("https", "localhost", P.HttpsPort)},
      {"proxy with Basic credentials", tlsUser + Http() + authProxy},
  };
  std::vector<unsigned char> blob(16 << 20);
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<unsigned char>((i * 151 + i / 65521) & 0xFF);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string diag;
    ASSERT_TRUE(Ok(TryConnect(c.Keys, diag))) << diag;
    const int port = SessionPort();
    SQLHSTMT st = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &st), SQL_SUCCESS);
    std::u16string ddl = U("CREATE TEMPORARY TABLE tunnel_big (b LONGBLOB)");
    ASSERT_TRUE(Ok(SQLExecDirectW(st, ddl.data(), SQL_NTS))) << DiagRecords(SQL_HANDLE_STMT, st);
    SQLLEN blobLen = static_cast<SQLLEN>(blob.size());
    ASSERT_TRUE(Ok(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, blob.size(), 0,
                                    blob.data(), blobLen, &blobLen)));
    const int writesBefore = Logged('w', port);
    const int connectionsBefore = Logged('+', port);
    std::u16string insert = U("INSERT INTO tunnel_big VALUES (?)");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Ok(SQLExecDirectW(st, insert.data(), SQL_NTS))) << DiagRecords(SQL_HANDLE_STMT, st);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    const int writes = Logged('w', port) - writesBefore;
    const int connections = Logged('+', port);
    RecordProperty(std::string(c.Name) + " seconds", std::to_string(seconds));
    std::printf("[ %s ] 16 MiB in %.2f s, %d write requests, %d connections for the session (%d before)\n", c.Name,
                seconds, writes, connections, connectionsBefore);
    // One request a TLS record would be more than a thousand.
    EXPECT_LE(writes, 64);
    EXPECT_LE(connections, 10);
    // The figure is printed; the bound only catches a request a record
    // (52 s on an idle machine) with room for a loaded one.
    EXPECT_LT(seconds, 60.0);
    char expected[96];
    const size_t n = blob.size();
    std::snprintf(expected, sizeof expected,
                  "%d %02X%02X%02X%02X%02X%02X%02X%02X %02X%02X%02X%02X %02X%02X%02X%02X%02X%02X%02X%02X",
                  static_cast<int>(n), blob[0], blob[1], blob[2], blob[3], blob[4], blob[5], blob[6], blob[7],
                  blob[n / 2], blob[n / 2 + 1], blob[n / 2 + 2], blob[n / 2 + 3], blob[n - 8], blob[n - 7],
                  blob[n - 6], blob[n - 5], blob[n - 4], blob[n - 3], blob[n - 2], blob[n - 1]);
    std::ostringstream q;
    q << "SELECT CONCAT(LENGTH(b), ' ', HEX(SUBSTRING(b, 1, 8)), ' ', HEX(SUBSTRING(b, " << n / 2 + 1
      << ", 4)), ' ', HEX(SUBSTRING(b, " << n - 7 << ", 8))) FROM tunnel_big";
    EXPECT_EQ(ServerValue(q.str()), expected);
    ASSERT_EQ(SQLDisconnect(FDbc), SQL_SUCCESS);
  }
}

TEST_F(LiveHttpTunnel, ScriptErrorsSurface) {
  if (!Ready()) return;
  std::string diag;
  // The peer cannot reach the server: its "ER:" text is the reason.
  EXPECT_FALSE(Ok(TryConnect(MySql(1) + Http(), diag)));
  EXPECT_NE(diag.find("Cannot establish HTTP connection: Cannot connect to 127.0.0.1:1"), std::string::npos) << diag;

  // No peer at the address (nothing listens on port 1 of loopback).
  EXPECT_FALSE(Ok(TryConnect(MySql() + Http(1), diag)));
  EXPECT_NE(diag.find("Cannot establish HTTP connection"), std::string::npos) << diag;
}

TEST_F(LiveHttpTunnel, TlsAndSshRunInsideTheTunnel) {
  if (!Ready()) return;
  SshServer S;
  OMBRIX_REQUIRE_SSHD(S);
  const std::string ca = PeerValue("OMBRIX_MYSQL_SSL_CA");
  ASSERT_FALSE(ca.empty()) << "the harness's MariaDB runs without its test certificates";
  const std::string tlsUser = ConnectionString(FDb.Database, PeerValue("OMBRIX_MYSQL_SSL_USER"),
                                               PeerValue("OMBRIX_MYSQL_SSL_PASSWORD"), ";Use SSL=True;SSL CA Cert=" + ca);
  const std::filesystem::path keys =
      std::filesystem::temp_directory_path() / ("ombrix_tunnel_ssh_" + std::to_string(::getpid()));
  std::filesystem::remove_all(keys);
  const std::string ssh = ";Use SSH=True;SSH Host name=" + S.Host + ";SSH Port=" + std::to_string(S.Port) +
                          ";SSH User Name=" + S.KeyUser + ";SSH Client Key=" + S.Ed25519Key +
                          ";SSH Storage Path=" + keys.string();
  const std::string version =
      "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = 'SSL_VERSION'";
  const struct {
    const char* Name;
    std::string Keys;
    bool Tls;
    bool Ssh;
  } cases[] = {
      {"TLS inside the tunnel", tlsUser + Http(), true, false},
      {"SSH inside the tunnel", MySql() + Http() + ssh, false, true},
      {"TLS inside SSH inside the tunnel", tlsUser + Http() + ssh, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string diag;
    ASSERT_TRUE(Ok(TryConnect(c.Keys, diag))) << diag;
    EXPECT_EQ(ServerValue("SELECT 6*7"), "42");
    EXPECT_EQ(ServerValue(version), c.Tls ? "TLSv1.2" : "");
    // Every byte goes through the tunnel: no socket of this process reaches
    // the server or sshd.
    EXPECT_EQ(SocketsToPort(FDb.Port), 0);
    EXPECT_EQ(SocketsToPort(S.Port), 0);
    // Without SSH the server's session is the peer's own connection.
    if (!c.Ssh) {
      EXPECT_GT(Logged('r', SessionPort()), 0);
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(keys, ec);
}

// A query time-out through the tunnel cancels the statement on the server
// and keeps the connection (as over plain TCP): the wait for the cancelled
// statement's answer is not cut at the time-out itself. Plain and with TLS
// inside the tunnel, twice each; the answer to the next statement is its own.
TEST_F(LiveHttpTunnel, QueryTimeOutKeepsTheConnection) {
  if (!Ready()) return;
  const std::string ca = PeerValue("OMBRIX_MYSQL_SSL_CA");
  ASSERT_FALSE(ca.empty()) << "the harness's MariaDB runs without its test certificates";
  const std::string tlsUser = ConnectionString(FDb.Database, PeerValue("OMBRIX_MYSQL_SSL_USER"),
                                               PeerValue("OMBRIX_MYSQL_SSL_PASSWORD"), ";Use SSL=True;SSL CA Cert=" + ca);
  constexpr SQLINTEGER kQueryTimeout = 0;  // SQL_ATTR_QUERY_TIMEOUT
  const struct {
    const char* Name;
    std::string Keys;
  } cases[] = {{"plain", MySql() + Http()}, {"TLS inside the tunnel", tlsUser + Http()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string diag;
    ASSERT_TRUE(Ok(TryConnect(c.Keys, diag))) << diag;
    for (int round = 0; round < 2; ++round) {
      SQLHSTMT stmt = nullptr;
      ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &stmt), SQL_SUCCESS);
      ASSERT_EQ(SQLSetStmtAttrW(stmt, kQueryTimeout, Int(1), 0), SQL_SUCCESS);
      std::u16string sleep = U("SELECT SLEEP(4)");
      ASSERT_EQ(SQLExecDirectW(stmt, sleep.data(), SQL_NTS), SQL_ERROR);
      EXPECT_EQ(FirstState(SQL_HANDLE_STMT, stmt), "HYT00") << DiagRecords(SQL_HANDLE_STMT, stmt);
      EXPECT_NE(DiagRecords(SQL_HANDLE_STMT, stmt).find("cancelled on the server"), std::string::npos)
          << DiagRecords(SQL_HANDLE_STMT, stmt);
      SQLFreeHandle(SQL_HANDLE_STMT, stmt);
      EXPECT_EQ(ServerValue("SELECT 12345 + " + std::to_string(round)), std::to_string(12345 + round));
    }
  }
}

}  // namespace
}  // namespace ombrix::test
