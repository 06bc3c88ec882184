// Hello extensions: the ordered list a ClientHello, ServerHello,
// HelloRetryRequest, EncryptedExtensions, certificate entry or
// NewSessionTicket carries, with its byte form (one encoder, one parser that
// picks extension classes by type code), one class per extension with its
// body codec, and TQbSecurityOptions, the options record every TLS layer
// reads.
//
// A class writes and reads only its body; the list writes the type code and
// the length around it and checks after each Parse that exactly the body was
// consumed. Several bodies depend on the element's ConnectionEnd: a parser
// reads the form the peer sends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "runtime/NXClasses.h"
#include "runtime/NXSysUtils.h"
#include "runtime/NXTypes.h"
#include "security/crypto/QbAlgorithmSupport.h"
#include "security/crypto/QbBigInteger.h"
#include "security/tls/QbSSLMessages.h"
#include "security/tls/QbSSLTypes.h"

namespace ombrix {

class TQbCustomECCryptography;
class TQbCustomECPoint;
struct TQbECData;
class TQbKey;

enum class TTLSExtensionType : uint8_t {
  etUnknown, etServerName, etMaxFragmentLength, etRecordSizeLimit, etExtendedMasterSecret, etSessionTicket,
  etSignatureAlgorithms, etCertificateStatusRequest, etSignedCertificateTimestamp,
  etApplicationLayerProtocolNegotiation, etTLSChannelId, etSupportedGroups, etEllipticCurvePointFormats,
  etRenegotiationIndication, etClientHelloPadding, etSupportedVersions, etPskKeyExchangeModes, etPreSharedKey,
  etEarlyData, etCookie, etSignatureAlgorithmsCert, etKeyShare, etPostHandshakeAuth, etGrease
};
constexpr int TLSExtensionTypeCount = 24;
extern const std::array<uint16_t, TLSExtensionTypeCount> EXTENSION_TYPE_CODES;

enum class TQbGreaseType : uint8_t {
  gtNone, gt0A0A, gt1A1A, gt2A2A, gt3A3A, gt4A4A, gt5A5A, gt6A6A, gt7A7A, gt8A8A, gt9A9A, gtAAAA, gtBABA,
  gtCACA, gtDADA, gtEAEA, gtFAFA
};
// Entry n (n >= 1) is the RFC 8701 value whose both bytes are (n - 1) * 16 + 0x0A.
extern const std::array<uint16_t, 17> GREASE_CODES;
bool IsGreaseCode(uint16_t code);
// A GREASE value drawn from the system's generator.
TQbGreaseType RandomGrease();

enum class TQbMaxFragmentLengthType : uint8_t { mfl_2_9, mfl_2_10, mfl_2_11, mfl_2_12 };
enum class TQbECPointFormat : uint8_t { ecpfUncompressed, ecpfAnsiX962CompressedPrime, ecpfAnsiX962CompressedChar2 };
using TQbECPointFormats = TQbEnumSet<TQbECPointFormat, uint8_t>;
enum class TQbPskKeyExchangeMode : uint8_t { kemPskOnly, kemPskWithECDHE };
using TQbPskKeyExchangeModes = TQbEnumSet<TQbPskKeyExchangeMode, uint8_t>;

// The hash, signature algorithm and paddings of a signature scheme.
enum class TQbSchemePadding : uint8_t { pmNone, pmPKCS1, pmPSS };
struct TTLSSignatureAndHashAlgorithm {
  TQbHashAlgorithm Hash;
  TQbAsymmetricAlgorithm Signature;
  TQbSchemePadding SignaturePadding;
  TQbSchemePadding KeyPadding;
};
extern const std::array<TTLSSignatureAndHashAlgorithm, QbSSLSignatureSchemeCount> SCHEME_ALGORITHMS;

// ---------------------------------------------------------------- base and class references

class TTLSHelloExtension;
struct TTLSHelloExtensionClass {
  const char* Name;
  const TTLSHelloExtensionClass* Parent;
  std::unique_ptr<TTLSHelloExtension> (*Create)();
  bool InheritsFrom(const TTLSHelloExtensionClass* ancestor) const {
    for (const TTLSHelloExtensionClass* c = this; c; c = c->Parent)
      if (c == ancestor) return true;
    return false;
  }
};
using TTLSHelloExtensionClassRef = const TTLSHelloExtensionClass*;

class TTLSHelloExtension : public TPersistent {
public:
  const char* ClassName() const override { return "TTLSHelloExtension"; }
  // The wire code: the table's entry for GetType unless a class keeps its own.
  virtual uint16_t GetTypeCode() const;
  virtual TTLSExtensionType GetType() const = 0;
  // Writes the body.
  virtual void Encode(THandshakeMessage& message) = 0;
  // Reads the body; the message's readable end is the body's end.
  virtual void Parse(THandshakeMessage& message) = 0;
  virtual TTLSHelloExtensionClassRef ClassType() const = 0;
  static TTLSHelloExtensionClassRef ClassRef();

