// DER made by openssl at test time (certificate, revocation list, RSA, EC,
// DSA and Ed25519 keys in their PKCS#1, SEC 1 and PKCS#8 forms, an encrypted
// PKCS#8 key, PKCS#12, CMS signed and enveloped data), read with the
// templates: every element read lies where `openssl asn1parse -i` shows it
// (with -strparse inside encapsulated content), and a tree filled from what
// was read builds the same bytes again.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "../../../fuzz/Asn1FuzzEntry.h"
#include "ASN1TestUtil.h"
#include "common/OracleShell.h"
#include "runtime/NXBase64.h"
#include "runtime/NXDateTime.h"
#include "security/pki/QbASN1.h"

namespace ombrix {
namespace {

using D = TQbASN1Description;
using DT = TQbASN1DataType;

// Checks a DER reader against openssl's view of the same bytes. The fixture has openssl write its
// files once into a directory that its tests share; a test reads a file with a template, and
// TPositionCheck walks the resulting tree, looking elements up by offset in a map of asn1parse
// lines, where hl is the header length and l the content length. Content inside a string element
// gets a listing of its own, so offsets are shifted by a base. CheckFile can also rebuild the file
// from the tree and compare the bytes. The vector test at the end works without the fixture, on an
// installed collection.
struct TLine {
  int64_t hl;
  int64_t l;
};
using TLines = std::map<int64_t, TLine>;

// The lines of asn1parse by offset; okOut (when given) tells whether it
// read the data, else its failure fails the test.
TLines AsnParse(const std::string& file, const std::string& strparse, bool* okOut = nullptr) {
  bool ok = false;
  // strparse goes onto the command line as it stands, so it must be empty or begin with a space,
  // as in " -strparse 22".
  const std::string out =
      test::ShellOutput("openssl asn1parse -inform DER -i -in '" + file + "'" + strparse, &ok);
  if (okOut)
    *okOut = ok;
  else
    EXPECT_TRUE(ok) << file << strparse;
  TLines lines;
  // Takes offset, header length and content length from a line such as "4:d=1  hl=2 l=   1 prim:
  // INTEGER". Lines of another form, such as error text or an indefinite length shown as l=inf, do
  // not match and leave no entry, so a lookup at their offset fails.
  static const std::regex re(R"(^\s*(\d+):d=\s*\d+\s+hl=\s*(\d+)\s+l=\s*(\d+))");
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_search(line, m, re))
      lines[std::stoll(m[1])] = TLine{std::stoll(m[2]), std::stoll(m[3])};
  }
  return lines;
}

// Tells whether the template describes what lies inside a BIT STRING or OCTET STRING. asn1parse
// shows such content as one primitive line, so its elements need a listing of their own. A string
// without child elements answers false and is checked as a leaf.
bool IsEncapsulating(TQbLexemInfo* e) {
  TQbComplexLexemInfo* c = e->AsComplex();
  return c && !e->AsArray() && c->ElementCount() > 0 &&
         (e->GetDataType() == DT::dtBit || e->GetDataType() == DT::dtOctetString);
}

// Where asn1parse shows the elements: a file, and the -strparse options that
// lead into encapsulated content.
struct TSource {
  // The file and options are kept next to the parsed lines because deeper content is reached by
  // adding one more -strparse to the same options, and because both are printed when a check
  // fails.
  std::string File;
  std::string StrParse;
  TLines Lines;
  // Subtracted from an element's stream offset to get its offset in the listing. With an OCTET
  // STRING at 22 and a header of 4, the content starts at 26, so the child at stream offset 26 is
  // looked up at 0.
  int64_t Base = 0;  // stream offset of the first octet asn1parse shows
};

// Walks the tree along three methods that call each other: Children splits arrays into their
// values, Members goes through the parts of one value, and Element compares one element with the
// listing before going below it. The source passed down changes only where encapsulated content
// begins.
class TPositionCheck {
public:
  explicit TPositionCheck(std::string file) : FFile(std::move(file)) {}
  int Checked() const { return FChecked; }

  // False when asn1parse does not read the file.
  bool Check(TQbComplexLexemInfo* root, bool mayFail = false) {
    // Stays true when mayFail is false: AsnParse then gets no pointer and fails the test itself. A
    // false answer is thus possible only with mayFail, and nothing has been walked in that case.
    bool ok = true;
    TSource src{FFile, "", AsnParse(FFile, "", mayFail ? &ok : nullptr), 0};
    if (ok) Children(root, src);
    return ok;
  }

private:
  void Children(TQbLexemInfo* e, const TSource& src) {
    // The values of an array hold what was read, so the walk goes through them and not through the
    // repeated template element. A value gets no header check of its own; its members do. The root
    // is excluded and walked by its elements.
    if (TQbArrayLexemInfo* a = e->AsArray(); a && !e->AsRoot()) {
      for (int i = 0; i < a->GetValueCount(); ++i) Members(a->GetValue(i), src);
      return;
    }
    Members(e, src);
  }

