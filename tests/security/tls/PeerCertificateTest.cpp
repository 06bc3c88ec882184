// The peer's Certificate message as a client judges it: chains of a test CA
// made by openssl, anchored by a CA bundle, a configured CA or a trusted
// storage, with the faults each check must find and the switches that let
// some of them pass; and the read-only storage over a CA bundle.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LayersTestUtil.h"
#include "security/pki/CertTestUtil.h"
#include "security/pki/KelvaneCertificate.h"
#include "security/pki/KelvaneKey.h"
#include "security/pki/KelvaneStorage.h"
#include "security/tls/QbCryptoAPIStorage.h"
#include "security/tls/QbHelloExtensions.h"
#include "security/tls/QbLayersChain.h"
#include "security/tls/QbLayersHandshake.h"
#include "security/tls/QbLayersProtocol.h"

namespace ombrix {
namespace {

using test::AlertOf;
using test::DrainPipe;
using E = TQbErrorCode;

// A handshake layer whose message handling and replies do nothing, so a test can call
// ProcessCertificate directly without running a handshake around it.
class TCertificateLayer final : public TCustomHandshakeLayer {
public:
  using TCustomHandshakeLayer::TCustomHandshakeLayer;
  void MakeClientHelloMessage() override {}
  static THandshakeLayerClassRef ClassRef() {
    // Static, because the returned pointer must stay valid for the layers created from it later.
    static const THandshakeLayerClass cls{"TCertificateLayer", [](TRecordLayer& layer, TQbSecurityOptions& options) {
                                            return std::unique_ptr<THandshakeLayer>(new TCertificateLayer(layer, options));
                                          }};
    return &cls;
  }

protected:
  void InternalProcessMessage(THandshakeMessage&) override {}
  void ReplyToMessage(TQbHandshakeType) override {}
  void MakeHelloRequestMessage() override {}
};

// A client that offered the host name (none when empty).
struct TClient {
  // Options is given the addresses of Session and Hello, so a TClient must not be moved. All three
  // are declared before Layer and so are destroyed after it.
  TQbSecurityOptions Options;
  TQbSSLSessionInfo Session;
  TTLSHelloExtensions Hello;
  std::unique_ptr<TRecordLayer> Layer;

  explicit TClient(const AnsiString& host) {
    Options.Protocols = TQbSSLProtocols{TQbSSLProtocol::spTls12};
    Options.SessionInfo = &Session;
    // With an empty host no server name extension is created, and the certificate's names then
    // have nothing to be compared with.
    if (!host.empty()) Hello.FindOrCreate<TTLSServerNameExtension>()->ServerNames = {host};
    Options.ClientHelloExtensions = &Hello;
    Layer = std::make_unique<TRecordLayer>(Options, TCertificateLayer::ClassRef());
  }
  // The cast holds because the constructor passes TCertificateLayer::ClassRef(), whose factory
  // creates that class.
  TCustomHandshakeLayer& Hs() { return static_cast<TCustomHandshakeLayer&>(Layer->HandshakeLayer()); }

