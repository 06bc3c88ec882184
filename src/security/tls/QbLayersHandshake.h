// The role-independent half of the TLS handshake: handshake messages are
// reassembled from records (at most MaxMessageLength bytes each, checked from
// the header before anything is held), checked for where they may appear,
// kept in the transcript and handed to the role's state machine; the
// ChangeCipherSpec switch, received alerts and the close_notify exchange.
// The client and server state machines derive from TCustomHandshakeLayer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "security/tls/QbLayers.h"
#include "security/tls/QbLayersChain.h"

namespace ombrix {

class TCipherSuite;
class TQbCertificateList;
class THandshakeProtocolService;
class TQbCertificate;
class TQbCustomECPoint;
class TQbKey;
class TTls13HandshakeProtocol;
enum class TQbCertificateStatus : uint8_t;
template <class E>
struct TQbFlagSet16;

enum class TCipherPart : uint8_t { cpLocal, cpRemote, cpBoth };

class TCustomHandshakeLayer : public THandshakeLayer {
public:
  // The largest handshake message body taken (bigger ones get decode_error
  // from their header alone).
  static constexpr int32_t MaxMessageLength = 256 * 1024;
  static constexpr int32_t InitialBufferSize = 32768;

  // Installs the service of the lowest protocol of the options. Options
  // without a session record get one of the layer's own for the layer's
  // lifetime.
  TCustomHandshakeLayer(TRecordLayer& recordLayer, TQbSecurityOptions& options);
  ~TCustomHandshakeLayer() override;

  // ---- called by the record layer per record
  TQbSSLStatus ProcessMessage(TRecordMessage& record) override;
  TQbSSLStatus ProcessChangeCipherSpec(TRecordMessage& record) override;
  TQbSSLStatus ProcessAlert(TRecordMessage& record) override;

  // Sends one warning close_notify per connection.
  void MakeShutdownMessage() override;
  // Nothing while negotiating or while an own request is unanswered.
  void MakeRenegotiateMessage() override;
  // Once per handshake; installs the sending keys (derived if needed).
  void MakeChangeCipherSpec();
  void MakeFinishedMessage();
  // This side's Certificate (a null or empty list: no certificate) and
  // CertificateVerify over the transcript so far, each stored and sent.
  void MakeCertificateMessage(TQbCertificateList* list);
  void MakeCertificateVerifyMessage(TQbCertificate* certificate);

  // TLS 1.3: a KeyUpdate (outside the transcript), then new sending keys.
  void MakeKeyUpdateMessage(bool updateRequested);
  // TLS 1.3: a one-byte body (else decode_error; a value above 1 gets
  // illegal_parameter), then new receiving keys. KeyUpdateRequested tells
  // the role to answer.
  void ProcessKeyUpdate(THandshakeMessage& message);

  THandshakeProtocolService& Service() { return *FService; }
  // Takes the service and records its protocol.
  void SetService(std::unique_ptr<THandshakeProtocolService> service);
  // Agrees on protocol: the same one once ProtocolFixed, else one of the
  // options' protocols (the service changes with it); anything else gets a
  // protocol_version alert (seNotAgreeOnProtocol).
  void CheckAndChangeProtocol(TQbSSLProtocol protocol);
  // Derives the keys of the session's suite once per handshake and installs
  // the given directions.
  void InitializeCiphers(TCipherPart part);
  virtual void ClearKeyExchangeInfo();
  // Wipes the transcript and the master secret of the handshake.
  void ClearNegotiationInfo();

  // The last host name of the server_name extension the client offers, or
  // the empty string: the name the server's certificate must cover. A
  // server checks no name in a client's certificate.
  AnsiString GetIdentityDNSName();

  // The ECDH secret of the own key and the peer's point: the 32-byte X25519
  // output (never all zeros) or the X coordinate in the field's size; false
  // when the point does not fit the key.
  static bool SharedECSecret(TQbKey& own, TQbCustomECPoint* peer, TBytes& secret);
  // Copies of the given certificates, each with its private key (which
  // signs for this side), appended to list.
  static void CopyCertificatesWithKeys(const std::vector<TQbCertificate*>& chosen, TQbCertificateList& list);

