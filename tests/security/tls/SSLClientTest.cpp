// The TLS client component against openssl s_server on loopback (the
// verdicts over the test certificates are shown through the driver's TLS
// handler, under each connection key): the server name goes out as SNI for a
// DNS name only; a secure connection never returns to plain text; a second
// client resumes the first one's session; arriving data is announced as the
// events call mode says; certificates come from a storage by name, by the
// CAs the server accepts, or anchor the chain as storage certificates; the
// client's own end is bound to a given local address; the connect and
// disconnect events; settings copied to another client; the settings
// guarded by the connection's state; a cancelled token ends a connect that
// waits for a proxy or in the handshake.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include "ClientPKI.h"
#include "OpenSSLPeer.h"
#include "TlsTestUtil.h"
#include "runtime/CLRClasses.h"
#include "security/crypto/QbErrors.h"
#include "security/pki/KelvaneCertificate.h"
#include "security/pki/KelvaneKey.h"
#include "security/pki/KelvaneStorage.h"
#include "security/tls/QbSSLClient.h"
#include "security/tls/QbSSLTypes.h"

namespace ombrix {
namespace {

test::TClientPKI& PKI() { return test::ClientPKI(); }

// s_server with one certificate, serving connection after connection.
class TServer : public test::TOpenSSLServer {
public:
  explicit TServer(const std::string& certificate, const std::vector<std::string>& options = {})
      : TOpenSSLServer(Arguments(certificate, options),
                       PKI().Path("sslclient_server_" + std::to_string(++Counter) + ".txt")) {}

private:
  static std::vector<std::string> Arguments(const std::string& certificate, const std::vector<std::string>& options) {
    std::vector<std::string> args = {"-cert", PKI().Path(certificate + ".pem"), "-key",
                                     PKI().Path(certificate + ".key"), "-cipher", "DEFAULT:@SECLEVEL=0"};
    args.insert(args.end(), options.begin(), options.end());
    return args;
  }
  static inline int Counter = 0;
};

enum class Setting { None, Trust, IgnoreValidity, IgnoreConstraints, IgnoreInsecurity };

// Connects and runs the handshake; the failure text, or empty.
std::string Handshake(int port, const std::string& host, Setting setting, TQbSSLClient* client = nullptr) {
  std::unique_ptr<TQbSSLClient> own;
  if (!client) {
    own = std::make_unique<TQbSSLClient>();
    client = own.get();
  }
  client->SetHostName(Utf8ToWide(host));
  client->SetPort(port);
  client->Timeout = 20;
  client->LoadCACertificate(AnsiString(PKI().Path("ca.pem")));
  TQbSSLSecurityOptions& o = client->EditSecurityOptions();
  o.TrustServerCertificate = setting == Setting::Trust;
  o.IgnoreServerCertificateValidity = setting == Setting::IgnoreValidity;
  o.IgnoreServerCertificateConstraints = setting == Setting::IgnoreConstraints;
  o.IgnoreServerCertificateInsecurity = setting == Setting::IgnoreInsecurity;
  try {
    client->Connect();
    client->SetIsSecure(true);
  } catch (const Exception& e) {
    return e.what()[0] ? e.what() : "failed";
  }
  return "";
}

// TLS 1.3 offered beside the client's other versions.
void OfferTls13(TQbSSLClient& client) {
  TQbSSLProtocols protocols = client.GetProtocols();
  protocols.Include(TQbSSLProtocol::spTls13);
  client.SetProtocols(protocols);
}

class SSLClient : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(PKI().Ok()) << "openssl could not make the test certificates"; }
};

TEST_F(SSLClient, ServerNameGoesOutForDnsNamesOnly) {
  for (const char* host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    TServer server("good", {"-tls1_2", "-tlsextdebug"});
    ASSERT_TRUE(server.Started());
    TQbSSLClient client;
    ASSERT_EQ(Handshake(server.Port, host, Setting::None, &client), "");
    const std::string line = "hello\n";
    EXPECT_EQ(client.Write(reinterpret_cast<const uint8_t*>(line.data()), 0, int32_t(line.size())),
              int32_t(line.size()));
    client.Disconnect();
    const bool sni = server.Output().find("server name") != std::string::npos;
    EXPECT_EQ(sni, std::string(host) == "localhost") << server.Output();
  }
}

TEST_F(SSLClient, SecureStaysSecureAndSessionsResume) {
  TServer server("good", {"-tls1_2", "-rev"});
  ASSERT_TRUE(server.Started());
  TQbSSLClient first;
  first.EditSecurityOptions().SetUseSecureSessionResumption(true);
  ASSERT_EQ(Handshake(server.Port, "localhost", Setting::None, &first), "");
  EXPECT_THROW(first.SetIsSecure(false), SocketException);
  EXPECT_TRUE(first.GetIsSecure());
  // Options are taken before TLS starts, never while it runs.
  try {
    first.AssignOptions(TQbSSLClientOptions());
    ADD_FAILURE() << "options changed on a secure connection";
  } catch (const EQbError& e) {
    EXPECT_EQ(e.ErrorCode(), TQbErrorCode::seClientOpened);
  }
  const std::string line = "ombrix\n";
  first.Write(reinterpret_cast<const uint8_t*>(line.data()), 0, int32_t(line.size()));
  uint8_t answer[7] = {};
  ASSERT_EQ(first.Read(answer, 0, 7), 7);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(answer), 7), "xirbmo\n");
  EXPECT_TRUE(first.Session().Initialized());
  EXPECT_FALSE(first.Resumed());
  first.Disconnect();

  TQbSSLClient second;
  second.EditSecurityOptions().SetUseSecureSessionResumption(true);
  second.AssignSession(first);
  ASSERT_EQ(Handshake(server.Port, "localhost", Setting::None, &second), "");
  second.Write(reinterpret_cast<const uint8_t*>(line.data()), 0, int32_t(line.size()));
  ASSERT_EQ(second.Read(answer, 0, 7), 7);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(answer), 7), "xirbmo\n");
  // An abbreviated handshake: the server took the first client's session back.
  EXPECT_TRUE(second.Resumed()) << server.Output();
  second.Disconnect();
}

}  // namespace
}  // namespace ombrix

