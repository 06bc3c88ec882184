// Fetching through the exported functions on a provider with a scripted
// table: bound columns and their unbinding, rowsets with row statuses,
// scrolling, SQLExtendedFetch, bookmarks, per-row diagnostics, truncation,
// conversion failures and SQLGetData in pieces.
#include <gtest/gtest.h>

#include <limits>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "odbc/api/FetchTestProvider.h"
#include "odbc/api/ODBC_Fetch.h"
#include "odbc/api/StatementTestSupport.h"
#include "odbc/api/TestSupport.h"
#include "runtime/MemDataMemory.h"
#include "runtime/MemDataTypes.h"

namespace ombrix {
namespace {

using test::AppChars;
using test::AppText;
using test::FirstState;
using test::Stmt;

// Statement attribute numbers. kRowsetSize sizes the rowset of SQLExtendedFetch, kRowArraySize
// that of SQLFetch and SQLFetchScroll; the two are set independently.
constexpr SQLINTEGER kCursorType = 6, kRowsetSize = 9, kUseBookmarks = 12, kFetchBookmarkPtr = 16,
                     kRowStatusPtr = 25, kRowsFetchedPtr = 26, kRowArraySize = 27;
constexpr SQLINTEGER kCursorStatic = 3, kUbVariable = 2;
// C type codes for bindings and SQLGetData. C_DEFAULT leaves the choice to the column's own type.
constexpr SQLSMALLINT C_CHAR = 1, C_LONG = 4, C_SLONG = -16, C_WCHAR = -8, C_BINARY = -2,
                      C_TINYINT = -6, C_UTINYINT = -28, C_DOUBLE = 8, C_DEFAULT = 99;
// Fetch orientations of SQLFetchScroll and SQLExtendedFetch. The offset matters for kAbsolute,
// kRelative and, with SQLFetchScroll, kBookmark.
constexpr SQLSMALLINT kFirst = 2, kLast = 3, kPrior = 4, kAbsolute = 5, kRelative = 6, kBookmark = 8,
                      kNext = 1;
// These two diagnostic fields have different widths, which DiagInt takes care of.
constexpr SQLSMALLINT kDiagRowNumber = -1248, kDiagColumnNumber = -1247;

// Integer attributes and descriptor fields travel in the pointer argument itself, not behind it.
SQLPOINTER Int(intptr_t v) { return reinterpret_cast<SQLPOINTER>(v); }

// A table of n rows: id = 1..n, name "name<id>" (row 2's name is NULL when
// asked), a 25-character text, a UTF-16 column with non-ASCII text.
test::TFetchTable Numbers(int n, bool nullName = false) {
  test::TFetchTable t;
  t.Columns = {{"id", dtInt32, 0}, {"name", dtAStr, 30}, {"text", dtAStr, 40}, {"wide", dtWStr, 30}};
  for (int i = 1; i <= n; ++i) {
    // A cell is text whatever the column's type; a cell that was reset is NULL.
    test::TFetchCell name = "name" + std::to_string(i);
    if (nullName && i == 2) name.reset();
    // The e is written as \x65 because a plain e after \x9F would be read as one more hex digit.
    // The wide text has seven characters, the last one outside the BMP: eight UTF-16 units or
    // twelve UTF-8 bytes.
    t.Rows.push_back({std::to_string(i), name, std::string("ABCDEFGHIJKLMNOPQRSTUVWXY"),
                      std::string("gr\xC3\xBC\xC3\x9F\x65 \xF0\x9F\x98\x80")});
  }
  return t;
}

// Gives each test one statement on a connection whose table has 25 rows. Tests that need other
// data replace the table through FetchTableOf before Exec; the bound buffers ids and idLen live in
// the fixture, so they outlast the statement's use of them.
class FetchTest : public ::testing::Test {
protected:
  void SetUp() override {
    env = test::NewFetchTestEnvironment();
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    // The table belongs to the connection, so it can be set once dbc is allocated.
    test::FetchTableOf(dbc) = Numbers(25);
  }
  void TearDown() override { SQLFreeHandle(SQL_HANDLE_ENV, env); }

  // The text is built in appUnit bytes per character, so appUnit has to match the environment's
  // width before this runs.
  SQLRETURN Exec(std::u32string_view sql = U"SELECT * FROM t") {
    auto text = AppChars(sql, appUnit);
    return SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS);
  }
  // Call before Exec: the cursor type has to be chosen before the cursor is opened. A failed
  // ASSERT in a helper leaves the helper, not the test that called it.
  void Static() { ASSERT_EQ(SQLSetStmtAttrW(stmt, kCursorType, Int(kCursorStatic), 0), SQL_SUCCESS); }
  void ArraySize(SQLULEN n) { ASSERT_EQ(SQLSetStmtAttrW(stmt, kRowArraySize, Int(static_cast<intptr_t>(n)), 0), SQL_SUCCESS); }
  // Returns the SQLSTATE of the first diagnostic record, or an empty string when there is none, so
  // comparing with "" checks that a call left no record. The text buffer holds 1000 characters
  // even at four bytes each.
  std::string State() {
    std::vector<uint8_t> state(64, 0), text(4096, 0);
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 1, state.data(), &native, text.data(), 1000, &length);
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO ? AppText(state.data(), appUnit) : std::string();
  }
  SQLLEN DiagInt(int record, SQLSMALLINT field) {
    // The column number is written as an SQLINTEGER and the row number as an SQLLEN; reading the
    // former into a wider variable would leave part of it unset.
    if (field == kDiagColumnNumber) {
      SQLINTEGER c = -99;
      SQLGetDiagFieldW(SQL_HANDLE_STMT, stmt, static_cast<SQLSMALLINT>(record), field, &c, 0, nullptr);
      return c;
    }
    // The value -99 survives when the record or field does not exist, so a missing record can't
    // pass for a real number.
    SQLLEN v = -99;
    SQLGetDiagFieldW(SQL_HANDLE_STMT, stmt, static_cast<SQLSMALLINT>(record), field, &v, 0, nullptr);
    return v;
  }
  // The ids of a rowset bound to `ids`.
  std::vector<int> Ids(size_t rows) { return std::vector<int>(ids.begin(), ids.begin() + rows); }

  SQLHANDLE env = nullptr, dbc = nullptr, stmt = nullptr;
  // Bytes per wide character in the application's buffers; 2 unless a test switches the
  // environment to 4.
  unsigned appUnit = 2;
  // Ten elements, so a rowset bound here must not exceed ten rows.
  std::array<int32_t, 10> ids{};
  std::array<SQLLEN, 10> idLen{};
};

