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

// ReleaseSegmentLocked keeps up to this many released segments for reuse and deletes the ones
// beyond.
constexpr int32_t kMaxSpareSegments = 256;
constexpr const char* kWriterCompleted = "Writing is not allowed after writer was completed";
constexpr const char* kReaderCompleted = "Reading is not allowed after reader was completed";
constexpr const char* kNotCompleted = "Can not GetResult unless awaiter is completed";

// A value of -1 selects a multiple of the minimum segment size: with 4096 bytes, the pause factor
// 64 gives 262144 and the resume factor 16 gives 65536. The factor is 64-bit, so a large segment
// size does not overflow the product.
int64_t Threshold(int64_t value, int64_t factor, int32_t minimumSegmentSize) {
  return value == -1 ? factor * minimumSegmentSize : value;
}


}  // namespace

// ---------------------------------------------------------------- reader and writer

bool TQbPipeReader::TryRead(TQbReadResult& result) { return FPipe.TryRead(result); }

// The pipe's Read answers whether a wait is needed; GetReadResult then builds the result and opens
// the read operation that AdvanceTo has to close. A timeout leaves through Await's exception,
// before an operation is opened.
TQbReadResult TQbPipeReader::Read(uint32_t timeoutMs, TQbCancellationToken* token) {
  if (FPipe.Read(token)) FPipe.Await(FPipe.FReaderSide, timeoutMs);
  return FPipe.GetReadResult();
}

TQbReadResult TQbPipeReader::GetResult() { return FPipe.GetReadResult(); }
// Bytes after consumed count as not yet examined, so the next read hands them out at once instead
// of waiting for more.
void TQbPipeReader::AdvanceTo(const TQbSequencePosition& consumed) { FPipe.AdvanceTo(consumed, consumed); }
void TQbPipeReader::AdvanceTo(const TQbSequencePosition& consumed, const TQbSequencePosition& examined) {
  FPipe.AdvanceTo(consumed, examined);
}
void TQbPipeReader::CancelPendingRead() { FPipe.CancelPendingRead(); }
void TQbPipeReader::Complete(const Exception* e) { FPipe.Complete(FPipe.FReaderSide, e); }
void TQbPipeReader::SetOnReadResumed(TQbResumedEvent handler) {
  FPipe.SetOnResumed(FPipe.FReaderSide, std::move(handler));
}
void TQbPipeReader::SetOnWriterCompleted(TQbOnCompleted handler) {
  FPipe.SetOnOtherCompleted(FPipe.FReaderSide, std::move(handler));
}

TQbMemoryRef TQbPipeWriter::GetMemory(int32_t sizeHint) { return FPipe.GetMemory(sizeHint); }
void TQbPipeWriter::Advance(int32_t count) { FPipe.Advance(count); }

// The written bytes are committed before the wait, so a timeout here does not take them back from
// the reader.
TQbFlushResult TQbPipeWriter::Flush(uint32_t timeoutMs, TQbCancellationToken* token) {
  if (FPipe.Flush(token)) FPipe.Await(FPipe.FWriterSide, timeoutMs);
  return FPipe.GetFlushResult();
}

TQbFlushResult TQbPipeWriter::Write(const TQbMemoryRef& source, uint32_t timeoutMs, TQbCancellationToken* token) {
  if (FPipe.Write(source, token)) FPipe.Await(FPipe.FWriterSide, timeoutMs);
  return FPipe.GetFlushResult();
}

TQbFlushResult TQbPipeWriter::GetResult() { return FPipe.GetFlushResult(); }
void TQbPipeWriter::CancelPendingFlush() { FPipe.CancelPendingFlush(); }
void TQbPipeWriter::Complete(const Exception* e) { FPipe.Complete(FPipe.FWriterSide, e); }
void TQbPipeWriter::SetOnFlushResumed(TQbResumedEvent handler) {
  FPipe.SetOnResumed(FPipe.FWriterSide, std::move(handler));
}
void TQbPipeWriter::SetOnReaderCompleted(TQbOnCompleted handler) {
  FPipe.SetOnOtherCompleted(FPipe.FWriterSide, std::move(handler));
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
  // A pause threshold of 0 turns pausing off. The resume threshold then has to be 0 as well,
  // because its default of 16 segments would lie above it.
  if (FPauseThreshold < 0 || FResumeThreshold < 0 || FResumeThreshold > FPauseThreshold)
    throw ArgumentException("ResumeWriterThreshold");
  // An empty pipe starts with the reader waiting for data and the writer free to go on. Reset
  // restores the same state.
  FReaderSide.State = static_cast<uint8_t>(TQbPipeState::sAwaiting);
  FWriterSide.Signalled = true;
  // The callbacks hold this pipe's address and are what gets registered with a caller's token, so
  // the same value must be used to unregister.
  FReaderSide.Cancel = TMethod::Of<&TQbPipe::CancelPendingRead>(this);
  FWriterSide.Cancel = TMethod::Of<&TQbPipe::CancelPendingFlush>(this);
}

