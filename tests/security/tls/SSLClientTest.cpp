// The TLS client component against openssl s_server on loopback: a table of
// server certificates (sound, expired, of an unknown CA, SHA-1-signed, for
// another name) under each trust setting; the server name goes out as SNI
// for a DNS name only; an address literal is checked against the
// certificate's IP address names; a secure connection never returns to plain
// text; a second client resumes the first one's session; arriving data is
// announced as the events call mode says.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "OpenSSLPeer.h"
#include "security/crypto/QbErrors.h"
#include "security/tls/QbSSLClient.h"
#include "security/tls/QbSSLTypes.h"

namespace ombrix {
namespace {

// A test CA, another CA, and server certificates of the first.
class TClientPKI : public test::TOpenSSLFolder {
public:
  TClientPKI() : test::TOpenSSLFolder("ombrix_sslclient") {
    const std::string ec = "ec -pkeyopt ec_paramgen_curve:P-256";
    std::string script = "printf 'basicConstraints=critical,CA:FALSE\\nkeyUsage=critical,digitalSignature,"
                         "keyEncipherment\\nextendedKeyUsage=serverAuth\\nsubjectAltName=DNS:localhost,IP:127.0.0.1\\n'"
                         " > good.ext && "
                         "printf 'basicConstraints=critical,CA:FALSE\\nkeyUsage=critical,digitalSignature,"
                         "keyEncipherment\\nextendedKeyUsage=serverAuth\\nsubjectAltName=DNS:db.example\\n' > other.ext && ";
    for (const char* ca : {"ca", "other_ca"})
      script += "openssl req -x509 -newkey " + ec + " -nodes -days 3 -subj '/CN=Ombrix " + ca + "' -keyout " + ca +
                ".key -out " + ca + ".pem -addext basicConstraints=critical,CA:TRUE -addext "
                "keyUsage=critical,keyCertSign,cRLSign && ";
    struct {
      const char* Name;
      const char* Signer;
      const char* Options;
      const char* Ext;
    } certs[] = {{"good", "ca", "-days 2", "good.ext"},
                 {"expired", "ca", "-days -1", "good.ext"},
                 {"untrusted", "other_ca", "-days 2", "good.ext"},
                 {"sha1", "ca", "-days 2 -sha1", "good.ext"},
                 {"wrong_name", "ca", "-days 2", "other.ext"}};
    for (const auto& c : certs) {
      const std::string n = c.Name;
      script += "openssl req -newkey rsa:2048 -nodes -subj /CN=" + n + " -keyout " + n + ".key -out " + n +
                ".csr && openssl x509 -req -in " + n + ".csr -CA " + c.Signer + ".pem -CAkey " + c.Signer +
                ".key -CAcreateserial " + c.Options + " -extfile " + c.Ext + " -out " + n + ".pem && ";
    }
    script += "true";
    Run(script);
  }
};

TClientPKI& PKI() {
  static TClientPKI pki;
  return pki;
}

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
  client->HostName = Utf8ToWide(host);
  client->Port = port;
  client->Timeout = 20;
  client->LoadCACertificate(AnsiString(PKI().Path("ca.pem")));
  TQbSSLSecurityOptions& o = client->SecurityOptions;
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

class SSLClient : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(PKI().Ok()) << "openssl could not make the test certificates"; }
};

TEST_F(SSLClient, CertificateVerdictsUnderEachSetting) {
  const std::vector<Setting> settings = {Setting::None, Setting::Trust, Setting::IgnoreValidity,
                                         Setting::IgnoreConstraints, Setting::IgnoreInsecurity};
  const char* names[] = {"none", "trust", "ignore validity", "ignore constraints", "ignore insecurity"};
  // Accepted ('+') or refused ('-') under the settings in the order above.
  struct TCase {
    const char* Certificate;
    const char* Host;
    const char* Verdicts;
  } cases[] = {
      {"good", "localhost", "+++++"},
      {"good", "127.0.0.1", "+++++"},
      {"expired", "localhost", "-++--"},
      {"untrusted", "localhost", "-+---"},
      {"sha1", "localhost", "-+--+"},
      {"wrong_name", "localhost", "-++--"},
      {"wrong_name", "127.0.0.1", "-++--"},
  };
  for (const TCase& c : cases) {
    TServer server(c.Certificate, {"-tls1_2"});
    ASSERT_TRUE(server.Started());
    for (size_t i = 0; i < settings.size(); ++i) {
      SCOPED_TRACE(std::string(c.Certificate) + " via " + c.Host + ", " + names[i]);
      const std::string failure = Handshake(server.Port, c.Host, settings[i]);
      if (c.Verdicts[i] == '+') {
        EXPECT_EQ(failure, "") << server.Output();
      } else {
        EXPECT_NE(failure, "");
      }
    }
  }
}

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
  first.SecurityOptions.SetUseSecureSessionResumption(true);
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
  second.SecurityOptions.SetUseSecureSessionResumption(true);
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
      {
        std::lock_guard<std::mutex> g(lock);
        ++notices;
      }
      changed.notify_all();
      if (fail) throw Exception("the handler failed");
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
