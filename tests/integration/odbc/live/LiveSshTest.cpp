// Connections with "Use SSH" to the harness's MariaDB through the harness's
// sshd, which opens channels only to the MariaDB's 127.0.0.1:port: the login
// ways (password, OpenSSH and PEM client keys, the keyboard-interactive
// retry), the server's key given or learned, TLS inside the channel, a
// refused channel, and a large result. While connected, no socket of this
// process goes to the MariaDB port: every byte runs through the channel.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "common/SourceDir.h"
#include "integration/odbc/live/LiveSupport.h"
#include "odbc/transport/ODBC_SSHIOHandler.h"
#include "runtime/NXBase64.h"
#include "security/crypto/QbHash.h"
#include "security/crypto/QbRandom.h"
#include "security/crypto/QbReaderWriter.h"
#include "security/crypto/QbUtils.h"
#include "security/pki/KelvaneEC.h"
#include "security/ssh/QbSSH2DataHandler.h"
#include "security/ssh/QbSSH2KeyExchange.h"
#include "security/pki/KelvaneKey.h"
#include "security/pki/KelvaneStorage.h"

namespace ombrix::test {
namespace {

namespace fs = std::filesystem;

// A fresh folder of this test, removed at the end.
struct TTempFolder {
  TTempFolder() {
    Path = fs::temp_directory_path() / ("ombrix_ssh_" + std::to_string(::getpid()) + "_" + std::to_string(++Serial));
    fs::remove_all(Path);
  }
  ~TTempFolder() {
    std::error_code ec;
    fs::remove_all(Path, ec);
  }
  std::string operator/(const std::string& name) const { return (Path / name).string(); }
  fs::path Path;
  static inline int Serial = 0;
};

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

class LiveSsh : public LiveOdbcTest {
protected:
  LiveSsh() { FConnectOnSetUp = false; }
  void SetUp() override {
    LiveOdbcTest::SetUp();
    if (!Ready()) return;
    OMBRIX_REQUIRE_SSHD(S);
    ASSERT_EQ(S.PermitOpen, "127.0.0.1:" + std::to_string(FDb.Port)) << "sshd forwards elsewhere";
  }

  // The MySQL part of a connection to the harness's database.
  std::string MySql(int port = 0) const {
    return "DRIVER={Ombrix Live};Data Source=127.0.0.1;Port=" + std::to_string(port ? port : FDb.Port) +
           ";Database=" + FDb.Database + ";UID=" + FDb.User + ";PWD={" + FDb.Password + "}";
  }
  // The SSH keys for the sshd at host with a user, and a storage folder.
  std::string Ssh(const std::string& host, const std::string& user, const std::string& storage) const {
    return ";Use SSH=True;SSH Host name=" + host + ";SSH Port=" + std::to_string(S.Port) + ";SSH User Name=" + user +
           (storage.empty() ? "" : ";SSH Storage Path=" + storage);
  }

  // The name the fixture's server key is learned under (its port is not 22).
  std::string Learned() const { return TODBCSSHIOHandler::LearnedHostKeyName(u"127.0.0.1", S.Port); }

  // The connection works and reaches the server only through the channel.
  void ExpectTunnelled() {
    EXPECT_EQ(ServerValue("SELECT 6*7"), "42");
    EXPECT_EQ(SocketsToPort(FDb.Port), 0) << "a socket of this process goes straight to the MariaDB port";
  }

