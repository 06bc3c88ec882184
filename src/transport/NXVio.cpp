/*
 * Holds the common part of the transports: copying and comparing option objects, buffered reads,
 * retried writes, the last error, closing, and a background thread that announces incoming data.
 * Read serves bytes from the read-ahead buffer first and calls a descendant's ReadNoWait for the
 * rest. BeginReceive and SetNonBlocking arm the receive thread, which waits for data and runs the
 * callback under its own lock. Close may come from the owner or from that thread, and the atomic
 * FClosed decides which of them does the work. TNXVioHandler instead forwards its operations to an
 * external I/O handler, together with a connection context and the current deadline.
 */
#include "transport/NXVio.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>

namespace ombrix {

namespace {

constexpr const char* SInputOutputError = "Input/Output error";
constexpr const char* SNotOverriden = "Not overridden in an inherited class";
constexpr const char* SProxyOptionsArgument = "ProxyOptions";

}  // namespace

void RaiseTransportInternalError(const char* text, const char* module, int line) {
  throw ENXTransportInternalError(Format("%s (%s, line %d)", {text, module, line}));
}

// A macro, so that __LINE__ names the place that raises the error.
#define NX_INTERNAL_ERROR(text) RaiseTransportInternalError((text), "NXVio", __LINE__)

// ---------------------------------------------------------------------------
// Option objects

namespace {

// The copy rule of the option classes: exactly the same class (by name, so
// that like-named classes of separately linked modules still match).
template <typename T>
T* SameClass(const TPersistent& Self, TPersistent& Dest) {
  // The names are compared before the cast, so a descendant with another class name is refused
  // although dynamic_cast alone would accept it.
  if (std::string_view(Dest.ClassName()) != Self.ClassName()) return nullptr;
  return dynamic_cast<T*>(&Dest);
}

}  // namespace

void TProxyOptions::AssignTo(TPersistent& Dest) const {
  auto* d = SameClass<TProxyOptions>(*this, Dest);
  // A destination of another class is left to the base class to deal with.
  if (!d) return TPersistent::AssignTo(Dest);
  d->Hostname = Hostname;
  d->Port = Port;
  d->Username = Username;
  d->Password = Password;
  d->SocksVersion = SocksVersion;
  d->ResolveDNS = ResolveDNS;
  d->HostIsHttpProxy = HostIsHttpProxy;
}

bool TProxyOptions::Equals(const TProxyOptions* Other) const {
  if (!Other) return false;
  return Hostname == Other->Hostname && Port == Other->Port && Username == Other->Username &&
         Password == Other->Password && SocksVersion == Other->SocksVersion &&
         HostIsHttpProxy == Other->HostIsHttpProxy;
}

void THttpOptions::AssignTo(TPersistent& Dest) const {
  // Descendants qualify as well.
  auto* d = dynamic_cast<THttpOptions*>(&Dest);
  if (!d) return TPersistent::AssignTo(Dest);
  d->Enabled = Enabled;
  d->Url = Url;
  d->Username = Username;
  d->Password = Password;
  d->TrustServerCertificate = TrustServerCertificate;
  // The proxy settings are copied into the destination's own object, so the two never share one.
  // If either side has none, the destination's proxy settings stay as they are.
  if (FProxyOptions && d->FProxyOptions) d->FProxyOptions->Assign(*FProxyOptions);
}

bool THttpOptions::Equals(const THttpOptions* Other) const {
  if (!Other) return false;
  return Url == Other->Url && Username == Other->Username && Password == Other->Password &&
         TrustServerCertificate == Other->TrustServerCertificate;
}

TProxyOptions& THttpOptions::GetProxyOptions() const {
  if (!FProxyOptions) throw ArgumentException(SProxyOptionsArgument);
  return *FProxyOptions;
}

// This setter and the three below ignore the value when there is no proxy object, whereas
// GetProxyOptions throws.
void THttpOptions::ReadProxyHostname(const WideString& Value) {
  if (FProxyOptions) FProxyOptions->Hostname = Value;
}
void THttpOptions::ReadProxyPort(int32_t Value) {
  if (FProxyOptions) FProxyOptions->Port = Value;
}
void THttpOptions::ReadProxyUsername(const WideString& Value) {
  if (FProxyOptions) FProxyOptions->Username = Value;
}
void THttpOptions::ReadProxyPassword(const WideString& Value) {
  if (FProxyOptions) FProxyOptions->Password = Value;
}

void TSSLOptions::AssignTo(TPersistent& Dest) const {
  auto* d = SameClass<TSSLOptions>(*this, Dest);
  if (!d) return TPersistent::AssignTo(Dest);
  *d = *this;
}

bool TSSLOptions::Equals(const TSSLOptions* Other) const {
  if (!Other) return false;
  return Enabled == Other->Enabled && CA == Other->CA && Cert == Other->Cert && Key == Other->Key &&
         Cipher == Other->Cipher &&
         IgnoreServerCertificateValidity == Other->IgnoreServerCertificateValidity &&
         IgnoreServerCertificateConstraints == Other->IgnoreServerCertificateConstraints &&
         IgnoreServerCertificateInsecurity == Other->IgnoreServerCertificateInsecurity &&
         TrustServerCertificate == Other->TrustServerCertificate &&
         TrustSelfSignedCertificate == Other->TrustSelfSignedCertificate &&
         WalletPath == Other->WalletPath && ServerCertDN == Other->ServerCertDN &&
         ServerName == Other->ServerName;
}

void TSSHOptions::AssignTo(TPersistent& Dest) const {
  auto* d = SameClass<TSSHOptions>(*this, Dest);
  if (!d) return TPersistent::AssignTo(Dest);
  *d = *this;
}

// ---------------------------------------------------------------------------
// TNXVio

TNXVio::TNXVio() = default;

// No exception may leave a destructor. Virtual calls made here no longer reach a descendant's
// overrides, so a descendant with resources of its own has to close them in its own destructor, as
// TNXVioHandler does.
TNXVio::~TNXVio() {
  try {
    Close();
  } catch (...) {
  }
  FReceiveThread.reset();
}

int32_t TNXVio::GetTimeout() { return GetReceiveTimeout(); }

// Sets the receive and the connection timeout; the send timeout is left alone. GetTimeout reports
// the receive one.
void TNXVio::SetTimeout(int32_t Value) {
  SetReceiveTimeout(Value);
  SetConnectionTimeout(Value);
}

int32_t TNXVio::GetConnectionTimeout() { return 0; }
void TNXVio::SetConnectionTimeout(int32_t) {}
int32_t TNXVio::GetSendTimeout() { return 0; }
void TNXVio::SetSendTimeout(int32_t) {}
int32_t TNXVio::GetReceiveTimeout() { return 0; }
void TNXVio::SetReceiveTimeout(int32_t) {}

bool TNXVio::GetConnected() { return !FClosed.load(); }

// Answers whether something can be read, as 1 or 0, and not a number of bytes.
int32_t TNXVio::GetAvailable() { return WaitForData(0) ? 1 : 0; }

// Resets the transport for a new connection: marks it open, drops old read-ahead bytes and
// provides the buffer. It makes no connection itself, hence the result false;
// TNXVioHandler::Connect calls it before its own work.
bool TNXVio::TryConnect() {
  FClosed = false;
  FBuffered = 0;
  FReadPos = 0;
  // Sized once per transport; memory that receives go straight into is not
  // cleared (32 KiB on every connect).
  if (ReceivesIntoMemory()) {
    // new without an initialiser leaves the bytes uncleared, unlike the resize in the other
    // branch.
    if (!FReadMemory) FReadMemory.reset(new uint8_t[ReadAheadSize]);
    FReadData = FReadMemory.get();
  } else {
    FReadBuffer.resize(ReadAheadSize);
    FReadData = FReadBuffer.data();
  }
  return false;
}

int32_t TNXVio::ReadNoWaitInto(uint8_t*, int32_t) {
  NX_INTERNAL_ERROR("transport does not receive into memory");
}

// Overwrites the buffer from its start, so the caller must have used up the old bytes. The caller
// also sets FBuffered from the result; FReadPos is not touched here.
int32_t TNXVio::FillReadAhead() {
  if (ReceivesIntoMemory()) {
    if (!FReadMemory) FReadMemory.reset(new uint8_t[ReadAheadSize]);
    FReadData = FReadMemory.get();
    return ReadNoWaitInto(FReadData, ReadAheadSize);
  }
  if (FReadBuffer.size() < static_cast<size_t>(ReadAheadSize)) FReadBuffer.resize(ReadAheadSize);
  FReadData = FReadBuffer.data();
  return ReadNoWait(FReadBuffer, 0, ReadAheadSize);
}

// Adds bytes to the read-ahead while older ones may still be unread. The result is -1 when the
// transport does not receive into memory, is closed, or has a full buffer; otherwise it is what
// ReadAvailableInto answered.
int32_t TNXVio::ReadAheadNoWait() {
  if (!ReceivesIntoMemory() || IsClosedFlagSet()) return -1;
  if (!FReadMemory) FReadMemory.reset(new uint8_t[ReadAheadSize]);
  // With FBuffered 100 and FReadPos 60, 40 bytes are held; they move to offset 0 and new bytes
  // land from offset 40. The ranges may overlap, which memmove allows.
  const int32_t held = FBuffered - FReadPos;
  // The unread bytes move to the front; the new ones go behind them.
  if (held > 0 && FReadData + FReadPos != FReadMemory.get())
    std::memmove(FReadMemory.get(), FReadData + FReadPos, static_cast<size_t>(held));
  FReadData = FReadMemory.get();
  FReadPos = 0;
  FBuffered = held;
  if (held >= ReadAheadSize) return -1;
  const int32_t n = ReadAvailableInto(FReadData + held, ReadAheadSize - held);
  if (n > 0) FBuffered = held + std::min(n, ReadAheadSize - held);
  return n;
}

void TNXVio::ReleaseFinishedReceiveThread() {
  // The receive thread cannot wait for itself, so a call made on it leaves the object for a later
  // call from another thread.
  if (FReceiveThread && !FReceiveThread->IsCurrentThread()) {
    FReceiveThread->Terminate();
    FReceiveThread->Signal();
    FReceiveThread->WaitFor();
    FReceiveThread.reset();
  }
}

void TNXVio::Close() {
  if (FClosed.load()) {
    ReleaseFinishedReceiveThread();
    return;
  }
  bool closedMeanwhile;
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    // exchange hands false to exactly one caller, which goes on to close; a caller that gets true
    // leaves the closing to the other.
    closedMeanwhile = FClosed.exchange(true);
  }
  if (closedMeanwhile) {
    // Another thread (the receive thread at the peer's end) closed first;
    // it takes the lock for its close handler, so it is waited for only
    // after the lock is released.
    ReleaseFinishedReceiveThread();
    return;
  }
  // The destructor runs DoOnClose on every way out, so the owner is told even when BeforeClosing
  // or InternalClose throws.
  struct Finally {
    TNXVio* Self;
    ~Finally() { Self->DoOnClose(); }
  } finally{this};
  BeforeClosing();
  if (FReceiveThread) {
    // The thread is told to end before the connection is closed, and waited for only after that: a
    // thread blocked in WaitForData may need the close to wake up.
    FReceiveThread->Terminate();
    FReceiveThread->Signal();
    InternalClose();
    // When the close comes from the receive thread itself, the thread object has to survive until
    // its function returns.
    if (!FReceiveThread->IsCurrentThread()) {
      FReceiveThread->WaitFor();
      FReceiveThread.reset();
    }
  } else {
    InternalClose();
  }
}

