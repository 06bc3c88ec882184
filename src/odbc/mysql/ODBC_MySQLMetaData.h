// The catalog object of MySQL connections: the MySQL rows of the type table,
// the reading of MySQL column-type texts (int(11) unsigned, decimal(10,2))
// and the rewriting of the type columns of catalog results from them, and
// the MySQL queries of the catalog functions.
#pragma once

#include <cstdint>
#include <vector>

#include "mysql/provider/MyDataTypeMap.h"
#include "odbc/catalog/ODBC_MetaData.h"

namespace ombrix {

class TODBCMySQLMetaData : public TODBCMetaData {
public:
  using TODBCMetaData::TODBCMetaData;

  // The base row, then the MySQL types.
  void InitTypeInfo() override;

  // ---- catalogs, table types, tables and table privileges
  // "SYSTEM VIEW", "TABLE", "VIEW".
  void GetSupportedTableTypes(std::vector<AnsiString>& types) override;
  // The catalog list with fixed-length strings trimmed.
  void GetCatalogs(TODBCStatement& statement) override;
  // SHOW DATABASES, sorted by name as binary text.
  void GetCatalogsSQL(AnsiString& sql, AnsiString& sortFields, int32_t& fieldIndex) override;
  // One query of INFORMATION_SCHEMA.TABLES for a catalog pattern, a plain
  // name and the current database alike (servers 5 and later); before 5,
  // SHOW TABLE STATUS of each matching database, or of the current one.
  void GetTables(TODBCStatement& statement, const AnsiString& catalog, const AnsiString& schema,
                 const AnsiString& table, const std::vector<AnsiString>& types) override;
  // The grants of mysql.tables_priv and the implicit privileges of the
  // tables the user sees; INFORMATION_SCHEMA.TABLE_PRIVILEGES instead when
  // the user may not read mysql.tables_priv.
  void GetTablePrivileges(TODBCStatement& statement, const AnsiString& catalog, const AnsiString& schema,
                          const AnsiString& table) override;

  // ---- columns, keys, statistics, special columns and procedures
  void GetColumns(TODBCStatement& statement, const AnsiString& catalog, const AnsiString& schema,
                  const AnsiString& table, const AnsiString& column) override;
  void GetColumnPrivileges(TODBCStatement& statement, const AnsiString& catalog, const AnsiString& schema,
                           const AnsiString& table, const AnsiString& column) override;
  void GetPrimaryKeys(TODBCStatement& statement, const AnsiString& catalog, const AnsiString& schema,
                      const AnsiString& table) override;
  void GetForeignKeys(TODBCStatement& statement, const AnsiString& pkCatalog, const AnsiString& pkSchema,
                      const AnsiString& pkTable, const AnsiString& fkCatalog, const AnsiString& fkSchema,
                      const AnsiString& fkTable) override;
  void GetSpecialColumns(TODBCStatement& statement, uint16_t identifierType, const AnsiString& catalog,
                         const AnsiString& schema, const AnsiString& table, int32_t scope,
                         int32_t nullable) override;
  void GetStatistics(TODBCStatement& statement, const AnsiString& catalog, const AnsiString& schema,
                     const AnsiString& table, uint16_t unique, uint16_t reserved) override;
  void GetProcedures(TODBCStatement& statement, const AnsiString& catalog, const AnsiString& schema,
                     const AnsiString& procedure) override;
  void GetProcedureColumns(TODBCStatement& statement, const AnsiString& catalog, const AnsiString& schema,
                           const AnsiString& procedure, const AnsiString& column) override;
  // The rows of servers before 5, from SHOW statements, built into the
  // statement's result (without the type description that follows them).
  // Public so that they can be tried against any server.
  void GetColumnsFromShow(TODBCStatement& statement, const AnsiString& catalog, const AnsiString& table);
  void GetPrimaryKeysFromShow(TODBCStatement& statement, const AnsiString& catalog, const AnsiString& table,
                              bool whereClause);
  void GetStatisticsFromShow(TODBCStatement& statement, const AnsiString& catalog, const AnsiString& table);
  void GetSpecialColumnsFromShow(TODBCStatement& statement, uint16_t identifierType,
                                 const AnsiString& catalog, const AnsiString& table);
  // ---- end of columns

