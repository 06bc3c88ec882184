// The TCP transport against the real peers the fixture starts: the throwaway
// MariaDB server (over 127.0.0.1 and ::1), tinyproxy's CONNECT (with and
// without Basic authentication) and the scripted SOCKS4/SOCKS5 proxy.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "integration/TestPeers.h"
#include "mysql/client/LoopbackPeer.h"
#include "runtime/NXBase64.h"
#include "transport/NXVioTcp.h"

using namespace ombrix;
using namespace ombrix::test;

namespace {

// Reads the server's first packet and checks that it is a protocol-10
// greeting carrying the expected version text.
void ExpectGreeting(TNXVio& v, const std::string& version) {
  TBytes header(4);
  ASSERT_EQ(v.Read(header, 0, 4), 4) << WideToUtf8(v.LastError());
  // The length is three bytes, lowest first: 4A 00 00 gives 74 and 00 01 00 gives 256. The fourth
  // header byte is the sequence number and takes no part in it.
  int32_t length = header[0] | (header[1] << 8) | (header[2] << 16);
  EXPECT_EQ(header[3], 0) << "sequence number";
  ASSERT_GT(length, 40);
  // The three bytes could claim up to 16777215, so the bounds come before the buffer is sized and
  // a garbled header never leads to a huge read. A failed ASSERT returns from this helper alone;
  // the calling test runs on.
  ASSERT_LT(length, 1024);
  TBytes payload(length);
  ASSERT_EQ(v.Read(payload, 0, length), length);
  EXPECT_EQ(payload[0], 10) << "protocol version";
  std::string text(reinterpret_cast<const char*>(payload.data()) + 1);
  EXPECT_NE(text.find(version), std::string::npos) << text;
}

WideString W(const std::string& s) { return Utf8ToWide(s); }

// An empty host means the database's own address. The transport comes back unconnected, so a
// caller can still set its timeout before Connect. The options go in by address, and the callers
// here declare them before the transport so that they outlive it.
std::unique_ptr<TNXVioTcp> Through(const TProxyOptions& proxy, const MariaDbServer& db,
                                   const std::string& host = "") {
  return std::make_unique<TNXVioTcp>(&proxy, u"", W(host.empty() ? db.Host : host), db.Port,
                                     TIPVersion::ivIPv4);
}

// A relay in front of a proxy that passes each connection the client opens
// on to the proxy and keeps the first request head the client sends on it.
struct RecordingRelay {
  std::mutex lock;
  std::vector<std::string> heads;  // per connection, in order
  // Declared last because its handler uses the lock and the list: both exist before it is built
  // and are destroyed after it.
  ombrix::test::LoopbackPeer peer;

  explicit RecordingRelay(int proxyPort)
      : peer([this, proxyPort](int client) { Relay(client, proxyPort); }, false, 4, true) {}

