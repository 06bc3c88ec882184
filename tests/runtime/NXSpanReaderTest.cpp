/*
 * Tests a bounds-checked reader over a byte span: integers in both byte orders, raw bytes,
 * NUL-terminated text and nested readers. Each read either advances the position by what it took
 * or fails through the virtual Fail and leaves the position alone. A derived reader overrides Fail
 * to raise its own error type, and readers made by Sub report through it too.
 */
#include "runtime/NXSpanReader.h"

#include <functional>

#include <gtest/gtest.h>

#include "runtime/CLRClasses.h"

using namespace ombrix;

namespace {

// Each byte is its offset plus one, so a value shows which bytes were read and in what order:
// U16LE at offset 1 gives 0x0302.
const uint8_t kData[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};

class PacketError : public Exception {
public:
  using Exception::Exception;
};

class PacketReader : public TSpanReader {
public:
  using TSpanReader::TSpanReader;

protected:
  // Must throw, as a failed read has no value to return.
  [[noreturn]] void Fail(const AnsiString& what) override { throw PacketError("packet: " + what); }
};

}  // namespace

TEST(SpanReader, ReadsIntegersInBothByteOrders) {
  TSpanReader r(kData, sizeof kData);
  EXPECT_EQ(r.U8(), 0x01);
  EXPECT_EQ(r.U16LE(), 0x0302);
  EXPECT_EQ(r.Position(), 3u);
  EXPECT_EQ(r.Remaining(), 6u);
  TSpanReader b(kData, sizeof kData);
  EXPECT_EQ(b.U16BE(), 0x0102);
  EXPECT_EQ(b.U32BE(), 0x03040506u);
  TSpanReader c(kData, sizeof kData);
  EXPECT_EQ(c.U24LE(), 0x030201u);
  EXPECT_EQ(c.U32LE(), 0x07060504u);
  TSpanReader d(kData, sizeof kData);
  EXPECT_EQ(d.U64LE(), 0x0807060504030201ull);
  EXPECT_EQ(d.U8(), 0x09);
  EXPECT_TRUE(d.AtEnd());
  d.ExpectEnd("frame");
  TSpanReader e(kData + 1, 8);
  EXPECT_EQ(e.U64BE(), 0x0203040506070809ull);
}

// Every read on a span that is one byte too short fails with the exact count
// and leaves the position where it was.
TEST(SpanReader, TruncationTable) {
  struct Case {
    const char* name;
    size_t need;
    std::function<void(TSpanReader&)> read;
  } cases[] = {
      {"U8", 1, [](TSpanReader& r) { r.U8(); }},
      {"U16LE", 2, [](TSpanReader& r) { r.U16LE(); }},
      {"U24LE", 3, [](TSpanReader& r) { r.U24LE(); }},
      {"U32LE", 4, [](TSpanReader& r) { r.U32LE(); }},
      {"U64LE", 8, [](TSpanReader& r) { r.U64LE(); }},
      {"U16BE", 2, [](TSpanReader& r) { r.U16BE(); }},
      {"U32BE", 4, [](TSpanReader& r) { r.U32BE(); }},
      {"U64BE", 8, [](TSpanReader& r) { r.U64BE(); }},
      {"Bytes", 5, [](TSpanReader& r) { r.Bytes(5); }},
      {"Copy", 5, [](TSpanReader& r) { r.Copy(5); }},
      {"Skip", 5, [](TSpanReader& r) { r.Skip(5); }},
      {"Sub", 5, [](TSpanReader& r) { r.Sub(5); }},
  };
  for (const auto& c : cases) {
    // Tries every length below the need, including an empty span, so a check that is off by one
    // shows up.
    for (size_t have = 0; have < c.need; ++have) {
      TSpanReader r(kData, have, "header");
      try {
        c.read(r);
        ADD_FAILURE() << c.name << " read past " << have << " bytes";
      } catch (const InvalidDataException& e) {
        EXPECT_EQ(std::string(e.what()),
                  Format("header truncated: need %u bytes, %u left", {c.need, have}))
            << c.name;
      }
      EXPECT_EQ(r.Position(), 0u) << c.name;
    }
    // With exactly the needed bytes the same read succeeds and ends at the end.
    TSpanReader full(kData, c.need);
    EXPECT_NO_THROW(c.read(full)) << c.name;
    EXPECT_TRUE(full.AtEnd()) << c.name;
  }
}

