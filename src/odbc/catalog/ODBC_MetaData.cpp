// The catalog object: construction, the type table, the column-attribute
// rules, the type mappings and SQLGetTypeInfoW's result.
#include "odbc/catalog/ODBC_MetaData.h"

#include <algorithm>

#include "odbc/api/ODBC_ColumnRules.h"
#include "odbc/api/ODBC_Common.h"
#include "odbc/api/ODBC_Connection.h"
#include "odbc/api/ODBC_Descriptor.h"
#include "odbc/api/ODBC_Statement.h"
#include "provider/NXAccessRecordSet.h"
#include "runtime/NXFunctions.h"

namespace ombrix {

namespace {

// Names the module in the messages that Abstract raises.
const char SModule[] = "ODBC_MetaData";

// An operation that a DBMS class must supply.
[[noreturn]] void Abstract(const char* text, int line) {
  // The line is that of the operation which called Abstract, passed as __LINE__, so the message
  // points at the missing override and not at this helper.
  throw EAssertionFailed(Format("%s (%s, line %d)", {text, SModule, line}));
}

// No value becomes Null, while a value of 0 stays 0; the two mean different things in a result
// column.
Variant OptionalToVariant(const std::optional<int64_t>& v) {
  return v ? Variant(static_cast<int64_t>(*v)) : Variant::Null();
}

// Two values equal as variants; Null never equals.
bool SameColumnSize(const Variant& rowSize, uint64_t columnSize) {
  if (rowSize.IsEmptyOrNull()) return false;
  try {
    int64_t n = rowSize.AsInt64();
    // The sign is tested before the cast: -1 converted to uint64_t would equal the largest
    // unsigned size and match it.
    return n >= 0 && static_cast<uint64_t>(n) == columnSize;
  } catch (const Exception&) {
    // A size that does not convert to a number is simply no match, so one odd row cannot end the
    // search in FindTypeInfo.
    return false;
  }
}

// A row without codes matches nothing, not even code 0. FindTypeInfo handles that case by size.
bool ListsCode(const TODBCTypeInfo& row, uint16_t code) {
  for (uint16_t c : row.InternalTypes)
    if (c == code) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------- class objects

const TODBCMetaDataClass& BaseMetaDataClass() {
  // Made on the first call and kept until the program ends, so the reference may be stored.
  static const TODBCMetaDataClassOf<TODBCMetaData> cls;
  return cls;
}

// ---------------------------------------------------------------- construction

TODBCMetaData::TODBCMetaData(TODBCConnection& connection) : FConnection(connection) {
  // A connection without a statement host falls back to the base descriptors class, so the type
  // mappings and rules exist in either case.
  TODBCStatementHost* host = StatementHostOf(connection);
  const TODBCDescriptorsClass& cls = host ? host->DescriptorsClass() : BaseDescriptorsClass();
  // A descriptors object of the connection's class, only for its type
  // mappings and rules. It has no owner (so it keeps no reference to the
  // connection that owns this object) and is taken out of the registry at
  // once: the application never reaches it as a handle.
  FDescriptors = cls.Create(nullptr, TDescriptorKind::dkExplicit);
  // The shared pointer in FDescriptors keeps the object alive after it has left the registry.
  FreeHandleObject(FDescriptors);
}

TODBCMetaData::~TODBCMetaData() = default;

void TODBCMetaData::Initialize() {
  TODBCEnvironment* env = RootEnvironment(FConnection);
  // Without an environment the table is made for ODBC 3. The answer is stored because the table is
  // built later, and its dates must follow the version noted here.
  FTypeTableODBC2 = env && env->ODBCVersion() == SQL_OV_ODBC2;
}

const TODBCTypeInfos& TODBCMetaData::TypeInfos() const {
  // Concurrent first readers wait until one of them has built the table. If InitTypeInfo throws,
  // the flag stays unset and the next reader tries again. An InitTypeInfo override must not call
  // TypeInfos or FindTypeInfo, which would enter the same call_once again.
  std::call_once(FTypeInfosMade, [this] { const_cast<TODBCMetaData*>(this)->InitTypeInfo(); });
  return FTypeInfos;
}

// The reference belongs to the private descriptors object and is valid as long as this catalog
// object lives.
const TODBCColumnRules& TODBCMetaData::ColumnRules() const { return FDescriptors->ColumnRules(); }

// ---------------------------------------------------------------- abstract catalog operations

void TODBCMetaData::GetSupportedTableTypes(std::vector<AnsiString>& types) {
  // The list is emptied before the exception, so a caller that catches it does not go on with old
  // entries.
  types.clear();
  Abstract("The GetSupportedTableTypes function must be overridden", __LINE__);
}

// Does not raise, unlike the operations around it: a DBMS class without a catalog query can leave
// it as it is.
void TODBCMetaData::GetCatalogsSQL(AnsiString& sql, AnsiString& sortFields, int32_t& fieldIndex) {
  sql.clear();
  sortFields.clear();
  fieldIndex = 0;
}

// The parameters are unnamed because the base never reads them. A DBMS class that offers this
// function must override it, since IsCatalogFunctionEnabled answers true for tables by default.
void TODBCMetaData::GetTables(TODBCStatement&, const AnsiString&, const AnsiString&, const AnsiString&,
                              const std::vector<AnsiString>&) {
  Abstract("The GetTables procedure must be overridden", __LINE__);
}

void TODBCMetaData::GetTablePrivileges(TODBCStatement&, const AnsiString&, const AnsiString&,
                                       const AnsiString&) {
  Abstract("The GetTablePrivileges procedure must be overridden", __LINE__);
}

void TODBCMetaData::GetColumns(TODBCStatement&, const AnsiString&, const AnsiString&, const AnsiString&,
                               const AnsiString&) {
  Abstract("The GetColumns procedure must be overridden", __LINE__);
}

void TODBCMetaData::GetColumnPrivileges(TODBCStatement&, const AnsiString&, const AnsiString&,
                                        const AnsiString&, const AnsiString&) {
  Abstract("The GetColumnPrivileges procedure must be overridden", __LINE__);
}

void TODBCMetaData::GetPrimaryKeys(TODBCStatement&, const AnsiString&, const AnsiString&, const AnsiString&) {
  Abstract("The GetPrimaryKeys procedure must be overridden", __LINE__);
}

void TODBCMetaData::GetForeignKeys(TODBCStatement&, const AnsiString&, const AnsiString&, const AnsiString&,
                                   const AnsiString&, const AnsiString&, const AnsiString&) {
  Abstract("The GetForeignKeys procedure must be overridden", __LINE__);
}

void TODBCMetaData::GetSpecialColumns(TODBCStatement&, uint16_t, const AnsiString&, const AnsiString&,
                                      const AnsiString&, int32_t, int32_t) {
  Abstract("The GetSpecialColumns procedure must be overridden", __LINE__);
}

void TODBCMetaData::GetStatistics(TODBCStatement&, const AnsiString&, const AnsiString&, const AnsiString&,
                                  uint16_t, uint16_t) {
  Abstract("The GetStatistics procedure must be overridden", __LINE__);
}

void TODBCMetaData::GetProcedures(TODBCStatement&, const AnsiString&, const AnsiString&, const AnsiString&) {
  Abstract("The GetProcedures procedure must be overridden", __LINE__);
}

void TODBCMetaData::GetProcedureColumns(TODBCStatement&, const AnsiString&, const AnsiString&,
                                        const AnsiString&, const AnsiString&) {
  Abstract("The GetProcedureColumns procedure must be overridden", __LINE__);
}

// ---------------------------------------------------------------- column-attribute rules

int64_t TODBCMetaData::DefaultCharColumnSize() const { return ColumnRules().DefaultCharColumnSize(); }
// This default and the ones after it are virtual, but overriding one here changes only what this
// object answers. Descriptor records read the column rules directly and would then disagree.
int64_t TODBCMetaData::DefaultWCharColumnSize() const { return ColumnRules().DefaultWCharColumnSize(); }
int64_t TODBCMetaData::DefaultBinaryColumnSize() const { return ColumnRules().DefaultBinaryColumnSize(); }
int64_t TODBCMetaData::DefaultVarCharColumnSize() const { return ColumnRules().DefaultVarCharColumnSize(); }
int64_t TODBCMetaData::DefaultWVarCharColumnSize() const { return ColumnRules().DefaultWVarCharColumnSize(); }
int64_t TODBCMetaData::DefaultVarBinaryColumnSize() const { return ColumnRules().DefaultVarBinaryColumnSize(); }
int64_t TODBCMetaData::DefaultLongVarCharColumnSize() const {
  return ColumnRules().DefaultLongVarCharColumnSize();
}
int64_t TODBCMetaData::DefaultWLongVarCharColumnSize() const {
  return ColumnRules().DefaultWLongVarCharColumnSize();
}
int64_t TODBCMetaData::DefaultLongVarBinaryColumnSize() const {
  return ColumnRules().DefaultLongVarBinaryColumnSize();
}
bool TODBCMetaData::LongSizeForOtherTypes() const { return ColumnRules().LongSizeForOtherTypes(); }

int64_t TODBCMetaData::GetColumnSize(int16_t sqlType, int64_t columnSize, int32_t decimalDigits,
                                     bool isUnsigned) const {
  return ColumnRules().GetColumnSize(sqlType, columnSize, decimalDigits, isUnsigned);
}

int64_t TODBCMetaData::GetDisplaySize(int16_t sqlType, int64_t columnSize, int32_t decimalDigits,
                                      bool isUnsigned) const {
  return ColumnRules().GetDisplaySize(sqlType, columnSize, decimalDigits, isUnsigned);
}

// Size 0 and 0 digits stand for "not given", so the rules answer with the type's own size. The
// call goes through the virtual GetColumnSize, so an override there changes this result too.
int64_t TODBCMetaData::GetDefaultColumnSize(int16_t sqlType) const { return GetColumnSize(sqlType, 0, 0, true); }

void TODBCMetaData::GetOctetLengthValue(Variant& value, int16_t sqlType, int64_t columnSize) const {
  value = OptionalToVariant(ColumnRules().GetOctetLengthValue(sqlType, columnSize));
}

void TODBCMetaData::GetDecimalDigitsValue(Variant& value, int16_t sqlType, int32_t decimalDigits) const {
  // Converted here and not by OptionalToVariant, which would widen the 32-bit number to 64 bits.
  std::optional<int32_t> v = ColumnRules().GetDecimalDigitsValue(sqlType, decimalDigits);
  value = v ? Variant(*v) : Variant::Null();
}

void TODBCMetaData::GetNumPrecRadixValue(Variant& value, int16_t sqlType) const {
  std::optional<int32_t> v = ColumnRules().GetNumPrecRadixValue(sqlType);
  value = v ? Variant(*v) : Variant::Null();
}

bool TODBCMetaData::IsCatalogFunctionEnabled(TODBCMetaDataKind kind) const {
  switch (kind) {
    case TODBCMetaDataKind::mkSchemas:
      // A placeholder schema counts as support, so the exported functions accept schema names on
      // such a connection too.
      return FConnection.SupportsSchemas() || FConnection.UsesPlaceholderSchema();
    case TODBCMetaDataKind::mkProcedures:
    case TODBCMetaDataKind::mkProcedureColumns: return FConnection.SupportsProcedures();
    // The remaining functions count as enabled even though their base operations raise; a DBMS
    // class that lacks one has to say so in an override.
    default: return true;
  }
}

// ---------------------------------------------------------------- type mappings

namespace {

// The two numberings of date, time and timestamp lie 82 apart: SQL_TYPE_TIMESTAMP 93 becomes 11
// for ODBC 2, and SQL_DATE 9 becomes 91 otherwise. Codes outside these ranges come back unchanged.
int16_t DateTimeTypeFor(int16_t code, bool odbc2) {
  if (odbc2) {
    if (IsDateTimeTypeCode(code)) return static_cast<int16_t>(code - 82);
  } else if (code >= SQL_DATE && code <= SQL_TIMESTAMP) {
    return static_cast<int16_t>(code + 82);
  }
  return code;
}

}  // namespace

int16_t TODBCMetaData::AdjustDateTimeType(int16_t code) const {
  // Asks the environment on each call, whereas the type table keeps to the version noted by
  // Initialize.
  TODBCEnvironment* env = RootEnvironment(FConnection);
  return DateTimeTypeFor(code, env && env->ODBCVersion() == SQL_OV_ODBC2);
}

int16_t TODBCMetaData::InternalTypeToSQLType(uint16_t internalType, uint16_t subType) const {
  // The private descriptors object has no environment: its dates are those
  // of ODBC 3, adjusted here to the application's version.
  return AdjustDateTimeType(FDescriptors->InternalTypeToSQLType(internalType, subType));
}

int16_t TODBCMetaData::SplitConciseType(int16_t sqlType, Variant& sqlDatetimeSub) const {
  int16_t verbose = 0, code = 0;
  bool hasCode = false;
  // The qualification is needed: inside the class the plain name finds this member and not the
  // free function.
  ombrix::SplitConciseType(sqlType, verbose, code, hasCode);
  sqlDatetimeSub = hasCode ? Variant(static_cast<int32_t>(code)) : Variant::Null();
  return verbose;
}

int32_t TODBCMetaData::GetCTypeOctetLength(int16_t sqlType) const { return ombrix::GetCTypeOctetLength(sqlType); }

// ---------------------------------------------------------------- the type table

void TODBCMetaData::InitTypeInfo() {
  // Makes a second run start from nothing, as after an exception that left the table half filled.
  FTypeInfos.clear();
  const Variant null = Variant::Null();
  // This row must stay at index 0. FindTypeInfo answers 0 when nothing fits, and ExecGetTypeInfo
  // starts at index 1 to keep the row out of the result.
  AddTypeInfo("UNKNOWN", 0, null, null, null, 1, 0, 0, null, Variant(0), null, null, null, null);
}

// Stores the row as it is. The caller must have set DataType for the application's ODBC version,
// because no date adjustment happens here.
void TODBCMetaData::AddTypeInfo(const TODBCTypeInfo& row) { FTypeInfos.push_back(row); }

void TODBCMetaData::AddTypeInfo(const AnsiString& typeName, int16_t dataType, const Variant& columnSize,
                                const Variant& literalPrefix, const Variant& literalSuffix,
                                const Variant& createParams, int16_t nullable, int16_t caseSensitive,
                                int16_t searchable, const Variant& unsignedAttribute,
                                const Variant& fixedPrecScale, const Variant& autoUniqueValue,
                                const AnsiString& localTypeName, const Variant& minimumScale,
                                const Variant& maximumScale, const Variant& sqlDataType,
                                const Variant& sqlDatetimeSub, const Variant& numPrecRadix,
                                const Variant& intervalPrecision, const std::vector<uint16_t>& internalTypes) {
  TODBCTypeInfo row;
  row.TypeName = typeName;
  // Uses the stored version, so all rows added this way agree with each other. SqlDataType below
  // is taken as given.
  row.DataType = DateTimeTypeFor(dataType, FTypeTableODBC2);
  row.ColumnSize = columnSize;
  row.LiteralPrefix = literalPrefix;
  row.LiteralSuffix = literalSuffix;
  row.CreateParams = createParams;
  row.Nullable = nullable;
  row.CaseSensitive = caseSensitive;
  row.Searchable = searchable;
  row.UnsignedAttribute = unsignedAttribute;
  row.FixedPrecScale = fixedPrecScale;
  row.AutoUniqueValue = autoUniqueValue;
  row.LocalTypeName = Variant(localTypeName);
  row.MinimumScale = minimumScale;
  row.MaximumScale = maximumScale;
  // Conversion can throw; the row is still a local then, so the table never holds a partly filled
  // one.
  row.SqlDataType = static_cast<int16_t>(sqlDataType.AsInteger());
  row.SqlDatetimeSub = sqlDatetimeSub;
  row.NumPrecRadix = numPrecRadix;
  row.IntervalPrecision = intervalPrecision;
  row.InternalTypes = internalTypes;
  FTypeInfos.push_back(std::move(row));
}

void TODBCMetaData::AddTypeInfo(const AnsiString& typeName, int16_t dataType, const Variant& literalPrefix,
                                const Variant& literalSuffix, const Variant& createParams, int16_t nullable,
                                int16_t caseSensitive, int16_t searchable, const Variant& unsignedAttribute,
                                const Variant& fixedPrecScale, const Variant& autoUniqueValue,
                                const Variant& minimumScale, const Variant& maximumScale,
                                const Variant& intervalPrecision, const std::vector<uint16_t>& internalTypes) {
  // Computed from the type as given, before the ODBC-version adjustment.
  Variant columnSize(static_cast<int64_t>(GetDefaultColumnSize(dataType)));
  Variant radix;
  GetNumPrecRadixValue(radix, dataType);
  Variant datetimeSub;
  // For a timestamp given as 93 the split sees 93 even when an ODBC 2 application gets 11 as
  // DATA_TYPE.
  int16_t verbose = SplitConciseType(dataType, datetimeSub);
  // The type name is passed twice, the second time as the local type name. The unadjusted dataType
  // goes along because the full form does the adjusting; doing it here as well would be a second
  // conversion.
  AddTypeInfo(typeName, dataType, columnSize, literalPrefix, literalSuffix, createParams, nullable,
              caseSensitive, searchable, unsignedAttribute, fixedPrecScale, autoUniqueValue, typeName,
              minimumScale, maximumScale, Variant(static_cast<int32_t>(verbose)), datetimeSub, radix,
              intervalPrecision, internalTypes);
}

// Searches in table order with falling precision: a row with both type and code (or, without
// codes, the exact size), then the first row listing the code, then the first row of the type. If
// row 3 has the type but not the code, and row 5 lists the code under another type, the answer is
// 5.
int32_t TODBCMetaData::FindTypeInfo(int16_t sqlType, uint16_t internalType, uint64_t columnSize) const {
  int32_t firstTypeMatch = -1, firstCodeMatch = -1;
  const TODBCTypeInfos& table = TypeInfos();
  for (size_t i = 0; i < table.size(); ++i) {
    const TODBCTypeInfo& row = table[i];
    const auto index = static_cast<int32_t>(i);
    if (row.DataType == sqlType) {
      // A row without codes is an exact match only for a caller without a code and with the same
      // size; otherwise it can still serve as the first type match.
      if (row.InternalTypes.empty() && internalType == 0 && SameColumnSize(row.ColumnSize, columnSize))
        return index;
      if (ListsCode(row, internalType)) return index;
      if (firstTypeMatch < 0) firstTypeMatch = index;
    } else if (firstCodeMatch < 0 && ListsCode(row, internalType)) {
      firstCodeMatch = index;
    }
  }
  if (firstCodeMatch >= 0) return firstCodeMatch;
  if (firstTypeMatch >= 0) return firstTypeMatch;
  // Always a usable index, as long as InitTypeInfo overrides call the base first.
  return 0;
}

// ---------------------------------------------------------------- SQLGetTypeInfoW

void TODBCMetaData::ExecGetTypeInfo(TODBCStatement& statement, int16_t dataType) {
  // The layout comes first, since the record buffer allocated below belongs to the fields it
  // defines.
  InitTypeInfoFields(statement);
  TNXRecordSet& rs = statement.RecordSet();
  void* buffer = nullptr;
  rs.AllocRecBuf(buffer);
  try {
    // Ordered by DATA_TYPE; the rows of one type keep the table's order,
    // which puts the type that maps most closely first.
    std::vector<const TODBCTypeInfo*> rows;
    // The list holds pointers into this table, which is complete once TypeInfos returns and is not
    // changed while they are in use.
    const TODBCTypeInfos& table = TypeInfos();
    for (size_t i = 1; i < table.size(); ++i)
      if (dataType == 0 || dataType == table[i].DataType) rows.push_back(&table[i]);
    // The sort must be stable, or rows of one type could swap places. Codes compare as signed
    // numbers: SQL_WVARCHAR (-9) comes before SQL_CHAR (1).
    std::stable_sort(rows.begin(), rows.end(),
                     [](const TODBCTypeInfo* a, const TODBCTypeInfo* b) { return a->DataType < b->DataType; });
    for (const TODBCTypeInfo* row : rows) AddTypeInfoRow(statement, buffer, *row);
  } catch (...) {
    // The buffer has no owner that frees it, so both the failing and the normal path do so.
    TData::FreeRecBuf(buffer);
    throw;
  }
  TData::FreeRecBuf(buffer);
  // The empty sort text leaves the rows in the order they were appended. A type without rows also
  // gets here and gives an open, empty result.
  OpenResult(statement, AnsiString());
}

void TODBCMetaData::AddTypeInfoRow(TODBCStatement& statement, void* buffer, const TODBCTypeInfo& row) {
  // The 19 values go in by position and must keep the column order of InitTypeInfoFields.
  // InternalTypes is left out: it serves FindTypeInfo and is no result column.
  AppendRow(statement, buffer,
            {Variant(row.TypeName), Variant(static_cast<int32_t>(row.DataType)), row.ColumnSize,
             row.LiteralPrefix, row.LiteralSuffix, row.CreateParams, Variant(static_cast<int32_t>(row.Nullable)),
             Variant(static_cast<int32_t>(row.CaseSensitive)), Variant(static_cast<int32_t>(row.Searchable)),
             row.UnsignedAttribute, row.FixedPrecScale, row.AutoUniqueValue, row.LocalTypeName,
             row.MinimumScale, row.MaximumScale, Variant(static_cast<int32_t>(row.SqlDataType)),
             row.SqlDatetimeSub, row.NumPrecRadix, row.IntervalPrecision});
}

}  // namespace ombrix
