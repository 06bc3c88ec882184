/*
 * Tells a test whether a peer can be used and fills in how to reach it, and starts the modules the
 * tests need. Each Find function first lets Check decide between ready, unavailable and broken,
 * then copies the values and turns ready into broken when a required one is missing. Lookups go
 * through PeerValue, which asks the process environment first and then a map of the env files.
 * That map is read once, at the first lookup that needs it, so files written later are not seen.
 */
#include "integration/TestPeers.h"

#include <mutex>

#include "mysql/provider/MyProviderModules.h"
#include "http/QbHttp.h"
#include "odbc/transport/ODBC_Transport.h"
#include "security/crypto/QbUtils.h"
#include "security/pki/Kelvane.h"
#include "security/pki/QbASN1.h"
#include "security/pki/QbOIDs.h"
#include "security/tls/QbAsyncEvents.h"
#include "security/tls/QbMemoryPool.h"
#include "security/tls/QbSSLTypes.h"

#include <cstdlib>
#include <fstream>
#include <map>

namespace ombrix::test {
namespace {

// KEY='VALUE' lines (one pair of single quotes around the value, no quote
// inside), as the peer scripts write them.
void ReadEnvFile(const std::string& path, std::map<std::string, std::string>& into) {
  // A file that cannot be opened gives no lines and adds nothing; Check later finds the reason.
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // The first "=" separates key and value, so a value may contain more of them. Lines without
    // one, or with nothing before it, are skipped.
    auto eq = line.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    std::string value = line.substr(eq + 1);
    // Quotes go only as a pair: 'a b' becomes a b, while a value that is a single quote character
    // stays as it is.
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
      value = value.substr(1, value.size() - 2);
    // emplace keeps an existing entry, so for a repeated key the first line wins, also across
    // files in the order FileValues reads them.
    into.emplace(line.substr(0, eq), value);
  }
}

std::string EnvDir() {
  // getenv gives null for an unset variable, from which a string must not be built; an empty
  // result stands for no folder.
  const char* dir = std::getenv("OMBRIX_TEST_ENV_DIR");
  return dir ? dir : "";
}

bool FileExists(const std::string& path) {
  return std::ifstream(path).good();
}

const std::map<std::string, std::string>& FileValues() {
  // The static is initialised on the first call, and the language makes simultaneous first calls
  // wait for it.
  static const std::map<std::string, std::string> values = [] {
    std::map<std::string, std::string> v;
    std::string dir = EnvDir();
    if (!dir.empty()) {
      ReadEnvFile(dir + "/mariadb.env", v);
      ReadEnvFile(dir + "/proxies.env", v);
      ReadEnvFile(dir + "/sshd.env", v);
      ReadEnvFile(dir + "/tunnel.env", v);
    }
    return v;
  }();
  return values;
}

// CI (and a developer who asks for it) never skips for want of a peer.
bool MustRun() {
  // The values are compared exactly: CI must be "true" and OMBRIX_REQUIRE_PEERS must be "1".
  const char* ci = std::getenv("CI");
  const char* require = std::getenv("OMBRIX_REQUIRE_PEERS");
  return (ci && std::string(ci) == "true") || (require && std::string(require) == "1");
}

int ToPort(const std::string& s) {
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  // 0 stands for no valid number. "3306" gives 3306, while "", "3306x", "0" and "65536" all give
  // 0; the Find functions rely on this to notice a missing value.
  return (end && *end == 0 && v > 0 && v < 65536) ? static_cast<int>(v) : 0;
}

// Common part: decides psReady / psUnavailable / psBroken from the peer's
// env file and the key that marks it usable.
PeerStatus Check(const char* file, const char* readyKey, const char* unavailableKey,
                 std::string& reason) {
  // Tested before the folder, so values set in the process environment are enough without any env
  // file.
  if (!PeerValue(readyKey).empty()) return PeerStatus::psReady;
  std::string dir = EnvDir();
  if (dir.empty()) {
    reason = std::string("no test peers configured: run the integration tests through ctest "
                         "(or set OMBRIX_TEST_ENV_DIR to the folder of ") + file + ")";
    // Without a folder the tests were started outside the fixture, which is a skip, or a failure
    // where peers are required.
    return MustRun() ? PeerStatus::psBroken : PeerStatus::psUnavailable;
  }
  // A reason recorded by the fixture leads to a skip, without asking MustRun.
  std::string why = PeerValue(unavailableKey);
  if (!why.empty()) {
    reason = "peer not available here: " + why;
    return PeerStatus::psUnavailable;
  }
  std::string path = dir + "/" + file;
  // A folder with neither key means that the peer should have been running. Whether the file
  // exists changes only the message, not the answer.
  reason = FileExists(path) ? path + " does not describe a running peer"
                            : path + " is missing: the test fixture did not start the peer";
  return PeerStatus::psBroken;
}

}  // namespace