  SshServer S;
};

TEST(SshHandlerNames, KeyNamesStayInTheirFolder) {
  using H = TODBCSSHIOHandler;
  struct TCase {
    const char16_t* Name;
    bool Host;
    const char* Expected;
  } cases[] = {
      {u"127.0.0.1", true, "127.0.0.1"},
      {u"DB-Gate_way.Example.com", true, "db-gate_way.example.com"},
      {u"../../etc/passwd", true, "%2E.%2F..%2Fetc%2Fpasswd"},
      {u"a\\b:c d", true, "a%5Cb%3Ac%20d"},
      {u"::1", true, "%3A%3A1"},
      {u"h\u00e9te", true, "h%C3%A9te"},
      {u"Id_RSA", false, "Id_RSA"},
  };
  for (const TCase& c : cases) EXPECT_EQ(H::EscapeKeyName(c.Name, c.Host), c.Expected);
  EXPECT_EQ(H::HostKeyName(u"  ../x  "), "%2E.%2Fx861690563F1B");
  EXPECT_EQ(H::HostKeyName(u""), "localhost861690563F1B");
  // Learned keys: by host name for port 22 (or 0, meaning 22), as before;
  // "[host]:port" for any other port, as OpenSSH's known_hosts.
  struct TLearned {
    const char16_t* Host;
    int32_t Port;
    const char* Expected;
  } learned[] = {
      {u"127.0.0.1", 22, "127.0.0.1861690563F1B"},
      {u"Db.Example.com", 0, "db.example.com861690563F1B"},
      {u" Db.Example.com ", 2222, "%5Bdb.example.com%5D%3A2222861690563F1B"},
      {u"", 2200, "%5Blocalhost%5D%3A2200861690563F1B"},
      {u"::1", 23, "%5B%3A%3A1%5D%3A23861690563F1B"},
  };
  for (const TLearned& l : learned) EXPECT_EQ(H::LearnedHostKeyName(l.Host, l.Port), l.Expected);
  EXPECT_EQ(H::ClientKeyName(u"/keys/id_rsa.pem"), "id_rsa861690563F1B");
  EXPECT_EQ(H::ClientKeyName(u"/keys/.hidden"), "%2Ehidden861690563F1B");
}

TEST(SshHandlerNames, LearnedKeysLiveUnderTheHomeFolder) {
  TTempFolder home;
  const char* old = std::getenv("HOME");
  const std::string saved = old ? old : "";
  ::setenv("HOME", home.Path.c_str(), 1);
  EXPECT_EQ(TODBCSSHIOHandler::HostKeyFolder(u""), home.Path.string() + "/.ombrix/ssh");
  EXPECT_EQ(TODBCSSHIOHandler::HostKeyFolder(u" /var/keys "), "/var/keys");
  ::setenv("HOME", "/", 1);
  EXPECT_EQ(TODBCSSHIOHandler::HostKeyFolder(u""), "");
  if (old) ::setenv("HOME", saved.c_str(), 1); else ::unsetenv("HOME");
}

TEST(SshHandlerNames, AnUnknownKeyThatCannotBeKeptIsRefused) {
  TTempFolder dir;
  fs::create_directories(dir.Path);
  std::ofstream(dir / "file") << "x";
  TQbKey key;
  key.GenerateEC(TQbECName::secp256r1);
  AnsiString why;
  // A folder below a plain file cannot be made.
  EXPECT_FALSE(TODBCSSHIOHandler::CheckLearnedHostKey(dir / "file/keys", "h861690563F1B", key, why));
  EXPECT_NE(why.find("cannot be kept"), AnsiString::npos) << why;
  EXPECT_FALSE(TODBCSSHIOHandler::CheckLearnedHostKey("", "h861690563F1B", key, why));
  // Learned, then the same accepted and another refused.
  EXPECT_TRUE(TODBCSSHIOHandler::CheckLearnedHostKey(dir / "keys", "h861690563F1B", key, why)) << why;
  EXPECT_TRUE(TODBCSSHIOHandler::CheckLearnedHostKey(dir / "keys", "h861690563F1B", key, why)) << why;
  TQbKey other;
  other.GenerateEC(TQbECName::secp256r1);
  EXPECT_FALSE(TODBCSSHIOHandler::CheckLearnedHostKey(dir / "keys", "h861690563F1B", other, why));
  EXPECT_NE(why.find("differs"), AnsiString::npos) << why;
}

// First connects of many threads at once learning a host's key into an
// empty folder (one the first of them makes, or one that is there): half
// are shown one key, half another. The key is written once; every thread
// shown it accepts it, and every thread shown the other is refused.
TEST(SshHandlerNames, HostKeyLearnedOnceFromManyThreads) {
  TQbKey keys[2];
  keys[0].GenerateEC(TQbECName::secp256r1);
  keys[1].GenerateEC(TQbECName::secp256r1);
  const AnsiString name = "h861690563F1B";
  for (const bool made : {false, true}) {
    SCOPED_TRACE(made ? "empty folder" : "no folder yet");
    TTempFolder dir;
    const std::string folder = dir / "keys";
    // The files renamed into the folder (how a key file is written) are
    // counted where the folder is there to be watched.
    int watch = -1;
    if (made) {
      fs::create_directories(folder);
      watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      ASSERT_GE(watch, 0);
      ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_MOVED_TO), 0);
    }
    constexpr int kThreads = 16;
    std::atomic<int> waiting{kThreads};
    std::vector<int> accepted(kThreads, -1);
    std::vector<std::string> why(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        TQbKey shown;
        shown.Assign(keys[t % 2]);
        // All start together.
        --waiting;
        while (waiting.load() > 0) std::this_thread::yield();
        AnsiString reason;
        accepted[static_cast<size_t>(t)] = TODBCSSHIOHandler::CheckLearnedHostKey(folder, name, shown, reason);
        why[static_cast<size_t>(t)] = reason;
      });
    for (auto& th : threads) th.join();
    // Whichever key came first is the one kept.
    const int kept = accepted[0] == 1 ? 0 : 1;
    for (int t = 0; t < kThreads; ++t) {
      SCOPED_TRACE("thread " + std::to_string(t));
      EXPECT_EQ(accepted[static_cast<size_t>(t)], t % 2 == kept ? 1 : 0) << why[static_cast<size_t>(t)];
      if (t % 2 != kept) {
        EXPECT_NE(why[static_cast<size_t>(t)].find("differs"), std::string::npos);
      }
    }
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path().filename().string());
    ASSERT_EQ(files, std::vector<std::string>{name + ".key"});
    TQbFileStorage storage;
    storage.SetPath(folder);
    TQbKey* stored = storage.GetKeys()->FindKey(name);
    ASSERT_NE(stored, nullptr);
    EXPECT_TRUE(stored->Equals(&keys[kept]));
    if (watch >= 0) {
      int renames = 0;
      alignas(inotify_event) char events[4096];
      for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;)
        for (char* p = events; p < events + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
          ++renames;
      ::close(watch);
      EXPECT_EQ(renames, 1) << "the learned key was written more than once";
    }
  }
}

