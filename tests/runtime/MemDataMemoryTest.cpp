// Record memory: item blocks of the block manager and the string heap.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "runtime/MemData.h"
#include "runtime/NXFunctions.h"

using namespace ombrix;

// ---- block manager ----

TEST(MemDataBlocks, ItemsComeFromBlocksOfDefaultCount) {
  TBlockManager bm;
  bm.RecordSize = 7;  // odd: item headers land at every alignment
  PItemHeader first = nullptr;
  bm.AllocItem(first);
  ASSERT_NE(bm.FirstBlock, nullptr);
  EXPECT_EQ(BlockItemCount(bm.FirstBlock), 25);
  EXPECT_EQ(BlockUsedItems(bm.FirstBlock), 1);
  EXPECT_EQ(ItemBlock(first), bm.FirstBlock);
  EXPECT_EQ(ItemMark(first), ItemMarkUsed);
  // The last slot of a fresh block is handed out first.
  EXPECT_EQ(first, bm.BlockItem(bm.FirstBlock, 24));
  EXPECT_EQ(ItemPrev(bm.FirstFree), nullptr);

  std::vector<PItemHeader> items{first};
  for (int i = 0; i < 30; ++i) {
    PItemHeader it = nullptr;
    bm.AllocItem(it);
    items.push_back(it);
  }
  EXPECT_EQ(std::set<PItemHeader>(items.begin(), items.end()).size(), items.size());
  EXPECT_NE(BlockNext(bm.FirstBlock), nullptr);  // a second block was chained

  // Records go in and out through the item's buffer.
  const uint8_t rec[7] = {1, 2, 3, 4, 5, 6, 7};
  uint8_t back[7] = {};
  bm.PutRecord(items[3], rec);
  bm.CopyRecord(items[3], items[4]);
  bm.GetRecord(items[4], back);
  EXPECT_EQ(std::memcmp(rec, back, 7), 0);
  EXPECT_EQ(TBlockManager::GetRecordPtr(items[4]), BytePtr(items[4], ItemHeaderSize));

  // Header fields at odd addresses.
  SetItemOrder(items[5], -12345);
  SetItemSavedOrder(items[5], 777);
  SetItemStatus(items[5], TItemStatus::isDeleted);
  SetItemUpdateResult(items[5], TUpdateRecAction::urSuspended);
  SetItemFilterResult(items[5], TItemFilterState::fsOmitted);
  SetItemRollback(items[5], items[6]);
  EXPECT_EQ(ItemOrder(items[5]), -12345);
  EXPECT_EQ(ItemSavedOrder(items[5]), 777);
  EXPECT_EQ(ItemStatus(items[5]), TItemStatus::isDeleted);
  EXPECT_EQ(ItemUpdateResult(items[5]), TUpdateRecAction::urSuspended);
  EXPECT_EQ(ItemFilterResult(items[5]), TItemFilterState::fsOmitted);
  EXPECT_EQ(ItemRollback(items[5]), items[6]);

  for (PItemHeader it : items) bm.FreeItem(it);
  EXPECT_EQ(bm.FirstBlock, nullptr);
  EXPECT_EQ(bm.FirstFree, nullptr);
}

TEST(MemDataBlocks, FreeingLastUsedItemReleasesBlock) {
  TBlockManager bm;
  bm.RecordSize = 16;
  bm.DefaultItemCount = 3;
  PItemHeader a, b, c, d;
  bm.AllocItem(a);
  bm.AllocItem(b);
  bm.AllocItem(c);
  bm.AllocItem(d);  // second block
  PBlockHeader second = ItemBlock(d);
  ASSERT_NE(ItemBlock(a), second);
  bm.FreeItem(a);
  bm.FreeItem(b);
  EXPECT_EQ(BlockUsedItems(ItemBlock(c)), 1);
  bm.FreeItem(c);  // the first block goes, with its free slots off the list
  EXPECT_EQ(bm.FirstBlock, second);
  EXPECT_EQ(BlockPrev(second), nullptr);
  int freeCount = 0;
  for (PItemHeader it = bm.FirstFree; it; it = ItemNext(it)) {
    EXPECT_EQ(ItemBlock(it), second);
    ++freeCount;
  }
  EXPECT_EQ(freeCount, 2);
  bm.FreeItem(d);
  EXPECT_EQ(bm.FirstBlock, nullptr);
  EXPECT_EQ(bm.FirstFree, nullptr);
}