TEST_F(FetchTest, RowsetOfTenOverTwentyFiveRowsWithStatusesAndRowsProcessed) {
  std::array<SQLUSMALLINT, 10> status{};
  // Starts at a value no fetch gives, so a count that was not written shows.
  SQLULEN fetched = 99;
  ArraySize(10);
  ASSERT_EQ(SQLSetStmtAttrW(stmt, kRowStatusPtr, status.data(), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrW(stmt, kRowsFetchedPtr, &fetched, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt, 1, C_LONG, ids.data(), 0, idLen.data()), SQL_SUCCESS);
  ASSERT_EQ(Exec(), SQL_SUCCESS);
  for (int block = 0; block < 2; ++block) {
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    EXPECT_EQ(fetched, 10u);
    for (int r = 0; r < 10; ++r) {
      // The second block continues where the first ended: block 1, r 0 gives 1 * 10 + 0 + 1 = 11.
      EXPECT_EQ(ids[r], block * 10 + r + 1);
      EXPECT_EQ(idLen[r], 4);
      EXPECT_EQ(status[r], 0);
    }
  }
  // Marks the buffer, so that the last, short rowset shows which elements it wrote.
  ids.fill(-1);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  EXPECT_EQ(fetched, 5u);
  EXPECT_EQ(Ids(5), (std::vector<int>{21, 22, 23, 24, 25}));
  // Status 0 is a good row and 3 means no row: 25 rows leave 5 for the third rowset, so elements 5
  // to 9 get 3.
  for (int r = 0; r < 10; ++r) EXPECT_EQ(status[r], r < 5 ? 0 : 3) << r;
  EXPECT_EQ(ids[5], -1);  // rows without data are not written
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
  // Running past the end still writes the count and all ten statuses; leftovers of the previous
  // rowset would mislead the application.
  EXPECT_EQ(fetched, 0u);
  for (int r = 0; r < 10; ++r) EXPECT_EQ(status[r], 3);
}

TEST_F(FetchTest, FetchBeforeExecuteAndWithoutCursor) {
  // Without an open cursor the answer is 24000, both for a statement not yet executed and, below,
  // for one that returned no result set.
  EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
  EXPECT_EQ(State(), "24000");
  // Rules out an error only; which non-error code the INSERT gives does not matter here.
  ASSERT_NE(Exec(U"INSERT INTO t VALUES (1)"), SQL_ERROR);
  EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
  EXPECT_EQ(State(), "24000");
  EXPECT_EQ(SQLFetchScroll(stmt, kNext, 0), SQL_ERROR);
  EXPECT_EQ(State(), "24000");
}

TEST_F(FetchTest, ScrollingStaticCursor) {
  Static();
  ArraySize(5);
  ASSERT_EQ(SQLBindCol(stmt, 1, C_LONG, ids.data(), 0, idLen.data()), SQL_SUCCESS);
  ASSERT_EQ(Exec(), SQL_SUCCESS);
  struct Step {
    SQLSMALLINT Orientation;
    SQLLEN Offset;
    SQLRETURN Result;
    int FirstId;  // of the rowset, when rows came
  };
  // The steps run in order, each from the position the one before left. With rowsets of 5 over 25
  // rows, LAST begins at 25 - 5 + 1 = 21. From row 3, PRIOR would begin at -2, so it is cut to row
  // 1 with 01S06. ABSOLUTE -30 reaches before the start by more than a rowset's size and gives no
  // data, as do -26 and -27.
  const Step steps[] = {
      // A rowset cut at the first row comes with 01S06.
      {kFirst, 0, SQL_SUCCESS, 1},       {kPrior, 0, SQL_NO_DATA, 0},     {kAbsolute, 3, SQL_SUCCESS, 3},
      {kPrior, 0, SQL_SUCCESS_WITH_INFO, 1}, {kAbsolute, 2, SQL_SUCCESS, 2}, {kRelative, -3, SQL_SUCCESS_WITH_INFO, 1},
      {kRelative, 4, SQL_SUCCESS, 5},    {kRelative, 0, SQL_SUCCESS, 5},  {kLast, 0, SQL_SUCCESS, 21},
      {kNext, 0, SQL_NO_DATA, 0},        {kPrior, 0, SQL_SUCCESS, 21},    {kAbsolute, 0, SQL_NO_DATA, 0},
      {kAbsolute, -5, SQL_SUCCESS, 21},  {kAbsolute, -30, SQL_NO_DATA, 0}, {kAbsolute, 24, SQL_SUCCESS, 24},
      {kAbsolute, 26, SQL_NO_DATA, 0},   {kAbsolute, -27, SQL_NO_DATA, 0}, {kAbsolute, -26, SQL_NO_DATA, 0},
  };
  for (const Step& s : steps) {
    // Clears the ids, so that a row left by the previous step can't satisfy the check.
    ids.fill(0);
    SCOPED_TRACE(std::to_string(s.Orientation) + "/" + std::to_string(s.Offset));
    ASSERT_EQ(SQLFetchScroll(stmt, s.Orientation, s.Offset), s.Result) << State();
    if (s.Result != SQL_NO_DATA) {
      EXPECT_EQ(ids[0], s.FirstId);
    }
    // Checks both ways: 01S06 comes with SQL_SUCCESS_WITH_INFO and is absent otherwise.
    EXPECT_EQ(State() == "01S06", s.Result == SQL_SUCCESS_WITH_INFO);
  }
  // A rowset that would begin before the first row begins at the first row.
  ASSERT_EQ(SQLFetchScroll(stmt, kAbsolute, -25), SQL_SUCCESS);
  // 25 - 25 + 1 = 1: the offset lands exactly on the first row, so there is no 01S06.
  EXPECT_EQ(ids[0], 1);
  ASSERT_EQ(SQLFetchScroll(stmt, kAbsolute, 2), SQL_SUCCESS);
  // 2 - 3 is before the first row, but the distance 3 is not greater than the rowset size 5, so
  // the rowset is moved to row 1 instead of being refused.
  ASSERT_EQ(SQLFetchScroll(stmt, kRelative, -3), SQL_SUCCESS_WITH_INFO);
  // The moved rowset is still a full one of five rows, not the shorter remainder.
  EXPECT_EQ(Ids(5), (std::vector<int>{1, 2, 3, 4, 5}));
  // Back from a rowset at the first row: before the start, from where
  // RELATIVE 1 is the first row again.
  ASSERT_EQ(SQLFetchScroll(stmt, kRelative, -1), SQL_NO_DATA);
  ASSERT_EQ(SQLFetchScroll(stmt, kRelative, 1), SQL_SUCCESS);
  EXPECT_EQ(Ids(5), (std::vector<int>{1, 2, 3, 4, 5}));
  // Offsets of any size answer at once.
  const SQLLEN most = std::numeric_limits<SQLLEN>::max(), least = std::numeric_limits<SQLLEN>::min();
  // The extremes catch arithmetic that overflows: the least value has no positive counterpart, and
  // adding the greatest to row 10 leaves the range of SQLLEN.
  for (SQLSMALLINT orientation : {kAbsolute, kRelative}) {
    for (SQLLEN offset : {least, least + 1, most}) {
      // Goes back to row 10 each time, because the fetch that found no data left the position
      // outside the rows.
      ASSERT_EQ(SQLFetchScroll(stmt, kAbsolute, 10), SQL_SUCCESS);
      EXPECT_EQ(SQLFetchScroll(stmt, orientation, offset), SQL_NO_DATA) << orientation << " " << offset;
    }
  }
  // A number that is no orientation gets HY106, even on a scrollable cursor.
  EXPECT_EQ(SQLFetchScroll(stmt, 99, 0), SQL_ERROR);
  EXPECT_EQ(State(), "HY106");
}

TEST_F(FetchTest, LastRowWithRowsetOfOneAndForwardOnlyRefusesScrolling) {
  Static();
  ASSERT_EQ(SQLBindCol(stmt, 1, C_LONG, ids.data(), 0, idLen.data()), SQL_SUCCESS);
  ASSERT_EQ(Exec(), SQL_SUCCESS);
  // No array size is set, so the rowset has one row and -1 is the last row itself, 25.
  ASSERT_EQ(SQLFetchScroll(stmt, kAbsolute, -1), SQL_SUCCESS);
  EXPECT_EQ(ids[0], 25);
  ASSERT_EQ(SQLFetchScroll(stmt, kPrior, 0), SQL_SUCCESS);
  EXPECT_EQ(ids[0], 24);

  // A second statement with the cursor type left at its default; both statements are open on the
  // same connection.
  SQLHANDLE fwd = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &fwd), SQL_SUCCESS);
  auto text = AppChars(U"SELECT * FROM t", 2);
  ASSERT_EQ(SQLExecDirectW(fwd, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS), SQL_SUCCESS);
  // FIRST is a valid orientation, but this cursor only moves forward, so it is refused with HY106.
  // The refusal leaves the cursor usable, as the NEXT after it shows.
  EXPECT_EQ(SQLFetchScroll(fwd, kFirst, 0), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, fwd), "HY106");
  EXPECT_EQ(SQLFetchScroll(fwd, kNext, 0), SQL_SUCCESS);
}

