// The interval timer and the process-wide asynchronous event processor.
#include "security/tls/QbAsyncEvents.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "runtime/NXSysUtils.h"
#include "security/crypto/QbUtils.h"

namespace ombrix {

namespace {

constexpr size_t kThreadStackSize = 4 * 1024 * 1024;
// The queue starts with 32 slots and doubles when full: the 33rd waiting call makes it 64. It does
// not shrink.
constexpr int32_t kFirstQueueLength = 32;
constexpr const char* kProcessorNotStarted = "Async event processor must be started";

// A thread with the library's 4 MiB stack.
class TQbThread {
public:
  TQbThread() = default;
  TQbThread(const TQbThread&) = delete;
  TQbThread& operator=(const TQbThread&) = delete;
  // A thread that was never joined is detached, so that the system can release its resources when
  // it ends.
  ~TQbThread() {
    if (FStarted) pthread_detach(FHandle);
  }

  void Start(std::function<void()> body) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kThreadStackSize);
    // The body moves to the heap because Start may return before the new thread reads it. Run
    // takes ownership; if no thread was created, it is deleted here.
    auto* arg = new std::function<void()>(std::move(body));
    const int rc = pthread_create(&FHandle, &attr, &Run, arg);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
      delete arg;
      throw Exception("Cannot create thread");
    }
    FStarted = true;
  }
  bool IsCurrent() const { return FStarted && pthread_equal(FHandle, pthread_self()); }
  // Waits for the thread to end; from the thread itself it is detached
  // instead, and ends by itself.
  void Join() {
    if (!FStarted) return;
    // Cleared before joining or detaching, so a second Join returns at once and the destructor
    // does not detach a handle that is already given up.
    FStarted = false;
    if (pthread_equal(FHandle, pthread_self())) pthread_detach(FHandle);
    else pthread_join(FHandle, nullptr);
  }

private:
  static void* Run(void* arg) {
    // Frees the body and its captures when the thread ends. For both users of this class that
    // drops the reference which kept their state alive. The body must catch its own exceptions, as
    // one leaving a thread function ends the process.
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    (*body)();
    return nullptr;
  }
  pthread_t FHandle{};
  bool FStarted = false;
};

// Gives a failure that must not escape its thread to the library's logger.
void LogFailure(const char* where) {
  try {
    throw;
  } catch (const Exception& e) {
    Log::LogError(DefaultLogger(), where, &e);
  } catch (const std::exception& e) {
    const Exception wrapped(e.what());
    Log::LogError(DefaultLogger(), where, &wrapped);
  } catch (...) {
    Log::LogError(DefaultLogger(), where, nullptr);
  }
}

}  // namespace

// ---------------------------------------------------------------- interval timer

struct TQbIntervalProcessor::TState {
  std::mutex Lock;
  std::condition_variable WakeEvent;
  // Tells a real change from a spurious wake-up. It is set by Changed and cleared at the top of
  // each round in Execute.
  bool Wake = false;
  bool Terminated = false;
  bool Enabled = true;
  uint32_t Interval = 1000;
  TTimerEvent OnTimer;
  TQbIntervalProcessor* Owner = nullptr;
  TQbThread Thread;

  // An interval of 0 pauses the timer just as Enabled = false or an empty handler does; the thread
  // then sleeps without a timeout until a property changes.
  bool Active() const { return Enabled && Interval > 0 && OnTimer; }
  // Called after a property changed, under the lock.
  void Changed() {
    Wake = true;
    WakeEvent.notify_all();
  }
  void Execute();
};

// The lock is held except while waiting and while the handler runs. The period is counted from the
// end of a handler call, so calls do not overlap: with an interval of 1000 ms and a handler taking
// 300 ms, calls start about 1300 ms apart.
void TQbIntervalProcessor::TState::Execute() {
  std::unique_lock<std::mutex> lock(Lock);
  const auto woken = [this] { return Wake || Terminated; };
  while (!Terminated) {
    Wake = false;
    if (!Active()) {
      WakeEvent.wait(lock, woken);
      continue;
    }
    // A change of the properties during the wait starts a new full period.
    if (WakeEvent.wait_for(lock, std::chrono::milliseconds(Interval), woken)) continue;
    if (!Active()) continue;
    // Handler and sender are copied under the lock, so SetOnTimer may replace the handler while
    // the old one is still running. Unlocking first also lets the handler use the timer's own
    // properties without a deadlock.
    const TTimerEvent handler = OnTimer;
    TQbIntervalProcessor* const sender = Owner;
    lock.unlock();
    try {
      handler(sender);
    } catch (...) {
      LogFailure("Interval timer handler failed");
    }
    lock.lock();
  }
}