TQbPipe::~TQbPipe() {
  CompletePipe();
  // A token canceled later must not call into a freed pipe.
  for (TSide* side : {&FReaderSide, &FWriterSide})
    if (side->Token) side->Token->Unregister(side->Cancel);
}

// The event stays signalled until it is cleared here again, and a signal sent before the wait
// begins is not lost. The caller holds FLock, since waiters test Signalled under it.
void TQbPipe::SetEventLocked(TSide& side, bool signalled) {
  side.Signalled = signalled;
  if (signalled) side.Event.notify_all();
}

void TQbPipe::Await(TSide& side, uint32_t timeoutMs) {
  TQbCancellationToken* token;
  {
    TLock lock(FLock);
    const auto signalled = [&] { return side.Signalled; };
    if (timeoutMs == INFINITE) {
      side.Event.wait(lock, signalled);
      return;
    }
    // The wait gives up the lock while blocked, and the condition is tested again on each wakeup,
    // so a spurious one does not end the wait.
    if (side.Event.wait_for(lock, std::chrono::milliseconds(timeoutMs), signalled)) return;
    // Timed out: the side forgets its token.
    token = side.Token;
    side.Token = nullptr;
  }
  // The side's State is left as it was: after a timeout the side is still awaiting, and a later
  // call can wait again.
  if (token) token->Unregister(side.Cancel);
  throw OperationCanceledException(Format(&side == &FReaderSide ? "The reading timed out after %d milliseconds"
                                                                : "The writing timed out after %d milliseconds",
                                          {static_cast<long>(timeoutMs)}));
}

// Detaches the token from the side and hands it to the caller, who must unregister it after
// releasing the lock. True means that the token was canceled; the sCanceled mark set by its
// callback is then dropped, so that the cancellation is reported once, as an exception, and not
// again as IsCanceled.
bool TQbPipe::TakeToken(TSide& side, TQbCancellationToken*& token) {
  token = side.Token;
  side.Token = nullptr;
  if (!token || !token->IsCancellationRequested()) return false;
  Remove(side.State, TQbPipeState::sCanceled);
  return true;
}

// Gives out a copy of the exception the other side completed with, once; later calls get null
// until Reset clears the mark. The original stays with the side that failed.
std::unique_ptr<Exception> TQbPipe::TakeOtherFailure(TSide& side) {
  TSide& other = Other(side);
  if (!Has(other.State, TQbPipeState::sComplited) || !other.Failure || other.FailureReported) return nullptr;
  other.FailureReported = true;
  return std::unique_ptr<Exception>(other.Failure->Clone());
}

void TQbPipe::Run(const TQbResumedEvent& handler) {
  if (handler) handler();
}

// Counts committed bytes that the reader has not examined. Bytes written but not flushed are not
// in it yet, and bytes examined but not consumed have already left it.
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
  // The pool rounds the request up to its size class: a hint of 5000 with a minimum of 4096 rents
  // a block of 16384 bytes, and the writer may use all of it.
  segment->SetMemoryOwner(pool->Rent(std::max(sizeHint, FMinimumSegmentSize)));
  FWritingMemory = segment->AvailableMemory();
  return segment;
}

// Adds the bytes written since the last close to the segment's End, for example 100 + 50 = 150.
// This has to come before SetNext, which numbers the following segment from the End of this one.
void TQbPipe::CloseWritingHeadLocked() {
  if (FBytesBuffered > 0) {
    FWritingHead->SetLength(FWritingHead->End() + FBytesBuffered);
    FBytesBuffered = 0;
  }
}

