#include "odbc/mysql/ODBC_MySQLMacros.h"

#include "odbc/api/ODBC_Consts.h"
#include "odbc/mysql/ODBC_MySQL.h"

namespace ombrix {

TODBCMySQLMacros::TODBCMySQLMacros(TODBCConnection* connection) : TODBCMacros(connection) {
  if (auto* my = dynamic_cast<TODBCMySQLConnection*>(connection)) {
    ServerMajorVersion = [my] {
      int32_t major = 0, minor = 0, release = 0;
      my->GetServerVersion(major, minor, release);
      return major;
    };
    // The character set may come from the Charset key as the user wrote it:
    // TranslateFunction places it into the text only when it is a plain name.
    ServerCharset = [my] { return TODBCMySQLConnection::GetServerCharset(*my); };
  }
}

bool IsValidCharsetName(const AnsiString& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  return true;
}

int32_t TODBCMySQLMacros::MajorVersion() const {
  return ServerMajorVersion ? ServerMajorVersion() : 0;
}

namespace {

bool IsBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

const char* TimestampDiffUnit(const AnsiString& name) {
  static const struct {
    const char* Interval;
    const char* Unit;
  } kUnits[] = {
      {"SQL_TSI_FRAC_SECOND", "MICROSECOND"}, {"SQL_TSI_SECOND", "SECOND"},
      {"SQL_TSI_MINUTE", "MINUTE"},           {"SQL_TSI_HOUR", "HOUR"},
      {"SQL_TSI_DAY", "DAY"},                 {"SQL_TSI_WEEK", "WEEK"},
      {"SQL_TSI_MONTH", "MONTH"},             {"SQL_TSI_QUARTER", "QUARTER"},
      {"SQL_TSI_YEAR", "YEAR"},
  };
  for (const auto& u : kUnits)
    if (name == u.Interval) return u.Unit;
  return "";
}

}  // namespace

AnsiString TODBCMySQLMacros::TranslateFunction(const AnsiString& name, const AnsiString& argsAsWritten) {
  // The server takes a built-in function's name with a blank before its
  // bracket for a function of the database (FUNCTION NOW does not exist)
  // unless sql_mode holds IGNORE_SPACE: the name meets its bracket.
  size_t open = 0;
  while (open < argsAsWritten.size() && IsBlankChar(argsAsWritten[open])) ++open;
  const AnsiString args =
      open < argsAsWritten.size() && argsAsWritten[open] == '(' ? argsAsWritten.substr(open) : argsAsWritten;
  AnsiString upper = SQLTextUpper(name);
  if (upper == "CHAR") {
    // The character-set name comes from a connection key: it is placed into
    // the text only when it is a plain name.
    AnsiString charset = ServerCharset ? ServerCharset() : AnsiString();
    std::vector<AnsiString> list = GetFunctionArgs(args);
    if (list.size() == 1 && IsValidCharsetName(charset)) {
      // In a UTF-8 set the code is the character's (CHAR(233 USING utf8mb4)
      // would be one byte that is no character, and NULL): the code as a
      // UTF-32 character, converted.
      if (SQLTextUpper(charset).rfind("UTF8", 0) == 0)
        return "CONVERT(CHAR(" + list[0] + " USING utf32) USING " + charset + ")";
      return "CHAR(" + list[0] + " USING " + charset + ")";
    }
    return "CHAR" + args;
  }
  if (upper == "LENGTH") return "CHAR_LENGTH(RTRIM" + args + ")";
  if (upper == "TIMESTAMPDIFF") {
    std::vector<AnsiString> list = GetFunctionArgs(args);
    if (list.size() == 3)
      return AnsiString("TIMESTAMPDIFF(") + TimestampDiffUnit(SQLTextTrim(list[0])) + "," +
             list[1] + "," + list[2] + ")";
    return "TIMESTAMPDIFF" + args;
  }
  if (upper == "CONVERT") {
    std::vector<AnsiString> list = GetFunctionArgs(args);
    if (list.size() >= 2) return TranslateConvert(list[0], list[1]);
    if (list.size() == 1) return TranslateConvert(list[0], "UNKNOWN");
    return TranslateConvert("NULL", "UNKNOWN");
  }
  return TODBCMacros::TranslateFunction(name, args);
}

AnsiString TODBCMySQLMacros::TranslateConvert(const AnsiString& value, const AnsiString& typeName) {
  AnsiString suffix;
  int16_t code = GetSQLTypeByName(typeName, suffix);
  switch (code) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR: case SQL_WCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR:
      if (MajorVersion() < 4) return value;
      return "CAST(" + value + " AS CHAR" + suffix + ")";
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY:
      if (MajorVersion() < 4) return value;
      return "CAST(" + value + " AS BINARY" + suffix + ")";
    case SQL_NUMERIC: case SQL_DECIMAL:
      if (!suffix.empty()) return "CAST(" + value + " AS DECIMAL" + suffix + ")";
      return "CAST(" + value + " AS DECIMAL(19, 4))";
    case SQL_INTEGER: case SQL_SMALLINT: case SQL_BIGINT: case SQL_TINYINT: case SQL_BIT:
      return "CAST(" + value + " AS SIGNED)";
    case SQL_FLOAT: case SQL_REAL: case SQL_DOUBLE:
      return "(" + value + "+ '0')";
    case SQL_DATE: case SQL_TYPE_DATE:
      return "DATE(" + value + ")";
    case SQL_TIME: case SQL_TYPE_TIME:
      return "TIME(" + value + ")";
    case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP:
      return "TIMESTAMP(" + value + ")";
    case SQL_GUID:
      return "CAST(" + value + " AS BINARY(16))";
    default:
      break;
  }
  // The server has no interval type: an interval value travels as its text.
  if (IsIntervalTypeCode(code)) return "CAST(" + value + " AS CHAR)";
  // A type this driver does not know is left to the server's own CONVERT.
  return "CONVERT(" + value + "," + typeName + ")";
}

