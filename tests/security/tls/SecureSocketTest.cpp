// Secure connections against openssl s_server on loopback: a socket over its
// own TCP connection switches from plain text to TLS on request (or at
// connect, when asked before), reads decrypted data that the transport's
// receive thread delivers, tells of arriving data, ends at the server's
// close_notify and stops a short read at the time-out; a connection over two
// callbacks does the same on the caller's thread and refuses to start without
// them; the engine's time-out follows the seconds; a server end waits for the
// client's records when its start is deferred.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "OpenSSLPeer.h"
#include "security/crypto/QbErrors.h"
#include "security/tls/QbClientHandshakeLayer.h"
#include "security/tls/QbHelloExtensions.h"
#include "security/tls/QbSSLClient.h"
#include "security/tls/QbSecureController.h"
#include "security/tls/QbSecureSocket.h"
#include "transport/NXVioTcp.h"

namespace ombrix {
namespace {

test::TOpenSSLCertificate& Certificate() {
  static test::TOpenSSLCertificate certificate;
  return certificate;
}

// s_server reversing each line (a line "CLOSE" makes it send close_notify).
class TReverseServer : public test::TOpenSSLServer {
public:
  TReverseServer()
      : TOpenSSLServer({"-cert", Certificate().Cert(), "-key", Certificate().Key(), "-tls1_2", "-rev"},
                       Certificate().Path("secure_socket_server_" + std::to_string(++Counter) + ".txt")) {}

private:
  static inline int Counter = 0;
};

// A client's engine options: TLS 1.2, the default suites, the usual
// extensions; the self-signed server certificate is trusted as it is.
struct TClientOptions {
  TClientOptions() {
    Options.Protocols = TQbSSLProtocols{TQbSSLProtocol::spTls12};
    Options.CipherAlgorithms = TQbSSLClient::DefaultCipherSuites();
    Options.TrustServerCertificate = true;
    Offered.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
    Offered.Add(std::make_unique<TTLSExtendedMasterSecretExtension>());
    Offered.Add(std::make_unique<TTLSRenegotiationIndicationExtension>());
    Options.ClientHelloExtensions = &Offered;
    Options.ServerHelloExtensions = &Received;
  }
  TQbSecurityOptions Options;
  TTLSHelloExtensions Offered;
  TTLSHelloExtensions Received;
};

std::string Text(const uint8_t* data, int32_t n) { return std::string(reinterpret_cast<const char*>(data), n); }

int32_t SendText(TCustomSecureConnection& c, const std::string& text) {
  return c.Send(reinterpret_cast<const uint8_t*>(text.data()), 0, int32_t(text.size()));
}

// A callback connection's records carried over a TCP transport.
void CarryOver(TSecureConnection& connection, TNXVioTcp& tcp) {
  connection.OnSendDataToTarget = [&tcp](const uint8_t* data, int32_t offset, int32_t count) {
    const TBytes bytes(data + offset, data + offset + count);
    if (tcp.Write(bytes, 0, count) != count) throw SocketException("write failed");
  };
  connection.OnReceiveDataFromSource = [&tcp](uint8_t* data, int32_t offset, int32_t count) {
    TBytes bytes(static_cast<size_t>(count));
    const int32_t n = tcp.ReadNoWait(bytes, 0, count);
    if (n > 0) std::copy(bytes.begin(), bytes.begin() + n, data + offset);
    return n;
  };
}

class SecureSocket : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(Certificate().Ok()) << "openssl could not make the test certificate"; }
};

TEST_F(SecureSocket, SwitchesToTlsAndReadsWhatTheReceiveThreadDelivers) {
  TReverseServer server;
  ASSERT_TRUE(server.Started());
  // Secure on an open socket, and secure asked before the connect.
  for (bool early : {false, true}) {
    SCOPED_TRACE(early ? "secure before connect" : "secure after connect");
    // Outlive the socket: its receive thread tells of data until it goes.
    std::mutex lock;
    std::condition_variable arrived;
    int notices = 0;
    TClientOptions options;
    TSecureSocket socket(nullptr, nullptr, WideString(), u"127.0.0.1", server.Port, TIPVersion::ivIPv4);
    socket.SetOptions(options.Options);
    socket.SetTimeout(20);
    if (early) socket.SetIsSecure(true);
    socket.Connect();
    if (!early) {
      EXPECT_FALSE(socket.Controller());
      socket.SetIsSecure(true);
    }
    socket.SetOnAsyncReceive([&](void* sender) {
      EXPECT_EQ(sender, &socket);
      std::lock_guard<std::mutex> g(lock);
      ++notices;
      arrived.notify_all();
    });
    ASSERT_TRUE(socket.Controller()) << server.Output();
    EXPECT_TRUE(socket.GetIsSecure());
    ASSERT_TRUE(socket.GetSessionInfo());
    EXPECT_EQ(socket.GetRemotePort(), server.Port);

    for (int round = 0; round < 20; ++round) {
      const std::string line = "ombrix " + std::to_string(round) + "\n";
      ASSERT_EQ(SendText(socket, line), int32_t(line.size()));
      std::string answer(line.size(), '\0');
      ASSERT_EQ(socket.Read(reinterpret_cast<uint8_t*>(answer.data()), 0, int32_t(answer.size())),
                int32_t(answer.size()));
      EXPECT_EQ(answer, std::string(line.rbegin() + 1, line.rend()) + "\n");
    }
    std::unique_lock<std::mutex> g(lock);
    EXPECT_TRUE(arrived.wait_for(g, std::chrono::seconds(20), [&] { return notices > 0; }));
  }
}