  // ---- sizes: the MySQL column rules
  int64_t DefaultVarCharColumnSize() const override { return 2000; }
  bool LongSizeForOtherTypes() const override { return true; }
  // The integer types keep the size they are given.
  int64_t GetColumnSize(int16_t sqlType, int64_t columnSize, int32_t decimalDigits,
                        bool isUnsigned) const override;

  // ---- column types
  // The MySQL type code of a column-type text as the server reports it, its
  // base type word (empty when no word matches: the column is taken for a
  // blob), its length and scale. Size is 0 and Decimals -1 when the text
  // gives none; servers before 5 give lengths only in the text, later
  // servers only for char, varchar and year.
  static MySQLDBTypeCode ParseMySQLColumnType(const AnsiString& typeText, uint32_t& size, int32_t& decimals,
                                              AnsiString& typeName, int32_t serverMajor);
  // Rewrites the ODBC type columns (DATA_TYPE, TYPE_NAME, COLUMN_SIZE,
  // BUFFER_LENGTH and, where the layout has them, DECIMAL_DIGITS,
  // NUM_PREC_RADIX, SQL_DATA_TYPE, SQL_DATETIME_SUB, CHAR_OCTET_LENGTH) of
  // every row of the statement's result from the MySQL column type: the
  // column DT (servers 5 and later; it is hidden from the application
  // afterwards) or TYPE_NAME (earlier servers). The result's integer
  // columns must have their final types already.
  // With the type keys of the result's stored rows (TStoredTypeKeys, read as
  // the query's rows were stored), the rows are completed as their blocks
  // are decoded.
  struct TStoredTypeKeys;
  void DescribeColumnRow(TODBCStatement& statement, const TStoredTypeKeys* keys = nullptr);

private:
  // Runs the tables query (its five columns those of the Tables result) in
  // a record set of its own and appends its rows to the statement's result.
  void CopyTablesRows(TODBCStatement& statement, const AnsiString& sql);
};

// The type columns of each row of a SQLColumns query (DT, COLUMN_SIZE,
// DECIMAL_DIGITS of the server 5 layout) as the server sent them, taken as
// the rows are stored: the distinct ones, and each row's among them. With
// DropText, a row's type text (ASCII, as the query cuts it to 64 characters)
// is not stored with the row: its key keeps it.
struct TODBCMySQLMetaData::TStoredTypeKeys {
  struct TValue {
    bool Null = true;
    AnsiString Bytes;
  };
  struct TKey {
    TValue Values[3];
    bool TextDropped = false;
  };
  // The layout's column numbers (from 0) of DT, COLUMN_SIZE, DECIMAL_DIGITS.
  static constexpr size_t Columns[3] = {18, 6, 8};
  static constexpr size_t MaxKeys = 256;
  bool DropText = false;
  std::vector<TKey> Keys;
  std::vector<uint8_t> RowKeys;
  // Rows of other columns, or more distinct keys than MaxKeys: the keys
  // stop at the rows taken before (RowKeys.size()), and later rows are
  // stored whole.
  bool Failed = false;
  size_t LastKey = 0;
  void Add(size_t columns, const int32_t* lengths, const uint8_t* const* values, uint8_t* nulls);
  // The type text of row row (from 0) when it was not stored, else nullptr.
  const AnsiString* DroppedText(size_t row) const {
    if (row >= RowKeys.size() || !Keys[RowKeys[row]].TextDropped) return nullptr;
    return &Keys[RowKeys[row]].Values[0].Bytes;
  }
};

const TODBCMetaDataClass& MySQLMetaDataClass();

}  // namespace ombrix
