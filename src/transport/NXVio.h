// The byte-stream transport that every network client of the driver reads and
// writes (the MySQL packet layer, the TLS and SSH layers, the HTTP client), the
// option objects that describe how a connection reaches its server, and the
// transport over a pluggable I/O handler.
//
// Contract shared by all transports: ReadNoWait/WriteNoWait make one attempt
// and report failure by answering 0 with LastError/LastErrorCode set (a 0 with
// LastError empty from ReadNoWait means the peer ended the stream); Read and
// Write block and answer short counts, never raising on their own; connect and
// state errors raise SocketException. Time-outs are in seconds, waits in
// milliseconds (-1: without limit).
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/CLRClasses.h"
#include "runtime/NXClasses.h"
#include "runtime/NXSysUtils.h"
#include "runtime/NXTypes.h"

namespace ombrix {

// The error type of every transport: a message and the operating system's
// socket error number (0 when the failure has none).
class SocketException : public Exception {
public:
  SocketException() = default;
  explicit SocketException(WideString msg, int32_t errorCode = 0)
      : Exception(std::move(msg)), FErrorCode(errorCode) {}
  explicit SocketException(std::string_view utf8Msg, int32_t errorCode = 0)
      : Exception(utf8Msg), FErrorCode(errorCode) {}
  explicit SocketException(const char* utf8Msg, int32_t errorCode = 0)
      : Exception(utf8Msg), FErrorCode(errorCode) {}
  SocketException(std::u16string_view fmt, std::initializer_list<TVarRec> args, int32_t errorCode)
      : Exception(Format(fmt, args)), FErrorCode(errorCode) {}

  int32_t ErrorCode() const noexcept { return FErrorCode; }

  const char* ClassName() const noexcept override { return "SocketException"; }
  Exception* Clone() const override { return new SocketException(*this); }
  [[noreturn]] void Raise() const override { throw *this; }

private:
  int32_t FErrorCode = 0;
};

// An internal consistency failure of the transports (a method that a
// descendant must supply, a broken invariant); the text names module and line.
OMBRIX_DECLARE_EXCEPTION(ENXTransportInternalError, Exception);

[[noreturn]] void RaiseTransportInternalError(const char* text, const char* module, int line);

// ---------------------------------------------------------------------------
// Option objects

enum class TIPVersion : uint8_t {
  ivIPv4 = 0,
  ivIPv6 = 1,
  ivIPBoth = 2  // IPv6 tried first, then IPv4
};

enum class TNXSocksVersion : uint8_t {
  svNoSocks = 0,  // an HTTP proxy (CONNECT)
  svSocks4 = 1,
  svSocks5 = 2
};

// The option objects are persistent: Assign copies between objects of the
// same class; across classes it raises the runtime's EConvertError ("Cannot
// assign a TProxyOptions to a TSSLOptions").

class TProxyOptions : public TPersistent {
public:
  WideString Hostname;       // proxy host; empty means no proxy
  int32_t Port = 0;
  WideString Username;       // with an HTTP proxy: Basic authentication
  WideString Password;
  TNXSocksVersion SocksVersion = TNXSocksVersion::svNoSocks;
  bool ResolveDNS = true;    // SOCKS5: resolve the target locally
  bool HostIsHttpProxy = false;  // the transport's own host is the HTTP proxy

  const char* ClassName() const override { return "TProxyOptions"; }
  // ResolveDNS is not compared.
  bool Equals(const TProxyOptions* Other) const;

protected:
  void AssignTo(TPersistent& Dest) const override;
};

class THttpOptions : public TPersistent {
public:
  bool Enabled = false;
  WideString Url;
  WideString Username;
  WideString Password;
  bool TrustServerCertificate = false;

  const char* ClassName() const override { return "THttpOptions"; }
  // Enabled and ProxyOptions are not compared.
  bool Equals(const THttpOptions* Other) const;

  // The proxy for the tunnel's requests (not owned); raises ArgumentException
  // "ProxyOptions" when none is set.
  TProxyOptions& GetProxyOptions() const;
  TProxyOptions* ProxyOptionsOrNull() const { return FProxyOptions; }
  void SetProxyOptions(TProxyOptions* Value) { FProxyOptions = Value; }

