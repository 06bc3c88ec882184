// The bit byte (SQL_C_BIT) from and to the core's values: texts such as
// "0", "1", "2", "1.5" and "abc", numbers, decimals with fractions, blobs,
// binary values and Variants, with the status each gives and what is stored
// with and without errors ignored; destinations guarded against overruns.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "odbc/conversion/ConvTestSupport.h"
#include "odbc/conversion/ODBC_ConvBit.h"
#include "odbc/conversion/ODBC_ConvInterval.h"
#include "runtime/MemData.h"

namespace ombrix {
namespace {

using CS = TConvertStatus;
using BC = TODBCBitConverters;
using convtest::Info;
using convtest::Magnitude;
using convtest::Num;
using convtest::TGuarded;

constexpr uint8_t kUnset = 0xEE;

// Runs a conversion into the bit byte with and without errors ignored and
// checks the status and the byte (kUnset: nothing written).
void ExpectBit(TConvertProcedure routine, TConvertInfo base, CS status, uint8_t strict, uint8_t ignored) {
  for (bool ignore : {false, true}) {
    TGuarded d(1, kUnset);
    TConvertInfo i = base;
    i.Dest = d.Data();
    i.IgnoreConvertErrors = ignore;
    EXPECT_EQ(routine(i), status) << "ignore " << ignore;
    EXPECT_EQ(d.Data()[0], ignore ? ignored : strict) << "ignore " << ignore;
    EXPECT_TRUE(d.GuardIntact());
  }
}

TEST(ODBCBit, FromText) {
  struct Case {
    const char* Text;
    CS Status;
    uint8_t Strict, Ignored;
  };
  // ODBC's rules: 0 and 1 as they are; between 0 and 2 (not 1) the whole
  // part with 01S07; below 0 or from 2 on out of range (22003, nothing
  // written); text that is no number 22018.
  const Case cases[] = {
      {"0", CS::csSuccess, 0, 0},
      {"1", CS::csSuccess, 1, 1},
      {"000", CS::csSuccess, 0, 0},
      {"1.0", CS::csSuccess, 1, 1},
      {"1.5", CS::csFractionTruncated, 1, 1},
      {" 0.25 ", CS::csFractionTruncated, 0, 0},
      {"2", CS::csValueOutOfRange, kUnset, kUnset},
      {" 42 ", CS::csValueOutOfRange, kUnset, kUnset},
      {"-7", CS::csValueOutOfRange, kUnset, kUnset},
      {"-0.5", CS::csValueOutOfRange, kUnset, kUnset},
      {"3000000000", CS::csValueOutOfRange, kUnset, kUnset},
      {"abc", CS::csInvalidBooleanValue, kUnset, 0},
      {"yes", CS::csInvalidBooleanValue, kUnset, 0},
      {"true", CS::csInvalidBooleanValue, kUnset, 0},
      {"", CS::csInvalidBooleanValue, kUnset, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    const std::string a = c.Text;
    TConvertInfo i = Info(a.data(), nullptr, false);
    i.SourceLen = static_cast<int32_t>(a.size());
    ExpectBit(&BC::AStrToODBCBit, i, c.Status, c.Strict, c.Ignored);
    const std::u16string w = Utf8ToWide(a);
    TConvertInfo j = Info(w.data(), nullptr, false);
    j.SourceLen = static_cast<int32_t>(w.size());
    ExpectBit(&BC::WStrToODBCBit, j, c.Status, c.Strict, c.Ignored);
    const void* slot = a.c_str();
    TConvertInfo k = Info(&slot, nullptr, false);
    k.SourceLen = static_cast<int32_t>(a.size());
    ExpectBit(&BC::ExtAStrToODBCBit, k, c.Status, c.Strict, c.Ignored);
  }
}

TEST(ODBCBit, FromNumbers) {
  // Out of range (below 0, from 2 on): nothing written, whatever the flag.
  const int64_t minus5 = -5, one = 1;
  ExpectBit(&BC::Int64ToODBCBit, Info(&minus5, nullptr, false), CS::csValueOutOfRange, kUnset, kUnset);
  ExpectBit(&BC::Int64ToODBCBit, Info(&one, nullptr, false), CS::csSuccess, 1, 1);
  const uint64_t zero = 0, two64 = 2;
  ExpectBit(&BC::UInt64ToODBCBit, Info(&zero, nullptr, false), CS::csSuccess, 0, 0);
  ExpectBit(&BC::UInt64ToODBCBit, Info(&two64, nullptr, false), CS::csValueOutOfRange, kUnset, kUnset);
  const int8_t i8 = -1;
  ExpectBit(&BC::Int8ToODBCBit, Info(&i8, nullptr, false), CS::csValueOutOfRange, kUnset, kUnset);
  const uint16_t b = 0xFFFF;  // the core's true
  ExpectBit(&BC::BoolToODBCBit, Info(&b, nullptr, false), CS::csSuccess, 1, 1);
  const double quarter = 0.25, oneHalf = 1.5, nan = std::nan(""), negZero = -0.0, big = 1e308;
  ExpectBit(&BC::FloatToODBCBit, Info(&quarter, nullptr, false), CS::csFractionTruncated, 0, 0);
  ExpectBit(&BC::FloatToODBCBit, Info(&oneHalf, nullptr, false), CS::csFractionTruncated, 1, 1);
  ExpectBit(&BC::FloatToODBCBit, Info(&nan, nullptr, false), CS::csValueOutOfRange, kUnset, kUnset);
  ExpectBit(&BC::FloatToODBCBit, Info(&negZero, nullptr, false), CS::csSuccess, 0, 0);
  ExpectBit(&BC::FloatToODBCBit, Info(&big, nullptr, false), CS::csValueOutOfRange, kUnset, kUnset);
  const float single = 0.0f;
  ExpectBit(&BC::SingleToODBCBit, Info(&single, nullptr, false), CS::csSuccess, 0, 0);
  uint8_t ext[10];
  NXBitConverter::ExtendedToBytes(1.0L, ext);
  ExpectBit(&BC::ExtendedToODBCBit, Info(ext, nullptr, false), CS::csSuccess, 1, 1);
  NXBitConverter::ExtendedToBytes(3.0L, ext);
  ExpectBit(&BC::ExtendedToODBCBit, Info(ext, nullptr, false), CS::csValueOutOfRange, kUnset, kUnset);

  // BCD: units of 1/10000; a fraction is reported and cut toward zero.
  const int64_t half = 5000, bcdOneHalf = 15000, bcdOne = 10000, two = 20000;
  ExpectBit(&BC::BCDToODBCBit, Info(&half, nullptr, false), CS::csFractionTruncated, 0, 0);
  ExpectBit(&BC::BCDToODBCBit, Info(&bcdOneHalf, nullptr, false), CS::csFractionTruncated, 1, 1);
  ExpectBit(&BC::BCDToODBCBit, Info(&bcdOne, nullptr, false), CS::csSuccess, 1, 1);
  ExpectBit(&BC::BCDToODBCBit, Info(&two, nullptr, false), CS::csValueOutOfRange, kUnset, kUnset);
  const TBcd fHalf = StrToBcd("0.5"), fTwo = StrToBcd("2"), fZero = StrToBcd("0.00");
  ExpectBit(&BC::FmtBCDToODBCBit, Info(&fHalf, nullptr, false), CS::csFractionTruncated, 0, 0);
  ExpectBit(&BC::FmtBCDToODBCBit, Info(&fTwo, nullptr, false), CS::csValueOutOfRange, kUnset, kUnset);
  ExpectBit(&BC::FmtBCDToODBCBit, Info(&fZero, nullptr, false), CS::csSuccess, 0, 0);
  // A whole part far beyond 64 bits is out of range; nothing raises.
  const TBcd huge = StrToBcd("123456789012345678901234567890");
  ExpectBit(&BC::FmtBCDToODBCBit, Info(&huge, nullptr, false), CS::csValueOutOfRange, kUnset, kUnset);

  // Numeric structures: 1.5 is cut to 1, -0.5 is below 0.
  const TSQLNumericStruct n1 = Num("15", 1), n0 = Num("0", 0, 0), neg = Num("5", 1, 0);
  ExpectBit(&BC::ODBCNumericToODBCBit, Info(&n1, nullptr, false), CS::csFractionTruncated, 1, 1);
  ExpectBit(&BC::ODBCNumericToODBCBit, Info(&n0, nullptr, false), CS::csSuccess, 0, 0);
  ExpectBit(&BC::ODBCNumericToODBCBit, Info(&neg, nullptr, false), CS::csValueOutOfRange, kUnset, kUnset);
  TSQLIntervalStruct iv{};
  iv.intval.day_second.day = 3;
  TConvertInfo ii = Info(&iv, nullptr, false);
  ii.SourceScale = 3;  // DAY
  ExpectBit(&BC::ODBCIntervalToODBCBit, ii, CS::csSuccess, 1, 1);
  ii.SourceScale = 10;  // DAY TO SECOND is no single number
  ExpectBit(&BC::ODBCIntervalToODBCBit, ii, CS::csInvalidDataMapping, kUnset, 0);
}

TEST(ODBCBit, FromBinaryBlobsAndVariants) {
  // Binary data is no bit, whatever its length: 07006, nothing written.
  const uint8_t zero[1] = {0}, twoFromOne[2] = {1, 9};
  TConvertInfo i = Info(zero, nullptr, false);
  i.SourceLen = 1;
  ExpectBit(&BC::BytesToODBCBit, i, CS::csInvalidDataMapping, kUnset, kUnset);
  i = Info(twoFromOne, nullptr, false);
  i.SourceLen = 2;
  ExpectBit(&BC::BytesToODBCBit, i, CS::csInvalidDataMapping, kUnset, kUnset);
  uint8_t var[3] = {1, 0, 7};  // length 1, byte 7
  ExpectBit(&BC::VarBytesToODBCBit, Info(var, nullptr, false), CS::csInvalidDataMapping, kUnset, kUnset);

  auto blob = TSharedPtr<TBlob>::Adopt(new TBlob(false));
  TBlob* p = blob.Get();
  ExpectBit(&BC::BlobToODBCBit, Info(&p, nullptr, false), CS::csInvalidDataMapping, kUnset, kUnset);
  const uint8_t seven = 7;
  blob->Write(0, 1, &seven);
  ExpectBit(&BC::BlobToODBCBit, Info(&p, nullptr, false), CS::csInvalidDataMapping, kUnset, kUnset);
  TBlob* none = nullptr;
  ExpectBit(&BC::BlobToODBCBit, Info(&none, nullptr, false), CS::csInvalidDataMapping, kUnset, kUnset);

  struct Case {
    Variant V;
    CS Status;
    uint8_t Strict, Ignored;
  };
  const Case cases[] = {
      {Variant(256), CS::csSuccess, 0, 0},  // the low eight bits decide
      {Variant(3), CS::csSuccess, 1, 1},
      {Variant(AnsiString("12")), CS::csSuccess, 1, 1},
      {Variant(true), CS::csSuccess, 1, 1},
      {Variant(AnsiString("abc")), CS::csInvalidBooleanValue, kUnset, 0},
  };
  for (const Case& c : cases) {
    auto holder = TSharedPtr<TVariantObject>::Adopt(new TVariantObject(c.V));
    TVariantObject* h = holder.Get();
    ExpectBit(&BC::VariantToODBCBit, Info(&h, nullptr, false), c.Status, c.Strict, c.Ignored);
  }
}

TEST(ODBCBit, IntoNumbersAndText) {
  struct Case {
    uint8_t Byte;
    int16_t Bool;
    int32_t Int;
    double Float;
    int64_t BCD;
    const char* Text;
  };
  const Case cases[] = {
      {0, 0, 0, 0.0, 0, "0"},
      {1, -1, 1, 1.0, 10000, "1"},
      {2, -1, 2, 2.0, 20000, "2"},  // not reduced to 0 or 1
      {255, -1, 255, 255.0, 2550000, "255"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Byte));
    int16_t b = 7;
    TConvertInfo i = Info(&c.Byte, &b, false);
    EXPECT_EQ(BC::ODBCBitToBool(i), CS::csSuccess);
    EXPECT_EQ(b, c.Bool);
    int32_t n = 7;
    i.Dest = &n;
    EXPECT_EQ(BC::ODBCBitToInt32(i), CS::csSuccess);
    EXPECT_EQ(n, c.Int);
    double f = 7;
    i.Dest = &f;
    EXPECT_EQ(BC::ODBCBitToFloat(i), CS::csSuccess);
    EXPECT_EQ(f, c.Float);
    int64_t bcd = 7;
    i.Dest = &bcd;
    EXPECT_EQ(BC::ODBCBitToBCD(i), CS::csSuccess);
    EXPECT_EQ(bcd, c.BCD);
    uint64_t u = 7;
    i.Dest = &u;
    EXPECT_EQ(BC::ODBCBitToUInt64(i), CS::csSuccess);
    EXPECT_EQ(u, c.Byte);
    TGuarded t(8);
    i = Info(&c.Byte, t.Data(), false, 7);
    EXPECT_EQ(BC::ODBCBitToAStr(i), CS::csSuccess);
    EXPECT_EQ(t.Text(), c.Text);
    char16_t w[4] = {};
    i = Info(&c.Byte, w, false, 3);
    EXPECT_EQ(BC::ODBCBitToWStr(i), CS::csSuccess);
    EXPECT_EQ(WideToUtf8(w), c.Text);
  }
  // No room: an overflow of the number, nothing past the capacity.
  const uint8_t one = 1, big = 200;
  TGuarded t(1);
  TConvertInfo i = Info(&one, t.Data(), false, 0);
  EXPECT_EQ(BC::ODBCBitToAStr(i), CS::csValueOverflow);
  EXPECT_TRUE(t.Untouched());
  TGuarded t2(3);
  i = Info(&big, t2.Data(), true, 2);
  EXPECT_EQ(BC::ODBCBitToAStr(i), CS::csValueOverflow);
  EXPECT_EQ(t2.Text(), "20");
  EXPECT_TRUE(t2.GuardIntact());

  // Packed decimal fitted to the destination's precision.
  TBcd fmt{};
  i = Info(&big, &fmt, false, 2, 0);
  EXPECT_EQ(BC::ODBCBitToFmtBCD(i), CS::csValueOutOfRange);
  i = Info(&big, &fmt, true, 2, 0);
  EXPECT_EQ(BC::ODBCBitToFmtBCD(i), CS::csValueOutOfRange);
  EXPECT_EQ(BcdToStr(fmt), "99");
  i = Info(&big, &fmt, false, 3, 0);
  EXPECT_EQ(BC::ODBCBitToFmtBCD(i), CS::csSuccess);
  EXPECT_EQ(BcdToStr(fmt), "200");

  // Variant destination: an unsigned byte.
  auto holder = TSharedPtr<TVariantObject>::Adopt(new TVariantObject());
  TVariantObject* h = holder.Get();
  i = Info(&big, &h, false);
  EXPECT_EQ(BC::ODBCBitToVariant(i), CS::csSuccess);
  EXPECT_EQ(holder->Value.AsInteger(), 200);
}

TEST(ODBCBit, IntoBinaryBlobsAndStructures) {
  const uint8_t bit = 1;
  TGuarded b(1);
  TConvertInfo i = Info(&bit, b.Data(), false, 1);
  EXPECT_EQ(TODBCBitConverters::ODBCBitToBytes(i), CS::csSuccess);
  EXPECT_EQ(b.Data()[0], 1);
  EXPECT_EQ(i.SourceLen, 1);
  TGuarded none(0);
  i = Info(&bit, none.Data(), true, 0);
  EXPECT_EQ(TODBCBitConverters::ODBCBitToBytes(i), CS::csBinaryTruncated);
  EXPECT_TRUE(none.GuardIntact());
  TGuarded v(3);
  i = Info(&bit, v.Data(), false, 1);
  EXPECT_EQ(TODBCBitConverters::ODBCBitToVarBytes(i), CS::csSuccess);
  EXPECT_EQ(GetUnaligned<uint16_t>(v.Data()), 1);
  EXPECT_EQ(v.Data()[2], 1);
  TGuarded v0(2);
  i = Info(&bit, v0.Data(), true, 0);
  EXPECT_EQ(TODBCBitConverters::ODBCBitToVarBytes(i), CS::csBinaryTruncated);
  EXPECT_EQ(GetUnaligned<uint16_t>(v0.Data()), 0);
  EXPECT_TRUE(v0.GuardIntact());

  auto blob = TSharedPtr<TBlob>::Adopt(new TBlob(false));
  TBlob* p = blob.Get();
  i = Info(&bit, &p, false);
  EXPECT_EQ(TODBCBitConverters::ODBCBitToBlob(i), CS::csSuccess);
  EXPECT_EQ(blob->GetSize(), 1u);

  // A numeric structure holding the byte, scaled.
  TSQLNumericStruct n{};
  i = Info(&bit, &n, false, 38, 2);
  EXPECT_EQ(TODBCBitConverters::ODBCBitToODBCNumeric(i), CS::csSuccess);
  EXPECT_EQ(Magnitude(n), "100");
  EXPECT_EQ(n.scale, 2);

  // A single-field interval whose field is the byte; another kind writes
  // nothing, even with errors ignored.
  TGuarded iv(sizeof(TSQLIntervalStruct));
  i = Info(&bit, iv.Data(), true);
  i.DestScale = 2;  // MONTH
  EXPECT_EQ(TODBCBitConverters::ODBCBitToODBCInterval(i), CS::csSuccess);
  const auto s = ReadBuffer<TSQLIntervalStruct>(iv.Data());
  EXPECT_EQ(s.interval_type, 2);
  EXPECT_EQ(s.intval.year_month.month, 1u);
  EXPECT_EQ(s.intval.year_month.year, 0u);
  TGuarded iv2(sizeof(TSQLIntervalStruct));
  i = Info(&bit, iv2.Data(), true);
  i.DestScale = 7;  // YEAR TO MONTH
  EXPECT_EQ(TODBCBitConverters::ODBCBitToODBCInterval(i), CS::csInvalidDataMapping);
  EXPECT_TRUE(iv2.Untouched());
}

// A MySQL bit string as binary data: its ceil(n / 8) bytes, the most
// significant first, whatever integer holds it; read in pieces and cut to
// the room given.
TEST(BitStringBytes, MostSignificantByteFirst) {
  struct TCase {
    uint16_t Type;
    uint64_t Value;
    int32_t Bytes;
    std::string Expected;
  };
  const TCase cases[] = {
      {dtUInt64, 0x8000000000000001ull, 8, std::string("\x80\0\0\0\0\0\0\x01", 8)},
      {dtUInt64, 1, 1, "\x01"},
      {dtUInt64, 513, 2, "\x02\x01"},
      {dtUInt64, 255, 3, std::string("\0\0\xFF", 3)},
      // BIT(31) held as a signed 32-bit integer (optimised BIGINT)
      {dtInt32, 0x7FFFFFFF, 4, "\x7F\xFF\xFF\xFF"},
      {dtUInt16, 0x1234, 2, "\x12\x34"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Expected.size());
    TOnDemandConverter* conv = BitStringBytesConverter(c.Type, c.Bytes);
    ASSERT_NE(conv, nullptr);
    EXPECT_EQ(conv->SourceDataType, c.Type);
    alignas(8) uint8_t source[8] = {};
    std::memcpy(source, &c.Value, c.Type == dtUInt64 ? 8 : c.Type == dtInt32 ? 4 : 2);
    TGuarded d(8);
    TConvertInfo i = Info(source, d.Data(), true, 8);
    EXPECT_EQ(conv->Converter(i), CS::csSuccess);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.Data()), static_cast<size_t>(i.DestLen)), c.Expected);
    EXPECT_EQ(i.SourceLen, c.Bytes);
    EXPECT_TRUE(d.GuardIntact());
  }
  // In pieces: one byte, then the rest from the offset.
  const uint64_t v = 513;
  TGuarded one(1);
  TConvertInfo i = Info(&v, one.Data(), true, 1);
  EXPECT_EQ(BitStringBytesConverter(dtUInt64, 2)->Converter(i), CS::csBinaryTruncated);
  EXPECT_EQ(one.Data()[0], 0x02);
  EXPECT_TRUE(one.GuardIntact());
  TGuarded rest(4);
  i = Info(&v, rest.Data(), true, 4);
  i.SourceOffset = 1;
  EXPECT_EQ(BitStringBytesConverter(dtUInt64, 2)->Converter(i), CS::csSuccess);
  EXPECT_EQ(i.DestLen, 1);
  EXPECT_EQ(i.SourceLen, 1);
  EXPECT_EQ(rest.Data()[0], 0x01);
  // No bit string of other types or sizes.
  EXPECT_EQ(BitStringBytesConverter(dtFloat, 8), nullptr);
  EXPECT_EQ(BitStringBytesConverter(dtUInt64, 0), nullptr);
  EXPECT_EQ(BitStringBytesConverter(dtUInt64, 9), nullptr);
}

}  // namespace
}  // namespace ombrix
