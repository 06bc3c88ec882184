/*
 * Checks a receive buffer that stores a byte stream in fixed-size blocks: how blocks come and go,
 * waiting with a time-out, peeking, searching, draining into a stream and notifying a handler.
 * Test data comes from a position-based pattern, so a lost, repeated or misplaced byte shows up as
 * a wrong value. Most of the tests are single-threaded and table-driven or scripted in sequence;
 * one uses a second thread to block in a wait that the main thread then ends. Expected values
 * depend on earlier steps on the same buffer, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "runtime/CLRClasses.h"
#include "runtime/NXFunctionsTime.h"
#include "security/crypto/QbErrors.h"
#include "security/tls/QbReceiveBuffer.h"

using namespace ombrix;

namespace {

// The n-th byte of every test stream.
uint8_t Pattern(int64_t n) { return static_cast<uint8_t>(n % 251 + 1); }

// Starting at stream position from lets successive writes continue one sequence: Bytes(10, 2)
// gives 11 and 12. Values run from 1 to 251, so 0 never occurs as pattern data.
std::vector<uint8_t> Bytes(int64_t from, int32_t count) {
  std::vector<uint8_t> b(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) b[static_cast<size_t>(i)] = Pattern(from + i);
  return b;
}

// One step on a buffer: write n pattern bytes, read n (checked), or skip n
// (read into nothing); then the data length and block count expected.
struct TStep {
  char Op;  // 'w', 'r', 's'
  int32_t Count;
  // Not checked for writes, where the table holds 0.
  int32_t Answer;  // bytes a read answers
  int32_t Length;
  int32_t Blocks;
};

struct TBlockCase {
  const char* Name;
  int32_t BlockSize;
  std::vector<TStep> Steps;
};

// With 16-byte blocks, 50 bytes fill three blocks and put 2 in a fourth. Reading 33 frees two
// blocks and takes 1 byte of the third, leaving 15 + 2 = 17 bytes in 2 blocks. The last block
// stays when drained. It starts afresh if it had been filled, but a partly filled one keeps its
// write position: after 10 bytes in and out, the next 10 split into 6 and 4 and need a second
// block.
TEST(ReceiveBuffer, BlocksAreReusedAndFreed) {
  const TBlockCase cases[] = {
      {"one exact block, drained, is reused", 16, {{'w', 16, 0, 16, 1}, {'r', 16, 16, 0, 1}, {'w', 4, 0, 4, 1}}},
      {"a write across the block end adds a block", 16, {{'w', 20, 0, 20, 2}, {'r', 15, 15, 5, 2}}},
      {"draining the old block frees it", 16, {{'w', 20, 0, 20, 2}, {'r', 16, 16, 4, 1}, {'r', 4, 4, 0, 1}}},
      {"a read above the data answers the data", 8, {{'w', 5, 0, 5, 1}, {'r', 10, 5, 0, 1}}},
      {"skipping discards bytes", 8, {{'w', 10, 0, 10, 2}, {'s', 7, 7, 3, 2}, {'r', 3, 3, 0, 1}}},
      {"many blocks drain one by one", 16, {{'w', 50, 0, 50, 4}, {'r', 33, 33, 17, 2}, {'r', 17, 17, 0, 1}}},
      {"a half-read block takes the next write", 16, {{'w', 10, 0, 10, 1}, {'r', 10, 10, 0, 1}, {'w', 10, 0, 10, 2}}},
      {"nothing happens for a count of 0", 8, {{'w', 0, 0, 0, 1}, {'r', 0, 0, 0, 1}}},
  };
  for (const TBlockCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TReceiveBuffer buffer(c.BlockSize);
    // Stream positions that outlive the single step: written picks the next bytes to send, read
    // the next ones to expect.
    int64_t written = 0, read = 0;
    for (const TStep& s : c.Steps) {
      if (s.Op == 'w') {
        const auto data = Bytes(written, s.Count);
        buffer.Write(data.data(), 0, s.Count);
        written += s.Count;
      } else {
        // Reading goes to offset 1, so out[0] must keep its 0, a value the pattern cannot produce.
        std::vector<uint8_t> out(static_cast<size_t>(s.Count) + 2, 0);
        const int32_t got = buffer.Read(s.Op == 'r' ? out.data() : nullptr, 1, s.Count);
        // Must be fatal, because got bounds the loop that indexes out.
        ASSERT_EQ(got, s.Answer);
        if (s.Op == 'r') {
          for (int32_t i = 0; i < got; ++i) ASSERT_EQ(out[static_cast<size_t>(i) + 1], Pattern(read + i)) << i;
          EXPECT_EQ(out[0], 0);  // the offset was honoured
        }
        // Skipped bytes count too: after skipping 7, the next read must begin with Pattern(7).
        read += got;
      }
      EXPECT_EQ(buffer.GetDataLength(), s.Length);
      EXPECT_EQ(buffer.BlockCount(), s.Blocks);
    }
  }
}

TEST(ReceiveBuffer, WaitForDataAnswers) {
  struct TCase {
    const char* Name;
    int32_t Buffered;
    int32_t Count;
    bool Closed;
    uint32_t TimeoutMs;
    bool Expected;
  };
  const TCase cases[] = {
      {"no time-out answers at once", 0, 1, false, 0, false},
      {"enough data, no time-out", 5, 5, false, 0, true},
      {"enough data, with a time-out", 5, 4, false, 10000, true},
      {"closed without enough data: at once", 3, 5, true, INFINITE, false},
      {"closed with enough data", 5, 5, true, INFINITE, true},
      {"open without data: the time-out elapses", 2, 3, false, 60, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TReceiveBuffer buffer(4);
    const auto data = Bytes(0, c.Buffered);
    buffer.Write(data.data(), 0, c.Buffered);
    if (c.Closed) buffer.CloseBuffer();
    const uint64_t start = GetTickCount64();
    EXPECT_EQ(buffer.WaitForData(c.Count, c.TimeoutMs), c.Expected);
    const uint64_t took = GetTickCount64() - start;
    // Only an open buffer short of data has to use up its time-out; a closed one answers false
    // immediately, even with INFINITE.
    if (!c.Expected && !c.Closed && c.TimeoutMs > 0) {
      // The 2 ms allowance absorbs the coarse steps of the tick counter, so 58 measured ticks pass
      // for a 60 ms time-out.
      EXPECT_GE(took + 2, c.TimeoutMs);
    }
    // The limit lies below the 10000 ms time-out in the table, so waiting that one out despite
    // having enough data would fail here.
    EXPECT_LT(took, 5000u);
  }
}

TEST(ReceiveBuffer, WaitEndsOnCloseAndOnData) {
  for (const bool close : {true, false}) {
    TReceiveBuffer buffer(8);
    // -1 means the waiter has not answered yet; 0 and 1 stand for false and true.
    std::atomic<int> answer{-1};
    std::thread waiter([&] { answer = buffer.WaitForData(10, INFINITE) ? 1 : 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(answer.load(), -1);
    if (close) {
      buffer.CloseBuffer();
    } else {
      const auto data = Bytes(0, 10);
      // Six bytes leave the waiter short of its 10; the next four complete the count and also
      // cross the 8-byte block end.
      buffer.Write(data.data(), 0, 6);
      buffer.Write(data.data(), 6, 4);
    }
    // Joining comes before the final check so that the answer is stored, and before buffer and
    // answer, which the thread holds by reference, go out of scope.
    waiter.join();
    EXPECT_EQ(answer.load(), close ? 0 : 1);
    EXPECT_TRUE(buffer.Closed() == close);
  }
}

TEST(ReceiveBuffer, PeekAndSearch) {
  TReceiveBuffer buffer(8);
  auto data = Bytes(0, 20);
  // The other bytes are 1 to 20, so 0xAA matches at these two places only. Once 2 bytes are
  // skipped, they sit at indexes 1 and 10.
  data[3] = 0xAA;
  data[12] = 0xAA;
  buffer.Write(data.data(), 0, 20);
  buffer.Read(nullptr, 0, 2);  // read position 2 in the oldest block
  for (int32_t i = 0; i < 18; ++i) EXPECT_EQ(buffer.GetByte(i), data[static_cast<size_t>(i) + 2]) << i;
  // With 18 bytes left, valid indexes are 0 to 17, so 18 is the first one past the end.
  for (const int32_t bad : {18, -1, 100}) {
    try {
      buffer.GetByte(bad);
      ADD_FAILURE() << bad;
    } catch (const EQbError& e) {
      EXPECT_EQ(e.ErrorCode(), TQbErrorCode::seNotEnoughData);
    }
  }
  struct TCase {
    uint8_t Value;
    int32_t Index;
    int32_t Expected;
  };
  const TCase cases[] = {
      {0xAA, 0, 1},    // in the read block
      {0xAA, 2, 10},   // in the next block
      {0xAA, 11, -1},  // after the last match
      {data[19], 0, 17},
      {0x00, 0, -1},   // the zeros after the write position are not data
      {0xAA, 40, -1},  // beyond the last block
      {0xAA, -1, -1},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(buffer.SearchFromIndex(c.Value, c.Index), c.Expected) << int(c.Value) << " " << c.Index;
}

TEST(ReceiveBuffer, ReadIntoStream) {
  TReceiveBuffer buffer(8);
  TBytesStream empty;
  EXPECT_EQ(buffer.Read(empty), 0);
  EXPECT_EQ(empty.GetSize(), 0);
  const auto data = Bytes(0, 21);
  buffer.Write(data.data(), 0, 21);
  buffer.Read(nullptr, 0, 3);
  TBytesStream out;
  // Draining takes what is left across three blocks, 21 - 3 = 18 bytes, and keeps one empty block.
  EXPECT_EQ(buffer.Read(out), 18);
  EXPECT_EQ(out.Bytes(), std::vector<uint8_t>(data.begin() + 3, data.end()));
  EXPECT_EQ(buffer.GetDataLength(), 0);
  EXPECT_EQ(buffer.BlockCount(), 1);
}

TEST(ReceiveBuffer, DataArrivedHandler) {
  TReceiveBuffer buffer(4);
  std::vector<int32_t> seen;
  // The handler calls back into the buffer, so Write has to permit GetDataLength while it is
  // notifying.
  buffer.SetOnReceiveData([&](TReceiveBuffer* sender) { seen.push_back(sender->GetDataLength()); });
  const auto data = Bytes(0, 10);
  buffer.Write(data.data(), 0, 0);
  EXPECT_TRUE(seen.empty());
  buffer.Write(data.data(), 0, 10);  // one call after the whole write
  buffer.Write(data.data(), 0, 1);
  EXPECT_EQ(seen, (std::vector<int32_t>{10, 11}));
  // A failing handler reaches the producer; the bytes stay buffered.
  buffer.SetOnReceiveData([](TReceiveBuffer*) { throw Exception("handler failed"); });
  EXPECT_THROW(buffer.Write(data.data(), 0, 3), Exception);
  // The 3 bytes were stored before the handler threw: 11 + 3 = 14.
  EXPECT_EQ(buffer.GetDataLength(), 14);
  // Clearing the handler is needed here, or the next write would throw again.
  buffer.SetOnReceiveData(nullptr);
  buffer.Write(data.data(), 0, 1);
  EXPECT_EQ(buffer.GetDataLength(), 15);
  EXPECT_THROW(TReceiveBuffer(0), ArgumentException);
  // A null source with a non-zero count is rejected before the length changes, so it remains 15.
  EXPECT_THROW(buffer.Write(nullptr, 0, 1), ArgumentException);
  EXPECT_EQ(buffer.GetDataLength(), 15);
}

}  // namespace