  // Hands the certificates, in this order, to the layer as the server's
  // Certificate message; the error of the alert it raised (seSuccess when
  // none) and the alert record's two bytes.
  E Receive(const std::vector<TQbCertificate*>& chain, TBytes& alert) {
    TQbCertificateList list(nullptr);
    // Clones go into the list, so the certificates in chain remain the caller's.
    for (TQbCertificate* c : chain) list.Add(c->Clone().release(), false);
    THandshakeMessage out;
    out.Init(TQbHandshakeType::htCertificate);
    Hs().Service().WriteCertificateMessage(out, &list);
    out.Complete();
    // The finished message is copied into plain bytes and parsed anew, as if it had come from the
    // network. Complete must run first, so that the copy holds the whole message.
    TBytes bytes(out.Data().begin(), out.Data().begin() + out.WriteOffset);
    THandshakeMessage in(bytes, 0);
    const E error = AlertOf([&] { Hs().ProcessCertificate(in); });
    const TBytes sent = DrainPipe(*Layer);
    // No cipher is active, so the alert is readable: 5 bytes of record header, then level and
    // description. For example 21 3 3 0 2 2 42 yields {2, 42}. Fewer than 7 bytes mean that no
    // alert was sent.
    alert = sent.size() >= 7 ? TBytes(sent.begin() + 5, sent.begin() + 7) : TBytes();
    return error;
  }
};

const std::string kHost = "db.example.test";
// Ends in a newline so that further extension lines, such as extendedKeyUsage, can be appended.
const std::string kLeaf = std::string(test::kLeafExt) + "subjectAltName=DNS:" + kHost + "\n";

// The keys and certificates are made once for the suite, while each test loads its own certificate
// objects from them.
class PeerCertificate : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    CA = new test::TTestCA();
    const test::TTestCA& ca = *CA;
    // The chain of && stops at the first openssl failure, and its order matters: an issuer must
    // exist before it signs. inter2 is issued by inter but uses the same key, so those two differ
    // by name and not by key.
    bool ok = ca.Key("root", "ec") && ca.Root("root") && ca.Key("rogue", "ec") && ca.Root("rogue") &&
              ca.Key("inter", "ec") && ca.Issue("inter", "root", test::kCAExt) && ca.UseKey("inter2", "inter") &&
              ca.Issue("inter2", "inter", test::kCAExt) && ca.Key("leaf", "ec");
    // These leaves share one key and differ in issuer, extensions or dates. The leaf called
    // db.example.test carries the host in its common name and has just an IP address as
    // alternative name, which tests the fallback to the common name.
    const struct {
      const char* Name;
      const char* Issuer;
      std::string Ext;
      const char* Options;
    } leaves[] = {
        {"good", "inter", kLeaf, ""},
        {"deep", "inter2", kLeaf, ""},
        {"expired", "inter", kLeaf, "-startdate 20200101000000Z -enddate 20200201000000Z"},
        {"encipher", "inter", "basicConstraints=CA:FALSE\nkeyUsage=keyEncipherment\nsubjectAltName=DNS:" + kHost + "\n", ""},
        {"clientonly", "inter", kLeaf + "extendedKeyUsage=critical,clientAuth\n", ""},
        {"serveronly", "inter", kLeaf + "extendedKeyUsage=critical,serverAuth\n", ""},
        {"clientpurpose", "inter", kLeaf + "extendedKeyUsage=clientAuth\n", ""},
        {"anypurpose", "inter", kLeaf + "extendedKeyUsage=anyExtendedKeyUsage\n", ""},
        {"wild", "inter", std::string(test::kLeafExt) + "subjectAltName=DNS:*.example.test\n", ""},
        {"db.example.test", "inter", std::string(test::kLeafExt) + "subjectAltName=IP:127.0.0.1\n", ""},
        {"elsewhere", "inter", std::string(test::kLeafExt) + "subjectAltName=DNS:other.example.test\n", ""},
        {"stranger", "rogue", kLeaf, ""},
    };
    for (const auto& l : leaves) ok = ok && ca.UseKey(l.Name, "leaf") && ca.Issue(l.Name, l.Issuer, l.Ext, l.Options);
    // Self-signed but not a CA: the server certificate that is its own issuer, for the cases with
    // a lone certificate.
    ok = ok && ca.Key("self", "ec") &&
         ca.Root("self", "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nsubjectAltName=DNS:" + kHost + "\n");
    // The kind "rsa" gives a 1024-bit key here, which the key length cases rely on.
    ok = ok && ca.Key("weak", "rsa") && ca.Issue("weak", "inter", kLeaf);
    ok = ok && ca.Key("dsa", "dsa") && ca.Issue("dsa", "inter", kLeaf);
    // Set at the very end, so SetUp stops each test with a message if any certificate could not be
    // made.
    Ready = ok;
    // The bundle: the root among a block that is no certificate.
    const TBytes root = test::ReadFileBytes(ca.Dir("root.pem"));
    // A well-formed PEM frame whose content is no certificate. It stands first, so a reader that
    // gave up at it would miss the root behind it.
    const std::string junk = "-----BEGIN CERTIFICATE-----\nMIIBAAAA\n-----END CERTIFICATE-----\n";
    ca.WriteText("bundle.pem", junk + std::string(root.begin(), root.end()));
  }
  static void TearDownTestSuite() {
    // The root storage is shared by the whole process and its path leads into the CA's directory,
    // so the path is cleared before the CA goes.
    SystemRootStorage().SetKeychainPath(AnsiString());
    delete CA;
    CA = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(Ready) << "openssl could not make the test certificates";
    // Set again for each test, since some tests point the shared storage at a missing file.
    SystemRootStorage().SetKeychainPath(AnsiString(CA->Dir("bundle.pem")));
  }

  TQbCertificate* Cert(const std::string& name) {
    // slot refers into the map, so a name is loaded once per test and later calls return the same
    // pointer. Loaded owns the object; the pointer is good until the test ends.
    auto& slot = Loaded[name];
    if (!slot) slot = CA->Load(name);
    return slot.get();
  }
  std::vector<TQbCertificate*> Chain(const std::vector<std::string>& names) {
    // The order of the names is the order in the Certificate message, where the server's own
    // certificate comes first.
    std::vector<TQbCertificate*> out;
    for (const auto& n : names) out.push_back(Cert(n));
    return out;
  }

  static test::TTestCA* CA;
  static bool Ready;
  std::map<std::string, std::unique_ptr<TQbCertificate>> Loaded;
};
test::TTestCA* PeerCertificate::CA = nullptr;
bool PeerCertificate::Ready = false;

