// The lexer that the ODBC layer runs over application SQL text to find escape
// clauses, bracket identifiers and parameter markers. It knows the MySQL
// quoting rules, so that nothing inside a string literal, a quoted identifier
// or a comment is ever taken for an escape or a marker:
//   'text' and "text"  string literals (quote doubled, or backslash-escaped
//                      while the session treats the backslash as an escape)
//   `name`             quoted identifier (backquote doubled)
//   /* ... */          block comment, also the /*! ... */ form
//   -- text, # text    line comments ("--" only when a blank or the end of
//                      the line follows, as the server reads it)
// Token codes are those of the provider's lexer: 0 end, -102 symbol, -103
// identifier, -105 number, -106 string, -107 blank, -108 comment, and the
// lexeme codes "(" 8, ")" 9, "," 12, "." 14, ";" 17, "=" 19, "?" 21; SQL
// keywords answer codes from 100 up (AS is 102).
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/NXSysUtils.h"

namespace ombrix {

constexpr int sqlTokEnd = 0;
constexpr int sqlTokSymbol = -102;
constexpr int sqlTokIdent = -103;
constexpr int sqlTokNumber = -105;
constexpr int sqlTokString = -106;
constexpr int sqlTokBlank = -107;
constexpr int sqlTokComment = -108;

constexpr int sqlLxLeftParen = 8;
constexpr int sqlLxRightParen = 9;
constexpr int sqlLxComma = 12;
constexpr int sqlLxPoint = 14;
constexpr int sqlLxSemicolon = 17;
constexpr int sqlLxEqual = 19;
constexpr int sqlLxQuestion = 21;
constexpr int sqlLxAS = 102;
// Codes of keywords start here.
constexpr int sqlFirstKeyword = 100;

class TSQLTextLexer {
public:
  // The text is kept by value. BackslashEscapes: whether a backslash escapes
  // the next character inside string literals (the MySQL default; off under
  // the sql_mode NO_BACKSLASH_ESCAPES).
  explicit TSQLTextLexer(AnsiString text, bool backslashEscapes = true);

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
  bool BackslashEscapes() const { return FBackslashEscapes; }

  // Whether a token code stands for a word (identifier or keyword).
  static bool IsWord(int code) { return code == sqlTokIdent || code >= sqlFirstKeyword; }
  // The keyword code of a word, 0 when the word is not a keyword.
  static int KeywordCode(const char* text, size_t length);

private:
  int ScanOne();
  void ScanQuoted(char quote, bool backslash);

  AnsiString FText;
  bool FBackslashEscapes;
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
// The text with ASCII letters upper-cased (other bytes unchanged).
AnsiString SQLTextUpper(const AnsiString& text);

}  // namespace ombrix