void TNXVio::SetOnClose(TNXVioNotifyEvent Handler) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  FOnClose = std::move(Handler);
}

TNXVioNotifyEvent TNXVio::GetOnClose() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return FOnClose;
}

void TNXVio::DoOnClose() {
  TNXVioNotifyEvent handler;
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    // The handler is taken out under the lock, so it fires once per setting, and is called after
    // the lock is released, so it does not hold up other threads that need the lock. Its
    // exceptions are swallowed because this runs inside a destructor, where one that escaped would
    // end the program.
    handler = std::move(FOnClose);
    FOnClose = nullptr;
  }
  if (handler) {
    try {
      handler(this);
    } catch (...) {
    }
  }
}

WideString TNXVio::LastError() const {
  std::lock_guard<std::mutex> g(FLastErrorLock);
  return FLastError;
}

void TNXVio::ClearLastError() {
  // The common case (nothing set) takes no lock: a read or write clears the
  // slot before every attempt.
  if (FHasLastError.load(std::memory_order_acquire) || FLastErrorCode.load(std::memory_order_relaxed) != 0) {
    std::lock_guard<std::mutex> g(FLastErrorLock);
    FLastError.clear();
    FHasLastError.store(false, std::memory_order_release);
  }
  FLastErrorCode.store(0, std::memory_order_relaxed);
}