  // Call this after the client has closed its connection. Relay stores a head when its connection
  // ends, and until then the entry is an empty string. The list is read without the lock, hence
  // the Stop first.
  std::vector<std::string> Heads() {
    peer.Stop();
    return heads;
  }

private:
  // Handles one client connection: reserves a place in the list, connects to the proxy, copies
  // bytes both ways until either side ends, then stores what the client sent up to the blank line.
  void Relay(int client, int proxyPort) {
    size_t index;
    {
      std::lock_guard<std::mutex> g(lock);
      // The place is taken at the start, so heads stay in order of arrival even if a later
      // connection ends first. An index is kept, not a reference, because a later emplace_back may
      // move the strings.
      index = heads.size();
      heads.emplace_back();
    }
    int proxy = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(proxyPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Without a proxy the reserved head stays empty, which fails the caller's check that each head
    // starts with CONNECT.
    if (::connect(proxy, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
      ::close(proxy);
      return;
    }
    std::string fromClient;
    for (;;) {
      pollfd p[2] = {{client, POLLIN, 0}, {proxy, POLLIN, 0}};
      // Twenty seconds without traffic on either side, or a poll error, ends the relay as a closed
      // connection does.
      if (::poll(p, 2, 20000) <= 0) break;
      char buf[16384];
      bool ended = false;
      for (int i = 0; i < 2 && !ended; ++i) {
        // Hang-up and error count as readable so that recv reports the end; otherwise poll would
        // return at once again and again.
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::recv(p[i].fd, buf, sizeof(buf), 0);
        if (n <= 0) {
          ended = true;
          break;
        }
        // Index 0 is the client and 1 the proxy, so 1 - i is the opposite side.
        ombrix::test::LoopbackPeer::Send(p[1 - i].fd, std::string(buf, static_cast<size_t>(n)));
        // The size is checked before appending, so the copy can pass 65536 by less than one
        // buffer. Tunnelled data may land in it too and is cut off below.
        if (i == 0 && fromClient.size() < 65536) fromClient.append(buf, static_cast<size_t>(n));
      }
      if (ended) break;
    }
    ::close(proxy);
    std::lock_guard<std::mutex> g(lock);
    // If no blank line was seen, find gives npos and substr keeps the whole text.
    heads[index] = fromClient.substr(0, fromClient.find("\r\n\r\n"));
  }
};

}  // namespace

TEST(TransportIntegration, TcpReadsGreetingOverIPv4) {
  MariaDbServer db;
  OMBRIX_REQUIRE_MARIADB(db);
  for (int timeout : {0, 5}) {
    TNXVioTcp v(nullptr, u"", W(db.Host), db.Port, TIPVersion::ivIPv4);
    v.SetConnectionTimeout(timeout);
    v.Connect();
    EXPECT_EQ(v.GetRemoteIP(), u"127.0.0.1");
    ExpectGreeting(v, db.Version);
  }
}

TEST(TransportIntegration, TcpReadsGreetingOverIPv6) {
  MariaDbServer db;
  OMBRIX_REQUIRE_MARIADB(db);
  if (db.Host6.empty()) GTEST_SKIP() << "the loopback interface has no IPv6 here";
  TNXVioTcp v(nullptr, u"", W(db.Host6), db.Port, TIPVersion::ivIPBoth);
  v.Connect();
  // The loopback address ::1 is expected written out, eight groups of four digits with no
  // shortening.
  EXPECT_EQ(v.GetRemoteIP(), u"0000:0000:0000:0000:0000:0000:0000:0001");
  ExpectGreeting(v, db.Version);
}

TEST(TransportIntegration, HttpConnectThroughTinyproxy) {
  MariaDbServer db;
  OMBRIX_REQUIRE_MARIADB(db);
  TestProxies px;
  OMBRIX_REQUIRE_PROXIES(px);
  TProxyOptions proxy;
  proxy.Hostname = W(px.HttpHost);
  proxy.Port = px.HttpPort;
  auto v = Through(proxy, db);
  v->SetConnectionTimeout(10);
  v->Connect();
  // The socket's far end is the proxy, so its port is reported; the greeting then proves that the
  // tunnel reaches the database.
  EXPECT_EQ(v->GetRemotePort(), px.HttpPort);
  ExpectGreeting(*v, db.Version);
}

TEST(TransportIntegration, HttpConnectWithBasicAuthentication) {
  MariaDbServer db;
  OMBRIX_REQUIRE_MARIADB(db);
  TestProxies px;
  OMBRIX_REQUIRE_PROXIES(px);
  TProxyOptions proxy;
  proxy.Hostname = W(px.HttpHost);
  proxy.Port = px.HttpAuthPort;
  proxy.Username = W(px.HttpUser);
  proxy.Password = W(px.HttpPassword);
  auto v = Through(proxy, db);
  v->Connect();
  ExpectGreeting(*v, db.Version);
}

TEST(TransportIntegration, HttpCredentialsGoOnlyToTinyproxysChallenge) {
  MariaDbServer db;
  OMBRIX_REQUIRE_MARIADB(db);
  TestProxies px;
  OMBRIX_REQUIRE_PROXIES(px);
  struct Case {
    const char* name;
    int port;
    std::string password;
    std::string error;  // empty: the tunnel opens
    size_t credentialRequests;
  };
  // With a user name set, the first CONNECT must still go out bare. A challenge brings one more
  // request with credentials, right or wrong, hence 1 and 1; a proxy that never challenges must
  // see 0.
  const Case cases[] = {
      {"the right password", px.HttpAuthPort, px.HttpPassword, "", 1},
      {"a wrong password", px.HttpAuthPort, "wrong", "HTTP error: 401", 1},
      {"a proxy that asks for nothing", px.HttpPort, "unused", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingRelay relay(c.port);
    TProxyOptions proxy;
    proxy.Hostname = u"127.0.0.1";
    // The client is pointed at the relay, which passes everything on to the case's proxy port.
    proxy.Port = relay.peer.Port();
    proxy.Username = W(px.HttpUser);
    proxy.Password = W(c.password);
    auto v = Through(proxy, db);
    v->SetConnectionTimeout(10);
    try {
      v->Connect();
      EXPECT_EQ(c.error, "") << "the tunnel opened";
      ExpectGreeting(*v, db.Version);
    } catch (const SocketException& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
      // An empty expected error is a prefix of every message, so the check above would pass for a
      // tunnel that should have opened. This one catches that.
      EXPECT_NE(c.error, "");
    }
    // Closing ends the relay's loop, which is when the head gets stored; it has to come before
    // Heads.
    v->Close();
    const std::vector<std::string> heads = relay.Heads();
    ASSERT_FALSE(heads.empty());
    EXPECT_EQ(heads[0].find("Proxy-Authorization"), std::string::npos)
        << "credentials before the challenge: " << heads[0];
    const std::string pair = px.HttpUser + ":" + c.password;
    // Basic authentication sends user, colon and password in Base64: "a:b" becomes "YTpi".
    const TBytes encoded = TBase64::Encode(TBytes(pair.begin(), pair.end()));
    // The leading line break ties the match to the start of a header line.
    const std::string header = "\r\nProxy-Authorization: Basic " + std::string(encoded.begin(), encoded.end());
    size_t withCredentials = 0;
    for (const std::string& h : heads) {
      EXPECT_EQ(h.rfind("CONNECT 127.0.0.1:", 0), 0u) << h;
      if (h.find("Proxy-Authorization") != std::string::npos) {
        ++withCredentials;
        EXPECT_NE(h.find(header), std::string::npos) << h;
      }
    }
    EXPECT_EQ(withCredentials, c.credentialRequests);
  }
}

TEST(TransportIntegration, TinyproxyRefusals) {
  MariaDbServer db;
  OMBRIX_REQUIRE_MARIADB(db);
  TestProxies px;
  OMBRIX_REQUIRE_PROXIES(px);
  struct Case {
    int port;
    std::string user, password;
    std::string expectedStart;
  };
  // Without a user name the proxy's 407 itself reaches the caller; with a wrong password the
  // expected status is 401. Only the start is compared, so the wording after the number is free.
  const Case cases[] = {
      {px.HttpAuthPort, "", "", "HTTP error: 407"},
      {px.HttpAuthPort, px.HttpUser, "wrong", "HTTP error: 401"},
  };
  for (const auto& c : cases) {
    TProxyOptions proxy;
    proxy.Hostname = W(px.HttpHost);
    proxy.Port = c.port;
    proxy.Username = W(c.user);
    proxy.Password = W(c.password);
    auto v = Through(proxy, db);
    try {
      v->Connect();
      ADD_FAILURE() << "the proxy let us through";
    } catch (const SocketException& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.expectedStart, 0), 0u) << e.what();
    }
    EXPECT_FALSE(v->GetConnected());
  }
  // A target that refuses: tinyproxy answers with an error status.
  TProxyOptions proxy;
  proxy.Hostname = W(px.HttpHost);
  proxy.Port = px.HttpPort;
  TNXVioTcp v(&proxy, u"", u"127.0.0.1", 1, TIPVersion::ivIPv4);
  try {
    v.Connect();
    ADD_FAILURE() << "connected to port 1";
  } catch (const SocketException& e) {
    // Any status from 500 to 599 fits this prefix.
    EXPECT_EQ(std::string(e.what()).rfind("HTTP error: 5", 0), 0u) << e.what();
  }
}

TEST(TransportIntegration, SocksProxies) {
  MariaDbServer db;
  OMBRIX_REQUIRE_MARIADB(db);
  TestProxies px;
  OMBRIX_REQUIRE_PROXIES(px);
  struct Case {
    const char* name;
    TNXSocksVersion version;
    std::string user, password, host;
    bool resolveDNS;
  };
  // An empty host makes Through use the database's address; "localhost" puts a name in its place,
  // once with ResolveDNS on and once off.
  const Case cases[] = {
      {"SOCKS4", TNXSocksVersion::svSocks4, "someone", "", "", true},
      {"SOCKS4 with a host name", TNXSocksVersion::svSocks4, "", "", "localhost", true},
      {"SOCKS5 without authentication", TNXSocksVersion::svSocks5, "", "", "", true},
      {"SOCKS5 with user and password", TNXSocksVersion::svSocks5, px.SocksUser, px.SocksPassword, "", true},
      {"SOCKS5 with a name for the proxy", TNXSocksVersion::svSocks5, "", "", "localhost", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TProxyOptions proxy;
    proxy.Hostname = W(px.SocksHost);
    proxy.Port = px.SocksPort;
    proxy.SocksVersion = c.version;
    proxy.Username = W(c.user);
    proxy.Password = W(c.password);
    proxy.ResolveDNS = c.resolveDNS;
    auto v = Through(proxy, db, c.host);
    v->Connect();
    ExpectGreeting(*v, db.Version);
  }

  // The same SOCKS5 user with a wrong password must raise this exact text and leave the transport
  // unconnected.
  TProxyOptions proxy;
  proxy.Hostname = W(px.SocksHost);
  proxy.Port = px.SocksPort;
  proxy.SocksVersion = TNXSocksVersion::svSocks5;
  proxy.Username = W(px.SocksUser);
  proxy.Password = u"wrong";
  auto v = Through(proxy, db);
  try {
    v->Connect();
    ADD_FAILURE() << "wrong password accepted";
  } catch (const SocketException& e) {
    EXPECT_STREQ(e.what(), "Socks access denied");
  }
  EXPECT_FALSE(v->GetConnected());
}