// Every way to log in, one connection each.
TEST_F(LiveSsh, LoginWays) {
  if (!Ready()) return;
  TTempFolder keys;
  struct TCase {
    const char* Name;
    std::string Host, User, Keys;
    bool Connects;
    bool NeedsAuthUser;
  };
  const std::string pass = ";SSH Client Key Password={" + S.KeyPassphrase + "}";
  const std::vector<TCase> cases = {
      {"password", S.Host, S.AuthUser, ";SSH Password={" + S.AuthPassword + "}", true, true},
      {"wrong password", S.Host, S.AuthUser, ";SSH Password={not" + S.AuthPassword + "}", false, true},
      {"keyboard-interactive after the password is refused", S.KbdHost, S.AuthUser,
       ";SSH Password={" + S.AuthPassword + "}", true, true},
      {"keyboard-interactive, wrong password", S.KbdHost, S.AuthUser, ";SSH Password={not" + S.AuthPassword + "}",
       false, true},
      {"Ed25519 key (OpenSSH)", S.Host, S.KeyUser, ";SSH Client Key=" + S.Ed25519Key, true, false},
      {"RSA key (OpenSSH)", S.Host, S.KeyUser, ";SSH Client Key=" + S.RsaKey, true, false},
      {"RSA key with passphrase (OpenSSH)", S.Host, S.KeyUser, ";SSH Client Key=" + S.RsaPassKey + pass, true,
       false},
      {"RSA key with passphrase (PEM)", S.Host, S.KeyUser, ";SSH Client Key=" + S.RsaPemKey + pass, true, false},
      {"key where only keyboard-interactive is asked", S.KbdHost, S.KeyUser, ";SSH Client Key=" + S.Ed25519Key,
       false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.NeedsAuthUser && S.AuthUser.empty()) {
      ASSERT_FALSE(S.AuthUnavailable.empty());
      continue;  // sshd says why (not root): the key cases still run
    }
    std::string diag;
    const SQLRETURN rc = TryConnect(MySql() + Ssh(c.Host, c.User, keys.Path.string()) + c.Keys, diag);
    if (c.Connects) {
      ASSERT_TRUE(Ok(rc)) << diag;
      ExpectTunnelled();
    } else {
      EXPECT_EQ(rc, SQL_ERROR) << diag;
      EXPECT_NE(diag.find("Authentication failed"), std::string::npos) << diag;
    }
  }
}

// "SSH Server Key" must match the server's key; without it the key is
// learned on first use, kept as a public key only, and must match later.
TEST_F(LiveSsh, ServerKeyGivenOrLearned) {
  if (!Ready()) return;
  const std::string login = ";SSH Client Key=" + S.Ed25519Key;
  TTempFolder root;
  const std::string folder = root / "learned";
  std::string diag;
  // The client's default host-key algorithms put RSA first.
  ASSERT_TRUE(Ok(TryConnect(MySql() + Ssh(S.Host, S.KeyUser, folder) + login +
                                ";SSH Server Key=" + S.HostKeys + "/ssh_host_rsa_key.pub",
                            diag)))
      << diag;
  ExpectTunnelled();
  // A key the server does not have.
  {
    fs::create_directories(root.Path);
    TQbKey other;
    other.GenerateEC(TQbECName::secp256r1);
    const TBytes blob = other.GetSSHKeyData();
    const TBytes text = TBase64::Encode(blob);
    std::ofstream(root / "other.pub") << "ecdsa-sha2-nistp256 " << std::string(text.begin(), text.end()) << " x\n";
  }
  EXPECT_EQ(TryConnect(MySql() + Ssh(S.Host, S.KeyUser, folder) + login + ";SSH Server Key=" + (root / "other.pub"),
                       diag),
            SQL_ERROR);
  EXPECT_NE(diag.find("Host key not verified"), std::string::npos) << diag;
  EXPECT_FALSE(fs::exists(folder)) << "a given server key is never learned";

  // Learned: the folder for the owner only, one file of a public key.
  ASSERT_TRUE(Ok(TryConnect(MySql() + Ssh(S.Host, S.KeyUser, folder) + login, diag))) << diag;
  ExpectTunnelled();
  EXPECT_EQ(ModeOf(folder), 0700u);
  std::vector<fs::path> files{fs::directory_iterator(folder), fs::directory_iterator()};
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename().string(), Learned() + ".key");
  EXPECT_EQ(ModeOf(files[0].string()), 0600u);
  {
    TQbFileStorage storage;
    storage.SetPath(folder);
    TQbKey* learned = storage.GetKeys()->FindKey(Learned());
    ASSERT_NE(learned, nullptr);
    EXPECT_FALSE(learned->GetIsPrivate());
    // The first of the offer: the server's Ed25519 key.
    TQbKey ed;
    ed.ImportFrom(S.HostKeys + "/ssh_host_ed25519_key.pub");
    EXPECT_TRUE(learned->Equals(&ed));
  }
  // Accepted next time.
  ASSERT_TRUE(Ok(TryConnect(MySql() + Ssh(S.Host, S.KeyUser, folder) + login, diag))) << diag;
  ExpectTunnelled();
  // The client key was never written anywhere.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  // Another key kept for the host: refused, and the kept key stays.
  {
    TQbFileStorage storage;
    storage.SetPath(folder);
    TQbKeyList* list = storage.GetKeys();
    TQbKey* learned = list->FindKey(Learned());
    ASSERT_NE(learned, nullptr);
    list->Remove(learned);
    delete learned;
    TQbKey generated;
    generated.GenerateEC(TQbECName::secp256r1);
    auto kept = std::make_unique<TQbKey>();
    kept->SetSSHKeyData(generated.GetSSHKeyData());
    kept->SetItemName(Learned());
    list->Add(kept.release(), true);
  }
  EXPECT_EQ(TryConnect(MySql() + Ssh(S.Host, S.KeyUser, folder) + login, diag), SQL_ERROR);
  EXPECT_NE(diag.find("Host key not verified"), std::string::npos) << diag;

  // Without a storage path the key goes to the home folder, never to the
  // working directory.
  TTempFolder home;
  const char* old = std::getenv("HOME");
  const std::string saved = old ? old : "";
  ::setenv("HOME", home.Path.c_str(), 1);
  const fs::path cwd = fs::current_path();
  const bool before = fs::exists(cwd / (Learned() + ".key"));
  const SQLRETURN rc = TryConnect(MySql() + Ssh(S.Host, S.KeyUser, "") + login, diag);
  if (old) ::setenv("HOME", saved.c_str(), 1); else ::unsetenv("HOME");
  ASSERT_TRUE(Ok(rc)) << diag;
  EXPECT_TRUE(fs::exists(home / (".ombrix/ssh/" + Learned() + ".key")));
  EXPECT_EQ(ModeOf(home / ".ombrix"), 0700u);
  EXPECT_EQ(fs::exists(cwd / (Learned() + ".key")), before);

  // A storage folder that cannot be made: the unknown key is refused.
  std::ofstream(root / "plain") << "x";
  EXPECT_EQ(TryConnect(MySql() + Ssh(S.Host, S.KeyUser, root / "plain/keys") + login, diag), SQL_ERROR);
  EXPECT_NE(diag.find("Host key not verified"), std::string::npos) << diag;
}

