// Blob values: the piece chain that holds a value's bytes (read, write,
// truncate, defragment, line-end conversion, 8-bit/UTF-16 position
// translation) and the TBlob objects that share chains and keep rollback
// copies.
#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <limits>
#include <new>
#include <typeinfo>

#include "runtime/MemDataBlob.h"
#include "runtime/NXClasses.h"
#include "runtime/NXCodePage.h"

namespace ombrix {

namespace {

// Sizes are 32-bit, so 4294967295 bytes is the longest value. Sums are built in 64 bits and
// compared with this before they are narrowed, since a 32-bit sum would wrap and pass the check.
constexpr uint64_t kMaxBlobSize = std::numeric_limits<uint32_t>::max();

[[noreturn]] void BlobTooLarge() { throw EMemDataError(SBlobTooLarge); }
[[noreturn]] void InvalidBlobPosition() { throw EMemDataError(SInvalidBlobPosition); }

// Not owned: a codec set here must stay alive as long as blobs convert text. Null selects
// DefaultCodec.
const TAnsiCodec* gCodec = nullptr;

// The default 8-bit code page of the calling thread's locale.
const TAnsiCodec& DefaultCodec() {
  static const TAnsiCodec multiByte{true, DefaultAnsiToWide, DefaultWideToAnsi};
  static const TAnsiCodec singleByte{false, DefaultAnsiToWide, DefaultWideToAnsi};
  // UTF-8 is tested first, then the converter is asked. The choice is made again on each call, so
  // it follows a change of the default code page, while the two codec objects are built once.
  return DefaultCodePage() == CP_UTF8 || !DefaultConverter().IsSingleByte() ? multiByte : singleByte;
}

// Copies the piece's bytes into scratch, so the returned view holds until scratch is next changed.
// Only whole units are taken: 5 used bytes give 2 units.
std::u16string_view PieceUnits(PPieceHeader p, std::u16string& scratch) {
  const size_t units = static_cast<size_t>(PieceUsed(p)) / 2;
  scratch.resize(units);
  if (units) std::memcpy(scratch.data(), PieceData(p), units * 2);
  return scratch;
}

std::string_view PieceBytes(PPieceHeader p) {
  return std::string_view(reinterpret_cast<const char*>(PieceData(p)), static_cast<size_t>(PieceUsed(p)));
}

// Size in 8-bit bytes of one UTF-16 unit converted on its own. The position translators use it to
// step back unit by unit.
size_t AnsiLengthOfUnit(char16_t u) { return BlobAnsiCodec().ToAnsi(std::u16string_view(&u, 1)).size(); }

// Drops a chain's kept size and place when a change to it ends, also when
// the change fails half-way.
class TPlaceReset {
public:
  // The reset at the start keeps a change from using an old place. The one in the destructor is
  // needed too, because GetSize and Read, called during the change, store a size or place again.
  explicit TPlaceReset(const TNXBlobData& data) : FData(data) { FData.ForgetPlace(); }
  ~TPlaceReset() { FData.ForgetPlace(); }
  TPlaceReset(const TPlaceReset&) = delete;
  TPlaceReset& operator=(const TPlaceReset&) = delete;

private:
  const TNXBlobData& FData;
};

}  // namespace

const TAnsiCodec& BlobAnsiCodec() { return gCodec ? *gCodec : DefaultCodec(); }
void SetBlobAnsiCodec(const TAnsiCodec* codec) { gCodec = codec; }

// ---- pieces ----

TNXBlobData::~TNXBlobData() { FreeAllPieces(); }

// Clears the header only, so the new piece has no owner, no neighbours and no used bytes. Its data
// area is uninitialised and must be written before the used count is raised over it. Sizes outside
// 1 to MaxPieceSize assert.
void TNXBlobData::AllocPiece(PPieceHeader& piece, int32_t size) {
  if (size < 1 || size > MaxPieceSize) MemDataAssert(__LINE__);
  void* p = std::malloc(static_cast<size_t>(size) + PieceHeaderSize);
  if (!p) throw std::bad_alloc();
  std::memset(p, 0, PieceHeaderSize);
  piece = static_cast<PPieceHeader>(p);
  SetPieceSize(piece, size);
}

// Takes over a detached piece and links it at the end. The end is found by walking the chain, so
// the cost grows with the number of pieces.
void TNXBlobData::AppendPiece(PPieceHeader piece) {
  ForgetPlace();
  SetPieceOwner(piece, this);
  SetPieceNext(piece, nullptr);
  if (!FFirstPiece) {
    SetPiecePrev(piece, nullptr);
    FFirstPiece = piece;
    return;
  }
  PPieceHeader last = FFirstPiece;
  while (PPieceHeader n = NextPiece(last)) last = n;
  SetPieceNext(last, piece);
  SetPiecePrev(piece, last);
}

// Unlinks the piece without freeing it; afterwards it has no owner and the caller must free it or
// append it again. A piece of another chain asserts, as its neighbours and first pointer are not
// this object's to change.
void TNXBlobData::DeletePiece(PPieceHeader piece) {
  if (PieceOwner(piece) != this) MemDataAssert(__LINE__);
  ForgetPlace();
  PPieceHeader prev = PiecePrev(piece);
  PPieceHeader next = NextPiece(piece);
  if (prev) SetPieceNext(prev, next);
  else FFirstPiece = next;
  if (next) SetPiecePrev(next, prev);
  SetPiecePrev(piece, nullptr);
  SetPieceNext(piece, nullptr);
  SetPieceOwner(piece, nullptr);
}

// A detached piece has a null owner and is simply freed. A linked one is first taken out of the
// chain, so no neighbour is left pointing at freed memory. Null is accepted.
void TNXBlobData::FreePiece(PPieceHeader piece) {
  if (!piece) return;
  if (PieceOwner(piece)) DeletePiece(piece);
  std::free(piece);
}

// Changes the room of a piece, linked or detached, and updates the caller's pointer; any other
// pointer to the piece may be stale afterwards. Size 0 frees it and sets the pointer to null. A
// smaller size cuts the used count as well: 80 used bytes resized to 50 leave 50.
void TNXBlobData::ReallocPiece(PPieceHeader& piece, int32_t size) {
  if (size == 0) {
    FreePiece(piece);
    piece = nullptr;
    return;
  }
  if (size < 0 || size > MaxPieceSize) MemDataAssert(__LINE__);
  if (size == ::ombrix::PieceSize(piece)) return;
  ForgetPlace();
  // The piece may belong to a chain other than this object, and that chain's kept place could
  // point at the old address.
  if (TNXBlobData* owner = PieceOwner(piece)) owner->ForgetPlace();
  void* p = std::realloc(piece, static_cast<size_t>(size) + PieceHeaderSize);
  // A failed realloc leaves the old block alive and still linked, so the chain is intact when this
  // throws.
  if (!p) throw std::bad_alloc();
  piece = static_cast<PPieceHeader>(p);
  SetPieceSize(piece, size);
  if (PieceUsed(piece) > size) SetPieceUsed(piece, size);
  // The block may have moved, while its neighbours, or the owner's first pointer, still hold the
  // old address. The header's own links were copied with the block.
  if (TNXBlobData* owner = PieceOwner(piece)) {
    PPieceHeader prev = PiecePrev(piece);
    PPieceHeader next = NextPiece(piece);
    if (prev) SetPieceNext(prev, piece);
    else owner->FFirstPiece = piece;
    if (next) SetPiecePrev(next, piece);
  }
}

// Trims the room to the used bytes. A piece with none is resized to 0, which frees it and sets the
// caller's pointer to null.
void TNXBlobData::CompressPiece(PPieceHeader& piece) {
  if (PieceUsed(piece) < ::ombrix::PieceSize(piece)) ReallocPiece(piece, PieceUsed(piece));
}

// Frees the blocks directly instead of unlinking each one, since the whole chain goes. FIsNull is
// left alone, which is how Clear and Truncate(0) come to differ.
void TNXBlobData::FreeAllPieces() {
  ForgetPlace();
  PPieceHeader p = FFirstPiece;
  FFirstPiece = nullptr;
  while (p) {
    PPieceHeader next = NextPiece(p);
    std::free(p);
    p = next;
  }
}

// ---- size ----

uint32_t TNXBlobData::GetSize() const {
  // The kept size holds until ForgetPlace. Code that changes used counts must drop it or store the
  // new total.
  if (FSizeKnown) return FSize;
  uint64_t total = 0;
  for (PPieceHeader p = FFirstPiece; p; p = NextPiece(p)) total += static_cast<uint32_t>(PieceUsed(p));
  if (total > kMaxBlobSize) BlobTooLarge();
  FSize = static_cast<uint32_t>(total);
  FSizeKnown = true;
  return FSize;
}

bool TNXBlobData::IsEmpty() const { return !FFirstPiece || PieceUsed(FFirstPiece) == 0; }

// Shortens by lowering used counts; unless newSize is 0, no piece is freed. Pieces of 100, 100 and
// 100 bytes cut to 150 become 100, 50 and 0. A newSize at or above the current size changes
// nothing.
void TNXBlobData::Truncate(uint32_t newSize) {
  const TPlaceReset reset(*this);
  if (newSize == 0) {
    FreeAllPieces();
    return;
  }
  if (newSize >= GetSize()) return;
  uint64_t total = 0;
  bool cut = false;
  for (PPieceHeader p = FFirstPiece; p; p = NextPiece(p)) {
    const int32_t used = PieceUsed(p);
    if (cut) {
      SetPieceUsed(p, 0);
    } else if (total + static_cast<uint64_t>(used) >= newSize) {
      SetPieceUsed(p, static_cast<int32_t>(newSize - total));
      cut = true;
    }
    total += static_cast<uint64_t>(used);
  }
}

// Truncate(0) alone gives an empty value that keeps its null flag as it was; this also marks it
// null.
void TNXBlobData::Clear() {
  Truncate(0);
  FIsNull = true;
}

// Returns the chain to the null state but may keep one block for the next value. With maxPiece
// 1024, a lone piece of 512 stays with no used bytes, while a piece of 4096, or two pieces of any
// size, are freed. The piece sizes go back to their defaults.
void TNXBlobData::ResetKeepingPiece(int32_t maxPiece) {
  const TPlaceReset reset(*this);
  PPieceHeader first = FFirstPiece;
  if (first && !NextPiece(first) && ::ombrix::PieceSize(first) <= maxPiece)
    SetPieceUsed(first, 0);
  else
    FreeAllPieces();
  FIsNull = true;
  PieceSize = DefaultPieceSize;
  LargePieceSize = DefaultLargePieceSize;
}

// Shrinks through Truncate, or grows by appending zero-filled pieces. Spare room in the present
// last piece is not used for growth, and the null flag does not change.
void TNXBlobData::SetSize(uint32_t value) {
  const TPlaceReset reset(*this);
  const uint32_t current = GetSize();
  if (value < current) {
    Truncate(value);
    return;
  }
  // Zero bytes in one piece of the difference (pieces of at most 2 GB).
  uint32_t rest = value - current;
  while (rest > 0) {
    const int32_t n = static_cast<int32_t>(std::min<uint32_t>(rest, static_cast<uint32_t>(MaxPieceSize)));
    PPieceHeader p = nullptr;
    AllocPiece(p, n);
    // AllocPiece leaves the data area uninitialised, so the zeros have to be written here.
    std::memset(PieceData(p), 0, static_cast<size_t>(n));
    SetPieceUsed(p, n);
    AppendPiece(p);
    rest -= static_cast<uint32_t>(n);
  }
}

// ---- read and write ----

uint32_t TNXBlobData::Read(uint32_t position, uint32_t count, void* dest) const {
  if (!FFirstPiece) return 0;
  if (position == 0 && !NextPiece(FFirstPiece)) {
    // One piece (a short value): its bytes from the start.
    const auto used = static_cast<uint32_t>(PieceUsed(FFirstPiece));
    if (count == 0 || count > used) count = used;
    if (count > 0) std::memcpy(dest, PieceData(FFirstPiece), count);
    return count;
  }
  // A range inside the kept piece (a value read in small pieces, one after
  // the other): its bytes, the place staying where it is.
  if (PPieceHeader place = FPlace; place && count > 0 && FPlaceStart <= position) {
    const auto used = static_cast<uint32_t>(PieceUsed(place));
    const uint32_t from = position - FPlaceStart;
    // Written as a subtraction because position plus count could wrap in 32 bits. The range must
    // lie wholly in the kept piece; one that runs into the next piece goes through the loop below.
    if (from < used && count <= used - from) {
      std::memcpy(dest, PieceData(place) + from, count);
      return count;
    }
  }
  const uint32_t size = GetSize();
  if (position > size) return 0;
  if (count == 0 || count > size - position) count = size - position;
  const uint64_t end = static_cast<uint64_t>(position) + count;
  // From the kept place when the range starts at or after it.
  PPieceHeader p = FFirstPiece;
  uint64_t cur = 0;
  if (FPlace && FPlaceStart <= position) {
    p = FPlace;
    cur = FPlaceStart;
  }
  uint32_t copied = 0;
  auto* out = static_cast<uint8_t*>(dest);
  // Copies the overlap of each piece with the range. With two pieces of 100, reading from 150 with
  // count 0 gives count 50 and end 200: the first piece is passed over, and the second gives its
  // bytes 50 to 99.
  for (; p && cur < end; p = NextPiece(p)) {
    const uint64_t used = static_cast<uint32_t>(PieceUsed(p));
    if (position < cur + used && used > 0) {
      const uint64_t from = std::max<uint64_t>(position, cur);
      const uint64_t to = std::min<uint64_t>(end, cur + used);
      std::memcpy(out + copied, PieceData(p) + (from - cur), static_cast<size_t>(to - from));
      copied += static_cast<uint32_t>(to - from);
      // The last piece that gave bytes becomes the kept place, so a following read further on need
      // not walk from the first piece.
      FPlace = p;
      FPlaceStart = static_cast<uint32_t>(cur);
    }
    cur += used;
  }
  return copied;
}

// Overwrites in place and extends at the end; it never inserts and never shortens. A position past
// the end is moved to the end, so no gap arises. A write of 0 bytes still clears the null flag,
// which is how an empty value that is not null comes about.
void TNXBlobData::Write(uint32_t position, uint32_t count, const void* source) {
  if (PPieceHeader first = FFirstPiece;
      position == 0 && first && !NextPiece(first) && count <= static_cast<uint32_t>(::ombrix::PieceSize(first))) {
    // From the start of the only piece, within its room (what the loop
    // below does there).
    ForgetPlace();
    FIsNull = false;
    if (count > 0) std::memcpy(PieceData(first), source, count);
    // The used count only rises: writing 10 bytes over a piece with 60 used leaves 60.
    if (count > static_cast<uint32_t>(PieceUsed(first))) SetPieceUsed(first, static_cast<int32_t>(count));
    return;
  }
  const uint32_t size = GetSize();
  if (position > size) position = size;
  // A value grows past 4 GB only by wrapping a 32-bit size: refuse it.
  if (static_cast<uint64_t>(position) + count > kMaxBlobSize) BlobTooLarge();
  FIsNull = false;
  const auto* src = static_cast<const uint8_t*>(source);
  uint64_t wpos = position;
  uint32_t remaining = count;
  // From the kept place when the write starts at or after it (the pieces
  // before it only pass their bytes by).
  uint64_t cur = 0;
  PPieceHeader p = FFirstPiece;
  // Both p and the piece before it are picked up before ForgetPlace drops the place. If an
  // allocation below then throws, the size is counted again from the pieces, which may already
  // hold part of the new bytes.
  if (FPlace && FPlaceStart <= position) {
    p = FPlace;
    cur = FPlaceStart;
  }
  PPieceHeader last = p ? PiecePrev(p) : nullptr;
  ForgetPlace();
  PPieceHeader written = nullptr;
  uint64_t writtenStart = 0;
  while (remaining > 0) {
    if (!p) {
      // The room is taken from the whole count, not from what remains, and is limited by
      // GetLargePieceSize. A piece can therefore start with spare room that later appends fill.
      const int32_t cap = static_cast<int32_t>(std::min<uint64_t>(count, static_cast<uint64_t>(GetLargePieceSize())));
      AllocPiece(p, cap);
      SetPieceOwner(p, this);
      SetPiecePrev(p, last);
      if (last) SetPieceNext(last, p);
      else FFirstPiece = p;
    }
    const PPieceHeader next = NextPiece(p);
    const int32_t used = PieceUsed(p);
    // Bytes of a piece are its used ones; the last piece also offers its spare room.
    const uint64_t limit = static_cast<uint64_t>(next ? used : ::ombrix::PieceSize(p));
    if (wpos < cur + limit) {
      const uint64_t off = wpos - cur;
      // Starting past the used bytes would make uninitialised bytes part of the value. As position
      // was limited to the size, this means the chain and the size disagree.
      if (off > static_cast<uint64_t>(used)) MemDataAssert(__LINE__);
      const uint64_t n = std::min<uint64_t>(remaining, limit - off);
      std::memcpy(PieceData(p) + off, src, static_cast<size_t>(n));
      if (off + n > static_cast<uint64_t>(used)) SetPieceUsed(p, static_cast<int32_t>(off + n));
      src += n;
      wpos += n;
      remaining -= static_cast<uint32_t>(n);
      written = p;
      writtenStart = cur;
    }
    cur += static_cast<uint32_t>(PieceUsed(p));
    last = p;
    p = next;
  }
  // Bytes are overwritten in place or added at the end; the pieces before
  // the last one written keep their lengths.
  FSize = std::max<uint32_t>(size, static_cast<uint32_t>(static_cast<uint64_t>(position) + count));
  FSizeKnown = true;
  if (written) {
    FPlace = written;
    FPlaceStart = static_cast<uint32_t>(writtenStart);
  }
}

// ---- compaction ----

void TNXBlobData::Compress() {
  const TPlaceReset reset(*this);
  PPieceHeader p = FFirstPiece;
  while (p) {
    // Taken before the call, since CompressPiece frees p when it has no used bytes.
    PPieceHeader next = NextPiece(p);
    CompressPiece(p);
    p = next;
  }
}

// Merges pieces so that each but the last holds at least minPieceSize bytes. 0, or a minimum above
// the total, asks for a single piece, within MaxPieceSize. A negative minimum only removes empty
// pieces. Pieces of 10, 30 and 5 with a minimum of 20 end as 20 and 25.
void TNXBlobData::Defrag(int32_t minPieceSize) {
  const TPlaceReset reset(*this);
  if (!FFirstPiece) return;
  const uint32_t total = GetSize();
  int64_t minSize = minPieceSize;
  if (minSize == 0 || minSize > static_cast<int64_t>(total)) minSize = total;
  if (minSize > MaxPieceSize) minSize = MaxPieceSize;
  uint64_t remaining = total;
  PPieceHeader p = FFirstPiece;
  while (p) {
    PPieceHeader next = NextPiece(p);
    const int32_t used = PieceUsed(p);
    if (used == 0) {
      FreePiece(p);
      p = next;
      continue;
    }
    // Leading pieces that are long enough stay untouched; the first short one starts the merge. A
    // short piece that already holds all the remaining bytes is left alone, as nothing follows to
    // fill it with.
    if (minSize > 0 && used < minSize && static_cast<uint64_t>(used) < remaining) break;
    remaining -= static_cast<uint64_t>(used);
    p = next;
  }
  if (!p || minSize <= 0) return;

  // Fill p up to the minimum size with the bytes of the following pieces;
  // when it is full the next piece becomes the target.
  PPieceHeader target = p;
  ReallocPiece(target, static_cast<int32_t>(minSize));
  PPieceHeader src = NextPiece(target);
  int32_t srcOff = 0;
  // Bytes move from src to target, with src always later in the chain. In the example of 10, 30
  // and 5, the first target takes 10 bytes of the second piece; the 20 left there slide to the
  // front, and that piece, now the target, takes the final 5.
  for (;;) {
    while (src && srcOff >= PieceUsed(src)) {
      src = NextPiece(src);
      srcOff = 0;
    }
    if (!src) break;
    const int32_t room = ::ombrix::PieceSize(target) - PieceUsed(target);
    if (room == 0) {
      PPieceHeader nt = NextPiece(target);
      if (!nt) MemDataAssert(__LINE__);
      if (nt == src) {
        // The partly moved source becomes the target: its rest moves to the front.
        const int32_t left = PieceUsed(nt) - srcOff;
        std::memmove(PieceData(nt), PieceData(nt) + srcOff, static_cast<size_t>(left));
        SetPieceUsed(nt, left);
        src = NextPiece(nt);
        srcOff = 0;
      } else {
        SetPieceUsed(nt, 0);  // already moved on
      }
      // Grown after its used count is settled, as realloc keeps the bytes. A piece already larger
      // than the minimum keeps its room and may be filled beyond it.
      if (::ombrix::PieceSize(nt) < minSize) ReallocPiece(nt, static_cast<int32_t>(minSize));
      target = nt;
      continue;
    }
    const int32_t n = std::min(room, PieceUsed(src) - srcOff);
    std::memmove(PieceData(target) + PieceUsed(target), PieceData(src) + srcOff, static_cast<size_t>(n));
    SetPieceUsed(target, PieceUsed(target) + n);
    srcOff += n;
  }
  while (PPieceHeader n = NextPiece(target)) FreePiece(n);
}

// Gives dest the existing pieces and keeps a freshly built compact copy here, so both hold the
// same bytes and the live chain is defragmented on the way. dest loses its former contents and
// takes over the null flag.
void TNXBlobData::CopyTo(TNXBlobData& dest) {
  if (&dest == this) return;
  // The Read calls below store a kept place in pieces that then go to dest; the reset on leaving
  // drops it.
  const TPlaceReset reset(*this);
  const TPlaceReset destReset(dest);
  dest.Truncate(0);
  dest.FIsNull = FIsNull;
  if (!FFirstPiece) return;
  const uint32_t size = GetSize();
  // The live value in one compact piece (pieces hold at most 2 GB each).
  PPieceHeader first = nullptr;
  PPieceHeader last = nullptr;
  // The new pieces hang on local pointers until all are filled. If an allocation fails they are
  // freed here and this chain keeps its own pieces, with dest left empty.
  try {
    uint32_t pos = 0;
    while (pos < size) {
      const int32_t n = static_cast<int32_t>(std::min<uint32_t>(size - pos, static_cast<uint32_t>(MaxPieceSize)));
      PPieceHeader p = nullptr;
      AllocPiece(p, n);
      SetPiecePrev(p, last);
      if (last) SetPieceNext(last, p);
      else first = p;
      last = p;
      Read(pos, static_cast<uint32_t>(n), PieceData(p));
      SetPieceUsed(p, n);
      pos += static_cast<uint32_t>(n);
    }
  } catch (...) {
    while (first) {
      PPieceHeader n = NextPiece(first);
      std::free(first);
      first = n;
    }
    throw;
  }
  // The old pieces move to dest unchanged.
  for (PPieceHeader p = FFirstPiece; p; p = NextPiece(p)) SetPieceOwner(p, &dest);
  dest.FFirstPiece = FFirstPiece;
  FFirstPiece = first;
  for (PPieceHeader p = first; p; p = NextPiece(p)) SetPieceOwner(p, this);
}

// ---- line ends ----

namespace {

// Reads the bytes of a detached chain in order and frees each piece once it
// is used up.
class TChainReader {
public:
  // Takes ownership of the chain, so the object it came from must drop its first pointer.
  // Otherwise both would free the same pieces.
  explicit TChainReader(PPieceHeader first) : FPiece(first) {}
  ~TChainReader() { FreeRest(); }
  TChainReader(const TChainReader&) = delete;
  TChainReader& operator=(const TChainReader&) = delete;