void TQbPipe::AllocateWriteHeadLocked(int32_t sizeHint) {
  // A write already under way keeps its segment while the rest of the block is large enough. The
  // test for an empty rest matters for a hint of 0, which would otherwise accept a full block.
  if (HasOp(TQbPipeStateOperation::soWriting) && FWritingMemory.Length > 0 && FWritingMemory.Length >= sizeHint)
    return;
  FOperation |= static_cast<uint8_t>(TQbPipeStateOperation::soWriting);
  if (FWritingHead) {
    // The rest of a block is used up across flushes. If 100 bytes are left and 200 are asked for,
    // the segment is closed with those 100 unused and a new one is linked behind it.
    if (FWritingMemory.Length == 0 || FWritingMemory.Length < sizeHint) {
      CloseWritingHeadLocked();
      TQbBufferSegment* segment = NewSegmentLocked(sizeHint);
      FWritingHead->SetNext(segment);
      FWritingHead = segment;
    }
    return;
  }
  TQbBufferSegment* segment = NewSegmentLocked(sizeHint);
  // The first segment of a chain is read head, read tail and writing head at once. Its running
  // index is 0, so the examined count starts at 0 too, which also switches on the accounting in
  // AdvanceTo.
  FReadHead = FReadTail = FWritingHead = segment;
  FReadHeadIndex = FReadTailIndex = 0;
  FLastExaminedIndex = 0;
}

// The view is never empty and holds at least sizeHint bytes, often more. What is written into it
// counts only after Advance, and reaches the reader only after a commit.
TQbMemoryRef TQbPipe::GetMemory(int32_t sizeHint) {
  std::lock_guard<std::mutex> g(FLock);
  if (Has(FWriterSide.State, TQbPipeState::sComplited)) throw InvalidOperationException(kWriterCompleted);
  if (sizeHint < 0) throw ArgumentException("SizeHint");
  AllocateWriteHeadLocked(sizeHint);
  return FWritingMemory;
}

void TQbPipe::AdvanceLocked(int32_t count) {
  if (count < 0 || count > FWritingMemory.Length) throw ArgumentException("Count");
  // FUnflushedBytes runs over all segments since the last commit, while FBytesBuffered covers the
  // writing head alone and is cleared whenever that segment is closed.
  FUnflushedBytes += count;
  FBytesBuffered += count;
  // After 1000 bytes of a 4096-byte block the view starts at offset 1000 and has 3096 bytes left.
  FWritingMemory = TQbMemoryRefHelper::Slice(FWritingMemory, count);
}

void TQbPipe::Advance(int32_t count) {
  std::lock_guard<std::mutex> g(FLock);
  AdvanceLocked(count);
}

// Makes the written bytes visible to the reader by moving the read tail to the end of the writing
// head. False means that there was nothing to commit and the reader was not woken.
bool TQbPipe::CommitLocked() {
  FOperation &= static_cast<uint8_t>(~static_cast<uint8_t>(TQbPipeStateOperation::soWriting));
  if (FUnflushedBytes == 0) return false;
  CloseWritingHeadLocked();
  FReadTail = FWritingHead;
  FReadTailIndex = FWritingHead->End();
  const int64_t before = FUnconsumedBytes;
  FUnconsumedBytes += FUnflushedBytes;
  // The writer is paused on the flush that crosses the threshold: at 262144, going from 260000 to
  // 264096 pauses it. After the reader has completed, nobody would examine bytes and lift the
  // pause, so none is set.
  if (FPauseThreshold > 0 && before < FPauseThreshold && FUnconsumedBytes >= FPauseThreshold &&
      !Has(FReaderSide.State, TQbPipeState::sComplited)) {
    Add(FWriterSide.State, TQbPipeState::sAwaiting);
    SetEventLocked(FWriterSide, false);
  }
  FUnflushedBytes = 0;
  Remove(FReaderSide.State, TQbPipeState::sAwaiting);
  SetEventLocked(FReaderSide, true);
  return true;
}

