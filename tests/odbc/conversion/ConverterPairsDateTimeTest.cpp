// The pairs of the converter-pair table that join the date, time and GUID
// structures and the 4-byte wide-character buffers with the core's codes
// (and with each other) all find their routines in this build, register
// without a duplicate, and convert through the registry.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "odbc/conversion/ODBC_BufferTypes.h"
#include "odbc/conversion/ODBC_FormatSettings.h"
#include "odbc/conversion/ODBC_ConvDateTime.h"
#include "odbc/conversion/ODBC_WideChar4.h"
#include "runtime/MemData.h"

namespace ombrix {
namespace {

bool IsOwnCode(uint16_t c) {
  return c == dtODBCDate || c == dtODBCTime || c == dtODBCGuid || c == dtODBCUCS4String;
}
bool IsOtherODBCCode(uint16_t c) { return c > 100 && !IsOwnCode(c); }

// The pairs of these buffers with the core's codes and with each other.
bool DateTimeAndUCS4Pair(const TODBCConverterPair& p) {
  return (IsOwnCode(p.Source) || IsOwnCode(p.Dest)) && !IsOtherODBCCode(p.Source) &&
         !IsOtherODBCCode(p.Dest);
}

TEST(DateTimeUCS4Pairs, EveryPairOfTheseBuffersHasItsRoutines) {
  size_t own = 0;
  for (const TODBCConverterPair& p : ODBCConverterPairs()) {
    if (!DateTimeAndUCS4Pair(p)) continue;
    ++own;
    EXPECT_TRUE(p.Forward && p.Reverse) << p.Source << "," << p.Dest;
  }
  // 22 date pairs, 22 time pairs, 10 + 8 GUID pairs, 64 wide-character pairs,
  // and the long texts (8-bit and wide) into dates, times and GUIDs.
  EXPECT_EQ(own, 132u);
}

TEST(DateTimeUCS4Pairs, RegisteredPairsConvertThroughTheRegistry) {
  TConverterManager manager;
  int32_t count = ODBCConverterManagerClass().RegisterConverters(manager, &DateTimeAndUCS4Pair);
  EXPECT_EQ(count, 132);

  // A date column fetched into SQL_C_TYPE_DATE, and the structure as a
  // parameter for a date column.
  const TOnDemandConverter* e = manager.DetectOnDemandConverter(dtDate, dtODBCDate);
  ASSERT_NE(e, nullptr);
  int32_t day = DateTimeToTimeStamp(EncodeDate(2024, 1, 31)).Date;
  uint8_t s[6] = {};
  TConvertInfo i;
  i.Source = &day;
  i.Dest = s;
  i.IgnoreConvertErrors = true;
  EXPECT_EQ(e->Converter(i), TConvertStatus::csSuccess);
  int32_t back = 0;
  TConvertInfo r;
  r.Source = s;
  r.Dest = &back;
  EXPECT_EQ(e->ReverseConverter(r), TConvertStatus::csSuccess);
  EXPECT_EQ(back, day);

  // A text column fetched into 4-byte characters.
  const TOnDemandConverter* w = manager.DetectOnDemandConverter(dtWStr, dtODBCUCS4String);
  ASSERT_NE(w, nullptr);
  const WideString text = u"ok";
  uint32_t buf[4] = {9, 9, 9, 9};
  TConvertInfo t;
  t.Source = text.data();
  t.SourceLen = 2;
  t.Dest = buf;
  t.DestLen = 3;
  EXPECT_EQ(w->Converter(t), TConvertStatus::csSuccess);
  EXPECT_EQ(buf[0], uint32_t('o'));
  EXPECT_EQ(buf[2], 0u);

  // No pair between the 4-byte characters and the date-time or GUID codes.
  EXPECT_EQ(manager.DetectOnDemandConverter(dtODBCUCS4String, dtDateTime), nullptr);
  EXPECT_EQ(manager.DetectOnDemandConverter(dtODBCUCS4String, dtGUID), nullptr);
  EXPECT_EQ(manager.DetectOnDemandConverter(dtODBCDate, dtTime), nullptr);
}

}  // namespace
}  // namespace ombrix
