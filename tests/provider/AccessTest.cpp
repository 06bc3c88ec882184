// The provider framework driven through the in-memory test provider:
// property chains, the spare-object cache, error dispatch with reconnects,
// parameter markers, statement kinds, batches under transactions and
// savepoints, transactions and the record set's command and options.
#include <gtest/gtest.h>

#include <thread>

#include "FakeProvider.h"
#include "conversion/NXDataTypeMap.h"
#include "provider/NXAccessFieldDesc.h"
#include "runtime/MemData.h"

namespace ombrix::test {
namespace {

// Runs f and returns the message of the EAssertionFailed it throws, or "no failure" when f returns
// normally, so a test can search the text for a property id in one expression. An exception of
// another type is not caught here and fails the calling test.
template <class F>
std::string AssertText(F&& f) {
  try {
    f();
  } catch (const EAssertionFailed& e) {
    return e.what();
  }
  return "no failure";
}

// ---- connection ------------------------------------------------------------------

TEST(NXConnection, PropertyChainProviderFirstThenBase) {
  FakeConnection c;
  // The provider's own id.
  EXPECT_TRUE(c.SetProp(prDatabase, Variant("shop")));
  Variant v;
  EXPECT_TRUE(c.GetProp(prDatabase, v));
  EXPECT_EQ(v.AsAnsiString(), "shop");
  // Ids the base handles.
  EXPECT_TRUE(c.SetProp(prUsername, Variant(u"ann")));
  EXPECT_EQ(c.GetUsername(), u"ann");
  // The timeout has not been set, so 0 is what a new connection answers.
  EXPECT_TRUE(c.GetProp(prConnectionTimeout, v));
  EXPECT_EQ(v.AsInteger(), 0);
  // The isolation level travels through the property as an integer: 2 has to come back as
  // ilRepeatableRead, so the numeric order of the enum is part of what callers depend on.
  EXPECT_TRUE(c.SetProp(prIsolationLevel, Variant(2)));
  EXPECT_EQ(c.GetIsolationLevel(), TNXIsolationLevel::ilRepeatableRead);
  EXPECT_TRUE(c.SetProp(prSSLCA, Variant(u"/tmp/ca.pem")));
  EXPECT_TRUE(c.GetProp(prSSLCA, v));
  EXPECT_EQ(v.AsWideString(), u"/tmp/ca.pem");
  EXPECT_TRUE(c.SetProp(prProxyPort, Variant(3128)));
  EXPECT_TRUE(c.GetProp(prProxyPort, v));
  EXPECT_EQ(v.AsInteger(), 3128);
  EXPECT_TRUE(c.GetProp(prSpare47, v));
  EXPECT_TRUE(v.AsBoolean());
  // Ids no class handles, or that are write-only, fail with the id as text.
  EXPECT_NE(AssertText([&] { c.GetProp(prConvertEOL, v); }).find("16"), std::string::npos);
  // Both checks look for the decimal id in the assertion text. The first therefore also ties
  // prConvertEOL to 16: giving the constant another number breaks this test even if the chain
  // itself still works.
  EXPECT_NE(AssertText([&] { c.SetProp(4242, Variant(1)); }).find("4242"), std::string::npos);
}

TEST(NXConnection, BaseDoesNotHandleDatabase) {
  // The base accepts the database on SetProp but cannot answer it.
  struct Bare : FakeConnection {
    // The qualified call skips the override in FakeConnection, so the request starts at the base
    // class although the object is otherwise a complete fake connection.
    bool GetProp(int32_t id, Variant& value) override { return TNXConnection::GetProp(id, value); }
  } c;
  Variant v;
  EXPECT_NE(AssertText([&] { c.GetProp(prDatabase, v); }).find("24"), std::string::npos);
}

TEST(NXConnection, InternalTransactionOfProviderClassSpansTheConnection) {
  FakeConnection c;
  TNXTransaction* t = c.GetInternalTransaction();
  ASSERT_NE(dynamic_cast<FakeTransaction*>(t), nullptr);
  // The transaction arrives with its connection already in the list, so it can be started without
  // a call to AddConnection.
  EXPECT_EQ(t->Connections().Count(), 1);
  EXPECT_EQ(t->Connections().GetItems(0), &c);
  // A second call returns the same object. The batch tests depend on this when they fetch the
  // transaction again to look at the state a batch left behind.
  EXPECT_EQ(c.GetInternalTransaction(), t);
}

TEST(NXConnection, SpareCommandIsReusedAndSurplusFreed) {
  FakeConnection c;
  c.Connect("");
  // Alive counts the commands of the whole class, not those of this connection, so the checks are
  // made relative to the value taken here.
  const int before = FakeCommand::Alive;
  c.ExecuteSQL("DELETE FROM t");
  EXPECT_TRUE(c.HasSpareCommand());
  EXPECT_EQ(FakeCommand::Alive, before + 1);
  c.ExecuteSQL("DELETE FROM u");
  EXPECT_EQ(FakeCommand::Alive, before + 1);  // the spare was reused
  EXPECT_EQ(c.Server.Log, (std::vector<std::string>{"DELETE FROM t", "DELETE FROM u"}));

  // Two users at once: two commands; afterwards one stays, one is freed.
  auto a = c.GetCommand();
  // The first GetCommand takes the spare and the second finds none, so a new command is created:
  // before + 2. The first release fills the empty slot again and the second finds it occupied, so
  // that command is destroyed: before + 1. Both releases also clear the caller's pointer.
  auto b = c.GetCommand();
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(FakeCommand::Alive, before + 2);
  c.ReleaseCommand(a);
  c.ReleaseCommand(b);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(FakeCommand::Alive, before + 1);
  EXPECT_TRUE(c.HasSpareCommand());

  // A failing statement still gives its command back.
  EXPECT_THROW(c.ExecuteSQL("FAIL"), Exception);
  EXPECT_TRUE(c.HasSpareCommand());
}

TEST(NXConnection, ConcurrentExecuteSQLKeepsOneSpare) {
  FakeConnection c;
  c.Connect("");
  const int before = FakeCommand::Alive;
  std::vector<std::thread> threads;
  // The vector gets its full size before the threads start and each thread touches only its own
  // element, so the shared state under test is the spare slot inside the connection.
  std::vector<std::unique_ptr<TNXCommand>> held(4);
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { held[i] = c.GetCommand(); });
  // Joining before the releases begin means all four commands are out at the same moment. With no
  // spare to start from, four separate commands must exist here.
  for (auto& t : threads) t.join();
  // The joined thread objects are still in the vector. Without this clear, the second join loop
  // would call join on them again, which throws std::system_error.
  threads.clear();
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { c.ReleaseCommand(held[i]); });
  for (auto& t : threads) t.join();
  // Of the four released commands one stays in the slot and three are freed. A race between two
  // releases would show up here as a different count.
  EXPECT_EQ(FakeCommand::Alive, before + 1);
}

TEST(NXConnection, OpenRecordSetWithoutRowsKeepsItAsSpare) {
  FakeConnection c;
  c.Connect("");
  // The server table is still empty. An open without rows returns null instead of an empty record
  // set, so callers must test the result before using it.
  EXPECT_EQ(c.OpenRecordSet("SELECT a FROM t"), nullptr);
  EXPECT_TRUE(c.HasSpareRecordSet());
  c.Server.Table = {1, 2, 3};
  auto rs = c.OpenRecordSet("SELECT a FROM t");
  ASSERT_NE(rs, nullptr);
  EXPECT_FALSE(c.HasSpareRecordSet());  // the spare was taken
  // No fetch call comes between the open and this check, so all three values must already be held
  // when OpenRecordSet returns.
  EXPECT_EQ(static_cast<FakeRecordSet*>(rs.get())->HeldValues(), (std::vector<int>{1, 2, 3}));
  // Internal record sets fetch everything at once.
  Variant v;
  rs->GetProp(prFetchAll, v);
  EXPECT_TRUE(v.AsBoolean());
  c.ReleaseRecordSet(rs);
  EXPECT_TRUE(c.HasSpareRecordSet());
  EXPECT_EQ(rs, nullptr);
}

