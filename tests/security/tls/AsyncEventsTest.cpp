#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "TlsTestUtil.h"
#include "security/tls/QbAsyncEvents.h"

using namespace ombrix;
using namespace ombrix::test;

namespace {

// A target of queued calls: counts its deliveries and notes the thread.
struct TTarget {
  std::atomic<int> Calls{0};
  std::atomic<TThreadID> Thread{0};
  std::function<void()> Body;
  void Hit() {
    Thread = GetCurrentThreadId();
    if (Body) Body();
    ++Calls;
  }
  void Other() { ++Calls; }
  TMethod Method() { return TMethod::Of<&TTarget::Hit>(this); }
};

// Holds the handler thread inside a delivery until released, so that calls
// queued meanwhile stay queued.
struct TBlocker {
  TTarget Target;
  TGate Started, Release;
  TBlocker() {
    Target.Body = [this] {
      Started.Open();
      Release.Wait();
    };
    HandleEventAsync(Target.Method());
    EXPECT_TRUE(Started.Wait());
  }
  ~TBlocker() {
    Release.Open();
    EXPECT_TRUE(WaitUntil([this] { return Target.Calls == 1; }));
  }
};

class AsyncEvents : public ::testing::Test {
protected:
  void SetUp() override { CheckIfAsyncEventProcessorStarted(); }
  void TearDown() override { CheckIfAsyncEventProcessorStarted(); }
};

TEST_F(AsyncEvents, QueueingRules) {
  // A new processor, whose queue has its first length.
  StopAsyncEventProcessor();
  CheckIfAsyncEventProcessorStarted();
  TTarget a, b;
  std::vector<TTarget> many(40);
  {
    TBlocker blocker;
    EXPECT_EQ(AsyncEventQueueCapacity(), 32);
    HandleEventAsync(a.Method());
    HandleEventAsync(a.Method());                          // same code and object: once
    HandleEventAsync(TMethod::Of<&TTarget::Other>(&a));   // other code: separately
    HandleEventAsync(b.Method());                          // other object: separately
    HandleEventAsync(TMethod{});                           // no code: ignored
    EXPECT_EQ(AsyncEventQueueCount(), 3);
    for (int i = 0; i < 29; ++i) HandleEventAsync(many[i].Method());
    EXPECT_EQ(AsyncEventQueueCount(), 32);
    EXPECT_EQ(AsyncEventQueueCapacity(), 32);
    HandleEventAsync(many[29].Method());  // the 33rd grows the queue
    EXPECT_EQ(AsyncEventQueueCapacity(), 64);
    // A call disposed while queued is never delivered; an unknown one is
    // ignored.
    DisposeAsyncEvent(b.Method());
    DisposeAsyncEvent(many[35].Method());
    EXPECT_EQ(AsyncEventQueueCount(), 32);
  }
  EXPECT_TRUE(WaitUntil([&] { return AsyncEventQueueCount() == 0 && many[29].Calls == 1; }));
  EXPECT_TRUE(WaitUntil([&] { return a.Calls == 2; }));  // Hit and Other
  EXPECT_EQ(b.Calls, 0);
  EXPECT_EQ(many[35].Calls, 0);
  EXPECT_NE(a.Thread.load(), GetCurrentThreadId());  // delivered on the handler thread
}

TEST_F(AsyncEvents, DisposeWaitsForARunningDelivery) {
  TTarget slow;
  std::atomic<bool> finished{false};
  TGate started;
  slow.Body = [&] {
    started.Open();
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    finished = true;
  };
  HandleEventAsync(slow.Method());
  ASSERT_TRUE(started.Wait());
  DisposeAsyncEvent(slow.Method());
  EXPECT_TRUE(finished.load());
}

TEST_F(AsyncEvents, ADeliveryMayQueueAndDisposeWhileItsDisposerWaits) {
  // The disposer must not hold the queue lock while it waits: the delivery
  // needs it to queue and dispose calls.
  TTarget follow, other, running;
  TGate started;
  running.Body = [&] {
    started.Open();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    HandleEventAsync(follow.Method());
    DisposeAsyncEvent(other.Method());
    DisposeAsyncEvent(running.Method());  // itself: does not wait
  };
  HandleEventAsync(running.Method());
  ASSERT_TRUE(started.Wait());
  DisposeAsyncEvent(running.Method());
  EXPECT_EQ(running.Calls, 1);
  EXPECT_TRUE(WaitUntil([&] { return follow.Calls == 1; }));
}

TEST_F(AsyncEvents, FailuresAreLoggedAndDeliveryGoesOn) {
  TLogCapture log;
  TTarget failing, next;
  failing.Body = [] { throw Exception("delivery failed"); };
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  HandleEventAsync(failing.Method());
  HandleEventAsync(next.Method());
  EXPECT_TRUE(WaitUntil([&] { return next.Calls == 1; }));
  // The library prints nothing.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  const auto messages = log.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("delivery failed"), std::string::npos);
}

TEST_F(AsyncEvents, DrainingOnTheCallingThread) {
  TTarget outer, later;
  std::atomic<int> laterSeenInside{-1};
  outer.Body = [&] {
    ProcessAsyncEvents();  // inside a drain: returns at once
    laterSeenInside = later.Calls.load();
  };
  {
    TBlocker blocker;
    HandleEventAsync(outer.Method());
    HandleEventAsync(later.Method());
    ProcessAsyncEvents();
    EXPECT_EQ(AsyncEventQueueCount(), 0);
  }
  EXPECT_EQ(outer.Calls, 1);
  EXPECT_EQ(later.Calls, 1);
  EXPECT_EQ(laterSeenInside.load(), 0);
  EXPECT_EQ(outer.Thread.load(), GetCurrentThreadId());
}

// Counts live event objects and where they ran.
std::atomic<int> GLiveEvents{0};
class TTestEvent : public TQbAsyncEvent {
public:
  TTestEvent(std::atomic<TThreadID>* ranOn, bool fail) : FRanOn(ranOn), FFail(fail) { ++GLiveEvents; }
  ~TTestEvent() override { --GLiveEvents; }

protected:
  void InternalNotify() override {
    *FRanOn = GetCurrentThreadId();
    if (FFail) throw Exception("event failed");
  }

private:
  std::atomic<TThreadID>* FRanOn;
  bool FFail;
};

TEST_F(AsyncEvents, SelfFreeingEventsInEveryMode) {
  struct TCase {
    TQbEventCallMode Mode;
    bool OnCaller;
  };
  const TCase cases[] = {{TQbEventCallMode::ecDirectly, true},
                         {TQbEventCallMode::ecSynchronous, true},
                         {TQbEventCallMode::ecAsynchronous, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Mode));
    std::atomic<TThreadID> ranOn{0};
    (new TTestEvent(&ranOn, false))->Notify(c.Mode);
    ASSERT_TRUE(WaitUntil([&] { return GLiveEvents == 0; }));
    EXPECT_EQ(ranOn.load() == GetCurrentThreadId(), c.OnCaller);
    // A failure reaches the caller of a direct delivery; the object is freed
    // either way.
    TLogCapture log;
    if (c.OnCaller) EXPECT_THROW((new TTestEvent(&ranOn, true))->Notify(c.Mode), Exception);
    else (new TTestEvent(&ranOn, true))->Notify(c.Mode);
    ASSERT_TRUE(WaitUntil([&] { return GLiveEvents == 0; }));
    // The processor logs the failure after the event has freed itself.
    if (!c.OnCaller) {
      EXPECT_TRUE(WaitUntil([&] { return !log.Messages().empty(); }));
    }
    EXPECT_EQ(log.Messages().size(), c.OnCaller ? 0u : 1u);
  }
}

