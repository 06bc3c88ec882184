// The TLS client's options: the security options' Use... switches are the
// presence of extensions in the list they are bound to; the client options
// reach a client in one step (refused once it is secure: SSLClientTest); and
// the revocation check of the server's certificate against openssl s_server:
// the list comes from the download hook, or from the client's own event when
// downloads are off, and nothing is asked when the check is disabled.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "OpenSSLPeer.h"
#include "security/crypto/QbErrors.h"
#include "security/pki/Kelvane.h"
#include "security/pki/KelvaneCRL.h"
#include "security/pki/KelvaneStorage.h"
#include "security/tls/QbCipherSuites.h"
#include "security/tls/QbHelloExtensions.h"
#include "security/tls/QbSSLClient.h"

namespace ombrix {
namespace {

// The classes in the list, in order.
std::vector<TTLSHelloExtensionClassRef> Classes(const TTLSHelloExtensions& list) {
  std::vector<TTLSHelloExtensionClassRef> out;
  for (int32_t i = 0; i < list.Count(); ++i) out.push_back(list.Extensions(i)->ClassType());
  return out;
}

TEST(SSLSecurityOptions, SwitchesAreExtensionsOfTheBoundList) {
  // The list is declared before the options bound to it, so it outlives them.
  TTLSHelloExtensions list;
  TQbSSLSecurityOptions options(&list);
  // Binding alone fills the empty list with the three extensions that are on by default, in this
  // order.
  EXPECT_EQ(Classes(list), (std::vector<TTLSHelloExtensionClassRef>{
                               TTLSExtendedMasterSecretExtension::ClassRef(),
                               TTLSRenegotiationIndicationExtension::ClassRef(),
                               TTLSSignatureAlgorithmsExtension::ClassRef()}));
  EXPECT_TRUE(options.AllowLoadCRLByHttp);
  EXPECT_FALSE(options.GetUseSecureSessionResumption());

  // Turning on a switch that is already on must not add a second extension, and turning it off
  // twice must be harmless: the count goes 3, 3, 2, 2.
  options.SetUseSignatureAlgorithmsExtension(true);
  EXPECT_EQ(list.Count(), 3);
  options.SetUseSignatureAlgorithmsExtension(false);
  options.SetUseSignatureAlgorithmsExtension(false);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_FALSE(options.GetUseSignatureAlgorithmsExtension());
  options.SetUseSignatureAlgorithmsExtension(true);
  ASSERT_NE(list.Find<TTLSSignatureAlgorithmsExtension>(), nullptr);
  // The extension removed above comes back as a new one, already filled with algorithms and not
  // empty.
  EXPECT_GT(list.Find<TTLSSignatureAlgorithmsExtension>()->Count(), 0);

  // Assigned into options bound to another list: that list follows.
  options.SetUseSecureSessionResumption(true);
  options.SetUseExtendedMasterSecret(false);
  options.TrustServerCertificate = true;
  options.ServerCertDN = "CN=db";
  TTLSHelloExtensions other;
  TQbSSLSecurityOptions copy(&other);
  // The constructor has already put the extended master secret extension into the second list.
  // Assign therefore has to remove extensions as well as add them.
  copy.Assign(options);
  EXPECT_NE(other.Find<TTLSSessionTicketExtension>(), nullptr);
  EXPECT_EQ(other.Find<TTLSExtendedMasterSecretExtension>(), nullptr);
  EXPECT_TRUE(copy.TrustServerCertificate);
  EXPECT_EQ(copy.ServerCertDN, "CN=db");

  // Without a list the switches would have nowhere to live, so a null one is refused at
  // construction.
  EXPECT_THROW(TQbSSLSecurityOptions(nullptr), EQbError);
}

// The default suites: the TLS 1.3 suites first, the AEAD suites before the
// CBC ones (the AEAD-only form stops there), no 3DES, RC4, DES or anonymous
// suite; appended to what a list holds; the check wants exactly the list.
TEST(SSLClientOptions, DefaultCipherSuites) {
  TQbSSLCipherAlgorithmArray all, aead;
  InitDefaultCipherSuites(all, false);
  InitDefaultCipherSuites(aead, true);
  ASSERT_EQ(all.size(), 29u);
  ASSERT_EQ(aead.size(), 11u);
  // The AEAD-only list must be exactly the first 11 entries of the full one, which leaves 18 CBC
  // suites after them.
  EXPECT_TRUE(std::equal(aead.begin(), aead.end(), all.begin()));
  for (size_t i = 0; i < all.size(); ++i) {
    const AnsiString name = TCipherSuites::CipherAlgorithmToName(all[i]);
    SCOPED_TRACE(name);
    const TCipherDefinition& d = SSLCipherDefinitions(all[i]);
    // Checks both directions: the first three suites allow TLS 1.3 and nothing else, and no later
    // suite is limited to it.
    EXPECT_EQ(d.AllowedProtocols == TQbSSLProtocols{TQbSSLProtocol::spTls13}, i < 3);
    if (i < 11) {
      EXPECT_EQ(d.CipherMode, TCipherMode::cmGCM);
    }
    EXPECT_NE(d.CipherMode, TCipherMode::cmECB);  // RC4
    EXPECT_GE(d.KeySize, 16);                      // DES
    EXPECT_NE(d.IVSize, 8);                        // DES and 3DES: 8-byte blocks
    EXPECT_EQ(name.find("ANON"), AnsiString::npos);
    // A suite listed twice would be counted twice here.
    EXPECT_EQ(std::count(all.begin(), all.end(), all[i]), 1);
  }
  EXPECT_EQ(TQbSSLClient::DefaultCipherSuites(), all);

  TQbSSLCipherAlgorithmArray appended{TQbSSLCipherAlgorithm::caRSA_3DES_168_CBC_SHA};
  InitDefaultCipherSuites(appended, true);
  // The suite already held stays in front and the 11 AEAD suites follow it, 12 in all.
  ASSERT_EQ(appended.size(), 12u);
  EXPECT_EQ(appended[0], TQbSSLCipherAlgorithm::caRSA_3DES_168_CBC_SHA);

  TQbSSLCipherAlgorithmArray swapped = all;
  // Both entries are AEAD suites, so the set stays the same and only the order differs. That alone
  // must make the list no longer the default.
  std::swap(swapped[4], swapped[5]);
  struct {
    const char* Name;
    const TQbSSLCipherAlgorithmArray* List;
    bool AeadOnly;
    bool Default;
  } cases[] = {{"all", &all, false, true},       {"all as AEAD only", &all, true, false},
               {"AEAD only", &aead, true, true}, {"AEAD only as all", &aead, false, false},
               {"two swapped", &swapped, false, false}, {"appended", &appended, true, false}};
  for (const auto& c : cases) EXPECT_EQ(CheckDefaultCipherSuites(*c.List, c.AeadOnly), c.Default) << c.Name;
  // An empty list does not count as the default.
  EXPECT_FALSE(CheckDefaultCipherSuites(TQbSSLCipherAlgorithmArray(), false));

  TQbSSLCipherSuites collection(nullptr);
  InitDefaultCipherSuites(collection, false);
  EXPECT_EQ(collection.GetCipherSuites(), all);
  EXPECT_TRUE(CheckDefaultCipherSuites(collection, false));
  // Overwrites the first entry. The check can fail only because a different suite leads the
  // default list, so a change to that order may call for another suite here.
  collection.SetCipherSuites(0, TQbSSLCipherAlgorithm::caAES_128_GCM_SHA256);
  EXPECT_FALSE(CheckDefaultCipherSuites(collection, false));
}

TEST(SSLClientOptions, ReachTheClientInOneStep) {
  TQbSSLClientOptions options;
  EXPECT_EQ(options.CipherSuites, TQbSSLClient::DefaultCipherSuites());
  options.CipherSuites = {TQbSSLCipherAlgorithm::caECDHE_RSA_AES_128_GCM_SHA256};
  options.Protocols = TQbSSLProtocols{TQbSSLProtocol::spTls12};
  options.IgnoreServerCertificateConstraints = true;
  options.DisableCRLValidation = true;
  options.ServerName = "db.example";
  options.UseSecureSessionResumption = true;
  // The handler captures this flag by reference. It is copied from options to copy and on to the
  // client, and calling it at the end proves that the very same handler arrived.
  bool asked = false;
  options.OnObtainCRL = [&](void*, const TQbGeneralNames*, bool, TQbCRL*&) { asked = true; };
  auto alpn = std::make_unique<TTLSApplicationLayerProtocolNegotiationExtension>();
  alpn->ProtocolNames = {"h2"};
  // The list takes ownership and the local pointer is empty afterwards, so later checks look the
  // extension up by class.
  options.HelloExtensions().Add(std::move(alpn));
  TQbMemoryStorage storage;
  options.Storage = &storage;
  options.ClientCertificateName = "mine";
  options.CACertificateName = "our ca";

  // Copied between option objects, extensions and events included.
  TQbSSLClientOptions copy;
  copy.Assign(options);
  ASSERT_NE(copy.HelloExtensions().Find<TTLSApplicationLayerProtocolNegotiationExtension>(), nullptr);
  EXPECT_EQ(copy.CipherSuites, options.CipherSuites);
  EXPECT_EQ(copy.ServerName, "db.example");
  ASSERT_TRUE(copy.OnObtainCRL);

  TQbSSLClient client;
  // Taken before the assignment, because the client starts with extensions of its own.
  const int32_t before = client.HelloExtensions().Count();
  client.AssignOptions(copy);
  EXPECT_EQ(client.GetCipherSuites(), options.CipherSuites);
  EXPECT_TRUE(client.GetProtocols() == options.Protocols);
  EXPECT_TRUE(client.GetSecurityOptions().IgnoreServerCertificateConstraints);
  EXPECT_TRUE(client.GetSecurityOptions().DisableCRLValidation);
  EXPECT_EQ(client.GetSecurityOptions().ServerName, "db.example");
  EXPECT_TRUE(client.GetSecurityOptions().GetUseSecureSessionResumption());
  // The storage travels as a pointer, so the client must report the same object and not a copy of
  // it.
  EXPECT_EQ(client.GetStorage(), &storage);
  EXPECT_EQ(client.GetCertName(), "mine");
  EXPECT_EQ(client.GetCACertName(), "our ca");
  // The options' extension joins the client's; the client's own stay.
  EXPECT_EQ(client.HelloExtensions().Count(), before + 2);
  auto* taken = client.HelloExtensions().Find<TTLSApplicationLayerProtocolNegotiationExtension>();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->ProtocolNames, std::vector<AnsiString>{"h2"});
  TQbCRL* crl = nullptr;
  // Stops the test here if no handler arrived, since calling an empty function object would throw.
  ASSERT_TRUE(client.OnObtainCRL);
  client.OnObtainCRL(&client, nullptr, false, crl);
  EXPECT_TRUE(asked);
}

// A CA, a sound and a revoked server certificate whose distribution point is
// an address nobody serves, and the CA's revocation list (DER).
class TRevocationPKI : public test::TOpenSSLFolder {
public:
  TRevocationPKI() : test::TOpenSSLFolder("ombrix_crl") {
    // The steps are chained with &&, so the first failing command ends the script and later files
    // are missing. The index and the CRL number file have to exist before openssl ca can revoke or
    // issue a list. The server extensions name localhost, the host the client connects to, and the
    // distribution point.
    std::string script =
        "printf '[ca]\\ndefault_ca=d\\n[d]\\ndatabase=index.txt\\ncrlnumber=crlnumber\\ndefault_md=sha256\\n"
        "default_crl_days=2\\n' > ca.cnf && touch index.txt && echo 1000 > crlnumber && "
        "printf 'basicConstraints=critical,CA:FALSE\\nkeyUsage=critical,digitalSignature,keyEncipherment\\n"
        "extendedKeyUsage=serverAuth\\nsubjectAltName=DNS:localhost,IP:127.0.0.1\\n"
        "crlDistributionPoints=URI:" + std::string(Address()) + "\\n' > server.ext && "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3 -subj '/CN=Ombrix CRL CA' "
        "-keyout ca.key -out ca.pem -addext basicConstraints=critical,CA:TRUE "
        "-addext keyUsage=critical,keyCertSign,cRLSign && ";
    // Both certificates are made by the same commands with the same CA and extensions, so apart
    // from name, key and serial they differ only in being revoked.
    for (const char* n : {"sound", "revoked"})
      script += std::string("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=") + n +
                " -keyout " + n + ".key -out " + n + ".csr && openssl x509 -req -in " + n +
                ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile server.ext -out " + n + ".pem && ";
    // Revoking must come before -gencrl, because the list is generated from the index that -revoke
    // updates. The conversion to DER comes last and gives the file that the hook and the test
    // read.
    script += "openssl ca -config ca.cnf -keyfile ca.key -cert ca.pem -revoke revoked.pem && "
              "openssl ca -config ca.cnf -keyfile ca.key -cert ca.pem -gencrl -out crl.pem && "
              "openssl crl -in crl.pem -outform DER -out crl.der";
    Run(script);
  }
  // Used both in the certificates and by the hook to recognise a request, so the two cannot drift
  // apart.
  static const char* Address() { return "http://127.0.0.1:9/ombrix-test.crl"; }
};

TRevocationPKI& RevocationPKI() {
  // Created on first use and shared by all cases, so the keys and certificates are generated once
  // per test run.
  static TRevocationPKI pki;
  return pki;
}

// The key store's cache in a fresh HOME for one case; downloads go to the
// hook, which serves the test's list and counts the requests.
class TRevocationCase {
public:
  TRevocationCase() {
    // The old value is copied because setenv may invalidate the pointer from getenv. FHad
    // separates an unset HOME from an empty one, so the destructor can restore either.
    const char* home = std::getenv("HOME");
    FHad = home != nullptr;
    if (home) FOld = home;
    ::setenv("HOME", FHome.Path("").c_str(), 1);
    // The key store is restarted after HOME has changed so that it uses the new folder. Otherwise
    // a list cached by an earlier case could be found, and the expected single download would not
    // take place.
    FiniKelvane();
    InitKelvane();
    const std::string der = test::ReadFile(RevocationPKI().Path("crl.der"));
    // The hook keeps its own copy of the list but points back to this object for the counter, so
    // it must be removed before the object goes.
    SetCRLDownloadHook([this, body = TBytes(der.begin(), der.end())](const TQbCRLDownloadRequest& request) {
      // Counted before the address is checked, so a request for a wrong address also shows up in
      // the total.
      ++Requests;
      if (request.Address != TRevocationPKI::Address()) throw Exception("HTTP 404 Not Found");
      return body;
    });
  }
  ~TRevocationCase() {
    // The hook goes first because it refers to this object. The store is restarted once HOME is
    // restored, and the temporary folder is a member, so it still exists while the store shuts
    // down.
    SetCRLDownloadHook(nullptr);
    if (FHad)
      ::setenv("HOME", FOld.c_str(), 1);
    else
      ::unsetenv("HOME");
    FiniKelvane();
    InitKelvane();
  }
  std::atomic<int> Requests{0};

private:
  test::TOpenSSLFolder FHome{"ombrix_crl_home"};
  std::string FOld;
  bool FHad = false;
};

TEST(SSLClientRevocation, ServerCertificateIsCheckedAgainstTheList) {
  ASSERT_TRUE(RevocationPKI().Ok()) << "openssl could not make the revocation test files";
  // Lives outside the loop and serves both event cases. The handler lends its address, and
  // ownership stays with the test.
  TQbCRL list;
  list.ImportFrom(AnsiString(RevocationPKI().Path("crl.der")));
  enum class Source { Download, Event, Disabled };
  // The revoked certificate is refused with either source but accepted once the check is disabled,
  // which shows that revocation is the reason for the refusal. The sound one passes with both
  // sources, so the check does not refuse everything.
  struct {
    const char* Certificate;
    Source From;
    bool Accepted;
    int Downloads;  // -1: not counted
  } cases[] = {
      {"sound", Source::Download, true, 1},     {"revoked", Source::Download, false, 1},
      {"revoked", Source::Event, false, 0},     {"sound", Source::Event, true, 0},
      {"revoked", Source::Disabled, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Certificate) + " list by " +
                 (c.From == Source::Download ? "download" : c.From == Source::Event ? "event" : "nobody"));
    // Declared before the client, so the client is destroyed while the hook and the temporary
    // store are still in place.
    TRevocationCase revocation;
    const std::string output = RevocationPKI().Path(std::string("server_") + c.Certificate + ".txt");
    int port = 0;
    const auto server = test::StartSServer({"-cert", RevocationPKI().Path(std::string(c.Certificate) + ".pem"), "-key",
                                            RevocationPKI().Path(std::string(c.Certificate) + ".key"), "-tls1_2"},
                                           output, port);
    ASSERT_GT(port, 0) << test::ReadFile(output);
    // A plain TCP connection shows that the server is listening before the client tries. It is
    // closed at once and takes no part in the handshake.
    const int probe = test::ConnectLoopback(port, 5000);
    ASSERT_GE(probe, 0) << test::ReadFile(output);
    ::close(probe);

    TQbSSLClient client;
    client.SetHostName(u"localhost");
    client.SetPort(port);
    client.Timeout = 20;
    // With the CA loaded and the host name matching the certificate, neither trust nor name should
    // cause a refusal, which leaves revocation to decide.
    client.LoadCACertificate(AnsiString(RevocationPKI().Path("ca.pem")));
    int asked = 0;
    if (c.From == Source::Event) {
      // With downloads off the client has to ask the event. The hook stays installed, so an
      // unwanted download would raise the count above the expected 0.
      client.EditSecurityOptions().AllowLoadCRLByHttp = false;
      client.OnObtainCRL = [&](void* sender, const TQbGeneralNames*, bool, TQbCRL*& crl) {
        EXPECT_EQ(sender, &client);
        ++asked;
        crl = &list;
      };
    }
    client.EditSecurityOptions().DisableCRLValidation = c.From == Source::Disabled;
    std::string failure;
    // A refusal arrives as an exception from connecting or from switching to secure mode. It is
    // caught and kept as text so that the remaining checks and the disconnect still run.
    try {
      client.Connect();
      client.SetIsSecure(true);
    } catch (const Exception& e) {
      failure = e.what();
    }
    EXPECT_EQ(failure.empty(), c.Accepted) << failure;
    EXPECT_EQ(revocation.Requests.load(), c.Downloads);
    // Checks whether the event was asked, not how often. In the download and disabled cases no
    // handler is set, so the count stays 0.
    EXPECT_EQ(asked > 0, c.From == Source::Event);
    client.Disconnect();
  }
}

}  // namespace
}  // namespace ombrix
