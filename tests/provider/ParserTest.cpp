// The table-driven lexer: tokens, codes, positions, lines, streams.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

#include "provider/NXParser.h"

using namespace ombrix;

namespace {

// One token with the parser state right after it was read. prevPos is where the scan for it began,
// before any blanks, and currPos is just behind it.
struct Tok {
  int code;
  std::string text;
  int64_t prevPos;
  int64_t currPos;
  int64_t line;

  bool operator==(const Tok& o) const {
    return code == o.code && text == o.text && prevPos == o.prevPos && currPos == o.currPos &&
           line == o.line;
  }
};

// Lets the test library print a readable token when a comparison fails; it is found because it
// shares a namespace with Tok.
std::ostream& operator<<(std::ostream& os, const Tok& t) {
  return os << "{" << t.code << ", \"" << t.text << "\", " << t.prevPos << ", " << t.currPos
            << ", " << t.line << "}";
}

std::vector<Tok> ReadAll(TParser& p) {
  std::vector<Tok> out;
  AnsiString lexem;
  // The bound ends the test if a parser never reaches tokEnd; the list then lacks the closing
  // token and the comparison fails.
  for (int guard = 0; guard < 10000000; ++guard) {
    int code = p.GetNext(lexem);
    out.push_back({code, lexem, p.PrevPos(), p.CurrPos(), p.CurrLine()});
    if (code == tokEnd) break;
  }
  return out;
}

// Like ReadAll but without positions. The closing tokEnd is part of the list, so its text is
// compared as well.
std::vector<std::pair<int, std::string>> Codes(TParser& p) {
  std::vector<std::pair<int, std::string>> out;
  AnsiString lexem;
  for (;;) {
    int code = p.GetNext(lexem);
    out.emplace_back(code, lexem);
    if (code == tokEnd) break;
  }
  return out;
}

using CodeList = std::vector<std::pair<int, std::string>>;

// A byte stream over a string that reads at most `chunk` bytes a call.
class StringStream : public TBytesStream {
public:
  explicit StringStream(const std::string& data, int32_t chunk = INT32_MAX)
      : TBytesStream(TBytes(data.begin(), data.end())), FChunk(chunk) {}
  int32_t Read(void* buffer, int32_t count) override {
    // Returning fewer bytes than asked for is allowed for a stream, so the parser has to keep
    // reading until its block is full or the data ends.
    return TBytesStream::Read(buffer, std::min(count, FChunk));
  }

private:
  int32_t FChunk;
};

}  // namespace

TEST(LexemList, SortedListsFindKeysByLengthIgnoringCase) {
  TLexemList list;
  list.Add("<=", 40);
  list.Add("<", 41);
  list.Add("select", 42);
  list.Sort();
  // Keys are stored in upper case, whatever the case they were added in.
  EXPECT_EQ(list.GetKey(list.IndexOf("SELECT")), "SELECT");
  EXPECT_EQ(list.MaxLength(), 6);
  EXPECT_EQ(list.GetValue(list.FindLexem("SeLeCt", 6)), 42);
  EXPECT_EQ(list.GetValue(list.FindLexem("<=", 2)), 40);
  EXPECT_EQ(list.FindLexem("<>", 2), -1);
  // Only a key of exactly the given length matches: neither a prefix nor a longer word finds
  // "select".
  EXPECT_EQ(list.FindLexem("selec", 5), -1);
  EXPECT_EQ(list.FindLexem("selects", 7), -1);
  // A change drops the index: the new key is found and the length grows.
  list.Add("between", 43);
  EXPECT_EQ(list.MaxLength(), 7);
  EXPECT_EQ(list.GetValue(list.FindLexem("BETWEEN", 7)), 43);
  try {
    // Keys that differ only in case are duplicates, and the message shows the stored upper-case
    // form.
    list.Add("Select", 44);
    FAIL() << "duplicate key accepted";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "String \"SELECT\" is already in the list");
  }
}

