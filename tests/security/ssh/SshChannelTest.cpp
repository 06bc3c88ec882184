// The client and channel components against OpenSSH's sshd: direct channels
// carry bytes both ways and through many window adjusts, refused opens
// report the server's reason, and the forwarding modes work like ssh -L,
// ssh -D and ssh -R.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <thread>

#include "SshTcpPeer.h"
#include "SshTestUtil.h"
#include "SshdClient.h"
#include "SshdPeer.h"
#include "common/SourceDir.h"
#include "security/crypto/QbErrors.h"
#include "security/pki/KelvaneKey.h"
#include "security/ssh/QbSSH2Channel.h"
#include "security/ssh/QbSSHChannel.h"
#include "security/ssh/QbSSHClient.h"
#include "security/ssh/QbSSHClientStorage.h"

namespace ombrix {
namespace {

using test::QbErrorOf;
using test::ReadExactly;
using test::TClientFor;
using test::TSshd;
using test::TTcpPeer;

void DirectTo(TQbSSHChannel& Channel, TQbSSHClient& Client, int Port) {
  Channel.SetClient(&Client);
  Channel.SetDirect(true);
  Channel.SetDestHost(u"127.0.0.1");
  Channel.SetDestPort(Port);
  Channel.SetTimeout(20);
}

TEST(SshChannel, DirectChannelCarriesBytesBothWays) {
  TTcpPeer echo(TTcpPeer::TMode::tmEcho);
  ASSERT_GT(echo.Port(), 0);
  TSshd server({});
  START_SSHD(server);
  TClientFor c(server);
  TQbSSHChannel channel;
  DirectTo(channel, c.Client, echo.Port());
  std::atomic<int> arrivals{0};
  channel.SetEventsCallMode(TQbEventCallMode::ecDirectly);
  channel.OnAsyncReceive = [&](TQbSSHCustomChannel*) { ++arrivals; };
  channel.Connect();
  ASSERT_TRUE(c.Client.GetConnected());
  ASSERT_TRUE(channel.GetConnected());
  EXPECT_EQ(c.Client.GetChannelCount(), 1);
  EXPECT_NE(c.Client.GetServerVersion().find("OpenSSH"), AnsiString::npos);

  // One byte, more than one packet of the server's maximum, and more than
  // one window of the server's and of ours. A read of more than our window
  // returns once the window is full instead of waiting out its time (the
  // peer sends nothing more until bytes are taken out).
  channel.SetTimeout(300);
  for (size_t size : {size_t(1), size_t(100000), size_t(3) << 20}) {
    SCOPED_TRACE(size);
    const TBytes data = test::Pattern(size, static_cast<uint8_t>(size));
    const auto start = std::chrono::steady_clock::now();
    std::thread writer([&] { EXPECT_EQ(channel.WriteBuffer(data, 0, static_cast<int32_t>(size)), int32_t(size)); });
    const TBytes back = ReadExactly(channel, size);
    writer.join();
    EXPECT_TRUE(back == data);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(150));
  }
  EXPECT_GT(arrivals.load(), 0);
  EXPECT_EQ(channel.WriteBuffer(nullptr, 0), 0);

  // The stream view writes and reads the same channel; seeking has no sense.
  TQbSSHStream& stream = channel.GetSSHStream();
  EXPECT_EQ(stream.Write("ping", 4), 4);
  char back[4] = {};
  EXPECT_EQ(stream.Read(back, 4), 4);
  EXPECT_EQ(std::string(back, 4), "ping");
  EXPECT_THROW(stream.Seek(0, TSeekOrigin::soBeginning), Exception);

  // A read with nothing coming answers 0 after the time-out.
  channel.SetTimeout(1);
  char none[8];
  EXPECT_EQ(channel.ReadBuffer(none, 8), 0);

