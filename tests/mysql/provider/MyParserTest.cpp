#include <gtest/gtest.h>

#include <random>

#include "mysql/provider/MyClassesInfo.h"
#include "mysql/provider/MyParser.h"
#include "provider/NXAccess.h"

namespace ombrix {
namespace {

// The tokens of a text, one word each: keywords and symbols as their text,
// identifiers I[..], strings S[..] (quotes kept), numbers N[..], comments
// C[..].
AnsiString Tokens(TSQLParser& p) {
  p.SkipBlanks = true;
  p.SkipComments = false;
  p.KeepQuotes = true;
  AnsiString out, lexem;
  for (int guard = 0; guard < 1000; ++guard) {
    const int code = p.GetNext(lexem);
    if (code == tokEnd) break;
    if (!out.empty()) out += " ";
    switch (code) {
      case tokIdent: out += "I[" + lexem + "]"; break;
      case tokString: out += "S[" + lexem + "]"; break;
      case tokNumber: out += "N[" + lexem + "]"; break;
      case tokComment: out += "C[" + lexem + "]"; break;
      default: out += lexem;
    }
  }
  return out;
}

AnsiString Tokens(const AnsiString& text, bool backslashEscapes = true) {
  TMyParser p(text, backslashEscapes);
  return Tokens(p);
}

struct LexCase {
  const char* text;
  const char* withEscapes;     // backslash escapes on
  const char* withoutEscapes;  // NO_BACKSLASH_ESCAPES; nullptr: the same
};

const LexCase kLexCases[] = {
    // Strings: doubled quotes stay inside the token.
    {"'it''s'", "S['it''s']", nullptr},
    {"\"say \"\"hi\"\"\"", "S[\"say \"\"hi\"\"\"]", nullptr},
    {"'' 'x'", "S[''] S['x']", nullptr},
    // Backslash escapes only where the sql_mode allows them.
    {"'a\\'b' ?", "S['a\\'b'] ?", "S['a\\'] I[b] S[' ?]"},
    {"\"a\\\"b\"", "S[\"a\\\"b\"]", "S[\"a\\\"] I[b] S[\"]"},
    {"'a\\\\' ?", "S['a\\\\'] ?", "S['a\\\\'] ?"},
    {"'abc\\' , ?", "S['abc\\' , ?]", "S['abc\\'] , ?"},
    {"'x\\", "S['x\\]", "S['x\\]"},
    {"'\\'' ?", "S['\\''] ?", "S['\\'' ?]"},
    // Backticks: doubled backticks inside, a backslash is an ordinary
    // character of the name.
    {"`a``b` x", "I[`a``b`] I[x]", nullptr},
    {"`a\\` ?", "I[`a\\`] ?", nullptr},
    {"`it's` ?", "I[`it's`] ?", nullptr},
    {"`open", "I[`open]", nullptr},
    // "#" comments, also right after a name.
    {"SELECT 1 # c ?\n, ?", "SELECT N[1] C[# c ?] , ?", nullptr},
    {"a#b\n?", "I[a] C[#b] ?", nullptr},
    {"$x", "I[$x]", nullptr},
    // "--" needs a blank or control character after it, or the end.
    {"1 -- x\n2", "N[1] C[-- x] N[2]", nullptr},
    {"1--2", "N[1] - - N[2]", nullptr},
    {"1 --\t?", "N[1] C[--\t?]", nullptr},
    {"1 --\n?", "N[1] C[--] ?", nullptr},
    {"1 --", "N[1] C[--]", nullptr},
    {"1 -- ", "N[1] C[-- ]", nullptr},
    {"1 --x ?", "N[1] - - I[x] ?", nullptr},
    // A line comment ends at LF only.
    {"1 -- x\r?\n2", "N[1] C[-- x\r?] N[2]", nullptr},
    {"1 # x\r?\n2", "N[1] C[# x\r?] N[2]", nullptr},
    // Block comments and executable comments (contents are SQL).
    {"/* ? ' */ ?", "C[/* ? ' */] ?", nullptr},
    {"/*!50100 PARTITION ? */ ?", "C[/*!50100] I[PARTITION] ? C[*/] ?", nullptr},
    {"/*!40101 SET @a='*/' */ x", "C[/*!40101] SET @ I[a] = S['*/'] C[*/] I[x]", nullptr},
    {"/*!SELECT*/", "C[/*!] SELECT C[*/]", nullptr},
    {"/*!1234 x */", "C[/*!] N[1234] I[x] C[*/]", nullptr},
    {"/*!100100 x*/", "C[/*!100100] I[x] C[*/]", nullptr},
    {"/*M!100100 x */ y", "C[/*M!100100] I[x] C[*/] I[y]", nullptr},
    {"/*!50100 '\\'*/' */", "C[/*!50100] S['\\'*/'] C[*/]", "C[/*!50100] S['\\'] C[*/] S[' */]"},
    {"/*!50100 x", "C[/*!50100] I[x]", nullptr},
    {"SELECT */*c*/ 1", "SELECT * C[/*c*/] N[1]", nullptr},
    {"2 */ 3", "N[2] * / N[3]", nullptr},
    // Keywords of the MySQL list and of the SQL list, in any case.
    {"select straight_join DistinctRow replace Show",
     "SELECT STRAIGHT_JOIN DISTINCTROW REPLACE SHOW", nullptr},
};

TEST(MyParser, TokensOfTrickyTexts) {
  for (const LexCase& c : kLexCases) {
    EXPECT_EQ(Tokens(c.text, true), c.withEscapes) << c.text;
    EXPECT_EQ(Tokens(c.text, false), c.withoutEscapes ? c.withoutEscapes : c.withEscapes)
        << c.text << " (NO_BACKSLASH_ESCAPES)";
  }
}

// The parameter markers of a text as the provider finds them: "?" and ":"
// followed by a name, outside strings, names and comments.
std::vector<AnsiString> Markers(const AnsiString& text, TSQLParserClass cls) {
  auto p = cls->Create(text);
  p->SkipBlanks = false;
  p->SkipComments = true;
  p->KeepQuotes = true;
  std::vector<AnsiString> out;
  AnsiString lexem;
  for (int code = p->GetNext(lexem); code != tokEnd; code = p->GetNext(lexem)) {
    if (code == lxMyQuestion) out.push_back("?");
    if (code == lxMyColon) {
      AnsiString name;
      if (p->GetNext(name) == tokIdent) out.push_back(":" + name);
    }
  }
  return out;
}

TEST(MyParser, PlaceholdersOnlyOutsideStringsNamesAndComments) {
  const AnsiString text =
      "SELECT ?, :name, ':x', \"?\", `?`, `a``:b`, 'it''s ?', # ?\n"
      "-- ?\n /* ? :c */ /*!50100 :v */ :y, @a := 1, 'q\\' , :z ' , ?";
  EXPECT_EQ(Markers(text, TMyParser::ClassInfo()),
            (std::vector<AnsiString>{"?", ":name", ":v", ":y", "?"}));
  // Without backslash escapes 'q\' closes, :z is a marker and ' , ? runs to
  // the end.
  EXPECT_EQ(Markers(text, TMyParser::NoBackslashClassInfo()),
            (std::vector<AnsiString>{"?", ":name", ":v", ":y", ":z"}));
  EXPECT_EQ(Markers("SELECT 'a\\' , ?' , ?", TMyParser::ClassInfo(true)),
            (std::vector<AnsiString>{"?"}));
  EXPECT_EQ(Markers("SELECT 'a\\' , ?' , ?", TMyParser::ClassInfo(false)),
            (std::vector<AnsiString>{"?"}));
  EXPECT_EQ(TMyParser::ClassInfo(false), TMyParser::NoBackslashClassInfo());
}

TEST(MyParser, KeywordCodes) {
  struct Case {
    const char* word;
    int code;
  } cases[] = {{"STRAIGHT_JOIN", 1022}, {"straight_join", 1022}, {"DistinctRow", 1007},
               {"replace", 1018},       {"SHOW", 1019},          {"alter", 1000},
               {"using", 1028},         {"SELECT", lxSELECT},    {"limit", lxLIMIT},
               {"status", 1021},        {"nothing", tokIdent}};
  for (const auto& c : cases) {
    TMyParser p(c.word);
    AnsiString lexem;
    EXPECT_EQ(p.GetNext(lexem), c.code) << c.word;
  }
  const TLexemList* list = MySQLKeywordLexems();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetCount(), SQLKeywordLexems()->GetCount() + 29);
}

TEST(MyParser, ClauseOrder) {
  const TClauseList* clauses = MySQLClauses();
  ASSERT_NE(clauses, nullptr);
  const int expected[] = {lxWHERE, lxGROUP, lxHAVING, lxORDER, lxLIMIT, 1016, lxFOR, lxLOCK};
  ASSERT_EQ(clauses->Count(), 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(clauses->Get(i), expected[i]);
  TMyParser p("");
  EXPECT_EQ(p.CompareClauseLexems(lxWHERE, lxLIMIT), -1);
  EXPECT_EQ(p.CompareClauseLexems(lxLOCK, 1016), 1);
  EXPECT_EQ(p.CompareClauseLexems(lxUNION, lxWHERE), -2);  // not a MySQL clause
  // The framework's statement editing follows the MySQL order.
  EXPECT_EQ(_AddWhere("SELECT * FROM t LIMIT 5", "a = 1", TMyParser::ClassInfo(), false, ""),
            "SELECT * FROM t\nWHERE a = 1  LIMIT 5");
  EXPECT_EQ(_SetOrderBy("SELECT * FROM t WHERE x = '#' LIMIT 5", "b", TMyParser::ClassInfo()),
            "SELECT * FROM t WHERE x = '#' ORDER BY b LIMIT 5");
}

TEST(MyParser, LinesCountedInQuotes) {
  struct Case {
    const char* text;
    int64_t lines;
  } cases[] = {{"'a\r\nb'", 1}, {"'a\n\rb'", 2}, {"'a\nb\nc'", 2}, {"`a\r\nb`", 1},
               {"'a\\\nb'", 1}, {"'ab'", 0}};
  for (const auto& c : cases) {
    TMyParser p(c.text);
    AnsiString lexem;
    EXPECT_EQ(p.GetNext(lexem), c.text[0] == '`' ? tokIdent : tokString) << c.text;
    EXPECT_EQ(p.CurrLine(), c.lines) << c.text;
    EXPECT_EQ(p.GetNext(lexem), tokEnd) << c.text;
  }
}

TEST(MyParser, BackAndToBeginReadExecutableCommentsAlike) {
  const AnsiString text = "/*!50100 ? */ ? /*!x*/ 'a'";
  TMyParser p(text);
  const AnsiString first = Tokens(p);
  p.ToBegin();
  EXPECT_EQ(Tokens(p), first);
  // Step one token at a time, backing up after each and reading it again.
  p.ToBegin();
  p.SkipComments = false;
  AnsiString all, lexem, again;
  for (int guard = 0; guard < 100; ++guard) {
    const int code = p.GetNext(lexem);
    p.Back();
    EXPECT_EQ(p.GetNext(again), code);
    EXPECT_EQ(again, lexem);
    if (code == tokEnd) break;
    all += lexem + "|";
  }
  EXPECT_EQ(all, "/*!50100|?|*/|?|/*!|x|*/|'a'|");
}

TEST(MyParser, UniParserReadsDoubleQuotesAsNames) {
  TMyUniParser p("\"a\"\"b\" 'c' `d` \"x\\\" ?");
  EXPECT_EQ(Tokens(p), "I[\"a\"\"b\"] S['c'] I[`d`] I[\"x\\\"] ?");
  EXPECT_EQ(TMyUniParser::ClassInfo()->Create("\"q\"")->IsIdentQuote('"'), true);
}

TEST(MyParser, StreamSourceReadsLikeText) {
  const AnsiString text = "SELECT `a``b`, 'c\\'d' # e\n FROM t /*!50100 WHERE ? */";
  TBytesStream stream(TBytes(text.begin(), text.end()));
  auto p = TMyParser::ParserClassInfo()->CreateStream(&stream, -1, nullptr);
  TMyParser q(text);
  AnsiString a, b;
  for (int guard = 0; guard < 100; ++guard) {
    const int ca = p->GetNext(a);
    const int cb = q.GetNext(b);
    EXPECT_EQ(ca, cb);
    EXPECT_EQ(a, b);
    if (ca == tokEnd || cb == tokEnd) break;
  }
}

// A command of the framework over the MySQL lexer: its statement text is
// taken apart by the framework's parameter parsing.
class LexerCommandClass : public TNXCommandClass {
public:
  explicit LexerCommandClass(bool backslashEscapes) : FBackslash(backslashEscapes) {}
  const char* ClassName() const override { return "LexerCommand"; }
  std::unique_ptr<TNXCommand> Create() const override { return nullptr; }
  TSQLParserClass GetParserClass() const override { return TMyParser::ClassInfo(FBackslash); }
  std::unique_ptr<TSQLInfo> CreateSQLInfo(TSQLParserClass parserClass) const override {
    return std::make_unique<TMySQLInfo>(parserClass);
  }

private:
  bool FBackslash;
};

class LexerCommand : public TNXCommand {
public:
  explicit LexerCommand(bool backslashEscapes) : FClass(backslashEscapes) {}
  const TNXCommandClass* GetClass() const override { return &FClass; }
  bool GetPrepared() override { return false; }
  void Execute() override {}
  TCursorState GetCursorState() override { return FState; }
  void SetCursorState(TCursorState value) override { FState = value; }

  std::vector<AnsiString> ParamNames() {
    std::vector<AnsiString> names;
    for (int32_t i = 0; i < Params().Count(); ++i) names.push_back(Params().GetItems(i)->GetName());
    return names;
  }

private:
  LexerCommandClass FClass;
  TCursorState FState = TCursorState::csInactive;
};

TEST(MyParser, CommandParametersFollowTheSessionQuoting) {
  const AnsiString sql = "SELECT * FROM `t``:x` WHERE a = :a AND b = 'x\\' AND c = :c -- ' :d\n";
  LexerCommand escapes(true);
  escapes.SetSQL(sql);
  // With escapes the string runs on to the quote in the comment: :c is
  // text and :d a marker; without them it is the other way round.
  EXPECT_EQ(escapes.ParamNames(), (std::vector<AnsiString>{"a", "d"}));
  LexerCommand plain(false);
  plain.SetSQL(sql);
  EXPECT_EQ(plain.ParamNames(), (std::vector<AnsiString>{"a", "c"}));
  EXPECT_EQ(plain.GetFinalSQL(),
            "SELECT * FROM `t``:x` WHERE a = ? AND b = 'x\\' AND c = ? -- ' :d\n");

  LexerCommand show(true);
  show.SetSQL("/*!40101 SHOW */ TABLES LIKE ?");
  EXPECT_EQ(show.ParamNames(), (std::vector<AnsiString>{"p0"}));
  show.ParseSQLType();
  EXPECT_EQ(show.GetSQLType(), TParsedSQLType::qtCursor);
}

// Every character of any text belongs to exactly one token, whatever the
// quoting mode, and reading again from the start gives the same tokens.
TEST(MyParser, TokensCoverRandomTextsExactly) {
  const char alphabet[] = "''\"\"``\\\\##--  \n\r/*!M5010?:a1;*/.";
  std::mt19937 rng(12345);
  std::uniform_int_distribution<size_t> pick(0, sizeof(alphabet) - 2);
  std::uniform_int_distribution<int> length(0, 40);
  for (int round = 0; round < 3000; ++round) {
    AnsiString text;
    for (int n = length(rng); n > 0; --n) text.push_back(alphabet[pick(rng)]);
    for (bool escapes : {true, false}) {
      TMyParser p(text, escapes);
      p.SkipBlanks = false;
      p.SkipComments = false;
      p.KeepQuotes = true;
      std::vector<std::pair<int, AnsiString>> first;
      AnsiString lexem;
      int64_t end = 0;
      for (int guard = 0; guard <= 200; ++guard) {
        ASSERT_LT(guard, 200) << text;
        const int code = p.GetNext(lexem);
        if (code == tokEnd) break;
        ASSERT_EQ(p.PrevPos(), end) << text;
        ASSERT_GT(p.CurrPos(), end) << text;
        end = p.CurrPos();
        first.emplace_back(code, lexem);
      }
      ASSERT_EQ(end, static_cast<int64_t>(text.size())) << text;
      p.ToBegin();
      for (const auto& token : first) {
        ASSERT_EQ(p.GetNext(lexem), token.first) << text;
        ASSERT_EQ(lexem, token.second) << text;
      }
    }
  }
}

}  // namespace
}  // namespace ombrix
