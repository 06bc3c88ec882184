/*
 * Exercises Variant, a value that carries its type code with it: conversion, copying and lifetime,
 * arrays, comparison, arithmetic, registered custom types and shared objects. The large tests are
 * tables. Conversion rows go through a helper that turns a refusal into text, so results and
 * errors can stand in one column; comparison and arithmetic rows go straight to the library
 * functions. Object lifetime is checked with a counter that the test owns and each test object
 * raises and lowers.
 */
#include "runtime/Variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace ombrix;

namespace {

// Outcome of one conversion: the text of the result, or the error class.
struct Conv {
  const char* name;
  Variant value;
  TVarType target;
  const char* expect;  // result as text, or "!cast" / "!overflow"
};

// Only overflow and cast errors become text; another exception leaves the function and fails the
// test. The result must carry exactly the target type. Dates are returned as their number, because
// their text depends on the date format: noon on day zero reads "0.5".
std::string Convert(const Variant& v, TVarType target) {
  try {
    const Variant r = v.AsType(target);
    EXPECT_EQ(r.VarType(), target);
    if (target == varDate) return FloatToStr(r.AsDouble());
    return r.AsAnsiString();
  } catch (const EVariantOverflowError&) {
    return "!overflow";
  } catch (const EVariantTypeCastError&) {
    return "!cast";
  }
}

// Raises an outside counter while it lives, so the counter must outlive it. A new object starts
// with one reference, held by its creator, which is why the tests call Release after giving it to
// a Variant.
class TTestShared : public TSharedObject {
public:
  explicit TTestShared(int* alive) : FAlive(alive) { ++*FAlive; }
  ~TTestShared() override { --*FAlive; }

private:
  int* FAlive;
};

}  // namespace

// Compares with plain numbers and not with the var constants, so a constant that changes its value
// makes the test fail.
TEST(Variant, TypeCodes) {
  EXPECT_EQ(Variant().VarType(), 0);
  EXPECT_EQ(Variant::Null().VarType(), 1);
  EXPECT_EQ(Variant(short(1)).VarType(), 2);
  EXPECT_EQ(Variant(1).VarType(), 3);
  EXPECT_EQ(Variant(1.0f).VarType(), 4);
  EXPECT_EQ(Variant(1.0).VarType(), 5);
  // FromCurrency takes the raw count of ten-thousandths: 1 means 0.0001 and 25000 means 2.5.
  EXPECT_EQ(Variant::FromCurrency(1).VarType(), 6);
  EXPECT_EQ(Variant(TDateTime(1)).VarType(), 7);
  EXPECT_EQ(Variant(u"x").VarType(), 8);
  EXPECT_EQ(Variant(true).VarType(), 11);
  EXPECT_EQ(Variant(static_cast<int8_t>(1)).VarType(), 16);
  EXPECT_EQ(Variant(static_cast<uint8_t>(1)).VarType(), 17);
  EXPECT_EQ(Variant(static_cast<uint16_t>(1)).VarType(), 18);
  EXPECT_EQ(Variant(1u).VarType(), 19);
  EXPECT_EQ(Variant(int64_t(1)).VarType(), 20);
  EXPECT_EQ(Variant(uint64_t(1)).VarType(), 21);
  EXPECT_EQ(Variant("x").VarType(), 256);
  // An array's code is the array flag plus its element code: 8192 + 17 (varByte) = 8209.
  EXPECT_EQ(Variant::FromBytes(TBytes{1, 2}).VarType(), 8209);
  EXPECT_EQ(VarFMTBcd(), 0x10F);
  EXPECT_EQ(Variant(StrToBcd("1.5")).VarType(), VarFMTBcd());
}

