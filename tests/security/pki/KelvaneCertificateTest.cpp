// Certificates made by openssl: their parts against openssl's own reading,
// the import forms, and a matrix of chains whose flags are known and whose
// verdict must agree with `openssl verify`.
#include <gtest/gtest.h>

#include <functional>

#include "CertTestUtil.h"
#include "runtime/NXDateTime.h"
#include "security/pki/KelvaneCertificate.h"

namespace ombrix::test {
namespace {

using S = TQbCertificateStatus;

// Runs f and returns the code of the EQbError it throws, or seSuccess when it returns normally. An
// exception of another type is not caught here, so it reaches gtest and fails the test instead of
// passing for a code.
TQbErrorCode CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EQbError& e) {
    return e.ErrorCode();
  }
  return TQbErrorCode::seSuccess;
}

// Strips from the end only: line breaks and blanks that a command leaves after its output. An
// empty string comes back empty.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

std::string Field(const std::string& cmd) { return Trim(ShellOutput(cmd)); }

// An empty list gives the empty set, which is how the "valid" case of the chain matrix states that
// nothing may be found.
TQbCertificateStatusSet Flags(std::initializer_list<S> list) {
  TQbCertificateStatusSet set;
  for (S s : list) set.Include(s);
  return set;
}

// Text for failure messages. The bit number doubles as the index into
// CERTIFICATE_STATUS_ERROR_CODE, so that table must keep the order of the enum, and the bound of
// 16 has to grow with it.
std::string FlagNames(TQbCertificateStatusSet set) {
  std::string out;
  for (int i = 0; i < 16; ++i)
    if (set.Contains(static_cast<S>(i)))
      out += std::string(QbErrorName(CERTIFICATE_STATUS_ERROR_CODE[static_cast<size_t>(i)])) + " ";
  return out;
}

