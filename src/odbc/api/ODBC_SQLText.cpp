/*
 * Rewrites the SQL text of an ODBC statement into the form the driver works with and builds small
 * pieces of SQL for calls and catalog queries. PrepareSQLText runs the passes in order: call
 * wrapping, escape translation, qualifier removal, cast replacement, then the search for markers
 * and for several statements. The three rewriting passes lex their input afresh, collect
 * replacements by offset and let ApplyReplacements build the result, so offsets hold for one
 * pass's input alone. A call escape also fills a TCallEscapeInfo, whose arguments
 * GetCallArgumentList can later turn into a list.
 */
#include "odbc/api/ODBC_SQLText.h"

#include <utility>

namespace ombrix {

namespace {

bool IsEnd(const TSQLTextLexer& lexer) { return lexer.TokenCode() == sqlTokEnd; }

// The end (exclusive) of the bracketed name whose "[" stands at Start, with
// nested brackets counted; npos when it is not closed. A string quote before
// the closing bracket means the bracket opens no name: the text is left as
// it is, so that no literal loses its quote.
size_t FindBracketEnd(const AnsiString& text, size_t start) {
  // The depth returns to 0 at the bracket that closes the first one: for "[a[b]c]" it runs 1, 2,
  // 1, 0 and the answer is 7, one past the last bracket.
  int depth = 0;
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] == '\'' || text[i] == '"') return AnsiString::npos;
    if (text[i] == '[') {
      ++depth;
    } else if (text[i] == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return AnsiString::npos;
}

// A name in the given quote, the quote doubled inside it.
AnsiString QuoteName(const AnsiString& name, const AnsiString& quote) {
  // The quote must not be empty: find would then hit at pos itself and the loop would not advance.
  // TranslateEscapes ensures this through its brackets flag.
  AnsiString out = quote;
  size_t pos = 0;
  while (pos < name.size()) {
    size_t hit = name.find(quote, pos);
    if (hit == AnsiString::npos) {
      out.append(name, pos, AnsiString::npos);
      break;
    }
    // Copies up to and including the quote found, then adds it once more, so a"b in double quotes
    // becomes "a""b".
    out.append(name, pos, hit + quote.size() - pos);
    out += quote;
    pos = hit + quote.size();
  }
  out += quote;
  return out;
}

}  // namespace

// The replacements must be in ascending order and must not overlap, with End exclusive. Text
// between them is copied as it is: "a {x} b" with {2, 5, "1"} gives "a 1 b".
AnsiString ApplyReplacements(const AnsiString& text, const std::vector<TTextReplacement>& list) {
  if (list.empty()) return text;
  AnsiString out;
  out.reserve(text.size() + 64);
  size_t pos = 0;
  for (const TTextReplacement& r : list) {
    // A start equal to pos is allowed, so two replacements may touch. An overlap, a reversed range
    // or an end past the text throws before that replacement is applied.
    if (r.Start < pos || r.End < r.Start || r.End > text.size())
      throw Exception("Invalid text replacement");
    out.append(text, pos, r.Start - pos);
    out += r.Text;
    pos = r.End;
  }
  out.append(text, pos, AnsiString::npos);
  return out;
}

