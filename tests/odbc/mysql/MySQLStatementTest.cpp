// The MySQL statement class on the statement tests' provider: its options,
// which texts are prepared before they run, {call} texts, NULL values.
#include <gtest/gtest.h>

#include <stdexcept>

#include "odbc/api/ODBC_Common.h"
#include "odbc/api/ODBC_Connection.h"
#include "odbc/api/ODBC_Exports.h"
#include "common/TestProvider.h"
#include "odbc/mysql/ODBC_MySQLMacros.h"
#include "odbc/mysql/ODBC_MySQLStatement.h"
#include "runtime/MemData.h"

namespace ombrix {
namespace test {
TSQLTextContext MySQLTestTextContext(TODBCMacros* macros);
}
namespace {

// Joins the MySQL statement class to the test provider: StatementClass() decides which statements
// are allocated on this connection, and FInternal ties them to Server, whose Log, Options and
// Prepares the tests read afterwards.
class TMyStmtConnection : public TODBCConnection, public TODBCStatementHost {
public:
  explicit TMyStmtConnection(THandleRef owner)
      : TODBCConnection(std::move(owner)), Macros(CreateMySQLMacros(nullptr)) {
    // Server is a member and so already constructed when its reference is passed on here. The
    // destructor body likewise frees FInternal before the members are destroyed, so the provider
    // connection never outlives the Server it was given.
    FInternal = test::NewTestProviderConnection(Server);
  }
  ~TMyStmtConnection() override { test::FreeTestProviderConnection(FInternal); }
  // Reported as connected from the start, because the fixture allocates a statement right after
  // the connection, with no connect call between.
  bool GetConnected() const override { return true; }
  TNXConnection* GetInternalConnection() override { return FInternal; }
  const TODBCStatementClass& StatementClass() const override { return MySQLStatementClass(); }
  bool GetSQLTextContext(TSQLTextContext& context) override {
    context = test::MySQLTestTextContext(Macros.get());
    return true;
  }
  test::TTestServer Server;
  std::unique_ptr<TODBCMacros> Macros;

private:
  TNXConnection* FInternal = nullptr;
};

class TMyStmtConnectionClass : public TODBCConnectionClass {
public:
  std::shared_ptr<TODBCConnection> Create(THandleRef owner) const override {
    return TODBCObject::NewHandle<TMyStmtConnection>(std::move(owner));
  }
};

// The entry to the chain that puts the test connection under the ODBC functions: this environment
// names TMyStmtConnectionClass, whose Create makes the TMyStmtConnection.
class TMyStmtEnvironmentClass : public TODBCEnvironmentClass {
public:
  const TODBCConnectionClass& ConnectionClass() const override {
    static const TMyStmtConnectionClass cls;
    return cls;
  }
  WideString DbmsName() const override { return u"MySQL"; }
};

// Widens each byte to a 16-bit unit, low byte first, and ends with a zero unit, which the callers
// need because they pass SQL_NTS. "ab" becomes 61 00 62 00 00 00. This suits ASCII only: the bytes
// of a multi-byte character would each turn into a character of their own.
std::vector<uint8_t> Text16(std::string_view s) {
  std::vector<uint8_t> out;
  for (char c : s) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

class MySQLStatementTest : public ::testing::Test {
protected:
  void SetUp() override {
    static const TMyStmtEnvironmentClass cls;
    // The environment comes from the test class instead of SQLAllocHandle, so that the connection
    // allocated from its handle below is a TMyStmtConnection. Server() relies on this, as its
    // static_cast checks nothing.
    auto e = cls.Create(nullptr);
    e->SetODBCVersion(SQL_OV_ODBC3);
    env = e->Handle();
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  }
  void TearDown() override { SQLFreeHandle(SQL_HANDLE_ENV, env); }
  test::TTestServer& Server() {
    return static_cast<TMyStmtConnection&>(*IsValidHandle(dbc, THandleType::htConnection, false)).Server;
  }
  TODBCMySQLStatement& S() {
    return dynamic_cast<TODBCMySQLStatement&>(*IsValidHandle(stmt, THandleType::htStatement, false));
  }
  SQLRETURN Prepare(std::string_view sql) {
    auto t = Text16(sql);
    return SQLPrepareW(stmt, reinterpret_cast<SQLWCHAR*>(t.data()), SQL_NTS);
  }
  SQLRETURN ExecDirect(std::string_view sql) {
    auto t = Text16(sql);
    return SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(t.data()), SQL_NTS);
  }
  // Gives the statement's parameters records in the application and
  // implementation descriptors, with a parameter type each.
  void DescribeParams(std::initializer_list<int16_t> types) {
    auto& s = S();
    s.APD->SetCount(static_cast<int32_t>(types.size()));
    s.IPD->SetCount(static_cast<int32_t>(types.size()));
    // Descriptor records count from 1, so the first type goes to the first parameter marker.
    int32_t i = 1;
    for (int16_t t : types) dynamic_cast<TIPDesc&>(*s.IPD->GetRecord(i++)).SetParameterType(t);
  }

  SQLHANDLE env = nullptr, dbc = nullptr, stmt = nullptr;
};

TEST_F(MySQLStatementTest, RecordSetOptions) {
  // at() throws for a missing key, so an option that was never sent fails the test instead of
  // passing as false.
  EXPECT_EQ(Server().Options.at(1008), false);
  EXPECT_EQ(Server().Options.at(1021), false);
  EXPECT_EQ(Server().Options.at(1007), false);
  EXPECT_EQ(S().GetParamPlaceholderName(2), "p2");
  EXPECT_TRUE(S().SupportsBracketIdentifiers());
}

TEST_F(MySQLStatementTest, OnlyArraysAndDataChangesArePreparedBeforeTheyRun) {
  ASSERT_EQ(Prepare("SELECT v FROM t"), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS);
  EXPECT_EQ(Server().Prepares, 0);
  // ODBC does not allow a statement to be prepared again while its cursor is open, so the SELECT's
  // cursor is closed first.
  ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
  ASSERT_EQ(Prepare("INSERT INTO t VALUES (1)"), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS);
  // The counter runs on through the test: the SELECT left it at 0, so this 1 belongs to the INSERT
  // alone.
  EXPECT_EQ(Server().Prepares, 1);
  ASSERT_EQ(Prepare("SELECT v FROM t WHERE v = ?"), SQL_SUCCESS);
  EXPECT_FALSE(S().NeedsPrepareBeforeExecute());
  // The text stays the same and only the parameter array size changes, which turns the answer from
  // false to true.
  S().APD->SetArraySize(2);
  EXPECT_TRUE(S().NeedsPrepareBeforeExecute());
  ASSERT_EQ(Prepare("INSERT INTO t VALUES (?)"), SQL_SUCCESS);
  // The test does not set the array size back from 2. With its single parameter described as
  // SQL_INTEGER (4), this INSERT is still expected to need no prepare.
  DescribeParams({4});
  EXPECT_FALSE(S().NeedsPrepareBeforeExecute());
}

TEST_F(MySQLStatementTest, CallWithoutParametersRunsAsCall) {
  ASSERT_EQ(ExecDirect("{call p}"), SQL_SUCCESS);
  ASSERT_EQ(Server().Log.size(), 1u);
  // The name is quoted and empty parentheses are added, although the escape has none.
  EXPECT_EQ(Server().Log[0], "CALL `p`()");
  EXPECT_TRUE(S().IsCallEscape);
  EXPECT_FALSE(S().UsesOutVariables);
}

TEST_F(MySQLStatementTest, CallWithInputParametersKeepsItsLiterals) {
  ASSERT_EQ(Prepare("{call db.p(?, 'x', ?)}"), SQL_SUCCESS);
  SQLSMALLINT n = 0;
  ASSERT_EQ(SQLNumParams(stmt, &n), SQL_SUCCESS);
  // Only the two markers count; the literal 'x' between them is no parameter.
  EXPECT_EQ(n, 2);
  SQLINTEGER a = 1, b = 2;
  SQLLEN len = 0;
  ASSERT_EQ(SQLBindParameter(stmt, 1, 1, 4, 4, 0, 0, &a, 0, &len), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt, 2, 1, 4, 4, 0, 0, &b, 0, &len), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS);
  ASSERT_EQ(Server().Log.size(), 1u);
  // Both parts of the name are quoted separately. With input parameters only, the markers stay in
  // the text and one statement is enough, with no SET or SELECT around it.
  EXPECT_EQ(Server().Log[0], "CALL `db`.`p`(?, 'x', ?)");
}

TEST_F(MySQLStatementTest, CallWithOutputParametersRunsItsPartsOneByOne) {
  SQLINTEGER a = 5, b = -1;
  char c[16] = "in";
  SQLLEN aLen = 0, bLen = 0, cLen = SQL_NTS;
  // The three bindings differ in direction: parameter 1 is input (1), parameter 2 output (4) and
  // parameter 3 input and output (2).
  ASSERT_EQ(SQLBindParameter(stmt, 1, 1, 4, 4, 0, 0, &a, 0, &aLen), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt, 2, 4, 4, 4, 0, 0, &b, 0, &bLen), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt, 3, 2, 1, 12, 15, 0, c, sizeof c, &cLen), SQL_SUCCESS);
  ASSERT_EQ(ExecDirect("{call p(?, ?, ?)}"), SQL_SUCCESS);
  EXPECT_TRUE(S().UsesOutVariables);
  // Three statements of their own, never one text of several statements.
  ASSERT_EQ(Server().Log.size(), 3u);
  // Only parameter 3 has a value to bring in and also returns one, so it alone needs a SET before
  // the call. Parameter 1 stays a plain marker, and variables are numbered by parameter position,
  // hence no p1.
  EXPECT_EQ(Server().Log[0], "SET @__ombrix1_p3 = ?");
  EXPECT_EQ(Server().Log[1], "CALL `p`(?, @__ombrix1_p2, @__ombrix1_p3)");
  EXPECT_EQ(Server().Log[2], "SELECT CONCAT(@__ombrix1_p2) AS '@__ombrix1_p2', CONCAT(@__ombrix1_p3) AS '@__ombrix1_p3'");
  for (const std::string& sql : Server().Log) EXPECT_EQ(sql.find(';'), std::string::npos) << sql;
  // The test server answers the read-back with one integer column.
  EXPECT_EQ(b, 1);
  EXPECT_EQ(bLen, 4);
  // The single column of the answer goes to parameter 2, leaving none for parameter 3, which is
  // reported as NULL. cLen went in as SQL_NTS and is overwritten with the indicator.
  EXPECT_EQ(cLen, -1);  // SQL_NULL_DATA
}

