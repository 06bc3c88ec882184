// The body codec of each hello extension.
#include <cstring>

#include "security/crypto/QbErrors.h"
#include "security/crypto/QbRandom.h"
#include "security/crypto/QbUtils.h"
#include "security/pki/KelvaneEC.h"
#include "security/pki/KelvaneKey.h"
#include "security/tls/QbCipherSuites.h"
#include "security/tls/QbHelloExtensions.h"

namespace ombrix {

namespace {

[[noreturn]] void WrongData() { RaiseQbError(TQbErrorCode::seWrongExtensionData); }

TBytes ToBytes(const AnsiString& s) { return TBytes(s.begin(), s.end()); }
AnsiString ToText(const TBytes& b) { return AnsiString(b.begin(), b.end()); }

// Lengths are widened to signed 32 bits so that a running count such as left in the parsers can
// fall below zero and be noticed; an unsigned one would wrap and keep the loop going.
int32_t ReadLength8(THandshakeMessage& m) { return m.ReadInt8(); }
int32_t ReadLength16(THandshakeMessage& m) { return m.ReadInt16(); }
// The length of a list of 16-bit entries: even, or the body is malformed.
int32_t ReadPairsLength(int32_t length) {
  // Six bytes are three entries; five would leave half an entry to be read from whatever follows
  // the list.
  if (length % 2 != 0) RaiseQbError(TQbErrorCode::seInvalidMessage);
  return length;
}

// Copies the fields only when both objects have exactly the same ClassType. The cast alone would
// also accept a class derived from T, and the assignment would then fill just the T part of it. A
// mismatch goes to the inherited AssignTo.
template <class T>
void AssignByCopy(const T& self, TPersistent& dest, void (*inherited)(const T&, TPersistent&)) {
  auto* d = dynamic_cast<T*>(&dest);
  if (d && d->ClassType() == self.ClassType()) {
    if (d != &self) *d = self;
  } else {
    inherited(self, dest);
  }
}

}  // namespace

// Every extension's class reference (parent and virtual constructor), and
// AssignTo for the classes whose fields are plain values.
#define QB_TLS_EXTENSION_CLASS(T, Parent)                                                          \
  TTLSHelloExtensionClassRef T::ClassRef() {                                                      \
    static const TTLSHelloExtensionClass cls{                                                     \
        #T, Parent::ClassRef(), []() -> std::unique_ptr<TTLSHelloExtension> { return std::make_unique<T>(); }}; \
    return &cls;                                                                                  \
  }
// The qualified TPersistent::AssignTo call bypasses virtual dispatch, which would lead straight
// back into this AssignTo. The lambda captures nothing, so it converts to the plain function
// pointer AssignByCopy takes.
#define QB_TLS_EXTENSION_COPY(T)                                                                   \
  void T::AssignTo(TPersistent& dest) const {                                                     \
    AssignByCopy<T>(*this, dest, [](const T& self, TPersistent& d) { self.TPersistent::AssignTo(d); }); \
  }

// TTLSSignatureAlgorithmsCertExtension is the one class here whose parent is another extension. It
// has no line in the copy list below, and neither have TTLSPreSharedKeyExtension and
// TTLSKeyShareExtension, which own objects and copy them in an AssignTo of their own. A new class
// with owned objects needs the same treatment.
QB_TLS_EXTENSION_CLASS(TTLSUnknownExtension, TTLSHelloExtension)
QB_TLS_EXTENSION_CLASS(TTLSGreaseExtension, TTLSHelloExtension)
QB_TLS_EXTENSION_CLASS(TTLSServerNameExtension, TTLSHelloExtension)
QB_TLS_EXTENSION_CLASS(TTLSMaxFragmentLengthExtension, TTLSHelloExtension)
QB_TLS_EXTENSION_CLASS(TTLSRecordSizeLimitExtension, TTLSHelloExtension)
QB_TLS_EXTENSION_CLASS(TTLSExtendedMasterSecretExtension, TTLSHelloExtension)
QB_TLS_EXTENSION_CLASS(TTLSSessionTicketExtension, TTLSHelloExtension)
QB_TLS_EXTENSION_CLASS(TTLSSignatureAlgorithmsExtension, TTLSHelloExtension)
QB_TLS_EXTENSION_CLASS(TTLSSignatureAlgorithmsCertExtension, TTLSSignatureAlgorithmsExtension)
QB_TLS_EXTENSION_CLASS(TTLSCertificateStatusRequestExtension, TTLSHelloExtension)
QB_TLS_EXTENSION_CLASS(TTLSSignedCertificateTimestampExtension, TTLSHelloExtension)
QB_TLS_EXTENSION_CLASS(TTLSApplicationLayerProtocolNegotiationExtension, TTLSHelloExtension)
QB_TLS_EXTENSION_CLASS(TTLSChannelIdExtension, TTLSHelloExtension)
QB_TLS_EXTENSION_CLASS(TTLSSupportedGroupsExtension, TTLSHelloExtension)
QB_TLS_EXTENSION_CLASS(TTLSEllipticCurvePointFormatsExtension, TTLSHelloExtension)
QB_TLS_EXTENSION_CLASS(TTLSRenegotiationIndicationExtension, TTLSHelloExtension)
QB_TLS_EXTENSION_CLASS(TTLSClientHelloPaddingExtension, TTLSHelloExtension)
QB_TLS_EXTENSION_CLASS(TTLSSupportedVersionsExtension, TTLSHelloExtension)
QB_TLS_EXTENSION_CLASS(TTLSPskKeyExchangeModesExtension, TTLSHelloExtension)
QB_TLS_EXTENSION_CLASS(TTLSPreSharedKeyExtension, TTLSHelloExtension)
QB_TLS_EXTENSION_CLASS(TTLSEarlyDataExtension, TTLSHelloExtension)
QB_TLS_EXTENSION_CLASS(TTLSCookieExtension, TTLSHelloExtension)
QB_TLS_EXTENSION_CLASS(TTLSKeyShareExtension, TTLSHelloExtension)
QB_TLS_EXTENSION_CLASS(TTLSPostHandshakeAuthExtension, TTLSHelloExtension)

QB_TLS_EXTENSION_COPY(TTLSUnknownExtension)
QB_TLS_EXTENSION_COPY(TTLSGreaseExtension)
QB_TLS_EXTENSION_COPY(TTLSServerNameExtension)
QB_TLS_EXTENSION_COPY(TTLSMaxFragmentLengthExtension)
QB_TLS_EXTENSION_COPY(TTLSRecordSizeLimitExtension)
QB_TLS_EXTENSION_COPY(TTLSExtendedMasterSecretExtension)
QB_TLS_EXTENSION_COPY(TTLSSessionTicketExtension)
QB_TLS_EXTENSION_COPY(TTLSSignatureAlgorithmsExtension)
QB_TLS_EXTENSION_COPY(TTLSCertificateStatusRequestExtension)
QB_TLS_EXTENSION_COPY(TTLSSignedCertificateTimestampExtension)
QB_TLS_EXTENSION_COPY(TTLSApplicationLayerProtocolNegotiationExtension)
QB_TLS_EXTENSION_COPY(TTLSChannelIdExtension)
QB_TLS_EXTENSION_COPY(TTLSSupportedGroupsExtension)
QB_TLS_EXTENSION_COPY(TTLSEllipticCurvePointFormatsExtension)
QB_TLS_EXTENSION_COPY(TTLSRenegotiationIndicationExtension)
QB_TLS_EXTENSION_COPY(TTLSClientHelloPaddingExtension)
QB_TLS_EXTENSION_COPY(TTLSSupportedVersionsExtension)
QB_TLS_EXTENSION_COPY(TTLSPskKeyExchangeModesExtension)
QB_TLS_EXTENSION_COPY(TTLSEarlyDataExtension)
QB_TLS_EXTENSION_COPY(TTLSCookieExtension)
QB_TLS_EXTENSION_COPY(TTLSPostHandshakeAuthExtension)

const std::array<TTLSSignatureAndHashAlgorithm, QbSSLSignatureSchemeCount> SCHEME_ALGORITHMS = {{
    {TQbHashAlgorithm::haSHA2_256, TQbAsymmetricAlgorithm::aaRSA, TQbSchemePadding::pmPKCS1, TQbSchemePadding::pmNone},
    {TQbHashAlgorithm::haSHA2_384, TQbAsymmetricAlgorithm::aaRSA, TQbSchemePadding::pmPKCS1, TQbSchemePadding::pmNone},
    {TQbHashAlgorithm::haSHA2_512, TQbAsymmetricAlgorithm::aaRSA, TQbSchemePadding::pmPKCS1, TQbSchemePadding::pmNone},
    {TQbHashAlgorithm::haSHA2_256, TQbAsymmetricAlgorithm::aaEC, TQbSchemePadding::pmNone, TQbSchemePadding::pmNone},
    {TQbHashAlgorithm::haSHA2_384, TQbAsymmetricAlgorithm::aaEC, TQbSchemePadding::pmNone, TQbSchemePadding::pmNone},
    {TQbHashAlgorithm::haSHA2_512, TQbAsymmetricAlgorithm::aaEC, TQbSchemePadding::pmNone, TQbSchemePadding::pmNone},
    {TQbHashAlgorithm::haSHA2_256, TQbAsymmetricAlgorithm::aaRSA, TQbSchemePadding::pmPSS, TQbSchemePadding::pmPKCS1},
    {TQbHashAlgorithm::haSHA2_384, TQbAsymmetricAlgorithm::aaRSA, TQbSchemePadding::pmPSS, TQbSchemePadding::pmPKCS1},
    {TQbHashAlgorithm::haSHA2_512, TQbAsymmetricAlgorithm::aaRSA, TQbSchemePadding::pmPSS, TQbSchemePadding::pmPKCS1},
    {TQbHashAlgorithm::haSHA2_256, TQbAsymmetricAlgorithm::aaRSA, TQbSchemePadding::pmPSS, TQbSchemePadding::pmPSS},
    {TQbHashAlgorithm::haSHA2_384, TQbAsymmetricAlgorithm::aaRSA, TQbSchemePadding::pmPSS, TQbSchemePadding::pmPSS},
    {TQbHashAlgorithm::haSHA2_512, TQbAsymmetricAlgorithm::aaRSA, TQbSchemePadding::pmPSS, TQbSchemePadding::pmPSS},
    {TQbHashAlgorithm::haNone, TQbAsymmetricAlgorithm::aaEC, TQbSchemePadding::pmNone, TQbSchemePadding::pmNone},
    {TQbHashAlgorithm::haSHA1, TQbAsymmetricAlgorithm::aaRSA, TQbSchemePadding::pmPKCS1, TQbSchemePadding::pmNone},
    {TQbHashAlgorithm::haSHA1, TQbAsymmetricAlgorithm::aaEC, TQbSchemePadding::pmNone, TQbSchemePadding::pmNone},
}};

// ---------------------------------------------------------------- server_name

void TTLSServerNameExtension::Encode(THandshakeMessage& message) {
  // A server only acknowledges the name, which takes an empty body.
  if (ConnectionEnd == TQbSSLConnectionEnd::ceServer) return;
  // An empty list gets one empty name, which also stays in ServerNames. The body is then 00 03 00
  // 00 00: list length 3, type 0, name length 0.
  if (ServerNames.empty()) ServerNames.emplace_back();
  // The list length is not known yet, so a zero holds its place until the names are written and is
  // then overwritten at listAt.
  const int32_t listAt = message.WriteInt16(0);
  for (const AnsiString& name : ServerNames) {
    // Name type 0 is host_name, the one type RFC 6066 defines; Parse refuses the others.
    message.WriteInt8(0);
    message.WriteBuf16(ToBytes(name));
  }
  // The 2 takes the length field itself out of the count. One name of 9 bytes gives 1 + 2 + 9 =
  // 12.
  const int32_t length = message.WriteOffset - listAt - 2;
  if (length > 0xFFFF) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  message.WriteInt16ByOffset(static_cast<uint16_t>(length), listAt);
}

void TTLSServerNameExtension::Parse(THandshakeMessage& message) {
  ServerNames.clear();
  // An empty body is valid, since it is what a server answers, and leaves the list empty.
  if (message.RestCount() == 0) return;
  int32_t left = ReadLength16(message);
  while (left > 0) {
    if (message.ReadInt8() != 0) WrongData();
    const int32_t length = ReadLength16(message);
    ServerNames.push_back(ToText(message.Read(length)));
    // The 3 stands for the type byte and the two length bytes in front of the name.
    left -= length + 3;
  }
  // Below zero when the last name runs past the list: with 12 bytes announced, a name of 10 uses
  // 13 and leaves -1.
  if (left != 0) RaiseQbError(TQbErrorCode::seInvalidMessage);
}

// ---------------------------------------------------------------- max_fragment_length, record_size_limit

void TTLSMaxFragmentLengthExtension::Encode(THandshakeMessage& message) {
  // The wire codes 1 to 4 are the enumeration values 0 to 3 plus one, and Parse takes the one off
  // again. Value 2 travels as code 3 and means 2048 bytes. The enumeration order therefore must
  // not change.
  const int v = static_cast<int>(MaxFragmentLength);
  if (v < 0 || v > 3) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  message.WriteInt8(static_cast<uint8_t>(v + 1));
}

void TTLSMaxFragmentLengthExtension::Parse(THandshakeMessage& message) {
  const uint8_t b = message.ReadInt8();
  if (b < 1 || b > 4) WrongData();
  MaxFragmentLength = static_cast<TQbMaxFragmentLengthType>(b - 1);
}

int32_t TTLSMaxFragmentLengthExtension::GetMaxFragmentLengthInByte() const {
  switch (MaxFragmentLength) {
    case TQbMaxFragmentLengthType::mfl_2_9: return 512;
    case TQbMaxFragmentLengthType::mfl_2_10: return 1024;
    case TQbMaxFragmentLengthType::mfl_2_11: return 2048;
    case TQbMaxFragmentLengthType::mfl_2_12: return 4096;
  }
  // Other values of the enumeration mean that no smaller size was agreed, so the usual TLS record
  // limit of 2^14 bytes holds.
  return 16384;
}

void TTLSRecordSizeLimitExtension::SetRecordSizeLimit(uint16_t value) {
  // RFC 8449 forbids limits under 64. The upper bound is 2^14 + 1, because in TLS 1.3 the limit
  // also counts the content type byte.
  if (value < 64 || value > 16385) WrongData();
  FRecordSizeLimit = value;
}

void TTLSRecordSizeLimitExtension::Encode(THandshakeMessage& message) { message.WriteInt16(FRecordSizeLimit); }

void TTLSRecordSizeLimitExtension::Parse(THandshakeMessage& message) {
  // Cleared first, so that a refused value leaves 0 and not the limit of an earlier message.
  FRecordSizeLimit = 0;
  SetRecordSizeLimit(message.ReadInt16());
}

// ---------------------------------------------------------------- empty-bodied extensions

void TTLSExtendedMasterSecretExtension::Parse(THandshakeMessage& message) {
  // The presence of the extension is its whole meaning, so a single byte of body is an error.
  if (message.RestCount() != 0) WrongData();
}

void TTLSPostHandshakeAuthExtension::Parse(THandshakeMessage& message) {
  if (message.RestCount() != 0) WrongData();
}

void TTLSSignedCertificateTimestampExtension::Parse(THandshakeMessage& message) {
  // The body is accepted but not kept. Skipping it still matters, since it moves the read position
  // to the end of the extension.
  message.SkipRead(message.RestCount());
}

void TTLSChannelIdExtension::Parse(THandshakeMessage& message) { message.SkipRead(message.RestCount()); }

// The ticket has no length field of its own: it fills the body, and the extension's length bounds
// it. Parse therefore takes all that is left, and an empty ticket gives an empty body.
void TTLSSessionTicketExtension::Encode(THandshakeMessage& message) { message.WriteBuf0(Ticket); }

void TTLSSessionTicketExtension::Parse(THandshakeMessage& message) { Ticket = message.Read(message.RestCount()); }

// ---------------------------------------------------------------- signature_algorithms

void TTLSSignatureAlgorithmsExtension::Add(TQbSSLSignatureScheme scheme) {
  // The value later indexes SIGNATURE_SCHEME_CODES in Encode, so one beyond the table must not
  // enter the list.
  if (static_cast<int>(scheme) >= QbSSLSignatureSchemeCount) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  for (TQbSSLSignatureScheme s : FSchemes)
    if (s == scheme) RaiseQbError(TQbErrorCode::seDuplicateKExNamedGroup);
  FSchemes.push_back(scheme);
}

// Takes the first row of SCHEME_ALGORITHMS that fits; the row number is the scheme's enumeration
// value. RSA with SHA-256 fits rows 0, 6 and 9 and gives row 0, the PKCS1 one. The PSS schemes can
// be added only through the overload that takes a scheme.
void TTLSSignatureAlgorithmsExtension::Add(TQbHashAlgorithm hash, TQbAsymmetricAlgorithm signature) {
  for (int i = 0; i < QbSSLSignatureSchemeCount; ++i) {
    const TTLSSignatureAndHashAlgorithm& a = SCHEME_ALGORITHMS[static_cast<size_t>(i)];
    if (a.Hash == hash && a.Signature == signature) {
      Add(static_cast<TQbSSLSignatureScheme>(i));
      return;
    }
  }
  RaiseQbError(TQbErrorCode::seInvalidSignatureSchemeAlgorithm);
}

TQbSSLSignatureScheme TTLSSignatureAlgorithmsExtension::GetSignatureScheme(int32_t index) const {
  if (index < 0 || index >= Count()) ListIndexError(index);
  return FSchemes[static_cast<size_t>(index)];
}

// The list goes out in this order, and TLS reads it as falling preference. It holds no SHA-1
// scheme, although SCHEME_ALGORITHMS has two rows for them; a caller that needs one adds it.
std::unique_ptr<TTLSSignatureAlgorithmsExtension> TTLSSignatureAlgorithmsExtension::CreateDefault() {
  using S = TQbSSLSignatureScheme;
  auto e = std::make_unique<TTLSSignatureAlgorithmsExtension>();
  for (S s : {S::ssRSA_PKCS1_SHA256, S::ssRSA_PKCS1_SHA384, S::ssRSA_PKCS1_SHA512, S::ssECDSA_SECP256r1_SHA256,
              S::ssECDSA_SECP384r1_SHA384, S::ssECDSA_SECP521r1_SHA512, S::ssRSA_PSS_RSAE_SHA256,
              S::ssRSA_PSS_RSAE_SHA384, S::ssRSA_PSS_RSAE_SHA512, S::ssRSA_PSS_PSS_SHA256, S::ssRSA_PSS_PSS_SHA384,
              S::ssRSA_PSS_PSS_SHA512, S::ssEd25519})
    e->Add(s);
  return e;
}

void TTLSSignatureAlgorithmsExtension::Encode(THandshakeMessage& message) {
  // The length counts bytes, not entries: the 13 default schemes give 26.
  message.WriteInt16(static_cast<uint16_t>(2 * FSchemes.size()));
  for (TQbSSLSignatureScheme s : FSchemes) message.WriteInt16(SIGNATURE_SCHEME_CODES[static_cast<size_t>(s)]);
}

void TTLSSignatureAlgorithmsExtension::Parse(THandshakeMessage& message) {
  FSchemes.clear();
  if (message.RestCount() == 0) return;
  const int32_t count = ReadPairsLength(ReadLength16(message)) / 2;
  for (int32_t i = 0; i < count; ++i) {
    // 255 marks a code with no scheme here. Such codes are passed over, not refused, because a
    // peer may offer schemes this library does not know. Repeated codes are kept, so the count
    // check is what bounds the list.
    const uint8_t s = TCipherSuites::ToSignatureScheme(message.ReadInt16());
    if (s != 255 && Count() < QbSSLSignatureSchemeCount) FSchemes.push_back(static_cast<TQbSSLSignatureScheme>(s));
  }
}

// ---------------------------------------------------------------- status_request

void TTLSCertificateStatusRequestExtension::Encode(THandshakeMessage& message) {
  // A server only acknowledges the request: its extension is empty (RFC 6066).
  if (ConnectionEnd == TQbSSLConnectionEnd::ceServer) return;
  // The body is 01 00 00 00 00: status type 1 (OCSP), then an empty list of responder ids and
  // empty request extensions.
  message.WriteInt8(1);
  message.WriteInt16(0);
  message.WriteInt16(0);
}

void TTLSCertificateStatusRequestExtension::Parse(THandshakeMessage& message) {
  if (message.RestCount() == 0) return;
  // The status type is read just to move past it; nothing of the request is stored.
  message.ReadInt8();
  message.SkipRead(ReadLength16(message));  // responder ids
  message.SkipRead(ReadLength16(message));  // request extensions
}

// ---------------------------------------------------------------- application_layer_protocol_negotiation

void TTLSApplicationLayerProtocolNegotiationExtension::Encode(THandshakeMessage& message) {
  // Same scheme as for the server names: a placeholder, the entries, then the true length. Here an
  // entry is one length byte and the name, so "h2" and "http/1.1" give 3 + 9 = 12.
  const int32_t listAt = message.WriteInt16(0);
  for (const AnsiString& name : ProtocolNames) message.WriteBuf8(ToBytes(name));
  const int32_t length = message.WriteOffset - listAt - 2;
  if (length > 0xFFFF) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  message.WriteInt16ByOffset(static_cast<uint16_t>(length), listAt);
}

void TTLSApplicationLayerProtocolNegotiationExtension::Parse(THandshakeMessage& message) {
  ProtocolNames.clear();
  if (message.RestCount() == 0) return;
  int32_t left = ReadLength16(message);
  while (left > 0) {
    const int32_t length = ReadLength8(message);
    ProtocolNames.push_back(ToText(message.Read(length)));
    // The 1 is the length byte. A name reaching past the list makes left negative, which ends the
    // loop and fails the check below.
    left -= length + 1;
  }
  if (left != 0) RaiseQbError(TQbErrorCode::seInvalidMessage);
}

// ---------------------------------------------------------------- supported_groups

void TTLSSupportedGroupsExtension::Add(TQbECName curve) { Add(static_cast<TQbKExNamedGroupType>(curve)); }

// Curves and finite-field groups share one enumeration. Curves keep their own number, while
// finite-field groups are shifted up by QbFirstFiniteFieldGroup, so the first of them has exactly
// that value.
void TTLSSupportedGroupsExtension::Add(TQbFiniteFieldGroupType group) {
  Add(static_cast<TQbKExNamedGroupType>(static_cast<int>(group) + QbFirstFiniteFieldGroup));
}

void TTLSSupportedGroupsExtension::Add(TQbKExNamedGroupType group) {
  // The value indexes KEX_NAMED_GROUP_CODES in Encode, so it must lie inside that table.
  if (static_cast<int>(group) >= QbKExNamedGroupCount) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  for (TQbKExNamedGroupType g : FGroups)
    if (g == group) RaiseQbError(TQbErrorCode::seDuplicateKExNamedGroup);
  FGroups.push_back(group);
}

void TTLSSupportedGroupsExtension::Clear() {
  // Clear also drops the GREASE choice; Parse empties only the groups and leaves Grease as it was.
  FGroups.clear();
  Grease = TQbGreaseType::gtNone;
}

TQbKExNamedGroupType TTLSSupportedGroupsExtension::GetKExNamedGroup(int32_t index) const {
  if (index < 0 || index >= Count()) ListIndexError(index);
  return FGroups[static_cast<size_t>(index)];
}

void TTLSSupportedGroupsExtension::Encode(THandshakeMessage& message) {
  const bool grease = Grease != TQbGreaseType::gtNone;
  // Two bytes for each group and two more for GREASE: three groups with GREASE give 8.
  message.WriteInt16(static_cast<uint16_t>(2 * FGroups.size() + (grease ? 2 : 0)));
  // A reserved code that a peer has to ignore (RFC 8701). It stands before the real groups and is
  // not part of FGroups, so Count does not include it.
  if (grease) message.WriteInt16(GREASE_CODES[static_cast<size_t>(Grease)]);
  for (TQbKExNamedGroupType g : FGroups) message.WriteInt16(KEX_NAMED_GROUP_CODES[static_cast<size_t>(g)]);
}

void TTLSSupportedGroupsExtension::Parse(THandshakeMessage& message) {
  FGroups.clear();
  if (message.RestCount() == 0) return;
  const int32_t count = ReadPairsLength(ReadLength16(message)) / 2;
  for (int32_t i = 0; i < count; ++i) {
    TQbKExNamedGroupType g;
    // Unknown codes, GREASE among them, are skipped. The count check bounds the list when a peer
    // repeats a group, since duplicates are not refused here as they are in Add.
    if (TCipherSuites::ToKExNamedGroup(message.ReadInt16(), g) && Count() < QbKExNamedGroupCount)
      FGroups.push_back(g);
  }
}

// ---------------------------------------------------------------- ec_point_formats

void TTLSEllipticCurvePointFormatsExtension::Encode(THandshakeMessage& message) {
  if (PointFormats.Empty()) PointFormats.Include(TQbECPointFormat::ecpfUncompressed);
  // The body is the same for any set: one format, code 0, which is uncompressed.
  message.WriteInt8(1);
  message.WriteInt8(0);
}

void TTLSEllipticCurvePointFormatsExtension::Parse(THandshakeMessage& message) {
  PointFormats = TQbECPointFormats();
  if (message.RestCount() == 0) return;
  const int32_t count = ReadLength8(message);
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t b = message.ReadInt8();
    // Codes 0 to 2 map straight onto the enumeration; higher ones are ignored, as a peer may list
    // formats unknown here.
    if (b <= 2) PointFormats.Include(static_cast<TQbECPointFormat>(b));
  }
}

// ---------------------------------------------------------------- renegotiation_info

void TTLSRenegotiationIndicationExtension::Clear() {
  // Only the verify data goes. Renegotiating and SecureRenegotiation keep their values.
  ClientVerifyData.clear();
  ServerVerifyData.clear();
  ReceivedClientVerifyData.clear();
  ReceivedServerVerifyData.clear();
}

// Keeps the verify data of the client's Finished message, which the next handshake on the
// connection has to repeat. With offset 4 and count 12, bytes 4 to 15 of a 16-byte message are
// taken.
void TTLSRenegotiationIndicationExtension::SetClientFinishedMessage(const TBytes& data, int32_t offset,
                                                                    int32_t count) {
  // Both numbers are widened before the addition, so two large ones cannot overflow a 32-bit sum
  // and slip under the size.
  if (offset < 0 || count < 0 || static_cast<size_t>(offset) + static_cast<size_t>(count) > data.size())
    RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  ClientVerifyData.assign(data.begin() + offset, data.begin() + offset + count);
  // The copy received in an earlier handshake belongs to the old value and goes with it.
  ReceivedClientVerifyData.clear();
}

void TTLSRenegotiationIndicationExtension::SetServerFinishedMessage(const TBytes& data, int32_t offset,
                                                                    int32_t count) {
  if (offset < 0 || count < 0 || static_cast<size_t>(offset) + static_cast<size_t>(count) > data.size())
    RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  ServerVerifyData.assign(data.begin() + offset, data.begin() + offset + count);
  ReceivedServerVerifyData.clear();
}

// In a first handshake the body is a single zero length byte. When renegotiating, a client sends
// its own verify data and a server sends the client's followed by its own. With 12 bytes each,
// that is a length of 12 from the client and 24 from the server.
void TTLSRenegotiationIndicationExtension::Encode(THandshakeMessage& message) {
  if (!Renegotiating) {
    message.WriteInt8(0);
    return;
  }
  if (ConnectionEnd == TQbSSLConnectionEnd::ceClient) {
    message.WriteBuf8(ClientVerifyData);
    return;
  }
  // The client's part comes first; Parse on the client side splits the body in the same order.
  TBytes both = ClientVerifyData;
  both.insert(both.end(), ServerVerifyData.begin(), ServerVerifyData.end());
  message.WriteBuf8(both);
}

void TTLSRenegotiationIndicationExtension::Parse(THandshakeMessage& message) {
  const int32_t length = ReadLength8(message);
  if (ConnectionEnd == TQbSSLConnectionEnd::ceServer) {
    ReceivedClientVerifyData = message.Read(length);
  } else {
    // Both parts have the same size, so half the length belongs to each: 24 gives 12 and 12.
    // Length 0 gives two empty parts, the form of a first handshake.
    ReceivedClientVerifyData = message.Read(length / 2);
    ReceivedServerVerifyData = message.Read(length / 2);
  }
}

// This object holds the state of the connection, and received is the extension parsed from the
// peer's hello. The peer's values are copied in first, then compared with the verify data stored
// by the two Set...FinishedMessage methods, so those must have run before a renegotiation is
// checked.
void TTLSRenegotiationIndicationExtension::Check(const TTLSRenegotiationIndicationExtension& received) {
  ReceivedClientVerifyData = received.ReceivedClientVerifyData;
  ReceivedServerVerifyData = received.ReceivedServerVerifyData;
  if (!Renegotiating) {
    // Nothing has been finished yet in a first handshake, so verify data from the peer is an
    // error. An empty value shows that the peer supports the extension.
    if (!ReceivedClientVerifyData.empty()) RaiseQbError(TQbErrorCode::seInvalidMessage);
    SecureRenegotiation = true;
    return;
  }
  // The flag must have been set earlier, as the branch above does in the first handshake; without
  // it a renegotiation is refused.
  if (!SecureRenegotiation) RaiseQbError(TQbErrorCode::seRenegotiationDenied);
  if (ReceivedClientVerifyData.empty()) RaiseQbError(TQbErrorCode::seInvalidMessage);
  if (ReceivedClientVerifyData != ClientVerifyData) RaiseQbError(TQbErrorCode::seInvalidRenegotiationInfo);
  // A client sends only its own verify data, so a server has no second part to compare.
  if (ConnectionEnd == TQbSSLConnectionEnd::ceServer) return;
  if (ReceivedServerVerifyData != ServerVerifyData) RaiseQbError(TQbErrorCode::seInvalidRenegotiationInfo);
}

// ---------------------------------------------------------------- padding

void TTLSClientHelloPaddingExtension::Encode(THandshakeMessage& message) {
  // A negative length cast to size_t would ask for an enormous buffer.
  if (PaddingLength < 0) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  message.WriteBuf0(TBytes(static_cast<size_t>(PaddingLength), 0));
}

void TTLSClientHelloPaddingExtension::Parse(THandshakeMessage& message) {
  // Just the length is kept; the padding bytes are skipped.
  PaddingLength = message.RestCount();
  message.SkipRead(PaddingLength);
}

// ---------------------------------------------------------------- supported_versions

void TTLSSupportedVersionsExtension::Encode(THandshakeMessage& message) {
  if (ConnectionEnd == TQbSSLConnectionEnd::ceServer) {
    // A server names the one version it chose, without a list length; 0x0304 is TLS 1.3.
    message.WriteInt16(0x0304);
    return;
  }
  const bool tls13 = Versions.Contains(TQbSSLProtocol::spTls13);
  const bool tls12 = Versions.Contains(TQbSSLProtocol::spTls12);
  // The length counts bytes, and TLS 1.3 takes two entries of two bytes. Both versions together
  // give 4 + 2 = 6. A change to the codes written below has to change this sum as well.
  message.WriteInt8(static_cast<uint8_t>((tls13 ? 4 : 0) + (tls12 ? 2 : 0)));
  if (tls13) {
    message.WriteInt16(0x0304);
    // A second code for TLS 1.3; Parse accepts it from a server too.
    message.WriteInt16(0x7F1C);
  }
  if (tls12) message.WriteInt16(0x0303);
}

void TTLSSupportedVersionsExtension::Parse(THandshakeMessage& message) {
  // A client reads a single version, and only TLS 1.3 can be chosen this way. SelectedVersion is
  // set after the check, so a refused code leaves it alone.
  if (ConnectionEnd == TQbSSLConnectionEnd::ceClient) {
    const uint16_t v = message.ReadInt16();
    if (v != 0x0304 && v != 0x7F1C) WrongData();
    SelectedVersion = TQbSSLProtocol::spTls13;
    return;
  }
  Versions = TQbSSLProtocols();
  const int32_t count = ReadPairsLength(ReadLength8(message)) / 2;
  for (int32_t i = 0; i < count; ++i) {
    // Both bytes are read before the test, so a skipped entry still uses up its two bytes and the
    // next one starts at the right place.
    const uint8_t major = message.ReadInt8();
    const uint8_t minor = message.ReadInt8();
    // Passes over entries outside the 3.x range, such as GREASE codes or 7F 1C.
    if (major != 3) continue;
    // The minor number is one above the usual TLS 1.x name: 03 04 is TLS 1.3 and 03 01 is TLS 1.0.
    if (minor == 4) Versions.Include(TQbSSLProtocol::spTls13);
    if (minor == 3) Versions.Include(TQbSSLProtocol::spTls12);
    if (minor == 2) Versions.Include(TQbSSLProtocol::spTls11);
    if (minor == 1) Versions.Include(TQbSSLProtocol::spTls1);
  }
}

// ---------------------------------------------------------------- psk_key_exchange_modes

void TTLSPskKeyExchangeModesExtension::Encode(THandshakeMessage& message) {
  const bool only = Modes.Contains(TQbPskKeyExchangeMode::kemPskOnly);
  const bool ecdhe = Modes.Contains(TQbPskKeyExchangeMode::kemPskWithECDHE);
  if (only && ecdhe) {
    // Both modes give the body 02 00 01: length 2, then PSK alone, then PSK with ECDHE. A single
    // mode gives 01 00 or 01 01, and an empty set is written like PSK alone.
    message.WriteBuf8({0, 1});
  } else {
    message.WriteBuf8({static_cast<uint8_t>(ecdhe ? 1 : 0)});
  }
}

void TTLSPskKeyExchangeModesExtension::Parse(THandshakeMessage& message) {
  Modes = TQbPskKeyExchangeModes();
  if (message.RestCount() == 0) return;
  const int32_t count = ReadLength8(message);
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t b = message.ReadInt8();
    // The two known modes are 0 and 1; others are ignored.
    if (b <= 1) Modes.Include(static_cast<TQbPskKeyExchangeMode>(b));
  }
}

