// Field access and record editing: typed values in and out of records, NULL
// handling, complex values through edit / post / cancel, line breaks, and
// blob fields in the caller's text form.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "MemDataTestUtil.h"

using namespace ombrix;
using namespace ombrix::test;

namespace {

// The list holds ints so that numbers and character literals can be mixed without a narrowing
// error. The cast keeps the low 8 bits, so 0x80 and 0xFF arrive as written.
TBytes B(std::initializer_list<int> v) {
  TBytes r;
  for (int x : v) r.push_back(static_cast<uint8_t>(x));
  return r;
}

// Copies the object's memory as it is, so the bytes follow the host's byte order and T has to be
// trivially copyable. Raw<int16_t>(-12345) gives two bytes, Raw<double>(3.25) eight.
template <class T>
TBytes Raw(const T& v) {
  TBytes r(sizeof v);
  std::memcpy(r.data(), &v, sizeof v);
  return r;
}

// The length comes from strlen, so the result ends before the first NUL and holds no terminator.
TBytes Text(const char* s) { return TBytes(s, s + std::strlen(s)); }
// Gives two bytes per UTF-16 unit in host order and stops at the first NUL unit: u"wide!" becomes
// 10 bytes.
TBytes Wide(const char16_t* s) {
  std::u16string w(s);
  TBytes r(w.size() * 2);
  std::memcpy(r.data(), w.data(), r.size());
  return r;
}

// One field per data type: what is put (with its length argument) and what
// GetField returns (the first bytes of the destination) and its length.
struct TypeCase {
  const char* Name;
  uint16_t DataType;
  // Declared length of the field. For text it counts characters, not bytes: the five units of
  // u"wide!" put into a field of length 4 come back as four units, which are 8 bytes.
  uint16_t Length;
  TBytes In;
  // Length argument of PutField, in characters for text. It is 0 for the types whose size is fixed
  // and for the two whose input starts with its own length.
  uint16_t PutLen;
  TBytes Out;
  // Length that GetField reports, in the field's own unit and therefore not the size of Out: the
  // WStr case reports 3 while Out holds 6 bytes. Fixed-size types report 0.
  uint16_t OutLen;
};

std::vector<TypeCase> TypeCases() {
  // The braces zero the fraction bytes that are not set below. Raw(bcd) copies the whole
  // structure, so every byte of it must have a known value for the comparison.
  TBcd bcd{};
  bcd.Precision = 5;
  bcd.SignSpecialPlaces = 2;
  bcd.Fraction[0] = 0x12;
  bcd.Fraction[1] = 0x34;
  bcd.Fraction[2] = 0x50;
  const uint8_t ts[16] = {0xE8, 0x07, 2, 0, 29, 0, 23, 0, 59, 0, 58, 0, 0x40, 0x42, 0x0F, 0};
  uint8_t tso[20];
  // The longer form starts with the same 16 bytes as ts. The four bytes set one by one after this
  // fill the 20-byte array.
  std::memcpy(tso, ts, 16);
  tso[16] = 0xFE;
  tso[17] = 0xFF;
  tso[18] = 30;
  tso[19] = 0;
  const long double ext = 1.5L;
  TBytes extBytes(10);
  // Copies 10 bytes because the x87 extended value takes that many. The rest of a long double
  // there is padding with no fixed content, which would make a comparison of the whole object
  // unreliable.
  std::memcpy(extBytes.data(), &ext, 10);
  // Input with a two-byte length in front, low byte first: 3, 0, then three data bytes.
  // ExtVarBytes with a declared length of 2 cuts the data and rewrites the prefix, so {3, 0, x, y,
  // z} comes back as {2, 0, x, y}.
  TBytes varIn = B({3, 0, 'x', 'y', 'z'});
  // Input longer than the declared length is cut without an error: five characters into AStrCut of
  // length 3 come back as "abc" with length 3. Int8 and UInt8 are put from two bytes, but one byte
  // is compared.
  return {
      {"AStr", dtAStr, 10, Text("hello"), 5, Text("hello\0"), 5},
      {"AStrCut", dtAStr, 3, Text("abcde"), 5, Text("abc\0"), 3},
      {"ExtAStr", dtExtAStr, 10, Text("heap text"), 9, Text("heap text"), 9},
      {"WStr", dtWStr, 5, Wide(u"\u00e9t\u00e9"), 3, Wide(u"\u00e9t\u00e9"), 3},
      {"ExtWStr", dtExtWStr, 4, Wide(u"wide!"), 5, Wide(u"wide"), 4},
      {"Int8", dtInt8, 0, B({0x80, 0}), 0, B({0x80}), 0},
      {"Int16", dtInt16, 0, Raw<int16_t>(-12345), 0, Raw<int16_t>(-12345), 0},
      {"Int32", dtInt32, 0, Raw<int32_t>(INT32_MIN), 0, Raw<int32_t>(INT32_MIN), 0},
      {"Int64", dtInt64, 0, Raw<int64_t>(INT64_MAX), 0, Raw<int64_t>(INT64_MAX), 0},
      {"UInt8", dtUInt8, 0, B({0xFF, 0}), 0, B({0xFF}), 0},
      {"UInt16", dtUInt16, 0, Raw<uint16_t>(65535), 0, Raw<uint16_t>(65535), 0},
      {"UInt32", dtUInt32, 0, Raw<uint32_t>(4000000000u), 0, Raw<uint32_t>(4000000000u), 0},
      {"UInt64", dtUInt64, 0, Raw<uint64_t>(UINT64_MAX), 0, Raw<uint64_t>(UINT64_MAX), 0},
      {"Single", dtSingle, 0, Raw<float>(-2.5f), 0, Raw<float>(-2.5f), 0},
      {"Float", dtFloat, 0, Raw<double>(3.25), 0, Raw<double>(3.25), 0},
      {"Extended", dtExtended, 0, extBytes, 0, extBytes, 0},
      {"Currency", dtCurrency, 0, Raw<double>(12.3456), 0, Raw<double>(12.3456), 0},
      {"BCD", dtBCD, 0, Raw<int64_t>(123456789), 0, Raw<int64_t>(123456789), 0},
      {"FmtBCD", dtFmtBCD, 0, Raw(bcd), 0, Raw(bcd), 0},
      {"Date", dtDate, 0, Raw<int32_t>(738000), 0, Raw<int32_t>(738000), 0},
      {"Time", dtTime, 0, Raw<int32_t>(45296789), 0, Raw<int32_t>(45296789), 0},
      {"DateTime", dtDateTime, 0, Raw<double>(738000.0 * 86400000 + 45296789), 0,
       Raw<double>(738000.0 * 86400000 + 45296789), 0},
      {"SQLTimeStamp", dtSQLTimeStamp, 0, TBytes(ts, ts + 16), 0, TBytes(ts, ts + 16), 0},
      {"SQLTimeStampOffset", dtSQLTimeStampOffset, 0, TBytes(tso, tso + 20), 0, TBytes(tso, tso + 20), 0},
      {"Bool", dtBool, 0, B({1, 0}), 0, B({1, 0}), 0},
      {"Bytes", dtBytes, 4, B({1, 2, 3, 4, 5, 6}), 6, B({1, 2, 3, 4}), 4},
      {"VarBytes", dtVarBytes, 8, varIn, 0, varIn, 3},
      {"ExtVarBytes", dtExtVarBytes, 2, varIn, 0, B({2, 0, 'x', 'y'}), 2},
      {"GUID", dtGUID, 38, Text("{01234567-89AB-CDEF-0123-456789ABCDEF}"), 38,
       Text("{01234567-89AB-CDEF-0123-456789ABCDEF}\0"), 38},
  };
}

}  // namespace

