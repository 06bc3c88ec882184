// Statement handles through the exported functions, on the test provider:
// the state machine, prepare and execute, row counts, results, cancel,
// SQLFreeStmt and the statement attributes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "odbc/api/StatementTestSupport.h"
#include "odbc/api/TestSupport.h"
#include "provider/NXAccessFieldDesc.h"
#include "runtime/MemDataTypes.h"

namespace ombrix {
namespace {

using test::AppChars;
using test::FirstState;
using test::Stmt;

// These are the attribute numbers ODBC itself defines, written out here; changing one makes the
// tests ask for another attribute, not merely use another label.
constexpr SQLINTEGER kCursorType = 6, kConcurrency = 7, kNoScan = 2, kMaxRows = 1,
                     kRowNumber = 14, kParamsetSize = 22, kRowArraySize = 27,
                     kAppRowDesc = 10010, kImpRowDesc = 10012, kScrollable = -1,
                     kSensitivity = -2, kQueryTimeout = 0, kAsyncEnable = 4;

// SQLSetStmtAttrW takes integer attributes in its pointer argument. Going through intptr_t keeps
// negative and pointer-wide values intact; the result is a number in pointer form and must not be
// dereferenced.
SQLPOINTER Int(intptr_t v) { return reinterpret_cast<SQLPOINTER>(v); }

// Each test gets a fresh environment, connection and statement, so counters and logs of the test
// server start anew. The tests do not free the connection themselves: TearDown releases the
// environment alone and relies on that to end what hangs below it.
class StatementTest : public ::testing::Test {
protected:
  void SetUp() override { Open(SQL_OV_ODBC3); }
  void TearDown() override { SQLFreeHandle(SQL_HANDLE_ENV, env); }
  // The ASSERT leaves only this function, but gtest skips the test body after a fatal failure
  // during SetUp, so no test goes on with a null connection.
  void Open(int32_t version) {
    env = test::NewStatementTestEnvironment(version);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    stmt = NewStmt();
  }
  // EXPECT is used because ASSERT needs a function returning void. If the allocation fails the
  // caller gets a null handle and the test is already marked as failed.
  SQLHANDLE NewStmt() {
    SQLHANDLE h = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h), SQL_SUCCESS);
    return h;
  }
  // The text is turned into two-byte units and its buffer dies on return. A prepare that is
  // deferred until a later call therefore has to work from the driver's own copy, which the
  // deferred prepare tests exercise.
  SQLRETURN Prepare(SQLHANDLE h, std::u32string_view sql) {
    auto text = AppChars(sql, 2);
    return SQLPrepareW(h, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS);
  }
  SQLRETURN ExecDirect(SQLHANDLE h, std::u32string_view sql) {
    auto text = AppChars(sql, 2);
    return SQLExecDirectW(h, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS);
  }
  // Gives the SQLSTATE of the first diagnostic record, or an empty string when there is none. The
  // next ODBC call on the handle replaces the records, so read it directly after the call under
  // test.
  std::string State(SQLHANDLE h) { return FirstState(SQL_HANDLE_STMT, h); }
  // Reads the state from the statement object itself, not through an exported function, so looking
  // at it does not disturb the diagnostics.
  int S(SQLHANDLE h) { return static_cast<int>(Stmt(h).State()); }
  // The server belongs to the connection, so its counters add up over all statements of a test. A
  // test that runs several cases has to compare differences.
  test::TTestServer& Server() { return test::ServerOf(dbc); }
  // The start value -99 tells an output that was never written from -1, which is a real answer:
  // the count of an open SELECT is -1.
  SQLLEN RowCount(SQLHANDLE h) {
    SQLLEN n = -99;
    EXPECT_EQ(SQLRowCount(h, &n), SQL_SUCCESS);
    return n;
  }

  SQLHANDLE env = nullptr, dbc = nullptr, stmt = nullptr;
};

// ---------------------------------------------------------------- the state table

// Per function, the answer in states 0 to 10: '.' runs, 'S' HY010,
// 'C' 24000, 'T' HY011, 'N' SQL_NO_DATA without a record.
struct TStateRow {
  TStatementFunction F;
  const char* Name;
  // One character per state, indexed by the state number. A row needs 11 characters, because the
  // tests read positions 0 to 10.
  const char* Answers;
};
// Both table tests read these rows: one asks CheckStatementState directly, the other calls the
// exported functions. Example: "S..S..SCSCC" for SQLExecute means HY010 in states 0, 3, 6 and 8,
// 24000 in 7, 9 and 10, and a run in 1, 2, 4 and 5. The catalog and SQLSetPos rows are checked by
// the first test alone.
const TStateRow kStateTable[] = {
    {TStatementFunction::sfPrepare, "SQLPrepareW", ".......CCCC"},
    {TStatementFunction::sfExecDirect, "SQLExecDirectW", ".......CCCC"},
    {TStatementFunction::sfCatalog, "catalog functions", ".......CCCC"},
    {TStatementFunction::sfExecute, "SQLExecute", "S..S..SCSCC"},
    {TStatementFunction::sfParamData, "SQLParamData", "SSS.SS.S.SS"},
    {TStatementFunction::sfPutData, "SQLPutData", "SSS.SSSS.SS"},
    {TStatementFunction::sfNumResultCols, "SQLNumResultCols", "S..S..S.S.."},
    {TStatementFunction::sfDescribeParam, "SQLDescribeParam", "S..S..S.S.."},
    {TStatementFunction::sfDescribeCol, "SQLDescribeColW", "S..S..S.S.."},
    {TStatementFunction::sfColAttribute, "SQLColAttributeW", "S..S..S.S.."},
    {TStatementFunction::sfSetPos, "SQLSetPos", "SCCSCCS.SCC"},
    {TStatementFunction::sfFetch, "SQLFetch", "CCCSCCS.S.."},
    {TStatementFunction::sfFetchScroll, "SQLFetchScroll", "CCCSCCS.S.."},
    {TStatementFunction::sfGetData, "SQLGetData", "SCCSCC..SCC"},
    {TStatementFunction::sfRowCount, "SQLRowCount", "SSSSS.S.SS."},
    {TStatementFunction::sfNumParams, "SQLNumParams", "S.........."},
    {TStatementFunction::sfCloseCursor, "SQLCloseCursor", "CCCCCCC...."},
    {TStatementFunction::sfSetCursorAttr, "SQLSetStmtAttrW cursor attributes", "..TTTCCCCCC"},
    {TStatementFunction::sfGetRowNumber, "SQLGetStmtAttrW SQL_ATTR_ROW_NUMBER", "CCCCCCC.CCC"},
    {TStatementFunction::sfMoreResults, "SQLMoreResults", "NNNNN......"},
};

// Folds a check result into one letter of the table. Allowed is looked at first, then NoData, so
// Refusal counts only when neither is set. The '?' for any other SQLSTATE occurs in no row, so an
// unforeseen refusal fails the comparison instead of passing as a known one.
char Expected(const TStateCheck& c) {
  if (c.Allowed) return '.';
  if (c.NoData) return 'N';
  switch (c.Refusal) {
    case TSQLState::ssHY010: return 'S';
    case TSQLState::ss24000: return 'C';
    case TSQLState::ssHY011: return 'T';
    default: return '?';
  }
}

// Works on the rule function alone, without a handle or a server: 20 rows by 11 states. A failure
// here points at the rules; a failure only in the test of the exported functions points at how a
// function applies them.
TEST(StatementStates, EveryFunctionInEveryStateGivesTheTablesAnswer) {
  for (const TStateRow& row : kStateTable)
    for (int s = 0; s <= 10; ++s)
      EXPECT_EQ(Expected(CheckStatementState(row.F, static_cast<TStatementState>(s))),
                row.Answers[s])
          << row.Name << " in state " << s;
}

