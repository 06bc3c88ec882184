// Hellos against openssl on loopback: a ClientHello written with the message
// and extension classes (the record header added here) answered by
// openssl s_server, and the ClientHello of openssl s_client read back into
// extension objects.
#include <gtest/gtest.h>

#include <atomic>

#include "mysql/client/LoopbackPeer.h"
#include "OpenSSLPeer.h"
#include "TlsTestUtil.h"
#include "security/crypto/QbErrors.h"
#include "security/crypto/QbRandom.h"
#include "security/pki/KelvaneEC.h"
#include "security/pki/KelvaneKey.h"
#include "security/tls/QbCipherSuites.h"
#include "security/tls/QbHelloExtensions.h"

namespace ombrix {
namespace {

using End = TQbSSLConnectionEnd;
using G = TQbKExNamedGroupType;

// Checks hellos in both directions against openssl child processes, so the tests need a runnable
// openssl program. For the client direction, WriteClientHello turns an offer into a record,
// ExchangeWithServer returns the first handshake fragment of the answer, and ParseServerHello
// takes it apart. The extension list written stays with the test, because it holds the private
// keys matching the shares sent. For the other direction, CaptureClientHello returns the fragment
// s_client sent and the tests read it field by field. Each read moves the message's position, so
// fields must be read or skipped in wire order.
struct THelloOffer {
  // Adds the TLS 1.3 suites, supported_versions, the key shares and the PSK modes; when false,
  // keyShares is ignored.
  bool tls13 = true;
  // Order matters to the TLS 1.3 test, which takes the last share as the one the server answers.
  std::vector<TQbECName> keyShares;
  std::vector<G> groups;
};

// A whole ClientHello record and the extension list it was written from.
std::vector<uint8_t> WriteClientHello(const THelloOffer& offer, TTLSHelloExtensions& list, TBytes& sessionId) {
  using CA = TQbSSLCipherAlgorithm;
  THandshakeMessage m;
  m.Init(TQbHandshakeType::htClientHello);
  // The version field says TLS 1.2 even when 1.3 is offered; 1.3 is announced in
  // supported_versions only.
  m.WriteInt16(0x0303);
  m.WriteBuf0(SystemRandom()->RandomBytes(32));
  // Not empty, so that a TLS 1.3 server has something to echo; handed back for that comparison.
  sessionId = SystemRandom()->RandomBytes(32);
  m.WriteBuf8(sessionId);
  std::vector<CA> suites = {CA::caECDHE_ECDSA_AES_128_GCM_SHA256, CA::caECDHE_ECDSA_AES_256_GCM_SHA384,
                            CA::caECDHE_ECDSA_CHACHA20_POLY1305_SHA256, CA::caECDHE_RSA_AES_128_GCM_SHA256};
  // Placed in front, making AES-128-GCM the first suite offered, which is the one the TLS 1.3 test
  // expects back.
  if (offer.tls13) suites.insert(suites.begin(), {CA::caAES_128_GCM_SHA256, CA::caAES_256_GCM_SHA384});
  // The length is in bytes, two for each suite: 12 for the six suites of a TLS 1.3 offer, 8
  // without the two added ones.
  m.WriteInt16(uint16_t(2 * suites.size()));
  for (CA s : suites) m.WriteInt16(CipherSuiteCode(s));
  m.WriteBuf8(TQbCompressionHelper::CompressionToBuf(TQbCompression::csNone));

  list.Add(std::make_unique<TTLSExtendedMasterSecretExtension>());
  list.Add(std::make_unique<TTLSRenegotiationIndicationExtension>());
  list.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
  auto sni = std::make_unique<TTLSServerNameExtension>();
  sni->ServerNames = {"localhost"};
  list.Add(std::move(sni));
  list.Add(std::make_unique<TTLSEllipticCurvePointFormatsExtension>());
  auto groups = std::make_unique<TTLSSupportedGroupsExtension>();
  for (G g : offer.groups) groups->Add(g);
  // GREASE shares must name a GREASE value of supported_groups.
  const TQbGreaseType grease = RandomGrease();
  groups->Grease = grease;
  list.Add(std::move(groups));
  list.Add(std::make_unique<TTLSGreaseExtension>());
  if (offer.tls13) {
    auto versions = std::make_unique<TTLSSupportedVersionsExtension>();
    versions->Versions = TQbSSLProtocols{TQbSSLProtocol::spTls13, TQbSSLProtocol::spTls12};
    list.Add(std::move(versions));
    auto shares = std::make_unique<TTLSKeyShareExtension>();
    for (TQbECName c : offer.keyShares) shares->Add(c);
    shares->Grease = grease;
    list.Add(std::move(shares));
    list.Add(std::make_unique<TTLSPskKeyExchangeModesExtension>());
  }
  // Written for the client role and the highest version offered. The caller keeps the list, whose
  // key shares are needed later.
  list.Encode(m, End::ceClient, offer.tls13 ? TQbSSLProtocol::spTls13 : TQbSSLProtocol::spTls12);
  m.Complete();
  // Read only after Complete, so that the record covers the finished message.
  const size_t n = size_t(m.WriteOffset);
  std::vector<uint8_t> record(5 + n);
  // Record header: type 22 for handshake, version 3.1 and a big-endian length. A message of 512
  // bytes gets the length bytes 2 and 0.
  record[0] = 22;
  record[1] = 3;
  record[2] = 1;
  record[3] = uint8_t(n >> 8);
  record[4] = uint8_t(n);
  std::copy(m.Data().begin(), m.Data().begin() + long(n), record.begin() + 5);
  return record;
}

// Fields in wire order. Version stays 0x0303 in a TLS 1.3 answer too; the version really chosen is
// in the extensions.
struct TServerHello {
  uint16_t Version = 0;
  TBytes Random;
  TBytes SessionId;
  uint16_t Suite = 0;
  TTLSHelloExtensions Extensions;
};

// Sends the hello to a fresh s_server with the given options and reads the
// first handshake message of its answer.
bool ExchangeWithServer(const std::vector<std::string>& options, const std::vector<uint8_t>& hello,
                        std::vector<uint8_t>& answer, std::string& trace) {
  // Also provides the place for the server's log, so it lives outside the loop and serves all
  // attempts.
  test::TOpenSSLCertificate cert;
  if (!cert.Ok()) return false;
  // Only a failed start or connection is tried again; once the hello is sent, the first answer
  // decides.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The trace output lands in the log that the tests search and print, and the server accepts a
    // single connection.
    std::vector<std::string> args = {"-trace", "-naccept", "1", "-cert", cert.Cert(), "-key", cert.Key()};
    args.insert(args.end(), options.begin(), options.end());
    int port = 0;
    const auto server = test::StartSServer(args, cert.Path("server.txt"), port);
    const int fd = port > 0 ? test::ConnectLoopback(port) : -1;
    if (fd < 0) continue;  // it did not start: once more
    test::SendAll(fd, hello);
    const test::TRecord r = test::RecvRecord(fd);
    ::close(fd);
    // Stopped before its log is read, so the trace is not read while the server is still writing.
    server->Stop();
    // Filled before the record type is checked, so a failed assertion can still print what the
    // server saw.
    trace = test::ReadFile(cert.Path("server.txt"));
    // Anything but a handshake record, such as an alert refusing the hello, counts as failure.
    if (r.Type != 22) return false;
    answer = r.Fragment;
    return true;
  }
  return false;
}

// Returns void because the ASSERT macros need it. A failed ASSERT leaves only this function; the
// caller goes on with the default values.
void ParseServerHello(TBytes& fragment, TServerHello& out) {
  THandshakeMessage m(fragment, 0);
  ASSERT_EQ(m.HandshakeType, TQbHandshakeType::htServerHello);
  out.Version = m.ReadInt16();
  out.Random = m.Read(32);
  // The inner read takes the length byte, the outer one that many bytes.
  out.SessionId = m.Read(m.ReadInt8());
  out.Suite = m.ReadInt16();
  EXPECT_EQ(m.ReadInt8(), 0);  // no compression
  // Parsed as the client sees them, which matters where hello forms differ: a server names one
  // selected version, a client lists several.
  out.Extensions.Parse(m, End::ceClient);
  // Nothing may be left over, which shows that the lengths read above add up to the whole message.
  EXPECT_EQ(m.RestCount(), 0);
}

TEST(HelloExchange, Tls12ServerAnswersTheClientHello) {
  THelloOffer offer;
  offer.tls13 = false;
  offer.groups = {G::kex_x25519, G::kex_secp256r1};
  TTLSHelloExtensions sent;
  TBytes sessionId;
  const std::vector<uint8_t> hello = WriteClientHello(offer, sent, sessionId);
  // 5 bytes of record header and a handshake message of 512, its own header included.
  EXPECT_EQ(hello.size(), 5u + 512u);  // padded
  std::vector<uint8_t> answer;
  std::string trace;
  ASSERT_TRUE(ExchangeWithServer({"-tls1_2"}, hello, answer, trace)) << trace;
  EXPECT_NE(trace.find("ClientHello"), std::string::npos) << trace;
  EXPECT_NE(trace.find("extension_type=padding"), std::string::npos) << trace;
  TServerHello sh;
  ParseServerHello(answer, sh);
  EXPECT_EQ(sh.Version, 0x0303);
  const TQbSSLCipherAlgorithm suite = TCipherSuites::ToCipherAlgorithm(sh.Suite);
  EXPECT_TRUE(suite == TQbSSLCipherAlgorithm::caECDHE_ECDSA_AES_128_GCM_SHA256 ||
              suite == TQbSSLCipherAlgorithm::caECDHE_ECDSA_AES_256_GCM_SHA384 ||
              suite == TQbSSLCipherAlgorithm::caECDHE_ECDSA_CHACHA20_POLY1305_SHA256)
      << sh.Suite;
  // A secure-renegotiation server answers an initial hello with an empty
  // renegotiated_connection, and agrees to the extended master secret.
  auto* reneg = sh.Extensions.Find<TTLSRenegotiationIndicationExtension>();
  ASSERT_NE(reneg, nullptr);
  auto* local = sent.Find<TTLSRenegotiationIndicationExtension>();
  // Run on the extension that was sent, with the server's as argument; it sets
  // SecureRenegotiation, checked next.
  ASSERT_NO_THROW(local->Check(*reneg));
  EXPECT_TRUE(local->SecureRenegotiation);
  EXPECT_NE(sh.Extensions.Find<TTLSExtendedMasterSecretExtension>(), nullptr);
  // Neither was offered, and a TLS 1.2 answer has no place for them.
  EXPECT_EQ(sh.Extensions.Find<TTLSSupportedVersionsExtension>(), nullptr);
  EXPECT_EQ(sh.Extensions.Find<TTLSKeyShareExtension>(), nullptr);
}

// TLS 1.3 servers on one group each: a share on that group is taken;
// without one the server asks for it in a HelloRetryRequest that names the
// group only.
TEST(HelloExchange, Tls13ServerTakesAKeyShareOrAsksForOne) {
  struct Case {
    const char* what;
    std::vector<TQbECName> shares;
    // The only group the server accepts. In the last case the client lists P-256 as a group but
    // sends no share for it, so the server has to ask.
    const char* serverGroup;
    G expected;
    bool retry;
  } cases[] = {
      {"X25519", {TQbECName::x25519}, "X25519", G::kex_x25519, false},
      {"P-256", {TQbECName::x25519, TQbECName::secp256r1}, "P-256", G::kex_secp256r1, false},
      {"P-256 asked for", {TQbECName::x25519}, "P-256", G::kex_secp256r1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    THelloOffer offer;
    offer.keyShares = c.shares;
    offer.groups = {G::kex_x25519, G::kex_secp256r1};
    TTLSHelloExtensions sent;
    TBytes sessionId;
    const std::vector<uint8_t> hello = WriteClientHello(offer, sent, sessionId);
    std::vector<uint8_t> answer;
    std::string trace;
    // Limiting the server to one group makes its choice predictable whatever order the client
    // prefers.
    ASSERT_TRUE(ExchangeWithServer({"-tls1_3", "-groups", c.serverGroup}, hello, answer, trace)) << trace;
    TServerHello sh;
    ParseServerHello(answer, sh);
    EXPECT_EQ(sh.SessionId, sessionId);  // the compatibility echo
    // A HelloRetryRequest has the form of a ServerHello and is told apart by a fixed value in the
    // random field.
    EXPECT_EQ(sh.Random == TBytes(HelloRetryRequestId.begin(), HelloRetryRequestId.end()), c.retry);
    EXPECT_EQ(TCipherSuites::ToCipherAlgorithm(sh.Suite), TQbSSLCipherAlgorithm::caAES_128_GCM_SHA256);
    auto* versions = sh.Extensions.Find<TTLSSupportedVersionsExtension>();
    ASSERT_NE(versions, nullptr);
    EXPECT_EQ(versions->SelectedVersion, TQbSSLProtocol::spTls13);
    auto* share = sh.Extensions.Find<TTLSKeyShareExtension>();
    ASSERT_NE(share, nullptr);
    ASSERT_EQ(share->Count(), 1);
    EXPECT_EQ(share->GetKExNamedGroup(0), c.expected);
    if (c.retry) {
      EXPECT_EQ(share->GetPublicECPoints(0), nullptr);
      continue;
    }
    ASSERT_NE(share->GetPublicECPoints(0), nullptr);
    // The server's share combines with our private value into a secret.
    const TQbECData* mine = &sent.Find<TTLSKeyShareExtension>()->GetPrivateECKeys(int(c.shares.size()) - 1)->ECData();
    std::unique_ptr<TQbCustomECPoint> secret;
    // The server's public point times our private value is the ECDH secret, so both must be on the
    // same curve.
    ASSERT_NO_THROW(secret = mine->ECCryptography->MulPoint(share->GetPublicECPoints(0), mine->PrivateKoef.get()));
    // The cast gives null for the P-256 point, which skips the check. On X25519 an all-zero result
    // would mean that the peer's point contributed nothing.
    if (auto* x = dynamic_cast<TQbECPointX25519*>(secret.get())) {
      EXPECT_FALSE(x->IsAllZero());
    }
  }
}

// s_client's ClientHello, captured by a loopback listener.
std::vector<uint8_t> CaptureClientHello(const std::vector<std::string>& options) {
  std::vector<uint8_t> fragment;
  // Set after the fragment is stored, so a waiter that sees it true also sees the complete
  // fragment.
  std::atomic<bool> done{false};
  test::LoopbackPeer peer([&](int fd) {
    const test::TRecord r = test::RecvRecord(fd);
    // Another record type leaves the fragment empty, as do a failed listener and a timeout; the
    // callers assert that it is not empty.
    if (r.Type == 22) fragment = r.Fragment;
    done = true;
  });
  if (!peer.Ok()) return fragment;
  // Used only for a place to put the client's log.
  test::TOpenSSLCertificate dir;
  std::vector<std::string> args = {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(peer.Port())};
  args.insert(args.end(), options.begin(), options.end());
  test::TChildProcess client(args, dir.Path("client.txt"));
  // Bounded: a client that never connects ends the wait after 15 s.
  test::WaitUntil([&] { return done.load(); }, 15000);
  // The client goes first, which ends its side of the connection. The peer is stopped before
  // returning because its handler refers to the local variables here.
  client.Stop();
  peer.Stop();
  return fragment;
}

TEST(HelloExchange, OpenSSLClientHelloParses) {
  std::vector<uint8_t> fragment =
      CaptureClientHello({"-servername", "db.test", "-alpn", "h2,http/1.1", "-groups", "X25519:P-256:ffdhe2048"});
  ASSERT_FALSE(fragment.empty());
  THandshakeMessage m(fragment, 0);
  ASSERT_EQ(m.HandshakeType, TQbHandshakeType::htClientHello);
  EXPECT_EQ(m.ReadInt16(), 0x0303);
  m.SkipRead(32);
  m.SkipRead(m.ReadInt8());
  // The field counts bytes, two for each suite.
  const int32_t suites = m.ReadInt16() / 2;
  bool aes128 = false;
  // Runs to the end even after a match, because the reads also move the position on to the
  // compression methods.
  for (int i = 0; i < suites; ++i)
    if (TCipherSuites::ToCipherAlgorithm(m.ReadInt16()) == TQbSSLCipherAlgorithm::caAES_128_GCM_SHA256) aes128 = true;
  EXPECT_TRUE(aes128);
  EXPECT_EQ(m.Read(m.ReadInt8()), TBytes({0}));
  TTLSHelloExtensions list;
  // Parsed in the server role, matching a hello that came from a client.
  list.Parse(m, End::ceServer);
  EXPECT_EQ(m.RestCount(), 0);

  auto* sni = list.Find<TTLSServerNameExtension>();
  ASSERT_NE(sni, nullptr);
  EXPECT_EQ(sni->ServerNames, std::vector<AnsiString>({"db.test"}));
  auto* alpn = list.Find<TTLSApplicationLayerProtocolNegotiationExtension>();
  ASSERT_NE(alpn, nullptr);
  EXPECT_EQ(alpn->ProtocolNames, std::vector<AnsiString>({"h2", "http/1.1"}));
  auto* groups = list.Find<TTLSSupportedGroupsExtension>();
  ASSERT_NE(groups, nullptr);
  // The three groups of the command line, in the order given there.
  ASSERT_EQ(groups->Count(), 3);
  EXPECT_EQ(groups->GetKExNamedGroup(0), G::kex_x25519);
  EXPECT_EQ(groups->GetKExNamedGroup(1), G::kex_secp256r1);
  EXPECT_EQ(groups->GetKExNamedGroup(2), G::kex_ffDHE2048);
  auto* versions = list.Find<TTLSSupportedVersionsExtension>();
  ASSERT_NE(versions, nullptr);
  EXPECT_TRUE(versions->Versions.Contains(TQbSSLProtocol::spTls13));
  EXPECT_TRUE(versions->Versions.Contains(TQbSSLProtocol::spTls12));
  auto* share = list.Find<TTLSKeyShareExtension>();
  ASSERT_NE(share, nullptr);
  // Three groups are offered but only one share is sent, for the first of them.
  ASSERT_EQ(share->Count(), 1);
  EXPECT_EQ(share->GetKExNamedGroup(0), G::kex_x25519);
  ASSERT_NE(share->GetPublicECPoints(0), nullptr);
  auto* sigs = list.Find<TTLSSignatureAlgorithmsExtension>();
  ASSERT_NE(sigs, nullptr);
  // A lower bound, since the exact list is openssl's choice.
  EXPECT_GE(sigs->Count(), 8);
  auto* modes = list.Find<TTLSPskKeyExchangeModesExtension>();
  ASSERT_NE(modes, nullptr);
  EXPECT_TRUE(modes->Modes.Contains(TQbPskKeyExchangeMode::kemPskWithECDHE));
  EXPECT_NE(list.Find<TTLSExtendedMasterSecretExtension>(), nullptr);
  EXPECT_NE(list.Find<TTLSSessionTicketExtension>(), nullptr);
  EXPECT_NE(list.Find<TTLSEllipticCurvePointFormatsExtension>(), nullptr);
  // encrypt_then_mac has no class of its own: kept with its code.
  bool etm = false;
  for (int i = 0; i < list.Count(); ++i)
    if (list[i]->GetType() == TTLSExtensionType::etUnknown && list[i]->GetTypeCode() == 0x0016) etm = true;
  EXPECT_TRUE(etm);
}

TEST(HelloExchange, OpenSSLTls12ClientHelloParses) {
  std::vector<uint8_t> fragment = CaptureClientHello({"-tls1_2", "-servername", "x.test"});
  ASSERT_FALSE(fragment.empty());
  THandshakeMessage m(fragment, 0);
  // Version and random; the session id, suites and compression methods follow, each skipped by its
  // own length. The suite length is 16 bits and already in bytes, so it is not halved here.
  m.SkipRead(2 + 32);
  m.SkipRead(m.ReadInt8());
  m.SkipRead(m.ReadInt16());
  m.SkipRead(m.ReadInt8());
  TTLSHelloExtensions list;
  list.Parse(m, End::ceServer);
  // A client limited to TLS 1.2 sends neither of the two TLS 1.3 extensions.
  EXPECT_EQ(list.Find<TTLSSupportedVersionsExtension>(), nullptr);
  EXPECT_EQ(list.Find<TTLSKeyShareExtension>(), nullptr);
  EXPECT_NE(list.Find<TTLSExtendedMasterSecretExtension>(), nullptr);
  ASSERT_NE(list.Find<TTLSServerNameExtension>(), nullptr);
  EXPECT_EQ(list.Find<TTLSServerNameExtension>()->ServerNames, std::vector<AnsiString>({"x.test"}));
}

}  // namespace
}  // namespace ombrix
