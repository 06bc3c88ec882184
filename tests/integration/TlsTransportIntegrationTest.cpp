// The TCP transport that switches to TLS through the OpenSSL library loaded
// at run time, against the fixture's MariaDB the way the MySQL protocol
// upgrades a connection: the greeting in plain text, a hand-built SSL
// request, the handshake on the same socket, then the login of the user that
// must use TLS and a query whose answer comes back through TLS. A CA that did
// not sign the server's certificate, or a host the certificate does not name,
// is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "integration/TestPeers.h"
#include "mysql/client/MySqlSession.h"
#include "transport/NXVioTcpSSL.h"

using namespace ombrix;
using namespace ombrix::test;

namespace {

constexpr uint32_t kLongPassword = 0x1, kProtocol41 = 0x200, kSsl = 0x800, kSecureConnection = 0x8000,
                   kPluginAuth = 0x80000;

struct TPacket {
  TBytes Payload;
  uint8_t Sequence = 0;
};

TPacket ReadPacket(TNXVio& v) {
  TPacket p;
  TBytes header(4);
  if (v.Read(header, 0, 4) != 4) throw Exception("no packet header: " + WideToUtf8(v.LastError()));
  const int32_t length = header[0] | (header[1] << 8) | (header[2] << 16);
  p.Sequence = header[3];
  p.Payload.resize(static_cast<size_t>(length));
  if (length > 0 && v.Read(p.Payload, 0, length) != length)
    throw Exception("short packet: " + WideToUtf8(v.LastError()));
  return p;
}

void WritePacket(TNXVio& v, uint8_t sequence, const TBytes& payload) {
  TBytes packet{static_cast<uint8_t>(payload.size()), static_cast<uint8_t>(payload.size() >> 8),
                static_cast<uint8_t>(payload.size() >> 16), sequence};
  packet.insert(packet.end(), payload.begin(), payload.end());
  ASSERT_EQ(v.Write(packet, 0, static_cast<int32_t>(packet.size())), static_cast<int32_t>(packet.size()))
      << WideToUtf8(v.LastError());
}

void PutInt32(TBytes& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The fixed part of the client's answer to the greeting: the SSL request
// alone, and the start of the login that follows it.
TBytes ClientHeader(uint32_t flags) {
  TBytes out;
  PutInt32(out, flags);
  PutInt32(out, 1u << 24);  // maximum packet
  out.push_back(33);        // utf8_general_ci
  out.resize(out.size() + 23, 0);
  return out;
}

// The 20 scramble bytes of a protocol-10 greeting, after checking that the
// server offers TLS.
TBytes GreetingScramble(const TBytes& g) {
  size_t at = 1;
  while (at < g.size() && g[at] != 0) ++at;  // the version text
  at += 1 + 4;                               // its 0 byte, the thread id
  if (at + 8 + 1 + 2 + 1 + 2 + 2 + 1 + 10 + 12 > g.size()) throw Exception("short greeting");
  TBytes scramble(g.begin() + at, g.begin() + at + 8);
  at += 8 + 1;
  const uint32_t capabilities = g[at] | (g[at + 1] << 8);
  if ((capabilities & kSsl) == 0) throw Exception("the server offers no TLS");
  at += 2 + 1 + 2 + 2 + 1 + 10;
  scramble.insert(scramble.end(), g.begin() + at, g.begin() + at + 12);
  return scramble;
}

// Connects in plain text, sends the SSL request, runs the handshake, logs in
// and answers the session's Ssl_version; raises on the first failure.
std::string UpgradeAndLogIn(TNXVioTcpSSL& v, const std::string& user, const std::string& password) {
  v.Connect();
  const TPacket greeting = ReadPacket(v);
  if (greeting.Payload.empty() || greeting.Payload[0] != 10) throw Exception("not a protocol-10 greeting");
  const TBytes scramble = GreetingScramble(greeting.Payload);
  const uint32_t flags = kLongPassword | kProtocol41 | kSsl | kSecureConnection | kPluginAuth;
  WritePacket(v, 1, ClientHeader(flags));
  v.SetIsSecure(true);

  TBytes login = ClientHeader(flags);
  login.insert(login.end(), user.begin(), user.end());
  login.push_back(0);
  const TBytes answer = TMySqlSession::ComputeScramble41(password, scramble.data());
  login.push_back(static_cast<uint8_t>(answer.size()));
  login.insert(login.end(), answer.begin(), answer.end());
  const std::string plugin = "mysql_native_password";
  login.insert(login.end(), plugin.begin(), plugin.end());
  login.push_back(0);
  WritePacket(v, 2, login);
  const TPacket reply = ReadPacket(v);
  if (reply.Payload.empty() || reply.Payload[0] != 0)
    throw Exception("login refused: " + std::string(reply.Payload.begin(), reply.Payload.end()));

  const std::string sql =
      "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = 'SSL_VERSION'";
  TBytes query{3};
  query.insert(query.end(), sql.begin(), sql.end());
  WritePacket(v, 0, query);
  // Column count, its description, the end of the descriptions, the row.
  for (int i = 0; i < 3; ++i) ReadPacket(v);
  const TPacket row = ReadPacket(v);
  if (row.Payload.empty() || row.Payload[0] >= 0xFB || row.Payload[0] + 1u > row.Payload.size())
    throw Exception("no row");
  return std::string(row.Payload.begin() + 1, row.Payload.begin() + 1 + row.Payload[0]);
}

}  // namespace

TEST(TlsTransportIntegration, OpenSslUpgradesTheMySqlConnection) {
  MariaDbServer db;
  OMBRIX_REQUIRE_MARIADB(db);
  if (!TNXVioTcpSSL::InitSSLLib(true)) GTEST_SKIP() << "libssl.so.3 cannot be loaded";
  const std::string ca = PeerValue("OMBRIX_MYSQL_SSL_CA"), other = PeerValue("OMBRIX_MYSQL_SSL_OTHER_CA");
  const std::string user = PeerValue("OMBRIX_MYSQL_SSL_USER"), password = PeerValue("OMBRIX_MYSQL_SSL_PASSWORD");
  ASSERT_FALSE(ca.empty() || other.empty() || user.empty()) << "the fixture's MariaDB runs without TLS";
  struct TCase {
    const char* Name;
    std::string Host;
    std::string CA;
    bool Connects;
  } cases[] = {
      {"DNS name", "localhost", ca, true},
      {"IPv4 address", "127.0.0.1", ca, true},
      {"another CA", "localhost", other, false},
      {"an address the certificate does not name", db.Host6, ca, false},
  };
  for (const TCase& c : cases) {
    if (c.Host.empty()) continue;  // no IPv6 on the loopback interface
    SCOPED_TRACE(c.Name);
    TNXVioTcpSSL v(Utf8ToWide(c.Host), db.Port, u"", u"", Utf8ToWide(c.CA), u"", u"", TIPVersion::ivIPBoth);
    v.SetTimeout(10);
    std::string version, failure;
    try {
      version = UpgradeAndLogIn(v, user, password);
    } catch (const Exception& e) {
      failure = WideToUtf8(e.Message());
    }
    if (c.Connects) {
      EXPECT_EQ(failure, "");
      EXPECT_EQ(version.rfind("TLSv1.", 0), 0u) << version;
      EXPECT_TRUE(v.GetIsSecure());
    } else {
      EXPECT_NE(failure.find("Server certificate not accepted"), std::string::npos) << failure;
      EXPECT_FALSE(v.GetIsSecure());
    }
    v.Close();
  }
}