TEST_F(SecureSocket, ShortReadEndsAtTheTimeOutAndCloseNotifyEndsTheConnection) {
  TReverseServer server;
  ASSERT_TRUE(server.Started());
  TClientOptions options;
  TSecureSocket socket(nullptr, nullptr, WideString(), u"127.0.0.1", server.Port, TIPVersion::ivIPv4);
  socket.SetOptions(options.Options);
  socket.SetTimeout(20);
  socket.Connect();
  socket.SetIsSecure(true);
  ASSERT_EQ(SendText(socket, "abc\n"), 4);
  ASSERT_TRUE(socket.WaitForData(20000));
  uint8_t buffer[100];
  // Four bytes came, the rest never does: the read gives what it has when
  // the time-out ends the wait for more.
  socket.SetTimeout(1);
  EXPECT_EQ(socket.Read(buffer, 0, 100), 4);
  EXPECT_EQ(Text(buffer, 4), "cba\n");

  ASSERT_EQ(SendText(socket, "CLOSE\n"), 6);
  // The server's close_notify closes the connection on the receive thread;
  // a read then answers 0.
  socket.SetTimeout(20);
  EXPECT_EQ(socket.ReadNoWait(buffer, 0, 100), 0);
  ASSERT_TRUE(socket.Controller());
  EXPECT_TRUE(socket.Controller()->Closed());
  EXPECT_FALSE(socket.GetConnected());
  EXPECT_THROW(SendText(socket, "more\n"), Exception);
}

