// The MySQL provider connection against the real MariaDB of the test fixture:
// opening from a connection string with every key, the statements sent at
// connect (read back from the server's general log), changes of the
// character set and escaping mode while connected, and transactions with
// every isolation level, read-only mode and savepoints, checked in the data.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "conversion/NXDataTypeMap.h"
#include "integration/TestPeers.h"
#include "mysql/provider/MyClasses.h"
#include "mysql/provider/MyClassesInfo.h"
#include "mysql/provider/MyParser.h"
#include "provider/NXParser.h"
#include "runtime/NXModules.h"
#include "runtime/NXTimeStamp.h"
#include "security/crypto/QbBigInteger.h"
#include "security/crypto/QbUtils.h"

namespace ombrix {
namespace {

using test::MariaDbServer;

void StartModules() { test::StartDriverModules(); }

// Every key of the MySQL builder, with values that let the connection open
// over plain TCP.
std::string FullConnectionString(const MariaDbServer& db, const std::string& extra = "") {
  std::string s;
  s += "User ID=" + db.User + ";Password=\"" + db.Password + "\";Connection Timeout=20;";
  s += "Use Unicode=True;Character Set=utf8mb4;Data Source=" + db.Host + ";";
  s += "Database=" + db.Database + ";Port=" + std::to_string(db.Port) + ";Compress=False;";
  s += "Protocol=mpTCP;IP Version=ivIPv4;Interactive=True;Use SSL=False;SSL CA Cert=;";
  s += "SSL Cert=;SSL Key=;Ignore Server Certificate Validity=False;";
  s += "Ignore Server Certificate Constraints=False;Trust Server Certificate=False;";
  s += "Ignore Server Certificate Insecurity=False;Use Http=False;Http Url=;Http User Name=;";
  s += "Http Password=;Http Trust Server Certificate=False;Proxy Host Name=;Proxy Port=0;";
  s += "Proxy User Name=;Proxy Password=;Use SSH=False;SSH Host name=;SSH Port=22;";
  s += "SSH User Name=;SSH Password=;SSH Client Key=;SSH Client Key Password=;";
  s += "SSH Server Key=;SSH Storage Path=;Mapping TimeStamp as VarChar=False;";
  return s + extra;
}

std::string BasicConnectionString(const MariaDbServer& db, const std::string& extra = "") {
  return "UID=" + db.User + ";PWD=\"" + db.Password + "\";Server=" + db.Host +
         ";Port=" + std::to_string(db.Port) + ";Database=" + db.Database + ";" + extra;
}

std::string Value(TMySQLConnection& c, const std::string& sql) {
  bool isNull = false;
  std::string v = c.QueryValue(sql, isNull);
  return isNull ? "<null>" : v;
}

// The statements of one session in the general log, in order.
std::vector<std::string> LoggedQueries(TMySQLConnection& reader, uint32_t threadId) {
  std::vector<std::string> out;
  MYSQL h = reader.GetMySQL();
  TMySQLAPI* api = reader.GetMySQLAPI();
  const std::string sql =
      "SELECT argument FROM mysql.general_log WHERE command_type = 'Query' AND thread_id = " +
      std::to_string(threadId) + " ORDER BY event_time";
  EXPECT_EQ(api->mysql_real_query(h, reinterpret_cast<const uint8_t*>(sql.data()),
                                  static_cast<uint32_t>(sql.size())),
            0)
      << api->mysql_error(h);
  MYSQL_RES r = api->mysql_use_result(h);
  if (r == nullptr) return out;
  while (MYSQL_ROW row = api->mysql_fetch_row(r)) out.push_back(api->_mysql_fetch_value_str(row, 0));
  api->mysql_free_result(r);
  return out;
}

// The server's general log, on while the object lives. The tests run as
// parallel processes: a file lock keeps one test from switching the log off
// under another.
class GeneralLog {
public:
  explicit GeneralLog(TMySQLConnection& c) : C(c) {
    const char* dir = std::getenv("OMBRIX_TEST_ENV_DIR");
    const std::string path = std::string(dir && *dir ? dir : "/tmp") + "/m4conn-general-log.lock";
    Fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (Fd >= 0) ::flock(Fd, LOCK_EX);
    C.ExecSQL("SET GLOBAL log_output = 'TABLE'");
    C.ExecSQL("SET GLOBAL general_log = 1");
  }
  ~GeneralLog() {
    try {
      C.ExecSQL("SET GLOBAL general_log = 0");
    } catch (...) {
    }
    if (Fd >= 0) ::close(Fd);  // releases the lock
  }
  TMySQLConnection& C;
  int Fd = -1;
};

// The connect's SET NAMES, which also has the server report the variables
// the driver follows (MariaDB's names), and the sql_mode at once.
std::string SetNamesTracked(const std::string& charset) {
  return "SET NAMES '" + charset +
         "', session_track_system_variables = IF(@@session_track_system_variables = '*', '*', "
         "CONCAT_WS(',', NULLIF(@@session_track_system_variables, ''), "
         "'character_set_client,character_set_results,sql_select_limit,sql_mode,tx_isolation,tx_read_only')), "
         "sql_mode = @@session.sql_mode";
}

TEST(MyConnection, OpensFromConnectionStringWithEveryKeyAndLogsConnectStatements) {
  StartModules();
  MariaDbServer db;
  OMBRIX_REQUIRE_MARIADB(db);
  TMySQLConnection admin;
  admin.Open(BasicConnectionString(db));
  GeneralLog log(admin);

  TMySQLConnection c;
  // READ COMMITTED is a level like any other: once set, each connect applies it.
  c.SetProp(prIsolationLevel, Variant(static_cast<int32_t>(TNXIsolationLevel::ilReadCommitted)));
  c.Open(FullConnectionString(db));
  ASSERT_TRUE(c.GetConnected());
  EXPECT_TRUE(c.GetIsMariaDB());
  EXPECT_GE(c.GetServerMajor(), 10);
  EXPECT_EQ(c.GetUsedCharset(), "utf8mb4");
  EXPECT_TRUE(c.GetIsUtf8());
  EXPECT_EQ(c.GetCharLength(), 4);
  EXPECT_EQ(c.GetPort(), db.Port);
  EXPECT_EQ(c.GetProtocol(), TMyProtocol::mpTCP);
  EXPECT_EQ(WideToUtf8(c.GetDatabase()), db.Database);
  EXPECT_EQ(Value(c, "SELECT DATABASE()"), db.Database);
  EXPECT_EQ(Value(c, "SELECT @@character_set_client"), "utf8mb4");
  EXPECT_EQ(Value(c, "SELECT @@tx_isolation"), "READ-COMMITTED");
  Variant v;
  c.GetProp(prConnectionTimeout, v);
  EXPECT_EQ(v.AsInteger(), 20);

  const std::vector<std::string> logged = LoggedQueries(admin, c.GetThreadId());
  const std::vector<std::string> expected = {
      SetNamesTracked("utf8mb4"), "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED", "SELECT DATABASE()"};
  ASSERT_GE(logged.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(logged[i], expected[i]) << i;

  c.Ping();
  EXPECT_TRUE(c.CheckIsValid());
  c.Disconnect();
  EXPECT_FALSE(c.GetConnected());
  EXPECT_EQ(c.GetMySQL(), nullptr);
}

TEST(MyConnection, DefaultsSendUtf8mb4AndNoIsolationLevel) {
  StartModules();
  MariaDbServer db;
  OMBRIX_REQUIRE_MARIADB(db);
  TMySQLConnection admin;
  admin.Open(BasicConnectionString(db));
  GeneralLog log(admin);

  TMySQLConnection c;
  c.Open(BasicConnectionString(db));
  EXPECT_EQ(c.GetUsedCharset(), "utf8mb4");
  EXPECT_TRUE(c.GetBackslashEscapes());
  const std::vector<std::string> logged = LoggedQueries(admin, c.GetThreadId());
  // The escaping mode comes with the replies' status flags, ANSI_QUOTES
  // with the report of the sql_mode: no query asks for the sql_mode.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], SetNamesTracked("utf8mb4"));
  const std::string tracked = Value(c, "SELECT @@session_track_system_variables");
  EXPECT_NE(tracked.find("sql_select_limit"), std::string::npos) << tracked;
  EXPECT_NE(tracked.find("character_set_client"), std::string::npos) << tracked;

  // A character outside the BMP survives the default character set.
  const std::string emoji = "\xF0\x9F\x98\x80";
  EXPECT_EQ(Value(c, "SELECT HEX('" + emoji + "')"), "F09F9880");

  // The 3-byte set only where a key names it.
  TMySQLConnection u;
  u.Open(BasicConnectionString(db, "Character Set=utf8"));
  EXPECT_EQ(u.GetUsedCharset(), "utf8");
  EXPECT_EQ(Value(u, "SELECT @@character_set_connection"), "utf8mb3");
}

TEST(MyConnection, FailedConnectRaisesServerErrorAndLeavesNoSession) {
  StartModules();
  MariaDbServer db;
  OMBRIX_REQUIRE_MARIADB(db);
  TMySQLConnection c;
  c.SetConnectionString(BasicConnectionString(db, "PWD=wrong-password"));
  try {
    c.Connect(AnsiString());
    FAIL() << "connected with a wrong password";
  } catch (const EMyError& e) {
    EXPECT_EQ(e.ErrorCode(), 1045);
  }
  EXPECT_FALSE(c.GetConnected());
  EXPECT_EQ(c.GetMySQL(), nullptr);
}

TEST(MyConnection, ChangesWhileConnected) {
  StartModules();
  MariaDbServer db;
  OMBRIX_REQUIRE_MARIADB(db);
  TMySQLConnection c;
  c.Open(BasicConnectionString(db));

  // Character set switched while connected: announced and used for escaping.
  c.SetProp(prCharset, Variant("GBK"));
  EXPECT_EQ(c.GetCharset(), "gbk");
  EXPECT_EQ(c.GetUsedCharset(), "gbk");
  EXPECT_FALSE(c.GetIsUtf8());
  EXPECT_EQ(Value(c, "SELECT @@character_set_client"), "gbk");
  EXPECT_THROW(c.SetProp(prCharset, Variant("gbk'; DROP TABLE x; --")), Exception);
  EXPECT_EQ(Value(c, "SELECT @@character_set_client"), "gbk");
  c.SetProp(prUseUnicode, Variant(true));
  EXPECT_EQ(Value(c, "SELECT @@character_set_client"), "utf8mb4");
  EXPECT_TRUE(c.GetIsUtf8());

  // Database switched at once.
  c.ExecSQL("CREATE DATABASE IF NOT EXISTS ombrix_m4conn_other");
  c.SetProp(prDatabase, Variant("ombrix_m4conn_other"));
  EXPECT_EQ(Value(c, "SELECT DATABASE()"), "ombrix_m4conn_other");
  c.SetProp(prDatabase, Variant(db.Database));
  EXPECT_EQ(Value(c, "SELECT DATABASE()"), db.Database);
  c.ExecSQL("DROP DATABASE ombrix_m4conn_other");

  // The escaping mode follows every reply's status flags.
  EXPECT_TRUE(c.GetBackslashEscapes());
  c.ExecSQL("SET SESSION sql_mode = CONCAT(@@sql_mode, ',no_backslash_escapes')");
  EXPECT_FALSE(c.GetBackslashEscapes());
  Variant v;
  c.GetProp(prBackslashEscapes, v);
  EXPECT_FALSE(v.AsBoolean());
  // An error reply carries no flags: the mode stays as it was.
  EXPECT_THROW(c.ExecSQL("SELECT * FROM no_such_table_m4conn"), EMyError);
  EXPECT_FALSE(c.GetBackslashEscapes());
  // Nor does a failed execution of a prepared statement.
  c.ExecSQL("CREATE TEMPORARY TABLE dup (id INT PRIMARY KEY)");
  TMySQLAPI* api = c.GetMySQLAPI();
  MYSQL_STMT st = api->mysql_stmt_init(c.GetMySQL());
  const std::string ins = "INSERT INTO dup VALUES (1)";
  ASSERT_EQ(api->mysql_stmt_prepare(st, reinterpret_cast<const uint8_t*>(ins.data()),
                                    static_cast<uint32_t>(ins.size())),
            0);
  EXPECT_EQ(api->_mysql_stmt_execute(st, nullptr, true), 0);
  EXPECT_NE(api->_mysql_stmt_execute(st, nullptr, true), 0);  // duplicate key
  api->mysql_stmt_close(st);
  EXPECT_FALSE(c.GetBackslashEscapes());
  c.ExecSQL("SET SESSION sql_mode = ''");
  EXPECT_TRUE(c.GetBackslashEscapes());

  // Isolation level applied to the session at once.
  c.SetIsolationLevel(TNXIsolationLevel::ilIsolated);
  EXPECT_EQ(Value(c, "SELECT @@tx_isolation"), "SERIALIZABLE");
  EXPECT_THROW(c.SetIsolationLevel(TNXIsolationLevel::ilSnapshot), Exception);
  EXPECT_EQ(c.GetIsolationLevel(), TNXIsolationLevel::ilIsolated);

  // Warnings of the last statement.
  c.ExecSQL("SELECT CAST('12abc' AS SIGNED)");
  std::unique_ptr<TMyErrors> warnings = c.RequestWarnings();
  ASSERT_TRUE(warnings != nullptr);
  ASSERT_GE(warnings->Count(), 1);
  EXPECT_EQ(warnings->GetError(0)->ErrorCode(), 1292);

  // Last insert id and server version.
  c.ExecSQL("CREATE TEMPORARY TABLE ai (id INT AUTO_INCREMENT PRIMARY KEY, v INT)");
  c.ExecSQL("INSERT INTO ai (v) VALUES (1), (2)");
  c.GetProp(prLastInsertId, v);
  EXPECT_EQ(v.AsInt64(), 1);
  EXPECT_EQ(c.GetServerVersion(), Format("%d.%d.%d", {c.GetServerMajor(), c.GetServerMinor(),
                                                      c.GetServerRelease()}));
}

TEST(MyConnection, AssignConnectSharesSessionAndLeavesItOpen) {
  StartModules();
  MariaDbServer db;
  OMBRIX_REQUIRE_MARIADB(db);
  TMySQLConnection c;
  c.Open(BasicConnectionString(db));
  {
    TMySQLConnection shared;
    shared.AssignConnect(&c);
    EXPECT_TRUE(shared.GetConnected());
    EXPECT_EQ(shared.GetThreadId(), c.GetThreadId());
    EXPECT_EQ(shared.GetServerVersion(), c.GetServerVersion());
    shared.Disconnect();
  }
  EXPECT_EQ(Value(c, "SELECT 1"), "1");
}

// ---- transactions ----------------------------------------------------------------------

class MyTransactionTest : public ::testing::Test {
protected:
  void SetUp() override {
    StartModules();
    std::string reason;
    switch (test::FindMariaDb(Db, reason)) {
      case test::PeerStatus::psReady: break;
      case test::PeerStatus::psUnavailable: GTEST_SKIP() << reason;
      case test::PeerStatus::psBroken: FAIL() << reason;
    }
    C.Open(BasicConnectionString(Db));
    Other.Open(BasicConnectionString(Db));
    // One table per test: the tests run in parallel on one server.
    Table = std::string("m4conn_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    C.ExecSQL("DROP TABLE IF EXISTS " + Table);
    C.ExecSQL("CREATE TABLE " + Table + " (id INT PRIMARY KEY) ENGINE=InnoDB");
    T = C.GetInternalTransaction();
  }
  void TearDown() override {
    if (C.GetConnected() && !Table.empty()) C.ExecSQL("DROP TABLE IF EXISTS " + Table);
  }
  std::string Ids(TMySQLConnection& c) {
    return Value(c, "SELECT IFNULL(GROUP_CONCAT(id ORDER BY id), '') FROM " + Table);
  }
  void Insert(int id) { C.ExecSQL("INSERT INTO " + Table + " VALUES (" + std::to_string(id) + ")"); }
  std::string Table;
  MariaDbServer Db;
  TMySQLConnection C;
  TMySQLConnection Other;
  TNXTransaction* T = nullptr;
};

// Each level shows in what the transaction sees of another session's work.
TEST_F(MyTransactionTest, EachIsolationLevelReachesTheTransaction) {
  auto start = [&](TNXIsolationLevel level) {
    T->SetProp(prIsolationLevel, Variant(static_cast<int32_t>(level)));
    T->StartTransaction();
    EXPECT_TRUE(T->GetInTransaction());
  };
  auto insertOther = [&](int id) {
    Other.ExecSQL("INSERT INTO " + Table + " VALUES (" + std::to_string(id) + ")");
  };

  // READ UNCOMMITTED sees another transaction's uncommitted row.
  start(TNXIsolationLevel::ilReadUnCommitted);
  Other.ExecSQL("BEGIN");
  insertOther(1);
  EXPECT_EQ(Ids(C), "1");
  Other.ExecSQL("ROLLBACK");
  T->Commit();
  EXPECT_FALSE(T->GetInTransaction());

  // READ COMMITTED: not the uncommitted row, but a row committed meanwhile.
  start(TNXIsolationLevel::ilReadCommitted);
  EXPECT_EQ(Ids(C), "");
  Other.ExecSQL("BEGIN");
  insertOther(2);
  EXPECT_EQ(Ids(C), "");
  Other.ExecSQL("COMMIT");
  EXPECT_EQ(Ids(C), "2");
  T->Commit();

  // REPEATABLE READ: the first read's snapshot holds.
  start(TNXIsolationLevel::ilRepeatableRead);
  EXPECT_EQ(Ids(C), "2");
  insertOther(3);
  EXPECT_EQ(Ids(C), "2");
  T->Commit();
  EXPECT_EQ(Ids(C), "2,3");

  // SERIALIZABLE: a plain read locks what it read, so a write waits.
  start(TNXIsolationLevel::ilIsolated);
  EXPECT_EQ(Ids(C), "2,3");
  Other.ExecSQL("SET SESSION innodb_lock_wait_timeout = 1");
  try {
    insertOther(4);
    ADD_FAILURE() << "a serializable read did not lock";
  } catch (const EMyError& e) {
    EXPECT_EQ(e.ErrorCode(), 1205);
  }
  T->Commit();

  T->SetProp(prIsolationLevel, Variant(static_cast<int32_t>(TNXIsolationLevel::ilSnapshot)));
  EXPECT_THROW(T->StartTransaction(), Exception);
  EXPECT_FALSE(T->GetInTransaction());
}

TEST_F(MyTransactionTest, ReadOnlyRefusesWrites) {
  T->SetProp(prTransactionReadOnly, Variant(true));
  T->StartTransaction();
  try {
    Insert(1);
    FAIL() << "a read-only transaction accepted an insert";
  } catch (const EMyError& e) {
    EXPECT_EQ(e.ErrorCode(), 1792);
  }
  T->Rollback();
  T->SetProp(prTransactionReadOnly, Variant(false));
  T->StartTransaction();
  Insert(1);
  T->Commit();
  EXPECT_EQ(Ids(Other), "1");
}

TEST_F(MyTransactionTest, CommitRollbackAndSavepoints) {
  T->StartTransaction();
  EXPECT_THROW(T->StartTransaction(), Exception);
  Insert(1);
  EXPECT_EQ(Ids(Other), "");  // not yet committed
  T->Commit();
  EXPECT_EQ(Ids(Other), "1");

  T->StartTransaction();
  Insert(2);
  T->Rollback();
  EXPECT_EQ(Ids(C), "1");

  // Savepoint names are identifiers, whatever they hold.
  const AnsiString names[] = {"SAVEPOINT_BU_00000000000000A1", "a`b; ROLLBACK", "select"};
  T->StartTransaction();
  Insert(3);
  T->Savepoint(names[0]);
  Insert(4);
  T->Savepoint(names[1]);
  Insert(5);
  T->Savepoint(names[2]);
  Insert(6);
  T->RollbackToSavepoint(names[1]);
  EXPECT_EQ(Ids(C), "1,3,4");
  T->ReleaseSavepoint(names[0]);
  EXPECT_THROW(T->RollbackToSavepoint(names[0]), EMyError);  // released
  EXPECT_THROW(T->Savepoint(""), Exception);
  EXPECT_TRUE(T->GetInTransaction());
  T->Commit();
  EXPECT_EQ(Ids(Other), "1,3,4");
  EXPECT_THROW(T->Savepoint(names[0]), Exception);  // inactive
  EXPECT_THROW(T->Commit(), Exception);
}

}  // namespace
}  // namespace ombrix

namespace ombrix {
namespace {

// Connections opened and used from many threads at once: the process-wide
// facade is shared by all of them (run under ThreadSanitizer too).
TEST(MyConnectionThreads, ConnectAndQueryFromManyThreads) {
  StartModules();
  MariaDbServer db;
  OMBRIX_REQUIRE_MARIADB(db);
  constexpr int kThreads = 8, kRounds = 3;
  std::atomic<int> answered{0};
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      try {
        for (int r = 0; r < kRounds; ++r) {
          TMySQLConnection c;
          c.Open(BasicConnectionString(db));
          if (Value(c, "SELECT " + std::to_string(t * 10 + r)) == std::to_string(t * 10 + r)) ++answered;
          c.Disconnect();
        }
      } catch (const Exception& e) {
        failures[static_cast<size_t>(t)] = e.what();
      }
    });
  for (auto& th : threads) th.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");
  EXPECT_EQ(answered.load(), kThreads * kRounds);
}

// Connect, SELECT 1 and disconnect over "Use SSH" on several threads at once
// for a bounded while: every close races the SSH receive thread's own
// re-arming of its read and the server's close of the channel (run under
// ThreadSanitizer too).
TEST(MyConnectionThreads, SshConnectQueryDisconnectChurn) {
  StartModules();
  MariaDbServer db;
  OMBRIX_REQUIRE_MARIADB(db);
  test::SshServer ssh;
  OMBRIX_REQUIRE_SSHD(ssh);
  // The server's key is given: nothing is learned (or written) meanwhile.
  const std::string options = "Use SSH=True;SSH Host name=" + ssh.Host + ";SSH Port=" + std::to_string(ssh.Port) +
                              ";SSH User Name=" + ssh.KeyUser + ";SSH Client Key=" + ssh.Ed25519Key +
                              ";SSH Server Key=" + ssh.HostKeys + "/ssh_host_rsa_key.pub;";
  constexpr int kThreads = 4, kMaxRounds = 150;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  std::atomic<int> answered{0};
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      try {
        for (int r = 0; r < kMaxRounds && std::chrono::steady_clock::now() < end; ++r) {
          TMySQLConnection c;
          c.Open(BasicConnectionString(db, options));
          if (Value(c, "SELECT 1") == "1") ++answered;
          c.Disconnect();
        }
      } catch (const Exception& e) {
        failures[static_cast<size_t>(t)] = e.what();
      }
    });
  for (auto& th : threads) th.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");
  EXPECT_GE(answered.load(), kThreads);
  std::printf("[ churn ] %d connections over SSH\n", answered.load());
}

