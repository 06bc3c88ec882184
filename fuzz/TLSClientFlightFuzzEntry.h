// Entry point shared by the libFuzzer target tls_client_flight_fuzz and the
// replay tests TLSClientFlightFuzzReplay (label tls): a client handshake
// layer sends its ClientHello, then arbitrary bytes arrive as the server's
// records. The first byte chooses the client's protocols (TLS 1.0 to 1.2,
// TLS 1.2 alone, TLS 1.0 alone), the second whether the records arrive in
// pieces of 1 to 64 bytes or at once. EQbError (with or without an alert) is
// the clean refusal; a crash, an overrun or any other exception is a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "TLSFuzzHarness.h"
#include "security/crypto/QbErrors.h"
#include "security/tls/QbClientHandshakeLayer.h"
#include "security/tls/QbHelloExtensions.h"

namespace ombrix::fuzz {

// A client whose ClientHello went out and which takes the server's bytes.
class TClientFlight {
public:
  explicit TClientFlight(TQbSSLProtocols protocols) {
    Options.Protocols = protocols;
    // The TLS 1.3 suites when TLS 1.3 is on, then ECDHE and DHE, then RSA and
    // anonymous suites.
    if (protocols.Contains(TQbSSLProtocol::spTls13))
      for (int i = 44; i <= 46; ++i) Options.CipherAlgorithms.push_back(static_cast<TQbSSLCipherAlgorithm>(i));
    for (int i = 43; i >= 1; --i) Options.CipherAlgorithms.push_back(static_cast<TQbSSLCipherAlgorithm>(i));
    Options.ClientHelloExtensions = &Offered;
    Options.ServerHelloExtensions = &Received;
    Options.SessionInfo = &Session;
    // The chain is not under test here: the key and message checks are.
    Options.TrustServerCertificate = true;
    Offered.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
    Offered.Add(std::make_unique<TTLSExtendedMasterSecretExtension>());
    Offered.Add(std::make_unique<TTLSSessionTicketExtension>());
    if (protocols.Contains(TQbSSLProtocol::spTls13)) Offered.Add(std::make_unique<TTLSPostHandshakeAuthExtension>());
    Layer = std::make_unique<TRecordLayer>(Options, TClientHandshakeLayer::ClassRef());
    Layer->CreateClientHelloControlBytes();
    ClientHello = Drain();
  }

  TClientHandshakeLayer& Client() { return static_cast<TClientHandshakeLayer&>(Layer->HandshakeLayer()); }

  // What the layer has written since the last call.
  TBytes Drain() { return DrainLayer(*Layer); }

  // Feeds bytes as received records, piece by piece (a piece of 0: all at
  // once). EQbError passes to the caller.
  void Receive(const uint8_t* data, size_t size, size_t piece = 0) {
    FeedRecords(*Layer, In, Application, data, size, piece, false);
  }

  TQbSecurityOptions Options;
  TTLSHelloExtensions Offered, Received;
  TQbSSLSessionInfo Session;
  std::unique_ptr<TRecordLayer> Layer;
  TRecordMessage In;
  TReceiveBuffer Application{4096};
  TBytes ClientHello;
};

inline TQbSSLProtocols ClientFlightProtocols(uint8_t selector) {
  switch (selector % 3) {
    case 1: return TQbSSLProtocols{TQbSSLProtocol::spTls12};
    case 2: return TQbSSLProtocols{TQbSSLProtocol::spTls1};
    default: return TQbSSLProtocols{TQbSSLProtocol::spTls1, TQbSSLProtocol::spTls11, TQbSSLProtocol::spTls12};
  }
}

inline void FuzzTLSClientFlight(const uint8_t* data, size_t size) {
  if (size < 2) return;
  TClientFlight flight(ClientFlightProtocols(data[0]));
  const size_t piece = data[1] % 2 == 0 ? 0 : 1 + data[1] % 64;
  try {
    flight.Receive(data + 2, size - 2, piece);
  } catch (const EQbError&) {
    // refused cleanly (an alert went out, or the check raised directly)
  }
}

}  // namespace ombrix::fuzz