TEST(LexemList, IndexIsBuiltOnceUnderConcurrentReaders) {
  // Sort is not called, so the first lookups have to build the index while four threads are
  // already searching.
  TLexemList list{{"AND", 1}, {"OR", 2}, {"NOT", 3}, {"XOR", 4}};
  std::vector<std::thread> threads;
  std::atomic<int> found{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i)
        if (list.FindLexem("xor", 3) >= 0 && list.FindLexem("or", 2) >= 0) ++found;
    });
  // All threads must end before the counter is read, and before the list they refer to goes away.
  // Four threads with 1000 rounds each give 4000.
  for (auto& t : threads) t.join();
  EXPECT_EQ(found.load(), 4000);
}

TEST(Parser, SqlKeywordsAndIdentifiers) {
  TSQLParser p("select a from t");
  EXPECT_EQ(Codes(p), (CodeList{{147, "SELECT"}, {tokIdent, "a"}, {116, "FROM"},
                                {tokIdent, "t"}, {tokEnd, ""}}));
  // UpperCaseKeywords changes only the returned text; the keyword codes stay the same.
  TSQLParser q("select a from t");
  q.UpperCaseKeywords = false;
  EXPECT_EQ(Codes(q), (CodeList{{147, "select"}, {tokIdent, "a"}, {116, "from"},
                                {tokIdent, "t"}, {tokEnd, ""}}));
  // "#" and "$" are identifier characters in SQL; a quoted identifier keeps
  // its quotes and is never a keyword.
  TSQLParser r("#tmp $x a$1 \"select\" SELECT");
  EXPECT_EQ(Codes(r), (CodeList{{tokIdent, "#tmp"}, {tokIdent, "$x"}, {tokIdent, "a$1"},
                                {tokIdent, "\"select\""}, {147, "SELECT"}, {tokEnd, ""}}));
}

TEST(Parser, Numbers) {
  // A separator joins a number only between digits and only once: "12." gives a number and a dot,
  // "1.2.3" splits after 1.2. A sign is a symbol of its own, and an exponent is read as an
  // identifier.
  struct Case {
    const char* text;
    CodeList expected;
  } cases[] = {
      {"12.5", {{tokNumber, "12.5"}, {tokEnd, ""}}},
      {"12.", {{tokNumber, "12"}, {14, "."}, {tokEnd, ""}}},
      {".5", {{14, "."}, {tokNumber, "5"}, {tokEnd, ""}}},
      {"-3", {{13, "-"}, {tokNumber, "3"}, {tokEnd, ""}}},
      {"1e5", {{tokNumber, "1"}, {tokIdent, "e5"}, {tokEnd, ""}}},
      {"1.2.3", {{tokNumber, "1.2"}, {14, "."}, {tokNumber, "3"}, {tokEnd, ""}}},
  };
  for (const auto& c : cases) {
    TParser p(c.text);
    EXPECT_EQ(Codes(p), c.expected) << c.text;
  }
  // The separator comes from the process format settings.
  char saved = FormatSettings().DecimalSeparator;
  FormatSettings().DecimalSeparator = ',';
  TParser p("1,5 1.5");
  FormatSettings().DecimalSeparator = saved;
  EXPECT_EQ(Codes(p), (CodeList{{tokNumber, "1,5"}, {tokNumber, "1"}, {14, "."},
                                {tokNumber, "5"}, {tokEnd, ""}}));
}

TEST(Parser, QuotesOfEveryKind) {
  // The base parser does not join doubled quotes: 'it''s' gives two strings. An unclosed string
  // runs to the end of the text.
  TParser base("'it''s' \"dq\" 'open");
  EXPECT_EQ(Codes(base), (CodeList{{tokString, "it"}, {tokString, "s"}, {tokString, "dq"},
                                   {tokString, "open"}, {tokEnd, ""}}));
  TParser keep("'it''s' \"dq\" 'open");
  keep.KeepQuotes = true;
  EXPECT_EQ(Codes(keep), (CodeList{{tokString, "'it'"}, {tokString, "'s'"},
                                   {tokString, "\"dq\""}, {tokString, "'open"}, {tokEnd, ""}}));
  // SQL: single quotes are strings, double quotes identifiers (always with
  // their quotes), an unclosed one runs to the end.
  TSQLParser sql("'a b' \"x y\" \"un closed");
  EXPECT_EQ(Codes(sql), (CodeList{{tokString, "a b"}, {tokIdent, "\"x y\""},
                                  {tokIdent, "\"un closed"}, {tokEnd, ""}}));
  // Empty quotes still give a token, with empty text.
  TSQLParser empty("''");
  EXPECT_EQ(Codes(empty), (CodeList{{tokString, ""}, {tokEnd, ""}}));
}

