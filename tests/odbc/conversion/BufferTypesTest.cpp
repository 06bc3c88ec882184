// The application buffer layouts and the table of converter pairs that the
// driver registers in the process-wide converter registry.
#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <set>
#include <string>

#include "odbc/conversion/ODBC_BufferTypes.h"
#include "odbc/conversion/ODBC_ConvBit.h"
#include "odbc/conversion/ODBC_ConvDateTime.h"
#include "odbc/conversion/ODBC_ConvInterval.h"
#include "odbc/conversion/ODBC_ConvNumeric.h"
#include "odbc/conversion/ODBC_WideChar4.h"

namespace ombrix {
namespace {

// Pins down the memory layout of the ODBC buffer structures, then the table of converter pairs,
// then what registering that table leaves in a converter manager. PairMap() indexes the table by
// source and destination code, so the tests can check single entries as well as totals. The
// registration tests each fill a local TConverterManager, once with the whole table and once
// through the OnlyDateText filter, and look pairs up again by their codes.
TEST(BufferTypes, LayoutsMatchTheODBCStructures) {
  EXPECT_EQ(offsetof(TSQLDateStruct, month), 2u);
  EXPECT_EQ(offsetof(TSQLDateStruct, day), 4u);
  EXPECT_EQ(offsetof(TSQLTimeStruct, second), 4u);
  EXPECT_EQ(offsetof(TSQLNumericStruct, sign), 2u);
  EXPECT_EQ(offsetof(TSQLNumericStruct, val), 3u);
  EXPECT_EQ(offsetof(TSQLGuid, Data4), 8u);
  EXPECT_EQ(offsetof(TSQLIntervalStruct, interval_sign), 4u);
  TSQLIntervalStruct iv{};
  auto base = reinterpret_cast<const uint8_t*>(&iv);
  // The union starts at offset 8, after the type and the padded sign. Day, hour, minute and second
  // take four bytes each, so fraction lies at 8 + 16 = 24; month follows year at 8 + 4 = 12.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&iv.intval.day_second.fraction) - base, 24);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&iv.intval.year_month.month) - base, 12);
  EXPECT_EQ(IntervalKindOf(dtODBCIntervalYear), TSQLInterval::SQL_IS_YEAR);
  EXPECT_EQ(IntervalKindOf(dtODBCIntervalMinuteToSecond), TSQLInterval::SQL_IS_MINUTE_TO_SECOND);
  // A type that is no interval gets the dummy kind instead of an error.
  EXPECT_EQ(IntervalKindOf(dtODBCBit), TSQLInterval::SQL_IS_DUMMY);
}

struct TKey {
  uint16_t S, D;
  // Orders by source, then destination, so (14, 156) and (156, 14) stay separate keys.
  bool operator<(const TKey& o) const { return S != o.S ? S < o.S : D < o.D; }
};

// Keeps pointers into the table, not copies. A repeated key overwrites the earlier entry, so
// duplicates show up as a map smaller than the table.
std::map<TKey, const TODBCConverterPair*> PairMap() {
  std::map<TKey, const TODBCConverterPair*> m;
  for (const auto& p : ODBCConverterPairs()) m[{p.Source, p.Dest}] = &p;
  return m;
}

TEST(BufferTypes, PairTableHas932DistinctPairsOutsideTheCoreCodes) {
  const auto& pairs = ODBCConverterPairs();
  EXPECT_EQ(pairs.size(), 932u);
  EXPECT_EQ(PairMap().size(), 932u) << "duplicate keys";
  int size0 = 0;
  for (const auto& p : pairs) {
    // At least one side must be 100 or above: (14, 156) passes, while a pair such as (1, 3) would
    // fail.
    EXPECT_FALSE(p.Source < 100 && p.Dest < 100) << p.Source << "," << p.Dest;
    EXPECT_TRUE(p.Forward && p.Reverse);
    size0 += p.Size0;
  }
  // The sum is 8 for two numeric structures with two BCD types in both directions, 24 for six
  // single-field intervals likewise, and 2 for bit to BCD.
  EXPECT_EQ(size0, 34);
}

TEST(BufferTypes, PairTableEdgeCases) {
  auto m = PairMap();
  auto has = [&](uint16_t s, uint16_t d) { return m.count({s, d}) == 1; };
  // Throws on a missing key, hence the has() assertions before some lookups.
  auto at = [&](uint16_t s, uint16_t d) { return m.at({s, d}); };
  // The bit buffer's unmirrored pairs.
  ASSERT_TRUE(has(14, 156));
  // Reverse holds the way back from 156 to 14, although the table has no (156, 14) entry of its
  // own.
  EXPECT_EQ(at(14, 156)->Reverse, &TODBCBitConverters::ODBCBitToUInt64);
  EXPECT_FALSE(has(156, 14));
  ASSERT_TRUE(has(31, 156));
  EXPECT_EQ(at(31, 156)->Reverse, &TODBCBitConverters::ODBCBitToBlob);
  EXPECT_FALSE(has(156, 31));
  // Numeric structures among themselves, equal codes included.
  for (uint16_t a : {153, 154})
    for (uint16_t b : {153, 154}) {
      ASSERT_TRUE(has(a, b));
      EXPECT_EQ(at(a, b)->Forward, &TODBCNumericConverters::ODBCNumericToODBCNumeric);
    }
  // No interval pair of equal codes; intervals among themselves share one routine.
  for (uint16_t k = 160; k <= 172; ++k) EXPECT_FALSE(has(k, k));
  EXPECT_EQ(at(160, 172)->Forward, &TODBCIntervalConverters::ODBCIntervalToODBCInterval);
  // Currency uses the Float converters next to numeric structures and bits,
  // its own next to 4-byte characters.
  EXPECT_EQ(at(153, 18)->Forward, at(153, 16)->Forward);
  EXPECT_EQ(at(18, 156)->Forward, &TODBCBitConverters::FloatToODBCBit);
  EXPECT_EQ(at(180, 18)->Forward, &TODBCUCS4Converters::ODBCUCS4StringToCurrency);
  EXPECT_EQ(at(18, 180)->Forward, &TODBCUCS4Converters::CurrencyToODBCUCS4String);
  // Only the single-field intervals have numeric partners.
  EXPECT_TRUE(has(165, 153));
  EXPECT_TRUE(has(165, 26));
  EXPECT_FALSE(has(166, 153));
  EXPECT_FALSE(has(166, 9));
  // No date structure to time pair.
  EXPECT_FALSE(has(151, 22));
  // Size0 exactly on the BCD pairs of numerics, single-field intervals and (bit -> BCD).
  EXPECT_TRUE(at(153, 19)->Size0);
  EXPECT_TRUE(at(20, 160)->Size0);
  EXPECT_TRUE(at(156, 20)->Size0);
  EXPECT_FALSE(at(20, 156)->Size0);
  EXPECT_FALSE(at(153, 16)->Size0);
  EXPECT_EQ(at(151, 1)->Forward, &TODBCDateTimeConverters::ODBCDateToAStr);
  EXPECT_EQ(at(1, 151)->Forward, &TODBCDateTimeConverters::AStrToODBCDate);
}

// Both directions are named because the table lists each as its own entry; the filter therefore
// passes two.
bool OnlyDateText(const TODBCConverterPair& p) {
  return (p.Source == dtODBCDate && p.Dest == dtAStr) || (p.Source == dtAStr && p.Dest == dtODBCDate);
}

TEST(BufferTypes, RegistrationJoinsTheCorePairsWithoutCollision) {
  TConverterManager manager;
  EXPECT_EQ(ODBCConverterManagerClass().RegisterConverters(manager), 932);
  TOnDemandConverter* bcd = manager.DetectOnDemandConverter(153, 19);
  ASSERT_NE(bcd, nullptr);
  // The table's Size0 flag becomes the converter's length routine; a pair without the flag, such
  // as (151, 1), has none.
  EXPECT_EQ(bcd->CalcLength, &TSizeConverters::Size0);
  EXPECT_EQ(manager.DetectOnDemandConverter(151, 1)->CalcLength, nullptr);
  // The reverse routine of (14, 156) does not make the opposite direction detectable.
  EXPECT_EQ(manager.DetectOnDemandConverter(156, 14), nullptr);
}

TEST(BufferTypes, AFilterRegistersPartOfTheTable) {
  TConverterManager manager;
  EXPECT_EQ(ODBCConverterManagerClass().RegisterConverters(manager, &OnlyDateText), 2);
  TOnDemandConverter* c = manager.DetectOnDemandConverter(151, 1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Converter, &TODBCDateTimeConverters::ODBCDateToAStr);
  EXPECT_EQ(c->ReverseConverter, &TODBCDateTimeConverters::AStrToODBCDate);
  ASSERT_NE(manager.DetectOnDemandConverter(1, 151), nullptr);
  EXPECT_EQ(manager.DetectOnDemandConverter(1, 151)->Converter, &TODBCDateTimeConverters::AStrToODBCDate);
  // The filter lets no other date pair through, so this lookup finds nothing.
  EXPECT_EQ(manager.DetectOnDemandConverter(151, 3), nullptr);
  // Registering twice is the registry's duplicate error.
  EXPECT_THROW(ODBCConverterManagerClass().RegisterConverters(manager, &OnlyDateText), Exception);
}

}  // namespace
}  // namespace ombrix
