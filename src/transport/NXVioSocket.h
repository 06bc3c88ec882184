// The transport that owns one stream socket, and the socket routines that the
// socket transports share (name resolution, address parsing, socket options).
// Waiting uses poll (no descriptor limit); every send passes MSG_NOSIGNAL, so a
// write to a closed peer fails with EPIPE instead of raising SIGPIPE.
#pragma once

#include <sys/socket.h>

#include <memory>
#include <mutex>
#include <vector>

#include "transport/NXVio.h"
#include "runtime/NXFunctions.h"

namespace ombrix {

// A socket address of either family with its length (16 for IPv4, 28 for IPv6).
struct TNXSockAddr {
  sockaddr_storage Addr{};
  socklen_t Length = 0;
  int Family() const { return Addr.ss_family; }
};

// The result of ResolveHostAddress.
struct THostAddress {
  int Family = 0;
  int SockType = 0;
  int Protocol = 0;
  TNXSockAddr Address;
};

// The calling thread's last system error number.
// The operating system's text for an error number.
AnsiString SysErrorMessage(int32_t Code);
// "a.b.c.d" as a 32-bit address in network byte order (first part in the
// lowest memory byte), or -1. Each part is an integer whose low 8 bits count.
int32_t ParseIPv4Address(std::u16string_view Text);
WideString IPv4AddressToText(int32_t Address);
// One address of Host (a literal or a name, looked up with getaddrinfo):
// ivIPv4 IPv4 only, ivIPv6 IPv6 only, ivIPBoth IPv6 first then IPv4. Null on
// failure, with the reason in errno (GetSocketError).
std::unique_ptr<THostAddress> ResolveHostAddress(const WideString& Host, TIPVersion IPVersion);
// Opens a stream socket (close-on-exec); -1 on failure.
int CreateStreamSocket(int Family, int Type, int Protocol);
void ApplySendTimeout(int Socket, int32_t Seconds);
void ApplyReceiveTimeout(int Socket, int32_t Seconds);
void ApplySendBuffer(int Socket, int32_t Bytes);
void ApplyReceiveBuffer(int Socket, int32_t Bytes);
void EnableNoDelay(int Socket);
void SetKeepAlive(int Socket, bool On);
void SetBroadcast(int Socket, bool On);
void ShutdownSocket(int Socket, int How);
void CloseSocketHandle(int Socket);
// Waits for the socket to become readable (data, end of stream or error);
// Milliseconds < 0 waits without limit. ErrorCode is 0 unless poll failed.
bool WaitForSocketData(int Socket, int32_t Milliseconds, int32_t& ErrorCode);
// Waits until the socket can be read (ForWrite: written) or reports an error
// or its end, or until DeadlineMs on the monotonic clock passes (false).
bool WaitForSocketUntil(int Socket, bool ForWrite, int64_t DeadlineMs);
bool IsIPv6AddressText(std::u16string_view Text);
WideString GetHostName();
// The local interfaces' addresses: none are listed on this platform.
void GetIPInterfaces(std::vector<WideString>& List);

class TNXVioSocket : public TNXVio {
public:
  static constexpr int32_t DefaultReceiveTimeout = 30;
  static constexpr int32_t DefaultBufferSize = 8192;

  TNXVioSocket();
  TNXVioSocket(const WideString& Host, int32_t Port, TIPVersion IPVersion);
  ~TNXVioSocket() override;

