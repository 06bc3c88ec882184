// X.509 certificate, CRL and CRL-entry extensions: a certificate from
// `openssl req -x509` carrying every supported extension and a revocation
// list from `openssl ca -gencrl -crlexts` are read through the extension
// list; the typed fields agree with `openssl x509/crl -text` and the texts
// are those of the extension classes. Hand-made values cover the edge cases,
// and a truncation and bit-flip sweep the parsers' handling of bad bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "CertExtsTestUtil.h"
#include "common/SourceDir.h"
#include "runtime/NXDateTime.h"
#include "security/pki/QbCertificateExtsCRL.h"

namespace ombrix {
namespace {

using test::CodeOf;
using test::Hex;
using test::ToHex;

// The configuration of a certificate with every extension.
std::string AllExtensionsConfig() {
  // The path is built on SourceDir, so the test finds the file whatever directory it is run from.
  const TBytes b = test::ReadFileBytes(test::SourceDir() + "/tests/security/pki/data/all_extensions.cnf");
  return std::string(b.begin(), b.end());
}

// Looks an extension up by the exact class of T and casts the result. The pointer is null when the
// list has no such extension, so callers assert on it before reading fields. The object still
// belongs to the list and must not be deleted or used after the list is parsed again.
template <class T>
T* Find(const TQbExtensions& exts) {
  return static_cast<T*>(exts.FindExtensionByClass(T::StaticClass()));
}

// Strips spaces at both ends, but not tabs or line breaks. With "  300 " the first non-space is at
// 2 and the last at 4, so 3 characters are kept. A string of spaces alone finds no first character
// and gives an empty string, which also keeps npos out of the length sum.
std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// Brings openssl's key identifiers, printed as "AB:CD", to the form "abcd" that the KeyIdentifier
// fields hold. The lambda takes unsigned char because std::tolower is undefined for negative char
// values.
std::string NoColonsLower(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ':'), s.end());
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The text after "<key>" on the line of openssl's text that holds it.
std::string After(const std::string& text, const std::string& key) {
  // The first occurrence counts, so a key that appears in several places reads the earliest one. A
  // key that ends in a line break returns the whole following line, which is how values printed
  // below their heading are read.
  const size_t at = text.find(key);
  // A marker instead of an empty string makes a missing key show up in the failed comparison by
  // name, and keeps it from matching an empty field.
  if (at == std::string::npos) return "<" + key + " missing>";
  const size_t from = at + key.size(), end = text.find('\n', from);
  // When the text ends without a line break, everything after the key is taken.
  return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// Makes one certificate with openssl, parses its extensions and compares three things for each
// class: openssl's text, the typed fields and the complete ToString. Where the two sides word a
// value differently, openssl's text is converted first or both wordings are spelled out. The
// expected values follow all_extensions.cnf, so a change there has to be carried over here.
TEST(QbCertificateExtensions, EveryExtensionAgreesWithOpenSsl) {
  test::TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const test::TOpenSslCert cert = test::MakeCert(dir, AllExtensionsConfig());
  ASSERT_TRUE(cert.Ok);
  auto theirs = test::OpenSslExtensionTexts(cert.Text);
  test::TCertTree tree(cert.Der);
  ASSERT_TRUE(tree.Ok());
  TQbExtensions exts;
  TQbASNUtils::Parse(&exts, tree.Get("Extensions"));
  // Thirteen typed extensions and the name constraints. The count comes first so that an extension
  // lost in parsing fails here and not as a null pointer further down.
  ASSERT_EQ(exts.GetCount(), 14);
  for (int32_t i = 0; i < exts.GetCount(); ++i) {
    const TQbCertificateExtension* e = exts.GetExtension(i);
    // Name constraints stay a plain extension whose text is its bytes.
    if (e->OID()->Value() == "2.5.29.30") {
      // Tests for the exact base class, since a typed extension would also be usable as a
      // TQbCertificateExtension.
      EXPECT_EQ(e->ClassType(), TQbCertificateExtension::StaticClass());
      EXPECT_EQ(e->ToString(), ToHex(e->RawData()));
    } else {
      // An OID that falls back to the base class would still parse and print its bytes, so the
      // class is checked for every other extension.
      EXPECT_NE(e->ClassType(), TQbCertificateExtension::StaticClass()) << e->OID()->Value();
    }
    EXPECT_EQ(e->Critical(), e->OID()->Value() == "2.5.29.19" || e->OID()->Value() == "2.5.29.15") << e->OID()->Value();
  }
  // The entries in theirs are looked up by title without the critical mark, so openssl's view of
  // the flag is searched for in the full text.
  EXPECT_NE(cert.Text.find("X509v3 Basic Constraints: critical"), std::string::npos);
  EXPECT_NE(cert.Text.find("X509v3 Key Usage: critical"), std::string::npos);

  auto* basic = Find<TQbCertBasicConstraintsExtension>(exts);
  ASSERT_TRUE(basic);
  EXPECT_EQ(theirs["X509v3 Basic Constraints"], "CA:TRUE, pathlen:3");
  EXPECT_TRUE(basic->CA && basic->HasPathLengthConstraint);
  EXPECT_EQ(basic->PathLengthConstraint, 3);
  EXPECT_EQ(basic->ToString(), "Subject Type=CA; Path Length Constraint=3");

  auto* usage = Find<TQbCertKeyUsageExtension>(exts);
  ASSERT_TRUE(usage);
  // Openssl writes "Certificate Sign" and "CRL Sign" where the class writes "Signing". The
  // remaining names and their order have to agree as they are.
  std::string theirUsage = theirs["X509v3 Key Usage"];
  theirUsage = std::regex_replace(theirUsage, std::regex("Certificate Sign"), "Certificate Signing");
  theirUsage = std::regex_replace(theirUsage, std::regex("CRL Sign"), "CRL Signing");
  EXPECT_EQ(usage->ToString(), theirUsage);
  // Decipher Only is bit 8 of the BIT STRING, the first bit of its second octet, so this shows
  // that reading goes on past the first octet. The flag left out of the certificate shows that
  // bits are not simply all set.
  EXPECT_TRUE(usage->KeyUsageFlags.Contains(TQbKeyUsageFlag::kfDecipherOnly));
  EXPECT_FALSE(usage->KeyUsageFlags.Contains(TQbKeyUsageFlag::kfNonRepudiation));

  auto* eku = Find<TQbCertExtendedKeyUsageExtension>(exts);
  ASSERT_TRUE(eku);
  EXPECT_EQ(theirs["X509v3 Extended Key Usage"], "TLS Web Server Authentication, TLS Web Client Authentication, 1.2.3.4");
  ASSERT_EQ(eku->KeyPurposes()->GetCount(), 3);
  EXPECT_EQ(eku->KeyPurposes()->GetOId(0)->Value(), "1.3.6.1.5.5.7.3.1");
  EXPECT_EQ(eku->ToString(),
            "Server Authentication (1.3.6.1.5.5.7.3.1), Client Authentication (1.3.6.1.5.5.7.3.2), 1.2.3.4 (1.2.3.4)");

  auto* ski = Find<TQbCertSubjectKeyIdExtension>(exts);
  ASSERT_TRUE(ski);
  EXPECT_EQ(ski->KeyIdentifier, NoColonsLower(theirs["X509v3 Subject Key Identifier"]));
  EXPECT_EQ(ski->ToString(), ski->KeyIdentifier);

  auto* aki = Find<TQbCertAuthorityKeyIdExtension>(exts);
  ASSERT_TRUE(aki);
  const std::string akiText = theirs["X509v3 Authority Key Identifier"];
  EXPECT_EQ(aki->KeyIdentifier, NoColonsLower(After(akiText, "keyid:")));
  // The certificate is self-signed, so the issuer's serial number in this extension is the
  // certificate's own.
  EXPECT_EQ(aki->SerialNumber, tree.Get("SerialNumber")->GetAsString());
  std::string theirSerial = After(akiText, "serial:");
  theirSerial.erase(std::remove(theirSerial.begin(), theirSerial.end(), ':'), theirSerial.end());
  // A DER integer whose top bit would be set starts with a 00 octet. SerialNumber keeps that octet
  // and openssl does not print it, so one leading "00" is dropped before comparing. The letter
  // case is not converted, so both sides must use the same one.
  EXPECT_EQ(aki->SerialNumber.substr(aki->SerialNumber.rfind("00", 0) == 0 ? 2 : 0), theirSerial);
  EXPECT_EQ(After(akiText, "DirName:"), "/C=US/O=Example Org/CN=server1");
  EXPECT_EQ(aki->ToString(), "KeyID=" + aki->KeyIdentifier +
                                 "; \r\nCertificate Issuer: \r\nDirectory Address: C=US; O=Example Org; CN=server1"
                                 "; \r\nCertificate SerialNumber=" + aki->SerialNumber);

  auto* san = Find<TQbCertSubjectAlternativeNameExtension>(exts);
  ASSERT_TRUE(san);
  EXPECT_EQ(san->ToString(),
            "DNSName=server1.example; IPAddress=c0 a8 00 01; Rfc822Name=admin@example.org; URL=https://server1.example/; "
            "Directory Address: C=DE; CN=Dir Name; OtherName: 1.3.6.1.4.1.311.20.2.3=upn@example; "
            "RegisteredID=1.2.3.4.5");
  EXPECT_NE(theirs["X509v3 Subject Alternative Name"].find("IP Address:192.168.0.1"), std::string::npos);
  auto* ian = Find<TQbCertIssuerAlternativeNameExtension>(exts);
  ASSERT_TRUE(ian);
  EXPECT_EQ(theirs["X509v3 Issuer Alternative Name"], "DNS:issuer.example");
  EXPECT_EQ(ian->ToString(), "DNSName=issuer.example");
  // The list holds subject and issuer alternative names, yet asking for the class they share finds
  // neither. Lookup goes by exact class, so a search through a base class does not work as a way
  // to get either of them.
  EXPECT_EQ(exts.FindExtensionByClass(TQbCertAlternativeNameExtension::StaticClass()), nullptr);

  auto* policies = Find<TQbCertPoliciesExtension>(exts);
  ASSERT_TRUE(policies);
  const std::string pol = theirs["X509v3 Certificate Policies"];
  ASSERT_EQ(policies->Policies()->GetCount(), 3);
  const TQbPolicy* p2 = policies->Policies()->GetPolicy(1);
  EXPECT_EQ(p2->PolicyIdentifier, "1.3.6.1.4.1.99999.1");
  EXPECT_NE(pol.find("Policy: " + p2->PolicyIdentifier + "\n"), std::string::npos);
  ASSERT_EQ(p2->Qualifiers.size(), 2u);
  // After returns the first match, which belongs to this policy because it is the first one with
  // qualifiers. The third policy has an explicit text as well, so changing the order of the
  // policies would compare the wrong one.
  EXPECT_EQ(p2->Qualifiers[0].CPSuri, After(pol, "CPS: "));
  EXPECT_EQ(p2->Qualifiers[1].Organization, After(pol, "Organization: "));
  EXPECT_EQ(p2->Qualifiers[1].ExplicitText, After(pol, "Explicit Text: "));
  // The numbers in brackets count from 1: [2,1] is the first qualifier of the second policy, which
  // is GetPolicy(1) and Qualifiers[0] in code.
  EXPECT_EQ(policies->ToString(),
            "[1]Certificate Policy: \r\nPolicy Identifier=All issuance policies; \r\n"
            "[2]Certificate Policy: \r\nPolicy Identifier=1.3.6.1.4.1.99999.1; \r\n"
            "[2,1]Policy Qualifier Info: \r\nPolicy Qualifier Id=CPS; Qualifier: http://cps.example/; \r\n"
            "[2,2]Policy Qualifier Info: \r\nPolicy Qualifier Id=User Notice; "
            "Qualifier: Organization=Example Org; Explicit Text=Explicit notice; \r\n"
            "[3]Certificate Policy: \r\nPolicy Identifier=1.3.6.1.4.1.99999.2; \r\n"
            "[3,1]Policy Qualifier Info: \r\nPolicy Qualifier Id=User Notice; Qualifier: Explicit Text=Only text");

  auto* mappings = Find<TQbCertPolicyMappingsExtension>(exts);
  ASSERT_TRUE(mappings);
  // The second mapping uses two OIDs with known names, which the two sides word differently:
  // openssl's "Policy Qualifier CPS" is "CPS" in ToString, and the OID itself is checked in
  // between.
  EXPECT_EQ(theirs["X509v3 Policy Mappings"], "1.2.3.5:1.2.3.6, X509v3 Any Policy:Policy Qualifier CPS");
  ASSERT_EQ(mappings->PolicyMappings()->GetCount(), 2);
  EXPECT_EQ(mappings->PolicyMappings()->GetPolicyMapping(1)->SubjectDomainPolicy()->Value(), "1.3.6.1.5.5.7.2.1");
  EXPECT_EQ(mappings->ToString(),
            "Issuer Domain Policy=1.2.3.5, Subject Domain Policy=1.2.3.6; \r\n"
            "Issuer Domain Policy=All issuance policies, Subject Domain Policy=CPS");

  auto* dps = Find<TQbCertCRLDistributionPointsExtension>(exts);
  ASSERT_TRUE(dps);
  const std::string dpText = theirs["X509v3 CRL Distribution Points"];
  ASSERT_EQ(dps->CRLDistributionPoints()->GetCount(), 2);
  const TQbCRLDistributionPoint* dp1 = dps->CRLDistributionPoints()->GetCRLDistributionPoint(0);
  // The key ends in a line break because openssl prints the name on the line below its heading.
  // Only openssl puts "URI:" before the value, so it is added here.
  EXPECT_EQ("URI:" + dp1->DistributionPointName()->GetGeneralName(0)->Value, After(dpText, "Full Name:\n"));
  const TQbCRLDistributionPoint* dp2 = dps->CRLDistributionPoints()->GetCRLDistributionPoint(1);
  // ReasonsToString is compared directly, so its names, their order and the ", " separator all
  // have to match openssl's.
  EXPECT_EQ(TQbCRLDistributionPoint::ReasonsToString(dp2->Reasons), After(dpText, "Reasons:\n"));
  EXPECT_EQ(After(dpText, "Relative Name:\n"), "CN = CRL1");
  // The second point has a relative name, reasons and an issuer, and the first only a URL. Between
  // them they show that absent parts leave no empty label behind.
  EXPECT_EQ(dps->ToString(),
            "[1]CRL Distribution Point \r\nDistribution Point Name: \r\nURL=http://crl.example/a.crl; \r\n"
            "[2]CRL Distribution Point \r\nDistribution Point Name: \r\nRelative Name: CN=CRL1; \r\n"
            "CRL Reasons=Key Compromise, CA Compromise, Superseded; \r\n"
            "CRL Issuer: \r\nDirectory Address: C=US; CN=CRL Issuer");
  auto* freshest = Find<TQbCertFreshestCRLExtension>(exts);
  ASSERT_TRUE(freshest);
  // Both extensions have the same syntax and differ by OID and class. The pointers are cast to
  // their common base so that they can be compared, and must be two separate objects.
  EXPECT_NE(static_cast<TQbCertificateExtension*>(freshest), static_cast<TQbCertificateExtension*>(dps));
  EXPECT_EQ(freshest->ToString(),
            "[1]CRL Distribution Point \r\nDistribution Point Name: \r\nURL=http://crl.example/delta.crl");

  auto* aia = Find<TQbCertAuthorityInfoAccessExtension>(exts);
  ASSERT_TRUE(aia);
  // The expected text is put together from the parsed locations, which checks both URLs and their
  // order in one comparison.
  EXPECT_EQ(theirs["Authority Information Access"],
            "OCSP - URI:" + aia->AccessDescriptions()->GetInfoAccess(0)->AccessLocation()->Value + "\nCA Issuers - URI:" +
                aia->AccessDescriptions()->GetInfoAccess(1)->AccessLocation()->Value);
  EXPECT_EQ(aia->ToString(),
            "[1]Authority Info Access \r\nAccess Method=On-line Certificate Status Protocol (1.3.6.1.5.5.7.48.1); \r\n"
            "Alternative Name: URL=http://ocsp.example/; \r\n"
            "[2]Authority Info Access \r\nAccess Method=Certification Authority Issuer (1.3.6.1.5.5.7.48.2); \r\n"
            "Alternative Name: URL=http://ca.example/ca.crt");
  auto* sia = Find<TQbCertSubjectInfoAccessExtension>(exts);
  ASSERT_TRUE(sia);
  EXPECT_EQ(theirs["Subject Information Access"], "CA Repository - URI:http://repo.example/");
  EXPECT_EQ(sia->ToString(),
            "[1]Subject Info Access \r\nAccess Method=Certification Repository (1.3.6.1.5.5.7.48.5); \r\n"
            "Alternative Name: URL=http://repo.example/");

  // A clone parses the bytes again and owns its own objects.
  auto clone = policies->Clone();
  auto* cp = static_cast<TQbCertPoliciesExtension*>(clone.get());
  EXPECT_EQ(cp->ClassType(), TQbCertPoliciesExtension::StaticClass());
  // Changes the clone and then reads the original: a policy list shared between the two would show
  // 1.2.3 there too.
  cp->Policies()->GetPolicy(0)->PolicyIdentifier = "1.2.3";
  EXPECT_EQ(policies->Policies()->GetPolicy(0)->PolicyIdentifier, "2.5.29.32.0");
}

// One hand-made value: the OID chooses the class, Der is the extension's value in hex, and Text is
// the exact ToString result.
struct TTextCase {
  const char* Oid;
  const char* Der;
  const char* Text;
};

// Values made by hand for what openssl does not write.
TEST(QbCertificateExtensions, EdgeCaseTexts) {
  // In a BIT STRING the first content octet counts the unused bits. For 030205a0 that is 5, and a0
  // is 1010 0000, so bits 0 and 2 are set: Digital Signature and Key Encipherment. In 0303070080
  // only bit 8 is set, Decipher Only. A path length of 0 must stay distinct from an absent one,
  // which prints None. Reason codes 7 and 11 have no name of their own here and print as
  // Unspecified.
  const TTextCase cases[] = {
      {"2.5.29.15", "030205a0", "Digital Signature, Key Encipherment"},
      {"2.5.29.15", "0303070080", "Decipher Only"},
      {"2.5.29.15", "030100", ""},
      {"2.5.29.19", "3000", "Subject Type=End Entity; Path Length Constraint=None"},
      {"2.5.29.19", "30060101ff020100", "Subject Type=CA; Path Length Constraint=0"},
      {"2.5.29.10", "300403020780", "Subject Type=CA; Path Length Constraint=None"},
      {"2.5.29.10", "3000", "Subject Type=End Entity; Path Length Constraint=None"},
      {"2.5.29.31", "3006300481020560", "[1]CRL Distribution Point \r\n; \r\nCRL Reasons=Key Compromise, CA Compromise"},
      {"2.5.29.31", "3006300481020780", "[1]CRL Distribution Point \r\n"},
      {"2.5.29.32", "300830060604551d2000", "[1]Certificate Policy: \r\nPolicy Identifier=All issuance policies"},
      {"2.5.29.32", "3016301406022a03300e300c06082b060105050702023000",
       "[1]Certificate Policy: \r\nPolicy Identifier=1.2.3; \r\n[1,1]Policy Qualifier Info: \r\n"
       "Policy Qualifier Id=User Notice; Qualifier: Explicit Text="},
      {"2.5.29.35", "3004800201ff", "KeyID=01ff"},
      {"2.5.29.1", "301d" "a117" "3015" "3113" "3011" "0603550403" "130a" "4f6c6420497373756572" "82020102",
       "KeyID=; \r\nCertificate Issuer: \r\nCN=Old Issuer; \r\nCertificate SerialNumber=0102"},
      {"2.5.29.37", "300506032a0304", "1.2.3.4 (1.2.3.4)"},
      {"2.5.29.9", "310f300d06035504033106" "0c0161" "130162", "CN: a, b"},
      {"2.5.29.9", "300f300d06035504033106" "0c0161" "130162", "CN: a, b"},
      {"2.5.29.30", "3003010100", "3003010100"},
      {"2.5.29.20", "020100", "CRL Number: 00"},
      {"2.5.29.20", "0202012c", "CRL Number: 012C"},
      {"2.5.29.27", "020105", "Base CRL Number: 05"},
      {"2.5.29.21", "0a0107", "CRL Reason: Unspecified"},
      {"2.5.29.21", "0a0100", "CRL Reason: Unspecified"},
      {"2.5.29.21", "0a0101", "CRL Reason: Key Compromise"},
      {"2.5.29.21", "0a0108", "CRL Reason: Remove From CRL"},
      {"2.5.29.21", "0a0109", "CRL Reason: Privilege Withdrawn"},
      {"2.5.29.21", "0a010a", "CRL Reason: AA Compromise"},
      {"2.5.29.21", "0a010b", "CRL Reason: Unspecified"},
      {"2.5.29.28", "3000",
       "Issuing CRL Distribution Point \r\nOnly Contains User Certs=False; \r\nOnly Contains CA Certs=False; \r\n"
       "Indirect CRL=False; \r\nOnly Contains Attribute Certs=False"},
      {"2.5.29.28", "30078201ff83020348",
       "Issuing CRL Distribution Point \r\nOnly Contains User Certs=False; \r\nOnly Contains CA Certs=True; \r\n"
       "Only Some Reasons=Key Compromise, Superseded; \r\nIndirect CRL=False; \r\nOnly Contains Attribute Certs=False"},
      {"2.5.29.28", "3011a00fa10d300b06035504031304" "43524c31",
       "Issuing CRL Distribution Point \r\nDistribution Point Name: \r\nRelative Name: CN=CRL1\r\n"
       "Only Contains User Certs=False; \r\nOnly Contains CA Certs=False; \r\n"
       "Indirect CRL=False; \r\nOnly Contains Attribute Certs=False"},
      {"2.5.29.29", "3011a40f300d310b3009060355040613025553", "Certificate Issuer: \r\nDirectory Address: C=US"},
  };
  for (const TTextCase& t : cases) {
    SCOPED_TRACE(std::string(t.Oid) + " " + t.Der);
    // Creating the extension already parses the value, so a case that is wrongly refused raises
    // here, under the trace that names it.
    auto e = QbCreateExtension(t.Oid, false, Hex(t.Der));
    EXPECT_EQ(e->ToString(), t.Text);
    // The clone reads the same bytes into the same class and text.
    auto clone = e->Clone();
    EXPECT_EQ(clone->ClassType(), e->ClassType());
    EXPECT_EQ(static_cast<TQbCertificateExtension*>(clone.get())->ToString(), t.Text);
  }
  // The table passes false as the critical flag throughout, so true is tried here, on a class that
  // keeps the bytes unparsed. The friendly name comes from the OID and is there even without a
  // typed class.
  auto plain = QbCreateExtension("2.5.29.30", true, Hex("3003010100"));
  EXPECT_EQ(plain->ClassType(), TQbCertificateExtension::StaticClass());
  EXPECT_TRUE(plain->Critical());
  EXPECT_EQ(plain->OID()->GetFriendlyName(), "Name Constraints");

  auto reason = TQbCRLReasonCodeExtension::Create("2.5.29.21", false, Hex("0a0109"));
  EXPECT_EQ(reason->Reason, TQbCRLReason::crPrivilegeWithdrawn);
  auto dp = TQbCertCRLDistributionPointsExtension::Create("2.5.29.31", false, Hex("3006300481020560"));
  const TQbCRLReasons r = dp->CRLDistributionPoints()->GetCRLDistributionPoint(0)->Reasons;
  EXPECT_TRUE(r.Contains(TQbCRLReason::crKeyCompromise) && r.Contains(TQbCRLReason::crCACompromise));
  // The set does not use the bit positions of the encoding. The DER octet 0x60 sets bits 1 and 2
  // counted from the top, while the same two reasons take the two lowest bits of Bits, which makes
  // 3.
  EXPECT_EQ(r.Bits, 3);
  // Tag 18 is a GeneralizedTime of 15 characters, here 20261201120000Z. The midnight value further
  // down has tag 17, a UTCTime with a two-digit year, so both time types are covered.
  auto when = TQbCRLInvalidityDateExtension::Create("2.5.29.24", false, Hex("180f32303236313230313132303030305a"));
  EXPECT_EQ(when->InvalidityDate.Value, EncodeDateTime(2026, 12, 1, 12, 0, 0, 0).Value);
  EXPECT_EQ(when->ToString(), "Invalidity Date: " + DateTimeToStr(EncodeDateTime(2026, 12, 1, 12, 0, 0, 0)));
  auto midnight = TQbCRLInvalidityDateExtension::Create("2.5.29.24", false, Hex("170d3236313230313030303030305a"));
  // A time of exactly midnight prints as the date alone, so the expected text is made with
  // DateToStr.
  EXPECT_EQ(midnight->ToString(), "Invalidity Date: " + DateToStr(EncodeDate(2026, 12, 1)));
}

// Two kinds of failure are told apart. A value with the wrong type or structure gives
// seWrongExtensionData. A number too wide to convert gives seCannotConvert: 01 followed by eight
// zero octets is 2^64, one more than 64 bits can hold.
TEST(QbCertificateExtensions, BadValuesAreRefused) {
  const struct {
    const char* Oid;
    const char* Der;
    TQbErrorCode Code;
  } cases[] = {
      {"2.5.29.15", "040100", TQbErrorCode::seWrongExtensionData},
      {"2.5.29.19", "0500", TQbErrorCode::seWrongExtensionData},
      // a qualifier that is neither CPS nor a user notice
      {"2.5.29.32", "3011300f06022a033009300706022a03160178", TQbErrorCode::seWrongExtensionData},
      // a CPS qualifier holding a user notice
      {"2.5.29.32", "3016301406022a03300e300c06082b060105050702013000", TQbErrorCode::seWrongExtensionData},
      // a user notice holding a URI
      {"2.5.29.32", "3017301506022a03300f300d06082b06010505070202160178", TQbErrorCode::seWrongExtensionData},
      // a path length of nine content octets
      {"2.5.29.19", "300b0209010000000000000000", TQbErrorCode::seCannotConvert},
      {"2.5.29.21", "0a09010000000000000000", TQbErrorCode::seCannotConvert},
      // an invalidity date on day 0 of a month
      {"2.5.29.24", "180f32303233303630303536303030305a", TQbErrorCode::seWrongExtensionData},
  };
  // Creation alone has to raise the code; no field or text is read. Callers can therefore rely on
  // an extension they hold having been parsed.
  for (const auto& t : cases) EXPECT_EQ(CodeOf([&] { QbCreateExtension(t.Oid, false, Hex(t.Der)); }), t.Code) << t.Der;
}

// The list: classes by OID, the critical flag, order, and a failing item.
TEST(QbExtensions, ParseFindAndFailure) {
  // basic constraints twice (without and with Critical FALSE), a key usage
  // that is no BIT STRING, a subject key identifier
  const TBytes der = Hex(
      "3033" "3009" "0603551d13" "04023000" "300c" "0603551d13" "010100" "04023000" "300a" "0603551d0f" "0403040100"
      "300c" "0603551d0e" "04050403010203");
  TQbASN1Compiler c;
  // This parse succeeds although the key usage is bad, because an extension's value is an opaque
  // OCTET STRING at this level. The error only comes when the list creates the typed extension.
  ASSERT_TRUE(c.Parse(TQbASN1Description::asn1_EXTENSIONS_DESC, der));
  TQbExtensions exts;
  EXPECT_EQ(CodeOf([&] { exts.Parse(c.GetRoot()); }), TQbErrorCode::seWrongExtensionData);
  ASSERT_EQ(exts.GetCount(), 2);  // those before the bad one, none after
  EXPECT_FALSE(exts.GetExtension(0)->Critical());
  EXPECT_FALSE(exts.GetExtension(1)->Critical());
  // With two extensions of the same class the lookup returns the first.
  EXPECT_EQ(Find<TQbCertBasicConstraintsExtension>(exts), exts.GetExtension(0));
  // The key identifier is well formed but follows the bad item, so it was not reached.
  EXPECT_EQ(Find<TQbCertSubjectKeyIdExtension>(exts), nullptr);
  EXPECT_EQ(CodeOf([&] { exts.SetExtension(0, nullptr); }), TQbErrorCode::seInvalidInputArgs);
  // An absent extensions element gives an empty list.
  exts.Parse(nullptr);
  // The list still held two extensions from the failed parse, so this also shows that parsing
  // starts by dropping the old contents.
  EXPECT_EQ(exts.GetCount(), 0);
  // Assign takes another extension's values and parses them again.
  auto basic = TQbCertBasicConstraintsExtension::Create("2.5.29.19", false, Hex("3000"));
  auto ca = QbCreateExtension("2.5.29.19", true, Hex("30030101ff"));
  basic->Assign(ca.get());
  // Both the CA field and the critical flag were false before Assign, so neither can be a
  // leftover.
  EXPECT_TRUE(basic->CA && basic->Critical());
  TQbOId notExtension;
  // An object that is not an extension is refused with an error and not ignored.
  EXPECT_EQ(CodeOf([&] { basic->Assign(&notExtension); }), TQbErrorCode::seAssignError);
}

// Bytes cut short or with a flipped bit are refused with the library's
// error or read as some value; the parsers never read past the bytes.
TEST(QbExtensions, TruncationAndBitFlipSweep) {
  // Takes the extension values from a real certificate, so that each parser starts from bytes it
  // accepts, and then damages them one place at a time.
  test::TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const test::TOpenSslCert cert = test::MakeCert(dir, AllExtensionsConfig());
  ASSERT_TRUE(cert.Ok);
  test::TCertTree tree(cert.Der);
  TQbExtensions exts;
  TQbASNUtils::Parse(&exts, tree.Get("Extensions"));
  int refused = 0, read = 0;
  // Only EQbError counts as a refusal. Any other exception leaves the lambda and fails the test.
  auto attempt = [&](const AnsiString& oid, const TBytes& bytes) {
    try {
      // The text is made as well, because a damaged value that parses can still fail while its
      // fields are formatted. Such a case counts as refused, since read is raised only afterwards.
      auto e = QbCreateExtension(oid, false, bytes);
      (void)e->ToString();
      ++read;
    } catch (const EQbError&) {
      ++refused;
    }
  };
  for (int32_t i = 0; i < exts.GetCount(); ++i) {
    const TQbCertificateExtension* e = exts.GetExtension(i);
    const TBytes& raw = e->RawData();
    // The prefixes run from the empty value to one byte short of the whole. Together with the two
    // flips for each byte, a value of n bytes gives 3n attempts.
    for (size_t n = 0; n < raw.size(); ++n) attempt(e->OID()->Value(), TBytes(raw.begin(), raw.begin() + n));
    for (size_t k = 0; k < raw.size(); ++k)
      for (uint8_t mask : {0x01, 0x80}) {
        // Starts from the undamaged bytes each time, so that exactly one bit differs: the lowest
        // with mask 0x01 or the highest with 0x80.
        TBytes b = raw;
        b[k] ^= mask;
        attempt(e->OID()->Value(), b);
      }
  }
  // Both counts must be above zero, otherwise the sweep would have exercised only one of the two
  // outcomes.
  EXPECT_GT(refused, 0);
  EXPECT_GT(read, 0);
}

// ---------------------------------------------------------------- revocation lists

TEST(QbCRLExtensions, AgreeWithOpenSslCa) {
  // Runs a small openssl CA in a temporary directory: it issues three certificates, revokes each
  // in a different way and writes one list. The list's own extensions are compared first, then
  // those of each entry.
  test::TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::string d = dir.Path();
  // The delta indicator is given as raw DER, 02:01:05, the INTEGER 5. The CA certificate needs its
  // subjectKeyIdentifier, because keyid:always in the list's authority key identifier copies it.
  const std::string cnf = std::string(R"([ca]
default_ca = myca
[myca]
database = )") + d + R"(/index.txt
new_certs_dir = )" + d + R"(
serial = )" + d + R"(/serial
crlnumber = )" + d + R"(/crlnumber
certificate = )" + d + R"(/ca.pem
private_key = )" + d + R"(/ca.key
default_md = sha256
default_crl_days = 30
policy = anything
[anything]
commonName = supplied
[crlext]
issuingDistributionPoint = critical, @idp
authorityKeyIdentifier = keyid:always
2.5.29.27 = critical, DER:02:01:05
[idp]
fullname = URI:http://crl.example/ca.crl
onlysomereasons = keyCompromise, superseded
onlyuser = TRUE
indirectCRL = TRUE
[req]
distinguished_name = dn
prompt = no
x509_extensions = caext
[dn]
CN = Test CA
[caext]
basicConstraints = critical, CA:TRUE
subjectKeyIdentifier = hash
)";
  test::WriteFileBytes(dir / "ca.cnf", TBytes(cnf.begin(), cnf.end()));
  // The CA's database, serial and CRL number files have to exist before the first openssl ca call.
  // An empty database means that nothing has been issued yet.
  test::WriteFileBytes(dir / "index.txt", {});
  test::WriteFileBytes(dir / "serial", test::Str("1000\n"));
  // The file holds the number in hex: 012C is 300.
  test::WriteFileBytes(dir / "crlnumber", test::Str("012C\n"));
  const std::string ca = "openssl ca -batch -config '" + (dir / "ca.cnf") + "' ";
  // The CA and the users share these options. Without -nodes openssl would ask for a passphrase
  // and the test would hang or fail.
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
  ASSERT_TRUE(test::Shell("openssl req -x509 -config '" + (dir / "ca.cnf") + "'" + ec + "-keyout '" + (dir / "ca.key") +
                          "' -out '" + (dir / "ca.pem") + "' -days 3"));
  // The two compromise options record a reason and an invalidity date, while -crl_reason records
  // only a reason. Three entries therefore carry three reasons but two dates.
  const char* revocations[] = {"-crl_compromise 20261201120000Z", "-crl_reason superseded", "-crl_CA_compromise 20261130000000Z"};
  int n = 0;
  for (const char* how : revocations) {
    const std::string u = dir / ("u" + std::to_string(n++));
    // Each user gets a request, a certificate and a revocation in that order, as each command
    // reads the file written by the one before.
    ASSERT_TRUE(test::Shell("openssl req -new" + ec + "-keyout '" + u + ".key' -subj /CN=user -out '" + u + ".csr'"));
    ASSERT_TRUE(test::Shell(ca + "-in '" + u + ".csr' -out '" + u + ".pem' -days 2 -notext"));
    ASSERT_TRUE(test::Shell(ca + "-revoke '" + u + ".pem' " + how));
  }
  // Has to follow the revocations, since the list is made from the state of the database at this
  // moment.
  ASSERT_TRUE(test::Shell(ca + "-gencrl -crlexts crlext -out '" + (dir / "crl.pem") + "'"));
  ASSERT_TRUE(test::Shell("openssl crl -in '" + (dir / "crl.pem") + "' -outform DER -out '" + (dir / "crl.der") + "'"));
  bool ok = false;
  // Openssl prints the same DER file that is parsed below, so both sides describe identical bytes.
  const std::string text = test::ShellOutput("openssl crl -inform DER -noout -text -in '" + (dir / "crl.der") + "'", &ok);
  ASSERT_TRUE(ok);

  TQbASN1Compiler crl;
  ASSERT_TRUE(crl.Parse(TQbASN1Description::asn1_CERTIFICATE_LIST_DESC, test::ReadFileBytes(dir / "crl.der")));
  TQbExtensions exts;
  exts.Parse(crl.GetValueByName("CrlExtensions"));
  // Three extensions come from the crlext section; the fourth is the CRL number, which openssl
  // adds from the crlnumber file.
  ASSERT_EQ(exts.GetCount(), 4);

  auto* number = Find<TQbCRLNumberExtension>(exts);
  ASSERT_TRUE(number);
  // Openssl prints the number in decimal and the class in hex, so 300 and 012C are the same value.
  // Trim removes the indentation, which the full text still has.
  EXPECT_EQ(Trim(After(text, "X509v3 CRL Number: \n")), "300");
  EXPECT_EQ(number->ToString(), "CRL Number: 012C");
  auto* delta = Find<TQbCRLDeltaIndicatorExtension>(exts);
  ASSERT_TRUE(delta);
  EXPECT_TRUE(delta->Critical());
  EXPECT_EQ(delta->BaseCRLNumber, "05");
  auto* idp = Find<TQbCRLIssuingDistributionPointExtension>(exts);
  ASSERT_TRUE(idp);
  EXPECT_TRUE(idp->Critical());
  EXPECT_NE(text.find("Only User Certificates"), std::string::npos);
  EXPECT_NE(text.find("Indirect CRL"), std::string::npos);
  EXPECT_TRUE(idp->OnlyContainsUserCerts && idp->IndirectCRL);
  // The configuration sets neither of these, so they show that absent flags read as false.
  EXPECT_FALSE(idp->OnlyContainsCACerts || idp->OnlyContainsAttributeCerts);
  EXPECT_EQ(TQbCRLDistributionPoint::ReasonsToString(idp->OnlySomeReasons), Trim(After(text, "Only Some Reasons:\n")));
  EXPECT_EQ(idp->ToString(),
            "Issuing CRL Distribution Point \r\nDistribution Point Name: \r\nURL=http://crl.example/ca.crl\r\n"
            "Only Contains User Certs=True; \r\nOnly Contains CA Certs=False; \r\n"
            "Only Some Reasons=Key Compromise, Superseded; \r\nIndirect CRL=True; \r\nOnly Contains Attribute Certs=False");
  EXPECT_NE(Find<TQbCertAuthorityKeyIdExtension>(exts), nullptr);

  // The entries' extensions, in openssl's order of the revoked certificates.
  TQbLexemInfo* revoked = crl.GetValueByName("RevokedCertificates");
  ASSERT_EQ(revoked->GetValueCount(), 3);
  // The value stands on the line after its heading. The pattern allows for trailing spaces and
  // indentation and captures the rest of the line.
  const std::regex reasonLine(R"(X509v3 CRL Reason Code: *\n *([^\n]+))");
  std::vector<std::string> theirReasons;
  for (std::sregex_iterator it(text.begin(), text.end(), reasonLine), end; it != end; ++it)
    theirReasons.push_back((*it)[1]);
  ASSERT_EQ(theirReasons.size(), 3u) << text;
  const std::regex dateLine(R"(Invalidity Date: *\n *([^\n]+))");
  std::vector<std::string> theirDates;
  for (std::sregex_iterator it(text.begin(), text.end(), dateLine), end; it != end; ++it) theirDates.push_back((*it)[1]);
  // The superseded certificate in the middle has no date, so these two belong to the first and the
  // last entry.
  EXPECT_EQ(theirDates, (std::vector<std::string>{"Dec  1 12:00:00 2026 GMT", "Nov 30 00:00:00 2026 GMT"}));
  const TDateTime expectedDates[] = {EncodeDateTime(2026, 12, 1, 12, 0, 0, 0), EncodeDateTime(2026, 11, 30, 0, 0, 0, 0)};
  size_t dates = 0;
  for (int32_t i = 0; i < 3; ++i) {
    TQbASN1Compiler entry;
    // An entry's extensions are encoded as a complete extensions value of their own, so each is
    // parsed again from its bytes with the same template as the list's.
    ASSERT_TRUE(entry.Parse(TQbASN1Description::asn1_EXTENSIONS_DESC,
                            revoked->GetValue(i)->LexemByName("CrlEntryExtensions")->GetEncodedData()));
    TQbExtensions entryExts;
    entryExts.Parse(entry.GetRoot());
    auto* code = Find<TQbCRLReasonCodeExtension>(entryExts);
    ASSERT_TRUE(code);
    EXPECT_EQ(code->ToString(), "CRL Reason: " + theirReasons[static_cast<size_t>(i)]);
    // The date is optional, and the index into expectedDates moves only when an entry has one. The
    // entry number would be wrong here: the third entry holds the second date.
    if (auto* when = Find<TQbCRLInvalidityDateExtension>(entryExts)) {
      // Stops the test before an unexpected third date would read past the end of the array.
      ASSERT_LT(dates, std::size(expectedDates));
      EXPECT_EQ(when->InvalidityDate.Value, expectedDates[dates++].Value);
    }
  }
  // The loop accepts entries without a date, so only this count notices a date that was not read.
  EXPECT_EQ(dates, 2u);
}

}  // namespace
}  // namespace ombrix
