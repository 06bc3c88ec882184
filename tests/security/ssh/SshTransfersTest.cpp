// The threads that move bytes for a channel component: the server-role
// handlers (a reader whose data events see every byte, a subsystem
// processor) driven over channels of sshd, and the copy pairs of local
// forwarding when either side ends or the component frees them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SshTcpPeer.h"
#include "SshTestUtil.h"
#include "SshdClient.h"
#include "SshdPeer.h"
#include "security/ssh/QbSSHChannel.h"
#include "security/ssh/QbSSHChannelShell.h"
#include "security/ssh/QbSSHClient.h"

namespace ombrix {
namespace {

using test::TClientFor;
using test::TSshd;
using test::TTcpPeer;

template <class F>
bool WaitUntil(F&& Condition, int Seconds = 30) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
  while (!Condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// ---- server role

// What the SFTP probe learnt, shared with the test.
struct TSftpState {
  std::mutex Lock;
  uint32_t Version = 0;
  std::string Path;
  int Requests = 0;  // ProcessRequest calls
  std::atomic<int> Inits{0}, Closes{0};
};

// Speaks SFTP (draft version 3) over its channel: INIT, then REALPATH "."
// when the VERSION answer is in.
class TSftpProbe final : public TQbSSHSubSystemProcessor {
public:
  TSftpProbe(TQbSSHCustomChannel* Channel, TSftpState& State) : TQbSSHSubSystemProcessor(Channel), FState(State) {}
  void Init() override {
    ++FState.Inits;
    Send({1, 0, 0, 0, 3});  // SSH_FXP_INIT, version 3
  }
  void ProcessRequest() override {
    TBytes block(65536);
    const int32_t n = Channel()->ReadNoWait(block, 0, int32_t(block.size()));
    std::lock_guard<std::mutex> g(FState.Lock);
    ++FState.Requests;
    if (n > 0) FIn.insert(FIn.end(), block.begin(), block.begin() + n);
    while (FIn.size() >= 5) {
      const uint32_t len = Be32(0);
      if (FIn.size() < 4 + size_t(len)) break;
      const TBytes body(FIn.begin() + 4, FIn.begin() + 4 + len);
      FIn.erase(FIn.begin(), FIn.begin() + 4 + len);
      if (body[0] == 2 && body.size() >= 5) {  // SSH_FXP_VERSION
        FState.Version = uint32_t(body[1]) << 24 | uint32_t(body[2]) << 16 | uint32_t(body[3]) << 8 | body[4];
        Send({16, 0, 0, 0, 1, 0, 0, 0, 1, '.'});  // SSH_FXP_REALPATH id 1 "."
      } else if (body[0] == 104 && body.size() >= 13) {  // SSH_FXP_NAME: id, count, name
        const uint32_t nameLen = uint32_t(body[9]) << 24 | uint32_t(body[10]) << 16 | uint32_t(body[11]) << 8 | body[12];
        if (13 + size_t(nameLen) <= body.size()) FState.Path.assign(body.begin() + 13, body.begin() + 13 + nameLen);
      }
    }
  }
  void Close() override { ++FState.Closes; }

private:
  uint32_t Be32(size_t At) const {
    return uint32_t(FIn[At]) << 24 | uint32_t(FIn[At + 1]) << 16 | uint32_t(FIn[At + 2]) << 8 | FIn[At + 3];
  }
  void Send(const TBytes& Body) {
    TBytes packet(4 + Body.size());
    packet[3] = uint8_t(Body.size());
    for (size_t i = 0; i < Body.size(); ++i) packet[4 + i] = Body[i];
    Channel()->WriteBuffer(packet, 0, int32_t(packet.size()));
  }
  TSftpState& FState;
  TBytes FIn;
};

// A subsystem thread runs its processor over sshd's sftp subsystem: Init
// first, ProcessRequest as answers arrive, Close when the thread is ended;
// freeing the flows closes the channel.
TEST(SshServerRole, SubsystemThreadDrivesItsProcessor) {
  TSshd server({});
  START_SSHD(server);
  TClientFor c(server);
  c.Client.Connect();
  auto sub = std::make_unique<TQbSSHSubSystem>();
  sub->SetClient(&c.Client);
  sub->SetSubsystem("sftp");
  sub->SetTimeout(20);
  sub->Connect();
  TSftpState state;
  auto probe = std::make_unique<TSftpProbe>(sub.get(), state);
  TListRWFlows flows;
  flows.CreateSubsystemThread(std::move(sub), std::move(probe));
  EXPECT_EQ(flows.ChannelFlowCount(), 1);
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> g(state.Lock);
    return !state.Path.empty();
  }));
  {
    std::lock_guard<std::mutex> g(state.Lock);
    EXPECT_EQ(state.Version, 3u);
    EXPECT_EQ(state.Path[0], '/') << state.Path;
    EXPECT_GE(state.Requests, 2);
  }
  EXPECT_EQ(state.Inits.load(), 1);
  EXPECT_EQ(state.Closes.load(), 0);
  EXPECT_EQ(c.Client.Connection()->ChannelCount(), 1u);
  flows.FreeAllThreads();
  EXPECT_EQ(flows.ChannelFlowCount(), 0);
  EXPECT_EQ(state.Closes.load(), 1);
  EXPECT_EQ(c.Client.Connection()->ChannelCount(), 0u);
  EXPECT_TRUE(c.Client.GetConnected());
}

