// The catalog functions: SQLGetTypeInfoW, SQLTablesW and the other functions
// that answer with a result set describing the database. Each checks its
// arguments, turns every name into a value (Null when the application passed
// none), resets the statement and hands the values to the entry procedure of
// the connection's catalog object.
#include "odbc/api/ODBC_Exports.h"
#include "odbc/api/ODBC_ExportsFrame.h"
#include "odbc/catalog/ODBC_MetaData.h"

using namespace ombrix::odbcframe;
using namespace ombrix;

namespace {

// What the argument rules of one call consult.
struct TCatalogCall {
  TODBCStatement& Stmt;
  TODBCConnection& Conn;
  TODBCMetaData& Meta;
  // Comes from the connection's SQL_CATALOG_NAME answer. When false, a catalog text that holds any
  // characters is not accepted.
  bool Catalogs;
  // True for a connection with schemas and also for one that only shows a placeholder schema,
  // because IsCatalogFunctionEnabled counts both.
  bool Schemas;
  // Lets an empty catalog or schema text pass where the database has no catalogs or schemas. A
  // text with characters is still refused there, apart from the schema "%" that SQLTablesW judges
  // itself.
  bool EmptyAsNull;
  // Waives HY009 for a null schema, table, procedure or column name while MetadataId is set. It
  // has no effect on a null catalog or on the required-table test of CatalogCall.
  bool AllowNull;
  // The statement's own setting. When set, names are identifiers and not patterns: certain null
  // names are refused, and a backslash counts towards the length like any other character.
  bool MetadataId;
  // SQLTablesW converts catalog and schema texts before it tests them.
  bool TablesForm = false;
};

// Selects the tests in TakeArg. Catalog and Schema depend on what the connection supports, Name is
// supported everywhere, and TableType may be null even when MetadataId is set.
enum class TArgRule : uint8_t { Catalog, Schema, Name, TableType };

// The characters of a name (a surrogate pair is one); in a search pattern
// an escape character counts with the character it escapes.
size_t NameLength(const WideString& name, bool pattern) {
  size_t n = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    const char16_t ch = name[i];
    // A high surrogate directly followed by a low one is stepped over as a unit: "a", one pair and
    // "b" are 4 code units but 3 characters. A lone surrogate counts as one. The bound on i + 1
    // keeps the look-ahead inside the text.
    if (ch >= 0xD800 && ch < 0xDC00 && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] < 0xE000)
      ++i;
    else if (pattern && ch == u'\\' && i + 1 < name.size())
      continue;
    // An escaping backslash skips this increment and the character after it is counted on the next
    // round, so the pattern my\_table has 9 code units and a length of 8. A backslash at the very
    // end escapes nothing and is counted.
    ++n;
  }
  return n;
}

