/*
 * Turns host text into socket addresses, sets socket options, waits with poll, and manages the
 * life of a single socket handle. The free routines take a plain handle and, where they report
 * failure, mostly do so through errno or an error code. The class methods build on them, adding
 * stored settings, last-error records and exceptions. A method that may block holds a TSocketUse,
 * so that CloseSocket on another thread can wake it at once while the handle number stays reserved
 * until the last use ends. Nothing here assigns an open handle to FSocket; the connecting subclass
 * does that, after which the setters act on the live socket.
 */
#include "transport/NXVioSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

namespace ombrix {

namespace {

constexpr const char* SSocketNotConnected = "Socket not connected";
constexpr const char* SCannotChangeHost = "Cannot change host for the active connection";
constexpr const char* SCannotChangePort = "Cannot change port for the active connection";
constexpr const char* SCannotChangeIPVersion = "Cannot change TCP/IP version for the active connection";
// Takes the error text and then the code twice, once for decimal and once for hexadecimal.
constexpr const char16_t* SErrorOnWaiting =
    u"Error on data waiting from the connection:\r\n%s.\r\nSocket Error Code: %d($%X)";

// The steady clock does not jump when the system time is set, so deadlines built on it keep their
// length.
int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SetIntOption(int Socket, int Level, int Name, int Value) {
  ::setsockopt(Socket, Level, Name, &Value, sizeof(Value));
}

// Zero seconds means no time limit to the system, not an immediate return.
void SetTimeOption(int Socket, int Name, int32_t Seconds) {
  timeval tv{};
  tv.tv_sec = Seconds;
  tv.tv_usec = 0;
  ::setsockopt(Socket, SOL_SOCKET, Name, &tv, sizeof(tv));
}

// Parses one part of a dotted address the way the system's integer parser
// does: optional sign, decimal digits or "$"/"0x" hexadecimal, 32-bit range.
bool ParseIntPart(std::u16string_view s, int64_t& value) {
  size_t i = 0;
  bool negative = false;
  // The index moves past either sign; only a minus sets the flag.
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
  int base = 10;
  if (i < s.size() && s[i] == u'$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
    base = 16;
    i += 2;
  }
  // Refuses an empty part and a sign or prefix with no digit after it, so "1..2.3" is no address.
  if (i >= s.size()) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    char16_t c = s[i];
    int d;
    if (c >= u'0' && c <= u'9') d = c - u'0';
    else if (base == 16 && c >= u'a' && c <= u'f') d = c - u'a' + 10;
    else if (base == 16 && c >= u'A' && c <= u'F') d = c - u'A' + 10;
    else return false;
    v = v * base + d;
    // Checking after every digit keeps v far below the 64-bit limit. Decimal digits may reach
    // 2147483648 here because "-2147483648" is valid; the check after the sign is applied refuses
    // the same digits without a minus.
    if (v > (base == 16 ? int64_t(UINT32_MAX) : int64_t(INT32_MAX) + 1)) return false;
  }
  if (negative) v = -v;
  if (base == 10 && (v > INT32_MAX || v < INT32_MIN)) return false;
  value = v;
  return true;
}

// Answers the first usable entry of the resolver's list, with port 0, or null with the reason in
// errno.
std::unique_ptr<THostAddress> LookUp(const std::string& host, int family) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) {
    // The resolver's own code stands for the failure unless it was a system error.
    if (rc != EAI_SYSTEM) errno = rc;
    return nullptr;
  }
  std::unique_ptr<THostAddress> out;
  for (addrinfo* p = res; p; p = p->ai_next) {
    // The casts below read the entry as the address structure of the family asked for, so an entry
    // of another family must be passed over.
    if (p->ai_family != family || p->ai_addrlen > sizeof(sockaddr_storage)) continue;
    out = std::make_unique<THostAddress>();
    out->Family = family;
    out->SockType = SOCK_STREAM;
    out->Protocol = IPPROTO_TCP;
    // Only the family and the address are kept; the port is the caller's.
    if (family == AF_INET6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = reinterpret_cast<sockaddr_in6*>(p->ai_addr)->sin6_addr;
      // A link-local IPv6 address can be reached only together with its interface, so the scope
      // goes along with it.
      a.sin6_scope_id = reinterpret_cast<sockaddr_in6*>(p->ai_addr)->sin6_scope_id;
      std::memcpy(&out->Address.Addr, &a, sizeof(a));
      out->Address.Length = sizeof(a);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr = reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr;
      std::memcpy(&out->Address.Addr, &a, sizeof(a));
      out->Address.Length = sizeof(a);
    }
    break;
  }
  ::freeaddrinfo(res);
  // The resolver succeeded but gave no usable entry, so errno holds no reason yet. It is set after
  // freeaddrinfo, which might change it.
  if (!out) errno = EAI_NONAME;
  return out;
}

}  // namespace

