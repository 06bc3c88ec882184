// One HTTP connection: its transport or TLS client, connect and close, and
// the reads and writes of the buffered web handler.
#include "http/QbSecureConnection.h"

#include <cstring>

#include "runtime/CLRClasses.h"
#include "runtime/NXFunctionsTime.h"
#include "security/crypto/QbErrors.h"
#include "security/tls/QbHelloExtensions.h"
#include "security/tls/QbSSLClient.h"
#include "transport/NXVioTcp.h"

namespace ombrix {

// ---------------------------------------------------------------------------
// Parameters

bool TQbSecureConnectionParameters::Equals(const TQbSecureConnectionParameters* other) const {
  // ReadWriteTimeout takes no part in the comparison, since GetResponse sets it afresh on the
  // connection it takes. The password is compared exactly, while the host names ignore case.
  if (!other) return false;
  const TProxyOptions& a = ProxyOptions;
  const TProxyOptions& b = other->ProxyOptions;
  return SameHttpText(WideToUtf8(a.Hostname), WideToUtf8(b.Hostname)) && a.Port == b.Port && SameHttpText(WideToUtf8(a.Username), WideToUtf8(b.Username)) &&
         a.Password == b.Password && a.SocksVersion == b.SocksVersion &&
         MinPoolSize == other->MinPoolSize && MaxPoolSize == other->MaxPoolSize &&
         ConnectionLifetime == other->ConnectionLifetime &&
         SameHttpText(ConnectionGroupName, other->ConnectionGroupName) && SameHttpText(UserAgent, other->UserAgent) &&
         SameHttpText(BindAddress, other->BindAddress) && SameHttpText(Hostname, other->Hostname) &&
         Port == other->Port && IPVersion == other->IPVersion && IsSecure == other->IsSecure &&
         SSLOptions.Equals(&other->SSLOptions) && IOHandler == other->IOHandler;
}

void TQbSecureConnectionParameters::AssignTo(TPersistent& dest) const {
  auto* target = dynamic_cast<TQbSecureConnectionParameters*>(&dest);
  // A target of another type is left to the base class.
  if (!target) return TPersistent::AssignTo(dest);
  target->ProxyOptions.Assign(ProxyOptions);
  target->SSLOptions.Assign(SSLOptions);
  target->MinPoolSize = MinPoolSize;
  target->MaxPoolSize = MaxPoolSize;
  target->ConnectionLifetime = ConnectionLifetime;
  target->ConnectionGroupName = ConnectionGroupName;
  target->UserAgent = UserAgent;
  target->BindAddress = BindAddress;
  target->Hostname = Hostname;
  target->Port = Port;
  target->IPVersion = IPVersion;
  target->ReadWriteTimeout = ReadWriteTimeout;
  target->IsSecure = IsSecure;
  target->IOHandler = IOHandler;
}

// ---------------------------------------------------------------------------
// Connection

namespace {

constexpr const char* SAlreadyCreated = "Secure connection is already created";

// The client is only configured here, and Connect opens it later. If a certificate cannot be
// loaded and this throws, Setup has not stored a client yet.
std::unique_ptr<TQbSSLClient> MakeSSLClient(const TQbSecureConnectionParameters& p, bool disableCloseOnShutdown) {
  auto client = std::make_unique<TQbSSLClient>();
  client->SetHostName(Utf8ToWide(p.Hostname));
  client->SetPort(p.Port);
  client->SetIPVersion(p.IPVersion);
  // Arriving data is announced on the thread that received it.
  client->SetEventsCallMode(TQbEventCallMode::ecDirectly);
  client->DisableCloseSocketOnShutdownAlert = disableCloseOnShutdown;
  client->EditProxyOptions().Assign(p.ProxyOptions);
  const TSSLOptions& o = p.SSLOptions;
  TQbSSLSecurityOptions& s = client->EditSecurityOptions();
  // The server name is kept apart from the host name set above. Behind an HTTP proxy the host is
  // the proxy and this is the server inside the tunnel.
  s.ServerName = WideToUtf8(o.ServerName);
  s.ServerCertDN = WideToUtf8(o.ServerCertDN);
  s.IgnoreServerCertificateValidity = o.IgnoreServerCertificateValidity;
  s.IgnoreServerCertificateConstraints = o.IgnoreServerCertificateConstraints;
  s.IgnoreServerCertificateInsecurity = o.IgnoreServerCertificateInsecurity;
  s.TrustServerCertificate = o.TrustServerCertificate;
  s.TrustSelfSignedCertificate = o.TrustSelfSignedCertificate;
  if (!o.CA.empty()) client->LoadCACertificate(WideToUtf8(o.CA));
  // The key is used together with a certificate; a key given without one is ignored.
  if (!o.Cert.empty()) client->LoadClientCertificate(WideToUtf8(o.Cert), WideToUtf8(o.Key));
  return client;
}

}  // namespace

TQbSecureConnection::TQbSecureConnection() = default;

TQbSecureConnection::~TQbSecureConnection() {
  try {
    // A destructor must not let an exception out, so both steps swallow theirs and the members are
    // freed in any case.
    Disconnect();
  } catch (...) {
    // Closing a broken connection may fail; it is freed all the same.
  }
  // The notifications name this connection: they end before it does (the
  // client's own end closes its channel once more).
  try {
    if (FSSLClient) {
      FSSLClient->AfterDisconnect = nullptr;
      if (FOnAsyncReceive) FSSLClient->SetOnAsyncReceive(nullptr);
    } else if (FVio) {
      FVio->SetOnClose(nullptr);
      if (FOnAsyncReceive) {
        // Non-blocking mode is ended before the handler is removed, so that no receive notice is
        // still running in it.
        FVio->SetNonBlocking(false);
        FVio->SetOnAsyncReceive(nullptr);
      }
    }
  } catch (...) {
  }
  // The TLS client goes first: over a given transport, its read and write functions hold a bare
  // pointer to FVio and may still be called while it closes.
  FSSLClient.reset();
  FVio.reset();
}

// Which members are set tells the other methods what they deal with. FSSLClient alone is a TLS
// client with a TCP connection of its own, both together are TLS over a given transport, and FVio
// alone is a plain transport or a TNXVioHandler that does the TLS. A second call throws, so the
// kind does not change during the connection's life.
void TQbSecureConnection::Setup(const TQbSecureConnectionParameters& p, std::unique_ptr<TNXVio> transport) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (FVio || FSSLClient) throw Exception(SAlreadyCreated);
  FClosed = false;
  FIsSecure = p.IsSecure;
  const bool own = !transport;
  if (FIsSecure && p.IOHandler) {
    FVio = std::make_unique<TNXVioHandler>(Utf8ToWide(p.Hostname), p.Port, p.IOHandler, nullptr, &p.ProxyOptions,
                                           &p.SSLOptions, nullptr, p.IPVersion);
  } else if (FIsSecure) {
    FSSLClient = MakeSSLClient(p, FDisableCloseSocketOnShutdownAlert);
    if (transport) {
      // The TLS client reads and writes the given transport.
      FVio = std::move(transport);
      // The functions below keep this bare pointer, which stays good as long as FVio is not
      // replaced before the client ends.
      TNXVio* vio = FVio.get();
      FSSLClient->SetIOHandler(
          [vio](uint8_t* data, int32_t offset, int32_t count) {
            // The transport reads into a byte array, so the data passes through a temporary one
            // and only the bytes received are copied. Zero or a negative result is handed to the
            // client as it is.
            TBytes buffer(static_cast<size_t>(count));
            const int32_t n = vio->ReadNoWait(buffer, 0, count);
            if (n > 0) std::memcpy(data + offset, buffer.data(), static_cast<size_t>(n));
            return n;
          },
          [vio](const uint8_t* data, int32_t offset, int32_t count) {
            const TBytes buffer(data + offset, data + offset + count);
            // The client's write function returns no count, so a partial write can only be
            // reported by throwing.
            if (vio->Write(buffer, 0, count) < count) throw SocketException(vio->LastError(), vio->LastErrorCode());
          });
    }
  } else if (transport) {
    FVio = std::move(transport);
  } else {
    auto tcp = std::make_unique<TNXVioTcp>(&p.ProxyOptions, Utf8ToWide(p.UserAgent), Utf8ToWide(p.Hostname), p.Port,
                                           p.IPVersion);
    tcp->SetHopName(u"web server");
    FVio = std::move(tcp);
  }
  // This comes after the client or transport is made, because the timeout is stored in them and
  // not in the connection.
  SetReadWriteTimeout(p.ReadWriteTimeout);
  // The bind address concerns a connection still to be made here; a transport handed in is left as
  // its owner prepared it.
  if (own) Bind(p.BindAddress);
}