  void Members(TQbLexemInfo* e, const TSource& src) {
    TQbComplexLexemInfo* c = e->AsComplex();
    // A leaf has nothing below it, so the walk ends here.
    if (!c) return;
    if (e->GetDataType() == DT::dtChoice) {
      // Only the alternative that was met can have a place in the data. The comparison with e also
      // stops an endless walk, since Element hands a CHOICE back to Children, which would come
      // here again with the same element.
      TQbLexemInfo* alt = e->GetChoiceLexem();
      if (alt != e) Element(alt, src);
      return;
    }
    for (int i = 0; i < c->ElementCount(); ++i) Element(c->Element(i), src);
  }

  // The element's header octets are the headers of the lines from its
  // offset inwards; its content length is the length of the last of them.
  void Element(TQbLexemInfo* e, const TSource& src) {
    // A CHOICE is not looked up itself; the check falls to the alternative that was chosen.
    if (e->GetDataType() == DT::dtChoice) {
      Children(e, src);
      return;
    }
    // Read elements have a header; a template element that was not met has
    // none (a fixed OID gives its parents a value before anything is read).
    if (e->GetIsNull() || e->GetInfoSize() == 0) return;
    const std::string where = e->Name() + " at " + std::to_string(e->GetOffset()) + " in " + src.File + src.StrParse;
    const TLines& lines = src.Lines;
    // innerPos will end at the innermost header, which is where -strparse has to point when
    // explicit tags surround the element.
    int64_t pos = e->GetOffset() - src.Base, header = 0, innerPos = pos;
    auto it = lines.find(pos);
    ASSERT_NE(it, lines.end()) << where;
    // The outermost line must span the whole element. For the octets A0 03 02 01 02 read as one
    // element, the header is 4 and the content 1, and the first line has hl=2 and l=3: both sums
    // are 5.
    EXPECT_EQ(it->second.hl + it->second.l, e->GetInfoSize() + e->GetSize()) << where;
    // Steps from each header to the one directly inside it until the header octets are used up.
    // For A0 03 02 01 02 the lines have hl=2 and hl=2, which add up to the header size 4, and the
    // last line's l=1 is the content size. A missing line ends the check of this element and all
    // below it, while its siblings are still visited.
    for (;;) {
      it = lines.find(pos);
      ASSERT_NE(it, lines.end()) << where;
      header += it->second.hl;
      innerPos = pos;
      if (header >= e->GetInfoSize()) break;
      pos += it->second.hl;
    }
    // The loop stops at or beyond the header size, so equality has to be checked separately: a sum
    // that overshoots means that a line's header reaches into the content.
    EXPECT_EQ(header, e->GetInfoSize()) << where;
    EXPECT_EQ(it->second.l, e->GetSize()) << where;
    ++FChecked;
    // asn1parse descends into constructed elements by itself, so their children are found in the
    // same listing with the same base.
    if (!IsEncapsulating(e)) {
      Children(e, src);
      return;
    }
    // The content of a BIT STRING begins with the octet that counts unused bits, and the
    // encapsulated DER follows it. With the string at 19 and a header of 4, the inner listing
    // therefore starts at stream offset 24, not 23.
    const int64_t contentStart = e->GetOffset() + e->GetInfoSize() + (e->GetDataType() == DT::dtBit ? 1 : 0);
    if (innerPos > 0) {
      // Several -strparse options apply one after another, each counted from the content the
      // previous one opened. innerPos is already relative to the current listing, so it can be
      // appended unchanged.
      const std::string inner = src.StrParse + " -strparse " + std::to_string(innerPos);
      Children(e, TSource{src.File, inner, AsnParse(src.File, inner), contentStart});
    } else {
      // asn1parse takes no -strparse 0: the content goes to a file of its own.
      const std::string file = src.File + ".inner" + std::to_string(FChecked);
      // FChecked has just been raised for this element, so the suffix differs for each element of
      // one check. The new file starts a fresh listing without options, but the base still refers
      // to the original stream.
      test::WriteFileBytes(file, e->GetAsBytes());
      Children(e, TSource{file, "", AsnParse(file, ""), contentStart});
    }
  }

  std::string FFile;
  // Counts elements whose header lines were all found, also those where a length comparison
  // failed. Tests put a lower bound on it, so that a walk which visits almost nothing does not
  // pass.
  int FChecked = 0;
};

// The files are costly to make, key generation above all, so they are made once per suite and held
// in static members. Tests add files of their own to the same directory, which calls for names
// that do not overwrite a file still needed.
class ASN1OpenSsl : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Dir = new test::TempDir("ombrix-asn1");
    const std::string d = Dir->Path();
    const char* ca = R"([ ca ]
