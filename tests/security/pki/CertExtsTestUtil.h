// Certificates and revocation lists made by openssl for the name and
// extension tests, read with the certificate template, and openssl's own
// text of them to compare with.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "ASN1TestUtil.h"
#include "common/OracleShell.h"
#include "security/pki/QbASN1.h"

namespace ombrix::test {

// A self-signed certificate made by `openssl req -x509` from a config text.
struct TOpenSslCert {
  TBytes Der;
  std::string Text;  // openssl x509 -text
  bool Ok = false;
};

inline TOpenSslCert MakeCert(const TempDir& dir, const std::string& config, const std::string& name = "c") {
  TOpenSslCert cert;
  const std::string cnf = dir / (name + ".cnf"), der = dir / (name + ".der");
  WriteFileBytes(cnf, TBytes(config.begin(), config.end()));
  cert.Ok = Shell("openssl req -x509 -config '" + cnf +
                  "' -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" + (dir / (name + ".key")) +
                  "' -days 2 -outform DER -out '" + der + "'");
  if (!cert.Ok) return cert;
  cert.Der = ReadFileBytes(der);
  cert.Text = ShellOutput("openssl x509 -inform DER -noout -text -in '" + der + "'", &cert.Ok);
  return cert;
}

// The body lines of each extension in openssl's text, by its title
// ("X509v3 Subject Alternative Name"), the lines trimmed and joined by "\n".
inline std::map<std::string, std::string> OpenSslExtensionTexts(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  std::string line, current;
  bool inExtensions = false;
  auto indent = [](const std::string& l) { return l.find_first_not_of(' '); };
  size_t titleIndent = 0;
  while (std::getline(in, line)) {
    const size_t ind = indent(line);
    if (ind == std::string::npos) continue;
    std::string body = line.substr(ind);
    while (!body.empty() && body.back() == ' ') body.pop_back();
    if (!inExtensions) {
      if (body == "X509v3 extensions:" || body == "CRL extensions:" || body == "CRL entry extensions:") {
        inExtensions = true;
        titleIndent = ind + 4;
      }
      continue;
    }
    if (ind < titleIndent) {
      inExtensions = body == "X509v3 extensions:" || body == "CRL extensions:" || body == "CRL entry extensions:";
      current.clear();
      continue;
    }
    if (ind == titleIndent) {
      current = body.substr(0, body.find(':'));
      out[current];
      continue;
    }
    std::string& v = out[current];
    if (!v.empty()) v += "\n";
    v += body;
  }
  return out;
}

// The extensions node of a certificate read with the certificate template.
class TCertTree {
public:
  explicit TCertTree(const TBytes& der) { FOk = FCompiler.Parse(TQbASN1Description::asn1_CERTIFICATE_DESC, der); }
  bool Ok() const { return FOk; }
  TQbLexemInfo* Get(const char* name) const { return FCompiler.GetValueByName(name); }

private:
  TQbASN1Compiler FCompiler;
  bool FOk = false;
};

}  // namespace ombrix::test