TEST(MemDataBlocks, MarksAreChecked) {
  TBlockManager bm;
  bm.RecordSize = 4;
  PItemHeader a, b;
  bm.AllocItem(a);
  bm.AllocItem(b);
  bm.FreeItem(a);
  EXPECT_THROW(bm.FreeItem(a), EAssertionFailed);  // freed twice
  // A damaged free-list head is found before it is handed out.
  SetItemMark(bm.FirstFree, 0);
  PItemHeader c = nullptr;
  EXPECT_THROW(bm.AllocItem(c), EAssertionFailed);
  SetItemMark(bm.FirstFree, ItemMarkFree);
  bm.FreeItem(b);
}

TEST(MemDataBlocks, OversizedBlockIsRefused) {
  TBlockManager bm;
  bm.RecordSize = 20 * 1024 * 1024;
  PBlockHeader block = nullptr;
  try {
    bm.AllocBlock(block, 200);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Memory can't be allocated for 200 rows, size of 20971520 each");
  }
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(bm.FirstBlock, nullptr);
}

TEST(MemDataBlocks, StandAloneAndReallocatedBlocks) {
  TBlockManager bm;
  bm.RecordSize = 10;
  PBlockHeader own = nullptr;
  bm.AllocBlock(own, 4, true);
  EXPECT_EQ(bm.FirstBlock, nullptr);
  EXPECT_EQ(BlockItemCount(own), 4);
  bm.FreeBlock(own, true);

  PBlockHeader b1 = nullptr, b2 = nullptr, b3 = nullptr;
  bm.AllocBlock(b1, 2);
  bm.AllocBlock(b2, 2);
  bm.AllocBlock(b3, 2);  // chain: b3 b2 b1
  bm.ReallocBlock(b2, 9);
  EXPECT_EQ(BlockItemCount(b2), 9);
  EXPECT_EQ(BlockUsedItems(b2), 0);
  EXPECT_EQ(BlockNext(b3), b2);
  EXPECT_EQ(BlockPrev(b1), b2);
  bm.ReallocBlock(b3, 1);
  EXPECT_EQ(bm.FirstBlock, b3);
  EXPECT_EQ(BlockPrev(b2), b3);
  bm.FreeBlock(b2);
  EXPECT_EQ(BlockNext(b3), b1);
  EXPECT_EQ(BlockPrev(b1), b3);
  // The rest goes with the manager.
}

// Every slot of a chained block is found in its block, through reallocation
// and release; a stand-alone block and the space between slots are in none.
TEST(MemDataBlocks, ChainedBlockAtFollowsTheChain) {
  TBlockManager bm;
  bm.RecordSize = 10;
  PBlockHeader b1 = nullptr, b2 = nullptr, own = nullptr;
  bm.AllocBlock(b1, 3);
  bm.AllocBlock(b2, 2);
  bm.AllocBlock(own, 4, true);
  auto slots = [&bm](PBlockHeader b) {
    std::vector<PItemHeader> r;
    for (int32_t i = 0; i < BlockItemCount(b); ++i) r.push_back(bm.BlockItem(b, i));
    return r;
  };
  for (PBlockHeader b : {b1, b2})
    for (PItemHeader item : slots(b)) EXPECT_EQ(bm.ChainedBlockAt(item), b);
  for (PItemHeader item : slots(own)) EXPECT_EQ(bm.ChainedBlockAt(item), nullptr);
  EXPECT_EQ(bm.ChainedBlockAt(b1), nullptr);  // the header is no slot
  const auto after = reinterpret_cast<uintptr_t>(slots(b1).back()) + ItemHeaderSize + 10;
  EXPECT_EQ(bm.ChainedBlockAt(reinterpret_cast<void*>(after)), nullptr);
  bm.ReallocBlock(b2, 7);
  for (PItemHeader item : slots(b2)) EXPECT_EQ(bm.ChainedBlockAt(item), b2);
  const auto gone = reinterpret_cast<uintptr_t>(bm.BlockItem(b1, 1));
  bm.FreeBlock(b1);
  EXPECT_EQ(bm.ChainedBlockAt(reinterpret_cast<void*>(gone)), nullptr);
  EXPECT_EQ(bm.ChainedBlockAt(bm.BlockItem(b2, 6)), b2);
  bm.FreeBlock(own, true);
  bm.FreeAllBlocks();
  EXPECT_EQ(bm.ChainedBlockAt(reinterpret_cast<void*>(gone)), nullptr);

  // Blocks taken and given back in random order (addresses in any order):
  // every used item is found in its own block, asked between the changes.
  std::mt19937 rng(777);
  std::vector<PItemHeader> live;
  for (int round = 0; round < 6000; ++round) {
    if (live.empty() || rng() % 3 != 0) {
      PItemHeader it = nullptr;
      bm.AllocItem(it);
      live.push_back(it);
    } else {
      const size_t i = rng() % live.size();
      bm.FreeItem(live[i]);
      live[i] = live.back();
      live.pop_back();
    }
    if (round % 500 != 0) continue;
    for (PItemHeader it : live) ASSERT_EQ(bm.ChainedBlockAt(it), ItemBlock(it));
  }
  for (PItemHeader it : live) ASSERT_EQ(bm.ChainedBlockAt(it), ItemBlock(it));
}

