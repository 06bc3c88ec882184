// The server side of an SSL 3.0 to TLS 1.3 handshake: the order of the
// client's messages, the ClientHello and the choice of version, suite,
// compression and key-share group, resumption from session tickets (RFC 5077
// up to TLS 1.2, PSK with binders in TLS 1.3), the server's flights, the
// RSA, DHE and ECDHE key exchanges with their parameter checks, client
// certificates, NewSessionTicket, KeyUpdate, renegotiation started by the
// client (only when allowed) or by this side, and the downgrade sentinels.
// The server's certificate chain comes from the options' OnCertificateRequest.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "security/tls/QbLayersHandshake.h"

namespace ombrix {

class TBigInteger;
class TQbCertificateList;
class TQbKey;
class TTLSHelloExtensions;

class TServerHandshakeLayer final : public TCustomHandshakeLayer {
public:
  TServerHandshakeLayer(TRecordLayer& recordLayer, TQbSecurityOptions& options);
  ~TServerHandshakeLayer() override;
  static THandshakeLayerClassRef ClassRef();

  // A server never sends a ClientHello: seInvalidOperation.
  void MakeClientHelloMessage() override;
  void ClearKeyExchangeInfo() override;

  // The highest version the client offered.
  TQbSSLProtocol ClientVersion() const { return FClientVersion; }
  // A HelloRetryRequest went out and the second ClientHello is awaited.
  bool HelloRetryRequestSent = false;
  // The last handshake went through a HelloRetryRequest.
  bool HelloRetried = false;

protected:
  bool Allowed(TQbHandshakeType type) override;
  void InternalProcessMessage(THandshakeMessage& message) override;
  void ReplyToMessage(TQbHandshakeType type) override;
  // A HelloRequest (outside the transcript).
  void MakeHelloRequestMessage() override;

private:
  bool AllowedTls13(TQbHandshakeType type);
  void LoadOwnCertificates();
  TQbCertificate* OwnCertificate();
  void ProcessClientHello(THandshakeMessage& message);
  void WalkClientExtensions(TTLSHelloExtensions& received);
  void CheckNewSessionTicket(THandshakeMessage& message);
  void CheckRenegotiationInfo(bool renegotiating);
  void SelectCipherSuite();
  void SelectCompression();
  bool SuiteFitsCertificate(TQbSSLCipherAlgorithm suite);
  void ResponseClientHello();
  void ResponseClientHelloTls13();
  void MakeServerHelloMessage(bool retry);
  void MakeServerKeyExchangeMessage();
  void MakeCertificateRequestMessage();
  void MakeNewSessionTicketMessage();
  void ProcessClientKeyExchange(THandshakeMessage& message);
  void ProcessFinished(THandshakeMessage& message);
  void ResponseFinished();
  // TLS 1.3: the group of the server's share (a retry when the client sent
  // none of the server's groups), then the shared secret and handshake keys.
  void CheckKeyShares();
  void ProcessKeyShares();

  std::unique_ptr<TQbSSLSessionInfo> FTicketSession;
  std::unique_ptr<TQbCertificateList> FCertificateList;
  std::unique_ptr<TBigInteger> FDHPrime, FDHGenerator, FDHPrivate;
  std::unique_ptr<TQbKey> FECKey;
  TBytes FPreMasterSecret;
  TBytes FClientSessionId;
  std::vector<TQbSSLCipherAlgorithm> FClientSuites;
  bool FClientOffersNull = false;
  bool FClientOffersDeflate = false;
  bool FClientOffersOther = false;
  bool FRenegotiationSCSV = false;
  TQbSSLProtocol FClientVersion = TQbSSLProtocol::spSsl3;
  bool FSignatureAlgorithmsSeen = false;
  bool FSupportedGroupsSeen = false;
  bool FKeyShareSeen = false;
  // The client's ClientHello on a completed handshake that this side does
  // not take up.
  bool FIgnoredHello = false;
  // The suite and group a HelloRetryRequest named.
  TQbSSLCipherAlgorithm FRetrySuite = TQbSSLCipherAlgorithm::caNone;
  int32_t FRetryGroup = -1;
  bool FClientCertificateRequested = false;
  bool FHandshakeDone = false;
};

}  // namespace ombrix
