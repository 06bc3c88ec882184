// Chains of a small CA made by openssl, judged by the client's check of the
// server's Certificate message and by `openssl verify -x509_strict -purpose
// sslserver -verify_hostname`, which must agree: name constraints of every
// form (DNS names, addresses, directory names, e-mail addresses, URIs) with
// their matching rules, DNS names with a trailing dot, the leaf's extended
// key usage, and the paths a CA
// file with several certificates makes (intermediates in the file, an
// expired copy of the root beside the valid one).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "LayersTestUtil.h"
#include "common/OracleShell.h"
#include "security/pki/KelvaneCertificate.h"
#include "security/tls/QbHelloExtensions.h"
#include "security/tls/QbLayersHandshake.h"
#include "security/tls/QbLayersProtocol.h"

namespace ombrix {
namespace chainpaths {

using E = TQbErrorCode;

// A handshake layer whose hooks are all empty, so that building a record layer starts nothing by
// itself. Judge can then write a Certificate message and hand it straight to ProcessCertificate,
// with no other handshake message sent or answered before it.
class TPathsLayer final : public TCustomHandshakeLayer {
public:
  using TCustomHandshakeLayer::TCustomHandshakeLayer;
  void MakeClientHelloMessage() override {}
  // The class record is a function-local static, made on the first call and kept until the program
  // ends, so the pointer stays valid for a record layer made from it. Its factory builds a
  // TPathsLayer, which is what makes the cast in Judge correct.
  static THandshakeLayerClassRef ClassRef() {
    static const THandshakeLayerClass cls{"TPathsLayer", [](TRecordLayer& layer, TQbSecurityOptions& options) {
                                            return std::unique_ptr<THandshakeLayer>(new TPathsLayer(layer, options));
                                          }};
    return &cls;
  }

protected:
  void InternalProcessMessage(THandshakeMessage&) override {}
  void ReplyToMessage(TQbHandshakeType) override {}
  void MakeHelloRequestMessage() override {}
};

// Keys and certificates made with openssl ca in a private folder; subjects
// and dates as given.
class TChainMaker {
public:
  // Lays out what openssl ca reads before it signs anything: a database of issued certificates,
  // the next serial number and a configuration. FDir is already constructed when this body runs,
  // so its path can go into the configuration text.
  TChainMaker() {
    Write("index.txt", "");
    // The serial is hexadecimal, and openssl ca raises it after each certificate it issues.
    // Certificates of one maker therefore differ in serial even when they share subject, issuer
    // and key, as root and oldroot do in the last test.
    Write("serial", "2000\n");
    // unique_subject = no lets one subject be issued more than once, which the tables need: many
    // rows sign another /CN=inter. The policy names the common name alone; -preserveDN in Make
    // keeps the other parts of a subject, such as O and C, in the order given. The [dn] section
    // can stay empty because -subj supplies the subject.
    Write("ca.cnf",
          "[ca]\ndefault_ca = d\n[d]\ndatabase = " + Dir("index.txt") + "\nnew_certs_dir = " + FDir.Path() +
              "\nserial = " + Dir("serial") +
              "\npolicy = p\nunique_subject = no\ndefault_md = sha256\n[p]\ncommonName = optional\n"
              "[req]\ndistinguished_name = dn\n[dn]\n");
  }
  std::string Dir(const std::string& name) const { return FDir / name; }
  void Write(const std::string& name, const std::string& text) const {
    test::WriteFileBytes(Dir(name), TBytes(text.begin(), text.end()));
  }
  // Writes name.key, the file that Make looks up under the same name both for the subject and for
  // the issuer. Returns false when openssl fails, so callers can chain it with Make in one
  // assertion.
  bool Key(const std::string& name) const {
    return test::Shell("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out '" + Dir(name + ".key") +
                       "'");
  }
  // name.pem for name.key with the subject, signed by issuer (itself when
  // it is name); ext is the [v3] section, dates "" for 30 days from now.
  bool Make(const std::string& name, const std::string& issuer, const std::string& subject, const std::string& ext,
            const std::string& dates = "") const {
    // The ext text is placed right after the section heading, so it may open further sections at
    // its end. The name constraints test does this for the sections its dirName values refer to.
    Write(name + ".ext", "[v3]\n" + ext);
    // A self-signed certificate has no issuer file yet, since its own .pem is what this call is
    // making. So -cert is left out and -selfsign is used with the certificate's own key.
    const bool self = issuer == name;
    // Works in two steps: a request carries the subject and the key, then openssl ca signs it with
    // the issuer's key. The issuer's .pem and .key must exist before this call unless the
    // certificate signs itself. -batch keeps openssl from asking questions, and -notext leaves
    // only the PEM block in the output. A dates value that is not empty is passed on as raw
    // options, for example -startdate and -enddate with their times. Arguments stand in single
    // quotes, so a subject must not contain one.
    return test::Shell("openssl req -new -key '" + Dir(name + ".key") + "' -subj '" + subject + "' -config '" +
                       Dir("ca.cnf") + "' -out '" + Dir(name + ".csr") + "'") &&
           test::Shell("openssl ca -batch -notext -preserveDN -config '" + Dir("ca.cnf") + "' " +
                       (self ? "-selfsign " : "-cert '" + Dir(issuer + ".pem") + "' ") + "-keyfile '" +
                       Dir(issuer + ".key") + "' -in '" + Dir(name + ".csr") + "' -out '" + Dir(name + ".pem") +
                       "' -extfile '" + Dir(name + ".ext") + "' -extensions v3 " +
                       (dates.empty() ? "-days 30" : dates));
  }
  // The caller owns the certificate. Judge keeps those that serve as anchors and releases those it
  // puts into the sent list.
  std::unique_ptr<TQbCertificate> Load(const std::string& name) const {
    auto cert = std::make_unique<TQbCertificate>();
    cert->ImportFrom(AnsiString(Dir(name + ".pem")));
    return cert;
  }
  // The PEM files of the names, one after the other, as file.
  bool Join(const std::string& file, const std::vector<std::string>& names) const {
    // The order of names is kept in the file, which the CA file test relies on when it puts a root
    // before or after its expired copy. An empty list gives false.
    std::string text;
    for (const std::string& n : names) {
      const TBytes pem = test::ReadFileBytes(Dir(n + ".pem"));
      text.append(pem.begin(), pem.end());
    }
    Write(file, text);
    return !text.empty();
  }

private:
  // Each maker has a folder of its own, so the database, serial and file names of one test never
  // meet those of another.
  test::TempDir FDir{"ombrix-paths"};
};

// Each extension text ends with a newline, so a caller can append lines such as nameConstraints=
// directly. The key identifier is a hash of the public key, so two certificates made for the same
// key carry the same one.
const std::string kRootExt =
    "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\nsubjectKeyIdentifier=hash\n";
// An intermediate is a CA like the root and also names its issuer's key. With keyid:always openssl
// fails instead of leaving the identifier out. kRootExt is defined above in the same file, so it
// is initialised before it is used here.
const std::string kInterExt = kRootExt + "authorityKeyIdentifier=keyid:always\n";
const std::string kLeafExt =
    "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nsubjectKeyIdentifier=hash\n"
    "authorityKeyIdentifier=keyid:always\n";
const std::string kHost = "localhost";

// The client's verdict on the certificates sent (leaf first) with the CA
// file's certificates as its anchors: the error (seSuccess when accepted)
// and its message.
E Judge(const TChainMaker& maker, const std::vector<std::string>& caFile, const std::vector<std::string>& sent,
        std::string& message, const std::string& host = kHost) {
  // options holds plain pointers to session, hello and the anchors, and the layer is given options
  // itself. All of them are locals declared before the layer, so they outlive it and the call to
  // ProcessCertificate.
  TQbSecurityOptions options;
  TQbSSLSessionInfo session;
  TTLSHelloExtensions hello;
  // One protocol version is fixed because the layout of a Certificate message depends on it: TLS
  // 1.3 adds a request context and extensions for each certificate.
  options.Protocols = TQbSSLProtocols{TQbSSLProtocol::spTls12};
  options.SessionInfo = &session;
  // This is the way the host reaches the check: the client's name is judged from the server name
  // extension of its hello, not from a parameter of ProcessCertificate.
  hello.FindOrCreate<TTLSServerNameExtension>()->ServerNames = {AnsiString(host)};
  options.ClientHelloExtensions = &hello;
  std::vector<std::unique_ptr<TQbCertificate>> anchors;
  for (const std::string& n : caFile) anchors.push_back(maker.Load(n));
  // The first certificate goes into CACertificate and the others follow in file order in
  // MoreCACertificates. For {other, root, inter}, other is the CACertificate while root and inter
  // are the additional ones. caFile must name at least one certificate, since front() needs an
  // element.
  options.CACertificate = anchors.front().get();
  for (size_t i = 1; i < anchors.size(); ++i) options.MoreCACertificates.push_back(anchors[i].get());
  TRecordLayer layer(options, TPathsLayer::ClassRef());
  auto& hs = static_cast<TCustomHandshakeLayer&>(layer.HandshakeLayer());
  TQbCertificateList list(nullptr);
  // release() ends the unique_ptr's hold on the certificate, so nothing in this function deletes
  // it after this point. The order matters: the first name in sent is the leaf.
  for (const std::string& n : sent) list.Add(maker.Load(n).release(), false);
  THandshakeMessage out;
  out.Init(TQbHandshakeType::htCertificate);
  // The message is written by the layer's own service and then read back by the same layer, so the
  // certificates pass through the wire encoding and are not handed over as objects.
  hs.Service().WriteCertificateMessage(out, &list);
  out.Complete();
  // Only the bytes up to WriteOffset belong to the message, so the copy ends there and not at the
  // end of the buffer.
  TBytes bytes(out.Data().begin(), out.Data().begin() + out.WriteOffset);
  THandshakeMessage in(bytes, 0);
  // Cleared first, so an accepted chain leaves an empty message and not the text of an earlier
  // refusal.
  message.clear();
  try {
    // Acceptance is shown by returning without an exception. Only an EQbError counts as a refusal;
    // an exception of another type leaves Judge and fails the test.
    hs.ProcessCertificate(in);
  } catch (const EQbError& e) {
    message = WideToUtf8(e.Message());
    return e.ErrorCode();
  }
  return E::seSuccess;
}

// caFile and untrusted are file names with their extension, while leaf is a bare name that gets
// .pem here. An empty untrusted drops that option altogether, for a server that sends its leaf
// alone.
bool OpenSslAccepts(const TChainMaker& maker, const std::string& caFile, const std::string& untrusted,
                    const std::string& leaf, const std::string& host = kHost) {
  return test::Shell("openssl verify -x509_strict -purpose sslserver -verify_hostname " + host + " -CAfile '" +
                     maker.Dir(caFile) + "'" + (untrusted.empty() ? "" : " -untrusted '" + maker.Dir(untrusted) + "'") +
                     " '" + maker.Dir(leaf + ".pem") + "'");
}

// One table of name constraints of every form: the intermediate's (or the
// root's) constraints against the leaf's subject and alternative names.
TEST(ChainPaths, NameConstraintsOfEveryFormAsOpenSslJudgesThem) {
  const struct {
    const char* Case;
    std::string RootConstraints;   // the root's nameConstraints value, none when empty
    std::string InterConstraints;  // the intermediate's
    const char* InterSubject;
    const char* LeafSubject;
    std::string LeafNames;  // the leaf's subjectAltName value
    // One expected verdict for both judges: openssl's and the client's are each compared with it,
    // so a wrong row shows up as a disagreement with openssl.
    bool Accepted;
    // Looked at only in refused rows; accepted rows leave it empty.
    const char* Said;  // a part of the refusal's message
  } cases[] = {
      {"directory name permitted, inside", "", "critical,permitted;dirName:allowed", "/CN=inter",
       "/O=Allowed/CN=localhost", "DNS:localhost", true, ""},
      {"directory name permitted, other organisation", "", "critical,permitted;dirName:allowed", "/CN=inter",
       "/O=Other/CN=localhost", "DNS:localhost", false, "outside the subject names the name constraints"},
      {"directory name compared without case", "", "critical,permitted;dirName:allowed", "/CN=inter",
       "/O=ALLOWED/CN=localhost", "DNS:localhost", true, ""},
      {"directory name is a prefix of RDNs, not a set", "", "critical,permitted;dirName:usallowed", "/CN=inter",
       "/O=Allowed/C=US/CN=localhost", "DNS:localhost", false, "subject name 'O=Allowed; C=US; CN=localhost'"},
      {"directory name prefix in order", "", "critical,permitted;dirName:usallowed", "/CN=inter",
       "/C=US/O=Allowed/OU=Unit/CN=localhost", "DNS:localhost", true, ""},
      {"directory name excluded", "", "excluded;dirName:allowed", "/CN=inter", "/O=Allowed/CN=localhost",
       "DNS:localhost", false, "which the name constraints"},
      {"excluded over permitted", "", "critical,permitted;dirName:allowed,excluded;dirName:allowedbad", "/CN=inter",
       "/O=Allowed/OU=Bad/CN=localhost", "DNS:localhost", false, "exclude ('O=Allowed; OU=Bad')"},
      {"directory name of the anchor", "critical,permitted;dirName:allowed", "", "/O=Allowed/CN=inter",
       "/O=Other/CN=localhost", "DNS:localhost", false, "CA certificate 'O=Ombrix Test; CN=root"},
      {"DNS and address inside, directory name outside", "",
       "critical,permitted;DNS:localhost,permitted;IP:127.0.0.1/255.255.255.255,permitted;dirName:allowed",
       "/CN=inter", "/O=Other/CN=localhost", "DNS:localhost,IP:127.0.0.1", false, "subject name"},
      {"e-mail domain, other host", "", "critical,permitted;email:.example.org", "/CN=inter", "/CN=localhost",
       "DNS:localhost,email:a@evil.org", false, "the e-mail address 'a@evil.org'"},
      {"e-mail domain, host below", "", "critical,permitted;email:.example.org", "/CN=inter", "/CN=localhost",
       "DNS:localhost,email:a@mail.example.org", true, ""},
      {"e-mail domain, the domain's own host", "", "critical,permitted;email:.example.org", "/CN=inter",
       "/CN=localhost", "DNS:localhost,email:a@example.org", false, "'a@example.org'"},
      {"e-mail host, that host in other case", "", "critical,permitted;email:example.org", "/CN=inter",
       "/CN=localhost", "DNS:localhost,email:a@EXAMPLE.org", true, ""},
      {"e-mail host, a host below", "", "critical,permitted;email:example.org", "/CN=inter", "/CN=localhost",
       "DNS:localhost,email:a@mail.example.org", false, "'a@mail.example.org'"},
      {"e-mail mailbox, local part in other case", "", "critical,permitted;email:boss@example.org", "/CN=inter",
       "/CN=localhost", "DNS:localhost,email:Boss@example.org", false, "'Boss@example.org'"},
      {"e-mail mailbox, host in other case", "", "critical,permitted;email:boss@example.org", "/CN=inter",
       "/CN=localhost", "DNS:localhost,email:boss@Example.ORG", true, ""},
      {"e-mail base of a host after @", "", "critical,permitted;email:@example.org", "/CN=inter", "/CN=localhost",
       "DNS:localhost,email:anyone@example.org", true, ""},
      {"e-mail address of the subject", "", "critical,permitted;email:.example.org", "/CN=inter",
       "/CN=localhost/emailAddress=a@evil.org", "DNS:localhost", false, "'a@evil.org'"},
      {"e-mail excluded", "", "excluded;email:evil.org", "/CN=inter", "/CN=localhost",
       "DNS:localhost,email:a@evil.org", false, "exclude ('evil.org')"},
      {"URI domain, other host", "", "critical,permitted;URI:.example.org", "/CN=inter", "/CN=localhost",
       "DNS:localhost,URI:https://evil.org/", false, "the URI 'https://evil.org/'"},
      {"URI domain, host below with port and path", "", "critical,permitted;URI:.example.org", "/CN=inter",
       "/CN=localhost", "DNS:localhost,URI:https://db.example.org:8443/x", true, ""},
      {"URI host, a host below", "", "critical,permitted;URI:example.org", "/CN=inter", "/CN=localhost",
       "DNS:localhost,URI:https://db.example.org/", false, "'https://db.example.org/'"},
      {"URI host, that host in other case", "", "critical,permitted;URI:example.org", "/CN=inter", "/CN=localhost",
       "DNS:localhost,URI:https://EXAMPLE.org/path", true, ""},
      {"URI without a host", "", "critical,permitted;URI:.example.org", "/CN=inter", "/CN=localhost",
       "DNS:localhost,URI:urn:example:x", false, "names no host"},
      {"URI constraint, no URI", "", "critical,permitted;URI:.example.org", "/CN=inter", "/CN=localhost",
       "DNS:localhost", true, ""},
      {"unchecked form constrained, name of that form", "", "critical,permitted;otherName:1.2.3.4;UTF8:a",
       "/CN=inter", "/CN=localhost", "DNS:localhost,otherName:1.2.3.4;UTF8:b", false, "otherName names"},
      {"unchecked form constrained, no name of that form", "", "critical,permitted;otherName:1.2.3.4;UTF8:a",
       "/CN=inter", "/CN=localhost", "DNS:localhost", true, ""},
  };
  TChainMaker maker;
  ASSERT_TRUE(maker.Key("root") && maker.Key("inter") && maker.Key("leaf"));
  maker.Write("dn.cnf", "");
  // A dirName constraint names a section that lists the directory name's parts in order. usallowed
  // is C=US and then O=Allowed, so a subject starting /C=US/O=Allowed lies inside it, while
  // /O=Allowed/C=US has the same parts in another order and lies outside.
  const std::string names =
      "[allowed]\nO = Allowed\n[usallowed]\nC = US\nO = Allowed\n[allowedbad]\nO = Allowed\nOU = Bad\n";
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    // Every row gets its own file names, such as root0, inter0 and leaf0, so no row can pick up a
    // certificate that an earlier row made.
    const std::string tag = std::to_string(n++);
    const std::string root = "root" + tag, inter = "inter" + tag, leaf = "leaf" + tag;
    // Keys are generated once and copied for each row, because Make finds a key by the
    // certificate's name.
    ASSERT_TRUE(test::Shell("cp '" + maker.Dir("root.key") + "' '" + maker.Dir(root + ".key") + "' && cp '" +
                            maker.Dir("inter.key") + "' '" + maker.Dir(inter + ".key") + "' && cp '" +
                            maker.Dir("leaf.key") + "' '" + maker.Dir(leaf + ".key") + "'"));
    // An empty value must give no line at all, since the extension without a value is not one that
    // openssl can make.
    const auto constraints = [&](const std::string& value) {
      return value.empty() ? std::string() : "nameConstraints=" + value + "\n";
    };
    // The order is fixed, as each certificate needs its issuer's .pem. The names sections come
    // last in ext, because a line after them would fall into the last section and not into [v3].
    // In the row where the root holds the constraint, the intermediate is /O=Allowed/CN=inter and
    // so lies inside it; only the leaf with O=Other is outside.
    ASSERT_TRUE(maker.Make(root, root, "/O=Ombrix Test/CN=root", kRootExt + constraints(c.RootConstraints) + names) &&
                maker.Make(inter, root, c.InterSubject, kInterExt + constraints(c.InterConstraints) + names) &&
                maker.Make(leaf, inter, c.LeafSubject, kLeafExt + "subjectAltName=" + c.LeafNames + "\n"))
        << "openssl could not make the chain";
    const bool openssl = OpenSslAccepts(maker, root + ".pem", inter + ".pem", leaf);
    EXPECT_EQ(openssl, c.Accepted) << "openssl verify disagrees with the table";
    std::string message;
    const E error = Judge(maker, {root}, {leaf, inter}, message);
    EXPECT_EQ(error == E::seSuccess, c.Accepted) << message;
    if (!c.Accepted) {
      // The constraint refusals in this table share one error code, so the message part is what
      // tells the forms apart.
      EXPECT_EQ(error, E::seCertCANotValid) << message;
      EXPECT_NE(message.find(c.Said), std::string::npos) << message;
    }
  }
}

// A DNS name with a trailing dot is judged as openssl judges it: the
// certificate's name as written, for the host name and the name constraints
// alike, so that a leaf for "db.corp.example.com." neither matches the host
// db.corp.example.com nor escapes an excluded corp.example.com.
TEST(ChainPaths, TrailingDotsAsOpenSslJudgesThem) {
  const struct {
    const char* Case;
    // The host goes both to openssl's -verify_hostname and to the client's server name extension.
    const char* Host;
    std::string InterConstraints;
    const char* LeafSubject;
    std::string LeafNames;  // the leaf's subjectAltName value, none when empty
    bool Accepted;
  } cases[] = {
      {"excluded host", "db.corp.example.com", "excluded;DNS:db.corp.example.com", "/CN=leaf",
       "DNS:db.corp.example.com.", false},
      {"excluded domain", "db.corp.example.com", "excluded;DNS:corp.example.com", "/CN=leaf",
       "DNS:db.corp.example.com.", false},
      {"excluded sub-domains", "db.corp.example.com", "excluded;DNS:.corp.example.com", "/CN=leaf",
       "DNS:db.corp.example.com.", false},
      {"excluded domain, through a wildcard", "corp.example.com", "excluded;DNS:corp.example.com", "/CN=leaf",
       "DNS:*.example.com.", false},
      {"excluded domain, through a common name without DNS names", "db.corp.example.com",
       "excluded;DNS:corp.example.com", "/CN=db.corp.example.com.", "", false},
      {"no constraint, a name with a trailing dot", "db.corp.example.com", "", "/CN=leaf", "DNS:db.corp.example.com.",
       false},
      {"without the dot, outside the excluded domain", "db.other.example.com", "excluded;DNS:corp.example.com",
       "/CN=leaf", "DNS:db.other.example.com", true},
  };
  TChainMaker maker;
  // One root serves all rows here, because the constraints sit on the intermediate alone.
  ASSERT_TRUE(maker.Key("root") && maker.Key("inter") && maker.Key("leaf") &&
              maker.Make("root", "root", "/CN=root", kRootExt));
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    const std::string tag = std::to_string(n++), inter = "inter" + tag, leaf = "leaf" + tag;
    ASSERT_TRUE(test::Shell("cp '" + maker.Dir("inter.key") + "' '" + maker.Dir(inter + ".key") + "' && cp '" +
                            maker.Dir("leaf.key") + "' '" + maker.Dir(leaf + ".key") + "'"));
    // With LeafNames empty the leaf gets no subjectAltName, so its common name is the only place a
    // host name can come from. The row with /CN=db.corp.example.com. uses this.
    ASSERT_TRUE(
        maker.Make(inter, "root", "/CN=inter" + tag,
                   kInterExt + (c.InterConstraints.empty() ? "" : "nameConstraints=" + c.InterConstraints + "\n")) &&
        maker.Make(leaf, inter, c.LeafSubject,
                   kLeafExt + (c.LeafNames.empty() ? "" : "subjectAltName=" + c.LeafNames + "\n")))
        << "openssl could not make the chain";
    EXPECT_EQ(OpenSslAccepts(maker, "root.pem", inter + ".pem", leaf, c.Host), c.Accepted)
        << "openssl verify disagrees with the table";
    std::string message;
    const E error = Judge(maker, {"root"}, {leaf, inter}, message, c.Host);
    EXPECT_EQ(error == E::seSuccess, c.Accepted) << message;
    if (!c.Accepted) {
      // The refusal expected is the one for the host name, also in rows with an excluded domain:
      // in every refused row the certificate's name ends with a dot and so matches no host.
      EXPECT_EQ(error, E::seInvalidSubjectName) << message;
      EXPECT_NE(message.find(std::string("the host asked for is '") + c.Host + "'"), std::string::npos) << message;
    }
  }
}

