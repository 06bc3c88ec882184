/*
 * Runs the server side of an SSL/TLS handshake, from SSL 3.0 to TLS 1.3. An incoming message is
 * checked for its place in the sequence by Allowed, parsed and validated by
 * InternalProcessMessage, then answered by ReplyToMessage. The ClientHello settles version,
 * ticket, suite and compression in that order, since each choice depends on the earlier ones. Up
 * to TLS 1.2 the key exchange waits for ClientKeyExchange; in TLS 1.3 it finishes within the reply
 * to the ClientHello. Flags such as IsResumption, HelloRetryRequestSent and
 * FClientCertificateRequested carry decisions between messages, and ResponseFinished resets the
 * per-handshake state.
 */
#include "security/tls/QbServerHandshakeLayer.h"

#include <algorithm>
#include <cstring>

#include "security/crypto/QbBigInteger.h"
#include "security/crypto/QbConstTime.h"
#include "security/crypto/QbRandom.h"
#include "security/crypto/QbUtils.h"
#include "security/pki/KelvaneCertificate.h"
#include "security/pki/KelvaneEC.h"
#include "security/pki/KelvaneKey.h"
#include "security/tls/QbCipherSuites.h"
#include "security/tls/QbHelloExtensions.h"
#include "security/tls/QbLayersProtocol.h"
#include "security/tls/QbLayersTls13.h"

