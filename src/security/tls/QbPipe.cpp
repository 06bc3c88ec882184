// The segmented pipe. Every state change happens under the pipe's lock;
// waiting happens on the two side events outside it; callbacks are taken out
// under the lock and run after it is released, on the thread that released
// the waiting side.
#include "security/tls/QbPipe.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "security/crypto/QbErrors.h"

namespace ombrix {

namespace {

constexpr int32_t kMaxSpareSegments = 256;
constexpr const char* kWriterCompleted = "Writing is not allowed after writer was completed";
constexpr const char* kReaderCompleted = "Reading is not allowed after reader was completed";
constexpr const char* kNotCompleted = "Can not GetResult unless awaiter is completed";

int64_t Threshold(int64_t value, int64_t factor, int32_t minimumSegmentSize) {
  return value == -1 ? factor * minimumSegmentSize : value;
}

bool WaitSignal(std::mutex& lock, std::condition_variable& event, const bool& signalled, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> l(lock);
  if (timeoutMs == INFINITE) {
    event.wait(l, [&] { return signalled; });
    return true;
  }
  return event.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return signalled; });
}

[[noreturn]] void RaiseTimedOut(const char* fmt, uint32_t timeoutMs) {
  throw OperationCanceledException(Format(fmt, {static_cast<long>(timeoutMs)}));
}

}  // namespace

// ---------------------------------------------------------------- reader and writer

bool TQbPipeReader::TryRead(TQbReadResult& result) { return FPipe.TryRead(result); }

TQbReadResult TQbPipeReader::Read(uint32_t timeoutMs, TQbCancellationToken* token) {
  if (FPipe.Read(token) && !FPipe.WaitReader(timeoutMs)) {
    FPipe.AbandonWait(true);
    RaiseTimedOut("The reading timed out after %d milliseconds", timeoutMs);
  }
  return FPipe.GetReadResult();
}

TQbReadResult TQbPipeReader::GetResult() { return FPipe.GetReadResult(); }
void TQbPipeReader::AdvanceTo(const TQbSequencePosition& consumed) { FPipe.AdvanceTo(consumed, consumed); }
void TQbPipeReader::AdvanceTo(const TQbSequencePosition& consumed, const TQbSequencePosition& examined) {
  FPipe.AdvanceTo(consumed, examined);
}
void TQbPipeReader::CancelPendingRead() { FPipe.CancelPendingRead(); }
void TQbPipeReader::Complete(const Exception* e) { FPipe.CompleteReader(e); }
void TQbPipeReader::SetOnReadResumed(TQbResumedEvent handler) { FPipe.SetOnReadResumed(std::move(handler)); }
void TQbPipeReader::SetOnWriterCompleted(TQbOnCompleted handler) {
  FPipe.SetOnWriterCompleted(std::move(handler));
}

TQbMemoryRef TQbPipeWriter::GetMemory(int32_t sizeHint) { return FPipe.GetMemory(sizeHint); }
void TQbPipeWriter::Advance(int32_t count) { FPipe.Advance(count); }

TQbFlushResult TQbPipeWriter::Flush(uint32_t timeoutMs, TQbCancellationToken* token) {
  if (FPipe.Flush(token) && !FPipe.WaitWriter(timeoutMs)) {
    FPipe.AbandonWait(false);
    RaiseTimedOut("The writing timed out after %d milliseconds", timeoutMs);
  }
  return FPipe.GetFlushResult();
}

TQbFlushResult TQbPipeWriter::Write(const TQbMemoryRef& source, uint32_t timeoutMs, TQbCancellationToken* token) {
  if (FPipe.Write(source, token) && !FPipe.WaitWriter(timeoutMs)) {
    FPipe.AbandonWait(false);
    RaiseTimedOut("The writing timed out after %d milliseconds", timeoutMs);
  }
  return FPipe.GetFlushResult();
}

TQbFlushResult TQbPipeWriter::GetResult() { return FPipe.GetFlushResult(); }
void TQbPipeWriter::CancelPendingFlush() { FPipe.CancelPendingFlush(); }
void TQbPipeWriter::Complete(const Exception* e) { FPipe.CompleteWriter(e); }
void TQbPipeWriter::SetOnFlushResumed(TQbResumedEvent handler) { FPipe.SetOnFlushResumed(std::move(handler)); }
void TQbPipeWriter::SetOnReaderCompleted(TQbOnCompleted handler) {
  FPipe.SetOnReaderCompleted(std::move(handler));
}

