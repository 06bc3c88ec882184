/*
 * Runs the client side of the handshake from SSL 3.0 to TLS 1.3, including resumption,
 * HelloRetryRequest, renegotiation and authentication after the handshake. Allowed decides from
 * the last message whether a type may come next, InternalProcessMessage checks the message and
 * stores its results, and ReplyToMessage sends what those results call for. MakeClientHelloMessage
 * records what was offered (suites, protocol, session id, PSK), and ProcessServerHello holds the
 * answer against that record. Failed checks end in SendAlert or a raised error, and the code after
 * them relies on neither returning.
 */
#include "security/tls/QbClientHandshakeLayer.h"

#include <algorithm>
#include <cstring>
#include <string>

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

// Suite families by position in the suite enumeration.
int Ordinal(TQbSSLCipherAlgorithm suite) { return static_cast<int>(suite); }
// These ranges are tied to the order of the suite enumeration: 0 is caNone, 1 to 6 anonymous, 7 to
// 16 RSA, 17 to 25 DHE, 26 to 43 ECDHE. A suite inserted in the middle shifts the later ranges,
// which must then be changed with it.
bool IsAnonymous(TQbSSLCipherAlgorithm s) { return Ordinal(s) >= 1 && Ordinal(s) <= 6; }
bool IsRSAExchange(TQbSSLCipherAlgorithm s) { return Ordinal(s) >= 7 && Ordinal(s) <= 16; }
bool IsDHE(TQbSSLCipherAlgorithm s) { return Ordinal(s) >= 17 && Ordinal(s) <= 25; }
bool IsECDHE(TQbSSLCipherAlgorithm s) { return Ordinal(s) >= 26 && Ordinal(s) <= 43; }
// A subset of the ECDHE range: ordinal 40 is both ECDHE and ECDSA, while ordinal 30 is ECDHE alone
// and needs an RSA certificate.
bool IsECDSASuite(TQbSSLCipherAlgorithm s) { return Ordinal(s) >= 35 && Ordinal(s) <= 43; }
// There is no upper bound, so a suite appended to the enumeration counts as a TLS 1.3 suite.
bool IsTls13Suite(TQbSSLCipherAlgorithm s) { return Ordinal(s) >= 44; }

// The protocols this layer negotiates (SSL 3.0 only when the options name it).
constexpr TQbSSLProtocol kClientProtocols[] = {TQbSSLProtocol::spSsl3, TQbSSLProtocol::spTls1,
                                               TQbSSLProtocol::spTls11, TQbSSLProtocol::spTls12,
                                               TQbSSLProtocol::spTls13};

// One protocol in common is enough. A suite allowed in TLS 1.2 alone fits {TLS 1.1, TLS 1.2} but
// not {TLS 1.0, TLS 1.1}.
bool SuiteFitsProtocols(TQbSSLCipherAlgorithm suite, TQbSSLProtocols protocols) {
  const TQbSSLProtocols allowed = SSLCipherDefinitions(suite).AllowedProtocols;
  for (TQbSSLProtocol p : kClientProtocols)
    if (allowed.Contains(p) && protocols.Contains(p)) return true;
  return false;
}

void Wipe(TBytes& bytes) {
  // Zeroing must come before clear(), which resets the size but leaves the old bytes in the
  // vector's storage.
  ct::SecureZero(bytes.data(), bytes.size());
  bytes.clear();
}

bool TailEquals(const TBytes& random, const std::array<uint8_t, 8>& sentinel) {
  // Random holds the client's 32 bytes followed by the server's 32, so the last eight bytes of the
  // server random start at 56. The caller must pass at least 64 bytes.
  return std::equal(sentinel.begin(), sentinel.end(), random.begin() + 56);
}
}  // namespace

// The certificate list is created here and afterwards just emptied and refilled, so the methods
// below use it without a null test.
TClientHandshakeLayer::TClientHandshakeLayer(TRecordLayer& recordLayer, TQbSecurityOptions& options)
    : TCustomHandshakeLayer(recordLayer, options), FCertificateList(std::make_unique<TQbCertificateList>(nullptr)) {}

// Covers a handshake that was broken off before ResponseFinished could wipe its key material.
TClientHandshakeLayer::~TClientHandshakeLayer() {
  ClearKeyExchangeInfo();
}

THandshakeLayerClassRef TClientHandshakeLayer::ClassRef() {
  // The static local gives the class one record with a fixed address, built on the first call.
  static const THandshakeLayerClass cls{"TClientHandshakeLayer",
                                        [](TRecordLayer& layer, TQbSecurityOptions& options) {
                                          return std::unique_ptr<THandshakeLayer>(
                                              new TClientHandshakeLayer(layer, options));
                                        }};
  return &cls;
}

// Drops the secrets and per-handshake values of the key exchange; it also works when none were
// set. Resetting FRetrySuite matters as much as the wiping: a value left there would make the next
// handshake refuse a HelloRetryRequest and insist on the old suite.
void TClientHandshakeLayer::ClearKeyExchangeInfo() {
  TCustomHandshakeLayer::ClearKeyExchangeInfo();
  if (FDHPrime) FDHPrime->SetToZero();
  FDHPrime.reset();
  FDHGenerator.reset();
  FDHServerPublic.reset();
  FECKey.reset();
  FECServerPoint.reset();
  Wipe(FOfferedPsk);
  FRetrySuite = TQbSSLCipherAlgorithm::caNone;
}

TQbSSLProtocol TClientHandshakeLayer::MaxOfferedProtocol() {
  TQbSSLProtocol max = TQbSSLProtocol::spSsl3;
  // The array runs from the oldest protocol to the newest, so the last match is the highest: {TLS
  // 1.0, TLS 1.2} gives TLS 1.2. An empty set yields SSL 3.0, but then no suite fits and
  // MakeClientHelloMessage raises.
  for (TQbSSLProtocol p : kClientProtocols)
    if (Options().Protocols.Contains(p)) max = p;
  return max;
}

bool TClientHandshakeLayer::Tls13Enabled() { return Options().Protocols.Contains(TQbSSLProtocol::spTls13); }

// ---------------------------------------------------------------- ClientHello

void TClientHandshakeLayer::SetEllipticCurvesExtension() {
  // Brings the curve and key-share extensions in line with the enabled suites and protocols.
  // MakeClientHelloMessage calls this just while the protocol is still open, because it would
  // overwrite the share that PrepareKeyShares chose for a second ClientHello.
  TTLSHelloExtensions& offered = *Options().ClientHelloExtensions;
  const bool tls13 = Tls13Enabled();
  bool ecdhe = false;
  // TLS 1.3 suites do not name a key exchange, but they need groups and a key share, so with TLS
  // 1.3 enabled they count here like ECDHE suites.
  for (TQbSSLCipherAlgorithm s : Options().CipherAlgorithms)
    if ((IsECDHE(s) || (tls13 && IsTls13Suite(s))) && SuiteFitsProtocols(s, Options().Protocols)) ecdhe = true;
  // The extension list outlives a single handshake, so a share from an earlier one with TLS 1.3
  // enabled has to be taken out.
  if (!tls13) offered.RemoveIfExists(TTLSKeyShareExtension::ClassRef());
  if (!ecdhe) {
    offered.RemoveIfExists(TTLSEllipticCurvePointFormatsExtension::ClassRef());
    offered.RemoveIfExists(TTLSSupportedGroupsExtension::ClassRef());
    offered.RemoveIfExists(TTLSKeyShareExtension::ClassRef());
    return;
  }
  offered.FindOrCreate<TTLSEllipticCurvePointFormatsExtension>();
  auto* groups = offered.FindOrCreate<TTLSSupportedGroupsExtension>();
  groups->Grease = RandomGrease();
  offered.Add(std::make_unique<TTLSGreaseExtension>());
  // The default list is filled in only when the caller configured no groups. The order states the
  // preference, with x25519 first, and the finite-field groups are added for TLS 1.3 alone.
  if (groups->Count() == 0) {
    for (TQbECName c : {TQbECName::x25519, TQbECName::secp384r1, TQbECName::secp256r1, TQbECName::secp521r1,
                        TQbECName::sect571r1, TQbECName::sect571k1, TQbECName::sect409r1, TQbECName::sect409k1,
                        TQbECName::sect283r1, TQbECName::sect283k1, TQbECName::secp256k1})
      groups->Add(c);
    if (tls13)
      for (TQbFiniteFieldGroupType g : {TQbFiniteFieldGroupType::ffDHE2048, TQbFiniteFieldGroupType::ffDHE3072,
                                        TQbFiniteFieldGroupType::ffDHE4096, TQbFiniteFieldGroupType::ffDHE6144,
                                        TQbFiniteFieldGroupType::ffDHE8192})
        groups->Add(g);
  }
  if (!tls13) return;
  // One fresh x25519 share per connection (the first ClientHello).
  auto* shares = offered.FindOrCreate<TTLSKeyShareExtension>();
  // Clearing first drops the earlier share, so its private key is not used again for this
  // connection.
  shares->Clear();
  shares->Add(TQbECName::x25519);
  // A key share must belong to a group in supported_groups, so the GREASE entry has to carry the
  // same value in both extensions.
  shares->Grease = groups->Grease;
}

