// Connections with "Use SSL" to the harness's MariaDB, which runs with a
// certificate of a throwaway test CA for localhost and 127.0.0.1 (not ::1):
// the TLS user and the certificate user log in or are refused, the server
// sees TLS 1.2 with an ECDHE GCM suite, and a wrong CA or name fails unless
// the keys say to trust or ignore it. The driver's TLS handler against
// openssl s_server: the certificate verdicts under each key, and its own
// offer and storage. The TLS client component itself runs through the
// harness's HTTP proxy and resumes a session.
#include <malloc.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <thread>

#include "integration/odbc/live/LiveSupport.h"
#include "mysql/client/FakeMySqlServer.h"
#include "odbc/transport/ODBC_SSLIOHandler.h"
#include "security/pki/KelvaneCertificate.h"
#include "security/pki/KelvaneStorage.h"
#include "security/pki/QbCertificateExtsNames.h"
#include "security/tls/ClientPKI.h"
#include "security/tls/OpenSSLPeer.h"
#include "security/tls/QbHelloExtensions.h"
#include "security/tls/QbSSLClient.h"

namespace ombrix::test {
namespace {

namespace fs = std::filesystem;

// The CPU time of the calling thread, in seconds.
double ThreadCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct TTlsPeer {
  std::string CA, OtherCA, Cert, Key, SslUser, SslPassword, X509User, X509Password;
};

class LiveTls : public LiveOdbcTest {
protected:
  LiveTls() { FConnectOnSetUp = false; }
  void SetUp() override {
    LiveOdbcTest::SetUp();
    if (!Ready()) return;
    P.CA = PeerValue("OMBRIX_MYSQL_SSL_CA");
    P.OtherCA = PeerValue("OMBRIX_MYSQL_SSL_OTHER_CA");
    P.Cert = PeerValue("OMBRIX_MYSQL_SSL_CERT");
    P.Key = PeerValue("OMBRIX_MYSQL_SSL_KEY");
    P.SslUser = PeerValue("OMBRIX_MYSQL_SSL_USER");
    P.SslPassword = PeerValue("OMBRIX_MYSQL_SSL_PASSWORD");
    P.X509User = PeerValue("OMBRIX_MYSQL_X509_USER");
    P.X509Password = PeerValue("OMBRIX_MYSQL_X509_PASSWORD");
    ASSERT_FALSE(P.CA.empty()) << "the harness's MariaDB runs without its test certificates";
  }

  // Connects FDbc (a fresh handle) with the connection string; the return
  // code, with the native error and the diagnostics on failure.
  SQLRETURN TryConnect(const std::string& text, int32_t& native, std::string& diag) {
    if (FDbc) {
      SQLDisconnect(FDbc);
      SQLFreeHandle(SQL_HANDLE_DBC, FDbc);
      FDbc = nullptr;
    }
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, FEnv, &FDbc), SQL_SUCCESS);
    std::u16string in = U(text);
    const SQLRETURN rc = SQLDriverConnectW(FDbc, nullptr, in.data(), SQL_NTS, nullptr, 0, nullptr, 0);
    native = 0;
    diag = DiagRecords(SQL_HANDLE_DBC, FDbc);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
      char16_t state[8] = {}, message[512] = {};
      int32_t code = 0;
      int16_t length = 0;
      SQLGetDiagRecW(SQL_HANDLE_DBC, FDbc, 1, state, &code, message, 512, &length);
      native = code;
    }
    return rc;
  }

  // A connect with "Use SSL" to a scripted front on port that must fail:
  // its diagnostics, the time it took and this thread's CPU time in it.
  struct TFailedConnect {
    std::string Diag;
    double Took = 0, Spent = 0;
  };
  TFailedConnect FailingTlsConnect(int port, int connectTimeout) {
    const std::string text = "DRIVER={Ombrix Live};Data Source=127.0.0.1;Port=" + std::to_string(port) +
                             ";UID=alice;PWD=pw;Connection Timeout=" + std::to_string(connectTimeout) +
                             ";Use SSL=True;Trust Server Certificate=True";
    TFailedConnect result;
    int32_t native = 0;
    const double cpu = ThreadCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TryConnect(text, native, result.Diag), SQL_ERROR);
    result.Took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.Spent = ThreadCpuSeconds() - cpu;
    return result;
  }

  std::string Status(const std::string& name) {
    return ServerValue("SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = '" +
                       name + "'");
  }

  TTlsPeer P;
};

