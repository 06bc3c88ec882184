// The token reader that the ODBC layer runs over application SQL text to find
// escape clauses, bracket identifiers and parameter markers. It does not scan
// by rules of its own: every token comes from a lexer of the connection's
// dialect (the provider's table-driven lexer, by default the MySQL lexer in
// the session's backslash mode), so that strings, quoted names and comments
// are read exactly as the provider reads them:
//   'text' and "text"  string literals (quote doubled, or backslash-escaped
//                      while the session treats the backslash as an escape)
//   `name`             quoted identifier (backquote doubled)
//   /* ... */          block comment; the /*! ... */ and /*M! ... */ forms
//                      hold SQL that the server runs, and their contents
//                      are read as SQL here too
//   -- text, # text    line comments up to the line feed ("--" only when a
//                      blank or the end of the text follows)
// On top of the dialect's tokens this reader adds what the ODBC layer needs:
// positions in the text as written, a number with an exponent (1.5e+3) or
// running into letters (1st_col) as one token, control characters read as
// blanks, and its own classification of words (the reserved words after
// which a bracket opens a quoted name).
//
// Token codes are those of the provider's lexer: 0 end, -102 symbol, -103
// identifier, -105 number, -106 string, -107 blank, -108 comment, and the
// lexeme codes "(" 8, ")" 9, "," 12, "." 14, ";" 17, "=" 19, "?" 21; SQL
// keywords answer codes from 100 up (AS is 102).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "provider/NXParser.h"
#include "runtime/NXSysUtils.h"

namespace ombrix {

constexpr int sqlTokEnd = tokEnd;
constexpr int sqlTokSymbol = tokSymbol;
constexpr int sqlTokIdent = tokIdent;
constexpr int sqlTokNumber = tokNumber;
constexpr int sqlTokString = tokString;
constexpr int sqlTokBlank = tokBlank;
constexpr int sqlTokComment = tokComment;

constexpr int sqlLxLeftParen = lxLeftParen;
constexpr int sqlLxRightParen = lxRightParen;
constexpr int sqlLxComma = lxComma;
constexpr int sqlLxPoint = lxPoint;
constexpr int sqlLxSemicolon = lxSemicolon;
constexpr int sqlLxEqual = lxEqual;
constexpr int sqlLxQuestion = 21;
constexpr int sqlLxAS = lxAS;
// Codes of keywords start here.
constexpr int sqlFirstKeyword = 100;

// The lexer class of a MySQL session: backslash escapes in string literals
// on (the server's default) or off (sql_mode NO_BACKSLASH_ESCAPES); double
// quotes around strings (the default) or around names (sql_mode ANSI_QUOTES,
// where a backslash escapes nothing inside them, as inside backquotes).
TSQLParserClass MySQLTextParserClass(bool backslashEscapes, bool ansiQuotes = false);

// A lexer of the class over the text, as TSQLTextLexer reads with it:
// control characters read as blanks, string tokens with their quotes,
// keywords not looked up, blanks and comments returned. For scans that need
// nothing but the dialect's tokens and their positions.
std::unique_ptr<TSQLParser> CreateSQLTextParser(const AnsiString& text, TSQLParserClass parserClass);

class TSQLTextLexer {
public:
  // A reader over the text (kept by value) with a lexer of the given class.
  TSQLTextLexer(AnsiString text, TSQLParserClass parserClass);
  // A reader with the MySQL lexer in the given backslash mode.
  explicit TSQLTextLexer(AnsiString text, bool backslashEscapes = true);
  ~TSQLTextLexer();
  TSQLTextLexer(const TSQLTextLexer&) = delete;
  TSQLTextLexer& operator=(const TSQLTextLexer&) = delete;

  // Switches: skip blank tokens, skip comment tokens.
  bool OmitBlank = false;
  bool OmitComment = false;

  // Reads the next token and answers its code.
  int GetNextToken();
  // Steps back before the last token read (one step).
  void Back();

  int TokenCode() const { return FCode; }
  const AnsiString& TokenText() const { return FTokenText; }
  // 0-based offset of the first character of the last token, and of the
  // character after it.
  size_t TokenStart() const { return FTokenStart; }
  size_t CurrPos() const { return FPos; }
  // Moves the read position (0-based; clamped to the end of the text).
  void SetPos(size_t pos);

  const AnsiString& Text() const { return FText; }

  // Whether a token code stands for a word (identifier or keyword).
  static bool IsWord(int code) { return code == sqlTokIdent || code >= sqlFirstKeyword; }
  // The keyword code of a word, 0 when the word is not a keyword.
  static int KeywordCode(const char* text, size_t length);

private:
  int ScanOne();

  AnsiString FText;
  std::unique_ptr<TSQLParser> FParser;
  size_t FPos = 0;
  size_t FTokenStart = 0;
  size_t FPrevPos = 0;
  int FPrevCode = sqlTokBlank;
  AnsiString FPrevText;
  int FCode = sqlTokBlank;
  AnsiString FTokenText;
};

// The text without leading and trailing blanks and control characters.
AnsiString SQLTextTrim(const AnsiString& text);
// The text without trailing blanks and control characters: a name argument
// as the catalog compares it. No name on the server ends in a blank (a
// fixed-width buffer's padding goes), while a leading blank is part of the
// name (` t` is not `t`).
AnsiString SQLTextTrimRight(const AnsiString& text);
// The text with ASCII letters upper-cased (other bytes unchanged).
AnsiString SQLTextUpper(const AnsiString& text);

}  // namespace ombrix