namespace ombrix {
namespace {

// Decrypted data is announced by the mode's delivery; a handler that fails
// reaches OnAsyncError, and only when delivered directly does its failure
// close the TLS session (the next read raises it).
TEST_F(SSLClient, ArrivingDataIsAnnouncedByTheEventsCallMode) {
  TServer server("good", {"-tls1_2", "-rev"});
  ASSERT_TRUE(server.Started());
  struct {
    TQbEventCallMode Mode;
    const char* Name;
    bool FailureCloses;
  } cases[] = {{TQbEventCallMode::ecAsynchronous, "asynchronous", false},
               {TQbEventCallMode::ecSynchronous, "synchronous", false},
               {TQbEventCallMode::ecDirectly, "directly", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::mutex lock;
    std::condition_variable changed;
    int notices = 0, errors = 0;
    std::atomic<bool> fail{false};
    TQbSSLClient client;
    client.SetEventsCallMode(c.Mode);
    client.SetOnAsyncReceive([&](TQbSSLClient& sender) {
      EXPECT_EQ(&sender, &client);
      // Decided before the test can see this notice: a notice of the first
      // answer never fails, however late it runs.
      const bool failNow = fail;
      {
        std::lock_guard<std::mutex> g(lock);
        ++notices;
      }
      changed.notify_all();
      if (failNow) throw Exception("the handler failed");
    });
    client.OnAsyncError = [&](TQbSSLClient&, const Exception& e) {
      EXPECT_STREQ(e.what(), "the handler failed");
      {
        std::lock_guard<std::mutex> g(lock);
        ++errors;
      }
      changed.notify_all();
    };
    ASSERT_EQ(Handshake(server.Port, "localhost", Setting::None, &client), "");
    try {
      client.SetEventsCallMode(TQbEventCallMode::ecDirectly);
      if (c.Mode != TQbEventCallMode::ecDirectly) ADD_FAILURE() << "the mode changed while connected";
    } catch (const EQbError& e) {
      EXPECT_EQ(e.ErrorCode(), TQbErrorCode::seClientOpened);
    }
    auto roundTrip = [&](const std::string& line) {
      client.Write(reinterpret_cast<const uint8_t*>(line.data()), 0, int32_t(line.size()));
      std::string answer(line.size(), '\0');
      const int32_t n = client.Read(reinterpret_cast<uint8_t*>(answer.data()), 0, int32_t(answer.size()));
      return answer.substr(0, size_t(std::max(n, 0)));
    };
    EXPECT_EQ(roundTrip("abc\n"), "cba\n");
    {
      std::unique_lock<std::mutex> g(lock);
      EXPECT_TRUE(changed.wait_for(g, std::chrono::seconds(20), [&] { return notices > 0; }));
    }
    fail = true;
    // A failure that closes the session reaches the caller once: at the end
    // of this write when the answer came that fast, else at the read after
    // the answer.
    bool raised = false;
    try {
      const std::string line = "xyz\n";
      client.Write(reinterpret_cast<const uint8_t*>(line.data()), 0, int32_t(line.size()));
    } catch (const Exception& e) {
      raised = true;
      EXPECT_STREQ(e.what(), "the handler failed");
    }
    {
      std::unique_lock<std::mutex> g(lock);
      EXPECT_TRUE(changed.wait_for(g, std::chrono::seconds(20), [&] { return errors > 0; }));
    }
    uint8_t answer[4] = {};
    if (c.FailureCloses) {
      for (int i = 0; i < 2000 && client.Connected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_FALSE(client.Connected());
      if (!raised) {
        // The answer that came before the failure is read first.
        EXPECT_EQ(client.Read(answer, 0, 4), 4);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(answer), 4), "zyx\n");
        EXPECT_THROW(client.Read(answer, 0, 4), Exception);
      }
    } else {
      EXPECT_FALSE(raised);
      ASSERT_EQ(client.Read(answer, 0, 4), 4);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(answer), 4), "zyx\n");
      EXPECT_TRUE(client.Connected());
    }
    client.Disconnect();
  }
}

}  // namespace
}  // namespace ombrix

namespace ombrix {
namespace {

int32_t ErrorCodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EQbError& e) {
    return static_cast<int32_t>(e.ErrorCode());
  } catch (const Exception&) {
    return -1;
  }
  return 0;
}

// A memory storage with the test CA ("ca"), the client certificate with its
// key ("me") and the same certificate without it ("public").
std::unique_ptr<TQbStorage> ClientStorage() {
  auto storage = std::make_unique<TQbMemoryStorage>();
  auto add = [&](const char* name, const std::string& file, const std::string& keyFile) {
    auto* certificate = new TQbCertificate(storage->GetCertificates());
    certificate->SetItemName(name);
    certificate->ImportFrom(AnsiString(PKI().Path(file)));
    if (!keyFile.empty()) {
      TQbKey key;
      key.ImportFrom(AnsiString(PKI().Path(keyFile)));
      certificate->GetKey()->Assign(key);
    }
  };
  add("ca", "ca.pem", "");
  add("public", "client.pem", "");
  add("me", "client.pem", "client.key");
  return storage;
}