TEST(Parser, AlternativeAndDollarQuotes) {
  // The string ends only at the bracket followed by a quote, so the quote inside "it's" belongs to
  // the text.
  TParser alt("q'[it's]' x");
  alt.AltQuoteStrings = true;
  EXPECT_EQ(Codes(alt), (CodeList{{tokString, "it's"}, {tokIdent, "x"}, {tokEnd, ""}}));
  TParser altKeep("Q'{a}'");
  altKeep.AltQuoteStrings = true;
  altKeep.KeepQuotes = true;
  EXPECT_EQ(Codes(altKeep), (CodeList{{tokString, "Q'{a}'"}, {tokEnd, ""}}));

  // Only the full tag closes the string; the lone $ in the middle is content.
  TParser dollar("$tag$a $ b$tag$ z");
  dollar.DollarQuoteStrings = true;
  EXPECT_EQ(Codes(dollar), (CodeList{{tokString, "a $ b"}, {tokIdent, "z"}, {tokEnd, ""}}));
  // The tag may be empty, and KeepQuotes returns it on both sides.
  TParser dollarKeep("$$x$$");
  dollarKeep.DollarQuoteStrings = true;
  dollarKeep.KeepQuotes = true;
  EXPECT_EQ(Codes(dollarKeep), (CodeList{{tokString, "$$x$$"}, {tokEnd, ""}}));
}

TEST(Parser, Comments) {
  TParser p("a/*/b");
  EXPECT_EQ(Codes(p), (CodeList{{tokIdent, "a"}, {tokComment, "/*/"}, {tokIdent, "b"},
                                {tokEnd, ""}}));
  TParser open("a /* never closed");
  EXPECT_EQ(Codes(open), (CodeList{{tokIdent, "a"}, {tokComment, "/* never closed"},
                                   {tokEnd, ""}}));
  // The line break is not part of a line comment.
  TParser line("a // rest\nb");
  EXPECT_EQ(Codes(line), (CodeList{{tokIdent, "a"}, {tokComment, "// rest"}, {tokIdent, "b"},
                                   {tokEnd, ""}}));
  TParser off("a // rest");
  // With line comments off, the slashes come back as two separate symbols.
  off.LineCommentsOff = true;
  EXPECT_EQ(Codes(off), (CodeList{{tokIdent, "a"}, {15, "/"}, {15, "/"}, {tokIdent, "rest"},
                                  {tokEnd, ""}}));
  // The SQL parser starts line comments with two dashes, and // means nothing special to it.
  TSQLParser sql("a -- x\nb // y");
  EXPECT_EQ(Codes(sql), (CodeList{{tokIdent, "a"}, {tokComment, "-- x"}, {tokIdent, "b"},
                                  {15, "/"}, {15, "/"}, {tokIdent, "y"}, {tokEnd, ""}}));
  // Skipping a comment at the very end must lead to tokEnd and not return a stray token.
  TSQLParser tail("a /* c */");
  tail.SkipComments = true;
  EXPECT_EQ(Codes(tail), (CodeList{{tokIdent, "a"}, {tokEnd, ""}}));
  TSQLParser skip("a /* 1 */ -- 2\n /* 3 */ b");
  skip.SkipComments = true;
  EXPECT_EQ(Codes(skip), (CodeList{{tokIdent, "a"}, {tokIdent, "b"}, {tokEnd, ""}}));
}