// Converts one name argument into a value by its rule; false (with the
// condition posted) when the call must end. A name longer than the
// SQLGetInfo maximum maxInfo answers (0: no maximum) is refused with HY090;
// pattern tells whether the argument is a search pattern.
bool TakeArg(TCatalogCall& c, TArgRule rule, const SQLWCHAR* text, SQLSMALLINT length, Variant& value,
             uint16_t maxInfo = 0, bool pattern = false) {
  const bool catalogOrSchema = rule == TArgRule::Catalog || rule == TArgRule::Schema;
  // A null pointer is settled before the length is looked at, so the length passed with it has no
  // influence.
  if (!text) {
    bool refused = false;
    // A null catalog is an error only for identifiers on a connection that has catalogs; without
    // catalogs there is nothing the application could have named.
    if (rule == TArgRule::Catalog)
      refused = c.MetadataId && c.Catalogs;
    else if (rule != TArgRule::TableType)
      refused = c.MetadataId && !c.AllowNull;
    if (refused) {
      c.Stmt.AddError(TSQLState::ssHY009);
      return false;
    }
    // Null stays distinct from an empty text, which becomes a value of its own further down.
    // SQLTablesW relies on the difference to recognise its enumerations.
    value = Variant::Null();
    return true;
  }
  const bool supported = rule == TArgRule::Catalog ? c.Catalogs : rule == TArgRule::Schema ? c.Schemas : true;
  // Without catalogs or schemas, any text at all is refused here, even an empty one, unless empty
  // counts as null or SQLTablesW is asking. Those two cases need the converted text first and are
  // judged below.
  if (catalogOrSchema && !supported && !c.EmptyAsNull && !c.TablesForm) {
    c.Stmt.AddError(TSQLState::ssHYC00);
    return false;
  }
  WideString wide;
  if (!TakeString(c.Stmt, text, length, wide)) return false;
  // SQLTablesW decides on a schema "%" once it knows which form it is: the
  // list of all schemas takes it.
  const bool listForm = c.TablesForm && rule == TArgRule::Schema && wide == u"%";
  // Of the texts that came this far for an unsupported catalog or schema, only the empty one
  // passes, plus the schema "%" in SQLTablesW. A catalog "%" therefore never gets past this point
  // on a connection without catalogs.
  if (catalogOrSchema && !supported && !wide.empty() && !listForm) {
    c.Stmt.AddError(TSQLState::ssHYC00);
    return false;
  }
  // With maxInfo 0 the connection is not asked. An answer of 0 from the connection means the same:
  // no limit is applied.
  const uint32_t maxLength = maxInfo ? c.Conn.GetInfoNumber(maxInfo) : 0;
  // The length is taken in characters before the conversion to UTF-8, so a name with multi-byte
  // characters is not refused for its byte count. Once MetadataId is set, no argument is a pattern
  // and backslashes count in full.
  if (maxLength != 0 && NameLength(wide, pattern && !c.MetadataId) > maxLength) {
    c.Stmt.AddError(TSQLState::ssHY090);
    return false;
  }
  value = Variant(WideToUtf8(wide));
  return true;
}

// The cast gives null for a missing owner as well as for an owner of another class, so both end in
// the exception. Callers can use the reference without a test.
TODBCConnection& ConnectionOf(TODBCStatement& stmt) {
  auto* conn = dynamic_cast<TODBCConnection*>(stmt.Owner());
  if (!conn) throw Exception("Connection is not defined");
  return *conn;
}

// The shared frame: the required-table test, the state test, then the
// function's own work with the argument rules at hand.
template <class F>
SQLRETURN CatalogCall(SQLHSTMT handle, bool tableMissing, F&& work) {
  // The static_cast in the callback relies on the handle type requested here; both must change
  // together.
  return RunFrame(handle, THandleType::htStatement, [&](TODBCObject& obj) -> int {
    auto& stmt = static_cast<TODBCStatement&>(obj);
    // Tested ahead of the statement state, so a missing table name is reported as HY009 even when
    // the state would have refused the call too.
    if (tableMissing) {
      stmt.AddError(TSQLState::ssHY009);
      return SQL_ERROR;
    }
    if (!AdmitStatement(stmt, TStatementFunction::sfCatalog)) return SQL_ERROR;
    TODBCConnection& conn = ConnectionOf(stmt);
    TODBCMetaData& meta = conn.MetaData();
    // Filled by position: the order here must match the fields of TCatalogCall. Several neighbours
    // are bool, so a swapped pair would compile and quietly change the argument rules. TablesForm
    // is left out and starts as false.
    TCatalogCall c{stmt,
                   conn,
                   meta,
                   conn.GetInfoFlag(SQL_CATALOG_NAME),
                   meta.IsCatalogFunctionEnabled(TODBCMetaDataKind::mkSchemas),
                   conn.EmptyStringsAsNullInMetadata(),
                   conn.AllowNullStringsInMetadata(),
                   stmt.MetadataId};
    return work(c);
  });
}

// A value that was not passed matches no text, not even the empty one. IsText(v, "") thus means
// "passed, and empty".
bool IsText(const Variant& v, const char* text) { return !v.IsEmptyOrNull() && VarToStr(v) == text; }

}  // namespace