// ---------------------------------------------------------------- pipe

TQbPipe::TQbPipe(const TQbPipeOptions& options)
    : FMinimumSegmentSize(options.MinimumSegmentSize),
      FPauseThreshold(Threshold(options.PauseWriterThreshold, 64, options.MinimumSegmentSize)),
      FResumeThreshold(Threshold(options.ResumeWriterThreshold, 16, options.MinimumSegmentSize)),
      FSpareSegments(16),
      FReader(*this),
      FWriter(*this) {
  if (options.MinimumSegmentSize < 1) throw ArgumentException("MinimumSegmentSize");
  if (FPauseThreshold < 0 || FResumeThreshold < 0 || FResumeThreshold > FPauseThreshold)
    throw ArgumentException("ResumeWriterThreshold");
}

TQbPipe::~TQbPipe() {
  CompletePipe();
  // A token canceled later must not call into a freed pipe.
  if (FReaderToken) FReaderToken->Unregister(TMethod::Of<&TQbPipe::CancelPendingRead>(this));
  if (FWriterToken) FWriterToken->Unregister(TMethod::Of<&TQbPipe::CancelPendingFlush>(this));
}

bool TQbPipe::ReaderAwaiting() const {
  return Has(FReaderState, TQbPipeState::sAwaiting) && !Has(FReaderState, TQbPipeState::sCanceled);
}

bool TQbPipe::WriterAwaiting() const {
  return Has(FWriterState, TQbPipeState::sAwaiting) && !Has(FWriterState, TQbPipeState::sCanceled);
}

void TQbPipe::SetReaderEventLocked(bool signalled) {
  FReaderSignalled = signalled;
  if (signalled) FReaderEvent.notify_all();
}

void TQbPipe::SetWriterEventLocked(bool signalled) {
  FWriterSignalled = signalled;
  if (signalled) FWriterEvent.notify_all();
}

void TQbPipe::AbandonWait(bool reader) {
  TQbCancellationToken* token;
  {
    std::lock_guard<std::mutex> g(FLock);
    TQbCancellationToken*& slot = reader ? FReaderToken : FWriterToken;
    token = slot;
    slot = nullptr;
  }
  if (!token) return;
  if (reader) token->Unregister(TMethod::Of<&TQbPipe::CancelPendingRead>(this));
  else token->Unregister(TMethod::Of<&TQbPipe::CancelPendingFlush>(this));
}

bool TQbPipe::WaitReader(uint32_t timeoutMs) { return WaitSignal(FLock, FReaderEvent, FReaderSignalled, timeoutMs); }
bool TQbPipe::WaitWriter(uint32_t timeoutMs) { return WaitSignal(FLock, FWriterEvent, FWriterSignalled, timeoutMs); }

void TQbPipe::Run(const TQbResumedEvent& handler) {
  if (handler) handler();
}

int64_t TQbPipe::UnconsumedBytes() {
  std::lock_guard<std::mutex> g(FLock);
  return FUnconsumedBytes;
}

int32_t TQbPipe::SpareSegmentCount() {
  std::lock_guard<std::mutex> g(FLock);
  return FSpareSegments.Count();
}

// ---- writing

TQbBufferSegment* TQbPipe::NewSegmentLocked(int32_t sizeHint) {
  TQbMemoryPool* pool = MemoryPool();
  if (!pool) throw InvalidOperationException("Internal Error");
  TQbBufferSegment* segment;
  if (!FSpareSegments.TryPop(segment)) segment = new TQbBufferSegment();
  segment->SetMemoryOwner(pool->Rent(std::max(sizeHint, FMinimumSegmentSize)));
  FWritingMemory = segment->AvailableMemory();
  return segment;
}

void TQbPipe::CloseWritingHeadLocked() {
  if (FBytesBuffered > 0) {
    FWritingHead->SetLength(FWritingHead->End() + FBytesBuffered);
    FBytesBuffered = 0;
  }
}

