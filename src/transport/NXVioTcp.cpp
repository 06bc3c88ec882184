#include "transport/NXVioTcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <climits>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/NXBase64.h"
#include "runtime/NXConvert.h"
#include "runtime/NXSpanReader.h"
#include "transport/NXVioSecrets.h"

namespace ombrix {

namespace {

constexpr const char* SSocketNotConnected = "Socket not connected";
constexpr const char* SUnknownSocketError = "Unknown socket error";
constexpr const char* SSocketWasAborted = "Socket was aborted";
constexpr const char16_t* SUnknownHost = u"Unknown host '%s'.\r\nSocket Error Code: %d($%X)";
constexpr const char16_t* SCannotCreateSocket =
    u"Cannot create TCP/IP socket:\r\n%s.\r\nSocket Error Code: %d($%X)";
constexpr const char16_t* SCannotConnect =
    u"Cannot connect to server on host '%s':\r\n%s.\r\nSocket Error Code: %d($%X)";
constexpr const char16_t* SCannotBind = u"Cannot bind to address '%s':\r\n%s.\r\nSocket Error Code: %d($%X)";
constexpr const char16_t* SConnectTimedOut = u"Cannot connect to server on host '%s': Connection timed out";
// The line a failed connect adds after its error: which host and port were
// tried, and what they are (a proxy on the way to the next hop).
constexpr const char16_t* STriedHop = u"tried %s port %d (the %s)";
constexpr const char16_t* STriedProxy = u"tried %s port %d (the proxy, on the way to the %s)";
constexpr const char16_t* SErrorOnReading =
    u"Error on data reading from the connection:\r\n%s.\r\nSocket Error Code: %d($%X)";
constexpr const char16_t* SErrorOnWriting =
    u"Error on data writing to the connection:\r\n%s.\r\nSocket Error Code: %d($%X)";
constexpr const char* SWriteInvalidSocket = "Error on data writing to the connection: Invalid socket";
constexpr const char16_t* SErrorOnOptions =
    u"Error on retrieving socket options:\r\n%s.\r\nSocket Error Code: %d($%X)";
constexpr const char16_t* SSocketErrorCode = u"Socket error.\r\nSocket Error Code = %d($%X)";

constexpr const char* SSocksAccessDenied = "Socks access denied";
constexpr const char16_t* SSocksAccessDeniedCode = u"Socks access denied [%d]";
constexpr const char16_t* SUnknownSocksAddressType = u"Unknown Socks address type [%d]";
constexpr const char* SHttpResponseTooLarge = "HTTP response is too large";
constexpr const char16_t* SUnknownHttpVersion = u"Unknown HTTP version: %s";
constexpr const char16_t* SHttpError = u"HTTP error: %s";
// What a proxy's refusal of CONNECT asks of the user.
constexpr const char16_t* SProxyWantsCredentials =
    u"the proxy wants a user name and password: give them as Proxy User Name and Proxy Password";
constexpr const char16_t* SProxyRefusedCredentials =
    u"the proxy refused the user name and password given as Proxy User Name and Proxy Password";
// Outside values that would change the request's meaning are refused.
constexpr const char16_t* SProxyValueInvalid =
    u"The proxy %s contains a line break or another control character";
constexpr const char16_t* SSocksValueTooLong =
    u"Socks %s is too long: %d bytes, at most 255 are allowed";
constexpr const char* SProxyClosed = "The proxy server closed the connection";

// ---- A proxy's 407 answer to CONNECT

// A body longer than this is not read off: the next request goes out on a
// new connection instead.
constexpr int64_t MaxDiscardedBody = 64 * 1024;

bool IsProxyChallenge(const WideString& Response) {
  const WideString version = Response.substr(0, 9);
  if (version != u"HTTP/1.1 " && version != u"HTTP/1.0 ") return false;
  return Response.compare(9, 3, u"407") == 0 && (Response.size() == 12 || Response[12] == u' ');
}

using valuetext::SameTextAscii;
using valuetext::TrimView;

// The items of a comma-separated header value; commas inside quoted strings
// do not separate.
std::vector<std::string_view> ListItems(std::string_view Value) {
  std::vector<std::string_view> items;
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i <= Value.size(); ++i) {
    if (i == Value.size() || (Value[i] == ',' && !quoted)) {
      std::string_view item = TrimView(Value.substr(start, i - start));
      if (!item.empty()) items.push_back(item);
      start = i + 1;
    } else if (quoted && Value[i] == '\\') {
      ++i;
    } else if (Value[i] == '"') {
      quoted = !quoted;
    }
  }
  return items;
}

// The scheme when the item of a "Proxy-Authenticate" value starts a
// challenge ("Basic realm=..." or a bare "Basic"), empty when it is a
// parameter of the challenge before it ("realm=...").
std::string_view ChallengeScheme(std::string_view Item) {
  size_t end = 0;
  while (end < Item.size() && Item[end] != ' ' && Item[end] != '\t' && Item[end] != '=') ++end;
  size_t next = end;
  while (next < Item.size() && (Item[next] == ' ' || Item[next] == '\t')) ++next;
  if (end == 0 || (next < Item.size() && Item[next] == '=')) return {};
  return Item.substr(0, end);
}

struct TProxyChallenge {
  bool Basic = false;     // one of the challenges is of the Basic scheme
  bool Reusable = false;  // the proxy keeps the connection and the body has a known, small length
  int64_t BodyLength = 0;
};

// Reads the header lines of a 407 head (status line first, lines separated
// by CR LF; a line starting with a blank continues the one before).
TProxyChallenge ReadProxyChallenge(std::string_view Head) {
  std::vector<std::pair<std::string_view, std::string>> fields;
  size_t pos = Head.find("\r\n");
  while (pos != std::string_view::npos) {
    const size_t start = pos + 2;
    pos = Head.find("\r\n", start);
    std::string_view line = Head.substr(start, pos == std::string_view::npos ? pos : pos - start);
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      if (!fields.empty()) fields.back().second.append(" ").append(TrimView(line));
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    fields.emplace_back(TrimView(line.substr(0, colon)), std::string(TrimView(line.substr(colon + 1))));
  }

  TProxyChallenge result;
  bool http11 = Head.substr(0, 9) == "HTTP/1.1 ";
  bool keepAlive = http11, close = false, lengthKnown = false, lengthBad = false;
  for (const auto& [name, value] : fields) {
    if (SameTextAscii(name, "Proxy-Authenticate")) {
      for (std::string_view item : ListItems(value))
        if (SameTextAscii(ChallengeScheme(item), "Basic")) result.Basic = true;
    } else if (SameTextAscii(name, "Connection") || SameTextAscii(name, "Proxy-Connection")) {
      for (std::string_view item : ListItems(value)) {
        if (SameTextAscii(item, "close")) close = true;
        if (SameTextAscii(item, "keep-alive")) keepAlive = true;
      }
    } else if (SameTextAscii(name, "Transfer-Encoding")) {
      lengthBad = true;  // a chunked body is not read here
    } else if (SameTextAscii(name, "Content-Length")) {
      int64_t length = 0;
      bool digits = !value.empty() && value.size() <= 18;
      for (char c : value) {
        if (c < '0' || c > '9') digits = false;
        else length = length * 10 + (c - '0');
      }
      if (!digits || (lengthKnown && length != result.BodyLength)) lengthBad = true;
      lengthKnown = true;
      result.BodyLength = length;
    }
  }
  result.Reusable = keepAlive && !close && lengthKnown && !lengthBad &&
                    result.BodyLength <= MaxDiscardedBody;
  return result;
}

constexpr int64_t ConnectPollSliceMs = 50;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool HasControlChar(std::u16string_view s) {
  for (char16_t c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

void AppendBytes(TBytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

WideString Trimmed(const WideString& s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] <= u' ') ++b;
  while (e > b && s[e - 1] <= u' ') --e;
  return s.substr(b, e - b);
}

void PutPort(TBytes& out, int32_t Port) {
  out.push_back(static_cast<uint8_t>((Port >> 8) & 0xFF));
  out.push_back(static_cast<uint8_t>(Port & 0xFF));
}

// A connect that watches Aborted: non-blocking connect, then poll in short
// slices until it completes, fails, is aborted or (Deadline, a point on the
// monotonic clock, not 0) runs out of time. Answers 0, or the error number
// (ECANCELED when aborted; ETIMEDOUT with TimedOut set at the deadline).
int ConnectWatchingAbort(int Socket, const sockaddr* Addr, socklen_t Length,
                         std::atomic<bool>& Aborted, int64_t Deadline, bool& TimedOut) {
  int flags = ::fcntl(Socket, F_GETFL, 0);
  if (flags < 0 || ::fcntl(Socket, F_SETFL, flags | O_NONBLOCK) < 0) {
    // Without non-blocking mode, connect plainly.
    return ::connect(Socket, Addr, Length) == 0 ? 0 : errno;
  }
  int err = 0;
  if (::connect(Socket, Addr, Length) != 0) {
    err = errno;
    if (err == EINPROGRESS || err == EINTR) {
      err = 0;
      for (;;) {
        if (Aborted.load()) {
          err = ECANCELED;
          break;
        }
        int64_t slice = ConnectPollSliceMs;
        if (Deadline != 0) {
          const int64_t left = Deadline - TNXVio::MonotonicNowMs();
          if (left <= 0) {
            TimedOut = true;
            err = ETIMEDOUT;
            break;
          }
          slice = std::min(slice, left);
        }
        pollfd p{};
        p.fd = Socket;
        p.events = POLLOUT;
        int rc = ::poll(&p, 1, static_cast<int>(slice));
        if (rc < 0) {
          if (errno == EINTR) continue;
          err = errno;
          break;
        }
        if (rc == 0) continue;
        int soErr = 0;
        socklen_t len = sizeof(soErr);
        if (::getsockopt(Socket, SOL_SOCKET, SO_ERROR, &soErr, &len) != 0) soErr = errno;
        err = soErr;
        break;
      }
    }
  }
  ::fcntl(Socket, F_SETFL, flags);
  return err;
}

}  // namespace

// ---------------------------------------------------------------------------
// The connector: one timed connect on a thread of its own. Ownership is
// shared between the transport, the thread and the list of connector
// threads, so an abandoned connector lives until its thread is joined.

struct TConnector {
  std::mutex Lock;             // taken before the transport's socket lock
  TNXVioTcp* Transport = nullptr;  // cleared on hand-over or when abandoned
  std::atomic<bool> Aborted{false};
  WideString Host;
  int32_t Port = 0;
  TIPVersion IPVersion = TIPVersion::ivIPv4;
  bool ClientMode = true;
  WideString LocalAddress;  // a client's own end, when set
  int Socket = -1;  // only the connector thread closes it
  std::atomic<bool> Done{false};  // set as the thread's last step
};

void ConnectorExecute(const std::shared_ptr<TConnector>& c);

namespace {

// Connector threads are joined, never detached: a thread still running the
// library's code when the application unloads the library would crash the
// process. Finished threads are joined when the next one starts, the rest by
// an exit handler, which runs when the library is unloaded (dlclose) or the
// process exits; those still connecting are told to give up first. The list
// lives on the heap and is never freed, so it outlives the static objects.
struct TConnectorThreads {
  std::mutex Lock;
  std::vector<std::pair<std::shared_ptr<TConnector>, std::thread>> Threads;
};

void JoinConnectorThreads();

TConnectorThreads& ConnectorThreads() {
  static TConnectorThreads* threads = [] {
    auto* t = new TConnectorThreads;
    std::atexit(JoinConnectorThreads);
    return t;
  }();
  return *threads;
}

void StartConnectorThread(const std::shared_ptr<TConnector>& c) {
  std::vector<std::thread> finished;
  TConnectorThreads& all = ConnectorThreads();
  {
    std::lock_guard<std::mutex> g(all.Lock);
    for (auto& [connector, thread] : all.Threads)
      if (connector->Done.load()) finished.push_back(std::move(thread));
    std::erase_if(all.Threads, [](const auto& entry) { return !entry.second.joinable(); });
    all.Threads.emplace_back(c, std::thread([c] { ConnectorExecute(c); }));
  }
  for (std::thread& t : finished) t.join();
}

void JoinConnectorThreads() {
  std::vector<std::pair<std::shared_ptr<TConnector>, std::thread>> threads;
  {
    TConnectorThreads& all = ConnectorThreads();
    std::lock_guard<std::mutex> g(all.Lock);
    threads.swap(all.Threads);
  }
  for (auto& [c, t] : threads) {
    c->Aborted = true;  // a connect still running gives up at its next poll
    t.join();
  }
}

}  // namespace

void ConnectorExecute(const std::shared_ptr<TConnector>& c) {
  std::unique_ptr<TNXSockAddr> addr;
  WideString message;
  int32_t code = 0;
  try {
    TNXVioTcp::InternalConnect(c->Host, c->Port, c->IPVersion, c->ClientMode, c->Aborted, c->Socket,
                               addr, message, code, c->LocalAddress);
  } catch (const Exception& e) {
    message = e.Message();
  } catch (const std::exception& e) {
    message = Utf8ToWide(e.what());
  }
  std::lock_guard<std::mutex> g(c->Lock);
  TNXVioTcp* t = c->Transport;
  if (t && !c->Aborted.load()) {
    {
      std::lock_guard<std::recursive_mutex> sg(t->FSocketLock);
      if (t->FAborted.load()) {
        // The transport was closed while we connected: publish nothing.
        CloseSocketHandle(c->Socket);
        t->SetLastError(Utf8ToWide(SSocketWasAborted), 0);
      } else {
        t->FSocket = c->Socket;
        t->FRemoteAddr = std::move(addr);
        t->SetLastError(message, code);
      }
      c->Socket = -1;
    }
    t->FConnectEvent.SetEvent();
    c->Transport = nullptr;
  } else if (c->Socket != -1) {
    CloseSocketHandle(c->Socket);
    c->Socket = -1;
  }
  c->Done = true;
}

// ---------------------------------------------------------------------------
// TNXVioTcp

TNXVioTcp::TNXVioTcp() = default;

TNXVioTcp::TNXVioTcp(const TProxyOptions* ProxyOptions, const WideString& UserAgent,
                     const WideString& Host, int32_t Port, TIPVersion IPVersion)
    : TNXVioSocket(Host, Port, IPVersion), FUserAgent(UserAgent) {
  if (ProxyOptions) FProxyOptions.Assign(*ProxyOptions);
}

TNXVioTcp::~TNXVioTcp() {
  CloseConnector();
  try {
    Close();
  } catch (...) {
  }
  CloseSocket();
}

namespace {

// Binds a client's socket to a local address of the socket's family (any
// free port); false with the error text when the address is unknown, of the
// other family, or cannot be bound.
bool BindLocalEnd(int Socket, int Family, const WideString& Address, WideString& ErrorMessage, int32_t& ErrorCode) {
  auto local = ResolveHostAddress(Address, Family == AF_INET6 ? TIPVersion::ivIPv6 : TIPVersion::ivIPv4);
  if (!local || local->Family != Family) {
    ErrorCode = local ? EAFNOSUPPORT : GetSocketError();
    ErrorMessage = Format(SCannotBind, {Address, SysErrorMessage(ErrorCode), ErrorCode, ErrorCode});
    return false;
  }
  if (::bind(Socket, reinterpret_cast<const sockaddr*>(&local->Address.Addr), local->Address.Length) == 0) return true;
  ErrorCode = GetSocketError();
  ErrorMessage = Format(SCannotBind, {Address, SysErrorMessage(ErrorCode), ErrorCode, ErrorCode});
  return false;
}

}  // namespace

int32_t TNXVioTcp::ConnectWaitTime(int32_t ConnectionTimeoutSeconds) {
  int64_t ms = int64_t(ConnectionTimeoutSeconds) * 1000;
  return ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms);
}

