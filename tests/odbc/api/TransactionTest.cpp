// Transactions of a connection handle over a provider connection that logs
// what reaches its "server": autocommit, implicit transactions, isolation
// levels, read-only transactions, SQLEndTran and SQLDisconnect; and the life
// of the provider connection under new connection strings and attributes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conversion/NXDataTypeMap.h"
#include "odbc/api/ODBC_Common.h"
#include "odbc/api/ODBC_Connection.h"
#include "odbc/api/ODBC_Exports.h"
#include "odbc/api/TestSupport.h"

namespace ombrix {
namespace {

using test::AppText;

// The numbers are the attribute identifiers passed to SQLSetConnectAttrW. The last test passes 103
// (login timeout) and 109 (catalog) as bare numbers.
constexpr SQLINTEGER SQL_ATTR_ACCESS_MODE = 101, SQL_ATTR_AUTOCOMMIT = 102, SQL_ATTR_TXN_ISOLATION = 108;
constexpr intptr_t SQL_MODE_READ_WRITE = 0, SQL_MODE_READ_ONLY = 1;

// What the fake server saw, in order.
using TLog = std::vector<std::string>;

// Writes into the log of the connection that created it, so transaction events and connection
// events share one ordered list that a test can compare as a whole.
class TLogTransaction final : public TNXTransaction {
public:
  explicit TLogTransaction(TLog& log) : FLog(log) {}
  // The entry carries the numeric isolation level and a mark for read-only, such as "start 0",
  // "start 3" or "start 0 ro".
  void StartTransaction() override {
    FLog.push_back("start " + std::to_string(static_cast<int>(FIsolationLevel)) +
                   (FReadOnly ? " ro" : ""));
    FInTransaction = true;
  }
  // A refused commit throws before anything is logged or cleared, so the transaction stays open
  // and the log shows no trace of the attempt.
  void Commit() override {
    if (FailCommit) throw Exception("commit refused");
    FLog.push_back("commit");
    FInTransaction = false;
  }
  void Rollback() override {
    FLog.push_back("rollback");
    FInTransaction = false;
  }
  bool FailCommit = false;

private:
  TLog& FLog;
};

class TLogConnection final : public TNXConnection {
public:
  const TNXCommandClass* GetCommandClass() override { return nullptr; }
  const TNXRecordSetClass* GetRecordSetClass() override { return nullptr; }
  const TNXTransactionClass* GetTransactionClass() override { return nullptr; }
  const TNXMapRulesClass* GetMapRulesClass() override {
    static const TNXMapRulesClass cls;
    return &cls;
  }
  // Created on first use and then reused. A FailCommit set through Txn() therefore acts on the
  // same object that later commits, and flags left on it would carry over to the next transaction.
  TNXTransaction* GetInternalTransaction() override {
    if (!FInternalTransaction) FInternalTransaction = std::make_unique<TLogTransaction>(Log);
    return FInternalTransaction.get();
  }
  void Connect(const AnsiString&) override {
    Log.push_back("connect");
    FConnected = true;
  }
  // Logs a disconnect only for a live connection, so repeated calls add no further entries.
  void Disconnect() override {
    if (FConnected) Log.push_back("disconnect");
    FConnected = false;
  }
  // Logged as "session N" ahead of the base call, which separates a level sent to the session from
  // the level shown by a "start" entry.
  void SetIsolationLevel(TNXIsolationLevel value) override {
    Log.push_back("session " + std::to_string(static_cast<int>(value)));
    TNXConnection::SetIsolationLevel(value);
  }
  // The database name is stored in either state, but "use" is logged only when connected: a name
  // set beforehand is a setting, not a switch on the server. True means the property was handled
  // here.
  bool SetProp(int32_t id, const Variant& value) override {
    if (id == prDatabase) {
      Database = value.AsWideString();
      if (FConnected) Log.push_back("use " + WideToUtf8(Database));
      return true;
    }
    if (id == prConnectionTimeout) {
      Timeout = value.AsInteger();
      return true;
    }
    return TNXConnection::SetProp(id, value);
  }
  bool GetProp(int32_t id, Variant& value) override {
    if (id == prDatabase) {
      value = Variant(Database);
      return true;
    }
    if (id == prConnectionTimeout) {
      value = Variant(Timeout);
      return true;
    }
    return TNXConnection::GetProp(id, value);
  }
  int32_t Timeout = 0;
  TLogTransaction& Txn() { return static_cast<TLogTransaction&>(*GetInternalTransaction()); }
  TLog Log;
};

class TLogConnectionClass final : public TNXConnectionClass {
public:
  const char* ClassName() const override { return "TLogConnection"; }
  std::unique_ptr<TNXConnection> Create() const override { return std::make_unique<TLogConnection>(); }
};

// A connection handle over the logging provider; its capabilities are set by
// the test.
class TTxnConnection final : public TODBCConnection {
public:
  using TODBCConnection::TODBCConnection;
  // Makes the handle create TLogConnection objects as its provider, which is what the cast in
  // Provider() relies on.
  const TNXConnectionClass& InternalConnectionClass() const override {
    static const TLogConnectionClass cls;
    return cls;
  }
  bool UsesImplicitTransactions() const override { return Implicit; }
  bool SupportsReadOnly() const override { return ReadOnlyCapable; }
  TLogConnection& Provider() { return static_cast<TLogConnection&>(Internal()); }
  bool Implicit = false;
  bool ReadOnlyCapable = false;
};

// Gives each test a fresh environment and helpers for making connections, reading the first
// SQLSTATE and comparing what reached the provider.
class TransactionTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &FEnv), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(FEnv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(intptr_t(3)), 0),
              SQL_SUCCESS);
    // UTF-16 with lengths in characters matches the rest of the fixture: State() reads 2-byte
    // units, its limit of 1000 characters needs 2000 of the 2048 bytes in msg, and the tests pass
    // u"" strings directly.
    Env().UnicodeInfo().SetType(TUnicodeType::utUTF16);
    Env().UnicodeInfo().SetUnit(TUnicodeCharLength::ulInChars);
  }
  // The tests leave their connection handles allocated, so this also expects an environment to be
  // freed successfully with connections still under it.
  void TearDown() override { EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, FEnv), SQL_SUCCESS); }

  TODBCEnvironment& Env() {
    return static_cast<TODBCEnvironment&>(*IsValidHandle(FEnv, THandleType::htEnvironment, false));
  }
  // A new connected connection handle.
  TTxnConnection& Connect(bool implicit = false) {
    auto conn = TODBCObject::NewHandle<TTxnConnection>(IsValidHandle(FEnv, THandleType::htEnvironment, false));
    conn->Implicit = implicit;
    conn->OpenConnection();
    return *conn;
  }
  // An empty result means that no first record was returned with plain SQL_SUCCESS.
  std::string State(TODBCObject& obj, SQLSMALLINT type = SQL_HANDLE_DBC) {
    uint8_t st[16] = {}, msg[2048] = {};
    int32_t native;
    int16_t len;
    if (SQLGetDiagRecW(type, obj.Handle(), 1, st, &native, msg, 1000, &len) != SQL_SUCCESS) return "";
    return AppText(st, 2);
  }
  static SQLPOINTER Int(intptr_t v) { return reinterpret_cast<SQLPOINTER>(v); }
  // Works on a copy, so a test can call it repeatedly while the provider's log keeps growing. The
  // connection must have been opened once, because the first entry is dropped unconditionally.
  static TLog Tail(TTxnConnection& c) {
    TLog log = c.Provider().Log;
    log.erase(log.begin());  // "connect"
    return log;
  }

  SQLHANDLE FEnv = nullptr;
};