// Allocation and release in random order; the sanitizer build reports any
// leak or stray access.
TEST(MemDataBlocks, StressRandomAllocFree) {
  TBlockManager bm;
  bm.RecordSize = 13;
  std::mt19937 rng(12345);
  std::vector<PItemHeader> live;
  for (int round = 0; round < 20000; ++round) {
    if (live.empty() || rng() % 3 != 0) {
      PItemHeader it = nullptr;
      bm.AllocItem(it);
      std::memset(TBlockManager::GetRecordPtr(it), static_cast<int>(round & 0xFF), 13);
      live.push_back(it);
    } else {
      const size_t i = rng() % live.size();
      bm.FreeItem(live[i]);
      live[i] = live.back();
      live.pop_back();
    }
  }
  std::shuffle(live.begin(), live.end(), rng);
  for (PItemHeader it : live) bm.FreeItem(it);
  EXPECT_EQ(bm.FirstBlock, nullptr);
  EXPECT_EQ(bm.FirstFree, nullptr);
}

// ---- string heap ----

TEST(MemDataStringHeap, SmallBuffersAreReusedPerSizeClass) {
  TStringHeap heap;
  EXPECT_TRUE(heap.Empty());
  EXPECT_EQ(heap.NewBuf(0), nullptr);
  EXPECT_EQ(heap.NewBuf(-3), nullptr);
  void* p = heap.NewBuf(1);
  EXPECT_FALSE(heap.Empty());
  EXPECT_EQ(TStringHeap::BufSize(p), 8);
  EXPECT_EQ(TStringHeap::BufMark(p), 101);
  heap.DisposeBuf(p);
  EXPECT_EQ(TStringHeap::BufMark(p), 100);
  EXPECT_EQ(heap.NewBuf(5), p);
  EXPECT_EQ(TStringHeap::BufMark(p), 101);
  void* q = heap.NewBuf(9);
  EXPECT_EQ(TStringHeap::BufSize(q), 16);
  heap.DisposeBuf(nullptr);
  heap.AddRef(nullptr);
}

TEST(MemDataStringHeap, ReferenceMarks) {
  TStringHeap heap;
  void* p = heap.NewBuf(30);
  heap.AddRef(p);
  EXPECT_EQ(TStringHeap::BufMark(p), 102);
  EXPECT_FALSE(heap.DisposeBuf(p));
  EXPECT_EQ(TStringHeap::BufMark(p), 101);
  EXPECT_TRUE(heap.DisposeBuf(p));
  EXPECT_EQ(TStringHeap::BufMark(p), 100);
  EXPECT_THROW(heap.DisposeBuf(p), EMemDataError);  // already free
  EXPECT_THROW(heap.AddRef(p), EMemDataError);
  EXPECT_EQ(TStringHeap::BufMark(p), 100);
}

TEST(MemDataStringHeap, ReferenceMarkDoesNotWrap) {
  TStringHeap heap;
  void* p = heap.NewBuf(8);
  for (int i = 101; i < 65535; ++i) heap.AddRef(p);
  EXPECT_EQ(TStringHeap::BufMark(p), 65535);
  EXPECT_THROW(heap.AddRef(p), EMemDataError);
  EXPECT_EQ(TStringHeap::BufMark(p), 65535);
  heap.DisposeBuf(p);
  EXPECT_EQ(TStringHeap::BufMark(p), 65534);
}