// Expects the lexer to stand on the first token of the escape's body already, not before it. On
// false the lexer may have moved on, but the caller's call is unchanged.
bool ParseCallEscape(TSQLTextLexer& lexer, TODBCMacros& macros, TCallEscapeInfo& call) {
  if (IsEnd(lexer)) return false;
  lexer.OmitBlank = true;
  lexer.OmitComment = true;
  bool returnsValue = false;
  // The form "? = call p(...)": a leading marker must be followed by "=", and is recorded as the
  // return value rather than as an argument.
  if (lexer.TokenCode() == sqlLxQuestion) {
    if (lexer.GetNextToken() != sqlLxEqual) return false;
    returnsValue = true;
    lexer.GetNextToken();
  }
  if (!TSQLTextLexer::IsWord(lexer.TokenCode()) || SQLTextUpper(lexer.TokenText()) != "CALL")
    return false;
  AnsiString name;
  std::vector<AnsiString> args;
  // The name is joined from its tokens with blanks omitted, so "db . p" becomes "db.p". It ends at
  // the argument list, the closing brace or the end of the text; a call without parentheses has no
  // arguments.
  for (;;) {
    int code = lexer.GetNextToken();
    if (code == sqlTokEnd || IsSymbolToken(lexer, '}')) break;
    if (code == sqlLxLeftParen) {
      // Steps back so that the argument parser meets the opening parenthesis itself.
      lexer.Back();
      args.clear();
      macros.ParseFunctionArgs(lexer, args);
      if (!IsEnd(lexer) && !IsSymbolToken(lexer, '}')) macros.ReadEscapeBody(lexer, false);
      break;
    }
    if (IsSymbolToken(lexer, '[')) {
      // A bracketed name part as written, its blanks included.
      const AnsiString& text = lexer.Text();
      // A doubled closing bracket belongs to the name: in "[a]]b]" the search passes the pair at 2
      // and 3 and stops at 5, so all six characters are taken. Without a closing bracket the "["
      // is added as an ordinary token.
      size_t close = text.find(']', lexer.TokenStart());
      while (close != AnsiString::npos && close + 1 < text.size() && text[close + 1] == ']')
        close = text.find(']', close + 2);
      if (close != AnsiString::npos) {
        name += text.substr(lexer.TokenStart(), close + 1 - lexer.TokenStart());
        lexer.SetPos(close + 1);
        continue;
      }
    }
    name += lexer.TokenText();
  }
  if (name.empty()) return false;
  // The output is written once nothing can fail any more. Arguments are trimmed because
  // GetCallArgumentList recognises a marker by comparing the whole argument with "?".
  call.IsCallEscape = true;
  call.CallReturnsValue = returnsValue;
  call.CallProcName = name;
  call.CallArgs.clear();
  for (const AnsiString& a : args) call.CallArgs.push_back(SQLTextTrim(a));
  return true;
}

AnsiString TranslateEscapes(const AnsiString& text, const TSQLTextContext& context,
                            TCallEscapeInfo& call) {
  // Text with neither character needs no lexing, and passes even when the context has no Macros;
  // with one of them, missing Macros throw.
  if (text.find('{') == AnsiString::npos && text.find('[') == AnsiString::npos) return text;
  if (!context.Macros) throw Exception("No escape translator for the connection");
  TODBCMacros& macros = *context.Macros;
  const AnsiString quote = SQLTextTrim(context.IdentifierQuote);
  const bool brackets = context.SupportsBracketIdentifiers && !quote.empty();
  // Tells a bracketed name from a subscript: a "[" directly after an identifier, number or string,
  // as in x[1], is left alone, while one after another token, such as a blank or a point, may open
  // a name. It starts false, so a "[" that begins the text is left alone too.
  bool afterOther = false;
  std::vector<TTextReplacement> replacements;
  replacements.reserve(8);

  TSQLTextLexer lexer(text, SQLTextParserClass(context));
  lexer.OmitBlank = false;
  lexer.OmitComment = true;
  for (;;) {
    int code = lexer.GetNextToken();
    if (code == sqlTokEnd) break;
    if (code == sqlTokIdent || code == sqlTokNumber || code == sqlTokString) {
      afterOther = false;
      continue;
    }
    if (IsSymbolToken(lexer, '{')) {
      size_t start = lexer.TokenStart();
      AnsiString translation = macros.TranslateEscape(lexer);
      // A lexer that stopped before the closing brace has met a body the macros did not finish,
      // which is then tried as a procedure call. With several call escapes in one text, the last
      // one parsed remains in call.
      if (!IsEnd(lexer) && !IsSymbolToken(lexer, '}')) {
        TCallEscapeInfo parsed;
        if (ParseCallEscape(lexer, macros, parsed)) {
          call = std::move(parsed);
          // The escape runs from its opening brace to the end of the current token. Without a
          // GetCallText callback it is put back unchanged, braces included, while call still
          // describes it.
          AnsiString escape = text.substr(start, lexer.CurrPos() - start);
          translation = context.GetCallText ? context.GetCallText(escape, call) : escape;
        }
      }
      // An empty translation means no replacement, so the source text of the escape stays.
      if (!translation.empty())
        replacements.push_back({start, lexer.CurrPos(), std::move(translation)});
      lexer.OmitBlank = true;
      lexer.OmitComment = true;
      continue;
    }
    if (brackets && afterOther && IsSymbolToken(lexer, '[')) {
      size_t start = lexer.TokenStart();
      size_t end = FindBracketEnd(text, start);
      if (end != AnsiString::npos) {
        // The whole name is rewritten, so that a quote character inside it
        // stays part of the name.
        replacements.push_back(
            {start, end, QuoteName(text.substr(start + 1, end - start - 2), quote)});
        // Continues behind the name, so that its content is not lexed. For "[a b]" at 0 the end is
        // 5 and the name is the 3 characters from 1.
        lexer.SetPos(end);
        afterOther = false;
        continue;
      }
    }
    afterOther = true;
  }
  return ApplyReplacements(text, replacements);
}