bool TQbPipe::FinishFlushLocked(TQbCancellationToken* token, bool& mustWait) {
  const bool moved = CommitLocked();
  mustWait = false;
  // The commit has already happened, so a canceled token does not withhold the bytes. No wait is
  // stored; AfterFlush raises the cancellation instead.
  if (token && token->IsCancellationRequested()) return moved;
  if (Awaiting(FWriterSide)) {
    mustWait = true;
    FWriterSide.Token = token;
  }
  return moved;
}

void TQbPipe::AfterFlush(TLock& lock, bool moved, bool mustWait, TQbCancellationToken* token) {
  TQbResumedEvent resumed;
  if (moved) resumed = std::move(FReaderSide.OnResumed);
  FReaderSide.OnResumed = nullptr;
  // FLock is a std::mutex, which its owner must not lock twice, and both a resumed handler and the
  // token's callback may enter the pipe again.
  lock.unlock();
  Run(resumed);
  if (!token) return;
  // A token canceled from here on cancels the stored wait through its
  // callback, which runs at once when the token already is canceled.
  if (mustWait) token->Register(FWriterSide.Cancel);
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
  if (Has(FWriterSide.State, TQbPipeState::sComplited)) throw InvalidOperationException(kWriterCompleted);
  // An empty source may have a null Memory; the call then just flushes what was written before.
  if (source.Length > 0 && !source.Memory) throw ArgumentException("Memory");
  AllocateWriteHeadLocked(0);
  const uint8_t* from = source.Length > 0 ? source.Data() : nullptr;
  int32_t remaining = source.Length;
  while (remaining > 0) {
    // With blocks of 4096 bytes, a source of 5000 is copied as 4096 and then 904 bytes.
    const int32_t n = std::min(remaining, FWritingMemory.Length);
    std::memcpy(FWritingMemory.Data(), from, static_cast<size_t>(n));
    AdvanceLocked(n);
    from += n;
    remaining -= n;
    // A source that exactly fills the block opens no further segment; the next write does so when
    // it finds the view empty.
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

TQbFlushResult TQbPipe::GetFlushResult() {
  TLock lock(FLock);
  if (Awaiting(FWriterSide)) throw InvalidOperationException(kNotCompleted);
  TQbCancellationToken* token;
  const bool canceledByToken = TakeToken(FWriterSide, token);
  TQbFlushResult result;
  std::unique_ptr<Exception> failure;
  // When the token was canceled, the reader's completion and failure are left untouched for the
  // next call to report.
  if (!canceledByToken) {
    result.IsCanceled = Has(FWriterSide.State, TQbPipeState::sCanceled);
    Remove(FWriterSide.State, TQbPipeState::sCanceled);
    result.IsCompleted = Has(FReaderSide.State, TQbPipeState::sComplited);
    failure = TakeOtherFailure(FWriterSide);
  }
  lock.unlock();
  if (token) token->Unregister(FWriterSide.Cancel);
  if (canceledByToken) token->ThrowIfCancellationRequested();
  if (failure) failure->Raise();
  return result;
}

// ---- reading

TQbReadResult TQbPipe::ReadResultLocked() {
  TQbReadResult result;
  result.IsCanceled = Has(FReaderSide.State, TQbPipeState::sCanceled);
  Remove(FReaderSide.State, TQbPipeState::sCanceled);
  result.IsCompleted = Has(FWriterSide.State, TQbPipeState::sComplited);
  // The writer's exception is raised before the read operation is marked, so no AdvanceTo is owed
  // for it. As it is reported once, a further read can still fetch the bytes committed before the
  // failure.
  if (const auto failure = TakeOtherFailure(FReaderSide)) failure->Raise();
  // A canceled result is given out even while a read is open. It is marked soTryReading, which
  // does not make the next read fail as already in progress.
  if (!result.IsCanceled && HasOp(TQbPipeStateOperation::soReading))
    throw InvalidOperationException("Reading is already in progress");
  // Buffer stays unset while there is no segment to read. Otherwise it ends at the read tail, so
  // bytes not yet committed are left out.
  if (FReadHead) result.Buffer.emplace(FReadHead, FReadHeadIndex, FReadTail, FReadTailIndex);
  FOperation |= static_cast<uint8_t>(result.IsCanceled ? TQbPipeStateOperation::soTryReading
                                                        : TQbPipeStateOperation::soReading);
  return result;
}

// Does not block: false means that the reader would have to wait, and result is then left
// unchanged.
bool TQbPipe::TryRead(TQbReadResult& result) {
  std::lock_guard<std::mutex> g(FLock);
  if (Has(FReaderSide.State, TQbPipeState::sComplited)) throw InvalidOperationException(kReaderCompleted);
  if (Awaiting(FReaderSide)) return false;
  result = ReadResultLocked();
  return true;
}

bool TQbPipe::Read(TQbCancellationToken* token) {
  TLock lock(FLock);
  if (Has(FReaderSide.State, TQbPipeState::sComplited)) throw InvalidOperationException(kReaderCompleted);
  if (token) token->ThrowIfCancellationRequested();
  const bool mustWait = Awaiting(FReaderSide);
  if (mustWait) FReaderSide.Token = token;
  lock.unlock();
  // Registering must wait until the lock is released: with a token already canceled the callback
  // runs at once, and it takes FLock itself.
  if (mustWait && token) token->Register(FReaderSide.Cancel);
  return mustWait;
}

TQbReadResult TQbPipe::GetReadResult() {
  TLock lock(FLock);
  if (Has(FReaderSide.State, TQbPipeState::sComplited)) throw InvalidOperationException(kReaderCompleted);
  if (Awaiting(FReaderSide)) throw InvalidOperationException(kNotCompleted);
  TQbCancellationToken* token;
  const bool canceledByToken = TakeToken(FReaderSide, token);
  TQbReadResult result;
  std::unique_ptr<Exception> failure;
  if (!canceledByToken) {
    // The exception is kept as a copy so that the lock can be released and the token unregistered
    // before it is raised again.
    try {
      result = ReadResultLocked();
    } catch (const Exception& e) {
      failure.reset(e.Clone());
    }
  }
  lock.unlock();
  if (token) token->Unregister(FReaderSide.Cancel);
  if (canceledByToken) token->ThrowIfCancellationRequested();
  if (failure) failure->Raise();
  return result;
}

void TQbPipe::ReleaseSegmentLocked(TQbBufferSegment* segment) {
  // The block goes back to the pool now, so a spare segment holds no memory while it waits for
  // reuse.
  segment->ResetMemory();
  if (FSpareSegments.Count() < kMaxSpareSegments) FSpareSegments.Push(segment);
  else delete segment;
}

void TQbPipe::EndReadLocked() {
  FOperation &= static_cast<uint8_t>(~(static_cast<uint8_t>(TQbPipeStateOperation::soReading) |
                                       static_cast<uint8_t>(TQbPipeStateOperation::soTryReading)));
}

// Closes the open read. Examined bytes leave the unconsumed count and may resume the writer;
// consumed bytes free their segments. The position checks come before the first change, so after
// one of their exceptions the read is still open and the call can be repeated.
void TQbPipe::AdvanceTo(const TQbSequencePosition& consumed, const TQbSequencePosition& examined) {
  TQbResumedEvent resumed;
  {
    std::lock_guard<std::mutex> g(FLock);
    if (Has(FReaderSide.State, TQbPipeState::sComplited)) throw InvalidOperationException(kReaderCompleted);
    if (!HasOp(TQbPipeStateOperation::soReading) && !HasOp(TQbPipeStateOperation::soTryReading))
      throw InvalidOperationException("No reading operation to complete");
    if (consumed.Segment && examined.Segment &&
        TQbBufferSegment::GetLength(consumed.Segment, consumed.Index, examined.Segment, examined.Index) < 0)
      throw InvalidOperationException("The examined position must be greater than or equal to the consumed position");
    if (consumed.Segment && !FReadHead)
      throw InvalidOperationException("The PipeReader has already advanced past the provided position");

    // This has to be decided before the tail is moved below. On a pipe without segments, a default
    // position equals the null tail and counts as everything examined.
    const bool examinedEverything = examined.Segment == FReadTail && examined.Index == FReadTailIndex;
    bool flushResumed = false;
    if (examined.Segment && FLastExaminedIndex >= 0) {
      // Positions are compared as byte numbers within the chain. With 4096 bytes in the first
      // segment, index 904 of the second is 5000; if 1000 was examined last, 4000 more bytes leave
      // the count.
      const int64_t at = examined.Segment->RunningIndex() + examined.Index;
      const int64_t examinedBytes = at - FLastExaminedIndex;
      if (examinedBytes < 0 || examinedBytes > FUnconsumedBytes)
        throw InvalidOperationException("The examined position cannot be less than the previously examined position");
      const int64_t before = FUnconsumedBytes;
      FUnconsumedBytes -= examinedBytes;
      FLastExaminedIndex = at;
      // The writer resumes when the count falls below the threshold: at 65536, examining 10000 of
      // 70000 bytes leaves 60000 and wakes it. The gap to the pause threshold keeps it from
      // stopping and starting on every read.
      if (before >= FResumeThreshold && FUnconsumedBytes < FResumeThreshold) {
        Remove(FWriterSide.State, TQbPipeState::sAwaiting);
        SetEventLocked(FWriterSide, true);
        flushResumed = true;
      }
    }

    TQbBufferSegment* returnStart = nullptr;
    TQbBufferSegment* returnEnd = nullptr;
    if (consumed.Segment) {
      returnStart = FReadHead;
      returnEnd = consumed.Segment;
      // Steps past a fully consumed segment, which the release loop then includes. A tail on that
      // segment has to move along, or it would point at a released one.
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
          // The segment also holds bytes that are not committed yet, so it stays as the read head.
          FReadHead = consumed.Segment;
          FReadHeadIndex = consumed.Index;
        } else if (HasOp(TQbPipeStateOperation::soWriting)) {
          // The writer may still hold a view of this block from GetMemory, so the segment stays.
          // Numbering restarts at its beginning: with a running index of 8192 and a tail index of
          // 300, the last examined byte number becomes 300, and both values must change together.
          FLastExaminedIndex = FReadTailIndex;
          FWritingHead->SetRunningIndex(0);
          FReadHead = consumed.Segment;
          FReadHeadIndex = consumed.Index;
        } else {
          // Nothing uses the last segment any more. The writing head and view are cleared because
          // the block is about to be released; the next write then starts a new chain.
          FWritingHead = nullptr;
          FWritingMemory = DefaultMemoryRef;
          moveOn();
        }
      } else {
        // The segment is only partly consumed: it becomes the read head, and the release loop
        // stops in front of it.
        FReadHead = consumed.Segment;
        FReadHeadIndex = consumed.Index;
      }
    }

    // The reader waits only after it has examined all committed bytes; otherwise the next read
    // returns at once. After the writer has completed, no more data would come to end such a wait.
    if (examinedEverything && !Has(FWriterSide.State, TQbPipeState::sComplited)) {
      Add(FReaderSide.State, TQbPipeState::sAwaiting);
      SetEventLocked(FReaderSide, false);
    }
    while (returnStart && returnStart != returnEnd) {
      // The link is read first because releasing the segment clears it.
      TQbBufferSegment* next = returnStart->Next();
      ReleaseSegmentLocked(returnStart);
      returnStart = next;
    }
    EndReadLocked();
    if (flushResumed) {
      resumed = std::move(FWriterSide.OnResumed);
      FWriterSide.OnResumed = nullptr;
    }
  }
  Run(resumed);
}

