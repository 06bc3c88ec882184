/*
 * Keeps one receive outstanding at a time: once the handshake returns, each completion appends its
 * bytes to the shared FRecordMessage, has them processed and starts the next receive. The chain
 * ends on a close, a shutdown or an exception. SetVio must come before StartTLS, which otherwise
 * raises seInvalidInputArgs.
 */
#include "security/tls/QbSocketController.h"

#include "security/crypto/QbErrors.h"
#include "security/tls/QbHelloExtensions.h"
#include "security/tls/QbLayers.h"
#include "security/tls/QbSSLMessages.h"
#include "transport/NXVio.h"

namespace ombrix {

TSecureSocketController::TSecureSocketController(TQbSecurityOptions& options,
                                                 const THandshakeLayerClass* handshakeLayerClass)
    : TSecureController(options, handshakeLayerClass) {}

TSecureSocketController::~TSecureSocketController() {
  // Stop a receive completion before the buffers it fills go away: pausing
  // the receive waits for a completion that is running.
  if (FVio) {
    // An exception leaving a destructor would terminate the process, so a failed pause is
    // swallowed.
    try {
      FVio->SetNonBlocking(false);
    } catch (...) {
    }
  }
}

void TSecureSocketController::StartTLS() {
  if (!FVio) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  FOptions.AsyncReceive = true;
  try {
    TSecureController::StartTLS();
    BeginNextReceive();
  } catch (const Exception& e) {
    CloseConnection(&e);
    throw;
  }
}

void TSecureSocketController::BeginNextReceive() {
  TRecordMessage& r = *FRecordMessage;
  r.CheckAndRealloc(ReceiveChunk);
  FVio->BeginReceive(r.Data, r.WriteOffset, ReceiveChunk, [this](IQbAsyncResult* result) { OnReceive(result); },
                     nullptr);
}

void TSecureSocketController::OnReceive(IQbAsyncResult* asyncResult) {
  try {
    const int32_t n = FVio->EndReceive(asyncResult);
    if (n <= 0) {
      CloseConnection(nullptr);
      return;
    }
    FRecordMessage->WriteOffset += n;
    const TQbSSLStatus status = ProcessReceivedData();
    if (status == TQbSSLStatus::ssShuttedDown && !FOptions.DisableCloseSocketOnShutdownAlert)
      CloseConnection(nullptr);
    // Processing may itself have closed the connection, so this covers more than the close just
    // above.
    if (Closed()) return;
    if (status == TQbSSLStatus::ssShuttedDown) {
      TRecordMessage& r = *FRecordMessage;
      // Bytes left unread after the shutdown are an error: WriteOffset 120 with ReadOffset 100
      // leaves 20, and the raise lands in the handler below, which closes with it.
      if (r.WriteOffset > r.ReadOffset) RaiseQbError(TQbErrorCode::seDataSentAfterShutdown);
      FVio->StopAsync();
      return;
    }
    BeginNextReceive();
  } catch (const Exception& e) {
    CloseConnection(&e);
  } catch (const std::exception& e) {
    const Exception error(e.what());
    CloseConnection(&error);
  }
}

}  // namespace ombrix