void TQbPipe::AllocateWriteHeadLocked(int32_t sizeHint) {
  if (HasOp(TQbPipeStateOperation::soWriting) && FWritingMemory.Length > 0 && FWritingMemory.Length >= sizeHint)
    return;
  FOperation |= static_cast<uint8_t>(TQbPipeStateOperation::soWriting);
  if (FWritingHead) {
    if (FWritingMemory.Length == 0 || FWritingMemory.Length < sizeHint) {
      CloseWritingHeadLocked();
      TQbBufferSegment* segment = NewSegmentLocked(sizeHint);
      FWritingHead->SetNext(segment);
      FWritingHead = segment;
    }
    return;
  }
  TQbBufferSegment* segment = NewSegmentLocked(sizeHint);
  FReadHead = FReadTail = FWritingHead = segment;
  FReadHeadIndex = FReadTailIndex = 0;
  FLastExaminedIndex = 0;
}

TQbMemoryRef TQbPipe::GetMemory(int32_t sizeHint) {
  std::lock_guard<std::mutex> g(FLock);
  if (Has(FWriterState, TQbPipeState::sComplited)) throw InvalidOperationException(kWriterCompleted);
  if (sizeHint < 0) throw ArgumentException("SizeHint");
  AllocateWriteHeadLocked(sizeHint);
  return FWritingMemory;
}

void TQbPipe::AdvanceLocked(int32_t count) {
  if (count < 0 || count > FWritingMemory.Length) throw ArgumentException("Count");
  FUnflushedBytes += count;
  FBytesBuffered += count;
  FWritingMemory = TQbMemoryRefHelper::Slice(FWritingMemory, count);
}

void TQbPipe::Advance(int32_t count) {
  std::lock_guard<std::mutex> g(FLock);
  AdvanceLocked(count);
}

bool TQbPipe::CommitLocked() {
  FOperation &= static_cast<uint8_t>(~static_cast<uint8_t>(TQbPipeStateOperation::soWriting));
  if (FUnflushedBytes == 0) return false;
  CloseWritingHeadLocked();
  FReadTail = FWritingHead;
  FReadTailIndex = FWritingHead->End();
  const int64_t before = FUnconsumedBytes;
  FUnconsumedBytes += FUnflushedBytes;
  if (FPauseThreshold > 0 && before < FPauseThreshold && FUnconsumedBytes >= FPauseThreshold &&
      !Has(FReaderState, TQbPipeState::sComplited)) {
    Add(FWriterState, TQbPipeState::sAwaiting);
    SetWriterEventLocked(false);
  }
  FUnflushedBytes = 0;
  Remove(FReaderState, TQbPipeState::sAwaiting);
  SetReaderEventLocked(true);
  return true;
}

bool TQbPipe::FinishFlushLocked(TQbCancellationToken* token, bool& mustWait) {
  const bool moved = CommitLocked();
  mustWait = false;
  if (token && token->IsCancellationRequested()) return moved;
  if (WriterAwaiting()) {
    mustWait = true;
    FWriterToken = token;
  }
  return moved;
}

void TQbPipe::AfterFlush(TLock& lock, bool moved, bool mustWait, TQbCancellationToken* token) {
  TQbResumedEvent resumed;
  if (moved) resumed = std::move(FOnReadResumed);
  FOnReadResumed = nullptr;
  lock.unlock();
  Run(resumed);
  if (!token) return;
  // A token canceled from here on cancels the stored wait through its
  // callback, which runs at once when the token already is canceled.
  if (mustWait) token->Register(TMethod::Of<&TQbPipe::CancelPendingFlush>(this));
  else token->ThrowIfCancellationRequested();
}

bool TQbPipe::Flush(TQbCancellationToken* token) {
  TLock lock(FLock);
  bool mustWait;
  const bool moved = FinishFlushLocked(token, mustWait);
  AfterFlush(lock, moved, mustWait, token);
  return mustWait;
}