// The leaf's extended key usage must name server authentication: any
// purpose alone does not do for the leaf, while a CA may carry it.
TEST(ChainPaths, LeafPurposeMustNameServerAuthentication) {
  const struct {
    const char* Case;
    const char* InterUsage;
    const char* LeafUsage;
    bool Accepted;
  } cases[] = {
      {"any purpose alone", "", "anyExtendedKeyUsage", false},
      {"server authentication beside any purpose", "", "serverAuth,anyExtendedKeyUsage", true},
      {"server authentication", "", "serverAuth", true},
  };
  TChainMaker maker;
  // Root and intermediate are shared by all rows, since only the leaf's key usage changes.
  ASSERT_TRUE(maker.Key("root") && maker.Key("inter") && maker.Key("leaf") &&
              maker.Make("root", "root", "/CN=root", kRootExt) && maker.Make("inter", "root", "/CN=inter", kInterExt));
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    const std::string leaf = "leaf" + std::to_string(n++);
    ASSERT_TRUE(test::Shell("cp '" + maker.Dir("leaf.key") + "' '" + maker.Dir(leaf + ".key") + "'") &&
                maker.Make(leaf, "inter", "/CN=localhost",
                           kLeafExt + "subjectAltName=DNS:localhost\nextendedKeyUsage=" + c.LeafUsage + "\n"));
    EXPECT_EQ(OpenSslAccepts(maker, "root.pem", "inter.pem", leaf), c.Accepted);
    std::string message;
    const E error = Judge(maker, {"root"}, {leaf, "inter"}, message);
    EXPECT_EQ(error == E::seSuccess, c.Accepted) << message;
    if (!c.Accepted) {
      // Host name and issuer are right in every row, so a refusal here can be tied to the extended
      // key usage, which has its own error code.
      EXPECT_EQ(error, E::seCertKeyUsageNotValid) << message;
      EXPECT_NE(message.find("does not name server authentication"), std::string::npos) << message;
    }
  }
}