// Puts a new statement into a state: through the functions where they lead
// there, directly for the data-at-execution and positioned states.
class StateMachineTest : public StatementTest {
protected:
  // The caller owns the returned handle and frees it. States 3, 4, 6, 8, 9 and 10 are set by hand
  // after a prepare, so they carry no result, no open cursor and no waiting parameter; a test that
  // needs the real cursor behind 8 to 10 must start from state 7.
  SQLHANDLE InState(int s) {
    SQLHANDLE h = NewStmt();
    switch (s) {
      case 0: break;
      case 1: EXPECT_EQ(Prepare(h, U"SELECT v FROM t"), SQL_SUCCESS); break;
      case 2:
        EXPECT_EQ(Prepare(h, U"SELECT v FROM t"), SQL_SUCCESS);
        // Describing is what carries out the deferred prepare and moves the statement from state 1
        // to 2. The count is not wanted, so a null output pointer is passed.
        EXPECT_EQ(SQLNumResultCols(h, nullptr), SQL_SUCCESS);
        break;
      case 5: EXPECT_EQ(ExecDirect(h, U"INSERT INTO t VALUES (1)"), SQL_SUCCESS); break;
      case 7: EXPECT_EQ(ExecDirect(h, U"SELECT v FROM t"), SQL_SUCCESS); break;
      default:
        EXPECT_EQ(Prepare(h, U"SELECT v FROM t"), SQL_SUCCESS);
        // These states follow an execution, which has done any prepare.
        Stmt(h).PrepareDeferred = false;
        // Sets the number only; nothing that normally goes with the state is built up.
        Stmt(h).SetState(static_cast<TStatementState>(s));
        break;
    }
    // Checks the starting point, so that a wrong answer later cannot come from a statement that
    // never reached the state.
    EXPECT_EQ(S(h), s);
    return h;
  }
};

struct TExportedCall {
  TStatementFunction F;
  const char* Name;
  // A plain function pointer, which works because the lambdas in the table capture nothing. All
  // they need has to come through the arguments.
  SQLRETURN (*Call)(StatementTest&, SQLHANDLE);
};

// Tries 18 exported functions in 11 states each. A refusal must match in both return code and
// SQLSTATE; for a call that may run, the test only demands that none of the three state refusals
// appears.
TEST_F(StateMachineTest, ExportedFunctionsRefuseAsTheTableSays) {
  static const TExportedCall calls[] = {
      {TStatementFunction::sfPrepare, "SQLPrepareW",
       [](StatementTest& t, SQLHANDLE h) {
         auto text = AppChars(U"SELECT v FROM t", 2);
         (void)t;
         return SQLPrepareW(h, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS);
       }},
      {TStatementFunction::sfExecDirect, "SQLExecDirectW",
       [](StatementTest&, SQLHANDLE h) {
         auto text = AppChars(U"SELECT v FROM t", 2);
         return SQLExecDirectW(h, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS);
       }},
      {TStatementFunction::sfExecute, "SQLExecute", [](StatementTest&, SQLHANDLE h) { return SQLExecute(h); }},
      {TStatementFunction::sfNumResultCols, "SQLNumResultCols",
       [](StatementTest&, SQLHANDLE h) {
         // Left without a value, as are the outputs of the calls below: the loop judges the return
         // code and the SQLSTATE, not what was written.
         SQLSMALLINT n;
         return SQLNumResultCols(h, &n);
       }},
      {TStatementFunction::sfRowCount, "SQLRowCount",
       [](StatementTest&, SQLHANDLE h) {
         SQLLEN n;
         return SQLRowCount(h, &n);
       }},
      {TStatementFunction::sfNumParams, "SQLNumParams",
       [](StatementTest&, SQLHANDLE h) {
         SQLSMALLINT n;
         return SQLNumParams(h, &n);
       }},
      {TStatementFunction::sfCloseCursor, "SQLCloseCursor",
       [](StatementTest&, SQLHANDLE h) { return SQLCloseCursor(h); }},
      {TStatementFunction::sfMoreResults, "SQLMoreResults",
       [](StatementTest&, SQLHANDLE h) { return SQLMoreResults(h); }},
      {TStatementFunction::sfSetCursorAttr, "SQLSetStmtAttrW",
       [](StatementTest&, SQLHANDLE h) { return SQLSetStmtAttrW(h, kCursorType, Int(3), 0); }},
      {TStatementFunction::sfGetRowNumber, "SQLGetStmtAttrW",
       [](StatementTest&, SQLHANDLE h) {
         SQLULEN v;
         return SQLGetStmtAttrW(h, kRowNumber, &v, 0, nullptr);
       }},
      {TStatementFunction::sfFetch, "SQLFetch", [](StatementTest&, SQLHANDLE h) { return SQLFetch(h); }},
      {TStatementFunction::sfFetchScroll, "SQLFetchScroll",
       [](StatementTest&, SQLHANDLE h) { return SQLFetchScroll(h, 1 /* SQL_FETCH_NEXT */, 0); }},
      {TStatementFunction::sfGetData, "SQLGetData",
       [](StatementTest&, SQLHANDLE h) {
         char buf[16];
         SQLLEN ind;
         // With the cursor open, on a row: reading needs a current row.
         if (Stmt(h).State() == TStatementState::ssCursorOpen) {
           // A fetch is made in state 7 only. In the other states it would itself be refused or
           // change what SQLGetData is to be tested against.
           EXPECT_EQ(SQLFetch(h), SQL_SUCCESS);
         }
         return SQLGetData(h, 1, 1 /* SQL_C_CHAR */, buf, sizeof buf, &ind);
       }},
      {TStatementFunction::sfDescribeCol, "SQLDescribeColW",
       [](StatementTest&, SQLHANDLE h) {
         SQLSMALLINT type;
         return SQLDescribeColW(h, 1, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr);
       }},
      {TStatementFunction::sfColAttribute, "SQLColAttributeW",
       [](StatementTest&, SQLHANDLE h) {
         SQLLEN n;
         // SQL_DESC_COUNT describes the whole result, so the column number 0 plays no part, and
         // the answer goes to the numeric output.
         return SQLColAttributeW(h, 0, 1001 /* SQL_DESC_COUNT */, nullptr, 0, nullptr, &n);
       }},
      {TStatementFunction::sfDescribeParam, "SQLDescribeParam",
       [](StatementTest&, SQLHANDLE h) {
         SQLSMALLINT type, digits, nullable;
         SQLULEN size;
         return SQLDescribeParam(h, 1, &type, &size, &digits, &nullable);
       }},
      {TStatementFunction::sfParamData, "SQLParamData",
       [](StatementTest&, SQLHANDLE h) {
         SQLPOINTER token = nullptr;
         return SQLParamData(h, &token);
       }},
      {TStatementFunction::sfPutData, "SQLPutData",
       [](StatementTest&, SQLHANDLE h) {
         char data[4] = "abc";
         // The length 3 covers the letters without the terminating zero.
         return SQLPutData(h, data, 3);
       }},
  };
  for (const TExportedCall& call : calls) {
    // The expected answers are looked up by function and not by position, so the two tables may be
    // ordered differently. A call without a row stops the test at the ASSERT below.
    const TStateRow* row = nullptr;
    for (const TStateRow& r : kStateTable)
      if (r.F == call.F) row = &r;
    ASSERT_NE(row, nullptr);
    for (int s = 0; s <= 10; ++s) {
      // A new statement for each pair of function and state, since the call may move the statement
      // on and would spoil the next round.
      SQLHANDLE h = InState(s);
      SQLRETURN rc = call.Call(*this, h);
      // Taken before anything else is called on the handle, so that the record still belongs to
      // the call just made.
      std::string state = State(h);
      // Starts from the table's letter; the two conditions below replace it where the state was
      // reached without the row, parameter or column that the table takes for granted.
      char want = row->Answers[s];
      // With a cursor open but no row fetched yet, the row number is 24000
      // for want of a current row.
      if (call.F == TStatementFunction::sfGetRowNumber && s == 7) want = 'C';
      // A state 3 or 8 set here has no parameter or column named by
      // SQLParamData, and SQLPutData then refuses by the sequence of data
      // at execution (the real sequences are ParamsTest's and the live
      // positioned-operation tests').
      if (call.F == TStatementFunction::sfPutData && (s == 3 || s == 8)) want = 'S';
      SCOPED_TRACE(std::string(call.Name) + " in state " + std::to_string(s));
      switch (want) {
        case 'S':
          EXPECT_EQ(rc, SQL_ERROR);
          EXPECT_EQ(state, "HY010");
          break;
        case 'C':
          EXPECT_EQ(rc, SQL_ERROR);
          EXPECT_EQ(state, "24000");
          break;
        case 'T':
          EXPECT_EQ(rc, SQL_ERROR);
          EXPECT_EQ(state, "HY011");
          break;
        // SQL_NO_DATA is not an error, so there must be no diagnostic record either.
        case 'N':
          EXPECT_EQ(rc, SQL_NO_DATA);
          EXPECT_EQ(state, "");
          break;
        // The call was let through by the state rules but may still fail for its own reasons, for
        // example SQLDescribeParam for parameter 1 of a text without markers. That is why the
        // return code is not checked here.
        default:
          EXPECT_NE(state, "HY010");
          EXPECT_NE(state, "24000");
          EXPECT_NE(state, "HY011");
          break;
      }
      SQLFreeHandle(SQL_HANDLE_STMT, h);
    }
  }
}

