// The listening side of the TCP transport and its SOCKS serving, with the
// transport's own SOCKS client (and raw bytes for what no client sends) on
// the other end.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "mysql/client/LoopbackPeer.h"
#include "transport/NXVioTcp.h"

using namespace ombrix;

namespace {

std::string Utf8(const WideString& s) { return WideToUtf8(s); }
// Copies by iterators rather than as a C string, so zero bytes inside a raw request survive.
TBytes Bytes(const std::string& s) { return TBytes(s.begin(), s.end()); }

// A bound and listening transport on a free port of the given family.
std::unique_ptr<TNXVioTcp> MakeListener(TIPVersion version, const WideString& address = WideString()) {
  // Family, address and port are set before Bind, which uses them. The backlog of 4 lets a client
  // on the same thread finish connecting before anyone accepts it.
  auto l = std::make_unique<TNXVioTcp>();
  l->SetIPVersion(version);
  l->SetBindAddress(address);
  // Port 0 makes the system choose a free port, so tests ask GetLocalPort for the real one.
  l->SetPort(0);
  l->Bind();
  l->Listen(4);
  return l;
}

// Takes the next connection from the listener's queue and wraps it in a transport the caller owns.
// Accept fills in the descriptor and the peer address, then CreateNew receives both; the address
// is moved, so the local pointer is empty afterwards. A wait that runs out is recorded as a test
// failure but does not stop the function.
std::unique_ptr<TNXVioTcp> AcceptOne(TNXVioTcp& listener) {
  EXPECT_TRUE(listener.WaitForData(10000));
  int socket = -1;
  std::unique_ptr<TNXSockAddr> address;
  listener.Accept(socket, address);
  return listener.CreateNew(socket, std::move(address));
}

// Without a proxy, host and port are what the socket connects to. With one, they are the target
// the SOCKS request names, and the socket goes to the proxy's own address. Connect throws on
// failure, so a returned transport is connected.
std::unique_ptr<TNXVioTcp> ConnectTo(const WideString& host, int32_t port, TIPVersion version,
                                     const TProxyOptions* proxy = nullptr) {
  auto c = std::make_unique<TNXVioTcp>(proxy, WideString(), host, port, version);
  c->SetReceiveTimeout(10);
  c->Connect();
  return c;
}

// An empty bind address is loopback (all interfaces only when named), on
// both families; the accepted transport has TCP_NODELAY, the listener's
// keep-alive, and reads short counts through its read-ahead buffer.
TEST(NXVioTcpListen, EmptyBindAddressIsLoopbackAndAcceptedTransportsWork) {
  struct Case {
    TIPVersion Version;
    const char* Expected;
  } cases[] = {{TIPVersion::ivIPv4, "127.0.0.1"}, {TIPVersion::ivIPBoth, "0000:0000:0000:0000:0000:0000:0000:0001"}};
  for (const Case& k : cases) {
    // Skips just this case, so the IPv4 one still counts on a host without IPv6 loopback.
    if (k.Version != TIPVersion::ivIPv4 && !test::LoopbackPeer::HaveIPv6Loopback()) continue;
    SCOPED_TRACE(k.Expected);
    auto listener = MakeListener(k.Version);
    EXPECT_EQ(Utf8(listener->GetLocalIP()), k.Expected);
    const int32_t port = listener->GetLocalPort();
    ASSERT_GT(port, 0);
    // Set before the client connects: the accepted transport is never given this option here, so
    // the 0 read from it below has to come by way of the listener.
    listener->SetSocketOption(SOL_SOCKET, SO_KEEPALIVE, 0);
    auto client = ConnectTo(k.Version == TIPVersion::ivIPv4 ? u"127.0.0.1" : u"::1", port, k.Version);
    auto accepted = AcceptOne(*listener);
    EXPECT_EQ(accepted->GetSocketOption(IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(accepted->GetSocketOption(SOL_SOCKET, SO_KEEPALIVE), 0);
    // The client's system-chosen port identifies it, which shows that the two transports are ends
    // of the same connection.
    EXPECT_EQ(accepted->GetRemotePort(), client->GetLocalPort());
    TBytes hello = Bytes("hello");
    ASSERT_EQ(client->Write(hello, 0, 5), 5);
    TBytes in(5);
    ASSERT_EQ(accepted->Read(in, 0, 5), 5);
    EXPECT_EQ(in, hello);
    ASSERT_EQ(accepted->Write(hello, 0, 5), 5);
    ASSERT_EQ(client->Read(in, 0, 5), 5);
  }
}

TEST(NXVioTcpListen, EveryInterfaceOnlyWhenNamed) {
  auto listener = MakeListener(TIPVersion::ivIPv4, u"0.0.0.0");
  EXPECT_EQ(Utf8(listener->GetLocalIP()), "0.0.0.0");
}

TEST(NXVioTcpListen, BindingAnOpenTransportFails) {
  auto listener = MakeListener(TIPVersion::ivIPv4);
  try {
    // MakeListener has already bound this transport, so a second Bind has to throw and leave the
    // first binding alone.
    listener->Bind();
    ADD_FAILURE() << "bound twice";
  } catch (const SocketException& e) {
    EXPECT_STREQ(e.what(), "Socket error");
    // Code 0 means the exception carries no system error number.
    EXPECT_EQ(e.ErrorCode(), 0);
  }
  TNXVioTcp unbound;
  EXPECT_THROW(unbound.Listen(1), SocketException);
  int s = -1;
  std::unique_ptr<TNXSockAddr> a;
  EXPECT_THROW(unbound.Accept(s, a), SocketException);
}

// The transport's SOCKS client against the serving side: the requested
// target arrives as sent, the reply is accepted, and bytes sent right after
// it are not lost.
TEST(NXVioTcpSocks, ServingAnswersTheClientOfEveryVersionAndAddressType) {
  struct Case {
    const char* Name;
    TNXSocksVersion Version;
    const char16_t* Target;
    const char16_t* User;
    // When false, the proxy is sent the name itself. The case that does this uses a name under
    // .invalid, which is reserved never to resolve, so a local lookup could not make it pass.
    bool ResolveDNS;
    const char* ExpectedHost;
  } cases[] = {
      {"SOCKS4, address", TNXSocksVersion::svSocks4, u"10.1.2.3", u"", true, "10.1.2.3"},
      {"SOCKS4, user id", TNXSocksVersion::svSocks4, u"192.168.7.9", u"someone", true, "192.168.7.9"},
      {"SOCKS5, address", TNXSocksVersion::svSocks5, u"10.20.30.40", u"", true, "10.20.30.40"},
      {"SOCKS5, user and password offered", TNXSocksVersion::svSocks5, u"10.0.0.1", u"someone", true, "10.0.0.1"},
      {"SOCKS5, host name", TNXSocksVersion::svSocks5, u"db.example.invalid", u"", false, "db.example.invalid"},
      {"SOCKS5, IPv6", TNXSocksVersion::svSocks5, u"::1", u"", true, "0000:0000:0000:0000:0000:0000:0000:0001"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    auto listener = MakeListener(TIPVersion::ivIPv4);
    WideString host;
    int32_t port = 0;
    std::string afterwards;
    std::string failure;
    // The thread writes host, port, afterwards and failure by reference with no lock; the test
    // reads them only after join.
    std::thread server([&] {
      try {
        auto accepted = AcceptOne(*listener);
        // The request has to be read before the response is written, since the reply depends on
        // the SOCKS version learned here.
        accepted->ReadSocksRequest(host, port);
        accepted->WriteSocksResponse(u"127.0.0.1", 4444);
        TBytes in(4);
        if (accepted->Read(in, 0, 4) == 4) afterwards.assign(in.begin(), in.end());
      } catch (const Exception& e) {
        // An exception leaving a thread's function would end the process, so its text is kept and
        // checked after the join.
        failure = e.what();
      }
    });
    TProxyOptions proxy;
    proxy.Hostname = u"127.0.0.1";
    proxy.Port = listener->GetLocalPort();
    proxy.SocksVersion = k.Version;
    proxy.Username = k.User;
    proxy.Password = u"secret";
    proxy.ResolveDNS = k.ResolveDNS;
    try {
      // Only the host name case asks for IPv4; the others allow both families, which the ::1
      // target needs.
      auto client = ConnectTo(k.Target, 3306, k.Version == TNXSocksVersion::svSocks5 && !k.ResolveDNS
                                                  ? TIPVersion::ivIPv4
                                                  : TIPVersion::ivIPBoth,
                              &proxy);
      TBytes ping = Bytes("ping");
      EXPECT_EQ(client->Write(ping, 0, 4), 4);
    } catch (const Exception& e) {
      // Caught here so that the join below is still reached; destroying a joinable thread would
      // terminate the process.
      ADD_FAILURE() << "client: " << e.what();
    }
    server.join();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(Utf8(host), k.ExpectedHost);
    EXPECT_EQ(port, 3306);
    EXPECT_EQ(afterwards, "ping");
  }
}

// Requests that no client of ours sends, written as raw bytes (some in
// pieces); the serving side refuses with its message and sends nothing.
TEST(NXVioTcpSocks, BadRequestsAreRefused) {
  struct Case {
    const char* Name;
    // Pieces are built with explicit lengths because they contain zero bytes, at which a plain
    // literal would be cut off.
    std::vector<std::string> Pieces;
    const char* Error;  // null: accepted
    const char* Host;
  } cases[] = {
      {"SOCKS4 user id in a separate segment", {std::string("\x04\x01\x0c\x38\x7f\x00\x00\x05", 8), "abc", std::string("def\0", 4)},
       nullptr, "127.0.0.5"},
      {"SOCKS4 BIND", {std::string("\x04\x02\x00\x50\x01\x02\x03\x04\x00", 9)}, "Unsupported Socks command type", nullptr},
      {"unknown version", {std::string("\x06\x01\x00", 3)}, "Unknown Socks version", nullptr},
      {"SOCKS5 GSSAPI only", {std::string("\x05\x01\x01", 3)}, "Unsupported Socks auth type", nullptr},
      {"SOCKS5 user and password only", {std::string("\x05\x01\x02", 3), std::string("\x05\x01\x00\x01\x0a\x00\x00\x01\x0c\x38", 10)},
       nullptr, "10.0.0.1"},
      {"SOCKS5 UDP", {std::string("\x05\x01\x00", 3), std::string("\x05\x03\x00\x01\x0a\x00\x00\x01\x0c\x38", 10)},
       "Unsupported Socks command type", nullptr},
      {"SOCKS5 address type 9", {std::string("\x05\x01\x00", 3), std::string("\x05\x01\x00\x09\x0a\x00\x00\x01\x0c\x38", 10)},
       "Unknown Socks address type", nullptr},
      {"SOCKS5 request cut short", {std::string("\x05\x01\x00", 3), std::string("\x05\x01\x00\x01\x0a", 5)},
       "The Socks client closed the connection", nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    auto listener = MakeListener(TIPVersion::ivIPv4);
    auto client = ConnectTo(u"127.0.0.1", listener->GetLocalPort(), TIPVersion::ivIPv4);
    auto accepted = AcceptOne(*listener);
    // Writes from a second thread while this one parses, so the reader meets the request piece by
    // piece.
    std::thread writer([&] {
      for (const std::string& piece : k.Pieces) {
        TBytes b = Bytes(piece);
        client->Write(b, 0, int32_t(b.size()));
        // The pause makes it likely that pieces arrive separately, so a field such as the user id
        // "abc" + "def" must be gathered over several reads.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      // Ends the stream after the last piece. The request cut short has sent 5 of its 10 bytes by
      // then, and the reader sees the close instead of waiting for the rest.
      client->Shutdown(SHUT_WR);
    });
    WideString host;
    int32_t port = 0;
    std::string error;
    try {
      accepted->ReadSocksRequest(host, port);
    } catch (const SocketException& e) {
      error = e.what();
    }
    writer.join();
    if (k.Error) {
      EXPECT_EQ(error, k.Error);
    } else {
      EXPECT_EQ(error, "");
      EXPECT_EQ(Utf8(host), k.Host);
      // Each accepted request carries the port as the bytes 0c 38, high byte first: 12 * 256 + 56
      // = 3128.
      EXPECT_EQ(port, 3128);
    }
  }
}

TEST(NXVioTcpSocks, ResponseBeforeAnyRequestIsRefused) {
  TNXVioTcp vio;
  try {
    // This transport has read no request and is not connected either; the version error is the one
    // reported.
    vio.WriteSocksResponse(u"127.0.0.1", 1);
    ADD_FAILURE() << "no error";
  } catch (const SocketException& e) {
    EXPECT_STREQ(e.what(), "Unknown Socks version");
  }
}

}  // namespace

// A client's bind address is the local end it connects from (any free port),
// with and without a connection time-out (the timed connect runs on a
// connector thread); an address that is no one's fails the connect with the
// bind's error.
TEST(NXVioTcpListen, ClientConnectsFromItsBindAddress) {
  if (!test::LoopbackPeer::HaveSecondIPv4Loopback()) GTEST_SKIP() << "127.0.0.2 cannot be bound here";
  auto listener = MakeListener(TIPVersion::ivIPv4);
  const int32_t port = listener->GetLocalPort();
  struct Case {
    const char* Address;
    int32_t Timeout;
    bool Connects;
  } cases[] = {{"127.0.0.2", 0, true}, {"127.0.0.2", 5, true}, {"192.0.2.1", 0, false}, {"192.0.2.1", 5, false}};
  // One listener serves all cases. Each case that connects also accepts its connection before the
  // next begins, so none is left queued to be mistaken for a later one.
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.Address) + ", time-out " + std::to_string(k.Timeout));
    TNXVioTcp client(nullptr, WideString(), u"127.0.0.1", port, TIPVersion::ivIPv4);
    // Has to come before Connect, which does the binding.
    client.SetBindAddress(Utf8ToWide(k.Address));
    client.SetConnectionTimeout(k.Timeout);
    if (!k.Connects) {
      try {
        client.Connect();
        ADD_FAILURE() << "connected";
      } catch (const SocketException& e) {
        EXPECT_NE(std::string(e.what()).find(std::string("Cannot bind to address '") + k.Address + "'"),
                  std::string::npos)
            << e.what();
      }
      continue;
    }
    client.Connect();
    EXPECT_EQ(Utf8(client.GetLocalIP()), k.Address);
    auto accepted = AcceptOne(*listener);
    // The listener's view must agree with the client's: the chosen address as the source, and
    // below it the port the system picked.
    EXPECT_EQ(Utf8(accepted->GetRemoteIP()), k.Address);
    EXPECT_EQ(accepted->GetRemotePort(), client.GetLocalPort());
  }
}
