// Blob values of the record store: the piece chain (a byte layout at any
// alignment, read through the accessors below) shared by reference-counted
// blobs, with rollback copies and the text conversions of memos.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>

#include "runtime/MemDataTypes.h"
#include "runtime/NXShared.h"
#include "runtime/NXSysUtils.h"
#include "runtime/NXUnaligned.h"

namespace ombrix {

class TStream;

// ---- the blob piece chain ----

// A piece: a 34-byte header (owner chain, Size, Used, Prev, Next, reserved)
// immediately followed by Size data bytes, of which the first Used belong to
// the value. A byte layout at any alignment: use the accessors below.
struct TPieceHeader;
using PPieceHeader = TPieceHeader*;
class TNXBlobData;

constexpr int32_t PieceHeaderSize = 34;
constexpr int32_t DefaultPieceSize = 65536 - PieceHeaderSize;
constexpr int32_t DefaultLargePieceSize = 1114112 - PieceHeaderSize;
// The largest capacity one piece can have.
constexpr int32_t MaxPieceSize = INT32_MAX - PieceHeaderSize;

namespace PieceLayout {
constexpr int Owner = 0, Size = 8, Used = 12, Prev = 16, Next = 24, Reserved = 32;
}

inline PPieceHeader NextPiece(PPieceHeader p) {
  return p ? static_cast<PPieceHeader>(GetUnalignedPtr(BytePtr(p, PieceLayout::Next))) : nullptr;
}
inline uint8_t* PieceData(PPieceHeader p) { return p ? BytePtr(p, PieceHeaderSize) : nullptr; }
inline void* PieceUsedPtr(PPieceHeader p) { return p ? BytePtr(p, PieceLayout::Used) : nullptr; }
inline PPieceHeader PiecePrev(PPieceHeader p) { return static_cast<PPieceHeader>(GetUnalignedPtr(BytePtr(p, PieceLayout::Prev))); }
inline void SetPiecePrev(PPieceHeader p, PPieceHeader v) { PutUnalignedPtr(BytePtr(p, PieceLayout::Prev), v); }
inline void SetPieceNext(PPieceHeader p, PPieceHeader v) { PutUnalignedPtr(BytePtr(p, PieceLayout::Next), v); }
inline TNXBlobData* PieceOwner(PPieceHeader p) { return static_cast<TNXBlobData*>(GetUnalignedPtr(BytePtr(p, PieceLayout::Owner))); }
inline void SetPieceOwner(PPieceHeader p, const TNXBlobData* v) { PutUnalignedPtr(BytePtr(p, PieceLayout::Owner), v); }
inline int32_t PieceSize(PPieceHeader p) { return GetUnaligned<int32_t>(BytePtr(p, PieceLayout::Size)); }
inline void SetPieceSize(PPieceHeader p, int32_t v) { PutUnaligned(BytePtr(p, PieceLayout::Size), v); }
inline int32_t PieceUsed(PPieceHeader p) { return GetUnaligned<int32_t>(BytePtr(p, PieceLayout::Used)); }
inline void SetPieceUsed(PPieceHeader p, int32_t v) { PutUnaligned(BytePtr(p, PieceLayout::Used), v); }

// The 8-bit code page of blob text: how 8-bit text becomes UTF-16 and back,
// and whether one character can take several bytes. The default is the
// process's default 8-bit code page; tests may install another.
struct TAnsiCodec {
  bool MultiByte;
  WideString (*ToWide)(std::string_view s);
  AnsiString (*ToAnsi)(std::u16string_view s);
};
const TAnsiCodec& BlobAnsiCodec();
// Installs a codec (nil restores the default); the codec must outlive its use.
void SetBlobAnsiCodec(const TAnsiCodec* codec);

// The bytes of a blob value as a chain of pieces; shared (reference counted)
// by the blobs that hold it. Positions, counts and sizes are unsigned 32-bit;
// a value that would pass 4 GB is refused with EMemDataError.
// The chain keeps its size and a place (a piece and the value offset of its
// first byte) once worked out, so that reading or writing a value in small
// pieces at increasing positions costs the bytes copied, not a walk from the
// first piece. Every member that changes the chain resets or updates them;
// code that changes a piece's Used or links itself calls ForgetPlace.
class TNXBlobData : public TSharedObject {
public:
  TNXBlobData() = default;

  virtual uint32_t GetSize() const;
  uint32_t GetDataSize() const { return GetSize(); }
  virtual void SetSize(uint32_t value);
  virtual void Clear();
  virtual void Truncate(uint32_t newSize);
  bool IsEmpty() const;
  bool IsNull() const { return FIsNull && IsEmpty(); }
  virtual uint32_t Read(uint32_t position, uint32_t count, void* dest) const;
  virtual void Write(uint32_t position, uint32_t count, const void* source);

