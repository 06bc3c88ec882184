/*
 * Turns a handshake's transcript and secrets into keys, Finished values and session tickets.
 * Messages are appended to the transcript, the protocol's PRF makes the master secret from the
 * premaster secret, and the master secret then feeds the key block and the Finished values. The
 * order matters: the suite must be in the session and the randoms in the layer before anything is
 * derived, and a transcript hash covers just what was stored up to that call. Tickets carry the
 * master secret to later connections, sealed under process-wide keys behind a lock unless handlers
 * in the options take over.
 */
#include "security/tls/QbLayersProtocol.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "security/crypto/QbAlgorithmSupport.h"
#include "security/crypto/QbCipher.h"
#include "security/crypto/QbConstTime.h"
#include "security/crypto/QbErrors.h"
#include "security/crypto/QbRandom.h"
#include "security/crypto/QbUtils.h"
#include "security/tls/QbHelloExtensions.h"
#include "security/tls/QbLayers.h"
#include "security/tls/QbMD5SHA1CSP.h"

namespace ombrix {

namespace {

void Wipe(TBytes& b) {
  // clear() only sets the size to zero and leaves the bytes in the heap block, so the zeroing has
  // to come first, while size() still tells how much to overwrite.
  ct::SecureZero(b.data(), b.size());
  b.clear();
}

[[noreturn]] void InvalidArgs() { RaiseQbError(TQbErrorCode::seInvalidInputArgs); }

TBytes LabelSeed(std::string_view label, const TBytes& seed) {
  TBytes out(label.begin(), label.end());
  out.insert(out.end(), seed.begin(), seed.end());
  return out;
}

// The process-wide keys of the default ticket format.
struct TTicketKeys {
  // Held for each read or renewal of the fields below, as services on different threads share this
  // one object.
  std::mutex Lock;
  // The previous pair keeps tickets sealed just before a renewal readable. A second renewal drops
  // it, and tickets under that name are then refused.
  TBytes Name, Password, PreviousName, PreviousPassword;
  uint32_t MadeAt = 0;
};
TTicketKeys& TicketKeys() {
  // A function-local static is constructed once even when several threads make the first call
  // together.
  static TTicketKeys keys;
  return keys;
}
// In seconds, to match GetUnixTime.
constexpr uint32_t kTicketKeyLifetime = 86400;
constexpr int32_t kTicketNameSize = 16;
constexpr int32_t kTicketPasswordSize = 16;
// The MAC covers bytes 0 to 159 (name, IV and encrypted body) and is itself stored in bytes 160 to
// 191.
constexpr int32_t kTicketMacOffset = 160;

// An empty prefix matches nothing. Without that rule an unset key name, as before the first ticket
// or the first renewal, would match any ticket.
bool StartsWith(const TBytes& bytes, const TBytes& prefix) {
  return !prefix.empty() && bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// Least significant byte first: 0x01020304 is stored as 04 03 02 01. The suite code in a ticket is
// stored the other way round, high byte first.
void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetLE32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The cipher and the MAC of a default ticket each have their own key, derived
// from the ticket password: HMAC-SHA-256(password, label), the AES key its
// first 16 bytes.
TBytes TicketKey(const TBytes& password, std::string_view label, size_t size) {
  THMAC mac(THash_SHA2_256::ClassRef(), password);
  TBytes key = mac.ComputeHash(reinterpret_cast<const uint8_t*>(label.data()), 0, static_cast<int32_t>(label.size()));
  // Size must not exceed the 32 bytes of the HMAC output, since resize would fill the rest of a
  // longer key with zeros.
  key.resize(size);
  return key;
}

// AES-128-CBC over bytes 32 .. 159 of a default ticket, IV at bytes 16 .. 31.
void CodeTicketBody(TBytes& ticket, const TBytes& password, bool encrypt) {
  TBytes key = TicketKey(password, "ticket encryption key", 16);
  TCipher_Rijndael aes;
  aes.SetMode(TCipherMode::cmCBC);
  aes.SetKey(key);
  Wipe(key);
  aes.SetIV(ticket.data(), 16, 16);
  // Coded in place. 128 bytes are exactly eight AES blocks, so no padding is involved and the
  // ticket keeps its length.
  if (encrypt) aes.EncodeBuffer(ticket.data() + 32, ticket.data() + 32, 128);
  else aes.DecodeBuffer(ticket.data() + 32, ticket.data() + 32, 128);
}

// Computed over the ticket in its encrypted form, so it must be called after encryption when
// sealing and before decryption when opening.
TBytes TicketMac(const TBytes& ticket, const TBytes& password) {
  TBytes key = TicketKey(password, "ticket mac key", 32);
  THMAC mac(THash_SHA2_256::ClassRef(), key);
  Wipe(key);
  return mac.ComputeHash(ticket.data(), 0, kTicketMacOffset);
}

}  // namespace

// ---------------------------------------------------------------- P_hash and the PRFs

TBlockDeriveBytes::~TBlockDeriveBytes() { Wipe(FBlock); }

// Hands out the next count bytes of one continuous stream; what is left of a block serves the next
// call. With 32-byte blocks, GetBytes(12) leaves 20 bytes, and a following GetBytes(36) takes
// those 20 and 16 from a new block. Zero gives an empty result, a negative count is refused.
TBytes TBlockDeriveBytes::GetBytes(int32_t count) {
  if (count < 0) InvalidArgs();
  TBytes out;
  // Reserving the full size keeps the inserts from reallocating, which would leave copies of key
  // bytes in freed memory.
  out.reserve(static_cast<size_t>(count));
  while (static_cast<int32_t>(out.size()) < count) {
    if (FPosition >= static_cast<int32_t>(FBlock.size())) NextBlock();
    const int32_t take = std::min(count - static_cast<int32_t>(out.size()),
                                  static_cast<int32_t>(FBlock.size()) - FPosition);
    out.insert(out.end(), FBlock.begin() + FPosition, FBlock.begin() + FPosition + take);
    FPosition += take;
  }
  return out;
}

// Implements P_hash of the TLS PRF (RFC 5246, section 5). The first block is made here, so the
// object starts with FBlock filled and FPosition at 0. The secret goes into the HMAC only and is
// not kept as a field.
TExpansionDeriveBytes::TExpansionDeriveBytes(THashAlgorithmClassRef hashClass, const TBytes& secret,
                                             const TBytes& seed) {
  if (!hashClass || seed.empty()) InvalidArgs();
  FHMAC = std::make_unique<THMAC>(hashClass, secret);
  FSeed = seed;
  FA = FHMAC->ComputeHash(FSeed);  // A(1)
  NextBlock();
}

TExpansionDeriveBytes::~TExpansionDeriveBytes() {
  Wipe(FSeed);
  Wipe(FA);
}

void TExpansionDeriveBytes::NextBlock() {
  // output = HMAC(A(i) || seed); A(i+1) = HMAC(A(i)).
  FHMAC->HashCore(FA.data(), 0, static_cast<int32_t>(FA.size()));
  FHMAC->HashCore(FSeed.data(), 0, static_cast<int32_t>(FSeed.size()));
  Wipe(FBlock);
  FBlock = FHMAC->HashFinal();
  // The HMAC object is shared by both computations, so it is reset before it is used for A(i+1).
  FHMAC->Initialize();
  // The old A(i) is the input here and can be wiped only after the new value exists.
  TBytes next = FHMAC->ComputeHash(FA);
  Wipe(FA);
  FA = std::move(next);
  FPosition = 0;
}

// The TLS 1.0 and 1.1 PRF: one half of the secret drives an MD5 stream, the other a SHA-1 stream,
// both over the label followed by the seed. The hash argument is only recorded and does not affect
// the output.
TPseudoRandomDeriveBytes1::TPseudoRandomDeriveBytes1(const TBytes& secret, std::string_view label, const TBytes& seed,
                                                     TQbHashAlgorithm hash) {
  if (label.empty()) InvalidArgs();
  HashAlgorithm = hash;
  TBytes labelSeed = LabelSeed(label, seed);
  // Rounded up, so that an odd secret shares its middle byte between the halves: 48 bytes split
  // into 24 and 24, while 47 give bytes 0 to 23 and 23 to 46.
  const size_t half = (secret.size() + 1) / 2;
  TBytes s1(secret.begin(), secret.begin() + static_cast<std::ptrdiff_t>(half));
  TBytes s2(secret.end() - static_cast<std::ptrdiff_t>(half), secret.end());
  FMD5 = std::make_unique<TExpansionDeriveBytes>(THash_MD5::ClassRef(), s1, labelSeed);
  FSHA1 = std::make_unique<TExpansionDeriveBytes>(THash_SHA1::ClassRef(), s2, labelSeed);
  Wipe(s1);
  Wipe(s2);
  Wipe(labelSeed);
}

// The result is the XOR of both streams. Each keeps its own position and block size (16 bytes for
// MD5, 20 for SHA-1), so both must be asked for the same count on each call to stay aligned.
TBytes TPseudoRandomDeriveBytes1::GetBytes(int32_t count) {
  TBytes a = FMD5->GetBytes(count);
  TBytes b = FSHA1->GetBytes(count);
  for (size_t i = 0; i < a.size(); ++i) a[i] ^= b[i];
  Wipe(b);
  return a;
}

// Returns a pointer to a static descriptor, which callers may keep without owning it. Its function
// lets a protocol choose the PRF without naming the concrete class.
TPseudoRandomDeriveBytesClassRef TPseudoRandomDeriveBytes1::ClassRef() {
  static const TPseudoRandomDeriveBytesClass cls{
      "TPseudoRandomDeriveBytes1",
      [](const TBytes& secret, std::string_view label, const TBytes& seed, TQbHashAlgorithm hash) {
        return std::unique_ptr<TPseudoRandomDeriveBytes>(new TPseudoRandomDeriveBytes1(secret, label, seed, hash));
      }};
  return &cls;
}

TPseudoRandomDeriveBytes12::TPseudoRandomDeriveBytes12(const TBytes& secret, std::string_view label,
                                                       const TBytes& seed, TQbHashAlgorithm hash) {
  if (label.empty()) InvalidArgs();
  HashAlgorithm = hash;
  TBytes labelSeed = LabelSeed(label, seed);
  // Any hash other than SHA-384 selects SHA-256. A suite whose record MAC is SHA-1 therefore still
  // gets the SHA-256 PRF, as TLS 1.2 demands.
  THashAlgorithmClassRef cls =
      hash == TQbHashAlgorithm::haSHA2_384 ? THash_SHA2_384::ClassRef() : THash_SHA2_256::ClassRef();
  FHash = std::make_unique<TExpansionDeriveBytes>(cls, secret, labelSeed);
  Wipe(labelSeed);
}

TBytes TPseudoRandomDeriveBytes12::GetBytes(int32_t count) { return FHash->GetBytes(count); }

TPseudoRandomDeriveBytesClassRef TPseudoRandomDeriveBytes12::ClassRef() {
  static const TPseudoRandomDeriveBytesClass cls{
      "TPseudoRandomDeriveBytes12",
      [](const TBytes& secret, std::string_view label, const TBytes& seed, TQbHashAlgorithm hash) {
        return std::unique_ptr<TPseudoRandomDeriveBytes>(new TPseudoRandomDeriveBytes12(secret, label, seed, hash));
      }};
  return &cls;
}

// ---------------------------------------------------------------- THandshakeProtocolService

THandshakeProtocolService::THandshakeProtocolService(THandshakeLayer& handshakeLayer,
                                                     TQbSSLConnectionEnd connectionEnd)
    : FHandshakeLayer(handshakeLayer), FConnectionEnd(connectionEnd) {}

// Takes over a handshake in progress when the protocol changes: the transcript and master secret
// move across, so messages already stored still count. The cached hash is not taken, because the
// new protocol may hash the same bytes with another algorithm. The old service is left empty.
THandshakeProtocolService::THandshakeProtocolService(THandshakeProtocolService* old,
                                                     TQbSSLConnectionEnd connectionEnd)
    : FHandshakeLayer(LayerOf(old)), FConnectionEnd(connectionEnd) {
  FTranscript = std::move(old->FTranscript);
  FTranscriptLength = old->FTranscriptLength;
  FMasterSecret = std::move(old->FMasterSecret);
  old->FTranscript.clear();
  old->FTranscriptLength = 0;
  old->FHashedLength = -1;
  old->FMasterSecret.clear();
}

// Runs in the initializer list, where the layer reference has to be bound; a null check in the
// constructor body would come after the dereference.
THandshakeLayer& THandshakeProtocolService::LayerOf(THandshakeProtocolService* old) {
  if (!old) InvalidArgs();
  return old->FHandshakeLayer;
}

THandshakeProtocolService::~THandshakeProtocolService() { Clear(); }

void THandshakeProtocolService::Clear() {
  // Only the used part needs zeroing: new buffers start out as zeros and TruncateTranscript zeroes
  // what it cuts off. The buffer stays allocated for the next handshake.
  ct::SecureZero(FTranscript.data(), static_cast<size_t>(std::max(FTranscriptLength, 0)));
  FTranscriptLength = 0;
  FHashedLength = -1;
  Wipe(FMasterSecret);
}

TQbSSLCipherAlgorithm THandshakeProtocolService::GetCipherAlgorithm() {
  TQbSSLSessionInfo* session = FHandshakeLayer.SessionInfo();
  // Without a session the answer is caNone, and SuiteHash then looks up the definition of that
  // value.
  return session ? session->CipherAlgorithm : TQbSSLCipherAlgorithm::caNone;
}

// StartOffset points at the body, with the header directly before it. The transcript needs both:
// with a 4-byte header, StartOffset 4 and WriteOffset 36, the call stores 36 bytes from offset 0.
void THandshakeProtocolService::StoreNegotiationData(const THandshakeMessage& message) {
  StoreNegotiationData(message.Data().data(), message.StartOffset - THandshakeMessage::HeaderSize,
                       message.WriteOffset - message.StartOffset + THandshakeMessage::HeaderSize);
}

// Appends to the transcript. FTranscript is a buffer that is usually larger than its content, so
// FTranscriptLength, not size(), tells where the messages end. A count of zero or less is ignored
// before data is looked at, so null data is accepted with it.
void THandshakeProtocolService::StoreNegotiationData(const uint8_t* data, int32_t offset, int32_t count) {
  if (count <= 0) return;
  if (!data || offset < 0) InvalidArgs();
  const int32_t need = FTranscriptLength + count;
  if (need > static_cast<int32_t>(FTranscript.size())) {
    // Starts at 16384 bytes and grows by half, to 24576 and then 36864; a message that needs more
    // gets exactly the size needed.
    int32_t size = FTranscript.empty() ? 16384 : static_cast<int32_t>(FTranscript.size()) * 3 / 2;
    size = std::max(size, need);
    TBytes grown(static_cast<size_t>(size));
    if (FTranscriptLength > 0) std::memcpy(grown.data(), FTranscript.data(), static_cast<size_t>(FTranscriptLength));
    // The buffer is replaced by hand because a resize would release the old block without zeroing
    // it.
    ct::SecureZero(FTranscript.data(), FTranscript.size());
    FTranscript = std::move(grown);
  }
  std::memcpy(FTranscript.data() + FTranscriptLength, data + offset, static_cast<size_t>(count));
  FTranscriptLength = need;
}

// Cuts the transcript back to its first length bytes; it cannot lengthen it.
void THandshakeProtocolService::TruncateTranscript(int32_t length) {
  if (length < 0 || length > FTranscriptLength) InvalidArgs();
  ct::SecureZero(FTranscript.data() + length, static_cast<size_t>(FTranscriptLength - length));
  FTranscriptLength = length;
  // The cache is recognised by length alone. Cutting 500 bytes to 300 and appending 200 others
  // gives 500 again, and without this reset TranscriptHash would return the hash of the old
  // content.
  FHashedLength = -1;
}

// Hashes the transcript as it stands now and leaves it open for more messages. The value is kept
// until the length changes, so repeated calls between two messages cost one computation.
void THandshakeProtocolService::TranscriptHash(TBytes& hash) {
  // Created at the first call and reused afterwards. TLS 1.2 picks the algorithm from the
  // session's suite, so the suite must be settled before this first runs.
  if (!FTranscriptHashAlgorithm) FTranscriptHashAlgorithm = CreateHMACHash();
  if (FHashedLength != FTranscriptLength) {
    FTranscriptHashAlgorithm->Initialize();
    FTranscriptHashValue = FTranscriptHashAlgorithm->ComputeHash(FTranscript.data(), 0, FTranscriptLength);
    FHashedLength = FTranscriptLength;
  }
  hash = FTranscriptHashValue;
}

// With the extended master secret (RFC 7627) the seed is the transcript hash instead of the
// randoms, so the messages up to and including ClientKeyExchange must already be stored, and
// nothing later, or the two sides derive different secrets.
void THandshakeProtocolService::MakeMasterSecret(const TBytes& preMasterSecret) {
  if (FHandshakeLayer.ExtendedMasterSecret) {
    TBytes hash;
    TranscriptHash(hash);
    MakeMasterSecret(preMasterSecret, "extended master secret", hash);
  } else {
    MakeMasterSecret(preMasterSecret, "master secret", FHandshakeLayer.Random);
  }
  TQbSSLSessionInfo* session = FHandshakeLayer.SessionInfo();
  if (!session) return;
  const TQbSecurityOptions& options = FHandshakeLayer.Options();
  // Each side looks at what the other one sent: a client at the server's extensions, a server at
  // the client's.
  TTLSHelloExtensions* peer = FConnectionEnd == TQbSSLConnectionEnd::ceClient ? options.ServerHelloExtensions
                                                                             : options.ClientHelloExtensions;
  // The session receives the secret only if it can be resumed, by ticket or by session ID.
  if ((peer && peer->Find<TTLSSessionTicketExtension>()) || !session->SessionId.empty())
    session->SetMasterSecret(FMasterSecret);
}

// ---- session tickets

void THandshakeProtocolService::GetTicketKeyNameAndPassword(TBytes& name, TBytes& password) {
  const TQbSecurityOptions& options = FHandshakeLayer.Options();
  // A handler replaces the built-in keys entirely. It is called without the lock, and
  // CreateNewSessionTicket checks the sizes of what it returns.
  if (options.OnGetTicketKeyNameAndPassword) {
    options.OnGetTicketKeyNameAndPassword(&FHandshakeLayer, name, password);
    return;
  }
  TTicketKeys& keys = TicketKeys();
  std::lock_guard<std::mutex> g(keys.Lock);
  const uint32_t now = GetUnixTime();
  // Keys are renewed only here, when a ticket is issued; opening a ticket never renews them. The
  // subtraction is unsigned, so a clock set back gives a huge difference and also leads to a
  // renewal.
  if (keys.Password.empty() || now - keys.MadeAt >= kTicketKeyLifetime) {
    // The older password is wiped before the move assignment below releases its buffer.
    Wipe(keys.PreviousPassword);
    keys.PreviousName = std::move(keys.Name);
    keys.PreviousPassword = std::move(keys.Password);
    keys.Name = SystemRandom()->RandomBytes(kTicketNameSize);
    keys.Password = SystemRandom()->RandomBytes(kTicketPasswordSize);
    keys.MadeAt = now;
  }
  name = keys.Name;
  password = keys.Password;
}

// Looks up the password a ticket was sealed with, trying the current keys and then the previous
// ones. An unknown name gives an empty password, which DecodeAndCheckTicket refuses by its size.
void THandshakeProtocolService::GetPasswordByTicketKeyName(const TBytes& name, TBytes& password) {
  const TQbSecurityOptions& options = FHandshakeLayer.Options();
  if (options.OnGetPasswordByTicketKeyName) {
    options.OnGetPasswordByTicketKeyName(&FHandshakeLayer, name, password);
    return;
  }
  TTicketKeys& keys = TicketKeys();
  std::lock_guard<std::mutex> g(keys.Lock);
  if (StartsWith(name, keys.Name)) password = keys.Password;
  else if (StartsWith(name, keys.PreviousName)) password = keys.PreviousPassword;
  else password.clear();
}

// Builds the fixed layout that DecodeAndCheckTicket reads; a change here has to be made there too.
// In clear: name 0 to 15, IV 16 to 31. Encrypted: times and nonce 32 to 47, protocol 48, suite 49
// and 50, compression 51, session ID with its length 52 to 84, master secret with its length 85 to
// 133, random filler 134 to 159. The MAC follows.
std::unique_ptr<TQbNewSessionTicketExt> THandshakeProtocolService::CreateNewSessionTicket(
    TQbSSLSessionInfo& sessionInfo) {
  const TQbSecurityOptions& options = FHandshakeLayer.Options();
  auto ticket = std::make_unique<TQbNewSessionTicketExt>();
  ticket->CreateTime = GetUnixTime();
  ticket->Lifetime = static_cast<uint32_t>(options.SessionTicketLifetime);
  SystemRandom()->Random(&ticket->AgeAdd, 0, 4);
  ticket->Nonce.assign(8, 0);
  // The last nonce byte counts this service's tickets, so that successive ones differ.
  ticket->Nonce[7] = FTicketCounter++;
  if (options.OnCreateNewSessionTicket) {
    options.OnCreateNewSessionTicket(&FHandshakeLayer, &sessionInfo, ticket.get());
    return ticket;
  }
  TBytes name, password;
  GetTicketKeyNameAndPassword(name, password);
  // The copies and the layout below assume these exact sizes, and a handler may have supplied
  // something else.
  if (name.size() != static_cast<size_t>(kTicketNameSize) || password.size() != static_cast<size_t>(kTicketPasswordSize))
    RaiseQbError(TQbErrorCode::seInternalError);
  TBytes t(static_cast<size_t>(TicketSize), 0);
  std::memcpy(t.data(), name.data(), 16);
  SystemRandom()->Random(t.data(), 16, 16);
  PutLE32(t.data() + 32, ticket->CreateTime);
  PutLE32(t.data() + 36, ticket->AgeAdd);
  std::memcpy(t.data() + 40, ticket->Nonce.data(), 8);
  t[48] = static_cast<uint8_t>(sessionInfo.Protocol);
  const uint16_t code = CipherSuiteCode(sessionInfo.CipherAlgorithm);
  t[49] = static_cast<uint8_t>(code >> 8);
  t[50] = static_cast<uint8_t>(code);
  t[51] = sessionInfo.Compression == TQbCompression::csNone ? 0 : 1;
  // The field has room for 32 bytes (53 to 84); a longer ID would run into the master secret's
  // length byte.
  const size_t idLength = std::min<size_t>(sessionInfo.SessionId.size(), 32);
  t[52] = static_cast<uint8_t>(idLength);
  if (idLength) std::memcpy(t.data() + 53, sessionInfo.SessionId.data(), idLength);
  const TBytes& master = sessionInfo.MasterSecret();
  const size_t masterLength = std::min<size_t>(master.size(), MasterSecretSize);
  t[85] = static_cast<uint8_t>(masterLength);
  if (masterLength) std::memcpy(t.data() + 86, master.data(), masterLength);
  SystemRandom()->Random(t.data(), 134, 26);
  // Encryption needs the random IV already in bytes 16 to 31, and the MAC must follow it because
  // it is taken over the encrypted bytes.
  CodeTicketBody(t, password, true);
  const TBytes mac = TicketMac(t, password);
  std::memcpy(t.data() + kTicketMacOffset, mac.data(), 32);
  Wipe(password);
  ticket->Ticket = std::move(t);
  return ticket;
}

// Opens a ticket and fills sessionInfo from it, then checks its age. When the result is false,
// sessionInfo may already hold some of the ticket's values, so the caller must not resume from it.
bool THandshakeProtocolService::DecodeAndCheckTicket(TQbNewSessionTicket& ticket, TQbSSLSessionInfo& sessionInfo) {
  const TQbSecurityOptions& options = FHandshakeLayer.Options();
  const uint32_t lifetime = static_cast<uint32_t>(std::max(options.SessionTicketLifetime, 0));
  if (options.OnDecodeTicket) {
    TQbSSLSessionInfo* session = &sessionInfo;
    bool valid = false;
    options.OnDecodeTicket(&FHandshakeLayer, &ticket, session, valid);
    if (!valid) return false;
  } else {
    if (ticket.Ticket.size() < static_cast<size_t>(TicketSize)) return false;
    TBytes t(ticket.Ticket.begin(), ticket.Ticket.begin() + TicketSize);
    TBytes password;
    GetPasswordByTicketKeyName(TBytes(t.begin(), t.begin() + kTicketNameSize), password);
    if (password.size() != static_cast<size_t>(kTicketPasswordSize)) return false;
    const TBytes mac = TicketMac(t, password);
    const bool macOk = ct::Equal(mac.data(), t.data() + kTicketMacOffset, 32);
    // Decrypted only once the MAC matches, so altered or foreign bytes are never interpreted as
    // fields.
    if (macOk) CodeTicketBody(t, password, false);
    Wipe(password);
    // The order of the operands matters: without a matching MAC, byte 48 is still encrypted. The
    // upper bound keeps the cast below within the known protocols.
    bool ok = macOk && t[48] <= static_cast<uint8_t>(TQbSSLProtocol::spTls13);
    if (ok) {
      ticket.CreateTime = GetLE32(t.data() + 32);
      ticket.AgeAdd = GetLE32(t.data() + 36);
      ticket.Nonce.assign(t.begin() + 40, t.begin() + 48);
      sessionInfo.Protocol = static_cast<TQbSSLProtocol>(t[48]);
      sessionInfo.CipherAlgorithm = TCipherSuites::ToCipherAlgorithm(static_cast<uint16_t>((t[49] << 8) | t[50]));
      sessionInfo.Compression = t[51] == 1 ? TQbCompression::csRequired : TQbCompression::csNone;
      // A length of 0 leaves the session ID as it was.
      if (t[52] >= 1 && t[52] <= 32) sessionInfo.SessionId.assign(t.begin() + 53, t.begin() + 53 + t[52]);
      if (t[85] >= 1 && t[85] <= MasterSecretSize) {
        TBytes master(t.begin() + 86, t.begin() + 86 + t[85]);
        sessionInfo.SetMasterSecret(master);
        Wipe(master);
      } else {
        TBytes none;
        sessionInfo.SetMasterSecret(none);
        // A session without a master secret cannot be resumed, so such a ticket is refused
        // although its MAC matches.
        ok = false;
      }
      if (sessionInfo.CipherAlgorithm == TQbSSLCipherAlgorithm::caNone) ok = false;
    }
    Wipe(t);
    if (!ok) return false;
  }
  // Lifetime: the client's obfuscated age (TLS 1.3) and the server's clock.
  if (ticket.Lifetime != 0) {
    const uint32_t ageMs = ticket.Lifetime - ticket.AgeAdd;
    // Multiplied in 64 bits, as a lifetime above 4294967 seconds would overflow 32 bits once in
    // milliseconds.
    if (static_cast<uint64_t>(ageMs) > static_cast<uint64_t>(lifetime) * 1000) return false;
  }
  // Signed 64-bit values make a creation time in the future negative, and so refused, instead of
  // wrapping to a large age. An age equal to the lifetime still passes.
  const int64_t age = static_cast<int64_t>(GetUnixTime()) - static_cast<int64_t>(ticket.CreateTime);
  return age >= 0 && age <= static_cast<int64_t>(lifetime);
}

void THandshakeProtocolService::MakeNewSessionTicketMessage(THandshakeMessage& message,
                                                            TQbSSLSessionInfo& sessionInfo) {
  // Must come before the ticket is made, because CreateNewSessionTicket seals the secret it finds
  // in the session.
  sessionInfo.SetMasterSecret(FMasterSecret);
  std::unique_ptr<TQbNewSessionTicketExt> ticket = CreateNewSessionTicket(sessionInfo);
  message.WriteInt32(ticket->Lifetime);
  message.WriteBuf16(ticket->Ticket);
}

void THandshakeProtocolService::ParseNewSessionTicketMessage(THandshakeMessage& message,
                                                             TQbSSLSessionInfo& sessionInfo) {
  auto ticket = std::make_unique<TQbNewSessionTicket>();
  ticket->Lifetime = message.ReadInt32();
  ticket->Ticket = message.Read(message.ReadInt16());
  // The time of receipt by this side's own clock; the message carries a lifetime but no creation
  // time.
  ticket->CreateTime = GetUnixTime();
  sessionInfo.Tickets.Add(std::move(ticket));
  sessionInfo.SetMasterSecret(FMasterSecret);
}

// Sets index to 0 when the ticket was accepted and to -1 otherwise. An extension with an empty
// ticket only announces support, so it counts as no ticket and leads to a full handshake.
void THandshakeProtocolService::DecodeAndVerifyTicket(TTLSHelloExtensions& extensions, TQbSSLSessionInfo& sessionInfo,
                                                      int32_t& index) {
  index = -1;
  TTLSSessionTicketExtension* ext = extensions.Find<TTLSSessionTicketExtension>();
  if (!ext || ext->Ticket.empty()) return;
  TQbNewSessionTicket ticket;
  ticket.Ticket = ext->Ticket;
  if (!DecodeAndCheckTicket(ticket, sessionInfo)) return;
  // From here on the resumed secret is used for the key block and the Finished values, with no key
  // exchange.
  FMasterSecret = sessionInfo.MasterSecret();
  index = 0;
}

// ---------------------------------------------------------------- TLS 1.0 to 1.2

TQbHashAlgorithm TTlsCustomHandshakeProtocol::SuiteHash() {
  return SSLCipherDefinitions(GetCipherAlgorithm()).HashAlgorithm;
}

// The seed is the layer's randoms or the transcript hash, as chosen by the overload that takes the
// premaster secret.
void TTlsCustomHandshakeProtocol::MakeMasterSecret(const TBytes& secret, std::string_view label, const TBytes& seed) {
  std::unique_ptr<TPseudoRandomDeriveBytes> prf =
      GetPseudoRandomDeriveBytesClass()->Create(secret, label, seed, SuiteHash());
  // Wiped first, since the assignment would release the old secret's buffer with its content
  // intact.
  Wipe(FMasterSecret);
  FMasterSecret = prf->GetBytes(MasterSecretSize);
}

// Derives the key block and builds the ciphers for both directions. The master secret must be in
// place before the call. Local and remote depend on the connection end: a client sends with the
// client keys and receives with the server keys, a server the reverse.
std::unique_ptr<TCipherSuite> TTlsCustomHandshakeProtocol::InitializeCipherSuite(const TCipherDefinition& definition) {
  if (!definition.CipherClass) InvalidArgs();
  const TBytes& random = FHandshakeLayer.Random;
  if (random.size() != 64) InvalidArgs();
  // Key expansion takes the server's random first, the reverse of the master secret's order, so
  // the two 32-byte halves are swapped here.
  TBytes seed(random.begin() + 32, random.end());
  seed.insert(seed.end(), random.begin(), random.begin() + 32);
  std::unique_ptr<TPseudoRandomDeriveBytes> prf =
      GetPseudoRandomDeriveBytesClass()->Create(FMasterSecret, "key expansion", seed, definition.HashAlgorithm);
  Wipe(seed);
  const bool aead = definition.CipherMode == TCipherMode::cmGCM;
  // GCM authenticates by itself and takes no MAC keys from the block; a size of 0 yields empty
  // arrays and leaves the stream position alone.
  const int32_t macSize = aead ? 0 : CipherFactory::GetHashSize(definition.HashAlgorithm);
  // The order of these six reads is fixed by the standard, since each takes the next bytes of the
  // stream. With 20-byte MAC keys and 16-byte cipher keys, the client MAC key is bytes 0 to 19,
  // the server's 20 to 39, the client key 40 to 55 and the server key 56 to 71.
  TBytes clientMac = prf->GetBytes(macSize), serverMac = prf->GetBytes(macSize);
  TBytes clientKey = prf->GetBytes(definition.KeySize), serverKey = prf->GetBytes(definition.KeySize);
  TBytes clientIV = prf->GetBytes(definition.IVSize), serverIV = prf->GetBytes(definition.IVSize);
  const bool client = FConnectionEnd == TQbSSLConnectionEnd::ceClient;
  auto suite = std::make_unique<TCipherSuite>();
  try {
    const auto makeCipher = [&](const TBytes& key, const TBytes& iv) {
      std::unique_ptr<TSymmetricAlgorithm> c = definition.CipherClass()->Create();
      c->SetMode(definition.CipherMode);
      c->SetKey(key);
      // For GCM the IV is not set on the cipher but only handed over through LocalIV and RemoteIV.
      if (!aead && !iv.empty()) c->Set_IV(iv);
      return c;
    };
    suite->LocalCipher = makeCipher(client ? clientKey : serverKey, client ? clientIV : serverIV);
    suite->RemoteCipher = makeCipher(client ? serverKey : clientKey, client ? serverIV : clientIV);
    suite->LocalIV = client ? clientIV : serverIV;
    suite->RemoteIV = client ? serverIV : clientIV;
    if (!aead) {
      THashAlgorithmClassRef hash = CipherFactory::HashClass(definition.HashAlgorithm);
      suite->LocalHMAC = std::make_unique<THMAC>(hash, client ? clientMac : serverMac);
      suite->RemoteHMAC = std::make_unique<THMAC>(hash, client ? serverMac : clientMac);
    }
  } catch (...) {
    // Setting up a cipher or an HMAC can throw, and the key material has to be wiped on that path
    // as well.
    for (TBytes* b : {&clientMac, &serverMac, &clientKey, &serverKey, &clientIV, &serverIV}) Wipe(*b);
    throw;
  }
  for (TBytes* b : {&clientMac, &serverMac, &clientKey, &serverKey, &clientIV, &serverIV}) Wipe(*b);
  return suite;
}

// Gives the 12 bytes of one side's Finished message. They cover the transcript at the time of the
// call, so a Finished message must be computed or checked before it is stored itself.
TBytes TTlsCustomHandshakeProtocol::ComputeVerifyData(TQbSSLConnectionEnd side) {
  TBytes hash;
  TranscriptHash(hash);
  std::unique_ptr<TPseudoRandomDeriveBytes> prf = GetPseudoRandomDeriveBytesClass()->Create(
      FMasterSecret, side == TQbSSLConnectionEnd::ceClient ? "client finished" : "server finished", hash, SuiteHash());
  return prf->GetBytes(12);
}

void TTlsCustomHandshakeProtocol::WriteFinishedMessage(THandshakeMessage& message) {
  message.WriteBuf0(ComputeVerifyData(FConnectionEnd));
}

void TTlsCustomHandshakeProtocol::VerifyFinishedMessage(const uint8_t* data, int32_t offset, int32_t count) {
  // The comparison below reads 12 bytes from data, so it may run only for a body of exactly that
  // length.
  if (count != 12 || !data)
    FHandshakeLayer.SendAlert(TQbAlertDescription::adDecodeError, TQbErrorCode::seInvalidMessage);
  // The peer used its own label, so the expected value is computed for the opposite end; with its
  // own label a side would accept its own Finished sent back.
  const TBytes expected = ComputeVerifyData(FConnectionEnd == TQbSSLConnectionEnd::ceClient
                                                ? TQbSSLConnectionEnd::ceServer
                                                : TQbSSLConnectionEnd::ceClient);
  if (!ct::Equal(expected.data(), data + offset, 12))
    FHandshakeLayer.SendAlert(TQbAlertDescription::adDecryptError, TQbErrorCode::seHashVerificationNotCorrespond);
}

// Before TLS 1.2 the transcript hash is MD5 and SHA-1 together, whatever the suite.
std::unique_ptr<THashAlgorithm> TTls10HandshakeProtocol::CreateHMACHash() {
  auto hash = std::make_unique<TMD5SHA1CryptoServiceProvider>();
  hash->IsTLS = true;
  return hash;
}

TPseudoRandomDeriveBytesClassRef TTls10HandshakeProtocol::GetPseudoRandomDeriveBytesClass() const {
  return TPseudoRandomDeriveBytes1::ClassRef();
}

std::unique_ptr<THashAlgorithm> TTls12HandshakeProtocol::CreateHMACHash() {
  // The same choice as in TPseudoRandomDeriveBytes12, so that the transcript hash and the PRF use
  // one algorithm; the two must be changed together.
  return CipherFactory::CreateHash(SuiteHash() == TQbHashAlgorithm::haSHA2_384 ? TQbHashAlgorithm::haSHA2_384
                                                                               : TQbHashAlgorithm::haSHA2_256);
}

TPseudoRandomDeriveBytesClassRef TTls12HandshakeProtocol::GetPseudoRandomDeriveBytesClass() const {
  return TPseudoRandomDeriveBytes12::ClassRef();
}

}  // namespace ombrix
