// The entry procedures of the catalog functions: whether a function runs at
// all, the rule for empty-text arguments, the normalisation of the names
// (trimmed catalogs, quotes removed, pattern defaults, the current database
// as default catalog, placeholder names), then the DBMS's catalog operation.
#include <functional>

#include "odbc/api/ODBC_Common.h"
#include "odbc/api/ODBC_Connection.h"
#include "odbc/api/ODBC_MetaData.h"
#include "odbc/api/ODBC_Statement.h"
#include "provider/NXAccess.h"
#include "provider/NXAccessRecordSet.h"
#include "provider/NXAccessSQLInfo.h"
#include "runtime/MemData.h"

namespace ombrix {

namespace {

// An argument's text: Null (not passed) gives the empty text.
AnsiString ArgText(const Variant& v) { return v.IsEmptyOrNull() ? AnsiString() : VarToStr(v); }
// An argument passed as the empty text (a Null argument never is).
bool IsEmptyText(const Variant& v) { return !v.IsEmptyOrNull() && VarToStr(v).empty(); }
// An argument passed as a text with characters.
bool IsFilledText(const Variant& v) { return !v.IsEmptyOrNull() && !VarToStr(v).empty(); }

// Decides what an argument that is empty after trimming becomes when the connection uses no
// placeholder catalog. Stays hands the empty name on to the DBMS operation, while CurrentDatabase
// replaces it with the connection's database name.
enum class TEmptyCatalog : uint8_t { Stays, CurrentDatabase };

// The normalisation steps shared by the entry procedures. Catalog and Schema
// answer false when the connection uses a placeholder name and the argument
// names another one (the function's result is then empty).
class TNameNormaliser {
public:
  // Keeps references to the metadata object and its connection, and the callers' lambda captures
  // that same object. A normaliser is therefore made on the stack for one call and must not
  // outlive it.
  TNameNormaliser(TODBCMetaData& metaData, std::function<AnsiString(const AnsiString&)> unQuote)
      : M(metaData), C(metaData.Connection()), UnQuote(std::move(unQuote)) {}

  // The placeholder case is settled first, so the `empty` choice has no effect there and an empty
  // catalog remains empty. The percentIsAny flag matters only in that case; otherwise a "%" goes
  // through UnQuote like another name.
  bool Catalog(AnsiString& catalog, TEmptyCatalog empty, bool percentIsAny = false) {
    if (C.UsesPlaceholderCatalog())
      return Placeholder(catalog, percentIsAny, M.GetDefaultCatalogName());
    if (!catalog.empty())
      catalog = UnQuote(catalog);
    else if (empty == TEmptyCatalog::CurrentDatabase)
      catalog = WideToUtf8(C.GetDatabaseName());
    return true;
  }

  // A pattern schema: an empty one stands for every schema.
  bool Schema(AnsiString& schema, bool pattern) {
    // The pattern flag doubles as percentIsAny: for a pattern function "%" matches the
    // placeholder, for the others it is compared as a plain name. An empty schema is left empty on
    // this path and is not turned into "%".
    if (C.UsesPlaceholderSchema()) return Placeholder(schema, pattern, M.GetDefaultSchemaName());
    if (pattern && schema.empty())
      schema = "%";
    else if (!schema.empty())
      schema = UnQuote(schema);
    return true;
  }

  // Table, column and procedure names have no placeholder, so nothing can be refused here. Without
  // pattern, an empty name stays empty and the DBMS operation receives it so.
  void Name(AnsiString& name, bool pattern) {
    if (pattern && name.empty())
      name = "%";
    else if (!name.empty())
      name = UnQuote(name);
  }

private:
  // Accepts an empty name, the placeholder itself in either letter case, or a lone "%" when
  // percentIsAny is set. With the placeholder "DEF", the name "def" is accepted and becomes "DEF",
  // "other" is refused, and a longer pattern such as "D%" is compared literally and refused.
  bool Placeholder(AnsiString& name, bool percentIsAny, const AnsiString& placeholder) {
    // The name must stay empty here: the entry procedures later pass catalog.empty() and
    // schema.empty() to FillPlaceholderNames to tell that the application named none.
    if (name.empty()) return true;
    if (!(percentIsAny && name == "%") && UpperAscii(UnQuote(name)) != UpperAscii(placeholder)) return false;
    // From here on the name has the connection's own spelling, whatever case, quotes or "%" the
    // application used.
    name = placeholder;
    return true;
  }