// The functions that run in every state: what SQLCancel, SQLFreeStmt with
// SQL_CLOSE and SQLMoreResults answer and leave behind in each state. The
// positioned states (8 to 10) come with the open cursor they belong to.
TEST_F(StateMachineTest, CancelCloseAndMoreResultsInEveryState) {
  // The index is the state before the call, the value the state after it. A cancel takes state 3
  // back to 2 and state 8 back to 7, where the cursor stays open, while states 7 and 10 end in 1.
  const int afterCancel[11] = {0, 1, 2, 2, 4, 5, 5, 1, 7, 9, 1};
  // Closing leaves a statement in state 0 alone and brings every other state to 1, also those
  // without a cursor.
  const int afterClose[11] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  // States 0 to 6 stay as they are; from 7 on the open cursor is given up and the statement
  // returns to 1.
  const int afterMoreResults[11] = {0, 1, 2, 3, 4, 5, 6, 1, 1, 1, 1};
  // Differs from InState for 8 to 10: it executes a SELECT first and then sets the number, so that
  // cancel and close find a real cursor to deal with.
  auto inState = [this](int s) {
    if (s < 8) return InState(s);
    SQLHANDLE h = InState(7);
    Stmt(h).SetState(static_cast<TStatementState>(s));
    return h;
  };
  for (int s = 0; s <= 10; ++s) {
    SCOPED_TRACE("state " + std::to_string(s));
    SQLHANDLE h = inState(s);
    EXPECT_EQ(SQLCancel(h), SQL_SUCCESS);
    EXPECT_EQ(State(h), "");
    EXPECT_EQ(S(h), afterCancel[s]);
    SQLFreeHandle(SQL_HANDLE_STMT, h);

    // Each of the three functions starts from a new statement, because the one before has already
    // changed the state.
    h = inState(s);
    EXPECT_EQ(SQLFreeStmt(h, 0), SQL_SUCCESS);  // SQL_CLOSE
    EXPECT_EQ(State(h), "");
    EXPECT_EQ(S(h), afterClose[s]);
    SQLFreeHandle(SQL_HANDLE_STMT, h);

    h = inState(s);
    // State 6 stands for output parameter data still to be read, so the answer is
    // SQL_PARAM_DATA_AVAILABLE and the state stays 6. In the other ten states there is nothing
    // more, including those with no execution behind them.
    EXPECT_EQ(SQLMoreResults(h), s == 6 ? SQL_PARAM_DATA_AVAILABLE : SQL_NO_DATA);
    EXPECT_EQ(State(h), "");
    EXPECT_EQ(S(h), afterMoreResults[s]);
    SQLFreeHandle(SQL_HANDLE_STMT, h);
  }
}

// ---------------------------------------------------------------- prepare and execute

TEST_F(StatementTest, DeferredPrepareSendsOnePrepareForDescribeAndExecute) {
  // The blanks and the line break around the text are there on purpose: the log at the end must
  // show the trimmed text.
  ASSERT_EQ(Prepare(stmt, U"  SELECT v FROM t \n"), SQL_SUCCESS);
  EXPECT_EQ(S(stmt), 1);
  // The text has been taken, but the server has not been asked yet.
  EXPECT_EQ(Server().Prepares, 0);
  SQLSMALLINT cols = -1;
  ASSERT_EQ(SQLNumResultCols(stmt, &cols), SQL_SUCCESS);
  EXPECT_EQ(cols, 1);
  EXPECT_EQ(Server().Prepares, 1);
  ASSERT_EQ(SQLNumResultCols(stmt, &cols), SQL_SUCCESS);
  // The second describe is answered from the first one's result, without another trip to the
  // server.
  EXPECT_EQ(Server().Prepares, 1);
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS);
  EXPECT_EQ(Server().Prepares, 1);
  EXPECT_EQ(Server().Executions, 1);
  EXPECT_EQ(S(stmt), 7);
  // The number of rows of a SELECT is not known while the cursor is being read, hence -1.
  EXPECT_EQ(RowCount(stmt), -1);
  ASSERT_EQ(Server().Log.size(), 1u);
  EXPECT_EQ(Server().Log[0], "SELECT v FROM t");
}

// The provider prepares a text once, whichever call needs it first, and a
// prepared text runs again without a new prepare; a new text prepares anew.
// P: SQLPrepareW of a SELECT, U: of an UPDATE, N: SQLNumResultCols,
// E: SQLExecute, C: SQLCloseCursor.
TEST_F(StatementTest, DeferredPrepareHappensOncePerText) {
  // Each string is a script run on a new statement. In "PNECPNE" the first N prepares, E runs, C
  // closes, the second P sets the text anew, its N prepares again and E runs: 2 prepares, 2
  // executions. In "UN" the count stays 0, because describing an UPDATE does not need the server.
  struct Case {
    const char* Calls;
    int Prepares;
    int Executions;
  };
  const Case cases[] = {
      {"P", 0, 0},     {"PN", 1, 0},     {"PNE", 1, 1},      {"PNNE", 1, 1},
      {"PE", 1, 1},    {"PNECE", 1, 2},  {"PNECPNE", 2, 2},  {"UN", 0, 0},
      {"UNE", 1, 1},   {"UEE", 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Calls);
    SQLHANDLE h = NewStmt();
    // The server is shared by all the scripts, so the values before each one are kept and the
    // differences compared.
    const int prepares = Server().Prepares, executions = Server().Executions;
    for (const char* op = c.Calls; *op; ++op) {
      SQLSMALLINT cols = -1;
      switch (*op) {
        case 'P': ASSERT_EQ(Prepare(h, U"SELECT v FROM t"), SQL_SUCCESS); break;
        case 'U': ASSERT_EQ(Prepare(h, U"UPDATE t SET v = 1"), SQL_SUCCESS); break;
        case 'N': ASSERT_EQ(SQLNumResultCols(h, &cols), SQL_SUCCESS); break;
        case 'E': ASSERT_EQ(SQLExecute(h), SQL_SUCCESS); break;
        // A script must close the cursor before the next P or E after a SELECT, as both are
        // refused with 24000 while it is open.
        case 'C': ASSERT_EQ(SQLCloseCursor(h), SQL_SUCCESS); break;
      }
    }
    EXPECT_EQ(Server().Prepares - prepares, c.Prepares);
    EXPECT_EQ(Server().Executions - executions, c.Executions);
    SQLFreeHandle(SQL_HANDLE_STMT, h);
  }
}

