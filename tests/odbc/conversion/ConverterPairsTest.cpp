// The driver's converter registration as a whole: all 932 pairs of the table register
// beside the core's own, with the edge cases of the table, and values reach
// the application's buffers through the registry.
#include <gtest/gtest.h>

#include <cstring>

#include "odbc/conversion/ConvTestSupport.h"
#include "odbc/conversion/ODBC_BufferTypes.h"
#include "odbc/conversion/ODBC_ConvBit.h"
#include "odbc/conversion/ODBC_ConvInterval.h"
#include "odbc/conversion/ODBC_ConvNumeric.h"
#include "runtime/MemData.h"

namespace ombrix {
namespace {

using CS = TConvertStatus;

TEST(ConverterPairs, All932PairsRegisterWithTheirEdgeCases) {
  TConverterManager manager;
  EXPECT_EQ(ODBCConverterManagerClass().RegisterConverters(manager), 932);

  int size0 = 0;
  for (const TODBCConverterPair& p : ODBCConverterPairs()) {
    const TOnDemandConverter* e = manager.DetectOnDemandConverter(p.Source, p.Dest);
    ASSERT_NE(e, nullptr) << p.Source << "," << p.Dest;
    EXPECT_EQ(e->Converter, p.Forward) << p.Source << "," << p.Dest;
    EXPECT_EQ(e->ReverseConverter, p.Reverse) << p.Source << "," << p.Dest;
    if (e->CalcLength == &TSizeConverters::Size0) {
      ++size0;
      EXPECT_EQ(e->CalcScale, &TSizeConverters::Size0);
    } else {
      EXPECT_EQ(e->CalcLength, nullptr);
      EXPECT_EQ(e->CalcScale, nullptr);
    }
  }
  EXPECT_EQ(size0, 34);

  // (14, 156) carries the bit-to-UInt64 routine in reverse; (156, 14) is
  // not registered.
  const TOnDemandConverter* u64 = manager.DetectOnDemandConverter(dtUInt64, dtODBCBit);
  ASSERT_NE(u64, nullptr);
  EXPECT_EQ(u64->Converter, &TODBCBitConverters::UInt64ToODBCBit);
  EXPECT_EQ(u64->ReverseConverter, &TODBCBitConverters::ODBCBitToUInt64);
  EXPECT_EQ(manager.DetectOnDemandConverter(dtODBCBit, dtUInt64), nullptr);
  EXPECT_EQ(manager.DetectOnDemandConverter(dtODBCBit, dtBlob), nullptr);
  ASSERT_NE(manager.DetectOnDemandConverter(dtBlob, dtODBCBit), nullptr);
  EXPECT_EQ(manager.DetectOnDemandConverter(dtBlob, dtODBCBit)->ReverseConverter, &TODBCBitConverters::ODBCBitToBlob);
  // The numeric structures among themselves, equal codes included.
  for (uint16_t a : {dtODBCNumeric, dtODBCDecimal})
    for (uint16_t b : {dtODBCNumeric, dtODBCDecimal}) {
      const TOnDemandConverter* e = manager.DetectOnDemandConverter(a, b);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->Converter, &TODBCNumericConverters::ODBCNumericToODBCNumeric);
    }
  // No interval pair of equal codes; only single fields meet numbers.
  for (uint16_t k = dtODBCIntervalYear; k <= dtODBCIntervalMinuteToSecond; ++k)
    EXPECT_EQ(manager.DetectOnDemandConverter(k, k), nullptr);
  EXPECT_NE(manager.DetectOnDemandConverter(dtODBCIntervalSecond, dtODBCNumeric), nullptr);
  EXPECT_EQ(manager.DetectOnDemandConverter(dtODBCIntervalYearToMonth, dtODBCNumeric), nullptr);
  // Currency uses the Float routines next to numeric structures.
  EXPECT_EQ(manager.DetectOnDemandConverter(dtODBCNumeric, dtCurrency)->Converter,
            &TODBCNumericConverters::ODBCNumericToFloat);
  EXPECT_EQ(manager.DetectOnDemandConverter(dtODBCDate, dtTime), nullptr);
}

// A DECIMAL value (kept as a numeric structure) fetched as text, and the
// application's numeric and bit buffers as parameters, through the
// registry's entries.
TEST(ConverterPairs, ValuesMoveThroughTheRegistry) {
  TConverterManager registry;
  ODBCConverterManagerClass().RegisterConverters(registry);
  TConverterManager* manager = &registry;

  const TSQLNumericStruct dec = convtest::Num("123456", 3, 0);  // -123.456
  const TOnDemandConverter* text = manager->DetectOnDemandConverter(dtODBCDecimal, dtAStr);
  ASSERT_NE(text, nullptr);
  convtest::TGuarded buf(9);
  TConvertInfo i = convtest::Info(&dec, buf.Data(), true, 8);
  EXPECT_EQ(text->Converter(i), CS::csSuccess);
  EXPECT_EQ(buf.Text(), "-123.456");
  EXPECT_TRUE(buf.GuardIntact());

  // A Python Decimal bound as SQL_C_NUMERIC for a DECIMAL(10,2) column:
  // the reverse routine of (154, 153) rescales it.
  const TOnDemandConverter* num = manager->DetectOnDemandConverter(dtODBCDecimal, dtODBCNumeric);
  ASSERT_NE(num, nullptr);
  TSQLNumericStruct stored{};
  TConvertInfo r = convtest::Info(&dec, &stored, true, 10, 2);
  EXPECT_EQ(num->ReverseConverter(r), CS::csFractionTruncated);
  EXPECT_EQ(convtest::Magnitude(stored), "12345");
  EXPECT_EQ(stored.scale, 2);

  // A Python bool bound as SQL_C_BIT for a TINYINT column.
  const TOnDemandConverter* bit = manager->DetectOnDemandConverter(dtInt8, dtODBCBit);
  ASSERT_NE(bit, nullptr);
  const uint8_t one = 1;
  int8_t tiny = 0;
  TConvertInfo b = convtest::Info(&one, &tiny, true);
  EXPECT_EQ(bit->ReverseConverter(b), CS::csSuccess);
  EXPECT_EQ(tiny, 1);
}

}  // namespace
}  // namespace ombrix

