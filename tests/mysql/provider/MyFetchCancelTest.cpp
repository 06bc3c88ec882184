// A fetch broken off from another thread, as SQLCancel does: the statement is
// stopped on the server (KILL QUERY), and the thread that fetches sees the
// request at its next row and fails with the cancel (never a seeming end of
// the rows). Run under ThreadSanitizer by the test command (TSAN_SUITES).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "mysql/client/FakeMySqlServer.h"
#include "mysql/provider/MyClasses.h"
#include "mysql/provider/MyClassesRecordSet.h"

namespace ombrix {
namespace {

using namespace ombrix::test;

TEST(MyFetchCancel, BreakFromAnotherThreadStopsTheFetch) {
  constexpr int kRows = 20000;
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < kRows; ++i) rows.push_back({std::to_string(i)});
  std::string fail;
  std::atomic<int> kills{0};
  // The statement's connection and the one that sends KILL QUERY.
  LoopbackPeer peer(
      [&](int fd) {
        ServeQueries(fd, &fail, [&](const std::string& sql) {
          if (sql == "SELECT n FROM t") return TextResult({{"n", 0x03, 11, 63, 0}}, rows);
          if (sql.rfind("KILL QUERY ", 0) == 0) ++kills;
          return SetUpAnswer(sql);
        });
      },
      false, 2, true);
  TMySQLConnection c;
  c.SetConnectionString("Server=127.0.0.1;Port=" + std::to_string(peer.Port()) + ";UID=alice;PWD=pw;Database=shop");
  c.Connect(AnsiString());
  auto base = c.CreateRecordSet();
  std::unique_ptr<TMySQLRecordSet> rs(static_cast<TMySQLRecordSet*>(base.release()));
  rs->SetConnection(&c);
  rs->SetSQL("SELECT n FROM t");
  rs->SetProp(prFetchAll, Variant(false));
  rs->SetProp(prFetchRows, Variant(50));
  rs->Open();

  std::atomic<int> read{0};
  // Relaxed on purpose: nothing but the record set's own state may order the
  // cancel before the fetches that follow it.
  std::atomic<bool> broken{false};
  std::thread canceller([&] {
    while (read.load(std::memory_order_relaxed) < 100) std::this_thread::yield();
    rs->BreakFetch();
    broken.store(true, std::memory_order_relaxed);
  });
  int count = 0;
  std::string error;
  try {
    for (rs->GetNextRecord(nullptr); !rs->GetEOF(); rs->GetNextRecord(nullptr)) {
      read.store(++count, std::memory_order_relaxed);
      if (count == 100) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!broken.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < until)
          std::this_thread::yield();
      }
    }
  } catch (const Exception& e) {
    error = e.what();
  }
  canceller.join();
  // The fetch ends with the cancel error, not as the end of the rows.
  EXPECT_EQ(error, SFetchCanceled);
  EXPECT_LT(count, 200) << "rows read after the cancel";
  EXPECT_NO_THROW(rs->Close());
  rs.reset();
  c.Disconnect();
  peer.Join();
  EXPECT_EQ(kills.load(), 1);
  EXPECT_EQ(fail, "");
}

}  // namespace
}  // namespace ombrix