TEST_F(LiveTls, LoginsAndVerdicts) {
  if (!Ready()) return;
  enum class Who { Ssl, X509 };
  struct TCase {
    const char* Name;
    std::string Host;
    Who User;
    std::string Keys;
    int Native;  // 0: connects over TLS 1.2
  };
  const std::string ca = ";Use SSL=True;SSL CA Cert=" + P.CA;
  const std::string other = ";Use SSL=True;SSL CA Cert=" + P.OtherCA;
  const std::string cert = ";SSL Cert=" + P.Cert + ";SSL Key=" + P.Key;
  std::vector<TCase> cases = {
      {"DNS name", "localhost", Who::Ssl, ca, 0},
      {"IPv4 address", "127.0.0.1", Who::Ssl, ca, 0},
      {"client certificate", "localhost", Who::X509, ca + cert, 0},
      {"no client certificate", "localhost", Who::X509, ca, 1045},
      {"without TLS", "localhost", Who::Ssl, "", 1045},
      {"another CA", "localhost", Who::Ssl, other, -1},
      {"the system's roots only", "localhost", Who::Ssl, ";Use SSL=True", -1},
      {"another CA, trusted", "localhost", Who::Ssl, other + ";Trust Server Certificate=True", 0},
      {"another CA, ignored validity", "127.0.0.1", Who::Ssl, other + ";Ignore Server Certificate Validity=True", -1},
  };
  if (!FDb.Host6.empty()) {
    // The certificate does not name ::1.
    const std::string v6 = ";IP Version=ivIPv6" + ca;
    cases.push_back({"address not in the certificate", FDb.Host6, Who::Ssl, v6, -1});
    cases.push_back({"address not in the certificate, ignored validity", FDb.Host6, Who::Ssl,
                     v6 + ";Ignore Server Certificate Validity=True", 0});
    cases.push_back({"address not in the certificate, trusted", FDb.Host6, Who::Ssl,
                     v6 + ";Trust Server Certificate=True", 0});
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const bool x509 = c.User == Who::X509;
    std::string text = "DRIVER={Ombrix Live};Data Source=" + c.Host + ";Port=" + std::to_string(FDb.Port) +
                       ";Database=" + FDb.Database + ";UID=" + (x509 ? P.X509User : P.SslUser) + ";PWD={" +
                       (x509 ? P.X509Password : P.SslPassword) + "}" + c.Keys;
    int32_t native = 0;
    std::string diag;
    const SQLRETURN rc = TryConnect(text, native, diag);
    if (c.Native == 0) {
      ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) << diag;
      EXPECT_EQ(Status("SSL_VERSION"), "TLSv1.2");
      const std::string cipher = Status("SSL_CIPHER");
      EXPECT_EQ(cipher.rfind("ECDHE-", 0), 0u) << cipher;
      EXPECT_NE(cipher.find("-GCM-"), std::string::npos) << cipher;
    } else {
      EXPECT_EQ(rc, SQL_ERROR);
      if (c.Native > 0) {
        EXPECT_EQ(native, c.Native) << diag;
      }
      // A refused certificate ends the connect before the server sees a login.
      if (c.Native < 0) {
        EXPECT_NE(native, 1045) << diag;
      }
    }
  }
}

// A statement that runs past its query time-out over TLS is reported as
// HYT00 and the connection stays as it does over plain TCP: the server's
// answer to the cancellation is read, so the next statement on the same
// connection gets its own answer (never the cut-off statement's row, its
// 1317, or a dropped connection).
TEST_F(LiveTls, QueryTimeOutNeverLeavesAnAnswerBehind) {
  if (!Ready()) return;
  const std::string text = "DRIVER={Ombrix Live};Data Source=localhost;Port=" + std::to_string(FDb.Port) +
                           ";Database=" + FDb.Database + ";UID=" + P.SslUser + ";PWD={" + P.SslPassword +
                           "};Use SSL=True;SSL CA Cert=" + P.CA;
  int32_t native = 0;
  std::string diag;
  const SQLRETURN rc = TryConnect(text, native, diag);
  ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) << diag;
  constexpr SQLINTEGER kQueryTimeout = 0;  // SQL_ATTR_QUERY_TIMEOUT
  for (int round = 0; round < 2; ++round) {
    SQLHSTMT stmt = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &stmt), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttrW(stmt, kQueryTimeout, Int(1), 0), SQL_SUCCESS);
    std::u16string sleep = U("SELECT SLEEP(4)");
    ASSERT_EQ(SQLExecDirectW(stmt, sleep.data(), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(FirstState(SQL_HANDLE_STMT, stmt), "HYT00") << DiagRecords(SQL_HANDLE_STMT, stmt);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);

    stmt = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &stmt), SQL_SUCCESS);
    std::u16string next = U("SELECT 12345 + ") + U(std::to_string(round));
    ASSERT_EQ(SQLExecDirectW(stmt, next.data(), SQL_NTS), SQL_SUCCESS) << DiagRecords(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << DiagRecords(SQL_HANDLE_STMT, stmt);
    SQLINTEGER value = 0;
    SQLLEN ind = 0;
    ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &value, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(value, 12345 + round);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  }
}

