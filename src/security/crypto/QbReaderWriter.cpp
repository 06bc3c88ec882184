/*
 * Decodes and builds SSH wire data. The reader is a bounds-checked span over the caller's array,
 * and its failures end in the Fail override, which turns them into one EQbError code. The stream
 * appends through WriteBuf, which grows the buffer and advances FLength; the typed writers only
 * arrange bytes in big-endian order and add length prefixes. Sizes are held to the int32 range
 * before they are narrowed.
 */
#include "security/crypto/QbReaderWriter.h"

#include <algorithm>
#include <cstring>

#include "security/crypto/QbErrors.h"

namespace ombrix {

namespace {

size_t CheckedCount(const TBytes& data, int32_t count) {
  if (count < 0 || static_cast<size_t>(count) > data.size()) throw EQbError(TQbErrorCode::seInvalidInputArgs);
  return static_cast<size_t>(count);
}

[[noreturn]] void InvalidArgs() { throw EQbError(TQbErrorCode::seInvalidInputArgs); }

}  // namespace

// ---- TSSHDataReader

TSSHDataReader::TSSHDataReader(const TBytes& data) : TSSHDataReader(data, static_cast<int32_t>(std::min<size_t>(data.size(), INT32_MAX))) {}

// CheckedCount runs while the base is initialised, before FEnd is set, so a negative count raises
// before it can be cast to a huge size. FData is a reference, kept for Reset.
TSSHDataReader::TSSHDataReader(const TBytes& data, int32_t count)
    : TSpanReader(data.data(), CheckedCount(data, count), "SSH data"), FData(data), FEnd(static_cast<size_t>(count)) {}

// Assigns only the base part: the position starts again while the limit FEnd stays. The object's
// dynamic type is unchanged, so failures still reach the Fail below.
void TSSHDataReader::Reset() { static_cast<TSpanReader&>(*this) = TSpanReader(FData.data(), FEnd, "SSH data"); }

void TSSHDataReader::Fail(const AnsiString& /*what*/) { throw EQbError(TQbErrorCode::seUnexpectedEOP); }

uint8_t TSSHDataReader::PeekByte() {
  if (AtEnd()) Fail("");
  return *Current();
}

bool TSSHDataReader::ReadBool() { return U8() != 0; }
uint8_t TSSHDataReader::ReadByte() { return U8(); }
uint16_t TSSHDataReader::ReadInt16() { return U16BE(); }
int32_t TSSHDataReader::ReadInt32() { return static_cast<int32_t>(U32BE()); }
uint32_t TSSHDataReader::ReadUInt32() { return U32BE(); }
int64_t TSSHDataReader::ReadInt64() { return static_cast<int64_t>(U64BE()); }

// Checks the count against the bytes left before any payload is read. A count of 0x80000000 or
// more arrives as a negative number and fails too.
int32_t TSSHDataReader::ReadCount() {
  const int32_t n = ReadInt32();
  if (n < 0 || static_cast<size_t>(n) > Remaining()) Fail("");
  return n;
}

TBytes TSSHDataReader::ReadString() { return Copy(static_cast<size_t>(ReadCount())); }

int32_t TSSHDataReader::ReadString(TBytes& dest, int32_t offset, int32_t maximum) {
  const int32_t n = ReadCount();
  if (n > maximum) Fail("");
  // A destination without enough room is the caller's mistake and raises a different code from bad
  // input. The sum is made in size_t, where two int32 values cannot overflow.
  if (offset < 0 || static_cast<size_t>(offset) + static_cast<size_t>(n) > dest.size()) InvalidArgs();
  if (n > 0) std::memcpy(dest.data() + offset, Bytes(static_cast<size_t>(n)), static_cast<size_t>(n));
  return n;
}

TBytes TSSHDataReader::Read(int32_t count) {
  if (count < 0) Fail("");
  return Copy(static_cast<size_t>(count));
}

TBigInteger TSSHDataReader::ReadAsBigInteger() { return TBigInteger(ReadString()); }

TBytes TSSHDataReader::ReadAll() { return Rest(); }

TBigInteger TSSH2DataReader::ReadBigIntWithBits() {
  const int32_t bits = ReadInt32();
  if (bits < 0) Fail("");
  // Rounds up to whole bytes, so 9 bits take 16 / 8 = 2 bytes. The 64-bit sum keeps a bit count
  // near INT32_MAX from overflowing when 7 is added.
  return TBigInteger(Read(static_cast<int32_t>((static_cast<int64_t>(bits) + 7) / 8)));
}

// ---- TSSHDataStream

TSSHDataStream::TSSHDataStream(int32_t capacity) {
  if (capacity < 0) InvalidArgs();
  // The vector's size is the capacity; FLength alone tells how many bytes have been written.
  FBuffer.resize(static_cast<size_t>(capacity));
}

// Grows by at least the shortfall. Below 1024 bytes the capacity at least doubles; from there on
// it grows by 1024 or more. With capacity 1024, length 1000 and count 100 the shortfall is 76, so
// the new capacity is 2048. The sums are 64 bits wide so that the INT32_MAX limit can be tested
// before narrowing.
void TSSHDataStream::CheckAndReallocBuffer(int32_t count) {
  if (count < 0) InvalidArgs();
  const int64_t capacity = static_cast<int64_t>(FBuffer.size());
  const int64_t extra = int64_t{FLength} + count - capacity;
  if (extra < 1) return;
  const int64_t grow = capacity >= 1024 ? std::max<int64_t>(extra, 1024) : std::max<int64_t>(extra, capacity);
  if (capacity + grow > INT32_MAX) InvalidArgs();
  FBuffer.resize(static_cast<size_t>(capacity + grow));
}

void TSSHDataStream::WriteBuf(const TBytes& data) {
  if (data.size() > static_cast<size_t>(INT32_MAX)) InvalidArgs();
  WriteBuf(data.data(), 0, static_cast<int32_t>(data.size()));
}

// A null pointer is accepted only with count 0. The data must not lie in this stream's own buffer,
// because growing may move it before the copy.
void TSSHDataStream::WriteBuf(const void* data, int32_t offset, int32_t count) {
  if (offset < 0 || count < 0 || (count > 0 && !data)) InvalidArgs();
  if (count == 0) return;
  CheckAndReallocBuffer(count);
  std::memcpy(FBuffer.data() + FLength, static_cast<const uint8_t*>(data) + offset, static_cast<size_t>(count));
  FLength += count;
}

void TSSHDataStream::WriteByte(uint8_t value) { WriteBuf(&value, 0, 1); }

void TSSHDataStream::WriteInt16(uint16_t value) {
  const uint8_t b[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  WriteBuf(b, 0, 2);
}

void TSSHDataStream::WriteInt32(uint32_t value) {
  const uint8_t b[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                        static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  WriteBuf(b, 0, 4);
}

void TSSHDataStream::WriteInt64(uint64_t value) {
  WriteInt32(static_cast<uint32_t>(value >> 32));
  WriteInt32(static_cast<uint32_t>(value));
}

void TSSHDataStream::WriteAStr(const AnsiString& text) {
  if (text.size() > static_cast<size_t>(INT32_MAX)) InvalidArgs();
  WriteAsString(text.data(), 0, static_cast<int32_t>(text.size()));
}

void TSSHDataStream::WriteWStr(const WideString& text) { WriteAStr(WideToUtf8(text)); }

void TSSHDataStream::WriteAsString(const TBytes& data) {
  if (data.size() > static_cast<size_t>(INT32_MAX)) InvalidArgs();
  WriteAsString(data.data(), 0, static_cast<int32_t>(data.size()));
}

void TSSHDataStream::WriteAsString(const void* data, int32_t offset, int32_t count) {
  if (count < 0) InvalidArgs();
  WriteInt32(static_cast<uint32_t>(count));
  WriteBuf(data, offset, count);
}

void TSSHDataStream::WriteAsBigInteger(const TBytes& magnitude) {
  if (magnitude.size() > static_cast<size_t>(INT32_MAX - 1)) InvalidArgs();
  WriteAsBigInteger(magnitude.data(), 0, static_cast<int32_t>(magnitude.size()));
}

// The added zero byte keeps a magnitude from reading as negative: 80 is written as 00 00 00 02 00
// 80, but 7F as 00 00 00 01 7F. INT32_MAX is refused because count + 1 would overflow. Leading
// zero bytes in the input are kept, so pass a minimal magnitude.
void TSSHDataStream::WriteAsBigInteger(const void* data, int32_t offset, int32_t count) {
  if (offset < 0 || count < 0 || count == INT32_MAX || (count > 0 && !data)) InvalidArgs();
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (count > 0 && (p[offset] & 0x80)) {
    WriteInt32(static_cast<uint32_t>(count + 1));
    WriteByte(0);
  } else {
    WriteInt32(static_cast<uint32_t>(count));
  }
  WriteBuf(data, offset, count);
}

void TSSHDataStream::WriteBI(const TBigInteger& value) {
  if (value.BitCount() == 0) {  // raises for a negative value
    WriteInt32(0);
    return;
  }
  WriteAsBigInteger(value.GetBytes());
}

// Unlike an mpint this has no sign byte: the value 0x80 is written as bit count 8 and the single
// byte 80, which is what ReadBigIntWithBits expects.
void TSSH2DataStream::WriteBigIntWithBits(const TBigInteger& value) {
  const int32_t bits = value.BitCount();  // raises for a negative value
  WriteInt32(static_cast<uint32_t>(bits));
  if (bits > 0) WriteBuf(value.GetBytes());
}

}  // namespace ombrix