void TNXVio::SetLastError(WideString Text, int32_t Code) {
  std::lock_guard<std::mutex> g(FLastErrorLock);
  // The flag follows the text alone: a code set with an empty text leaves it false, which is why
  // ClearLastError looks at the code as well.
  FHasLastError.store(!Text.empty(), std::memory_order_release);
  FLastError = std::move(Text);
  FLastErrorCode.store(Code, std::memory_order_relaxed);
}

void TNXVio::ThrowLastError(const char* Fallback) const {
  int32_t code = 0;
  WideString text;
  {
    std::lock_guard<std::mutex> g(FLastErrorLock);
    // Copies text and code together under the lock, so they belong to the same error. Without a
    // text the fallback is thrown with code 0, whatever code was stored.
    text = FLastError;
    code = FLastErrorCode.load(std::memory_order_relaxed);
  }
  if (text.empty()) throw SocketException(std::string_view(Fallback), 0);
  throw SocketException(std::move(text), code);
}

void TNXVio::CheckRange(size_t Size, int32_t Offset, int32_t Count) {
  // The sum is formed in 64 bits, since two large int32_t values would overflow. A count of 0 at
  // the very end of the buffer is allowed.
  if (Offset < 0 || Count < 0 || static_cast<uint64_t>(Offset) + static_cast<uint64_t>(Count) > Size)
    throw SocketException(u"Buffer range out of bounds: offset %d, count %d, size %u",
                          {Offset, Count, static_cast<unsigned long long>(Size)}, 0);
}

