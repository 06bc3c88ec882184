// The record memory of the in-memory store: item blocks with their byte
// layout and the block manager, and the string heap of variable-length
// values. Item headers and heap buffers are byte layouts at any alignment:
// use the accessors below (GetUnaligned/PutUnaligned, NXUnaligned.h).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "runtime/MemDataTypes.h"
#include "runtime/NXUnaligned.h"

namespace ombrix {

struct TItemHeader;
using PItemHeader = TItemHeader*;

enum class TItemStatus : uint8_t { isUnmodified, isUpdated, isAppended, isDeleted };
enum class TUpdateRecAction : uint8_t { urFail, urAbort, urSkip, urRetry, urApplied, urNone, urSuspended };
enum class TItemFilterState : uint8_t { fsNotChecked, fsNotOmitted, fsOmitted };
enum class TUpdateRecKind : uint8_t { ukUpdate, ukInsert, ukDelete };
// A set of update kinds (bit k = TUpdateRecKind value k).
using TUpdateRecKinds = uint8_t;
constexpr TUpdateRecKinds UpdateRecKindBit(TUpdateRecKind k) {
  return static_cast<TUpdateRecKinds>(1u << static_cast<unsigned>(k));
}
constexpr TUpdateRecKinds UpdateRecKindsAll = 0x07;

// A set of item statuses (bit k = TItemStatus value k).
using TItemTypes = uint8_t;
constexpr TItemTypes ItemTypeBit(TItemStatus s) { return static_cast<TItemTypes>(1u << static_cast<unsigned>(s)); }
constexpr TItemTypes ItemTypesAll = 0x0F;

// ---- record items and blocks ----

// A block: a 20-byte header (ItemCount Word, UsedItems Word, Prev, Next)
// followed by ItemCount item slots of RecordSize + 48 bytes. An item: a
// 48-byte header followed by its record buffer. The header's serial number
// tells a record apart from a later one that reuses its slot. Both are byte layouts at any
// alignment; use the accessors below.
struct TBlockHeader;
using PBlockHeader = TBlockHeader*;

constexpr int32_t BlockHeaderSize = 20;
constexpr int32_t ItemHeaderSize = 48;
constexpr uint8_t ItemMarkFree = 0xDD;
constexpr uint8_t ItemMarkUsed = 0xEE;


namespace BlockLayout {
constexpr int ItemCount = 0, UsedItems = 2, Prev = 4, Next = 12;
}
namespace ItemLayout {
constexpr int Block = 0, Prev = 8, Next = 16, Rollback = 24, Status = 32, UpdateResult = 33,
              Order = 34, SavedOrder = 38, Mark = 42, FilterResult = 43, Serial = 44;
}

inline uint16_t BlockItemCount(PBlockHeader b) { return GetUnaligned<uint16_t>(BytePtr(b, BlockLayout::ItemCount)); }
inline void SetBlockItemCount(PBlockHeader b, uint16_t v) { PutUnaligned(BytePtr(b, BlockLayout::ItemCount), v); }
inline uint16_t BlockUsedItems(PBlockHeader b) { return GetUnaligned<uint16_t>(BytePtr(b, BlockLayout::UsedItems)); }
inline void SetBlockUsedItems(PBlockHeader b, uint16_t v) { PutUnaligned(BytePtr(b, BlockLayout::UsedItems), v); }
inline PBlockHeader BlockPrev(PBlockHeader b) { return static_cast<PBlockHeader>(GetUnalignedPtr(BytePtr(b, BlockLayout::Prev))); }
inline void SetBlockPrev(PBlockHeader b, PBlockHeader v) { PutUnalignedPtr(BytePtr(b, BlockLayout::Prev), v); }
inline PBlockHeader BlockNext(PBlockHeader b) { return static_cast<PBlockHeader>(GetUnalignedPtr(BytePtr(b, BlockLayout::Next))); }
inline void SetBlockNext(PBlockHeader b, PBlockHeader v) { PutUnalignedPtr(BytePtr(b, BlockLayout::Next), v); }

inline PBlockHeader ItemBlock(PItemHeader i) { return static_cast<PBlockHeader>(GetUnalignedPtr(BytePtr(i, ItemLayout::Block))); }
inline void SetItemBlock(PItemHeader i, PBlockHeader v) { PutUnalignedPtr(BytePtr(i, ItemLayout::Block), v); }
inline PItemHeader ItemPrev(PItemHeader i) { return static_cast<PItemHeader>(GetUnalignedPtr(BytePtr(i, ItemLayout::Prev))); }
inline void SetItemPrev(PItemHeader i, PItemHeader v) { PutUnalignedPtr(BytePtr(i, ItemLayout::Prev), v); }
inline PItemHeader ItemNext(PItemHeader i) { return static_cast<PItemHeader>(GetUnalignedPtr(BytePtr(i, ItemLayout::Next))); }
inline void SetItemNext(PItemHeader i, PItemHeader v) { PutUnalignedPtr(BytePtr(i, ItemLayout::Next), v); }
inline PItemHeader ItemRollback(PItemHeader i) { return static_cast<PItemHeader>(GetUnalignedPtr(BytePtr(i, ItemLayout::Rollback))); }
inline void SetItemRollback(PItemHeader i, PItemHeader v) { PutUnalignedPtr(BytePtr(i, ItemLayout::Rollback), v); }
inline TItemStatus ItemStatus(PItemHeader i) { return static_cast<TItemStatus>(*BytePtr(i, ItemLayout::Status)); }
inline void SetItemStatus(PItemHeader i, TItemStatus v) { *BytePtr(i, ItemLayout::Status) = static_cast<uint8_t>(v); }
inline TUpdateRecAction ItemUpdateResult(PItemHeader i) { return static_cast<TUpdateRecAction>(*BytePtr(i, ItemLayout::UpdateResult)); }
inline void SetItemUpdateResult(PItemHeader i, TUpdateRecAction v) { *BytePtr(i, ItemLayout::UpdateResult) = static_cast<uint8_t>(v); }
inline int32_t ItemOrder(PItemHeader i) { return GetUnaligned<int32_t>(BytePtr(i, ItemLayout::Order)); }
inline void SetItemOrder(PItemHeader i, int32_t v) { PutUnaligned(BytePtr(i, ItemLayout::Order), v); }
inline int32_t ItemSavedOrder(PItemHeader i) { return GetUnaligned<int32_t>(BytePtr(i, ItemLayout::SavedOrder)); }
inline void SetItemSavedOrder(PItemHeader i, int32_t v) { PutUnaligned(BytePtr(i, ItemLayout::SavedOrder), v); }
inline uint8_t ItemMark(PItemHeader i) { return *BytePtr(i, ItemLayout::Mark); }
inline void SetItemMark(PItemHeader i, uint8_t v) { *BytePtr(i, ItemLayout::Mark) = v; }
inline uint32_t ItemSerial(PItemHeader i) { return GetUnaligned<uint32_t>(BytePtr(i, ItemLayout::Serial)); }
inline void SetItemSerial(PItemHeader i, uint32_t v) { PutUnaligned(BytePtr(i, ItemLayout::Serial), v); }
inline TItemFilterState ItemFilterResult(PItemHeader i) { return static_cast<TItemFilterState>(*BytePtr(i, ItemLayout::FilterResult)); }
inline void SetItemFilterResult(PItemHeader i, TItemFilterState v) { *BytePtr(i, ItemLayout::FilterResult) = static_cast<uint8_t>(v); }

// Hands out record items from blocks of a fixed number of items and keeps
// the free items on a list. No lock: one record store uses it at a time.
class TBlockManager {
public:
  TBlockManager() = default;
  ~TBlockManager() { FreeAllBlocks(); }
  TBlockManager(const TBlockManager&) = delete;
  TBlockManager& operator=(const TBlockManager&) = delete;

