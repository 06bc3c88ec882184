// The transport base (read-ahead, retried writes, one-shot close, receive
// thread), the option objects and the handler transport, over scripted fakes.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "transport/NXVio.h"

using namespace ombrix;

namespace {

// A transport whose attempts are scripted: reads hand out queued chunks,
// writes accept what the script says.
class FakeVio : public TNXVio {
public:
  // Closes here because once this body ends, a virtual call would no longer reach FakeVio's
  // InternalClose, and M and Cv would soon be gone. Exceptions are swallowed since one that left a
  // destructor would end the program.
  ~FakeVio() override {
    try {
      Close();
    } catch (...) {
    }
  }
  void Connect() override { TryConnect(); }

  // Each call queues a separate chunk, and ReadNoWait never joins two of them, so the number of
  // Arrive calls decides how many attempts a read needs.
  void Arrive(const std::string& bytes) {
    {
      std::lock_guard<std::mutex> g(M);
      Chunks.push_back(bytes);
    }
    Cv.notify_all();
  }

  // Hands out bytes from at most one chunk per call. A return of 0 has two meanings, told apart by
  // the last error: none set means nothing is there, code 104 means the read failed.
  int32_t ReadNoWait(TBytes& Buffer, int32_t Offset, int32_t Count) override {
    std::lock_guard<std::mutex> g(M);
    ++ReadAttempts;
    ClearLastError();
    if (Chunks.empty()) {
      // Looked at only when the queue is empty, so queued bytes are still delivered before a
      // scripted failure shows.
      if (FailReads) SetLastError(u"read failed", 104);
      return 0;
    }
    std::string& c = Chunks.front();
    int32_t n = std::min<int32_t>(Count, static_cast<int32_t>(c.size()));
    std::copy_n(c.data(), n, Buffer.data() + Offset);
    // The unread tail stays at the front for the next call: with "hello" queued and Count 2, "he"
    // is returned and "llo" remains.
    c.erase(0, n);
    if (c.empty()) Chunks.pop_front();
    return n;
  }

  // Each entry: bytes accepted (>0), 0 (nothing, no error) or -1 (error).
  std::deque<int32_t> WritePlan;
  std::string Written;
  int WriteAttempts = 0;
  // Uses up one WritePlan entry per call; an empty plan accepts everything offered. An entry is
  // capped at Count, so a step of 6 with 3 bytes left accepts 3.
  int32_t WriteNoWait(const TBytes& Buffer, int32_t Offset, int32_t Count) override {
    ++WriteAttempts;
    ClearLastError();
    int32_t step = WritePlan.empty() ? Count : WritePlan.front();
    if (!WritePlan.empty()) WritePlan.pop_front();
    if (step < 0) {
      SetLastError(u"write failed", 32);
      return 0;
    }
    int32_t n = std::min(step, Count);
    Written.append(reinterpret_cast<const char*>(Buffer.data()) + Offset, n);
    return n;
  }

  // A negative Timeout waits without limit, any other value is in milliseconds. The predicate is
  // tested before blocking, so bytes or a close that came earlier are not missed.
  bool WaitForData(int32_t Timeout) override {
    std::unique_lock<std::mutex> g(M);
    auto ready = [this] { return !Chunks.empty() || Ended; };
    if (Timeout < 0)
      Cv.wait(g, ready);
    else
      Cv.wait_for(g, std::chrono::milliseconds(Timeout), ready);
    // Reports queued data, not the reason for waking: a close with an empty queue gives false,
    // while chunks left over after a close still give true.
    return !Chunks.empty();
  }

  // Atomic because Close can run on the test's threads or on the receive thread.
  std::atomic<int> InternalCloses{0};
  std::mutex M;
  std::condition_variable Cv;
  std::deque<std::string> Chunks;
  // Set by InternalClose and not cleared by anything in this class, so after a reconnect
  // WaitForData no longer blocks.
  bool Ended = false;
  bool FailReads = false;
  int ReadAttempts = 0;

protected:
  void InternalClose() override {
    ++InternalCloses;
    {
      // Ended changes under M so that a waiter cannot test the predicate, miss the change and then
      // sleep through the notification.
      std::lock_guard<std::mutex> g(M);
      Ended = true;
    }
    Cv.notify_all();
  }
};

TBytes Bytes(const std::string& s) { return TBytes(s.begin(), s.end()); }
std::string Text(const TBytes& b, size_t off, size_t n) {
  return std::string(reinterpret_cast<const char*>(b.data()) + off, n);
}

}  // namespace