  // Readers of the streamed "HttpOptions.ProxyOptions.*" values: they store
  // into the referenced proxy options when there is a reference.
  void ReadProxyHostname(const WideString& Value);
  void ReadProxyPort(int32_t Value);
  void ReadProxyUsername(const WideString& Value);
  void ReadProxyPassword(const WideString& Value);

protected:
  void AssignTo(TPersistent& Dest) const override;

private:
  TProxyOptions* FProxyOptions = nullptr;
};

class TSSLOptions : public TPersistent {
public:
  bool Enabled = false;
  WideString CA;
  WideString Cert;
  WideString Key;
  WideString Cipher;
  bool IgnoreServerCertificateValidity = false;
  bool IgnoreServerCertificateConstraints = false;
  bool IgnoreServerCertificateInsecurity = false;
  bool TrustServerCertificate = false;
  bool TrustSelfSignedCertificate = false;
  WideString WalletPath;
  WideString ServerCertDN;
  WideString ServerName;

  const char* ClassName() const override { return "TSSLOptions"; }
  bool Equals(const TSSLOptions* Other) const;  // all thirteen fields

protected:
  void AssignTo(TPersistent& Dest) const override;
};

class TSSHOptions : public TPersistent {
public:
  bool Enabled = false;
  WideString Hostname;
  int32_t Port = 0;
  WideString Username;
  WideString Password;
  WideString ClientKey;
  WideString ClientKeyPassword;
  WideString ServerKey;
  WideString Path;

  const char* ClassName() const override { return "TSSHOptions"; }

protected:
  void AssignTo(TPersistent& Dest) const override;
};

// ---------------------------------------------------------------------------
// The abstract transport

// IQbAsyncResult and AsyncCallback come from the runtime; the transports
// always pass a null result to the asynchronous callbacks.

class TNXVio;
using TNXVioNotifyEvent = std::function<void(TNXVio* Sender)>;

class TAsyncReceiveThread;

class TNXVio {
public:
  static constexpr int32_t ReadAheadSize = 32768;
  static constexpr int32_t DirectReadSize = 2048;  // reads this large bypass the buffer

  TNXVio();
  // Closes (exceptions discarded) and ends the receive thread. Descendants
  // close in their own destructors, where their overrides still apply.
  virtual ~TNXVio();
  TNXVio(const TNXVio&) = delete;
  TNXVio& operator=(const TNXVio&) = delete;

  virtual int32_t GetTimeout();
  virtual void SetTimeout(int32_t Value);
  virtual int32_t GetConnectionTimeout();
  virtual void SetConnectionTimeout(int32_t Value);
  virtual int32_t GetSendTimeout();
  virtual void SetSendTimeout(int32_t Value);
  virtual int32_t GetReceiveTimeout();
  virtual void SetReceiveTimeout(int32_t Value);
  virtual bool GetConnected();
  virtual int32_t GetAvailable();
  // Prepares a (re)connection: clears the closed flag, empties the read-ahead
  // buffer; answers False. Every concrete TryConnect/Connect calls it first.
  virtual bool TryConnect();
  virtual void Connect() = 0;
  virtual void Close();
  // One receive attempt into Buffer[Offset..Offset+Count).
  virtual int32_t ReadNoWait(TBytes& Buffer, int32_t Offset, int32_t Count) = 0;
  // One send attempt of Buffer[Offset..Offset+Count).
  virtual int32_t WriteNoWait(const TBytes& Buffer, int32_t Offset, int32_t Count) = 0;
  // Blocking read: Count bytes unless the stream ended or failed.
  virtual int32_t Read(TBytes& Buffer, int32_t Offset, int32_t Count);
  // Blocking write: Count bytes unless a failure stopped it.
  virtual int32_t Write(const TBytes& Buffer, int32_t Offset, int32_t Count);
  virtual bool WaitForData(int32_t Timeout);
  // Waits up to Timeout ms until at least Bytes are there, not only one: for
  // a wait whose answers are known to come in pieces of some size, so that
  // one wake-up takes several. 1 when they are (or the stream ended or
  // failed: the next read tells), 0 when the time ran out first, -1 where
  // the transport cannot (the caller waits as usual). Every other wait and
  // read still wakes for one byte.
  virtual int32_t WaitForBytes(int32_t /*Bytes*/, int32_t /*Timeout*/) { return -1; }
  // Takes the bytes that have come into the read-ahead buffer, behind those
  // still unread, without waiting: how many (0: none yet), or -1 where the
  // transport cannot, the buffer is full or the stream ended or failed (the
  // next read tells).
  int32_t ReadAheadNoWait();
  // Sends First and then Second as one write where the transport can (one
  // system call for a message's head and its body): the count sent (less
  // than both on a failure, LastError set), or -1 where it cannot (nothing
  // sent; the caller writes them one after the other).
  virtual int32_t WritePair(const uint8_t* /*First*/, int32_t /*FirstCount*/, const uint8_t* /*Second*/,
                            int32_t /*SecondCount*/) {
    return -1;
  }
  // Arms the receive thread: when data arrives it calls Callback, which is
  // expected to call EndReceive. Buffer must stay alive until then.
  virtual IQbAsyncResult* BeginReceive(TBytes& Buffer, int32_t Offset, int32_t Count,
                                       AsyncCallback Callback, void* State);
  virtual int32_t EndReceive(IQbAsyncResult* AsyncResult);

