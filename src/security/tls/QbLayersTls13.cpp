/*
 * Runs the TLS 1.3 key schedule and writes and reads the handshake messages that depend on it. One
 * running secret, FScheduleSecret, moves from the early stage through the handshake stage to the
 * master secret; each step consumes the value left by the one before, so the steps must be called
 * in that order. The traffic secrets made on the way feed the cipher suites and the Finished
 * values, while the transcript hash ties secrets, signatures and Finished to the messages stored
 * so far. A resumption secret ends the schedule and gives later connections their PSK through
 * tickets, whose binders restart the schedule from that PSK.
 */
#include "security/tls/QbLayersTls13.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "security/crypto/QbAlgorithmSupport.h"
#include "security/crypto/QbConstTime.h"
#include "security/crypto/QbErrors.h"
#include "security/crypto/QbRandom.h"
#include "security/crypto/QbUtils.h"
#include "security/pki/KelvaneCertificate.h"
#include "security/pki/KelvaneEC.h"
#include "security/pki/KelvaneKey.h"
#include "security/pki/QbCertificateExtsNames.h"
#include "security/tls/QbCipherSuites.h"
#include "security/tls/QbHelloExtensions.h"
#include "security/tls/QbLayers.h"
#include "security/tls/QbLayersHandshake.h"
#include "security/tls/QbLayersChain.h"