TEST(Certificate, PartsAgreeWithOpenSsl) {
  TTestCA ca;
  ASSERT_TRUE(ca.Key("root", "rsa") && ca.Root("root"));
  // The extension line is appended directly, so kLeafExt has to end with a line break. The fixed
  // dates make every digit of the time fields count in the comparison, and the end date is the
  // last second of 2049, up to which X.509 writes years with two digits.
  ASSERT_TRUE(ca.Key("leaf", "ec") &&
              ca.Issue("leaf", "root", std::string(kLeafExt) + "subjectKeyIdentifier=hash\n",
                       "-startdate 20250102030405Z -enddate 20491231235959Z"));
  const std::string pem = ca.Dir("leaf.pem");
  ASSERT_TRUE(Shell("openssl x509 -in '" + pem + "' -outform DER -out '" + ca.Dir("leaf.der") + "'"));
  // The trusted form carries openssl's trust settings after the certificate itself. The import
  // must leave them out, because the raw data is compared with the plain DER further down.
  ASSERT_TRUE(Shell("openssl x509 -in '" + pem + "' -trustout -addtrust serverAuth -out '" + ca.Dir("leaf.trust") +
                    "'"));
  // Ends in a blank so that each check can append its own options. It reads leaf.pem whichever
  // form was imported, so the three forms are held against one reading.
  const std::string x509 = "openssl x509 -noout -in '" + pem + "' ";
  for (const std::string file : {"leaf.pem", "leaf.der", "leaf.trust"}) {
    SCOPED_TRACE(file);
    TQbCertificate cert;
    cert.ImportFrom(AnsiString(ca.Dir(file)));
    EXPECT_EQ(cert.GetVersion(), 3);
    EXPECT_EQ("serial=" + cert.GetSerialNumber(), Field(x509 + "-serial"));
    // In the format string mm is the month and nn the minutes. For the start date above both sides
    // read "notBefore=2025-01-02 03:04:05Z".
    EXPECT_EQ("notBefore=" + FormatDateTime("yyyy-mm-dd hh:nn:ss", cert.GetNotBefore()) + "Z",
              Field(x509 + "-startdate -dateopt iso_8601"));
    EXPECT_EQ("notAfter=" + FormatDateTime("yyyy-mm-dd hh:nn:ss", cert.GetNotAfter()) + "Z",
              Field(x509 + "-enddate -dateopt iso_8601"));
    EXPECT_EQ(cert.GetSubject(), "leaf");
    EXPECT_EQ(cert.GetIssuer(), "root");
    // The whole line is put in lower case, label included, so "SHA1 Fingerprint=AB:CD" becomes
    // "sha1 fingerprint=ab:cd". GetFingerprintText therefore has to give lower-case digits with
    // colons between the bytes.
    std::string sha1 = Field(x509 + "-fingerprint -sha1"), sha256 = Field(x509 + "-fingerprint -sha256");
    for (std::string* s : {&sha1, &sha256})
      for (char& c : *s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ("sha1 fingerprint=" + cert.GetFingerprintText(TQbHashAlgorithm::haSHA1), sha1);
    EXPECT_EQ("sha256 fingerprint=" + cert.GetFingerprintText(TQbHashAlgorithm::haSHA2_256), sha256);
    // openssl prints a heading line and then the value. The last line is kept and loses its blanks
    // and colons, so "    AB:CD" becomes "ABCD" and then "abcd" in the loop.
    std::string ski = Field(x509 + "-ext subjectKeyIdentifier | tail -1 | tr -d ' :'");
    for (char& c : ski) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(cert.GetSubjectKeyIdentifier(), ski);
    // The raw data is the DER of the certificate whatever form it came in: PEM is decoded and the
    // trust settings are dropped.
    EXPECT_EQ(cert.GetRawData(), ReadFileBytes(ca.Dir("leaf.der")));
    EXPECT_FALSE(cert.GetIsSelfSigned());
    EXPECT_EQ(cert.GetKey()->GetAlgorithm(), TQbAsymmetricAlgorithm::aaEC);
  }
  // Export: PEM as openssl writes it, DER byte for byte.
  TQbCertificate cert;
  // Imported from DER, so the PEM written below is really encoded by ExportTo and cannot be an
  // echo of the text that was read.
  cert.ImportFrom(AnsiString(ca.Dir("leaf.der")));
  cert.ExportTo(AnsiString(ca.Dir("out.pem")), TQbCertificateEncoding::cfPEM);
  cert.ExportTo(AnsiString(ca.Dir("out.der")), TQbCertificateEncoding::cfCER);
  EXPECT_EQ(ReadFileBytes(ca.Dir("out.pem")), ReadFileBytes(pem));
  EXPECT_EQ(ReadFileBytes(ca.Dir("out.der")), ReadFileBytes(ca.Dir("leaf.der")));
  // A root without the subject key identifier; its own signature holds.
  TQbCertificate root;
  root.ImportFrom(AnsiString(ca.Dir("root.pem")));
  EXPECT_TRUE(root.GetIsSelfSigned());
  EXPECT_TRUE(cert.CheckSignature(&root));
  // The wrong way round, an RSA signature against the leaf's EC key. The answer has to be false,
  // since an exception would fail the test.
  EXPECT_FALSE(root.CheckSignature(&cert));
}

// Each bad input must be refused with its own code and also leave the object not ready, so that
// later calls on it fail instead of returning parts of a certificate.
TEST(Certificate, RefusedInputs) {
  TTestCA ca;
  ASSERT_TRUE(ca.Key("k", "ec") && ca.Root("k"));
  const TBytes pem = ReadFileBytes(ca.Dir("k.pem"));
  const std::string text(pem.begin(), pem.end());
  ASSERT_TRUE(Shell("openssl x509 -in '" + ca.Dir("k.pem") + "' -outform DER -out '" + ca.Dir("k.der") + "'"));
  const TBytes der = ReadFileBytes(ca.Dir("k.der"));
  const TBytes keyBytes = ReadFileBytes(ca.Dir("k.key"));
  const std::string key(keyBytes.begin(), keyBytes.end());
  // The PEM case is cut just before its END line, so the BEGIN line is still recognised and the
  // fault gets a separate code. The DER case loses one byte, which makes the outer length promise
  // one byte more than there is.
  struct TCase {
    const char* Name;
    std::string Data;
    TQbErrorCode Code;
  } cases[] = {
      {"empty", "", TQbErrorCode::seWrongCertContext},
      {"garbage", "not a certificate", TQbErrorCode::seWrongCertContext},
      {"private key only", key, TQbErrorCode::seWrongCertContext},
      {"no end line", text.substr(0, text.find("-----END")), TQbErrorCode::seUnexpectedEndStorageContent},
      {"truncated DER", std::string(der.begin(), der.end() - 1), TQbErrorCode::seWrongCertContext},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TQbCertificate cert;
    TBytesStream stream(TBytes(c.Data.begin(), c.Data.end()));
    EXPECT_EQ(CodeOf([&] { cert.ImportFrom(stream); }), c.Code);
    EXPECT_FALSE(cert.GetReady());
    // The same unready state answers with two codes: seObjNotReady from a getter and
    // seCertificateNotReady from ExportTo.
    EXPECT_EQ(CodeOf([&] { cert.GetSubject(); }), TQbErrorCode::seObjNotReady);
    TBytesStream out;
    EXPECT_EQ(CodeOf([&] { cert.ExportTo(out, TQbCertificateEncoding::cfPEM); }),
              TQbErrorCode::seCertificateNotReady);
  }
}

// Every issuer key kind verifies the certificates it signs, and the
// self-signed answer follows the signature.
TEST(Certificate, IssuerKindsVerify) {
  TTestCA ca;
  // One key serves all the leaves, because only the issuer's key decides how a leaf is signed.
  ASSERT_TRUE(ca.Key("leaf", "ec"));
  // Kind picks the issuer's key and Opts sets how the leaf is signed. A PSS salt length of -1
  // means the digest's own length, 48 bytes for SHA-384, so a length other than 32 is covered too.
  // Ed25519 has its hash built in and takes no -md.
  struct TCase {
    const char* Kind;
    const char* Opts;
  } cases[] = {
      {"rsa", "-md sha256"},
      {"rsa2048", "-md sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32"},
      {"rsa", "-md sha384 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:-1"},
      {"dsa", "-md sha256"},
      {"ec", "-md sha256"},
      {"ec384", "-md sha384"},
      {"ed25519", ""},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Kind) + " " + c.Opts);
    // The first name reads n before the second one increments it, so the pairs are ca0 with leaf0,
    // then ca1 with leaf1. Separate names matter because the kind "rsa" comes twice and its files
    // would otherwise be overwritten.
    const std::string issuer = "ca" + std::to_string(n), leaf = "leaf" + std::to_string(n++);
    ASSERT_TRUE(ca.Key(issuer, c.Kind) && ca.Root(issuer, kCAExt, ""));
    ASSERT_TRUE(ca.UseKey(leaf, "leaf"));
    ASSERT_TRUE(ca.Issue(leaf, issuer, kLeafExt, c.Opts));
    auto root = ca.Load(issuer);
    auto cert = ca.Load(leaf);
    EXPECT_TRUE(root->GetIsSelfSigned());
    EXPECT_TRUE(cert->CheckSignature(root.get()));
    // The order is leaf first and root last. The vector only borrows the pointers, so cert and
    // root must outlive the check.
    std::vector<TQbCertificate*> chain{cert.get(), root.get()};
    TQbCertificateStatusSet status;
    TQbCertificateChain::VerifyChain(nullptr, chain, status);
    EXPECT_TRUE(status.Empty()) << FlagNames(status);
  }
}

