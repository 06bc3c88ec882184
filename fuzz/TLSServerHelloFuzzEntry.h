// Entry point shared by the libFuzzer target tls_server_hello_fuzz and the
// replay test TLSServerHelloFuzzReplay (label tls): a server handshake layer
// takes arbitrary bytes as the client's records (a ClientHello first, then
// whatever follows it). The first byte chooses the server: its protocols
// (SSL 3.0 to TLS 1.3, TLS 1.2 alone, TLS 1.3 alone, SSL 3.0 and TLS 1.0),
// an ECDSA or an RSA certificate, whether it asks for a client certificate
// and issues tickets, and whether x25519 is among its groups (without it, a
// TLS 1.3 client's usual share draws a HelloRetryRequest). The second byte
// says whether the records arrive in pieces of 1 to 64 bytes or at once.
// EQbError (with or without an alert) is the clean refusal; a crash, an
// overrun or any other exception is a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "TLSFuzzHarness.h"
#include "runtime/NXClasses.h"
#include "security/crypto/QbErrors.h"
#include "security/pki/KelvaneCertificate.h"
#include "security/pki/KelvaneKey.h"
#include "security/tls/QbHelloExtensions.h"
#include "security/tls/QbServerHandshakeLayer.h"

namespace ombrix::fuzz {

// Fixed throwaway certificates of the harness (self-signed, CN=localhost).
inline const char* ServerFuzzECCertificate() {
  return R"(-----BEGIN CERTIFICATE-----
MIIBfjCCASWgAwIBAgIUG1iIGvqeGXq57koioITzjzCULtQwCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJbG9jYWxob3N0MCAXDTI2MTIxNTA4NDAxOVoYDzIxMjYxMTIx
MDg0MDE5WjAUMRIwEAYDVQQDDAlsb2NhbGhvc3QwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAAS/ZbftFN36Us8z+2lSGnTx0vVPcMPNwRcFaZ38AciZTA1UdX5eSeq3
c75+5ZPr5req90AwuKFa1qEDMn74E/0jo1MwUTAdBgNVHQ4EFgQU1HS+QGPQYyX6
A6K754Wpx/AG6/EwHwYDVR0jBBgwFoAU1HS+QGPQYyX6A6K754Wpx/AG6/EwDwYD
VR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNHADBEAiAVHMapopohQUf60PdVlalJ
yi0vgCwhvcGDGcoqyfmNdAIgdf55BCeK7NicMRARWwc/bxLNKQqqczz4zfnaX8VW
zt4=
-----END CERTIFICATE-----
)";
}
inline const char* ServerFuzzECKey() {
  return R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgp5gbw1yJoi7LV1aa
G5eBcDjVFV8Zm2enHeJQkuyWwoGhRANCAAS/ZbftFN36Us8z+2lSGnTx0vVPcMPN
wRcFaZ38AciZTA1UdX5eSeq3c75+5ZPr5req90AwuKFa1qEDMn74E/0j
-----END PRIVATE KEY-----
)";
}
inline const char* ServerFuzzRSACertificate() {
  return R"(-----BEGIN CERTIFICATE-----
MIICBjCCAW+gAwIBAgIUHHnIT0DsxUMiXvSYObq4C/oaD+MwDQYJKoZIhvcNAQEL
BQAwFDESMBAGA1UEAwwJbG9jYWxob3N0MCAXDTI2MTIxNTA4NDAxOVoYDzIxMjYx
MTIxMDg0MDE5WjAUMRIwEAYDVQQDDAlsb2NhbGhvc3QwgZ8wDQYJKoZIhvcNAQEB
BQADgY0AMIGJAoGBAKmyeskQjlFtFFoL0f0zT+nxAkOkrEJxJWXQiEhg2HNAuB4f
jYORzeHqvcwvBNCi1g+axpu1Ik0O+4dgUs9BgNaHZPkSl359wWwPhvPUDTUmmwgw
XwGuvB9nvgNLZ7YMiaOjaBCINp1tsE4rdDdNQzqGjUHaLosNdJ3kcUBRo2KxAgMB
AAGjUzBRMB0GA1UdDgQWBBSWcjWh/SfLWlCqvX+HoF+4v0ONjTAfBgNVHSMEGDAW
gBSWcjWh/SfLWlCqvX+HoF+4v0ONjTAPBgNVHRMBAf8EBTADAQH/MA0GCSqGSIb3
DQEBCwUAA4GBAJbW3yXM6aSOYF9mkfH7+5qdwopgA7Mz5oW4aAwyJepHsBgMXJ38
Toez5xqmQgQ4vyxYHH0mclv+dYNUEgG5aluA8+1T88od/d9q6UFAKc4HBOGKeBDb
IkS6Vg5/wycdXyrPzM3gJehChCDhIug5G5AmDgdKpVWDSnbKnmgh2Pfh
-----END CERTIFICATE-----
)";
}
inline const char* ServerFuzzRSAKey() {
  return R"(-----BEGIN RSA PRIVATE KEY-----
MIICXAIBAAKBgQCpsnrJEI5RbRRaC9H9M0/p8QJDpKxCcSVl0IhIYNhzQLgeH42D
kc3h6r3MLwTQotYPmsabtSJNDvuHYFLPQYDWh2T5Epd+fcFsD4bz1A01JpsIMF8B
rrwfZ74DS2e2DImjo2gQiDadbbBOK3Q3TUM6ho1B2i6LDXSd5HFAUaNisQIDAQAB
AoGASb/ZgPyC/XxMdf3hGwtr1Z36f+9XNeD6gc8pC1ubditQWTcZR27cbSyZo91j
WFEMeuenHRCRga/bPLBuDMjI9r3dCWGsEBMSWjbVnjBTNlygdinygllUj8+bKyB2
4eDVyXkQCdP7bzCxvqs1wwnzwfJ5gIqPcygiAqUuj5dmq+ECQQDTmbreFY+7VEW6
zhiOEFOWtkLFIA3YIQiwsxpo/jJ79kCzlb4ltVQ+olsuC+BXe49tqHphM5P8pAEf
Fv8RT5PlAkEAzU3iH9Jlje6Mn4pzWmVxX6fqFjrnuUdBUTdbwY0s/lwbT80eYRdu
W4mPSPCiLONVsJ5I/bL9nOAecOOj+i5+3QJAb4XtnFFG4NeorK0k+fMW6y8Cf/zF
7yxx9Rdgiwe2ueju7ve0MRGh5iUR43H0+oav8H7EiWhyzcvun2EybABCFQJBAIcB
KCl02YMz0xU2nhRbkOouKSjlI2wbB0C4/oWQqH27Y9peMBP4rIFVO/vjAUIzXC4A
aE8sXMnEN0BU8Yea+6ECQBj8oGUki/ASqYdfR1c+ZMAkcLt3tZGzjaVKDkuxKUIK
7AL4v9tlBON7QMj2j3KU/W6HBrcaKvPMyDiGFRCeyHA=
-----END RSA PRIVATE KEY-----
)";
}