// Builds one record with a field per case, so the test also covers fields of different sizes lying
// next to each other. Names must be unique in the table, because both loops find the field by
// name.
TEST(MemDataAccess, PutGetRoundTripForEveryType) {
  const auto cases = TypeCases();
  std::vector<TFieldSpec> specs;
  for (const auto& c : cases) specs.push_back({c.Name, c.DataType, c.Length});
  TTestMemData d(specs);
  d.Open();
  TRecBuf rec(d);
  d.InitRecord(rec);
  // Comes after InitRecord and before the first PutField, since string-heap and object fields need
  // their slots set up before a value can go in. The loop below checks that each field still reads
  // NULL after it.
  d.CreateComplexFields(rec, true);
  for (const auto& c : cases) {
    const TFieldDesc& f = *d.FieldByName(c.Name);
    EXPECT_TRUE(d.GetNull(f, rec)) << c.Name;
    d.PutField(f, rec, c.In.data(), c.PutLen);
  }
  d.AppendRecord(rec);
  // Read back from the stored record, after moving away and back.
  d.SetToBegin();
  TRecBuf out(d);
  d.GetNextRecord(out);
  for (const auto& c : cases) {
    const TFieldDesc& f = *d.FieldByName(c.Name);
    std::array<uint8_t, 128> dest{};
    // Starts at 99, which is no case's OutLen, and blank starts at true. A GetField that left
    // either one unset would therefore fail the checks.
    uint16_t len = 99;
    bool blank = true;
    d.GetField(f, out, dest.data(), len, false, blank);
    EXPECT_FALSE(blank) << c.Name;
    EXPECT_EQ(len, c.OutLen) << c.Name;
    // Compares as many bytes as the case expects. The rest of dest is not looked at, so a type may
    // write a terminator behind its value.
    EXPECT_EQ(TBytes(dest.begin(), dest.begin() + static_cast<std::ptrdiff_t>(c.Out.size())), c.Out) << c.Name;
  }
}