default_ca = CA_default
[ CA_default ]
database = DIR/index.txt
crlnumber = DIR/crlnumber
certificate = DIR/ca.pem
private_key = DIR/ca.key
default_md = sha256
default_crl_days = 30
crl_extensions = crl_ext
[ crl_ext ]
authorityKeyIdentifier = keyid:always
)";
    std::string conf = ca;
    // Puts the directory into every path of the configuration. The search starts from the
    // beginning each time, so the path must not contain "DIR" itself, or the loop would not end.
    for (size_t p; (p = conf.find("DIR")) != std::string::npos;) conf.replace(p, 3, d);
    test::WriteFileBytes(d + "/ca.cnf", TBytes(conf.begin(), conf.end()));
    // openssl ca expects its database file to exist, even if it is empty, and the CRL number file
    // to hold a hexadecimal number; the octets written there are "1000" and a newline.
    test::WriteFileBytes(d + "/index.txt", TBytes());
    test::WriteFileBytes(d + "/crlnumber", test::Hex("31303030 0A"));
    test::WriteFileBytes(d + "/msg.txt", test::Hex("68656C6C6F 0A"));
    // Ends in a slash so that a command only has to append the name of its output file.
    const std::string der = " -outform DER -out " + d + "/";
    // The order matters: later commands read what earlier ones wrote. The CA key comes before its
    // certificate, the DSA parameters before the DSA key, and the leaf is revoked before the list
    // is generated, or the list would have no entry.
    const std::string cmds[] = {
        "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + d + "/ca.key",
        "openssl req -x509 -key " + d + "/ca.key -out " + d + "/ca.pem -days 30 -subj /CN=Test\\ CA/O=Ombrix/C=DE " +
            "-addext basicConstraints=critical,CA:TRUE,pathlen:1 -addext keyUsage=critical,keyCertSign,cRLSign " +
            "-addext subjectAltName=DNS:ca.example,email:ca@example.org,IP:127.0.0.1,URI:http://ca.example/ " +
            "-addext crlDistributionPoints=URI:http://ca.example/ca.crl " +
            "-addext certificatePolicies=1.2.3.4 -addext extendedKeyUsage=serverAuth,clientAuth " +
            "-addext 'authorityInfoAccess=OCSP;URI:http://ocsp.example/'",
        "openssl x509 -in " + d + "/ca.pem" + der + "cert.der",
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + d + "/leaf.key -out " + d +
            "/leaf.pem -subj /CN=leaf -days 2",
        "openssl ca -config " + d + "/ca.cnf -revoke " + d + "/leaf.pem -crl_reason keyCompromise",
        "openssl ca -config " + d + "/ca.cnf -gencrl -out " + d + "/crl.pem",
        "openssl crl -in " + d + "/crl.pem" + der + "crl.der",
        "openssl rsa -in " + d + "/ca.key -traditional" + der + "rsa1.der",
        "openssl rsa -in " + d + "/ca.key -RSAPublicKey_out" + der + "rsapub1.der",
        "openssl pkey -in " + d + "/ca.key -pubout" + der + "rsapub.der",
        "openssl pkcs8 -topk8 -nocrypt -in " + d + "/ca.key" + der + "rsa8.der",
        "openssl pkcs8 -topk8 -v2 aes-256-cbc -passout pass:secret -in " + d + "/ca.key" + der + "enc8.der",
        "openssl ec -in " + d + "/leaf.key" + der + "ec.der",
        "openssl pkey -in " + d + "/leaf.key -pubout" + der + "ecpub.der",
        "openssl pkcs8 -topk8 -nocrypt -in " + d + "/leaf.key" + der + "ec8.der",
        "openssl ecparam -name prime256v1 -param_enc explicit -genkey -noout" + der + "ecx.der",
        "openssl genpkey -algorithm ED25519" + der + "ed8.der",
        "openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -out " + d + "/dsap.pem",
        "openssl genpkey -paramfile " + d + "/dsap.pem -out " + d + "/dsa.pem",
        "openssl pkey -in " + d + "/dsa.pem -traditional" + der + "dsa1.der",
        "openssl pkcs8 -topk8 -nocrypt -in " + d + "/dsa.pem" + der + "dsa8.der",
        "openssl pkcs12 -export -in " + d + "/ca.pem -inkey " + d + "/ca.key -passout pass:secret -out " + d +
            "/p12.der",
        "openssl cms -sign -in " + d + "/msg.txt -signer " + d + "/ca.pem -inkey " + d + "/ca.key -nodetach" + der +
            "signed.der",
        "openssl cms -encrypt -in " + d + "/msg.txt -aes256" + der + "env.der " + d + "/ca.pem",
    };
    Ok = Dir->Ok();
    for (const std::string& c : cmds) {
      // Stops at the first failure, so Failed keeps the command that caused it and not a later one
      // that merely lacks its input. If the directory itself could not be made, no command runs
      // and Failed stays empty.
      if (!Ok) break;
      Ok = test::Shell(c);
      if (!Ok) Failed = c;
    }
  }
  static void TearDownTestSuite() {
    delete Dir;
    Dir = nullptr;
  }
  // A fatal failure here keeps the test body from running, so each test of the suite reports the
  // failed command instead of errors about absent files.
  void SetUp() override { ASSERT_TRUE(Ok) << "openssl failed: " << Failed; }

  static std::string Path(const std::string& name) { return Dir->Path() + "/" + name; }

  // Reads the file with the template, checks every element read against
  // asn1parse and the rebuilt bytes against the file; answers the number of
  // elements checked.
  static int CheckFile(const std::string& file, D description, TQbASN1Compiler& c, bool roundTrip = true) {
    const TBytes data = test::ReadFileBytes(file);
    EXPECT_FALSE(data.empty()) << file;
    EXPECT_TRUE(c.Parse(description, data)) << file;
    TPositionCheck check(file);
    // The answer can be ignored: without mayFail, a listing that openssl cannot produce already
    // fails the test inside AsnParse.
    check.Check(c.Tree());
    if (roundTrip) {
      // Compared as hex text so that a mismatch prints readable octets.
      EXPECT_EQ(test::ToHex(fuzz::asn1::Rebuild(description, c)), test::ToHex(data)) << file;
    }
    return check.Checked();
  }
  // For callers that need only the count; the tree is gone on return. To look at values
  // afterwards, pass a compiler to the other overload.
  static int CheckFile(const std::string& file, D description, bool roundTrip = true) {
    TQbASN1Compiler c;
    return CheckFile(file, description, c, roundTrip);
  }
  // The content of an element written to a file of its own.
  static std::string Extract(TQbLexemInfo* e, const std::string& name) {
    // Gives asn1parse a file in which the extracted content starts at offset 0, matching the
    // offsets of a tree read from that content alone. An existing file of the same name is
    // replaced.
    const std::string path = Path(name);
    test::WriteFileBytes(path, e->GetAsBytes());
    return path;
  }

  static test::TempDir* Dir;
  static bool Ok;
  static std::string Failed;
};