  // A peer that allows no bytes per message: the write fails at once
  // instead of looping without progress.
  {
    TSsh2Channel none(c.Client.Connection(), TQbChannelType::ctForwardedLocalToRemote, 0, 1 << 20, 0);
    none.SetReady();
    EXPECT_EQ(QbErrorOf([&] { none.Transmit("x", 1); }), TQbErrorCode::seCannotSendData);
  }

  channel.Disconnect();
  EXPECT_FALSE(channel.GetConnected());
  // The server's end of the forwarded connection is closed too.
  for (int i = 0; i < 200 && echo.Ended() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(echo.Ended(), 1);

  // Connecting again opens a new channel on the same client.
  channel.SetTimeout(20);
  channel.Connect();
  channel.WriteString(u"again");
  EXPECT_EQ(ReadExactly(channel, 5), (TBytes{'a', 'g', 'a', 'i', 'n'}));
  c.Client.Disconnect();
  EXPECT_FALSE(c.Client.GetConnected());
  EXPECT_FALSE(channel.GetConnected());
}

TEST(SshChannel, ModeConflictsAndNonDirectUseFail) {
  TQbSSHChannel channel;
  // No client and no connection.
  EXPECT_EQ(QbErrorOf([&] { channel.Connect(); }), TQbErrorCode::seClientNotDefined);
  char b[1];
  EXPECT_EQ(QbErrorOf([&] { channel.ReadBuffer(b, 1); }), TQbErrorCode::seNotDirectChannel);
  EXPECT_EQ(QbErrorOf([&] { channel.WriteBuffer(b, 1); }), TQbErrorCode::seNotDirectChannel);
  EXPECT_EQ(QbErrorOf([&] { channel.GetSSHStream(); }), TQbErrorCode::seNotDirectChannel);
  TQbSSHClient client;
  // The client checks its settings before it opens a socket.
  client.SetUser(u"someone");
  client.SetPort(1);
  EXPECT_EQ(QbErrorOf([&] { client.Connect(); }), TQbErrorCode::seStorageNoSet);
  TQbStoragePtr storage = NewMemoryKeyStorage();
  client.SetUser(u"");
  client.SetKeyStorage(storage.get());
  EXPECT_EQ(QbErrorOf([&] { client.Connect(); }), TQbErrorCode::seEmptyUsername);
}

TEST(SshChannel, ClientDefaultsAndOptionRules) {
  TQbSSHClient client;
  EXPECT_EQ(client.Port(), 22);
  EXPECT_EQ(client.Timeout(), 30);
  EXPECT_EQ(client.Authentication(), TQbSSHAuthentication::atPassword);
  EXPECT_EQ(client.Options().ServerAliveCountMax(), 3);
  EXPECT_EQ(client.Options().ServerAliveInterval(), 0);
  EXPECT_TRUE(client.Options().TCPKeepAlive());
  EXPECT_EQ(client.Options().SocketReceiveBufferSize(), 32768);
  struct {
    int32_t in, stored;
  } rates[] = {{-250, 48}, {101, 0}, {100, 100}, {7, 7}};
  for (auto r : rates) {
    client.Options().SetMsgIgnoreRate(r.in);
    EXPECT_EQ(client.Options().MsgIgnoreRate(), r.stored) << r.in;
  }
  client.Options().SetRekeyLimit("  512m ");
  EXPECT_EQ(client.Options().RekeyLimit(), "512M");
  EXPECT_THROW(client.Options().SetRekeyLimit("lots"), Exception);
  EXPECT_EQ(client.Options().RekeyLimit(), "512M");
  client.SetHostName(u"  host  ");
  EXPECT_EQ(client.HostName(), u"host");
}

// The server's refusal of a direct channel reaches the caller as its text.
TEST(SshChannel, RefusedOpenGivesTheServersReason) {
  TTcpPeer echo(TTcpPeer::TMode::tmEcho);
  const int closed = TTcpPeer::ClosedPort();
  TSshd server({"PermitOpen 127.0.0.1:" + std::to_string(echo.Port()) + " 127.0.0.1:" + std::to_string(closed)});
  START_SSHD(server);
  TClientFor c(server);
  struct TCase {
    const char* name;
    int port;
    const char* text;  // part of the error message
  } cases[] = {
      {"allowed port, nothing listens", closed, "Connection refused"},
      {"port outside PermitOpen", echo.Port() == 1 ? 2 : 1, "open failed"},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.name);
    TQbSSHChannel channel;
    DirectTo(channel, c.Client, k.port);
    try {
      channel.Connect();
      ADD_FAILURE() << "opened";
    } catch (const EQbError& e) {
      EXPECT_EQ(e.ErrorCode(), TQbErrorCode::seOpenChannelError);
      EXPECT_NE(std::string(e.what()).find(k.text), std::string::npos) << e.what();
    }
    EXPECT_FALSE(channel.GetConnected());
  }
  // The connection stays usable: the allowed port opens.
  TQbSSHChannel ok;
  DirectTo(ok, c.Client, echo.Port());
  ok.Connect();
  ok.WriteString(u"x");
  EXPECT_EQ(ReadExactly(ok, 1), TBytes{'x'});
}

// 100 MiB from a generator through one direct channel (window 1 MiB): the
// local window is reopened about a hundred times and every byte arrives in
// order.
TEST(SshChannel, HundredMegabytesStreamThroughWindowAdjusts) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr uint64_t total = uint64_t(16) << 20;  // the same path, at sanitizer speed
#else
  constexpr uint64_t total = uint64_t(100) << 20;
#endif
  TTcpPeer source(TTcpPeer::TMode::tmGenerator, total);
  TSshd server({});
  START_SSHD(server);
  TClientFor c(server);
  TQbSSHChannel channel;
  DirectTo(channel, c.Client, source.Port());
  channel.Connect();
  TBytes block(1 << 16);
  uint64_t got = 0;
  bool same = true;
  for (;;) {
    const int32_t n = channel.ReadBuffer(block.data(), static_cast<int32_t>(block.size()));
    if (n <= 0) break;
    for (int32_t i = 0; i < n && same; ++i) same = block[static_cast<size_t>(i)] == test::PatternByte(got + i);
    got += static_cast<uint64_t>(n);
  }
  // A hundred times the window: only adjusts let the server send it all.
  EXPECT_EQ(got, total);
  EXPECT_TRUE(same);
}