// The connection's own parser class takes precedence over the MySQL one. PrepareSQLText hands the
// same class to its later passes, so that they agree on where strings and comments end.
TSQLParserClass SQLTextParserClass(const TSQLTextContext& context) {
  return context.ParserClass ? context.ParserClass
                             : MySQLTextParserClass(context.BackslashEscapes, context.AnsiQuotes);
}

// Removes a qualifier together with its point: with the placeholder name "new", "new.id" becomes
// "id". Names are compared in upper case, bare or in double quotes.
AnsiString RemovePlaceholderQualifiers(const AnsiString& text,
                                       const std::vector<AnsiString>& placeholderNames,
                                       TSQLParserClass parserClass) {
  if (placeholderNames.empty()) return text;
  std::vector<AnsiString> names;
  for (const AnsiString& n : placeholderNames) {
    AnsiString up = SQLTextUpper(n);
    names.push_back(up);
    names.push_back("\"" + up + "\"");
  }
  std::vector<TTextReplacement> replacements;
  TSQLTextLexer lexer(text, parserClass ? parserClass : MySQLTextParserClass(true));
  // Blanks and comments stay tokens, so a name is dropped only when the point follows it directly;
  // "new .id" is left as it is.
  lexer.OmitBlank = false;
  lexer.OmitComment = false;
  while (lexer.GetNextToken() != sqlTokEnd) {
    int code = lexer.TokenCode();
    // String tokens are compared as well, since a name in double quotes can be read as a string,
    // depending on the dialect.
    if (!TSQLTextLexer::IsWord(code) && code != sqlTokString) continue;
    AnsiString up = SQLTextUpper(lexer.TokenText());
    bool match = false;
    for (const AnsiString& n : names) match = match || n == up;
    if (!match) continue;
    size_t start = lexer.TokenStart();
    if (lexer.GetNextToken() == sqlLxPoint) {
      replacements.push_back({start, lexer.CurrPos(), AnsiString()});
    } else {
      lexer.Back();
    }
  }
  return ApplyReplacements(text, replacements);
}

// Replaces the type in "AS VARCHAR)" and "AS VARCHAR(n)", the length included: with the
// replacement CHAR, "CAST(a AS VARCHAR(20))" becomes "CAST(a AS CHAR)". An empty replacement turns
// the pass off.
AnsiString ReplaceVarcharCasts(const AnsiString& text, const AnsiString& replacement,
                               TSQLParserClass parserClass) {
  if (replacement.empty()) return text;
  std::vector<TTextReplacement> replacements;
  TSQLTextLexer lexer(text, parserClass ? parserClass : MySQLTextParserClass(true));
  lexer.OmitBlank = false;
  lexer.OmitComment = false;
  while (lexer.GetNextToken() != sqlTokEnd) {
    if (lexer.TokenCode() != sqlLxAS) continue;
    if (lexer.GetNextToken() != sqlTokBlank) {
      lexer.Back();
      continue;
    }
    if (!TSQLTextLexer::IsWord(lexer.GetNextToken()) ||
        SQLTextUpper(lexer.TokenText()) != "VARCHAR") {
      lexer.Back();
      continue;
    }
    size_t start = lexer.TokenStart(), wordEnd = lexer.CurrPos();
    // What follows the word decides. A comma, as after a column alias named varchar, leaves the
    // text alone, and so does a blank before the length.
    int code = lexer.GetNextToken();
    if (code == sqlLxRightParen) {
      replacements.push_back({start, wordEnd, replacement});
      lexer.Back();
    } else if (code == sqlLxLeftParen && lexer.GetNextToken() == sqlTokNumber &&
               lexer.GetNextToken() == sqlLxRightParen) {
      replacements.push_back({start, lexer.CurrPos(), replacement});
    } else {
      lexer.Back();
    }
  }
  return ApplyReplacements(text, replacements);
}

std::vector<size_t> FindParameterMarkers(const AnsiString& text, bool backslashEscapes) {
  return FindParameterMarkers(text, MySQLTextParserClass(backslashEscapes));
}