// Against a server that demands a certificate of the test CA: which
// certificate the client sends, and which CA anchors the server's chain, as
// the storage and its names say.
TEST_F(SSLClient, CertificatesComeFromTheStorage) {
  TServer server("good", {"-tls1_2", "-Verify", "1", "-CAfile", PKI().Path("ca.pem")});
  ASSERT_TRUE(server.Started());
  std::unique_ptr<TQbStorage> storage = ClientStorage();
  const auto seStorageNoSet = static_cast<int32_t>(TQbErrorCode::seStorageNoSet);
  const auto seMustBePrivate = static_cast<int32_t>(TQbErrorCode::seCertificateMustBePrivate);
  struct TCase {
    const char* Name;
    bool WithStorage;
    const char* CACertName;
    const char* CertName;
    bool TrustStorage;
    int32_t ConnectError;  // of Connect
    bool Secure;           // the handshake then completes
  } cases[] = {
      {"named CA and certificate", true, "ca", "me", false, 0, true},
      {"certificate chosen by the CAs the server accepts", true, "ca", "", false, 0, true},
      {"a name the storage lacks sends none", true, "ca", "nobody", false, 0, false},
      {"a certificate without its key", true, "ca", "public", false, seMustBePrivate, false},
      {"names without a storage", false, "ca", "me", false, seStorageNoSet, false},
      {"storage certificates anchor the chain", true, "", "me", true, 0, true},
      {"storage certificates not trusted", true, "", "me", false, 0, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TQbSSLClient client;
    client.SetHostName(u"localhost");
    client.SetPort(server.Port);
    client.Timeout = 20;
    if (c.WithStorage) client.SetStorage(storage.get());
    client.SetCACertName(c.CACertName);
    client.SetCertName(c.CertName);
    client.EditSecurityOptions().TrustStorageCertificates = c.TrustStorage;
    EXPECT_EQ(ErrorCodeOf([&] { client.Connect(); }), c.ConnectError);
    if (c.ConnectError != 0) continue;
    const int32_t handshake = ErrorCodeOf([&] { client.SetIsSecure(true); });
    if (!c.Secure) {
      EXPECT_NE(handshake, 0);
      continue;
    }
    ASSERT_EQ(handshake, 0) << server.Output();
    const std::string line = "hello\n";
    EXPECT_EQ(client.Write(reinterpret_cast<const uint8_t*>(line.data()), 0, int32_t(line.size())), 6);
    client.Disconnect();
  }
  // The server saw the client certificate whenever a handshake completed.
  EXPECT_NE(server.Output().find("CN = client"), std::string::npos) << server.Output();
  // A storage that goes away is forgotten.
  TQbSSLClient client;
  client.SetStorage(storage.get());
  storage.reset();
  EXPECT_EQ(client.GetStorage(), nullptr);
}

// The client's own end of the TCP connection is made from the bind address
// (stored trimmed); an address that is not the machine's fails the connect.
TEST_F(SSLClient, BindAddressIsTheLocalEnd) {
  if (!test::LoopbackPeer::HaveSecondIPv4Loopback()) GTEST_SKIP() << "127.0.0.2 cannot be bound here";
  TServer server("good", {"-tls1_2", "-rev"});
  ASSERT_TRUE(server.Started());
  TQbSSLClient client;
  client.SetBindAddress(u" 127.0.0.2 ");
  EXPECT_EQ(WideToUtf8(client.GetBindAddress()), "127.0.0.2");
  ASSERT_EQ(Handshake(server.Port, "127.0.0.1", Setting::None, &client), "");
  EXPECT_EQ(WideToUtf8(client.LocalIP()), "127.0.0.2");
  EXPECT_EQ(client.RemotePort(), server.Port);
  EXPECT_EQ(ErrorCodeOf([&] { client.SetBindAddress(u"127.0.0.3"); }),
            static_cast<int32_t>(TQbErrorCode::seClientOpened));
  const std::string line = "abc\n";
  client.Write(reinterpret_cast<const uint8_t*>(line.data()), 0, 4);
  uint8_t answer[4] = {};
  ASSERT_EQ(client.Read(answer, 0, 4), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(answer), 4), "cba\n");
  client.Disconnect();

  TQbSSLClient elsewhere;
  elsewhere.SetBindAddress(u"192.0.2.1");  // a documentation address, no one's
  const std::string failure = Handshake(server.Port, "127.0.0.1", Setting::None, &elsewhere);
  EXPECT_NE(failure.find("Cannot bind to address '192.0.2.1'"), std::string::npos) << failure;
}

// BeforeConnect, AfterConnect, BeforeDisconnect and AfterDisconnect around
// the owner's calls; AfterDisconnect also when the server ends the
// connection ("CLOSE" to s_server -rev).
TEST_F(SSLClient, ConnectAndDisconnectEvents) {
  TServer server("good", {"-tls1_2", "-rev"});
  ASSERT_TRUE(server.Started());
  std::mutex lock;
  std::string log;
  auto note = [&](const char* what) {
    return [&, what](TQbSSLClient&) {
      std::lock_guard<std::mutex> g(lock);
      log += what;
    };
  };
  auto logged = [&] {
    std::lock_guard<std::mutex> g(lock);
    return log;
  };
  TQbSSLClient client;
  client.BeforeConnect = note("[before connect]");
  client.AfterConnect = note("[after connect]");
  client.BeforeDisconnect = note("[before disconnect]");
  client.AfterDisconnect = note("[after disconnect]");
  ASSERT_EQ(Handshake(server.Port, "localhost", Setting::None, &client), "");
  EXPECT_EQ(logged(), "[before connect][after connect]");
  client.Disconnect();
  EXPECT_EQ(logged(), "[before connect][after connect][before disconnect][after disconnect]");
  client.Disconnect();  // nothing more: already closed
  EXPECT_EQ(logged(), "[before connect][after connect][before disconnect][after disconnect]");

  {
    std::lock_guard<std::mutex> g(lock);
    log.clear();
  }
  ASSERT_EQ(Handshake(server.Port, "localhost", Setting::None, &client), "");
  const std::string close = "CLOSE\n";
  client.Write(reinterpret_cast<const uint8_t*>(close.data()), 0, int32_t(close.size()));
  EXPECT_TRUE(test::WaitUntil([&] { return logged().find("[after disconnect]") != std::string::npos; }, 20000))
      << logged() << server.Output();
  EXPECT_EQ(logged(), "[before connect][after connect][after disconnect]");
}