// A connect that runs past "Connection Timeout" fails over TLS as it does
// over plain TCP (2003, state 08001, the handshake time-out's text): against
// a scripted server that accepts and never greets, and one that greets with
// TLS on offer and then never answers the TLS hello (or the plain login).
TEST_F(LiveTls, ConnectTimeOutIsReportedAsOverPlainTcp) {
  if (!Ready()) return;
  struct TCase {
    const char* Name;
    bool Greet;
    bool Tls;
  } cases[] = {{"accepts and never speaks, TCP", false, false},
               {"accepts and never speaks, TLS", false, true},
               {"greets and never answers the login", true, false},
               {"greets and never answers the TLS hello", true, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string fail;
    std::atomic<bool> done{false};
    LoopbackPeer peer([&](int fd) {
      ServerConn conn{fd, 0, &fail};
      if (c.Greet) {
        GreetingSpec greeting;
        greeting.Caps |= CLIENT_SSL;
        conn.Send(Greeting(greeting));
        (void)conn.Recv();  // the login, or the TLS request
      }
      while (!done) LoopbackPeer::Pause(10);
    });
    const std::string text = "DRIVER={Ombrix Live};Data Source=127.0.0.1;Port=" + std::to_string(peer.Port()) +
                             ";UID=alice;PWD=pw;Connection Timeout=1" +
                             (c.Tls ? ";Use SSL=True;Trust Server Certificate=True" : "");
    int32_t native = 0;
    std::string diag;
    EXPECT_EQ(TryConnect(text, native, diag), SQL_ERROR);
    done = true;
    EXPECT_EQ(native, 2003) << diag;
    EXPECT_EQ(FirstState(SQL_HANDLE_DBC, FDbc), "08001") << diag;
    EXPECT_NE(diag.find("did not complete the handshake within the connection time-out of 1 seconds"),
              std::string::npos)
        << diag;
    peer.Stop();
  }
}

// The bytes this process has allocated and not freed, by the allocator's
// own count.
int64_t HeapBytesInUse() { return static_cast<int64_t>(::mallinfo2().uordblks); }

// The transports a result is read through: plain TCP (the reference), "Use
// SSL", and "Use SSL" inside an SSH channel when the harness has its sshd.
struct TTransportRow {
  const char* Name;
  std::string Keys;
};

class LiveTlsMemory : public LiveTls {
protected:
  void SetUp() override {
    LiveTls::SetUp();
    if (!Ready()) return;
    const std::string server = "DRIVER={Ombrix Live};Data Source=127.0.0.1;Port=" + std::to_string(FDb.Port) +
                               ";Database=" + FDb.Database;
    Rows.push_back({"TCP", server + ";UID=" + FDb.User + ";PWD={" + FDb.Password + "}"});
    Rows.push_back({"Use SSL", server + ";UID=" + P.SslUser + ";PWD={" + P.SslPassword +
                                   "};Use SSL=True;SSL CA Cert=" + P.CA});
    std::string reason;
    if (FindSshd(S, reason) == PeerStatus::psReady) {
      Keys = fs::temp_directory_path() / ("ombrix_tlsmem_" + std::to_string(::getpid()));
      Rows.push_back({"Use SSL inside SSH", Rows.back().Keys + ";Use SSH=True;SSH Host name=" + S.Host +
                                                 ";SSH Port=" + std::to_string(S.Port) + ";SSH User Name=" +
                                                 S.KeyUser + ";SSH Storage Path=" + Keys.string() +
                                                 ";SSH Client Key=" + S.Ed25519Key});
    } else {
      std::cout << "[ INFO ] no TLS inside SSH: " << reason << std::endl;
    }
  }
  void TearDown() override {
    std::error_code ec;
    if (!Keys.empty()) fs::remove_all(Keys, ec);
    LiveTls::TearDown();
  }

  // Connects FDbc through the row's transport.
  bool ConnectThrough(const TTransportRow& row) {
    int32_t native = 0;
    std::string diag;
    const SQLRETURN rc = TryConnect(row.Keys, native, diag);
    EXPECT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) << row.Name << ": " << diag;
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
  }

  std::vector<TTransportRow> Rows;
  SshServer S;
  fs::path Keys;
};