  // A block of itemCount slots; a stand-alone block stays out of the chain
  // and belongs to the caller. Raises "Memory can't be allocated ..." when
  // the block would exceed 2 GB.
  void AllocBlock(PBlockHeader& block, uint16_t itemCount, bool standAlone = false);
  // Replaces a chained block by one of itemCount slots (slots not copied).
  void ReallocBlock(PBlockHeader& block, uint16_t itemCount);
  void FreeBlock(PBlockHeader block, bool standAlone = false);
  // Answers the bytes of the blocks freed.
  size_t FreeAllBlocks();
  void AllocItem(PItemHeader& item);
  // Marks an item as a new record: a serial number no item had before.
  void StampItem(PItemHeader item) {
    // Never 0, so that a zeroed bookmark matches no item.
    if (++FNextSerial == 0) ++FNextSerial;
    SetItemSerial(item, FNextSerial);
  }
  void FreeItem(PItemHeader item);

  void PutRecord(PItemHeader item, const void* recBuf) const;
  void GetRecord(PItemHeader item, void* recBuf) const;
  static void* GetRecordPtr(PItemHeader item) { return BytePtr(item, ItemHeaderSize); }
  void CopyRecord(PItemHeader source, PItemHeader dest) const;
  // The slot of index i of a block.
  PItemHeader BlockItem(PBlockHeader block, int32_t i) const;
  // The chained block whose memory holds an address (null: none); the
  // address itself is not read.
  PBlockHeader ChainedBlockAt(const void* address) const;
  // Takes the free slots of a block off the free list (before the block
  // goes): a walk over the block's own slots, not over the list.
  void UnlinkFreeItems(PBlockHeader block);