// An UPDATE is known from its text to have no result columns, so the count 0 is given without a
// prepare. Since nothing has been executed, a row count is still out of sequence and answers
// HY010.
TEST_F(StatementTest, DescribingADataChangeDoesNotPrepare) {
  ASSERT_EQ(Prepare(stmt, U"UPDATE t SET v = 1"), SQL_SUCCESS);
  SQLSMALLINT cols = -1;
  ASSERT_EQ(SQLNumResultCols(stmt, &cols), SQL_SUCCESS);
  EXPECT_EQ(cols, 0);
  EXPECT_EQ(Server().Prepares, 0);
  SQLLEN n;
  EXPECT_EQ(SQLRowCount(stmt, &n), SQL_ERROR);
  EXPECT_EQ(State(stmt), "HY010");
}

TEST_F(StatementTest, ParameterMarkersOutsideLiteralsBecomeParameters) {
  SQLSMALLINT n = -1;
  EXPECT_EQ(SQLNumParams(stmt, &n), SQL_ERROR);
  EXPECT_EQ(State(stmt), "HY010");
  // Four question marks, two parameters: the one inside the quotes and the one after the comment
  // dashes do not count.
  ASSERT_EQ(Prepare(stmt, U"SELECT v FROM t WHERE a = ? AND b = '?' AND c = ? -- ?"), SQL_SUCCESS);
  ASSERT_EQ(SQLNumParams(stmt, &n), SQL_SUCCESS);
  EXPECT_EQ(n, 2);
  // The implementation parameter descriptor gets one record per marker already at the prepare,
  // before anything is bound.
  EXPECT_EQ(Stmt(stmt).IPD->GetCount(), 2);
  // Without bound parameters the execution is refused.
  EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
  EXPECT_EQ(State(stmt), "07002");
  // The missing bindings are noticed before anything is sent, so the server has not run the
  // statement.
  EXPECT_EQ(Server().Executions, 0);
}

// The scripted Affected value decides the outcome: a data change that touches 0 rows answers
// SQL_NO_DATA, one that touches 3 answers SQL_SUCCESS, and the count can be read in both cases.
TEST_F(StatementTest, RowCountsAndTheNoDataRule) {
  ASSERT_EQ(ExecDirect(stmt, U"INSERT INTO t VALUES (1)"), SQL_SUCCESS);
  EXPECT_EQ(RowCount(stmt), 1);
  Server().Affected = {0};
  EXPECT_EQ(ExecDirect(stmt, U"UPDATE t SET v = 2 WHERE v = 99"), SQL_NO_DATA);
  // Matching no row is an outcome and not a fault, so no record is left.
  EXPECT_EQ(State(stmt), "");
  EXPECT_EQ(RowCount(stmt), 0);
  Server().Affected = {3};
  EXPECT_EQ(ExecDirect(stmt, U"DELETE FROM t"), SQL_SUCCESS);
  EXPECT_EQ(RowCount(stmt), 3);
  // A statement that is no data change never answers SQL_NO_DATA.
  EXPECT_EQ(ExecDirect(stmt, U"CREATE TABLE x (a INT)"), SQL_SUCCESS);
  EXPECT_EQ(S(stmt), 5);
  // "ODBC Behavior=2" keeps ODBC 2 answers.
  test::SetODBCBehavior(dbc, 2);
  Server().Affected = {0};
  // The same text answered SQL_NO_DATA above; only the behaviour setting of the connection has
  // changed.
  EXPECT_EQ(ExecDirect(stmt, U"UPDATE t SET v = 2 WHERE v = 99"), SQL_SUCCESS);
  EXPECT_EQ(RowCount(stmt), 0);
}

// Builds its own handles because the fixture opens an ODBC 3 environment, and here the rule has to
// follow from the version the application declared, without any connection setting.
TEST(StatementOdbc2, UpdateMatchingNothingSucceedsForODBC2Applications) {
  SQLHANDLE env = test::NewStatementTestEnvironment(SQL_OV_ODBC2), dbc = nullptr, h = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h), SQL_SUCCESS);
  test::ServerOf(dbc).Affected = {0};
  auto text = AppChars(U"UPDATE t SET v = 2 WHERE v = 99", 2);
  EXPECT_EQ(SQLExecDirectW(h, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS), SQL_SUCCESS);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}

TEST_F(StatementTest, TextsPassTheConnectionsPreparation) {
  // Translation is switched on before the first text, as the bracketed name and the date escape
  // below are expected to be rewritten on the way to the server.
  test::SetTranslateSQL(dbc, true);
  ASSERT_EQ(ExecDirect(stmt, U" SELECT [my col] FROM t WHERE d = {d '2024-01-31'} AND a = ? "),
            SQL_ERROR);  // one marker without a bound parameter
  EXPECT_EQ(State(stmt), "07002");
  SQLSMALLINT n = 0;
  // The text itself was accepted and only the execution refused, so its one marker can still be
  // counted.
  ASSERT_EQ(SQLNumParams(stmt, &n), SQL_SUCCESS);
  EXPECT_EQ(n, 1);
  ASSERT_EQ(ExecDirect(stmt, U"SELECT [my col] FROM t WHERE d = {d '2024-01-31'}"), SQL_SUCCESS);
  // One entry only: the refused execution before it never reached the server.
  ASSERT_EQ(Server().Log.size(), 1u);
  const std::string& sent = Server().Log[0];
  // No brace may be left, since the date escape is ODBC syntax and not the server's; the bracketed
  // name must have become a backquoted one.
  EXPECT_EQ(sent.find('{'), std::string::npos) << sent;
  EXPECT_NE(sent.find("`my col`"), std::string::npos) << sent;
  // Without this close the prepare below would be refused with 24000.
  ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
  ASSERT_EQ(Prepare(stmt, U"{call p(?, 'x', ?)}"), SQL_SUCCESS);
  auto& s = Stmt(stmt);
  EXPECT_TRUE(s.IsCallEscape);
  EXPECT_EQ(s.CallProcName, "p");
  // Arguments and parameters are counted apart: the call has three arguments, but the literal 'x'
  // is no marker, so there are two parameters. The literal keeps its quotes in CallArgs.
  ASSERT_EQ(s.CallArgs.size(), 3u);
  EXPECT_EQ(s.CallArgs[1], "'x'");
  EXPECT_EQ(s.GetParamCount(), 2);
  // A text the preparation cannot take is 42000 and leaves state 0.
  EXPECT_EQ(Prepare(stmt, U"SELECT {fn BOOM(1)} FROM t"), SQL_ERROR);
  EXPECT_EQ(State(stmt), "42000");
  // The earlier call statement is gone too: after a failed prepare there is no text left to
  // execute.
  EXPECT_EQ(S(stmt), 0);
}