// Each of the server's host keys works given as "SSH Server Key" and as the
// key learned before: its algorithm is offered first, so the server shows
// that key and no other.
TEST_F(LiveSsh, EachHostKeyGivenOrLearned) {
  if (!Ready()) return;
  const std::string login = ";SSH Client Key=" + S.Ed25519Key;
  for (const char* type : {"rsa", "ecdsa", "ed25519"}) {
    SCOPED_TRACE(type);
    const std::string file = S.HostKeys + "/ssh_host_" + type + "_key.pub";
    TTempFolder root;
    std::string diag;
    EXPECT_TRUE(Ok(TryConnect(MySql() + Ssh(S.Host, S.KeyUser, root / "given") + login + ";SSH Server Key=" + file,
                              diag)))
        << diag;
    // Learned before: the key kept in the folder as the driver keeps it.
    {
      TQbFileStorage storage;
      storage.SetPath(root / "learned");
      auto kept = std::make_unique<TQbKey>();
      kept->ImportFrom(file);
      kept->SetItemName(Learned());
      storage.GetKeys()->Add(kept.release(), true);
    }
    ASSERT_TRUE(Ok(TryConnect(MySql() + Ssh(S.Host, S.KeyUser, root / "learned") + login, diag))) << diag;
    ExpectTunnelled();
  }
}

// A second server of the fixture's kind (its own fresh host keys and client
// keys) on another port of the same host, stopped at the end.
class TSecondSshd {
public:
  TSecondSshd() {
    const char* dir = std::getenv("OMBRIX_TEST_ENV_DIR");
    if (!dir) return;
    FEnv = std::string(dir) + "/sshd-second-" + std::to_string(::getpid()) + ".env";
    FStarted = std::system(("bash '" + SourceDir() + "/scripts/sshd_integration.sh' start '" + FEnv + "'").c_str()) == 0;
    std::ifstream in(FEnv);
    for (std::string line; std::getline(in, line);) {
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string v = line.substr(eq + 1);
      if (v.size() >= 2 && v.front() == '\'') v = v.substr(1, v.size() - 2);
      FValues[line.substr(0, eq)] = v;
    }
  }
  ~TSecondSshd() {
    if (FEnv.empty()) return;
    const int rc = std::system(("bash '" + SourceDir() + "/scripts/sshd_integration.sh' stop '" + FEnv + "'").c_str());
    EXPECT_EQ(rc, 0) << "sshd did not stop";
  }
  bool Started() { return FStarted && !Value("OMBRIX_SSHD_PORT").empty(); }
  std::string Value(const std::string& Key) { return FValues.count(Key) ? FValues[Key] : std::string(); }

private:
  std::string FEnv;
  bool FStarted = false;
  std::map<std::string, std::string> FValues;
};

// Two servers on two ports of one host: each key is learned under its own
// "[host]:port" name, each is accepted later, and a key kept for one port
// is refused from the other server.
TEST_F(LiveSsh, HostKeysLearnedPerPort) {
  if (!Ready()) return;
  TSecondSshd second;
  ASSERT_TRUE(second.Started()) << "scripts/sshd_integration.sh start failed";
  const int port2 = std::stoi(second.Value("OMBRIX_SSHD_PORT"));
  ASSERT_NE(port2, S.Port);
  TTempFolder root;
  const std::string folder = root / "learned";
  // The fixture's server, and the second with its own client key.
  const std::string first = MySql() + Ssh(S.Host, S.KeyUser, folder) + ";SSH Client Key=" + S.Ed25519Key;
  const std::string other = MySql() + ";Use SSH=True;SSH Host name=127.0.0.1;SSH Port=" + std::to_string(port2) +
                            ";SSH User Name=" + second.Value("OMBRIX_SSHD_USER") + ";SSH Storage Path=" + folder +
                            ";SSH Client Key=" + second.Value("OMBRIX_SSHD_CLIENT_KEY");
  const std::string name1 = Learned();
  const std::string name2 = TODBCSSHIOHandler::LearnedHostKeyName(u"127.0.0.1", port2);
  EXPECT_EQ(name2, "%5B127.0.0.1%5D%3A" + std::to_string(port2) + TODBCSSHIOHandler::KeyNameSuffix);
  std::string diag;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "learned" : "accepted");
    ASSERT_TRUE(Ok(TryConnect(first, diag))) << diag;
    ExpectTunnelled();
    ASSERT_TRUE(Ok(TryConnect(other, diag))) << diag;
    ExpectTunnelled();
  }
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  std::vector<std::string> expected{name1 + ".key", name2 + ".key"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected);
  {
    // Each server's own key, kept under its own name.
    TQbFileStorage storage;
    storage.SetPath(folder);
    TQbKey ed1, ed2;
    ed1.ImportFrom(S.HostKeys + "/ssh_host_ed25519_key.pub");
    ed2.ImportFrom(second.Value("OMBRIX_SSHD_HOST_KEYS") + "/ssh_host_ed25519_key.pub");
    ASSERT_NE(storage.GetKeys()->FindKey(name1), nullptr);
    ASSERT_NE(storage.GetKeys()->FindKey(name2), nullptr);
    EXPECT_TRUE(storage.GetKeys()->FindKey(name1)->Equals(&ed1));
    EXPECT_TRUE(storage.GetKeys()->FindKey(name2)->Equals(&ed2));
  }
  // The second server's key kept for the first server's port: refused.
  {
    TQbFileStorage storage;
    storage.SetPath(folder);
    TQbKeyList* list = storage.GetKeys();
    TQbKey* kept = list->FindKey(name1);
    list->Remove(kept);
    delete kept;
    auto swapped = std::make_unique<TQbKey>();
    swapped->ImportFrom(second.Value("OMBRIX_SSHD_HOST_KEYS") + "/ssh_host_ed25519_key.pub");
    swapped->SetItemName(name1);
    list->Add(swapped.release(), true);
  }
  EXPECT_EQ(TryConnect(first, diag), SQL_ERROR);
  EXPECT_NE(diag.find("Host key not verified"), std::string::npos) << diag;
  ASSERT_TRUE(Ok(TryConnect(other, diag))) << diag;
}

