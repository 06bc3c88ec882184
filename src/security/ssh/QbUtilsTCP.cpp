/*
 * Puts a close notification around a TCP transport and runs an accept loop on a thread of its own.
 * A connection hooks the transport's close event when it is built; at its end it frees an owned
 * transport or gives a borrowed one its former handler back. The server binds and listens in its
 * constructor, so those errors reach the creator, and its thread then waits for a start event.
 * Accepted transports go to an event handler, and a failed accept is reported while the loop goes
 * on. The destructor wakes the thread and joins it.
 */
#include "security/ssh/QbUtilsTCP.h"

#include <sys/socket.h>

#include <cstring>

#include "security/crypto/QbErrors.h"

namespace ombrix {

TQbTCPConnection::TQbTCPConnection() : FOwnedVio(std::make_unique<TNXVioTcp>()) {
  FVio = FOwnedVio.get();
  Install();
}

// Without OwnsVio the transport must outlive this object, because the destructor still writes to
// it. Connections stacked on one transport must end in reverse order, since each puts back the
// handler it found.
TQbTCPConnection::TQbTCPConnection(TNXVioTcp* Vio, bool OwnsVio) : FVio(Vio) {
  if (!FVio) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  if (OwnsVio) FOwnedVio.reset(Vio);
  Install();
}

TQbTCPConnection::TQbTCPConnection(std::unique_ptr<TNXVioTcp> Vio) : FVio(Vio.get()) {
  if (!FVio) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  FOwnedVio = std::move(Vio);
  Install();
}

void TQbTCPConnection::Install() {
  FPreviousOnClose = FVio->GetOnClose();
  // The handler holds the flag weakly and tests it before touching this, so a copy of the handler
  // that runs late does nothing.
  std::weak_ptr<std::atomic<bool>> alive = FAlive;
  FVio->SetOnClose([this, alive](TNXVio* Sender) {
    auto a = alive.lock();
    if (a && a->load()) DoClose(Sender);
  });
}

TQbTCPConnection::~TQbTCPConnection() {
  FAlive->store(false);
  if (FOwnedVio) {
    // Our handler is cleared first: the owned transport closes as it is freed.
    FOwnedVio->SetOnClose(nullptr);
    FOwnedVio.reset();
  } else {
    FVio->SetOnClose(FPreviousOnClose);
  }
}

bool TQbTCPConnection::IsClosed() { return !FVio->GetConnected(); }

// The transport reads into a TBytes, so data passes through a temporary. A result of 0 or less is
// returned as it came and leaves Buffer untouched.
int32_t TQbTCPConnection::Read(void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  TBytes b(static_cast<size_t>(Count));
  const int32_t n = FVio->ReadNoWait(b, 0, Count);
  if (n > 0) std::memcpy(Buffer, b.data(), static_cast<size_t>(n));
  return n;
}

int32_t TQbTCPConnection::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  const auto* p = static_cast<const uint8_t*>(Buffer);
  TBytes b(p, p + Count);
  return FVio->Write(b, 0, Count);
}

// All three handlers run even if one throws, and the first failure of our two events is rethrown
// at the end. The previous handler is copied first, so nothing is read from this object after
// OnClose.
void TQbTCPConnection::DoClose(TNXVio* Sender) {
  TNXVioNotifyEvent previous = FPreviousOnClose;
  std::exception_ptr failure;
  try {
    if (BeforeClose) BeforeClose(this);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    if (OnClose) OnClose(this);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (previous) previous(Sender);
  if (failure) std::rethrow_exception(failure);
}

// Released here, before the base destructor frees the transport the wrapper may still use.
TQbTCPConnectionWithWrapper::~TQbTCPConnectionWithWrapper() { Wrapper.reset(); }

bool TQbTCPConnectionWithWrapper::IsClosed() { return Wrapper && !GetConnected(); }

// ---------------------------------------------------------------------------

TQbTCPServerThread::TQbTCPServerThread(const TQbTCPServerThreadEvents& Events, const WideString& BindAddress,
                                       int32_t Port, TIPVersion IPVersion, int32_t ReceiveTimeout, bool KeepAlive,
                                       int32_t Backlog, int32_t MaxConnections, bool GatewayPorts)
    : FEvents(Events), FMaxConnections(MaxConnections), FListener(std::make_unique<TNXVioTcp>()) {
  WideString address = BindAddress;
  if (address.empty() && GatewayPorts) address = IPVersion == TIPVersion::ivIPv4 ? u"0.0.0.0" : u"::";
  FListener->SetBindAddress(address);
  FListener->SetPort(Port);
  FListener->SetIPVersion(IPVersion);
  FListener->SetReceiveTimeout(ReceiveTimeout);
  // Last chance to adjust the listener before the address is fixed.
  if (FEvents.OnBeforeBind) FEvents.OnBeforeBind(this);
  FListener->Bind();
  if (FListener->SetSocketOption(SOL_SOCKET, SO_KEEPALIVE, KeepAlive ? 1 : 0) != 0) {
    // Read before CloseSocket, which could overwrite the error code.
    const int32_t code = GetSocketError();
    FListener->CloseSocket();
    throw SocketException(u"Socket error.\r\nSocket Error Code = %d($%X)", {code, code}, code);
  }
  FListener->Listen(Backlog);
  FThread = std::thread([this] { Execute(); });
}

// The flag is set before the event, so a parked thread wakes, sees it and skips the loop. Do not
// destroy the server from its own event handlers: a thread cannot join itself.
TQbTCPServerThread::~TQbTCPServerThread() {
  Terminate();
  FStartEvent.SetEvent();
  // Wakes a wait for a connection.
  FListener->CloseSocket();
  if (FThread.joinable()) FThread.join();
}

// A limit of 0 or less means no limit. With a limit of 1, the loop ends after the first accepted
// connection.
bool TQbTCPServerThread::IsStopped() {
  if (FMaxConnections > 0 && FAcceptedCount.load() >= FMaxConnections) return true;
  bool stop = false;
  if (FEvents.OnCheckIfStopListen) FEvents.OnCheckIfStopListen(this, stop);
  return stop;
}

void TQbTCPServerThread::Execute() {
  try {
    FStartEvent.WaitFor(INFINITE);
    if (!Terminated()) {
      if (FEvents.OnBeforeExecute) FEvents.OnBeforeExecute(this);
      while (!Terminated() && !IsStopped()) {
        if (FListener->GetSocket() == -1) break;  // closed by the owner
        if (!FListener->WaitForData(-1) || Terminated()) continue;
        try {
          int socket = -1;
          std::unique_ptr<TNXSockAddr> address;
          FListener->Accept(socket, address);
          ++FAcceptedCount;
          std::unique_ptr<TNXVioTcp> accepted = FListener->CreateNew(socket, std::move(address));
          if (FEvents.OnAfterAccept) FEvents.OnAfterAccept(this, std::move(accepted));
        } catch (const Exception& e) {
          if (FListener->GetSocket() == -1) break;
          if (FEvents.OnError) FEvents.OnError(this, e);
        }
      }
      FListener->Close();
    }
  } catch (...) {
  }
  try {
    if (FEvents.OnAfterExecute) FEvents.OnAfterExecute(this);
  } catch (...) {
  }
  // Set last, so Done implies that OnAfterExecute has returned.
  FDone = true;
}

}  // namespace ombrix
