/*
 * Turns the peer's handshake records into whole messages and steers one connection through its
 * handshake, key changes and close. Bytes enter through ProcessMessage, which joins split
 * messages, then ProcessMessages checks their framing, hands each to DispatchMessage, stores it in
 * the negotiation data and triggers the reply. The protocol-specific work lies in a service object
 * that can be swapped while the version is still open; the layer, the service and the session info
 * must agree on the protocol. Outgoing messages share OutMessage and are built under the record
 * layer's writer lock. FLastMessage holds the last received message type and, once closing begins,
 * the close state, so both the order checks and the shutdown read it.
 */
#include "security/tls/QbLayersHandshake.h"

#include <algorithm>
#include <cstring>

#include "security/crypto/QbConstTime.h"
#include "security/pki/KelvaneCertificate.h"
#include "security/pki/KelvaneEC.h"
#include "security/pki/KelvaneKey.h"
#include "security/tls/QbCipherSuites.h"
#include "security/tls/QbHelloExtensions.h"
#include "security/tls/QbLayersProtocol.h"
#include "security/tls/QbLayersSsl3.h"
#include "security/tls/QbLayersTls13.h"

namespace ombrix {

namespace {
constexpr int32_t kHeader = THandshakeMessage::HeaderSize;

// Gives a service with no earlier state, bound to the layer. An unlisted protocol yields null,
// which SetService refuses.
std::unique_ptr<THandshakeProtocolService> CreateService(TQbSSLProtocol protocol, THandshakeLayer& layer,
                                                         TQbSSLConnectionEnd end) {
  switch (protocol) {
    case TQbSSLProtocol::spSsl3: return std::make_unique<TSsl3HandshakeProtocol>(layer, end);
    case TQbSSLProtocol::spTls13: return std::make_unique<TTls13HandshakeProtocol>(layer, end);
    case TQbSSLProtocol::spTls1: return std::make_unique<TTls10HandshakeProtocol>(layer, end);
    case TQbSSLProtocol::spTls11: return std::make_unique<TTls11HandshakeProtocol>(layer, end);
    case TQbSSLProtocol::spTls12: return std::make_unique<TTls12HandshakeProtocol>(layer, end);
    default: return nullptr;
  }
}

// The new service is built from the old one, so the old one must still be alive here; SetService
// destroys it only afterwards. Null makes CheckAndChangeProtocol end in its alert.
std::unique_ptr<THandshakeProtocolService> TakeOverService(TQbSSLProtocol protocol, THandshakeProtocolService* old,
                                                           TQbSSLConnectionEnd end) {
  switch (protocol) {
    case TQbSSLProtocol::spSsl3: return std::make_unique<TSsl3HandshakeProtocol>(old, end);
    case TQbSSLProtocol::spTls13: return std::make_unique<TTls13HandshakeProtocol>(old, end);
    case TQbSSLProtocol::spTls1: return std::make_unique<TTls10HandshakeProtocol>(old, end);
    case TQbSSLProtocol::spTls11: return std::make_unique<TTls11HandshakeProtocol>(old, end);
    case TQbSSLProtocol::spTls12: return std::make_unique<TTls12HandshakeProtocol>(old, end);
    default: return nullptr;
  }
}

// Reads the 24-bit big-endian length behind the type byte: 00 01 02 gives 258. The caller must
// have all four header bytes at hand; the result cannot be negative.
int32_t BodyLength(const uint8_t* header) {
  return (int32_t(header[1]) << 16) | (int32_t(header[2]) << 8) | header[3];
}

// ProcessMessages takes these types only as the first message of a record, and only when they did
// not begin in an earlier one. Finished is not listed because it may follow other messages in its
// record; it is refused there only when continued.
bool MustStartRecord(TQbHandshakeType type) {
  return type == TQbHandshakeType::htClientHello || type == TQbHandshakeType::htServerHello ||
         type == TQbHandshakeType::htEndOfEarlyData || type == TQbHandshakeType::htKeyUpdate;
}

// Replies and application writes never interleave their records.
class TWriterGuard {
public:
  // Being a guard, it also releases the lock when an alert or another error leaves the scope as an
  // exception.
  explicit TWriterGuard(TRecordLayer& layer) : FLayer(layer) { FLayer.LockWriter(); }
  ~TWriterGuard() { FLayer.UnlockWriter(); }
  TWriterGuard(const TWriterGuard&) = delete;
  TWriterGuard& operator=(const TWriterGuard&) = delete;

private:
  TRecordLayer& FLayer;
};

// These values are not messages on the wire: the close exchange writes them into FLastMessage,
// after which ProcessMessages refuses further handshake messages.
bool IsShutdownState(TQbHandshakeType state) {
  return state == TQbHandshakeType::htShuttdownSent || state == TQbHandshakeType::htShuttdownRecv ||
         state == TQbHandshakeType::htShuttedDown;
}
}  // namespace

TCustomHandshakeLayer::TCustomHandshakeLayer(TRecordLayer& recordLayer, TQbSecurityOptions& options)
    : THandshakeLayer(recordLayer, options), FHandshakeBuffer(static_cast<size_t>(InitialBufferSize)) {
  // Without a session from the caller, the layer lends its own to the options; the destructor
  // takes that pointer back.
  if (!options.SessionInfo) {
    FOwnSession = std::make_unique<TQbSSLSessionInfo>();
    options.SessionInfo = FOwnSession.get();
  }
  IsNegotiating = true;
  // This writes into the caller's options and only ever lowers the value: 700000 becomes 604800,
  // 7200 stays.
  options.SessionTicketLifetime = std::min(options.SessionTicketLifetime, 604800);
  // The lowest protocol of the options that has a service of its own; a
  // session kept for resumption keeps its protocol.
  TQbSSLSessionInfo* session = SessionInfo();
  // Read before the loop because SetService overwrites the session's protocol. For example, with
  // TLS 1.0 to 1.2 enabled and an initialized TLS 1.2 session, the loop stores spTls1 and spTls12
  // is put back after it.
  const TQbSSLProtocol kept = session ? session->Protocol : TQbSSLProtocol::spTls12;
  for (TQbSSLProtocol p : {TQbSSLProtocol::spSsl3, TQbSSLProtocol::spTls1, TQbSSLProtocol::spTls11,
                           TQbSSLProtocol::spTls12, TQbSSLProtocol::spTls13}) {
    if (options.Protocols.Contains(p)) {
      SetService(CreateService(p, *this, options.ConnectionEnd));
      break;
    }
  }
  // Each protocol in the loop has a service, so this is reached only when the options enable none
  // of the five.
  if (!FService) RaiseQbError(TQbErrorCode::seNotAgreeOnProtocol);
  if (session && session->Initialized()) session->Protocol = kept;
  Init();
}

TCustomHandshakeLayer::~TCustomHandshakeLayer() {
  // The session outlives the layer: it keeps no certificate freed here.
  if (TQbSSLSessionInfo* session = SessionInfo())
    if (FPeerCertificate && session->PeerCertificate == FPeerCertificate.get()) session->PeerCertificate = nullptr;
  if (FService) FService->Clear();
  // The buffer can still hold message bytes that were joined from several records.
  ct::SecureZero(FHandshakeBuffer.data(), FHandshakeBuffer.size());
  // Only the lent session is withdrawn, since it is freed together with the layer; a session the
  // caller has set since then stays in place.
  if (FOwnSession && Options().SessionInfo == FOwnSession.get()) Options().SessionInfo = nullptr;
}

// A ChangeCipherSpecSent left over from an earlier handshake would make MakeChangeCipherSpec
// return without sending or changing keys.
void TCustomHandshakeLayer::Init() {
  ChangeCipherSpecSent = false;
  IsResumption = false;
}

// Dropping the pending suite makes the next InitializeCiphers derive a new one instead of using
// keys of the earlier exchange.
void TCustomHandshakeLayer::ClearKeyExchangeInfo() {
  ct::SecureZero(Random.data(), Random.size());
  FPendingCipherSuite.reset();
}

void TCustomHandshakeLayer::ClearNegotiationInfo() {
  if (FService) FService->Clear();
}

// Null is refused before the current service is given up. The layer's and the session's protocol
// follow the new service here, so a caller that needs the session's old value must save it first.
void TCustomHandshakeLayer::SetService(std::unique_ptr<THandshakeProtocolService> service) {
  if (!service) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  FService = std::move(service);
  SetProtocol(FService->GetProtocol());
  if (TQbSSLSessionInfo* session = SessionInfo()) session->Protocol = GetProtocol();
}

// Once ProtocolFixed is set, only the current protocol passes. Before that, a protocol must be
// enabled in the options, and a different one replaces the service while carrying over the old
// one. Every other case falls through to the protocol_version alert.
void TCustomHandshakeLayer::CheckAndChangeProtocol(TQbSSLProtocol protocol) {
  if (ProtocolFixed) {
    if (protocol == GetProtocol()) return;
  } else if (Options().Protocols.Contains(protocol)) {
    if (protocol == GetProtocol()) return;
    if (auto next = TakeOverService(protocol, FService.get(), Options().ConnectionEnd)) {
      SetService(std::move(next));
      return;
    }
  }
  SendAlert(TQbAlertDescription::adProtocolVersion, TQbErrorCode::seNotAgreeOnProtocol);
}

// Changes the keys of one direction, or of both when the part is neither cpLocal nor cpRemote. The
// session's cipher algorithm must have been chosen before.
void TCustomHandshakeLayer::InitializeCiphers(TCipherPart part) {
  // TLS 1.3 keys each direction afresh from its current traffic secret.
  if (auto* tls13 = dynamic_cast<TTls13HandshakeProtocol*>(FService.get())) {
    TQbSSLSessionInfo* session = SessionInfo();
    if (!session || session->CipherAlgorithm == TQbSSLCipherAlgorithm::caNone)
      SendAlert(TQbAlertDescription::adInternalError, TQbErrorCode::seErrorHandshakeProcedure);
    std::unique_ptr<TCipherSuite> suite = tls13->InitializeCipherSuite(SSLCipherDefinitions(session->CipherAlgorithm), part);
    if (part != TCipherPart::cpRemote) RecordLayer().ChangeLocalState(*suite);
    if (part != TCipherPart::cpLocal) RecordLayer().ChangeRemoteState(*suite);
    return;
  }
  // Before TLS 1.3 one suite serves both directions. The first ChangeCipherSpec, sent or received,
  // creates it and takes one half; the one in the other direction takes the other half from the
  // same object. Only then is it dropped, so a later handshake derives new keys.
  if (!FPendingCipherSuite) {
    TQbSSLSessionInfo* session = SessionInfo();
    if (!session || session->CipherAlgorithm == TQbSSLCipherAlgorithm::caNone)
      SendAlert(TQbAlertDescription::adInternalError, TQbErrorCode::seErrorHandshakeProcedure);
    FPendingCipherSuite = FService->InitializeCipherSuite(SSLCipherDefinitions(session->CipherAlgorithm));
  }
  if (part != TCipherPart::cpRemote) RecordLayer().ChangeLocalState(*FPendingCipherSuite);
  if (part != TCipherPart::cpLocal) RecordLayer().ChangeRemoteState(*FPendingCipherSuite);
  // Kept until both directions took their parts.
  if (!FPendingCipherSuite->LocalCipher && !FPendingCipherSuite->RemoteCipher) FPendingCipherSuite.reset();
}

// Gives the name the client offered in its server name extension, the last one if there are
// several. It is empty on the server side and when no name was offered.
AnsiString TCustomHandshakeLayer::GetIdentityDNSName() {
  if (Options().ConnectionEnd == TQbSSLConnectionEnd::ceServer) return AnsiString();
  if (TTLSHelloExtensions* offered = Options().ClientHelloExtensions)
    if (auto* names = offered->Find<TTLSServerNameExtension>())
      if (!names->ServerNames.empty()) return names->ServerNames.back();
  return AnsiString();
}

// Multiplies the peer's point by the own private value and puts the result into secret. On false,
// which covers a failed multiplication and an unknown point type, secret is left untouched.
bool TCustomHandshakeLayer::SharedECSecret(TQbKey& own, TQbCustomECPoint* peer, TBytes& secret) {
  const TQbECData& data = own.ECData();
  std::unique_ptr<TQbCustomECPoint> shared;
  try {
    shared = data.ECCryptography->MulPoint(peer, data.PrivateKoef.get());
  } catch (const EQbError&) {
    return false;
  }
  if (auto* x = dynamic_cast<TQbECPointX25519*>(shared.get())) {
    // X25519 gives all zeros for peer points of small order, whatever the private key is, so such
    // a result holds no shared secret.
    if (x->IsAllZero()) return false;
    secret.assign(x->Value.begin(), x->Value.end());
    return true;
  }
  if (auto* p = dynamic_cast<TQbECPointBI*>(shared.get())) {
    // Only the X coordinate forms the secret. The cast relies on a TQbECPointBI result coming from
    // a TQbECCryptographyBI.
    secret = static_cast<TQbECCryptographyBI&>(*data.ECCryptography).BigIntToHexBuf(p->X);
    return true;
  }
  return false;
}

// Fills the list with clones, so the chosen certificates stay with their owner. Null entries are
// skipped, and a private key is assigned to the clone explicitly.
void TCustomHandshakeLayer::CopyCertificatesWithKeys(const std::vector<TQbCertificate*>& chosen,
                                                     TQbCertificateList& list) {
  for (TQbCertificate* c : chosen) {
    if (!c) continue;
    std::unique_ptr<TQbStorageItem> copy = c->Clone();
    auto* certificate = static_cast<TQbCertificate*>(copy.get());
    if (TQbKey* key = c->GetKey(); key && key->GetIsPrivate()) certificate->GetKey()->Assign(*key);
    list.Add(copy.release(), false);
  }
}

// ---- handshake records

TQbSSLStatus TCustomHandshakeLayer::ProcessMessage(TRecordMessage& record) {
  if (record.PlainLength <= 0) SendAlert(TQbAlertDescription::adDecodeError, TQbErrorCode::seInvalidMessage);
  TWriterGuard writer(RecordLayer());
  TBytes& plain = *record.Fragment;
  // With nothing pending, the record is parsed in place. Otherwise its bytes are appended to the
  // kept ones: 3 pending bytes and a record of 100 give 103 bytes, parsed from the start of
  // FHandshakeBuffer.
  if (FPendingLength == 0) {
    ProcessMessages(plain, record.PlainOffset, record.PlainLength, false);
  } else {
    const int32_t total = FPendingLength + record.PlainLength;
    if (total > static_cast<int32_t>(FHandshakeBuffer.size())) FHandshakeBuffer.resize(static_cast<size_t>(total));
    std::memcpy(FHandshakeBuffer.data() + FPendingLength, plain.data() + record.PlainOffset,
                static_cast<size_t>(record.PlainLength));
    // Cleared before parsing, so an exception leaves no stale count behind; ProcessMessages sets
    // it again to what remains.
    FPendingLength = 0;
    ProcessMessages(FHandshakeBuffer, 0, total, true);
  }
  return TQbSSLStatus::ssMessageIncomplete;
}

// Checks the type against the current state before any handler runs, and turns a handler's parse
// failure into an alert.
void TCustomHandshakeLayer::DispatchMessage(THandshakeMessage& message) {
  if (!Allowed(message.HandshakeType))
    SendAlert(TQbAlertDescription::adUnexpectedMessage, TQbErrorCode::seUnexpectedPacketType);
  try {
    InternalProcessMessage(message);
  } catch (const EQbAlertError&) {
    // Passed on ahead of the general clause, so an error that already is an alert does not cause a
    // second one.
    throw;
  } catch (const EQbError& e) {
    // Only seInvalidMessage becomes a decode_error alert; other codes reach the caller unchanged.
    if (e.ErrorCode() == TQbErrorCode::seInvalidMessage)
      SendAlert(TQbAlertDescription::adDecodeError, TQbErrorCode::seInvalidMessage);
    throw;
  }
}

// The reference is valid only until SetService replaces the service.
TTls13HandshakeProtocol& TCustomHandshakeLayer::Tls13() {
  auto* service = dynamic_cast<TTls13HandshakeProtocol*>(&Service());
  if (!service) SendAlert(TQbAlertDescription::adInternalError, TQbErrorCode::seErrorHandshakeProcedure);
  return *service;
}

// Handles every complete message in the range and keeps the rest for the next record. With 20
// bytes, a message with an 8-byte body takes 12; if the next header announces 10 bytes, only 4 of
// them are there, so the last 8 bytes are kept.
void TCustomHandshakeLayer::ProcessMessages(TBytes& data, int32_t offset, int32_t count, bool fromPending) {
  const int32_t end = offset + count;
  int32_t pos = offset;
  // With pending bytes, the first message began in an earlier record.
  bool continued = fromPending;
  while (end - pos >= kHeader) {
    const int32_t length = BodyLength(data.data() + pos);
    // Checked before waiting for the body, so an announced length cannot make the pending buffer
    // grow beyond one message of the permitted size.
    if (length > MaxMessageLength)
      SendAlert(TQbAlertDescription::adDecodeError, TQbErrorCode::seInvalidMessageLength);
    if (end - pos - kHeader < length) break;
    const TQbHandshakeType type = TQbLayersHelper::FindHandshakeType(data[static_cast<size_t>(pos)]);
    // A position other than offset means that another message came first in this record; continued
    // means that this one began in an earlier record. So a KeyUpdate behind another message is
    // refused, as is one split over two records.
    if (IsShutdownState(FLastMessage) || (MustStartRecord(type) && pos != offset) ||
        (MustStartRecord(type) && continued) || (type == TQbHandshakeType::htFinished && continued))
      SendAlert(TQbAlertDescription::adUnexpectedMessage, TQbErrorCode::seUnexpectedPacketType);
    THandshakeMessage message(data, pos);
    // Marks where this message ends, since data may hold further messages behind it.
    message.WriteOffset = pos + kHeader + length;
    // Handled before it is stored, so a check over the negotiation data, as for Finished, sees
    // only the messages before it. Handling may also swap the service, and the message then goes
    // to the new one.
    DispatchMessage(message);
    // Set only now, because the order checks during handling need the previous type.
    FLastMessage = type;
    // Tickets and key updates of TLS 1.3 stand outside the handshake context.
    if (type != TQbHandshakeType::htHelloRequest && type != TQbHandshakeType::htKeyUpdate &&
        !(type == TQbHandshakeType::htNewSessionTicket && GetProtocol() == TQbSSLProtocol::spTls13))
      FService->StoreNegotiationData(data.data(), pos, kHeader + length);
    pos += kHeader + length;
    continued = false;
    // Comes after the storing, so the reply follows the message it answers in the negotiation data
    // too.
    ReplyToMessage(type);
    // In TLS 1.3 the receiving keys change after these: nothing of the same
    // record may follow (RFC 8446 section 5.1).
    if (pos != end && GetProtocol() == TQbSSLProtocol::spTls13 &&
        (type == TQbHandshakeType::htServerHello || type == TQbHandshakeType::htFinished ||
         type == TQbHandshakeType::htKeyUpdate))
      SendAlert(TQbAlertDescription::adUnexpectedMessage, TQbErrorCode::seUnexpectedPacketType);
  }
  const int32_t rest = end - pos;
  if (rest > 0) {
    // The header is checked above once it is complete; a partial header is
    // at most three bytes.
    if (rest > static_cast<int32_t>(FHandshakeBuffer.size())) FHandshakeBuffer.resize(static_cast<size_t>(rest));
    // A memmove, because data may be FHandshakeBuffer itself and the ranges may overlap. In that
    // case the rest always fits, so the resize above does not run.
    std::memmove(FHandshakeBuffer.data(), data.data() + pos, static_cast<size_t>(rest));
  }
  FPendingLength = rest;
}

// ---- ChangeCipherSpec

bool TCustomHandshakeLayer::ChangeCipherSpecAllowed() {
  // Names the message that must directly precede the peer's ChangeCipherSpec. In TLS 1.3 the
  // record changes no keys and is merely tolerated around the hello messages.
  const TQbHandshakeType last = FLastMessage;
  if (GetProtocol() == TQbSSLProtocol::spTls13)
    return last == TQbHandshakeType::htClientHello || last == TQbHandshakeType::htServerHello;
  if (Options().ConnectionEnd == TQbSSLConnectionEnd::ceClient) {
    // A session ticket is the server's last message before its ChangeCipherSpec, in a full
    // handshake as well as in a resumed one.
    if (last == TQbHandshakeType::htNewSessionTicket) return true;
    return last == (IsResumption ? TQbHandshakeType::htServerHello : TQbHandshakeType::htServerHelloDone);
  }
  if (IsResumption) return last == TQbHandshakeType::htClientHello;
  // A client that sent a certificate must also have sent CertificateVerify, the proof that it
  // holds the key, before its keys may change.
  return last == (PeerCertificateReceived ? TQbHandshakeType::htCertificateVerify
                                          : TQbHandshakeType::htClientKeyExchange);
}

TQbSSLStatus TCustomHandshakeLayer::ProcessChangeCipherSpec(TRecordMessage& record) {
  if (record.PlainLength != 1 || (*record.Fragment)[static_cast<size_t>(record.PlainOffset)] != 1)
    SendAlert(TQbAlertDescription::adDecodeError, TQbErrorCode::seInvalidMessage);
  TWriterGuard writer(RecordLayer());
  // A change of keys in the middle of a message would split it between keys.
  if (FPendingLength != 0 || !ChangeCipherSpecAllowed())
    SendAlert(TQbAlertDescription::adUnexpectedMessage, TQbErrorCode::seUnexpectedPacketType);
  // Recording the type also blocks a second ChangeCipherSpec, since ChangeCipherSpecAllowed
  // accepts none directly after another. For TLS 1.3 both the keys and FLastMessage stay as they
  // are.
  if (GetProtocol() != TQbSSLProtocol::spTls13) {
    InitializeCiphers(TCipherPart::cpRemote);
    FLastMessage = TQbHandshakeType::htChangeCipherSpec;
  }
  return TQbSSLStatus::ssMessageIncomplete;
}

void TCustomHandshakeLayer::MakeChangeCipherSpec() {
  TWriterGuard writer(RecordLayer());
  // Tested under the writer lock; it limits the record to one per handshake until
  // MakeFinishedMessage clears the flag.
  if (ChangeCipherSpecSent) return;
  const uint8_t one = 1;
  // Must go out before the local keys change, as it still belongs to the old ones; what follows is
  // sent under the new keys.
  RecordLayer().EncryptAndStore(&one, 1, TQbContentType::ctChangeCipherSpec);
  ChangeCipherSpecSent = true;
  if (GetProtocol() != TQbSSLProtocol::spTls13) InitializeCiphers(TCipherPart::cpLocal);
}

// Callers hold the writer lock, because OutMessage is shared. The message is completed first, so
// that the negotiation data and the record layer get the same finished bytes.
void TCustomHandshakeLayer::SendOutMessage() {
  OutMessage.Complete();
  FService->StoreNegotiationData(OutMessage);
  RecordLayer().EncryptAndStoreMessage(OutMessage);
}

void TCustomHandshakeLayer::MakeFinishedMessage() {
  TWriterGuard writer(RecordLayer());
  OutMessage.Init(TQbHandshakeType::htFinished);
  // Written before SendOutMessage stores the message, so the verify data covers the handshake up
  // to this point but not this Finished itself.
  FService->WriteFinishedMessage(OutMessage);
  // This side's verify data, for the renegotiation_info of a later handshake.
  const bool client = Options().ConnectionEnd == TQbSSLConnectionEnd::ceClient;
  if (TTLSHelloExtensions* own = client ? Options().ClientHelloExtensions : Options().ServerHelloExtensions) {
    if (auto* info = own->Find<TTLSRenegotiationIndicationExtension>()) {
      const int32_t length = OutMessage.WriteOffset - OutMessage.StartOffset;
      if (client)
        info->SetClientFinishedMessage(OutMessage.Data(), OutMessage.StartOffset, length);
      else
        info->SetServerFinishedMessage(OutMessage.Data(), OutMessage.StartOffset, length);
    }
  }
  SendOutMessage();
  FinishedSent = true;
  // Lets a later handshake on this connection send its own ChangeCipherSpec.
  ChangeCipherSpecSent = false;
}

void TCustomHandshakeLayer::MakeCertificateMessage(TQbCertificateList* list) {
  TWriterGuard writer(RecordLayer());
  OutMessage.Init(TQbHandshakeType::htCertificate);
  FService->WriteCertificateMessage(OutMessage, list);
  SendOutMessage();
}

void TCustomHandshakeLayer::MakeCertificateVerifyMessage(TQbCertificate* certificate) {
  TWriterGuard writer(RecordLayer());
  OutMessage.Init(TQbHandshakeType::htCertificateVerify);
  // The message is not stored yet, so the signature can cover only what was stored before; the
  // certificate and other earlier messages must already have been sent.
  FService->WriteCertificateVerifyMessage(OutMessage, certificate);
  SendOutMessage();
}

// ---- alerts and the close exchange

TQbSSLStatus TCustomHandshakeLayer::ProcessAlert(TRecordMessage& record) {
  // An alert is exactly a level byte and a description byte, so two alerts in one record are
  // refused.
  if (record.PlainLength != 2) SendAlert(TQbAlertDescription::adDecodeError, TQbErrorCode::seInvalidMessage);
  const uint8_t* alert = record.Fragment->data() + record.PlainOffset;
  // Any level other than warning ends the connection with an exception. Warnings other than
  // close_notify are ignored with ssOK.
  if (alert[0] != ALERT_LEVEL_CODES[static_cast<size_t>(TQbAlertLevel::alWarning)]) {
    // The code's fixed text, then the alert's registered name when it has one.
    const char* name = AlertDescriptionName(alert[1]);
    AnsiString format = QbErrorMessage(TQbErrorCode::seFailureAlert);
    if (*name) format += AnsiString(" ") + name;
    throw EQbError::CreateFmt(format, {static_cast<int>(alert[1])}, TQbErrorCode::seFailureAlert);
  }
  if (alert[1] != ALERT_DESCRIPTION_CODES[static_cast<size_t>(TQbAlertDescription::adCloseNotify)])
    return TQbSSLStatus::ssOK;
  // The answer is sent after the lock's scope ends: MakeShutdownMessage takes the same mutex,
  // which is not recursive, and would deadlock inside it.
  bool answer = false;
  {
    std::lock_guard<std::mutex> g(FShutdownLock);
    if (FLastMessage == TQbHandshakeType::htShuttdownSent || FLastMessage == TQbHandshakeType::htShuttedDown) {
      FLastMessage = TQbHandshakeType::htShuttedDown;
    } else {
      FLastMessage = TQbHandshakeType::htShuttdownRecv;
      answer = true;
    }
  }
  if (answer) MakeShutdownMessage();
  return TQbSSLStatus::ssShuttedDown;
}

// Sends close_notify at most once. If this side closes first, the state becomes htShuttdownSent
// and the peer's later alert completes it without an answer. If the peer closes first,
// ProcessAlert sets htShuttdownRecv and this call moves it to htShuttedDown and answers. The state
// changes before sending, so a concurrent call finds it taken.
void TCustomHandshakeLayer::MakeShutdownMessage() {
  {
    std::lock_guard<std::mutex> g(FShutdownLock);
    if (FLastMessage == TQbHandshakeType::htShuttdownSent || FLastMessage == TQbHandshakeType::htShuttedDown) return;
    FLastMessage = FLastMessage == TQbHandshakeType::htShuttdownRecv ? TQbHandshakeType::htShuttedDown
                                                                     : TQbHandshakeType::htShuttdownSent;
  }
  SendCloseNotify();
}

void TCustomHandshakeLayer::SendCloseNotify() {
  const uint8_t alert[2] = {ALERT_LEVEL_CODES[static_cast<size_t>(TQbAlertLevel::alWarning)],
                            ALERT_DESCRIPTION_CODES[static_cast<size_t>(TQbAlertDescription::adCloseNotify)]};
  RecordLayer().EncryptAndStore(alert, 2, TQbContentType::ctAlert);
}

void TCustomHandshakeLayer::MakeRenegotiateMessage() {
  // Only one request may be open, and none during a handshake. In TLS 1.3, which has no
  // renegotiation, a key update that asks for one in return takes its place; the peer's KeyUpdate
  // clears the flag.
  if (IsNegotiating || RenegotiationRequested) return;
  RenegotiationRequested = true;
  if (GetProtocol() == TQbSSLProtocol::spTls13)
    MakeKeyUpdateMessage(true);
  else
    MakeHelloRequestMessage();
}

// ---- TLS 1.3 key updates

void TCustomHandshakeLayer::MakeKeyUpdateMessage(bool updateRequested) {
  auto* tls13 = dynamic_cast<TTls13HandshakeProtocol*>(FService.get());
  if (!tls13) RaiseQbError(TQbErrorCode::seInvalidOperation);
  TWriterGuard writer(RecordLayer());
  OutMessage.Init(TQbHandshakeType::htKeyUpdate);
  OutMessage.WriteInt8(updateRequested ? 1 : 0);
  OutMessage.Complete();
  // Sent directly instead of through SendOutMessage, which would add it to the negotiation data.
  // It must leave under the old key; only then does the secret for this side's sending direction
  // advance and the local cipher change.
  RecordLayer().EncryptAndStoreMessage(OutMessage);
  if (FService->ConnectionEnd() == TQbSSLConnectionEnd::ceClient)
    tls13->UpdateClientApplicationTrafficSecret();
  else
    tls13->UpdateServerApplicationTrafficSecret();
  InitializeCiphers(TCipherPart::cpLocal);
}

void TCustomHandshakeLayer::ProcessKeyUpdate(THandshakeMessage& message) {
  auto* tls13 = dynamic_cast<TTls13HandshakeProtocol*>(FService.get());
  if (!tls13) SendAlert(TQbAlertDescription::adUnexpectedMessage, TQbErrorCode::seUnexpectedPacketType);
  if (message.RestCount() != 1) SendAlert(TQbAlertDescription::adDecodeError, TQbErrorCode::seInvalidMessage);
  const uint8_t request = message.ReadInt8();
  if (request > 1) SendAlert(TQbAlertDescription::adIllegalParameter, TQbErrorCode::seInvalidMessage);
  // The peer's update counts as the answer to an own request. A request from the peer is only
  // noted in KeyUpdateRequested here.
  RenegotiationRequested = false;
  KeyUpdateRequested = request == 1;
  // The mirror image of sending: the peer's secret advances, so a client updates the server's. The
  // new key applies from the next record, which is why ProcessMessages lets nothing follow a
  // KeyUpdate in its record.
  if (FService->ConnectionEnd() == TQbSSLConnectionEnd::ceClient)
    tls13->UpdateServerApplicationTrafficSecret();
  else
    tls13->UpdateClientApplicationTrafficSecret();
  InitializeCiphers(TCipherPart::cpRemote);
}

}  // namespace ombrix
