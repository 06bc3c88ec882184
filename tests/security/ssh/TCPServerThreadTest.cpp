// The TCP connection object and the listening thread on loopback.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SshTestUtil.h"
#include "mysql/client/LoopbackPeer.h"
#include "security/ssh/QbUtilsTCP.h"

namespace ombrix {
namespace {

std::unique_ptr<TNXVioTcp> Connect(const WideString& host, int32_t port, TIPVersion version) {
  auto c = std::make_unique<TNXVioTcp>(nullptr, WideString(), host, port, version);
  c->SetReceiveTimeout(20);
  c->Connect();
  return c;
}

// The handlers run partly on the listening thread while the test reads from its own, so the lock
// guards both vectors. The mutex is not recursive: code that holds Lock must not call Add or
// AcceptedCount.
struct Recorder {
  std::mutex Lock;
  std::vector<std::string> Calls;
  std::vector<std::unique_ptr<TNXVioTcp>> Accepted;
  void Add(const std::string& s) {
    std::lock_guard<std::mutex> g(Lock);
    Calls.push_back(s);
  }
  size_t AcceptedCount() {
    std::lock_guard<std::mutex> g(Lock);
    return Accepted.size();
  }
};

// The handlers keep a reference to r, so the recorder must outlive the thread object. The tests
// declare it first for that reason.
TQbTCPServerThreadEvents RecordingEvents(Recorder& r) {
  TQbTCPServerThreadEvents e;
  e.OnBeforeBind = [&r](TQbTCPServerThread*) { r.Add("before bind"); };
  e.OnBeforeExecute = [&r](TQbTCPServerThread*) { r.Add("before execute"); };
  e.OnAfterExecute = [&r](TQbTCPServerThread*) { r.Add("after execute"); };
  e.OnAfterAccept = [&r](TQbTCPServerThread*, std::unique_ptr<TNXVioTcp> v) {
    // Takes the lock directly instead of calling Add, so that the call and its connection are
    // recorded in one step.
    std::lock_guard<std::mutex> g(r.Lock);
    r.Calls.push_back("accept");
    r.Accepted.push_back(std::move(v));
  };
  e.OnError = [&r](TQbTCPServerThread*, const Exception& ex) { r.Add(std::string("error: ") + ex.what()); };
  return e;
}

// On 127.0.0.1 and ::1 with a limit of one connection: the thread hands the
// connection over and ends by itself.
TEST(TQbTCPServerThread, AcceptsOneConnectionOnEachLoopbackFamilyThenEnds) {
  struct Case {
    TIPVersion Version;
    const char16_t* Host;
  } cases[] = {{TIPVersion::ivIPv4, u"127.0.0.1"}, {TIPVersion::ivIPv6, u"::1"}};
  for (const Case& k : cases) {
    // A machine without an IPv6 loopback skips this case and still runs the IPv4 one.
    if (k.Version == TIPVersion::ivIPv6 && !test::LoopbackPeer::HaveIPv6Loopback()) continue;
    SCOPED_TRACE(WideToUtf8(k.Host));
    Recorder r;
    // Port 0 lets the system pick a free port, so tests cannot collide on a fixed one. The socket
    // is bound in the constructor, which is why the real port can be read before StartListen. The
    // last argument is the limit of one connection.
    TQbTCPServerThread t(RecordingEvents(r), WideString(), 0, k.Version, 10, true, 3, 1);
    const int32_t port = t.Listener().GetLocalPort();
    t.StartListen();
    auto client = Connect(k.Host, port, k.Version);
    // Waiting for the end matters for the checks below: once the thread is done no handler runs,
    // so r.Calls can be compared without the lock and already contains "after execute".
    ASSERT_TRUE(test::LoopbackPeer::WaitUntil([&] { return t.Done(); }));
    EXPECT_EQ(t.AcceptedCount(), 1);
    ASSERT_EQ(r.AcceptedCount(), 1u);
    EXPECT_EQ(r.Calls, (std::vector<std::string>{"before bind", "before execute", "accept", "after execute"}));
    TBytes b{1, 2, 3};
    // Sending three bytes from the client and reading them from the accepted transport proves that
    // the two are ends of the same connection and that it survives the end of the listening
    // thread.
    ASSERT_EQ(client->Write(b, 0, 3), 3);
    TBytes in(3);
    EXPECT_EQ(r.Accepted[0]->Read(in, 0, 3), 3);
    EXPECT_EQ(in, b);
  }
}

TEST(TQbTCPServerThread, WithoutAcceptHandlerConnectionsAreClosedAtOnce) {
  TQbTCPServerThreadEvents none;
  TQbTCPServerThread t(none, WideString(), 0, TIPVersion::ivIPv4, 10, true, 3, 1);
  t.StartListen();
  auto client = Connect(u"127.0.0.1", t.Listener().GetLocalPort(), TIPVersion::ivIPv4);
  TBytes in(1);
  // A return of 0 with no error text is an orderly close. A refused or reset connection would show
  // up in LastError instead.
  EXPECT_EQ(client->ReadNoWait(in, 0, 1), 0);  // end of stream
  EXPECT_TRUE(client->LastError().empty()) << WideToUtf8(client->LastError());
}

TEST(TQbTCPServerThread, StopCheckEndsTheThreadBeforeTheNextWait) {
  Recorder r;
  TQbTCPServerThreadEvents e = RecordingEvents(r);
  // Replaces nothing in the recorder's set, since RecordingEvents leaves this handler empty.
  // Asking to stop at the first check ends the thread although no client ever connects.
  e.OnCheckIfStopListen = [](TQbTCPServerThread*, bool& stop) { stop = true; };
  TQbTCPServerThread t(e, WideString(), 0, TIPVersion::ivIPv4, 10, true, 3, 0);
  t.StartListen();
  ASSERT_TRUE(test::LoopbackPeer::WaitUntil([&] { return t.Done(); }));
  EXPECT_EQ(t.AcceptedCount(), 0);
}

TEST(TQbTCPServerThread, AnErrorInTheAcceptHandlerReachesOnErrorAndAcceptingGoesOn) {
  Recorder r;
  TQbTCPServerThreadEvents e = RecordingEvents(r);
  e.OnAfterAccept = [&r](TQbTCPServerThread*, std::unique_ptr<TNXVioTcp> v) {
    std::lock_guard<std::mutex> g(r.Lock);
    r.Accepted.push_back(std::move(v));
    // The connection is stored before the throw, so it stays open and is counted. Unwinding
    // releases the lock, which OnError needs in order to record the message.
    if (r.Accepted.size() == 1) throw Exception("handler failed");
  };
  // With a limit of two, the thread can only end by itself if the connection whose handler failed
  // is counted too and the second one is still accepted.
  TQbTCPServerThread t(e, WideString(), 0, TIPVersion::ivIPv4, 10, true, 3, 2);
  t.StartListen();
  auto c1 = Connect(u"127.0.0.1", t.Listener().GetLocalPort(), TIPVersion::ivIPv4);
  auto c2 = Connect(u"127.0.0.1", t.Listener().GetLocalPort(), TIPVersion::ivIPv4);
  ASSERT_TRUE(test::LoopbackPeer::WaitUntil([&] { return t.Done(); }));
  EXPECT_EQ(r.AcceptedCount(), 2u);
  // Taken only after AcceptedCount has returned, because that method locks the same mutex.
  std::lock_guard<std::mutex> g(r.Lock);
  EXPECT_NE(std::find(r.Calls.begin(), r.Calls.end(), "error: handler failed"), r.Calls.end());
}

TEST(TQbTCPServerThread, ClosingTheListenerEndsAWaitingThread) {
  Recorder r;
  TQbTCPServerThread t(RecordingEvents(r), WideString(), 0, TIPVersion::ivIPv4, 10, true, 3, 0);
  t.StartListen();
  // Waits for the "before execute" entry, so that the thread is really running when its listener
  // is closed. Without this the test could pass on a thread that had not begun.
  ASSERT_TRUE(test::LoopbackPeer::WaitUntil([&] {
    std::lock_guard<std::mutex> g(r.Lock);
    return r.Calls.size() >= 2;  // before bind, before execute
  }));
  // Terminate comes before the close, so the request to end is already in place when the closed
  // socket wakes the thread.
  t.Terminate();
  t.Listener().CloseSocket();
  EXPECT_TRUE(test::LoopbackPeer::WaitUntil([&] { return t.Done(); }));
}

TEST(TQbTCPServerThread, FreedBeforeStartListenDoesNotHang) {
  Recorder r;
  { TQbTCPServerThread t(RecordingEvents(r), WideString(), 0, TIPVersion::ivIPv4, 10, true, 3, 0); }
  // StartListen was never called, so this entry shows that binding belongs to the constructor.
  EXPECT_EQ(r.Calls.front(), "before bind");
}

TEST(TQbTCPServerThread, BindFailureRaisesBeforeAnyThreadStarts) {
  TQbTCPServerThreadEvents none;
  // This object stays alive to the end of the test and keeps its port occupied. Its thread is
  // never started, so the bound listener alone makes the second constructor throw.
  TQbTCPServerThread first(none, WideString(), 0, TIPVersion::ivIPv4, 10, false, 3, 0);
  const int32_t port = first.Listener().GetLocalPort();
  // SO_REUSEADDR does not let a second socket listen on the same port.
  EXPECT_THROW(TQbTCPServerThread(none, WideString(), port, TIPVersion::ivIPv4, 10, false, 3, 0), SocketException);
}

TEST(TQbTCPConnection, CloseNotificationCallsBeforeCloseOnCloseAndThePreviousHandlerOnceInOrder) {
  TNXVioTcp vio;
  std::vector<std::string> calls;
  // Installed before the connection is created, because the connection takes over the transport's
  // close handler and passes the call on to the one it found.
  vio.SetOnClose([&](TNXVio* sender) { calls.push_back(sender == &vio ? "previous" : "previous, wrong sender"); });
  {
    TQbTCPConnection c(&vio, false);
    c.BeforeClose = [&](TQbTCPConnection* s) { calls.push_back(s == &c ? "before" : "?"); };
    c.OnClose = [&](TQbTCPConnection* s) { calls.push_back(s == &c ? "close" : "?"); };
    vio.Close();
    // The second close must add nothing: each of the three handlers is expected exactly once.
    vio.Close();
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"before", "close", "previous"}));
}

TEST(TQbTCPConnection, ATransportThatOutlivesItsConnectionGetsItsHandlerBack) {
  TNXVioTcp vio;
  int previous = 0;
  // The transport is declared outside the connection's block and so outlives it. The count of 1
  // below shows that the old handler was put back.
  vio.SetOnClose([&](TNXVio*) { ++previous; });
  { TQbTCPConnection c(&vio, false); }
  vio.Close();  // must not call into the freed connection
  EXPECT_EQ(previous, 1);
}

TEST(TQbTCPConnection, NullTransportAndWrapperRules) {
  EXPECT_EQ(test::QbErrorOf([] { TQbTCPConnection c(nullptr, false); }), TQbErrorCode::seInvalidInputArgs);
  TQbTCPConnectionWithWrapper w;
  EXPECT_FALSE(w.IsClosed());  // no wrapper: never closed
  w.Wrapper = std::make_shared<int>(1);
  // A wrapper without a transport counts as closed, and so does the plain connection below. Only
  // the object that has neither reports itself as open.
  EXPECT_TRUE(w.IsClosed());
  TQbTCPConnection plain;
  EXPECT_TRUE(plain.IsClosed());
}

}  // namespace
}  // namespace ombrix
