/*
 * Exercises reading and writing the binary values of SSH messages: big-endian integers, strings
 * with a 4-byte count, big integers in two forms, and text. Two tests run tables of lambdas, each
 * called on a fresh reader or stream, with Hex and ToHex keeping the bytes readable. Refused calls
 * are compared by error code through CodeOf, then the position or length is checked, since a
 * failure must leave a known state behind. Another test joins both sides by writing values and
 * reading them back in the same order.
 */
#include <gtest/gtest.h>

#include <functional>

#include "TestUtil.h"
#include "security/crypto/QbErrors.h"
#include "security/crypto/QbReaderWriter.h"

using namespace ombrix;
using namespace ombrix::test;

namespace {

// One read that must fail with seUnexpectedEOP. The data is hexadecimal text for Hex, and the name
// labels the case in a failure message.
struct ReadFailure {
  const char* name;
  const char* data;
  std::function<void(TSSH2DataReader&)> read;
  int rest;  // bytes left after the failure: the position did not move past the count
};

// A fixed-width read that fails takes nothing, so an int32 over 3 bytes leaves 3. A counted read
// has already taken its 4-byte count: ffffffff00 is count -1 with 1 byte left. A bit count is
// rounded up to bytes: 0x11 is 17 bits, so 3 bytes are due where 1 is left.
TEST(SSHDataReader, FailuresLeaveThePositionBeforeTheBytes) {
  const ReadFailure cases[] = {
      {"int32 of 3 bytes", "000000", [](TSSH2DataReader& r) { r.ReadInt32(); }, 3},
      {"int64 of 7 bytes", "00000000000000", [](TSSH2DataReader& r) { r.ReadInt64(); }, 7},
      {"byte at the end", "", [](TSSH2DataReader& r) { r.ReadByte(); }, 0},
      {"peek at the end", "", [](TSSH2DataReader& r) { r.PeekByte(); }, 0},
      {"string longer than the data", "00000005", [](TSSH2DataReader& r) { r.ReadString(); }, 0},
      {"string count negative", "ffffffff00", [](TSSH2DataReader& r) { r.ReadString(); }, 1},
      {"huge string count", "7fffffff00", [](TSSH2DataReader& r) { r.ReadAsBigInteger(); }, 1},
      {"string above the maximum", "0000000341424344",
       [](TSSH2DataReader& r) {
         // The buffer has room for 10 bytes, but the maximum passed is 2 and the count is 3, so
         // the 4 bytes after the count stay unread.
         TBytes dest(10);
         r.ReadString(dest, 0, 2);
       },
       4},
      {"raw read negative", "0102", [](TSSH2DataReader& r) { r.Read(-1); }, 2},
      {"raw read past the end", "0102", [](TSSH2DataReader& r) { r.Read(3); }, 2},
      {"bit count negative", "ffffff0001", [](TSSH2DataReader& r) { r.ReadBigIntWithBits(); }, 1},
      {"bit count past the end", "0000001101", [](TSSH2DataReader& r) { r.ReadBigIntWithBits(); }, 1},
  };
  for (const auto& c : cases) {
    const TBytes data = Hex(c.data);
    TSSH2DataReader r(data);
    EXPECT_EQ(CodeOf([&] { c.read(r); }), TQbErrorCode::seUnexpectedEOP) << c.name;
    EXPECT_EQ(r.GetRest(), c.rest) << c.name;
  }
}

// A reader over the first bytes of a longer array never reads past them, and
// a count beyond the array is refused.
TEST(SSHDataReader, GivenCountLimitsTheReader) {
  const TBytes data = Hex("0000000241424344");
  // Five bytes cover the count and one data byte. The string of 2 is refused although the array
  // itself goes on after the limit.
  TSSHDataReader part(data, 5);
  EXPECT_EQ(CodeOf([&] { part.ReadString(); }), TQbErrorCode::seUnexpectedEOP);
  TSSHDataReader whole(data, 8);
  EXPECT_EQ(ToHex(whole.ReadString()), "4142");
  EXPECT_EQ(CodeOf([&] { TSSHDataReader r(data, 9); }), TQbErrorCode::seInvalidInputArgs);
  EXPECT_EQ(CodeOf([&] { TSSHDataReader r(data, -1); }), TQbErrorCode::seInvalidInputArgs);
}

TEST(SSHDataReader, ReadsEachType) {
  const TBytes data = Hex("02 00 beef fffffffe fffffffe 8000000000000001 00000003616263 0000000400ff0001 06 55");
  TSSH2DataReader r(data);
  // Peeking does not move the position, so ReadBool gets the same 02, which counts as true
  // although it is not 01.
  EXPECT_EQ(r.PeekByte(), 2);
  EXPECT_TRUE(r.ReadBool());
  EXPECT_FALSE(r.ReadBool());
  EXPECT_EQ(r.ReadInt16(), 0xBEEF);
  // The same four bytes fffffffe are read twice, as -2 signed and as 4294967294 unsigned.
  EXPECT_EQ(r.ReadInt32(), -2);
  EXPECT_EQ(r.ReadUInt32(), 0xFFFFFFFEu);
  EXPECT_EQ(r.ReadInt64(), static_cast<int64_t>(0x8000000000000001ull));
  TBytes dest(5, 0xEE);
  // The string goes in from offset 1, so the 0xEE bytes on both sides must survive.
  EXPECT_EQ(r.ReadString(dest, 1, 3), 3);
  EXPECT_EQ(ToHex(dest), "ee616263ee");
  // The leading 00 of 00ff0001 keeps the number positive and is not part of its digits.
  EXPECT_EQ(r.ReadAsBigInteger().ToString(16), "FF0001");
  EXPECT_EQ(r.ReadPacketType(), 6);
  EXPECT_EQ(r.GetRest(), 1);
  EXPECT_EQ(ToHex(r.ReadAll()), "55");
  EXPECT_EQ(r.GetRest(), 0);
  r.Reset();
  EXPECT_EQ(r.GetRest(), static_cast<int32_t>(data.size()));
  EXPECT_EQ(r.ReadByte(), 2);
}

struct WriteCase {
  const char* name;
  std::function<void(TSSH2DataStream&)> write;
  const char* bytes;
};

// An mpint gets a 00 byte in front when its top bit is set: 128 becomes 00 80, while 127 stays 7f.
// The form with bits counts bits instead: 256 needs 9 bits, so two bytes 01 00 follow the count 9.
// Text is counted in UTF-8 bytes, so two characters can give count 3.
TEST(SSHDataStream, WireForms) {
  const WriteCase cases[] = {
      {"bool", [](TSSH2DataStream& s) { s.WriteBool(true), s.WriteBool(false); }, "0100"},
      {"ints", [](TSSH2DataStream& s) { s.WriteInt16(0x1234), s.WriteInt32(0xDEADBEEF), s.WriteInt64(5); },
       "1234deadbeef0000000000000005"},
      {"mpint 128", [](TSSH2DataStream& s) { s.WriteBI(TBigInteger(128)); }, "000000020080"},
      {"mpint 127", [](TSSH2DataStream& s) { s.WriteBI(TBigInteger(127)); }, "000000017f"},
      {"mpint 0", [](TSSH2DataStream& s) { s.WriteBI(TBigInteger(0)); }, "00000000"},
      {"mpint bytes", [](TSSH2DataStream& s) { s.WriteAsBigInteger(Hex("ff01")); }, "0000000300ff01"},
      {"mpint empty", [](TSSH2DataStream& s) { s.WriteAsBigInteger(TBytes()); }, "00000000"},
      {"mpint slice", [](TSSH2DataStream& s) { s.WriteAsBigInteger(Hex("017f80").data(), 1, 1); }, "000000017f"},
      {"astr", [](TSSH2DataStream& s) { s.WriteAStr("ssh-rsa"); }, "000000077373682d727361"},
      {"wstr utf-8 count", [](TSSH2DataStream& s) { s.WriteWStr(u"a\u00e9"); }, "0000000361c3a9"},
      {"wstr empty", [](TSSH2DataStream& s) { s.WriteWStr(u""); }, "00000000"},
      {"string", [](TSSH2DataStream& s) { s.WriteAsString(Hex("0102")); }, "000000020102"},
      {"string slice", [](TSSH2DataStream& s) { s.WriteAsString(Hex("010203").data(), 1, 2); }, "000000020203"},
      {"bits 255", [](TSSH2DataStream& s) { s.WriteBigIntWithBits(TBigInteger(255)); }, "00000008ff"},
      {"bits 256", [](TSSH2DataStream& s) { s.WriteBigIntWithBits(TBigInteger(256)); }, "000000090100"},
      {"bits 0", [](TSSH2DataStream& s) { s.WriteBigIntWithBits(TBigInteger(0)); }, "00000000"},
      {"packet type", [](TSSH2DataStream& s) { s.WritePacketType(20); }, "14"},
  };
  for (const auto& c : cases) {
    TSSH2DataStream s;
    c.write(s);
    EXPECT_EQ(ToHex(s.ToBytes()), c.bytes) << c.name;
  }
  TSSH2DataStream s;
  EXPECT_EQ(CodeOf([&] { s.WriteBI(TBigInteger(-1)); }), TQbErrorCode::seNegativeUnderflow);
  EXPECT_EQ(CodeOf([&] { s.WriteBigIntWithBits(TBigInteger(-1)); }), TQbErrorCode::seNegativeUnderflow);
  EXPECT_EQ(CodeOf([&] { s.WriteBuf(nullptr, 0, -1); }), TQbErrorCode::seInvalidInputArgs);
  // The refused writes must not leave anything behind, not even a count already written.
  EXPECT_EQ(s.Length(), 0);
}

TEST(SSHDataStream, WrittenValuesReadBack) {
  TSSH2DataStream s;
  // The number has 31 hexadecimal digits starting with 1, so 121 bits in 16 bytes; the bit count
  // is not a multiple of 8.
  const TBigInteger big("123456789abcdef0123456789abcdef", 16);
  s.WriteBI(big);
  s.WriteBigIntWithBits(big);
  s.WriteBigIntWithBits(TBigInteger(255));
  s.WriteAStr("abc");
  const TBytes out = s.ToBytes();
  TSSH2DataReader r(out);
  EXPECT_EQ(r.ReadAsBigInteger().ToString(16), big.ToString(16));
  EXPECT_EQ(r.ReadBigIntWithBits().ToString(16), big.ToString(16));
  EXPECT_EQ(r.ReadBigIntWithBits().ToString(10), "255");
  EXPECT_EQ(ToHex(r.ReadString()), "616263");
  EXPECT_EQ(r.GetRest(), 0);
}

// When the buffer is too small, the new capacity is the larger of twice the old one and the size
// needed: 1024 holding 1025 grows to 2048, but holding 4000 it grows to exactly 4000. An exact
// fit, 10 in 10, does not grow.
TEST(SSHDataStream, Growth) {
  struct {
    int32_t initial;
    int32_t written;
    int32_t capacity;
  } const cases[] = {{1024, 1025, 2048}, {1024, 4000, 4000}, {10, 11, 20}, {10, 25, 25}, {0, 5, 5}, {10, 10, 10}};
  for (const auto& c : cases) {
    TSSHDataStream s(c.initial);
    s.WriteBuf(TBytes(static_cast<size_t>(c.written), 7));
    EXPECT_EQ(s.Capacity(), c.capacity) << c.initial << " " << c.written;
    EXPECT_EQ(s.ToBytes(), TBytes(static_cast<size_t>(c.written), 7));
    // Clear drops the content and keeps the buffer for the next writes.
    s.Clear();
    EXPECT_EQ(s.Length(), 0);
    EXPECT_EQ(s.Capacity(), c.capacity);
  }
}

}  // namespace