// DoError takes fail by reference as a preset answer. With no OnError hook the preset true must
// survive, and no reconnect may be tried.
TEST(NXConnection, DoErrorWithoutHookLeavesFail) {
  FakeConnection c;
  bool fail = true;
  c.DoError(Exception("x"), fail);
  EXPECT_TRUE(fail);
  EXPECT_EQ(c.ConnectCount, 0);
}

TEST(NXConnection, DoErrorReconnectsAndAsksForReexecution) {
  FakeConnection c;
  c.Connect("");
  int calls = 0;
  bool succeeded = false;
  c.OnReconnectSuccess = [&] { succeeded = true; };
  // The hook answers through its reference parameters. Asking for both reconnect and reexecute
  // makes DoError connect again and then throw EFailOver with the chosen cause, which tells the
  // caller to repeat its operation.
  c.OnError = [&](const Exception&, bool&, bool& reconnect, bool& reexecute, int32_t attempt,
                  TConnLostCause& cause) {
    ++calls;
    EXPECT_EQ(attempt, 0);
    reconnect = true;
    reexecute = true;
    cause = TConnLostCause::clExecute;
  };
  bool fail = true;
  try {
    c.DoError(Exception("lost"), fail);
    // FAIL() records a failure and returns from the test instead of throwing, so the handler below
    // sees just what DoError throws.
    FAIL() << "EFailOver expected";
  } catch (const EFailOver& e) {
    EXPECT_EQ(e.ConnLostCause(), TConnLostCause::clExecute);
  }
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(succeeded);
  EXPECT_TRUE(c.GetReconnected());
  EXPECT_TRUE(c.GetConnected());
}

TEST(NXConnection, DoErrorAsksAgainAfterAFailedReconnect) {
  FakeConnection c;
  c.FailConnect = true;
  std::vector<std::pair<int, bool>> seen;  // attempt, preset Reconnect
  bool gaveUp = false;
  c.OnReconnectError = [&] {
    gaveUp = true;
    EXPECT_TRUE(c.GetConnected());  // shown as connected while the hook runs
  };
  c.OnError = [&](const Exception&, bool& fail, bool& reconnect, bool&, int32_t attempt,
                  TConnLostCause&) {
    seen.emplace_back(attempt, reconnect);
    // The hook asks for a reconnect on attempts 0 and 1 and declines on attempt 2, which ends the
    // loop. Without such a limit a server that stays down would be tried again and again.
    reconnect = attempt < 2;
    fail = false;
  };
  bool fail = true;
  c.DoError(Exception("lost"), fail);
  EXPECT_FALSE(fail);
  // Attempt 0 starts with reconnect preset to false; the hook turns it on and connect 1 fails.
  // Attempt 1 is preset to true and connect 2 fails. Attempt 2 is preset to true, but the hook
  // turns it off. That makes three hook calls and two connects, and ConnectCount includes the
  // failed ones.
  EXPECT_EQ(seen, (std::vector<std::pair<int, bool>>{{0, false}, {1, true}, {2, true}}));
  EXPECT_EQ(c.ConnectCount, 2);
  EXPECT_TRUE(gaveUp);
  EXPECT_FALSE(c.GetConnected());
}

TEST(NXConnection, AssignCopiesCredentialsAndOptions) {
  FakeConnection a, b;
  a.SetProp(prServer, Variant(u"db1"));
  a.SetProp(prPassword, Variant(u"pw"));
  a.SetProp(prUseSSH, Variant(true));
  a.SetProp(prSSHPort, Variant(2222));
  a.SetProp(prSpare98, Variant(7));
  // The options were set by property id on the source alone, so whatever the target answers below
  // must have come through Assign. Neither connection is open, so copying needs no server.
  b.Assign(&a);
  EXPECT_EQ(b.GetServer(), u"db1");
  EXPECT_EQ(b.GetPassword(), u"pw");
  Variant v;
  b.GetProp(prSSHPort, v);
  EXPECT_EQ(v.AsInteger(), 2222);
  b.GetProp(prSpare98, v);
  EXPECT_EQ(v.AsInteger(), 7);
}

TEST(NXConnection, ConnectorKeepsTheOptionsItIsGiven) {
  FakeConnection c;
  EXPECT_EQ(c.GetConnector(), nullptr);
  TNXConnector connector(&c);
  // The connector keeps the addresses it is given and makes no copies, as the pointer comparison
  // below shows. The connection must therefore outlive the connector, which the order of the two
  // declarations ensures here.
  connector.SetSecureOptions(&c.HttpOptions(), &c.ProxyOptions(), &c.SSLOptions(),
                             &c.SSHOptions());
  EXPECT_EQ(connector.GetSSLOptions(), &c.SSLOptions());
  EXPECT_EQ(connector.GetClientVersionFull(), "");
  // The base connector's clone does not keep the derived type: an EFailOver goes in and a plain
  // Exception comes out, so the connection-lost cause cannot be read from the copy.
  auto copy = connector.CloneException(EFailOver(TConnLostCause::clOpen));
  EXPECT_STREQ(copy->ClassName(), "Exception");
}

TEST(NXConnection, ExtractFieldNameWalksTheList) {
  const AnsiString list = "a; b;c";
  // The position is one-based and moves on with each call; the blank after a semicolon is not part
  // of the name. After the last name of this six-character list it is 7, one past the end, which
  // is how a caller's loop knows to stop.
  int32_t pos = 1;
  EXPECT_EQ(ExtractFieldName(list, pos), "a");
  EXPECT_EQ(ExtractFieldName(list, pos), "b");
  EXPECT_EQ(ExtractFieldName(list, pos), "c");
  EXPECT_EQ(pos, static_cast<int32_t>(list.size()) + 1);
}

// ---- command: markers and statement kinds ------------------------------------------

struct MarkerCase {
  const char* Sql;
  const char* Final;
  // Expected names in marker order. An unnamed marker is called "p" plus its zero-based place
  // among all markers, so a "?" that follows ":a" becomes p1, not p0.
  std::vector<std::string> Names;
  // The kind known after SetSQL alone, without a call to ParseSQLType.
  TParsedSQLType Type;
};