// ---------------------------------------------------------------- pre_shared_key

void TQbNewSessionTicketExt::AssignTo(TPersistent& dest) const {
  // The extensions are copied only if the target can hold them. A plain TQbNewSessionTicket still
  // gets the base fields through the call at the end.
  if (auto* d = dynamic_cast<TQbNewSessionTicketExt*>(&dest)) {
    if (d == this) return;
    d->Extensions.Assign(Extensions);
  }
  TQbNewSessionTicket::AssignTo(dest);
}

// Written by hand because Tickets is a list of owned objects that goes through its own Assign. As
// in AssignByCopy, the classes must match exactly.
void TTLSPreSharedKeyExtension::AssignTo(TPersistent& dest) const {
  auto* d = dynamic_cast<TTLSPreSharedKeyExtension*>(&dest);
  if (!d || d->ClassType() != ClassType()) {
    TPersistent::AssignTo(dest);
    return;
  }
  if (d == this) return;
  d->ConnectionEnd = ConnectionEnd;
  d->Tickets.Assign(Tickets);
  d->SelectedIdentity = SelectedIdentity;
  d->HashAlgorithm = HashAlgorithm;
}

// The list owns a copy, so the caller keeps its ticket and may change or free it. NewInstance
// leaves the choice of the copy's class to the ticket.
void TTLSPreSharedKeyExtension::Add(const TQbNewSessionTicket& ticket) {
  std::unique_ptr<TQbNewSessionTicket> copy = ticket.NewInstance();
  copy->Assign(ticket);
  Tickets.Add(std::move(copy));
}