AnsiString SysErrorMessage(int32_t Code) {
  // glibc's resolver codes are negative and system error numbers positive, so the sign tells which
  // table holds the text. LookUp relies on this when it stores a resolver code in errno.
  if (Code < 0) return ::gai_strerror(Code);
  char buf[256];
  buf[0] = 0;
  // GNU strerror_r answers a pointer that may or may not be buf.
  const char* text = ::strerror_r(Code, buf, sizeof(buf));
  return text ? text : buf;
}

// Cuts at the first three dots and takes all the rest as the fourth part. "1.2.3" runs out of dots
// and fails; "1.2.3.4.5" fails because the last part, "4.5", is not an integer.
int32_t ParseIPv4Address(std::u16string_view Text) {
  uint8_t bytes[4];
  for (int part = 0; part < 4; ++part) {
    std::u16string_view piece;
    if (part < 3) {
      size_t dot = Text.find(u'.');
      if (dot == std::u16string_view::npos) return -1;
      piece = Text.substr(0, dot);
      Text.remove_prefix(dot + 1);
    } else {
      piece = Text;
    }
    int64_t v;
    if (!ParseIntPart(piece, v)) return -1;
    bytes[part] = static_cast<uint8_t>(v & 0xFF);
  }
  int32_t result;
  std::memcpy(&result, bytes, 4);
  return result;
}

WideString IPv4AddressToText(int32_t Address) {
  uint8_t b[4];
  std::memcpy(b, &Address, 4);
  return Format(u"%d.%d.%d.%d", {int(b[0]), int(b[1]), int(b[2]), int(b[3])});
}

// Within each family a literal is tried before a lookup. With ivIPBoth a failed IPv6 attempt falls
// through to IPv4, so errno then tells of the IPv4 lookup. The port stays 0 for the caller to fill
// in.
std::unique_ptr<THostAddress> ResolveHostAddress(const WideString& Host, TIPVersion IPVersion) {
  std::string host = WideToUtf8(Host);
  // The C functions below stop at a zero byte and would look up a shortened name.
  if (host.find('\0') != std::string::npos) {
    errno = EAI_NONAME;
    return nullptr;
  }
  if (IPVersion != TIPVersion::ivIPv4) {
    in6_addr a6{};
    // inet_pton takes no scope suffix, so "fe80::1%eth0" goes on to LookUp, as does the
    // unspecified address "::".
    if (::inet_pton(AF_INET6, host.c_str(), &a6) == 1 && !IN6_IS_ADDR_UNSPECIFIED(&a6)) {
      auto out = std::make_unique<THostAddress>();
      out->Family = AF_INET6;
      out->SockType = SOCK_STREAM;
      out->Protocol = IPPROTO_TCP;
      sockaddr_in6 sa{};
      sa.sin6_family = AF_INET6;
      sa.sin6_addr = a6;
      std::memcpy(&out->Address.Addr, &sa, sizeof(sa));
      out->Address.Length = sizeof(sa);
      return out;
    }
    if (auto r = LookUp(host, AF_INET6)) return r;
  }
  if (IPVersion != TIPVersion::ivIPv6) {
    int32_t a4 = ParseIPv4Address(Host);
    if (a4 != -1) {
      auto out = std::make_unique<THostAddress>();
      out->Family = AF_INET;
      out->SockType = SOCK_STREAM;
      out->Protocol = IPPROTO_TCP;
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      std::memcpy(&sa.sin_addr, &a4, 4);
      std::memcpy(&out->Address.Addr, &sa, sizeof(sa));
      out->Address.Length = sizeof(sa);
      return out;
    }
    if (auto r = LookUp(host, AF_INET)) return r;
  }
  return nullptr;
}