void TClientHandshakeLayer::SetNewSessionTicketExtension(const TQbNewSessionTicket& ticket) {
  TTLSHelloExtensions& offered = *Options().ClientHelloExtensions;
  // Only with an (EC)DHE exchange: a PSK alone would give up forward secrecy.
  offered.FindOrCreate<TTLSPskKeyExchangeModesExtension>()->Modes =
      TQbPskKeyExchangeModes{TQbPskKeyExchangeMode::kemPskWithECDHE};
  // Clear followed by one Add leaves exactly one identity, at index 0. ProcessServerHello depends
  // on that when it refuses any other SelectedIdentity.
  auto* psk = offered.FindOrCreate<TTLSPreSharedKeyExtension>();
  psk->Clear();
  psk->HashAlgorithm = SSLCipherDefinitions(SessionInfo()->CipherAlgorithm).HashAlgorithm;
  psk->Add(ticket);
}

// Builds and sends one of three kinds of ClientHello: a first offer with everything enabled, a
// hello bound to an already fixed protocol and suite (resumption up to TLS 1.2, or a fixed
// session), or the repeat after a HelloRetryRequest. The order inside matters: extensions are
// settled first, then resumption, then version and suites, and the message is written last, with
// the PSK binder computed over the finished bytes.
void TClientHandshakeLayer::MakeClientHelloMessage() {
  TTLSHelloExtensions* offered = Options().ClientHelloExtensions;
  if (!offered) RaiseQbError(E::seInvalidInputArgs);
  // The second ClientHello after a HelloRetryRequest repeats the first but
  // for the key share, the cookie and the PSK (RFC 8446 section 4.1.2).
  const bool retry = HelloRetryRequested;
  // The retry flag was copied just above because this block resets it together with the other
  // per-handshake flags. ExtendedMasterSecret has to start false, since CheckServerExtensions can
  // only switch it on.
  FinishedSent = false;
  SendClientCertificate = false;
  ExtendedMasterSecret = false;
  HelloRetryRequested = false;
  TQbSSLSessionInfo& session = *SessionInfo();
  // A handshake completed earlier on this layer makes this one a renegotiation. TLS 1.3 has none,
  // so the offer is then limited to TLS 1.2 and below.
  const bool renegotiation = FCompletedHandshakes.load() > 0;
  const bool tls13 = Tls13Enabled() && !renegotiation;

  // Secure renegotiation (RFC 5746) is always offered; a first handshake
  // starts with no verify data.
  auto* renegotiationInfo = offered->FindOrCreate<TTLSRenegotiationIndicationExtension>();
  if (!renegotiation) {
    renegotiationInfo->Clear();
    renegotiationInfo->Renegotiating = false;
    renegotiationInfo->SecureRenegotiation = false;
  }
  // After a HelloRetryRequest the protocol is already fixed, so the group the server asked for
  // stays in the key share.
  if (!ProtocolFixed) SetEllipticCurvesExtension();

  // Resumption: by ticket when the session holds one and tickets are
  // offered, else by session id. The server accepts it by echoing the id.
  auto* ticket = offered->Find<TTLSSessionTicketExtension>();
  // An old ticket must not go out by accident. Sent empty, the extension merely tells the server
  // that tickets are supported.
  if (ticket) ticket->Ticket.clear();
  if (!retry) {
    FOfferedSessionId.clear();
    IsResumption = false;
  }
  // Looks for a session of TLS 1.0 to 1.2 that can be resumed. It must be complete, have a master
  // secret and a suite, and its protocol must still be enabled; TLS 1.3 sessions take the PSK path
  // further down.
  if (!ProtocolFixed && session.Initialized() && !session.MasterSecret().empty() &&
      session.CipherAlgorithm != TQbSSLCipherAlgorithm::caNone && Options().Protocols.Contains(session.Protocol) &&
      session.Protocol != TQbSSLProtocol::spTls13 && session.Protocol != TQbSSLProtocol::spSsl3) {
    if (ticket && session.Tickets.Count() > 0 && !session.Tickets.Items(0)->Ticket.empty()) {
      ticket->Ticket = session.Tickets.Items(0)->Ticket;
      // A ticket carries no session id of its own, so a random one is sent with it; the server
      // returning the same 32 bytes is how ProcessServerHello recognises that the ticket was
      // accepted.
      FOfferedSessionId = TBytes(32);
      SystemRandomBytes(FOfferedSessionId.data(), FOfferedSessionId.size());
    } else if (!session.SessionId.empty()) {
      FOfferedSessionId = session.SessionId;
    }
    if (!FOfferedSessionId.empty()) {
      // An abbreviated handshake has no key exchange, so the protocol and the old master secret
      // must be in place before the server answers. If the server declines, ProcessServerHello
      // clears the secret again.
      CheckAndChangeProtocol(session.Protocol);
      Service().SetMasterSecret(session.MasterSecret());
      // Fixing the protocol here steers the code below into the branch that offers the session's
      // own suite and nothing else.
      ProtocolFixed = true;
      IsResumption = true;
    }
  }

  // A TLS 1.3 ticket: its PSK with an (EC)DHE exchange, offered beside the
  // full handshake (a server that declines it runs a full one).
  offered->RemoveIfExists(TTLSPreSharedKeyExtension::ClassRef());
  // Both PSK extensions are rebuilt from scratch for each hello, so a second ClientHello or a
  // renegotiation goes out without them.
  offered->RemoveIfExists(TTLSPskKeyExchangeModesExtension::ClassRef());
  Wipe(FOfferedPsk);
  const TQbNewSessionTicket* psk = nullptr;
  // A retry offers no PSK: FOfferedPsk was just wiped, and ProcessServerHello refuses a selected
  // PSK when it is empty.
  if (tls13 && !retry && !ProtocolFixed && session.Initialized() && session.Protocol == TQbSSLProtocol::spTls13 &&
      !session.MasterSecret().empty() && session.CipherAlgorithm != TQbSSLCipherAlgorithm::caNone &&
      session.Tickets.Count() > 0) {
    const TQbNewSessionTicket* t = session.Tickets.Items(0);
    // The subtraction is unsigned. A ticket created at 1000 with lifetime 3600 is offered at 4599
    // but not at 4600, and if the clock was set back to 990 the age wraps to 4294967286, which
    // also rules the ticket out.
    const uint32_t age = GetUnixTime() - t->CreateTime;
    if (!t->Ticket.empty() && age < t->Lifetime) {
      psk = t;
      SetNewSessionTicketExtension(*t);
      // Remembered because the server may choose a different suite, but it has to use this hash
      // for the PSK to be valid.
      FPskHash = SSLCipherDefinitions(session.CipherAlgorithm).HashAlgorithm;
    }
  }

  TQbSSLVersionRec version;
  if (retry) {
    // Same version, suites and session id as the first ClientHello.
    version = TQbSSLVersionHelper::GetVersion(TQbSSLProtocol::spTls12);
  } else if (ProtocolFixed) {
    // With the protocol fixed, the session's suite is the whole offer, so the server cannot move
    // to another one.
    FOfferedSuites.clear();
    FOfferedProtocol = GetProtocol();
    version = TQbSSLVersionHelper::GetVersion(GetProtocol());
    FOfferedSuites.push_back(session.CipherAlgorithm);
  } else {
    FOfferedSuites.clear();
    // On a renegotiation tls13 is false even if the options enable TLS 1.3, so the highest offer
    // is cut to TLS 1.2.
    FOfferedProtocol = tls13 ? MaxOfferedProtocol() : std::min(MaxOfferedProtocol(), TQbSSLProtocol::spTls12);
    // The version field stops at TLS 1.2, as TLS 1.3 requires; a TLS 1.3 offer is made through
    // supported_versions below.
    version = TQbSSLVersionHelper::GetVersion(std::min(FOfferedProtocol, TQbSSLProtocol::spTls12));
    // Keeps the configured order, which is the order of preference on the wire, and skips
    // duplicates and suites that no enabled protocol can use. TLS 1.3 suites stay out unless TLS
    // 1.3 is really being offered.
    for (TQbSSLCipherAlgorithm s : Options().CipherAlgorithms)
      if (s != TQbSSLCipherAlgorithm::caNone && (tls13 || !IsTls13Suite(s)) &&
          SuiteFitsProtocols(s, Options().Protocols) &&
          std::find(FOfferedSuites.begin(), FOfferedSuites.end(), s) == FOfferedSuites.end())
        FOfferedSuites.push_back(s);
    // Reached for example when the options list TLS 1.3 suites but enable just TLS 1.2.
    if (FOfferedSuites.empty()) RaiseQbError(E::seInvalidCipherAlgorithm);
    // A cookie can come only from a HelloRetryRequest, so it has no place in a first ClientHello.
    if (offered->Find<TTLSCookieExtension>()) RaiseQbError(E::seCookiesInInitialClientHello);
  }
  // On a retry this is still the protocol of the first ClientHello, and ProcessServerHello accepts
  // a retry only for a TLS 1.3 offer.
  const bool offers13 = FOfferedProtocol == TQbSSLProtocol::spTls13;
  if (offers13 && !retry) {
    auto* versions = offered->FindOrCreate<TTLSSupportedVersionsExtension>();
    // TLS 1.0 and 1.1 are not listed beside TLS 1.3 even when the options enable them.
    versions->Versions = TQbSSLProtocols{TQbSSLProtocol::spTls13};
    if (Options().Protocols.Contains(TQbSSLProtocol::spTls12)) versions->Versions.Include(TQbSSLProtocol::spTls12);
    // The legacy session id of the middlebox-compatibility mode (RFC 8446
    // appendix D.4), unless a TLS 1.2 session is offered with its own.
    FSentSessionId = FOfferedSessionId;
    // The id is stored because a TLS 1.3 server must send it back unchanged, which
    // ProcessServerHello checks.
    if (FSentSessionId.empty()) {
      FSentSessionId = TBytes(32);
      SystemRandomBytes(FSentSessionId.data(), FSentSessionId.size());
    }
  } else if (!offers13) {
    // Leftovers of an earlier TLS 1.3 offer are removed, since they would announce a version that
    // is not being offered now.
    offered->RemoveIfExists(TTLSSupportedVersionsExtension::ClassRef());
    offered->RemoveIfExists(TTLSCookieExtension::ClassRef());
    FSentSessionId = FOfferedSessionId;
  }

  // From here the fields are written in wire order: version, random, session id, suites,
  // compression methods, extensions.
  OutMessage.Init(H::htClientHello);
  OutMessage.WriteInt8(version.Major);
  OutMessage.WriteInt8(version.Minor);
  // A retry must repeat the first random, so it is drawn only for a new offer and then kept in
  // Random.
  if (!retry) {
    TBytes random(32);
    const uint32_t now = GetUnixTime();
    // The first four bytes are the time, most significant byte first: 0x12345678 becomes 12 34 56
    // 78. The other 28 bytes are random.
    for (int i = 0; i < 4; ++i) random[static_cast<size_t>(i)] = static_cast<uint8_t>(now >> (24 - 8 * i));
    SystemRandomBytes(random.data() + 4, 28);
    // The client random occupies bytes 0 to 31 of Random; ProcessServerHello later reads the
    // server random into the bytes after it.
    std::copy(random.begin(), random.end(), Random.begin());
  }
  OutMessage.WriteBuf0(TBytes(Random.begin(), Random.begin() + 32));
  OutMessage.WriteBuf8(FSentSessionId);
  // Each suite takes two bytes, so suite i is written at offset 2 * i: three suites fill offsets
  // 0, 2 and 4 of a 6-byte list.
  TBytes codes(FOfferedSuites.size() * 2);
  for (size_t i = 0; i < FOfferedSuites.size(); ++i)
    TCipherSuites::CipherAlgorithmToBuf(FOfferedSuites[i], codes, static_cast<int32_t>(2 * i));
  OutMessage.WriteBuf16(codes);
  // The null method only: record compression is never offered (CRIME).
  OutMessage.WriteBuf8(TBytes{0});
  offered->Encode(OutMessage, TQbSSLConnectionEnd::ceClient, FOfferedProtocol);
  if (psk) {
    // The binder covers the whole ClientHello but the binders list.
    OutMessage.Complete();
    TTls13HandshakeProtocol binder(*this, TQbSSLConnectionEnd::ceClient);
    // This must follow Encode and Complete and come right before sending: a change to the message
    // after this point would make the binder wrong and the server would reject the hello.
    binder.WriteBinderKey(OutMessage, session.MasterSecret(), psk->Nonce);
    // The PSK is kept until the ServerHello, where MakeEarlySecret takes it if the server selected
    // the ticket.
    binder.TicketPsk(FOfferedPsk, session.MasterSecret(), psk->Nonce);
  }
  SendOutMessage();
  // Allowed accepts a ServerHello only after a ClientHello, so the layer's own message is recorded
  // as the last one, for the retry as well.
  SetLastMessage(H::htClientHello);
}