TEST_F(FetchTest, ExtendedFetchUsesRowsetSizeAndKeepsArraySize) {
  Static();
  ArraySize(10);
  // Deliberately different from the array size of 10, so the rows written tell which of the two
  // was used.
  ASSERT_EQ(SQLSetStmtAttrW(stmt, kRowsetSize, Int(3), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt, 1, C_LONG, ids.data(), 0, idLen.data()), SQL_SUCCESS);
  ASSERT_EQ(Exec(), SQL_SUCCESS);
  ids.fill(-1);
  SQLULEN count = 0;
  // One element more than the rowset: the 9 at the end must survive, like the -1 in the fourth id.
  std::array<SQLUSMALLINT, 4> status{9, 9, 9, 9};
  ASSERT_EQ(SQLExtendedFetch(stmt, kNext, 0, &count, status.data()), SQL_SUCCESS);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(Ids(4), (std::vector<int>{1, 2, 3, -1}));
  EXPECT_EQ(status, (std::array<SQLUSMALLINT, 4>{0, 0, 0, 9}));
  SQLULEN size = 0;
  // SQLExtendedFetch must not leave its own rowset size behind in the array size.
  ASSERT_EQ(SQLGetStmtAttrW(stmt, kRowArraySize, &size, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(size, 10u);
  // Rows 24 and 25 are all that is left, so the count is 2 and the third status is 3.
  ASSERT_EQ(SQLExtendedFetch(stmt, kAbsolute, 24, &count, status.data()), SQL_SUCCESS);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(status[2], 3);
}

TEST_F(FetchTest, ExtendedFetchRowErrorsAreRowStatuses) {
  test::FetchTableOf(dbc) = Numbers(3, true);
  ASSERT_EQ(SQLSetStmtAttrW(stmt, kRowsetSize, Int(3), 0), SQL_SUCCESS);
  std::array<char, 3 * 20> names{};
  ASSERT_EQ(SQLBindCol(stmt, 2, C_CHAR, names.data(), 20, nullptr), SQL_SUCCESS);
  ASSERT_EQ(Exec(), SQL_SUCCESS);
  SQLULEN count = 0;
  std::array<SQLUSMALLINT, 3> status{};
  // A failed row inside a rowset of several does not fail the call: the row gets status 5 and the
  // call returns with information.
  EXPECT_EQ(SQLExtendedFetch(stmt, kNext, 0, &count, status.data()), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(status, (std::array<SQLUSMALLINT, 3>{0, 5, 0}));
  // The single failing row leaves two diagnostic records.
  EXPECT_EQ(test::DiagCount(SQL_HANDLE_STMT, stmt), 2);
}

TEST_F(FetchTest, NullWithoutIndicatorFailsOnlyThatRow) {
  test::FetchTableOf(dbc) = Numbers(3, true);
  ArraySize(3);
  std::array<SQLUSMALLINT, 3> status{};
  ASSERT_EQ(SQLSetStmtAttrW(stmt, kRowStatusPtr, status.data(), 0), SQL_SUCCESS);
  std::array<char, 3 * 20> names{};
  ASSERT_EQ(SQLBindCol(stmt, 1, C_LONG, ids.data(), 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt, 2, C_CHAR, names.data(), 20, nullptr), SQL_SUCCESS);
  ASSERT_EQ(Exec(), SQL_SUCCESS);
  EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(State(), "22002");
  // The row number counts within the rowset from 1, and the column number is that of the result
  // set.
  EXPECT_EQ(DiagInt(1, kDiagRowNumber), 2);
  EXPECT_EQ(DiagInt(1, kDiagColumnNumber), 2);
  EXPECT_EQ(status, (std::array<SQLUSMALLINT, 3>{0, 5, 0}));
  // Column 1 of the failed row is still delivered: the error in column 2 doesn't stop the row's
  // other bindings.
  EXPECT_EQ(Ids(3), (std::vector<int>{1, 2, 3}));
  EXPECT_STREQ(names.data(), "name1");
  // Elements are 20 bytes apart, so the third name begins at byte 40.
  EXPECT_STREQ(names.data() + 40, "name3");

  // With an indicator the NULL arrives as SQL_NULL_DATA.
  std::array<SQLLEN, 3> ind{};
  // Option 0 closes the cursor and keeps the bindings, so column 1 stays bound for the second run.
  ASSERT_EQ(SQLFreeStmt(stmt, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt, 2, C_CHAR, names.data(), 20, ind.data()), SQL_SUCCESS);
  ASSERT_EQ(Exec(), SQL_SUCCESS);
  EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  // The lengths of name1 and name3 are 5 without the terminator; -1 is SQL_NULL_DATA.
  EXPECT_EQ(ind, (std::array<SQLLEN, 3>{5, -1, 5}));
}

TEST_F(FetchTest, SingleRowWithErrorIsAnError) {
  test::FetchTableOf(dbc) = Numbers(3, true);
  std::array<char, 20> name{};
  ASSERT_EQ(SQLBindCol(stmt, 2, C_CHAR, name.data(), 20, nullptr), SQL_SUCCESS);
  ASSERT_EQ(Exec(), SQL_SUCCESS);
  EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  // With one row in the rowset, its error becomes the result of the call, unlike in the rowset of
  // three above.
  EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
  EXPECT_EQ(State(), "22002");
  // The failing row has been consumed: the next fetch goes on to row 3 and does not repeat the
  // error.
  EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  EXPECT_STREQ(name.data(), "name3");
}

TEST_F(FetchTest, TruncationReportsTheWholeLengthAndNeverOverruns) {
  // Reported is the length in bytes of the whole converted value without a terminator, whatever
  // part of it fits.
  struct Case {
    SQLSMALLINT Type;
    SQLLEN Buffer;
    int Column;
    SQLLEN Reported;
    std::string Expected;  // UTF-8 of what the buffer holds
  };
  // A 22-byte wide buffer holds eleven units: ten letters and the terminator. Three bytes hold one
  // unit, which the terminator takes. The last case leaves four bytes for text, which is g, r and
  // the two bytes of the third letter, out of twelve in all.
  const Case cases[] = {
      {C_CHAR, 10, 3, 25, "ABCDEFGHI"},
      {C_CHAR, 26, 3, 25, "ABCDEFGHIJKLMNOPQRSTUVWXY"},
      {C_CHAR, 1, 3, 25, ""},
      {C_WCHAR, 22, 3, 50, "ABCDEFGHIJ"},
      {C_WCHAR, 3, 3, 50, ""},
      {C_BINARY, 4, 3, 25, "ABCD"},
      {C_CHAR, 5, 4, 12, "gr\xC3\xBC"},  // UTF-16 column into UTF-8 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Type) + "/" + std::to_string(c.Buffer));
    // Eight bytes of 0xEE follow the stated buffer size; a write past the size changes them.
    std::vector<uint8_t> buf(static_cast<size_t>(c.Buffer) + 8, 0xEE);
    SQLLEN len = 0;
    std::array<SQLUSMALLINT, 1> status{};
    // Closes the cursor, then drops the bindings: they still point to buf and len of the previous
    // round, which no longer exist.
    ASSERT_EQ(SQLFreeStmt(stmt, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLFreeStmt(stmt, 2), SQL_SUCCESS);
    // Set again in every round, since status is a new variable each time.
    ASSERT_EQ(SQLSetStmtAttrW(stmt, kRowStatusPtr, status.data(), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, static_cast<SQLUSMALLINT>(c.Column), c.Type, buf.data(), c.Buffer, &len),
              SQL_SUCCESS);
    ASSERT_EQ(Exec(), SQL_SUCCESS);
    // Text needs room for its terminator, one byte or one two-byte unit, and binary data needs
    // none. So 25 characters are cut in 10 bytes (25 > 9) but not in 26 (25 > 25 is false).
    const bool cut = c.Reported > c.Buffer - (c.Type == C_BINARY ? 0 : (c.Type == C_WCHAR ? 2 : 1));
    EXPECT_EQ(SQLFetch(stmt), cut ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS);
    if (cut) {
      EXPECT_EQ(State(), "01004");
    }
    // Status 6 is a row delivered with a warning.
    EXPECT_EQ(status[0], cut ? 6 : 0);
    EXPECT_EQ(len, c.Reported);
    for (size_t k = static_cast<size_t>(c.Buffer); k < buf.size(); ++k) ASSERT_EQ(buf[k], 0xEE) << k;
    // Wide text is read as units; with fewer than two bytes there would be no terminator to stop
    // at. Binary data has no terminator at all, so exactly four bytes are compared.
    if (c.Type == C_WCHAR)
      EXPECT_EQ(c.Buffer >= 2 ? AppText(buf.data(), 2) : "", c.Expected);
    else if (c.Type == C_BINARY)
      EXPECT_EQ(std::string(buf.begin(), buf.begin() + 4), c.Expected);
    else
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data())), c.Expected);
  }
}

TEST_F(FetchTest, ConversionsOfBoundColumns) {
  test::TFetchTable t;
  t.Columns = {{"s", dtAStr, 10}, {"i", dtInt32, 0}, {"w", dtWStr, 20}, {"u", dtUInt8, 0}};
  // Just one cell, "abc" in the column bound as a number, can't be converted; everything else is
  // there to show it is unaffected.
  t.Rows = {{std::string("abc"), std::string("-42"), std::string("\xE2\x82\xAC 5"), std::string("200")},
            {std::string("17"), std::string("7"), std::string("x"), std::string("3")}};
  test::FetchTableOf(dbc) = t;
  ArraySize(2);
  std::array<int32_t, 2> asLong{};
  std::array<char, 2 * 12> asText{};
  std::array<double, 2> asDouble{};
  std::array<uint8_t, 2 * 16> wide{};
  std::array<SQLLEN, 2> l1{}, l2{}, l3{}, l4{};
  std::array<SQLUSMALLINT, 2> status{};
  ASSERT_EQ(SQLSetStmtAttrW(stmt, kRowStatusPtr, status.data(), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt, 1, C_LONG, asLong.data(), 0, l1.data()), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt, 2, C_CHAR, asText.data(), 12, l2.data()), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt, 3, C_WCHAR, wide.data(), 16, l3.data()), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt, 4, C_DOUBLE, asDouble.data(), 0, l4.data()), SQL_SUCCESS);
  ASSERT_EQ(Exec(), SQL_SUCCESS);
  // Row 1 fails and row 2 succeeds, so the call returns with information and the error is found in
  // the record and the status array.
  EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(State(), "22018");
  EXPECT_EQ(DiagInt(1, kDiagRowNumber), 1);
  EXPECT_EQ(DiagInt(1, kDiagColumnNumber), 1);
  EXPECT_EQ(status, (std::array<SQLUSMALLINT, 2>{5, 0}));
  EXPECT_EQ(asLong[1], 17);
  // For a fixed-size C type the length is the size of that type: 4 here, 8 for the double below.
  EXPECT_EQ(l1[1], 4);
  // Comes from the row that failed: columns after the failing one are still converted.
  EXPECT_STREQ(asText.data(), "-42");
  EXPECT_EQ(l2[0], 3);
  EXPECT_EQ(AppText(wide.data(), 2), "\xE2\x82\xAC 5");
  // Three UTF-16 units of two bytes each, although the same text takes five bytes in UTF-8.
  EXPECT_EQ(l3[0], 6);
  EXPECT_EQ(asDouble[0], 200.0);
  EXPECT_EQ(l4[0], 8);
}