int CreateStreamSocket(int Family, int Type, int Protocol) {
  // Setting close-on-exec in the same call leaves no moment in which another thread's fork and
  // exec could inherit the handle.
  return ::socket(Family, Type | SOCK_CLOEXEC, Protocol);
}

void ApplySendTimeout(int Socket, int32_t Seconds) {
  // Below 1 the socket keeps the send time-out it has, whereas ApplyReceiveTimeout writes 0, no
  // limit, for such values.
  if (Socket != -1 && Seconds >= 1) SetTimeOption(Socket, SO_SNDTIMEO, Seconds);
}

void ApplyReceiveTimeout(int Socket, int32_t Seconds) {
  if (Socket != -1) SetTimeOption(Socket, SO_RCVTIMEO, Seconds < 0 ? 0 : Seconds);
}

void ApplySendBuffer(int Socket, int32_t Bytes) {
  if (Socket != -1 && Bytes > 0) SetIntOption(Socket, SOL_SOCKET, SO_SNDBUF, Bytes);
}

void ApplyReceiveBuffer(int Socket, int32_t Bytes) {
  if (Socket != -1) SetIntOption(Socket, SOL_SOCKET, SO_RCVBUF, Bytes);
}

void EnableNoDelay(int Socket) { SetIntOption(Socket, IPPROTO_TCP, TCP_NODELAY, 1); }
void SetKeepAlive(int Socket, bool On) { SetIntOption(Socket, SOL_SOCKET, SO_KEEPALIVE, On ? 1 : 0); }
void SetBroadcast(int Socket, bool On) { SetIntOption(Socket, SOL_SOCKET, SO_BROADCAST, On ? 1 : 0); }

void ShutdownSocket(int Socket, int How) {
  if (Socket != -1) ::shutdown(Socket, How);
}

void CloseSocketHandle(int Socket) {
  if (Socket != -1) ::close(Socket);
}

bool WaitForSocketUntil(int Socket, bool ForWrite, int64_t DeadlineMs) {
  pollfd p{};
  p.fd = Socket;
  p.events = ForWrite ? POLLOUT : POLLIN;
  for (;;) {
    // Worked out anew each round, so signals do not lengthen the wait. Once the deadline has
    // passed the answer is false without a look at the socket.
    const int64_t left = DeadlineMs - MonotonicMs();
    if (left <= 0) return false;
    p.revents = 0;
    const int rc = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, INT_MAX)));
    if (rc > 0) return true;  // ready, or an error the next call reports
    if (rc == 0) return false;
    // A failed poll counts as ready, so that the caller's next send or receive meets the error and
    // reports it.
    if (errno != EINTR) return true;
  }
}

bool WaitForSocketData(int Socket, int32_t Milliseconds, int32_t& ErrorCode) {
  pollfd p{};
  p.fd = Socket;
  p.events = POLLIN;
  int64_t deadline = Milliseconds < 0 ? -1 : MonotonicMs() + Milliseconds;
  for (;;) {
    int wait = -1;
    if (deadline >= 0) {
      int64_t left = deadline - MonotonicMs();
      // Time used up still means one poll with 0, so a call with Milliseconds 0 sees data already
      // there. With 100 ms and a signal after 40, the next poll waits about 60.
      wait = left < 0 ? 0 : static_cast<int>(std::min<int64_t>(left, INT_MAX));
    }
    p.revents = 0;
    int rc = ::poll(&p, 1, wait);
    if (rc > 0) {
      // poll reports a handle that is not open in revents, not as a failure of its own, so it is
      // turned into an error code here.
      if (p.revents & POLLNVAL) {
        ErrorCode = EBADF;
        return false;
      }
      ErrorCode = 0;
      // A hang-up or error counts as readable because the next read returns at once and tells
      // which it was.
      return (p.revents & (POLLIN | POLLHUP | POLLERR | POLLRDHUP)) != 0;
    }
    if (rc == 0) {
      ErrorCode = 0;
      return false;
    }
    if (errno == EINTR) continue;  // a signal is no failure: wait the rest of the time
    ErrorCode = GetSocketError();
    return false;
  }
}