TEST_F(PeerCertificate, ChainsAreJudgedWithTheirAnchorsAndSwitches) {
  TQbMemoryStorage trusted;
  // The storage gets its own clone, so the fixture's root object is not shared with it.
  std::unique_ptr<TQbStorageItem> anchor = Cert("root")->Clone();
  anchor->SetItemName("root");
  trusted.GetCertificates()->Add(anchor.release(), false);
  const std::string missing = CA->Dir("no-such-bundle.pem");
  const uint8_t kBadCertificate = 42, kDecodeError = 50, kHandshakeFailure = 40, kInsufficientSecurity = 71;
  // Set may be null and otherwise changes the options, or the shared root storage, just before the
  // message is processed. Alert is the expected description byte; it is 0 and unused where the
  // chain is accepted.
  const struct {
    const char* Case;
    std::vector<std::string> Chain;
    std::string Host;
    std::function<void(TQbSecurityOptions&)> Set;
    E Error;
    uint8_t Alert;
  } cases[] = {
      {"in order", {"good", "inter"}, kHost, nullptr, E::seSuccess, 0},
      {"with the root", {"good", "inter", "root"}, kHost, nullptr, E::seSuccess, 0},
      {"scrambled", {"deep", "root", "inter", "inter2"}, kHost, nullptr, E::seSuccess, 0},
      {"no host name offered", {"good", "inter"}, "", nullptr, E::seSuccess, 0},
      {"wildcard", {"wild", "inter"}, kHost, nullptr, E::seSuccess, 0},
      {"common name without DNS names", {"db.example.test", "inter"}, kHost, nullptr, E::seSuccess, 0},
      {"critical server purpose", {"serveronly", "inter"}, kHost, nullptr, E::seSuccess, 0},
      {"untrusted root", {"stranger"}, kHost, nullptr, E::seCertNotTrusted, kBadCertificate},
      {"untrusted root sent along", {"stranger", "rogue"}, kHost, nullptr, E::seCertNotTrusted, kBadCertificate},
      {"missing intermediate", {"good"}, kHost, nullptr, E::seCertNotTrusted, kBadCertificate},
      {"no bundle", {"good", "inter"}, kHost,
       [&](TQbSecurityOptions&) { SystemRootStorage().SetKeychainPath(AnsiString(missing)); },
       E::seCertNotTrusted, kBadCertificate},
      {"expired", {"expired", "inter"}, kHost, nullptr, E::seCertNotValidityPeriod, kBadCertificate},
      {"expired, validity ignored", {"expired", "inter"}, kHost,
       [](TQbSecurityOptions& o) { o.IgnoreServerCertificateValidity = true; }, E::seSuccess, 0},
      {"expired and wrong name, validity ignored", {"expired", "inter"}, "other.example.test",
       [](TQbSecurityOptions& o) { o.IgnoreServerCertificateValidity = true; }, E::seInvalidSubjectName,
       kBadCertificate},
      {"no digital signature", {"encipher", "inter"}, kHost, nullptr, E::seCertKeyUsageNotValid, kBadCertificate},
      {"no digital signature, constraints ignored", {"encipher", "inter"}, kHost,
       [](TQbSecurityOptions& o) { o.IgnoreServerCertificateConstraints = true; }, E::seSuccess, 0},
      {"critical client purpose only", {"clientonly", "inter"}, kHost, nullptr, E::seCertKeyUsageNotValid,
       kBadCertificate},
      {"client purpose only, not critical", {"clientpurpose", "inter"}, kHost, nullptr, E::seCertKeyUsageNotValid,
       kBadCertificate},
      {"any purpose alone", {"anypurpose", "inter"}, kHost, nullptr, E::seCertKeyUsageNotValid, kBadCertificate},
      {"wrong name", {"elsewhere", "inter"}, kHost, nullptr, E::seInvalidSubjectName, kBadCertificate},
      {"wildcard for two labels", {"wild", "inter"}, "a.db.example.test", nullptr, E::seInvalidSubjectName,
       kBadCertificate},
      {"IP address entry is no DNS name", {"db.example.test", "inter"}, "127.0.0.1", nullptr,
       E::seInvalidSubjectName, kBadCertificate},
      {"lone self-signed", {"self"}, kHost, nullptr, E::seCertNotTrusted, kBadCertificate},
      {"lone self-signed, trusted as such", {"self"}, kHost,
       [](TQbSecurityOptions& o) { o.TrustSelfSignedCertificate = true; }, E::seSuccess, 0},
      {"lone self-signed equal to the configured CA", {"self"}, kHost,
       [&](TQbSecurityOptions& o) { o.CACertificate = Cert("self"); }, E::seSuccess, 0},
      {"lone self-signed, another CA configured", {"self"}, kHost,
       [&](TQbSecurityOptions& o) { o.CACertificate = Cert("root"); }, E::seCertNotTrusted, kBadCertificate},
      {"configured CA, no bundle", {"good", "inter"}, kHost,
       [&](TQbSecurityOptions& o) {
         // With the bundle gone the configured CA is the one anchor left, so acceptance must come
         // from it.
         SystemRootStorage().SetKeychainPath(AnsiString(missing));
         o.CACertificate = Cert("root");
       },
       E::seSuccess, 0},
      {"configured CA that did not sign", {"stranger"}, kHost,
       [&](TQbSecurityOptions& o) { o.CACertificate = Cert("root"); }, E::seCertSignatureNotValid, kBadCertificate},
      {"trusted storage, no bundle", {"good", "inter"}, kHost,
       [&](TQbSecurityOptions& o) {
         // Here the trusted storage has to supply the anchor. trusted is declared before the table
         // and outlives the clients that point to it.
         SystemRootStorage().SetKeychainPath(AnsiString(missing));
         o.TrustedStorage = &trusted;
       },
       E::seSuccess, 0},
      {"server trusted", {"stranger"}, "other.example.test",
       [](TQbSecurityOptions& o) { o.TrustServerCertificate = true; }, E::seSuccess, 0},
      {"no verification wanted", {"expired"}, kHost,
       [](TQbSecurityOptions& o) { o.OnNeedVerifyCertificate = [](void*, bool& need) { need = false; }; },
       E::seSuccess, 0},
      {"callback clears the findings", {"stranger"}, kHost,
       [](TQbSecurityOptions& o) {
         // The callback gets the findings by reference and has the last word: with 0 written back,
         // a chain with an untrusted root is accepted.
         o.OnServerCertificateValidation = [](void*, TQbCertificate*, std::vector<TQbCertificate*>&,
                                              uint32_t& errors) { errors = 0; };
       },
       E::seSuccess, 0},
      {"revoked (by the callback) and expired, validity ignored", {"expired", "inter"}, kHost,
       [](TQbSecurityOptions& o) {
         // Ignoring the validity drops the finding of expiry but not the bit the callback adds. 1u
         // << 9 is 512, reported as a revoked certificate.
         o.IgnoreServerCertificateValidity = true;
         o.OnServerCertificateValidation = [](void*, TQbCertificate*, std::vector<TQbCertificate*>&,
                                              uint32_t& errors) { errors |= 1u << 9; };
       },
       E::seCertificateIsRevoked, kBadCertificate},
      {"no certificate", {}, kHost, nullptr, E::sePeerCertificateNotReceived, kDecodeError},
      {"DSA key", {"dsa", "inter"}, kHost, [](TQbSecurityOptions& o) { o.TrustServerCertificate = true; },
       E::seInvalidPublicKeyAlgorithm, kHandshakeFailure},
      {"1024-bit RSA key, 1024 bits required", {"weak", "inter"}, kHost,
       [](TQbSecurityOptions& o) { o.MinDHEKeyLength = 1024; }, E::seSuccess, 0},
      {"1024-bit RSA key, 2048 bits required", {"weak", "inter"}, kHost,
       [](TQbSecurityOptions& o) {
         // This limit applies to the RSA key of the certificate too. Trusting the server's
         // certificate does not waive it, so the 1024-bit key is still refused.
         o.MinDHEKeyLength = 2048;
         o.TrustServerCertificate = true;
       },
       E::seErrorPublicKeyLength, kInsufficientSecurity},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    // A former case may have pointed the shared storage at the missing bundle, so the path is
    // restored before Set runs.
    SystemRootStorage().SetKeychainPath(AnsiString(CA->Dir("bundle.pem")));
    TClient client{AnsiString(c.Host)};
    // Runs after the constructor, which fills Options, and before Receive, which judges by them.
    if (c.Set) c.Set(client.Options);
    TBytes alert;
    EXPECT_EQ(client.Receive(Chain(c.Chain), alert), c.Error);
    if (c.Error == E::seSuccess) {
      EXPECT_TRUE(alert.empty());
      ASSERT_NE(client.Hs().PeerCertificate(), nullptr);
      // The layer holds its own object parsed from the message, so the raw data are compared and
      // not the pointers. Chain[0] is the server's certificate even in the scrambled case, where
      // just the CAs are out of order.
      EXPECT_EQ(client.Hs().PeerCertificate()->GetRawData(), Cert(c.Chain[0])->GetRawData());
      // The session refers to the layer's object itself and does not hold a copy, which is why it
      // must be cleared when the layer goes.
      EXPECT_EQ(client.Session.PeerCertificate, client.Hs().PeerCertificate());
    } else {
      // Every refusal ends the connection: a fatal alert.
      EXPECT_EQ(alert, (TBytes{2, c.Alert}));
    }
  }
}