// A server answers with the index of the identity it accepted. A client writes two lists that must
// match entry by entry: the identities (ticket and disguised age), then the binders. HashAlgorithm
// sizes all the binders, so it has to be set before the call.
void TTLSPreSharedKeyExtension::Encode(THandshakeMessage& message) {
  if (ConnectionEnd == TQbSSLConnectionEnd::ceServer) {
    message.WriteInt16(SelectedIdentity);
    return;
  }
  const uint32_t now = GetUnixTime();
  // All the ages are worked out before the first byte is written, so an expired ticket raises with
  // the message still untouched.
  std::vector<uint32_t> ages;
  for (int32_t i = 0; i < Tickets.Count(); ++i) {
    const TQbNewSessionTicket* t = Tickets.Items(i);
    // The subtraction is unsigned. A ticket created one second ahead of the clock gets the age
    // 4294967295 and so counts as expired, short of a lifetime that large. An age equal to the
    // lifetime still passes.
    const uint32_t age = now - t->CreateTime;
    if (t->Lifetime < age) RaiseQbError(TQbErrorCode::seSesionTicketTimeExpired);
    ages.push_back(age);
  }
  const int32_t hashSize = CipherFactory::GetHashSize(HashAlgorithm);
  const int32_t identitiesAt = message.WriteInt16(0);
  for (int32_t i = 0; i < Tickets.Count(); ++i) {
    const TQbNewSessionTicket* t = Tickets.Items(i);
    message.WriteBuf16(t->Ticket);
    // The age goes out in milliseconds with AgeAdd added modulo 2^32, as RFC 8446 asks. Three
    // seconds and an AgeAdd of 0xFFFFFFFF give 2999, so the wrap is intended.
    message.WriteInt32(ages[static_cast<size_t>(i)] * 1000u + t->AgeAdd);
  }
  const int32_t identities = message.WriteOffset - identitiesAt - 2;
  if (identities > 0xFFFF) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  message.WriteInt16ByOffset(static_cast<uint16_t>(identities), identitiesAt);
  // A binder is one length byte and a hash. Two tickets with SHA-256 give 2 * 33 = 66.
  const int32_t binders = Tickets.Count() * (hashSize + 1);
  if (binders > 0xFFFF || hashSize > 0xFF) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  message.WriteInt16(static_cast<uint16_t>(binders));
  // The zeros hold the place of the binders. A real binder covers the hello up to this list,
  // including lengths that already count the binders, so it can be computed only after the rest is
  // laid out in its final size.
  for (int32_t i = 0; i < Tickets.Count(); ++i) message.WriteBuf8(TBytes(static_cast<size_t>(hashSize), 0));
}