TEST(MemDataAccess, VariantAndBlobFieldsRoundTrip) {
  TTestMemData d({{"V", dtVariant}, {"B", dtBlob}, {"M", dtMemo}, {"W", dtWideMemo}});
  d.Open();
  TRecBuf rec(d);
  d.InitRecord(rec);
  d.CreateComplexFields(rec, true);
  const Variant v(WideString(u"variant value"));
  // A Variant goes in and out by the address of a Variant object, and the length argument of 0
  // plays no part. Blob fields take the WriteBlob calls below instead.
  d.PutField(*d.FieldByName("V"), rec, &v, 0);
  const uint8_t bytes[] = {0, 1, 2, 0xFF};
  d.WriteBlob(*d.FieldByName("B"), rec, 0, 4, bytes, false);
  d.WriteBlob(*d.FieldByName("M"), rec, 0, 3, "abc", false);
  // The count is in bytes, not characters: u"xyz" has three units, so 6. The last argument says
  // that the source is UTF-16, which is also the form this field keeps, as the IsUnicode check
  // below shows.
  d.WriteBlob(*d.FieldByName("W"), rec, 0, 6, u"xyz", true);
  d.AppendRecord(rec);

  TRecBuf out(d);
  d.SetToBegin();
  d.GetNextRecord(out);
  Variant got;
  uint16_t len;
  bool blank;
  d.GetField(*d.FieldByName("V"), out, &got, len, false, blank);
  EXPECT_FALSE(blank);
  EXPECT_EQ(got.AsWideString(), u"variant value");
  EXPECT_EQ(d.GetBlob(*d.FieldByName("B"), out)->AsBytes(), B({0, 1, 2, 0xFF}));
  EXPECT_EQ(d.GetBlob(*d.FieldByName("M"), out)->AsAnsiString(), "abc");
  EXPECT_EQ(d.GetBlob(*d.FieldByName("W"), out)->AsWideString(), u"xyz");
  EXPECT_TRUE(d.GetBlob(*d.FieldByName("W"), out)->IsUnicode());
  EXPECT_THROW(d.GetBlob(*d.FieldByName("V"), out), EMemDataError);  // not a blob field
}

TEST(MemDataAccess, NullHandling) {
  TTestMemData d({{"S", dtAStr, 10}, {"E", dtExtAStr, 10}, {"I", dtInt32}, {"M", dtMemo}});
  d.Open();
  TRecBuf rec(d);
  d.InitRecord(rec);
  d.CreateComplexFields(rec, true);
  const TFieldDesc& s = *d.FieldByName("S");
  const TFieldDesc& i = *d.FieldByName("I");
  const TFieldDesc& m = *d.FieldByName("M");

  // GetField without a destination is a NULL test only.
  uint16_t len = 7;
  // Both results start at the opposite of what is expected, 7 and false, so the call has to set
  // them even though it gets no destination.
  bool blank = false;
  d.GetField(i, rec, nullptr, len, false, blank);
  EXPECT_TRUE(blank);
  EXPECT_EQ(len, 0);

  PutInt(d, rec, "I", 5);
  EXPECT_FALSE(d.GetNull(i, rec));
  d.PutField(i, rec, nullptr, 0);  // nil source: NULL
  EXPECT_TRUE(d.GetNull(i, rec));

  // An empty string is a value, unless empty strings count as NULL.
  d.PutField(s, rec, "", 0);
  EXPECT_FALSE(d.GetNull(s, rec));
  // The put that follows is the same as the one above with just this switch changed, and now it
  // gives NULL with length 0. The string-heap field below obeys the same switch.
  d.EmptyStrToNull = true;
  d.PutField(s, rec, "", 0);
  char buf[16];
  d.GetField(s, rec, buf, len, false, blank);
  EXPECT_TRUE(blank);
  EXPECT_EQ(len, 0);
  d.PutField(*d.FieldByName("E"), rec, "", 0);
  EXPECT_TRUE(d.GetNull(*d.FieldByName("E"), rec));
  d.EmptyStrToNull = false;

  // A blob whose indicator says NULL but which holds data reads as a value;
  // setting the field NULL clears the blob.
  d.GetBlob(m, rec)->SetAsString("data");
  EXPECT_FALSE(d.GetNull(m, rec));
  EXPECT_EQ(d.GetBlobSize(m, rec, false, false), 4u);
  d.SetNull(m, rec, true);
  EXPECT_TRUE(d.GetNull(m, rec));
  // SetNull empties the blob but leaves the object in the record, so GetBlob can still be called
  // and reports size 0.
  EXPECT_EQ(d.GetBlob(m, rec)->GetSize(), 0u);
  EXPECT_EQ(d.GetBlobSize(m, rec, false, false), 0u);
  // The string-heap text and the memo object belong to the record's slots, not to the TRecBuf
  // variable's plain bytes, so they are released here while the record is still there.
  d.FreeComplexFields(rec, true);
}

