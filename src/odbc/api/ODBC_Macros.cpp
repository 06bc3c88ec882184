/*
 * Rewrites ODBC escapes such as {fn ...}, {oj ...} and {ts ...} into SQL text. TranslateEscape
 * reads the keyword behind an opening brace and passes control to the matching Translate method,
 * which collects the contents with ReadEscapeBody; nested braces lead back to TranslateEscape
 * through TranslateNestedEscape. They share one lexer and leave the token they stopped at current,
 * so a caller can tell a closing brace from the end of the text. With KeepEscapes the braces and
 * keyword are put back around the translated contents.
 */
#include "odbc/api/ODBC_Macros.h"

#include <string_view>
#include <utility>

namespace ombrix {

namespace {

bool IsEnd(const TSQLTextLexer& lexer) { return lexer.TokenCode() == sqlTokEnd; }
bool AtCloseBrace(const TSQLTextLexer& lexer) { return IsSymbolToken(lexer, '}'); }

struct TSQLTypeName {
  std::string_view Name;
  int16_t Code;
};

constexpr TSQLTypeName kSQLTypeNames[] = {
    {"SQL_BIT", -7},
    {"SQL_TINYINT", -6},
    {"SQL_SMALLINT", 5},
    {"SQL_INTEGER", 4},
    {"SQL_BIGINT", -5},
    {"SQL_REAL", 7},
    {"SQL_FLOAT", 6},
    {"SQL_DOUBLE", 8},
    {"SQL_DECIMAL", 3},
    {"SQL_NUMERIC", 2},
    {"SQL_CHAR", 1},
    {"SQL_VARCHAR", 12},
    {"SQL_LONGVARCHAR", -1},
    {"SQL_WCHAR", -8},
    {"SQL_WVARCHAR", -9},
    {"SQL_WLONGVARCHAR", -10},
    {"SQL_BINARY", -2},
    {"SQL_VARBINARY", -3},
    {"SQL_LONGVARBINARY", -4},
    {"SQL_DATE", 9},
    {"SQL_TYPE_DATE", 91},
    {"SQL_TIME", 10},
    {"SQL_TYPE_TIME", 92},
    {"SQL_TIMESTAMP", 11},
    {"SQL_TYPE_TIMESTAMP", 93},
    {"SQL_INTERVAL_YEAR", 101},
    {"SQL_INTERVAL_MONTH", 102},
    {"SQL_INTERVAL_DAY", 103},
    {"SQL_INTERVAL_HOUR", 104},
    {"SQL_INTERVAL_MINUTE", 105},
    {"SQL_INTERVAL_SECOND", 106},
    {"SQL_INTERVAL_YEAR_TO_MONTH", 107},
    {"SQL_INTERVAL_DAY_TO_HOUR", 108},
    {"SQL_INTERVAL_DAY_TO_MINUTE", 109},
    {"SQL_INTERVAL_DAY_TO_SECOND", 110},
    {"SQL_INTERVAL_HOUR_TO_MINUTE", 111},
    {"SQL_INTERVAL_HOUR_TO_SECOND", 112},
    {"SQL_INTERVAL_MINUTE_TO_SECOND", 113},
    {"SQL_GUID", -11},
};

}  // namespace

// Splits the text at the first parenthesis and looks the name up regardless of case: "sql_decimal
// (10,2)" gives 3 and the suffix "(10,2)". An unknown name gives 0, with the suffix still set.
// Names in the table must be upper case to be found.
int16_t GetSQLTypeByName(const AnsiString& typeText, AnsiString& suffix) {
  AnsiString name;
  size_t paren = typeText.find('(');
  if (paren != AnsiString::npos) {
    name = SQLTextTrim(typeText.substr(0, paren));
    suffix = SQLTextTrim(typeText.substr(paren));
  } else {
    name = SQLTextTrim(typeText);
    suffix.clear();
  }
  name = SQLTextUpper(name);
  for (const TSQLTypeName& t : kSQLTypeNames)
    if (t.Name == name) return t.Code;
  return 0;
}

std::unique_ptr<TSQLTextLexer> TODBCMacros::CreateLexer(const AnsiString& text) {
  return std::make_unique<TSQLTextLexer>(
      text, ParserClass ? ParserClass : MySQLTextParserClass(BackslashEscapes));
}

// args carries its own parentheses, so UCASE and "(x)" simply join to "UCASE(x)".
AnsiString TODBCMacros::TranslateFunction(const AnsiString& name, const AnsiString& args) {
  if (KeepEscapes()) return "{fn " + name + args + "}";
  return name + args;
}

AnsiString TODBCMacros::TranslateConvert(const AnsiString& value, const AnsiString& typeName) {
  if (KeepEscapes()) return "{fn CONVERT(" + value + "," + typeName + ")}";
  return "CONVERT(" + value + "," + typeName + ")";
}

AnsiString TODBCMacros::TranslateOuterJoin(TSQLTextLexer& lexer) {
  AnsiString body = ReadEscapeBody(lexer, false);
  return KeepEscapes() ? "{oj " + body + "}" : body;
}

AnsiString TODBCMacros::TranslateLikeEscape(TSQLTextLexer& lexer) {
  AnsiString body = ReadEscapeBody(lexer, false);
  // TranslateEscape has already consumed the keyword, so it is written again here. The date, time
  // and GUID escapes need no keyword and leave their bare body.
  return KeepEscapes() ? "{escape " + body + "}" : "ESCAPE " + body;
}

AnsiString TODBCMacros::TranslateDate(TSQLTextLexer& lexer) {
  AnsiString body = ReadEscapeBody(lexer, false);
  return KeepEscapes() ? "{d " + body + "}" : body;
}

AnsiString TODBCMacros::TranslateTime(TSQLTextLexer& lexer) {
  AnsiString body = ReadEscapeBody(lexer, false);
  return KeepEscapes() ? "{t " + body + "}" : body;
}

AnsiString TODBCMacros::TranslateTimestamp(TSQLTextLexer& lexer) {
  AnsiString body = ReadEscapeBody(lexer, false);
  return KeepEscapes() ? "{ts " + body + "}" : body;
}

AnsiString TODBCMacros::TranslateGuid(TSQLTextLexer& lexer) {
  AnsiString body = ReadEscapeBody(lexer, false);
  return KeepEscapes() ? "{guid " + body + "}" : body;
}

AnsiString TODBCMacros::TranslateScalarFunction(TSQLTextLexer& lexer) {
  lexer.OmitBlank = true;
  lexer.GetNextToken();
  if (TSQLTextLexer::IsWord(lexer.TokenCode())) {
    AnsiString name = lexer.TokenText();
    AnsiString args = ReadEscapeBody(lexer, false);
    return TranslateFunction(name, args);
  }
  // An empty escape must be caught before ReadEscapeBody, which would read on past the closing
  // brace into the text behind it.
  if (IsEnd(lexer) || AtCloseBrace(lexer)) return KeepEscapes() ? "{fn }" : AnsiString();
  AnsiString text = lexer.TokenText() + ReadEscapeBody(lexer, false);
  return KeepEscapes() ? "{fn " + text + "}" : text;
}

AnsiString TODBCMacros::RawEscapeText(const TSQLTextLexer& lexer, size_t braceStart) const {
  return lexer.Text().substr(braceStart, lexer.CurrPos() - braceStart);
}

AnsiString TODBCMacros::TranslateNestedEscape(TSQLTextLexer& lexer) {
  // Taken before TranslateEscape moves the lexer on, since the raw text has to start at this
  // brace.
  const size_t brace = lexer.TokenStart();
  AnsiString nested = TranslateEscape(lexer);
  if (nested.empty()) {
    // An escape that nothing translates stays as it was written, up to and
    // with its own closing brace, so that this brace does not end the outer
    // escape.
    if (!IsEnd(lexer) && !AtCloseBrace(lexer)) ReadEscapeBody(lexer, false);
    nested = RawEscapeText(lexer, brace);
  }
  // TranslateEscape switched blanks off; left so, the rest of the outer escape would lose its
  // spaces.
  lexer.OmitBlank = false;
  return nested;
}

// An empty result means that nothing was translated: no word followed the brace, or the keyword is
// unknown. The lexer then still stands on that token.
AnsiString TODBCMacros::TranslateEscape(TSQLTextLexer& lexer) {
  AnsiString result;
  lexer.OmitBlank = true;
  lexer.GetNextToken();
  // Any word is taken as the keyword, also one that the dialect reserves
  // (ESCAPE is a reserved word of some dialects).
  if (!TSQLTextLexer::IsWord(lexer.TokenCode())) return result;
  AnsiString keyword = SQLTextUpper(lexer.TokenText());
  if (keyword == "OJ")
    result = TranslateOuterJoin(lexer);
  else if (keyword == "ESCAPE")
    result = TranslateLikeEscape(lexer);
  else if (keyword == "D")
    result = TranslateDate(lexer);
  else if (keyword == "T")
    result = TranslateTime(lexer);
  else if (keyword == "TS")
    result = TranslateTimestamp(lexer);
  else if (keyword == "GUID")
    result = TranslateGuid(lexer);
  else if (keyword == "FN")
    result = TranslateScalarFunction(lexer);
  // A translator may stop before the closing brace; the rest is added so that the lexer ends on
  // the brace of this escape.
  if (!result.empty() && !IsEnd(lexer) && !AtCloseBrace(lexer))
    result += ReadEscapeBody(lexer, false);
  return result;
}

// Collects text up to the closing brace, which is not included. With balance it also stops after
// the right parenthesis that closes the current group, and that parenthesis is included.
AnsiString TODBCMacros::ReadEscapeBody(TSQLTextLexer& lexer, bool balance) {
  lexer.OmitBlank = false;
  AnsiString text;
  text.reserve(256);
  while (lexer.GetNextToken() != sqlTokEnd) {
    if (IsSymbolToken(lexer, '{')) {
      text += TranslateNestedEscape(lexer);
      // The current token is now the nested escape's closing brace. Going on to the test below
      // would take it for the end of this body.
      continue;
    }
    if (AtCloseBrace(lexer)) break;
    text += lexer.TokenText();
    if (balance && lexer.TokenCode() == sqlLxLeftParen) {
      // The inner call has already added its right parenthesis, so this level goes on with the
      // token after it.
      text += ReadEscapeBody(lexer, balance);
      lexer.OmitBlank = false;
      // A group cut short by the end of the escape ends every level.
      if (IsEnd(lexer) || AtCloseBrace(lexer)) break;
    } else if (balance && lexer.TokenCode() == sqlLxRightParen) {
      break;
    }
  }
  return text;
}

// Splits "(a,b)" into its arguments. Answers false when the text or the escape ends before the
// closing parenthesis; args may then hold some arguments already.
bool TODBCMacros::ParseFunctionArgs(TSQLTextLexer& lexer, std::vector<AnsiString>& args) {
  lexer.OmitBlank = false;
  // Up to the opening parenthesis.
  for (;;) {
    int code = lexer.GetNextToken();
    if (code == sqlTokEnd || AtCloseBrace(lexer)) return false;
    if (code == sqlLxLeftParen) break;
  }
  AnsiString current;
  // Tells "()", which has no arguments, from a list with a gap: "(a,,b)" gives a, NULL, b, and
  // "(,)" gives NULL twice.
  bool commaSeen = false;
  int lastCode = sqlLxLeftParen;  // the last token that was not a blank
  for (;;) {
    int code = lexer.GetNextToken();
    if (code == sqlTokEnd || AtCloseBrace(lexer)) return false;
    if (code == sqlLxComma || code == sqlLxRightParen) {
      if (code == sqlLxComma) commaSeen = true;
      if (commaSeen && (lastCode == sqlLxLeftParen || lastCode == sqlLxComma))
        args.emplace_back("NULL");
      else if (!current.empty())
        args.push_back(current);
      current.clear();
      if (code == sqlLxRightParen) return true;
      lastCode = code;
      continue;
    }
    if (code == sqlLxLeftParen) {
      current += lexer.TokenText();
      // Reads the inner group as a whole, so that its commas do not split the argument:
      // "(f(a,b),c)" gives f(a,b) and c.
      current += ReadEscapeBody(lexer, true);
      lexer.OmitBlank = false;
      if (IsEnd(lexer) || AtCloseBrace(lexer)) return false;
      lastCode = sqlLxRightParen;
      continue;
    }
    if (IsSymbolToken(lexer, '{')) {
      current += TranslateNestedEscape(lexer);
      lastCode = sqlTokSymbol;
      continue;
    }
    current += lexer.TokenText();
    // Blanks and comments do not count as an argument, so "(a, )" gives a and NULL.
    if (code != sqlTokBlank && code != sqlTokComment) lastCode = code;
  }
}

std::vector<AnsiString> TODBCMacros::GetFunctionArgs(const AnsiString& argsText) {
  std::unique_ptr<TSQLTextLexer> lexer = CreateLexer(argsText);
  lexer->OmitComment = true;
  std::vector<AnsiString> args;
  // Drops a partial list, so an empty result stands for no arguments as well as for malformed
  // text.
  if (!ParseFunctionArgs(*lexer, args)) args.clear();
  return args;
}

}  // namespace ombrix