TEST(SpanReader, HugeLengthsDoNotWrap) {
  TSpanReader r(kData, sizeof kData);
  r.U8();
  // At position 1, position plus SIZE_MAX would wrap to 0 and seem to fit; the length has to be
  // compared with what remains.
  EXPECT_THROW(r.Skip(SIZE_MAX), InvalidDataException);
  EXPECT_THROW(r.Bytes(SIZE_MAX - 1), InvalidDataException);
  EXPECT_EQ(r.Remaining(), 8u);
}

TEST(SpanReader, NulTerminatedText) {
  const uint8_t buf[] = {'r', 'o', 'o', 't', 0, 'x', 'y'};
  TSpanReader r(buf, sizeof buf);
  // The cap counts the text without its NUL, so 4 is enough for "root", while the position moves
  // past the NUL to 5.
  EXPECT_EQ(r.NulTerminated(4), "root");
  EXPECT_EQ(r.Position(), 5u);
  // No NUL in the remaining bytes.
  try {
    r.NulTerminated(100);
    FAIL();
  } catch (const InvalidDataException& e) {
    EXPECT_STREQ(e.what(), "data truncated: no NUL terminator in the 2 bytes left");
  }
  EXPECT_EQ(r.Position(), 5u);
  // The text is longer than the cap although a NUL follows later.
  TSpanReader capped(buf, sizeof buf);
  try {
    capped.NulTerminated(3);
    FAIL();
  } catch (const InvalidDataException& e) {
    EXPECT_STREQ(e.what(), "data: text longer than 3 bytes");
  }
  const uint8_t empty[] = {0};
  TSpanReader z(empty, 1);
  // A cap of 0 still admits an empty text.
  EXPECT_EQ(z.NulTerminated(0), "");
  EXPECT_TRUE(z.AtEnd());
  TSpanReader none(nullptr, 0);
  EXPECT_THROW(none.NulTerminated(10), InvalidDataException);
}

TEST(SpanReader, SubReaderIsBoundedAndReportsThroughParent) {
  PacketReader r(kData, sizeof kData, "row");
  r.U8();
  // The parent moves past all three bytes at once, whatever the nested reader later consumes, so
  // it goes on at 0x05.
  TSpanReader sub = r.Sub(3);
  EXPECT_EQ(r.Position(), 4u);
  EXPECT_EQ(sub.Remaining(), 3u);
  EXPECT_EQ(sub.U16LE(), 0x0302);
  try {
    sub.U16LE();  // one byte left in the nested structure, more in the parent
    FAIL();
  } catch (const PacketError& e) {
    // The nested reader has the plain type, yet it raises the parent's error under the parent's
    // name "row".
    EXPECT_STREQ(e.what(), "packet: row truncated: need 2 bytes, 1 left");
  }
  // The failed two-byte read consumed nothing, so the last byte is still there.
  EXPECT_EQ(sub.U8(), 0x04);
  sub.ExpectEnd();
  EXPECT_EQ(r.U8(), 0x05);
}

TEST(SpanReader, LeftoversAndRest) {
  PacketReader r(kData, 4, "OK packet");
  r.U16LE();
  try {
    r.ExpectEnd();
    FAIL();
  } catch (const PacketError& e) {
    EXPECT_STREQ(e.what(), "packet: OK packet: 2 unexpected bytes after the end");
  }
  // ExpectEnd only looks: the two leftover bytes can still be read after it failed.
  EXPECT_EQ(r.Rest(), (TBytes{0x03, 0x04}));
  EXPECT_TRUE(r.AtEnd());
  EXPECT_TRUE(r.Rest().empty());
  r.ExpectEnd();
  TSpanReader c(kData, 3);
  EXPECT_EQ(c.Copy(2), (TBytes{0x01, 0x02}));
  const uint8_t* p = c.Bytes(1);
  EXPECT_EQ(*p, 0x03);
  // A zero-length read at the end is allowed and returns the end pointer.
  EXPECT_EQ(c.Bytes(0), kData + 3);
}