// The self-signed answer is kept for the certificate's bytes across
// objects (a trust anchor read anew for every connection is verified once),
// and each answer is the one of its own bytes: a root, a certificate that
// names the root as subject and issuer but carries another key, and a copy
// of a root with its signature spoilt, in either order.
TEST(Certificate, SelfSignedAnswerKeptPerCertificateBytes) {
  TTestCA ca;
  ASSERT_TRUE(ca.Key("anchor", "ec384") && ca.Root("anchor"));
  ASSERT_TRUE(ca.Key("second", "rsa") && ca.Root("second"));
  ASSERT_TRUE(ca.Key("twin", "ec"));
  // The request carries the anchor's subject but the twin's key. Signed by the anchor next, the
  // certificate has equal subject and issuer, yet its own key does not verify its signature.
  ASSERT_TRUE(Shell("openssl req -new -key '" + ca.Dir("twin.key") + "' -subj '/CN=anchor/O=Ombrix Test' -config '" +
                    ca.Dir("ca.cnf") + "' -out '" + ca.Dir("twin.csr") + "'"));
  ASSERT_TRUE(Shell("openssl x509 -req -in '" + ca.Dir("twin.csr") + "' -CA '" + ca.Dir("anchor.pem") +
                    "' -CAkey '" + ca.Dir("anchor.key") + "' -days 30 -out '" + ca.Dir("twin.pem") + "'"));
  // Flips the lowest bit of the last DER byte, which belongs to the signature value. Names, key
  // and lengths stay as they were, so only verifying the signature can tell the copy from the real
  // root.
  const auto spoilt = [&](const std::string& name) {
    TBytes der = ca.Load(name)->GetRawData();
    der.back() ^= 0x01;
    auto cert = std::make_unique<TQbCertificate>();
    cert->SetRawData(nullptr, nullptr, der);
    return cert;
  };
  // Make builds a new object on every call, so an answer that survives from one round to the next
  // cannot have been kept in the object.
  struct TCase {
    const char* Name;
    std::function<std::unique_ptr<TQbCertificate>()> Make;
    bool SelfSigned;
  };
  const TCase cases[] = {
      {"anchor", [&] { return ca.Load("anchor"); }, true},
      {"same names, other key", [&] { return ca.Load("twin"); }, false},
      {"anchor spoilt", [&] { return spoilt("anchor"); }, false},
      // The spoilt copy asked first: the genuine root after it still holds.
      {"second spoilt", [&] { return spoilt("second"); }, false},
      {"second", [&] { return ca.Load("second"); }, true},
  };
  {
    auto twin = ca.Load("twin");
    // With differing names the twin could be turned down without its signature being looked at,
    // and the case would prove nothing.
    ASSERT_EQ(twin->GetIssuer(), twin->GetSubject());
  }
  // The counter runs on across tests, so only the difference counts. Nothing above may ask one of
  // these certificates whether it is self-signed, or the first round would run fewer than five
  // checks.
  const uint64_t before = TQbCertificate::SelfSignatureChecksRun();
  for (int round = 0; round < 3; ++round) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + ", round " + std::to_string(round));
      auto cert = c.Make();
      EXPECT_EQ(cert->GetIsSelfSigned(), c.SelfSigned);
      // Asked twice on the same object: three rounds of five cases make 30 questions, and the
      // difference must still be 5 after each round.
      EXPECT_EQ(cert->GetIsSelfSigned(), c.SelfSigned);
    }
    // Each of the five was verified in the first round only.
    EXPECT_EQ(TQbCertificate::SelfSignatureChecksRun() - before, 5u) << "round " << round;
  }
  // The chain check of a leaf of the root gives the same findings with the
  // answer taken from the earlier checks.
  ASSERT_TRUE(ca.Key("leaf", "ec") && ca.Issue("leaf", "anchor", kLeafExt));
  auto root = ca.Load("anchor");
  auto leaf = ca.Load("leaf");
  std::vector<TQbCertificate*> chain{leaf.get(), root.get()};
  TQbCertificateStatusSet status;
  TQbCertificateChain::VerifyChain(nullptr, chain, status);
  EXPECT_TRUE(status.Empty()) << FlagNames(status);
  // The spoilt anchor keeps its name and key, so the leaf still fits under it. What fails is its
  // own signature, and without a self-signed end the root is untrusted.
  auto fake = spoilt("anchor");
  std::vector<TQbCertificate*> unanchored{leaf.get(), fake.get()};
  TQbCertificateStatusSet fakeStatus;
  TQbCertificateChain::VerifyChain(nullptr, unanchored, fakeStatus);
  EXPECT_TRUE(fakeStatus.Contains(S::csUntrustedRoot)) << FlagNames(fakeStatus);
}