namespace ombrix {

namespace {

using A = TQbAlertDescription;
using E = TQbErrorCode;
using S = TQbSSLSignatureScheme;

// Also needed before a secret is assigned anew, since an assignment may free or shorten the old
// storage without zeroing it.
void Wipe(TBytes& b) {
  ct::SecureZero(b.data(), b.size());
  b.clear();
}

[[noreturn]] void InvalidArgs() { RaiseQbError(E::seInvalidInputArgs); }

constexpr std::string_view kLabelPrefix = "tls13 ";
constexpr uint8_t kMessageHash = 254;
constexpr int32_t kRequestContextSize = 16;
constexpr const char kServerContext[] = "TLS 1.3, server CertificateVerify";
constexpr const char kClientContext[] = "TLS 1.3, client CertificateVerify";

// The ECDSA scheme of a curve (TLS 1.3 ties each one to its curve).
bool ECDSASchemeOfCurve(TQbECName curve, S& scheme) {
  // On false the scheme is left as it was, so callers must test the result before they use it.
  switch (curve) {
    case TQbECName::secp256r1: scheme = S::ssECDSA_SECP256r1_SHA256; return true;
    case TQbECName::secp384r1: scheme = S::ssECDSA_SECP384r1_SHA384; return true;
    case TQbECName::secp521r1: scheme = S::ssECDSA_SECP521r1_SHA512; return true;
    default: return false;
  }
}

// 64 spaces, the context string, a zero byte and the transcript hash.
TBytes SignedContent(const char* context, const TBytes& transcriptHash) {
  // With SHA-256 the content is 64 + 33 + 1 + 32 = 130 bytes. The two context strings differ, so a
  // signature made by one side does not verify as the other side's.
  TBytes content(64, 0x20);
  content.insert(content.end(), context, context + std::strlen(context));
  content.push_back(0);
  content.insert(content.end(), transcriptHash.begin(), transcriptHash.end());
  return content;
}

}  // namespace

// ---------------------------------------------------------------- THMACDeriveKeyBytes

THMACDeriveKeyBytes::THMACDeriveKeyBytes(THashAlgorithmClassRef hashClass, const TBytes& prk, const TBytes& info) {
  if (!hashClass || prk.empty()) InvalidArgs();
  FHMAC = std::make_unique<THMAC>(hashClass, prk);
  // The buffer is info followed by the block counter. The counter starts at 0 and is raised before
  // use, so the first block is computed with 1.
  FBuffer = info;
  FBuffer.push_back(0);
  NextBlock();
}

THMACDeriveKeyBytes::~THMACDeriveKeyBytes() {
  Wipe(FBuffer);
  Wipe(FPrevious);
}

void THMACDeriveKeyBytes::NextBlock() {
  uint8_t& counter = FBuffer.back();
  // 255 blocks at most (RFC 5869 section 2.3).
  if (counter == 255) InvalidArgs();
  ++counter;
  FHMAC->Initialize();
  // Each block chains on the one before. FPrevious is empty in the first round, which makes block
  // 1 the HMAC of info || 1.
  FHMAC->HashCore(FPrevious.data(), 0, static_cast<int32_t>(FPrevious.size()));
  FHMAC->HashCore(FBuffer.data(), 0, static_cast<int32_t>(FBuffer.size()));
  TBytes block = FHMAC->HashFinal();
  FHMAC->Initialize();
  Wipe(FPrevious);
  // Two copies are kept: FBlock is handed out as output, FPrevious is input to the next block.
  FPrevious = block;
  Wipe(FBlock);
  FBlock = std::move(block);
  FPosition = 0;
}

// ---------------------------------------------------------------- the service

TTls13HandshakeProtocol::TTls13HandshakeProtocol(THandshakeLayer& handshakeLayer, TQbSSLConnectionEnd connectionEnd)
    : THandshakeProtocolService(handshakeLayer, connectionEnd) {}

TTls13HandshakeProtocol::TTls13HandshakeProtocol(THandshakeProtocolService* old, TQbSSLConnectionEnd connectionEnd)
    : THandshakeProtocolService(old, connectionEnd) {}

TTls13HandshakeProtocol::~TTls13HandshakeProtocol() {
  // Covers the secrets that are still set when a handshake stops midway; those already wiped are
  // empty by then.
  for (TBytes* b : {&FClientHello1Hash, &FScheduleSecret, &FBinderKey, &FBinderFinishedKey, &FClientTrafficSecret,
                    &FServerTrafficSecret, &FClientHandshakeTrafficSecret, &FServerHandshakeTrafficSecret,
                    &FClientApplicationTrafficSecret, &FServerApplicationTrafficSecret, &FResumptionMasterSecret})
    Wipe(*b);
}

// Until a suite is chosen this answers SHA-256. Secret sizes and the transcript-based values
// follow from it, so a value derived before the suite is set does not fit a SHA-384 suite.
THashAlgorithmClassRef TTls13HandshakeProtocol::HashClass() {
  const TQbSSLCipherAlgorithm suite = GetCipherAlgorithm();
  const bool sha384 = suite != TQbSSLCipherAlgorithm::caNone &&
                      SSLCipherDefinitions(suite).HashAlgorithm == TQbHashAlgorithm::haSHA2_384;
  return sha384 ? THash_SHA2_384::ClassRef() : THash_SHA2_256::ClassRef();
}

int32_t TTls13HandshakeProtocol::GetHashSize() { return HashClass()->GetHashSize(); }

std::unique_ptr<THashAlgorithm> TTls13HandshakeProtocol::CreateHMACHash() { return HashClass()->Create(); }

void TTls13HandshakeProtocol::HKDFExtract(TBytes& result, const TBytes& salt, const TBytes& inputKeyingMaterial) {
  // The salt is the HMAC key and the keying material is the message, as HKDF defines it.
  THMAC mac(HashClass(), salt);
  result = mac.ComputeHash(inputKeyingMaterial);
}

// The stream ends after 255 blocks, so SHA-256 gives at most 8160 bytes and a greater length
// raises.
void TTls13HandshakeProtocol::HKDFExpand(TBytes& result, const TBytes& prk, const TBytes& info, int32_t length) {
  THMACDeriveKeyBytes stream(HashClass(), prk, info);
  result = stream.GetBytes(length);
}

void TTls13HandshakeProtocol::HKDFExpandLabel(TBytes& result, const TBytes& secret, std::string_view label,
                                              const TBytes& context, int32_t length) {
  // The context and label lengths are written as one byte each and the output length as two, so
  // greater values would be cut off silently.
  if (context.size() > 255) FHandshakeLayer.SendAlert(A::adDecodeError, E::seInvalidInputArgs);
  if (length < 0 || length > 0xFFFF || kLabelPrefix.size() + label.size() > 255) InvalidArgs();
  TBytes info;
  info.reserve(4 + kLabelPrefix.size() + label.size() + context.size());
  // The info is the output length, the prefixed label and the context. For a 16-byte "key" without
  // context it is 00 10, 09, "tls13 key", 00: 13 bytes, the amount reserved above.
  info.push_back(static_cast<uint8_t>(length >> 8));
  info.push_back(static_cast<uint8_t>(length));
  info.push_back(static_cast<uint8_t>(kLabelPrefix.size() + label.size()));
  info.insert(info.end(), kLabelPrefix.begin(), kLabelPrefix.end());
  info.insert(info.end(), label.begin(), label.end());
  info.push_back(static_cast<uint8_t>(context.size()));
  info.insert(info.end(), context.begin(), context.end());
  HKDFExpand(result, secret, info, length);
}

void TTls13HandshakeProtocol::DeriveSecret(TBytes& result, const TBytes& secret, std::string_view label,
                                           const TBytes& messagesHash) {
  // The output is as long as the hash passed in, 32 bytes for SHA-256 and 48 for SHA-384, so
  // messagesHash must be a full digest and not an empty buffer.
  HKDFExpandLabel(result, secret, label, messagesHash, static_cast<int32_t>(messagesHash.size()));
}

// The size alone shows whether the kept value fits, because HashClass chooses only between a
// 32-byte and a 48-byte hash.
void TTls13HandshakeProtocol::EmptyStrHash(TBytes& result) {
  // Kept per hash: the suite (and with it the hash) is known only after
  // the ServerHello.
  if (static_cast<int32_t>(FEmptyHash.size()) != GetHashSize()) FEmptyHash = HashClass()->Create()->ComputeHash(TBytes());
  result = FEmptyHash;
}

// ---- the schedule

void TTls13HandshakeProtocol::MakeEarlySecret(const TBytes& psk) {
  const int32_t size = GetHashSize();
  TBytes empty, early;
  EmptyStrHash(empty);
  HKDFExtract(early, TBytes(), psk.empty() ? TBytes(static_cast<size_t>(size), 0) : psk);
  Wipe(FBinderKey);
  Wipe(FBinderFinishedKey);
  if (!psk.empty()) {
    DeriveSecret(FBinderKey, early, "res binder", empty);
    HKDFExpandLabel(FBinderFinishedKey, FBinderKey, "finished", TBytes(), size);
  }
  Wipe(FScheduleSecret);
  // Only the "derived" value is kept: it is the salt of the next extract, and the early secret
  // itself is not needed again.
  DeriveSecret(FScheduleSecret, early, "derived", empty);
  Wipe(early);
}

// Uses the transcript as it stands, so call it when the messages end with the ServerHello; one
// message more or less gives secrets the peer does not have.
void TTls13HandshakeProtocol::MakeHandshakeTrafficSecret(const TBytes& sharedSecret) {
  TBytes hash;
  TranscriptHash(hash);
  MakeHandshakeTrafficSecret(sharedSecret, hash);
}

void TTls13HandshakeProtocol::MakeHandshakeTrafficSecret(const TBytes& sharedSecret, const TBytes& transcriptHash) {
  // An empty schedule means no PSK was taken up. After an accepted ticket FScheduleSecret already
  // holds the PSK-based value and must not be made anew.
  if (FScheduleSecret.empty()) MakeEarlySecret(TBytes());
  TBytes secret, empty;
  HKDFExtract(secret, FScheduleSecret, sharedSecret);
  DeriveSecret(FClientHandshakeTrafficSecret, secret, "c hs traffic", transcriptHash);
  DeriveSecret(FServerHandshakeTrafficSecret, secret, "s hs traffic", transcriptHash);
  // The current secrets are copies that the application secrets later replace. The handshake
  // secrets stay apart because Finished still needs them after that change.
  FClientTrafficSecret = FClientHandshakeTrafficSecret;
  FServerTrafficSecret = FServerHandshakeTrafficSecret;
  EmptyStrHash(empty);
  Wipe(FScheduleSecret);
  DeriveSecret(FScheduleSecret, secret, "derived", empty);
  Wipe(secret);
}

void TTls13HandshakeProtocol::MakeApplicationTrafficSecret() {
  TBytes hash;
  TranscriptHash(hash);
  MakeApplicationTrafficSecret(hash);
}

// Needs the FScheduleSecret left by MakeHandshakeTrafficSecret. The last extract has no new input,
// so zero bytes as long as the hash stand in for it.
void TTls13HandshakeProtocol::MakeApplicationTrafficSecret(const TBytes& transcriptHash) {
  TBytes master;
  HKDFExtract(master, FScheduleSecret, TBytes(static_cast<size_t>(GetHashSize()), 0));
  DeriveSecret(FClientApplicationTrafficSecret, master, "c ap traffic", transcriptHash);
  DeriveSecret(FServerApplicationTrafficSecret, master, "s ap traffic", transcriptHash);
  FClientTrafficSecret = FClientApplicationTrafficSecret;
  FServerTrafficSecret = FServerApplicationTrafficSecret;
  Wipe(FScheduleSecret);
  // The master secret itself is kept here, not a "derived" value, because the resumption secret is
  // drawn from it directly.
  FScheduleSecret = std::move(master);
}

void TTls13HandshakeProtocol::MakeResumptionMasterSecret() {
  TBytes hash;
  TranscriptHash(hash);
  MakeResumptionMasterSecret(hash);
}

// The last step of the schedule: it reads the master secret left by MakeApplicationTrafficSecret
// and then wipes it, so it works once per handshake, and the application secrets must come first.
void TTls13HandshakeProtocol::MakeResumptionMasterSecret(const TBytes& transcriptHash) {
  Wipe(FResumptionMasterSecret);
  DeriveSecret(FResumptionMasterSecret, FScheduleSecret, "res master", transcriptHash);
  Wipe(FScheduleSecret);
}

// Replaces the secret with one expanded from it, so the old one cannot be computed back. The
// cipher does not change by itself; InitializeCipherSuite must be called again for the client's
// direction.
void TTls13HandshakeProtocol::UpdateClientApplicationTrafficSecret() {
  TBytes next;
  HKDFExpandLabel(next, FClientApplicationTrafficSecret, "traffic upd", TBytes(), GetHashSize());
  Wipe(FClientApplicationTrafficSecret);
  Wipe(FClientTrafficSecret);
  FClientApplicationTrafficSecret = next;
  FClientTrafficSecret = std::move(next);
}

// The same step for the server's direction; the two directions are updated independently of each
// other.
void TTls13HandshakeProtocol::UpdateServerApplicationTrafficSecret() {
  TBytes next;
  HKDFExpandLabel(next, FServerApplicationTrafficSecret, "traffic upd", TBytes(), GetHashSize());
  Wipe(FServerApplicationTrafficSecret);
  Wipe(FServerTrafficSecret);
  FServerApplicationTrafficSecret = next;
  FServerTrafficSecret = std::move(next);
}

// Call it while the transcript holds only the first ClientHello and the suite is known, since the
// suite decides the hash.
void TTls13HandshakeProtocol::CreateClientHello1Hash() { TranscriptHash(FClientHello1Hash); }

// After a HelloRetryRequest the first ClientHello is replaced in the transcript by a made-up
// message that holds its hash. CreateClientHello1Hash must run before, because the truncation here
// drops the original bytes.
void TTls13HandshakeProtocol::TranscriptClientHello1Hash() {
  TruncateTranscript(0);
  // A handshake header with a 24-bit length: for SHA-256 the bytes are 254, 0, 0, 32. One length
  // byte is enough for both hashes.
  uint8_t header[4] = {kMessageHash, 0, 0, static_cast<uint8_t>(FClientHello1Hash.size())};
  StoreNegotiationData(header, 0, 4);
  StoreNegotiationData(FClientHello1Hash.data(), 0, static_cast<int32_t>(FClientHello1Hash.size()));
}

std::unique_ptr<TCipherSuite> TTls13HandshakeProtocol::InitializeCipherSuite(const TCipherDefinition& definition) {
  return InitializeCipherSuite(definition, TCipherPart::cpBoth);
}

std::unique_ptr<TCipherSuite> TTls13HandshakeProtocol::InitializeCipherSuite(const TCipherDefinition& definition,
                                                                             TCipherPart part) {
  // The suite is built with a key and an IV per direction and no MAC object, which fits only an
  // authenticated mode; GCM is the one accepted here.
  if (definition.CipherMode != TCipherMode::cmGCM || !definition.CipherClass) InvalidArgs();
  auto suite = std::make_unique<TCipherSuite>();
  // Derives key and IV of one direction from its current traffic secret. An empty secret means the
  // schedule has not come that far, and it raises rather than derive keys from nothing.
  const auto keyed = [&](const TBytes& secret, std::unique_ptr<TSymmetricAlgorithm>& cipher, TBytes& iv) {
    if (secret.empty()) RaiseQbError(E::seErrorHandshakeProcedure);
    TBytes key;
    HKDFExpandLabel(key, secret, "key", TBytes(), definition.KeySize);
    HKDFExpandLabel(iv, secret, "iv", TBytes(), TrafficIVSize);
    try {
      cipher = definition.CipherClass()->Create();
      cipher->SetMode(definition.CipherMode);
      cipher->SetKey(key);
    } catch (...) {
      // The key is wiped on the error path too, since Create, SetMode or SetKey may throw.
      Wipe(key);
      throw;
    }
    Wipe(key);
  };
  const TBytes& local = IsClient() ? FClientTrafficSecret : FServerTrafficSecret;
  const TBytes& remote = IsClient() ? FServerTrafficSecret : FClientTrafficSecret;
  // A single direction can be set up alone because the two sides change keys at different moments.
  // The half that is not asked for stays empty in the returned suite.
  if (part != TCipherPart::cpRemote) keyed(local, suite->LocalCipher, suite->LocalIV);
  if (part != TCipherPart::cpLocal) keyed(remote, suite->RemoteCipher, suite->RemoteIV);
  return suite;
}

// ---- CertificateRequest

void TTls13HandshakeProtocol::MakeCertificateRequestMessage(THandshakeMessage& message,
                                                            TQbDistinguishedNameList* /*names*/) {
  // A fresh random context for each request; it is kept because ReadCertificateMessage accepts
  // only an answer that repeats it.
  FCertificateRequestContext = SystemRandom()->RandomBytes(kRequestContextSize);
  message.WriteBuf8(FCertificateRequestContext);
  // signature_algorithms is the one extension a CertificateRequest must hold.
  const int32_t blockAt = message.WriteInt16(0);
  // Both lengths are written as 0 first and set once the body is known. If Encode writes 10 bytes,
  // the inner length becomes 10 and the outer one 14, with the type and the inner length counted
  // in.
  auto schemes = TTLSSignatureAlgorithmsExtension::CreateDefault();
  message.WriteInt16(schemes->GetTypeCode());
  const int32_t bodyAt = message.WriteInt16(0);
  schemes->Encode(message);
  message.WriteInt16ByOffset(static_cast<uint16_t>(message.WriteOffset - bodyAt - 2), bodyAt);
  message.WriteInt16ByOffset(static_cast<uint16_t>(message.WriteOffset - blockAt - 2), blockAt);
}

std::unique_ptr<TQbDistinguishedNameList> TTls13HandshakeProtocol::ParseCertificateRequestMessage(
    THandshakeMessage& message) {
  try {
    // Kept so that this side's Certificate message can send the context back.
    FReceivedCertificateRequestContext = message.Read(message.ReadInt8());
    TTLSHelloExtensions extensions;
    extensions.Parse(message, FConnectionEnd);
  } catch (const EQbAlertError&) {
    // Alerts already raised pass through unchanged; the handler below turns the other errors, such
    // as a read past the end, into decode_error.
    throw;
  } catch (const Exception&) {
    FHandshakeLayer.SendAlert(A::adDecodeError, E::seInvalidMessage);
  }
  if (message.RestCount() != 0) FHandshakeLayer.SendAlert(A::adDecodeError, E::seInvalidMessage);
  // The TLS 1.3 message has no field for names, so the list is returned empty.
  return std::make_unique<TQbDistinguishedNameList>();
}

// ---- Certificate

void TTls13HandshakeProtocol::WriteCertificateMessage(THandshakeMessage& message, TQbCertificateList* list) {
  if (!list) {
    // Without a list the message is just an empty context and an empty list, four zero bytes.
    message.WriteInt8(0);
    message.WriteInt24(0);
    return;
  }
  message.WriteBuf8(IsClient() ? FReceivedCertificateRequestContext : TBytes());
  const int32_t start = message.WriteOffset;
  // Leaves room for the 24-bit list length, which is set at the end, when the size is known.
  message.SkipWrite(3);
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    if (TQbCertificate* certificate = list->GetCertificate(i)) {
      message.WriteBuf24(certificate->GetRawData());
      // Each entry ends with its own extension block, here empty. A certificate of 1000 bytes thus
      // takes 3 + 1000 + 2 = 1005 bytes of the list.
      message.WriteInt16(0);
    }
  }
  message.WriteInt24ByOffset(static_cast<uint32_t>(message.WriteOffset - start - 3), start);
}