// A CA file of several certificates: each is a candidate issuer and anchor,
// every candidate of the issuer's name and key is tried, and a refusal for
// dates names the certificate whose dates are out.
TEST(ChainPaths, EveryCertificateOfTheCAFileIsACandidate) {
  TChainMaker maker;
  // oldroot has the same subject and the same key as root, so the intermediate's signature and key
  // identifier fit both copies and only the dates tell which one is usable. The key has to be
  // copied before oldroot is made, or Make would not find it. The dates are written as year,
  // month, day and time: 20200101000000Z is the 2020-01-01 00:00:00 that the refusal must show.
  ASSERT_TRUE(maker.Key("root") && maker.Key("inter") && maker.Key("leaf") && maker.Key("other") &&
              maker.Make("root", "root", "/O=Ombrix Test/CN=root", kRootExt) &&
              test::Shell("cp '" + maker.Dir("root.key") + "' '" + maker.Dir("oldroot.key") + "'") &&
              maker.Make("oldroot", "oldroot", "/O=Ombrix Test/CN=root", kRootExt,
                         "-startdate 20200101000000Z -enddate 20200201000000Z") &&
              maker.Make("other", "other", "/O=Ombrix Test/CN=other", kRootExt) &&
              maker.Make("inter", "root", "/CN=inter", kInterExt) &&
              maker.Make("leaf", "inter", "/CN=localhost", kLeafExt + "subjectAltName=DNS:localhost\n"));
  const struct {
    const char* Case;
    std::vector<std::string> CAFile;
    std::vector<std::string> Sent;
    bool Accepted;
    // Every part listed must occur in the message; accepted rows list none.
    std::vector<std::string> Said;
  } cases[] = {
      {"root and intermediate in the file, leaf alone sent", {"root", "inter"}, {"leaf"}, true, {}},
      {"intermediate before the root in the file", {"inter", "root"}, {"leaf"}, true, {}},
      {"another CA first, then root and intermediate", {"other", "root", "inter"}, {"leaf"}, true, {}},
      {"expired copy of the root before the valid one", {"oldroot", "root"}, {"leaf", "inter"}, true, {}},
      {"valid root before its expired copy", {"root", "oldroot"}, {"leaf", "inter"}, true, {}},
      {"only the expired copy of the root",
       {"oldroot"},
       {"leaf", "inter"},
       false,
       {"not within its validity period", "the CA certificate 'O=Ombrix Test; CN=root'",
        "valid from 2020-01-01 00:00:00 to 2020-02-01 00:00:00"}},
      {"leaf alone, the file without the intermediate", {"root"}, {"leaf"}, false, {"signature is not valid"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    // The file is written again for each row in the order of CAFile, the same order in which Judge
    // receives the anchors.
    ASSERT_TRUE(maker.Join("cafile.pem", c.CAFile));
    // Everything after the leaf, so Sent must not be empty: {leaf, inter} gives {inter}, and
    // {leaf} gives nothing.
    std::vector<std::string> rest(c.Sent.begin() + 1, c.Sent.end());
    if (!rest.empty()) {
      ASSERT_TRUE(maker.Join("sent.pem", rest));
    }
    // When nothing follows the leaf, an empty name is passed and not sent.pem, because that file
    // still holds the certificates of an earlier row. In the last row it would supply the very
    // intermediate whose absence is being tested.
    EXPECT_EQ(OpenSslAccepts(maker, "cafile.pem", rest.empty() ? "" : "sent.pem", c.Sent.front()), c.Accepted)
        << "openssl verify disagrees with the table";
    std::string message;
    const E error = Judge(maker, c.CAFile, c.Sent, message);
    EXPECT_EQ(error == E::seSuccess, c.Accepted) << message;
    for (const std::string& part : c.Said) EXPECT_NE(message.find(part), std::string::npos) << message;
    // The refusal has to name the expired root and must not put the blame on the leaf, whose own
    // dates are good. In the accepted row that also starts with oldroot the message is empty, so
    // the check holds there too.
    if (c.CAFile.front() == "oldroot") {
      EXPECT_EQ(message.find("the server's certificate 'CN=localhost'"), std::string::npos) << message;
    }
  }
}

}  // namespace chainpaths
}  // namespace ombrix
