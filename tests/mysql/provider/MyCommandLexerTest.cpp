// The MySQL command reads its texts with the MySQL lexer: "#" and "-- "
// comments, backslash escapes in strings, backquoted names and executable
// comments decide where parameter markers are, statement labels before
// LOOP, REPEAT and WHILE are no named markers, and the LIMIT 0 rewriting
// knows PROCEDURE and line comments. Without a connection the command reads
// strings with backslash escapes, the server's default.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mysql/provider/MyClassesCommand.h"
#include "mysql/provider/MyClassesRecordSet.h"
#include "mysql/provider/MyParser.h"

namespace ombrix {
namespace {

std::vector<std::string> ParamNames(TMySQLCommand& cmd) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < cmd.Params().Count(); ++i) names.push_back(cmd.Params().GetItems(i)->GetName());
  return names;
}

TEST(MyCommandLexer, MarkersOnlyOutsideCommentsStringsAndNames) {
  struct {
    const char* Sql;
    size_t Markers;
  } cases[] = {
      {"SELECT ? # is this a ?\n, ?", 2},
      {"SELECT ? -- or this ?\n, ?", 2},
      {"SELECT ? # a ? at the very end ?", 1},
      {"SELECT ?, /* ? */ ?", 2},
      {"SELECT 'it\\'s ?', ?", 1},
      {"SELECT 'it''s ?', ?", 1},
      {"SELECT \"say \\\"?\\\"\", ?", 1},
      {"SELECT `odd?name`, ?", 1},
      {"SELECT ?/*!50000 , ? */", 2},
      // "--" without a blank after it is two minus signs, no comment.
      {"SELECT 1--?\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    TMySQLCommand cmd;
    cmd.SetSQL(c.Sql);
    EXPECT_EQ(static_cast<size_t>(cmd.Params().Count()), c.Markers);
    // The text pieces that parameter values are written between.
    cmd.FillCachedSQL();
    EXPECT_EQ(cmd.SQLPieces().size(), c.Markers + 1);
  }
}

TEST(MyCommandLexer, PiecesKeepCommentsAndStringsWhole) {
  TMySQLCommand cmd;
  cmd.SetProp(prDisableSQLParsing, Variant(true));
  cmd.SetSQL("SELECT 'a\\'?', ? # what ?\n");
  cmd.FillCachedSQL();
  ASSERT_EQ(cmd.SQLPieces().size(), 2u);
  EXPECT_EQ(cmd.SQLPieces()[0], "SELECT 'a\\'?', ");
  EXPECT_EQ(cmd.SQLPieces()[1], " # what ?\n");
}

TEST(MyCommandLexer, StatementLabelsAreNoNamedMarkers) {
  const char* const cases[] = {
      "CREATE PROCEDURE p() lbl:BEGIN SELECT :x; END",
      "CREATE PROCEDURE p() BEGIN lbl:LOOP SELECT :x; LEAVE lbl; END LOOP lbl; END",
      "CREATE PROCEDURE p() BEGIN lbl:REPEAT SELECT :x; UNTIL 1 END REPEAT lbl; END",
      "CREATE PROCEDURE p() BEGIN lbl:WHILE 0 DO SELECT :x; END WHILE lbl; END",
      "CREATE PROCEDURE p() BEGIN lbl: while 0 DO SELECT :x; END WHILE lbl; END",
  };
  for (const char* sql : cases) {
    SCOPED_TRACE(sql);
    TMySQLCommand cmd;
    cmd.SetSQL(sql);
    EXPECT_EQ(ParamNames(cmd), std::vector<std::string>{"x"});
    // The label stays in the text as written.
    EXPECT_NE(cmd.GetFinalSQL().find("lbl:"), AnsiString::npos);
  }
  // A name after ":" that is no block keyword is still a marker.
  TMySQLCommand cmd;
  cmd.SetSQL("SELECT a FROM t WHERE b = :loops");
  EXPECT_EQ(ParamNames(cmd), std::vector<std::string>{"loops"});
}

TEST(MyCommandLexer, CommandsUseTheMySQLLexer) {
  TMySQLCommand cmd;
  EXPECT_EQ(cmd.GetParserClass(), TMyParser::ClassInfo(true));
  EXPECT_EQ(TMySQLCommand::ClassRef()->GetParserClass(), TMyParser::ClassInfo());
  auto parser = cmd.GetParserClass()->Create("SHOW STATUS");
  AnsiString lexem;
  EXPECT_EQ(parser->GetNext(lexem), lxMySHOW);
}

}  // namespace
}  // namespace ombrix