TEST(MemDataAccess, TrimAndLineBreakConversion) {
  // Turns the virtual line-break question into a plain field, so that one data object can be read
  // without conversion first and with it later in the same test.
  class TEolData : public TTestMemData {
  public:
    using TTestMemData::TTestMemData;
    bool Eol = false;
    bool NeedConvertEOL() const override { return Eol; }
  };
  TEolData d({{"F", dtAStr, 10}, {"V", dtWStr, 10}, {"X", dtExtAStr, 4}});
  d.Open();
  // Both text fields are padded with blanks; this flag decides which trim switch applies. F then
  // follows TrimFixedChar, so it is cut from 5 to 2 while V still keeps its 4.
  d.FieldByName("F")->Fixed = true;
  TRecBuf rec(d);
  d.InitRecord(rec);
  d.CreateComplexFields(rec, false);
  d.PutField(*d.FieldByName("F"), rec, "ab   ", 5);
  d.PutField(*d.FieldByName("V"), rec, u"cd  ", 4);
  char a[16];
  char16_t w[16];
  uint16_t len;
  bool blank;
  d.GetField(*d.FieldByName("F"), rec, a, len, false, blank);
  EXPECT_EQ(len, 5);
  d.TrimFixedChar = true;
  d.GetField(*d.FieldByName("F"), rec, a, len, false, blank);
  EXPECT_EQ(len, 2);
  // Comparing as a C string shows that the terminator moved too: it stands right behind the
  // trimmed text, not behind the old blanks.
  EXPECT_STREQ(a, "ab");
  d.GetField(*d.FieldByName("V"), rec, w, len, false, blank);
  EXPECT_EQ(len, 4);  // a variable-length field follows TrimVarChar
  d.TrimVarChar = true;
  d.GetField(*d.FieldByName("V"), rec, w, len, false, blank);
  EXPECT_EQ(std::u16string(w, len), u"cd");

  // With line-break conversion the result is cut to the declared length.
  d.Eol = true;
  d.PutField(*d.FieldByName("X"), rec, "a\nbc", 4);
  char x[8];
  // The fill shows where writing stops. "a\nbc" grows to five characters with the CR, is cut to
  // the field's four, and the NUL goes to x[4], so x[5] must still be 'Z'.
  std::memset(x, 'Z', sizeof x);
  d.GetField(*d.FieldByName("X"), rec, x, len, false, blank);
  EXPECT_EQ(len, 4);
  EXPECT_EQ(std::string(x, 5), std::string("a\r\nb\0", 5));
  EXPECT_EQ(x[5], 'Z');
  d.FreeComplexFields(rec, false);
}

// The functions return the length of the result without its NUL. The last argument limits the text
// alone, and the NUL comes on top, so a destination needs one more element than the limit.
TEST(MemDataAccess, LineBreakFunctions) {
  char d[16];
  EXPECT_EQ(AddCRString("a\nb", 3, d, 10), 4);
  EXPECT_STREQ(d, "a\r\nb");
  // A limit of 2 falls between the new CR and its LF. The result is then "a\r" with the NUL in the
  // third byte: a pair can be split by the limit.
  EXPECT_EQ(AddCRString("a\nb", 3, d, 2), 2);
  EXPECT_EQ(std::string(d, 3), std::string("a\r\0", 3));
  // The LF here already has a CR before it, so none is added, and "a\r\nb" keeps its length of 4.
  EXPECT_EQ(AddCRString("a\r\nb\0c", 6, d, 10), 4);  // a NUL ends the copy
  EXPECT_EQ(RemoveCRString("a\r\nb", 4, d, 10), 3);
  EXPECT_STREQ(d, "a\nb");
  // A CR with no LF behind it is ordinary text and stays.
  EXPECT_EQ(RemoveCRString("a\rb", 3, d, 10), 3);
  EXPECT_STREQ(d, "a\rb");

  char16_t w[16];
  EXPECT_EQ(AddCRUnicode(u"x\ny", 3, w, 10), 4);
  EXPECT_EQ(std::u16string(w), u"x\r\ny");
  EXPECT_EQ(RemoveCRUnicode(u"x\r\ny", 4, w, 10), 3);
  EXPECT_EQ(std::u16string(w), u"x\ny");

  // These are LF and CR with their bytes swapped, as a little-endian host sees big-endian text.
  // Counts are in units: of the two LFs in the five units, just the first lacks a CR, so the
  // result has 6.
  const char16_t beLf = 0x0A00, beCr = 0x0D00;
  const char16_t be[] = {0x6100, beLf, 0x6200, beCr, beLf};
  EXPECT_EQ(AddCRBigEndian(be, 5, w, 10), 6);
  const char16_t expect[] = {0x6100, beCr, beLf, 0x6200, beCr, beLf};
  EXPECT_EQ(std::u16string(w, 6), std::u16string(expect, 6));
  EXPECT_EQ(RemoveCRBigEndian(expect, 6, w, 10), 4);
  EXPECT_EQ(w[1], beLf);
}

