/*
 * Exercises an in-memory pipe: the writer half hands out memory and commits it on a flush, the
 * reader half gets the committed bytes as a sequence of segments and gives them back with
 * AdvanceTo. Test bytes come from Pattern, laid down by Put at a running stream offset, so both
 * content and order can be checked after a read. ErrorOf turns a thrown Exception into its text,
 * which is how many of the refusals are compared. A read that succeeds has to be closed by
 * AdvanceTo before the next one, and a timeout of 0 is used where a call must not wait.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "TlsTestUtil.h"
#include "security/tls/QbPipe.h"

using namespace ombrix;
using namespace ombrix::test;

namespace {

// Values run from 1 to 253 and then repeat, so memory left at zero cannot pass for written bytes.
// The period does not divide a power of two, so a block shifted by 4096 shows up: Pattern(0) is 1
// but Pattern(4096) is 4096 % 253 + 1 = 49.
uint8_t Pattern(int64_t n) { return static_cast<uint8_t>(n % 253 + 1); }

// Writes count pattern bytes starting at stream offset from through
// GetMemory/Advance, without flushing.
void Put(TQbPipeWriter& writer, int64_t from, int32_t count) {
  // One GetMemory call may offer less than is left, so the loop takes the smaller of the two and
  // asks again. It ends only because each block holds at least one byte.
  while (count > 0) {
    const TQbMemoryRef m = writer.GetMemory(0);
    const int32_t n = std::min(count, m.Length);
    for (int32_t i = 0; i < n; ++i) m.Data()[i] = Pattern(from + i);
    writer.Advance(n);
    from += n;
    count -= n;
  }
}

// Catches Exception and what derives from it; anything else escapes and fails the test. The fixed
// text for a quiet return makes a missing refusal readable in the comparison.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "no error";
}

TEST(Pipe, BackPressurePausesAndResumesTheWriter) {
  TQbPipe pipe;  // minimum 4096: pause at 262144, resume below 65536
  EXPECT_EQ(pipe.PauseWriterThreshold(), 262144);
  EXPECT_EQ(pipe.ResumeWriterThreshold(), 65536);
  TQbPipeWriter& w = pipe.Writer();
  TQbPipeReader& r = pipe.Reader();
  Put(w, 0, 262143);
  EXPECT_FALSE(w.Flush(0).IsCanceled);  // below the threshold: no wait
  Put(w, 262143, 1);
  // The timeout ends the wait, not the flush: all 262144 bytes are committed and can be read
  // below, while the flush itself stays pending and GetResult keeps refusing.
  EXPECT_EQ(ErrorOf([&] { w.Flush(20); }), "The writing timed out after 20 milliseconds");
  EXPECT_EQ(ErrorOf([&] { w.GetResult(); }), "Can not GetResult unless awaiter is completed");
  // Each step examines up to an offset of the committed bytes; the writer
  // is released only when the unconsumed bytes fall below 65536.
  struct TStep {
    int64_t ExaminedTo;
    bool Released;
  };
  // Bytes left after each step are 162144, 65536 and 65535. The middle one sits exactly on the
  // resume threshold and must not release the writer, which pins the comparison as strictly below.
  const TStep steps[] = {{100000, false}, {196608, false}, {196609, true}};
  int64_t consumed = 0;
  for (const TStep& s : steps) {
    SCOPED_TRACE(s.ExaminedTo);
    TQbReadResult result;
    ASSERT_TRUE(r.TryRead(result));
    ASSERT_TRUE(result.Buffer);
    // Positions count from the start of the current buffer, which begins at the first unconsumed
    // byte. The second step therefore asks for 196608 - 100000 = 96608.
    const TQbSequencePosition at = result.Buffer->GetPosition(s.ExaminedTo - consumed);
    r.AdvanceTo(at);
    consumed = s.ExaminedTo;
    EXPECT_EQ(pipe.UnconsumedBytes(), 262144 - consumed);
    if (s.Released) {
      EXPECT_FALSE(w.GetResult().IsCompleted);
    } else {
      EXPECT_EQ(ErrorOf([&] { w.GetResult(); }), "Can not GetResult unless awaiter is completed");
    }
  }
}

TEST(Pipe, WithoutThresholdsTheWriterNeverWaits) {
  TQbPipeOptions options;
  options.PauseWriterThreshold = 0;
  options.ResumeWriterThreshold = 0;
  TQbPipe pipe(options);
  // The loop commits 1048576 bytes without a single read, four times the default pause threshold.
  // If a flush had to wait, its zero timeout would throw and fail the test.
  for (int i = 0; i < 64; ++i) {
    Put(pipe.Writer(), i * 16384, 16384);
    pipe.Writer().Flush(0);
  }
  EXPECT_EQ(pipe.UnconsumedBytes(), 64 * 16384);
}

TEST(Pipe, ReadsAfterTheWriterCompleted) {
  TQbPipe pipe;
  pipe.Writer().Complete();
  TQbReadResult result = pipe.Reader().Read(0);
  EXPECT_TRUE(result.IsCompleted);
  EXPECT_FALSE(result.Buffer);
  // Even a read that brought no buffer is open until AdvanceTo closes it. There is no sequence to
  // take a position from, hence the default one.
  pipe.Reader().AdvanceTo(DefaultSequencePosition);
  pipe.Reader().Complete();
  // Both sides completed: only Reset makes it usable again.
  pipe.Reset();
  Put(pipe.Writer(), 0, 10);
  pipe.Writer().Flush();
  result = pipe.Reader().Read(0);
  ASSERT_TRUE(result.Buffer);
  EXPECT_EQ(result.Buffer->GetLength(), 10);
}

TEST(Pipe, ExaminedAndConsumedPositions) {
  TQbPipe pipe;
  Put(pipe.Writer(), 0, 100);
  pipe.Writer().Flush();
  TQbReadResult result = pipe.Reader().Read(0);
  // A copy, because result is overwritten by the next read while positions of this sequence are
  // still needed.
  const TQbReadOnlySequence buffer = *result.Buffer;
  // The refused call leaves the read open, which the next line proves: a second Read is turned
  // away as already in progress.
  EXPECT_EQ(ErrorOf([&] { pipe.Reader().AdvanceTo(buffer.GetPosition(50), buffer.GetPosition(40)); }),
            "The examined position must be greater than or equal to the consumed position");
  EXPECT_EQ(ErrorOf([&] { pipe.Reader().Read(0); }), "Reading is already in progress");
  // Consumed part, examined short of the end: the next read answers at once
  // with the rest.
  pipe.Reader().AdvanceTo(buffer.GetPosition(30), buffer.GetPosition(60));
  ASSERT_TRUE(pipe.Reader().TryRead(result));
  EXPECT_EQ(result.Buffer->GetLength(), 70);
  EXPECT_EQ(result.Buffer->ToArray()[0], Pattern(30));
  // This buffer starts at stream offset 30, so its position 10 is offset 40, behind the 60 already
  // examined. The read stays open again, and the following AdvanceTo closes it.
  EXPECT_EQ(ErrorOf([&] { pipe.Reader().AdvanceTo(result.Buffer->GetStartPos(), result.Buffer->GetPosition(10)); }),
            "The examined position cannot be less than the previously examined position");
  pipe.Reader().AdvanceTo(result.Buffer->GetEndPos());
  // Everything examined: the next read must wait.
  EXPECT_FALSE(pipe.Reader().TryRead(result));
  // A read that timed out was never opened, so the AdvanceTo after it has nothing to complete.
  EXPECT_EQ(ErrorOf([&] { pipe.Reader().Read(10); }), "The reading timed out after 10 milliseconds");
  EXPECT_EQ(ErrorOf([&] { pipe.Reader().AdvanceTo(DefaultSequencePosition); }), "No reading operation to complete");
}

TEST(Pipe, CancelingAPendingRead) {
  TQbPipe pipe;
  // No read is waiting yet, so the request is remembered and answers the next Read at once, where
  // an empty pipe would otherwise time out.
  pipe.Reader().CancelPendingRead();
  TQbReadResult result = pipe.Reader().Read(0);
  EXPECT_TRUE(result.IsCanceled);
  pipe.Reader().AdvanceTo(DefaultSequencePosition);
  TQbReadResult again;
  EXPECT_FALSE(pipe.Reader().TryRead(again));  // canceled once only
  // A token canceled by another thread ends a waiting read.
  TQbCancellationToken token;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    token.Cancel();
  });
  // With an infinite timeout and no writer activity only the token can end this wait; if it did
  // not wake the reader, the test would hang.
  EXPECT_THROW(pipe.Reader().Read(INFINITE, &token), OperationCanceledException);
  // The thread refers to the local token and must be joined before both are destroyed; destroying
  // a joinable std::thread terminates the process.
  canceller.join();
  // A canceled flush is answered once.
  Put(pipe.Writer(), 0, 10);
  pipe.Writer().CancelPendingFlush();
  EXPECT_TRUE(pipe.Writer().Flush(0).IsCanceled);
  EXPECT_FALSE(pipe.Writer().Flush(0).IsCanceled);
}

TEST(Pipe, WriteSpillsIntoNewSegments) {
  TQbPipe pipe;
  Put(pipe.Writer(), 0, 4000);  // advanced before the Write call
  std::vector<uint8_t> source(10000);
  for (size_t i = 0; i < source.size(); ++i) source[i] = Pattern(4000 + static_cast<int64_t>(i));
  // Write commits as well: the read below gets the 4000 bytes advanced earlier together with these
  // 10000, in order, though nobody calls Flush.
  pipe.Writer().Write(TQbMemoryRef{source.data(), 0, 10000});
  TQbReadResult result = pipe.Reader().Read(0);
  const TBytes all = result.Buffer->ToArray();
  ASSERT_EQ(all.size(), 14000u);
  for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], Pattern(static_cast<int64_t>(i))) << i;
  EXPECT_FALSE(result.Buffer->IsSingleSegment());
  // Taken while the read is still open, since the segments go back to the spare list only when
  // AdvanceTo passes over them.
  const int32_t spare = pipe.SpareSegmentCount();
  pipe.Reader().AdvanceTo(result.Buffer->GetEndPos());
  EXPECT_GT(pipe.SpareSegmentCount(), spare);  // drained segments are kept for reuse
}

TEST(Pipe, CompletionWithAnError) {
  TQbPipe pipe;
  std::vector<std::string> seen;
  // The pointer is null when the completion carried no error, so the callback has to test it
  // before use.
  pipe.Reader().SetOnWriterCompleted([&](const Exception* e) { seen.push_back(e ? e->what() : "none"); });
  Put(pipe.Writer(), 0, 5);
  const Exception failure("stream broke");
  pipe.Writer().Complete(&failure);
  EXPECT_EQ(seen, std::vector<std::string>{"stream broke"});
  // The error reaches the reader once; the committed bytes stay readable.
  EXPECT_EQ(ErrorOf([&] { pipe.Reader().Read(0); }), "stream broke");
  TQbReadResult result = pipe.Reader().Read(0);
  EXPECT_TRUE(result.IsCompleted);
  EXPECT_EQ(result.Buffer->GetLength(), 5);
  pipe.Reader().AdvanceTo(result.Buffer->GetEndPos());
  EXPECT_EQ(ErrorOf([&] { pipe.Writer().GetMemory(0); }), "Writing is not allowed after writer was completed");
  // A callback set after completion runs at once, with no exception.
  pipe.Reader().SetOnWriterCompleted([&](const Exception* e) { seen.push_back(e ? e->what() : "none"); });
  EXPECT_EQ(seen.back(), "none");
  EXPECT_EQ(ErrorOf([&] { pipe.Reader().SetOnWriterCompleted(nullptr); }), "Event");

  TQbPipe other;
  const Exception gone("reader gone");
  other.Reader().Complete(&gone);
  Put(other.Writer(), 0, 5);
  EXPECT_EQ(ErrorOf([&] { other.Writer().Flush(0); }), "reader gone");
  // Like the reader's side above, the error is thrown once; later flushes merely report that the
  // reader has completed.
  EXPECT_TRUE(other.Writer().Flush(0).IsCompleted);
  EXPECT_EQ(ErrorOf([&] { other.Reader().Read(0); }), "Reading is not allowed after reader was completed");
}

TEST(Pipe, MisuseIsRefused) {
  TQbPipe pipe;
  struct TCase {
    const char* Name;
    std::function<void()> Call;
    const char* Error;
  };
  // One pipe serves all rows in turn, so a refused call must leave it open and without a pending
  // read, or the rows after it would fail with another message.
  const TCase cases[] = {
      {"negative hint", [&] { pipe.Writer().GetMemory(-1); }, "SizeHint"},
      {"advance past the memory", [&] { pipe.Writer().Advance(pipe.Writer().GetMemory(0).Length + 1); }, "Count"},
      {"advance without a read", [&] { pipe.Reader().AdvanceTo(DefaultSequencePosition); }, "No reading operation to complete"},
      {"reset while open", [&] { pipe.Reset(); }, "Both reader and writer has to be completed to be able to reset the pipe"},
      {"result of a waiting read", [&] { pipe.Reader().GetResult(); }, "Can not GetResult unless awaiter is completed"},
      {"no completion callback", [&] { pipe.Writer().SetOnReaderCompleted(nullptr); }, "Event"},
      {"stream without writer", [] { TQbPipeWriterStream s(nullptr); }, "PipeWriter"},
  };
  for (const TCase& c : cases) EXPECT_EQ(ErrorOf(c.Call), c.Error) << c.Name;
}

TEST(Pipe, ResumedCallbacks) {
  TQbPipe pipe;
  int reads = 0, flushes = 0;
  pipe.Reader().SetOnReadResumed([&] { ++reads; });  // the reader waits: stored
  EXPECT_EQ(reads, 0);
  Put(pipe.Writer(), 0, 3);
  pipe.Writer().Flush();
  EXPECT_EQ(reads, 1);
  pipe.Writer().SetOnFlushResumed([&] { ++flushes; });  // the writer is free: at once
  EXPECT_EQ(flushes, 1);
}

TEST(Pipe, WriterStreamAndDuplexPair) {
  TQbDuplexPipePair pair = TQbDuplexPipe::CreateConnectionPair();
  // The stream works on a plain pointer into the pair, which is declared first and so outlives it.
  // What goes into First's output comes out of Second's input.
  TQbPipeWriterStream stream(&pair.First->Output());
  std::vector<uint8_t> data(9000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = Pattern(static_cast<int64_t>(i));
  EXPECT_EQ(stream.Write(data.data(), 9000), 9000);
  EXPECT_THROW(stream.Read(data.data(), 1), Exception);
  TQbReadResult result;
  EXPECT_FALSE(pair.Second->Input().TryRead(result));  // the stream never flushes
  pair.First->Output().Flush();
  ASSERT_TRUE(pair.Second->Input().TryRead(result));
  EXPECT_EQ(result.Buffer->ToArray(), data);
  pair.Second->Input().AdvanceTo(result.Buffer->GetEndPos());
  EXPECT_FALSE(pair.First->Input().TryRead(result));  // the other direction is empty
}

}  // namespace