// A reply the receive thread decrypted before the connection was reset is
// read first; the reset comes with the read that finds nothing left.
TEST_F(SecureSocket, DataReceivedBeforeAResetIsReadFirst) {
  TReverseServer server;
  ASSERT_TRUE(server.Started());
  TClientOptions options;
  TSecureSocket socket(nullptr, nullptr, WideString(), u"127.0.0.1", server.Port, TIPVersion::ivIPv4);
  socket.SetOptions(options.Options);
  socket.SetTimeout(20);
  socket.Connect();
  socket.SetIsSecure(true);
  ASSERT_EQ(SendText(socket, "abc\n"), 4);
  ASSERT_TRUE(socket.WaitForData(20000));
  // Bytes left unread in the stopped server's socket make its end send a
  // reset when it is killed.
  server.Signal(SIGSTOP);
  ASSERT_EQ(SendText(socket, "unread\n"), 7);
  server.Signal(SIGKILL);
  ASSERT_TRUE(socket.Controller());
  for (int i = 0; i < 2000 && !socket.Controller()->Closed(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(socket.Controller()->Closed());
  uint8_t buffer[100];
  ASSERT_EQ(socket.ReadNoWait(buffer, 0, 100), 4);
  EXPECT_EQ(Text(buffer, 4), "cba\n");
  EXPECT_THROW(socket.ReadNoWait(buffer, 0, 100), Exception);
}

TEST_F(SecureSocket, ConnectionOverCallbacks) {
  TReverseServer server;
  ASSERT_TRUE(server.Started());
  TClientOptions options;
  TNXVioTcp tcp(nullptr, WideString(), u"127.0.0.1", server.Port, TIPVersion::ivIPv4);
  tcp.SetTimeout(20);
  tcp.Connect();
  TSecureConnection connection;
  connection.SetOptions(options.Options);
  connection.SetTimeout(20);
  connection.Connect();
  // Without the send handler TLS does not start, and no controller is left.
  try {
    connection.SetIsSecure(true);
    ADD_FAILURE() << "started without a send handler";
  } catch (const EQbError& e) {
    EXPECT_EQ(e.ErrorCode(), TQbErrorCode::seEventHandlerNotDefined);
    EXPECT_NE(std::string(e.what()).find("OnSendDataToTarget"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(connection.Controller());
  EXPECT_FALSE(connection.GetIsSecure());

  CarryOver(connection, tcp);
  int closes = 0;
  connection.SetOnClose([&](void*) { ++closes; });
  connection.SetIsSecure(true);
  ASSERT_TRUE(connection.Controller());
  ASSERT_EQ(SendText(connection, "callbacks\n"), 10);
  uint8_t buffer[10];
  ASSERT_EQ(connection.Read(buffer, 0, 10), 10);
  EXPECT_EQ(Text(buffer, 10), "skcabllac\n");
  connection.Shutdown();
  connection.Close();
  EXPECT_FALSE(connection.GetConnected());
  EXPECT_EQ(closes, 1);
}

// A source that fails after it delivered the reply: the bytes already
// decrypted reach the caller, and the failure comes with the next read.
TEST_F(SecureSocket, AFailingSourceKeepsWhatWasAlreadyRead) {
  TReverseServer server;
  ASSERT_TRUE(server.Started());
  TClientOptions options;
  TNXVioTcp tcp(nullptr, WideString(), u"127.0.0.1", server.Port, TIPVersion::ivIPv4);
  tcp.SetTimeout(20);
  tcp.Connect();
  TSecureConnection connection;
  connection.SetOptions(options.Options);
  connection.SetTimeout(20);
  connection.Connect();
  bool failAfterData = false;
  bool delivered = false;
  CarryOver(connection, tcp);
  connection.OnReceiveDataFromSource = [&, receive = connection.OnReceiveDataFromSource](
                                           uint8_t* data, int32_t offset, int32_t count) {
    if (failAfterData && delivered) throw SocketException("the far end closed");
    const int32_t n = receive(data, offset, count);
    delivered = n > 0;
    return n;
  };
  connection.SetIsSecure(true);
  ASSERT_EQ(SendText(connection, "abc\n"), 4);
  failAfterData = true;
  delivered = false;
  uint8_t buffer[100];
  ASSERT_EQ(connection.Read(buffer, 0, 100), 4);
  EXPECT_EQ(Text(buffer, 4), "cba\n");
  EXPECT_THROW(connection.Read(buffer, 0, 100), Exception);
}

TEST_F(SecureSocket, EngineTimeOutFollowsTheSeconds) {
  struct {
    int32_t Seconds;
    int32_t Stored;
    int32_t Milliseconds;
  } cases[] = {{10, 10, 10000}, {0, 2147483647, 2147483647}, {2147483, 2147483, 2147483000},
               {2147484, 2147484, 2147483647}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Seconds);
    TSecureConnection connection;
    connection.SetTimeout(5);
    connection.SetTimeout(c.Seconds);
    EXPECT_EQ(connection.GetTimeout(), c.Stored);
    EXPECT_EQ(connection.Options().Timeout, c.Milliseconds);
  }
}

// A server end over an accepted loopback connection: without a handshake
// layer of its own it does not start; with a deferred start, switching to
// secure sends nothing and returns, and the client's first record is taken by
// the receive thread.
TEST_F(SecureSocket, ServerEndWithDeferredStart) {
  TNXVioTcp listener;
  listener.SetBindAddress(u"127.0.0.1");
  listener.Bind();
  listener.Listen(1);
  const int port = listener.GetLocalPort();
  const int client = test::ConnectLoopback(port, 5000);
  ASSERT_GE(client, 0);
  int accepted = -1;
  std::unique_ptr<TNXSockAddr> address;
  listener.Accept(accepted, address);
  TSecureSocket socket(listener.CreateNew(accepted, std::move(address)).release(), true);
  TQbSecurityOptions options;
  options.ConnectionEnd = TQbSSLConnectionEnd::ceServer;
  options.Protocols = TQbSSLProtocols{TQbSSLProtocol::spTls12};
  options.CipherAlgorithms = TQbSSLClient::DefaultCipherSuites();
  options.OnCertificateRequest = [](void*, TQbDistinguishedNameList*, std::vector<TQbCertificate*>&) {};
  socket.SetOptions(options);
  socket.SetTimeout(20);
  // No layer named: the server end takes the server's handshake.
  socket.SetDeferredStart(true);
  EXPECT_TRUE(socket.GetDeferredStart());
  socket.SetIsSecure(true);
  ASSERT_TRUE(socket.Controller());
  EXPECT_FALSE(socket.Controller()->Closed());
  pollfd p{client, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "the server end spoke first";
  // The client's record reaches the receive thread, which closes the
  // connection with the failure it reports.
  const std::string junk("\x15\x03\x03\x00\x02\x02\x28", 7);  // a fatal alert, in plain text
  ASSERT_EQ(::send(client, junk.data(), junk.size(), MSG_NOSIGNAL), ssize_t(junk.size()));
  uint8_t buffer[8];
  EXPECT_THROW(socket.ReadNoWait(buffer, 0, 8), Exception);
  EXPECT_TRUE(socket.Controller()->Closed());
  ::close(client);
}

}  // namespace
}  // namespace ombrix
