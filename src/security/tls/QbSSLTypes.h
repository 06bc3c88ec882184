// The vocabulary every part of the TLS engine shares: protocol versions,
// cipher suites, signature schemes, named groups, content and handshake
// types and alerts with their wire codes; the version and compression
// helpers; the ordered cipher-suite collection; the result object of
// asynchronous operations; session tickets and the resumable session record;
// and the five RFC 7919 finite-field groups, built by InitQbSSLTypes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/NXClasses.h"
#include "runtime/NXSysUtils.h"
#include "runtime/NXTypes.h"
#include "security/crypto/QbBigInteger.h"
#include "security/crypto/QbUtils.h"

namespace ombrix {

class TQbCertificate;

// ---------------------------------------------------------------- enumerations

enum class TQbSSLProtocol : uint8_t { spSsl3, spTls1, spTls11, spTls12, spTls13 };
enum class TQbSSLStatus : uint8_t { ssOK, ssContinueNeeded, ssMessageIncomplete, ssShuttedDown };
enum class TQbSSLConnectionEnd : uint8_t { ceClient, ceServer };
enum class TQbExtendedMasterSecretMode : uint8_t { emsmDisable, emsmAllow, emsmRequire };
enum class TQbCredentialVerification : uint8_t { cvManual, cvAuto, cvNone };
enum class TQbECurveDomainType : uint8_t { ecdtExplicitPrime, ecdtExplicitChar2, ecdtNamedCurve };
enum class TQbFiniteFieldGroupType : uint8_t { ffDHE2048, ffDHE3072, ffDHE4096, ffDHE6144, ffDHE8192 };
enum class TQbContentType : uint8_t {
  ctChangeCipherSpec, ctAlert, ctHandshake, ctApplicationData, ctHeartBeat, ctUnknown
};
enum class TQbAlertLevel : uint8_t { alWarning, alFatal };
enum class TQbKeyUpdateRequest : uint8_t { kurUpdateNotRequested, kurUpdateRequested };
// The record compression wish: none, allowed (null and DEFLATE offered), or
// required (DEFLATE).
enum class TQbCompression : uint8_t { csNone, csAllowed, csRequired };

enum class TQbSSLCipherAlgorithm : uint8_t {
  caNone, caAnon_RC4_128_MD5, caAnon_3DES_168_CBC_SHA, caAnon_AES_128_CBC_SHA, caAnon_AES_256_CBC_SHA,
  caAnon_AES_128_CBC_SHA256, caAnon_AES_256_CBC_SHA256, caRSA_RC4_128_MD5, caRSA_RC4_128_SHA,
  caRSA_DES_56_CBC_SHA, caRSA_3DES_168_CBC_SHA, caRSA_AES_128_CBC_SHA, caRSA_AES_256_CBC_SHA,
  caRSA_AES_128_CBC_SHA256, caRSA_AES_256_CBC_SHA256, caRSA_AES_128_GCM_SHA256, caRSA_AES_256_GCM_SHA384,
  caDHE_RSA_DES_56_CBC_SHA, caDHE_RSA_3DES_168_CBC_SHA, caDHE_RSA_AES_128_CBC_SHA, caDHE_RSA_AES_256_CBC_SHA,
  caDHE_RSA_AES_128_CBC_SHA256, caDHE_RSA_AES_256_CBC_SHA256, caDHE_RSA_AES_128_GCM_SHA256,
  caDHE_RSA_AES_256_GCM_SHA384, caDHE_RSA_CHACHA20_POLY1305_SHA256, caECDHE_RSA_RC4_128_SHA,
  caECDHE_RSA_3DES_168_CBC_SHA, caECDHE_RSA_AES_128_CBC_SHA, caECDHE_RSA_AES_256_CBC_SHA,
  caECDHE_RSA_AES_128_CBC_SHA256, caECDHE_RSA_AES_256_CBC_SHA384, caECDHE_RSA_AES_128_GCM_SHA256,
  caECDHE_RSA_AES_256_GCM_SHA384, caECDHE_RSA_CHACHA20_POLY1305_SHA256, caECDHE_ECDSA_RC4_128_SHA,
  caECDHE_ECDSA_3DES_168_CBC_SHA, caECDHE_ECDSA_AES_128_CBC_SHA, caECDHE_ECDSA_AES_256_CBC_SHA,
  caECDHE_ECDSA_AES_128_CBC_SHA256, caECDHE_ECDSA_AES_256_CBC_SHA384, caECDHE_ECDSA_AES_128_GCM_SHA256,
  caECDHE_ECDSA_AES_256_GCM_SHA384, caECDHE_ECDSA_CHACHA20_POLY1305_SHA256, caAES_128_GCM_SHA256,
  caAES_256_GCM_SHA384, caCHACHA20_POLY1305_SHA256
};
constexpr int QbSSLCipherAlgorithmCount = 47;
using TQbSSLCipherAlgorithmArray = std::vector<TQbSSLCipherAlgorithm>;

enum class TQbSSLSignatureScheme : uint8_t {
  ssRSA_PKCS1_SHA256, ssRSA_PKCS1_SHA384, ssRSA_PKCS1_SHA512, ssECDSA_SECP256r1_SHA256,
  ssECDSA_SECP384r1_SHA384, ssECDSA_SECP521r1_SHA512, ssRSA_PSS_RSAE_SHA256, ssRSA_PSS_RSAE_SHA384,
  ssRSA_PSS_RSAE_SHA512, ssRSA_PSS_PSS_SHA256, ssRSA_PSS_PSS_SHA384, ssRSA_PSS_PSS_SHA512, ssEd25519,
  ssRSA_PKCS1_SHA1, ssECDSA_SHA1
};
constexpr int QbSSLSignatureSchemeCount = 15;

// Ordinals 0 .. 25 are the named curves (TQbECName), 26 .. 30 the
// finite-field groups (TQbFiniteFieldGroupType + 26).
enum class TQbKExNamedGroupType : uint8_t {
  kex_x25519, kex_secp160r1, kex_secp160r2, kex_secp160k1, kex_secp192r1, kex_secp192k1, kex_secp224r1,
  kex_secp224k1, kex_secp256r1, kex_secp256k1, kex_secp384r1, kex_secp521r1, kex_sect163r1, kex_sect163r2,
  kex_sect163k1, kex_sect193r1, kex_sect193r2, kex_sect233r1, kex_sect233k1, kex_sect239k1, kex_sect283r1,
  kex_sect283k1, kex_sect409r1, kex_sect409k1, kex_sect571r1, kex_sect571k1, kex_ffDHE2048, kex_ffDHE3072,
  kex_ffDHE4096, kex_ffDHE6144, kex_ffDHE8192
};
constexpr int QbKExNamedGroupCount = 31;
constexpr int QbFirstFiniteFieldGroup = 26;

enum class TQbHandshakeType : uint8_t {
  htHelloRequest, htClientHello, htServerHello, htNewSessionTicket, htEndOfEarlyData, htEncryptedExtensions,
  htCertificate, htServerKeyExchange, htCertificateRequest, htServerHelloDone, htCertificateVerify,
  htClientKeyExchange, htFinished, htKeyUpdate, htMessageHash,
  // Internal states of the handshake layer, never on the wire.
  htShuttdownSent, htShuttdownRecv, htShuttedDown, htChangeCipherSpec,
  htNothing
};
constexpr int QbHandshakeTypeCount = 20;

enum class TQbAlertDescription : uint8_t {
  adCloseNotify, adUnexpectedMessage, adBadRecordMac, adDecryptionFailed, adRecordOverflow,
  adDecompressionFailure, adHandshakeFailure, adBadCertificate, adUnsupportedCertificate,
  adCertificateRevoked, adCertificateExpired, adCertificateUnknown, adIllegalParameter, adUnknownCa,
  adAccessDenied, adDecodeError, adDecryptError, adExportRestriction, adProtocolVersion,
  adInsufficientSecurity, adInternalError, adInappropriateFallback, adUserCanceled, adNoRenegotiation,
  adMissingExtension, adUnsupportedExtension, adUnrecognizedName, adBadCertificateStatusResponse,
  adUnknownPskIdentity, adCertificateRequired, adNoApplicationProtocol
};
constexpr int QbAlertDescriptionCount = 31;

// ---------------------------------------------------------------- sets

// A set over an enumeration of at most 64 values: bit n stands for value n.
template <class E, class Bits>
class TQbEnumSet {
public:
  constexpr TQbEnumSet() = default;
  constexpr TQbEnumSet(std::initializer_list<E> values) {
    for (E v : values) Include(v);
  }
  static constexpr TQbEnumSet FromBits(Bits bits) {
    TQbEnumSet s;
    s.FBits = bits;
    return s;
  }
  constexpr bool Contains(E v) const { return (FBits >> static_cast<unsigned>(v)) & 1u; }
  constexpr void Include(E v) { FBits = static_cast<Bits>(FBits | (Bits(1) << static_cast<unsigned>(v))); }
  constexpr void Exclude(E v) { FBits = static_cast<Bits>(FBits & ~(Bits(1) << static_cast<unsigned>(v))); }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr Bits AsBits() const { return FBits; }
  constexpr bool operator==(const TQbEnumSet& o) const { return FBits == o.FBits; }

private:
  Bits FBits = 0;
};

using TQbSSLProtocols = TQbEnumSet<TQbSSLProtocol, uint8_t>;
using TQbKExNamedGroupTypes = TQbEnumSet<TQbKExNamedGroupType, uint32_t>;

// The two version bytes as they stand on the wire.
struct TQbSSLVersionRec {
  uint8_t Major = 0;
  uint8_t Minor = 0;
  bool operator==(const TQbSSLVersionRec& o) const { return Major == o.Major && Minor == o.Minor; }
};

// ---------------------------------------------------------------- code tables

extern const std::array<uint8_t, 5> CONTENT_TYPE_CODES;  // ctChangeCipherSpec .. ctHeartBeat
extern const std::array<uint8_t, QbHandshakeTypeCount> HANDSHAKE_TYPE_CODES;
extern const std::array<uint8_t, 2> ALERT_LEVEL_CODES;
extern const std::array<uint8_t, QbAlertDescriptionCount> ALERT_DESCRIPTION_CODES;
// The registered name of an alert description code ("handshake_failure" for
// 40); empty for a code without one.
const char* AlertDescriptionName(uint8_t code);
extern const std::array<uint8_t, 2> KEY_UPDATE_REQUEST_CODES;
extern const std::array<uint16_t, QbSSLSignatureSchemeCount> SIGNATURE_SCHEME_CODES;
// The ServerHello random's downgrade sentinels of RFC 8446 4.1.3.
extern const std::array<uint8_t, 8> TLS11Protection;
extern const std::array<uint8_t, 8> TLS12Protection;
// The ServerHello random that marks a HelloRetryRequest.
extern const std::array<uint8_t, 32> HelloRetryRequestId;

// ---------------------------------------------------------------- helpers

struct TQbSSLVersionHelper {
  static TQbSSLVersionRec GetVersion(TQbSSLProtocol protocol);
  // Never yields spTls13 (that version is told by supported_versions).
  static TQbSSLProtocol GetProtocol(TQbSSLVersionRec version);
  static TQbSSLProtocol GetMinProtocol(TQbSSLProtocols protocols);
  static TQbSSLProtocol GetMaxProtocol(TQbSSLProtocols protocols);
  // The highest member of protocols not above requested; false when none is.
  static bool CheckMaxSupportedProtocol(TQbSSLProtocols protocols, TQbSSLProtocol requested,
                                        TQbSSLProtocol& protocol);
  // The same; none raises EQbError seNotAgreeOnProtocol.
  static TQbSSLProtocol GetMaxSupportedProtocol(TQbSSLProtocols protocols, TQbSSLProtocol requested);
};

struct TQbCompressionHelper {
  // 0 gives csNone, 1 (DEFLATE) csRequired, anything else raises
  // seInvalidCompressionAlgorithm.
  static TQbCompression ToCompression(uint8_t code);
  // The compression-methods list of a ClientHello (without its length byte).
  static TBytes CompressionToBuf(TQbCompression compression);
};

struct TQbLayersHelper {
  static TQbContentType FindContentType(uint8_t code);
  // Unknown codes give htNothing.
  static TQbHandshakeType FindHandshakeType(uint8_t code);
  static uint8_t ContentTypeCode(TQbContentType type);  // 0 for ctUnknown
  static uint8_t HandshakeTypeCode(TQbHandshakeType type);
};

// ---------------------------------------------------------------- cipher-suite collection

class TQbSSLCipherSuiteItem : public TQbCollectionItem {
public:
  std::string GetAsString() const override;
  // Trimmed, upper-cased and looked up by name; an unknown name raises
  // seInvalidCipherAlgorithm.
  void SetAsString(const std::string& value) override;
  void AssignTo(TQbSSLCipherSuiteItem& dest) const { dest.CipherAlgorithm = CipherAlgorithm; }
  TQbSSLCipherAlgorithm CipherAlgorithm = TQbSSLCipherAlgorithm::caNone;
};

// The ordered suites offered in a ClientHello (preference order); its text
// form is the comma-joined suite names.
class TQbSSLCipherSuites : public TQbCollection {
public:
  explicit TQbSSLCipherSuites(void* owner);
  TQbSSLCipherAlgorithmArray GetCipherSuites() const;
  TQbSSLCipherAlgorithm CipherSuites(int32_t index) const;
  void SetCipherSuites(int32_t index, TQbSSLCipherAlgorithm value);
  TQbSSLCipherSuiteItem* AddSuite(TQbSSLCipherAlgorithm value);
};

// ---------------------------------------------------------------- asynchronous results

// IQbAsyncResult and AsyncCallback are the runtime's.
class TQbAsyncResult final : public IQbAsyncResult {
public:
  // The lock (may be null) is held by whoever calls Notify; it is not owned.
  static std::shared_ptr<TQbAsyncResult> Create(AsyncCallback callback, void* state,
                                                std::recursive_mutex* lock);
  bool IsCompleted() const override;
  void* AsyncState() const override { return FAsyncState; }
  // Made on first use; set already when the operation is complete.
  TEvent* AsyncWaitHandle();
  // Completes once (later calls do nothing), recording e (a copy; may be
  // null); the callback runs with the creation lock released.
  void Notify(const Exception* e);
  // Completes with the exception already recorded.
  void Notify();
  // Raises the recorded exception once; nothing when none is recorded.
  void RaiseLastError();
  // Records an exception for a later Notify().
  void SetError(const Exception* e);

private:
  TQbAsyncResult(AsyncCallback callback, void* state, std::recursive_mutex* lock)
      : FCallback(std::move(callback)), FAsyncState(state), FLock(lock) {}
  AsyncCallback FCallback;
  void* FAsyncState;
  std::recursive_mutex* FLock;
  mutable std::mutex FStateLock;
  bool FIsCompleted = false;
  std::unique_ptr<TEvent> FWaitEvent;
  std::unique_ptr<Exception> FError;
};

// ---------------------------------------------------------------- tickets and sessions

class TQbNewSessionTicket : public TPersistent {
public:
  const char* ClassName() const override { return "TQbNewSessionTicket"; }
  // A new ticket of this object's own class (empty).
  virtual std::unique_ptr<TQbNewSessionTicket> NewInstance() const {
    return std::make_unique<TQbNewSessionTicket>();
  }
  uint32_t CreateTime = 0;  // Unix time of arrival
  uint32_t Lifetime = 0;    // seconds (server side: the received obfuscated age)
  uint32_t AgeAdd = 0;
  TBytes Nonce;
  TBytes Ticket;
  TBytes PskBinder;

protected:
  void AssignTo(TPersistent& dest) const override;
};

class TQbNewSessionTicketList : public TNXObjectList<TQbNewSessionTicket> {
public:
  TQbNewSessionTicket* NewSessionTicket(int32_t index) const { return Items(index); }
  void SetNewSessionTicket(int32_t index, std::unique_ptr<TQbNewSessionTicket> ticket) {
    SetItems(index, std::move(ticket));
  }
  // Clears, then adds a copy of each source ticket made with its own class.
  void Assign(const TQbNewSessionTicketList& source);
};

class TQbSSLSessionInfo : public TPersistent {
public:
  TQbSSLSessionInfo() = default;
  ~TQbSSLSessionInfo() override { Clear(); }
  const char* ClassName() const override { return "TQbSSLSessionInfo"; }
  bool Initialized() const { return FInitialized; }
  // False also clears the session.
  void SetInitialized(bool value);
  const TBytes& MasterSecret() const { return FMasterSecret; }
  void SetMasterSecret(const TBytes& bytes) { FMasterSecret = bytes; }
  // Wipes the master secret, clears ExtendedMasterSecret, empties the tickets.
  void Clear();

  TQbSSLCipherAlgorithm CipherAlgorithm = TQbSSLCipherAlgorithm::caNone;
  TQbCompression Compression = TQbCompression::csNone;
  TQbSSLProtocol Protocol = TQbSSLProtocol::spSsl3;
  TQbCertificate* PeerCertificate = nullptr;  // not owned
  bool DisableInsertEmptyFragment = false;
  TBytes SessionId;
  bool ExtendedMasterSecret = false;
  TQbNewSessionTicketList Tickets;

protected:
  void AssignTo(TPersistent& dest) const override;

private:
  bool FInitialized = false;
  TBytes FMasterSecret;
};

// ---------------------------------------------------------------- finite-field groups

// The prime of a group; the module must be started.
const TBigInteger& FFDHE_PRIME(TQbFiniteFieldGroupType group);
// The generator 2.
const TBigInteger& FFDHE_G();

// Builds and frees the six numbers; called in the module start-up order.
void InitQbSSLTypes();
void FiniQbSSLTypes();

}  // namespace ombrix
