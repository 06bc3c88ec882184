// The socket routines and the TCP transport against scripted loopback peers.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <fcntl.h>
#include <poll.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "mysql/client/LoopbackPeer.h"
#include "transport/NXVioTcp.h"

using namespace ombrix;
using ombrix::test::LoopbackPeer;

namespace {

std::string Utf8(const WideString& s) { return WideToUtf8(s); }

TBytes Bytes(const std::string& s) { return TBytes(s.begin(), s.end()); }
std::string Text(const TBytes& b, size_t n) { return std::string(reinterpret_cast<const char*>(b.data()), n); }

// A loopback port with nothing listening on it.
int ClosedPort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

// A loopback listener whose backlog is full: further connects get no answer.
class FullListener {
public:
  FullListener() {
    FListener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FListener, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(FListener, 0);
    socklen_t len = sizeof(a);
    ::getsockname(FListener, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
    // Fill the queue until a connect stays pending.
    for (int i = 0; i < 64; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      FFillers.push_back(c);
      int rc = ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof(a));
      if (rc == 0) continue;
      pollfd p{c, POLLOUT, 0};
      if (::poll(&p, 1, 200) == 0) {
        FFull = true;
        break;
      }
    }
  }
  ~FullListener() {
    for (int c : FFillers) ::close(c);
    ::close(FListener);
  }
  bool Full() const { return FFull; }
  int Port() const { return FPort; }

private:
  int FListener;
  int FPort = 0;
  bool FFull = false;
  std::vector<int> FFillers;
};

double SecondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

// ---------------------------------------------------------------------------
// Socket routines

TEST(NXSocketRoutines, ParseIPv4Address) {
  struct Case {
    const char16_t* text;
    int32_t expected;  // -1, or the bytes a.b.c.d packed in memory order
    uint8_t a, b, c, d;
  };
  const Case cases[] = {
      {u"1.2.3.4", 0, 1, 2, 3, 4},
      {u"127.0.0.1", 0, 127, 0, 0, 1},
      {u"256.1.1.1", 0, 0, 1, 1, 1},  // the low 8 bits of each part count
      {u"1.2.3", -1, 0, 0, 0, 0},
      {u"1.2.3.4.5", -1, 0, 0, 0, 0},
      {u"a.b.c.d", -1, 0, 0, 0, 0},
      {u"1..3.4", -1, 0, 0, 0, 0},
      {u"", -1, 0, 0, 0, 0},
      {u"255.255.255.255", -1, 0, 0, 0, 0},  // same value as a failure
  };
  for (const auto& c : cases) {
    int32_t got = ParseIPv4Address(c.text);
    if (c.expected == -1) {
      EXPECT_EQ(got, -1) << Utf8(c.text);
    } else {
      uint8_t b[4];
      std::memcpy(b, &got, 4);
      EXPECT_EQ(b[0], c.a) << Utf8(c.text);
      EXPECT_EQ(b[1], c.b) << Utf8(c.text);
      EXPECT_EQ(b[2], c.c) << Utf8(c.text);
      EXPECT_EQ(b[3], c.d) << Utf8(c.text);
      EXPECT_EQ(IPv4AddressToText(got), WideString(c.text == std::u16string_view(u"256.1.1.1") ? u"0.1.1.1" : c.text));
    }
  }
}

TEST(NXSocketRoutines, ResolveHostAddress) {
  auto v6 = ResolveHostAddress(u"::1", TIPVersion::ivIPBoth);
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->Family, AF_INET6);
  EXPECT_EQ(v6->Address.Length, 28u);

  auto v4 = ResolveHostAddress(u"10.1.2.3", TIPVersion::ivIPv4);
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->Family, AF_INET);
  EXPECT_EQ(v4->Address.Length, 16u);
  EXPECT_EQ(TNXVioTcp::GetSockAddrIP(&v4->Address), u"10.1.2.3");

  // IPv6 only: an IPv4 address has no IPv6 form.
  EXPECT_FALSE(ResolveHostAddress(u"127.0.0.1", TIPVersion::ivIPv6));
  // IPv4 only: an IPv6 literal is not an IPv4 address.
  EXPECT_FALSE(ResolveHostAddress(u"::1", TIPVersion::ivIPv4));

  auto local = ResolveHostAddress(u"localhost", TIPVersion::ivIPv4);
  ASSERT_TRUE(local);
  EXPECT_EQ(TNXVioTcp::GetSockAddrIP(&local->Address), u"127.0.0.1");
}

