// A relay between openssl s_client (without encrypt-then-MAC, which the
// engine does not offer) and openssl s_server (which logs its
// secrets) records a session; two record layers keyed from the logged master
// secret decrypt both directions, and the Finished messages of both sides
// check out against the recorded transcript.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "LayersTestUtil.h"
#include "OpenSSLPeer.h"
#include "TlsTestUtil.h"
#include "runtime/NXFunctionsBcd.h"
#include "security/tls/QbLayersProtocol.h"

namespace ombrix {
namespace {

using test::Recorder;
using test::TRecordingHandshakeLayer;

// What passed the relay, in the order it arrived.
struct TTraffic {
  // One recv's worth of bytes. Chunk borders follow the socket reads, not the TLS records, so a
  // chunk may hold a part of a record or several records.
  struct TChunk {
    bool FromClient;
    TBytes Bytes;
  };
  // Guards Chunks, which the relay appends to while the test body polls it through From.
  std::mutex Lock;
  std::vector<TChunk> Chunks;
  // Read in Relay's loop without Lock, hence atomic.
  std::atomic<bool> Stop{false};

  void Add(bool fromClient, const uint8_t* p, size_t n) {
    std::lock_guard<std::mutex> g(Lock);
    Chunks.push_back({fromClient, TBytes(p, p + n)});
  }
  // The chunks from index on.
  std::vector<TChunk> From(size_t index) {
    // Returns copies, so the caller can decrypt at leisure without holding Lock and stalling Add.
    // The index is clamped: with 5 chunks, index 3 gives chunks 3 and 4, and index 5 or more gives
    // an empty vector.
    std::lock_guard<std::mutex> g(Lock);
    return std::vector<TChunk>(Chunks.begin() + static_cast<std::ptrdiff_t>(std::min(index, Chunks.size())),
                               Chunks.end());
  }
};

// Forwards between the accepted client and the server port until stopped
// or a side closes (at most 60 s).
void Relay(int client, int serverPort, TTraffic& traffic) {
  // The relay opens its own connection to the server and closes it at the end. The client
  // descriptor is not closed here. If the connection fails, nothing is recorded and the test body
  // runs into its timeout.
  const int server = test::ConnectLoopback(serverPort);
  if (server < 0) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  uint8_t buf[16384];
  while (!traffic.Stop && std::chrono::steady_clock::now() < until) {
    pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    // The 50 ms limit brings the loop back to its condition, so Stop is noticed even on a silent
    // connection.
    if (::poll(p, 2, 50) <= 0) continue;
    bool closed = false;
    for (int i = 0; i < 2; ++i) {
      // Hang-up and error are passed on to recv as well, which then reports them as n <= 0 and
      // ends the loop.
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
      if (n <= 0) {
        closed = true;
        break;
      }
      // One thread serves both directions and stores a chunk before forwarding it, so an answer
      // cannot stand in Chunks ahead of what it answers. The handshake transcript depends on this
      // order.
      traffic.Add(i == 0, buf, static_cast<size_t>(n));
      test::LoopbackPeer::Send(i == 0 ? server : client, std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(n)));
    }
    if (closed) break;
  }
  ::close(server);
}

// The master secret logged for a client random; empty until it is there.
TBytes LoggedMasterSecret(const std::string& keylog, const TBytes& clientRandom) {
  const std::string text = test::ReadFile(keylog);
  // A key log line is the label, 64 hex digits of client random, a space and 96 hex digits of
  // master secret. The caller passes 64 bytes, client random first, so just the first 32 are used.
  const std::string key = "CLIENT_RANDOM " + BytesToHexStr(TBytes(clientRandom.begin(), clientRandom.begin() + 32));
  const auto at = text.find(key);
  // A line still being written counts as absent, so the caller can poll again. After the key come
  // 1 space and 96 digits, which make the 48-byte secret.
  if (at == std::string::npos || text.size() < at + key.size() + 1 + 96) return {};
  return HexToBytes(text.substr(at + key.size() + 1, 96));
}

// One direction: a record layer that plays the receiving end.
struct TDirection {
  TQbSecurityOptions Options;
  // Options.SessionInfo holds the address of this member, so a TDirection must stay where it was
  // constructed.
  TQbSSLSessionInfo Session;
  std::unique_ptr<TRecordLayer> Layer;
  // Kept between calls, because a record can begin in one chunk and end in a later one.
  TRecordMessage In;
  TReceiveBuffer Data{4096};
  TBytes Handshake;  // the sender's handshake bytes
  std::string Text;  // the sender's application data
  TDirection(TQbSSLConnectionEnd receiver, TQbSSLProtocol protocol) {
    Options.ConnectionEnd = receiver;
    Options.SessionInfo = &Session;
    Layer = std::make_unique<TRecordLayer>(Options, TRecordingHandshakeLayer::ClassRef());
    Layer->HandshakeLayer().SetProtocol(protocol);
  }
  void Process(const TBytes& bytes) {
    test::Feed(In, bytes);
    int32_t needed = 0;
    // The OnChangeCipherSpec and OnHandshake handlers run inside this call. Keys installed by the
    // first are therefore in place for an encrypted Finished that arrived in the same chunk.
    Layer->ProcessMessage(In, Data, needed);
    const int32_t n = Data.GetDataLength();
    std::string s(static_cast<size_t>(n), '\0');
    Data.Read(s.data(), 0, n);
    Text += s;
  }
};

// Any protocol other than TLS 1.2 and 1.1 gets the TLS 1.0 service, so a case for a further
// version needs its own branch here.
std::unique_ptr<TTlsCustomHandshakeProtocol> Service(TQbSSLProtocol protocol, THandshakeLayer& layer,
                                                     TQbSSLConnectionEnd end) {
  if (protocol == TQbSSLProtocol::spTls12) return std::make_unique<TTls12HandshakeProtocol>(layer, end);
  if (protocol == TQbSSLProtocol::spTls11) return std::make_unique<TTls11HandshakeProtocol>(layer, end);
  return std::make_unique<TTls10HandshakeProtocol>(layer, end);
}

// Cipher and Version are openssl arguments, while Protocol and Suite say the same in the engine's
// terms and must match them. Name becomes part of file names and of the test name, so it has to be
// unique and limited to letters, digits and underscores.
struct TRelayCase {
  const char* Name;
  const char* Cipher;
  const char* Version;
  TQbSSLProtocol Protocol;
  TQbSSLCipherAlgorithm Suite;
};

class OpenSSLRelay : public ::testing::TestWithParam<TRelayCase> {
protected:
  static void SetUpTestSuite() {
    // mkdtemp overwrites the XXXXXX in place, so this must be a writable array. On failure Dir
    // stays empty.
    char tmpl[] = "/tmp/ombrix_relay_XXXXXX";
    if (::mkdtemp(tmpl)) Dir = tmpl;
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout " + Dir +
                            "/key.pem -out " + Dir + "/cert.pem >/dev/null 2>&1";
    // Dir is tested first: with an empty Dir the command would write to /key.pem and /cert.pem.
    CertOk = !Dir.empty() && std::system(cmd.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    if (!Dir.empty()) std::filesystem::remove_all(Dir, ec);
  }
  static std::string Dir;
  static bool CertOk;
};
std::string OpenSSLRelay::Dir;
bool OpenSSLRelay::CertOk = false;

TEST_P(OpenSSLRelay, RecordLayersDecryptBothDirections) {
  const TRelayCase& c = GetParam();
  ASSERT_TRUE(CertOk);
  const std::string keylog = Dir + "/" + c.Name + ".keys";
  int serverPort = 0;
  // Security level 0 is needed for the TLS 1.0 and 1.1 cases, which OpenSSL 3 refuses at higher
  // levels. With -rev the server sends each line back reversed, which gives the server direction a
  // known text.
  const auto server = test::StartSServer({"-cert", Dir + "/cert.pem", "-key", Dir + "/key.pem", "-keylogfile", keylog,
                                          c.Version, "-cipher", "DEFAULT:@SECLEVEL=0", "-rev"},
                                         Dir + "/" + c.Name + ".server.log", serverPort);
  ASSERT_GT(serverPort, 0) << test::ReadFile(Dir + "/" + c.Name + ".server.log");
  TTraffic traffic;
  // The callback holds a reference to traffic, which is declared earlier and so outlives relay.
  test::LoopbackPeer relay([&](int fd) { Relay(fd, serverPort, traffic); });
  ASSERT_TRUE(relay.Ok());
  test::TChildProcess client({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(relay.Port()),
                              c.Version, "-cipher", std::string(c.Cipher) + ":@SECLEVEL=0", "-no_etm", "-quiet"},
                             Dir + "/" + c.Name + ".client.log");
  ASSERT_TRUE(client.Started());

  // toServer decrypts what the client sends (it plays the server end);
  // toClient what the server sends.
  TDirection toServer(TQbSSLConnectionEnd::ceServer, c.Protocol), toClient(TQbSSLConnectionEnd::ceClient, c.Protocol);
  // transcript collects the handshake messages of both directions in arrival order. masterSecret
  // is filled by the first ChangeCipherSpec handler and read again when the Finished messages are
  // checked.
  TBytes transcript, masterSecret;
  int finishedChecked = 0;
  bool sentText = false;
  const auto keyed = [&](TDirection* dp, TDirection* op, TQbSSLConnectionEnd receiver) {
    return [&, dp, op, receiver] {
      TDirection& d = *dp;
      TDirection& other = *op;
      // ClientHello random at byte 6; ServerHello random at 6, suite after the session id.
      const TBytes& ch = receiver == TQbSSLConnectionEnd::ceServer ? d.Handshake : other.Handshake;
      const TBytes& sh = receiver == TQbSSLConnectionEnd::ceServer ? other.Handshake : d.Handshake;
      // 38 is the 4-byte handshake header, 2 bytes of version and 32 of random; 41 adds the
      // session id length and the suite after an empty id. A failed ASSERT leaves just this
      // handler, not the test.
      ASSERT_GE(ch.size(), 38u);
      ASSERT_GE(sh.size(), 41u);
      TBytes random(64);
      std::copy(ch.begin() + 6, ch.begin() + 38, random.begin());
      std::copy(sh.begin() + 6, sh.begin() + 38, random.begin() + 32);
      const size_t sid = sh[38];
      // The suite follows the session id. With a 32-byte id, sh[38] is 32 and the suite is in
      // sh[71] and sh[72]; bytes C0 2F give 0xC02F.
      const TQbSSLCipherAlgorithm suite = TCipherSuites::ToCipherAlgorithm(uint16_t((sh[39 + sid] << 8) | sh[40 + sid]));
      EXPECT_EQ(suite, c.Suite);
      // The server is another process, so its log line may appear later than its bytes on the
      // wire. Hence the polling.
      ASSERT_TRUE(test::WaitUntil([&] { return !(masterSecret = LoggedMasterSecret(keylog, random)).empty(); }))
          << "no key log line";
      d.Session.CipherAlgorithm = suite;
      THandshakeLayer& layer = d.Layer->HandshakeLayer();
      // The random and the master secret must both be set before InitializeCipherSuite, which
      // derives the keys from them. The service plays the receiving end, so its remote keys are
      // those the sender encrypts with.
      layer.Random = random;
      auto service = Service(c.Protocol, layer, receiver);
      service->SetMasterSecret(masterSecret);
      std::unique_ptr<TCipherSuite> keys = service->InitializeCipherSuite(SSLCipherDefinitions(suite));
      d.Layer->ChangeRemoteState(*keys);
    };
  };
  Recorder(*toServer.Layer).OnChangeCipherSpec = keyed(&toServer, &toClient, TQbSSLConnectionEnd::ceServer);
  Recorder(*toClient.Layer).OnChangeCipherSpec = keyed(&toClient, &toServer, TQbSSLConnectionEnd::ceClient);
  const auto onHandshake = [&](TDirection* dp, TQbSSLConnectionEnd sender) {
    return [&, dp, sender](const uint8_t* p, int32_t n) {
      TDirection& d = *dp;
      // A remote cipher exists once the ChangeCipherSpec handler has run, so the next handshake
      // message of this direction is the Finished.
      if (d.Layer->HasRemoteCipher()) {
        // The sender's Finished: checked by a service of the other end over
        // every handshake message before it.
        ASSERT_EQ(n, 16);
        // The 16 bytes checked above are a 4-byte header and 12 bytes of verify data; 20 is the
        // Finished message type.
        ASSERT_EQ(p[0], 20);
        TDirection& checker = sender == TQbSSLConnectionEnd::ceClient ? toServer : toClient;
        auto service = Service(c.Protocol, checker.Layer->HandshakeLayer(),
                               sender == TQbSSLConnectionEnd::ceClient ? TQbSSLConnectionEnd::ceServer
                                                                       : TQbSSLConnectionEnd::ceClient);
        service->SetMasterSecret(masterSecret);
        service->StoreNegotiationData(transcript.data(), 0, static_cast<int32_t>(transcript.size()));
        EXPECT_NO_THROW(service->VerifyFinishedMessage(p, 4, 12));
        ++finishedChecked;
      }
      d.Handshake.insert(d.Handshake.end(), p, p + n);
      // Appended after the check, since a Finished does not cover itself. The one sent second does
      // cover the first, which is in the transcript by then.
      transcript.insert(transcript.end(), p, p + n);
    };
  };
  Recorder(*toServer.Layer).OnHandshake = onHandshake(&toServer, TQbSSLConnectionEnd::ceClient);
  Recorder(*toClient.Layer).OnHandshake = onHandshake(&toClient, TQbSSLConnectionEnd::ceServer);

  size_t next = 0;
  const bool done = test::WaitUntil(
      [&] {
        for (const auto& chunk : traffic.From(next)) {
          // next counts the chunks already handled, so a later poll starts behind them and none is
          // decrypted twice, which would upset the record sequence.
          ++next;
          (chunk.FromClient ? toServer : toClient).Process(chunk.Bytes);
        }
        // The text waits until both Finished messages have been checked. sentText takes the result
        // of the write, so a failed write is tried again at the next poll.
        if (!sentText && finishedChecked == 2) sentText = client.WriteInput("hello ombrix\n");
        return toServer.Text.find("hello ombrix") != std::string::npos &&
               toClient.Text.find("xirbmo olleh") != std::string::npos;
      },
      30000);
  // Set before relay.Stop so that Relay can leave its loop.
  traffic.Stop = true;
  client.Stop();
  server->Stop();
  relay.Stop();
  EXPECT_TRUE(done) << "client sent: " << toServer.Text << "\nserver sent: " << toClient.Text << "\n"
                    << test::ReadFile(Dir + "/" + c.Name + ".client.log");
  EXPECT_EQ(finishedChecked, 2);
}

const TRelayCase kRelayCases[] = {
    {"ecdhe_rsa_aes128_gcm", "ECDHE-RSA-AES128-GCM-SHA256", "-tls1_2", TQbSSLProtocol::spTls12,
     TQbSSLCipherAlgorithm::caECDHE_RSA_AES_128_GCM_SHA256},
    {"ecdhe_rsa_chacha20", "ECDHE-RSA-CHACHA20-POLY1305", "-tls1_2", TQbSSLProtocol::spTls12,
     TQbSSLCipherAlgorithm::caECDHE_RSA_CHACHA20_POLY1305_SHA256},
    {"aes128_sha_tls12", "AES128-SHA", "-tls1_2", TQbSSLProtocol::spTls12, TQbSSLCipherAlgorithm::caRSA_AES_128_CBC_SHA},
    {"aes128_sha256_tls12", "AES128-SHA256", "-tls1_2", TQbSSLProtocol::spTls12,
     TQbSSLCipherAlgorithm::caRSA_AES_128_CBC_SHA256},
    {"aes128_sha_tls11", "AES128-SHA", "-tls1_1", TQbSSLProtocol::spTls11, TQbSSLCipherAlgorithm::caRSA_AES_128_CBC_SHA},
    {"aes128_sha_tls10", "AES128-SHA", "-tls1", TQbSSLProtocol::spTls1, TQbSSLCipherAlgorithm::caRSA_AES_128_CBC_SHA},
};

INSTANTIATE_TEST_SUITE_P(Suites, OpenSSLRelay, ::testing::ValuesIn(kRelayCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace ombrix
