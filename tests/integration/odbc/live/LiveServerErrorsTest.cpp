// What applications read of a server's errors through the driver: the
// server's SQLSTATE (as ODBC 2 states for ODBC 2 applications), its error
// number as the native error, and its text without the state; and
// scripted servers: column descriptions that leave no room for the values,
// answers outside the protocol, a server that folds names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mysql/client/FakeMySqlServer.h"
#include "odbc/api/ODBC_Exports.h"
#include "integration/odbc/live/LiveSupport.h"

namespace ombrix {
namespace {

using test::T;
using test::U;

constexpr SQLSMALLINT SQL_C_BINARY = -2, SQL_C_WCHAR = -8;
constexpr SQLUSMALLINT SQL_CLOSE = 0;

struct TRecord {
  std::string State;
  int32_t Native = 0;
  std::string Message;
  // The same record read field by field.
  std::string FieldState;
  int32_t FieldNative = -1;
};

TRecord FirstRecord(SQLSMALLINT type, SQLHANDLE h) {
  TRecord r;
  char16_t st[8] = {}, msg[1024] = {};
  int16_t len = 0;
  if (SQLGetDiagRecW(type, h, 1, st, &r.Native, msg, 1000, &len) != SQL_SUCCESS) return r;
  r.State = T(st);
  r.Message = T(msg);
  char16_t fieldState[8] = {};
  SQLGetDiagFieldW(type, h, 1, SQL_DIAG_SQLSTATE, fieldState, sizeof fieldState, &len);
  r.FieldState = T(fieldState);
  SQLGetDiagFieldW(type, h, 1, SQL_DIAG_NATIVE, &r.FieldNative, 0, &len);
  return r;
}

class LiveServerErrorsTest : public test::LiveOdbcTest {
protected:
  LiveServerErrorsTest() { FConnectOnSetUp = false; }

  // Connects to a scripted server and allocates FStmt on the connection.
  ::testing::AssertionResult ConnectToScripted(const test::LoopbackPeer& peer) {
    if (SQLAllocHandle(SQL_HANDLE_DBC, FEnv, &FDbc) != SQL_SUCCESS)
      return ::testing::AssertionFailure() << "no connection handle";
    std::u16string in = U("DRIVER={Ombrix Live};Server=127.0.0.1;Port=" + std::to_string(peer.Port()) +
                          ";UID=alice;PWD=pw;Database=shop");
    if (SQLDriverConnectW(FDbc, nullptr, in.data(), SQL_NTS, nullptr, 0, nullptr, 0) != SQL_SUCCESS)
      return ::testing::AssertionFailure() << test::DiagRecords(SQL_HANDLE_DBC, FDbc);
    if (SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &FStmt) != SQL_SUCCESS)
      return ::testing::AssertionFailure() << "no statement handle";
    return ::testing::AssertionSuccess();
  }
  // Ends the statement and the connection; the server saw no fault.
  void DisconnectFromScripted(test::LoopbackPeer& peer, const std::string& fail) {
    SQLFreeHandle(SQL_HANDLE_STMT, FStmt);
    FStmt = nullptr;
    SQLDisconnect(FDbc);
    peer.Join();
    EXPECT_EQ(fail, "");
  }
};

TEST_F(LiveServerErrorsTest, ServerStatesAndNumbersReachTheApplication) {
  const std::string table = "errs_" + std::to_string(getpid());
  struct Case {
    const char* Name;
    std::string Sql;
    const char* State3;
    const char* State2;
    int32_t Native;
  };
  const Case cases[] = {
      {"duplicate key", "INSERT INTO " + table + " VALUES (1)", "23000", "23000", 1062},
      {"syntax error", "SELEC 1", "42000", "37000", 1064},
      {"unknown table", "SELECT * FROM no_such_table_here", "42S02", "S0002", 1146},
  };
  for (const char* behavior : {"", ";ODBC Behavior=2"}) {
    const bool odbc2 = *behavior != '\0';
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, FEnv, &FDbc), SQL_SUCCESS);
    std::u16string in = U(ConnectionString(behavior));
    ASSERT_EQ(SQLDriverConnectW(FDbc, nullptr, in.data(), SQL_NTS, nullptr, 0, nullptr, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &FStmt), SQL_SUCCESS);
    Run("DROP TABLE IF EXISTS " + table);
    Run("CREATE TABLE " + table + " (id INT PRIMARY KEY)");
    Run("INSERT INTO " + table + " VALUES (1)");
    for (const auto& cs : cases) {
      EXPECT_EQ(ExecDirect(cs.Sql), SQL_ERROR) << cs.Name;
      const TRecord r = FirstRecord(SQL_HANDLE_STMT, FStmt);
      const std::string state = odbc2 ? cs.State2 : cs.State3;
      EXPECT_EQ(r.State, state) << cs.Name << behavior;
      EXPECT_EQ(r.FieldState, state) << cs.Name << behavior;
      EXPECT_EQ(r.Native, cs.Native) << cs.Name;
      EXPECT_EQ(r.FieldNative, cs.Native) << cs.Name;
      EXPECT_EQ(r.Message.find('#'), std::string::npos) << r.Message;
      EXPECT_EQ(r.Message.rfind("[Ombrix][ODBC][MySQL]", 0), 0u) << r.Message;
      SQLFreeStmt(FStmt, SQL_CLOSE);
    }
    Run("DROP TABLE " + table);
    SQLFreeHandle(SQL_HANDLE_STMT, FStmt);
    FStmt = nullptr;
    SQLDisconnect(FDbc);
    SQLFreeHandle(SQL_HANDLE_DBC, FDbc);
    FDbc = nullptr;
  }
}