bool TQbPipe::Write(const TQbMemoryRef& source, TQbCancellationToken* token) {
  TLock lock(FLock);
  if (Has(FWriterState, TQbPipeState::sComplited)) throw InvalidOperationException(kWriterCompleted);
  if (source.Length > 0 && !source.Memory) throw ArgumentException("Memory");
  AllocateWriteHeadLocked(0);
  const uint8_t* from = source.Length > 0 ? source.Data() : nullptr;
  int32_t remaining = source.Length;
  while (remaining > 0) {
    const int32_t n = std::min(remaining, FWritingMemory.Length);
    std::memcpy(FWritingMemory.Data(), from, static_cast<size_t>(n));
    AdvanceLocked(n);
    from += n;
    remaining -= n;
    if (remaining > 0) {
      CloseWritingHeadLocked();
      TQbBufferSegment* segment = NewSegmentLocked(0);
      FWritingHead->SetNext(segment);
      FWritingHead = segment;
    }
  }
  bool mustWait;
  const bool moved = FinishFlushLocked(token, mustWait);
  AfterFlush(lock, moved, mustWait, token);
  return mustWait;
}

TQbFlushResult TQbPipe::FlushResultLocked(std::unique_ptr<Exception>& raise) {
  TQbFlushResult result;
  result.IsCanceled = Has(FWriterState, TQbPipeState::sCanceled);
  Remove(FWriterState, TQbPipeState::sCanceled);
  result.IsCompleted = Has(FReaderState, TQbPipeState::sComplited);
  if (result.IsCompleted && FReaderException && !FReaderExceptionReported) {
    FReaderExceptionReported = true;
    raise.reset(FReaderException->Clone());
  }
  return result;
}

TQbFlushResult TQbPipe::GetFlushResult() {
  TLock lock(FLock);
  if (WriterAwaiting()) throw InvalidOperationException(kNotCompleted);
  TQbCancellationToken* token = FWriterToken;
  FWriterToken = nullptr;
  std::unique_ptr<Exception> raise;
  TQbFlushResult result;
  const bool canceledByToken = token && token->IsCancellationRequested();
  if (canceledByToken) Remove(FWriterState, TQbPipeState::sCanceled);
  else result = FlushResultLocked(raise);
  lock.unlock();
  if (token) token->Unregister(TMethod::Of<&TQbPipe::CancelPendingFlush>(this));
  if (canceledByToken) token->ThrowIfCancellationRequested();
  if (raise) raise->Raise();
  return result;
}

void TQbPipe::CancelPendingFlush() {
  TQbResumedEvent resumed;
  {
    std::lock_guard<std::mutex> g(FLock);
    Add(FWriterState, TQbPipeState::sCanceled);
    SetWriterEventLocked(true);
    resumed = std::move(FOnFlushResumed);
    FOnFlushResumed = nullptr;
  }
  Run(resumed);
}

void TQbPipe::CompleteWriter(const Exception* e) {
  TQbOnCompleted completed;
  TQbResumedEvent resumed;
  bool readerCompleted;
  {
    std::lock_guard<std::mutex> g(FLock);
    if (Has(FWriterState, TQbPipeState::sComplited)) return;
    CommitLocked();
    FWriterException.reset(e ? e->Clone() : nullptr);
    Add(FWriterState, TQbPipeState::sComplited);
    Remove(FReaderState, TQbPipeState::sAwaiting);
    SetReaderEventLocked(true);
    readerCompleted = Has(FReaderState, TQbPipeState::sComplited);
    completed = std::move(FOnWriterCompleted);
    FOnWriterCompleted = nullptr;
    resumed = std::move(FOnReadResumed);
    FOnReadResumed = nullptr;
  }
  if (readerCompleted) CompletePipe();
  if (completed) completed(e);
  Run(resumed);
}

void TQbPipe::SetOnFlushResumed(TQbResumedEvent handler) {
  {
    std::lock_guard<std::mutex> g(FLock);
    if (Has(FWriterState, TQbPipeState::sAwaiting)) {
      FOnFlushResumed = std::move(handler);
      return;
    }
  }
  Run(handler);
}

void TQbPipe::SetOnReaderCompleted(TQbOnCompleted handler) {
  if (!handler) throw ArgumentException("Event");
  {
    std::lock_guard<std::mutex> g(FLock);
    if (!Has(FReaderState, TQbPipeState::sComplited)) {
      FOnReaderCompleted = std::move(handler);
      return;
    }
  }
  handler(nullptr);
}

