// The catalog object of a connection: the type table that SQLGetTypeInfoW
// returns and column descriptions consult, the column-attribute rules, the
// result layouts, row appenders and result completion of the catalog
// functions, their entry procedures (argument normalisation) and one virtual
// operation per catalog function that a DBMS class fills with its queries.
//
// Every catalog result is built in the statement's own result record set, so
// fetching, SQLGetData and column descriptions treat it like a query result.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "odbc/api/ODBC_Connection.h"
#include "runtime/NXSysUtils.h"
#include "runtime/Variant.h"

namespace ombrix {

class TODBCColumnRules;
class TODBCConnection;
class TODBCDescriptors;
class TODBCStatement;
class TODBCMetaData;

// The length in bytes of the name columns of catalog results (catalogs,
// tables, columns, keys, indexes, procedures, grantors and grantees): a name
// of 64 characters (the longest MySQL takes) whole, at up to four bytes a
// character as the results hold their text (UTF-8), and the length of their
// other texts (types, remarks, defaults).
constexpr int32_t kCatalogNameLength = 256;
constexpr int32_t kCatalogTextLength = 128;

// One row of the type table (one SQLGetTypeInfo row) and the internal codes
// (field sub types) the row stands for. A Null Variant is SQL NULL.
struct TODBCTypeInfo {
  AnsiString TypeName;
  int16_t DataType = 0;  // already adjusted to the application's ODBC version
  Variant ColumnSize;
  Variant LiteralPrefix;
  Variant LiteralSuffix;
  Variant CreateParams;
  int16_t Nullable = 0;
  int16_t CaseSensitive = 0;
  int16_t Searchable = 0;
  Variant UnsignedAttribute;
  Variant FixedPrecScale;
  Variant AutoUniqueValue;
  Variant LocalTypeName;
  Variant MinimumScale;
  Variant MaximumScale;
  int16_t SqlDataType = 0;
  Variant SqlDatetimeSub;
  Variant NumPrecRadix;
  Variant IntervalPrecision;
  std::vector<uint16_t> InternalTypes;
};
using TODBCTypeInfos = std::vector<TODBCTypeInfo>;

// The catalog functions, as IsCatalogFunctionEnabled asks about them.
enum class TODBCMetaDataKind : uint8_t {
  mkSchemas = 0,
  mkTables = 1,
  mkTablePrivileges = 2,
  mkColumnPrivileges = 3,
  mkColumns = 4,
  mkPrimaryKeys = 5,
  mkForeignKeys = 6,
  mkSpecialColumns = 7,
  mkStatistics = 8,
  mkProcedures = 9,
  mkProcedureColumns = 10,
};

// The class of catalog class M (a subclass of TODBCMetaData with a
// constructor taking the connection); a connection class names one through
// TODBCConnection::MetaDataClass. Create builds the object and fills its type
// table.
template <class M>
class TODBCMetaDataClassOf : public TODBCMetaDataClass {
public:
  std::shared_ptr<TODBCMetaData> Create(TODBCConnection& connection) const override;
};

// The class of the base catalog object (a DBMS without catalog queries).
const TODBCMetaDataClass& BaseMetaDataClass();

class TODBCMetaData {
public:
  // Keeps the connection (not owned) and makes the private descriptors
  // object of the connection's descriptors class used for type mappings and
  // column-attribute rules. The type table is built by Initialize.
  explicit TODBCMetaData(TODBCConnection& connection);
  virtual ~TODBCMetaData();
  TODBCMetaData(const TODBCMetaData&) = delete;
  TODBCMetaData& operator=(const TODBCMetaData&) = delete;

  // Second construction step: notes the ODBC version the type table is
  // made for. The table itself (InitTypeInfo) is made when first read: most
  // catalog calls never read it.
  void Initialize();

  TODBCConnection& Connection() const { return FConnection; }
  const TODBCTypeInfos& TypeInfos() const;
  TODBCDescriptors& Descriptors() const { return *FDescriptors; }
  // The column-attribute rules of the connection's DBMS (those of its
  // descriptors class, which descriptor records use too).
  const TODBCColumnRules& ColumnRules() const;