void TQbSecureConnection::CreateVio(const TQbSecureConnectionParameters& parameters) {
  Setup(parameters, nullptr);
}

void TQbSecureConnection::InitVio(const TQbSecureConnectionParameters& parameters,
                                  std::unique_ptr<TNXVio> transport) {
  // Setup takes a null transport as the order to make its own, so a null given by mistake must be
  // stopped here.
  if (!transport) throw Exception("Invalid input arguments");
  Setup(parameters, std::move(transport));
}

void TQbSecureConnection::Bind(const AnsiString& address) {
  if (address.empty()) return;
  // The TLS client makes its own TCP connection.
  if (FSSLClient && !FVio) FSSLClient->SetBindAddress(Utf8ToWide(address));
  else if (auto* tcp = dynamic_cast<TNXVioTcp*>(FVio.get())) tcp->SetBindAddress(Utf8ToWide(address));
}

namespace {
// Closes the connection when its cancellation token fires.
void AbortConnection(void* data) { static_cast<TQbSecureConnection*>(data)->Abort(); }
}  // namespace

void TQbSecureConnection::Connect(TQbCancellationToken* token) {
  ConnectTick = GetTickCount();
  // A cancel from another thread runs Abort, which closes the transport and so makes a blocked
  // connect fail. The registration holds a pointer to this connection and is removed on success
  // and on failure alike, or the token could later call a connection that is gone.
  const TMethod abort{&AbortConnection, this};
  if (token) token->Register(abort);
  try {
    // A TLS client with its own TCP connection connects itself. In the other cases, TLS over a
    // given transport included, it is the transport that is opened.
    if (FSSLClient && !FVio) FSSLClient->Connect(token);
    else if (FVio) FVio->Connect();
  } catch (...) {
    if (token) token->Unregister(abort);
    throw;
  }
  if (token) token->Unregister(abort);
  // The receive thread needs an open transport, so a handler that was set earlier is armed only
  // now. A TLS client announces its data by itself.
  if (FVio && !FSSLClient && FOnAsyncReceive) FVio->SetNonBlocking(true);
  FClosed = false;
  FConnected = true;
}

