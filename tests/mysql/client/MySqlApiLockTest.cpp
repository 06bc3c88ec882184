// The direct facade serialises a query's write and a whole prepare per
// connection: a server that never answers a prepare stalls only its own
// connection, never another one.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "../../../fuzz/MySqlFuzzEntry.h"
#include "mysql/client/MySqlApiDirect.h"
#include "mysql/client/MySqlSession.h"

namespace ombrix {
namespace {

using fuzz::TScriptVio;

// A transport whose reads wait until the test opens the gate.
class TGatedVio : public TScriptVio {
public:
  using TScriptVio::TScriptVio;
  void Open() {
    std::lock_guard<std::mutex> l(M);
    Gate = true;
    C.notify_all();
  }
  int32_t ReadNoWait(TBytes& Buffer, int32_t Offset, int32_t Count) override {
    {
      std::unique_lock<std::mutex> l(M);
      Reading = true;
      C.notify_all();
      C.wait(l, [this] { return Gate; });
    }
    return TScriptVio::ReadNoWait(Buffer, Offset, Count);
  }
  void WaitUntilReading() {
    std::unique_lock<std::mutex> l(M);
    C.wait(l, [this] { return Reading; });
  }

private:
  std::mutex M;
  std::condition_variable C;
  bool Gate = false;
  bool Reading = false;
};

TBytes PrepareAnswer(uint8_t id) {
  // Statement id, no columns, no parameters.
  return {12, 0, 0, 1, 0x00, id, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

void Attach(TMySqlSession& s, std::unique_ptr<TScriptVio> vio) {
  vio->Connect();
  s.Net().SetVio(std::move(vio));
  s.ServerCapabilities = s.ClientFlags = CLIENT_PROTOCOL_41 | CLIENT_LONG_FLAG;
}

TEST(MySqlApiDirectLock, StalledPrepareDoesNotBlockAnotherConnection) {
  TMySQLAPIDirect& api = MyAPIDirect();
  TMySqlSession slow, fast;
  auto gated = std::make_unique<TGatedVio>(PrepareAnswer(1));
  TGatedVio* gate = gated.get();
  Attach(slow, std::move(gated));
  Attach(fast, std::make_unique<TScriptVio>(PrepareAnswer(2)));
  MYSQL_STMT s1 = api.mysql_stmt_init(&slow);
  MYSQL_STMT s2 = api.mysql_stmt_init(&fast);

  auto stalled = std::async(std::launch::async, [&] {
    return api.mysql_stmt_prepare(s1, reinterpret_cast<const uint8_t*>("DO 1"), 4);
  });
  gate->WaitUntilReading();  // the slow prepare now waits for its answer
  auto other = std::async(std::launch::async, [&] {
    return api.mysql_stmt_prepare(s2, reinterpret_cast<const uint8_t*>("DO 2"), 4);
  });
  bool finished = other.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  gate->Open();
  EXPECT_TRUE(finished) << "the second connection waited for the first one";
  EXPECT_EQ(other.get(), 0);
  EXPECT_EQ(stalled.get(), 0);
  api.mysql_stmt_close(s1);
  api.mysql_stmt_close(s2);
}

}  // namespace
}  // namespace ombrix