// Moves Offset and Count of the caller along with the bytes copied. With 10 bytes held and a Count
// of 4, it returns 4, Count becomes 0 and 6 bytes stay; a drained buffer goes back to position 0.
int32_t TNXVio::CopyFromReadAhead(TBytes& Buffer, int32_t& Offset, int32_t& Count) {
  int32_t n = std::min(FBuffered - FReadPos, Count);
  if (n > 0) {
    std::copy_n(FReadData + FReadPos, n, Buffer.data() + Offset);
    Offset += n;
    Count -= n;
    FReadPos += n;
  }
  if (FReadPos >= FBuffered) {
    FReadPos = 0;
    FBuffered = 0;
  }
  return n;
}

int32_t TNXVio::Read(TBytes& Buffer, int32_t Offset, int32_t Count) {
  CheckRange(Buffer.size(), Offset, Count);
  int32_t result = CopyFromReadAhead(Buffer, Offset, Count);
  if (Count == 0) return result;
  // Bytes are still wanted, so the copy above must have drained the buffer and reset the position.
  // Filling it now would otherwise lose unread data.
  if (FReadPos != 0) NX_INTERNAL_ERROR("read-ahead buffer not empty");
  // A small remainder is read through the buffer, so that following small reads need no call to
  // the transport. A large one goes straight into the caller's buffer and saves a copy.
  if (Count < DirectReadSize) {
    FBuffered = FillReadAhead();
    // A negative or impossible size counts as nothing read, so the copy below stays inside the
    // buffer.
    if (FBuffered < 0 || FBuffered > ReadAheadSize) FBuffered = 0;
    if (FBuffered == 0 && FLastErrorCode != 0) return result;
    result += CopyFromReadAhead(Buffer, Offset, Count);
  }
  // Goes on until the count is met or ReadNoWait yields nothing, so a result below Count is
  // possible and callers must check it.
  while (Count > 0) {
    int32_t n = ReadNoWait(Buffer, Offset, Count);
    if (n <= 0) break;
    if (n > Count) n = Count;  // a misbehaving descendant never moves us past the range
    result += n;
    Offset += n;
    Count -= n;
  }
  return result;
}

