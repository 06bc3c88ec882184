// Entry point shared by the libFuzzer target tls13_client_flight_fuzz and the
// TLS 1.3 flight tests (label tls): a client offering TLS 1.3 and 1.2 sends
// its ClientHello, then the server's side arrives in chunks. The first byte
// says whether plaintext arrives at once (even) or in pieces; each chunk is a
// kind byte, a 16-bit length and its bytes: kind 0 goes to the client as it
// is (plaintext records: ServerHello, HelloRetryRequest, ChangeCipherSpec,
// alerts), kind 1 is handshake messages and kind 2 application data, both
// protected under the server's current traffic keys as the client derived
// them (handshake keys after the ServerHello, application keys after the
// server's Finished; plaintext while there are none). EQbError is the clean
// refusal; a crash, an overrun or any other exception is a finding.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <memory>

#include "TLSClientFlightFuzzEntry.h"
#include "security/tls/QbCipherSuites.h"
#include "security/tls/QbLayersTls13.h"

namespace ombrix::fuzz {

// The server's record layer: it only protects what the harness hands it.
class TFlightServerLayer final : public THandshakeLayer {
public:
  using THandshakeLayer::THandshakeLayer;
  TQbSSLStatus ProcessChangeCipherSpec(TRecordMessage&) override { return TQbSSLStatus::ssOK; }
  TQbSSLStatus ProcessMessage(TRecordMessage&) override { return TQbSSLStatus::ssOK; }
  TQbSSLStatus ProcessAlert(TRecordMessage&) override { return TQbSSLStatus::ssOK; }
  void MakeClientHelloMessage() override {}
  void MakeRenegotiateMessage() override {}
  void MakeShutdownMessage() override {}
  static THandshakeLayerClassRef ClassRef() {
    static const THandshakeLayerClass cls{"TFlightServerLayer", [](TRecordLayer& layer, TQbSecurityOptions& options) {
                                            return std::unique_ptr<THandshakeLayer>(
                                                new TFlightServerLayer(layer, options));
                                          }};
    return &cls;
  }
};

class TTls13Flight {
public:
  TTls13Flight() : Client(TQbSSLProtocols{TQbSSLProtocol::spTls12, TQbSSLProtocol::spTls13}) {
    ServerOptions.ConnectionEnd = TQbSSLConnectionEnd::ceServer;
    Server = std::make_unique<TRecordLayer>(ServerOptions, TFlightServerLayer::ClassRef());
    Server->HandshakeLayer().SetProtocol(TQbSSLProtocol::spTls13);
  }

  // Plaintext bytes as received (in pieces of the given size; 0: at once).
  // With EchoSessionId, a record that starts with a ServerHello carrying a
  // 32-byte session id gets the client's (a fixed flight cannot know it).
  void Plain(const uint8_t* data, size_t size, size_t piece = 0) {
    if (size == 0) return;
    constexpr size_t kIdAt = 5 + 4 + 2 + 32;
    if (EchoSessionId && size >= kIdAt + 33 && data[0] == 22 && data[5] == 2 && data[kIdAt] == 32 &&
        Client.ClientHello.size() >= 76) {
      TBytes copy(data, data + size);
      std::copy(Client.ClientHello.begin() + 44, Client.ClientHello.begin() + 76, copy.begin() + kIdAt + 1);
      Client.Receive(copy.data(), copy.size(), piece);
      return;
    }
    Client.Receive(data, size, piece);
  }
  // Bytes protected as records of the content type under the server's keys.
  void Protected(const uint8_t* data, size_t size, TQbContentType type) {
    if (size == 0) return;
    Rekey();
    Server->EncryptAndStore(data, static_cast<int32_t>(size), type);
    const TBytes records = DrainLayer(*Server);
    Client.Receive(records.data(), records.size());
  }
  // The client's TLS 1.3 service, null before TLS 1.3 was agreed.
  TTls13HandshakeProtocol* Service() {
    return dynamic_cast<TTls13HandshakeProtocol*>(&Client.Client().Service());
  }

  TClientFlight Client;
  bool EchoSessionId = true;
  TQbSecurityOptions ServerOptions;
  std::unique_ptr<TRecordLayer> Server;

private:
  // Follows the server traffic secret the client derived.
  void Rekey() {
    TTls13HandshakeProtocol* service = Service();
    if (!service || service->ServerTrafficSecret().empty() || service->ServerTrafficSecret() == FSecret) return;
    FSecret = service->ServerTrafficSecret();
    const TCipherDefinition& d = SSLCipherDefinitions(Client.Session.CipherAlgorithm);
    TBytes key, iv;
    service->HKDFExpandLabel(key, FSecret, "key", TBytes(), d.KeySize);
    service->HKDFExpandLabel(iv, FSecret, "iv", TBytes(), TTls13HandshakeProtocol::TrafficIVSize);
    std::unique_ptr<TSymmetricAlgorithm> cipher = d.CipherClass()->Create();
    cipher->SetMode(d.CipherMode);
    cipher->SetKey(key);
    Server->ChangeLocalState(std::move(cipher), iv, nullptr);
  }
  TBytes FSecret;
};

inline void FuzzTLS13ClientFlight(const uint8_t* data, size_t size) {
  if (size < 1) return;
  TTls13Flight flight;
  const size_t piece = data[0] % 2 == 0 ? 0 : 1 + data[0] % 64;
  size_t at = 1;
  try {
    while (at + 3 <= size) {
      const uint8_t kind = data[at] % 3;
      const size_t length = std::min<size_t>((size_t(data[at + 1]) << 8) | data[at + 2], size - at - 3);
      const uint8_t* chunk = data + at + 3;
      at += 3 + length;
      if (kind == 0)
        flight.Plain(chunk, length, piece);
      else
        flight.Protected(chunk, length, kind == 1 ? TQbContentType::ctHandshake : TQbContentType::ctApplicationData);
    }
  } catch (const EQbError&) {
    // refused cleanly (an alert went out, or the check raised directly)
  }
}

}  // namespace ombrix::fuzz