test::TempDir* ASN1OpenSsl::Dir = nullptr;
bool ASN1OpenSsl::Ok = false;
std::string ASN1OpenSsl::Failed;

TEST_F(ASN1OpenSsl, KeysAndPublicKeys) {
  // The PBES2 template leaves out the PRF of the PBKDF2 parameters, which
  // openssl writes: that file is not built back.
  const struct {
    const char* name;
    D desc;
    bool roundTrip;
  } files[] = {
      {"rsa1.der", D::asn1_RSA_PRIVATE_KEY_PKCS1_DESC, true},
      {"rsapub1.der", D::asn1_RSA_PUBLIC_KEY_PKCS1_DESC, true},
      {"rsapub.der", D::asn1_RSA_PUBLIC_KEY_OPENSSL_DESC2, true},
      {"rsa8.der", D::asn1_RSA_PKCS8_KEY_DESC, true},
      {"rsa8.der", D::asn1_PKCS8_KEY_DESC, true},
      {"enc8.der", D::asn1_PRIVATE_KEY_PKCS8_PBES2ENC_DESC, false},
      {"enc8.der", D::asn1_PRIVATE_KEY_PKCS8ENC_DESC, true},
      {"ec.der", D::asn1_EC_PRIVATE_KEY_DESC, true},
      {"ecx.der", D::asn1_EC_PRIVATE_KEY_DESC, true},
      {"ecpub.der", D::asn1_EC_PUBLIC_KEY_DESC, true},
      {"ec8.der", D::asn1_EC_PKCS8_KEY_DESC, true},
      {"ed8.der", D::asn1_PKCS8_KEY_DESC, true},
      {"dsa1.der", D::asn1_DSA_PRIVATE_KEY_PKCS1_DESC, true},
      {"dsa8.der", D::asn1_DSA_PKCS8_KEY_DESC, true},
  };
  // Some files are read with two templates, a specific one and a more general one, and both must
  // agree with asn1parse on the same bytes.
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    EXPECT_GT(CheckFile(Path(f.name), f.desc, f.roundTrip), 1);
  }
  // One compiler serves the reads below, so the values looked up belong to the latest CheckFile
  // call and have to be checked before the next one.
  TQbASN1Compiler c;
  CheckFile(Path("ecx.der"), D::asn1_EC_PRIVATE_KEY_DESC, c);
  // For a CHOICE the lookup answers with the alternative that was met: explicit curve parameters
  // give "Specified", while the key on a named curve gives the OID of P-256.
  EXPECT_EQ(c.GetValueByName("Params")->Name(), "Specified");
  EXPECT_EQ(c.GetValueByName("FieldType")->GetAsOID(), "1.2.840.10045.1.1");
  CheckFile(Path("ec.der"), D::asn1_EC_PRIVATE_KEY_DESC, c);
  EXPECT_EQ(c.GetValueByName("Params")->GetAsOID(), "1.2.840.10045.3.1.7");
  CheckFile(Path("rsa1.der"), D::asn1_RSA_PRIVATE_KEY_PKCS1_DESC, c);
  EXPECT_EQ(c.GetValueByName("PubExp")->GetAsInteger(), 65537);
  CheckFile(Path("enc8.der"), D::asn1_PRIVATE_KEY_PKCS8_PBES2ENC_DESC, c, false);
  // 2048 is openssl's default iteration count, as the command sets none; the OID below is
  // AES-256-CBC, which the command asked for with -v2.
  EXPECT_EQ(c.GetValueByName("Iters")->GetAsInteger(), 2048);
  EXPECT_EQ(c.GetValueByName("Algo")->GetAsOID(), "2.16.840.1.101.3.4.1.42");
  // The encrypted key does not fit the plain PKCS#8 template.
  EXPECT_FALSE(c.Parse(D::asn1_RSA_PKCS8_KEY_DESC, test::ReadFileBytes(Path("enc8.der"))));
}

