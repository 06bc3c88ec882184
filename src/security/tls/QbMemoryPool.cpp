// The memory pool, segments, spare-segment stack, read-only sequences and
// their stream.
#include "security/tls/QbMemoryPool.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "runtime/CLRClasses.h"
#include "security/crypto/QbErrors.h"

namespace ombrix {

namespace {

constexpr const char* kEndNotReached = "End position was not reached during enumeration";
constexpr const char* kOutOfRange = "Position out of range";

// A size of zero or less still allocates one byte, so the result is a real array that delete[] can
// release.
uint8_t* AllocateBlock(int32_t size) { return new uint8_t[static_cast<size_t>(std::max(size, 1))]; }

std::atomic<TQbMemoryPool*> GPool{nullptr};

}  // namespace

// ---------------------------------------------------------------- pool

TQbMemoryPool::~TQbMemoryPool() {
  // Frees only the blocks lying in the lists. A block still rented stays with its holder, who must
  // release it.
  for (auto& stored : FStored)
    for (uint8_t* block : stored) delete[] block;
}

// Takes the first class in table order that holds the request, and reports the class size rather
// than the requested size. Return needs that exact size to find the list again, so callers must
// not change Size.
TQbMemoryPiece TQbMemoryPool::Rent(int32_t size) {
  for (int32_t c = 0; c < kClassCount; ++c) {
    if (size > kClassSizes[c]) continue;
    uint8_t* block = nullptr;
    {
      // The lock covers just the list access; a new block is allocated after it is released, so a
      // slow allocation does not hold up other threads.
      std::lock_guard<std::mutex> g(FLock);
      if (!FStored[c].empty()) {
        block = FStored[c].back();
        FStored[c].pop_back();
      }
    }
    if (!block) block = AllocateBlock(kClassSizes[c]);
    return TQbMemoryPiece{block, kClassSizes[c]};
  }
  // Larger than every class: the block has exactly the requested size, matches no class in Return
  // and is therefore deleted there instead of stored.
  return TQbMemoryPiece{AllocateBlock(size), size};
}

// Takes ownership of the block. It is stored when its size equals a class size and that list holds
// fewer than kMaxStored blocks; otherwise it is deleted. The contents are not cleared, so a later
// Rent can hand out old bytes.
void TQbMemoryPool::Return(const TQbMemoryPiece& piece) {
  if (!piece.Memory) return;
  for (int32_t c = 0; c < kClassCount; ++c) {
    if (piece.Size != kClassSizes[c]) continue;
    std::lock_guard<std::mutex> g(FLock);
    if (static_cast<int32_t>(FStored[c].size()) < kMaxStored) {
      FStored[c].push_back(piece.Memory);
      return;
    }
    break;
  }
  delete[] piece.Memory;
}

int32_t TQbMemoryPool::StoredCount(int32_t classSize) {
  std::lock_guard<std::mutex> g(FLock);
  for (int32_t c = 0; c < kClassCount; ++c)
    if (kClassSizes[c] == classSize) return static_cast<int32_t>(FStored[c].size());
  return 0;
}

// Null before InitQbMemoryPool and after FiniQbMemoryPool, so callers have to check. The acquire
// load makes the pool's construction visible to a thread that sees the pointer.
TQbMemoryPool* MemoryPool() { return GPool.load(std::memory_order_acquire); }

void InitQbMemoryPool() {
  if (!GPool.load()) GPool.store(new TQbMemoryPool());
}

// The pointer is swapped to null before the pool is deleted, so segments reset afterwards find no
// pool and delete their blocks themselves.
void FiniQbMemoryPool() { delete GPool.exchange(nullptr); }

// ---------------------------------------------------------------- memory views

int32_t TQbMemoryRefHelper::PosOf(const TQbMemoryRef& ref, uint8_t value) {
  return PosOf(ref, 0, ref.Length, value);
}

// The result counts from offset, not from the start of the view: in "abcabc" with offset 2 and
// count 4, searching for 'a' gives 1. Bad ranges and a null view give -1, the same as no match.
// Comparing count with Length - offset avoids overflowing offset + count.
int32_t TQbMemoryRefHelper::PosOf(const TQbMemoryRef& ref, int32_t offset, int32_t count, uint8_t value) {
  if (!ref.Memory || offset < 0 || count < 1 || offset > ref.Length || count > ref.Length - offset) return -1;
  const uint8_t* from = ref.Data() + offset;
  const void* hit = std::memchr(from, value, static_cast<size_t>(count));
  return hit ? static_cast<int32_t>(static_cast<const uint8_t*>(hit) - from) : -1;
}

// The new view shares the memory and copies nothing, so it must not outlive the block. From a view
// at offset 10 with length 20, start 5 and count 8 give offset 15 and length 8.
TQbMemoryRef TQbMemoryRefHelper::Slice(const TQbMemoryRef& ref, int32_t start, int32_t count) {
  if (start < 0 || count < 0 || ref.Length < start || ref.Length - start < count) throw ArgumentException("Offset");
  return TQbMemoryRef{ref.Memory, ref.Offset + start, count};
}

TQbMemoryRef TQbMemoryRefHelper::Slice(const TQbMemoryRef& ref, int32_t start) {
  if (start < 0 || ref.Length < start) throw ArgumentException("Offset");
  return TQbMemoryRef{ref.Memory, ref.Offset + start, ref.Length - start};
}

void TQbMemoryRefHelper::CopyTo(const TQbMemoryRef& source, const TQbMemoryRef& dest) {
  if (!source.Memory) throw ArgumentException("Memory");
  CopyTo(source.Data(), source.Length, dest);
}

void TQbMemoryRefHelper::CopyTo(const void* source, int32_t count, const TQbMemoryRef& dest) {
  if (!source || !dest.Memory) throw ArgumentException("Memory");
  if (count < 0 || dest.Length < count) throw ArgumentException("Destination too short");
  // memmove allows source and destination to overlap, as two views of one block may. Bytes of the
  // destination beyond count stay as they were.
  if (count > 0) std::memmove(dest.Data(), source, static_cast<size_t>(count));
}

void TQbMemoryRefHelper::CopyTo(const TQbMemoryRef& source, int32_t offset, void* dest, int32_t count) {
  if (!source.Memory || !dest) throw ArgumentException("Memory");
  // The copy stays inside the view.
  if (offset < 0 || count < 0 || offset > source.Length || count > source.Length - offset)
    throw ArgumentException("Offset");
  if (count > 0) std::memmove(dest, source.Data() + offset, static_cast<size_t>(count));
}

// ---------------------------------------------------------------- segments

TQbBufferSegment::~TQbBufferSegment() { ResetMemory(); }

// The segment becomes responsible for releasing the piece. A block it already owns must be
// released through ResetMemory first, because FOwner is simply overwritten. FEnd is left alone and
// is set separately by SetLength.
void TQbBufferSegment::SetMemoryOwner(const TQbMemoryPiece& piece) {
  FOwner = piece;
  FAvailable = TQbMemoryRef{piece.Memory, 0, piece.Size};
}

void TQbBufferSegment::SetLength(int32_t end) {
  if (end < 0 || end > FAvailable.Length) throw ArgumentException("Length");
  FEnd = end;
}

// Returns the segment to its unused state, with the block going to the pool or, when there is
// none, to delete[]. Clearing FOwner means a second call, including the one from the destructor,
// releases nothing twice. Views into the block are invalid from here on.
void TQbBufferSegment::ResetMemory() {
  if (FOwner.Memory) {
    if (TQbMemoryPool* pool = MemoryPool()) pool->Return(FOwner);
    else delete[] FOwner.Memory;
  }
  FOwner = TQbMemoryPiece{};
  FAvailable = DefaultMemoryRef;
  FEnd = 0;
  FNext = nullptr;
  FRunningIndex = 0;
}

// Renumbers the whole chain behind this segment: with a running index of 100 and an end of 40, the
// next one starts at 140. FEnd must have its final value before linking, since SetLength does not
// update the segments that follow.
void TQbBufferSegment::SetNext(TQbBufferSegment* next) {
  FNext = next;
  for (TQbBufferSegment* s = this; s->FNext; s = s->FNext) s->FNext->FRunningIndex = s->FRunningIndex + s->FEnd;
}

int64_t TQbBufferSegment::GetLength(const TQbBufferSegment* startSegment, int32_t startIndex,
                                    const TQbBufferSegment* endSegment, int32_t endIndex) {
  // Running index plus local index is an absolute position, so the distance needs no walk through
  // the chain. Start 100 + 10 and end 140 + 5 give 35. Both segments must belong to the same
  // chain.
  return endSegment->FRunningIndex + endIndex - (startSegment->FRunningIndex + startIndex);
}

int64_t TQbBufferSegment::GetLength(int64_t startPosition, const TQbBufferSegment* endSegment, int32_t endIndex) {
  return endSegment->FRunningIndex + endIndex - startPosition;
}

// At least four slots, so the array is never empty and doubling it in Push always makes room.
TQbBufferSegmentStack::TQbBufferSegmentStack(int32_t capacity)
    : FItems(static_cast<size_t>(std::max(capacity, 4)), nullptr) {}

TQbBufferSegmentStack::~TQbBufferSegmentStack() {
  // Segments still on the stack are owned by it; a popped one belongs to the caller.
  for (int32_t i = 0; i < FCount; ++i) delete FItems[i];
}

bool TQbBufferSegmentStack::TryPop(TQbBufferSegment*& segment) {
  if (FCount == 0) {
    segment = nullptr;
    return false;
  }
  segment = FItems[--FCount];
  FItems[FCount] = nullptr;
  return true;
}

void TQbBufferSegmentStack::Push(TQbBufferSegment* segment) {
  if (FCount == static_cast<int32_t>(FItems.size())) FItems.resize(FItems.size() * 2, nullptr);
  FItems[FCount++] = segment;
}

// ---------------------------------------------------------------- sequences

TQbReadOnlySequence::TQbReadOnlySequence(TQbBufferSegment* startSegment, int32_t startIndex,
                                         TQbBufferSegment* endSegment, int32_t endIndex)
    : FStartSegment(startSegment), FStartIndex(startIndex), FEndSegment(endSegment), FEndIndex(endIndex) {
  // Only null segments and negative indexes are caught here. That the end follows the start in the
  // same chain, and that the indexes fit their segments, is up to the caller.
  if (!startSegment) throw ArgumentException("StartSegment");
  if (!endSegment) throw ArgumentException("EndSegment");
  if (startIndex < 0) throw ArgumentException("StartIndex");
  if (endIndex < 0) throw ArgumentException("EndIndex");
}

int64_t TQbReadOnlySequence::GetLength() const {
  // Within one segment the indexes suffice and the running index is not needed.
  if (IsSingleSegment()) return FEndIndex - FStartIndex;
  return TQbBufferSegment::GetLength(FStartSegment, FStartIndex, FEndSegment, FEndIndex);
}

TQbMemoryRef TQbReadOnlySequence::GetFirstBuffer() const {
  const TQbMemoryRef& block = FStartSegment->AvailableMemory();
  // A first segment that is not the last is readable up to its own End; in a single segment the
  // sequence's end index is the limit.
  const int32_t end = IsSingleSegment() ? FEndIndex : FStartSegment->End();
  return TQbMemoryRef{block.Memory, block.Offset + FStartIndex, std::max(end - FStartIndex, 0)};
}

// Yields the readable bytes from position to the end of its segment and moves position to the next
// segment. After the end segment position becomes the default one, so the following call returns
// false and ends the loop. A true result can carry an empty view, so callers must not take zero
// length for the end.
bool TQbReadOnlySequence::TryGet(TQbSequencePosition& position, TQbMemoryRef& ref) const {
  if (!position.Segment) {
    ref = DefaultMemoryRef;
    return false;
  }
  TQbBufferSegment* segment = position.Segment;
  // The end segment may still be filled by a writer: only its block and the
  // end index are read there.
  const TQbMemoryRef& block = segment->AvailableMemory();
  const int32_t end = segment == FEndSegment ? FEndIndex : segment->End();
  ref = TQbMemoryRef{block.Memory, block.Offset + position.Index, std::max(end - position.Index, 0)};
  if (segment == FEndSegment) {
    position = DefaultSequencePosition;
  } else {
    // The chain stopped before the end segment, so the sequence's two ends are not properly
    // linked.
    if (!segment->Next()) throw InvalidOperationException(kEndNotReached);
    position = TQbSequencePosition{segment->Next(), 0};
  }
  return true;
}

// Moves offset bytes forward from position. On a segment boundary endForm picks the form: with a
// first segment ending at 10, going 6 bytes from index 4 gives index 10 of that segment when true,
// or index 0 of the next when false. Starts use the second form and ends the first, so a slice
// does not reach into a segment it takes no bytes from.
TQbSequencePosition TQbReadOnlySequence::Walk(TQbSequencePosition position, int64_t offset, bool endForm) const {
  if (offset < 0) throw ArgumentException("Offset");
  TQbBufferSegment* segment = position.Segment;
  int64_t index = position.Index;
  for (;;) {
    if (!segment) throw ArgumentException("Offset");
    if (segment == FEndSegment) {
      // In the end segment the sequence's end index is the limit. Landing exactly on it is allowed
      // in both forms.
      if (offset > FEndIndex - index) throw ArgumentException("Offset");
      return TQbSequencePosition{segment, static_cast<int32_t>(index + offset)};
    }
    const int64_t rest = segment->End() - index;
    if (rest < 0) throw ArgumentException(kOutOfRange);
    if (offset < rest || (endForm && offset == rest))
      return TQbSequencePosition{segment, static_cast<int32_t>(index + offset)};
    offset -= rest;
    segment = segment->Next();
    index = 0;
  }
}

TQbSequencePosition TQbReadOnlySequence::Seek(int64_t offset) const { return Walk(GetStartPos(), offset, false); }

TQbSequencePosition TQbReadOnlySequence::Seek(const TQbSequencePosition& position, int64_t offset) const {
  return Walk(position, offset, false);
}

TQbSequencePosition TQbReadOnlySequence::GetPosition(int64_t offset) const {
  if (offset < 0) throw ArgumentException("Offset");
  return Seek(offset);
}

TQbSequencePosition TQbReadOnlySequence::GetPosition(int64_t offset, const TQbSequencePosition& origin) const {
  if (offset < 0) throw ArgumentException("Offset");
  return Seek(origin, offset);
}

TQbSequencePosition TQbReadOnlySequence::PositionOf(uint8_t value) const {
  TQbSequencePosition walk = GetStartPos();
  for (;;) {
    // TryGet moves walk on to the next segment, so the position being searched is kept here to
    // build the result from.
    const TQbSequencePosition here = walk;
    TQbMemoryRef ref;
    if (!TryGet(walk, ref)) return DefaultSequencePosition;
    const int32_t found = TQbMemoryRefHelper::PosOf(ref, value);
    if (found >= 0) return TQbSequencePosition{here.Segment, here.Index + found};
  }
}

// Requires a position with a segment; callers check for null first.
int64_t TQbReadOnlySequence::Absolute(const TQbSequencePosition& position) const {
  return position.Segment->RunningIndex() + position.Index;
}

bool TQbReadOnlySequence::Inside(const TQbSequencePosition& position) const {
  if (!position.Segment || position.Index < 0) return false;
  // A single segment is compared by pointer and index. Across several segments only absolute
  // positions are compared, which relies on the position coming from the same chain. Both ends
  // count as inside.
  if (IsSingleSegment())
    return position.Segment == FStartSegment && position.Index >= FStartIndex && position.Index <= FEndIndex;
  const int64_t at = Absolute(position);
  return at >= Absolute(GetStartPos()) && at <= Absolute(GetEndPos());
}

void TQbReadOnlySequence::BoundsCheck(const TQbSequencePosition& position, bool hasSegment) const {
  // Without a segment there is nothing to check, and the position passes.
  if (!hasSegment) return;
  if (!Inside(position)) throw ArgumentException(kOutOfRange);
}

void TQbReadOnlySequence::BoundsCheck(int32_t startIndex, const TQbBufferSegment* startSegment, int32_t endIndex,
                                      const TQbBufferSegment* endSegment) const {
  const TQbSequencePosition start{const_cast<TQbBufferSegment*>(startSegment), startIndex};
  const TQbSequencePosition end{const_cast<TQbBufferSegment*>(endSegment), endIndex};
  if (!Inside(start) || !Inside(end)) throw ArgumentException(kOutOfRange);
  const bool ordered = startSegment == endSegment ? startIndex <= endIndex : Absolute(start) <= Absolute(end);
  if (!ordered) throw ArgumentException(kOutOfRange);
}

// Both arguments are checked against the length before any walking. With segments of 10 and 6
// bytes, Slice(4, 6) begins at index 4 of the first and ends at its index 10, so the result is a
// single segment.
TQbReadOnlySequence TQbReadOnlySequence::Slice(int64_t start, int64_t count) const {
  if (start < 0 || count < 0) throw ArgumentException("Start, Count");
  const int64_t length = GetLength();
  if (start > length) throw ArgumentException("Start");
  if (count > length - start) throw ArgumentException("Count");
  const TQbSequencePosition begin = Walk(GetStartPos(), start, false);
  if (!begin.Segment) throw ArgumentException("StartObject");
  const TQbSequencePosition end = Walk(begin, count, true);
  if (!end.Segment) throw ArgumentException("BeginObject");
  return TQbReadOnlySequence(begin.Segment, begin.Index, end.Segment, end.Index);
}

TQbReadOnlySequence TQbReadOnlySequence::Slice(int64_t start, const TQbSequencePosition& end) const {
  if (start < 0) throw ArgumentException("Start");
  if (end.Index < 0) throw ArgumentException("EndPos");
  if (!Inside(end)) throw ArgumentException(kOutOfRange);
  // The bytes between the sequence's start and end, which start may not exceed; otherwise the
  // slice would begin behind its own end.
  const int64_t available = IsSingleSegment() ? end.Index - FStartIndex : Absolute(end) - Absolute(GetStartPos());
  if (start > available) throw ArgumentException("Start");
  const TQbSequencePosition begin = Walk(GetStartPos(), start, false);
  return TQbReadOnlySequence(begin.Segment, begin.Index, end.Segment, end.Index);
}

TQbReadOnlySequence TQbReadOnlySequence::Slice(const TQbSequencePosition& start, int64_t count) const {
  if (count < 0) throw ArgumentException("Count");
  if (start.Index < 0) throw ArgumentException("Start");
  if (!Inside(start)) throw ArgumentException(kOutOfRange);
  const int64_t rest = start.Segment == FEndSegment ? FEndIndex - start.Index : Absolute(GetEndPos()) - Absolute(start);
  if (count > rest) throw ArgumentException("Count");
  // The end form keeps an end that falls on a boundary in the earlier segment.
  const TQbSequencePosition end = Walk(start, count, true);
  return TQbReadOnlySequence(start.Segment, start.Index, end.Segment, end.Index);
}

TQbReadOnlySequence TQbReadOnlySequence::Slice(const TQbSequencePosition& start,
                                               const TQbSequencePosition& end) const {
  BoundsCheck(start.Index, start.Segment, end.Index, end.Segment);
  return TQbReadOnlySequence(start.Segment, start.Index, end.Segment, end.Index);
}

TQbReadOnlySequence TQbReadOnlySequence::Slice(const TQbSequencePosition& start) const {
  // The default position selects the whole sequence instead of raising an error.
  if (!start.Segment) return *this;
  BoundsCheck(start, true);
  return TQbReadOnlySequence(start.Segment, start.Index, FEndSegment, FEndIndex);
}

TQbReadOnlySequence TQbReadOnlySequence::Slice(int64_t start) const {
  if (start < 0) throw ArgumentException("Start");
  if (start == 0) return *this;
  const TQbSequencePosition begin = Seek(start);
  return TQbReadOnlySequence(begin.Segment, begin.Index, FEndSegment, FEndIndex);
}

TBytes TQbReadOnlySequence::ToArray() const {
  TBytes result(static_cast<size_t>(std::max<int64_t>(GetLength(), 0)));
  size_t at = 0;
  TQbSequencePosition walk = GetStartPos();
  TQbMemoryRef ref;
  while (TryGet(walk, ref)) {
    // The copy is capped by the room left in result, so it cannot write past the array sized from
    // GetLength.
    const size_t n = std::min(static_cast<size_t>(ref.Length), result.size() - at);
    if (n > 0) std::memcpy(result.data() + at, ref.Data(), n);
    at += n;
  }
  return result;
}

// ---------------------------------------------------------------- read-only stream

TQbReadOnlyStream::TQbReadOnlyStream(const TQbReadOnlySequence& sequence)
    : FSequence(sequence), FCurrent(sequence.GetStartPos()) {}

// Copies across segments until count bytes are read or the sequence ends, so a short result means
// the end was reached. A null buffer or a count of zero or less reads nothing.
int32_t TQbReadOnlyStream::Read(void* buffer, int32_t count) {
  if (!buffer) return 0;
  int32_t done = 0;
  uint8_t* dest = static_cast<uint8_t*>(buffer);
  while (done < count && FCurrent.Segment) {
    TQbSequencePosition next = FCurrent;
    TQbMemoryRef ref;
    // TryGet advances next and leaves FCurrent in place. If 4 of 10 bytes are taken, FCurrent
    // moves 4 bytes within its segment; if all 10 are taken, next is used.
    FSequence.TryGet(next, ref);
    const int32_t n = std::min(ref.Length, count - done);
    if (n > 0) std::memcpy(dest + done, ref.Data(), static_cast<size_t>(n));
    done += n;
    FPosition += n;
    // Stay in the segment when it still has bytes; else go on.
    FCurrent = n < ref.Length ? TQbSequencePosition{FCurrent.Segment, FCurrent.Index + n} : next;
    if (n < ref.Length) break;
  }
  return done;
}

int32_t TQbReadOnlyStream::Write(const void*, int32_t) { throw Exception("The stream is read-only"); }

void TQbReadOnlyStream::SetSize(int64_t) { throw Exception("The stream is read-only"); }

int64_t TQbReadOnlyStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (offset < 0) throw ArgumentException("Offset");
  // Asking for the current position succeeds even after the last byte was read, where the size
  // check below would raise.
  if (offset == 0 && origin == TSeekOrigin::soCurrent) return FPosition;
  const int64_t size = FSequence.GetLength();
  int64_t target = FPosition;
  switch (origin) {
    case TSeekOrigin::soBeginning: target = offset; break;
    case TSeekOrigin::soCurrent: target = FPosition + offset; break;
    // The offset counts backwards from the end: size 10 and offset 3 give position 7.
    case TSeekOrigin::soEnd: target = size - offset; break;
  }
  // A target equal to the size is refused too, so a successful seek leaves at least one byte to
  // read.
  if (target >= size) RaiseQbError(TQbErrorCode::sePositionMoreSize);
  if (target != FPosition) {
    // The walk restarts from the beginning of the sequence, which lets the stream move backwards
    // although segments link only forwards. FPosition and FCurrent must change together, as Read
    // advances both.
    FCurrent = FSequence.Seek(target);
    FPosition = target;
  }
  return target;
}

}  // namespace ombrix
