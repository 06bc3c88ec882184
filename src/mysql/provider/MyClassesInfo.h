// The small shared pieces of the MySQL provider: the MySQL identifier rules
// (backtick quoting, qualified names split into database and object), the
// per-table entry of a MySQL record set, the provider's exception with its
// warnings list, the database-qualified name builder and the raisers of the
// provider's own messages.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "mysql/provider/MyParser.h"
#include "provider/NXAccessSQLInfo.h"
#include "runtime/NXSysUtils.h"
#include "runtime/NXTypes.h"

namespace ombrix {

class TNXConnection;
class TMySQLFieldDesc;
class Variant;

// The MySQL identifier rules: names are quoted in backticks, a database
// qualifier is a catalog, and a statement that begins with SHOW returns rows.
class TMySQLInfo : public TSQLInfo {
public:
  explicit TMySQLInfo(TSQLParserClass parserClass = nullptr);

  char LeftQuote() const override;
  char RightQuote() const override;
  // True only for SHOW.
  bool IsCursorSQLType(int code) const override;
  // A name that already is one backtick-quoted identifier (every backtick
  // inside doubled) comes back unchanged; any other name is enclosed in
  // backticks with each backtick inside doubled. The two quote characters
  // passed in are not used.
  AnsiString Quote(const AnsiString& value, char left, char right) const override;
  using TSQLInfo::Quote;
  // The inner text of a name enclosed in backticks, double quotes or single
  // quotes (doubled quote characters inside made single); any other name
  // unchanged.
  AnsiString Unquote(const AnsiString& value) const override;
  // True for a name of at least 2 characters enclosed in backticks, double
  // quotes or single quotes, in which every inner occurrence of that quote
  // character is doubled.
  bool IsQuoted(const AnsiString& value) const override;
  // The framework's split; the part before the object is a catalog (the
  // database), the schema part stays empty.
  void SplitObjectName(const AnsiString& name, TSQLObjectInfo& info) const override;
  // The framework's split answering the part before the last dot as the
  // database and the last part as the object (quotes kept).
  void SplitObjectName(const AnsiString& name, AnsiString& database, AnsiString& objName) const;
  // The names joined with "," whatever delimiter is passed.
  AnsiString NamesFromList(const std::vector<AnsiString>& list, bool normalizeNames = false,
                           const AnsiString& delimiter = ";") const override;

  // A name that comes from outside (a key, the application, the server) as
  // one identifier: always enclosed in backticks with each backtick inside
  // doubled, whatever it looks like.
  static AnsiString QuoteIdentifier(const AnsiString& value);
  // The same for a name that needs quotes; any other name unchanged.
  AnsiString QuoteIdentifierIfNeed(const AnsiString& value) const;
};

// The process-wide MySQL identifier rules (stateless, made on first use).
const TMySQLInfo& MySQLInfo();

// One table of a MySQL record set.
class TMyTableInfo : public TNXTableInfo {
public:
  explicit TMyTableInfo(TNXTablesInfo* owner);
  static TTableInfoClass ClassInfo();

  AnsiString GetTableNameFull() const override;
  void SetTableNameFull(const AnsiString& value) override;

  // The highest value fetched so far from the table's auto-update timestamp
  // column; 0 after each close.
  double MaxTimestamp = 0;
  // The table's name as written in the statement, normalised.
  AnsiString TableNameFull;
  // The table's auto-update timestamp column (not owned), or none.
  TMySQLFieldDesc* TimestampField = nullptr;
};

// The provider's error: a server error number or a client error of the
// protocol facade, its text unchanged, and its level ("Error" for every
// error the connection raises; for a warnings entry the server's level).
class EMyError : public ENXError {
public:
  EMyError() = default;
  EMyError(int32_t errorCode, const AnsiString& msg);
  EMyError(int32_t errorCode, const AnsiString& msg, const AnsiString& level);
  EMyError(int32_t errorCode, WideString msg, const AnsiString& level = "Error");

  const AnsiString& Level() const { return FLevel; }
  // The SQLSTATE the server gave with the error; empty for client errors.
  const AnsiString& SQLState() const { return FSQLState; }
  void SetSQLState(const AnsiString& state) { FSQLState = state; }
  const char* ClassName() const noexcept override { return "EMyError"; }
  Exception* Clone() const override { return new EMyError(*this); }
  [[noreturn]] void Raise() const override { throw *this; }

private:
  AnsiString FLevel = "Error";
  AnsiString FSQLState;
};

// The warnings that SHOW WARNINGS reported, in order; the list owns them.
class TMyErrors : public TNXObjectList<EMyError> {
public:
  // Raises the list's index error for an index outside the list.
  EMyError* GetError(int32_t index) const { return Items(index); }
};

// Appends one row of SHOW WARNINGS (level, code, message) to the list,
// creating it on the first entry. A NULL message gives no entry; a NULL code
// counts as 0 and a NULL level as "Warning". A code that is not an integer
// text fails with the run time's conversion error.
void AddWarningRow(std::unique_ptr<TMyErrors>& list, const Variant& level, const Variant& code,
                   const Variant& message);

// Runs SHOW WARNINGS on the connection and answers its rows as a list, or
// none when no row gives an entry. The record set is released also when a
// step fails.
std::unique_ptr<TMyErrors> RequestWarningsFrom(TNXConnection& connection);

// "db.name" (each part quoted where needed) when the database is not empty
// and differs from the current one (exact comparison); else the name alone.
// Both are names as the server stores them (never taken as already quoted).
AnsiString MakeQualifiedName(const AnsiString& database, const AnsiString& name,
                             const AnsiString& currentDatabase);

// Raise the run time's general exception with the message as it stands, or
// formatted.
[[noreturn]] void RaiseProviderError(const AnsiString& msg);
[[noreturn]] void RaiseProviderErrorFmt(const AnsiString& fmt, std::initializer_list<TVarRec> args);

}  // namespace ombrix
