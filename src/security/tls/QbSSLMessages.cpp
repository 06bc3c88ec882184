/*
 * Builds and parses handshake messages and writes record headers, with multi-byte integers in
 * big-endian order. A message for sending goes through Init, then the writers, and InitHeader
 * last, because the header length comes from WriteOffset. A received one takes its bounds from the
 * header in a shared array, and the readers then pass through Take, which checks the range and
 * moves ReadOffset. Bad arguments raise seInvalidInputArgs, while reads past the message end raise
 * seInvalidMessage. The record buffer keeps its own pair of read and write offsets.
 */
#include "security/tls/QbSSLMessages.h"

#include <cstring>

#include "runtime/NXSpanReader.h"
#include "security/crypto/QbErrors.h"

namespace ombrix {

namespace {

// The checked reader under the message readers: a short read is a protocol
// decode error.
class TMessageReader final : public TSpanReader {
public:
  using TSpanReader::TSpanReader;

protected:
  [[noreturn]] void Fail(const AnsiString&) override { RaiseQbError(TQbErrorCode::seInvalidMessage); }
};

[[noreturn]] void InvalidArgs() { RaiseQbError(TQbErrorCode::seInvalidInputArgs); }

}  // namespace

// ---------------------------------------------------------------- THandshakeMessage

THandshakeMessage::THandshakeMessage()
    : Capacity(DefaultCapacity), FOwn(static_cast<size_t>(DefaultCapacity)), FData(&FOwn) {}

// Reads the 4-byte header at offset and sets the body limits from it. With offset 0 and length
// bytes 00 01 2C the body is 300 bytes, so the array needs at least 304 and WriteOffset becomes
// 304. Reads stop there even if more data follows in the array.
THandshakeMessage::THandshakeMessage(TBytes& data, int32_t offset) : FData(&data) {
  const size_t size = data.size();
  if (offset < 0 || static_cast<size_t>(offset) + HeaderSize > size) InvalidArgs();
  const uint8_t* p = data.data() + offset;
  const size_t length = (static_cast<size_t>(p[1]) << 16) | (static_cast<size_t>(p[2]) << 8) | p[3];
  // The check above guarantees size is at least offset + HeaderSize, so this unsigned subtraction
  // cannot wrap.
  if (length > size - static_cast<size_t>(offset) - HeaderSize) InvalidArgs();
  HandshakeType = TQbLayersHelper::FindHandshakeType(p[0]);
  StartOffset = ReadOffset = offset + HeaderSize;
  WriteOffset = offset + HeaderSize + static_cast<int32_t>(length);
  Capacity = static_cast<int32_t>(size);
}

void THandshakeMessage::Init(TQbHandshakeType handshakeType) {
  if (FData != &FOwn) {
    // A received message becomes an outgoing one: it gets its own buffer.
    FData = &FOwn;
    // From here on writes go to the private buffer, leaving the received array as it was. An
    // object that already owns its buffer skips this branch and keeps the old bytes; only its
    // offsets are reset.
    FOwn.assign(static_cast<size_t>(DefaultCapacity), 0);
    Capacity = DefaultCapacity;
  }
  HandshakeType = handshakeType;
  StartOffset = ReadOffset = WriteOffset = HeaderSize;
}

void THandshakeMessage::InitHeader() {
  if (StartOffset < HeaderSize || WriteOffset < StartOffset) InvalidArgs();
  const uint32_t length = static_cast<uint32_t>(WriteOffset - StartOffset);
  if (length > 0xFFFFFF) InvalidArgs();
  // The header sits directly in front of StartOffset. A body of 300 bytes gives the length bytes
  // 00 01 2C.
  uint8_t* p = FData->data() + (StartOffset - HeaderSize);
  p[0] = TQbLayersHelper::HandshakeTypeCode(HandshakeType);
  p[1] = static_cast<uint8_t>(length >> 16);
  p[2] = static_cast<uint8_t>(length >> 8);
  p[3] = static_cast<uint8_t>(length);
}

// Makes room for count more bytes without moving WriteOffset. Growth may relocate the storage, so
// pointers into the buffer must not be kept across a write.
void THandshakeMessage::CheckAndReallocBuffer(int32_t count) {
  if (count < 0) InvalidArgs();
  // The sum is 64-bit so that a WriteOffset near the int32_t limit is rejected instead of
  // overflowing.
  const int64_t need = static_cast<int64_t>(WriteOffset) + count;
  if (need > 0x7FFFFFFF) InvalidArgs();
  if (need <= Capacity && static_cast<size_t>(need) <= FData->size()) return;
  const int64_t shortfall = need - Capacity;
  // Growth is at least 8192 bytes, which spares a resize for each small write: needing 18433 with
  // a capacity of 18432 gives 26624.
  Capacity += static_cast<int32_t>(shortfall >= 8192 ? shortfall : 8192);
  FData->resize(static_cast<size_t>(Capacity));
}

void THandshakeMessage::WriteBuf0(const TBytes& bytes) {
  WriteBuf0(bytes.data(), 0, static_cast<int32_t>(bytes.size()));
}

void THandshakeMessage::WriteBuf0(const uint8_t* data, int32_t offset, int32_t count) {
  if (count < 0 || offset < 0 || (count > 0 && !data)) InvalidArgs();
  CheckAndReallocBuffer(count);
  // An empty array may have a null data pointer, which memcpy does not permit even for zero bytes.
  if (count > 0) std::memcpy(FData->data() + WriteOffset, data + offset, static_cast<size_t>(count));
  WriteOffset += count;
}

void THandshakeMessage::WriteBuf8(const TBytes& bytes) {
  // Checked before the prefix goes out, so a refused array leaves the message unchanged. An empty
  // array writes just a zero prefix.
  if (bytes.size() > 0xFF) InvalidArgs();
  WriteInt8(static_cast<uint8_t>(bytes.size()));
  WriteBuf0(bytes);
}

void THandshakeMessage::WriteBuf16(const TBytes& bytes) {
  if (bytes.size() > 0xFFFF) InvalidArgs();
  WriteInt16(static_cast<uint16_t>(bytes.size()));
  WriteBuf0(bytes);
}

void THandshakeMessage::WriteBuf24(const TBytes& bytes) {
  if (bytes.size() > 0xFFFFFF) InvalidArgs();
  WriteInt24(static_cast<uint32_t>(bytes.size()));
  WriteBuf0(bytes);
}

void THandshakeMessage::WriteInt8(uint8_t value) {
  CheckAndReallocBuffer(1);
  (*FData)[static_cast<size_t>(WriteOffset++)] = value;
}

int32_t THandshakeMessage::WriteInt16(uint16_t value) {
  CheckAndReallocBuffer(2);
  const int32_t at = WriteOffset;
  // WriteOffset has to advance first, since WriteInt16ByOffset accepts only positions below it.
  // The returned offset can be used to overwrite the value later, such as a length known only
  // after its data.
  WriteInt16ByOffset(value, (WriteOffset += 2) - 2);
  return at;
}

void THandshakeMessage::WriteInt24(uint32_t value) {
  CheckAndReallocBuffer(3);
  WriteOffset += 3;
  WriteInt24ByOffset(value, WriteOffset - 3);
}

void THandshakeMessage::WriteInt32(uint32_t value) {
  WriteInt16(static_cast<uint16_t>(value >> 16));
  WriteInt16(static_cast<uint16_t>(value));
}

void THandshakeMessage::WriteInt64(uint64_t value) {
  WriteInt32(static_cast<uint32_t>(value >> 32));
  WriteInt32(static_cast<uint32_t>(value));
}

// Reserves count bytes without clearing them; they hold whatever the buffer had until overwritten.
void THandshakeMessage::SkipWrite(int32_t count) {
  CheckAndReallocBuffer(count);
  WriteOffset += count;
}

void THandshakeMessage::WriteInt8ByOffset(uint8_t value, int32_t offset) {
  if (offset < 0 || offset >= WriteOffset) InvalidArgs();
  (*FData)[static_cast<size_t>(offset)] = value;
}

void THandshakeMessage::WriteInt16ByOffset(uint16_t value, int32_t offset) {
  // The limit is the written end, not the buffer size: with WriteOffset 10 the last valid offset
  // is 8.
  if (offset < 0 || offset > WriteOffset - 2) InvalidArgs();
  uint8_t* p = FData->data() + offset;
  p[0] = static_cast<uint8_t>(value >> 8);
  p[1] = static_cast<uint8_t>(value);
}

void THandshakeMessage::WriteInt24ByOffset(uint32_t value, int32_t offset) {
  if (offset < 0 || offset > WriteOffset - 3 || value > 0xFFFFFF) InvalidArgs();
  uint8_t* p = FData->data() + offset;
  p[0] = static_cast<uint8_t>(value >> 16);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value);
}