// Answers 0-based offsets in ascending order. A "?" inside a string or comment is no marker:
// "SELECT '?', ?" gives 12 alone.
std::vector<size_t> FindParameterMarkers(const AnsiString& text, TSQLParserClass parserClass) {
  std::vector<size_t> markers;
  if (text.find('?') == AnsiString::npos) return markers;
  // Only the "?" tokens matter: the dialect's lexer runs without building
  // token texts, and a marker is the one character before the position.
  std::unique_ptr<TSQLParser> parser = CreateSQLTextParser(text, parserClass);
  parser->SkipBlanks = true;
  parser->SkipComments = true;
  for (int code = parser->InternalGetNext(); code != tokEnd; code = parser->InternalGetNext())
    if (code == sqlLxQuestion) markers.push_back(static_cast<size_t>(parser->CurrPos()) - 1);
  return markers;
}

namespace {

// A CALL statement on its own ("CALL p(?, ?)", a closing ";" allowed) with
// parameter markers among its arguments: its text without the ";", which
// runs as the call escape does, so that output parameters come back. Empty
// for any other text, also for one without a procedure name before the
// argument list or with a marker outside it ("call?()"): the server is to
// see such a text as it was written. Comments before the CALL ("/* x */",
// "-- x", "# x") are left out of the answer.
AnsiString NativeCallWithMarkers(const AnsiString& sql, TSQLParserClass parserClass) {
  if (sql.size() < 5) return AnsiString();
  // Only a text that starts with CALL or with a comment can be one.
  const char first = sql[0];
  // A cheap test that spares most statements the lexer. It looks at the very first character, so
  // the text must already be trimmed, as PrepareSQLText does.
  if (first != '/' && first != '-' && first != '#' && SQLTextUpper(sql.substr(0, 4)) != "CALL")
    return AnsiString();
  TSQLTextLexer lexer(sql, parserClass);
  lexer.OmitBlank = true;
  lexer.OmitComment = true;
  if (!TSQLTextLexer::IsWord(lexer.GetNextToken()) || SQLTextUpper(lexer.TokenText()) != "CALL")
    return AnsiString();
  const size_t callStart = lexer.TokenStart();
  // Tracks the parentheses until the argument list closes: in "CALL p(f(?), 1);" the depth runs 1,
  // 2, 1, 0, and end is set at the last parenthesis. From then on just semicolons are accepted.
  int depth = 0;
  bool named = false, markers = false;
  size_t end = AnsiString::npos;
  for (;;) {
    const int code = lexer.GetNextToken();
    if (code == sqlTokEnd) break;
    if (end != AnsiString::npos) {
      // Only the closing semicolon may follow the argument list.
      if (code != sqlLxSemicolon) return AnsiString();
      continue;
    }
    if (IsSymbolToken(lexer, '{') || IsSymbolToken(lexer, '}') || code == sqlLxSemicolon) return AnsiString();
    if (depth == 0) {
      // The procedure name, then the argument list.
      if (code == sqlLxQuestion || code == sqlLxRightParen) return AnsiString();
      if (code == sqlLxLeftParen) {
        if (!named) return AnsiString();
        depth = 1;
      }
      named = true;
      continue;
    }
    if (code == sqlLxQuestion) markers = true;
    if (code == sqlLxLeftParen) ++depth;
    if (code == sqlLxRightParen && --depth == 0) end = lexer.CurrPos();
  }
  // A call without markers, such as "CALL p(1)", gives an empty answer too and so is not wrapped
  // as an escape.
  if (!markers || end == AnsiString::npos || depth != 0) return AnsiString();
  return sql.substr(callStart, end - callStart);
}

}  // namespace

// True when a token other than a semicolon follows a semicolon. "SELECT 1;;" and "SELECT 1; -- x"
// are single statements, and a semicolon inside a string does not count.
bool HoldsSeveralStatements(const AnsiString& text, TSQLParserClass parserClass) {
  const size_t semicolon = text.find(';');
  // If the first semicolon is the last character, nothing can follow it and no parser is needed.
  if (semicolon == AnsiString::npos || semicolon + 1 == text.size()) return false;
  std::unique_ptr<TSQLParser> parser = CreateSQLTextParser(text, parserClass);
  parser->SkipBlanks = true;
  parser->SkipComments = true;
  bool afterSemicolon = false;
  for (int code = parser->InternalGetNext(); code != tokEnd; code = parser->InternalGetNext()) {
    if (code == sqlLxSemicolon)
      afterSemicolon = true;
    else if (afterSemicolon)
      return true;
  }
  return false;
}