TEST(MemDataStringHeap, LargeBuffersSurviveClear) {
  TStringHeap heap;
  auto* big = static_cast<uint8_t*>(heap.NewBuf(2001));
  EXPECT_EQ(TStringHeap::BufSize(big), 2001);
  EXPECT_EQ(TStringHeap::BufMark(big), 101);
  EXPECT_TRUE(heap.LargeAllocated());
  std::memset(big, 0x5A, 2001);
  void* small = heap.NewBuf(2000);  // the largest pooled class
  EXPECT_EQ(TStringHeap::BufSize(small), 2000);
  heap.Clear();
  EXPECT_TRUE(heap.Empty());
  EXPECT_FALSE(heap.LargeAllocated());
  EXPECT_EQ(big[2000], 0x5A);  // still valid
  heap.AddRef(big);
  heap.DisposeBuf(big);
  heap.DisposeBuf(big);  // freed here
  // A large buffer still held when the heap goes is freed with it (no leak).
  heap.NewBuf(5000);
}

TEST(MemDataStringHeap, CarvingFillsABlockExactly) {
  TStringHeap heap;
  std::vector<uint8_t*> bufs;
  for (int i = 0; i < 1168; ++i) bufs.push_back(static_cast<uint8_t*>(heap.NewBuf(8)));
  EXPECT_EQ(heap.FreeInBlock(), 24);
  for (size_t i = 1; i < bufs.size(); ++i) EXPECT_EQ(bufs[i] - bufs[i - 1], 14);
  auto* last = static_cast<uint8_t*>(heap.NewBuf(8));
  EXPECT_EQ(last - bufs.back(), 14);
  EXPECT_EQ(TStringHeap::BufSize(last), 16);  // took the 8 usable bytes of the rest
  EXPECT_EQ(heap.FreeInBlock(), TStringHeap::BlockDataSize);
  auto* next = static_cast<uint8_t*>(heap.NewBuf(8));
  EXPECT_TRUE(next < bufs.front() || next > last + 16);  // a new block
  // The grown buffer goes back to the 16-byte class.
  heap.DisposeBuf(last);
  EXPECT_EQ(heap.NewBuf(16), last);
}

TEST(MemDataStringHeap, BlockTailBecomesAFreeBuffer) {
  TStringHeap heap;
  // 16376 = 8 * (2000 + 6) + 328: the tail left for the ninth is 328 bytes.
  std::vector<void*> big;
  for (int i = 0; i < 8; ++i) big.push_back(heap.NewBuf(2000));
  EXPECT_EQ(heap.FreeInBlock(), 328);
  heap.NewBuf(2000);  // does not fit: the tail becomes a free 320-byte buffer
  void* tail = heap.NewBuf(320);
  EXPECT_EQ(TStringHeap::BufSize(tail), 320);
  EXPECT_EQ(static_cast<uint8_t*>(tail) - static_cast<uint8_t*>(big.back()), 2006);
}

TEST(MemDataStringHeap, StringsAndTrimming) {
  TStringHeap heap;
  EXPECT_EQ(heap.AllocStr(nullptr), nullptr);
  char* s = heap.AllocStr("hello");
  EXPECT_STREQ(s, "hello");
  EXPECT_EQ(TStringHeap::BufSize(s), 8);
  char* part = heap.AllocStr("hello", 3);
  EXPECT_STREQ(part, "hel");

  int32_t len = 7;
  char* t = heap.AllocTrimmedStr("ab \0 \0 ", len);
  EXPECT_EQ(len, 2);
  EXPECT_STREQ(t, "ab");
  len = 3;
  char* blank = heap.AllocTrimmedStr("   ", len);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(blank[0], '\0');
  EXPECT_EQ(TStringHeap::BufSize(blank), 8);

  char16_t* w = heap.AllocWideStr(u"wide");
  EXPECT_EQ(std::u16string(w), u"wide");
  EXPECT_EQ(TStringHeap::BufSize(w), 16);  // 10 bytes rounded to the class
  len = 5;
  char16_t* wt = heap.AllocTrimmedWideStr(u"xy  \0", len);
  EXPECT_EQ(len, 2);
  EXPECT_EQ(std::u16string(wt), u"xy");
  EXPECT_EQ(heap.AllocWideStr(nullptr), nullptr);

  EXPECT_THROW(heap.AllocStr("x", INT32_MAX), EMemDataError);
  EXPECT_THROW(heap.AllocWideStr(u"x", INT32_MAX / 2), EMemDataError);
}