TEST_F(PeerCertificate, ARootSentAlongIsNoAnchorInAnyOrder) {
  // Both settings of OrderCertificateChain must give the same verdict: a root counts because it is
  // in the bundle, not because the peer sent it.
  for (bool order : {false, true}) {
    SCOPED_TRACE(order);
    TQbSecurityOptions options;
    options.OrderCertificateChain = order;
    std::vector<TQbCertificate*> untrusted = Chain({"stranger", "rogue"}), trusted = Chain({"good", "inter", "root"});
    // The whole bit set is compared, so the untrusted root, 1u << 14 or 16384, must be the single
    // finding.
    EXPECT_EQ(TQbTLSCertificateChain::VerifyChain(untrusted, options).Bits, 1u << 14);  // csUntrustedRoot
    EXPECT_EQ(TQbTLSCertificateChain::VerifyChain(trusted, options).Bits, 0u);
  }
}

// Connections on many threads share the bundle's anchors: the first checks
// race to read it, and the anchors' keys verify signatures at the same time.
TEST_F(PeerCertificate, ConcurrentChecksShareTheAnchors) {
  // Drops what earlier tests have loaded, so that the threads find the bundle unread and meet in
  // its first loading.
  FreeSystemRootStorage();
  SystemRootStorage().SetKeychainPath(AnsiString(CA->Dir("bundle.pem")));
  constexpr int kThreads = 4, kChecks = 5;
  // The threads just count successes, and the main thread compares the sum, 4 * 5 = 20, after
  // joining them.
  std::atomic<int> accepted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kChecks; ++i) {
        // Each thread has its own copies of the received certificates.
        auto good = CA->Load("good"), inter = CA->Load("inter");
        std::vector<TQbCertificate*> chain{good.get(), inter.get()};
        TQbSecurityOptions options;
        options.OrderCertificateChain = true;
        // No client hello is involved here, so the name to check is given directly in the options.
        options.IdentityDNSName = AnsiString(kHost);
        if (TQbTLSCertificateChain::VerifyChain(chain, options).Bits == 0) ++accepted;
      }
    });
  // The threads use accepted by reference, so they must be joined before it is read and before it
  // goes out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(accepted.load(), kThreads * kChecks);
}

