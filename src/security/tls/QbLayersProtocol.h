// The per-version cryptography of a handshake: the pseudo-random functions
// of TLS 1.0/1.1 (MD5 and SHA-1 halves) and TLS 1.2 (one P_hash), the
// protocol-service base with the transcript, the master secret, the
// Certificate message and the RFC 5077 session tickets with the server's own
// 192-byte ticket format, and the TLS 1.0, 1.1 and 1.2 services with their key
// blocks and Finished messages.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "runtime/NXSysUtils.h"
#include "security/crypto/QbHash.h"
#include "security/tls/QbCipherSuites.h"
#include "security/tls/QbSSLMessages.h"
#include "security/tls/QbSSLTypes.h"

namespace ombrix {

class THandshakeLayer;
class TQbCertificate;
class TQbCertificateList;
class TQbDistinguishedNameList;
class TQbNewSessionTicketExt;
class TTLSHelloExtensions;
class TQbKey;
struct TTLSSignatureAndHashAlgorithm;
enum class TQbSchemePadding : uint8_t;
enum class TQbPaddingMode : uint8_t;

// The key padding of a signature scheme's padding.
TQbPaddingMode PaddingOf(TQbSchemePadding padding);
// The PSS parameters a scheme prescribes: its hash for both and a salt of
// the hash's size (nothing for other schemes).
void PreparePSS(TQbKey& key, const TTLSSignatureAndHashAlgorithm& a);
// A certificate signed with RSASSA-PSS takes the rsa_pss_pss schemes.
bool IsRSAPSSCertificate(TQbCertificate& certificate);

// A derivation read as a stream of bytes made block by block.
class TBlockDeriveBytes {
public:
  TBlockDeriveBytes() = default;
  virtual ~TBlockDeriveBytes();
  TBlockDeriveBytes(const TBlockDeriveBytes&) = delete;
  TBlockDeriveBytes& operator=(const TBlockDeriveBytes&) = delete;
  // The next count bytes; a negative count raises seInvalidInputArgs.
  TBytes GetBytes(int32_t count);

protected:
  // Makes the next block into FBlock and sets FPosition to 0.
  virtual void NextBlock() = 0;
  TBytes FBlock;
  int32_t FPosition = 0;
};

// P_hash of RFC 2246 / RFC 5246 section 5: an endless stream of bytes.
class TExpansionDeriveBytes final : public TBlockDeriveBytes {
public:
  // A null hash class or an empty seed raises seInvalidInputArgs.
  TExpansionDeriveBytes(THashAlgorithmClassRef hashClass, const TBytes& secret, const TBytes& seed);
  ~TExpansionDeriveBytes() override;

private:
  void NextBlock() override;
  std::unique_ptr<THMAC> FHMAC;
  TBytes FSeed, FA;
};

// A TLS pseudo-random function PRF(secret, label, seed) read as a stream.
class TPseudoRandomDeriveBytes {
public:
  virtual ~TPseudoRandomDeriveBytes() = default;
  virtual TBytes GetBytes(int32_t count) = 0;
  TQbHashAlgorithm HashAlgorithm = TQbHashAlgorithm::haNone;
};

struct TPseudoRandomDeriveBytesClass {
  const char* Name;
  // An empty label raises seInvalidInputArgs.
  std::unique_ptr<TPseudoRandomDeriveBytes> (*Create)(const TBytes& secret, std::string_view label,
                                                      const TBytes& seed, TQbHashAlgorithm hash);
};
using TPseudoRandomDeriveBytesClassRef = const TPseudoRandomDeriveBytesClass*;

// TLS 1.0 and 1.1: P_MD5 over the secret's first half XOR P_SHA1 over its
// second half (the halves share the middle byte of an odd secret).
class TPseudoRandomDeriveBytes1 final : public TPseudoRandomDeriveBytes {
public:
  TPseudoRandomDeriveBytes1(const TBytes& secret, std::string_view label, const TBytes& seed,
                            TQbHashAlgorithm hash);
  TBytes GetBytes(int32_t count) override;
  static TPseudoRandomDeriveBytesClassRef ClassRef();

private:
  std::unique_ptr<TExpansionDeriveBytes> FMD5, FSHA1;
};

// TLS 1.2: P_SHA384 for suites whose hash is SHA-384, else P_SHA256.
class TPseudoRandomDeriveBytes12 final : public TPseudoRandomDeriveBytes {
public:
  TPseudoRandomDeriveBytes12(const TBytes& secret, std::string_view label, const TBytes& seed,
                             TQbHashAlgorithm hash);
  TBytes GetBytes(int32_t count) override;
  static TPseudoRandomDeriveBytesClassRef ClassRef();

private:
  std::unique_ptr<TExpansionDeriveBytes> FHash;
};

class THandshakeProtocolService {
public:
  static constexpr int32_t TicketSize = 192;
  static constexpr int32_t MasterSecretSize = 48;