// 100 MB of rows read slowly: however far ahead the server could run, TLS
// holds no more than a few records of it, over a socket as inside an SSH
// channel (whose window then holds the server back as over plain SSH).
TEST_F(LiveTlsMemory, SlowReaderKeepsMemoryFlat) {
  if (!Ready()) return;
  std::vector<int64_t> growth;
  for (const TTransportRow& row : Rows) {
    SCOPED_TRACE(row.Name);
    ASSERT_TRUE(ConnectThrough(row));
    constexpr int rows = 1600, size = 1 << 16;
    SQLHSTMT st = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &st), SQL_SUCCESS);
    std::u16string sql = U("WITH RECURSIVE t(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM t WHERE n < 39) "
                           "SELECT a.n * 40 + b.n, REPEAT('x', " + std::to_string(size) + ") FROM t a, t b");
    const int64_t before = HeapBytesInUse();
    ASSERT_TRUE(Ok(SQLExecDirectW(st, sql.data(), SQL_NTS))) << DiagRecords(SQL_HANDLE_STMT, st);
    std::vector<char> value(size + 1);
    int64_t most = 0;
    int seen = 0;
    while (SQLFetch(st) == SQL_SUCCESS) {
      SQLLEN ind = 0;
      ASSERT_EQ(SQLGetData(st, 2, SQL_C_CHAR, value.data(), static_cast<SQLLEN>(value.size()), &ind), SQL_SUCCESS);
      ASSERT_EQ(ind, size);
      // The server has all the time it needs to run ahead.
      if (seen % 16 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(seen == 0 ? 3000 : 20));
      most = std::max(most, HeapBytesInUse());
      ++seen;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    EXPECT_EQ(seen, rows);
    growth.push_back(most - before);
    std::cout << "[ INFO ] " << row.Name << ": " << growth.back() / 1024 << " KiB more heap at the most" << std::endl;
  }
  for (size_t i = 1; i < growth.size(); ++i)
    EXPECT_LT(growth[i], growth[0] + (int64_t(4) << 20))
        << Rows[i].Name << " adds " << growth[i] << " bytes of heap, TCP " << growth[0];
}

// A streamed result of about 1 GB paused after 1,000 rows: what TLS holds
// meanwhile stays within a few records of what plain TCP holds.
TEST_F(LiveTlsMemory, PausedStreamHoldsNoMoreThanTcp) {
  if (!Ready()) return;
  std::vector<int64_t> held;
  for (const TTransportRow& row : Rows) {
    SCOPED_TRACE(row.Name);
    ASSERT_TRUE(ConnectThrough(row));
    SQLHSTMT st = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &st), SQL_SUCCESS);
    std::u16string sql = U("SELECT seq, REPEAT('x', 200) FROM seq_1_to_5000000");
    const int64_t before = HeapBytesInUse();
    ASSERT_TRUE(Ok(SQLExecDirectW(st, sql.data(), SQL_NTS))) << DiagRecords(SQL_HANDLE_STMT, st);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(SQLFetch(st), SQL_SUCCESS) << DiagRecords(SQL_HANDLE_STMT, st);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_EQ(SQLFetch(st), SQL_SUCCESS) << DiagRecords(SQL_HANDLE_STMT, st);
    held.push_back(HeapBytesInUse() - before);
    std::cout << "[ INFO ] " << row.Name << ": " << held.back() / 1024 << " KiB more heap in the pause" << std::endl;
    // The rest of the result is not read: the session goes with it.
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLDisconnect(FDbc);
  }
  for (size_t i = 1; i < held.size(); ++i)
    EXPECT_LT(held[i], held[0] + (int64_t(8) << 20))
        << Rows[i].Name << " holds " << held[i] << " bytes of heap, TCP " << held[0];
}

}  // namespace
}  // namespace ombrix::test

namespace ombrix::test {
namespace {

// openssl s_server with a certificate on a free loopback port, listening
// (a first connection proves it); null when it cannot be started.
std::unique_ptr<TChildProcess> StartServer(const std::string& cert, const std::string& key,
                                           const std::vector<std::string>& options, const std::string& output,
                                           int& port) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    port = FreeLoopbackPort();
    std::vector<std::string> args = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                                     "-cert",   cert,       "-key",    key, "-cipher", "DEFAULT:@SECLEVEL=0"};
    args.insert(args.end(), options.begin(), options.end());
    auto server = std::make_unique<TChildProcess>(args, output);
    const int probe = ConnectLoopback(port, 5000);
    if (probe < 0) continue;
    ::close(probe);
    return server;
  }
  return nullptr;
}