  TODBCMetaData& M;
  TODBCConnection& C;
  std::function<AnsiString(const AnsiString&)> UnQuote;
};

// The table types of SQLTablesW: quotes removed, split at commas, trimmed.
std::vector<AnsiString> SplitTableTypes(AnsiString text) {
  // A type list that was not passed asks for every type through the single piece "%".
  if (text.empty()) text = "%";
  // Quotes are dropped wherever they stand before the text is split, so a comma between quotes
  // separates too. 'TABLE', 'VIEW' becomes TABLE, VIEW and then the two pieces TABLE and VIEW.
  AnsiString bare;
  for (char c : text)
    if (c != '\'') bare += c;
  std::vector<AnsiString> pieces;
  // A text of nothing but quotes gives an empty list, unlike an empty text, which gave "%" above.
  if (bare.empty()) return pieces;
  size_t start = 0;
  for (;;) {
    size_t comma = bare.find(',', start);
    // Empty pieces are kept: "TABLE,,VIEW" gives three pieces with an empty one in the middle, and
    // a trailing comma adds an empty last piece. For the last piece the count is npos, which takes
    // the rest of the text.
    pieces.push_back(TrimBlanks(std::string_view(bare).substr(start, comma == AnsiString::npos ? AnsiString::npos : comma - start)));
    if (comma == AnsiString::npos) break;
    start = comma + 1;
  }
  return pieces;
}

}  // namespace

AnsiString TODBCMetaData::UnQuote(const AnsiString& text) const {
  // The identifier rules of the provider connection the statements run on.
  TODBCStatementHost* host = StatementHostOf(FConnection);
  // Each link of the chain from host to provider connection to SQL info may be null. The text then
  // comes back unchanged, with its quotes still on it.
  TNXConnection* internal = host ? host->GetInternalConnection() : nullptr;
  TSQLInfo* info = internal ? internal->GetSQLInfo() : nullptr;
  return info ? info->Unquote(text) : text;
}

// ---------------------------------------------------------------- the Tables forms

void TODBCMetaData::ExecAllCatalogs(TODBCStatement& statement) {
  // Without a placeholder the DBMS's own catalog list is the answer. With one, no catalog list is
  // asked for: the result is built here as a single row holding the placeholder name.
  if (!FConnection.UsesPlaceholderCatalog()) {
    GetCatalogs(statement);
    return;
  }
  // The order counts: the fields of the result are set up first, then a record buffer is taken
  // from the record set, the row is added through it, and the result is opened last.
  InitTablesFields(statement);
  TNXRecordSet& rs = statement.RecordSet();
  void* buffer = nullptr;
  rs.AllocRecBuf(buffer);
  try {
    const Variant null = Variant::Null();
    AddTablesRow(statement, buffer, Variant(GetDefaultCatalogName()), null, null, null, null);
  } catch (...) {
    // The buffer is a raw allocation with no owner, so it has to be freed on the failing path as
    // well as on the normal one before the exception goes on.
    TData::FreeRecBuf(buffer);
    throw;
  }
  TData::FreeRecBuf(buffer);
  OpenResult(statement, AnsiString());
}

void TODBCMetaData::ExecAllSchemas(TODBCStatement& statement) {
  // Works as ExecAllCatalogs does, with the name in the schema position of the row. Both branches
  // then meet at the FillPlaceholderNames call below.
  if (!FConnection.UsesPlaceholderSchema()) {
    GetSchemas(statement);
  } else {
    InitTablesFields(statement);
    TNXRecordSet& rs = statement.RecordSet();
    void* buffer = nullptr;
    rs.AllocRecBuf(buffer);
    try {
      const Variant null = Variant::Null();
      AddTablesRow(statement, buffer, null, Variant(GetDefaultSchemaName()), null, null, null);
    } catch (...) {
      TData::FreeRecBuf(buffer);
      throw;
    }
    TData::FreeRecBuf(buffer);
    OpenResult(statement, AnsiString());
  }
  // Writes a placeholder catalog into column 0 of the schema rows, whichever branch made them. No
  // schema column is given, since a placeholder schema is already in its row. Passing false for
  // both flags means that AppSignature2 does not hold the name back.
  FillPlaceholderNames(statement, {0}, {}, false, false);
}

// There are no name arguments to normalise, and neither the enabled check nor the placeholder step
// of ExecTables is applied on this path.
void TODBCMetaData::ExecTableTypes(TODBCStatement& statement) { GetTableTypes(statement); }

// ---------------------------------------------------------------- the other functions

void TODBCMetaData::ExecTables(TODBCStatement& statement, const Variant& catalogName, const Variant& schemaName,
                               const Variant& tableName, const Variant& tableType) {
  // A function that is switched off answers an empty result, not an error. So does an argument
  // passed as empty text, unless the connection treats such texts as Null; then ArgText makes both
  // cases the same empty text and the call goes on. A Null argument never stops the call here.
  if (!IsCatalogFunctionEnabled(TODBCMetaDataKind::mkTables) ||
      (!FConnection.EmptyStringsAsNullInMetadata() &&
       (IsEmptyText(catalogName) || IsEmptyText(schemaName) || IsEmptyText(tableName) ||
        IsEmptyText(tableType)))) {
    OpenEmptyTables(statement);
    return;
  }
  // Only the catalog is trimmed. A catalog of blanks alone passes the empty-text check above,
  // since it has characters, but is empty from here on and is handled like one that was not
  // passed.
  AnsiString catalog = TrimBlanks(ArgText(catalogName)), schema = ArgText(schemaName), table = ArgText(tableName);
  TNameNormaliser n(*this, [this](const AnsiString& s) { return UnQuote(s); });
  // An empty catalog stays empty for this function, so the search is not narrowed to the current
  // database as it is in ExecColumns. This is also the one caller that lets "%" match a
  // placeholder catalog.
  if (!n.Catalog(catalog, TEmptyCatalog::Stays, true) || !n.Schema(schema, true)) {
    OpenEmptyTables(statement);
    return;
  }
  n.Name(table, true);
  GetTables(statement, catalog, schema, table, SplitTableTypes(ArgText(tableType)));
  // The emptiness is read after normalisation on purpose. With a placeholder in use, an empty name
  // still means that the application gave none, whereas a given name or "%" has become the
  // placeholder. Without a placeholder the flags have no effect.
  FillPlaceholderNames(statement, {0}, {1}, catalog.empty(), schema.empty());
}

void TODBCMetaData::ExecTablePrivileges(TODBCStatement& statement, const Variant& catalogName,
                                        const Variant& schemaName, const Variant& tableName) {
  if (!IsCatalogFunctionEnabled(TODBCMetaDataKind::mkTablePrivileges) ||
      (!FConnection.EmptyStringsAsNullInMetadata() &&
       (IsEmptyText(catalogName) || IsEmptyText(schemaName) || IsEmptyText(tableName)))) {
    OpenEmptyTablePrivileges(statement);
    return;
  }
  AnsiString catalog = TrimBlanks(ArgText(catalogName)), schema = ArgText(schemaName), table = ArgText(tableName);
  TNameNormaliser n(*this, [this](const AnsiString& s) { return UnQuote(s); });
  // Unlike in ExecTables, a catalog that was not given means the current database here. The schema
  // and table remain patterns, so leaving them out matches every one.
  if (!n.Catalog(catalog, TEmptyCatalog::CurrentDatabase) || !n.Schema(schema, true)) {
    OpenEmptyTablePrivileges(statement);
    return;
  }
  n.Name(table, true);
  GetTablePrivileges(statement, catalog, schema, table);
  FillPlaceholderNames(statement, {0}, {1}, catalog.empty(), schema.empty());
}

void TODBCMetaData::ExecColumns(TODBCStatement& statement, const Variant& catalogName, const Variant& schemaName,
                                const Variant& tableName, const Variant& columnName) {
  // The column name falls under the empty-text rule too: passed as empty text it empties the
  // result, passed as Null it becomes "%" below and asks for all columns.
  if (!IsCatalogFunctionEnabled(TODBCMetaDataKind::mkColumns) ||
      (!FConnection.EmptyStringsAsNullInMetadata() &&
       (IsEmptyText(catalogName) || IsEmptyText(schemaName) || IsEmptyText(tableName) ||
        IsEmptyText(columnName)))) {
    OpenEmptyColumns(statement);
    return;
  }
  AnsiString catalog = TrimBlanks(ArgText(catalogName)), schema = ArgText(schemaName),
             table = ArgText(tableName), column = ArgText(columnName);
  TNameNormaliser n(*this, [this](const AnsiString& s) { return UnQuote(s); });
  if (!n.Catalog(catalog, TEmptyCatalog::CurrentDatabase) || !n.Schema(schema, true)) {
    OpenEmptyColumns(statement);
    return;
  }
  n.Name(table, true);
  n.Name(column, true);
  GetColumns(statement, catalog, schema, table, column);
  FillPlaceholderNames(statement, {0}, {1}, catalog.empty(), schema.empty());
}

void TODBCMetaData::ExecColumnPrivileges(TODBCStatement& statement, const Variant& catalogName,
                                         const Variant& schemaName, const Variant& tableName,
                                         const Variant& columnName) {
  // An empty catalog or schema counts against the call only when the connection supports that
  // level. An application that fills in empty text for a level the DBMS lacks still gets its rows.
  if (!IsCatalogFunctionEnabled(TODBCMetaDataKind::mkColumnPrivileges) ||
      (!FConnection.EmptyStringsAsNullInMetadata() &&
       ((FConnection.SupportsCatalogs() && IsEmptyText(catalogName)) ||
        (FConnection.SupportsSchemas() && IsEmptyText(schemaName)) || IsEmptyText(tableName) ||
        IsEmptyText(columnName)))) {
    OpenEmptyColumnPrivileges(statement);
    return;
  }
  AnsiString catalog = TrimBlanks(ArgText(catalogName)), schema = ArgText(schemaName),
             table = ArgText(tableName), column = ArgText(columnName);
  TNameNormaliser n(*this, [this](const AnsiString& s) { return UnQuote(s); });
  // The schema is a plain name here, so an empty one is passed on as it is, and with a placeholder
  // schema "%" is refused as another name.
  if (!n.Catalog(catalog, TEmptyCatalog::Stays) || !n.Schema(schema, false)) {
    OpenEmptyColumnPrivileges(statement);
    return;
  }
  // The table is an exact name while the column is a pattern: an empty table stays empty, but an
  // empty column becomes "%".
  n.Name(table, false);
  n.Name(column, true);
  GetColumnPrivileges(statement, catalog, schema, table, column);
  FillPlaceholderNames(statement, {0}, {1}, catalog.empty(), schema.empty());
}

void TODBCMetaData::ExecPrimaryKeys(TODBCStatement& statement, const Variant& catalogName,
                                    const Variant& schemaName, const Variant& tableName) {
  if (!IsCatalogFunctionEnabled(TODBCMetaDataKind::mkPrimaryKeys) ||
      (!FConnection.EmptyStringsAsNullInMetadata() &&
       ((FConnection.SupportsCatalogs() && IsEmptyText(catalogName)) ||
        (FConnection.SupportsSchemas() && IsEmptyText(schemaName)) || IsEmptyText(tableName)))) {
    OpenEmptyPrimaryKeys(statement);
    return;
  }
  AnsiString catalog = TrimBlanks(ArgText(catalogName)), schema = ArgText(schemaName), table = ArgText(tableName);
  TNameNormaliser n(*this, [this](const AnsiString& s) { return UnQuote(s); });
  // The keys of one table are asked for, so no argument is a pattern. A missing catalog means the
  // current database, while a missing schema or table reaches GetPrimaryKeys empty.
  if (!n.Catalog(catalog, TEmptyCatalog::CurrentDatabase) || !n.Schema(schema, false)) {
    OpenEmptyPrimaryKeys(statement);
    return;
  }
  n.Name(table, false);
  GetPrimaryKeys(statement, catalog, schema, table);
  FillPlaceholderNames(statement, {0}, {1}, catalog.empty(), schema.empty());
}

void TODBCMetaData::ExecForeignKeys(TODBCStatement& statement, const Variant& pkCatalogName,
                                    const Variant& pkSchemaName, const Variant& pkTableName,
                                    const Variant& fkCatalogName, const Variant& fkSchemaName,
                                    const Variant& fkTableName) {
  // Spare10011 answering false has the same effect as the function being switched off: the result
  // is empty whatever the arguments are.
  if (!IsCatalogFunctionEnabled(TODBCMetaDataKind::mkForeignKeys) || !FConnection.Spare10011()) {
    OpenEmptyForeignKeys(statement);
    return;
  }
  if (!FConnection.EmptyStringsAsNullInMetadata()) {
    const bool catalogs = FConnection.SupportsCatalogs(), schemas = FConnection.SupportsSchemas();
    // An empty catalog matters only beside a table name on the same side. With pkTable "orders"
    // and pkCatalog "" the result is empty; with pkTable Null, pkCatalog "" and only fkTable
    // filled, the call goes on. An empty schema stops it whatever the table is, and the two table
    // names stop it only when both are empty text.
    if ((IsFilledText(pkTableName) && IsEmptyText(pkCatalogName) && catalogs) ||
        (IsEmptyText(pkSchemaName) && schemas) ||
        (IsFilledText(fkTableName) && IsEmptyText(fkCatalogName) && catalogs) ||
        (IsEmptyText(fkSchemaName) && schemas) || (IsEmptyText(pkTableName) && IsEmptyText(fkTableName))) {
      OpenEmptyForeignKeys(statement);
      return;
    }
  }
  AnsiString pkCatalog = TrimBlanks(ArgText(pkCatalogName)), pkSchema = ArgText(pkSchemaName),
             pkTable = ArgText(pkTableName), fkCatalog = TrimBlanks(ArgText(fkCatalogName)),
             fkSchema = ArgText(fkSchemaName), fkTable = ArgText(fkTableName);
  TNameNormaliser n(*this, [this](const AnsiString& s) { return UnQuote(s); });
  // The two sides are checked alike, and one side naming something other than the placeholder is
  // enough to empty the whole result. Empty catalogs are not replaced by the current database on
  // either side.
  if (!n.Catalog(pkCatalog, TEmptyCatalog::Stays) || !n.Schema(pkSchema, false) ||
      !n.Catalog(fkCatalog, TEmptyCatalog::Stays) || !n.Schema(fkSchema, false)) {
    OpenEmptyForeignKeys(statement);
    return;
  }
  n.Name(pkTable, false);
  n.Name(fkTable, false);
  GetForeignKeys(statement, pkCatalog, pkSchema, pkTable, fkCatalog, fkSchema, fkTable);
  // Columns 0 and 1 hold the catalog and schema of the primary key table, 4 and 5 those of the
  // foreign key table. A name counts as not given only when both sides left it empty, so a catalog
  // given on one side gets both catalog columns written.
  FillPlaceholderNames(statement, {0, 4}, {1, 5}, pkCatalog.empty() && fkCatalog.empty(),
                       pkSchema.empty() && fkSchema.empty());
}

void TODBCMetaData::ExecSpecialColumns(TODBCStatement& statement, uint16_t identifierType,
                                       const Variant& catalogName, const Variant& schemaName,
                                       const Variant& tableName, int32_t scope, int32_t nullable) {
  if (!IsCatalogFunctionEnabled(TODBCMetaDataKind::mkSpecialColumns) ||
      (!FConnection.EmptyStringsAsNullInMetadata() &&
       ((FConnection.SupportsCatalogs() && IsEmptyText(catalogName)) ||
        (FConnection.SupportsSchemas() && IsEmptyText(schemaName)) || IsEmptyText(tableName)))) {
    OpenEmptySpecialColumns(statement);
    return;
  }
  AnsiString catalog = TrimBlanks(ArgText(catalogName)), schema = ArgText(schemaName), table = ArgText(tableName);
  TNameNormaliser n(*this, [this](const AnsiString& s) { return UnQuote(s); });
  // The identifier type, scope and nullable arguments are not looked at here; they go to
  // GetSpecialColumns as they came, after the names have passed.
  if (!n.Catalog(catalog, TEmptyCatalog::CurrentDatabase) || !n.Schema(schema, false)) {
    OpenEmptySpecialColumns(statement);
    return;
  }
  n.Name(table, false);
  // The result has no catalog or schema columns: no placeholders to write.
  GetSpecialColumns(statement, identifierType, catalog, schema, table, scope, nullable);
}

void TODBCMetaData::ExecStatistics(TODBCStatement& statement, const Variant& catalogName,
                                   const Variant& schemaName, const Variant& tableName, uint16_t unique,
                                   uint16_t reserved) {
  if (!IsCatalogFunctionEnabled(TODBCMetaDataKind::mkStatistics) ||
      (!FConnection.EmptyStringsAsNullInMetadata() &&
       ((FConnection.SupportsCatalogs() && IsEmptyText(catalogName)) ||
        (FConnection.SupportsSchemas() && IsEmptyText(schemaName)) || IsEmptyText(tableName)))) {
    OpenEmptyStatistics(statement);
    return;
  }
  AnsiString catalog = TrimBlanks(ArgText(catalogName)), schema = ArgText(schemaName), table = ArgText(tableName);
  TNameNormaliser n(*this, [this](const AnsiString& s) { return UnQuote(s); });
  // The names follow the rules of ExecPrimaryKeys: current database by default, no patterns. The
  // unique and reserved options are handed on unread.
  if (!n.Catalog(catalog, TEmptyCatalog::CurrentDatabase) || !n.Schema(schema, false)) {
    OpenEmptyStatistics(statement);
    return;
  }
  n.Name(table, false);
  GetStatistics(statement, catalog, schema, table, unique, reserved);
  FillPlaceholderNames(statement, {0}, {1}, catalog.empty(), schema.empty());
}

void TODBCMetaData::ExecProcedures(TODBCStatement& statement, const Variant& catalogName,
                                   const Variant& schemaName, const Variant& procName) {
  // Here an empty catalog or schema text stops the call even when the connection does not support
  // that level, unlike in ExecStatistics or ExecPrimaryKeys.
  if (!IsCatalogFunctionEnabled(TODBCMetaDataKind::mkProcedures) ||
      (!FConnection.EmptyStringsAsNullInMetadata() &&
       (IsEmptyText(catalogName) || IsEmptyText(schemaName) || IsEmptyText(procName)))) {
    OpenEmptyProcedures(statement);
    return;
  }
  AnsiString catalog = TrimBlanks(ArgText(catalogName)), schema = ArgText(schemaName), proc = ArgText(procName);
  TNameNormaliser n(*this, [this](const AnsiString& s) { return UnQuote(s); });
  // The catalog is a plain name that defaults to the current database; the schema and the
  // procedure name are patterns, with "%" standing in for an empty one.
  if (!n.Catalog(catalog, TEmptyCatalog::CurrentDatabase) || !n.Schema(schema, true)) {
    OpenEmptyProcedures(statement);
    return;
  }
  n.Name(proc, true);
  GetProcedures(statement, catalog, schema, proc);
  FillPlaceholderNames(statement, {0}, {1}, catalog.empty(), schema.empty());
}

void TODBCMetaData::ExecProcedureColumns(TODBCStatement& statement, const Variant& catalogName,
                                         const Variant& schemaName, const Variant& procName,
                                         const Variant& columnName) {
  if (!IsCatalogFunctionEnabled(TODBCMetaDataKind::mkProcedureColumns) ||
      (!FConnection.EmptyStringsAsNullInMetadata() &&
       (IsEmptyText(catalogName) || IsEmptyText(schemaName) || IsEmptyText(procName) ||
        IsEmptyText(columnName)))) {
    OpenEmptyProcedureColumns(statement);
    return;
  }
  AnsiString catalog = TrimBlanks(ArgText(catalogName)), schema = ArgText(schemaName), proc = ArgText(procName),
             column = ArgText(columnName);
  TNameNormaliser n(*this, [this](const AnsiString& s) { return UnQuote(s); });
  if (!n.Catalog(catalog, TEmptyCatalog::CurrentDatabase) || !n.Schema(schema, true)) {
    OpenEmptyProcedureColumns(statement);
    return;
  }
  // Both names are patterns, so with neither given the columns of every procedure in the chosen
  // catalog and schema are asked for.
  n.Name(proc, true);
  n.Name(column, true);
  GetProcedureColumns(statement, catalog, schema, proc, column);
  FillPlaceholderNames(statement, {0}, {1}, catalog.empty(), schema.empty());
}

// ---------------------------------------------------------------- placeholder names

void TODBCMetaData::FillPlaceholderNames(TODBCStatement& statement, const std::vector<int32_t>& catalogColumns,
                                         const std::vector<int32_t>& schemaColumns, bool catalogWasEmpty,
                                         bool schemaWasEmpty) {
  const bool catalogs = FConnection.UsesPlaceholderCatalog(), schemas = FConnection.UsesPlaceholderSchema();
  // With no placeholder in use, or no columns to write, the result is left exactly as the DBMS
  // operation opened it, neither walked nor rewound.
  if ((!catalogs && !schemas) || (catalogColumns.empty() && schemaColumns.empty())) return;
  TODBCEnvironment* env = RootEnvironment(FConnection);
  const bool signature2 = env && env->AppSignature2;
  // When the environment has AppSignature2 set, a name the application left empty is not written
  // and the column keeps what the result holds. Without an environment the flag counts as unset
  // and the name is written.
  const bool writeCatalog = catalogs && !(signature2 && catalogWasEmpty);
  const bool writeSchema = schemas && !(signature2 && schemaWasEmpty);
  statement.SetCursorOpen(true);
  TNXRecordSet& rs = statement.RecordSet();
  rs.SetToBegin();
  void* buffer = nullptr;
  rs.AllocRecBuf(buffer);
  try {
    TFieldDescs& fields = rs.Fields();
    auto put = [&](int32_t column, const AnsiString& name) {
      // A column index the result does not have is skipped, so a result with fewer fields is not
      // written past its end.
      if (column >= 0 && column < fields.Count()) rs.PutFieldAsVariant(*fields.Items(column), buffer, Variant(name));
    };
    for (;;) {
      // The end is tested after the read and before the writes, so an empty result leaves the loop
      // without a record being put.
      rs.GetNextRecord(buffer);
      if (rs.GetEOF()) break;
      if (writeCatalog)
        for (int32_t c : catalogColumns) put(c, GetDefaultCatalogName());
      if (writeSchema)
        for (int32_t c : schemaColumns) put(c, GetDefaultSchemaName());
      // The names were put into the buffer only; this call stores the changed record in the record
      // set before the next read reuses the buffer.
      rs.PutRecord(buffer);
    }
  } catch (...) {
    TData::FreeRecBuf(buffer);
    throw;
  }
  TData::FreeRecBuf(buffer);
  // The walk has left the record set at its end. Without going back, the application's first fetch
  // would find no rows.
  RewindResult(statement);
}

}  // namespace ombrix