bool IsIPv6AddressText(std::u16string_view Text) {
  if (Text.empty()) return false;
  bool colon = false;
  for (char16_t c : Text) {
    bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
              c == u'%' || c == u'/' || c == u':';
    if (!ok) return false;
    if (c == u':') colon = true;
  }
  return colon;
}

WideString GetHostName() {
  char buf[256] = {};
  // The buffer starts zeroed and its last byte is withheld from the call, so even a cut name ends
  // in a zero.
  if (::gethostname(buf, sizeof(buf) - 1) != 0) return WideString();
  return Utf8ToWide(buf);
}

void GetIPInterfaces(std::vector<WideString>& List) { List.clear(); }

// ---------------------------------------------------------------------------
// TNXVioSocket

TNXVioSocket::TNXVioSocket() = default;

TNXVioSocket::TNXVioSocket(const WideString& Host, int32_t Port, TIPVersion IPVersion)
    : FHost(Host), FPort(Port), FIPVersion(IPVersion) {}

// Virtual calls made here reach no override of a derived class, so a subclass must close in its
// own destructor, as TNXVioTcp does. An exception leaving a destructor would end the program,
// hence the catch; CloseSocket then takes the handle if Close left it.
TNXVioSocket::~TNXVioSocket() {
  try {
    Close();
  } catch (...) {
  }
  CloseSocket();
  // No use can outlive the object: what it left pending is closed here.
  for (int s : FPendingCloses) ::close(s);
}

bool TNXVioSocket::GetConnected() { return FSocket.load() != -1; }

bool TNXVioSocket::TryConnect() {
  ForgetReceiveLowWater();
  return TNXVio::TryConnect();
}

void TNXVioSocket::RefuseChange(const char* Message) {
  SetLastError(Utf8ToWide(Message), 0);
  throw SocketException(Message, 0);
}

void TNXVioSocket::SetHost(const WideString& Value) {
  if (GetConnected()) RefuseChange(SCannotChangeHost);
  FHost = Value;
}

void TNXVioSocket::SetBindAddress(const WideString& Value) {
  if (GetConnected()) RefuseChange(SCannotChangeHost);
  FBindAddress = Value;
}

void TNXVioSocket::SetPort(int32_t Value) {
  if (GetConnected()) RefuseChange(SCannotChangePort);
  FPort = Value;
}

void TNXVioSocket::SetIPVersion(TIPVersion Value) {
  if (GetConnected()) RefuseChange(SCannotChangeIPVersion);
  FIPVersion = Value;
}

// Without a socket the value is only stored. An equal value is skipped, so applying stored
// settings to a new socket needs a different value in the field first.
void TNXVioSocket::SetSendTimeout(int32_t Value) {
  if (Value == FSendTimeout) return;
  FSendTimeout = Value;
  ApplySendTimeout(FSocket.load(), Value);
}

void TNXVioSocket::SetReceiveTimeout(int32_t Value) {
  if (Value == FReceiveTimeout) return;
  FReceiveTimeout = Value;
  ApplyReceiveTimeout(FSocket.load(), Value);
}

void TNXVioSocket::SetSendBuffer(int32_t Value) {
  if (Value == FSendBuffer) return;
  FSendBuffer = Value;
  ApplySendBuffer(FSocket.load(), Value);
}

void TNXVioSocket::SetReceiveBuffer(int32_t Value) {
  if (Value == FReceiveBuffer) return;
  FReceiveBuffer = Value;
  ApplyReceiveBuffer(FSocket.load(), Value);
}

// Ends only the sending half: the peer sees the end of the stream, while its data can still be
// received.
void TNXVioSocket::BeforeClosing() { ShutdownSocket(FSocket.load(), SHUT_WR); }

void TNXVioSocket::InternalClose() { CloseSocket(); }

void TNXVioSocket::CloseSocket() {
  // Recursive because TNXVioTcp::CloseSocket already holds this lock when it calls here.
  std::lock_guard<std::recursive_mutex> g(FSocketLock);
  // Set even when there is no socket yet, so that a connect watching the flag gives up and its
  // socket is not published.
  FAborted = true;
  // The exchange hands the number to one caller only, so it cannot be closed twice. It also comes
  // before FUseLock is taken: a use that starts later gets -1, and one that started earlier is
  // counted in FUses.
  int s = FSocket.exchange(-1);
  if (s != -1) {
    ForgetReceiveLowWater();
    // Closing alone does not wake a thread blocked in poll or recv on this
    // socket; shutting both directions down first does.
    ::shutdown(s, SHUT_RDWR);
    {
      std::lock_guard<std::mutex> u(FUseLock);
      if (FUses > 0) {
        FPendingCloses.push_back(s);
        return;
      }
    }
    ::close(s);
  }
}