// MySQL's zero date is no date: it reads as NULL into a timestamp structure.
TEST_F(FetchTest, ZeroDateReadsAsNull) {
  test::TFetchTable t;
  t.Columns = {{"ts", dtSQLTimeStamp, 0}};
  t.Rows = {{std::string("2024-02-29 12:34:56")}, {std::string("0000-00-00 00:00:00")},
            {std::string("1999-12-31 23:59:59")}};
  test::FetchTableOf(dbc) = t;
  ArraySize(3);
  std::array<SQLUSMALLINT, 3> status{};
  ASSERT_EQ(SQLSetStmtAttrW(stmt, kRowStatusPtr, status.data(), 0), SQL_SUCCESS);
  // Same layout as the ODBC timestamp structure: six 16-bit fields and a 32-bit fraction, 16
  // bytes, which is the length expected for the two real dates.
  struct TStamp {
    int16_t Year;
    uint16_t Month, Day, Hour, Minute, Second;
    uint32_t Fraction;
  };
  std::array<TStamp, 3> stamps{};
  std::array<SQLLEN, 3> len{};
  // 93 is the C type of the timestamp structure. The length array is needed, because a NULL
  // without an indicator would fail its row with 22002.
  ASSERT_EQ(SQLBindCol(stmt, 1, 93, stamps.data(), 0, len.data()), SQL_SUCCESS);
  ASSERT_EQ(Exec(), SQL_SUCCESS);
  EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  // The zero date is not a conversion error: its row is a good one, and only the indicator tells
  // it apart.
  EXPECT_EQ(status, (std::array<SQLUSMALLINT, 3>{0, 0, 0}));
  EXPECT_EQ(stamps[0].Year, 2024);
  EXPECT_EQ(stamps[0].Second, 56);
  EXPECT_EQ(stamps[2].Year, 1999);
  EXPECT_EQ(len, (std::array<SQLLEN, 3>{16, -1, 16}));
}