  void Compress();
  void Defrag(int32_t minPieceSize = 0);
  // Empty and NULL again with the default piece sizes, as new data is, but
  // keeping a lone first piece of at most maxPiece bytes (its used length
  // 0) for a later write; any other pieces are freed.
  void ResetKeepingPiece(int32_t maxPiece);
  // Hands the pieces over to dest and keeps one compact copy of the value.
  void CopyTo(TNXBlobData& dest);

  void AddCRString();
  void RemoveCRString();
  void AddCRUnicode();
  void RemoveCRUnicode();

  uint32_t TranslatePositionToAnsi(uint32_t position) const;
  uint32_t TranslatePositionToUni(uint32_t position) const;
  uint32_t GetSizeAnsi() const;
  uint32_t GetSizeUni() const;

  static void AllocPiece(PPieceHeader& piece, int32_t size);
  void ReallocPiece(PPieceHeader& piece, int32_t size);
  void FreePiece(PPieceHeader piece);
  void AppendPiece(PPieceHeader piece);
  void DeletePiece(PPieceHeader piece);
  void CompressPiece(PPieceHeader& piece);

  PPieceHeader FirstPiece() const { return FFirstPiece; }
  // Drops the kept size and place (after a change made to the pieces from
  // outside the members of this class).
  void ForgetPlace() const {
    FSizeKnown = false;
    FPlace = nullptr;
    FPlaceStart = 0;
  }
  int32_t PieceSize = DefaultPieceSize;
  int32_t LargePieceSize = DefaultLargePieceSize;
  int32_t GetLargePieceSize() const { return PieceSize > LargePieceSize ? PieceSize : LargePieceSize; }

protected:
  ~TNXBlobData() override;

private:
  void FreeAllPieces();
  void ConvertLineEnds(bool add, int unit);
  PPieceHeader FFirstPiece = nullptr;
  bool FIsNull = true;
  // The kept size (valid when FSizeKnown) and place: FPlace (none: no
  // place) is a piece of the chain whose first byte is at FPlaceStart.
  mutable bool FSizeKnown = false;
  mutable uint32_t FSize = 0;
  mutable PPieceHeader FPlace = nullptr;
  mutable uint32_t FPlaceStart = 0;
};

// ---- blob values ----

// A blob or memo value: a shared piece chain, the text flag (8-bit or
// UTF-16 little-endian), and an optional rollback copy of the value as it
// was before the first change.
//
// A packed blob (NewPacked) holds a value read from the server in the same
// allocation as the blob itself, with no data object and no piece: stored
// rows keep one allocation per value. It answers Read, GetSize, IsEmpty
// and IsNull from those bytes; any other use first turns it into an
// ordinary blob (the value written into new data as a new blob's first
// write, so the pieces are those the value would have had), and from then
// on it is one.
class TBlob : public TSharedObject {
public:
  explicit TBlob(bool isUnicode = false);
  // A packed blob of the text flag holding count bytes (count 0: empty and
  // NULL, as a new blob is), one reference (the caller's).
  static TBlob* NewPacked(bool isUnicode, const void* bytes, uint32_t count);
  // Blobs are allocated by these (NewPacked's with room for its bytes
  // after the object), so one delete frees either.
  static void* operator new(std::size_t size) { return ::operator new(size); }
  static void operator delete(void* p) { ::operator delete(p); }
  bool IsPacked() const { return FPacked; }

  // A new blob of this class, empty, with the same text flag.
  virtual TBlob* CreateClone() const;
  virtual TNXBlobData* CreateBlobData() const;
  void CloneBlobData(const TBlob& source);
  // A new blob (one reference, the caller's): sharing the rollback copy (or
  // the current data) when fromRollback, the current data when cloneData,
  // else empty.
  TBlob* Clone(bool fromRollback = false, bool cloneData = true);

  // (A packed blob becomes an ordinary one first.)
  TNXBlobData* GetData() const { return &Data(); }
  void SetData(TNXBlobData* value);

  void CheckValid() const;
  // For a blob held only by its caller, of this class, with data of its
  // own and no rollback copy: makes it empty and NULL with rollback off, as
  // a new blob of the same text flag is (ResetKeepingPiece keeps at most one
  // piece of maxPiece bytes), and answers True; False, untouched, for any
  // other blob.
  bool Recycle(int32_t maxPiece);
  virtual void CheckValue() {}
  virtual void FreeBlob() {}

