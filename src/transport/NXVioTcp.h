// The TCP client transport: connect with an optional time-out enforced by a
// connector thread, proxy negotiation (HTTP CONNECT, SOCKS4, SOCKS5) after the
// connect, the receive and send attempts, and access to the addresses and raw
// socket options.
#pragma once

#include <memory>

#include "transport/NXVioSocket.h"

struct iovec;

namespace ombrix {

struct TConnector;

class TNXVioTcp : public TNXVioSocket {
public:
  static constexpr int32_t ProxyBufferSize = 1024;

  TNXVioTcp();
  // ProxyOptions (may be null) is copied; a later change of the caller's
  // object does not reach this transport.
  TNXVioTcp(const TProxyOptions* ProxyOptions, const WideString& UserAgent, const WideString& Host,
            int32_t Port, TIPVersion IPVersion);
  ~TNXVioTcp() override;

  bool TryConnect() override;
  void Connect() override;
  void Close() override;
  void CloseSocket() override;
  int32_t ReadNoWait(TBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t WriteNoWait(const TBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(const TBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t WritePair(const uint8_t* First, int32_t FirstCount, const uint8_t* Second, int32_t SecondCount) override;
  int32_t GetAvailable() override;

  // Connects (client mode) or binds to Host:Port on the calling thread.
  // Aborted is watched while the connect is in progress; the socket is
  // created when Socket is -1 and closed again on failure or abort. A
  // client's LocalAddress, when not empty, is the address its own end is
  // bound to (any free port) before it connects.
  static bool InternalConnect(const WideString& Host, int32_t Port, TIPVersion IPVersion,
                              bool ClientMode, std::atomic<bool>& Aborted, int& Socket,
                              std::unique_ptr<TNXSockAddr>& SockAddr, WideString& ErrorMessage,
                              int32_t& ErrorCode, const WideString& LocalAddress = WideString());
  // How long a timed connect waits, in milliseconds.
  static int32_t ConnectWaitTime(int32_t ConnectionTimeoutSeconds);

  virtual bool WaitForConnect(TConnector& Connector, int32_t Timeout, WideString& ErrorMessage);
  void CloseConnector();
  // Connector threads started by this transport so far.
  int32_t ConnectorsCreated() const { return FConnectorsCreated; }

  const TNXSockAddr& GetLocalSockAddr();
  const TNXSockAddr& GetRemoteSockAddr();
  void SetLocalSockAddr(std::unique_ptr<TNXSockAddr> Address);
  void SetRemoteSockAddr(std::unique_ptr<TNXSockAddr> Address);
  static int32_t GetSockAddrSize(const TNXSockAddr* SockAddr);
  static WideString GetSockAddrIP(const TNXSockAddr* SockAddr);
  static int32_t GetSockAddrPort(const TNXSockAddr* SockAddr);
  WideString GetLocalIP() { return GetSockAddrIP(&GetLocalSockAddr()); }
  int32_t GetLocalPort() { return GetSockAddrPort(&GetLocalSockAddr()); }
  WideString GetRemoteIP() { return GetSockAddrIP(&GetRemoteSockAddr()); }
  int32_t GetRemotePort() { return GetSockAddrPort(&GetRemoteSockAddr()); }
  int32_t GetSocketOption(int Level, int Name);
  int SetSocketOption(int Level, int Name, int32_t Value);
  void Shutdown(int How) { ShutdownSocket(FSocket.load(), How); }

  TProxyOptions& ProxyOptions() { return FProxyOptions; }
  const WideString& GetUserAgent() const { return FUserAgent; }
  void SetUserAgent(const WideString& Value) { FUserAgent = Value; }
  // What the host is to the user ("database server", "SSH server", "web
  // server"): a connect that fails names it with the host and port tried.
  void SetHopName(const WideString& Value) { FHopName = Value; }

  // Proxy negotiation, run by Connect when ProxyOptions.Hostname is set.
  void Socks4Negotiate();
  void Socks5Negotiate();
  // CONNECT without credentials; with a user name set, a 407 carrying a
  // Basic challenge is answered once with Basic credentials (on the same
  // connection when the proxy keeps it, else on a new one to the proxy).
  void HttpNegotiate();
  // Appends a SOCKS5 address block (type, address, port) at Position.
  void WriteSocks5Address(TBytes& Buffer, int32_t& Position, const WideString& Host, int32_t Port);
  // Reads an HTTP response head up to its blank line (nothing beyond it).
  WideString ReadLine();
  // Checks the status line of a response head: HTTP/1.x and status 200.
  void ProcessWebResponse(const WideString& Response);

  // ---- Listening side (NXVioTcpServe.cpp)
  // Binds to BindAddress:Port (port 0: any free port). An empty BindAddress
  // means the loopback address of the IP version ("127.0.0.1", or "::1" for
  // ivIPv6 and ivIPBoth): every interface is bound only when asked for by
  // "0.0.0.0" or "::". Raises "Socket error" when a socket is already open.
  bool TryBind();
  void Bind();
  // Starts listening; any failure closes the socket.
  void Listen(int32_t Backlog);
  // Takes one waiting connection: its handle and the peer's address.
  void Accept(int& Socket, std::unique_ptr<TNXSockAddr>& SockAddr);
  // A transport for an accepted socket (ownership of both passes to it), with
  // TCP_NODELAY on and the listener's SO_KEEPALIVE; ready for every read.
  std::unique_ptr<TNXVioTcp> CreateNew(int Socket, std::unique_ptr<TNXSockAddr> SockAddr);
  // Serves a SOCKS4 or SOCKS5 client on an accepted transport: reads its
  // CONNECT request (for SOCKS5 after answering the method selection with
  // "no authentication"). Failures raise SocketException; no failure reply is
  // sent. The request is read to its exact length: bytes the client sends
  // after it stay in the stream.
  void ReadSocksRequest(WideString& Host, int32_t& Port);
  // The success reply of the version ReadSocksRequest recorded.
  void WriteSocksResponse(const WideString& Host, int32_t Port);
  TNXSocksVersion ServedSocksVersion() const { return FServedSocksVersion; }

protected:
  bool ReceivesIntoMemory() const override { return true; }
  int32_t ReadNoWaitInto(uint8_t* Data, int32_t Count) override;
  int32_t ReadAvailableInto(uint8_t* Data, int32_t Count) override;

private:
  friend void ConnectorExecute(const std::shared_ptr<TConnector>& Connector);
  // One send of Count parts on Socket (held by the caller) under the write
  // deadline: the bytes sent, or 0 with LastError set (the deadline passed
  // or the send failed).
  int32_t SendOnce(int Socket, iovec* Parts, int Count);
  // The whole request, or SocketException.
  void SendProxyRequest(const TBytes& Request);
  // Exactly Count bytes into Buffer at Offset, or SocketException.
  void ReadProxyReply(TBytes& Buffer, int32_t Offset, int32_t Count);
  // The CONNECT request for Host:Port, with Basic credentials or without.
  void SendHttpConnect(bool WithCredentials);
  [[noreturn]] void RaiseLastError();
  // One receive attempt on socket s (held by the caller) into Count bytes at Data.
  int32_t Receive(int s, uint8_t* Data, int32_t Count);

  WideString FUserAgent;
  WideString FHopName = u"database server";
  TProxyOptions FProxyOptions;
  std::mutex FConnectorMutex;  // serialises CloseConnector and guards FConnector
  std::shared_ptr<TConnector> FConnector;
  TEvent FConnectEvent{true, false};  // manual reset
  std::unique_ptr<TNXSockAddr> FLocalAddr;
  std::unique_ptr<TNXSockAddr> FRemoteAddr;
  bool FClientMode = true;
  TNXSocksVersion FServedSocksVersion = TNXSocksVersion::svNoSocks;
  int32_t FConnectorsCreated = 0;
};

}  // namespace ombrix
