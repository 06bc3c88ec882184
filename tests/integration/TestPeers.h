// Where the integration tests find the peers that the test fixture started
// (scripts/mariadb.sh, scripts/proxies.sh): values come from the process
// environment first, then from the env files in OMBRIX_TEST_ENV_DIR.
//
//   TEST(MyTest, Query) {
//     ombrix::test::MariaDbServer db;
//     OMBRIX_REQUIRE_MARIADB(db);          // skips or fails as it must
//     ... connect to db.Host:db.Port as db.User / db.Password ...
//   }
#pragma once

#include <string>

namespace ombrix::test {

enum class PeerStatus {
  psReady,        // the peer runs; the values are filled
  psUnavailable,  // the environment forbids the peer: skip
  psBroken        // the fixture should have started it but did not: fail
};

// The value of KEY (e.g. "OMBRIX_MYSQL_PORT"), or empty.
std::string PeerValue(const std::string& key);

struct MariaDbServer {
  std::string Host;      // 127.0.0.1
  std::string Host6;     // ::1, or empty when the loopback has no IPv6
  int Port = 0;
  std::string Socket;    // the server's unix socket
  std::string User;      // mysql_native_password, all privileges
  std::string Password;
  std::string Ed25519User;  // authenticates only with ed25519
  std::string Ed25519Password;
  std::string Database;  // an empty database for the tests
  std::string Version;
};

struct TestProxies {
  std::string HttpHost;      // tinyproxy, no authentication
  int HttpPort = 0;
  int HttpAuthPort = 0;      // tinyproxy requiring Basic authentication
  std::string HttpUser;
  std::string HttpPassword;
  std::string SocksHost;     // SOCKS4 and SOCKS5 on one port
  int SocksPort = 0;
  std::string SocksUser;     // SOCKS5 user name and password
  std::string SocksPassword;
};

// The fixture's OpenSSH server (scripts/sshd_integration.sh): it opens
// channels only to PermitOpen (the MariaDB's 127.0.0.1:port); KbdHost is its
// second address, which asks for keyboard-interactive only.
struct SshServer {
  std::string Host;  // 127.0.0.1
  int Port = 0;
  std::string KbdHost;
  std::string PermitOpen;
  std::string KeyUser;     // the user the client keys log in as
  std::string Ed25519Key;  // OpenSSH key files without passphrase
  std::string RsaKey;
  std::string RsaPassKey;  // with KeyPassphrase
  std::string RsaPemKey;   // the same key as a PEM file, with KeyPassphrase
  std::string KeyPassphrase;
  std::string HostKeys;    // the folder of the server's ssh_host_*_key.pub
  std::string AuthUser;    // password and keyboard-interactive (when run as root)
  std::string AuthPassword;
  std::string AuthUnavailable;  // why there is no AuthUser
};

// The fixture's HTTP tunnel peer (scripts/tunnel.sh): one session table
// behind five listeners on 127.0.0.1.
struct TunnelPeer {
  int HttpPort = 0;        // plain http
  int BasicPort = 0;       // demands Basic credentials User/Password
  int DigestPort = 0;      // demands Digest (MD5) credentials
  int HttpsPort = 0;       // https, certificate for localhost issued by CA
  int SelfSignedPort = 0;  // https with a self-signed certificate
  std::string User;
  std::string Password;
  std::string CA;          // the test CA's certificate file
  std::string Log;         // one "LETTER PORT" line per request
  int Timeout = 0;         // seconds before an idle session ends
};

// Fill the record; Reason says why when the answer is not psReady.
PeerStatus FindMariaDb(MariaDbServer& server, std::string& reason);
PeerStatus FindProxies(TestProxies& proxies, std::string& reason);
PeerStatus FindSshd(SshServer& server, std::string& reason);
PeerStatus FindTunnel(TunnelPeer& peer, std::string& reason);

// Starts, once per program, the modules the driver starts when it is loaded
// (run time, big integers, lexer tables, converter registry, MySQL provider).
void StartDriverModules();
// The same and the security library's modules that TLS needs (key store,
// memory pool, event thread, TLS types) and the HTTP client's.
void StartSecurityModules();

}  // namespace ombrix::test

#define OMBRIX_REQUIRE_PEER_(finder, record)                                  \
  do {                                                                        \
    std::string ombrix_reason_;                                               \
    switch (::ombrix::test::finder(record, ombrix_reason_)) {                 \
      case ::ombrix::test::PeerStatus::psReady: break;                        \
      case ::ombrix::test::PeerStatus::psUnavailable:                         \
        GTEST_SKIP() << ombrix_reason_;                                       \
      case ::ombrix::test::PeerStatus::psBroken:                              \
        FAIL() << ombrix_reason_;                                             \
    }                                                                         \
  } while (0)

#define OMBRIX_REQUIRE_MARIADB(server) OMBRIX_REQUIRE_PEER_(FindMariaDb, server)
#define OMBRIX_REQUIRE_PROXIES(proxies) OMBRIX_REQUIRE_PEER_(FindProxies, proxies)
#define OMBRIX_REQUIRE_SSHD(server) OMBRIX_REQUIRE_PEER_(FindSshd, server)
#define OMBRIX_REQUIRE_TUNNEL(peer) OMBRIX_REQUIRE_PEER_(FindTunnel, peer)