// DER of one element, and the elements inside a constructed one.
TBytes Tlv(uint8_t tag, const TBytes& content) {
  TBytes out{tag};
  const size_t n = content.size();
  // Lengths below 0x80 take a single byte. Longer ones take a count byte and then the length, high
  // byte first: 300 is 0x012C, so k is 2 and the bytes are 82 01 2C.
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else {
    int k = 0;
    for (size_t v = n; v; v >>= 8) ++k;
    out.push_back(static_cast<uint8_t>(0x80 | k));
    for (int i = k - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// Steps over the outer header and copies each inner element whole, with its own header. The input
// must be one complete, well-formed DER element with one-byte tags and nothing after it, because
// the loop runs to the end of the buffer.
std::vector<TBytes> Children(const TBytes& der) {
  // Returns the size of the header at a position and sets the length of the content. For 30 82 01
  // 2C it finds k = 2, length 300 and a header of 4 bytes.
  auto header = [&](size_t at, size_t& length) {
    size_t n = der.at(at + 1), size = 2;
    if (n >= 0x80) {
      const size_t k = n & 0x7F;
      n = 0;
      for (size_t i = 0; i < k; ++i) n = (n << 8) | der.at(at + 2 + i);
      size += k;
    }
    length = n;
    return size;
  };
  size_t length = 0;
  size_t p = header(0, length);
  std::vector<TBytes> out;
  while (p < der.size()) {
    const size_t h = header(p, length);
    out.emplace_back(der.begin() + static_cast<std::ptrdiff_t>(p),
                     der.begin() + static_cast<std::ptrdiff_t>(p + h + length));
    p += h + length;
  }
  return out;
}

// A DSA signature counts in its one DER encoding only: bytes after the
// SEQUENCE or a padded integer make it fail, as they do for openssl.
TEST(Certificate, DSASignatureOnlyInItsDEREncoding) {
  TTestCA ca;
  ASSERT_TRUE(ca.Key("dsaca", "dsa") && ca.Root("dsaca", kCAExt, "") && ca.Key("leaf", "ec") &&
              ca.Issue("leaf", "dsaca", kLeafExt, "-md sha256"));
  ASSERT_TRUE(Shell("openssl x509 -in '" + ca.Dir("leaf.pem") + "' -outform DER -out '" + ca.Dir("leaf.der") + "'"));
  auto root = ca.Load("dsaca");
  // The three parts of a certificate: the signed body, the signature algorithm and the signature
  // as a BIT STRING.
  const std::vector<TBytes> parts = Children(ReadFileBytes(ca.Dir("leaf.der")));
  ASSERT_EQ(parts.size(), 3u);
  const TBytes bits = parts[2];
  ASSERT_EQ(bits[0], 0x03);
  const TBytes signature(bits.begin() + 3, bits.end());  // after 03 len 00 (a short signature)
  // Makes sure that the length fits in one byte, which the skip of three bytes relies on. The
  // extra 1 is the byte counting unused bits: a signature of 70 bytes gives 71 here.
  ASSERT_EQ(bits[1], signature.size() + 1);
  const std::vector<TBytes> rs = Children(signature);
  ASSERT_EQ(rs.size(), 2u);
  // Puts a zero byte in front of r and raises its length, so 02 14 becomes 02 15 00. The number
  // stays the same, but DER allows only the shortest form.
  TBytes padded = rs[0];
  padded.insert(padded.begin() + 2, 0x00);
  ++padded[1];
  TBytes paddedR = padded;
  paddedR.insert(paddedR.end(), rs[1].begin(), rs[1].end());
  // The first case puts the unchanged signature through the same rebuilding, which shows that the
  // later failures come from the changed bytes and not from the reassembly.
  const struct {
    const char* Name;
    TBytes Signature;
    bool Valid;
  } cases[] = {
      {"as signed", signature, true},
      {"NULL after the sequence", [&] { TBytes b = signature; b.push_back(0x05); b.push_back(0x00); return b; }(), false},
      {"one zero byte after it", [&] { TBytes b = signature; b.push_back(0x00); return b; }(), false},
      {"padded r", Tlv(0x30, paddedR), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TBytes bitString{0x00};
    bitString.insert(bitString.end(), c.Signature.begin(), c.Signature.end());
    // The signed body and the algorithm are copied unchanged, so the signature still covers the
    // same bytes. The lengths around the new signature are computed afresh, which keeps the
    // certificate itself readable.
    TBytes body = parts[0];
    body.insert(body.end(), parts[1].begin(), parts[1].end());
    const TBytes newBits = Tlv(0x03, bitString);
    body.insert(body.end(), newBits.begin(), newBits.end());
    const TBytes der = Tlv(0x30, body);
    TQbCertificate cert;
    cert.SetRawData(nullptr, nullptr, der);
    EXPECT_EQ(cert.CheckSignature(root.get()), c.Valid);
    WriteFileBytes(ca.Dir("changed.der"), der);
    // Converting does not verify the signature, so this step has to succeed for the bad encodings
    // too. The verdict comes from openssl verify alone.
    ASSERT_TRUE(Shell("openssl x509 -inform DER -in '" + ca.Dir("changed.der") + "' -out '" + ca.Dir("changed.pem") + "'"));
    EXPECT_EQ(Shell("openssl verify -CAfile '" + ca.Dir("dsaca.pem") + "' '" + ca.Dir("changed.pem") + "'"), c.Valid);
  }
}

// The leaf's extended key usage against the purpose the chain is checked
// for: present, it must name the purpose (anyExtendedKeyUsage alone does
// not do for the leaf, as openssl judges it).
TEST(Certificate, ExtendedKeyUsageFitsThePurpose) {
  constexpr const char* kServer = "1.3.6.1.5.5.7.3.1";
  constexpr const char* kClient = "1.3.6.1.5.5.7.3.2";
  const struct {
    const char* Usage;  // the extension's value, none when empty
    const char* Purpose;
    bool Fits;
    const char* OpenSslPurpose;  // the same check by openssl verify, none when empty
  } cases[] = {
      {"", kServer, true, "sslserver"},
      {"serverAuth", kServer, true, "sslserver"},
      {"clientAuth", kServer, false, "sslserver"},
      {"critical,clientAuth", kServer, false, "sslserver"},
      {"codeSigning,emailProtection", kServer, false, "sslserver"},
      {"clientAuth,serverAuth", kServer, true, "sslserver"},
      {"anyExtendedKeyUsage", kServer, false, "sslserver"},
      {"clientAuth", kClient, true, "sslclient"},
      {"serverAuth", kClient, false, "sslclient"},
      {"clientAuth", "", true, ""},  // no purpose asked for
  };
  TTestCA ca;
  ASSERT_TRUE(ca.Key("root", "ec") && ca.Root("root") && ca.Key("key", "ec"));
  auto root = ca.Load("root");
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Usage) + " for " + c.Purpose);
    const std::string leaf = "leaf" + std::to_string(n++);
    // An empty usage leaves the extension out altogether, which places no limit on the purpose.
    const std::string ext = std::string(kLeafExt) + (*c.Usage ? "extendedKeyUsage=" + std::string(c.Usage) + "\n" : "");
    ASSERT_TRUE(ca.UseKey(leaf, "key") && ca.Issue(leaf, "root", ext));
    auto cert = ca.Load(leaf);
    // An empty purpose is allowed for any certificate. With false as the second argument,
    // anyExtendedKeyUsage does not stand in for the named purpose.
    EXPECT_EQ(cert->AllowsKeyPurpose(c.Purpose, false), c.Fits || !*c.Purpose);
    TQbCertificateStatusSet status;
    TQbCertificateChain::VerifyChain(nullptr, {cert.get(), root.get()}, status, c.Purpose);
    // The whole set is compared, so a misfit must raise csInvalidKeyUsage and no other flag beside
    // it.
    EXPECT_EQ(status.Bits, c.Fits ? 0 : Flags({S::csInvalidKeyUsage}).Bits) << FlagNames(status);
    if (*c.OpenSslPurpose) {
      EXPECT_EQ(Shell("openssl verify -purpose " + std::string(c.OpenSslPurpose) + " -CAfile '" + ca.Dir("root.pem") +
                      "' '" + ca.Dir(leaf + ".pem") + "'"),
                c.Fits);
    }
  }
}

// The chain matrix: leaf -> intermediate -> root, one fault at a time.
TEST(Certificate, ChainMatrixAgreesWithOpenSslVerify) {
  // The defaults describe a chain without faults, so each case changes only what it is about and a
  // flag can be traced to that change.
  struct TCase {
    const char* Name;
    std::string RootExt = kCAExt;
    std::string InterKind = "rsa";
    std::string InterExt = kCAExt;
    std::string LeafExt = kLeafExt;
    std::string LeafOpts;
    bool WrongIssuer = false;
    bool Tamper = false;
    TQbCertificateStatusSet Expected;
  };
  std::vector<TCase> cases;
  // Starts from the defaults, then lets edit change the case before a copy of it goes into the
  // list.
  auto add = [&](const char* name, std::initializer_list<S> flags, const std::function<void(TCase&)>& edit) {
    TCase c;
    c.Name = name;
    c.Expected = Flags(flags);
    edit(c);
    cases.push_back(c);
  };
  add("valid", {}, [](TCase&) {});
  add("expired", {S::csExpired}, [](TCase& c) { c.LeafOpts = "-startdate 20200101000000Z -enddate 20210101000000Z"; });
  // One flag covers both sides of the validity period: a certificate that is not valid yet also
  // reports csExpired.
  add("not yet valid", {S::csExpired},
      [](TCase& c) { c.LeafOpts = "-startdate 20400101000000Z -enddate 20410101000000Z"; });
  // keyCertSign is kept here, so the missing CA right is the only fault. The case without
  // keyCertSign does the reverse and keeps CA:TRUE.
  add("intermediate CA:FALSE", {S::csInvalidBasicConstraints},
      [](TCase& c) { c.InterExt = "basicConstraints=critical,CA:FALSE\nkeyUsage=keyCertSign\n"; });
  add("intermediate without basic constraints", {S::csInvalidBasicConstraints},
      [](TCase& c) { c.InterExt = "keyUsage=keyCertSign\n"; });
  add("intermediate without keyCertSign", {S::csInvalidKeyUsage},
      [](TCase& c) { c.InterExt = "basicConstraints=critical,CA:TRUE\nkeyUsage=digitalSignature\n"; });
  // The path length counts the intermediates allowed below the root. There is one in this chain,
  // so 0 is exceeded, while 1 in the next case is just enough.
  add("path length exceeded", {S::csInvalidBasicConstraints},
      [](TCase& c) { c.RootExt = "basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=keyCertSign\n"; });
  add("path length kept", {},
      [](TCase& c) { c.RootExt = "basicConstraints=critical,CA:TRUE,pathlen:1\nkeyUsage=keyCertSign\n"; });
  add("wrong issuer", {S::csIssuerNotEqualSubject, S::csInvalidSignature}, [](TCase& c) { c.WrongIssuer = true; });
  add("tampered signature", {S::csInvalidSignature}, [](TCase& c) { c.Tamper = true; });
  // The signature itself is correct in the SHA-1 and MD5 cases, so csInvalidSignature must stay
  // out. The two digests are told apart by different flags.
  add("SHA-1 with RSA", {S::csInsecureSignature}, [](TCase& c) { c.LeafOpts = "-md sha1"; });
  add("MD5 with RSA", {S::csForbiddenSignature}, [](TCase& c) { c.LeafOpts = "-md md5"; });
  // The issuer's key decides the signature algorithm, so the intermediate has to be EC for the
  // leaf to be signed with ECDSA.
  add("SHA-1 with ECDSA", {S::csInsecureSignature}, [](TCase& c) {
    c.InterKind = "ec";
    c.LeafOpts = "-md sha1";
  });
  add("unknown critical extension", {S::csUnknownCriticalExtension},
      [](TCase& c) { c.LeafExt = std::string(kLeafExt) + "1.2.3.4=critical,DER:0500\n"; });

  // Keys are made once: each certificate takes a copy of one of them.
  TTestCA ca;
  // Two keys of each kind: the one ending in 2 goes to the wrong issuer, whose signature must not
  // fit the intermediate's key, and ec2 is also the key of every leaf.
  ASSERT_TRUE(ca.Key("rsa", "rsa2048") && ca.Key("rsa2", "rsa2048") && ca.Key("ec", "ec") && ca.Key("ec2", "ec"));
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string root = "root" + std::to_string(n), inter = "inter" + std::to_string(n),
                      other = "other" + std::to_string(n), leaf = "leaf" + std::to_string(n);
    ++n;
    const std::string interKey = c.InterKind == "rsa" ? "rsa" : "ec";
    ASSERT_TRUE(ca.UseKey(root, "rsa") && ca.Root(root, c.RootExt));
    ASSERT_TRUE(ca.UseKey(inter, interKey) && ca.Issue(inter, root, c.InterExt));
    std::string signer = inter;
    // The other issuer has its own name and key but is never put into the chain. Checked against
    // the intermediate, the leaf therefore fails twice, by issuer name and by signature.
    if (c.WrongIssuer) {
      ASSERT_TRUE(ca.UseKey(other, interKey + "2") && ca.Issue(other, root, c.InterExt));
      signer = other;
    }
    ASSERT_TRUE(ca.UseKey(leaf, "ec2") && ca.Issue(leaf, signer, c.LeafExt, c.LeafOpts));
    if (c.Tamper) {
      ASSERT_TRUE(Shell("openssl x509 -in '" + ca.Dir(leaf + ".pem") + "' -outform DER -out '" + ca.Dir("t.der") + "'"));
      TBytes der = ReadFileBytes(ca.Dir("t.der"));
      // The third byte from the end lies within the RSA signature value, so the DER structure
      // stays whole and the certificate can still be loaded. XOR with a value other than zero is
      // certain to change it.
      der[der.size() - 3] ^= 0x5A;
      WriteFileBytes(ca.Dir("t.der"), der);
      // Written over leaf's PEM file, so the chain check and openssl both judge the changed
      // certificate.
      ASSERT_TRUE(Shell("openssl x509 -inform DER -in '" + ca.Dir("t.der") + "' -out '" + ca.Dir(leaf + ".pem") + "'"));
    }
    auto r = ca.Load(root), i = ca.Load(inter), l = ca.Load(leaf);
    std::vector<TQbCertificate*> chain{l.get(), i.get(), r.get()};
    TQbCertificateStatusSet status;
    TQbCertificateChain::VerifyChain(nullptr, chain, status);
    EXPECT_EQ(status.Bits, c.Expected.Bits) << FlagNames(status) << "instead of " << FlagNames(c.Expected);
    // Level 2 refuses SHA-1 and MD5 signatures, as the flags do.
    const bool opensslOk = Shell("openssl verify -auth_level 2 -CAfile '" + ca.Dir(root + ".pem") + "' -untrusted '" +
                                 ca.Dir(inter + ".pem") + "' '" + ca.Dir(leaf + ".pem") + "'");
    // openssl gives just a yes or no, so it is held against whether any flag was raised. Which
    // flags those are is settled by the comparison before.
    EXPECT_EQ(status.Empty(), opensslOk);
  }
}