  // ---- the peer's certificate chain (QbLayersChain.cpp)
  // Reads the peer's Certificate message (body between StartOffset and
  // WriteOffset) and judges it; the first certificate becomes
  // PeerCertificate and the session's peer certificate. Refusals, each an
  // alert (EQbAlertError with the code):
  // - no certificate: a client answers decode_error
  //   (sePeerCertificateNotReceived); a server takes it unless
  //   OnServerCertificateValidation, called without a certificate, reports
  //   a fault (bad_certificate, seCertificateNotValid);
  // - a DSA key: handshake_failure (seInvalidPublicKeyAlgorithm); an RSA key
  //   below 1024 bits, or for a client below the options' MinDHEKeyLength
  //   bits: insufficient_security (seErrorPublicKeyLength); a key that does
  //   not load: unsupported_certificate (seInvalidPublicKeyAlgorithm);
  // - unless OnNeedVerifyCertificate answers false or TrustServerCertificate
  //   is set, the chain check (VerifyCertificate): the highest status that no
  //   ignore switch covers gives bad_certificate with that status's code
  //   (CERTIFICATE_STATUS_ERROR_CODE); a status found by a rule over the
  //   whole chain (name constraints, a CA's purpose) is told with the
  //   certificate and rule it is about, and a CA certificate (the anchor
  //   included) with an RSA key below the floor gets insufficient_security
  //   (seErrorPublicKeyLength) naming it.
  void ProcessCertificate(THandshakeMessage& message);
  // The chain check of a received list (leaf first; reordered by issuer
  // names): sets the options' OrderCertificateChain and IdentityDNSName
  // (GetIdentityDNSName) and runs TQbTLSCertificateChain::VerifyChain. An
  // empty list gets handshake_failure (seCertificateNotExists).
  void VerifyCertificate(std::vector<TQbCertificate*>& list, TQbFlagSet16<TQbCertificateStatus>& status);
  // The peer's end-entity certificate; null until a Certificate message
  // brought one.
  TQbCertificate* PeerCertificate() const { return FPeerCertificate.get(); }

  TQbHandshakeType LastMessage() const { return FLastMessage; }
  // Handshakes completed on this connection (the first one and every
  // renegotiation).
  int32_t CompletedHandshakes() const { return FCompletedHandshakes.load(); }
  // Bytes of an incomplete message held from earlier records.
  int32_t PendingLength() const { return FPendingLength; }

  bool ChangeCipherSpecSent = false;
  bool FinishedSent = false;
  bool ProtocolFixed = false;
  bool IsResumption = false;
  // Set by a server that received the client's Certificate.
  bool PeerCertificateReceived = false;
  // The peer's last KeyUpdate asked for one in return.
  bool KeyUpdateRequested = false;

protected:
  // Whether the role takes a message of this type now (else
  // unexpected_message before the message is read); every one by default.
  virtual bool Allowed(TQbHandshakeType) { return true; }
  // The role's state machine: one whole message (body between StartOffset
  // and WriteOffset). A message shorter than its fields say gets
  // decode_error.
  virtual void InternalProcessMessage(THandshakeMessage& message) = 0;
  // What the role sends after a message was processed and stored.
  virtual void ReplyToMessage(TQbHandshakeType type) = 0;
  // A client starts a new ClientHello, a server sends HelloRequest.
  virtual void MakeHelloRequestMessage() = 0;
  // Clears the per-handshake flags.
  void Init();
  // Completes the header of OutMessage, stores it in the transcript and sends it.
  void SendOutMessage();
  // The state after a message this side sent (a client's ClientHello).
  void SetLastMessage(TQbHandshakeType type) { FLastMessage = type; }
  // The TLS 1.3 service (internal_error under another protocol).
  TTls13HandshakeProtocol& Tls13();

  THandshakeMessage OutMessage;
  std::atomic<int32_t> FCompletedHandshakes{0};

private:
  bool ChangeCipherSpecAllowed();
  void DispatchMessage(THandshakeMessage& message);
  void ProcessMessages(TBytes& data, int32_t offset, int32_t count, bool fromPending);
  void SendCloseNotify();

  std::unique_ptr<TQbSSLSessionInfo> FOwnSession;
  std::unique_ptr<THandshakeProtocolService> FService;
  std::unique_ptr<TCipherSuite> FPendingCipherSuite;
  std::unique_ptr<TQbCertificate> FPeerCertificate;
  // What the last chain check found beyond its status.
  TQbChainFindings FChainFindings;
  TBytes FHandshakeBuffer;
  int32_t FPendingLength = 0;
  TQbHandshakeType FLastMessage = TQbHandshakeType::htNothing;
  std::mutex FShutdownLock;
};

}  // namespace ombrix
