// Reading and writing the data types of the SSH binary protocol (RFC 4251
// section 5): byte, boolean, uint32, uint64, string and mpint, plus the
// bit-counted integer of the older key formats and the message number that
// starts every SSH-2 payload. Multi-byte integers are big-endian.
#pragma once

#include <cstdint>

#include "runtime/NXSpanReader.h"
#include "runtime/NXSysUtils.h"
#include "security/crypto/QbBigInteger.h"

namespace ombrix {

// The one-byte SSH message number.
using PacketTypeSSH2 = uint8_t;

// Reads SSH data from a caller's array, which must outlive the reader and not
// change while it is used. Every failure (reading past the end, a negative
// count, a string longer than allowed) raises EQbError seUnexpectedEOP
// before the position moves past the bytes it would read.
class TSSHDataReader : protected TSpanReader {
public:
  // Over the whole array.
  explicit TSSHDataReader(const TBytes& data);
  // Over the first count bytes; a count outside 0..length of the array
  // raises EQbError seInvalidInputArgs.
  TSSHDataReader(const TBytes& data, int32_t count);
  TSSHDataReader(TBytes&& data) = delete;
  TSSHDataReader(TBytes&& data, int32_t count) = delete;
  ~TSSHDataReader() override = default;

  // Back to the first byte.
  void Reset();

  uint8_t PeekByte();
  bool ReadBool();  // any non-zero byte is true
  uint8_t ReadByte();
  uint16_t ReadInt16();
  int32_t ReadInt32();
  uint32_t ReadUInt32();
  int64_t ReadInt64();
  // A 32-bit count, then that many bytes.
  TBytes ReadString();
  // A string copied into dest at offset; its count may not exceed maximum nor
  // the room in dest. Returns the count.
  int32_t ReadString(TBytes& dest, int32_t offset, int32_t maximum);
  // count raw bytes.
  TBytes Read(int32_t count);
  // A string read as an unsigned big-endian magnitude.
  TBigInteger ReadAsBigInteger();
  // All bytes from the position to the end; the position moves to the end.
  TBytes ReadAll();
  int32_t GetRest() const { return static_cast<int32_t>(Remaining()); }
  int32_t GetPosition() const { return static_cast<int32_t>(Position()); }

protected:
  [[noreturn]] void Fail(const AnsiString& what) override;
  int32_t ReadCount();

private:
  const TBytes& FData;
  size_t FEnd;
};

class TSSH2DataReader : public TSSHDataReader {
public:
  using TSSHDataReader::TSSHDataReader;
  // A 32-bit bit count b (not negative), then (b + 7) / 8 magnitude bytes.
  TBigInteger ReadBigIntWithBits();
  PacketTypeSSH2 ReadPacketType() { return ReadByte(); }
};

// Builds SSH data in a growing buffer.
class TSSHDataStream {
public:
  TSSHDataStream() : TSSHDataStream(1024) {}
  explicit TSSHDataStream(int32_t capacity);
  virtual ~TSSHDataStream() = default;

  // Makes room for count further bytes.
  void CheckAndReallocBuffer(int32_t count);
  void Clear() { FLength = 0; }
  TBytes ToBytes() const { return TBytes(FBuffer.begin(), FBuffer.begin() + FLength); }
  int32_t Length() const { return FLength; }
  int32_t Capacity() const { return static_cast<int32_t>(FBuffer.size()); }

  void WriteBuf(const TBytes& data);
  void WriteBuf(const void* data, int32_t offset, int32_t count);
  void WriteBool(bool value) { WriteByte(value ? 1 : 0); }
  void WriteByte(uint8_t value);
  void WriteInt16(uint16_t value);
  void WriteInt32(uint32_t value);
  void WriteInt64(uint64_t value);
  // 8-bit text as a string: its byte length, then its bytes unchanged.
  void WriteAStr(const AnsiString& text);
  // UTF-16 text as a string of its UTF-8 bytes.
  void WriteWStr(const WideString& text);
  void WriteAsString(const TBytes& data);
  void WriteAsString(const void* data, int32_t offset, int32_t count);
  // Big-endian magnitude bytes as an mpint (a 0 byte in front when the first
  // byte has its high bit set; the empty array is the value zero).
  void WriteAsBigInteger(const TBytes& magnitude);
  void WriteAsBigInteger(const void* data, int32_t offset, int32_t count);
  // A non-negative value as an mpint; a negative one raises seNegativeUnderflow.
  void WriteBI(const TBigInteger& value);

protected:
  TBytes FBuffer;
  int32_t FLength = 0;
};

class TSSH2DataStream : public TSSHDataStream {
public:
  using TSSHDataStream::TSSHDataStream;
  void WritePacketType(PacketTypeSSH2 type) { WriteByte(type); }
  // The bit count as a 32-bit integer, then the minimal magnitude (none for 0).
  void WriteBigIntWithBits(const TBigInteger& value);
};

}  // namespace ombrix