  void StopAsync();
  bool GetNonBlocking() const { return FNonBlocking; }
  void SetNonBlocking(bool Value);

  void SetOnClose(TNXVioNotifyEvent Handler);
  // The close handler installed now (a copy), so that a layer can chain it.
  TNXVioNotifyEvent GetOnClose();
  void SetOnAsyncReceive(TNXVioNotifyEvent Handler) { FOnAsyncReceive = std::move(Handler); }

  // The error slot is written by whichever thread last failed (a receive
  // thread and a sending thread may both be at work): it is read as a copy.
  WideString LastError() const;
  int32_t LastErrorCode() const { return FLastErrorCode.load(std::memory_order_relaxed); }
  bool HasLastError() const { return FHasLastError.load(std::memory_order_acquire); }

  // Read-ahead state, for tests and for layers that peek.
  int32_t BufferedCount() const { return FBuffered - FReadPos; }
  // The bytes read ahead and not handed out yet, in place (Count: how
  // many; none once closed), for a layer that takes whole messages from
  // them without a copy; TakeReadAhead hands Count of them out as Read
  // would. Only the next bytes of the stream are ever there.
  const uint8_t* PeekReadAhead(int32_t& Count) const {
    Count = IsClosedFlagSet() ? 0 : FBuffered - FReadPos;
    return FReadData + FReadPos;
  }
  void TakeReadAhead(int32_t Count) {
    FReadPos += std::clamp(Count, 0, FBuffered - FReadPos);
    if (FReadPos >= FBuffered) {
      FReadPos = 0;
      FBuffered = 0;
    }
  }

  // A point on the monotonic clock (milliseconds, MonotonicNowMs) after which
  // a receive or send attempt stops waiting: it answers 0 with LastErrorCode
  // ETIMEDOUT. 0 means no deadline. Set by the owner between operations.
  void SetDeadline(int64_t MonotonicMs) { FDeadline.store(MonotonicMs); }
  int64_t GetDeadline() const { return FDeadline.load(); }
  static int64_t MonotonicNowMs();
  // A time-out in seconds (0 or less: none) shortened to what is left until
  // Deadline (0: none), rounded up, at least 1.
  static int32_t SecondsWithin(int32_t Seconds, int64_t Deadline);

protected:
  virtual void BeforeClosing() {}
  virtual void InternalClose() {}
  // One receive attempt into Count bytes of plain memory at Data, for the
  // read-ahead buffer; answers what ReadNoWait would. Transports that receive
  // into memory directly override it together with ReceivesIntoMemory: their
  // read-ahead buffer is then memory that is never cleared (only the bytes a
  // receive wrote are ever read from it). The others are read through
  // ReadNoWait into a byte vector.
  virtual bool ReceivesIntoMemory() const { return false; }
  virtual int32_t ReadNoWaitInto(uint8_t* Data, int32_t Count);
  // What has come, into Count bytes at Data, without waiting: the count
  // (0: nothing yet), or -1 where the transport cannot or the stream ended
  // or failed. Only transports receiving into memory are asked.
  virtual int32_t ReadAvailableInto(uint8_t* /*Data*/, int32_t /*Count*/) { return -1; }
  void ClearLastError();
  void SetLastError(WideString Text, int32_t Code);
  // Raises SocketException with the error slot's text and code, or with
  // Fallback and code 0 when no text is set.
  [[noreturn]] void ThrowLastError(const char* Fallback) const;
  // Fires OnClose once: the handler is taken under the lock and cleared.
  void DoOnClose();
  bool IsClosedFlagSet() const { return FClosed.load(); }
  // Raises SocketException when [Offset, Offset+Count) is not inside Buffer.
  static void CheckRange(size_t Size, int32_t Offset, int32_t Count);