// A client reads the index the server chose. A server rebuilds the tickets from the identities and
// then attaches the binders by position.
void TTLSPreSharedKeyExtension::Parse(THandshakeMessage& message) {
  if (ConnectionEnd == TQbSSLConnectionEnd::ceClient) {
    SelectedIdentity = message.ReadInt16();
    return;
  }
  Tickets.Clear();
  int32_t left = ReadLength16(message);
  while (left > 0) {
    auto ticket = std::make_unique<TQbNewSessionTicketExt>();
    // The list takes the ticket over at once, and t stays usable because the object itself does
    // not move.
    TQbNewSessionTicketExt* t = ticket.get();
    Tickets.Add(std::move(ticket));
    const int32_t length = ReadLength16(message);
    t->Ticket = message.Read(length);
    // What arrives here is the disguised age in milliseconds, stored as sent. After Parse,
    // Lifetime is therefore not a lifetime in seconds.
    t->Lifetime = message.ReadInt32();
    // The 6 is the two length bytes and the four bytes of the age: a ticket of 32 bytes uses 38.
    left -= length + 6;
  }
  if (left != 0) RaiseQbError(TQbErrorCode::seInvalidMessage);
  left = ReadLength16(message);
  int32_t binder = 0;
  while (left > 0) {
    // One binder per identity, in the same order.
    if (binder >= Tickets.Count()) WrongData();
    const int32_t length = ReadLength8(message);
    Tickets.Items(binder++)->PskBinder = message.Read(length);
    left -= length + 1;
  }
  if (left != 0) RaiseQbError(TQbErrorCode::seInvalidMessage);
  // The loop catches too many binders, and this line catches too few.
  if (binder != Tickets.Count()) WrongData();
}