TEST(NXSocketRoutines, IsIPv6AddressText) {
  EXPECT_TRUE(IsIPv6AddressText(u"::1"));
  EXPECT_TRUE(IsIPv6AddressText(u"fe80::1%eth0"));
  EXPECT_FALSE(IsIPv6AddressText(u"127.0.0.1"));
  EXPECT_FALSE(IsIPv6AddressText(u""));
  EXPECT_FALSE(IsIPv6AddressText(u"a b:c"));
}

// ---------------------------------------------------------------------------
// TCP transport

TEST(NXVioTcp, Defaults) {
  TNXVioTcp v;
  EXPECT_FALSE(v.GetConnected());
  EXPECT_EQ(v.GetReceiveTimeout(), 30);
  EXPECT_EQ(v.GetSendTimeout(), 0);
  EXPECT_EQ(v.GetConnectionTimeout(), 0);
  EXPECT_EQ(v.GetSendBuffer(), 8192);
  EXPECT_EQ(v.GetReceiveBuffer(), 8192);
  EXPECT_EQ(v.GetIPVersion(), TIPVersion::ivIPv4);
  EXPECT_EQ(v.GetSocket(), -1);
  v.SetTimeout(5);
  EXPECT_EQ(v.GetReceiveTimeout(), 5);
  EXPECT_EQ(v.GetConnectionTimeout(), 5);
  EXPECT_EQ(v.GetSendTimeout(), 0);
  EXPECT_EQ(TNXVioTcp::ConnectWaitTime(1), 1000);
  EXPECT_EQ(TNXVioTcp::ConnectWaitTime(3000000), 2147483647);
}

TEST(NXVioTcp, OperationsWithoutSocket) {
  TNXVioTcp v;
  TBytes buf(4);
  EXPECT_EQ(v.Write(buf, 0, 4), 0);
  EXPECT_EQ(Utf8(v.LastError()), "Error on data writing to the connection: Invalid socket");
  EXPECT_THROW(v.ReadNoWait(buf, 0, 4), SocketException);
  EXPECT_THROW(v.WriteNoWait(buf, 0, 4), SocketException);
  try {
    v.WaitForData(0);
    FAIL();
  } catch (const SocketException& e) {
    EXPECT_STREQ(e.what(), "Socket not connected");
    EXPECT_EQ(e.ErrorCode(), 0);
  }
  EXPECT_THROW(v.GetAvailable(), SocketException);
  EXPECT_THROW(v.GetRemoteIP(), SocketException);
  EXPECT_THROW(v.GetSocketOption(SOL_SOCKET, SO_KEEPALIVE), SocketException);
}

