#include "odbc/api/ODBC_SQLTextLexer.h"

#include "mysql/provider/MyParser.h"

#include <algorithm>
#include <iterator>
#include <cstring>
#include <string_view>
#include <utility>

namespace ombrix {

namespace {

// Reserved words after which a bracket starts a quoted name rather than an
// index, with the codes of the provider's SQL keyword table where it has one.
// Sorted by name for the binary search.
constexpr std::pair<std::string_view, int> kKeywords[] = {
    {"ADD", 200},         {"ALL", 100},          {"ALTER", 201},       {"AND", 101},
    {"AS", 102},          {"ASC", 202},          {"BEGIN", 103},       {"BETWEEN", 203},
    {"BY", 104},          {"CALL", 204},         {"CASE", 105},        {"CHANGE", 205},
    {"CHECK", 206},       {"COLUMN", 207},       {"COMMIT", 106},      {"CONFLICT", 161},
    {"CONSTRAINT", 208},  {"CREATE", 209},       {"CROSS", 210},       {"DATABASE", 211},
    {"DEFAULT", 212},     {"DELAYED", 213},      {"DELETE", 108},      {"DESC", 109},
    {"DESCRIBE", 214},    {"DISTINCT", 110},     {"DISTINCTROW", 215}, {"DIV", 216},
    {"DROP", 217},        {"ELSE", 111},         {"END", 112},         {"EXECUTE", 113},
    {"EXISTS", 218},      {"EXPLAIN", 219},      {"FETCH", 114},       {"FOR", 115},
    {"FOREIGN", 220},     {"FROM", 116},         {"FULL", 117},        {"FUNCTION", 221},
    {"GROUP", 118},       {"HAVING", 119},       {"HIGH_PRIORITY", 222}, {"IF", 223},
    {"IGNORE", 224},      {"IN", 225},           {"INDEX", 226},       {"INNER", 120},
    {"INSERT", 121},      {"INTERVAL", 227},     {"INTO", 123},        {"IS", 124},
    {"JOIN", 125},        {"KEY", 228},          {"LEFT", 126},        {"LIKE", 229},
    {"LIMIT", 127},       {"LOCK", 128},         {"LOW_PRIORITY", 230}, {"MINUS", 129},
    {"MOD", 231},         {"MODIFY", 232},       {"NATURAL", 233},     {"NOT", 130},
    {"NULL", 234},        {"OFFSET", 131},       {"ON", 132},          {"OR", 134},
    {"ORDER", 135},       {"OUTER", 137},        {"OVER", 235},        {"PARTITION", 236},
    {"PRIMARY", 237},     {"PROCEDURE", 238},    {"QUICK", 239},       {"REFERENCES", 240},
    {"REGEXP", 241},      {"RELEASE", 142},      {"RENAME", 242},      {"REPLACE", 243},
    {"RETURN", 244},      {"RETURNING", 143},    {"RIGHT", 144},       {"RLIKE", 245},
    {"ROLLBACK", 145},    {"SAVEPOINT", 146},    {"SCHEMA", 246},      {"SELECT", 147},
    {"SET", 148},         {"SHOW", 247},         {"STRAIGHT_JOIN", 248}, {"TABLE", 249},
    {"THEN", 149},        {"TO", 150},           {"TRANSACTION", 151}, {"TRIGGER", 250},
    {"TRUNCATE", 251},    {"UNION", 152},        {"UNIQUE", 252},      {"UPDATE", 153},
    {"USING", 253},       {"VALUES", 157},       {"VIEW", 254},        {"WHEN", 154},
    {"WHERE", 155},       {"WITH", 156},         {"XOR", 255},
};

constexpr bool KeywordsSorted() {
  for (size_t i = 1; i < std::size(kKeywords); ++i)
    if (!(kKeywords[i - 1].first < kKeywords[i].first)) return false;
  return true;
}
static_assert(KeywordsSorted(), "the keyword table must be sorted");

inline bool IsBlankChar(unsigned char c) { return c <= 32 || c == 127; }
inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// Characters of unquoted names: letters, digits, "_", "$" and every byte of a
// multi-byte UTF-8 character.
inline bool IsWordChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '_' || c == '$' ||
         c >= 0x80;
}

int SymbolCode(char c) {
  switch (c) {
    case '(': return sqlLxLeftParen;
    case ')': return sqlLxRightParen;
    case ',': return sqlLxComma;
    case '.': return sqlLxPoint;
    case ';': return sqlLxSemicolon;
    case '=': return sqlLxEqual;
    case '?': return sqlLxQuestion;
    default: return sqlTokSymbol;
  }
}

// The text the dialect's lexer scans: control characters other than tab,
// CR and LF become spaces (the lexer would refuse them as unknown symbols;
// between tokens they separate like blanks, inside literals and comments
// they change nothing). The length stays the same, so that every position
// is one of the text as written; token texts are always taken from that
// text.
AnsiString ScanText(const AnsiString& text) {
  AnsiString scan(text);
  for (char& c : scan) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 32 && u != 9 && u != 10 && u != 13) || u == 127) c = ' ';
  }
  return scan;
}

}  // namespace