  virtual uint32_t Read(uint32_t position, uint32_t count, void* dest);
  virtual void Write(uint32_t position, uint32_t count, const void* source);
  virtual void Truncate(uint32_t newSize);
  virtual void Clear();
  bool IsEmpty();
  bool IsNull();
  void Compress() { Data().Compress(); }
  virtual void Defrag(int32_t minPieceSize = 0) { Data().Defrag(minPieceSize); }
  virtual uint32_t GetSize() const { return FPacked ? FPackedSize : FData->GetSize(); }
  virtual void SetSize(uint32_t value) { Data().SetSize(value); }
  PPieceHeader FirstPiece() const { return Data().FirstPiece(); }

  static void AllocPiece(PPieceHeader& piece, int32_t size) { TNXBlobData::AllocPiece(piece, size); }
  void ReallocPiece(PPieceHeader& piece, int32_t size) { Data().ReallocPiece(piece, size); }
  void FreePiece(PPieceHeader piece) { Data().FreePiece(piece); }
  void AppendPiece(PPieceHeader piece) { Data().AppendPiece(piece); }
  void DeletePiece(PPieceHeader piece) { Data().DeletePiece(piece); }
  void CompressPiece(PPieceHeader& piece) { Data().CompressPiece(piece); }

  // Rollback.
  void EnableRollback() { FRollbackEnabled = true; }
  void CheckCached() const;
  virtual void SaveToRollback();
  virtual void Commit();
  virtual void Cancel();
  bool CanRollback() const { return FRollback != nullptr; }
  bool GetUseRollback() const { return FParked != nullptr; }
  void SetUseRollback(bool value);

  // Text.
  bool IsUnicode() const { return FIsUnicode; }
  virtual void SetIsUnicode(bool value);
  uint32_t TranslatePositionToAnsi(uint32_t position);
  uint32_t TranslatePositionToUni(uint32_t position);
  virtual uint32_t GetSizeAnsi();
  virtual uint32_t GetSizeUni();
  void AddCR();
  void RemoveCR();

  // Values.
  AnsiString AsString() { return AsAnsiString(); }
  void SetAsString(const AnsiString& value) { SetAsAnsiString(value); }
  AnsiString AsAnsiString();
  void SetAsAnsiString(const AnsiString& value);
  WideString AsWideString();
  void SetAsWideString(const WideString& value);
  TBytes AsBytes();
  void SetAsBytes(const TBytes& value);
  void Assign(TBlob& source);
  // The whole stream from its start, in chunks of PieceSize; a stream over
  // 4 GB is refused before anything changes.
  void LoadFromStream(TStream& stream);
  // Replaces the stream's content with the value, in chunks of PieceSize.
  void SaveToStream(TStream& stream);
  void LoadFromFile(const AnsiString& fileName);
  // Creates or overwrites the file (mode 0600 for a new one).
  void SaveToFile(const AnsiString& fileName);

  int32_t PieceSize() const { return FPacked ? DefaultPieceSize : FData->PieceSize; }
  void SetPieceSize(int32_t value) { Data().PieceSize = value; }
  int32_t LargePieceSize() const { return FPacked ? DefaultLargePieceSize : FData->LargePieceSize; }
  void SetLargePieceSize(int32_t value) { Data().LargePieceSize = value; }
  int32_t GetLargePieceSize() const { return FPacked ? DefaultLargePieceSize : FData->GetLargePieceSize(); }

protected:
  ~TBlob() override;

private:
  struct TPackedTag {};
  TBlob(bool isUnicode, TPackedTag);
  static void* operator new(std::size_t size, TPackedTag, uint32_t extra) { return ::operator new(size + extra); }
  static void operator delete(void* p, TPackedTag, uint32_t) { ::operator delete(p); }
  void BeforeChange();
  // The data, a packed blob first turned into an ordinary one.
  TNXBlobData& Data() const {
    if (FPacked) Unpack();
    return *FData;
  }
  void Unpack() const;
  const uint8_t* PackedBytes() const { return reinterpret_cast<const uint8_t*>(this) + sizeof(TBlob); }

  // (Mutable: a packed blob becomes an ordinary one on first use, in const
  // members too; nothing else changes them there.)
  mutable TNXBlobData* FData = nullptr;
  TNXBlobData* FRollback = nullptr;
  TNXBlobData* FParked = nullptr;
  bool FIsUnicode = false;
  bool FRollbackEnabled = false;
  uint8_t FValid = 0;
  mutable bool FPacked = false;
  // The bytes a packed blob holds, after the object.
  mutable uint32_t FPackedSize = 0;
};

// A blob of a compressed blob field; behaves as TBlob.
class TCompressedBlob : public TBlob {
public:
  using TBlob::TBlob;

protected:
  ~TCompressedBlob() override = default;
};

}  // namespace ombrix