std::string PeerValue(const std::string& key) {
  // An empty variable counts as unset, so it does not hide a value from the env files.
  if (const char* v = std::getenv(key.c_str()); v && *v) return v;
  const auto& values = FileValues();
  auto it = values.find(key);
  return it == values.end() ? std::string() : it->second;
}

PeerStatus FindMariaDb(MariaDbServer& server, std::string& reason) {
  PeerStatus status = Check("mariadb.env", "OMBRIX_MYSQL_PORT", "OMBRIX_MYSQL_UNAVAILABLE", reason);
  if (status != PeerStatus::psReady) return status;
  server.Host = PeerValue("OMBRIX_MYSQL_HOST");
  // Only the host has a default; the port and the user are required below.
  if (server.Host.empty()) server.Host = "127.0.0.1";
  server.Host6 = PeerValue("OMBRIX_MYSQL_HOST6");
  server.Port = ToPort(PeerValue("OMBRIX_MYSQL_PORT"));
  server.Socket = PeerValue("OMBRIX_MYSQL_SOCKET");
  server.User = PeerValue("OMBRIX_MYSQL_USER");
  server.Password = PeerValue("OMBRIX_MYSQL_PASSWORD");
  server.Ed25519User = PeerValue("OMBRIX_MYSQL_ED25519_USER");
  server.Ed25519Password = PeerValue("OMBRIX_MYSQL_ED25519_PASSWORD");
  server.Database = PeerValue("OMBRIX_MYSQL_DATABASE");
  server.Version = PeerValue("OMBRIX_MYSQL_VERSION");
  // The other values may be empty, so a test that needs one of them, such as the IPv6 address or
  // the socket, has to check it itself. On psBroken the record is already partly filled and not to
  // be used.
  if (server.Port == 0 || server.User.empty()) {
    reason = "the MariaDB env values are incomplete";
    return PeerStatus::psBroken;
  }
  return PeerStatus::psReady;
}

PeerStatus FindProxies(TestProxies& proxies, std::string& reason) {
  PeerStatus status = Check("proxies.env", "OMBRIX_TINYPROXY_PORT", "OMBRIX_PROXIES_UNAVAILABLE", reason);
  if (status != PeerStatus::psReady) return status;
  proxies.HttpHost = PeerValue("OMBRIX_TINYPROXY_HOST");
  proxies.HttpPort = ToPort(PeerValue("OMBRIX_TINYPROXY_PORT"));
  proxies.HttpAuthPort = ToPort(PeerValue("OMBRIX_TINYPROXY_AUTH_PORT"));
  proxies.HttpUser = PeerValue("OMBRIX_TINYPROXY_USER");
  proxies.HttpPassword = PeerValue("OMBRIX_TINYPROXY_PASSWORD");
  proxies.SocksHost = PeerValue("OMBRIX_SOCKS_HOST");
  proxies.SocksPort = ToPort(PeerValue("OMBRIX_SOCKS_PORT"));
  proxies.SocksUser = PeerValue("OMBRIX_SOCKS_USER");
  proxies.SocksPassword = PeerValue("OMBRIX_SOCKS_PASSWORD");
  // Check has seen only that the first port has some text; here all three must also be valid
  // numbers.
  if (proxies.HttpPort == 0 || proxies.HttpAuthPort == 0 || proxies.SocksPort == 0) {
    reason = "the proxy env values are incomplete";
    return PeerStatus::psBroken;
  }
  return PeerStatus::psReady;
}