// The rows cover where a marker may begin. Quoted text and both comment styles are left alone,
// ":=" is no marker, and a keyword or a quoted name may follow the colon. The last row is the one
// with neither ":" nor "?": its text is not analysed by SetSQL, so its kind stays qtUnparsed,
// while "SET @a := 1" is analysed and ends as qtUnknown.
TEST(NXCommand, ParameterMarkersAreFoundAndRewritten) {
  const std::vector<MarkerCase> cases = {
      {"SELECT * FROM t WHERE a = :a AND b = ?", "SELECT * FROM t WHERE a = ? AND b = ?",
       {"a", "p1"}, TParsedSQLType::qtSelect},
      {"INSERT INTO t VALUES (?,?)", "INSERT INTO t VALUES (?,?)", {"p0", "p1"},
       TParsedSQLType::qtInsert},
      {"UPDATE t SET a = :1st", "UPDATE t SET a = ?", {"1st"}, TParsedSQLType::qtUpdate},
      {"SELECT :@v", "SELECT ?", {"@v"}, TParsedSQLType::qtSelect},
      {"SELECT 'a:b?' FROM t WHERE x = :x", "SELECT 'a:b?' FROM t WHERE x = ?", {"x"},
       TParsedSQLType::qtSelect},
      {"SELECT \"a:b\" FROM t /* :c ? */ WHERE y = ?",
       "SELECT \"a:b\" FROM t /* :c ? */ WHERE y = ?", {"p0"}, TParsedSQLType::qtSelect},
      {"-- what? :no\nDELETE FROM t WHERE id = :id", "-- what? :no\nDELETE FROM t WHERE id = ?",
       {"id"}, TParsedSQLType::qtDelete},
      {"SET @a := 1", "SET @a := 1", {}, TParsedSQLType::qtUnknown},
      {"SELECT * FROM t WHERE a = :\"my name\"", "SELECT * FROM t WHERE a = ?", {"my name"},
       TParsedSQLType::qtSelect},
      {"SELECT :select", "SELECT ?", {"select"}, TParsedSQLType::qtSelect},
      {"SELECT a FROM t", "SELECT a FROM t", {}, TParsedSQLType::qtUnparsed},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.Sql);
    FakeCommand cmd;
    cmd.SetSQL(tc.Sql);
    EXPECT_EQ(cmd.GetSQL(), tc.Sql);
    EXPECT_EQ(cmd.GetFinalSQL(), tc.Final);
    // The two counts are asserted and not just expected, because the loop below indexes both lists
    // with them.
    ASSERT_EQ(cmd.Params().Count(), static_cast<int32_t>(tc.Names.size()));
    ASSERT_EQ(cmd.ParamsInfo().Count(), static_cast<int32_t>(tc.Names.size()));
    for (size_t i = 0; i < tc.Names.size(); ++i) {
      EXPECT_EQ(cmd.Params().GetItems(static_cast<int32_t>(i))->GetName(), tc.Names[i]);
      const TRKParamInfo* info = cmd.ParamsInfo().GetItem(static_cast<int32_t>(i));
      EXPECT_EQ(info->MarkerName, tc.Names[i]);
      // The marker entry refers to the descriptor in the parameter list itself, not to a copy, so
      // a value set on the parameter is what the marker sees.
      EXPECT_EQ(info->Param, cmd.Params().GetItems(static_cast<int32_t>(i)));
      // Marker positions are one-based, refer to the rewritten text and have an exclusive end. In
      // "UPDATE t SET a = ?" the marker starts at 18 and ends at 19, which is index 17 of the
      // string.
      EXPECT_EQ(info->MarkerEnd, info->MarkerStart + 1);
      // Checked before the subtraction: a start of 0 would give -1, which becomes a huge index
      // when cast to size_t.
      ASSERT_GE(info->MarkerStart, 1);
      EXPECT_EQ(cmd.GetFinalSQL()[static_cast<size_t>(info->MarkerStart - 1)], '?');
    }
    EXPECT_EQ(cmd.GetSQLType(), tc.Type);
  }
}

TEST(NXCommand, MarkersRenamedWhenNoParameterListIsGiven) {
  FakeCommand cmd;
  // With a null parameter list the markers are only renamed: each gets the prefix and its name,
  // and the unnamed one is p1 because it is second. The command's own parameters stay untouched.
  EXPECT_EQ(cmd.ParseSQL("SELECT :a, ? FROM t", nullptr, "@"), "SELECT @a, @p1 FROM t");
  EXPECT_EQ(cmd.Params().Count(), 0);
}

TEST(NXCommand, LabelSyntaxKeepsTheColon) {
  struct LabelCommand : FakeCommand {
    bool IsLabelSyntax(int code, int prevCode) override {
      // The first code is the token after the colon and the second the one before it. In "lbl:
      // LOOP" a blank follows and an identifier precedes, so the colon belongs to a label. In "=
      // :a" a name follows the colon, so that would still be a marker.
      return code == tokBlank && prevCode == tokIdent;
    }
  } cmd;
  cmd.SetSQL("lbl: LOOP SELECT 1; END LOOP");
  EXPECT_EQ(cmd.GetFinalSQL(), "lbl: LOOP SELECT 1; END LOOP");
  EXPECT_EQ(cmd.Params().Count(), 0);
}

TEST(NXCommand, ExistingDescriptorsAreBoundInOrderWithoutCreation) {
  FakeCommand cmd;
  // Creation must be off before SetSQL, because the text is parsed and the markers are bound as
  // soon as it is set.
  cmd.SetProp(prCreateParamsFromSQL, Variant(false));
  cmd.AddParam()->SetName("first");
  cmd.AddParam()->SetName("second");
  cmd.SetSQL("UPDATE t SET a = :a, b = :b WHERE c = :c");
  EXPECT_EQ(cmd.GetFinalSQL(), "UPDATE t SET a = ?, b = ? WHERE c = ?");
  ASSERT_EQ(cmd.ParamsInfo().Count(), 3);
  // Markers are bound by position and their names are ignored: ":a" gets "first" and ":b" gets
  // "second". The third marker has no descriptor left, so its entry holds null, and code that
  // walks the list must expect that.
  EXPECT_EQ(cmd.ParamsInfo().GetItem(0)->Param, cmd.Params().GetItems(0));
  EXPECT_EQ(cmd.ParamsInfo().GetItem(1)->Param, cmd.Params().GetItems(1));
  EXPECT_EQ(cmd.ParamsInfo().GetItem(2)->Param, nullptr);
  EXPECT_EQ(cmd.Params().Count(), 2);

  // Switching creation back on parses the current text again.
  cmd.SetProp(prCreateParamsFromSQL, Variant(true));
  ASSERT_EQ(cmd.Params().Count(), 3);
  EXPECT_EQ(cmd.Params().GetItems(2)->GetName(), "c");
}

TEST(NXCommand, DisabledParsingKeepsTheText) {
  FakeCommand cmd;
  // The switch has to come before SetSQL, which prepares the text at once. With parsing off, ":a"
  // stays in the final text and no parameter is created.
  cmd.SetProp(prDisableSQLParsing, Variant(true));
  cmd.SetSQL("SELECT :a");
  EXPECT_EQ(cmd.GetFinalSQL(), "SELECT :a");
  EXPECT_EQ(cmd.Params().Count(), 0);
}

TEST(NXCommand, StatementKinds) {
  // These rows fix what decides the kind of a SELECT. INTO counts anywhere at the outer level but
  // not inside parentheses, and a SELECT without an outer FROM is qtSelectProc even if a subquery
  // has one. Leading comments are skipped, a WITH query counts as a select, and empty text is
  // qtUnknown.
  const std::vector<std::pair<const char*, TParsedSQLType>> cases = {
      {"SELECT f(1)", TParsedSQLType::qtSelectProc},
      {"SELECT a INTO @x FROM t", TParsedSQLType::qtSelectInto},
      {"SELECT a FROM t INTO @x", TParsedSQLType::qtSelectInto},
      {"SELECT a FROM t WHERE b IN (SELECT c INTO d)", TParsedSQLType::qtSelect},
      {"SELECT (SELECT a FROM t)", TParsedSQLType::qtSelectProc},
      {"/* c */ select a from t", TParsedSQLType::qtSelect},
      {"WITH x AS (SELECT 1) SELECT * FROM x", TParsedSQLType::qtSelect},
      {"INSERT INTO t VALUES (1)", TParsedSQLType::qtInsert},
      {"UPDATE t SET a = 1", TParsedSQLType::qtUpdate},
      {"DELETE FROM t", TParsedSQLType::qtDelete},
      {"CREATE TABLE t (a INT)", TParsedSQLType::qtUnknown},
      {"", TParsedSQLType::qtUnknown},
  };
  for (const auto& [sql, type] : cases) {
    SCOPED_TRACE(sql);
    // A new command for each row, so that a kind left over from the row before cannot satisfy the
    // check.
    FakeCommand cmd;
    cmd.ParseSQLType(sql);
    EXPECT_EQ(cmd.GetSQLType(), type);
  }
}