TEST(MemDataAccess, FloatRoundingToScale) {
  struct Case {
    double In;
    uint16_t Scale;
    // Passed as the last argument of PutField. When it is set the value is stored unrounded, so
    // 1.125 with scale 2 stays 1.125.
    bool Database;
    double Out;
  };
  // 1.125 is exact in binary, so it is a true tie, and both signs round away from zero: 1.13 and
  // -1.13. Scale 0 means no rounding, not rounding to whole numbers. Doubles near 1e16 are 2
  // apart, so that value has no fraction to round and must come through unchanged.
  const Case cases[] = {
      {1.125, 2, false, 1.13}, {-1.125, 2, false, -1.13}, {1.5, 0, false, 1.5},
      {1.125, 2, true, 1.125}, {2.0, 3, false, 2.0},      {0.0, 2, false, 0.0},
      {1.0e16 + 0.5, 2, false, 1.0e16 + 0.5},
  };
  for (const Case& c : cases) {
    // The scale is part of the field's definition, so each case needs a data object of its own.
    TTestMemData d({{"F", dtFloat, 0, c.Scale}});
    d.Open();
    TRecBuf rec(d);
    d.InitRecord(rec);
    d.PutField(*d.FieldByName("F"), rec, &c.In, 0, false, c.Database);
    // No case expects -1, so a GetField that wrote nothing would be noticed.
    double out = -1;
    uint16_t len;
    bool blank;
    d.GetField(*d.FieldByName("F"), rec, &out, len, false, blank);
    EXPECT_DOUBLE_EQ(out, c.Out) << c.In << " scale " << c.Scale;
  }
}

TEST(MemDataAccess, DateFormsInRecords) {
  TTestMemData d({{"D", dtDate}, {"T", dtTime}, {"DT", dtDateTime}});
  d.Open();
  TRecBuf rec(d);
  d.InitRecord(rec);
  const int32_t ms = 43200000;
  d.PutField(*d.FieldByName("T"), rec, &ms, 0);
  // The record does not keep the caller's integer but a double in days: 43200000 ms of 86400000 is
  // 0.5. The field is read from its raw offset, unaligned, because GetField would convert it back.
  EXPECT_DOUBLE_EQ(GetUnaligned<double>(BytePtr(rec.Get(), d.FieldByName("T")->DataOffset)), 0.5);
  const int32_t day = 693594;
  d.PutField(*d.FieldByName("D"), rec, &day, 0);
  // Day number 693594 is stored as 0.0, so the stored date counts days from that one.
  EXPECT_DOUBLE_EQ(GetUnaligned<double>(BytePtr(rec.Get(), d.FieldByName("D")->DataOffset)), 0.0);
}

TEST(MemDataAccess, FreeComplexFieldAfterHeapClearLeavesPointer) {
  TTestMemData d({{"E", dtExtAStr, 10}});
  d.Open();
  TRecBuf rec(d);
  d.InitRecord(rec);
  d.CreateComplexFields(rec, false);
  d.PutField(*d.FieldByName("E"), rec, "abc", 3);
  const TFieldDesc& f = *d.FieldByName("E");
  void* p = GetUnalignedPtr(BytePtr(rec.Get(), f.DataOffset));
  ASSERT_NE(p, nullptr);
  // Takes back the heap's texts all at once, so p no longer names a live text. From here on the
  // pointer may be compared but not followed.
  d.StringHeap().Clear();
  d.FreeComplexField(rec, f);
  // The slot keeps its old pointer here, unlike after a normal release, where the slot becomes
  // null as the next test shows. FreeComplexField alone is thus no sign that a slot has been
  // reset.
  EXPECT_EQ(GetUnalignedPtr(BytePtr(rec.Get(), f.DataOffset)), p);
}

// A record that releases values another record still holds (a kept copy of
// a changed row) lets go of them: released again (as a freed block's slots
// are), it releases nothing more, and the other record's values stay whole
// until it releases them itself.
TEST(MemDataAccess, FreeComplexFieldsReleasesAValueOnce) {
  TTestMemData d({{"E", dtExtAStr, 10}, {"M", dtMemo}, {"V", dtVariant}});
  d.Open();
  TRecBuf rec(d), kept(d), later(d);
  d.InitRecord(rec);
  d.CreateComplexFields(rec, true);
  d.PutField(*d.FieldByName("E"), rec, "abc", 3);
  d.WriteBlob(*d.FieldByName("M"), rec, 0, 4, "memo", false);
  const Variant v(int32_t(7));
  d.PutField(*d.FieldByName("V"), rec, &v, 0);
  // The raw copy doubles the pointers of all three fields without counting them.
  // AddRefComplexFields has to follow before either record is released, or the first release would
  // take the values from both.
  std::memcpy(kept.Get(), rec.Get(), static_cast<size_t>(d.RecordSize));
  d.AddRefComplexFields(kept, false);
  d.FreeComplexFields(rec, true);
  for (const char* name : {"E", "M", "V"})
    EXPECT_EQ(GetUnalignedPtr(BytePtr(rec.Get(), d.FieldByName(name)->DataOffset)), nullptr) << name;
  // The slots are null by now, so this call finds nothing to release. Without the reset it would
  // give up the references that belong to the kept record.
  d.FreeComplexFields(rec, true);
  // A new text does not take the kept record's buffer.
  d.InitRecord(later);
  d.CreateComplexFields(later, false);
  d.PutField(*d.FieldByName("E"), later, "xyz", 3);
  char text[16] = {};
  uint16_t len = 0;
  bool blank = false;
  d.GetField(*d.FieldByName("E"), kept, text, len, false, blank);
  EXPECT_STREQ(text, "abc");
  EXPECT_EQ(d.GetBlob(*d.FieldByName("M"), kept)->AsAnsiString(), "memo");
  // Gives up the last hold on the text, the memo and the Variant. It comes after the checks above,
  // which still read them through the kept record.
  d.FreeComplexFields(kept, true);
  d.FreeComplexFields(later, true);
}