  bool NextByte(uint8_t& b) {
    // A used-up piece is freed on the call after its last byte, which keeps input and output from
    // both being in memory in full. The loop also passes over empty pieces.
    while (FPiece && FOff >= PieceUsed(FPiece)) {
      PPieceHeader next = NextPiece(FPiece);
      std::free(FPiece);
      FPiece = next;
      FOff = 0;
    }
    if (!FPiece) return false;
    b = PieceData(FPiece)[FOff++];
    ++FConsumed;
    return true;
  }
  uint64_t Consumed() const { return FConsumed; }
  // Hands back the unread bytes as a chain (the current piece compacted).
  PPieceHeader TakeRest() {
    PPieceHeader rest = FPiece;
    if (rest && FOff > 0) {
      const int32_t left = PieceUsed(rest) - FOff;
      std::memmove(PieceData(rest), PieceData(rest) + FOff, static_cast<size_t>(std::max(left, 0)));
      SetPieceUsed(rest, std::max(left, 0));
    }
    // Gives up ownership, so the destructor has nothing left to free.
    FPiece = nullptr;
    return rest;
  }

private:
  void FreeRest() {
    while (FPiece) {
      PPieceHeader next = NextPiece(FPiece);
      std::free(FPiece);
      FPiece = next;
    }
  }
  PPieceHeader FPiece;
  int32_t FOff = 0;
  uint64_t FConsumed = 0;
};

// Counts the output size of a conversion without changing anything.
uint64_t ConvertedSize(PPieceHeader first, bool add, int unit) {
  uint64_t out = 0;
  bool prevCR = false;
  bool pendingCR = false;
  uint8_t buf[2];
  int have = 0;
  auto unitDone = [&](uint16_t u) {
    if (add) {
      out += static_cast<uint64_t>(unit) * ((u == 0x0A && !prevCR) ? 2 : 1);
      prevCR = u == 0x0D;
    } else {
      if (pendingCR) {
        pendingCR = false;
        if (u == 0x0A) {
          out += static_cast<uint64_t>(unit);
          return;
        }
        out += static_cast<uint64_t>(unit);
      }
      if (u == 0x0D) pendingCR = true;
      else out += static_cast<uint64_t>(unit);
    }
  };
  for (PPieceHeader p = first; p; p = NextPiece(p)) {
    const uint8_t* d = PieceData(p);
    for (int32_t i = 0; i < PieceUsed(p); ++i) {
      // Bytes collect in buf across piece borders, so a 2-byte unit split between two pieces is
      // still seen as one, low byte first.
      buf[have++] = d[i];
      if (have == unit) {
        unitDone(unit == 1 ? buf[0] : static_cast<uint16_t>(buf[0] | (buf[1] << 8)));
        have = 0;
      }
    }
  }
  if (add && unit == 1 && prevCR) out += 1;
  if (!add && pendingCR) out += static_cast<uint64_t>(unit);
  return out + static_cast<uint64_t>(have);
}

}  // namespace

// With add, an LF not preceded by a CR gets one: "a LF b CR LF" grows from 5 to 6 bytes. Without
// it, CR LF becomes LF and a lone CR stays. The output goes to new pieces while the input is freed
// as it is read.
void TNXBlobData::ConvertLineEnds(bool add, int unit) {
  const TPlaceReset reset(*this);
  if (!FFirstPiece) return;
  const uint64_t inSize = GetSize();
  // Adding at most doubles the data, so the counting pass is needed only above half the limit.
  if (add && inSize > kMaxBlobSize / 2 && ConvertedSize(FFirstPiece, add, unit) > kMaxBlobSize) BlobTooLarge();
  const int32_t pieceSize = PieceSize > 0 ? PieceSize : DefaultPieceSize;

  PPieceHeader outFirst = nullptr;
  PPieceHeader out = nullptr;
  TChainReader reader(FFirstPiece);
  // The reader owns the input from here on; leaving the pointer would free those pieces twice.
  FFirstPiece = nullptr;

  // Input bytes not yet consumed when the current unit began.
  uint64_t unitStart = 0;
  auto newOut = [&](int32_t need) {
    const uint64_t r = inSize - unitStart;
    int64_t cap;
    // Near the end of the input, twice the remaining bytes is enough. With a piece size of 4096
    // and 100 bytes left the piece gets 200; with 3000 left it gets the full 4096.
    if (add) cap = r < static_cast<uint64_t>(pieceSize / 2) ? static_cast<int64_t>(2 * r) : pieceSize;
    else cap = static_cast<int64_t>(std::min<uint64_t>(r, static_cast<uint64_t>(pieceSize)));
    // The floor matters when little input is left: a held-back CR of 2 bytes may have to be
    // written when just one odd byte remains, or none.
    cap = std::max<int64_t>(cap, add ? 2 * unit : need);
    PPieceHeader p = nullptr;
    AllocPiece(p, static_cast<int32_t>(cap));
    SetPieceOwner(p, this);
    SetPiecePrev(p, out);
    if (out) SetPieceNext(out, p);
    else outFirst = p;
    out = p;
  };
  auto emit = [&](uint16_t u, int n) {
    if (!out) newOut(n);
    int32_t room = ::ombrix::PieceSize(out) - PieceUsed(out);
    // When adding, a piece is given up once no more than one unit of room is left, so its last
    // unit stays unused.
    if (room < n || (add && room <= unit)) {
      newOut(n);
      room = ::ombrix::PieceSize(out) - PieceUsed(out);
    }
    uint8_t* d = PieceData(out) + PieceUsed(out);
    d[0] = static_cast<uint8_t>(u & 0xFF);
    if (n == 2) d[1] = static_cast<uint8_t>(u >> 8);
    SetPieceUsed(out, PieceUsed(out) + n);
  };

  try {
    bool prevCR = false;
    bool pendingCR = false;
    for (;;) {
      unitStart = reader.Consumed();
      uint8_t b0 = 0;
      if (!reader.NextByte(b0)) break;
      uint16_t u = b0;
      if (unit == 2) {
        uint8_t b1 = 0;
        if (!reader.NextByte(b1)) {
          // A trailing odd byte is no character: copied as it is.
          if (pendingCR) emit(0x0D, 2);
          pendingCR = false;
          emit(b0, 1);
          prevCR = false;
          break;
        }
        u = static_cast<uint16_t>(b0 | (b1 << 8));
      }
      if (add) {
        if (u == 0x0A && !prevCR) emit(0x0D, unit);
        emit(u, unit);
        prevCR = u == 0x0D;
      } else {
        // A CR is held back until the next unit is known. Before an LF it is dropped; before
        // anything else it is written first, and a second CR is held back in its turn.
        if (pendingCR) {
          pendingCR = false;
          if (u == 0x0A) {
            emit(u, unit);
            continue;
          }
          emit(0x0D, unit);
        }
        if (u == 0x0D) pendingCR = true;
        else emit(u, unit);
      }
    }
    // All input is read, so a piece opened below gets the minimum size.
    unitStart = inSize;
    // In 8-bit text a CR at the very end is completed to CR LF. A lone CR elsewhere, or in 2-byte
    // text, stays as it is.
    if (add && unit == 1 && prevCR) emit(0x0A, 1);
    if (!add && pendingCR) emit(0x0D, unit);
  } catch (...) {
    // Keep what was converted and the unread rest, so no stored bytes vanish.
    PPieceHeader rest = reader.TakeRest();
    for (PPieceHeader p = rest; p; p = NextPiece(p)) SetPieceOwner(p, this);
    if (out) {
      SetPieceNext(out, rest);
      if (rest) SetPiecePrev(rest, out);
      FFirstPiece = outFirst;
    } else {
      FFirstPiece = rest;
    }
    throw;
  }
  FFirstPiece = outFirst;
}

void TNXBlobData::AddCRString() { ConvertLineEnds(true, 1); }
void TNXBlobData::RemoveCRString() { ConvertLineEnds(false, 1); }
void TNXBlobData::AddCRUnicode() { ConvertLineEnds(true, 2); }
void TNXBlobData::RemoveCRUnicode() { ConvertLineEnds(false, 2); }

// ---- 8-bit and UTF-16 sizes and positions ----

uint32_t TNXBlobData::GetSizeAnsi() const {
  const TAnsiCodec& codec = BlobAnsiCodec();
  if (!codec.MultiByte) return GetSize() / 2;
  uint64_t total = 0;
  std::u16string scratch;
  for (PPieceHeader p = FFirstPiece; p; p = NextPiece(p)) total += codec.ToAnsi(PieceUnits(p, scratch)).size();
  if (total > kMaxBlobSize) BlobTooLarge();
  return static_cast<uint32_t>(total);
}

uint32_t TNXBlobData::GetSizeUni() const {
  const TAnsiCodec& codec = BlobAnsiCodec();
  uint64_t total = 0;
  if (!codec.MultiByte) {
    total = static_cast<uint64_t>(GetSize()) * 2;
  } else {
    for (PPieceHeader p = FFirstPiece; p; p = NextPiece(p)) total += 2 * codec.ToWide(PieceBytes(p)).size();
  }
  if (total > kMaxBlobSize) BlobTooLarge();
  return static_cast<uint32_t>(total);
}

// Takes a byte position in the 8-bit form and returns the matching byte offset in the stored
// UTF-16 data. With UTF-8 and "aé", stored in 4 bytes, position 1 gives 2 and position 3 gives 4.
// Position 2 falls inside the é and throws, as does a position past the end.
uint32_t TNXBlobData::TranslatePositionToAnsi(uint32_t position) const {
  const TAnsiCodec& codec = BlobAnsiCodec();
  if (!codec.MultiByte || position == 0) {
    if (static_cast<uint64_t>(position) * 2 > kMaxBlobSize) InvalidBlobPosition();
    return position * 2;
  }
  uint64_t result = 0;
  uint64_t total = 0;
  std::u16string scratch;
  for (PPieceHeader p = FFirstPiece; p; p = NextPiece(p)) {
    const std::u16string_view units = PieceUnits(p, scratch);
    result += static_cast<uint32_t>(PieceUsed(p));
    total += codec.ToAnsi(units).size();
    if (total == position) return static_cast<uint32_t>(result);
    // The wanted position lies in this piece. For "aé" and position 1, total is 3 and result 4;
    // stepping back over é takes 2 from each, which gives total 1 and result 2.
    if (total > position) {
      // Step back through this piece's characters from the last.
      for (size_t i = units.size(); i-- > 0;) {
        result -= 2;
        total -= AnsiLengthOfUnit(units[i]);
        if (total == position) return static_cast<uint32_t>(result);
        if (total < position) InvalidBlobPosition();
      }
      InvalidBlobPosition();
    }
  }
  InvalidBlobPosition();
}

// The reverse direction: takes a byte position in the UTF-16 form and returns the offset in the
// stored 8-bit data. With UTF-8 and "aé", stored in 3 bytes, position 2 gives 1. A position that
// falls between no two units throws.
uint32_t TNXBlobData::TranslatePositionToUni(uint32_t position) const {
  const TAnsiCodec& codec = BlobAnsiCodec();
  if (!codec.MultiByte || position == 0) return position / 2;
  uint64_t result = 0;
  uint64_t total = 0;
  for (PPieceHeader p = FFirstPiece; p; p = NextPiece(p)) {
    const WideString units = codec.ToWide(PieceBytes(p));
    result += static_cast<uint32_t>(PieceUsed(p));
    total += 2 * units.size();
    if (total == position) return static_cast<uint32_t>(result);
    if (total > position) {
      for (size_t i = units.size(); i-- > 0;) {
        const size_t len = AnsiLengthOfUnit(units[i]);
        // Both are unsigned, so subtracting a larger length would wrap to a huge offset.
        if (len > result) InvalidBlobPosition();
        result -= len;
        total -= 2;
        if (total == position) return static_cast<uint32_t>(result);
        if (total < position) InvalidBlobPosition();
      }
      InvalidBlobPosition();
    }
  }
  InvalidBlobPosition();
}

// ---- TBlob ----

namespace {
constexpr uint8_t kBlobValid = 0xDD;
constexpr uint32_t kAssignChunk = 65536;

uint32_t CheckedLength(size_t bytes) {
  if (bytes > kMaxBlobSize) BlobTooLarge();
  return static_cast<uint32_t>(bytes);
}
}  // namespace

TBlob::TBlob(bool isUnicode) : FIsUnicode(isUnicode), FValid(kBlobValid) { FData = CreateBlobData(); }

TBlob::TBlob(bool isUnicode, TPackedTag) : FIsUnicode(isUnicode), FValid(kBlobValid), FPacked(true) {}

// Builds the blob and its bytes in one block, the bytes directly behind the object, with no
// TNXBlobData until Unpack is called.
TBlob* TBlob::NewPacked(bool isUnicode, const void* bytes, uint32_t count) {
  if (count > kMaxBlobSize) BlobTooLarge();
  auto* blob = new (TPackedTag{}, count) TBlob(isUnicode, TPackedTag{});
  blob->FPackedSize = count;
  if (count > 0) std::memcpy(reinterpret_cast<uint8_t*>(blob) + sizeof(TBlob), bytes, count);
  return blob;
}

// Turns a packed blob into an ordinary one. It is const because the value stays the same. The
// fields switch only after the bytes are written, so a failure leaves the blob packed and intact.
void TBlob::Unpack() const {
  if (!FPacked) return;
  TNXBlobData* data = CreateBlobData();
  try {
    if (FPackedSize > 0) data->Write(0, FPackedSize, PackedBytes());
  } catch (...) {
    data->Release();
    throw;
  }
  FData = data;
  FPacked = false;
  FPackedSize = 0;
}

TBlob::~TBlob() {
  FValid = 0;
  // While parked, FData and FRollback are the same object. Without this step it would be released
  // twice and the live data not at all.
  if (FParked) {
    FData = FParked;  // the rollback copy is released below through FRollback
    FParked = nullptr;
  }
  if (FData) FData->Release();
  if (FRollback) FRollback->Release();
}

TBlob* TBlob::CreateClone() const { return new TBlob(FIsUnicode); }

TNXBlobData* TBlob::CreateBlobData() const { return new TNXBlobData(); }

void TBlob::CloneBlobData(const TBlob& source) { SetData(source.GetData()); }

// The clone shares the chain object by reference count; no bytes are copied. With fromRollback the
// rollback copy is shown for a moment and the former view restored, also on failure. If there is
// no rollback copy, the clone shares the current data. With neither flag it starts with new, empty
// data.
TBlob* TBlob::Clone(bool fromRollback, bool cloneData) {
  TBlob* clone = CreateClone();
  try {
    if (fromRollback) {
      const bool was = GetUseRollback();
      SetUseRollback(true);
      try {
        clone->CloneBlobData(*this);
      } catch (...) {
        SetUseRollback(was);
        throw;
      }
      SetUseRollback(was);
    } else if (cloneData) {
      clone->CloneBlobData(*this);
    }
  } catch (...) {
    clone->Release();
    throw;
  }
  return clone;
}

// Adds a reference of its own; the caller keeps the one it has. Refused while the rollback copy is
// shown, since FData then stands for that copy and the live data is parked.
void TBlob::SetData(TNXBlobData* value) {
  if (FParked || !value) MemDataAssert(__LINE__);
  // A packed blob's bytes are replaced: it becomes an ordinary blob of the
  // data.
  FPacked = false;
  FPackedSize = 0;
  if (value == FData) return;
  // The new data is held before the old is let go, so releasing the old cannot take the new with
  // it.
  value->AddRef();
  TNXBlobData* old = FData;
  FData = value;
  if (old) old->Release();
}

// Resets the blob for reuse if nothing else depends on it: exactly these two classes, one
// reference each, no rollback copy and not packed. False means it was left unchanged. The text
// flag is not reset.
bool TBlob::Recycle(int32_t maxPiece) {
  if (typeid(*this) != typeid(TBlob) || FValid != kBlobValid || RefCount() != 1 || FRollback || FParked ||
      FPacked || !FData || typeid(*FData) != typeid(TNXBlobData) || FData->RefCount() != 1)
    return false;
  FData->ResetKeepingPiece(maxPiece);
  FRollbackEnabled = false;
  return true;
}

void TBlob::CheckValid() const {
  if (FValid != kBlobValid) throw Exception(SInvalidBlob);
}

void TBlob::BeforeChange() {
  // Only the first change makes a copy; later ones leave it, so Cancel goes back to the state
  // before the first of them.
  if (FRollbackEnabled && !FRollback) SaveToRollback();
}

uint32_t TBlob::Read(uint32_t position, uint32_t count, void* dest) {
  CheckValid();
  CheckValue();
  if (FPacked) {
    // As TNXBlobData::Read answers for its one piece.
    if (position >= FPackedSize) return 0;
    if (count == 0 || count > FPackedSize - position) count = FPackedSize - position;
    std::memcpy(dest, PackedBytes() + position, count);
    return count;
  }
  return FData->Read(position, count, dest);
}

void TBlob::Write(uint32_t position, uint32_t count, const void* source) {
  CheckValid();
  // Unpacking comes first, as BeforeChange and the write both work on FData.
  Unpack();
  BeforeChange();
  FData->Write(position, count, source);
}

void TBlob::Truncate(uint32_t newSize) {
  Unpack();
  BeforeChange();
  FData->Truncate(newSize);
}

void TBlob::Clear() {
  Unpack();
  if (IsNull()) {
    // Already null, so there is no value to save for rollback. A piece kept by Recycle may still
    // hang on the chain and is freed.
    if (FData->FirstPiece()) FData->Clear();
    return;
  }
  BeforeChange();
  FData->Clear();
}

bool TBlob::IsEmpty() {
  CheckValue();
  return FPacked ? FPackedSize == 0 : FData->IsEmpty();
}

bool TBlob::IsNull() {
  CheckValue();
  // A packed value is never written empty: size 0 is a new blob's state.
  return FPacked ? FPackedSize == 0 : FData->IsNull();
}

void TBlob::CheckCached() const {
  if (!FRollbackEnabled) throw Exception(SBlobMustBeCached);
}

void TBlob::SaveToRollback() {
  CheckCached();
  Unpack();
  TNXBlobData* copy = CreateBlobData();
  try {
    // The copy receives the old pieces and the live data the compact new ones. FData remains the
    // same object, so blobs sharing it keep seeing the live value.
    FData->CopyTo(*copy);
  } catch (...) {
    copy->Release();
    throw;
  }
  // The earlier rollback copy goes only after the new one is complete, so a failure above leaves
  // it in place.
  if (FRollback) FRollback->Release();
  FRollback = copy;
}

void TBlob::Commit() {
  if (!FRollback) return;  // (never a packed blob: it has no rollback copy)
  // If the rollback copy is being shown, FData points at it. Switching back first keeps FData from
  // being left on released data.
  SetUseRollback(false);
  FRollback->Release();
  FRollback = nullptr;
}

void TBlob::Cancel() {
  if (!FRollback) return;
  SetUseRollback(false);
  FData->Release();
  // The reference held by FRollback passes to FData, so no AddRef is needed.
  FData = FRollback;
  FRollback = nullptr;
}

void TBlob::SetUseRollback(bool value) {
  // (A packed blob has no rollback copy to show: nothing to switch.)
  if (value) {
    // Repeating the same setting does nothing. A second switch on would otherwise park the
    // rollback copy itself and lose the live data.
    if (FRollback && !FParked) {
      FParked = FData;
      FData = FRollback;
    }
  } else if (FParked) {
    FData = FParked;
    FParked = nullptr;
  }
}

void TBlob::SetIsUnicode(bool value) {
  if (value == FIsUnicode) return;
  if (GetSize() != 0) {
    // The text must be read under the old flag and stored under the new one, as both calls decide
    // by FIsUnicode how the bytes are converted. An empty blob just changes the flag.
    const AnsiString text = AsAnsiString();
    FIsUnicode = value;
    SetAsAnsiString(text);
  } else {
    FIsUnicode = value;
  }
}

uint32_t TBlob::TranslatePositionToAnsi(uint32_t position) {
  Unpack();
  if (!FIsUnicode) MemDataAssert(__LINE__);
  return FData->TranslatePositionToAnsi(position);
}

uint32_t TBlob::TranslatePositionToUni(uint32_t position) {
  Unpack();
  if (FIsUnicode) MemDataAssert(__LINE__);
  return FData->TranslatePositionToUni(position);
}

uint32_t TBlob::GetSizeAnsi() {
  Unpack();
  if (!FIsUnicode) MemDataAssert(__LINE__);
  return FData->GetSizeAnsi();
}

uint32_t TBlob::GetSizeUni() {
  Unpack();
  if (FIsUnicode) MemDataAssert(__LINE__);
  return FData->GetSizeUni();
}

void TBlob::AddCR() {
  CheckValid();
  CheckValue();
  Unpack();
  BeforeChange();
  if (FIsUnicode) FData->AddCRUnicode();
  else FData->AddCRString();
}

void TBlob::RemoveCR() {
  CheckValid();
  CheckValue();
  Unpack();
  BeforeChange();
  if (FIsUnicode) FData->RemoveCRUnicode();
  else FData->RemoveCRString();
}

AnsiString TBlob::AsAnsiString() {
  if (FIsUnicode) return BlobAnsiCodec().ToAnsi(AsWideString());
  AnsiString s(GetSize(), '\0');
  // Count 0 asks for all the bytes; the string was sized for them beforehand.
  const uint32_t n = Read(0, 0, s.data());
  s.resize(n);
  return s;
}

void TBlob::SetAsAnsiString(const AnsiString& value) {
  if (FIsUnicode) {
    SetAsWideString(BlobAnsiCodec().ToWide(value));
    return;
  }
  // Checked before Clear, so a value that is too long throws with the old one still in place.
  const uint32_t n = CheckedLength(value.size());
  Clear();
  // Clear leaves the blob null and this write lifts that even for n = 0, so an empty string is
  // stored as empty, not as null.
  Write(0, n, value.data());
}

WideString TBlob::AsWideString() {
  if (!FIsUnicode) return BlobAnsiCodec().ToWide(AsAnsiString());
  const uint32_t size = GetSize();
  // Rounded up so that an odd last byte fits: 5 bytes need 3 units, and the unused half of the
  // last one stays zero.
  WideString w((static_cast<size_t>(size) + 1) / 2, u'\0');
  Read(0, 0, w.data());
  return w;
}

void TBlob::SetAsWideString(const WideString& value) {
  if (!FIsUnicode) {
    const AnsiString utf8 = WideToUtf8(value);
    SetAsBytes(TBytes(utf8.begin(), utf8.end()));
    return;
  }
  const uint32_t n = CheckedLength(value.size() * 2);
  Clear();
  Write(0, n, value.data());
}

TBytes TBlob::AsBytes() {
  const uint32_t size = GetSize();
  TBytes b(size);
  if (size) b.resize(Read(0, size, b.data()));
  return b;
}

void TBlob::SetAsBytes(const TBytes& value) {
  const uint32_t n = CheckedLength(value.size());
  Clear();
  Write(0, n, value.data());
}

// Copies the bytes in chunks, so the two blobs do not share data afterwards, unless they already
// did.
void TBlob::Assign(TBlob& source) {
  if (&source == this) return;
  if (source.GetData() == FData) {
    // Already the same bytes: only the text flag is taken.
    FIsUnicode = source.FIsUnicode;
    return;
  }
  Clear();
  // After Clear the size is 0, so this only sets the flag; done earlier, it would convert text
  // that is about to be discarded.
  SetIsUnicode(source.IsUnicode());
  std::vector<uint8_t> buf(kAssignChunk);
  uint32_t pos = 0;
  for (;;) {
    const uint32_t n = source.Read(pos, kAssignChunk, buf.data());
    if (n == 0) break;
    Write(pos, n, buf.data());
    pos += n;
  }
}

namespace {
// Falls back to the default for a piece size of 0 or less. Read takes a count of 0 as the whole
// rest, which an empty buffer could not hold.
uint32_t StreamChunk(const TBlob& blob) {
  return blob.PieceSize() > 0 ? static_cast<uint32_t>(blob.PieceSize()) : static_cast<uint32_t>(DefaultPieceSize);
}
}  // namespace

// Replaces the value with the whole stream, whatever its current position. The size is checked
// before Clear, so a refused stream leaves the value alone; an error during the loop leaves the
// part read so far. An empty stream leaves the blob null.
void TBlob::LoadFromStream(TStream& stream) {
  const int64_t size = stream.GetSize();
  if (size < 0 || static_cast<uint64_t>(size) > kMaxBlobSize) BlobTooLarge();
  Clear();
  if (size == 0) return;
  stream.SetPosition(0);
  const uint32_t chunk = StreamChunk(*this);
  std::vector<uint8_t> buf(chunk);
  uint64_t pos = 0;
  while (pos < static_cast<uint64_t>(size)) {
    // The last chunk is cut to what remains: 10000 bytes in chunks of 4096 are read as 4096, 4096
    // and 1808.
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(chunk, static_cast<uint64_t>(size) - pos));
    stream.ReadBuffer(buf.data(), n);
    Write(static_cast<uint32_t>(pos), n, buf.data());
    pos += n;
  }
}

void TBlob::SaveToStream(TStream& stream) {
  // The stream is emptied first, so an empty blob gives an empty stream and no old bytes remain
  // behind a shorter value.
  stream.SetSize(0);
  stream.SetPosition(0);
  if (IsEmpty()) return;
  const uint32_t chunk = StreamChunk(*this);
  std::vector<uint8_t> buf(chunk);
  uint32_t pos = 0;
  for (;;) {
    const uint32_t n = Read(pos, chunk, buf.data());
    if (n == 0) break;
    stream.WriteBuffer(buf.data(), n);
    pos += n;
  }
}

void TBlob::LoadFromFile(const AnsiString& fileName) {
  TFileStream file(fileName, fm::fmOpenRead);
  LoadFromStream(file);
}

void TBlob::SaveToFile(const AnsiString& fileName) {
  TFileStream file(fileName, fm::fmCreate);
  SaveToStream(file);
}

}  // namespace ombrix
