// The MySQL connection and transaction without a server: properties, the
// choice of character set, isolation levels, the facade switch, failures
// that must come before anything is sent, and a refused connect.
#include <gtest/gtest.h>

#include "mysql/client/MySqlApiClient.h"
#include "mysql/client/MySqlApiDirect.h"
#include "mysql/client/MySqlApiEmbedded.h"
#include "mysql/provider/MyClasses.h"
#include "mysql/provider/MyClassesInfo.h"

namespace ombrix {
namespace {

// A connection that believes it talks to a server of the given version.
class FakeServerConnection : public TMySQLConnection {
public:
  // Writes the version and state fields directly and opens no session. Checks that look at the
  // version or at the connected state behave as if a server had answered, while a statement fails
  // with "The connection is not open".
  void Pretend(int32_t major, int32_t minor, int32_t release, bool connected = true) {
    FServerMajor = major;
    FServerMinor = minor;
    FServerRelease = release;
    FConnected = connected;
  }
  // Runs before the base destructor, which would otherwise find a connection marked as open that
  // has no session behind it.
  ~FakeServerConnection() override { FConnected = false; }
};

// Reads the defaults first, on an untouched connection, then checks how stored values are
// normalized, refused or cleared. The order matters, since the later steps change the same object.
TEST(MyConnectionProps, DefaultsAndStoredValues) {
  TMySQLConnection c;
  Variant v;
  struct Case {
    int32_t Id;
    Variant Expected;
  };
  const Case defaults[] = {
      {prConnectionTimeout, Variant(15)}, {prPort, Variant(3306)},   {prIPVersion, Variant(0)},
      {prUseUnicode, Variant(false)},     {prCompress, Variant(false)}, {prCharset, Variant("")},
      {prProtocol, Variant(0)},           {prEmbedded, Variant(false)}, {prDirect, Variant(true)},
      {prCheckNoBackslashEscapes, Variant(true)}, {prBackslashEscapes, Variant(true)},
      {prInteractive, Variant(false)},    {prLastInsertId, Variant(0)},
  };
  for (const Case& d : defaults) {
    ASSERT_TRUE(c.GetProp(d.Id, v)) << d.Id;
    // Both sides are compared as text, so the Variant's inner type does not matter, only what it
    // prints.
    EXPECT_EQ(v.AsAnsiString(), d.Expected.AsAnsiString()) << d.Id;
  }
  c.SetProp(prCharset, Variant("UTF8MB4"));
  c.GetProp(prCharset, v);
  EXPECT_EQ(v.AsAnsiString(), "utf8mb4");
  EXPECT_THROW(c.SetProp(prCharset, Variant("klingon")), Exception);
  EXPECT_THROW(c.SetProp(prCharset, Variant("utf8' ; SET x=1; --")), Exception);
  // Both refused names left the earlier utf8mb4 in place. An empty name, set next, is accepted and
  // clears the choice.
  EXPECT_EQ(c.GetCharset(), "utf8mb4");
  c.SetProp(prCharset, Variant(""));
  EXPECT_EQ(c.GetCharset(), "");

  // 0x102 is 258; its low byte is 2, the number of ivIPBoth.
  c.SetProp(prIPVersion, Variant(0x102));  // the low byte
  EXPECT_EQ(c.GetIPVersion(), TIPVersion::ivIPBoth);
  c.SetProp(prNullForZeroSerialDate, Variant(true));
  c.SetProp(prOptimizedBigInt, Variant(true));
  c.SetProp(prSpare1019, Variant(true));
  EXPECT_TRUE(c.GetNullForZeroSerialDate());
  EXPECT_TRUE(c.GetOptimizedBigInt());
  EXPECT_TRUE(c.GetSpare1019());
  // Framework ids go to the framework.
  c.SetProp(prUsername, Variant("u"));
  EXPECT_EQ(c.GetUsername(), u"u");
  EXPECT_THROW(c.SetProp(99999, Variant(1)), Exception);
}

// With no name given, the version decides: 5.5.3 gets utf8mb4 and 5.5.2 gets utf8. UseUnicode
// replaces a name that is not UTF-8, so latin1 becomes utf8mb4 on 8.0.30 and utf8 on 5.1.0, but it
// keeps an explicit utf8 or utf8mb4 whatever the version.
TEST(MyConnectionProps, CharacterSetChoice) {
  struct Case {
    bool UseUnicode;
    const char* Charset;
    int32_t Major, Minor, Release;
    const char* Used;
  };
  const Case cases[] = {
      {false, "", 10, 11, 6, "utf8mb4"},   {false, "", 5, 5, 3, "utf8mb4"},
      {false, "", 5, 5, 2, "utf8"},        {false, "", 5, 1, 70, "utf8"},
      {false, "utf8", 10, 11, 6, "utf8"},  {false, "latin1", 10, 11, 6, "latin1"},
      {false, "gbk", 5, 0, 1, "gbk"},      {true, "", 8, 0, 30, "utf8mb4"},
      {true, "latin1", 8, 0, 30, "utf8mb4"}, {true, "utf8", 8, 0, 30, "utf8"},
      {true, "utf8mb4", 5, 1, 0, "utf8mb4"}, {true, "latin1", 5, 1, 0, "utf8"},
  };
  for (const Case& k : cases) {
    // A new connection for each case, so that no character set detected earlier remains.
    FakeServerConnection c;
    c.SetProp(prUseUnicode, Variant(k.UseUnicode));
    c.SetProp(prCharset, Variant(k.Charset));
    // Gives the version but leaves the connection closed, as the choice is made from the version
    // and the two properties.
    c.Pretend(k.Major, k.Minor, k.Release, false);
    c.DetectUsedCharser();
    EXPECT_EQ(c.GetUsedCharset(), k.Used) << k.Charset << " " << k.Major << "." << k.Minor;
  }
  // Before any server answered, utf8mb4 is assumed.
  TMySQLConnection fresh;
  fresh.DetectUsedCharser();
  EXPECT_EQ(fresh.GetUsedCharset(), "utf8mb4");
}

// Moves one object through several versions, so the answers must follow the current fields and not
// a cached result.
TEST(MyConnectionProps, VersionQuestions) {
  FakeServerConnection c;
  c.Pretend(4, 0, 20);
  EXPECT_FALSE(c.GetIsServer41());
  c.Pretend(4, 1, 0);
  EXPECT_TRUE(c.GetIsServer41());
  EXPECT_FALSE(c.IsFractionSupported());
  c.Pretend(5, 6, 4);
  EXPECT_TRUE(c.IsFractionSupported());
  EXPECT_EQ(c.GetServerVersion(), "5.6.4");
  EXPECT_TRUE(c.GetIsClient41());
}

// Without a session the level is just stored. A level that is refused must leave the stored one
// unchanged, which is checked after each attempt.
TEST(MyConnectionProps, IsolationLevelWithoutSession) {
  TMySQLConnection c;
  c.SetIsolationLevel(TNXIsolationLevel::ilRepeatableRead);
  EXPECT_EQ(c.GetIsolationLevel(), TNXIsolationLevel::ilRepeatableRead);
  for (TNXIsolationLevel bad : {TNXIsolationLevel::ilSnapshot, TNXIsolationLevel::ilCustom}) {
    try {
      c.SetIsolationLevel(bad);
      FAIL();
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Unsupported transaction isolation level");
    }
    EXPECT_EQ(c.GetIsolationLevel(), TNXIsolationLevel::ilRepeatableRead);
  }
  // The property takes the level's number, and 0 is ilReadCommitted. It differs from the level
  // stored above, so the check cannot pass on the old value.
  c.SetProp(prIsolationLevel, Variant(0));
  EXPECT_EQ(c.GetIsolationLevel(), TNXIsolationLevel::ilReadCommitted);
}

// The facade is compared by address, which tells which object serves the connection. Direct is the
// default, turning it off selects the client library, and Embedded takes precedence over Direct.
TEST(MyConnectionProps, FacadeSwitch) {
  TMySQLConnection c;
  EXPECT_EQ(c.GetMySQLAPI(), &MyAPIDirect());
  c.SetProp(prDirect, Variant(false));
  EXPECT_EQ(c.GetMySQLAPI(), &MyAPIClient());
  // Through the client library (when installed) to a closed port: refused,
  // not connected, and the library loaded only to read its version is
  // unloaded again.
  c.SetConnectionString("Server=127.0.0.1;Port=1;UID=x;Connection Timeout=2");
  c.SetProp(prDirect, Variant(false));
  EXPECT_THROW(c.Connect(AnsiString()), Exception);
  EXPECT_FALSE(c.GetConnected());
  // Without an installed library nothing is loaded and this part is skipped. Otherwise the library
  // is freed first, so that GetClientVersion() has to load it itself and unload it again.
  if (MyAPIClient().LoadedMySQLLib()) {
    MyAPIClient().FreeMySQLLib();
    EXPECT_FALSE(c.GetClientVersion().empty());
    EXPECT_FALSE(MyAPIClient().LoadedMySQLLib());
  }
  c.SetProp(prDirect, Variant(true));
  c.SetProp(prEmbedded, Variant(true));
  EXPECT_EQ(c.GetMySQLAPI(), &MyAPIEmbedded());
  // prDirect is still true from above, so turning Embedded off leads back to the direct facade.
  c.SetProp(prEmbedded, Variant(false));
  EXPECT_EQ(c.GetMySQLAPI(), &MyAPIDirect());
  EXPECT_FALSE(c.GetClientVersion().empty());
}

// Port 1 on the local host is expected to have no listener. The error must carry a client code
// from 2000 to 2099, and afterwards the object must hold no session handle and refuse Ping and
// ExecSQL.
TEST(MyConnectionProps, RefusedConnectRaisesClientErrorAndLeavesNoSession) {
  TMySQLConnection c;
  c.SetConnectionString("Server=127.0.0.1;Port=1;UID=x;Connection Timeout=2");
  try {
    c.Connect(AnsiString());
    FAIL() << "connected to a closed port";
  } catch (const EMyError& e) {
    EXPECT_GE(e.ErrorCode(), 2000);
    EXPECT_LE(e.ErrorCode(), 2099);
  }
  EXPECT_FALSE(c.GetConnected());
  EXPECT_EQ(c.GetMySQL(), nullptr);
  EXPECT_FALSE(c.CheckIsValid());
  EXPECT_THROW(c.Ping(), Exception);
  EXPECT_THROW(c.ExecSQL("SELECT 1"), Exception);
}

TEST(MyTransactionUnit, ConnectionChecks) {
  TMySQLTransaction t;
  // Turns the outcome of a call into text. A call that raises nothing yields "<no error>", so a
  // missing exception shows up as an ordinary mismatch.
  auto message = [&](auto&& f) {
    try {
      f();
    } catch (const Exception& e) {
      return std::string(e.what());
    }
    return std::string("<no error>");
  };
  EXPECT_EQ(message([&] { t.StartTransaction(); }), "There are no connections in the transaction");
  TMySQLConnection a, b;
  t.AddConnection(&a);
  EXPECT_EQ(message([&] { t.StartTransaction(); }),
            "One of the connections in the transaction is not active");
  // Neither connection is active, yet the message is now about their number, so the count is
  // checked before the state.
  t.AddConnection(&b);
  EXPECT_EQ(message([&] { t.StartTransaction(); }),
            "There are more than one connection in the transaction");
  EXPECT_EQ(message([&] { t.Savepoint("s"); }), "Can't perform operation on inactive transaction");
  EXPECT_EQ(message([&] { t.Commit(); }), "Can't perform operation on inactive transaction");
  // Emptying the transaction leaves the fake connection added next as its only one; with more, the
  // count check would fail first.
  t.RemoveConnection(&a);
  t.RemoveConnection(&b);

  // Refused before anything is sent (the fake has no session: a statement
  // would fail with another message).
  FakeServerConnection old;
  // 5.6.4 is one release below 5.6.5, and a read-only start is refused there with the version in
  // the message.
  old.Pretend(5, 6, 4);
  t.AddConnection(&old);
  t.SetProp(prTransactionReadOnly, Variant(true));
  EXPECT_EQ(message([&] { t.StartTransaction(); }),
            "Readonly transactions are not supported by the database. Server version: 5.6.4");
  // The read-only request is taken back because its check would otherwise fail first and the
  // isolation level would not be reached.
  t.SetProp(prTransactionReadOnly, Variant(false));
  t.SetProp(prIsolationLevel, Variant(static_cast<int32_t>(TNXIsolationLevel::ilSnapshot)));
  EXPECT_EQ(message([&] { t.StartTransaction(); }), "Unsupported transaction isolation level");
  EXPECT_FALSE(t.GetInTransaction());
  old.Pretend(5, 6, 5);
  t.SetProp(prIsolationLevel, Variant(0));
  // With a supported level and no read-only request the earlier checks pass, and the start fails
  // at the missing session. That message proves the previous refusals came before any sending.
  EXPECT_EQ(message([&] { t.StartTransaction(); }), "The connection is not open");
  EXPECT_FALSE(t.GetInTransaction());
  // old is declared after t and so is destroyed before it; it is taken out while both still exist.
  t.RemoveConnection(&old);
}

}  // namespace
}  // namespace ombrix