// The bytes this process has allocated and not freed.
int64_t HeapInUse() { return static_cast<int64_t>(::mallinfo2().uordblks); }

// 100 MB of rows (1600 of 64 KiB) read slowly through the channel: the server waits for the
// reader (the window is given back as the rows are read), so the process
// never holds much more than a window and a row, however far ahead the
// server could be.
TEST_F(LiveSsh, SlowReaderKeepsMemoryBounded) {
  if (!Ready()) return;
  TTempFolder keys;
  // The growth of the resident size while the rows are read slowly, over a
  // plain connection and through the channel.
  int64_t growth[2] = {0, 0};
  for (const bool ssh : {false, true}) {
    SCOPED_TRACE(ssh ? "through SSH" : "plain");
    std::string diag;
    ASSERT_TRUE(Ok(TryConnect(MySql() + (ssh ? Ssh(S.Host, S.KeyUser, keys.Path.string()) + ";SSH Client Key=" +
                                                   S.Ed25519Key
                                             : std::string()),
                              diag)))
        << diag;
    // Rows of 64 KiB, so that what the driver reads ahead stays small.
    constexpr int rows = 1600, size = 1 << 16;
    SQLHSTMT st = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &st), SQL_SUCCESS);
    // 40 x 40 rows (a recursive query stops after 1000 steps).
    std::u16string sql = U("WITH RECURSIVE t(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM t WHERE n < 39) "
                           "SELECT a.n * 40 + b.n, REPEAT('x', " + std::to_string(size) + ") FROM t a, t b");
    const int64_t before = HeapInUse();
    ASSERT_TRUE(Ok(SQLExecDirectW(st, sql.data(), SQL_NTS))) << DiagRecords(SQL_HANDLE_STMT, st);
    std::vector<char> value(size + 1);
    int64_t most = 0;
    int seen = 0;
    while (SQLFetch(st) == SQL_SUCCESS) {
      SQLLEN ind = 0;
      ASSERT_EQ(SQLGetData(st, 2, SQL_C_CHAR, value.data(), static_cast<SQLLEN>(value.size()), &ind), SQL_SUCCESS);
      ASSERT_EQ(ind, size);
      // The server has all the time it needs to run ahead.
      if (seen % 16 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(seen == 0 ? 3000 : 20));
      most = std::max(most, HeapInUse());
      ++seen;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    EXPECT_EQ(seen, rows);
    growth[ssh] = most - before;
  }
  // The channel adds at most a window and its packets, never the result.
  EXPECT_LT(growth[1], growth[0] + (int64_t(16) << 20)) << "plain " << growth[0] << ", through SSH " << growth[1];
  EXPECT_LT(growth[1], int64_t(32) << 20);
}

// "Use SSL" with "Use SSH": the TLS handshake runs inside the channel.
TEST_F(LiveSsh, TlsInsideTheChannel) {
  if (!Ready()) return;
  const std::string ca = PeerValue("OMBRIX_MYSQL_SSL_CA");
  ASSERT_FALSE(ca.empty()) << "the harness's MariaDB runs without its test certificates";
  TTempFolder keys;
  const std::string tls = "DRIVER={Ombrix Live};Data Source=127.0.0.1;Port=" + std::to_string(FDb.Port) +
                          ";Database=" + FDb.Database + ";UID=" + PeerValue("OMBRIX_MYSQL_SSL_USER") + ";PWD={" +
                          PeerValue("OMBRIX_MYSQL_SSL_PASSWORD") + "};Use SSL=True;SSL CA Cert=" + ca;
  std::string diag;
  // Without SSH the TLS connection is a socket to the MariaDB port.
  ASSERT_TRUE(Ok(TryConnect(tls, diag))) << diag;
  EXPECT_EQ(SocketsToPort(FDb.Port), 1);
  ASSERT_TRUE(Ok(TryConnect(tls + Ssh(S.Host, S.KeyUser, keys.Path.string()) + ";SSH Client Key=" + S.Ed25519Key,
                            diag)))
      << diag;
  EXPECT_EQ(ServerValue("SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS "
                        "WHERE VARIABLE_NAME = 'SSL_VERSION'"),
            "TLSv1.2");
  ExpectTunnelled();
}

// The server opens channels only to PermitOpen: its refusal is the error.
TEST_F(LiveSsh, ChannelOutsidePermitOpenIsRefused) {
  if (!Ready()) return;
  TTempFolder keys;
  std::string diag;
  const int other = FDb.Port == 65535 ? FDb.Port - 1 : FDb.Port + 1;
  EXPECT_EQ(TryConnect(MySql(other) + Ssh(S.Host, S.KeyUser, keys.Path.string()) + ";SSH Client Key=" +
                           S.Ed25519Key,
                       diag),
            SQL_ERROR);
  EXPECT_NE(diag.find("open failed"), std::string::npos) << diag;
}