TEST_F(FetchTest, DefaultTypeAndUnsignedTinyint) {
  test::TFetchTable t;
  t.Columns = {{"u", dtUInt8, 0}, {"s", dtAStr, 10}};
  t.Rows = {{std::string("200"), std::string("hi")}};
  test::FetchTableOf(dbc) = t;
  ASSERT_EQ(Exec(), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  // The second byte is a guard: a one-byte type must not write further.
  uint8_t tiny[2] = {0, 0xEE};
  SQLLEN len = 0;
  // C_TINYINT names no sign. On an unsigned column, 200 arrives as it is instead of being refused
  // for not fitting a signed byte.
  ASSERT_EQ(SQLGetData(stmt, 1, C_TINYINT, tiny, 0, &len), SQL_SUCCESS);
  EXPECT_EQ(tiny[0], 200);
  EXPECT_EQ(tiny[1], 0xEE);
  EXPECT_EQ(len, 1);
  char text[16] = {};
  // The default type of a narrow text column is character data, terminated like C_CHAR.
  ASSERT_EQ(SQLGetData(stmt, 2, C_DEFAULT, text, sizeof text, &len), SQL_SUCCESS);
  EXPECT_STREQ(text, "hi");
  EXPECT_EQ(len, 2);
  // Column 1 had been read completely, but column 2 was read in between, so its value starts again
  // and this is not SQL_NO_DATA.
  EXPECT_EQ(SQLGetData(stmt, 1, C_UTINYINT, tiny, 0, &len), SQL_SUCCESS);
}

TEST_F(FetchTest, BindColArgumentsAndUnbindRules) {
  int32_t a = 0;
  EXPECT_EQ(SQLBindCol(stmt, 1, 12345, &a, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(State(), "HY003");
  EXPECT_EQ(SQLBindCol(stmt, 1, C_CHAR, &a, -1, nullptr), SQL_ERROR);
  EXPECT_EQ(State(), "HY090");
  // Column 0 (the bookmark column) while bookmarks are off: no such column,
  // whatever the bookmark type.
  int64_t bookmark = 0;
  for (SQLSMALLINT type : {SQLSMALLINT(-27) /* SQL_C_BOOKMARK */, C_BINARY /* SQL_C_VARBOOKMARK */}) {
    EXPECT_EQ(SQLBindCol(stmt, 0, type, &bookmark, sizeof bookmark, nullptr), SQL_ERROR);
    EXPECT_EQ(State(), "07009");
  }
  for (SQLUSMALLINT c = 1; c <= 3; ++c) ASSERT_EQ(SQLBindCol(stmt, c, C_LONG, &a, 0, nullptr), SQL_SUCCESS);
  // Looks into the application row descriptor directly, since the record count is what the
  // unbinding rules below are about.
  TODBCDescriptors& ard = *Stmt(stmt).ARD;
  ASSERT_EQ(ard.GetCount(), 3);
  // A null data pointer unbinds. The count stays at 3, because column 3 above it is still bound.
  ASSERT_EQ(SQLBindCol(stmt, 2, C_LONG, nullptr, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(ard.GetCount(), 3);
  EXPECT_EQ(static_cast<TAppDesc*>(ard.GetRecord(2))->DataPtr, nullptr);
  // Unbinding a column that was never bound must not extend the descriptor to seven records.
  ASSERT_EQ(SQLBindCol(stmt, 7, C_LONG, nullptr, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(ard.GetCount(), 3);
  // Unbinding the highest column lowers the count to the next one still bound. Column 2 is already
  // gone, so it falls from 3 to 1, not to 2.
  ASSERT_EQ(SQLBindCol(stmt, 3, C_LONG, nullptr, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(ard.GetCount(), 1);
  // Binding is allowed in any state; a column bound after the fetch counts
  // from the next fetch on.
  ASSERT_EQ(Exec(), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  EXPECT_EQ(a, 1);
  char name[16] = {};
  ASSERT_EQ(SQLBindCol(stmt, 2, C_CHAR, name, sizeof name, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  EXPECT_EQ(a, 2);
  EXPECT_STREQ(name, "name2");
}

TEST_F(FetchTest, Bookmarks) {
  Static();
  // Has to come before column 0 is bound; with bookmarks off that binding is refused with 07009.
  ASSERT_EQ(SQLSetStmtAttrW(stmt, kUseBookmarks, Int(kUbVariable), 0), SQL_SUCCESS);
  ArraySize(3);
  std::array<uint64_t, 3> marks{};
  std::array<SQLLEN, 3> markLen{};
  ASSERT_EQ(SQLBindCol(stmt, 0, C_BINARY, marks.data(), 8, markLen.data()), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt, 1, C_LONG, ids.data(), 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(Exec(), SQL_SUCCESS);
  ASSERT_EQ(SQLFetchScroll(stmt, kAbsolute, 6), SQL_SUCCESS);
  EXPECT_EQ(Ids(3), (std::vector<int>{6, 7, 8}));
  // Bookmarks are numbered in the order rows are first fetched, not by position: rows 6, 7 and 8
  // get 1, 2 and 3.
  EXPECT_EQ(marks, (std::array<uint64_t, 3>{1, 2, 3}));
  EXPECT_EQ(markLen[0], 8);
  // SQLGetData on column 0 gives the current row's bookmark.
  uint64_t mark = 0;
  SQLLEN len = 0;
  ASSERT_EQ(SQLGetData(stmt, 0, C_BINARY, &mark, 8, &len), SQL_SUCCESS);
  // After a fetch of several rows the current row is the first of the rowset, row 6, which has
  // bookmark 1.
  EXPECT_EQ(mark, 1u);
  EXPECT_EQ(len, 8);
  // A buffer that takes no bookmark answers as SQLBindCol refuses it: a
  // short variable one HY090, another C type 07006; a code that is no C
  // type HY003.
  static const struct {
    SQLSMALLINT type;
    SQLLEN size;
    const char* state;
  } refused[] = {{C_BINARY, 4, "HY090"}, {C_DEFAULT, 7, "HY090"}, {C_CHAR, 16, "07006"},
                 {C_LONG, 4, "07006"},   {12345, 8, "HY003"}};
  uint8_t buffer[16] = {};
  // The size matters for the variable bookmark, which needs 8 bytes: 4 and 7 are too short, and
  // C_DEFAULT is judged like C_BINARY. C_CHAR fails on its type although 16 bytes would be enough.
  for (const auto& r : refused) {
    EXPECT_EQ(SQLGetData(stmt, 0, r.type, buffer, r.size, &len), SQL_ERROR) << r.type;
    EXPECT_EQ(State(), r.state) << r.type << " in " << r.size << " bytes";
  }
  ASSERT_EQ(SQLFetchScroll(stmt, kFirst, 0), SQL_SUCCESS);
  // Rows 1 to 3 are new to the list and get the next numbers, though they stand before the rows
  // already marked.
  EXPECT_EQ(marks, (std::array<uint64_t, 3>{4, 5, 6}));
  // Back to the row of a bookmark, and two rows past it.
  uint64_t target = 2;
  // The statement keeps the address of target and reads it at each fetch, so target must stay
  // alive, and changing it needs no further attribute call.
  ASSERT_EQ(SQLSetStmtAttrW(stmt, kFetchBookmarkPtr, &target, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLFetchScroll(stmt, kBookmark, 0), SQL_SUCCESS);
  // Bookmark 2 was given to row 7; the offset is counted from there, so 2 leads to row 9 and -1 to
  // row 6.
  EXPECT_EQ(ids[0], 7);
  ASSERT_EQ(SQLFetchScroll(stmt, kBookmark, 2), SQL_SUCCESS);
  EXPECT_EQ(ids[0], 9);
  // An offset before the first row or past the last answers at once.
  EXPECT_EQ(SQLFetchScroll(stmt, kBookmark, std::numeric_limits<SQLLEN>::min()), SQL_NO_DATA);
  EXPECT_EQ(SQLFetchScroll(stmt, kBookmark, std::numeric_limits<SQLLEN>::max()), SQL_NO_DATA);
  // Works right after two fetches without data, because the start is the bookmark's row and not
  // the cursor's position.
  ASSERT_EQ(SQLFetchScroll(stmt, kBookmark, -1), SQL_SUCCESS);
  EXPECT_EQ(ids[0], 6);
  target = 99;
  // 99 was never given out. That is an error with HY111, while a valid bookmark with an offset
  // outside the rows is just no data.
  EXPECT_EQ(SQLFetchScroll(stmt, kBookmark, 0), SQL_ERROR);
  EXPECT_EQ(State(), "HY111");
}

class GetDataTest : public FetchTest {
protected:
  // Leaves the cursor on row 1 with nothing bound, ready for SQLGetData. Tests that replace the
  // table do so before calling it.
  void Fetched() {
    ASSERT_EQ(Exec(), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << State();
  }
};

TEST_F(GetDataTest, CharInPiecesThenNoData) {
  Fetched();
  // Four bytes beyond the ten passed to SQLGetData serve as a guard.
  char buf[10 + 4];
  std::memset(buf, 0x7F, sizeof buf);
  SQLLEN len = 0;
  const struct {
    SQLRETURN Rc;
    SQLLEN Len;
    const char* Text;
  } pieces[] = {{SQL_SUCCESS_WITH_INFO, 25, "ABCDEFGHI"}, {SQL_SUCCESS_WITH_INFO, 16, "JKLMNOPQR"},
                {SQL_SUCCESS, 7, "STUVWXY"}};
  for (const auto& p : pieces) {
    // Each call reports what was left before it and takes up to nine characters plus the
    // terminator: 25, then 25 - 9 = 16, then 16 - 9 = 7, which fits and ends the value.
    ASSERT_EQ(SQLGetData(stmt, 3, C_CHAR, buf, 10, &len), p.Rc);
    EXPECT_EQ(len, p.Len);
    EXPECT_STREQ(buf, p.Text);
    EXPECT_EQ(buf[10], 0x7F);
  }
  // Once the value is used up, the call returns SQL_NO_DATA and must not touch the buffer.
  std::memset(buf, 0x55, 10);
  EXPECT_EQ(SQLGetData(stmt, 3, C_CHAR, buf, 10, &len), SQL_NO_DATA);
  EXPECT_EQ(buf[0], 0x55);
}

TEST_F(GetDataTest, WideInPiecesForBothWidths) {
  for (unsigned unit : {2u, 4u}) {
    SCOPED_TRACE(unit);
    if (unit == 4) {
      // The environment's width and appUnit must change together and before Exec, which writes its
      // text in that width.
      test::SetUCS4(env);
      appUnit = 4;
    }
    Fetched();
    // Room for ten characters and a terminator at either width, followed by eight guard bytes.
    std::vector<uint8_t> buf(11 * unit + 8, 0xEE);
    SQLLEN len = 0;
    const SQLLEN size = static_cast<SQLLEN>(11 * unit);
    ASSERT_EQ(SQLGetData(stmt, 3, C_WCHAR, buf.data(), size, &len), SQL_SUCCESS_WITH_INFO) << State();
    // Lengths are in bytes, so the same 25 letters count 50 or 100.
    EXPECT_EQ(len, static_cast<SQLLEN>(25 * unit));
    EXPECT_EQ(AppText(buf.data(), unit), "ABCDEFGHIJ");
    ASSERT_EQ(SQLGetData(stmt, 3, C_WCHAR, buf.data(), size, &len), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(AppText(buf.data(), unit), "KLMNOPQRST");
    ASSERT_EQ(SQLGetData(stmt, 3, C_WCHAR, buf.data(), size, &len), SQL_SUCCESS);
    EXPECT_EQ(AppText(buf.data(), unit), "UVWXY");
    EXPECT_EQ(len, static_cast<SQLLEN>(5 * unit));
    EXPECT_EQ(SQLGetData(stmt, 3, C_WCHAR, buf.data(), size, &len), SQL_NO_DATA);
    for (size_t k = static_cast<size_t>(size); k < buf.size(); ++k) ASSERT_EQ(buf[k], 0xEE);
    // Non-ASCII and a character outside the BMP, from UTF-16 and UTF-8 columns.
    ASSERT_EQ(SQLGetData(stmt, 4, C_WCHAR, buf.data(), size, &len), SQL_SUCCESS);
    EXPECT_EQ(AppText(buf.data(), unit), "gr\xC3\xBC\xC3\x9F\x65 \xF0\x9F\x98\x80");
    // The last character takes two units in UTF-16 and one in UCS-4: eight units of 2 bytes make
    // 16, seven of 4 bytes make 28.
    EXPECT_EQ(len, static_cast<SQLLEN>((unit == 2 ? 8 : 7) * unit));
    // Closes the cursor, so the next round can execute on the same statement.
    ASSERT_EQ(SQLFreeStmt(stmt, 0), SQL_SUCCESS);
  }
}

TEST_F(GetDataTest, Utf8TextIntoWideAndBack) {
  test::TFetchTable t;
  t.Columns = {{"a", dtAStr, 30}, {"w", dtWStr, 30}};
  t.Rows = {{std::string("\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"), std::string("\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80")}};
  test::FetchTableOf(dbc) = t;
  Fetched();
  std::vector<uint8_t> w(64, 0);
  SQLLEN len = 0;
  ASSERT_EQ(SQLGetData(stmt, 1, C_WCHAR, w.data(), 64, &len), SQL_SUCCESS);
  EXPECT_EQ(AppText(w.data(), 2), "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80");
  // Six UTF-16 units make 12 bytes. The same text is 10 bytes in UTF-8, which is the length
  // expected for the other direction.
  EXPECT_EQ(len, 12);
  char a[64] = {};
  ASSERT_EQ(SQLGetData(stmt, 2, C_CHAR, a, sizeof a, &len), SQL_SUCCESS);
  EXPECT_STREQ(a, "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80");
  EXPECT_EQ(len, 10);
}

TEST_F(GetDataTest, ColumnOrderRestartsValues) {
  Fetched();
  // Six bytes hold name1 and its terminator exactly, but only five letters of column 3.
  char buf[6];
  SQLLEN len = 0;
  ASSERT_EQ(SQLGetData(stmt, 3, C_CHAR, buf, sizeof buf, &len), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(buf, "ABCDE");
  ASSERT_EQ(SQLGetData(stmt, 2, C_CHAR, buf, sizeof buf, &len), SQL_SUCCESS);
  EXPECT_STREQ(buf, "name1");
  // Column 3 was left after five letters. Reading column 2 in between dropped that position, so
  // the text begins again rather than going on with FGHIJ.
  ASSERT_EQ(SQLGetData(stmt, 3, C_CHAR, buf, sizeof buf, &len), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(buf, "ABCDE");
  ASSERT_EQ(SQLGetData(stmt, 2, C_CHAR, buf, sizeof buf, &len), SQL_SUCCESS);
  EXPECT_STREQ(buf, "name1");
  // The next row starts every column again.
  ASSERT_EQ(SQLGetData(stmt, 2, C_CHAR, buf, sizeof buf, &len), SQL_NO_DATA);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  ASSERT_EQ(SQLGetData(stmt, 2, C_CHAR, buf, sizeof buf, &len), SQL_SUCCESS);
  EXPECT_STREQ(buf, "name2");
}

// One row read column after column with changing C types and buffer
// lengths, then the next row with the same requests: every answer follows
// from the request alone, whatever the column's earlier requests were. A
// type the column cannot be converted to is refused every time it is asked.
TEST_F(GetDataTest, EachRequestAnsweredOnItsOwn) {
  // A type that an integer column has no conversion to, for the refused requests.
  constexpr SQLSMALLINT C_GUID = -11;
  ASSERT_EQ(Exec(), SQL_SUCCESS);
  const struct {
    SQLUSMALLINT Column;
    SQLSMALLINT Type;
    SQLLEN Size;
    SQLRETURN Rc;
    const char* State;
    const char* Text;  // "%d": the row's id; nullptr: a 32-bit integer, the id
    SQLLEN Len;        // -2: the text's length
  } requests[] = {
      {1, C_CHAR, 16, SQL_SUCCESS, "", "%d", -2},
      {2, C_CHAR, 4, SQL_SUCCESS_WITH_INFO, "01004", "nam", 5},
      {1, C_SLONG, 0, SQL_SUCCESS, "", nullptr, 4},
      {2, C_CHAR, 16, SQL_SUCCESS, "", "name%d", -2},
      {1, C_GUID, 16, SQL_ERROR, "07006", "", 0},
      {1, C_GUID, 16, SQL_ERROR, "07006", "", 0},
      {3, C_CHAR, 6, SQL_SUCCESS_WITH_INFO, "01004", "ABCDE", 25},
      {1, C_GUID, 16, SQL_ERROR, "07006", "", 0},
      {1, C_CHAR, 2, SQL_SUCCESS, "", "%d", -2},
      {3, C_CHAR, 30, SQL_SUCCESS, "", "ABCDEFGHIJKLMNOPQRSTUVWXY", 25},
      {1, C_LONG, 0, SQL_SUCCESS, "", nullptr, 4},
      {2, C_CHAR, 4, SQL_SUCCESS_WITH_INFO, "01004", "nam", 5},
  };
  // The row numbers stay at one digit: the request with a two-byte buffer has room for one digit
  // and the terminator.
  for (int row = 1; row <= 3; ++row) {
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    // Requests 8 and 9 both ask for column 1: the refused one must not use up the value, or the
    // second would find no data.
    for (size_t i = 0; i < std::size(requests); ++i) {
      const auto& q = requests[i];
      SCOPED_TRACE("row " + std::to_string(row) + ", request " + std::to_string(i + 1));
      std::array<char, 40> buf;
      buf.fill(0x7F);
      SQLLEN len = -99;
      EXPECT_EQ(SQLGetData(stmt, q.Column, q.Type, buf.data(), q.Size, &len), q.Rc);
      EXPECT_EQ(State(), q.State);
      // After a refusal neither the buffer nor the length is examined.
      if (q.Rc == SQL_ERROR) continue;
      if (!q.Text) {
        int32_t v = 0;
        std::memcpy(&v, buf.data(), sizeof v);
        EXPECT_EQ(v, row);
      } else {
        char expected[40];
        // Texts without a format sign come out unchanged; the extra argument is ignored.
        std::snprintf(expected, sizeof expected, q.Text, row);
        EXPECT_STREQ(buf.data(), expected);
        EXPECT_EQ(len, q.Len == -2 ? static_cast<SQLLEN>(std::strlen(expected)) : q.Len);
      }
      // The byte just past the buffer must be untouched. A fixed-size request passes size 0 but
      // writes four bytes, hence at least index 4.
      EXPECT_EQ(static_cast<uint8_t>(buf[static_cast<size_t>(std::max<SQLLEN>(q.Size, 4))]), 0x7F);
    }
  }
}

TEST_F(GetDataTest, NullsStatesAndArguments) {
  test::FetchTableOf(dbc) = Numbers(3, true);
  char buf[16];
  SQLLEN len = 0;
  // Three stages differ: not executed gives HY010, executed but not on a row gives 24000, and
  // after a fetch the column can be read.
  EXPECT_EQ(SQLGetData(stmt, 1, C_CHAR, buf, sizeof buf, &len), SQL_ERROR);
  EXPECT_EQ(State(), "HY010");
  ASSERT_EQ(Exec(), SQL_SUCCESS);
  EXPECT_EQ(SQLGetData(stmt, 1, C_CHAR, buf, sizeof buf, &len), SQL_ERROR);
  EXPECT_EQ(State(), "24000");
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  // The second fetch moves to row 2, whose name is NULL.
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  // A NULL can't be reported without an indicator. The failed call does not use up the value: the
  // same request with len then delivers the NULL.
  EXPECT_EQ(SQLGetData(stmt, 2, C_CHAR, buf, sizeof buf, nullptr), SQL_ERROR);
  EXPECT_EQ(State(), "22002");
  ASSERT_EQ(SQLGetData(stmt, 2, C_CHAR, buf, sizeof buf, &len), SQL_SUCCESS);
  EXPECT_EQ(len, -1);
  // A NULL counts as a value read: asking again gives no data.
  EXPECT_EQ(SQLGetData(stmt, 2, C_CHAR, buf, sizeof buf, &len), SQL_NO_DATA);
  // The table has four columns, so 5 is out of range; column 0 gets the same state further down,
  // as bookmarks are off.
  EXPECT_EQ(SQLGetData(stmt, 5, C_CHAR, buf, sizeof buf, &len), SQL_ERROR);
  EXPECT_EQ(State(), "07009");
  EXPECT_EQ(SQLGetData(stmt, 1, C_CHAR, nullptr, 4, &len), SQL_ERROR);
  EXPECT_EQ(State(), "HY009");
  EXPECT_EQ(SQLGetData(stmt, 1, C_CHAR, buf, -1, &len), SQL_ERROR);
  EXPECT_EQ(State(), "HY090");
  EXPECT_EQ(SQLGetData(stmt, 0, C_BINARY, buf, 8, &len), SQL_ERROR);
  EXPECT_EQ(State(), "07009");
  EXPECT_EQ(SQLGetData(stmt, 1, 12345, buf, 8, &len), SQL_ERROR);
  EXPECT_EQ(State(), "HY003");
  // Fixed-size values come whole once, then no data.
  int32_t v = 0;
  ASSERT_EQ(SQLGetData(stmt, 1, C_SLONG, &v, 0, &len), SQL_SUCCESS);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(SQLGetData(stmt, 1, C_SLONG, &v, 0, &len), SQL_NO_DATA);
  // A value that cannot be converted is an error of the call.
  EXPECT_EQ(SQLGetData(stmt, 3, C_LONG, &v, 0, &len), SQL_ERROR);
  EXPECT_EQ(State(), "22018");
}

TEST(FetchBookmarks, ListStartsAtOneAndIsSearchedFromTheStart) {
  TODBCBookmarks b;
  // Two item headers (only their serial numbers are read).
  alignas(8) uint8_t slots[2][ItemHeaderSize] = {};
  // The headers are plain zeroed storage; the list works with their addresses and serial numbers.
  auto* x = reinterpret_cast<TItemHeader*>(slots[0]);
  auto* y = reinterpret_cast<TItemHeader*>(slots[1]);
  SetItemSerial(x, 7);
  SetItemSerial(y, 8);
  // Bookmarks start at 1, so 0 finds nothing, and neither does 3 when two were given out.
  EXPECT_EQ(b.Find(0).Item, nullptr);
  EXPECT_EQ(b.GetBookmark(x), 1u);
  EXPECT_EQ(b.GetBookmark(y), 2u);
  // Asking again for the same item returns its existing number instead of a new one.
  EXPECT_EQ(b.GetBookmark(x), 1u);
  EXPECT_EQ(b.Find(2).Item, y);
  EXPECT_EQ(b.Find(2).Serial, 8u);
  EXPECT_EQ(b.Find(3).Item, nullptr);
  b.Clear();
  EXPECT_EQ(b.Find(1).Item, nullptr);
  // Clear restarts the numbering too, so bookmarks from before it must not be used any longer.
  EXPECT_EQ(b.GetBookmark(y), 1u);
}

TEST(FetchBookmarks, ANewRowInAKnownSlotGetsABookmarkOfItsOwn) {
  TODBCBookmarks b;
  // Two item slots whose serial numbers are changed below, as when a slot is reused for another
  // row.
  alignas(8) uint8_t slots[2][ItemHeaderSize] = {};
  auto* x = reinterpret_cast<TItemHeader*>(slots[0]);
  auto* y = reinterpret_cast<TItemHeader*>(slots[1]);
  SetItemSerial(x, 7);
  SetItemSerial(y, 8);
  EXPECT_EQ(b.GetBookmark(x), 1u);
  EXPECT_EQ(b.GetBookmark(y), 2u);
  // x's row goes and a later row takes its slot.
  SetItemSerial(x, 9);
  // The address is known but the serial is not, so this counts as a new row: bookmark 3, and the
  // same again on the second call.
  EXPECT_EQ(b.GetBookmark(x), 3u);
  EXPECT_EQ(b.GetBookmark(x), 3u);
  // Entry 1 keeps serial 7 while the slot now carries 9; comparing the two shows that the
  // bookmarked row is gone.
  EXPECT_EQ(b.Find(1).Serial, 7u);
  EXPECT_EQ(b.Find(3).Serial, 9u);
  // A forgotten row's entry is empty; the others keep theirs.
  b.Forget(y);
  EXPECT_EQ(b.Find(2).Item, nullptr);
  EXPECT_EQ(b.Find(3).Item, x);
  SetItemSerial(y, 10);
  // The number 2 of the forgotten row is not given out again: a bookmark the application still
  // holds must not lead to another row.
  EXPECT_EQ(b.GetBookmark(y), 4u);
  EXPECT_EQ(b.GetBookmark(x), 3u);
}

}  // namespace
}  // namespace ombrix

namespace ombrix {
namespace {

// A text column bound as SQL_C_CHAR, fetched one row at a time, while the
// application changes between two fetches what the kept plan of the bound
// columns was worked out from: the buffer length (SQLBindCol and the ARD's
// octet length), the bind offset's value, the rowset size, the bind type,
// the buffer's type, the length and indicator pointers, the data pointer
// and the binding itself. Each fetch writes what the bindings as they are
// now say: the text cut with 01004 and its whole length, 22002 for a NULL
// without indicator, SQLGetData on the column once unbound.
TEST_F(FetchTest, BindingsChangedBetweenFetchesOfOneRow) {
  test::TFetchTable t;
  t.Columns = {{"id", dtInt32, 0}, {"t", dtAStr, 40}};
  const std::string text = "ABCDEFGHIJKLMNOPQRSTUVWXY";
  // Rows 9 and 11 are NULL, to be fetched once without and once with an indicator. The blocks
  // below rely on the row numbers, so a fetch added or removed shifts all that follow.
  for (int i = 1; i <= 16; ++i)
    t.Rows.push_back({std::to_string(i), i == 9 || i == 11 ? test::TFetchCell() : test::TFetchCell(text)});
  test::FetchTableOf(dbc) = t;
  constexpr SQLINTEGER kBindType = 5, kBindOffsetPtr = 23;
  constexpr SQLSMALLINT kDescOctetLength = 1013, kDescDataPtr = 1010;
  std::array<uint8_t, 512> data{};
  std::array<uint8_t, 512> other{};
  // 64 lengths of 8 bytes cover the same 512 bytes as data, so a bind offset or a row-wise step
  // stays inside both arrays.
  std::array<SQLLEN, 64> lens{};
  std::array<SQLUSMALLINT, 4> status{};
  SQLULEN fetched = 0;
  SQLLEN offset = 0;
  SQLHANDLE ard = nullptr;
  // 10010 asks for the statement's application row descriptor, through which some blocks change
  // the binding without SQLBindCol.
  ASSERT_EQ(SQLGetStmtAttrW(stmt, 10010, &ard, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrW(stmt, kRowStatusPtr, status.data(), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrW(stmt, kRowsFetchedPtr, &fetched, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt, 2, C_CHAR, data.data(), 64, lens.data()), SQL_SUCCESS);
  // Executed once: all blocks below run on this one open cursor.
  ASSERT_EQ(Exec(), SQL_SUCCESS);
  // Stops after 64 bytes, so a buffer still filled with 0xEE and without a terminator gives a
  // wrong text and not an endless read.
  auto bytesAt = [](const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), 64)); };
  // One fetch: its answer, SQLSTATE, rows and first row's status.
  auto fetch = [&](SQLRETURN rc, const char* state, SQLULEN rows, SQLUSMALLINT first) {
    // Refilled before every fetch, so whatever differs afterwards was written by that fetch.
    data.fill(0xEE);
    other.fill(0xEE);
    lens.fill(-7);
    EXPECT_EQ(SQLFetch(stmt), rc) << FirstState(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(State(), state);
    EXPECT_EQ(fetched, rows);
    EXPECT_EQ(status[0], first);
  };
  {
    SCOPED_TRACE("row 1: the whole text");
    fetch(SQL_SUCCESS, "", 1, 0);
    EXPECT_EQ(bytesAt(data.data()), text);
    EXPECT_EQ(lens[0], 25);
  }
  {
    SCOPED_TRACE("row 2: bound again with 10 bytes");
    ASSERT_EQ(SQLBindCol(stmt, 2, C_CHAR, data.data(), 10, lens.data()), SQL_SUCCESS);
    fetch(SQL_SUCCESS_WITH_INFO, "01004", 1, 6);
    EXPECT_EQ(bytesAt(data.data()), "ABCDEFGHI");
    // The tenth byte holds the terminator and the eleventh must be untouched.
    EXPECT_EQ(data[10], 0xEE);
    EXPECT_EQ(lens[0], 25);
  }
  {
    SCOPED_TRACE("row 3: the ARD's octet length 26 (the record unbound), then its data pointer");
    // Setting this field drops the record's data pointer, so the pointer has to follow; in the
    // opposite order the column would end up unbound. 26 bytes are the 25 letters and the
    // terminator.
    ASSERT_EQ(SQLSetDescFieldW(ard, 2, kDescOctetLength, Int(26), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescFieldW(ard, 2, kDescDataPtr, data.data(), 0), SQL_SUCCESS);
    fetch(SQL_SUCCESS, "", 1, 0);
    EXPECT_EQ(bytesAt(data.data()), text);
    EXPECT_EQ(lens[0], 25);
  }
  {
    SCOPED_TRACE("row 4: the ARD's octet length 5");
    ASSERT_EQ(SQLSetDescFieldW(ard, 2, kDescOctetLength, Int(5), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescFieldW(ard, 2, kDescDataPtr, data.data(), 0), SQL_SUCCESS);
    fetch(SQL_SUCCESS_WITH_INFO, "01004", 1, 6);
    EXPECT_EQ(bytesAt(data.data()), "ABCD");
    EXPECT_EQ(data[5], 0xEE);
    EXPECT_EQ(lens[0], 25);
  }
  {
    SCOPED_TRACE("rows 5 and 6: a bind offset, then only its value changed");
    ASSERT_EQ(SQLBindCol(stmt, 2, C_CHAR, data.data(), 64, lens.data()), SQL_SUCCESS);
    offset = 64;
    // The statement keeps the address of offset. The second fetch below picks up 128 from the
    // variable without another call.
    ASSERT_EQ(SQLSetStmtAttrW(stmt, kBindOffsetPtr, &offset, 0), SQL_SUCCESS);
    fetch(SQL_SUCCESS, "", 1, 0);
    EXPECT_EQ(data[0], 0xEE);
    EXPECT_EQ(bytesAt(data.data() + 64), text);
    EXPECT_EQ(lens[0], -7);
    // The offset is in bytes and moves the length pointer as well as the data pointer: 64 / 8 =
    // element 8, and later 128 / 8 = element 16.
    EXPECT_EQ(lens[8], 25);
    offset = 128;
    fetch(SQL_SUCCESS, "", 1, 0);
    EXPECT_EQ(data[64], 0xEE);
    EXPECT_EQ(bytesAt(data.data() + 128), text);
    EXPECT_EQ(lens[8], -7);
    EXPECT_EQ(lens[16], 25);
    // Takes the offset away again; otherwise the blocks below would write 128 bytes further on.
    ASSERT_EQ(SQLSetStmtAttrW(stmt, kBindOffsetPtr, nullptr, 0), SQL_SUCCESS);
  }
  {
    SCOPED_TRACE("rows 7 and 8: a rowset of two, row-wise elements of 96 bytes");
    // A bind type other than 0 is the size of one row's element in bytes, and it applies to data
    // and lengths alike.
    ASSERT_EQ(SQLSetStmtAttrW(stmt, kBindType, Int(96), 0), SQL_SUCCESS);
    ArraySize(2);
    fetch(SQL_SUCCESS, "", 2, 0);
    EXPECT_EQ(status[1], 0);
    EXPECT_EQ(bytesAt(data.data()), text);
    EXPECT_EQ(bytesAt(data.data() + 96), text);
    EXPECT_EQ(lens[0], 25);
    // The second row's length lies 96 bytes on, at element 96 / 8 = 12. Element 1, where
    // column-wise binding would put it, stays at -7.
    EXPECT_EQ(lens[12], 25);
    EXPECT_EQ(lens[1], -7);
    ASSERT_EQ(SQLSetStmtAttrW(stmt, kBindType, Int(0), 0), SQL_SUCCESS);
    ArraySize(1);
  }
  {
    SCOPED_TRACE("row 9: NULL without indicator");
    ASSERT_EQ(SQLBindCol(stmt, 2, C_CHAR, data.data(), 64, nullptr), SQL_SUCCESS);
    // The row counts as fetched although it failed, so the count is 1 with status 5.
    fetch(SQL_ERROR, "22002", 1, 5);
  }
  {
    SCOPED_TRACE("row 10: bound as SQL_C_WCHAR");
    ASSERT_EQ(SQLBindCol(stmt, 2, C_WCHAR, data.data(), 64, lens.data()), SQL_SUCCESS);
    fetch(SQL_SUCCESS, "", 1, 0);
    // The new C type changes the unit of the length: 25 letters of two bytes make 50, which fits
    // in 64 bytes with the terminator.
    EXPECT_EQ(lens[0], 25 * static_cast<SQLLEN>(appUnit));
    EXPECT_EQ(AppText(data.data(), appUnit), text);
  }
  {
    SCOPED_TRACE("row 11: SQL_C_CHAR again, NULL into the indicator");
    ASSERT_EQ(SQLBindCol(stmt, 2, C_CHAR, data.data(), 64, lens.data()), SQL_SUCCESS);
    fetch(SQL_SUCCESS, "", 1, 0);
    EXPECT_EQ(lens[0], -1);
  }
  {
    SCOPED_TRACE("row 12: the data pointer moved through the ARD");
    // Unlike the octet length, the data pointer can be set alone: type, size and length pointer
    // stay, so the length still arrives in lens.
    ASSERT_EQ(SQLSetDescFieldW(ard, 2, kDescDataPtr, other.data(), 0), SQL_SUCCESS);
    fetch(SQL_SUCCESS, "", 1, 0);
    EXPECT_EQ(data[0], 0xEE);
    EXPECT_EQ(bytesAt(other.data()), text);
    EXPECT_EQ(lens[0], 25);
  }
  {
    SCOPED_TRACE("row 13: without the length pointer");
    ASSERT_EQ(SQLBindCol(stmt, 2, C_CHAR, data.data(), 64, nullptr), SQL_SUCCESS);
    fetch(SQL_SUCCESS, "", 1, 0);
    EXPECT_EQ(bytesAt(data.data()), text);
    // The earlier length pointer must be forgotten along with the old binding; a write to it would
    // replace the -7.
    EXPECT_EQ(lens[0], -7);
  }
  {
    SCOPED_TRACE("row 14: unbound, read through SQLGetData");
    ASSERT_EQ(SQLBindCol(stmt, 1, C_SLONG, ids.data(), 0, idLen.data()), SQL_SUCCESS);
    // Null data and null indicator remove the binding of column 2, while column 1 was just bound
    // to show the row number.
    ASSERT_EQ(SQLBindCol(stmt, 2, C_CHAR, nullptr, 0, nullptr), SQL_SUCCESS);
    fetch(SQL_SUCCESS, "", 1, 0);
    EXPECT_EQ(ids[0], 14);
    EXPECT_EQ(data[0], 0xEE);
    std::array<char, 8> piece{};
    SQLLEN got = 0;
    // Eight bytes take seven letters and the terminator; the length is that of the whole text,
    // since this is its first piece.
    EXPECT_EQ(SQLGetData(stmt, 2, C_CHAR, piece.data(), 8, &got), SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(piece.data(), "ABCDEFG");
    EXPECT_EQ(got, 25);
  }
  {
    SCOPED_TRACE("row 15: bound again");
    // The piece read by SQLGetData on row 14 has no effect here: the bound column receives the
    // whole text of row 15, in a buffer that just holds it.
    ASSERT_EQ(SQLBindCol(stmt, 2, C_CHAR, data.data(), 26, lens.data()), SQL_SUCCESS);
    fetch(SQL_SUCCESS, "", 1, 0);
    EXPECT_EQ(ids[0], 15);
    EXPECT_EQ(bytesAt(data.data()), text);
    EXPECT_EQ(lens[0], 25);
  }
}

TEST_F(FetchTest, BindingsCopiedToAnotherStatementFetchIntoTheSameBuffers) {
  int32_t id = 0;
  char name[21] = "";
  SQLLEN idInd = 0, nameInd = 0;
  ASSERT_EQ(SQLBindCol(stmt, 1, C_SLONG, &id, 0, &idInd), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt, 2, C_CHAR, name, sizeof name, &nameInd), SQL_SUCCESS);
  SQLHANDLE other = nullptr, ard = nullptr, ard2 = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &other), SQL_SUCCESS);
  ASSERT_EQ(SQLGetStmtAttrW(stmt, 10010, &ard, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLGetStmtAttrW(other, 10010, &ard2, 0, nullptr), SQL_SUCCESS);
  // Copies from the first statement's row descriptor to the second's. The copy holds the same
  // addresses, so both statements then write to id, name and their indicators.
  ASSERT_EQ(SQLCopyDesc(ard, ard2), SQL_SUCCESS);
  auto text = AppChars(U"SELECT * FROM t", 2);
  ASSERT_EQ(SQLExecDirectW(other, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS), SQL_SUCCESS);
  // The first statement was never executed, so the values checked below can only come from the
  // copied bindings.
  EXPECT_EQ(SQLFetch(other), SQL_SUCCESS) << FirstState(SQL_HANDLE_STMT, other);
  EXPECT_EQ(id, 1);
  EXPECT_STREQ(name, "name1");
  EXPECT_EQ(nameInd, 5);
}

}  // namespace
}  // namespace ombrix