// The server closes a channel (its forwarded connection ended) while the
// application frees it: the receive thread is still leaving the registry,
// calling the channel back, when the destructor starts. The destructor waits
// for that to finish instead of freeing the channel under it.
TEST(SshChannel, FreedWhileThePeersCloseDisposesOfIt) {
  auto echo = std::make_unique<TTcpPeer>(TTcpPeer::TMode::tmEcho);
  TSshd server({});
  START_SSHD(server);
  TClientFor c(server);
  c.Client.Connect();
  std::unique_ptr<TSsh2Channel> channel =
      c.Client.Connection()->ForwardPort(u"127.0.0.1", echo->Port(), u"localhost", 4000);
  std::mutex m;
  std::condition_variable cv;
  bool entered = false;
  std::atomic<bool> finished{false};
  std::atomic<uint32_t> seenNumber{0};
  channel->SetOnAfterClosed([&](TSsh2Channel* sender) {
    {
      std::lock_guard<std::mutex> g(m);
      entered = true;
    }
    cv.notify_all();
    // The window in which the application's thread frees the channel.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    seenNumber = sender->ChannelNumber();
    finished = true;
  });
  ASSERT_TRUE(channel->WaitForReady(20000));
  ASSERT_TRUE(channel->Ready()) << WideToUtf8(channel->ErrorMessage());
  const uint32_t number = channel->ChannelNumber();
  echo.reset();  // the forwarded connection ends: EOF, then the server's CLOSE
  {
    std::unique_lock<std::mutex> g(m);
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(20), [&] { return entered; }));
  }
  channel.reset();
  EXPECT_TRUE(finished.load()) << "the channel was freed while its close handler ran";
  EXPECT_EQ(seenNumber.load(), number);
  EXPECT_EQ(c.Client.Connection()->ChannelCount(), 0u);
  EXPECT_TRUE(c.Client.GetConnected());
}

}  // namespace
}  // namespace ombrix