TEST(Parser, BlanksAndBack) {
  TParser p("a  b");
  p.SkipBlanks = false;
  EXPECT_EQ(Codes(p), (CodeList{{tokIdent, "a"}, {tokBlank, "  "}, {tokIdent, "b"},
                                {tokEnd, ""}}));
  // Blanks at the end are not dropped even when blanks are skipped: they become the text of
  // tokEnd.
  TParser q("a  b  ");
  EXPECT_EQ(Codes(q), (CodeList{{tokIdent, "a"}, {tokIdent, "b"}, {tokEnd, "  "}}));

  // Reading b passes over the blanks and the comment in one call, so PrevPos is 1, just behind a.
  // Back returns there, and the next call goes over the same stretch and yields b again.
  TParser r("a  /* c */b");
  r.SkipComments = true;
  AnsiString lexem;
  ASSERT_EQ(r.GetNext(lexem), tokIdent);
  ASSERT_EQ(r.GetNext(lexem), tokIdent);
  EXPECT_EQ(lexem, "b");
  EXPECT_EQ(r.PrevPos(), 1);
  EXPECT_EQ(r.PrevPrevPos(), 0);
  r.Back();
  EXPECT_EQ(r.CurrPos(), 1);
  ASSERT_EQ(r.GetNext(lexem), tokIdent);
  EXPECT_EQ(lexem, "b");
  EXPECT_EQ(r.GetNext(lexem), tokEnd);
  r.ToBegin();
  ASSERT_EQ(r.GetNext(lexem), tokIdent);
  EXPECT_EQ(lexem, "a");
  // New text starts from its beginning, wherever the old one was left.
  r.SetText("x");
  ASSERT_EQ(r.GetNext(lexem), tokIdent);
  EXPECT_EQ(lexem, "x");
}

TEST(Parser, PositionsAndLinesOverMultiLineText) {
  const char* text = "a\r\n b -- c\n/*x\ny*/'s\nt'\rz";
  TSQLParser p(text);
  EXPECT_EQ(ReadAll(p), (std::vector<Tok>{{tokIdent, "a", 0, 1, 0},
                                          {tokIdent, "b", 1, 5, 1},
                                          {tokComment, "-- c", 5, 10, 1},
                                          {tokComment, "/*x\ny*/", 10, 18, 3},
                                          {tokString, "s\nt", 18, 23, 3},
                                          {tokIdent, "z", 23, 25, 4},
                                          {tokEnd, "", 25, 25, 4}}));
  // Lines inside quotes are counted only on request (and in stream mode).
  TSQLParser counted(text);
  counted.CountLinesInQuotes = true;
  auto toks = ReadAll(counted);
  ASSERT_EQ(toks.size(), 7u);
  EXPECT_EQ(toks[4].line, 4);
  EXPECT_EQ(toks[5].line, 5);
  // After the end: the scan began behind z, the first character of its line.
  EXPECT_EQ(counted.CurrCol(), 1);
  EXPECT_EQ(counted.PrevCol(), 1);
  TSQLParser cols("ab\n  cd");
  AnsiString lexem;
  cols.GetNext(lexem);
  cols.GetNext(lexem);
  EXPECT_EQ(cols.CurrCol(), 4);
  EXPECT_EQ(cols.PrevCol(), 2);
  EXPECT_EQ(cols.PrevLine(), 0);
  EXPECT_EQ(cols.CurrLine(), 1);
}

