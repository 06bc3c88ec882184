// The entry procedures of the catalog functions: whether a function runs at
// all, the rule for empty-text arguments, the normalisation of the names
// (catalogs without trailing blanks, quotes removed, pattern defaults, the current database
// as default catalog, placeholder names), then the DBMS's catalog operation.
#include <functional>
#include <initializer_list>

#include "odbc/api/ODBC_Common.h"
#include "odbc/api/ODBC_Connection.h"
#include "odbc/api/ODBC_SQLTextLexer.h"
#include "odbc/catalog/ODBC_MetaData.h"
#include "odbc/api/ODBC_Statement.h"
#include "provider/NXAccess.h"
#include "provider/NXAccessRecordSet.h"
#include "provider/NXAccessSQLInfo.h"
#include "runtime/MemData.h"

namespace ombrix {

namespace {

// An argument's text: Null (not passed) gives the empty text.
AnsiString ArgText(const Variant& v) { return v.IsEmptyOrNull() ? AnsiString() : VarToStr(v); }

// A catalog argument without its trailing blanks (no database's name ends
// in one). A leading blank is part of the name (` db` is not `db`), unless a
// quoted name follows it.
AnsiString CatalogArgument(const AnsiString& text) {
  // The blanks on both sides are cut only to look at the first character. "  `db` " comes back as
  // "`db`", so that the quote leads when the text reaches UnQuote, while " db " comes back as "
  // db" with its leading blank kept.
  const AnsiString trimmed = TrimBlanks(text);
  if (!trimmed.empty() && (trimmed.front() == '`' || trimmed.front() == '"' || trimmed.front() == '[')) return trimmed;
  return SQLTextTrimRight(text);
}
// An argument passed as the empty text (a Null argument never is).
bool IsEmptyText(const Variant& v) { return !v.IsEmptyOrNull() && VarToStr(v).empty(); }
// An argument passed as a text with characters.
bool IsFilledText(const Variant& v) { return !v.IsEmptyOrNull() && !VarToStr(v).empty(); }

// What an empty catalog becomes on a connection without a placeholder catalog: Stays passes it on
// empty, so the DBMS's operation sees that none was given, and CurrentDatabase puts the
// connection's database in its place.
enum class TEmptyCatalog : uint8_t { Stays, CurrentDatabase };

// The normalisation steps shared by the entry procedures. Catalog and Schema
// answer false when the connection uses a placeholder name and the argument
// names another one (the function's result is then empty).
class TNameNormaliser {
public:
  // Keeps references to the metadata object and its connection, so a normaliser must not outlive
  // either. The entry procedures create it as a local for a single call.
  TNameNormaliser(TODBCMetaData& metaData, std::function<AnsiString(const AnsiString&)> unQuote)
      : M(metaData), C(metaData.Connection()), UnQuote(std::move(unQuote)) {}

  // Changes the name in place. The placeholder check comes first, so on such a connection an empty
  // catalog stays empty even under CurrentDatabase, and the database name is not used.
  bool Catalog(AnsiString& catalog, TEmptyCatalog empty, bool percentIsAny = false) {
    if (C.UsesPlaceholderCatalog())
      return Placeholder(catalog, percentIsAny, M.GetDefaultCatalogName());
    // Only text from the application is unquoted. The database name is taken as it is, converted
    // from wide text to UTF-8.
    if (!catalog.empty())
      catalog = UnQuote(catalog);
    else if (empty == TEmptyCatalog::CurrentDatabase)
      catalog = WideToUtf8(C.GetDatabaseName());
    return true;
  }

  // A pattern schema: an empty one stands for every schema.
  bool Schema(AnsiString& schema, bool pattern) {
    // The pattern flag doubles as percentIsAny: for a pattern schema "%" matches the placeholder,
    // for an exact one it is compared like any other name. An empty schema stays empty here
    // instead of becoming "%".
    if (C.UsesPlaceholderSchema()) return Placeholder(schema, pattern, M.GetDefaultSchemaName());
    if (pattern && schema.empty())
      schema = "%";
    else if (!schema.empty())
      schema = UnQuote(schema);
    return true;
  }

