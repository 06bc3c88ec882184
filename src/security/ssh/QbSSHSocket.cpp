/*
 * Moves bytes between a transport and a packet handler through one receive buffer. During set-up
 * the caller pulls data with SyncRead; after the first RepeatAsyncRead, each completion runs
 * RepeatCallback, which feeds the handler and arms the next receive, so the two ways of reading
 * must not overlap. Failures in that loop and the transport's close event end in Close, which does
 * its work once.
 */
#include "security/ssh/QbSSHSocket.h"

#include "security/crypto/QbErrors.h"
#include "security/ssh/QbSSH2DataHandler.h"

namespace ombrix {

namespace {
constexpr int32_t ReadRoom = 4096;
}

TPlainSocket::TPlainSocket(TNXVio* Transport, TDataHandler* DataHandler)
    : FTransport(Transport), FDataHandler(DataHandler) {
  if (!FTransport) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  FPreviousOnClose = FTransport->GetOnClose();
  FTransport->SetOnClose([this](TNXVio* Sender) { DoOnClose(Sender); });
}

TPlainSocket::~TPlainSocket() {
  try {
    Close();
  } catch (...) {
  }
  try {
    // Close returns early when the flag was already set, so the transport is closed here in either
    // case.
    FTransport->Close();
  } catch (...) {
  }
  // The transport outlives this socket: it must never call back into it.
  if (!FOwnCloseHandlerRan.load()) FTransport->SetOnClose(FPreviousOnClose);
  FDataHandler = nullptr;
}

void TPlainSocket::RaiseTransportError() {
  throw SocketException(FTransport->LastError(), FTransport->LastErrorCode());
}

int32_t TPlainSocket::Write(const TBytes& Buffer, int32_t Offset, int32_t Count) {
  const int32_t written = FTransport->Write(Buffer, Offset, Count);
  if (written < Count) RaiseTransportError();
  return written;
}

void TPlainSocket::ReadExactly(int32_t Count) {
  FBuffer.CheckAndRealloc(Count);
  while (Count > 0) {
    const int32_t n = FTransport->ReadNoWait(FBuffer.Buffer, FBuffer.WritePos, Count);
    // Nothing received and no error recorded is reported as a closed socket; otherwise the
    // transport's own error is raised.
    if (n < 1) {
      if (!FTransport->HasLastError()) RaiseQbError(TQbErrorCode::seSocketClosed);
      RaiseTransportError();
    }
    FBuffer.WritePos += n;
    Count -= n;
  }
}

TDataPacket& TPlainSocket::SyncRead(int32_t Count) {
  if (Count < 1) {
    if (FBuffer.HasUnreadData()) return FBuffer;
    FBuffer.CheckAndRealloc(ReadRoom);
    const int32_t n = FTransport->ReadNoWait(FBuffer.Buffer, FBuffer.WritePos, FBuffer.FreeCount());
    if (n < 1) {
      if (!FTransport->HasLastError()) RaiseQbError(TQbErrorCode::seSocketClosed);
      RaiseTransportError();
    }
    FBuffer.WritePos += n;
    return FBuffer;
  }
  ReadExactly(Count);
  return FBuffer;
}

void TPlainSocket::RepeatAsyncRead() {
  FBuffer.CheckAndRealloc(ReadRoom);
  FTransport->BeginReceive(FBuffer.Buffer, FBuffer.WritePos, FBuffer.FreeCount(),
                           [this](IQbAsyncResult*) { RepeatCallback(); }, nullptr);
}

void TPlainSocket::RepeatCallback() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  try {
    const int32_t n = FTransport->EndReceive(nullptr);
    if (n < 1 || !FDataHandler) {
      Close();
      return;
    }
    FBuffer.WritePos += n;
    int32_t needed = 0;
    FDataHandler->OnData(FBuffer, needed);
    // The handler sets needed to the bytes it still lacks. With needed at 100, receives of 60 and
    // 40 bring it to 0, then OnData runs again and may ask for more; 0 ends the loop.
    while (needed > 0) {
      if (needed > SSH2MaxPacketSize) RaiseQbErrorFmt(TQbErrorCode::seInvalidPacketSize, {needed});
      FBuffer.CheckAndRealloc(needed);
      while (needed > 0) {
        const int32_t got = FTransport->ReadNoWait(FBuffer.Buffer, FBuffer.WritePos, needed);
        if (got < 1) RaiseTransportError();
        FBuffer.WritePos += got;
        needed -= got;
      }
      FDataHandler->OnData(FBuffer, needed);
    }
    // OnData may have led to a close, so both the transport and the flag are tested before another
    // receive is armed.
    if (GetClosed() || FClosed.load()) {
      Close();
      return;
    }
    RepeatAsyncRead();
  } catch (const Exception& e) {
    // A socket error is not passed to OnError; the handler just gets OnClosed from Close.
    if (!FClosed.load() && dynamic_cast<const SocketException*>(&e) == nullptr && FDataHandler) {
      try {
        FDataHandler->OnError(e);
      } catch (...) {
      }
    }
    Close();
  } catch (...) {
    Close();
  }
}

// The flag flips atomically, without waiting for a delivery in progress: a
// receive callback blocked on the transport is woken by the transport's close.
void TPlainSocket::Close() {
  // Closing the transport can fire DoOnClose, which calls Close again; the flag makes that nested
  // call return at once, so OnClosed runs at most once.
  if (FClosed.exchange(true)) return;
  if (TDataHandler* h = FDataHandler) {
    try {
      h->OnClosed();
    } catch (...) {
    }
  }
  FTransport->Close();
}

bool TPlainSocket::GetClosed() { return !FTransport->GetConnected(); }

void TPlainSocket::DoOnClose(TNXVio* Sender) {
  FOwnCloseHandlerRan = true;
  TNXVioNotifyEvent previous = FPreviousOnClose;
  try {
    Close();
  } catch (...) {
    // The chained handler still runs when Close throws, before the exception goes on.
    if (previous) previous(Sender);
    throw;
  }
  if (previous) previous(Sender);
}

}  // namespace ombrix