// ---- either side

void TQbPipe::CancelPending(TSide& side) {
  TQbResumedEvent resumed;
  {
    std::lock_guard<std::mutex> g(FLock);
    // The mark stays until the next result is taken, so a cancel without a pending wait makes the
    // next read or flush report IsCanceled.
    Add(side.State, TQbPipeState::sCanceled);
    SetEventLocked(side, true);
    resumed = std::move(side.OnResumed);
    side.OnResumed = nullptr;
  }
  Run(resumed);
}

void TQbPipe::Complete(TSide& side, const Exception* e) {
  TSide& other = Other(side);
  TQbOnCompleted completed;
  TQbResumedEvent resumed;
  bool bothCompleted;
  {
    std::lock_guard<std::mutex> g(FLock);
    // The first completion counts; a later call changes neither the stored exception nor the
    // state.
    if (Has(side.State, TQbPipeState::sComplited)) return;
    // Bytes written but not flushed are committed here, so the reader still receives them.
    if (&side == &FWriterSide) CommitLocked();
    else EndReadLocked();
    side.Failure.reset(e ? e->Clone() : nullptr);
    Add(side.State, TQbPipeState::sComplited);
    // Neither side is left waiting for one that has finished: a reader gets the remaining data
    // with IsCompleted set, a paused writer can flush again.
    Remove(other.State, TQbPipeState::sAwaiting);
    SetEventLocked(other, true);
    bothCompleted = Has(other.State, TQbPipeState::sComplited);
    completed = std::move(other.OnOtherCompleted);
    other.OnOtherCompleted = nullptr;
    resumed = std::move(other.OnResumed);
    other.OnResumed = nullptr;
  }
  // The second side to complete frees the segments. CompletePipe takes the lock itself and so is
  // called outside the block above.
  if (bothCompleted) CompletePipe();
  if (completed) completed(e);
  Run(resumed);
}

