// The HTTP tunnel transport on its own, through the fixture's tunnel peer to
// the fixture's MariaDB: the server's greeting read through the tunnel, the
// session's id, waits that end at their time-out (also while the script
// keeps failing), the peer's error text when the server closes, and a host
// name that cannot add parameters to the script's address.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>

#include "http/NXVioHttp.h"
#include "http/QbHttp.h"
#include "integration/TestPeers.h"
#include "security/tls/QbCryptoAPIStorage.h"
#include "security/tls/QbSecureSocket.h"

namespace ombrix::test {
namespace {

// The requests of one letter the peer logged for the session on Port (the
// peer serves the tests that run at the same time as well).
int Logged(const TunnelPeer& peer, char letter, int port) {
  std::ifstream in(peer.Log);
  const std::string wanted = std::string(1, letter) + " " + std::to_string(port);
  std::string line;
  int n = 0;
  while (std::getline(in, line))
    if (line == wanted) ++n;
  return n;
}

std::unique_ptr<TQbVioHttp> Tunnel(const std::string& url, const std::string& host, int port) {
  THttpOptions http;
  http.Enabled = true;
  http.Url = Utf8ToWide(url);
  return std::make_unique<TQbVioHttp>(&http, nullptr, Utf8ToWide(host), port, TIPVersion::ivIPv4);
}

// Reads the server's first packet: 4 header bytes and the body they announce.
TBytes ReadPacket(TNXVio& vio) {
  TBytes head(4);
  if (vio.Read(head, 0, 4) != 4) return {};
  const int32_t length = head[0] | (head[1] << 8) | (head[2] << 16);
  TBytes body(static_cast<size_t>(length));
  if (vio.Read(body, 0, length) != length) return {};
  return body;
}

int64_t ElapsedMs(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

class HttpTunnelTransport : public ::testing::Test {
protected:
  void SetUp() override {
    StartSecurityModules();
    OMBRIX_REQUIRE_MARIADB(Db);
    OMBRIX_REQUIRE_TUNNEL(P);
  }
  void TearDown() override { SystemRootStorage().SetKeychainPath(AnsiString()); }
  std::string HttpUrl() const { return "http://127.0.0.1:" + std::to_string(P.HttpPort) + "/tunnel.php"; }
  MariaDbServer Db;
  TunnelPeer P;
};

TEST_F(HttpTunnelTransport, CarriesTheServersBytesAndItsEnd) {
  SystemRootStorage().SetKeychainPath(AnsiString(P.CA));
  for (const std::string& url : {HttpUrl(), "https://localhost:" + std::to_string(P.HttpsPort)}) {
    SCOPED_TRACE(url);
    auto vio = Tunnel(url, Db.Host, Db.Port);
    EXPECT_EQ(vio->BaseUrl(), url.ends_with(".php") ? url : url + "/");
    ASSERT_NO_THROW(vio->Connect()) << WideToUtf8(vio->LastError());
    ASSERT_TRUE(vio->GetConnected());
    // 128 bits from the system's generator, in hexadecimal.
    EXPECT_EQ(vio->SessionId().size(), 32u);
    EXPECT_EQ(vio->SessionId().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_GT(vio->TunnelPort(), 0);

    const TBytes greeting = ReadPacket(*vio);
    ASSERT_GT(greeting.size(), 1u) << WideToUtf8(vio->LastError());
    EXPECT_EQ(greeting[0], 10) << "not the server's greeting";

    // Nothing more comes until the client speaks: a bounded wait ends false,
    // and a wait of 0 asks the script nothing.
    const int checks = Logged(P, 's', vio->TunnelPort());
    EXPECT_FALSE(vio->WaitForData(0));
    EXPECT_EQ(Logged(P, 's', vio->TunnelPort()), checks);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(vio->WaitForData(300));
    EXPECT_LT(ElapsedMs(start), 20000);

    vio->Close();
    EXPECT_FALSE(vio->GetConnected());

    // The far end answers and closes (the peer's own listener as the
    // server): all it sent arrives, then the peer's text for the closed end
    // is the read's error.
    auto web = Tunnel(url, "127.0.0.1", P.HttpPort);
    ASSERT_NO_THROW(web->Connect()) << WideToUtf8(web->LastError());
    const AnsiString request = "GET /?a=q HTTP/1.0\r\n\r\n";
    const TBytes bytes(request.begin(), request.end());
    ASSERT_EQ(web->Write(bytes, 0, static_cast<int32_t>(bytes.size())), static_cast<int32_t>(bytes.size()));
    AnsiString answer;
    TBytes piece(7);  // small reads: one read answer feeds several of them
    for (int32_t n; (n = web->ReadNoWait(piece, 0, 7)) > 0;) answer.append(piece.begin(), piece.begin() + n);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\nER:Unknown tunnel action")) << answer;
    EXPECT_NE(WideToUtf8(web->LastError()).find("Connection closed by the database server"), std::string::npos)
        << WideToUtf8(web->LastError());
    EXPECT_FALSE(web->GetConnected());
  }
}

TEST_F(HttpTunnelTransport, WaitsEndWhileTheScriptKeepsFailing) {
  auto vio = Tunnel(HttpUrl(), Db.Host, Db.Port);
  ASSERT_NO_THROW(vio->Connect()) << WideToUtf8(vio->LastError());
  ASSERT_GT(ReadPacket(*vio).size(), 1u);
  // The session ends behind the client's back: every data check now gets
  // the script's refusal.
  TQbHttpWebRequest close(HttpUrl() + "?a=x&port=" + std::to_string(vio->TunnelPort()) + "&id=" + vio->SessionId());
  close.GetResponse().reset();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(vio->WaitForData(500));
  EXPECT_GE(ElapsedMs(start), 400);
  EXPECT_LT(ElapsedMs(start), 20000);
  // The same within the deadline a caller sets.
  vio->SetDeadline(TNXVio::MonotonicNowMs() + 300);
  EXPECT_FALSE(vio->WaitForData(-1));
  vio->SetDeadline(0);
  TBytes buffer(8);
  EXPECT_EQ(vio->ReadNoWait(buffer, 0, 8), 0);
  EXPECT_NE(WideToUtf8(vio->LastError()).find("Unknown tunnel session"), std::string::npos)
      << WideToUtf8(vio->LastError());
  EXPECT_FALSE(vio->GetConnected());
}

TEST_F(HttpTunnelTransport, HostAndPortCannotAddParameters) {
  // The peer receives the host whole and refuses it as not loopback; sent
  // raw, "&p=" would have named the port twice.
  for (const std::string host : {"127.0.0.1&p=1", "127.0.0.1#x", "127.0.0.1?a=x"}) {
    SCOPED_TRACE(host);
    auto vio = Tunnel(HttpUrl(), host, Db.Port);
    vio->SetConnectionTimeout(10);
    try {
      vio->Connect();
      ADD_FAILURE() << "connected";
    } catch (const HttpException& e) {
      EXPECT_EQ(WideToUtf8(e.Message()), "Cannot establish HTTP connection: Cannot connect to " + host + ":" +
                                             std::to_string(Db.Port) + ": " + host + " is not a loopback address");
    }
    EXPECT_FALSE(vio->GetConnected());
  }
}

TEST_F(HttpTunnelTransport, SecureSocketRunsThroughTheTunnel) {
  // The TLS socket with enabled HTTP options gets the tunnel as its
  // transport; its receive thread reads through it (the far end is the
  // peer's own listener, which answers and closes).
  THttpOptions http;
  http.Enabled = true;
  http.Url = Utf8ToWide(HttpUrl());
  TSecureSocket socket(&http, nullptr, WideString(), u"127.0.0.1", P.HttpPort, TIPVersion::ivIPv4);
  ASSERT_NE(dynamic_cast<TQbVioHttp*>(socket.Vio()), nullptr);
  socket.SetTimeout(20);
  ASSERT_NO_THROW(socket.Connect());
  const std::string request = "GET /?a=q HTTP/1.0\r\n\r\n";
  ASSERT_EQ(socket.Send(reinterpret_cast<const uint8_t*>(request.data()), 0, int32_t(request.size())),
            int32_t(request.size()));
  std::string answer, end;
  uint8_t piece = 0;
  try {
    // One byte at a time: the read whose far end has closed raises.
    while (socket.Read(&piece, 0, 1) == 1) answer.push_back(static_cast<char>(piece));
  } catch (const Exception& e) {
    end = WideToUtf8(e.Message());
  }
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer;
  EXPECT_TRUE(answer.ends_with("ER:Unknown tunnel action")) << answer;
  // The socket ends with the peer's text for the closed far end.
  EXPECT_TRUE(end.empty() || end == "Connection closed by the database server") << end;
}

}  // namespace
}  // namespace ombrix::test