// AssignTo copies the settings through the target's setters, never the
// events; a target that is connected and secure refuses what it guards.
TEST_F(SSLClient, AssignToCopiesTheSettings) {
  std::unique_ptr<TQbStorage> storage = ClientStorage();
  TQbSSLClient source;
  source.SetBindAddress(u"127.0.0.1");
  source.SetHostName(u"db.example");
  source.SetPort(3307);
  source.Timeout = 7;
  source.SetIPVersion(TIPVersion::ivIPv6);
  source.SetCipherSuites({TQbSSLCipherAlgorithm::caECDHE_RSA_AES_128_GCM_SHA256});
  source.SetProtocols(TQbSSLProtocols{TQbSSLProtocol::spTls12});
  source.SetDisableInsertEmptyFragment(false);
  source.DisableCloseSocketOnShutdownAlert = true;
  source.SetMinDHEKeyLength(3072);
  source.SetEventsCallMode(TQbEventCallMode::ecDirectly);
  source.SetStorage(storage.get());
  source.SetCACertName("ca");
  source.SetCertName("me");
  source.EditHttpOptions().Enabled = true;
  source.EditHttpOptions().Url = u"http://127.0.0.1:1/tunnel";
  source.EditProxyOptions().Hostname = u"proxy.example";
  source.EditSecurityOptions().TrustStorageCertificates = true;
  source.EditSecurityOptions().SetUseSecureSessionResumption(true);
  source.EditSecurityOptions().ServerName = "db.example";
  source.AfterConnect = [](TQbSSLClient&) {};

  TQbSSLClient target;
  source.AssignTo(target);
  EXPECT_EQ(WideToUtf8(target.GetBindAddress()), "127.0.0.1");
  EXPECT_EQ(WideToUtf8(target.GetHostName()), "db.example");
  EXPECT_EQ(target.GetPort(), 3307);
  EXPECT_EQ(target.Timeout, 7);
  EXPECT_EQ(target.GetIPVersion(), TIPVersion::ivIPv6);
  EXPECT_EQ(target.GetCipherSuites(), source.GetCipherSuites());
  EXPECT_EQ(target.GetProtocols(), source.GetProtocols());
  EXPECT_FALSE(target.GetDisableInsertEmptyFragment());
  EXPECT_TRUE(target.DisableCloseSocketOnShutdownAlert);
  EXPECT_EQ(target.GetMinDHEKeyLength(), 3072);
  EXPECT_EQ(target.GetEventsCallMode(), TQbEventCallMode::ecDirectly);
  EXPECT_EQ(target.GetStorage(), storage.get());
  EXPECT_EQ(target.GetCACertName(), "ca");
  EXPECT_EQ(target.GetCertName(), "me");
  EXPECT_TRUE(target.GetHttpOptions().Enabled);
  EXPECT_EQ(WideToUtf8(target.GetHttpOptions().Url), "http://127.0.0.1:1/tunnel");
  EXPECT_EQ(WideToUtf8(target.GetProxyOptions().Hostname), "proxy.example");
  EXPECT_TRUE(target.GetSecurityOptions().TrustStorageCertificates);
  EXPECT_TRUE(target.GetSecurityOptions().GetUseSecureSessionResumption());
  EXPECT_EQ(target.GetSecurityOptions().ServerName, "db.example");
  EXPECT_FALSE(target.AfterConnect);
  // Enabled HTTP options send the connect through the tunnel, which this
  // test program does not install.
  EXPECT_THROW(target.Connect(), SocketException);
  TQbSSLClient nowhere;
  EXPECT_EQ(ErrorCodeOf([&] { nowhere.Connect(); }), static_cast<int32_t>(TQbErrorCode::seWrongHostname));
  nowhere.SetHostName(u"localhost");
  EXPECT_EQ(ErrorCodeOf([&] { nowhere.Connect(); }), static_cast<int32_t>(TQbErrorCode::seWrongPort));

  TServer server("good", {"-tls1_2"});
  ASSERT_TRUE(server.Started());
  TQbSSLClient secure;
  ASSERT_EQ(Handshake(server.Port, "localhost", Setting::None, &secure), "");
  EXPECT_EQ(ErrorCodeOf([&] { source.AssignTo(secure); }), static_cast<int32_t>(TQbErrorCode::seClientOpened));
  secure.Disconnect();
}

}  // namespace
}  // namespace ombrix

namespace ombrix {
namespace {

// What s_server -rev reports of each connection, in order.
struct TConnectionReport {
  std::string Protocol;               // "TLSv1.2"
  std::vector<std::string> Suites;    // the client's list, without the SCSV
};

std::vector<TConnectionReport> Reports(const std::string& output) {
  std::vector<TConnectionReport> out;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line == "CONNECTION ESTABLISHED") out.emplace_back();
    if (out.empty()) continue;
    if (line.rfind("Protocol version: ", 0) == 0) out.back().Protocol = line.substr(18);
    if (line.rfind("Client cipher list: ", 0) == 0) {
      std::istringstream names(line.substr(20));
      for (std::string name; std::getline(names, name, ':');)
        if (name != "TLS_EMPTY_RENEGOTIATION_INFO_SCSV") out.back().Suites.push_back(name);
    }
  }
  return out;
}

// One line through s_server -rev; false when it did not come back reversed.
bool RoundTrip(TQbSSLClient& client) {
  const std::string line = "ombrix\n";
  if (client.Write(reinterpret_cast<const uint8_t*>(line.data()), 0, int32_t(line.size())) != 7) return false;
  uint8_t answer[7] = {};
  return client.Read(answer, 0, 7) == 7 && std::string(reinterpret_cast<char*>(answer), 7) == "xirbmo\n";
}

TQbErrorCode ErrorOf(const std::function<void()>& step) {
  try {
    step();
  } catch (const EQbError& e) {
    return e.ErrorCode();
  }
  return TQbErrorCode::seSuccess;
}

