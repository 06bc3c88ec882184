// The record layer of the TLS engine and the slice of the handshake layer it
// talks to. TRecordLayer turns plaintext into protected records (stream, CBC
// and AEAD protection of SSL 3.0 to TLS 1.3) built in the memory of its
// outgoing pipe, and unwraps received records in place in the receive
// buffer, handing application data to a TReceiveBuffer and everything else to
// its handshake layer. Every protocol fault is answered with an alert record
// and raises EQbAlertError.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "runtime/NXSysUtils.h"
#include "security/crypto/QbErrors.h"
#include "security/crypto/QbHash.h"
#include "security/crypto/QbRandom.h"
#include "security/tls/QbPipe.h"
#include "security/tls/QbSSLMessages.h"
#include "security/tls/QbSSLTypes.h"

namespace ombrix {

class TCipherSuite;
class TQbSecurityOptions;
class TReceiveBuffer;
class TRecordLayer;
class TSymmetricAlgorithm;

// Raised after the engine has sent an alert for the failure it names.
class EQbAlertError : public EQbError {
public:
  explicit EQbAlertError(TQbErrorCode code) : EQbError(code) {}
  // The failure's own text and code.
  explicit EQbAlertError(const EQbError& error) : EQbError(error) {}
  const char* ClassName() const noexcept override { return "EQbAlertError"; }
  Exception* Clone() const override { return new EQbAlertError(*this); }
  [[noreturn]] void Raise() const override { throw *this; }
};

class THandshakeLayer;
// The class reference of a handshake layer (client or server).
struct THandshakeLayerClass {
  const char* Name;
  std::unique_ptr<THandshakeLayer> (*Create)(TRecordLayer& recordLayer, TQbSecurityOptions& options);
};
using THandshakeLayerClassRef = const THandshakeLayerClass*;

// What the record layer and the protocol services need of a handshake layer:
// the agreed version, the randoms, the negotiation state, the processing of
// non-application records and the alert routine.
class THandshakeLayer {
public:
  THandshakeLayer(TRecordLayer& recordLayer, TQbSecurityOptions& options);
  virtual ~THandshakeLayer();
  THandshakeLayer(const THandshakeLayer&) = delete;
  THandshakeLayer& operator=(const THandshakeLayer&) = delete;

  TRecordLayer& RecordLayer() { return FRecordLayer; }
  TQbSecurityOptions& Options() { return FOptions; }
  // The session of the options (may be null).
  TQbSSLSessionInfo* SessionInfo();

  TQbSSLProtocol GetProtocol() const { return FProtocol; }
  void SetProtocol(TQbSSLProtocol value) { FProtocol = value; }

  // The record's plaintext is record.Data[PlainOffset .. + PlainLength).
  virtual TQbSSLStatus ProcessChangeCipherSpec(TRecordMessage& record) = 0;
  virtual TQbSSLStatus ProcessMessage(TRecordMessage& record) = 0;
  virtual TQbSSLStatus ProcessAlert(TRecordMessage& record) = 0;
  virtual void MakeClientHelloMessage() = 0;
  // A new handshake up to TLS 1.2, a KeyUpdate in TLS 1.3.
  virtual void MakeRenegotiateMessage() = 0;
  virtual void MakeShutdownMessage() = 0;

  // Sends the alert (warning level for user_canceled and no_renegotiation,
  // fatal otherwise) and raises EQbAlertError with the
  // code. After a fatal alert the record layer takes no further records.
  [[noreturn]] void SendAlert(TQbAlertDescription description, TQbErrorCode code);
  // The same, raising the given failure (its text and code).
  [[noreturn]] void SendAlert(TQbAlertDescription description, const EQbError& error);
  static TQbAlertLevel AlertLevel(TQbAlertDescription description);

  // Client random in bytes 0 .. 31, server random in bytes 32 .. 63.
  TBytes Random = TBytes(64);
  bool ExtendedMasterSecret = false;
  bool IsNegotiating = false;
  // Set while a renegotiation or key update this side asked for is unanswered.
  bool RenegotiationRequested = false;

private:
  TRecordLayer& FRecordLayer;
  TQbSecurityOptions& FOptions;
  TQbSSLProtocol FProtocol = TQbSSLProtocol::spTls12;
};

class TRecordLayer {
public:
  static constexpr int32_t DefaultMaxFragmentLength = 16384;
  static constexpr int32_t InitialMaxExpansion = 2048;
  static constexpr int64_t RenegotiationSequence = int64_t(1) << 24;
  static constexpr int32_t ReserveSize = 2048;
  // What a peer may send in a row before the connection fails: warning
  // alerts, and records without a byte of plaintext (a peer that sends
  // nothing else would keep the reader busy without end).
  static constexpr int32_t MaxWarningAlertsInARow = 5;
  static constexpr int32_t MaxEmptyRecordsInARow = 32;
  // The renegotiations the peer may start on one connection.
  static constexpr int32_t MaxPeerRenegotiations = 10;

  // No process-wide generator raises Exception "Internal Error".
  TRecordLayer(TQbSecurityOptions& options, THandshakeLayerClassRef handshakeLayerClass);
  ~TRecordLayer();
  TRecordLayer(const TRecordLayer&) = delete;
  TRecordLayer& operator=(const TRecordLayer&) = delete;

  // A fresh handshake layer of the same class, no keys, sequences at 0.
  void Reinitialize();