// A dialect that reports RETURNING forms and calls CALL statements cursors.
struct ReturningInfo : TSQLInfo {
  using TSQLInfo::TSQLInfo;
  bool DetectReturningSQLType() const override { return true; }
  // Just the EXECUTE keyword marks a cursor statement in this dialect; the "EXECUTE proc(:a)" row
  // below depends on it.
  bool IsCursorSQLType(int code) const override { return code == lxEXECUTE; }
};
// The class record through which a command gets its parser and its SQL rules. Create is only
// declared here because ReturningCommand is not yet defined; its body follows that struct.
struct ReturningCommandClass : TNXCommandClass {
  const char* ClassName() const override { return "ReturningCommand"; }
  std::unique_ptr<TNXCommand> Create() const override;
  TSQLParserClass GetParserClass() const override { return TSQLParser::ClassInfo(); }
  std::unique_ptr<TSQLInfo> CreateSQLInfo(TSQLParserClass parserClass) const override {
    return std::make_unique<ReturningInfo>(parserClass);
  }
};
const ReturningCommandClass kReturningClass;
struct ReturningCommand : FakeCommand {
  // This override switches the dialect: the command obtains its SQL info through its class record,
  // so GetSQLInfo yields a ReturningInfo.
  const TNXCommandClass* GetClass() const override { return &kReturningClass; }
};
std::unique_ptr<TNXCommand> ReturningCommandClass::Create() const {
  return std::make_unique<ReturningCommand>();
}

TEST(NXCommand, DialectDecidesReturningAndCursorKinds) {
  ReturningCommand cmd;  // no connection: the command's own identifier rules
  EXPECT_NE(dynamic_cast<ReturningInfo*>(cmd.GetSQLInfo()), nullptr);
  const std::vector<std::pair<const char*, TParsedSQLType>> cases = {
      {"INSERT INTO t VALUES (:a) RETURNING id", TParsedSQLType::qtInsertReturning},
      {"UPDATE t SET a = ? RETURNING a", TParsedSQLType::qtUpdateReturning},
      {"DELETE FROM t WHERE a = ? RETURNING a", TParsedSQLType::qtDelete},
      {"EXECUTE proc(:a)", TParsedSQLType::qtCursor},
  };
  // One command serves all rows, and each kind is checked twice: once as found while SetSQL
  // rewrites the markers and once by ParseSQLType on the raw text. The two paths must agree.
  // DELETE keeps its plain kind even with RETURNING.
  for (const auto& [sql, type] : cases) {
    SCOPED_TRACE(sql);
    cmd.SetSQL(sql);
    EXPECT_EQ(cmd.GetSQLType(), type);
    cmd.ParseSQLType(sql);
    EXPECT_EQ(cmd.GetSQLType(), type);
  }
  // The RETURNING form of an INSERT has a kind of its own, so the batch check has to accept that
  // kind besides qtInsert.
  cmd.SetSQL("INSERT INTO t VALUES (:a) RETURNING id");
  EXPECT_TRUE(cmd.IsValidBatchSQL());
}

TEST(NXCommand, PropertyChain) {
  FakeCommand cmd;
  Variant v;
  EXPECT_TRUE(cmd.SetProp(1000, Variant(5)));  // the provider's own id
  EXPECT_TRUE(cmd.GetProp(1000, v));
  EXPECT_EQ(v.AsInteger(), 5);
  EXPECT_TRUE(cmd.GetProp(prCreateParamsFromSQL, v));
  EXPECT_TRUE(v.AsBoolean());
  EXPECT_TRUE(cmd.GetProp(prOutParamsRead, v));
  EXPECT_TRUE(v.AsBoolean());
  EXPECT_TRUE(cmd.SetProp(prQueryTimeout, Variant(30)));
  EXPECT_TRUE(cmd.GetProp(prQueryTimeout, v));
  // The 30 set above is accepted but not kept, and the read answers 0. A true result from SetProp
  // therefore says that the id is known, not that the value took effect.
  EXPECT_EQ(v.AsInteger(), 0);
  EXPECT_TRUE(cmd.SetProp(prBatchIters, Variant(4)));
  EXPECT_EQ(cmd.GetBatchIters(), 4);
  // The batch count can be set by id but not read by id; GetBatchIters is the way to read it. The
  // text must contain 93, the number of prBatchIters.
  EXPECT_NE(AssertText([&] { cmd.GetProp(prBatchIters, v); }).find("93"), std::string::npos);
  EXPECT_NE(AssertText([&] { cmd.SetProp(prOutParamsReturned, v); }).find("32"),
            std::string::npos);
  // Even a null cursor is refused, so this call cannot be used to clear one.
  EXPECT_THROW(cmd.SetCursor(nullptr), Exception);
  EXPECT_TRUE(cmd.IsAllowedArrayType(33));
  EXPECT_FALSE(cmd.IsAllowedArrayType(34));
}

TEST(NXCommand, BaseWithoutLexerClassFailsItsCheck) {
  struct NoLexerClass : TNXCommandClass {
    const char* ClassName() const override { return "NoLexer"; }
    std::unique_ptr<TNXCommand> Create() const override { return nullptr; }
  } cls;
  // A class record that names no parser raises an assertion when asked for it, instead of
  // returning null for a caller to trip over later.
  EXPECT_THROW(cls.GetParserClass(), EAssertionFailed);
}

// ---- command: batches --------------------------------------------------------------

struct BatchFixture : ::testing::Test {
  // Declared before the command so that it is destroyed after it; the command was created by this
  // connection and works on its server.
  FakeConnection conn;
  std::unique_ptr<TNXCommand> owned;
  // A typed view of the object that "owned" holds; it must not be deleted.
  FakeCommand* cmd = nullptr;
  // The results passed to AfterExecute, in call order.
  std::vector<bool> after;

  void SetUp() override {
    conn.Connect("");
    owned = conn.CreateCommand();
    cmd = static_cast<FakeCommand*>(owned.get());
    cmd->AfterExecute = [this](bool ok) { after.push_back(ok); };
    cmd->SetSQL("INSERT INTO t VALUES (:a)");
    TParamDesc* p = cmd->Params().GetItems(0);
    // Items 0 to 3 hold 10 to 13, so the value at the end of a log line tells which array item was
    // sent. The array gets its size before the items are filled.
    p->SetDataType(dtInt32);
    p->SetArraySize(4);
    for (int i = 0; i < 4; ++i) p->SetItemValue(i, Variant(10 + i));
  }
  std::vector<std::string>& Log() { return conn.Server.Log; }
};

TEST_F(BatchFixture, RowsBeyondTheArrayFailBeforeAnyExecution) {
  try {
    // Three rows from offset 2 would need items 2, 3 and 4, but the array ends at item 3. The
    // check comes before any other work: nothing is logged and the batch command is not even
    // created.
    cmd->ExecuteBatch(3, 2);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid batch parameters count");
  }
  EXPECT_TRUE(Log().empty());
  EXPECT_EQ(cmd->GetBatchCommand(), nullptr);
}

TEST_F(BatchFixture, OnlyDataChangeStatementsRunAsBatches) {
  cmd->SetSQL("SELECT * FROM t WHERE a = :a");
  try {
    cmd->ExecuteBatch(1, 0);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "The SQL statement is not allowable for a bulk operation");
  }
}

TEST_F(BatchFixture, PlainBatchUsesNoTransaction) {
  // Three rows from offset 1 are items 1 to 3, hence the values 11, 12 and 13 in the log.
  cmd->ExecuteBatch(3, 1);
  EXPECT_EQ(Log(), (std::vector<std::string>{"INSERT INTO t VALUES (?) <- 11",
                                             "INSERT INTO t VALUES (?) <- 12",
                                             "INSERT INTO t VALUES (?) <- 13"}));
  Variant v;
  // The row count is read from the separate batch command that ran the rows, not from the command
  // the caller holds.
  cmd->GetBatchCommand()->GetProp(prBatchRowsProcessed, v);
  EXPECT_EQ(v.AsInteger(), 3);
  // AfterExecute fires once for the whole batch, not once per row.
  EXPECT_EQ(after, std::vector<bool>{true});
}

TEST_F(BatchFixture, BatchInOwnTransactionCommitsOrRollsBack) {
  cmd->WantTransaction = true;
  cmd->ExecuteBatch(2, 0);
  EXPECT_EQ(Log().front(), "START TRANSACTION");
  EXPECT_EQ(Log().back(), "COMMIT");
  Log().clear();
  // The text "bad" makes the second row fail. The row with 10 is already logged by then and the
  // failing one is not, so ROLLBACK follows directly and the exception still reaches the caller.
  cmd->Params().GetItems(0)->SetItemValue(1, Variant("bad"));
  EXPECT_THROW(cmd->ExecuteBatch(2, 0), Exception);
  EXPECT_EQ(Log(), (std::vector<std::string>{"START TRANSACTION", "INSERT INTO t VALUES (?) <- 10",
                                             "ROLLBACK"}));
  EXPECT_FALSE(conn.GetInternalTransaction()->GetInTransaction());
  // The hook runs after a failed batch as well, with false, so code that waits for it is told in
  // both cases.
  EXPECT_EQ(after, (std::vector<bool>{true, false}));
}