TEST_F(ASN1OpenSsl, CertificateAndItsExtensions) {
  TQbASN1Compiler c;
  EXPECT_GT(CheckFile(Path("cert.der"), D::asn1_CERTIFICATE_DESC, c), 30);
  // The field holds the version less one, so 2 means X.509 v3, the version that allows extensions.
  EXPECT_EQ(c.GetValueByName("Version")->GetAsInteger(), 2);
  EXPECT_EQ(c.GetValueByName("Algorithm")->GetAsOID(), "1.2.840.113549.1.1.11");
  // X.509 writes dates through 2049 as UTCTime and later ones as GeneralizedTime; this certificate
  // is valid from now for 30 days.
  EXPECT_EQ(c.GetValueByName("NotBefore")->GetDataType(), DT::dtUTCTime);
  TQbLexemInfo* subject = c.GetValueByName("Subject");
  // The three parts come in the order of -subj, so index 0 is the CN and index 2 the C.
  ASSERT_EQ(subject->GetValueCount(), 3);
  EXPECT_EQ(subject->GetValue(0)->GetValueByName("AttrValue")->GetAsString(), "Test CA");
  EXPECT_EQ(subject->GetValue(2)->GetValueByName("AttrValue")->GetAsString(), "DE");
  const std::map<std::string, D> known = {
      {"2.5.29.19", D::asn1_BASIC_CONSTRAINTS2_EXTENSION_DESC},
      {"2.5.29.15", D::asn1_KEY_USAGE_EXTENSION_DESC},
      {"2.5.29.14", D::asn1_SUBJECT_KEY_ID_EXTENSION_DESC},
      {"2.5.29.35", D::asn1_AUTHORITY_KEY_ID_EXTENSION_DESC},
      {"2.5.29.17", D::asn1_ALTERNATIVE_NAME_EXTENSION_DESC},
      {"2.5.29.31", D::asn1_CRL_DISTRIBUTION_POINTS_EXTENSION_DESC},
      {"2.5.29.32", D::asn1_CERTIFICATE_POLICIES_EXTENSION_DESC},
      {"2.5.29.37", D::asn1_EXTENDED_KEY_USAGE_EXTENSION_DESC},
      {"1.3.6.1.5.5.7.1.1", D::asn1_AUTHORITY_INFO_ACCESS_EXTENSION_DESC},
  };
  TQbLexemInfo* exts = c.GetValueByName("Extensions");
  // Seven come from the -addext options, and openssl adds the subject and authority key
  // identifiers. Adding an extension to the command means changing this count and giving its OID a
  // template in the map above.
  ASSERT_EQ(exts->GetValueCount(), 9);
  for (int i = 0; i < exts->GetValueCount(); ++i) {
    TQbLexemInfo* ext = exts->GetValue(i);
    const std::string oid = ext->GetValueByName("ExtnID")->GetAsOID();
    SCOPED_TRACE(oid);
    auto it = known.find(oid);
    ASSERT_NE(it, known.end());
    // The extension value is an OCTET STRING whose content is DER of its own, so it is read as a
    // separate document. A second compiler keeps the certificate's tree intact, which ext and exts
    // still point into.
    TQbASN1Compiler e;
    EXPECT_GT(CheckFile(Extract(ext->GetValueByName("ExtnValue"), "ext" + std::to_string(i)), it->second, e), 0);
    if (oid == "2.5.29.19") {
      EXPECT_TRUE(ext->GetValueByName("Critical")->GetAsBoolean());
      EXPECT_TRUE(e.GetValueByName("CA")->GetAsBoolean());
      EXPECT_EQ(e.GetValueByName("Len")->GetAsInteger(), 1);
    } else if (oid == "2.5.29.17") {
      TQbLexemInfo* names = e.GetValueByName("GeneralNames");
      ASSERT_EQ(names->GetValueCount(), 4);
      EXPECT_EQ(names->GetValue(0)->GetValueByName("Name")->Name(), "DNSName");
      EXPECT_EQ(names->GetValue(0)->GetValueByName("Name")->GetAsString(), "ca.example");
      EXPECT_EQ(names->GetValue(2)->GetValueByName("Name")->Name(), "IPAddress");
      EXPECT_EQ(test::ToHex(names->GetValue(2)->GetValueByName("Name")->GetAsBytes()), "7f000001");
    }
  }
}

TEST_F(ASN1OpenSsl, RevocationList) {
  TQbASN1Compiler c;
  EXPECT_GT(CheckFile(Path("crl.der"), D::asn1_CERTIFICATE_LIST_DESC, c), 15);
  // The one entry is the leaf certificate revoked during setup.
  ASSERT_EQ(c.GetValueByName("RevokedCertificates")->GetValueCount(), 1);
  EXPECT_FALSE(c.GetValueByName("NextUpdate")->GetIsNull());
  // One is the authority key identifier requested in the configuration, the other the CRL number,
  // which openssl adds because a crlnumber file is configured.
  EXPECT_EQ(c.GetValueByName("CrlExtensions")->GetValueCount(), 2);
  EXPECT_GT(CheckFile(Path("crl.der"), D::asn1_PARTIAL_CERTIFICATE_LIST_DESC, c), 10);
}