TEST_F(AsyncEvents, StoppingWithCallsQueuedEndsPromptly) {
  TTarget queued;
  std::atomic<TThreadID> ranOn{0};
  // The processor has one thread, which ends with it.
  FiniQbAsyncEvents();
  const int threads = ThreadCount();
  CheckIfAsyncEventProcessorStarted();
  EXPECT_EQ(ThreadCount(), threads + 1);
  {
    TBlocker blocker;
    HandleEventAsync(queued.Method());
    (new TTestEvent(&ranOn, false))->Notify(TQbEventCallMode::ecAsynchronous);
    EXPECT_EQ(GLiveEvents, 1);
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      blocker.Release.Open();
    });
    const uint64_t start = GetTickCount64();
    FiniQbAsyncEvents();  // as at unload: waits for the delivery in progress only
    EXPECT_LT(GetTickCount64() - start, 5000u);
    release.join();
  }
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == threads; }, 2000));
  EXPECT_EQ(queued.Calls, 0);
  EXPECT_EQ(GLiveEvents, 0);  // the dropped event freed itself
  EXPECT_EQ(ranOn.load(), 0);
  // Without a processor: queueing raises, disposing does nothing.
  try {
    HandleEventAsync(queued.Method());
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Async event processor must be started");
  }
  EXPECT_THROW((new TTestEvent(&ranOn, false))->Notify(TQbEventCallMode::ecAsynchronous), Exception);
  EXPECT_EQ(GLiveEvents, 0);
  DisposeAsyncEvent(queued.Method());
  EXPECT_EQ(AsyncEventQueueCapacity(), 0);
}

// ---- interval timer

// Records the monotonic time of every timer call.
struct TTicks {
  std::mutex Lock;
  std::vector<uint64_t> At;
  void Hit() {
    std::lock_guard<std::mutex> g(Lock);
    At.push_back(GetTickCount64());
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(Lock);
    return At.size();
  }
  uint64_t Last() {
    std::lock_guard<std::mutex> g(Lock);
    return At.empty() ? 0 : At.back();
  }
};

// Slack for the clock's millisecond rounding.
constexpr uint64_t kSlack = 3;

