// The MySQL catalog queries behind SQLTables and SQLTablePrivileges: the
// catalog list, the table types, the tables of one or more databases and the
// privileges on tables.
//
// Every value placed into the SQL text is a MySQL string literal written
// with the connection's own escaping, and every name placed between
// backquotes has its backquotes doubled, so no argument changes what the
// query does.
#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "mysql/provider/MyClasses.h"
#include "mysql/provider/MyClassesInfo.h"
#include "mysql/provider/MyClassesRecordSet.h"
#include "odbc/api/ODBC_Common.h"
#include "odbc/api/ODBC_Descriptor.h"
#include "odbc/api/ODBC_SQLTextLexer.h"
#include "odbc/api/ODBC_Statement.h"
#include "odbc/catalog/ODBC_MetaDataRows.h"
#include "odbc/mysql/ODBC_MySQL.h"
#include "odbc/mysql/ODBC_MySQLCatalogQuery.h"
#include "odbc/mysql/ODBC_MySQLDescriptor.h"
#include "odbc/mysql/ODBC_MySQLMetaData.h"
#include "provider/NXAccessProps.h"
#include "provider/NXAccessRecordSet.h"
#include "provider/NXAccessSQLInfo.h"
#include "runtime/MemData.h"
#include "runtime/NXConvert.h"
#include "runtime/Variant.h"

