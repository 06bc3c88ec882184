// Converters with a large-object source, and text into large objects,
// bytes and GUIDs, through the converter manager.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "conversion/NXDataTypeMapHelpers.h"
#include "runtime/MemData.h"
#include "runtime/Variant.h"

using namespace ombrix;
using CS = TConvertStatus;

namespace {

// The manager is a function-local static, built on the first call and then shared by the tests
// here, so the entries that Dispatch looks up come from one table.
TConverterManager& Manager() {
  static TConverterManager m;
  return m;
}

// The bytes go in raw and the flag only marks the kind, so UTF-16 text must be passed as its
// bytes. Empty input skips the write and leaves the blob at size 0.
TSharedPtr<TBlob> NewBlob(const std::string& bytes, bool unicode) {
  auto b = TSharedPtr<TBlob>::Adopt(new TBlob(unicode));
  if (!bytes.empty()) b->Write(0, static_cast<uint32_t>(bytes.size()), bytes.data());
  return b;
}

// The EXPECT_TRUE tells a pair with no converter from a converter that refuses the value: both
// return csInvalidDataMapping, but only the first fails here.
CS Dispatch(uint16_t s, uint16_t d, TConvertInfo& i) {
  const TOnDemandConverter* e = Manager().DetectOnDemandConverter(s, d);
  EXPECT_TRUE(e && e->Converter) << s << "->" << d;
  return e && e->Converter ? e->Converter(i) : CS::csInvalidDataMapping;
}

}  // namespace

TEST(BlobConverters, BlobBytesAreNoNumber) {
  // Four bytes, two bytes or none: a blob is no number and nothing is written.
  for (const char* bytes : {"\x78\x56\x34\x12", "\x01\x00", ""}) {
    auto blob = NewBlob(std::string(bytes), false);
    TBlob* p = blob.Get();
    int32_t v = 7;
    TConvertInfo i;
    // Source is the address of the blob pointer, not the blob itself, so p must stay alive during
    // the calls.
    i.Source = &p;
    i.Dest = &v;
    EXPECT_EQ(Dispatch(dtBlob, dtInt32, i), CS::csInvalidDataMapping);
    EXPECT_EQ(Dispatch(dtBlob, dtInt16, i), CS::csInvalidDataMapping);
    EXPECT_EQ(Dispatch(dtBlob, dtBool, i), CS::csInvalidDataMapping);
    double d = 7;
    i.Dest = &d;
    EXPECT_EQ(Dispatch(dtBlob, dtFloat, i), CS::csInvalidDataMapping);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(d, 7);
  }
}

TEST(BlobConverters, MemosAreReadAsText) {
  // The blanks around the digits must not stop the parse.
  auto memo = NewBlob(" 123 ", false);
  TBlob* p = memo.Get();
  int64_t v = 0;
  TConvertInfo i;
  i.Source = &p;
  i.Dest = &v;
  EXPECT_EQ(Dispatch(dtMemo, dtInt64, i), CS::csSuccess);
  EXPECT_EQ(v, 123);
  const std::u16string wtext = u"2.5";
  // Three units become 6 bytes, with no terminator stored.
  auto wide = NewBlob(std::string(reinterpret_cast<const char*>(wtext.data()), wtext.size() * 2), true);
  TBlob* q = wide.Get();
  double d = 0;
  TConvertInfo j;
  j.Source = &q;
  j.Dest = &d;
  EXPECT_EQ(Dispatch(dtWideMemo, dtFloat, j), CS::csSuccess);
  EXPECT_DOUBLE_EQ(d, 2.5);
  // A memo cut by the room is written only when errors are ignored.
  char out[8];
  std::memset(out, 'x', sizeof out);
  TConvertInfo t;
  t.Source = &p;
  t.Dest = out;
  // Room for three characters; the terminator comes on top, so " 12" takes four bytes of out.
  t.DestLen = 3;
  EXPECT_EQ(Dispatch(dtMemo, dtAStr, t), CS::csStringTruncated);
  EXPECT_EQ(out[0], 'x');
  // Each call gets its own info, because a converter writes lengths back into it.
  TConvertInfo u;
  u.Source = &p;
  u.Dest = out;
  u.DestLen = 3;
  u.IgnoreConvertErrors = true;
  EXPECT_EQ(Dispatch(dtMemo, dtAStr, u), CS::csStringTruncated);
  EXPECT_STREQ(out, " 12");
}

