// What a peer can do to the transport: channel flow control (the window is
// given back as the reader consumes, data beyond it is refused, a slow
// reader holds at most one window), no channel message between this side's
// KEXINIT and NEWKEYS in a re-exchange, and strict key exchange against
// sshd, with a relay that slips an IGNORE into the first exchange.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "SshTestUtil.h"
#include "SshdClient.h"
#include "SshdPeer.h"
#include "security/crypto/QbErrors.h"
#include "security/crypto/QbReaderWriter.h"
#include "security/pki/KelvaneKey.h"
#include "security/ssh/QbSSH2Channel.h"
#include "security/ssh/QbSSH2Connection.h"
#include "security/ssh/QbSSH2KeyExchange.h"
#include "security/ssh/QbSSHChannelShell.h"

namespace ombrix {
namespace {

using test::QbErrorOf;
using test::TClientFor;
using test::TSshd;

constexpr uint8_t MsgData = 94;
constexpr uint8_t MsgExtendedData = 95;

template <class F>
bool WaitUntil(F&& Condition, int Seconds = 30) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
  while (!Condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TBytes DataMessage(size_t Count, bool Extended) {
  TSSH2DataStream s;
  if (Extended) s.WriteInt32(1);
  s.WriteAsString(TBytes(Count, 'x'));
  return s.ToBytes();
}

// A peer may send what it was granted and not one byte more: the message
// beyond the window fails (the connection's dispatch then disconnects with
// a protocol error) and nothing of it is kept. Extended data counts too.
TEST(SshFlowControl, DataBeyondTheWindowIsRefused) {
  for (const bool extended : {false, true}) {
    SCOPED_TRACE(extended ? "extended data" : "data");
    TSshConnectionParameters p;
    p.WindowSize = 65536;
    TSsh2Connection connection(p);  // not connected: nothing is sent
    TSsh2Channel channel(&connection, TQbChannelType::ctForwardedLocalToRemote, 5, 1 << 20, 32768);
    channel.SetReady();
    const uint8_t type = extended ? MsgExtendedData : MsgData;
    for (const size_t n : {size_t(40000), size_t(25536)}) {
      const TBytes m = DataMessage(n, extended);
      TSSH2DataReader r(m);
      EXPECT_EQ(QbErrorOf([&] { channel.ProcessPacket(type, int32_t(m.size()) + 5, r); }), TQbErrorCode::seSuccess);
    }
    EXPECT_EQ(channel.GetRemainedWindowSize(), 0);
    const TBytes over = DataMessage(1, extended);
    TSSH2DataReader r(over);
    EXPECT_EQ(QbErrorOf([&] { channel.ProcessPacket(type, int32_t(over.size()) + 5, r); }),
              TQbErrorCode::seInvalidMessage);
    EXPECT_EQ(channel.GetDataLength(), extended ? 0 : 65536);
  }
}

// A command writes 32 MiB; the reader first waits (until the first bytes
// arrive, then two seconds more), then reads slowly. The receive buffer never
// holds more than the window (1 MiB), and every byte arrives.
TEST(SshFlowControl, SlowReaderHoldsAtMostOneWindow) {
  TSshd server({});
  START_SSHD(server);
  TClientFor c(server);
  c.Client.Connect();
  TQbSSHShell shell;
  shell.SetClient(&c.Client);
  TQbTerminalInfo noTerminal;
  noTerminal.TerminalType.clear();
  shell.SetTerminalInfo(noTerminal);
  shell.SetNonBlocking(true);
  shell.SetTimeout(30);
  constexpr int64_t total = 32 << 20;
  shell.ExecuteCommand(u"head -c " + Utf8ToWide(std::to_string(total)) + u" /dev/zero");
  // The command may start late on a loaded machine.
  ASSERT_TRUE(WaitUntil([&] { return shell.GetInCount() > 0; }));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  int32_t most = shell.GetInCount();
  TBytes block(65536);
  int64_t got = 0;
  for (int i = 0; got < total; ++i) {
    most = std::max(most, shell.GetInCount());
    const int32_t n = shell.ReadNoWait(block, 0, int32_t(block.size()));
    if (n <= 0) break;
    got += n;
    if (i % 64 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(got, total);
  EXPECT_LE(most, 1 << 20);
}

// A reader in the arrival event itself (called on the receive thread while
// the data is delivered) gives window back from there: 3 MB flow through.
TEST(SshFlowControl, ReaderInTheArrivalEvent) {
  TSshd server({});
  START_SSHD(server);
  TClientFor c(server);
  c.Client.Connect();
  std::atomic<int64_t> got{0};
  TQbSSHShell shell;
  shell.SetClient(&c.Client);
  TQbTerminalInfo noTerminal;
  noTerminal.TerminalType.clear();
  shell.SetTerminalInfo(noTerminal);
  shell.SetNonBlocking(true);
  shell.SetEventsCallMode(TQbEventCallMode::ecDirectly);
  shell.OnAsyncReceive = [&](TQbSSHCustomChannel* sender) {
    TBytes block(65536);
    while (sender->GetInCount() > 0) got += sender->ReadNoWait(block, 0, int32_t(block.size()));
  };
  shell.ExecuteCommand(u"head -c 3000000 /dev/zero");
  EXPECT_TRUE(WaitUntil([&] { return got.load() == 3000000; })) << got.load();
}

// A connection that records the message number of every packet written.
// The record is shared with the hook, which may run on the keep-alive
// timer's thread until the base destructor stops it.
class TRecordingConnection final : public TSsh2Connection {
public:
  explicit TRecordingConnection(const TSshConnectionParameters& P) : TSsh2Connection(P) {
    OnPacketWritten = [record = FRecord](PacketTypeSSH2 Type) {
      std::lock_guard<std::mutex> g(record->Lock);
      record->Written.push_back(Type);
    };
  }
  std::vector<uint8_t> Written() {
    std::lock_guard<std::mutex> g(FRecord->Lock);
    return FRecord->Written;
  }

private:
  struct TRecord {
    std::mutex Lock;
    std::vector<uint8_t> Written;
  };
  std::shared_ptr<TRecord> FRecord = std::make_shared<TRecord>();
};

struct TLogin {
  explicit TLogin(TSshd& Server) {
    Key.ImportFrom(AnsiString(Server.Value("OMBRIX_SSHD_CLIENT_KEY")));
    Host.ImportFrom(AnsiString(Server.Value("OMBRIX_SSHD_HOST_KEYS") + "/ssh_host_ed25519_key.pub"));
    P.Authentication = TQbSSHAuthentication::atPublicKey;
    P.PrivateKey = &Key;
    P.HostKey = &Host;
    P.KeyExchangeAlgorithms = "curve25519-sha256";
    P.HostKeyAlgorithms = "ssh-ed25519";
    P.CompressionClient = "none";
    P.CompressionServer = "none";
    P.User = Utf8ToWide(Server.Value("OMBRIX_SSHD_USER"));
  }
  TQbKey Key, Host;
  TSshConnectionParameters P;
};

// Data written right after this side's KEXINIT waits for NEWKEYS: between
// the two only key-exchange messages leave (RFC 4253 7.1), and the data
// then follows under the new keys.
TEST(SshReexchange, ChannelDataWaitsForNewKeys) {
  TSshd server({});
  START_SSHD(server);
  TLogin login(server);
  std::atomic<int> errors{0};
  login.P.OnError = [&](void*, const Exception&) { ++errors; };
  auto vio = test::DialSshd(server.Port());
  TRecordingConnection c(login.P);
  ASSERT_NO_THROW(c.Connect(vio.get()));
  std::unique_ptr<TSsh2Channel> channel = c.OpenSession();
  channel->WaitTime = 20000;
  ASSERT_TRUE(channel->WaitForReady(20000));
  ASSERT_TRUE(channel->Ready());
  channel->SendExec(u"cat > /dev/null");
  const TBytes data(3000, 'd');
  c.ReexchangeKeys();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(channel->Transmit(data, 0, int32_t(data.size())), 3000);
  ASSERT_TRUE(WaitUntil([&] { return c.KeyExchangeCount() == 2 && !c.GetReexchangingKeys(); }));
  // The session still works under the new keys.
  EXPECT_EQ(channel->Transmit(data, 0, int32_t(data.size())), 3000);
  channel->SendEOF();
  const std::vector<uint8_t> w = c.Written();
  size_t kexinit = 0;
  for (size_t i = 1; i < w.size(); ++i)
    if (w[i] == SshMsg::KexInit) kexinit = i;  // the re-exchange's
  ASSERT_GT(kexinit, 0u);
  size_t newkeys = kexinit;
  while (newkeys < w.size() && w[newkeys] != SshMsg::NewKeys) ++newkeys;
  ASSERT_LT(newkeys, w.size());
  for (size_t i = kexinit; i < newkeys; ++i) EXPECT_LT(w[i], SshMsg::UserAuthRequest) << "message " << int(w[i]);
  int dataAfter = 0;
  for (size_t i = newkeys; i < w.size(); ++i) dataAfter += w[i] == MsgData;
  EXPECT_EQ(dataAfter, 6);
  EXPECT_EQ(errors.load(), 0);
  EXPECT_FALSE(c.GetClosed());
}

// ---- a relay between the client and sshd that reads the first exchange

class TKexRelay {
public:
  TKexRelay(int TargetPort, bool InjectIgnore) : FTarget(TargetPort), FInject(InjectIgnore) {
    FListen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(FListen, 1) != 0 ||
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    FPort = ntohs(a.sin_port);
    FThread = std::thread([this] { Run(); });
  }
  ~TKexRelay() {
    FStop = true;
    for (int s : {FListen, FClient.load(), FServer.load()})
      if (s >= 0) ::shutdown(s, SHUT_RDWR);
    if (FThread.joinable()) FThread.join();
    for (int s : {FListen, FClient.load(), FServer.load()})
      if (s >= 0) ::close(s);
  }
  int Port() const { return FPort; }
  // The key-exchange name lists of the first KEXINIT of each side.
  std::string KexOf(bool FromClient) {
    std::lock_guard<std::mutex> g(FLock);
    return FromClient ? FClientKex : FServerKex;
  }
  bool Injected() const { return FInjected.load(); }

private:
  void Run() {
    pollfd p{FListen, POLLIN, 0};
    while (!FStop && ::poll(&p, 1, 200) <= 0) {
    }
    if (FStop) return;
    FClient = ::accept(FListen, nullptr, nullptr);
    FServer = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(FTarget));
    if (FClient < 0 || ::connect(FServer, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return;
    std::thread up([this] { Pump(FClient, FServer, true); });
    Pump(FServer, FClient, false);
    up.join();
  }
  static bool ReadFully(int s, uint8_t* b, size_t n) {
    while (n > 0) {
      const ssize_t r = ::recv(s, b, n, 0);
      if (r <= 0) return false;
      b += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  static bool SendAll(int s, const uint8_t* b, size_t n) {
    while (n > 0) {
      const ssize_t w = ::send(s, b, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      b += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }
  // The identification line and the plain packets up to NEWKEYS are read
  // one by one; then bytes are copied as they come.
  void Pump(int From, int To, bool FromClient) {
    uint8_t c = 0;
    do {
      if (!ReadFully(From, &c, 1) || !SendAll(To, &c, 1)) return End(To);
    } while (c != '\n');
    for (bool newKeys = false; !newKeys;) {
      uint8_t head[4];
      if (!ReadFully(From, head, 4)) return End(To);
      const uint32_t len = uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
      if (len < 2 || len > 65536) return End(To);
      std::vector<uint8_t> body(len);
      if (!ReadFully(From, body.data(), len)) return End(To);
      const uint8_t type = body[1];
      if (type == SshMsg::KexInit && len > 22) {
        const uint32_t n = uint32_t(body[18]) << 24 | uint32_t(body[19]) << 16 | uint32_t(body[20]) << 8 | body[21];
        if (22 + n <= len) {
          std::lock_guard<std::mutex> g(FLock);
          (FromClient ? FClientKex : FServerKex).assign(reinterpret_cast<const char*>(body.data() + 22), n);
        }
      }
      newKeys = type == SshMsg::NewKeys;
      if (newKeys && !FromClient && FInject) {
        // SSH_MSG_IGNORE with an empty string: length 12, padding 6.
        const uint8_t ignore[16] = {0, 0, 0, 12, 6, SshMsg::Ignore, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        if (!SendAll(To, ignore, sizeof ignore)) return End(To);
        FInjected = true;
      }
      if (!SendAll(To, head, 4) || !SendAll(To, body.data(), len)) return End(To);
    }
    std::vector<uint8_t> buf(65536);
    for (;;) {
      const ssize_t r = ::recv(From, buf.data(), buf.size(), 0);
      if (r <= 0 || !SendAll(To, buf.data(), static_cast<size_t>(r))) break;
    }
    End(To);
  }
  static void End(int To) { ::shutdown(To, SHUT_WR); }

  int FTarget;
  bool FInject;
  int FListen = -1;
  std::atomic<int> FClient{-1}, FServer{-1};
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::atomic<bool> FInjected{false};
  std::thread FThread;
  std::mutex FLock;
  std::string FClientKex, FServerKex;
};

bool Lists(const std::string& List, const std::string& Name) {
  return ("," + List + ",").find("," + Name + ",") != std::string::npos;
}

// Strict key exchange with sshd: both sides name it, the connection works
// (both sequence numbers restart at NEWKEYS, or the server's MAC checks
// would fail), a re-exchange too. An IGNORE slipped in before the server's
// NEWKEYS ends the connection as an unexpected message of the exchange.
TEST(SshStrictKex, NegotiatedWithSshdAndAnInjectedIgnoreIsFatal) {
  TSshd server({});
  START_SSHD(server);
  for (const bool inject : {false, true}) {
    SCOPED_TRACE(inject ? "IGNORE injected" : "plain relay");
    TKexRelay relay(server.Port(), inject);
    ASSERT_GT(relay.Port(), 0);
    TLogin login(server);
    auto vio = test::DialSshd(relay.Port());
    TRecordingConnection c(login.P);
    const TQbErrorCode result = QbErrorOf([&] { c.Connect(vio.get()); });
    EXPECT_TRUE(Lists(relay.KexOf(true), TKeyExchanger::StrictKexClient)) << relay.KexOf(true);
    ASSERT_TRUE(Lists(relay.KexOf(false), TKeyExchanger::StrictKexServer))
        << "this sshd has no strict key exchange: " << relay.KexOf(false);
    if (inject) {
      EXPECT_TRUE(relay.Injected());
      EXPECT_EQ(result, TQbErrorCode::seUnexpectedPacketType);
      continue;
    }
    ASSERT_EQ(result, TQbErrorCode::seSuccess);
    EXPECT_TRUE(c.StrictKeyExchange());
    c.ReexchangeKeys();
    ASSERT_TRUE(WaitUntil([&] { return c.KeyExchangeCount() == 2 && !c.GetReexchangingKeys(); }));
    std::unique_ptr<TSsh2Channel> channel = c.OpenSession();
    EXPECT_TRUE(channel->WaitForReady(20000));
    EXPECT_TRUE(channel->Ready());
    EXPECT_FALSE(c.GetClosed());
  }
}

}  // namespace
}  // namespace ombrix