namespace ombrix {

namespace {

// The tables of databases matched by a pattern (a plain name is a pattern
// without wildcards), in the columns of the Tables result; the %s after the
// patterns is the condition on the kinds of table kept. A sequence is a
// table (it is read as one).
#define TABLES_COLUMNS                                                                                   \
  "SELECT TABLE_SCHEMA AS TABLE_CAT, NULL AS TABLE_SCHEM, TABLE_NAME, CASE WHEN TABLE_TYPE IN ('BASE "   \
  "TABLE', 'SEQUENCE') THEN 'TABLE' ELSE TABLE_TYPE END AS TABLE_TYPE, TABLE_COMMENT AS REMARKS FROM "   \
  "INFORMATION_SCHEMA.TABLES "
const char STablesSQL[] = TABLES_COLUMNS
    "WHERE TABLE_SCHEMA LIKE '%s' AND TABLE_NAME LIKE '%s' AND (@@lower_case_table_names <> 0 OR "
    "(CONVERT(TABLE_SCHEMA USING utf8mb4) COLLATE utf8mb4_bin LIKE '%s' AND CONVERT(TABLE_NAME USING utf8mb4) "
    "COLLATE utf8mb4_bin LIKE '%s')) AND %s ORDER BY 4, 1, cast(TABLE_NAME as binary)";

// The tables named by identifiers (SQL_ATTR_METADATA_ID on), or those of
// the current database: the first %s holds the conditions on the names, the
// second the condition on the kinds of table kept.
const char STablesByNameSQL[] = TABLES_COLUMNS "WHERE %s AND %s ORDER BY 4, 1, cast(TABLE_NAME as binary)";
#undef TABLES_COLUMNS

// The explicit grants of mysql.tables_priv, one row for each privilege of a
// grant's set (the grant option is IS_GRANTABLE, not a privilege; a grant
// on columns only has an empty set and no row). The name columns are CHAR:
// read without the blanks PAD_CHAR_TO_FULL_LENGTH pads them with. The
// grantee is 'user'@'host', as the information schema (and so
// SQLColumnPrivileges) names it.
#define EXPLICIT_TABLE_PRIVILEGES                                                                        \
  "SELECT RTRIM(t.Db) TABLE_CAT, cast(NULL as char(1)) TABLE_SCHEM, RTRIM(t.Table_name) TABLE_NAME, "    \
  "RTRIM(t.Grantor) GRANTOR, CONCAT('''', RTRIM(t.User), '''@''', RTRIM(t.Host), '''') GRANTEE, "        \
  "p.PRIVILEGE, IF(FIND_IN_SET('Grant', "                                                                \
  "t.Table_priv) > 0, 'YES', 'NO') IS_GRANTABLE FROM mysql.tables_priv t JOIN (SELECT 'Select' "         \
  "NAME, 'SELECT' PRIVILEGE UNION ALL SELECT 'Insert', 'INSERT' UNION ALL SELECT 'Update', 'UPDATE' "    \
  "UNION ALL SELECT 'Delete', 'DELETE' UNION ALL SELECT 'Create', 'CREATE' UNION ALL SELECT 'Drop', "    \
  "'DROP' UNION ALL SELECT 'References', 'REFERENCES' UNION ALL SELECT 'Index', 'INDEX' UNION ALL "      \
  "SELECT 'Alter', 'ALTER' UNION ALL SELECT 'Create View', 'CREATE VIEW' UNION ALL SELECT 'Show view', " \
  "'SHOW VIEW' UNION ALL SELECT 'Trigger', 'TRIGGER' UNION ALL SELECT 'Delete versioning rows', "       \
  "'DELETE HISTORY') p ON FIND_IN_SET(p.NAME, t.Table_priv) > 0 WHERE %s"

// The explicit grants (servers before 5).
const char STablePrivilegesSQL4[] = EXPLICIT_TABLE_PRIVILEGES " \r\n ORDER BY 1,3,6,5";

// The part shared by the two union queries below: the five implicit
// privileges of every table the user sees without an explicit grant on it
// (on that schema and table: byte for byte where the server keeps names as
// given, since the information schema compares them without case). The
// grantee is the current user as 'user'@'host' (CURRENT_USER() ends in
// "@host"; a user name may hold an at sign).
#define IMPLICIT_TABLE_PRIVILEGES                                                                        \
  "SELECT TABLE_CAT, cast(NULL as char(1)) TABLE_SCHEM, TABLE_NAME, GRANTOR, GRANTEE, PRIVILEGE, "       \
  "IS_GRANTABLE FROM (SELECT TABLE_SCHEMA TABLE_CAT, TABLE_NAME, 'root' GRANTOR, CONCAT('''', "          \
  "LEFT(CURRENT_USER(), CHAR_LENGTH(CURRENT_USER()) - CHAR_LENGTH(SUBSTRING_INDEX(CURRENT_USER(), '@', "  \
  "-1)) - 1), '''@''', SUBSTRING_INDEX(CURRENT_USER(), '@', -1), '''') "                                 \
  "GRANTEE  FROM INFORMATION_SCHEMA.TABLES T  WHERE %s AND   NOT EXISTS(SELECT NULL FROM "               \
  "INFORMATION_SCHEMA.TABLE_PRIVILEGES P WHERE P.TABLE_SCHEMA = T.TABLE_SCHEMA AND P.TABLE_NAME = "      \
  "T.TABLE_NAME AND (@@lower_case_table_names <> 0 OR (CAST(CONVERT(P.TABLE_SCHEMA USING utf8mb4) AS "   \
  "BINARY) = CAST(CONVERT(T.TABLE_SCHEMA USING utf8mb4) AS BINARY) AND CAST(CONVERT(P.TABLE_NAME "       \
  "USING utf8mb4) AS BINARY) = CAST(CONVERT(T.TABLE_NAME USING utf8mb4) AS BINARY))) AND GRANTEE LIKE "  \
  "'''%s''@%%') ) AS a, (SELECT 'SELECT' PRIVILEGE, 'NO' IS_GRANTABLE  UNION ALL  SELECT 'INSERT' "      \
  "PRIVILEGE, 'NO' IS_GRANTABLE  UNION ALL  SELECT 'UPDATE' PRIVILEGE, 'NO' IS_GRANTABLE  UNION ALL "    \
  " SELECT 'DELETE' PRIVILEGE, 'NO' IS_GRANTABLE  UNION ALL  SELECT 'REFERENCES' PRIVILEGE, 'NO' "       \
  "IS_GRANTABLE ) AS b ORDER BY 1,3,6,5"

// The explicit grants of mysql.tables_priv and the implicit privileges.
const char STablePrivilegesSQL5[] = EXPLICIT_TABLE_PRIVILEGES " \r\nUNION \r\n" IMPLICIT_TABLE_PRIVILEGES;

// For a user who may not read mysql.tables_priv: the grants the server
// shows in INFORMATION_SCHEMA and the implicit privileges.
const char STablePrivilegesFallbackSQL[] =
    "SELECT TABLE_SCHEMA TABLE_CAT, cast(NULL as char(1)) TABLE_SCHEM, TABLE_NAME, 'root' GRANTOR, "
    "GRANTEE, PRIVILEGE_TYPE PRIVILEGE, IS_GRANTABLE FROM INFORMATION_SCHEMA.TABLE_PRIVILEGES WHERE %s "
    "\r\nUNION \r\n" IMPLICIT_TABLE_PRIVILEGES;

#undef EXPLICIT_TABLE_PRIVILEGES
#undef IMPLICIT_TABLE_PRIVILEGES

// Errors that end one database of the table list, not the list.
const char SUnknownDatabase[] = "Unknown database";
const char SIncorrectDatabaseName[] = "Incorrect database name";
// The error of a user who may not read mysql.tables_priv.
const char SSelectDenied[] = "SELECT command denied to user";
// A tables query whose result is not the five columns it names.
const char STablesQueryColumns[] = "The tables query gave an unexpected result";

// The server version of the connection's session.
struct TServerVersion {
  int32_t Major = 0, Minor = 0, Release = 0;
  bool AtLeast(int32_t major, int32_t minor, int32_t release) const {
    if (Major != major) return Major > major;
    if (Minor != minor) return Minor > minor;
    return Release >= release;
  }
};

TServerVersion VersionOf(const TMySQLConnection& session) {
  return {session.GetServerMajor(), session.GetServerMinor(), session.GetServerRelease()};
}

// A value as a MySQL string literal, in the connection's escaping mode.
AnsiString Literal(TMySQLConnection& session, const AnsiString& value) {
  return session.EscapeAndQuoteStr(value, static_cast<int32_t>(std::min<size_t>(value.size(), INT32_MAX)));
}

// What a string literal of the value holds between its quotes, for a format
// text that has the quotes already.
AnsiString LiteralContents(TMySQLConnection& session, const AnsiString& value) {
  AnsiString quoted = Literal(session, value);
  return quoted.size() >= 2 ? quoted.substr(1, quoted.size() - 2) : AnsiString();
}

// A name between backquotes, backquotes inside doubled.
AnsiString Backquoted(const AnsiString& name) {
  AnsiString out = "`";
  for (char c : name) {
    out += c;
    if (c == '`') out += '`';
  }
  return out + "`";
}

// Fills the placeholders of a format text: each %s takes the next value
// byte for byte, %% gives one percent sign; any other character stays.
AnsiString FillFormat(std::string_view format, std::initializer_list<std::string_view> values) {
  size_t size = format.size();
  for (std::string_view v : values) size += v.size();
  AnsiString out;
  out.reserve(size);
  auto next = values.begin();
  size_t from = 0;
  // The text between placeholders is copied a run at a time.
  for (size_t i = format.find('%'); i != std::string_view::npos && i + 1 < format.size();
       i = format.find('%', from)) {
    const char kind = format[i + 1];
    if (kind != 's' && kind != '%') {
      out.append(format, from, i + 1 - from);
      from = i + 1;
      continue;
    }
    out.append(format, from, i - from);
    if (kind == '%')
      out += '%';
    else if (next != values.end())
      out.append(*next++);
    from = i + 2;
  }
  out.append(format, from, std::string_view::npos);
  return out;
}

bool MessageHas(const Exception& e, const char* text) {
  return WideToUtf8(e.Message()).find(text) != std::string::npos;
}

// A record buffer of a record set, freed with its scope.
class TRecordBuffer {
public:
  explicit TRecordBuffer(const TData& data) { data.AllocRecBuf(FBuffer); }
  ~TRecordBuffer() { TData::FreeRecBuf(FBuffer); }
  TRecordBuffer(const TRecordBuffer&) = delete;
  TRecordBuffer& operator=(const TRecordBuffer&) = delete;
  void* Get() const { return FBuffer; }

private:
  void* FBuffer = nullptr;
};

// A record set beside the statement's result, for queries whose rows the
// catalog code reads itself.
std::unique_ptr<TNXRecordSet> CreateQueryRecordSet(TODBCStatement& statement) {
  std::unique_ptr<TNXRecordSet> rs = statement.CreateRecordSet();
  rs->SetTrimFixedChar(true);
  rs->SetProp(prFetchAll, Variant(true));
  // Long texts (a table's comment) in the string heap: a row holds the
  // memory of its values, not of the columns' widest.
  rs->SetProp(prInRecordValues, Variant(false));
  return rs;
}

Variant FieldValue(TNXRecordSet& rs, const TFieldDesc& field, void* buffer) {
  Variant v;
  rs.GetFieldAsVariant(field, buffer, v);
  return v;
}

// The names of the Tables result's columns and the length of their texts
// (as InitTablesFields lays them out).
constexpr const char* TablesColumnNames[] = {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE", "REMARKS"};
constexpr int32_t TablesTextLengths[] = {kCatalogNameLength, kCatalogNameLength, kCatalogNameLength,
                                         kCatalogTextLength, kCatalogTextLength};

// Makes the five columns the server described for the tables query the
// columns of the Tables result: texts of the layout's lengths, described as the
// layout's own columns (no base table, nullable, of no server type). The
// values are read from the server's row as the query's columns are; only how
// they are held and described changes. A forward-only cursor holds only the
// rows of its current block, each text in its record; a cursor that keeps
// every row keeps the texts in the string heap, a row taking the memory of
// its values. Text of a session whose character set is not UTF-8 is held as
// UTF-8, as in every 8-bit field.
void DescribeAsTablesLayout(TNXRecordSet& rs, bool inRecord, bool sessionText) {
  const uint16_t dataType = inRecord ? dtAStr : dtExtAStr;
  TFieldDescs& fields = rs.Fields();
  if (fields.Count() != 5) throw Exception(std::string_view(STablesQueryColumns));
  for (int32_t i = 0; i < fields.Count(); ++i) {
    auto* server = dynamic_cast<TMySQLFieldDesc*>(fields.Items(i));
    if (!server) throw Exception(std::string_view(STablesQueryColumns));
    auto field = std::make_unique<TMySQLFieldDesc>(rs.ClassType());
    field->FieldNo = static_cast<uint16_t>(i + 1);
    field->ActualFieldNo = server->ActualFieldNo;
    field->Name = TablesColumnNames[i];
    field->ActualName = TablesColumnNames[i];
    field->SetDataType(dataType);
    field->SetSubDataType(0);
    const int32_t length = TablesTextLengths[i];
    field->Size = rs.GetBufferSize(dataType, length);
    field->Length = static_cast<uint16_t>(length);
    field->DBLength = length;
    // How the server sends the value.
    field->MySQLType = server->MySQLType;
    field->SessionText = sessionText && !server->IsBinary;
    fields.SetItems(i, std::move(field));
  }
}

// The condition that keeps the rows of the kinds of table asked for (no
// row when none is asked for).
AnsiString TableKindCondition(bool wantTable, bool wantView, bool wantSystemView) {
  AnsiString kinds;
  auto add = [&kinds](const char* kind) { kinds += (kinds.empty() ? "" : ", ") + AnsiString(kind); };
  if (wantTable) {
    add("'BASE TABLE'");
    add("'SEQUENCE'");
    add("'TABLE'");
  }
  if (wantView) add("'VIEW'");
  if (wantSystemView) add("'SYSTEM VIEW'");
  if (kinds.empty()) return "1 = 0";
  return "CAST(TABLE_TYPE AS BINARY) IN (" + kinds + ")";
}

}  // namespace

// ---------------------------------------------------------------- catalogs and types

void TODBCMySQLMetaData::GetSupportedTableTypes(std::vector<AnsiString>& types) {
  types = {"SYSTEM VIEW", "TABLE", "VIEW"};
}

void TODBCMySQLMetaData::GetCatalogsSQL(AnsiString& sql, AnsiString& sortFields, int32_t& fieldIndex) {
  sql = "SHOW DATABASES";
  sortFields = "Database BIN";
  fieldIndex = 0;
}

void TODBCMySQLMetaData::GetCatalogs(TODBCStatement& statement) {
  statement.RecordSet().SetTrimFixedChar(true);
  TODBCMetaData::GetCatalogs(statement);
}

// ---------------------------------------------------------------- tables

void TODBCMySQLMetaData::GetTables(TODBCStatement& statement, const AnsiString& catalog,
                                   const AnsiString& /*schema*/, const AnsiString& tableName,
                                   const std::vector<AnsiString>& tableTypes) {
  TMySQLConnection& session = TODBCMyUtils::GetServerSession(statement.Owner());
  const TServerVersion version = VersionOf(session);

  bool wantTable = true, wantView = true, wantSystemView = true;
  if (!tableTypes.empty() && tableTypes.front() != "%") {
    auto listed = [&](const char* type) {
      return std::find(tableTypes.begin(), tableTypes.end(), type) != tableTypes.end();
    };
    wantTable = listed("TABLE");
    wantView = listed("VIEW");
    wantSystemView = listed("SYSTEM VIEW");
  }
  auto wanted = [&](const AnsiString& type) {
    return (wantView && type == "VIEW") || (wantSystemView && type == "SYSTEM VIEW") ||
           (wantTable && type == "TABLE");
  };

  // The session's current database, asked of the server where it is needed.
  auto currentCatalog = [this] {
    auto* my = dynamic_cast<TODBCMySQLConnection*>(&Connection());
    return my ? my->FollowCurrentCatalog() : Connection().GetCatalog();
  };
  // With SQL_ATTR_METADATA_ID on, the catalog and the table name are
  // identifiers, never patterns.
  const bool metadataId = statement.MetadataId;
  // No database or table name holds a character beyond the Basic
  // Multilingual Plane (nor can the server compare one with its names).
  if (mycatalog::HasCharBeyondBmp(catalog) || mycatalog::HasCharBeyondBmp(tableName)) {
    OpenEmptyTables(statement);
    return;
  }
  // Servers of version 5 and later answer from the information schema with
  // one query, for a pattern, a plain database name and the current
  // database alike.
  if (version.Major >= 5) {
    const AnsiString kinds = TableKindCondition(wantTable, wantView, wantSystemView);
    AnsiString sql;
    if (metadataId) {
      TLiteralQuoter quote = [&session](const AnsiString& v) { return Literal(session, v); };
      AnsiString where;
      AddCatalogFilter(where, "TABLE_SCHEMA", catalog.empty() ? currentCatalog() : catalog, false, true, quote);
      if (tableName != "%") AddCatalogFilter(where, "TABLE_NAME", tableName, false, true, quote);
      sql = FillFormat(STablesByNameSQL, {where, kinds});
    } else if (catalog.empty()) {
      // The current database by its exact name (which may hold a wildcard
      // character); the table name is a pattern.
      const AnsiString current = Literal(session, currentCatalog());
      const AnsiString table = Literal(session, tableName);
      const AnsiString where = "TABLE_SCHEMA = " + current +
                               mycatalog::ExactCaseCondition("TABLE_SCHEMA", current, false) +
                               " AND TABLE_NAME LIKE " + table +
                               mycatalog::ExactCaseCondition("TABLE_NAME", table, true);
      sql = FillFormat(STablesByNameSQL, {where, kinds});
    } else {
      const AnsiString catalogText = LiteralContents(session, catalog);
      const AnsiString tableText = LiteralContents(session, tableName);
      sql = FillFormat(STablesSQL, {catalogText, tableText, catalogText, tableText, kinds});
    }
    if (statement.MaxRows != 0) {
      // Under a row limit the rows are copied into the result here.
      CopyTablesRows(statement, sql);
      return;
    }
    // The query runs on the statement: its rows are the result's, read and
    // fetched as any query's, in the columns of the Tables layout.
    TNXRecordSet& rs = statement.RecordSet();
    std::function<void()> saved = std::move(rs.OnGetCachedFields);
    const bool inRecord = statement.CursorKind == 0;
    const bool sessionText = session.GetTextConverter() != nullptr;
    rs.OnGetCachedFields = [&rs, inRecord, sessionText] { DescribeAsTablesLayout(rs, inRecord, sessionText); };
    const bool savedReplaced = rs.ColumnsReplacedOnDescribe;
    rs.ColumnsReplacedOnDescribe = true;
    try {
      statement.SetDriverSelectSQL(sql);
      rs.SetTrimFixedChar(true);
      statement.ExecuteStatement();
    } catch (...) {
      rs.OnGetCachedFields = std::move(saved);
      rs.ColumnsReplacedOnDescribe = savedReplaced;
      throw;
    }
    rs.OnGetCachedFields = std::move(saved);
    rs.ColumnsReplacedOnDescribe = savedReplaced;
    // The columns are the driver's own, not the query's expressions.
    for (int32_t i = 1; i <= statement.IRD->GetCount(); ++i) {
      auto* record = static_cast<TIRDesc*>(statement.IRD->GetRecord(i));
      record->SetFieldDesc(record->FieldDesc, true);
    }
    return;
  }
  // Servers before 5: SHOW TABLE STATUS in each database named.
  {
    InitTablesFields(statement);
    TRecordBuffer buffer(statement.RecordSet());
    std::unique_ptr<TNXRecordSet> query = CreateQueryRecordSet(statement);
    std::vector<AnsiString> databases;
    if (!catalog.empty()) {
      TODBCMyUtils::QueryToStrings("SHOW DATABASES LIKE " + Literal(session, catalog), query.get(), &databases, 0);
      query->Close();
    } else {
      databases.emplace_back();
    }
    const AnsiString current = currentCatalog();
    TSQLInfo* info = query->GetCommand()->GetSQLInfo();
    const AnsiString pattern = Literal(session, info->NormalizeName(tableName, false, true));

    const char* engineColumn = version.AtLeast(4, 1, 2) ? "Engine" : "Type";
    // The rows of every database, ordered as ODBC orders them: by
    // TABLE_TYPE, TABLE_CAT and TABLE_NAME.
    struct TTableRow {
      AnsiString Type, CatalogKey, NameKey;  // the sort keys
      Variant Catalog, Name, Remarks;
    };
    std::vector<TTableRow> found;
    for (const AnsiString& entry : databases) {
      const AnsiString database = SQLTextTrimRight(entry);
      AnsiString sql = "SHOW TABLE STATUS";
      // The current database by its exact name: where the server keeps names
      // as given, db is not Db.
      if (!database.empty() && database != current) sql += " FROM " + Backquoted(database);
      sql += " LIKE " + pattern;
      const Variant catalogName(database.empty() ? current : database);
      // Servers before 5 report their system tables with the MEMORY engine.
      // Later servers keep their system views in information_schema, and a
      // MEMORY table of any other database is a table like any other (as
      // INFORMATION_SCHEMA.TABLES reports it).
      const bool systemCatalog =
          version.Major >= 5 && valuetext::SameTextAscii(VarToStr(catalogName), "information_schema");
      try {
        query->Close();
        query->SetSQL(sql);
        query->Open();
        query->SetProp(prIndexFieldNames, Variant("Name BIN"));
        TRecordBuffer row(*query);
        TFieldDescs& fields = query->Fields();
        TFieldDesc& name = *fields.FieldByName("Name");
        TFieldDesc& engine = *fields.FieldByName(engineColumn);
        TFieldDesc& comment = *fields.FieldByName("Comment");
        for (;;) {
          query->GetNextRecord(row.Get());
          if (query->GetEOF()) break;
          const Variant engineValue = FieldValue(*query, engine, row.Get());
          const bool system = version.Major >= 5 ? systemCatalog : VarToStr(engineValue) == "MEMORY";
          const char* type = engineValue.IsNull() ? "VIEW" : system ? "SYSTEM VIEW" : "TABLE";
          if (!wanted(type)) continue;
          const Variant nameValue = FieldValue(*query, name, row.Get());
          found.push_back({type, VarToStr(catalogName), VarToStr(nameValue), catalogName, nameValue,
                           FieldValue(*query, comment, row.Get())});
        }
      } catch (const EMyError& e) {
        if (!MessageHas(e, SUnknownDatabase) && !MessageHas(e, SIncorrectDatabaseName)) throw;
      }
    }
    std::stable_sort(found.begin(), found.end(), [](const TTableRow& a, const TTableRow& b) {
      if (a.Type != b.Type) return a.Type < b.Type;
      if (a.CatalogKey != b.CatalogKey) return a.CatalogKey < b.CatalogKey;
      return a.NameKey < b.NameKey;
    });
    for (const TTableRow& r : found)
      AddTablesRow(statement, buffer.Get(), r.Catalog, Variant::Null(), r.Name, Variant(r.Type), r.Remarks);
  }
  OpenResult(statement, "");
}

void TODBCMySQLMetaData::CopyTablesRows(TODBCStatement& statement, const AnsiString& sql) {
  InitTablesFields(statement);
  TRecordBuffer buffer(statement.RecordSet());
  std::unique_ptr<TNXRecordSet> query = CreateQueryRecordSet(statement);
  query->SetSQL(sql);
  // A SELECT of five columns read by position: neither its kind nor its
  // tables' aliases are looked for in the text.
  query->GetCommand()->SetKnownSQLType(TParsedSQLType::qtSelect);
  if (auto* my = dynamic_cast<TMySQLRecordSet*>(query.get())) my->PlainSelectText = true;
  query->Open();
  TRecordBuffer row(*query);
  TFieldDescs& fields = query->Fields();
  const TFieldDesc& catalogField = *fields.Items(0);
  const TFieldDesc& nameField = *fields.Items(2);
  const TFieldDesc& typeField = *fields.Items(3);
  const TFieldDesc& remarksField = *fields.Items(4);
  // The texts go from the query's record to the result's as they stand.
  const bool direct = catalogrows::IsPlainText(catalogField) && catalogrows::IsPlainText(nameField) &&
                      catalogrows::IsPlainText(typeField) && catalogrows::IsPlainText(remarksField);
  auto text = [&](const TFieldDesc& field) -> std::optional<std::string_view> {
    std::string_view v;
    if (!catalogrows::RecordText(*query, field, row.Get(), v)) return std::nullopt;
    return v;
  };
  for (;;) {
    query->GetNextRecord(row.Get());
    if (query->GetEOF()) break;
    if (direct) {
      AppendTextRow(statement, buffer.Get(),
                    {text(catalogField), std::nullopt, text(nameField), text(typeField), text(remarksField)});
      continue;
    }
    AddTablesRow(statement, buffer.Get(), FieldValue(*query, catalogField, row.Get()), Variant::Null(),
                 FieldValue(*query, nameField, row.Get()), FieldValue(*query, typeField, row.Get()),
                 FieldValue(*query, remarksField, row.Get()));
  }
  OpenResult(statement, "");
}

// ---------------------------------------------------------------- table privileges

void TODBCMySQLMetaData::GetTablePrivileges(TODBCStatement& statement, const AnsiString& catalog,
                                            const AnsiString& /*schema*/, const AnsiString& tableName) {
  TMySQLConnection& session = TODBCMyUtils::GetServerSession(statement.Owner());
  const TServerVersion version = VersionOf(session);
  TLiteralQuoter quote = [&session](const AnsiString& v) { return Literal(session, v); };
  const bool metadataId = statement.MetadataId;

  AnsiString w1, w2;
  // The name columns of mysql.tables_priv compared without the blanks of
  // their CHAR type, byte for byte where the server keeps names as given and
  // folded to lower case where it keeps them so (as it stores grants then).
  auto grantName = [&](const char* column, const AnsiString& value, bool pattern) {
    if (!w1.empty()) w1 += " AND ";
    const AnsiString v = SQLTextTrimRight(value);
    // No database or table name holds a character beyond the Basic
    // Multilingual Plane.
    if (mycatalog::HasCharBeyondBmp(v)) {
      w1 += "1 = 0";
      return;
    }
    const AnsiString trimmed = AnsiString("RTRIM(") + column + ")";
    if (metadataId) {
      w1 += "UPPER(" + trimmed + ") = " + Literal(session, SQLTextUpper(v));
      return;
    }
    const AnsiString literal = Literal(session, v);
    w1 += "IF(@@lower_case_table_names = 0, " + trimmed + ", LOWER(" + trimmed + "))" +
          (pattern ? " LIKE " : " = ") + "IF(@@lower_case_table_names = 0, " + literal + ", LOWER(" + literal +
          "))";
  };
  if (!catalog.empty()) {
    grantName("t.Db", catalog, false);
    AddCatalogFilter(w2, mycatalog::NameColumnFor("TABLE_SCHEMA", catalog), catalog, false, metadataId, quote);
    // The information schema compares names without case (see
    // ExactCaseCondition).
    if (!metadataId)
      w2 += mycatalog::ExactCaseCondition("TABLE_SCHEMA", Literal(session, SQLTextTrimRight(catalog)), false);
  } else {
    w1 = "RTRIM(t.Db) = DATABASE()";
    w2 = "TABLE_SCHEMA = DATABASE()" + mycatalog::ExactCaseCondition("TABLE_SCHEMA", "DATABASE()", false);
  }
  if (tableName != "%") {
    grantName("t.Table_name", tableName, true);
    AddCatalogFilter(w2, mycatalog::NameColumnFor("TABLE_NAME", tableName), tableName, true, metadataId, quote);
    if (!metadataId)
      w2 += mycatalog::ExactCaseCondition("TABLE_NAME", Literal(session, SQLTextTrimRight(tableName)), true);
  }
  AnsiString user = WideToUtf8(Connection().GetUserName());
  user = user.substr(0, user.find('@'));
  const AnsiString userContents = LiteralContents(session, user);

  auto run = [&](const AnsiString& sql) {
    statement.SetDriverSelectSQL(sql);
    statement.RecordSet().SetTrimFixedChar(true);
    statement.ExecuteStatement();
  };
  try {
    if (version.Major < 5)
      run(FillFormat(STablePrivilegesSQL4, {w1}));
    else
      run(FillFormat(STablePrivilegesSQL5, {w1, w2, userContents}));
  } catch (const EMyError& e) {
    if (!MessageHas(e, SSelectDenied)) throw;
  }
  TNXRecordSet& result = statement.RecordSet();
  if (!result.Active()) run(FillFormat(STablePrivilegesFallbackSQL, {w2, w2, userContents}));
  for (int32_t column : {0, 2, 3, 4, 5}) result.Fields().Items(column)->SetSubDataType(0);
}

}  // namespace ombrix