// ---------------------------------------------------------------- early_data, cookie

void TTLSEarlyDataExtension::Encode(THandshakeMessage& message) {
  // A zero size gives an empty body, the form used in a hello; the four-byte form carries a size
  // limit. Parse accepts just these two lengths.
  if (MaxEarlyDataSize != 0) message.WriteInt32(MaxEarlyDataSize);
}

void TTLSEarlyDataExtension::Parse(THandshakeMessage& message) {
  if (message.RestCount() == 4) {
    MaxEarlyDataSize = message.ReadInt32();
  } else if (message.RestCount() == 0) {
    MaxEarlyDataSize = 0;
  } else {
    WrongData();
  }
}

void TTLSCookieExtension::Encode(THandshakeMessage& message) { message.WriteBuf16(Cookie); }

void TTLSCookieExtension::Parse(THandshakeMessage& message) { Cookie = message.Read(ReadLength16(message)); }

// ---------------------------------------------------------------- key_share

TQbKeyShareEntry::TQbKeyShareEntry() = default;
// Destroying the unique_ptr members needs the complete key, point and integer classes, which the
// headers included here bring in.
TQbKeyShareEntry::~TQbKeyShareEntry() = default;
TQbKeyShareEntry::TQbKeyShareEntry(TQbKeyShareEntry&&) noexcept = default;
TQbKeyShareEntry& TQbKeyShareEntry::operator=(TQbKeyShareEntry&&) noexcept = default;