void TQbSecureConnection::CloseTransport() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  FClosed = true;
  FConnected = false;
  // The TLS client is closed before its transport, while what it writes on closing can still get
  // through.
  if (FSSLClient) FSSLClient->Disconnect();
  if (FVio) FVio->Close();
}

void TQbSecureConnection::Disconnect() {
  {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    // The exchange lets one caller through, so a second Disconnect, or one after Abort, does
    // nothing.
    if (FClosed.exchange(true)) return;
    FConnected = false;
  }
  // A pooled connection is marked invalid and handed back, and the pool decides what becomes of
  // it. The lock is already released here, so the pool is not called while it is held. Without a
  // pool registry the connection closes its own transport.
  if (Pool && PoolRegistryExists()) {
    TQbConnectionPool* pool = Pool;
    pool->Invalidate();
    pool->PutConnection(this);
    return;
  }
  CloseTransport();
}

// Meant for calls from another thread while a read, write or connect is blocked. Unlike Disconnect
// it goes to the transport directly and does not involve the pool.
void TQbSecureConnection::Abort() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (FClosed.exchange(true)) return;
  FConnected = false;
  // A TLS client is closed at its transport: another thread may be inside
  // it, and a close_notify written now would race with that thread.
  if (FVio) FVio->Close();
  else if (FSSLClient) FSSLClient->Disconnect();
}