namespace ombrix {
namespace {

using test::TSshd;
using test::TTcpPeer;

// A throwaway MariaDB (scripts/mariadb.sh) for one test.
class TMariaDb {
public:
  TMariaDb() {
    FEnv = ::testing::TempDir() + "ombrix-sshfwd-mariadb-" + std::to_string(::getpid()) + ".env";
    FStarted = std::system((Script() + " start '" + FEnv + "' >/dev/null").c_str()) == 0;
    FValues = test::ReadPeerEnv(FEnv);
  }
  ~TMariaDb() { std::system((Script() + " stop '" + FEnv + "'").c_str()); }
  bool Started() const { return FStarted; }
  std::string Value(const std::string& Key) { return FValues.count(Key) ? FValues[Key] : std::string(); }

private:
  static std::string Script() { return "bash '" + test::SourceDir() + "/scripts/mariadb.sh'"; }
  std::string FEnv;
  bool FStarted = false;
  std::map<std::string, std::string> FValues;
};

// Runs a command without standard input; its output and exit status.
std::string RunCommand(const std::string& Command, int& Status) {
  std::string out;
  FILE* p = ::popen((Command + " </dev/null 2>&1").c_str(), "r");
  if (!p) {
    Status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  Status = ::pclose(p);
  return out;
}

// Sends Text over a new TCP connection to the loopback port and reads as
// many bytes back; empty when the connection fails.
std::string Exchange(int Port, const std::string& Text) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(Port));
  timeval tv{20, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  std::string back;
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
      ::send(s, Text.data(), Text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(Text.size())) {
    char buf[256];
    while (back.size() < Text.size()) {
      const ssize_t r = ::recv(s, buf, sizeof(buf), 0);
      if (r <= 0) break;
      back.append(buf, static_cast<size_t>(r));
    }
  }
  ::close(s);
  return back;
}

bool Refused(int Port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(Port));
  const bool refused = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0;
  ::close(s);
  return refused;
}

TEST(SshForwarding, LocalForwardingCarriesAMariaDbSessionLikeSshL) {
  TMariaDb db;
  ASSERT_TRUE(db.Started()) << "scripts/mariadb.sh start failed";
  if (!db.Value("OMBRIX_MYSQL_UNAVAILABLE").empty()) GTEST_SKIP() << db.Value("OMBRIX_MYSQL_UNAVAILABLE");
  TSshd server({});
  START_SSHD(server);
  TClientFor c(server);
  TQbSSHChannel forward;
  forward.SetClient(&c.Client);
  forward.SetDestHost(u"127.0.0.1");
  forward.SetDestPort(std::stoi(db.Value("OMBRIX_MYSQL_PORT")));
  std::atomic<int> accepted{0}, ended{0};
  forward.OnSocketConnect = [&](TQbSSHChannel*, const WideString&) { ++accepted; };
  forward.OnSocketDisconnect = [&](TQbSSHChannel*, const WideString&) { ++ended; };
  forward.Connect();
  ASSERT_TRUE(forward.GetConnected());
  const int port = forward.GetListenedPort();
  ASSERT_GT(port, 0);
  const std::string client = "mariadb --protocol=TCP -h127.0.0.1 -P" + std::to_string(port) + " -u'" +
                             db.Value("OMBRIX_MYSQL_USER") + "' -p'" + db.Value("OMBRIX_MYSQL_PASSWORD") +
                             "' -N -B -e ";
  // Two sessions at once, then one more: each its own channel.
  int s1 = 0, s2 = 0, s3 = 0;
  std::string o2;
  std::thread second([&] { o2 = RunCommand(client + "\"SELECT CONCAT('second ', 6*7), SLEEP(1)\"", s2); });
  const std::string o1 = RunCommand(client + "\"SELECT CONCAT('first ', @@port)\"", s1);
  second.join();
  const std::string o3 = RunCommand(client + "\"SELECT REPEAT('x', 300000)\"", s3);
  EXPECT_EQ(s1, 0) << o1;
  EXPECT_EQ(o1, "first " + db.Value("OMBRIX_MYSQL_PORT") + "\n");
  EXPECT_EQ(s2, 0) << o2;
  EXPECT_EQ(o2, "second 42\t0\n");
  EXPECT_EQ(s3, 0);
  EXPECT_EQ(o3, std::string(300000, 'x') + "\n");
  EXPECT_EQ(accepted.load(), 3);
  forward.Disconnect();
  EXPECT_FALSE(forward.GetConnected());
  EXPECT_TRUE(Refused(port));
}

TEST(SshForwarding, DynamicForwardingServesASocks5Client) {
  TTcpPeer echo(TTcpPeer::TMode::tmEcho);
  TSshd server({});
  START_SSHD(server);
  TClientFor c(server);
  TQbSSHChannel socks;
  socks.SetClient(&c.Client);
  socks.SetDynamic(true);
  socks.Connect();
  const int port = socks.GetListenedPort();
  ASSERT_GT(port, 0);
  // A SOCKS5 client by the RFC 1928 book: no authentication, CONNECT by
  // domain name, then bytes both ways.
  const char* script = R"PY(
import socket, struct, sys
proxy, target = int(sys.argv[1]), int(sys.argv[2])
s = socket.create_connection(("127.0.0.1", proxy), timeout=20)
def exactly(n):
    b = b""
    while len(b) < n:
        c = s.recv(n - len(b))
        if not c: raise SystemExit("closed after %r" % b)
        b += c
    return b
s.sendall(b"\x05\x01\x00")
assert exactly(2) == b"\x05\x00"
host = b"127.0.0.1"
s.sendall(b"\x05\x01\x00\x03" + bytes([len(host)]) + host + struct.pack(">H", target))
head = exactly(4)
assert head[:2] == b"\x05\x00", head
exactly({1: 4, 4: 16}.get(head[3], 0) or exactly(1)[0])
exactly(2)
s.sendall(b"through socks")
print(exactly(13).decode())
)PY";
  int status = 0;
  const std::string out = RunCommand("python3 -c '" + std::string(script) + "' " + std::to_string(port) + " " +
                                  std::to_string(echo.Port()),
                              status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "through socks\n");
  socks.Disconnect();
  EXPECT_TRUE(Refused(port));
}

