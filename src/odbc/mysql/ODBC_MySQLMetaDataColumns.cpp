// The MySQL catalog queries of SQLColumnsW, SQLColumnPrivilegesW,
// SQLPrimaryKeysW, SQLForeignKeysW, SQLStatisticsW and SQLSpecialColumnsW.
// Servers of version 5 and later answer from INFORMATION_SCHEMA with one
// query run in the statement itself; earlier servers through SHOW statements
// run beside it, whose rows are appended to the statement's result.
#include <memory>
#include <optional>
#include <vector>

#include "conversion/NXDataTypeMap.h"
#include "mysql/provider/MyClasses.h"
#include "mysql/provider/MyClassesInfo.h"
#include "mysql/provider/MyClassesRecordSet.h"
#include "odbc/api/ODBC_SQLTextLexer.h"
#include "odbc/api/ODBC_Statement.h"
#include "odbc/mysql/ODBC_MySQLCatalogQuery.h"
#include "odbc/mysql/ODBC_MySQLDescriptor.h"
#include "odbc/mysql/ODBC_MySQLMetaData.h"
#include "provider/NXAccessRecordSet.h"
#include "provider/NXMetaData.h"
#include "runtime/MemData.h"

namespace ombrix {

using namespace mycatalog;

namespace {

// ---- query texts

const char SColumnsScale564[] = "IF(NUMERIC_SCALE IS NULL, DATETIME_PRECISION, NUMERIC_SCALE)  AS DECIMAL_DIGITS, ";
const char SColumnsScale[] = "NUMERIC_SCALE  AS DECIMAL_DIGITS, ";

const char SColumnsSQL[] =
    "SELECT cast(TABLE_SCHEMA as char(64)) TABLE_CAT, cast(NULL as char(1)) TABLE_SCHEM, "
    "cast(TABLE_NAME as char(64)) TABLE_NAME, cast(COLUMN_NAME as char(64)) COLUMN_NAME, 0 DATA_TYPE, "
    "cast(DATA_TYPE as char(32)) TYPE_NAME, (IF(CHARACTER_MAXIMUM_LENGTH IS NULL, NUMERIC_PRECISION, "
    "CHARACTER_MAXIMUM_LENGTH) & 2147483647) AS COLUMN_SIZE, 0 BUFFER_LENGTH, %s cast(NULL as signed) "
    "NUM_PREC_RADIX, (case IS_NULLABLE when 'YES' then 1 else 0 end) NULLABLE, cast(COLUMN_COMMENT as "
    "char(64)) REMARKS, cast(COLUMN_DEFAULT as char(64)) COLUMN_DEF, 0 SQL_DATA_TYPE, cast(NULL as signed) "
    "SQL_DATETIME_SUB, (CHARACTER_OCTET_LENGTH & 2147483647) AS CHAR_OCTET_LENGTH, ORDINAL_POSITION, "
    "IS_NULLABLE, cast(COLUMN_TYPE as char(64)) DT FROM INFORMATION_SCHEMA.COLUMNS %s ORDER BY "
    "1,3,ORDINAL_POSITION";

// The privileges granted on the columns themselves and those granted on
// their tables (the kinds of privilege a column can have), one row per
// grantee, privilege and column. A table grant reaches the columns of its
// own table only: where the server keeps names as given
// (lower_case_table_names 0) the names are joined byte for byte, since the
// information schema compares them without case, and each row names the
// schema and table its grant is on.
const char SColumnPrivilegesSQL[] =
    "SELECT TABLE_CAT, cast(NULL as char(1)) TABLE_SCHEM, TABLE_NAME, COLUMN_NAME, cast(NULL as char(1)) "
    "GRANTOR, GRANTEE, PRIVILEGE, IS_GRANTABLE FROM (SELECT cp.TABLE_SCHEMA TABLE_CAT, cp.TABLE_NAME, "
    "cp.COLUMN_NAME, cp.GRANTEE, cp.PRIVILEGE_TYPE PRIVILEGE, cp.IS_GRANTABLE FROM "
    "INFORMATION_SCHEMA.COLUMN_PRIVILEGES cp WHERE %s UNION SELECT tp.TABLE_SCHEMA, tp.TABLE_NAME, "
    "c.COLUMN_NAME, tp.GRANTEE, tp.PRIVILEGE_TYPE, tp.IS_GRANTABLE FROM INFORMATION_SCHEMA.TABLE_PRIVILEGES "
    "tp JOIN INFORMATION_SCHEMA.COLUMNS c ON c.TABLE_SCHEMA = tp.TABLE_SCHEMA AND c.TABLE_NAME = "
    "tp.TABLE_NAME AND (@@lower_case_table_names <> 0 OR (CAST(CONVERT(c.TABLE_SCHEMA USING utf8mb4) AS "
    "BINARY) = CAST(CONVERT(tp.TABLE_SCHEMA USING utf8mb4) AS BINARY) AND CAST(CONVERT(c.TABLE_NAME USING "
    "utf8mb4) AS BINARY) = CAST(CONVERT(tp.TABLE_NAME USING utf8mb4) AS BINARY))) WHERE tp.PRIVILEGE_TYPE "
    "IN ('SELECT', 'INSERT', 'UPDATE', 'REFERENCES') AND %s) AS p ORDER BY 1,3,4,7,6";

const char SForeignKeysSQL[] =
    "SELECT K.REFERENCED_TABLE_SCHEMA PKTABLE_CAT, cast(NULL as char(1)) PKTABLE_SCHEM, "
    "K.REFERENCED_TABLE_NAME PKTABLE_NAME, K.REFERENCED_COLUMN_NAME PKCOLUMN_NAME, K.TABLE_SCHEMA "
    "FKTABLE_CAT, cast(NULL as char(1)) FKTABLE_SCHEM, K.TABLE_NAME FKTABLE_NAME, K.COLUMN_NAME "
    "FKCOLUMN_NAME, K.ORDINAL_POSITION KEY_SEQ, CASE WHEN R.UPDATE_RULE = 'CASCADE' THEN 0 WHEN "
    "R.UPDATE_RULE = 'RESTRICT' THEN 1 WHEN R.UPDATE_RULE = 'SET NULL' THEN 2 WHEN R.UPDATE_RULE = 'NO "
    "ACTION' THEN 3 WHEN R.UPDATE_RULE = 'SET DEFAULT' THEN 4 ELSE 3 END AS UPDATE_RULE, CASE WHEN "
    "R.DELETE_RULE = 'CASCADE' THEN 0 WHEN R.DELETE_RULE = 'RESTRICT' THEN 1 WHEN R.DELETE_RULE = 'SET "
    "NULL' THEN 2 WHEN R.DELETE_RULE = 'NO ACTION' THEN 3 WHEN R.DELETE_RULE = 'SET DEFAULT' THEN 4 ELSE 3 "
    "END AS DELETE_RULE, K.CONSTRAINT_NAME FK_NAME, R.UNIQUE_CONSTRAINT_NAME PK_NAME, 7 AS DEFERRABILITY "
    "FROM INFORMATION_SCHEMA.KEY_COLUMN_USAGE K JOIN INFORMATION_SCHEMA.REFERENTIAL_CONSTRAINTS R ON "
    "(R.CONSTRAINT_NAME=K.CONSTRAINT_NAME AND R.TABLE_NAME=K.TABLE_NAME AND "
    "R.CONSTRAINT_SCHEMA=K.TABLE_SCHEMA) %s %s";
const char SForeignKeysOrderByFK[] = "ORDER BY FKTABLE_CAT, FKTABLE_SCHEM, FKTABLE_NAME, KEY_SEQ";
const char SForeignKeysOrderByPK[] = "ORDER BY PKTABLE_CAT, PKTABLE_SCHEM, PKTABLE_NAME, KEY_SEQ";

const char SStatisticsSQL[] =
    "SELECT TABLE_SCHEMA TABLE_CAT, cast(NULL as char(1)) TABLE_SCHEM, TABLE_NAME, NON_UNIQUE, cast(NULL "
    "as char(1)) INDEX_QUALIFIER, INDEX_NAME, CASE WHEN INDEX_TYPE = 'HASH' THEN 2 ELSE 3 END AS TYPE, "
    "SEQ_IN_INDEX ORDINAL_POSITION, COLUMN_NAME, COLLATION ASC_OR_DESC, "
    "CARDINALITY, cast(NULL as signed) PAGES, cast(NULL as char(1)) FILTER_CONDITION FROM "
    "INFORMATION_SCHEMA.STATISTICS %s ORDER BY NON_UNIQUE, TYPE, INDEX_NAME, ORDINAL_POSITION";

const char SBestRowIdSQL[] =
    "SELECT 2 as SCOPE, COLUMN_NAME, 0 DATA_TYPE, cast(DATA_TYPE as char(32)) TYPE_NAME, "
    "(IF(CHARACTER_MAXIMUM_LENGTH IS NULL, NUMERIC_PRECISION, CHARACTER_MAXIMUM_LENGTH) & 2147483647) AS "
    "COLUMN_SIZE, 0 BUFFER_LENGTH, NUMERIC_SCALE DECIMAL_DIGITS, 1 PSEUDO_COLUMN, COLUMN_TYPE DT FROM "
    "INFORMATION_SCHEMA.COLUMNS WHERE COLUMN_KEY = 'PRI' %s UNION SELECT 2 as SCOPE, COLUMN_NAME, 0 "
    "DATA_TYPE, cast(DATA_TYPE as char(32)) TYPE_NAME, (IF(CHARACTER_MAXIMUM_LENGTH IS NULL, "
    "NUMERIC_PRECISION, CHARACTER_MAXIMUM_LENGTH) & 2147483647) AS COLUMN_SIZE, 0 BUFFER_LENGTH, "
    "NUMERIC_SCALE DECIMAL_DIGITS, 1 PSEUDO_COLUMN, COLUMN_TYPE DT FROM INFORMATION_SCHEMA.COLUMNS C WHERE "
    "COLUMN_KEY = 'UNI' %s AND NOT EXISTS(SELECT * FROM INFORMATION_SCHEMA.COLUMNS C1 WHERE "
    "C1.TABLE_SCHEMA = C.TABLE_SCHEMA AND C1.TABLE_NAME = C.TABLE_NAME AND C1.COLUMN_KEY = 'PRI')";

// MySQL reports the default of an automatically set timestamp as
// CURRENT_TIMESTAMP, MariaDB (10.2.3 and later) as current_timestamp(). A
// column the server sets on every change of its row (ON UPDATE
// CURRENT_TIMESTAMP, whatever its default) shows it in EXTRA: "on update
// current_timestamp()" (MariaDB), "DEFAULT_GENERATED on update
// CURRENT_TIMESTAMP" (MySQL).
const char SRowVersionSQL[] =
    "SELECT cast(NULL as signed) as SCOPE, COLUMN_NAME, 0 DATA_TYPE, cast(DATA_TYPE as char(32)) TYPE_NAME, "
    "0 COLUMN_SIZE, 0 BUFFER_LENGTH, NUMERIC_SCALE DECIMAL_DIGITS, 1 PSEUDO_COLUMN, COLUMN_TYPE DT FROM "
    "INFORMATION_SCHEMA.COLUMNS WHERE ((DATA_TYPE = 'timestamp' AND UPPER(COLUMN_DEFAULT) IN "
    "('CURRENT_TIMESTAMP', 'CURRENT_TIMESTAMP()')) OR UPPER(EXTRA) LIKE '%%ON UPDATE%%') %s ";

// ---- tolerated server errors

constexpr std::initializer_list<const char*> kColumnsTableListErrors = {
    "Incorrect table name", "Can't read dir of", "Incorrect database name", "Unknown database"};
constexpr std::initializer_list<const char*> kPrimaryKeysErrors = {"doesn't exist", "Incorrect table name",
                                                                   "Unknown database"};

// The field sub-type of fixed-length character columns, and of
// variable-length ones.
constexpr uint16_t kFixedCharSubType = 5;
constexpr uint16_t kVarCharSubType = 0;

bool Contains(const AnsiString& text, const char* part) { return text.find(part) != AnsiString::npos; }

// ASC_OR_DESC of an index column: NULL where the index keeps no order
// (full-text and hash indexes report no collation).
Variant AscOrDesc(const Variant& collation) {
  return collation.IsEmptyOrNull() ? Variant::Null() : Variant(RowText(collation));
}

// " FROM `table`", and " FROM `database`" behind it when the catalog is not
// the current one.
AnsiString ShowFromClause(const TCatalogQuery& q, const AnsiString& catalog, const AnsiString& table,
                          const AnsiString& database) {
  AnsiString from = " FROM " + Backquoted(table);
  if (q.IsOtherCatalog(catalog)) from += " FROM " + Backquoted(database);
  return from;
}
AnsiString ShowFromClause(const TCatalogQuery& q, const AnsiString& catalog, const AnsiString& table) {
  return ShowFromClause(q, catalog, table, catalog);
}

void SetSubType(TODBCStatement& statement, std::initializer_list<int32_t> columns, uint16_t subType) {
  TFieldDescs& fields = statement.RecordSet().Fields();
  for (int32_t no : columns)
    if (no >= 1 && no <= fields.Count()) fields.Items(no - 1)->SetSubDataType(subType);
}

// The record set opened for a SHOW statement beside the result.
struct TShowRows {
  TShowRows(const TCatalogQuery& q, const AnsiString& sql) : RecordSet(q.CreateSeparateRecordSet()) {
    RecordSet->SetSQL(sql);
    RecordSet->Open();
    Reader = std::make_unique<TDataHelper>(RecordSet.get());
    Reader->AllocBuffer();
  }
  ~TShowRows() {
    Reader.reset();
    try {
      if (RecordSet->Active()) RecordSet->Close();
    } catch (...) {
      // The rows were read; the record set is freed anyway.
    }
  }
  bool Next() { return Reader->NextRecord(); }
  Variant Value(int32_t columnNo) { return Reader->GetFieldValue(columnNo); }