TQbIntervalProcessor::TQbIntervalProcessor() : FState(std::make_shared<TState>()) {
  FState->Owner = this;
  // The thread keeps the state alive: it may outlast this object only when
  // the object is destroyed from inside its own OnTimer call.
  std::shared_ptr<TState> state = FState;
  FState->Thread.Start([state] { state->Execute(); });
}

// Join waits for a handler that is still running, so the sender pointer it received stays valid.
// The lock is released before that, as the thread needs it to finish its round.
TQbIntervalProcessor::~TQbIntervalProcessor() {
  {
    std::lock_guard<std::mutex> g(FState->Lock);
    FState->Terminated = true;
    FState->Enabled = false;
    FState->Owner = nullptr;
    FState->Changed();
  }
  FState->Thread.Join();
}

bool TQbIntervalProcessor::Enabled() const {
  std::lock_guard<std::mutex> g(FState->Lock);
  return FState->Enabled;
}

// Disabling does not wait for a handler that is already running; only the destructor does. Setting
// the value it already has leaves the current period undisturbed.
void TQbIntervalProcessor::SetEnabled(bool value) {
  std::lock_guard<std::mutex> g(FState->Lock);
  if (FState->Enabled == value) return;
  FState->Enabled = value;
  FState->Changed();
}

uint32_t TQbIntervalProcessor::Interval() const {
  std::lock_guard<std::mutex> g(FState->Lock);
  return FState->Interval;
}

void TQbIntervalProcessor::SetInterval(uint32_t value) {
  std::lock_guard<std::mutex> g(FState->Lock);
  if (FState->Interval == value) return;
  FState->Interval = value;
  // Restarts the wait: changing 1000 ms to 200 ms when 700 ms have passed makes the timer fire
  // about 900 ms after the period began.
  FState->Changed();
}

bool TQbIntervalProcessor::HasOnTimer() const {
  std::lock_guard<std::mutex> g(FState->Lock);
  return static_cast<bool>(FState->OnTimer);
}

void TQbIntervalProcessor::SetOnTimer(TTimerEvent handler) {
  TTimerEvent old;
  {
    std::lock_guard<std::mutex> g(FState->Lock);
    // Handlers cannot be compared, so any non-empty one counts as a change and restarts the
    // period, even if it is the same function again.
    if (!handler && !FState->OnTimer) return;
    old = std::move(FState->OnTimer);
    FState->OnTimer = std::move(handler);
    FState->Changed();
  }
  // The old handler's captures are released outside the lock.
}

// ---------------------------------------------------------------- event processor

namespace {

struct TQueuedCall {
  TMethod Call;
  TMethod Drop;  // run instead of Call when the processor stops first
};

// A call that has left the queue and is running. Thread is the one that took it, and Id tells
// apart two deliveries of the same call.
struct TDelivery {
  TMethod Call;
  TThreadID Thread;
  uint64_t Id;
};

class TQbAsyncEventProcessor {
public:
  TQbAsyncEventProcessor() : FQueue(kFirstQueueLength) {}
  ~TQbAsyncEventProcessor() { Stop(); }

  // The thread holds a reference to the processor, so the object cannot be destroyed while Execute
  // is running.
  void Start(const std::shared_ptr<TQbAsyncEventProcessor>& self) {
    FThread.Start([self] { self->Execute(); });
  }

  void Queue(const TMethod& call, const TMethod& drop) {
    if (!call) return;
    std::lock_guard<std::mutex> g(FLock);
    // Reached when a caller obtained its reference just before the processor was stopped.
    if (FTerminated) throw Exception(kProcessorNotStarted);
    // A call already waiting is not queued twice, and the drop passed with the duplicate is
    // ignored. A call being delivered has left the queue, so it can be queued again meanwhile.
    for (int32_t i = 0; i < FCount; ++i)
      if (CompareMethods(FQueue[i].Call, call)) return;
    if (FCount == static_cast<int32_t>(FQueue.size())) FQueue.resize(FQueue.size() * 2);
    FQueue[FCount++] = TQueuedCall{call, drop};
    FQueueEvent.notify_all();
  }