void TTls13HandshakeProtocol::ReadCertificateMessage(THandshakeMessage& message, TQbCertificateList& list) {
  const auto fault = [this] { FHandshakeLayer.SendAlert(A::adDecodeError, E::seInvalidMessage); };
  std::vector<std::unique_ptr<TQbCertificate>> read;
  try {
    const TBytes context = message.Read(message.ReadInt8());
    // A client has sent no request, so its stored context is empty and the server must send an
    // empty one as well.
    if (context != FCertificateRequestContext) fault();
    const int32_t total = static_cast<int32_t>(message.ReadInt24());
    if (total > message.RestCount()) fault();
    const int32_t end = message.ReadOffset + total;
    while (message.ReadOffset < end) {
      // The smallest entry is a 3-byte certificate length and a 2-byte extensions length; the
      // check keeps the two reads within the list.
      if (end - message.ReadOffset < 5) fault();
      const int32_t length = static_cast<int32_t>(message.ReadInt24());
      // The 2 bytes held back are the extensions length that must follow the certificate.
      if (length == 0 || length > end - message.ReadOffset - 2) fault();
      auto certificate = std::make_unique<TQbCertificate>();
      certificate->SetRawData(nullptr, nullptr, message.Read(length));
      read.push_back(std::move(certificate));
      const int32_t extensions = message.ReadInt16();
      if (extensions > end - message.ReadOffset) fault();
      message.SkipRead(extensions);
    }
  } catch (const EQbAlertError&) {
    throw;
  } catch (const Exception&) {
    fault();
  }
  // The certificates are added only after the whole message has parsed, so a malformed one leaves
  // the list as it was. The name is the position in the list: in an empty list the first becomes
  // "0", the next "1".
  for (auto& certificate : read) {
    certificate->SetItemName(AnsiString(std::to_string(list.GetCount())));
    list.Add(certificate.release(), false);
  }
}