TEST_F(PeerCertificate, TheSessionForgetsTheCertificateOfAFreedLayer) {
  // Declared outside the block so that it outlives the client and can be inspected after the layer
  // is freed.
  TQbSSLSessionInfo session;
  {
    TClient client{AnsiString(kHost)};
    // Replaces the client's own Session, which would be gone together with the client.
    client.Options.SessionInfo = &session;
    TBytes alert;
    ASSERT_EQ(client.Receive(Chain({"good", "inter"}), alert), E::seSuccess);
    EXPECT_NE(session.PeerCertificate, nullptr);
  }
  // The pointer led to a certificate owned by the layer; were it not reset, the session would keep
  // a dangling pointer.
  EXPECT_EQ(session.PeerCertificate, nullptr);
}

TEST_F(PeerCertificate, TheBundleStorageListsAndFindsItsCertificates) {
  TQbCryptoAPIStorage storage;
  // Read-only is the initial state. The AssignTo check at the end of this test depends on that.
  EXPECT_TRUE(storage.GetReadOnly());
  storage.SetKeychainPath(AnsiString(CA->Dir("bundle.pem")));
  TQbCertificateList* list = storage.GetCertificates();
  ASSERT_EQ(list->GetCount(), 1);  // the junk block is skipped
  EXPECT_EQ(list->GetCertificate(0)->GetRawData(), Cert("root")->GetRawData());
  // Looking up the issuer name of a certificate finds its issuer: inter was signed by root. An
  // unknown name and a null name both give null.
  EXPECT_EQ(storage.FindCertificateBySubject(Cert("inter")->GetIssuerName()), list->GetCertificate(0));
  EXPECT_EQ(storage.FindCertificateBySubject(Cert("stranger")->GetIssuerName()), nullptr);
  EXPECT_EQ(storage.FindCertificateBySubject(nullptr), nullptr);
  EXPECT_EQ(storage.GetKeys()->GetCount(), 0);

  // The same path keeps the list; another one reads anew.
  storage.SetKeychainPath(AnsiString(CA->Dir("bundle.pem")));
  // Comparing pointers shows that the list was not rebuilt. Once another path is set, list must no
  // longer be used.
  EXPECT_EQ(storage.GetCertificates(), list);
  const TBytes rogue = test::ReadFileBytes(CA->Dir("rogue.pem")), root = test::ReadFileBytes(CA->Dir("root.pem"));
  // PEM blocks may simply follow one another in a file, so two certificates make a bundle of two.
  CA->WriteText("two.pem", std::string(rogue.begin(), rogue.end()) + std::string(root.begin(), root.end()));
  storage.SetKeychainPath(AnsiString(CA->Dir("two.pem")));
  EXPECT_EQ(storage.GetCertificates()->GetCount(), 2);
  storage.SetKeychainPath(AnsiString(CA->Dir("no-such-bundle.pem")));
  // A bundle that cannot be found gives an empty list and not an error, so chains relying on it
  // end as untrusted.
  EXPECT_EQ(storage.GetCertificates()->GetCount(), 0);

  // Nothing is written, and there are no users or revocation lists.
  const auto error = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const EQbError& e) {
      return e.ErrorCode();
    }
    return E::seSuccess;
  };
  EXPECT_EQ(error([&] { storage.GetUsers(); }), E::seCryptoAPIStorageNotSupportUsers);
  EXPECT_EQ(error([&] { storage.GetCRLs(); }), E::seCryptoAPIStorageNotSupportCRLs);
  EXPECT_EQ(error([&] { storage.Save(Cert("root")); }), E::seChangingReadOnlyStorage);
  EXPECT_EQ(error([&] { storage.DeleteStorage(); }), E::seChangingReadOnlyStorage);
  // With the flag off, Save gets past the read-only check but is still not implemented for this
  // storage, so a different error comes back.
  storage.SetReadOnly(false);
  EXPECT_EQ(error([&] { storage.Save(Cert("root")); }), E::seNotOverriddenMethod);

  TQbCryptoAPIStorage copy;
  storage.AssignTo(copy);
  EXPECT_EQ(copy.GetKeychainPath(), storage.GetKeychainPath());
  // A new storage starts out read-only, so false here proves that AssignTo carried the flag over.
  EXPECT_FALSE(copy.GetReadOnly());
}