TEST_F(BatchFixture, BatchInActiveTransactionRollsBackToItsSavepoint) {
  cmd->WantSavepoint = true;
  TNXTransaction* t = conn.GetInternalTransaction();
  // The test starts the transaction itself, so the batch finds one active and may undo just its
  // own rows, not the work done before it.
  t->StartTransaction();
  cmd->Params().GetItems(0)->SetItemValue(2, Variant("bad"));
  EXPECT_THROW(cmd->ExecuteBatch(4, 0), Exception);
  // The five entries are the start, the savepoint, the rows with 10 and 11, and the rollback to
  // the savepoint; item 2 fails before it is logged. The size is asserted because entries 1 and 4
  // are read below.
  ASSERT_EQ(Log().size(), 5u);
  // "SAVEPOINT SAVEPOINT_BU_" and 16 upper-case hex digits.
  const std::string prefix = "SAVEPOINT ";
  const std::string& stmt = Log()[1];
  // With position 0 as its limit, rfind can match only at the start of the string, so this is a
  // starts-with test.
  ASSERT_EQ(stmt.rfind(prefix + "SAVEPOINT_BU_", 0), 0u) << stmt;
  const std::string name = stmt.substr(prefix.size());
  const std::string digits = name.substr(std::string("SAVEPOINT_BU_").size());
  ASSERT_EQ(digits.size(), 16u) << stmt;
  EXPECT_EQ(digits.find_first_not_of("0123456789ABCDEF"), std::string::npos) << stmt;
  // Not an address: a sequence number, different for the next batch.
  EXPECT_EQ(Log()[4], "ROLLBACK TO SAVEPOINT " + name);
  EXPECT_TRUE(t->GetInTransaction());  // the transaction itself goes on
  Log().clear();
  cmd->Params().GetItems(0)->SetItemValue(2, Variant(12));
  // After the partial rollback the same transaction must accept a further batch, which sets a
  // savepoint of its own.
  cmd->ExecuteBatch(1, 0);
  ASSERT_EQ(Log()[0].rfind(prefix + "SAVEPOINT_BU_", 0), 0u) << Log()[0];
  EXPECT_NE(Log()[0].substr(prefix.size()), name);
  EXPECT_TRUE(t->GetInTransaction());
  // A batch that joins a running transaction must leave the commit to whoever started it.
  EXPECT_EQ(std::count(Log().begin(), Log().end(), "COMMIT"), 0);
  // The transaction lock was released: another thread can take it.
  std::thread([&] {
    // If the batch had kept the lock, this would block and the test would hang instead of failing.
    // It runs on another thread because a recursive lock would let the owning thread in again and
    // hide the mistake.
    t->Lock();
    t->Unlock();
  }).join();
}

// ---- transactions ---------------------------------------------------------------

TEST(NXTransaction, BaseStateAndChecks) {
  TNXTransaction t;
  FakeConnection c;
  // The result says whether the list changed: a second add of the same connection and a second
  // removal both return false and do nothing.
  EXPECT_TRUE(t.AddConnection(&c));
  EXPECT_FALSE(t.AddConnection(&c));
  EXPECT_EQ(t.Connections().Count(), 1);
  EXPECT_TRUE(t.RemoveConnection(&c));
  EXPECT_FALSE(t.RemoveConnection(&c));

  Variant v;
  EXPECT_TRUE(t.SetProp(prIsolationLevel, Variant(2)));
  EXPECT_TRUE(t.GetProp(prIsolationLevel, v));
  EXPECT_EQ(v.AsInteger(), 2);
  EXPECT_TRUE(t.SetProp(prTransactionReadOnly, Variant(true)));
  EXPECT_TRUE(t.GetProp(prTransactionReadOnly, v));
  EXPECT_TRUE(v.AsBoolean());
  EXPECT_NE(AssertText([&] { t.GetProp(prUsername, v); }).find("1"), std::string::npos);

  // Starting a bare base transaction is a programming error and raises an assertion. The savepoint
  // calls below raise an ordinary exception instead, because a database may simply not support
  // them.
  EXPECT_NE(AssertText([&] { t.StartTransaction(); }).find("Must be overridden"),
            std::string::npos);
  for (auto op : {&TNXTransaction::Savepoint, &TNXTransaction::ReleaseSavepoint,
                  &TNXTransaction::RollbackToSavepoint}) {
    try {
      (t.*op)("s");
      FAIL();
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Operation is not supported by the database");
    }
  }
  EXPECT_NO_THROW(t.CheckInactive());
  try {
    t.CheckActive();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Can't perform operation on inactive transaction");
  }
}

TEST(NXTransaction, AssignConnectAndReset) {
  FakeConnection c;
  TNXTransaction* active = c.GetInternalTransaction();
  active->StartTransaction();
  TNXTransaction t;
  // AssignConnect takes over the state of a transaction started elsewhere. The copy counts as
  // active but not as its own, which lets later code tell a joined transaction from one it began
  // itself.
  t.AssignConnect(active);
  EXPECT_TRUE(t.GetInTransaction());
  EXPECT_FALSE(t.GetIsOwnTransaction());
  try {
    t.CheckInactive();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Can't perform operation on active transaction");
  }
  t.Reset();
  EXPECT_FALSE(t.GetInTransaction());
  TNXTransaction idle;
  TNXTransaction u;
  // An idle source changes nothing: the target stays inactive and keeps its own status.
  u.AssignConnect(&idle);
  EXPECT_FALSE(u.GetInTransaction());
  EXPECT_TRUE(u.GetIsOwnTransaction());
}

// ---- record set: command and options ---------------------------------------------

TEST(NXRecordSet, OptionsByPropertyId) {
  FakeConnection c;
  auto rs = c.CreateRecordSet();
  Variant v;
  // Set by the connection for internal record sets.
  EXPECT_FALSE(rs->GetInRecordValues());
  EXPECT_TRUE(rs->SetProp(prUniDirectional, Variant(true)));
  // SetProp returns true because the id is known, even though the value is overruled, as the read
  // below shows.
  EXPECT_TRUE(rs->SetProp(prFetchAll, Variant(true)));
  rs->GetProp(prFetchAll, v);
  EXPECT_FALSE(v.AsBoolean());  // forward-only never fetches all
  // Forward-only is switched off first, so that the next false can come only from the lock.
  rs->SetProp(prUniDirectional, Variant(false));
  rs->SetProp(prFetchAllLocked, Variant(true));
  rs->SetProp(prFetchAll, Variant(true));
  rs->GetProp(prFetchAll, v);
  EXPECT_FALSE(v.AsBoolean());  // locked
  // The list is stored as text and not checked here; names are looked up when the key fields are
  // asked for.
  rs->SetProp(prKeyFields, Variant("a;b"));
  rs->GetProp(prKeyFields, v);
  EXPECT_EQ(v.AsAnsiString(), "a;b");
  EXPECT_NE(AssertText([&] { rs->GetProp(prUniDirectional, v); }).find("10"), std::string::npos);
  EXPECT_NE(AssertText([&] { rs->GetProp(prFetchRows, v); }).find("11"), std::string::npos);
}

