/*
 * Turns a parsed {call} escape into MySQL text in two ways. The first writes a plain CALL or
 * SELECT with the arguments as they stand. The second walks the arguments together with the
 * parameters' directions and yields an ordered list: an optional SET, the call itself, and an
 * optional SELECT that reads the variables back. In the return-value form the second way expects
 * the "?" that the first puts in front of CallArgs, because parameter 1 is matched to that entry.
 * The context built at the end hands both ways to the SQL text preparation as callbacks.
 */
#include "odbc/mysql/ODBC_MySQLEscapes.h"

#include <utility>

#include "runtime/MemDataTypes.h"

namespace ombrix {

namespace {

// The dot-separated parts of a name; a dot inside a quoted part is part of
// the name. A part is quoted in backquotes, in double quotes (an identifier
// under sql_mode ANSI_QUOTES, and nothing else a procedure's name can be) or
// in brackets, the closing character doubled inside; quoted parts are
// unquoted.
std::vector<AnsiString> SplitProcName(const AnsiString& name) {
  std::vector<AnsiString> parts;
  AnsiString current;
  char closing = 0;
  bool wasQuoted = false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (closing) {
      if (c == closing) {
        // A doubled closing character stands for one and leaves the part open: `a``b` gives a`b.
        // The extra step over the second character keeps it from closing the part.
        if (i + 1 < name.size() && name[i + 1] == closing) {
          current += closing;
          ++i;
        } else {
          closing = 0;
        }
      } else {
        current += c;
      }
    } else if (c == '`' || c == '"' || c == '[') {
      closing = c == '[' ? ']' : c;
      wasQuoted = true;
    } else if (c == '.') {
      // Blanks inside quotes belong to the name, so only an unquoted part is trimmed.
      parts.push_back(wasQuoted ? current : SQLTextTrim(current));
      current.clear();
      wasQuoted = false;
    } else {
      current += c;
    }
  }
  parts.push_back(wasQuoted ? current : SQLTextTrim(current));
  return parts;
}

}  // namespace

AnsiString QuoteMySQLProcName(const AnsiString& name) {
  AnsiString out;
  for (const AnsiString& part : SplitProcName(SQLTextTrim(name))) {
    // An empty name also ends up here, since splitting it yields one empty part; "a..b" fails on
    // its middle part.
    if (part.empty()) throw Exception(Format("Invalid procedure name: %s", {name}));
    if (!out.empty()) out += '.';
    out += '`';
    for (char c : part) {
      if (c == '`') out += '`';
      out += c;
    }
    out += '`';
  }
  return out;
}

AnsiString MySQLParamPlaceholderName(int number) { return "p" + std::to_string(number); }

bool IsValidOutParamName(const AnsiString& name) {
  // The name goes into the SQL without quotes, so the ASCII list below is what keeps blanks,
  // quotes and punctuation out of the statement.
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '$'))
      return false;
  return true;
}

AnsiString GetMySQLCallText(TCallEscapeInfo& call) {
  if (!call.IsCallEscape) return AnsiString();
  // This changes the caller's call, so it must run once per parsed call: a second run would add
  // another marker and shift the parameter numbers.
  if (call.CallReturnsValue) call.CallArgs.insert(call.CallArgs.begin(), "?");
  AnsiString head = call.CallReturnsValue ? "SELECT " : "CALL ";
  return head + QuoteMySQLProcName(call.CallProcName) + " " + GetCallArgumentList(call, false);
}

AnsiString TMySQLCallRewrite::Text() const {
  AnsiString text;
  for (const TCallStatement& s : Statements) {
    if (!text.empty()) text += "; ";
    text += s.SQL;
  }
  return text;
}

AnsiString MySQLOutParamReadItem(const AnsiString& variable, const TLiteralQuoter& quote) {
  // CONCAT of a NULL variable is NULL, so a null output value stays null. For @p2 the item reads
  // CONCAT(@p2) AS, then the quoted text @p2.
  return "CONCAT(" + variable + ") AS " + quote(variable);
}