namespace {

// Holds one stored record with a plain, a string-heap, a memo and a Variant field, so that each
// test can edit it and then compare what is stored as one string, such as "old|old rec|10".
struct EditFixture {
  TTestMemData D{{{"I", dtInt32}, {"S", dtExtAStr, 20}, {"M", dtMemo}, {"V", dtVariant}}};
  EditFixture() {
    D.Open();
    TRecBuf rec(D);
    D.InitRecord(rec);
    D.CreateComplexFields(rec, true);
    PutInt(D, rec, "I", 1);
    D.PutField(*D.FieldByName("S"), rec, "old", 3);
    D.WriteBlob(*D.FieldByName("M"), rec, 0, 7, "old rec", false);
    const Variant v(int32_t(10));
    D.PutField(*D.FieldByName("V"), rec, &v, 0);
    D.AppendRecord(rec);
  }
  // The stored record's text, memo and Variant.
  std::string Stored() {
    TRecBuf rec(D);
    // Moves the store to its first record on every call. Callers cannot rely on the position they
    // had before, and Edit goes back to the start for the same reason.
    D.SetToBegin();
    D.GetNextRecord(rec);
    char s[32] = {};
    uint16_t len;
    bool blank;
    D.GetField(*D.FieldByName("S"), rec, s, len, false, blank);
    Variant v;
    D.GetField(*D.FieldByName("V"), rec, &v, len, false, blank);
    return std::string(s) + "|" + D.GetBlob(*D.FieldByName("M"), rec)->AsAnsiString() + "|" +
           std::to_string(v.AsInteger());
  }
  void Edit(TRecBuf& edit) {
    D.SetToBegin();
    D.GetNextRecord(edit);
    // Stands between reading the record and changing it. The caller ends the edit with PostRecord
    // or CancelRecord on the same buffer.
    D.EditRecord(edit);
    D.PutField(*D.FieldByName("S"), edit, "new text", 8);
    // The old memo is longer than the new one. Writing "new" over "old rec" without this cut would
    // leave "new rec".
    D.TruncateBlob(*D.FieldByName("M"), edit, 0, false);
    D.WriteBlob(*D.FieldByName("M"), edit, 0, 3, "new", false);
    const Variant v(int32_t(20));
    D.PutField(*D.FieldByName("V"), edit, &v, 0);
  }
};

}  // namespace

TEST(MemDataAccess, EditPostWithBlobs) {
  EditFixture f;
  EXPECT_EQ(f.Stored(), "old|old rec|10");
  TRecBuf edit(f.D);
  f.Edit(edit);
  f.D.PostRecord(edit);
  EXPECT_EQ(f.Stored(), "new text|new|20");
  TRecBuf rec(f.D);
  f.D.SetToBegin();
  f.D.GetNextRecord(rec);
  // Posting also commits the memo: the copy made for a cancel is gone, so a later Cancel on this
  // blob could not bring back "old rec".
  EXPECT_FALSE(f.D.GetBlob(*f.D.FieldByName("M"), rec)->CanRollback());
  EXPECT_FALSE(f.D.InPost);
}

TEST(MemDataAccess, EditCancelWithBlobs) {
  EditFixture f;
  TRecBuf edit(f.D);
  f.Edit(edit);
  f.D.CancelRecord(edit);
  EXPECT_EQ(f.Stored(), "old|old rec|10");
  // A second edit after the cancel starts from the old values again.
  TRecBuf edit2(f.D);
  f.Edit(edit2);
  f.D.PostRecord(edit2);
  EXPECT_EQ(f.Stored(), "new text|new|20");
}

TEST(MemDataAccess, FailingUpdateHookLeavesRecordAndClearsInPost) {
  EditFixture f;
  // The hook runs inside PostRecord, and its exception reaches the caller. InPost has to be
  // cleared on that way out as well, or the store would look as if it were still posting.
  f.D.OnUpdate = [] { throw Exception("server refused"); };
  TRecBuf edit(f.D);
  f.Edit(edit);
  EXPECT_THROW(f.D.PostRecord(edit), Exception);
  EXPECT_FALSE(f.D.InPost);
  // The failed post has not ended the edit, so the buffer still holds the new values and has to be
  // cancelled. The old memo and Variant then show again.
  f.D.CancelRecord(edit);
  EXPECT_EQ(f.Stored(), "old|old rec|10");
}