namespace {

// A host given as an address of the IP version asked for: resolving it needs
// no name service, so nothing but the connect itself can take time.
bool IsAddressLiteral(const WideString& Host, TIPVersion IPVersion) {
  if (IPVersion == TIPVersion::ivIPv4) return ParseIPv4Address(Host) != -1;
  const std::string host = WideToUtf8(Host);
  in6_addr a6{};
  return host.find('\0') == std::string::npos && ::inet_pton(AF_INET6, host.c_str(), &a6) == 1 &&
         !IN6_IS_ADDR_UNSPECIFIED(&a6);
}

// The connect (or, not in client mode, the bind) of InternalConnect, given up
// at Deadline (0: none) with TimedOut set and no error text.
bool ConnectUntil(const WideString& Host, int32_t Port, TIPVersion IPVersion, bool ClientMode,
                  std::atomic<bool>& Aborted, int& Socket, std::unique_ptr<TNXSockAddr>& SockAddr,
                  WideString& ErrorMessage, int32_t& ErrorCode, const WideString& LocalAddress,
                  int64_t Deadline, bool& TimedOut) {
  bool result = false;
  auto addr = ResolveHostAddress(Host, IPVersion);
  if (!addr) {
    ErrorCode = GetSocketError();
    ErrorMessage = Format(SUnknownHost, {Host, ErrorCode, ErrorCode});
    return false;
  }
  if (Aborted.load()) {
    if (ErrorMessage.empty()) ErrorMessage = Utf8ToWide(SSocketWasAborted);
    return false;
  }
  if (Socket == -1) {
    Socket = CreateStreamSocket(addr->Family, SOCK_STREAM, IPPROTO_TCP);
    if (Socket == -1) {
      ErrorCode = GetSocketError();
      ErrorMessage = Format(SCannotCreateSocket, {SysErrorMessage(ErrorCode), ErrorCode, ErrorCode});
      return false;
    }
    SetKeepAlive(Socket, true);
  }
  if (!Aborted.load()) {
    uint16_t port = htons(static_cast<uint16_t>(Port));
    if (addr->Family == AF_INET6)
      reinterpret_cast<sockaddr_in6*>(&addr->Address.Addr)->sin6_port = port;
    else
      reinterpret_cast<sockaddr_in*>(&addr->Address.Addr)->sin_port = port;
    const sockaddr* sa = reinterpret_cast<const sockaddr*>(&addr->Address.Addr);
    if (ClientMode && !LocalAddress.empty() &&
        !BindLocalEnd(Socket, addr->Family, LocalAddress, ErrorMessage, ErrorCode)) {
      // Nothing to connect from: the error is the bind's.
    } else if (ClientMode) {
      int err = ConnectWatchingAbort(Socket, sa, addr->Address.Length, Aborted, Deadline, TimedOut);
      if (err == 0)
        result = true;
      else if (err != ECANCELED && !TimedOut) {
        ErrorCode = err;
        ErrorMessage = Format(SCannotConnect, {Host, SysErrorMessage(err), err, err});
      }
    } else {
      int one = 1;
      ::setsockopt(Socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
      if (::bind(Socket, sa, addr->Address.Length) == 0)
        result = true;
      else {
        ErrorCode = GetSocketError();
        ErrorMessage = Format(SCannotBind, {Host, SysErrorMessage(ErrorCode), ErrorCode, ErrorCode});
      }
    }
  }
  if (!result || Aborted.load()) {
    CloseSocketHandle(Socket);
    Socket = -1;
    if (Aborted.load()) {
      if (ErrorMessage.empty()) ErrorMessage = Utf8ToWide(SSocketWasAborted);
      return false;
    }
    return false;
  }
  SockAddr = std::make_unique<TNXSockAddr>(addr->Address);
  return true;
}

}  // namespace

bool TNXVioTcp::InternalConnect(const WideString& Host, int32_t Port, TIPVersion IPVersion,
                                bool ClientMode, std::atomic<bool>& Aborted, int& Socket,
                                std::unique_ptr<TNXSockAddr>& SockAddr, WideString& ErrorMessage,
                                int32_t& ErrorCode, const WideString& LocalAddress) {
  bool timedOut = false;
  return ConnectUntil(Host, Port, IPVersion, ClientMode, Aborted, Socket, SockAddr, ErrorMessage,
                      ErrorCode, LocalAddress, 0, timedOut);
}

bool TNXVioTcp::WaitForConnect(TConnector&, int32_t Timeout, WideString& ErrorMessage) {
  ErrorMessage.clear();
  return FConnectEvent.WaitFor(Timeout < 0 ? INFINITE : static_cast<uint32_t>(Timeout)) ==
         TWaitResult::wrSignaled;
}

void TNXVioTcp::CloseConnector() {
  bool signal = false;
  {
    std::lock_guard<std::mutex> g(FConnectorMutex);
    if (!FConnector) return;
    std::shared_ptr<TConnector> c = std::move(FConnector);
    std::lock_guard<std::mutex> cg(c->Lock);
    if (c->Transport) {
      // Still connecting: abandon it. It breaks off its connect, closes its
      // socket and frees itself.
      c->Aborted = true;
      c->Transport = nullptr;
      SetLastError(Utf8ToWide(SSocketWasAborted), LastErrorCode());
    }
    signal = true;
  }
  if (signal) FConnectEvent.SetEvent();
}

bool TNXVioTcp::TryConnect() {
  bool result = TNXVioSocket::TryConnect();
  CloseConnector();
  // A connection still held is dropped, so that the new one never shares or
  // leaks its socket.
  if (FSocket.load() != -1) CloseSocket();
  {
    // Another thread may be closing this transport at the same time.
    std::lock_guard<std::recursive_mutex> g(FSocketLock);
    FAborted = false;
    FLocalAddr.reset();
    FRemoteAddr.reset();
  }
  ClearLastError();
  if (FHost.empty()) FHost = u"localhost";
  if (FProxyOptions.SocksVersion == TNXSocksVersion::svNoSocks && FProxyOptions.HostIsHttpProxy)
    FProxyOptions.Hostname.clear();

  WideString host;
  int32_t port;
  if (FClientMode) {
    bool viaProxy = !FProxyOptions.Hostname.empty();
    host = viaProxy ? FProxyOptions.Hostname : FHost;
    port = viaProxy ? FProxyOptions.Port : FPort;
  } else {
    host = FBindAddress;
    port = FPort;
  }

  // A timed connect runs on a connector thread of its own, so that a name
  // service that does not answer cannot hold the caller past the time-out;
  // an address needs no name service: its connect waits here, until the
  // time-out at the latest.
  if (FConnectionTimeout < 1 || IsAddressLiteral(host, FIPVersion)) {
    int socket = -1;
    std::unique_ptr<TNXSockAddr> addr;
    WideString error;
    int32_t code = 0;
    bool timedOut = false;
    const int64_t deadline =
        FConnectionTimeout < 1 ? 0 : MonotonicNowMs() + ConnectWaitTime(FConnectionTimeout);
    const bool connected =
        ConnectUntil(host, port, FIPVersion, FClientMode, FAborted, socket, addr, error, code,
                     FClientMode ? FBindAddress : WideString(), deadline, timedOut);
    if (!error.empty() || code != 0) SetLastError(std::move(error), code);
    if (timedOut) {
      // As when a connector is given up: the attempt counts as aborted.
      std::lock_guard<std::recursive_mutex> g(FSocketLock);
      if (!FAborted.load()) {
        FAborted = true;
        SetLastError(Format(SConnectTimedOut, {host}), LastErrorCode());
      }
    }
    if (connected) {
      std::lock_guard<std::recursive_mutex> g(FSocketLock);
      if (FAborted.load()) {
        CloseSocketHandle(socket);
        SetLastError(Utf8ToWide(SSocketWasAborted), LastErrorCode());
      } else {
        FSocket = socket;
        FRemoteAddr = std::move(addr);
        result = true;
      }
    }
  } else {
    FConnectEvent.ResetEvent();
    auto c = std::make_shared<TConnector>();
    c->Transport = this;
    c->Host = host;
    c->Port = port;
    c->IPVersion = FIPVersion;
    c->ClientMode = FClientMode;
    if (FClientMode) c->LocalAddress = FBindAddress;
    {
      std::lock_guard<std::mutex> g(FConnectorMutex);
      FConnector = c;
    }
    ++FConnectorsCreated;
    StartConnectorThread(c);
    WideString message;
    if (WaitForConnect(*c, ConnectWaitTime(FConnectionTimeout), message)) {
      result = !HasLastError() && FSocket.load() != -1;
    } else {
      // Taken in the order CloseConnector takes them: a hand-over or a close
      // on another thread never writes the error fields at the same time.
      std::lock_guard<std::mutex> g(FConnectorMutex);
      std::lock_guard<std::mutex> cg(c->Lock);
      c->Aborted = true;
      FAborted = true;
      SetLastError(!message.empty() ? message : Format(SConnectTimedOut, {host}), LastErrorCode());
    }
  }

  if (result) {
    try {
      int s = FSocket.load();
      if (FClientMode) EnableNoDelay(s);
      // Apply the stored values again: the setters skip a value that did not
      // change, so store a different one first.
      auto reapply = [this](int32_t& field, void (TNXVioTcp::*setter)(int32_t)) {
        int32_t saved = field;
        field = -1;
        try {
          (this->*setter)(saved);
        } catch (...) {
          field = saved;
          throw;
        }
        field = saved;
      };
      if (FSendTimeout != 0) reapply(FSendTimeout, &TNXVioTcp::SetSendTimeout);
      reapply(FReceiveTimeout, &TNXVioTcp::SetReceiveTimeout);
      if (FSendBuffer != DefaultBufferSize) reapply(FSendBuffer, &TNXVioTcp::SetSendBuffer);
      if (FReceiveBuffer != DefaultBufferSize) reapply(FReceiveBuffer, &TNXVioTcp::SetReceiveBuffer);
    } catch (...) {
      CloseSocket();
      throw;
    }
  }
  if (!result) {
    CloseSocket();
    // A connect given up by Close is no hop's failure.
    if (FClientMode && HasLastError() && LastError() != Utf8ToWide(SSocketWasAborted)) {
      const bool viaProxy = !FProxyOptions.Hostname.empty();
      SetLastError(LastError() + u"\r\n" + Format(viaProxy ? STriedProxy : STriedHop, {host, port, FHopName}),
                   LastErrorCode());
    }
  }
  return result;
}

void TNXVioTcp::RaiseLastError() {
  ThrowLastError(SUnknownSocketError);
}

void TNXVioTcp::Connect() {
  FClientMode = true;
  if (!TryConnect()) RaiseLastError();
  if (FProxyOptions.Hostname.empty()) return;
  try {
    switch (FProxyOptions.SocksVersion) {
      case TNXSocksVersion::svNoSocks: HttpNegotiate(); break;
      case TNXSocksVersion::svSocks4: Socks4Negotiate(); break;
      case TNXSocksVersion::svSocks5: Socks5Negotiate(); break;
    }
  } catch (const SocketException& e) {
    CloseSocket();
    // A proxy that kept silent until the deadline is named as the hop that
    // did not answer, as its refusals are.
    if (e.ErrorCode() != ETIMEDOUT || e.Message().find(u"tried ") != WideString::npos) throw;
    const WideString text = e.Message() + u"\r\n" +
                            Format(STriedProxy, {FProxyOptions.Hostname, FProxyOptions.Port, FHopName}) +
                            u", which did not answer the request to connect within the connection time-out";
    // The owner reads the transport's last error as well as the exception.
    SetLastError(text, e.ErrorCode());
    throw SocketException(text, e.ErrorCode());
  } catch (...) {
    CloseSocket();
    throw;
  }
}

void TNXVioTcp::Close() {
  CloseConnector();
  TNXVio::Close();
}

void TNXVioTcp::CloseSocket() {
  std::lock_guard<std::recursive_mutex> g(FSocketLock);
  TNXVioSocket::CloseSocket();
  FLocalAddr.reset();
  FRemoteAddr.reset();
}

int32_t TNXVioTcp::ReadNoWait(TBytes& Buffer, int32_t Offset, int32_t Count) {
  TSocketUse use(*this);
  int s = use.Handle();
  if (s == -1) throw SocketException(SSocketNotConnected, 0);
  CheckRange(Buffer.size(), Offset, Count);
  return Receive(s, Buffer.data() + Offset, Count);
}

int32_t TNXVioTcp::ReadNoWaitInto(uint8_t* Data, int32_t Count) {
  TSocketUse use(*this);
  int s = use.Handle();
  if (s == -1) throw SocketException(SSocketNotConnected, 0);
  return Receive(s, Data, Count);
}

int32_t TNXVioTcp::ReadAvailableInto(uint8_t* Data, int32_t Count) {
  TSocketUse use(*this);
  const int s = use.Handle();
  if (s == -1 || Count <= 0) return -1;
  for (;;) {
    const ssize_t n = ::recv(s, Data, static_cast<size_t>(Count), MSG_DONTWAIT);
    if (n > 0) return static_cast<int32_t>(n);
    if (n == 0) return -1;  // the end of the stream: the next read tells
    const int err = GetSocketError();
    if (err == EINTR) continue;
    return err == EAGAIN || err == EWOULDBLOCK ? 0 : -1;
  }
}

int32_t TNXVioTcp::Receive(int s, uint8_t* Data, int32_t Count) {
  ClearLastError();
  // A blocking wait or read wakes for one byte.
  MarkReceiveLowWater(s, 1);
  for (int attempt = 0;; ++attempt) {
    const int64_t deadline = FDeadline.load();
    if (deadline != 0 && !WaitForSocketUntil(s, false, deadline)) {
      SetLastError(Format(SErrorOnReading, {SysErrorMessage(ETIMEDOUT), ETIMEDOUT, ETIMEDOUT}), ETIMEDOUT);
      return 0;
    }
    ssize_t n = ::recv(s, Data, static_cast<size_t>(Count), 0);
    if (n >= 0) return static_cast<int32_t>(n);
    int err = GetSocketError();
    if ((err == EINTR || err == EAGAIN || err == EWOULDBLOCK) && attempt < 5) {
      SleepMs(10);
      continue;
    }
    SetLastError(Format(SErrorOnReading, {SysErrorMessage(err), err, err}), err);
    return 0;
  }
}

int32_t TNXVioTcp::SendOnce(int Socket, iovec* Parts, int Count) {
  for (;;) {
    const int64_t deadline = FDeadline.load();
    if (deadline != 0 && !WaitForSocketUntil(Socket, true, deadline)) {
      SetLastError(Format(SErrorOnWriting, {SysErrorMessage(ETIMEDOUT), ETIMEDOUT, ETIMEDOUT}), ETIMEDOUT);
      return 0;
    }
    msghdr message{};
    message.msg_iov = Parts;
    message.msg_iovlen = static_cast<size_t>(Count);
    const ssize_t n = ::sendmsg(Socket, &message, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int32_t>(n);
    const int err = GetSocketError();
    if (err == EINTR) continue;  // interrupted before anything was sent
    SetLastError(Format(SErrorOnWriting, {SysErrorMessage(err), err, err}), err);
    return 0;
  }
}

int32_t TNXVioTcp::WriteNoWait(const TBytes& Buffer, int32_t Offset, int32_t Count) {
  TSocketUse use(*this);
  int s = use.Handle();
  if (s == -1) throw SocketException(SSocketNotConnected, 0);
  CheckRange(Buffer.size(), Offset, Count);
  ClearLastError();
  iovec part{const_cast<uint8_t*>(Buffer.data()) + Offset, static_cast<size_t>(Count)};
  return SendOnce(s, &part, 1);
}

int32_t TNXVioTcp::WritePair(const uint8_t* First, int32_t FirstCount, const uint8_t* Second,
                             int32_t SecondCount) {
  if (FSocket.load() == -1) {
    SetLastError(Utf8ToWide(SWriteInvalidSocket), 0);
    return 0;
  }
  TSocketUse use(*this);
  const int s = use.Handle();
  if (s == -1) throw SocketException(SSocketNotConnected, 0);
  ClearLastError();
  const int64_t total = static_cast<int64_t>(FirstCount) + SecondCount;
  int64_t sent = 0;
  while (sent < total) {
    iovec parts[2];
    int count = 0;
    if (sent < FirstCount) {
      parts[count++] = {const_cast<uint8_t*>(First) + sent, static_cast<size_t>(FirstCount - sent)};
      if (SecondCount > 0) parts[count++] = {const_cast<uint8_t*>(Second), static_cast<size_t>(SecondCount)};
    } else {
      parts[count++] = {const_cast<uint8_t*>(Second) + (sent - FirstCount), static_cast<size_t>(total - sent)};
    }
    const int32_t n = SendOnce(s, parts, count);
    if (n <= 0) break;
    sent += n;
  }
  return static_cast<int32_t>(sent);
}

int32_t TNXVioTcp::Write(const TBytes& Buffer, int32_t Offset, int32_t Count) {
  if (FSocket.load() == -1) {
    SetLastError(Utf8ToWide(SWriteInvalidSocket), 0);
    return 0;
  }
  return TNXVio::Write(Buffer, Offset, Count);
}

int32_t TNXVioTcp::GetAvailable() {
  if (FSocket.load() == -1) throw SocketException(SSocketNotConnected, 0);
  return WaitForData(0) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Addresses and options

int32_t TNXVioTcp::GetSockAddrSize(const TNXSockAddr* SockAddr) {
  return (SockAddr && SockAddr->Family() == AF_INET6) ? 28 : 16;
}

const TNXSockAddr& TNXVioTcp::GetLocalSockAddr() {
  std::lock_guard<std::recursive_mutex> g(FSocketLock);
  if (!FLocalAddr && FRemoteAddr) {
    auto local = std::make_unique<TNXSockAddr>();
    local->Length = sizeof(local->Addr);
    if (::getsockname(FSocket.load(), reinterpret_cast<sockaddr*>(&local->Addr), &local->Length) != 0) {
      int32_t code = GetSocketError();
      throw SocketException(SSocketErrorCode, {code, code}, code);
    }
    FLocalAddr = std::move(local);
  }
  if (!FLocalAddr) throw SocketException(SSocketNotConnected, 0);
  return *FLocalAddr;
}

const TNXSockAddr& TNXVioTcp::GetRemoteSockAddr() {
  if (!FRemoteAddr) throw SocketException(SSocketNotConnected, 0);
  return *FRemoteAddr;
}

void TNXVioTcp::SetLocalSockAddr(std::unique_ptr<TNXSockAddr> Address) { FLocalAddr = std::move(Address); }
void TNXVioTcp::SetRemoteSockAddr(std::unique_ptr<TNXSockAddr> Address) { FRemoteAddr = std::move(Address); }

WideString TNXVioTcp::GetSockAddrIP(const TNXSockAddr* SockAddr) {
  if (!SockAddr) RaiseTransportInternalError("no socket address", "NXVioTcp", __LINE__);
  if (SockAddr->Family() == AF_INET6) {
    sockaddr_in6 a;
    std::memcpy(&a, &SockAddr->Addr, sizeof(a));
    WideString out;
    for (int i = 0; i < 8; ++i) {
      unsigned group = (unsigned(a.sin6_addr.s6_addr[2 * i]) << 8) | a.sin6_addr.s6_addr[2 * i + 1];
      if (i) out += u':';
      out += Format(u"%.4X", {group});
    }
    return out;
  }
  if (SockAddr->Family() == AF_INET) {
    sockaddr_in a;
    std::memcpy(&a, &SockAddr->Addr, sizeof(a));
    int32_t v;
    std::memcpy(&v, &a.sin_addr, 4);
    return IPv4AddressToText(v);
  }
  throw SocketException(SUnknownSocketError, 0);
}

int32_t TNXVioTcp::GetSockAddrPort(const TNXSockAddr* SockAddr) {
  if (!SockAddr) RaiseTransportInternalError("no socket address", "NXVioTcp", __LINE__);
  if (SockAddr->Family() == AF_INET6) {
    sockaddr_in6 a;
    std::memcpy(&a, &SockAddr->Addr, sizeof(a));
    return ntohs(a.sin6_port);
  }
  if (SockAddr->Family() == AF_INET) {
    sockaddr_in a;
    std::memcpy(&a, &SockAddr->Addr, sizeof(a));
    return ntohs(a.sin_port);
  }
  throw SocketException(SUnknownSocketError, 0);
}

int32_t TNXVioTcp::GetSocketOption(int Level, int Name) {
  int s = FSocket.load();
  if (s == -1) throw SocketException(SSocketNotConnected, 0);
  int32_t value = 0;
  socklen_t len = sizeof(value);
  if (::getsockopt(s, Level, Name, &value, &len) != 0) {
    int32_t code = GetSocketError();
    SetLastError(Format(SErrorOnOptions, {SysErrorMessage(code), code, code}), code);
    throw SocketException(LastError(), code);
  }
  return value;
}

int TNXVioTcp::SetSocketOption(int Level, int Name, int32_t Value) {
  int s = FSocket.load();
  if (s == -1) throw SocketException(SSocketNotConnected, 0);
  return ::setsockopt(s, Level, Name, &Value, sizeof(Value));
}

// ---------------------------------------------------------------------------
// Proxy negotiation

void TNXVioTcp::SendProxyRequest(const TBytes& Request) {
  int32_t n = Write(Request, 0, static_cast<int32_t>(Request.size()));
  if (n != static_cast<int32_t>(Request.size())) RaiseLastError();
}

void TNXVioTcp::ReadProxyReply(TBytes& Buffer, int32_t Offset, int32_t Count) {
  while (Count > 0) {
    int32_t n = ReadNoWait(Buffer, Offset, Count);
    if (n <= 0) {
      if (!HasLastError()) throw SocketException(SProxyClosed, 0);
      RaiseLastError();
    }
    Offset += n;
    Count -= n;
  }
}

void TNXVioTcp::Socks4Negotiate() {
  std::string user = WideToUtf8(FProxyOptions.Username);
  // The user id ends at its zero byte: one inside it would cut it short and
  // let the rest be taken as the start of the tunnelled stream.
  if (user.find('\0') != std::string::npos)
    throw SocketException(SProxyValueInvalid, {u"user name"}, 0);
  int32_t address = ParseIPv4Address(FHost);
  if (address == -1) {
    auto resolved = ResolveHostAddress(FHost, TIPVersion::ivIPv4);
    if (!resolved) {
      int32_t code = GetSocketError();
      SetLastError(Format(SUnknownHost, {FHost, code, code}), code);
      throw SocketException(LastError(), code);
    }
    sockaddr_in a;
    std::memcpy(&a, &resolved->Address.Addr, sizeof(a));
    std::memcpy(&address, &a.sin_addr, 4);
  }
  TBytes request{4, 1};
  PutPort(request, FPort);
  uint8_t b[4];
  std::memcpy(b, &address, 4);
  request.insert(request.end(), b, b + 4);
  AppendBytes(request, user);
  request.push_back(0);
  SendProxyRequest(request);

  TBytes reply(8);
  ReadProxyReply(reply, 0, 8);
  TSpanReader r(reply, "SOCKS4 reply");
  r.U8();  // version of the reply
  if (r.U8() != 90) throw SocketException(SSocksAccessDenied, 0);
}

void TNXVioTcp::Socks5Negotiate() {
  std::string user = WideToUtf8(FProxyOptions.Username);
  std::string password = WideToUtf8(FProxyOptions.Password);
  // Lengths travel in one byte: longer values are refused, never cut.
  if (user.size() > 255)
    throw SocketException(SSocksValueTooLong, {u"user name", static_cast<int>(user.size())}, 0);
  if (password.size() > 255)
    throw SocketException(SSocksValueTooLong, {u"password", static_cast<int>(password.size())}, 0);

  TBytes greeting = user.empty() ? TBytes{5, 1, 0} : TBytes{5, 2, 0, 2};
  SendProxyRequest(greeting);
  TBytes reply(ProxyBufferSize);
  ReadProxyReply(reply, 0, 2);
  if (reply[0] != 5 || reply[1] == 255) throw SocketException(SSocksAccessDenied, 0);

  if (reply[1] == 2) {
    TBytes auth{1, static_cast<uint8_t>(user.size())};
    AppendBytes(auth, user);
    auth.push_back(static_cast<uint8_t>(password.size()));
    AppendBytes(auth, password);
    SendProxyRequest(auth);
    ReadProxyReply(reply, 0, 2);
    if (reply[1] != 0) throw SocketException(SSocksAccessDenied, 0);
  }

  TBytes request{5, 1, 0};
  int32_t position = 3;
  WriteSocks5Address(request, position, FHost, FPort);
  request.resize(position);
  SendProxyRequest(request);

  // The reply is read to its exact length: the bytes after it belong to the
  // tunnelled stream (a server may speak first).
  ReadProxyReply(reply, 0, 2);
  TSpanReader head(reply.data(), 2, "SOCKS5 reply");
  head.U8();  // version
  uint8_t rep = head.U8();
  if (rep != 0) throw SocketException(SSocksAccessDeniedCode, {int(rep)}, 0);
  ReadProxyReply(reply, 2, 3);
  TSpanReader rest(reply.data() + 2, 3, "SOCKS5 reply");
  rest.U8();  // reserved
  uint8_t atyp = rest.U8();
  uint8_t first = rest.U8();  // first byte of the bound address
  int32_t expected;
  switch (atyp) {
    case 1: expected = 10; break;
    case 3: expected = first + 7; break;
    case 4: expected = 22; break;
    default: throw SocketException(SUnknownSocksAddressType, {int(atyp)}, 0);
  }
  // The bound address and port are not used; they are read off the stream.
  ReadProxyReply(reply, 5, expected - 5);
}

void TNXVioTcp::WriteSocks5Address(TBytes& Buffer, int32_t& Position, const WideString& Host,
                                   int32_t Port) {
  if (Position < 0) Position = 0;
  if (Buffer.size() < static_cast<size_t>(Position)) Buffer.resize(Position);
  TBytes block;
  int32_t a4 = ParseIPv4Address(Host);
  if (a4 != -1) {
    block.push_back(1);
    uint8_t b[4];
    std::memcpy(b, &a4, 4);
    block.insert(block.end(), b, b + 4);
  } else if (FProxyOptions.ResolveDNS) {
    auto resolved = ResolveHostAddress(Host, FIPVersion);
    if (!resolved) {
      int32_t code = GetSocketError();
      SetLastError(Format(SUnknownHost, {Host, code, code}), code);
      throw SocketException(LastError(), code);
    }
    if (resolved->Family == AF_INET6) {
      sockaddr_in6 a;
      std::memcpy(&a, &resolved->Address.Addr, sizeof(a));
      block.push_back(4);
      block.insert(block.end(), a.sin6_addr.s6_addr, a.sin6_addr.s6_addr + 16);
    } else {
      sockaddr_in a;
      std::memcpy(&a, &resolved->Address.Addr, sizeof(a));
      uint8_t b[4];
      std::memcpy(b, &a.sin_addr, 4);
      block.push_back(1);
      block.insert(block.end(), b, b + 4);
    }
  } else {
    std::string name = WideToUtf8(Host);
    if (name.size() > 255)
      throw SocketException(SSocksValueTooLong, {u"host name", static_cast<int>(name.size())}, 0);
    block.push_back(3);
    block.push_back(static_cast<uint8_t>(name.size()));
    AppendBytes(block, name);
  }
  PutPort(block, Port);
  Buffer.resize(std::max(Buffer.size(), static_cast<size_t>(Position) + block.size()));
  std::copy(block.begin(), block.end(), Buffer.begin() + Position);
  Position += static_cast<int32_t>(block.size());
}

void TNXVioTcp::HttpNegotiate() {
  // The host and the agent go into the request text as they are; a line
  // break in them would add header lines of the caller's choosing.
  if (HasControlChar(FHost)) throw SocketException(SProxyValueInvalid, {u"target host"}, 0);
  if (HasControlChar(FUserAgent)) throw SocketException(SProxyValueInvalid, {u"user agent"}, 0);
  if (HasControlChar(FProxyOptions.Username))
    throw SocketException(SProxyValueInvalid, {u"user name"}, 0);

  // The credentials go out only in answer to the proxy's Basic challenge:
  // the first request carries none, so that neither a proxy that wants none
  // nor one that asks for another scheme ever sees the password.
  const bool withUser = !FProxyOptions.Username.empty();
  SendHttpConnect(false);
  WideString response = ReadLine();
  if (withUser && IsProxyChallenge(response)) {
    const TProxyChallenge challenge = ReadProxyChallenge(WideToUtf8(response));
    if (challenge.Basic) {
      if (challenge.Reusable) {
        // The proxy keeps the connection: its answer's body is read off, so
        // that the next bytes are the answer to the next request.
        TBytes discard(ProxyBufferSize);
        for (int64_t left = challenge.BodyLength; left > 0;) {
          const int32_t n = static_cast<int32_t>(std::min<int64_t>(left, ProxyBufferSize));
          ReadProxyReply(discard, 0, n);
          left -= n;
        }
      } else {
        // A body up to the close, or a connection the proxy ends: ask again
        // on a new connection to the proxy.
        CloseSocket();
        if (IsClosedFlagSet()) throw SocketException(SSocketWasAborted, 0);
        if (!TryConnect()) RaiseLastError();
      }
      SendHttpConnect(true);
      response = ReadLine();
    }
  }
  // A second challenge, one without Basic, or one with no user to answer
  // it fails here with the proxy's status, the proxy named after it.
  try {
    ProcessWebResponse(response);
  } catch (const SocketException& e) {
    WideString text = e.Message() + u"\r\n" +
                      Format(STriedProxy, {FProxyOptions.Hostname, FProxyOptions.Port, FHopName});
    if (response.size() >= 12 && (response.compare(9, 3, u"401") == 0 || response.compare(9, 3, u"407") == 0))
      text += u": " + WideString(withUser ? SProxyRefusedCredentials : SProxyWantsCredentials);
    throw SocketException(text, e.ErrorCode());
  }
}

void TNXVioTcp::SendHttpConnect(bool WithCredentials) {
  WideString agent;
  if (!Trimmed(FUserAgent).empty()) agent = u"\r\nUser-Agent: " + FUserAgent;
  WideString text;
  if (WithCredentials) {
    AnsiString pair = WideToUtf8(FProxyOptions.Username + u":" + FProxyOptions.Password);
    TBytes encoded = TBase64::Encode(TBytes(pair.begin(), pair.end()));
    AnsiString credentials(encoded.begin(), encoded.end());
    text = Format(u"CONNECT %s:%d HTTP/1.1%s\r\nProxy-Authorization: Basic %s\r\n\r\n",
                  {FHost, FPort, agent, credentials});
  } else if (!FProxyOptions.Username.empty()) {
    // HTTP/1.1, so that the proxy may keep the connection for the answer to
    // its challenge.
    text = Format(u"CONNECT %s:%d HTTP/1.1%s\r\n\r\n", {FHost, FPort, agent});
  } else {
    text = Format(u"CONNECT %s:%d HTTP/1.0%s\r\n\r\n", {FHost, FPort, agent});
  }
  AnsiString bytes = WideToUtf8(text);
  SendProxyRequest(TBytes(bytes.begin(), bytes.end()));
}

WideString TNXVioTcp::ReadLine() {
  TBytes buffer(ProxyBufferSize);
  int32_t received = ReadNoWait(buffer, 0, 16);
  if (received < 1) {
    if (!HasLastError()) throw SocketException(SProxyClosed, 0);
    RaiseLastError();
  }
  int state = 0;
  auto scan = [&state](uint8_t c) {
    if (c == '\r')
      state = (state == 2) ? 3 : 1;
    else if (c == '\n')
      state = (state == 1) ? 2 : (state == 3) ? 4 : 0;
    else
      state = 0;
  };
  int32_t end = 0;  // bytes scanned
  while (end < received && state != 4) scan(buffer[end++]);
  while (state != 4) {
    if (received + 4 >= ProxyBufferSize) throw SocketException(SHttpResponseTooLarge, 0);
    int32_t n = ReadNoWait(buffer, received, 4 - state);
    if (n < 1) {
      if (!HasLastError()) throw SocketException(SProxyClosed, 0);
      RaiseLastError();
    }
    received += n;
    while (end < received && state != 4) scan(buffer[end++]);
  }
  // A terminator inside the first read ends the head there.
  return Utf8ToWide(std::string_view(reinterpret_cast<const char*>(buffer.data()), end - 4));
}

void TNXVioTcp::ProcessWebResponse(const WideString& Response) {
  // The proxy's head is quoted in the error: one that repeats the request it
  // got repeats the credentials, and its cookies are a session's.
  auto shown = [this](const WideString& text) {
    const AnsiString hidden = HideCredentials(WideToUtf8(text), WideToUtf8(FProxyOptions.Username),
                                              WideToUtf8(FProxyOptions.Password));
    return Utf8ToWide(HideSecretHeaders(hidden));
  };
  WideString version = Response.substr(0, 9);
  if (version != u"HTTP/1.1 " && version != u"HTTP/1.0 ")
    throw SocketException(SUnknownHttpVersion, {shown(version)}, 0);
  if (Response.size() < 12 || Response.compare(9, 3, u"200") != 0)
    throw SocketException(SHttpError, {shown(Response.size() > 9 ? Response.substr(9) : WideString())}, 0);
}

}  // namespace ombrix
