// Converters with a Variant or GUID source, through the converter manager.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "conversion/NXDataTypeMapHelpers.h"
#include "runtime/MemData.h"
#include "runtime/Variant.h"

using namespace ombrix;
using CS = TConvertStatus;

namespace {

TConverterManager& Manager() {
  static TConverterManager m;
  return m;
}

struct Holder {
  TVariantObject* obj;
  explicit Holder(Variant v) : obj(new TVariantObject(std::move(v))) {}
  ~Holder() { obj->Release(); }
};

CS FromVariant(const Variant& v, uint16_t d, void* dest, bool ignore = false, int32_t destLen = 0) {
  Holder h(v);
  const TOnDemandConverter* e = Manager().DetectOnDemandConverter(dtVariant, d);
  EXPECT_TRUE(e && e->Converter) << d;
  TConvertInfo i;
  i.Source = &h.obj;
  i.Dest = dest;
  i.DestLen = destLen;
  i.IgnoreConvertErrors = ignore;
  return e && e->Converter ? e->Converter(i) : CS::csInvalidDataMapping;
}

}  // namespace

TEST(VariantConverters, NumbersRangesAndFailures) {
  int8_t a = 5;
  EXPECT_EQ(FromVariant(Variant(int32_t(300)), dtInt8, &a), CS::csValueOutOfRange);
  EXPECT_EQ(a, 5);
  EXPECT_EQ(FromVariant(Variant(int32_t(300)), dtInt8, &a, true), CS::csValueOutOfRange);
  EXPECT_EQ(a, 127);
  uint32_t u = 1;
  EXPECT_EQ(FromVariant(Variant(int64_t(-1)), dtUInt32, &u, true), CS::csValueOutOfRange);
  EXPECT_EQ(u, 0u);
  int32_t n = 9;
  EXPECT_EQ(FromVariant(Variant(AnsiString("abc")), dtInt32, &n), CS::csInvalidIntegerValue);
  EXPECT_EQ(n, 9);
  double f = 0;
  EXPECT_EQ(FromVariant(Variant(AnsiString("2.5")), dtFloat, &f), CS::csSuccess);
  EXPECT_DOUBLE_EQ(f, 2.5);
  int16_t b = 0;
  EXPECT_EQ(FromVariant(Variant(true), dtBool, &b), CS::csSuccess);
  EXPECT_EQ(b, -1);
  int64_t bcd = 0;
  EXPECT_EQ(FromVariant(Variant(12.5), dtBCD, &bcd), CS::csSuccess);
  EXPECT_EQ(bcd, 125000);
}

TEST(VariantConverters, TextAndBytes) {
  char out[16] = {};
  Holder h(Variant(int32_t(42)));
  const TOnDemandConverter* e = Manager().DetectOnDemandConverter(dtVariant, dtAStr);
  ASSERT_TRUE(e && e->Converter);
  TConvertInfo i;
  i.Source = &h.obj;
  i.Dest = out;
  i.DestLen = 15;
  EXPECT_EQ(e->Converter(i), CS::csSuccess);
  EXPECT_STREQ(out, "42");
  // A UTF-16 string's bytes: its units and the NUL, nothing beyond.
  uint8_t bytes[16];
  std::memset(bytes, 0xEE, sizeof bytes);
  Holder w(Variant(WideString(u"AB")));
  const TOnDemandConverter* b = Manager().DetectOnDemandConverter(dtVariant, dtBytes);
  ASSERT_TRUE(b && b->Converter);
  TConvertInfo j;
  j.Source = &w.obj;
  j.Dest = bytes;
  j.DestLen = 16;
  EXPECT_EQ(b->Converter(j), CS::csSuccess);
  EXPECT_EQ(j.DestLen, 6);
  EXPECT_EQ(std::memcmp(bytes, "A\0B\0\0\0\xEE", 7), 0);
}

TEST(GUIDConverters, TextAndBytes) {
  const char* g = "{00112233-4455-6677-8899-AABBCCDDEEFF}";
  uint8_t out[20] = {};
  const TOnDemandConverter* e = Manager().DetectOnDemandConverter(dtGUID, dtBytes);
  ASSERT_TRUE(e && e->Converter);
  TConvertInfo i;
  i.Source = g;
  i.SourceLen = 38;
  i.Dest = out;
  i.DestLen = 16;
  EXPECT_EQ(e->Converter(i), CS::csSuccess);
  const uint8_t want[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                            0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  EXPECT_EQ(std::memcmp(out, want, 16), 0);
  TConvertInfo t;
  t.Source = g;
  t.SourceLen = 8;
  t.Dest = out;
  t.DestLen = 4;
  EXPECT_EQ(e->Converter(t), CS::csBinaryTruncated);
  char16_t wide[40] = {};
  const TOnDemandConverter* w = Manager().DetectOnDemandConverter(dtGUID, dtWStr);
  ASSERT_TRUE(w && w->Converter);
  TConvertInfo k;
  k.Source = g;
  k.SourceLen = 38;
  k.Dest = wide;
  k.DestLen = 38;
  EXPECT_EQ(w->Converter(k), CS::csSuccess);
  EXPECT_EQ(std::u16string(wide), u"{00112233-4455-6677-8899-AABBCCDDEEFF}");
}
