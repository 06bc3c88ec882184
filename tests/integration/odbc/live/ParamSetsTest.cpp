// Parameter sets and parameter conversions against the harness's MariaDB, in
// process: each set of an array with its own outcome (ignored, failed, not
// run), the processed-sets count on every execution, the ODBC 1 binding of
// SQLSetParam, date and time values that are impossible or would lose parts,
// TIME values as timestamps on the current date, empty text for numbers,
// numbers too long for their text column, and a native CALL with output
// parameters. Every value is checked in the server's table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "integration/TestPeers.h"
#include "odbc/api/ODBC_Common.h"
#include "odbc/api/ODBC_Exports.h"
#include "odbc/mysql/ODBC_MySQL.h"
#include "integration/odbc/live/LiveSupport.h"

namespace ombrix {
namespace {

// Binds C buffers to statement parameters through the ODBC entry points, executes, and compares
// return codes, diagnostics and the arrays the driver fills with what the server's table then
// holds. The fixture gives each test a table name and short helpers around one statement handle.
// Most checks are table-driven: a case sets the buffers, one execution runs, and a separate query
// reads the result back. Bindings and statement attributes outlive an execution, so the loops
// either reuse them on purpose or reset the parameters first.
constexpr SQLSMALLINT kIn = 1, kInOut = 2, kOut = 4;
// Numbers of ODBC's statement attributes for parameter arrays. The first three take the address of
// an application buffer, the last takes the set count itself.
constexpr SQLINTEGER kParamOperation = 19, kParamStatus = 20, kParamsProcessed = 21, kParamsetSize = 22;
constexpr SQLLEN kNTS = -3;
// The first three are values the driver writes to the status array; kParamIgnore is a value the
// application puts in the operation array.
constexpr uint16_t kParamSuccess = 0, kParamError = 5, kParamUnused = 7, kParamIgnore = 1;
// C_SLONG is ODBC's signed long: SQL_C_LONG 4 plus the signed offset -20 gives -16.
constexpr SQLSMALLINT C_CHAR = 1, C_SLONG = -16, C_DOUBLE = 8, C_TYPE_DATE = 91, C_TYPE_TIME = 92,
                      C_TYPE_TIMESTAMP = 93;
constexpr SQLSMALLINT SQL_CHAR_ = 1, SQL_INTEGER_ = 4, SQL_VARCHAR_ = 12, SQL_TYPE_DATE_ = 91,
                      SQL_TYPE_TIME_ = 92, SQL_TYPE_TIMESTAMP_ = 93;
constexpr SQLSMALLINT kDiagRowNumber = -1248;  // SQL_DIAG_ROW_NUMBER

using test::Int;
using test::T;
using test::U;

bool Succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// The driver reads these structs through untyped pointers, so the order and width of the fields
// must stay those of ODBC's date, time and timestamp structs.
struct DateS {
  int16_t Year;
  uint16_t Month, Day;
};
struct TimeS {
  uint16_t Hour, Minute, Second;
};
struct StampS {
  int16_t Year;
  uint16_t Month, Day, Hour, Minute, Second;
  // Counts billionths of a second, so 500000000 is half a second.
  uint32_t Fraction;
};

// Fixture that holds the name of the test's table and wraps the statement handle of its base
// class. It creates no table, because the tests need different columns.
class LiveParamSetsTest : public test::LiveOdbcTest {
protected:
  void SetUp() override {
    LiveOdbcTest::SetUp();
    if (!Ready()) return;
    // A table of each test's own: the tests run in parallel on one server.
    FT = std::string("ps_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // MySQL and MariaDB allow 64 characters in a name. The limit of 60 leaves room for a suffix
    // such as the "_p" of the procedure test, which gives 62 at most. Test names that differ only
    // after the cut would share a table.
    if (FT.size() > 60) FT.resize(60);
    // Clears what an earlier, interrupted run may have left behind.
    Run("DROP TABLE IF EXISTS " + FT);
  }
  // Binds one parameter of the fixture's statement. ODBC keeps the addresses and reads the buffers
  // at execution, so value and ind must stay alive until then, and a new value in the same buffer
  // needs no new binding.
  SQLRETURN Bind(SQLUSMALLINT n, SQLSMALLINT io, SQLSMALLINT c, SQLSMALLINT sql, SQLULEN size,
                 SQLSMALLINT digits, void* value, SQLLEN buffer, SQLLEN* ind) {
    return SQLBindParameter(FStmt, n, io, c, sql, size, digits, value, buffer, ind);
  }
  // The row number of the first diagnostic record.
  SQLLEN DiagRow() {
    // Stays 0 if there is no record to ask, which differs from the row numbers the tests expect,
    // since sets count from 1.
    SQLLEN row = 0;
    SQLGetDiagFieldW(SQL_HANDLE_STMT, FStmt, 1, kDiagRowNumber, &row, 0, nullptr);
    return row;
  }
  // Returns the table as one string ordered by id, such as "1:one;3:three". The inner IFNULL is
  // needed because CONCAT_WS skips NULL arguments, so a NULL would give "1" and not "1:NULL". The
  // outer one turns the NULL that GROUP_CONCAT gives for an empty table into an empty string.
  std::string Rows(const std::string& column = "v") {
    return Value("SELECT IFNULL(GROUP_CONCAT(CONCAT_WS(':', id, IFNULL(" + column +
                 ", 'NULL')) ORDER BY id SEPARATOR ';'), '') FROM " + FT);
  }
  std::string FT;
};

// ---------------------------------------------------------------- parameter sets

TEST_F(LiveParamSetsTest, EachParameterSetHasItsOwnOutcome) {
  Run("CREATE TABLE " + FT + " (id INT PRIMARY KEY, v VARCHAR(8))");
  constexpr int kSets = 3;
  SQLINTEGER ids[kSets] = {1, 2, 3};
  // Column-wise arrays are walked by the buffer length given to Bind, so the 16 here and the 16
  // there must agree: the third value is read at byte 32.
  char vs[kSets][16] = {"one", "two", "three"};
  SQLLEN idLen[kSets] = {0, 0, 0}, vLen[kSets] = {kNTS, kNTS, kNTS};
  uint16_t ops[kSets] = {0, kParamIgnore, 0};
  uint16_t statuses[kSets];
  SQLULEN processed = 99;
  // The size is passed as a value inside the pointer argument, while the three calls below pass
  // real addresses.
  ASSERT_EQ(SQLSetStmtAttrW(FStmt, kParamsetSize, Int(kSets), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrW(FStmt, kParamStatus, statuses, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrW(FStmt, kParamsProcessed, &processed, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrW(FStmt, kParamOperation, ops, 0), SQL_SUCCESS);
  // Prepared once; the cases only change the bound arrays and execute again.
  ASSERT_EQ(Prepare("INSERT INTO " + FT + " VALUES (?, ?)"), SQL_SUCCESS) << D();
  ASSERT_EQ(Bind(1, kIn, C_SLONG, SQL_INTEGER_, 0, 0, ids, 0, idLen), SQL_SUCCESS);
  ASSERT_EQ(Bind(2, kIn, C_CHAR, SQL_VARCHAR_, 8, 0, vs, 16, vLen), SQL_SUCCESS);

  // One execution of the three sets. Only the second set varies, so the first shows what stays
  // written before a failure and the third what happens after it.
  struct Case {
    const char* What;
    const char* Before;  // a row the table holds first
    const char* V2;      // the second set's value
    uint16_t Op2;        // and its operation
    SQLRETURN Result;
    uint16_t Status[kSets];
    // Counts ignored and failed sets too: one success and one failure give 2, and three sets with
    // one ignored give 3.
    SQLULEN Processed;
    SQLLEN DiagRow;      // of the first record (0: no record)
    // Left empty where the state is not checked, as for the taken key.
    const char* State;
    const char* Rows;    // the table afterwards
  } cases[] = {
      // An ignored set never reaches the server.
      {"ignored", "", "two", kParamIgnore, SQL_SUCCESS, {kParamSuccess, kParamUnused, kParamSuccess}, 3, 0, "",
       "1:one;3:three"},
      // The server refuses the second set (its key is taken): the first
      // stays written, the third does not run.
      {"refused", "(2, 'taken')", "two", 0, SQL_ERROR, {kParamSuccess, kParamError, kParamUnused}, 2, 2, "",
       "1:one;2:taken"},
      // The second set's value cannot be sent (longer than its column).
      {"too long", "", "much too long", 0, SQL_ERROR, {kParamSuccess, kParamError, kParamUnused}, 2, 2, "22001",
       "1:one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Exec("DELETE FROM " + FT);
    if (*c.Before) Exec("INSERT INTO " + FT + " VALUES " + c.Before);
    // The longest value, "much too long", takes 14 bytes with its terminator. That fits the buffer
    // of 16 but not the column of 8.
    std::strcpy(vs[1], c.V2);
    ops[1] = c.Op2;
    // 99 is none of the status codes, so an entry the driver failed to write cannot pass for a
    // result.
    std::fill(std::begin(statuses), std::end(statuses), 99);
    processed = 99;
    EXPECT_EQ(SQLExecute(FStmt), c.Result) << D();
    for (int i = 0; i < kSets; ++i) EXPECT_EQ(statuses[i], c.Status[i]) << "set " << i + 1;
    EXPECT_EQ(processed, c.Processed);
    if (c.DiagRow) {
      EXPECT_EQ(DiagRow(), c.DiagRow) << D();
    }
    if (*c.State) {
      EXPECT_EQ(State(), c.State);
    }
    EXPECT_EQ(Rows(), c.Rows);
  }
  // One cumulative count for the array, as SQLGetInfo says.
  ids[0] = 20;
  ids[1] = 21;
  ids[2] = 22;
  std::strcpy(vs[1], "b");
  // Turns the second set back into a normal one; the last case left a value too long for its
  // column in it, replaced just above.
  ops[1] = 0;
  Exec("DELETE FROM " + FT);
  ASSERT_EQ(SQLExecute(FStmt), SQL_SUCCESS) << D();
  SQLLEN count = 0;
  ASSERT_EQ(SQLRowCount(FStmt, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(Rows(), "20:one;21:b;22:three");
  SQLUINTEGER rowCounts = 0;
  ASSERT_EQ(SQLGetInfoW(FDbc, 153 /* SQL_PARAM_ARRAY_ROW_COUNTS */, &rowCounts, sizeof rowCounts, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(rowCounts, 2u /* SQL_PARC_NO_BATCH */);
}

// Two failures before any row is written: a missing binding, found before the first set starts,
// and a lost connection, found while executing.
TEST_F(LiveParamSetsTest, ProcessedCountIsWrittenAlsoWhenTheCallFailsEarly) {
  Run("CREATE TABLE " + FT + " (id INT PRIMARY KEY, v VARCHAR(8))");
  SQLINTEGER ids[2] = {1, 2};
  SQLLEN idLen[2] = {0, 0};
  SQLULEN processed = 99;
  uint16_t statuses[2] = {99, 99};
  ASSERT_EQ(SQLSetStmtAttrW(FStmt, kParamsetSize, Int(2), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrW(FStmt, kParamStatus, statuses, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrW(FStmt, kParamsProcessed, &processed, 0), SQL_SUCCESS);
  // Fewer bound parameters than markers: nothing runs.
  ASSERT_EQ(Bind(1, kIn, C_SLONG, SQL_INTEGER_, 0, 0, ids, 0, idLen), SQL_SUCCESS);
  EXPECT_EQ(ExecDirect("INSERT INTO " + FT + " VALUES (?, ?)"), SQL_ERROR);
  EXPECT_EQ(State(), "07002");
  // The starting 99 must have been replaced by 0, so the count is written even though no set was
  // tried.
  EXPECT_EQ(processed, 0u);

  // The connection is gone before the execution: the first set fails.
  SQLFreeStmt(FStmt, 3 /* SQL_RESET_PARAMS */);
  ASSERT_EQ(Bind(1, kIn, C_SLONG, SQL_INTEGER_, 0, 0, ids, 0, idLen), SQL_SUCCESS);
  // Must come before the KILL, so that the execution and not the preparation meets the lost
  // connection.
  ASSERT_EQ(Prepare("INSERT INTO " + FT + " (id) VALUES (?)"), SQL_SUCCESS);
  // KILL needs the id of the connection under test, so it has to be asked for on that connection
  // while it still works.
  const std::string id = Value("SELECT CONNECTION_ID()");
  // A second connection does the killing and later counts the rows, since the first can no longer
  // answer.
  SQLHANDLE dbc = nullptr, st = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, FEnv, &dbc), SQL_SUCCESS);
  const std::u16string cs = U(ConnectionString());
  ASSERT_TRUE(Succeeded(SQLDriverConnectW(dbc, nullptr, const_cast<char16_t*>(cs.c_str()),
                                              static_cast<SQLSMALLINT>(cs.size()), nullptr, 0, nullptr, 0)));
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_SUCCESS);
  const std::u16string kill = U("KILL " + id);
  EXPECT_TRUE(Succeeded(SQLExecDirectW(st, const_cast<char16_t*>(kill.c_str()), kNTS)));
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  // The first half left 0 here, which would hide a count that was not written.
  processed = 99;
  EXPECT_EQ(SQLExecute(FStmt), SQL_ERROR);
  // Both 0 and 1 are accepted: 0 if the loss is noticed before the first set is counted, 1 if that
  // set is counted as failed. Its status is checked only in the second case.
  EXPECT_LE(processed, 1u) << "the count is written when the first set fails";
  if (processed == 1) {
    EXPECT_EQ(statuses[0], kParamError);
  }
  EXPECT_EQ(statuses[1], kParamUnused);
  // Nothing reached the table.
  const std::u16string count = U("SELECT COUNT(*) FROM " + FT);
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  ASSERT_EQ(SQLExecDirectW(st, const_cast<char16_t*>(count.c_str()), kNTS), SQL_SUCCESS);
  SQLINTEGER n = -1;
  ASSERT_EQ(SQLFetch(st), SQL_SUCCESS);
  ASSERT_EQ(SQLGetData(st, 1, C_SLONG, &n, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(n, 0);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  // ODBC refuses to free a connection handle that is still connected, so the disconnect comes
  // first.
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
}

// A statement without parameter markers runs once whatever the parameter
// set size; the processed count and the status array describe that run.
TEST_F(LiveParamSetsTest, StatementWithoutMarkersRunsOnceWhateverTheSetSize) {
  constexpr int kSets = 3;
  uint16_t statuses[kSets];
  SQLULEN processed = 99;
  // No parameter is bound in this test, so a set size of 3 has nothing to act on.
  ASSERT_EQ(SQLSetStmtAttrW(FStmt, kParamsetSize, Int(kSets), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrW(FStmt, kParamStatus, statuses, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrW(FStmt, kParamsProcessed, &processed, 0), SQL_SUCCESS);
  // The cases build on each other and must keep their order: the table is created, gets the rows 1
  // and 2, and the update turns these into 11 and 12.
  struct Case {
    const char* What;
    bool Prepared;
    std::string SQL;
    SQLLEN Count;  // SQLRowCount afterwards
  } cases[] = {
      {"CREATE TABLE", false, "CREATE TABLE " + FT + " (id INT)", 0},
      {"INSERT", false, "INSERT INTO " + FT + " VALUES (1)", 1},
      {"prepared INSERT", true, "INSERT INTO " + FT + " VALUES (2)", 1},
      {"UPDATE", false, "UPDATE " + FT + " SET id = id + 10", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::fill(std::begin(statuses), std::end(statuses), 99);
    processed = 99;
    if (c.Prepared) {
      ASSERT_EQ(Prepare(c.SQL), SQL_SUCCESS) << D();
      ASSERT_EQ(SQLExecute(FStmt), SQL_SUCCESS) << D();
    } else {
      ASSERT_EQ(ExecDirect(c.SQL), SQL_SUCCESS) << D();
    }
    // Starts at -1 so that the 0 expected after CREATE TABLE has to come from the driver.
    SQLLEN count = -1;
    ASSERT_EQ(SQLRowCount(FStmt, &count), SQL_SUCCESS);
    EXPECT_EQ(count, c.Count);
    EXPECT_EQ(processed, 1u);
    EXPECT_EQ(statuses[0], kParamSuccess);
    // The entries beyond the single run are marked unused, the same code a set gets that was not
    // run after a failure.
    EXPECT_EQ(statuses[1], kParamUnused);
    EXPECT_EQ(statuses[2], kParamUnused);
  }
  // Were a statement repeated for each set, the inserts would leave duplicates or the update would
  // add 10 more than once.
  EXPECT_EQ(Value("SELECT GROUP_CONCAT(id ORDER BY id) FROM " + FT), "11,12");
}

// The driver manager turns SQLSetParam into SQLBindParameter with the
// input-output type and the buffer length SQL_SETPARAM_VALUE_MAX (-1).
TEST_F(LiveParamSetsTest, SetParamBindingOfODBC1Works) {
  Run("CREATE TABLE " + FT + " (id INT PRIMARY KEY, v VARCHAR(8))");
  SQLINTEGER id = 7;
  // The array has exactly the six bytes of the text and its terminator, so there is no room for a
  // longer value to be written back.
  char v[] = "seven";
  SQLLEN idLen = 0, vLen = kNTS;
  // The type allows output and the length of -1 gives no usable buffer size. The driver has to
  // accept both and treat the value as input.
  ASSERT_EQ(Bind(1, kInOut, C_SLONG, SQL_INTEGER_, 0, 0, &id, -1, &idLen), SQL_SUCCESS) << D();
  ASSERT_EQ(Bind(2, kInOut, C_CHAR, SQL_VARCHAR_, 8, 0, v, -1, &vLen), SQL_SUCCESS) << D();
  ASSERT_EQ(ExecDirect("INSERT INTO " + FT + " VALUES (?, ?)"), SQL_SUCCESS) << D();
  EXPECT_EQ(Rows(), "7:seven");
  // Nothing was written back into buffers of unknown size.
  EXPECT_STREQ(v, "seven");
  // The indicator must keep its marker too; a returned length would have replaced it with 5.
  EXPECT_EQ(vLen, kNTS);
}

// ---------------------------------------------------------------- conversions

TEST_F(LiveParamSetsTest, DateAndTimeParametersAreNeverSentCutOrImpossible) {
  Run("CREATE TABLE " + FT + " (id INT PRIMARY KEY, d DATE, t TIME, ts DATETIME(6))");
  // Taken from the server, so the expected text does not depend on the clock or time zone of the
  // test machine.
  const std::string today = Value("SELECT CURDATE()");
  // One value sent to one column. CType and Text decide which of the value fields is used; the
  // others stay empty. An error state means that no row may appear, an empty one that Stored is
  // the text read back.
  struct Case {
    const char* What;
    SQLSMALLINT CType, SqlType;
    const char* Column;
    DateS Date;
    TimeS Time;
    StampS Stamp;
    const char* State;  // "" when the value is written
    std::string Stored;
    const char* Text = nullptr;  // the value of SQL_C_CHAR
  } cases[] = {
      {"time into a timestamp takes today", C_TYPE_TIME, SQL_TYPE_TIMESTAMP_, "ts", {}, {10, 11, 12}, {}, "",
       today + " 10:11:12.000000"},
      // A timestamp sent to a time gives its time: the date fields are not
      // looked at; only a fraction of a second is lost (22008).
      {"timestamp with a date into a time", C_TYPE_TIMESTAMP, SQL_TYPE_TIME_, "t", {}, {}, {2024, 5, 6, 7, 8, 9, 0},
       "", "07:08:09"},
      {"timestamp with no valid date into a time", C_TYPE_TIMESTAMP, SQL_TYPE_TIME_, "t", {}, {},
       {0, 0, 3, 12, 34, 56, 0}, "", "12:34:56"},
      {"timestamp with February 30 into a time", C_TYPE_TIMESTAMP, SQL_TYPE_TIME_, "t", {}, {},
       {2001, 2, 30, 1, 2, 3, 0}, "", "01:02:03"},
      {"timestamp with a fraction into a time", C_TYPE_TIMESTAMP, SQL_TYPE_TIME_, "t", {}, {},
       {0, 0, 0, 7, 8, 9, 500000000}, "22008", ""},
      {"timestamp with no valid date and a fraction into a time", C_TYPE_TIMESTAMP, SQL_TYPE_TIME_, "t", {}, {},
       {0, 0, 3, 12, 34, 56, 777000000}, "22008", ""},
      {"timestamp with hour 24 into a time", C_TYPE_TIMESTAMP, SQL_TYPE_TIME_, "t", {}, {},
       {2001, 8, 2, 24, 0, 0, 0}, "22007", ""},
      // Text follows the same rule.
      {"text of a timestamp into a time", C_CHAR, SQL_TYPE_TIME_, "t", {}, {}, {}, "", "18:20:45",
       "2001-08-02 18:20:45"},
      {"text of a timestamp with a zero fraction into a time", C_CHAR, SQL_TYPE_TIME_, "t", {}, {}, {}, "",
       "18:20:45", " 2001-08-02 18:20:45.000 "},
      {"text of a timestamp with no valid date into a time", C_CHAR, SQL_TYPE_TIME_, "t", {}, {}, {}, "",
       "10:00:00", "2001-02-30 10:00:00"},
      {"text of a timestamp with a fraction into a time", C_CHAR, SQL_TYPE_TIME_, "t", {}, {}, {}, "22008", "",
       "2001-08-02 18:20:45.5"},
      {"text of a time with a fraction into a time", C_CHAR, SQL_TYPE_TIME_, "t", {}, {}, {}, "22008", "",
       "00:00:00.123"},
      {"text of a time into a time", C_CHAR, SQL_TYPE_TIME_, "t", {}, {}, {}, "", "18:20:45", "18:20:45"},
      {"text of a date alone into a time", C_CHAR, SQL_TYPE_TIME_, "t", {}, {}, {}, "22018", "", "2001-08-02"},
      // Shaped as a time, but no time of day: an invalid date-time format.
      {"text of no time into a time", C_CHAR, SQL_TYPE_TIME_, "t", {}, {}, {}, "22007", "", "25:00:00"},
      {"timestamp of a time alone into a time", C_TYPE_TIMESTAMP, SQL_TYPE_TIME_, "t", {}, {},
       {0, 0, 0, 7, 8, 9, 0}, "", "07:08:09"},
      {"timestamp with a time into a date", C_TYPE_TIMESTAMP, SQL_TYPE_DATE_, "d", {}, {}, {2024, 5, 6, 7, 8, 9, 0},
       "22008", ""},
      {"timestamp of a date alone into a date", C_TYPE_TIMESTAMP, SQL_TYPE_DATE_, "d", {}, {},
       {2024, 5, 6, 0, 0, 0, 0}, "", "2024-05-06"},
      {"hour 100 in a time", C_TYPE_TIME, SQL_TYPE_TIME_, "t", {}, {100, 0, 0}, {}, "22007", ""},
      {"hour 100 in a timestamp", C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP_, "ts", {}, {}, {2024, 5, 6, 100, 0, 0, 0},
       "22007", ""},
      {"February 30 into a timestamp", C_TYPE_DATE, SQL_TYPE_TIMESTAMP_, "ts", {2024, 2, 30}, {}, {}, "22007", ""},
      {"date into a timestamp", C_TYPE_DATE, SQL_TYPE_TIMESTAMP_, "ts", {2024, 2, 29}, {}, {}, "",
       "2024-02-29 00:00:00.000000"},
      {"text with a time into a date", C_CHAR, SQL_TYPE_DATE_, "d", {}, {}, {}, "22008", "", "2024-05-06 07:08:09"},
      {"text of a date into a date", C_CHAR, SQL_TYPE_DATE_, "d", {}, {}, {}, "", "2024-05-06", "2024-05-06"},
  };
  int id = 0;
  for (Case& c : cases) {
    SCOPED_TRACE(c.What);
    ++id;
    // Each case binds other types, so the bindings of the case before are dropped.
    SQLFreeStmt(FStmt, 3 /* SQL_RESET_PARAMS */);
    SQLINTEGER key = id;
    // A length of 0 means "not NULL" for the fixed-size structs; text needs the null-terminated
    // marker set below.
    SQLLEN keyLen = 0, valueLen = 0;
    char text[32] = {};
    if (c.Text) std::snprintf(text, sizeof text, "%s", c.Text);
    if (c.Text) valueLen = kNTS;
    // Text is tested first, because a character case would otherwise fall through to the
    // timestamp.
    void* value = c.Text                   ? static_cast<void*>(text)
                  : c.CType == C_TYPE_DATE ? static_cast<void*>(&c.Date)
                  : c.CType == C_TYPE_TIME ? static_cast<void*>(&c.Time)
                                           : static_cast<void*>(&c.Stamp);
    ASSERT_EQ(Bind(1, kIn, C_SLONG, SQL_INTEGER_, 0, 0, &key, 0, &keyLen), SQL_SUCCESS);
    // 26 is the length of a timestamp with six fraction digits: 19 characters up to the seconds,
    // the point and 6 digits. Times and dates are bound with no digits, so a fraction has nowhere
    // to go.
    ASSERT_EQ(Bind(2, kIn, c.CType, c.SqlType, 26, c.SqlType == SQL_TYPE_TIMESTAMP_ ? 6 : 0, value,
                   c.Text ? sizeof text : 0, &valueLen),
              SQL_SUCCESS)
        << D();
    const SQLRETURN rc = ExecDirect("INSERT INTO " + FT + " (id, " + c.Column + ") VALUES (?, ?)");
    // MAX returns a row even when the insert was refused, and IFNULL turns its NULL into 'none'.
    // The diagnostics are read only after this query, so it must not disturb those of the tested
    // statement.
    const std::string stored = Value("SELECT IFNULL(MAX(" + std::string(c.Column) + "), 'none') FROM " + FT +
                                     " WHERE id = " + std::to_string(id));
    if (*c.State) {
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_EQ(State(), c.State) << D();
      // Checks that there is no row at all, since a row with a NULL would also read as 'none'.
      EXPECT_EQ(Value("SELECT COUNT(*) FROM " + FT + " WHERE id = " + std::to_string(id)), "0");
    } else {
      EXPECT_EQ(rc, SQL_SUCCESS) << D();
      EXPECT_EQ(stored, c.Stored);
    }
  }
}

TEST_F(LiveParamSetsTest, TimeColumnsFetchedAsTimestampsTakeToday) {
  Run("CREATE TABLE " + FT + " (id INT PRIMARY KEY, t TIME)");
  Run("INSERT INTO " + FT + " VALUES (1, '13:14:15')");
  const std::string today = Value("SELECT CURDATE()");
  ASSERT_EQ(ExecDirect("SELECT t FROM " + FT), SQL_SUCCESS) << D();
  StampS bound{}, got{};
  SQLLEN boundLen = 0, gotLen = 0;
  // The same column is read in two ways, by a bound buffer filled during the fetch and by
  // SQLGetData afterwards, and both must add the same date.
  ASSERT_EQ(SQLBindCol(FStmt, 1, C_TYPE_TIMESTAMP, &bound, sizeof bound, &boundLen), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(FStmt), SQL_SUCCESS) << D();
  ASSERT_EQ(SQLGetData(FStmt, 1, C_TYPE_TIMESTAMP, &got, sizeof got, &gotLen), SQL_SUCCESS) << D();
  for (const StampS& s : {bound, got}) {
    char text[40];
    // The fraction is printed without padding, so a zero gives ".0" at the end of the expected
    // text.
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u.%u", s.Year, s.Month, s.Day, s.Hour, s.Minute,
                  s.Second, s.Fraction);
    EXPECT_EQ(std::string(text), today + " 13:14:15.0");
  }
}

// A value that cannot be sent whole must be refused and not shortened or replaced by zero. Cutting
// 4.23456789e20 to the column's 10 characters would leave "4.23456789", a valid but wholly
// different number, hence the expected 22001.
TEST_F(LiveParamSetsTest, NumbersAreNeverSentAsAnotherNumber) {
  Run("CREATE TABLE " + FT + " (id INT PRIMARY KEY, n INT, c VARCHAR(40))");
  struct Case {
    const char* What;
    SQLSMALLINT CType, SqlType;
    SQLULEN Size;
    const char* Text;
    double Number;
    const char* Column;
    const char* State;
    const char* Stored;
  } cases[] = {
      {"empty text for a number", C_CHAR, SQL_INTEGER_, 0, "", 0, "n", "22018", ""},
      {"blank text for a number", C_CHAR, SQL_INTEGER_, 0, "   ", 0, "n", "22018", ""},
      {"text of a number", C_CHAR, SQL_INTEGER_, 0, "42", 0, "n", "", "42"},
      {"double too long for its column size", C_DOUBLE, SQL_CHAR_, 10, nullptr, 4.23456789e20, "c", "22001", ""},
      {"double that fits", C_DOUBLE, SQL_CHAR_, 10, nullptr, 4.5, "c", "", "4.5"},
      {"double with room", C_DOUBLE, SQL_VARCHAR_, 30, nullptr, 4.23456789e20, "c", "", "4.23456789e20"},
  };
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ++id;
    SQLFreeStmt(FStmt, 3 /* SQL_RESET_PARAMS */);
    SQLINTEGER key = id;
    double number = c.Number;
    char text[16] = {};
    if (c.Text) std::strcpy(text, c.Text);
    SQLLEN keyLen = 0, valueLen = c.Text ? kNTS : 0;
    ASSERT_EQ(Bind(1, kIn, C_SLONG, SQL_INTEGER_, 0, 0, &key, 0, &keyLen), SQL_SUCCESS);
    // The column size decides the outcome for doubles: the same number is refused at 10 and
    // accepted at 30.
    ASSERT_EQ(Bind(2, kIn, c.CType, c.SqlType, c.Size, 0, c.Text ? static_cast<void*>(text) : &number,
                   c.Text ? sizeof text : 0, &valueLen),
              SQL_SUCCESS)
        << D();
    const SQLRETURN rc = ExecDirect("INSERT INTO " + FT + " (id, " + c.Column + ") VALUES (?, ?)");
    if (*c.State) {
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_EQ(State(), c.State) << D();
      EXPECT_EQ(Value("SELECT COUNT(*) FROM " + FT + " WHERE id = " + std::to_string(id)), "0");
      continue;
    }
    EXPECT_EQ(rc, SQL_SUCCESS) << D();
    const std::string where = " FROM " + FT + " WHERE id = " + std::to_string(id);
    if (c.Text) {
      EXPECT_EQ(Value("SELECT " + std::string(c.Column) + where), c.Stored);
    } else {  // the text the server holds is the same number
      // Compares as numbers, because the text may be written in more than one way, for instance
      // with or without an exponent. The text itself is shown only on failure.
      EXPECT_EQ(Value("SELECT CAST(c AS DOUBLE) = " + std::string(c.Stored) + where), "1")
          << Value("SELECT c" + where);
    }
  }
}

// ---------------------------------------------------------------- native CALL

TEST_F(LiveParamSetsTest, NativeCallReturnsOutputParameters) {
  // Named after the test's table, so parallel tests do not meet; the fixture drops only the table,
  // and the procedure is dropped here before and after use.
  const std::string proc = FT + "_p";
  Run("DROP PROCEDURE IF EXISTS " + proc);
  Run("CREATE PROCEDURE " + proc +
      " (IN a INT, OUT b INT, INOUT c VARCHAR(40)) BEGIN SET b = a * 2; SET c = CONCAT(c, '+', a); END");
  // The same call in three spellings: plain, in lower case with a blank and a trailing semicolon,
  // and as ODBC's escape sequence. Output parameters must come back for each.
  for (const char* form : {"CALL %s(?, ?, ?)", "call %s (?,?,?) ;", "{call %s(?, ?, ?)}"}) {
    SCOPED_TRACE(form);
    char sql[200];
    std::snprintf(sql, sizeof sql, form, proc.c_str());
    SQLFreeStmt(FStmt, 3 /* SQL_RESET_PARAMS */);
    // Set anew for each spelling, so results left by the one before cannot satisfy the checks.
    SQLINTEGER a = 21, b = 0;
    char c[40] = "in";
    SQLLEN aLen = 0, bLen = 0, cLen = kNTS;
    ASSERT_EQ(Bind(1, kIn, C_SLONG, SQL_INTEGER_, 0, 0, &a, 0, &aLen), SQL_SUCCESS);
    ASSERT_EQ(Bind(2, kOut, C_SLONG, SQL_INTEGER_, 0, 0, &b, 0, &bLen), SQL_SUCCESS);
    ASSERT_EQ(Bind(3, kInOut, C_CHAR, SQL_VARCHAR_, 40, 0, c, sizeof c, &cLen), SQL_SUCCESS);
    ASSERT_EQ(ExecDirect(sql), SQL_SUCCESS) << D();
    // With a = 21 the procedure sets b to 21 * 2 = 42 and c to "in", "+" and "21". Both are read
    // right after the execution, without asking for further results.
    EXPECT_EQ(b, 42);
    EXPECT_STREQ(c, "in+21");
    // The indicator serves both ways: it goes in as the null-terminated marker and comes back as
    // the length of "in+21".
    EXPECT_EQ(cLen, 5);
    // Closes any result the call left open, so that the statement can execute the next spelling.
    SQLFreeStmt(FStmt, 0 /* SQL_CLOSE */);
  }
  Run("DROP PROCEDURE " + proc);
}

}  // namespace
}  // namespace ombrix