namespace ombrix {

namespace {
using H = TQbHandshakeType;
using A = TQbAlertDescription;
using E = TQbErrorCode;
using P = TQbSSLProtocol;

// Suite families by position in the suite enumeration.
int Ordinal(TQbSSLCipherAlgorithm suite) { return static_cast<int>(suite); }
// These ranges rest on the order of the enumeration, so a suite inserted in the middle shifts
// them. Ordinals 17 to 25 match none of the tests: they take the finite-field branch of the key
// exchange, signed with an RSA key. Ordinals 35 to 43 count both as ECDHE and as ECDSA.
bool IsAnonymous(TQbSSLCipherAlgorithm s) { return Ordinal(s) >= 1 && Ordinal(s) <= 6; }
bool IsRSAExchange(TQbSSLCipherAlgorithm s) { return Ordinal(s) >= 7 && Ordinal(s) <= 16; }
bool IsECDHE(TQbSSLCipherAlgorithm s) { return Ordinal(s) >= 26 && Ordinal(s) <= 43; }
bool IsECDSASuite(TQbSSLCipherAlgorithm s) { return Ordinal(s) >= 35 && Ordinal(s) <= 43; }
bool IsTls13Suite(TQbSSLCipherAlgorithm s) { return Ordinal(s) >= 44; }

// Group numbers below QbFirstFiniteFieldGroup are treated as elliptic curves. Subtracting that
// constant from a finite-field group gives its TQbFiniteFieldGroupType, so both enumerations must
// keep the same order.
bool IsFiniteField(TQbKExNamedGroupType g) { return static_cast<int>(g) >= QbFirstFiniteFieldGroup; }

// The cipher-suite value that stands for an empty renegotiation_info (RFC 5746).
constexpr uint16_t kRenegotiationSCSV = 0x00FF;

// The zeroing has to come before clear(), which sets the size to 0 but leaves the old bytes in the
// buffer.
void Wipe(TBytes& bytes) {
  ct::SecureZero(bytes.data(), bytes.size());
  bytes.clear();
}
}  // namespace

TServerHandshakeLayer::TServerHandshakeLayer(TRecordLayer& recordLayer, TQbSecurityOptions& options)
    : TCustomHandshakeLayer(recordLayer, options),
      FTicketSession(std::make_unique<TQbSSLSessionInfo>()),
      FCertificateList(std::make_unique<TQbCertificateList>(nullptr)) {}

// Zeroes key material that an unfinished handshake left behind. During destruction the call
// resolves to this class's version, which also runs the base class's one.
TServerHandshakeLayer::~TServerHandshakeLayer() {
  ClearKeyExchangeInfo();
}

// The descriptor is a function-local static, built on the first call, so its address stays the
// same and can be compared or kept.
THandshakeLayerClassRef TServerHandshakeLayer::ClassRef() {
  static const THandshakeLayerClass cls{"TServerHandshakeLayer",
                                        [](TRecordLayer& layer, TQbSecurityOptions& options) {
                                          return std::unique_ptr<THandshakeLayer>(
                                              new TServerHandshakeLayer(layer, options));
                                        }};
  return &cls;
}

// A server has no ClientHello to send, so a call here is a programming error and raises.
void TServerHandshakeLayer::MakeClientHelloMessage() { RaiseQbError(E::seInvalidOperation); }

// Runs at the end of each completed handshake and on destruction. The pointers may already be
// null: ProcessClientKeyExchange drops FDHPrivate as soon as it has been used.
void TServerHandshakeLayer::ClearKeyExchangeInfo() {
  TCustomHandshakeLayer::ClearKeyExchangeInfo();
  // Releasing the number would not erase it, so its value is overwritten first.
  if (FDHPrivate) FDHPrivate->SetToZero();
  FDHPrime.reset();
  FDHGenerator.reset();
  FDHPrivate.reset();
  FECKey.reset();
  Wipe(FPreMasterSecret);
}

// ---------------------------------------------------------------- own certificate

void TServerHandshakeLayer::LoadOwnCertificates() {
  // The list is rebuilt for each ClientHello. With no callback it stays empty, and then
  // SuiteFitsCertificate accepts anonymous suites alone.
  FCertificateList->Clear();
  if (!Options().OnCertificateRequest) return;
  std::vector<TQbCertificate*> chosen;
  Options().OnCertificateRequest(this, nullptr, chosen);
  CopyCertificatesWithKeys(chosen, *FCertificateList);
}

// The first entry of the list is the server's identity, and it counts only with a private key.
// Null means that nothing can be signed or decrypted. The pointer comes from FCertificateList, so
// do not keep it across LoadOwnCertificates, which clears that list.
TQbCertificate* TServerHandshakeLayer::OwnCertificate() {
  if (FCertificateList->GetCount() == 0) return nullptr;
  TQbCertificate* certificate = FCertificateList->GetCertificate(0);
  TQbKey* key = certificate->GetKey();
  return key && key->GetIsPrivate() ? certificate : nullptr;
}

// Tells whether the server can prove its identity under a suite. A TLS 1.3 suite names no
// signature algorithm, so an RSA and an EC key both fit; an older suite needs an EC key if it is
// an ECDSA one and an RSA key otherwise.
bool TServerHandshakeLayer::SuiteFitsCertificate(TQbSSLCipherAlgorithm suite) {
  if (IsAnonymous(suite)) return true;
  TQbCertificate* own = OwnCertificate();
  if (!own) return false;
  const TQbAsymmetricAlgorithm algorithm = own->GetKey()->GetAlgorithm();
  if (IsTls13Suite(suite))
    return algorithm == TQbAsymmetricAlgorithm::aaRSA || algorithm == TQbAsymmetricAlgorithm::aaEC;
  if (!IsECDSASuite(suite)) return algorithm == TQbAsymmetricAlgorithm::aaRSA;
  if (algorithm != TQbAsymmetricAlgorithm::aaEC) return false;
  // The certificate's curve must be one the client named (RFC 8422 section 5.1).
  auto* groups = Options().ClientHelloExtensions->Find<TTLSSupportedGroupsExtension>();
  // A client that sent no group list has set no limit on the curve.
  if (!groups) return true;
  // The cast needs TQbECName and TQbKExNamedGroupType to number the curves alike;
  // MakeServerKeyExchangeMessage relies on the same match in the other direction.
  const auto curve = static_cast<TQbKExNamedGroupType>(own->GetKey()->ECData().ECName);
  for (int32_t i = 0; i < groups->Count(); ++i)
    if (groups->GetKExNamedGroup(i) == curve) return true;
  return false;
}

// ---------------------------------------------------------------- dispatch

bool TServerHandshakeLayer::AllowedTls13(TQbHandshakeType type) {
  const H last = LastMessage();
  // Once the handshake is done a ClientHello is refused too, as TLS 1.3 has no renegotiation.
  if (FHandshakeDone) return type == H::htKeyUpdate;
  // A resumed handshake is authenticated by its ticket, and ResponseClientHelloTls13 sends no
  // CertificateRequest for it.
  const bool certificateExpected = FClientCertificateRequested && !IsResumption;
  switch (type) {
    case H::htClientHello: return last == H::htClientHello && HelloRetryRequestSent;
    case H::htCertificate: return last == H::htClientHello && certificateExpected && !HelloRetryRequestSent;
    case H::htCertificateVerify: return last == H::htCertificate && PeerCertificateReceived;
    case H::htFinished:
      // After a HelloRetryRequest the client owes a new ClientHello; nothing else may take its
      // place.
      if (HelloRetryRequestSent) return false;
      if (!certificateExpected) return last == H::htClientHello;
      // With no peer certificate received there is no key to check a signature with, so Finished
      // follows Certificate directly. With one, CertificateVerify cannot be left out.
      return last == (PeerCertificateReceived ? H::htCertificateVerify : H::htCertificate);
    default: return false;
  }
}

// Decides whether a message may come now. Up to TLS 1.2 the client's order is ClientHello,
// Certificate if requested, ClientKeyExchange, CertificateVerify if a certificate came,
// ChangeCipherSpec, Finished.
bool TServerHandshakeLayer::Allowed(TQbHandshakeType type) {
  const H last = LastMessage();
  if (type == H::htClientHello && last == H::htNothing) return true;
  // The TLS 1.3 rules apply once ProcessClientHello has set ProtocolFixed; before that the
  // protocol value is not yet the outcome of a negotiation.
  if (GetProtocol() == P::spTls13 && ProtocolFixed) return AllowedTls13(type);
  switch (type) {
    // A new handshake on a completed one (taken up only when allowed).
    case H::htClientHello: return last == H::htFinished && !RecordLayer().GetIsNegotiating();
    case H::htCertificate: return last == H::htClientHello && FClientCertificateRequested && !IsResumption;
    case H::htClientKeyExchange:
      // A resumed session already has its master secret, so there is no key exchange to accept.
      if (IsResumption) return false;
      // A requested Certificate message cannot be skipped, even by a client that has no
      // certificate to give.
      return last == (FClientCertificateRequested ? H::htCertificate : H::htClientHello);
    case H::htCertificateVerify: return last == H::htClientKeyExchange && PeerCertificateReceived;
    case H::htFinished: return last == H::htChangeCipherSpec;
    default: return false;
  }
}

// Parses and checks a message without answering it; the answer is left to ReplyToMessage.
void TServerHandshakeLayer::InternalProcessMessage(THandshakeMessage& message) {
  const H type = message.HandshakeType;
  FIgnoredHello = false;
  switch (type) {
    case H::htClientHello:
      // A client's new handshake is taken up only when allowed, or when
      // this side asked for it.
      if (FCompletedHandshakes.load() > 0 && !RenegotiationRequested && !Options().AllowRenegotiationByClient) {
        // An unwanted ClientHello raises no alert: it is left unread and the connection goes on.
        // The flag tells ReplyToMessage to undo its traces. A first handshake never gets here,
        // since FCompletedHandshakes is still 0.
        FIgnoredHello = true;
        return;
      }
      ProcessClientHello(message);
      break;
    case H::htCertificate:
      ProcessCertificate(message);
      break;
    case H::htCertificateVerify: Service().VerifyCertificateMessage(message, PeerCertificate()); break;
    case H::htClientKeyExchange: ProcessClientKeyExchange(message); break;
    case H::htFinished: ProcessFinished(message); break;
    case H::htKeyUpdate: ProcessKeyUpdate(message); break;
    default: SendAlert(A::adUnexpectedMessage, E::seUnexpectedPacketType);
  }
}

// Second half of the handling, for messages that passed InternalProcessMessage. Types without a
// case, such as Certificate, need no answer.
void TServerHandshakeLayer::ReplyToMessage(TQbHandshakeType type) {
  switch (type) {
    case H::htClientHello:
      if (FIgnoredHello) {
        // Nothing of it stays.
        FIgnoredHello = false;
        // The refused ClientHello must not count in the hash of a later handshake. Setting the
        // last message back to Finished lets Allowed accept another ClientHello.
        Service().TruncateTranscript(0);
        SetLastMessage(H::htFinished);
        return;
      }
      ResponseClientHello();
      break;
    case H::htClientKeyExchange:
      // The extended master secret (RFC 7627) is computed over the handshake messages up to and
      // including ClientKeyExchange, so the derivation has to wait until that message is complete.
      // The premaster secret is wiped straight after its one use.
      Service().MakeMasterSecret(FPreMasterSecret);
      Wipe(FPreMasterSecret);
      break;
    case H::htFinished: ResponseFinished(); break;
    case H::htKeyUpdate:
      if (KeyUpdateRequested) {
        // Cleared before the answer goes out, so that one request brings one KeyUpdate in return.
        KeyUpdateRequested = false;
        MakeKeyUpdateMessage(false);
      }
      break;
    default: break;
  }
}

void TServerHandshakeLayer::MakeHelloRequestMessage() {
  // Only a client that binds the new handshake to this one (RFC 5746).
  TTLSHelloExtensions* own = Options().ServerHelloExtensions;
  auto* info = own ? own->Find<TTLSRenegotiationIndicationExtension>() : nullptr;
  if (!info || !info->SecureRenegotiation) {
    // If the flag stayed set, a later ClientHello from the client would pass as one this side had
    // asked for.
    RenegotiationRequested = false;
    RaiseQbError(E::seRenegotiationDenied);
  }
  OutMessage.Init(H::htHelloRequest);
  OutMessage.Complete();
  RecordLayer().EncryptAndStoreMessage(OutMessage);
}

// ---------------------------------------------------------------- ClientHello

void TServerHandshakeLayer::ProcessClientHello(THandshakeMessage& message) {
  TTLSHelloExtensions* received = Options().ClientHelloExtensions;
  TTLSHelloExtensions* own = Options().ServerHelloExtensions;
  if (!received || !own) RaiseQbError(E::seInvalidInputArgs);
  const bool retry = HelloRetryRequestSent;
  const bool renegotiating = FCompletedHandshakes.load() > 0;
  // Stays true through the second ClientHello and is dropped when another handshake starts.
  if (!retry) HelloRetried = false;
  RecordLayer().SetIsNegotiating(true);
  RenegotiationRequested = false;
  FinishedSent = false;
  PeerCertificateReceived = false;
  IsResumption = false;
  TQbSSLSessionInfo& session = *SessionInfo();
  // Remembered now because SelectCipherSuite overwrites it; a renegotiation compares the two
  // below.
  const TQbSSLCipherAlgorithm previousSuite = session.CipherAlgorithm;

  TQbSSLVersionRec version;
  version.Major = message.ReadInt8();
  version.Minor = message.ReadInt8();
  if (version.Major < 3) SendAlert(A::adProtocolVersion, E::seNotAgreeOnProtocol);
  // A first value only: a supported_versions extension replaces it in WalkClientExtensions.
  FClientVersion = TQbSSLVersionHelper::GetProtocol(version);
  // The client's random fills bytes 0 to 31; MakeServerHelloMessage puts the server's into 32 to
  // 63.
  message.ReadTo(Random, 0, 32);
  const int32_t idLength = message.ReadInt8();
  if (idLength > 32) SendAlert(A::adDecodeError, E::seInvalidMessage);
  const TBytes sessionId = message.Read(idLength);
  // The second ClientHello after a HelloRetryRequest keeps the session id.
  if (retry && sessionId != FClientSessionId) SendAlert(A::adIllegalParameter, E::seIllegalSessionIDParameter);
  // Kept for two uses: the comparison after a retry and the echo in ServerHello.
  FClientSessionId = sessionId;

  const int32_t suitesLength = message.ReadInt16();
  if (suitesLength == 0 || suitesLength % 2 != 0 || suitesLength > message.RestCount())
    SendAlert(A::adDecodeError, E::seInvalidMessage);
  FClientSuites.clear();
  FRenegotiationSCSV = false;
  for (int32_t i = 0; i < suitesLength / 2; ++i) {
    const uint16_t code = message.ReadInt16();
    if (code == kRenegotiationSCSV) FRenegotiationSCSV = true;
    const TQbSSLCipherAlgorithm suite = TCipherSuites::ToCipherAlgorithm(code);
    // Unknown codes are passed over, not refused, so a client may offer suites this side does not
    // have. The client's order is kept, as SelectCipherSuite goes by it.
    if (suite != TQbSSLCipherAlgorithm::caNone) FClientSuites.push_back(suite);
  }
  const int32_t methods = message.ReadInt8();
  if (methods == 0 || methods > message.RestCount()) SendAlert(A::adDecodeError, E::seInvalidMessage);
  FClientOffersNull = FClientOffersDeflate = FClientOffersOther = false;
  for (int32_t i = 0; i < methods; ++i) {
    const uint8_t method = message.ReadInt8();
    if (method == 0) FClientOffersNull = true;
    else if (method == 1) FClientOffersDeflate = true;
    else FClientOffersOther = true;
  }

  ExtendedMasterSecret = false;
  FSignatureAlgorithmsSeen = FSupportedGroupsSeen = FKeyShareSeen = false;
  // A fragment limit agreed in an earlier handshake must not carry over to a client that no longer
  // asks for one.
  RecordLayer().SetMaxFragmentLength(TRecordLayer::DefaultMaxFragmentLength);
  // What the server answers is decided afresh for each ClientHello; the
  // renegotiation_info of the connection stays.
  for (TTLSHelloExtensionClassRef cls :
       {TTLSSupportedVersionsExtension::ClassRef(), TTLSKeyShareExtension::ClassRef(),
        TTLSPreSharedKeyExtension::ClassRef(), TTLSExtendedMasterSecretExtension::ClassRef(),
        TTLSSessionTicketExtension::ClassRef(), TTLSMaxFragmentLengthExtension::ClassRef(),
        TTLSRecordSizeLimitExtension::ClassRef(), TTLSCookieExtension::ClassRef(),
        TTLSEllipticCurvePointFormatsExtension::ClassRef()})
    own->RemoveIfExists(cls);
  // Cleared even when the message has no extension block; otherwise the extensions of the previous
  // ClientHello would be taken for this one's.
  received->Clear();
  if (message.RestCount() > 0) {
    try {
      received->Parse(message, TQbSSLConnectionEnd::ceServer);
    } catch (const EQbError& e) {
      // A malformed encoding is answered with decode_error, a well-formed but unacceptable value
      // with illegal_parameter.
      if (e.ErrorCode() == E::seInvalidMessage) SendAlert(A::adDecodeError, E::seInvalidMessage);
      SendAlert(A::adIllegalParameter, e.ErrorCode());
    } catch (const Exception&) {
      SendAlert(A::adDecodeError, E::seInvalidMessage);
    }
    if (message.RestCount() != 0) SendAlert(A::adDecodeError, E::seInvalidMessage);
  }
  // Has to run before the version is chosen, because it may replace FClientVersion.
  WalkClientExtensions(*received);

  TQbSSLProtocol protocol;
  if (!TQbSSLVersionHelper::CheckMaxSupportedProtocol(Options().Protocols, FClientVersion, protocol))
    SendAlert(A::adProtocolVersion, E::seNotAgreeOnProtocol);
  // A retry answers a TLS 1.3 offer only.
  if (retry && protocol != P::spTls13) SendAlert(A::adIllegalParameter, E::seNotAgreeOnProtocol);
  CheckAndChangeProtocol(protocol);
  const bool tls13 = protocol == P::spTls13;

  // The limit the client set applies once the version is known (in TLS 1.3
  // it counts the content type byte).
  if (auto* limit = received->Find<TTLSRecordSizeLimitExtension>()) {
    const int32_t value = limit->RecordSizeLimit() - (tls13 ? 1 : 0);
    if (value < 64) SendAlert(A::adIllegalParameter, E::seWrongExtensionData);
    // In TLS 1.3 a limit of 1025 leaves 1024 bytes of content, as one byte goes to the content
    // type; in TLS 1.2 the same limit leaves 1025. A limit above the default does not raise the
    // fragment size.
    RecordLayer().SetMaxFragmentLength(std::min<int32_t>(value, TRecordLayer::DefaultMaxFragmentLength));
    // The same limit back: both directions keep to one size.
    own->FindOrCreate<TTLSRecordSizeLimitExtension>()->SetRecordSizeLimit(limit->RecordSizeLimit());
  } else if (auto* fragment = received->Find<TTLSMaxFragmentLengthExtension>()) {
    // Reached only when the client sent no record_size_limit, which takes precedence over this
    // older extension (RFC 8449).
    RecordLayer().SetMaxFragmentLength(fragment->GetMaxFragmentLengthInByte());
    own->FindOrCreate<TTLSMaxFragmentLengthExtension>()->MaxFragmentLength = fragment->MaxFragmentLength;
  }

  // SelectCipherSuite tests each suite against the certificate, so the list must be filled before
  // it.
  LoadOwnCertificates();
  // A ticket is looked at only in the first ClientHello of a connection. A renegotiation or a
  // retried ClientHello runs the full handshake, IsResumption having been set to false above.
  if (!renegotiating && !retry) CheckNewSessionTicket(message);

  if (tls13) {
    own->FindOrCreate<TTLSSupportedVersionsExtension>()->SelectedVersion = P::spTls13;
    // The three extensions are demanded even when a ticket was accepted: SelectCipherSuite may
    // still drop the ticket, and then a certificate signature is needed.
    if (!FSignatureAlgorithmsSeen || !FSupportedGroupsSeen || !FKeyShareSeen)
      SendAlert(A::adMissingExtension, E::seMissingExtension);
    ExtendedMasterSecret = false;
    // RFC 8446 section 4.1.2: the compression list is the null method alone.
    if (methods != 1 || !FClientOffersNull) SendAlert(A::adIllegalParameter, E::seVerifyCompressAlgFailed);
  } else {
    CheckRenegotiationInfo(renegotiating);
    if (protocol != P::spSsl3) {
      if (!ExtendedMasterSecret && Options().ExtendedMasterSecretMode == TQbExtendedMasterSecretMode::emsmRequire)
        SendAlert(A::adHandshakeFailure, E::seExtendedMasterSecretModeRequired);
      if (ExtendedMasterSecret) own->FindOrCreate<TTLSExtendedMasterSecretExtension>();
    } else {
      ExtendedMasterSecret = false;
    }
    // A session resumes only under the extended master secret (RFC 7627 section 5.3).
    if (!ExtendedMasterSecret && IsResumption) {
      IsResumption = false;
      // The ticket's master secret goes along with the resumption, since the full handshake
      // derives its own.
      Service().SetMasterSecret(TBytes());
    }
  }

  // Can turn a resumption back into a full handshake, and so can SelectCompression, so
  // IsResumption is not settled until both have run.
  SelectCipherSuite();
  SelectCompression();
  const TQbSSLCipherAlgorithm suite = session.CipherAlgorithm;
  if (renegotiating) {
    // Renegotiation keeps the session's choices.
    if (suite != previousSuite) SendAlert(A::adHandshakeFailure, E::seVerifyEncAlgFailed);
    // Must come before the assignments below, which overwrite the value of the earlier handshake.
    if (session.ExtendedMasterSecret != ExtendedMasterSecret)
      SendAlert(A::adHandshakeFailure, E::seExtendedMasterSecretModeRequired);
  }
  session.Compression = TQbCompression::csNone;
  session.ExtendedMasterSecret = ExtendedMasterSecret;
  session.Protocol = protocol;
  session.SessionId.clear();
  session.DisableInsertEmptyFragment = Options().DisableInsertEmptyFragment;
  if (retry && suite != FRetrySuite) SendAlert(A::adIllegalParameter, E::seVerifyEncAlgFailed);

  if (Options().OnClientHelloReceived) {
    bool deny = false;
    // The callback runs once version, suite and resumption are settled, so it can judge the
    // outcome. No ServerHello has been sent yet, so a refusal still ends in a plain
    // handshake_failure.
    Options().OnClientHelloReceived(this, deny);
    if (deny) SendAlert(A::adHandshakeFailure, E::seSSLNegotiationCommandFailed);
  }
  // From here on Allowed uses the TLS 1.3 rules if that version was chosen.
  ProtocolFixed = true;
}

void TServerHandshakeLayer::WalkClientExtensions(TTLSHelloExtensions& received) {
  for (int32_t i = 0; i < received.Count(); ++i) {
    TTLSHelloExtension* e = received.Extensions(i);
    switch (e->GetType()) {
      case TTLSExtensionType::etSupportedVersions: {
        const TQbSSLProtocols offered = static_cast<TTLSSupportedVersionsExtension*>(e)->Versions;
        bool any = false;
        for (P p : {P::spSsl3, P::spTls1, P::spTls11, P::spTls12, P::spTls13})
          if (offered.Contains(p) && Options().Protocols.Contains(p)) {
            // The versions are tried from lowest to highest and the last match wins. With TLS 1.2
            // and 1.3 offered and TLS 1.1 and 1.2 enabled here, the result is TLS 1.2.
            FClientVersion = p;
            any = true;
          }
        // Once the extension is present it alone counts; the version field of the ClientHello is
        // no fallback.
        if (!any) SendAlert(A::adProtocolVersion, E::seNotAgreeOnProtocol);
        break;
      }
      case TTLSExtensionType::etExtendedMasterSecret:
        if (Options().ExtendedMasterSecretMode != TQbExtendedMasterSecretMode::emsmDisable) ExtendedMasterSecret = true;
        break;
      case TTLSExtensionType::etSignatureAlgorithms: FSignatureAlgorithmsSeen = true; break;
      case TTLSExtensionType::etSupportedGroups: FSupportedGroupsSeen = true; break;
      case TTLSExtensionType::etKeyShare: FKeyShareSeen = true; break;
      case TTLSExtensionType::etPreSharedKey:
        // pre_shared_key must be the last extension, because its binders cover the ClientHello up
        // to them (RFC 8446 section 4.2.11).
        if (i != received.Count() - 1) SendAlert(A::adIllegalParameter, E::seInvalidMessage);
        break;
      default: break;
    }
  }
}

// Ties a renegotiation to the handshake before it (RFC 5746). A first handshake starts with a
// fresh record; a later one has to match what the earlier one left in the server's own extension.
void TServerHandshakeLayer::CheckRenegotiationInfo(bool renegotiating) {
  TTLSHelloExtensions& own = *Options().ServerHelloExtensions;
  auto* theirs = Options().ClientHelloExtensions->Find<TTLSRenegotiationIndicationExtension>();
  // The signalling suite stands for an empty extension, in a first
  // handshake only.
  std::unique_ptr<TTLSRenegotiationIndicationExtension> signalled;
  if (!theirs && FRenegotiationSCSV) {
    // The signalling value may not stand in here: it carries no data of the earlier handshake to
    // compare.
    if (renegotiating) SendAlert(A::adHandshakeFailure, E::seInvalidRenegotiationInfo);
    signalled = std::make_unique<TTLSRenegotiationIndicationExtension>();
    theirs = signalled.get();
  }
  if (!theirs) {
    if (renegotiating) SendAlert(A::adMissingExtension, E::seRenegotiationDenied);
    // A server must not send renegotiation_info unasked. Without it MakeHelloRequestMessage
    // refuses to start a renegotiation later.
    own.RemoveIfExists(TTLSRenegotiationIndicationExtension::ClassRef());
    return;
  }
  auto* mine = own.Find<TTLSRenegotiationIndicationExtension>();
  if (!renegotiating) {
    mine = own.FindOrCreate<TTLSRenegotiationIndicationExtension>();
    mine->Clear();
    mine->Renegotiating = false;
    mine->SecureRenegotiation = false;
  } else {
    // If the first handshake did not agree on secure renegotiation, there is nothing to bind the
    // new one to.
    if (!mine || !mine->SecureRenegotiation) SendAlert(A::adHandshakeFailure, E::seRenegotiationDenied);
    mine->Renegotiate();
  }
  try {
    mine->Check(*theirs);
  } catch (const EQbError& error) {
    SendAlert(A::adHandshakeFailure, error.ErrorCode());
  }
}

// Tries to take up a ticket and sets IsResumption only at the very end, so each early return means
// a full handshake. An index below 0 means that no ticket was accepted. A ticket that cannot be
// used is no error.
void TServerHandshakeLayer::CheckNewSessionTicket(THandshakeMessage& message) {
  TTLSHelloExtensions& received = *Options().ClientHelloExtensions;
  TTLSHelloExtensions& own = *Options().ServerHelloExtensions;
  IsResumption = false;
  int32_t index = -1;
  FTicketSession->SetInitialized(false);
  if (GetProtocol() == P::spTls13) {
    if (received.Count() == 0 || received.Extensions(received.Count() - 1)->GetType() != TTLSExtensionType::etPreSharedKey)
      return;
    // Only with an (EC)DHE exchange: a PSK alone gives up forward secrecy.
    auto* modes = received.Find<TTLSPskKeyExchangeModesExtension>();
    if (!modes || !modes->Modes.Contains(TQbPskKeyExchangeMode::kemPskWithECDHE)) return;
    const TQbSSLCipherAlgorithm kept = SessionInfo()->CipherAlgorithm;
    Tls13().DecodeAndVerifyTicket(message, received, *FTicketSession, index);
    if (index < 0) {
      // The suite is put back so that a refused ticket leaves no mark on the session.
      SessionInfo()->CipherAlgorithm = kept;
      return;
    }
    // Names the accepted ticket by its position in the client's list, counted from 0.
    own.FindOrCreate<TTLSPreSharedKeyExtension>()->SelectedIdentity = static_cast<uint16_t>(index);
  } else {
    if (!received.Find<TTLSSessionTicketExtension>()) return;
    // Decided before the ticket is decoded, so a client whose ticket is refused still gets a new
    // one. The extension in ServerHello is a promise of a NewSessionTicket message, hence the test
    // of the count.
    if (Options().SessionTicketCount > 0) own.FindOrCreate<TTLSSessionTicketExtension>();
    Service().DecodeAndVerifyTicket(received, *FTicketSession, index);
    if (index < 0) return;
    // The version the session was made with.
    if (FTicketSession->Protocol != GetProtocol()) {
      // The ticket was good but made under another version, so its secret is dropped and the full
      // handshake runs.
      Service().SetMasterSecret(TBytes());
      return;
    }
  }
  IsResumption = true;
}

// A resumed session must keep the suite of its ticket, provided the suite is still enabled, fits
// the version and is offered again. If not, the resumption is given up and the choice is made as
// for a new session.
void TServerHandshakeLayer::SelectCipherSuite() {
  const P protocol = GetProtocol();
  const auto& enabled = Options().CipherAlgorithms;
  const auto valid = [&](TQbSSLCipherAlgorithm s) {
    const TCipherDefinition& d = SSLCipherDefinitions(s);
    // The SSL 3.0 record MAC knows MD5 and SHA-1 only.
    if (protocol == P::spSsl3 && d.HashAlgorithm != TQbHashAlgorithm::haMD5 &&
        d.HashAlgorithm != TQbHashAlgorithm::haSHA1)
      return false;
    return d.AllowedProtocols.Contains(protocol) && std::find(enabled.begin(), enabled.end(), s) != enabled.end();
  };
  TQbSSLSessionInfo& session = *SessionInfo();
  if (IsResumption) {
    const TQbSSLCipherAlgorithm s = FTicketSession->CipherAlgorithm;
    if (valid(s) && std::find(FClientSuites.begin(), FClientSuites.end(), s) != FClientSuites.end()) {
      session.CipherAlgorithm = s;
      return;
    }
    IsResumption = false;
    Service().SetMasterSecret(TBytes());
    Options().ServerHelloExtensions->RemoveIfExists(TTLSPreSharedKeyExtension::ClassRef());
  }
  // The client's order; a suite must fit the server's certificate, and an
  // ECDHE suite a curve both sides have.
  bool commonCurve = !FSupportedGroupsSeen;
  if (auto* groups = Options().ClientHelloExtensions->Find<TTLSSupportedGroupsExtension>())
    for (int32_t i = 0; i < groups->Count() && !commonCurve; ++i) {
      const TQbKExNamedGroupType g = groups->GetKExNamedGroup(i);
      commonCurve = !IsFiniteField(g) && Options().SupportedNamedGroups.Contains(g);
    }
  TQbSSLCipherAlgorithm chosen = TQbSSLCipherAlgorithm::caNone;
  for (TQbSSLCipherAlgorithm s : FClientSuites) {
    // The curve test does not touch TLS 1.3 suites, which lie outside the ECDHE range; their group
    // is settled in CheckKeyShares.
    if (!valid(s) || !SuiteFitsCertificate(s) || (IsECDHE(s) && !commonCurve)) continue;
    chosen = s;
    break;
  }
  if (chosen == TQbSSLCipherAlgorithm::caNone) SendAlert(A::adHandshakeFailure, E::seVerifyEncAlgFailed);
  if (IsECDHE(chosen) && !FSupportedGroupsSeen) SendAlert(A::adMissingExtension, E::seMissingExtension);
  session.CipherAlgorithm = chosen;
}

void TServerHandshakeLayer::SelectCompression() {
  switch (Options().Compression) {
    case TQbCompression::csNone:
      // ServerHello always names the null method, so the client must have offered it.
      if (!FClientOffersNull) SendAlert(A::adHandshakeFailure, E::seVerifyCompressAlgFailed);
      break;
    // The engine has no record compressor: a server that insists on DEFLATE
    // fails the handshake rather than send records it cannot compress.
    case TQbCompression::csRequired: SendAlert(A::adHandshakeFailure, E::seVerifyCompressAlgFailed);
    default: SendAlert(A::adInternalError, E::seInvalidCompressionAlgorithm);
  }
  // A ticket of a compressed session does not resume.
  if (IsResumption && FTicketSession->Compression != TQbCompression::csNone) {
    IsResumption = false;
    Service().SetMasterSecret(TBytes());
  }
}

// ---------------------------------------------------------------- the server's flights

void TServerHandshakeLayer::ResponseClientHello() {
  if (GetProtocol() == P::spTls13) {
    ResponseClientHelloTls13();
    return;
  }
  const TQbSSLCipherAlgorithm suite = SessionInfo()->CipherAlgorithm;
  MakeServerHelloMessage(false);
  if (IsResumption) {
    // The abbreviated handshake: this side finishes first.
    MakeNewSessionTicketMessage();
    MakeChangeCipherSpec();
    MakeFinishedMessage();
    return;
  }
  if (!IsAnonymous(suite)) {
    if (!OwnCertificate()) SendAlert(A::adHandshakeFailure, E::seCertificateMustBePrivate);
    MakeCertificateMessage(FCertificateList.get());
  }
  MakeServerKeyExchangeMessage();
  // A server that stays anonymous itself may not ask the client for a certificate (RFC 5246
  // section 7.4.4). Allowed uses the flag to know whether a Certificate message is due.
  FClientCertificateRequested = Options().RequestClientCertificate && !IsAnonymous(suite);
  if (FClientCertificateRequested) MakeCertificateRequestMessage();
  OutMessage.Init(H::htServerHelloDone);
  SendOutMessage();
}

// Also writes a HelloRetryRequest, which in TLS 1.3 is a ServerHello with a fixed random value.
void TServerHandshakeLayer::MakeServerHelloMessage(bool retry) {
  TTLSHelloExtensions& own = *Options().ServerHelloExtensions;
  const P protocol = GetProtocol();
  TQbSSLSessionInfo& session = *SessionInfo();
  OutMessage.Init(H::htServerHello);
  // In TLS 1.3 this field stays at the TLS 1.2 value; the real version is in the
  // supported_versions extension set by ProcessClientHello.
  const TQbSSLVersionRec version = TQbSSLVersionHelper::GetVersion(std::min(protocol, P::spTls12));
  OutMessage.WriteInt8(version.Major);
  OutMessage.WriteInt8(version.Minor);
  if (retry) {
    std::copy(HelloRetryRequestId.begin(), HelloRetryRequestId.end(), Random.begin() + 32);
  } else {
    const uint32_t now = GetUnixTime();
    // The time goes in with the high byte first: 0x12345678 puts 12 34 56 78 into bytes 32 to 35.
    // The 28 random bytes follow at 36 to 63.
    for (int i = 0; i < 4; ++i) Random[static_cast<size_t>(32 + i)] = static_cast<uint8_t>(now >> (24 - 8 * i));
    SystemRandomBytes(Random.data() + 36, 28);
    // Downgrade protection (RFC 8446 section 4.1.3).
    const TQbSSLProtocols enabled = Options().Protocols;
    const std::array<uint8_t, 8>* sentinel = nullptr;
    // A client that supports a higher version can tell from this marker that the handshake was
    // pushed down. It overwrites the last eight random bytes, 56 to 63, so it has to be copied
    // after they are drawn.
    if (enabled.Contains(P::spTls13) && protocol == P::spTls12) sentinel = &TLS12Protection;
    else if ((enabled.Contains(P::spTls13) || enabled.Contains(P::spTls12)) && protocol < P::spTls12)
      sentinel = &TLS11Protection;
    if (sentinel) std::copy(sentinel->begin(), sentinel->end(), Random.begin() + 56);
  }
  OutMessage.WriteBuf0(TBytes(Random.begin() + 32, Random.end()));
  // Sessions resume through tickets only: a full handshake names no session.
  const bool echo = protocol == P::spTls13 || IsResumption;
  // Up to TLS 1.2 the echoed id tells the client that its ticket was accepted, while TLS 1.3
  // requires the echo in any case.
  OutMessage.WriteBuf8(echo ? FClientSessionId : TBytes());
  TBytes code(2);
  TCipherSuites::CipherAlgorithmToBuf(session.CipherAlgorithm, code, 0);
  OutMessage.WriteBuf0(code);
  OutMessage.WriteInt8(0);
  own.Encode(OutMessage, TQbSSLConnectionEnd::ceServer, protocol);
  SendOutMessage();
}

// Makes the server's temporary key pair and sends its public half; the private half waits in
// FECKey or FDHPrivate for ClientKeyExchange. With RSA key exchange the client encrypts to the
// certificate's key, so there is no such message.
void TServerHandshakeLayer::MakeServerKeyExchangeMessage() {
  const TQbSSLCipherAlgorithm suite = SessionInfo()->CipherAlgorithm;
  if (IsRSAExchange(suite)) return;
  auto* groups = Options().ClientHelloExtensions->Find<TTLSSupportedGroupsExtension>();
  const TQbKExNamedGroupTypes supported = Options().SupportedNamedGroups;
  OutMessage.Init(H::htServerKeyExchange);
  if (IsECDHE(suite)) {
    TQbKExNamedGroupType group = TQbKExNamedGroupType::kex_x25519;
    if (groups)
      for (int32_t i = 0; i < groups->Count(); ++i) {
        const TQbKExNamedGroupType g = groups->GetKExNamedGroup(i);
        if (!IsFiniteField(g) && supported.Contains(g)) {
          // The first group in the client's list that is enabled here wins, so the client's
          // preference decides.
          group = g;
          break;
        }
      }
    FECKey = std::make_unique<TQbKey>();
    FECKey->GenerateEC(static_cast<TQbECName>(group));
    FECKey->CheckReady();
    const TQbECData& data = FECKey->ECData();
    OutMessage.WriteInt8(ELLIPTIC_CURVE_DOMAIN_CODES[static_cast<size_t>(TQbECurveDomainType::ecdtNamedCurve)]);
    OutMessage.WriteInt16(KEX_NAMED_GROUP_CODES[static_cast<size_t>(group)]);
    OutMessage.WriteBuf8(data.ECCryptography->EncodePointToOctetString(data.PublicPoint.get()));
  } else {
    // The client's first finite-field group (RFC 7919), else ffdhe2048.
    TQbFiniteFieldGroupType group = TQbFiniteFieldGroupType::ffDHE2048;
    if (groups)
      for (int32_t i = 0; i < groups->Count(); ++i) {
        const TQbKExNamedGroupType g = groups->GetKExNamedGroup(i);
        if (IsFiniteField(g) && supported.Contains(g)) {
          group = static_cast<TQbFiniteFieldGroupType>(static_cast<int>(g) - QbFirstFiniteFieldGroup);
          break;
        }
      }
    FDHPrime = std::make_unique<TBigInteger>(FFDHE_PRIME(group));
    FDHGenerator = std::make_unique<TBigInteger>(FFDHE_G());
    // The private exponent is shorter than the prime: 128 bytes for a prime of 2048 bits or more.
    TBytes x(FDHPrime->BitCount() < 2048 ? 64 : 128);
    SystemRandomBytes(x.data(), x.size());
    // Brings the leading byte into the range 1 to 127: 0xFF becomes 0x7F and 0x00 becomes 1. The
    // exponent therefore cannot be zero and keeps its full byte length.
    if (x[0] & 0x80) x[0] = static_cast<uint8_t>(x[0] >> 1);
    if (x[0] == 0) x[0] = 1;
    FDHPrivate = std::make_unique<TBigInteger>(x);
    ct::SecureZero(x.data(), x.size());
    // Rounded up to whole bytes: 2048 bits give 256. The prime and the public value are both
    // written at this length.
    const int32_t length = (FDHPrime->BitCount() + 7) / 8;
    OutMessage.WriteBuf16(FDHPrime->GetBytes(length));
    OutMessage.WriteBuf16(FDHGenerator->GetBytes());
    OutMessage.WriteBuf16(FDHGenerator->ModPow(*FDHPrivate, *FDHPrime).GetBytes(length));
  }
  // Anonymous suites have no certificate, so their parameters go out unsigned.
  if (!IsAnonymous(suite)) Service().WriteServerKeyExchangeSign(OutMessage, OwnCertificate());
  SendOutMessage();
}

void TServerHandshakeLayer::MakeCertificateRequestMessage() {
  OutMessage.Init(H::htCertificateRequest);
  Service().MakeCertificateRequestMessage(OutMessage, Options().AcceptableCANames);
  SendOutMessage();
}

// Sends nothing unless a ticket is due: SSL 3.0 has none, and up to TLS 1.2 the extension in
// ServerHello must have announced it.
void TServerHandshakeLayer::MakeNewSessionTicketMessage() {
  const P protocol = GetProtocol();
  if (protocol == P::spSsl3) return;
  if (protocol != P::spTls13 && !Options().ServerHelloExtensions->Find<TTLSSessionTicketExtension>()) return;
  if (Options().SessionTicketCount <= 0) return;
  OutMessage.Init(H::htNewSessionTicket);
  Service().MakeNewSessionTicketMessage(OutMessage, *SessionInfo());
  if (protocol == P::spTls13) {
    // Outside the handshake context.
    OutMessage.Complete();
    RecordLayer().EncryptAndStoreMessage(OutMessage);
  } else {
    // Up to TLS 1.2 the ticket comes before the server's Finished and is covered by it, so it goes
    // the normal way.
    SendOutMessage();
  }
}

// ---------------------------------------------------------------- ClientKeyExchange

void TServerHandshakeLayer::ProcessClientKeyExchange(THandshakeMessage& message) {
  const TQbSSLCipherAlgorithm suite = SessionInfo()->CipherAlgorithm;
  Wipe(FPreMasterSecret);
  if (IsECDHE(suite)) {
    if (!FECKey) SendAlert(A::adUnexpectedMessage, E::seUnexpectedPacketType);
    const int32_t length = message.ReadInt8();
    if (length > message.RestCount()) SendAlert(A::adDecodeError, E::seInvalidMessage);
    const TBytes point = message.Read(length);
    TQbCustomECCryptography& curve = *FECKey->ECData().ECCryptography;
    // On P-256, with 32-byte coordinates, a point takes 1 + 2 * 32 = 65 bytes and begins with 4;
    // x25519 takes 32 bytes with no such prefix. The length is compared first, so point[0] is not
    // read from an empty point.
    const bool x25519 = FECKey->ECData().ECName == TQbECName::x25519;
    // Uncompressed points of the curve's size only (RFC 8422 section 5.1.2);
    // the decoder refuses points off the curve.
    if (length != (x25519 ? 32 : 1 + 2 * curve.Size) || (!x25519 && point[0] != 4))
      SendAlert(A::adIllegalParameter, E::seWrongECPointFormat);
    std::unique_ptr<TQbCustomECPoint> peer;
    try {
      peer = curve.DecodePointFromOctetString(point, 0, length);
    } catch (const EQbError&) {
      // A point that cannot be decoded ends in the same alert as one that yields no shared secret.
      peer.reset();
    }
    if (!peer || !SharedECSecret(*FECKey, peer.get(), FPreMasterSecret))
      SendAlert(A::adIllegalParameter, E::seIllegalKeyShareParameters);
  } else if (IsRSAExchange(suite)) {
    TQbCertificate* own = OwnCertificate();
    if (!own) SendAlert(A::adHandshakeFailure, E::seServerCertificateNotSpecified);
    // SSL 3.0 sends the encrypted secret without a length field, so the rest of the message is
    // taken.
    const TBytes encrypted =
        GetProtocol() == P::spSsl3 ? message.Read(message.RestCount()) : message.Read(message.ReadInt16());
    // Any fault of the decryption, its length or its version bytes gives a
    // random secret instead and the handshake fails at Finished, with no
    // alert that tells the faults apart (RFC 5246 section 7.4.7.1).
    TBytes substitute(48);
    // Drawn before the decryption and whatever its result, so a failure adds no extra step.
    SystemRandomBytes(substitute.data(), substitute.size());
    TBytes decrypted;
    try {
      decrypted = own->GetKey()->Decrypt(encrypted, TQbPaddingMode::pmPKCS2);
    } catch (const EQbError&) {
      decrypted.clear();
    }
    // The version comes from the client's offer, not from the one negotiated. An offer of TLS 1.3
    // is capped, so bytes 3 and 3 are expected.
    const TQbSSLVersionRec expected = TQbSSLVersionHelper::GetVersion(std::min(FClientVersion, P::spTls12));
    // The mask has all bits set for a good secret and none otherwise. A matching version byte
    // gives 3 ^ 3 = 0 and keeps the mask; a mismatch clears it.
    uint32_t good = decrypted.size() == 48 ? 0xFFFFFFFFu : 0;
    if (decrypted.size() == 48) {
      good &= ct::IsZeroMask(static_cast<uint32_t>(decrypted[0] ^ expected.Major));
      good &= ct::IsZeroMask(static_cast<uint32_t>(decrypted[1] ^ expected.Minor));
    }
    FPreMasterSecret.assign(48, 0);
    for (size_t i = 0; i < 48; ++i) {
      // The loop runs over 48 bytes in either case; missing bytes count as 0 and are then
      // replaced, since the mask is 0 for a wrong length.
      const uint32_t d = i < decrypted.size() ? decrypted[i] : 0;
      FPreMasterSecret[i] = static_cast<uint8_t>(ct::Select(good, d, substitute[i]));
    }
    Wipe(decrypted);
    Wipe(substitute);
  } else {
    if (!FDHPrime || !FDHPrivate) SendAlert(A::adUnexpectedMessage, E::seUnexpectedPacketType);
    const TBigInteger yc(message.Read(message.ReadInt16()));
    // 1 < Yc < p - 1: the values 0, 1 and p - 1 (and anything outside the
    // group) would fix the shared secret.
    if (!yc.Greater(TBigInteger(1)) || !yc.Less(FDHPrime->Minus(1)))
      SendAlert(A::adIllegalParameter, E::seIllegalKeyShareParameters);
    TBigInteger z = yc.ModPow(*FDHPrivate, *FDHPrime);
    // Written without a fixed length, as leading zero bytes are stripped from this secret up to
    // TLS 1.2 (RFC 5246 section 8.1.2). ProcessKeyShares pads it instead.
    FPreMasterSecret = z.GetBytes();
    z.SetToZero();
    FDHPrivate->SetToZero();
    // The exponent serves one exchange only; with it gone, the check above refuses another use.
    FDHPrivate.reset();
  }
  if (message.RestCount() != 0) SendAlert(A::adDecodeError, E::seInvalidMessage);
}

// ---------------------------------------------------------------- Finished

void TServerHandshakeLayer::ProcessFinished(THandshakeMessage& message) {
  const int32_t length = message.WriteOffset - message.StartOffset;
  // The client's Finished value is kept because renegotiation_info must repeat it in the next
  // handshake (RFC 5746).
  if (auto* info = Options().ServerHelloExtensions->Find<TTLSRenegotiationIndicationExtension>())
    info->SetClientFinishedMessage(message.Data(), message.StartOffset, length);
  Service().VerifyFinishedMessage(message.Data().data(), message.StartOffset, length);
}

// Completes the handshake after the client's Finished has been verified. In a full handshake up to
// TLS 1.2 the server's own Finished is still to be sent; in a resumed one it went out first, which
// FinishedSent records.
void TServerHandshakeLayer::ResponseFinished() {
  TQbSSLSessionInfo& session = *SessionInfo();
  if (GetProtocol() == P::spTls13) {
    TTls13HandshakeProtocol& service = Tls13();
    // The client's Finished still came under the handshake keys, so reading moves to the
    // application keys only now. Writing moved earlier, at the end of ResponseClientHelloTls13.
    InitializeCiphers(TCipherPart::cpRemote);
    // This secret covers the handshake including the client's Finished, and the tickets depend on
    // it, so it comes between the two.
    service.MakeResumptionMasterSecret();
    // Tickets only for a client that can use them with an (EC)DHE exchange.
    auto* modes = Options().ClientHelloExtensions->Find<TTLSPskKeyExchangeModesExtension>();
    if (modes && modes->Modes.Contains(TQbPskKeyExchangeMode::kemPskWithECDHE))
      for (int32_t i = 0; i < Options().SessionTicketCount; ++i) MakeNewSessionTicketMessage();
    FHandshakeDone = true;
  } else if (!FinishedSent) {
    MakeNewSessionTicketMessage();
    MakeChangeCipherSpec();
    MakeFinishedMessage();
  }
  if (!session.MasterSecret().empty()) session.SetInitialized(true);
  ClearKeyExchangeInfo();
  ClearNegotiationInfo();
  FClientCertificateRequested = false;
  HelloRetryRequestSent = false;
  FRetryGroup = -1;
  FRetrySuite = TQbSSLCipherAlgorithm::caNone;
  // Allowed refuses a new ClientHello while this is set.
  RecordLayer().SetIsNegotiating(false);
  // A count above 0 makes the next ClientHello a renegotiation, so it rises only after the rest is
  // done.
  ++FCompletedHandshakes;
}

// ---------------------------------------------------------------- TLS 1.3

void TServerHandshakeLayer::CheckKeyShares() {
  TTLSHelloExtensions& own = *Options().ServerHelloExtensions;
  auto* groups = Options().ClientHelloExtensions->Find<TTLSSupportedGroupsExtension>();
  auto* shares = Options().ClientHelloExtensions->Find<TTLSKeyShareExtension>();
  if (!groups || !shares) SendAlert(A::adMissingExtension, E::seVerifyKeyExAlgFailed);
  const TQbKExNamedGroupTypes supported = Options().SupportedNamedGroups;
  int32_t group = -1;
  for (int32_t i = 0; i < shares->Count() && group < 0; ++i)
    if (supported.Contains(shares->GetKExNamedGroup(i))) group = static_cast<int32_t>(shares->GetKExNamedGroup(i));
  bool retry = false;
  if (group < 0) {
    // A second retry is not offered.
    if (HelloRetryRequestSent) SendAlert(A::adIllegalParameter, E::seVerifyKeyExAlgFailed);
    retry = true;
    for (int32_t i = 0; i < groups->Count() && group < 0; ++i)
      if (supported.Contains(groups->GetKExNamedGroup(i))) group = static_cast<int32_t>(groups->GetKExNamedGroup(i));
    if (group < 0) SendAlert(A::adIllegalParameter, E::seVerifyKeyExAlgFailed);
  }
  // After a retry the share must be of the group it named.
  if (FRetryGroup >= 0 && group != FRetryGroup) SendAlert(A::adIllegalParameter, E::seVerifyKeyExAlgFailed);
  // A share left from the first ClientHello is removed, because ProcessKeyShares expects exactly
  // one entry.
  own.RemoveIfExists(TTLSKeyShareExtension::ClassRef());
  auto* mine = own.FindOrCreate<TTLSKeyShareExtension>();
  mine->Add(static_cast<TQbKExNamedGroupType>(group));
  mine->IsHelloRetryRequest = retry;
  if (retry) FRetryGroup = group;
}

// Sends either a HelloRetryRequest or the whole TLS 1.3 server flight through Finished. Key
// changes sit between the messages, so moving a step changes which keys protect a message or which
// messages a secret covers.
void TServerHandshakeLayer::ResponseClientHelloTls13() {
  TTls13HandshakeProtocol& service = Tls13();
  CheckKeyShares();
  auto* mine = Options().ServerHelloExtensions->Find<TTLSKeyShareExtension>();
  if (mine->IsHelloRetryRequest) {
    // A ticket offered with the first ClientHello is not taken up.
    IsResumption = false;
    Options().ServerHelloExtensions->RemoveIfExists(TTLSPreSharedKeyExtension::ClassRef());
    // The transcript restarts with the hash of the first ClientHello.
    service.CreateClientHello1Hash();
    service.TranscriptClientHello1Hash();
    // ProcessClientHello requires the second ClientHello to lead to the same suite.
    FRetrySuite = SessionInfo()->CipherAlgorithm;
    MakeServerHelloMessage(true);
    // The middlebox-compatibility record (RFC 8446 appendix D.4).
    MakeChangeCipherSpec();
    // From now on AllowedTls13 accepts nothing but a second ClientHello.
    HelloRetryRequestSent = true;
    HelloRetried = true;
    return;
  }
  // Without a ticket the key schedule starts with no pre-shared key. This must happen before
  // ProcessKeyShares, which builds the handshake secrets on it.
  if (!IsResumption) service.MakeEarlySecret(TBytes());
  MakeServerHelloMessage(false);
  MakeChangeCipherSpec();
  // Must be cleared once the real ServerHello is out, or AllowedTls13 would refuse the client's
  // Finished.
  HelloRetryRequestSent = false;
  // Has to follow ServerHello: the handshake traffic secrets cover that message, and the messages
  // after it are encrypted with them.
  ProcessKeyShares();
  OutMessage.Init(H::htEncryptedExtensions);
  const int32_t before = OutMessage.WriteOffset;
  Options().ServerHelloExtensions->Encode(OutMessage, TQbSSLConnectionEnd::ceServer, P::spTls13);
  // EncryptedExtensions needs its length field even with no extension to send, so a zero length is
  // written if the encoder added nothing.
  if (OutMessage.WriteOffset == before) OutMessage.WriteInt16(0);
  SendOutMessage();
  FClientCertificateRequested = false;
  if (!IsResumption) {
    TQbCertificate* own = OwnCertificate();
    if (!own) SendAlert(A::adHandshakeFailure, E::seCertificateMustBePrivate);
    FClientCertificateRequested = Options().RequestClientCertificate;
    if (FClientCertificateRequested) MakeCertificateRequestMessage();
    MakeCertificateMessage(FCertificateList.get());
    // The signature covers the messages up to and including Certificate, so it must come right
    // after it.
    MakeCertificateVerifyMessage(own);
  }
  MakeFinishedMessage();
  // The application secrets cover the server's Finished, hence their place after it. Only the
  // writing side changes keys here; the client's remaining messages still arrive under the
  // handshake keys.
  service.MakeApplicationTrafficSecret();
  InitializeCiphers(TCipherPart::cpLocal);
}

// Computes the shared secret from the one group chosen in CheckKeyShares and the client's share of
// the same group, then turns on the handshake keys in both directions.
void TServerHandshakeLayer::ProcessKeyShares() {
  auto* theirs = Options().ClientHelloExtensions->Find<TTLSKeyShareExtension>();
  auto* mine = Options().ServerHelloExtensions->Find<TTLSKeyShareExtension>();
  if (!theirs || !mine || mine->Count() != 1) SendAlert(A::adIllegalParameter, E::seIllegalKeyShareParameters);
  const TQbKExNamedGroupType group = mine->GetKExNamedGroup(0);
  int32_t index = -1;
  for (int32_t i = 0; i < theirs->Count() && index < 0; ++i)
    if (theirs->GetKExNamedGroup(i) == group) index = i;
  if (index < 0) SendAlert(A::adIllegalParameter, E::seIllegalKeyShareParameters);
  // The server's own key pair comes into being with its public value.
  mine->GetKeyExchange(0);
  TBytes secret;
  if (IsFiniteField(group)) {
    TBigInteger* y = theirs->GetPublicDHYs(index);
    TBigInteger* x = mine->GetPrivateDHXs(0);
    const TBigInteger& p =
        FFDHE_PRIME(static_cast<TQbFiniteFieldGroupType>(static_cast<int>(group) - QbFirstFiniteFieldGroup));
    if (!y || !x || y->BitCount() < 2 || !y->Less(p)) SendAlert(A::adIllegalParameter, E::seWrongExtensionData);
    TBigInteger z = y->ModPow(*x, p);
    // TLS 1.3 keeps leading zeros and pads the secret to the prime's length, 256 bytes for 2048
    // bits. A shorter value would give the two sides different keys.
    secret = z.GetBytes((p.BitCount() + 7) / 8);
    z.SetToZero();
  } else {
    TQbKey* key = mine->GetPrivateECKeys(0);
    TQbCustomECPoint* point = theirs->GetPublicECPoints(index);
    if (!key || !point || !SharedECSecret(*key, point, secret))
      SendAlert(A::adIllegalParameter, E::seIllegalKeyShareParameters);
  }
  Tls13().MakeHandshakeTrafficSecret(secret);
  Wipe(secret);
  InitializeCiphers(TCipherPart::cpBoth);
}

}  // namespace ombrix
