// A small certificate authority on openssl for the certificate and storage
// tests: keys, self-signed roots and certificates signed by `openssl ca` with
// chosen extensions, digests, signature options and dates, in a private
// temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/OracleShell.h"
#include "security/pki/KelvaneCertificate.h"

namespace ombrix::test {

// Drives the openssl command line to make keys and certificates as files in one temporary folder,
// where a certificate called name is spread over name.key, name.ext, name.csr and name.pem. A key
// comes first, through Key or UseKey; Root or Issue then writes the certificate, and Load reads it
// into a library object. Issue also needs the issuer's .pem and .key. Issued certificates share
// one index and one serial counter, so the order of the Issue calls decides their serial numbers.
class TTestCA {
public:
  TTestCA() {
    // openssl ca does not run without its database file, so an empty one is made.
    WriteText("index.txt", "");
    // The serial file is read as hex and moves on with each certificate: 1000, 1001, up to 1009,
    // then 100A.
    WriteText("serial", "1000\n");
    // unique_subject = no lets one subject be issued more than once. The empty dn section serves
    // Issue, which hands this file to openssl req but gives the subject on the command line.
    WriteText("ca.cnf", "[ca]\ndefault_ca = d\n[d]\ndatabase = " + Dir("index.txt") + "\nnew_certs_dir = " +
                            FDir.Path() + "\nserial = " + Dir("serial") +
                            "\npolicy = p\nunique_subject = no\ndefault_md = sha256\n[p]\ncommonName = supplied\n"
                            "[req]\ndistinguished_name = dn\n[dn]\n");
  }

  std::string Dir(const std::string& name) const { return FDir / name; }

  void WriteText(const std::string& name, const std::string& text) const {
    WriteFileBytes(Dir(name), TBytes(text.begin(), text.end()));
  }

  // kind: rsa, rsa2048, ec, ec384, ed25519, dsa.
  bool Key(const std::string& name, const std::string& kind) const {
    const std::string out = " -out '" + Dir(name + ".key") + "'";
    if (kind == "rsa") return Shell("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024" + out);
    if (kind == "rsa2048") return Shell("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048" + out);
    if (kind == "ec") return Shell("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256" + out);
    if (kind == "ec384") return Shell("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384" + out);
    if (kind == "ed25519") return Shell("openssl genpkey -algorithm ED25519" + out);
    // DSA takes two steps, since the key is generated from domain parameters: name.prm is written
    // first, and && skips the key if that fails.
    if (kind == "dsa")
      return Shell("openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -pkeyopt "
                   "dsa_paramgen_q_bits:160 -out '" + Dir(name + ".prm") + "'") &&
             Shell("openssl genpkey -paramfile '" + Dir(name + ".prm") + "'" + out);
    return false;
  }

  // name.key becomes a copy of key.key.
  bool UseKey(const std::string& name, const std::string& key) const {
    return Shell("cp '" + Dir(key + ".key") + "' '" + Dir(name + ".key") + "'");
  }

  // A self-signed CA certificate name.pem for name.key.
  bool Root(const std::string& name, const std::string& ext = "basicConstraints=critical,CA:TRUE\n"
                                                               "keyUsage=keyCertSign,cRLSign\n",
            const std::string& md = "-sha256") const {
    WriteText(name + ".ext", "[req]\ndistinguished_name = dn\nx509_extensions = v3\n[dn]\n[v3]\n" + ext);
    return Shell("openssl req -x509 -new " + md + " -key '" + Dir(name + ".key") + "' -subj '/CN=" + name +
                 "/O=Ombrix Test' -days 30 -config '" + Dir(name + ".ext") + "' -out '" + Dir(name + ".pem") + "'");
  }

  // name.pem for name.key, signed by issuer (issuer.pem, issuer.key). opts
  // go to openssl ca (-md, -sigopt, -startdate, -enddate).
  bool Issue(const std::string& name, const std::string& issuer, const std::string& ext,
             const std::string& opts = "") const {
    WriteText(name + ".ext", "[v3]\n" + ext);
    // The request carries the subject and public key; the extensions are added at signing, from
    // name.ext. Without -enddate in opts the certificate runs 30 days; with it, -days is left out
    // so that the given date stands.
    return Shell("openssl req -new -key '" + Dir(name + ".key") + "' -subj '/CN=" + name + "' -config '" +
                 Dir("ca.cnf") + "' -out '" + Dir(name + ".csr") + "'") &&
           Shell("openssl ca -batch -notext -config '" + Dir("ca.cnf") + "' -cert '" + Dir(issuer + ".pem") +
                 "' -keyfile '" + Dir(issuer + ".key") + "' -in '" + Dir(name + ".csr") + "' -out '" +
                 Dir(name + ".pem") + "' -extfile '" + Dir(name + ".ext") + "' -extensions v3 " +
                 (opts.find("-enddate") == std::string::npos ? "-days 30 " : "") + opts);
  }

  std::unique_ptr<TQbCertificate> Load(const std::string& name) const {
    auto cert = std::make_unique<TQbCertificate>();
    cert->ImportFrom(AnsiString(Dir(name + ".pem")));
    return cert;
  }

private:
  TempDir FDir{"ombrix-ca"};
};

// Both strings end in a newline, so a test can append further extension lines.
inline const char* kCAExt = "basicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign,cRLSign\n";
inline const char* kLeafExt = "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n";

}  // namespace ombrix::test
