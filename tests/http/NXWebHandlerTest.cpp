// The buffered web handler: line reading against scripted loopback peers over
// the TCP transport, and the buffer rules (one-receive reads, write
// coalescing, reference counting) over a handler that records its calls.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>

#include "http/HttpTestSupport.h"
#include "http/NXHttp.h"
#include "mysql/client/LoopbackPeer.h"
#include "runtime/CLRClasses.h"

namespace ombrix {
namespace {

using test::LoopbackPeer;
using test::TTcpWebHandler;

// Waits (bounded) until the handler has received `bytes` bytes in all.
void AwaitReceived(const TTcpWebHandler& h, int64_t bytes) {
  for (int i = 0; i < 1000 && h.Received() < bytes; ++i) LoopbackPeer::Pause(5);
}

TEST(WebHandlerLines, CrLfSplitAcrossReceivesAndLoneLf) {
  std::atomic<TTcpWebHandler*> handler{nullptr};
  LoopbackPeer peer([&](int fd) {
    // Each piece goes out only when the client has taken the one before, so
    // that every piece is a receive of its own.
    const char* pieces[] = {"HTTP/1.1 200 OK\r", "\nServer: a\nb\r\n", "\r", "\n", "X"};
    int64_t sent = 0;
    for (const char* piece : pieces) {
      while (!handler.load()) LoopbackPeer::Pause(1);
      AwaitReceived(*handler.load(), sent);
      LoopbackPeer::Send(fd, piece);
      sent += static_cast<int64_t>(std::strlen(piece));
    }
    LoopbackPeer::RecvUntil(fd, "done");
  });
  ASSERT_TRUE(peer.Ok());
  TTcpWebHandler* h = new TTcpWebHandler(peer.Port());
  handler = h;
  EXPECT_EQ(h->ReadLine(), "HTTP/1.1 200 OK");
  EXPECT_EQ(h->ReadLine(), "Server: a\nb");
  EXPECT_EQ(h->ReadLine(), "");
  EXPECT_GE(h->Receives(), 4);
  TBytes rest(1);
  EXPECT_EQ(h->Read(&rest, 0, 1), 1);
  EXPECT_EQ(rest[0], 'X');
  h->Send("done");
  TNXWebHandler::Release(h);
}

TEST(WebHandlerLines, ALinePastTheCapIsRefused) {
  LoopbackPeer peer([](int fd) {
    LoopbackPeer::Send(fd, std::string(TNXWebHandler::MaxLineBytes + 100, 'a'));
    LoopbackPeer::RecvUntil(fd, "done");
  });
  ASSERT_TRUE(peer.Ok());
  TTcpWebHandler* h = new TTcpWebHandler(peer.Port());
  try {
    h->ReadLine();
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Read string is too large to process");
  }
  // Refused at the cap, before a further receive.
  EXPECT_EQ(h->ReadEnd(), TNXWebHandler::MaxLineBytes);
  h->Send("done");
  TNXWebHandler::Release(h);
}

TEST(WebHandlerLines, CancellationStopsTheReadAndKeepsTheBytes) {
  TQbCancellationToken token;
  LoopbackPeer peer([&](int fd) {
    LoopbackPeer::Send(fd, "ab");
    token.Cancel();
    LoopbackPeer::Send(fd, "cd\r\n");
    LoopbackPeer::RecvUntil(fd, "done");
  });
  ASSERT_TRUE(peer.Ok());
  TTcpWebHandler* h = new TTcpWebHandler(peer.Port());
  EXPECT_THROW(h->ReadLine(&token), OperationCanceledException);
  EXPECT_EQ(h->ReadLine(), "abcd");
  h->Send("done");
  TNXWebHandler::Release(h);
}

TEST(WebHandlerLines, AClosedPeerRaisesTheConnectionError) {
  LoopbackPeer peer([](int fd) { LoopbackPeer::Send(fd, "partial"); });
  ASSERT_TRUE(peer.Ok());
  TTcpWebHandler* h = new TTcpWebHandler(peer.Port());
  EXPECT_THROW(h->ReadLine(), SocketException);
  EXPECT_EQ(h->Unread(), 7);
  TNXWebHandler::Release(h);
}

// A handler over scripted receives that records what it sends.
class TScriptedHandler : public TNXWebHandler {
public:
  std::deque<std::string> Incoming;
  std::vector<int32_t> Writes;
  std::string Sent;
  bool Valid = true;
  int ReadCalls = 0;

protected:
  int32_t DirectWrite(const TBytes& buffer, int32_t offset, int32_t count) override {
    Writes.push_back(count);
    Sent.append(reinterpret_cast<const char*>(buffer.data()) + offset, static_cast<size_t>(count));
    return count;
  }
  bool IsValid() override { return Valid; }
  [[noreturn]] void RaiseLastError() override { throw SocketException("closed"); }
  int32_t ReadNoWait(TBytes& buffer, int32_t offset, int32_t count) override {
    ++ReadCalls;
    if (Incoming.empty()) return 0;
    std::string& next = Incoming.front();
    const int32_t n = std::min<int32_t>(count, static_cast<int32_t>(next.size()));
    std::memcpy(buffer.data() + offset, next.data(), static_cast<size_t>(n));
    next.erase(0, static_cast<size_t>(n));
    if (next.empty()) Incoming.pop_front();
    return n;
  }
};

TEST(WebHandlerBuffers, ReadTakesBufferedBytesAndOneReceive) {
  struct {
    const char* Name;
    int32_t Buffered;        // bytes made unread by a first read
    std::vector<int32_t> Pieces;  // receives offered afterwards
    int32_t Wanted;
    int32_t Result;
    int ReadCalls;           // receives the second read makes
  } cases[] = {
      {"30 buffered and one receive", 30, {50, 50}, 100, 80, 1},
      {"30 buffered and a large receive", 30, {500}, 100, 100, 1},
      {"enough buffered", 30, {}, 20, 20, 0},
      {"direct into a large buffer", 0, {3000, 3000}, 5000, 3000, 1},
      {"nothing delivered", 10, {}, 100, 10, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedHandler h;
    if (c.Buffered > 0) {
      h.Incoming.push_back(std::string(static_cast<size_t>(c.Buffered) + 1, 'b'));
      TBytes one(1);
      ASSERT_EQ(h.Read(&one, 0, 1), 1);
      ASSERT_EQ(h.Unread(), c.Buffered);
    }
    for (int32_t n : c.Pieces) h.Incoming.push_back(std::string(static_cast<size_t>(n), 'x'));
    h.ReadCalls = 0;
    TBytes out(static_cast<size_t>(c.Wanted) + 10);
    EXPECT_EQ(h.Read(&out, 10, c.Wanted), c.Result);
    EXPECT_EQ(h.ReadCalls, c.ReadCalls);
  }
  TScriptedHandler h;
  TBytes small(4);
  EXPECT_THROW(h.Read(&small, 2, 3), ArgumentException);
  EXPECT_THROW(h.CopyData(static_cast<TStream*>(nullptr), 1), EAssertionFailed);
}

TEST(WebHandlerBuffers, WritesAreCoalescedIntoBlocks) {
  struct {
    const char* Name;
    std::vector<int32_t> Writes;
    std::vector<int32_t> Sent;  // DirectWrite counts
    int32_t Fill;
  } cases[] = {
      {"one large write goes straight out", {20000}, {20000}, 0},
      {"a block fills and the rest waits", {10000, 10000}, {16384}, 3616},
      {"a large rest goes straight out", {100, 31000}, {16384, 14716}, 0},
      {"small writes wait", {10, 20, 30}, {}, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedHandler h;
    h.BeginWriteBuffering();
    std::string expected;
    char fill = 'a';
    for (int32_t n : c.Writes) {
      const std::string piece(static_cast<size_t>(n), fill++);
      expected += piece;
      EXPECT_EQ(h.Write(TBytes(piece.begin(), piece.end())), n);
    }
    EXPECT_EQ(h.Writes, c.Sent);
    EXPECT_EQ(h.WriteFill(), c.Fill);
    h.EndWriteBuffering();
    EXPECT_EQ(h.Sent, expected);
  }
  TScriptedHandler h;
  h.WriteLine("GET / HTTP/1.1");
  EXPECT_EQ(h.Sent, "GET / HTTP/1.1\r\n");
  TBytes four(4);
  EXPECT_THROW(h.Write(four, 3, 2), ArgumentException);
}

TEST(WebHandlerBuffers, ChecksCountsAndInvalidConnections) {
  TScriptedHandler h;
  h.Incoming = {"abc", "def\r\n"};
  EXPECT_EQ(h.CheckForDataOnSource(-1, 0), 0);
  EXPECT_EQ(h.ReadCalls, 0);
  EXPECT_FALSE(h.WaitForData(0));
  EXPECT_EQ(h.CheckForDataOnSource(5, -1), 3);
  EXPECT_TRUE(h.WaitForData(0));
  EXPECT_EQ(h.CheckForDataOnSource(5, 100), 8);
  EXPECT_EQ(h.ReadLine(), "abcdef");
  h.Valid = false;
  h.Incoming = {"x\r\n"};
  EXPECT_EQ(h.ReadLine(), "");
  EXPECT_EQ(h.ReadCalls, 2);
  h.Valid = true;
  h.Incoming = {"x"};
  EXPECT_THROW(h.ReadLine(), SocketException);
  EXPECT_EQ(h.Unread(), 1);
  h.ClearBuffer();
  EXPECT_EQ(h.Unread(), 0);
  // Asking again and again for more than arrives grows the buffer only up to the cap.
  for (int i = 0; i < 120; ++i) h.CheckForDataOnSource(1 << 30, -1);
  EXPECT_EQ(h.ReadBufferSize(), TNXWebHandler::MaxLineBytes);
  EXPECT_EQ(h.Unread(), 0);

  auto* shared = new TScriptedHandler;
  shared->AddRef();
  EXPECT_EQ(shared->RefCount(), 2);
  TNXWebHandler::Release(shared);
  EXPECT_EQ(shared->RefCount(), 1);
  TNXWebHandler::Release(shared);
  TNXWebHandler::Release(nullptr);
}

}  // namespace
}  // namespace ombrix
