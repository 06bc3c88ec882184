// The certificates of the TLS client tests, made once per test program by
// openssl: a test CA and another CA (P-256), and RSA certificates of the
// first: "good" (localhost and 127.0.0.1), "expired", "sha1" (SHA-1-signed),
// "wrong_name" (db.example), "client" (for client authentication), and
// "untrusted" of the other CA; each NAME.pem with NAME.key.
#pragma once

#include <string>

#include "security/tls/OpenSSLPeer.h"

namespace ombrix::test {

class TClientPKI : public TOpenSSLFolder {
public:
  TClientPKI() : TOpenSSLFolder("ombrix_sslclient") {
    const std::string ec = "ec -pkeyopt ec_paramgen_curve:P-256";
    std::string script = "printf 'basicConstraints=critical,CA:FALSE\\nkeyUsage=critical,digitalSignature,"
                         "keyEncipherment\\nextendedKeyUsage=serverAuth\\nsubjectAltName=DNS:localhost,IP:127.0.0.1\\n'"
                         " > good.ext && "
                         "printf 'basicConstraints=critical,CA:FALSE\\nkeyUsage=critical,digitalSignature,"
                         "keyEncipherment\\nextendedKeyUsage=serverAuth\\nsubjectAltName=DNS:db.example\\n' > other.ext && "
                         "printf 'basicConstraints=critical,CA:FALSE\\nkeyUsage=critical,digitalSignature\\n"
                         "extendedKeyUsage=clientAuth\\n' > client.ext && ";
    for (const char* ca : {"ca", "other_ca"})
      script += "openssl req -x509 -newkey " + ec + " -nodes -days 3 -subj '/CN=Ombrix " + ca + "' -keyout " + ca +
                ".key -out " + ca + ".pem -addext basicConstraints=critical,CA:TRUE -addext "
                "keyUsage=critical,keyCertSign,cRLSign && ";
    struct {
      const char* Name;
      const char* Signer;
      const char* Options;
      const char* Ext;
    } certs[] = {{"good", "ca", "-days 2", "good.ext"},
                 {"expired", "ca", "-days -1", "good.ext"},
                 {"untrusted", "other_ca", "-days 2", "good.ext"},
                 {"sha1", "ca", "-days 2 -sha1", "good.ext"},
                 {"wrong_name", "ca", "-days 2", "other.ext"},
                 {"client", "ca", "-days 2", "client.ext"}};
    for (const auto& c : certs) {
      const std::string n = c.Name;
      script += "openssl req -newkey rsa:2048 -nodes -subj /CN=" + n + " -keyout " + n + ".key -out " + n +
                ".csr && openssl x509 -req -in " + n + ".csr -CA " + c.Signer + ".pem -CAkey " + c.Signer +
                ".key -CAcreateserial " + c.Options + " -extfile " + c.Ext + " -out " + n + ".pem && ";
    }
    script += "true";
    Run(script);
  }
};

inline TClientPKI& ClientPKI() {
  static TClientPKI pki;
  return pki;
}

}  // namespace ombrix::test