// The client's own offer: TLS 1.1 and 1.2 (a TLS 1.0 server is refused),
// the TLS 1.3 suites in the default list (taken as soon as TLS 1.3 is
// switched on), and an empty record before the first CBC data.
TEST_F(SSLClient, DefaultOfferVersionsSuitesAndEmptyFragment) {
  struct {
    const char* Server;
    bool WithTls13;
    const char* Protocol;  // null: the handshake fails
  } cases[] = {{"-tls1", false, nullptr},
               {"-tls1_1", false, "TLSv1.1"},
               {"-tls1_2", false, "TLSv1.2"},
               {"-tls1_3", true, "TLSv1.3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Server);
    TServer server("good", {c.Server, "-rev"});
    ASSERT_TRUE(server.Started());
    TQbSSLClient client;
    if (c.WithTls13) OfferTls13(client);
    const std::string failure = Handshake(server.Port, "localhost", Setting::None, &client);
    if (!c.Protocol) {
      EXPECT_NE(failure, "") << "a TLS 1.0 server was accepted";
      continue;
    }
    if (!failure.empty()) {
      ADD_FAILURE() << failure << "\n" << server.Output();
      continue;
    }
    EXPECT_TRUE(RoundTrip(client));
    client.Disconnect();
    const std::vector<TConnectionReport> reports = Reports(server.Output());
    EXPECT_EQ(reports.size(), 1u) << server.Output();
    EXPECT_EQ(reports.empty() ? "" : reports[0].Protocol, c.Protocol);
    // The TLS 1.3 suites lead the offer when TLS 1.3 is on, else stay out.
    const std::vector<std::string> tls13 = {"TLS_AES_256_GCM_SHA384", "TLS_AES_128_GCM_SHA256",
                                            "TLS_CHACHA20_POLY1305_SHA256"};
    std::vector<std::string> first3, offered13;
    if (!reports.empty()) {
      const std::vector<std::string>& suites = reports[0].Suites;
      first3.assign(suites.begin(), suites.begin() + std::min<size_t>(3, suites.size()));
      for (const std::string& name : suites)
        if (name.rfind("TLS_", 0) == 0) offered13.push_back(name);
    }
    EXPECT_EQ(offered13, c.WithTls13 ? tls13 : std::vector<std::string>()) << server.Output();
    if (c.WithTls13) {
      EXPECT_EQ(first3, tls13);
    }
  }

  // A CBC suite: the client's first application record is the empty one.
  TServer server("good", {"-tls1_2", "-rev", "-msg", "-cipher", "AES128-SHA:@SECLEVEL=0"});
  ASSERT_TRUE(server.Started());
  TQbSSLClient client;
  ASSERT_EQ(Handshake(server.Port, "localhost", Setting::None, &client), "") << server.Output();
  EXPECT_TRUE(RoundTrip(client));
  client.Disconnect();
  const std::string output = server.Output();
  int records = 0;
  for (size_t at = 0; (at = output.find("<<< TLS 1.2, RecordHeader [length 0005]\n    17 03 03", at)) != std::string::npos;
       ++at)
    ++records;
  EXPECT_EQ(records, 2) << output;
}

// AssignSession from another client: the session must be one that can come
// back; the taking client is pinned to its suite and version, which the
// server sees in the offer and which a server without them refuses.
TEST_F(SSLClient, AssignSessionChecksAndPins) {
  struct {
    const char* Name;
    std::vector<std::string> Server;
    bool Tls13;
    TQbErrorCode Error;
    // A server the pinned client must fail with (it would take a full
    // handshake of another version or suite).
    std::vector<std::string> Elsewhere;
  } cases[] = {
      {"TLS 1.2 with ticket and id", {"-tls1_2", "-rev"}, false, TQbErrorCode::seSuccess,
       {"-tls1_2", "-rev", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"}},
      {"TLS 1.2 with an id only", {"-tls1_2", "-rev", "-no_ticket"}, false, TQbErrorCode::seSuccess, {}},
      {"TLS 1.2 with neither", {"-tls1_2", "-rev", "-no_ticket", "-no_cache"}, false,
       TQbErrorCode::seSourceSessionTicketAbsent, {}},
      {"TLS 1.3 with tickets", {"-tls1_3", "-rev"}, true, TQbErrorCode::seSuccess, {"-tls1_2", "-rev"}},
      {"TLS 1.3 without a ticket", {"-tls1_3", "-rev", "-num_tickets", "0"}, true,
       TQbErrorCode::seSourceSessionTicketAbsent, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> options = c.Server;
    TServer server("good", options);
    ASSERT_TRUE(server.Started());
    TQbSSLClient first;
    first.EditSecurityOptions().SetUseSecureSessionResumption(true);
    if (c.Tls13) OfferTls13(first);
    ASSERT_EQ(Handshake(server.Port, "localhost", Setting::None, &first), "") << server.Output();
    // Tickets come after the handshake: one exchange makes sure they are in.
    ASSERT_TRUE(RoundTrip(first));
    first.Disconnect();
    ASSERT_NE(first.GetSessionInfo(), nullptr);
    TQbSSLSessionInfo session;
    session.Assign(*first.GetSessionInfo());

    TQbSSLClient second;
    if (c.Tls13) OfferTls13(second);
    EXPECT_EQ(ErrorOf([&] { second.AssignSession(&first); }), c.Error);
    if (c.Error != TQbErrorCode::seSuccess) continue;
    EXPECT_EQ(second.GetCipherSuites(), std::vector<TQbSSLCipherAlgorithm>{session.CipherAlgorithm});
    EXPECT_TRUE(second.GetProtocols() == TQbSSLProtocols{session.Protocol});
    EXPECT_EQ(second.GetSecurityOptions().GetUseSecureSessionResumption(), !c.Tls13);
    ASSERT_EQ(Handshake(server.Port, "localhost", Setting::None, &second), "") << server.Output();
    EXPECT_TRUE(RoundTrip(second));
    EXPECT_TRUE(second.Resumed());
    second.Disconnect();
    const std::vector<TConnectionReport> reports = Reports(server.Output());
    ASSERT_EQ(reports.size(), 2u) << server.Output();
    EXPECT_EQ(reports[1].Protocol, reports[0].Protocol);
    EXPECT_EQ(reports[1].Suites.size(), 1u) << server.Output();

    if (c.Elsewhere.empty()) continue;
    TServer other("good", c.Elsewhere);
    ASSERT_TRUE(other.Started());
    TQbSSLClient third;
    OfferTls13(third);
    third.AssignSession(&first);
    EXPECT_NE(Handshake(other.Port, "localhost", Setting::None, &third), "")
        << "a full handshake outside the pinned session";
  }

  // The sources that have no session, and the null arguments.
  TServer server("good", {"-tls1_2", "-rev"});
  ASSERT_TRUE(server.Started());
  TQbSSLClient plain, taker;
  EXPECT_EQ(ErrorOf([&] { taker.AssignSession(&plain); }), TQbErrorCode::seSourceConnectionNotSecure);
  plain.SetHostName(u"localhost");
  plain.SetPort(server.Port);
  plain.Connect();
  EXPECT_EQ(ErrorOf([&] { taker.AssignSession(&plain); }), TQbErrorCode::seSourceConnectionNotSecure);
  plain.Disconnect();
  EXPECT_EQ(ErrorOf([&] { taker.AssignSession(static_cast<const TQbSSLClient*>(nullptr)); }),
            TQbErrorCode::seInvalidInputArgs);
  EXPECT_EQ(ErrorOf([&] { taker.AssignSession(static_cast<const TQbSSLSessionInfo*>(nullptr)); }),
            TQbErrorCode::seInvalidInputArgs);
  // Nothing was pinned by the refused calls.
  EXPECT_EQ(taker.GetCipherSuites(), TQbSSLClient::DefaultCipherSuites());
}

// What waits to be read, socket options of the client's own TCP connection
// and the last failure.
TEST_F(SSLClient, InCountSocketOptionsAndLastException) {
  TServer server("good", {"-tls1_2", "-rev"});
  ASSERT_TRUE(server.Started());
  TQbSSLClient client;
  EXPECT_EQ(client.InCount(), 0);
  EXPECT_EQ(client.GetLastException(), nullptr);
  EXPECT_FALSE(client.SetSocketOption(SOL_SOCKET, SO_KEEPALIVE, 1));
  ASSERT_EQ(Handshake(server.Port, "localhost", Setting::None, &client), "");
  EXPECT_TRUE(client.SetSocketOption(SOL_SOCKET, SO_KEEPALIVE, 1));
  EXPECT_FALSE(client.SetSocketOption(SOL_SOCKET, 0x7fff, 1));
  const std::string line = "ombrix\n";
  client.Write(reinterpret_cast<const uint8_t*>(line.data()), 0, int32_t(line.size()));
  for (int i = 0; i < 2000 && client.InCount() < 7; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(client.InCount(), 7);
  EXPECT_EQ(client.OutCount(), 0);
  uint8_t answer[3] = {};
  ASSERT_EQ(client.Read(answer, 0, 3), 3);
  EXPECT_EQ(client.InCount(), 4);
  client.Disconnect();
  EXPECT_FALSE(client.SetSocketOption(SOL_SOCKET, SO_KEEPALIVE, 1));

  // A chain the client does not trust: the failure is kept.
  TServer untrusted("untrusted", {"-tls1_2"});
  ASSERT_TRUE(untrusted.Started());
  TQbSSLClient refused;
  const std::string failure = Handshake(untrusted.Port, "localhost", Setting::None, &refused);
  ASSERT_NE(failure, "");
  ASSERT_NE(refused.GetLastException(), nullptr);
  EXPECT_EQ(std::string(refused.GetLastException()->what()), failure);
}

}  // namespace
}  // namespace ombrix

namespace ombrix {
namespace {

// The component's states: Compression is a setting like the suites (pinned
// by a session, copied by AssignTo, refused once secure); TLS without a
// connection is refused as the closed client's; Renegotiate does nothing
// unless connected and secure; ReadNoWait gives what is there without
// waiting, Receive waits for it.
TEST_F(SSLClient, CompressionStatesAndReadsThatNeverWait) {
  TQbSSLClient client;
  EXPECT_EQ(client.GetCompression(), TQbCompression::csNone);
  EXPECT_EQ(ErrorOf([&] { client.SetIsSecure(true); }), TQbErrorCode::seClientClosed);
  EXPECT_EQ(ErrorOf([&] { client.Renegotiate(); }), TQbErrorCode::seSuccess);
  uint8_t buffer[16] = {};
  EXPECT_EQ(client.ReadNoWait(buffer, 0, 16), 0);

  TQbSSLClient copy;
  client.SetCompression(TQbCompression::csAllowed);
  client.AssignTo(copy);
  EXPECT_EQ(copy.GetCompression(), TQbCompression::csAllowed);

  TServer server("good", {"-tls1_2", "-rev"});
  ASSERT_TRUE(server.Started());
  client.SetCompression(TQbCompression::csNone);
  client.SetHostName(u"localhost");
  client.SetPort(server.Port);
  client.Connect();
  // Connected, not yet secure: the TLS settings still change.
  EXPECT_EQ(ErrorOf([&] { client.SetCompression(TQbCompression::csAllowed); }), TQbErrorCode::seSuccess);
  EXPECT_EQ(ErrorOf([&] { client.Renegotiate(); }), TQbErrorCode::seSuccess);
  client.SetCompression(TQbCompression::csNone);
  client.Disconnect();
  ASSERT_EQ(Handshake(server.Port, "localhost", Setting::None, &client), "");
  EXPECT_EQ(ErrorOf([&] { client.SetCompression(TQbCompression::csAllowed); }), TQbErrorCode::seClientOpened);
  EXPECT_EQ(client.GetCompression(), TQbCompression::csNone);
  client.Timeout = 20;
  // Nothing was sent, so nothing is there: no wait for the time-out.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.ReadNoWait(buffer, 0, 16), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  const std::string line = "ombrix\n";
  client.Write(reinterpret_cast<const uint8_t*>(line.data()), 0, int32_t(line.size()));
  ASSERT_EQ(client.Receive(buffer, 0, 1), 1);
  EXPECT_EQ(buffer[0], 'x');
  ASSERT_TRUE(test::WaitUntil([&] { return client.InCount() == 6; }, 20000));
  EXPECT_EQ(client.ReadNoWait(buffer, 1, 16), 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 7), "xirbmo\n");
  // A session pins its compression with its suite and version.
  TQbSSLSessionInfo session;
  session.Assign(*client.GetSessionInfo());
  client.Disconnect();
  TQbSSLClient pinned;
  pinned.SetCompression(TQbCompression::csAllowed);
  pinned.AssignSession(&session);
  EXPECT_EQ(pinned.GetCompression(), session.Compression);
}

// A socket listening on a free loopback port that accepts nothing by
// itself (the kernel completes TCP connects); -1 when it cannot be made.
int ListenOnLoopback(int& port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener);
    return -1;
  }
  port = ntohs(address.sin_port);
  return listener;
}

// A connect that waits for a proxy that never answers ends at once when its
// token is cancelled, and leaves no connection behind.
TEST_F(SSLClient, CancelledTokenEndsAWaitingConnect) {
  int port = 0;
  const int listener = ListenOnLoopback(port);
  ASSERT_GE(listener, 0);
  TQbSSLClient client;
  client.SetHostName(u"db.example");
  client.SetPort(3306);
  client.Timeout = 30;
  client.EditProxyOptions().Hostname = u"127.0.0.1";
  client.EditProxyOptions().Port = port;
  TQbCancellationToken token;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    token.Cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(client.Connect(&token), Exception);
  const auto took = std::chrono::steady_clock::now() - start;
  canceller.join();
  ::close(listener);
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_FALSE(client.Connected());
  EXPECT_EQ(client.InCount(), 0);
}

}  // namespace
}  // namespace ombrix