// ---- CertificateVerify

void TTls13HandshakeProtocol::WriteCertificateVerifyMessage(THandshakeMessage& message, TQbCertificate* certificate) {
  if (!certificate) InvalidArgs();
  TQbKey& key = *certificate->GetKey();
  S scheme = S::ssRSA_PSS_RSAE_SHA256;
  // An RSA key starts with the SHA-256 scheme that matches its certificate kind. For an EC key
  // ECDSASchemeOfCurve sets the scheme as part of the condition, and a curve without one ends in
  // the alert.
  if (key.GetAlgorithm() == TQbAsymmetricAlgorithm::aaRSA) {
    scheme = IsRSAPSSCertificate(*certificate) ? S::ssRSA_PSS_PSS_SHA256 : S::ssRSA_PSS_RSAE_SHA256;
  } else if (key.GetAlgorithm() != TQbAsymmetricAlgorithm::aaEC || !ECDSASchemeOfCurve(key.ECData().ECName, scheme)) {
    FHandshakeLayer.SendAlert(A::adUnsupportedCertificate, E::seCannotSignData);
  }
  if (!IsClient()) {
    // The client's first scheme of the key's kind (never SHA-1; for EC
    // keys only the curve's own).
    TTLSHelloExtensions* hello = FHandshakeLayer.Options().ClientHelloExtensions;
    if (auto* offered = hello ? hello->Find<TTLSSignatureAlgorithmsExtension>() : nullptr) {
      for (int32_t i = 0; i < offered->Count(); ++i) {
        const S s = offered->GetSignatureScheme(i);
        const TTLSSignatureAndHashAlgorithm& a = SCHEME_ALGORITHMS[static_cast<size_t>(s)];
        // For RSA the padding must be PSS and the key kind must agree with the certificate. Take
        // an ordinary RSA certificate and a client offering ECDSA P-256, then RSAE-PSS SHA-384,
        // then RSAE-PSS SHA-256: the second entry is chosen, as the client's order decides. If
        // nothing fits, the scheme set above stays.
        const bool fits = key.GetAlgorithm() == TQbAsymmetricAlgorithm::aaRSA
                              ? a.Signature == TQbAsymmetricAlgorithm::aaRSA &&
                                    a.SignaturePadding == TQbSchemePadding::pmPSS &&
                                    (a.KeyPadding == TQbSchemePadding::pmPSS) == IsRSAPSSCertificate(*certificate)
                              : s == scheme;
        if (fits && a.Hash != TQbHashAlgorithm::haSHA1) {
          scheme = s;
          break;
        }
      }
    }
  }
  TBytes hash;
  // The signature covers the messages up to this one, so the CertificateVerify itself must not be
  // in the transcript yet.
  TranscriptHash(hash);
  const TTLSSignatureAndHashAlgorithm& a = SCHEME_ALGORITHMS[static_cast<size_t>(scheme)];
  PreparePSS(key, a);
  const TBytes signature =
      certificate->Sign(SignedContent(IsClient() ? kClientContext : kServerContext, hash), a.Hash,
                        PaddingOf(a.SignaturePadding));
  message.WriteInt16(SIGNATURE_SCHEME_CODES[static_cast<size_t>(scheme)]);
  message.WriteBuf16(signature);
}