// ---- reading

TQbReadResult TQbPipe::ReadResultLocked() {
  TQbReadResult result;
  result.IsCanceled = Has(FReaderState, TQbPipeState::sCanceled);
  Remove(FReaderState, TQbPipeState::sCanceled);
  result.IsCompleted = Has(FWriterState, TQbPipeState::sComplited);
  if (result.IsCompleted && FWriterException && !FWriterExceptionReported) {
    FWriterExceptionReported = true;
    FWriterException->Raise();
  }
  if (!result.IsCanceled && HasOp(TQbPipeStateOperation::soReading))
    throw InvalidOperationException("Reading is already in progress");
  if (FReadHead) result.Buffer.emplace(FReadHead, FReadHeadIndex, FReadTail, FReadTailIndex);
  FOperation |= static_cast<uint8_t>(result.IsCanceled ? TQbPipeStateOperation::soTryReading
                                                        : TQbPipeStateOperation::soReading);
  return result;
}

bool TQbPipe::TryRead(TQbReadResult& result) {
  std::lock_guard<std::mutex> g(FLock);
  if (Has(FReaderState, TQbPipeState::sComplited)) throw InvalidOperationException(kReaderCompleted);
  if (ReaderAwaiting()) return false;
  result = ReadResultLocked();
  return true;
}

bool TQbPipe::Read(TQbCancellationToken* token) {
  TLock lock(FLock);
  if (Has(FReaderState, TQbPipeState::sComplited)) throw InvalidOperationException(kReaderCompleted);
  if (token) token->ThrowIfCancellationRequested();
  const bool mustWait = ReaderAwaiting();
  if (mustWait) FReaderToken = token;
  lock.unlock();
  if (mustWait && token) token->Register(TMethod::Of<&TQbPipe::CancelPendingRead>(this));
  return mustWait;
}

TQbReadResult TQbPipe::GetReadResult() {
  TLock lock(FLock);
  if (Has(FReaderState, TQbPipeState::sComplited)) throw InvalidOperationException(kReaderCompleted);
  if (ReaderAwaiting()) throw InvalidOperationException(kNotCompleted);
  TQbCancellationToken* token = FReaderToken;
  FReaderToken = nullptr;
  const bool canceledByToken = token && token->IsCancellationRequested();
  TQbReadResult result;
  if (canceledByToken) {
    Remove(FReaderState, TQbPipeState::sCanceled);
  } else {
    try {
      result = ReadResultLocked();
    } catch (...) {
      lock.unlock();
      if (token) token->Unregister(TMethod::Of<&TQbPipe::CancelPendingRead>(this));
      throw;
    }
  }
  lock.unlock();
  if (token) token->Unregister(TMethod::Of<&TQbPipe::CancelPendingRead>(this));
  if (canceledByToken) token->ThrowIfCancellationRequested();
  return result;
}

void TQbPipe::ReleaseSegmentLocked(TQbBufferSegment* segment) {
  segment->ResetMemory();
  if (FSpareSegments.Count() < kMaxSpareSegments) FSpareSegments.Push(segment);
  else delete segment;
}

