// One TLS connection over any byte transport: two callbacks carry the
// protected bytes (send, receive), and the controller offers the plain side:
// the handshake, writes, reads of decrypted data, renegotiation, close_notify
// and close. Protocol failures reach the caller after the alert that reports
// them was handed to the transport; a failed send closes the connection and
// its error is raised once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "runtime/NXSysUtils.h"
#include "security/tls/QbSSLTypes.h"

namespace ombrix {

class TQbSecurityOptions;
class TReceiveBuffer;
class TRecordLayer;
class TRecordMessage;
struct THandshakeLayerClass;

// Writes count bytes of data + offset to the transport (raises on failure).
using TQbSendDataEvent = std::function<void(const uint8_t* data, int32_t offset, int32_t count)>;
// Reads up to count bytes into data + offset; 0 or less: the transport closed.
using TQbReceiveDataEvent = std::function<int32_t(uint8_t* data, int32_t offset, int32_t count)>;

class TSecureController {
public:
  static constexpr int32_t ReceiveChunk = 36864;
  static constexpr int32_t ReceiveBlockSize = 16384;

  TSecureController(TQbSecurityOptions& options, const THandshakeLayerClass* handshakeLayerClass);
  virtual ~TSecureController();
  TSecureController(const TSecureController&) = delete;
  TSecureController& operator=(const TSecureController&) = delete;

  // Runs the handshake to its end on the calling thread. Missing callbacks
  // raise seInvalidInputArgs, no protocol seNormalConnectionIsNotSupported,
  // no suite seInvalidCipherAlgorithm, a server without its certificate
  // callback seServerCertificateNotSpecified.
  virtual void StartTLS();
  // A fresh handshake layer and a new handshake.
  void Restart();
  // Protects and sends the bytes (waiting up to the options' Timeout for a
  // running handshake: seTimeoutSession); returns count.
  int32_t WriteData(const uint8_t* data, int32_t offset, int32_t count);
  // Decrypted bytes, at least one; 0 once the peer closed with close_notify.
  int32_t ReadData(uint8_t* buffer, int32_t offset, int32_t count);
  bool WaitForData(int32_t count, uint32_t timeoutMs);
  // Starts a renegotiation (seInvalidOperation when closed or negotiating).
  void QueueRenegotiate();
  // Sends close_notify (nothing when closed; seInvalidOperation while negotiating).
  void Shutdown();
  void Close();

  bool Closed();
  TRecordLayer& RecordLayer() { return *FRecordLayer; }
  // Decrypted bytes waiting to be read.
  int32_t GetAvailable();
  // The session of the running handshake layer (null before the first one).
  TQbSSLSessionInfo* GetSessionInfo();
  // A copy of the error that closed the connection and was not raised yet.
  std::unique_ptr<Exception> GetLastException();
  // Called on the thread that decrypted application data, after it was
  // stored; replacing it waits for a running call.
  void SetAfterReceiveAppData(std::function<void()> handler);

  TQbSendDataEvent OnSendData;
  TQbReceiveDataEvent OnReceiveRemoteData;
  std::function<void(TSecureController* sender)> OnCloseConnection;

protected:
  void InternalStartTLS();
  // count <= 0: whatever the transport has (nothing when unread bytes
  // remain); count > 0: until at least count bytes more than the unread
  // ones are there.
  void ReceiveDataFromRemote(int32_t count);
  TQbSSLStatus ProcessReceivedMessage();
  TQbSSLStatus ProcessReceivedData();
  void SendEncryptedData();
  // Only the first call acts; error (copied) is raised later by RaiseLastError.
  void CloseConnection(const Exception* error);
  void RaiseLastError();
  void CheckOpen();

  TQbSecurityOptions& FOptions;
  std::unique_ptr<TRecordMessage> FRecordMessage;
  std::unique_ptr<TRecordLayer> FRecordLayer;
  std::unique_ptr<TReceiveBuffer> FReceiveBuffer;

private:
  std::recursive_mutex FCloseLock;
  bool FClosed = false;
  std::unique_ptr<Exception> FLastException;
};

}  // namespace ombrix