// Empty converts as zero, False or empty text, while Null is refused with a cast error. Text that
// cannot be read gives a cast error too, but a number outside the target's range gives an
// overflow, as do NaN and infinity going to an integer. True counts as -1. Dates count days from
// 30-12-1899, so 1900-01-01 is 2.
TEST(Variant, ConversionTable) {
  // Halves in doubles and currency go to the even neighbour: 2.5 gives 2, -3.5 gives -4, and
  // currency 35000 (3.5) gives 4. The decimal type differs: its -12.5 goes away from zero, to -13.
  // A double turns into the short decimal it prints as, so 0.1 stays 0.1 without the further
  // digits of its binary value.
  const Conv cases[] = {
      // to integers
      {"int->smallint", Variant(300), varSmallint, "300"},
      {"int->shortint overflow", Variant(300), varShortInt, "!overflow"},
      {"neg->byte", Variant(-1), varByte, "!overflow"},
      {"int64->integer overflow", Variant(int64_t(1) << 40), varInteger, "!overflow"},
      {"uint64 big->int64", Variant(UINT64_MAX), varInt64, "!overflow"},
      {"uint64 big->uint64", Variant(UINT64_MAX), varUInt64, "18446744073709551615"},
      {"double->integer half even", Variant(2.5), varInteger, "2"},
      {"double->integer", Variant(-3.5), varInteger, "-4"},
      {"nan->integer", Variant(std::numeric_limits<double>::quiet_NaN()), varInteger, "!overflow"},
      {"inf->int64", Variant(std::numeric_limits<double>::infinity()), varInt64, "!overflow"},
      {"1e19->int64", Variant(1e19), varInt64, "!overflow"},
      {"1e19->uint64", Variant(1e19), varUInt64, "10000000000000000000"},
      {"currency->integer", Variant::FromCurrency(25000), varInteger, "2"},
      {"currency->integer up", Variant::FromCurrency(35000), varInteger, "4"},
      {"bool->integer", Variant(true), varInteger, "-1"},
      {"empty->integer", Variant(), varInteger, "0"},
      {"null->integer", Variant::Null(), varInteger, "!cast"},
      {"text->integer", Variant(" 42 "), varInteger, "42"},
      {"float text->integer", Variant("12.7"), varInteger, "13"},
      {"bad text->integer", Variant("abc"), varInteger, "!cast"},
      {"big text->integer", Variant("99999999999"), varInteger, "!overflow"},
      {"text->int64", Variant(u"-9223372036854775808"), varInt64, "-9223372036854775808"},
      {"neg text->uint64", Variant("-5"), varUInt64, "!overflow"},
      {"bcd->int64", Variant(StrToBcd("-12.5")), varInt64, "-13"},
      {"bcd big->int64", Variant(StrToBcd("1e30")), varInt64, "!overflow"},
      // to floats
      {"int->double", Variant(7), varDouble, "7"},
      {"text->double", Variant("1.5E3"), varDouble, "1500"},
      {"bad text->double", Variant("1,5"), varDouble, "!cast"},
      {"double->single overflow", Variant(1e300), varSingle, "!overflow"},
      {"currency->double", Variant::FromCurrency(12345), varDouble, "1.2345"},
      {"date->double", Variant(TDateTime(-1.25)), varDouble, "-1.25"},
      {"bcd->double", Variant(StrToBcd("0.1")), varDouble, "0.1"},
      {"bool->double", Variant(false), varDouble, "0"},
      // to currency
      {"double->currency", Variant(1.23456), varCurrency, "1.2346"},
      {"double->currency overflow", Variant(1e16), varCurrency, "!overflow"},
      {"int64->currency overflow", Variant(INT64_MAX), varCurrency, "!overflow"},
      {"text->currency", Variant("-0.25"), varCurrency, "-0.25"},
      {"big text->currency", Variant("1e20"), varCurrency, "!overflow"},
      {"bad text->currency", Variant("x"), varCurrency, "!cast"},
      {"bcd->currency", Variant(StrToBcd("3.14159")), varCurrency, "3.1416"},
      // to boolean
      {"int->bool", Variant(2), varBoolean, "True"},
      {"zero->bool", Variant(0.0), varBoolean, "False"},
      {"text->bool", Variant("false"), varBoolean, "False"},
      {"num text->bool", Variant("0.5"), varBoolean, "True"},
      {"bad text->bool", Variant("yes"), varBoolean, "!cast"},
      {"bcd->bool", Variant(StrToBcd("0.00")), varBoolean, "False"},
      // to dates (shown as the double)
      {"text->date", Variant("30-12-1899 12:00"), varDate, "0.5"},
      {"iso text->date", Variant("1900-01-01"), varDate, "2"},
      {"number text->date", Variant("2.25"), varDate, "2.25"},
      {"bad text->date", Variant("someday"), varDate, "!cast"},
      {"int->date", Variant(3), varDate, "3"},
      // to text
      {"int->string", Variant(-12), varString, "-12"},
      {"uint64->string", Variant(UINT64_MAX), varString, "18446744073709551615"},
      {"double->string", Variant(1.0 / 3), varString, "0.3333333333333333"},
      {"single->string", Variant(0.1f), varString, "0.1"},
      {"currency->string", Variant::FromCurrency(30000), varString, "3"},
      {"date->string", Variant(EncodeDateTime(2024, 3, 5, 7, 8, 9, 0)), varString, "5-3-24 07:08:09"},
      {"bool->string", Variant(true), varString, "True"},
      {"bcd->string", Variant(StrToBcd("1.50")), varString, "1.5"},
      {"wide->string", Variant(u"caf\u00e9"), varString, "caf\xC3\xA9"},
      {"empty->string", Variant(), varString, ""},
      {"null->string", Variant::Null(), varString, "!cast"},
      {"bytes->string", Variant::FromBytes(TBytes{1}), varString, "!cast"},
      {"string->olestr", Variant("abc"), varOleStr, "abc"},
      // to the decimal type
      {"text->bcd", Variant("123.450"), VarFMTBcd(), "123.45"},
      {"double->bcd", Variant(0.1), VarFMTBcd(), "0.1"},
      {"int64->bcd", Variant(INT64_MIN), VarFMTBcd(), "-9223372036854775808"},
      {"currency->bcd", Variant::FromCurrency(-5), VarFMTBcd(), "-0.0005"},
      {"bad text->bcd", Variant("1..2"), VarFMTBcd(), "!cast"},
      {"nan->bcd", Variant(std::numeric_limits<double>::quiet_NaN()), VarFMTBcd(), "!overflow"},
      {"null->bcd", Variant::Null(), VarFMTBcd(), "!cast"},
      // the smaller kinds
      {"shortint->byte", Variant(static_cast<int8_t>(-5)), varByte, "!overflow"},
      {"shortint->string", Variant(static_cast<int8_t>(-5)), varString, "-5"},
      {"word->smallint", Variant(static_cast<uint16_t>(65535)), varSmallint, "!overflow"},
      {"word->integer", Variant(static_cast<uint16_t>(65535)), varInteger, "65535"},
      {"longword->integer", Variant(4000000000u), varInteger, "!overflow"},
      {"longword->int64", Variant(4000000000u), varInt64, "4000000000"},
      {"int64->longword", Variant(int64_t(-1)), varLongWord, "!overflow"},
      {"single->currency", Variant(1.5f), varCurrency, "1.5"},
      {"date->currency", Variant(TDateTime(1.25)), varCurrency, "1.25"},
      {"bool->currency", Variant(true), varCurrency, "-1"},
      {"currency->bool", Variant::FromCurrency(1), varBoolean, "True"},
      {"empty->date", Variant(), varDate, "0"},
      {"empty->bool", Variant(), varBoolean, "False"},
      {"ustring->integer", Variant(u"12").AsType(varUString), varInteger, "12"},
      {"olestr->ustring", Variant(u"x"), varUString, "x"},
      {"bytes->integer", Variant::FromBytes(TBytes{1}), varInteger, "!cast"},
  };
  for (const auto& c : cases) EXPECT_EQ(Convert(c.value, c.target), c.expect) << c.name;
}

