// One connection of the HTTP client: plain TCP or TLS to one host and port,
// possibly through a proxy, read and written through the buffered web
// handler; the parameters that describe it (also the key of its pool), a
// stream over it, and the pool that lends finished connections again.
//
// TLS is made in one of two ways: through a pluggable I/O handler that the
// parameters carry (the driver's TLS handler), or through the security
// library's own TLS client when they carry none.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "http/NXHttp.h"
#include "transport/NXVio.h"

namespace ombrix {

class TQbSSLClient;
class TQbSSLSessionInfo;
class TQbConnectionPool;
class TQbCancellationToken;

// What a connection connects to; Equals tells whether two connections may
// come from one pool.
class TQbSecureConnectionParameters : public TPersistent {
public:
  TProxyOptions ProxyOptions;
  TSSLOptions SSLOptions;
  int32_t MinPoolSize = 0;
  int32_t MaxPoolSize = 100;
  int32_t ConnectionLifetime = 0;  // milliseconds after the connect; 0: no limit
  AnsiString ConnectionGroupName;
  AnsiString UserAgent;
  AnsiString BindAddress;
  AnsiString Hostname;
  int32_t Port = 0;
  TIPVersion IPVersion = TIPVersion::ivIPv4;
  int32_t ReadWriteTimeout = 0;  // seconds
  bool IsSecure = false;
  // Runs TLS when set (not owned); without it the security library's TLS
  // client does.
  TNXIOHandler* IOHandler = nullptr;

  const char* ClassName() const override { return "TQbSecureConnectionParameters"; }
  // The proxy, the pool limits, the group, the agent, the bind address, the
  // host, port, IP version, the secure flag and the TLS options (trust and
  // ignore switches, CA, client certificate and key, server name): a
  // connection verified under other TLS options is never lent.
  bool Equals(const TQbSecureConnectionParameters* other) const;

protected:
  void AssignTo(TPersistent& dest) const override;
};

class TQbSecureConnection : public TNXWebHandler {
public:
  TQbSecureConnection();
  ~TQbSecureConnection() override;
  const char* ClassName() const override { return "TQbSecureConnection"; }

  // Builds the transport (or the TLS client) for the parameters.
  void CreateVio(const TQbSecureConnectionParameters& parameters);
  // Runs over the given transport instead of a TCP connection of its own.
  void InitVio(const TQbSecureConnectionParameters& parameters, std::unique_ptr<TNXVio> transport);
  void Bind(const AnsiString& address);
  // Opens the connection; cancelling the token closes the transport.
  void Connect(TQbCancellationToken* token);
  // Closes once; a pooled connection goes back to its pool, which frees it.
  void Disconnect();
  // Closes at once from any thread; the pool is not touched.
  void Abort();
  bool CheckIsConnected();
  bool Connected() const { return FConnected.load(); }
  bool Closed() const { return FClosed.load(); }
  void TryReturnToPool();
  void SetReadWriteTimeout(int32_t seconds);
  // Where the waits of the connection end (monotonic clock; 0: none): set
  // by each request that takes the connection.
  void SetDeadline(int64_t monotonicMs);
  bool GetIsSecure();
  // True starts TLS on the open connection.
  void SetIsSecure(bool value);
  bool WaitForData(int32_t timeout) override;
  void Renegotiate();
  // Closes the transport now, whatever the state (the pool frees with it).
  void CloseTransport();
  // The addresses of the TCP connection (of the TLS client when there is
  // one); empty or 0 over any other transport.
  AnsiString LocalIP();
  int32_t LocalPort();
  AnsiString RemoteIP();
  int32_t RemotePort();
  // A socket option of the TCP connection (through the TLS client when
  // there is one); false over any other transport or when refused.
  bool SetSocketOption(int level, int name, int32_t value);

  using TNotifyEvent = std::function<void(TQbSecureConnection& sender)>;
  // Called when the channel closes (also when the peer closed it): kept by
  // the TLS client, else by the transport; dropped when neither exists yet.
  void SetAfterDisconnect(TNotifyEvent handler);
  TNotifyEvent GetAfterDisconnect() const;
  // Called when data arrives in the background (on the receiving thread);
  // a transport receives in the background exactly while one is set.
  void SetOnAsyncReceive(TNotifyEvent handler);
  // The TLS channel stays open after the peer's close_notify.
  bool GetDisableCloseSocketOnShutdownAlert() const { return FDisableCloseSocketOnShutdownAlert; }
  void SetDisableCloseSocketOnShutdownAlert(bool value);

  // Resumption of another connection's TLS session: null raises
  // seInvalidInputArgs, a connection without its TLS client
  // seConnectionNotSecure, a source without one
  // seSourceConnectionNotSecure. A source session that cannot come back (TLS
  // 1.3 without a ticket, an older one without an id from a client that
  // offered no tickets) is not taken.
  void AssignSession(const TQbSecureConnection* source);
  // The session for the next handshake (null: seInvalidInputArgs; without
  // a TLS client: seConnectionNotSecure).
  void AssignSession(const TQbSSLSessionInfo* info);
  // The TLS client's session; null without one.
  TQbSSLSessionInfo* GetSessionInfo() const;

  // Pool bookkeeping (the pool's own locks guard them).
  uint32_t ConnectTick = 0;
  int32_t PoolVersion = 0;
  TQbConnectionPool* Pool = nullptr;