// Looks at the first word alone, after any comments; unlike NativeCallWithMarkers it asks for
// neither arguments nor markers.
bool IsNativeCall(const AnsiString& sql, TSQLParserClass parserClass) {
  TSQLTextLexer lexer(sql, parserClass);
  lexer.OmitBlank = true;
  lexer.OmitComment = true;
  return TSQLTextLexer::IsWord(lexer.GetNextToken()) && SQLTextUpper(lexer.TokenText()) == "CALL";
}

TPreparedSQLText PrepareSQLText(const AnsiString& text, const TSQLTextContext& context) {
  TPreparedSQLText result;
  AnsiString sql = SQLTextTrim(text);
  const TSQLParserClass parserClass = SQLTextParserClass(context);
  // Wrapping needs Macros, because TranslateEscapes throws on a brace without them. The added
  // braces send a plain CALL through the same path as a call escape, which fills result.Call.
  if (context.Macros) {
    const AnsiString call = NativeCallWithMarkers(sql, parserClass);
    if (!call.empty()) sql = "{" + call + "}";
  }
  sql = TranslateEscapes(sql, context, result.Call);
  sql = RemovePlaceholderQualifiers(sql, context.PlaceholderNames, parserClass);
  sql = ReplaceVarcharCasts(sql, context.VarcharCastReplacement, parserClass);
  // Must come after all rewriting: each replacement can shift offsets or remove text, and the
  // markers are positions in the final text.
  result.Markers = FindParameterMarkers(sql, parserClass);
  result.Batch = HoldsSeveralStatements(sql, parserClass);
  result.Text = std::move(sql);
  return result;
}

// Builds the parenthesised list for a parsed call. Literal arguments are copied, and markers are
// numbered from 1 without counting the literals. An empty string, as opposed to "()", says that a
// marker has no known type.
AnsiString GetCallArgumentList(const TCallEscapeInfo& call, bool withParams,
                               const std::function<int16_t(int)>& paramType,
                               const std::function<AnsiString(int)>& placeholderName) {
  constexpr int16_t kParamInput = 1, kParamInputOutput = 2;
  AnsiString list = "(";
  int number = 0;
  bool first = true;
  for (const AnsiString& arg : call.CallArgs) {
    AnsiString item = arg;
    if (arg == "?" && withParams) {
      ++number;
      int16_t type = paramType ? paramType(number) : 0;
      if (type == 0) return AnsiString();
      // A marker of any other type ends the list, and the arguments behind it are left out too:
      // "?", "5", "?" with types 1 and 4 gives "(?,5)" when no placeholder names are supplied.
      if (type != kParamInput && type != kParamInputOutput) break;
      item = placeholderName ? placeholderName(number) : AnsiString("?");
    }
    if (!first) list += ",";
    list += item;
    first = false;
  }
  list += ")";
  return list;
}

// Doubles single quotes, so it's becomes 'it''s'. The flag must match how the server reads
// literals: where backslash is an escape and is not doubled, a value ending in one would swallow
// the closing quote.
AnsiString QuoteSQLLiteral(const AnsiString& value, bool backslashEscapes) {
  AnsiString out = "'";
  for (char c : value) {
    if (c == '\'') out += '\'';
    if (c == '\\' && backslashEscapes) out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

// Appends one condition, joined with AND if where already holds text. The column goes in as it is,
// the value through quote. An empty value is not skipped but compared like any other.
void AddCatalogFilter(AnsiString& where, const AnsiString& column, const AnsiString& value,
                      bool pattern, bool metadataId, const TLiteralQuoter& quote,
                      const std::function<AnsiString(const AnsiString&)>& normalizeName) {
  if (!quote) throw Exception("No literal quoting for a catalog filter");
  AnsiString v = SQLTextTrimRight(value);
  if (normalizeName) v = normalizeName(v);
  AnsiString col = column;
  // Identifier mode compares both sides in upper case and overrides pattern: "t%" for TABLE_NAME
  // gives UPPER(TABLE_NAME) = 'T%' with a quoter like QuoteSQLLiteral, where a pattern alone gives
  // TABLE_NAME LIKE 't%'.
  if (metadataId) {
    v = SQLTextUpper(v);
    col = "UPPER(" + column + ")";
  }
  if (!where.empty()) where += " AND ";
  if (pattern && !metadataId)
    where += col + " LIKE " + quote(v);
  else
    where += col + " = " + quote(v);
}

}  // namespace ombrix