  THandshakeProtocolService(THandshakeLayer& handshakeLayer, TQbSSLConnectionEnd connectionEnd);
  // Takes over the old service's transcript and master secret (a null old
  // service raises seInvalidInputArgs).
  THandshakeProtocolService(THandshakeProtocolService* old, TQbSSLConnectionEnd connectionEnd);
  virtual ~THandshakeProtocolService();
  THandshakeProtocolService(const THandshakeProtocolService&) = delete;
  THandshakeProtocolService& operator=(const THandshakeProtocolService&) = delete;

  // Wipes the transcript and the master secret.
  void Clear();
  TQbSSLCipherAlgorithm GetCipherAlgorithm();
  const TBytes& MasterSecret() const { return FMasterSecret; }
  void SetMasterSecret(const TBytes& bytes) { FMasterSecret = bytes; }
  TQbSSLConnectionEnd ConnectionEnd() const { return FConnectionEnd; }

  // ---- transcript
  void StoreNegotiationData(const THandshakeMessage& message);
  void StoreNegotiationData(const uint8_t* data, int32_t offset, int32_t count);
  void TranscriptHash(TBytes& hash);
  int32_t TranscriptLength() const { return FTranscriptLength; }
  // Forgets (and wipes) the messages after the first length bytes.
  void TruncateTranscript(int32_t length);

  // ---- master secret: RFC 7627 when the handshake layer agreed on the
  // extended master secret, else over the two randoms.
  void MakeMasterSecret(const TBytes& preMasterSecret);
  virtual void MakeMasterSecret(const TBytes& secret, std::string_view label, const TBytes& seed) = 0;
  virtual std::unique_ptr<TCipherSuite> InitializeCipherSuite(const TCipherDefinition& definition) = 0;

  // ---- Certificate message
  // The DER encodings of the list's certificates; a null list writes none.
  virtual void WriteCertificateMessage(THandshakeMessage& message, TQbCertificateList* list);
  // Appends the certificates, named "0", "1", ...; a length fault or a
  // certificate that does not load gives a decode_error alert (seInvalidMessage).
  virtual void ReadCertificateMessage(THandshakeMessage& message, TQbCertificateList& list);

  // ---- CertificateRequest
  // Certificate types rsa_sign and ecdsa_sign, the version's scheme list,
  // then the DER names (none for a null list).
  virtual void MakeCertificateRequestMessage(THandshakeMessage& message, TQbDistinguishedNameList* names);
  // The acceptable CA names; an empty list when the message ends after the
  // scheme list, null when neither rsa_sign nor ecdsa_sign is offered. A
  // length fault or a name that does not decode gives decode_error.
  virtual std::unique_ptr<TQbDistinguishedNameList> ParseCertificateRequestMessage(THandshakeMessage& message);

  // ---- signatures. The forms of SSL 3.0 to TLS 1.1 sign MD5 || SHA-1 (SHA-1
  // alone for EC keys); TLS 1.2 names a signature scheme.
  virtual void WriteSignatureAndHash(THandshakeMessage& /*message*/) {}
  virtual void ReadSignatureAndHash(THandshakeMessage& /*message*/) {}
  // Signs the transcript so far with the certificate's private key (a null
  // certificate raises seInvalidInputArgs).
  virtual void WriteCertificateVerifyMessage(THandshakeMessage& message, TQbCertificate* certificate);
  // Signs the randoms and the ServerKeyExchange parameters already written.
  virtual void WriteServerKeyExchangeSign(THandshakeMessage& message, TQbCertificate* certificate);
  // Checks the signature that follows the ServerKeyExchange parameters just
  // read (ReadOffset stands after them).
  virtual void VerifyServerKeyExchange(THandshakeMessage& message, TQbCertificate* certificate);
  // Checks a client's CertificateVerify over the transcript so far.
  virtual void VerifyCertificateMessage(THandshakeMessage& message, TQbCertificate* certificate);

  // ---- Finished
  virtual void WriteFinishedMessage(THandshakeMessage& message) = 0;
  virtual void VerifyFinishedMessage(const uint8_t* data, int32_t offset, int32_t count) = 0;

  // ---- session tickets (server role; a client only stores them)
  void GetTicketKeyNameAndPassword(TBytes& name, TBytes& password);
  void GetPasswordByTicketKeyName(const TBytes& name, TBytes& password);
  std::unique_ptr<TQbNewSessionTicketExt> CreateNewSessionTicket(TQbSSLSessionInfo& sessionInfo);
  // False for a foreign, damaged or expired ticket; never raises for one.
  bool DecodeAndCheckTicket(TQbNewSessionTicket& ticket, TQbSSLSessionInfo& sessionInfo);
  virtual void MakeNewSessionTicketMessage(THandshakeMessage& message, TQbSSLSessionInfo& sessionInfo);
  virtual void ParseNewSessionTicketMessage(THandshakeMessage& message, TQbSSLSessionInfo& sessionInfo);
  // index 0 when the session_ticket extension of extensions held a valid
  // ticket (the master secret is then the ticket's), else -1.
  void DecodeAndVerifyTicket(TTLSHelloExtensions& extensions, TQbSSLSessionInfo& sessionInfo, int32_t& index);

