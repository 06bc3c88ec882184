/*
 * Carries a connection's bytes either unchanged or through a TLS controller, depending on a flag
 * that can be switched on before or after the channel opens. In secure mode a write enters the
 * controller, which protects it and comes back through the OnSendData callback to the same
 * SendDataToRemote that plain writes use; pulled reads return through ReceiveDataFromRemote
 * likewise. The two concrete classes supply those channel ends, one over a transport object, one
 * over the owner's callbacks. Failures raised by the controller are copied under a lock for
 * GetLastException and rethrown. Controllers call back into the connection, so they must be freed
 * before the derived object and its transport go.
 */
#include "security/tls/QbSecureSocket.h"

#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "runtime/CLRClasses.h"
#include "security/crypto/QbErrors.h"
#include "security/tls/QbClientHandshakeLayer.h"
#include "security/tls/QbHelloExtensions.h"
#include "security/tls/QbSecureController.h"
#include "security/tls/QbServerHandshakeLayer.h"
#include "security/tls/QbSocketController.h"
#include "transport/NXVioTcp.h"

namespace ombrix {

namespace {

// Stands for no limit: SetTimeout turns 0 into it, and ReceiveDataFromRemote sets no deadline when
// the options hold it.
constexpr int32_t MaxTimeout = 2147483647;
constexpr const char* SSocketError = "Socket error";
constexpr const char* SHttpTunnelMissing = "HTTP tunnel support is not available in this build";

}  // namespace

// ---------------------------------------------------------------------------
// TCustomSecureConnection

TCustomSecureConnection::TCustomSecureConnection() : FOptions(std::make_unique<TQbSecurityOptions>()) {}

// Defined here because the header only forward-declares the types held by unique_ptr, and deleting
// them needs their full definitions.
TCustomSecureConnection::~TCustomSecureConnection() = default;

// Assigns into the existing object instead of replacing it, because a controller is constructed
// with a reference to that object.
void TCustomSecureConnection::SetOptions(const TQbSecurityOptions& options) { FOptions->Assign(options); }

void TCustomSecureConnection::SetDeferredStart(bool value) { FOptions->DeferredStart = value; }

bool TCustomSecureConnection::GetDeferredStart() const { return FOptions->DeferredStart; }

// Ends the life of the exception GetLastException handed out, so a pointer obtained from it must
// not be used after a call that begins by clearing the failure, such as Send, ReadNoWait or Close.
void TCustomSecureConnection::FreeLastException() {
  std::lock_guard<std::mutex> g(FLastExceptionLock);
  FLastException.reset();
}

// Stores a clone, since the caught exception ends with its handler while the kept one must outlast
// it.
void TCustomSecureConnection::KeepLastException(const Exception& e) { KeepLastException(CloneException(&e)); }

void TCustomSecureConnection::KeepLastException(std::unique_ptr<Exception> e) {
  std::lock_guard<std::mutex> g(FLastExceptionLock);
  FLastException = std::move(e);
}

bool TCustomSecureConnection::HasLastException() {
  std::lock_guard<std::mutex> g(FLastExceptionLock);
  return FLastException != nullptr;
}

void TCustomSecureConnection::FreeController() { FController.reset(); }

// The flag is set only after SetSecure returned, so a failed handshake on an open channel leaves
// the connection marked plain. On a closed channel no handshake runs and the flag waits for
// Connect. Setting the present value again does nothing, so a second true does not restart TLS.
void TCustomSecureConnection::SetIsSecure(bool value) {
  if (value == FIsSecure) return;
  if (value && GetConnected()) SetSecure();
  FIsSecure = value;
}

// Reuses an existing controller through Restart, which happens when the flag was cleared and set
// again. Otherwise it builds one, wires all callbacks and only then calls StartTLS, which runs the
// handshake on this thread and raises when a callback is missing.
void TCustomSecureConnection::SetSecure() {
  if (FController) {
    FController->Restart();
    return;
  }
  FreeLastException();
  try {
    const THandshakeLayerClass* layerClass = FLayerClass;
    if (!layerClass)
      layerClass = FOptions->ConnectionEnd == TQbSSLConnectionEnd::ceServer ? TServerHandshakeLayer::ClassRef()
                                                                            : TClientHandshakeLayer::ClassRef();
    FController = CreateSecureController(layerClass);
    // The callbacks capture this without owning it; that holds because the connection owns the
    // controller and frees it first.
    FController->OnSendData = [this](const uint8_t* data, int32_t offset, int32_t count) {
      SendDataToRemote(data, offset, count);
    };
    FController->OnReceiveRemoteData = [this](uint8_t* data, int32_t offset, int32_t count) {
      return ReceiveDataFromRemote(data, offset, count);
    };
    FController->OnCloseConnection = [this](TSecureController*) { DoCloseEvent(); };
    // The handler is captured as a copy, so changing FOnAsyncReceive later has no effect on the
    // controller until SetOnAsyncReceive installs the new one.
    if (FOnAsyncReceive)
      FController->SetAfterReceiveAppData([this, event = FOnAsyncReceive] { event(this); });
    FController->StartTLS();
  } catch (const Exception& e) {
    // The failed controller is dropped so that the next attempt builds a fresh one; if it stayed,
    // SetSecure would take the Restart path.
    KeepLastException(e);
    FreeController();
    throw;
  }
}

int32_t TCustomSecureConnection::Send(const uint8_t* data, int32_t offset, int32_t count) {
  if (!FIsSecure) {
    SendDataToRemote(data, offset, count);
    return count;
  }
  FreeLastException();
  if (!GetConnected() || !FController) throw SocketException(SSocketError);
  try {
    return FController->WriteData(data, offset, count);
  } catch (const Exception& e) {
    KeepLastException(e);
    throw;
  }
}

// A secure connection without a controller answers 0, the same as an ended channel, which also
// makes Read stop.
int32_t TCustomSecureConnection::ReadNoWait(uint8_t* data, int32_t offset, int32_t count) {
  if (!FIsSecure) return ReceiveDataFromRemote(data, offset, count);
  FreeLastException();
  if (!FController) return 0;
  try {
    return FController->ReadData(data, offset, count);
  } catch (const Exception& e) {
    KeepLastException(e);
    throw;
  }
}

// Collects pieces until count is reached, a read answers 0 or less, or the time is used up. The
// clock is checked only after a piece has been stored: with a limit of 5000 ms and pieces arriving
// at 3000 and 6000 ms, both are returned and the loop then ends, even if count is not reached.
int32_t TCustomSecureConnection::Read(uint8_t* data, int32_t offset, int32_t count) {
  const int64_t start = TNXVio::MonotonicNowMs();
  // The options hold milliseconds. Zero or a negative value counts as the longest wait.
  const int64_t limit = FOptions->Timeout > 0 ? FOptions->Timeout : int64_t(MaxTimeout);
  int32_t done = 0;
  while (done < count) {
    int32_t n = 0;
    try {
      n = ReadNoWait(data, offset + done, count - done);
    } catch (const Exception&) {
      // Bytes already taken from the connection belong to the caller; the
      // failure is kept and raised by the next read.
      if (done > 0) return done;
      throw;
    }
    if (n <= 0) break;
    done += n;
    if (TNXVio::MonotonicNowMs() - start > limit) break;
  }
  return done;
}

// Asks the controller for one decrypted byte; a negative time-out waits without limit.
bool TCustomSecureConnection::WaitForData(int32_t timeoutMs) {
  if (!FController) return false;
  return FController->WaitForData(1, timeoutMs < 0 ? INFINITE : static_cast<uint32_t>(timeoutMs));
}

void TCustomSecureConnection::QueueRenegotiate() {
  if (!GetConnected() || !FController) RaiseQbError(TQbErrorCode::seConnectionNotSecure);
  FController->QueueRenegotiate();
}

// Best effort: the controller raises when asked during a negotiation, and that is swallowed here
// like any other failure.
void TCustomSecureConnection::Shutdown() {
  if (!GetConnected() || !FController) return;
  try {
    FController->Shutdown();
  } catch (...) {
  }
}

// A failure kept by this connection comes first; only without one is the controller asked for the
// error that closed it. That copy is stored here, so the returned pointer stays owned by the
// connection.
const Exception* TCustomSecureConnection::GetLastException() {
  std::lock_guard<std::mutex> g(FLastExceptionLock);
  if (!FLastException && FController) FLastException = FController->GetLastException();
  return FLastException.get();
}

TQbSSLSessionInfo* TCustomSecureConnection::GetSessionInfo() {
  return FController ? FController->GetSessionInfo() : nullptr;
}

int32_t TCustomSecureConnection::GetAvailable() { return FController ? FController->GetAvailable() : 0; }

bool TCustomSecureConnection::GetHasData() { return GetAvailable() > 0; }

void TCustomSecureConnection::SetTimeout(int32_t seconds) {
  if (seconds == FTimeout) return;
  // For example, 30 gives 30000 ms and 2147483 gives 2147483000, which still fits; 2147484 would
  // give 2147484000, above the int32_t limit of 2147483647, so it is replaced by MaxTimeout. A
  // negative number is kept in FTimeout but also becomes MaxTimeout in the options.
  FTimeout = seconds == 0 ? MaxTimeout : seconds;
  // Whole milliseconds fit up to 2147483 seconds; beyond that, the longest wait.
  FOptions->Timeout = FTimeout >= 2147484 || FTimeout < 0 ? MaxTimeout : FTimeout * 1000;
}

// Without a controller the handler is only stored, and SetSecure hands it over later. With one,
// replacing the handler waits for a running call, so the old one is no longer running when this
// returns.
void TCustomSecureConnection::SetOnAsyncReceive(TQbNotifyEvent event) {
  FOnAsyncReceive = std::move(event);
  if (!FController) return;
  if (FOnAsyncReceive)
    FController->SetAfterReceiveAppData([this, event = FOnAsyncReceive] { event(this); });
  else
    FController->SetAfterReceiveAppData(nullptr);
}

// ---------------------------------------------------------------------------
// TSecureSocket

namespace {

// A function-local static is built on first use, so a module may install its factory during static
// initialization whatever the order of the source files.
std::mutex& TunnelFactoryLock() {
  static std::mutex m;
  return m;
}

// Callers must hold TunnelFactoryLock while they touch the returned reference.
TSecureSocketTunnelFactory& TunnelFactory() {
  static TSecureSocketTunnelFactory f;
  return f;
}

}  // namespace

void TSecureSocket::SetHttpTunnelFactory(TSecureSocketTunnelFactory factory) {
  std::lock_guard<std::mutex> g(TunnelFactoryLock());
  TunnelFactory() = std::move(factory);
}

TSecureSocket::TSecureSocket(const THttpOptions* httpOptions, const TProxyOptions* proxyOptions,
                             const WideString& userAgent, const WideString& hostName, int32_t port,
                             TIPVersion ipVersion)
    : FVio(nullptr), FOwnsVio(true) {
  if (httpOptions && httpOptions->Enabled) {
    TSecureSocketTunnelFactory factory;
    {
      // The factory is copied under the lock and called outside it, so a slow factory does not
      // block others and one that installs a new factory does not deadlock.
      std::lock_guard<std::mutex> g(TunnelFactoryLock());
      factory = TunnelFactory();
    }
    if (!factory) throw SocketException(SHttpTunnelMissing);
    std::unique_ptr<TNXVio> vio = factory(*httpOptions, proxyOptions, hostName, port, ipVersion);
    if (!vio) throw SocketException(SHttpTunnelMissing);
    // Ownership passes to the raw pointer; FOwnsVio is true here, so the destructor deletes it.
    FVio = vio.release();
    return;
  }
  FVio = new TNXVioTcp(proxyOptions, userAgent, hostName, port, ipVersion);
}

// A null transport is refused at once because the other methods use FVio without testing it.
TSecureSocket::TSecureSocket(TNXVio* vio, bool ownsVio) : FVio(vio), FOwnsVio(ownsVio) {
  if (!vio) RaiseTransportInternalError("no transport", __FILE__, __LINE__);
}

// Closing has to happen in this destructor, because the controller's callbacks reach virtual
// methods that are pure in the base class. Exceptions are swallowed, since one leaving a
// destructor would end the program.
TSecureSocket::~TSecureSocket() {
  try {
    Close();
  } catch (...) {
  }
  try {
    // Receiving is paused before the handlers are removed, because they capture this object and a
    // running notice must finish first. This matters most for a transport that is not owned and
    // lives on.
    FVio->SetNonBlocking(false);
    FVio->SetOnClose(nullptr);
    FVio->SetOnAsyncReceive(nullptr);
  } catch (...) {
  }
  // The controller goes while the transport it receives from still exists.
  FreeController();
  if (FOwnsVio) delete FVio;
  FVio = nullptr;
}

// Runs on the cancelling side. The local object's destructor reports the end even when closing the
// transport throws; otherwise Leave would wait forever.
void TConnectCloser::Cancel() {
  struct TDone {
    TConnectCloser& Closer;
    ~TDone() {
      std::lock_guard<std::mutex> g(Closer.FLock);
      Closer.FDone = true;
      // Notifying while the lock is held keeps FEnded alive for the call: Leave cannot finish
      // waiting, and so let the closer be destroyed, until the lock is released.
      Closer.FEnded.notify_all();
    }
  } done{*this};
  FVio->Close();
}

void TConnectCloser::Enter() {
  if (FToken) FToken->Register(TMethod::Of<&TConnectCloser::Cancel>(this));
}

void TConnectCloser::Leave() {
  if (!FToken) return;
  FToken->Unregister(TMethod::Of<&TConnectCloser::Cancel>(this));
  // Callbacks are taken with the state's change: once it changed, this one
  // has run or will.
  if (FToken->State() == TQbCancellationTokenState::ctsInited) return;
  std::unique_lock<std::mutex> g(FLock);
  // The predicate also covers a Cancel that finished before this wait began, whose notification
  // would otherwise be missed.
  FEnded.wait(g, [this] { return FDone; });
}

// The old controller goes first, so a reconnect starts TLS with a new one. The closer lives on
// this stack frame and is registered by address, so Leave must run on success and on failure
// alike.
void TSecureSocket::Connect(TQbCancellationToken* token) {
  FreeController();
  FreeLastException();
  TConnectCloser closer(FVio, token);
  closer.Enter();
  try {
    FVio->Connect();
  } catch (...) {
    closer.Leave();
    throw;
  }
  closer.Leave();
  // A cancel may close the transport just as its connect succeeds; checking here reports that as a
  // cancellation before any handshake begins.
  if (token) token->ThrowIfCancellationRequested();
  if (FIsSecure)
    SetSecure();
  else if (FOnAsyncReceive)
    FVio->SetNonBlocking(true);
}

void TSecureSocket::SetSecure() {
  // From here on the controller receives; the plain data-arrived notice stops.
  FVio->SetNonBlocking(false);
  TCustomSecureConnection::SetSecure();
}

// When pulling, the general controller fetches records through ReceiveDataFromRemote on the
// reading thread. Otherwise the socket controller gets the transport itself. The choice is made
// once, when the controller is built.
std::unique_ptr<TSecureController> TSecureSocket::CreateSecureController(const THandshakeLayerClass* layerClass) {
  if (Pulling()) {
    FOptions->AsyncReceive = false;
    return std::make_unique<TSecureController>(*FOptions, layerClass);
  }
  auto controller = std::make_unique<TSecureSocketController>(*FOptions, layerClass);
  controller->SetVio(FVio);
  return controller;
}

// With a controller, the transport is closed by way of the close callback and DoCloseEvent. The
// controller itself stays until the next Connect or the destructor.
void TSecureSocket::Close() {
  FreeLastException();
  try {
    if (FController)
      FController->Close();
    else
      FVio->Close();
  } catch (const Exception& e) {
    KeepLastException(e);
    throw;
  }
}

// The transport may accept fewer bytes than offered, so the rest is offered again: for 10 bytes of
// which 6 are taken, the next write starts at 6 with 4 left. The transport's own error is
// preferred over the general one.
void TSecureSocket::SendDataToRemote(const uint8_t* data, int32_t offset, int32_t count) {
  if (count <= 0) return;
  const TBytes buffer(data + offset, data + offset + count);
  int32_t sent = 0;
  while (sent < count) {
    const int32_t n = FVio->Write(buffer, sent, count - sent);
    if (n <= 0) {
      if (FVio->HasLastError()) throw SocketException(FVio->LastError(), FVio->LastErrorCode());
      RaiseQbError(TQbErrorCode::seCannotWriteSocketData);
    }
    sent += n;
  }
}

// The scratch buffer only grows and is shared by all calls, so two receives must not run at once.
int32_t TSecureSocket::ReceiveDataFromRemote(uint8_t* data, int32_t offset, int32_t count) {
  if (count <= 0) return 0;
  if (FReceiveBytes.size() < static_cast<size_t>(count)) FReceiveBytes.resize(static_cast<size_t>(count));
  // Taking records on the reading thread, a read waits as long as a wait for
  // decrypted bytes would (the options' Timeout), unless the owner set a
  // deadline of its own (the handshake's).
  // The options' Timeout belongs to the reading thread: it is read only when
  // that thread is the one taking the records.
  const bool pulling = Pulling();
  const int32_t wait = pulling ? FOptions->Timeout : 0;
  // A deadline is set only where none exists and the limit is finite: a Timeout of 30000 sets now
  // + 30000, while 0 or MaxTimeout sets none.
  const bool bounded = pulling && FVio->GetDeadline() == 0 && wait > 0 && wait < MaxTimeout;
  if (bounded) FVio->SetDeadline(TNXVio::MonotonicNowMs() + wait);
  int32_t n;
  try {
    n = FVio->ReadNoWait(FReceiveBytes, 0, count);
  } catch (...) {
    if (bounded) FVio->SetDeadline(0);
    throw;
  }
  // Zero means no deadline. One left behind would look like the owner's at the next receive, and
  // no fresh one would be set.
  if (bounded) FVio->SetDeadline(0);
  if (n <= 0) {
    if (FVio->HasLastError()) throw SocketException(FVio->LastError(), FVio->LastErrorCode());
    return 0;
  }
  // The buffer can be longer than count from an earlier, larger read, so the copy is capped to
  // protect the caller's memory.
  const int32_t taken = std::min(n, count);
  std::copy(FReceiveBytes.begin(), FReceiveBytes.begin() + taken, data + offset);
  return taken;
}

// The owner's handler is not called here; the transport calls it through the handler SetOnClose
// installed.
void TSecureSocket::DoCloseEvent() { FVio->Close(); }

void TSecureSocket::Bind(const WideString& address) {
  if (address.empty()) return;
  if (auto* tcp = dynamic_cast<TNXVioTcp*>(FVio)) tcp->SetBindAddress(address);
}

// When pulling, decrypted bytes already held are checked first, because the transport no longer
// reports them.
bool TSecureSocket::WaitForData(int32_t timeoutMs) {
  // Taking records on the reading thread, protected bytes on their way
  // count: the read that follows decrypts them.
  if (FIsSecure && FController && Pulling())
    return FController->GetAvailable() > 0 || FVio->WaitForData(timeoutMs);
  if (FIsSecure) return TCustomSecureConnection::WaitForData(timeoutMs);
  return FVio->WaitForData(timeoutMs);
}

void TSecureSocket::Shutdown() {
  if (FIsSecure) {
    TCustomSecureConnection::Shutdown();
    return;
  }
  try {
    if (auto* tcp = dynamic_cast<TNXVioTcp*>(FVio); tcp && tcp->GetConnected()) tcp->Shutdown(SHUT_RDWR);
  } catch (...) {
  }
}

// Plain reads and writes keep no copy of their failure, so without TLS the transport's last error
// is turned into an exception and kept here.
const Exception* TSecureSocket::GetLastException() {
  if (const Exception* e = TCustomSecureConnection::GetLastException()) return e;
  if (FIsSecure || !FVio->HasLastError()) return nullptr;
  KeepLastException(std::make_unique<SocketException>(FVio->LastError(), FVio->LastErrorCode()));
  return TCustomSecureConnection::GetLastException();
}

int32_t TSecureSocket::GetAvailable() {
  return FIsSecure ? TCustomSecureConnection::GetAvailable() : FVio->GetAvailable();
}

bool TSecureSocket::GetHasData() {
  return FController ? FController->GetAvailable() > 0 : FVio->GetConnected();
}

bool TSecureSocket::GetConnected() { return FVio->GetConnected(); }

// The transport receives the seconds as passed, including 0, while the base class stores 0 as
// MaxTimeout.
void TSecureSocket::SetTimeout(int32_t seconds) {
  if (seconds == FTimeout) return;
  TCustomSecureConnection::SetTimeout(seconds);
  FVio->SetTimeout(seconds);
  FVio->SetSendTimeout(seconds);
}

// With a controller the handler reports decrypted data; without one it reports plain bytes
// arriving at the transport. It is stored in both cases, so a later switch to TLS can pass it on.
void TSecureSocket::SetOnAsyncReceive(TQbNotifyEvent event) {
  if (FController) {
    TCustomSecureConnection::SetOnAsyncReceive(std::move(event));
    return;
  }
  FOnAsyncReceive = std::move(event);
  if (FOnAsyncReceive) {
    FVio->SetOnAsyncReceive([this, event = FOnAsyncReceive](TNXVio*) { event(this); });
    // The receive thread waits on an open transport only; Connect arms it.
    if (FVio->GetConnected()) FVio->SetNonBlocking(true);
  } else {
    // Pausing waits for a running notice before the handler goes.
    FVio->SetNonBlocking(false);
    FVio->SetOnAsyncReceive(nullptr);
  }
}

// The wrapper makes this socket the sender the owner sees, in place of the transport.
void TSecureSocket::SetOnClose(TQbNotifyEvent event) {
  FOnClose = std::move(event);
  if (FOnClose)
    FVio->SetOnClose([this, event = FOnClose](TNXVio*) { event(this); });
  else
    FVio->SetOnClose(nullptr);
}

bool TSecureSocket::SetSocketOption(int level, int name, int32_t value) {
  auto* tcp = dynamic_cast<TNXVioTcp*>(FVio);
  return tcp && tcp->SetSocketOption(level, name, value) == 0;
}

WideString TSecureSocket::GetLocalIP() {
  auto* tcp = dynamic_cast<TNXVioTcp*>(FVio);
  return tcp ? tcp->GetLocalIP() : WideString();
}

int32_t TSecureSocket::GetLocalPort() {
  auto* tcp = dynamic_cast<TNXVioTcp*>(FVio);
  return tcp ? tcp->GetLocalPort() : 0;
}

WideString TSecureSocket::GetRemoteIP() {
  auto* tcp = dynamic_cast<TNXVioTcp*>(FVio);
  return tcp ? tcp->GetRemoteIP() : WideString();
}

int32_t TSecureSocket::GetRemotePort() {
  auto* tcp = dynamic_cast<TNXVioTcp*>(FVio);
  return tcp ? tcp->GetRemotePort() : 0;
}

// ---------------------------------------------------------------------------
// TSecureConnection

TSecureConnection::TSecureConnection() = default;

// Freed here rather than in the base destructor, because the controller's callbacks need this
// class's overrides and members.
TSecureConnection::~TSecureConnection() {
  // The controller's close reaches OnClose while this object still exists.
  try {
    FreeController();
  } catch (...) {
  }
}

// There is no channel to open, so connecting only sets state. The notice flag is cleared after the
// old controller is gone, so a close reported by that one cannot use up the new connection's
// single notice.
void TSecureConnection::Connect(TQbCancellationToken* token) {
  FreeController();
  FreeLastException();
  FConnected = true;
  FCloseNotified = false;
  if (token) token->ThrowIfCancellationRequested();
  if (FIsSecure) SetSecure();
}

void TSecureConnection::SetSecure() {
  if (!OnSendDataToTarget) RaiseQbErrorFmt(TQbErrorCode::seEventHandlerNotDefined, {"OnSendDataToTarget"});
  if (!OnReceiveDataFromSource)
    RaiseQbErrorFmt(TQbErrorCode::seEventHandlerNotDefined, {"OnReceiveDataFromSource"});
  TCustomSecureConnection::SetSecure();
}

std::unique_ptr<TSecureController> TSecureConnection::CreateSecureController(
    const THandshakeLayerClass* layerClass) {
  return std::make_unique<TSecureController>(*FOptions, layerClass);
}

// Checked again on each call because the callback is a public member the owner can clear after TLS
// started.
void TSecureConnection::SendDataToRemote(const uint8_t* data, int32_t offset, int32_t count) {
  if (!OnSendDataToTarget) RaiseQbErrorFmt(TQbErrorCode::seEventHandlerNotDefined, {"OnSendDataToTarget"});
  OnSendDataToTarget(data, offset, count);
}

int32_t TSecureConnection::ReceiveDataFromRemote(uint8_t* data, int32_t offset, int32_t count) {
  if (!OnReceiveDataFromSource)
    RaiseQbErrorFmt(TQbErrorCode::seEventHandlerNotDefined, {"OnReceiveDataFromSource"});
  return OnReceiveDataFromSource(data, offset, count);
}

// The connected flag drops first, so an OnClose handler already sees the connection as closed.
void TSecureConnection::Close() {
  FreeLastException();
  FConnected = false;
  try {
    if (FController)
      FController->Close();
    else
      DoCloseEvent();
  } catch (const Exception& e) {
    KeepLastException(e);
    throw;
  }
}

void TSecureConnection::DoCloseEvent() {
  // The controller's close may report twice (its close, then Close's own
  // call): the owner hears of it once.
  if (FCloseNotified) return;
  // Set before the handler runs, so a handler that calls Close again does not trigger itself.
  FCloseNotified = true;
  if (FOnClose) FOnClose(this);
}

}  // namespace ombrix
