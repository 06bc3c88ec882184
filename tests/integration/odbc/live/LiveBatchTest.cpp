// Batches of several statements against the harness's MariaDB, in process:
// each statement's result or error is a step of its own. SQLExecDirectW
// answers the first statement, every SQLMoreResults the next one, and the
// server's error for a later statement is the answer of the SQLMoreResults
// that reaches it (with the server's state and number), never dropped and
// never moved to an earlier step.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "integration/odbc/live/LiveSupport.h"
#include "odbc/api/ODBC_Exports.h"

namespace ombrix {
namespace {

using test::T;
using test::U;

class LiveBatchTest : public test::LiveOdbcTest {
protected:
  // One step: "rows:<values joined by ,>" for a result set (read to its
  // end), "count:<n>" for a statement without rows, "error:<state>:<native>"
  // for a failure, "end" for SQL_NO_DATA.
  std::string Step(SQLRETURN rc) {
    if (rc == SQL_NO_DATA) return "end";
    if (rc == SQL_ERROR) {
      char16_t st[8] = {}, msg[512] = {};
      SQLINTEGER native = 0;
      SQLSMALLINT len = 0;
      SQLGetDiagRecW(SQL_HANDLE_STMT, FStmt, 1, st, &native, msg, 500, &len);
      return "error:" + T(st) + ":" + std::to_string(native) + (T(st) == "HY000" ? T(msg) : "");
    }
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return "rc:" + std::to_string(rc);
    SQLSMALLINT cols = 0;
    SQLNumResultCols(FStmt, &cols);
    if (cols == 0) {
      SQLLEN count = -9;
      SQLRowCount(FStmt, &count);
      return "count:" + std::to_string(count);
    }
    std::string rows = "rows:";
    bool first = true;
    for (;;) {
      const SQLRETURN f = SQLFetch(FStmt);
      if (f == SQL_NO_DATA) break;
      if (f != SQL_SUCCESS) return rows + "|fetch " + Step(f);
      char value[64] = {};
      SQLLEN ind = 0;
      SQLGetData(FStmt, 1, 1 /* SQL_C_CHAR */, value, sizeof value, &ind);
      rows += (first ? "" : ",") + std::string(value);
      first = false;
    }
    return rows;
  }
  // The steps of a batch: its execution, then SQLMoreResults up to
  // SQL_NO_DATA (at most 8 times), joined by " ; ".
  std::string Steps(const std::string& sql) {
    std::string all = Step(ExecDirect(sql));
    for (int i = 0; i < 8; ++i) {
      const std::string step = Step(SQLMoreResults(FStmt));
      all += " ; " + step;
      if (step == "end") break;
    }
    SQLFreeStmt(FStmt, 0 /* SQL_CLOSE */);
    return all;
  }
};

TEST_F(LiveBatchTest, EachStatementsResultOrErrorIsAStepOfItsOwn) {
  const std::string t = "batch_" + std::to_string(getpid());
  Run("DROP TABLE IF EXISTS " + t);
  Run("CREATE TABLE " + t + " (id INT PRIMARY KEY)");
  struct Case {
    std::string Sql;
    const char* Steps;
  } cases[] = {
      {"SELECT 1; SELECT 2; SELECT 3; SELECT * FROM missing_table",
       "rows:1 ; rows:2 ; rows:3 ; error:42S02:1146 ; end"},
      {"DROP TEMPORARY TABLE IF EXISTS x; CREATE TEMPORARY TABLE x AS SELECT 1 FROM missing_table",
       "count:0 ; error:42S02:1146 ; end"},
      {"SELECT 1; SELECT * FROM missing_table; SELECT 3", "rows:1 ; error:42S02:1146 ; end"},
      {"DO 1; SELECT * FROM missing_table; SELECT 3", "count:0 ; error:42S02:1146 ; end"},
      {"INSERT INTO " + t + " VALUES (1), (2); INSERT INTO " + t + " VALUES (2); SELECT 5",
       "count:2 ; error:23000:1062 ; end"},
      {"UPDATE " + t + " SET id = id + 10; SELECT COUNT(*) FROM " + t + "; SELECT * FROM missing_table",
       "count:2 ; rows:2 ; error:42S02:1146 ; end"},
      // The first statement's error is the execution's.
      {"SELECT * FROM missing_table; SELECT 3", "error:42S02:1146 ; end"},
      // Nothing failed: every result in turn.
      {"SELECT 1; DO 2; SELECT 3", "rows:1 ; count:0 ; rows:3 ; end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(Steps(c.Sql), c.Steps);
  }
  // The failed statements ran nothing after them, and the session goes on.
  EXPECT_EQ(Value("SELECT GROUP_CONCAT(id ORDER BY id) FROM " + t), "11,12");
  Run("DROP TABLE " + t);
}

}  // namespace
}  // namespace ombrix