TEST(NXVioTcp, ConnectReadWriteAndSocketOptions) {
  std::string received;
  LoopbackPeer peer([&](int fd) {
    LoopbackPeer::Send(fd, "hello");
    received = LoopbackPeer::Recv(fd, 4);
    LoopbackPeer::Recv(fd, 1);  // until the client closes
  });
  ASSERT_TRUE(peer.Ok());
  TNXVioTcp v(nullptr, u"", u"127.0.0.1", peer.Port(), TIPVersion::ivIPv4);
  v.Connect();
  EXPECT_TRUE(v.GetConnected());
  EXPECT_EQ(v.ConnectorsCreated(), 0);  // no time-out: connected on this thread
  TBytes buf(16);
  ASSERT_EQ(v.Read(buf, 0, 5), 5);
  EXPECT_EQ(Text(buf, 5), "hello");
  TBytes ping = Bytes("ping");
  EXPECT_EQ(v.Write(ping, 0, 4), 4);

  EXPECT_EQ(v.GetSocketOption(IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(v.GetSocketOption(SOL_SOCKET, SO_KEEPALIVE), 1);
  timeval tv{};
  socklen_t len = sizeof(tv);
  ::getsockopt(v.GetSocket(), SOL_SOCKET, SO_RCVTIMEO, &tv, &len);
  EXPECT_EQ(tv.tv_sec, 30);
  EXPECT_EQ(v.GetRemoteIP(), u"127.0.0.1");
  EXPECT_EQ(v.GetRemotePort(), peer.Port());
  EXPECT_EQ(v.GetLocalIP(), u"127.0.0.1");
  EXPECT_GT(v.GetLocalPort(), 0);

  // A setter given the value it already holds leaves the socket alone.
  timeval five{5, 0};
  ::setsockopt(v.GetSocket(), SOL_SOCKET, SO_RCVTIMEO, &five, sizeof(five));
  v.SetReceiveTimeout(30);
  ::getsockopt(v.GetSocket(), SOL_SOCKET, SO_RCVTIMEO, &tv, &len);
  EXPECT_EQ(tv.tv_sec, 5);
  v.SetReceiveTimeout(7);
  ::getsockopt(v.GetSocket(), SOL_SOCKET, SO_RCVTIMEO, &tv, &len);
  EXPECT_EQ(tv.tv_sec, 7);

  v.Close();
  peer.Join();
  EXPECT_EQ(received, "ping");
  EXPECT_FALSE(v.GetConnected());
}

TEST(NXVioTcp, ChangesRefusedWhileConnected) {
  LoopbackPeer peer([](int fd) { LoopbackPeer::Recv(fd, 1); });
  TNXVioTcp v(nullptr, u"", u"127.0.0.1", peer.Port(), TIPVersion::ivIPv4);
  v.Connect();
  struct Case {
    std::function<void()> change;
    const char* message;
  };
  const Case cases[] = {
      {[&] { v.SetPort(1); }, "Cannot change port for the active connection"},
      {[&] { v.SetHost(u"x"); }, "Cannot change host for the active connection"},
      {[&] { v.SetBindAddress(u"x"); }, "Cannot change host for the active connection"},
      {[&] { v.SetIPVersion(TIPVersion::ivIPv6); }, "Cannot change TCP/IP version for the active connection"},
  };
  for (const auto& c : cases) {
    try {
      c.change();
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const SocketException& e) {
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_EQ(Utf8(v.LastError()), c.message);
    }
  }
  EXPECT_EQ(v.GetPort(), peer.Port());
  EXPECT_EQ(v.GetHost(), u"127.0.0.1");
  v.Close();
  v.SetPort(5);  // allowed again once closed
  EXPECT_EQ(v.GetPort(), 5);
}

TEST(NXVioTcp, WaitForDataAndPeerEnd) {
  LoopbackPeer peer([](int fd) {
    LoopbackPeer::Recv(fd, 1);  // the client's go
    LoopbackPeer::Send(fd, "data");
  });
  TNXVioTcp v(nullptr, u"", u"127.0.0.1", peer.Port(), TIPVersion::ivIPv4);
  v.Connect();
  EXPECT_FALSE(v.WaitForData(0));
  EXPECT_EQ(v.GetAvailable(), 0);
  TBytes go = Bytes("g");
  v.Write(go, 0, 1);
  EXPECT_TRUE(v.WaitForData(5000));
  peer.Join();  // the peer has closed after sending
  TBytes buf(64);
  EXPECT_EQ(v.Read(buf, 0, 64), 4);
  EXPECT_TRUE(v.LastError().empty());
  EXPECT_EQ(v.ReadNoWait(buf, 0, 64), 0);  // end of stream: 0 without an error
  EXPECT_TRUE(v.LastError().empty());
}

TEST(NXVioTcp, WriteToClosedPeerFailsWithoutSignal) {
  LoopbackPeer peer([](int) {});  // accepts and closes at once
  TNXVioTcp v(nullptr, u"", u"127.0.0.1", peer.Port(), TIPVersion::ivIPv4);
  v.Connect();
  peer.Join();
  TBytes chunk(65536, 'x');
  int32_t result = 1;
  for (int i = 0; i < 200 && result > 0; ++i) {
    result = v.WriteNoWait(chunk, 0, static_cast<int32_t>(chunk.size()));
    if (result > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Without MSG_NOSIGNAL the process would have died of SIGPIPE by now.
  EXPECT_EQ(result, 0);
  EXPECT_NE(v.LastErrorCode(), 0);
  EXPECT_EQ(Utf8(v.LastError()).rfind("Error on data writing to the connection:\r\n", 0), 0u);
}

TEST(NXVioTcp, EmptyHostConnectsToLocalhost) {
  LoopbackPeer peer([](int fd) { LoopbackPeer::Send(fd, "!"); });
  TNXVioTcp v(nullptr, u"", u"", peer.Port(), TIPVersion::ivIPv4);
  v.Connect();
  EXPECT_EQ(v.GetHost(), u"localhost");
  TBytes buf(1);
  EXPECT_EQ(v.Read(buf, 0, 1), 1);
}

// A timed connect to a host name runs on one connector thread (the name
// service may not answer in time); to an address it waits on this thread.
TEST(NXVioTcp, TimedConnectUsesAConnectorOnlyForHostNames) {
  const struct {
    const char16_t* Host;
    int32_t Connectors;
  } cases[] = {{u"127.0.0.1", 0}, {u"localhost", 1}};
  for (const auto& c : cases) {
    LoopbackPeer peer([](int fd) { LoopbackPeer::Send(fd, "ok"); });
    TNXVioTcp v(nullptr, u"", c.Host, peer.Port(), TIPVersion::ivIPv4);
    v.SetConnectionTimeout(1);
    v.Connect();
    EXPECT_EQ(v.ConnectorsCreated(), c.Connectors) << Utf8(c.Host);
    TBytes buf(2);
    EXPECT_EQ(v.Read(buf, 0, 2), 2);
    EXPECT_EQ(Text(buf, 2), "ok");
    EXPECT_EQ(v.GetSocketOption(IPPROTO_TCP, TCP_NODELAY), 1);
  }
}

TEST(NXVioTcp, IPv6Loopback) {
  if (!test::LoopbackPeer::HaveIPv6Loopback()) GTEST_SKIP() << "no IPv6 on the loopback interface";
  LoopbackPeer peer([](int fd) { LoopbackPeer::Send(fd, "6"); }, true);
  ASSERT_TRUE(peer.Ok());
  for (int timeout : {0, 2}) {
    TNXVioTcp v(nullptr, u"", u"::1", peer.Port(), TIPVersion::ivIPBoth);
    v.SetConnectionTimeout(timeout);
    if (timeout == 2) {
      // The peer serves one connection; the second round only checks the connect.
      v.Connect();
      EXPECT_EQ(v.GetRemoteIP(), u"0000:0000:0000:0000:0000:0000:0000:0001");
      continue;
    }
    v.Connect();
    EXPECT_EQ(v.GetRemoteIP(), u"0000:0000:0000:0000:0000:0000:0000:0001");
    EXPECT_EQ(v.GetRemotePort(), peer.Port());
    TBytes buf(1);
    EXPECT_EQ(v.Read(buf, 0, 1), 1);
  }
}

TEST(NXVioTcp, ClosedPortFailsWithSystemText) {
  int port = ClosedPort();
  for (int timeout : {0, 5}) {
    TNXVioTcp v(nullptr, u"", u"127.0.0.1", port, TIPVersion::ivIPv4);
    v.SetConnectionTimeout(timeout);
    try {
      v.Connect();
      FAIL() << "connected to a closed port";
    } catch (const SocketException& e) {
      // The system's text, then the host, port and hop that were tried.
      std::string expected = Format("Cannot connect to server on host '127.0.0.1':\r\n%s.\r\nSocket Error Code: %d($%X)"
                                    "\r\ntried 127.0.0.1 port %d (the database server)",
                                    {SysErrorMessage(ECONNREFUSED), ECONNREFUSED, ECONNREFUSED, port});
      EXPECT_EQ(e.what(), expected);
      EXPECT_EQ(e.ErrorCode(), ECONNREFUSED);
    }
    EXPECT_FALSE(v.GetConnected());
    EXPECT_EQ(v.GetSocket(), -1);
  }
}

TEST(NXVioTcp, UnknownHostText) {
  // IPv6 only, and the host has only an IPv4 form.
  TNXVioTcp v(nullptr, u"", u"127.0.0.1", 1, TIPVersion::ivIPv6);
  try {
    v.Connect();
    FAIL();
  } catch (const SocketException& e) {
    std::string text = e.what();
    std::string expected = Format("Unknown host '127.0.0.1'.\r\nSocket Error Code: %d($%X)"
                                  "\r\ntried 127.0.0.1 port 1 (the database server)",
                                  {e.ErrorCode(), e.ErrorCode()});
    EXPECT_EQ(text, expected);
  }
}

TEST(NXVioTcp, ConnectToFullBacklogTimesOut) {
  FullListener listener;
  if (!listener.Full()) GTEST_SKIP() << "this system answers connects beyond the backlog";
  TNXVioTcp v(nullptr, u"", u"127.0.0.1", listener.Port(), TIPVersion::ivIPv4);
  v.SetConnectionTimeout(1);
  auto start = std::chrono::steady_clock::now();
  try {
    v.Connect();
    FAIL() << "connected";
  } catch (const SocketException& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot connect to server on host '127.0.0.1': Connection timed out\r\n"
                                      "tried 127.0.0.1 port " + std::to_string(listener.Port()) + " (the database server)");
  }
  double elapsed = SecondsSince(start);
  EXPECT_GE(elapsed, 0.9);
  EXPECT_LT(elapsed, 10.0);
  EXPECT_FALSE(v.GetConnected());
  // Connecting again after an abandoned attempt works (the old connector is
  // detached, not waited for).
  LoopbackPeer peer([](int fd) { LoopbackPeer::Send(fd, "x"); });
  v.SetPort(peer.Port());
  v.Connect();
  EXPECT_TRUE(v.GetConnected());
}

TEST(NXVioTcp, ProxyTimeoutNamesTheProxyHost) {
  FullListener listener;
  if (!listener.Full()) GTEST_SKIP() << "this system answers connects beyond the backlog";
  TProxyOptions proxy;
  proxy.Hostname = u"localhost";
  proxy.Port = listener.Port();
  TNXVioTcp v(&proxy, u"", u"127.0.0.1", 3306, TIPVersion::ivIPv4);
  v.SetConnectionTimeout(1);
  try {
    v.Connect();
    FAIL();
  } catch (const SocketException& e) {
    // The proxy is the hop that did not answer.
    EXPECT_EQ(std::string(e.what()), "Cannot connect to server on host 'localhost': Connection timed out\r\n"
                                      "tried localhost port " + std::to_string(listener.Port()) +
                                      " (the proxy, on the way to the database server)");
  }
}

TEST(NXVioTcp, CloseFromAnotherThreadWakesPendingConnect) {
  FullListener listener;
  if (!listener.Full()) GTEST_SKIP() << "this system answers connects beyond the backlog";
  for (int timeout : {30, 0}) {
    TNXVioTcp v(nullptr, u"", u"127.0.0.1", listener.Port(), TIPVersion::ivIPv4);
    v.SetConnectionTimeout(timeout);
    std::thread closer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      v.Close();
    });
    auto start = std::chrono::steady_clock::now();
    try {
      v.Connect();
      ADD_FAILURE() << "connected";
    } catch (const SocketException& e) {
      EXPECT_STREQ(e.what(), "Socket was aborted") << "time-out " << timeout;
    }
    closer.join();
    EXPECT_LT(SecondsSince(start), 10.0);
    EXPECT_FALSE(v.GetConnected());
  }
}

TEST(NXVioTcp, ConnectAgainWithoutCloseReplacesTheConnection) {
  std::atomic<int> served{0};
  LoopbackPeer peer([&](int fd) {
    LoopbackPeer::Send(fd, std::to_string(++served));
    LoopbackPeer::Recv(fd, 1);  // until the client drops the connection
  }, false, 2);
  TNXVioTcp v(nullptr, u"", u"127.0.0.1", peer.Port(), TIPVersion::ivIPv4);
  v.Connect();
  TBytes buf(1);
  ASSERT_EQ(v.Read(buf, 0, 1), 1);
  EXPECT_EQ(buf[0], '1');
  int first = v.GetSocket();
  v.Connect();  // the first connection is closed, not leaked
  ASSERT_EQ(v.Read(buf, 0, 1), 1);
  EXPECT_EQ(buf[0], '2');
  EXPECT_NE(::fcntl(v.GetSocket(), F_GETFD), -1);
  if (v.GetSocket() != first) {
    EXPECT_EQ(::fcntl(first, F_GETFD), -1);
  }
  v.Close();
  peer.Join();
  EXPECT_EQ(served.load(), 2);
}

// Small reads are served from the read-ahead buffer, which a connect empties:
// the bytes left from one connection never show in the next one's reads.
TEST(NXVioTcp, SmallReadsThroughTheReadAheadBufferAcrossConnects) {
  auto pattern = [](int connection) {
    std::string bytes(5000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + connection * 13) & 0xFF);
    return bytes;
  };
  std::atomic<int> served{0};
  LoopbackPeer peer([&](int fd) {
    LoopbackPeer::Send(fd, pattern(++served));
    LoopbackPeer::Recv(fd, 1);  // until the client drops the connection
  }, false, 2);
  TNXVioTcp v(nullptr, u"", u"127.0.0.1", peer.Port(), TIPVersion::ivIPv4);
  // Piece sizes per connection: the first leaves bytes unread in the buffer.
  const std::vector<std::vector<int32_t>> pieces = {{1, 4, 100}, {3, 2047, 2048, 1, 901}};
  for (size_t c = 0; c < pieces.size(); ++c) {
    v.Connect();
    EXPECT_EQ(v.BufferedCount(), 0);
    const std::string expected = pattern(static_cast<int>(c) + 1);
    size_t at = 0;
    for (int32_t n : pieces[c]) {
      TBytes buf(static_cast<size_t>(n) + 2, 0xEE);
      ASSERT_EQ(v.Read(buf, 1, n), n) << "connection " << c + 1 << ", piece " << n;
      EXPECT_EQ(Text(TBytes(buf.begin() + 1, buf.end() - 1), static_cast<size_t>(n)), expected.substr(at, static_cast<size_t>(n)))
          << "connection " << c + 1 << ", piece " << n;
      EXPECT_EQ(buf.front(), 0xEE);
      EXPECT_EQ(buf.back(), 0xEE);
      at += static_cast<size_t>(n);
    }
  }
  EXPECT_EQ(v.BufferedCount(), 0);  // the second connection was read to its end
  v.Close();
  peer.Join();
  EXPECT_EQ(served.load(), 2);
}

