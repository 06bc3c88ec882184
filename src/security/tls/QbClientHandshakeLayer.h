// The client side of a TLS 1.0 to 1.3 handshake: the ClientHello (never
// offering compression), the checks of the server's choices in its
// ServerHello (offered suite, no compression, downgrade sentinels, secure
// renegotiation, resumption by session id or ticket), the RSA, DHE and ECDHE
// key exchanges with their parameter checks, the answer to a
// CertificateRequest, the Finished exchange, session tickets, and the
// renegotiation a HelloRequest or this side starts. TLS 1.3 adds the
// key_share exchange, HelloRetryRequest, the middlebox-compatibility
// records, resumption with a ticket's PSK, KeyUpdate both ways and
// post-handshake authentication.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "security/crypto/QbAlgorithmSupport.h"
#include "security/tls/QbLayersHandshake.h"

namespace ombrix {

class TBigInteger;
class TQbCertificateList;
class TQbCustomECPoint;
class TQbKey;
class TQbNewSessionTicket;

class TClientHandshakeLayer final : public TCustomHandshakeLayer {
public:
  // The largest DHE prime taken, in bits: a bigger one would cost the client
  // more than any group in use asks for.
  static constexpr int32_t MaxDHEKeyLength = 8192;

  TClientHandshakeLayer(TRecordLayer& recordLayer, TQbSecurityOptions& options);
  ~TClientHandshakeLayer() override;
  static THandshakeLayerClassRef ClassRef();

  void MakeClientHelloMessage() override;
  void ClearKeyExchangeInfo() override;

  bool HelloRetryRequested = false;
  bool SendClientCertificate = false;
  // TLS 1.3: the handshake ended (tickets, key updates and post-handshake
  // requests may come).
  bool HandshakeCompleted() const { return FHandshakeDone; }

protected:
  bool Allowed(TQbHandshakeType type) override;
  void InternalProcessMessage(THandshakeMessage& message) override;
  void ReplyToMessage(TQbHandshakeType type) override;
  void MakeHelloRequestMessage() override;

private:
  void SetEllipticCurvesExtension();
  TQbSSLProtocol MaxOfferedProtocol();
  void ProcessHelloRequest(THandshakeMessage& message);
  void ProcessServerHello(THandshakeMessage& message);
  // The cookie of a HelloRetryRequest is kept for the second ClientHello.
  void CheckServerExtensions(bool retry);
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
  // ---- TLS 1.3
  bool Tls13Enabled();
  bool AllowedTls13(TQbHandshakeType type);
  // post_handshake_auth is offered.
  bool IsRequiredPostHandshakeAuth();
  void SetNewSessionTicketExtension(const TQbNewSessionTicket& ticket);
  void PrepareKeyShares();
  void ProcessKeyShares();
  void ProcessEncryptedExtensions(THandshakeMessage& message);
  void MakeAuthenticationMessages(bool postHandshake);
  void ResponsePostHandshakeCertificateRequest();

  std::unique_ptr<TBigInteger> FDHPrime, FDHGenerator, FDHServerPublic;
  std::unique_ptr<TQbKey> FECKey;
  std::unique_ptr<TQbCustomECPoint> FECServerPoint;
  std::unique_ptr<TQbCertificateList> FCertificateList;
  std::vector<TQbSSLCipherAlgorithm> FOfferedSuites;
  TQbSSLProtocol FOfferedProtocol = TQbSSLProtocol::spTls12;
  // The session id this ClientHello offered for resumption (empty: none).
  TBytes FOfferedSessionId;
  // The legacy session id written (TLS 1.3 wants it echoed).
  TBytes FSentSessionId;
  // The PSK of the ticket offered, and the hash of its suite.
  TBytes FOfferedPsk;
  TQbHashAlgorithm FPskHash = TQbHashAlgorithm::haNone;
  // The suite a HelloRetryRequest named (the ServerHello must repeat it).
  TQbSSLCipherAlgorithm FRetrySuite = TQbSSLCipherAlgorithm::caNone;
  bool FHandshakeDone = false;
  bool FTicketsRenewed = false;
  // The transcript length at the end of the handshake: post-handshake
  // authentication starts from there each time.
  int32_t FHandshakeTranscriptLength = 0;
};

}  // namespace ombrix