TEST(Certificate, ChainEnds) {
  TTestCA ca;
  ASSERT_TRUE(ca.Key("root", "ec") && ca.Root("root"));
  ASSERT_TRUE(ca.Key("leaf", "ec") && ca.Issue("leaf", "root", kLeafExt));
  auto root = ca.Load("root"), leaf = ca.Load("leaf");
  TQbCertificateStatusSet status;
  // An empty chain must not count as valid merely because nothing in it could fail.
  TQbCertificateChain::VerifyChain(nullptr, {}, status);
  EXPECT_EQ(status.Bits, Flags({S::csUntrustedRoot}).Bits);
  // A chain that does not end in a self-signed certificate stays untrusted.
  TQbCertificateChain::VerifyChain(nullptr, {leaf.get()}, status);
  EXPECT_EQ(status.Bits, Flags({S::csUntrustedRoot}).Bits);
  // A root alone is a complete chain. The status still holds csUntrustedRoot from the call before,
  // so the empty result also requires VerifyChain to start the set afresh.
  TQbCertificateChain::VerifyChain(nullptr, {root.get()}, status);
  EXPECT_TRUE(status.Empty());
  // Asking for revocation checks of a certificate that names a distribution
  // point gives csCRLNotFound while no list can be read.
  ASSERT_TRUE(ca.Key("dp", "ec") &&
              ca.Issue("dp", "root", std::string(kLeafExt) + "crlDistributionPoints=URI:http://127.0.0.1/x.crl\n"));
  auto dp = ca.Load("dp");
  int calls = 0;
  // Answers each request with a null list, which stands for a list that could not be obtained.
  TQbObtainCRLEvent event = [&](void*, const TQbGeneralNames*, bool, TQbCRL*& crl) {
    ++calls;
    crl = nullptr;
  };
  TQbCertificateChain::VerifyChain(event, {dp.get(), root.get()}, status);
  EXPECT_EQ(status.Bits, Flags({S::csCRLNotFound}).Bits);
  EXPECT_EQ(dp->GetRevocationReason(), 255);
  // This leaf names no distribution point, so passing the event must not raise csCRLNotFound.
  TQbCertificateChain::VerifyChain(event, {leaf.get(), root.get()}, status);
  EXPECT_TRUE(status.Empty());
}