void TTls13HandshakeProtocol::VerifyCertificateMessage(THandshakeMessage& message, TQbCertificate* certificate) {
  if (!certificate) RaiseQbError(E::sePeerCertificateNotReceived);
  uint16_t code = 0;
  TBytes signature;
  try {
    code = message.ReadInt16();
    signature = message.Read(message.ReadInt16());
  } catch (const EQbError&) {
    FHandshakeLayer.SendAlert(A::adDecodeError, E::seInvalidMessage);
  }
  // The signature must be present and must end the message.
  if (signature.empty() || message.RestCount() != 0) FHandshakeLayer.SendAlert(A::adDecodeError, E::seInvalidMessage);
  // The ordinal is checked against the count before it is used, as it indexes SCHEME_ALGORITHMS
  // below.
  const uint8_t ordinal = TCipherSuites::ToSignatureScheme(code);
  if (ordinal >= QbSSLSignatureSchemeCount)
    FHandshakeLayer.SendAlert(A::adIllegalParameter, E::seInvalidSignatureSchemeAlgorithm);
  const auto scheme = static_cast<S>(ordinal);
  const TTLSSignatureAndHashAlgorithm& a = SCHEME_ALGORITHMS[ordinal];
  if (a.Hash == TQbHashAlgorithm::haSHA1) FHandshakeLayer.SendAlert(A::adInsufficientSecurity, E::seInvalidHashAlgorithm);
  // TLS 1.3 signs with RSA-PSS, never PKCS#1 v1.5 (RFC 8446 section 4.4.3).
  if (a.SignaturePadding == TQbSchemePadding::pmPKCS1)
    FHandshakeLayer.SendAlert(A::adIllegalParameter, E::seInvalidSignatureSchemeAlgorithm);
  // Only a scheme this side offered.
  const bool client = IsClient();
  TTLSHelloExtensions* own =
      client ? FHandshakeLayer.Options().ClientHelloExtensions : FHandshakeLayer.Options().ServerHelloExtensions;
  if (auto* offered = own ? own->Find<TTLSSignatureAlgorithmsExtension>() : nullptr) {
    bool found = false;
    for (int32_t i = 0; i < offered->Count() && !found; ++i) found = offered->GetSignatureScheme(i) == scheme;
    if (!found) FHandshakeLayer.SendAlert(A::adIllegalParameter, E::seInvalidSignatureSchemeAlgorithm);
  }
  TQbKey& key = *certificate->GetKey();
  S curveScheme;
  // curveScheme is set only when ECDSASchemeOfCurve returns true, and the && reads it only then.
  // An EC key must match the scheme of its curve; for other keys it is the algorithm that must
  // agree.
  const bool fits = key.GetAlgorithm() == TQbAsymmetricAlgorithm::aaEC
                        ? ECDSASchemeOfCurve(key.ECData().ECName, curveScheme) && curveScheme == scheme
                        : a.Signature == key.GetAlgorithm();
  if (!fits)
    FHandshakeLayer.SendAlert(A::adDecryptError, E::seCertificateNotCorrespondToRequiredSignatureAlgorithms);
  TBytes hash;
  TranscriptHash(hash);
  bool ok = false;
  try {
    PreparePSS(key, a);
    // The context is that of the peer: a client checks the server's string and a server the
    // client's.
    ok = certificate->VerifySign(SignedContent(client ? kServerContext : kClientContext, hash), signature, a.Hash,
                                 PaddingOf(a.SignaturePadding));
  } catch (const EQbError&) {
    // An error inside the check counts as a failed signature, so the peer gets decrypt_error
    // instead of a different failure.
    ok = false;
  }
  if (!ok) {
    if (client)
      FHandshakeLayer.SendAlert(A::adDecryptError, TQbTLSCertificateChain::ForgedServerSignature(certificate));
    FHandshakeLayer.SendAlert(A::adDecryptError, E::seHashVerificationNotCorrespond);
  }
}

