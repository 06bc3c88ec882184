// A single-producer, single-consumer byte pipe built from pooled segments.
// The writer asks for free memory, fills it, advances and flushes; the reader
// gets the committed bytes as a sequence over the writer's segments (no copy)
// and says how far it consumed and how far it looked. Back-pressure pauses the
// writer while too many bytes are unconsumed; both sides can be canceled,
// completed with an error and waited on with a time-out.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "runtime/CLRClasses.h"
#include "security/tls/QbMemoryPool.h"

namespace ombrix {

enum class TQbPipeState : uint8_t { sAwaiting = 1, sCanceled = 2, sComplited = 4 };
enum class TQbPipeStateOperation : uint8_t { soReading = 1, soTryReading = 2, soWriting = 4 };

struct TQbPipeOptions {
  int32_t MinimumSegmentSize = 4096;
  // -1: 64 x respectively 16 x the minimum segment size; 0: no back-pressure.
  int64_t PauseWriterThreshold = -1;
  int64_t ResumeWriterThreshold = -1;
};
constexpr TQbPipeOptions DefaultPipeOptions{};

struct TQbReadResult {
  bool IsCanceled = false;
  bool IsCompleted = false;
  std::optional<TQbReadOnlySequence> Buffer;  // none before the first write
};

struct TQbFlushResult {
  bool IsCanceled = false;
  bool IsCompleted = false;
};

// Called with the other side's completion exception (or null).
using TQbOnCompleted = std::function<void(const Exception* e)>;
using TQbResumedEvent = std::function<void()>;

class TQbPipe;

class TQbPipeReader {
public:
  explicit TQbPipeReader(TQbPipe& pipe) : FPipe(pipe) {}
  // True with the result when no wait is needed.
  bool TryRead(TQbReadResult& result);
  // Waits up to timeoutMs (INFINITE: without limit) for data, completion or
  // cancellation; a time-out raises OperationCanceledException.
  TQbReadResult Read(uint32_t timeoutMs = INFINITE, TQbCancellationToken* token = nullptr);
  TQbReadResult GetResult();
  void AdvanceTo(const TQbSequencePosition& consumed);
  void AdvanceTo(const TQbSequencePosition& consumed, const TQbSequencePosition& examined);
  void CancelPendingRead();
  void Complete(const Exception* e = nullptr);
  void SetOnReadResumed(TQbResumedEvent handler);
  void SetOnWriterCompleted(TQbOnCompleted handler);

private:
  TQbPipe& FPipe;
};

class TQbPipeWriter {
public:
  explicit TQbPipeWriter(TQbPipe& pipe) : FPipe(pipe) {}
  // Free memory of at least sizeHint bytes (a whole block when 0).
  TQbMemoryRef GetMemory(int32_t sizeHint = 0);
  void Advance(int32_t count);
  // Commits the advanced bytes; waits up to timeoutMs while the writer is
  // paused; a time-out raises OperationCanceledException.
  TQbFlushResult Flush(uint32_t timeoutMs = INFINITE, TQbCancellationToken* token = nullptr);
  // Copies source in (spilling into new segments) and flushes.
  TQbFlushResult Write(const TQbMemoryRef& source, uint32_t timeoutMs = INFINITE,
                       TQbCancellationToken* token = nullptr);
  TQbFlushResult GetResult();
  void CancelPendingFlush();
  void Complete(const Exception* e = nullptr);
  void SetOnFlushResumed(TQbResumedEvent handler);
  void SetOnReaderCompleted(TQbOnCompleted handler);

private:
  TQbPipe& FPipe;
};

class TQbPipe {
public:
  explicit TQbPipe(const TQbPipeOptions& options = DefaultPipeOptions);
  // The owner destroys the pipe only when neither side waits any more.
  ~TQbPipe();
  TQbPipe(const TQbPipe&) = delete;
  TQbPipe& operator=(const TQbPipe&) = delete;

  TQbPipeReader& Reader() { return FReader; }
  TQbPipeWriter& Writer() { return FWriter; }
  // Makes a pipe whose both sides completed work as new; raises otherwise.
  void Reset();

  int64_t PauseWriterThreshold() const { return FPauseThreshold; }
  int64_t ResumeWriterThreshold() const { return FResumeThreshold; }
  // The bytes committed and not yet examined by the reader.
  int64_t UnconsumedBytes();
  int32_t SpareSegmentCount();

private:
  friend class TQbPipeReader;
  friend class TQbPipeWriter;
  using TLock = std::unique_lock<std::mutex>;

  // What the pipe keeps for each of its two sides.
  struct TSide {
    uint8_t State = 0;  // TQbPipeState flags
    bool Signalled = false;  // the side's event: set when it may go on
    std::condition_variable Event;
    TQbCancellationToken* Token = nullptr;  // registered while the side waits
    TQbResumedEvent OnResumed;              // run when the waiting side is released
    TQbOnCompleted OnOtherCompleted;        // run when the other side completes
    std::unique_ptr<Exception> Failure;     // this side's completion exception
    bool FailureReported = false;           // handed to the other side once
    TMethod Cancel;                         // the pipe's cancel method for this side
  };