TEST_F(LiveServerErrorsTest, RefusedLoginKeepsTheServersStateAndNumber) {
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, FEnv, &FDbc), SQL_SUCCESS);
  std::u16string in = U(ConnectionString(FDb.Database, FDb.User, "not the password"));
  EXPECT_EQ(SQLDriverConnectW(FDbc, nullptr, in.data(), SQL_NTS, nullptr, 0, nullptr, 0), SQL_ERROR);
  const TRecord r = FirstRecord(SQL_HANDLE_DBC, FDbc);
  EXPECT_EQ(r.State, "28000");
  EXPECT_EQ(r.Native, 1045);
  EXPECT_EQ(r.FieldNative, 1045);
  EXPECT_NE(r.Message.find("]Access denied"), std::string::npos) << r.Message;
  // A client error keeps its number, with the connect state.
  std::u16string closed = U("DRIVER={Ombrix Live};Server=127.0.0.1;Port=1;UID=x;Connection Timeout=2");
  EXPECT_EQ(SQLDriverConnectW(FDbc, nullptr, closed.data(), SQL_NTS, nullptr, 0, nullptr, 0), SQL_ERROR);
  const TRecord c = FirstRecord(SQL_HANDLE_DBC, FDbc);
  EXPECT_EQ(c.State, "08001");
  EXPECT_EQ(c.Native, 2003);
}

// A scripted server declares VARBINARY(0) and sends 60,000 bytes: the driver
// hands all of them to the application, bound or in pieces.
TEST_F(LiveServerErrorsTest, ZeroLengthBinaryColumnFromAScriptedServer) {
  std::string value(60000, '\0');
  for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<char>(i * 7 + 1);
  std::string fail;
  test::LoopbackPeer peer([&](int fd) {
    test::ServeQueries(fd, &fail, [&](const std::string& sql) {
      if (sql == "SELECT b FROM t") return test::TextResult({{"b", 0xFD, 0, 63, 128}}, {{value}, {value}});
      return test::SetUpAnswer(sql);
    });
  });
  ASSERT_TRUE(ConnectToScripted(peer));
  ASSERT_EQ(ExecDirect("SELECT b FROM t"), SQL_SUCCESS) << D();
  // The first row in pieces through SQLGetData.
  ASSERT_EQ(SQLFetch(FStmt), SQL_SUCCESS) << D();
  std::string got;
  std::vector<char> piece(7001);
  for (;;) {
    SQLLEN ind = 0;
    SQLRETURN rc = SQLGetData(FStmt, 1, SQL_C_BINARY, piece.data(), static_cast<SQLLEN>(piece.size()), &ind);
    if (rc == SQL_NO_DATA) break;
    ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) << D();
    ASSERT_GE(ind, 0);
    got.append(piece.data(), std::min<size_t>(piece.size(), static_cast<size_t>(ind)));
    if (rc == SQL_SUCCESS) break;
  }
  EXPECT_EQ(got.size(), value.size());
  EXPECT_TRUE(got == value);
  // The second row into a bound buffer.
  std::vector<char> bound(value.size() + 16, '\x5A');
  SQLLEN ind = 0;
  ASSERT_EQ(SQLBindCol(FStmt, 1, SQL_C_BINARY, bound.data(), static_cast<SQLLEN>(value.size()), &ind), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(FStmt), SQL_SUCCESS) << D();
  EXPECT_EQ(ind, static_cast<SQLLEN>(value.size()));
  EXPECT_TRUE(std::string(bound.data(), value.size()) == value);
  EXPECT_EQ(bound[value.size()], '\x5A');
  EXPECT_EQ(SQLFetch(FStmt), SQL_NO_DATA);
  DisconnectFromScripted(peer, fail);
}