namespace {

bool IsFiniteField(TQbKExNamedGroupType g) { return static_cast<int>(g) >= QbFirstFiniteFieldGroup; }

// Valid only for a group that passes IsFiniteField; a curve would give a negative number.
const TBigInteger& GroupPrime(TQbKExNamedGroupType g) {
  return FFDHE_PRIME(static_cast<TQbFiniteFieldGroupType>(static_cast<int>(g) - QbFirstFiniteFieldGroup));
}

// Rounded up to whole bytes: 2048 bits give 256, and 2049 would give 257.
int32_t PrimeBytes(const TBigInteger& p) { return (p.BitCount() + 7) / 8; }

std::unique_ptr<TQbKey> NewECKey(TQbECName curve) {
  if (static_cast<int>(curve) >= QbECNameCount) RaiseQbError(TQbErrorCode::seInvalidEllipticCurveName);
  auto key = std::make_unique<TQbKey>();
  key->GenerateEC(curve);
  key->CheckReady();
  return key;
}

// Fills the entry with a fresh key pair and replaces any PublicDHY it held, including one received
// from a peer.
void NewDHKey(TQbKeyShareEntry& e) {
  const TBigInteger& p = GroupPrime(e.Group);
  // BitCount / 16 bytes make an exponent of half the prime's bits: 128 bytes, or 1024 bits, for a
  // 2048-bit prime.
  TBytes x(static_cast<size_t>(p.BitCount() / 16));
  SystemRandomBytes(x.data(), x.size());
  e.PrivateDHX = std::make_unique<TBigInteger>(x);
  // The buffer holds the private exponent, so it is overwritten once the big integer has its
  // value.
  std::fill(x.begin(), x.end(), 0);
  // The public value is Y = g^x mod p.
  e.PublicDHY = std::make_unique<TBigInteger>(FFDHE_G().ModPow(*e.PrivateDHX, p));
}

}  // namespace

