// The TLS 1.3 protocol service (RFC 8446): HKDF over the suite's hash, the
// key schedule from the early secret to the resumption master secret, the
// traffic keys of each stage, key updates, the transcript replacement after a
// HelloRetryRequest, and the TLS 1.3 forms of CertificateRequest,
// Certificate, CertificateVerify, Finished and NewSessionTicket with the PSK
// binders of resumption.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "security/tls/QbLayersProtocol.h"

namespace ombrix {

enum class TCipherPart : uint8_t;

// HKDF-Expand (RFC 5869 section 2.3) read as a stream of bytes.
class THMACDeriveKeyBytes final : public TBlockDeriveBytes {
public:
  // A null hash class or an empty PRK raises seInvalidInputArgs.
  THMACDeriveKeyBytes(THashAlgorithmClassRef hashClass, const TBytes& prk, const TBytes& info);
  ~THMACDeriveKeyBytes() override;
  // GetBytes reads at most 255 blocks in all.

private:
  void NextBlock() override;
  std::unique_ptr<THMAC> FHMAC;
  TBytes FBuffer;  // info || counter byte
  TBytes FPrevious;
};

class TTls13HandshakeProtocol final : public THandshakeProtocolService {
public:
  static constexpr int32_t TrafficIVSize = 12;

  TTls13HandshakeProtocol(THandshakeLayer& handshakeLayer, TQbSSLConnectionEnd connectionEnd);
  TTls13HandshakeProtocol(THandshakeProtocolService* old, TQbSSLConnectionEnd connectionEnd);
  ~TTls13HandshakeProtocol() override;

  // SHA-384 for suites whose hash is SHA-384, else SHA-256.
  THashAlgorithmClassRef HashClass();
  int32_t GetHashSize();

  // ---- HKDF (RFC 5869) and the TLS 1.3 labels (RFC 8446 section 7.1)
  void HKDFExtract(TBytes& result, const TBytes& salt, const TBytes& inputKeyingMaterial);
  void HKDFExpand(TBytes& result, const TBytes& prk, const TBytes& info, int32_t length);
  // A context above 255 bytes gets decode_error (seInvalidInputArgs).
  void HKDFExpandLabel(TBytes& result, const TBytes& secret, std::string_view label, const TBytes& context,
                       int32_t length);
  void DeriveSecret(TBytes& result, const TBytes& secret, std::string_view label, const TBytes& messagesHash);
  void EmptyStrHash(TBytes& result);

  // ---- the schedule, in this order
  // An empty PSK for a full handshake; a resumption PSK also gives the
  // binder keys.
  void MakeEarlySecret(const TBytes& psk);
  // Over the transcript so far (ClientHello .. ServerHello), or the given hash.
  void MakeHandshakeTrafficSecret(const TBytes& sharedSecret);
  void MakeHandshakeTrafficSecret(const TBytes& sharedSecret, const TBytes& transcriptHash);
  // Over the transcript through the server Finished, or the given hash.
  void MakeApplicationTrafficSecret();
  void MakeApplicationTrafficSecret(const TBytes& transcriptHash);
  // Over the transcript through the client Finished, or the given hash.
  void MakeResumptionMasterSecret();
  void MakeResumptionMasterSecret(const TBytes& transcriptHash);
  void UpdateClientApplicationTrafficSecret();
  void UpdateServerApplicationTrafficSecret();
  // The HelloRetryRequest transcript: Hash(ClientHello1) kept, then the
  // transcript restarts with a message_hash message carrying it.
  void CreateClientHello1Hash();
  void TranscriptClientHello1Hash();

  // Keys and IVs of the current traffic secrets for the given directions;
  // a suite that is not AEAD raises seInvalidInputArgs.
  std::unique_ptr<TCipherSuite> InitializeCipherSuite(const TCipherDefinition& definition, TCipherPart part);
  std::unique_ptr<TCipherSuite> InitializeCipherSuite(const TCipherDefinition& definition) override;
  // The TLS 1.2 master secret has no place in TLS 1.3.
  void MakeMasterSecret(const TBytes&, std::string_view, const TBytes&) override {}

