// Positioned operations against the harness's MariaDB, in process: SQLSetPos
// (position, refresh, update, delete, add) on a static cursor's rowset, the
// row operation array, SQLBulkOperations by bookmark, values supplied at
// execution through SQLParamData/SQLPutData, the error cases, and a table
// whose name needs quotes. Every change is checked in the server's table.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "integration/TestPeers.h"
#include "integration/odbc/live/LiveSupport.h"
#include "odbc/api/ODBC_Common.h"
#include "odbc/api/ODBC_Exports.h"
#include "odbc/api/ODBC_Statement.h"
#include "odbc/mysql/ODBC_MySQL.h"
#include "provider/NXAccessRecordSet.h"

namespace ombrix {
namespace {

constexpr SQLSMALLINT C_CHAR = 1, C_SLONG = -16, C_UBIGINT = -27;
constexpr SQLINTEGER kCursorType = 6, kUseBookmarks = 12, kRowOperationPtr = 24, kRowStatusPtr = 25,
                     kRowsFetchedPtr = 26, kRowArraySize = 27;
constexpr SQLUSMALLINT kPosition = 0, kRefresh = 1, kUpdate = 2, kDelete = 3, kAdd = 4;
constexpr SQLSMALLINT kUpdateByBookmark = 5, kDeleteByBookmark = 6, kFetchByBookmark = 7;
constexpr SQLLEN kNTS = -3, kNullData = -1, kColumnIgnore = -6;
constexpr SQLLEN LenDataAtExec(SQLLEN n) { return -100 - n; }
constexpr uint16_t kRowSuccess = 0, kRowDeleted = 1, kRowUpdated = 2, kRowNoRow = 3, kRowAdded = 4,
                   kRowError = 5;

using test::DiagRecords;
using test::Int;
using test::T;
using test::U;

class LiveSetPosTest : public test::LiveOdbcTest {
protected:
  static constexpr size_t kRows = 3;

