// The identification exchange (with scripted peers and with OpenSSH's sshd),
// the socket's asynchronous read loop, and the channel registry.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "SshTestUtil.h"
#include "SshdPeer.h"
#include "mysql/client/LoopbackPeer.h"
#include "security/crypto/QbReaderWriter.h"
#include "security/ssh/QbClient.h"
#include "transport/NXVioTcp.h"

namespace ombrix {
namespace {

using test::LoopbackPeer;
using test::QbErrorOf;
using test::TRecordingHandler;
using test::Wire;

// A connection whose transport is a TCP connection to a loopback port.
class TTestConnection final : public TSshConnection {
public:
  explicit TTestConnection(const TSshConnectionParameters& p = TSshConnectionParameters()) : TSshConnection(p) {}
  // The socket holds a pointer to Handler, and Handler is destroyed before the base destructor
  // runs. The socket therefore has to go here, while its handler still exists.
  ~TTestConnection() override {
    Dispose();
    FreeSocket();
  }
  void Close() override {}
  // Attaches a plain socket and clears the closed flag, but exchanges nothing: each test then
  // calls VersionNegotiation, RepeatAsyncRead or SyncRead itself. Transport is borrowed, so tests
  // declare it before the connection and it is destroyed after it.
  void Connect(TNXVio* Transport) override {
    SetSocket(std::make_unique<TPlainSocket>(Transport, &Handler));
    SetClosedFlag(false);
  }
  void Disconnect(const WideString&) override {}
  void SendIgnorableData(const AnsiString&) override {}
  TRecordingHandler Handler;
};

std::unique_ptr<TNXVioTcp> Dial(int port, const WideString& host = u"127.0.0.1") {
  auto v = std::make_unique<TNXVioTcp>(nullptr, WideString(), host, port, TIPVersion::ivIPv4);
  // Set before any read, so a peer that falls silent cannot block a test without limit.
  v->SetReceiveTimeout(20);
  v->Connect();
  return v;
}

// ---- checking the line

TEST(SshIdentification, VerifyVersionAcceptsVersion2And199Only) {
  // A null Stored marks a line that must be refused. The two codes differ: 1.5 and 3.0 are well
  // formed but not supported, while "SSH-2.0" lacks the second dash and "SSH-20-Srv" lacks the
  // dot, so their format is invalid.
  struct Case {
    const char* Line;
    TQbErrorCode Error;
    const char* Stored;
  } cases[] = {
      {"SSH-2.0-Srv_9.6\r\n", TQbErrorCode::seSuccess, "SSH-2.0-Srv_9.6"},
      {"SSH-2.0-Srv_9.6\n", TQbErrorCode::seSuccess, "SSH-2.0-Srv_9.6"},
      {"SSH-1.99-Srv", TQbErrorCode::seSuccess, "SSH-1.99-Srv"},
      {"SSH-1.5-Srv", TQbErrorCode::seNotCompatibleServerVersion, nullptr},
      {"SSH-3.0-Srv", TQbErrorCode::seNotCompatibleServerVersion, nullptr},
      {"SSH-2.0", TQbErrorCode::seInvalidServerVersion, nullptr},
      {"SSH-20-Srv", TQbErrorCode::seInvalidServerVersion, nullptr},
      {"", TQbErrorCode::seInvalidServerVersion, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Line);
    AnsiString stored;
    EXPECT_EQ(QbErrorOf([&] { stored = TSshConnection::VerifyVersion(k.Line); }), k.Error);
    if (k.Stored) {
      EXPECT_EQ(stored, k.Stored);
    }
  }
  try {
    TSshConnection::VerifyVersion("SSH-1.5-Srv");
  } catch (const EQbError& e) {
    EXPECT_EQ(std::string(e.what()), "The protocol version of server is not compatible for SSH2");
  }
  try {
    // The expected text quotes the line without its CR LF, so the line end has to be removed
    // before the message is built.
    TSshConnection::VerifyVersion("SSH-2.0\r\n");
  } catch (const EQbError& e) {
    EXPECT_EQ(std::string(e.what()), "Format of server version is invalid (SSH-2.0)");
  }
  // A version that is not a number: the run time's conversion error.
  EXPECT_THROW(TSshConnection::VerifyVersion("SSH-x.0-Srv"), Exception);
}

// ---- reading the line from scripted peers

struct PeerCase {
  const char* Name;
  // The pause after each piece makes it likely that the client sees them in separate reads, with
  // the line end itself split in one case.
  std::vector<std::string> Pieces;  // sent one after the other
  TQbErrorCode Error;
  const char* Version;
};

TEST(SshIdentification, ServerLinesAreReadFromTheStream) {
  const std::string packet = Wire({TBytes{20, 1, 2, 3}});
  // 40000 bytes without a line end exceed 32 KiB (32768). The case with two lines of 20000 shows
  // that the limit covers their sum: each line alone would fit, but together with their line ends
  // they take 40002 bytes before the identification.
  const std::string flood(40000, 'x');
  const PeerCase cases[] = {
      {"plain", {"SSH-2.0-Peer_1\r\n"}, TQbErrorCode::seSuccess, "SSH-2.0-Peer_1"},
      {"split over several reads", {"SS", "H-2.0-Pe", "er_2\r", "\n"}, TQbErrorCode::seSuccess, "SSH-2.0-Peer_2"},
      {"other lines first", {"Welcome\r\nto the peer\n", "SSH-2.0-Peer_3\r\n"}, TQbErrorCode::seSuccess,
       "SSH-2.0-Peer_3"},
      {"packet in the same read", {"SSH-2.0-Peer_4\r\n" + packet}, TQbErrorCode::seSuccess, "SSH-2.0-Peer_4"},
      {"no identification within 32 KiB", {flood}, TQbErrorCode::seInvalidServerVersion, nullptr},
      {"too many other lines", {std::string(20000, 'a') + "\n" + std::string(20000, 'b') + "\nSSH-2.0-Late\r\n"},
       TQbErrorCode::seInvalidServerVersion, nullptr},
      {"closed before a line", {"SSH-2.0-Cut"}, TQbErrorCode::seSocketClosed, nullptr},
      {"refused version, recorded", {"SSH-1.5-Old\r\n"}, TQbErrorCode::seNotCompatibleServerVersion, nullptr},
  };
  for (const PeerCase& k : cases) {
    SCOPED_TRACE(k.Name);
    std::string received;
    LoopbackPeer peer([&](int fd) {
      // The peer stays silent until it has the client's line, so the client must send first. If
      // VersionNegotiation waited for the server's line before writing its own, both sides would
      // wait for each other.
      received = LoopbackPeer::RecvUntil(fd, "\r\n");
      for (const std::string& piece : k.Pieces) {
        LoopbackPeer::Send(fd, piece);
        LoopbackPeer::Pause(10);
      }
    });
    ASSERT_TRUE(peer.Ok());
    TSshConnectionParameters p;
    TQbSSHClientInfo info;
    p.ConnectionInfo = &info;
    auto vio = Dial(peer.Port());
    TTestConnection c(p);
    c.Connect(vio.get());
    EXPECT_EQ(QbErrorOf([&] { c.VersionNegotiation(); }), k.Error);
    // The peer's thread writes received, so it may be compared only after the join. The client's
    // line is expected in the failing cases as well, since it leaves before the server's answer is
    // judged.
    peer.Join();
    EXPECT_EQ(received, "SSH-2.0-Ombrix_10.5\r\n");
    if (k.Version) {
      EXPECT_EQ(c.Parameters().ServerVersion, k.Version);
      EXPECT_EQ(info.Version(), k.Version);
    }
    // A refused version still reaches ConnectionInfo, where the caller can see what the server
    // was, but it is not taken over into the connection's parameters.
    if (k.Error == TQbErrorCode::seNotCompatibleServerVersion) {
      EXPECT_EQ(info.Version(), "SSH-1.5-Old");
      EXPECT_EQ(c.Parameters().ServerVersion, "");
    }
    if (std::string(k.Name) == "packet in the same read") {
      int32_t needed = 0;
      // No read happens between the negotiation and this call, so the packet must already be in
      // the socket's buffer. The line reader has to consume its own line and leave the bytes
      // behind it.
      TSsh2Packet* got = c.Handler.ProcessData(c.Socket()->Buffer(), needed);
      ASSERT_NE(got, nullptr) << "the packet behind the line was lost";
      EXPECT_EQ(TBytes(got->Buffer.begin(), got->Buffer.begin() + got->Length), (TBytes{20, 1, 2, 3}));
    }
  }
}

// ---- the asynchronous read loop

// A peer that writes its packets one byte per send: the loop completes each
// packet on the receive thread, delivers all of them in order and reports
// the peer's close once.
TEST(SshSocket, AsyncLoopDeliversPacketsSentBytewiseThenReportsTheCloseOnce) {
  // The 300-byte payload makes the loop gather one packet over many reads, and the short ones
  // around it show that the boundaries on both sides are kept.
  const std::vector<TBytes> payloads = {TBytes{1, 2, 3}, TBytes(300, 7), TBytes{9}};
  const std::string wire = Wire(payloads);
  LoopbackPeer peer([&](int fd) {
    for (char ch : wire) LoopbackPeer::Send(fd, std::string(1, ch));
  });
  auto vio = Dial(peer.Port());
  TTestConnection c;
  c.Connect(vio.get());
  c.Socket()->RepeatAsyncRead();
  // Payloads is filled on the receive thread, so the test waits for the full count before it
  // compares the contents.
  ASSERT_TRUE(test::LoopbackPeer::WaitUntil([&] { return c.Handler.PacketCount() == payloads.size(); }));
  EXPECT_EQ(c.Handler.Payloads, payloads);
  ASSERT_TRUE(test::LoopbackPeer::WaitUntil([&] { return c.Handler.Closed > 0; }));
  EXPECT_EQ(c.Handler.Closed, 1);
  EXPECT_EQ(c.Handler.Errors, 0);
  EXPECT_TRUE(c.Socket()->IsClosedFlagSet());
}

// A packet that fails its checks ends the loop: the handler hears of the
// error once and the connection is closed (nothing after it is delivered).
TEST(SshSocket, ABrokenPacketEndsTheLoopAndClosesTheSocket) {
  std::string wire = Wire({TBytes{1}, TBytes{2}});
  // Bytes 0 to 3 hold the packet length and byte 4 the padding length. SSH demands at least four
  // bytes of padding, so 3 makes the first packet invalid while the second stays intact.
  wire[4] = 3;  // padding length of the first packet
  std::atomic<bool> clientClosed{false};
  LoopbackPeer peer([&](int fd) {
    LoopbackPeer::Send(fd, wire);
    // Recv blocks until the client closes and then returns nothing, so the flag proves that the
    // close reached the peer. The join below has to come before the flag is read.
    clientClosed = LoopbackPeer::Recv(fd, 1).empty();
  });
  auto vio = Dial(peer.Port());
  TTestConnection c;
  c.Connect(vio.get());
  c.Socket()->RepeatAsyncRead();
  ASSERT_TRUE(test::LoopbackPeer::WaitUntil([&] { return c.Handler.Closed > 0; }));
  peer.Join();
  EXPECT_TRUE(clientClosed.load());
  EXPECT_EQ(c.Handler.Errors, 1);
  EXPECT_TRUE(c.Handler.Payloads.empty());
  EXPECT_TRUE(test::LoopbackPeer::WaitUntil([&] { return !vio->GetConnected(); }));
}

// A socket error inside the handler closes the socket without OnError: the
// handler only hears of errors of the stream's content.
TEST(SshSocket, ASocketErrorFromTheHandlerClosesWithoutOnError) {
  class TFailingHandler final : public TDataHandler {
  public:
    void OnData(TDataPacket&, int32_t&) override { throw SocketException("write failed"); }
    void OnError(const Exception&) override { ++Errors; }
    void OnClosed() override { ++Closed; }
    // The counters are atomic because the receive thread raises them while the test thread polls.
    std::atomic<int> Errors{0};
    std::atomic<int> Closed{0};
  };
  LoopbackPeer peer([&](int fd) {
    LoopbackPeer::Send(fd, "x");
    // Keeps the peer's end open, so the close that is reported comes from the handler's exception
    // and not from the peer.
    LoopbackPeer::Recv(fd, 1);
  });
  auto vio = Dial(peer.Port());
  TFailingHandler handler;
  {
    // The socket lives in an inner scope and the handler outside it. The handler outlives the
    // socket, and the counts below would also show a second OnClosed made during the socket's
    // destruction.
    TPlainSocket socket(vio.get(), &handler);
    socket.RepeatAsyncRead();
    ASSERT_TRUE(test::LoopbackPeer::WaitUntil([&] { return handler.Closed > 0; }));
  }
  EXPECT_EQ(handler.Errors, 0);
  EXPECT_EQ(handler.Closed, 1);
}

// Whichever thread comes first reports the close, and the other must find it already done. Both
// are joined before the count is read, so a late second report cannot be missed.
TEST(SshSocket, TwoThreadsClosingAtOnceReportTheCloseOnce) {
  LoopbackPeer peer([&](int fd) { LoopbackPeer::Recv(fd, 1); });
  auto vio = Dial(peer.Port());
  TTestConnection c;
  c.Connect(vio.get());
  std::thread a([&] { c.Socket()->Close(); });
  std::thread b([&] { c.Socket()->Close(); });
  a.join();
  b.join();
  EXPECT_EQ(c.Handler.Closed, 1);
}

TEST(SshSocket, ClosingTheTransportClosesTheSocketAndChainsThePreviousHandler) {
  LoopbackPeer peer([&](int fd) { LoopbackPeer::Recv(fd, 1); });
  auto vio = Dial(peer.Port());
  int previous = 0;
  // Installed before Connect, because the socket chains the handler it finds on the transport when
  // it is attached.
  vio->SetOnClose([&](TNXVio*) { ++previous; });
  TTestConnection c;
  c.Connect(vio.get());
  vio->Close();
  EXPECT_EQ(c.Handler.Closed, 1);
  EXPECT_EQ(previous, 1);
}

TEST(SshSocket, SyncReadWithUnreadBytesDoesNotTouchTheTransport) {
  LoopbackPeer peer([&](int fd) {
    LoopbackPeer::Send(fd, "abc");
    LoopbackPeer::Recv(fd, 1);
  });
  auto vio = Dial(peer.Port());
  TTestConnection c;
  c.Connect(vio.get());
  TDataPacket& d = c.Socket()->SyncRead(3);
  EXPECT_EQ(d.Unread(), 3);
  vio->CloseSocket();  // a read from the transport would fail now
  // Three bytes are unread and none are asked for, so the call returns the same buffer object with
  // its contents unchanged.
  EXPECT_EQ(&c.Socket()->SyncRead(0), &d);
  EXPECT_EQ(d.Unread(), 3);
}

// ---- the channel registry

class TTestChannel final : public TSshChannel {
public:
  TTestChannel(TSshConnection* c, std::vector<std::string>* log, bool raiseSocketError = false)
      : TSshChannel(c, TQbChannelType::ctSession), FLog(log), FRaise(raiseSocketError) {}
  // Disposing here, not in the base destructor, lets virtual calls made on the way still reach
  // this class's overrides.
  ~TTestChannel() override { Dispose(); }
  int32_t Transmit(const TBytes&, int32_t, int32_t Count) override { return Count; }
  void Close() override {
    // Logged before the throw, so the order of the steps can be checked for a failing close too.
    FLog->push_back("close " + std::to_string(ChannelNumber()));
    if (FRaise) throw SocketException("broken pipe");
  }
  void SendWindowAdjust() override { FLog->push_back(std::to_string(ChannelNumber())); }
  void AfterChannelClosed() override { FLog->push_back("after " + std::to_string(ChannelNumber())); }

private:
  // Borrowed: the log must outlive the channel. The tests declare it before their channels.
  std::vector<std::string>* FLog;
  bool FRaise;
};

TEST(SshChannelRegistry, NumbersAreListedInTextOrderAndNeverReused) {
  LoopbackPeer peer([&](int fd) { LoopbackPeer::Recv(fd, 1); });
  auto vio = Dial(peer.Port());
  std::vector<std::string> log;
  TTestConnection c;
  {
    // A channel made while the connection is closed gets number 0 and uses up none: the first one
    // after Connect is 1.
    TTestChannel closedYet(&c, &log);
    EXPECT_EQ(closedYet.ChannelNumber(), 0u);  // the connection is closed
    EXPECT_TRUE(closedYet.GetClosed());
  }
  c.Connect(vio.get());
  std::vector<std::unique_ptr<TTestChannel>> channels;
  // Twelve channels, because text order differs from numeric order only once there are two-digit
  // numbers: "10" sorts before "2".
  for (int i = 1; i <= 12; ++i) {
    channels.push_back(std::make_unique<TTestChannel>(&c, &log));
    EXPECT_EQ(channels.back()->ChannelNumber(), uint32_t(i));
  }
  c.SendWindowAdjustForAllChannels();
  EXPECT_EQ(log, (std::vector<std::string>{"1", "10", "11", "12", "2", "3", "4", "5", "6", "7", "8", "9"}));
  EXPECT_EQ(c.FindChannel(10), channels[9].get());
  channels[9].reset();  // disposes itself
  EXPECT_EQ(c.FindChannel(10), nullptr);
  EXPECT_EQ(c.ChannelCount(), 11u);
  // Eleven channels are left, so a number derived from the count would be 12, which is still in
  // use, and filling the gap would give 10. 13 shows that the numbering simply runs on.
  TTestChannel next(&c, &log);
  EXPECT_EQ(next.ChannelNumber(), 13u);
}

TEST(SshChannelRegistry, UnregisteringClosesThenCleansUpAndPassesSocketErrorsOn) {
  LoopbackPeer peer([&](int fd) { LoopbackPeer::Recv(fd, 1); });
  auto vio = Dial(peer.Port());
  std::vector<std::string> log;
  TTestConnection c;
  c.Connect(vio.get());
  TTestChannel good(&c, &log);
  // Its Close throws. The cleanup step must still follow, the exception must reach the caller, and
  // the channel must be out of the registry afterwards, as the final count of 0 shows.
  TTestChannel broken(&c, &log, true);
  c.UnregisterChannel(good.ChannelNumber(), true);
  EXPECT_EQ(log, (std::vector<std::string>{"close 1", "after 1"}));
  EXPECT_TRUE(good.GetClosed());  // its connection reference is gone
  log.clear();
  EXPECT_THROW(c.UnregisterChannel(broken.ChannelNumber(), true), SocketException);
  EXPECT_EQ(log, (std::vector<std::string>{"close 2", "after 2"}));
  EXPECT_EQ(c.ChannelCount(), 0u);
}

// ---- against OpenSSH's sshd

class SshdPeer : public ::testing::Test {
protected:
  // One server is started for the whole suite and shared by its tests, which is why the pointer is
  // static.
  static void SetUpTestSuite() { FServer = std::make_unique<test::TSshd>(std::vector<std::string>{}, "ssh-test"); }
  static void TearDownTestSuite() { FServer.reset(); }
  void SetUp() override { START_SSHD(*FServer); }
  static int Port() { return FServer->Port(); }

