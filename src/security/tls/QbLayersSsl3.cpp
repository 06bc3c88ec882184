/*
 * Computes the SSL 3.0 secrets, record MACs and Finished values from MD5 and SHA-1. The pre-master
 * secret runs through the derivation stream to give the master secret, and a second run over the
 * master secret gives the key block, which is cut into MAC secrets, cipher keys and IVs for a
 * cipher suite. The master secret must therefore exist before a suite or a Finished value is asked
 * for. Finished values cover the transcript as it stands at the call, so it matters when messages
 * are stored in it. Temporary key material is zeroed, also when building a suite fails.
 */
#include "security/tls/QbLayersSsl3.h"

#include <algorithm>
#include <cstring>

#include "security/crypto/QbAlgorithmSupport.h"
#include "security/crypto/QbConstTime.h"
#include "security/crypto/QbErrors.h"
#include "security/tls/QbCipherSuites.h"
#include "security/tls/QbLayers.h"
#include "security/tls/QbMD5SHA1CSP.h"

namespace ombrix {

namespace {

// Zeroing must come first: clear() only sets the size to 0 and leaves the old bytes in memory.
void Wipe(TBytes& b) {
  ct::SecureZero(b.data(), b.size());
  b.clear();
}

[[noreturn]] void InvalidArgs() { RaiseQbError(TQbErrorCode::seInvalidInputArgs); }

// 48 pad bytes for MD5, 40 for SHA-1.
int32_t PadLength(TQbHashAlgorithm hash) {
  if (hash == TQbHashAlgorithm::haMD5) return 48;
  if (hash == TQbHashAlgorithm::haSHA1) return 40;
  RaiseQbError(TQbErrorCode::seInvalidHashAlgorithm);
}

std::unique_ptr<THashAlgorithm> NewHash(TQbHashAlgorithm hash) {
  if (hash == TQbHashAlgorithm::haMD5) return std::make_unique<THash_MD5>();
  if (hash == TQbHashAlgorithm::haSHA1) return std::make_unique<THash_SHA1>();
  RaiseQbError(TQbErrorCode::seInvalidHashAlgorithm);
}

void Feed(THashAlgorithm& hash, const TBytes& bytes) {
  hash.HashCore(bytes.data(), 0, static_cast<int32_t>(bytes.size()));
}

constexpr uint8_t kClientSender[4] = {'C', 'L', 'N', 'T'};
constexpr uint8_t kServerSender[4] = {'S', 'R', 'V', 'R'};
constexpr int32_t kFinishedSize = 36;

}  // namespace

// ---------------------------------------------------------------- TSsl3DeriveBytes

TSsl3DeriveBytes::TSsl3DeriveBytes(const TBytes& secret, const TBytes& randoms, bool clientFirst) : FSecret(secret) {
  if (randoms.size() != 64) InvalidArgs();
  if (clientFirst) {
    FSalt = randoms;
  } else {
    // Server random || client random is the order of the key block; the master secret takes the
    // client's half first.
    FSalt.assign(randoms.begin() + 32, randoms.end());
    FSalt.insert(FSalt.end(), randoms.begin(), randoms.begin() + 32);
  }
  // Fills FBlock and sets FPosition to 0 before the first GetBytes.
  NextBlock();
}

TSsl3DeriveBytes::~TSsl3DeriveBytes() {
  Wipe(FSecret);
  Wipe(FSalt);
}

void TSsl3DeriveBytes::NextBlock() {
  // 416 / 16 allows 26 blocks, one per letter from 'A' to 'Z'. The check comes before the
  // increment, so block 26 still passes and block 27 raises.
  if (FCounter >= MaxBytes / 16) RaiseQbError(TQbErrorCode::seSsl3PseudoRandomError);
  ++FCounter;
  // FCounter gives both the length and the letter: block 1 is prefixed with "A", block 3 with
  // "CCC".
  const TBytes prefix(static_cast<size_t>(FCounter), static_cast<uint8_t>('A' + FCounter - 1));
  FSHA1.Initialize();
  Feed(FSHA1, prefix);
  Feed(FSHA1, FSecret);
  Feed(FSHA1, FSalt);
  TBytes inner = FSHA1.HashFinal();
  FMD5.Initialize();
  Feed(FMD5, FSecret);
  Feed(FMD5, inner);
  Wipe(inner);
  Wipe(FBlock);
  FBlock = FMD5.HashFinal();
  FPosition = 0;
}

// ---------------------------------------------------------------- TSsl3RecordMAC

TSsl3RecordMAC::TSsl3RecordMAC(TQbHashAlgorithm hash, const TBytes& macSecret) {
  if (macSecret.empty()) InvalidArgs();
  FHash = NewHash(hash);
  FPad1.assign(static_cast<size_t>(PadLength(hash)), 0x36);
  FPad2.assign(static_cast<size_t>(PadLength(hash)), 0x5C);
  // Key is filled last because the calls above can throw, and the destructor that wipes it does
  // not run for a half-built object.
  Key = macSecret;
}

TSsl3RecordMAC::~TSsl3RecordMAC() { Wipe(Key); }

THashAlgorithmClassRef TSsl3RecordMAC::ClassType() const {
  // The factory returns null: this MAC needs a secret, so it cannot be created from its class
  // alone.
  static const THashAlgorithmClass cls{"TSsl3RecordMAC", [] { return int32_t(0); },
                                       [] { return std::unique_ptr<THashAlgorithm>(); }};
  return &cls;
}

// Feeds secret || pad1 once per record, on the first use after a reset. HashFinal calls it too, so
// a record without data still gets the full inner hash.
void TSsl3RecordMAC::Start() {
  if (FStarted) return;
  FHash->Initialize();
  Feed(*FHash, Key);
  Feed(*FHash, FPad1);
  FStarted = true;
}

void TSsl3RecordMAC::Initialize() {
  FHash->Initialize();
  FStarted = false;
}

void TSsl3RecordMAC::HashCore(const void* data, int32_t offset, int32_t count) {
  Start();
  FHash->HashCore(data, offset, count);
}

TBytes TSsl3RecordMAC::HashFinal() {
  Start();
  TBytes inner = FHash->HashFinal();
  // The same hash object computes the outer hash, so it must be reset after the inner one.
  FHash->Initialize();
  Feed(*FHash, Key);
  Feed(*FHash, FPad2);
  Feed(*FHash, inner);
  Wipe(inner);
  Hash = FHash->HashFinal();
  FHash->Initialize();
  // Makes the next HashCore begin a new record with the same secret, without a call to Initialize.
  FStarted = false;
  return Hash;
}

// ---------------------------------------------------------------- TSsl3HandshakeMac

TSsl3HandshakeMac::TSsl3HandshakeMac(TQbHashAlgorithm hash, std::unique_ptr<THashAlgorithm> hashObject,
                                     const TBytes& masterSecret) {
  if (masterSecret.empty() || !hashObject) InvalidArgs();
  FHash = std::move(hashObject);
  FPad1.assign(static_cast<size_t>(PadLength(hash)), 0x36);
  FPad2.assign(static_cast<size_t>(PadLength(hash)), 0x5C);
  Key = masterSecret;
  // Drops whatever the passed object had already absorbed.
  FHash->Initialize();
}

TSsl3HandshakeMac::~TSsl3HandshakeMac() { Wipe(Key); }

THashAlgorithmClassRef TSsl3HandshakeMac::ClassType() const {
  static const THashAlgorithmClass cls{"TSsl3HandshakeMac", [] { return int32_t(0); },
                                       [] { return std::unique_ptr<THashAlgorithm>(); }};
  return &cls;
}

void TSsl3HandshakeMac::Initialize() { FHash->Initialize(); }

void TSsl3HandshakeMac::HashCore(const void* data, int32_t offset, int32_t count) {
  FHash->HashCore(data, offset, count);
}

// Here the secret follows the data, so nothing has to be fed up front and the inner hash is
// completed only now.
TBytes TSsl3HandshakeMac::HashFinal() {
  Feed(*FHash, Key);
  Feed(*FHash, FPad1);
  TBytes inner = FHash->HashFinal();
  FHash->Initialize();
  Feed(*FHash, Key);
  Feed(*FHash, FPad2);
  Feed(*FHash, inner);
  Wipe(inner);
  Hash = FHash->HashFinal();
  FHash->Initialize();
  return Hash;
}

// ---------------------------------------------------------------- TSsl3HandshakeProtocol

void TSsl3HandshakeProtocol::MakeMasterSecret(const TBytes& secret, std::string_view /*label*/, const TBytes& seed) {
  // The 48 bytes take three blocks, those with the prefixes "A", "BB" and "CCC".
  TSsl3DeriveBytes derive(secret, seed, true);
  Wipe(FMasterSecret);
  FMasterSecret = derive.GetBytes(MasterSecretSize);
}

std::unique_ptr<TCipherSuite> TSsl3HandshakeProtocol::InitializeCipherSuite(const TCipherDefinition& definition) {
  if (!definition.CipherClass) InvalidArgs();
  if (FMasterSecret.empty()) InvalidArgs();
  auto suite = std::make_unique<TCipherSuite>();
  std::unique_ptr<TSymmetricAlgorithm> clientCipher = definition.CipherClass()->Create();
  std::unique_ptr<TSymmetricAlgorithm> serverCipher = definition.CipherClass()->Create();
  // ECB uses no IV; the size 0 leaves both IVs empty and Set_IV is then skipped.
  const int32_t ivSize = definition.CipherMode == TCipherMode::cmECB ? 0 : clientCipher->BlockSize();
  const int32_t macSize = CipherFactory::GetHashSize(definition.HashAlgorithm);
  TSsl3DeriveBytes derive(FMasterSecret, FHandshakeLayer.Random, false);
  // The order of these calls is the layout of the key block: MAC secrets, keys, IVs, the client's
  // before the server's. With AES-128-CBC and SHA-1 that is 2 x 20 + 2 x 16 + 2 x 16 = 104 bytes,
  // so seven blocks are made. A changed order gives keys the peer does not have.
  TBytes clientMac = derive.GetBytes(macSize), serverMac = derive.GetBytes(macSize);
  TBytes clientKey = derive.GetBytes(definition.KeySize), serverKey = derive.GetBytes(definition.KeySize);
  TBytes clientIV = derive.GetBytes(ivSize), serverIV = derive.GetBytes(ivSize);
  const auto wipeAll = [&] {
    for (TBytes* b : {&clientMac, &serverMac, &clientKey, &serverKey, &clientIV, &serverIV}) Wipe(*b);
  };
  try {
    const auto key = [&](TSymmetricAlgorithm& c, const TBytes& k, const TBytes& iv) {
      c.SetMode(definition.CipherMode);
      c.SetKey(k);
      if (!iv.empty()) c.Set_IV(iv);
    };
    key(*clientCipher, clientKey, clientIV);
    key(*serverCipher, serverKey, serverIV);
    // Local is the direction this end writes, so a client takes the client half as local and a
    // server the server half.
    const bool client = FConnectionEnd == TQbSSLConnectionEnd::ceClient;
    suite->LocalIV = client ? clientIV : serverIV;
    suite->RemoteIV = client ? serverIV : clientIV;
    suite->LocalHMAC = std::make_unique<TSsl3RecordMAC>(definition.HashAlgorithm, client ? clientMac : serverMac);
    suite->RemoteHMAC = std::make_unique<TSsl3RecordMAC>(definition.HashAlgorithm, client ? serverMac : clientMac);
    // Both operands are lvalues of one type, so the move empties just the chosen pointer and the
    // next line takes the other one.
    suite->LocalCipher = std::move(client ? clientCipher : serverCipher);
    suite->RemoteCipher = std::move(client ? serverCipher : clientCipher);
  } catch (...) {
    wipeAll();
    throw;
  }
  wipeAll();
  return suite;
}

// Hands over the current master secret, so MakeMasterSecret must have run before.
std::unique_ptr<THashAlgorithm> TSsl3HandshakeProtocol::CreateHMACHash() {
  auto hash = std::make_unique<TMD5SHA1CryptoServiceProvider>();
  hash->IsTLS = false;
  hash->SetMasterKey(FMasterSecret);
  return hash;
}

// Gives 16 bytes of MD5 and then 20 of SHA-1, together the 36 of kFinishedSize. The Finished
// message being made or checked must not be in the transcript yet.
TBytes TSsl3HandshakeProtocol::ComputeFinished(TQbSSLConnectionEnd side) {
  const uint8_t* sender = side == TQbSSLConnectionEnd::ceClient ? kClientSender : kServerSender;
  TBytes out;
  for (TQbHashAlgorithm h : {TQbHashAlgorithm::haMD5, TQbHashAlgorithm::haSHA1}) {
    TSsl3HandshakeMac mac(h, NewHash(h), FMasterSecret);
    mac.HashCore(FTranscript.data(), 0, FTranscriptLength);
    mac.HashCore(sender, 0, 4);
    const TBytes part = mac.HashFinal();
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

void TSsl3HandshakeProtocol::WriteFinishedMessage(THandshakeMessage& message) {
  TBytes value = ComputeFinished(FConnectionEnd);
  message.WriteBuf0(value);
  Wipe(value);
}

void TSsl3HandshakeProtocol::VerifyFinishedMessage(const uint8_t* data, int32_t offset, int32_t count) {
  if (!data || count != kFinishedSize)
    FHandshakeLayer.SendAlert(TQbAlertDescription::adDecodeError, TQbErrorCode::seInvalidMessage);
  // The peer computed its value with its own sender bytes, so the opposite side is passed.
  TBytes expected = ComputeFinished(FConnectionEnd == TQbSSLConnectionEnd::ceClient ? TQbSSLConnectionEnd::ceServer
                                                                                    : TQbSSLConnectionEnd::ceClient);
  const bool equal = ct::Equal(expected.data(), data + offset, static_cast<size_t>(kFinishedSize));
  // Wiped before the result is acted on, because the alert path does not come back here.
  Wipe(expected);
  if (!equal) FHandshakeLayer.SendAlert(TQbAlertDescription::adDecryptError, TQbErrorCode::seHashVerificationNotCorrespond);
}

}  // namespace ombrix
