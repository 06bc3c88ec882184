// The SSH-2 transport against OpenSSH's sshd: every key exchange, host-key
// type, cipher and MAC the server has; the host-key trust decision; key
// re-exchanges started by either side; keep-alive; and the failure paths
// after set-up. Key-exchange pieces that no server can be made to send
// (bad groups, out-of-range values) run against the exchanger directly.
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
#include "security/crypto/QbUtils.h"
#include "security/pki/KelvaneKey.h"
#include "security/ssh/QbSSH2Connection.h"
#include "security/ssh/QbSSH2DataHandler.h"
#include "security/ssh/QbSSH2KeyExchange.h"
#include "transport/NXVioTcp.h"

namespace ombrix {
namespace {

using test::QbErrorOf;

// Waits (bounded) until Condition holds.
template <class F>
bool WaitUntil(F&& Condition, int Seconds = 30) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
  while (!Condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

using test::TSshd;

std::unique_ptr<TNXVioTcp> Dial(int port) { return test::DialSshd(port); }

std::unique_ptr<TQbKey> LoadKey(const std::string& File) {
  auto key = std::make_unique<TQbKey>();
  key->ImportFrom(File);
  return key;
}

TBytes AuthRequestHead(const WideString& User, const char* Method) {
  TSSH2DataStream s;
  s.WritePacketType(SshMsg::UserAuthRequest);
  s.WriteWStr(User);
  s.WriteAStr("ssh-connection");
  s.WriteAStr(Method);
  return s.ToBytes();
}

// A connection that either logs in (the parameters' authentication) or only
// asks "none" and keeps the refusal: then it stays unauthenticated but
// receives. It counts the answers to global requests after set-up.
class TProbeConnection : public TSsh2Connection {
public:
  TProbeConnection(const TSshConnectionParameters& p, bool LogIn) : TSsh2Connection(p), FLogIn(LogIn) {}
  ~TProbeConnection() override = default;

  void AskNone() { TransmitPacket(AuthRequestHead(Parameters().User, "none")); }

  std::string Methods;  // of the answer to "none"
  std::atomic<int> GlobalReplies{0};

protected:
  void DoUserAuthentication() override {
    if (FLogIn) return TSsh2Connection::DoUserAuthentication();
    AskNone();
    const TBytes answer = SyncReceivePacket();
    if (answer[0] != SshMsg::UserAuthFailure) RaiseQbError(TQbErrorCode::seUnexpectedPacketType);
    TSSH2DataReader r(answer);
    r.ReadPacketType();
    const TBytes m = r.ReadString();
    Methods.assign(m.begin(), m.end());
  }
  void OnUnknownMessage(PacketTypeSSH2 Type) override {
    if (Type == SshMsg::RequestSuccess || Type == SshMsg::RequestFailure) ++GlobalReplies;
  }

private:
  bool FLogIn;
};

// The offer of one table row: everything restricted to one name each.
struct TOffer {
  const char* Kex;
  const char* HostKey;
  const char* Cipher;
  const char* MAC;
};

void Configure(TSshConnectionParameters& p, TQbSSHConnectionInfo& info, const TOffer& o, const std::string& user,
               TQbKey* login = nullptr) {
  p.Authentication = TQbSSHAuthentication::atPublicKey;
  p.PrivateKey = login;
  p.KeyExchangeAlgorithms = o.Kex;
  p.HostKeyAlgorithms = o.HostKey;
  p.CompressionClient = "none";
  p.CompressionServer = "none";
  p.User = Utf8ToWide(user);
  TQbSSHCiphers ciphers;
  ciphers.Add(CipherFactory::SSH2NameToCipherAlgorithm(o.Cipher));
  TQbSSHHMacAlgorithms macs;
  macs.Add(CipherFactory::SSH2NameToHMACAlgorithm(o.MAC));
  TQbSSHConnectionInfoUtils::SetCiphersClient(info, ciphers);
  TQbSSHConnectionInfoUtils::SetCiphersServer(info, ciphers);
  TQbSSHConnectionInfoUtils::SetHMACAlgorithms(info, macs);
  p.ConnectionInfo = &info;
}

// The server's host key of the row's host-key algorithm.
std::string HostKeyFile(TSshd& s, const std::string& alg) {
  std::string name = "ed25519";
  if (alg == "ssh-rsa" || alg.rfind("rsa-sha2-", 0) == 0) name = "rsa";
  if (alg == "ecdsa-sha2-nistp256") name = "ecdsa";
  if (alg == "ecdsa-sha2-nistp384") name = "ecdsa384";
  if (alg == "ecdsa-sha2-nistp521") name = "ecdsa521";
  return s.Value("OMBRIX_SSHD_HOST_KEYS") + "/ssh_host_" + name + "_key.pub";
}

const std::vector<std::string> AllAlgorithmsLines = {
    "KexAlgorithms +diffie-hellman-group1-sha1,diffie-hellman-group14-sha1,diffie-hellman-group-exchange-sha1",
    "Ciphers +aes128-cbc,aes192-cbc,aes256-cbc,3des-cbc",
    "HostKeyAlgorithms +ssh-rsa",
};

// Each row connects with only its names offered, checks what was agreed and
// the server's answer to "none", logs in, then re-keys from the client side
// and gets the answer to a global request through the new keys.
TEST(Ssh2Sshd, EveryAlgorithmTheServerHasCompletesAndReexchanges) {
  TSshd server(AllAlgorithmsLines);
  START_SSHD(server);
  auto login = LoadKey(server.Value("OMBRIX_SSHD_CLIENT_KEY"));
  const TOffer rows[] = {
      {"curve25519-sha256", "ssh-ed25519", "aes256-ctr", "hmac-sha2-256-etm@openssh.com"},
      {"curve25519-sha256@libssh.org", "ssh-ed25519", "aes128-ctr", "hmac-sha2-256"},
      {"ecdh-sha2-nistp256", "ssh-ed25519", "aes192-ctr", "hmac-sha2-512"},
      {"ecdh-sha2-nistp384", "ssh-ed25519", "aes256-ctr", "hmac-sha2-512-etm@openssh.com"},
      {"ecdh-sha2-nistp521", "ssh-ed25519", "aes128-cbc", "hmac-sha1"},
      {"diffie-hellman-group14-sha256", "ssh-ed25519", "aes192-cbc", "hmac-sha1-etm@openssh.com"},
      {"diffie-hellman-group16-sha512", "ssh-ed25519", "aes256-cbc", "hmac-sha2-256-etm@openssh.com"},
      {"diffie-hellman-group18-sha512", "ssh-ed25519", "3des-cbc", "hmac-sha2-256"},
      {"diffie-hellman-group-exchange-sha256", "ssh-ed25519", "aes256-ctr", "hmac-sha2-256-etm@openssh.com"},
      {"diffie-hellman-group14-sha1", "ssh-ed25519", "aes256-ctr", "hmac-sha2-256-etm@openssh.com"},
      {"diffie-hellman-group1-sha1", "ssh-ed25519", "aes256-ctr", "hmac-sha2-256-etm@openssh.com"},
      {"diffie-hellman-group-exchange-sha1", "ssh-ed25519", "aes256-ctr", "hmac-sha2-256-etm@openssh.com"},
      {"curve25519-sha256", "rsa-sha2-256", "aes256-ctr", "hmac-sha2-256-etm@openssh.com"},
      {"curve25519-sha256", "rsa-sha2-512", "aes256-ctr", "hmac-sha2-256-etm@openssh.com"},
      {"curve25519-sha256", "ssh-rsa", "aes256-ctr", "hmac-sha2-256-etm@openssh.com"},
      {"curve25519-sha256", "ecdsa-sha2-nistp256", "aes256-ctr", "hmac-sha2-256-etm@openssh.com"},
      {"curve25519-sha256", "ecdsa-sha2-nistp384", "aes256-ctr", "hmac-sha2-256-etm@openssh.com"},
      {"curve25519-sha256", "ecdsa-sha2-nistp521", "aes256-ctr", "hmac-sha2-256-etm@openssh.com"},
  };
  for (const TOffer& row : rows) {
    SCOPED_TRACE(std::string(row.Kex) + " " + row.HostKey + " " + row.Cipher + " " + row.MAC);
    TSshConnectionParameters p;
    TQbSSHClientInfo info;
    Configure(p, info, row, server.Value("OMBRIX_SSHD_USER"), login.get());
    auto hostKey = LoadKey(HostKeyFile(server, row.HostKey));
    p.HostKey = hostKey.get();
    p.OnError = [](void*, const Exception& e) { ADD_FAILURE() << e.what(); };
    auto vio = Dial(server.Port());
    TProbeConnection c(p, true);
    ASSERT_NO_THROW(c.Connect(vio.get()));
    EXPECT_EQ(CipherFactory::KeyExchangeAlgorithmToSSH2Name(info.KeyExchangeAlgorithm()).find(
                  std::string(row.Kex).substr(0, 17)),
              0u);
    EXPECT_EQ(info.HostKeyAlgorithmName(), row.HostKey);
    EXPECT_EQ(CipherFactory::CipherAlgorithmToSSH2Name(info.CipherServer()), row.Cipher);
    EXPECT_EQ(CipherFactory::HMACAlgorithmToSSH2Name(info.HMACServer()), row.MAC);
    const TBytes sessionId = c.SessionId();
    EXPECT_FALSE(sessionId.empty());

    c.ReexchangeKeys();
    // An 8192-bit group's exchange takes a long while in a sanitizer build on
    // a busy machine: the bound only keeps a lost answer from hanging.
    ASSERT_TRUE(WaitUntil([&] { return c.KeyExchangeCount() == 2 && !c.GetReexchangingKeys(); }, 180));
    c.SendAlive();
    ASSERT_TRUE(WaitUntil([&] { return c.GlobalReplies.load() == 1 || c.GetClosed(); }));
    EXPECT_EQ(c.SessionId(), sessionId);  // the first exchange's hash stays
    EXPECT_FALSE(c.GetClosed());
  }
}

// The trust decision: the configured key must match; without one (or on a
// mismatch) the event decides; a refusal fails with seHostKeyNotVerifed.
TEST(Ssh2Sshd, HostKeyTrust) {
  TSshd server({});
  START_SSHD(server);
  TQbKey other;
  other.GenerateEC(TQbECName::x25519);  // an Ed25519 key the server does not have
  auto right = LoadKey(HostKeyFile(server, "ssh-ed25519"));
  struct Case {
    const char* Name;
    TQbKey* Expected;
    int Event;  // 0 none, 1 accepts, 2 refuses
    TQbErrorCode Error;
  } cases[] = {
      {"right key", right.get(), 0, TQbErrorCode::seSuccess},
      {"wrong key", &other, 0, TQbErrorCode::seHostKeyNotVerifed},
      {"wrong key, event refuses", &other, 2, TQbErrorCode::seHostKeyNotVerifed},
      {"wrong key, event accepts", &other, 1, TQbErrorCode::seSuccess},
      {"no key, no event", nullptr, 0, TQbErrorCode::seHostKeyNotVerifed},
      {"no key, event accepts", nullptr, 1, TQbErrorCode::seSuccess},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    TSshConnectionParameters p;
    TQbSSHClientInfo info;
    Configure(p, info, {"curve25519-sha256", "ssh-ed25519", "aes256-ctr", "hmac-sha2-256"},
              server.Value("OMBRIX_SSHD_USER"));
    p.HostKey = k.Expected;
    int calls = 0;
    if (k.Event)
      p.OnServerKeyValidate = [&](void*, TQbKey* key, bool& accept) {
        ++calls;
        EXPECT_TRUE(key->Equals(right.get()));
        EXPECT_FALSE(accept);
        accept = k.Event == 1;
      };
    auto vio = Dial(server.Port());
    TProbeConnection c(p, false);
    EXPECT_EQ(QbErrorOf([&] { c.Connect(vio.get()); }), k.Error);
    if (k.Error == TQbErrorCode::seSuccess) {
      EXPECT_NE(c.Methods.find("publickey"), std::string::npos) << c.Methods;
    }
    EXPECT_EQ(calls, k.Event ? 1 : 0);
    EXPECT_EQ(c.Socket() == nullptr, k.Error != TQbErrorCode::seSuccess);
  }
}

// After login: a small client limit makes the client re-key during a
// transfer, the server's "RekeyLimit 64K" makes the server re-key, and the
// server answers every keep-alive (with a request failure).
TEST(Ssh2Sshd, ReexchangesByVolumeAndKeepAlive) {
  TSshd server({"RekeyLimit 64K"});
  START_SSHD(server);
  auto login = LoadKey(server.Value("OMBRIX_SSHD_CLIENT_KEY"));
  const TBytes chunk = test::Pattern(4000, 3);
  for (const bool clientLimit : {true, false}) {
    SCOPED_TRACE(clientLimit ? "client limit" : "server limit");
    TSshConnectionParameters p;
    TQbSSHClientInfo info;
    Configure(p, info, {"curve25519-sha256", "ssh-ed25519", "aes128-ctr", "hmac-sha2-256-etm@openssh.com"},
              server.Value("OMBRIX_SSHD_USER"), login.get());
    auto hostKey = LoadKey(HostKeyFile(server, "ssh-ed25519"));
    p.HostKey = hostKey.get();
    p.RekeyLimit = clientLimit ? 20000 : 0;
    p.ServerAliveInterval = clientLimit ? 0 : 1;
    p.ServerAliveCountMax = 2;
    int errors = 0;
    p.OnError = [&](void*, const Exception&) { ++errors; };
    auto vio = Dial(server.Port());
    TProbeConnection c(p, true);
    ASSERT_NO_THROW(c.Connect(vio.get()));
    // Two transfers of 100 ignore messages of 4000 bytes: each 400 KB, six
    // times the server's limit, twenty times the client's. Each re-keys.
    for (uint32_t round = 1; round <= 2; ++round) {
      for (int i = 0; i < 100; ++i) c.SendIgnorableData(chunk, 0, int32_t(chunk.size()));
      ASSERT_TRUE(WaitUntil([&] { return c.KeyExchangeCount() > round && !c.GetReexchangingKeys(); }))
          << c.KeyExchangeCount();
    }
    if (!clientLimit) {
      // Three answered keep-alives; unanswered, the third tick would end it.
      ASSERT_TRUE(WaitUntil([&] { return c.GlobalReplies.load() >= 3 || c.GetClosed(); }));
      EXPECT_LE(c.AliveCount(), 1u);
    }
    EXPECT_FALSE(c.GetClosed());
    EXPECT_EQ(errors, 0);
  }
}

// A channel registered with the connection that only waits for data.
class TWaitingChannel final : public TSshChannel {
public:
  explicit TWaitingChannel(TSshConnection* c) : TSshChannel(c, TQbChannelType::ctSession) {}
  ~TWaitingChannel() override { Dispose(); }
  int32_t Transmit(const TBytes&, int32_t, int32_t) override { return 0; }
  void Close() override { SetEOF(); }
  void SendWindowAdjust() override {}
  void AfterChannelClosed() override {}
};

// Failures after set-up end the connection: unanswered keep-alives (the
// unauthenticated server answers none), a packet whose MAC fails. Each
// wakes the reader of a channel, tells OnError where an error occurred,
// and sending afterwards raises.
TEST(Ssh2Sshd, FailuresAfterSetUpDisconnectAndWakeChannels) {
  TSshd server({});
  START_SSHD(server);
  for (const bool badMAC : {false, true}) {
    SCOPED_TRACE(badMAC ? "bad MAC" : "keep-alive unanswered");
    TSshConnectionParameters p;
    TQbSSHClientInfo info;
    Configure(p, info, {"curve25519-sha256", "ssh-ed25519", "aes256-ctr", "hmac-sha2-256"},
              server.Value("OMBRIX_SSHD_USER"));
    auto hostKey = LoadKey(HostKeyFile(server, "ssh-ed25519"));
    p.HostKey = hostKey.get();
    p.ServerAliveInterval = badMAC ? 0 : 1;
    p.ServerAliveCountMax = 1;
    std::atomic<int> errors{0};
    p.OnError = [&](void*, const Exception&) { ++errors; };
    auto vio = Dial(server.Port());
    TProbeConnection c(p, false);
    ASSERT_NO_THROW(c.Connect(vio.get()));
    TWaitingChannel channel(&c);
    ASSERT_NE(channel.ChannelNumber(), 0u);
    ASSERT_EQ(c.ChannelCount(), 1u);  // under the connection lock: the channel is complete
    std::atomic<bool> woken{false};
    std::thread reader([&] {
      channel.Readable(1, 60000);
      woken = true;
    });
    if (badMAC) {
      c.RefreshRecvKeys(nullptr, CipherFactory::CreateHMAC(TQbHMACAlgorithm::hmacSHA2_256, TBytes(32, 1)), false,
                        nullptr);
      c.AskNone();
    }
    EXPECT_TRUE(c.WaitForClose(30000));
    reader.join();
    EXPECT_TRUE(woken.load());
    EXPECT_TRUE(channel.GetClosed());
    EXPECT_EQ(errors.load(), badMAC ? 1 : 0);
    EXPECT_EQ(QbErrorOf([&] { c.AskNone(); }), TQbErrorCode::seConnectionClosed);
  }
}

// ---- the exchanger's checks on values no real server sends

TEST(Ssh2KeyExchange, NegotiationTakesTheClientsOrderAndIgnoresCase) {
  EXPECT_EQ(TKeyExchanger::DecideAlgorithm("curve25519-sha256,ecdh-sha2-nistp256",
                                           "ecdh-sha2-nistp256,curve25519-sha256", TQbErrorCode::seInternalError),
            "curve25519-sha256");
  EXPECT_EQ(TKeyExchanger::DecideAlgorithm(",AES128-CTR", "aes256-ctr,aes128-ctr", TQbErrorCode::seInternalError),
            "AES128-CTR");
  try {
    TKeyExchanger::DecideAlgorithm("a,b", "c", TQbErrorCode::seVerifyEncAlgFailed);
    ADD_FAILURE();
  } catch (const EQbError& e) {
    EXPECT_EQ(e.ErrorCode(), TQbErrorCode::seVerifyEncAlgFailed);
    EXPECT_EQ(std::string(e.what()), "The negotiation of encryption algorithm is failed (a,b <-> c)");
  }
}

TEST(Ssh2KeyExchange, GroupValuesMustLieStrictlyBetweenOneAndPMinusOne) {
  const TBigInteger& p = ModpPrime2048();
  struct Case {
    TBigInteger Value;
    bool In;
  } cases[] = {{TBigInteger(0), false},      {TBigInteger(1), false},   {TBigInteger(2), true},
               {p.Minus(2), true},           {p.Minus(1), false},       {p, false},
               {p.Add(5), false},            {TBigInteger(-3), false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Value.ToString(16));
    EXPECT_EQ(TKeyExchanger::InGroupRange(k.Value, p), k.In);
  }
}

// RFC 4253 7.2: keys longer than one digest continue with K || H || K1.
TEST(Ssh2KeyExchange, DerivedKeysContinueBeyondOneDigest) {
  const TBytes k = {0x00, 0x80, 0x01};  // leading zero dropped; mpint gets a 0 in front of 0x80
  const TBytes h = test::Pattern(20, 9);
  const TBytes session = test::Pattern(20, 77);
  const TBytes key = TKeyExchanger::DeriveKey(TQbHashAlgorithm::haSHA1, k, h, 'C', session, 32);
  ASSERT_EQ(key.size(), 32u);
  TSSHDataStream prefix;
  prefix.WriteAsBigInteger(TBytes{0x80, 0x01});
  prefix.WriteBuf(h);
  TSSHDataStream first;
  first.WriteBuf(prefix.ToBytes());
  first.WriteByte('C');
  first.WriteBuf(session);
  const TBytes k1 = CipherFactory::CreateHash(TQbHashAlgorithm::haSHA1)->ComputeHash(first.ToBytes());
  TSSHDataStream second;
  second.WriteBuf(prefix.ToBytes());
  second.WriteBuf(k1);
  const TBytes k2 = CipherFactory::CreateHash(TQbHashAlgorithm::haSHA1)->ComputeHash(second.ToBytes());
  EXPECT_EQ(TBytes(key.begin(), key.begin() + 20), k1);
  EXPECT_EQ(TBytes(key.begin() + 20, key.end()), TBytes(k2.begin(), k2.begin() + 12));
}

// ---- a scripted server for values no real server sends

TBytes ServerKexInit(const char* Kex, bool GuessFollows, bool Trailing) {
  TSSH2DataStream s;
  s.WritePacketType(SshMsg::KexInit);
  s.WriteBuf(test::Pattern(16, 1));
  s.WriteAStr(Kex);
  s.WriteAStr("ssh-ed25519");
  for (const char* list : {"aes256-ctr", "aes256-ctr", "hmac-sha2-256", "hmac-sha2-256", "none", "none", "", ""})
    s.WriteAStr(list);
  s.WriteBool(GuessFollows);
  s.WriteInt32(0);
  if (Trailing) s.WriteByte(0);
  return s.ToBytes();
}

// KEX_DH_REPLY (also KEX_ECDH_REPLY) with the server's value as an mpint or
// as a string.
TBytes ServerReply(const TBigInteger* F, const TBytes& Point) {
  TSSH2DataStream s;
  s.WritePacketType(31);
  s.WriteAsString(test::Pattern(51, 5));  // a host key never looked at
  if (F)
    s.WriteBI(*F);
  else
    s.WriteAsString(Point);
  s.WriteAsString(test::Pattern(83, 6));
  return s.ToBytes();
}

TBytes GexGroup(const TBigInteger& P, const TBigInteger& G) {
  TSSH2DataStream s;
  s.WritePacketType(31);
  s.WriteBI(P);
  s.WriteBI(G);
  return s.ToBytes();
}

// Every Diffie-Hellman method checks the server's values before anything
// else: f and the group's g strictly between 1 and p - 1, the group's prime
// 2048 to 8192 bits, a Curve25519 value that gives a zero secret. A guessed
// packet and bytes behind the KEXINIT's last field are refused as well.
TEST(Ssh2KeyExchange, ServerValuesOutOfRangeFailTheExchange) {
  const TBigInteger& p14 = ModpPrime2048();
  const TBigInteger one(1), two(2), zero(0);
  const TBigInteger pMinus1 = p14.Minus(1), pPlus1 = p14.Add(1);
  const TBigInteger big = ModpPrime8192().Shl_(1).Add(1);  // 8193 bits
  struct Case {
    const char* Name;
    TBytes KexInit;
    TBytes Reply;
    TQbErrorCode Error;
  } cases[] = {
      {"guessed packet follows", ServerKexInit("curve25519-sha256", true, false), {}, TQbErrorCode::seInvalidMessage},
      {"bytes behind KEXINIT", ServerKexInit("curve25519-sha256", false, true), {}, TQbErrorCode::seInvalidMessage},
      {"f = 0", ServerKexInit("diffie-hellman-group14-sha256", false, false), ServerReply(&zero, {}),
       TQbErrorCode::seServerF_OutOfRange},
      {"f = 1", ServerKexInit("diffie-hellman-group14-sha256", false, false), ServerReply(&one, {}),
       TQbErrorCode::seServerF_OutOfRange},
      {"f = p - 1", ServerKexInit("diffie-hellman-group14-sha1", false, false), ServerReply(&pMinus1, {}),
       TQbErrorCode::seServerF_OutOfRange},
      {"f = p + 1", ServerKexInit("diffie-hellman-group14-sha256", false, false), ServerReply(&pPlus1, {}),
       TQbErrorCode::seServerF_OutOfRange},
      {"1024-bit group", ServerKexInit("diffie-hellman-group-exchange-sha256", false, false),
       GexGroup(ModpPrime1024(), two), TQbErrorCode::seInvalidMessage},
      {"8193-bit group", ServerKexInit("diffie-hellman-group-exchange-sha256", false, false), GexGroup(big, two),
       TQbErrorCode::seInvalidMessage},
      {"g = 1", ServerKexInit("diffie-hellman-group-exchange-sha1", false, false), GexGroup(p14, one),
       TQbErrorCode::seInvalidMessage},
      {"g = p - 1", ServerKexInit("diffie-hellman-group-exchange-sha256", false, false), GexGroup(p14, pMinus1),
       TQbErrorCode::seInvalidMessage},
      {"all-zero Curve25519 value", ServerKexInit("curve25519-sha256", false, false), ServerReply(nullptr, TBytes(32, 0)),
       TQbErrorCode::seIllegalKeyShareParameters},
      {"short Curve25519 value", ServerKexInit("curve25519-sha256", false, false), ServerReply(nullptr, TBytes(31, 9)),
       TQbErrorCode::seIllegalKeyShareParameters},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    std::vector<TBytes> packets{k.KexInit};
    if (!k.Reply.empty()) packets.push_back(k.Reply);
    const std::string script = "SSH-2.0-Scripted\r\n" + test::Wire(packets);
    test::LoopbackPeer peer([&](int fd) {
      if (::write(fd, script.data(), script.size()) != ssize_t(script.size())) return;
      char buf[4096];
      while (::read(fd, buf, sizeof buf) > 0) {
      }
    });
    ASSERT_TRUE(peer.Ok());
    TSshConnectionParameters p;
    p.KeyExchangeAlgorithms =
        "curve25519-sha256,diffie-hellman-group14-sha256,diffie-hellman-group14-sha1,"
        "diffie-hellman-group-exchange-sha256,diffie-hellman-group-exchange-sha1";
    p.HostKeyAlgorithms = "ssh-ed25519";
    p.CompressionClient = p.CompressionServer = "none";
    auto vio = Dial(peer.Port());
    TProbeConnection c(p, false);
    EXPECT_EQ(QbErrorOf([&] { c.Connect(vio.get()); }), k.Error);
    EXPECT_EQ(c.Socket(), nullptr);
  }
}

}  // namespace
}  // namespace ombrix
