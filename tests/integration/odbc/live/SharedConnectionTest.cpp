// Many threads on the statements of one connection, in process against the
// harness's MariaDB: static and keyset cursors (prepared on the server, so
// that freeing them sends a close), streamed forward-only results closed part
// way, INSERT arrays, and SQLCancel from a thread of its own at random
// moments. Every call must end as a call of that kind may (a cancel answers
// HY008), the sets reported done must be in the table and the sets reported
// unused must not, and the connection must still answer afterwards. Run
// under ThreadSanitizer too (scripts/test.sh): the statements' calls share
// the connection's one server session and must never use it at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "integration/TestPeers.h"
#include "odbc/api/ODBC_Common.h"
#include "odbc/api/ODBC_Exports.h"
#include "odbc/mysql/ODBC_MySQL.h"
#include "integration/odbc/live/LiveSupport.h"

namespace ombrix {
namespace {

constexpr SQLINTEGER kCursorType = 6, kParamStatus = 20, kParamsProcessed = 21, kParamsetSize = 22;
constexpr SQLULEN kStatic = 3, kKeyset = 1;
constexpr uint16_t kParamSuccess = 0, kParamUnused = 7;
constexpr SQLSMALLINT C_SLONG = -16, SQL_INTEGER_ = 4;
constexpr int kThreads = 16, kRounds = 10, kSets = 8;

using test::Int;
using test::U;

bool Succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

class SharedConnectionMix : public test::LiveOdbcTest {
protected:
  void SetUp() override {
    LiveOdbcTest::SetUp();
    if (!Ready()) return;
    Exec("DROP TABLE IF EXISTS shared_mix");
    Exec("CREATE TABLE shared_mix (id INT PRIMARY KEY, v VARCHAR(20)) ENGINE=InnoDB");
    Exec("INSERT INTO shared_mix SELECT seq, CONCAT('row ', seq) FROM seq_1_to_600");
  }
  void TearDown() override {
    if (Ready()) Exec("DROP TABLE IF EXISTS shared_mix");
    LiveOdbcTest::TearDown();
  }
};

// One worker's statement, which the cancelling thread may reach while the
// worker holds it (never after the worker freed it).
struct TSlot {
  std::mutex Lock;
  SQLHANDLE Stmt = nullptr;
  // Whether SQLCancel reached the statement.
  std::atomic<bool> Cancelled{false};
};

// The outcome of one call on a statement that may be cancelled meanwhile:
// empty when it is one such a call may have.
std::atomic<int> GCancelled{0};

// A statement that was cancelled ends with HY008, also when the server's
// word for a stopped statement (70100) was what came back. Read under the
// slot's lock, so that no cancel clears the records meanwhile.
std::string Unexpected(SQLRETURN rc, SQLHANDLE stmt, TSlot& slot, const char* what) {
  if (Succeeded(rc) || rc == SQL_NO_DATA) return {};
  std::lock_guard<std::mutex> guard(slot.Lock);
  const std::string state = test::FirstState(SQL_HANDLE_STMT, stmt);
  if (state == "HY008") ++GCancelled;
  if (state == "HY008" || state == "HY010" || state == "24000") return {};
  // A cancel that came after the call returned cleared its records (as any
  // call on the handle does).
  if (state.empty() && slot.Cancelled.load()) return {};
  return std::string(what) + ": " + std::to_string(rc) + " " + test::DiagRecords(SQL_HANDLE_STMT, stmt);
}

TEST_F(SharedConnectionMix, SixteenThreadsCursorsArraysAndCancels) {
  if (!Ready()) return;
  TSlot slots[kThreads];
  std::atomic<bool> done{false};
  std::mutex failuresLock;
  std::vector<std::string> failures;
  std::mutex setsLock;
  std::set<int> reportedDone, reportedUnused;
  auto fail = [&](std::string text) {
    if (text.empty()) return;
    std::lock_guard<std::mutex> guard(failuresLock);
    failures.push_back(std::move(text));
  };

  std::thread canceller([&] {
    std::mt19937 random(7);
    while (!done.load()) {
      TSlot& slot = slots[random() % kThreads];
      {
        std::lock_guard<std::mutex> guard(slot.Lock);
        if (slot.Stmt) {
          slot.Cancelled = true;
          SQLCancel(slot.Stmt);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2 + random() % 6));
    }
  });

  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(100 + t));
      for (int round = 0; round < kRounds; ++round) {
        SQLHANDLE stmt = nullptr;
        if (SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &stmt) != SQL_SUCCESS) {
          fail("SQLAllocHandle failed");
          return;
        }
        {
          std::lock_guard<std::mutex> guard(slots[t].Lock);
          slots[t].Stmt = stmt;
          slots[t].Cancelled = false;
        }
        const int kind = static_cast<int>((t + round) % 4);
        if (kind <= 1) {
          // A static or keyset cursor, read in part and freed with the
          // server's statement still open.
          SQLSetStmtAttrW(stmt, kCursorType, Int(static_cast<intptr_t>(kind == 0 ? kStatic : kKeyset)), 0);
          std::u16string sql = U("SELECT id, v FROM shared_mix WHERE id <= " + std::to_string(50 + random() % 100));
          SQLRETURN rc = SQLExecDirectW(stmt, sql.data(), SQL_NTS);
          fail(Unexpected(rc, stmt, slots[t], kind == 0 ? "static cursor" : "keyset cursor"));
          for (int i = 0; Succeeded(rc) && i < 5; ++i) {
            rc = SQLFetch(stmt);
            fail(Unexpected(rc, stmt, slots[t], "fetch of a scrollable cursor"));
          }
        } else if (kind == 2) {
          // A streamed result closed part way.
          std::u16string sql = U("SELECT a.id, a.v FROM shared_mix a, shared_mix b WHERE b.id <= 20");
          SQLRETURN rc = SQLExecDirectW(stmt, sql.data(), SQL_NTS);
          fail(Unexpected(rc, stmt, slots[t], "streamed SELECT"));
          for (int i = 0; Succeeded(rc) && i < 30; ++i) {
            rc = SQLFetch(stmt);
            fail(Unexpected(rc, stmt, slots[t], "fetch of a streamed result"));
          }
          rc = SQLFreeStmt(stmt, 0 /* SQL_CLOSE */);
          fail(Unexpected(rc, stmt, slots[t], "closing a streamed result"));
        } else {
          // An INSERT array of ids of this thread and round.
          SQLINTEGER ids[kSets];
          SQLLEN lengths[kSets];
          SQLUSMALLINT statuses[kSets];
          SQLULEN processed = 0;
          for (int k = 0; k < kSets; ++k) {
            ids[k] = 10000 + t * 1000 + round * 20 + k;
            lengths[k] = 4;
            statuses[k] = 99;
          }
          SQLSetStmtAttrW(stmt, kParamsetSize, Int(kSets), 0);
          SQLSetStmtAttrW(stmt, kParamStatus, statuses, 0);
          SQLSetStmtAttrW(stmt, kParamsProcessed, &processed, 0);
          SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, C_SLONG, SQL_INTEGER_, 0, 0, ids, 4, lengths);
          std::u16string sql = U("INSERT INTO shared_mix (id, v) VALUES (?, 'array')");
          const SQLRETURN rc = SQLExecDirectW(stmt, sql.data(), SQL_NTS);
          fail(Unexpected(rc, stmt, slots[t], "INSERT array"));
          std::lock_guard<std::mutex> guard(setsLock);
          for (int k = 0; k < kSets; ++k) {
            if (statuses[k] == kParamSuccess) reportedDone.insert(ids[k]);
            if (statuses[k] == kParamUnused || statuses[k] == 99) reportedUnused.insert(ids[k]);
          }
        }
        {
          std::lock_guard<std::mutex> guard(slots[t].Lock);
          slots[t].Stmt = nullptr;
        }
        if (SQLFreeHandle(SQL_HANDLE_STMT, stmt) != SQL_SUCCESS) fail("SQLFreeHandle failed");
      }
    });
  for (std::thread& w : workers) w.join();
  done = true;
  canceller.join();

  for (const std::string& f : failures) ADD_FAILURE() << f;
  std::printf("calls cancelled: %d, sets reported done: %zu, unused: %zu\n", GCancelled.load(), reportedDone.size(),
              reportedUnused.size());
  // The connection still answers, and the table holds what the arrays said.
  EXPECT_EQ(ServerValue("SELECT 1"), "1");
  std::set<int> stored;
  {
    SQLHANDLE stmt = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &stmt), SQL_SUCCESS);
    std::u16string sql = U("SELECT id FROM shared_mix WHERE id >= 10000");
    ASSERT_EQ(SQLExecDirectW(stmt, sql.data(), SQL_NTS), SQL_SUCCESS) << test::DiagRecords(SQL_HANDLE_STMT, stmt);
    SQLINTEGER id = 0;
    SQLLEN ind = 0;
    SQLBindCol(stmt, 1, C_SLONG, &id, 4, &ind);
    while (Succeeded(SQLFetch(stmt))) stored.insert(id);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  }
  for (int id : reportedDone) EXPECT_TRUE(stored.count(id)) << "set of id " << id << " reported done, not stored";
  for (int id : reportedUnused) EXPECT_FALSE(stored.count(id)) << "set of id " << id << " reported unused, stored";
}

}  // namespace
}  // namespace ombrix