  static inline std::unique_ptr<test::TSshd> FServer;
};

// Splits at commas and keeps empty names: "a,b" gives "a" and "b", and an empty list gives one
// empty name, because the loop also runs when at equals the size.
std::vector<std::string> SplitNames(const TBytes& list) {
  std::vector<std::string> out;
  std::string s(list.begin(), list.end());
  size_t at = 0;
  while (at <= s.size()) {
    // Without a further comma find returns npos, the largest size_t, and min turns that into the
    // end of the string.
    const size_t comma = std::min(s.find(',', at), s.size());
    out.push_back(s.substr(at, comma - at));
    at = comma + 1;
  }
  return out;
}

bool Has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The exchange succeeds and the server's KEXINIT, the first packet behind
// its identification line, arrives intact and parses to its last byte.
TEST_F(SshdPeer, IdentificationExchangeAndTheServersKexInit) {
  TSshConnectionParameters p;
  TQbSSHClientInfo info;
  p.ConnectionInfo = &info;
  auto vio = Dial(Port());
  TTestConnection c(p);
  c.Connect(vio.get());
  c.VersionNegotiation();
  // rfind with position 0 can match only at the start, so this is a prefix test; the release
  // number behind it depends on the installed server.
  EXPECT_EQ(c.Parameters().ServerVersion.rfind("SSH-2.0-OpenSSH_", 0), 0u) << c.Parameters().ServerVersion;
  EXPECT_EQ(info.Version(), c.Parameters().ServerVersion);
  EXPECT_EQ(c.Parameters().ClientVersion, "SSH-2.0-Ombrix_10.5");

  TSsh2Packet* packet = nullptr;
  // The buffer is tried before any read, since the packet may have arrived together with the
  // identification line. While ProcessData returns null the packet is incomplete, and needed says
  // how much the next read should ask for.
  int32_t needed = 0;
  while (!(packet = c.Handler.ProcessData(c.Socket()->Buffer(), needed))) c.ReadData(needed > 0 ? needed : 0);
  const TBytes payload(packet->Buffer.begin(), packet->Buffer.begin() + packet->Length);
  TSSH2DataReader r(payload);
  EXPECT_EQ(r.ReadPacketType(), 20);  // SSH_MSG_KEXINIT
  r.Read(16);                         // cookie
  std::vector<std::vector<std::string>> lists;
  // The ten lists come in the standard's fixed order: key exchange, host key, then ciphers, MACs,
  // compression and languages, each of these four first for client to server and then for server
  // to client. Index 6 is thus compression towards the server.
  for (int i = 0; i < 10; ++i) lists.push_back(SplitNames(r.ReadString()));
  r.ReadBool();  // first_kex_packet_follows
  EXPECT_EQ(r.ReadUInt32(), 0u);
  EXPECT_EQ(r.GetRest(), 0);
  EXPECT_TRUE(Has(lists[0], "curve25519-sha256"));
  EXPECT_TRUE(Has(lists[1], "ssh-ed25519"));
  EXPECT_TRUE(Has(lists[1], "rsa-sha2-256"));
  EXPECT_TRUE(Has(lists[2], "aes128-ctr"));
  EXPECT_TRUE(Has(lists[3], "aes256-ctr"));
  EXPECT_TRUE(Has(lists[4], "hmac-sha2-256-etm@openssh.com"));
  EXPECT_TRUE(Has(lists[6], "none"));
  // One packet has been received, so the counter stands at 1: the identification line is not a
  // packet and does not count.
  EXPECT_EQ(c.Handler.ReceiveSequence(), 1u);
}

}  // namespace
}  // namespace ombrix