void TQbPipe::SetOnResumed(TSide& side, TQbResumedEvent handler) {
  {
    std::lock_guard<std::mutex> g(FLock);
    // Testing the state and storing the handler under one lock leaves no gap in which a wakeup
    // could be missed. If the side is not waiting, the handler runs at once on the calling thread;
    // a stored one is dropped after its first use.
    if (Has(side.State, TQbPipeState::sAwaiting)) {
      side.OnResumed = std::move(handler);
      return;
    }
  }
  Run(handler);
}

void TQbPipe::SetOnOtherCompleted(TSide& side, TQbOnCompleted handler) {
  if (!handler) throw ArgumentException("Event");
  {
    std::lock_guard<std::mutex> g(FLock);
    if (!Has(Other(side).State, TQbPipeState::sComplited)) {
      side.OnOtherCompleted = std::move(handler);
      return;
    }
  }
  // A handler set after the other side completed gets null even if that side failed; the exception
  // itself comes through the read or flush result.
  handler(nullptr);
}

// ---- completing and resetting

void TQbPipe::ClearSegmentsLocked() {
  // Walks the chain and deletes it, noting whether the tail and the writing head were met. One
  // that was not reachable is deleted afterwards, and the comparison of the two keeps a shared
  // segment from being deleted twice.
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
  // -1 switches off the examined accounting in AdvanceTo until a first segment is allocated.
  FLastExaminedIndex = -1;
}

