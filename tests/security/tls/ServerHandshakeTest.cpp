// The server handshake layer against openssl s_client on loopback: TLS 1.0
// to 1.3 with RSA, DHE and ECDHE on RSA and ECDSA certificates, the TLS 1.3
// suites and a HelloRetryRequest, resumption from tickets, client
// certificates; then the engine's own client against its server over the
// suite table, and the faults a server must take without giving anything away.
// s_client always reads a pipe the test holds; every server listens on its
// own free loopback port before the client starts.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "../../../fuzz/FuzzReplay.h"
#include "../../../fuzz/TLSServerHelloFuzzEntry.h"
#include "ControllerEndpoint.h"
#include "OpenSSLPeer.h"
#include "TlsTestUtil.h"
#include "security/crypto/QbBigInteger.h"
#include "security/pki/KelvaneCertificate.h"
#include "security/pki/KelvaneKey.h"
#include "security/tls/QbCipherSuites.h"
#include "security/tls/QbClientHandshakeLayer.h"
#include "security/tls/QbHelloExtensions.h"
#include "security/tls/QbLayers.h"
#include "security/tls/QbSecureController.h"
#include "security/tls/QbSecureSocket.h"
#include "security/tls/QbServerHandshakeLayer.h"
#include "transport/NXVioTcp.h"