// 100 MB of rows stream through the channel's window adjusts intact.
TEST_F(LiveSsh, LargeResult) {
  if (!Ready()) return;
  TTempFolder keys;
  std::string diag;
  ASSERT_TRUE(Ok(TryConnect(MySql() + Ssh(S.Host, S.KeyUser, keys.Path.string()) + ";SSH Client Key=" + S.Ed25519Key,
                            diag)))
      << diag;
  ExpectLargeResult(100, 1 << 20);
  ExpectTunnelled();
}


// ---- a scripted server for keyboard-interactive questions no sshd asks

// An SSH server of one offer (curve25519-sha256, ssh-ed25519 with HostKey,
// aes128-ctr, hmac-sha2-256) that refuses "none" and "password", asks the
// keyboard-interactive Prompts (text, echo) and records every answer list,
// then refuses again. Connections are served one after the other.
class TQuestionServer {
public:
  TQuestionServer(const std::string& HostKeyFile, std::vector<std::pair<std::string, bool>> Prompts)
      : FPrompts(std::move(Prompts)) {
    FHostKey.ImportFrom(HostKeyFile);
    FListen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(FListen, 4) != 0 ||
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    FPort = ntohs(a.sin_port);
    FThread = std::thread([this] { AcceptLoop(); });
  }
  ~TQuestionServer() {
    FStop = true;
    ::shutdown(FListen, SHUT_RDWR);
    const int s = FConnection.load();
    if (s >= 0) ::shutdown(s, SHUT_RDWR);
    if (FThread.joinable()) FThread.join();
    ::close(FListen);
  }
  int Port() const { return FPort; }
  std::vector<std::vector<std::string>> Answers() {
    std::lock_guard<std::mutex> g(FLock);
    return FAnswers;
  }

private:
  class TReceiver final : public TSsh2DataHandler {
  public:
    void OnPacket(TSsh2Packet&) override {}
    void OnError(const Exception&) override {}
    void OnClosed() override {}
  };
  struct TLink {
    explicit TLink(int S) : Socket(S) {}
    int Socket;
    uint32_t SendSequence = 0;
    TSsh2Packet Out;
    TDataPacket In;
    TReceiver Receiver;
    void Send(const TBytes& Payload) {
      Out.InitWithPayload(Payload, 0, int32_t(Payload.size()), SendSequence++, SystemRandom().get());
      const uint8_t* b = Out.Buffer.data() + 4;
      for (size_t n = size_t(Out.WireCount()); n > 0;) {
        const ssize_t w = ::send(Socket, b, n, MSG_NOSIGNAL);
        if (w <= 0) throw Exception("send failed");
        b += w;
        n -= size_t(w);
      }
    }
    TBytes Receive() {
      for (;;) {
        int32_t needed = 0;
        if (TSsh2Packet* p = Receiver.ProcessData(In, needed)) return TBytes(p->Buffer.begin(), p->Buffer.begin() + p->Length);
        In.CheckAndRealloc(std::max(needed, 4096));
        const ssize_t r = ::recv(Socket, In.Buffer.data() + In.WritePos, size_t(In.FreeCount()), 0);
        if (r <= 0) throw Exception("connection ended");
        In.WritePos += int32_t(r);
      }
    }
  };
  static AnsiString Text(const TBytes& b) { return AnsiString(b.begin(), b.end()); }

  void AcceptLoop() {
    while (!FStop) {
      const int s = ::accept(FListen, nullptr, nullptr);
      if (s < 0) return;
      FConnection = s;
      try {
        Serve(s);
      } catch (const std::exception&) {
      }
      FConnection = -1;
      ::close(s);
    }
  }

