/*
 * Adapts the table-driven SQL lexer to MySQL. InitMyParser builds one counted set of keyword and
 * clause lists; parsers borrow pointers to it in InitParser, so it must run before a parser is
 * made, and the last FiniMyParser must wait until the parsers are gone. Class records wrap the
 * constructor calls, and ClassInfo picks the one that fits the session's quote and escape modes.
 * The overridden character tests, SpecialCommentLength and ToRightQuote then decide how text is
 * split into tokens.
 */
#include "mysql/provider/MyParser.h"

#include <mutex>

namespace ombrix {

namespace {

struct TMyParserTables {
  std::mutex Lock;
  int InitCount = 0;
  std::unique_ptr<TLexemList> Keywords;
  std::unique_ptr<TClauseList> Clauses;
};

// Built on the first call, so it also exists for code that runs during static initialisation.
TMyParserTables& Tables() {
  static TMyParserTables tables;
  return tables;
}

const std::pair<const char*, int> kMyKeywords[] = {
    {"ALTER", lxMyALTER},
    {"CHARSET", lxMyCHARSET},
    {"COLUMNS", lxMyCOLUMNS},
    {"CREATE", lxMyCREATE},
    {"CROSS", lxMyCROSS},
    {"DELIMITER", lxMyDELIMITER},
    {"DESCRIBE", lxMyDESCRIBE},
    {"DISTINCTROW", lxMyDISTINCTROW},
    {"ENGINES", lxMyENGINES},
    {"EXPLAIN", lxMyEXPLAIN},
    {"FORCE", lxMyFORCE},
    {"FUNCTION", lxMyFUNCTION},
    {"HANDLER", lxMyHANDLER},
    {"IGNORE", lxMyIGNORE},
    {"NATURAL", lxMyNATURAL},
    {"PRIVILEGES", lxMyPRIVILEGES},
    {"PROCEDURE", lxMyPROCEDURE},
    {"PROCESSLIST", lxMyPROCESSLIST},
    {"REPLACE", lxMyREPLACE},
    {"SHOW", lxMySHOW},
    {"SLAVE", lxMySLAVE},
    {"STATUS", lxMySTATUS},
    {"STRAIGHT_JOIN", lxMySTRAIGHT_JOIN},
    {"TRIGGER", lxMyTRIGGER},
    {"USE", lxMyUSE},
    {"LOOP", lxMyLOOP},
    {"REPEAT", lxMyREPEAT},
    {"WHILE", lxMyWHILE},
    {"USING", lxMyUSING},
};
static_assert(sizeof(kMyKeywords) / sizeof(kMyKeywords[0]) == 29);

const TLexemList* RequireMyList(const TLexemList* list) {
  if (!list) throw Exception("The MySQL lexer tables are not initialised (InitMyParser)");
  return list;
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// The lists are built first and InitCount is set last, so an exception on the way leaves the count
// at 0 and the next call builds them again. The SQL keywords are copied in, which is why
// InitNXParser must come first.
void InitMyParser() {
  TMyParserTables& t = Tables();
  std::lock_guard<std::mutex> guard(t.Lock);
  if (t.InitCount > 0) {
    ++t.InitCount;
    return;
  }
  const TLexemList* sql = SQLKeywordLexems();
  if (!sql) throw Exception("The lexer tables are not initialised (InitNXParser)");
  auto keywords = std::make_unique<TLexemList>();
  for (int32_t i = 0; i < sql->GetCount(); ++i) keywords->Add(sql->GetKey(i), sql->GetValue(i));
  for (const auto& k : kMyKeywords) keywords->Add(k.first, k.second);
  // The table above is not in alphabetical order (LOOP follows USE), so the merged list is sorted
  // before it is published.
  keywords->Sort();
  t.Keywords = std::move(keywords);
  t.Clauses = std::make_unique<TClauseList>(std::initializer_list<int>{
      lxWHERE, lxGROUP, lxHAVING, lxORDER, lxLIMIT, lxMyPROCEDURE, lxFOR, lxLOCK});
  t.InitCount = 1;
}

void FiniMyParser() {
  TMyParserTables& t = Tables();
  std::lock_guard<std::mutex> guard(t.Lock);
  // A surplus call stops at the zero test and cannot make the count negative. After two
  // InitMyParser calls, the first call here goes from 2 to 1 and keeps the lists; the second frees
  // them.
  if (t.InitCount == 0 || --t.InitCount > 0) return;
  t.Keywords.reset();
  t.Clauses.reset();
}

const TLexemList* MySQLKeywordLexems() { return Tables().Keywords.get(); }
const TClauseList* MySQLClauses() { return Tables().Clauses.get(); }

// ---------------------------------------------------------------- class records

namespace {
std::unique_ptr<TSQLParser> CreateMyParser(const AnsiString& text) {
  return std::make_unique<TMyParser>(text, true);
}
std::unique_ptr<TSQLParser> CreateMyParserNoBackslash(const AnsiString& text) {
  return std::make_unique<TMyParser>(text, false);
}
std::unique_ptr<TParser> CreateMyParserText(const AnsiString& text) {
  return std::make_unique<TMyParser>(text, true);
}
std::unique_ptr<TParser> CreateMyParserStream(TStream* stream, int64_t count,
                                              const Encoding* encoding) {
  // The stream constructor has no escape flag, so such a lexer keeps the default and reads
  // backslash escapes.
  return std::make_unique<TMyParser>(stream, count, encoding);
}
std::unique_ptr<TSQLParser> CreateMyUniParser(const AnsiString& text) {
  return std::make_unique<TMyUniParser>(text, true);
}
std::unique_ptr<TSQLParser> CreateMyUniParserNoBackslash(const AnsiString& text) {
  return std::make_unique<TMyUniParser>(text, false);
}
const TSQLParserClassRec kMyParserClass{"TMyParser", &CreateMyParser};
const TSQLParserClassRec kMyParserNoBackslashClass{"TMyParser", &CreateMyParserNoBackslash};
const TParserClassRec kMyParserParserClass{"TMyParser", &CreateMyParserText,
                                           &CreateMyParserStream};
const TSQLParserClassRec kMyUniParserClass{"TMyUniParser", &CreateMyUniParser};
const TSQLParserClassRec kMyUniParserNoBackslashClass{"TMyUniParser", &CreateMyUniParserNoBackslash};
}  // namespace

TSQLParserClass TMyParser::ClassInfo() { return &kMyParserClass; }
TSQLParserClass TMyParser::NoBackslashClassInfo() { return &kMyParserNoBackslashClass; }
TParserClass TMyParser::ParserClassInfo() { return &kMyParserParserClass; }
TSQLParserClass TMyUniParser::ClassInfo() { return &kMyUniParserClass; }
TSQLParserClass TMyUniParser::NoBackslashClassInfo() { return &kMyUniParserNoBackslashClass; }
TSQLParserClass TMyParser::ClassInfo(bool backslashEscapes, bool ansiQuotes) {
  if (!ansiQuotes) return ClassInfo(backslashEscapes);
  return backslashEscapes ? TMyUniParser::ClassInfo() : TMyUniParser::NoBackslashClassInfo();
}

// ---------------------------------------------------------------- TMyParser

TMyParser::TMyParser(const AnsiString& text, bool backslashEscapes)
    : TSQLParser(text), BackslashEscapes(backslashEscapes) {
  InitParser();
}

TMyParser::TMyParser(TStream* stream, int64_t count, const Encoding* encoding)
    : TSQLParser(stream, count, encoding) {
  InitParser();
}

// Throws through RequireMyList when InitMyParser has not run. The base goes first so that the
// MySQL settings below have the last word.
void TMyParser::InitParser() {
  TSQLParser::InitParser();
  KeywordLexems = RequireMyList(MySQLKeywordLexems());
  ClauseLexems = MySQLClauses();
  BlockCommentBegin = "/*";
  BlockCommentEnd = "*/";
}

void TMyParser::ToBegin() {
  // Drops the marks so that a new pass starts outside any executable comment.
  FMarks.clear();
  TSQLParser::ToBegin();
}

bool TMyParser::IsAlpha(char ch) const { return TParser::IsAlpha(ch) || ch == '$'; }

bool TMyParser::IsStringQuote(char ch) const { return ch == '\'' || ch == '"'; }

bool TMyParser::IsIdentQuote(char ch) const { return ch == '`'; }

bool TMyParser::IsInlineComment(char ch, int pos) {
  if (ch == '#') return true;
  if (ch != '-' || pos + 1 > FTextEnd || GetChar(pos + 1) != '-') return false;
  // The server takes "--" as a comment when a blank or a control character
  // follows, and at the end of the text.
  if (pos + 2 > FTextEnd) return true;
  // In 5--3 the byte after the dashes is '3', code 51, so this is no comment and the 3 is still
  // read.
  const auto next = static_cast<unsigned char>(GetChar(pos + 2));
  return next <= 32 || next == 127;
}

int TMyParser::SpecialCommentLength(int pos) {
  // Absolute positions include text already discarded from the buffer, so stored marks stay
  // comparable after the buffer moves on.
  const int64_t absolute = FDiscardedLength + pos;
  // Marks at or after this position are being read again (Back).
  while (!FMarks.empty() && FMarks.back().Pos >= absolute) FMarks.pop_back();
  // An opening mark counts only outside an executable comment and a closing one only inside, so
  // marks alternate and the last one alone tells the state.
  const bool inExecutable = !FMarks.empty() && FMarks.back().Open;
  const char ch = GetChar(pos);

  if (!LineCommentsOff && IsInlineComment(ch, pos)) {
    // The server ends a line comment at LF only; a CR alone stays in it.
    int end = pos;
    while (end <= FTextEnd && GetChar(end) != 10) ++end;
    return end - pos;
  }
  if (ch == '*' && inExecutable && GetChar(pos + 1) == '/' && pos + 1 <= FTextEnd) {
    FMarks.push_back({absolute, false});
    return 2;
  }
  if (ch == '/' && !inExecutable && GetChar(pos + 1) == '*') {
    int len;
    if (GetChar(pos + 2) == '!')
      len = 3;
    else if (GetChar(pos + 2) == 'M' && GetChar(pos + 3) == '!')
      len = 4;
    else
      return 0;
    // An optional version number of five or six digits belongs to the mark.
    int digits = 0;
    while (digits < 6 && pos + len + digits <= FTextEnd && IsDigit(GetChar(pos + len + digits)))
      ++digits;
    if (digits >= 5) len += digits;
    if (pos + len - 1 > FTextEnd) return 0;
    FMarks.push_back({absolute, true});
    return len;
  }
  return 0;
}

// Stops with FPos on the closing quote, or past FTextEnd when there is none. With escapes on,
// 'a\'b' is one token; with them off, the token ends at the quote after the backslash.
void TMyParser::ToRightQuote(char quote) {
  const bool escapes = BackslashEscapes && IsStringQuote(quote);
  while (FPos <= FTextEnd) {
    const char ch = GetChar(FPos);
    if (ch == 10 || ch == 13) {
      SkipLineBreak();
      continue;
    }
    if (ch == '\\' && escapes) {
      ++FPos;
      if (FPos > FTextEnd) return;
      const char escaped = GetChar(FPos);
      if (escaped == 10 || escaped == 13)
        SkipLineBreak();
      else
        ++FPos;
      continue;
    }
    if (ch == quote) {
      // A doubled quote stands for one quote character inside the token.
      if (FPos < FTextEnd && GetChar(FPos + 1) == quote) {
        FPos += 2;
        continue;
      }
      return;
    }
    ++FPos;
  }
}

// ---------------------------------------------------------------- TMyUniParser

TMyUniParser::TMyUniParser(const AnsiString& text, bool backslashEscapes)
    : TMyParser(text, backslashEscapes) {}

// This also turns off backslash escapes in double quotes, since ToRightQuote asks this method:
// "a\" is then a complete name.
bool TMyUniParser::IsStringQuote(char ch) const { return ch == '\''; }

bool TMyUniParser::IsIdentQuote(char ch) const { return ch == '`' || ch == '"'; }

}  // namespace ombrix