TEST_F(TransactionTest, AutocommitOffStartsOneTransactionThatEndTranEnds) {
  TTxnConnection& c = Connect();
  // Autocommit on: nothing is started and SQLEndTran has nothing to do.
  EXPECT_FALSE(c.StartTransactionIfNeeded());
  // Succeeds without reaching the provider: the log compared at the end begins with the first
  // "start 0", not with a rollback.
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, c.Handle(), SQL_ROLLBACK), SQL_SUCCESS);

  ASSERT_EQ(SQLSetConnectAttrW(c.Handle(), SQL_ATTR_AUTOCOMMIT, Int(0), 0), SQL_SUCCESS);
  EXPECT_FALSE(c.InTransaction());  // switching off starts nothing
  EXPECT_TRUE(c.StartTransactionIfNeeded());
  EXPECT_FALSE(c.StartTransactionIfNeeded());  // already in one
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, c.Handle(), SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_TRUE(c.StartTransactionIfNeeded());
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, c.Handle(), SQL_COMMIT), SQL_SUCCESS);
  EXPECT_FALSE(c.InTransaction());
  // The default isolation level is read committed.
  EXPECT_EQ(Tail(c), (TLog{"start 0", "rollback", "start 0", "commit"}));
}

TEST_F(TransactionTest, SwitchingAutocommitOnCommitsAndAFailedStartRollsBack) {
  TTxnConnection& c = Connect();
  c.SetAutoCommit(false);
  EXPECT_TRUE(c.StartTransactionIfNeeded());
  // Switching back to autocommit completes the open transaction with a commit, the second entry
  // expected below.
  ASSERT_EQ(SQLSetConnectAttrW(c.Handle(), SQL_ATTR_AUTOCOMMIT, Int(1), 0), SQL_SUCCESS);
  EXPECT_FALSE(c.InTransaction());
  c.SetAutoCommit(false);
  EXPECT_TRUE(c.StartTransactionIfNeeded());
  c.RollbackImplicitTransaction();  // what a failing execute does
  EXPECT_EQ(Tail(c), (TLog{"start 0", "commit", "start 0", "rollback"}));
  // Only 1 switches autocommit on.
  ASSERT_EQ(SQLSetConnectAttrW(c.Handle(), SQL_ATTR_AUTOCOMMIT, Int(2), 0), SQL_SUCCESS);
  // Starts at 9 so that the 0 expected below must have been written by the call.
  SQLUINTEGER v = 9;
  ASSERT_EQ(SQLGetConnectAttrW(c.Handle(), SQL_ATTR_AUTOCOMMIT, &v, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(v, 0u);
}

// With Implicit set, the handle reports a pending transaction but sends no start or rollback to
// the provider, since such a server opens transactions by itself.
TEST_F(TransactionTest, ImplicitTransactionsOnlyTrackThePendingFlag) {
  TTxnConnection& c = Connect(true);
  c.SetAutoCommit(false);
  EXPECT_FALSE(c.InTransaction());
  EXPECT_TRUE(c.StartTransactionIfNeeded());
  EXPECT_TRUE(c.InTransaction());  // the server opened it itself
  c.RollbackImplicitTransaction();
  EXPECT_FALSE(c.InTransaction());
  EXPECT_TRUE(Tail(c).empty());  // nothing was sent for them
}

TEST_F(TransactionTest, DisconnectRefusesAnOpenTransaction) {
  TTxnConnection& c = Connect();
  c.SetAutoCommit(false);
  c.StartTransactionIfNeeded();
  // The refusal must leave the connection usable: it is still connected, the commit goes through,
  // and only then does the disconnect succeed.
  EXPECT_EQ(SQLDisconnect(c.Handle()), SQL_ERROR);
  EXPECT_EQ(State(c), "25000");
  EXPECT_TRUE(c.GetConnected());
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, c.Handle(), SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(SQLDisconnect(c.Handle()), SQL_SUCCESS);
  EXPECT_FALSE(c.GetConnected());
}

TEST_F(TransactionTest, IsolationLevelIsCheckedBeforeItIsStored) {
  TTxnConnection& c = Connect();
  ASSERT_EQ(SQLSetConnectAttrW(c.Handle(), SQL_ATTR_TXN_ISOLATION, Int(SQL_TXN_SERIALIZABLE), 0),
            SQL_SUCCESS);
  // Valid levels are single bits from 1 to 8. The list tries no bit, two bits together (3), the
  // next bit up (16), a negative number and a large one.
  for (intptr_t bad : {0, 3, 16, -1, 999}) {
    EXPECT_EQ(SQLSetConnectAttrW(c.Handle(), SQL_ATTR_TXN_ISOLATION, Int(bad), 0), SQL_ERROR) << bad;
    EXPECT_EQ(State(c), "HY024");
  }
  EXPECT_EQ(c.TxnIsolation(), SQL_TXN_SERIALIZABLE);
  c.SetAutoCommit(false);
  EXPECT_TRUE(c.StartTransactionIfNeeded());
  // Not while a transaction is open.
  EXPECT_EQ(SQLSetConnectAttrW(c.Handle(), SQL_ATTR_TXN_ISOLATION, Int(SQL_TXN_READ_UNCOMMITTED), 0),
            SQL_ERROR);
  // The value itself is valid here, so the state is HY011 for bad timing and not HY024 for a bad
  // value.
  EXPECT_EQ(State(c), "HY011");
  EXPECT_EQ(c.TxnIsolation(), SQL_TXN_SERIALIZABLE);
  // One "session" entry proves that no refused value reached the provider. ODBC's serializable
  // bit, 8, appears as 3, the provider's own number for that level.
  EXPECT_EQ(Tail(c), (TLog{"session 3", "start 3"}));
}

TEST_F(TransactionTest, ReadOnlyTransactionLeavesNoMarkOnTheNextOne) {
  TTxnConnection& c = Connect();
  c.ReadOnlyCapable = true;
  ASSERT_EQ(SQLSetConnectAttrW(c.Handle(), SQL_ATTR_ACCESS_MODE, Int(SQL_MODE_READ_ONLY), 0), SQL_SUCCESS);
  EXPECT_TRUE(c.IsReadOnly());
  c.SetAutoCommit(false);
  EXPECT_FALSE(c.StartTransactionIfNeeded());  // a read-only connection starts none itself
  EXPECT_TRUE(c.StartReadOnlyTransaction());
  c.EndReadOnlyTransaction();
  ASSERT_EQ(SQLSetConnectAttrW(c.Handle(), SQL_ATTR_ACCESS_MODE, Int(SQL_MODE_READ_WRITE), 0), SQL_SUCCESS);
  EXPECT_TRUE(c.StartTransactionIfNeeded());
  // The read-only transaction ends with a rollback. The last entry lacks " ro" although the
  // provider reuses one transaction object, so the mark must have been cleared in between.
  EXPECT_EQ(Tail(c), (TLog{"start 0 ro", "rollback", "start 0"}));
}

TEST_F(TransactionTest, EndTranOnTheEnvironmentCompletesEachOpenTransaction) {
  TTxnConnection& a = Connect();
  TTxnConnection& b = Connect();
  TTxnConnection& c = Connect();
  b.SetAutoCommit(false);
  b.StartTransactionIfNeeded();
  // Only b has a transaction open; a and c are in autocommit, so the environment-wide commit must
  // leave their logs empty.
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_ENV, FEnv, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_TRUE(Tail(a).empty());
  EXPECT_EQ(Tail(b), (TLog{"start 0", "commit"}));
  EXPECT_TRUE(Tail(c).empty());

  // A failing commit stops the walk with 25S01.
  a.SetAutoCommit(false);
  // Here b starts before a, yet b is still open after the failure below: the walk reached a first
  // and stopped there, whatever the order of the starts.
  b.StartTransactionIfNeeded();
  a.StartTransactionIfNeeded();
  a.Provider().Txn().FailCommit = true;
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_ENV, FEnv, SQL_COMMIT), SQL_ERROR);
  EXPECT_EQ(State(Env(), SQL_HANDLE_ENV), "25S01");
  EXPECT_TRUE(b.InTransaction());
  a.Provider().Txn().FailCommit = false;
  // The refused commit left a's transaction open as well, so this call has two to roll back.
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_ENV, FEnv, SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_FALSE(a.InTransaction());
  EXPECT_FALSE(b.InTransaction());
}

