// The TCP transport against the real peers the fixture starts: the throwaway
// MariaDB server (over 127.0.0.1 and ::1), tinyproxy's CONNECT (with and
// without Basic authentication) and the scripted SOCKS4/SOCKS5 proxy.
#include <gtest/gtest.h>

#include "integration/TestPeers.h"
#include "transport/NXVioTcp.h"

using namespace ombrix;
using namespace ombrix::test;

namespace {

// Reads the server's first packet and checks that it is a protocol-10
// greeting carrying the expected version text.
void ExpectGreeting(TNXVio& v, const std::string& version) {
  TBytes header(4);
  ASSERT_EQ(v.Read(header, 0, 4), 4) << WideToUtf8(v.LastError());
  int32_t length = header[0] | (header[1] << 8) | (header[2] << 16);
  EXPECT_EQ(header[3], 0) << "sequence number";
  ASSERT_GT(length, 40);
  ASSERT_LT(length, 1024);
  TBytes payload(length);
  ASSERT_EQ(v.Read(payload, 0, length), length);
  EXPECT_EQ(payload[0], 10) << "protocol version";
  std::string text(reinterpret_cast<const char*>(payload.data()) + 1);
  EXPECT_NE(text.find(version), std::string::npos) << text;
}

WideString W(const std::string& s) { return Utf8ToWide(s); }

std::unique_ptr<TNXVioTcp> Through(const TProxyOptions& proxy, const MariaDbServer& db,
                                   const std::string& host = "") {
  return std::make_unique<TNXVioTcp>(&proxy, u"", W(host.empty() ? db.Host : host), db.Port,
                                     TIPVersion::ivIPv4);
}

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
    EXPECT_STREQ(e.what(), "Socks access denided");
  }
  EXPECT_FALSE(v->GetConnected());
}