  void Serve(int s) {
    const std::string line = "SSH-2.0-OmbrixQuestions_1.0";
    const std::string hello = line + "\r\n";
    ::send(s, hello.data(), hello.size(), MSG_NOSIGNAL);
    std::string client;
    for (char c = 0; c != '\n';) {
      if (::recv(s, &c, 1, 0) != 1) return;
      if (c != '\r' && c != '\n') client += c;
    }
    TLink link(s);
    TSSH2DataStream kexinit;
    kexinit.WritePacketType(20);
    kexinit.WriteBuf(TBytes(16, 0x5a));
    for (const char* n : {"curve25519-sha256", "ssh-ed25519", "aes128-ctr", "aes128-ctr", "hmac-sha2-256",
                          "hmac-sha2-256", "none", "none", "", ""})
      kexinit.WriteAStr(n);
    kexinit.WriteBool(false);
    kexinit.WriteInt32(0);
    const TBytes serverInit = kexinit.ToBytes();
    link.Send(serverInit);
    const TBytes clientInit = link.Receive();
    TBytes init = link.Receive();  // KEX_ECDH_INIT
    TSSH2DataReader r(init);
    if (r.ReadPacketType() != 30) return;
    const TBytes clientPoint = r.ReadString();
    TQbKey eph;
    eph.GenerateEC(TQbECName::x25519, SystemRandom().get());
    const TQbECData& ec = eph.ECData();
    TQbCustomECCryptography& curve = *ec.ECCryptography;
    const TBytes serverPoint = curve.EncodePointToOctetString(ec.PublicPoint.get());
    TBytes k = curve.EncodePointToOctetString(
        curve.MulPoint(curve.DecodePointFromOctetString(clientPoint, 0, 32).get(), ec.PrivateKoef.get()).get());
    while (!k.empty() && k[0] == 0) k.erase(k.begin());
    const TBytes hostBlob = FHostKey.GetSSHKeyData();
    TSSHDataStream h;
    h.WriteAStr(client);
    h.WriteAStr(line);
    h.WriteAsString(clientInit);
    h.WriteAsString(serverInit);
    h.WriteAsString(hostBlob);
    h.WriteAsString(clientPoint);
    h.WriteAsString(serverPoint);
    h.WriteAsBigInteger(k);
    const TBytes exchangeHash = CipherFactory::CreateHash(TQbHashAlgorithm::haSHA2_256)->ComputeHash(h.ToBytes());
    FHostKey.ECData().ECCryptography->SSHFormat = true;
    TSSHDataStream sig;
    sig.WriteAStr("ssh-ed25519");
    sig.WriteAsString(FHostKey.Sign(exchangeHash, CipherFactory::SSH2NameToHashAlgorithm("ssh-ed25519"),
                                    TQbPaddingMode::pmPKCS1));
    TSSH2DataStream reply;
    reply.WritePacketType(31);
    reply.WriteAsString(hostBlob);
    reply.WriteAsString(serverPoint);
    reply.WriteAsString(sig.ToBytes());
    link.Send(reply.ToBytes());
    link.Send(TBytes{21});
    auto derive = [&](char letter, int32_t size) {
      return TKeyExchanger::DeriveKey(TQbHashAlgorithm::haSHA2_256, k, exchangeHash, letter, exchangeHash, size);
    };
    auto cipher = [&](char iv, char key, bool encrypt) {
      std::unique_ptr<TSymmetricAlgorithm> c =
          CipherFactory::CreateCipher(TQbSymmetricAlgorithm::saAES128_ctr, derive(key, 16), derive(iv, 16));
      if (encrypt)
        c->CreateEncryptor();
      else
        c->CreateDecryptor();
      return std::unique_ptr<ICryptoTransform>(std::move(c));
    };
    link.Out.SetCipher(cipher('B', 'D', true), CipherFactory::CreateHMAC(TQbHMACAlgorithm::hmacSHA2_256, derive('F', 32)),
                       false);
    if (link.Receive() != TBytes{21}) return;
    link.Receiver.SetCipher(cipher('A', 'C', false),
                            CipherFactory::CreateHMAC(TQbHMACAlgorithm::hmacSHA2_256, derive('E', 32)), false);
    if (link.Receive()[0] != 5) return;  // SERVICE_REQUEST
    TSSH2DataStream accept;
    accept.WritePacketType(6);
    accept.WriteAStr("ssh-userauth");
    link.Send(accept.ToBytes());
    TSSH2DataStream refuse;
    refuse.WritePacketType(51);
    refuse.WriteAStr("keyboard-interactive");
    refuse.WriteBool(false);
    for (;;) {
      const TBytes request = link.Receive();
      TSSH2DataReader q(request);
      if (q.ReadPacketType() != 50) return;
      q.ReadString();
      q.ReadString();
      if (Text(q.ReadString()) != "keyboard-interactive") {
        link.Send(refuse.ToBytes());
        continue;
      }
      TSSH2DataStream ask;
      ask.WritePacketType(60);
      ask.WriteAStr("");
      ask.WriteAStr("");
      ask.WriteAStr("");
      ask.WriteInt32(uint32_t(FPrompts.size()));
      for (const auto& [prompt, echo] : FPrompts) {
        ask.WriteAStr(prompt);
        ask.WriteBool(echo);
      }
      link.Send(ask.ToBytes());
      const TBytes response = link.Receive();
      TSSH2DataReader a(response);
      if (a.ReadPacketType() != 61) return;
      std::vector<std::string> answers(a.ReadUInt32());
      for (std::string& answer : answers) answer = Text(a.ReadString());
      {
        std::lock_guard<std::mutex> g(FLock);
        FAnswers.push_back(answers);
      }
      link.Send(refuse.ToBytes());
    }
  }

  std::vector<std::pair<std::string, bool>> FPrompts;
  TQbKey FHostKey;
  int FListen = -1;
  int FPort = 0;
  std::atomic<int> FConnection{-1};
  std::atomic<bool> FStop{false};
  std::thread FThread;
  std::mutex FLock;
  std::vector<std::vector<std::string>> FAnswers;
};

// Keyboard-interactive gets the password only for a single question that
// is not echoed (a password prompt); an echoed question or several get
// empty answers, and the connection fails.
TEST_F(LiveSsh, KeyboardInteractiveAnswersOnlyAPasswordPrompt) {
  if (!Ready()) return;
  struct TCase {
    const char* Name;
    std::vector<std::pair<std::string, bool>> Prompts;
    std::vector<std::string> Answers;
  } cases[] = {
      {"one hidden prompt", {{"Password: ", false}}, {"s3cret"}},
      {"one echoed prompt", {{"Verification code: ", true}}, {""}},
      {"two hidden prompts", {{"Password: ", false}, {"Token: ", false}}, {"", ""}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TQuestionServer server(S.Ed25519Key, c.Prompts);
    ASSERT_GT(server.Port(), 0);
    TTempFolder keys;
    std::string diag;
    EXPECT_EQ(TryConnect(MySql() + ";Use SSH=True;SSH Host name=127.0.0.1;SSH Port=" + std::to_string(server.Port()) +
                             ";SSH User Name=tester;SSH Password={s3cret};SSH Storage Path=" + keys.Path.string(),
                         diag),
              SQL_ERROR);
    EXPECT_NE(diag.find("Authentication failed"), std::string::npos) << diag;
    const auto answers = server.Answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], c.Answers);
  }
}
}  // namespace
}  // namespace ombrix::test

