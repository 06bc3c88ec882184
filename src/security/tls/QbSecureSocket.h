// A TLS connection on a byte channel. It starts plain (bytes pass through
// unchanged) and runs the handshake when switched to secure, the way a
// protocol that first talks in plain text upgrades its connection. Two
// channels: TSecureSocket over a transport (a TCP connection it makes itself,
// through the proxy options, or a transport handed in; its records are
// received by the transport's receive thread), and TSecureConnection over two
// callbacks of its owner (records are pulled on the caller's thread). Either
// end of TLS: the options' ConnectionEnd chooses the client or the server
// handshake.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "security/tls/QbSSLTypes.h"
#include "transport/NXVio.h"

namespace ombrix {

class TQbCancellationToken;
class TQbSecurityOptions;
class TSecureController;
struct THandshakeLayerClass;

using TQbNotifyEvent = std::function<void(void* sender)>;

class TCustomSecureConnection {
public:
  TCustomSecureConnection();
  virtual ~TCustomSecureConnection();
  TCustomSecureConnection(const TCustomSecureConnection&) = delete;
  TCustomSecureConnection& operator=(const TCustomSecureConnection&) = delete;

  // Copies the engine options (ConnectionEnd, suites, certificates and
  // callbacks); done before TLS starts.
  void SetOptions(const TQbSecurityOptions& options);
  TQbSecurityOptions& Options() { return *FOptions; }
  // The handshake layer TLS starts with. Unset: the client's for the client
  // end, the server's for the server end.
  void SetHandshakeLayerClass(const THandshakeLayerClass* layerClass) { FLayerClass = layerClass; }
  // Server end: whether StartTLS returns at once and the client's records
  // drive the handshake (the first write waits for its end).
  void SetDeferredStart(bool value);
  bool GetDeferredStart() const;
  // Over a transport: records are taken on the reading thread, when it
  // reads, instead of on the transport's receive thread (no thread hand-off
  // per reply). Set before TLS starts; an OnAsyncReceive handler keeps the
  // receive thread.
  void SetPullReceive(bool value) { FPullReceive = value; }

  bool GetIsSecure() const { return FIsSecure; }
  // True on an open channel runs the handshake before returning; before
  // Connect it is remembered and Connect starts TLS as its last step.
  // False only clears the flag: the controller stays, and bytes then pass
  // in plain text again.
  void SetIsSecure(bool value);

  // The count accepted (all of it).
  int32_t Send(const uint8_t* data, int32_t offset, int32_t count);
  // What is there now (secure: decrypted bytes, waiting up to the time-out
  // for a first one when records arrive on the receive thread).
  int32_t ReadNoWait(uint8_t* data, int32_t offset, int32_t count);
  // Count bytes unless a read answers 0 or the time-out passes.
  int32_t Read(uint8_t* data, int32_t offset, int32_t count);
  virtual bool WaitForData(int32_t timeoutMs);
  // Raises seConnectionNotSecure when not connected or not secure.
  void QueueRenegotiate();
  // close_notify when secure; failures are swallowed.
  virtual void Shutdown();
  // The last failure (a copy kept here); null when the last call succeeded.
  virtual const Exception* GetLastException();
  // The running session; null without TLS.
  TQbSSLSessionInfo* GetSessionInfo();
  virtual int32_t GetAvailable();
  virtual bool GetHasData();
  // Seconds; 0 means without limit.
  virtual void SetTimeout(int32_t seconds);
  int32_t GetTimeout() const { return FTimeout; }
  // Called when decrypted data arrived (on the receive thread).
  virtual void SetOnAsyncReceive(TQbNotifyEvent event);
  virtual TQbNotifyEvent GetOnClose() = 0;
  virtual void SetOnClose(TQbNotifyEvent event) = 0;
  virtual bool GetConnected() = 0;
  virtual void Connect(TQbCancellationToken* token = nullptr) = 0;
  virtual void Close() = 0;

  TSecureController* Controller() const { return FController.get(); }

protected:
  // Starts TLS (or restarts it on an existing controller).
  virtual void SetSecure();
  virtual std::unique_ptr<TSecureController> CreateSecureController(const THandshakeLayerClass* layerClass) = 0;
  virtual void SendDataToRemote(const uint8_t* data, int32_t offset, int32_t count) = 0;
  virtual void DoCloseEvent() = 0;
  virtual int32_t ReceiveDataFromRemote(uint8_t* data, int32_t offset, int32_t count) = 0;

  void FreeLastException();
  void KeepLastException(const Exception& e);
  void KeepLastException(std::unique_ptr<Exception> e);
  bool HasLastException();
  void FreeController();