int32_t TNXVio::Write(const TBytes& Buffer, int32_t Offset, int32_t Count) {
  CheckRange(Buffer.size(), Offset, Count);
  int32_t result = 0;
  // Three empty attempts in a row give up, with a pause of 10 ms after the first and the second.
  // Any progress restores the three; a recorded error ends the loop at once. The result may
  // therefore be less than Count.
  int tries = 3;
  while (Count > 0) {
    int32_t n = WriteNoWait(Buffer, Offset, Count);
    if (n > 0) {
      if (n > Count) n = Count;
      Offset += n;
      result += n;
      Count -= n;
      tries = 3;
    } else {
      if (FLastErrorCode != 0 || tries == 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      --tries;
    }
  }
  return result;
}

// Uses the steady clock, so deadlines are not moved by changes of the system time. The values
// compare only with others from this method.
int64_t TNXVio::MonotonicNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Shortens a timeout to what the deadline leaves, rounded up: with 1500 ms left, 30 seconds become
// (1500 + 999) / 1000 = 2. A passed deadline counts as 1 ms left and gives 1 second, never 0. A
// deadline of 0 means none, and a timeout of 0 or less gives way to the deadline.
int32_t TNXVio::SecondsWithin(int32_t Seconds, int64_t Deadline) {
  if (Deadline == 0) return Seconds;
  const int64_t left = std::max<int64_t>(Deadline - MonotonicNowMs(), 1);
  const int32_t leftSeconds = static_cast<int32_t>(std::min<int64_t>((left + 999) / 1000, INT32_MAX));
  return Seconds <= 0 || leftSeconds < Seconds ? leftSeconds : Seconds;
}

bool TNXVio::WaitForData(int32_t) {
  NX_INTERNAL_ERROR(SNotOverriden);
}

IQbAsyncResult* TNXVio::BeginReceive(TBytes& Buffer, int32_t Offset, int32_t Count,
                                     AsyncCallback Callback, void*) {
  CheckRange(Buffer.size(), Offset, Count);
  // One receive may be pending at a time; a callback still set means that EndReceive has not been
  // called for the last one.
  if (FReceiveThread && FReceiveThread->HasCallback()) throw Exception(SInputOutputError);
  // The address of the buffer is kept, not a copy, so the buffer must live until EndReceive has
  // read into it.
  ArmReceiveThread(std::move(Callback), &Buffer, Offset, Count);
  return nullptr;
}

void TNXVio::ArmReceiveThread(AsyncCallback Callback, TBytes* Buffer, int32_t Offset, int32_t Count) {
  // A thread that is still in service is reused with the new callback, which saves starting one
  // per receive.
  if (FReceiveThread && !FReceiveThread->Finished() && !FReceiveThread->Terminated()) {
    FReceiveThread->Restart(this, std::move(Callback), Buffer, Offset, Count);
    return;
  }
  // A receive thread that is ending (a close under way, a stop, the end of
  // the stream) and re-armed from its own callback is left to end: it
  // cannot be replaced or freed from inside itself, and its end closes the
  // transport, which tells the owner.
  if (FReceiveThread && FReceiveThread->IsCurrentThread()) return;
  ReleaseFinishedReceiveThread();
  // The reference is in place before the thread runs: its first callback
  // may already call EndReceive.
  FReceiveThread = std::make_unique<TAsyncReceiveThread>(this, std::move(Callback), Buffer, Offset, Count);
  FReceiveThread->Start();
}

int32_t TNXVio::EndReceive(IQbAsyncResult*) {
  if (!FReceiveThread || !FReceiveThread->HasCallback()) throw Exception(SInputOutputError);
  // Clears the callback, so the data announced is not announced again and a new BeginReceive is
  // accepted. The buffer, offset and count survive the pause and are used below.
  FReceiveThread->Pause();
  int32_t result = 0;
  if (GetConnected() && FReceiveThread->Buffer())
    result = ReadNoWait(*FReceiveThread->Buffer(), FReceiveThread->Offset(), FReceiveThread->Count());
  // Nothing read means the end of the stream or an error, so the thread is told to stop. An error
  // is thrown only while the transport is open; after a close a failed read is expected and 0 or
  // less is returned.
  if (result < 1) {
    FReceiveThread->Terminate();
    if (HasLastError() && !FClosed.load()) throw SocketException(LastError(), LastErrorCode());
  }
  return result;
}

// Asks the thread to end but does not wait for it; Close or the destructor does the waiting.
void TNXVio::StopAsync() {
  if (FReceiveThread) {
    FReceiveThread->Terminate();
    FReceiveThread->Signal();
  }
}

void TNXVio::OnReceive(IQbAsyncResult*) {
  if (FOnAsyncReceive) FOnAsyncReceive(this);
}

void TNXVio::SetNonBlocking(bool Value) {
  if (Value != FNonBlocking.load()) {
    FNonBlocking = Value;
    if (Value) {
      // Armed with an empty buffer and a count of 0, the thread only reports that data is there;
      // the owner reads it from FOnAsyncReceive.
      ArmReceiveThread([this](IQbAsyncResult* r) { OnReceive(r); }, &FEmptyBuffer, 0, 0);
      return;
    }
  }
  // Switching off keeps the thread and just takes its callback away, so that it can be armed again
  // later.
  if (!Value && FReceiveThread) FReceiveThread->Pause();
}

// ---------------------------------------------------------------------------
// TAsyncReceiveThread

TAsyncReceiveThread::TAsyncReceiveThread(TNXVio* Transport, AsyncCallback Callback, TBytes* Buffer,
                                         int32_t Offset, int32_t Count)
    : FTransport(Transport) {
  // Restart also sets the event, so the first wait in Execute passes as soon as the thread is
  // started.
  Restart(Transport, std::move(Callback), Buffer, Offset, Count);
}

void TAsyncReceiveThread::Start() {
  // The thread calls back only under FLock: its first callback waits until
  // FThread names it, so that IsCurrentThread is right inside the callback
  // (a close from the callback must not wait for, or free, its own thread).
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (!FThread.joinable()) FThread = std::thread([this] { Execute(); });
}

TAsyncReceiveThread::~TAsyncReceiveThread() {
  // The flag is set before the event, so that a thread woken by the event finds it and leaves its
  // loop.
  FTerminated = true;
  FEvent.SetEvent();
  WaitFor();
}

void TAsyncReceiveThread::WaitFor() {
  // A thread that joined itself would deadlock, and a second join on a finished one is ruled out
  // by joinable.
  if (FThread.joinable() && !IsCurrentThread()) FThread.join();
}

void TAsyncReceiveThread::Restart(TNXVio* Transport, AsyncCallback Callback, TBytes* Buffer,
                                  int32_t Offset, int32_t Count) {
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    FTransport = Transport;
    FCallback = std::move(Callback);
    FBuffer = Buffer;
    FOffset = Offset;
    FCount = Count;
  }
  // Set after the fields are complete, so the thread does not wake up to a half-written request.
  FEvent.SetEvent();
}

