#include "security/tls/QbSecureController.h"

#include <algorithm>

#include "runtime/NXClasses.h"
#include "security/crypto/QbErrors.h"
#include "security/tls/QbHelloExtensions.h"
#include "security/tls/QbLayers.h"
#include "security/tls/QbPipe.h"
#include "security/tls/QbReceiveBuffer.h"
#include "security/tls/QbSSLMessages.h"

namespace ombrix {

TSecureController::TSecureController(TQbSecurityOptions& options, const THandshakeLayerClass* handshakeLayerClass)
    : FOptions(options),
      FRecordMessage(std::make_unique<TRecordMessage>()),
      FRecordLayer(std::make_unique<TRecordLayer>(options, handshakeLayerClass)),
      FReceiveBuffer(std::make_unique<TReceiveBuffer>(ReceiveBlockSize)) {}

TSecureController::~TSecureController() {
  try {
    Close();
  } catch (...) {
  }
}

bool TSecureController::Closed() {
  std::lock_guard<std::recursive_mutex> g(FCloseLock);
  return FClosed;
}

void TSecureController::StartTLS() {
  if (!OnSendData || !OnReceiveRemoteData) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  if (FOptions.Protocols.Empty()) RaiseQbError(TQbErrorCode::seNormalConnectionIsNotSupported);
  if (FOptions.CipherAlgorithms.empty()) RaiseQbError(TQbErrorCode::seInvalidCipherAlgorithm);
  if (FOptions.ConnectionEnd == TQbSSLConnectionEnd::ceServer) {
    if (!FOptions.OnCertificateRequest) RaiseQbError(TQbErrorCode::seServerCertificateNotSpecified);
    if (FOptions.DeferredStart) return;
  }
  InternalStartTLS();
}

void TSecureController::Restart() {
  FRecordLayer->Reinitialize();
  StartTLS();
}

void TSecureController::InternalStartTLS() {
  if (FOptions.ConnectionEnd == TQbSSLConnectionEnd::ceClient) {
    FRecordLayer->CreateClientHelloControlBytes();
    SendEncryptedData();
    RaiseLastError();
  }
  while (FRecordLayer->GetIsNegotiating()) {
    ReceiveDataFromRemote(0);
    ProcessReceivedData();
  }
  RaiseLastError();
}

void TSecureController::CheckOpen() {
  if (Closed()) RaiseQbError(TQbErrorCode::seConnectionClosed);
}

void TSecureController::ReceiveDataFromRemote(int32_t count) {
  TRecordMessage& r = *FRecordMessage;
  if (count <= 0) {
    if (r.WriteOffset > r.ReadOffset) return;
    CheckOpen();
    r.CheckAndRealloc(ReceiveChunk);
    const int32_t n = OnReceiveRemoteData(r.Data.data(), r.WriteOffset, ReceiveChunk);
    if (n <= 0) RaiseQbError(TQbErrorCode::seConnectionClosed);
    r.WriteOffset += std::min(n, ReceiveChunk);
    return;
  }
  // count is what the record layer still misses beyond the unread bytes.
  // Each attempt may take more than that (one receive of what has arrived,
  // up to a chunk): the next record's bytes wait here instead of in the
  // transport, and a stream of records costs one receive per chunk.
  int32_t missing = count;
  while (missing > 0) {
    CheckOpen();
    const int32_t room = std::max(missing, ReceiveChunk);
    r.CheckAndRealloc(room);
    const int32_t n = OnReceiveRemoteData(r.Data.data(), r.WriteOffset, room);
    if (n < 1) RaiseQbError(TQbErrorCode::seConnectionClosed);
    const int32_t taken = std::min(n, room);
    r.WriteOffset += taken;
    missing -= taken;
  }
}

TQbSSLStatus TSecureController::ProcessReceivedMessage() {
  int32_t needed = 0;
  TQbSSLStatus status = FRecordLayer->ProcessMessage(*FRecordMessage, *FReceiveBuffer, needed);
  while (needed > 0 && status != TQbSSLStatus::ssShuttedDown) {
    // Decrypted data waiting for the reader ends the receive: the records
    // behind it stay with the transport, whose own flow control then holds
    // the peer back, instead of piling up here however far ahead it is.
    if (!FRecordLayer->GetIsNegotiating() && FReceiveBuffer->GetDataLength() > 0) break;
    ReceiveDataFromRemote(needed);
    status = FRecordLayer->ProcessMessage(*FRecordMessage, *FReceiveBuffer, needed);
  }
  return status;
}

TQbSSLStatus TSecureController::ProcessReceivedData() {
  TQbSSLStatus status;
  try {
    status = ProcessReceivedMessage();
  } catch (...) {
    // An alert queued for the failure reaches the peer before the error leaves.
    if (!Closed()) SendEncryptedData();
    throw;
  }
  if (!Closed()) SendEncryptedData();
  return status;
}

void TSecureController::SendEncryptedData() {
  std::unique_ptr<Exception> failure;
  FRecordLayer->LockReader();
  try {
    TQbReadResult result;
    if (FRecordLayer->PipeReader().TryRead(result) && result.Buffer) {
      const TQbReadOnlySequence& sequence = *result.Buffer;
      try {
        TQbSequencePosition position = sequence.GetStartPos();
        TQbMemoryRef piece;
        while (sequence.TryGet(position, piece))
          if (piece.Length > 0) OnSendData(piece.Data(), 0, piece.Length);
      } catch (const Exception& e) {
        failure = CloneException(&e);
      } catch (const std::exception& e) {
        failure = std::make_unique<Exception>(e.what());
      }
      FRecordLayer->PipeReader().AdvanceTo(sequence.GetEndPos());
    }
  } catch (...) {
    FRecordLayer->UnlockReader();
    throw;
  }
  FRecordLayer->UnlockReader();
  // A transport that fails to send closes the connection; the error is
  // raised once by the operation that sent.
  if (failure) CloseConnection(failure.get());
}

void TSecureController::CloseConnection(const Exception* error) {
  // The handler is read under the lock: a receive thread may close while
  // the owner's Close takes the handler away.
  std::function<void(TSecureController*)> handler;
  {
    std::lock_guard<std::recursive_mutex> g(FCloseLock);
    if (FClosed) return;
    FClosed = true;
    if (error) FLastException = CloneException(error);
    handler = OnCloseConnection;
  }
  if (handler) {
    try {
      handler(this);
    } catch (...) {
    }
  }
  FRecordLayer->SetIsNegotiating(false);
  FReceiveBuffer->CloseBuffer();
}

void TSecureController::RaiseLastError() {
  std::unique_ptr<Exception> error;
  {
    std::lock_guard<std::recursive_mutex> g(FCloseLock);
    error = std::move(FLastException);
  }
  if (error) error->Raise();
}

int32_t TSecureController::WriteData(const uint8_t* data, int32_t offset, int32_t count) {
  RaiseLastError();
  CheckOpen();
  if (FRecordLayer->GetIsNegotiating()) {
    const uint32_t timeout = FOptions.Timeout > 0 ? static_cast<uint32_t>(FOptions.Timeout) : INFINITE;
    if (!FRecordLayer->WaitNegotiation(timeout) || Closed()) RaiseQbError(TQbErrorCode::seTimeoutSession);
  }
  FRecordLayer->EncryptAndStore(data ? data + offset : nullptr, count, TQbContentType::ctApplicationData);
  SendEncryptedData();
  RaiseLastError();
  return count;
}

int32_t TSecureController::ReadData(uint8_t* buffer, int32_t offset, int32_t count) {
  if (FOptions.AsyncReceive) {
    // Data the receive thread decrypted before a failure is handed out
    // first; the failure is raised by the read that finds nothing left.
    int32_t n = FReceiveBuffer->Read(buffer, offset, count);
    if (n > 0 || count <= 0) return n;
    RaiseLastError();
    const uint32_t timeout = FOptions.Timeout > 0 ? static_cast<uint32_t>(FOptions.Timeout) : INFINITE;
    FReceiveBuffer->WaitForData(1, timeout);
    n = FReceiveBuffer->Read(buffer, offset, count);
    if (n > 0) return n;
    RaiseLastError();
    return n;
  }
  int32_t n = FReceiveBuffer->Read(buffer, offset, count);
  if (n > 0 || count <= 0) return n;
  for (;;) {
    if (Closed()) {
      RaiseLastError();
      return 0;
    }
    ReceiveDataFromRemote(0);
    const TQbSSLStatus status = ProcessReceivedData();
    n = FReceiveBuffer->Read(buffer, offset, count);
    if (status == TQbSSLStatus::ssShuttedDown) {
      CloseConnection(nullptr);
      return n;
    }
    if (n > 0) return n;
  }
}

int32_t TSecureController::GetAvailable() { return FReceiveBuffer->GetDataLength(); }

TQbSSLSessionInfo* TSecureController::GetSessionInfo() { return FRecordLayer->HandshakeLayer().SessionInfo(); }

std::unique_ptr<Exception> TSecureController::GetLastException() {
  std::lock_guard<std::recursive_mutex> g(FCloseLock);
  return FLastException ? CloneException(FLastException.get()) : nullptr;
}

void TSecureController::SetAfterReceiveAppData(std::function<void()> handler) {
  if (!handler) {
    FReceiveBuffer->SetOnReceiveData(nullptr);
    return;
  }
  FReceiveBuffer->SetOnReceiveData([handler = std::move(handler)](TReceiveBuffer*) { handler(); });
}

bool TSecureController::WaitForData(int32_t count, uint32_t timeoutMs) {
  return FReceiveBuffer->WaitForData(count, timeoutMs);
}

void TSecureController::QueueRenegotiate() {
  if (Closed() || FRecordLayer->GetIsNegotiating()) RaiseQbError(TQbErrorCode::seInvalidOperation);
  FRecordLayer->CreateRenegotiateControlBytes();
  SendEncryptedData();
  RaiseLastError();
}

void TSecureController::Shutdown() {
  RaiseLastError();
  if (Closed()) return;
  if (FRecordLayer->GetIsNegotiating()) RaiseQbError(TQbErrorCode::seInvalidOperation);
  FRecordLayer->CreateShutdownControlBytes();
  SendEncryptedData();
}

void TSecureController::Close() {
  CloseConnection(nullptr);
  std::function<void(TSecureController*)> handler;
  {
    std::lock_guard<std::recursive_mutex> g(FCloseLock);
    handler = std::move(OnCloseConnection);
    OnCloseConnection = nullptr;
  }
  if (handler) handler(this);
}

}  // namespace ombrix