TEST(NXRecordSet, FetchRowsStaysWithinOneBlock) {
  FakeRecordSet rs;
  // A record set declared directly has AfterCreate called by hand before it is used. The tests
  // that go through CreateRecordSet make no such call.
  rs.AfterCreate();
  // The value is limited to 1 through 65535. Zero and negative values become 1, and 65536 becomes
  // 65535; cut down to 16 bits without the limit it would wrap to 0.
  const std::vector<std::pair<int64_t, int32_t>> cases = {
      {25, 25}, {0, 1}, {-5, 1}, {65535, 65535}, {65536, 65535}, {2147483647, 65535}};
  for (const auto& [given, kept] : cases) {
    rs.SetProp(prFetchRows, Variant(given));
    EXPECT_EQ(rs.GetFetchRows(), kept) << given;
  }
}

TEST(NXRecordSet, ExecCommandRunsBatchesForParameterArrays) {
  FakeConnection c;
  c.Connect("");
  auto rs = c.CreateRecordSet();
  rs->SetSQL("INSERT INTO t VALUES (:a)");
  // A leftover count of 9 must not turn the next plain execution into a batch: ExecCommand without
  // arguments sets it back to 1, and the log shows a single statement.
  rs->GetCommand()->SetProp(prBatchIters, Variant(9));
  rs->ExecCommand();
  EXPECT_EQ(rs->GetCommand()->GetBatchIters(), 1);
  EXPECT_EQ(c.Server.Log, std::vector<std::string>{"INSERT INTO t VALUES (?)"});
  TParamDesc* p = rs->GetCommand()->Params().GetItems(0);
  p->SetArraySize(2);
  p->SetItemValue(0, Variant(1));
  p->SetItemValue(1, Variant(2));
  c.Server.Log.clear();
  // A cancel request made before an execution belongs to the earlier one. ExecCommand has to clear
  // it, or the new fetch would be cancelled at its first check.
  rs->BreakFetch();
  rs->ExecCommand(2, 0);
  EXPECT_EQ(c.Server.Log.size(), 2u);
  EXPECT_FALSE(rs->GetFetchBreakRequested());
  rs->BreakFetch();
  try {
    rs->CheckFetchBreak();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Query opening was canceled during data fetching");
  }
  // Closing puts the cursor back to csInactive, after which the record set no longer stands in the
  // way of a disconnect.
  rs->CloseCommand();
  EXPECT_EQ(rs->GetCommand()->GetCursorState(), TCursorState::csInactive);
  EXPECT_TRUE(rs->CanDisconnect());
}

// ---- record set: key fields and the updating table --------------------------------

struct KeyFieldsFixture : ::testing::Test {
  FakeConnection conn;
  std::unique_ptr<TNXRecordSet> owned;
  FakeRecordSet* rs = nullptr;
  // Borrowed pointers to the fields of the record set. Only id is added with the extra true, and
  // it is the field DetectIdentityField picks in a later test.
  TFieldDesc *a = nullptr, *b = nullptr, *c = nullptr, *id = nullptr;
  void SetUp() override {
    owned = conn.CreateRecordSet();
    rs = static_cast<FakeRecordSet*>(owned.get());
    a = rs->AddField("a");
    b = rs->AddField("b");
    c = rs->AddField("c");
    id = rs->AddField("id", true);
  }
};

TEST_F(KeyFieldsFixture, KeyFieldsListWithBlanksAndEmptyEntries) {
  // Blanks around names are trimmed and empty entries skipped, so this list means a, b and c. The
  // first of them becomes the key generator field.
  rs->SetProp(prKeyFields, Variant(" a ;; b;c; "));
  TFieldDescArray keys;
  rs->GetKeyFieldDescs(keys);
  EXPECT_EQ(keys, (TFieldDescArray{a, b, c}));
  rs->DetectKeyGeneratorField();
  EXPECT_EQ(rs->GetKeyGeneratorField(), a);
  // Quoted names lose their quotes.
  rs->SetProp(prKeyFields, Variant("\"b\""));
  // The result array is replaced, not extended: it held three fields before and must now hold just
  // b.
  rs->GetKeyFieldDescs(keys);
  EXPECT_EQ(keys, TFieldDescArray{b});
  // A name the user wrote that matches no field is an error. This differs from the list delivered
  // by the owner, where unknown columns are skipped.
  rs->SetProp(prKeyFields, Variant("a;nothere"));
  try {
    rs->GetKeyFieldDescs(keys);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Field nothere not found");
  }
  rs->SetProp(prKeyFields, Variant(""));
  rs->DetectKeyGeneratorField();
  EXPECT_EQ(rs->GetKeyGeneratorField(), nullptr);
}

TEST_F(KeyFieldsFixture, IdentityFieldIsTheKeyUnlessPartOfALargerKey) {
  rs->SetIdentityField(id);
  TFieldDescArray keys;
  rs->GetKeyFieldDescs(keys);
  EXPECT_EQ(keys, TFieldDescArray{id});
  // Cached until the key settings change.
  rs->SetProp(prKeyFields, Variant("b"));
  // The identity field is set again after the property change, so that the check shows explicit
  // key names winning over an identity field that is present.
  rs->SetIdentityField(id);
  rs->GetKeyFieldDescs(keys);
  EXPECT_EQ(keys, TFieldDescArray{b});
  rs->SetProp(prKeyFields, Variant(""));
  rs->SetIdentityField(id);
  // With this flag the identity column is only a part of the key, so it must not be used alone to
  // find a row.
  rs->IdentityIsPartOfKey = true;
  // Without an updating table the owner is not asked: no key.
  rs->GetKeyFieldDescs(keys);
  EXPECT_TRUE(keys.empty());
}

TEST_F(KeyFieldsFixture, KeyColumnsOfTheUpdatingTableComeFromTheOwner) {
  std::vector<std::string> asked;
  rs->OnGetDBKeyList = [&](const AnsiString& table, const AnsiString& index) {
    asked.push_back(table + "/" + index);
    // The answer names a column the record set does not have, and its order differs from that of
    // the fields. The order of the owner's list is the one that is kept.
    return AnsiString("c; a; gone");
  };
  rs->SetProp(prUpdatingTable, Variant("orders"));
  rs->InitUpdatingTableIdx();  // no tables parsed: the name becomes the only table
  EXPECT_TRUE(rs->GetUpdatingTableInfoAdded());
  ASSERT_NE(rs->GetUpdatingTableInfo(), nullptr);
  EXPECT_EQ(rs->GetUpdatingTableInfo()->GetTableName(), "orders");
  TFieldDescArray keys;
  rs->GetKeyFieldDescs(keys);
  EXPECT_EQ(keys, (TFieldDescArray{c, a}));  // unknown names are skipped
  rs->GetKeyFieldDescs(keys);
  EXPECT_EQ(asked, std::vector<std::string>{"orders/"});  // cached
  // The force-all list is the same slot unless the provider can use all keys.
  rs->GetKeyFieldDescs(keys, true);
  // Still one question in total: the force-all request was answered from the list already cached.
  EXPECT_EQ(asked.size(), 1u);
}

TEST_F(KeyFieldsFixture, UpdatingTableMustNameATableOfTheSelect) {
  rs->TablesInfo().Add()->SetTableName("t1");
  TNXTableInfo* second = rs->TablesInfo().Add();
  second->SetTableName("t2");
  second->SetTableAlias("x");
  rs->InitUpdatingTableIdx();
  EXPECT_EQ(rs->GetUpdatingTableIdx(), 0);  // no name: the first table
  // The updating table may be given by its alias as well as by its name: "x" selects t2.
  rs->SetProp(prUpdatingTable, Variant("x"));
  rs->InitUpdatingTableIdx();
  EXPECT_EQ(rs->GetUpdatingTableInfo(), second);
  // While the record set is closed, a wrong name is just stored; the error comes when the index is
  // worked out.
  rs->SetProp(prUpdatingTable, Variant("other"));
  try {
    rs->InitUpdatingTableIdx();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Wrong UpdatingTable value - table other is unknown");
  }
  // While open, setting it checks at once.
  conn.Connect("");
  rs->Open();
  EXPECT_THROW(rs->SetProp(prUpdatingTable, Variant("nope")), Exception);
  // The refused value above must leave the record set usable, so that a valid name is still
  // accepted while it is open.
  EXPECT_NO_THROW(rs->SetProp(prUpdatingTable, Variant("t1")));
  EXPECT_EQ(rs->GetUpdatingTableIdx(), 0);
}

