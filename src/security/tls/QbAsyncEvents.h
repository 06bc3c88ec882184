// The security library's two small threading services: the interval timer
// with a thread of its own (SSH keep-alive), and the process-wide queue of
// event calls with one handler thread, on which components deliver their
// events when asked to deliver them asynchronously.
//
// A driver has no main loop: what the platform would run "on the main
// thread" runs on the thread that asks for it (the handler thread for queued
// calls). Nothing here prints: a failure that must not escape a thread is
// given to the library's logger.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "runtime/NXFunctions.h"

namespace ombrix {

// How a component delivers its events.
enum class TQbEventCallMode {
  ecAsynchronous = 0,  // queued on the process-wide event processor
  ecSynchronous = 1,   // run through main-thread synchronisation (the caller's thread here)
  ecDirectly = 2,      // run on the thread that noticed the event
};

// A periodic timer: while Enabled, Interval > 0 and OnTimer is assigned, it
// calls OnTimer on its own thread every Interval milliseconds, each period
// starting after the previous call returned. Changing a property starts a
// full new period with the new values, or stops the timer. An exception
// escaping OnTimer is logged and the timer keeps its period.
class TQbIntervalProcessor {
public:
  using TTimerEvent = std::function<void(TQbIntervalProcessor* sender)>;

  TQbIntervalProcessor();
  // Stops the thread and waits for it (a running OnTimer call ends first);
  // from inside OnTimer the thread is left to end by itself.
  ~TQbIntervalProcessor();
  TQbIntervalProcessor(const TQbIntervalProcessor&) = delete;
  TQbIntervalProcessor& operator=(const TQbIntervalProcessor&) = delete;

  bool Enabled() const;
  void SetEnabled(bool value);
  uint32_t Interval() const;  // milliseconds; default 1000, 0 stops the timer
  void SetInterval(uint32_t value);
  bool HasOnTimer() const;
  // Any assigned handler counts as a change; an empty one stops the timer.
  void SetOnTimer(TTimerEvent handler);

  struct TState;

private:
  std::shared_ptr<TState> FState;
};

// Creates the process-wide event processor and its handler thread when there
// is none. Called by the users before they first queue anything.
void CheckIfAsyncEventProcessorStarted();
// Stops the handler thread (after a delivery in progress ends) and frees the
// processor; calls still queued are dropped undelivered.
void StopAsyncEventProcessor();
// Queues a call for the handler thread; a call already queued (same code and
// object) is not queued again, a call without code is ignored. Without a
// processor raises Exception "Async event processor must be started".
void HandleEventAsync(const TMethod& call);
// Removes the call from the queue and, when it is being delivered on another
// thread, waits (without holding the queue lock) for that delivery to end.
// Owners call it in their destructors. Nothing when there is no processor.
void DisposeAsyncEvent(const TMethod& call);
// Delivers every queued call on the calling thread; returns at once when
// called from inside such a drain.
void ProcessAsyncEvents();
// The queue's length and the number of calls queued now (0 without a
// processor).
int32_t AsyncEventQueueCapacity();
int32_t AsyncEventQueueCount();

// Module start and end: the end stops the processor.
void InitQbAsyncEvents();
void FiniQbAsyncEvents();

// The base of self-freeing event objects: Notify delivers the event in the
// given mode and the object frees itself after the delivery (or when a
// stopping processor drops it undelivered).
class TQbAsyncEvent {
public:
  TQbAsyncEvent() = default;
  virtual ~TQbAsyncEvent();
  TQbAsyncEvent(const TQbAsyncEvent&) = delete;
  TQbAsyncEvent& operator=(const TQbAsyncEvent&) = delete;

  // Takes ownership of this object (made with new). ecSynchronous and
  // ecDirectly run InternalNotify now and pass its exception on after freeing
  // the object; ecAsynchronous queues it (and frees it when queueing fails).
  void Notify(TQbEventCallMode mode);

protected:
  // The event's work.
  virtual void InternalNotify() = 0;

private:
  static void Deliver(void* self);
  static void Drop(void* self);
  bool FQueued = false;
};

}  // namespace ombrix