TEST(Variant, ConversionsUseTheFormatSettings) {
  // A local object, so the shared settings stay as they are for other tests. The separator counts
  // in both directions: with a comma, "2,5" is read and "2.5" is refused.
  TFormatSettings fs;
  fs.DecimalSeparator = ',';
  EXPECT_EQ(Variant(2.5).AsAnsiString(fs), "2,5");
  EXPECT_EQ(Variant("2,5").AsDouble(fs), 2.5);
  EXPECT_THROW(Variant("2.5").AsDouble(fs), EVariantTypeCastError);
  EXPECT_EQ(Variant(StrToBcd("1.25")).AsAnsiString(fs), "1,25");
  // VarToStr gives empty text for Null, where converting to varString throws.
  EXPECT_EQ(VarToStr(Variant::Null()), "");
  EXPECT_EQ(VarToWideStr(Variant(5)), u"5");
  try {
    Variant("abc").AsInteger();
    FAIL();
  } catch (const EVariantTypeCastError& e) {
    EXPECT_STREQ(e.what(), "Could not convert variant of type (String) into type (Int64)");
  }
}

TEST(Variant, CopyAndLifetime) {
  int alive = 0;
  {
    auto* obj = new TTestShared(&alive);
    Variant a = Variant::FromSharedObject(obj);
    obj->Release();  // the Variant keeps the object
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(a.VarType(), varByRef);
    Variant b = a;
    // One reference each for a and b, the creator's having been released. Clearing a leaves one;
    // assigning 5 to b drops the last and destroys the object.
    EXPECT_EQ(obj->RefCount(), 2);
    EXPECT_EQ(b.SharedObject(), obj);
    EXPECT_TRUE(VarEquals(a, b));
    a.Clear();
    EXPECT_EQ(alive, 1);
    b = Variant(5);
    EXPECT_EQ(alive, 0);
  }
  // Strings and arrays copy by value.
  Variant s("abc");
  Variant t = s;
  t = VarAdd(t, Variant("d"));
  EXPECT_EQ(s.AsAnsiString(), "abc");
  Variant arr = VarArrayOf({Variant(1), Variant("x")});
  Variant copy = arr;
  VarArrayPut(copy, Variant(2), {0});
  EXPECT_EQ(VarArrayGet(arr, {0}).AsInteger(), 1);
  // A by-reference array shares its elements.
  Variant ref = Variant::ArrayRef(arr);
  EXPECT_EQ(ref.VarType(), varArray | varByRef | varVariant);
  VarArrayPut(ref, Variant(9), {0});
  EXPECT_EQ(VarArrayGet(arr, {0}).AsInteger(), 9);
  // Copying a by-reference Variant copies the reference and not the elements, so a put through
  // ref2 also shows in arr.
  Variant ref2 = ref;
  VarArrayPut(ref2, Variant(10), {1});
  EXPECT_EQ(VarArrayGet(arr, {1}).AsInteger(), 10);
  // Self-assignment and moves leave values intact.
  Variant m("keep");
  // Source and target are the same object here. An assignment that cleared the target before
  // reading the source would lose "keep".
  m = static_cast<const Variant&>(m);
  Variant n = std::move(m);
  EXPECT_EQ(n.AsAnsiString(), "keep");
  EXPECT_TRUE(m.IsEmpty());
}