// A wait for several bytes sets the socket's low-water mark and leaves it:
// every other wait and blocking read, and a caller about to poll the handle
// itself, still wake for the bytes there are (with the mark left at the
// count asked, each would wait past its deadline). What has come is taken
// into the read-ahead without waiting, behind the bytes not read yet.
TEST(NXVioTcp, AWaitForBytesLeavesNoOtherWaitWaitingForThem) {
  LoopbackPeer peer([](int fd) {
    LoopbackPeer::Recv(fd, 1);
    LoopbackPeer::Send(fd, "0123456789");
    LoopbackPeer::Recv(fd, 1);
    LoopbackPeer::Send(fd, "abcde");
    LoopbackPeer::Recv(fd, 1);
    LoopbackPeer::Send(fd, "xyz");
    LoopbackPeer::Recv(fd, 1);
    LoopbackPeer::Send(fd, "klmn");
    LoopbackPeer::Recv(fd, 1);  // closes at the client's last word
  });
  TNXVioTcp v(nullptr, u"", u"127.0.0.1", peer.Port(), TIPVersion::ivIPv4);
  v.Connect();
  auto say = [&](const char* word) {
    TBytes b = Bytes(word);
    ASSERT_EQ(v.Write(b, 0, 1), 1);
  };
  TBytes buf(64);
  say("g");
  EXPECT_EQ(v.WaitForBytes(10, 5000), 1);
  EXPECT_EQ(v.WaitForBytes(11, 50), 0);
  // A blocking read under a deadline: the mark is one byte again.
  v.SetDeadline(TNXVio::MonotonicNowMs() + 3000);
  ASSERT_EQ(v.Read(buf, 0, 10), 10);
  EXPECT_EQ(Text(buf, 10), "0123456789");
  v.SetDeadline(0);

  say("h");
  EXPECT_EQ(v.WaitForBytes(100, 100), 0);
  EXPECT_TRUE(v.WaitForData(3000));
  EXPECT_EQ(v.ReadAheadNoWait(), 5);
  EXPECT_EQ(v.BufferedCount(), 5);
  EXPECT_EQ(v.ReadAheadNoWait(), 0) << "nothing more has come";
  ASSERT_EQ(v.Read(buf, 0, 2), 2);
  EXPECT_EQ(Text(buf, 2), "ab");

  say("i");
  EXPECT_EQ(v.WaitForBytes(200, 100), 0);
  v.RestoreReceiveLowWater();
  pollfd p{v.GetSocket(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 3000), 1);
  EXPECT_EQ(v.ReadAheadNoWait(), 3);
  EXPECT_EQ(v.BufferedCount(), 6);
  ASSERT_EQ(v.Read(buf, 0, 6), 6);
  EXPECT_EQ(Text(buf, 6), "cdexyz");

  // A blocking read without a deadline, bounded by the receive time-out
  // alone: it wakes for the bytes there are, not after the time-out.
  say("k");
  EXPECT_EQ(v.WaitForBytes(300, 100), 0);
  v.SetReceiveTimeout(3);
  const int64_t started = TNXVio::MonotonicNowMs();
  ASSERT_EQ(v.Read(buf, 0, 4), 4);
  EXPECT_EQ(Text(buf, 4), "klmn");
  EXPECT_LT(TNXVio::MonotonicNowMs() - started, 2000);

  say("j");
  peer.Join();
  EXPECT_TRUE(v.WaitForData(3000));
  EXPECT_EQ(v.ReadAheadNoWait(), -1) << "the end of the stream is left to the read";
  EXPECT_EQ(v.Read(buf, 0, 1), 0);
}