TEST(MemDataStringHeap, StalePointersAreRefused) {
  TStringHeap heap;
  void* p = heap.NewBuf(12);
  const uint32_t gen = heap.Generation();
  heap.Clear();
  EXPECT_EQ(heap.Generation(), gen + 1);
  EXPECT_THROW(heap.DisposeBuf(p), EMemDataError);  // its block is gone
  EXPECT_THROW(heap.AddRef(p), EMemDataError);
  uint8_t outside[32] = {};
  EXPECT_THROW(heap.DisposeBuf(outside + 8), EMemDataError);
  heap.Clear();  // empty: nothing to do
  EXPECT_EQ(heap.Generation(), gen + 1);
}

TEST(MemDataStringHeap, ThreadSafetyLocksEveryOperation) {
  TStringHeap heap;
  heap.SetThreadSafety(true);
  EXPECT_TRUE(heap.ThreadSafety());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&heap, t] {
      std::vector<void*> mine;
      for (int i = 0; i < 2000; ++i) {
        void* p = heap.NewBuf(1 + (i * 7 + t) % 2100);
        heap.AddRef(p);
        heap.DisposeBuf(p);
        mine.push_back(p);
        if (i % 3 == 0) {
          heap.DisposeBuf(mine.back());
          mine.pop_back();
        }
      }
      for (void* p : mine) heap.DisposeBuf(p);
    });
  }
  for (auto& th : threads) th.join();
  heap.SetThreadSafety(false);
  EXPECT_FALSE(heap.ThreadSafety());
}

// Random sizes, shared references and releases, with every live buffer's
// contents checked; clears in between. The sanitizer build checks leaks.
TEST(MemDataStringHeap, StressRandomAllocFree) {
  TStringHeap heap;
  std::mt19937 rng(777);
  struct Live {
    uint8_t* p;
    int32_t size;
    uint8_t fill;
    int refs;
  };
  std::vector<Live> live;
  for (int round = 0; round < 30000; ++round) {
    const unsigned op = rng() % 10;
    if (live.empty() || op < 5) {
      const int32_t size = rng() % 8 == 0 ? 1 + static_cast<int32_t>(rng() % 6000)
                                          : 1 + static_cast<int32_t>(rng() % 300);
      auto* p = static_cast<uint8_t*>(heap.NewBuf(size));
      ASSERT_GE(TStringHeap::BufSize(p), size);
      const auto fill = static_cast<uint8_t>(rng());
      std::memset(p, fill, static_cast<size_t>(size));
      live.push_back({p, size, fill, 1});
    } else if (op < 7) {
      Live& l = live[rng() % live.size()];
      heap.AddRef(l.p);
      ++l.refs;
    } else {
      const size_t i = rng() % live.size();
      Live& l = live[i];
      for (int32_t k = 0; k < l.size; ++k) ASSERT_EQ(l.p[k], l.fill);
      heap.DisposeBuf(l.p);
      if (--l.refs == 0) {
        live[i] = live.back();
        live.pop_back();
      }
    }
    if (round % 10000 == 9999) {
      // Pooled buffers go with the blocks; large ones must be disposed.
      for (Live& l : live)
        if (TStringHeap::BufSize(l.p) > TStringHeap::SmallSizeLimit)
          while (l.refs-- > 0) heap.DisposeBuf(l.p);
      live.clear();
      heap.Clear();
    }
  }
}

// ---- shared objects ----

namespace {
class TProbeObject : public TSharedObject {
public:
  explicit TProbeObject(bool* threwInDestructor) : FThrew(threwInDestructor) {}

protected:
  ~TProbeObject() override {
    try {
      CheckValid();
    } catch (const Exception& e) {
      *FThrew = std::string(e.what()) == "Invalid SharedObject";
    }
  }

private:
  bool* FThrew;
};
}  // namespace

