// Preparation of a statement's SQL text before it reaches the record set:
// escape clauses through the connection's translator, a {call} escape taken
// apart into procedure name and arguments (and rebuilt by the dialect),
// bracket-quoted names in the server's identifier quote, placeholder
// qualifiers and VARCHAR casts where the connection asks for it, and the
// parameter markers found. Also the WHERE conditions that catalog queries
// build from caller arguments. Everything here works on text only; the
// statement applies the results to its command and descriptors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "odbc/api/ODBC_Macros.h"
#include "odbc/api/ODBC_SQLTextLexer.h"
#include "runtime/NXSysUtils.h"

namespace ombrix {

// What a {call} escape was taken apart into.
struct TCallEscapeInfo {
  bool IsCallEscape = false;
  // The {? = call ...} form.
  bool CallReturnsValue = false;
  AnsiString CallProcName;
  // The argument texts in order (trimmed); a marker is the text "?".
  std::vector<AnsiString> CallArgs;

  void Clear() { *this = TCallEscapeInfo{}; }
};

// Writes a value as a string literal of the connection's dialect (quotes and
// enclosing quotes included), so that no value can end the literal.
using TLiteralQuoter = std::function<AnsiString(const AnsiString& value)>;

// What the preparation needs of the statement and its connection.
struct TSQLTextContext {
  // The connection's escape translator; required.
  TODBCMacros* Macros = nullptr;
  // Whether the statement class turns [name] into a quoted name, and the
  // connection's identifier quote (a blank quote switches that off).
  bool SupportsBracketIdentifiers = false;
  AnsiString IdentifierQuote;
  // Whether the session treats the backslash as an escape in literals.
  bool BackslashEscapes = true;
  // Whether the session reads double quotes as name quotes (ANSI_QUOTES).
  bool AnsiQuotes = false;
  // The lexer class of the connection's dialect, which every step reads the
  // text with (unset: the MySQL lexer in the BackslashEscapes and AnsiQuotes
  // modes).
  TSQLParserClass ParserClass = nullptr;
  // Rebuilds a {call} escape (its text from "{" to "}") with the parsed
  // call; may change the call (the return-value marker joins CallArgs).
  // Unset: the escape text stays as it is.
  std::function<AnsiString(const AnsiString& escapeText, TCallEscapeInfo& call)> GetCallText;
  // The statement a prepared {call} (the call as GetCallText left it, with
  // its count of markers) runs as, its markers kept, where the input
  // parameters stay input and a return value is the marker before "=":
  // what SQLNativeSql answers for it. Unset or empty: the prepared text.
  std::function<AnsiString(const TCallEscapeInfo& call, size_t markers)> GetSentCallText;
  // Placeholder catalog or schema names to remove where they qualify a name
  // (empty: the connection uses none).
  std::vector<AnsiString> PlaceholderNames;
  // The type text that replaces VARCHAR in "AS VARCHAR" casts (empty: none).
  AnsiString VarcharCastReplacement;
};

// The result of the preparation.
struct TPreparedSQLText {
  AnsiString Text;
  TCallEscapeInfo Call;
  // Offsets of the parameter markers in Text, in text order: one command
  // parameter each.
  std::vector<size_t> Markers;
  // Whether Text holds more than one statement (a batch "a; b").
  bool Batch = false;
};

// Whether a text holds more than one statement: something other than
// semicolons follows a semicolon outside literals and comments.
bool HoldsSeveralStatements(const AnsiString& text, TSQLParserClass parserClass);

// The whole preparation: trimming, escapes, placeholder qualifiers, VARCHAR
// casts, markers. Lexer and translator errors pass on as exceptions.
TPreparedSQLText PrepareSQLText(const AnsiString& text, const TSQLTextContext& context);

// The single steps.
AnsiString TranslateEscapes(const AnsiString& text, const TSQLTextContext& context,
                            TCallEscapeInfo& call);
// Called with the lexer on the first token after "{" (already read). Answers
// whether a procedure name was found (the call then is a {call} escape).
bool ParseCallEscape(TSQLTextLexer& lexer, TODBCMacros& macros, TCallEscapeInfo& call);
// The steps below read the text with a lexer of the given class (unset: the
// MySQL lexer with backslash escapes).
AnsiString RemovePlaceholderQualifiers(const AnsiString& text,
                                       const std::vector<AnsiString>& placeholderNames,
                                       TSQLParserClass parserClass = nullptr);
AnsiString ReplaceVarcharCasts(const AnsiString& text, const AnsiString& replacement,
                               TSQLParserClass parserClass = nullptr);
std::vector<size_t> FindParameterMarkers(const AnsiString& text, TSQLParserClass parserClass);
// With the MySQL lexer in the given backslash mode.
std::vector<size_t> FindParameterMarkers(const AnsiString& text, bool backslashEscapes = true);
// The lexer class a context asks for.
TSQLParserClass SQLTextParserClass(const TSQLTextContext& context);
// Whether the text is a native CALL statement (comments before it left out).
bool IsNativeCall(const AnsiString& sql, TSQLParserClass parserClass);

// The argument list of a parsed {call}: "(" + arguments joined by "," + ")".
// Without parameters a marker stays "?"; with them each marker becomes the
// placeholder of its parameter number (numbers count markers from 1) when
// ParamType answers SQL_PARAM_INPUT (1) or SQL_PARAM_INPUT_OUTPUT (2) for it;
// another type ends the list there, and a number without a parameter
// (ParamType answering 0) makes the whole answer empty.
AnsiString GetCallArgumentList(
    const TCallEscapeInfo& call, bool withParams,
    const std::function<int16_t(int paramNumber)>& paramType = {},
    const std::function<AnsiString(int paramNumber)>& placeholderName = {});

// Appends one condition of a catalog query to Where: Column = 'value', or
// Column LIKE 'pattern' for a pattern argument while MetadataId is off. The
// value loses its trailing blanks (a leading blank is part of a name) and its
// name parts are unquoted by NormalizeName when given;
// with MetadataId on both sides are compared in upper case. Quote writes
// the literal.
void AddCatalogFilter(AnsiString& where, const AnsiString& column, const AnsiString& value,
                      bool pattern, bool metadataId, const TLiteralQuoter& quote,
                      const std::function<AnsiString(const AnsiString&)>& normalizeName = {});

// A string literal in single quotes with single quotes doubled and, when
// the backslash is an escape character, backslashes doubled.
AnsiString QuoteSQLLiteral(const AnsiString& value, bool backslashEscapes);

// A replacement of the span [Start, End) of a text.
struct TTextReplacement {
  size_t Start;
  size_t End;
  AnsiString Text;
};
// Applies replacements given in text order, in one pass.
AnsiString ApplyReplacements(const AnsiString& text, const std::vector<TTextReplacement>& list);

}  // namespace ombrix