// The TLS client component through the harness's tinyproxy (HTTP CONNECT) to
// openssl s_server with the server certificate of the test CA: a second
// client that takes over the first one's session resumes it.
TEST(LiveTlsClient, ThroughTheProxyWithResumption) {
  MariaDbServer db;
  OMBRIX_REQUIRE_MARIADB(db);
  TestProxies px;
  OMBRIX_REQUIRE_PROXIES(px);
  const std::string ca = PeerValue("OMBRIX_MYSQL_SSL_CA");
  const std::string cert = PeerValue("OMBRIX_MYSQL_SSL_SERVER_CERT");
  const std::string key = PeerValue("OMBRIX_MYSQL_SSL_SERVER_KEY");
  ASSERT_FALSE(cert.empty()) << "the harness's MariaDB runs without its test certificates";
  const std::string output = std::filesystem::temp_directory_path() /
                             ("ombrix_tlsclient_" + std::to_string(::getpid()) + ".txt");
  int port = 0;
  std::unique_ptr<TChildProcess> server = StartServer(cert, key, {"-rev", "-tls1_2"}, output, port);
  ASSERT_TRUE(server);
  TQbSSLClient clients[2];
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "first" : "resumed");
    TQbSSLClient& client = clients[i];
    client.SetHostName(u"localhost");
    client.SetPort(port);
    client.Timeout = 20;
    client.EditProxyOptions().Hostname = Utf8ToWide(px.HttpHost);
    client.EditProxyOptions().Port = px.HttpPort;
    client.EditSecurityOptions().SetUseSecureSessionResumption(true);
    client.LoadCACertificate(AnsiString(ca));
    if (i == 1) client.AssignSession(clients[0]);
    try {
      client.Connect();
      client.SetIsSecure(true);
    } catch (const Exception& e) {
      FAIL() << e.what() << "\n" << ReadFile(output);
    }
    const std::string line = "ombrix\n";
    ASSERT_EQ(client.Write(reinterpret_cast<const uint8_t*>(line.data()), 0, int32_t(line.size())), 7);
    uint8_t answer[7] = {};
    ASSERT_EQ(client.Read(answer, 0, 7), 7);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(answer), 7), "xirbmo\n");
    EXPECT_EQ(client.Resumed(), i == 1);
    client.Disconnect();
  }
  server.reset();
  std::error_code ec;
  std::filesystem::remove(output, ec);
}

}  // namespace
}  // namespace ombrix::test