  // ---- virtual operations
  // Empties the type table and adds the row "UNKNOWN"; a subclass calls it
  // first and appends its rows.
  virtual void InitTypeInfo();
  // The table types SQLTablesW lists (the base raises: a DBMS class answers).
  virtual void GetSupportedTableTypes(std::vector<AnsiString>& types);
  virtual void GetTableTypes(TODBCStatement& statement);
  virtual void GetCatalogs(TODBCStatement& statement);
  // The query that lists the catalogs, its sort order and the column of the
  // catalog names; the base answers two empty texts and 0.
  virtual void GetCatalogsSQL(AnsiString& sql, AnsiString& sortFields, int32_t& fieldIndex);
  virtual void GetSchemas(TODBCStatement& statement);
  virtual void GetTables(TODBCStatement& statement, const AnsiString& catalog, const AnsiString& schema,
                         const AnsiString& table, const std::vector<AnsiString>& types);
  virtual void GetTablePrivileges(TODBCStatement& statement, const AnsiString& catalog,
                                  const AnsiString& schema, const AnsiString& table);
  virtual void FixColumnsFieldTypes(TODBCStatement& statement);
  virtual void GetColumns(TODBCStatement& statement, const AnsiString& catalog, const AnsiString& schema,
                          const AnsiString& table, const AnsiString& column);
  virtual void GetColumnPrivileges(TODBCStatement& statement, const AnsiString& catalog,
                                   const AnsiString& schema, const AnsiString& table,
                                   const AnsiString& column);
  virtual void FixPrimaryKeysFieldTypes(TODBCStatement& statement);
  virtual void GetPrimaryKeys(TODBCStatement& statement, const AnsiString& catalog, const AnsiString& schema,
                              const AnsiString& table);
  virtual void FixForeignKeysFieldTypes(TODBCStatement& statement);
  virtual void GetForeignKeys(TODBCStatement& statement, const AnsiString& pkCatalog,
                              const AnsiString& pkSchema, const AnsiString& pkTable,
                              const AnsiString& fkCatalog, const AnsiString& fkSchema,
                              const AnsiString& fkTable);
  virtual void FixSpecialColumnsFieldTypes(TODBCStatement& statement);
  virtual void GetSpecialColumns(TODBCStatement& statement, uint16_t identifierType, const AnsiString& catalog,
                                 const AnsiString& schema, const AnsiString& table, int32_t scope,
                                 int32_t nullable);
  virtual void FixStatisticsFieldTypes(TODBCStatement& statement);
  virtual void GetStatistics(TODBCStatement& statement, const AnsiString& catalog, const AnsiString& schema,
                             const AnsiString& table, uint16_t unique, uint16_t reserved);
  virtual void FixProceduresFieldTypes(TODBCStatement& statement);
  virtual void GetProcedures(TODBCStatement& statement, const AnsiString& catalog, const AnsiString& schema,
                             const AnsiString& procedure);
  virtual void FixProcedureColumnsFieldTypes(TODBCStatement& statement);
  virtual void GetProcedureColumns(TODBCStatement& statement, const AnsiString& catalog,
                                   const AnsiString& schema, const AnsiString& procedure,
                                   const AnsiString& column);

  // Default sizes and column-attribute rules. They answer from ColumnRules(),
  // so a DBMS changes them through its descriptors class's column rules and
  // descriptor records and catalog results always agree.
  virtual int64_t DefaultCharColumnSize() const;
  virtual int64_t DefaultWCharColumnSize() const;
  virtual int64_t DefaultBinaryColumnSize() const;
  virtual int64_t DefaultVarCharColumnSize() const;
  virtual int64_t DefaultWVarCharColumnSize() const;
  virtual int64_t DefaultVarBinaryColumnSize() const;
  virtual int64_t DefaultLongVarCharColumnSize() const;
  virtual int64_t DefaultWLongVarCharColumnSize() const;
  virtual int64_t DefaultLongVarBinaryColumnSize() const;
  virtual bool LongSizeForOtherTypes() const;
  virtual int64_t GetColumnSize(int16_t sqlType, int64_t columnSize, int32_t decimalDigits,
                                bool isUnsigned) const;
  virtual int64_t GetDisplaySize(int16_t sqlType, int64_t columnSize, int32_t decimalDigits,
                                 bool isUnsigned) const;
  virtual int64_t GetDefaultColumnSize(int16_t sqlType) const;
  // Null where the type has no such value.
  virtual void GetOctetLengthValue(Variant& value, int16_t sqlType, int64_t columnSize) const;
  virtual void GetDecimalDigitsValue(Variant& value, int16_t sqlType, int32_t decimalDigits) const;
  virtual void GetNumPrecRadixValue(Variant& value, int16_t sqlType) const;
  virtual bool IsCatalogFunctionEnabled(TODBCMetaDataKind kind) const;