// A certificate with its private key from PEM texts.
inline std::unique_ptr<TQbCertificate> ServerFuzzCertificate(const char* certificate, const char* key) {
  auto result = std::make_unique<TQbCertificate>();
  const std::string c(certificate), k(key);
  TBytesStream certificateStream(TBytes(c.begin(), c.end()));
  result->ImportFrom(certificateStream);
  TBytesStream keyStream(TBytes(k.begin(), k.end()));
  TQbKey privateKey;
  privateKey.ImportFrom(keyStream);
  result->GetKey()->Assign(privateKey);
  return result;
}

// The two certificates, loaded once.
struct TServerFuzzCertificates {
  std::unique_ptr<TQbCertificate> EC =
      ServerFuzzCertificate(ServerFuzzECCertificate(), ServerFuzzECKey());
  std::unique_ptr<TQbCertificate> RSA =
      ServerFuzzCertificate(ServerFuzzRSACertificate(), ServerFuzzRSAKey());
};

inline TServerFuzzCertificates& ServerFuzzCertificates() {
  static TServerFuzzCertificates certificates;
  return certificates;
}

// A server waiting for the client's first flight.
class TServerFlight {
public:
  explicit TServerFlight(uint8_t selector) {
    using P = TQbSSLProtocol;
    switch (selector % 4) {
      case 1: Options.Protocols = TQbSSLProtocols{P::spTls12}; break;
      case 2: Options.Protocols = TQbSSLProtocols{P::spTls13}; break;
      case 3: Options.Protocols = TQbSSLProtocols{P::spSsl3, P::spTls1}; break;
      default: Options.Protocols = TQbSSLProtocols{P::spSsl3, P::spTls1, P::spTls11, P::spTls12, P::spTls13};
    }
    for (int i = 1; i <= 46; ++i) Options.CipherAlgorithms.push_back(static_cast<TQbSSLCipherAlgorithm>(i));
    Options.ConnectionEnd = TQbSSLConnectionEnd::ceServer;
    Options.ClientHelloExtensions = &Received;
    Options.ServerHelloExtensions = &Own;
    Options.SessionInfo = &Session;
    Options.TrustServerCertificate = true;
    Options.RequestClientCertificate = (selector & 8) != 0;
    Options.SessionTicketCount = (selector & 16) != 0 ? 1 : 0;
    if ((selector & 32) != 0) Options.SupportedNamedGroups.Exclude(TQbKExNamedGroupType::kex_x25519);
    TQbCertificate* own = (selector & 4) != 0 ? ServerFuzzCertificates().RSA.get() : ServerFuzzCertificates().EC.get();
    Options.OnCertificateRequest = [own](void*, TQbDistinguishedNameList*, std::vector<TQbCertificate*>& list) {
      list.push_back(own);
    };
    Layer = std::make_unique<TRecordLayer>(Options, TServerHandshakeLayer::ClassRef());
  }

  TServerHandshakeLayer& Server() { return static_cast<TServerHandshakeLayer&>(Layer->HandshakeLayer()); }

  // What the layer has written since the last call.
  TBytes Drain() { return DrainLayer(*Layer); }

  // Feeds bytes as received records, piece by piece (a piece of 0: all at
  // once); what the server wrote is drained after each piece. EQbError
  // passes to the caller.
  void Receive(const uint8_t* data, size_t size, size_t piece = 0) {
    FeedRecords(*Layer, In, Application, data, size, piece, true);
  }

  TQbSecurityOptions Options;
  TTLSHelloExtensions Received, Own;
  TQbSSLSessionInfo Session;
  std::unique_ptr<TRecordLayer> Layer;
  TRecordMessage In;
  TReceiveBuffer Application{4096};
};

inline void FuzzTLSServerHello(const uint8_t* data, size_t size) {
  if (size < 2) return;
  TServerFlight flight(data[0]);
  const size_t piece = data[1] % 2 == 0 ? 0 : 1 + data[1] % 64;
  try {
    flight.Receive(data + 2, size - 2, piece);
  } catch (const EQbError&) {
    // refused cleanly (an alert went out, or the check raised directly)
  }
}

}  // namespace ombrix::fuzz