namespace ombrix::test {
namespace {

// A statement that runs past its query time-out through the channel (and
// with TLS inside it): the application hears of the time-out, and no later
// statement gets the cut-off statement's answer.
// The session's deadline reaches the channel: a query that runs out of time
// gives HYT00 and the next query its own answer (never the one left behind),
// and a query that answers after the connection time-out but within its own
// limit is still read. Plain and with TLS inside the channel.
TEST_F(LiveSsh, QueryTimeOutNeverLeavesAnAnswerBehind) {
  if (!Ready()) return;
  constexpr SQLINTEGER kQueryTimeout = 0;  // SQL_ATTR_QUERY_TIMEOUT
  struct TCase {
    const char* Sql;
    int QueryTimeout;
    const char* State;  // empty: the query answers
  } cases[] = {
      {"SELECT SLEEP(4)", 1, "HYT00"},
      {"SELECT SLEEP(3)", 8, ""},
      {"SELECT SLEEP(4)", 1, "HYT00"},
  };
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS in the channel" : "plain");
    TTempFolder keys;
    std::string diag;
    ASSERT_TRUE(Ok(TryConnect(MySql() + Ssh(S.Host, S.KeyUser, keys.Path.string()) + ";SSH Client Key=" +
                                  S.Ed25519Key + ";Connect Timeout=2" +
                                  (tls ? ";Use SSL=True;SSL CA Cert=" + PeerValue("OMBRIX_MYSQL_SSL_CA") : ""),
                              diag)))
        << diag;
    int round = 0;
    for (const TCase& t : cases) {
      SCOPED_TRACE(std::string(t.Sql) + " within " + std::to_string(t.QueryTimeout) + " s");
      SQLHSTMT stmt = nullptr;
      ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &stmt), SQL_SUCCESS);
      ASSERT_EQ(SQLSetStmtAttrW(stmt, kQueryTimeout, Int(t.QueryTimeout), 0), SQL_SUCCESS);
      std::u16string sql = U(t.Sql);
      const SQLRETURN rc = SQLExecDirectW(stmt, sql.data(), SQL_NTS);
      if (*t.State) {
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(FirstState(SQL_HANDLE_STMT, stmt), t.State) << DiagRecords(SQL_HANDLE_STMT, stmt);
      } else {
        EXPECT_EQ(rc, SQL_SUCCESS) << DiagRecords(SQL_HANDLE_STMT, stmt);
      }
      SQLFreeHandle(SQL_HANDLE_STMT, stmt);

      stmt = nullptr;
      ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &stmt), SQL_SUCCESS);
      std::u16string next = U("SELECT 12345 + " + std::to_string(++round));
      ASSERT_EQ(SQLExecDirectW(stmt, next.data(), SQL_NTS), SQL_SUCCESS) << DiagRecords(SQL_HANDLE_STMT, stmt);
      ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << DiagRecords(SQL_HANDLE_STMT, stmt);
      SQLINTEGER value = 0;
      SQLLEN ind = 0;
      ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &value, 0, &ind), SQL_SUCCESS);
      EXPECT_EQ(value, 12345 + round);
      SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
  }
}

// "Connect Timeout" bounds the SSH connect: a server that accepts the TCP
// connection and never speaks fails the connect at that time-out, long
// before the SSH client's own 30 seconds.
TEST_F(LiveSsh, ConnectTimeoutBoundsTheSshConnect) {
  if (!Ready()) return;
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(silent, 4), 0);  // the kernel accepts; nobody answers
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  TTempFolder keys;
  std::string diag;
  const auto start = std::chrono::steady_clock::now();
  const SQLRETURN rc = TryConnect(MySql() + ";Use SSH=True;SSH Host name=127.0.0.1;SSH Port=" +
                                      std::to_string(ntohs(addr.sin_port)) + ";SSH User Name=" + S.KeyUser +
                                      ";SSH Storage Path=" + keys.Path.string() + ";SSH Client Key=" + S.Ed25519Key +
                                      ";Connect Timeout=2",
                                  diag);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  ::close(silent);
  EXPECT_EQ(rc, SQL_ERROR) << diag;
  EXPECT_LT(seconds.count(), 20) << diag;
  // The message names the hop that kept silent, and says it was silent.
  const std::string hop = "tried 127.0.0.1 port " + std::to_string(ntohs(addr.sin_port)) + " (the SSH server)";
  EXPECT_NE(diag.find(hop), std::string::npos) << diag;
  EXPECT_NE(diag.find("within the connection time-out"), std::string::npos) << diag;
  EXPECT_EQ(diag.find("closed the connection"), std::string::npos) << diag;
}

// A store of learned host keys that cannot be used (a key file of garbage,
// an empty one, a folder that cannot be made): the refusal says which file
// and folder, and what is wrong with them.
TEST_F(LiveSsh, RefusalNamesTheBrokenStoreOfLearnedKeys) {
  if (!Ready()) return;
  const std::string login = ";SSH Client Key=" + S.Ed25519Key;
  TTempFolder root;
  fs::create_directories(root.Path);
  std::ofstream(root / "plain") << "x";
  const struct {
    const char* Name;
    std::string Folder;
    const char* Content;  // of the learned key's file, none when null
    const char* Said;
  } cases[] = {
      {"garbage", root / "garbage", "this is no key\n", "holds no key that can be read"},
      {"empty", root / "empty", "", "is empty, not a key file"},
      {"folder below a file", root / "plain/keys", nullptr, "the folder cannot be made"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Content) {
      fs::create_directories(c.Folder);
      std::ofstream(c.Folder + "/" + Learned() + ".key") << c.Content;
    }
    std::string diag;
    EXPECT_EQ(TryConnect(MySql() + Ssh(S.Host, S.KeyUser, c.Folder) + login, diag), SQL_ERROR);
    for (const std::string& part : {std::string("Host key not verified"), std::string("store of learned host keys"),
                                    "'" + c.Folder + "'", std::string(c.Said)})
      EXPECT_NE(diag.find(part), std::string::npos) << part << " not in " << diag;
  }
}

}  // namespace
}  // namespace ombrix::test