TEST(SshForwarding, RemoteForwardingWithAllowTcpForwardingRemote) {
  TTcpPeer echo(TTcpPeer::TMode::tmEcho);
  TSshd server({"AllowTcpForwarding remote"});
  START_SSHD(server);
  TClientFor c(server);
  TQbSSHChannel remote;
  remote.SetClient(&c.Client);
  remote.SetRemote(true);
  remote.SetSourcePort(0);  // the server chooses and names the port
  remote.SetDestHost(u"127.0.0.1");
  remote.SetDestPort(echo.Port());
  remote.Connect();
  ASSERT_TRUE(remote.GetConnected());
  const int port = remote.GetListenedPort();
  ASSERT_GT(port, 0);
  EXPECT_EQ(Exchange(port, "back through the server"), "back through the server");
  EXPECT_EQ(Exchange(port, "and again"), "and again");
  EXPECT_EQ(echo.Accepted(), 2);
  // This server forwards only that way: a direct channel is refused.
  TQbSSHChannel direct;
  DirectTo(direct, c.Client, echo.Port());
  EXPECT_EQ(QbErrorOf([&] { direct.Connect(); }), TQbErrorCode::seOpenChannelError);
  remote.Disconnect();
  EXPECT_FALSE(remote.GetConnected());
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = Refused(port);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace ombrix