TEST(BlobConverters, MemoAndBlobToBytes) {
  auto memo = NewBlob("abcdef", false);
  TBlob* p = memo.Get();
  uint8_t out[16];
  std::memset(out, 0, sizeof out);
  TConvertInfo i;
  i.Source = &p;
  i.Dest = out;
  i.DestLen = 16;
  // Skipping 2 of the 6 bytes leaves 4, so DestLen comes back as 4 instead of 16.
  i.SourceOffset = 2;
  EXPECT_EQ(Dispatch(dtMemo, dtBytes, i), CS::csSuccess);
  EXPECT_EQ(i.DestLen, 4);
  EXPECT_EQ(std::memcmp(out, "cdef", 4), 0);
}

TEST(TextToLargeObjects, MemoBytesVariantAndGUID) {
  auto memo = NewBlob("", false);
  TBlob* p = memo.Get();
  const char* text = "hello";
  TConvertInfo i;
  i.Source = text;
  i.SourceLen = 5;
  i.Dest = &p;
  // Text into a memo is the reverse routine of the memo-to-text entry.
  const TOnDemandConverter* m = Manager().DetectOnDemandConverter(dtMemo, dtAStr);
  // ASSERT rather than EXPECT, since the next line calls through m.
  ASSERT_TRUE(m && m->ReverseConverter);
  EXPECT_EQ(m->ReverseConverter(i), CS::csSuccess);
  EXPECT_EQ(memo->GetSize(), 5u);

  const std::u16string w = u"AB";
  uint8_t bytes[8] = {};
  TConvertInfo b;
  b.Source = w.c_str();
  b.SourceLen = 2;
  b.Dest = bytes;
  // DestLen counts bytes while SourceLen counts UTF-16 units: 2 units give 4 bytes, low byte
  // first.
  b.DestLen = 8;
  EXPECT_EQ(Dispatch(dtWStr, dtBytes, b), CS::csSuccess);
  EXPECT_EQ(b.DestLen, 4);
  EXPECT_EQ(std::memcmp(bytes, "A\0B\0", 4), 0);

  char guid[40] = {};
  const char* g = "00112233-4455-6677-8899-aabbccddeeff";
  TConvertInfo c;
  c.Source = g;
  c.SourceLen = static_cast<int32_t>(std::strlen(g));
  c.Dest = guid;
  // The 36 characters of the source gain two braces, which makes 38.
  c.DestLen = 38;
  EXPECT_EQ(Dispatch(dtAStr, dtGUID, c), CS::csSuccess);
  EXPECT_STREQ(guid, "{00112233-4455-6677-8899-aabbccddeeff}");
  char bad[40];
  std::memset(bad, 'x', sizeof bad);
  TConvertInfo d;
  d.Source = "not a guid";
  d.SourceLen = 10;
  d.Dest = bad;
  d.DestLen = 38;
  EXPECT_EQ(Dispatch(dtAStr, dtGUID, d), CS::csInvalidGUIDValue);
  EXPECT_EQ(bad[0], 'x');

  // Dest takes the address of this raw pointer, and the test gives its reference up itself with
  // Release at the end.
  TVariantObject* holder = new TVariantObject(Variant());
  TConvertInfo v;
  v.Source = w.c_str();
  v.SourceLen = 2;
  v.Dest = &holder;
  EXPECT_EQ(Dispatch(dtWStr, dtVariant, v), CS::csSuccess);
  EXPECT_EQ(VarToWideStr(holder->Value), u"AB");
  holder->Release();
}
