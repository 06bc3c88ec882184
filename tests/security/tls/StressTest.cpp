// One producer and one consumer thread with random chunk sizes and pauses,
// bounded in bytes and time; run under ThreadSanitizer by the test command.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "TlsTestUtil.h"
#include "security/tls/QbAsyncEvents.h"
#include "security/tls/QbPipe.h"
#include "security/tls/QbReceiveBuffer.h"

using namespace ombrix;
using namespace ombrix::test;

namespace {

// Sends a known byte sequence through the receive buffer and the pipe from a producer thread to
// the test's own thread, which compares what arrives with the value its stream position calls for.
// A lost, repeated or reordered byte thus shows as a mismatch or a wrong total. Producers stop at
// the total or at the time limit and then close their side, which lets the reading loop end. The
// last test has three threads queue and dispose events on shared targets. Seeds are fixed, so each
// generator yields the same numbers in every run while the thread timing varies.
constexpr uint64_t kTimeLimitMs = 60000;

// The division breaks the period of 256 that n * 7 alone would have: Pattern(0) is 0 but
// Pattern(256) is 1793 & 0xFF = 1, so data shifted by 256 bytes is noticed.
uint8_t Pattern(int64_t n) { return static_cast<uint8_t>((n * 7 + n / 253) & 0xFF); }

// Now and then a short pause, so that both sides find the other one both
// ahead and behind.
void MaybePause(std::mt19937& rng) {
  if (rng() % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 300));
}

TEST(TlsStress, ReceiveBufferOneProducerOneConsumer) {
  constexpr int64_t kTotal = 3 * 1024 * 1024;
  TReceiveBuffer buffer(16384);
  std::atomic<int64_t> notified{0};
  buffer.SetOnReceiveData([&](TReceiveBuffer*) { ++notified; });
  const uint64_t start = GetTickCount64();
  std::thread producer([&] {
    std::mt19937 rng(1);
    std::vector<uint8_t> chunk(40000);
    int64_t sent = 0;
    while (sent < kTotal && GetTickCount64() - start < kTimeLimitMs) {
      // Draws 1 to 40000 bytes and cuts the last chunk to what is left, so that sent ends exactly
      // on kTotal.
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(1 + rng() % chunk.size(), kTotal - sent));
      for (int32_t i = 0; i < n; ++i) chunk[static_cast<size_t>(i)] = Pattern(sent + i);
      buffer.Write(chunk.data(), 0, n);
      sent += n;
      MaybePause(rng);
    }
    buffer.CloseBuffer();
  });
  std::mt19937 rng(2);
  std::vector<uint8_t> out(50000);
  int64_t received = 0;
  bool ok = true;
  while (ok && received < kTotal) {
    const int32_t want = static_cast<int32_t>(1 + rng() % out.size());
    // Never waits for more than the stream still owes; otherwise the last wait could ask for bytes
    // that are not coming. A failed wait is tolerated only when the buffer is closed and still
    // holds a rest to read.
    if (!buffer.WaitForData(std::min<int64_t>(want, kTotal - received), 10000)) {
      ok = buffer.Closed() && buffer.GetDataLength() > 0;
      if (!ok) break;
    }
    // Index 1 needs two bytes. Only this thread takes bytes out, so the length seen here cannot
    // shrink before the peek.
    if (rng() % 8 == 0 && buffer.GetDataLength() > 1) {
      // Peeking and searching while the producer appends.
      ASSERT_EQ(buffer.GetByte(1), Pattern(received + 1));
      const int32_t at = buffer.SearchFromIndex(Pattern(received + 1), 1);
      ASSERT_GE(at, 1);
    }
    const int32_t got = buffer.Read(out.data(), 0, want);
    for (int32_t i = 0; i < got; ++i) {
      if (out[static_cast<size_t>(i)] != Pattern(received + i)) {
        ADD_FAILURE() << "byte " << received + i;
        ok = false;
        break;
      }
    }
    received += got;
    MaybePause(rng);
  }
  producer.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(received, kTotal);
  EXPECT_GT(notified.load(), 0);
  EXPECT_EQ(buffer.GetDataLength(), 0);
  // Once drained, the buffer is down to one block, however many it held on the way.
  EXPECT_EQ(buffer.BlockCount(), 1);
}