// Opens the file from the outside in: the PFX, then the authenticated safe held in its content,
// then each safe in that. Each layer is extracted to a file and read by its own compiler, while
// the outer trees stay alive because later lookups use them.
TEST_F(ASN1OpenSsl, Pkcs12InEveryLayer) {
  TQbASN1Compiler pfx;
  EXPECT_GT(CheckFile(Path("p12.der"), D::asn1_PFX_DESC, pfx), 10);
  EXPECT_EQ(pfx.GetValueByName("Version")->GetAsInteger(), 3);
  EXPECT_EQ(pfx.GetValueByName("Iters")->GetAsInteger(), 2048);
  // The authenticated safe: [0] holds the data's OCTET STRING.
  TQbASN1Compiler safe;
  EXPECT_GT(CheckFile(Extract(pfx.GetValueByName("Content"), "authsafe.der"), D::asn1_AUTH_SAFE_DESC_EX, safe), 3);
  TQbLexemInfo* safes = safe.GetValueByName("AuthSafes");
  ASSERT_EQ(safes->GetValueCount(), 2);
  // The two kinds are counted, so the test does not depend on the order in which openssl writes
  // them.
  int encrypted = 0, plain = 0;
  for (int i = 0; i < safes->GetValueCount(); ++i) {
    TQbLexemInfo* info = safes->GetValue(i);
    const std::string type = info->GetValueByName("ContentType")->GetAsOID();
    const std::string file = Extract(info->GetValueByName("Content"), "safe" + std::to_string(i));
    TQbASN1Compiler s;
    // This OID is PKCS#7 encrypted data, of which only the envelope is read. The other type
    // allowed is plain data, whose bag is a shrouded key: the key is encrypted inside the bag, so
    // the bag structure itself can be read without the password.
    if (type == "1.2.840.113549.1.7.6") {
      EXPECT_GT(CheckFile(file, D::asn1_ENCRYPTED_DATA_DESC, s), 5);
      ++encrypted;
    } else {
      ASSERT_EQ(type, "1.2.840.113549.1.7.1");
      EXPECT_GT(CheckFile(file, D::asn1_SAFE_CONTENTS_DESC_EX, s), 5);
      EXPECT_EQ(s.GetValueByName("BagID")->GetAsOID(), "1.2.840.113549.1.12.10.1.2");
      ++plain;
    }
  }
  EXPECT_EQ(encrypted, 1);
  EXPECT_EQ(plain, 1);
}

TEST_F(ASN1OpenSsl, CmsSignedAndEnvelopedData) {
  TQbASN1Compiler c;
  EXPECT_GT(CheckFile(Path("signed.der"), D::asn1_SIGNED_DATA_DESC, c), 40);
  EXPECT_EQ(c.GetValueByName("Certificates")->GetValueCount(), 1);
  EXPECT_EQ(c.GetValueByName("eContentType")->GetAsOID(), "1.2.840.113549.1.7.1");
  // openssl names the signer by issuer and serial number unless told to use the key identifier.
  EXPECT_EQ(c.GetValueByName("Sid")->Name(), "IssuerAndSerialNumber");
  TQbLexemInfo* signedAttrs = c.GetValueByName("SignedAttrs");
  EXPECT_GE(signedAttrs->GetValueCount(), 3);
  EXPECT_GT(CheckFile(Path("env.der"), D::asn1_ENVELOPED_DATA_DESC, c), 15);
  // The recipient's certificate has an RSA key, so the content key is sent by key transport, the
  // ktri alternative.
  EXPECT_EQ(c.GetValueByName("RecipientInfo")->Name(), "ktri");
  // The lookup starts at EncryptedContentInfo so that it finds the content's cipher, AES-256-CBC,
  // and not an algorithm named elsewhere in the message.
  EXPECT_EQ(c.GetValueByName("EncryptedContentInfo")->GetValueByName("Algorithm")->GetAsOID(),
            "2.16.840.1.101.3.4.1.42");
}

// A public key built from values alone is one that openssl reads.
TEST_F(ASN1OpenSsl, BuiltKeyIsReadByOpenSsl) {
  TQbASN1Compiler r;
  ASSERT_TRUE(r.Parse(D::asn1_RSA_PRIVATE_KEY_PKCS1_DESC, test::ReadFileBytes(Path("rsa1.der"))));
  TQbASN1Compiler w;
  // Without data, Parse only sets up the template's tree to be filled. Modulus and exponent are
  // the only values set here; the rest of the output comes from the template.
  w.Parse(D::asn1_RSA_PUBLIC_KEY_OPENSSL_DESC2);
  w.GetValueByName("PubMod")->SetAsBigInteger(r.GetValueByName("PubMod")->GetAsBigInteger());
  w.GetValueByName("PubExp")->SetAsInteger(r.GetValueByName("PubExp")->GetAsInteger());
  test::WriteFileBytes(Path("built.der"), w.Build());
  // Both files describe the key in ca.key, and DER allows one encoding for given values, so the
  // bytes must be equal.
  EXPECT_EQ(test::ToHex(test::ReadFileBytes(Path("built.der"))), test::ToHex(test::ReadFileBytes(Path("rsapub.der"))));
  EXPECT_TRUE(test::Shell("openssl pkey -pubin -inform DER -in " + Path("built.der") + " -noout"));
}

