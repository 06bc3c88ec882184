#include "odbc/mysql/ODBC_MySQLMacros.h"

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

AnsiString TODBCMySQLMacros::TranslateFunction(const AnsiString& name, const AnsiString& args) {
  AnsiString upper = SQLTextUpper(name);
  if (upper == "CHAR") {
    // The character-set name comes from a connection key: it is placed into
    // the text only when it is a plain name.
    AnsiString charset = ServerCharset ? ServerCharset() : AnsiString();
    std::vector<AnsiString> list = GetFunctionArgs(args);
    if (list.size() == 1 && IsValidCharsetName(charset))
      return "CHAR(" + list[0] + " USING " + charset + ")";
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
    case 1: case 12: case -1: case -8: case -9: case -10:
      if (MajorVersion() < 4) return value;
      return "CAST(" + value + " AS CHAR" + suffix + ")";
    case -2: case -3: case -4:
      if (MajorVersion() < 4) return value;
      return "CAST(" + value + " AS BINARY" + suffix + ")";
    case 2: case 3:
      if (!suffix.empty()) return "CAST(" + value + " AS DECIMAL" + suffix + ")";
      return "CAST(" + value + " AS DECIMAL(19, 4))";
    case 4: case 5: case -5: case -6: case -7:
      return "CAST(" + value + " AS SIGNED)";
    case 6: case 7: case 8:
      return "(" + value + "+ '0')";
    case 9: case 91:
      return "DATE(" + value + ")";
    case 10: case 92:
      return "TIME(" + value + ")";
    case 11: case 93:
      return "TIMESTAMP(" + value + ")";
    case -11:
      return "CAST(" + value + " AS BINARY(16))";
    default:
      break;
  }
  // The server has no interval type: an interval value travels as its text.
  if (code >= 101 && code <= 113) return "CAST(" + value + " AS CHAR)";
  // A type this driver does not know is left to the server's own CONVERT.
  return "CONVERT(" + value + "," + typeName + ")";
}

AnsiString TODBCMySQLMacros::TranslateLikeEscape(TSQLTextLexer& lexer) {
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
  return "UNHEX(REPLACE(REPLACE(REPLACE(REPLACE(" + ReadEscapeBody(lexer, false) +
         ",'{',''),'}',''),'-',''),' ',''))";
}

std::unique_ptr<TODBCMacros> CreateMySQLMacros(TODBCConnection* connection) {
  return std::make_unique<TODBCMySQLMacros>(connection);
}

}  // namespace ombrix