// Goes through Clear so that the private exponents are zeroed before their memory is released.
TTLSKeyShareExtension::~TTLSKeyShareExtension() { Clear(); }

// The entries own their keys through unique_ptr, so each one is rebuilt with copies of its own and
// the two objects share nothing from them.
void TTLSKeyShareExtension::AssignTo(TPersistent& dest) const {
  auto* d = dynamic_cast<TTLSKeyShareExtension*>(&dest);
  if (!d || d->ClassType() != ClassType()) {
    TPersistent::AssignTo(dest);
    return;
  }
  if (d == this) return;
  d->Clear();
  d->ConnectionEnd = ConnectionEnd;
  d->IsHelloRetryRequest = IsHelloRetryRequest;
  d->Grease = Grease;
  for (const TQbKeyShareEntry& s : FEntries) {
    TQbKeyShareEntry e;
    e.Group = s.Group;
    if (s.PrivateECKey) {
      e.PrivateECKey = std::make_unique<TQbKey>();
      e.PrivateECKey->Assign(*s.PrivateECKey);
    }
    // A new point comes from the curve of the copied key, so the key has to be copied first. An
    // entry that has a point but no key is copied without the point.
    if (s.PublicECPoint && e.PrivateECKey && e.PrivateECKey->ECData().ECCryptography) {
      e.PublicECPoint = e.PrivateECKey->ECData().ECCryptography->NewPublicPoint();
      e.PublicECPoint->Assign(s.PublicECPoint.get());
    }
    if (s.PrivateDHX) e.PrivateDHX = std::make_unique<TBigInteger>(*s.PrivateDHX);
    if (s.PublicDHY) e.PublicDHY = std::make_unique<TBigInteger>(*s.PublicDHY);
    d->FEntries.push_back(std::move(e));
  }
}

bool TTLSKeyShareExtension::Contains(TQbKExNamedGroupType group) const {
  for (const TQbKeyShareEntry& e : FEntries)
    if (e.Group == group) return true;
  return false;
}

void TTLSKeyShareExtension::Add(TQbECName curve) {
  const auto group = static_cast<TQbKExNamedGroupType>(curve);
  if (static_cast<int>(curve) >= QbECNameCount) RaiseQbError(TQbErrorCode::seInvalidEllipticCurveName);
  // Checked before the key is made, which is the costly part. The entry joins the list only once
  // its key exists, so a failure leaves the list unchanged.
  if (Contains(group)) RaiseQbError(TQbErrorCode::seDuplicateKExNamedGroup);
  TQbKeyShareEntry e;
  e.Group = group;
  e.PrivateECKey = NewECKey(curve);
  FEntries.push_back(std::move(e));
}

void TTLSKeyShareExtension::Add(TQbFiniteFieldGroupType group) {
  const auto g = static_cast<TQbKExNamedGroupType>(static_cast<int>(group) + QbFirstFiniteFieldGroup);
  if (static_cast<int>(g) >= QbKExNamedGroupCount) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  if (Contains(g)) RaiseQbError(TQbErrorCode::seDuplicateKExNamedGroup);
  TQbKeyShareEntry e;
  e.Group = g;
  NewDHKey(e);
  FEntries.push_back(std::move(e));
}

// Undoes the shift of the shared enumeration and passes on to the overload for the kind of group,
// which does the range and duplicate checks.
void TTLSKeyShareExtension::Add(TQbKExNamedGroupType group) {
  if (IsFiniteField(group))
    Add(static_cast<TQbFiniteFieldGroupType>(static_cast<int>(group) - QbFirstFiniteFieldGroup));
  else
    Add(static_cast<TQbECName>(group));
}

void TTLSKeyShareExtension::Clear() {
  for (TQbKeyShareEntry& e : FEntries) {
    // The private exponent is zeroed before the entry is destroyed.
    if (e.PrivateDHX) e.PrivateDHX->SetToZero();
  }
  FEntries.clear();
  Grease = TQbGreaseType::gtNone;
}

const TQbKeyShareEntry& TTLSKeyShareExtension::Entry(int32_t index) const {
  if (index < 0 || index >= Count()) ListIndexError(index);
  return FEntries[static_cast<size_t>(index)];
}

// This getter and the ones below rely on Entry for the range check. The pointers still belong to
// the entry: they are null where its field was not filled, and they must not be used after Clear.
TQbKExNamedGroupType TTLSKeyShareExtension::GetKExNamedGroup(int32_t index) const { return Entry(index).Group; }
TQbKey* TTLSKeyShareExtension::GetPrivateECKeys(int32_t index) const { return Entry(index).PrivateECKey.get(); }
TQbCustomECPoint* TTLSKeyShareExtension::GetPublicECPoints(int32_t index) const {
  return Entry(index).PublicECPoint.get();
}
TBigInteger* TTLSKeyShareExtension::GetPrivateDHXs(int32_t index) const { return Entry(index).PrivateDHX.get(); }
TBigInteger* TTLSKeyShareExtension::GetPublicDHYs(int32_t index) const { return Entry(index).PublicDHY.get(); }