// Valid DER of odd shapes, written by `openssl asn1parse -genconf`.
TEST_F(ASN1OpenSsl, OddValidDerFromGenconf) {
  // 600 hex digits make 300 octets, which is too long for a one-octet length: the header must use
  // the long form 82 01 2C. The string is static because the case table keeps a pointer to its
  // characters.
  static const std::string kLong =
      "asn1=SEQUENCE:s\n[s]\na=FORMAT:HEX,OCTETSTRING:" + std::string(600, 'A') + "\nb=INTEGER:5\n";
  // The expected text is made with the library's own formatter, so the case checks the date that
  // was read and not a particular date format.
  static const std::string kGenTime = DateTimeToStr(EncodeDateTime(2049, 12, 31, 23, 59, 59, 0));
  // The cases sit at limits. In 2.999.1 the first two arcs are encoded as 2*40+999 = 1079, which
  // takes two octets; another arc is the largest unsigned 64-bit number; one INTEGER has ten
  // octets. Integers are expected as the hex digits of their content, so 7 reads as "07".
  struct Case {
    const char* conf;
    const char* tmpl;
    const char* name;
    const char* value;  // GetAsString of the named element
  } cases[] = {
      {"asn1=SEQUENCE:s\n[s]\na=OID:2.999.1\n", "SEQ {\"A\" OID}", "A", "2.999.1"},
      {"asn1=SEQUENCE:s\n[s]\na=OID:1.2.18446744073709551615\n", "SEQ {\"A\" OID}", "A", "1.2.18446744073709551615"},
      {"asn1=SEQUENCE:s\n[s]\na=INTEGER:0x0102030405060708090A\n", "SEQ {\"A\" INT}", "A", "0102030405060708090A"},
      {"asn1=SEQUENCE:s\n[s]\na=EXPLICIT:3,EXPLICIT:1,INTEGER:7\n", "SEQ {\"A\" [3] CHOICE {\"B\" [1] INT}}", "A",
       "07"},
      {"asn1=SEQUENCE:s\n[s]\na=IMPLICIT:5,SEQUENCE:t\n[t]\nb=BOOLEAN:TRUE\n", "SEQ {\"A\" [5] IMPLICIT SEQ {\"B\" BOOL}}",
       "B", "True"},
      {"asn1=SEQUENCE:s\n[s]\na=BMPSTRING:Hi\nb=UNIVERSALSTRING:Yo\n", "SEQ {\"A\" BMPSTR, \"B\" UNIVERSALSTR}", "B",
       "Yo"},
      {"asn1=SEQUENCE:s\n[s]\na=GENTIME:20491231235959Z\nb=UTCTIME:500101000000Z\n",
       "SEQ {\"A\" GENTIME, \"B\" CHOICE {UTCTIME, GENTIME}}", "A", kGenTime.c_str()},
      {"asn1=SEQUENCE:s\n[s]\na=SET:e\nb=OCTETSTRING:\nc=NULL\n[e]\n", "SEQ {\"A\" SET[] {INT}, \"B\" OCTSTR, \"C\" NULL}",
       "B", ""},
      {kLong.c_str(), "SEQ {\"A\" OCTSTR, \"B\" INT}", "B", "05"},
      {"asn1=SEQUENCE:s\n[s]\na=ENUMERATED:3\nb=BITSTRING:\\x01\n", "SEQ {\"A\" ENUM, \"B\" BIT}", "A", "03"},
  };
  int n = 0;
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.conf);
    // Every case gets its own pair of files, so those of a failed case are not overwritten by the
    // next.
    const std::string conf = Path("g" + std::to_string(n) + ".cnf"), out = Path("g" + std::to_string(n) + ".der");
    ++n;
    test::WriteFileBytes(conf, TBytes(cs.conf, cs.conf + strlen(cs.conf)));
    ASSERT_TRUE(test::Shell("openssl asn1parse -genconf " + conf + " -out " + out));
    TQbASN1Compiler c;
    ASSERT_TRUE(c.ParseText(cs.tmpl, test::ReadFileBytes(out)));
    TPositionCheck check(out);
    check.Check(c.Tree());
    EXPECT_EQ(c.GetValueByName(cs.name)->GetAsString(), cs.value);
  }
}