namespace ombrix {
namespace {

// Text of any shape never makes the numeric or interval readers fail other
// than with their status: pieces of valid literals mixed with noise, cut at
// every length.
TEST(ConverterPairs, ArbitraryTextGivesAStatusNeverAFault) {
  const char* pieces[] = {"{", "}", "INTERVAL", "'", "-", "+", "1", "23", ":", ".", ",", " ", "DAY", "TO",
                          "SECOND", "(", ")", "(2,", "\"", "[", "9999999999", "e", "0", "\t", "x"};
  uint32_t seed = 12345;
  auto next = [&]() {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int n = static_cast<int>(next() % 10);
    for (int k = 0; k < n; ++k) text += pieces[next() % (sizeof pieces / sizeof pieces[0])];
    const int kind = static_cast<int>(next() % 15);
    TSQLIntervalStruct iv{};
    const CS st = TODBCIntervalConverters::TextToInterval(text, iv, kind);
    EXPECT_TRUE(st == CS::csSuccess || st == CS::csInvalidIntervalValue) << text;
    if (st == CS::csSuccess) {
      // What was read writes back to text that reads the same.
      AnsiString back;
      EXPECT_EQ(TODBCIntervalConverters::IntervalToText(&iv, kind, back, 200), CS::csSuccess);
      TSQLIntervalStruct again{};
      EXPECT_EQ(TODBCIntervalConverters::TextToInterval(back, again, kind), CS::csSuccess) << text << " -> " << back;
      EXPECT_EQ(std::memcmp(&iv, &again, sizeof iv), 0) << text << " -> " << back;
    }
    TSQLNumericStruct num{};
    const CS ns = TODBCNumericConverters::InternalStrToNumeric(text, num, static_cast<int32_t>(next() % 40),
                                                               static_cast<int32_t>(next() % 6));
    EXPECT_LE(static_cast<int>(ns), static_cast<int>(CS::csInvalidNumericValue));
  }
}

// String-heap destinations get a buffer of their own holding the text.
TEST(ConverterPairs, StringHeapDestinations) {
  TStringHeap heap;
  void* slot = nullptr;
  const TSQLNumericStruct n = convtest::Num("5", 1, 0);
  TConvertInfo i = convtest::Info(&n, &slot, false, 100);
  i.StringHeap = &heap;
  EXPECT_EQ(TODBCNumericConverters::ODBCNumericToExtAStr(i), CS::csSuccess);
  ASSERT_NE(slot, nullptr);
  EXPECT_STREQ(static_cast<const char*>(slot), "-0.5");
  const TSQLIntervalStruct iv = [] {
    TSQLIntervalStruct s{};
    s.intval.day_second.hour = 2;
    return s;
  }();
  TConvertInfo j = convtest::Info(&iv, &slot, false, 100);
  j.StringHeap = &heap;
  j.SourceScale = 4;
  EXPECT_EQ(TODBCIntervalConverters::ODBCIntervalToExtWStr(j), CS::csSuccess);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(slot)), u"{INTERVAL '2' HOUR}");
  const uint8_t bit = 1;
  TConvertInfo k = convtest::Info(&bit, &slot, false, 100);
  k.StringHeap = &heap;
  EXPECT_EQ(TODBCBitConverters::ODBCBitToExtAStr(k), CS::csSuccess);
  EXPECT_STREQ(static_cast<const char*>(slot), "1");
  heap.DisposeBuf(slot);
}

}  // namespace
}  // namespace ombrix
