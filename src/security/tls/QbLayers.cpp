/*
 * Implements the TLS record layer: outgoing bytes are cut into records, protected and put in a
 * pipe, while incoming records are measured, decrypted in place and handed on by content type.
 * Sending runs from EncryptAndStore through WrapMessage to the pipe; receiving runs from
 * ProcessMessage through UnwrapMessage and CheckRecordRun to the application buffer or the
 * handshake layer. Each direction has its own keys, nonce and sequence number, which restarts at
 * zero with new keys. The two layers refer to each other: faults become alerts in the handshake
 * layer and go back out through the record layer. SendAlert ends by throwing, and the receiving
 * code counts on that to stop.
 */
#include "security/tls/QbLayers.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "security/crypto/QbCipher.h"
#include "security/crypto/QbConstTime.h"
#include "security/tls/QbCipherSuites.h"
#include "security/tls/QbHelloExtensions.h"
#include "security/tls/QbReceiveBuffer.h"

namespace ombrix {

namespace {
constexpr int32_t kHeader = TRecordMessageInfo::HeaderSize;
constexpr int32_t kTagSize = 16;
// Four leading bytes that stay fixed for a key plus eight that vary by record; the offset 4 in the
// nonce code below rests on this split.
constexpr int32_t kNonceSize = 12;

// Big-endian, as TLS lengths are: 300 becomes 1, 44. Bits above the low sixteen are dropped, so
// the caller must keep length within 0 to 65535.
void PutLength(uint8_t* p, int32_t length) {
  p[0] = static_cast<uint8_t>(length >> 8);
  p[1] = static_cast<uint8_t>(length);
}

// The cipher mode alone does not settle how the nonce is made: before TLS 1.3, ChaCha20-Poly1305
// derives it from the sequence number and sends none of it, while GCM carries eight bytes in the
// record.
bool IsChaCha(const TSymmetricAlgorithm& cipher) {
  return cipher.ClassType() == TCipher_Chacha20Poly1305::ClassRef();
}

// These two versions send a fresh IV ahead of the CBC data in each record. SSL 3.0 and TLS 1.0 do
// not, so there the IV given at the key change is the one that counts.
bool HasExplicitCbcIV(TQbSSLProtocol protocol) {
  return protocol == TQbSSLProtocol::spTls11 || protocol == TQbSSLProtocol::spTls12;
}
}  // namespace

// ---------------------------------------------------------------- THandshakeLayer

THandshakeLayer::THandshakeLayer(TRecordLayer& recordLayer, TQbSecurityOptions& options)
    : FRecordLayer(recordLayer), FOptions(options) {}

THandshakeLayer::~THandshakeLayer() { ct::SecureZero(Random.data(), Random.size()); }

TQbSSLSessionInfo* THandshakeLayer::SessionInfo() { return FOptions.SessionInfo; }

// The level also decides the fate of the connection: after a fatal alert SendAlert marks the
// record layer closed, after a warning it leaves it open.
TQbAlertLevel THandshakeLayer::AlertLevel(TQbAlertDescription description) {
  // A rejected certificate ends the connection: its alerts are fatal.
  switch (description) {
    case TQbAlertDescription::adUserCanceled:
    case TQbAlertDescription::adNoRenegotiation:
      return TQbAlertLevel::alWarning;
    default:
      return TQbAlertLevel::alFatal;
  }
}

// Does not return: even a warning ends in EQbAlertError, so callers need no return after it. If
// the layer is already closed, no alert is written and just the exception goes up.
void THandshakeLayer::SendAlert(TQbAlertDescription description, TQbErrorCode code) {
  const TQbAlertLevel level = AlertLevel(description);
  if (!FRecordLayer.FClosed) {
    try {
      FRecordLayer.WriteAlert(level, description);
    } catch (const Exception&) {
      // The alert is a courtesy: a pipe that no longer takes it changes nothing.
    }
    // Set after the write, because EncryptAndStore refuses to work on a closed layer and the alert
    // itself would be turned away.
    if (level == TQbAlertLevel::alFatal) FRecordLayer.FClosed = true;
  }
  throw EQbAlertError(code);
}

// Sends through the other overload, then swaps its exception for one built from the whole error,
// so that a formatted message is not reduced to its code.
void THandshakeLayer::SendAlert(TQbAlertDescription description, const EQbError& error) {
  try {
    SendAlert(description, error.ErrorCode());
  } catch (const EQbAlertError&) {
    throw EQbAlertError(error);
  }
}

// ---------------------------------------------------------------- TRecordLayer

TRecordLayer::TRecordLayer(TQbSecurityOptions& options, THandshakeLayerClassRef handshakeLayerClass)
    : FOptions(options), FRandom(SystemRandom()), FHandshakeLayerClass(handshakeLayerClass) {
  if (!FRandom || !FHandshakeLayerClass) throw Exception("Internal Error");
  TQbPipeOptions pipeOptions;
  pipeOptions.MinimumSegmentSize = 4096;
  pipeOptions.PauseWriterThreshold = 0;
  pipeOptions.ResumeWriterThreshold = 0;
  FPipe = std::make_unique<TQbPipe>(pipeOptions);
  // Created last: the handshake layer is given this object and should find the random source and
  // the pipe already in place.
  FHandshakeLayer = FHandshakeLayerClass->Create(*this, FOptions);
}

TRecordLayer::~TRecordLayer() {
  // The handshake layer holds a reference to this object, so it goes before the state it could
  // still reach.
  FHandshakeLayer.reset();
  FreeStates();
}

void TRecordLayer::FreeStates() {
  for (TDirection* d : {&FLocal, &FRemote}) {
    d->Cipher.reset();
    d->HMAC.reset();
    // The nonce holds key-derived IV bytes, so it is wiped before clear(), which would leave them
    // in memory.
    ct::SecureZero(d->Nonce.data(), d->Nonce.size());
    d->Nonce.clear();
    d->AAD.clear();
  }
}

// Takes both locks, writer first; any other code that needs the two must keep that order to avoid
// a deadlock. The pipe and the fragment limit carry over, while keys, sequence numbers and the
// closed flag start afresh.
void TRecordLayer::Reinitialize() {
  std::lock_guard<std::recursive_mutex> w(FWriterLock);
  std::lock_guard<std::recursive_mutex> r(FReaderLock);
  FHandshakeLayer.reset();
  FHandshakeLayer = FHandshakeLayerClass->Create(*this, FOptions);
  FLocalSequence = FRemoteSequence = 0;
  FreeStates();
  FMaxExpansion = InitialMaxExpansion;
  FClosed = false;
}

// Both ends of the range are allowed. The value caps the plaintext of a record in both directions:
// it sets the cut in EncryptAndStore and the overflow checks on receipt.
void TRecordLayer::SetMaxFragmentLength(int32_t value) {
  if (value < 64 || value > DefaultMaxFragmentLength) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  FMaxFragmentLength = value;
}

bool TRecordLayer::GetIsNegotiating() const { return FHandshakeLayer->IsNegotiating; }

void TRecordLayer::SetIsNegotiating(bool value) {
  if (FHandshakeLayer->IsNegotiating == value) return;
  FHandshakeLayer->IsNegotiating = value;
  // The flag changes under the lock that WaitNegotiation holds while testing it, so a waiter
  // cannot miss the wake-up between its test and its sleep.
  std::lock_guard<std::mutex> g(FEventLock);
  FNegotiationDone = !value;
  if (!value) FNegotiationEvent.notify_all();
}

// Returns true at once if negotiation is already done, and false when the time runs out first. The
// predicate also absorbs spurious wake-ups.
bool TRecordLayer::WaitNegotiation(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> l(FEventLock);
  return FNegotiationEvent.wait_for(l, std::chrono::milliseconds(timeoutMs), [this] { return FNegotiationDone; });
}

void TRecordLayer::IncVector(TBytes& nonce) {
  // Counts up as a big-endian number but stops before the first four bytes, which belong to the
  // key. With 12 bytes, a last byte of FF becomes 00 and carries into byte 10; a full wrap never
  // reaches byte 3.
  for (size_t i = nonce.size(); i > 4; --i)
    if (++nonce[i - 1] != 0) break;
}

// Big-endian over eight bytes: 258 gives six zeros, then 1, 2.
void TRecordLayer::GetSequenceBytes(uint8_t* bytes, int64_t sequence) {
  const uint64_t s = static_cast<uint64_t>(sequence);
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(s >> (56 - 8 * i));
}

// XORs the sequence number into the last eight bytes of the stored IV, which itself stays
// unchanged. Sequence 0 yields the IV as it is, and sequence 1 flips the lowest bit of byte 11.
// Needs a 12-byte dir.Nonce, which ChangeState provides for AEAD ciphers.
void TRecordLayer::NonceFromSequence(const TDirection& dir, int64_t sequence, uint8_t* nonce) const {
  std::memcpy(nonce, dir.Nonce.data(), kNonceSize);
  uint8_t seq[8];
  GetSequenceBytes(seq, sequence);
  for (int i = 0; i < 8; ++i) nonce[4 + i] ^= seq[i];
}

// ---- key changes

void TRecordLayer::ChangeState(TDirection& dir, std::unique_ptr<TSymmetricAlgorithm> cipher, const TBytes& iv,
                               std::unique_ptr<THashAlgorithm> hmac, bool local) {
  // The checks from here to the IV test come before any change to dir, so a refused key change
  // leaves the old keys standing and its alert still goes out under the old local state.
  if (!cipher) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  // The engine has no record compressor: a session that claims DEFLATE
  // cannot go on protected.
  if (TQbSSLSessionInfo* session = FHandshakeLayer->SessionInfo())
    if (session->Compression != TQbCompression::csNone)
      FHandshakeLayer->SendAlert(TQbAlertDescription::adHandshakeFailure,
                                 TQbErrorCode::seInvalidCompressionAlgorithm);
  TCipherKind kind;
  switch (cipher->Mode()) {
    // A cipher reporting cmECB is run as a stream cipher: no IV, no padding, and any length goes
    // through.
    case TCipherMode::cmECB: kind = TCipherKind::ckStream; break;
    case TCipherMode::cmCBC: kind = TCipherKind::ckBlock; break;
    case TCipherMode::cmGCM: kind = TCipherKind::ckAEAD; break;
    default: RaiseQbError(TQbErrorCode::seInternalError);
  }
  const bool tls13 = Protocol() == TQbSSLProtocol::spTls13;
  // Four bytes are the fixed part alone, as TLS 1.2 GCM has it; twelve are a full IV. Anything
  // shorter than four would leave part of the fixed bytes without key material.
  if (kind == TCipherKind::ckAEAD && (iv.size() < 4 || iv.size() > static_cast<size_t>(kNonceSize)))
    FHandshakeLayer->SendAlert(TQbAlertDescription::adDecodeError, TQbErrorCode::seInvalidInputArgs);

  (local ? FLocalSequence : FRemoteSequence) = 0;
  ct::SecureZero(dir.Nonce.data(), dir.Nonce.size());
  dir.Cipher = std::move(cipher);
  dir.Kind = kind;
  dir.ChaCha = IsChaCha(*dir.Cipher);
  if (kind == TCipherKind::ckAEAD) {
    dir.Nonce.assign(kNonceSize, 0);
    std::memcpy(dir.Nonce.data(), iv.data(), iv.size());
    // With a 4-byte IV the sender picks a random start for the other eight bytes, and WrapMessage
    // counts up from there. On the remote side they stay zero, since UnwrapMessage overwrites them
    // with the eight bytes each GCM record brings.
    if (local && iv.size() < static_cast<size_t>(kNonceSize))
      FRandom->Random(dir.Nonce.data(), static_cast<int32_t>(iv.size()), kNonceSize - static_cast<int32_t>(iv.size()));
    // TLS 1.3 authenticates the 5-byte record header; earlier versions use 8 bytes of sequence
    // number, the type, 2 of version and 2 of length, 13 together.
    dir.AAD.assign(tls13 ? 5 : 13, 0);
  } else if (kind == TCipherKind::ckBlock) {
    dir.Nonce.assign(static_cast<size_t>(dir.Cipher->BlockSize()), 0);
    if (iv.size() == static_cast<size_t>(dir.Cipher->BlockSize())) dir.Cipher->Set_IV(iv);
  } else {
    dir.Nonce.clear();
  }
  // May be null. AEAD ciphers need it null, because UnwrapMessage takes the MAC length off the
  // plaintext for stream and block ciphers but not for AEAD.
  dir.HMAC = std::move(hmac);
  // Tied to the remote side because it bounds incoming lengths: how far a protected record may
  // exceed the fragment limit.
  if (!local) FMaxExpansion = tls13 ? 256 : 1024;
}

void TRecordLayer::ChangeLocalState(std::unique_ptr<TSymmetricAlgorithm> cipher, const TBytes& iv,
                                    std::unique_ptr<THashAlgorithm> hmac) {
  std::lock_guard<std::recursive_mutex> w(FWriterLock);
  ChangeState(FLocal, std::move(cipher), iv, std::move(hmac), true);
}

void TRecordLayer::ChangeRemoteState(std::unique_ptr<TSymmetricAlgorithm> cipher, const TBytes& iv,
                                     std::unique_ptr<THashAlgorithm> hmac) {
  // The same lock as for sending, and the one ProcessMessage holds, so remote keys cannot change
  // under a record being decrypted by another thread. It is recursive, so a handshake handler
  // called from ProcessMessage can still get here.
  std::lock_guard<std::recursive_mutex> w(FWriterLock);
  ChangeState(FRemote, std::move(cipher), iv, std::move(hmac), false);
}

// Moves the cipher and the HMAC out of the suite. A second call with the same suite would find a
// null cipher and raise seInvalidInputArgs.
void TRecordLayer::ChangeLocalState(TCipherSuite& suite) {
  ChangeLocalState(std::move(suite.LocalCipher), suite.LocalIV, std::move(suite.LocalHMAC));
}

void TRecordLayer::ChangeRemoteState(TCipherSuite& suite) {
  ChangeRemoteState(std::move(suite.RemoteCipher), suite.RemoteIV, std::move(suite.RemoteHMAC));
}

// ---- sending

void TRecordLayer::ComputeMAC(THashAlgorithm& mac, int64_t sequence, uint8_t type, uint8_t major, uint8_t minor,
                              const uint8_t* plain, int32_t length, uint8_t* out) {
  // Sequence number, type, version and length make up 8 + 1 + 2 + 2 = 13 bytes. SSL 3.0 leaves the
  // version out, so its length sits at offset 9 and the head is 11 bytes.
  uint8_t head[13];
  GetSequenceBytes(head, sequence);
  head[8] = type;
  int32_t n;
  if (Protocol() == TQbSSLProtocol::spSsl3) {
    PutLength(head + 9, length);
    n = 11;
  } else {
    head[9] = major;
    head[10] = minor;
    PutLength(head + 11, length);
    n = 13;
  }
  mac.Initialize();
  mac.HashCore(head, 0, n);
  if (length > 0) mac.HashCore(plain, 0, length);
  TBytes digest = mac.HashFinal();
  // Readies the object again after the final hash, as the same HMAC serves the next record.
  mac.Initialize();
  // Copies the whole digest, so out must have room for the full hash size; UnwrapMessage offers 64
  // bytes.
  std::memcpy(out, digest.data(), digest.size());
  ct::SecureZero(digest.data(), digest.size());
}

// Builds one record directly in pipe memory and encrypts it in place. The order is fixed: IV or
// nonce, data, inner type, MAC, padding, encryption, tag, and the header last, once type and
// length are known. The caller holds the writer lock, has filled in the version in FMessageInfo
// and keeps count within the fragment limit.
void TRecordLayer::WrapMessage(const uint8_t* data, int32_t count, TQbContentType contentType) {
  const TQbSSLProtocol protocol = Protocol();
  TQbPipeWriter& writer = FPipe->Writer();
  // ReserveSize has to cover whatever is added to the data: header, explicit IV or nonce, inner
  // type, MAC, padding and tag.
  TQbMemoryRef memory = writer.GetMemory(count + ReserveSize);
  uint8_t* rec = memory.Data();
  uint8_t type = TQbLayersHelper::ContentTypeCode(contentType);
  int32_t length;
  TDirection& d = FLocal;
  // Before the first key change records go out in the clear. In TLS 1.3 a ChangeCipherSpec sent
  // during the handshake stays clear even with keys set, as it is there for compatibility alone.
  // Such records do not advance the sequence number.
  const bool plaintext = !d.Cipher || (protocol == TQbSSLProtocol::spTls13 &&
                                       contentType == TQbContentType::ctChangeCipherSpec && GetIsNegotiating());
  if (plaintext) {
    if (count > 0) std::memcpy(rec + kHeader, data, static_cast<size_t>(count));
    length = count;
  } else {
    TSymmetricAlgorithm& cipher = *d.Cipher;
    int32_t explicitLength = 0;
    uint8_t nonce[kNonceSize];
    if (d.Kind == TCipherKind::ckBlock && HasExplicitCbcIV(protocol)) {
      explicitLength = cipher.BlockSize();
      FRandom->Random(rec + kHeader, 0, explicitLength);
      cipher.SetIV(rec + kHeader, 0, explicitLength);
    } else if (d.Kind == TCipherKind::ckAEAD) {
      if (protocol != TQbSSLProtocol::spTls13 && !d.ChaCha) {
        std::memcpy(nonce, d.Nonce.data(), kNonceSize);
        // The receiver cannot know the random start, so these eight bytes travel in front of the
        // ciphertext. IncVector then moves on, because a nonce used twice under one key would
        // break GCM.
        std::memcpy(rec + kHeader, nonce + 4, 8);
        explicitLength = 8;
        IncVector(d.Nonce);
      } else {
        NonceFromSequence(d, FLocalSequence, nonce);
      }
      cipher.SetIV(nonce, 0, kNonceSize);
    }
    uint8_t* body = rec + kHeader + explicitLength;
    if (count > 0) std::memcpy(body, data, static_cast<size_t>(count));
    int32_t total = count;
    if (d.Kind == TCipherKind::ckAEAD && protocol == TQbSSLProtocol::spTls13) {
      // TLS 1.3 hides the true type behind the data, and the header claims application data
      // instead. For 100 bytes of data total is now 101.
      body[total++] = type;
      type = TQbLayersHelper::ContentTypeCode(TQbContentType::ctApplicationData);
    }
    const TQbSSLVersionRec version = TQbSSLVersionHelper::GetVersion(protocol);
    if (d.HMAC) {
      // Computed before padding, so the padding is not covered by the MAC; UnwrapMessage has to
      // check it separately.
      ComputeMAC(*d.HMAC, FLocalSequence, type, version.Major, version.Minor, body, total, body + total);
      total += d.HMAC->Get_HashSize();
    }
    if (d.Kind == TCipherKind::ckBlock) {
      const int32_t bs = cipher.BlockSize();
      // Leaves room for the length byte that closes the padding. With 16-byte blocks and total 25,
      // pad is 6 and the body grows to 25 + 6 + 1 = 32; with total 31, pad is 0 and the length
      // byte alone fills the block.
      const int32_t pad = (bs - (total + 1) % bs) % bs;
      if (protocol == TQbSSLProtocol::spSsl3) {
        if (pad > 0) FRandom->Random(body + total, 0, pad);
        body[total + pad] = static_cast<uint8_t>(pad);
      } else {
        // Writes pad + 1 bytes, since in TLS the length byte has the same value as the padding
        // before it.
        std::memset(body + total, pad, static_cast<size_t>(pad + 1));
      }
      total += pad + 1;
    }
    if (d.Kind == TCipherKind::ckAEAD) {
      if (protocol == TQbSSLProtocol::spTls13) {
        d.AAD[0] = type;
        d.AAD[1] = version.Major;
        d.AAD[2] = version.Minor;
        // TLS 1.3 authenticates the length as it stands in the header, tag included: 101 + 16 =
        // 117 for 100 bytes of data. The older form below uses the plaintext length, 100, although
        // its GCM record has 8 + 100 + 16 = 124 bytes.
        PutLength(d.AAD.data() + 3, total + kTagSize);
      } else {
        GetSequenceBytes(d.AAD.data(), FLocalSequence);
        d.AAD[8] = type;
        d.AAD[9] = version.Major;
        d.AAD[10] = version.Minor;
        PutLength(d.AAD.data() + 11, total);
      }
      cipher.AAD = d.AAD;
      // The AAD must be set before this call and the tag can be fetched after it.
      cipher.EncodeBuffer(body, body, total);
      const TBytes tag = cipher.GetAEADTag();
      std::memcpy(body + total, tag.data(), kTagSize);
      total += kTagSize;
    } else {
      cipher.EncodeBuffer(body, body, total);
    }
    ++FLocalSequence;
    length = explicitLength + total;
  }
  rec[0] = type;
  rec[1] = FMessageInfo.MajorVersion;
  rec[2] = FMessageInfo.MinorVersion;
  PutLength(rec + 3, length);
  FMessageInfo.CipherLength = length;
  FMessageInfo.PlainLength = count;
  writer.Advance(kHeader + length);
  const TQbFlushResult flushed = writer.Flush();
  // The reading end of the pipe is gone. Alerts are exempt because SendAlert writes one through
  // this very method and would otherwise call itself again and again.
  if ((flushed.IsCompleted || flushed.IsCanceled) && contentType != TQbContentType::ctAlert)
    FHandshakeLayer->SendAlert(TQbAlertDescription::adUnexpectedMessage, TQbErrorCode::seErrorHandshakeProcedure);
}

// Cuts the data into records of at most FMaxFragmentLength: with a limit of 100, 250 bytes go out
// as 100, 100 and 50. The lock is held throughout, so pieces of one message are not mixed with
// records from another thread.
void TRecordLayer::EncryptAndStore(const uint8_t* data, int32_t count, TQbContentType contentType) {
  std::lock_guard<std::recursive_mutex> w(FWriterLock);
  if (FClosed) RaiseQbError(TQbErrorCode::seConnectionClosed);
  if (count < 0 || (count > 0 && !data)) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  FMessageInfo.ContentType = contentType;
  const TQbSSLVersionRec version = TQbSSLVersionHelper::GetVersion(Protocol());
  FMessageInfo.MajorVersion = version.Major;
  FMessageInfo.MinorVersion = version.Minor;
  int32_t offset = 0;
  // The test comes last so that a count of zero still sends one empty record.
  do {
    const int32_t piece = std::min(count - offset, FMaxFragmentLength);
    WrapMessage(data ? data + offset : nullptr, piece, contentType);
    offset += piece;
  } while (offset < count);
  // Past this many records under one key, fresh keys are asked for. A client does so only if the
  // options allow it, and RenegotiationRequested keeps the request from being repeated.
  if (FLocalSequence > RenegotiationSequence && !FHandshakeLayer->RenegotiationRequested &&
      (FOptions.ConnectionEnd == TQbSSLConnectionEnd::ceServer || FOptions.UseClientInitiatedRenegotiation))
    FHandshakeLayer->MakeRenegotiateMessage();
}

void TRecordLayer::EncryptAndStoreMessage(const THandshakeMessage& message) {
  // StartOffset points at the message body, so stepping back by HeaderSize takes in the handshake
  // header in front of it; the length grows by the same amount.
  EncryptAndStore(message.Data().data() + message.StartOffset - THandshakeMessage::HeaderSize,
                  message.WriteOffset - message.StartOffset + THandshakeMessage::HeaderSize,
                  TQbContentType::ctHandshake);
}

void TRecordLayer::WriteAlert(TQbAlertLevel level, TQbAlertDescription description) {
  const uint8_t alert[2] = {ALERT_LEVEL_CODES[static_cast<size_t>(level)],
                            ALERT_DESCRIPTION_CODES[static_cast<size_t>(description)]};
  EncryptAndStore(alert, 2, TQbContentType::ctAlert);
}

void TRecordLayer::CreateClientHelloControlBytes() {
  std::lock_guard<std::recursive_mutex> w(FWriterLock);
  FHandshakeLayer->MakeClientHelloMessage();
}

void TRecordLayer::CreateRenegotiateControlBytes() {
  std::lock_guard<std::recursive_mutex> w(FWriterLock);
  FHandshakeLayer->MakeRenegotiateMessage();
}

void TRecordLayer::CreateShutdownControlBytes() {
  std::lock_guard<std::recursive_mutex> w(FWriterLock);
  FHandshakeLayer->MakeShutdownMessage();
}

// ---- receiving

int32_t TRecordLayer::GetRecordBytesNeeded(const TRecordMessage& record) {
  // With 3 bytes unread the answer is 2, the rest of the header. With 45 unread and a header
  // announcing 100, it is 100 + 5 - 45 = 60. Zero means either a whole record or an empty buffer.
  const int32_t unread = record.WriteOffset - record.ReadOffset;
  if (unread <= 0) return 0;
  if (unread < kHeader) return kHeader - unread;
  const uint8_t* h = record.Data.data() + record.ReadOffset;
  const int32_t length = (int32_t(h[3]) << 8) | h[4];
  // Judged on the header alone, so an oversized record is refused before its body is collected.
  if (length > FMaxFragmentLength + FMaxExpansion)
    FHandshakeLayer->SendAlert(TQbAlertDescription::adRecordOverflow, TQbErrorCode::seInvalidMessageLength);
  return std::max(0, length + kHeader - unread);
}

// Decrypts one whole record in place and sets PlainOffset and PlainLength, both relative to
// record.Data. For TLS 1.3 it also replaces the content type with the inner one. The remote
// sequence number advances after a protected record has passed its checks, and clear records do
// not count.
void TRecordLayer::UnwrapMessage(TRecordMessage& record, int32_t fragmentLength) {
  const TQbSSLProtocol protocol = Protocol();
  uint8_t* rec = record.Data.data() + record.ReadOffset;
  uint8_t* frag = rec + kHeader;
  record.Fragment = &record.Data;
  record.FragmentLength = fragmentLength;
  TDirection& d = FRemote;
  if (!d.Cipher || (protocol == TQbSSLProtocol::spTls13 && record.ContentType == TQbContentType::ctChangeCipherSpec &&
                    GetIsNegotiating())) {
    record.PlainOffset = record.ReadOffset + kHeader;
    record.PlainLength = fragmentLength;
    return;
  }
  // This and corrupt end in SendAlert, which throws, so the code after a call may take the
  // condition as met.
  const auto lengthFault = [this] {
    FHandshakeLayer->SendAlert(TQbAlertDescription::adBadRecordMac, TQbErrorCode::seInvalidMessageLength);
  };
  const auto corrupt = [this] {
    FHandshakeLayer->SendAlert(TQbAlertDescription::adBadRecordMac, TQbErrorCode::seCorruptMessage);
  };
  TSymmetricAlgorithm& cipher = *d.Cipher;
  const int32_t macSize = d.HMAC ? d.HMAC->Get_HashSize() : 0;
  // An empty plaintext under a stream cipher is just its MAC.
  if (d.HMAC && fragmentLength < macSize) lengthFault();
  uint8_t* body = frag;
  int32_t plainLength = 0;
  uint32_t bad = 0;  // all ones when the padding is wrong
  switch (d.Kind) {
    case TCipherKind::ckStream:
      cipher.DecodeBuffer(frag, frag, fragmentLength);
      plainLength = fragmentLength - macSize;
      break;
    case TCipherKind::ckBlock: {
      const int32_t bs = cipher.BlockSize();
      if (fragmentLength % bs != 0) lengthFault();
      int32_t rest = fragmentLength;
      if (HasExplicitCbcIV(protocol)) {
        cipher.SetIV(frag, 0, bs);
        body += bs;
        rest -= bs;
      }
      // At least the MAC and the padding length byte must be there, or available below would wrap
      // around.
      if (rest < macSize + 1) lengthFault();
      cipher.DecodeBuffer(body, body, rest);
      const uint32_t pad = body[rest - 1];
      // The most padding the record could hold besides its length byte. With rest 48, a 20-byte
      // MAC and pad 6, available is 27 and the plaintext 21 bytes: 21 + 20 + 6 + 1 = 48.
      const uint32_t available = static_cast<uint32_t>(rest - macSize - 1);
      // pad > available, without a branch on the secret byte.
      const uint32_t tooLong = 0u - ((available - pad) >> 31);
      bad |= tooLong;
      // Padding that claims too much is treated as none at all. That keeps plainLength in range,
      // so the MAC is still computed over bytes of this record before the fault is reported.
      plainLength = static_cast<int32_t>(ct::Select(tooLong, available, available - pad));
      // SSL 3.0 padding may hold any bytes, as WrapMessage fills it with random ones, so there is
      // nothing to compare.
      if (protocol != TQbSSLProtocol::spSsl3) {
        // Every byte that could be padding is read; only those below pad count.
        const uint32_t window = std::min<uint32_t>(available, 255);
        for (uint32_t i = 0; i < window; ++i) {
          const uint32_t inPad = 0u - ((i - pad) >> 31);  // i < pad
          const uint32_t differs = ~ct::IsZeroMask(static_cast<uint32_t>(body[rest - 2 - i]) ^ pad);
          bad |= inPad & differs;
        }
      }
      break;
    }
    case TCipherKind::ckAEAD: {
      int32_t cipherLength;
      uint8_t nonce[kNonceSize];
      if (protocol == TQbSSLProtocol::spTls13) {
        if (fragmentLength < kTagSize) lengthFault();
        NonceFromSequence(d, FRemoteSequence, nonce);
        // The header exactly as received, since its type, version and length are what the sender
        // authenticated.
        std::memcpy(d.AAD.data(), rec, kHeader);
        cipherLength = fragmentLength - kTagSize;
      } else {
        const int32_t explicitLength = d.ChaCha ? 0 : 8;
        if (fragmentLength < explicitLength + kTagSize) lengthFault();
        if (d.ChaCha) {
          NonceFromSequence(d, FRemoteSequence, nonce);
        } else {
          // Fills the changing part with what the record carries; the four fixed bytes in front
          // stay as ChangeState set them.
          std::memcpy(d.Nonce.data() + 4, frag, 8);
          std::memcpy(nonce, d.Nonce.data(), kNonceSize);
        }
        body += explicitLength;
        cipherLength = fragmentLength - explicitLength - kTagSize;
        GetSequenceBytes(d.AAD.data(), FRemoteSequence);
        d.AAD[8] = rec[0];
        d.AAD[9] = rec[1];
        d.AAD[10] = rec[2];
        PutLength(d.AAD.data() + 11, cipherLength);
      }
      cipher.SetIV(nonce, 0, kNonceSize);
      cipher.AAD = d.AAD;
      // The tag lies right behind the ciphertext and must be known before DecodeBuffer, which
      // reports a mismatch by throwing.
      cipher.SetReceivedTag(body, cipherLength, kTagSize);
      try {
        cipher.DecodeBuffer(body, body, cipherLength);
      } catch (const EQbAlertError&) {
        throw;
      } catch (const Exception&) {
        // A tag that does not verify is a bad record MAC like any other.
        corrupt();
      }
      plainLength = cipherLength;
      // TLS 1.3 plaintext is data, one type byte, then optional zeros, so the last nonzero byte is
      // the type. For 2 data bytes, a type and 2 zeros, plainLength goes from 5 to 3, the type is
      // read at index 2, and 2 bytes of data remain.
      if (protocol == TQbSSLProtocol::spTls13) {
        while (plainLength > 0 && body[plainLength - 1] == 0) --plainLength;
        // Nothing but zeros means there is no type byte, and reading one would go in front of the
        // body.
        if (plainLength == 0) corrupt();
        const TQbContentType inner = TQbLayersHelper::FindContentType(body[plainLength - 1]);
        // ChangeCipherSpec is accepted in clear form during the TLS 1.3 handshake, not inside a
        // protected record.
        if (inner == TQbContentType::ctChangeCipherSpec) corrupt();
        record.ContentType = inner;
        --plainLength;
      }
      break;
    }
  }
  if (d.HMAC) {
    uint8_t expected[64];
    ComputeMAC(*d.HMAC, FRemoteSequence, rec[0], rec[1], rec[2], body, plainLength, expected);
    const bool macOk = ct::Equal(expected, body + plainLength, static_cast<size_t>(macSize));
    ct::SecureZero(expected, sizeof expected);
    // Padding and MAC are judged together, so the peer gets the same alert and code whichever of
    // them was wrong.
    if (!macOk || bad != 0) corrupt();
  }
  record.PlainOffset = static_cast<int32_t>(body - record.Data.data());
  record.PlainLength = plainLength;
  ++FRemoteSequence;
}

// Caps runs of records that cost work but bring nothing. Any other record resets the counter
// concerned, and a run exactly at the limit still passes. It has to follow UnwrapMessage, as the
// type and length of a protected record are not known earlier.
void TRecordLayer::CheckRecordRun(const TRecordMessage& record) {
  const uint8_t* plain = record.Fragment->data() + record.PlainOffset;
  // The length test comes first and guards the read of plain[0], which an empty record would not
  // have.
  const bool warning = record.ContentType == TQbContentType::ctAlert && record.PlainLength == 2 &&
                       plain[0] == ALERT_LEVEL_CODES[static_cast<size_t>(TQbAlertLevel::alWarning)];
  const bool empty = record.PlainLength == 0;
  FWarningAlertsInARow = warning ? FWarningAlertsInARow + 1 : 0;
  FEmptyRecordsInARow = empty ? FEmptyRecordsInARow + 1 : 0;
  if (FWarningAlertsInARow > MaxWarningAlertsInARow)
    FHandshakeLayer->SendAlert(TQbAlertDescription::adUnexpectedMessage,
                               EQbError::CreateFmt("The other side has sent more than %d warning alerts in a row",
                                                   {MaxWarningAlertsInARow}, TQbErrorCode::seUnexpectedPacketType));
  if (FEmptyRecordsInARow > MaxEmptyRecordsInARow)
    FHandshakeLayer->SendAlert(TQbAlertDescription::adUnexpectedMessage,
                               EQbError::CreateFmt("The other side has sent more than %d empty records in a row",
                                                   {MaxEmptyRecordsInARow}, TQbErrorCode::seUnexpectedPacketType));
}

// Unlike the runs above, this is a running total: ordinary records in between do not reset it. The
// request that goes over the limit is refused.
void TRecordLayer::CountPeerRenegotiation() {
  if (++FPeerRenegotiations <= MaxPeerRenegotiations) return;
  FHandshakeLayer->SendAlert(
      TQbAlertDescription::adHandshakeFailure,
      EQbError::CreateFmt("Renegotiation is denied: the other side has asked for more than %d on this connection",
                          {MaxPeerRenegotiations}, TQbErrorCode::seRenegotiationDenied));
}

// Handles as many whole records as the buffer holds and leaves a partial one for the next call.
// The status is that of the last record handled, so ssOK can come with a bytesNeeded above zero
// when the next record has begun to arrive.
TQbSSLStatus TRecordLayer::ProcessMessage(TRecordMessage& record, TReceiveBuffer& applicationData,
                                          int32_t& bytesNeeded) {
  // The writer lock serves here too, since handling a record can send alerts or handshake messages
  // and change keys.
  std::lock_guard<std::recursive_mutex> w(FWriterLock);
  if (FClosed) RaiseQbError(TQbErrorCode::seConnectionClosed);
  bytesNeeded = GetRecordBytesNeeded(record);
  if (bytesNeeded > 0) return TQbSSLStatus::ssMessageIncomplete;
  TQbSSLStatus status = TQbSSLStatus::ssMessageIncomplete;
  while (record.WriteOffset - record.ReadOffset >= kHeader) {
    const uint8_t* h = record.Data.data() + record.ReadOffset;
    const int32_t length = (int32_t(h[3]) << 8) | h[4];
    // Checked again because GetRecordBytesNeeded looked at the first record, while this loop goes
    // on to later ones.
    if (length > FMaxFragmentLength + FMaxExpansion)
      FHandshakeLayer->SendAlert(TQbAlertDescription::adRecordOverflow, TQbErrorCode::seInvalidMessageLength);
    if (record.WriteOffset - record.ReadOffset < kHeader + length) break;
    record.ContentType = TQbLayersHelper::FindContentType(h[0]);
    record.MajorVersion = h[1];
    record.MinorVersion = h[2];
    UnwrapMessage(record, length);
    // The check on the header allowed for FMaxExpansion; this one holds the decrypted data to the
    // plain limit.
    if (record.PlainLength > FMaxFragmentLength)
      FHandshakeLayer->SendAlert(TQbAlertDescription::adRecordOverflow, TQbErrorCode::seInvalidMessageLength);
    CheckRecordRun(record);
    switch (record.ContentType) {
      case TQbContentType::ctApplicationData:
        // Application data during a negotiation is refused, so it cannot reach the caller before
        // the handshake has finished.
        if (GetIsNegotiating())
          FHandshakeLayer->SendAlert(TQbAlertDescription::adUnexpectedMessage, TQbErrorCode::seErrorHandshakeProcedure);
        applicationData.Write(record.Data.data(), record.PlainOffset, record.PlainLength);
        status = TQbSSLStatus::ssOK;
        break;
      case TQbContentType::ctChangeCipherSpec:
        status = FHandshakeLayer->ProcessChangeCipherSpec(record);
        break;
      case TQbContentType::ctHandshake:
        status = FHandshakeLayer->ProcessMessage(record);
        break;
      case TQbContentType::ctAlert:
        status = FHandshakeLayer->ProcessAlert(record);
        break;
      default:
        FHandshakeLayer->SendAlert(TQbAlertDescription::adUnexpectedMessage, TQbErrorCode::seUnknownMessageType);
    }
    // Moved on after the handler has run, because UnwrapMessage and the header pointer work from
    // ReadOffset. If a handler throws, the record stays unconsumed.
    record.ReadOffset += kHeader + length;
    // Records behind a shutdown are not looked at, and bytesNeeded keeps the zero from the check
    // at the top.
    if (status == TQbSSLStatus::ssShuttedDown) break;
  }
  record.ReduceBuffer();
  if (FHandshakeLayer->RenegotiationRequested) {
    // The peer may already have records on their way when renegotiation is asked for, so it gets
    // 20 more past the threshold before the connection is ended.
    if (FRemoteSequence > RenegotiationSequence + 20)
      FHandshakeLayer->SendAlert(TQbAlertDescription::adUnexpectedMessage, TQbErrorCode::seErrorHandshakeProcedure);
  } else if (FRemoteSequence > RenegotiationSequence &&
             (FOptions.ConnectionEnd == TQbSSLConnectionEnd::ceServer || FOptions.UseClientInitiatedRenegotiation)) {
    FHandshakeLayer->MakeRenegotiateMessage();
  }
  if (status != TQbSSLStatus::ssShuttedDown) bytesNeeded = GetRecordBytesNeeded(record);
  return status;
}

}  // namespace ombrix
