// The client and channel components against OpenSSH's sshd: direct channels
// carry bytes both ways and through many window adjusts, refused opens
// report the server's reason, and the forwarding modes work like ssh -L,
// ssh -D and ssh -R.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "SshTcpPeer.h"
#include "SshTestUtil.h"
#include "SshdPeer.h"
#include "security/crypto/QbErrors.h"
#include "security/pki/KelvaneKey.h"
#include "security/ssh/QbSSH2Channel.h"
#include "security/ssh/QbSSHChannel.h"
#include "security/ssh/QbSSHClient.h"
#include "security/ssh/QbSSHClientStorage.h"

namespace ombrix {
namespace {

using test::QbErrorOf;
using test::TSshd;
using test::TTcpPeer;

// A client logged in with the server's Ed25519 client key, expecting the
// server's RSA host key (the one the default offer agrees on).
class TClientFor {
public:
  explicit TClientFor(TSshd& Server) : FStorage(NewMemoryKeyStorage()) {
    const AnsiString user = Server.Value("OMBRIX_SSHD_USER");
    TQbKey key;
    key.ImportFrom(AnsiString(Server.Value("OMBRIX_SSHD_CLIENT_KEY")));
    StoreSshKey(FStorage.get(), user, key);
    TQbKey host;
    host.ImportFrom(AnsiString(Server.Value("OMBRIX_SSHD_HOST_KEYS") + "/ssh_host_rsa_key.pub"));
    StoreSshKey(FStorage.get(), "127.0.0.1", host);
    Client.SetHostName(u"127.0.0.1");
    Client.SetPort(Server.Port());
    Client.SetUser(Utf8ToWide(user));
    Client.SetAuthentication(TQbSSHAuthentication::atPublicKey);
    Client.SetKeyStorage(FStorage.get());
    Client.SetTimeout(20);
  }
  TQbSSHClient Client;

private:
  TQbStoragePtr FStorage;
};

void DirectTo(TQbSSHChannel& Channel, TQbSSHClient& Client, int Port) {
  Channel.SetClient(&Client);
  Channel.SetDirect(true);
  Channel.SetDestHost(u"127.0.0.1");
  Channel.SetDestPort(Port);
  Channel.SetTimeout(20);
}

TBytes ReadExactly(TQbSSHChannel& Channel, size_t Count) {
  TBytes out(Count);
  size_t got = 0;
  while (got < Count) {
    const int32_t n = Channel.ReadBuffer(out.data() + got, static_cast<int32_t>(Count - got));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

TEST(SshChannel, DirectChannelCarriesBytesBothWays) {
  TTcpPeer echo(TTcpPeer::TMode::tmEcho);
  ASSERT_GT(echo.Port(), 0);
  TSshd server({});
  START_SSHD(server);
  TClientFor c(server);
  TQbSSHChannel channel;
  DirectTo(channel, c.Client, echo.Port());
  std::atomic<int> arrivals{0};
  channel.SetEventsCallMode(TQbEventCallMode::ecDirectly);
  channel.OnAsyncReceive = [&](TQbSSHCustomChannel*) { ++arrivals; };
  channel.Connect();
  ASSERT_TRUE(c.Client.GetConnected());
  ASSERT_TRUE(channel.GetConnected());
  EXPECT_EQ(c.Client.GetChannelCount(), 1);
  EXPECT_NE(c.Client.GetServerVersion().find("OpenSSH"), AnsiString::npos);

  // One byte, more than one packet of the server's maximum, and more than
  // one window of the server's.
  for (size_t size : {size_t(1), size_t(100000), size_t(3) << 20}) {
    SCOPED_TRACE(size);
    const TBytes data = test::Pattern(size, static_cast<uint8_t>(size));
    std::thread writer([&] { EXPECT_EQ(channel.WriteBuffer(data, 0, static_cast<int32_t>(size)), int32_t(size)); });
    const TBytes back = ReadExactly(channel, size);
    writer.join();
    EXPECT_TRUE(back == data);
  }
  EXPECT_GT(arrivals.load(), 0);
  EXPECT_EQ(channel.WriteBuffer(nullptr, 0), 0);

  // The stream view writes and reads the same channel; seeking has no sense.
  TQbSSHStream& stream = channel.GetSSHStream();
  EXPECT_EQ(stream.Write("ping", 4), 4);
  char back[4] = {};
  EXPECT_EQ(stream.Read(back, 4), 4);
  EXPECT_EQ(std::string(back, 4), "ping");
  EXPECT_THROW(stream.Seek(0, TSeekOrigin::soBeginning), Exception);

  // A read with nothing coming answers 0 after the time-out.
  channel.SetTimeout(1);
  char none[8];
  EXPECT_EQ(channel.ReadBuffer(none, 8), 0);

  channel.Disconnect();
  EXPECT_FALSE(channel.GetConnected());
  // The server's end of the forwarded connection is closed too.
  for (int i = 0; i < 200 && echo.Ended() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(echo.Ended(), 1);

  // Connecting again opens a new channel on the same client.
  channel.SetTimeout(20);
  channel.Connect();
  channel.WriteString(u"again");
  EXPECT_EQ(ReadExactly(channel, 5), (TBytes{'a', 'g', 'a', 'i', 'n'}));
  c.Client.Disconnect();
  EXPECT_FALSE(c.Client.GetConnected());
  EXPECT_FALSE(channel.GetConnected());
}

TEST(SshChannel, ModeConflictsAndNonDirectUseFail) {
  TQbSSHChannel channel;
  // No client and no connection.
  EXPECT_EQ(QbErrorOf([&] { channel.Connect(); }), TQbErrorCode::seClientNotDefined);
  char b[1];
  EXPECT_EQ(QbErrorOf([&] { channel.ReadBuffer(b, 1); }), TQbErrorCode::seNotDirectChannel);
  EXPECT_EQ(QbErrorOf([&] { channel.WriteBuffer(b, 1); }), TQbErrorCode::seNotDirectChannel);
  EXPECT_EQ(QbErrorOf([&] { channel.GetSSHStream(); }), TQbErrorCode::seNotDirectChannel);
  TQbSSHClient client;
  // The client checks its settings before it opens a socket.
  client.SetUser(u"someone");
  client.SetPort(1);
  EXPECT_EQ(QbErrorOf([&] { client.Connect(); }), TQbErrorCode::seStorageNoSet);
  TQbStoragePtr storage = NewMemoryKeyStorage();
  client.SetUser(u"");
  client.SetKeyStorage(storage.get());
  EXPECT_EQ(QbErrorOf([&] { client.Connect(); }), TQbErrorCode::seEmptyUsername);
}

TEST(SshChannel, ClientDefaultsAndOptionRules) {
  TQbSSHClient client;
  EXPECT_EQ(client.Port(), 22);
  EXPECT_EQ(client.Timeout(), 30);
  EXPECT_EQ(client.Authentication(), TQbSSHAuthentication::atPassword);
  EXPECT_EQ(client.Options().ServerAliveCountMax(), 3);
  EXPECT_EQ(client.Options().ServerAliveInterval(), 0);
  EXPECT_TRUE(client.Options().TCPKeepAlive());
  EXPECT_EQ(client.Options().SocketReceiveBufferSize(), 32768);
  struct {
    int32_t in, stored;
  } rates[] = {{-250, 48}, {101, 0}, {100, 100}, {7, 7}};
  for (auto r : rates) {
    client.Options().SetMsgIgnoreRate(r.in);
    EXPECT_EQ(client.Options().MsgIgnoreRate(), r.stored) << r.in;
  }
  client.Options().SetRekeyLimit("  512m ");
  EXPECT_EQ(client.Options().RekeyLimit(), "512M");
  EXPECT_THROW(client.Options().SetRekeyLimit("lots"), Exception);
  EXPECT_EQ(client.Options().RekeyLimit(), "512M");
  client.SetHostName(u"  host  ");
  EXPECT_EQ(client.HostName(), u"host");
}

// The server's refusal of a direct channel reaches the caller as its text.
TEST(SshChannel, RefusedOpenGivesTheServersReason) {
  TTcpPeer echo(TTcpPeer::TMode::tmEcho);
  const int closed = TTcpPeer::ClosedPort();
  TSshd server({"PermitOpen 127.0.0.1:" + std::to_string(echo.Port()) + " 127.0.0.1:" + std::to_string(closed)});
  START_SSHD(server);
  TClientFor c(server);
  struct TCase {
    const char* name;
    int port;
    const char* text;  // part of the error message
  } cases[] = {
      {"allowed port, nothing listens", closed, "Connection refused"},
      {"port outside PermitOpen", echo.Port() == 1 ? 2 : 1, "open failed"},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.name);
    TQbSSHChannel channel;
    DirectTo(channel, c.Client, k.port);
    try {
      channel.Connect();
      ADD_FAILURE() << "opened";
    } catch (const EQbError& e) {
      EXPECT_EQ(e.ErrorCode(), TQbErrorCode::seOpenChannelError);
      EXPECT_NE(std::string(e.what()).find(k.text), std::string::npos) << e.what();
    }
    EXPECT_FALSE(channel.GetConnected());
  }
  // The connection stays usable: the allowed port opens.
  TQbSSHChannel ok;
  DirectTo(ok, c.Client, echo.Port());
  ok.Connect();
  ok.WriteString(u"x");
  EXPECT_EQ(ReadExactly(ok, 1), TBytes{'x'});
}

// 100 MiB from a generator through one direct channel (window 1 MiB): the
// local window is reopened about a hundred times and every byte arrives in
// order.
TEST(SshChannel, HundredMegabytesStreamThroughWindowAdjusts) {
  constexpr uint64_t total = uint64_t(100) << 20;
  TTcpPeer source(TTcpPeer::TMode::tmGenerator, total);
  TSshd server({});
  START_SSHD(server);
  TClientFor c(server);
  TQbSSHChannel channel;
  DirectTo(channel, c.Client, source.Port());
  channel.Connect();
  TBytes block(1 << 16);
  uint64_t got = 0;
  bool same = true;
  for (;;) {
    const int32_t n = channel.ReadBuffer(block.data(), static_cast<int32_t>(block.size()));
    if (n <= 0) break;
    for (int32_t i = 0; i < n && same; ++i) same = block[static_cast<size_t>(i)] == test::PatternByte(got + i);
    got += static_cast<uint64_t>(n);
  }
  // A hundred times the window: only adjusts let the server send it all.
  EXPECT_EQ(got, total);
  EXPECT_TRUE(same);
}

}  // namespace
}  // namespace ombrix