// A chunk is queued on purpose: the attempt counter staying at 0 then shows that the count alone
// ended the call, not a lack of data.
TEST(NXVioRead, ZeroCountPerformsNoAttempt) {
  FakeVio v;
  v.Connect();
  v.Arrive("abc");
  TBytes buf(8);
  EXPECT_EQ(v.Read(buf, 0, 0), 0);
  EXPECT_EQ(v.ReadAttempts, 0);
}

TEST(NXVioRead, SmallReadLeavesRestInReadAheadBuffer) {
  FakeVio v;
  v.Connect();
  // Replacing four characters with four keeps the length at 100, so a read of 4 must leave 96 in
  // the read-ahead buffer.
  v.Arrive(std::string(100, 'x').replace(0, 4, "head"));
  TBytes buf(200);
  ASSERT_EQ(v.Read(buf, 0, 4), 4);
  EXPECT_EQ(Text(buf, 0, 4), "head");
  EXPECT_EQ(v.BufferedCount(), 96);
  EXPECT_EQ(v.ReadAttempts, 1);
  // The next read is served from the buffer without an attempt.
  ASSERT_EQ(v.Read(buf, 10, 96), 96);
  EXPECT_EQ(v.ReadAttempts, 1);
  EXPECT_EQ(v.BufferedCount(), 0);
}

TEST(NXVioRead, LargeReadGoesStraightToCaller) {
  FakeVio v;
  v.Connect();
  v.Arrive(std::string(1000, 'a'));
  v.Arrive(std::string(2000, 'b'));
  TBytes buf(3000);
  ASSERT_EQ(v.Read(buf, 0, 3000), 3000);
  EXPECT_EQ(v.BufferedCount(), 0);
  // One attempt per chunk: 1000 bytes, then 2000. An empty read-ahead buffer afterwards shows that
  // nothing was fetched beyond the request.
  EXPECT_EQ(v.ReadAttempts, 2);
  // Index 999 holds the last byte of the first chunk and 1000 the first of the second, so "ab"
  // proves that they join without gap or overlap.
  EXPECT_EQ(Text(buf, 999, 2), "ab");
}

// The first chunk covers 2 of the 5 bytes, so Read has to go on with another attempt and append
// its result after them.
TEST(NXVioRead, SmallReadCompletedByDirectAttempts) {
  FakeVio v;
  v.Connect();
  v.Arrive("12");
  v.Arrive("345");
  TBytes buf(10);
  ASSERT_EQ(v.Read(buf, 0, 5), 5);
  EXPECT_EQ(Text(buf, 0, 5), "12345");
}

TEST(NXVioRead, PeerEndReturnsWhatArrivedWithoutError) {
  FakeVio v;
  v.Connect();
  v.Arrive("xy");
  TBytes buf(10);
  EXPECT_EQ(v.Read(buf, 0, 10), 2);
  EXPECT_TRUE(v.LastError().empty());
  EXPECT_EQ(v.Read(buf, 0, 10), 0);
}

// Unlike a plain end of data, this leaves the error code set; the single attempt shows that a
// failed read is not retried.
TEST(NXVioRead, FailureStopsWithError) {
  FakeVio v;
  v.Connect();
  v.FailReads = true;
  TBytes buf(10);
  EXPECT_EQ(v.Read(buf, 0, 10), 0);
  EXPECT_EQ(v.LastErrorCode(), 104);
  EXPECT_EQ(v.ReadAttempts, 1);
}

TEST(NXVioRead, RangeOutsideBufferIsRefused) {
  FakeVio v;
  v.Connect();
  TBytes buf(10);
  // 8 + 3 = 11 exceeds the 10 bytes of the buffer although the offset itself is valid. Write
  // applies the same check to 0 + 11.
  EXPECT_THROW(v.Read(buf, 8, 3), SocketException);
  EXPECT_THROW(v.Read(buf, -1, 1), SocketException);
  EXPECT_THROW(v.Write(buf, 0, 11), SocketException);
}

