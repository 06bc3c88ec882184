/*
 * Builds the SQL of catalog queries for one statement, runs it, and turns the server's rows into
 * checked values. A TCatalogQuery takes its session and server version from the statement's
 * connection when it is made. Conditions then go through AddEqual or AddPattern, and the finished
 * text goes to the statement itself or to a record set from CreateSeparateRecordSet. The object
 * holds references to the statement and the session, so it must not outlive either. The free
 * functions after it keep no state and work on the texts and values they are given.
 */
#include "odbc/mysql/ODBC_MySQLCatalogQuery.h"

#include <algorithm>
#include <limits>

#include "mysql/provider/MyClasses.h"
#include "mysql/provider/MyClassesInfo.h"
#include "odbc/api/ODBC_Connection.h"
#include "odbc/api/ODBC_SQLText.h"
#include "odbc/api/ODBC_Statement.h"
#include "odbc/mysql/ODBC_MySQL.h"
#include "odbc/mysql/ODBC_MySQLDescriptor.h"
#include "provider/NXAccessProps.h"
#include "provider/NXAccessRecordSet.h"

namespace ombrix::mycatalog {

namespace {

const char SNoCatalogConnection[] = "Connection is not defined";
const char SUnexpectedServerValue[] = "Unexpected value in column %s of the server's catalog rows";
const char SColumnNotFound[] = "Column %s not found in the server's catalog rows";

bool SameNameNoCase(const AnsiString& a, const AnsiString& b) { return UpperAscii(a) == UpperAscii(b); }

// Raises unless the statement's owner is a MySQL connection. The constructor calls it in its
// initializer list, so no query object comes into being without a session.
TMySQLConnection& SessionOf(TODBCStatement& statement) {
  return TODBCMyUtils::GetServerSession(statement.Owner());
}

TODBCConnection& ConnectionOf(TODBCStatement& statement) {
  auto* connection = dynamic_cast<TODBCConnection*>(statement.Owner());
  if (!connection) throw Exception(SNoCatalogConnection);
  return *connection;
}

}  // namespace

// The version numbers are copied once here and are not refreshed later in the object's life.
TCatalogQuery::TCatalogQuery(TODBCStatement& statement)
    : Statement(statement), Session(SessionOf(statement)) {
  Major = Session.GetServerMajor();
  Minor = Session.GetServerMinor();
  Release = Session.GetServerRelease();
}

// The first part that differs decides. Server 8.0.13 asked for 5.7.20 passes on the major number
// alone; 5.6.40 asked for 5.7.5 fails on the minor number, and its higher release is not looked
// at.
bool TCatalogQuery::VersionAtLeast(int32_t major, int32_t minor, int32_t release) const {
  if (Major != major) return Major > major;
  if (Minor != minor) return Minor > minor;
  return Release >= release;
}

AnsiString TCatalogQuery::Literal(const AnsiString& text) const {
  // Catalog arguments are names and patterns: far below the 2 GB a length
  // of the escaping can name; anything longer could never match.
  const size_t n = std::min<size_t>(text.size(), std::numeric_limits<int32_t>::max() / 4);
  // The cap is 536870911 bytes, so the cast to int32_t cannot change the length.
  return Session.EscapeAndQuoteStr(text.data(), static_cast<int32_t>(n));
}

namespace {

// Adds the ordinary comparison first and then, for database and table names, a second condition
// that checks the exact case. That second text starts with " AND ", so it relies on the first one
// being in the WHERE text already. The suffix test also takes qualified or longer names such as
// t.TABLE_NAME and REFERENCED_TABLE_SCHEMA, but only in upper case. With MetadataId set the
// arguments are identifiers, and the case check is left out.
void AddFilter(const TCatalogQuery& q, AnsiString& where, const AnsiString& column, const AnsiString& value,
               bool pattern) {
  auto normalize = [](const AnsiString& name) { return MySQLInfo().NormalizeName(name, false, true); };
  AddCatalogFilter(
      where, NameColumnFor(column, value), value, pattern, q.Statement.MetadataId,
      [&q](const AnsiString& text) { return q.Literal(text); }, normalize);
  // Database and table names are case-sensitive where the server keeps
  // them as given (lower_case_table_names 0), while the information schema
  // compares its names without case: Ab must not answer for ab. The names
  // are compared as their characters' bytes there (a pattern's wildcards
  // still match a character each).
  if (q.Statement.MetadataId || !(column.ends_with("TABLE_NAME") || column.ends_with("_SCHEMA"))) return;
  where += ExactCaseCondition(column, q.Literal(normalize(SQLTextTrimRight(value))), pattern);
}

}  // namespace

void TCatalogQuery::AddEqual(AnsiString& where, const AnsiString& column, const AnsiString& value) const {
  AddFilter(*this, where, column, value, false);
}

// Differs from AddEqual only in the pattern flag, which also selects the LIKE form of the
// exact-case condition.
void TCatalogQuery::AddPattern(AnsiString& where, const AnsiString& column, const AnsiString& value) const {
  AddFilter(*this, where, column, value, true);
}

AnsiString TCatalogQuery::CurrentCatalog() const {
  // The optional is tested rather than the text, so an empty name (no current database) is
  // remembered as an answer too and is not asked for again.
  if (!FCurrentCatalog) {
    TODBCConnection& connection = ConnectionOf(Statement);
    auto* my = dynamic_cast<TODBCMySQLConnection*>(&connection);
    FCurrentCatalog = my ? my->FollowCurrentCatalog() : connection.GetCatalog();
  }
  return *FCurrentCatalog;
}

bool TCatalogQuery::IsOtherCatalog(const AnsiString& catalog) const {
  // Exactly: where the server keeps names as given, db is not Db; where it
  // folds them, naming either is the same.
  return catalog != CurrentCatalog();
}

void TCatalogQuery::ExecuteInStatement(const AnsiString& sql) const {
  Statement.SetDriverSelectSQL(sql);
  // Trimming is set before the execution, because executing opens the result.
  Statement.RecordSet().SetTrimFixedChar(true);
  Statement.ExecuteStatement();
}

void TCatalogQuery::ExecuteStoredInStatement(const AnsiString& sql) const {
  Statement.SetDriverSelectSQL(sql);
  Statement.RecordSet().SetTrimFixedChar(true);
  Statement.ExecuteStoredAnswer();
}

std::unique_ptr<TNXRecordSet> TCatalogQuery::CreateSeparateRecordSet() const {
  std::unique_ptr<TNXRecordSet> rs = Statement.CreateRecordSet();
  rs->SetTrimFixedChar(true);
  // A MySQL session takes no new command while a result is only partly read; fetching every row at
  // opening leaves nothing unread behind this record set.
  rs->SetProp(prFetchAll, Variant(true));
  return rs;
}

AnsiString Backquoted(const AnsiString& name) { return TMySQLInfo::QuoteIdentifier(name); }

bool HasCharBeyondBmp(const AnsiString& text) {
  // In UTF-8 only the lead byte of a 4-byte character is 0xF0 or higher, so one byte test is
  // enough: U+1F600 is F0 9F 98 80, while é is C3 A9. The cast matters where char is signed, since
  // 0xF0 would otherwise compare as -16.
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xF0; });
}