// The output variables are the statement's own: a parameter's name (one an
// application gives, as "@total", or any text) names no user variable, and a
// second statement of the connection has variables of its own.
TEST_F(MySQLStatementTest, OutputVariablesAreTheStatementsOwn) {
  SQLINTEGER b = 0;
  SQLLEN bLen = 0;
  ASSERT_EQ(Prepare("{call p(?)}"), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt, 1, 4, 4, 4, 0, 0, &b, 0, &bLen), SQL_SUCCESS);
  for (const char* name : {"x:=1; DROP TABLE t", "@total"}) {
    // The log is cleared on each round, so the indexes below refer to this execution only.
    Server().Log.clear();
    dynamic_cast<TIPDesc&>(*S().IPD->GetRecord(1)).SetName(name);
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << name;
    // An output-only parameter has no value to send, so there is no SET, just the call and the
    // read-back.
    ASSERT_EQ(Server().Log.size(), 2u) << name;
    EXPECT_EQ(Server().Log[0], "CALL `p`(@__ombrix1_p1)");
    EXPECT_EQ(Server().Log[1], "SELECT CONCAT(@__ombrix1_p1) AS '@__ombrix1_p1'");
  }
  SQLHSTMT second = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &second), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(second, 1, 4, 4, 4, 0, 0, &b, 0, &bLen), SQL_SUCCESS);
  Server().Log.clear();
  auto text = Text16("{call p(?)}");
  ASSERT_EQ(SQLExecDirectW(second, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS), SQL_SUCCESS);
  ASSERT_FALSE(Server().Log.empty());
  // The number after the prefix differs between the statements, so both can use a p1 on one
  // connection without overwriting each other's value.
  EXPECT_EQ(Server().Log[0], "CALL `p`(@__ombrix2_p1)");
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, second), SQL_SUCCESS);
}