// On the client, answering a HelloRequest means starting a renegotiation with a new ClientHello.
void TClientHandshakeLayer::MakeHelloRequestMessage() {
  // A request that arrives while a handshake is already running is ignored.
  if (RecordLayer().GetIsNegotiating()) return;
  TTLSHelloExtensions* offered = Options().ClientHelloExtensions;
  auto* info = offered ? offered->Find<TTLSRenegotiationIndicationExtension>() : nullptr;
  // Without the server's confirmed support for secure renegotiation, the new handshake could not
  // be bound to the old one, so it is refused.
  if (!info || !info->SecureRenegotiation) RaiseQbError(E::seRenegotiationDenied);
  // Has to come before MakeClientHelloMessage, which encodes this extension, and
  // CheckServerExtensions later reads its Renegotiating flag.
  info->Renegotiate();
  MakeClientHelloMessage();
}

// ---------------------------------------------------------------- dispatch

bool TClientHandshakeLayer::AllowedTls13(TQbHandshakeType type) {
  // Each type has a fixed predecessor. A full handshake runs EncryptedExtensions, optional
  // CertificateRequest, Certificate, CertificateVerify, Finished; a resumed one goes from
  // EncryptedExtensions straight to Finished, because the PSK authenticates the server.
  const H last = LastMessage();
  if (FHandshakeDone) {
    // After the own Finished: tickets, key updates, and a CertificateRequest
    // when post-handshake authentication was offered.
    if (type == H::htCertificateRequest) return IsRequiredPostHandshakeAuth();
    return type == H::htNewSessionTicket || type == H::htKeyUpdate;
  }
  switch (type) {
    case H::htEncryptedExtensions: return last == H::htServerHello;
    case H::htCertificateRequest: return last == H::htEncryptedExtensions && !IsResumption;
    case H::htCertificate:
      return (last == H::htEncryptedExtensions || last == H::htCertificateRequest) && !IsResumption;
    case H::htCertificateVerify: return last == H::htCertificate;
    case H::htFinished: return last == (IsResumption ? H::htEncryptedExtensions : H::htCertificateVerify);
    default: return false;
  }
}

bool TClientHandshakeLayer::IsRequiredPostHandshakeAuth() {
  // Besides allowing a late CertificateRequest, this decides in ResponseFinished whether the
  // transcript is kept.
  TTLSHelloExtensions* offered = Options().ClientHelloExtensions;
  return offered && offered->Find<TTLSPostHandshakeAuthExtension>();
}

bool TClientHandshakeLayer::Allowed(TQbHandshakeType type) {
  const H last = LastMessage();
  // Tested before the protocol is looked at, because the ServerHello is what settles the protocol,
  // and after a HelloRetryRequest a second one arrives with TLS 1.3 already set.
  if (type == H::htServerHello) return last == H::htClientHello;
  if (GetProtocol() == TQbSSLProtocol::spTls13) return AllowedTls13(type);
  const TQbSSLSessionInfo* session = SessionInfo();
  const TQbSSLCipherAlgorithm suite = session ? session->CipherAlgorithm : TQbSSLCipherAlgorithm::caNone;
  switch (type) {
    case H::htHelloRequest: return last == H::htFinished;
    case H::htServerHello: return last == H::htClientHello;
    // In a full handshake the ticket follows the client's Finished, but the last message recorded
    // from the server is still its ServerHelloDone.
    case H::htNewSessionTicket: return last == (IsResumption ? H::htServerHello : H::htServerHelloDone);
    case H::htCertificate: return last == H::htServerHello && !IsResumption && !IsAnonymous(suite);
    // Anonymous suites have no certificate, so their key exchange comes directly after the
    // ServerHello.
    case H::htServerKeyExchange:
      return IsAnonymous(suite) ? last == H::htServerHello : last == H::htCertificate;
    case H::htCertificateRequest:
      return !IsAnonymous(suite) && (last == H::htCertificate || last == H::htServerKeyExchange);
    // A missing ServerKeyExchange passes here; ResponseServerHelloDone checks that the suite's
    // parameters really arrived.
    case H::htServerHelloDone:
      return last == H::htCertificate || last == H::htServerKeyExchange || last == H::htCertificateRequest;
    case H::htFinished: return last == H::htChangeCipherSpec;
    default: return false;
  }
}