namespace ombrix::test {
namespace {

// The handler's check of the server certificate's subject against an
// expected distinguished name: any order, ST written for S, case kept.
TEST(TlsHandlerSubject, ExpectedDistinguishedName) {
  char folder[] = "/tmp/ombrix_tlssubject_XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string pem = std::string(folder) + "/cert.pem";
  const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 "
                              "-subj /CN=db/O=Shop/ST=North -keyout " + std::string(folder) + "/key.pem -out " +
                              pem + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  TQbCertificate certificate;
  certificate.ImportFrom(AnsiString(pem));
  const struct {
    const char* Expected;
    bool Matches;
  } cases[] = {{"", true},
               {"CN=db, O=Shop, ST=North", true},
               {"ST=North,CN=db , O=Shop", true},
               {"CN=DB, O=Shop, ST=North", false},
               {"CN=db, O=Shop", false},
               {"CN=db, O=Shop, ST=South", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Expected);
    EXPECT_EQ(TODBCSSLIOHandler::SubjectMatches(&certificate, c.Expected), c.Matches)
        << certificate.GetSubjectName()->ToString();
  }
  EXPECT_FALSE(TODBCSSLIOHandler::SubjectMatches(nullptr, "CN=db"));
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

}  // namespace
}  // namespace ombrix::test

namespace ombrix::test {
namespace {

enum class Key { None, Trust, IgnoreValidity, IgnoreConstraints, IgnoreInsecurity };

// Connects the driver's TLS handler with "SSL CA Cert" (unless the handler's
// storage names the CA) and one key set, and runs the handshake; the failure
// text, or empty.
std::string HandlerHandshake(TODBCSSLIOHandler& handler, int port, const std::string& host, Key key,
                             const std::string& caFile) {
  TSSLOptions ssl;
  ssl.Enabled = true;
  ssl.CA = Utf8ToWide(caFile);
  ssl.TrustServerCertificate = key == Key::Trust;
  ssl.IgnoreServerCertificateValidity = key == Key::IgnoreValidity;
  ssl.IgnoreServerCertificateConstraints = key == Key::IgnoreConstraints;
  ssl.IgnoreServerCertificateInsecurity = key == Key::IgnoreInsecurity;
  std::unique_ptr<TNXIOContext> context;
  std::string failure;
  try {
    context = handler.Connect(Utf8ToWide(host), port, nullptr, nullptr, &ssl, nullptr, TIPVersion::ivIPv4);
    handler.SetTimeout(context.get(), 20);
    handler.SetIsSecure(context.get(), true);
    const TBytes line = {'h', 'i', '\n'};
    EXPECT_EQ(handler.Write(context.get(), line, 0, 3), 3);
  } catch (const Exception& e) {
    failure = e.what()[0] ? e.what() : "failed";
  }
  if (context) handler.Disconnect(context.get());
  return failure;
}

// The verdicts of the server certificates under each key: a sound
// certificate for the name connected to (a DNS name checked against the DNS
// names, an address against the IP addresses), an expired one, one of
// another CA, a SHA-1-signed one (a CA file does not make that acceptable),
// and one for another name.
TEST(LiveTlsHandler, CertificateVerdictsUnderEachKey) {
  TClientPKI& pki = ClientPKI();
  ASSERT_TRUE(pki.Ok()) << "openssl could not make the test certificates";
  const std::vector<Key> keys = {Key::None, Key::Trust, Key::IgnoreValidity, Key::IgnoreConstraints,
                                 Key::IgnoreInsecurity};
  const char* names[] = {"no key", "Trust Server Certificate", "Ignore Server Certificate Validity",
                         "Ignore Server Certificate Constraints", "Ignore Server Certificate Insecurity"};
  // Accepted ('+') or refused ('-') under the keys in the order above.
  struct TCase {
    const char* Certificate;
    const char* Host;
    const char* Verdicts;
  } cases[] = {
      {"good", "localhost", "+++++"},     {"good", "127.0.0.1", "+++++"},     {"expired", "localhost", "-++--"},
      {"untrusted", "localhost", "-+---"}, {"sha1", "localhost", "-+--+"},     {"wrong_name", "localhost", "-++--"},
      {"wrong_name", "127.0.0.1", "-++--"},
  };
  TODBCSSLIOHandler handler;
  for (const TCase& c : cases) {
    int port = 0;
    auto server = StartServer(pki.Path(std::string(c.Certificate) + ".pem"),
                              pki.Path(std::string(c.Certificate) + ".key"), {"-tls1_2"},
                              pki.Path(std::string("verdicts_") + c.Certificate + ".txt"), port);
    ASSERT_TRUE(server);
    for (size_t i = 0; i < keys.size(); ++i) {
      SCOPED_TRACE(std::string(c.Certificate) + " via " + c.Host + ", " + names[i]);
      const std::string failure = HandlerHandshake(handler, port, c.Host, keys[i], pki.Path("ca.pem"));
      if (c.Verdicts[i] == '+') {
        EXPECT_EQ(failure, "");
      } else {
        EXPECT_NE(failure, "");
      }
    }
  }
}

// The handler's own offer and certificates: the hello extensions its
// security options switch on (server_name only for a DNS name), TLS 1.0 and
// 1.1 for old servers, and a CA named in its storage, which is used in place
// of the "SSL CA Cert" file (the file is not read).
TEST(LiveTlsHandler, OwnOfferAndStorage) {
  TClientPKI& pki = ClientPKI();
  ASSERT_TRUE(pki.Ok()) << "openssl could not make the test certificates";
  struct TCase {
    const char* Name;
    const char* Host;
    bool ExtendedMasterSecret;
    bool FromStorage;
    const char* Version;  // the only one the server speaks
  } cases[] = {{"defaults, DNS name", "localhost", true, false, "-tls1_2"},
               {"defaults, address", "127.0.0.1", true, false, "-tls1_2"},
               {"no extended master secret", "localhost", false, false, "-tls1_2"},
               {"CA from the handler's storage", "localhost", true, true, "-tls1_2"},
               {"an old server, TLS 1.1", "localhost", true, false, "-tls1_1"},
               {"an old server, TLS 1.0", "localhost", true, false, "-tls1"}};
  TQbMemoryStorage storage;
  auto* ca = new TQbCertificate(storage.GetCertificates());
  ca->SetItemName("test ca");
  ca->ImportFrom(AnsiString(pki.Path("ca.pem")));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string output = pki.Path(std::string("offer_") + c.Name + ".txt");
    int port = 0;
    auto server = StartServer(pki.Path("good.pem"), pki.Path("good.key"), {c.Version, "-tlsextdebug"}, output, port);
    ASSERT_TRUE(server);
    TODBCSSLIOHandler handler;
    handler.SecurityOptions().SetUseExtendedMasterSecret(c.ExtendedMasterSecret);
    if (c.FromStorage) {
      handler.SetStorage(&storage);
      handler.CACertName = "test ca";
    }
    const std::string caFile = c.FromStorage ? pki.Path("no such file.pem") : pki.Path("ca.pem");
    EXPECT_EQ(HandlerHandshake(handler, port, c.Host, Key::None, caFile), "");
    server.reset();
    const std::string seen = ReadFile(output);
    EXPECT_EQ(seen.find("extended master secret") != std::string::npos, c.ExtendedMasterSecret) << seen;
    EXPECT_EQ(seen.find("server name") != std::string::npos, std::string(c.Host) == "localhost") << seen;
    EXPECT_NE(seen.find("renegotiation info"), std::string::npos) << seen;
  }
  // A storage that goes away is forgotten by the handler.
  TODBCSSLIOHandler handler;
  {
    TQbMemoryStorage gone;
    handler.SetStorage(&gone);
  }
  EXPECT_EQ(handler.GetStorage(), nullptr);
}

}  // namespace
}  // namespace ombrix::test

