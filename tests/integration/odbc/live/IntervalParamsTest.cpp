// Interval structures (SQL_C_INTERVAL_*) as input parameters against the
// harness's MariaDB, in process: day-to-second and year-to-month kinds into
// TIME, VARCHAR and integer columns as the conversion rules allow, negative
// intervals, fractions of seconds, and the SQLSTATEs of values that do not
// fit or kinds that cannot convert. Each case runs one prepared INSERT and
// reads the stored value back as the server's text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "integration/TestPeers.h"
#include "odbc/conversion/ODBC_BufferTypes.h"
#include "odbc/api/ODBC_Common.h"
#include "odbc/api/ODBC_Exports.h"
#include "odbc/mysql/ODBC_MySQL.h"
#include "integration/odbc/live/LiveSupport.h"

namespace ombrix {
namespace {

constexpr SQLSMALLINT kIn = 1;
// The C interval codes and the SQL types of the columns.
constexpr SQLSMALLINT cYear = 101, cMonth = 102, cDay = 103, cHour = 104, cMinute = 105, cSecond = 106,
                      cYearToMonth = 107, cDayToHour = 108, cDayToSecond = 110, cHourToMinute = 111,
                      cHourToSecond = 112, cMinuteToSecond = 113;
constexpr SQLSMALLINT sqlInteger = 4, sqlSmallint = 5, sqlVarchar = 12, sqlTime = 92, sqlChar = 1;

using test::U;

// An interval structure of a kind (1 year ... 13 minute to second), its
// fields by place: f1 year or day, f2 month or hour, f3 minute, f4 second,
// f5 fraction.
TSQLIntervalStruct Interval(int kind, bool negative, uint32_t f1, uint32_t f2 = 0, uint32_t f3 = 0,
                            uint32_t f4 = 0, uint32_t f5 = 0) {
  TSQLIntervalStruct s{};
  s.interval_type = kind;
  s.interval_sign = negative ? 1 : 0;
  const uint32_t f[5] = {f1, f2, f3, f4, f5};
  std::memcpy(reinterpret_cast<uint8_t*>(&s) + 8, f, sizeof f);
  return s;
}

struct Case {
  const char* what;
  SQLSMALLINT cType;
  TSQLIntervalStruct value;
  SQLSMALLINT sqlType;
  SQLSMALLINT digits;
  const char* column;   // tm TIME(6), vc VARCHAR(80), n INT, s SMALLINT
  SQLRETURN rc;         // of SQLExecute
  const char* state;    // "" for none
  const char* stored;   // the column's value afterwards ("NULL" when nothing was stored)
};

class IntervalParamsTest : public test::LiveOdbcTest {
protected:
  void SetUp() override {
    LiveOdbcTest::SetUp();
    if (!Ready()) return;
    // One table per test: the tests may run at once in processes of their own.
    FTable = std::string("ip_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    Run("DROP TABLE IF EXISTS " + FTable);
    Run("CREATE TABLE " + FTable + " (id INT PRIMARY KEY, tm TIME(6), vc VARCHAR(80), n INT, s SMALLINT) "
        "CHARACTER SET utf8mb4");
  }
  void TearDown() override {
    if (FEnv && FStmt && !FTable.empty()) {
      SQLFreeStmt(FStmt, 0 /* SQL_CLOSE */);
      ExecDirect("DROP TABLE IF EXISTS " + FTable);
    }
    LiveOdbcTest::TearDown();
  }

  // Inserts one row whose column c.column receives the interval, and
  // checks the outcome.
  void Check(const Case& c, int id) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Prepare("INSERT INTO " + FTable + " (id, " + c.column + ") VALUES (?, ?)"), SQL_SUCCESS) << D();
    SQLINTEGER key = id;
    SQLLEN zero = 0, size = sizeof(TSQLIntervalStruct);
    TSQLIntervalStruct value = c.value;
    ASSERT_EQ(SQLBindParameter(FStmt, 1, kIn, 4, sqlInteger, 0, 0, &key, 0, &zero), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(FStmt, 2, kIn, c.cType, c.sqlType, c.sqlType == sqlVarchar || c.sqlType == sqlChar ? 80 : 8, c.digits,
                               &value, sizeof value, &size),
              SQL_SUCCESS)
        << D();
    EXPECT_EQ(SQLExecute(FStmt), c.rc) << D();
    EXPECT_EQ(State(), c.state) << D();
    SQLFreeStmt(FStmt, 0 /* SQL_CLOSE */);
    SQLFreeStmt(FStmt, 3 /* SQL_RESET_PARAMS */);
    EXPECT_EQ(Value(std::string("SELECT ") + c.column + " FROM " + FTable + " WHERE id = " + std::to_string(id)),
              c.stored);
  }

