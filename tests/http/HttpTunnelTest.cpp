// The HTTP tunnel's own rules: the script address, the test answer and the
// keep-alive interval derived from it; and its threads against the tunnel
// peer (scripts/tunnel_peer.py): the start request's connector, the
// keep-alive timer, a reading thread and the closing one.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "HttpTestSupport.h"
#include "http/NXVioHttp.h"
#include "http/QbHttp.h"
#include "mysql/client/LoopbackPeer.h"

namespace ombrix {
namespace {

TEST(HttpTunnel, ScriptAddress) {
  const struct {
    const char16_t* Url;
    const char* Expected;
  } cases[] = {
      {u"  http://h/tunnel  ", "http://h/tunnel/"}, {u"http://h/t.php", "http://h/t.php"},
      {u"http://h/t.PHP", "http://h/t.PHP/"},       {u"http://h/", "http://h/"},
      {u"", "/"},                                   {u"   ", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(TNXVioHttp::ScriptUrl(c.Url), c.Expected) << c.Expected;
}

TEST(HttpTunnel, TestAnswerAndKeepAliveInterval) {
  const struct {
    const char* Body;
    int32_t ReceiveTimeout;
    int32_t Port;      // 0: refused
    int32_t Interval;  // milliseconds
  } cases[] = {
      {"3306\n60\n", 30, 3306, 30000},   // 60 is not above 2 * 30: half of it
      {"3306\n100\n", 30, 3306, 70000},  // above: 100 - 30
      {"1\n10\n", 0, 1, 5000},           // no receive time-out counts as 7
      {"12\n1\n", 30, 12, 1000},         // never below a second
      {" 3306\r\n 60 \r\n", 30, 3306, 30000},
      {"99\n2147483647\n", 30, 99, 2147483647},
      {"3306\n60", 30, 0, 0},  // the last line feed missing
      {"\n\n\n", 30, 0, 0},
      {"x306\n60\n", 30, 0, 0},
      {"3306\nsixty\n", 30, 0, 0},
      {"1\n", 30, 0, 0},
      {"99999999999\n60\n", 30, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Body);
    const AnsiString text(c.Body);
    const TBytes body(text.begin(), text.end());
    int32_t port = 0;
    int64_t scriptTimeout = 0;
    if (c.Port == 0) {
      EXPECT_THROW(TNXVioHttp::ParseTestAnswer(body, port, scriptTimeout), HttpException);
      continue;
    }
    ASSERT_NO_THROW(TNXVioHttp::ParseTestAnswer(body, port, scriptTimeout));
    EXPECT_EQ(port, c.Port);
    EXPECT_EQ(TNXVioHttp::IntervalFor(scriptTimeout, c.ReceiveTimeout), c.Interval);
  }
}

int Logged(const std::string& log, char letter) {
  std::ifstream in(log);
  int n = 0;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] == letter) ++n;
  return n;
}

// The tunnel's threads at once: a thread reads while the keep-alive timer
// sends its request (the peer holds a keep-alive until the session ends), a
// write and its echo pass meanwhile, and the tunnel closes while a read waits
// and the keep-alive is unanswered, so that its answer comes during the close.
// Under ThreadSanitizer this shows any unguarded state those threads share.
TEST(HttpTunnel, KeepAliveReadsWritesAndCloseOnTheirOwnThreads) {
  test::TOpenSSLFolder folder("ombrix_tunnel");
  const std::string log = folder.Path("requests.log");
  // The script's time-out of 2 s gives a keep-alive interval of 1 s, shorter
  // than the second the peer holds an empty read; sessions stay while the
  // test runs.
  test::TPythonPeer peer("tunnel_peer.py", {"--log", log, "--timeout", "2", "--expire", "60", "--hold-keepalive",
                                            "20", "--listen", "http"});
  ASSERT_GT(peer.Port(), 0) << peer.Log();
  // The far end echoes what it gets until the session ends.
  test::LoopbackPeer echo([](int fd) {
    char buffer[256];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;)
      test::LoopbackPeer::Send(fd, std::string(buffer, static_cast<size_t>(n)));
  });
  ASSERT_TRUE(echo.Ok());
  THttpOptions http;
  http.Enabled = true;
  http.Url = Utf8ToWide("http://127.0.0.1:" + std::to_string(peer.Port()) + "/");
  TQbVioHttp vio(&http, nullptr, u"127.0.0.1", echo.Port(), TIPVersion::ivIPv4);
  ASSERT_NO_THROW(vio.Connect()) << WideToUtf8(vio.LastError()) << peer.Log();
  EXPECT_EQ(vio.NotificationInterval(), 1000);