// Hands each message to its parser. Nothing is sent from here except alerts; replies wait for
// ReplyToMessage. The default case catches types that a server has no reason to send, such as a
// ClientHello.
void TClientHandshakeLayer::InternalProcessMessage(THandshakeMessage& message) {
  const H type = message.HandshakeType;
  switch (type) {
    case H::htHelloRequest: ProcessHelloRequest(message); break;
    case H::htServerHello: ProcessServerHello(message); break;
    case H::htNewSessionTicket: ProcessNewSessionTicket(message); break;
    case H::htCertificate: ProcessServerCertificate(message); break;
    case H::htServerKeyExchange: ProcessServerKeyExchange(message); break;
    case H::htCertificateRequest: ProcessCertificateRequest(message); break;
    case H::htServerHelloDone: ProcessServerHelloDone(message); break;
    case H::htFinished: ProcessFinished(message); break;
    case H::htEncryptedExtensions: ProcessEncryptedExtensions(message); break;
    case H::htCertificateVerify: Service().VerifyCertificateMessage(message, PeerCertificate()); break;
    case H::htKeyUpdate: ProcessKeyUpdate(message); break;
    default: SendAlert(A::adUnexpectedMessage, E::seUnexpectedPacketType);
  }
}

// Sends the answer to a message that has already been processed, using the state the processing
// left behind. Types without a case need no answer, because the server goes on with its flight.
void TClientHandshakeLayer::ReplyToMessage(TQbHandshakeType type) {
  switch (type) {
    case H::htHelloRequest: MakeHelloRequestMessage(); break;
    case H::htServerHello:
      // Up to TLS 1.2 the client stays silent until ServerHelloDone.
      if (GetProtocol() != TQbSSLProtocol::spTls13) break;
      // The compatibility record of RFC 8446 appendix D.4, once.
      MakeChangeCipherSpec();
      // After a HelloRetryRequest a new share is chosen and the hello repeated. Otherwise the keys
      // are derived at once, because the server's next message, EncryptedExtensions, already
      // arrives encrypted.
      if (HelloRetryRequested) {
        PrepareKeyShares();
        MakeClientHelloMessage();
      } else {
        ProcessKeyShares();
      }
      break;
    case H::htCertificateRequest:
      // During the handshake the request is answered later, together with the client's Finished.
      if (FHandshakeDone) ResponsePostHandshakeCertificateRequest();
      break;
    case H::htKeyUpdate:
      if (KeyUpdateRequested) {
        // The flag is cleared first, so one request gets one answer.
        KeyUpdateRequested = false;
        MakeKeyUpdateMessage(false);
      }
      break;
    case H::htServerHelloDone: ResponseServerHelloDone(); break;
    case H::htFinished: ResponseFinished(); break;
    default: break;
  }
}

// ---------------------------------------------------------------- HelloRequest

void TClientHandshakeLayer::ProcessHelloRequest(THandshakeMessage& message) {
  // A HelloRequest has no body, so any remaining byte makes it malformed.
  if (message.RestCount() != 0) RaiseQbError(E::seInvalidMessage);
  RecordLayer().CountPeerRenegotiation();
}

// ---------------------------------------------------------------- ServerHello