extern "C" {

// Takes no names, so TakeArg has no part in it. A DataType of 0 lists the whole type table except
// its "UNKNOWN" row; a type the table lacks gives an open result without rows.
SQLRETURN SQLGetTypeInfoW(SQLHSTMT StatementHandle, SQLSMALLINT DataType) {
  return CatalogCall(StatementHandle, false, [&](TCatalogCall& c) -> int {
    c.Stmt.ResetForCatalog();
    c.Meta.ExecGetTypeInfo(c.Stmt, DataType);
    return FromErrorLevel;
  });
}

// One entry point for four results: all catalogs, all schemas, all table types or a table search.
// The combination of "%" and empty arguments decides, and the branches are tested in that order.
SQLRETURN SQLTablesW(SQLHSTMT StatementHandle, SQLWCHAR* CatalogName, SQLSMALLINT NameLength1,
                     SQLWCHAR* SchemaName, SQLSMALLINT NameLength2, SQLWCHAR* TableName, SQLSMALLINT NameLength3,
                     SQLWCHAR* TableType, SQLSMALLINT NameLength4) {
  return CatalogCall(StatementHandle, false, [&](TCatalogCall& c) -> int {
    // Must be set before the first TakeArg, which otherwise refuses the empty texts of the
    // enumerations on a connection without catalogs or schemas.
    c.TablesForm = true;
    Variant catalog, schema, table, type;
    // The chain stops at the first refused argument, so only that one posts a condition. Only this
    // function treats the catalog as a pattern. The table type gets no length limit because it is
    // not a name.
    if (!TakeArg(c, TArgRule::Catalog, CatalogName, NameLength1, catalog, SQL_MAX_CATALOG_NAME_LEN, true) ||
        !TakeArg(c, TArgRule::Schema, SchemaName, NameLength2, schema, SQL_MAX_SCHEMA_NAME_LEN, true) ||
        !TakeArg(c, TArgRule::Name, TableName, NameLength3, table, SQL_MAX_TABLE_NAME_LEN, true) ||
        !TakeArg(c, TArgRule::TableType, TableType, NameLength4, type))
      return SQL_ERROR;
    // Comes after the arguments are accepted, so a refusal by TakeArg leaves the statement without
    // a reset.
    c.Stmt.ResetForCatalog();
    // Without schemas an application passes no schema at all: a null schema
    // then counts as the empty one of the enumerations.
    const bool noSchema = IsText(schema, "") || (!c.Schemas && schema.IsEmptyOrNull());
    // For example, catalog "%" with schema "" and table "" lists the catalogs whatever the table
    // type says. With schema "%" as well, this test fails and the call becomes an ordinary search
    // where schemas are supported.
    if (IsText(catalog, "%") && noSchema && IsText(table, "")) {
      c.Meta.ExecAllCatalogs(c.Stmt);
    } else if (IsText(schema, "%") && IsText(catalog, "") && IsText(table, "")) {
      // Without schemas the list is empty.
      c.Meta.ExecAllSchemas(c.Stmt);
    } else if (!c.Schemas && IsText(schema, "%")) {
      // The refusal that TakeArg put off: "%" was not part of the schema list, and as a search
      // pattern it needs schemas.
      c.Stmt.AddError(TSQLState::ssHYC00);
      return SQL_ERROR;
    } else if (IsText(type, "%") && IsText(catalog, "") && noSchema && IsText(table, "")) {
      // Catalog and table must be passed as empty texts. If the application leaves either of them
      // null, the same type "%" runs a table search.
      c.Meta.ExecTableTypes(c.Stmt);
    } else if ((c.Catalogs || c.EmptyAsNull || catalog.IsEmptyOrNull()) &&
               (c.Schemas || c.EmptyAsNull || schema.IsEmptyOrNull())) {
      // An ordinary search. Catalog and schema each qualify by being supported, by empty counting
      // as null, or by not being passed.
      c.Meta.ExecTables(c.Stmt, catalog, schema, table, type);
    } else {
      // Reached by an empty catalog or schema text that TakeArg admitted for the enumerations,
      // when no enumeration matched and empty does not count as null.
      c.Stmt.AddError(TSQLState::ssHYC00);
      return SQL_ERROR;
    }
    return FromErrorLevel;
  });
}

// The catalog is an ordinary argument here, the other three are patterns. No table is required: a
// null name becomes Null unless the identifier rules refuse it.
SQLRETURN SQLColumnsW(SQLHSTMT StatementHandle, SQLWCHAR* CatalogName, SQLSMALLINT NameLength1,
                      SQLWCHAR* SchemaName, SQLSMALLINT NameLength2, SQLWCHAR* TableName, SQLSMALLINT NameLength3,
                      SQLWCHAR* ColumnName, SQLSMALLINT NameLength4) {
  return CatalogCall(StatementHandle, false, [&](TCatalogCall& c) -> int {
    Variant catalog, schema, table, column;
    if (!TakeArg(c, TArgRule::Catalog, CatalogName, NameLength1, catalog, SQL_MAX_CATALOG_NAME_LEN, false) ||
        !TakeArg(c, TArgRule::Schema, SchemaName, NameLength2, schema, SQL_MAX_SCHEMA_NAME_LEN, true) ||
        !TakeArg(c, TArgRule::Name, TableName, NameLength3, table, SQL_MAX_TABLE_NAME_LEN, true) ||
        !TakeArg(c, TArgRule::Name, ColumnName, NameLength4, column, SQL_MAX_COLUMN_NAME_LEN, true))
      return SQL_ERROR;
    c.Stmt.ResetForCatalog();
    c.Meta.ExecColumns(c.Stmt, catalog, schema, table, column);
    return FromErrorLevel;
  });
}

// Only the column is a pattern. The text a\_b counts as 3 characters for the column but as 4 for
// the table.
SQLRETURN SQLColumnPrivilegesW(SQLHSTMT StatementHandle, SQLWCHAR* CatalogName, SQLSMALLINT NameLength1,
                               SQLWCHAR* SchemaName, SQLSMALLINT NameLength2, SQLWCHAR* TableName,
                               SQLSMALLINT NameLength3, SQLWCHAR* ColumnName, SQLSMALLINT NameLength4) {
  return CatalogCall(StatementHandle, TableName == nullptr, [&](TCatalogCall& c) -> int {
    Variant catalog, schema, table, column;
    if (!TakeArg(c, TArgRule::Catalog, CatalogName, NameLength1, catalog, SQL_MAX_CATALOG_NAME_LEN, false) ||
        !TakeArg(c, TArgRule::Schema, SchemaName, NameLength2, schema, SQL_MAX_SCHEMA_NAME_LEN, false) ||
        !TakeArg(c, TArgRule::Name, TableName, NameLength3, table, SQL_MAX_TABLE_NAME_LEN, false) ||
        !TakeArg(c, TArgRule::Name, ColumnName, NameLength4, column, SQL_MAX_COLUMN_NAME_LEN, true))
      return SQL_ERROR;
    c.Stmt.ResetForCatalog();
    c.Meta.ExecColumnPrivileges(c.Stmt, catalog, schema, table, column);
    return FromErrorLevel;
  });
}

// Unlike SQLColumnPrivilegesW, the table is a pattern here and may be null, so one call can cover
// many tables.
SQLRETURN SQLTablePrivilegesW(SQLHSTMT StatementHandle, SQLWCHAR* CatalogName, SQLSMALLINT NameLength1,
                              SQLWCHAR* SchemaName, SQLSMALLINT NameLength2, SQLWCHAR* TableName,
                              SQLSMALLINT NameLength3) {
  return CatalogCall(StatementHandle, false, [&](TCatalogCall& c) -> int {
    Variant catalog, schema, table;
    if (!TakeArg(c, TArgRule::Catalog, CatalogName, NameLength1, catalog, SQL_MAX_CATALOG_NAME_LEN, false) ||
        !TakeArg(c, TArgRule::Schema, SchemaName, NameLength2, schema, SQL_MAX_SCHEMA_NAME_LEN, true) ||
        !TakeArg(c, TArgRule::Name, TableName, NameLength3, table, SQL_MAX_TABLE_NAME_LEN, true))
      return SQL_ERROR;
    c.Stmt.ResetForCatalog();
    c.Meta.ExecTablePrivileges(c.Stmt, catalog, schema, table);
    return FromErrorLevel;
  });
}

// The table name is required whatever MetadataId and AllowNull say. Only a null pointer counts as
// missing; an empty text goes on to TakeArg.
SQLRETURN SQLPrimaryKeysW(SQLHSTMT StatementHandle, SQLWCHAR* CatalogName, SQLSMALLINT NameLength1,
                          SQLWCHAR* SchemaName, SQLSMALLINT NameLength2, SQLWCHAR* TableName,
                          SQLSMALLINT NameLength3) {
  return CatalogCall(StatementHandle, TableName == nullptr, [&](TCatalogCall& c) -> int {
    Variant catalog, schema, table;
    if (!TakeArg(c, TArgRule::Catalog, CatalogName, NameLength1, catalog, SQL_MAX_CATALOG_NAME_LEN, false) ||
        !TakeArg(c, TArgRule::Schema, SchemaName, NameLength2, schema, SQL_MAX_SCHEMA_NAME_LEN, false) ||
        !TakeArg(c, TArgRule::Name, TableName, NameLength3, table, SQL_MAX_TABLE_NAME_LEN, false))
      return SQL_ERROR;
    c.Stmt.ResetForCatalog();
    c.Meta.ExecPrimaryKeys(c.Stmt, catalog, schema, table);
    return FromErrorLevel;
  });
}

SQLRETURN SQLForeignKeysW(SQLHSTMT StatementHandle, SQLWCHAR* PKCatalogName, SQLSMALLINT NameLength1,
                          SQLWCHAR* PKSchemaName, SQLSMALLINT NameLength2, SQLWCHAR* PKTableName,
                          SQLSMALLINT NameLength3, SQLWCHAR* FKCatalogName, SQLSMALLINT NameLength4,
                          SQLWCHAR* FKSchemaName, SQLSMALLINT NameLength5, SQLWCHAR* FKTableName,
                          SQLSMALLINT NameLength6) {
  // One of the two tables is enough, and the other goes on as Null. With MetadataId set and
  // AllowNull off, TakeArg still refuses that null name with HY009.
  return CatalogCall(StatementHandle, PKTableName == nullptr && FKTableName == nullptr,
                     [&](TCatalogCall& c) -> int {
    Variant pkCatalog, pkSchema, pkTable, fkCatalog, fkSchema, fkTable;
    if (!TakeArg(c, TArgRule::Catalog, PKCatalogName, NameLength1, pkCatalog, SQL_MAX_CATALOG_NAME_LEN, false) ||
        !TakeArg(c, TArgRule::Schema, PKSchemaName, NameLength2, pkSchema, SQL_MAX_SCHEMA_NAME_LEN, false) ||
        !TakeArg(c, TArgRule::Name, PKTableName, NameLength3, pkTable, SQL_MAX_TABLE_NAME_LEN, false) ||
        !TakeArg(c, TArgRule::Catalog, FKCatalogName, NameLength4, fkCatalog, SQL_MAX_CATALOG_NAME_LEN, false) ||
        !TakeArg(c, TArgRule::Schema, FKSchemaName, NameLength5, fkSchema, SQL_MAX_SCHEMA_NAME_LEN, false) ||
        !TakeArg(c, TArgRule::Name, FKTableName, NameLength6, fkTable, SQL_MAX_TABLE_NAME_LEN, false))
      return SQL_ERROR;
    c.Stmt.ResetForCatalog();
    c.Meta.ExecForeignKeys(c.Stmt, pkCatalog, pkSchema, pkTable, fkCatalog, fkSchema, fkTable);
    return FromErrorLevel;
  });
}

SQLRETURN SQLSpecialColumnsW(SQLHSTMT StatementHandle, SQLUSMALLINT IdentifierType, SQLWCHAR* CatalogName,
                             SQLSMALLINT NameLength1, SQLWCHAR* SchemaName, SQLSMALLINT NameLength2,
                             SQLWCHAR* TableName, SQLSMALLINT NameLength3, SQLUSMALLINT Scope,
                             SQLUSMALLINT Nullable) {
  return CatalogCall(StatementHandle, TableName == nullptr, [&](TCatalogCall& c) -> int {
    // Only SQL_BEST_ROWID (1) and SQL_ROWVER (2) are accepted. The test precedes the names, so
    // HY097 is reported ahead of any fault in them.
    if (IdentifierType != 1 && IdentifierType != 2) {
      c.Stmt.AddError(TSQLState::ssHY097);
      return SQL_ERROR;
    }
    Variant catalog, schema, table;
    if (!TakeArg(c, TArgRule::Catalog, CatalogName, NameLength1, catalog, SQL_MAX_CATALOG_NAME_LEN, false) ||
        !TakeArg(c, TArgRule::Schema, SchemaName, NameLength2, schema, SQL_MAX_SCHEMA_NAME_LEN, false) ||
        !TakeArg(c, TArgRule::Name, TableName, NameLength3, table, SQL_MAX_TABLE_NAME_LEN, false))
      return SQL_ERROR;
    c.Stmt.ResetForCatalog();
    c.Meta.ExecSpecialColumns(c.Stmt, IdentifierType, catalog, schema, table, Scope, Nullable);
    return FromErrorLevel;
  });
}

// Unique and Reserved are handed on as given; only the names go through the argument rules.
SQLRETURN SQLStatisticsW(SQLHSTMT StatementHandle, SQLWCHAR* CatalogName, SQLSMALLINT NameLength1,
                         SQLWCHAR* SchemaName, SQLSMALLINT NameLength2, SQLWCHAR* TableName,
                         SQLSMALLINT NameLength3, SQLUSMALLINT Unique, SQLUSMALLINT Reserved) {
  return CatalogCall(StatementHandle, TableName == nullptr, [&](TCatalogCall& c) -> int {
    Variant catalog, schema, table;
    if (!TakeArg(c, TArgRule::Catalog, CatalogName, NameLength1, catalog, SQL_MAX_CATALOG_NAME_LEN, false) ||
        !TakeArg(c, TArgRule::Schema, SchemaName, NameLength2, schema, SQL_MAX_SCHEMA_NAME_LEN, false) ||
        !TakeArg(c, TArgRule::Name, TableName, NameLength3, table, SQL_MAX_TABLE_NAME_LEN, false))
      return SQL_ERROR;
    c.Stmt.ResetForCatalog();
    c.Meta.ExecStatistics(c.Stmt, catalog, schema, table, Unique, Reserved);
    return FromErrorLevel;
  });
}

// The procedure name has its own length limit, SQL_MAX_PROCEDURE_NAME_LEN, and may be null.
SQLRETURN SQLProceduresW(SQLHSTMT StatementHandle, SQLWCHAR* CatalogName, SQLSMALLINT NameLength1,
                         SQLWCHAR* SchemaName, SQLSMALLINT NameLength2, SQLWCHAR* ProcName,
                         SQLSMALLINT NameLength3) {
  return CatalogCall(StatementHandle, false, [&](TCatalogCall& c) -> int {
    Variant catalog, schema, proc;
    if (!TakeArg(c, TArgRule::Catalog, CatalogName, NameLength1, catalog, SQL_MAX_CATALOG_NAME_LEN, false) ||
        !TakeArg(c, TArgRule::Schema, SchemaName, NameLength2, schema, SQL_MAX_SCHEMA_NAME_LEN, true) ||
        !TakeArg(c, TArgRule::Name, ProcName, NameLength3, proc, SQL_MAX_PROCEDURE_NAME_LEN, true))
      return SQL_ERROR;
    c.Stmt.ResetForCatalog();
    c.Meta.ExecProcedures(c.Stmt, catalog, schema, proc);
    return FromErrorLevel;
  });
}

// Schema, procedure and column are patterns, the catalog is not. The column keeps the limit of
// table columns, SQL_MAX_COLUMN_NAME_LEN.
SQLRETURN SQLProcedureColumnsW(SQLHSTMT StatementHandle, SQLWCHAR* CatalogName, SQLSMALLINT NameLength1,
                               SQLWCHAR* SchemaName, SQLSMALLINT NameLength2, SQLWCHAR* ProcName,
                               SQLSMALLINT NameLength3, SQLWCHAR* ColumnName, SQLSMALLINT NameLength4) {
  return CatalogCall(StatementHandle, false, [&](TCatalogCall& c) -> int {
    Variant catalog, schema, proc, column;
    if (!TakeArg(c, TArgRule::Catalog, CatalogName, NameLength1, catalog, SQL_MAX_CATALOG_NAME_LEN, false) ||
        !TakeArg(c, TArgRule::Schema, SchemaName, NameLength2, schema, SQL_MAX_SCHEMA_NAME_LEN, true) ||
        !TakeArg(c, TArgRule::Name, ProcName, NameLength3, proc, SQL_MAX_PROCEDURE_NAME_LEN, true) ||
        !TakeArg(c, TArgRule::Name, ColumnName, NameLength4, column, SQL_MAX_COLUMN_NAME_LEN, true))
      return SQL_ERROR;
    c.Stmt.ResetForCatalog();
    c.Meta.ExecProcedureColumns(c.Stmt, catalog, schema, proc, column);
    return FromErrorLevel;
  });
}

}  // extern "C"