// ---- Finished

TBytes TTls13HandshakeProtocol::FinishedValue(const TBytes& baseKey) {
  TBytes finishedKey, hash;
  HKDFExpandLabel(finishedKey, baseKey, "finished", TBytes(), GetHashSize());
  TranscriptHash(hash);
  THMAC mac(HashClass(), finishedKey);
  Wipe(finishedKey);
  return mac.ComputeHash(hash);
}

void TTls13HandshakeProtocol::WriteFinishedMessage(THandshakeMessage& message) {
  TBytes& handshake = IsClient() ? FClientHandshakeTrafficSecret : FServerHandshakeTrafficSecret;
  const TBytes& current = IsClient() ? FClientTrafficSecret : FServerTrafficSecret;
  // Finished belongs to the handshake secret even when the current secret is already the
  // application one, as happens when application keys are made before the client's Finished. Once
  // the handshake secret is wiped, the current secret is used instead.
  TBytes value = FinishedValue(handshake.empty() ? current : handshake);
  message.WriteBuf0(value);
  Wipe(value);
  // The handshake secret of this direction has served its last purpose once Finished is written.
  Wipe(handshake);
}

void TTls13HandshakeProtocol::VerifyFinishedMessage(const uint8_t* data, int32_t offset, int32_t count) {
  TBytes& handshake = IsClient() ? FServerHandshakeTrafficSecret : FClientHandshakeTrafficSecret;
  const TBytes& current = IsClient() ? FServerTrafficSecret : FClientTrafficSecret;
  if (!data || count != GetHashSize()) FHandshakeLayer.SendAlert(A::adDecodeError, E::seInvalidMessage);
  TBytes expected = FinishedValue(handshake.empty() ? current : handshake);
  // Wiped before the comparison, so it is gone whether or not the value matches.
  Wipe(handshake);
  const bool equal = ct::Equal(expected.data(), data + offset, expected.size());
  Wipe(expected);
  if (!equal) FHandshakeLayer.SendAlert(A::adDecryptError, E::seHashVerificationNotCorrespond);
}

