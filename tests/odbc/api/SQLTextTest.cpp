// Escape translation with the generic translator, {call} parsing, bracket
// names, parameter markers and catalog filters: each checked on the text it
// produces, with a table of cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "odbc/api/ODBC_Macros.h"
#include "odbc/api/ODBC_SQLText.h"
#include "odbc/api/ODBC_SQLTextLexer.h"

namespace ombrix {
namespace {

// A translator that keeps every escape, as a dialect that understands them.
class TKeepingMacros : public TODBCMacros {
public:
  bool KeepEscapes() const override { return true; }
};

TSQLTextContext GenericContext(TODBCMacros& macros, bool brackets = true) {
  TSQLTextContext c;
  c.Macros = &macros;
  c.SupportsBracketIdentifiers = brackets;
  c.IdentifierQuote = "`";
  return c;
}

AnsiString Translate(const AnsiString& sql, TODBCMacros& macros) {
  TCallEscapeInfo call;
  return TranslateEscapes(sql, GenericContext(macros), call);
}

TEST(SQLTextLexer, TokensOfEachKind) {
  struct Case {
    const char* Text;
    std::vector<int> Codes;
  };
  const Case cases[] = {
      {"a = ?", {sqlTokIdent, sqlTokBlank, sqlLxEqual, sqlTokBlank, sqlLxQuestion}},
      {"'it''s ?'", {sqlTokString}},
      {"'a\\' ?'", {sqlTokString}},
      {"\"x?\"", {sqlTokString}},
      {"`we``ird ?`", {sqlTokIdent}},
      {"/* ? */x", {sqlTokComment, sqlTokIdent}},
      {"# ?\nx", {sqlTokComment, sqlTokBlank, sqlTokIdent}},
      {"-- ?\nx", {sqlTokComment, sqlTokBlank, sqlTokIdent}},
      {"5--3", {sqlTokNumber, sqlTokSymbol, sqlTokSymbol, sqlTokNumber}},
      {"1.5e+3,2", {sqlTokNumber, sqlLxComma, sqlTokNumber}},
      {"SELECT t.c", {147, sqlTokBlank, sqlTokIdent, sqlLxPoint, sqlTokIdent}},
      {"{[]}", {sqlTokSymbol, sqlTokSymbol, sqlTokSymbol, sqlTokSymbol}},
      {"'open", {sqlTokString}},
      {"x AS y", {sqlTokIdent, sqlTokBlank, sqlLxAS, sqlTokBlank, sqlTokIdent}},
  };
  for (const Case& c : cases) {
    TSQLTextLexer lexer(c.Text);
    std::vector<int> codes;
    while (lexer.GetNextToken() != sqlTokEnd) codes.push_back(lexer.TokenCode());
    EXPECT_EQ(codes, c.Codes) << c.Text;
  }
}

TEST(SQLTextLexer, BackslashFollowsTheSessionMode) {
  // Without backslash escapes the literal ends at the second quote and the
  // marker after it counts.
  EXPECT_EQ(FindParameterMarkers("SELECT 'a\\' , ?", true).size(), 0u);
  EXPECT_EQ(FindParameterMarkers("SELECT 'a\\' , ?", false).size(), 1u);
}

TEST(SQLTextLexer, BackRestoresTheToken) {
  TSQLTextLexer lexer("a(b");
  lexer.GetNextToken();
  lexer.GetNextToken();
  EXPECT_EQ(lexer.TokenCode(), sqlLxLeftParen);
  lexer.Back();
  EXPECT_EQ(lexer.TokenCode(), sqlTokIdent);
  EXPECT_EQ(lexer.GetNextToken(), sqlLxLeftParen);
  EXPECT_EQ(lexer.GetNextToken(), sqlTokIdent);
  EXPECT_EQ(lexer.GetNextToken(), sqlTokEnd);
}

TEST(ODBCMacros, GenericTranslations) {
  struct Case {
    const char* In;
    const char* Generic;
    const char* Kept;
  };
  const Case cases[] = {
      {"SELECT {fn UCASE(name)} FROM t", "SELECT UCASE(name) FROM t",
       "SELECT {fn UCASE(name)} FROM t"},
      {"SELECT * FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a}",
       "SELECT * FROM  t1 LEFT OUTER JOIN t2 ON t1.a = t2.a",
       "SELECT * FROM {oj  t1 LEFT OUTER JOIN t2 ON t1.a = t2.a}"},
      {"SELECT {fn CONCAT({fn UCASE(a)}, b)}", "SELECT CONCAT(UCASE(a), b)",
       "SELECT {fn CONCAT({fn UCASE(a)}, b)}"},
      {"SELECT {fn LCASE}", "SELECT LCASE", "SELECT {fn LCASE}"},
      {"SELECT {d '2024-01-31'}", "SELECT  '2024-01-31'", "SELECT {d  '2024-01-31'}"},
      {"SELECT {ts '2024-01-31 10:00:00'}", "SELECT  '2024-01-31 10:00:00'",
       "SELECT {ts  '2024-01-31 10:00:00'}"},
      {"WHERE a LIKE 'x!_%' {escape '!'}", "WHERE a LIKE 'x!_%' ESCAPE  '!'",
       "WHERE a LIKE 'x!_%' {escape  '!'}"},
      {"{GUID '{12345678-1234-1234-1234-123456789012}'}",
       " '{12345678-1234-1234-1234-123456789012}'",
       "{guid  '{12345678-1234-1234-1234-123456789012}'}"},
      // Escapes inside literals, quoted names and comments stay as written.
      {"SELECT '{fn UCASE(x)}', `{d 1}` /* {fn A()} */ -- {ts x}\n",
       "SELECT '{fn UCASE(x)}', `{d 1}` /* {fn A()} */ -- {ts x}\n",
       "SELECT '{fn UCASE(x)}', `{d 1}` /* {fn A()} */ -- {ts x}\n"},
      // A keyword that is no escape kind leaves the text alone, also nested.
      {"SELECT {foo bar}", "SELECT {foo bar}", "SELECT {foo bar}"},
      {"SELECT {fn CONCAT({foo x}, b)}", "SELECT CONCAT({foo x}, b)",
       "SELECT {fn CONCAT({foo x}, b)}"},
      {"SELECT {fn F({'x'}, {}, 1)}", "SELECT F({'x'}, {}, 1)", "SELECT {fn F({'x'}, {}, 1)}"},
      // An unterminated escape ends at the end of the text.
      {"SELECT {fn UCASE(a)", "SELECT UCASE(a)", "SELECT {fn UCASE(a)}"},
  };
  TODBCMacros generic;
  TKeepingMacros keeping;
  for (const Case& c : cases) {
    EXPECT_EQ(Translate(c.In, generic), c.Generic) << c.In;
    EXPECT_EQ(Translate(c.In, keeping), c.Kept) << c.In;
  }
}

TEST(ODBCMacros, LikeEscapeWithABackslash) {
  // Where the backslash is no escape character in literals, '\' is a whole
  // literal; where it is one, the application writes '\\'.
  TODBCMacros macros;
  TCallEscapeInfo call;
  TSQLTextContext plain = GenericContext(macros);
  plain.BackslashEscapes = false;
  EXPECT_EQ(TranslateEscapes("a LIKE 'x\\_' {escape '\\'}", plain, call),
            "a LIKE 'x\\_' ESCAPE  '\\'");
  EXPECT_EQ(TranslateEscapes("a LIKE 'x\\_' {escape '\\\\'}", GenericContext(macros), call),
            "a LIKE 'x\\_' ESCAPE  '\\\\'");
}

TEST(ODBCMacros, FunctionArguments) {
  struct Case {
    const char* Args;
    std::vector<AnsiString> Expected;
  };
  const Case cases[] = {
      {"(a, b)", {"a", " b"}},
      {"(,x)", {"NULL", "x"}},
      {"(x,)", {"x", "NULL"}},
      {"()", {}},
      {"( )", {" "}},
      {"(f(1, 2), 'a,b')", {"f(1, 2)", " 'a,b'"}},
      {"(a /* , */, b)", {"a ", " b"}},
      {"(a, b", {}},
      {"(x, {fn UCASE(y)})", {"x", " UCASE(y)"}},
      {"(x, {foo y}, z)", {"x", " {foo y}", " z"}},
  };
  TODBCMacros macros;
  for (const Case& c : cases) EXPECT_EQ(macros.GetFunctionArgs(c.Args), c.Expected) << c.Args;
}

TEST(ODBCMacros, SQLTypeNames) {
  struct Case {
    const char* Text;
    int16_t Code;
    const char* Suffix;
  };
  const Case cases[] = {
      {"SQL_VARCHAR", 12, ""},          {" sql_decimal (10,2) ", 3, "(10,2)"},
      {"SQL_TYPE_TIMESTAMP", 93, ""},   {"SQL_INTERVAL_DAY_TO_SECOND", 110, ""},
      {"SQL_GUID", -11, ""},            {"SQL_WLONGVARCHAR", -10, ""},
      {"VARCHAR", 0, ""},               {"SQL_BIT", -7, ""},
  };
  for (const Case& c : cases) {
    AnsiString suffix = "junk";
    EXPECT_EQ(GetSQLTypeByName(c.Text, suffix), c.Code) << c.Text;
    EXPECT_EQ(suffix, c.Suffix) << c.Text;
  }
}

TEST(SQLText, CallEscapesAreParsed) {
  struct Case {
    const char* Text;
    bool IsCall;
    bool Returns;
    const char* Name;
    std::vector<AnsiString> Args;
  };
  const Case cases[] = {
      {"{call db.proc(?, 5)}", true, false, "db.proc", {"?", "5"}},
      {"{call proc}", true, false, "proc", {}},
      {"{ CALL `my proc` ( ? ) }", true, false, "`my proc`", {"?"}},
      {"{call db.[my proc](?)}", true, false, "db.[my proc]", {"?"}},
      {"{call [a]]b c] (?)}", true, false, "[a]]b c]", {"?"}},
      {"{call \"my proc\"}", true, false, "\"my proc\"", {}},
      {"{? = call f(?)}", true, true, "f", {"?"}},
      {"{?call f}", false, false, "", {}},
      {"{call p(,1)}", true, false, "p", {"NULL", "1"}},
      {"{call p(?, 'x', ?)}", true, false, "p", {"?", "'x'", "?"}},
      {"{call}", false, false, "", {}},
  };
  TKeepingMacros macros;
  for (const Case& c : cases) {
    TCallEscapeInfo call;
    TSQLTextContext ctx = GenericContext(macros);
    bool rebuilt = false;
    ctx.GetCallText = [&](const AnsiString& escape, TCallEscapeInfo&) {
      rebuilt = true;
      return "<" + escape + ">";
    };
    AnsiString out = TranslateEscapes(c.Text, ctx, call);
    EXPECT_EQ(call.IsCallEscape, c.IsCall) << c.Text;
    EXPECT_EQ(rebuilt, c.IsCall) << c.Text;
    if (c.IsCall) {
      EXPECT_EQ(out, AnsiString("<") + c.Text + ">") << c.Text;
    }
    EXPECT_EQ(call.CallReturnsValue, c.Returns) << c.Text;
    EXPECT_EQ(call.CallProcName, c.Name) << c.Text;
    EXPECT_EQ(call.CallArgs, c.Args) << c.Text;
  }
}

TEST(SQLText, BracketIdentifiers) {
  struct Case {
    const char* In;
    const char* Out;
  };
  const Case cases[] = {
      {"SELECT [my col] FROM [t]", "SELECT `my col` FROM `t`"},
      {"SELECT col[1] FROM t", "SELECT col[1] FROM t"},
      {"SELECT [a[1]b] FROM t", "SELECT `a[1]b` FROM t"},
      // A backquote inside the name is doubled; a string quote before the
      // closing bracket leaves the text alone.
      {"SELECT [x`y] FROM t", "SELECT `x``y` FROM t"},
      {"SELECT [x``y] FROM t", "SELECT `x````y` FROM t"},
      {"SELECT [it's] FROM t WHERE a = ?", "SELECT [it's] FROM t WHERE a = ?"},
      {"SELECT [x FROM t WHERE a = ']'", "SELECT [x FROM t WHERE a = ']'"},
      {"SELECT '[a]' FROM t", "SELECT '[a]' FROM t"},
      {"SELECT [unclosed FROM t", "SELECT [unclosed FROM t"},
      {"SELECT a] FROM t", "SELECT a] FROM t"},
  };
  TODBCMacros macros;
  for (const Case& c : cases) EXPECT_EQ(Translate(c.In, macros), c.Out) << c.In;

  // Brackets stay where the statement class does not support them or the
  // connection has no quote.
  TCallEscapeInfo call;
  TSQLTextContext off = GenericContext(macros, false);
  EXPECT_EQ(TranslateEscapes("SELECT [a] FROM t", off, call), "SELECT [a] FROM t");
  TSQLTextContext blank = GenericContext(macros);
  blank.IdentifierQuote = " ";
  EXPECT_EQ(TranslateEscapes("SELECT [a] FROM t", blank, call), "SELECT [a] FROM t");
}

TEST(SQLText, MarkersOutsideLiteralsOnly) {
  struct Case {
    const char* Text;
    size_t Count;
  };
  const Case cases[] = {
      {"SELECT 'what?' , ?", 1},
      {"SELECT `a?b` FROM t WHERE x = ? AND y = ?", 2},
      {"SELECT 1 /* ? */ # ?\n -- ?\n + ?", 1},
      {"SELECT \"?\"", 0},
      {"INSERT INTO t VALUES (?,?,?)", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(FindParameterMarkers(c.Text).size(), c.Count) << c.Text;
}

// The preparation reads the text with the dialect's own lexer, in the
// session's backslash and ANSI_QUOTES modes: where the ODBC layer and the
// provider once read a text differently, the markers counted and the escapes
// translated are now those of the provider's lexer (and of the server).
TEST(SQLText, ReadsTheTextAsTheDialectsLexerDoes) {
  struct Case {
    const char* In;
    bool Backslash;
    const char* Out;  // generic translation
    size_t Markers;
    bool AnsiQuotes = false;
  };
  const Case cases[] = {
      // A backslash before a quote: escaped, or the end of the literal.
      {"SELECT 'a\\', {fn UCASE(b)}, ? -- '", true, "SELECT 'a\\', {fn UCASE(b)}, ? -- '", 0},
      {"SELECT 'a\\', {fn UCASE(b)}, ? -- '", false, "SELECT 'a\\', UCASE(b), ? -- '", 1},
      {"SELECT \"a\\\", {fn UCASE(b)}, ? # \"", true, "SELECT \"a\\\", {fn UCASE(b)}, ? # \"", 0},
      {"SELECT \"a\\\", {fn UCASE(b)}, ? # \"", false, "SELECT \"a\\\", UCASE(b), ? # \"", 1},
      {"SELECT 'it''s {d x} ?', ?", true, "SELECT 'it''s {d x} ?', ?", 1},
      {"SELECT 'it''s {d x} ?', ?", false, "SELECT 'it''s {d x} ?', ?", 1},
      // Escapes and markers in comments stay as written; the server runs
      // what an executable comment holds, so its markers count.
      {"SELECT /* {fn A()} ? */ ?", true, "SELECT /* {fn A()} ? */ ?", 1},
      {"SELECT /*!50000 {fn UCASE(b)}, ? */ ?", true, "SELECT /*!50000 UCASE(b), ? */ ?", 2},
      {"SELECT /*! ? */ 1, /*M!100000 ? */ 2", false, "SELECT /*! ? */ 1, /*M!100000 ? */ 2", 2},
      // A line comment ends at the line feed only, as for the server.
      {"SELECT 1 # {fn A()} ?\r, ?", true, "SELECT 1 # {fn A()} ?\r, ?", 0},
      {"SELECT 1 -- ?\r\n, ?", true, "SELECT 1 -- ?\r\n, ?", 1},
      // Two dashes without a blank after them are two minus signs.
      {"SELECT 1--?", true, "SELECT 1--?", 1},
      {"SELECT 1 --?, {fn UCASE(b)}", true, "SELECT 1 --?, UCASE(b)", 1},
      {"SELECT 1 --\t?, {fn UCASE(b)}", true, "SELECT 1 --\t?, {fn UCASE(b)}", 0},
      // A backquoted name holds anything, a call escape and markers too.
      {"SELECT `{call p(?)}` FROM t WHERE a = ?", true, "SELECT `{call p(?)}` FROM t WHERE a = ?", 1},
      {"SELECT `a``{fn x} ?`, ?", false, "SELECT `a``{fn x} ?`, ?", 1},
      // A backslash escapes nothing in a quoted name.
      {"SELECT `a\\` , ?` FROM t", true, "SELECT `a\\` , ?` FROM t", 1},
      // A quoted name ending in a backslash ends at its closing quote in
      // every mode; under ANSI_QUOTES so does one in double quotes, and a
      // doubled quote is the only escape in it.
      {"SELECT `c\\` FROM t WHERE id = ? AND {fn UCASE(b)} = ?", true,
       "SELECT `c\\` FROM t WHERE id = ? AND UCASE(b) = ?", 2},
      {"SELECT `c\\` FROM t WHERE id = ? AND {fn UCASE(b)} = ?", false,
       "SELECT `c\\` FROM t WHERE id = ? AND UCASE(b) = ?", 2},
      {"SELECT `c\\` FROM t WHERE id = ? AND {fn UCASE(b)} = ?", true,
       "SELECT `c\\` FROM t WHERE id = ? AND UCASE(b) = ?", 2, true},
      {"SELECT `c\\` FROM t WHERE id = ? AND {fn UCASE(b)} = ?", false,
       "SELECT `c\\` FROM t WHERE id = ? AND UCASE(b) = ?", 2, true},
      {"SELECT \"c\\\" FROM t WHERE id = ? AND {fn UCASE(b)} = ?", true,
       "SELECT \"c\\\" FROM t WHERE id = ? AND UCASE(b) = ?", 2, true},
      {"SELECT \"c\\\" FROM t WHERE id = ? AND {fn UCASE(b)} = ?", false,
       "SELECT \"c\\\" FROM t WHERE id = ? AND UCASE(b) = ?", 2, true},
      {"SELECT \"c\\\" AS c1, ? AS \"y?\", \"a\"\"\\\" FROM t", true,
       "SELECT \"c\\\" AS c1, ? AS \"y?\", \"a\"\"\\\" FROM t", 1, true},
      {"SELECT \"c\\\" AS c1, ? AS \"y?\", \"a\"\"\\\" FROM t", false,
       "SELECT \"c\\\" AS c1, ? AS \"y?\", \"a\"\"\\\" FROM t", 1, true},
      // Without ANSI_QUOTES the double quotes make a string, whose
      // backslash escapes the quote while the session reads escapes.
      {"SELECT \"c\\\" FROM t WHERE id = ? AND {fn UCASE(b)} = ?", true,
       "SELECT \"c\\\" FROM t WHERE id = ? AND {fn UCASE(b)} = ?", 0},
      {"SELECT \"c\\\" FROM t WHERE id = ? AND {fn UCASE(b)} = ?", false,
       "SELECT \"c\\\" FROM t WHERE id = ? AND UCASE(b) = ?", 2},
      // Control characters are blanks between the tokens.
      {"SELECT\x0b?\x0c,\x01{fn UCASE(b)}", true, "SELECT\x0b?\x0c,\x01UCASE(b)", 1},
  };
  TODBCMacros macros;
  for (const Case& c : cases) {
    TSQLTextContext ctx = GenericContext(macros);
    ctx.BackslashEscapes = c.Backslash;
    ctx.AnsiQuotes = c.AnsiQuotes;
    const std::string mode =
        std::string(c.Backslash ? "" : " (no backslash escapes)") + (c.AnsiQuotes ? " (ANSI_QUOTES)" : "");
    TPreparedSQLText p = PrepareSQLText(c.In, ctx);
    EXPECT_EQ(p.Text, c.Out) << c.In << mode;
    EXPECT_EQ(p.Markers.size(), c.Markers) << c.In << mode;
    for (size_t at : p.Markers) EXPECT_EQ(p.Text[at], '?') << c.In;
    EXPECT_FALSE(p.Call.IsCallEscape) << c.In;
  }
}

TEST(SQLText, TheContextsLexerClassIsUsed) {
  // A dialect whose lexer takes "#" into names and "--" as a comment in every
  // case reads the same text differently.
  const AnsiString text = "SELECT #a, ? --?\n, ?";
  EXPECT_EQ(FindParameterMarkers(text, true).size(), 1u);
  EXPECT_EQ(FindParameterMarkers(text, TSQLParser::ClassInfo()).size(), 2u);
  TODBCMacros macros;
  TSQLTextContext ctx = GenericContext(macros);
  ctx.ParserClass = TSQLParser::ClassInfo();
  EXPECT_EQ(PrepareSQLText(text, ctx).Markers.size(), 2u);
  // The translator's own lexers follow its class as well.
  macros.ParserClass = TSQLParser::ClassInfo();
  EXPECT_EQ(macros.GetFunctionArgs("(a, #x,\n b)"), (std::vector<AnsiString>{"a", " #x", "\n b"}));
  macros.ParserClass = nullptr;
  EXPECT_EQ(macros.GetFunctionArgs("(a, #x,\n b)"), (std::vector<AnsiString>{"a", " \n b"}));
}

TEST(SQLText, PrepareTrimsAndCounts) {
  TKeepingMacros macros;
  TPreparedSQLText p = PrepareSQLText(" \t\r\n SELECT 'a?', ? \n\x01", GenericContext(macros));
  EXPECT_EQ(p.Text, "SELECT 'a?', ?");
  ASSERT_EQ(p.Markers.size(), 1u);
  EXPECT_EQ(p.Markers[0], 13u);
  EXPECT_FALSE(p.Call.IsCallEscape);
  // No brace and no bracket: only trimmed.
  EXPECT_EQ(PrepareSQLText("  SELECT 1  ", GenericContext(macros)).Text, "SELECT 1");
}

TEST(SQLText, PlaceholderQualifiersAndVarcharCasts) {
  std::vector<AnsiString> names{"default"};
  EXPECT_EQ(RemovePlaceholderQualifiers("SELECT * FROM default.t, \"DEFAULT\".u, default .v", names),
            "SELECT * FROM t, u, default .v");
  EXPECT_EQ(RemovePlaceholderQualifiers("SELECT default.t", {}), "SELECT default.t");
  EXPECT_EQ(ReplaceVarcharCasts("CAST(a AS VARCHAR) || CAST(b AS varchar(20)) || CAST(c AS  VARCHAR)",
                                "CHAR"),
            "CAST(a AS CHAR) || CAST(b AS CHAR) || CAST(c AS  CHAR)");
  EXPECT_EQ(ReplaceVarcharCasts("CAST(a AS VARCHAR)", ""), "CAST(a AS VARCHAR)");
}

TEST(SQLText, CallArgumentList) {
  TCallEscapeInfo call;
  call.IsCallEscape = true;
  call.CallArgs = {"?", "5", "?"};
  EXPECT_EQ(GetCallArgumentList(call, false), "(?,5,?)");
  auto name = [](int n) { return "p" + std::to_string(n); };
  EXPECT_EQ(GetCallArgumentList(call, true, [](int) -> int16_t { return 1; }, name), "(p1,5,p2)");
  // An output parameter ends the list; a missing parameter empties it.
  EXPECT_EQ(GetCallArgumentList(call, true, [](int n) -> int16_t { return n == 2 ? 4 : 2; }, name),
            "(p1,5)");
  EXPECT_EQ(GetCallArgumentList(call, true, [](int n) -> int16_t { return n == 2 ? 0 : 1; }, name),
            "");
}

TEST(SQLText, CatalogFilters) {
  auto quote = [](const AnsiString& v) { return QuoteSQLLiteral(v, true); };
  AnsiString where;
  // Trailing blanks go (no name ends in one); a leading blank is part of
  // the name.
  AddCatalogFilter(where, "TABLE_NAME", " o'brien ", false, false, quote);
  EXPECT_EQ(where, "TABLE_NAME = ' o''brien'");
  AddCatalogFilter(where, "TABLE_SCHEMA", "a\\_b%", true, false, quote);
  EXPECT_EQ(where, "TABLE_NAME = ' o''brien' AND TABLE_SCHEMA LIKE 'a\\\\_b%'");
  // MetadataId: an exact, case-blind comparison even for a pattern argument.
  AnsiString ident;
  AddCatalogFilter(ident, "COLUMN_NAME", "abc%", true, true, quote);
  EXPECT_EQ(ident, "UPPER(COLUMN_NAME) = 'ABC%'");
  // The name rules unquote before the literal is written.
  AnsiString unq;
  AddCatalogFilter(unq, "T", "`x`", false, false, quote,
                   [](const AnsiString& v) { return v.substr(1, v.size() - 2); });
  EXPECT_EQ(unq, "T = 'x'");
  EXPECT_EQ(QuoteSQLLiteral("a\\'b", false), "'a\\''b'");
}

TEST(SQLText, NativeCallIsTheFirstWordPastComments) {
  const struct {
    const char* Text;
    bool Call;
  } cases[] = {
      {"CALL p()", true},         {"  call p(1)", true},       {"/* a */ CALL p", true},
      {"-- a\nCall p()", true},  {"# a\nCALL p()", true},    {"CALLp()", false},
      {"SELECT 'CALL p()'", false}, {"`call`()", false},      {"{call p(?)}", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsNativeCall(c.Text, SQLTextParserClass(TSQLTextContext{})), c.Call) << c.Text;
}

}  // namespace
}  // namespace ombrix