bool TQbSecureConnection::IsValid() { return !FClosed && (FVio || FSSLClient); }

bool TQbSecureConnection::CheckIsConnected() {
  bool connected = false;
  if (!FClosed) {
    if (FSSLClient) connected = FSSLClient->Connected();
    else if (FVio) connected = FVio->GetConnected();
    // A peer that closed an idle connection has left an end of file to read.
    if (connected && FVio && !FSSLClient && Unread() == 0 && FVio->WaitForData(0)) connected = false;
  }
  // The result is also stored, so the check changes the connection's recorded state.
  FConnected = connected;
  return connected;
}

void TQbSecureConnection::TryReturnToPool() {
  if (Pool && PoolRegistryExists()) Pool->PutConnection(this);
}

void TQbSecureConnection::SetReadWriteTimeout(int32_t seconds) {
  // For the TLS client, zero or a negative timeout becomes 30 seconds, while the transport gets
  // the value unchanged. TLS over a given transport sets both.
  if (FSSLClient) FSSLClient->Timeout = seconds > 0 ? seconds : 30;
  if (FVio) FVio->SetTimeout(seconds);
}

void TQbSecureConnection::SetDeadline(int64_t monotonicMs) {
  if (FSSLClient) FSSLClient->Deadline = monotonicMs;
  if (FVio) FVio->SetDeadline(monotonicMs);
}

// FIsSecure says that the connection was made for TLS, and the result says whether TLS is on now.
// Between connecting and SetIsSecure(true) the two differ, and the tunnel request is sent in that
// time.
bool TQbSecureConnection::GetIsSecure() {
  if (!FIsSecure) return false;
  if (FSSLClient) return FSSLClient->GetIsSecure();
  auto* handler = dynamic_cast<TNXVioHandler*>(FVio.get());
  return handler && handler->GetIsSecure();
}

void TQbSecureConnection::SetIsSecure(bool value) {
  // On a connection set up without TLS the call has no effect, whichever value is given.
  if (!FIsSecure) return;
  if (FSSLClient) return FSSLClient->SetIsSecure(value);
  auto* handler = dynamic_cast<TNXVioHandler*>(FVio.get());
  if (!handler) throw EAssertionFailed("A secure connection without its TLS transport");
  handler->SetIsSecure(value);
}

void TQbSecureConnection::Renegotiate() {
  if (FSSLClient) FSSLClient->Renegotiate();
}

AnsiString TQbSecureConnection::LocalIP() {
  if (FSSLClient) return WideToUtf8(FSSLClient->LocalIP());
  // An address is known only for TCP; over another transport the result is empty, and the port
  // methods return 0.
  if (auto* tcp = dynamic_cast<TNXVioTcp*>(FVio.get())) return WideToUtf8(tcp->GetLocalIP());
  return AnsiString();
}

int32_t TQbSecureConnection::LocalPort() {
  if (FSSLClient) return FSSLClient->LocalPort();
  if (auto* tcp = dynamic_cast<TNXVioTcp*>(FVio.get())) return tcp->GetLocalPort();
  return 0;
}

AnsiString TQbSecureConnection::RemoteIP() {
  if (FSSLClient) return WideToUtf8(FSSLClient->RemoteIP());
  if (auto* tcp = dynamic_cast<TNXVioTcp*>(FVio.get())) return WideToUtf8(tcp->GetRemoteIP());
  return AnsiString();
}