// ---- NewSessionTicket

void TTls13HandshakeProtocol::MakeNewSessionTicketMessage(THandshakeMessage& message, TQbSSLSessionInfo& sessionInfo) {
  // The secret must be in the session data before the ticket is created, since that data is all
  // CreateNewSessionTicket receives. MakeResumptionMasterSecret must therefore have run.
  sessionInfo.SetMasterSecret(FResumptionMasterSecret);
  std::unique_ptr<TQbNewSessionTicketExt> ticket = CreateNewSessionTicket(sessionInfo);
  message.WriteInt32(ticket->Lifetime);
  message.WriteInt32(ticket->AgeAdd);
  message.WriteBuf8(ticket->Nonce);
  message.WriteBuf16(ticket->Ticket);
  // An empty extension block.
  message.WriteInt16(0);
}

void TTls13HandshakeProtocol::ParseNewSessionTicketMessage(THandshakeMessage& message, TQbSSLSessionInfo& sessionInfo) {
  auto ticket = std::make_unique<TQbNewSessionTicketExt>();
  try {
    ticket->Lifetime = message.ReadInt32();
    ticket->AgeAdd = message.ReadInt32();
    ticket->Nonce = message.Read(message.ReadInt8());
    ticket->Ticket = message.Read(message.ReadInt16());
    if (ticket->Ticket.empty()) FHandshakeLayer.SendAlert(A::adDecodeError, E::seInvalidMessage);
    const int32_t length = message.ReadInt16();
    // The extensions close the message, so their length must equal exactly what is left.
    if (length != message.RestCount()) FHandshakeLayer.SendAlert(A::adDecodeError, E::seInvalidMessage);
    // The block of extensions as a hello block: its own 16-bit length first.
    if (length > 0) {
      // Steps back over the 2-byte length just read, because Parse reads that length itself.
      message.ReadOffset -= 2;
      ticket->Extensions.Parse(message, FConnectionEnd);
    }
  } catch (const EQbAlertError&) {
    throw;
  } catch (const Exception&) {
    FHandshakeLayer.SendAlert(A::adDecodeError, E::seInvalidMessage);
  }
  // RFC 8446 section 4.6.1: at most seven days.
  if (ticket->Lifetime > 604800) FHandshakeLayer.SendAlert(A::adIllegalParameter, E::seInvalidMessage);
  ticket->CreateTime = GetUnixTime();
  sessionInfo.Tickets.Add(std::move(ticket));
  // The ticket holds only its nonce; the PSK is derived later from this secret and that nonce.
  sessionInfo.SetMasterSecret(FResumptionMasterSecret);
}