TEST(Parser, ToLexemForms) {
  // Only a whole word matches, ignoring case: RET and returnsx are passed over. The parser stops
  // behind the match, so the next token is tail.
  TParser w("r RET returnsx RETURNS tail");
  EXPECT_TRUE(w.ToLexem(AnsiString("Returns")));
  AnsiString lexem;
  EXPECT_EQ(w.GetNext(lexem), tokIdent);
  EXPECT_EQ(lexem, "tail");
  // Quoted text and comments are not searched, so the call runs to the end and returns false.
  TParser none("'returns' \"returns\" /* returns */ x");
  none.SkipComments = true;
  EXPECT_FALSE(none.ToLexem(AnsiString("returns")));
  TParser sym("a ; b");
  EXPECT_TRUE(sym.ToLexem(AnsiString(";")));
  EXPECT_EQ(sym.GetNext(lexem), tokIdent);
  EXPECT_EQ(lexem, "b");

  TSQLParser a("SELECT (SELECT 1 FROM x) FROM t");
  // With true as second argument, anything in parentheses is passed over: the FROM of the inner
  // SELECT is skipped and the outer one is found.
  EXPECT_EQ(a.ToLexem({lxFROM}, true), lxFROM);
  EXPECT_EQ(a.GetNext(lexem), tokIdent);
  EXPECT_EQ(lexem, "t");
  TSQLParser b("x) FROM t");
  // A closing parenthesis without an opening one ends the search and is returned itself, which
  // lets a caller stop at the end of a nested part.
  EXPECT_EQ(b.ToLexem({lxFROM}, true), lxRightParen);
  TSQLParser c("SELECT (a) FROM t");
  EXPECT_EQ(c.ToLexem(lxFROM, true), lxFROM);
  TSQLParser d("SELECT (FROM) x");
  // The only FROM is inside parentheses, so the search reaches the end; with false the same text
  // yields it.
  EXPECT_EQ(d.ToLexem(lxFROM, true), tokEnd);
  TSQLParser e("SELECT (FROM) x");
  EXPECT_EQ(e.ToLexem(lxFROM, false), lxFROM);
}

TEST(Parser, UnknownCharacterFails) {
  TParser p(AnsiString("a \x01"));
  AnsiString lexem;
  EXPECT_EQ(p.GetNext(lexem), tokIdent);
  // The message holds the character's code as two hexadecimal digits as well as the character
  // itself.
  try {
    p.GetNext(lexem);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), std::string("Parser: The unknown symbol $01  '\x01'"));
  }
  // The length is passed because the literal contains a NUL, which would otherwise cut it short.
  // The parser treats that NUL as an unknown character, not as the end of the text.
  TParser zero(AnsiString("a\0b", 3));
  EXPECT_EQ(zero.GetNext(lexem), tokIdent);
  EXPECT_THROW(zero.GetNext(lexem), Exception);
}

TEST(Parser, SymbolsTakeTheLongestKey) {
  // At each symbol the longest listed key wins, so "<=>" is not split into "<=" and ">". A
  // character that is in no key, such as the ">" of "<>", comes back as tokSymbol.
  TLexemList symbols{{"<", 40}, {"<=", 41}, {"<=>", 42}, {"(", 8}};
  TParser p("a<=>b<=c<d<>e");
  p.SymbolLexems = &symbols;
  EXPECT_EQ(Codes(p), (CodeList{{tokIdent, "a"}, {42, "<=>"}, {tokIdent, "b"}, {41, "<="},
                                {tokIdent, "c"}, {40, "<"}, {tokIdent, "d"}, {40, "<"},
                                {tokSymbol, ">"}, {tokIdent, "e"}, {tokEnd, ""}}));
}

