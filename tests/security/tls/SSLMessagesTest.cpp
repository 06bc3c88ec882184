// The message codec: big-endian writers, checked readers, the received
// message's bounds and the record buffer's compaction.
#include <gtest/gtest.h>

#include "TlsCodecTestUtil.h"
#include "security/crypto/QbErrors.h"
#include "security/tls/QbSSLMessages.h"

namespace ombrix {
namespace {

using test::CodeOf;

// Slices out the body alone: Data() spans the whole allocated buffer, so the copy starts past the
// 4-byte header at StartOffset and stops at WriteOffset, leaving out spare capacity.
TBytes Body(const THandshakeMessage& m) {
  return TBytes(m.Data().begin() + m.StartOffset, m.Data().begin() + m.WriteOffset);
}

TEST(SSLMessages, WritersAreBigEndianAndTheHeaderStatesTheBodyLength) {
  struct Case {
    std::function<void(THandshakeMessage&)> write;
    // Serves twice: as the body bytes, and through its size as the length the header must state.
    TBytes expected;
  } cases[] = {
      {[](THandshakeMessage& m) { m.WriteInt8(0xAB); }, {0xAB}},
      {[](THandshakeMessage& m) { EXPECT_EQ(m.WriteInt16(0x0102), 4); }, {1, 2}},
      {[](THandshakeMessage& m) { m.WriteInt24(0x010203); }, {1, 2, 3}},
      {[](THandshakeMessage& m) { m.WriteInt32(0x01020304); }, {1, 2, 3, 4}},
      {[](THandshakeMessage& m) { m.WriteInt64(0x0102030405060708ULL); }, {1, 2, 3, 4, 5, 6, 7, 8}},
      {[](THandshakeMessage& m) { m.WriteBuf8({9, 8}); }, {2, 9, 8}},
      {[](THandshakeMessage& m) { m.WriteBuf16({9}); }, {0, 1, 9}},
      {[](THandshakeMessage& m) { m.WriteBuf24({}); }, {0, 0, 0}},
      {[](THandshakeMessage& m) {
         // WriteBuf0 adds no length prefix; offset 1 and count 2 pick 6 and 7 out of the array.
         const uint8_t raw[] = {5, 6, 7};
         m.WriteBuf0(raw, 1, 2);
       },
       {6, 7}},
      {[](THandshakeMessage& m) {
         // Reserves body bytes 4 and 5, so the next byte lands at 6. The later write by offset
         // counts from the start of the buffer, header included, so 4 is the first body byte.
         m.SkipWrite(2);
         m.WriteInt8(1);
         m.WriteInt16ByOffset(0xBEEF, 4);
       },
       {0xBE, 0xEF, 1}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    THandshakeMessage m;
    m.Init(TQbHandshakeType::htServerHello);
    cases[i].write(m);
    EXPECT_EQ(Body(m), cases[i].expected) << i;
    // The body length is final only now, so the header is compared after this call. For the 8-byte
    // case it reads 2, 0, 0, 8.
    m.Complete();
    const size_t n = cases[i].expected.size();
    EXPECT_EQ(TBytes(m.Data().begin(), m.Data().begin() + 4),
              TBytes({2, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)}))
        << i;
  }
}

TEST(SSLMessages, LengthPrefixesThatCannotHoldTheDataAreRefused) {
  THandshakeMessage m;
  // One length byte counts to 255 and two count to 65535, so 300 and 65536 do not fit. The check
  // has to come before the prefix is written, or a failed call would leave a stray length in the
  // message.
  EXPECT_EQ(CodeOf([&] { m.WriteBuf8(TBytes(300, 1)); }), TQbErrorCode::seInvalidInputArgs);
  EXPECT_EQ(CodeOf([&] { m.WriteBuf16(TBytes(65536, 1)); }), TQbErrorCode::seInvalidInputArgs);
  EXPECT_EQ(m.WriteOffset, 4);  // nothing written
  // The largest block a one-byte prefix can state: 1 + 255 bytes move WriteOffset from 4 to 260.
  m.WriteBuf8(TBytes(255, 1));
  EXPECT_EQ(m.WriteOffset, 4 + 256);
  // Overwriting is confined to what was written.
  EXPECT_EQ(CodeOf([&] { m.WriteInt8ByOffset(0, m.WriteOffset); }), TQbErrorCode::seInvalidInputArgs);
  // Two bytes at 259 would end at 260, which is not written yet, so a start inside the written
  // part is not enough.
  EXPECT_EQ(CodeOf([&] { m.WriteInt16ByOffset(0, m.WriteOffset - 1); }), TQbErrorCode::seInvalidInputArgs);
  EXPECT_EQ(CodeOf([&] { m.WriteInt24ByOffset(0, -1); }), TQbErrorCode::seInvalidInputArgs);
}

TEST(SSLMessages, BufferGrowsByAtLeast8192) {
  THandshakeMessage m;
  // The 4 header bytes count towards the capacity, so skipping 18428 more fills the first 18432
  // exactly, without growth.
  m.SkipWrite(18432 - 4);
  EXPECT_EQ(m.Capacity, 18432);
  m.WriteInt8(1);
  EXPECT_EQ(m.Capacity, 18432 + 8192);
  // The end moves from 18433 to 28433, which is 1809 past the capacity of 26624; the minimum step
  // of 8192 covers that.
  m.WriteBuf0(TBytes(10000, 2));
  EXPECT_EQ(m.Capacity, 18432 + 8192 + 8192);
  // Here 48433 bytes are needed and 34816 are there. The shortfall of 13617 exceeds the minimum
  // step, so the buffer grows to exactly what is needed.
  m.WriteBuf0(TBytes(20000, 3));
  EXPECT_EQ(m.Capacity, 4 + 18428 + 1 + 10000 + 20000);
  EXPECT_EQ(m.Data().size(), size_t(m.Capacity));
}

TEST(SSLMessages, ReceivedMessageBoundsAndReaders) {
  // Type 2 (ServerHello), body of 9 bytes, then one byte of the next message.
  TBytes data = {0xEE, 2, 0, 0, 9, 1, 0x02, 0x03, 0x04, 0x05, 0x06, 7, 8, 9, 0x99};
  // Offset 1 steps over 0xEE to the header. The body then covers indexes 5 to 13, and 0x99 at
  // index 14 stays out of reach although the array holds it.
  THandshakeMessage m(data, 1);
  EXPECT_EQ(m.HandshakeType, TQbHandshakeType::htServerHello);
  EXPECT_EQ(m.RestCount(), 9);
  EXPECT_EQ(m.ReadInt8(), 1);
  EXPECT_EQ(m.ReadInt16(), 0x0203);
  EXPECT_EQ(m.ReadInt24(), 0x040506u);
  EXPECT_EQ(m.Data().data(), data.data());  // shared, not copied
  // Two bytes left: a 24-bit read fails and leaves the position alone.
  EXPECT_EQ(m.RestCount(), 3);
  // The reads so far took 1 + 2 + 3 of the 9 body bytes, and a 32-bit read needs one more than the
  // 3 that remain.
  const int32_t at = m.ReadOffset;
  EXPECT_EQ(CodeOf([&] { m.ReadInt32(); }), TQbErrorCode::seInvalidMessage);
  EXPECT_EQ(m.ReadOffset, at);
  EXPECT_EQ(CodeOf([&] { m.Read(-1); }), TQbErrorCode::seInvalidMessage);
  EXPECT_EQ(CodeOf([&] { m.SkipRead(4); }), TQbErrorCode::seInvalidMessage);
  TBytes into(2, 0);
  // Two bytes from index 1 do not fit an array of two. This is the caller's mistake, hence the
  // argument code and not the message code, and nothing is consumed: the next read still gets 7
  // and 8.
  EXPECT_EQ(CodeOf([&] { m.ReadTo(into, 1, 2); }), TQbErrorCode::seInvalidInputArgs);
  m.ReadTo(into, 0, 2);
  EXPECT_EQ(into, TBytes({7, 8}));
  EXPECT_EQ(m.Read(1), TBytes({9}));
  EXPECT_EQ(m.RestCount(), 0);
  EXPECT_EQ(CodeOf([&] { m.ReadInt8(); }), TQbErrorCode::seInvalidMessage);

  // A declared length one past the array is refused; exactly filling it is fine.
  TBytes exact = {20, 0, 0, 2, 0xAA, 0xBB};
  EXPECT_NO_THROW(THandshakeMessage(exact, 0));
  TBytes over = {20, 0, 0, 3, 0xAA, 0xBB};
  EXPECT_EQ(CodeOf([&] { THandshakeMessage x(over, 0); }), TQbErrorCode::seInvalidInputArgs);
  TBytes shortHeader = {20, 0, 0};
  EXPECT_EQ(CodeOf([&] { THandshakeMessage x(shortHeader, 0); }), TQbErrorCode::seInvalidInputArgs);
  EXPECT_EQ(CodeOf([&] { THandshakeMessage x(exact, -1); }), TQbErrorCode::seInvalidInputArgs);
  // A type code without a table entry does not throw; the caller has to check for htNothing.
  TBytes unknown = {3, 0, 0, 0};
  EXPECT_EQ(THandshakeMessage(unknown, 0).HandshakeType, TQbHandshakeType::htNothing);
}

TEST(SSLMessages, EveryTruncationOfAMessageFailsCleanly) {
  TBytes full = {1, 0, 0, 6, 3, 3, 0, 2, 0xAB, 0xCD};
  // Below 4 bytes the header itself is incomplete; from 4 to 9 the header declares 6 body bytes
  // that are not all there. Both give the same error code.
  for (size_t n = 0; n < full.size(); ++n) {
    TBytes cut(full.begin(), full.begin() + long(n));
    EXPECT_EQ(CodeOf([&] { THandshakeMessage x(cut, 0); }), TQbErrorCode::seInvalidInputArgs) << n;
  }
}

TEST(SSLMessages, RecordBufferCompaction) {
  TRecordMessage r;
  EXPECT_EQ(r.Data.size(), 55296u);
  // Sets up 100 unread bytes far into the buffer; compaction must move them to the front and shift
  // both offsets by 20000.
  r.ReadOffset = 20000;
  r.WriteOffset = 20100;
  for (int i = 0; i < 100; ++i) r.Data[size_t(20000 + i)] = uint8_t(i);
  r.ReduceBuffer();
  EXPECT_EQ(r.ReadOffset, 0);
  EXPECT_EQ(r.WriteOffset, 100);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(r.Data[size_t(i)], uint8_t(i));
  r.ReadOffset = 50;
  r.ReduceBuffer();  // below the threshold: nothing moves
  EXPECT_EQ(r.ReadOffset, 50);
  // With the read offset level with the write offset nothing is unread, so the buffer can start
  // over at 0.
  r.ReadOffset = 100;
  r.ReduceBuffer();
  EXPECT_EQ(r.WriteOffset, 0);
  r.WriteOffset = 55290;
  // 55290 + 10 is 4 more than the 55296 bytes allocated, and the buffer grows to just that end.
  r.CheckAndRealloc(10);
  EXPECT_EQ(r.Data.size(), 55300u);

  r.ContentType = TQbContentType::ctHandshake;
  r.MajorVersion = 3;
  r.MinorVersion = 3;
  r.ReadOffset = 1;
  // The 5-byte record header goes in at ReadOffset, not at the start of the buffer: type, version,
  // then the length 0x0102 as 1, 2.
  r.InitHeader(0x0102);
  EXPECT_EQ(TBytes(r.Data.begin() + 1, r.Data.begin() + 6), TBytes({22, 3, 3, 1, 2}));
  EXPECT_EQ(CodeOf([&] { r.InitHeader(70000); }), TQbErrorCode::seInvalidInputArgs);
  // Leaves 4 bytes after ReadOffset, one too few for the header.
  r.ReadOffset = int32_t(r.Data.size()) - 4;
  EXPECT_EQ(CodeOf([&] { r.InitHeader(1); }), TQbErrorCode::seInvalidInputArgs);

  TRecordMessageInfo info;
  info.ContentType = TQbContentType::ctApplicationData;
  info.MajorVersion = 3;
  info.MinorVersion = 1;
  TBytes header(5);
  // 300 is 1 * 256 + 44, which gives the last two bytes.
  info.InitHeader(header, 300);
  EXPECT_EQ(header, TBytes({23, 3, 1, 1, 44}));
  TBytes tiny(4);
  EXPECT_EQ(CodeOf([&] { info.InitHeader(tiny, 1); }), TQbErrorCode::seInvalidInputArgs);
}

}  // namespace
}  // namespace ombrix