namespace ombrix {
namespace {

// The settings' guards: where they go is fixed once connected, what TLS
// offers once secure. A refused change raises seClientOpened and leaves the
// value as it was; a closed client takes every change.
TEST_F(SSLClient, SettingsAreGuardedByTheConnectionsState) {
  enum class Guard { Connected, Secure };
  using CA = TQbSSLCipherAlgorithm;
  struct TCase {
    const char* Name;
    Guard Refused;  // refused from this state on
    std::function<void(TQbSSLClient&)> Change;
    std::function<std::string(const TQbSSLClient&)> Value;
  };
  auto text = [](const WideString& value) { return WideToUtf8(value); };
  auto suites = [](const TQbSSLClient& c) {
    std::string out;
    for (CA suite : c.GetCipherSuites()) out += std::to_string(static_cast<int>(suite)) + ",";
    return out;
  };
  const TCase cases[] = {
      {"HostName", Guard::Connected, [](TQbSSLClient& c) { c.SetHostName(u"elsewhere.example"); },
       [&](const TQbSSLClient& c) { return text(c.GetHostName()); }},
      {"Port := 443", Guard::Connected, [](TQbSSLClient& c) { c.SetPort(443); },
       [](const TQbSSLClient& c) { return std::to_string(c.GetPort()); }},
      {"IPVersion", Guard::Connected, [](TQbSSLClient& c) { c.SetIPVersion(TIPVersion::ivIPv6); },
       [](const TQbSSLClient& c) { return std::to_string(static_cast<int>(c.GetIPVersion())); }},
      {"HttpOptions", Guard::Connected, [](TQbSSLClient& c) { c.EditHttpOptions().Url = u"http://127.0.0.1:1/t"; },
       [&](const TQbSSLClient& c) { return text(c.GetHttpOptions().Url); }},
      {"ProxyOptions", Guard::Connected, [](TQbSSLClient& c) { c.EditProxyOptions().Hostname = u"proxy.example"; },
       [&](const TQbSSLClient& c) { return text(c.GetProxyOptions().Hostname); }},
      {"CipherSuites", Guard::Secure, [](TQbSSLClient& c) { c.SetCipherSuites({CA::caRSA_AES_128_CBC_SHA}); },
       suites},
      {"an item of CipherSuites", Guard::Secure,
       [](TQbSSLClient& c) {
         std::vector<CA> list = c.GetCipherSuites();
         list.front() = CA::caRSA_AES_128_CBC_SHA;
         c.SetCipherSuites(list);
       },
       suites},
      {"Protocols", Guard::Secure, [](TQbSSLClient& c) { c.SetProtocols(TQbSSLProtocols{TQbSSLProtocol::spTls13}); },
       [](const TQbSSLClient& c) { return std::to_string(c.GetProtocols().AsBits()); }},
      {"SecurityOptions' flag", Guard::Secure,
       [](TQbSSLClient& c) { c.EditSecurityOptions().TrustServerCertificate = true; },
       [](const TQbSSLClient& c) { return std::to_string(c.GetSecurityOptions().TrustServerCertificate); }},
      {"SecurityOptions' switch", Guard::Secure,
       [](TQbSSLClient& c) { c.EditSecurityOptions().SetUseSecureSessionResumption(true); },
       [](const TQbSSLClient& c) { return std::to_string(c.GetSecurityOptions().GetUseSecureSessionResumption()); }},
      {"DisableInsertEmptyFragment", Guard::Secure, [](TQbSSLClient& c) { c.SetDisableInsertEmptyFragment(true); },
       [](const TQbSSLClient& c) { return std::to_string(c.GetDisableInsertEmptyFragment()); }},
      {"MinDHEKeyLength", Guard::Secure, [](TQbSSLClient& c) { c.SetMinDHEKeyLength(3072); },
       [](const TQbSSLClient& c) { return std::to_string(c.GetMinDHEKeyLength()); }},
  };
  TServer server("good", {"-rev"});
  ASSERT_TRUE(server.Started());
  TQbSSLClient secure;
  ASSERT_EQ(Handshake(server.Port, "localhost", Setting::None, &secure), "");
  EXPECT_EQ(secure.GetMinDHEKeyLength(), 2048);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TQbSSLClient closed;
    const std::string before = c.Value(closed);
    EXPECT_EQ(ErrorOf([&] { c.Change(closed); }), TQbErrorCode::seSuccess);
    const std::string changed = c.Value(closed);
    EXPECT_NE(changed, before);

    TQbSSLClient plain;
    plain.SetHostName(u"localhost");
    plain.SetPort(server.Port);
    plain.Connect();
    const std::string plainBefore = c.Value(plain);
    EXPECT_EQ(ErrorOf([&] { c.Change(plain); }),
              c.Refused == Guard::Connected ? TQbErrorCode::seClientOpened : TQbErrorCode::seSuccess);
    EXPECT_EQ(c.Value(plain), c.Refused == Guard::Connected ? plainBefore : changed);
    plain.Disconnect();
    // Closed again: taken.
    EXPECT_EQ(ErrorOf([&] { c.Change(plain); }), TQbErrorCode::seSuccess);
    EXPECT_EQ(c.Value(plain), changed);

    const std::string secureBefore = c.Value(secure);
    EXPECT_EQ(ErrorOf([&] { c.Change(secure); }), TQbErrorCode::seClientOpened);
    EXPECT_EQ(c.Value(secure), secureBefore);
  }
  EXPECT_TRUE(RoundTrip(secure)) << "a refused change touched the running connection";
  secure.Disconnect();

