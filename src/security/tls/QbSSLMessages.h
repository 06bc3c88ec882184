// The three small classes through which every TLS byte passes: a handshake
// message being built or parsed (big-endian writers and checked readers), the
// record layer's receive buffer, and the header fields of a record being
// written. Multi-byte integers on the wire are big-endian.
#pragma once

#include <cstdint>

#include "runtime/NXSysUtils.h"
#include "security/tls/QbSSLTypes.h"

namespace ombrix {

class THandshakeMessage {
public:
  static constexpr int32_t DefaultCapacity = 18432;
  static constexpr int32_t HeaderSize = 4;

  // An empty message for writing: room for the header, then the body.
  THandshakeMessage();
  // A received message found at offset of data. The array is shared, not
  // copied: it must outlive this object and keep its size. A length running
  // past the array raises seInvalidInputArgs; an unknown type code parses as
  // htNothing.
  THandshakeMessage(TBytes& data, int32_t offset);
  THandshakeMessage(const THandshakeMessage&) = delete;
  THandshakeMessage& operator=(const THandshakeMessage&) = delete;

  // Reuses the object for a new outgoing message (the buffer stays).
  void Init(TQbHandshakeType handshakeType);
  // Write the 4-byte header before the body: the type's wire code and the
  // body length.
  void InitHeader();
  void Complete() { InitHeader(); }
  void CheckAndReallocBuffer(int32_t count);

  TBytes& Data() { return *FData; }
  const TBytes& Data() const { return *FData; }

  // ---- writers (at WriteOffset, advancing it)
  void WriteBuf0(const TBytes& bytes);
  void WriteBuf0(const uint8_t* data, int32_t offset, int32_t count);
  // A length prefix of 1, 2 or 3 bytes, then the bytes; data longer than the
  // prefix can state raises seInvalidInputArgs (nothing is written).
  void WriteBuf8(const TBytes& bytes);
  void WriteBuf16(const TBytes& bytes);
  void WriteBuf24(const TBytes& bytes);
  void WriteInt8(uint8_t value);
  int32_t WriteInt16(uint16_t value);  // answers the offset it wrote at
  void WriteInt24(uint32_t value);
  void WriteInt32(uint32_t value);
  void WriteInt64(uint64_t value);
  void SkipWrite(int32_t count);
  // Overwrite bytes already written; bytes outside the written body raise
  // seInvalidInputArgs.
  void WriteInt8ByOffset(uint8_t value, int32_t offset);
  void WriteInt16ByOffset(uint16_t value, int32_t offset);
  void WriteInt24ByOffset(uint32_t value, int32_t offset);

  // ---- readers (at ReadOffset, up to WriteOffset). Reading past the end or
  // a negative count raises seInvalidMessage and leaves ReadOffset unchanged.
  uint8_t ReadInt8();
  uint16_t ReadInt16();
  uint32_t ReadInt24();
  uint32_t ReadInt32();
  uint64_t ReadInt64();
  void Read(TBytes& bytes, int32_t count);
  TBytes Read(int32_t count);
  // Into bytes at offset; a destination too short raises seInvalidInputArgs.
  void ReadTo(TBytes& bytes, int32_t offset, int32_t count);
  int32_t SkipRead(int32_t count);  // answers the new ReadOffset
  int32_t RestCount() const { return WriteOffset - ReadOffset; }

  TQbHandshakeType HandshakeType = TQbHandshakeType::htNothing;
  int32_t StartOffset = HeaderSize;
  int32_t ReadOffset = HeaderSize;
  int32_t WriteOffset = HeaderSize;
  int32_t Capacity = 0;

private:
  const uint8_t* Take(int32_t count);
  TBytes FOwn;
  TBytes* FData;
};

// The record layer's receive buffer: one or more whole or partial records.
class TRecordMessage {
public:
  static constexpr int32_t DefaultSize = 55296;
  static constexpr int32_t CompactThreshold = 16384;

  TRecordMessage();
  TRecordMessage(const TRecordMessage&) = delete;
  TRecordMessage& operator=(const TRecordMessage&) = delete;

  // Grows Data to WriteOffset + count when it is shorter.
  void CheckAndRealloc(int32_t count);
  // Back to offset 0 when everything was read; moves the unread bytes to the
  // front once at least CompactThreshold bytes were read.
  void ReduceBuffer();
  // Rewrites the 5-byte header at ReadOffset; a header outside Data or a
  // length above 65535 raises seInvalidInputArgs.
  void InitHeader(int32_t length);

  TQbContentType ContentType = TQbContentType::ctUnknown;
  uint8_t MajorVersion = 0;
  uint8_t MinorVersion = 0;
  TBytes Data;
  TBytes* Fragment;  // Data, or the decompressed plaintext
  int32_t ReadOffset = 0;
  int32_t WriteOffset = 0;
  int32_t FragmentLength = 0;
  int32_t PlainOffset = 0;  // where the unwrapped plaintext starts in *Fragment
  int32_t PlainLength = 0;
};

// The header fields of the record being written.
class TRecordMessageInfo {
public:
  static constexpr int32_t HeaderSize = 5;
  // Writes the 5-byte header at the start of buffer; a buffer shorter than
  // the header or a length above 65535 raises seInvalidInputArgs.
  void InitHeader(TBytes& buffer, int32_t length) const;

  TQbContentType ContentType = TQbContentType::ctUnknown;
  uint8_t MajorVersion = 0;
  uint8_t MinorVersion = 0;
  int32_t CipherLength = 0;
  int32_t PlainLength = 0;
};

}  // namespace ombrix
