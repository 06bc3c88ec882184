// Catalog result layouts: the ODBC columns of each catalog result, the row
// appenders, the column-type fixes of results a query filled, the completion
// of a result and the base lists of table types, catalogs and schemas.
#include <initializer_list>

#include "odbc/api/ODBC_Connection.h"
#include "odbc/catalog/ODBC_MetaData.h"
#include "odbc/catalog/ODBC_MetaDataRows.h"
#include "odbc/api/ODBC_Statement.h"
#include "provider/NXAccessProps.h"
#include "provider/NXAccessRecordSet.h"
#include "runtime/MemData.h"

namespace ombrix {

namespace {

// One column of a layout: its name, record-store type and length (integer
// columns take the length of their type).
struct TLayoutColumn {
  // A borrowed pointer: the layouts pass string literals, so nothing here copies or frees the
  // name.
  const char* Name;
  uint16_t DataType;
  int32_t Length;
  // Passed through to AddResultField. It is 0 for ordinary columns; ASC_OR_DESC in the statistics
  // layout is the one column that sets it.
  uint16_t SubType;
};

// Names and texts live in the string heap: a row takes the memory of its
// values, not of its columns' widest. A name column holds the longest name
// whole; the other texts take up to 128 bytes.
constexpr TLayoutColumn Name(const char* name) { return {name, dtExtAStr, kCatalogNameLength, 0}; }
constexpr TLayoutColumn S128(const char* name) { return {name, dtExtAStr, kCatalogTextLength, 0}; }
// Short texts of at most three characters, such as YES or NO, use dtAStr. Their bytes sit in the
// record itself, so they need no string heap allocation.
constexpr TLayoutColumn S3(const char* name) { return {name, dtAStr, 3, 0}; }
constexpr TLayoutColumn I16(const char* name) { return {name, dtInt16, -1, 0}; }
constexpr TLayoutColumn I32(const char* name) { return {name, dtInt32, -1, 0}; }
// A fixed-length character column, so that it describes as SQL_CHAR.
constexpr uint16_t FixedCharSubType = 5;

// Turns a column list into the statement's result fields. List order becomes field order, and both
// the row appenders and the column-type fixes address fields by that zero-based position, so
// moving or inserting a column means changing them too.
void BuildLayout(TODBCStatement& statement, std::initializer_list<TLayoutColumn> columns) {
  for (const TLayoutColumn& c : columns) statement.AddResultField(c.Name, c.DataType, c.Length, c.SubType);
  TNXRecordSet& rs = statement.RecordSet();
  // The fields are those just added: the record set neither fetches into
  // application buffers nor describes fields of its own here.
  rs.SetReadDataAfterFetch(false);
  // This flag and the read-after-fetch setting stay off when the function returns; only
  // AutoInitFields is switched back on below.
  statement.FetchIntoBoundBuffers = false;
  rs.AutoInitFields = false;
  try {
    // Runs after every column has been added, because it works on the field list as it stands.
    // With AutoInitFields off, that is exactly the list given by the caller.
    rs.InitFields();
  } catch (...) {
    // The flag is set back on the failure path as well. Otherwise a failed layout would leave the
    // record set unable to describe the fields of a later query.
    rs.AutoInitFields = true;
    throw;
  }
  rs.AutoInitFields = true;
}

// Text and Int wrap plain values so that an appender can mix them with ready Variants in one value
// list. Int also serves 16-bit columns: the field's own type decides how the value is stored.
Variant Text(const AnsiString& s) { return Variant(s); }
Variant Int(int32_t v) { return Variant(v); }

}  // namespace

// ---------------------------------------------------------------- layouts

void TODBCMetaData::InitTypeInfoFields(TODBCStatement& statement) {
  BuildLayout(statement,
              {S128("TYPE_NAME"), I16("DATA_TYPE"), I32("COLUMN_SIZE"), S3("LITERAL_PREFIX"),
               S3("LITERAL_SUFFIX"), S128("CREATE_PARAMS"), I16("NULLABLE"), I16("CASE_SENSITIVE"),
               I16("SEARCHABLE"), I16("UNSIGNED_ATTRIBUTE"), I16("FIXED_PREC_SCALE"), I16("AUTO_UNIQUE_VALUE"),
               S128("LOCAL_TYPE_NAME"), I16("MINIMUM_SCALE"), I16("MAXIMUM_SCALE"), I16("SQL_DATA_TYPE"),
               I16("SQL_DATETIME_SUB"), I32("NUM_PREC_RADIX"), I16("INTERVAL_PRECISION")});
}

// Five columns that also carry the lists of table types, catalogs and schemas. Those lists fill
// one column and leave the others NULL, so an application reads them with the same bindings as a
// table list.
void TODBCMetaData::InitTablesFields(TODBCStatement& statement) {
  BuildLayout(statement, {Name("TABLE_CAT"), Name("TABLE_SCHEM"), Name("TABLE_NAME"), S128("TABLE_TYPE"),
                          S128("REMARKS")});
}

void TODBCMetaData::InitTablePrivilegesFields(TODBCStatement& statement) {
  BuildLayout(statement, {Name("TABLE_CAT"), Name("TABLE_SCHEM"), Name("TABLE_NAME"), Name("GRANTOR"),
                          Name("GRANTEE"), S128("PRIVILEGE"), S3("IS_GRANTABLE")});
}

// Counting from zero, DATA_TYPE is 4, COLUMN_SIZE is 6 and ORDINAL_POSITION is 16. AddColumnsRow
// passes its values in this order, and FixColumnsFieldTypes repeats these positions as numbers.
void TODBCMetaData::InitColumnsFields(TODBCStatement& statement) {
  BuildLayout(statement,
              {Name("TABLE_CAT"), Name("TABLE_SCHEM"), Name("TABLE_NAME"), Name("COLUMN_NAME"), I16("DATA_TYPE"),
               S128("TYPE_NAME"), I32("COLUMN_SIZE"), I32("BUFFER_LENGTH"), I16("DECIMAL_DIGITS"),
               I16("NUM_PREC_RADIX"), I16("NULLABLE"), S128("REMARKS"), S128("COLUMN_DEF"), I16("SQL_DATA_TYPE"),
               I16("SQL_DATETIME_SUB"), I32("CHAR_OCTET_LENGTH"), I32("ORDINAL_POSITION"), S3("IS_NULLABLE")});
}

void TODBCMetaData::InitColumnPrivilegesFields(TODBCStatement& statement) {
  BuildLayout(statement, {Name("TABLE_CAT"), Name("TABLE_SCHEM"), Name("TABLE_NAME"), Name("COLUMN_NAME"),
                          Name("GRANTOR"), Name("GRANTEE"), S128("PRIVILEGE"), S3("IS_GRANTABLE")});
}

void TODBCMetaData::InitPrimaryKeysFields(TODBCStatement& statement) {
  BuildLayout(statement, {Name("TABLE_CAT"), Name("TABLE_SCHEM"), Name("TABLE_NAME"), Name("COLUMN_NAME"),
                          I16("KEY_SEQ"), Name("PK_NAME")});
}

// The primary key side fills fields 0 to 3 and the foreign key side fields 4 to 7. A key over two
// columns takes two rows, told apart by KEY_SEQ.
void TODBCMetaData::InitForeignKeysFields(TODBCStatement& statement) {
  BuildLayout(statement,
              {Name("PKTABLE_CAT"), Name("PKTABLE_SCHEM"), Name("PKTABLE_NAME"), Name("PKCOLUMN_NAME"),
               Name("FKTABLE_CAT"), Name("FKTABLE_SCHEM"), Name("FKTABLE_NAME"), Name("FKCOLUMN_NAME"),
               I16("KEY_SEQ"), I16("UPDATE_RULE"), I16("DELETE_RULE"), Name("FK_NAME"), Name("PK_NAME"),
               I16("DEFERRABILITY")});
}

void TODBCMetaData::InitSpecialColumnsFields(TODBCStatement& statement) {
  BuildLayout(statement, {I16("SCOPE"), Name("COLUMN_NAME"), I16("DATA_TYPE"), S128("TYPE_NAME"),
                          I32("COLUMN_SIZE"), I32("BUFFER_LENGTH"), I16("DECIMAL_DIGITS"), I16("PSEUDO_COLUMN")});
}

// ASC_OR_DESC is spelled out rather than made by a helper because it needs a length of one
// character and the fixed-length subtype, which none of the helpers gives.
void TODBCMetaData::InitStatisticsFields(TODBCStatement& statement) {
  BuildLayout(statement,
              {Name("TABLE_CAT"), Name("TABLE_SCHEM"), Name("TABLE_NAME"), I16("NON_UNIQUE"),
               Name("INDEX_QUALIFIER"), Name("INDEX_NAME"), I16("TYPE"), I16("ORDINAL_POSITION"),
               Name("COLUMN_NAME"), TLayoutColumn{"ASC_OR_DESC", dtAStr, 1, FixedCharSubType},
               I32("CARDINALITY"), I32("PAGES"), S128("FILTER_CONDITION")});
}

void TODBCMetaData::InitProceduresFields(TODBCStatement& statement) {
  BuildLayout(statement, {Name("PROCEDURE_CAT"), Name("PROCEDURE_SCHEM"), Name("PROCEDURE_NAME"),
                          I32("NUM_INPUT_PARAMS"), I32("NUM_OUTPUT_PARAMS"), I32("NUM_RESULT_SETS"),
                          S128("REMARKS"), I16("PROCEDURE_TYPE")});
}

void TODBCMetaData::InitProcedureColumnsFields(TODBCStatement& statement) {
  BuildLayout(statement,
              {Name("PROCEDURE_CAT"), Name("PROCEDURE_SCHEM"), Name("PROCEDURE_NAME"), Name("COLUMN_NAME"),
               I16("COLUMN_TYPE"), I16("DATA_TYPE"), S128("TYPE_NAME"), I32("COLUMN_SIZE"), I32("BUFFER_LENGTH"),
               I16("DECIMAL_DIGITS"), I16("NUM_PREC_RADIX"), I16("NULLABLE"), S128("REMARKS"),
               S128("COLUMN_DEF"), I16("SQL_DATA_TYPE"), I16("SQL_DATETIME_SUB"), I32("CHAR_OCTET_LENGTH"),
               I32("ORDINAL_POSITION"), S3("IS_NULLABLE")});
}

// ---------------------------------------------------------------- appenders

namespace {

// The result holds as many rows as SQL_ATTR_MAX_ROWS lets it.
bool RowLimitReached(const TODBCStatement& statement, TNXRecordSet& rs) {
  // A MaxRows of 0 means no limit, and so does a value above the 32-bit maximum, as the record
  // count is compared only within that range. With MaxRows 2, rows are added at counts 0 and 1 and
  // refused at count 2.
  return statement.MaxRows >= 1 && statement.MaxRows <= 2147483647 && rs.GetRecordCount() >= statement.MaxRows;
}

}  // namespace

// Adds one row from values given in layout order. The caller owns the buffer and may use it again
// for the next row. Once the row limit is reached the call returns silently, so callers can keep
// looping without checking the limit themselves.
void TODBCMetaData::AppendRow(TODBCStatement& statement, void* buffer, const std::vector<Variant>& values) {
  TNXRecordSet& rs = statement.RecordSet();
  if (RowLimitReached(statement, rs)) return;
  // Must come before the puts. The buffer is reused between rows, and without this a field that
  // gets no value now could still show the previous row's.
  rs.InitRecord(buffer);
  TFieldDescs& fields = rs.Fields();
  // Stops at the shorter of the two lists. Surplus values are ignored, and fields without a value
  // stay as InitRecord left them.
  for (size_t i = 0; i < values.size() && static_cast<int32_t>(i) < fields.Count(); ++i)
    rs.PutFieldAsVariant(*fields.Items(static_cast<int32_t>(i)), buffer, values[i]);
  rs.AddRecord(buffer);
  // Leaves the position behind the last row while the result is being filled. OpenResult or
  // RewindResult moves it back to the start before the application fetches.
  rs.SetToEnd();
}

// The counterpart of AppendRow for rows made only of texts. An absent value becomes NULL, while a
// present but empty one is stored in a plain text column as an empty, non-NULL text. The views
// need to stay valid only during the call.
void TODBCMetaData::AppendTextRow(TODBCStatement& statement, void* buffer,
                                  std::initializer_list<std::optional<std::string_view>> values) {
  TNXRecordSet& rs = statement.RecordSet();
  if (RowLimitReached(statement, rs)) return;
  // PutRecordText disposes of the heap text its slot still points to. The record therefore has to
  // be initialised for each row first, or a pointer left from the previous row would be taken for
  // this row's own.
  rs.InitRecord(buffer);
  TFieldDescs& fields = rs.Fields();
  int32_t i = 0;
  for (const std::optional<std::string_view>& v : values) {
    if (i >= fields.Count()) break;
    const TFieldDesc& field = *fields.Items(i++);
    // Plain text columns are written straight into the record or the string heap. Other columns,
    // such as integers, go through a Variant, so that PutFieldAsVariant converts the text to the
    // column's type.
    if (catalogrows::IsPlainText(field))
      catalogrows::PutRecordText(rs, field, buffer, v);
    else
      rs.PutFieldAsVariant(field, buffer, v ? Variant(AnsiString(*v)) : Variant::Null());
  }
  rs.AddRecord(buffer);
  rs.SetToEnd();
}

void TODBCMetaData::AddTablesRow(TODBCStatement& statement, void* buffer, const Variant& catalog,
                                 const Variant& schema, const Variant& table, const Variant& tableType,
                                 const Variant& remarks) {
  AppendRow(statement, buffer, {catalog, schema, table, tableType, remarks});
}

// Parameters of type Variant can be passed as NULL, whereas the AnsiString ones always put a text
// into the row. The other appenders follow the same split, with int32_t for numbers that always
// have a value.
void TODBCMetaData::AddTablePrivilegesRow(TODBCStatement& statement, void* buffer, const Variant& catalog,
                                          const Variant& schema, const AnsiString& table, const Variant& grantor,
                                          const Variant& grantee, const AnsiString& privilege,
                                          const Variant& isGrantable) {
  AppendRow(statement, buffer, {catalog, schema, Text(table), grantor, grantee, Text(privilege), isGrantable});
}

void TODBCMetaData::AddColumnsRow(TODBCStatement& statement, void* buffer, const Variant& catalog,
                                  const Variant& schema, const AnsiString& table, const AnsiString& column,
                                  int32_t dataType, const AnsiString& typeName, const Variant& columnSize,
                                  int32_t bufferLength, const Variant& decimalDigits, const Variant& numPrecRadix,
                                  int32_t nullable, const Variant& remarks, const Variant& columnDef,
                                  int32_t sqlDataType, const Variant& sqlDatetimeSub,
                                  const Variant& charOctetLength, int32_t ordinalPosition,
                                  const AnsiString& isNullable) {
  AppendRow(statement, buffer,
            {catalog, schema, Text(table), Text(column), Int(dataType), Text(typeName), columnSize,
             Int(bufferLength), decimalDigits, numPrecRadix, Int(nullable), remarks, columnDef, Int(sqlDataType),
             sqlDatetimeSub, charOctetLength, Int(ordinalPosition), Text(isNullable)});
}

void TODBCMetaData::AddColumnPrivilegesRow(TODBCStatement& statement, void* buffer, const Variant& catalog,
                                           const Variant& schema, const AnsiString& table,
                                           const AnsiString& column, const Variant& grantor,
                                           const Variant& grantee, const AnsiString& privilege,
                                           const Variant& isGrantable) {
  AppendRow(statement, buffer,
            {catalog, schema, Text(table), Text(column), grantor, grantee, Text(privilege), isGrantable});
}

void TODBCMetaData::AddPrimaryKeysRow(TODBCStatement& statement, void* buffer, const Variant& catalog,
                                      const Variant& schema, const AnsiString& table, const AnsiString& column,
                                      int32_t keySeq, const Variant& pkName) {
  AppendRow(statement, buffer, {catalog, schema, Text(table), Text(column), Int(keySeq), pkName});
}

// Both names come after the three numbers, foreign key name first, as in the layout. Swapping
// fkName and pkName would still compile and store, since both are Variants bound for name columns.
void TODBCMetaData::AddForeignKeysRow(TODBCStatement& statement, void* buffer, const Variant& pkCatalog,
                                      const Variant& pkSchema, const AnsiString& pkTable,
                                      const AnsiString& pkColumn, const Variant& fkCatalog,
                                      const Variant& fkSchema, const AnsiString& fkTable,
                                      const AnsiString& fkColumn, int32_t keySeq, int32_t updateRule,
                                      int32_t deleteRule, const Variant& fkName, const Variant& pkName,
                                      int32_t deferrability) {
  AppendRow(statement, buffer,
            {pkCatalog, pkSchema, Text(pkTable), Text(pkColumn), fkCatalog, fkSchema, Text(fkTable),
             Text(fkColumn), Int(keySeq), Int(updateRule), Int(deleteRule), fkName, pkName, Int(deferrability)});
}

void TODBCMetaData::AddSpecialColumnsRow(TODBCStatement& statement, void* buffer, const Variant& scope,
                                         const AnsiString& column, int32_t dataType, const AnsiString& typeName,
                                         const Variant& columnSize, int32_t bufferLength,
                                         const Variant& decimalDigits, int32_t pseudoColumn) {
  AppendRow(statement, buffer,
            {scope, Text(column), Int(dataType), Text(typeName), columnSize, Int(bufferLength), decimalDigits,
             Int(pseudoColumn)});
}

void TODBCMetaData::AddStatisticsRow(TODBCStatement& statement, void* buffer, const Variant& catalog,
                                     const Variant& schema, const AnsiString& table, int32_t nonUnique,
                                     const Variant& indexQualifier, const Variant& indexName, int32_t type,
                                     int32_t ordinalPosition, const AnsiString& column,
                                     const Variant& ascOrDesc, const Variant& cardinality,
                                     const Variant& pages, const Variant& filterCondition) {
  AppendRow(statement, buffer,
            {catalog, schema, Text(table), Int(nonUnique), indexQualifier, indexName, Int(type),
             Int(ordinalPosition), Text(column), ascOrDesc, cardinality, pages, filterCondition});
}

// The parameter order differs from the column order here: remarks is the last parameter but goes
// into field 6, ahead of the procedure type in field 7.
void TODBCMetaData::AddProceduresRow(TODBCStatement& statement, void* buffer, const Variant& catalog,
                                     const Variant& schema, const AnsiString& procedure, int32_t numInputParams,
                                     int32_t numOutputParams, int32_t numResultSets, int32_t procedureType,
                                     const Variant& remarks) {
  AppendRow(statement, buffer,
            {catalog, schema, Text(procedure), Int(numInputParams), Int(numOutputParams), Int(numResultSets),
             remarks, Int(procedureType)});
}

// Differs from AddColumnsRow by the extra columnType at field 4, which moves every later value one
// position up: the data type is field 5 here but field 4 there.
void TODBCMetaData::AddProcedureColumnsRow(TODBCStatement& statement, void* buffer, const Variant& catalog,
                                           const Variant& schema, const AnsiString& procedure,
                                           const AnsiString& column, int32_t columnType, int32_t dataType,
                                           const AnsiString& typeName, const Variant& columnSize,
                                           int32_t bufferLength, const Variant& decimalDigits,
                                           const Variant& numPrecRadix, int32_t nullable, const Variant& remarks,
                                           const Variant& columnDef, int32_t sqlDataType,
                                           const Variant& sqlDatetimeSub, const Variant& charOctetLength,
                                           int32_t ordinalPosition, const AnsiString& isNullable) {
  AppendRow(statement, buffer,
            {catalog, schema, Text(procedure), Text(column), Int(columnType), Int(dataType), Text(typeName),
             columnSize, Int(bufferLength), decimalDigits, numPrecRadix, Int(nullable), remarks, columnDef,
             Int(sqlDataType), sqlDatetimeSub, charOctetLength, Int(ordinalPosition), Text(isNullable)});
}

// ---------------------------------------------------------------- column-type fixes

void TODBCMetaData::SetResultFieldType(TODBCStatement& statement, int32_t index, uint16_t dataType) {
  // Used on results filled by a query, where the server's column types can differ from those of
  // the layout, for example a 32-bit number where the layout has a 16-bit one.
  TNXRecordSet& rs = statement.RecordSet();
  // An index outside the result is ignored, so a query that returns fewer columns than the layout
  // does no harm: with 17 fields, a request for index 17 changes nothing.
  if (index < 0 || index >= rs.Fields().Count()) return;
  TFieldDesc& field = *rs.Fields().Items(index);
  field.SetDataType(dataType);
  // The buffer size depends on the data type, so it has to follow the type change. Left alone, it
  // would still describe the old type.
  field.Size = rs.GetBufferSize(dataType, field.Length);
}

namespace {
// Short names for the lists below. I16 and I32 are already taken in this namespace by the
// functions that make layout columns.
constexpr uint16_t kI16 = dtInt16;
constexpr uint16_t kI32 = dtInt32;
}  // namespace

// The numbers are zero-based positions in the layout of InitColumnsFields: 4 is DATA_TYPE and 14
// SQL_DATETIME_SUB, 6 is COLUMN_SIZE and 16 ORDINAL_POSITION. Text columns are not touched.
void TODBCMetaData::FixColumnsFieldTypes(TODBCStatement& statement) {
  for (int32_t i : {4, 8, 9, 10, 13, 14}) SetResultFieldType(statement, i, kI16);
  for (int32_t i : {6, 7, 15, 16}) SetResultFieldType(statement, i, kI32);
}

void TODBCMetaData::FixPrimaryKeysFieldTypes(TODBCStatement& statement) { SetResultFieldType(statement, 4, kI16); }

// Covers KEY_SEQ, the two rules and DEFERRABILITY. Positions 11 and 12 are skipped because they
// hold the key names.
void TODBCMetaData::FixForeignKeysFieldTypes(TODBCStatement& statement) {
  for (int32_t i : {8, 9, 10, 13}) SetResultFieldType(statement, i, kI16);
}

void TODBCMetaData::FixSpecialColumnsFieldTypes(TODBCStatement& statement) {
  for (int32_t i : {0, 2, 6, 7}) SetResultFieldType(statement, i, kI16);
  for (int32_t i : {4, 5}) SetResultFieldType(statement, i, kI32);
}

void TODBCMetaData::FixStatisticsFieldTypes(TODBCStatement& statement) {
  for (int32_t i : {3, 6, 7}) SetResultFieldType(statement, i, kI16);
  for (int32_t i : {10, 11}) SetResultFieldType(statement, i, kI32);
}

// Only PROCEDURE_TYPE is set. The three count columns at positions 3 to 5 keep the type the query
// gave them.
void TODBCMetaData::FixProceduresFieldTypes(TODBCStatement& statement) { SetResultFieldType(statement, 7, kI16); }

// These are the positions of FixColumnsFieldTypes moved up by one for the additional COLUMN_TYPE,
// which is itself position 4.
void TODBCMetaData::FixProcedureColumnsFieldTypes(TODBCStatement& statement) {
  for (int32_t i : {4, 5, 9, 10, 11, 14, 15}) SetResultFieldType(statement, i, kI16);
  for (int32_t i : {7, 8, 16, 17}) SetResultFieldType(statement, i, kI32);
}

// ---------------------------------------------------------------- completion

void TODBCMetaData::OpenResult(TODBCStatement& statement, const AnsiString& sortFields) {
  statement.SetCursorOpen(true);
  TNXRecordSet& rs = statement.RecordSet();
  rs.MarkActive();
  // Sorts the rows locally by the named fields. It comes before the move to the beginning, so that
  // the first fetch returns the first row in sorted order. An empty list keeps the order in which
  // the rows were added.
  if (!sortFields.empty()) rs.SetProp(prIndexFieldNames, Variant(sortFields));
  rs.SetToBegin();
}

// Unlike OpenResult, this neither marks the statement's cursor as open nor changes the sort order.
void TODBCMetaData::RewindResult(TODBCStatement& statement) {
  TNXRecordSet& rs = statement.RecordSet();
  rs.SetToBegin();
  rs.MarkActive();
}

// This and the functions below answer a catalog call with no rows but with all its columns, so the
// application can still describe and bind the result.
void TODBCMetaData::OpenEmptyTables(TODBCStatement& s) {
  InitTablesFields(s);
  OpenResult(s, AnsiString());
}
void TODBCMetaData::OpenEmptyTablePrivileges(TODBCStatement& s) {
  InitTablePrivilegesFields(s);
  OpenResult(s, AnsiString());
}
void TODBCMetaData::OpenEmptyColumns(TODBCStatement& s) {
  InitColumnsFields(s);
  OpenResult(s, AnsiString());
}
void TODBCMetaData::OpenEmptyColumnPrivileges(TODBCStatement& s) {
  InitColumnPrivilegesFields(s);
  OpenResult(s, AnsiString());
}
void TODBCMetaData::OpenEmptyPrimaryKeys(TODBCStatement& s) {
  InitPrimaryKeysFields(s);
  OpenResult(s, AnsiString());
}
void TODBCMetaData::OpenEmptyForeignKeys(TODBCStatement& s) {
  InitForeignKeysFields(s);
  OpenResult(s, AnsiString());
}
void TODBCMetaData::OpenEmptySpecialColumns(TODBCStatement& s) {
  InitSpecialColumnsFields(s);
  OpenResult(s, AnsiString());
}
void TODBCMetaData::OpenEmptyStatistics(TODBCStatement& s) {
  InitStatisticsFields(s);
  OpenResult(s, AnsiString());
}
void TODBCMetaData::OpenEmptyProcedures(TODBCStatement& s) {
  InitProceduresFields(s);
  OpenResult(s, AnsiString());
}
void TODBCMetaData::OpenEmptyProcedureColumns(TODBCStatement& s) {
  InitProcedureColumnsFields(s);
  OpenResult(s, AnsiString());
}

bool TODBCMetaData::IsSearchPattern(const AnsiString& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') return true;
    // An underscore directly after a backslash is a literal character: MY_TAB is a pattern,
    // MY\_TAB is not. The test for position 0 keeps the look-back from reading before the start of
    // the text.
    if (text[i] == '_' && (i == 0 || text[i - 1] != '\\')) return true;
  }
  return false;
}

