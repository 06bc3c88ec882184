// Field values as Variants: round trips for every data type, text limits and
// trimming, rounding to the scale, the Variant kinds each code refuses, and
// text into 64-bit and unsigned fields read at full width.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "MemDataTestUtil.h"
#include "runtime/NXConvert.h"
#include "runtime/NXDateTime.h"
#include "runtime/NXFunctions.h"
#include "runtime/NXFunctionsBcd.h"
#include "runtime/NXTimeStamp.h"

using namespace ombrix;
using namespace ombrix::test;

namespace {

// Sends Variants through PutFieldAsVariant into a record buffer and reads them back with
// GetFieldAsVariant, checking the kind as well as the text. Tables of cases drive the loops, with
// RoundTrips() supplying both the columns and the values of the first test. Other tests call
// PutDataAsVariant and GetDataAsVariant directly on raw bytes, which takes neither a column nor an
// open store. Buffers with memo or other complex fields get CreateComplexFields before their first
// write and FreeComplexFields at the end.
struct RoundTrip {
  const char* Name;
  uint16_t DataType;
  uint16_t Length;
  Variant In;
  TVarType OutType;
  AnsiString OutText;  // VarToStr of the value read back
};

// The check is EXPECT_TRUE because the ASSERT forms return without a value and cannot be used in a
// function that returns one. Milliseconds are fixed at 0.
TDateTime DT(int y, int m, int d, int h = 0, int n = 0, int s = 0) {
  TDateTime r;
  EXPECT_TRUE(TryEncodeDateTime(y, m, d, h, n, s, 0, r));
  return r;
}

std::vector<RoundTrip> RoundTrips() {
  // The braces zero the members not set below, which matters because the test compares the whole
  // structure byte by byte.
  TSQLTimeStamp ts{};
  ts.Year = 2024;
  ts.Month = 2;
  ts.Day = 29;
  ts.Hour = 23;
  ts.Minute = 59;
  ts.Second = 58;
  // The kind read back follows the column and not the Variant stored: the text "-123.45" returns
  // as a BCD Variant, dtExtended and dtCurrency as doubles, and blob text as a byte array. A
  // dtDate column drops the time, so 15:00 on 2 January reads as midnight. An empty OutText marks
  // the rows that are compared as bytes or as a timestamp.
  return {
      {"A", dtAStr, 10, Variant("hello"), varString, "hello"},
      {"EA", dtExtAStr, 10, Variant("heap text"), varString, "heap text"},
      {"W", dtWStr, 10, Variant(WideString(u"wide\u00e9")), varOleStr, "wide\xc3\xa9"},
      {"EW", dtExtWStr, 10, Variant(WideString(u"ext")), varOleStr, "ext"},
      {"I8", dtInt8, 0, Variant(-5), varShortInt, "-5"},
      {"U8", dtUInt8, 0, Variant(250), varByte, "250"},
      {"I16", dtInt16, 0, Variant(-30000), varSmallint, "-30000"},
      {"U16", dtUInt16, 0, Variant(65535), varWord, "65535"},
      {"I32", dtInt32, 0, Variant(-2000000000), varInteger, "-2000000000"},
      {"U32", dtUInt32, 0, Variant(static_cast<long long>(4000000000LL)), varLongWord, "4000000000"},
      {"I64", dtInt64, 0, Variant(static_cast<long long>(-9000000000000000000LL)), varInt64,
       "-9000000000000000000"},
      {"U64", dtUInt64, 0, Variant(static_cast<unsigned long long>(18000000000000000000ULL)), varUInt64,
       "18000000000000000000"},
      {"S", dtSingle, 0, Variant(1.5), varSingle, "1.5"},
      {"F", dtFloat, 0, Variant(2.25), varDouble, "2.25"},
      {"X", dtExtended, 0, Variant(-3.75), varDouble, "-3.75"},
      {"C", dtCurrency, 0, Variant(12.5), varDouble, "12.5"},
      {"BCD", dtBCD, 0, Variant(12.3456), varCurrency, "12.3456"},
      {"FB", dtFmtBCD, 0, Variant("-123.45"), VarFMTBcd(), "-123.45"},
      {"D", dtDate, 0, Variant(DT(2024, 1, 2, 15)), varDate, VarToStr(Variant(DT(2024, 1, 2)))},
      {"T", dtTime, 0, Variant(TDateTime(0.25)), varDate, VarToStr(Variant(TDateTime(0.25)))},
      {"DT", dtDateTime, 0, Variant(DT(1999, 12, 31, 23, 59, 59)), varDate,
       VarToStr(Variant(DT(1999, 12, 31, 23, 59, 59)))},
      {"TS", dtSQLTimeStamp, 0, VarSQLTimeStampCreate(ts), VarSQLTimeStampCreate(ts).VarType(), ""},
      {"BO", dtBool, 0, Variant(true), varBoolean, VarToStr(Variant(true))},
      {"BY", dtBytes, 4, Variant::FromBytes(TBytes{1, 2, 0, 255}), varArray | varByte, ""},
      {"VB", dtVarBytes, 8, Variant::FromBytes(TBytes{9, 8}), varArray | varByte, ""},
      {"EVB", dtExtVarBytes, 8, Variant::FromBytes(TBytes{7, 6, 5}), varArray | varByte, ""},
      {"BL", dtBlob, 0, Variant("blob"), varArray | varByte, ""},
      {"M", dtMemo, 0, Variant("memo text"), varString, "memo text"},
      {"WM", dtWideMemo, 0, Variant(WideString(u"wide memo")), varOleStr, "wide memo"},
      {"V", dtVariant, 0, Variant(42), varInteger, "42"},
      {"G", dtGUID, 38, Variant("{11111111-2222-3333-4444-555555555555}"), varString,
       "{11111111-2222-3333-4444-555555555555}"},
  };
}

TEST(MemDataVariant, RoundTripForEveryDataType) {
  const auto cases = RoundTrips();
  std::vector<TFieldSpec> specs;
  for (const auto& c : cases) specs.push_back({c.Name, c.DataType, c.Length});
  TTestMemData d(specs);
  d.Open();
  TRecBuf rec(d);
  d.InitRecord(rec);
  // Fields kept outside the record need their objects in place before a value is stored, and
  // InitRecord has to come first because it resets the buffer.
  d.CreateComplexFields(rec, true);
  for (const auto& c : cases) {
    const TFieldDesc& f = *d.FieldByName(c.Name);
    Variant v;
    d.GetFieldAsVariant(f, rec, v);
    // After InitRecord a field is NULL until its first store.
    EXPECT_TRUE(v.IsNull()) << c.Name;
    EXPECT_NO_THROW(d.PutFieldAsVariant(f, rec, c.In)) << c.Name;
  }
  d.AppendRecord(rec);
  d.SetToBegin();
  // A second buffer makes sure that the values come from the appended record and not from what is
  // still in rec.
  TRecBuf out(d);
  d.GetNextRecord(out);
  for (const auto& c : cases) {
    Variant v;
    EXPECT_NO_THROW(d.GetFieldAsVariant(*d.FieldByName(c.Name), out, v)) << c.Name;
    EXPECT_EQ(v.VarType(), c.OutType) << c.Name;
    if (c.DataType == dtSQLTimeStamp) {
      const TSQLTimeStamp a = VarToSQLTimeStamp(v), b = VarToSQLTimeStamp(c.In);
      EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    } else if (v.IsByteArray()) {
      // The blob row was stored as text, so its expected bytes are spelled out here; the other
      // byte rows are compared with their own input.
      const TBytes want = c.In.IsByteArray() ? VarToBytes(c.In) : TBytes{'b', 'l', 'o', 'b'};
      EXPECT_EQ(VarToBytes(v), want) << c.Name;
    } else {
      EXPECT_EQ(VarToStr(v), c.OutText) << c.Name;
    }
  }
  // The buffer class frees only its bytes, so the objects that the record refers to must be
  // released by hand.
  d.FreeComplexFields(rec, true);
}

TEST(MemDataVariant, NullsLimitsTrimAndGuid) {
  TTestMemData d({{"A", dtAStr, 4}, {"W", dtWStr, 3}, {"G", dtGUID, 38}, {"I", dtInt32}, {"M", dtMemo}});
  d.Open();
  // The descriptor exists only after Open, so the flag cannot be set earlier.
  d.FieldByName("A")->Fixed = true;
  TRecBuf rec(d);
  d.InitRecord(rec);
  d.CreateComplexFields(rec, true);
  const TFieldDesc& a = *d.FieldByName("A");
  Variant v;

  // Text longer than the limit is cut and the length word says so.
  d.PutFieldAsVariant(a, rec, Variant("abcdefg"));
  // The word at Offset holds the length, ahead of the characters: 7 given, 4 kept.
  EXPECT_EQ(GetUnaligned<uint16_t>(BytePtr(rec.Get(), a.Offset)), 4);
  d.GetFieldAsVariant(a, rec, v);
  EXPECT_EQ(v.AsAnsiString(), "abcd");
  // The limit of a wide field counts characters, not bytes: three of the four stay.
  d.PutFieldAsVariant(*d.FieldByName("W"), rec, Variant(WideString(u"wxyz")));
  d.GetFieldAsVariant(*d.FieldByName("W"), rec, v);
  EXPECT_EQ(v.AsWideString(), u"wxy");

  // A fixed-length field padded with blanks: trimmed only under TrimFixedChar.
  d.PutFieldAsVariant(a, rec, Variant("ab  "));
  d.GetFieldAsVariant(a, rec, v);
  EXPECT_EQ(v.AsAnsiString(), "ab  ");
  // Trimming happens on reading. The stored bytes keep their blanks, so the same record now reads
  // "ab" without being written again.
  d.TrimFixedChar = true;
  d.GetFieldAsVariant(a, rec, v);
  EXPECT_EQ(v.AsAnsiString(), "ab");

  // An empty GUID reads as the all-zero GUID.
  d.PutFieldAsVariant(*d.FieldByName("G"), rec, Variant(""));
  d.GetFieldAsVariant(*d.FieldByName("G"), rec, v);
  EXPECT_EQ(v.AsAnsiString(), "{00000000-0000-0000-0000-000000000000}");

  // Unassigned and Null mark the field NULL; a later value clears the flag.
  const TFieldDesc& i = *d.FieldByName("I");
  d.PutFieldAsVariant(i, rec, Variant(7));
  EXPECT_FALSE(d.GetNull(i, rec));
  d.PutFieldAsVariant(i, rec, Variant());
  EXPECT_TRUE(d.GetNull(i, rec));
  d.GetFieldAsVariant(i, rec, v);
  EXPECT_TRUE(v.IsNull());
  d.PutFieldAsVariant(i, rec, Variant(8));
  d.PutFieldAsVariant(i, rec, Null());
  EXPECT_TRUE(d.GetNull(i, rec));

  // A memo reads Null until it has a value.
  d.GetFieldAsVariant(*d.FieldByName("M"), rec, v);
  EXPECT_TRUE(v.IsNull());
  d.FreeComplexFields(rec, true);
}

TEST(MemDataVariant, FloatRoundingToScale) {
  // The column has scale 2. Halves round away from zero, so 0.125 gives 0.13 and -0.125 gives
  // -0.13; 0.125 is exact in binary and thus a true half. Text is rounded too, a database value is
  // stored as it is, and 1e300 comes through unchanged.
  struct Case {
    Variant In;
    bool IsDatabaseValue;
    double Want;
  } cases[] = {
      {Variant(0.125), false, 0.13}, {Variant(-0.125), false, -0.13}, {Variant(0.125), true, 0.125},
      {Variant("0.125"), false, 0.13}, {Variant(5), false, 5.0},       {Variant(1e300), false, 1e300},
  };
  TTestMemData d({{"F", dtFloat, 0, 2}});
  d.Open();
  TRecBuf rec(d);
  d.InitRecord(rec);
  for (const auto& c : cases) {
    d.PutFieldAsVariant(*d.FieldByName("F"), rec, c.In, c.IsDatabaseValue);
    Variant v;
    d.GetFieldAsVariant(*d.FieldByName("F"), rec, v);
    // This comparison allows a few units in the last place, since 0.13 has no exact binary form.
    EXPECT_DOUBLE_EQ(v.AsDouble(), c.Want) << VarToStr(c.In);
  }
}

TEST(MemDataVariant, AcceptedAndRefusedKinds) {
  TTestMemData d({{"I16", dtInt16}, {"I64", dtInt64}, {"U64", dtUInt64}, {"U32", dtUInt32}, {"U16", dtUInt16},
                  {"U8", dtUInt8}, {"BO", dtBool}, {"BY", dtBytes, 3}, {"TSO", dtSQLTimeStampOffset}});
  d.Open();
  TRecBuf rec(d);
  d.InitRecord(rec);
  auto F = [&](const char* n) -> const TFieldDesc& { return *d.FieldByName(n); };
  Variant v;

  EXPECT_THROW(d.PutFieldAsVariant(F("I16"), rec, Variant(true)), EConvertError);
  EXPECT_TRUE(d.GetNull(F("I16"), rec));  // a refused value leaves the NULL flag
  // FromCurrency takes ten-thousandths, so 10000 means 1. The unsigned 64-bit field refuses the
  // kind as such, though the value is whole and positive; the signed one takes 20000 as 2.
  EXPECT_THROW(d.PutFieldAsVariant(F("U64"), rec, Variant::FromCurrency(10000)), EConvertError);
  d.PutFieldAsVariant(F("I64"), rec, Variant::FromCurrency(20000));
  d.GetFieldAsVariant(F("I64"), rec, v);
  EXPECT_EQ(v.AsInt64(), 2);

  // Booleans: True stores 1; the integer 2 is kept and reads True.
  d.PutFieldAsVariant(F("BO"), rec, Variant(true));
  EXPECT_EQ(GetUnaligned<uint16_t>(BytePtr(rec.Get(), F("BO").DataOffset)), 1);
  d.PutFieldAsVariant(F("BO"), rec, Variant(2));
  EXPECT_EQ(GetUnaligned<uint16_t>(BytePtr(rec.Get(), F("BO").DataOffset)), 2);
  d.GetFieldAsVariant(F("BO"), rec, v);
  EXPECT_EQ(v.VarType(), varBoolean);
  EXPECT_TRUE(v.AsBoolean());
  d.PutFieldAsVariant(F("BO"), rec, Variant("False"));
  d.GetFieldAsVariant(F("BO"), rec, v);
  EXPECT_FALSE(v.AsBoolean());

  // Byte arrays: any lower bound; more than the limit is an internal failure.
  Variant arr = VarArrayCreate({5, 7}, varByte);
  VarArrayPut(arr, Variant(static_cast<unsigned char>(1)), {5});
  VarArrayPut(arr, Variant(static_cast<unsigned char>(2)), {6});
  VarArrayPut(arr, Variant(static_cast<unsigned char>(3)), {7});
  d.PutFieldAsVariant(F("BY"), rec, arr);
  // The length word counts the elements, and the lower bound 5 leaves no trace in the field.
  EXPECT_EQ(GetUnaligned<uint16_t>(BytePtr(rec.Get(), F("BY").Offset)), 3);
  d.GetFieldAsVariant(F("BY"), rec, v);
  EXPECT_EQ(VarToBytes(v), (TBytes{1, 2, 3}));
  EXPECT_THROW(d.PutFieldAsVariant(F("BY"), rec, Variant::FromBytes(TBytes{1, 2, 3, 4})), EAssertionFailed);
  // Text is refused for its kind: "abc" would fit the three bytes.
  EXPECT_THROW(d.PutFieldAsVariant(F("BY"), rec, Variant("abc")), EAssertionFailed);

  // A timestamp-with-offset field reads as a plain timestamp; storing it
  // back leaves the offset bytes as they were.
  void* tsoBuf = BytePtr(rec.Get(), F("TSO").DataOffset);
  TSQLTimeStampOffset tso{};
  tso.Year = 2020;
  tso.Month = 5;
  tso.Day = 6;
  tso.TimeZoneHour = -3;
  tso.TimeZoneMinute = 30;
  // Copied as bytes because the field's place in the record need not be aligned for the structure.
  std::memcpy(tsoBuf, &tso, sizeof tso);
  // The direct copy bypasses the NULL flag that InitRecord set; without clearing it the field
  // would still read as Null.
  d.SetNull(F("TSO"), rec, false);
  d.GetFieldAsVariant(F("TSO"), rec, v);
  EXPECT_EQ(VarToSQLTimeStamp(v).Year, 2020);
  TSQLTimeStamp changed = VarToSQLTimeStamp(v);
  changed.Day = 7;
  // The plain timestamp carries no offset, so only the date and time part may be overwritten; -3
  // and 30 must survive.
  d.PutFieldAsVariant(F("TSO"), rec, VarSQLTimeStampCreate(changed));
  TSQLTimeStampOffset back{};
  std::memcpy(&back, tsoBuf, sizeof back);
  EXPECT_EQ(back.Day, 7);
  EXPECT_EQ(back.TimeZoneHour, -3);
  EXPECT_EQ(back.TimeZoneMinute, 30);
}

// Text into 64-bit and unsigned fields is read at the field's full width:
// nothing wraps, nothing is cut to 32 bits.
TEST(MemDataVariant, TextIntoWideAndUnsignedFields) {
  // The cases sit on both sides of each limit: 65535 fits U16 and 65536 does not. 4294967296 is 2
  // to the power 32 and would become 0 if cut to 32 bits. An unsigned 64-bit field refuses a minus
  // sign even in front of zero. Want is read only when Ok is true.
  struct Case {
    const char* Field;
    const char* Text;
    bool Ok;
    AnsiString Want;
  } cases[] = {
      {"I64", "9000000000", true, "9000000000"},
      {"I64", "-9223372036854775808", true, "-9223372036854775808"},
      {"I64", "9223372036854775808", false, ""},
      {"U64", "18446744073709551615", true, "18446744073709551615"},
      {"U64", "-1", false, ""},
      {"U64", " -0", false, ""},
      {"U32", "4294967295", true, "4294967295"},
      {"U32", "-1", false, ""},
      {"U32", "4294967296", false, ""},
      {"U16", "65535", true, "65535"},
      {"U16", "-1", false, ""},
      {"U16", "65536", false, ""},
      {"U8", "255", true, "255"},
      {"U8", "-1", false, ""},
      {"I16", "-32768", true, "-32768"},
      {"I16", "40000", false, ""},
      {"I32", "x12", false, ""},
  };
  TTestMemData d({{"I16", dtInt16}, {"I32", dtInt32}, {"I64", dtInt64}, {"U64", dtUInt64}, {"U32", dtUInt32},
                  {"U16", dtUInt16}, {"U8", dtUInt8}});
  d.Open();
  TRecBuf rec(d);
  d.InitRecord(rec);
  for (const auto& c : cases) {
    const TFieldDesc& f = *d.FieldByName(c.Field);
    // A known value goes in first, so that a refused text can be seen to leave it alone and
    // nothing carries over from the case before.
    d.PutFieldAsVariant(f, rec, Variant(7));
    if (c.Ok) {
      d.PutFieldAsVariant(f, rec, Variant(c.Text));
      Variant v;
      d.GetFieldAsVariant(f, rec, v);
      EXPECT_EQ(VarToStr(v), c.Want) << c.Field << " " << c.Text;
    } else {
      EXPECT_THROW(d.PutFieldAsVariant(f, rec, Variant(c.Text)), EConvertError) << c.Field << " " << c.Text;
      Variant v;
      d.GetFieldAsVariant(f, rec, v);
      EXPECT_EQ(VarToStr(v), "7") << "a refused value leaves the old one: " << c.Field;
    }
  }
}

TEST(MemDataVariant, RawStructuresAndUnsupportedCodes) {
  // The store has no columns and is never opened, because the conversions below work only on the
  // bytes and type codes passed in.
  TTestMemData d;
  Variant v;
  const uint16_t date[3] = {2024, 2, 29};
  d.GetDataAsVariant(date, 0, dtDateStruct, 0, false, false, v, false);
  EXPECT_EQ(v.VarType(), varDate);
  EXPECT_DOUBLE_EQ(v.AsDouble(), DT(2024, 2, 29).Value);
  // 2023 is not a leap year, so 29 February does not exist. The read does not throw but yields the
  // fixed value checked below.
  const uint16_t badDate[3] = {2023, 2, 29};
  d.GetDataAsVariant(badDate, 0, dtDateStruct, 0, false, false, v, false);
  EXPECT_DOUBLE_EQ(v.AsDouble(), -693593.99999999);
  // Hour, minute and second: six hours are a quarter of a day, hence 0.25.
  const uint16_t time[3] = {6, 0, 0};
  d.GetDataAsVariant(time, 0, dtTimeStruct, 0, false, false, v, false);
  EXPECT_DOUBLE_EQ(v.AsDouble(), 0.25);
  // For an hour out of range the read does not throw either; the result then has another kind than
  // a date, which is how a caller can tell.
  const uint16_t badTime[3] = {25, 0, 0};
  d.GetDataAsVariant(badTime, 0, dtTimeStruct, 0, false, false, v, false);
  EXPECT_EQ(v.VarType(), varShortInt);
  // The raw structure reads as its 16 bytes, unlike a dtGUID column, which holds text.
  const uint8_t guid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  d.GetDataAsVariant(guid, 0, dtGUIDStruct, 0, false, false, v, false);
  EXPECT_EQ(VarToBytes(v).size(), 16u);
  // The numeric structure reads as a BCD Variant and stores from text.
  uint8_t num[19] = {};
  d.PutDataAsVariant(num, nullptr, dtNumericStruct, 19, 0, false, Variant("-123.45"), false);
  // The byte at 1 is the number of decimal places, here 2 for "-123.45", and the byte at 2 is the
  // sign, with 0 for a negative number.
  EXPECT_EQ(num[1], 2);  // scale
  EXPECT_EQ(num[2], 0);  // negative
  d.GetDataAsVariant(num, 0, dtNumericStruct, 0, false, false, v, false);
  EXPECT_EQ(v.VarType(), VarFMTBcd());
  EXPECT_EQ(VarToStr(v), "-123.45");
  // A single bit comes back as a Byte Variant and not as a Boolean.
  const uint8_t bit = 1;
  d.GetDataAsVariant(&bit, 0, dtBitByte, 0, false, false, v, false);
  EXPECT_EQ(v.VarType(), varByte);

  uint8_t buf[16] = {};
  // Reading and writing must both refuse these codes, and the message of the read names the code.
  // ADD_FAILURE is reached only if the read returns normally.
  for (uint16_t code : {0, 5, 6, 29, 35, 40, 150, 157}) {
    try {
      d.GetDataAsVariant(buf, 0, code, 0, false, false, v, false);
      ADD_FAILURE() << code;
    } catch (const EConvertError& e) {
      EXPECT_EQ(WideToUtf8(e.Message()), "Cannot convert type " + IntToStr(code));
    }
    EXPECT_THROW(d.PutDataAsVariant(buf, nullptr, code, 4, 0, false, Variant(1), false), EConvertError) << code;
  }
  // A one-byte integer fills the first byte of any slot but one of two
  // bytes (a work buffer larger than the value, as output parameters use).
  for (uint16_t limit : {1, 4, 64}) {
    // The fill pattern shows what was touched: after the store only the first byte may differ,
    // whatever the limit says.
    std::memset(buf, 0xEE, sizeof buf);
    d.PutDataAsVariant(buf, nullptr, dtInt8, limit, 0, false, Variant(-7), false);
    EXPECT_EQ(static_cast<int8_t>(buf[0]), -7) << limit;
    EXPECT_EQ(buf[1], 0xEE) << limit;
    d.GetDataAsVariant(buf, 0, dtInt8, 0, false, false, v, false);
    EXPECT_EQ(v.AsInteger(), -7) << limit;
  }
  // In a two-byte slot the value is widened to fill both bytes. The second byte still held 0xEE
  // from the loop above, so the 0 found there proves that it was written.
  d.PutDataAsVariant(buf, nullptr, dtUInt8, 2, 0, false, Variant(200), false);
  EXPECT_EQ(buf[0], 200);
  EXPECT_EQ(buf[1], 0);
}

// A decimal written into a numeric structure or packed decimal field takes
// the field's scale when it has fewer places (as the server sends the
// value), and keeps its own when it has more.
TEST(MemDataVariant, DecimalsTakeTheFieldScale) {
  TTestMemData d;
  // At scale 3 "61.5" gains two zeros and reads "61.500", and even zero is padded, to "0.00" at
  // scale 2. "1.2345" at scale 2 keeps its four places, so no digits are lost.
  struct Case {
    const char* In;
    uint16_t Scale;
    const char* Want;
  } cases[] = {{"61.5", 3, "61.500"}, {"-5", 3, "-5.000"}, {"2.50", 2, "2.50"},   {"0", 2, "0.00"},
               {"1.2345", 2, "1.2345"}, {"7", 0, "7"},       {"-0.5", 1, "-0.5"}};
  for (const Case& c : cases) {
    for (uint16_t code : {dtNumericStruct2, dtFmtBCD}) {
      // A new zeroed buffer for each pass keeps digits of an earlier value from showing through.
      alignas(8) uint8_t buf[64] = {};
      Variant v;
      d.PutDataAsVariant(buf, nullptr, code, sizeof buf, c.Scale, false, Variant(c.In), false);
      d.GetDataAsVariant(buf, 0, code, 0, false, false, v, false);
      EXPECT_EQ(VarToStr(v), c.Want) << c.In << " scale " << c.Scale << " type " << code;
    }
  }
}

TEST(MemDataVariant, BlobRollbackReading) {
  TTestMemData d({{"M", dtMemo}});
  d.Open();
  TRecBuf rec(d);
  d.InitRecord(rec);
  d.CreateComplexFields(rec, true);
  const TFieldDesc& m = *d.FieldByName("M");
  d.PutFieldAsVariant(m, rec, Variant("old"));
  TBlob* blob = d.GetBlob(m, rec);
  blob->EnableRollback();
  // The copy is taken while the blob holds "old"; the store that follows changes only the current
  // value.
  blob->SaveToRollback();
  d.PutFieldAsVariant(m, rec, Variant("new"));
  Variant v;
  // The last argument asks for the saved copy. The read switches the blob to it and back again,
  // which the flag check confirms; if it stayed on, later reads would go on returning "old".
  d.GetFieldAsVariant(m, rec, v, true);
  EXPECT_EQ(v.AsAnsiString(), "old");
  EXPECT_FALSE(blob->GetUseRollback());
  d.GetFieldAsVariant(m, rec, v, false);
  EXPECT_EQ(v.AsAnsiString(), "new");
  d.FreeComplexFields(rec, true);
}

}  // namespace