// A server that folds names (lower_case_table_names 1) finds a database named
// in another case than it stores; SQLPrimaryKeys answers the stored name,
// asked of the server once for all the key's columns, as every other catalog
// function answers it, not the name as the application typed it. The
// scripted server answers as such a server does (the fixture's keeps names as
// given, where a name in another case finds nothing).
TEST_F(LiveServerErrorsTest, PrimaryKeysOfAFoldingServerNameTheStoredDatabase) {
  std::string fail;
  int storedNameQueries = 0;
  test::LoopbackPeer peer([&](int fd) {
    test::ServeQueries(fd, &fail, [&](const std::string& sql) {
      if (sql.rfind("SHOW KEYS FROM `Odd Db`.`Pairs`", 0) == 0) {
        std::vector<test::FakeColumn> columns;
        for (const char* name : {"Table", "Non_unique", "Key_name", "Seq_in_index", "Column_name", "Collation",
                                 "Cardinality", "Sub_part", "Packed", "Null", "Index_type", "Comment",
                                 "Index_comment"})
          columns.push_back({name, 0xFD, 192, 33, 0, 0});
        return test::TextResult(columns, {{"pairs", "0", "PRIMARY", "1", "a", "A", "0", "", "", "", "BTREE", "", ""},
                                          {"pairs", "0", "PRIMARY", "2", "b", "A", "0", "", "", "", "BTREE", "", ""}});
      }
      if (sql.find("INFORMATION_SCHEMA.SCHEMATA") != std::string::npos && sql.find("'Odd Db'") != std::string::npos) {
        ++storedNameQueries;
        return test::TextResult({{"SCHEMA_NAME", 0xFD, 192, 33, 0, 0}}, {{"odd db"}});
      }
      return test::SetUpAnswer(sql);
    });
  });
  ASSERT_TRUE(ConnectToScripted(peer));
  std::u16string catalog = U("Odd Db"), table = U("Pairs");
  ASSERT_EQ(SQLPrimaryKeysW(FStmt, catalog.data(), SQL_NTS, nullptr, 0, table.data(), SQL_NTS), SQL_SUCCESS) << D();
  std::vector<std::string> got;
  for (;;) {
    SQLRETURN rc = SQLFetch(FStmt);
    if (rc == SQL_NO_DATA) break;
    ASSERT_EQ(rc, SQL_SUCCESS) << D();
    char16_t cat[64] = {}, tab[64] = {}, col[64] = {};
    SQLLEN ind = 0;
    ASSERT_EQ(SQLGetData(FStmt, 1, SQL_C_WCHAR, cat, sizeof cat, &ind), SQL_SUCCESS) << D();
    ASSERT_EQ(SQLGetData(FStmt, 3, SQL_C_WCHAR, tab, sizeof tab, &ind), SQL_SUCCESS) << D();
    ASSERT_EQ(SQLGetData(FStmt, 4, SQL_C_WCHAR, col, sizeof col, &ind), SQL_SUCCESS) << D();
    got.push_back(T(cat) + "." + T(tab) + "." + T(col));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"odd db.pairs.a", "odd db.pairs.b"}));
  EXPECT_EQ(storedNameQueries, 1);
  DisconnectFromScripted(peer, fail);
}

