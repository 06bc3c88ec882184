/*
 * Translates between the TLS engine's enumerations and the bytes used on the wire, and holds the
 * records shared between connections and asynchronous operations. The code tables are indexed by
 * enum ordinal, so table and enum order must change together; lookups from a wire byte run the
 * other way, by scan or through a reverse table. Session and ticket copying goes through AssignTo,
 * with the ticket list cloning each entry. The finite-field numbers live in one process-wide
 * holder that InitQbSSLTypes must fill before the accessors are used and FiniQbSSLTypes empties.
 */
#include "security/tls/QbSSLTypes.h"

#include <algorithm>
#include <cstring>

#include "security/crypto/QbErrors.h"
#include "security/tls/QbCipherSuites.h"
#include "security/tls/QbCryptoAPIStorage.h"

namespace ombrix {

#include "security/tls/QbFFDHEPrimes.inc"

const std::array<uint8_t, 5> CONTENT_TYPE_CODES = {20, 21, 22, 23, 24};
// Indexed by TQbHandshakeType: htFinished is ordinal 12 and gives 20. The codes 201 to 204 belong
// to the internal states and 255 to htNothing. MakeReverseHandshakeTable repeats this list, so
// both must be edited together.
const std::array<uint8_t, QbHandshakeTypeCount> HANDSHAKE_TYPE_CODES = {
    0, 1, 2, 4, 5, 8, 11, 12, 13, 14, 15, 16, 20, 24, 254, 201, 202, 203, 204, 255};
const std::array<uint8_t, 2> ALERT_LEVEL_CODES = {1, 2};
const std::array<uint8_t, QbAlertDescriptionCount> ALERT_DESCRIPTION_CODES = {
    0, 10, 20, 21, 22, 30, 40, 42, 43, 44, 45, 46, 47, 48, 49, 50,
    51, 60, 70, 71, 80, 86, 90, 100, 109, 110, 112, 113, 115, 116, 120};
const std::array<uint8_t, 2> KEY_UPDATE_REQUEST_CODES = {0, 1};

// Covers more codes than TQbAlertDescription: 41, 111 and 114 have a name here but no enum value.
// The result points to a string literal, so it needs no freeing and is not null even for an
// unknown code.
const char* AlertDescriptionName(uint8_t code) {
  // The TLS alert registry (RFC 8446 6, RFC 5246 7.2, RFC 6066, RFC 7301,
  // RFC 7507).
  static constexpr struct {
    uint8_t Code;
    const char* Name;
  } names[] = {{0, "close_notify"},
               {10, "unexpected_message"},
               {20, "bad_record_mac"},
               {21, "decryption_failed"},
               {22, "record_overflow"},
               {30, "decompression_failure"},
               {40, "handshake_failure"},
               {41, "no_certificate"},
               {42, "bad_certificate"},
               {43, "unsupported_certificate"},
               {44, "certificate_revoked"},
               {45, "certificate_expired"},
               {46, "certificate_unknown"},
               {47, "illegal_parameter"},
               {48, "unknown_ca"},
               {49, "access_denied"},
               {50, "decode_error"},
               {51, "decrypt_error"},
               {60, "export_restriction"},
               {70, "protocol_version"},
               {71, "insufficient_security"},
               {80, "internal_error"},
               {86, "inappropriate_fallback"},
               {90, "user_canceled"},
               {100, "no_renegotiation"},
               {109, "missing_extension"},
               {110, "unsupported_extension"},
               {111, "certificate_unobtainable"},
               {112, "unrecognized_name"},
               {113, "bad_certificate_status_response"},
               {114, "bad_certificate_hash_value"},
               {115, "unknown_psk_identity"},
               {116, "certificate_required"},
               {120, "no_application_protocol"}};
  for (const auto& entry : names)
    if (entry.Code == code) return entry.Name;
  return "";
}
// Follows the order of TQbSSLSignatureScheme, which is not numeric: 0x0807 stands at index 12, the
// ordinal of ssEd25519, after 0x080B.
const std::array<uint16_t, QbSSLSignatureSchemeCount> SIGNATURE_SCHEME_CODES = {
    0x0401, 0x0501, 0x0601, 0x0403, 0x0503, 0x0603, 0x0804, 0x0805,
    0x0806, 0x0809, 0x080A, 0x080B, 0x0807, 0x0201, 0x0203};
// The two sentinels differ in the last byte alone, so a comparison has to cover all eight bytes to
// tell them apart.
const std::array<uint8_t, 8> TLS11Protection = {'D', 'O', 'W', 'N', 'G', 'R', 'D', 0x00};
const std::array<uint8_t, 8> TLS12Protection = {'D', 'O', 'W', 'N', 'G', 'R', 'D', 0x01};
const std::array<uint8_t, 32> HelloRetryRequestId = {
    0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C, 0x02, 0x1E, 0x65, 0xB8, 0x91,
    0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB, 0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};

namespace {

// Inverts the handshake codes at compile time, so that a received byte is resolved by one array
// access. Code 20 leads to ordinal 12, htFinished, while code 3, which is not in the list, stays
// htNothing.
constexpr std::array<uint8_t, 256> MakeReverseHandshakeTable() {
  std::array<uint8_t, 256> t{};
  // The fill must come before the codes are entered: a slot left at zero would read as
  // htHelloRequest, whose ordinal is 0.
  for (auto& v : t) v = static_cast<uint8_t>(TQbHandshakeType::htNothing);
  // A local copy is needed because HANDSHAKE_TYPE_CODES is const but not constexpr, and so cannot
  // be read in a constant expression.
  constexpr uint8_t codes[QbHandshakeTypeCount] = {0,  1,  2,  4,  5,   8,   11,  12,  13,  14,
                                                   15, 16, 20, 24, 254, 201, 202, 203, 204, 255};
  for (int i = 0; i < QbHandshakeTypeCount; ++i) t[codes[i]] = static_cast<uint8_t>(i);
  return t;
}
constexpr std::array<uint8_t, 256> kReverseHandshakeTypes = MakeReverseHandshakeTable();

// Newest first. The searches for a maximum walk it forwards and GetMinProtocol walks it backwards,
// so a new protocol must be inserted in its place by age.
constexpr TQbSSLProtocol kProtocolsDown[5] = {TQbSSLProtocol::spTls13, TQbSSLProtocol::spTls12,
                                              TQbSSLProtocol::spTls11, TQbSSLProtocol::spTls1,
                                              TQbSSLProtocol::spSsl3};

}  // namespace

// ---------------------------------------------------------------- helpers

TQbSSLVersionRec TQbSSLVersionHelper::GetVersion(TQbSSLProtocol protocol) {
  switch (protocol) {
    case TQbSSLProtocol::spSsl3: return {3, 0};
    case TQbSSLProtocol::spTls1: return {3, 1};
    case TQbSSLProtocol::spTls11: return {3, 2};
    // TLS 1.3 shares {3, 3} with TLS 1.2, so converting spTls13 to a version and back through
    // GetProtocol gives spTls12.
    default: return {3, 3};
  }
}

TQbSSLProtocol TQbSSLVersionHelper::GetProtocol(TQbSSLVersionRec version) {
  // Folds both bytes into one number to compare: {3, 2} becomes 32 and gives spTls11, while {3, 4}
  // becomes 34 and is held to spTls12.
  const int v = version.Major * 10 + version.Minor;
  if (v > 32) return TQbSSLProtocol::spTls12;
  if (v == 32) return TQbSSLProtocol::spTls11;
  if (v == 31) return TQbSSLProtocol::spTls1;
  return TQbSSLProtocol::spSsl3;
}

TQbSSLProtocol TQbSSLVersionHelper::GetMinProtocol(TQbSSLProtocols protocols) {
  for (int i = 4; i >= 0; --i)
    if (protocols.Contains(kProtocolsDown[i])) return kProtocolsDown[i];
  // An empty set gives the same answer as a set holding spSsl3, so a caller that must tell them
  // apart has to test Empty() first. GetMaxProtocol does likewise.
  return TQbSSLProtocol::spSsl3;
}

TQbSSLProtocol TQbSSLVersionHelper::GetMaxProtocol(TQbSSLProtocols protocols) {
  for (TQbSSLProtocol p : kProtocolsDown)
    if (protocols.Contains(p)) return p;
  return TQbSSLProtocol::spSsl3;
}

bool TQbSSLVersionHelper::CheckMaxSupportedProtocol(TQbSSLProtocols protocols, TQbSSLProtocol requested,
                                                    TQbSSLProtocol& protocol) {
  for (TQbSSLProtocol p : kProtocolsDown) {
    // The comparison relies on the enum running from oldest to newest. With {spTls1, spTls12}
    // enabled and spTls11 requested, spTls12 is skipped as too high, spTls11 as not enabled, and
    // spTls1 is chosen. When nothing fits, protocol is left untouched.
    if (p > requested || !protocols.Contains(p)) continue;
    protocol = p;
    return true;
  }
  return false;
}

TQbSSLProtocol TQbSSLVersionHelper::GetMaxSupportedProtocol(TQbSSLProtocols protocols,
                                                            TQbSSLProtocol requested) {
  TQbSSLProtocol p;
  if (!CheckMaxSupportedProtocol(protocols, requested, p)) RaiseQbError(TQbErrorCode::seNotAgreeOnProtocol);
  return p;
}

TQbCompression TQbCompressionHelper::ToCompression(uint8_t code) {
  if (code == 0) return TQbCompression::csNone;
  if (code == 1) return TQbCompression::csRequired;
  RaiseQbError(TQbErrorCode::seInvalidCompressionAlgorithm);
}

TBytes TQbCompressionHelper::CompressionToBuf(TQbCompression compression) {
  if (compression == TQbCompression::csNone) return TBytes{0};
  // csAllowed and csRequired yield the same list, with the null method first.
  return TBytes{0, 1};
}

TQbContentType TQbLayersHelper::FindContentType(uint8_t code) {
  for (size_t i = 0; i < CONTENT_TYPE_CODES.size(); ++i)
    if (CONTENT_TYPE_CODES[i] == code) return static_cast<TQbContentType>(i);
  return TQbContentType::ctUnknown;
}

TQbHandshakeType TQbLayersHelper::FindHandshakeType(uint8_t code) {
  // The table has 256 entries, one for each value of a byte, so the index needs no range check.
  return static_cast<TQbHandshakeType>(kReverseHandshakeTypes[code]);
}

uint8_t TQbLayersHelper::ContentTypeCode(TQbContentType type) {
  const auto i = static_cast<size_t>(type);
  // Zero is not among the content type codes, so it cannot be confused with a real one.
  return i < CONTENT_TYPE_CODES.size() ? CONTENT_TYPE_CODES[i] : 0;
}

uint8_t TQbLayersHelper::HandshakeTypeCode(TQbHandshakeType type) {
  const auto i = static_cast<size_t>(type);
  return i < HANDSHAKE_TYPE_CODES.size() ? HANDSHAKE_TYPE_CODES[i] : 255;
}

// ---------------------------------------------------------------- cipher-suite collection

std::string TQbSSLCipherSuiteItem::GetAsString() const {
  return TCipherSuites::CipherAlgorithmToName(CipherAlgorithm);
}

void TQbSSLCipherSuiteItem::SetAsString(const std::string& value) {
  AnsiString text = TrimBlanks(value);
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  // The field is assigned after the lookup returns, so a name that raises leaves the previous
  // algorithm in place.
  CipherAlgorithm = TCipherSuites::NameToCipherAlgorithm(text);
}

// The factory makes each item a TQbSSLCipherSuiteItem, which the unchecked static_casts in the
// methods below depend on.
TQbSSLCipherSuites::TQbSSLCipherSuites(void* owner)
    : TQbCollection(owner, [] { return std::make_unique<TQbSSLCipherSuiteItem>(); }) {}

TQbSSLCipherAlgorithmArray TQbSSLCipherSuites::GetCipherSuites() const {
  TQbSSLCipherAlgorithmArray out;
  out.reserve(static_cast<size_t>(Count()));
  for (int32_t i = 0; i < Count(); ++i) out.push_back(CipherSuites(i));
  return out;
}

TQbSSLCipherAlgorithm TQbSSLCipherSuites::CipherSuites(int32_t index) const {
  return static_cast<const TQbSSLCipherSuiteItem*>(Items(index))->CipherAlgorithm;
}

void TQbSSLCipherSuites::SetCipherSuites(int32_t index, TQbSSLCipherAlgorithm value) {
  static_cast<TQbSSLCipherSuiteItem*>(Items(index))->CipherAlgorithm = value;
}

TQbSSLCipherSuiteItem* TQbSSLCipherSuites::AddSuite(TQbSSLCipherAlgorithm value) {
  auto* item = static_cast<TQbSSLCipherSuiteItem*>(Add());
  item->CipherAlgorithm = value;
  return item;
}

// ---------------------------------------------------------------- asynchronous results

std::shared_ptr<TQbAsyncResult> TQbAsyncResult::Create(AsyncCallback callback, void* state,
                                                       std::recursive_mutex* lock) {
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<TQbAsyncResult>(new TQbAsyncResult(std::move(callback), state, lock));
}

bool TQbAsyncResult::IsCompleted() const {
  std::lock_guard<std::mutex> g(FStateLock);
  return FIsCompleted;
}

TEvent* TQbAsyncResult::AsyncWaitHandle() {
  std::lock_guard<std::mutex> g(FStateLock);
  if (!FWaitEvent) {
    FWaitEvent = std::make_unique<TEvent>(true, false);
    // The operation may have completed before anyone asked for the event. Without this, a waiter
    // arriving late would block on an event that nobody sets again.
    if (FIsCompleted) FWaitEvent->SetEvent();
  }
  return FWaitEvent.get();
}

void TQbAsyncResult::SetError(const Exception* e) {
  std::lock_guard<std::mutex> g(FStateLock);
  // Stores a clone, so the caller's exception may be destroyed afterwards. Null drops an error
  // recorded earlier, and the operation is not completed here.
  FError.reset(e ? e->Clone() : nullptr);
}

void TQbAsyncResult::Notify(const Exception* e) {
  {
    std::lock_guard<std::mutex> g(FStateLock);
    if (FIsCompleted) return;
    // Passing null here also discards what SetError stored; use Notify() without an argument to
    // complete with that error. FStateLock is released before the call below because it is not
    // recursive and Notify() takes it again.
    FError.reset(e ? e->Clone() : nullptr);
  }
  Notify();
}

void TQbAsyncResult::Notify() {
  {
    std::lock_guard<std::mutex> g(FStateLock);
    if (FIsCompleted) return;
    // Set before the callback runs, so the callback already sees IsCompleted() as true and a
    // nested Notify returns at once.
    FIsCompleted = true;
  }
  // Looks at FWaitEvent again under the lock, since AsyncWaitHandle may create the event at any
  // time, even during the callback. The object must therefore outlive its callback.
  auto setEvent = [this] {
    std::lock_guard<std::mutex> g(FStateLock);
    if (FWaitEvent) FWaitEvent->SetEvent();
  };
  if (FCallback) {
    // Gives up one level of the recursive mutex. The caller must hold it exactly once: if held
    // twice, the callback would still run with it locked, and if not held, the unlock is undefined
    // behaviour.
    if (FLock) FLock->unlock();
    try {
      FCallback(this);
    } catch (...) {
      // Even when the callback throws, the lock is taken back so that the caller's own unlock
      // stays balanced, and the event is set so that waiters do not hang.
      if (FLock) FLock->lock();
      setEvent();
      throw;
    }
    if (FLock) FLock->lock();
  }
  // An event that existed beforehand is signalled after the callback has finished, so its waiters
  // can count on the callback's effects.
  setEvent();
}

void TQbAsyncResult::RaiseLastError() {
  std::unique_ptr<Exception> e;
  {
    std::lock_guard<std::mutex> g(FStateLock);
    // Moving the error out is what makes it raise once: a second call finds null. The raise
    // happens after the lock is released.
    e = std::move(FError);
  }
  if (e) e->Raise();
}

// ---------------------------------------------------------------- tickets and sessions

void TQbNewSessionTicket::AssignTo(TPersistent& dest) const {
  auto* t = dynamic_cast<TQbNewSessionTicket*>(&dest);
  if (!t) {
    TPersistent::AssignTo(dest);
    return;
  }
  t->CreateTime = CreateTime;
  t->Lifetime = Lifetime;
  t->AgeAdd = AgeAdd;
  t->Nonce = Nonce;
  t->Ticket = Ticket;
  t->PskBinder = PskBinder;
}

void TQbNewSessionTicketList::Assign(const TQbNewSessionTicketList& source) {
  // Without this test, assigning a list to itself would clear the source before copying.
  if (&source == this) return;
  Clear();
  for (int32_t i = 0; i < source.Count(); ++i) {
    const TQbNewSessionTicket* s = source.Items(i);
    // Null entries are dropped, so the copy can be shorter than the source and later tickets can
    // move to lower indexes.
    if (!s) continue;
    // NewInstance keeps the class of a derived ticket; Assign then fills in the contents.
    std::unique_ptr<TQbNewSessionTicket> copy = s->NewInstance();
    copy->Assign(*s);
    Add(std::move(copy));
  }
}

void TQbSSLSessionInfo::SetInitialized(bool value) {
  FInitialized = value;
  if (!value) Clear();
}

// Touches just the secret, its flag and the tickets. SessionId, Protocol, CipherAlgorithm and
// PeerCertificate keep their values, also after SetInitialized(false).
void TQbSSLSessionInfo::Clear() {
  if (!FMasterSecret.empty()) {
    // Writing through volatile keeps the compiler from dropping the zeroing as dead stores;
    // clear() alone would leave the bytes in memory.
    volatile uint8_t* p = FMasterSecret.data();
    for (size_t i = 0; i < FMasterSecret.size(); ++i) p[i] = 0;
    FMasterSecret.clear();
  }
  ExtendedMasterSecret = false;
  Tickets.Clear();
}

void TQbSSLSessionInfo::AssignTo(TPersistent& dest) const {
  auto* s = dynamic_cast<TQbSSLSessionInfo*>(&dest);
  if (!s) {
    TPersistent::AssignTo(dest);
    return;
  }
  if (s == this) return;
  s->FInitialized = FInitialized;
  s->CipherAlgorithm = CipherAlgorithm;
  s->Compression = Compression;
  s->Protocol = Protocol;
  // Copies the pointer, not the certificate, so its owner must keep it alive for both sessions.
  s->PeerCertificate = PeerCertificate;
  s->DisableInsertEmptyFragment = DisableInsertEmptyFragment;
  s->SessionId = SessionId;
  s->FMasterSecret = TBytes(FMasterSecret);
  s->ExtendedMasterSecret = ExtendedMasterSecret;
  s->Tickets.Assign(Tickets);
}

// ---------------------------------------------------------------- finite-field groups

namespace {

// P is indexed by TQbFiniteFieldGroupType. G doubles as the mark that the module is started.
struct TFFDHEGroups {
  std::unique_ptr<TBigInteger> G;
  std::unique_ptr<TBigInteger> P[5];
};

TFFDHEGroups& Groups() {
  // Built on first call, so it does not depend on the order in which static objects of other units
  // are initialised.
  static TFFDHEGroups groups;
  return groups;
}

[[noreturn]] void ModuleFault(int line) {
  throw EQbError(std::string_view(Format("Internal error in QbSSLTypes, line %d", {line})));
}

}  // namespace

void InitQbSSLTypes() {
  TFFDHEGroups& g = Groups();
  if (g.G) return;
  const char* rests[5] = {kFFDHERest2048, kFFDHERest3072, kFFDHERest4096, kFFDHERest6144, kFFDHERest8192};
  // Each prime is the shared leading hex digits followed by the group's own remainder. The
  // AnsiString is needed for the join, as two plain char pointers cannot be added.
  for (int i = 0; i < 5; ++i) g.P[i] = std::make_unique<TBigInteger>(AnsiString(kFFDHECommonPrefix) + rests[i], 16);
  // Set last because the check at the top tests G: if building a prime throws, G is still null and
  // the next call builds everything again.
  g.G = std::make_unique<TBigInteger>(2);
}

void FiniQbSSLTypes() {
  // The trust anchors read for the chain checks go before the key store's modules.
  FreeSystemRootStorage();
  TFFDHEGroups& g = Groups();
  // References handed out by FFDHE_PRIME and FFDHE_G dangle from here on. With G null,
  // InitQbSSLTypes can build the numbers anew.
  g.G.reset();
  for (auto& p : g.P) p.reset();
}

const TBigInteger& FFDHE_PRIME(TQbFiniteFieldGroupType group) {
  const auto i = static_cast<size_t>(group);
  // The range test comes first so that P is not read out of bounds; the second test catches use
  // before start-up or after shutdown.
  if (i >= 5 || !Groups().P[i]) ModuleFault(__LINE__);
  return *Groups().P[i];
}

const TBigInteger& FFDHE_G() {
  if (!Groups().G) ModuleFault(__LINE__);
  return *Groups().G;
}

}  // namespace ombrix