  void Dispose(const TMethod& call) {
    std::unique_lock<std::mutex> lock(FLock);
    for (int32_t i = 0; i < FCount; ++i) {
      if (CompareMethods(FQueue[i].Call, call)) {
        // Closes the gap and keeps the order: with 3 entries, removing index 0 moves entries 1 and
        // 2 down, and the freed slot 2 is cleared so that it holds no stale call.
        std::move(FQueue.begin() + i + 1, FQueue.begin() + FCount, FQueue.begin() + i);
        FQueue[--FCount] = TQueuedCall{};
        break;
      }
    }
    // Wait for the deliveries of the call running now on other threads; the
    // wait releases the queue lock, so they may queue and dispose calls.
    const TThreadID self = GetCurrentThreadId();
    std::vector<uint64_t> running;
    // Deliveries taken by this thread are left out, since waiting for one's own call would never
    // end. Noting the ids limits the wait to deliveries running now; later ones of the same call
    // do not prolong it.
    for (const TDelivery& d : FDeliveries)
      if (CompareMethods(d.Call, call) && d.Thread != self) running.push_back(d.Id);
    if (running.empty()) return;
    FDeliveryDone.wait(lock, [&] {
      return std::none_of(FDeliveries.begin(), FDeliveries.end(), [&](const TDelivery& d) {
        return std::find(running.begin(), running.end(), d.Id) != running.end();
      });
    });
  }

  // Runs the waiting calls directly on the calling thread until the queue is empty, including
  // calls queued meanwhile. FDraining makes a nested or concurrent call return at once. Deliver
  // lets no exception out, so the flag is reset in the end.
  void DoTimer() {
    {
      std::lock_guard<std::mutex> g(FLock);
      if (FDraining) return;
      FDraining = true;
    }
    for (;;) {
      TDelivery lead;
      {
        std::lock_guard<std::mutex> g(FLock);
        if (FCount == 0 || FTerminated) break;
        lead = TakeLocked();
      }
      Deliver(lead, false);
    }
    std::lock_guard<std::mutex> g(FLock);
    FDraining = false;
  }

  // Terminates the handler thread and waits for it; the queued calls are
  // dropped.
  void Stop() {
    // The calls are moved out under the lock but dropped after it is released, because a Drop runs
    // foreign code that may come back to this processor.
    std::vector<TQueuedCall> dropped;
    {
      std::lock_guard<std::mutex> g(FLock);
      if (FTerminated) return;
      FTerminated = true;
      dropped.assign(FQueue.begin(), FQueue.begin() + FCount);
      std::fill(FQueue.begin(), FQueue.end(), TQueuedCall{});
      FCount = 0;
      FQueueEvent.notify_all();
    }
    // Joined without the lock, since the thread needs it to finish its current delivery.
    FThread.Join();
    for (const TQueuedCall& q : dropped) {
      try {
        if (q.Drop) q.Drop();
      } catch (...) {
        LogFailure("Dropping an asynchronous event failed");
      }
    }
  }

  int32_t Capacity() {
    std::lock_guard<std::mutex> g(FLock);
    return static_cast<int32_t>(FQueue.size());
  }
  int32_t Count() {
    std::lock_guard<std::mutex> g(FLock);
    return FCount;
  }

private:
  void Execute() {
    for (;;) {
      TDelivery lead;
      {
        std::unique_lock<std::mutex> lock(FLock);
        FQueueEvent.wait(lock, [this] { return FTerminated || FCount > 0; });
        if (FTerminated) return;
        lead = TakeLocked();
      }
      Deliver(lead, true);
    }
  }

  // Needs FLock. Removing the call from the queue and entering it in FDeliveries happen under one
  // lock, so Dispose finds it in one place or the other.
  TDelivery TakeLocked() {
    TDelivery lead{FQueue[0].Call, GetCurrentThreadId(), ++FLastId};
    std::move(FQueue.begin() + 1, FQueue.begin() + FCount, FQueue.begin());
    FQueue[--FCount] = TQueuedCall{};
    FDeliveries.push_back(lead);
    return lead;
  }

  void Deliver(const TDelivery& lead, bool throughSynchronize) {
    try {
      if (throughSynchronize) SynchronizeWithMainThread(lead.Call);
      else lead.Call();
    } catch (...) {
      LogFailure("Asynchronous event failed");
    }
    // Done after a failure too; otherwise a Dispose waiting for this id would wait forever.
    std::lock_guard<std::mutex> g(FLock);
    FDeliveries.erase(std::find_if(FDeliveries.begin(), FDeliveries.end(),
                                   [&](const TDelivery& d) { return d.Id == lead.Id; }));
    FDeliveryDone.notify_all();
  }

