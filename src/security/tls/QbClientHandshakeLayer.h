// The client side of a TLS 1.0 to 1.2 handshake: the ClientHello (never
// offering compression), the checks of the server's choices in its
// ServerHello (offered suite, no compression, downgrade sentinels, secure
// renegotiation, resumption by session id or ticket), the RSA, DHE and ECDHE
// key exchanges with their parameter checks, the answer to a
// CertificateRequest, the Finished exchange, session tickets, and the
// renegotiation a HelloRequest or this side starts.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "security/tls/QbLayersHandshake.h"

namespace ombrix {

class TBigInteger;
class TQbCertificateList;
class TQbCustomECPoint;
class TQbKey;

class TClientHandshakeLayer final : public TCustomHandshakeLayer {
public:
  // The largest DHE prime taken, in bits: a bigger one would cost the client
  // more than any group in use asks for.
  static constexpr int32_t MaxDHEKeyLength = 8192;

  // Options without a session record get one of the layer's own for the
  // layer's lifetime.
  TClientHandshakeLayer(TRecordLayer& recordLayer, TQbSecurityOptions& options);
  ~TClientHandshakeLayer() override;
  static THandshakeLayerClassRef ClassRef();

  void MakeClientHelloMessage() override;
  void ClearKeyExchangeInfo() override;

  // Handshakes completed on this connection (the first one and every
  // renegotiation).
  int32_t CompletedHandshakes() const { return FCompletedHandshakes.load(); }

  bool HelloRetryRequested = false;
  bool SendClientCertificate = false;

protected:
  void InternalProcessMessage(THandshakeMessage& message) override;
  void ReplyToMessage(TQbHandshakeType type) override;
  void MakeHelloRequestMessage() override;

private:
  bool Allowed(TQbHandshakeType type);
  void SetEllipticCurvesExtension();
  TQbSSLProtocol MaxOfferedProtocol();
  void ProcessHelloRequest(THandshakeMessage& message);
  void ProcessServerHello(THandshakeMessage& message);
  void CheckServerExtensions();
  void ProcessServerCertificate(THandshakeMessage& message);
  void ProcessServerKeyExchange(THandshakeMessage& message);
  void ReadDHParameters(THandshakeMessage& message);
  void ReadECParameters(THandshakeMessage& message);
  void ProcessCertificateRequest(THandshakeMessage& message);
  void ProcessServerHelloDone(THandshakeMessage& message);
  void ResponseServerHelloDone();
  void MakeClientKeyExchangeMessage();
  void ProcessFinished(THandshakeMessage& message);
  void ResponseFinished();
  void ProcessNewSessionTicket(THandshakeMessage& message);

  std::unique_ptr<TQbSSLSessionInfo> FOwnSession;
  std::unique_ptr<TBigInteger> FDHPrime, FDHGenerator, FDHServerPublic;
  std::unique_ptr<TQbKey> FECKey;
  std::unique_ptr<TQbCustomECPoint> FECServerPoint;
  std::unique_ptr<TQbCertificateList> FCertificateList;
  std::vector<TQbSSLCipherAlgorithm> FOfferedSuites;
  TQbSSLProtocol FOfferedProtocol = TQbSSLProtocol::spTls12;
  // The session id this ClientHello offered for resumption (empty: none).
  TBytes FOfferedSessionId;
  std::atomic<int32_t> FCompletedHandshakes{0};
};

}  // namespace ombrix
