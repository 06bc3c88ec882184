// The listening side of the TCP transport (bind, listen, accept, a transport
// per accepted socket) and the server side of SOCKS4 and SOCKS5 on an
// accepted connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "transport/NXVioTcp.h"

namespace ombrix {

namespace {

constexpr const char* SSocketError = "Socket error";
constexpr const char* SSocketNotConnected = "Socket not connected";
constexpr const char* SUnknownSocketError = "Unknown socket error";
// The code is passed twice after the message text, once for the decimal and once for the
// hexadecimal form: 98 shows as 98($62).
constexpr const char16_t* SErrorOnListening =
    u"Error on listening for incoming connection:\r\n%s.\r\nSocket Error Code: %d($%X)";
constexpr const char16_t* SErrorOnAccepting =
    u"Error on accepting of incoming connection attempt:\r\n%s.\r\nSocket Error Code: %d($%X)";
constexpr const char* SUnsupportedSocksCommand = "Unsupported Socks command type";
constexpr const char* SUnsupportedSocksAuth = "Unsupported Socks auth type";
constexpr const char* SUnknownSocksVersion = "Unknown Socks version";
constexpr const char* SUnknownSocksAddressType = "Unknown Socks address type";
constexpr const char* SSocksClientClosed = "The Socks client closed the connection";
constexpr const char* SSocksUserIdTooLong = "The Socks user id is too long";

}  // namespace

bool TNXVioTcp::TryBind() {
  // -1 in FSocket stands for no socket; a transport that already has one must be closed before it
  // can bind.
  if (FSocket.load() != -1) throw SocketException(SSocketError, 0);
  // Without an address the listener stays on loopback, so other hosts cannot reach it until a bind
  // address is given. The default is stored in the field, so the next call finds it there.
  if (FBindAddress.empty()) FBindAddress = FIPVersion == TIPVersion::ivIPv4 ? u"127.0.0.1" : u"::1";
  // TryConnect does the work with FClientMode off. The flag is put back on the normal path and on
  // an exception alike, otherwise a failed bind would leave the transport in server mode.
  FClientMode = false;
  bool result = false;
  try {
    result = TryConnect();
  } catch (...) {
    FClientMode = true;
    throw;
  }
  FClientMode = true;
  return result;
}

void TNXVioTcp::Bind() {
  if (!TryBind()) RaiseLastError();
}

void TNXVioTcp::Listen(int32_t Backlog) {
  const int s = FSocket.load();
  if (s == -1) throw SocketException(SSocketNotConnected, 0);
  // Closing the socket may wait up to 5 seconds for unsent data.
  linger l{};
  l.l_onoff = 1;
  l.l_linger = 5;
  ::setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
  if (::listen(s, Backlog) != 0) {
    // The code is fetched before CloseSocket, whose own system calls could replace it. After this
    // failure the socket is gone and the caller has to bind again.
    const int32_t code = GetSocketError();
    SetLastError(Format(SErrorOnListening, {SysErrorMessage(code), code, code}), code);
    CloseSocket();
    throw SocketException(LastError(), code);
  }
}

// Both outputs are set only on success. The caller then owns the raw handle and normally passes it
// with the address to CreateNew.
void TNXVioTcp::Accept(int& Socket, std::unique_ptr<TNXSockAddr>& SockAddr) {
  const int s = FSocket.load();
  if (s == -1) throw SocketException(SSocketNotConnected, 0);
  auto address = std::make_unique<TNXSockAddr>();
  // accept4 reads Length as the room available and overwrites it with the size of the peer's
  // address, so it must be set before the call.
  address->Length = sizeof(address->Addr);
  int accepted;
  // A signal that interrupts the wait is no failure, so the call is repeated. SOCK_CLOEXEC keeps
  // the new handle out of programs started by exec, with no gap between accepting and setting the
  // flag.
  do {
    accepted = ::accept4(s, reinterpret_cast<sockaddr*>(&address->Addr), &address->Length, SOCK_CLOEXEC);
  } while (accepted == -1 && errno == EINTR);
  if (accepted == -1) {
    const int32_t code = GetSocketError();
    SetLastError(Format(SErrorOnAccepting, {SysErrorMessage(code), code, code}), code);
    throw SocketException(LastError(), code);
  }
  Socket = accepted;
  SockAddr = std::move(address);
}

// Runs on the listener and takes its IP version and keep-alive setting over to the new transport.
std::unique_ptr<TNXVioTcp> TNXVioTcp::CreateNew(int Socket, std::unique_ptr<TNXSockAddr> SockAddr) {
  auto result = std::make_unique<TNXVioTcp>();
  try {
    // Ready for blocking reads like a connected transport (read-ahead buffer).
    result->TNXVio::TryConnect();
    result->FIPVersion = FIPVersion;
    result->FSocket = Socket;
    // The handle now belongs to result. Clearing the parameter keeps the handler below from
    // closing it a second time when a later step throws.
    Socket = -1;
    result->FRemoteAddr = std::move(SockAddr);
    EnableNoDelay(result->FSocket.load());
    result->SetSocketOption(SOL_SOCKET, SO_KEEPALIVE, GetSocketOption(SOL_SOCKET, SO_KEEPALIVE));
  } catch (...) {
    if (Socket != -1) CloseSocketHandle(Socket);
    throw;
  }
  return result;
}

// ---------------------------------------------------------------------------
// SOCKS serving

namespace {

// Reads exactly Count bytes into Buffer at Offset, or raises.
void ReadExact(TNXVioTcp& Vio, TBytes& Buffer, int32_t Offset, int32_t Count) {
  // A read may deliver less than asked: of 6 bytes, 4 may come first and the other 2 in the next
  // round. A Count of 0 reads nothing.
  while (Count > 0) {
    const int32_t n = Vio.ReadNoWait(Buffer, Offset, Count);
    if (n <= 0) {
      if (Vio.LastError().empty()) throw SocketException(SSocksClientClosed, 0);
      throw SocketException(Vio.LastError(), Vio.LastErrorCode());
    }
    Offset += n;
    Count -= n;
  }
}

WideString DottedAddress(const uint8_t* p) {
  return Format(u"%d.%d.%d.%d", {int(p[0]), int(p[1]), int(p[2]), int(p[3])});
}

}  // namespace

// Must run before WriteSocksResponse, which picks its reply format from the FServedSocksVersion
// stored here.
void TNXVioTcp::ReadSocksRequest(WideString& Host, int32_t& Port) {
  Host.clear();
  // The longest SOCKS5 request takes 262 bytes, a 255-byte name plus 7, so ProxyBufferSize must
  // not be smaller.
  TBytes b(ProxyBufferSize);
  ReadExact(*this, b, 0, 2);
  if (b[0] == 4) {
    FServedSocksVersion = TNXSocksVersion::svSocks4;
    ReadExact(*this, b, 2, 6);
    // The user id ends at a zero byte; read it a byte at a time so that
    // nothing behind the request is taken off the stream.
    int32_t at = 8;
    for (;;) {
      if (at >= ProxyBufferSize) throw SocketException(SSocksUserIdTooLong, 0);
      ReadExact(*this, b, at, 1);
      if (b[static_cast<size_t>(at)] == 0) break;
      ++at;
    }
    if (b[1] != 1) throw SocketException(SUnsupportedSocksCommand, 0);
    // The port comes high byte first: 31 and 144 give 31 * 256 + 144 = 8080.
    Port = b[2] * 256 + b[3];
    Host = DottedAddress(b.data() + 4);
    return;
  }
  if (b[0] != 5) throw SocketException(SUnknownSocksVersion, 0);
  FServedSocksVersion = TNXSocksVersion::svSocks5;
  const int32_t methods = b[1];
  ReadExact(*this, b, 2, methods);
  bool acceptable = false;
  for (int32_t i = 0; i < methods; ++i)
    if (b[static_cast<size_t>(2 + i)] == 0 || b[static_cast<size_t>(2 + i)] == 2) acceptable = true;
  if (!acceptable) throw SocketException(SUnsupportedSocksAuth, 0);
  const TBytes choice{5, 0};
  if (Write(choice, 0, 2) != 2) RaiseLastError();

  // Five bytes are enough to work out the total length, because the fifth is the length byte when
  // the address is a name.
  ReadExact(*this, b, 0, 5);
  if (b[0] != 5) throw SocketException(SUnknownSocksVersion, 0);
  if (b[1] != 1) throw SocketException(SUnsupportedSocksCommand, 0);
  int32_t length;
  // The total is 4 header bytes, the address and 2 port bytes: 4 + 4 + 2 = 10 for IPv4 and 4 + 16
  // + 2 = 22 for IPv6. A name adds its length byte, so 11 characters give 18, of which 13 are
  // still to be read.
  switch (b[3]) {
    case 1: length = 10; break;
    case 3: length = b[4] + 7; break;
    case 4: length = 22; break;
    default: throw SocketException(SUnknownSocksAddressType, 0);
  }
  ReadExact(*this, b, 5, length - 5);
  switch (b[3]) {
    case 1: Host = DottedAddress(b.data() + 4); break;
    case 3: Host = Utf8ToWide(std::string_view(reinterpret_cast<const char*>(b.data() + 5), b[4])); break;
    default:
      // All eight groups are written with four digits and no shortening, so the loopback address
      // ends in 0000:0001.
      for (int i = 0; i < 8; ++i) {
        if (i) Host += u':';
        Host += Format(u"%.4X", {(int(b[size_t(4 + 2 * i)]) << 8) | b[size_t(5 + 2 * i)]});
      }
      break;
  }
  Port = b[static_cast<size_t>(length - 2)] * 256 + b[static_cast<size_t>(length - 1)];
}

void TNXVioTcp::WriteSocksResponse(const WideString& Host, int32_t Port) {
  TBytes reply;
  switch (FServedSocksVersion) {
    case TNXSocksVersion::svSocks4:
      // 90 is the SOCKS4 code for a granted request. Host and Port are not used here; the port and
      // address bytes stay zero.
      reply = {0, 90, 0, 0, 0, 0, 0, 0};
      break;
    case TNXSocksVersion::svSocks5: {
      reply = {5, 0, 0};
      int32_t position = 3;
      WriteSocks5Address(reply, position, Host, Port);
      break;
    }
    // Reached when no request has set a version yet.
    default:
      throw SocketException(SUnknownSocksVersion, 0);
  }
  // The size is taken after the address has been added, since it depends on the kind of address.
  const int32_t count = static_cast<int32_t>(reply.size());
  if (Write(reply, 0, count) != count) {
    ThrowLastError(SUnknownSocketError);
  }
}

}  // namespace ombrix