// Rules over the whole chain: name constraints of every CA (the anchor
// included) bind the certificates below it, a CA's extended key usage must
// allow server authentication, and every CA key (the anchor's included) must
// reach the RSA floor. Each chain is judged by openssl verify as well, which
// must agree.
TEST(PeerCertificateChainRules, NameConstraintsPurposesAndKeySizesAlongTheChain) {
  // A CA of its own and not the fixture's, because root, inter and leaf are made anew under the
  // same names for each case.
  test::TTestCA ca;
  // The leaf has both a DNS name and an address, so a constraint on either kind can refuse it even
  // if the other kind is allowed.
  const std::string leafNames = "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
  const std::string leafExt = std::string(test::kLeafExt) + leafNames;
  const std::string caExt = test::kCAExt;
  const struct {
    const char* Case;
    std::string RootExt;   // the anchor's extensions
    const char* RootKey;
    std::string InterExt;  // the intermediate's extensions
    const char* InterKey;
    std::string LeafExt;
    const char* LeafKey;
    const char* Host;
    // The verdict expected of both openssl verify and the engine. Error and Said concern the
    // engine alone.
    bool Accepted;
    E Error;
    // An empty string is found in any message, so accepted cases pass this check without a text.
    const char* Said;  // a part of the message
  } cases[] = {
      {"plain chain", caExt, "ec", caExt, "ec", leafExt, "ec", "localhost", true, E::seSuccess, ""},
      {"permitted subtrees, not critical, name outside", caExt, "ec",
       caExt + "nameConstraints=permitted;DNS:.example.org,permitted;IP:10.0.0.0/255.0.0.0\n", "ec", leafExt, "ec",
       "localhost", false, E::seCertCANotValid, "the DNS name 'localhost', outside the DNS names"},
      {"permitted subtrees, address outside", caExt, "ec",
       caExt + "nameConstraints=permitted;DNS:localhost,permitted;IP:10.0.0.0/255.0.0.0\n", "ec", leafExt, "ec",
       "localhost", false, E::seCertCANotValid, "the address 127.0.0.1, outside the addresses"},
      {"excluded subtrees, not critical", caExt, "ec",
       caExt + "nameConstraints=excluded;DNS:localhost,excluded;IP:127.0.0.0/255.0.0.0\n", "ec", leafExt, "ec",
       "localhost", false, E::seCertCANotValid, "which the name constraints of the CA certificate 'CN=inter"},
      {"excluded address only", caExt, "ec", caExt + "nameConstraints=excluded;IP:127.0.0.0/255.0.0.0\n", "ec",
       leafExt, "ec", "localhost", false, E::seCertCANotValid, "exclude (127.0.0.0/8)"},
      {"critical constraints, names inside", caExt, "ec",
       caExt + "nameConstraints=critical,permitted;DNS:localhost,permitted;IP:127.0.0.0/255.0.0.0\n", "ec",
       leafExt, "ec", "localhost", true, E::seSuccess, ""},
      {"critical constraints, subdomain inside", caExt, "ec",
       caExt + "nameConstraints=critical,permitted;DNS:example.org\n", "ec",
       std::string(test::kLeafExt) + "subjectAltName=DNS:db.example.org\n", "ec", "db.example.org", true,
       E::seSuccess, ""},
      {"critical constraints, look-alike outside", caExt, "ec",
       caExt + "nameConstraints=critical,permitted;DNS:example.org\n", "ec",
       std::string(test::kLeafExt) + "subjectAltName=DNS:db.badexample.org\n", "ec", "db.badexample.org", false,
       E::seCertCANotValid, "'db.badexample.org'"},
      {"constraints of the anchor bind the leaf", caExt + "nameConstraints=critical,permitted;DNS:.example.org\n",
       "ec", caExt, "ec", leafExt, "ec", "localhost", false, E::seCertCANotValid, "CA certificate 'CN=root"},
      {"intermediate for client authentication only", caExt, "ec", caExt + "extendedKeyUsage=clientAuth\n", "ec",
       leafExt, "ec", "localhost", false, E::seCertKeyUsageNotValid, "does not allow server authentication"},
      {"intermediate for code signing only", caExt, "ec", caExt + "extendedKeyUsage=codeSigning\n", "ec", leafExt,
       "ec", "localhost", false, E::seCertKeyUsageNotValid, "'CN=inter"},
      {"intermediate for server and client authentication", caExt, "ec",
       caExt + "extendedKeyUsage=serverAuth,clientAuth\n", "ec", leafExt, "ec", "localhost", true, E::seSuccess,
       ""},
      {"1024-bit RSA intermediate", caExt, "ec", caExt, "rsa", leafExt, "rsa2048", "localhost", false,
       E::seErrorPublicKeyLength, "intermediate CA certificate 'CN=inter"},
      {"1024-bit RSA anchor", caExt, "rsa", caExt, "rsa2048", leafExt, "rsa2048", "localhost", false,
       E::seErrorPublicKeyLength, "has a 1024-bit RSA key"},
      {"2048-bit RSA all along", caExt, "rsa2048", caExt, "rsa2048", leafExt, "rsa2048", "localhost", true,
       E::seSuccess, ""},
  };
  // One key of each kind for each place in the chain, made once.
  std::set<std::string> made;
  // Keeps a key file per place and kind, such as inter-rsa2048, and puts it to use under the plain
  // name inter. The name enters made after success alone, so a failed key is not taken for an
  // existing one.
  const auto key = [&](const std::string& name, const std::string& kind) {
    const std::string file = name + "-" + kind;
    if (!made.count(file)) {
      if (!ca.Key(file, kind)) return false;
      made.insert(file);
    }
    return ca.UseKey(name, file);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    // Evaluated from left to right: root has to exist before it signs inter, and inter before it
    // signs leaf. The files of the case before are replaced.
    ASSERT_TRUE(key("root", c.RootKey) && ca.Root("root", c.RootExt) && key("inter", c.InterKey) &&
                ca.Issue("inter", "root", c.InterExt) && key("leaf", c.LeafKey) &&
                ca.Issue("leaf", "inter", c.LeafExt))
        << "openssl could not make the chain";
    // Level 2 asks for 112 bits of security, which means RSA keys of at least 2048 bits, the same
    // floor as MinDHEKeyLength below. The purpose and host options make openssl check what the
    // engine checks for a server.
    const bool opensslAccepts =
        test::Shell("openssl verify -auth_level 2 -purpose sslserver -verify_hostname " + std::string(c.Host) +
                    " -CAfile '" + ca.Dir("root.pem") + "' -untrusted '" + ca.Dir("inter.pem") + "' '" +
                    ca.Dir("leaf.pem") + "'");
    // Tests the table itself: a wrong expectation shows up here, apart from a wrong verdict of the
    // engine.
    EXPECT_EQ(opensslAccepts, c.Accepted) << "openssl verify disagrees with the table";
    auto root = ca.Load("root"), inter = ca.Load("inter"), leaf = ca.Load("leaf");
    TClient client{AnsiString(c.Host)};
    // A plain pointer into root, which is declared before client and therefore outlives it.
    client.Options.CACertificate = root.get();
    client.Options.MinDHEKeyLength = 2048;
    TBytes alert;
    E error = E::seSuccess;
    std::string message;
    // The exception is caught here and not through TClient::Receive, because Receive returns the
    // error code but not the message text.
    try {
      TQbCertificateList list(nullptr);
      // The leaf goes first, then its issuer. The root is not sent, since the client has it as its
      // configured CA.
      list.Add(leaf->Clone().release(), false);
      list.Add(inter->Clone().release(), false);
      THandshakeMessage out;
      out.Init(TQbHandshakeType::htCertificate);
      client.Hs().Service().WriteCertificateMessage(out, &list);
      out.Complete();
      TBytes bytes(out.Data().begin(), out.Data().begin() + out.WriteOffset);
      THandshakeMessage in(bytes, 0);
      client.Hs().ProcessCertificate(in);
    } catch (const EQbError& e) {
      error = e.ErrorCode();
      message = WideToUtf8(e.Message());
    }
    EXPECT_EQ(error, c.Error) << message;
    // Ties the two expected columns together: a row marked as accepted must name seSuccess, and a
    // refused one some other error.
    EXPECT_EQ(error == E::seSuccess, c.Accepted);
    EXPECT_NE(message.find(c.Said), std::string::npos) << message;
  }
}