// The certificates, revocation lists and PKCS#12 files of the published
// vector collection (python3-cryptography-vectors), valid and deliberately
// malformed: each one reads or is refused cleanly, with every getter and the
// rebuilt DER checked by the fuzz entry; the DER files that read lie where
// asn1parse shows them.
TEST(ASN1Vectors, CertificatesRevocationListsAndPkcs12) {
  namespace fs = std::filesystem;
  const fs::path root = "/usr/lib/python3/dist-packages/cryptography_vectors/x509";
  if (!fs::is_directory(root)) {
    // A missing package must not pass unnoticed in CI, where it fails the test; elsewhere the test
    // is skipped.
    if (getenv("CI")) FAIL() << "python3-cryptography-vectors is not installed";
    GTEST_SKIP() << "python3-cryptography-vectors is not installed";
  }
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files.push_back(e.path());
  // Directory iteration has no fixed order. Sorting keeps the choice of every third file below the
  // same from run to run.
  std::sort(files.begin(), files.end());
  // For DER files name is the full path, which asn1parse needs later; for PEM blocks it is only a
  // label for messages, and der is false so that it is never opened.
  struct TInput {
    std::string name;
    D desc;
    TBytes data;
    bool der;
  };
  std::vector<TInput> inputs;
  auto pemBlocks = [&](const fs::path& f, const std::string& label, D desc) {
    const TBytes text = test::ReadFileBytes(f.string());
    const std::string t(text.begin(), text.end()), begin = "-----BEGIN " + label + "-----",
                                                   end = "-----END " + label + "-----";
    // A file may hold several blocks, and each becomes an input. The search goes on one character
    // after the last begin marker, and a block without an end marker ends it.
    for (size_t p = t.find(begin); p != std::string::npos; p = t.find(begin, p + 1)) {
      const size_t q = t.find(end, p);
      if (q == std::string::npos) break;
      const TBytes b64(t.begin() + static_cast<ptrdiff_t>(p + begin.size()), t.begin() + static_cast<ptrdiff_t>(q));
      inputs.push_back({f.filename().string(), desc, TBase64::Decode(b64), false});
    }
  };
  for (const fs::path& f : files) {
    const std::string ext = f.extension().string();
    if (ext == ".crt" || ext == ".der")
      inputs.push_back({f.string(), D::asn1_CERTIFICATE_DESC, test::ReadFileBytes(f.string()), true});
    else if (ext == ".crl")
      inputs.push_back({f.string(), D::asn1_CERTIFICATE_LIST_DESC, test::ReadFileBytes(f.string()), true});
    else if (ext == ".p12")
      inputs.push_back({f.string(), D::asn1_PFX_DESC, test::ReadFileBytes(f.string()), true});
    else if (ext == ".pem") {
      // Both labels are searched, since one PEM file can hold certificates as well as lists.
      pemBlocks(f, "CERTIFICATE", D::asn1_CERTIFICATE_DESC);
      pemBlocks(f, "X509 CRL", D::asn1_CERTIFICATE_LIST_DESC);
    }
  }
  // Guards against a collection that has moved or shrunk: with hardly any inputs, the checks below
  // would mean little.
  ASSERT_GT(inputs.size(), 1000u);
  std::map<D, std::pair<int, int>> read;  // per template: inputs, inputs read
  int positioned = 0, derRead = 0;
  for (const TInput& in : inputs) {
    SCOPED_TRACE(in.name);
    // The fuzz entry takes its template from the first octet, as the seeds of the replay test do,
    // so the description number is put before the data.
    TBytes fuzzInput(1, static_cast<uint8_t>(in.desc));
    fuzzInput.insert(fuzzInput.end(), in.data.begin(), in.data.end());
    try {
      fuzz::FuzzAsn1(fuzzInput.data(), fuzzInput.size());
    } catch (const std::logic_error& e) {
      ADD_FAILURE() << e.what();
    }
    TQbASN1Compiler c;
    bool ok = false;
    try {
      // A refusal may come as false or as an EQbError; both leave ok false and count as not read.
      // Any other exception escapes and fails the test.
      ok = c.Parse(in.desc, in.data);
    } catch (const EQbError&) {
    }
    ++read[in.desc].first;
    if (!ok) continue;
    ++read[in.desc].second;
    // Positions against asn1parse for every third DER file it reads;
    // certificates and lists only (their templates encapsulate nothing).
    if (in.der && in.desc != D::asn1_PFX_DESC && ++derRead % 3 == 0) {
      TPositionCheck check(in.name);
      // asn1parse may refuse a malformed file that the reader accepts, so its failure is allowed
      // here. A file counts once, however many of its elements were checked.
      if (check.Check(c.Tree(), true)) positioned += check.Checked() > 0;
    }
  }
  // Nearly all of the collection is valid.
  for (auto [desc, counts] : read) {
    SCOPED_TRACE(static_cast<int>(desc));
    // Strictly more than nine tenths must read, for each template by itself: of 100 inputs, 90 are
    // too few (900 > 900 is false) and 91 are enough.
    EXPECT_GT(counts.second * 10, counts.first * 9);
  }
  // Since asn1parse may refuse files without failing the test, this bound makes sure that enough
  // of them were really compared.
  EXPECT_GT(positioned, 150);
}

}  // namespace
}  // namespace ombrix
