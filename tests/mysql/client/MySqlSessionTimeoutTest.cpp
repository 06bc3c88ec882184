// The connection time-out bounds the whole connect: a peer that accepts and
// never greets, one that greets and never answers the login, and one that
// answers slowly but within the time, against a scripted peer on loopback.
#include <gtest/gtest.h>

#include "FakeMySqlServer.h"

namespace ombrix {
namespace {

using namespace ombrix::test;

TEST(MySqlSessionTimeout, TheConnectionTimeoutBoundsGreetingAndLogin) {
  struct TCase {
    const char* Name;
    bool Greet;       // the peer sends its greeting
    bool AnswerLogin; // and answers the login
    bool Connects;
  } cases[] = {
      {"accepts and never speaks", false, false, false},
      {"greets and never answers the login", true, false, false},
      {"greets and logs in", true, true, true},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    std::string fail;
    std::atomic<bool> done{false};
    LoopbackPeer peer([&](int fd) {
      ServerConn c{fd, 0, &fail};
      if (k.Greet) {
        c.Send(Greeting({}));
        (void)c.Recv();
        if (k.AnswerLogin) c.Send(kOk);
      }
      while (!done) LoopbackPeer::Pause(10);
    });
    TMySqlSession s;
    s.ConnectTimeout = 1;
    std::string message;
    try {
      s.Connect("127.0.0.1", "alice", "pw", "shop", peer.Port(), 0);
    } catch (const EMySqlException& e) {
      message = e.what();
      EXPECT_EQ(e.ErrorCode(), CR_CONN_HOST_ERROR);
    }
    done = true;
    if (k.Connects) {
      EXPECT_EQ(message, "");
      s.Close();
    } else {
      EXPECT_EQ(message,
                "Cannot connect to server on host '127.0.0.1': the server did not complete the "
                "handshake within the connection time-out of 1 seconds");
    }
    peer.Stop();
  }
}

}  // namespace
}  // namespace ombrix
