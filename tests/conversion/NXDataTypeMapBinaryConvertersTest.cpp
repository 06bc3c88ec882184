// Converters whose source is a binary value, through the converter manager.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "conversion/NXDataTypeMapHelpers.h"
#include "runtime/MemDataTypes.h"

using namespace ombrix;
using CS = TConvertStatus;

namespace {

// Built on first use and shared by all tests in the program.
TConverterManager& Manager() {
  static TConverterManager m;
  return m;
}

// One byte value in the four binary source forms.
struct BinSource {
  TBytes raw;
  TBytes var;
  const void* rawPtr;
  const void* varPtr;
  explicit BinSource(TBytes b) : raw(std::move(b)) {
    var.resize(raw.size() + 2);
    const uint16_t n = static_cast<uint16_t>(raw.size());
    std::memcpy(var.data(), &n, 2);
    // An empty vector may return a null pointer, which memcpy must not be given.
    if (!raw.empty()) std::memcpy(var.data() + 2, raw.data(), raw.size());
    rawPtr = raw.data();
    varPtr = var.data();
  }
  const void* For(uint16_t kind) const {
    switch (kind) {
      case dtBytes: return raw.data();
      case dtVarBytes: return var.data();
      case dtExtBytes: return &rawPtr;
      default: return &varPtr;
    }
  }
};

const uint16_t kBinKinds[] = {dtBytes, dtVarBytes, dtExtBytes, dtExtVarBytes};

// Filled with a known pattern, so that a single byte written by a refused conversion shows up.
struct Buf {
  uint8_t b[64];
  Buf() { std::memset(b, 0xAB, sizeof b); }
  bool Untouched() const {
    for (uint8_t x : b)
      if (x != 0xAB) return false;
    return true;
  }
};

CS Convert(uint16_t s, uint16_t d, const BinSource& src, Buf& out, bool ignore, int32_t destLen = 0) {
  const TOnDemandConverter* e = Manager().DetectOnDemandConverter(s, d);
  // The expectation is what exposes a missing converter: the status returned below is the very one
  // the number cases ask for.
  EXPECT_TRUE(e && e->Converter) << s << "->" << d;
  if (!e || !e->Converter) return CS::csInvalidDataMapping;
  TConvertInfo i;
  i.Source = src.For(s);
  // The length of the bytes alone, without the 2-byte prefix, for all four forms.
  i.SourceLen = static_cast<int32_t>(src.raw.size());
  i.Dest = out.b;
  i.DestLen = destLen;
  i.IgnoreConvertErrors = ignore;
  return e->Converter(i);
}

}  // namespace

TEST(BinaryConverters, BytesAreNoNumberAndFixedSizeDatesNeedTheExactCount) {
  for (uint16_t k : kBinKinds) {
    SCOPED_TRACE(k);
    // No length of bytes is a number or a flag: nothing is written.
    for (uint16_t d : {dtInt8, dtUInt16, dtInt32, dtUInt64, dtSingle, dtFloat, dtBCD, dtFmtBCD, dtBool}) {
      SCOPED_TRACE(d);
      // The lengths include 2, 4 and 8, the exact sizes of several targets, so a fitting size must
      // not lead to a conversion either.
      for (const TBytes& raw : {TBytes{}, TBytes{1}, TBytes{0x34, 0x12}, TBytes{1, 2, 3, 4}, TBytes(8, 1)}) {
        Buf a;
        EXPECT_EQ(Convert(k, d, BinSource(raw), a, false), CS::csInvalidDataMapping);
        EXPECT_TRUE(a.Untouched());
        EXPECT_EQ(Convert(k, d, BinSource(raw), a, true), CS::csInvalidDataMapping);
        EXPECT_TRUE(a.Untouched());
      }
    }
    // A negative day number is no date.
    Buf d;
    // Four 0xFF bytes are -1 as a 32-bit day number. With errors ignored the status still reports
    // the failure, but a substitute day is written.
    EXPECT_EQ(Convert(k, dtDate, BinSource({0xFF, 0xFF, 0xFF, 0xFF}), d, true), CS::csInvalidDateTimeValue);
    int32_t day;
    std::memcpy(&day, d.b, 4);
    EXPECT_EQ(day, 693594);
    // An invalid timestamp record is refused whole.
    TSQLTimeStamp ts{};
    ts.Year = 2024;
    // The record has the right size, so the month is the one reason for refusal.
    ts.Month = 13;
    ts.Day = 1;
    TBytes raw(sizeof ts);
    std::memcpy(raw.data(), &ts, sizeof ts);
    Buf s;
    EXPECT_EQ(Convert(k, dtSQLTimeStamp, BinSource(raw), s, false), CS::csInvalidSQLTimeStampValue);
    EXPECT_TRUE(s.Untouched());
  }
}

