// Cost of the record store's allocators and blob chains: string-heap buffers
// against plain malloc, item allocation, and blob write, read and line-end
// conversion throughput, and a long value read in small pieces from start to
// end (as SQLGetData reads it: the size, then the piece at the next offset).
//   build/bench/bench_runtime [seconds-per-case [largest-value-MiB]]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "runtime/MemDataBlob.h"
#include "runtime/MemDataMemory.h"
#include "runtime/NXModules.h"

using namespace ombrix;

namespace {

using Clock = std::chrono::steady_clock;

// Runs f until the time is used up; returns calls per second.
double Rate(double seconds, const std::function<void()>& f) {
  auto start = Clock::now();
  long n = 0;
  double elapsed = 0;
  do {
    f();
    ++n;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < seconds);
  return n / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  InitRuntime();
  constexpr int kValues = 10000;

  // 10,000 short values allocated, referenced once more and released.
  const double heap = Rate(seconds, [] {
    TStringHeap h;
    std::vector<void*> v(kValues);
    for (int i = 0; i < kValues; ++i) v[i] = h.NewBuf(5 + i % 40);
    for (void* p : v) h.AddRef(p);
    for (void* p : v) h.DisposeBuf(p);
    for (void* p : v) h.DisposeBuf(p);
  });
  const double plain = Rate(seconds, [] {
    std::vector<void*> v(kValues);
    for (int i = 0; i < kValues; ++i) v[i] = std::malloc(5 + i % 40);
    for (void* p : v) std::free(p);
  });
  std::printf("string heap: %.0f sets/s, malloc: %.0f sets/s (ratio %.2f)\n", heap, plain, heap / plain);

  const double items = Rate(seconds, [] {
    TBlockManager bm;
    bm.RecordSize = 64;
    std::vector<PItemHeader> v(kValues);
    for (auto& it : v) bm.AllocItem(it);
    for (auto it : v) bm.FreeItem(it);
  });
  std::printf("block manager: %.0f sets of %d items/s\n", items, kValues);

  std::vector<uint8_t> text(4 << 20);
  for (size_t i = 0; i < text.size(); ++i) text[i] = i % 61 == 60 ? '\n' : static_cast<uint8_t>('a' + i % 26);
  const double mb = static_cast<double>(text.size()) / (1 << 20);
  TSharedPtr<TNXBlobData> d = MakeShared<TNXBlobData>();
  const double write = Rate(seconds, [&] {
    d->Clear();
    for (size_t pos = 0; pos < text.size(); pos += 8192)
      d->Write(static_cast<uint32_t>(pos), 8192, text.data() + pos);
  });
  std::vector<uint8_t> back(text.size());
  const double read = Rate(seconds, [&] { d->Read(0, 0, back.data()); });
  const double crlf = Rate(seconds, [&] {
    d->AddCRString();
    d->RemoveCRString();
  });
  std::printf("blob of %.0f MiB: write %.0f MiB/s in 8 KiB calls, read %.0f MiB/s, add+remove CR %.0f MiB/s\n",
              mb, write * mb, read * mb, crlf * mb);

  // A value of 1 MiB and one of the largest size (64 MiB by default), in
  // pieces of 64 KiB (written in 64 KiB calls) and of 1 MiB (written whole,
  // as a fetched value is), read from start to end in 256-byte and 4 KiB
  // pieces through the blob: time per call, which stays the same whatever
  // the value's size when each call starts where the last one ended.
  const uint32_t largest = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 64;
  for (const uint32_t mib : {1u, largest}) {
    const uint32_t bytes = mib << 20;
    std::vector<uint8_t> value(bytes);
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(i * 7);
    for (const bool whole : {false, true}) {
      TSharedPtr<TBlob> blob = MakeShared<TBlob>(false);
      if (whole) {
        blob->Write(0, bytes, value.data());
      } else {
        for (uint32_t pos = 0; pos < bytes; pos += 65536) blob->Write(pos, 65536, value.data() + pos);
      }
      int pieces = 0;
      for (PPieceHeader p = blob->FirstPiece(); p; p = NextPiece(p)) ++pieces;
      for (const uint32_t chunk : {256u, 4096u}) {
        std::vector<uint8_t> buf(chunk);
        uint64_t calls = 0;
        uint32_t check = 0;
        const auto start = Clock::now();
        double elapsed = 0;
        do {
          for (uint32_t pos = 0;; pos += chunk) {
            // As the converters do: the size, then the bytes.
            if (pos >= blob->GetSize()) break;
            const uint32_t n = blob->Read(pos, chunk, buf.data());
            check += buf[0] + n;
            ++calls;
          }
          elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        } while (elapsed < seconds);
        std::printf("value of %4u MiB in %4d pieces: %4u-byte reads %8.1f ns a call (%llu calls, check %u)\n", mib,
                    pieces, chunk, elapsed * 1e9 / static_cast<double>(calls),
                    static_cast<unsigned long long>(calls), check);
      }
    }
  }
  FiniRuntime();
  return 0;
}