  virtual std::unique_ptr<THashAlgorithm> CreateHMACHash() = 0;
  virtual TQbSSLProtocol GetProtocol() const = 0;

protected:
  // The old service's handshake layer; a null service raises seInvalidInputArgs.
  static THandshakeLayer& LayerOf(THandshakeProtocolService* old);
  THandshakeLayer& FHandshakeLayer;
  TQbSSLConnectionEnd FConnectionEnd;
  TBytes FTranscript;
  int32_t FTranscriptLength = 0;
  int32_t FHashedLength = -1;
  TBytes FTranscriptHashValue;
  TBytes FMasterSecret;
  std::unique_ptr<THashAlgorithm> FTranscriptHashAlgorithm;
  uint8_t FTicketCounter = 0;
};

// What TLS 1.0, 1.1 and 1.2 share: the PRF-driven master secret, key block
// and Finished.
class TTlsCustomHandshakeProtocol : public THandshakeProtocolService {
public:
  using THandshakeProtocolService::THandshakeProtocolService;
  using THandshakeProtocolService::MakeMasterSecret;
  void MakeMasterSecret(const TBytes& secret, std::string_view label, const TBytes& seed) override;
  std::unique_ptr<TCipherSuite> InitializeCipherSuite(const TCipherDefinition& definition) override;
  void WriteFinishedMessage(THandshakeMessage& message) override;
  // A length other than 12 gives decode_error (seInvalidMessage), other
  // bytes decrypt_error (seHashVerificationNotCorrespond).
  void VerifyFinishedMessage(const uint8_t* data, int32_t offset, int32_t count) override;
  virtual TPseudoRandomDeriveBytesClassRef GetPseudoRandomDeriveBytesClass() const = 0;
  // The 12 verify-data bytes of the given side over the transcript so far.
  TBytes ComputeVerifyData(TQbSSLConnectionEnd side);

protected:
  TQbHashAlgorithm SuiteHash();
};

class TTls10HandshakeProtocol : public TTlsCustomHandshakeProtocol {
public:
  using TTlsCustomHandshakeProtocol::TTlsCustomHandshakeProtocol;
  std::unique_ptr<THashAlgorithm> CreateHMACHash() override;
  TQbSSLProtocol GetProtocol() const override { return TQbSSLProtocol::spTls1; }
  TPseudoRandomDeriveBytesClassRef GetPseudoRandomDeriveBytesClass() const override;
};

class TTls11HandshakeProtocol final : public TTls10HandshakeProtocol {
public:
  using TTls10HandshakeProtocol::TTls10HandshakeProtocol;
  TQbSSLProtocol GetProtocol() const override { return TQbSSLProtocol::spTls11; }
};

class TTls12HandshakeProtocol final : public TTlsCustomHandshakeProtocol {
public:
  using TTlsCustomHandshakeProtocol::TTlsCustomHandshakeProtocol;
  // The 13 schemes a server lists in its CertificateRequest (SHA-1 left out).
  void WriteSignatureAndHash(THandshakeMessage& message) override;
  // Keeps the known schemes of a CertificateRequest in their order.
  void ReadSignatureAndHash(THandshakeMessage& message) override;
  // The scheme must be one the client offered (signature_algorithms, or
  // SHA-1 with the key's algorithm when it sent none): else illegal_parameter.
  void VerifyServerKeyExchange(THandshakeMessage& message, TQbCertificate* certificate) override;
  void VerifyCertificateMessage(THandshakeMessage& message, TQbCertificate* certificate) override;
  // Under the first requested scheme that fits the certificate's key and
  // signature padding; none gives unsupported_certificate.
  void WriteCertificateVerifyMessage(THandshakeMessage& message, TQbCertificate* certificate) override;
  // Under the client's first non-SHA-1 scheme for the key, else
  // rsa_pkcs1_sha256 or ecdsa_secp256r1_sha256.
  void WriteServerKeyExchangeSign(THandshakeMessage& message, TQbCertificate* certificate) override;
  std::unique_ptr<THashAlgorithm> CreateHMACHash() override;
  TQbSSLProtocol GetProtocol() const override { return TQbSSLProtocol::spTls12; }
  TPseudoRandomDeriveBytesClassRef GetPseudoRandomDeriveBytesClass() const override;

  std::vector<TQbSSLSignatureScheme> RequestedSignatureSchemes;

private:
  // Hash_scheme(data) checked against signature with the certificate's key.
  bool VerifyWithScheme(TQbCertificate& certificate, TQbSSLSignatureScheme scheme, const TBytes& data,
                        const TBytes& signature);
  void WriteWithScheme(THandshakeMessage& message, TQbCertificate& certificate, TQbSSLSignatureScheme scheme,
                       const TBytes& data);
};

}  // namespace ombrix