PeerStatus FindTunnel(TunnelPeer& peer, std::string& reason) {
  PeerStatus status = Check("tunnel.env", "OMBRIX_TUNNEL_HTTP_PORT", "OMBRIX_TUNNEL_UNAVAILABLE", reason);
  if (status != PeerStatus::psReady) return status;
  peer.HttpPort = ToPort(PeerValue("OMBRIX_TUNNEL_HTTP_PORT"));
  peer.BasicPort = ToPort(PeerValue("OMBRIX_TUNNEL_BASIC_PORT"));
  peer.DigestPort = ToPort(PeerValue("OMBRIX_TUNNEL_DIGEST_PORT"));
  peer.HttpsPort = ToPort(PeerValue("OMBRIX_TUNNEL_HTTPS_PORT"));
  peer.SelfSignedPort = ToPort(PeerValue("OMBRIX_TUNNEL_SELFSIGNED_PORT"));
  peer.User = PeerValue("OMBRIX_TUNNEL_USER");
  peer.Password = PeerValue("OMBRIX_TUNNEL_PASSWORD");
  peer.CA = PeerValue("OMBRIX_TUNNEL_CA");
  peer.Log = PeerValue("OMBRIX_TUNNEL_LOG");
  // ToPort serves as a plain number reader here, so the timeout in seconds has to lie between 1
  // and 65535.
  peer.Timeout = ToPort(PeerValue("OMBRIX_TUNNEL_TIMEOUT"));
  if (peer.HttpPort == 0 || peer.BasicPort == 0 || peer.DigestPort == 0 || peer.HttpsPort == 0 ||
      peer.SelfSignedPort == 0 || peer.Log.empty() || peer.Timeout == 0) {
    reason = "the tunnel env values are incomplete";
    return PeerStatus::psBroken;
  }
  return PeerStatus::psReady;
}

PeerStatus FindSshd(SshServer& server, std::string& reason) {
  PeerStatus status = Check("sshd.env", "OMBRIX_SSHD_PORT", "OMBRIX_SSHD_UNAVAILABLE", reason);
  if (status != PeerStatus::psReady) return status;
  server.Host = PeerValue("OMBRIX_SSHD_HOST");
  server.Port = ToPort(PeerValue("OMBRIX_SSHD_PORT"));
  server.KbdHost = PeerValue("OMBRIX_SSHD_KBD_HOST");
  server.PermitOpen = PeerValue("OMBRIX_SSHD_PERMIT_OPEN");
  server.KeyUser = PeerValue("OMBRIX_SSHD_USER");
  server.Ed25519Key = PeerValue("OMBRIX_SSHD_CLIENT_KEY");
  server.RsaKey = PeerValue("OMBRIX_SSHD_CLIENT_RSA_KEY");
  server.RsaPassKey = PeerValue("OMBRIX_SSHD_CLIENT_RSA_PASS_KEY");
  server.RsaPemKey = PeerValue("OMBRIX_SSHD_CLIENT_RSA_PEM_KEY");
  server.KeyPassphrase = PeerValue("OMBRIX_SSHD_CLIENT_KEY_PASSPHRASE");
  server.HostKeys = PeerValue("OMBRIX_SSHD_HOST_KEYS");
  server.AuthUser = PeerValue("OMBRIX_SSHD_AUTH_USER");
  server.AuthPassword = PeerValue("OMBRIX_SSHD_AUTH_PASSWORD");
  server.AuthUnavailable = PeerValue("OMBRIX_SSHD_AUTH_UNAVAILABLE");
  // The password user is not required: where it is missing, AuthUnavailable can say why, and tests
  // with client keys still run.
  if (server.Port == 0 || server.KeyUser.empty() || server.Ed25519Key.empty()) {
    reason = "the sshd env values are incomplete";
    return PeerStatus::psBroken;
  }
  return PeerStatus::psReady;
}

void StartDriverModules() {
  // Each start function has a flag of its own, so StartSecurityModules can call this one from
  // inside its own call_once, and a program may call the two in either order.
  static std::once_flag once;
  std::call_once(once, [] {
    StartMySQLProviderModules();
    InitODBCTransport();
  });
}

void StartSecurityModules() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The driver's modules come first, then the security library's, with the HTTP client last.
    StartDriverModules();
    InitQbUtils();
    InitQbASN1();
    InitQbOIDs();
    InitKelvane();
    InitQbMemoryPool();
    InitQbAsyncEvents();
    InitQbSSLTypes();
    InitQbHttp();
  });
}

}  // namespace ombrix::test