  std::string FTable;
};

constexpr SQLRETURN kOk = SQL_SUCCESS, kInfo = SQL_SUCCESS_WITH_INFO, kError = SQL_ERROR;

TEST_F(IntervalParamsTest, DayToSecondKinds) {
  const Case cases[] = {
      // Into a TIME column: the time of day the interval stands for; the
      // fraction counts milliseconds.
      {"hour to second into TIME", cHourToSecond, Interval(12, false, 0, 12, 34, 56), sqlTime, 0, "tm", kOk, "",
       "12:34:56.000000"},
      {"hour to second with milliseconds into TIME(3)", cHourToSecond, Interval(12, false, 0, 1, 2, 3, 450),
       sqlTime, 3, "tm", kOk, "", "01:02:03.450000"},
      {"minute to second into TIME", cMinuteToSecond, Interval(13, false, 0, 0, 59, 58), sqlTime, 0, "tm", kOk, "",
       "00:59:58.000000"},
      {"hour into TIME", cHour, Interval(4, false, 0, 23), sqlTime, 0, "tm", kOk, "", "23:00:00.000000"},
      {"hour to minute into TIME", cHourToMinute, Interval(11, false, 0, 7, 8), sqlTime, 0, "tm", kOk, "",
       "07:08:00.000000"},
      // A part outside a day cannot be a time of day.
      {"25 hours into TIME", cHourToSecond, Interval(12, false, 0, 25, 0, 0), sqlTime, 0, "tm", kError, "22018",
       "NULL"},
      {"75 minutes into TIME", cMinuteToSecond, Interval(13, false, 0, 0, 75, 0), sqlTime, 0, "tm", kError,
       "22018", "NULL"},
      // A negative interval or one of whole days is no time of day either.
      {"negative hour to second into TIME", cHourToSecond, Interval(12, true, 0, 1, 2, 3), sqlTime, 0, "tm",
       kError, "22018", "NULL"},
      {"a day and two hours into TIME", cDayToSecond, Interval(10, false, 1, 2, 0, 0), sqlTime, 0, "tm", kError,
       "22018", "NULL"},
      {"zero days into TIME", cDayToSecond, Interval(10, false, 0, 2, 3, 4), sqlTime, 0, "tm", kOk, "",
       "02:03:04.000000"},
      // Into text: the interval literal.
      {"day to second into VARCHAR", cDayToSecond, Interval(10, false, 3, 4, 5, 6, 25), sqlVarchar, 0, "vc", kOk,
       "", "{INTERVAL '3 4:5:6.25' DAY TO SECOND}"},
      {"negative hour to second into VARCHAR", cHourToSecond, Interval(12, true, 0, 1, 2, 3), sqlVarchar, 0, "vc",
       kOk, "", "{INTERVAL -'1:2:3' HOUR TO SECOND}"},
      {"day to hour into CHAR", cDayToHour, Interval(8, false, 2, 23), sqlChar, 0, "vc", kOk, "",
       "{INTERVAL '2 23' DAY TO HOUR}"},
      // Into numbers: only single-field kinds, with their sign.
      {"seconds into INT", cSecond, Interval(6, false, 0, 0, 0, 90), sqlInteger, 0, "n", kOk, "", "90"},
      {"negative minutes into INT", cMinute, Interval(5, true, 0, 0, 45), sqlInteger, 0, "n", kOk, "", "-45"},
      {"days into SMALLINT", cDay, Interval(3, false, 400), sqlSmallint, 0, "s", kOk, "", "400"},
      // A fraction cut from the seconds is a warning; the whole seconds go in.
      {"seconds with a fraction into INT", cSecond, Interval(6, true, 0, 0, 0, 7, 5), sqlInteger, 0, "n", kInfo,
       "01S07", "-7"},
      {"40000 days into SMALLINT", cDay, Interval(3, false, 40000), sqlSmallint, 0, "s", kError, "22003", "NULL"},
      {"3000000000 hours into INT", cHour, Interval(4, false, 0, 3000000000u), sqlInteger, 0, "n", kError, "22003",
       "NULL"},
      {"day to second into INT", cDayToSecond, Interval(10, false, 1, 2, 3, 4), sqlInteger, 0, "n", kError,
       "07006", "NULL"},
  };
  int id = 0;
  for (const Case& c : cases) Check(c, ++id);
}

// Parameters of the SQL interval types: the server has no interval type, so
// the value goes as the interval's text in the SQL type's kind, which
// INTERVAL expressions read; C intervals of another kind, numbers and text
// convert to that kind first.
TEST_F(IntervalParamsTest, SQLIntervalTypesTravelAsTheirValueText) {
  struct SqlCase {
    const char* what;
    SQLSMALLINT cType;
    TSQLIntervalStruct value;
    SQLINTEGER number;  // for SQL_C_LONG
    const char* text;   // for SQL_C_CHAR
    SQLSMALLINT sqlType;
    const char* unit;   // the INTERVAL unit of the expression
    const char* result;
  };
  const SqlCase cases[] = {
      {"day to second", cDayToSecond, Interval(10, false, 3, 4, 5, 6), 0, nullptr, 110, "DAY_SECOND",
       "2020-01-04 04:05:06"},
      {"negative hour to second", cHourToSecond, Interval(12, true, 0, 1, 2, 3), 0, nullptr, 112, "HOUR_SECOND",
       "2019-12-31 22:57:57"},
      {"year to month", cYearToMonth, Interval(7, false, 1, 2), 0, nullptr, 107, "YEAR_MONTH",
       "2021-03-01 00:00:00"},
      {"hours as day to hour", cHour, Interval(4, false, 0, 30), 0, nullptr, 108, "DAY_HOUR",
       "2020-01-02 06:00:00"},
      {"a number of days", 4, {}, 9, nullptr, 103, "DAY", "2020-01-10 00:00:00"},
      {"text", 1, {}, 0, "2 3:04", 109, "DAY_MINUTE", "2020-01-03 03:04:00"},
  };
  for (const SqlCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::u16string sql = U(std::string("SELECT CAST(TIMESTAMP('2020-01-01') + INTERVAL ? ") + c.unit +
                           " AS CHAR)");
    ASSERT_EQ(SQLPrepareW(FStmt, sql.data(), SQL_NTS), SQL_SUCCESS) << D();
    TSQLIntervalStruct value = c.value;
    SQLINTEGER number = c.number;
    char text[32] = {};
    SQLLEN len = 0;
    SQLRETURN rc;
    if (c.cType == 4) {
      rc = SQLBindParameter(FStmt, 1, kIn, 4, c.sqlType, 8, 0, &number, 0, &len);
    } else if (c.cType == 1) {
      std::strcpy(text, c.text);
      len = static_cast<SQLLEN>(std::strlen(text));
      rc = SQLBindParameter(FStmt, 1, kIn, 1, c.sqlType, 8, 0, text, sizeof text, &len);
    } else {
      len = sizeof value;
      rc = SQLBindParameter(FStmt, 1, kIn, c.cType, c.sqlType, 8, 0, &value, sizeof value, &len);
    }
    ASSERT_EQ(rc, SQL_SUCCESS) << D();
    ASSERT_EQ(SQLExecute(FStmt), SQL_SUCCESS) << D();
    ASSERT_EQ(SQLFetch(FStmt), SQL_SUCCESS) << D();
    char out[64] = {};
    SQLLEN outLen = 0;
    ASSERT_EQ(SQLGetData(FStmt, 1, 1, out, sizeof out, &outLen), SQL_SUCCESS) << D();
    EXPECT_STREQ(out, c.result);
    SQLFreeStmt(FStmt, 0 /* SQL_CLOSE */);
    SQLFreeStmt(FStmt, 3 /* SQL_RESET_PARAMS */);
  }
}

TEST_F(IntervalParamsTest, YearToMonthKinds) {
  const Case cases[] = {
      {"year to month into VARCHAR", cYearToMonth, Interval(7, false, 1, 2), sqlVarchar, 0, "vc", kOk, "",
       "{INTERVAL '1-2' YEAR TO MONTH}"},
      {"negative year to month into VARCHAR", cYearToMonth, Interval(7, true, 10, 11), sqlVarchar, 0, "vc", kOk, "",
       "{INTERVAL -'10-11' YEAR TO MONTH}"},
      {"years into INT", cYear, Interval(1, false, 5), sqlInteger, 0, "n", kOk, "", "5"},
      {"negative years into INT", cYear, Interval(1, true, 5), sqlInteger, 0, "n", kOk, "", "-5"},
      {"months into SMALLINT", cMonth, Interval(2, false, 0, 11), sqlSmallint, 0, "s", kOk, "", "11"},
      {"negative months beyond SMALLINT", cMonth, Interval(2, true, 0, 40000), sqlSmallint, 0, "s", kError,
       "22003", "NULL"},
      {"years beyond INT", cYear, Interval(1, false, 3000000000u), sqlInteger, 0, "n", kError, "22003", "NULL"},
      // A year-month interval is no time of day, and a range of fields no number.
      {"year to month into TIME", cYearToMonth, Interval(7, false, 1, 2), sqlTime, 0, "tm", kError, "07006",
       "NULL"},
      {"years into TIME", cYear, Interval(1, false, 1), sqlTime, 0, "tm", kError, "07006", "NULL"},
      {"year to month into INT", cYearToMonth, Interval(7, false, 1, 2), sqlInteger, 0, "n", kError, "07006",
       "NULL"},
  };
  int id = 100;
  for (const Case& c : cases) Check(c, ++id);
}

// The interval in a text column comes back through the same C type.
TEST_F(IntervalParamsTest, TextWrittenFromAnIntervalReadsBackAsTheSameInterval) {
  const TSQLIntervalStruct in = Interval(10, true, 3, 4, 5, 6, 25);
  Check({"day to second into VARCHAR", cDayToSecond, in, sqlVarchar, 0, "vc", kOk, "",
         "{INTERVAL -'3 4:5:6.25' DAY TO SECOND}"},
        1);
  std::u16string sql = U("SELECT vc FROM " + FTable + " WHERE id = 1");
  ASSERT_EQ(SQLExecDirectW(FStmt, sql.data(), SQL_NTS), SQL_SUCCESS) << D();
  ASSERT_EQ(SQLFetch(FStmt), SQL_SUCCESS) << D();
  TSQLIntervalStruct out{};
  SQLLEN ind = 0;
  ASSERT_EQ(SQLGetData(FStmt, 1, cDayToSecond, &out, sizeof out, &ind), SQL_SUCCESS) << D();
  EXPECT_EQ(ind, static_cast<SQLLEN>(sizeof out));
  EXPECT_EQ(std::memcmp(&out, &in, sizeof out), 0);
}

}  // namespace
}  // namespace ombrix
