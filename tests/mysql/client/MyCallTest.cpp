/*
 * Checks the MySQL call helpers with tables of literal inputs and expected results, so no server
 * takes part. Charset lookups and version parsing are also given unknown, empty or malformed text,
 * which has to produce a fallback value and not an error. The column tests first have a field
 * record filled and then question it through the flag predicates, so they cover the filling and
 * the reading together. The date test turns day numbers into calendar fields.
 */
#include <gtest/gtest.h>

#include "mysql/client/MyCall.h"

namespace ombrix {
namespace {

// A lookup that finds nothing gives id 0, an empty name or width 1, so a caller can go on with one
// byte per character. Capitals matter for the id: "UTF8" gives 0.
TEST(MyCall, CharsetTable) {
  EXPECT_EQ(GetCharsetId("utf8mb4"), 45);
  EXPECT_EQ(GetCharsetId("UTF8"), 0);
  EXPECT_EQ(GetCharsetId(""), 0);
  EXPECT_EQ(GetCharsetId("latin1"), 8);
  EXPECT_EQ(GetCharsetWidth(""), 1);
  EXPECT_EQ(GetCharsetWidth("sjis"), 2);
  EXPECT_EQ(GetCharsetWidth("nonesuch"), 1);
  EXPECT_EQ(GetCharsetWidth("utf8"), 3);
  EXPECT_EQ(GetCharsetName(97), "eucjpms");
  EXPECT_EQ(GetCharsetName(2), "");
  EXPECT_EQ(GetCharsetName(0), "");
  EXPECT_EQ(GetCharsetName(63), "binary");
}

TEST(MyCall, NumericFieldsAndFlags) {
  struct Case {
    TMySqlFieldType Type;
    uint32_t Length;
    bool Numeric;
  };
  // A timestamp counts as a number by its length: 14 or 8 are bare digits, while 19 is the form
  // with separators, as in 2024-02-29 13:45:30.
  const Case cases[] = {
      {myct::Timestamp, 19, false}, {myct::Timestamp, 14, true},
      {myct::Timestamp, 8, true},   {myct::Year, 4, true},
      {myct::NewDecimal, 10, false}, {myct::Null, 0, true},
      {myct::Long, 11, true},       {myct::Int24, 9, true},
      {10 /* DATE */, 10, false},        {253 /* VAR_STRING */, 20, false},
  };
  for (const auto& c : cases) {
    TMySqlFieldInfo fi;
    // The flags passed in hold NOT_NULL_FLAG alone, so a NUM_FLAG found afterwards was added while
    // the record was filled.
    MySQLFieldInfo(fi, "c", "c", "t", "t", "d", "", c.Length, 0, 0, NOT_NULL_FLAG, 8, c.Type);
    EXPECT_EQ(IsNumField(fi), c.Numeric) << int(c.Type) << "/" << c.Length;
    EXPECT_EQ((fi.Flags & NUM_FLAG) != 0, c.Numeric);
    EXPECT_TRUE(IsNotNull(fi));
  }
  TMySqlFieldInfo fi;
  fi.Flags = PRI_KEY_FLAG | UNSIGNED_FLAG | BINARY_FLAG | AUTO_INCREMENT_FLAG;
  EXPECT_TRUE(IsPrimaryKey(fi));
  EXPECT_TRUE(IsUnsigned(fi));
  EXPECT_TRUE(IsBinary(fi));
  EXPECT_TRUE(IsAutoIncrement(fi));
  EXPECT_FALSE(IsUniqueKey(fi));
  EXPECT_FALSE(IsMultipleKey(fi));
  EXPECT_FALSE(IsZeroFill(fi));
  EXPECT_FALSE(IsNotNull(fi));
}

TEST(MyCall, DecodeVersion) {
  struct Case {
    const char* Text;
    int Major, Minor, Release;
    bool MariaDB;
  };
  const Case cases[] = {
      {"8.0.33", 8, 0, 33, false},
      {"5.7.44-log", 5, 7, 44, false},
      {"5.5.5-10.6.12-MariaDB", 10, 6, 12, true},
      {"5.5.5-10.11.6-MariaDB-0+deb12u1", 10, 11, 6, true},
      {"5.5.5-", 5, 5, 5, false},  // no digit after the prefix: kept
      {"8.0", 8, 0, 0, false},
      {"8", 8, 0, 0, false},
      {"8.", 8, 0, 0, false},
      {"", 0, 0, 0, false},
      {"garbage", 0, 0, 0, false},
      {"99999999999.1.2", 0x7FFFFFFF, 1, 2, false},
  };
  for (const auto& c : cases) {
    // The outputs start with values no row expects, so one that DecodeVersion leaves unwritten
    // shows up.
    int32_t ma = -1, mi = -1, re = -1;
    bool m = true;
    ASSERT_NO_THROW(DecodeVersion(c.Text, ma, mi, re, m)) << c.Text;
    EXPECT_EQ(ma, c.Major) << c.Text;
    EXPECT_EQ(mi, c.Minor) << c.Text;
    EXPECT_EQ(re, c.Release) << c.Text;
    EXPECT_EQ(m, c.MariaDB) << c.Text;
  }
}

TEST(MyCall, DateTimeToMysqlTime) {
  // 2024-02-29 13:45:30.250 is day 45351 from 1899-12-30.
  MYSQL_TIME t = DateTimeToMYSQL_TIME(45351 + (13 * 3600 + 45 * 60 + 30.25) / 86400.0);
  EXPECT_EQ(t.year, 2024u);
  EXPECT_EQ(t.month, 2u);
  EXPECT_EQ(t.day, 29u);
  EXPECT_EQ(t.hour, 13u);
  EXPECT_EQ(t.minute, 45u);
  EXPECT_EQ(t.second, 30u);
  EXPECT_EQ(t.second_part, 250000u);
  EXPECT_EQ(t.time_type, 1);
  EXPECT_EQ(t.neg, 0);
  // Day 0 is 1899-12-30, so day 2 is 1900-01-01.
  MYSQL_TIME z = DateTimeToMYSQL_TIME(0);
  EXPECT_EQ(z.year, 1899u);
  EXPECT_EQ(z.month, 12u);
  EXPECT_EQ(z.day, 30u);
  MYSQL_TIME e = DateTimeToMYSQL_TIME(2);  // 1900-01-01
  EXPECT_EQ(e.year, 1900u);
  EXPECT_EQ(e.month, 1u);
  EXPECT_EQ(e.day, 1u);
}

}  // namespace
}  // namespace ombrix
