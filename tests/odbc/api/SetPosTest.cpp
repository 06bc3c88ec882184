// Positioned operations on a provider with a scripted table (no server):
// the refusals of SQLSetPos and SQLBulkOperations, positioning for
// SQLGetData, refresh with the row operation array, fetch by bookmark with
// unknown and zero bookmarks, and a result with no table to write to. The
// writes themselves are tested against the server (SetPosTest of the live
// tests).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "odbc/api/FetchTestProvider.h"
#include "odbc/api/StatementTestSupport.h"
#include "odbc/api/TestSupport.h"
#include "runtime/MemDataTypes.h"

namespace ombrix {
namespace {

using test::AppChars;
using test::AppText;

constexpr SQLINTEGER kCursorType = 6, kUseBookmarks = 12, kRowOperationPtr = 24, kRowStatusPtr = 25,
                     kRowsFetchedPtr = 26, kRowArraySize = 27;
constexpr SQLSMALLINT C_CHAR = 1, C_LONG = 4, C_UBIGINT = -27;
constexpr SQLUSMALLINT kPosition = 0, kRefresh = 1, kUpdate = 2, kDelete = 3, kAdd = 4;
constexpr SQLSMALLINT kUpdateByBookmark = 5, kDeleteByBookmark = 6, kFetchByBookmark = 7;

SQLPOINTER Int(intptr_t v) { return reinterpret_cast<SQLPOINTER>(v); }

class SetPosUnitTest : public ::testing::Test {
protected:
  void SetUp() override {
    env = test::NewFetchTestEnvironment();
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    test::TFetchTable t;
    t.Columns = {{"id", dtInt32, 0}, {"name", dtAStr, 20}};
    for (int i = 1; i <= 7; ++i) t.Rows.push_back({std::to_string(i), "name" + std::to_string(i)});
    test::FetchTableOf(dbc) = t;
  }
  void TearDown() override { SQLFreeHandle(SQL_HANDLE_ENV, env); }