TEST(Parser, SqlDialectHooks) {
  TSQLParser p("x");
  EXPECT_TRUE(p.IsJoinLexem(lxLEFT));
  EXPECT_FALSE(p.IsJoinLexem(lxON));
  EXPECT_TRUE(p.IsSelectModifier(lxDISTINCT));
  EXPECT_FALSE(p.IsMacroAllowed(tokString));
  EXPECT_TRUE(p.IsMacroAllowed(tokIdent));
  // This check is case-sensitive and expects the name in upper case.
  EXPECT_TRUE(p.IsFunctionOrConst("NULL"));
  EXPECT_FALSE(p.IsFunctionOrConst("null"));
  EXPECT_TRUE(p.IsClauseLexem(lxWHERE));
  EXPECT_FALSE(p.IsClauseLexem(lxFROM));
  // The result is 1, 0 or -1 by the order of the clauses in a statement, and -2 if a lexem is not
  // a clause, as FROM is not here.
  EXPECT_EQ(p.CompareClauseLexems(lxORDER, lxWHERE), 1);
  EXPECT_EQ(p.CompareClauseLexems(lxWHERE, lxGROUP), -1);
  EXPECT_EQ(p.CompareClauseLexems(lxWHERE, lxWHERE), 0);
  EXPECT_EQ(p.CompareClauseLexems(lxFROM, lxWHERE), -2);
  EXPECT_EQ(p.GetSymbolByCode(8), "(");
  // Fixed counts, so a key added to or lost from a shared table shows up here.
  EXPECT_EQ(SQLKeywordLexems()->GetCount(), 51);
  EXPECT_EQ(SQLSymbolLexems()->GetCount(), 11);
  EXPECT_EQ(CommonSymbolLexems()->GetCount(), 28);
  // Creates a parser through its class value alone, without naming the type where it is made.
  TParserClass cls = TSQLParser::ParserClassInfo();
  auto viaClass = cls->CreateText("select");
  AnsiString lexem;
  EXPECT_EQ(viaClass->GetNext(lexem), lxSELECT);
}

namespace {

// A text with every kind of token, repeated past several block boundaries.
std::string BigText(size_t padding) {
  std::string s(padding, ' ');
  // The index below wraps at 8, so the number of pieces has to stay the same as that constant.
  const char* pieces[] = {"SELECT ", "a_long_identifier_name, ", "12.75 ", "'a string\nwith a break' ",
                          "/* a block\r\ncomment */ ", "-- line comment\n", "\"quoted ident\"",
                          " FROM t\r\n"};
  size_t i = 0;
  while (s.size() < 3 * 65536 + 1000) s += pieces[i++ % 8];
  return s;
}

}  // namespace

TEST(Parser, StreamGivesTheSameTokensAsText) {
  // Different paddings move every kind of token across the block boundary.
  for (size_t padding : {0, 1, 3, 7, 11, 17, 26, 40, 55}) {
    std::string text = BigText(padding);
    TSQLParser textParser(text);
    auto expected = ReadAll(textParser);
    StringStream stream(text);
    // The length -1 means reading up to the end of the stream.
    TSQLParser streamParser(&stream, -1, nullptr);
    auto got = ReadAll(streamParser);
    ASSERT_EQ(got.size(), expected.size()) << padding;
    for (size_t i = 0; i < got.size(); ++i) {
      // Text mode counts no lines inside quotes; compare lines separately.
      EXPECT_EQ(got[i].code, expected[i].code) << padding << " token " << i;
      EXPECT_EQ(got[i].text, expected[i].text) << padding << " token " << i;
      EXPECT_EQ(got[i].prevPos, expected[i].prevPos) << padding << " token " << i;
      EXPECT_EQ(got[i].currPos, expected[i].currPos) << padding << " token " << i;
      // Stops at the first differing code, since the tokens after it would differ as well and
      // flood the output.
      if (got[i].code != expected[i].code) break;
    }
    // Stream mode counts the line breaks inside quotes, so its lines are compared with those of a
    // text parser that does so on request.
    TSQLParser counted(text);
    counted.CountLinesInQuotes = true;
    auto withLines = ReadAll(counted);
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i].line, withLines[i].line) << i;
  }
}

TEST(Parser, StreamTokenSpanningABlockBoundary) {
  // The identifier takes positions 65530 to 65541, so the boundary at 65536 falls after its sixth
  // letter. The limit of 1000 bytes a read also means that a block takes many reads to fill.
  std::string text(65530, ' ');
  text += "abcdefghijkl 'string over the edge' x";
  StringStream stream(text, 1000);  // short reads as well
  TSQLParser p(&stream, -1, nullptr);
  auto toks = ReadAll(p);
  ASSERT_EQ(toks.size(), 4u);
  EXPECT_EQ(toks[0], (Tok{tokIdent, "abcdefghijkl", 0, 65542, 0}));
  EXPECT_EQ(toks[1], (Tok{tokString, "string over the edge", 65542, 65565, 0}));
  EXPECT_EQ(toks[2], (Tok{tokIdent, "x", 65565, 65567, 0}));
  EXPECT_EQ(toks[3].code, tokEnd);
}