  std::mutex FLock;
  std::condition_variable FQueueEvent;
  std::condition_variable FDeliveryDone;
  std::vector<TQueuedCall> FQueue;
  int32_t FCount = 0;
  std::vector<TDelivery> FDeliveries;  // the calls being delivered now
  uint64_t FLastId = 0;
  bool FDraining = false;
  bool FTerminated = false;
  TQbThread FThread;
};

// The process-wide processor. Its slot lives on the heap and is never
// destroyed, so that the module's end may run after the run time destroyed
// the static objects; users hold a reference while they call it.
std::mutex GCreationLock;
std::shared_ptr<TQbAsyncEventProcessor>& ProcessorSlot() {
  static auto* slot = new std::shared_ptr<TQbAsyncEventProcessor>();
  return *slot;
}

std::shared_ptr<TQbAsyncEventProcessor> CurrentProcessor() {
  std::lock_guard<std::mutex> g(GCreationLock);
  return ProcessorSlot();
}

// The creation lock is already released when Queue runs, so a stop may come in between; Queue then
// raises the same exception as for a missing processor.
void QueueCall(const TMethod& call, const TMethod& drop) {
  const std::shared_ptr<TQbAsyncEventProcessor> processor = CurrentProcessor();
  if (!processor) throw Exception(kProcessorNotStarted);
  processor->Queue(call, drop);
}

}  // namespace

// The slot is filled only after the thread has started. If starting fails, the slot stays empty
// and a later call tries again; the same holds after a stop.
void CheckIfAsyncEventProcessorStarted() {
  std::lock_guard<std::mutex> g(GCreationLock);
  if (ProcessorSlot()) return;
  auto processor = std::make_shared<TQbAsyncEventProcessor>();
  processor->Start(processor);
  ProcessorSlot() = std::move(processor);
}

void StopAsyncEventProcessor() {
  std::shared_ptr<TQbAsyncEventProcessor> processor;
  {
    std::lock_guard<std::mutex> g(GCreationLock);
    // The slot is emptied under the lock but the stop happens outside it, so calls run during the
    // stop can still ask for the current processor.
    processor.swap(ProcessorSlot());
  }
  if (processor) processor->Stop();
}

// There is no drop action, so a call still waiting when the processor stops is simply forgotten.
void HandleEventAsync(const TMethod& call) { QueueCall(call, TMethod{}); }

void DisposeAsyncEvent(const TMethod& call) {
  if (const auto processor = CurrentProcessor()) processor->Dispose(call);
}

void ProcessAsyncEvents() {
  if (const auto processor = CurrentProcessor()) processor->DoTimer();
}

int32_t AsyncEventQueueCapacity() {
  const auto processor = CurrentProcessor();
  return processor ? processor->Capacity() : 0;
}

int32_t AsyncEventQueueCount() {
  const auto processor = CurrentProcessor();
  return processor ? processor->Count() : 0;
}

// Only creates the empty slot; no thread starts before CheckIfAsyncEventProcessorStarted.
void InitQbAsyncEvents() { ProcessorSlot(); }

void FiniQbAsyncEvents() { StopAsyncEventProcessor(); }

// ---------------------------------------------------------------- self-freeing events

TQbAsyncEvent::~TQbAsyncEvent() {
  // Applies when the object is deleted while still queued. Deliver and Drop clear FQueued first,
  // so their own delete does not come back here to dispose of a call that is already running.
  if (FQueued) DisposeAsyncEvent(TMethod{&Deliver, this});
}

// Takes ownership, so the event is freed even if InternalNotify throws.
void TQbAsyncEvent::Deliver(void* self) {
  std::unique_ptr<TQbAsyncEvent> event(static_cast<TQbAsyncEvent*>(self));
  event->FQueued = false;
  event->InternalNotify();
}

// Runs in place of Deliver when the processor stops first: the event is freed without notifying
// anyone.
void TQbAsyncEvent::Drop(void* self) {
  std::unique_ptr<TQbAsyncEvent> event(static_cast<TQbAsyncEvent*>(self));
  event->FQueued = false;
}

void TQbAsyncEvent::Notify(TQbEventCallMode mode) {
  if (mode == TQbEventCallMode::ecAsynchronous) {
    // Once queued, the object belongs to its delivery: it may already be
    // freed when QueueCall returns.
    FQueued = true;
    try {
      QueueCall(TMethod{&Deliver, this}, TMethod{&Drop, this});
    } catch (...) {
      // The call did not get into the queue, so there is nothing for the destructor to dispose of,
      // and the object is freed here before the failure goes on to the caller.
      FQueued = false;
      delete this;
      throw;
    }
    return;
  }
  // Both direct modes free the object on return or on an exception. In every mode the event must
  // come from new and must not be touched after Notify.
  std::unique_ptr<TQbAsyncEvent> owned(this);
  if (mode == TQbEventCallMode::ecSynchronous) SynchronizeWithMainThread([this] { InternalNotify(); });
  else InternalNotify();
}

}  // namespace ombrix