// Each plan is played against a 10-byte write. Bytes accepted before a failure still count: {5,
// -1} returns 5 after 2 attempts. In {0, 0, 0, 10} and {-1, 10} the final 10 is never reached,
// which the attempt count confirms.
TEST(NXVioWrite, RetryRules) {
  struct Case {
    std::deque<int32_t> plan;
    int32_t expectWritten;
    int expectAttempts;
  };
  const Case cases[] = {
      {{}, 10, 1},                 // all at once
      {{3, 3, 4}, 10, 3},          // in pieces
      {{0, 0, 0, 10}, 0, 3},       // accepts nothing: exactly three tries
      {{0, 0, 10}, 10, 3},         // two empty attempts, then success
      {{4, 0, 0, 6}, 10, 4},       // progress gives three fresh tries
      {{-1, 10}, 0, 1},            // a failure stops at once
      {{5, -1}, 5, 2},
  };
  for (const auto& c : cases) {
    FakeVio v;
    v.Connect();
    v.WritePlan = c.plan;
    TBytes data = Bytes("0123456789");
    int32_t written = v.Write(data, 0, 10);
    EXPECT_EQ(written, c.expectWritten);
    EXPECT_EQ(v.WriteAttempts, c.expectAttempts);
  }
}

// The explicit Close also matters for lifetime: notified is destroyed before v, and the
// destructor's further Close must not call the handler again.
TEST(NXVioClose, CloseTwiceRunsInternalCloseAndOnCloseOnce) {
  FakeVio v;
  v.Connect();
  int notified = 0;
  v.SetOnClose([&](TNXVio* sender) {
    EXPECT_EQ(sender, &v);
    ++notified;
  });
  v.Close();
  v.Close();
  EXPECT_EQ(v.InternalCloses.load(), 1);
  EXPECT_EQ(notified, 1);
  EXPECT_FALSE(v.GetConnected());
}

TEST(NXVioClose, ConcurrentCloseClosesOnce) {
  // Repeated because a single round may happen to run the two closes one after the other and never
  // overlap them.
  for (int round = 0; round < 20; ++round) {
    FakeVio v;
    v.Connect();
    std::atomic<int> notified{0};
    v.SetOnClose([&](TNXVio*) { ++notified; });
    std::thread a([&] { v.Close(); });
    std::thread b([&] { v.Close(); });
    a.join();
    b.join();
    EXPECT_EQ(v.InternalCloses.load(), 1);
    EXPECT_EQ(notified.load(), 1);
  }
}

// A throwing OnClose must not leave the transport half closed: Connect works again, and the second
// connection gets its own InternalClose, hence the total of 2.
TEST(NXVioClose, OnCloseExceptionIsDiscardedAndReconnectWorks) {
  FakeVio v;
  v.Connect();
  v.SetOnClose([](TNXVio*) { throw Exception("boom"); });
  EXPECT_NO_THROW(v.Close());
  v.Connect();
  EXPECT_TRUE(v.GetConnected());
  v.Close();
  EXPECT_EQ(v.InternalCloses.load(), 2);
}

// BeginReceive only registers the buffer, offset and count; the bytes are read when the callback
// calls EndReceive, which takes its target from that registration. The callback's result argument
// is null in this design.
TEST(NXVioAsync, BeginReceiveCallsBackAndEndReceiveReads) {
  FakeVio v;
  v.Connect();
  TBytes buf(16);
  std::mutex m;
  std::condition_variable cv;
  // Starts at -1 so that a receive of 0 bytes would also end the wait below and fail on the count
  // instead of timing out.
  int32_t got = -1;
  v.BeginReceive(buf, 2, 10, [&](IQbAsyncResult* r) {
    EXPECT_EQ(r, nullptr);
    int32_t n = v.EndReceive(r);
    std::lock_guard<std::mutex> g(m);
    got = n;
    cv.notify_all();
  }, nullptr);
  v.Arrive("hello");
  std::unique_lock<std::mutex> g(m);
  ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(5), [&] { return got >= 0; }));
  EXPECT_EQ(got, 5);
  EXPECT_EQ(Text(buf, 2, 5), "hello");
}

