/*
 * Checks the pooled memory blocks and the views built over them, from the bottom up. Blocks rented
 * from a pool back the segments, linked segments form a sequence between two positions, and a
 * read-only stream reads that sequence. The chained tests fill segments with consecutive byte
 * values, so a byte's value is also its offset in the chain and expected results can be written as
 * ranges. The pool tests use pools of their own, while the chains rent from the pool that
 * MemoryPool() returns, whose count must be compared with an earlier reading.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/CLRClasses.h"
#include "security/crypto/QbErrors.h"
#include "security/tls/QbMemoryPool.h"

using namespace ombrix;

namespace {

TEST(MemoryPool, SizeClasses) {
  struct TCase {
    int32_t Request;
    int32_t Size;
    bool Kept;  // stored again on return
  };
  // A request is rounded up to the next class the pool keeps: 4097 gets 16384, not 8192. Above
  // 65536 there is no class, so 65537 gets a block of exactly that size, which is not stored on
  // return.
  const TCase cases[] = {{0, 4096, true},      {100, 4096, true},     {4096, 4096, true},
                         {4097, 16384, true},  {16385, 32768, true},  {65536, 65536, true},
                         {65537, 65537, false}, {70000, 70000, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Request);
    // A new pool for each case, so the stored count starts at zero and the block rented second can
    // only be the one just returned.
    TQbMemoryPool pool;
    const TQbMemoryPiece piece = pool.Rent(c.Request);
    ASSERT_NE(piece.Memory, nullptr);
    EXPECT_EQ(piece.Size, c.Size);
    piece.Memory[piece.Size - 1] = 1;  // the whole block is usable
    pool.Return(piece);
    EXPECT_EQ(pool.StoredCount(c.Size), c.Kept ? 1 : 0);
    if (c.Kept) {
      EXPECT_EQ(pool.Rent(c.Request).Memory, piece.Memory);  // reused
      pool.Return(piece);
    }
  }
  TQbMemoryPool pool;
  pool.Return(TQbMemoryPiece{});  // nothing for no memory
  EXPECT_EQ(pool.StoredCount(4096), 0);
}

TEST(MemoryPool, KeepsAtMost64BlocksPerClass) {
  TQbMemoryPool pool;
  std::vector<TQbMemoryPiece> pieces;
  // All 65 blocks are held at once before the first goes back. Returning each one straight away
  // would reuse a single block and never reach the limit.
  for (int i = 0; i < 65; ++i) pieces.push_back(pool.Rent(16384));
  for (const auto& p : pieces) pool.Return(p);
  EXPECT_EQ(pool.StoredCount(16384), 64);  // the 65th was freed
  EXPECT_EQ(pool.StoredCount(4096), 0);
}

TEST(MemoryRef, SlicesCopiesAndSearches) {
  uint8_t bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const TQbMemoryRef ref{bytes, 2, 6};  // 2..7
  // Positions count from the start of the view, not of the array: value 5 is at array index 5 and
  // the view starts at 2, so the result is 3.
  EXPECT_EQ(TQbMemoryRefHelper::PosOf(ref, 5), 3);
  EXPECT_EQ(TQbMemoryRefHelper::PosOf(ref, 9), -1);  // outside the view
  // Here 2 and 3 are a start and a count, and 5 is the value. The searched part holds 4, 5, 6, and
  // the result 1 is relative to that part, not to the view.
  EXPECT_EQ(TQbMemoryRefHelper::PosOf(ref, 2, 3, 5), 1);
  EXPECT_EQ(TQbMemoryRefHelper::PosOf(DefaultMemoryRef, 0), -1);
  const TQbMemoryRef s = TQbMemoryRefHelper::Slice(ref, 2, 3);
  EXPECT_EQ(s.Data()[0], 4);
  EXPECT_EQ(s.Length, 3);
  EXPECT_EQ(TQbMemoryRefHelper::Slice(ref, 6).Length, 0);
  struct TBad {
    int32_t Start, Count;
  };
  // A start equal to the length 6 gives an empty slice, but 7 is refused even with a count of 0.
  // The pair 2 and 5 fails because it would end at 7.
  for (const TBad b : {TBad{7, 0}, TBad{2, 5}, TBad{-1, 1}, TBad{0, -1}})
    EXPECT_THROW(TQbMemoryRefHelper::Slice(ref, b.Start, b.Count), ArgumentException) << b.Start << " " << b.Count;
  EXPECT_THROW(TQbMemoryRefHelper::Slice(ref, 7), ArgumentException);

  uint8_t out[4] = {};
  TQbMemoryRefHelper::CopyTo(TQbMemoryRefHelper::Slice(ref, 0, 4), TQbMemoryRef{out, 0, 4});
  EXPECT_EQ(out[3], 5);
  // Returns the exception's text, so the checks below tell which argument was rejected and not
  // just that something was thrown.
  const auto message = [](auto&& f) {
    try {
      f();
    } catch (const ArgumentException& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message([&] { TQbMemoryRefHelper::CopyTo(ref, TQbMemoryRef{out, 0, 4}); }), "Destination too short");
  EXPECT_EQ(message([&] { TQbMemoryRefHelper::CopyTo(DefaultMemoryRef, TQbMemoryRef{out, 0, 4}); }), "Memory");
  EXPECT_EQ(message([&] { TQbMemoryRefHelper::CopyTo(ref, 4, out, 3); }), "Offset");  // past the view
  // Offset 4 plus count 2 ends exactly at the view's length 6, so it is accepted; the first byte
  // copied is array index 2 + 4 = 6.
  TQbMemoryRefHelper::CopyTo(ref, 4, out, 2);
  EXPECT_EQ(out[0], 6);
}

// A chain of pooled segments holding the given lengths of consecutive
// bytes 0, 1, 2, ...
struct TChain {
  // Owns the segments, while the links between them are plain pointers. Positions and sequences
  // made from a chain must not outlive it.
  std::vector<std::unique_ptr<TQbBufferSegment>> Segments;
  explicit TChain(const std::vector<int32_t>& lengths) {
    uint8_t next = 0;
    for (const int32_t n : lengths) {
      auto s = std::make_unique<TQbBufferSegment>();
      s->SetMemoryOwner(MemoryPool()->Rent(n));
      // The rented block is larger than n, so the bytes can be written before the length is set.
      // The counter is one byte wide and would wrap after 255; the chains here hold at most 19
      // bytes.
      for (int32_t i = 0; i < n; ++i) s->AvailableMemory().Data()[i] = next++;
      s->SetLength(n);
      // The link uses the raw pointer, so it has to be made before the move below empties s.
      if (!Segments.empty()) Segments.back()->SetNext(s.get());
      Segments.push_back(std::move(s));
    }
  }
  TQbBufferSegment* operator[](size_t i) { return Segments[i].get(); }
};

// The end is exclusive: Range(2, 14) holds 2 to 13, twelve bytes.
std::vector<uint8_t> Range(int from, int to) {
  std::vector<uint8_t> v;
  for (int i = from; i < to; ++i) v.push_back(static_cast<uint8_t>(i));
  return v;
}

TEST(BufferSegment, ChainsAndStack) {
  TChain chain({5, 7, 3});
  EXPECT_EQ(chain[0]->RunningIndex(), 0);
  EXPECT_EQ(chain[1]->RunningIndex(), 5);
  EXPECT_EQ(chain[2]->RunningIndex(), 12);
  // The distance is the end's running index plus its offset, less the same for the start: (12 + 1)
  // - (0 + 2) = 11. The overload below takes the start as one absolute position, here 2.
  EXPECT_EQ(TQbBufferSegment::GetLength(chain[0], 2, chain[2], 1), 11);
  EXPECT_EQ(TQbBufferSegment::GetLength(2, chain[2], 1), 11);
  EXPECT_EQ(chain[0]->GetWritableCount(), 4096 - 5);
  EXPECT_THROW(chain[0]->SetLength(4097), ArgumentException);
  // Other chains may have left blocks in this pool, so only the difference is checked.
  const int32_t stored = MemoryPool()->StoredCount(4096);
  chain[2]->ResetMemory();  // the block goes back to the pool
  EXPECT_EQ(MemoryPool()->StoredCount(4096), stored + 1);
  EXPECT_EQ(chain[2]->AvailableMemory().Memory, nullptr);

  TQbBufferSegmentStack stack(1);
  EXPECT_EQ(stack.Capacity(), 4);
  TQbBufferSegment* popped;
  EXPECT_FALSE(stack.TryPop(popped));
  EXPECT_EQ(popped, nullptr);
  // The stack takes ownership of what is pushed. The fifth push exceeds the capacity of 4 and
  // doubles it; a popped segment belongs to the caller, who deletes it.
  for (int i = 0; i < 5; ++i) stack.Push(new TQbBufferSegment());
  EXPECT_EQ(stack.Capacity(), 8);
  ASSERT_TRUE(stack.TryPop(popped));
  delete popped;
  EXPECT_EQ(stack.Count(), 4);  // the rest is freed with the stack
}

TEST(ReadOnlySequence, WalksAndLengths) {
  TChain chain({5, 7, 3, 4});
  // The end index is exclusive, and the sequence stops inside the third segment although a fourth
  // is linked after it.
  const TQbReadOnlySequence seq(chain[0], 2, chain[2], 2);  // bytes 2 .. 13
  EXPECT_EQ(seq.GetLength(), 12);
  EXPECT_FALSE(seq.IsSingleSegment());
  EXPECT_EQ(seq.ToArray(), Range(2, 14));
  EXPECT_EQ(seq.GetFirstBuffer().Length, 3);
  std::vector<int32_t> pieces;
  TQbSequencePosition p = seq.GetStartPos();
  TQbMemoryRef ref;
  while (seq.TryGet(p, ref)) pieces.push_back(ref.Length);
  // TryGet moves the position on by itself: 5 - 2 = 3 bytes of the first segment, all 7 of the
  // second and 2 of the third. After the last piece the position has no segment.
  EXPECT_EQ(pieces, (std::vector<int32_t>{3, 7, 2}));
  EXPECT_EQ(p.Segment, nullptr);

  // One segment with start = end: empty, walked once with an empty piece.
  const TQbReadOnlySequence empty(chain[1], 4, chain[1], 4);
  EXPECT_TRUE(empty.IsEmpty());
  p = empty.GetStartPos();
  int rounds = 0;
  while (empty.TryGet(p, ref)) {
    ++rounds;
    EXPECT_EQ(ref.Length, 0);
  }
  EXPECT_EQ(rounds, 1);

  // The second segment holds bytes 5 to 11, so value 9 is at index 4. The index is relative to the
  // segment, not to the sequence.
  const TQbSequencePosition found = seq.PositionOf(9);
  EXPECT_EQ(found.Segment, chain[1]);
  EXPECT_EQ(found.Index, 4);
  EXPECT_EQ(seq.PositionOf(14).Segment, nullptr);  // after the end index
  EXPECT_EQ(seq.PositionOf(1).Segment, nullptr);   // before the start index
  EXPECT_THROW(TQbReadOnlySequence(nullptr, 0, chain[0], 0), ArgumentException);
  EXPECT_THROW(TQbReadOnlySequence(chain[0], -1, chain[0], 0), ArgumentException);
  // A chain that ends before the end segment.
  TChain other({2});
  EXPECT_THROW(TQbReadOnlySequence(chain[3], 0, other[0], 1).ToArray(), InvalidOperationException);
}

TEST(ReadOnlySequence, SeekAndSlice) {
  TChain chain({5, 7, 3, 4});
  const TQbReadOnlySequence seq(chain[0], 2, chain[2], 2);  // bytes 2 .. 13
  const TQbReadOnlySequence single(chain[1], 1, chain[1], 6);  // bytes 6 .. 10
  // Seeking inside one segment: exactly to the end works, one further not.
  EXPECT_EQ(single.Seek(5).Index, 6);
  EXPECT_THROW(single.Seek(6), ArgumentException);
  // The first segment has three bytes left from index 2, so offset 3 lands on index 0 of the
  // second. Offset 12, the very end, is still a valid position; 13 is not.
  EXPECT_EQ(seq.Seek(3).Segment, chain[1]);  // a segment's end is the next one's start
  EXPECT_EQ(seq.Seek(3).Index, 0);
  EXPECT_EQ(seq.Seek(12).Segment, chain[2]);
  EXPECT_THROW(seq.Seek(13), ArgumentException);
  EXPECT_THROW(seq.GetPosition(-1), ArgumentException);

  const TQbSequencePosition at5 = seq.GetPosition(5);  // byte 7
  const TQbSequencePosition at10 = seq.GetPosition(10);  // byte 12
  // Lies in the same chain but behind the sequence's end, so slices that use it must fail.
  const TQbSequencePosition outside{chain[3], 1};
  struct TCase {
    const char* Name;
    // The slice is made only when the case runs, inside the try block, so its exception is
    // compared with Error. A null Error means the slice must succeed.
    std::function<TQbReadOnlySequence()> Slice;
    std::vector<uint8_t> Bytes;
    const char* Error;
  };
  // The start is checked on its own before the count: 13 is past the length 12 and reports Start
  // even with count 0, while 4 + 9 = 13 has a valid start and reports Count.
  const TCase cases[] = {
      {"start, count", [&] { return seq.Slice(1, 4); }, Range(3, 7), nullptr},
      {"start, count to a segment's end", [&] { return seq.Slice(0, 3); }, Range(2, 5), nullptr},
      {"start, count: all", [&] { return seq.Slice(0, 12); }, Range(2, 14), nullptr},
      {"start, count: negative", [&] { return seq.Slice(-1, 2); }, {}, "Start, Count"},
      {"start, count: start too far", [&] { return seq.Slice(13, 0); }, {}, "Start"},
      {"start, count: count too far", [&] { return seq.Slice(4, 9); }, {}, "Count"},
      {"start, end", [&] { return seq.Slice(2, at10); }, Range(4, 12), nullptr},
      {"start, end: start after end", [&] { return seq.Slice(11, at10); }, {}, "Start"},
      {"start, end: end outside", [&] { return seq.Slice(0, outside); }, {}, "Position out of range"},
      {"start, end: negative start", [&] { return seq.Slice(-1, at10); }, {}, "Start"},
      {"position, count", [&] { return seq.Slice(at5, 5); }, Range(7, 12), nullptr},
      {"position, count: too many", [&] { return seq.Slice(at5, 8); }, {}, "Count"},
      {"position, count: negative", [&] { return seq.Slice(at5, -1); }, {}, "Count"},
      {"position, count: outside", [&] { return seq.Slice(outside, 1); }, {}, "Position out of range"},
      {"position, position", [&] { return seq.Slice(at5, at10); }, Range(7, 12), nullptr},
      {"position, position: reversed", [&] { return seq.Slice(at10, at5); }, {}, "Position out of range"},
      {"position", [&] { return seq.Slice(at10); }, Range(12, 14), nullptr},
      {"position: none means all", [&] { return seq.Slice(DefaultSequencePosition); }, Range(2, 14), nullptr},
      {"start", [&] { return seq.Slice(int64_t{4}); }, Range(6, 14), nullptr},
      {"start: negative", [&] { return seq.Slice(int64_t{-2}); }, {}, "Start"},
      {"single: start, count", [&] { return single.Slice(1, 3); }, Range(7, 10), nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      const TQbReadOnlySequence s = c.Slice();
      EXPECT_EQ(c.Error, nullptr);
      EXPECT_EQ(s.ToArray(), c.Bytes);
      EXPECT_EQ(s.GetLength(), static_cast<int64_t>(c.Bytes.size()));
    } catch (const ArgumentException& e) {
      // Must stop the test on null, since the text comparison below needs an expected message.
      ASSERT_NE(c.Error, nullptr) << e.what();
      EXPECT_STREQ(e.what(), c.Error);
    }
  }
}

TEST(ReadOnlyStream, ReadsAndSeeks) {
  TChain chain({5, 7, 3, 4});
  const TQbReadOnlySequence seq(chain[0], 2, chain[2], 2);  // more segments follow the end
  TQbReadOnlyStream stream(seq);
  EXPECT_EQ(stream.GetSize(), 12);
  uint8_t buf[20] = {};
  EXPECT_EQ(stream.Read(buf, 4), 4);
  EXPECT_EQ(stream.GetPosition(), 4);
  EXPECT_EQ(stream.Read(buf + 4, 16), 8);  // stops at the end index
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 12), Range(2, 14));
  EXPECT_EQ(stream.Read(buf, 1), 0);
  EXPECT_EQ(stream.GetPosition(), 12);

  struct TCase {
    int64_t Offset;
    TSeekOrigin Origin;
    int64_t Target;  // -1: sePositionMoreSize, -2: ArgumentException
  };
  // The cases share one stream and depend on their order: 4 from the current position gives 7
  // because the case before left it at 3. An offset from the end counts backwards, 12 - 1 = 11.
  // Seeking to 12 is refused, although reading can leave the position there.
  const TCase cases[] = {{3, TSeekOrigin::soBeginning, 3},  {4, TSeekOrigin::soCurrent, 7},
                         {1, TSeekOrigin::soEnd, 11},       {12, TSeekOrigin::soBeginning, -1},
                         {5, TSeekOrigin::soCurrent, -1},  {-1, TSeekOrigin::soBeginning, -2},
                         {0, TSeekOrigin::soBeginning, 0}};
  stream.SetPosition(0);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Offset);
    const int64_t before = stream.GetPosition();
    try {
      EXPECT_EQ(stream.Seek(c.Offset, c.Origin), c.Target);
      uint8_t b = 0;
      if (stream.Read(&b, 1) == 1) {
        // The sequence starts at byte 2, so the byte at position 3 is 5.
        EXPECT_EQ(b, c.Target + 2);
        // Undoes the one-byte read, so the next case that seeks from the current position starts
        // at this target.
        stream.Seek(c.Target, TSeekOrigin::soBeginning);
      }
    } catch (const EQbError& e) {
      EXPECT_EQ(c.Target, -1);
      EXPECT_EQ(e.ErrorCode(), TQbErrorCode::sePositionMoreSize);
      // A refused seek leaves the position where it was, which the following relative case relies
      // on.
      EXPECT_EQ(stream.GetPosition(), before);
    } catch (const ArgumentException&) {
      EXPECT_EQ(c.Target, -2);
    }
  }
  EXPECT_THROW(stream.Write(buf, 1), Exception);
}

}  // namespace