// Runs one transfer through a pipe. The writer mixes whole writes with filling the pipe's own
// memory, and the reader consumes random parts, so unconsumed bytes are delivered and checked
// again.
void RunPipe(const TQbPipeOptions& options, int64_t total, unsigned seed) {
  TQbPipe pipe(options);
  const uint64_t start = GetTickCount64();
  std::thread producer([&] {
    std::mt19937 rng(seed);
    std::vector<uint8_t> source(30000);
    int64_t sent = 0;
    while (sent < total && GetTickCount64() - start < kTimeLimitMs) {
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(1 + rng() % source.size(), total - sent));
      if (rng() % 3 == 0) {
        for (int32_t i = 0; i < n; ++i) source[static_cast<size_t>(i)] = Pattern(sent + i);
        pipe.Writer().Write(TQbMemoryRef{source.data(), 0, n}, 20000);
      } else {
        const TQbMemoryRef m = pipe.Writer().GetMemory(static_cast<int32_t>(rng() % 9000));
        // The memory handed out may be shorter or longer than the chunk, so only k bytes are
        // filled, advanced and added to sent; the rest of n is dropped and drawn anew.
        const int32_t k = std::min(n, m.Length);
        for (int32_t i = 0; i < k; ++i) m.Data()[i] = Pattern(sent + i);
        pipe.Writer().Advance(k);
        pipe.Writer().Flush(20000);
        sent += k;
        MaybePause(rng);
        continue;
      }
      sent += n;
      MaybePause(rng);
    }
    // Reached after the time limit too: the reader then sees completion and the comparison of
    // consumed with total fails, instead of the test hanging.
    pipe.Writer().Complete();
  });
  // Each thread has its own generator, as sharing one would be a data race.
  std::mt19937 rng(seed + 1);
  int64_t consumed = 0;
  bool ok = true;
  for (;;) {
    const TQbReadResult result = pipe.Reader().Read(20000);
    // Without a buffer there is nothing to check. Unless the pipe is completed, the read is still
    // ended with AdvanceTo before the next one starts.
    if (!result.Buffer) {
      if (result.IsCompleted) break;
      pipe.Reader().AdvanceTo(DefaultSequencePosition);
      continue;
    }
    const TQbReadOnlySequence& seq = *result.Buffer;
    // Check what arrived, consume a random part of it and look at all.
    int64_t at = consumed;
    TQbSequencePosition walk = seq.GetStartPos();
    TQbMemoryRef piece;
    while (ok && seq.TryGet(walk, piece)) {
      for (int32_t i = 0; i < piece.Length; ++i) {
        if (piece.Data()[i] != Pattern(at + i)) {
          ADD_FAILURE() << "byte " << at + i;
          ok = false;
          break;
        }
      }
      at += piece.Length;
    }
    const int64_t length = seq.GetLength();
    // The modulus is length + 1, so a take of 0 and one of the whole length are both possible.
    // After completion everything is taken, which is what ends the loop.
    const int64_t take = (result.IsCompleted || rng() % 2 == 0) ? length : static_cast<int64_t>(rng() % (length + 1));
    // The first position is how far bytes are consumed, the second how far they were looked at.
    // The next read begins at the first, so consumed grows by take and not by length.
    pipe.Reader().AdvanceTo(seq.GetPosition(take), seq.GetEndPos());
    consumed += take;
    if (!ok || (result.IsCompleted && take == length)) break;
    MaybePause(rng);
  }
  producer.join();
  pipe.Reader().Complete();
  EXPECT_TRUE(ok);
  EXPECT_EQ(consumed, total);
}

TEST(TlsStress, PipeWithBackPressure) {
  // Small segments so that the writer pauses and resumes often.
  TQbPipeOptions options;
  options.MinimumSegmentSize = 1024;
  RunPipe(options, 3 * 1024 * 1024, 3);
}

TEST(TlsStress, PipeWithoutBackPressure) {
  // The record layer's configuration: minimum 4096, no thresholds.
  TQbPipeOptions options;
  options.PauseWriterThreshold = 0;
  options.ResumeWriterThreshold = 0;
  RunPipe(options, 2 * 1024 * 1024, 5);
}

TEST(TlsStress, EventQueueFromSeveralThreads) {
  CheckIfAsyncEventProcessorStarted();
  struct TTarget {
    // Atomic because deliveries may run on different threads: thread 0 below also processes events
    // itself.
    std::atomic<int> Calls{0};
    void Hit() { ++Calls; }
  };
  // Sized once and never resized, so the target addresses held by queued methods stay valid.
  std::vector<TTarget> targets(16);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(t + 10);
      for (int i = 0; i < 3000 && !stop; ++i) {
        TTarget& target = targets[rng() % targets.size()];
        const TMethod m = TMethod::Of<&TTarget::Hit>(&target);
        if (rng() % 4 == 0) DisposeAsyncEvent(m);
        else HandleEventAsync(m);
        if (t == 0 && rng() % 64 == 0) ProcessAsyncEvents();
        MaybePause(rng);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_TRUE(WaitUntil([] { return AsyncEventQueueCount() == 0; }));
  // Every target is disposed before it goes: no delivery may run on it later.
  for (TTarget& target : targets) DisposeAsyncEvent(TMethod::Of<&TTarget::Hit>(&target));
  int total = 0;
  for (TTarget& target : targets) total += target.Calls;
  // Disposals drop an unpredictable share of the 9000 rounds' events, so no exact count can be
  // expected.
  EXPECT_GT(total, 0);
}

}  // namespace