// A read-channel thread drains a command's output: the channel's data
// events see all of it, and the thread ends with the channel, so the next
// clean-up frees it.
TEST(SshServerRole, ReadChannelThreadFeedsTheDataEvents) {
  TSshd server({});
  START_SSHD(server);
  TClientFor c(server);
  c.Client.Connect();
  auto shell = std::make_unique<TQbSSHShell>();
  shell->SetClient(&c.Client);
  TQbTerminalInfo noTerminal;
  noTerminal.TerminalType.clear();
  shell->SetTerminalInfo(noTerminal);
  shell->SetNonBlocking(true);
  std::mutex lock;
  std::string seen;
  shell->OnDataFromClient = [&](TQbSSHCustomChannel*, TQbSSHChannelInfo&, const void* b, int32_t off, int32_t n) {
    std::lock_guard<std::mutex> g(lock);
    seen.append(static_cast<const char*>(b) + off, static_cast<size_t>(n));
  };
  shell->ExecuteCommand(u"seq 1 100000");
  TListRWFlows flows;
  flows.CreateReadChannelThread(std::move(shell));
  ASSERT_TRUE(WaitUntil([&] {
    flows.FreeFinishedThreads();
    return flows.ChannelFlowCount() == 0;
  }));
  std::string expected;
  for (int i = 1; i <= 100000; ++i) expected += std::to_string(i) + "\n";
  std::lock_guard<std::mutex> g(lock);
  EXPECT_EQ(seen.size(), expected.size());
  EXPECT_TRUE(seen == expected);
}

// ---- copy pairs of local forwarding

int Dial(int Port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(Port));
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(s);
    return -1;
  }
  timeval tv{20, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return s;
}

