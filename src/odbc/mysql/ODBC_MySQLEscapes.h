// The MySQL texts of an ODBC {call} escape. While the statement's text is
// set, the call is written as CALL p (?,...) (or SELECT f (?,...) for the
// {? = call ...} form) so that its markers are counted. When it is prepared
// or executed it is rebuilt with the parameters' directions: output and
// input-output parameters travel through user variables. The rebuilt call
// is a list of statements that run one after another on the connection
// (SET of input-output values, the CALL or SELECT, and the SELECT that reads
// the output variables back), never one multi-statement text.
#pragma once

#include <cstdint>
#include <vector>

#include "odbc/api/ODBC_SQLText.h"
#include "provider/NXAccess.h"

namespace ombrix {

// A procedure name such as db.proc or `db`.`my proc` with every dot-separated
// part in backquotes (quoted parts unquoted first, inner backquotes doubled).
// Raises for an empty name or an empty part.
AnsiString QuoteMySQLProcName(const AnsiString& name);

// The text a {call} escape stands for while the statement text is set: the
// CALL (or SELECT) with the arguments as written. For the {? = call ...} form
// a "?" for the return value (parameter 1) is put in front of CallArgs,
// where it stays.
AnsiString GetMySQLCallText(TCallEscapeInfo& call);

// What the rebuild needs of one command parameter (one per IPD record).
struct TCallParamInfo {
  AnsiString Name;  // empty: the parameter gets its placeholder name
  TParamDirection Direction = TParamDirection::pdUnknown;
  uint16_t DataType = 0;  // the parameter's internal data type
  int32_t Size = 0;
  int32_t Scale = 0;
};

// One statement of a rebuilt call, with the numbers (from 1) of the command
// parameters whose values go to its markers, in marker order.
struct TCallStatement {
  AnsiString SQL;
  std::vector<int> ParamNumbers;
};

struct TMySQLCallRewrite {
  std::vector<TCallStatement> Statements;
  // The name each marker's parameter got (index: parameter number - 1); a
  // parameter without a name gets "p" followed by its number.
  std::vector<AnsiString> ParamNames;
  // Output values travel through user variables; the last statement's row
  // carries them (a column per variable, named after it).
  bool UsesOutVariables = false;
  // False when there were fewer parameters than markers: the walk stopped
  // and the call text ends after its "(".
  bool Complete = true;

  // The statements joined by "; " (for logs and tests; never sent as one).
  AnsiString Text() const;
};

// The parameter placeholder name of a parameter number: "p1", "p2", ...
AnsiString MySQLParamPlaceholderName(int number);

// Whether a parameter name can name a user variable: 1 to 64 ASCII
// letters, digits, "_" and "$".
bool IsValidOutParamName(const AnsiString& name);

// Rebuilds a parsed {call} with its parameters. Params holds the command
// parameters (as many as the IPD has records). Quote writes the string
// literals that name the result columns of output variables (the
// connection's literal escaper). ParserClass reads the markers inside
// argument expressions: the lexer the call was parsed with (unset: the
// MySQL lexer with backslash escapes). Raises for an output parameter whose
// name cannot name a variable. VariableTag, when set, names every output
// variable instead: the tag followed by the parameter's number, whatever the
// parameter's name (a statement's own variables, which neither another
// statement's call nor the application's own variables share).
TMySQLCallRewrite BuildMySQLCallWithOutParams(const TCallEscapeInfo& call,
                                              const std::vector<TCallParamInfo>& params,
                                              const TLiteralQuoter& quote,
                                              TSQLParserClass parserClass = nullptr,
                                              const AnsiString& variableTag = AnsiString());

// The read-back expression of one output variable with its column alias:
// the variable's own value as the server writes it (CONCAT), never a CAST to
// the parameter's type, which the server would let clamp, wrap or cut the
// value with only a warning. Numbers, dates and times (a user variable
// keeps no temporal type) come back as their text, a binary string as its
// bytes; the driver converts them into the application's buffer by ODBC's
// rules and reports what does not fit.
AnsiString MySQLOutParamReadItem(const AnsiString& variable, const TLiteralQuoter& quote);

// The SQL-text preparation context of a MySQL statement: brackets become
// backquoted names and {call} escapes take their MySQL text; the text is read
// in the session's backslash and ANSI_QUOTES modes.
TSQLTextContext MySQLSQLTextContext(TODBCMacros* macros, bool backslashEscapes, bool ansiQuotes = false);

}  // namespace ombrix