  // Writer side.
  TQbMemoryRef GetMemory(int32_t sizeHint);
  void Advance(int32_t count);
  bool Flush(TQbCancellationToken* token);
  bool Write(const TQbMemoryRef& source, TQbCancellationToken* token);
  TQbFlushResult GetFlushResult();
  void CancelPendingFlush() { CancelPending(FWriterSide); }
  // Reader side.
  bool TryRead(TQbReadResult& result);
  bool Read(TQbCancellationToken* token);
  TQbReadResult GetReadResult();
  void AdvanceTo(const TQbSequencePosition& consumed, const TQbSequencePosition& examined);
  void CancelPendingRead() { CancelPending(FReaderSide); }
  // Either side.
  void CancelPending(TSide& side);
  void Complete(TSide& side, const Exception* e);
  void SetOnResumed(TSide& side, TQbResumedEvent handler);
  void SetOnOtherCompleted(TSide& side, TQbOnCompleted handler);
  TSide& Other(TSide& side) { return &side == &FReaderSide ? FWriterSide : FReaderSide; }
  // Waits for a side's event; a time-out forgets the side's token and
  // raises OperationCanceledException.
  void Await(TSide& side, uint32_t timeoutMs);
  // Takes the stored token of a side whose wait ended; true when that token
  // was canceled (the caller then raises after unlocking).
  bool TakeToken(TSide& side, TQbCancellationToken*& token);
  // The other side's completion exception, once.
  std::unique_ptr<Exception> TakeOtherFailure(TSide& side);

  static bool Has(uint8_t states, TQbPipeState s) { return (states & static_cast<uint8_t>(s)) != 0; }
  static void Add(uint8_t& states, TQbPipeState s) { states |= static_cast<uint8_t>(s); }
  static void Remove(uint8_t& states, TQbPipeState s) { states &= static_cast<uint8_t>(~static_cast<uint8_t>(s)); }
  static bool Awaiting(const TSide& side) {
    return Has(side.State, TQbPipeState::sAwaiting) && !Has(side.State, TQbPipeState::sCanceled);
  }
  bool HasOp(TQbPipeStateOperation op) const { return (FOperation & static_cast<uint8_t>(op)) != 0; }
  void EndReadLocked();
  static void SetEventLocked(TSide& side, bool signalled);

  void AllocateWriteHeadLocked(int32_t sizeHint);
  TQbBufferSegment* NewSegmentLocked(int32_t sizeHint);
  void AdvanceLocked(int32_t count);
  // Closes the writing head's buffered bytes into its length.
  void CloseWritingHeadLocked();
  bool CommitLocked();
  // Commit plus the flush decision; the caller runs the callbacks and
  // registers the token after unlocking.
  bool FinishFlushLocked(TQbCancellationToken* token, bool& mustWait);
  void AfterFlush(TLock& lock, bool moved, bool mustWait, TQbCancellationToken* token);
  TQbReadResult ReadResultLocked();
  void ReleaseSegmentLocked(TQbBufferSegment* segment);
  void CompletePipe();
  void ClearSegmentsLocked();
  static void Run(const TQbResumedEvent& handler);

  std::mutex FLock;
  TSide FReaderSide;
  TSide FWriterSide;
  const int32_t FMinimumSegmentSize;
  const int64_t FPauseThreshold;
  const int64_t FResumeThreshold;
  uint8_t FOperation = 0;
  int64_t FUnconsumedBytes = 0;
  int64_t FUnflushedBytes = 0;
  int64_t FLastExaminedIndex = -1;
  TQbBufferSegment* FReadHead = nullptr;
  int32_t FReadHeadIndex = 0;
  TQbBufferSegment* FReadTail = nullptr;
  int32_t FReadTailIndex = 0;
  TQbBufferSegment* FWritingHead = nullptr;
  TQbMemoryRef FWritingMemory;
  int32_t FBytesBuffered = 0;
  TQbBufferSegmentStack FSpareSegments;
  bool FDisposed = false;
  TQbPipeReader FReader;
  TQbPipeWriter FWriter;
};

// A write-only stream over a pipe writer: Write copies into the writer's
// memory and advances; it never flushes.
class TQbPipeWriterStream : public TStream {
public:
  // A null writer raises ArgumentException "PipeWriter".
  explicit TQbPipeWriterStream(TQbPipeWriter* writer);
  // Raises Exception "The stream is write-only".
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
  void SetSize(int64_t) override {}
  int64_t GetSize() override { return 0; }

private:
  TQbPipeWriter* FWriter;
};

class TQbDuplexPipe;
struct TQbDuplexPipePair {
  std::unique_ptr<TQbDuplexPipe> First;
  std::unique_ptr<TQbDuplexPipe> Second;
};

// One end of a two-way connection: reads from its own pipe and writes into
// the other end's pipe. It owns its pipe.
class TQbDuplexPipe {
public:
  TQbDuplexPipe(std::unique_ptr<TQbPipe> pipe, TQbPipeReader& reader, TQbPipeWriter& writer)
      : FPipe(std::move(pipe)), FReader(reader), FWriter(writer) {}
  TQbPipe& Pipe() { return *FPipe; }
  TQbPipeReader& Input() { return FReader; }
  TQbPipeWriter& Output() { return FWriter; }
  // Two pipes A and B: the first end reads A and writes B, the second reads
  // B and writes A.
  static TQbDuplexPipePair CreateConnectionPair(const TQbPipeOptions& options = DefaultPipeOptions);

private:
  std::unique_ptr<TQbPipe> FPipe;
  TQbPipeReader& FReader;
  TQbPipeWriter& FWriter;
};

}  // namespace ombrix