TSQLParserClass MySQLTextParserClass(bool backslashEscapes, bool ansiQuotes) {
  return TMyParser::ClassInfo(backslashEscapes, ansiQuotes);
}

std::unique_ptr<TSQLParser> CreateSQLTextParser(const AnsiString& text, TSQLParserClass parserClass) {
  if (!parserClass) throw Exception("No lexer class for the SQL text");
  std::unique_ptr<TSQLParser> parser = parserClass->Create(ScanText(text));
  parser->SkipBlanks = false;
  parser->SkipComments = false;
  parser->KeepQuotes = true;
  parser->KeywordsOff = true;
  parser->UpperCaseKeywords = false;
  parser->DecimalSeparator = '.';
  return parser;
}

TSQLTextLexer::TSQLTextLexer(AnsiString text, TSQLParserClass parserClass)
    : FText(std::move(text)), FParser(CreateSQLTextParser(FText, parserClass)) {}

TSQLTextLexer::TSQLTextLexer(AnsiString text, bool backslashEscapes)
    : TSQLTextLexer(std::move(text), MySQLTextParserClass(backslashEscapes)) {}

TSQLTextLexer::~TSQLTextLexer() = default;

int TSQLTextLexer::KeywordCode(const char* text, size_t length) {
  if (length == 0 || length > 16) return 0;
  char up[16];
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    up[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  }
  std::string_view key(up, length);
  auto it = std::lower_bound(std::begin(kKeywords), std::end(kKeywords), key,
                             [](const auto& item, std::string_view k) { return item.first < k; });
  return (it != std::end(kKeywords) && it->first == key) ? it->second : 0;
}

AnsiString SQLTextTrim(const AnsiString& text) {
  size_t b = 0, e = text.size();
  while (b < e && IsBlankChar(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && IsBlankChar(static_cast<unsigned char>(text[e - 1]))) --e;
  return text.substr(b, e - b);
}

AnsiString SQLTextTrimRight(const AnsiString& text) {
  size_t e = text.size();
  while (e > 0 && IsBlankChar(static_cast<unsigned char>(text[e - 1]))) --e;
  return text.substr(0, e);
}

AnsiString SQLTextUpper(const AnsiString& text) {
  AnsiString r(text);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return r;
}

void TSQLTextLexer::SetPos(size_t pos) {
  FPos = std::min(pos, FText.size());
  FParser->SetPos(static_cast<int64_t>(FPos));
}

void TSQLTextLexer::Back() {
  SetPos(FTokenStart);
  FTokenStart = FPrevPos;
  FCode = FPrevCode;
  FTokenText = FPrevText;
}

int TSQLTextLexer::GetNextToken() {
  FPrevPos = FTokenStart;
  FPrevCode = FCode;
  FPrevText = FTokenText;
  for (;;) {
    const size_t start = FPos;
    const int code = ScanOne();
    if ((code == sqlTokBlank && OmitBlank) || (code == sqlTokComment && OmitComment)) continue;
    FTokenStart = start;
    FCode = code;
    FTokenText.assign(FText, start, FPos - start);
    return code;
  }
}

int TSQLTextLexer::ScanOne() {
  // Every token starts where the previous one ended: blanks and comments
  // come back as tokens of their own.
  const int code = FParser->GetNextToken();
  const size_t start = FPos;
  const size_t n = FText.size();
  FPos = std::min(static_cast<size_t>(std::max<int64_t>(FParser->CurrPos(), 0)), n);
  if (FPos < start) throw Exception("SQL text lexer out of step");
  switch (code) {
    case tokEnd:
      return sqlTokEnd;
    case tokBlank:
      return sqlTokBlank;
    case tokComment:
      return sqlTokComment;
    case tokString:
      return sqlTokString;
    case tokIdent: {
      if (FPos == start || !IsWordChar(static_cast<unsigned char>(FText[start])))
        return sqlTokIdent;  // a quoted name
      const int kw = KeywordCode(FText.data() + start, FPos - start);
      return kw ? kw : sqlTokIdent;
    }
    case tokNumber: {
      // The server reads an exponent as part of the number, and digits
      // running into letters as one word (a name such as 1st_col or a
      // literal such as 0x1F).
      size_t p = FPos;
      int result = sqlTokNumber;
      if (p < n && (FText[p] == 'e' || FText[p] == 'E')) {
        size_t q = p + 1;
        if (q < n && (FText[q] == '+' || FText[q] == '-')) ++q;
        if (q < n && IsDigit(static_cast<unsigned char>(FText[q]))) {
          p = q;
          while (p < n && IsDigit(static_cast<unsigned char>(FText[p]))) ++p;
        }
      }
      if (p < n && IsWordChar(static_cast<unsigned char>(FText[p])) && FText[p - 1] != '.') {
        while (p < n && IsWordChar(static_cast<unsigned char>(FText[p]))) ++p;
        result = sqlTokIdent;
      }
      if (p != FPos) SetPos(p);
      return result;
    }
    default:
      // Symbols: one character each.
      return FPos > start ? SymbolCode(FText[start]) : sqlTokSymbol;
  }
}

}  // namespace ombrix