int32_t TQbSecureConnection::RemotePort() {
  if (FSSLClient) return FSSLClient->RemotePort();
  if (auto* tcp = dynamic_cast<TNXVioTcp*>(FVio.get())) return tcp->GetRemotePort();
  return 0;
}

bool TQbSecureConnection::SetSocketOption(int level, int name, int32_t value) {
  if (FSSLClient) return FSSLClient->SetSocketOption(level, name, value);
  auto* tcp = dynamic_cast<TNXVioTcp*>(FVio.get());
  // The transport reports success as 0, which becomes true here. Without an open TCP connection
  // the option is refused.
  return tcp && tcp->GetConnected() && tcp->SetSocketOption(level, name, value) == 0;
}

void TQbSecureConnection::SetAfterDisconnect(TNotifyEvent handler) {
  // The handler is kept only when there is a client or a transport to attach it to, so it has to
  // be set after CreateVio or InitVio; an earlier call is lost.
  if (FSSLClient) {
    FAfterDisconnect = std::move(handler);
    if (FAfterDisconnect)
      FSSLClient->AfterDisconnect = [this, handler = FAfterDisconnect](TQbSSLClient&) { handler(*this); };
    else
      FSSLClient->AfterDisconnect = nullptr;
  } else if (FVio) {
    FAfterDisconnect = std::move(handler);
    if (FAfterDisconnect)
      FVio->SetOnClose([this, handler = FAfterDisconnect](TNXVio*) { handler(*this); });
    else
      FVio->SetOnClose(nullptr);
  }
}

TQbSecureConnection::TNotifyEvent TQbSecureConnection::GetAfterDisconnect() const {
  return FSSLClient || FVio ? FAfterDisconnect : TNotifyEvent();
}

void TQbSecureConnection::SetOnAsyncReceive(TNotifyEvent handler) {
  FOnAsyncReceive = std::move(handler);
  if (FSSLClient) {
    if (FOnAsyncReceive)
      FSSLClient->SetOnAsyncReceive([this, handler = FOnAsyncReceive](TQbSSLClient&) { handler(*this); });
    else
      FSSLClient->SetOnAsyncReceive(nullptr);
  } else if (FVio) {
    if (FOnAsyncReceive) {
      // The handler is in place before non-blocking mode starts the notices, so the first one
      // already finds it.
      FVio->SetOnAsyncReceive([this, handler = FOnAsyncReceive](TNXVio*) { handler(*this); });
      // The receive thread waits on an open transport only; Connect arms it.
      if (FVio->GetConnected()) FVio->SetNonBlocking(true);
    } else {
      // Stopping waits for a running notice before the handler goes.
      FVio->SetNonBlocking(false);
      FVio->SetOnAsyncReceive(nullptr);
    }
  }
}

void TQbSecureConnection::SetDisableCloseSocketOnShutdownAlert(bool value) {
  if (value == FDisableCloseSocketOnShutdownAlert) return;
  // The value is stored as well, so that a TLS client made later by Setup starts with it.
  FDisableCloseSocketOnShutdownAlert = value;
  if (FSSLClient) FSSLClient->DisableCloseSocketOnShutdownAlert = value;
}

void TQbSecureConnection::AssignSession(const TQbSecureConnection* source) {
  if (!source) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  if (!FSSLClient) RaiseQbError(TQbErrorCode::seConnectionNotSecure);
  if (!source->FSSLClient) RaiseQbError(TQbErrorCode::seSourceConnectionNotSecure);
  const TQbSSLSessionInfo* info = source->FSSLClient->GetSessionInfo();
  // A source that has no finished session is no error: nothing is assigned and the handshake is a
  // full one.
  if (!info || !info->Initialized()) return;
  // What makes a session resumable depends on the protocol: TLS 1.3 needs at least one ticket,
  // while earlier versions need the session ticket extension or a session id. A session with
  // neither is not passed on.
  const bool resumable =
      info->Protocol == TQbSSLProtocol::spTls13
          ? info->Tickets.Count() > 0
          : source->FSSLClient->HelloExtensions().Find<TTLSSessionTicketExtension>() || !info->SessionId.empty();
  if (resumable) FSSLClient->AssignSession(info);
}