TEST(NXVioAsync, BeginReceiveTwiceAndEndReceiveWithoutBeginRaise) {
  FakeVio v;
  v.Connect();
  TBytes buf(4);
  EXPECT_THROW(v.EndReceive(nullptr), Exception);
  // Nothing arrives in this test, so this receive is still pending when the second one is
  // attempted.
  v.BeginReceive(buf, 0, 4, [](IQbAsyncResult*) {}, nullptr);
  try {
    v.BeginReceive(buf, 0, 4, [](IQbAsyncResult*) {}, nullptr);
    FAIL() << "second BeginReceive accepted";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Input/Output error");
  }
  v.Close();
}

// The callback runs on the receive thread, so Close must not wait there for that same thread to
// finish. The transport is on the heap so that the test can choose when it is destroyed.
TEST(NXVioAsync, CloseFromInsideCallbackDoesNotDeadlock) {
  auto v = std::make_unique<FakeVio>();
  v->Connect();
  TBytes buf(4);
  std::atomic<bool> closed{false};
  v->SetOnClose([&](TNXVio*) { closed = true; });
  v->BeginReceive(buf, 0, 4, [&](IQbAsyncResult*) { v->Close(); }, nullptr);
  v->Arrive("x");
  // Polls for at most 500 x 10 ms, about 5 seconds, so a deadlock in the callback's Close is not
  // waited for endlessly here.
  for (int i = 0; i < 500 && !closed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(closed.load());
  v.reset();  // frees the thread object left by the callback's Close
}

// A callback that re-arms the read after its thread was told to end (a stop
// from inside it, or a close under way on another thread) leaves that thread
// to end: it is not replaced, and freed, from inside itself.
TEST(NXVioAsync, RearmFromACallbackWhoseThreadIsEndingLetsItEnd) {
  enum class TEnd : uint8_t { StopInside, CloseElsewhere };
  struct TCase {
    const char* name;
    TEnd end;
  } cases[] = {{"stopped from inside the callback", TEnd::StopInside},
               {"closed by another thread meanwhile", TEnd::CloseElsewhere}};
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.name);
    FakeVio v;
    v.Connect();
    std::atomic<int> closes{0};
    v.SetOnClose([&](TNXVio*) { ++closes; });
    TBytes buf(8);
    std::atomic<bool> inCallback{false}, rearmed{false}, rearmFailed{false};
    v.BeginReceive(buf, 0, 8, [&](IQbAsyncResult* r) {
      // Tells the main thread that the callback is running, so that its Close in the second case
      // meets a live callback.
      inCallback = true;
      v.EndReceive(r);
      if (k.end == TEnd::StopInside) {
        v.StopAsync();
      } else {
        // The other thread's close has reached the transport's own close.
        for (int i = 0; i < 500; ++i) {
          {
            // InternalClose writes Ended under M, so it is read under M too. Seeing it set means
            // the main thread's Close is under way before the read is re-armed.
            std::lock_guard<std::mutex> g(v.M);
            if (v.Ended) break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
      try {
        v.BeginReceive(buf, 0, 8, [](IQbAsyncResult*) {}, nullptr);
      } catch (...) {
        rearmFailed = true;
      }
      // Set whether or not BeginReceive threw, so the main thread stops waiting and rearmFailed
      // tells the outcome.
      rearmed = true;
    }, nullptr);
    v.Arrive("x");
    for (int i = 0; i < 500 && !inCallback; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(inCallback.load());
    if (k.end == TEnd::CloseElsewhere) v.Close();
    for (int i = 0; i < 500 && (!rearmed || closes == 0); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(rearmed.load());
    EXPECT_FALSE(rearmFailed.load());
    // In the StopInside case the test has not called Close by this point, so the one notification
    // and the lost connection come from the transport itself.
    EXPECT_EQ(closes.load(), 1);
    EXPECT_FALSE(v.GetConnected());
  }
}

TEST(NXVioAsync, NonBlockingModeNotifies) {
  FakeVio v;
  v.Connect();
  std::atomic<int> calls{0};
  v.SetOnAsyncReceive([&](TNXVio* sender) {
    EXPECT_EQ(sender, &v);
    ++calls;
    TBytes b(8);
    sender->ReadNoWait(b, 0, 8);  // consume, so the thread waits again
  });
  v.SetNonBlocking(true);
  v.Arrive("abc");
  for (int i = 0; i < 500 && calls == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // At least one rather than exactly one, since how often the receive thread notifies depends on
  // timing.
  EXPECT_GE(calls.load(), 1);
  v.SetNonBlocking(false);
  v.Close();
}

// ---------------------------------------------------------------------------
// Option objects

TEST(TransportOptions, Defaults) {
  TProxyOptions p;
  EXPECT_TRUE(p.ResolveDNS);
  EXPECT_EQ(p.SocksVersion, TNXSocksVersion::svNoSocks);
  EXPECT_TRUE(p.Hostname.empty());
  EXPECT_EQ(p.Port, 0);
  TSSHOptions s;
  EXPECT_EQ(s.Port, 0);
  EXPECT_FALSE(s.Enabled);
  TSSLOptions t;
  EXPECT_FALSE(t.Enabled);
  EXPECT_FALSE(t.TrustServerCertificate);
  THttpOptions h;
  EXPECT_FALSE(h.Enabled);
  EXPECT_EQ(h.ProxyOptionsOrNull(), nullptr);
}

// Fields are also compared one by one because Equals does not cover all of them; ResolveDNS, for
// one, is left out. The values set differ from the defaults, so a field that was not copied shows
// up.
TEST(TransportOptions, AssignCopiesEveryFieldIncludingUnpublished) {
  TSSLOptions a;
  a.Enabled = true;
  a.CA = u"ca.pem";
  a.WalletPath = u"/w";
  a.TrustSelfSignedCertificate = true;
  a.ServerCertDN = u"CN=x";
  a.ServerName = u"opt";
  TSSLOptions b;
  b.Assign(a);
  EXPECT_TRUE(b.Equals(&a));
  EXPECT_EQ(b.WalletPath, u"/w");
  EXPECT_TRUE(b.TrustSelfSignedCertificate);

  TProxyOptions p;
  p.Hostname = u"proxy";
  p.HostIsHttpProxy = true;
  p.ResolveDNS = false;
  TProxyOptions q;
  q.Assign(p);
  EXPECT_EQ(q.Hostname, u"proxy");
  EXPECT_TRUE(q.HostIsHttpProxy);
  EXPECT_FALSE(q.ResolveDNS);

  TSSHOptions s;
  s.Hostname = u"ssh";
  s.Port = 22;
  s.ClientKeyPassword = u"k";
  TSSHOptions s2;
  s2.Assign(s);
  EXPECT_EQ(s2.Port, 22);
  EXPECT_EQ(s2.ClientKeyPassword, u"k");
}

TEST(TransportOptions, AssignAcrossClassesRaises) {
  TProxyOptions p;
  TSSLOptions s;
  try {
    s.Assign(p);
    FAIL() << "assigned across classes";
  } catch (const EConvertError& e) {
    // The message names the source class first and the target second.
    EXPECT_STREQ(e.what(), "Cannot assign a TProxyOptions to a TSSLOptions");
  }
  THttpOptions h;
  EXPECT_THROW(h.Assign(p), EConvertError);
  EXPECT_THROW(p.Assign(h), EConvertError);
}

TEST(TransportOptions, EqualityRules) {
  TProxyOptions a, b;
  b.ResolveDNS = false;
  EXPECT_TRUE(a.Equals(&b));  // ResolveDNS is not compared
  b.HostIsHttpProxy = true;
  EXPECT_FALSE(a.Equals(&b));
  EXPECT_FALSE(a.Equals(nullptr));

  THttpOptions h1, h2;
  h2.Enabled = true;
  EXPECT_TRUE(h1.Equals(&h2));  // Enabled is not compared
  h2.Url = u"http://x";
  EXPECT_FALSE(h1.Equals(&h2));

  TSSLOptions s1, s2;
  s2.ServerName = u"x";
  EXPECT_FALSE(s1.Equals(&s2));
}

// THttpOptions refers to proxy options that the caller owns. Without a reference GetProxyOptions
// raises, ProxyOptionsOrNull returns null and the ReadProxy setters do nothing.
TEST(TransportOptions, HttpOptionsProxyReference) {
  THttpOptions h;
  try {
    h.GetProxyOptions();
    FAIL() << "no proxy options, no error";
  } catch (const ArgumentException& e) {
    EXPECT_STREQ(e.what(), "ProxyOptions");
  }
  h.ReadProxyHostname(u"ignored");  // no reference: nothing happens

  TProxyOptions srcProxy, dstProxy;
  srcProxy.Hostname = u"p";
  srcProxy.Port = 3128;
  h.SetProxyOptions(&srcProxy);
  h.Url = u"http://tunnel";
  // Despite its name this stores a value, and it goes through the reference into srcProxy.
  h.ReadProxyUsername(u"u");
  EXPECT_EQ(srcProxy.Username, u"u");

  THttpOptions d;
  d.SetProxyOptions(&dstProxy);
  d.Assign(h);
  EXPECT_EQ(d.Url, u"http://tunnel");
  EXPECT_EQ(&d.GetProxyOptions(), &dstProxy);  // contents copied, not the reference
  EXPECT_EQ(dstProxy.Hostname, u"p");
  EXPECT_EQ(dstProxy.Port, 3128);

  THttpOptions noRef;
  // A target without its own reference does not take over the source's, so the two objects never
  // end up sharing proxy options this way.
  noRef.Assign(h);
  EXPECT_EQ(noRef.ProxyOptionsOrNull(), nullptr);
}

// ---------------------------------------------------------------------------
// Handler transport

namespace {

// Counts its own destruction through Freed, which points into the handler; the handler must
// therefore outlive each transport that holds one of its contexts.
struct FakeContext : TNXIOContext {
  explicit FakeContext(int id, int* freed) : Id(id), Freed(freed) {}
  ~FakeContext() override { ++*Freed; }
  int Id;
  int* Freed;
};

class FakeHandler : public TNXIOHandler {
public:
  int Connects = 0, Freed = 0;
  std::vector<int> Disconnected;
  std::vector<std::pair<int, int32_t>> TimeoutsSet;
  std::string Data = "payload";
  WideString SeenServer;
  int32_t SeenPort = 0;
  TSSLOptions* SeenSSL = nullptr;

  std::unique_ptr<TNXIOContext> Connect(const WideString& Server, int32_t Port, THttpOptions*,
                                        TProxyOptions*, TSSLOptions* SSLOptions, TSSHOptions*,
                                        TIPVersion) override {
    SeenServer = Server;
    SeenPort = Port;
    SeenSSL = SSLOptions;
    // The previous context must be gone already.
    EXPECT_EQ(Freed, Connects == 0 ? 0 : Connects);
    // Ids start at 1 and follow the connect count, so recorded calls can be traced to a particular
    // connection.
    return std::make_unique<FakeContext>(++Connects, &Freed);
  }
  // Records the call without freeing the context, which belongs to the transport. The cast holds
  // because Connect above creates nothing but FakeContext objects.
  void Disconnect(TNXIOContext* c) override { Disconnected.push_back(static_cast<FakeContext*>(c)->Id); }
  int32_t ReadNoWait(TNXIOContext*, TBytes& b, int32_t o, int32_t n) override {
    int32_t k = std::min<int32_t>(n, static_cast<int32_t>(Data.size()));
    std::copy_n(Data.data(), k, b.data() + o);
    Data.erase(0, k);
    return k;
  }
  int32_t Write(TNXIOContext*, const TBytes&, int32_t, int32_t n) override { return n; }
  bool WaitForData(TNXIOContext*, int32_t) override { return !Data.empty(); }
  int32_t GetTimeout(TNXIOContext*) override { return TimeoutsSet.empty() ? 0 : TimeoutsSet.back().second; }
  void SetTimeout(TNXIOContext* c, int32_t v) override {
    TimeoutsSet.push_back({static_cast<FakeContext*>(c)->Id, v});
  }
};

}  // namespace

TEST(NXVioHandler, NoCloseNotification) {
  FakeHandler h;
  int notified = 0;
  {
    TNXVioHandler v(u"db", 1, &h, nullptr, nullptr, nullptr, nullptr, TIPVersion::ivIPv4);
    v.SetOnClose([&](TNXVio*) { ++notified; });
    v.Connect();
    v.Close();
  }
  EXPECT_EQ(notified, 0);
  EXPECT_EQ(h.Disconnected.size(), 2u);  // Close and the destructor's close
}

// The fake handler would return "payload", accept the write and report data waiting, so zeros and
// false show that the transport does not ask it before there is a context.
TEST(NXVioHandler, NothingBeforeConnect) {
  FakeHandler h;
  TNXVioHandler v(u"db", 3306, &h, nullptr, nullptr, nullptr, nullptr, TIPVersion::ivIPv4);
  TBytes buf(8);
  EXPECT_EQ(v.Read(buf, 0, 4), 0);
  EXPECT_EQ(v.ReadNoWait(buf, 0, 4), 0);
  EXPECT_EQ(v.Write(buf, 0, 4), 0);
  EXPECT_FALSE(v.WaitForData(0));
  EXPECT_FALSE(v.GetIsSecure());
}

TEST(NXVioHandler, TimeoutKeptUntilConnect) {
  FakeHandler h;
  TSSLOptions ssl;
  ssl.Enabled = true;
  ssl.CA = u"ca";
  TNXVioHandler v(u"db", 3306, &h, nullptr, nullptr, &ssl, nullptr, TIPVersion::ivIPBoth);
  // There is no context to apply it to yet, so the value is kept and handed over once, for context
  // 1, when Connect succeeds.
  v.SetTimeout(10);
  EXPECT_EQ(v.GetTimeout(), 10);
  v.Connect();
  ASSERT_EQ(h.TimeoutsSet.size(), 1u);
  EXPECT_EQ(h.TimeoutsSet[0], std::make_pair(1, 10));
  EXPECT_EQ(h.SeenServer, u"db");
  EXPECT_EQ(h.SeenPort, 3306);
  // The handler sees the transport's own copy of the options.
  ASSERT_NE(h.SeenSSL, nullptr);
  EXPECT_NE(h.SeenSSL, &ssl);
  EXPECT_EQ(h.SeenSSL->CA, u"ca");
  v.SetTimeout(20);  // now straight to the handler
  EXPECT_EQ(h.TimeoutsSet.back(), std::make_pair(1, 20));

  FakeHandler h2;
  TNXVioHandler v2(u"db", 1, &h2, nullptr, nullptr, nullptr, nullptr, TIPVersion::ivIPv4);
  // Zero counts as nothing to pass on: the handler gets no SetTimeout call on connect.
  v2.SetTimeout(0);
  v2.Connect();
  EXPECT_TRUE(h2.TimeoutsSet.empty());
}

TEST(NXVioHandler, CloseTwiceAndReconnectFreesOldContext) {
  FakeHandler h;
  {
    TNXVioHandler v(u"db", 1, &h, nullptr, nullptr, nullptr, nullptr, TIPVersion::ivIPv4);
    v.Connect();
    v.Close();
    v.Close();
    // The second Close reaches the handler again with the same context, so closing does not free
    // it; that waits for the next Connect or the destructor.
    EXPECT_EQ(h.Disconnected, (std::vector<int>{1, 1}));
    v.Connect();  // FakeHandler checks that context 1 was freed first
    EXPECT_EQ(h.Freed, 1);
    TBytes buf(16);
    EXPECT_EQ(v.Read(buf, 0, 7), 7);
    EXPECT_EQ(Text(buf, 0, 7), "payload");
  }
  // Context 1 went at the reconnect, and context 2 goes with the transport at the end of the
  // block.
  EXPECT_EQ(h.Freed, 2);
}

TEST(NXVioHandler, NoAsyncReceiveAndBaseHandlerNotOverridden) {
  FakeHandler h;
  TNXVioHandler v(u"db", 1, &h, nullptr, nullptr, nullptr, nullptr, TIPVersion::ivIPv4);
  TBytes buf(4);
  try {
    v.BeginReceive(buf, 0, 4, [](IQbAsyncResult*) {}, nullptr);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Input/Output error");
  }
  EXPECT_THROW(v.EndReceive(nullptr), Exception);
  v.Connect();
  try {
    // FakeHandler does not override renegotiation, so the call ends in the base handler's own
    // error.
    v.Renegotiate();
    FAIL();
  } catch (const ENXTransportInternalError& e) {
    EXPECT_NE(std::string(e.what()).find("Not overridden in an inherited class"), std::string::npos);
  }
  // A null handler is refused in the constructor, so the fault appears there and not at the first
  // use.
  EXPECT_THROW(TNXVioHandler(u"x", 1, nullptr, nullptr, nullptr, nullptr, nullptr, TIPVersion::ivIPv4),
               ENXTransportInternalError);
}
