// The client controller against openssl s_server on loopback: full and
// abbreviated handshakes over TLS 1.0 to 1.2 with RSA, DHE and ECDHE key
// exchanges, client certificates, resumption by session id and by ticket,
// renegotiation started by the server, and close_notify in both directions.
// A throwaway test CA signs every certificate.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ControllerEndpoint.h"
#include "OpenSSLPeer.h"
#include "TlsTestUtil.h"
#include "security/pki/KelvaneCertificate.h"
#include "security/pki/KelvaneKey.h"
#include "security/tls/QbCipherSuites.h"
#include "security/tls/QbClientHandshakeLayer.h"
#include "security/tls/QbHelloExtensions.h"
#include "security/tls/QbLayers.h"
#include "security/tls/QbSecureController.h"

namespace ombrix {
namespace {

using CA = TQbSSLCipherAlgorithm;
using P = TQbSSLProtocol;

// The test CA and the certificates it signs, made once per run.
test::TOpenSSLTestCA& PKI() {
  static test::TOpenSSLTestCA pki(
      "ombrix_tlsclient", "Ombrix Test CA",
      "printf 'basicConstraints=critical,CA:FALSE\\nkeyUsage=critical,digitalSignature,keyEncipherment\\n"
      "extendedKeyUsage=serverAuth\\nsubjectAltName=DNS:localhost\\n' > server.ext && "
      "printf 'basicConstraints=critical,CA:FALSE\\nkeyUsage=critical,digitalSignature\\n"
      "extendedKeyUsage=clientAuth\\n' > client.ext",
      {{"server_rsa", "rsa:2048", "localhost", "server.ext"},
       {"server_ec", "ec -pkeyopt ec_paramgen_curve:P-256", "localhost", "server.ext"},
       {"client_rsa", "rsa:2048", "client_rsa", "client.ext"},
       {"client_ec", "ec -pkeyopt ec_paramgen_curve:P-256", "client_ec", "client.ext"},
       {"client_ec384", "ec -pkeyopt ec_paramgen_curve:P-384", "client_ec384", "client.ext"},
       {"server_rsa1024", "rsa:1024", "localhost", "server.ext"}},
      "openssl genpkey -genparam -algorithm DH -pkeyopt group:modp_1536 -out dh1536.pem");
  return pki;
}

// A certificate with its private key.
std::unique_ptr<TQbCertificate> LoadCertificate(const std::string& name) { return PKI().LoadCertificate(name); }

// openssl s_server on a free loopback port, its output in a file; the
// first connection, which proves it listens, is the test's.
class TServer : public test::TOpenSSLServer {
public:
  // certificate: "server_rsa" or "server_ec"; rev: the reversing echo mode.
  TServer(const std::string& certificate, const std::vector<std::string>& options, bool rev = true)
      : TOpenSSLServer(Arguments(certificate, options, rev),
                       PKI().Path("server_" + std::to_string(++Counter) + ".txt"), true) {}

private:
  static std::vector<std::string> Arguments(const std::string& certificate, const std::vector<std::string>& options,
                                            bool rev) {
    std::vector<std::string> args = {"-cert", PKI().Path(certificate + ".pem"), "-key",
                                     PKI().Path(certificate + ".key")};
    if (rev) args.push_back("-rev");
    args.insert(args.end(), options.begin(), options.end());
    return args;
  }
  static inline int Counter = 0;
};

// What a client connection is configured with; the session survives
// connections for resumption.
struct TClientSetup {
  TQbSSLProtocols Protocols{P::spTls1, P::spTls11, P::spTls12};
  std::vector<CA> Suites;  // empty: every suite up to TLS 1.2
  std::vector<TQbECName> Groups;  // empty: the layer's default list
  bool Tickets = true;
  bool TrustCA = true;
  bool PostHandshakeAuth = false;
  std::unique_ptr<TQbCertificate> ClientCertificate;
  TQbSSLSessionInfo Session;
};

// One client connection over a socket.
class TClient : public test::TControllerEndpoint {
public:
  TClient(TClientSetup& setup, int socket) : TControllerEndpoint(socket) {
    FCA.ImportFrom(AnsiString(PKI().Path("ca.pem")));
    Options.Protocols = setup.Protocols;
    if (setup.Suites.empty()) {
      // ECDHE first, then DHE and RSA; no anonymous suite.
      for (int i = 43; i >= 7; --i) Options.CipherAlgorithms.push_back(static_cast<CA>(i));
    } else {
      Options.CipherAlgorithms = setup.Suites;
    }
    Options.ClientHelloExtensions = &Offered;
    Options.ServerHelloExtensions = &Received;
    Options.SessionInfo = &setup.Session;
    if (setup.TrustCA) Options.CACertificate = &FCA;
    Options.Timeout = 20000;
    auto sni = std::make_unique<TTLSServerNameExtension>();
    sni->ServerNames = {"localhost"};
    Offered.Add(std::move(sni));
    Offered.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
    Offered.Add(std::make_unique<TTLSExtendedMasterSecretExtension>());
    if (setup.Tickets) Offered.Add(std::make_unique<TTLSSessionTicketExtension>());
    if (setup.PostHandshakeAuth) Offered.Add(std::make_unique<TTLSPostHandshakeAuthExtension>());
    if (!setup.Groups.empty()) {
      auto groups = std::make_unique<TTLSSupportedGroupsExtension>();
      for (TQbECName g : setup.Groups) groups->Add(g);
      Offered.Add(std::move(groups));
    }
    if (setup.ClientCertificate) {
      TQbCertificate* own = setup.ClientCertificate.get();
      Options.OnCertificateRequest = [own](void*, TQbDistinguishedNameList*, std::vector<TQbCertificate*>& list) {
        list.push_back(own);
      };
    }
    Start(Options, TClientHandshakeLayer::ClassRef());
  }
  // The controller refers to the options: it goes first.
  ~TClient() { Controller.reset(); }
  TClientHandshakeLayer& Layer() {
    return static_cast<TClientHandshakeLayer&>(Controller->RecordLayer().HandshakeLayer());
  }
  // True once the server has sent something this side has not read yet.
  bool WaitReadable(int timeoutMs) {
    pollfd p{FSocket, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 1;
  }
  // The reversing server answers a line with its mirror image.
  void ExpectEcho() {
    Write("ombrix\n");
    EXPECT_EQ(ReadLine(), "xirbmo\n");
  }
  // close_notify from this side, answered by the server's.
  void ShutdownBothWays() {
    Controller->Shutdown();
    uint8_t b[16];
    EXPECT_EQ(Controller->ReadData(b, 0, sizeof b), 0);
    EXPECT_TRUE(Controller->Closed());
  }

  TQbSecurityOptions Options;
  TTLSHelloExtensions Offered, Received;

private:
  TQbCertificate FCA;
};

class ClientHandshake : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(PKI().Ok()) << "openssl could not make the test certificates"; }
};

struct TMatrixCase {
  const char* Name;
  std::string Certificate;
  std::vector<std::string> ServerOptions;
  TQbSSLProtocols Protocols;
  std::vector<TQbECName> Groups;
  std::vector<CA> ClientSuites;  // empty: the default offer
  P Protocol;     // negotiated
  CA Suite;       // negotiated
};

TEST_F(ClientHandshake, FullHandshakeAndDataWithOpenSSL) {
  const TQbSSLProtocols all{P::spTls1, P::spTls11, P::spTls12};
  const std::vector<std::string> curves = {"-tls1_2", "-cipher", "ECDHE-RSA-AES256-GCM-SHA384", "-curves",
                                           "X25519:P-384:P-521"};
  const TMatrixCase cases[] = {
      {"ECDHE-RSA GCM", "server_rsa", {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"}, all, {}, {}, P::spTls12,
       CA::caECDHE_RSA_AES_128_GCM_SHA256},
      {"ECDHE-ECDSA ChaCha20", "server_ec", {"-tls1_2", "-cipher", "ECDHE-ECDSA-CHACHA20-POLY1305"}, all, {}, {},
       P::spTls12, CA::caECDHE_ECDSA_CHACHA20_POLY1305_SHA256},
      {"DHE-RSA CBC SHA-256", "server_rsa", {"-tls1_2", "-cipher", "DHE-RSA-AES256-SHA256"}, all, {}, {}, P::spTls12,
       CA::caDHE_RSA_AES_256_CBC_SHA256},
      {"RSA CBC SHA-1", "server_rsa", {"-tls1_2", "-cipher", "AES128-SHA"}, all, {}, {}, P::spTls12,
       CA::caRSA_AES_128_CBC_SHA},
      {"TLS 1.0", "server_rsa", {"-tls1", "-cipher", "DEFAULT:@SECLEVEL=0"}, all, {},
       {CA::caECDHE_RSA_AES_256_CBC_SHA}, P::spTls1, CA::caECDHE_RSA_AES_256_CBC_SHA},
      {"TLS 1.1", "server_rsa", {"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"}, all, {},
       {CA::caDHE_RSA_AES_128_CBC_SHA, CA::caRSA_AES_128_CBC_SHA}, P::spTls11, CA::caDHE_RSA_AES_128_CBC_SHA},
      {"X25519", "server_rsa", curves, all, {TQbECName::x25519}, {}, P::spTls12, CA::caECDHE_RSA_AES_256_GCM_SHA384},
      {"P-384", "server_rsa", curves, all, {TQbECName::secp384r1}, {}, P::spTls12, CA::caECDHE_RSA_AES_256_GCM_SHA384},
      {"P-521", "server_rsa", curves, all, {TQbECName::secp521r1}, {}, P::spTls12, CA::caECDHE_RSA_AES_256_GCM_SHA384},
  };
  for (const TMatrixCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TServer server(c.Certificate, c.ServerOptions);
    ASSERT_TRUE(server.Started());
    TClientSetup setup;
    setup.Protocols = c.Protocols;
    setup.Groups = c.Groups;
    setup.Suites = c.ClientSuites;
    TClient client(setup, server.Connect());
    try {
      client.Controller->StartTLS();
    } catch (const Exception& e) {
      ADD_FAILURE() << e.what() << "\n" << server.Output();
      continue;
    }
    EXPECT_EQ(setup.Session.Protocol, c.Protocol);
    EXPECT_EQ(TCipherSuites::CipherAlgorithmToName(setup.Session.CipherAlgorithm),
              TCipherSuites::CipherAlgorithmToName(c.Suite));
    EXPECT_EQ(client.Layer().CompletedHandshakes(), 1);
    client.ExpectEcho();
    client.ShutdownBothWays();
  }
}

// The error a handshake ended with: its code, and whether this side sent an
// alert for it (EQbAlertError) or received one (seFailureAlert).
struct TFailure {
  bool Failed = false;
  bool Alerted = false;
  TQbErrorCode Code = TQbErrorCode::seInternalError;
  std::string Text;
};

TFailure StartFails(TClient& client) {
  TFailure f;
  try {
    client.Controller->StartTLS();
  } catch (const EQbAlertError& e) {
    f = {true, true, e.ErrorCode(), e.what()};
  } catch (const EQbError& e) {
    f = {true, false, e.ErrorCode(), e.what()};
  } catch (const Exception& e) {
    f = {true, false, TQbErrorCode::seInternalError, e.what()};
  }
  return f;
}

TEST_F(ClientHandshake, ClientCertificates) {
  struct TCase {
    const char* Certificate;  // empty: none
    bool Accepted;
  } cases[] = {{"client_rsa", true}, {"client_ec", true}, {"", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Certificate);
    TServer server("server_rsa", {"-tls1_2", "-Verify", "1", "-CAfile", PKI().Path("ca.pem")});
    ASSERT_TRUE(server.Started());
    TClientSetup setup;
    if (*c.Certificate) setup.ClientCertificate = LoadCertificate(c.Certificate);
    TClient client(setup, server.Connect());
    const TFailure f = StartFails(client);
    if (!c.Accepted) {
      // The server insists on a certificate: its fatal alert ends the handshake.
      EXPECT_TRUE(f.Failed);
      EXPECT_FALSE(f.Alerted);
      EXPECT_EQ(f.Code, TQbErrorCode::seFailureAlert) << f.Text;
      continue;
    }
    ASSERT_FALSE(f.Failed) << f.Text << "\n" << server.Output();
    client.ExpectEcho();
    client.ShutdownBothWays();
  }
}

TEST_F(ClientHandshake, ResumptionBySessionIdAndByTicket) {
  struct TCase {
    const char* Name;
    std::vector<std::string> ServerOptions;
    int Tickets;
  } cases[] = {{"session id", {"-tls1_2", "-no_ticket"}, 0}, {"ticket", {"-tls1_2"}, 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TServer server("server_rsa", c.ServerOptions);
    ASSERT_TRUE(server.Started());
    TClientSetup setup;
    {
      TClient first(setup, server.Connect());
      ASSERT_FALSE(StartFails(first).Failed);
      EXPECT_FALSE(first.Layer().IsResumption);
      first.ExpectEcho();
      first.ShutdownBothWays();
    }
    ASSERT_TRUE(setup.Session.Initialized());
    EXPECT_EQ(setup.Session.Tickets.Count(), c.Tickets);
    const TBytes firstId = setup.Session.SessionId;
    TClient second(setup, server.Connect());
    const TFailure f = StartFails(second);
    ASSERT_FALSE(f.Failed) << f.Text << "\n" << server.Output();
    // An abbreviated handshake: the server took the session back, and the
    // keys derived from the kept master secret carry data.
    EXPECT_TRUE(second.Layer().IsResumption);
    if (c.Tickets == 0) {
      EXPECT_EQ(setup.Session.SessionId, firstId);
    }
    second.ExpectEcho();
    second.ShutdownBothWays();
  }
}

TEST_F(ClientHandshake, RenegotiationStartedByTheServer) {
  // Without -rev the server prints what it receives and sends its input
  // lines; the line "r" makes it send HelloRequest.
  TServer server("server_rsa", {"-tls1_2"}, false);
  ASSERT_TRUE(server.Started());
  TClientSetup setup;
  TClient client(setup, server.Connect());
  ASSERT_FALSE(StartFails(client).Failed);
  auto* info = client.Offered.Find<TTLSRenegotiationIndicationExtension>();
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->SecureRenegotiation);
  const TBytes firstClientVerify = info->ClientVerifyData;
  client.Write("before\n");
  ASSERT_TRUE(test::WaitUntil([&] { return server.Output().find("before") != std::string::npos; }, 20000));
  ASSERT_TRUE(server.Input("r\n"));
  // The reader below runs the new handshake; the server's next line is sent
  // once it is complete.
  std::thread feeder([&] {
    if (test::WaitUntil([&] { return client.Layer().CompletedHandshakes() >= 2; }, 20000)) server.Input("after\n");
  });
  std::string line;
  try {
    line = client.ReadLine();
  } catch (const Exception& e) {
    ADD_FAILURE() << e.what() << "\n" << server.Output();
  }
  feeder.join();
  EXPECT_EQ(line, "after\n");
  EXPECT_EQ(client.Layer().CompletedHandshakes(), 2);
  // The server checked the first handshake's verify data in the new hello
  // (it refuses a renegotiation without them); new ones are recorded.
  EXPECT_NE(info->ClientVerifyData, firstClientVerify);
  EXPECT_EQ(info->ClientVerifyData.size(), 12u);
  client.Write("again\n");
  EXPECT_TRUE(test::WaitUntil([&] { return server.Output().find("again") != std::string::npos; }, 20000));
}

TEST_F(ClientHandshake, RenegotiationStartedByTheClient) {
  TServer server("server_rsa", {"-tls1_2", "-client_renegotiation"});
  ASSERT_TRUE(server.Started());
  TClientSetup setup;
  TClient client(setup, server.Connect());
  ASSERT_FALSE(StartFails(client).Failed);
  client.Controller->QueueRenegotiate();
  // A second request before the server answered starts nothing more.
  client.Controller->QueueRenegotiate();
  // The echo's reply arrives after the server finished the new handshake.
  std::thread writer([&] {
    if (test::WaitUntil([&] { return client.Layer().CompletedHandshakes() >= 2; }, 20000)) {
      try {
        client.Write("ombrix\n");
      } catch (const Exception&) {
      }
    }
  });
  std::string line;
  try {
    line = client.ReadLine();
  } catch (const Exception& e) {
    ADD_FAILURE() << e.what() << "\n" << server.Output();
  }
  writer.join();
  EXPECT_EQ(line, "xirbmo\n");
  EXPECT_EQ(client.Layer().CompletedHandshakes(), 2);
  client.ShutdownBothWays();
}

TEST_F(ClientHandshake, CloseNotifyFromTheServer) {
  TServer server("server_rsa", {"-tls1_2"});
  ASSERT_TRUE(server.Started());
  TClientSetup setup;
  TClient client(setup, server.Connect());
  ASSERT_FALSE(StartFails(client).Failed);
  // The reversing server ends the connection on this line with close_notify.
  client.Write("CLOSE\n");
  uint8_t b[16];
  EXPECT_EQ(client.Controller->ReadData(b, 0, sizeof b), 0);
  EXPECT_TRUE(client.Controller->Closed());
  try {
    client.Write("late\n");
    ADD_FAILURE() << "a write after the close was taken";
  } catch (const EQbError& e) {
    EXPECT_EQ(e.ErrorCode(), TQbErrorCode::seConnectionClosed);
  }
  EXPECT_TRUE(test::WaitUntil([&] { return server.Output().find("CONNECTION CLOSED") != std::string::npos; }, 20000))
      << server.Output();
}

TEST_F(ClientHandshake, WeakOrUntrustedServersAreRefused) {
  struct TCase {
    const char* Name;
    std::string Certificate;
    std::vector<std::string> ServerOptions;
    bool TrustCA;
    TQbErrorCode Code;
  } cases[] = {
      {"no trust anchor", "server_rsa", {"-tls1_2"}, false, TQbErrorCode::seCertNotTrusted},
      {"1024-bit RSA key", "server_rsa1024", {"-tls1_2", "-cipher", "AES128-SHA:@SECLEVEL=0"}, true,
       TQbErrorCode::seErrorPublicKeyLength},
      {"1536-bit DH prime", "server_rsa",
       {"-tls1_2", "-cipher", "DHE-RSA-AES128-GCM-SHA256:@SECLEVEL=0", "-dhparam", PKI().Path("dh1536.pem")}, true,
       TQbErrorCode::seErrorDiffieHelmanKeyLength},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TServer server(c.Certificate, c.ServerOptions);
    ASSERT_TRUE(server.Started());
    TClientSetup setup;
    setup.TrustCA = c.TrustCA;
    TClient client(setup, server.Connect());
    const TFailure f = StartFails(client);
    EXPECT_TRUE(f.Alerted) << f.Text;
    EXPECT_EQ(f.Code, c.Code) << f.Text;
  }
}

TEST_F(ClientHandshake, ControllerChecksAndTransportFaults) {
  TClientSetup setup;
  {
    // Checks before any byte goes out, and a transport that closes.
    TClient client(setup, -1);
    std::string sent;
    client.Controller->OnSendData = [&](const uint8_t* d, int32_t o, int32_t n) {
      sent.append(reinterpret_cast<const char*>(d) + o, size_t(n));
    };
    client.Controller->OnReceiveRemoteData = [](uint8_t*, int32_t, int32_t) { return 0; };
    const TQbSSLProtocols protocols = client.Options.Protocols;
    client.Options.Protocols = TQbSSLProtocols();
    TFailure f = StartFails(client);
    EXPECT_EQ(f.Code, TQbErrorCode::seNormalConnectionIsNotSupported);
    client.Options.Protocols = protocols;
    const auto suites = client.Options.CipherAlgorithms;
    client.Options.CipherAlgorithms.clear();
    EXPECT_EQ(StartFails(client).Code, TQbErrorCode::seInvalidCipherAlgorithm);
    EXPECT_TRUE(sent.empty());
    client.Options.CipherAlgorithms = suites;
    f = StartFails(client);
    EXPECT_EQ(f.Code, TQbErrorCode::seConnectionClosed) << f.Text;
    ASSERT_GT(sent.size(), 5u);
    EXPECT_EQ(sent[0], 22);  // the ClientHello went out first
  }
  // A send that fails after the handshake: that write raises the transport's
  // error, the connection is closed, and the next write says so.
  TServer server("server_rsa", {"-tls1_2"});
  ASSERT_TRUE(server.Started());
  TClient client(setup, server.Connect());
  ASSERT_FALSE(StartFails(client).Failed);
  client.Controller->OnSendData = [](const uint8_t*, int32_t, int32_t) { throw Exception("link down"); };
  try {
    client.Write("lost\n");
    ADD_FAILURE() << "the failed send went unreported";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "link down");
  }
  EXPECT_TRUE(client.Controller->Closed());
  try {
    client.Write("later\n");
    ADD_FAILURE() << "a write after the failure was taken";
  } catch (const EQbError& e) {
    EXPECT_EQ(e.ErrorCode(), TQbErrorCode::seConnectionClosed);
  }
}

// ---------------------------------------------------------------- TLS 1.3

void Tls13Setup(TClientSetup& setup) {
  setup.Protocols = TQbSSLProtocols{P::spTls12, P::spTls13};
  setup.Suites = {CA::caAES_128_GCM_SHA256, CA::caAES_256_GCM_SHA384, CA::caCHACHA20_POLY1305_SHA256,
                  CA::caECDHE_RSA_AES_128_GCM_SHA256};
}

// How often text occurs in the server's output.
int Occurrences(TServer& server, const std::string& text) {
  const std::string out = server.Output();
  int n = 0;
  for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
  return n;
}

// Reads one line, reporting a failure with the server's output.
std::string ReadLineOrFail(TClient& client, TServer& server) {
  try {
    return client.ReadLine();
  } catch (const Exception& e) {
    ADD_FAILURE() << e.what() << "\n" << server.Output();
  }
  return std::string();
}

// Sends a command line to the server and waits until its answer (a
// handshake message) reached the client. A command takes the whole read of
// the server's input, so the next line must come later; a line of the
// server's read first leaves nothing earlier (tickets) unread.
void Command(TServer& server, TClient& client, const std::string& line) {
  ASSERT_TRUE(server.Input("sync\n"));
  ASSERT_EQ(ReadLineOrFail(client, server), "sync\n");
  ASSERT_TRUE(server.Input(line));
  ASSERT_TRUE(client.WaitReadable(20000)) << server.Output();
}

TEST_F(ClientHandshake, Tls13SuitesGroupsAndRetries) {
  struct TCase {
    const char* Name;
    std::string Certificate;
    std::vector<std::string> ServerOptions;
    CA Suite;
    TQbKExNamedGroupType Share;  // the key share in use at the end
  } cases[] = {
      {"AES-128-GCM", "server_rsa", {"-ciphersuites", "TLS_AES_128_GCM_SHA256"}, CA::caAES_128_GCM_SHA256,
       TQbKExNamedGroupType::kex_x25519},
      {"AES-256-GCM", "server_ec", {"-ciphersuites", "TLS_AES_256_GCM_SHA384"}, CA::caAES_256_GCM_SHA384,
       TQbKExNamedGroupType::kex_x25519},
      {"ChaCha20-Poly1305", "server_rsa", {"-ciphersuites", "TLS_CHACHA20_POLY1305_SHA256"},
       CA::caCHACHA20_POLY1305_SHA256, TQbKExNamedGroupType::kex_x25519},
      // The first share is x25519: these servers answer with HelloRetryRequest.
      {"retry for P-256", "server_rsa", {"-groups", "P-256"}, CA::caAES_128_GCM_SHA256,
       TQbKExNamedGroupType::kex_secp256r1},
      {"retry for P-384", "server_ec", {"-groups", "P-384", "-ciphersuites", "TLS_AES_128_GCM_SHA256"},
       CA::caAES_128_GCM_SHA256, TQbKExNamedGroupType::kex_secp384r1},
      {"retry for ffdhe2048", "server_rsa", {"-groups", "ffdhe2048"}, CA::caAES_128_GCM_SHA256,
       TQbKExNamedGroupType::kex_ffDHE2048},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> options = {"-tls1_3"};
    options.insert(options.end(), c.ServerOptions.begin(), c.ServerOptions.end());
    TServer server(c.Certificate, options);
    ASSERT_TRUE(server.Started());
    TClientSetup setup;
    Tls13Setup(setup);
    TClient client(setup, server.Connect());
    const TFailure f = StartFails(client);
    ASSERT_FALSE(f.Failed) << f.Text << "\n" << server.Output();
    EXPECT_EQ(client.Layer().GetProtocol(), P::spTls13);
    EXPECT_EQ(setup.Session.CipherAlgorithm, c.Suite);
    auto* share = client.Offered.Find<TTLSKeyShareExtension>();
    ASSERT_TRUE(share);
    ASSERT_EQ(share->Count(), 1);
    EXPECT_EQ(share->GetKExNamedGroup(0), c.Share);
    // The legacy session id of the compatibility mode went out.
    client.ExpectEcho();
    client.ExpectEcho();
    client.ShutdownBothWays();
  }
}

TEST_F(ClientHandshake, Tls13ResumptionWithATicket) {
  TServer server("server_rsa", {"-tls1_3"});
  ASSERT_TRUE(server.Started());
  TClientSetup setup;
    Tls13Setup(setup);
  {
    TClient first(setup, server.Connect());
    ASSERT_FALSE(StartFails(first).Failed);
    EXPECT_FALSE(first.Layer().IsResumption);
    // The tickets arrive after the handshake, before the echo.
    first.ExpectEcho();
    first.ShutdownBothWays();
  }
  ASSERT_TRUE(setup.Session.Initialized());
  ASSERT_GE(setup.Session.Tickets.Count(), 1);
  const TBytes firstTicket = setup.Session.Tickets.Items(0)->Ticket;
  TClient second(setup, server.Connect());
  const TFailure f = StartFails(second);
  ASSERT_FALSE(f.Failed) << f.Text << "\n" << server.Output();
  // The server took the PSK: no certificate came, and the keys of the
  // PSK-bound schedule carry data.
  EXPECT_TRUE(second.Layer().IsResumption);
  EXPECT_EQ(second.Layer().PeerCertificate(), nullptr);
  second.ExpectEcho();
  // The resumed connection's tickets replace the first one's.
  ASSERT_GE(setup.Session.Tickets.Count(), 1);
  EXPECT_NE(setup.Session.Tickets.Items(0)->Ticket, firstTicket);
  second.ShutdownBothWays();
}

TEST_F(ClientHandshake, Tls13KeyUpdatesBothWays) {
  // Without -rev the server prints what it receives and sends its input
  // lines; "K" sends a KeyUpdate asking for one back, "k" one that does not.
  TServer server("server_rsa", {"-tls1_3"}, false);
  ASSERT_TRUE(server.Started());
  TClientSetup setup;
    Tls13Setup(setup);
  TClient client(setup, server.Connect());
  ASSERT_FALSE(StartFails(client).Failed);
  TRecordLayer& records = client.Controller->RecordLayer();
  struct TCase {
    const char* Command;
    bool Answered;
  } cases[] = {{"K\n", true}, {"k\n", false}};
  int round = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Command);
    const std::string mark = "mark" + std::to_string(++round);
    client.Write(mark + "\n");
    ASSERT_TRUE(test::WaitUntil([&] { return server.Output().find(mark) != std::string::npos; }, 20000));
    const int64_t sent = records.LocalSequence();
    ASSERT_GE(sent, 1);
    Command(server, client, c.Command);
    ASSERT_TRUE(server.Input("ping\n"));
    // The line comes under the server's new keys.
    EXPECT_EQ(ReadLineOrFail(client, server), "ping\n");
    EXPECT_EQ(records.RemoteSequence(), 1);
    // An answer re-keys the sending side (its counter starts again).
    EXPECT_EQ(records.LocalSequence(), c.Answered ? 0 : sent);
    const std::string after = "after" + std::to_string(round);
    client.Write(after + "\n");
    EXPECT_TRUE(test::WaitUntil([&] { return server.Output().find(after) != std::string::npos; }, 20000))
        << server.Output();
  }
  // Started by the client: the server answers with its own update.
  client.Controller->QueueRenegotiate();
  EXPECT_EQ(records.LocalSequence(), 0);
  client.Write("own\n");
  ASSERT_TRUE(test::WaitUntil([&] { return server.Output().find("own") != std::string::npos; }, 20000))
      << server.Output();
  ASSERT_TRUE(server.Input("pong\n"));
  EXPECT_EQ(ReadLineOrFail(client, server), "pong\n");
  EXPECT_EQ(records.RemoteSequence(), 1);
  EXPECT_FALSE(client.Layer().RenegotiationRequested);
}

