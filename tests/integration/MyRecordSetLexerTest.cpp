// The MySQL command against the test MariaDB reads its texts as the session
// does: strings with backslash escapes, or only doubled quotes once the
// session runs under NO_BACKSLASH_ESCAPES; "#" and "-- " comments hold no
// markers; statement labels before LOOP, REPEAT and WHILE stay labels.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

#include "TestPeers.h"
#include "conversion/NXDataTypeMap.h"
#include "mysql/provider/MyClasses.h"
#include "mysql/provider/MyClassesCommand.h"
#include "mysql/provider/MyClassesRecordSet.h"
#include "mysql/provider/MyParser.h"
#include "provider/NXParser.h"
#include "runtime/NXModules.h"
#include "runtime/NXTimeStamp.h"

namespace ombrix {
namespace {

void StartModules() { test::StartDriverModules(); }

class MyRecordSetLexerTest : public ::testing::Test {
protected:
  void SetUp() override { StartModules(); }
  std::unique_ptr<TMySQLConnection> Connect() {
    auto c = std::make_unique<TMySQLConnection>();
    c->SetProp(prServer, Variant(Utf8ToWide(db.Host)));
    c->SetProp(prPort, Variant(db.Port));
    c->SetProp(prUsername, Variant(Utf8ToWide(db.User)));
    c->SetProp(prPassword, Variant(Utf8ToWide(db.Password)));
    c->SetProp(prDatabase, Variant(Utf8ToWide(db.Database)));
    c->Connect("");
    return c;
  }
  static AnsiString Query(TMySQLConnection& c, const AnsiString& sql) {
    bool isNull = false;
    const AnsiString value = c.QueryValue(sql, isNull);
    return isNull ? AnsiString("<null>") : value;
  }
  // Runs an INSERT of one string parameter through the text or the binary
  // protocol; the marker count is checked first.
  static void InsertOne(TMySQLConnection& c, const AnsiString& sql, const AnsiString& value,
                        bool prepared) {
    auto cmd = c.CreateCommand();
    cmd->SetSQL(sql);
    ASSERT_EQ(cmd->Params().Count(), 1);
    TParamDesc* p = cmd->Params().GetItems(0);
    p->SetDataType(dtAStr);
    p->SetParamType(TParamDirection::pdInput);
    p->SetValue(Variant(value));
    if (prepared) cmd->Prepare();
    cmd->Execute();
    if (prepared) cmd->UnPrepare();
    c.ReleaseCommand(cmd);
  }
  static bool BackslashEscapes(TMySQLConnection& c) {
    Variant v;
    c.GetProp(prBackslashEscapes, v);
    return v.AsBoolean();
  }

  test::MariaDbServer db;
};

TEST_F(MyRecordSetLexerTest, StringsAndCommentsAsTheSessionReadsThem) {
  OMBRIX_REQUIRE_MARIADB(db);
  auto c = Connect();
  c->ExecSQL("DROP TABLE IF EXISTS m5_lex");
  c->ExecSQL("CREATE TABLE m5_lex (a VARCHAR(40), b VARCHAR(40), c VARCHAR(40))");

  // Backslash escapes (the server's default): \' stays inside the string.
  c->ExecSQL("SET SESSION sql_mode = ''");
  ASSERT_TRUE(BackslashEscapes(*c));
  const AnsiString escaped = "INSERT INTO m5_lex VALUES ('it\\'s ?', ?, 'x''?') # a ? in a comment\n";
  for (bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "prepared" : "text");
    c->ExecSQL("DELETE FROM m5_lex");
    InsertOne(*c, escaped, "v\\1", prepared);
    EXPECT_EQ(Query(*c, "SELECT CONCAT_WS('|', a, b, c) FROM m5_lex"), "it's ?|v\\1|x'?");
  }

  // NO_BACKSLASH_ESCAPES: a backslash is an ordinary character, so 'C:\dir\'
  // ends at its second quote and the "?" after it is a marker.
  c->ExecSQL("SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'");
  ASSERT_FALSE(BackslashEscapes(*c));
  const AnsiString plain = "INSERT INTO m5_lex VALUES ('C:\\dir\\', ?, 'x''?') -- a ? in a comment\n";
  for (bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "prepared" : "text");
    c->ExecSQL("DELETE FROM m5_lex");
    InsertOne(*c, plain, "v\\1'", prepared);
    EXPECT_EQ(Query(*c, "SELECT CONCAT_WS('|', a, b, c) FROM m5_lex"), "C:\\dir\\|v\\1'|x'?");
  }

  // The command follows the session's mode when the text is set: read with
  // backslash escapes, 'C:\dir\', ?, ' is one string and the text ends in an
  // unterminated one, so it holds no marker; without them it holds one.
  const AnsiString markerOrNot = "INSERT INTO m5_lex VALUES ('C:\\dir\\', ?, 'x')";
  for (bool backslashes : {true, false}) {
    c->ExecSQL(backslashes ? "SET SESSION sql_mode = ''" : "SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'");
    auto cmd = c->CreateCommand();
    cmd->SetSQL(markerOrNot);
    EXPECT_EQ(cmd->Params().Count(), backslashes ? 0 : 1);
    c->ReleaseCommand(cmd);
  }
  c->ExecSQL("DROP TABLE m5_lex");
}

TEST_F(MyRecordSetLexerTest, LabelledBlocksInARoutineBody) {
  OMBRIX_REQUIRE_MARIADB(db);
  auto c = Connect();
  c->ExecSQL("DROP PROCEDURE IF EXISTS m5_lbl");
  const AnsiString body =
      "CREATE PROCEDURE m5_lbl()\n"
      "BEGIN\n"
      "  DECLARE n INT DEFAULT 0;\n"
      "  l1:LOOP SET n = n + 1; IF n >= 3 THEN LEAVE l1; END IF; END LOOP l1;\n"
      "  SET @a = n;\n"
      "  l2:REPEAT SET n = n + 2; UNTIL n >= 9 END REPEAT l2;\n"
      "  SET @b = n;\n"
      "  l3:WHILE n < 20 DO SET n = n * 2; END WHILE l3;\n"
      "  SET @c = n; # done?\n"
      "END";
  auto cmd = c->CreateCommand();
  cmd->SetSQL(body);
  EXPECT_EQ(cmd->Params().Count(), 0);
  cmd->Execute();
  c->ReleaseCommand(cmd);
  c->ExecSQL("CALL m5_lbl()");
  EXPECT_EQ(Query(*c, "SELECT CONCAT_WS(',', @a, @b, @c)"), "3,9,36");
  c->ExecSQL("DROP PROCEDURE m5_lbl");
}

}  // namespace
}  // namespace ombrix
