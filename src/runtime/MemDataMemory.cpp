// Record memory: the block manager that hands out record items and the
// string heap that holds the variable-length values records point to.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>

#include <sys/mman.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "runtime/MemDataMemory.h"
#include "runtime/MemDataTypes.h"

namespace ombrix {

namespace {

// malloc(0) may answer null, which would look like a failure here, so an empty request asks for
// one byte. Failure arrives as std::bad_alloc, so callers need no null test.
void* RawAlloc(size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  return p;
}

// Takes the lock when the heap was switched to thread safety.
class TOptionalLock {
public:
  // A null mutex means no locking at all. std::mutex is not recursive, so a method holding this
  // lock must not call another that takes it; this is why NewBuf locks and InternalNewBuf does
  // not.
  explicit TOptionalLock(std::mutex* m) : FMutex(m) {
    if (FMutex) FMutex->lock();
  }
  ~TOptionalLock() {
    if (FMutex) FMutex->unlock();
  }
  TOptionalLock(const TOptionalLock&) = delete;
  TOptionalLock& operator=(const TOptionalLock&) = delete;

private:
  std::mutex* FMutex;
};

}  // namespace

// Has an effect under glibc only; with other C libraries the body is empty.
void ReturnFreedMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void* AllocMapped(size_t size) {
  // mmap refuses a length of 0, so an empty request maps one byte, and FreeMapped makes the same
  // substitution.
  void* p = mmap(nullptr, size == 0 ? 1 : size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

// The size must be the one given to AllocMapped, as munmap releases by range and nothing here
// records the length.
void FreeMapped(void* p, size_t size) {
  if (p) munmap(p, size == 0 ? 1 : size);
}

// ---- TBlockManager ----

namespace {

// Counts what AllocBlock asked for: 25 slots with a RecordSize of 100 give 25 * 148 + 20 = 3720
// bytes.
size_t BlockBytes(PBlockHeader block, int32_t recordSize) {
  return static_cast<size_t>(BlockItemCount(block)) * (static_cast<size_t>(recordSize) + ItemHeaderSize) +
         BlockHeaderSize;
}

}  // namespace

// Slots are found by arithmetic on RecordSize, so RecordSize must not change while blocks exist.
// With RecordSize 100, slot 2 begins at 20 + 2 * 148 = 316. The index is not checked against the
// item count.
PItemHeader TBlockManager::BlockItem(PBlockHeader block, int32_t i) const {
  return reinterpret_cast<PItemHeader>(
      BytePtr(block, BlockHeaderSize + static_cast<std::ptrdiff_t>(i) * (RecordSize + ItemHeaderSize)));
}

void TBlockManager::AllocBlock(PBlockHeader& block, uint16_t itemCount, bool standAlone) {
  // Worked out in 64 bits, since 65535 slots of a large record would overflow an int32_t before
  // the limit below could be tested.
  const int64_t size = static_cast<int64_t>(itemCount) * (static_cast<int64_t>(RecordSize) + ItemHeaderSize) +
                       BlockHeaderSize;
  if (size > std::numeric_limits<int32_t>::max() || RecordSize < 0)
    throw Exception(Format(SMemoryCantBeAllocated,
                           {Format("%d", {static_cast<int>(itemCount)}), Format("%d", {RecordSize})}));
  block = static_cast<PBlockHeader>(RawAlloc(static_cast<size_t>(size)));
  SetBlockItemCount(block, itemCount);
  SetBlockUsedItems(block, 0);
  if (standAlone) {
    SetBlockPrev(block, nullptr);
    SetBlockNext(block, nullptr);
    return;
  }
  try {
    // The insertion into FChained may throw, so it comes before any link changes: on failure the
    // chain is untouched, the memory is released and the caller's pointer is null.
    ChainBlock(block);
  } catch (...) {
    std::free(block);
    block = nullptr;
    throw;
  }
  SetBlockPrev(block, nullptr);
  SetBlockNext(block, FirstBlock);
  if (FirstBlock) SetBlockPrev(FirstBlock, block);
  FirstBlock = block;
}

// FChained must hold exactly the blocks reachable from FirstBlock. ChainedBlockAt reads the header
// of whatever block it finds there, so an entry left behind would lead it into freed memory.
void TBlockManager::ChainBlock(PBlockHeader block) { FChained.insert(reinterpret_cast<uintptr_t>(block)); }

void TBlockManager::UnchainBlock(PBlockHeader block) {
  FChained.erase(reinterpret_cast<uintptr_t>(block));
}

// upper_bound finds the first block starting above the address, so the one before it is the only
// candidate. The address must then fall among that block's slots: one inside the 20-byte block
// header, or past the last slot, answers null.
PBlockHeader TBlockManager::ChainedBlockAt(const void* address) const {
  const auto addr = reinterpret_cast<uintptr_t>(address);
  auto it = FChained.upper_bound(addr);
  if (it == FChained.begin()) return nullptr;
  auto* b = reinterpret_cast<PBlockHeader>(*std::prev(it));
  const auto first = reinterpret_cast<uintptr_t>(b) + BlockHeaderSize;
  const uintptr_t end = first + (static_cast<uintptr_t>(RecordSize) + ItemHeaderSize) * BlockItemCount(b);
  return addr >= first && addr < end ? b : nullptr;
}

// The list is doubly linked, so each slot comes off without a search. A free slot with no
// predecessor is the head, and FirstFree then moves to its successor. Used slots are left alone.
void TBlockManager::UnlinkFreeItems(PBlockHeader block) {
  const int32_t count = BlockItemCount(block);
  for (int32_t i = 0; i < count; ++i) {
    PItemHeader slot = BlockItem(block, i);
    if (ItemMark(slot) != ItemMarkFree) continue;
    // Every free slot of a chained block is on the list (as FreeItem
    // takes them off when a block goes).
    PItemHeader prev = ItemPrev(slot);
    PItemHeader next = ItemNext(slot);
    if (prev) SetItemNext(prev, next);
    else FirstFree = next;
    if (next) SetItemPrev(next, prev);
    SetItemPrev(slot, nullptr);
    SetItemNext(slot, nullptr);
  }
}

void TBlockManager::ReallocBlock(PBlockHeader& block, uint16_t itemCount) {
  PBlockHeader newBlock = nullptr;
  // Allocated as stand-alone so that AllocBlock does not put it at the head of the chain: the new
  // block takes over the old one's position instead.
  AllocBlock(newBlock, itemCount, true);
  try {
    ChainBlock(newBlock);
  } catch (...) {
    std::free(newBlock);
    throw;
  }
  // Copying the header brings over the Prev and Next links. It also overwrites the item count with
  // the old one, so both counts are set again afterwards.
  std::memcpy(newBlock, block, BlockHeaderSize);
  SetBlockItemCount(newBlock, itemCount);
  SetBlockUsedItems(newBlock, 0);
  PBlockHeader prev = BlockPrev(newBlock);
  PBlockHeader next = BlockNext(newBlock);
  if (prev) SetBlockNext(prev, newBlock);
  if (next) SetBlockPrev(next, newBlock);
  if (FirstBlock == block) FirstBlock = newBlock;
  UnchainBlock(block);
  std::free(block);
  block = newBlock;
}

// standAlone must match the value given to AllocBlock, as it decides whether the chain and
// FChained are updated. The free list is not touched here; FreeItem calls UnlinkFreeItems first,
// or FirstFree could point into freed memory.
void TBlockManager::FreeBlock(PBlockHeader block, bool standAlone) {
  if (!block) return;
  if (!standAlone) {
    PBlockHeader prev = BlockPrev(block);
    PBlockHeader next = BlockNext(block);
    if (prev) SetBlockNext(prev, next);
    if (next) SetBlockPrev(next, prev);
    if (FirstBlock == block) FirstBlock = next;
    UnchainBlock(block);
  }
  std::free(block);
}

size_t TBlockManager::FreeAllBlocks() {
  size_t freed = 0;
  while (FirstBlock) {
    PBlockHeader next = BlockNext(FirstBlock);
    freed += BlockBytes(FirstBlock, RecordSize);
    std::free(FirstBlock);
    FirstBlock = next;
  }
  FChained.clear();
  // Every free item lived in one of the blocks just released, so the list goes with them.
  FirstFree = nullptr;
  return freed;
}

void TBlockManager::AddFreeBlock() {
  PBlockHeader block = nullptr;
  AllocBlock(block, DefaultItemCount, false);
  // The slots' records start empty: a block released whole frees the
  // complex values (string-heap texts) of every slot, used or not.
  std::memset(BytePtr(block, BlockHeaderSize), 0,
              static_cast<size_t>(DefaultItemCount) * (static_cast<size_t>(RecordSize) + ItemHeaderSize));
  // Each slot is pushed at the head, so the items are handed out from the highest index down: with
  // 25 slots, slot 24 goes first.
  for (int32_t i = 0; i < DefaultItemCount; ++i) {
    PItemHeader item = BlockItem(block, i);
    SetItemBlock(item, block);
    SetItemMark(item, ItemMarkFree);
    SetItemPrev(item, nullptr);
    SetItemNext(item, FirstFree);
    if (FirstFree) SetItemPrev(FirstFree, item);
    FirstFree = item;
  }
}

// Takes the head of the free list, adding a block when the list is empty. The record bytes are not
// cleared: they are zero in a fresh block, but a slot freed earlier still holds its former record.
void TBlockManager::AllocItem(PItemHeader& item) {
  if (!FirstFree) AddFreeBlock();
  item = FirstFree;
  if (ItemMark(item) != ItemMarkFree) MemDataAssert(__LINE__);
  SetItemMark(item, ItemMarkUsed);
  StampItem(item);
  FirstFree = ItemNext(item);
  if (FirstFree) SetItemPrev(FirstFree, nullptr);
  PBlockHeader block = ItemBlock(item);
  SetBlockUsedItems(block, static_cast<uint16_t>(BlockUsedItems(block) + 1));
}

// A freed slot goes to the head of the free list and is the next one AllocItem hands out. When it
// was the block's last used item the whole block is released, so pointers to any of its slots are
// stale afterwards.
void TBlockManager::FreeItem(PItemHeader item) {
  if (ItemMark(item) != ItemMarkUsed) MemDataAssert(__LINE__);
  PBlockHeader block = ItemBlock(item);
  const int32_t count = BlockItemCount(block);
  if (BlockUsedItems(block) == 1) {
    // The last used item: take the other slots off the free list and free
    // the whole block. Check every mark first so a failure changes nothing.
    for (int32_t i = 0; i < count; ++i) {
      PItemHeader slot = BlockItem(block, i);
      if (slot != item && ItemMark(slot) != ItemMarkFree) MemDataAssert(__LINE__);
    }
    // The item itself is not on the free list: it is marked free after.
    UnlinkFreeItems(block);
    SetItemMark(item, ItemMarkFree);
    FreeBlock(block, false);
    return;
  }
  SetItemMark(item, ItemMarkFree);
  SetItemPrev(item, nullptr);
  SetItemNext(item, FirstFree);
  if (FirstFree) SetItemPrev(FirstFree, item);
  FirstFree = item;
  SetBlockUsedItems(block, static_cast<uint16_t>(BlockUsedItems(block) - 1));
}

// Copies RecordSize raw bytes and leaves the item header alone. String-heap pointers inside the
// record are copied as they are, without adding a reference.
void TBlockManager::PutRecord(PItemHeader item, const void* recBuf) const {
  if (RecordSize > 0) std::memcpy(GetRecordPtr(item), recBuf, static_cast<size_t>(RecordSize));
}

void TBlockManager::GetRecord(PItemHeader item, void* recBuf) const {
  if (RecordSize > 0) std::memcpy(recBuf, GetRecordPtr(item), static_cast<size_t>(RecordSize));
}

void TBlockManager::CopyRecord(PItemHeader source, PItemHeader dest) const {
  // memcpy must not be given overlapping ranges, so copying an item onto itself is skipped.
  if (RecordSize > 0 && source != dest)
    std::memcpy(GetRecordPtr(dest), GetRecordPtr(source), static_cast<size_t>(RecordSize));
}

// ---- TStringHeap ----

namespace {

inline void SetBufSize(uint8_t* data, int32_t size) { PutUnaligned(data - 6, size); }
inline void SetBufMark(uint8_t* data, uint16_t mark) { PutUnaligned(data - 2, mark); }
// A free buffer keeps the link to the next one in its own first 8 bytes, which is why no buffer
// may be smaller than 8 bytes.
inline uint8_t* FreeNext(const uint8_t* data) { return static_cast<uint8_t*>(GetUnalignedPtr(data)); }
inline void SetFreeNext(uint8_t* data, const uint8_t* next) { PutUnalignedPtr(data, next); }

}  // namespace

TStringHeap::TStringHeap() = default;

TStringHeap::~TStringHeap() {
  Clear();
  // Large buffers live until disposed; none can be disposed once the heap is
  // gone, so those still held go with it.
  for (const void* p : FLarge) std::free(const_cast<uint8_t*>(BytePtr(p, -BufHeaderSize)));
  FLarge.clear();
}

// The switch itself is not guarded by any lock, so it must be made while no other thread uses the
// heap.
void TStringHeap::SetThreadSafety(bool value) {
  if (value == ThreadSafety()) return;
  if (value) FLock = std::make_unique<std::mutex>();
  else FLock.reset();
}

void TStringHeap::NewBlock() {
  auto* block = static_cast<uint8_t*>(RawAlloc(BlockSize));
  try {
    // Keyed by end address so that upper_bound on a pointer lands on the only block that could
    // hold it. Registered before FRoot changes, so a failed insertion leaves the heap as it was.
    FBlocks.emplace(reinterpret_cast<uintptr_t>(block + BlockSize), block);
  } catch (...) {
    std::free(block);
    throw;
  }
  // The first 8 bytes of a block link to the block before it; Clear follows these links. That
  // leaves 16376 bytes for buffers.
  PutUnalignedPtr(block, FRoot);
  FRoot = block;
  FFreeInBlock = BlockDataSize;
}

void TStringHeap::PushFree(uint8_t* data, int32_t sizeClass) {
  SetFreeNext(data, FSmallTab[static_cast<size_t>(sizeClass)]);
  FSmallTab[static_cast<size_t>(sizeClass)] = data;
}

void* TStringHeap::NewBuf(int32_t size) {
  if (size <= 0) return nullptr;
  TOptionalLock lock(FLock.get());
  return InternalNewBuf(size);
}

// The caller holds the lock. Small requests take a buffer from their class's free list, or else
// carve one from the current block; large ones are allocated separately and recorded in FLarge.
void* TStringHeap::InternalNewBuf(int32_t size) {
  FEmpty = false;
  // Rounds up to 8-byte units: 13 bytes give class 2, 2000 give class 250, and 2001 give 251,
  // which is large. The 64-bit sum keeps sizes near the int32_t limit from overflowing.
  const int32_t k = static_cast<int32_t>((static_cast<int64_t>(size) + 7) / 8);
  if (!UseSmallTabs(k)) {
    auto* raw = static_cast<uint8_t*>(RawAlloc(static_cast<size_t>(size) + BufHeaderSize));
    uint8_t* data = raw + BufHeaderSize;
    try {
      FLarge.insert(data);
    } catch (...) {
      std::free(raw);
      throw;
    }
    SetBufSize(data, size);
    SetBufMark(data, MarkUsed);
    FLargeAllocated = true;
    return data;
  }
  if (uint8_t* head = FSmallTab[static_cast<size_t>(k)]) {
    FSmallTab[static_cast<size_t>(k)] = FreeNext(head);
    // Raises the mark from 100 (free) to 101 (one reference). The size field still holds what was
    // set when the buffer was carved.
    SetBufMark(head, static_cast<uint16_t>(BufMark(head) + 1));
    return head;
  }
  const int32_t need = 8 * k + BufHeaderSize;
  if (!FRoot) {
    NewBlock();
  } else if (FFreeInBlock < need) {
    // The tail of the current block becomes a free buffer of its own class
    // (a tail too short for one is only left when a block could not be had).
    if (FFreeInBlock >= 8 + BufHeaderSize) {
      uint8_t* tail = FRoot + 8 + (BlockDataSize - FFreeInBlock) + BufHeaderSize;
      const int32_t tailSize = ((FFreeInBlock - BufHeaderSize) / 8) * 8;
      SetBufSize(tail, tailSize);
      SetBufMark(tail, MarkFree);
      PushFree(tail, tailSize / 8);
      // Set before NewBlock, which may throw: otherwise the next request would carve the same tail
      // a second time.
      FFreeInBlock = 0;
    }
    NewBlock();
  }
  // Skips the 8-byte link, the bytes already used and this buffer's own 6-byte header, so the
  // first buffer of a block has its data at offset 14.
  uint8_t* data = FRoot + 8 + (BlockDataSize - FFreeInBlock) + BufHeaderSize;
  int32_t bufSize = 8 * k;
  FFreeInBlock -= need;
  // With 30 bytes free, a 16-byte buffer needs 22 and leaves 8, so it grows to 24. Growth past
  // 2000 is dropped, as such a size would count as large when disposed. The data pointer is
  // already fixed, so NewBlock may move FRoot on.
  if (FFreeInBlock < 8 + BufHeaderSize) {
    // No room for the smallest buffer: this one takes what it can of the rest.
    const int32_t grown = bufSize + (FFreeInBlock / 8) * 8;
    if (grown <= SmallSizeLimit) bufSize = grown;
    NewBlock();
  }
  SetBufSize(data, bufSize);
  SetBufMark(data, MarkUsed);
  return data;
}

// Callers hold the lock, since the remembered block range is changed even though the method is
// const. Large buffers are looked up first because they lie outside every block.
void TStringHeap::CheckBuf(const void* buf) const {
  const auto p = reinterpret_cast<uintptr_t>(buf);
  if (!FLarge.empty() && FLarge.count(buf) != 0) return;
  // The block whose end lies above the pointer is the only one it can be in:
  // most often the block of the buffer checked before (buffers are freed
  // much in the order they were made).
  uintptr_t start = FCheckedStart, end = FCheckedEnd;
  if (p < start || p >= end) {
    auto it = FBlocks.upper_bound(p);
    if (it == FBlocks.end()) throw EMemDataError(SInvalidStringHeapBuffer);
    start = reinterpret_cast<uintptr_t>(it->second);
    end = it->first;
    FCheckedStart = start;
    FCheckedEnd = end;
  }
  // The range is tested before BufSize reads the header, so a pointer outside the block is refused
  // without being followed. upper_bound only promises that the pointer lies below the block's end,
  // so the start is tested too.
  if (p >= start + 8 + BufHeaderSize && p + 8 <= end) {
    const int32_t size = BufSize(buf);
    if (size >= 8 && size <= SmallSizeLimit && (size % 8) == 0 && p + static_cast<uintptr_t>(size) <= end) return;
  }
  throw EMemDataError(SInvalidStringHeapBuffer);
}

bool TStringHeap::DisposeBuf(void* buf) {
  if (!buf) return false;
  TOptionalLock lock(FLock.get());
  CheckBuf(buf);
  auto* data = static_cast<uint8_t*>(buf);
  const uint16_t mark = BufMark(data);
  // A mark of 100 means the buffer is already free; pushing it again would put it on its free list
  // twice.
  if (mark < MarkUsed) throw EMemDataError(SInvalidStringHeapBuffer);
  if (mark > MarkUsed) {
    SetBufMark(data, static_cast<uint16_t>(mark - 1));
    return false;
  }
  SetBufMark(data, MarkFree);
  const int32_t size = BufSize(data);
  // The class comes from the stored size, not the size once requested, so a buffer grown from 16
  // to 24 bytes goes back to class 3.
  const int32_t k = static_cast<int32_t>((static_cast<int64_t>(size) + 7) / 8);
  if (UseSmallTabs(k)) {
    PushFree(data, k);
  } else {
    FLarge.erase(buf);
    std::free(data - BufHeaderSize);
  }
  return true;
}

void TStringHeap::AddRef(void* buf) {
  if (!buf) return;
  TOptionalLock lock(FLock.get());
  CheckBuf(buf);
  auto* data = static_cast<uint8_t*>(buf);
  const uint16_t mark = BufMark(data);
  if (mark < MarkUsed) throw EMemDataError(SInvalidStringHeapBuffer);
  // The mark is 16 bits: one more reference than it can count is refused.
  if (mark == std::numeric_limits<uint16_t>::max()) throw EMemDataError(STooManyBufferReferences);
  SetBufMark(data, static_cast<uint16_t>(mark + 1));
}

char* TStringHeap::AllocStr(const char* str, int32_t len) {
  if (!str) return nullptr;
  size_t n = len < 0 ? std::strlen(str) : static_cast<size_t>(len);
  // Keeps n + 1 within int32_t. The request is then at least one byte, so NewBuf does not answer
  // null; an empty text gets a buffer holding just its NUL.
  if (n >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) throw EMemDataError(SValueTooLarge);
  auto* p = static_cast<char*>(NewBuf(static_cast<int32_t>(n + 1)));
  std::memcpy(p, str, n);
  p[n] = '\0';
  return p;
}

char* TStringHeap::AllocTrimmedStr(const char* str, int32_t& len) {
  if (!str) return nullptr;
  // The measured length is capped so that the text and its NUL still fit an int32_t size. A text
  // of blanks only ends with len 0 and a buffer holding just the NUL.
  int32_t n = len < 0 ? static_cast<int32_t>(std::min<size_t>(std::strlen(str), INT32_MAX - 1)) : len;
  while (n > 0 && (str[n - 1] == '\0' || str[n - 1] == ' ')) --n;
  len = n;
  return AllocStr(str, n);
}

char16_t* TStringHeap::AllocWideStr(const char16_t* str, int32_t len) {
  if (!str) return nullptr;
  size_t n = 0;
  if (len < 0) {
    while (str[n] != 0) ++n;
  } else {
    n = static_cast<size_t>(len);
  }
  // Lengths count char16_t units. The longest one accepted, 1073741822, needs 2147483646 bytes
  // with its terminator, which still fits an int32_t.
  if (n >= static_cast<size_t>(std::numeric_limits<int32_t>::max() / 2)) throw EMemDataError(SValueTooLarge);
  auto* p = static_cast<char16_t*>(NewBuf(static_cast<int32_t>(2 * n + 2)));
  std::memcpy(p, str, 2 * n);
  PutUnaligned<char16_t>(BytePtr(p, static_cast<std::ptrdiff_t>(2 * n)), 0);
  return p;
}

char16_t* TStringHeap::AllocTrimmedWideStr(const char16_t* str, int32_t& len) {
  if (!str) return nullptr;
  int32_t n = len;
  if (n < 0) {
    n = 0;
    while (str[n] != 0 && n < INT32_MAX / 2) ++n;
  }
  while (n > 0 && (str[n - 1] == 0 || str[n - 1] == u' ')) --n;
  len = n;
  return AllocWideStr(str, n);
}

// Large buffers are not freed here: they stay in FLarge and remain valid until disposed or until
// the heap is destroyed.
void TStringHeap::Clear() {
  TOptionalLock lock(FLock.get());
  if (FEmpty) return;
  while (FRoot) {
    uint8_t* prev = static_cast<uint8_t*>(GetUnalignedPtr(FRoot));
    std::free(FRoot);
    FRoot = prev;
  }
  FBlocks.clear();
  // A remembered range left in place would let CheckBuf accept, and read, a pointer into a block
  // just freed. The class lists are emptied for the same reason, as their buffers lay in those
  // blocks.
  FCheckedStart = FCheckedEnd = 0;
  FSmallTab.fill(nullptr);
  // FRoot is null now, and InternalNewBuf tests that before this count, so the next small request
  // gets a new block first.
  FFreeInBlock = BlockDataSize;
  FEmpty = true;
  FLargeAllocated = false;
  ++FGeneration;
}

}  // namespace ombrix