  // Installs the keys of one direction; a null cipher raises
  // seInvalidInputArgs. A session with DEFLATE compression fails here: the
  // engine has no record compressor.
  void ChangeLocalState(std::unique_ptr<TSymmetricAlgorithm> cipher, const TBytes& iv,
                        std::unique_ptr<THashAlgorithm> hmac);
  void ChangeRemoteState(std::unique_ptr<TSymmetricAlgorithm> cipher, const TBytes& iv,
                         std::unique_ptr<THashAlgorithm> hmac);
  // Both directions from the cipher set of a key derivation.
  void ChangeLocalState(TCipherSuite& suite);
  void ChangeRemoteState(TCipherSuite& suite);

  // Protects count bytes as records of contentType (at least one record)
  // and appends them to the pipe.
  void EncryptAndStore(const uint8_t* data, int32_t count, TQbContentType contentType);
  void EncryptAndStoreMessage(const THandshakeMessage& message);

  // Processes every complete record of the buffer; bytesNeeded gets the
  // bytes still missing for the next record.
  TQbSSLStatus ProcessMessage(TRecordMessage& record, TReceiveBuffer& applicationData, int32_t& bytesNeeded);

  void CreateClientHelloControlBytes();
  void CreateRenegotiateControlBytes();
  void CreateShutdownControlBytes();

  void LockWriter() { FWriterLock.lock(); }
  void UnlockWriter() { FWriterLock.unlock(); }
  void LockReader() { FReaderLock.lock(); }
  void UnlockReader() { FReaderLock.unlock(); }

  bool GetIsNegotiating() const;
  void SetIsNegotiating(bool value);
  // False when no handshake ended within timeoutMs.
  bool WaitNegotiation(uint32_t timeoutMs);

  THandshakeLayer& HandshakeLayer() { return *FHandshakeLayer; }
  TQbPipe& Pipe() { return *FPipe; }
  TQbPipeReader& PipeReader() { return FPipe->Reader(); }
  TQbSSLProtocol Protocol() const { return FHandshakeLayer->GetProtocol(); }

  int32_t MaxFragmentLength() const { return FMaxFragmentLength; }
  void SetMaxFragmentLength(int32_t value);
  int32_t MaxExpansion() const { return FMaxExpansion; }
  int64_t LocalSequence() const { return FLocalSequence; }
  int64_t RemoteSequence() const { return FRemoteSequence; }
  // For the controller that resumes a connection's counters.
  void SetLocalSequence(int64_t value) { FLocalSequence = value; }
  void SetRemoteSequence(int64_t value) { FRemoteSequence = value; }
  bool HasLocalCipher() const { return FLocal.Cipher != nullptr; }
  bool HasRemoteCipher() const { return FRemote.Cipher != nullptr; }
  // True after a fatal alert went out: nothing more is sent or accepted.
  bool Closed() const { return FClosed; }
  // Counts a renegotiation the peer asked for; one above
  // MaxPeerRenegotiations fails the connection.
  void CountPeerRenegotiation();

  // Bytes 4 .. end of nonce as one big-endian counter.
  static void IncVector(TBytes& nonce);
  static void GetSequenceBytes(uint8_t* bytes, int64_t sequence);

private:
  friend class THandshakeLayer;
  enum class TCipherKind : uint8_t { ckStream, ckBlock, ckAEAD };
  struct TDirection {
    std::unique_ptr<TSymmetricAlgorithm> Cipher;
    std::unique_ptr<THashAlgorithm> HMAC;
    TBytes Nonce;
    TBytes AAD;
    TCipherKind Kind = TCipherKind::ckStream;
    bool ChaCha = false;
  };
  void ChangeState(TDirection& dir, std::unique_ptr<TSymmetricAlgorithm> cipher, const TBytes& iv,
                   std::unique_ptr<THashAlgorithm> hmac, bool local);
  void WrapMessage(const uint8_t* data, int32_t count, TQbContentType contentType);
  // Decrypts and checks the record at record.ReadOffset; sets PlainOffset
  // and PlainLength.
  void UnwrapMessage(TRecordMessage& record, int32_t fragmentLength);
  int32_t GetRecordBytesNeeded(const TRecordMessage& record);
  void NonceFromSequence(const TDirection& dir, int64_t sequence, uint8_t* nonce) const;
  void ComputeMAC(THashAlgorithm& mac, int64_t sequence, uint8_t type, uint8_t major, uint8_t minor,
                  const uint8_t* plain, int32_t length, uint8_t* out);
  // Sends a fatal alert record with the keys in force (used by SendAlert).
  void WriteAlert(TQbAlertLevel level, TQbAlertDescription description);
  void FreeStates();
  // Counts the record among the warning alerts and empty records in a row;
  // too many fail the connection.
  void CheckRecordRun(const TRecordMessage& record);

  TQbSecurityOptions& FOptions;
  std::shared_ptr<IQbRandom> FRandom;
  THandshakeLayerClassRef FHandshakeLayerClass;
  std::unique_ptr<THandshakeLayer> FHandshakeLayer;
  std::unique_ptr<TQbPipe> FPipe;
  TRecordMessageInfo FMessageInfo;
  TDirection FLocal, FRemote;
  std::recursive_mutex FWriterLock;
  std::recursive_mutex FReaderLock;
  std::mutex FEventLock;
  std::condition_variable FNegotiationEvent;
  bool FNegotiationDone = false;
  int32_t FMaxExpansion = InitialMaxExpansion;
  int32_t FMaxFragmentLength = DefaultMaxFragmentLength;
  int64_t FRemoteSequence = 0;
  int64_t FLocalSequence = 0;
  int32_t FWarningAlertsInARow = 0;
  int32_t FEmptyRecordsInARow = 0;
  int32_t FPeerRenegotiations = 0;
  bool FClosed = false;
};

}  // namespace ombrix
