/*
 * Turns names into MySQL identifiers and back, and turns the server's warnings into error objects.
 * Quoting ends in QuoteIdentifier, whether it is reached through Quote, through
 * QuoteIdentifierIfNeed or from MakeQualifiedName, which works on the shared instance from
 * MySQLInfo. For warnings, RequestWarningsFrom walks the record set and passes rows to
 * AddWarningRow, which builds an EMyError and creates the list only when there is something to put
 * in it. A null list therefore means that no warning was found.
 */
#include "mysql/provider/MyClassesInfo.h"

#include "provider/NXAccess.h"
#include "provider/NXAccessRecordSet.h"
#include "runtime/MemData.h"
#include "runtime/NXConvert.h"
#include "runtime/Variant.h"

namespace ombrix {

namespace {

constexpr char kBacktick = '`';

bool IsQuoteChar(char c) { return c == '`' || c == '"' || c == '\''; }

}  // namespace

// ---------------------------------------------------------------- TMySQLInfo

TMySQLInfo::TMySQLInfo(TSQLParserClass parserClass) : TSQLInfo(parserClass) {}

char TMySQLInfo::LeftQuote() const { return kBacktick; }
char TMySQLInfo::RightQuote() const { return kBacktick; }

bool TMySQLInfo::IsCursorSQLType(int code) const { return code == lxMySHOW; }

// Doubling keeps a backtick inside the name from ending the identifier: a`b becomes `a``b`. An
// empty name gives just the two enclosing backticks.
AnsiString TMySQLInfo::QuoteIdentifier(const AnsiString& value) {
  AnsiString r;
  // Exact for a name without backticks; each doubled one needs a byte more, and the string grows
  // by itself.
  r.reserve(value.size() + 2);
  r.push_back(kBacktick);
  for (char c : value) {
    r.push_back(c);
    if (c == kBacktick) r.push_back(kBacktick);
  }
  r.push_back(kBacktick);
  return r;
}

AnsiString TMySQLInfo::QuoteIdentifierIfNeed(const AnsiString& value) const {
  return QuotesNeeded(value) ? QuoteIdentifier(value) : value;
}

AnsiString TMySQLInfo::Quote(const AnsiString& value, char, char) const {
  // Only a name that already is one backtick identifier stays as it is. A
  // name in double or single quotes would be a string to the server, and a
  // name that merely starts and ends with a backtick could close the
  // identifier early: both are enclosed like any other name.
  if (IsProperlyQuoted(value, kBacktick, kBacktick)) return value;
  return QuoteIdentifier(value);
}

bool TMySQLInfo::IsQuoted(const AnsiString& value) const {
  // The size test must come first, since front() on an empty string is undefined. It also keeps a
  // lone quote character from counting as both the opening and the closing quote.
  if (value.size() < 2 || !IsQuoteChar(value.front())) return false;
  return IsProperlyQuoted(value, value.front(), value.front());
}

AnsiString TMySQLInfo::Unquote(const AnsiString& value) const {
  if (!IsQuoted(value)) return value;
  return UnquoteWith(value, value.front(), value.front());
}

void TMySQLInfo::SplitObjectName(const AnsiString& name, TSQLObjectInfo& info) const {
  TSQLInfo::SplitObjectName(name, info);
  // The base split leaves the qualifier in Schema, so it is copied before Schema is cleared: db.t
  // ends with Catalog db and an empty Schema.
  info.Catalog = info.Schema;
  info.Schema.clear();
}

void TMySQLInfo::SplitObjectName(const AnsiString& name, AnsiString& database,
                                 AnsiString& objName) const {
  TSQLObjectInfo info;
  // Calls the base split by its qualified name on purpose. The override above would already have
  // emptied Schema, and the database would come back empty.
  TSQLInfo::SplitObjectName(name, info);
  database = info.Schema;
  objName = info.Name;
}

AnsiString TMySQLInfo::NamesFromList(const std::vector<AnsiString>& list, bool normalizeNames,
                                     const AnsiString&) const {
  return TSQLInfo::NamesFromList(list, normalizeNames, ",");
}

const TMySQLInfo& MySQLInfo() {
  static const TMySQLInfo info(nullptr);
  return info;
}

// ---------------------------------------------------------------- TMyTableInfo

namespace {
std::unique_ptr<TNXTableInfo> CreateMyTableInfo(TNXTablesInfo* owner) {
  return std::make_unique<TMyTableInfo>(owner);
}
// Has static storage, so the pointer that ClassInfo hands out stays valid and is the same on every
// call.
const TTableInfoClassRec kMyTableInfoClass{"TMyTableInfo", &CreateMyTableInfo};
}  // namespace

TMyTableInfo::TMyTableInfo(TNXTablesInfo* owner) : TNXTableInfo(owner) {}

TTableInfoClass TMyTableInfo::ClassInfo() { return &kMyTableInfoClass; }

AnsiString TMyTableInfo::GetTableNameFull() const { return TableNameFull; }

void TMyTableInfo::SetTableNameFull(const AnsiString& value) { TableNameFull = value; }

// ---------------------------------------------------------------- EMyError

EMyError::EMyError(int32_t errorCode, const AnsiString& msg) : ENXError(errorCode, msg) {}

EMyError::EMyError(int32_t errorCode, const AnsiString& msg, const AnsiString& level)
    : ENXError(errorCode, msg), FLevel(level) {}

EMyError::EMyError(int32_t errorCode, WideString msg, const AnsiString& level)
    : ENXError(errorCode, std::move(msg)), FLevel(level) {}

// ---------------------------------------------------------------- warnings

void AddWarningRow(std::unique_ptr<TMyErrors>& list, const Variant& level, const Variant& code,
                   const Variant& message) {
  if (message.IsEmptyOrNull()) return;
  const AnsiString text = VarToStr(message);
  const AnsiString codeText = code.IsEmptyOrNull() ? AnsiString("0") : VarToStr(code);
  const AnsiString levelText = level.IsEmptyOrNull() ? AnsiString("Warning") : VarToStr(level);
  // Built before the list is touched: if StrToInt throws, a null list stays null and an existing
  // one is unchanged.
  auto error = std::make_unique<EMyError>(StrToInt(codeText), text, levelText);
  if (!list) list = std::make_unique<TMyErrors>();
  list->Add(std::move(error));
}

std::unique_ptr<TMyErrors> RequestWarningsFrom(TNXConnection& connection) {
  std::unique_ptr<TNXRecordSet> recordSet = connection.OpenRecordSet("SHOW WARNINGS");
  if (!recordSet) return nullptr;
  std::unique_ptr<TMyErrors> list;
  // Stays null until AllocRecBuf has run, which tells the cleanup whether there is a buffer to
  // free, for instance after the column count check fails.
  void* recBuf = nullptr;
  try {
    if (recordSet->Fields().Count() < 3)
      RaiseProviderError("SHOW WARNINGS returned fewer than 3 columns");
    recordSet->AllocRecBuf(recBuf);
    recordSet->SetToBegin();
    const TFieldDesc& levelField = *recordSet->Fields().Items(0);
    const TFieldDesc& codeField = *recordSet->Fields().Items(1);
    const TFieldDesc& messageField = *recordSet->Fields().Items(2);
    // Fetches before testing for the end, so the body runs only with a row in recBuf.
    for (recordSet->GetNextRecord(recBuf); !recordSet->GetEOF(); recordSet->GetNextRecord(recBuf)) {
      Variant level, code, message;
      recordSet->GetFieldAsVariant(messageField, recBuf, message);
      if (message.IsEmptyOrNull()) continue;
      recordSet->GetFieldAsVariant(codeField, recBuf, code);
      recordSet->GetFieldAsVariant(levelField, recBuf, level);
      AddWarningRow(list, level, code, message);
    }
  } catch (...) {
    if (recBuf) TData::FreeRecBuf(recBuf);
    try {
      connection.ReleaseRecordSet(recordSet);
    } catch (...) {
      // The first failure is the one the caller sees.
    }
    // Rethrows the original exception; one from the release has already been swallowed by the
    // inner handler.
    throw;
  }
  // Outside the try, so a release that throws here goes straight to the caller and does not run
  // the handler's cleanup a second time.
  if (recBuf) TData::FreeRecBuf(recBuf);
  connection.ReleaseRecordSet(recordSet);
  return list;
}

// ---------------------------------------------------------------- routines

AnsiString MakeQualifiedName(const AnsiString& database, const AnsiString& name,
                             const AnsiString& currentDatabase) {
  const TMySQLInfo& info = MySQLInfo();
  // Each part is quoted on its own, which leaves the dot outside the quotes as a separator. With
  // an empty current database, any non-empty database is written out.
  if (!database.empty() && database != currentDatabase)
    return info.QuoteIdentifierIfNeed(database) + "." + info.QuoteIdentifierIfNeed(name);
  return info.QuoteIdentifierIfNeed(name);
}

void RaiseProviderError(const AnsiString& msg) { throw Exception(std::string_view(msg)); }

// The text is formatted once; percent signs brought in by the arguments are not read as format
// codes again.
void RaiseProviderErrorFmt(const AnsiString& fmt, std::initializer_list<TVarRec> args) {
  RaiseProviderError(Format(std::string_view(fmt), args));
}

}  // namespace ombrix