  // ---- the type table
  // Appends a ready row.
  void AddTypeInfo(const TODBCTypeInfo& row);
  // Appends a row given in full; DataType is adjusted to the application's
  // ODBC version (dates, times and timestamps), SqlDataType must convert to
  // a number.
  void AddTypeInfo(const AnsiString& typeName, int16_t dataType, const Variant& columnSize,
                   const Variant& literalPrefix, const Variant& literalSuffix, const Variant& createParams,
                   int16_t nullable, int16_t caseSensitive, int16_t searchable,
                   const Variant& unsignedAttribute, const Variant& fixedPrecScale,
                   const Variant& autoUniqueValue, const AnsiString& localTypeName,
                   const Variant& minimumScale, const Variant& maximumScale, const Variant& sqlDataType,
                   const Variant& sqlDatetimeSub, const Variant& numPrecRadix,
                   const Variant& intervalPrecision, const std::vector<uint16_t>& internalTypes = {});
  // The short form: column size, radix, SQL_DATA_TYPE, SQL_DATETIME_SUB and
  // the local type name follow from the type.
  void AddTypeInfo(const AnsiString& typeName, int16_t dataType, const Variant& literalPrefix,
                   const Variant& literalSuffix, const Variant& createParams, int16_t nullable,
                   int16_t caseSensitive, int16_t searchable, const Variant& unsignedAttribute,
                   const Variant& fixedPrecScale, const Variant& autoUniqueValue,
                   const Variant& minimumScale, const Variant& maximumScale,
                   const Variant& intervalPrecision, const std::vector<uint16_t>& internalTypes = {});
  // The row that describes a column or parameter of that SQL type, internal
  // type (field sub type) and size; 0 ("UNKNOWN") when none fits.
  int32_t FindTypeInfo(int16_t sqlType, uint16_t internalType, uint64_t columnSize) const;

  // The placeholder names of a DBMS without catalogs or schemas.
  AnsiString GetDefaultCatalogName() const { return "default"; }
  AnsiString GetDefaultSchemaName() const { return "default"; }

  // ---- type mappings (of the private descriptors object)
  int16_t InternalTypeToSQLType(uint16_t internalType, uint16_t subType) const;
  // The verbose type of a concise type; SqlDatetimeSub is Null for types
  // other than dates, times and intervals.
  int16_t SplitConciseType(int16_t sqlType, Variant& sqlDatetimeSub) const;
  // The fixed octet length of a type code; 0 when variable.
  int32_t GetCTypeOctetLength(int16_t sqlType) const;
  // 91-93 become 9-11 for an ODBC 2 application; 9-11 become 91-93 otherwise.
  int16_t AdjustDateTimeType(int16_t code) const;

  // ---- SQLGetTypeInfoW: the rows of the type table (all, or those of one
  // DATA_TYPE) ordered by DATA_TYPE, the rows of one type in table order.
  void ExecGetTypeInfo(TODBCStatement& statement, int16_t dataType);
  void AddTypeInfoRow(TODBCStatement& statement, void* buffer, const TODBCTypeInfo& row);

  // ---- result layouts
  void InitTypeInfoFields(TODBCStatement& statement);
  void InitTablesFields(TODBCStatement& statement);
  void InitTablePrivilegesFields(TODBCStatement& statement);
  void InitColumnsFields(TODBCStatement& statement);
  void InitColumnPrivilegesFields(TODBCStatement& statement);
  void InitPrimaryKeysFields(TODBCStatement& statement);
  void InitForeignKeysFields(TODBCStatement& statement);
  void InitSpecialColumnsFields(TODBCStatement& statement);
  void InitStatisticsFields(TODBCStatement& statement);
  void InitProceduresFields(TODBCStatement& statement);
  void InitProcedureColumnsFields(TODBCStatement& statement);