// ---------------------------------------------------------------- base lists

void TODBCMetaData::GetTableTypes(TODBCStatement& statement) {
  InitTablesFields(statement);
  std::vector<AnsiString> types;
  GetSupportedTableTypes(types);
  TNXRecordSet& rs = statement.RecordSet();
  void* buffer = nullptr;
  rs.AllocRecBuf(buffer);
  try {
    const Variant null = Variant::Null();
    // One row for each type, with the type in the fourth column and NULL in the rest.
    for (const AnsiString& t : types) AddTablesRow(statement, buffer, null, null, null, Variant(t), null);
  } catch (...) {
    // The buffer is a raw allocation with no owner object, so the failure path and the normal path
    // each free it once.
    TData::FreeRecBuf(buffer);
    throw;
  }
  TData::FreeRecBuf(buffer);
  OpenResult(statement, AnsiString());
}

// Lists catalogs in the table layout, with only TABLE_CAT filled. A connection without catalog
// support skips the filling and still gets an open, empty result.
void TODBCMetaData::GetCatalogs(TODBCStatement& statement) {
  InitTablesFields(statement);
  if (Connection().SupportsCatalogs()) {
    AnsiString sql, sortFields;
    int32_t fieldIndex = 0;
    // Supplies the query, its sort fields and the zero-based index of the column holding the
    // catalog name. An empty query selects the branch that reports just the connection's current
    // catalog.
    GetCatalogsSQL(sql, sortFields, fieldIndex);
    TNXRecordSet& rs = statement.RecordSet();
    void* buffer = nullptr;
    rs.AllocRecBuf(buffer);
    const Variant null = Variant::Null();
    try {
      if (!sql.empty()) {
        // The query runs in a second record set, since the statement's own one already has the
        // catalog layout and is receiving the rows.
        std::unique_ptr<TNXRecordSet> list = statement.CreateRecordSet();
        void* listBuffer = nullptr;
        try {
          // Takes over the trimming choice of the statement's command, or no trimming if there is
          // none, so blank-padded names come out as in the statement's other results.
          list->SetTrimFixedChar(rs.GetCommand() && rs.GetCommand()->GetTrimFixedChar());
          list->SetProp(prFetchAll, Variant(true));
          list->SetSQL(sql);
          list->Open();
          // The list is sorted rather than the result: rows are copied in list order, and
          // OpenResult below is called without sort fields.
          if (!sortFields.empty()) list->SetProp(prIndexFieldNames, Variant(sortFields));
          list->AllocRecBuf(listBuffer);
          // The field is looked up only after Open, when the query's columns are known.
          TFieldDesc* field = list->Fields().Items(fieldIndex);
          for (;;) {
            list->GetNextRecord(listBuffer);
            // The end shows only after an attempt to read, so the check sits between fetching and
            // using the record. A query without rows leaves on the first pass and adds nothing.
            if (list->GetEOF()) break;
            Variant value;
            list->GetFieldAsVariant(*field, listBuffer, value);
            AddTablesRow(statement, buffer, value, null, null, null, null);
          }
        } catch (...) {
          // Frees the list's buffer while the list itself still exists, then rethrows to the outer
          // handler, which frees the buffer of the result row.
          TData::FreeRecBuf(listBuffer);
          throw;
        }
        TData::FreeRecBuf(listBuffer);
      } else {
        AddTablesRow(statement, buffer, Variant(Connection().GetCatalog()), null, null, null, null);
      }
    } catch (...) {
      TData::FreeRecBuf(buffer);
      throw;
    }
    TData::FreeRecBuf(buffer);
  }
  OpenResult(statement, AnsiString());
}

// The base version reports no schemas: the result has the table columns and no rows.
void TODBCMetaData::GetSchemas(TODBCStatement& statement) { OpenEmptyTables(statement); }

}  // namespace ombrix