  int32_t GetConnectionTimeout() override { return FConnectionTimeout; }
  void SetConnectionTimeout(int32_t Value) override { FConnectionTimeout = Value; }
  int32_t GetSendTimeout() override { return FSendTimeout; }
  void SetSendTimeout(int32_t Value) override;
  int32_t GetReceiveTimeout() override { return FReceiveTimeout; }
  void SetReceiveTimeout(int32_t Value) override;
  bool GetConnected() override;
  // A new socket wakes for one byte: the mark recorded for the one before
  // is forgotten (the system may give the new socket its number).
  bool TryConnect() override;
  bool WaitForData(int32_t Timeout) override;
  // The wait sets the socket's receive low-water mark and leaves it there
  // (the next such wait often wants the same); whatever else waits on the
  // socket or reads from it blocking puts it back to one byte first.
  int32_t WaitForBytes(int32_t Bytes, int32_t Timeout) override;
  // Puts the low-water mark back to one byte, for a caller about to wait
  // on the socket's handle itself.
  void RestoreReceiveLowWater();

  const WideString& GetHost() const { return FHost; }
  void SetHost(const WideString& Value);
  const WideString& GetBindAddress() const { return FBindAddress; }
  void SetBindAddress(const WideString& Value);
  int32_t GetPort() const { return FPort; }
  void SetPort(int32_t Value);
  TIPVersion GetIPVersion() const { return FIPVersion; }
  void SetIPVersion(TIPVersion Value);
  int32_t GetSendBuffer() const { return FSendBuffer; }
  void SetSendBuffer(int32_t Value);
  int32_t GetReceiveBuffer() const { return FReceiveBuffer; }
  void SetReceiveBuffer(int32_t Value);
  int GetSocket() const { return FSocket.load(); }

  // Closes the socket (once): sets the aborted flag, takes the handle, wakes
  // any thread blocked on it, closes it.
  virtual void CloseSocket();

protected:
  // A use of the handle by a call that may block outside the socket lock
  // (poll, recv, send). CloseSocket shuts the socket down at once, which wakes
  // such a call, but the handle itself is closed by the last use to end: its
  // number is never given to another socket while a call here may still pass
  // it to the system (a late recv would read another connection's bytes).
  class TSocketUse {
  public:
    explicit TSocketUse(TNXVioSocket& Owner);
    ~TSocketUse();
    TSocketUse(const TSocketUse&) = delete;
    TSocketUse& operator=(const TSocketUse&) = delete;
    int Handle() const { return FHandle; }

  private:
    TNXVioSocket& FOwner;
    int FHandle;
  };

  void BeforeClosing() override;
  void InternalClose() override;
  // Sets the receive low-water mark of Socket (held by the caller) to
  // Bytes, unless it is known to be that already; false when it cannot.
  bool MarkReceiveLowWater(int Socket, int32_t Bytes);
  // Waits on Socket (held by the caller) for what the mark asks: 1 ready, 0
  // the time ran out, -1 closed meanwhile; raises on a failure.
  int32_t AwaitReadable(int Socket, int32_t Timeout);
  // Raises the refusal of a change while connected.
  [[noreturn]] void RefuseChange(const char* Message);

  WideString FBindAddress;
  WideString FHost;
  int32_t FPort = 0;
  int32_t FConnectionTimeout = 0;
  int32_t FSendTimeout = 0;
  int32_t FReceiveTimeout = DefaultReceiveTimeout;
  int32_t FSendBuffer = DefaultBufferSize;
  int32_t FReceiveBuffer = DefaultBufferSize;
  TIPVersion FIPVersion = TIPVersion::ivIPv4;
  std::recursive_mutex FSocketLock;  // guards replacing the handle
  std::atomic<int> FSocket{-1};
  std::atomic<bool> FAborted{false};

private:
  // The mark set above one byte and the handle it was set on (a new socket
  // starts at one byte); used by the thread that reads. Forgotten when the
  // socket closes and when the transport connects again: a new socket that
  // gets the closed one's number must not be taken for it.
  std::atomic<int> FMarkedSocket{-1};
  std::atomic<int32_t> FMark{1};
  void ForgetReceiveLowWater();
  std::mutex FUseLock;             // guards the two fields below
  int FUses = 0;                   // TSocketUse objects alive
  std::vector<int> FPendingCloses; // handles closed once the uses end
};

}  // namespace ombrix