  // ---- row appenders (the buffer comes from the result record set's
  // AllocRecBuf). Nothing is appended once the statement's MaxRows is
  // reached.
  void AddTablesRow(TODBCStatement& statement, void* buffer, const Variant& catalog, const Variant& schema,
                    const Variant& table, const Variant& tableType, const Variant& remarks);
  void AddTablePrivilegesRow(TODBCStatement& statement, void* buffer, const Variant& catalog,
                             const Variant& schema, const AnsiString& table, const Variant& grantor,
                             const Variant& grantee, const AnsiString& privilege, const Variant& isGrantable);
  void AddColumnsRow(TODBCStatement& statement, void* buffer, const Variant& catalog, const Variant& schema,
                     const AnsiString& table, const AnsiString& column, int32_t dataType,
                     const AnsiString& typeName, const Variant& columnSize, int32_t bufferLength,
                     const Variant& decimalDigits, const Variant& numPrecRadix, int32_t nullable,
                     const Variant& remarks, const Variant& columnDef, int32_t sqlDataType,
                     const Variant& sqlDatetimeSub, const Variant& charOctetLength, int32_t ordinalPosition,
                     const AnsiString& isNullable);
  void AddColumnPrivilegesRow(TODBCStatement& statement, void* buffer, const Variant& catalog,
                              const Variant& schema, const AnsiString& table, const AnsiString& column,
                              const Variant& grantor, const Variant& grantee, const AnsiString& privilege,
                              const Variant& isGrantable);
  void AddPrimaryKeysRow(TODBCStatement& statement, void* buffer, const Variant& catalog, const Variant& schema,
                         const AnsiString& table, const AnsiString& column, int32_t keySeq,
                         const Variant& pkName);
  void AddForeignKeysRow(TODBCStatement& statement, void* buffer, const Variant& pkCatalog,
                         const Variant& pkSchema, const AnsiString& pkTable, const AnsiString& pkColumn,
                         const Variant& fkCatalog, const Variant& fkSchema, const AnsiString& fkTable,
                         const AnsiString& fkColumn, int32_t keySeq, int32_t updateRule, int32_t deleteRule,
                         const Variant& fkName, const Variant& pkName, int32_t deferrability);
  void AddSpecialColumnsRow(TODBCStatement& statement, void* buffer, const Variant& scope,
                            const AnsiString& column, int32_t dataType, const AnsiString& typeName,
                            const Variant& columnSize, int32_t bufferLength, const Variant& decimalDigits,
                            int32_t pseudoColumn);
  void AddStatisticsRow(TODBCStatement& statement, void* buffer, const Variant& catalog, const Variant& schema,
                        const AnsiString& table, int32_t nonUnique, const Variant& indexQualifier,
                        const Variant& indexName, int32_t type, int32_t ordinalPosition,
                        const AnsiString& column, const Variant& ascOrDesc, const Variant& cardinality,
                        const Variant& pages, const Variant& filterCondition);
  // REMARKS is NULL unless the remarks are given.
  void AddProceduresRow(TODBCStatement& statement, void* buffer, const Variant& catalog, const Variant& schema,
                        const AnsiString& procedure, int32_t numInputParams, int32_t numOutputParams,
                        int32_t numResultSets, int32_t procedureType, const Variant& remarks = Variant::Null());
  void AddProcedureColumnsRow(TODBCStatement& statement, void* buffer, const Variant& catalog,
                              const Variant& schema, const AnsiString& procedure, const AnsiString& column,
                              int32_t columnType, int32_t dataType, const AnsiString& typeName,
                              const Variant& columnSize, int32_t bufferLength, const Variant& decimalDigits,
                              const Variant& numPrecRadix, int32_t nullable, const Variant& remarks,
                              const Variant& columnDef, int32_t sqlDataType, const Variant& sqlDatetimeSub,
                              const Variant& charOctetLength, int32_t ordinalPosition,
                              const AnsiString& isNullable);

  // ---- result completion
  // Opens the statement's cursor on a result built in its record set,
  // sorted by the fields when given, positioned before the first row.
  void OpenResult(TODBCStatement& statement, const AnsiString& sortFields);
  // Brings a result that a query filled into the statement's record set back
  // to its start; the statement state stays.
  void RewindResult(TODBCStatement& statement);
  // The layout of the function and an open cursor on no rows.
  void OpenEmptyTables(TODBCStatement& statement);
  void OpenEmptyTablePrivileges(TODBCStatement& statement);
  void OpenEmptyColumns(TODBCStatement& statement);
  void OpenEmptyColumnPrivileges(TODBCStatement& statement);
  void OpenEmptyPrimaryKeys(TODBCStatement& statement);
  void OpenEmptyForeignKeys(TODBCStatement& statement);
  void OpenEmptySpecialColumns(TODBCStatement& statement);
  void OpenEmptyStatistics(TODBCStatement& statement);
  void OpenEmptyProcedures(TODBCStatement& statement);
  void OpenEmptyProcedureColumns(TODBCStatement& statement);
  // True for a text holding a percent sign, or an underscore that is the
  // first character or does not follow a backslash.
  static bool IsSearchPattern(const AnsiString& text);