TEST(MemDataAccess, BlobFieldOperations) {
  TTestMemData d({{"M", dtMemo}, {"I", dtInt32}});
  d.Open();
  TRecBuf rec(d);
  d.InitRecord(rec);
  d.CreateComplexFields(rec, true);
  const TFieldDesc& m = *d.FieldByName("M");
  EXPECT_THROW(d.GetBlob(*d.FieldByName("I"), rec), EMemDataError);
  EXPECT_THROW(d.SetBlob(*d.FieldByName("I"), rec, nullptr), EMemDataError);

  // Writing 0 bytes still makes the field a value; truncating to 0 makes it NULL.
  d.WriteBlob(m, rec, 0, 0, "", false);
  // The NULL indicators follow the field data at DataSize, one byte per field, with FieldNo
  // counted from 1; 0 stands for a value. The byte is read directly because GetNull also looks at
  // the blob.
  EXPECT_EQ(*BytePtr(rec.Get(), d.DataSize + m.FieldNo - 1), 0);
  d.WriteBlob(m, rec, 0, 3, "abc", false);
  EXPECT_EQ(d.TruncateBlob(m, rec, 0, false), 0);
  EXPECT_TRUE(d.GetNull(m, rec));
  // Unlike TruncateBlob to 0, setting the size to 0 leaves an empty value and not NULL.
  d.SetBlobSize(m, rec, 0, false, false);
  EXPECT_FALSE(d.GetNull(m, rec));

  d.WriteBlob(m, rec, 0, 3, "abc", false);
  // A UTF-16 reader of the 8-bit blob sees 6 bytes.
  EXPECT_EQ(d.GetBlobSize(m, rec, false, true), 6u);
  char16_t w[8] = {};
  EXPECT_EQ(d.ReadBlob(m, rec, 0, 0, w, false, true), 6u);
  EXPECT_EQ(std::u16string(w, 3), u"abc");
  // Position and count are in the reader's bytes. Position 2 in UTF-16 form is byte 1 of the 8-bit
  // blob, so the one unit read is 'b'.
  EXPECT_EQ(d.ReadBlob(m, rec, 2, 2, w, false, true), 2u);
  EXPECT_EQ(w[0], u'b');
  // Same form: count 0 reads from the position to the end.
  char a[8] = {};
  EXPECT_EQ(d.ReadBlob(m, rec, 1, 0, a, false, false), 2u);
  EXPECT_EQ(std::string(a, 2), "bc");
  // A UTF-16 writer into the 8-bit blob.
  d.WriteBlob(m, rec, 6, 4, u"de", true);
  EXPECT_EQ(d.GetBlob(m, rec)->AsAnsiString(), "abcde");
  // Growing and shrinking in the UTF-16 form.
  d.SetBlobSize(m, rec, 14, false, true);
  EXPECT_EQ(d.GetBlob(m, rec)->GetSize(), 7u);
  // The size passed is in the caller's form and the size returned in the blob's own: 4 UTF-16
  // bytes leave 2 bytes.
  EXPECT_EQ(d.TruncateBlob(m, rec, 4, true), 2);
  EXPECT_EQ(d.GetBlob(m, rec)->AsAnsiString(), "ab");

  // The rollback copy holds the value before the first change.
  TBlob& blob = *d.GetBlob(m, rec);
  // Drops the copy taken by earlier changes, so that the next write saves "ab". The rollback view
  // then reports 2 bytes while the live value "abc" has 3.
  blob.Commit();
  d.WriteBlob(blob, 2, 1, "c", false);
  EXPECT_EQ(d.GetBlobSize(blob, true, false), 2u);
  EXPECT_EQ(d.ReadBlob(blob, 0, 0, a, true, false), 2u);
  // The calls above looked at the rollback copy just for their own duration; the blob itself still
  // shows its live value.
  EXPECT_FALSE(blob.GetUseRollback());
  d.FreeComplexFields(rec, true);
}