  bool IsValid() override;
  [[noreturn]] void RaiseLastError() override;

protected:
  int32_t DirectWrite(const TBytes& buffer, int32_t offset, int32_t count) override;
  int32_t ReadNoWait(TBytes& buffer, int32_t offset, int32_t count) override;

private:
  void Setup(const TQbSecureConnectionParameters& parameters, std::unique_ptr<TNXVio> transport);

  std::recursive_mutex FLock;
  std::unique_ptr<TNXVio> FVio;
  std::unique_ptr<TQbSSLClient> FSSLClient;
  bool FIsSecure = false;
  bool FDisableCloseSocketOnShutdownAlert = false;
  TNotifyEvent FAfterDisconnect;
  TNotifyEvent FOnAsyncReceive;
  std::atomic<bool> FConnected{false};
  std::atomic<bool> FClosed{false};
};

// A connection seen as a stream (the connection is not owned).
class TQbSecureConnectionStream : public TStream {
public:
  explicit TQbSecureConnectionStream(TQbSecureConnection* connection);
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
  void SetSize(int64_t) override {}
  int64_t GetSize() override { return 0; }

private:
  TQbSecureConnection* FConnection;
};

// ---------------------------------------------------------------------------
// The pool: one per distinct parameter set, owned by the process-wide
// manager, whose validation thread checks the idle connections every 30 s.

class TQbConnectionPoolManager;

class TQbConnectionPool {
public:
  TQbConnectionPool(TQbConnectionPoolManager* manager, const TQbSecureConnectionParameters& parameters);
  ~TQbConnectionPool();
  TQbConnectionPool(const TQbConnectionPool&) = delete;
  TQbConnectionPool& operator=(const TQbConnectionPool&) = delete;

  // A lent connection (Pool set); waits while every slot is taken.
  TQbSecureConnection* GetConnection();
  // Takes a lent connection back: kept idle (true) or freed.
  bool PutConnection(TQbSecureConnection* connection);
  // One validation pass over the idle connections.
  void Validate();
  void Invalidate() { FInvalidationCount.fetch_add(1); }
  void Clear();
  int32_t GetTotalConnectionsCount();
  int32_t IdleCount();
  const TQbSecureConnectionParameters& Parameters() const { return FParameters; }
  TQbConnectionPoolManager* Manager() const { return FManager; }

private:
  friend class TQbConnectionPoolManager;
  friend class TQbValidateThread;
  bool IsLive(TQbSecureConnection* connection) const;
  bool CheckIsConnected(TQbSecureConnection* connection);
  // The oldest idle connection with a slot reserved for it, or null.
  TQbSecureConnection* TakeIdle(int32_t* stamp);
  void PutIdle(TQbSecureConnection* connection, int32_t stamp);
  bool Reserve();
  void FreeSlot();
  void FreeConnection(TQbSecureConnection* connection);

  TQbConnectionPoolManager* FManager;
  TQbSecureConnectionParameters FParameters;
  std::recursive_mutex FLock;
  int32_t FUserCount = 0;  // under the manager's lock
  std::vector<TQbSecureConnection*> FIdle;
  std::vector<int32_t> FStamps;
  int32_t FIdleCount = 0, FHead = 0, FTail = 0;
  int32_t FPutCounter = 0;
  int32_t FStampHistory[8] = {};
  int32_t FSurplus = 0;
  std::atomic<int32_t> FInvalidationCount{0};
  TEvent FSlotFreeEvent{true, true};
  std::recursive_mutex FIdleLock, FReservedLock, FCounterLock;
  int32_t FReservedCount = 0;
};

class TQbValidateThread;

// The manager of one configuration of the HTTP client.
class TQbConnectionPoolManager {
public:
  // secureClient: the configuration whose TLS runs through the security
  // library's client (else through the parameters' I/O handler).
  explicit TQbConnectionPoolManager(bool secureClient);
  ~TQbConnectionPoolManager();
  TQbConnectionPoolManager(const TQbConnectionPoolManager&) = delete;
  TQbConnectionPoolManager& operator=(const TQbConnectionPoolManager&) = delete;

  // The connection for the parameters from the configuration's pool.
  static TQbSecureConnection* GetConnection(const TQbSecureConnectionParameters& parameters);
  // Empties the configuration's manager, when there is one.
  static void Clear(bool secureClient);
  // The configuration's manager, or null (for tests).
  static TQbConnectionPoolManager* Current(bool secureClient);

  int32_t PoolCount();
  // Whether this manager serves requests whose TLS runs through the security
  // library's client.
  bool SecureClient() const { return FSecureClient; }
  // Runs one validation pass now (what the thread does every 30 s).
  void ValidateNow();

private:
  friend class TQbValidateThread;
  TQbConnectionPool* GetConnectionPool(const TQbSecureConnectionParameters& parameters);
  void ReleaseConnectionPool(TQbConnectionPool* pool);
  void InternalClear();
  // One pass; false when the thread was told to stop.
  bool ValidatePass(const std::atomic<bool>* terminated);

  bool FSecureClient;
  std::recursive_mutex FLock;
  std::vector<std::unique_ptr<TQbConnectionPool>> FPools;
  std::unique_ptr<TQbValidateThread> FValidateThread;
};

// Whether the pool registry of the configuration exists (between module
// start and stop).
bool PoolRegistryExists();
// Module start and stop of the pool registries: the stop destroys every
// manager and ends its validation thread.
void InitQbConnectionPools();
void FiniQbConnectionPools();

}  // namespace ombrix
