// Result-column descriptions: what an implementation row descriptor record
// says about its column, and the bodies of SQLDescribeColW and
// SQLColAttributeW.
#include "odbc/api/ODBC_Consts.h"
#include "odbc/api/ODBC_DescriptorFields.h"
#include "odbc/api/ODBC_ExportsFrame.h"
#include "provider/NXAccess.h"
#include "provider/NXAccessFieldDesc.h"
#include "provider/NXAccessRecordSet.h"
#include "runtime/MemDataTypes.h"

namespace ombrix {

using namespace odbcframe;
namespace F = descfield;

// ---------------------------------------------------------------- column sizes

int64_t ColumnSizeOf(const TODBCBaseDescriptor& record) {
  const TODBCColumnRules& rules = record.Owner() ? record.Owner()->ColumnRules() : BaseColumnRules();
  int64_t n = rules.GetColumnSize(record.GetConciseType(), record.GetLength(), record.GetScale(),
                                  !record.IsSigned());
  return n < 0 ? 0 : n;
}

// ---------------------------------------------------------------- TIRDesc

int64_t TIRDesc::GetDisplaySize() const {
  if (!FieldDesc || !FOwner) return 8;  // the bookmark column
  int64_t n = FOwner->ColumnRules().GetDisplaySize(GetConciseType(), GetLength(), GetScale(), !IsSigned());
  return n < 0 ? 0 : n;
}

int16_t TIRDesc::GetNullable() const {
  if (!FieldDesc) return 0;
  if (auto* nx = dynamic_cast<const TNXFieldDesc*>(FieldDesc)) return nx->Nullable ? 1 : 0;
  return FieldDesc->Required ? 0 : 1;
}

bool TIRDesc::IsAutoUnique() const { return FieldDesc && FieldDesc->IsAutoIncrement; }

bool TIRDesc::IsFixedPrecScale() const {
  if (!FieldDesc || !FieldDesc->Fixed) return false;
  switch (FieldDesc->DataType()) {
    case dtFloat: case dtBCD: case dtFmtBCD: case dtNumericStruct: case dtODBCDecimal: return true;
    default: return false;
  }
}

bool TIRDesc::IsExpression() const {
  // A result column of a statement comes from a table exactly when the
  // server (or the statement's text) names one for it; an expression, a
  // literal or a function's value has none. The columns of a result the
  // driver builds itself are its own.
  auto* nx = dynamic_cast<const TNXFieldDesc*>(FieldDesc);
  if (!nx || OwnColumn) return false;
  if (TODBCStatement* stmt = FOwner ? FOwner->Statement() : nullptr) stmt->RecordSet().InitExtFieldsInfo();
  return nx->TableInfo == nullptr;
}

// An expression cannot be written (SQLSetPos refuses it too).
int16_t TIRDesc::GetUpdatable() const { return FieldDesc && !FieldDesc->ReadOnly && !IsExpression() ? 1 : 0; }

// The result's own name: equal names stay equal (the record set's unique
// names serve only its own look-ups).
AnsiString TIRDesc::GetName() const { return FieldDesc ? FieldDesc->ResultName() : AnsiString(); }

// An expression has no base column (the server names it as its text or
// alias).
AnsiString TIRDesc::GetBaseColumnName() const {
  return FieldDesc && !IsExpression() ? FieldDesc->ActualName : AnsiString();
}

bool TIRDesc::SplitTableName(AnsiString& catalog, AnsiString& schema, AnsiString& table) const {
  auto* nx = dynamic_cast<const TNXFieldDesc*>(FieldDesc);
  if (!nx || !nx->TableInfo) return false;
  TODBCStatement* stmt = FOwner ? FOwner->Statement() : nullptr;
  if (!stmt) {
    table = nx->TableInfo->GetTableName();
    return true;
  }
  stmt->RecordSet().InitExtFieldsInfo();
  if (!nx->TableInfo) return false;
  TSQLInfo* info = stmt->Command().GetSQLInfo();
  if (!info) {
    table = nx->TableInfo->GetTableName();
    return true;
  }
  TSQLObjectInfo parts;
  info->SplitObjectName(nx->TableInfo->GetTableName(), parts);
  table = info->NormalizeName(parts.Name, false, true);
  schema = info->NormalizeName(parts.Schema, false, true);
  catalog = info->NormalizeName(parts.Catalog, false, true);
  return true;
}

AnsiString TIRDesc::GetTableName() const {
  AnsiString catalog, schema, table;
  SplitTableName(catalog, schema, table);
  return table;
}

namespace {
TODBCConnection* ConnectionOf(const TODBCDescriptors* d) {
  return d ? dynamic_cast<TODBCConnection*>(d->Owner()) : nullptr;
}
}  // namespace

AnsiString TIRDesc::GetCatalogName() const {
  AnsiString catalog, schema, table;
  if (!SplitTableName(catalog, schema, table)) return {};
  if (!catalog.empty()) return catalog;
  TODBCConnection* conn = ConnectionOf(FOwner);
  return conn ? WideToUtf8(conn->GetDatabaseName()) : AnsiString();
}

AnsiString TIRDesc::GetSchemaName() const {
  AnsiString catalog, schema, table;
  if (!SplitTableName(catalog, schema, table)) return {};
  if (!schema.empty()) return schema;
  TODBCConnection* conn = ConnectionOf(FOwner);
  // A DBMS without schemas names none, unless it stands in a placeholder.
  return conn && conn->UsesPlaceholderSchema() ? AnsiString("default") : AnsiString();
}

TODBCTypeFacts TIRDesc::GetTypeFacts() const {
  if (!FieldDesc || !FOwner) return {};  // the bookmark column: nothing to say
  return FOwner->ColumnRules().GetTypeFacts(GetConciseType(), FOwner->GetFieldSubType(*FieldDesc),
                                            FieldDesc);
}

// ---------------------------------------------------------------- SQLDescribeColW / SQLColAttributeW

namespace {

// The state rule and the pending describe; false when the call ends.
bool AdmitDescribe(TODBCStatement& stmt, TStatementFunction f) {
  if (!AdmitStatement(stmt, f)) return false;
  if (stmt.PrepareDeferred && !stmt.IsDataChangeStatement() && !stmt.DescribePending()) return false;
  return true;
}

// The IRD record of a column; null when there is none (posted).
TIRDesc* SelectColumn(TODBCStatement& stmt, uint16_t column) {
  TODBCDescriptors& ird = *stmt.IRD;
  if (ird.GetCount() == 0) {
    stmt.AddError(TSQLState::ss07005);
    return nullptr;
  }
  if (column > ird.GetCount() ||
      (column == 0 && (stmt.UseBookmarks == TUseBookmarks::ubOff || !ird.BookmarkRecord()))) {
    stmt.AddError(TSQLState::ss07009);
    return nullptr;
  }
  return static_cast<TIRDesc*>(column == 0 ? ird.BookmarkRecord() : ird.GetRecord(column));
}

// ODBC 2's SQL_COLUMN_LENGTH: the bytes a value of the column takes in
// the C type SQL_C_DEFAULT gives it (the type's size for numbers, dates and
// times; a decimal's text with its sign and point; the octet length of text
// and bytes).
int64_t TransferOctetLength(const TIRDesc& rec) {
  switch (rec.GetConciseType()) {
    case SQL_BIT: case SQL_TINYINT: return 1;
    case SQL_SMALLINT: return 2;
    case SQL_INTEGER: case SQL_REAL: return 4;
    case SQL_BIGINT: case SQL_FLOAT: case SQL_DOUBLE: return 8;
    case SQL_DATE: case SQL_TIME: case SQL_TYPE_DATE: case SQL_TYPE_TIME: return 6;
    case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP: case SQL_GUID: return 16;
    case SQL_DECIMAL: case SQL_NUMERIC: return ColumnSizeOf(rec) + 2;
    default: return std::max<int64_t>(rec.GetOctetLength(), 0);
  }
}

}  // namespace

int DescribeCol(TODBCStatement& stmt, uint16_t column, void* name, int16_t bufferLength,
                int16_t* nameLength, int16_t* dataType, uint64_t* columnSize,
                int16_t* decimalDigits, int16_t* nullable) {
  if (!AdmitDescribe(stmt, TStatementFunction::sfDescribeCol)) return SQL_ERROR;
  TIRDesc* rec = SelectColumn(stmt, column);
  if (!rec) return FromErrorLevel;
  int32_t chars = 0;
  stmt.PostErrorCode(StringToAppBuffer(InfoOf(stmt), Utf8ToWide(rec->GetName()), name, bufferLength, chars));
  if (nameLength) *nameLength = Clamp16(chars);
  if (dataType) *dataType = rec->GetConciseType();
  if (columnSize) WriteInt64(columnSize, ColumnSizeOf(*rec));
  if (decimalDigits) *decimalDigits = rec->GetScale();
  if (nullable) *nullable = rec->GetNullable();
  return FromErrorLevel;
}

int ColAttribute(TODBCStatement& stmt, uint16_t column, uint16_t field, void* characterAttribute,
                 int16_t bufferLength, int16_t* stringLength, int64_t* numericAttribute) {
  if (!AdmitDescribe(stmt, TStatementFunction::sfColAttribute)) return SQL_ERROR;
  const auto id = static_cast<int16_t>(field);
  if (id == F::ColumnCount || id == F::Count) {
    if (numericAttribute) WriteInt64(numericAttribute, stmt.IRD->GetCount());
    return SQL_SUCCESS;
  }
  TIRDesc* rec = SelectColumn(stmt, column);
  if (!rec) return FromErrorLevel;
  auto str = [&](const AnsiString& text) {
    int32_t bytes = 0;
    stmt.PostErrorCode(StringToAppBuffer(InfoOf(stmt), Utf8ToWide(text), characterAttribute,
                                         bufferLength, bytes, true));
    if (stringLength) *stringLength = Clamp16(bytes);
    return FromErrorLevel;
  };
  auto num = [&](int64_t v) {
    if (numericAttribute) WriteInt64(numericAttribute, v);
    return FromErrorLevel;
  };
  switch (id) {
    case F::ColumnName:
    case F::Name:
    case F::Label: return str(rec->GetName());
    case F::ConciseType: return num(rec->GetConciseType());
    // The ODBC 2 identifiers keep their ODBC 2 meanings: the transfer
    // octet length and the column size.
    case F::ColumnLength: return num(TransferOctetLength(*rec));
    case F::Length: return num(ColumnSizeOf(*rec));
    case F::ColumnPrecision: return num(ColumnSizeOf(*rec));
    case F::Precision: return num(rec->GetPrecision());
    case F::ColumnScale:
    case F::Scale: return num(rec->GetScale());
    case F::DisplaySize: return num(rec->GetDisplaySize());
    case F::ColumnNullable:
    case F::Nullable: return num(rec->GetNullable());
    case F::Unsigned: return num(rec->IsSigned() ? 0 : 1);
    case F::FixedPrecScale: return num(rec->IsFixedPrecScale() ? 1 : 0);
    case F::Updatable: return num(rec->GetUpdatable());
    case F::AutoUniqueValue: return num(rec->IsAutoUnique() ? 1 : 0);
    case F::CaseSensitive: return num(rec->GetTypeFacts().CaseSensitive);
    case F::Searchable: return num(rec->GetTypeFacts().Searchable);
    case F::TypeName: return str(rec->GetTypeFacts().TypeName);
    case F::LocalTypeName: return str(rec->GetTypeFacts().LocalTypeName);
    case F::LiteralPrefix: return str(rec->GetTypeFacts().LiteralPrefix);
    case F::LiteralSuffix: return str(rec->GetTypeFacts().LiteralSuffix);
    case F::TableName:
    case F::BaseTableName: return str(rec->GetTableName());
    case F::SchemaName: return str(rec->GetSchemaName());
    case F::CatalogName: return str(rec->GetCatalogName());
    case F::BaseColumnName: return str(rec->GetBaseColumnName());
    case F::NumPrecRadix: return num(rec->GetNumPrecRadix());
    case F::Type: return num(rec->GetType());
    case F::Unnamed: return num(rec->GetName().empty() ? 1 : 0);
    case F::OctetLength: return num(rec->GetOctetLength());
    case SQL_COLUMN_OTHER_1201: return num(256);
    case SQL_COLUMN_OTHER_1211:
    case SQL_COLUMN_OTHER_1212: return num(0);
    default: stmt.AddError(TSQLState::ssHY091); return FromErrorLevel;
  }
}

}  // namespace ombrix