namespace ombrix::test {
namespace {

// What the driver's TLS handler offers, read from its ClientHello: at most
// TLS 1.2 (no supported_versions extension, so no TLS 1.3), and exactly its
// suites in order: ECDHE, DHE, then RSA key exchange, no 3DES suite.
TEST(LiveTlsHandler, ClientHelloOffersTheHandlersSuitesUpToTls12) {
  TRecord hello;
  LoopbackPeer peer([&](int fd) { hello = RecvRecord(fd); });
  ASSERT_TRUE(peer.Ok());
  TODBCSSLIOHandler handler;
  TSSLOptions ssl;
  ssl.Enabled = true;
  ssl.TrustServerCertificate = true;
  auto context = handler.Connect(u"localhost", peer.Port(), nullptr, nullptr, &ssl, nullptr, TIPVersion::ivIPv4);
  handler.SetTimeout(context.get(), 20);
  // The peer closes after the hello: the handshake cannot complete.
  EXPECT_THROW(handler.SetIsSecure(context.get(), true), Exception);
  handler.Disconnect(context.get());
  peer.Join();
  ASSERT_EQ(hello.Type, 22);  // handshake
  const std::vector<uint8_t>& m = hello.Fragment;
  ASSERT_GT(m.size(), 43u);
  ASSERT_EQ(m[0], 1);  // ClientHello
  EXPECT_EQ((m[4] << 8) | m[5], 0x0303);
  size_t at = 38;
  at += 1 + m[at];  // session id
  ASSERT_LT(at + 2, m.size());
  const size_t suitesLength = (size_t(m[at]) << 8) | m[at + 1];
  ASSERT_LE(at + 2 + suitesLength, m.size());
  std::vector<int> suites;
  for (size_t i = 0; i < suitesLength; i += 2) suites.push_back((m[at + 2 + i] << 8) | m[at + 3 + i]);
  const std::vector<int> expected = {0xC030, 0xC02F, 0xC014, 0xC013, 0xC028, 0xC027, 0x009F, 0x009E, 0x0039,
                                     0x0033, 0x006B, 0x0067, 0x009D, 0x009C, 0x0035, 0x002F, 0x003D, 0x003C};
  EXPECT_EQ(suites, expected);
  at += 2 + suitesLength;
  at += 1 + m[at];  // compression methods
  ASSERT_LE(at + 2, m.size());
  std::vector<int> extensions;
  for (size_t e = at + 2; e + 4 <= m.size(); e += 4 + ((size_t(m[e + 2]) << 8) | m[e + 3]))
    extensions.push_back((m[e] << 8) | m[e + 1]);
  auto has = [&](int type) { return std::find(extensions.begin(), extensions.end(), type) != extensions.end(); };
  EXPECT_FALSE(has(43));  // supported_versions
  EXPECT_TRUE(has(0));    // server_name: localhost
  EXPECT_TRUE(has(23));   // extended_master_secret
  EXPECT_TRUE(has(0xFF01));  // renegotiation_info
  EXPECT_TRUE(has(13));      // signature_algorithms
}

}  // namespace
}  // namespace ombrix::test