  SQLRETURN Exec(std::u32string_view sql = U"SELECT * FROM t") {
    auto text = AppChars(sql, 2);
    return SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS);
  }
  std::string State(int record = 1) {
    std::vector<uint8_t> state(64, 0), text(4096, 0);
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, static_cast<SQLSMALLINT>(record), state.data(), &native,
                                  text.data(), 1000, &length);
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO ? AppText(state.data(), 2) : std::string();
  }
  // A static cursor with rowsets of three, id and name bound.
  void OpenStatic(bool bookmarks = false) {
    ASSERT_EQ(SQLSetStmtAttrW(stmt, kCursorType, Int(3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttrW(stmt, kRowArraySize, Int(3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttrW(stmt, kRowStatusPtr, status.data(), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttrW(stmt, kRowsFetchedPtr, &fetched, 0), SQL_SUCCESS);
    if (bookmarks) {
      ASSERT_EQ(SQLSetStmtAttrW(stmt, kUseBookmarks, Int(2), 0), SQL_SUCCESS);
    }
    ASSERT_EQ(Exec(), SQL_SUCCESS);
    if (bookmarks) {
      ASSERT_EQ(SQLBindCol(stmt, 0, C_UBIGINT, marks.data(), 8, markLen.data()), SQL_SUCCESS);
    }
    ASSERT_EQ(SQLBindCol(stmt, 1, C_LONG, ids.data(), 0, idLen.data()), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 2, C_CHAR, names.data(), 21, nameLen.data()), SQL_SUCCESS);
  }

  SQLHANDLE env = nullptr, dbc = nullptr, stmt = nullptr;
  std::array<SQLUSMALLINT, 3> status{};
  SQLULEN fetched = 0;
  std::array<int32_t, 3> ids{};
  std::array<std::array<char, 21>, 3> names{};
  std::array<SQLLEN, 3> idLen{}, nameLen{}, markLen{};
  std::array<uint64_t, 3> marks{};
};

TEST_F(SetPosUnitTest, RefusalsByStateCursorRowAndOperation) {
  struct TCase {
    const char* What;
    SQLSETPOSIROW Row;
    SQLUSMALLINT Operation;
    const char* State;
  };
  // Before a cursor: 24000 once text is set (state 1).
  ASSERT_NE(Exec(U"INSERT INTO t VALUES (1)"), SQL_ERROR);
  EXPECT_EQ(SQLSetPos(stmt, 1, kRefresh, 0), SQL_ERROR);
  EXPECT_EQ(State(), "24000");
  EXPECT_EQ(SQLBulkOperations(stmt, kAdd), SQL_ERROR);
  EXPECT_EQ(State(), "HY010");
  // A forward-only cursor cannot be positioned.
  ASSERT_EQ(Exec(), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  EXPECT_EQ(SQLSetPos(stmt, 1, kPosition, 0), SQL_ERROR);
  EXPECT_EQ(State(), "HY109");
  ASSERT_EQ(SQLFreeStmt(stmt, 0), SQL_SUCCESS);

  OpenStatic();
  ASSERT_EQ(SQLFetchScroll(stmt, 3 /* last */, 0), SQL_SUCCESS);
  ASSERT_EQ(fetched, 3u);
  ASSERT_EQ(SQLFetchScroll(stmt, 5 /* absolute */, 6), SQL_SUCCESS);
  ASSERT_EQ(fetched, 2u);  // rows 6 and 7
  const TCase cases[] = {
      {"past the rows fetched", 3, kPosition, "HY107"},
      {"past the rows fetched (refresh)", 3, kRefresh, "HY107"},
      // 65537 is row 1 when cut to 16 bits.
      {"far past the rowset", 65537, kUpdate, "HY107"},
      {"position on the whole rowset", 0, kPosition, "HY109"},
      {"unknown operation", 1, 9, "HY092"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(SQLSetPos(stmt, c.Row, c.Operation, 0), SQL_ERROR) << c.What;
    EXPECT_EQ(State(), c.State) << c.What;
  }
  // Bookmark operations need a bound bookmark column.
  for (SQLSMALLINT op : {kUpdateByBookmark, kDeleteByBookmark, kFetchByBookmark, SQLSMALLINT(3)}) {
    EXPECT_EQ(SQLBulkOperations(stmt, op), SQL_ERROR) << op;
    EXPECT_EQ(State(), "HY092") << op;
  }
  // A cursor name cannot change while the cursor is open.
  std::array<uint16_t, 20> name{u'c', u'1'};
  EXPECT_EQ(SQLSetCursorNameW(stmt, reinterpret_cast<SQLWCHAR*>(name.data()), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(State(), "24000");
  EXPECT_EQ(SQLSetPos(nullptr, 1, kPosition, 0), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLBulkOperations(nullptr, kAdd), SQL_INVALID_HANDLE);
}

TEST_F(SetPosUnitTest, PositionForGetDataAndRefreshWithTheRowOperationArray) {
  OpenStatic();
  ASSERT_EQ(SQLFetchScroll(stmt, 1, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetPos(stmt, 3, kPosition, 0), SQL_SUCCESS);
  char name[21] = {};
  SQLLEN len = 0;
  ASSERT_EQ(SQLGetData(stmt, 2, C_CHAR, name, sizeof name, &len), SQL_SUCCESS);
  EXPECT_STREQ(name, "name3");

  // Refresh of the whole rowset rewrites the buffers, except for the row
  // the row operation array leaves out, whose status stays as it was.
  std::array<SQLUSMALLINT, 3> operations{0, 1, 0};
  ASSERT_EQ(SQLSetStmtAttrW(stmt, kRowOperationPtr, operations.data(), 0), SQL_SUCCESS);
  ids = {-1, -1, -1};
  status = {9, 9, 9};
  ASSERT_EQ(SQLSetPos(stmt, 0, kRefresh, 0), SQL_SUCCESS);
  EXPECT_EQ(ids, (std::array<int32_t, 3>{1, -1, 3}));
  EXPECT_EQ(status, (std::array<SQLUSMALLINT, 3>{0, 9, 0}));
  // A single row ignores the row operation array.
  ASSERT_EQ(SQLSetPos(stmt, 2, kRefresh, 0), SQL_SUCCESS);
  EXPECT_EQ(ids[1], 2);
  // Refreshing keeps the fetch position: the next rowset follows.
  ASSERT_EQ(SQLFetchScroll(stmt, 1, 0), SQL_SUCCESS);
  EXPECT_EQ(ids, (std::array<int32_t, 3>{4, 5, 6}));
}

TEST_F(SetPosUnitTest, FetchByBookmarkWithUnknownAndZeroBookmarks) {
  OpenStatic(true);
  ASSERT_EQ(SQLFetchScroll(stmt, 1, 0), SQL_SUCCESS);
  const auto first = marks;
  ASSERT_EQ(SQLFetchScroll(stmt, 1, 0), SQL_SUCCESS);
  EXPECT_EQ(ids[0], 4);
  marks = {first[2], 12345, 0};
  markLen = {8, 8, 8};
  ids = {0, 0, 0};
  EXPECT_EQ(SQLBulkOperations(stmt, kFetchByBookmark), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(State(), "01S01");
  EXPECT_EQ(State(2), "01S01");
  EXPECT_EQ(ids[0], 3);
  EXPECT_EQ(std::string(names[0].data()), "name3");
  EXPECT_EQ(status, (std::array<SQLUSMALLINT, 3>{0, 5 /* error */, 3 /* no row */}));
  EXPECT_EQ(fetched, 1u);
}

TEST_F(SetPosUnitTest, AResultWithoutATableHasNothingToWrite) {
  // The scripted result names no table: the generator has no statement to
  // build, which is a conflict of the row, never a silent success.
  OpenStatic();
  ASSERT_EQ(SQLFetchScroll(stmt, 1, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetPos(stmt, 1, kDelete, 0), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(State(), "01001");
  EXPECT_EQ(status[0], 5);
  std::strcpy(names[1].data(), "changed");
  nameLen[1] = -3;
  EXPECT_EQ(SQLSetPos(stmt, 2, kUpdate, 0), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(State(), "01001");
  EXPECT_EQ(status[1], 5);
  // Data at execution on an added row, then SQLCancel: state 7 again.
  nameLen[0] = -2;
  ASSERT_EQ(SQLSetPos(stmt, 1, kAdd, 0), SQL_NEED_DATA);
  EXPECT_EQ(SQLFetchScroll(stmt, 1, 0), SQL_ERROR);
  EXPECT_EQ(State(), "HY010");
  SQLPOINTER token = nullptr;
  ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA);
  EXPECT_EQ(token, static_cast<SQLPOINTER>(names[0].data()));
  ASSERT_EQ(SQLCancel(stmt), SQL_SUCCESS);
  nameLen[0] = -3;
  EXPECT_EQ(SQLFetchScroll(stmt, 1, 0), SQL_SUCCESS);
  EXPECT_EQ(ids[0], 4);
}

// SQL_STATIC_CURSOR_ATTRIBUTES1 and SQL_KEYSET_CURSOR_ATTRIBUTES1 promise
// exactly the operations the cursor serves: each bit of SQLSetPos and
// SQLBulkOperations is set when the operation on an open cursor of that
// type is taken (it may still fail on the row, as the scripted table has no
// table to write to) and clear when it is refused for the cursor.
TEST_F(SetPosUnitTest, CursorAttributesListWhatTheCursorServes) {
  constexpr uint32_t kPosPosition = 0x200, kPosRefresh = 0x1000, kPosUpdate = 0x400, kPosDelete = 0x800,
                     kBulkAdd = 0x10000, kBulkUpdateByBookmark = 0x20000, kBulkDeleteByBookmark = 0x40000,
                     kBulkFetchByBookmark = 0x80000;
  struct TOperation {
    const char* What;
    uint32_t Bit;
    bool Bulk;
    int Code;
  };
  const TOperation operations[] = {
      {"SQLSetPos SQL_POSITION", kPosPosition, false, kPosition},
      {"SQLSetPos SQL_REFRESH", kPosRefresh, false, kRefresh},
      {"SQLSetPos SQL_UPDATE", kPosUpdate, false, kUpdate},
      {"SQLSetPos SQL_DELETE", kPosDelete, false, kDelete},
      {"SQLBulkOperations SQL_ADD", kBulkAdd, true, kAdd},
      {"SQLBulkOperations SQL_UPDATE_BY_BOOKMARK", kBulkUpdateByBookmark, true, kUpdateByBookmark},
      {"SQLBulkOperations SQL_DELETE_BY_BOOKMARK", kBulkDeleteByBookmark, true, kDeleteByBookmark},
      {"SQLBulkOperations SQL_FETCH_BY_BOOKMARK", kBulkFetchByBookmark, true, kFetchByBookmark},
  };
  struct TCursor {
    const char* What;
    intptr_t Type;
    SQLUSMALLINT Info;
  };
  const TCursor cursors[] = {{"static", 3, 167}, {"keyset-driven", 1, 150}};
  for (const TCursor& cursor : cursors) {
    SQLUINTEGER bits = 0;
    ASSERT_EQ(SQLGetInfoW(dbc, cursor.Info, &bits, sizeof bits, nullptr), SQL_SUCCESS);
    for (const TOperation& op : operations) {
      ASSERT_EQ(SQLFreeStmt(stmt, 0), SQL_SUCCESS);
      // (A keyset-driven cursor is served as a static one, with 01S02.)
      ASSERT_NE(SQLSetStmtAttrW(stmt, kCursorType, Int(cursor.Type), 0), SQL_ERROR);
      ASSERT_EQ(SQLSetStmtAttrW(stmt, kUseBookmarks, Int(2), 0), SQL_SUCCESS);
      ASSERT_NE(Exec(), SQL_ERROR);
      ASSERT_EQ(SQLBindCol(stmt, 0, C_UBIGINT, marks.data(), 8, markLen.data()), SQL_SUCCESS);
      ASSERT_EQ(SQLBindCol(stmt, 1, C_LONG, ids.data(), 0, idLen.data()), SQL_SUCCESS);
      ASSERT_EQ(SQLBindCol(stmt, 2, C_CHAR, names.data(), 21, nameLen.data()), SQL_SUCCESS);
      ASSERT_EQ(SQLFetchScroll(stmt, 1, 0), SQL_SUCCESS);
      nameLen = {-3, -3, -3};
      const SQLRETURN rc = op.Bulk ? SQLBulkOperations(stmt, static_cast<SQLSMALLINT>(op.Code))
                                   : SQLSetPos(stmt, 1, static_cast<SQLUSMALLINT>(op.Code), 0);
      const std::string state = rc == SQL_ERROR ? State() : std::string();
      const bool refused = rc == SQL_ERROR && (state == "HY109" || state == "HYC00" || state == "HY092");
      EXPECT_EQ((bits & op.Bit) != 0, !refused)
          << cursor.What << " cursor, " << op.What << ": answered " << rc << " " << state << ", attributes "
          << std::hex << bits;
    }
  }
  ASSERT_EQ(SQLFreeStmt(stmt, 0), SQL_SUCCESS);
}

}  // namespace
}  // namespace ombrix