// On a server that folds names the first operand of the OR is true, and the condition filters
// nothing. The pattern form keeps a character collation so that _ still stands for one whole
// character. The other form compares bytes, where trailing spaces count, which utf8mb4_bin with =
// would ignore. The literal goes in as it is and must already be quoted and escaped.
AnsiString ExactCaseCondition(const AnsiString& column, const AnsiString& literal, bool pattern) {
  if (pattern)
    return " AND (@@lower_case_table_names <> 0 OR CONVERT(" + column + " USING utf8mb4) COLLATE utf8mb4_bin LIKE " +
           literal + ")";
  return " AND (@@lower_case_table_names <> 0 OR CAST(CONVERT(" + column +
         " USING utf8mb4) AS BINARY) = CAST(CONVERT(" + literal + " USING utf8mb4) AS BINARY))";
}

AnsiString NameColumnFor(const AnsiString& column, const AnsiString& value) {
  return HasCharBeyondBmp(value) ? "CONVERT(" + column + " USING utf8mb4)" : column;
}

// A placeholder without an argument raises an error, while surplus arguments are ignored. Percent
// signs meant for a LIKE pattern have to be doubled in the format, because "%s" at the start of a
// word would take an argument.
AnsiString FillFormat(const char* format, const std::vector<AnsiString>& list) {
  AnsiString out;
  size_t next = 0;
  auto take = [&](size_t index) {
    if (index >= list.size()) throw Exception("Catalog query text without its argument");
    out += list[index];
  };
  for (const char* p = format; *p; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    if (p[1] == '%') {
      out += '%';
      ++p;
    } else if (p[1] == 's') {
      take(next++);
      ++p;
    } else if (p[1] >= '0' && p[1] <= '9' && p[2] == ':' && p[3] == 's') {
      // An explicit number also moves the running position, so a plain "%s" after it goes on from
      // there: with the list a, b, c the format "%1:s.%s" gives "b.c". The number is a single
      // digit, which limits it to arguments 0 to 9.
      next = static_cast<size_t>(p[1] - '0');
      take(next++);
      p += 3;
    } else {
      // A percent sign that starts no known placeholder, or ends the format, is copied as it
      // stands.
      out += *p;
    }
  }
  return out;
}

// The match is case-sensitive and by substring; an empty list of texts gives false.
bool MessageContains(const Exception& e, std::initializer_list<const char*> texts) {
  const AnsiString message = WideToUtf8(e.Message());
  return std::any_of(texts.begin(), texts.end(),
                     [&](const char* t) { return message.find(t) != AnsiString::npos; });
}

AnsiString RowText(const Variant& value) { return value.IsEmptyOrNull() ? AnsiString() : VarToStr(value); }

int32_t RowInt32(const Variant& value, const char* column) {
  if (value.IsEmptyOrNull()) throw Exception(Format(SUnexpectedServerValue, {AnsiString(column)}));
  int64_t n = 0;
  try {
    n = value.AsInt64();
  } catch (const Exception&) {
    // The conversion's own error is replaced, so that the message names the column as it does for
    // NULL and for a value out of range.
    throw Exception(Format(SUnexpectedServerValue, {AnsiString(column)}));
  }
  // A value such as 3000000000 fits the 64-bit read but not the result; it is refused here instead
  // of being cut down by the cast.
  if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max())
    throw Exception(Format(SUnexpectedServerValue, {AnsiString(column)}));
  return static_cast<int32_t>(n);
}

// Names are compared without case, and the first match wins. Field positions count from 0, hence
// the 1 added to the result.
int32_t ColumnNo(TNXRecordSet& recordSet, const AnsiString& name) {
  TFieldDescs& fields = recordSet.Fields();
  for (int32_t i = 0; i < fields.Count(); ++i)
    if (fields.Items(i) && SameNameNoCase(fields.Items(i)->Name, name)) return i + 1;
  throw Exception(Format(SColumnNotFound, {name}));
}

}  // namespace ombrix::mycatalog