// An execution without a result ends in state 5, from which SQLExecute may follow directly, with
// no close between.
TEST_F(StatementTest, PreparedStatementRunsAgain) {
  ASSERT_EQ(Prepare(stmt, U"INSERT INTO t VALUES (1)"), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS);
  EXPECT_EQ(S(stmt), 5);
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS);
  EXPECT_EQ(S(stmt), 5);
  EXPECT_EQ(Server().Executions, 2);
  // A data change is prepared once before its first execution.
  EXPECT_EQ(Server().Prepares, 1);
}

// Whether rows come back cannot be told from such a text, so the statement is simply run and its
// answer decides: SHOW TABLES ends with an open cursor in state 7, SET without one in state 5. The
// execution count proves that it is not run once to look and again to read.
TEST_F(StatementTest, StatementOfUnknownKindRunsOnceAndShowsItsRows) {
  ASSERT_EQ(ExecDirect(stmt, U"SHOW TABLES"), SQL_SUCCESS);
  EXPECT_EQ(S(stmt), 7);
  EXPECT_EQ(Server().Executions, 1);
  SQLSMALLINT cols = 0;
  ASSERT_EQ(SQLNumResultCols(stmt, &cols), SQL_SUCCESS);
  EXPECT_EQ(cols, 1);
  ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
  ASSERT_EQ(ExecDirect(stmt, U"SET @a = 1"), SQL_SUCCESS);
  EXPECT_EQ(S(stmt), 5);
  // The count covers both statements, one execution each.
  EXPECT_EQ(Server().Executions, 2);
}

TEST_F(StatementTest, ServerErrorsAndImplicitTransactions) {
  test::SetManualCommit(dbc, true);
  EXPECT_EQ(ExecDirect(stmt, U"UPDATE FAIL SET v = 1"), SQL_ERROR);
  EXPECT_EQ(State(stmt), "HY000");
  // The statement counts as executed although it failed, so a new text can follow without closing
  // anything.
  EXPECT_EQ(S(stmt), 5);
  // The execution started the transaction and rolls back only that one.
  ASSERT_EQ(test::TransactionLog(dbc).size(), 2u);
  EXPECT_EQ(test::TransactionLog(dbc)[0], "start");
  EXPECT_EQ(test::TransactionLog(dbc)[1], "rollback");
  // A read-only connection ends its read-only transaction also after a failure.
  test::TransactionLog(dbc).clear();
  // Manual commit is switched off again, so what follows shows the read-only handling alone.
  test::SetManualCommit(dbc, false);
  test::SetReadOnly(dbc, true);
  EXPECT_EQ(ExecDirect(stmt, U"UPDATE FAIL SET v = 1"), SQL_ERROR);
  EXPECT_EQ(ExecDirect(stmt, U"DELETE FROM t"), SQL_SUCCESS);
  // Two entries for each of the two executions; the closing ones, at 1 and 3, must be there for
  // the failed as well as for the successful one.
  ASSERT_EQ(test::TransactionLog(dbc).size(), 4u);
  EXPECT_EQ(test::TransactionLog(dbc)[1], "end read-only");
  EXPECT_EQ(test::TransactionLog(dbc)[3], "end read-only");
  // A null text.
  EXPECT_EQ(SQLExecDirectW(stmt, nullptr, SQL_NTS), SQL_ERROR);
  EXPECT_EQ(State(stmt), "HY009");
}

TEST_F(StatementTest, OpenCursorRefusesNewTextUntilClosed) {
  ASSERT_EQ(ExecDirect(stmt, U"SELECT v FROM t"), SQL_SUCCESS);
  EXPECT_EQ(ExecDirect(stmt, U"SELECT v FROM t"), SQL_ERROR);
  EXPECT_EQ(State(stmt), "24000");
  // A prepare is refused like an execution, because a new text would take the result away from
  // under the open cursor.
  EXPECT_EQ(Prepare(stmt, U"SELECT v FROM t"), SQL_ERROR);
  ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
  // Back in state 1 the text is still there and may be executed again.
  EXPECT_EQ(S(stmt), 1);
  EXPECT_EQ(SQLCloseCursor(stmt), SQL_ERROR);
  // SQLCloseCursor insists on an open cursor, unlike SQLFreeStmt below, which does the same work
  // but accepts that there is none.
  EXPECT_EQ(State(stmt), "24000");
  // Closed by SQLFreeStmt in any state, without 24000.
  EXPECT_EQ(SQLFreeStmt(stmt, 0), SQL_SUCCESS);
  EXPECT_EQ(S(stmt), 1);
  ASSERT_EQ(ExecDirect(stmt, U"SELECT v FROM t"), SQL_SUCCESS);
}

TEST_F(StatementTest, MoreResults) {
  EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA);
  ASSERT_EQ(ExecDirect(stmt, U"INSERT INTO t VALUES (1)"), SQL_SUCCESS);
  EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA);
  EXPECT_EQ(State(stmt), "");
  ASSERT_EQ(ExecDirect(stmt, U"SELECT v FROM t"), SQL_SUCCESS);
  EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA);
  // With no further result, SQLMoreResults also closes the cursor.
  EXPECT_EQ(S(stmt), 1);
  // Set by hand, since no statement here produces output parameter data.
  Stmt(stmt).SetState(TStatementState::ssOutputData);
  EXPECT_EQ(SQLMoreResults(stmt), SQL_PARAM_DATA_AVAILABLE);
}

TEST_F(StatementTest, FreeStmtOptions) {
  // The options are 0 to 3 (close, drop, unbind, reset parameters); 4 lies outside them.
  EXPECT_EQ(SQLFreeStmt(stmt, 4), SQL_ERROR);
  EXPECT_EQ(State(stmt), "HY092");
  auto& s = Stmt(stmt);
  // Columns and parameters are made directly in the descriptors, so that the next calls can show
  // which descriptor each option empties.
  s.ARD->SetCount(3);
  s.ARD->CreateBookmarkRecord();
  s.APD->SetCount(2);
  EXPECT_EQ(SQLFreeStmt(stmt, 2), SQL_SUCCESS);
  EXPECT_EQ(s.ARD->GetCount(), 0);
  EXPECT_EQ(s.ARD->BookmarkRecord(), nullptr);
  // Unbinding columns must leave the parameters alone; they go only with option 3.
  EXPECT_EQ(s.APD->GetCount(), 2);
  EXPECT_EQ(SQLFreeStmt(stmt, 3), SQL_SUCCESS);
  EXPECT_EQ(s.APD->GetCount(), 0);
  // The handle is fetched while the statement exists. Option 1 destroys the statement, and the
  // reference s must not be used after it.
  SQLHANDLE ird = s.IRD->Handle();
  EXPECT_EQ(SQLFreeStmt(stmt, 1), SQL_SUCCESS);
  // The old handle value is recognised as no longer valid instead of being followed.
  EXPECT_EQ(SQLFreeStmt(stmt, 0), SQL_INVALID_HANDLE);
  // The implicit descriptors went with their statement.
  EXPECT_FALSE(IsValidHandle(ird, THandleType::htDescriptor, false));
}

// The descriptor belongs to its statement and lives as long as it does; freeing it alone would
// leave the statement without its row bindings. The refusal is recorded on the descriptor, the
// handle the call was made on.
TEST_F(StatementTest, ImplicitDescriptorsCannotBeFreedAlone) {
  SQLHANDLE ard = nullptr;
  ASSERT_EQ(SQLGetStmtAttrW(stmt, kAppRowDesc, &ard, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, ard), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_DESC, ard), "HY017");
}