void TQbSecureConnection::AssignSession(const TQbSSLSessionInfo* info) {
  if (!info) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  if (!FSSLClient) RaiseQbError(TQbErrorCode::seConnectionNotSecure);
  // The caller's session is passed on as it is, without the test for resumability made by the
  // other overload.
  FSSLClient->AssignSession(info);
}

TQbSSLSessionInfo* TQbSecureConnection::GetSessionInfo() const {
  return FSSLClient ? FSSLClient->GetSessionInfo() : nullptr;
}

// Either the whole count is written or an exception leaves, so callers need not handle a partial
// write. On a plain transport a recorded error raises even if the count is complete.
int32_t TQbSecureConnection::DirectWrite(const TBytes& buffer, int32_t offset, int32_t count) {
  if (FSSLClient) {
    const int32_t n = FSSLClient->Write(buffer.data(), offset, count);
    if (n < count) RaiseLastError();
    return n;
  }
  if (!FVio) throw EAssertionFailed("A connection without its transport");
  const int32_t n = FVio->Write(buffer, offset, count);
  if (FVio->LastErrorCode() != 0 || n < count) RaiseLastError();
  return n;
}

int32_t TQbSecureConnection::ReadNoWait(TBytes& buffer, int32_t offset, int32_t count) {
  // A closed connection reads as zero bytes and does not throw, so a reader sees the same as at
  // the end of the data.
  if (FClosed) return 0;
  if (FSSLClient) return FSSLClient->Receive(buffer.data(), offset, count);
  if (!FVio) throw EAssertionFailed("A connection without its transport");
  return FVio->ReadNoWait(buffer, offset, count);
}

bool TQbSecureConnection::WaitForData(int32_t timeout) {
  // The buffer of the web handler is asked first: bytes already taken from the transport would
  // otherwise go unnoticed while the transport itself is silent.
  if (TNXWebHandler::WaitForData(timeout)) return true;
  if (FClosed) return false;
  if (FSSLClient) return FSSLClient->WaitForData(timeout);
  return FVio && FVio->GetConnected() && FVio->WaitForData(timeout);
}

void TQbSecureConnection::RaiseLastError() {
  // The TLS client's own record of what failed (a copy: the client keeps it).
  if (FSSLClient)
    if (const Exception* failure = FSSLClient->GetLastException()) failure->Raise();
  if (FVio && !FVio->LastError().empty()) throw SocketException(FVio->LastError(), FVio->LastErrorCode());
  throw SocketException(
      "Error on data reading from the connection: \r\nAn existing connection was forcibly closed by the remote host");
}

// ---------------------------------------------------------------------------
// Stream

TQbSecureConnectionStream::TQbSecureConnectionStream(TQbSecureConnection* connection) : FConnection(connection) {
  if (!connection) throw ArgumentException("A connection stream needs a connection");
}

int32_t TQbSecureConnectionStream::Read(void* buffer, int32_t count) {
  if (count < 1) return 0;
  // The connection reads into a byte array, so the data takes a detour through one. Only the bytes
  // received are copied, and the rest of the caller's buffer stays as it was.
  TBytes bytes(static_cast<size_t>(count));
  const int32_t n = FConnection->Read(&bytes, 0, count);
  if (n > 0) std::memcpy(buffer, bytes.data(), static_cast<size_t>(n));
  return n;
}

int32_t TQbSecureConnectionStream::Write(const void* buffer, int32_t count) {
  if (count < 1) return 0;
  const auto* p = static_cast<const uint8_t*>(buffer);
  // A failure comes as an exception, so once Write returns the full count is reported.
  FConnection->Write(TBytes(p, p + count));
  return count;
}

}  // namespace ombrix