TEST(Parser, StreamPartAndUtf16) {
  StringStream stream("xxselect a;yy");
  // Reading starts at the current position and takes 9 bytes, just "select a;". The letters around
  // them must not reach the tokens.
  stream.SetPosition(2);
  TSQLParser p(&stream, 9, nullptr);
  EXPECT_EQ(Codes(p), (CodeList{{lxSELECT, "SELECT"}, {tokIdent, "a"}, {lxSemicolon, ";"},
                                {tokEnd, ""}}));
  // Builds the text with the low byte first, two bytes for each character.
  std::string utf16;
  for (char c : std::string("from t")) {
    utf16.push_back(c);
    utf16.push_back(0);
  }
  utf16 += std::string("\xe9\x00", 2);  // U+00E9, two UTF-8 bytes, alpha
  StringStream wide(utf16);
  TSQLParser w(&wide, -1, Encoding::Unicode());
  // Tokens are in UTF-8: the accented letter becomes two bytes and still belongs to the
  // identifier.
  EXPECT_EQ(Codes(w), (CodeList{{lxFROM, "FROM"}, {tokIdent, "t\xc3\xa9"}, {tokEnd, ""}}));
  // A stream shorter than announced ends where its bytes end.
  StringStream shortStream("abc");
  TSQLParser s(&shortStream, 100, nullptr);
  EXPECT_EQ(Codes(s), (CodeList{{tokIdent, "abc"}, {tokEnd, ""}}));
}

TEST(Parser, StreamBackAndWordSearchAcrossBlocks) {
  // The word "before" starts at 65534 and so crosses the boundary after two letters, ending at
  // 65540.
  std::string text(65534, ' ');
  text += "before spanning_the_edge after 42";
  StringStream stream(text);
  TSQLParser p(&stream, -1, nullptr);
  AnsiString lexem;
  ASSERT_EQ(p.GetNext(lexem), tokIdent);
  ASSERT_EQ(p.GetNext(lexem), tokIdent);
  EXPECT_EQ(lexem, "spanning_the_edge");
  EXPECT_EQ(p.PrevPos(), 65540);
  EXPECT_EQ(p.PrevPrevPos(), 0);
  // Back goes to 65540, behind "before", and reading again must give the same token and end at
  // 65558.
  p.Back();
  ASSERT_EQ(p.GetNext(lexem), tokIdent);
  EXPECT_EQ(lexem, "spanning_the_edge");
  EXPECT_EQ(p.CurrPos(), 65558);
  StringStream again(text);
  TSQLParser w(&again, -1, nullptr);
  // The word search must work in stream mode too, past the boundary, and it can then go on from
  // where it stopped.
  EXPECT_TRUE(w.ToLexem(AnsiString("AFTER")));
  EXPECT_TRUE(w.ToLexem(AnsiString("42")));
  EXPECT_EQ(w.CurrPos(), static_cast<int64_t>(text.size()));
}

TEST(Parser, KeywordsOffAndUnsortedLookups) {
  TSQLParser p("select FROM");
  // Without keywords each word is an identifier and keeps its own case.
  p.KeywordsOff = true;
  EXPECT_EQ(Codes(p), (CodeList{{tokIdent, "select"}, {tokIdent, "FROM"}, {tokEnd, ""}}));
  // The base parser knows a few keywords of its own, and it returns them in upper case: "or"
  // becomes "OR".
  TParser q("a AND b or NOT c");
  EXPECT_EQ(Codes(q), (CodeList{{tokIdent, "a"}, {29, "AND"}, {tokIdent, "b"}, {31, "OR"},
                                {30, "NOT"}, {tokIdent, "c"}, {tokEnd, ""}}));
}