void TAsyncReceiveThread::Pause() {
  FEvent.ResetEvent();
  // The callback runs under this lock, so another thread returns from Pause only when a running
  // callback is done. The lock is recursive, so the callback itself may call Pause.
  std::lock_guard<std::recursive_mutex> g(FLock);
  FCallback = nullptr;
}

bool TAsyncReceiveThread::HasCallback() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return static_cast<bool>(FCallback);
}

void TAsyncReceiveThread::Execute() {
  try {
    while (!FTerminated) {
      if (FEvent.WaitFor(INFINITE) != TWaitResult::wrSignaled) continue;
      if (FTerminated) break;
      // The wait happens without the lock, so Restart and Pause are not blocked while no data
      // comes. A wait that ends without data goes back to the event.
      if (!FTransport->WaitForData(-1)) continue;
      if (FTerminated) break;
      std::lock_guard<std::recursive_mutex> g(FLock);
      // The request may have been paused during the wait, so the callback is tested again under
      // the lock.
      if (FCallback) {
        AsyncCallback cb = FCallback;  // the callback may pause (and clear) itself
        cb(nullptr);
      }
    }
  } catch (...) {
  }
  // A failure while waiting, or the end of the loop, closes the transport;
  // OnClose then runs on this thread.
  try {
    // If the owner is closing already, this call finds FClosed set and returns without waiting,
    // since it runs on the receive thread.
    FTransport->Close();
  } catch (...) {
  }
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    FCallback = nullptr;
  }
  // Set last, after the close and its handler, so ArmReceiveThread does not take the thread for
  // finished while it is still at work.
  FFinished = true;
}