// Returns a pointer into the message buffer, not a copy, so it holds only while that buffer is
// neither resized nor destroyed.
const uint8_t* THandshakeMessage::Take(int32_t count) {
  // The offsets are public fields, so they are checked before a pointer and an unsigned length are
  // formed from them.
  if (count < 0 || ReadOffset < 0 || WriteOffset < ReadOffset ||
      static_cast<size_t>(WriteOffset) > FData->size())
    RaiseQbError(TQbErrorCode::seInvalidMessage);
  TMessageReader r(FData->data() + ReadOffset, static_cast<size_t>(WriteOffset - ReadOffset), "handshake message");
  const uint8_t* p = r.Bytes(static_cast<size_t>(count));
  // Reached only when the reader accepted the range, which is why a failed read leaves ReadOffset
  // in place.
  ReadOffset += count;
  return p;
}

uint8_t THandshakeMessage::ReadInt8() { return Take(1)[0]; }

uint16_t THandshakeMessage::ReadInt16() {
  const uint8_t* p = Take(2);
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t THandshakeMessage::ReadInt24() {
  const uint8_t* p = Take(3);
  return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
}

uint32_t THandshakeMessage::ReadInt32() {
  const uint8_t* p = Take(4);
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

uint64_t THandshakeMessage::ReadInt64() {
  const uint8_t* p = Take(8);
  uint64_t v = 0;
  // The first byte ends up highest: each step shifts the earlier bytes up by eight bits.
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

void THandshakeMessage::Read(TBytes& bytes, int32_t count) { bytes = Read(count); }

TBytes THandshakeMessage::Read(int32_t count) {
  const uint8_t* p = Take(count);
  return TBytes(p, p + count);
}

void THandshakeMessage::ReadTo(TBytes& bytes, int32_t offset, int32_t count) {
  // The destination is checked before Take, so a short one consumes nothing from the message.
  if (offset < 0 || count < 0 || static_cast<size_t>(offset) + static_cast<size_t>(count) > bytes.size())
    InvalidArgs();
  const uint8_t* p = Take(count);
  if (count > 0) std::memcpy(bytes.data() + offset, p, static_cast<size_t>(count));
}

int32_t THandshakeMessage::SkipRead(int32_t count) {
  Take(count);
  return ReadOffset;
}

// ---------------------------------------------------------------- TRecordMessage

TRecordMessage::TRecordMessage() : Data(static_cast<size_t>(DefaultSize)), Fragment(&Data) {}

// Grows to exactly the needed size and leaves WriteOffset alone; it must be advanced separately
// once the bytes are in place.
void TRecordMessage::CheckAndRealloc(int32_t count) {
  if (count < 0 || WriteOffset < 0) InvalidArgs();
  const size_t need = static_cast<size_t>(WriteOffset) + static_cast<size_t>(count);
  if (Data.size() < need) Data.resize(need);
}

void TRecordMessage::ReduceBuffer() {
  if (ReadOffset == WriteOffset) {
    ReadOffset = WriteOffset = 0;
  } else if (ReadOffset >= CompactThreshold && ReadOffset < WriteOffset) {
    const int32_t rest = WriteOffset - ReadOffset;
    // The ranges can overlap, hence memmove. With ReadOffset 20000 and WriteOffset 50000, 30000
    // bytes move to the front. Offsets taken earlier, PlainOffset included, are not adjusted.
    std::memmove(Data.data(), Data.data() + ReadOffset, static_cast<size_t>(rest));
    ReadOffset = 0;
    WriteOffset = rest;
  }
}

void TRecordMessage::InitHeader(int32_t length) {
  if (ReadOffset < 0 || static_cast<size_t>(ReadOffset) + TRecordMessageInfo::HeaderSize > Data.size() ||
      length < 0 || length > 0xFFFF)
    InvalidArgs();
  uint8_t* p = Data.data() + ReadOffset;
  p[0] = TQbLayersHelper::ContentTypeCode(ContentType);
  p[1] = MajorVersion;
  p[2] = MinorVersion;
  // The length is the argument as given, not derived from the offsets; 1000 is written as 03 E8.
  p[3] = static_cast<uint8_t>(length >> 8);
  p[4] = static_cast<uint8_t>(length);
}

// ---------------------------------------------------------------- TRecordMessageInfo

void TRecordMessageInfo::InitHeader(TBytes& buffer, int32_t length) const {
  if (buffer.size() < static_cast<size_t>(HeaderSize) || length < 0 || length > 0xFFFF) InvalidArgs();
  buffer[0] = TQbLayersHelper::ContentTypeCode(ContentType);
  buffer[1] = MajorVersion;
  buffer[2] = MinorVersion;
  buffer[3] = static_cast<uint8_t>(length >> 8);
  buffer[4] = static_cast<uint8_t>(length);
}

}  // namespace ombrix