TEST(BinaryConverters, TextAndGUID) {
  for (uint16_t k : kBinKinds) {
    SCOPED_TRACE(k);
    Buf a;
    // Called without the Convert helper because the test needs the DestLen that comes back: 10 is
    // the room going in, 4 the length coming out.
    const TOnDemandConverter* e = Manager().DetectOnDemandConverter(k, dtAStr);
    ASSERT_TRUE(e && e->Converter);
    BinSource ab({0x41, 0x42, 0, 0});
    TConvertInfo i;
    i.Source = ab.For(k);
    i.SourceLen = 4;
    i.Dest = a.b;
    i.DestLen = 10;
    EXPECT_EQ(e->Converter(i), CS::csSuccess);
    // Every byte, the zero bytes after the text included.
    EXPECT_EQ(i.DestLen, 4);
    EXPECT_EQ(std::memcmp(a.b, "AB\0\0", 4), 0);

    Buf g;
    BinSource guid({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF});
    // 38 characters are 32 digits, 4 hyphens and 2 braces. The digits follow the byte order of the
    // source, with no group swapped.
    EXPECT_EQ(Convert(k, dtGUID, guid, g, false, 38), CS::csSuccess);
    EXPECT_STREQ(reinterpret_cast<const char*>(g.b), "{00112233-4455-6677-8899-AABBCCDDEEFF}");
    Buf z;
    // One byte short of a GUID. The strict call writes nothing; the lenient one writes the zero
    // GUID yet returns the same error.
    BinSource shortGuid(TBytes(15, 1));
    EXPECT_EQ(Convert(k, dtGUID, shortGuid, z, false, 38), CS::csInvalidGUIDValue);
    EXPECT_TRUE(z.Untouched());
    EXPECT_EQ(Convert(k, dtGUID, shortGuid, z, true, 38), CS::csInvalidGUIDValue);
    EXPECT_STREQ(reinterpret_cast<const char*>(z.b), "{00000000-0000-0000-0000-000000000000}");
  }
}

TEST(BinaryConverters, BytesCopyWithOffsetsAndTruncation) {
  for (uint16_t k : kBinKinds) {
    SCOPED_TRACE(k);
    BinSource src({1, 2, 3, 4, 5});
    const TOnDemandConverter* e = Manager().DetectOnDemandConverter(k, dtBytes);
    ASSERT_TRUE(e && e->Converter);
    Buf out;
    TConvertInfo i;
    i.Source = src.For(k);
    i.SourceLen = 5;
    // Skipping one source byte leaves 2, 3, 4 and 5 to copy.
    i.SourceOffset = 1;
    i.Dest = out.b;
    i.DestOffset = 2;
    i.DestLen = 4;  // room 2 for 4 bytes
    EXPECT_EQ(e->Converter(i), CS::csBinaryTruncated);
    EXPECT_TRUE(out.Untouched());
    // Both lengths are set again because the first call may have changed them.
    i.SourceLen = 5;
    i.DestLen = 4;
    i.IgnoreConvertErrors = true;
    EXPECT_EQ(e->Converter(i), CS::csBinaryTruncated);
    // The resulting length includes the offset: 2 skipped plus 2 copied bytes. The pattern on both
    // sides of 2 and 3 shows that nothing else was written there.
    EXPECT_EQ(i.DestLen, 4);
    EXPECT_EQ(std::memcmp(out.b, "\xAB\xAB\x02\x03\xAB", 5), 0);
  }
}