TEST(Variant, Arrays) {
  Variant a = VarArrayCreate({1, 3}, varInteger);
  EXPECT_EQ(a.VarType(), varArray | varInteger);
  EXPECT_EQ(VarArrayDimCount(a), 1);
  EXPECT_EQ(VarArrayLowBound(a, 1), 1);
  EXPECT_EQ(VarArrayHighBound(a, 1), 3);
  EXPECT_EQ(VarArrayGet(a, {2}).AsInteger(), 0);
  VarArrayPut(a, Variant("7"), {2});  // converted to the element type
  EXPECT_EQ(VarArrayGet(a, {2}).VarType(), varInteger);
  EXPECT_EQ(VarArrayGet(a, {2}).AsInteger(), 7);
  EXPECT_THROW(VarArrayGet(a, {0}), EVariantBadIndexError);
  EXPECT_THROW(VarArrayGet(a, {4}), EVariantBadIndexError);
  EXPECT_THROW(VarArrayGet(a, {1, 1}), EVariantBadIndexError);
  EXPECT_THROW(VarArrayPut(a, Variant("x"), {1}), EVariantTypeCastError);
  // Bounds come in low, high pairs, so a lone one is refused, as is Null for the element type. The
  // count is high - low + 1: {0, -5} gives -4 and fails, while {0, -1} gives 0 and is a legal
  // empty array.
  EXPECT_THROW(VarArrayCreate({1}, varInteger), EVariantArrayCreateError);
  EXPECT_THROW(VarArrayCreate({0, -5}, varInteger), EVariantArrayCreateError);
  EXPECT_THROW(VarArrayCreate({0, 1}, varNull), EVariantArrayCreateError);
  EXPECT_EQ(VarArrayCreate({0, -1}, varByte).Array()->Count(), 0u);

  Variant m = VarArrayCreate({0, 1, 0, 2}, varVariant);
  VarArrayPut(m, Variant("b"), {1, 2});
  EXPECT_EQ(VarArrayGet(m, {1, 2}).AsAnsiString(), "b");
  // The first dimension has two elements, so the place is 1 + 2 * 2 = 5, the last of six.
  EXPECT_EQ(m.Array()->GetLinear(5).AsAnsiString(), "b");  // first index fastest

  Variant bytes = Variant::FromBytes(TBytes{1, 2, 3});
  EXPECT_TRUE(bytes.IsByteArray());
  EXPECT_EQ(VarArrayHighBound(bytes, 1), 2);
  EXPECT_EQ(VarToBytes(bytes), (TBytes{1, 2, 3}));
  EXPECT_EQ(VarArrayGet(bytes, {1}).VarType(), varByte);
  VarArrayPut(bytes, Variant(255), {0});
  EXPECT_THROW(VarArrayPut(bytes, Variant(256), {0}), EVariantOverflowError);
  EXPECT_EQ(VarToBytes(bytes)[0], 255);
  // Redim takes the new high bound and not a count: 4 means five elements. Old ones stay and new
  // ones are zero.
  bytes.Array()->Redim(4);
  EXPECT_EQ(VarToBytes(bytes), (TBytes{255, 2, 3, 0, 0}));
}