// The query time-out cancels the statement on the server through a
// connection of its own; the session and its transaction stay usable.
TEST(MyConnectionTimeouts, QueryTimeoutCancelsTheStatement) {
  StartModules();
  MariaDbServer db;
  OMBRIX_REQUIRE_MARIADB(db);
  TMySQLConnection c;
  c.Open(BasicConnectionString(db));
  struct TCase {
    const char* Sql;
    int Timeout;
    bool Expires;
  } cases[] = {
      {"SELECT SLEEP(20)", 1, true},  // the sleep is cut short and answers 1
      {"DO SLEEP(20)", 1, true},
      {"SELECT SLEEP(1)", 0, false},  // 0: no limit
      {"SELECT 5", 3, false},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Sql);
    auto cmd = c.CreateCommand();
    cmd->SetProp(prQueryTimeout, Variant(k.Timeout));
    cmd->SetSQL(k.Sql);
    bool expired = false;
    try {
      cmd->Execute();
    } catch (const ENXTimeoutExpired& e) {
      expired = true;
      EXPECT_NE(std::string(e.what()).find("query time-out (1 s)"), std::string::npos) << e.what();
    }
    EXPECT_EQ(expired, k.Expires);
    c.ReleaseCommand(cmd);
    EXPECT_TRUE(c.GetConnected());
    EXPECT_EQ(Value(c, "SELECT 7"), "7");
  }
}

// A session killed on the server is a lost connection: the next use raises
// ENXLinkFailure with one line, every later use too, and a new connect
// clears it.
TEST(MyConnectionTimeouts, KilledSessionIsLost) {
  StartModules();
  MariaDbServer db;
  OMBRIX_REQUIRE_MARIADB(db);
  TMySQLConnection victim, other;
  victim.Open(BasicConnectionString(db));
  other.Open(BasicConnectionString(db));
  other.ExecSQL("KILL " + Value(victim, "SELECT CONNECTION_ID()"));
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      victim.ExecSQL("SELECT 1");
      FAIL() << "a statement ran on a killed session";
    } catch (const ENXLinkFailure& e) {
      const std::string text = e.what();
      EXPECT_EQ(text.find('\n'), std::string::npos) << text;
      EXPECT_EQ(text.rfind("Connection to the server lost: ", 0), 0u) << text;
    }
    EXPECT_FALSE(victim.GetConnected());
    EXPECT_TRUE(victim.GetLinkLost());
  }
  victim.Disconnect();
  victim.Connect(AnsiString());
  EXPECT_FALSE(victim.GetLinkLost());
  EXPECT_EQ(Value(victim, "SELECT 3"), "3");
}

}  // namespace
}  // namespace ombrix