// ---------------------------------------------------------------------------
// TNXIOHandler

void TNXIOHandler::SetIsSecure(TNXIOContext*, bool) {}
// A handler without encryption can leave the security queries as they are; the operations that
// move data throw until a descendant overrides them.
bool TNXIOHandler::GetIsSecure(TNXIOContext*) { return false; }
void TNXIOHandler::Renegotiate(TNXIOContext*) { NX_INTERNAL_ERROR(SNotOverriden); }
WideString TNXIOHandler::GetHandlerType() { return WideString(); }
void TNXIOHandler::Disconnect(TNXIOContext*) { NX_INTERNAL_ERROR(SNotOverriden); }
int32_t TNXIOHandler::ReadNoWait(TNXIOContext*, TBytes&, int32_t, int32_t) { NX_INTERNAL_ERROR(SNotOverriden); }
int32_t TNXIOHandler::Read(TNXIOContext*, TBytes&, int32_t, int32_t) { NX_INTERNAL_ERROR(SNotOverriden); }
int32_t TNXIOHandler::Write(TNXIOContext*, const TBytes&, int32_t, int32_t) { NX_INTERNAL_ERROR(SNotOverriden); }
bool TNXIOHandler::WaitForData(TNXIOContext*, int32_t) { NX_INTERNAL_ERROR(SNotOverriden); }
int32_t TNXIOHandler::GetTimeout(TNXIOContext*) { NX_INTERNAL_ERROR(SNotOverriden); }
void TNXIOHandler::SetTimeout(TNXIOContext*, int32_t) { NX_INTERNAL_ERROR(SNotOverriden); }
void TNXIOHandler::SetDeadline(TNXIOContext*, int64_t) {}

void TNXIOHandler::RegisterClient(const void* Client) { FClients.push_back(Client); }

// Removes the first matching entry, so a client registered twice has to be unregistered twice; an
// unknown client is ignored. The pointers are compared and never followed.
void TNXIOHandler::UnregisterClient(const void* Client) {
  for (auto it = FClients.begin(); it != FClients.end(); ++it)
    if (*it == Client) {
      FClients.erase(it);
      return;
    }
}

// ---------------------------------------------------------------------------
// TNXVioHandler

TNXVioHandler::TNXVioHandler(const WideString& Hostname, int32_t Port, TNXIOHandler* IOHandler,
                             const THttpOptions* HttpOptions, const TProxyOptions* ProxyOptions,
                             const TSSLOptions* SSLOptions, const TSSHOptions* SSHOptions,
                             TIPVersion IPVersion)
    : FHandler(IOHandler), FHostname(Hostname), FPort(Port), FIPVersion(IPVersion) {
  if (!FHandler) NX_INTERNAL_ERROR("no I/O handler");
  // The options are copied into members, so the caller's objects are not needed later; a null
  // pointer leaves the defaults.
  if (HttpOptions) FHttpOptions.Assign(*HttpOptions);
  if (ProxyOptions) FProxyOptions.Assign(*ProxyOptions);
  if (SSLOptions) FSSLOptions.Assign(*SSLOptions);
  if (SSHOptions) FSSHOptions.Assign(*SSHOptions);
}

TNXVioHandler::~TNXVioHandler() {
  try {
    Close();
  } catch (...) {
  }
  // The handler transport has no close notification; the base destructor's
  // own close must not fire one either.
  SetOnClose(nullptr);
  FContext.reset();
}

