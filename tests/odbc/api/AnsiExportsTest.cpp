// The ANSI entry points on the statement-test provider: texts in the
// locale's code set (UTF-8 in the test process's locale) with lengths in
// bytes, in both wide widths of the application behind them, cut at a
// character with the whole length reported, and the wide functions' checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "odbc/api/ODBC_ExportsAnsi.h"
#include "odbc/api/StatementTestSupport.h"
#include "runtime/MemDataTypes.h"
#include "runtime/NXCodePage.h"

namespace ombrix {
namespace {

SQLCHAR* U(const char* s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s)); }

// The state of a statement's first record, read through SQLGetDiagRec.
std::string State(SQLHANDLE stmt) {
  SQLCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  if (SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, nullptr, 0, &length) != SQL_SUCCESS) return "";
  return reinterpret_cast<char*>(state);
}

class AnsiExportsTest : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    if (DefaultCodePage() != CP_UTF8) GTEST_SKIP() << "the process locale's code set is not UTF-8";
    env = test::NewStatementTestEnvironment(SQL_OV_ODBC3);
    if (GetParam()) test::SetUCS4(env);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  }
  void TearDown() override {
    if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
  SQLHANDLE env = nullptr, dbc = nullptr, stmt = nullptr;
};

TEST_P(AnsiExportsTest, NamesComeInBytesCutAtACharacter) {
  test::TTestServer& server = test::ServerOf(dbc);
  server.Typed.Columns = {{"\xC3\xAF" "d", dtInt32, 0}, {"\xE6\x97\xA5\xF0\x9F\x98\x80", dtInt32, 0}};
  server.Typed.Rows = {{std::string("1"), std::string("2")}};
  ASSERT_EQ(SQLExecDirect(stmt, U("SELECT 1"), SQL_NTS), SQL_SUCCESS);
  struct {
    SQLUSMALLINT Column;
    SQLSMALLINT Room;
    const char* Written;
    SQLSMALLINT Length;
    SQLRETURN Result;
  } cases[] = {
      {1, 64, "\xC3\xAF" "d", 3, SQL_SUCCESS},
      {1, 4, "\xC3\xAF" "d", 3, SQL_SUCCESS},
      {1, 3, "\xC3\xAF", 3, SQL_SUCCESS_WITH_INFO},
      {1, 2, "", 3, SQL_SUCCESS_WITH_INFO},
      {2, 64, "\xE6\x97\xA5\xF0\x9F\x98\x80", 7, SQL_SUCCESS},
      {2, 7, "\xE6\x97\xA5", 7, SQL_SUCCESS_WITH_INFO},
  };
  for (const auto& c : cases) {
    char name[64];
    std::memset(name, 'x', sizeof name);
    SQLSMALLINT length = -1, type = 0;
    EXPECT_EQ(SQLDescribeCol(stmt, c.Column, reinterpret_cast<SQLCHAR*>(name), c.Room, &length, &type, nullptr,
                             nullptr, nullptr),
              c.Result)
        << c.Column << " " << c.Room;
    EXPECT_STREQ(name, c.Written) << c.Column << " " << c.Room;
    EXPECT_EQ(length, c.Length) << c.Column << " " << c.Room;
    EXPECT_EQ(State(stmt), c.Result == SQL_SUCCESS ? "" : "01004");
    // The same text through SQLColAttribute, whose room counts bytes too.
    SQLSMALLINT bytes = -1;
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(SQLColAttribute(stmt, c.Column, 1011 /* SQL_DESC_NAME */, name, c.Room, &bytes, nullptr), c.Result);
    EXPECT_STREQ(name, c.Written);
    EXPECT_EQ(bytes, c.Length);
  }
  // No buffer: only the length in bytes.
  SQLSMALLINT length = -1;
  EXPECT_EQ(SQLDescribeCol(stmt, 2, nullptr, 0, &length, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(length, 7);
}

TEST_P(AnsiExportsTest, StatementTextTakesItsBytesAndTheWideChecks) {
  test::TTestServer& server = test::ServerOf(dbc);
  // A length in bytes ends the text; UTF-8 beyond U+FFFF arrives whole.
  ASSERT_EQ(SQLExecDirect(stmt, U("SELECT '\xC3\xA9\xF0\x9F\x98\x80' -- more"), 15), SQL_SUCCESS);
  ASSERT_FALSE(server.Log.empty());
  EXPECT_EQ(server.Log.back(), "SELECT '\xC3\xA9\xF0\x9F\x98\x80'");
  SQLFreeStmt(stmt, 0 /* SQL_CLOSE */);
  // The wide function's checks: a null text, a negative length.
  EXPECT_EQ(SQLExecDirect(stmt, nullptr, SQL_NTS), SQL_ERROR);
  EXPECT_EQ(State(stmt), "HY009");
  EXPECT_EQ(SQLExecDirect(stmt, U("SELECT 1"), -7), SQL_ERROR);
  EXPECT_EQ(State(stmt), "HY090");
  // The record through SQLGetDiagRec: the state and the text in bytes,
  // cut without a record of its own.
  SQLCHAR state[6];
  SQLINTEGER native = 0;
  char text[512];
  SQLSMALLINT length = -1;
  ASSERT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, U(text), sizeof text, &length), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(state), "HY090");
  const std::string whole = text;
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(whole.size()));
  char cut[8];
  EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, U(cut), sizeof cut, &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::string(cut), whole.substr(0, 7));
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(whole.size()));
  EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 2, state, &native, U(cut), sizeof cut, &length), SQL_NO_DATA);
  // A cursor name in bytes, set and read back.
  EXPECT_EQ(SQLSetCursorName(stmt, U("c\xC3\xBCrsor"), SQL_NTS), SQL_SUCCESS);
  char name[32];
  EXPECT_EQ(SQLGetCursorName(stmt, U(name), sizeof name, &length), SQL_SUCCESS);
  EXPECT_STREQ(name, "c\xC3\xBCrsor");
  EXPECT_EQ(length, 7);
}

INSTANTIATE_TEST_SUITE_P(Widths, AnsiExportsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "UCS4" : "UTF16"; });

}  // namespace
}  // namespace ombrix