TNXVioSocket::TSocketUse::TSocketUse(TNXVioSocket& Owner) : FOwner(Owner) {
  std::lock_guard<std::mutex> u(FOwner.FUseLock);
  // Reading the handle and counting the use under one lock leaves CloseSocket no gap between them
  // in which to close the number.
  FHandle = FOwner.FSocket.load();
  ++FOwner.FUses;
}

TNXVioSocket::TSocketUse::~TSocketUse() {
  std::vector<int> closing;
  {
    std::lock_guard<std::mutex> u(FOwner.FUseLock);
    // The last use takes the whole list under the lock and closes the handles after releasing it.
    if (--FOwner.FUses == 0) closing.swap(FOwner.FPendingCloses);
  }
  for (int s : closing) ::close(s);
}

bool TNXVioSocket::MarkReceiveLowWater(int Socket, int32_t Bytes) {
  const int32_t value = std::max(Bytes, 1);
  // A socket other than the recorded one is taken to be at 1, the system's default. After a mark
  // of 4096 on handle 7, asking 4096 for 7 again makes no system call, and neither does asking 1
  // for handle 9.
  if ((Socket == FMarkedSocket.load(std::memory_order_relaxed) ? FMark.load(std::memory_order_relaxed) : 1) == value)
    return true;
  if (::setsockopt(Socket, SOL_SOCKET, SO_RCVLOWAT, &value, sizeof value) != 0) return false;
  FMarkedSocket.store(Socket, std::memory_order_relaxed);
  FMark.store(value, std::memory_order_relaxed);
  return true;
}

void TNXVioSocket::ForgetReceiveLowWater() {
  FMarkedSocket.store(-1, std::memory_order_relaxed);
  FMark.store(1, std::memory_order_relaxed);
}

void TNXVioSocket::RestoreReceiveLowWater() {
  TSocketUse use(*this);
  if (use.Handle() != -1) MarkReceiveLowWater(use.Handle(), 1);
}

int32_t TNXVioSocket::AwaitReadable(int Socket, int32_t Timeout) {
  ClearLastError();
  int32_t code = 0;
  const bool result = WaitForSocketData(Socket, Timeout, code);
  if (code != 0) {
    // CloseSocket sets FSocket to -1 before it shuts the handle down, so a failure seen with -1
    // here comes with a close and is answered, not raised.
    if (FSocket.load() != -1) {
      WideString text = Format(SErrorOnWaiting, {SysErrorMessage(code), code, code});
      SetLastError(text, code);
      throw SocketException(std::move(text), code);
    }
    SetLastError(WideString(), code);
    return -1;
  }
  return result ? 1 : 0;
}

// With Bytes 100 and 60 bytes queued, poll goes on waiting until 100 are there, the stream ends or
// fails, or the time runs out (0). An answer of -1 means the mark could not be set and nothing was
// waited for.
int32_t TNXVioSocket::WaitForBytes(int32_t Bytes, int32_t Timeout) {
  TSocketUse use(*this);
  const int s = use.Handle();
  if (s == -1) throw SocketException(SSocketNotConnected, 0);
  if (!MarkReceiveLowWater(s, Bytes)) return -1;
  // Closed meanwhile: ready, and the read tells.
  return AwaitReadable(s, Timeout) != 0 ? 1 : 0;
}

bool TNXVioSocket::WaitForData(int32_t Timeout) {
  TSocketUse use(*this);
  int s = use.Handle();
  if (s == -1) throw SocketException(SSocketNotConnected, 0);
  // A mark left by WaitForBytes would hide a smaller amount of waiting data from this poll.
  MarkReceiveLowWater(s, 1);
  // A close during the wait answers false here, while WaitForBytes answers 1 for it.
  return AwaitReadable(s, Timeout) > 0;
}

}  // namespace ombrix