  std::mutex lock;
  std::condition_variable arrived;
  std::string received;
  // Small reads: one read answer feeds several of them.
  std::thread reader([&] {
    TBytes piece(7);
    for (int32_t n; (n = vio.ReadNoWait(piece, 0, 7)) > 0;) {
      std::lock_guard<std::mutex> g(lock);
      received.append(piece.begin(), piece.begin() + n);
      arrived.notify_all();
    }
  });
  auto send = [&](const std::string& text) {
    const TBytes bytes(text.begin(), text.end());
    EXPECT_EQ(vio.Write(bytes, 0, static_cast<int32_t>(bytes.size())), static_cast<int32_t>(bytes.size()))
        << WideToUtf8(vio.LastError());
  };
  auto echoed = [&](const std::string& all) {
    std::unique_lock<std::mutex> l(lock);
    return arrived.wait_for(l, std::chrono::seconds(20), [&] { return received == all; });
  };

  send("through the tunnel|");
  EXPECT_TRUE(echoed("through the tunnel|"));
  // Idle now: the timer's keep-alive goes out while a read is held.
  EXPECT_TRUE(test::LoopbackPeer::WaitUntil([&] { return Logged(log, 'l') > 0; })) << peer.Log();
  send("while a keep-alive waits");
  EXPECT_TRUE(echoed("through the tunnel|while a keep-alive waits"));
  EXPECT_TRUE(vio.GetConnected());

  vio.Close();
  reader.join();
  EXPECT_FALSE(vio.GetConnected());
  // The script was told (a close under load may stop waiting for its answer
  // before the script has logged the request).
  EXPECT_TRUE(test::LoopbackPeer::WaitUntil([&] { return Logged(log, 'x') == 1; })) << peer.Log();
  std::lock_guard<std::mutex> g(lock);
  EXPECT_EQ(received, "through the tunnel|while a keep-alive waits");
}

// The lines "LETTER PORT" the peer logged for the session on Port; '+'
// counts the connections whose first request was the session's.
int LoggedFor(const std::string& log, char letter, int port) {
  std::ifstream in(log);
  const std::string wanted = std::string(1, letter) + " " + std::to_string(port);
  int n = 0;
  for (std::string line; std::getline(in, line);)
    if (line == wanted) ++n;
  return n;
}

// Writes as a TLS layer makes them (one record of 16 KiB after the other)
// through a server that keeps its connections, and through one that closes
// after every answer: the tunnel sends them in a few requests, keeps its
// connections open where it may, opens a new one where it must, and every
// byte comes back in order.
TEST(HttpTunnel, KeepsItsConnectionsAndGathersWrites) {
  test::TOpenSSLFolder folder("ombrix_tunnel");
  const std::string log = folder.Path("requests.log");
  test::TPythonPeer peer("tunnel_peer.py", {"--log", log, "--listen", "http", "--listen-close", "closing"});
  ASSERT_GT(peer.Port(1), 0) << peer.Log();
  // One session a case.
  test::LoopbackPeer echo(
      [](int fd) {
        char buffer[65536];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;)
          test::LoopbackPeer::Send(fd, std::string(buffer, static_cast<size_t>(n)));
      },
      false, 2, true);
  ASSERT_TRUE(echo.Ok());
  constexpr int32_t Record = 16384;
  constexpr int Records = 64;  // 1 MiB
  struct TCase {
    const char* name;
    int port;
    bool keeps;  // the server keeps its connections
  } cases[] = {{"keep-alive server", peer.Port(0), true}, {"server closing after every answer", peer.Port(1), false}};
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.name);
    THttpOptions http;
    http.Enabled = true;
    http.Url = Utf8ToWide("http://127.0.0.1:" + std::to_string(k.port) + "/");
    TQbVioHttp vio(&http, nullptr, u"127.0.0.1", echo.Port(), TIPVersion::ivIPv4);
    ASSERT_NO_THROW(vio.Connect()) << WideToUtf8(vio.LastError()) << peer.Log();
    TBytes sent(static_cast<size_t>(Record) * Records);
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i * 7 + i / 251);
    for (int i = 0; i < Records; ++i)
      ASSERT_EQ(vio.Write(sent, i * Record, Record), Record) << WideToUtf8(vio.LastError());
    TBytes back(sent.size());
    EXPECT_EQ(vio.Read(back, 0, static_cast<int32_t>(back.size())), static_cast<int32_t>(back.size()))
        << WideToUtf8(vio.LastError()) << "\n" << test::ReadFile(log);
    EXPECT_TRUE(back == sent);
    const int port = vio.TunnelPort();
    vio.Close();
    const int writes = LoggedFor(log, 'w', port);
    const int reads = LoggedFor(log, 'r', port);
    const int connections = LoggedFor(log, '+', port);
    // Without gathering each record is a request of its own.
    EXPECT_GE(writes, 1);
    EXPECT_LE(writes, Records / 4) << peer.Log();
    if (k.keeps) {
      // A read held by the script, a write and the test: a few connections
      // serve every request.
      EXPECT_LE(connections, 4) << "writes " << writes << ", reads " << reads;
    } else {
      // The test, every write and every read each came on a new connection.
      EXPECT_GE(connections, writes + reads) << "writes " << writes << ", reads " << reads;
    }
  }
}

}  // namespace
}  // namespace ombrix