  int32_t RecordSize = 0;
  PItemHeader FirstFree = nullptr;
  PBlockHeader FirstBlock = nullptr;
  uint16_t DefaultItemCount = 25;

private:
  void AddFreeBlock();
  uint32_t FNextSerial = 0;  // the serial number of the last item handed out
  void ChainBlock(PBlockHeader block);
  void UnchainBlock(PBlockHeader block);
  // The chained blocks in the order of their addresses, beside the chain,
  // kept in order as blocks come and go: an item is told from a stale
  // pointer without a walk through every block, and no block's arrival or
  // release costs more than a search.
  std::set<uintptr_t> FChained;
};

// Gives the memory the process freed back to the system where the
// allocator keeps it (after a large release: the pages of freed records
// between live allocations).
void ReturnFreedMemory();

// Memory mapped on its own (at least size bytes, zeroed), given back to the
// system whole when freed, whatever the allocator keeps; throws
// std::bad_alloc when none can be had.
void* AllocMapped(size_t size);
void FreeMapped(void* p, size_t size);

// ---- the string heap ----

// Pooled buffers for variable-length record values. The pointer handed out
// points at the data; the 6 bytes before it hold the data size (Int32) and a
// reference mark (Word: 100 free, 100 + n for n references). Buffers up to
// 2000 bytes are carved from 16 KB blocks and reused per 8-byte size class;
// larger ones are separate allocations.
//
// Clear frees the blocks: every pointer into them is stale afterwards, so
// whoever clears the heap must first drop (or zero, TData::ClearStringHeapRefs)
// the pointers it still holds. DisposeBuf and AddRef refuse a pointer that
// lies in no live block and is no live large buffer.
class TStringHeap {
public:
  static constexpr int32_t BlockSize = 16384;
  static constexpr int32_t BlockDataSize = BlockSize - 8;
  static constexpr int32_t BufHeaderSize = 6;
  static constexpr int32_t SmallSizeLimit = 2000;
  static constexpr int32_t SmallTabCount = 250;
  static constexpr uint16_t MarkFree = 100;
  static constexpr uint16_t MarkUsed = 101;

  TStringHeap();
  ~TStringHeap();
  TStringHeap(const TStringHeap&) = delete;
  TStringHeap& operator=(const TStringHeap&) = delete;

  // A buffer of at least size bytes with one reference; nil for size <= 0.
  void* NewBuf(int32_t size);
  // Drops one reference; the last one frees the buffer (the result is then
  // True). Nil is ignored.
  bool DisposeBuf(void* buf);
  // Adds one reference. Nil is ignored; a mark that would pass 65535 is refused.
  void AddRef(void* buf);
  // The text and a NUL (len < 0: measured up to its NUL); nil for a nil text.
  char* AllocStr(const char* str, int32_t len = -1);
  // Trailing NUL and blank bytes dropped; len becomes what remains.
  char* AllocTrimmedStr(const char* str, int32_t& len);
  char16_t* AllocWideStr(const char16_t* str, int32_t len = -1);
  char16_t* AllocTrimmedWideStr(const char16_t* str, int32_t& len);
  static bool UseSmallTabs(int32_t sizeClass) { return sizeClass < 251; }
  void Clear();
  void SetThreadSafety(bool value);

  bool Empty() const { return FEmpty; }
  bool LargeAllocated() const { return FLargeAllocated; }
  bool ThreadSafety() const { return FLock != nullptr; }
  int32_t FreeInBlock() const { return FFreeInBlock; }
  // Counts the Clear calls that freed blocks.
  uint32_t Generation() const { return FGeneration; }
  // The bytes of the blocks held (large buffers not counted).
  size_t BlockBytes() const { return FBlocks.size() * static_cast<size_t>(BlockSize); }

  static int32_t BufSize(const void* buf) { return GetUnaligned<int32_t>(BytePtr(buf, -6)); }
  static uint16_t BufMark(const void* buf) { return GetUnaligned<uint16_t>(BytePtr(buf, -2)); }

private:
  void* InternalNewBuf(int32_t size);
  void CheckBuf(const void* buf) const;
  void NewBlock();
  void PushFree(uint8_t* data, int32_t sizeClass);

  std::array<uint8_t*, SmallTabCount + 1> FSmallTab{};  // index = size class (1..250)
  int32_t FFreeInBlock = BlockDataSize;
  uint8_t* FRoot = nullptr;
  bool FEmpty = true;
  bool FLargeAllocated = false;
  uint32_t FGeneration = 0;
  std::map<uintptr_t, uint8_t*> FBlocks;  // block end address -> block start
  // The block of the buffer CheckBuf last found (empty: none); blocks go
  // only all at once (Clear).
  mutable uintptr_t FCheckedStart = 0, FCheckedEnd = 0;
  std::set<const void*> FLarge;           // live large buffers (data pointers)
  std::unique_ptr<std::mutex> FLock;
};

}  // namespace ombrix
