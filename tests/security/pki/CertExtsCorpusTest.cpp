// The certificates and revocation lists of the published vector collection
// (python3-cryptography-vectors), real and deliberately malformed, read as an
// outside corpus: names and extensions of every file either read or fail
// with the library's error, and the subject alternative names of the
// certificates openssl reads agree with what openssl prints of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "CertExtsTestUtil.h"
#include "runtime/NXBase64.h"
#include "security/pki/QbCertificateExtsList.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;

const char* const kCorpus = "/usr/lib/python3/dist-packages/cryptography_vectors/x509";

// The DER of the first certificate or CRL of a PEM file, or the file itself.
TBytes FirstDer(const TBytes& file) {
  const std::string text(file.begin(), file.end());
  const size_t begin = text.find("-----BEGIN ");
  if (begin == std::string::npos) return file;
  const size_t body = text.find('\n', begin);
  const size_t end = text.find("-----END ", body);
  if (body == std::string::npos || end == std::string::npos) return TBytes();
  TBytes b64;
  for (size_t i = body; i < end; ++i)
    if (!std::isspace(static_cast<unsigned char>(text[i]))) b64.push_back(static_cast<uint8_t>(text[i]));
  try {
    return TBase64::Decode(b64);
  } catch (const Exception&) {
    return TBytes();
  }
}

struct TReadResult {
  bool Structure = false;  // the certificate or CRL template took the bytes
  bool Refused = false;    // a name or an extension raised EQbError
  std::vector<std::string> DnsNames;
};

void ReadExtensions(TQbLexemInfo* node, TReadResult& r) {
  TQbExtensions exts;
  exts.Parse(node);
  for (int32_t i = 0; i < exts.GetCount(); ++i) {
    (void)exts.GetExtension(i)->ToString();
    if (auto* san = exts.GetExtension(i)->ClassType() == TQbCertSubjectAlternativeNameExtension::StaticClass()
                        ? static_cast<TQbCertAlternativeNameExtension*>(exts.GetExtension(i))
                        : nullptr)
      for (int32_t k = 0; k < san->GeneralNames()->GetCount(); ++k)
        if (san->GeneralNames()->GetGeneralName(k)->Name == "DNSName")
          r.DnsNames.push_back(san->GeneralNames()->GetGeneralName(k)->Value);
  }
}

TReadResult ReadFile(const TBytes& der) {
  TReadResult r;
  try {
    TQbASN1Compiler cert;
    if (cert.Parse(TQbASN1Description::asn1_CERTIFICATE_DESC, der)) {
      r.Structure = true;
      TQbDistinguishedName subject, issuer;
      TQbASNUtils::Parse(&subject, cert.GetValueByName("Subject"));
      TQbASNUtils::Parse(&issuer, cert.GetValueByName("Issuer"));
      (void)subject.ToString();
      (void)issuer.Equals(&subject);
      ReadExtensions(cert.GetValueByName("Extensions"), r);
      return r;
    }
    TQbASN1Compiler crl;
    if (crl.Parse(TQbASN1Description::asn1_CERTIFICATE_LIST_DESC, der)) {
      r.Structure = true;
      TQbDistinguishedName issuer;
      TQbASNUtils::Parse(&issuer, crl.GetValueByName("Issuer"));
      (void)issuer.ToString();
      ReadExtensions(crl.GetValueByName("CrlExtensions"), r);
      TQbLexemInfo* revoked = crl.GetValueByName("RevokedCertificates");
      for (int32_t i = 0; !revoked->GetIsNull() && i < revoked->GetValueCount(); ++i) {
        TQbLexemInfo* entryExts = revoked->GetValue(i)->LexemByName("CrlEntryExtensions");
        if (entryExts->GetIsNull()) continue;
        TQbASN1Compiler entry;
        if (!entry.Parse(TQbASN1Description::asn1_EXTENSIONS_DESC, entryExts->GetEncodedData())) {
          r.Refused = true;
          continue;
        }
        ReadExtensions(entry.GetRoot(), r);
      }
    }
  } catch (const EQbError&) {
    r.Refused = true;
  }
  return r;
}

TEST(QbExtensionsCorpus, EveryFileReadsOrFailsCleanly) {
  if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "python3-cryptography-vectors is not installed";
  int files = 0, structures = 0, refused = 0, compared = 0;
  std::vector<std::string> refusedNames;
  for (const auto& entry : fs::recursive_directory_iterator(kCorpus)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = entry.path().string();
    const std::string ext = entry.path().extension().string();
    if (ext != ".pem" && ext != ".der" && ext != ".crt" && ext != ".crl") continue;
    const TBytes der = FirstDer(test::ReadFileBytes(path));
    if (der.empty()) continue;
    ++files;
    const TReadResult r = ReadFile(der);
    structures += r.Structure;
    if (r.Refused) {
      ++refused;
      refusedNames.push_back(entry.path().filename().string());
      // Only files made broken on purpose are refused: invalid policies,
      // broken UTF-8, an invalid entry extension, and an EDI party name
      // whose explicit [1] tag is primitive.
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name.find("inval") != std::string::npos || name == "san_edipartyname.der") << path;
    }
    // openssl's view of the DNS names of the custom certificates that
    // hold some.
    if (r.Structure && !r.Refused && !r.DnsNames.empty() && path.find("/x509/custom/") != std::string::npos) {
      bool ok = false;
      const std::string inform = der == test::ReadFileBytes(path) ? "DER" : "PEM";
      const std::string san =
          test::ShellOutput("openssl x509 -inform " + inform + " -noout -ext subjectAltName -in '" + path + "'", &ok);
      if (!ok) continue;
      std::vector<std::string> theirs;
      static const std::regex dns(R"(DNS:([^,\n]*))");
      for (std::sregex_iterator it(san.begin(), san.end(), dns), end; it != end; ++it) theirs.push_back((*it)[1]);
      EXPECT_EQ(r.DnsNames, theirs) << path;
      ++compared;
    }
  }
  EXPECT_GT(files, 500);
  EXPECT_GT(structures, files / 2);
  EXPECT_GT(compared, 3);
  std::string list;
  for (const auto& n : refusedNames) list += n + " ";
  RecordProperty("refused", list);
  std::cout << files << " files, " << structures << " read, " << refused << " refused: " << list << compared
            << " compared with openssl\n";
}

}  // namespace
}  // namespace ombrix