// Returns our own public value, making a key pair if the entry lacks one. A finite-field entry
// parsed from a peer has Y but no private exponent, so this call replaces the peer's Y with ours.
// Whoever needs the peer's value must take it from PublicDHY beforehand.
TBytes TTLSKeyShareExtension::GetKeyExchange(int32_t index) {
  // Called for its range check alone; the entry is then fetched again in a form that can be
  // changed.
  Entry(index);
  TQbKeyShareEntry& e = FEntries[static_cast<size_t>(index)];
  if (IsFiniteField(e.Group)) {
    if (!e.PrivateDHX || !e.PublicDHY) NewDHKey(e);
    // Written in the full width of the prime, 256 bytes for 2048 bits, because Parse demands
    // exactly that length.
    return e.PublicDHY->GetBytes(PrimeBytes(GroupPrime(e.Group)));
  }
  // For a parsed curve entry the key is already there and is ours; the peer's point sits apart in
  // PublicECPoint.
  if (!e.PrivateECKey) e.PrivateECKey = NewECKey(static_cast<TQbECName>(e.Group));
  const TQbECData& data = e.PrivateECKey->ECData();
  return data.ECCryptography->EncodePointToOctetString(data.PublicPoint.get());
}

// A client writes a list with its length in front. A server writes at most one entry and no list
// length, and for a HelloRetryRequest just the group code.
void TTLSKeyShareExtension::Encode(THandshakeMessage& message) {
  const bool server = ConnectionEnd == TQbSSLConnectionEnd::ceServer;
  const int32_t count = server ? std::min<int32_t>(Count(), 1) : Count();
  // The keys are gathered first, because the list length in front depends on their sizes and a
  // missing key is generated on the way.
  std::vector<TBytes> keys(static_cast<size_t>(count));
  if (!IsHelloRetryRequest)
    for (int32_t i = 0; i < count; ++i) keys[static_cast<size_t>(i)] = GetKeyExchange(i);
  if (!server) {
    // An entry costs four bytes besides its key: the group code and the key length. One x25519
    // share of 32 bytes gives 36.
    size_t length = 4u * static_cast<size_t>(count);
    for (const TBytes& k : keys) length += k.size();
    // The GREASE entry written below takes 2 + 2 + 1 bytes: code, key length and a one-byte key.
    if (Grease != TQbGreaseType::gtNone) length += 5;
    if (length > 0xFFFF) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
    message.WriteInt16(static_cast<uint16_t>(length));
    if (Grease != TQbGreaseType::gtNone) {
      message.WriteInt16(GREASE_CODES[static_cast<size_t>(Grease)]);
      message.WriteBuf16({0});
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    message.WriteInt16(KEX_NAMED_GROUP_CODES[static_cast<size_t>(FEntries[static_cast<size_t>(i)].Group)]);
    if (!IsHelloRetryRequest) message.WriteBuf16(keys[static_cast<size_t>(i)]);
  }
}

// Entries are read up to end, which is the end of the announced list on a server and the end of
// the message data on a client. Keys are checked before their entry is stored. A stored entry then
// holds the peer's public value, and for a curve also a new key pair of ours.
void TTLSKeyShareExtension::Parse(THandshakeMessage& message) {
  Clear();
  if (message.RestCount() == 0) return;
  const bool server = ConnectionEnd == TQbSSLConnectionEnd::ceServer;
  int32_t end = message.WriteOffset;
  if (server) {
    const int32_t length = ReadLength16(message);
    if (length > message.RestCount()) RaiseQbError(TQbErrorCode::seInvalidMessage);
    end = message.ReadOffset + length;
  }
  // One leftover byte still enters the loop. The two-byte read then goes past end, so the
  // comparison after the loop refuses the message if the read itself does not.
  while (end - message.ReadOffset >= 1) {
    const uint16_t code = message.ReadInt16();
    TQbKExNamedGroupType group;
    bool usable = TCipherSuites::ToKExNamedGroup(code, group);
    // Two or more bytes after the code mean that a key length follows.
    const bool hasKey = end - message.ReadOffset > 1;
    // A server skips the groups it does not know (GREASE among them); a
    // client offered only its own, and a HelloRetryRequest names a group
    // without a key.
    if (!usable) {
      if (!server) RaiseQbError(TQbErrorCode::seInvalidEllipticCurveName);
      if (hasKey) message.SkipRead(ReadLength16(message));
      continue;
    }
    if (Contains(group)) RaiseQbError(TQbErrorCode::seDuplicateKExNamedGroup);
    TQbKeyShareEntry e;
    e.Group = group;
    if (hasKey) {
      const int32_t length = ReadLength16(message);
      // Measured against end, not the whole message, so a key cannot run on into what follows the
      // list.
      if (length > end - message.ReadOffset) WrongData();
      const TBytes key = message.Read(length);
      if (IsFiniteField(group)) {
        const TBigInteger& p = GroupPrime(group);
        // The key must be as wide as the prime, leading zeros included: exactly 256 bytes for a
        // 2048-bit group.
        if (length != PrimeBytes(p)) WrongData();
        auto y = std::make_unique<TBigInteger>(key);
        // 1 < Y < p - 1 (RFC 7919 section 5.1).
        if (!y->Greater(TBigInteger(1)) || !y->Less(p.Minus(1))) WrongData();
        e.PublicDHY = std::move(y);
      } else {
        // Our own key pair on the peer's curve is made right away. It supplies the curve that
        // decodes the peer's point, and GetKeyExchange later sends its public half.
        e.PrivateECKey = NewECKey(static_cast<TQbECName>(group));
        // Size is the byte width of one coordinate, so with 32 an uncompressed point has 1 + 2 *
        // 32 = 65 bytes and starts with 4.
        TQbCustomECCryptography& curve = *e.PrivateECKey->ECData().ECCryptography;
        // Key shares carry uncompressed points only (RFC 8446 section 4.2.8.2);
        // the decoder refuses points off the curve or outside its subgroup.
        if (group != TQbKExNamedGroupType::kex_x25519 && (length != 1 + 2 * curve.Size || key[0] != 4))
          RaiseQbError(TQbErrorCode::seWrongECPointFormat);
        e.PublicECPoint = curve.DecodePointFromOctetString(key, 0, length);
        if (!e.PublicECPoint) RaiseQbError(TQbErrorCode::seWrongECPointFormat);
      }
    }
    FEntries.push_back(std::move(e));
  }
  // Catches a last entry that went past end.
  if (message.ReadOffset != end) RaiseQbError(TQbErrorCode::seInvalidMessage);
  // A server picks one group, so a client accepts exactly one entry; an empty body has already
  // returned above with none.
  if (!server && Count() != 1) RaiseQbError(TQbErrorCode::seInvalidEllipticCurveName);
}

}  // namespace ombrix
