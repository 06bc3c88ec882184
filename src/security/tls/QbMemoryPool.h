// The building blocks of the segmented pipe: a process-wide pool of reusable
// memory blocks in four size classes, views of raw memory, linked buffer
// segments carrying a running byte index, a stack of spare segments, and the
// read-only sequence that a pipe read returns (a byte range over a chain of
// segments) with a read-only stream over it.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "runtime/NXClasses.h"
#include "runtime/NXTypes.h"

namespace ombrix {

// One raw block and its allocated size.
struct TQbMemoryPiece {
  uint8_t* Memory = nullptr;
  int32_t Size = 0;
};

// The bytes Memory + Offset .. + Length - 1.
struct TQbMemoryRef {
  uint8_t* Memory = nullptr;
  int32_t Offset = 0;
  int32_t Length = 0;

  uint8_t* Data() const { return Memory + Offset; }
};
constexpr TQbMemoryRef DefaultMemoryRef{};

class TQbBufferSegment;

// A place in a segment chain.
struct TQbSequencePosition {
  TQbBufferSegment* Segment = nullptr;
  int32_t Index = 0;
};
constexpr TQbSequencePosition DefaultSequencePosition{};

// Reusable blocks of 4096, 16384, 32768 and 65536 bytes, at most 64 kept per
// class. A request is rounded up to its class; one above 65536 bytes gets a
// block of its own size, which is freed on return.
class TQbMemoryPool {
public:
  static constexpr int32_t kClassCount = 4;
  static constexpr int32_t kClassSizes[kClassCount] = {4096, 16384, 32768, 65536};
  static constexpr int32_t kMaxStored = 64;

  TQbMemoryPool() = default;
  ~TQbMemoryPool();
  TQbMemoryPool(const TQbMemoryPool&) = delete;
  TQbMemoryPool& operator=(const TQbMemoryPool&) = delete;

  TQbMemoryPiece Rent(int32_t size);
  void Return(const TQbMemoryPiece& piece);
  // The number of free blocks kept for the class of that size.
  int32_t StoredCount(int32_t classSize);

private:
  std::mutex FLock;
  std::vector<uint8_t*> FStored[kClassCount];
};

// The process-wide pool (none before InitQbMemoryPool or after its end).
TQbMemoryPool* MemoryPool();
void InitQbMemoryPool();
void FiniQbMemoryPool();

// Operations on memory views; misuse raises ArgumentException.
struct TQbMemoryRefHelper {
  // The index of the first byte equal to value (relative to the view,
  // respectively to offset), -1 when none or for a null view.
  static int32_t PosOf(const TQbMemoryRef& ref, uint8_t value);
  static int32_t PosOf(const TQbMemoryRef& ref, int32_t offset, int32_t count, uint8_t value);
  static TQbMemoryRef Slice(const TQbMemoryRef& ref, int32_t start, int32_t count);
  static TQbMemoryRef Slice(const TQbMemoryRef& ref, int32_t start);
  static void CopyTo(const TQbMemoryRef& source, const TQbMemoryRef& dest);
  static void CopyTo(const void* source, int32_t count, const TQbMemoryRef& dest);
  static void CopyTo(const TQbMemoryRef& source, int32_t offset, void* dest, int32_t count);
};

// A block rented from the pool, the number of bytes in use (End) and its
// place in a chain: RunningIndex is the total End of the earlier segments.
class TQbBufferSegment {
public:
  TQbBufferSegment() = default;
  ~TQbBufferSegment();
  TQbBufferSegment(const TQbBufferSegment&) = delete;
  TQbBufferSegment& operator=(const TQbBufferSegment&) = delete;

  void SetMemoryOwner(const TQbMemoryPiece& piece);
  // A length above the block raises ArgumentException "Length".
  void SetLength(int32_t end);
  // Returns the block to the pool and clears every field.
  void ResetMemory();
  int32_t GetWritableCount() const { return FAvailable.Length - FEnd; }
  // Links next behind this segment and renumbers the chain from here on.
  void SetNext(TQbBufferSegment* next);

  // The whole block, and the bytes in use.
  const TQbMemoryRef& AvailableMemory() const { return FAvailable; }
  TQbMemoryRef Memory() const { return TQbMemoryRef{FAvailable.Memory, FAvailable.Offset, FEnd}; }
  int32_t End() const { return FEnd; }
  TQbBufferSegment* Next() const { return FNext; }
  int64_t RunningIndex() const { return FRunningIndex; }
  void SetRunningIndex(int64_t value) { FRunningIndex = value; }