// The mark a wait for several bytes left on a socket is that socket's: when
// the transport connects again and the system gives the new socket the
// number of the closed one, the new socket wakes for one byte, and a wait
// for several bytes sets its mark on it (the record of the old socket's mark
// would skip the setting: the wait would end at the first byte).
TEST(NXVioTcp, ASocketNumberUsedAgainStartsWithItsOwnMark) {
  LoopbackPeer peer([](int fd) {
    LoopbackPeer::Recv(fd, 1);
    LoopbackPeer::Send(fd, "12345");
    LoopbackPeer::Recv(fd, 1);  // until the client drops the connection
  }, false, 2);
  TNXVioTcp v(nullptr, u"", u"127.0.0.1", peer.Port(), TIPVersion::ivIPv4);
  auto mark = [&] {
    int value = 0;
    socklen_t len = sizeof value;
    ::getsockopt(v.GetSocket(), SOL_SOCKET, SO_RCVLOWAT, &value, &len);
    return value;
  };
  TBytes g = Bytes("g");
  TBytes buf(16);
  v.Connect();
  const int first = v.GetSocket();
  ASSERT_EQ(v.Write(g, 0, 1), 1);
  EXPECT_EQ(v.WaitForBytes(64, 100), 0) << "five bytes come, not 64";
  EXPECT_EQ(mark(), 64);
  ASSERT_EQ(v.Read(buf, 0, 5), 5);
  EXPECT_EQ(Text(buf, 5), "12345");
  v.WaitForBytes(64, 0);  // the mark stays at 64 for the socket's close
  v.Close();

  v.Connect();
  ASSERT_EQ(v.GetSocket(), first) << "the system gave the new socket another number";
  EXPECT_EQ(mark(), 1);
  ASSERT_EQ(v.Write(g, 0, 1), 1);
  EXPECT_EQ(v.WaitForBytes(64, 300), 0) << "five bytes come, not 64";
  EXPECT_EQ(mark(), 64);
  EXPECT_TRUE(v.WaitForData(3000));
  EXPECT_EQ(mark(), 1);
  ASSERT_EQ(v.Read(buf, 0, 5), 5);
  EXPECT_EQ(Text(buf, 5), "12345");
  v.Close();
  peer.Join();
}