  TQbSSLConnectionEnd ConnectionEnd = TQbSSLConnectionEnd::ceClient;
};

#define QB_TLS_EXTENSION(T, type)                                                    \
public:                                                                              \
  const char* ClassName() const override { return #T; }                              \
  TTLSExtensionType GetType() const override { return TTLSExtensionType::type; }     \
  TTLSHelloExtensionClassRef ClassType() const override { return ClassRef(); }       \
  static TTLSHelloExtensionClassRef ClassRef();                                      \
                                                                                     \
protected:                                                                           \
  void AssignTo(TPersistent& dest) const override;                                   \
                                                                                     \
public:

// Any type code no class claims: the code and the raw body.
class TTLSUnknownExtension : public TTLSHelloExtension {
  QB_TLS_EXTENSION(TTLSUnknownExtension, etUnknown)
  uint16_t GetTypeCode() const override { return TypeCode; }
  void Encode(THandshakeMessage& message) override;
  void Parse(THandshakeMessage& message) override;
  uint16_t TypeCode = 0xFFFF;
  TBytes Data;
};

// A GREASE extension (RFC 8701): a random reserved code and an empty body.
class TTLSGreaseExtension : public TTLSHelloExtension {
  QB_TLS_EXTENSION(TTLSGreaseExtension, etGrease)
  TTLSGreaseExtension();
  uint16_t GetTypeCode() const override { return TypeCode; }
  void Encode(THandshakeMessage& message) override;
  // Accepts a body of 0 or 1 byte; longer raises seWrongExtensionData.
  void Parse(THandshakeMessage& message) override;
  uint16_t TypeCode;
};

// ---------------------------------------------------------------- the list

class TTLSHelloExtensions : public TNXObjectList<TTLSHelloExtension> {
public:
  TTLSHelloExtension* Extensions(int32_t index) const { return Items(index); }
  // Appends after the duplicate check (seExtensionClassDuplicated); a second
  // GREASE extension is dropped and 0 returned.
  int32_t Add(std::unique_ptr<TTLSHelloExtension> extension);
  // Clears, then adds a copy of each source element made with its own class.
  void Assign(const TTLSHelloExtensions& source);
  // Writes the extensions block (nothing for an empty list): GREASE first,
  // pre_shared_key last, the TLS 1.3 filter by message type, and a client's
  // padding up to a 512-byte ClientHello.
  void Encode(THandshakeMessage& message, TQbSSLConnectionEnd connectionEnd, TQbSSLProtocol protocol);
  // Reads an extensions block (none when the message has no bytes left).
  void Parse(THandshakeMessage& message, TQbSSLConnectionEnd connectionEnd);
  // The first element of the class or one derived from it; null when none.
  TTLSHelloExtension* Find(TTLSHelloExtensionClassRef cls) const;
  template <class T>
  T* Find() const {
    return static_cast<T*>(Find(T::ClassRef()));
  }
  TTLSHelloExtension* FindOrCreate(TTLSHelloExtensionClassRef cls);
  template <class T>
  T* FindOrCreate() {
    return static_cast<T*>(FindOrCreate(T::ClassRef()));
  }
  void RemoveIfExists(TTLSHelloExtensionClassRef cls);
  static TTLSHelloExtensionClassRef GetExtensionClass(uint16_t typeCode);

private:
  void Exchange(int32_t i, int32_t j);
};

// ---------------------------------------------------------------- extensions

class TTLSServerNameExtension : public TTLSHelloExtension {
  QB_TLS_EXTENSION(TTLSServerNameExtension, etServerName)
  void Encode(THandshakeMessage& message) override;
  void Parse(THandshakeMessage& message) override;
  std::vector<AnsiString> ServerNames;  // UTF-8
};

class TTLSMaxFragmentLengthExtension : public TTLSHelloExtension {
  QB_TLS_EXTENSION(TTLSMaxFragmentLengthExtension, etMaxFragmentLength)
  void Encode(THandshakeMessage& message) override;
  void Parse(THandshakeMessage& message) override;
  int32_t GetMaxFragmentLengthInByte() const;
  TQbMaxFragmentLengthType MaxFragmentLength = TQbMaxFragmentLengthType::mfl_2_9;
};

class TTLSRecordSizeLimitExtension : public TTLSHelloExtension {
  QB_TLS_EXTENSION(TTLSRecordSizeLimitExtension, etRecordSizeLimit)
  void Encode(THandshakeMessage& message) override;
  void Parse(THandshakeMessage& message) override;
  // 64 .. 16385, else seWrongExtensionData.
  void SetRecordSizeLimit(uint16_t value);
  uint16_t RecordSizeLimit() const { return FRecordSizeLimit; }

private:
  uint16_t FRecordSizeLimit = 16384;
};

class TTLSExtendedMasterSecretExtension : public TTLSHelloExtension {
  QB_TLS_EXTENSION(TTLSExtendedMasterSecretExtension, etExtendedMasterSecret)
  void Encode(THandshakeMessage&) override {}
  void Parse(THandshakeMessage& message) override;
};

class TTLSSessionTicketExtension : public TTLSHelloExtension {
  QB_TLS_EXTENSION(TTLSSessionTicketExtension, etSessionTicket)
  void Encode(THandshakeMessage& message) override;
  void Parse(THandshakeMessage& message) override;
  TBytes Ticket;
};

class TTLSSignatureAlgorithmsExtension : public TTLSHelloExtension {
  QB_TLS_EXTENSION(TTLSSignatureAlgorithmsExtension, etSignatureAlgorithms)
  void Encode(THandshakeMessage& message) override;
  void Parse(THandshakeMessage& message) override;
  // A scheme already present raises seDuplicateKExNamedGroup.
  void Add(TQbSSLSignatureScheme scheme);
  // The first scheme in table order with this hash and signature algorithm;
  // none raises seInvalidSignatureSchemeAlgorithm.
  void Add(TQbHashAlgorithm hash, TQbAsymmetricAlgorithm signature);
  void Clear() { FSchemes.clear(); }
  int32_t Count() const { return static_cast<int32_t>(FSchemes.size()); }
  TQbSSLSignatureScheme GetSignatureScheme(int32_t index) const;
  // The client's default list: every scheme but rsa_pkcs1_sha1 and
  // ecdsa_sha1, in the order clients prefer (callers may add those two).
  static std::unique_ptr<TTLSSignatureAlgorithmsExtension> CreateDefault();

protected:
  std::vector<TQbSSLSignatureScheme> FSchemes;
};

class TTLSSignatureAlgorithmsCertExtension : public TTLSSignatureAlgorithmsExtension {
public:
  const char* ClassName() const override { return "TTLSSignatureAlgorithmsCertExtension"; }
  TTLSExtensionType GetType() const override { return TTLSExtensionType::etSignatureAlgorithmsCert; }
  TTLSHelloExtensionClassRef ClassType() const override { return ClassRef(); }
  static TTLSHelloExtensionClassRef ClassRef();
};

// status_request: a client asks for an OCSP response; a TLS 1.2 server that
// will staple answers with an empty body.
class TTLSCertificateStatusRequestExtension : public TTLSHelloExtension {
  QB_TLS_EXTENSION(TTLSCertificateStatusRequestExtension, etCertificateStatusRequest)
  void Encode(THandshakeMessage& message) override;
  void Parse(THandshakeMessage& message) override;
};

class TTLSSignedCertificateTimestampExtension : public TTLSHelloExtension {
  QB_TLS_EXTENSION(TTLSSignedCertificateTimestampExtension, etSignedCertificateTimestamp)
  void Encode(THandshakeMessage&) override {}
  void Parse(THandshakeMessage& message) override;
};

class TTLSApplicationLayerProtocolNegotiationExtension : public TTLSHelloExtension {
  QB_TLS_EXTENSION(TTLSApplicationLayerProtocolNegotiationExtension, etApplicationLayerProtocolNegotiation)
  void Encode(THandshakeMessage& message) override;
  void Parse(THandshakeMessage& message) override;
  std::vector<AnsiString> ProtocolNames;
};

class TTLSChannelIdExtension : public TTLSHelloExtension {
  QB_TLS_EXTENSION(TTLSChannelIdExtension, etTLSChannelId)
  void Encode(THandshakeMessage&) override {}
  void Parse(THandshakeMessage& message) override;
};

class TTLSSupportedGroupsExtension : public TTLSHelloExtension {
  QB_TLS_EXTENSION(TTLSSupportedGroupsExtension, etSupportedGroups)
  void Encode(THandshakeMessage& message) override;
  void Parse(THandshakeMessage& message) override;
  // A group already present raises seDuplicateKExNamedGroup.
  void Add(TQbECName curve);
  void Add(TQbFiniteFieldGroupType group);
  void Add(TQbKExNamedGroupType group);
  void Clear();
  int32_t Count() const { return static_cast<int32_t>(FGroups.size()); }
  TQbKExNamedGroupType GetKExNamedGroup(int32_t index) const;
  TQbGreaseType Grease = TQbGreaseType::gtNone;

private:
  std::vector<TQbKExNamedGroupType> FGroups;
};

class TTLSEllipticCurvePointFormatsExtension : public TTLSHelloExtension {
  QB_TLS_EXTENSION(TTLSEllipticCurvePointFormatsExtension, etEllipticCurvePointFormats)
  void Encode(THandshakeMessage& message) override;
  void Parse(THandshakeMessage& message) override;
  TQbECPointFormats PointFormats{TQbECPointFormat::ecpfUncompressed};
};

// renegotiation_info (RFC 5746).
class TTLSRenegotiationIndicationExtension : public TTLSHelloExtension {
  QB_TLS_EXTENSION(TTLSRenegotiationIndicationExtension, etRenegotiationIndication)
  void Encode(THandshakeMessage& message) override;
  void Parse(THandshakeMessage& message) override;
  void Clear();
  void Renegotiate() { Renegotiating = true; }
  // Checks the extension just received against the local verify data.
  void Check(const TTLSRenegotiationIndicationExtension& received);
  void SetClientFinishedMessage(const TBytes& data, int32_t offset, int32_t count);
  void SetServerFinishedMessage(const TBytes& data, int32_t offset, int32_t count);

  bool Renegotiating = false;
  bool SecureRenegotiation = false;
  TBytes ClientVerifyData;
  TBytes ServerVerifyData;
  TBytes ReceivedClientVerifyData;
  TBytes ReceivedServerVerifyData;
};

class TTLSClientHelloPaddingExtension : public TTLSHelloExtension {
  QB_TLS_EXTENSION(TTLSClientHelloPaddingExtension, etClientHelloPadding)
  void Encode(THandshakeMessage& message) override;
  void Parse(THandshakeMessage& message) override;
  int32_t PaddingLength = 0;
};

class TTLSSupportedVersionsExtension : public TTLSHelloExtension {
  QB_TLS_EXTENSION(TTLSSupportedVersionsExtension, etSupportedVersions)
  void Encode(THandshakeMessage& message) override;
  void Parse(THandshakeMessage& message) override;
  TQbSSLProtocols Versions;
  TQbSSLProtocol SelectedVersion = TQbSSLProtocol::spTls13;
};

class TTLSPskKeyExchangeModesExtension : public TTLSHelloExtension {
  QB_TLS_EXTENSION(TTLSPskKeyExchangeModesExtension, etPskKeyExchangeModes)
  void Encode(THandshakeMessage& message) override;
  void Parse(THandshakeMessage& message) override;
  TQbPskKeyExchangeModes Modes{TQbPskKeyExchangeMode::kemPskOnly, TQbPskKeyExchangeMode::kemPskWithECDHE};
};

// A session ticket with its own extensions (TLS 1.3 NewSessionTicket).
class TQbNewSessionTicketExt : public TQbNewSessionTicket {
public:
  const char* ClassName() const override { return "TQbNewSessionTicketExt"; }
  std::unique_ptr<TQbNewSessionTicket> NewInstance() const override {
    return std::make_unique<TQbNewSessionTicketExt>();
  }
  TTLSHelloExtensions Extensions;

protected:
  void AssignTo(TPersistent& dest) const override;
};

class TTLSPreSharedKeyExtension : public TTLSHelloExtension {
  QB_TLS_EXTENSION(TTLSPreSharedKeyExtension, etPreSharedKey)
  void Encode(THandshakeMessage& message) override;
  void Parse(THandshakeMessage& message) override;
  // Appends a copy made with the ticket's own class.
  void Add(const TQbNewSessionTicket& ticket);
  void Clear() { Tickets.Clear(); }
  int32_t GetCount() const { return Tickets.Count(); }
  TQbNewSessionTicket* GetNewSessionTicket(int32_t index) const { return Tickets.Items(index); }
  const TBytes& GetIdentity(int32_t index) const { return Tickets.Items(index)->Ticket; }

  TQbNewSessionTicketList Tickets;
  uint16_t SelectedIdentity = 0;
  TQbHashAlgorithm HashAlgorithm = TQbHashAlgorithm::haSHA2_256;
};

class TTLSEarlyDataExtension : public TTLSHelloExtension {
  QB_TLS_EXTENSION(TTLSEarlyDataExtension, etEarlyData)
  void Encode(THandshakeMessage& message) override;
  void Parse(THandshakeMessage& message) override;
  uint32_t MaxEarlyDataSize = 0;
};

class TTLSCookieExtension : public TTLSHelloExtension {
  QB_TLS_EXTENSION(TTLSCookieExtension, etCookie)
  void Encode(THandshakeMessage& message) override;
  void Parse(THandshakeMessage& message) override;
  TBytes Cookie;
};

// One key share: an EC entry holds the local key pair (a TQbKey on the
// group's curve: X25519, prime or binary curves) and the peer's point; a
// finite-field entry the private value and a public value.
struct TQbKeyShareEntry {
  TQbKeyShareEntry();
  ~TQbKeyShareEntry();
  TQbKeyShareEntry(TQbKeyShareEntry&&) noexcept;
  TQbKeyShareEntry& operator=(TQbKeyShareEntry&&) noexcept;
  TQbKExNamedGroupType Group = TQbKExNamedGroupType::kex_x25519;
  std::unique_ptr<TQbKey> PrivateECKey;
  std::unique_ptr<TQbCustomECPoint> PublicECPoint;
  std::unique_ptr<TBigInteger> PrivateDHX;
  std::unique_ptr<TBigInteger> PublicDHY;
};


class TTLSKeyShareExtension : public TTLSHelloExtension {
  QB_TLS_EXTENSION(TTLSKeyShareExtension, etKeyShare)
  TTLSKeyShareExtension() = default;
  ~TTLSKeyShareExtension() override;
  void Encode(THandshakeMessage& message) override;
  void Parse(THandshakeMessage& message) override;
  // A group already present raises seDuplicateKExNamedGroup. An EC entry gets
  // a fresh key pair, a finite-field entry a fresh private value.
  void Add(TQbECName curve);
  void Add(TQbFiniteFieldGroupType group);
  void Add(TQbKExNamedGroupType group);
  void Clear();
  int32_t Count() const { return static_cast<int32_t>(FEntries.size()); }
  TQbKExNamedGroupType GetKExNamedGroup(int32_t index) const;
  TQbKey* GetPrivateECKeys(int32_t index) const;
  TQbCustomECPoint* GetPublicECPoints(int32_t index) const;
  TBigInteger* GetPrivateDHXs(int32_t index) const;
  TBigInteger* GetPublicDHYs(int32_t index) const;
  // The key_exchange bytes of an entry as Encode writes them.
  TBytes GetKeyExchange(int32_t index);

  bool IsHelloRetryRequest = false;
  TQbGreaseType Grease = TQbGreaseType::gtNone;

private:
  const TQbKeyShareEntry& Entry(int32_t index) const;
  bool Contains(TQbKExNamedGroupType group) const;
  std::vector<TQbKeyShareEntry> FEntries;
};

class TTLSPostHandshakeAuthExtension : public TTLSHelloExtension {
  QB_TLS_EXTENSION(TTLSPostHandshakeAuthExtension, etPostHandshakeAuth)
  void Encode(THandshakeMessage&) override {}
  void Parse(THandshakeMessage& message) override;
};

#undef QB_TLS_EXTENSION

// ---------------------------------------------------------------- engine options

class TQbCertificate;
class TQbStorage;
class TQbDistinguishedNameList;
class TQbCRL;
class TQbGeneralNames;

using TQbOnCertificateRequest =
    std::function<void(void* sender, TQbDistinguishedNameList* acceptable, std::vector<TQbCertificate*>& certList)>;
using TQbRemoteCertificateValidationEvent = std::function<void(
    void* sender, TQbCertificate* remoteCertificate, std::vector<TQbCertificate*>& certificateList, uint32_t& errors)>;
// The same type as the certificate chain check's (the two declarations agree).
using TQbObtainCRLEvent =
    std::function<void(void* sender, const TQbGeneralNames* distributionPointName, bool update, TQbCRL*& crl)>;
using TQbOnNeedVerifyCertificate = std::function<void(void* sender, bool& needVerify)>;
using TQbClientHelloReceivedEvent = std::function<void(void* sender, bool& deny)>;
using TQbCreateNewSessionTicketEvent =
    std::function<void(void* sender, TQbSSLSessionInfo* sessionInfo, TQbNewSessionTicket* newSessionTicket)>;
using TQbDecodeTicketEvent = std::function<void(void* sender, TQbNewSessionTicket* newSessionTicket,
                                                TQbSSLSessionInfo*& newSessionInfo, bool& isValid)>;
using TQbGetTicketKeyNameAndPasswordEvent = std::function<void(void* sender, TBytes& keyName, TBytes& password)>;
using TQbGetPasswordByTicketKeyNameEvent =
    std::function<void(void* sender, const TBytes& keyName, TBytes& password)>;

// The options every TLS layer reads; it owns none of the objects it points to.
class TQbSecurityOptions : public TPersistent {
public:
  TQbSecurityOptions();
  const char* ClassName() const override { return "TQbSecurityOptions"; }
  void SetCipherAlgorithms(const TQbSSLCipherAlgorithmArray& algorithms) { CipherAlgorithms = algorithms; }

  TQbSSLCipherAlgorithmArray CipherAlgorithms;
  TQbCompression Compression = TQbCompression::csNone;
  TQbSSLProtocols Protocols;
  TQbSSLConnectionEnd ConnectionEnd = TQbSSLConnectionEnd::ceClient;
  TQbOnCertificateRequest OnCertificateRequest;
  TQbRemoteCertificateValidationEvent OnServerCertificateValidation;
  TQbObtainCRLEvent OnObtainCRL;
  TQbOnNeedVerifyCertificate OnNeedVerifyCertificate;
  TQbCertificate* CACertificate = nullptr;
  // The further certificates of CACertificate's file (a bundle): anchors as
  // it is.
  std::vector<TQbCertificate*> MoreCACertificates;
  TQbStorage* TrustedStorage = nullptr;
  bool IgnoreServerCertificateConstraints = false;
  bool IgnoreServerCertificateInsecurity = false;
  bool IgnoreServerCertificateValidity = false;
  bool TrustSelfSignedCertificate = false;
  bool TrustServerCertificate = false;
  AnsiString IdentityDNSName;
  // The host name or address the client connects to, as messages name it
  // (an address goes out in no SNI, so IdentityDNSName is empty for it).
  AnsiString RequestedHostName;
  bool OrderCertificateChain = false;
  bool DisableInsertEmptyFragment = false;
  bool DisableCloseSocketOnShutdownAlert = false;
  bool AsyncReceive = false;
  // Server end only: StartTLS returns at once and the records that arrive
  // (the client's hello first) drive the handshake.
  bool DeferredStart = false;
  int32_t MinDHEKeyLength = 2048;  // bits
  bool UseClientInitiatedRenegotiation = false;
  int32_t Timeout = 0;  // milliseconds
  TQbExtendedMasterSecretMode ExtendedMasterSecretMode = TQbExtendedMasterSecretMode::emsmAllow;
  TTLSHelloExtensions* ClientHelloExtensions = nullptr;
  TTLSHelloExtensions* ServerHelloExtensions = nullptr;
  TQbSSLSessionInfo* SessionInfo = nullptr;
  bool AllowRenegotiationByClient = false;
  TQbDistinguishedNameList* AcceptableCANames = nullptr;
  bool RequestClientCertificate = false;
  int32_t SessionTicketLifetime = 600;  // seconds
  int32_t SessionTicketCount = 0;
  TQbKExNamedGroupTypes SupportedNamedGroups;
  TQbClientHelloReceivedEvent OnClientHelloReceived;
  TQbCreateNewSessionTicketEvent OnCreateNewSessionTicket;
  TQbDecodeTicketEvent OnDecodeTicket;
  TQbGetTicketKeyNameAndPasswordEvent OnGetTicketKeyNameAndPassword;
  TQbGetPasswordByTicketKeyNameEvent OnGetPasswordByTicketKeyName;

protected:
  void AssignTo(TPersistent& dest) const override;
};

}  // namespace ombrix