TEST(MemDataShared, VariantObjectsAndVariants) {
  TSharedPtr<TVariantObject> v = MakeShared<TVariantObject>(Variant(42));
  EXPECT_EQ(v->Value.AsInteger(), 42);
  v->CheckValid();
  v->Disconnect();  // nothing to drop
  EXPECT_EQ(SharedObjectFromVariant(Variant()), nullptr);
  EXPECT_EQ(SharedObjectFromVariant(Variant::Null()), nullptr);
  {
    const Variant ref = SharedObjectToVariant(v.Get());
    EXPECT_EQ(ref.VarType(), 0x4000);
    EXPECT_EQ(SharedObjectFromVariant(ref), v.Get());
    EXPECT_EQ(v->RefCount(), 2);  // the Variant holds its own reference
  }
  EXPECT_EQ(v->RefCount(), 1);
  EXPECT_THROW(SharedObjectFromVariant(Variant(1)), Exception);

  bool threw = false;
  auto* probe = new TProbeObject(&threw);
  probe->CheckValid();
  probe->Release();
  EXPECT_TRUE(threw);
}

// The free list holds exactly the free slots of the chained blocks, linked
// both ways, after blocks go with their free slots taken off first; the
// chained blocks are found by address through it all.
TEST(MemDataBlocks, FreeListFollowsReleasedBlocks) {
  TBlockManager bm;
  bm.RecordSize = 9;
  std::mt19937 rng(4242);
  std::vector<PItemHeader> live;
  auto check = [&bm] {
    std::set<PItemHeader> listed;
    PItemHeader prev = nullptr;
    for (PItemHeader it = bm.FirstFree; it; it = ItemNext(it)) {
      ASSERT_EQ(ItemPrev(it), prev);
      ASSERT_EQ(ItemMark(it), ItemMarkFree);
      ASSERT_EQ(bm.ChainedBlockAt(it), ItemBlock(it));
      ASSERT_TRUE(listed.insert(it).second);
      prev = it;
    }
    size_t free = 0;
    for (PBlockHeader b = bm.FirstBlock; b; b = BlockNext(b)) {
      int32_t used = 0;
      for (int32_t i = 0; i < BlockItemCount(b); ++i) {
        PItemHeader slot = bm.BlockItem(b, i);
        ASSERT_EQ(bm.ChainedBlockAt(slot), b);
        if (ItemMark(slot) == ItemMarkFree) {
          ++free;
          ASSERT_EQ(listed.count(slot), 1u);
        } else {
          ++used;
        }
      }
      ASSERT_EQ(BlockUsedItems(b), used);
    }
    ASSERT_EQ(listed.size(), free);
  };
  for (int round = 0; round < 40; ++round) {
    // Items taken and given back: free slots of many blocks, interleaved on
    // the list.
    for (int i = 0; i < 200; ++i) {
      PItemHeader it = nullptr;
      bm.AllocItem(it);
      live.push_back(it);
    }
    for (int i = 0; i < 120 && !live.empty(); ++i) {
      const size_t k = rng() % live.size();
      bm.FreeItem(live[k]);
      live[k] = live.back();
      live.pop_back();
    }
    check();
    // Some blocks go whole, their used items with them: the first block
    // (the list's head is often in it), the last, one between.
    std::vector<PBlockHeader> blocks;
    for (PBlockHeader b = bm.FirstBlock; b; b = BlockNext(b)) blocks.push_back(b);
    std::set<PBlockHeader> gone;
    for (size_t k : {size_t{0}, blocks.size() / 2, blocks.size() - 1})
      if (k < blocks.size()) gone.insert(blocks[k]);
    live.erase(std::remove_if(live.begin(), live.end(), [&](PItemHeader it) { return gone.count(ItemBlock(it)) != 0; }),
               live.end());
    for (PBlockHeader b : gone) {
      bm.UnlinkFreeItems(b);
      bm.FreeBlock(b);
    }
    check();
  }
  // Every free slot can still be handed out.
  while (bm.FirstFree) {
    PItemHeader it = nullptr;
    bm.AllocItem(it);
    ASSERT_EQ(bm.ChainedBlockAt(it), ItemBlock(it));
    live.push_back(it);
  }
  check();
  for (PItemHeader it : live) bm.FreeItem(it);
  EXPECT_EQ(bm.FirstBlock, nullptr);
}