// A message's head and body go out as one write, in full past what the
// socket takes at once while the peer reads slowly.
TEST(NXVioTcp, APairOfPartsIsWrittenWhole) {
  std::string body(3 << 20, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 31 + i / 4096) & 0xFF);
  std::string received;
  LoopbackPeer peer([&](int fd) {
    LoopbackPeer::Pause(100);
    received = LoopbackPeer::Recv(fd, 5 + body.size());
  });
  TNXVioTcp v(nullptr, u"", u"127.0.0.1", peer.Port(), TIPVersion::ivIPv4);
  v.Connect();
  const uint8_t head[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(v.WritePair(head, 5, reinterpret_cast<const uint8_t*>(body.data()), static_cast<int32_t>(body.size())),
            static_cast<int32_t>(5 + body.size()));
  peer.Join();
  ASSERT_EQ(received.size(), 5 + body.size());
  EXPECT_EQ(received.substr(0, 5), std::string("\1\2\3\4\5"));
  EXPECT_TRUE(received.compare(5, body.size(), body) == 0);
  // Either part may be empty.
  LoopbackPeer second([&](int fd) { received = LoopbackPeer::Recv(fd, 5); });
  TNXVioTcp w(nullptr, u"", u"127.0.0.1", second.Port(), TIPVersion::ivIPv4);
  w.Connect();
  EXPECT_EQ(w.WritePair(head, 0, head, 2), 2);
  EXPECT_EQ(w.WritePair(head + 2, 3, head, 0), 3);
  second.Join();
  EXPECT_EQ(received, std::string("\1\2\3\4\5"));
}