TEST(Certificate, ListFindsBySubject) {
  TTestCA ca;
  ASSERT_TRUE(ca.Key("a", "ec") && ca.Root("a") && ca.Key("b", "ec") && ca.Root("b"));
  TQbCertificateList list(nullptr);
  // The constructor argument is what enters the certificate in the list; no separate call adds it.
  auto* a = new TQbCertificate(&list);
  a->ImportFrom(AnsiString(ca.Dir("a.pem")));
  auto* b = new TQbCertificate(&list);
  b->ImportFrom(AnsiString(ca.Dir("b.pem")));
  // The same certificate a second time: a search by its subject has to return a, the earlier
  // entry.
  auto* a2 = new TQbCertificate(&list);
  a2->ImportFrom(AnsiString(ca.Dir("a.pem")));
  EXPECT_EQ(list.FindCertificateBySubject(b->GetSubjectName()), b);
  EXPECT_EQ(list.FindCertificateBySubject(a2->GetSubjectName()), a);
  // Stands outside the list and is read separately, so Equals has to compare the certificates and
  // not the addresses of the objects.
  TQbCertificate c;
  c.ImportFrom(AnsiString(ca.Dir("b.pem")));
  EXPECT_TRUE(c.Equals(b));
  EXPECT_FALSE(c.Equals(a));
}

}  // namespace
}  // namespace ombrix::test