TEST(IntervalProcessor, FiresEveryPeriod) {
  TTicks ticks;
  TQbIntervalProcessor timer;
  EXPECT_TRUE(timer.Enabled());
  EXPECT_EQ(timer.Interval(), 1000u);
  const uint64_t start = GetTickCount64();
  timer.SetInterval(40);
  timer.SetOnTimer([&](TQbIntervalProcessor* sender) {
    EXPECT_EQ(sender, &timer);
    ticks.Hit();
  });
  ASSERT_TRUE(WaitUntil([&] { return ticks.Count() >= 3; }));
  std::lock_guard<std::mutex> g(ticks.Lock);
  EXPECT_GE(ticks.At[0] + kSlack, start + 40);
  for (size_t i = 1; i < ticks.At.size(); ++i) EXPECT_GE(ticks.At[i] + kSlack, ticks.At[i - 1] + 40);
}

TEST(IntervalProcessor, ChangesStartAFullPeriodOrStop) {
  // Each change is made 150 ms into a period of 400 ms: a restarted timer
  // next fires a full new period after the change (not at the old period's
  // end), a stopped one not at all. The cases run side by side.
  constexpr uint64_t kPeriod = 400;
  struct TCase {
    const char* Name;
    std::function<void(TQbIntervalProcessor&, TTicks&)> Change;
    bool Stops;
    uint64_t NewPeriod;
  };
  const auto handler = [](TTicks& t) { return [&t](TQbIntervalProcessor*) { t.Hit(); }; };
  const TCase cases[] = {
      {"a new interval", [](TQbIntervalProcessor& p, TTicks&) { p.SetInterval(500); }, false, 500},
      {"a new handler", [&](TQbIntervalProcessor& p, TTicks& t) { p.SetOnTimer(handler(t)); }, false, kPeriod},
      {"interval 0", [](TQbIntervalProcessor& p, TTicks&) { p.SetInterval(0); }, true, 0},
      {"no handler", [](TQbIntervalProcessor& p, TTicks&) { p.SetOnTimer(nullptr); }, true, 0},
      {"disabled", [](TQbIntervalProcessor& p, TTicks&) { p.SetEnabled(false); }, true, 0},
  };
  const auto run = [&](const TCase& c) {
    SCOPED_TRACE(c.Name);
    TTicks ticks;
    TQbIntervalProcessor timer;
    timer.SetInterval(kPeriod);
    timer.SetOnTimer(handler(ticks));
    ASSERT_TRUE(WaitUntil([&] { return ticks.Count() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const size_t before = ticks.Count();
    const uint64_t changed = GetTickCount64();
    c.Change(timer, ticks);
    if (c.Stops) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kPeriod + 100));
      EXPECT_EQ(ticks.Count(), before);
      // Setting the value back starts a new full period at once.
      const uint64_t restarted = GetTickCount64();
      timer.SetInterval(kPeriod);
      timer.SetEnabled(true);
      if (!timer.HasOnTimer()) timer.SetOnTimer(handler(ticks));
      ASSERT_TRUE(WaitUntil([&] { return ticks.Count() == before + 1; }));
      EXPECT_GE(ticks.Last() + kSlack, restarted + kPeriod);
    } else {
      ASSERT_TRUE(WaitUntil([&] { return ticks.Count() == before + 1; }));
      EXPECT_GE(ticks.Last() + kSlack, changed + c.NewPeriod);
    }
  };
  std::vector<std::thread> threads;
  for (const TCase& c : cases) threads.emplace_back(run, std::cref(c));
  for (auto& t : threads) t.join();
}

TEST(IntervalProcessor, KeepsItsPeriodAfterAFailingHandler) {
  TLogCapture log;
  std::atomic<int> calls{0};
  ::testing::internal::CaptureStderr();
  {
    TQbIntervalProcessor timer;
    timer.SetInterval(20);
    timer.SetOnTimer([&](TQbIntervalProcessor*) {
      if (++calls == 1) throw Exception("keep-alive failed");
    });
    EXPECT_TRUE(WaitUntil([&] { return calls >= 3; }));
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  const auto messages = log.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("keep-alive failed"), std::string::npos);
}

TEST(IntervalProcessor, NoThreadOutlivesItsOwner) {
  // Destroying the timer waits for a running handler and ends its thread.
  std::atomic<bool> inside{false}, finished{false};
  const int threads = ThreadCount();
  auto timer = std::make_unique<TQbIntervalProcessor>();
  EXPECT_EQ(ThreadCount(), threads + 1);
  timer->SetInterval(10);
  timer->SetOnTimer([&](TQbIntervalProcessor*) {
    inside = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    finished = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return inside.load(); }));
  timer.reset();
  EXPECT_TRUE(finished.load());
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == threads; }, 2000));
  // A timer freed from inside its own handler does not wait for itself.
  std::atomic<TQbIntervalProcessor*> self{new TQbIntervalProcessor()};
  TGate freed;
  self.load()->SetInterval(10);
  self.load()->SetOnTimer([&](TQbIntervalProcessor* sender) {
    delete sender;
    freed.Open();
  });
  EXPECT_TRUE(freed.Wait());
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == threads; }, 2000));
}

}  // namespace