void TClientHandshakeLayer::ProcessServerHello(THandshakeMessage& message) {
  // Reads the fixed fields, parses the extensions, settles the protocol, decides whether the
  // session is resumed, updates the session and finally starts the TLS 1.3 key schedule. The
  // resumption checks compare the answer with the old session values, so they must run before
  // those values are overwritten. A HelloRetryRequest comes through here too, as it shares the
  // ServerHello's format.
  TTLSHelloExtensions* received = Options().ServerHelloExtensions;
  if (!received) RaiseQbError(E::seInvalidInputArgs);
  RenegotiationRequested = false;
  RecordLayer().SetIsNegotiating(true);
  TQbSSLSessionInfo& session = *SessionInfo();

  TQbSSLVersionRec version;
  version.Major = message.ReadInt8();
  version.Minor = message.ReadInt8();
  if (version.Major < 3) SendAlert(A::adProtocolVersion, E::seNotAgreeOnProtocol);
  TQbSSLProtocol protocol = TQbSSLVersionHelper::GetProtocol(version);
  message.ReadTo(Random, 32, 32);
  // A HelloRetryRequest is told apart by a fixed value in the server random, which sits at offset
  // 32 behind the client's.
  const bool retry = std::equal(HelloRetryRequestId.begin(), HelloRetryRequestId.end(), Random.begin() + 32);
  // Only a TLS 1.3 offer may be answered with a HelloRetryRequest, and only once.
  if (retry && (FOfferedProtocol != TQbSSLProtocol::spTls13 || FRetrySuite != TQbSSLCipherAlgorithm::caNone))
    SendAlert(A::adUnexpectedMessage, E::seUnexpectedPacketType);
  const int32_t idLength = message.ReadInt8();
  if (idLength > 32) RaiseQbError(E::seInvalidMessage);
  const TBytes sessionId = message.Read(idLength);
  // An unknown code becomes caNone, so the test below refuses both codes without a table entry and
  // suites that were not offered.
  const TQbSSLCipherAlgorithm suite = TCipherSuites::ToCipherAlgorithm(message.ReadInt16());
  if (suite == TQbSSLCipherAlgorithm::caNone ||
      std::find(FOfferedSuites.begin(), FOfferedSuites.end(), suite) == FOfferedSuites.end())
    SendAlert(A::adIllegalParameter, E::seVerifyEncAlgFailed);
  // The ServerHello after a HelloRetryRequest keeps its suite.
  if (FRetrySuite != TQbSSLCipherAlgorithm::caNone && suite != FRetrySuite)
    SendAlert(A::adIllegalParameter, E::seVerifyEncAlgFailed);
  // Only the null method was offered: DEFLATE (or anything else) is refused.
  const uint8_t compressionCode = message.ReadInt8();
  if (compressionCode != 0) SendAlert(A::adIllegalParameter, E::seVerifyCompressAlgFailed);

  // The set still holds the extensions of an earlier ServerHello, for instance those of a
  // HelloRetryRequest.
  received->Clear();
  // The extension block may be absent altogether, as with servers older than TLS 1.2 extensions;
  // the set then stays empty.
  if (message.RestCount() > 0) {
    try {
      received->Parse(message, TQbSSLConnectionEnd::ceClient);
    } catch (const EQbError& e) {
      // Malformed data is answered with decode_error; other library errors keep their own code
      // under illegal_parameter. An exception leaving this handler is not caught by the handler
      // after it.
      if (e.ErrorCode() == E::seInvalidMessage) SendAlert(A::adDecodeError, E::seInvalidMessage);
      SendAlert(A::adIllegalParameter, e.ErrorCode());
    } catch (const Exception&) {
      SendAlert(A::adDecodeError, E::seInvalidMessage);
    }
    if (message.RestCount() != 0) SendAlert(A::adDecodeError, E::seInvalidMessage);
  }
  // supported_versions selects TLS 1.3 over a legacy version of TLS 1.2.
  const bool tls13 = received->Find<TTLSSupportedVersionsExtension>() != nullptr;
  if (tls13) {
    // supported_versions is valid only beside a version field of TLS 1.2 and in answer to a TLS
    // 1.3 offer; 43 is the extension's number.
    if (protocol != TQbSSLProtocol::spTls12 || FOfferedProtocol != TQbSSLProtocol::spTls13)
      RaiseQbErrorFmt(E::seUnsupportedExtension, {AnsiString("43")});
    protocol = TQbSSLProtocol::spTls13;
  } else if (retry) {
    SendAlert(A::adIllegalParameter, E::seNotAgreeOnProtocol);
  }
  // SSL 3.0 only when the options name it.
  if (protocol == TQbSSLProtocol::spSsl3 && !Options().Protocols.Contains(protocol))
    SendAlert(A::adProtocolVersion, E::seNotAgreeOnProtocol);
  // Runs before the session checks because it sets ExtendedMasterSecret, which they compare and
  // store.
  CheckServerExtensions(retry);

  if (tls13) {
    // The legacy session id comes back as sent.
    if (sessionId != FSentSessionId) SendAlert(A::adIllegalParameter, E::seIllegalSessionIDParameter);
    // A TLS 1.2 session offered alongside is not resumed.
    if (IsResumption && FOfferedPsk.empty()) IsResumption = false;
    IsResumption = false;
    auto* psk = received->Find<TTLSPreSharedKeyExtension>();
    if (psk) {
      // The one identity offered, of a suite with the same hash.
      if (retry || FOfferedPsk.empty() || psk->SelectedIdentity != 0 ||
          SSLCipherDefinitions(suite).HashAlgorithm != FPskHash)
        SendAlert(A::adIllegalParameter, E::seWrongExtensionData);
      // From here AllowedTls13 expects Finished directly after EncryptedExtensions, and
      // MakeEarlySecret below receives the PSK.
      IsResumption = true;
    }
    FOfferedSessionId.clear();
  } else {
    // The server resumes by echoing the offered id (for a ticket, the random
    // id sent with it, RFC 5077 section 3.4).
    const bool resumed = !FOfferedSessionId.empty() && sessionId == FOfferedSessionId;
    if (IsResumption && !resumed) {
      // A full handshake instead: the offered session is gone.
      IsResumption = false;
      // Withdraws the master secret that MakeClientHelloMessage put in place early, so the full
      // handshake computes its own.
      Service().SetMasterSecret(TBytes());
      session.SetInitialized(false);
    }
    if (IsResumption && suite != session.CipherAlgorithm) SendAlert(A::adIllegalParameter, E::seVerifyEncAlgFailed);
  }
  // The old suite was needed for the resumption check just above, so it is replaced only now.
  session.CipherAlgorithm = suite;
  session.Compression = TQbCompression::csNone;
  session.DisableInsertEmptyFragment = Options().DisableInsertEmptyFragment;
  CheckAndChangeProtocol(protocol);

  if (tls13) {
    session.SessionId.clear();
  } else {
    // The session takes the server's id, which a later ClientHello can offer for resumption; an
    // empty id leaves nothing to offer.
    session.SessionId = sessionId;
    // A resumed session must use the extended master secret exactly if the original session did
    // (RFC 7627).
    if (IsResumption && session.ExtendedMasterSecret != ExtendedMasterSecret)
      RaiseQbErrorFmt(E::seUnsupportedExtension, {TTLSExtendedMasterSecretExtension::ClassRef()->Name});
    if (!ExtendedMasterSecret && Options().ExtendedMasterSecretMode == TQbExtendedMasterSecretMode::emsmRequire)
      SendAlert(A::adHandshakeFailure, E::seExtendedMasterSecretModeRequired);
    session.ExtendedMasterSecret = ExtendedMasterSecret;
    // Compares with the protocol the session was created under, so it has to come before the
    // assignment below.
    if (IsResumption && protocol != session.Protocol) SendAlert(A::adIllegalParameter, E::seNotAgreeOnProtocol);
  }
  session.Protocol = protocol;

  // Downgrade protection (RFC 8446 section 4.1.3).
  if ((FOfferedProtocol == TQbSSLProtocol::spTls13 && protocol < TQbSSLProtocol::spTls13 &&
       (TailEquals(Random, TLS12Protection) || TailEquals(Random, TLS11Protection))) ||
      (FOfferedProtocol == TQbSSLProtocol::spTls12 && protocol < TQbSSLProtocol::spTls12 &&
       TailEquals(Random, TLS11Protection)))
    SendAlert(A::adIllegalParameter, E::seIllegalRandomParameter);
  // Catches a suite that was offered for another version, such as a TLS 1.3 suite in a TLS 1.2
  // answer.
  if (!SSLCipherDefinitions(suite).AllowedProtocols.Contains(protocol))
    SendAlert(A::adIllegalParameter, E::seInvalidCipherAlgorithm);

  if (tls13) {
    TTls13HandshakeProtocol& service = Tls13();
    if (retry) {
      // The transcript restarts with Hash(ClientHello1); the
      // HelloRetryRequest is stored after it.
      service.CreateClientHello1Hash();
      // The hash has to be taken of the first ClientHello before the transcript is replaced by it.
      service.TranscriptClientHello1Hash();
      // Marks that the one permitted retry has been used and pins the suite for the real
      // ServerHello.
      FRetrySuite = suite;
    } else {
      // Without a PSK the key schedule starts from an empty input. This must precede
      // ProcessKeyShares, which derives the handshake secrets from it.
      service.MakeEarlySecret(IsResumption ? FOfferedPsk : TBytes());
    }
    Wipe(FOfferedPsk);
  }
  // ReplyToMessage reads this flag next, to choose between a second ClientHello and deriving keys.
  HelloRetryRequested = retry;
  // Keeps the second ClientHello from rebuilding its groups, share and offer.
  ProtocolFixed = true;
}

// Checks that each server extension answers one the client offered, and applies those that change
// the connection. It runs for the ServerHello and again after EncryptedExtensions, over the
// combined set, so the first ones are then seen twice; their handling must stay repeatable.
void TClientHandshakeLayer::CheckServerExtensions(bool retry) {
  TTLSHelloExtensions& received = *Options().ServerHelloExtensions;
  TTLSHelloExtensions& offered = *Options().ClientHelloExtensions;
  auto* ownInfo = offered.Find<TTLSRenegotiationIndicationExtension>();
  const bool renegotiating = ownInfo && ownInfo->Renegotiating;
  const bool tls13 = received.Find<TTLSSupportedVersionsExtension>() != nullptr;
  bool infoReceived = false;
  // The two extensions both limit record size and may not be answered together, so either of them
  // triggers the alert in its case below.
  const bool both = received.Find<TTLSMaxFragmentLengthExtension>() && received.Find<TTLSRecordSizeLimitExtension>();
  for (int32_t i = 0; i < received.Count(); ++i) {
    TTLSHelloExtension* e = received.Extensions(i);
    const TTLSExtensionType type = e->GetType();
    if (type == TTLSExtensionType::etUnknown)
      RaiseQbErrorFmt(E::seUnknownExtensionClass, {AnsiString(std::to_string(e->GetTypeCode()))});
    // A cookie is the one extension a server may send unasked, and only in a HelloRetryRequest.
    const bool cookie = type == TTLSExtensionType::etCookie;
    if (type == TTLSExtensionType::etSignatureAlgorithms || type == TTLSExtensionType::etSignatureAlgorithmsCert ||
        type == TTLSExtensionType::etPostHandshakeAuth || (cookie && !retry) ||
        type == TTLSExtensionType::etGrease || type == TTLSExtensionType::etClientHelloPadding ||
        (!cookie && !offered.Find(e->ClassType())))
      RaiseQbErrorFmt(E::seUnsupportedExtension, {e->ClassName()});
    switch (type) {
      case TTLSExtensionType::etCookie: {
        // Returned in the second ClientHello.
        if (offered.Find<TTLSCookieExtension>()) RaiseQbError(E::seCookiesInInitialClientHello);
        auto copy = std::make_unique<TTLSCookieExtension>();
        // The cookie is copied into the client's set because the received set is cleared when the
        // next ServerHello is parsed.
        copy->Cookie = static_cast<TTLSCookieExtension*>(e)->Cookie;
        offered.Add(std::move(copy));
        break;
      }
      case TTLSExtensionType::etExtendedMasterSecret: ExtendedMasterSecret = true; break;
      case TTLSExtensionType::etMaxFragmentLength: {
        auto* mine = offered.Find<TTLSMaxFragmentLengthExtension>();
        auto* theirs = static_cast<TTLSMaxFragmentLengthExtension*>(e);
        // mine cannot be null here: an answer to an extension that was not offered was refused
        // above. The server must repeat the requested length and may not choose another.
        if (both || mine->MaxFragmentLength != theirs->MaxFragmentLength)
          SendAlert(A::adIllegalParameter, E::seWrongExtensionData);
        RecordLayer().SetMaxFragmentLength(theirs->GetMaxFragmentLengthInByte());
        break;
      }
      case TTLSExtensionType::etRecordSizeLimit:
        if (both) SendAlert(A::adIllegalParameter, E::seWrongExtensionData);
        // The peer's limit can lower the fragment length but not raise it above the layer's
        // default.
        RecordLayer().SetMaxFragmentLength(
            std::min<int32_t>(static_cast<TTLSRecordSizeLimitExtension*>(e)->RecordSizeLimit(),
                              TRecordLayer::DefaultMaxFragmentLength));
        break;
      case TTLSExtensionType::etRenegotiationIndication:
        // TLS 1.3 has no renegotiation.
        if (tls13) RaiseQbError(E::seRenegotiationDenied);
        infoReceived = true;
        try {
          // ownInfo is set whenever this case is reached, because the unsolicited-extension test
          // above already required the client's own renegotiation extension.
          ownInfo->Check(*static_cast<TTLSRenegotiationIndicationExtension*>(e));
        } catch (const EQbError& error) {
          SendAlert(A::adHandshakeFailure, error.ErrorCode());
        }
        break;
      default: break;
    }
  }
  // A renegotiation the server does not bind to the previous handshake.
  if (renegotiating && !infoReceived && !tls13) SendAlert(A::adHandshakeFailure, E::seRenegotiationDenied);
}