  void SetUp() override {
    LiveOdbcTest::SetUp();
    if (!Ready()) return;
    // A table of each test's own: the tests run in parallel on one server.
    FT = std::string("sp_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    if (FT.size() > 60) FT.resize(60);
    Run("DROP TABLE IF EXISTS " + FT);
    Run("CREATE TABLE " + FT +
        " (id INT PRIMARY KEY, name VARCHAR(20), amount INT, note VARCHAR(20)) CHARACTER SET utf8mb4");
    Run("INSERT INTO " + FT +
        " VALUES (1, 'one', 10, 'n1'), (2, 'two', 20, 'n2'), (3, 'three', 30, 'n3'), (4, 'four', 40, 'n4'), "
        "(5, 'five', 50, 'n5')");
  }

  // The SQLSTATEs of the statement's records, in order.
  std::string States() {
    std::string all;
    for (int16_t i = 1;; ++i) {
      char16_t st[8] = {}, msg[16] = {};
      int32_t native = 0;
      int16_t len = 0;
      if (SQLGetDiagRecW(SQL_HANDLE_STMT, FStmt, i, st, &native, msg, 15, &len) == SQL_NO_DATA) break;
      if (!all.empty()) all += ",";
      all += T(st);
    }
    return all;
  }
  // The table as "id:name:amount:note" rows joined by ";".
  std::string Table(const std::string& table = "") {
    return Value("SELECT GROUP_CONCAT(CONCAT_WS(':', id, IFNULL(name, 'NULL'), IFNULL(amount, 'NULL'), "
                 "IFNULL(note, 'NULL')) ORDER BY id SEPARATOR ';') FROM " + (table.empty() ? FT : table));
  }

  // A static cursor (by default over the test's table) with rowsets of
  // kRows and id, name, amount bound (note left unbound).
  void OpenRowset(std::string sql = "", bool bookmarks = false) {
    if (sql.empty()) sql = "SELECT id, name, amount, note FROM " + FT + " ORDER BY id";
    ASSERT_EQ(SQLSetStmtAttrW(FStmt, kCursorType, Int(3 /* static */), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttrW(FStmt, kRowArraySize, Int(kRows), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttrW(FStmt, kRowStatusPtr, FStatus.data(), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttrW(FStmt, kRowsFetchedPtr, &FFetched, 0), SQL_SUCCESS);
    if (bookmarks) {
      ASSERT_EQ(SQLSetStmtAttrW(FStmt, kUseBookmarks, Int(2 /* variable */), 0), SQL_SUCCESS);
    }
    ASSERT_EQ(ExecDirect(sql), SQL_SUCCESS) << D();
    if (bookmarks) {
      ASSERT_EQ(SQLBindCol(FStmt, 0, C_UBIGINT, FBookmarks.data(), 8, FBookmarkLen.data()), SQL_SUCCESS) << D();
    }
    ASSERT_EQ(SQLBindCol(FStmt, 1, C_SLONG, FIds.data(), 0, FIdLen.data()), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(FStmt, 2, C_CHAR, FNames.data(), 21, FNameLen.data()), SQL_SUCCESS);
    // Only a column of the result can be bound.
    SQLSMALLINT columns = 0;
    ASSERT_EQ(SQLNumResultCols(FStmt, &columns), SQL_SUCCESS);
    if (columns >= 3) {
      ASSERT_EQ(SQLBindCol(FStmt, 3, C_SLONG, FAmounts.data(), 0, FAmountLen.data()), SQL_SUCCESS);
    }
  }
  void Fetch(SQLSMALLINT orientation = 1 /* next */, SQLLEN offset = 0) {
    ASSERT_EQ(SQLFetchScroll(FStmt, orientation, offset), SQL_SUCCESS) << D();
  }
  void SetName(size_t row, const std::string& text) {
    std::memset(FNames[row].data(), 0, 21);
    std::memcpy(FNames[row].data(), text.data(), text.size());
    FNameLen[row] = kNTS;
  }
  std::string Name(size_t row) { return std::string(FNames[row].data()); }

  std::string FT;
  std::array<uint16_t, kRows> FStatus{};
  SQLULEN FFetched = 0;
  std::array<SQLINTEGER, kRows> FIds{}, FAmounts{};
  std::array<std::array<char, 21>, kRows> FNames{};
  std::array<SQLLEN, kRows> FIdLen{}, FNameLen{}, FAmountLen{}, FBookmarkLen{};
  std::array<uint64_t, kRows> FBookmarks{};
};

// ---------------------------------------------------------------- SQLSetPos

TEST_F(LiveSetPosTest, PositionRefreshUpdateDeleteOnAStaticRowset) {
  OpenRowset();
  Fetch();
  ASSERT_EQ(FFetched, 3u);

  // SQL_POSITION makes row 2 current for SQLGetData.
  ASSERT_EQ(SQLSetPos(FStmt, 2, kPosition, 0), SQL_SUCCESS) << D();
  char note[21] = {};
  SQLLEN noteLen = 0;
  ASSERT_EQ(SQLGetData(FStmt, 4, C_CHAR, note, sizeof note, &noteLen), SQL_SUCCESS) << D();
  EXPECT_STREQ(note, "n2");

  // An update of row 2 writes the bound columns only: the unbound note
  // keeps its value.
  SetName(1, "TWO");
  FAmounts[1] = 222;
  ASSERT_EQ(SQLSetPos(FStmt, 2, kUpdate, 0), SQL_SUCCESS) << D();
  EXPECT_EQ(FStatus[1], kRowUpdated);
  EXPECT_EQ(Table(), "1:one:10:n1;2:TWO:222:n2;3:three:30:n3;4:four:40:n4;5:five:50:n5");

  // Refresh reloads the buffers from the cursor, which shows the update.
  SetName(1, "scribbled");
  FAmounts[1] = -1;
  ASSERT_EQ(SQLSetPos(FStmt, 2, kRefresh, 0), SQL_SUCCESS) << D();
  EXPECT_EQ(Name(1), "TWO");
  EXPECT_EQ(FAmounts[1], 222);
  EXPECT_EQ(FStatus[1], kRowSuccess);

  // Delete of row 3; the row's status stays deleted afterwards.
  ASSERT_EQ(SQLSetPos(FStmt, 3, kDelete, 0), SQL_SUCCESS) << D();
  EXPECT_EQ(FStatus[2], kRowDeleted);
  EXPECT_EQ(Table(), "1:one:10:n1;2:TWO:222:n2;4:four:40:n4;5:five:50:n5");
  ASSERT_EQ(SQLSetPos(FStmt, 0, kRefresh, 0), SQL_SUCCESS) << D();
  EXPECT_EQ(FStatus[2], kRowDeleted);
  // A deleted row has no row any more.
  EXPECT_EQ(SQLSetPos(FStmt, 3, kUpdate, 0), SQL_ERROR);
  EXPECT_EQ(States(), "24000");

  // The next rowset starts after the deleted row.
  Fetch();
  ASSERT_EQ(FFetched, 2u);
  EXPECT_EQ(FIds[0], 4);
  EXPECT_EQ(FIds[1], 5);
  EXPECT_EQ(FStatus[2], kRowNoRow);
}

TEST_F(LiveSetPosTest, KeysetCursorRunsAsStaticAndTakesPositionedChanges) {
  ASSERT_EQ(SQLSetStmtAttrW(FStmt, kCursorType, Int(1 /* keyset-driven */), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrW(FStmt, kRowArraySize, Int(kRows), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrW(FStmt, kRowStatusPtr, FStatus.data(), 0), SQL_SUCCESS);
  ASSERT_EQ(ExecDirect("SELECT id, name, amount, note FROM " + FT + " ORDER BY id"), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(States(), "01S02");
  ASSERT_EQ(SQLBindCol(FStmt, 1, C_SLONG, FIds.data(), 0, FIdLen.data()), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(FStmt, 2, C_CHAR, FNames.data(), 21, FNameLen.data()), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(FStmt, 3, C_SLONG, FAmounts.data(), 0, FAmountLen.data()), SQL_SUCCESS);
  Fetch(3 /* last */);
  EXPECT_EQ(FIds[2], 5);
  SetName(2, "last");
  ASSERT_EQ(SQLSetPos(FStmt, 3, kUpdate, 0), SQL_SUCCESS) << D();
  ASSERT_EQ(SQLSetPos(FStmt, 1, kDelete, 0), SQL_SUCCESS) << D();
  EXPECT_EQ(Table(), "1:one:10:n1;2:two:20:n2;4:four:40:n4;5:last:50:n5");
  // The cursor shows the changes without asking the server again.
  Fetch(2 /* first */);
  EXPECT_EQ(FIds[0], 1);
  EXPECT_EQ(FIds[2], 4);
  Fetch(3 /* last */);
  EXPECT_EQ(Name(2), "last");
}

TEST_F(LiveSetPosTest, WholeRowsetUpdateSkipsIgnoredRowsAndColumns) {
  OpenRowset();
  Fetch();
  std::array<uint16_t, kRows> operations{0, 1 /* SQL_ROW_IGNORE */, 0};
  ASSERT_EQ(SQLSetStmtAttrW(FStmt, kRowOperationPtr, operations.data(), 0), SQL_SUCCESS);
  for (size_t r = 0; r < kRows; ++r) {
    SetName(r, "row" + std::to_string(r + 1));
    FAmounts[r] = 100 + static_cast<SQLINTEGER>(r);
  }
  // Row 3 leaves its amount out.
  FAmountLen[2] = kColumnIgnore;
  FStatus[1] = 77;  // the application's own mark
  ASSERT_EQ(SQLSetPos(FStmt, 0, kUpdate, 0), SQL_SUCCESS) << D();
  EXPECT_EQ(FStatus[0], kRowUpdated);
  EXPECT_EQ(FStatus[1], 77);  // ignored: untouched
  EXPECT_EQ(FStatus[2], kRowUpdated);
  EXPECT_EQ(Table(), "1:row1:100:n1;2:two:20:n2;3:row3:30:n3;4:four:40:n4;5:five:50:n5");
}

TEST_F(LiveSetPosTest, UpdateOfARowGoneFromTheServerIsAnErrorNotASuccess) {
  OpenRowset();
  Fetch();
  // Another statement removes row 1 behind the cursor's back.
  SQLHANDLE other = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &other), SQL_SUCCESS);
  std::u16string del = U("DELETE FROM " + FT + " WHERE id = 1");
  ASSERT_EQ(SQLExecDirectW(other, del.data(), SQL_NTS), SQL_SUCCESS);
  SQLFreeHandle(SQL_HANDLE_STMT, other);

  SetName(0, "ghost");
  EXPECT_EQ(SQLSetPos(FStmt, 1, kUpdate, 0), SQL_SUCCESS_WITH_INFO);
  EXPECT_NE(States().find("01001"), std::string::npos) << D();
  EXPECT_EQ(FStatus[0], kRowError);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM " + FT + " WHERE name = 'ghost'"), "0");

  // The same through the whole rowset: the other rows are written and the
  // call answers with information.
  SetName(1, "two2");
  SetName(2, "three3");
  EXPECT_EQ(SQLSetPos(FStmt, 0, kUpdate, 0), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(FStatus[0], kRowError);
  EXPECT_EQ(FStatus[1], kRowUpdated);
  EXPECT_EQ(FStatus[2], kRowUpdated);
  EXPECT_EQ(Table(), "2:two2:20:n2;3:three3:30:n3;4:four:40:n4;5:five:50:n5");
}

TEST_F(LiveSetPosTest, AddThroughSetPosAndBulkOperations) {
  OpenRowset();
  Fetch();
  FIds[0] = 6;
  SetName(0, "six");
  FAmounts[0] = 60;
  ASSERT_EQ(SQLSetPos(FStmt, 1, kAdd, 0), SQL_SUCCESS) << D();
  EXPECT_EQ(FStatus[0], kRowAdded);
  // An added row takes NULL for a column the application sent as NULL,
  // and the column default for a column it did not bind.
  for (size_t r = 0; r < kRows; ++r) {
    FIds[r] = 7 + static_cast<SQLINTEGER>(r);
    SetName(r, "bulk" + std::to_string(r));
    FAmounts[r] = 70 + static_cast<SQLINTEGER>(r);
    FAmountLen[r] = 0;
  }
  FAmountLen[1] = kNullData;
  ASSERT_EQ(SQLBulkOperations(FStmt, kAdd), SQL_SUCCESS) << D();
  for (size_t r = 0; r < kRows; ++r) EXPECT_EQ(FStatus[r], kRowAdded) << r;
  EXPECT_EQ(Value("SELECT GROUP_CONCAT(CONCAT_WS(':', id, name, IFNULL(amount, 'NULL'), IFNULL(note, 'NULL')) "
                  "ORDER BY id SEPARATOR ';') FROM " + FT + " WHERE id > 5"),
            "6:six:60:NULL;7:bulk0:70:NULL;8:bulk1:NULL:NULL;9:bulk2:72:NULL");
}

TEST_F(LiveSetPosTest, ValuesSuppliedAtExecutionGoThroughParamDataAndPutData) {
  OpenRowset();
  Fetch();
  FNameLen[1] = LenDataAtExec(10);
  FAmounts[1] = 99;
  ASSERT_EQ(SQLSetPos(FStmt, 2, kUpdate, 0), SQL_NEED_DATA) << D();
  // Nothing else may run meanwhile.
  EXPECT_EQ(SQLFetchScroll(FStmt, 1, 0), SQL_ERROR);
  EXPECT_EQ(States(), "HY010");
  SQLPOINTER token = nullptr;
  ASSERT_EQ(SQLParamData(FStmt, &token), SQL_NEED_DATA) << D();
  EXPECT_EQ(token, static_cast<SQLPOINTER>(FNames[1].data()));
  char part1[] = "pie", part2[] = "ces";
  ASSERT_EQ(SQLPutData(FStmt, part1, 3), SQL_SUCCESS) << D();
  ASSERT_EQ(SQLPutData(FStmt, part2, kNTS), SQL_SUCCESS) << D();
  ASSERT_EQ(SQLParamData(FStmt, &token), SQL_SUCCESS) << D();
  EXPECT_EQ(FStatus[1], kRowUpdated);
  EXPECT_EQ(Table(), "1:one:10:n1;2:pieces:99:n2;3:three:30:n3;4:four:40:n4;5:five:50:n5");
  // Back in state 7: the cursor goes on.
  Fetch();
  EXPECT_EQ(FIds[0], 4);

  // SQLCancel abandons a pending operation; nothing is written.
  ASSERT_EQ(SQLFreeStmt(FStmt, 0 /* SQL_CLOSE */), SQL_SUCCESS);
  ASSERT_EQ(ExecDirect("SELECT id, name, amount, note FROM " + FT + " ORDER BY id"), SQL_SUCCESS) << D();
  Fetch();
  FNameLen[0] = -2 /* SQL_DATA_AT_EXEC */;
  ASSERT_EQ(SQLSetPos(FStmt, 1, kUpdate, 0), SQL_NEED_DATA) << D();
  ASSERT_EQ(SQLCancel(FStmt), SQL_SUCCESS) << D();
  EXPECT_EQ(Value("SELECT name FROM " + FT + " WHERE id = 1"), "one");
  FNameLen[0] = kNTS;
  ASSERT_EQ(SQLSetPos(FStmt, 1, kRefresh, 0), SQL_SUCCESS) << D();
}

// ---------------------------------------------------------------- SQLBulkOperations by bookmark

TEST_F(LiveSetPosTest, BulkOperationsByBookmark) {
  OpenRowset("SELECT id, name, amount, note FROM " + FT + " ORDER BY id", true);
  Fetch();
  ASSERT_EQ(FFetched, 3u);
  const std::array<uint64_t, kRows> first = FBookmarks;
  Fetch();  // rows 4 and 5
  ASSERT_EQ(FFetched, 2u);

  // Update rows 1 and 3 through their bookmarks; a zero bookmark is no row.
  FBookmarks = {first[0], 0, first[2]};
  FBookmarkLen = {8, 8, 8};
  FIds = {1, 0, 3};
  SetName(0, "b1");
  SetName(1, "never");
  SetName(2, "b3");
  FAmounts = {11, 0, 33};
  FAmountLen = {0, 0, 0};
  FIdLen = {0, 0, 0};
  EXPECT_EQ(SQLBulkOperations(FStmt, kUpdateByBookmark), SQL_SUCCESS_WITH_INFO) << D();
  EXPECT_EQ(States(), "01S01");
  EXPECT_EQ(FStatus[0], kRowUpdated);
  EXPECT_EQ(FStatus[1], kRowNoRow);
  EXPECT_EQ(FStatus[2], kRowUpdated);
  EXPECT_EQ(Table(), "1:b1:11:n1;2:two:20:n2;3:b3:33:n3;4:four:40:n4;5:five:50:n5");

  // Fetch by bookmark reads rows 3 and 1 into the buffers.
  FBookmarks = {first[2], first[0], 0};
  FIds = {0, 0, 0};
  EXPECT_EQ(SQLBulkOperations(FStmt, kFetchByBookmark), SQL_SUCCESS_WITH_INFO) << D();
  EXPECT_EQ(FIds[0], 3);
  EXPECT_EQ(Name(0), "b3");
  EXPECT_EQ(FIds[1], 1);
  EXPECT_EQ(FStatus[2], kRowNoRow);

  // Delete row 2 by its bookmark; an unknown bookmark is an error row.
  FBookmarks = {first[1], 999, 0};
  EXPECT_EQ(SQLBulkOperations(FStmt, kDeleteByBookmark), SQL_SUCCESS_WITH_INFO) << D();
  EXPECT_EQ(FStatus[0], kRowDeleted);
  EXPECT_EQ(FStatus[1], kRowError);
  EXPECT_EQ(Table(), "1:b1:11:n1;3:b3:33:n3;4:four:40:n4;5:five:50:n5");
}

TEST_F(LiveSetPosTest, ForwardOnlyCursorChangesTheRowsOfItsBookmarks) {
  // Bookmarks on a forward-only cursor reach rows of earlier rowsets: the
  // statement must name those rows, not the one the cursor stands on.
  ASSERT_EQ(SQLSetStmtAttrW(FStmt, kRowArraySize, Int(kRows), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrW(FStmt, kRowStatusPtr, FStatus.data(), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrW(FStmt, kUseBookmarks, Int(2), 0), SQL_SUCCESS);
  ASSERT_EQ(ExecDirect("SELECT id, name, amount, note FROM " + FT + " ORDER BY id"), SQL_SUCCESS) << D();
  ASSERT_EQ(SQLBindCol(FStmt, 0, C_UBIGINT, FBookmarks.data(), 8, FBookmarkLen.data()), SQL_SUCCESS) << D();
  ASSERT_EQ(SQLBindCol(FStmt, 1, C_SLONG, FIds.data(), 0, FIdLen.data()), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(FStmt, 2, C_CHAR, FNames.data(), 21, FNameLen.data()), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(FStmt, 3, C_SLONG, FAmounts.data(), 0, FAmountLen.data()), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(FStmt), SQL_SUCCESS) << D();
  const std::array<uint64_t, kRows> first = FBookmarks;
  ASSERT_EQ(SQLFetch(FStmt), SQL_SUCCESS) << D();
  EXPECT_EQ(FIds[0], 4);
  FBookmarks = {first[1], 0, 0};
  FIds[0] = 2;
  SetName(0, "second");
  FAmounts[0] = 2000;
  EXPECT_EQ(SQLBulkOperations(FStmt, kUpdateByBookmark), SQL_SUCCESS_WITH_INFO) << D();
  EXPECT_EQ(FStatus[0], kRowUpdated);
  EXPECT_EQ(Table(), "1:one:10:n1;2:second:2000:n2;3:three:30:n3;4:four:40:n4;5:five:50:n5");
  FBookmarks = {first[0], 0, 0};
  EXPECT_EQ(SQLBulkOperations(FStmt, kDeleteByBookmark), SQL_SUCCESS_WITH_INFO) << D();
  EXPECT_EQ(Table(), "2:second:2000:n2;3:three:30:n3;4:four:40:n4;5:five:50:n5");
  // The cursor reads on where it stood.
  EXPECT_EQ(SQLFetch(FStmt), SQL_NO_DATA) << D();
}

// ---------------------------------------------------------------- errors

TEST_F(LiveSetPosTest, ErrorCases) {
  // No statement text yet.
  SQLHANDLE fresh = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &fresh), SQL_SUCCESS);
  EXPECT_EQ(SQLSetPos(fresh, 1, kPosition, 0), SQL_ERROR);
  char16_t st[8] = {}, msg[16] = {};
  int32_t native = 0;
  int16_t len = 0;
  SQLGetDiagRecW(SQL_HANDLE_STMT, fresh, 1, st, &native, msg, 15, &len);
  EXPECT_EQ(T(st), "HY010");
  SQLFreeHandle(SQL_HANDLE_STMT, fresh);
  std::u16string sql = U("SELECT id, name FROM " + FT + " ORDER BY id");
  ASSERT_EQ(SQLPrepareW(FStmt, sql.data(), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(SQLSetPos(FStmt, 1, kPosition, 0), SQL_ERROR);
  EXPECT_EQ(States(), "24000");
  SQLFreeStmt(FStmt, 0);

  // A forward-only cursor cannot be positioned.
  ASSERT_EQ(ExecDirect("SELECT id, name FROM " + FT + " ORDER BY id"), SQL_SUCCESS) << D();
  ASSERT_EQ(SQLFetch(FStmt), SQL_SUCCESS);
  EXPECT_EQ(SQLSetPos(FStmt, 1, kPosition, 0), SQL_ERROR);
  EXPECT_EQ(States(), "HY109");
  SQLFreeStmt(FStmt, 0);

  // Two rows of a rowset of three.
  OpenRowset("SELECT id, name, amount, note FROM " + FT + " WHERE id <= 2 ORDER BY id");
  Fetch();
  ASSERT_EQ(FFetched, 2u);
  EXPECT_EQ(SQLSetPos(FStmt, 3, kPosition, 0), SQL_ERROR);
  EXPECT_EQ(States(), "HY107");
  EXPECT_EQ(SQLSetPos(FStmt, 0, kPosition, 0), SQL_ERROR);
  EXPECT_EQ(States(), "HY109");
  EXPECT_EQ(SQLSetPos(FStmt, 1, 9, 0), SQL_ERROR);
  EXPECT_EQ(States(), "HY092");
  EXPECT_EQ(SQLBulkOperations(FStmt, kDeleteByBookmark), SQL_ERROR);
  EXPECT_EQ(States(), "HY092");
  EXPECT_EQ(SQLBulkOperations(FStmt, 12), SQL_ERROR);
  EXPECT_EQ(States(), "HY092");
  // SQLParamData and SQLPutData outside data at execution.
  SQLPOINTER token = nullptr;
  EXPECT_EQ(SQLParamData(FStmt, &token), SQL_ERROR);
  EXPECT_EQ(States(), "HY010");
  // A twenty-character value fills the column exactly.
  SetName(0, "abcdefghijklmnopqrst");
  ASSERT_EQ(SQLSetPos(FStmt, 1, kUpdate, 0), SQL_SUCCESS) << D();
  EXPECT_EQ(Value("SELECT name FROM " + FT + " WHERE id = 1"), "abcdefghijklmnopqrst");
  // The whole rowset refreshed: the row past the rows fetched is passed over.
  ASSERT_EQ(SQLSetPos(FStmt, 0, kRefresh, 0), SQL_SUCCESS) << D();
  EXPECT_EQ(FStatus[2], kRowNoRow);
  // A generated cursor name; it cannot change while the cursor is open.
  char16_t name[20] = {};
  SQLSMALLINT nameLen = 0;
  EXPECT_EQ(SQLGetCursorNameW(FStmt, name, 20, &nameLen), SQL_SUCCESS);
  EXPECT_EQ(std::u16string(name).rfind(u"SQL_CUR", 0), 0u);
  EXPECT_EQ(SQLSetCursorNameW(FStmt, name, SQL_NTS), SQL_ERROR);
  EXPECT_EQ(States(), "24000");
}

TEST_F(LiveSetPosTest, ValueLongerThanTheColumnIsRefused) {
  Run("DROP TABLE IF EXISTS sp_short");
  Run("CREATE TABLE sp_short (id INT PRIMARY KEY, name VARCHAR(3)) CHARACTER SET utf8mb4");
  Run("INSERT INTO sp_short VALUES (1, 'abc')");
  OpenRowset("SELECT id, name FROM sp_short");
  Fetch();
  // Longer than the column holds in the record: refused before it is sent.
  SetName(0, "abcdefghijklmnop");
  EXPECT_EQ(SQLSetPos(FStmt, 1, kUpdate, 0), SQL_ERROR);
  EXPECT_EQ(States(), "22001") << D();
  EXPECT_EQ(FStatus[0], kRowError);
  // Longer than the column's characters: the server refuses it.
  SetName(0, "abcdef");
  EXPECT_EQ(SQLSetPos(FStmt, 1, kUpdate, 0), SQL_ERROR);
  EXPECT_NE(D().find("22001"), std::string::npos) << D();
  EXPECT_EQ(FStatus[0], kRowError);
  EXPECT_EQ(Value("SELECT name FROM sp_short"), "abc");
}

// A terminated text is written up to its terminator, but never read past
// the buffer the column was bound with: a buffer of N bytes holds a text of
// at most N bytes whether or not the application put a terminator in it. A
// column bound with no length runs to its terminator.
TEST_F(LiveSetPosTest, TerminatedTextIsReadWithinTheBoundBuffer) {
  struct Case {
    const char* What;
    SQLSMALLINT CType;
    SQLLEN BufferLength;
    const char* Updated;
    const char* Added;
  } cases[] = {
      {"8-bit text, buffer length 2", C_CHAR, 2, "up", "ad"},
      {"8-bit text, no buffer length", C_CHAR, 0, "updated", "added row"},
      {"UTF-16 text, buffer length 4", -8 /* SQL_C_WCHAR */, 4, "up", "ad"},
      {"8-bit text, buffer length 64", C_CHAR, 64, "updated", "added row"},
  };
  int next = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ASSERT_EQ(SQLFreeStmt(FStmt, 0 /* SQL_CLOSE */), SQL_SUCCESS);
    ASSERT_EQ(SQLFreeStmt(FStmt, 2 /* SQL_UNBIND */), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttrW(FStmt, kCursorType, Int(3 /* static */), 0), SQL_SUCCESS);
    ASSERT_EQ(ExecDirect("SELECT id, name FROM " + FT + " WHERE id = 1"), SQL_SUCCESS) << D();
    SQLINTEGER id = 0;
    SQLLEN idLen = 0, nameLen = kNTS;
    std::array<char, 64> name{};
    ASSERT_EQ(SQLBindCol(FStmt, 1, C_SLONG, &id, 0, &idLen), SQL_SUCCESS);
    ASSERT_EQ(SQLFetchScroll(FStmt, 1, 0), SQL_SUCCESS) << D();
    ASSERT_EQ(SQLBindCol(FStmt, 2, c.CType, name.data(), c.BufferLength, &nameLen), SQL_SUCCESS) << D();
    auto put = [&](const std::string& text) {
      name.fill(0);
      if (c.CType == C_CHAR) {
        std::memcpy(name.data(), text.data(), text.size());
      } else {
        const std::u16string wide = U(text);
        std::memcpy(name.data(), wide.data(), 2 * wide.size());
      }
      nameLen = kNTS;
    };
    put("updated");
    ASSERT_EQ(SQLSetPos(FStmt, 1, kUpdate, 0), SQL_SUCCESS) << D();
    EXPECT_EQ(Value("SELECT name FROM " + FT + " WHERE id = 1"), c.Updated);
    id = next++;
    put("added row");
    ASSERT_EQ(SQLSetPos(FStmt, 1, kAdd, 0), SQL_SUCCESS) << D();
    EXPECT_EQ(Value("SELECT name FROM " + FT + " WHERE id = " + std::to_string(id)), c.Added);
  }
}

// SQLRowCount after an operation on the whole rowset counts every row it
// changed, also for the rowset of SQLExtendedFetch (SQL_ROWSET_SIZE rows,
// whatever SQL_ATTR_ROW_ARRAY_SIZE says).
TEST_F(LiveSetPosTest, WholeRowsetOperationsWorkOnAndCountEveryRow) {
  constexpr SQLINTEGER kRowsetSize = 9;
  struct Case {
    const char* What;
    bool Extended;
    SQLUSMALLINT Operation;
    const char* Table;
  } cases[] = {
      {"SQLFetchScroll, delete", false, kDelete, "4:four:40:n4;5:five:50:n5"},
      {"SQLExtendedFetch, delete", true, kDelete, "4:four:40:n4;5:five:50:n5"},
      {"SQLExtendedFetch, update", true, kUpdate,
       "1:all:10:n1;2:all:20:n2;3:all:30:n3;4:four:40:n4;5:five:50:n5"},
  };
  SQLULEN fetched = 0;
  ASSERT_EQ(SQLSetStmtAttrW(FStmt, kRowsFetchedPtr, &fetched, 0), SQL_SUCCESS);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ASSERT_EQ(SQLFreeStmt(FStmt, 0 /* SQL_CLOSE */), SQL_SUCCESS);
    ASSERT_EQ(SQLFreeStmt(FStmt, 2 /* SQL_UNBIND */), SQL_SUCCESS);
    Run("DELETE FROM " + FT);
    Run("INSERT INTO " + FT +
        " VALUES (1, 'one', 10, 'n1'), (2, 'two', 20, 'n2'), (3, 'three', 30, 'n3'), (4, 'four', 40, 'n4'), "
        "(5, 'five', 50, 'n5')");
    ASSERT_EQ(SQLSetStmtAttrW(FStmt, kCursorType, Int(3 /* static */), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttrW(FStmt, kRowArraySize, Int(c.Extended ? 1 : kRows), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttrW(FStmt, kRowsetSize, Int(c.Extended ? kRows : 1), 0), SQL_SUCCESS);
    ASSERT_EQ(ExecDirect("SELECT id, name FROM " + FT + " ORDER BY id"), SQL_SUCCESS) << D();
    ASSERT_EQ(SQLBindCol(FStmt, 1, C_SLONG, FIds.data(), 0, FIdLen.data()), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(FStmt, 2, C_CHAR, FNames.data(), 21, FNameLen.data()), SQL_SUCCESS);
    fetched = 0;
    std::array<SQLUSMALLINT, kRows> status{};
    if (c.Extended) {
      ASSERT_EQ(SQLExtendedFetch(FStmt, 1 /* next */, 0, &fetched, status.data()), SQL_SUCCESS) << D();
    } else {
      ASSERT_EQ(SQLFetchScroll(FStmt, 1, 0), SQL_SUCCESS) << D();
    }
    ASSERT_EQ(fetched, kRows);
    for (size_t r = 0; r < kRows; ++r) SetName(r, "all");
    ASSERT_EQ(SQLSetPos(FStmt, 0, c.Operation, 0), SQL_SUCCESS) << D();
    SQLLEN count = -1;
    ASSERT_EQ(SQLRowCount(FStmt, &count), SQL_SUCCESS);
    EXPECT_EQ(count, static_cast<SQLLEN>(kRows));
    EXPECT_EQ(Table(), c.Table);
  }
}

// ---------------------------------------------------------------- tables without a key, long text

TEST_F(LiveSetPosTest, WithoutAKeyEveryColumnFindsTheRow) {
  Run("DROP TABLE IF EXISTS sp_nokey");
  Run("CREATE TABLE sp_nokey (id INT, name VARCHAR(20), amount INT) CHARACTER SET utf8mb4");
  Run("INSERT INTO sp_nokey VALUES (1, NULL, 10), (2, 'dup', 20), (2, 'dup', 20)");
  SQLULEN processed = 0;
  OpenRowset("SELECT id, name, amount FROM sp_nokey ORDER BY id");
  Fetch();
  ASSERT_EQ(FFetched, 3u);
  // The row whose name is NULL is found through "IS NULL".
  SetName(0, "named");
  ASSERT_EQ(SQLSetPos(FStmt, 1, kUpdate, 0), SQL_SUCCESS) << D();
  EXPECT_EQ(Value("SELECT name FROM sp_nokey WHERE id = 1"), "named");
  // Two equal rows: only the one under the cursor changes.
  auto& stmt = static_cast<TODBCStatement&>(*IsValidHandle(FStmt, THandleType::htStatement, false));
  stmt.IRD->RowsProcessedPtr = &processed;
  SetName(1, "one");
  EXPECT_EQ(SQLSetPos(FStmt, 2, kUpdate, 0), SQL_SUCCESS) << D();
  EXPECT_EQ(processed, 1u);
  stmt.IRD->RowsProcessedPtr = nullptr;
  EXPECT_EQ(Value("SELECT GROUP_CONCAT(CONCAT_WS(':', id, IFNULL(name, 'N'), amount) ORDER BY id, name) FROM sp_nokey"),
            "1:named:10,2:dup:20,2:one:20");
  EXPECT_EQ(SQLSetPos(FStmt, 3, kDelete, 0), SQL_SUCCESS) << D();
  EXPECT_EQ(Value("SELECT GROUP_CONCAT(CONCAT_WS(':', id, IFNULL(name, 'N'), amount) ORDER BY id, name) FROM sp_nokey"),
            "1:named:10,2:one:20");
}

TEST_F(LiveSetPosTest, LongTextSuppliedAtExecution) {
  Run("DROP TABLE IF EXISTS sp_text");
  Run("CREATE TABLE sp_text (id INT PRIMARY KEY, body TEXT) CHARACTER SET utf8mb4");
  Run("INSERT INTO sp_text VALUES (1, 'short'), (2, 'kept')");
  ASSERT_EQ(SQLSetStmtAttrW(FStmt, kCursorType, Int(3), 0), SQL_SUCCESS);
  ASSERT_EQ(ExecDirect("SELECT id, body FROM sp_text ORDER BY id"), SQL_SUCCESS) << D();
  SQLINTEGER id = 0;
  SQLLEN idLen = 0, bodyLen = 0;
  char body[16] = {};
  ASSERT_EQ(SQLBindCol(FStmt, 1, C_SLONG, &id, 0, &idLen), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(FStmt, 2, C_CHAR, body, sizeof body, &bodyLen), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(FStmt), SQL_SUCCESS) << D();
  bodyLen = -2;  // SQL_DATA_AT_EXEC
  ASSERT_EQ(SQLSetPos(FStmt, 1, kUpdate, 0), SQL_NEED_DATA) << D();
  SQLPOINTER token = nullptr;
  ASSERT_EQ(SQLParamData(FStmt, &token), SQL_NEED_DATA) << D();
  EXPECT_EQ(token, static_cast<SQLPOINTER>(body));
  const std::string chunk(1000, 'x');
  std::string all;
  for (int i = 0; i < 60; ++i) {
    std::string piece = chunk;
    piece[0] = static_cast<char>('a' + i % 26);
    piece.back() = '\'';
    all += piece;
    ASSERT_EQ(SQLPutData(FStmt, piece.data(), static_cast<SQLLEN>(piece.size())), SQL_SUCCESS) << D();
  }
  ASSERT_EQ(SQLParamData(FStmt, &token), SQL_SUCCESS) << D();
  EXPECT_EQ(Value("SELECT LENGTH(body) FROM sp_text WHERE id = 1"), "60000");
  EXPECT_EQ(Value("SELECT MD5(body) FROM sp_text WHERE id = 1"), Value("SELECT MD5('" + [&] {
              std::string q;
              for (char ch : all) q += ch == '\'' ? std::string("''") : std::string(1, ch);
              return q;
            }() + "')"));
  EXPECT_EQ(Value("SELECT body FROM sp_text WHERE id = 2"), "kept");
}

// ---------------------------------------------------------------- names that need quotes

TEST_F(LiveSetPosTest, TableWhoseNameNeedsQuotesIsOneTable) {
  Run("DROP TABLE IF EXISTS `sp my table`");
  Run("CREATE TABLE `sp my table` (id INT PRIMARY KEY, name VARCHAR(20), amount INT, note VARCHAR(20)) "
      "CHARACTER SET utf8mb4");
  Run("INSERT INTO `sp my table` VALUES (1, 'one', 10, 'n1'), (2, 'two', 20, 'n2')");
  OpenRowset("SELECT id, name, amount, note FROM `sp my table` ORDER BY id");
  Fetch();
  ASSERT_EQ(FFetched, 2u);
  auto& stmt = static_cast<TODBCStatement&>(*IsValidHandle(FStmt, THandleType::htStatement, false));
  stmt.RecordSet().InitExtFieldsInfo();
  EXPECT_EQ(stmt.RecordSet().TablesInfo().GetCount(), 1);
  SetName(1, "TWO");
  FAmounts[1] = 21;
  ASSERT_EQ(SQLSetPos(FStmt, 2, kUpdate, 0), SQL_SUCCESS) << D();
  ASSERT_EQ(SQLSetPos(FStmt, 1, kDelete, 0), SQL_SUCCESS) << D();
  EXPECT_EQ(Table("`sp my table`"), "2:TWO:21:n2");

  // A name with double quotes and a backquote of its own, on the same
  // statement: the tables of its earlier result are gone.
  ASSERT_EQ(SQLFreeStmt(FStmt, 0), SQL_SUCCESS);
  Run("DROP TABLE IF EXISTS `\"sp``q\"`");
  Run("CREATE TABLE `\"sp``q\"` (id INT PRIMARY KEY, name VARCHAR(20), amount INT, note VARCHAR(20))");
  Run("INSERT INTO `\"sp``q\"` VALUES (1, 'one', 10, 'n1')");
  OpenRowset("SELECT id, name, amount, note FROM `\"sp``q\"`");
  Fetch();
  ASSERT_EQ(FFetched, 1u);
  stmt.RecordSet().InitExtFieldsInfo();
  EXPECT_EQ(stmt.RecordSet().TablesInfo().GetCount(), 1);
  SetName(0, "quoted");
  ASSERT_EQ(SQLSetPos(FStmt, 1, kUpdate, 0), SQL_SUCCESS) << D();
  EXPECT_EQ(Table("`\"sp``q\"`"), "1:quoted:10:n1");
}

}  // namespace
}  // namespace ombrix