// The messages of a refused certificate name it and say what happened.
TEST_F(PeerCertificate, MessagesNameTheCertificateAndWhatHappened) {
  // Processes the chain and returns the text of the refusal, or an empty string if the chain was
  // accepted. As the expected parts are not empty, an unexpected acceptance fails the test.
  const auto messageOf = [&](const std::vector<std::string>& names,
                             const std::function<void(TQbSecurityOptions&)>& set) {
    TClient client{AnsiString(kHost)};
    if (set) set(client.Options);
    TQbCertificateList list(nullptr);
    for (const auto& n : names) list.Add(Cert(n)->Clone().release(), false);
    THandshakeMessage out;
    out.Init(TQbHandshakeType::htCertificate);
    client.Hs().Service().WriteCertificateMessage(out, &list);
    out.Complete();
    TBytes bytes(out.Data().begin(), out.Data().begin() + out.WriteOffset);
    THandshakeMessage in(bytes, 0);
    try {
      client.Hs().ProcessCertificate(in);
    } catch (const EQbError& e) {
      return WideToUtf8(e.Message());
    }
    return std::string();
  };
  // Each part of Said must occur somewhere in the message. The expired text stops after "the clock
  // says ", because what follows changes with the time of the run.
  const struct {
    const char* Case;
    std::vector<std::string> Chain;
    std::function<void(TQbSecurityOptions&)> Set;
    std::vector<std::string> Said;
  } cases[] = {
      {"expired", {"expired", "inter"}, nullptr,
       {"not within its validity period", "the server's certificate '",
        "it expired: it is valid from 2020-01-01 00:00:00 to 2020-02-01 00:00:00 (UTC), and the clock says ",
        "the server needs a new certificate"}},
      {"short key", {"weak", "inter"},
       [](TQbSecurityOptions& o) {
         // The certificate is trusted outright, so the key length is what remains to refuse it and
         // to shape the message.
         o.MinDHEKeyLength = 2048;
         o.TrustServerCertificate = true;
       },
       {"The server's certificate '", "has a 1024-bit RSA key, shorter than the 2048 bits required"}},
      {"wrong name", {"elsewhere", "inter"}, nullptr,
       {"The certificate does not name the server's host", "the host asked for is 'db.example.test'"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    const std::string message = messageOf(c.Chain, c.Set);
    for (const std::string& part : c.Said) EXPECT_NE(message.find(part), std::string::npos) << message;
  }
}

TEST_F(PeerCertificate, EveryCertificateOfTheCAFileAnchors) {
  // The configured CA file held another CA first and the chain's root second.
  for (bool rootFirst : {false, true}) {
    SCOPED_TRACE(rootFirst);
    TClient client{AnsiString(kHost)};
    // The CAs of one file are spread over two options, the first in CACertificate and the others
    // in MoreCACertificates. The loop swaps them, so neither place may be overlooked.
    client.Options.CACertificate = rootFirst ? Cert("root") : Cert("rogue");
    client.Options.MoreCACertificates = {rootFirst ? Cert("rogue") : Cert("root")};
    // Without the bundle, just the configured CAs can anchor the chains below.
    SystemRootStorage().SetKeychainPath(AnsiString(CA->Dir("no-such-bundle.pem")));
    TBytes alert;
    EXPECT_EQ(client.Receive(Chain({"good", "inter"}), alert), E::seSuccess);
    // A second client with the same anchors, because each TClient plays one connection and keeps
    // the certificate it received.
    TClient stranger{AnsiString(kHost)};
    stranger.Options.CACertificate = client.Options.CACertificate;
    stranger.Options.MoreCACertificates = client.Options.MoreCACertificates;
    // A chain of the other CA's is anchored as well; one of neither is not.
    EXPECT_EQ(stranger.Receive(Chain({"stranger"}), alert), E::seSuccess);
    TClient none{AnsiString(kHost)};
    // The counter-check: inter2 signed neither stranger nor its issuer rogue, so the chain must be
    // refused.
    none.Options.CACertificate = Cert("inter2");
    EXPECT_NE(none.Receive(Chain({"stranger"}), alert), E::seSuccess);
  }
}

TEST(SystemRootStorage, ReadsTheSystemBundle) {
  // An absent or empty system bundle makes the test skip, as the machine has nothing to read.
  if (!test::ReadFileBytes(TQbCryptoAPIStorage::DefaultBundlePath).size())
    GTEST_SKIP() << "no system CA bundle here";
  TQbCryptoAPIStorage storage;
  // No path was set, so the storage reads its default bundle. The count is a loose floor, as the
  // number of roots differs from system to system.
  EXPECT_GT(storage.GetCertificates()->GetCount(), 50);
}

}  // namespace
}  // namespace ombrix