// Before a connection exists the value rests in FTimeout, and Connect passes it on when it is
// above 0. Afterwards the handler holds the timeout for the context.
int32_t TNXVioHandler::GetTimeout() {
  return FContext ? FHandler->GetTimeout(FContext.get()) : FTimeout;
}

void TNXVioHandler::SetTimeout(int32_t Value) {
  if (FContext)
    FHandler->SetTimeout(FContext.get(), Value);
  else
    FTimeout = Value;
}

int32_t TNXVioHandler::GetReceiveTimeout() { return GetTimeout(); }
void TNXVioHandler::SetReceiveTimeout(int32_t Value) { SetTimeout(Value); }

void TNXVioHandler::Connect() {
  TNXVio::TryConnect();
  FContext.reset();
  // There is no context yet, so the deadline is given with a null one, ahead of the call that it
  // should limit.
  FHandler->SetDeadline(nullptr, FDeadline.load());
  FContext = FHandler->Connect(FHostname, FPort, &FHttpOptions, &FProxyOptions, &FSSLOptions,
                               &FSSHOptions, FIPVersion);
  if (FContext && FTimeout > 0) FHandler->SetTimeout(FContext.get(), FTimeout);
}

void TNXVioHandler::Close() {
  // The context is kept after the disconnect; the next Connect or the destructor frees it.
  if (FContext) FHandler->Disconnect(FContext.get());
}

int32_t TNXVioHandler::ReadNoWait(TBytes& Buffer, int32_t Offset, int32_t Count) {
  CheckRange(Buffer.size(), Offset, Count);
  if (!FContext) return 0;
  // The deadline may have changed since the last operation, so it is handed over anew before each
  // one that can wait.
  FHandler->SetDeadline(FContext.get(), FDeadline.load());
  return FHandler->ReadNoWait(FContext.get(), Buffer, Offset, Count);
}

int32_t TNXVioHandler::WriteNoWait(const TBytes& Buffer, int32_t Offset, int32_t Count) {
  CheckRange(Buffer.size(), Offset, Count);
  if (!FContext) return 0;
  FHandler->SetDeadline(FContext.get(), FDeadline.load());
  return FHandler->Write(FContext.get(), Buffer, Offset, Count);
}

int32_t TNXVioHandler::Read(TBytes& Buffer, int32_t Offset, int32_t Count) {
  return FContext ? TNXVio::Read(Buffer, Offset, Count) : 0;
}

int32_t TNXVioHandler::Write(const TBytes& Buffer, int32_t Offset, int32_t Count) {
  // Makes a single attempt and skips the retry loop of TNXVio::Write, so the handler's own count
  // is returned as it is.
  return WriteNoWait(Buffer, Offset, Count);
}

bool TNXVioHandler::WaitForData(int32_t Timeout) {
  if (!FContext) return false;
  FHandler->SetDeadline(FContext.get(), FDeadline.load());
  return FHandler->WaitForData(FContext.get(), Timeout);
}

IQbAsyncResult* TNXVioHandler::BeginReceive(TBytes&, int32_t, int32_t, AsyncCallback, void*) {
  // Asynchronous receives are not offered through a handler, so both halves of the pair throw.
  throw Exception(SInputOutputError);
}

int32_t TNXVioHandler::EndReceive(IQbAsyncResult*) { throw Exception(SInputOutputError); }

void TNXVioHandler::Renegotiate() {
  if (!FContext) return;
  FHandler->SetDeadline(FContext.get(), FDeadline.load());
  FHandler->Renegotiate(FContext.get());
}

void TNXVioHandler::SetIsSecure(bool Value) {
  if (!FContext) return;
  // The handshake's waits end at the owner's deadline too.
  FHandler->SetDeadline(FContext.get(), FDeadline.load());
  FHandler->SetIsSecure(FContext.get(), Value);
}

bool TNXVioHandler::GetIsSecure() {
  return FContext ? FHandler->GetIsSecure(FContext.get()) : false;
}

}  // namespace ombrix