  // Cannot fail, as tables, procedures and columns have no placeholder names. An empty name that
  // is not a pattern stays empty and is left to the DBMS's operation.
  void Name(AnsiString& name, bool pattern) {
    if (pattern && name.empty())
      name = "%";
    else if (!name.empty())
      name = UnQuote(name);
  }

private:
  bool Placeholder(AnsiString& name, bool percentIsAny, const AnsiString& placeholder) {
    // The empty name is accepted but not replaced, because the callers later test for emptiness to
    // tell FillPlaceholderNames that no name was given.
    if (name.empty()) return true;
    // Quotes and letter case do not count. With a placeholder "def", the argument "`DEF`" is
    // unquoted to "DEF", matches, and is replaced by "def"; "other" gives false.
    if (!(percentIsAny && name == "%") && UpperAscii(UnQuote(name)) != UpperAscii(placeholder)) return false;
    name = placeholder;
    return true;
  }

  TODBCMetaData& M;
  TODBCConnection& C;
  std::function<AnsiString(const AnsiString&)> UnQuote;
};

// The table types of SQLTablesW: quotes removed, split at commas, trimmed.
std::vector<AnsiString> SplitTableTypes(AnsiString text) {
  // No type given means all types: the result is the single piece "%".
  if (text.empty()) text = "%";
  AnsiString bare;
  // Quotes are dropped wherever they stand, before the split, so a comma between quotes separates
  // too: "'TABLE','VIEW'" becomes "TABLE,VIEW".
  for (char c : text)
    if (c != '\'') bare += c;
  std::vector<AnsiString> pieces;
  // Reached when the text held nothing but quotes. The list is then empty, unlike the "%" that an
  // empty text gives.
  if (bare.empty()) return pieces;
  size_t start = 0;
  // For "TABLE, VIEW" the first comma is at 5, which gives "TABLE"; the search goes on at 6 and
  // the rest is trimmed to "VIEW". A trailing comma adds an empty last piece: start then equals
  // the length, which substr still allows.
  for (;;) {
    size_t comma = bare.find(',', start);
    pieces.push_back(TrimBlanks(std::string_view(bare).substr(start, comma == AnsiString::npos ? AnsiString::npos : comma - start)));
    if (comma == AnsiString::npos) break;
    start = comma + 1;
  }
  return pieces;
}

// Which empty-text arguments (not Null) give an empty result, unless the
// connection takes empty texts as Null in catalog calls: any of them, or
// the catalog and schema only where the DBMS has catalogs and schemas (the
// names always).
enum class TEmptyArgs : uint8_t { AnyName, SupportedName };

// What tells the entry procedures of the catalog functions apart.
struct TEntryRule {
  // Asked of IsCatalogFunctionEnabled before anything else; a disabled function answers with its
  // empty result.
  TODBCMetaDataKind Kind;
  TEmptyArgs EmptyArgs;
  TEmptyCatalog EmptyCatalog;
  bool CatalogPercentIsAny;  // "%" matches a placeholder catalog
  // Has two effects: an empty schema becomes "%", and "%" matches a placeholder schema.
  bool SchemaPattern;
  bool NamePattern;          // the table or procedure name
  // Also decides whether the fourth argument is read as a column at all. When false, Column stays
  // empty, which keeps the table type of ExecTables out of it.
  bool ColumnPattern;        // the column name, where there is one
  bool FillPlaceholders;     // the result has catalog and schema columns
};

// The names after normalisation.
struct TEntryNames {
  // On a connection with placeholder names, an empty Catalog or Schema here means that the
  // application gave none. RunEntry relies on this after the run.
  AnsiString Catalog, Schema, Name, Column;
};

// The arguments: catalog, schema, table or procedure name, then the
// column name where the function has one (the table type of SQLTables is
// read by its own function; only its empty-text check happens here).
using TEntryArgs = std::initializer_list<std::reference_wrapper<const Variant>>;

// The one entry procedure: whether the function runs at all, the rule for
// empty-text arguments, the normalisation of the names, the DBMS's catalog
// operation, then the placeholder names.
void RunEntry(TODBCMetaData& m, const TEntryRule& rule, TEntryArgs args,
              const std::function<AnsiString(const AnsiString&)>& unQuote,
              const std::function<void()>& openEmpty,
              const std::function<void(const TEntryNames&)>& run, TODBCStatement& statement) {
  // The first three arguments are read without a check, so a caller must pass at least catalog,
  // schema and name. Arguments after the fourth are ignored.
  TODBCConnection& c = m.Connection();
  const Variant* a[4] = {};
  size_t count = 0;
  // The wrapper converts to a reference to the caller's Variant, so the stored address is that of
  // the argument itself and stays valid after the list's wrappers are gone.
  for (const Variant& v : args)
    if (count < 4) a[count++] = &v;
  auto emptyText = [&] {
    for (size_t i = 0; i < count; ++i) {
      // Positions 0 and 1 are the catalog and schema, from 2 on the names. Under SupportedName, an
      // empty schema on a DBMS without schemas is passed over, while an empty table name still
      // gives the empty result.
      const bool checked = rule.EmptyArgs == TEmptyArgs::AnyName || i >= 2 ||
                           (i == 0 ? c.SupportsCatalogs() : c.SupportsSchemas());
      if (checked && IsEmptyText(*a[i])) return true;
    }
    return false;
  };
  // This check must see the raw arguments, because ArgText turns Null and empty text into the same
  // empty string and the difference is lost from there on.
  if (!m.IsCatalogFunctionEnabled(rule.Kind) || (!c.EmptyStringsAsNullInMetadata() && emptyText())) {
    openEmpty();
    return;
  }
  // Only the catalog loses its trailing blanks; the schema, name and column keep theirs.
  TEntryNames n{CatalogArgument(ArgText(*a[0])), ArgText(*a[1]), ArgText(*a[2]),
                rule.ColumnPattern && count > 3 ? ArgText(*a[3]) : AnsiString()};
  TNameNormaliser norm(m, unQuote);
  // A name other than the placeholder can match nothing, so the DBMS is not asked and the
  // function's own empty result is opened.
  if (!norm.Catalog(n.Catalog, rule.EmptyCatalog, rule.CatalogPercentIsAny) ||
      !norm.Schema(n.Schema, rule.SchemaPattern)) {
    openEmpty();
    return;
  }
  norm.Name(n.Name, rule.NamePattern);
  if (rule.ColumnPattern) norm.Name(n.Column, true);
  // The names are passed as const, so the emptiness tests below still describe what normalisation
  // left.
  run(n);
  // The catalog is result column 0 and the schema column 1, counted from zero, in each function
  // whose rule sets FillPlaceholders.
  if (rule.FillPlaceholders)
    m.FillPlaceholderNames(statement, {0}, {1}, n.Catalog.empty(), n.Schema.empty());
}

}  // namespace

AnsiString TODBCMetaData::UnQuote(const AnsiString& text) const {
  // The identifier rules of the provider connection the statements run on.
  TODBCStatementHost* host = StatementHostOf(FConnection);
  TNXConnection* internal = host ? host->GetInternalConnection() : nullptr;
  TSQLInfo* info = internal ? internal->GetSQLInfo() : nullptr;
  // If the host, its internal connection or the SQL info is absent, the text comes back unchanged,
  // quotes included.
  return info ? info->Unquote(text) : text;
}

// ---------------------------------------------------------------- the Tables forms

void TODBCMetaData::ExecAllCatalogs(TODBCStatement& statement) {
  // A placeholder catalog is not known to the DBMS, so the list is built here as one row holding
  // that name, with the other columns Null.
  if (!FConnection.UsesPlaceholderCatalog()) {
    GetCatalogs(statement);
    return;
  }
  InitTablesFields(statement);
  TNXRecordSet& rs = statement.RecordSet();
  // The buffer is allocated after the fields are set up and before the try block, so the handler
  // frees it only once the allocation has succeeded.
  void* buffer = nullptr;
  rs.AllocRecBuf(buffer);
  try {
    const Variant null = Variant::Null();
    AddTablesRow(statement, buffer, Variant(GetDefaultCatalogName()), null, null, null, null);
  } catch (...) {
    // The buffer is a raw pointer that no object owns, so it has to be freed both here and on the
    // normal path.
    TData::FreeRecBuf(buffer);
    throw;
  }
  TData::FreeRecBuf(buffer);
  OpenResult(statement, AnsiString());
}

void TODBCMetaData::ExecAllSchemas(TODBCStatement& statement) {
  // As with the catalogs, a placeholder schema gives one locally built row, here with the name in
  // the schema column.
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
  // Runs after both branches, since either may leave the catalog column without the placeholder.
  // Only column 0 is listed, as the schema is already in the rows. Both flags are false, so
  // AppSignature2 does not hold the name back.
  FillPlaceholderNames(statement, {0}, {}, false, false);
}

void TODBCMetaData::ExecTableTypes(TODBCStatement& statement) { GetTableTypes(statement); }

// ---------------------------------------------------------------- the other functions

void TODBCMetaData::ExecTables(TODBCStatement& statement, const Variant& catalogName, const Variant& schemaName,
                               const Variant& tableName, const Variant& tableType) {
  // An empty catalog stays empty here instead of narrowing the search to the current database, and
  // "%" is accepted for a placeholder catalog.
  static constexpr TEntryRule kRule{TODBCMetaDataKind::mkTables, TEmptyArgs::AnyName,
                                    TEmptyCatalog::Stays, true, true, true, false, true};
  // The table type is passed as the fourth argument for the empty-text check only. A Null type
  // becomes "%" in SplitTableTypes; an empty one ends in the empty result, unless the connection
  // takes empty texts as Null, and then it becomes "%" too.
  RunEntry(*this, kRule, {catalogName, schemaName, tableName, tableType}, [this](const AnsiString& s) { return UnQuote(s); },
           [&] { OpenEmptyTables(statement); },
           [&](const TEntryNames& n) {
             GetTables(statement, n.Catalog, n.Schema, n.Name, SplitTableTypes(ArgText(tableType)));
           },
           statement);
}

void TODBCMetaData::ExecTablePrivileges(TODBCStatement& statement, const Variant& catalogName,
                                        const Variant& schemaName, const Variant& tableName) {
  // The catalog is not a pattern: on a connection with a placeholder catalog, "%" counts as
  // another name and gives the empty result.
  static constexpr TEntryRule kRule{TODBCMetaDataKind::mkTablePrivileges, TEmptyArgs::AnyName,
                                    TEmptyCatalog::CurrentDatabase, false, true, true, false, true};
  RunEntry(*this, kRule, {catalogName, schemaName, tableName}, [this](const AnsiString& s) { return UnQuote(s); },
           [&] { OpenEmptyTablePrivileges(statement); },
           [&](const TEntryNames& n) { GetTablePrivileges(statement, n.Catalog, n.Schema, n.Name); },
           statement);
}

void TODBCMetaData::ExecColumns(TODBCStatement& statement, const Variant& catalogName, const Variant& schemaName,
                                const Variant& tableName, const Variant& columnName) {
  // The schema, table and column are patterns, so a Null for any of them is widened to "%", except
  // a schema on a placeholder connection, which stays empty.
  static constexpr TEntryRule kRule{TODBCMetaDataKind::mkColumns, TEmptyArgs::AnyName,
                                    TEmptyCatalog::CurrentDatabase, false, true, true, true, true};
  RunEntry(*this, kRule, {catalogName, schemaName, tableName, columnName}, [this](const AnsiString& s) { return UnQuote(s); },
           [&] { OpenEmptyColumns(statement); },
           [&](const TEntryNames& n) { GetColumns(statement, n.Catalog, n.Schema, n.Name, n.Column); },
           statement);
}

void TODBCMetaData::ExecColumnPrivileges(TODBCStatement& statement, const Variant& catalogName,
                                         const Variant& schemaName, const Variant& tableName,
                                         const Variant& columnName) {
  // Only the column is a pattern. An empty schema or table reaches GetColumnPrivileges empty, not
  // as "%", and so does an empty catalog, as it is not replaced by the current database.
  static constexpr TEntryRule kRule{TODBCMetaDataKind::mkColumnPrivileges, TEmptyArgs::SupportedName,
                                    TEmptyCatalog::Stays, false, false, false, true, true};
  RunEntry(*this, kRule, {catalogName, schemaName, tableName, columnName}, [this](const AnsiString& s) { return UnQuote(s); },
           [&] { OpenEmptyColumnPrivileges(statement); },
           [&](const TEntryNames& n) {
             GetColumnPrivileges(statement, n.Catalog, n.Schema, n.Name, n.Column);
           },
           statement);
}

void TODBCMetaData::ExecPrimaryKeys(TODBCStatement& statement, const Variant& catalogName,
                                    const Variant& schemaName, const Variant& tableName) {
  // All names are exact, so "%" has no special meaning in these steps, and a Null table name is
  // handed on as empty text.
  static constexpr TEntryRule kRule{TODBCMetaDataKind::mkPrimaryKeys, TEmptyArgs::SupportedName,
                                    TEmptyCatalog::CurrentDatabase, false, false, false, false, true};
  RunEntry(*this, kRule, {catalogName, schemaName, tableName}, [this](const AnsiString& s) { return UnQuote(s); },
           [&] { OpenEmptyPrimaryKeys(statement); },
           [&](const TEntryNames& n) { GetPrimaryKeys(statement, n.Catalog, n.Schema, n.Name); },
           statement);
}

void TODBCMetaData::ExecForeignKeys(TODBCStatement& statement, const Variant& pkCatalogName,
                                    const Variant& pkSchemaName, const Variant& pkTableName,
                                    const Variant& fkCatalogName, const Variant& fkSchemaName,
                                    const Variant& fkTableName) {
  // Both conditions must hold; if either fails, the result is empty whatever the arguments are.
  if (!IsCatalogFunctionEnabled(TODBCMetaDataKind::mkForeignKeys) || !FConnection.Spare10011()) {
    OpenEmptyForeignKeys(statement);
    return;
  }
  // An empty catalog counts only when the table of the same side is filled: pkTable "orders" with
  // pkCatalog "" gives the empty result, but pkCatalog "" with a Null pkTable passes. An empty
  // schema counts on either side, whatever the table. Empty table names count only when both are
  // empty texts.
  if (!FConnection.EmptyStringsAsNullInMetadata()) {
    const bool catalogs = FConnection.SupportsCatalogs(), schemas = FConnection.SupportsSchemas();
    if ((IsFilledText(pkTableName) && IsEmptyText(pkCatalogName) && catalogs) ||
        (IsEmptyText(pkSchemaName) && schemas) ||
        (IsFilledText(fkTableName) && IsEmptyText(fkCatalogName) && catalogs) ||
        (IsEmptyText(fkSchemaName) && schemas) || (IsEmptyText(pkTableName) && IsEmptyText(fkTableName))) {
      OpenEmptyForeignKeys(statement);
      return;
    }
  }
  // Two sets of three names do not fit RunEntry, which handles one set, so its steps are repeated
  // here in the same order.
  AnsiString pkCatalog = CatalogArgument(ArgText(pkCatalogName)), pkSchema = ArgText(pkSchemaName),
             pkTable = ArgText(pkTableName), fkCatalog = CatalogArgument(ArgText(fkCatalogName)),
             fkSchema = ArgText(fkSchemaName), fkTable = ArgText(fkTableName);
  TNameNormaliser n(*this, [this](const AnsiString& s) { return UnQuote(s); });
  // One side naming something other than the placeholder is enough for an empty result, even if
  // the other side matches.
  if (!n.Catalog(pkCatalog, TEmptyCatalog::Stays) || !n.Schema(pkSchema, false) ||
      !n.Catalog(fkCatalog, TEmptyCatalog::Stays) || !n.Schema(fkSchema, false)) {
    OpenEmptyForeignKeys(statement);
    return;
  }
  n.Name(pkTable, false);
  n.Name(fkTable, false);
  GetForeignKeys(statement, pkCatalog, pkSchema, pkTable, fkCatalog, fkSchema, fkTable);
  // Columns 0 and 1 belong to the primary key side, 4 and 5 to the foreign key side. One flag
  // covers both sides: if just pkCatalog was given, the flag is false and the placeholder is
  // written to column 0 and column 4 alike.
  FillPlaceholderNames(statement, {0, 4}, {1, 5}, pkCatalog.empty() && fkCatalog.empty(),
                       pkSchema.empty() && fkSchema.empty());
}

void TODBCMetaData::ExecSpecialColumns(TODBCStatement& statement, uint16_t identifierType,
                                       const Variant& catalogName, const Variant& schemaName,
                                       const Variant& tableName, int32_t scope, int32_t nullable) {
  // The result has no catalog or schema columns: no placeholders to write.
  static constexpr TEntryRule kRule{TODBCMetaDataKind::mkSpecialColumns, TEmptyArgs::SupportedName,
                                    TEmptyCatalog::CurrentDatabase, false, false, false, false, false};
  // The identifier type, scope and nullable values skip normalisation and reach GetSpecialColumns
  // as they were passed.
  RunEntry(*this, kRule, {catalogName, schemaName, tableName}, [this](const AnsiString& s) { return UnQuote(s); },
           [&] { OpenEmptySpecialColumns(statement); },
           [&](const TEntryNames& n) {
             GetSpecialColumns(statement, identifierType, n.Catalog, n.Schema, n.Name, scope, nullable);
           },
           statement);
}

void TODBCMetaData::ExecStatistics(TODBCStatement& statement, const Variant& catalogName,
                                   const Variant& schemaName, const Variant& tableName, uint16_t unique,
                                   uint16_t reserved) {
  // The names are exact, with an empty catalog replaced by the current database; unique and
  // reserved are handed on unchanged.
  static constexpr TEntryRule kRule{TODBCMetaDataKind::mkStatistics, TEmptyArgs::SupportedName,
                                    TEmptyCatalog::CurrentDatabase, false, false, false, false, true};
  RunEntry(*this, kRule, {catalogName, schemaName, tableName}, [this](const AnsiString& s) { return UnQuote(s); },
           [&] { OpenEmptyStatistics(statement); },
           [&](const TEntryNames& n) {
             GetStatistics(statement, n.Catalog, n.Schema, n.Name, unique, reserved);
           },
           statement);
}

void TODBCMetaData::ExecProcedures(TODBCStatement& statement, const Variant& catalogName,
                                   const Variant& schemaName, const Variant& procName) {
  // Same rule as the table privileges: the schema and procedure name are patterns, the catalog is
  // not.
  static constexpr TEntryRule kRule{TODBCMetaDataKind::mkProcedures, TEmptyArgs::AnyName,
                                    TEmptyCatalog::CurrentDatabase, false, true, true, false, true};
  RunEntry(*this, kRule, {catalogName, schemaName, procName}, [this](const AnsiString& s) { return UnQuote(s); },
           [&] { OpenEmptyProcedures(statement); },
           [&](const TEntryNames& n) { GetProcedures(statement, n.Catalog, n.Schema, n.Name); },
           statement);
}

void TODBCMetaData::ExecProcedureColumns(TODBCStatement& statement, const Variant& catalogName,
                                         const Variant& schemaName, const Variant& procName,
                                         const Variant& columnName) {
  // Same rule as ExecColumns, with the procedure in the table's place.
  static constexpr TEntryRule kRule{TODBCMetaDataKind::mkProcedureColumns, TEmptyArgs::AnyName,
                                    TEmptyCatalog::CurrentDatabase, false, true, true, true, true};
  RunEntry(*this, kRule, {catalogName, schemaName, procName, columnName}, [this](const AnsiString& s) { return UnQuote(s); },
           [&] { OpenEmptyProcedureColumns(statement); },
           [&](const TEntryNames& n) {
             GetProcedureColumns(statement, n.Catalog, n.Schema, n.Name, n.Column);
           },
           statement);
}

// ---------------------------------------------------------------- placeholder names

void TODBCMetaData::FillPlaceholderNames(TODBCStatement& statement, const std::vector<int32_t>& catalogColumns,
                                         const std::vector<int32_t>& schemaColumns, bool catalogWasEmpty,
                                         bool schemaWasEmpty) {
  const bool catalogs = FConnection.UsesPlaceholderCatalog(), schemas = FConnection.UsesPlaceholderSchema();
  // Without placeholders the result is left as the operation opened it, with no pass over the rows
  // and no rewind.
  if ((!catalogs && !schemas) || (catalogColumns.empty() && schemaColumns.empty())) return;
  TODBCEnvironment* env = RootEnvironment(FConnection);
  // With AppSignature2 set, a column is left as it is when its argument was empty: an application
  // that gave no catalog does not get the placeholder one. If there is no environment, the flag
  // counts as not set.
  const bool signature2 = env && env->AppSignature2;
  const bool writeCatalog = catalogs && !(signature2 && catalogWasEmpty);
  const bool writeSchema = schemas && !(signature2 && schemaWasEmpty);
  statement.SetCursorOpen(true);
  TNXRecordSet& rs = statement.RecordSet();
  // The pass has to start before the first record, as the loop reads with GetNextRecord before it
  // writes.
  rs.SetToBegin();
  void* buffer = nullptr;
  rs.AllocRecBuf(buffer);
  try {
    TFieldDescs& fields = rs.Fields();
    // A column index outside the result's fields is skipped, so a result with fewer columns does
    // no harm.
    auto put = [&](int32_t column, const AnsiString& name) {
      if (column >= 0 && column < fields.Count()) rs.PutFieldAsVariant(*fields.Items(column), buffer, Variant(name));
    };
    for (;;) {
      // The end is known only after a read, so the test stands between reading and writing;
      // otherwise the last buffer would be written once more.
      rs.GetNextRecord(buffer);
      if (rs.GetEOF()) break;
      if (writeCatalog)
        for (int32_t c : catalogColumns) put(c, GetDefaultCatalogName());
      if (writeSchema)
        for (int32_t c : schemaColumns) put(c, GetDefaultSchemaName());
      // The names so far exist only in the buffer; this stores them in the record just read.
      rs.PutRecord(buffer);
    }
  } catch (...) {
    TData::FreeRecBuf(buffer);
    throw;
  }
  TData::FreeRecBuf(buffer);
  // The loop leaves the record set at its end, so it is rewound for the application to fetch from
  // the first row.
  RewindResult(statement);
}

}  // namespace ombrix