// ---------------------------------------------------------------- TLS 1.3 key shares and EncryptedExtensions

void TClientHandshakeLayer::PrepareKeyShares() {
  // Answers a HelloRetryRequest by replacing the key share. The server must name one group that is
  // in supported_groups and had no share yet: after the usual x25519 share, asking for a listed
  // secp384r1 is accepted, while asking for x25519 again is refused.
  TTLSHelloExtensions& offered = *Options().ClientHelloExtensions;
  auto* own = offered.Find<TTLSKeyShareExtension>();
  auto* theirs = Options().ServerHelloExtensions->Find<TTLSKeyShareExtension>();
  auto* groups = offered.Find<TTLSSupportedGroupsExtension>();
  bool fits = own && theirs && groups && theirs->Count() == 1;
  if (fits) {
    const TQbKExNamedGroupType group = theirs->GetKExNamedGroup(0);
    bool listed = false;
    for (int32_t i = 0; i < groups->Count(); ++i) listed = listed || groups->GetKExNamedGroup(i) == group;
    for (int32_t i = 0; i < own->Count(); ++i) fits = fits && own->GetKExNamedGroup(i) != group;
    fits = fits && listed;
    if (fits) {
      // supported_groups stays as it was: only the share changes.
      own->Clear();
      own->Add(group);
    }
  }
  if (!fits) SendAlert(A::adIllegalParameter, E::seVerifyKeyExAlgFailed);
}

void TClientHandshakeLayer::ProcessKeyShares() {
  // Combines the server's single share with the private key kept for the same group. The result
  // feeds the handshake traffic secrets, so this must run after MakeEarlySecret in
  // ProcessServerHello.
  auto* own = Options().ClientHelloExtensions->Find<TTLSKeyShareExtension>();
  auto* theirs = Options().ServerHelloExtensions->Find<TTLSKeyShareExtension>();
  if (!own || !theirs || theirs->Count() != 1) SendAlert(A::adIllegalParameter, E::seIllegalKeyShareParameters);
  const TQbKExNamedGroupType group = theirs->GetKExNamedGroup(0);
  int32_t index = -1;
  for (int32_t i = 0; i < own->Count(); ++i)
    if (own->GetKExNamedGroup(i) == group) index = i;
  if (index < 0) SendAlert(A::adIllegalParameter, E::seIllegalKeyShareParameters);
  TBytes secret;
  // Curves come first in the group enumeration, so an ordinal from QbFirstFiniteFieldGroup on
  // means finite-field Diffie-Hellman, and subtracting that value gives the index of the prime.
  if (static_cast<int>(group) >= QbFirstFiniteFieldGroup) {
    TBigInteger* y = theirs->GetPublicDHYs(0);
    TBigInteger* x = own->GetPrivateDHXs(index);
    const TBigInteger& p = FFDHE_PRIME(
        static_cast<TQbFiniteFieldGroupType>(static_cast<int>(group) - QbFirstFiniteFieldGroup));
    if (!y || !x || y->BitCount() < 2 || !y->Less(p)) SendAlert(A::adIllegalParameter, E::seWrongExtensionData);
    TBigInteger z = y->ModPow(*x, p);
    // The secret is taken at the prime's full byte length, as TLS 1.3 requires: a 2048-bit prime
    // gives (2048 + 7) / 8 = 256 bytes, whatever the size of the value itself.
    secret = z.GetBytes((p.BitCount() + 7) / 8);
    z.SetToZero();
  } else {
    TQbKey* key = own->GetPrivateECKeys(index);
    TQbCustomECPoint* point = theirs->GetPublicECPoints(0);
    if (!key || !point || !SharedECSecret(*key, point, secret))
      SendAlert(A::adIllegalParameter, E::seIllegalKeyShareParameters);
  }
  Tls13().MakeHandshakeTrafficSecret(secret);
  Wipe(secret);
  // Both directions change keys now, since the messages after the ServerHello are encrypted.
  InitializeCiphers(TCipherPart::cpBoth);
}

void TClientHandshakeLayer::ProcessEncryptedExtensions(THandshakeMessage& message) {
  TTLSHelloExtensions& received = *Options().ServerHelloExtensions;
  // The new extensions are appended to those of the ServerHello. If that brought two, first is 2,
  // and the loop below looks at entries from index 2 on.
  const int32_t first = received.Count();
  // A repeat of a ServerHello extension is a duplicate.
  try {
    received.Parse(message, TQbSSLConnectionEnd::ceClient);
  } catch (const Exception&) {
    SendAlert(A::adIllegalParameter, E::seWrongExtensionData);
  }
  if (message.RestCount() != 0) SendAlert(A::adDecodeError, E::seInvalidMessage);
  for (int32_t i = first; i < received.Count(); ++i) {
    const TTLSExtensionType type = received.Extensions(i)->GetType();
    // What belongs to the ServerHello (or to TLS 1.2) has no place here.
    if (type == TTLSExtensionType::etKeyShare || type == TTLSExtensionType::etSupportedVersions ||
        type == TTLSExtensionType::etPreSharedKey || type == TTLSExtensionType::etCookie ||
        type == TTLSExtensionType::etPskKeyExchangeModes || type == TTLSExtensionType::etRenegotiationIndication ||
        type == TTLSExtensionType::etExtendedMasterSecret || type == TTLSExtensionType::etSessionTicket ||
        type == TTLSExtensionType::etEllipticCurvePointFormats)
      SendAlert(A::adIllegalParameter, E::seWrongExtensionData);
  }
  // Passing false refuses a cookie here, and extensions that were not offered are rejected as in
  // the ServerHello.
  CheckServerExtensions(false);
}

// ---------------------------------------------------------------- Certificate

void TClientHandshakeLayer::ProcessServerCertificate(THandshakeMessage& message) {
  ProcessCertificate(message);
  // A TLS 1.3 suite does not say what kind of key signs, so there is nothing to compare.
  if (GetProtocol() == TQbSSLProtocol::spTls13) return;
  // The key must be the one the suite signs or encrypts with.
  const TQbSSLCipherAlgorithm suite = SessionInfo()->CipherAlgorithm;
  const TQbAsymmetricAlgorithm algorithm = PeerCertificate()->GetKey()->GetAlgorithm();
  // RSA and DHE suites as well as the ECDHE suites outside the ECDSA range all need an RSA key.
  if ((IsECDSASuite(suite) && algorithm != TQbAsymmetricAlgorithm::aaEC) ||
      (!IsECDSASuite(suite) && algorithm != TQbAsymmetricAlgorithm::aaRSA))
    SendAlert(A::adUnsupportedCertificate, E::seInvalidPublicKeyAlgorithm);
}

// ---------------------------------------------------------------- ServerKeyExchange

void TClientHandshakeLayer::ProcessServerKeyExchange(THandshakeMessage& message) {
  // Reads the server's ephemeral parameters and then verifies the signature over them. The values
  // are stored before the signature is checked, but they are not used until
  // ResponseServerHelloDone, and a failed check ends the handshake first.
  const TQbSSLCipherAlgorithm suite = SessionInfo()->CipherAlgorithm;
  // With plain RSA the secret is encrypted to the certificate's key, so the server has no
  // parameters to send.
  if (IsRSAExchange(suite)) RaiseQbError(E::seErrorServerKeyExchangeNonExportable);
  if (!IsAnonymous(suite) && !PeerCertificate()) RaiseQbError(E::seServerCertificateNotReceived);
  if (IsECDHE(suite))
    ReadECParameters(message);
  else
    ReadDHParameters(message);
  // Anonymous suites carry no signature, so their message must end right after the parameters.
  if (!IsAnonymous(suite)) Service().VerifyServerKeyExchange(message, PeerCertificate());
  if (message.RestCount() != 0) SendAlert(A::adDecodeError, E::seInvalidMessage);
}

