// The connection time-out bounds the whole connect: a peer that accepts and
// never greets, one that greets and never answers the login, and one that
// answers slowly but within the time, against a scripted peer on loopback.
#include <gtest/gtest.h>

#include <sys/socket.h>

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
      // The limit reached, then the server and port tried.
      EXPECT_EQ(message,
                "Cannot connect to server on host '127.0.0.1': the server did not complete the "
                "handshake within the connection time-out of 1 seconds; tried 127.0.0.1 port " +
                    std::to_string(peer.Port()) + " (the database server)");
    }
    peer.Stop();
  }
}

// With a connection time-out of 0 nothing bounds the whole connect: a peer
// that stays silent is given up by the limit of each read, and the message
// says that limit (it said "within the connection time-out of 0 seconds").
TEST(MySqlSessionTimeout, WithoutAConnectionTimeoutTheReadLimitIsNamed) {
  std::atomic<bool> done{false};
  LoopbackPeer peer([&](int) {
    while (!done) LoopbackPeer::Pause(10);
  });
  TMySqlSession s;
  s.ConnectTimeout = 0;
  s.Net().SetReadIdleLimit(1000);
  std::string message;
  try {
    s.Connect("127.0.0.1", "alice", "pw", "shop", peer.Port(), 0);
  } catch (const EMySqlException& e) {
    message = e.what();
    EXPECT_EQ(e.ErrorCode(), CR_CONN_HOST_ERROR);
  }
  done = true;
  EXPECT_EQ(message,
            "Cannot connect to server on host '127.0.0.1': the server did not complete the handshake: it "
            "sent nothing for 1 seconds, the limit of each read (Connection Timeout=0 sets no limit for the "
            "whole connect); tried 127.0.0.1 port " +
                std::to_string(peer.Port()) + " (the database server)");
  peer.Stop();
}

// A peer that closes or resets the connection before the login ended: a
// connect that failed (2003, the stage it reached, what the socket said,
// the server and port tried), never a lost query (2013 "during query").
TEST(MySqlSessionTimeout, AConnectionLostDuringTheHandshakeIsAConnectFailure) {
  struct TCase {
    const char* Name;
    bool Greet;  // the peer sends its greeting and reads the login first
    bool Reset;  // it resets the connection instead of closing it
    const char* Stage;
  } cases[] = {
      {"closed before the greeting", false, false, "before the server's greeting"},
      {"reset before the greeting", false, true, "before the server's greeting"},
      {"closed after the login was sent", true, false, "during the login"},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    std::string fail;
    LoopbackPeer peer([&](int fd) {
      ServerConn c{fd, 0, &fail};
      if (k.Greet) {
        c.Send(Greeting({}));
        (void)c.Recv();
      }
      if (k.Reset) {
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      }
    });
    TMySqlSession s;
    s.ConnectTimeout = 10;
    std::string message;
    int32_t code = 0;
    try {
      s.Connect("127.0.0.1", "alice", "pw", "shop", peer.Port(), 0);
    } catch (const EMySqlException& e) {
      message = e.what();
      code = e.ErrorCode();
    }
    peer.Stop();
    EXPECT_EQ(code, CR_CONN_HOST_ERROR) << message;
    const std::string lead = std::string("Cannot connect to server on host '127.0.0.1': the connection was lost ") +
                             k.Stage + ": ";
    const std::string tail = "; tried 127.0.0.1 port " + std::to_string(peer.Port()) + " (the database server)";
    EXPECT_EQ(message.rfind(lead, 0), 0u) << message;
    ASSERT_GT(message.size(), lead.size() + tail.size()) << message;
    EXPECT_EQ(message.substr(message.size() - tail.size()), tail) << message;
    EXPECT_EQ(message.find("during query"), std::string::npos) << message;
    EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << message;
  }
}

TEST(MySqlSessionTimeout, AConnectDeadlineEndsTheConnectBeforeTheTimeOut) {
  std::atomic<bool> done{false};
  LoopbackPeer peer([&](int) {
    while (!done) LoopbackPeer::Pause(10);
  });
  TMySqlSession s;
  s.ConnectTimeout = 30;
  const int64_t start = TNXVio::MonotonicNowMs();
  s.ConnectDeadlineMs = start + 300;
  EXPECT_THROW(s.Connect("127.0.0.1", "alice", "pw", "shop", peer.Port(), 0), EMySqlException);
  // Not the 30 s of the time-out (a generous bound).
  EXPECT_LT(TNXVio::MonotonicNowMs() - start, 5000);
  done = true;
  peer.Stop();
}

// The cheap check of an idle session: what the peer does after the login,
// and what the check answers. A wait for answers together may have left the
// socket waking only for more bytes than an unasked error packet has.
TEST(MySqlSessionTimeout, ProbeAliveSeesAClosedOrSpeakingPeerAndPingsAnIdleOne) {
  enum class TPeer { Closes, SpeaksUnasked, AnswersPing, NeverAnswers };
  struct TCase {
    const char* Name;
    TPeer Peer;
    int64_t PingAfterIdleMs;
    bool Alive;
    int32_t Mark = 0;  // the bytes a wait for answers together last asked for
  } cases[] = {
      {"the peer closes the socket", TPeer::Closes, 60000, false},
      {"the peer sends an error packet unasked", TPeer::SpeaksUnasked, 60000, false},
      {"the peer sends an error packet unasked, the mark left high", TPeer::SpeaksUnasked, 60000, false, 4096},
      {"a quiet peer, recently used: no ping", TPeer::NeverAnswers, 60000, true},
      {"a quiet peer, recently used, the mark left high", TPeer::NeverAnswers, 60000, true, 4096},
      {"a quiet peer that answers the ping", TPeer::AnswersPing, 0, true},
      {"a quiet peer that answers the ping, the mark left high", TPeer::AnswersPing, 0, true, 4096},
      {"a quiet peer that never answers the ping", TPeer::NeverAnswers, 0, false},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    std::string fail;
    std::atomic<bool> done{false};
    std::atomic<bool> loggedIn{false};
    std::atomic<bool> acted{false};
    LoopbackPeer peer([&](int fd) {
      ServerConn c{fd, 0, &fail};
      c.Send(Greeting({}));
      (void)c.Recv();
      c.Send(kOk);
      loggedIn = true;
      if (k.Peer == TPeer::Closes) {
        ::shutdown(fd, SHUT_RDWR);
      } else if (k.Peer == TPeer::SpeaksUnasked) {
        c.Seq = 0;
        c.Send(B(std::string("\xFF\x87\x07", 3) + "#70100Connection was killed"));
      } else if (k.Peer == TPeer::AnswersPing) {
        bool ok = false;
        (void)c.Recv(&ok);
        if (ok) c.Send(kOk);
      }
      acted = true;
      while (!done) LoopbackPeer::Pause(10);
    });
    TMySqlSession s;
    s.ConnectTimeout = 5;
    s.Connect("127.0.0.1", "alice", "pw", "shop", peer.Port(), 0);
    while (!acted && k.Peer != TPeer::AnswersPing) LoopbackPeer::Pause(5);
    LoopbackPeer::Pause(50);
    if (k.Mark > 0) {
      EXPECT_EQ(s.Net().GetVio()->WaitForBytes(k.Mark, 0), 0);
    }
    EXPECT_EQ(s.ProbeAlive(k.PingAfterIdleMs, TNXVio::MonotonicNowMs() + 300), k.Alive);
    done = true;
    s.Abandon();
    peer.Stop();
  }
}

}  // namespace
}  // namespace ombrix