TEST_F(ClientHandshake, Tls13PostHandshakeAuthentication) {
  // Each key signs its CertificateVerify with its own scheme (P-384 with
  // ecdsa_secp384r1_sha384, RSA with RSA-PSS): the server checks them in the
  // handshake and again after "c" on its input.
  for (const char* name : {"client_rsa", "client_ec", "client_ec384"}) {
    SCOPED_TRACE(name);
    TServer server("server_rsa", {"-tls1_3", "-Verify", "1", "-CAfile", PKI().Path("ca.pem")}, false);
    ASSERT_TRUE(server.Started());
    TClientSetup setup;
    Tls13Setup(setup);
    setup.PostHandshakeAuth = true;
    setup.ClientCertificate = LoadCertificate(name);
    TClient client(setup, server.Connect());
    const TFailure f = StartFails(client);
    ASSERT_FALSE(f.Failed) << f.Text << "\n" << server.Output();
    client.Write("first\n");
    ASSERT_TRUE(test::WaitUntil([&] { return server.Output().find("first") != std::string::npos; }, 20000))
        << server.Output();
    const auto verified = [&] { return Occurrences(server, "depth=0"); };
    EXPECT_EQ(verified(), 1) << server.Output();
    Command(server, client, "c\n");
    ASSERT_TRUE(server.Input("ping\n"));
    // The request is answered while the line is read.
    EXPECT_EQ(ReadLineOrFail(client, server), "ping\n");
    client.Write("second\n");
    EXPECT_TRUE(test::WaitUntil([&] { return server.Output().find("second") != std::string::npos; }, 20000))
        << server.Output();
    EXPECT_TRUE(test::WaitUntil([&] { return verified() == 2; }, 20000)) << server.Output();
    EXPECT_EQ(server.Output().find("alert"), std::string::npos) << server.Output();
  }
}

}  // namespace
}  // namespace ombrix