namespace ombrix {
namespace {

using CA = TQbSSLCipherAlgorithm;
using P = TQbSSLProtocol;

// A test CA, RSA and ECDSA server certificates and a client certificate,
// made once per run.
test::TOpenSSLTestCA& PKI() {
  // The static is built on the first call and shared by every test after it. The shell command
  // writes leaf.ext, the extension file that all three entries name; its subjectAltName localhost
  // matches the name the clients ask for. The first string of each entry is the name later given
  // to LoadCertificate, and the stem of files such as client_rsa.pem.
  static test::TOpenSSLTestCA pki(
      "ombrix_tlsserver", "Ombrix Server Test CA",
      "printf 'basicConstraints=critical,CA:FALSE\\nkeyUsage=critical,digitalSignature,keyEncipherment\\n"
      "extendedKeyUsage=serverAuth,clientAuth\\nsubjectAltName=DNS:localhost\\n' > leaf.ext",
      {{"server_rsa", "rsa:2048", "localhost", "leaf.ext"},
       {"server_ec", "ec -pkeyopt ec_paramgen_curve:P-256", "localhost", "leaf.ext"},
       {"client_rsa", "rsa:2048", "client_rsa", "leaf.ext"}});
  return pki;
}

std::unique_ptr<TQbCertificate> LoadCertificate(const std::string& name) { return PKI().LoadCertificate(name); }

// Every suite of the table, in table order.
std::vector<CA> AllSuites() {
  // The casts rely on the enumerators running from 1 to 46 without a gap. A suite added to the
  // enumeration is missed here until the bound is raised, and the tests that take their list from
  // this function would pass without trying it.
  std::vector<CA> all;
  for (int i = 1; i <= 46; ++i) all.push_back(static_cast<CA>(i));
  return all;
}

// A listening loopback socket on a free port.
class TListener {
public:
  // A failed bind or listen returns early and leaves FPort at 0, so callers check Port() > 0
  // before they start a client.
  TListener() {
    FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zero initialisation leaves sin_port at 0, which asks the kernel for a free port.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // With the socket listening, the kernel completes connections before Accept is called, so a
    // client started right after construction is not refused. Up to the backlog, further
    // connections wait in the queue.
    if (::bind(FSocket, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(FSocket, 8) != 0) return;
    // The port was picked by the kernel during bind, so it has to be read back; ntohs turns it
    // into the host order that the -connect argument is printed from.
    socklen_t length = sizeof(a);
    ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&a), &length);
    FPort = ntohs(a.sin_port);
  }
  ~TListener() { ::close(FSocket); }
  int Port() const { return FPort; }
  // The next connection, or -1 when none came within timeoutMs.
  int Accept(int timeoutMs = 20000) {
    // Waiting in poll first puts a limit on the wait: a client that exits without connecting costs
    // one timeout instead of blocking accept forever. A poll error also gives -1.
    pollfd p{FSocket, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return -1;
    return ::accept4(FSocket, nullptr, nullptr, SOCK_CLOEXEC);
  }

private:
  int FSocket = -1;
  int FPort = 0;
};

// The controller of one connection over a socket (either side).
class TEndpoint : public test::TControllerEndpoint {
public:
  // The layer class decides which side this endpoint plays: TServerHandshakeLayer::ClassRef() or
  // TClientHandshakeLayer::ClassRef(). Start runs in the body, once the base has been constructed
  // with the socket.
  TEndpoint(TQbSecurityOptions& options, THandshakeLayerClassRef layer, int socket) : TControllerEndpoint(socket) {
    Start(options, layer);
  }
};

// What a server is configured with; the same options serve every connection
// of a test (the session of the last one is kept).
struct TServerSetup {
  // Options holds the addresses of other members of this struct, so a setup has to stay where it
  // was built and outlive each connection that uses it.
  explicit TServerSetup(const std::string& certificateName = "server_rsa")
      : Certificate(LoadCertificate(certificateName)) {
    CA.ImportFrom(AnsiString(PKI().Path("ca.pem")));
    Options.ConnectionEnd = TQbSSLConnectionEnd::ceServer;
    // SSL 3.0 is left out here; the test over the suite table replaces the whole set with one
    // version at a time.
    Options.Protocols = TQbSSLProtocols{P::spTls1, P::spTls11, P::spTls12, P::spTls13};
    Options.CipherAlgorithms = AllSuites();
    // The two extension lists mirror the client's setup: the server receives what the client
    // offers and fills in a list of its own.
    Options.ClientHelloExtensions = &Received;
    Options.ServerHelloExtensions = &Own;
    // Tests read the negotiated version and suite from Session after the handshake. A further
    // connection with the same setup reports into the same object, so check it before the next
    // one.
    Options.SessionInfo = &Session;
    Options.CACertificate = &CA;
    Options.Timeout = 20000;
    // The callback captures a plain pointer while the unique_ptr member keeps ownership.
    // Certificate is the first member declared and therefore the last destroyed, so the pointer
    // stays valid for as long as Options and its callback exist.
    TQbCertificate* own = Certificate.get();
    Options.OnCertificateRequest = [own](void*, TQbDistinguishedNameList*, std::vector<TQbCertificate*>& list) {
      list.push_back(own);
    };
  }
  std::unique_ptr<TQbCertificate> Certificate;
  TQbCertificate CA;
  TQbSecurityOptions Options;
  TTLSHelloExtensions Received, Own;
  TQbSSLSessionInfo Session;
};

// The cast is unchecked, so it is correct only for an endpoint created with
// TServerHandshakeLayer::ClassRef(), not for the client end of an engine pair.
TServerHandshakeLayer& ServerLayer(TEndpoint& e) {
  return static_cast<TServerHandshakeLayer&>(e.Controller->RecordLayer().HandshakeLayer());
}

// openssl s_client started against a port; its input is the test's pipe.
class TSClient {
public:
  // Each client writes to a numbered file of its own (client_1.txt, client_2.txt and so on), so
  // WaitOutput can't match text left by an earlier one. The caller's options go after the fixed
  // arguments.
  TSClient(int port, const std::vector<std::string>& options) {
    FOutput = PKI().Path("client_" + std::to_string(++Counter) + ".txt");
    std::vector<std::string> args = {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port),
                                     "-servername", "localhost", "-CAfile", PKI().Path("ca.pem")};
    args.insert(args.end(), options.begin(), options.end());
    FProcess = std::make_unique<test::TChildProcess>(args, FOutput);
  }
  bool Input(const std::string& text) { return FProcess->WriteInput(text); }
  std::string Output() const { return test::ReadFile(FOutput); }
  // True once the output holds text (at most timeoutMs).
  bool WaitOutput(const std::string& text, uint32_t timeoutMs = 20000) {
    // The whole file is read again on each try and searched from its start, so text that was
    // printed earlier in the same session matches at once. Wait for a string that has not appeared
    // yet.
    return test::WaitUntil([&] { return Output().find(text) != std::string::npos; }, timeoutMs);
  }
  // Ends the process (its input first).
  void Finish() { FProcess->Stop(); }
  test::TChildProcess& Process() { return *FProcess; }

private:
  static inline int Counter = 0;
  std::unique_ptr<test::TChildProcess> FProcess;
  std::string FOutput;
};

class ServerHandshake : public ::testing::Test {
protected:
  // A fatal failure in SetUp makes gtest skip the test body, so a machine without a usable openssl
  // gives one clear message per test instead of a series of handshake errors.
  void SetUp() override { ASSERT_TRUE(PKI().Ok()) << "openssl could not make the test certificates"; }
};

// Joins the server's exception text with everything s_client printed, since a failed handshake is
// often explained only by the other side.
std::string Describe(const Exception& e, TSClient& client) { return std::string(e.what()) + "\n" + client.Output(); }

// What one connection from s_client came to on the server's side.
struct TServed {
  // Without an exchange this means the handshake completed; with one, it also needs both lines to
  // have arrived intact.
  bool Done = false;
  bool Resumed = false;
  // The server answered the first ClientHello with a HelloRetryRequest.
  bool Retried = false;
  TBytes PeerCertificate;  // DER; empty: no client certificate
};

// Serves one connection: the handshake, then (when exchange is set) a line
// each way.
TServed Serve(TServerSetup& setup, TListener& listener, TSClient& client, bool exchange) {
  // The function returns a value, so gtest's ASSERT macros can't be used in it. Failures are
  // recorded with EXPECT or ADD_FAILURE, and an early return leaves Done false for the caller to
  // check.
  TServed served;
  const int socket = listener.Accept();
  EXPECT_GE(socket, 0) << client.Output();
  if (socket < 0) return served;
  TEndpoint server(setup.Options, TServerHandshakeLayer::ClassRef(), socket);
  try {
    // Runs the server's handshake on this thread; s_client is a separate process, so no second
    // thread is needed.
    server.Controller->StartTLS();
  } catch (const Exception& e) {
    ADD_FAILURE() << Describe(e, client);
    return served;
  }
  TServerHandshakeLayer& layer = ServerLayer(server);
  served.Resumed = layer.IsResumption;
  served.Retried = layer.HelloRetried;
  // The certificate is copied out as bytes because the endpoint and its layer are destroyed on
  // return. A null pointer means the client sent none, and the field stays empty.
  if (TQbCertificate* peer = layer.PeerCertificate()) served.PeerCertificate = peer->GetRawData();
  EXPECT_EQ(layer.CompletedHandshakes(), 1);
  served.Done = true;
  if (exchange) {
    // The client speaks first: its line goes through the pipe to s_client, which encrypts it, and
    // the server must read it back unchanged before it answers.
    EXPECT_TRUE(client.Input("ping from the client\n"));
    const std::string line = server.ReadLine();
    EXPECT_EQ(line, "ping from the client\n");
    server.Write("pong from the server\n");
    // The wait comes before the return, because the endpoint is a local and goes away with this
    // function; s_client has to print the answer while the connection still exists.
    const bool answered = client.WaitOutput("pong from the server");
    EXPECT_TRUE(answered) << client.Output();
    served.Done = answered && line == "ping from the client\n";
  }
  return served;
}

// One s_client connection with a line each way; the negotiated version and suite.
TServed ExchangeWithSClient(TServerSetup& setup, const std::vector<std::string>& clientOptions, P protocol, CA suite) {
  // Each call has its own listener, endpoint and client process. What carries over between two
  // calls with one setup is the setup itself, and the resumption test depends on that.
  TListener listener;
  EXPECT_GT(listener.Port(), 0);
  TSClient client(listener.Port(), clientOptions);
  const TServed served = Serve(setup, listener, client, true);
  EXPECT_EQ(setup.Session.Protocol, protocol);
  // Names are compared instead of enumerators so that a mismatch prints two readable suite names.
  EXPECT_EQ(TCipherSuites::CipherAlgorithmToName(setup.Session.CipherAlgorithm),
            TCipherSuites::CipherAlgorithmToName(suite));
  client.Finish();
  return served;
}

TEST_F(ServerHandshake, OpenSSLClientsOverEveryKeyExchange) {
  // Most cases offer a single suite, which fixes the result. Those with DEFAULT offer many, so
  // their expected suite also tests the server's choice among them. The @SECLEVEL=0 is there
  // because OpenSSL 3 does not negotiate TLS 1.0 or 1.1 at its default security level.
  struct TCase {
    const char* Name;
    const char* Certificate;
    std::vector<std::string> ClientOptions;
    P Protocol;
    CA Suite;
  } cases[] = {
      {"ECDHE-RSA GCM", "server_rsa", {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"}, P::spTls12,
       CA::caECDHE_RSA_AES_128_GCM_SHA256},
      {"ECDHE-RSA CBC SHA-384", "server_rsa", {"-tls1_2", "-cipher", "ECDHE-RSA-AES256-SHA384"}, P::spTls12,
       CA::caECDHE_RSA_AES_256_CBC_SHA384},
      {"ECDHE-ECDSA GCM", "server_ec", {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES256-GCM-SHA384"}, P::spTls12,
       CA::caECDHE_ECDSA_AES_256_GCM_SHA384},
      {"ECDHE-ECDSA ChaCha20 P-384", "server_ec",
       {"-tls1_2", "-cipher", "ECDHE-ECDSA-CHACHA20-POLY1305", "-groups", "P-384:P-256"}, P::spTls12,
       CA::caECDHE_ECDSA_CHACHA20_POLY1305_SHA256},
      {"DHE-RSA GCM", "server_rsa", {"-tls1_2", "-cipher", "DHE-RSA-AES128-GCM-SHA256"}, P::spTls12,
       CA::caDHE_RSA_AES_128_GCM_SHA256},
      {"DHE-RSA CBC SHA-256", "server_rsa", {"-tls1_2", "-cipher", "DHE-RSA-AES256-SHA256"}, P::spTls12,
       CA::caDHE_RSA_AES_256_CBC_SHA256},
      {"RSA CBC SHA-1", "server_rsa", {"-tls1_2", "-cipher", "AES128-SHA"}, P::spTls12, CA::caRSA_AES_128_CBC_SHA},
      {"RSA GCM", "server_rsa", {"-tls1_2", "-cipher", "AES256-GCM-SHA384"}, P::spTls12,
       CA::caRSA_AES_256_GCM_SHA384},
      {"TLS 1.1", "server_rsa", {"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"}, P::spTls11,
       CA::caECDHE_RSA_AES_256_CBC_SHA},
      {"TLS 1.0 RSA", "server_rsa", {"-tls1", "-cipher", "AES128-SHA:@SECLEVEL=0"}, P::spTls1,
       CA::caRSA_AES_128_CBC_SHA},
      {"TLS 1.0 ECDSA", "server_ec", {"-tls1", "-cipher", "DEFAULT:@SECLEVEL=0"}, P::spTls1,
       CA::caECDHE_ECDSA_AES_256_CBC_SHA},
      {"TLS 1.3 AES-128", "server_rsa", {"-tls1_3", "-ciphersuites", "TLS_AES_128_GCM_SHA256"}, P::spTls13,
       CA::caAES_128_GCM_SHA256},
      {"TLS 1.3 AES-256", "server_ec", {"-tls1_3", "-ciphersuites", "TLS_AES_256_GCM_SHA384"}, P::spTls13,
       CA::caAES_256_GCM_SHA384},
      {"TLS 1.3 ChaCha20", "server_rsa", {"-tls1_3", "-ciphersuites", "TLS_CHACHA20_POLY1305_SHA256"}, P::spTls13,
       CA::caCHACHA20_POLY1305_SHA256},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh setup per case keeps the session of one case from satisfying the checks of the next.
    // The certificate's key type has to fit the suite: an ECDSA suite needs server_ec.
    TServerSetup setup(c.Certificate);
    EXPECT_TRUE(ExchangeWithSClient(setup, c.ClientOptions, c.Protocol, c.Suite).Done);
  }
}

TEST_F(ServerHandshake, Tls13HelloRetryRequestWhenNoShareFits) {
  // A retry is due when the groups overlap but the client's first key share is for a group the
  // server lacks. In the last case the client lists P-256 then P-384 and sends a P-256 share; the
  // server takes P-384 and x25519, so P-384 is the one common group and must be asked for.
  struct TCase {
    const char* Name;
    std::vector<TQbKExNamedGroupType> ServerGroups;
    std::vector<std::string> ClientOptions;
    bool Retried;
  } cases[] = {
      {"share fits", {TQbKExNamedGroupType::kex_x25519}, {"-tls1_3"}, false},
      {"x25519 share, P-256 server", {TQbKExNamedGroupType::kex_secp256r1}, {"-tls1_3"}, true},
      {"x25519 share, ffdhe2048 server", {TQbKExNamedGroupType::kex_ffDHE2048},
       {"-tls1_3", "-groups", "X25519:ffdhe2048"}, true},
      {"P-384 share after the client's order", {TQbKExNamedGroupType::kex_secp384r1, TQbKExNamedGroupType::kex_x25519},
       {"-tls1_3", "-groups", "P-256:P-384"}, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TServerSetup setup;
    // The set is replaced before the groups are added; otherwise the server's default groups would
    // remain and a share could fit where the case wants a retry.
    setup.Options.SupportedNamedGroups = TQbKExNamedGroupTypes();
    for (TQbKExNamedGroupType g : c.ServerGroups) setup.Options.SupportedNamedGroups.Include(g);
    const TServed served = ExchangeWithSClient(setup, c.ClientOptions, P::spTls13, CA::caAES_256_GCM_SHA384);
    EXPECT_TRUE(served.Done);
    // Done alone would not show the difference, since the connection works with or without a
    // retry.
    EXPECT_EQ(served.Retried, c.Retried);
  }
}

TEST_F(ServerHandshake, ResumptionFromTicketsWithOpenSSL) {
  // The two versions carry tickets differently: in TLS 1.2 the ticket is part of the handshake, in
  // TLS 1.3 it follows the handshake and is used as a pre-shared key.
  struct TCase {
    const char* Name;
    const char* Version;
    CA Suite;
  } cases[] = {{"TLS 1.2", "-tls1_2", CA::caECDHE_RSA_AES_256_GCM_SHA384},
               {"TLS 1.3", "-tls1_3", CA::caAES_256_GCM_SHA384}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // One setup serves both connections of a case. The second one has a new port, endpoint and
    // client process, so the session can only come from the ticket file together with what the
    // server side keeps beyond a single connection.
    TServerSetup setup;
    setup.Options.SessionTicketCount = 2;
    // The version option is part of the name, giving session-tls1_2.pem and session-tls1_3.pem, so
    // the cases don't read each other's session.
    const std::string file = PKI().Path(std::string("session") + c.Version + ".pem");
    const P protocol = c.Suite == CA::caAES_256_GCM_SHA384 ? P::spTls13 : P::spTls12;
    // The lines exchanged in this call matter for TLS 1.3: they keep the connection open past the
    // handshake, so s_client gets to read the ticket and write it to the file before it is
    // stopped.
    const TServed first = ExchangeWithSClient(setup, {c.Version, "-sess_out", file}, protocol, c.Suite);
    EXPECT_TRUE(first.Done);
    EXPECT_FALSE(first.Resumed);
    const TServed second = ExchangeWithSClient(setup, {c.Version, "-sess_in", file}, protocol, c.Suite);
    EXPECT_TRUE(second.Done);
    EXPECT_TRUE(second.Resumed);
  }
}

TEST_F(ServerHandshake, ReconnectsResumeTheFirstSession) {
  TServerSetup setup;
  setup.Options.SessionTicketCount = 1;
  // One listener serves all six connections, because -reconnect makes the same s_client process
  // come back to the same port.
  TListener listener;
  ASSERT_GT(listener.Port(), 0);
  TSClient client(listener.Port(), {"-tls1_2", "-reconnect"});
  // The first connection and five reconnections.
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    // Only the last connection exchanges lines. s_client drops each earlier one as soon as its
    // handshake is over and reads its input only after the final reconnection.
    const TServed served = Serve(setup, listener, client, i == 5);
    // Stopping here matters: after a failed connection s_client may not come back, and every
    // further round would wait out the accept timeout.
    ASSERT_TRUE(served.Done);
    EXPECT_EQ(served.Resumed, i > 0);
  }
  client.Finish();
}

TEST_F(ServerHandshake, ClientCertificatesWithOpenSSL) {
  // The client certificate is issued by the same CA that the server setup imports.
  const std::vector<std::string> withCertificate = {"-cert", PKI().Path("client_rsa.pem"), "-key",
                                                    PKI().Path("client_rsa.key")};
  struct TCase {
    const char* Name;
    const char* Version;
    bool Certificate;
  } cases[] = {{"TLS 1.2", "-tls1_2", true}, {"TLS 1.3", "-tls1_3", true}, {"TLS 1.2 none", "-tls1_2", false},
               {"TLS 1.3 none", "-tls1_3", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TServerSetup setup;
    // The certificate is requested, not demanded: the cases without one expect the handshake to
    // complete and PeerCertificate to be empty.
    setup.Options.RequestClientCertificate = true;
    std::vector<std::string> options = {c.Version};
    if (c.Certificate) options.insert(options.end(), withCertificate.begin(), withCertificate.end());
    // Neither side is held to one suite here, so the expected suite is the one the server settles
    // on for each version when s_client offers its defaults.
    const bool tls13 = std::string(c.Version) == "-tls1_3";
    const TServed served = ExchangeWithSClient(setup, options, tls13 ? P::spTls13 : P::spTls12,
                                               tls13 ? CA::caAES_256_GCM_SHA384 : CA::caECDHE_RSA_AES_256_GCM_SHA384);
    EXPECT_TRUE(served.Done);
    if (c.Certificate)
      EXPECT_EQ(served.PeerCertificate, LoadCertificate("client_rsa")->GetRawData());
    else
      EXPECT_TRUE(served.PeerCertificate.empty());
  }
}

// Key updates (TLS 1.3) and renegotiation (TLS 1.2), started by s_client's
// commands or by this side; data flows after each.
TEST_F(ServerHandshake, KeyUpdatesAndRenegotiationWithOpenSSL) {
  struct TCase {
    const char* Name;
    const char* Version;
    const char* Command;  // s_client's input line; empty: this side starts
    int Handshakes;       // completed on this side at the end
  } cases[] = {{"client key update, answer requested", "-tls1_3", "K\n", 1},
               {"client key update", "-tls1_3", "k\n", 1},
               {"server key update", "-tls1_3", "", 1},
               {"client renegotiation", "-tls1_2", "R\n", 2},
               {"server renegotiation", "-tls1_2", "", 2}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TServerSetup setup;
    // Needed by the "R" case, where the client asks for a second handshake. The setup is the same
    // for all cases.
    setup.Options.AllowRenegotiationByClient = true;
    TListener listener;
    ASSERT_GT(listener.Port(), 0);
    TSClient client(listener.Port(), {c.Version});
    const int socket = listener.Accept();
    ASSERT_GE(socket, 0) << client.Output();
    // Serve is not used here because its endpoint ends with the call, while this test has to act
    // in the middle of a live session.
    TEndpoint server(setup.Options, TServerHandshakeLayer::ClassRef(), socket);
    try {
      server.Controller->StartTLS();
    } catch (const Exception& e) {
      FAIL() << Describe(e, client);
    }
    // This shows that data flows under the first keys. Reading the line back also makes sure
    // s_client has consumed it, so the command that follows arrives in an input read of its own.
    ASSERT_TRUE(client.Input("before\n"));
    EXPECT_EQ(server.ReadLine(), "before\n");
    if (*c.Command) {
      // s_client drops the rest of an input read that held a command.
      ASSERT_TRUE(client.Input(c.Command));
      // s_client prints these words when it acts on the command. Waiting for them keeps "after"
      // out of the same input read, where it would be dropped with the command.
      ASSERT_TRUE(client.WaitOutput(*c.Command == 'R' ? "RENEGOTIATING" : "KEYUPDATE")) << client.Output();
    } else {
      // The same call covers both versions: it leads to a key update in TLS 1.3 and to a new
      // handshake in TLS 1.2, as the expected handshake counts show.
      server.Controller->QueueRenegotiate();
    }
    ASSERT_TRUE(client.Input("after\n"));
    try {
      // No separate call drives the renegotiation or key update. Its messages reach the server
      // ahead of or around this line, so they have to be handled inside ReadLine, which must still
      // return just the application data.
      EXPECT_EQ(server.ReadLine(), "after\n");
      server.Write("answer after\n");
    } catch (const Exception& e) {
      FAIL() << Describe(e, client);
    }
    EXPECT_TRUE(client.WaitOutput("answer after")) << client.Output();
    // A key update changes keys without a handshake, so the count stays at 1; a renegotiation is a
    // full second handshake and brings it to 2.
    EXPECT_EQ(ServerLayer(server).CompletedHandshakes(), c.Handshakes);
    client.Finish();
  }
}

// The server end of the secure connections: a socket over an accepted
// connection (its transport's receive thread takes the client's records,
// the handshake deferred or not) and a connection over two callbacks, each
// against s_client.
TEST_F(ServerHandshake, SecureSocketAndConnectionServerEnds) {
  struct TCase {
    const char* Name;
    bool Socket;
    bool Deferred;
    const char* Version;
    bool NameTheLayer;  // else the server end's default layer
  } cases[] = {{"socket, deferred, TLS 1.3", true, true, "-tls1_3", true},
               {"socket, TLS 1.2, default layer", true, false, "-tls1_2", false},
               {"callbacks, TLS 1.3, default layer", false, false, "-tls1_3", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // No port is set before Bind, so the client is given the one GetLocalPort reports afterwards.
    TNXVioTcp listener;
    listener.SetBindAddress(u"127.0.0.1");
    listener.Bind();
    listener.Listen(1);
    TSClient client(listener.GetLocalPort(), {c.Version});
    int accepted = -1;
    std::unique_ptr<TNXSockAddr> address;
    listener.Accept(accepted, address);
    ASSERT_GE(accepted, 0);
    // Declared before the connection and so destroyed after it; the options point into this setup.
    TServerSetup setup;
    std::unique_ptr<TCustomSecureConnection> connection;
    if (c.Socket) {
      // The accepted descriptor goes into a new transport object, and release() hands that object
      // on to the secure socket. This is why the test closes the descriptor itself only in the
      // callback case.
      connection = std::make_unique<TSecureSocket>(listener.CreateNew(accepted, std::move(address)).release(), true);
    } else {
      auto callbacks = std::make_unique<TSecureConnection>();
      // The descriptor is captured by value, so the callback does not depend on the local
      // variable. Only the count bytes starting at offset belong to the record data being sent.
      callbacks->OnSendDataToTarget = [accepted](const uint8_t* data, int32_t offset, int32_t count) {
        test::LoopbackPeer::Send(accepted, std::string(reinterpret_cast<const char*>(data) + offset, size_t(count)));
      };
      // A timeout, a closed connection and a receive error all come back as 0 bytes. A short read
      // is passed on as it is, so the caller gets between 1 and count bytes on success.
      callbacks->OnReceiveDataFromSource = [accepted](uint8_t* data, int32_t offset, int32_t count) -> int32_t {
        pollfd p{accepted, POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0) return 0;
        const ssize_t n = ::recv(accepted, data + offset, size_t(count), 0);
        return n > 0 ? int32_t(n) : 0;
      };
      callbacks->Connect();
      connection = std::move(callbacks);
    }
    // Options, layer class, timeout and start mode are all set before SetIsSecure, the call that
    // turns security on.
    connection->SetOptions(setup.Options);
    if (c.NameTheLayer) connection->SetHandshakeLayerClass(TServerHandshakeLayer::ClassRef());
    connection->SetTimeout(20);
    connection->SetDeferredStart(c.Deferred);
    try {
      connection->SetIsSecure(true);
    } catch (const Exception& e) {
      FAIL() << Describe(e, client);
    }
    ASSERT_TRUE(client.Input("ping from the client\n"));
    // The client's line is 20 characters and a newline, 21 bytes in all. Read has to deliver
    // exactly these.
    uint8_t buffer[21] = {};
    EXPECT_EQ(connection->Read(buffer, 0, 21), 21);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 21), "ping from the client\n");
    const std::string pong = "pong from the server\n";
    connection->Send(reinterpret_cast<const uint8_t*>(pong.data()), 0, int32_t(pong.size()));
    EXPECT_TRUE(client.WaitOutput("pong from the server")) << client.Output();
    ASSERT_NE(connection->GetSessionInfo(), nullptr);
    EXPECT_EQ(connection->GetSessionInfo()->Protocol,
              std::string(c.Version) == "-tls1_3" ? P::spTls13 : P::spTls12);
    client.Finish();
    connection->Close();
    // In the callback case the descriptor was only lent to the two lambdas, so it is closed here,
    // after Close has had its last chance to send through it.
    if (!c.Socket) ::close(accepted);
  }
}

// The engine's own client: one version, the given suites, the CA of the test.
struct TClientSetup {
  // Like the server's setup, Options points at members, so the object must stay in place while a
  // connection uses it. Because Options holds the address of Offered, a test can still add
  // extensions after construction, up to the handshake.
  TClientSetup(TQbSSLProtocols protocols, const std::vector<CA>& suites) {
    CA.ImportFrom(AnsiString(PKI().Path("ca.pem")));
    Options.Protocols = protocols;
    Options.CipherAlgorithms = suites;
    Options.ClientHelloExtensions = &Offered;
    Options.ServerHelloExtensions = &Received;
    Options.SessionInfo = &Session;
    Options.CACertificate = &CA;
    Options.Timeout = 20000;
    auto sni = std::make_unique<TTLSServerNameExtension>();
    // Matches the subjectAltName of the server certificates.
    sni->ServerNames = {"localhost"};
    Offered.Add(std::move(sni));
    Offered.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
    Offered.Add(std::make_unique<TTLSExtendedMasterSecretExtension>());
    Offered.Add(std::make_unique<TTLSSessionTicketExtension>());
  }
  TQbCertificate CA;
  TQbSecurityOptions Options;
  TTLSHelloExtensions Offered, Received;
  TQbSSLSessionInfo Session;
};

// Both ends of one connection over a socket pair: the server runs its
// handshake on a thread of its own.
struct TEnginePair {
  // If the socket pair can't be made, both pointers stay null; a constructor can't report that, so
  // each test asserts on them before calling Handshake. Both setups have to outlive the pair.
  TEnginePair(TServerSetup& server, TClientSetup& client) {
    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    Server = std::make_unique<TEndpoint>(server.Options, TServerHandshakeLayer::ClassRef(), fds[0]);
    Client = std::make_unique<TEndpoint>(client.Options, TClientHandshakeLayer::ClassRef(), fds[1]);
  }
  // Runs both handshakes; the failures of each side (empty: none).
  void Handshake() {
    // Each side blocks waiting for the other's messages, so the two handshakes can't run one after
    // the other on a single thread. Exceptions are caught inside the thread because one that
    // escaped it would end the whole test program.
    std::thread server([this] {
      try {
        Server->Controller->StartTLS();
      } catch (const Exception& e) {
        ServerError = std::string(e.ClassName()) + ": " + e.what();
        ServerCode = Code(e);
      }
    });
    try {
      Client->Controller->StartTLS();
    } catch (const Exception& e) {
      ClientError = std::string(e.ClassName()) + ": " + e.what();
      ClientCode = Code(e);
    }
    // The join has to come before anyone reads ServerError or ServerCode: it is the only
    // synchronisation between the server thread and this one.
    server.join();
  }
  static TQbErrorCode Code(const Exception& e) {
    // An exception that is not an EQbError gives seInternalError, which is also the initial value
    // of both codes. To learn whether a side failed at all, look at its error string, not its
    // code.
    const auto* q = dynamic_cast<const EQbError*>(&e);
    return q ? q->ErrorCode() : TQbErrorCode::seInternalError;
  }
  // A line each way.
  void Exchange() {
    // Both ends run on this one thread. That works because a short line fits into the socket
    // buffer, so the write returns before the other end reads.
    Client->Write("from the engine's client\n");
    EXPECT_EQ(Server->ReadLine(), "from the engine's client\n");
    Server->Write("from the engine's server\n");
    EXPECT_EQ(Client->ReadLine(), "from the engine's server\n");
  }
  std::unique_ptr<TEndpoint> Server, Client;
  std::string ServerError, ClientError;
  TQbErrorCode ServerCode = TQbErrorCode::seInternalError, ClientCode = TQbErrorCode::seInternalError;
};

// Edits the client's unprotected handshake records of one message type on
// their way out (edit gets the record's fragment, which keeps its length);
// the count of records edited. Up to TLS 1.2 the records after the client's
// ChangeCipherSpec are protected and left alone: the first byte of the
// encrypted Finished is its random explicit nonce or IV, which may read as
// any message type.
std::shared_ptr<int> EditClientMessages(TEnginePair& pair, TQbHandshakeType type,
                                        std::function<void(uint8_t* fragment, size_t length)> edit) {
  // The count and the flag are shared with the installed callback, which outlives this function
  // and is called once per send. The caller reads the count after the handshake.
  auto edited = std::make_shared<int>(0);
  auto protectedRecords = std::make_shared<bool>(false);
  // The previous callback is kept and called at the end of the new one, so the bytes still reach
  // the socket. Install the edit before Handshake, or the ClientHello will already have gone.
  auto send = pair.Client->Controller->OnSendData;
  const uint8_t code = TQbLayersHelper::HandshakeTypeCode(type);
  pair.Client->Controller->OnSendData = [send, code, edit, edited, protectedRecords](const uint8_t* data,
                                                                                     int32_t offset, int32_t count) {
    // The edit works on a copy. The client goes on with the message as it wrote it, while the
    // server sees the changed one.
    std::vector<uint8_t> bytes(data + offset, data + offset + count);
    // Walks the records of one send, which must start on a record boundary. The header is 5 bytes
    // with a big-endian length in the last two: a length of 00 46 is 70 bytes, so the next record
    // starts 75 bytes on. The flag ends the loop as soon as a ChangeCipherSpec has been passed,
    // and stays set for later sends.
    for (size_t pos = 0; pos + 5 <= bytes.size() && !*protectedRecords;) {
      const size_t length = (size_t(bytes[pos + 3]) << 8) | bytes[pos + 4];
      if (bytes[pos] == 20) *protectedRecords = true;  // ChangeCipherSpec
      // Content type 22 is a handshake record, and its fragment starts with the message type. Only
      // that first message is compared, and a bare 4-byte message header with no body is passed
      // over.
      if (bytes[pos] == 22 && pos + 5 + length <= bytes.size() && length > 4 && bytes[pos + 5] == code) {
        edit(bytes.data() + pos + 5, length);
        ++*edited;
      }
      pos += 5 + length;
    }
    send(bytes.data(), 0, count);
  };
  return edited;
}

TEST_F(ServerHandshake, EngineClientAndServerOverTheSuiteTable) {
  const P versions[] = {P::spSsl3, P::spTls1, P::spTls11, P::spTls12, P::spTls13};
  int handshakes = 0;
  for (CA suite : AllSuites()) {
    // The range test relies on the ECDSA suites standing together in the enumeration, from the RC4
    // one to the ChaCha20 one. A suite outside it gets the RSA certificate.
    const bool ecdsa = static_cast<int>(suite) >= static_cast<int>(CA::caECDHE_ECDSA_RC4_128_SHA) &&
                       static_cast<int>(suite) <= static_cast<int>(CA::caECDHE_ECDSA_CHACHA20_POLY1305_SHA256);
    for (P version : versions) {
      // Skips the versions a suite is not defined for, such as a TLS 1.3 suite under TLS 1.2.
      if (!SSLCipherDefinitions(suite).AllowedProtocols.Contains(version)) continue;
      SCOPED_TRACE(std::string(TCipherSuites::CipherAlgorithmToName(suite)) + " version " +
                   std::to_string(static_cast<int>(version)));
      TServerSetup server(ecdsa ? "server_ec" : "server_rsa");
      // Both ends are held to one version and the client to one suite, so the result can't come
      // from a fallback to another combination.
      server.Options.Protocols = TQbSSLProtocols{version};
      TClientSetup client(TQbSSLProtocols{version}, {suite});
      TEnginePair pair(server, client);
      ASSERT_TRUE(pair.Server && pair.Client);
      pair.Handshake();
      const TQbHashAlgorithm hash = SSLCipherDefinitions(suite).HashAlgorithm;
      if (version == P::spSsl3 && hash != TQbHashAlgorithm::haMD5 && hash != TQbHashAlgorithm::haSHA1) {
        // The SSL 3.0 record MAC has no SHA-2: the server finds no suite.
        EXPECT_EQ(pair.ServerCode, TQbErrorCode::seVerifyEncAlgFailed) << pair.ServerError;
        // The client learns of the refusal only through the server's alert.
        EXPECT_EQ(pair.ClientCode, TQbErrorCode::seFailureAlert) << pair.ClientError;
        continue;
      }
      // The client's error is checked first; the checks are fatal because Exchange needs both
      // handshakes complete and would otherwise fail in a less telling way.
      ASSERT_EQ(pair.ClientError, "");
      ASSERT_EQ(pair.ServerError, "");
      EXPECT_EQ(server.Session.CipherAlgorithm, suite);
      EXPECT_EQ(client.Session.CipherAlgorithm, suite);
      EXPECT_EQ(server.Session.Protocol, version);
      EXPECT_EQ(client.Session.Protocol, version);
      pair.Exchange();
      ++handshakes;
    }
  }
  // Guards against the loop passing by skipping: if the table allowed too few versions, nothing
  // above would fail. With 46 suites, the count must exceed one handshake per suite.
  EXPECT_GT(handshakes, 46);
}

// An RSA ClientKeyExchange whose decryption fails in any way goes on with a
// random secret: the handshake fails only at the client's Finished, with one
// and the same alert whatever the fault.
TEST_F(ServerHandshake, RsaKeyExchangeFaultsFailOnlyAtFinished) {
  // The certificate is a temporary that is gone after this statement, so the key is assigned into
  // an object of the test's own.
  TQbKey serverKey;
  serverKey.Assign(*LoadCertificate("server_rsa")->GetKey());
  // The modulus length in bytes, rounded up: 2048 bits give (2048 + 7) / 8 = 256.
  const int32_t k = (serverKey.GetBitCount() + 7) / 8;
  // The encryption block (before the RSA operation) of each case.
  const auto block = [k](uint8_t type, int32_t messageLength, uint8_t major, uint8_t minor, bool separator) {
    // The block is 00, type, padding, 00, message, filled with 5A so that the padding holds no
    // zero. With k = 256 and a 48-byte message, the message starts at 208, the separator is at 207
    // and the padding covers 2 to 206. The leading 0 keeps the number below the modulus.
    TBytes b(static_cast<size_t>(k), 0x5A);
    b[0] = 0;
    b[1] = type;
    const size_t at = static_cast<size_t>(k - messageLength);
    // Without this zero the padding has no end, and no message can be told apart from it.
    if (separator) b[at - 1] = 0;
    b[at] = major;
    b[at + 1] = minor;
    return b;
  };
  // The first case is the reference: its block decrypts properly, but the client derived its keys
  // from a different secret, so Finished fails there too. The others break one thing each: the
  // block type, the separator, the secret's length of 48, or the version, which must be the 3.3
  // the client offered.
  struct TCase {
    const char* Name;
    TBytes Block;
  } cases[] = {
      {"well formed, another secret", block(2, 48, 3, 3, true)},
      {"block type 1", block(1, 48, 3, 3, true)},
      {"no zero separator", block(2, 48, 3, 3, false)},
      {"47 bytes", block(2, 47, 3, 3, true)},
      {"49 bytes", block(2, 49, 3, 3, true)},
      {"version 3.1", block(2, 48, 3, 1, true)},
  };
  std::vector<TQbErrorCode> codes;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TServerSetup server;
    TClientSetup client(TQbSSLProtocols{P::spTls12}, {CA::caRSA_AES_128_GCM_SHA256});
    TEnginePair pair(server, client);
    ASSERT_TRUE(pair.Server && pair.Client);
    // The padding is already built by hand in the block, so only the bare RSA operation is
    // applied; any padding mode would wrap the block again and hide the fault.
    const TBytes encrypted = serverKey.Encrypt(c.Block, TQbPaddingMode::pmNone);
    ASSERT_EQ(encrypted.size(), static_cast<size_t>(k));
    // After the message header, the 2-byte length of the encrypted secret.
    const auto edited = EditClientMessages(pair, TQbHandshakeType::htClientKeyExchange,
                                           [&](uint8_t* fragment, size_t length) {
                                             // The offset is the 4-byte message header plus the
                                             // 2-byte length, so with k = 256 the fragment is 262
                                             // bytes. The replacement has the same size, which
                                             // leaves both length fields correct.
                                             if (length == size_t(6 + k))
                                               std::copy(encrypted.begin(), encrypted.end(), fragment + 6);
                                           });
    pair.Handshake();
    EXPECT_EQ(*edited, 1);
    EXPECT_EQ(pair.ClientCode, TQbErrorCode::seFailureAlert) << pair.ClientError;
    EXPECT_NE(pair.ServerError, "");
    // The key exchange and the ChangeCipherSpec went through.
    EXPECT_EQ(pair.Server->Controller->RecordLayer().HandshakeLayer().IsNegotiating, true);
    // Together with IsNegotiating this places the failure: the server took the key exchange and
    // the ChangeCipherSpec and stopped at the next message, the client's Finished.
    EXPECT_EQ(static_cast<TCustomHandshakeLayer&>(pair.Server->Controller->RecordLayer().HandshakeLayer()).LastMessage(),
              TQbHandshakeType::htChangeCipherSpec);
    codes.push_back(pair.ServerCode);
  }
  // Equal codes are the point of the test: a difference between cases would tell the sender
  // whether its block had decrypted properly.
  for (TQbErrorCode code : codes) EXPECT_EQ(code, codes.front());
  // The two sides hold different keys, so the first protected record, the Finished, does not
  // decrypt on the server.
  EXPECT_EQ(codes.front(), TQbErrorCode::seCorruptMessage);
}

// Values a client must not get away with: DHE public values outside
// (1, p - 1), EC points off their curve or of low order, and DEFLATE.
TEST_F(ServerHandshake, KeyExchangeValuesAndCompressionTheServerRefuses) {
  // The substituted values are built for this group, so the handshake has to use ffDHE2048; the
  // client offers it below as its one finite-field group.
  const TBigInteger& p = FFDHE_PRIME(TQbFiniteFieldGroupType::ffDHE2048);
  const size_t pLength = size_t(p.BitCount() + 7) / 8;
  const auto dh = [pLength](const TBigInteger& value) {
    // The value is captured by copy, because the closure is kept in the case table after the
    // temporary passed to dh is gone. GetBytes is asked for the full 256 bytes so that even 0 or 1
    // fills the field and the message keeps its length of 262.
    return [pLength, value](uint8_t* fragment, size_t length) {
      if (length != 6 + pLength) return;
      const TBytes v = value.GetBytes(int32_t(pLength));
      std::copy(v.begin(), v.end(), fragment + 6);
    };
  };
  // The last byte of the point's y coordinate (P-256: 65 bytes after a 1-byte length).
  const auto offCurve = [](uint8_t* fragment, size_t length) {
    // For a given x only y and p - y lie on the curve, so changing the lowest bit of y moves the
    // point off it. The fragment is 4 + 1 + 65 = 70 bytes.
    if (length == 4 + 1 + 65) fragment[length - 1] ^= 1;
  };
  const auto zeroX25519 = [](uint8_t* fragment, size_t length) {
    // An all-zero x25519 public value makes the shared secret zero whatever the server's private
    // key is.
    if (length == 4 + 1 + 32) std::fill(fragment + 5, fragment + length, 0);
  };
  // The ClientHello's compression list (one method) offers DEFLATE instead.
  const auto deflate = [](uint8_t* fragment, size_t) {
    // Steps over the 4-byte message header, the version and the random to the session id, then
    // over the id and the suite list by their own lengths. With an empty id and one suite, the
    // position goes from 38 to 39 to 43, where the method count stands; the method itself follows,
    // and 1 is DEFLATE.
    size_t at = 4 + 2 + 32;
    at += 1 + fragment[at];
    at += 2 + ((size_t(fragment[at]) << 8) | fragment[at + 1]);
    if (fragment[at] == 1) fragment[at + 1] = 1;
  };
  using H = TQbHandshakeType;
  // An empty Edit means that the ClientHello goes out as the client wrote it; the last case uses
  // this, as its fault lies in the server's requirement.
  struct TCase {
    const char* Name;
    CA Suite;
    TQbECName Curve;
    TQbCompression Compression;
    H Message;
    std::function<void(uint8_t*, size_t)> Edit;
    TQbErrorCode Code;
  } cases[] = {
      {"DHE Yc 0", CA::caDHE_RSA_AES_128_GCM_SHA256, TQbECName::x25519, TQbCompression::csNone, H::htClientKeyExchange,
       dh(TBigInteger(0)), TQbErrorCode::seIllegalKeyShareParameters},
      {"DHE Yc 1", CA::caDHE_RSA_AES_128_GCM_SHA256, TQbECName::x25519, TQbCompression::csNone, H::htClientKeyExchange,
       dh(TBigInteger(1)), TQbErrorCode::seIllegalKeyShareParameters},
      {"DHE Yc p - 1", CA::caDHE_RSA_AES_128_GCM_SHA256, TQbECName::x25519, TQbCompression::csNone,
       H::htClientKeyExchange, dh(p.Minus(1)), TQbErrorCode::seIllegalKeyShareParameters},
      {"DHE Yc p", CA::caDHE_RSA_AES_128_GCM_SHA256, TQbECName::x25519, TQbCompression::csNone, H::htClientKeyExchange,
       dh(p), TQbErrorCode::seIllegalKeyShareParameters},
      {"P-256 point off the curve", CA::caECDHE_RSA_AES_128_GCM_SHA256, TQbECName::secp256r1, TQbCompression::csNone,
       H::htClientKeyExchange, offCurve, TQbErrorCode::seIllegalKeyShareParameters},
      {"x25519 zero point", CA::caECDHE_RSA_AES_128_GCM_SHA256, TQbECName::x25519, TQbCompression::csNone,
       H::htClientKeyExchange, zeroX25519, TQbErrorCode::seIllegalKeyShareParameters},
      {"DEFLATE only, server without compression", CA::caECDHE_RSA_AES_128_GCM_SHA256, TQbECName::x25519,
       TQbCompression::csNone, H::htClientHello, deflate, TQbErrorCode::seVerifyCompressAlgFailed},
      {"DEFLATE only, server requiring it", CA::caECDHE_RSA_AES_128_GCM_SHA256, TQbECName::x25519,
       TQbCompression::csRequired, H::htClientHello, deflate, TQbErrorCode::seVerifyCompressAlgFailed},
      {"null only, server requiring DEFLATE", CA::caECDHE_RSA_AES_128_GCM_SHA256, TQbECName::x25519,
       TQbCompression::csRequired, H::htClientHello, nullptr, TQbErrorCode::seVerifyCompressAlgFailed},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TServerSetup server;
    server.Options.Compression = c.Compression;
    TClientSetup client(TQbSSLProtocols{P::spTls12}, {c.Suite});
    auto groups = std::make_unique<TTLSSupportedGroupsExtension>();
    // Offering a single curve fixes the size of the client's point, which the edits above check
    // before they change anything.
    groups->Add(c.Curve);
    groups->Add(TQbFiniteFieldGroupType::ffDHE2048);
    client.Offered.Add(std::move(groups));
    TEnginePair pair(server, client);
    ASSERT_TRUE(pair.Server && pair.Client);
    std::shared_ptr<int> edited;
    // The edit must be in place before the handshake starts, since the ClientHello is the client's
    // first message.
    if (c.Edit) edited = EditClientMessages(pair, c.Message, c.Edit);
    pair.Handshake();
    if (edited) {
      // Shows that the edit reached its message; otherwise a failure for another reason could pass
      // for the expected one.
      EXPECT_EQ(*edited, 1);
    }
    EXPECT_EQ(pair.ServerCode, c.Code) << pair.ServerError;
    EXPECT_EQ(pair.ClientCode, TQbErrorCode::seFailureAlert) << pair.ClientError;
    EXPECT_EQ(server.Session.Compression, TQbCompression::csNone);
  }
}

// The ClientHellos the engine's own client writes, as seeds beside the
// committed corpus.
std::vector<fuzz::Bytes> EngineClientHellos() {
  std::vector<fuzz::Bytes> out;
  const TQbSSLProtocols offers[] = {TQbSSLProtocols{P::spTls12}, TQbSSLProtocols{P::spTls1, P::spTls12, P::spTls13},
                                    TQbSSLProtocols{P::spTls13}};
  for (const TQbSSLProtocols& protocols : offers) {
    TClientSetup client(protocols, AllSuites());
    // The record layer is used without a socket or a controller: the ClientHello is written into
    // its pipe and read back from there.
    TRecordLayer layer(client.Options, TClientHandshakeLayer::ClassRef());
    layer.CreateClientHelloControlBytes();
    TQbReadResult result;
    if (!layer.PipeReader().TryRead(result) || !result.Buffer) continue;
    // The bytes are copied out before AdvanceTo gives the buffer back to the pipe.
    const TBytes hello = result.Buffer->ToArray();
    layer.PipeReader().AdvanceTo(result.Buffer->GetEndPos());
    // An input starts with two bytes ahead of the first record; the replay below reads its records
    // from offset 2 and passes the first byte to the server's setup.
    fuzz::Bytes seed = {0x00, 0x00};
    seed.insert(seed.end(), hello.begin(), hello.end());
    out.push_back(seed);
  }
  return out;
}

TEST(TLSServerHelloFuzzReplay, CorpusAndSeededMutationsRunClean) {
  std::vector<fuzz::Bytes> corpus = fuzz::LoadCorpus("tls_server_hello");
  // An empty corpus would make the replay pass without running anything.
  ASSERT_GE(corpus.size(), 12u) << "seed corpus not found";
  for (const fuzz::Bytes& hello : EngineClientHellos()) corpus.push_back(hello);
  const int runs = fuzz::ReplayCorpus(corpus, 12, 20261215, [](const fuzz::Bytes& d) {
    ASSERT_NO_THROW(fuzz::FuzzTLSServerHello(d.data(), d.size())) << fuzz::Show(d);
  });
  // Each input runs once as it is and 12 times mutated, hence 13: 12 files and 3 engine hellos
  // would make 15 inputs and 195 runs.
  EXPECT_EQ(runs, 13 * int(corpus.size()));
}

// The seeds reach the server's flight: each well-formed ClientHello of the
// corpus is answered with a ServerHello (or a HelloRetryRequest).
TEST(TLSServerHelloFuzzReplay, SeedClientHellosAreAnswered) {
  const std::vector<fuzz::Bytes> corpus = fuzz::LoadCorpus("tls_server_hello");
  int answered = 0;
  for (const fuzz::Bytes& d : corpus) {
    // The first byte of the input configures the server, as it does under the fuzzer.
    fuzz::TServerFlight flight(d[0]);
    // The first record alone.
    const size_t first = 5 + ((size_t(d[5]) << 8) | d[6]);
    // Checked before the copy, which would run past the end of a truncated input.
    ASSERT_LE(2 + first, d.size());
    try {
      flight.Layer->HandshakeLayer();
      TRecordMessage& in = flight.In;
      // Room is made first, because the copy writes straight into the buffer at WriteOffset;
      // moving the offset afterwards is what makes the bytes count as received.
      in.CheckAndRealloc(int32_t(first));
      std::copy(d.begin() + 2, d.begin() + long(2 + first), in.Data.begin() + in.WriteOffset);
      in.WriteOffset += int32_t(first);
      int32_t needed = 0;
      flight.Layer->ProcessMessage(in, flight.Application, needed);
    } catch (const EQbError& e) {
      ADD_FAILURE() << fuzz::Show(d) << ": " << e.what();
      // The input then counts as unanswered, and the loop goes on to report on the rest of the
      // corpus.
      continue;
    }
    const TBytes sent = flight.Drain();
    // A handshake record whose first message is a ServerHello.
    if (sent.size() > 5 && sent[0] == 22 && sent[5] == 2) ++answered;
  }
  EXPECT_EQ(answered, int(corpus.size()));
}

}  // namespace
}  // namespace ombrix