// With input, input-output and output parameters that have no names, a call of p gives SET @p2 = ?
// (parameter 2), CALL `p`(?, @p2, @p3) (parameter 1), then a SELECT of @p2 and @p3. Markers are
// renumbered per statement, which is why ParamNumbers is kept with the statement and not once for
// the whole call.
TMySQLCallRewrite BuildMySQLCallWithOutParams(const TCallEscapeInfo& call,
                                              const std::vector<TCallParamInfo>& params,
                                              const TLiteralQuoter& quote,
                                              TSQLParserClass parserClass,
                                              const AnsiString& variableTag) {
  if (!quote) throw Exception("No literal quoting for a procedure call");
  if (!parserClass) parserClass = MySQLTextParserClass(true);
  TMySQLCallRewrite result;
  const bool selectForm = call.CallReturnsValue;
  AnsiString text = (selectForm ? "SELECT " : "CALL ") + QuoteMySQLProcName(call.CallProcName) + "(";
  AnsiString args, into, reads;
  TCallStatement set, main;
  std::vector<AnsiString> sets, readList;
  // Number of the parameter for the next marker; arguments without markers do not advance it.
  int j = 1;
  bool first = true;
  for (const AnsiString& rawArg : call.CallArgs) {
    AnsiString arg = SQLTextTrim(rawArg);
    // An argument that is an expression may hold markers of its own; they
    // are input values, numbered in text order with the others.
    const size_t inner = arg == "?" ? 1 : FindParameterMarkers(arg, parserClass).size();
    // With two parameters, j = 2 and an argument holding two markers, 2 + 2 - 1 = 3 exceeds 2 and
    // the walk stops. An argument without markers passes even when the parameters are used up.
    if (inner > 0 && static_cast<size_t>(j) + inner - 1 > params.size()) {
      result.Complete = false;
      break;
    }
    // The return value's marker adds nothing to args, so the empty test keeps a comma from opening
    // the list in the SELECT form.
    if (!first && !args.empty()) args += ", ";
    first = false;
    if (arg != "?") {
      for (size_t k = 0; k < inner; ++k, ++j) {
        const TCallParamInfo& param = params[static_cast<size_t>(j - 1)];
        result.ParamNames.push_back(param.Name.empty() ? MySQLParamPlaceholderName(j) : param.Name);
        main.ParamNumbers.push_back(j);
      }
      args += arg;
      continue;
    }
    const TCallParamInfo& param = params[static_cast<size_t>(j - 1)];
    AnsiString name = param.Name.empty() ? MySQLParamPlaceholderName(j) : param.Name;
    result.ParamNames.push_back(name);
    switch (param.Direction) {
      case TParamDirection::pdOutput:
      case TParamDirection::pdInputOutput:
      case TParamDirection::pdResult: {
        // The name becomes part of the SQL text: it must be a plain name.
        // A leading "@" (the way some applications name parameters) is the
        // variable's own sign, not part of the name.
        AnsiString varName = name.size() > 1 && name[0] == '@' ? name.substr(1) : name;
        // With a tag the variable is built from the tag and the number alone, so the parameter's
        // name needs no check.
        if (variableTag.empty() && !IsValidOutParamName(varName))
          throw Exception(Format("Invalid name for an output parameter: %s", {name}));
        result.UsesOutVariables = true;
        AnsiString variable = variableTag.empty() ? "@" + varName : "@" + variableTag + std::to_string(j);
        if (param.Direction == TParamDirection::pdInputOutput) {
          sets.push_back(variable + " = ?");
          set.ParamNumbers.push_back(j);
        }
        // A function's result is no argument: it leaves through INTO after the closing bracket, as
        // in SELECT `f`(?) INTO @p1.
        if (selectForm) {
          into = " INTO " + variable;
          reads = MySQLOutParamReadItem(variable, quote);
        } else {
          readList.push_back(MySQLOutParamReadItem(variable, quote));
          args += variable;
        }
        break;
      }
      default:
        args += "?";
        main.ParamNumbers.push_back(j);
        break;
    }
    ++j;
  }
  if (!result.Complete) {
    main.SQL = text;
    // The cut text has no markers left, so no parameter may stay assigned to it; SET items
    // gathered so far are dropped too.
    main.ParamNumbers.clear();
    result.Statements.push_back(std::move(main));
    return result;
  }
  main.SQL = text + args + ")" + into;
  // SET has to precede the call, which reads the input-output values from the variables.
  if (!sets.empty()) {
    for (size_t i = 0; i < sets.size(); ++i) set.SQL += (i ? ", " : "SET ") + sets[i];
    result.Statements.push_back(std::move(set));
  }
  result.Statements.push_back(std::move(main));
  if (!selectForm) {
    for (size_t i = 0; i < readList.size(); ++i) reads += (i ? ", " : "") + readList[i];
  }
  if (!reads.empty()) result.Statements.push_back({"SELECT " + reads, {}});
  return result;
}

TSQLTextContext MySQLSQLTextContext(TODBCMacros* macros, bool backslashEscapes, bool ansiQuotes) {
  TSQLTextContext context;
  context.Macros = macros;
  context.SupportsBracketIdentifiers = true;
  context.IdentifierQuote = "`";
  context.BackslashEscapes = backslashEscapes;
  context.AnsiQuotes = ansiQuotes;
  const TSQLParserClass parserClass = MySQLTextParserClass(backslashEscapes, ansiQuotes);
  context.ParserClass = parserClass;
  context.GetCallText = [](const AnsiString&, TCallEscapeInfo& call) {
    return GetMySQLCallText(call);
  };
  // The lambda holds copies of the mode and the lexer class, so it stays usable after this
  // function returns.
  context.GetSentCallText = [backslashEscapes, parserClass](const TCallEscapeInfo& call, size_t markers) {
    std::vector<TCallParamInfo> params(markers);
    for (TCallParamInfo& p : params) p.Direction = TParamDirection::pdInput;
    // Without markers there is no element 0 to mark as the result.
    if (call.CallReturnsValue && !params.empty()) params[0].Direction = TParamDirection::pdResult;
    const TMySQLCallRewrite rewrite = BuildMySQLCallWithOutParams(
        call, params, [backslashEscapes](const AnsiString& v) { return QuoteSQLLiteral(v, backslashEscapes); },
        parserClass);
    // Inputs only: no SET comes first.
    return rewrite.Statements.empty() ? AnsiString() : rewrite.Statements.front().SQL;
  };
  return context;
}

}  // namespace ombrix
