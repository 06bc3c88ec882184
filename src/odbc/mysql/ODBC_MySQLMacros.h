// The escape translator of MySQL connections. The server understands most
// ODBC escape clauses itself, so escapes are kept by default and only those
// the server does not take as they are get rewritten: CHAR, LENGTH,
// TIMESTAMPDIFF and CONVERT, the LIKE escape clause and the date, time,
// timestamp and GUID literals.
#pragma once

#include <functional>
#include <memory>

#include "odbc/api/ODBC_Macros.h"

namespace ombrix {

class TODBCMySQLMacros : public TODBCMacros {
public:
  // The connection, when given, answers the server version and the
  // character set.
  explicit TODBCMySQLMacros(TODBCConnection* connection = nullptr);

  // The effective character-set name of the connection ("utf8mb4", "utf8",
  // or the Charset key); empty when unknown. Defaults to the MySQL
  // connection's when a connection was given.
  std::function<AnsiString()> ServerCharset;
  // The server's major version (0 before the first connect). Defaults to
  // the MySQL connection's version when a connection was given.
  std::function<int32_t()> ServerMajorVersion;

  bool KeepEscapes() const override { return true; }
  AnsiString TranslateFunction(const AnsiString& name, const AnsiString& args) override;
  AnsiString TranslateConvert(const AnsiString& value, const AnsiString& typeName) override;
  AnsiString TranslateLikeEscape(TSQLTextLexer& lexer) override;
  AnsiString TranslateDate(TSQLTextLexer& lexer) override;
  AnsiString TranslateTime(TSQLTextLexer& lexer) override;
  AnsiString TranslateTimestamp(TSQLTextLexer& lexer) override;
  AnsiString TranslateGuid(TSQLTextLexer& lexer) override;

private:
  int32_t MajorVersion() const;
};

// The translator a MySQL connection owns.
std::unique_ptr<TODBCMacros> CreateMySQLMacros(TODBCConnection* connection);

// Whether a text can stand in SQL as a character-set name: 1 to 64 ASCII
// letters, digits and underscores.
bool IsValidCharsetName(const AnsiString& name);

}  // namespace ombrix
