// The in-memory record list at scale: fills a list with one million small
// records (an integer, a short heap string and a double), walks it forward
// and backward, and positions by record number and by bookmark. Prints
// records per second for each step and the memory the list takes per record.
//   build/bench/bench_runtime_list [records]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/MemDataStore.h"
#include "runtime/NXModules.h"

using namespace ombrix;

namespace {

using Clock = std::chrono::steady_clock;

// The smallest concrete record store for the measurement: it supplies three fields and an open
// step, and main appends the rows itself.
class TBenchData : public TMemData {
public:
  // Called here, while this class's overrides are still in force; in the base destructor virtual
  // calls would no longer reach them.
  ~TBenchData() override { DestroyData(); }

  // Heap bytes of the item blocks and the string heap.
  size_t MemoryInUse() const {
    // Follows the chain of blocks and adds, for each, its header and its items at record size plus
    // item header. Only block memory is summed; main adds a fixed estimate for the string values.
    size_t bytes = 0;
    const size_t slot = static_cast<size_t>(BlockMan().RecordSize) + ItemHeaderSize;
    for (PBlockHeader b = BlockMan().FirstBlock; b; b = BlockNext(b))
      bytes += BlockHeaderSize + slot * BlockItemCount(b);
    return bytes;
  }

protected:
  void CreateFieldDescs() override {
    struct Spec {
      const char* Name;
      uint16_t DataType;
      uint16_t Length;
    };
    for (const Spec& s : {Spec{"ID", dtInt32, 0}, Spec{"NAME", dtExtAStr, 20}, Spec{"PRICE", dtFloat, 0}}) {
      auto f = CreateFieldDesc();
      f->Name = s.Name;
      f->SetDataType(s.DataType);
      f->Length = s.Length;
      f->Size = GetBufferSize(s.DataType, s.Length);
      // Count() is read before the field is added, so the numbers run 1, 2, 3. It has to come
      // before Add, which takes f over by move.
      f->FieldNo = static_cast<uint16_t>(Fields().Count() + 1);
      Fields().Add(std::move(f));
    }
  }
  void InternalOpen(bool) override { InitFields(); }
};

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Callers pass Seconds(start) as an argument, so the time is taken before the printing begins.
void Report(const char* what, long n, double seconds) {
  std::printf("%-34s %10.0f records/s  (%.3f s)\n", what, n / seconds, seconds);
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number gives 0 here and ends the program with 1 before the runtime is
  // started.
  const long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000000;
  if (count < 1) return 1;
  InitRuntime();
  {
    // The inner block destroys the store before FiniRuntime is called.
    TBenchData d;
    d.Open();
    const TFieldDesc& id = *d.FieldByName("ID");
    const TFieldDesc& name = *d.FieldByName("NAME");
    const TFieldDesc& price = *d.FieldByName("PRICE");
    std::vector<uint8_t> rec(static_cast<size_t>(d.RecordSize) + 1);
    char text[32];

    // Through the record operations, as the application appends rows.
    auto start = Clock::now();
    // One buffer serves all rows, so each round prepares it again before the fields are put. With
    // the default count the longest name is "item 999999", 11 characters, within the field's
    // length of 20.
    for (long i = 0; i < count; ++i) {
      d.InitRecord(rec.data());
      d.CreateComplexFields(rec.data(), false);
      const int32_t v = static_cast<int32_t>(i);
      const double p = i * 0.25;
      const int len = std::snprintf(text, sizeof text, "item %ld", i);
      d.PutField(id, rec.data(), &v, 0);
      d.PutField(name, rec.data(), text, static_cast<uint16_t>(len));
      d.PutField(price, rec.data(), &p, 0, false, true);
      d.AppendRecord(rec.data());
    }
    Report("fill (AppendRecord)", count, Seconds(start));
    const size_t blocks = d.MemoryInUse();
    // The 6 + 16 is a flat 22 bytes a record added to the measured block figure.
    std::printf("record size %d bytes; item blocks %.1f bytes/record; with string-heap values about %.1f bytes/record\n",
                d.RecordSize, static_cast<double>(blocks) / count,
                static_cast<double>(blocks) / count + 6 + 16);

    // The forward walk adds up the IDs and the backward walk takes off 1 per record. For 1,000,000
    // records that is 499,999,500,000 and then 499,998,500,000, so a skipped or repeated record
    // shows in the checksum.
    long sum = 0;
    start = Clock::now();
    d.SetToBegin();
    // The end test follows each fetch, so the fetch that meets the end adds nothing to the sum.
    for (d.GetNextRecord(rec.data()); !d.GetEOF(); d.GetNextRecord(rec.data())) {
      int32_t v = 0;
      uint16_t len;
      bool blank;
      d.GetField(id, rec.data(), &v, len, false, blank);
      sum += v;
    }
    Report("walk forward (GetNextRecord)", count, Seconds(start));

    start = Clock::now();
    d.SetToEnd();
    for (d.GetPriorRecord(rec.data()); !d.GetBOF(); d.GetPriorRecord(rec.data())) sum -= 1;
    Report("walk backward (GetPriorRecord)", count, Seconds(start));

    const long jumps = 2000;
    start = Clock::now();
    // The remainder plus 1 keeps the number within 1 to count. With 1,000,000 records the sequence
    // starts 1, 7920, 15839, and it is the same in each run.
    for (long i = 0; i < jumps; ++i) d.SetRecordNo(static_cast<int32_t>((i * 7919) % count + 1));
    Report("SetRecordNo (random)", jumps, Seconds(start));

    start = Clock::now();
    d.SetRecordNo(static_cast<int32_t>(count / 2));
    TRecBookmark b;
    d.GetBookmark(b);
    const long gotos = 200;
    for (long i = 0; i < gotos; ++i) d.SetToBookmark(&b);
    Report("SetToBookmark (middle)", gotos, Seconds(start));

    start = Clock::now();
    d.Close();
    Report("close (free all)", count, Seconds(start));
    std::printf("checksum %ld\n", sum);
  }
  FiniRuntime();
  return 0;
}