// Connect() opens without a string, so the first string already counts as different and closes the
// connection. Reopening logs "connect", repeating the same string logs nothing, and the changed
// database closes it again.
TEST_F(TransactionTest, OnlyADifferentConnectionStringClosesTheConnection) {
  TTxnConnection& c = Connect();
  c.SetConnectionString("DRIVER=x;Database=shop");
  c.OpenConnection();
  c.SetConnectionString("DRIVER=x;Database=shop");
  EXPECT_TRUE(c.GetConnected());
  c.SetConnectionString("DRIVER=x;Database=other");
  EXPECT_FALSE(c.GetConnected());
  EXPECT_EQ(Tail(c), (TLog{"disconnect", "connect", "disconnect"}));
}

TEST_F(TransactionTest, AttributesSetBeforeConnectingAreDefaultsOfTheirKeys) {
  // Built here instead of through Connect(), which would open the connection before the attributes
  // could be set.
  auto conn = TODBCObject::NewHandle<TTxnConnection>(IsValidHandle(FEnv, THandleType::htEnvironment, false));
  TTxnConnection& c = *conn;
  EXPECT_EQ(c.GetLoginTimeout(), 15);  // the class default
  std::u16string shop = u"shop";
  ASSERT_EQ(SQLSetConnectAttrW(c.Handle(), 103, Int(7), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetConnectAttrW(c.Handle(), 109, shop.data(), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(c.GetLoginTimeout(), 7);
  // The string names no database, so the catalog set through the attribute still applies.
  c.SetConnectionString("DRIVER=x");
  EXPECT_EQ(c.GetCatalog(), "shop");
  c.OpenConnection();
  // On a live connection the catalog attribute switches the database.
  std::u16string other = u"other";
  ASSERT_EQ(SQLSetConnectAttrW(c.Handle(), 109, other.data(), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLSetConnectAttrW(c.Handle(), 109, other.data(), SQL_NTS), SQL_SUCCESS);  // same: nothing sent
  // There is no "use shop" entry, because that name was set before connecting, and the repeated
  // "other" adds no second entry.
  EXPECT_EQ(Tail(c), (TLog{"use other"}));
}

}  // namespace
}  // namespace ombrix