void TClientHandshakeLayer::ReadDHParameters(THandshakeMessage& message) {
  // Prime, generator and server public value follow each other, each with a 16-bit length in
  // front.
  const TBytes p = message.Read(message.ReadInt16());
  const TBytes g = message.Read(message.ReadInt16());
  const TBytes ys = message.Read(message.ReadInt16());
  FDHPrime = std::make_unique<TBigInteger>(p);
  FDHGenerator = std::make_unique<TBigInteger>(g);
  FDHServerPublic = std::make_unique<TBigInteger>(ys);
  // The size is checked before any arithmetic with the prime; the upper limit also bounds the cost
  // of the ModPow calls made later.
  const int32_t bits = FDHPrime->BitCount();
  if (bits < Options().MinDHEKeyLength || bits > MaxDHEKeyLength)
    SendAlert(A::adInsufficientSecurity, E::seErrorDiffieHelmanKeyLength);
  // g and Ys strictly between 1 and p - 1 (the small-subgroup values 0, 1
  // and p - 1 are refused), and an odd modulus.
  const TBigInteger one(1);
  const TBigInteger pMinus1 = FDHPrime->Minus(1);
  if (!FDHPrime->IsOdd() || !FDHGenerator->Greater(one) || !FDHGenerator->Less(pMinus1) ||
      !FDHServerPublic->Greater(one) || !FDHServerPublic->Less(pMinus1))
    SendAlert(A::adIllegalParameter, E::seIllegalKeyShareParameters);
}

void TClientHandshakeLayer::ReadECParameters(THandshakeMessage& message) {
  const uint8_t curveType = message.ReadInt8();
  // Only a curve given by name is taken; explicitly described curves are refused.
  if (curveType != ELLIPTIC_CURVE_DOMAIN_CODES[static_cast<size_t>(TQbECurveDomainType::ecdtNamedCurve)])
    RaiseQbError(E::seECurveDomainTypeNotSupported);
  const uint16_t code = message.ReadInt16();
  TQbKExNamedGroupType group;
  // Finite-field groups share the code space with the curves, so a code such as 0x0100 is known
  // but still wrong here.
  if (!TCipherSuites::ToKExNamedGroup(code, group) || static_cast<int>(group) >= QbFirstFiniteFieldGroup)
    SendAlert(A::adIllegalParameter, E::seInvalidEllipticCurveName);
  // Only a curve this client offered.
  bool offered = false;
  if (auto* groups = Options().ClientHelloExtensions->Find<TTLSSupportedGroupsExtension>())
    for (int32_t i = 0; i < groups->Count() && !offered; ++i) offered = groups->GetKExNamedGroup(i) == group;
  if (!offered) SendAlert(A::adIllegalParameter, E::seInvalidEllipticCurveName);
  // The cast is valid because the curves take the first places in the group enumeration and
  // finite-field groups were refused above.
  const TQbECName curve = static_cast<TQbECName>(group);
  const int32_t length = message.ReadInt8();
  FECKey = std::make_unique<TQbKey>();
  // Creates the client's own ephemeral key on the server's curve. It is needed already here, since
  // its curve object decodes the server's point, and MakeClientKeyExchangeMessage later sends its
  // public part.
  FECKey->GenerateEC(curve);
  FECKey->CheckReady();
  TQbCustomECCryptography& crypto = *FECKey->ECData().ECCryptography;
  const bool x25519 = curve == TQbECName::x25519;
  // An uncompressed point is a format byte and two coordinates: with a Size of 32 that is 2 * 32 +
  // 1 = 65 bytes. An x25519 value is a bare 32 bytes with no format byte.
  if (length != (x25519 ? 32 : 2 * crypto.Size + 1)) RaiseQbError(E::seInvalidMessage);
  const TBytes point = message.Read(length);
  if (!x25519 && point[0] != 4) SendAlert(A::adIllegalParameter, E::seWrongECPointFormat);
  // The decoder refuses points off the curve (and outside its subgroup).
  try {
    // A decoding error is turned into a null point, so both ways of failing lead to the same alert
    // below.
    FECServerPoint = crypto.DecodePointFromOctetString(point, 0, length);
  } catch (const EQbError&) {
    FECServerPoint.reset();
  }
  if (!FECServerPoint) SendAlert(A::adIllegalParameter, E::seWrongECPointFormat);
}

// ---------------------------------------------------------------- CertificateRequest, ServerHelloDone

void TClientHandshakeLayer::ProcessCertificateRequest(THandshakeMessage& message) {
  std::unique_ptr<TQbDistinguishedNameList> names = Service().ParseCertificateRequestMessage(message);
  // Certificates chosen for an earlier request must not be sent in answer to this one.
  FCertificateList->Clear();
  // The handler picks certificates from the names the server accepts. Without a handler, or if it
  // chooses none, the list stays empty and an empty Certificate message is sent later.
  if (names && Options().OnCertificateRequest) {
    std::vector<TQbCertificate*> chosen;
    Options().OnCertificateRequest(this, names.get(), chosen);
    CopyCertificatesWithKeys(chosen, *FCertificateList);
  }
  // TLS 1.3 answers every request (a request comes only in full handshakes
  // and after them).
  SendClientCertificate = !IsResumption || GetProtocol() == TQbSSLProtocol::spTls13;
}

void TClientHandshakeLayer::ProcessServerHelloDone(THandshakeMessage& message) {
  if (message.RestCount() != 0) RaiseQbError(E::seInvalidMessage);
  // ServerHelloDone belongs to full handshakes alone; the flag also decides after which message
  // Allowed accepts a ticket.
  IsResumption = false;
}

// Sends the client's whole second flight up to TLS 1.2: Certificate if asked for,
// ClientKeyExchange, CertificateVerify, ChangeCipherSpec and Finished. The protocol prescribes
// this order, and the checks at the start make sure that the parameters the key exchange uses are
// present.
void TClientHandshakeLayer::ResponseServerHelloDone() {
  const TQbSSLCipherAlgorithm suite = SessionInfo()->CipherAlgorithm;
  // The key exchange of the suite needs the server's parameters.
  if ((IsDHE(suite) || IsAnonymous(suite)) && !FDHPrime) SendAlert(A::adUnexpectedMessage, E::seUnexpectedPacketType);
  if (IsECDHE(suite) && !FECServerPoint) SendAlert(A::adUnexpectedMessage, E::seUnexpectedPacketType);
  if (!IsAnonymous(suite) && !PeerCertificate()) SendAlert(A::adUnexpectedMessage, E::seServerCertificateNotReceived);
  // A request without a suitable certificate is still answered, with an empty Certificate message
  // and no CertificateVerify.
  const bool withCertificate = SendClientCertificate && FCertificateList->GetCount() > 0;
  if (SendClientCertificate) MakeCertificateMessage(withCertificate ? FCertificateList.get() : nullptr);
  MakeClientKeyExchangeMessage();
  // The signature covers the handshake messages so far, including the ClientKeyExchange, so it
  // cannot be sent earlier.
  if (withCertificate) MakeCertificateVerifyMessage(FCertificateList->GetCertificate(0));
  // Finished is the first message under the new keys, so the change of cipher has to come directly
  // before it.
  MakeChangeCipherSpec();
  MakeFinishedMessage();
  // TLS 1.0 CBC records are predictable (BEAST): an empty record first.
  if (SSLCipherDefinitions(suite).CipherMode == TCipherMode::cmCBC && !Options().DisableInsertEmptyFragment)
    RecordLayer().EncryptAndStore(nullptr, 0, TQbContentType::ctApplicationData);
}

