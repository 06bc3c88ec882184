// Comparison of field values: typed values across the data types, text under
// the case, ordinal and partial options (the test program pins the locale to
// C.UTF-8), binary values, Variants, and NULL placement between records.
#include <gtest/gtest.h>

#include <cstring>

#include "MemDataTestUtil.h"
#include "runtime/NXClasses.h"
#include "runtime/NXConvert.h"
#include "runtime/NXFunctions.h"
#include "runtime/NXFunctionsBcd.h"
#include "runtime/NXTimeStamp.h"

using namespace ombrix;
using namespace ombrix::test;

namespace {

// Checks the outcome of field comparisons, mostly by sign, at three levels. Raw, Z and W turn
// typed values and text into byte images, and a table of such pairs goes through
// InternalCompareFieldValue with explicit type codes and lengths. The text and binary routines of
// TData are then called directly. Variants and NULLs need real record buffers: the data set is
// opened, each record is initialised and given its complex fields, values are put and compared,
// and the complex fields are freed at the end.
template <class T>
TBytes Raw(const T& v) {
  TBytes r(sizeof v);
  std::memcpy(r.data(), &v, sizeof v);
  return r;
}
TBytes Z(const char* s) { return TBytes(s, s + std::strlen(s) + 1); }  // with its NUL
// The buffer holds the code units plus a two-byte terminator, so u"ab" gives (2 + 1) * 2 = 6
// bytes. The table passes the length separately, in code units and without the terminator.
TBytes W(const char16_t* s) {
  std::u16string w(s);
  TBytes r((w.size() + 1) * 2, 0);
  std::memcpy(r.data(), w.data(), w.size() * 2);
  return r;
}
// Reduces a result to -1, 0 or 1, so that the tables can state an order without depending on the
// magnitude a comparison returns.
int Sign(int32_t x) { return x < 0 ? -1 : (x > 0 ? 1 : 0); }

// One comparison of a value (V) with a field (F), each with its own type code and length. The
// lengths count characters for text and bytes for binary data, and are 0 for types of fixed size.
// Want is the sign expected for V against F.
struct Case {
  const char* What;
  uint16_t VT;
  TBytes V;
  int32_t VL;
  uint16_t FT;
  TBytes F;
  int32_t FL;
  TCompareOptions Options;
  int Want;
};

TEST(MemDataCompare, ValuesAcrossTypesAndOptions) {
  // The first member of g1 would be negative if read as signed, and the later members of g2 are
  // all larger. The expected "greater" for g1 therefore comes only from an unsigned comparison
  // that lets the first member decide.
  TGUID g1{0x80000000u, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
  TGUID g2{0x00000001u, 9, 9, {9, 9, 9, 9, 9, 9, 9, 9}};
  TSQLTimeStamp t1{2024, 1, 2, 3, 4, 5, 0}, t2{2024, 1, 2, 3, 4, 5, 1};
  TBcd b1 = StrToBcd("12.5"), b2 = StrToBcd("-3");
  // A whole day number; the date rows add fractions of a day to it, where 1 / 86400000.0 is one
  // millisecond. Half a millisecond must still compare as equal, a full one must not.
  const double day = 45000.0;
  // Text against a number follows text order: "5" is greater than 42 because '5' sorts after '4',
  // where a numeric comparison would give -1. In the numeric structures the bytes 0x39, 0x30 are
  // 0x3039 = 12345 with the low byte first, and the scale of 2 makes that 123.45; the third byte
  // is the sign, 1 for positive. Trailing zeros are ignored for dtBytes but make a dtVarBytes
  // value greater.
  const Case cases[] = {
      {"signed bytes", dtInt8, Raw<int8_t>(-1), 0, dtInt8, Raw<int8_t>(1), 0, 0, -1},
      {"unsigned bytes", dtUInt8, Raw<uint8_t>(255), 0, dtUInt8, Raw<uint8_t>(1), 0, 0, 1},
      {"int16", dtInt16, Raw<int16_t>(5), 0, dtInt16, Raw<int16_t>(5), 0, 0, 0},
      {"uint32", dtUInt32, Raw<uint32_t>(0x80000000u), 0, dtUInt32, Raw<uint32_t>(1), 0, 0, 1},
      {"int64", dtInt64, Raw<int64_t>(-5), 0, dtInt64, Raw<int64_t>(3), 0, 0, -1},
      {"uint64 above 2^63", dtUInt64, Raw<uint64_t>(1ULL << 63), 0, dtUInt64, Raw<uint64_t>(1), 0, 0, 1},
      {"uint64 as text", dtAStr, Z("18446744073709551615"), 20, dtUInt64, Raw<uint64_t>(~0ULL), 0, 0, 0},
      {"text 42 against int 42", dtAStr, Z("42"), 2, dtInt32, Raw<int32_t>(42), 0, 0, 0},
      {"text 5 against int 42", dtAStr, Z("5"), 1, dtInt32, Raw<int32_t>(42), 0, 0, 1},
      {"single", dtSingle, Raw<float>(1.5f), 0, dtSingle, Raw<float>(2.5f), 0, 0, -1},
      {"double", dtFloat, Raw<double>(2.0), 0, dtFloat, Raw<double>(1.0), 0, 0, 1},
      {"currency", dtBCD, Raw<int64_t>(15000), 0, dtBCD, Raw<int64_t>(15001), 0, 0, -1},
      {"fmtbcd", dtFmtBCD, Raw(b1), 0, dtFmtBCD, Raw(b2), 0, 0, 1},
      {"dates 0.5 ms apart", dtDateTime, Raw<double>(day), 0, dtDateTime, Raw<double>(day + 0.5 / 86400000.0), 0,
       0, 0},
      {"dates 1 ms apart", dtDateTime, Raw<double>(day), 0, dtDateTime, Raw<double>(day + 1 / 86400000.0), 0, 0,
       -1},
      {"double against date", dtFloat, Raw<double>(day + 1), 0, dtDate, Raw<double>(day), 0, 0, 1},
      {"timestamps", dtSQLTimeStamp, Raw(t2), 0, dtSQLTimeStamp, Raw(t1), 0, 0, 1},
      {"booleans equal when both non-zero", dtBool, Raw<uint16_t>(2), 0, dtBool, Raw<uint16_t>(1), 0, 0, 0},
      {"true against false", dtBool, Raw<uint16_t>(1), 0, dtBool, Raw<uint16_t>(0), 0, 0, 1},
      {"false against true", dtBitByte, Raw<uint8_t>(0), 0, dtBitByte, Raw<uint8_t>(1), 0, 0, -1},
      {"fixed binary trailing zeros", dtBytes, TBytes{1, 0, 0}, 3, dtBytes, TBytes{1, 0}, 2, 0, 0},
      {"fixed binary zeros", dtBytes, TBytes{0, 0, 0}, 3, dtBytes, TBytes{0}, 1, 0, 0},
      {"var binary longer is greater", dtVarBytes, TBytes{1, 0}, 2, dtVarBytes, TBytes{1}, 1, 0, 1},
      {"binary unsigned bytes", dtVarBytes, TBytes{0x80}, 1, dtVarBytes, TBytes{0x7F}, 1, 0, 1},
      {"numeric structures", dtNumericStruct, TBytes{5, 2, 1, 0x39, 0x30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0,
       dtNumericStruct, TBytes{5, 2, 0, 0x39, 0x30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 1},
      {"text against numeric structure", dtAStr, Z("123.45"), 6, dtNumericStruct,
       TBytes{5, 2, 1, 0x39, 0x30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0},
      {"guid by first field unsigned", dtGUIDStruct, Raw(g1), 0, dtGUIDStruct, Raw(g2), 0, 0, 1},
      {"text against guid, any case", dtAStr, Z("{80000000-0001-0002-0102-030405060708}"), 38, dtGUIDStruct,
       Raw(g1), 0, 0, 0},
      {"text case sensitive", dtAStr, Z("abc"), 3, dtAStr, Z("ABC"), 3, 0, 1},
      {"text case insensitive", dtAStr, Z("abc"), 3, dtAStr, Z("ABC"), 3, coCaseInsensitive, 0},
      {"ordinal wins over case", dtAStr, Z("abc"), 3, dtAStr, Z("ABC"), 3, coCaseInsensitive | coOrdinalCompare,
       1},
      {"partial key prefix", dtAStr, Z("abc"), 3, dtAStr, Z("abcdef"), 6, coPartialKey, 0},
      {"partial key differs", dtAStr, Z("abd"), 3, dtAStr, Z("abcdef"), 6, coPartialKey, 1},
      {"partial key longer", dtAStr, Z("abcdefg"), 7, dtAStr, Z("abcdef"), 6, coPartialKey, 1},
      {"partial compare inside", dtAStr, Z("cd"), 2, dtAStr, Z("abcdef"), 6, coPartialCompare, 0},
      {"partial compare case", dtAStr, Z("CD"), 2, dtAStr, Z("abcdef"), 6, coPartialCompare | coCaseInsensitive,
       0},
      {"partial compare missing", dtAStr, Z("x"), 1, dtAStr, Z("abcdef"), 6, coPartialCompare, 1},
      {"wide text", dtWStr, W(u"b"), 1, dtWStr, W(u"a"), 1, 0, 1},
      {"wide against 8-bit", dtWStr, W(u"abc"), 3, dtAStr, Z("abc"), 3, 0, 0},
      {"wide against int", dtWStr, W(u"7"), 1, dtInt16, Raw<int16_t>(7), 0, 0, 0},
      {"wide partial key", dtWStr, W(u"ab"), 2, dtWStr, W(u"abc"), 3, coPartialKey, 0},
      {"wide partial key empty value", dtWStr, W(u""), 0, dtWStr, W(u"abc"), 3, coPartialKey, 0},
      {"wide case insensitive", dtWStr, W(u"\u00e9A"), 2, dtWStr, W(u"\u00c9a"), 2, coCaseInsensitive, 0},
  };
  // No fields are defined and the data set is not opened: this comparison works from the pointers,
  // lengths and type codes it is given.
  TTestMemData d;
  for (const Case& c : cases) {
    // A failed row does not stop the loop, so one run reports each wrong row by its What text.
    EXPECT_EQ(Sign(d.InternalCompareFieldValue(c.V.data(), c.VL, c.VT, c.F.data(), c.FL, c.FT, false, false,
                                               c.Options)),
              c.Want)
        << c.What;
  }
}

TEST(MemDataCompare, TextAndBinaryRoutines) {
  // With coPartialKey the value is tested as a prefix of the field. "abc" matches "abcdef", but a
  // value longer than the field cannot be a prefix and gives 1 even though the shared part is
  // equal.
  EXPECT_EQ(TData::CompareStrValues("abc", "abcdef", coPartialKey), 0);
  EXPECT_GT(TData::CompareStrValues("abd", "abcdef", coPartialKey), 0);
  EXPECT_EQ(TData::CompareStrValues("abcdefg", "abcdef", coPartialKey), 1);
  // An empty key is treated differently by the two routines: the 8-bit one sorts it below the
  // field, the wide one accepts it as a prefix. Code that relies on either result needs to keep
  // them apart.
  EXPECT_LT(TData::CompareStrValues("", "abc", coPartialKey), 0);
  EXPECT_EQ(TData::CompareWideStrValues(u"", u"abc", coPartialKey), 0);

  // With coPartialCompare the value is searched for inside the field as a contiguous run. {3, 4}
  // is found at index 2, {4, 3} has the right bytes in the wrong order, and a four-byte value
  // cannot lie inside a two-byte field, so the last two give 1.
  const uint8_t field[] = {1, 2, 3, 4};
  const uint8_t whole[] = {1, 2, 3, 4}, tail[] = {3, 4}, none[] = {4, 3};
  EXPECT_EQ(TData::CompareBinValues(whole, 4, field, 4, coPartialCompare), 0);
  EXPECT_EQ(TData::CompareBinValues(tail, 2, field, 4, coPartialCompare), 0);
  EXPECT_EQ(TData::CompareBinValues(none, 2, field, 4, coPartialCompare), 1);
  EXPECT_EQ(TData::CompareBinValues(field, 4, tail, 2, coPartialCompare), 1);
  // Passing length 2 cuts the value to {1, 2}. That is a matching prefix under coPartialKey, but
  // without options the shorter value is less.
  EXPECT_EQ(TData::CompareBinValues(whole, 2, field, 4, coPartialKey), 0);
  EXPECT_LT(TData::CompareBinValues(whole, 2, field, 4, 0), 0);

  TTestMemData d;
  // The sort type selects the compare options; the case-sensitive type adds none, so it compares
  // as the rows with options 0 do.
  EXPECT_EQ(d.GetSortOptions(TSortType::stCaseInsensitive), coCaseInsensitive);
  EXPECT_EQ(d.GetSortOptions(TSortType::stBinary), coOrdinalCompare);
  EXPECT_EQ(d.GetSortOptions(TSortType::stCaseSensitive), 0);
}

TEST(MemDataCompare, FailuresForUnsupportedTypes) {
  TTestMemData d;
  const long double e = 1;
  // An unsupported type on both sides raises an assertion failure, whereas text against a field
  // type that has no text form raises a conversion error.
  EXPECT_THROW(d.InternalCompareFieldValue(&e, 0, dtExtended, &e, 0, dtExtended, false, false, 0),
               EAssertionFailed);
  const TBytes v = Z("x");
  const uint8_t area[16] = {};
  EXPECT_THROW(d.InternalCompareFieldValue(v.data(), 1, dtAStr, area, 0, dtExtended, false, false, 0),
               EConvertError);
  const TBytes w = W(u"x");
  EXPECT_THROW(d.InternalCompareFieldValue(w.data(), 1, dtWStr, area, 0, dtGUID, false, false, 0), EConvertError);
}

TEST(MemDataCompare, VariantValues) {
  TTestMemData d({{"V", dtVariant}});
  d.Open();
  TRecBuf r1(d), r2(d);
  d.InitRecord(r1);
  d.InitRecord(r2);
  // The Variant field needs its held object in the record before PutField can store into it, so
  // this follows InitRecord and precedes the loop.
  d.CreateComplexFields(r1, true);
  d.CreateComplexFields(r2, true);
  const TFieldDesc& f = *d.FieldByName("V");
  // A is stored in the first record, B in the second. Text and numbers compare across types, so
  // "10" equals 10. Byte arrays compare by content first and then by length, which makes {1, 2}
  // less than {1, 2, 0}, and a value is greater than Null.
  struct VC {
    Variant A, B;
    int Want;
  } cases[] = {
      {Variant(2), Variant(1.5), 1},
      {Variant("abc"), Variant("abd"), -1},
      {Variant("10"), Variant(10), 0},
      {Variant::FromBytes(TBytes{1, 2}), Variant::FromBytes(TBytes{1, 2, 0}), -1},
      {Variant::FromBytes(TBytes{1, 3}), Variant::FromBytes(TBytes{1, 2}), 1},
      {Variant::FromBytes(TBytes{1}), Null(), 1},
  };
  int n = 0;
  for (const VC& c : cases) {
    ++n;
    // The held Variants themselves (a Null one included).
    d.PutField(f, r1, &c.A, 0);
    d.PutField(f, r2, &c.B, 0);
    // The left side is the address of the field's data in the first record, the right side is the
    // field within the second record. The length is 0 because a Variant has no length prefix.
    EXPECT_EQ(Sign(d.CompareFieldValue(BytePtr(r1.Get(), f.DataOffset), 0, dtVariant, f, r2, 0, false)), c.Want)
        << "case " << n;
  }
  // Releases what CreateComplexFields made, with the same flag, while the record buffers still
  // exist.
  d.FreeComplexFields(r1, true);
  d.FreeComplexFields(r2, true);
}

TEST(MemDataCompare, NullPlacementBetweenRecords) {
  TTestMemData d({{"I", dtInt32}, {"S", dtExtAStr, 10}, {"F", dtAStr, 6}});
  d.Open();
  TRecBuf a(d), b(d);
  d.InitRecord(a);
  d.InitRecord(b);
  d.CreateComplexFields(a, false);
  d.CreateComplexFields(b, false);
  const TFieldDesc& i = *d.FieldByName("I");
  EXPECT_EQ(d.CompareFields(a, b, i, 0, false), 0);  // both NULL
  // From here only record a is NULL. NULL sorts before a value by default, and coInvertNullOrder
  // reverses that for both argument orders.
  PutInt(d, b, "I", 5);
  EXPECT_EQ(d.CompareFields(a, b, i, 0, false), -1);
  EXPECT_EQ(d.CompareFields(b, a, i, 0, false), 1);
  EXPECT_EQ(d.CompareFields(a, b, i, coInvertNullOrder, false), 1);
  EXPECT_EQ(d.CompareFields(b, a, i, coInvertNullOrder, false), -1);
  PutInt(d, a, "I", 7);
  EXPECT_EQ(d.CompareFields(a, b, i, 0, false), 1);

  // String-heap text and fixed text with trimming.
  const TFieldDesc& s = *d.FieldByName("S");
  d.PutFieldAsVariant(s, a, Variant("apple"));
  d.PutFieldAsVariant(s, b, Variant("Banana"));
  // By character code 'a' (0x61) follows 'B' (0x42), so "apple" is greater than "Banana"; ignoring
  // case, the order turns round.
  EXPECT_GT(d.CompareFields(a, b, s, 0, false), 0);
  EXPECT_LT(d.CompareFields(a, b, s, coCaseInsensitive, false), 0);
  // Taken as a non-const reference because the Fixed flag is set on the descriptor itself.
  TFieldDesc& fx = *d.FieldByName("F");
  fx.Fixed = true;
  d.PutFieldAsVariant(fx, a, Variant("ab  "));
  d.PutFieldAsVariant(fx, b, Variant("ab"));
  EXPECT_NE(d.CompareFields(a, b, fx, 0, false), 0);
  // Trailing blanks count until this is set on the data set; then "ab  " and "ab" compare as equal
  // for the field marked as fixed.
  d.TrimFixedChar = true;
  EXPECT_EQ(d.CompareFields(a, b, fx, 0, false), 0);
  d.FreeComplexFields(a, false);
  d.FreeComplexFields(b, false);
}

}  // namespace