void TQbPipe::CompletePipe() {
  std::lock_guard<std::mutex> g(FLock);
  // Both the second completion and the destructor come here; the segments are cleared the first
  // time only, until Reset.
  if (FDisposed) return;
  FDisposed = true;
  ClearSegmentsLocked();
  SetEventLocked(FReaderSide, true);
  SetEventLocked(FWriterSide, true);
}

void TQbPipe::Reset() {
  std::lock_guard<std::mutex> g(FLock);
  if (!FDisposed) throw InvalidOperationException("Both reader and writer has to be completed to be able to reset the pipe");
  FDisposed = false;
  // OnOtherCompleted needs no clearing, because each side's completion has already taken the
  // handler that the other side stored.
  for (TSide* side : {&FReaderSide, &FWriterSide}) {
    side->Failure.reset();
    side->FailureReported = false;
    side->Token = nullptr;
    side->OnResumed = nullptr;
  }
  FReaderSide.State = static_cast<uint8_t>(TQbPipeState::sAwaiting);
  SetEventLocked(FReaderSide, false);
  FWriterSide.State = 0;
  SetEventLocked(FWriterSide, true);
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

// Copies into the pipe without flushing, so the reader sees the bytes only after a later flush or
// the writer's completion. The pause threshold does not hold this call back.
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
  // The references are taken before the pointers are moved away. Moving a unique_ptr leaves the
  // pipe at its address, so they remain valid.
  TQbPipe& pipeA = *a;
  TQbPipe& pipeB = *b;
  TQbDuplexPipePair pair;
  // Each end is handed the pipe it reads from and writes into the one handed to the other end, so
  // an end must not write after its partner's pipe is gone.
  pair.First = std::make_unique<TQbDuplexPipe>(std::move(a), pipeA.Reader(), pipeB.Writer());
  pair.Second = std::make_unique<TQbDuplexPipe>(std::move(b), pipeB.Reader(), pipeA.Writer());
  return pair;
}

}  // namespace ombrix