  std::unique_ptr<TQbSecurityOptions> FOptions;
  std::unique_ptr<TSecureController> FController;
  TQbNotifyEvent FOnAsyncReceive;
  bool FIsSecure = false;
  bool FPullReceive = false;
  int32_t FTimeout = 2147483647;

private:
  std::mutex FLastExceptionLock;
  std::unique_ptr<Exception> FLastException;
  const THandshakeLayerClass* FLayerClass = nullptr;
};

// The HTTP tunnel's transport, installed by the HTTP module.
using TSecureSocketTunnelFactory = std::function<std::unique_ptr<TNXVio>(
    const THttpOptions& HttpOptions, const TProxyOptions* ProxyOptions, const WideString& Host, int32_t Port,
    TIPVersion IPVersion)>;

// Closes a transport when a token is cancelled while a connect or a
// handshake waits on it: Enter before the wait, Leave after it (also when
// it failed). A cancel that has taken the callback runs it even after
// Leave's unregistering, so Leave waits for that run to end: the closer and
// the transport may go right after it.
class TConnectCloser {
public:
  TConnectCloser(TNXVio* vio, TQbCancellationToken* token) : FVio(vio), FToken(vio ? token : nullptr) {}
  TConnectCloser(const TConnectCloser&) = delete;
  TConnectCloser& operator=(const TConnectCloser&) = delete;
  void Enter();
  void Leave();

private:
  void Cancel();
  TNXVio* FVio;
  TQbCancellationToken* FToken;
  std::mutex FLock;
  std::condition_variable FEnded;
  bool FDone = false;
};

// Over a transport; with TLS the transport's receive thread takes the records.
class TSecureSocket : public TCustomSecureConnection {
public:
  // A TCP transport to host:port through the proxy options (either may be
  // null). HTTP options that are enabled name the HTTP tunnel; without its
  // factory they raise SocketException.
  TSecureSocket(const THttpOptions* httpOptions, const TProxyOptions* proxyOptions, const WideString& userAgent,
                const WideString& hostName, int32_t port, TIPVersion ipVersion);
  // Over a transport that is already open (an accepted connection, say);
  // ownsVio: it is freed with the socket.
  TSecureSocket(TNXVio* vio, bool ownsVio);
  ~TSecureSocket() override;
  static void SetHttpTunnelFactory(TSecureSocketTunnelFactory factory);

  void Connect(TQbCancellationToken* token = nullptr) override;
  void Close() override;
  bool WaitForData(int32_t timeoutMs) override;
  void Shutdown() override;
  const Exception* GetLastException() override;
  int32_t GetAvailable() override;
  bool GetHasData() override;
  bool GetConnected() override;
  void SetTimeout(int32_t seconds) override;
  void SetOnAsyncReceive(TQbNotifyEvent event) override;
  TQbNotifyEvent GetOnClose() override { return FOnClose; }
  void SetOnClose(TQbNotifyEvent event) override;

  // The local address a TCP transport's connect is made from (any free
  // port); nothing for an empty address or another transport.
  void Bind(const WideString& address);
  // Forwarded to a TCP transport; false, empty or 0 for any other.
  bool SetSocketOption(int level, int name, int32_t value);
  WideString GetLocalIP();
  int32_t GetLocalPort();
  WideString GetRemoteIP();
  int32_t GetRemotePort();

  TNXVio* Vio() const { return FVio; }

protected:
  void SetSecure() override;
  std::unique_ptr<TSecureController> CreateSecureController(const THandshakeLayerClass* layerClass) override;
  void SendDataToRemote(const uint8_t* data, int32_t offset, int32_t count) override;
  void DoCloseEvent() override;
  int32_t ReceiveDataFromRemote(uint8_t* data, int32_t offset, int32_t count) override;

private:
  bool Pulling() const { return FPullReceive && !FOnAsyncReceive; }

  TNXVio* FVio;
  bool FOwnsVio;
  TQbNotifyEvent FOnClose;
  TBytes FReceiveBytes;  // the transport's receives, reused
};

// Over two callbacks of the owner; records are pulled on the caller's thread.
class TSecureConnection : public TCustomSecureConnection {
public:
  TSecureConnection();
  ~TSecureConnection() override;

  // Writes every byte of data[offset, offset + count) or raises.
  std::function<void(const uint8_t* data, int32_t offset, int32_t count)> OnSendDataToTarget;
  // Reads up to count bytes into data + offset; 0 or less: the channel ended.
  std::function<int32_t(uint8_t* data, int32_t offset, int32_t count)> OnReceiveDataFromSource;

  void Connect(TQbCancellationToken* token = nullptr) override;
  void Close() override;
  bool GetConnected() override { return FConnected; }
  TQbNotifyEvent GetOnClose() override { return FOnClose; }
  void SetOnClose(TQbNotifyEvent event) override { FOnClose = std::move(event); }

protected:
  void SetSecure() override;
  std::unique_ptr<TSecureController> CreateSecureController(const THandshakeLayerClass* layerClass) override;
  void SendDataToRemote(const uint8_t* data, int32_t offset, int32_t count) override;
  void DoCloseEvent() override;
  int32_t ReceiveDataFromRemote(uint8_t* data, int32_t offset, int32_t count) override;

private:
  TQbNotifyEvent FOnClose;
  bool FConnected = false;
  bool FCloseNotified = false;
};

}  // namespace ombrix