namespace ombrix::test {
namespace {

// A MySQL greeting with TLS on offer; returns after the client's TLS request.
void GreetWithTls(int fd, std::string& fail) {
  ServerConn conn{fd, 0, &fail};
  GreetingSpec greeting;
  greeting.Caps |= CLIENT_SSL;
  conn.Send(Greeting(greeting));
  (void)conn.Recv();
}

// Sends the bytes unless the other side is gone.
bool SendUnlessGone(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A front that answers the TLS hello with warning alerts and nothing else,
// without end: the connect fails at once, naming what the server did,
// instead of reading alerts until "Connection Timeout".
TEST_F(LiveTls, EndlessWarningAlertsEndTheConnect) {
  if (!Ready()) return;
  struct TCase {
    const char* Name;
    uint8_t Description;
  } cases[] = {{"close_notify", 0}, {"unrecognized_name", 112}, {"no_renegotiation", 100}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string fail;
    std::atomic<bool> done{false};
    LoopbackPeer peer([&](int fd) {
      GreetWithTls(fd, fail);
      const std::string header = LoopbackPeer::Recv(fd, 5);  // the ClientHello's record
      if (header.size() == 5) (void)LoopbackPeer::Recv(fd, (uint8_t(header[3]) << 8) | uint8_t(header[4]));
      const char alert[] = {0x15, 0x03, 0x03, 0x00, 0x02, 0x01, static_cast<char>(c.Description)};
      std::string burst;
      for (int i = 0; i < 64; ++i) burst.append(alert, sizeof alert);
      while (!done && SendUnlessGone(fd, burst)) {
      }
    });
    const TFailedConnect r = FailingTlsConnect(peer.Port(), 3);
    done = true;
    peer.Stop();
    EXPECT_NE(r.Diag.find("The other side has sent more than 5 warning alerts in a row"), std::string::npos)
        << r.Diag;
    EXPECT_LT(r.Took, 4.0) << r.Diag;
    EXPECT_LT(r.Spent, 0.5) << r.Diag;
  }
}

// A server that refuses the TLS hello with a fatal alert: the message
// names the alert beside its number (a number without a registered name
// stands alone).
TEST_F(LiveTls, FailureAlertIsNamed) {
  if (!Ready()) return;
  struct TCase {
    uint8_t Description;
    const char* Expected;
  } cases[] = {{40, "The other side has sent a failure alert: [40] handshake_failure"},
               {48, "The other side has sent a failure alert: [48] unknown_ca"},
               {70, "The other side has sent a failure alert: [70] protocol_version"},
               {200, "The other side has sent a failure alert: [200]"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Expected);
    std::string fail;
    LoopbackPeer peer([&](int fd) {
      GreetWithTls(fd, fail);
      const std::string header = LoopbackPeer::Recv(fd, 5);
      if (header.size() == 5) (void)LoopbackPeer::Recv(fd, (uint8_t(header[3]) << 8) | uint8_t(header[4]));
      const char alert[] = {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, static_cast<char>(c.Description)};
      SendUnlessGone(fd, std::string(alert, sizeof alert));
      (void)LoopbackPeer::Recv(fd, 1);  // until the client closes
    });
    const std::string diag = FailingTlsConnect(peer.Port(), 5).Diag;
    peer.Stop();
    const size_t at = diag.find(c.Expected);
    ASSERT_NE(at, std::string::npos) << diag;
    // No name follows a number without one.
    const size_t after = at + std::strlen(c.Expected);
    if (c.Description == 200) {
      EXPECT_TRUE(after == diag.size() || diag[after] != ' ') << diag;
    }
  }
}

// A server that renegotiates again and again while the driver waits for the
// answer to its login (openssl s_server behind a front that greets as MySQL
// does): renegotiations never give the connect's wait a new start, and a
// server that asks for too many is refused.
TEST_F(LiveTls, RenegotiatingServerEndsTheConnect) {
  if (!Ready()) return;
  const std::string cert = PeerValue("OMBRIX_MYSQL_SSL_SERVER_CERT");
  const std::string key = PeerValue("OMBRIX_MYSQL_SSL_SERVER_KEY");
  ASSERT_FALSE(cert.empty()) << "the harness's MariaDB runs without its test certificates";
  struct TCase {
    const char* Name;
    int EveryMs;
    int ConnectTimeout;
    const char* Expected;
  } cases[] = {
      {"every second", 1000, 3, "did not complete the handshake within the connection time-out of 3 seconds"},
      {"every 100 ms", 100, 20, "Renegotiation is denied: the other side has asked for more than 10"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string output = std::filesystem::temp_directory_path() /
                               ("ombrix_tlsreneg_" + std::to_string(::getpid()) + ".txt");
    int tlsPort = 0;
    std::unique_ptr<TChildProcess> server = StartServer(cert, key, {"-tls1_2"}, output, tlsPort);
    ASSERT_TRUE(server);
    std::string fail;
    std::atomic<bool> done{false}, relaying{false};
    // The front: the MySQL greeting, then every byte both ways to s_server.
    LoopbackPeer peer([&](int fd) {
      GreetWithTls(fd, fail);
      const int tls = ConnectLoopback(tlsPort, 5000);
      if (tls < 0) return;
      relaying = true;
      char buffer[16384];
      while (!done) {
        pollfd p[2] = {{fd, POLLIN, 0}, {tls, POLLIN, 0}};
        if (::poll(p, 2, 50) <= 0) continue;
        bool open = true;
        for (int i = 0; i < 2 && open; ++i) {
          if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
          const ssize_t n = ::recv(p[i].fd, buffer, sizeof buffer, 0);
          open = n > 0 && SendUnlessGone(p[1 - i].fd, std::string(buffer, static_cast<size_t>(n)));
        }
        if (!open) break;
      }
      ::close(tls);
    });
    std::thread renegotiate([&] {
      // The first request once the handshake is over (s_server drops a
      // connection asked to renegotiate during its first handshake).
      while (!done && !relaying) LoopbackPeer::Pause(10);
      LoopbackPeer::Pause(500);
      while (!done) {
        server->WriteInput("r\n");
        for (int waited = 0; waited < c.EveryMs && !done; waited += 10) LoopbackPeer::Pause(10);
      }
    });
    const TFailedConnect r = FailingTlsConnect(peer.Port(), c.ConnectTimeout);
    done = true;
    renegotiate.join();
    peer.Stop();
    const std::string log = ReadFile(output);
    server.reset();
    std::error_code ec;
    std::filesystem::remove(output, ec);
    EXPECT_NE(r.Diag.find(c.Expected), std::string::npos) << r.Diag << "\n" << log;
    EXPECT_LT(r.Took, c.ConnectTimeout + 1.0) << r.Diag;
    EXPECT_LT(r.Spent, 0.5) << r.Diag;
  }
}

}  // namespace
}  // namespace ombrix::test