// ---------------------------------------------------------------- cancel

TEST_F(StatementTest, CancelOfDataAtExecutionAndOfAnOpenCursor) {
  ASSERT_EQ(Prepare(stmt, U"INSERT INTO t VALUES (1)"), SQL_SUCCESS);
  auto& s = Stmt(stmt);
  // The waiting state is put together by hand. The prepare is marked as done because a statement
  // that waits for data has already gone past it.
  s.PrepareDeferred = false;
  s.SetState(TStatementState::ssNeedData);
  s.DataAtExecIndex = 3;
  EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS);
  EXPECT_EQ(S(stmt), 2);
  // The index -1 means no parameter is waiting. Left at 3, a later execution would start with the
  // place of the abandoned one.
  EXPECT_EQ(s.DataAtExecIndex, -1);
  // After the cancel the statement is prepared and whole, so it runs without a new SQLPrepareW.
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS);
  ASSERT_EQ(ExecDirect(stmt, U"SELECT v FROM t"), SQL_SUCCESS);
  EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS);
  EXPECT_EQ(S(stmt), 1);
  // Idle: the command is asked to stop (nothing runs).
  int before = Server().BreakCalls;
  EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS);
  // With no call running the request is still passed on, which the counter shows.
  EXPECT_EQ(Server().BreakCalls, before + 1);
}

// Whether `done` comes true within `seconds` (checked every millisecond).
bool WaitFor(const std::function<bool()>& done, int seconds) {
  // The steady clock is used so that a change of the system time can neither shorten nor prolong
  // the wait.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Asked once more after the loop, so a condition that came true during the last sleep still
  // counts.
  return done();
}

// The word WAIT makes the test server hold the call until it is broken off, which gives the main
// thread something to cancel.
TEST_F(StatementTest, CancelFromAnotherThreadOnlySignalsTheRunningCall) {
  SQLRETURN rc = SQL_SUCCESS;
  std::thread runner([&] { rc = ExecDirect(stmt, U"UPDATE t SET v = 1 WAIT"); });
  // The cancel may come only once the call is really waiting; earlier it would meet an idle
  // statement and take the other path.
  ASSERT_TRUE(WaitFor([&] { return Server().Waiting.load(); }, 5));
  EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS);
  // The result in rc is written by the other thread and may be read only after this join.
  runner.join();
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_EQ(Server().BreakCalls, 1);
  // The cancelled call ends with the cancel's own state; the statement is
  // whole.
  EXPECT_EQ(State(stmt), "HY008");
  // The cancel must not leave the statement or the shared session unusable: a new query runs and
  // can be described.
  ASSERT_EQ(ExecDirect(stmt, U"SELECT v FROM t"), SQL_SUCCESS);
  SQLSMALLINT cols = 0;
  EXPECT_EQ(SQLNumResultCols(stmt, &cols), SQL_SUCCESS);
  EXPECT_EQ(cols, 1);
}

// The statements of a connection share its one session: a call on another
// statement waits for the running one (it would otherwise read that call's
// answer), as do the connection's own calls, while a cancel of the running
// call reaches it at once.
TEST_F(StatementTest, CancelFromAnotherThreadReachesACallThatOtherStatementsWaitFor) {
  // Three statements on one connection: stmt runs and blocks, other has to wait for it, idle is
  // only cancelled.
  SQLHANDLE other = NewStmt();
  SQLHANDLE idle = NewStmt();
  SQLRETURN rc = SQL_SUCCESS;
  std::thread runner([&] { rc = ExecDirect(stmt, U"UPDATE t SET v = 1 WAIT"); });
  ASSERT_TRUE(WaitFor([&] { return Server().Waiting.load(); }, 5));
  // A cancel of an idle statement changes that statement alone: it does not
  // wait for the running call.
  std::atomic<bool> idleDone{false};
  // Starts as an error, so that a success at the end must come from the call itself.
  SQLRETURN idleRc = SQL_ERROR;
  std::thread idleCancel([&] {
    idleRc = SQLCancel(idle);
    idleDone = true;
  });
  EXPECT_TRUE(WaitFor([&] { return idleDone.load(); }, 10));
  // Proves the order: the server is still held by the first call, so the cancel of the idle
  // statement came back without waiting for it.
  EXPECT_TRUE(Server().Waiting);
  std::atomic<bool> otherDone{false};
  SQLRETURN otherRc = SQL_ERROR;
  std::thread second([&] {
    otherRc = ExecDirect(other, U"SELECT v FROM t");
    otherDone = true;
  });
  // Gives the second thread time to reach the busy session; within it the query must not get
  // through.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(otherDone.load());
  // Ends the blocked call, which in turn lets the waiting query have the session. The joins below
  // could not return without it.
  EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS);
  runner.join();
  second.join();
  idleCancel.join();
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_EQ(State(stmt), "HY008");
  // The waiting query is only delayed: the cancel was meant for stmt and must not strike other.
  EXPECT_EQ(otherRc, SQL_SUCCESS);
  EXPECT_EQ(idleRc, SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, other), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, idle), SQL_SUCCESS);
}

// ---------------------------------------------------------------- attributes

std::string Msg(SQLHANDLE h) {
  // The buffers are sized in bytes and filled with zeros: the 1000 characters allowed below take
  // 2000 bytes at two bytes each, and without a record the text stays empty.
  std::vector<uint8_t> state(64, 0), text(4096, 0);
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLGetDiagRecW(SQL_HANDLE_STMT, h, 1, state.data(), &native, text.data(), 1000, &length);
  return test::AppText(text.data(), 2);
}

// The start value 0xDEAD shows up when the driver reports success without writing. SQLULEN is wide
// enough for a pointer, so descriptor handles can be read through it as well and cast back.
SQLULEN Get(SQLHANDLE h, SQLINTEGER attr) {
  SQLULEN v = 0xDEAD;
  EXPECT_EQ(SQLGetStmtAttrW(h, attr, &v, 0, nullptr), SQL_SUCCESS);
  return v;
}