namespace {

// The bytes of the UTF-8 character that starts with lead (1 for a byte that
// starts none).
size_t Utf8CharLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

AnsiString TODBCMySQLMacros::TranslateLikeEscape(TSQLTextLexer& lexer) {
  // The escape character is read from the text itself: in a session that
  // escapes with backslashes the lexer would read '\' as an open literal
  // and take the rest of the statement into it. ODBC's literal of one
  // character ('\', '!', '''' for the quote) is written again as the
  // session reads it.
  const AnsiString& text = lexer.Text();
  const size_t n = text.size();
  size_t p = lexer.CurrPos();
  while (p < n && IsBlankChar(text[p])) ++p;
  if (p < n && text[p] == '\'') {
    size_t q = p + 1;
    AnsiString c;
    if (text.compare(q, 3, "'''") == 0) {
      c = "'";
      q += 2;
    } else if (BackslashEscapes && text.compare(q, 3, "\\\\'") == 0) {
      // The backslash already written as this session reads it.
      c = "\\";
      q += 2;
    } else if (q < n && text[q] != '\'') {
      const size_t len = Utf8CharLength(static_cast<unsigned char>(text[q]));
      if (q + len <= n) c = text.substr(q, len);
      q += len;
    }
    if (!c.empty() && q < n && text[q] == '\'') {
      size_t e = q + 1;
      while (e < n && IsBlankChar(text[e])) ++e;
      if (e < n && text[e] == '}') {
        lexer.SetPos(e);
        lexer.OmitBlank = false;
        lexer.GetNextToken();
        AnsiString literal = c;
        if (c == "'") literal = "''";
        else if (c == "\\" && BackslashEscapes) literal = "\\\\";
        return "ESCAPE '" + literal + "'";
      }
    }
  }
  return "ESCAPE " + ReadEscapeBody(lexer, false);
}

AnsiString TODBCMySQLMacros::TranslateDate(TSQLTextLexer& lexer) {
  return "DATE(" + ReadEscapeBody(lexer, false) + ")";
}

AnsiString TODBCMySQLMacros::TranslateTime(TSQLTextLexer& lexer) {
  return "TIME(" + ReadEscapeBody(lexer, false) + ")";
}

AnsiString TODBCMySQLMacros::TranslateTimestamp(TSQLTextLexer& lexer) {
  return "TIMESTAMP(" + ReadEscapeBody(lexer, false) + ")";
}

AnsiString TODBCMySQLMacros::TranslateGuid(TSQLTextLexer& lexer) {
  // The GUID's text as written (36 characters): a character column keeps
  // it, a UUID column reads it as that UUID (its 16 bytes would be neither).
  // Braces around the GUID inside the quotes are no part of it.
  AnsiString body = ReadEscapeBody(lexer, false);
  const size_t open = body.find("'{");
  if (open != AnsiString::npos && body.size() >= open + 4 && body.compare(body.size() - 2, 2, "}'") == 0 &&
      body.find('\'', open + 1) == body.size() - 1)
    body = body.substr(0, open + 1) + body.substr(open + 2, body.size() - open - 4) + "'";
  return body;
}

std::unique_ptr<TODBCMacros> CreateMySQLMacros(TODBCConnection* connection) {
  return std::make_unique<TODBCMySQLMacros>(connection);
}

}  // namespace ombrix