void TQbPipe::AdvanceTo(const TQbSequencePosition& consumed, const TQbSequencePosition& examined) {
  TQbResumedEvent resumed;
  {
    std::lock_guard<std::mutex> g(FLock);
    if (Has(FReaderState, TQbPipeState::sComplited)) throw InvalidOperationException(kReaderCompleted);
    if (!HasOp(TQbPipeStateOperation::soReading) && !HasOp(TQbPipeStateOperation::soTryReading))
      throw InvalidOperationException("No reading operation to complete");
    if (consumed.Segment && examined.Segment &&
        TQbBufferSegment::GetLength(consumed.Segment, consumed.Index, examined.Segment, examined.Index) < 0)
      throw InvalidOperationException("The examined position must be greater than or equal to the consumed position");
    if (consumed.Segment && !FReadHead)
      throw InvalidOperationException("The PipeReader has already advanced past the provided position");

    const bool examinedEverything = examined.Segment == FReadTail && examined.Index == FReadTailIndex;
    bool flushResumed = false;
    if (examined.Segment && FLastExaminedIndex >= 0) {
      const int64_t at = examined.Segment->RunningIndex() + examined.Index;
      const int64_t examinedBytes = at - FLastExaminedIndex;
      if (examinedBytes < 0 || examinedBytes > FUnconsumedBytes)
        throw InvalidOperationException("The examined position cannot be less than the previously examined position");
      const int64_t before = FUnconsumedBytes;
      FUnconsumedBytes -= examinedBytes;
      FLastExaminedIndex = at;
      if (before >= FResumeThreshold && FUnconsumedBytes < FResumeThreshold) {
        Remove(FWriterState, TQbPipeState::sAwaiting);
        SetWriterEventLocked(true);
        flushResumed = true;
      }
    }

    TQbBufferSegment* returnStart = nullptr;
    TQbBufferSegment* returnEnd = nullptr;
    if (consumed.Segment) {
      returnStart = FReadHead;
      returnEnd = consumed.Segment;
      const auto moveOn = [&] {
        TQbBufferSegment* next = returnEnd->Next();
        if (FReadTail == returnEnd) {
          FReadTail = next;
          FReadTailIndex = 0;
        }
        FReadHead = next;
        FReadHeadIndex = 0;
        returnEnd = next;
      };
      if (consumed.Index == returnEnd->End()) {
        if (FWritingHead != returnEnd) {
          moveOn();
        } else if (FBytesBuffered > 0) {
          FReadHead = consumed.Segment;
          FReadHeadIndex = consumed.Index;
        } else if (HasOp(TQbPipeStateOperation::soWriting)) {
          FLastExaminedIndex = FReadTailIndex;
          FWritingHead->SetRunningIndex(0);
          FReadHead = consumed.Segment;
          FReadHeadIndex = consumed.Index;
        } else {
          FWritingHead = nullptr;
          FWritingMemory = DefaultMemoryRef;
          moveOn();
        }
      } else {
        FReadHead = consumed.Segment;
        FReadHeadIndex = consumed.Index;
      }
    }

    if (examinedEverything && !Has(FWriterState, TQbPipeState::sComplited)) {
      Add(FReaderState, TQbPipeState::sAwaiting);
      SetReaderEventLocked(false);
    }
    while (returnStart && returnStart != returnEnd) {
      TQbBufferSegment* next = returnStart->Next();
      ReleaseSegmentLocked(returnStart);
      returnStart = next;
    }
    FOperation &= static_cast<uint8_t>(~(static_cast<uint8_t>(TQbPipeStateOperation::soReading) |
                                         static_cast<uint8_t>(TQbPipeStateOperation::soTryReading)));
    if (flushResumed) {
      resumed = std::move(FOnFlushResumed);
      FOnFlushResumed = nullptr;
    }
  }
  Run(resumed);
}

void TQbPipe::CancelPendingRead() {
  TQbResumedEvent resumed;
  {
    std::lock_guard<std::mutex> g(FLock);
    Add(FReaderState, TQbPipeState::sCanceled);
    SetReaderEventLocked(true);
    resumed = std::move(FOnReadResumed);
    FOnReadResumed = nullptr;
  }
  Run(resumed);
}

void TQbPipe::CompleteReader(const Exception* e) {
  TQbOnCompleted completed;
  TQbResumedEvent resumed;
  bool writerCompleted;
  {
    std::lock_guard<std::mutex> g(FLock);
    if (Has(FReaderState, TQbPipeState::sComplited)) return;
    FOperation &= static_cast<uint8_t>(~(static_cast<uint8_t>(TQbPipeStateOperation::soReading) |
                                         static_cast<uint8_t>(TQbPipeStateOperation::soTryReading)));
    FReaderException.reset(e ? e->Clone() : nullptr);
    Add(FReaderState, TQbPipeState::sComplited);
    Remove(FWriterState, TQbPipeState::sAwaiting);
    SetWriterEventLocked(true);
    writerCompleted = Has(FWriterState, TQbPipeState::sComplited);
    completed = std::move(FOnReaderCompleted);
    FOnReaderCompleted = nullptr;
    resumed = std::move(FOnFlushResumed);
    FOnFlushResumed = nullptr;
  }
  if (writerCompleted) CompletePipe();
  if (completed) completed(e);
  Run(resumed);
}

