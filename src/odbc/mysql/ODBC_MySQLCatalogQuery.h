// What the MySQL catalog queries of columns, keys, statistics, special
// columns and procedures share: the server facts they choose by, the literal
// and identifier quoting of everything they place into SQL text, the WHERE
// conditions, running a text in the statement itself and the separate record
// sets whose rows are appended to the statement's result.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

#include "runtime/NXSysUtils.h"
#include "runtime/Variant.h"

namespace ombrix {

class Exception;
class TMySQLConnection;
class TNXRecordSet;
class TODBCStatement;

namespace mycatalog {

// The statement's MySQL session and the server's version; raises
// "Connection is not defined" for a statement of another connection class.
struct TCatalogQuery {
  explicit TCatalogQuery(TODBCStatement& statement);

  TODBCStatement& Statement;
  TMySQLConnection& Session;
  int32_t Major = 0, Minor = 0, Release = 0;

  bool VersionAtLeast(int32_t major, int32_t minor, int32_t release) const;
  // The text as a MySQL string literal, escaped as the session escapes.
  AnsiString Literal(const AnsiString& text) const;
  // Appends "Column = 'value'" (an equality) or, for a pattern, "Column LIKE
  // 'value'" to a WHERE text, joined by " AND ", with the statement's
  // metadata-identifier rule.
  void AddEqual(AnsiString& where, const AnsiString& column, const AnsiString& value) const;
  void AddPattern(AnsiString& where, const AnsiString& column, const AnsiString& value) const;
  // The session's current database (asked once per query object: an
  // application's USE changes it) and whether a name is another one
  // (compared exactly: where the server folds names, either names the same).
  AnsiString CurrentCatalog() const;
  bool IsOtherCatalog(const AnsiString& catalog) const;
  // Sets the text on the statement, trims fixed-length strings of its
  // result and executes it, which opens the result.
  void ExecuteInStatement(const AnsiString& sql) const;
  // ExecuteInStatement for an answer completed as its rows are decoded
  // (TODBCStatement::ExecuteStoredAnswer).
  void ExecuteStoredInStatement(const AnsiString& sql) const;
  // A record set of the statement's class beside its result: trimming
  // fixed-length strings and fetching every row when it opens.
  std::unique_ptr<TNXRecordSet> CreateSeparateRecordSet() const;

private:
  mutable std::optional<AnsiString> FCurrentCatalog;
};

// A name as one backquoted identifier, backquotes inside doubled.
AnsiString Backquoted(const AnsiString& name);

// Whether a UTF-8 text holds a character beyond the Basic Multilingual
// Plane (4 bytes in UTF-8), which no name on the server holds: compared
// with the information schema's utf8mb3 names it is an error, not a
// mismatch.
bool HasCharBeyondBmp(const AnsiString& text);

// The condition that makes a comparison of a database or table name column
// of the information schema with `literal` (a LIKE pattern or, without
// `pattern`, a name) exact in case where the server keeps names as given
// (lower_case_table_names 0): " AND (...)".
AnsiString ExactCaseCondition(const AnsiString& column, const AnsiString& literal, bool pattern);

// A name column of the information schema as compared with an argument:
// as it is, or in utf8mb4 for an argument with characters beyond the
// Basic Multilingual Plane.
AnsiString NameColumnFor(const AnsiString& column, const AnsiString& value);

// Fills a format text: "%s" takes the next argument, "%N:s" argument N,
// "%%" gives one percent sign. Arguments are inserted as they are and never
// read as format text themselves.
AnsiString FillFormat(const char* format, const std::vector<AnsiString>& args);

// Whether the exception's message contains one of the texts.
bool MessageContains(const Exception& e, std::initializer_list<const char*> texts);

// Values of server rows. Text: NULL gives the empty text. Int32: a NULL or
// a value that is no 32-bit number raises an error naming the column.
AnsiString RowText(const Variant& value);
int32_t RowInt32(const Variant& value, const char* column);

// The 1-based number of a result column of the record set; raises when the
// result has no such column.
int32_t ColumnNo(TNXRecordSet& recordSet, const AnsiString& name);

}  // namespace mycatalog
}  // namespace ombrix