TEST(NXVioTcp, AsyncReceiveOverSocketAndCloseWakesTheWait) {
  std::atomic<bool> clientDone{false};
  LoopbackPeer peer([&](int fd) {
    LoopbackPeer::Send(fd, "first");
    while (!clientDone) LoopbackPeer::Pause(10);
  });
  TNXVioTcp v(nullptr, u"", u"127.0.0.1", peer.Port(), TIPVersion::ivIPv4);
  v.Connect();
  TBytes buf(16);
  std::atomic<int32_t> got{-1};
  v.BeginReceive(buf, 0, 16, [&](IQbAsyncResult* r) { got = v.EndReceive(r); }, nullptr);
  for (int i = 0; i < 500 && got < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(got.load(), 5);
  EXPECT_EQ(Text(buf, 5), "first");

  // Armed again with nothing to come: the thread waits in poll until Close
  // shuts the socket down.
  std::atomic<bool> notified{false};
  v.SetOnClose([&](TNXVio*) { notified = true; });
  got = -1;
  v.BeginReceive(buf, 0, 16, [&](IQbAsyncResult* r) { got = v.EndReceive(r); }, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto start = std::chrono::steady_clock::now();
  v.Close();  // joins the receive thread
  EXPECT_LT(SecondsSince(start), 5.0);
  EXPECT_TRUE(notified.load());
  EXPECT_FALSE(v.GetConnected());
  clientDone = true;
}

TEST(NXVioTcp, SilentConnectionFailsAfterRetriedReceiveTimeouts) {
  std::atomic<bool> done{false};
  LoopbackPeer peer([&](int) {
    while (!done) LoopbackPeer::Pause(10);
  });
  TNXVioTcp v(nullptr, u"", u"127.0.0.1", peer.Port(), TIPVersion::ivIPv4);
  v.Connect();
  // A short receive time-out straight on the socket (the property counts seconds).
  timeval tv{0, 20000};
  ::setsockopt(v.GetSocket(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  TBytes buf(8);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(v.ReadNoWait(buf, 0, 8), 0);
  // One attempt and five retries, each a time-out and a 10 ms pause.
  EXPECT_GE(SecondsSince(start), 6 * 0.020);
  EXPECT_EQ(v.LastErrorCode(), EAGAIN);
  std::string expected = Format("Error on data reading from the connection:\r\n%s.\r\nSocket Error Code: %d($%X)",
                                {SysErrorMessage(EAGAIN), EAGAIN, EAGAIN});
  EXPECT_EQ(Utf8(v.LastError()), expected);
  // The blocking read reports the failure as a short count.
  EXPECT_EQ(v.Read(buf, 0, 8), 0);
  EXPECT_EQ(v.LastErrorCode(), EAGAIN);
  done = true;
}

// A deadline bounds a read on a peer that never speaks, whatever the
// receive time-out; data that arrives before it is read as usual.
TEST(NXVioTcp, DeadlineEndsAReadOnASilentPeer) {
  std::atomic<bool> done{false};
  LoopbackPeer peer([&](int fd) {
    LoopbackPeer::Send(fd, "ab");
    while (!done) LoopbackPeer::Pause(10);
  });
  TNXVioTcp v(nullptr, u"", u"127.0.0.1", peer.Port(), TIPVersion::ivIPv4);
  v.Connect();
  v.SetReceiveTimeout(3600);
  v.SetDeadline(TNXVio::MonotonicNowMs() + 200);
  TBytes buf(8);
  EXPECT_EQ(v.Read(buf, 0, 2), 2);
  EXPECT_EQ(v.Read(buf, 0, 8), 0);
  EXPECT_EQ(v.LastErrorCode(), ETIMEDOUT);
  EXPECT_EQ(Utf8(v.LastError()),
            Format("Error on data reading from the connection:\r\n%s.\r\nSocket Error Code: %d($%X)",
                   {SysErrorMessage(ETIMEDOUT), ETIMEDOUT, ETIMEDOUT}));
  // A deadline already passed refuses at once; none waits as before.
  v.SetDeadline(1);
  EXPECT_EQ(v.ReadNoWait(buf, 0, 8), 0);
  EXPECT_EQ(v.LastErrorCode(), ETIMEDOUT);
  done = true;
}

TEST(NXVioTcp, StoredTimeoutsAndBuffersAreAppliedAfterConnect) {
  LoopbackPeer peer([](int fd) { LoopbackPeer::Recv(fd, 1); });
  TNXVioTcp v(nullptr, u"", u"127.0.0.1", peer.Port(), TIPVersion::ivIPv4);
  v.SetSendTimeout(9);
  v.SetReceiveTimeout(11);
  v.SetReceiveBuffer(65536);
  v.SetSendBuffer(65536);
  v.Connect();
  timeval tv{};
  socklen_t len = sizeof(tv);
  ::getsockopt(v.GetSocket(), SOL_SOCKET, SO_SNDTIMEO, &tv, &len);
  EXPECT_EQ(tv.tv_sec, 9);
  ::getsockopt(v.GetSocket(), SOL_SOCKET, SO_RCVTIMEO, &tv, &len);
  EXPECT_EQ(tv.tv_sec, 11);
  EXPECT_GE(v.GetSocketOption(SOL_SOCKET, SO_RCVBUF), 65536);
  EXPECT_GE(v.GetSocketOption(SOL_SOCKET, SO_SNDBUF), 65536);
  EXPECT_EQ(v.GetSendTimeout(), 9);
  EXPECT_EQ(v.GetReceiveBuffer(), 65536);
}