  std::atomic<int32_t> FLastErrorCode{0};
  std::atomic<int64_t> FDeadline{0};

private:
  mutable std::mutex FLastErrorLock;
  WideString FLastError;
  std::atomic<bool> FHasLastError{false};
  friend class TAsyncReceiveThread;
  void OnReceive(IQbAsyncResult* AsyncResult);
  void ReleaseFinishedReceiveThread();
  // Gives the receive thread its next callback and buffer, starting a new
  // thread when the old one has ended.
  void ArmReceiveThread(AsyncCallback Callback, TBytes* Buffer, int32_t Offset, int32_t Count);
  int32_t CopyFromReadAhead(TBytes& Buffer, int32_t& Offset, int32_t& Count);

  std::atomic<bool> FClosed{false};
  TNXVioNotifyEvent FOnClose;
  std::unique_ptr<TAsyncReceiveThread> FReceiveThread;
  std::atomic<bool> FNonBlocking{false};
  TNXVioNotifyEvent FOnAsyncReceive;
  std::recursive_mutex FLock;
  // Refills the read-ahead buffer with one receive attempt; answers the count.
  int32_t FillReadAhead();

  TBytes FReadBuffer;                      // the read-ahead buffer of ReadNoWait transports
  std::unique_ptr<uint8_t[]> FReadMemory;  // that of transports receiving into memory
  uint8_t* FReadData = nullptr;            // the one in use
  int32_t FBuffered = 0;
  int32_t FReadPos = 0;
  TBytes FEmptyBuffer;  // the receive buffer of non-blocking mode
};

// The thread behind BeginReceive and non-blocking mode: waits for its event,
// then for data on the transport, then calls the callback under its lock.
// Its stack is the platform's default thread stack (8 MiB here).
class TAsyncReceiveThread {
public:
  TAsyncReceiveThread(TNXVio* Transport, AsyncCallback Callback, TBytes* Buffer,
                      int32_t Offset, int32_t Count);
  ~TAsyncReceiveThread();  // marks terminated, signals, waits for the end
  // Starts running; the creator stores its reference first.
  void Start();

  void Restart(TNXVio* Transport, AsyncCallback Callback, TBytes* Buffer, int32_t Offset,
               int32_t Count);
  void Pause();
  void Terminate() { FTerminated = true; }
  void Signal() { FEvent.SetEvent(); }
  bool Terminated() const { return FTerminated; }
  bool Finished() const { return FFinished; }
  bool HasCallback();
  bool IsCurrentThread() const { return std::this_thread::get_id() == FThread.get_id(); }
  void WaitFor();

  TBytes* Buffer() const { return FBuffer; }
  int32_t Offset() const { return FOffset; }
  int32_t Count() const { return FCount; }

private:
  void Execute();

  std::recursive_mutex FLock;
  TEvent FEvent{true, false};  // manual reset
  TNXVio* FTransport;
  AsyncCallback FCallback;
  TBytes* FBuffer = nullptr;
  int32_t FOffset = 0;
  int32_t FCount = 0;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::thread FThread;
};

// ---------------------------------------------------------------------------
// Pluggable I/O handler and the transport over it

// The per-connection state a handler creates in Connect and gets back in
// every later call.
class TNXIOContext {
public:
  virtual ~TNXIOContext() = default;
};

class TNXIOHandler {
public:
  TNXIOHandler() = default;
  virtual ~TNXIOHandler() = default;
  TNXIOHandler(const TNXIOHandler&) = delete;
  TNXIOHandler& operator=(const TNXIOHandler&) = delete;