  static int64_t GetLength(const TQbBufferSegment* startSegment, int32_t startIndex,
                           const TQbBufferSegment* endSegment, int32_t endIndex);
  static int64_t GetLength(int64_t startPosition, const TQbBufferSegment* endSegment, int32_t endIndex);

private:
  TQbMemoryPiece FOwner;
  TQbMemoryRef FAvailable;
  int32_t FEnd = 0;
  TQbBufferSegment* FNext = nullptr;
  int64_t FRunningIndex = 0;
};

// Spare segments; the stack owns and frees the segments it holds.
class TQbBufferSegmentStack {
public:
  explicit TQbBufferSegmentStack(int32_t capacity);
  ~TQbBufferSegmentStack();
  TQbBufferSegmentStack(const TQbBufferSegmentStack&) = delete;
  TQbBufferSegmentStack& operator=(const TQbBufferSegmentStack&) = delete;

  bool TryPop(TQbBufferSegment*& segment);
  void Push(TQbBufferSegment* segment);
  int32_t Count() const { return FCount; }
  int32_t Capacity() const { return static_cast<int32_t>(FItems.size()); }

private:
  std::vector<TQbBufferSegment*> FItems;
  int32_t FCount = 0;
};

// The bytes from (start segment, start index) to (end segment, end index)
// of a segment chain. It does not own the segments.
class TQbReadOnlySequence {
public:
  // A null segment or a negative index raises ArgumentException.
  TQbReadOnlySequence(TQbBufferSegment* startSegment, int32_t startIndex, TQbBufferSegment* endSegment,
                      int32_t endIndex);

  TQbSequencePosition GetStartPos() const { return {FStartSegment, FStartIndex}; }
  TQbSequencePosition GetEndPos() const { return {FEndSegment, FEndIndex}; }
  int64_t GetLength() const;
  bool IsEmpty() const { return GetLength() == 0; }
  bool IsSingleSegment() const { return FStartSegment == FEndSegment; }
  TQbMemoryRef GetFirstBuffer() const;
  // One piece of the walk from position: the bytes up to the segment's end
  // (the end index in the end segment); position moves on, to
  // DefaultSequencePosition after the end segment. False once it is there.
  bool TryGet(TQbSequencePosition& position, TQbMemoryRef& ref) const;
  // The position offset bytes after the start (after position).
  TQbSequencePosition Seek(int64_t offset) const;
  TQbSequencePosition Seek(const TQbSequencePosition& position, int64_t offset) const;
  TQbSequencePosition GetPosition(int64_t offset) const;
  TQbSequencePosition GetPosition(int64_t offset, const TQbSequencePosition& origin) const;
  // The first byte equal to value, or DefaultSequencePosition.
  TQbSequencePosition PositionOf(uint8_t value) const;
  TQbReadOnlySequence Slice(int64_t start, int64_t count) const;
  TQbReadOnlySequence Slice(int64_t start, const TQbSequencePosition& end) const;
  TQbReadOnlySequence Slice(const TQbSequencePosition& start, int64_t count) const;
  TQbReadOnlySequence Slice(const TQbSequencePosition& start, const TQbSequencePosition& end) const;
  TQbReadOnlySequence Slice(const TQbSequencePosition& start) const;
  TQbReadOnlySequence Slice(int64_t start) const;
  TBytes ToArray() const;
  // Raise ArgumentException "Position out of range" unless the position(s)
  // lie inside the sequence (start not after end).
  void BoundsCheck(const TQbSequencePosition& position, bool hasSegment) const;
  void BoundsCheck(int32_t startIndex, const TQbBufferSegment* startSegment, int32_t endIndex,
                   const TQbBufferSegment* endSegment) const;

private:
  int64_t Absolute(const TQbSequencePosition& position) const;
  bool Inside(const TQbSequencePosition& position) const;
  // The walk forward from position; the end form stops at a segment's end
  // rather than at the start of the next one.
  TQbSequencePosition Walk(TQbSequencePosition position, int64_t offset, bool endForm) const;

  TQbBufferSegment* FStartSegment;
  int32_t FStartIndex;
  TQbBufferSegment* FEndSegment;
  int32_t FEndIndex;
};

// A read-only stream over a sequence.
class TQbReadOnlyStream : public TStream {
public:
  explicit TQbReadOnlyStream(const TQbReadOnlySequence& sequence);
  int32_t Read(void* buffer, int32_t count) override;
  // Raises Exception "The stream is read-only".
  int32_t Write(const void* buffer, int32_t count) override;
  // A negative offset raises ArgumentException "Offset"; soEnd counts back
  // from the end; a target at or beyond the size raises EQbError
  // sePositionMoreSize. Seek(0, soCurrent) only answers the position.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t newSize) override;
  int64_t GetSize() override { return FSequence.GetLength(); }

private:
  TQbReadOnlySequence FSequence;
  TQbSequencePosition FCurrent;
  int64_t FPosition = 0;
};

}  // namespace ombrix