// Answers that do not fit the protocol, from a scripted server: a result set
// where an INSERT's OK belongs, ended by a broken ERR packet; more or fewer
// column definitions than the result announced; a column count of 0xFB (no
// statement named a file). Each ends the statement with 08S01 or HY000/2027
// and closes the connection (the next statement reads no packet of the old
// answer); inside a parameter array no set is reported a success.
TEST_F(LiveServerErrorsTest, AnswersOutsideTheProtocolCloseTheConnection) {
  using test::TextResult;
  const TBytes brokenErr = {0xFF, 0x15};
  const TBytes shortErr = {0xFF};
  auto withTail = [](std::vector<TBytes> packets, const TBytes& last) {
    packets.back() = last;
    return packets;
  };
  struct Case {
    const char* Name;
    std::vector<TBytes> Answer;
  };
  std::vector<test::FakeColumn> one = {{"v", 0xFD, 20, 33, 0, 0}};
  std::vector<TBytes> twoDefs = {{0x01}, test::ColumnDefinition(one[0]), test::ColumnDefinition(one[0]), test::kEof,
                                 {0x01, 'a'}, test::kEof};
  std::vector<TBytes> fewerDefs = {{0x03}, test::ColumnDefinition(one[0]), test::kEof, {0x01, 'a'}, test::kEof};
  const Case cases[] = {
      {"a result ended by a broken ERR packet", withTail(TextResult(one, {{"a"}, {"b"}}), brokenErr)},
      {"a result ended by an ERR packet of one byte", withTail(TextResult(one, {{"a"}}), shortErr)},
      {"more column definitions than announced", twoDefs},
      {"fewer column definitions than announced", fewerDefs},
      {"a column count of 0xFB", {{0xFB}, test::ColumnDefinition(one[0]), test::kEof, {0x01, 'a'}, test::kEof}},
      {"a column count of 0xFB naming a file", {{0xFB, '/', 'e', 't', 'c', '/', 'h', 'o', 's', 't', 's'}}},
  };
  for (const Case& cs : cases) {
    for (const bool array : {true, false}) {
      SCOPED_TRACE(std::string(cs.Name) + (array ? ", an INSERT array of 200 sets" : ", a SELECT"));
      std::string fail;
      test::LoopbackPeer peer([&](int fd) {
        test::ServeQueries(fd, &fail, [&](const std::string& sql) {
          if (sql.rfind("INSERT INTO t", 0) == 0 || sql == "SELECT v FROM t") return cs.Answer;
          return test::SetUpAnswer(sql);
        });
      });
      ASSERT_TRUE(ConnectToScripted(peer));
      constexpr SQLULEN kSets = 200;
      // SQL_ATTR_PARAMSET_SIZE, SQL_ATTR_PARAM_STATUS_PTR, SQL_ATTR_PARAMS_PROCESSED_PTR;
      // SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER; SQL_PARAM_SUCCESS(_WITH_INFO).
      constexpr SQLINTEGER kSetSize = 22, kStatusPtr = 20, kProcessedPtr = 21;
      constexpr SQLSMALLINT kInput = 1, kCLong = -16, kInteger = 4;
      constexpr SQLUSMALLINT kSetSuccess = 0, kSetSuccessWithInfo = 6;
      std::vector<SQLINTEGER> ids(kSets);
      std::vector<SQLLEN> ind(kSets, 0);
      std::vector<SQLUSMALLINT> status(kSets, 0xEEEE);
      SQLULEN processed = 0;
      SQLRETURN rc;
      if (array) {
        for (SQLULEN k = 0; k < kSets; ++k) ids[k] = static_cast<SQLINTEGER>(k + 1);
        ASSERT_EQ(SQLSetStmtAttrW(FStmt, kSetSize, reinterpret_cast<SQLPOINTER>(kSets), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttrW(FStmt, kStatusPtr, status.data(), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttrW(FStmt, kProcessedPtr, &processed, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLBindParameter(FStmt, 1, kInput, kCLong, kInteger, 10, 0, ids.data(), 0, ind.data()), SQL_SUCCESS);
        rc = ExecDirect("INSERT INTO t (id) VALUES (?)");
      } else {
        rc = ExecDirect("SELECT v FROM t");
        // Whatever the execute answered, the rows are read to their end.
        while (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) rc = SQLFetch(FStmt);
      }
      const TRecord r = FirstRecord(SQL_HANDLE_STMT, FStmt);
      EXPECT_EQ(rc, SQL_ERROR) << D();
      EXPECT_TRUE(r.State == "08S01" || (r.State == "HY000" && r.Native == 2027)) << r.State << " " << r.Native
                                                                                    << " " << r.Message;
      if (array) {
        int successes = 0;
        for (SQLULEN k = 0; k < kSets; ++k)
          if (status[k] == kSetSuccess || status[k] == kSetSuccessWithInfo) ++successes;
        EXPECT_EQ(successes, 0) << processed << " processed";
      }
      // The connection is closed: the next statement reads nothing of the
      // old answer.
      SQLFreeHandle(SQL_HANDLE_STMT, FStmt);
      FStmt = nullptr;
      if (SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &FStmt) == SQL_SUCCESS) {
        EXPECT_EQ(ExecDirect("SELECT 1"), SQL_ERROR);
        EXPECT_EQ(FirstRecord(SQL_HANDLE_STMT, FStmt).State, "08S01") << D();
        SQLFreeHandle(SQL_HANDLE_STMT, FStmt);
        FStmt = nullptr;
      } else {
        EXPECT_EQ(FirstRecord(SQL_HANDLE_DBC, FDbc).State, "08S01") << test::DiagRecords(SQL_HANDLE_DBC, FDbc);
      }
      SQLDisconnect(FDbc);
      SQLFreeHandle(SQL_HANDLE_DBC, FDbc);
      FDbc = nullptr;
      peer.Join();
    }
  }
}

}  // namespace
}  // namespace ombrix