TEST_F(KeyFieldsFixture, DataFieldsAndIdentityOfTheUpdatingTable) {
  TNXTableInfo* t1 = rs->TablesInfo().Add();
  t1->SetTableName("t1");
  TNXTableInfo* t2 = rs->TablesInfo().Add();
  t2->SetTableName("t2");
  // An unchecked downcast, which relies on this record set creating its fields as TNXFieldDesc.
  auto nx = [](TFieldDesc* f) { return static_cast<TNXFieldDesc*>(f); };
  nx(a)->TableInfo = t1;
  nx(b)->TableInfo = t1;
  b->ReadOnly = true;
  nx(c)->TableInfo = t2;  // another table
  nx(id)->TableInfo = t1;
  TFieldDesc* expr = rs->AddField("expr");  // no table: an expression
  rs->SetProp(prUpdatingTable, Variant("t1"));
  rs->InitUpdatingTableIdx();
  rs->DetectIdentityField();
  EXPECT_EQ(rs->GetIdentityField(), id);

  TFieldDescArray data;
  rs->GetDataFieldDescs(data);
  EXPECT_EQ(data, TFieldDescArray{a});  // b read-only, c elsewhere, id is the identity
  rs->GetDataFieldDescs(data, true);
  // Asking for all tables lifts only the table condition: the read-only b and the identity field
  // stay out.
  EXPECT_EQ(data, (TFieldDescArray{a, c, expr}));  // all tables

  TNXRecordSet::TKeyAndDataFields both;
  rs->GetKeyAndDataFields(both);
  EXPECT_EQ(both.KeyFieldDescs, TFieldDescArray{id});
  EXPECT_EQ(both.DataFieldDescs, TFieldDescArray{a});

  // Read-only by table: fields of other tables become read-only.
  b->ReadOnly = false;
  rs->SetProp(prSetFieldsReadOnly, Variant(true));
  rs->SetFieldsReadOnly();
  // Only a field of the updating table t1 stays writable; c belongs to t2 and the expression to no
  // table, so neither could be written back.
  EXPECT_FALSE(a->ReadOnly);
  EXPECT_TRUE(c->ReadOnly);
  EXPECT_TRUE(expr->ReadOnly);
  // Set by hand to show that, with the option off, SetFieldsReadOnly clears Required as well as
  // ReadOnly.
  c->Required = true;
  rs->SetProp(prSetFieldsReadOnly, Variant(false));
  rs->SetFieldsReadOnly();
  EXPECT_FALSE(c->ReadOnly);
  EXPECT_FALSE(c->Required);
}

TEST(NXRecordSetExtInfo, TablesAndExpressionsFromTheSelectText) {
  struct ExtRecordSet : FakeRecordSet {
    bool ExtFieldsInfoIsInternal() override { return false; }
    void RequestFieldsInfo(const std::vector<TSQLObjectInfo>& tables, TNXColumnsInfo&) override {
      Requested = static_cast<int>(tables.size());
    }
    // Starts at -1 so that "never asked" differs from "asked with no tables".
    int Requested = -1;
  } rs;
  rs.AfterCreate();
  const AnsiString sql = "SELECT x.a, b AS bee, a + 1 AS s FROM t1 x, t2";
  rs.SetSQL(sql);
  // The record set is not opened here, so the test fills the table list itself; InitExtFieldsInfo
  // needs it to match the fields.
  rs.GetCommand()->GetSQLInfo()->ParseTablesInfo(sql, rs.TablesInfo());
  ASSERT_EQ(rs.TablesInfo().GetCount(), 2);
  auto* a = static_cast<TNXFieldDesc*>(rs.AddField("a"));
  auto* bee = static_cast<TNXFieldDesc*>(rs.AddField("bee"));
  auto* sum = static_cast<TNXFieldDesc*>(rs.AddField("s"));
  rs.InitExtFieldsInfo();
  EXPECT_EQ(rs.GetUpdatingTableIdx(), 0);
  EXPECT_EQ(a->TableInfo, rs.TablesInfo().GetItem(0));  // through the alias x
  EXPECT_EQ(a->ActualName, "a");
  EXPECT_EQ(bee->ActualName, "b");  // the alias led to the column
  // The column b has no table prefix although two tables are listed, and it is assigned to the
  // first one.
  EXPECT_EQ(bee->TableInfo, rs.TablesInfo().GetItem(0));
  EXPECT_EQ(sum->TableInfo, nullptr);  // an expression has no table
  EXPECT_EQ(rs.Requested, -1);  // not asked: neither option is on

  // Asked for details when the option says so.
  rs.SetProp(prAlwaysRequestFieldsInfo, Variant(true));
  rs.SetProp(prKeyFields, Variant(""));
  rs.SetProp(prUpdatingTable, Variant(""));  // clears the gathered information
  rs.InitExtFieldsInfo();
  // Both tables of the FROM list are passed on, not just the updating one.
  EXPECT_EQ(rs.Requested, 2);
}

TEST(NXFieldDesc, MappingAssignAndQuotedName) {
  TNXFieldDesc f(nullptr);
  f.SetDataType(dtInt32);
  f.Length = 4;
  // Without a converter, the mapped length and type are the field's own.
  EXPECT_EQ(f.GetMapLength(), 4);
  EXPECT_EQ(f.GetMapDataType(), dtInt32);
  // The conversion functions may be null because only the two type codes are read here.
  TOnDemandConverter conv(dtInt32, dtAStr, nullptr, nullptr, nullptr, nullptr);
  f.MapConverter = &conv;
  f.MapLength = 11;
  EXPECT_EQ(f.GetMapLength(), 11);
  EXPECT_EQ(f.GetMapDataType(), dtAStr);
  f.DBType = 203;
  f.Expression = "a+1";
  TNXFieldDesc g(nullptr);
  g.Assign(f);
  EXPECT_EQ(g.DBType, 203);
  EXPECT_EQ(g.MapConverter, &conv);
  EXPECT_EQ(g.GetMapLength(), 11);
  // Assign carries over the type and mapping data but leaves out the expression text.
  EXPECT_TRUE(g.Expression.empty());
  TFieldDesc plain(nullptr);
  EXPECT_THROW(g.Assign(plain), EAssertionFailed);

  TSQLInfo info(TSQLParser::ClassInfo());
  TNXFieldDesc n(nullptr);
  n.ActualName = "my col";
  EXPECT_EQ(n.ActualNameQuoted(info, false), "\"my col\"");
  n.ActualName = "plain";
  // The quoted form is cached, so a new ActualName needs its slot cleared or the old "my col"
  // would come back. Slot 0 serves the call with false; the one for true has not been filled yet.
  n.ActualNameQuotedCache[0].clear();
  EXPECT_EQ(n.ActualNameQuoted(info, false), "plain");
  // Passing true forces the quotes even for a name that does not need them.
  EXPECT_EQ(n.ActualNameQuoted(info, true), "\"plain\"");
}

// ---- record set: mapping rules ----------------------------------------------------

struct TestMapRules : TNXMapRules {
  TConverterManager* GetConverterManager() const override {
    // One manager for all rule sets of this type. It lives until the program ends, so converters
    // obtained from it outlast the record sets that use them.
    static TConverterManager manager;
    return &manager;
  }
};

// Adds one rule and returns a borrowed pointer to it; the rule set owns the rule. An empty name or
// a type of 0 leaves that criterion out, and -1 for length or scale means that no particular value
// is asked for.
TNXMapRule* AddRule(TNXMapRules& rules, const AnsiString& name, uint16_t dbType,
                    uint16_t fieldType, int32_t fieldLength = -1, int32_t fieldScale = -1) {
  auto rule = std::make_unique<TNXMapRule>(&rules);
  rule->FieldName = name;
  rule->DBType = dbType;
  rule->FieldType = fieldType;
  rule->FieldLength = fieldLength;
  rule->FieldScale = fieldScale;
  return static_cast<TNXMapRule*>(rules.Add(std::move(rule)));
}