TEST_F(StatementTest, CursorAttributes) {
  ASSERT_EQ(SQLSetStmtAttrW(stmt, kCursorType, Int(1), 0), SQL_SUCCESS);
  EXPECT_EQ(Get(stmt, kCursorType), 1u);
  // The statement keeps its own numbering: ODBC's type 1 is kind 2 inside, so the two must not be
  // compared directly.
  EXPECT_EQ(Stmt(stmt).CursorKind, 2);
  // Sensitive is something the keyset type already offers, so the type is kept.
  EXPECT_EQ(SQLSetStmtAttrW(stmt, kSensitivity, Int(2), 0), SQL_SUCCESS);
  EXPECT_EQ(Get(stmt, kCursorType), 1u);
  EXPECT_EQ(Get(stmt, kSensitivity), 2u);
  // Type, scrollability and sensitivity are linked: forward-only makes the cursor not scrollable,
  // and asking for scrollable afterwards lifts the type from 0 to the static 3.
  ASSERT_EQ(SQLSetStmtAttrW(stmt, kCursorType, Int(0), 0), SQL_SUCCESS);
  EXPECT_EQ(Get(stmt, kScrollable), 0u);
  ASSERT_EQ(SQLSetStmtAttrW(stmt, kScrollable, Int(1), 0), SQL_SUCCESS);
  EXPECT_EQ(Get(stmt, kCursorType), 3u);
  EXPECT_EQ(SQLSetStmtAttrW(stmt, kCursorType, Int(7), 0), SQL_ERROR);
  EXPECT_EQ(State(stmt), "HY024");
  // Read-only and values are kept; lock and row versions become values.
  EXPECT_EQ(Get(stmt, kConcurrency), 1u);
  // The request is replaced and not refused: 2 becomes 4, and the warning 01S02 tells the
  // application to read the value back.
  EXPECT_EQ(SQLSetStmtAttrW(stmt, kConcurrency, Int(2), 0), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(State(stmt), "01S02");
  EXPECT_EQ(Get(stmt, kConcurrency), 4u);
  EXPECT_EQ(SQLSetStmtAttrW(stmt, kConcurrency, Int(1), 0), SQL_SUCCESS);
  EXPECT_EQ(Get(stmt, kConcurrency), 1u);
  EXPECT_EQ(SQLSetStmtAttrW(stmt, kConcurrency, Int(3), 0), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(Get(stmt, kConcurrency), 4u);
  EXPECT_EQ(SQLSetStmtAttrW(stmt, kConcurrency, Int(4), 0), SQL_SUCCESS);
  EXPECT_EQ(Get(stmt, kConcurrency), 4u);
  // 5 lies outside the range 1 to 4, so there is nothing near it to substitute and the call fails.
  EXPECT_EQ(SQLSetStmtAttrW(stmt, kConcurrency, Int(5), 0), SQL_ERROR);
  // Deferred prepare leaves state 1, where cursor attributes still change.
  ASSERT_EQ(Prepare(stmt, U"SELECT v FROM t"), SQL_SUCCESS);
  EXPECT_EQ(SQLSetStmtAttrW(stmt, kCursorType, Int(0), 0), SQL_SUCCESS);
  // The describe carries out the prepare and leads to state 2, from which on the cursor attributes
  // are fixed.
  ASSERT_EQ(SQLNumResultCols(stmt, nullptr), SQL_SUCCESS);
  EXPECT_EQ(SQLSetStmtAttrW(stmt, kCursorType, Int(3), 0), SQL_ERROR);
  EXPECT_EQ(State(stmt), "HY011");
}

TEST_F(StatementTest, PlainAttributes) {
  SQLULEN untouched = 77;
  EXPECT_EQ(SQLGetStmtAttrW(stmt, kNoScan, &untouched, 0, nullptr), SQL_SUCCESS);
  // The read succeeds but writes nothing, so the caller's 77 survives; Get would have returned its
  // start value here.
  EXPECT_EQ(untouched, 77u);
  EXPECT_EQ(SQLSetStmtAttrW(stmt, kQueryTimeout, Int(30), 0), SQL_SUCCESS);
  EXPECT_EQ(Get(stmt, kQueryTimeout), 30u);
  EXPECT_EQ(SQLSetStmtAttrW(stmt, kAsyncEnable, Int(1), 0), SQL_ERROR);
  EXPECT_EQ(State(stmt), "HYC00");
  EXPECT_EQ(SQLSetStmtAttrW(stmt, kParamsetSize, Int(4), 0), SQL_SUCCESS);
  EXPECT_EQ(Get(stmt, kParamsetSize), 4u);
  // The parameter set size is the array size of the application parameter descriptor, so both ways
  // of reading must agree.
  EXPECT_EQ(Stmt(stmt).APD->GetArraySize(), 4u);
  EXPECT_EQ(SQLSetStmtAttrW(stmt, kRowArraySize, Int(10), 0), SQL_SUCCESS);
  EXPECT_EQ(Get(stmt, kRowArraySize), 10u);
  // The implementation row descriptor is the driver's own; it can be read through the statement
  // but not replaced.
  EXPECT_EQ(SQLSetStmtAttrW(stmt, kImpRowDesc, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(State(stmt), "HY017");
  SQLULEN v;
  EXPECT_EQ(SQLGetStmtAttrW(stmt, kRowNumber, &v, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(State(stmt), "24000");
  // MAX_ROWS with a cursor open still changes, with 01S02.
  ASSERT_EQ(ExecDirect(stmt, U"SELECT v FROM t"), SQL_SUCCESS);
  EXPECT_EQ(SQLSetStmtAttrW(stmt, kMaxRows, Int(5), 0), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(State(stmt), "01S02");
  // The new limit is stored in spite of the warning.
  EXPECT_EQ(Get(stmt, kMaxRows), 5u);
}

TEST_F(StatementTest, MaxRowsLimitsTheRowsRead) {
  // One hundred rows against a limit of 10, so that a limit that is not applied cannot go
  // unnoticed.
  Server().Table.assign(100, 7);
  ASSERT_EQ(SQLSetStmtAttrW(stmt, kMaxRows, Int(10), 0), SQL_SUCCESS);
  // A static cursor reads its rows when it opens, which makes the row count known without a fetch.
  ASSERT_EQ(SQLSetStmtAttrW(stmt, kCursorType, Int(3), 0), SQL_SUCCESS);  // static: read all
  ASSERT_EQ(ExecDirect(stmt, U"SELECT v FROM t"), SQL_SUCCESS) << Msg(stmt);
  EXPECT_EQ(Stmt(stmt).GetCursorRowCount(), 10);
}

TEST_F(StatementTest, ApplicationDescriptorsAsAttributes) {
  SQLHANDLE other = NewStmt();
  SQLHANDLE otherArd = nullptr, ownArd = nullptr, desc = nullptr;
  ASSERT_EQ(SQLGetStmtAttrW(other, kAppRowDesc, &otherArd, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLGetStmtAttrW(stmt, kAppRowDesc, &ownArd, 0, nullptr), SQL_SUCCESS);
  EXPECT_NE(otherArd, ownArd);
  // The implicit descriptor of another statement cannot be shared, as it goes away with that
  // statement.
  EXPECT_EQ(SQLSetStmtAttrW(stmt, kAppRowDesc, otherArd, 0), SQL_ERROR);
  EXPECT_EQ(State(stmt), "HY017");
  // A value that is no handle must be recognised as such and refused, not followed as a pointer.
  EXPECT_EQ(SQLSetStmtAttrW(stmt, kAppRowDesc, Int(12345), 0), SQL_ERROR);
  EXPECT_EQ(State(stmt), "HY024");
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrW(stmt, kAppRowDesc, desc, 0), SQL_SUCCESS);
  EXPECT_EQ(reinterpret_cast<SQLHANDLE>(Get(stmt, kAppRowDesc)), desc);
  // Null does not clear the attribute but puts the statement's own implicit descriptor back.
  ASSERT_EQ(SQLSetStmtAttrW(stmt, kAppRowDesc, nullptr, 0), SQL_SUCCESS);
  EXPECT_EQ(reinterpret_cast<SQLHANDLE>(Get(stmt, kAppRowDesc)), ownArd);
  // Freeing an explicit descriptor in use gives the statement its own back.
  ASSERT_EQ(SQLSetStmtAttrW(stmt, kAppRowDesc, desc, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
  // The statement must not keep pointing at the freed descriptor; it falls back without the
  // application setting anything.
  EXPECT_EQ(reinterpret_cast<SQLHANDLE>(Get(stmt, kAppRowDesc)), ownArd);
  // A descriptor of another connection.
  SQLHANDLE dbc2 = nullptr, desc2 = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc2), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc2, &desc2), SQL_SUCCESS);
  // The handle is valid in itself, yet a descriptor may serve only statements of its own
  // connection.
  EXPECT_EQ(SQLSetStmtAttrW(stmt, kAppRowDesc, desc2, 0), SQL_ERROR);
  EXPECT_EQ(State(stmt), "HY024");
}

TEST_F(StatementTest, KeysetCursorWithoutReadingByKeyOpensStatic) {
  ASSERT_EQ(SQLSetStmtAttrW(stmt, kCursorType, Int(1), 0), SQL_SUCCESS);
  // The type is settled at the execution: set to 1 it is accepted without a warning, and only
  // here, when the cursor cannot be read by key, does it become 3, with 01S02.
  EXPECT_EQ(ExecDirect(stmt, U"SELECT v FROM t"), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(State(stmt), "01S02");
  EXPECT_EQ(S(stmt), 7);
  EXPECT_EQ(Get(stmt, kCursorType), 3u);
  EXPECT_EQ(Stmt(stmt).GetCursorRowCount(), 3);
}

TEST_F(StatementTest, Bookmarks) {
  auto& s = Stmt(stmt);
  uint8_t buf[8];
  int64_t ind = 5, len = 0, value = 0;
  // Type -27 is a 64-bit integer of fixed size, so the buffer length 0 does not matter. The
  // indicator changes from 5 to 0 and the length becomes 8.
  ASSERT_TRUE(s.StoreBookmark(42, -27, buf, 0, &ind, &len));
  EXPECT_EQ(ind, 0);
  EXPECT_EQ(len, 8);
  ASSERT_TRUE(s.ReadBookmarkArgument(-27, buf, nullptr, nullptr, value));
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(s.StoreBookmark(7, -2, buf, 8, nullptr, nullptr));
  // As binary, type -2, the bookmark takes 8 bytes and the buffer length counts: 8 is enough, 7 is
  // HY090.
  EXPECT_FALSE(s.StoreBookmark(7, -2, buf, 7, nullptr, nullptr));
  EXPECT_EQ(s.ErrorLevel(), static_cast<uint8_t>(TSQLState::ssHY090));
  // Cleared so that the next check sees the error of its own call and not the one before.
  s.ClearErrors();
  // Type 4 is a 32-bit integer, which cannot hold a bookmark, hence 07006 whatever the buffer
  // length.
  EXPECT_FALSE(s.StoreBookmark(7, 4, buf, 8, nullptr, nullptr));
  EXPECT_EQ(s.ErrorLevel(), static_cast<uint8_t>(TSQLState::ss07006));
  int64_t nullInd = -1;
  // A value other than 0, so that the 0 below is seen to be written by the call.
  value = 9;
  // A null indicator is looked at before the type: type 4 is otherwise no bookmark type, but a
  // null bookmark reads as 0.
  ASSERT_TRUE(s.ReadBookmarkArgument(4, buf, nullptr, &nullInd, value));
  EXPECT_EQ(value, 0);
  int64_t shortLen = 4;
  // A binary bookmark of 4 bytes is incomplete and is refused.
  EXPECT_FALSE(s.ReadBookmarkArgument(-2, buf, &shortLen, nullptr, value));
  // Bookmarks on make the IRD's bookmark column; off frees it.
  ASSERT_EQ(SQLSetStmtAttrW(stmt, 12, Int(1), 0), SQL_SUCCESS);
  EXPECT_NE(s.IRD->BookmarkRecord(), nullptr);
  ASSERT_EQ(SQLSetStmtAttrW(stmt, 12, Int(0), 0), SQL_SUCCESS);
  EXPECT_EQ(s.IRD->BookmarkRecord(), nullptr);
  // The attribute takes 0, 1 and 2; 3 is outside that range.
  EXPECT_EQ(SQLSetStmtAttrW(stmt, 12, Int(3), 0), SQL_ERROR);
}

TEST_F(StatementTest, NullValuesAndBoundColumns) {
  ASSERT_EQ(ExecDirect(stmt, U"SELECT v FROM t"), SQL_SUCCESS);
  auto& s = Stmt(stmt);
  s.ARD->SetCount(1);
  auto& rec = dynamic_cast<TAppDesc&>(*s.ARD->GetRecord(1));
  // The type goes in before the data pointer, since under ODBC a change of type after binding
  // unbinds the record.
  rec.SetConciseType(4);
  int32_t values[3] = {0, 0, 0};
  int64_t lengths[3] = {0, 0, 0};
  ASSERT_TRUE(rec.SetDataPtr(values));
  // One array serves as length and indicator, as with a column bound through SQLBindCol.
  rec.OctetLengthPtr = lengths;
  rec.IndicatorPtr = lengths;
  // Rows count from 0 here: row 2 is the third element, and its indicator becomes -1, the mark for
  // null.
  s.SetNullValue(rec, 2);
  EXPECT_EQ(lengths[2], -1);
  // The current row is the offset into the bound arrays. With 1 the field gets &values[1], 4 bytes
  // in, and &lengths[1], 8 bytes in, so the linking has to be repeated when the row changes.
  s.CurrentRow = 1;
  s.LinkBoundColumns();
  auto* ird = static_cast<TIRDesc*>(s.IRD->GetRecord(1));
  ASSERT_NE(ird->FieldDesc, nullptr);
  EXPECT_EQ(ird->GetConciseType(), 4);
  EXPECT_TRUE(ird->IsSigned());
  auto* field = dynamic_cast<TNXFieldDesc*>(ird->FieldDesc);
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->BoundData, reinterpret_cast<void*>(&values[1]));
  EXPECT_EQ(field->BoundIndicator, reinterpret_cast<void*>(&lengths[1]));
  // Unbinding clears the targets.
  rec.SetConciseType(8);
  // The field must lose its old target here, or it would go on writing into values[1] for a column
  // that is no longer bound that way.
  s.LinkBoundColumns();
  EXPECT_EQ(field->BoundData, nullptr);
  // Row buffers live until the cursor closes.
  EXPECT_NE(s.LoadRowBuffer(2), nullptr);
  // GetRowBuffer only looks up and does not load: row 2 was loaded just before, row 1 was not.
  EXPECT_EQ(s.GetRowBuffer(1), nullptr);
  EXPECT_NE(s.GetRowBuffer(2), nullptr);
  ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
  // Pointers to row buffers must not be kept beyond the close of the cursor.
  EXPECT_EQ(s.GetRowBuffer(2), nullptr);
}

TEST_F(StatementTest, ResultFieldsMadeByTheDriver) {
  auto& s = Stmt(stmt);
  // The old result description has to go first, since the fields are appended and their order
  // gives the column numbers.
  s.ResetForCatalog();
  s.AddResultField("TABLE_NAME", dtAStr, 128);
  s.AddResultField("DATA_TYPE", dtInt16, 0);
  ASSERT_EQ(s.IRD->GetCount(), 2);
  auto* name = static_cast<TIRDesc*>(s.IRD->GetRecord(1));
  auto* type = static_cast<TIRDesc*>(s.IRD->GetRecord(2));
  EXPECT_EQ(name->FieldDesc->Name, "TABLE_NAME");
  EXPECT_EQ(name->GetLength(), 128);
  // The string type is reported as 12 (SQL_VARCHAR) with its 128 characters, the 16-bit integer as
  // 5 (SQL_SMALLINT) without a length.
  EXPECT_EQ(name->GetConciseType(), 12);
  EXPECT_EQ(type->GetConciseType(), 5);
  EXPECT_EQ(type->GetLength(), 0);
}

TEST_F(StatementTest, AllocationNeedsAConnectionWithAProvider) {
  SQLHANDLE h = nullptr;
  EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, nullptr), SQL_ERROR);
  // No statement exists that could carry the record, so it is left on the connection.
  EXPECT_EQ(FirstState(SQL_HANDLE_DBC, dbc), "HY009");
  // An environment is a valid handle but of the wrong kind for a statement's parent, so the call
  // answers SQL_INVALID_HANDLE.
  EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, env, &h), SQL_INVALID_HANDLE);
}

}  // namespace
}  // namespace ombrix