TEST(MemDataAccess, ReadBlobNeverWritesPastDestination) {
  // An 8-bit code page whose characters become two UTF-16 units each: the
  // converted bytes outnumber what the reader asked for.
  static const TAnsiCodec widening{
      false,
      [](std::string_view s) {
        // Each byte becomes itself and a '+', so the six bytes of "abcdef" convert to 24 bytes,
        // while GetBlobSize counts two per byte and says 12. The read has to stop at what was
        // asked for or announced, not at what the conversion produced.
        WideString w;
        for (char c : s) {
          w.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
          w.push_back(u'+');
        }
        return w;
      },
      [](std::u16string_view s) {
        AnsiString a;
        for (char16_t c : s) a.push_back(static_cast<char>(c));
        return a;
      },
  };
  // Sets a codec for all blobs, not for this one alone, so it has to be put back before the UTF-16
  // part below. The codec is static so that it outlives the pointer kept to it.
  SetBlobAnsiCodec(&widening);
  TData d;
  // Created with new, so the test holds the first reference itself and gives it up with Release,
  // not delete.
  TBlob* blob = new TBlob(false);
  blob->SetAsString("abcdef");
  std::array<uint8_t, 16> dest;
  dest.fill(0xCC);
  EXPECT_EQ(d.ReadBlob(*blob, 0, 4, dest.data(), false, true), 4u);
  // The 0xCC fill marks bytes that nothing has written. Four were asked for, so the fifth must be
  // untouched.
  EXPECT_EQ(dest[4], 0xCC);
  // Count 0: the destination holds the rest in the caller's form (12 bytes).
  dest.fill(0xCC);
  const uint32_t size = d.GetBlobSize(*blob, false, true);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(d.ReadBlob(*blob, 2, 0, dest.data(), false, true), 10u);
  EXPECT_EQ(dest[10], 0xCC);
  EXPECT_EQ(d.ReadBlob(*blob, 40, 0, dest.data(), false, true), 0u);
  SetBlobAnsiCodec(nullptr);
  blob->Release();

  // A UTF-16 blob read by an 8-bit reader in a multi-byte code page.
  TBlob* wide = new TBlob(true);
  wide->SetAsWideString(u"\u00e9\u00e9x");
  dest.fill(0xCC);
  EXPECT_EQ(d.GetBlobSize(*wide, false, false), 5u);
  EXPECT_EQ(d.ReadBlob(*wide, 0, 0, dest.data(), false, false), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dest.data()), 5), "\xc3\xa9\xc3\xa9x");
  EXPECT_EQ(dest[5], 0xCC);
  EXPECT_THROW(d.ReadBlob(*wide, 1, 0, dest.data(), false, false), Exception);  // inside a character
  wide->Release();
}

TEST(MemDataAccess, ValuePointersAndMemberPaths) {
  TTestMemData d({{"S", dtAStr, 8}, {"E", dtExtAStr, 8}, {"M", dtMemo}, {"I", dtInt32}});
  d.Open();
  TRecBuf rec(d);
  d.InitRecord(rec);
  d.CreateComplexFields(rec, true);
  uint16_t len = 0, dt = 0;
  bool hasParent = true, fixed = true, blank = false, native = false;
  // NULL: no pointer for plain and string-heap fields, the object for a blob.
  EXPECT_EQ(d.GetMappedFieldBuf(rec, *d.FieldByName("E"), len, dt, hasParent, fixed, blank, native), nullptr);
  EXPECT_TRUE(blank);
  EXPECT_EQ(dt, dtExtAStr);
  EXPECT_NE(d.GetMappedFieldBuf(rec, *d.FieldByName("M"), len, dt, hasParent, fixed, blank, native), nullptr);
  d.PutField(*d.FieldByName("S"), rec, "abcd", 4);
  // Returns the address of the text itself without copying it. The text is compared by the
  // returned length, 4, and not as a C string.
  void* p = d.GetFieldBuf(rec, *d.FieldByName("S"), len, blank, native);
  EXPECT_EQ(len, 4);
  EXPECT_FALSE(blank);
  EXPECT_TRUE(native);
  EXPECT_EQ(std::string(static_cast<char*>(p), 4), "abcd");
  uint8_t* lenPtr = nullptr;
  // A field of fixed size has no stored length, so lenPtr stays null and the address is simply the
  // record start plus the field's offset.
  EXPECT_EQ(d.GetDataBuf(rec, *d.FieldByName("I"), lenPtr), BytePtr(rec.Get(), d.FieldByName("I")->Offset));
  EXPECT_EQ(lenPtr, nullptr);

  // Members of object columns: the path below the root column.
  auto obj = d.CreateFieldDesc();
  obj->Name = "OBJ";
  obj->SetDataType(35);
  auto arr = d.CreateFieldDesc();
  arr->Name = "ARR";
  arr->SetDataType(37);
  arr->SetParentField(obj.get());
  auto elem = d.CreateFieldDesc();
  // An element's name is its index in brackets. It joins the path without a dot, while ordinary
  // members are joined with one: "ARR", "[2]" and "X" give "ARR[2].X".
  elem->Name = "[2]";
  elem->SetParentField(arr.get());
  auto leaf = d.CreateFieldDesc();
  leaf->Name = "X";
  leaf->SetParentField(elem.get());
  // The call climbs the parent links from the leaf up to the field without a parent. That one
  // comes back as root, and its own name is left out of the path.
  TFieldDesc* root = nullptr;
  AnsiString path;
  d.GetChildFieldInfo(*leaf, root, path);
  EXPECT_EQ(root, obj.get());
  EXPECT_EQ(path, "ARR[2].X");
  // This store keeps no object columns: a member reads blank.
  EXPECT_TRUE(d.GetNull(*leaf, rec));
  d.FreeComplexFields(rec, true);
}