struct MappingFixture : ::testing::Test {
  // Declared before the record set that refers to it, so it is destroyed afterwards.
  FakeConnection conn;
  FakeRecordSet rs;
  void SetUp() override {
    rs.AfterCreate();
    rs.SetConnection(&conn);
  }
};

TEST_F(MappingFixture, RulesAreCreatedOfTheCommandsClass) {
  ASSERT_NE(rs.GetDataTypeMap(), nullptr);
  EXPECT_TRUE(rs.GetDataTypeMap()->ApplyRules);
  ASSERT_NE(conn.GetDataTypeMap(), nullptr);
  EXPECT_EQ(conn.GetDataTypeMap(), conn.GetDataTypeMap());
}

TEST_F(MappingFixture, RuleLookupOrder) {
  // Record set first, by name before type; then the connection.
  struct RulesRecordSet : FakeRecordSet {
    std::unique_ptr<TNXMapRules> CreateDataTypeMap() override {
      return std::make_unique<TestMapRules>();
    }
  } r;
  r.AfterCreate();
  r.SetConnection(&conn);
  TNXMapRules& mine = *r.GetDataTypeMap();
  TNXMapRules& theirs = *conn.GetDataTypeMap();
  // The rules are added from weakest to strongest, and each must displace the one before: the
  // connection's by type, the record set's by type, the connection's by name, the record set's by
  // name. A name match thus outranks the question of whose rule it is.
  TNXMapRule* connByType = AddRule(theirs, "", 1001, dtInt64);
  EXPECT_EQ(r.GetMapRule("x", 1001, -1, -1), connByType);
  TNXMapRule* ownByType = AddRule(mine, "", 1001, dtFloat);
  EXPECT_EQ(r.GetMapRule("x", 1001, -1, -1), ownByType);
  // The rule says "X" and the field is "x": names are matched without regard to case.
  TNXMapRule* connByName = AddRule(theirs, "X", 0, dtInt32);
  EXPECT_EQ(r.GetMapRule("x", 1001, -1, -1), connByName);
  TNXMapRule* ownByName = AddRule(mine, "x", 0, dtAStr);
  EXPECT_EQ(r.GetMapRule("x", 1001, -1, -1), ownByName);
  EXPECT_EQ(r.GetMapRule("y", 2002, -1, -1), nullptr);
}

TEST_F(MappingFixture, OnDemandConverterOnlyWhenTypesDiffer) {
  struct RulesRecordSet : FakeRecordSet {
    std::unique_ptr<TNXMapRules> CreateDataTypeMap() override {
      return std::make_unique<TestMapRules>();
    }
  } r;
  r.AfterCreate();
  TNXMapRules& rules = *r.GetDataTypeMap();
  AddRule(rules, "s", 0, dtAStr);
  AddRule(rules, "n", 0, dtAStr, 10);
  AddRule(rules, "i", 0, dtInt64);
  // An output of the lookup. It is set back to null when no conversion is needed, so a rule found
  // for an earlier field cannot be taken for the current one.
  TNXMapRule* rule = nullptr;
  // An Ext string is the same type as a plain one: nothing to convert.
  EXPECT_EQ(r.GetMapOnDemandConverter("s", dtExtAStr, 0, 20, 0, rule), nullptr);
  EXPECT_EQ(rule, nullptr);
  // Same type but another length: a converter for the pair is asked for.
  TOnDemandConverter* conv = r.GetMapOnDemandConverter("n", dtAStr, 0, 20, 0, rule);
  ASSERT_NE(rule, nullptr);
  EXPECT_EQ(rule->FieldLength, 10);
  // Null is accepted here too: what the test requires is that the rule with length 10 is reported,
  // even if no converter exists from the type to itself.
  if (conv) {
    EXPECT_EQ(conv->DestDataType, dtAStr);
  }
  conv = r.GetMapOnDemandConverter("i", dtInt32, 0, 4, 0, rule);
  ASSERT_NE(conv, nullptr);
  EXPECT_EQ(conv->SourceDataType, dtInt32);
  EXPECT_EQ(conv->DestDataType, dtInt64);
  EXPECT_EQ(r.GetMapOnDemandConverter("other", dtInt32, 0, 4, 0, rule), nullptr);
  EXPECT_EQ(rule, nullptr);
}

TEST_F(MappingFixture, FieldsGetTheirRulesAndConverters) {
  struct RulesRecordSet : FakeRecordSet {
    std::unique_ptr<TNXMapRules> CreateDataTypeMap() override {
      return std::make_unique<TestMapRules>();
    }
  } r;
  r.AfterCreate();
  auto* i = static_cast<TNXFieldDesc*>(r.AddField("i"));
  i->Length = 4;
  auto* same = static_cast<TNXFieldDesc*>(r.AddField("same"));
  auto* none = static_cast<TNXFieldDesc*>(r.AddField("none"));
  // Without rules nothing is attached.
  r.InitFieldsMapping();
  EXPECT_EQ(i->MapRule, nullptr);
  TNXMapRules& rules = *r.GetDataTypeMap();
  TNXMapRule* toText = AddRule(rules, "i", 0, dtAStr);
  AddRule(rules, "same", 0, dtInt32);
  // The switch off: nothing is attached either.
  rules.ApplyRules = false;
  r.InitFieldsMapping();
  EXPECT_EQ(i->MapRule, nullptr);
  rules.ApplyRules = true;
  r.InitFieldsMapping();
  EXPECT_EQ(i->MapRule, toText);
  ASSERT_NE(i->MapConverter, nullptr);
  EXPECT_EQ(i->GetMapDataType(), dtAStr);
  // Text varies in length, unlike the integer it comes from, so the mapped value needs a stored
  // length and a size above zero.
  EXPECT_TRUE(i->MapHasValueLen);
  EXPECT_GT(i->GetMapLength(), 0);
  EXPECT_EQ(same->MapRule, nullptr);  // already of the rule's type
  EXPECT_EQ(none->MapRule, nullptr);
  EXPECT_EQ(TNXRecordSet::GetDataTypeName(*none), "9");  // no registered server type
  EXPECT_TRUE(r.IsEncryptableDataType(dtVarBytes));
  EXPECT_FALSE(r.IsEncryptableDataType(dtBytes));
  EXPECT_FALSE(r.IsEncryptableDataType(dtExtBytes));
}

TEST(NXRecordSetMapping, IsEqualDataTypesLooksAtLengthAndScaleWhereTheyMatter) {
  TNXMapRules rules;
  TFieldDesc field(nullptr);
  field.SetDataType(dtAStr);
  field.Length = 20;
  TNXMapRule* r = AddRule(rules, "a", 0, dtAStr, 20);
  EXPECT_TRUE(TNXRecordSet::IsEqualDataTypes(field, *r));
  r->FieldLength = 10;
  EXPECT_FALSE(TNXRecordSet::IsEqualDataTypes(field, *r));
  // With -1 the rule states no length, so the field's 20 counts as equal again.
  r->FieldLength = -1;
  EXPECT_TRUE(TNXRecordSet::IsEqualDataTypes(field, *r));
  field.SetDataType(dtFmtBCD);
  field.Scale = 2;
  r->FieldType = dtFmtBCD;
  // The rule's length is still -1, so the difference between scale 3 and scale 2 alone makes the
  // types unequal.
  r->FieldScale = 3;
  EXPECT_FALSE(TNXRecordSet::IsEqualDataTypes(field, *r));
  // The scales 2 and 3 still differ from the step before, which shows that they are ignored for an
  // integer type.
  field.SetDataType(dtInt32);
  r->FieldType = dtInt32;
  EXPECT_TRUE(TNXRecordSet::IsEqualDataTypes(field, *r));  // length and scale do not matter
  r->FieldType = dtInt64;
  EXPECT_FALSE(TNXRecordSet::IsEqualDataTypes(field, *r));
}

}  // namespace
}  // namespace ombrix::test