  // ---- messages
  // Server: a fresh 16-byte context and no extensions.
  void MakeCertificateRequestMessage(THandshakeMessage& message, TQbDistinguishedNameList* names) override;
  // Client: keeps the context; the extensions are read and dropped. Answers
  // an empty name list.
  std::unique_ptr<TQbDistinguishedNameList> ParseCertificateRequestMessage(THandshakeMessage& message) override;
  // The received request context (empty for a server), then the entries
  // with empty extension blocks; a null list writes an empty context and list.
  void WriteCertificateMessage(THandshakeMessage& message, TQbCertificateList* list) override;
  // The context must be this side's own request context; length faults and
  // certificates that do not load get decode_error (seInvalidMessage).
  void ReadCertificateMessage(THandshakeMessage& message, TQbCertificateList& list) override;
  // RSA keys sign with RSA-PSS, EC keys with the ECDSA scheme of their curve;
  // a server takes the client's first fitting non-SHA-1 scheme.
  void WriteCertificateVerifyMessage(THandshakeMessage& message, TQbCertificate* certificate) override;
  // Only a scheme this side offered in signature_algorithms (when it sent
  // one), never RSA PKCS#1 v1.5 or SHA-1.
  void VerifyCertificateMessage(THandshakeMessage& message, TQbCertificate* certificate) override;
  void WriteFinishedMessage(THandshakeMessage& message) override;
  // A length other than the hash's gets decode_error, other bytes
  // decrypt_error (seHashVerificationNotCorrespond).
  void VerifyFinishedMessage(const uint8_t* data, int32_t offset, int32_t count) override;
  void MakeNewSessionTicketMessage(THandshakeMessage& message, TQbSSLSessionInfo& sessionInfo) override;
  // Adds a ticket with its nonce and extensions; the receive time is the
  // local clock's.
  void ParseNewSessionTicketMessage(THandshakeMessage& message, TQbSSLSessionInfo& sessionInfo) override;

  // ---- PSK binders (resumption PSKs)
  // PSK := HKDF-Expand-Label(resumption secret, "resumption", nonce); the
  // early secret of that PSK; binder := HMAC(binder finished key,
  // Hash(data[offset .. offset + count))).
  void CalcBinderKey(TBytes& binder, const uint8_t* data, int32_t offset, int32_t count,
                     const TBytes& resumptionSecret, const TBytes& ticketNonce);
  // Client: fills the one binder at the end of a completed ClientHello.
  void WriteBinderKey(THandshakeMessage& message, const TBytes& resumptionSecret, const TBytes& ticketNonce);
  // Server: the first identity of the ClientHello's pre_shared_key whose
  // ticket decodes, is of TLS 1.3 and whose binder matches; index -1 when
  // none does. The ticket's session goes into sessionInfo, the layer's
  // session takes its suite, and the early secret is the ticket's PSK's.
  using THandshakeProtocolService::DecodeAndVerifyTicket;
  void DecodeAndVerifyTicket(THandshakeMessage& clientHello, TTLSHelloExtensions& extensions,
                             TQbSSLSessionInfo& sessionInfo, int32_t& index);
  // The PSK of a ticket.
  void TicketPsk(TBytes& psk, const TBytes& resumptionSecret, const TBytes& ticketNonce);

  std::unique_ptr<THashAlgorithm> CreateHMACHash() override;
  TQbSSLProtocol GetProtocol() const override { return TQbSSLProtocol::spTls13; }

  const TBytes& ClientTrafficSecret() const { return FClientTrafficSecret; }
  const TBytes& ServerTrafficSecret() const { return FServerTrafficSecret; }
  const TBytes& ClientApplicationTrafficSecret() const { return FClientApplicationTrafficSecret; }
  const TBytes& ServerApplicationTrafficSecret() const { return FServerApplicationTrafficSecret; }
  const TBytes& ScheduleSecret() const { return FScheduleSecret; }
  const TBytes& BinderKey() const { return FBinderKey; }
  const TBytes& BinderFinishedKey() const { return FBinderFinishedKey; }
  const TBytes& ResumptionMasterSecret() const { return FResumptionMasterSecret; }
  const TBytes& ReceivedCertificateRequestContext() const { return FReceivedCertificateRequestContext; }

private:
  bool IsClient() const { return FConnectionEnd == TQbSSLConnectionEnd::ceClient; }
  TBytes FinishedValue(const TBytes& baseKey);

  TBytes FEmptyHash;
  TBytes FClientHello1Hash;
  TBytes FScheduleSecret;
  TBytes FBinderKey, FBinderFinishedKey;
  TBytes FClientTrafficSecret, FServerTrafficSecret;
  TBytes FClientHandshakeTrafficSecret, FServerHandshakeTrafficSecret;
  TBytes FClientApplicationTrafficSecret, FServerApplicationTrafficSecret;
  TBytes FResumptionMasterSecret;
  TBytes FCertificateRequestContext, FReceivedCertificateRequestContext;
};

}  // namespace ombrix