  // Protocols changed on the plain connection reach its handshake; once
  // secure they are refused.
  TQbSSLClient client;
  client.SetHostName(u"localhost");
  client.SetPort(server.Port);
  client.Connect();
  client.SetProtocols(TQbSSLProtocols{TQbSSLProtocol::spTls13});
  ASSERT_EQ(Handshake(server.Port, "localhost", Setting::None, &client), "");
  EXPECT_EQ(ErrorOf([&] { client.SetProtocols(TQbSSLProtocols{TQbSSLProtocol::spTls12}); }),
            TQbErrorCode::seClientOpened);
  EXPECT_TRUE(client.GetProtocols() == TQbSSLProtocols{TQbSSLProtocol::spTls13});
  EXPECT_TRUE(RoundTrip(client));
  client.Disconnect();
  const std::vector<TConnectionReport> reports = Reports(server.Output());
  ASSERT_FALSE(reports.empty()) << server.Output();
  EXPECT_EQ(reports.back().Protocol, "TLSv1.3") << server.Output();
}

// A peer that takes the TCP connection and never answers the ClientHello:
// cancelling the connect's token from another thread ends the handshake
// long before the time-out, and the connection is freed (the peer sees its
// end), whether records are taken by a receive thread or by the reader.
TEST_F(SSLClient, CancelledTokenEndsAStalledHandshake) {
  for (const bool pull : {false, true}) {
    SCOPED_TRACE(pull ? "records pulled by the reader" : "records taken by the receive thread");
    int port = 0;
    const int listener = ListenOnLoopback(port);
    ASSERT_GE(listener, 0);
    // The silent peer reads what comes until the client's end.
    std::atomic<bool> ended{false};
    std::atomic<size_t> received{0};
    std::thread peer([&] {
      const int s = ::accept(listener, nullptr, nullptr);
      if (s < 0) return;
      timeval wait{60, 0};
      ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      char buffer[4096];
      for (ssize_t n; (n = ::recv(s, buffer, sizeof buffer, 0)) > 0;) received += size_t(n);
      ended = true;
      ::close(s);
    });
    TQbSSLClient client;
    client.PullReceive = pull;
    client.SetHostName(u"127.0.0.1");
    client.SetPort(port);
    client.Timeout = 60;
    TQbCancellationToken token;
    client.Connect(&token);
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      token.Cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(client.SetIsSecure(true), OperationCanceledException);
    const auto took = std::chrono::steady_clock::now() - start;
    canceller.join();
    EXPECT_LT(took, std::chrono::seconds(15));
    EXPECT_FALSE(client.Connected());
    EXPECT_FALSE(client.GetIsSecure());
    EXPECT_EQ(client.InCount(), 0);
    EXPECT_TRUE(test::WaitUntil([&] { return ended.load(); }, 15000)) << "the connection was left open";
    EXPECT_GT(received.load(), 0u) << "no ClientHello came";
    if (!ended) ::shutdown(listener, SHUT_RDWR);
    peer.join();
    ::close(listener);
    // The client connects again as before.
    TServer server("good", {"-rev"});
    ASSERT_TRUE(server.Started());
    ASSERT_EQ(Handshake(server.Port, "localhost", Setting::None, &client), "");
    EXPECT_TRUE(RoundTrip(client));
    client.Disconnect();
  }

  // Plain traffic ends the connect: its token is no longer watched (it may
  // be gone), and the handshake ends at the time-out as any other.
  int port = 0;
  const int listener = ListenOnLoopback(port);
  ASSERT_GE(listener, 0);
  TQbSSLClient client;
  client.SetHostName(u"127.0.0.1");
  client.SetPort(port);
  client.Timeout = 1;
  auto token = std::make_unique<TQbCancellationToken>();
  client.Connect(token.get());
  const std::string hello = "plain\n";
  EXPECT_EQ(client.Write(reinterpret_cast<const uint8_t*>(hello.data()), 0, int32_t(hello.size())), 6);
  token.reset();
  try {
    client.SetIsSecure(true);
    ADD_FAILURE() << "a silent peer completed the handshake";
  } catch (const OperationCanceledException&) {
    ADD_FAILURE() << "the handshake read the connect's token";
  } catch (const Exception&) {
  }
  ::close(listener);
}

}  // namespace
}  // namespace ombrix