// Creates the pre-master secret in the way the suite demands, sends the client's part of it and
// derives the master secret. ECDHE uses the key made in ReadECParameters, RSA encrypts a random
// secret to the certificate, and the DHE and anonymous suites use the stored Diffie-Hellman
// values.
void TClientHandshakeLayer::MakeClientKeyExchangeMessage() {
  const TQbSSLCipherAlgorithm suite = SessionInfo()->CipherAlgorithm;
  TBytes preMaster;
  OutMessage.Init(H::htClientKeyExchange);
  if (IsECDHE(suite)) {
    const TQbECData& own = FECKey->ECData();
    OutMessage.WriteBuf8(own.ECCryptography->EncodePointToOctetString(own.PublicPoint.get()));
    if (!SharedECSecret(*FECKey, FECServerPoint.get(), preMaster))
      SendAlert(A::adIllegalParameter, E::seIllegalKeyShareParameters);
  } else if (IsRSAExchange(suite)) {
    if (!PeerCertificate()) RaiseQbError(E::seServerCertificateNotReceived);
    preMaster = TBytes(48);
    const TQbSSLVersionRec version = TQbSSLVersionHelper::GetVersion(FOfferedProtocol);
    preMaster[0] = version.Major;
    preMaster[1] = version.Minor;
    SystemRandomBytes(preMaster.data() + 2, 46);
    const TBytes encrypted = PeerCertificate()->GetKey()->Encrypt(preMaster, TQbPaddingMode::pmPKCS2);
    // SSL 3.0 sends the encrypted secret without a length.
    if (GetProtocol() == TQbSSLProtocol::spSsl3)
      OutMessage.WriteBuf0(encrypted);
    else
      OutMessage.WriteBuf16(encrypted);
  } else {
    const TBigInteger& p = *FDHPrime;
    const int32_t length = (p.BitCount() + 7) / 8;
    // The private exponent has 128 random bytes for primes of 2048 bits or more and 64 bytes for
    // smaller ones.
    TBytes x(p.BitCount() >= 2048 ? 128 : 64);
    // Z without leading zeros must fill the prime's length (peers that strip
    // them disagree otherwise); a few draws are enough.
    for (int attempt = 0; attempt < 64 && static_cast<int32_t>(preMaster.size()) != length; ++attempt) {
      SystemRandomBytes(x.data(), x.size());
      // Keeps the exponent's top bit clear and its first byte non-zero, so it is positive and uses
      // its full length: 0xFF becomes 0x7F, 0x80 becomes 0x40 and 0x00 becomes 0x01.
      if (x[0] & 0x80) x[0] = static_cast<uint8_t>(x[0] >> 1);
      if (x[0] == 0) x[0] = 1;
      TBigInteger exponent(x);
      const TBigInteger yc = FDHGenerator->ModPow(exponent, p);
      TBigInteger z = FDHServerPublic->ModPow(exponent, p);
      exponent.SetToZero();
      // Clears the secret of a rejected draw before the next one takes its place.
      Wipe(preMaster);
      preMaster = z.GetBytes();
      z.SetToZero();
      if (static_cast<int32_t>(preMaster.size()) == length) {
        // The public value is written only for the draw that is kept, so the message holds exactly
        // one, padded to the prime's length.
        OutMessage.WriteBuf16(yc.GetBytes(length));
        break;
      }
    }
    ct::SecureZero(x.data(), x.size());
    // Reached when none of the 64 draws gave a secret of full length; nothing has been sent by
    // then.
    if (static_cast<int32_t>(preMaster.size()) != length) SendAlert(A::adInternalError, E::seErrorHandshakeProcedure);
  }
  SendOutMessage();
  // Must follow sending, because the extended master secret is derived from a transcript that
  // includes the ClientKeyExchange (RFC 7627).
  Service().MakeMasterSecret(preMaster);
  Wipe(preMaster);
}

// ---------------------------------------------------------------- Finished, tickets

void TClientHandshakeLayer::ProcessFinished(THandshakeMessage& message) {
  const int32_t length = message.WriteOffset - message.StartOffset;
  // The server's Finished is remembered because a later renegotiation has to prove that it
  // continues this handshake (RFC 5746).
  if (auto* info = Options().ClientHelloExtensions->Find<TTLSRenegotiationIndicationExtension>())
    info->SetServerFinishedMessage(message.Data(), message.StartOffset, length);
  Service().VerifyFinishedMessage(message.Data().data(), message.StartOffset, length);
}

// Sends the client's closing messages of TLS 1.3, both at the end of the handshake and in answer
// to a later CertificateRequest. The order Certificate, CertificateVerify, Finished is fixed,
// since each covers the transcript before it.
void TClientHandshakeLayer::MakeAuthenticationMessages(bool postHandshake) {
  const bool withCertificate = SendClientCertificate && FCertificateList->GetCount() > 0;
  if (SendClientCertificate) MakeCertificateMessage(withCertificate ? FCertificateList.get() : nullptr);
  if (withCertificate) MakeCertificateVerifyMessage(FCertificateList->GetCertificate(0));
  MakeFinishedMessage();
  // Without this reset, the next call would send a certificate again without being asked.
  SendClientCertificate = false;
  // The steps below belong to the main handshake and must not be repeated for a late request.
  if (postHandshake) return;
  RecordLayer().SetIsNegotiating(false);
  // The resumption secret covers the transcript up to and including the client's Finished, so it
  // is derived after that was sent.
  Tls13().MakeResumptionMasterSecret();
}

void TClientHandshakeLayer::ResponsePostHandshakeCertificateRequest() {
  MakeAuthenticationMessages(true);
  // The chosen certificates were for this request alone; the next one lets the handler choose
  // again.
  FCertificateList->Clear();
  // The next request starts again from the end of the handshake.
  Service().TruncateTranscript(FHandshakeTranscriptLength);
}

// Ends the handshake after the server's Finished was verified. TLS 1.3 still has to send the
// client's messages and change to the application keys; the older protocols send a Finished here
// if the server finished first, as it does on resumption.
void TClientHandshakeLayer::ResponseFinished() {
  if (GetProtocol() == TQbSSLProtocol::spTls13) {
    TTls13HandshakeProtocol& service = Tls13();
    // Derived before the client's messages go out, because the application secrets cover the
    // transcript only up to the server's Finished.
    service.MakeApplicationTrafficSecret();
    if (!FinishedSent) MakeAuthenticationMessages(false);
    // The client's own Finished still has to go out under the handshake keys, so the switch to the
    // application keys waits until after it.
    InitializeCiphers(TCipherPart::cpBoth);
    ClearKeyExchangeInfo();
    // The transcript is kept while the server may still ask for a
    // certificate after the handshake.
    if (IsRequiredPostHandshakeAuth())
      FHandshakeTranscriptLength = service.TranscriptLength();
    else
      ClearNegotiationInfo();
    FCertificateList->Clear();
    // Moves AllowedTls13 to its rules for tickets, key updates and late certificate requests.
    FHandshakeDone = true;
    // Lets the first ticket of this connection clear the list, while later ones are added to it.
    FTicketsRenewed = false;
    ++FCompletedHandshakes;
    return;
  }
  // In a full handshake ResponseServerHelloDone has already sent the Finished; on resumption the
  // server goes first and the client answers here.
  if (!FinishedSent) {
    MakeChangeCipherSpec();
    MakeFinishedMessage();
  }
  TQbSSLSessionInfo& session = *SessionInfo();
  // Only now, with both sides verified, may the session be offered for resumption, and only if it
  // has a master secret to resume with.
  if (!session.MasterSecret().empty()) session.SetInitialized(true);
  ClearKeyExchangeInfo();
  ClearNegotiationInfo();
  FCertificateList->Clear();
  RecordLayer().SetIsNegotiating(false);
  // From now on MakeClientHelloMessage treats another hello as a renegotiation.
  ++FCompletedHandshakes;
}

void TClientHandshakeLayer::ProcessNewSessionTicket(THandshakeMessage& message) {
  TQbSSLSessionInfo& session = *SessionInfo();
  if (GetProtocol() == TQbSSLProtocol::spTls13) {
    // The tickets of this connection replace those of an earlier one.
    if (!FTicketsRenewed) session.Tickets.Clear();
    // A TLS 1.3 server may send several tickets, so the list is emptied just before the first one.
    FTicketsRenewed = true;
    Service().ParseNewSessionTicketMessage(message, session);
    session.Protocol = TQbSSLProtocol::spTls13;
    // In TLS 1.3 it is the ticket that makes a session resumable, so the session is marked
    // complete here and not in ResponseFinished.
    session.SetInitialized(true);
    return;
  }
  // Up to TLS 1.2 the server has to announce a ticket in its ServerHello, so one that comes
  // without the extension is refused.
  if (!Options().ServerHelloExtensions->Find<TTLSSessionTicketExtension>()) RaiseQbError(E::seSessionTicketDenied);
  // The newest ticket replaces the one this handshake may have used.
  session.Tickets.Clear();
  Service().ParseNewSessionTicketMessage(message, session);
  if (message.RestCount() != 0) SendAlert(A::adDecodeError, E::seInvalidMessage);
}

}  // namespace ombrix
