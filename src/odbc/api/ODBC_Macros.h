// The translator of ODBC escape clauses ({fn ...}, {oj ...}, {escape ...},
// {d ...}, {t ...}, {ts ...}, {guid ...}). The statement's SQL preparation
// scans the text with a TSQLTextLexer (tokens of the dialect's lexer) and
// hands the lexer over at every "{";
// TranslateEscape reads the escape up to its closing "}" and answers the
// replacement text. This class turns each escape into plain SQL (or keeps it
// when KeepEscapes answers true); a dialect overrides single translations.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "odbc/api/ODBC_SQLTextLexer.h"
#include "runtime/NXSysUtils.h"

namespace ombrix {

class TODBCConnection;

class TODBCMacros {
public:
  explicit TODBCMacros(TODBCConnection* connection = nullptr) : FConnection(connection) {}
  virtual ~TODBCMacros() = default;
  TODBCMacros(const TODBCMacros&) = delete;
  TODBCMacros& operator=(const TODBCMacros&) = delete;

  TODBCConnection* Connection() const { return FConnection; }

  // Whether a string literal of the connection's session treats the
  // backslash as an escape character; lexers created here follow it.
  bool BackslashEscapes = true;
  // The lexer class of the connection's dialect; unset: the MySQL lexer in
  // the BackslashEscapes mode.
  TSQLParserClass ParserClass = nullptr;

  virtual bool KeepEscapes() const { return false; }
  // Name and Args as written (Args with its parentheses, possibly empty).
  virtual AnsiString TranslateFunction(const AnsiString& name, const AnsiString& args);
  virtual AnsiString TranslateConvert(const AnsiString& value, const AnsiString& typeName);
  // Each reads the escape's body from the lexer, up to the closing "}".
  virtual AnsiString TranslateOuterJoin(TSQLTextLexer& lexer);
  virtual AnsiString TranslateLikeEscape(TSQLTextLexer& lexer);
  virtual AnsiString TranslateDate(TSQLTextLexer& lexer);
  virtual AnsiString TranslateTime(TSQLTextLexer& lexer);
  virtual AnsiString TranslateTimestamp(TSQLTextLexer& lexer);
  virtual AnsiString TranslateGuid(TSQLTextLexer& lexer);
  virtual AnsiString TranslateScalarFunction(TSQLTextLexer& lexer);

  // Called with the lexer just after a "{". Answers the replacement of the
  // whole escape, or empty when the keyword is none of the seven kinds above
  // (then only the keyword has been read, and the caller handles the escape
  // itself, as for {call ...}).
  AnsiString TranslateEscape(TSQLTextLexer& lexer);
  // The text up to the closing "}" (not included), blanks as written, nested
  // escapes translated in place. With balance, a "(" takes in everything up
  // to its matching ")" and a ")" ends the level.
  AnsiString ReadEscapeBody(TSQLTextLexer& lexer, bool balance);
  // Splits one parenthesised argument list read from the lexer: arguments
  // at top-level commas, nested parentheses and escapes kept in their
  // argument (escapes translated), an omitted argument between commas given
  // as NULL, blanks kept. False when the list does not end with ")".
  bool ParseFunctionArgs(TSQLTextLexer& lexer, std::vector<AnsiString>& args);
  // The arguments of a text such as "(a, b)"; empty when it is not a
  // complete list.
  std::vector<AnsiString> GetFunctionArgs(const AnsiString& argsText);

  // A lexer of the connection's dialect over a text.
  virtual std::unique_ptr<TSQLTextLexer> CreateLexer(const AnsiString& text);

private:
  // A nested escape (the lexer on its "{"), translated or as written.
  AnsiString TranslateNestedEscape(TSQLTextLexer& lexer);
  // The raw text of an escape that no translation took, from its "{" to the
  // lexer's position.
  AnsiString RawEscapeText(const TSQLTextLexer& lexer, size_t braceStart) const;

  TODBCConnection* FConnection;
};

// The SQL type code of a type name such as "SQL_VARCHAR" or
// "SQL_DECIMAL(10,2)"; Suffix receives the part from the first "(" on
// (trimmed). 0 for a name that is not known.
int16_t GetSQLTypeByName(const AnsiString& typeText, AnsiString& suffix);

// Whether a token is the symbol c (one of the braces and brackets).
inline bool IsSymbolToken(const TSQLTextLexer& lexer, char c) {
  return lexer.TokenCode() == sqlTokSymbol && lexer.TokenText().size() == 1 &&
         lexer.TokenText()[0] == c;
}

}  // namespace ombrix