TEST(Variant, Ordering) {
  // Null sorts below Empty and numbers, and Empty equals 0 and empty text. Text against a number
  // is read as a number, so "10" is above 9; two texts compare by code unit, so "B" (66) comes
  // before "a" (97). True is below False because it counts as -1. 64-bit values compare by their
  // real size: cast to signed, UINT64_MAX would equal -1.
  struct Case { Variant a, b; int expect; } cases[] = {
      {Variant(1), Variant(2), -1},
      {Variant(UINT64_MAX), Variant(int64_t(-1)), 1},
      {Variant(UINT64_MAX), Variant(UINT64_MAX - 1), 1},
      {Variant(int64_t(INT64_MAX)), Variant(UINT64_MAX), -1},
      {Variant(2), Variant(1.5), 1},
      {Variant::FromCurrency(15000), Variant(1.5), 0},
      {Variant::FromCurrency(15000), Variant(2), -1},
      {Variant("10"), Variant(9), 1},          // text read as a number
      {Variant("abc"), Variant("abd"), -1},
      {Variant("B"), Variant("a"), -1},        // code-unit order
      {Variant(u"x"), Variant("x"), 0},
      {Variant(), Variant(), 0},
      {Variant(), Variant(0), 0},
      {Variant(), Variant(""), 0},
      {Variant::Null(), Variant(), -1},
      {Variant::Null(), Variant::Null(), 0},
      {Variant(5), Variant::Null(), 1},
      {Variant(StrToBcd("1.50")), Variant(1.5), 0},
      {Variant(StrToBcd("2")), Variant("10"), -1},
      {Variant(TDateTime(1)), Variant("31-12-1899"), 0},
      {Variant(true), Variant(false), -1},
      {Variant("true"), Variant(true), 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(VarCompare(cases[i].a, cases[i].b), cases[i].expect) << "case " << i;
    EXPECT_EQ(VarCompare(cases[i].b, cases[i].a), -cases[i].expect) << "case " << i << " reversed";
  }
  // NaN has no place in an order, so the answer is only that the values differ. Null against a
  // number gets the same answer here, although VarCompare puts Null below it.
  EXPECT_EQ(VarCompareValue(Variant(std::nan("")), Variant(1.0)), TVarCompareResult::vrNotEqual);
  EXPECT_EQ(VarCompareValue(Variant::Null(), Variant(1)), TVarCompareResult::vrNotEqual);
  EXPECT_THROW(VarCompare(Variant("abc"), Variant(1)), EVariantTypeCastError);
  EXPECT_THROW(VarCompare(Variant::FromBytes(TBytes{1}), Variant(1)), EVariantInvalidOpError);
  EXPECT_TRUE(VarEquals(Variant::Null(), Variant::Null()));
  EXPECT_FALSE(VarEquals(Variant::Null(), Variant(0)));
}

// Empty text equals neither Null nor 0, so no value, empty text and zero stay apart. Character
// width and numeric type do not matter: "abc" equals u"abc" and 2 equals 2.0. Byte arrays compare
// by length and content, so {1} differs from {1, 0}.
TEST(Variant, StoreEquality) {
  EXPECT_TRUE(VarEqual(Variant("abc"), Variant(u"abc")));
  EXPECT_FALSE(VarEqual(Variant::Null(), Variant("")));
  EXPECT_TRUE(VarEqual(Variant(""), Variant(u"")));
  EXPECT_FALSE(VarEqual(Variant(""), Variant(0)));
  EXPECT_FALSE(VarEqual(Variant(0), Variant("")));
  EXPECT_TRUE(VarEqual(Variant::FromBytes(TBytes{1, 2}), Variant::FromBytes(TBytes{1, 2})));
  EXPECT_FALSE(VarEqual(Variant::FromBytes(TBytes{1, 2}), Variant::FromBytes(TBytes{1, 3})));
  EXPECT_FALSE(VarEqual(Variant::FromBytes(TBytes{1}), Variant::FromBytes(TBytes{1, 0})));
  EXPECT_TRUE(VarEqual(Variant::FromBytes(TBytes{}), Variant::FromBytes(TBytes{})));
  EXPECT_FALSE(VarEqual(Variant::FromBytes(TBytes{1}), Variant(1)));
  EXPECT_TRUE(VarEqual(Variant(2), Variant(2.0)));
}

TEST(Variant, Arithmetic) {
  // Integer results widen when they do not fit: INT32_MAX + 1 becomes varInt64, INT64_MAX + 1 a
  // double. Dividing integers gives a double, 7 / 2 = 3.5. Adding two texts joins them, as wide
  // text if one is wide; text with a number is read as a number. Currency times currency is scaled
  // back: 15000 * 15000 / 10000 = 22500, which is 2.25. A date plus a number stays a date, but the
  // difference of two dates is a double. Null makes the result Null.
  struct Case { Variant a, b; TVarOp op; TVarType type; const char* text; } cases[] = {
      {Variant(2), Variant(3), TVarOp::opAdd, varInteger, "5"},
      {Variant(INT32_MAX), Variant(1), TVarOp::opAdd, varInt64, "2147483648"},
      {Variant(INT64_MAX), Variant(1), TVarOp::opAdd, varDouble, "9.223372036854776E18"},
      {Variant(7), Variant(2), TVarOp::opDivide, varDouble, "3.5"},
      {Variant(1.5), Variant(2), TVarOp::opMultiply, varDouble, "3"},
      {Variant("ab"), Variant("cd"), TVarOp::opAdd, varString, "abcd"},
      {Variant("ab"), Variant(u"cd"), TVarOp::opAdd, varOleStr, "abcd"},
      {Variant("10"), Variant(5), TVarOp::opSubtract, varInt64, "5"},
      {Variant("2.5"), Variant(2), TVarOp::opMultiply, varDouble, "5"},
      {Variant::FromCurrency(15000), Variant(2), TVarOp::opMultiply, varCurrency, "3"},
      {Variant::FromCurrency(15000), Variant::FromCurrency(15000), TVarOp::opMultiply, varCurrency, "2.25"},
      {Variant::FromCurrency(15000), Variant(1), TVarOp::opAdd, varCurrency, "2.5"},
      {Variant(TDateTime(10)), Variant(1.5), TVarOp::opAdd, varDate, "11.5"},
      {Variant(TDateTime(10)), Variant(TDateTime(4)), TVarOp::opSubtract, varDouble, "6"},
      {Variant(StrToBcd("0.1")), Variant(StrToBcd("0.2")), TVarOp::opAdd, VarFMTBcd(), "0.3"},
      {Variant(StrToBcd("1")), Variant(3), TVarOp::opDivide, VarFMTBcd(), nullptr},
      {Variant(5), Variant::Null(), TVarOp::opAdd, varNull, ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Variant r = VarBinaryOp(cases[i].a, cases[i].b, cases[i].op);
    EXPECT_EQ(r.VarType(), cases[i].type) << "case " << i;
    // A row without text checks only the type. The decimal 1 / 3 has no finite form, so only its
    // first digits are checked, after the loop.
    if (!cases[i].text) continue;
    if (cases[i].type == varDate) EXPECT_EQ(FloatToStr(r.AsDouble()), cases[i].text) << "case " << i;
    else EXPECT_EQ(VarToStr(r), cases[i].text) << "case " << i;
  }
  EXPECT_EQ(VarToStr(VarDiv(Variant(StrToBcd("1")), Variant(3))).substr(0, 6), "0.3333");
  EXPECT_THROW(VarAdd(Variant("x"), Variant(1)), EVariantTypeCastError);
  EXPECT_THROW(VarAdd(Variant::FromBytes(TBytes{1}), Variant(1)), EVariantInvalidOpError);
  // Both operands are integers, but the division is done in floating point, so a zero divisor
  // gives infinity and no exception.
  EXPECT_TRUE(std::isinf(VarDiv(Variant(1), Variant(0)).AsDouble()));
  EXPECT_EQ(VarNeg(Variant(5)).AsInteger(), -5);
  EXPECT_EQ(VarNeg(Variant(INT64_MIN)).VarType(), varDouble);
  EXPECT_EQ(VarToStr(VarNeg(Variant(StrToBcd("1.5")))), "-1.5");
}

TEST(Variant, CustomTypeRegistry) {
  // A minimal custom type: payload is a heap int, ordered by value.
  class TIntBox final : public TCustomVariantType {
  public:
    const char* Name() const override { return "IntBox"; }
    // Frees the payload, then resets the Variant to varEmpty, so that it neither points to freed
    // memory nor is cleared again through this type.
    void Clear(Variant& v) const override {
      delete static_cast<int*>(v.CustomData());
      v.SetCustom(varEmpty, nullptr);
    }
    // Releases the target's old value first. The copy gets an int of its own: Clear deletes the
    // payload, so two Variants sharing one would free it twice.
    void Copy(Variant& d, const Variant& s, bool) const override {
      d.Clear();
      d.SetCustom(VarType(), new int(*static_cast<int*>(s.CustomData())));
    }
    void Compare(const Variant& l, const Variant& r, TVarCompareResult& rel) const override {
      const int a = *static_cast<int*>(l.CustomData()), b = *static_cast<int*>(r.CustomData());
      rel = a < b ? TVarCompareResult::vrLessThan : a > b ? TVarCompareResult::vrGreaterThan : TVarCompareResult::vrEqual;
    }
  };
  TVarType code;
  {
    // Constructing the object registers it, and destroying it ends the registration. It must be
    // declared before the Variants that use it: locals are destroyed in reverse order, and their
    // payloads are freed through its Clear.
    TIntBox box;
    code = box.VarType();
    EXPECT_GT(code, VarFMTBcd());
    EXPECT_EQ(FindCustomVariantType(code), &box);
    Variant a, b;
    a.SetCustom(code, new int(1));
    b.SetCustom(code, new int(2));
    EXPECT_EQ(VarCompare(a, b), -1);
    Variant c = b;  // its own payload
    b.Clear();
    EXPECT_EQ(*static_cast<int*>(c.CustomData()), 2);
    EXPECT_EQ(VarTypeAsText(code), "IntBox");
    EXPECT_THROW(c.AsAnsiString(), EVariantTypeCastError);  // no casts defined
    EXPECT_THROW(VarAdd(c, Variant(1)), EVariantInvalidOpError);
    // Inside a Variant array.
    Variant arr = VarArrayOf({c, Variant(3)});
    Variant arr2 = arr;
    EXPECT_EQ(VarArrayGet(arr2, {0}).VarType(), code);
    EXPECT_EQ(VarCompare(VarArrayGet(arr2, {0}), c), 0);
  }
  EXPECT_EQ(FindCustomVariantType(code), nullptr);
  TIntBox again;  // the freed code is reused
  // A code belongs to a type only while the type object lives. One saved from a destroyed type can
  // later stand for another, so Variants must not outlast their type.
  EXPECT_EQ(again.VarType(), code);
}

TEST(Variant, SharedObjectHelpers) {
  int alive = 0;
  auto* obj = new TTestShared(&alive);
  Variant v = SharedObjectToVariant(obj);
  // The pointer is borrowed: no reference is added, or the object would still be alive after
  // v.Clear below.
  EXPECT_EQ(SharedObjectFromVariant(v), obj);
  EXPECT_EQ(SharedObjectFromVariant(Variant()), nullptr);
  EXPECT_EQ(SharedObjectFromVariant(Variant::Null()), nullptr);
  // A null pointer becomes Empty, and Empty and Null both read back as a null pointer, while a
  // number is refused.
  EXPECT_TRUE(SharedObjectToVariant(nullptr).IsEmpty());
  try {
    SharedObjectFromVariant(Variant(1));
    FAIL();
  } catch (const EVariantError& e) {
    EXPECT_STREQ(e.what(), "Invalid SharedObject");
  }
  obj->Release();
  EXPECT_EQ(alive, 1);
  v.Clear();
  EXPECT_EQ(alive, 0);
  // A decimal too large for a single overflows instead of being cast.
  EXPECT_THROW(Variant(StrToBcd("1e60")).AsSingle(), EVariantOverflowError);
  // 1e60 is far above the largest single, about 3.4e38, and both ways of asking must report the
  // same error.
  EXPECT_THROW(Variant(StrToBcd("1e60")).AsType(varSingle), EVariantOverflowError);
}