TEST_F(MySQLStatementTest, MoreResultsClosesTheResultAndAsksForTheNext) {
  ASSERT_EQ(ExecDirect("SELECT v FROM t"), SQL_SUCCESS);
  // Removes the value left by earlier calls, so that at(43) below finds an entry only if
  // SQLMoreResults sets the option itself.
  Server().Options.erase(43);
  EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA);
  EXPECT_EQ(static_cast<int>(S().State()), 1);
  // The next-result switch was on while closing and is off again.
  EXPECT_EQ(Server().Options.at(43), false);
}

// A fetched NULL writes only the indicator: a buffer that another column
// shares keeps its text.
TEST_F(MySQLStatementTest, FetchedNullLeavesTheDataBufferAlone) {
  auto& s = S();
  s.ARD->SetCount(1);
  auto& chars = dynamic_cast<TAppDesc&>(*s.ARD->GetRecord(1));
  chars.SetConciseType(1);
  // Type and length come before the data pointer, since ODBC checks a descriptor record when its
  // data pointer is set.
  chars.SetOctetLength(10);
  char buf[10] = "abc";
  // Starts at 0, so the -1 (SQL_NULL_DATA) expected below can only come from SetNullValue.
  int64_t ind = 0;
  ASSERT_TRUE(chars.SetDataPtr(buf));
  chars.IndicatorPtr = &ind;
  s.SetNullValue(chars, 0);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(ind, -1);
}

}  // namespace
}  // namespace ombrix