  virtual void SetIsSecure(TNXIOContext* Context, bool Value);
  virtual bool GetIsSecure(TNXIOContext* Context);
  virtual void Renegotiate(TNXIOContext* Context);
  virtual WideString GetHandlerType();
  virtual std::unique_ptr<TNXIOContext> Connect(const WideString& Server, int32_t Port,
                                                THttpOptions* HttpOptions,
                                                TProxyOptions* ProxyOptions,
                                                TSSLOptions* SSLOptions,
                                                TSSHOptions* SSHOptions,
                                                TIPVersion IPVersion) = 0;
  virtual void Disconnect(TNXIOContext* Context);
  virtual int32_t ReadNoWait(TNXIOContext* Context, TBytes& Buffer, int32_t Offset, int32_t Count);
  virtual int32_t Read(TNXIOContext* Context, TBytes& Buffer, int32_t Offset, int32_t Count);
  virtual int32_t Write(TNXIOContext* Context, const TBytes& Buffer, int32_t Offset, int32_t Count);
  virtual bool WaitForData(TNXIOContext* Context, int32_t Timeout);
  virtual int32_t GetTimeout(TNXIOContext* Context);
  virtual void SetTimeout(TNXIOContext* Context, int32_t Value);
  // The owner's deadline (TNXVio::SetDeadline), passed before each call: the
  // waits of the connection end there. Context is null for the connect about
  // to start. The default ignores it.
  virtual void SetDeadline(TNXIOContext* Context, int64_t MonotonicMs);

  void RegisterClient(const void* Client);
  void UnregisterClient(const void* Client);
  size_t ClientCount() const { return FClients.size(); }

private:
  std::vector<const void*> FClients;  // not owned
};

struct TNXIOHandlerUtils {
  static void RegisterClient(TNXIOHandler* Handler, const void* Client) { Handler->RegisterClient(Client); }
  static void UnregisterClient(TNXIOHandler* Handler, const void* Client) { Handler->UnregisterClient(Client); }
};

class TNXVioHandler : public TNXVio {
public:
  // The option objects given are copied; a missing one leaves the defaults.
  TNXVioHandler(const WideString& Hostname, int32_t Port, TNXIOHandler* IOHandler,
                const THttpOptions* HttpOptions, const TProxyOptions* ProxyOptions,
                const TSSLOptions* SSLOptions, const TSSHOptions* SSHOptions,
                TIPVersion IPVersion);
  ~TNXVioHandler() override;

  int32_t GetTimeout() override;
  void SetTimeout(int32_t Value) override;
  int32_t GetReceiveTimeout() override;
  void SetReceiveTimeout(int32_t Value) override;
  void Connect() override;
  void Close() override;
  int32_t ReadNoWait(TBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t WriteNoWait(const TBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Read(TBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(const TBytes& Buffer, int32_t Offset, int32_t Count) override;
  bool WaitForData(int32_t Timeout) override;
  IQbAsyncResult* BeginReceive(TBytes& Buffer, int32_t Offset, int32_t Count,
                               AsyncCallback Callback, void* State) override;
  int32_t EndReceive(IQbAsyncResult* AsyncResult) override;

  void Renegotiate();
  void SetIsSecure(bool Value);
  bool GetIsSecure();

  TNXIOContext* Context() const { return FContext.get(); }
  THttpOptions& HttpOptions() { return FHttpOptions; }
  TProxyOptions& ProxyOptions() { return FProxyOptions; }
  TSSLOptions& SSLOptions() { return FSSLOptions; }
  TSSHOptions& SSHOptions() { return FSSHOptions; }

private:
  TNXIOHandler* FHandler;  // not owned
  std::unique_ptr<TNXIOContext> FContext;
  WideString FHostname;
  int32_t FPort;
  int32_t FTimeout = 0;
  TIPVersion FIPVersion;
  THttpOptions FHttpOptions;
  TProxyOptions FProxyOptions;
  TSSLOptions FSSLOptions;
  TSSHOptions FSSHOptions;
};

}  // namespace ombrix