// ---- binders

void TTls13HandshakeProtocol::TicketPsk(TBytes& psk, const TBytes& resumptionSecret, const TBytes& ticketNonce) {
  HKDFExpandLabel(psk, resumptionSecret, "resumption", ticketNonce, GetHashSize());
}

void TTls13HandshakeProtocol::CalcBinderKey(TBytes& binder, const uint8_t* data, int32_t offset, int32_t count,
                                            const TBytes& resumptionSecret, const TBytes& ticketNonce) {
  if (!data || offset < 0 || count < 0) InvalidArgs();
  TBytes psk;
  TicketPsk(psk, resumptionSecret, ticketNonce);
  // Sets FBinderFinishedKey, used below, and as a side effect restarts the schedule:
  // FScheduleSecret now builds on this PSK.
  MakeEarlySecret(psk);
  Wipe(psk);
  std::unique_ptr<THashAlgorithm> hash = HashClass()->Create();
  const TBytes digest = hash->ComputeHash(data, offset, count);
  THMAC mac(HashClass(), FBinderFinishedKey);
  binder = mac.ComputeHash(digest);
}

void TTls13HandshakeProtocol::DecodeAndVerifyTicket(THandshakeMessage& clientHello, TTLSHelloExtensions& extensions,
                                                   TQbSSLSessionInfo& sessionInfo, int32_t& index) {
  index = -1;
  auto* psk = extensions.Find<TTLSPreSharedKeyExtension>();
  TQbSSLSessionInfo* session = FHandshakeLayer.SessionInfo();
  if (!psk || !session) return;
  // The binders list closes the ClientHello; the binders cover all before it.
  int32_t binders = 2;
  // Counts the bytes of the binders list: 2 for its length and, for each binder, 1 length byte
  // plus the binder. One SHA-256 binder makes 2 + 1 + 32 = 35.
  for (int32_t i = 0; i < psk->GetCount(); ++i)
    binders += 1 + static_cast<int32_t>(psk->GetNewSessionTicket(i)->PskBinder.size());
  // The hashed part starts at the handshake header, which lies before StartOffset.
  const int32_t start = clientHello.StartOffset - THandshakeMessage::HeaderSize;
  const int32_t hashed = clientHello.WriteOffset - start - binders;
  if (hashed <= 0) return;
  const TQbSSLCipherAlgorithm kept = session->CipherAlgorithm;
  for (int32_t i = 0; i < psk->GetCount(); ++i) {
    TQbNewSessionTicket& ticket = *psk->GetNewSessionTicket(i);
    if (!DecodeAndCheckTicket(ticket, sessionInfo) || sessionInfo.Protocol != TQbSSLProtocol::spTls13) continue;
    // The binder uses the hash of the ticket's suite, so that suite is set before the computation.
    // It stays set on a match; if no ticket matches, the earlier suite is put back.
    session->CipherAlgorithm = sessionInfo.CipherAlgorithm;
    TBytes binder;
    CalcBinderKey(binder, clientHello.Data().data(), start, hashed, sessionInfo.MasterSecret(), ticket.Nonce);
    // The sizes are compared first because Equal reads binder.size() bytes from both buffers.
    const bool match = binder.size() == ticket.PskBinder.size() &&
                       ct::Equal(binder.data(), ticket.PskBinder.data(), binder.size());
    Wipe(binder);
    if (match) {
      // The first match wins and FScheduleSecret is left as CalcBinderKey made it, so the
      // handshake secrets will build on this PSK.
      index = i;
      return;
    }
    // A rejected ticket must not feed the schedule; with the secret empty,
    // MakeHandshakeTrafficSecret starts again without a PSK.
    Wipe(FScheduleSecret);
  }
  session->CipherAlgorithm = kept;
}

void TTls13HandshakeProtocol::WriteBinderKey(THandshakeMessage& message, const TBytes& resumptionSecret,
                                             const TBytes& ticketNonce) {
  const int32_t size = GetHashSize();
  const int32_t start = message.StartOffset - THandshakeMessage::HeaderSize;
  // The ClientHello must already be complete, with room for exactly one binder at its end. The 3
  // bytes are the 2-byte list length and the 1-byte binder length, so 35 bytes are left out with
  // SHA-256 and 51 with SHA-384.
  const int32_t hashed = message.WriteOffset - start - (size + 3);
  if (hashed <= 0) InvalidArgs();
  TBytes binder;
  CalcBinderKey(binder, message.Data().data(), start, hashed, resumptionSecret, ticketNonce);
  // Overwrites the reserved bytes in place; the message length does not change, so the lengths
  // already hashed stay right.
  std::memcpy(message.Data().data() + message.WriteOffset - size, binder.data(), static_cast<size_t>(size));
}

}  // namespace ombrix