  // ---- entry procedures of the exported catalog functions. Arguments are
  // Null (not passed) or a text.
  void ExecAllCatalogs(TODBCStatement& statement);
  void ExecAllSchemas(TODBCStatement& statement);
  void ExecTableTypes(TODBCStatement& statement);
  void ExecTables(TODBCStatement& statement, const Variant& catalogName, const Variant& schemaName,
                  const Variant& tableName, const Variant& tableType);
  void ExecTablePrivileges(TODBCStatement& statement, const Variant& catalogName, const Variant& schemaName,
                           const Variant& tableName);
  void ExecColumns(TODBCStatement& statement, const Variant& catalogName, const Variant& schemaName,
                   const Variant& tableName, const Variant& columnName);
  void ExecColumnPrivileges(TODBCStatement& statement, const Variant& catalogName, const Variant& schemaName,
                            const Variant& tableName, const Variant& columnName);
  void ExecPrimaryKeys(TODBCStatement& statement, const Variant& catalogName, const Variant& schemaName,
                       const Variant& tableName);
  void ExecForeignKeys(TODBCStatement& statement, const Variant& pkCatalogName, const Variant& pkSchemaName,
                       const Variant& pkTableName, const Variant& fkCatalogName, const Variant& fkSchemaName,
                       const Variant& fkTableName);
  void ExecSpecialColumns(TODBCStatement& statement, uint16_t identifierType, const Variant& catalogName,
                          const Variant& schemaName, const Variant& tableName, int32_t scope, int32_t nullable);
  void ExecStatistics(TODBCStatement& statement, const Variant& catalogName, const Variant& schemaName,
                      const Variant& tableName, uint16_t unique, uint16_t reserved);
  void ExecProcedures(TODBCStatement& statement, const Variant& catalogName, const Variant& schemaName,
                      const Variant& procName);
  void ExecProcedureColumns(TODBCStatement& statement, const Variant& catalogName, const Variant& schemaName,
                            const Variant& procName, const Variant& columnName);
  // Writes the placeholder catalog and schema names into the listed columns
  // of every result row (nothing when the connection uses no placeholders).
  void FillPlaceholderNames(TODBCStatement& statement, const std::vector<int32_t>& catalogColumns,
                            const std::vector<int32_t>& schemaColumns, bool catalogWasEmpty,
                            bool schemaWasEmpty);

protected:
  // Sets column number `index` (0-based) of the statement's result record
  // set to a 16-bit or 32-bit integer column.
  void SetResultFieldType(TODBCStatement& statement, int32_t index, uint16_t dataType);
  // Appends one record of values (Null: NULL) unless MaxRows is reached.
  void AppendRow(TODBCStatement& statement, void* buffer, const std::vector<Variant>& values);
  // Appends one record of texts (none: NULL) unless MaxRows is reached; the
  // same record as AppendRow makes of these texts as Variants.
  void AppendTextRow(TODBCStatement& statement, void* buffer,
                     std::initializer_list<std::optional<std::string_view>> values);
  // The connection's identifier rules remove one pair of quotes.
  AnsiString UnQuote(const AnsiString& text) const;

private:
  TODBCConnection& FConnection;
  std::shared_ptr<TODBCDescriptors> FDescriptors;
  TODBCTypeInfos FTypeInfos;
  // The table's dates are those of ODBC 2 (the application's version when
  // this object was made, as if the table were made then).
  bool FTypeTableODBC2 = false;
  mutable std::once_flag FTypeInfosMade;
};

template <class M>
std::shared_ptr<TODBCMetaData> TODBCMetaDataClassOf<M>::Create(TODBCConnection& connection) const {
  std::shared_ptr<TODBCMetaData> m = std::make_shared<M>(connection);
  m->Initialize();
  return m;
}

}  // namespace ombrix