  std::unique_ptr<TNXRecordSet> RecordSet;
  std::unique_ptr<TDataHelper> Reader;
};

}  // namespace

// ---------------------------------------------------------------- SQLColumnsW

void TODBCMySQLMetaData::GetColumns(TODBCStatement& statement, const AnsiString& catalog,
                                    const AnsiString& /*schema*/, const AnsiString& table,
                                    const AnsiString& column) {
  TCatalogQuery q(statement);
  if (q.Major >= 5) {
    AnsiString where;
    q.AddEqual(where, "TABLE_SCHEMA", catalog);
    if (table != "%") q.AddPattern(where, "TABLE_NAME", table);
    if (column != "%") q.AddPattern(where, "COLUMN_NAME", column);
    if (!where.empty()) where = "WHERE " + where;
    const char* scale = q.VersionAtLeast(5, 6, 4) ? SColumnsScale564 : SColumnsScale;
    // The type columns of the rows are taken as the rows are stored.
    TStoredTypeKeys keys;
    keys.DropText = true;
    auto* stored = dynamic_cast<TMySQLRecordSet*>(&statement.RecordSet());
    struct TTaken {
      TMySQLRecordSet* RecordSet;
      ~TTaken() {
        if (!RecordSet) return;
        RecordSet->OnTextRowStored = nullptr;
        RecordSet->KeepStoredRowsMemory = false;
      }
    } taken{stored};
    // A catalog answer is small and asked for again and again: the memory
    // of its stored rows stays with the statement for the next one.
    if (stored) stored->KeepStoredRowsMemory = true;
    if (stored)
      stored->OnTextRowStored = [&keys](size_t columns, const int32_t* lengths, const uint8_t* const* values,
                                        uint8_t* nulls) { keys.Add(columns, lengths, values, nulls); };
    q.ExecuteStoredInStatement(FillFormat(SColumnsSQL, {scale, where}));
    if (stored) {
      stored->OnTextRowStored = nullptr;
      stored->KeepStoredRowsMemory = false;
    }
    FixColumnsFieldTypes(statement);
    DescribeColumnRow(statement, &keys);
    return;
  }
  GetColumnsFromShow(statement, catalog, table);
  FixColumnsFieldTypes(statement);
  DescribeColumnRow(statement);
}

void TODBCMySQLMetaData::GetColumnsFromShow(TODBCStatement& statement, const AnsiString& catalog,
                                            const AnsiString& table) {
  TCatalogQuery q(statement);
  InitColumnsFields(statement);
  TDataHelper result(&statement.RecordSet());
  result.AllocBuffer();

  AnsiString database = MySQLInfo().Unquote(SQLTextTrim(catalog));
  if (database.empty()) database = q.CurrentCatalog();

  // The tables of the database that match the name pattern.
  std::vector<AnsiString> tables;
  {
    AnsiString sql = "SHOW TABLE STATUS";
    if (q.IsOtherCatalog(catalog)) sql += " FROM " + Backquoted(database);
    sql += " LIKE " + q.Literal(MySQLInfo().NormalizeName(table, false, true));
    std::unique_ptr<TNXRecordSet> list = q.CreateSeparateRecordSet();
    try {
      TODBCMyUtils::QueryToStrings(sql, list.get(), &tables, 0);
    } catch (const EMyError& e) {
      if (!MessageContains(e, kColumnsTableListErrors)) throw;
      tables.clear();
    }
  }

  for (const AnsiString& name : tables) {
    TShowRows rows(q, "SHOW COLUMNS" + ShowFromClause(q, catalog, name, database));
    int32_t position = 0;
    while (rows.Next()) {
      ++position;
      const Variant type = rows.Value(2);
      const AnsiString typeText = RowText(type);
      int32_t nullable = 0;
      AnsiString isNullable = "NO";
      if (!type.IsEmptyOrNull() && !Contains(typeText, "timestamp")) {
        const AnsiString flag = RowText(rows.Value(3));
        if (flag == "Y" || flag == "YES") {
          nullable = 1;
          isNullable = "YES";
        }
      }
      AddColumnsRow(statement, result.RecordBuffer(), Variant(database), Variant::Null(), name,
                    RowText(rows.Value(1)), 0, typeText, Variant(0), 0, Variant(0), Variant(0), nullable,
                    Variant(AnsiString()), rows.Value(5), 0, Variant::Null(), Variant(0), position,
                    isNullable);
    }
  }
  result.FreeBuffer();
  OpenResult(statement, AnsiString());
}

// ---------------------------------------------------------------- SQLColumnPrivilegesW

void TODBCMySQLMetaData::GetColumnPrivileges(TODBCStatement& statement, const AnsiString& catalog,
                                             const AnsiString& /*schema*/, const AnsiString& table,
                                             const AnsiString& column) {
  TCatalogQuery q(statement);
  AnsiString columnWhere, tableWhere;
  if (!catalog.empty()) {
    q.AddEqual(columnWhere, "cp.TABLE_SCHEMA", catalog);
    q.AddEqual(tableWhere, "tp.TABLE_SCHEMA", catalog);
  } else {
    columnWhere = "cp.TABLE_SCHEMA = DATABASE()" + ExactCaseCondition("cp.TABLE_SCHEMA", "DATABASE()", false);
    tableWhere = "tp.TABLE_SCHEMA = DATABASE()" + ExactCaseCondition("tp.TABLE_SCHEMA", "DATABASE()", false);
  }
  q.AddEqual(columnWhere, "cp.TABLE_NAME", table);
  q.AddEqual(tableWhere, "tp.TABLE_NAME", table);
  if (column != "%") {
    q.AddPattern(columnWhere, "cp.COLUMN_NAME", column);
    q.AddPattern(tableWhere, "c.COLUMN_NAME", column);
  }
  q.ExecuteInStatement(FillFormat(SColumnPrivilegesSQL, {columnWhere, tableWhere}));
  // Described as variable-length character columns.
  SetSubType(statement, {1, 3, 4, 5, 6, 7}, kVarCharSubType);
}

// ---------------------------------------------------------------- SQLPrimaryKeysW

namespace {

// The SQL text that answers the name a database is stored under: the name
// given where the server keeps names as given (lower_case_table_names 0),
// else the name it folded the given one to (no row for no such database).
AnsiString StoredCatalogSQL(const TCatalogQuery& q, const AnsiString& catalog) {
  const AnsiString literal = q.Literal(catalog);
  return "SELECT SCHEMA_NAME FROM INFORMATION_SCHEMA.SCHEMATA WHERE SCHEMA_NAME = " + literal +
         ExactCaseCondition("SCHEMA_NAME", literal, false);
}

}  // namespace

void TODBCMySQLMetaData::GetPrimaryKeys(TODBCStatement& statement, const AnsiString& catalog,
                                        const AnsiString& /*schema*/, const AnsiString& table) {
  TCatalogQuery q(statement);
  GetPrimaryKeysFromShow(statement, catalog, table, q.Major >= 5);
}

void TODBCMySQLMetaData::GetPrimaryKeysFromShow(TODBCStatement& statement, const AnsiString& catalog,
                                                const AnsiString& table, bool whereClause) {
  TCatalogQuery q(statement);
  InitPrimaryKeysFields(statement);
  TDataHelper result(&statement.RecordSet());
  result.AllocBuffer();

  AnsiString reference = Backquoted(table);
  if (q.IsOtherCatalog(catalog)) reference = Backquoted(catalog) + "." + reference;
  AnsiString sql = "SHOW KEYS FROM " + reference;
  // Servers before 5 know no WHERE here: their rows are filtered below.
  if (whereClause) sql += " WHERE Key_name = 'PRIMARY'";

  // No name on the server holds a character beyond the Basic Multilingual
  // Plane: no keys (SHOW would refuse the name).
  if (!HasCharBeyondBmp(table) && !HasCharBeyondBmp(catalog)) try {
    TShowRows rows(q, sql);
    const int32_t tableNo = ColumnNo(*rows.RecordSet, "Table");
    const int32_t seqNo = ColumnNo(*rows.RecordSet, "Seq_in_index");
    const int32_t columnNo = ColumnNo(*rows.RecordSet, "Column_name");
    constexpr int32_t keyNameNo = 3;
    // TABLE_CAT is the database's name as stored, as every other catalog
    // function answers it: the current database's as the server reports
    // it, another one's asked of the server once there is a key to answer
    // (where the server folds names, 'Db' names the database 'db').
    std::optional<Variant> storedCatalog;
    auto catalogValue = [&]() -> const Variant& {
      if (!storedCatalog) {
        storedCatalog = Variant(catalog);
        if (whereClause && q.IsOtherCatalog(catalog)) {
          TShowRows stored(q, StoredCatalogSQL(q, catalog));
          if (stored.Next()) {
            const AnsiString name = RowText(stored.Value(1));
            if (!name.empty()) storedCatalog = Variant(name);
          }
        }
      }
      return *storedCatalog;
    };
    while (rows.Next()) {
      if (!whereClause) {
        const Variant key = rows.Value(keyNameNo);
        if (key.IsEmptyOrNull() || RowText(key) != "PRIMARY") continue;
      }
      AddPrimaryKeysRow(statement, result.RecordBuffer(), catalogValue(), Variant::Null(),
                        RowText(rows.Value(tableNo)), RowText(rows.Value(columnNo)),
                        RowInt32(rows.Value(seqNo), "Seq_in_index"), Variant(AnsiString("PRIMARY")));
    }
  } catch (const EMyError& e) {
    if (!MessageContains(e, kPrimaryKeysErrors)) throw;
  }
  result.FreeBuffer();
  OpenResult(statement, AnsiString());
}

// ---------------------------------------------------------------- SQLForeignKeysW

void TODBCMySQLMetaData::GetForeignKeys(TODBCStatement& statement, const AnsiString& pkCatalog,
                                        const AnsiString& /*pkSchema*/, const AnsiString& pkTable,
                                        const AnsiString& fkCatalog, const AnsiString& /*fkSchema*/,
                                        const AnsiString& fkTable) {
  TCatalogQuery q(statement);
  if (q.Major < 5) {
    OpenEmptyForeignKeys(statement);
  } else {
    AnsiString where, order;
    if (!pkTable.empty()) {
      q.AddEqual(where, "K.REFERENCED_TABLE_SCHEMA", pkCatalog.empty() ? q.CurrentCatalog() : pkCatalog);
      q.AddEqual(where, "K.REFERENCED_TABLE_NAME", pkTable);
      order = SForeignKeysOrderByFK;
    }
    if (!fkTable.empty()) {
      q.AddEqual(where, "K.TABLE_SCHEMA", fkCatalog.empty() ? q.CurrentCatalog() : fkCatalog);
      q.AddEqual(where, "K.TABLE_NAME", fkTable);
      order = SForeignKeysOrderByPK;
    }
    if (!where.empty()) where = "WHERE " + where;
    q.ExecuteInStatement(FillFormat(SForeignKeysSQL, {where, order}));
  }
  FixForeignKeysFieldTypes(statement);
}

// ---------------------------------------------------------------- SQLStatisticsW

void TODBCMySQLMetaData::GetStatistics(TODBCStatement& statement, const AnsiString& catalog,
                                       const AnsiString& /*schema*/, const AnsiString& table,
                                       uint16_t unique, uint16_t /*reserved*/) {
  TCatalogQuery q(statement);
  if (q.Major >= 5) {
    AnsiString where;
    q.AddEqual(where, "TABLE_SCHEMA", catalog);
    q.AddEqual(where, "TABLE_NAME", table);
    if (unique == 0) q.AddEqual(where, "NON_UNIQUE", "0");
    where = "WHERE " + where;
    statement.SetDriverSelectSQL(FillFormat(SStatisticsSQL, {where}));
    // ASC_OR_DESC is one 8-bit character, whatever type the server gives it:
    // the MySQL record set reads the column in the rule's type when it
    // describes its fields. The statement's rules stay switched off for the
    // mapping of fetched values (fields would keep pointers to the rule,
    // which is removed again right after).
    TNXRecordSet& rs = statement.RecordSet();
    TNXMapRules* rules = rs.GetDataTypeMap();
    struct TRulesGuard {
      TNXMapRules* Rules;
      ~TRulesGuard() {
        if (Rules) Rules->Clear();
      }
    } guard{rules};
    if (rules) rules->AddRule("ASC_OR_DESC", 0, -1, -1, -1, -1, dtAStr, 1, -1, false, AnsiString());
    rs.SetTrimFixedChar(true);
    statement.ExecuteStatement();
    SetSubType(statement, {10}, kFixedCharSubType);
  } else {
    GetStatisticsFromShow(statement, catalog, table);
  }
  FixStatisticsFieldTypes(statement);
}

void TODBCMySQLMetaData::GetStatisticsFromShow(TODBCStatement& statement, const AnsiString& catalog,
                                               const AnsiString& table) {
  TCatalogQuery q(statement);
  InitStatisticsFields(statement);
  TDataHelper result(&statement.RecordSet());
  result.AllocBuffer();
  {
    TShowRows rows(q, "SHOW INDEX" + ShowFromClause(q, catalog, table));
    const bool hashKnown = q.VersionAtLeast(4, 0, 2);
    while (rows.Next()) {
      const int32_t type = hashKnown && Contains(RowText(rows.Value(11)), "HASH") ? 2 : 3;
      AddStatisticsRow(statement, result.RecordBuffer(), Variant(catalog), Variant::Null(),
                       RowText(rows.Value(1)), RowInt32(rows.Value(2), "Non_unique"), Variant::Null(),
                       rows.Value(3), type, RowInt32(rows.Value(4), "Seq_in_index"), RowText(rows.Value(5)),
                       AscOrDesc(rows.Value(6)), rows.Value(7), Variant::Null(), Variant::Null());
    }
  }
  result.FreeBuffer();
  OpenResult(statement, AnsiString());
}

// ---------------------------------------------------------------- SQLSpecialColumnsW

void TODBCMySQLMetaData::GetSpecialColumns(TODBCStatement& statement, uint16_t identifierType,
                                           const AnsiString& catalog, const AnsiString& /*schema*/,
                                           const AnsiString& table, int32_t /*scope*/, int32_t nullable) {
  TCatalogQuery q(statement);
  if (q.Major >= 5) {
    AnsiString where;
    q.AddEqual(where, "TABLE_SCHEMA", catalog);
    q.AddEqual(where, "TABLE_NAME", table);
    if (nullable == 0) q.AddEqual(where, "IS_NULLABLE", "NO");
    where = "AND " + where;
    if (identifierType == 1)
      q.ExecuteInStatement(FillFormat(SBestRowIdSQL, {where, where}));
    else
      q.ExecuteInStatement(FillFormat(SRowVersionSQL, {where}));
  } else {
    GetSpecialColumnsFromShow(statement, identifierType, catalog, table);
  }
  FixSpecialColumnsFieldTypes(statement);
  DescribeColumnRow(statement);
}

void TODBCMySQLMetaData::GetSpecialColumnsFromShow(TODBCStatement& statement, uint16_t identifierType,
                                                   const AnsiString& catalog, const AnsiString& table) {
  TCatalogQuery q(statement);
  InitSpecialColumnsFields(statement);
  TDataHelper result(&statement.RecordSet());
  result.AllocBuffer();
  {
    TShowRows rows(q, "SHOW COLUMNS" + ShowFromClause(q, catalog, table));
    while (rows.Next()) {
      const Variant key = rows.Value(4), type = rows.Value(2), def = rows.Value(5);
      Variant scope;
      if (!key.IsEmptyOrNull() && Contains(RowText(key), "PRI") && identifierType == 1) {
        scope = Variant(2);
      } else if (!type.IsEmptyOrNull() && !def.IsEmptyOrNull() && Contains(RowText(type), "timestamp") &&
                 Contains(RowText(def), "CURRENT_TIMESTAMP") && identifierType == 2) {
        scope = Variant::Null();
      } else {
        continue;
      }
      AddSpecialColumnsRow(statement, result.RecordBuffer(), scope, RowText(rows.Value(1)), 0, RowText(type),
                           Variant(0), 0, Variant(0), 1);
    }
  }
  result.FreeBuffer();
  OpenResult(statement, AnsiString());
}

}  // namespace ombrix