// Bytes until the peer ends (or Limit bytes, or the 20 s receive time-out:
// then Ended stays false).
std::string ReadToEnd(int s, size_t Limit, bool& Ended) {
  std::string out;
  char buf[4096];
  Ended = false;
  while (out.size() < Limit) {
    const ssize_t r = ::recv(s, buf, sizeof buf, 0);
    if (r == 0) Ended = true;
    if (r <= 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

std::string RoundTrip(int s, const std::string& Text) {
  ::send(s, Text.data(), Text.size(), MSG_NOSIGNAL);
  bool ended = false;
  return ReadToEnd(s, Text.size(), ended);
}

class SshCopyPairs : public ::testing::Test {
protected:
  void Forward(TSshd& Server, int DestPort) {
    FClient = std::make_unique<TClientFor>(Server);
    FClient->Client.Connect();
    Channel.SetClient(&FClient->Client);
    Channel.SetDestHost(u"127.0.0.1");
    Channel.SetDestPort(DestPort);
    Channel.SetTimeout(20);
    Channel.Connect();
  }
  size_t OpenChannels() { return FClient->Client.Connection()->ChannelCount(); }
  // Notes, for each accepted connection, the pairs in the list when it is
  // announced (after the finished ones were freed, before its own pair
  // enters), and the thread that reported the end of a local socket.
  void WatchAccepts() {
    Channel.OnSocketConnect = [this](TQbSSHChannel* Sender, const WideString&) {
      std::lock_guard<std::mutex> g(FLock);
      FPairsAtAccept.push_back(Sender->Flows().SocketFlowCount());
    };
    Channel.OnSocketDisconnect = [this](TQbSSHChannel*, const WideString&) { FSocketEndReporter = ::gettid(); };
  }
  std::vector<int32_t> PairsAtAccept() {
    std::lock_guard<std::mutex> g(FLock);
    return FPairsAtAccept;
  }
  // A pair's channel-to-socket thread reports the end of its local socket
  // last, then waits for its partner and ends: once that thread has left
  // the process, the pair is finished.
  bool SocketEndReporterGone() {
    const pid_t tid = FSocketEndReporter.load();
    return tid != 0 && ::access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) != 0;
  }
  std::unique_ptr<TClientFor> FClient;
  std::mutex FLock;
  std::vector<int32_t> FPairsAtAccept;  // under FLock
  std::atomic<pid_t> FSocketEndReporter{0};
  TQbSSHChannel Channel;  // last: its threads end before what they report to
};

// The local client closes: the destination sees the end, the SSH channel
// leaves the connection, and the finished pair is kept until the next
// accept frees it.
TEST_F(SshCopyPairs, LocalClientClosing) {
  TTcpPeer echo(TTcpPeer::TMode::tmEcho);
  TSshd server({});
  START_SSHD(server);
  WatchAccepts();
  Forward(server, echo.Port());
  const int first = Dial(Channel.GetListenedPort());
  ASSERT_GE(first, 0);
  EXPECT_EQ(RoundTrip(first, "ping"), "ping");
  // The pair enters the list just after its threads started.
  EXPECT_TRUE(WaitUntil([&] { return Channel.Flows().SocketFlowCount() == 1; }));
  ::close(first);
  ASSERT_TRUE(WaitUntil([&] { return echo.Ended() == 1 && OpenChannels() == 0; }));
  // The channel leaves the connection before the pair's threads are done.
  ASSERT_TRUE(WaitUntil([&] { return SocketEndReporterGone(); }));
  EXPECT_EQ(Channel.Flows().SocketFlowCount(), 1);  // finished, not yet freed
  const int second = Dial(Channel.GetListenedPort());
  ASSERT_GE(second, 0);
  EXPECT_EQ(RoundTrip(second, "pong"), "pong");
  // The first pair went at this accept, before the second entered the list.
  EXPECT_EQ(PairsAtAccept(), (std::vector<int32_t>{0, 0}));
  EXPECT_TRUE(WaitUntil([&] { return Channel.Flows().SocketFlowCount() == 1; }));
  EXPECT_EQ(OpenChannels(), 1u);
  ::close(second);
}

// The server closes the channel (its destination ended) while the local
// client only waits: the client gets the data, then the end of its socket.
TEST_F(SshCopyPairs, ServerClosingWhileTheLocalClientIsIdle) {
  TTcpPeer generator(TTcpPeer::TMode::tmGenerator, 300000);
  TSshd server({});
  START_SSHD(server);
  Forward(server, generator.Port());
  const int s = Dial(Channel.GetListenedPort());
  ASSERT_GE(s, 0);
  bool ended = false;
  const std::string got = ReadToEnd(s, 1 << 20, ended);
  EXPECT_TRUE(ended);
  ASSERT_EQ(got.size(), 300000u);
  for (size_t i = 0; i < got.size(); i += 997) ASSERT_EQ(uint8_t(got[i]), test::PatternByte(i)) << i;
  ASSERT_TRUE(WaitUntil([&] { return OpenChannels() == 0; }));
  ::close(s);
}

// Freeing all threads with a running pair ends both threads: the local
// client's socket ends, the channel closes, and nothing is left.
TEST_F(SshCopyPairs, FreeAllThreadsStopsARunningPair) {
  TTcpPeer echo(TTcpPeer::TMode::tmEcho);
  TSshd server({});
  START_SSHD(server);
  Forward(server, echo.Port());
  const int s = Dial(Channel.GetListenedPort());
  ASSERT_GE(s, 0);
  EXPECT_EQ(RoundTrip(s, "ping"), "ping");
  // The pair enters the list just after its threads started: freeing before
  // that would find nothing to end.
  ASSERT_TRUE(WaitUntil([&] { return Channel.Flows().SocketFlowCount() == 1; }));
  Channel.Flows().FreeAllThreads();
  EXPECT_EQ(Channel.Flows().SocketFlowCount(), 0);
  bool ended = false;
  EXPECT_EQ(ReadToEnd(s, 1, ended), "");
  EXPECT_TRUE(ended);
  EXPECT_TRUE(WaitUntil([&] { return OpenChannels() == 0 && echo.Ended() == 1; }));
  ::close(s);
}

}  // namespace
}  // namespace ombrix