void TQbPipe::SetOnReadResumed(TQbResumedEvent handler) {
  {
    std::lock_guard<std::mutex> g(FLock);
    if (Has(FReaderState, TQbPipeState::sAwaiting)) {
      FOnReadResumed = std::move(handler);
      return;
    }
  }
  Run(handler);
}

void TQbPipe::SetOnWriterCompleted(TQbOnCompleted handler) {
  if (!handler) throw ArgumentException("Event");
  {
    std::lock_guard<std::mutex> g(FLock);
    if (!Has(FWriterState, TQbPipeState::sComplited)) {
      FOnWriterCompleted = std::move(handler);
      return;
    }
  }
  handler(nullptr);
}

// ---- completing and resetting

void TQbPipe::ClearSegmentsLocked() {
  TQbBufferSegment* segment = FReadHead ? FReadHead : FReadTail;
  bool tailSeen = !FReadTail;
  bool headSeen = !FWritingHead;
  while (segment) {
    TQbBufferSegment* next = segment->Next();
    tailSeen = tailSeen || segment == FReadTail;
    headSeen = headSeen || segment == FWritingHead;
    delete segment;
    segment = next;
  }
  if (!tailSeen) delete FReadTail;
  if (!headSeen && FWritingHead != FReadTail) delete FWritingHead;
  FReadHead = FReadTail = FWritingHead = nullptr;
  FWritingMemory = DefaultMemoryRef;
  FBytesBuffered = 0;
  FLastExaminedIndex = -1;
}

void TQbPipe::CompletePipe() {
  std::lock_guard<std::mutex> g(FLock);
  if (FDisposed) return;
  FDisposed = true;
  ClearSegmentsLocked();
  SetReaderEventLocked(true);
  SetWriterEventLocked(true);
}

void TQbPipe::Reset() {
  std::lock_guard<std::mutex> g(FLock);
  if (!FDisposed) throw InvalidOperationException("Both reader and writer has to be completed to be able to reset the pipe");
  FDisposed = false;
  FReaderException.reset();
  FWriterException.reset();
  FReaderExceptionReported = FWriterExceptionReported = false;
  FReaderToken = FWriterToken = nullptr;
  FOnReadResumed = nullptr;
  FOnFlushResumed = nullptr;
  FReaderState = static_cast<uint8_t>(TQbPipeState::sAwaiting);
  SetReaderEventLocked(false);
  FWriterState = 0;
  SetWriterEventLocked(true);
  FOperation = 0;
  FUnconsumedBytes = FUnflushedBytes = 0;
  FLastExaminedIndex = -1;
  FReadHeadIndex = FReadTailIndex = 0;
}

// ---------------------------------------------------------------- stream and duplex pipes

TQbPipeWriterStream::TQbPipeWriterStream(TQbPipeWriter* writer) : FWriter(writer) {
  if (!writer) throw ArgumentException("PipeWriter");
}

int32_t TQbPipeWriterStream::Read(void*, int32_t) { throw Exception("The stream is write-only"); }

int32_t TQbPipeWriterStream::Write(const void* buffer, int32_t count) {
  const uint8_t* from = static_cast<const uint8_t*>(buffer);
  int32_t remaining = count;
  while (remaining > 0) {
    const TQbMemoryRef memory = FWriter->GetMemory(0);
    const int32_t n = std::min(remaining, memory.Length);
    std::memcpy(memory.Data(), from, static_cast<size_t>(n));
    FWriter->Advance(n);
    from += n;
    remaining -= n;
  }
  return count;
}

TQbDuplexPipePair TQbDuplexPipe::CreateConnectionPair(const TQbPipeOptions& options) {
  auto a = std::make_unique<TQbPipe>(options);
  auto b = std::make_unique<TQbPipe>(options);
  TQbPipe& pipeA = *a;
  TQbPipe& pipeB = *b;
  TQbDuplexPipePair pair;
  pair.First = std::make_unique<TQbDuplexPipe>(std::move(a), pipeA.Reader(), pipeB.Writer());
  pair.Second = std::make_unique<TQbDuplexPipe>(std::move(b), pipeB.Reader(), pipeA.Writer());
  return pair;
}

}  // namespace ombrix
