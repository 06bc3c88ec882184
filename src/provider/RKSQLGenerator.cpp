/*
 * Builds the SQL a data set needs to insert, update, delete, refresh, count and fetch rows. A
 * statement is put together in six text builders that AssembleSQL joins in a fixed order, while
 * AddParamInfo records where in its builder a parameter marker stands. GenerateSQL picks the
 * fields; BuildStatementSQL clears the builders, runs the generator for the kind and returns the
 * joined text. Statements derived from the data set's own SELECT go through the parser's clause
 * functions. PrepareSmartFetchDataByKeySQL must fill a TSmartFetchInfo before
 * GenerateSmartFetchDataByKeySQL can use it.
 */
#include "provider/RKSQLGenerator.h"

#include <algorithm>
#include <cctype>

#include "provider/RKSQLGeneratorSource.h"
#include "runtime/NXFunctions.h"

namespace ombrix {

namespace {

constexpr const char* SKeyFieldsNotFound = "Key fields not found";
constexpr const char* SRowNotIdentified =
    "The row cannot be identified: the result holds no key and no column whose value can be compared";
constexpr const char* STableInfoNameRequired = "TableInfo name must be provided";
constexpr const char* SBadStatementType = "Bad statement type";
constexpr const char* SNoSQLProvided = "No SQL statement provided";
constexpr const char* SOnlySelectAllowed = "Only SELECT statement is allowed";
const AnsiString kMacroChar = "&";

#define GEN_CHECK(cond) \
  do {                  \
    if (!(cond)) AssertionFailed("RKSQLGenerator", __LINE__); \
  } while (0)

bool SameTextAscii(const AnsiString& a, const AnsiString& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool Contains(const TFieldDescList& list, const TNXFieldDesc* f) {
  return std::find(list.begin(), list.end(), f) != list.end();
}

// Whether a field's value can be compared for equality with the value
// fetched (no blobs, no approximate numbers).
bool FieldComparable(const TNXFieldDesc* field) {
  const uint16_t t = field->DataType();
  return !field->IsBlob() && t != dtSingle && t != dtFloat && t != dtExtended;
}

}  // namespace

// Must not return: callers such as BuildStatementSQL use the checked pointer right after the call.
void TSQLGeneratorService::RaiseError(const AnsiString& message) {
  throw Exception(Utf8ToWide(message));
}

// The service is made from the member FServiceFactory and not from the argument, which has been
// moved from; FServiceFactory must therefore be declared before FService. The factory is kept so
// that CloneGenerator can give the copy its own service.
TRKSQLGenerator::TRKSQLGenerator(TSQLGeneratorServiceFactory serviceFactory)
    : FServiceFactory(std::move(serviceFactory)), FService(FServiceFactory()) {
  GEN_CHECK(FService != nullptr);
}

TRKSQLGenerator::~TRKSQLGenerator() = default;

std::unique_ptr<TRKSQLGenerator> TRKSQLGenerator::CloneGenerator() const {
  auto r = std::make_unique<TRKSQLGenerator>(FServiceFactory);
  // A clone bound through an adapter gets its own: it may outlive this one.
  if (FOwnSource)
    r->SetRecordSet(FOwnRecordSet);
  else
    r->SetRecordSet(FRecordSet);
  r->QuoteEveryName = QuoteEveryName;
  return r;
}

void TRKSQLGenerator::SetRecordSet(TNXRecordSet* recordSet) {
  // FRecordSet may point to the old adapter, so it is cleared before the adapter is destroyed. The
  // record set itself is held by plain pointer and must live as long as it is bound here.
  FRecordSet = nullptr;
  FOwnRecordSet = recordSet;
  FOwnSource.reset();
  if (recordSet == nullptr) return;
  FOwnSource = std::make_unique<TNXRecordSetGeneratorSource>(recordSet);
  FRecordSet = FOwnSource.get();
}

// Forgets the record buffers along with the text, so the next statement asks the service for the
// current ones. FTableInfo and FAliasesUsed are left to the entry points.
void TRKSQLGenerator::Clear() {
  for (AnsiStringBuilder* b :
       {&HeadText, &FieldsText, &MiddleText, &ValuesText, &ConditionText, &TailText})
    b->SetActualLength(0);
  FAliasList.clear();
  FNewRecBuf = nullptr;
  FOldRecBuf = nullptr;
}

// GetParamOffset adds up the builder lengths in this same order; a change here must be made there
// too.
AnsiString TRKSQLGenerator::AssembleSQL() const {
  return HeadText.ToString() + FieldsText.ToString() + MiddleText.ToString() +
         ValuesText.ToString() + ConditionText.ToString() + TailText.ToString();
}

bool TRKSQLGenerator::GetQuoteNames() const {
  return FRecordSet != nullptr && FRecordSet->GetQuoteNames();
}

const TSQLInfo& TRKSQLGenerator::GetSQLInfo() const {
  GEN_CHECK(FRecordSet != nullptr);
  return FRecordSet->GetSQLInfo();
}

TSQLParserClass TRKSQLGenerator::GetParserClass() const {
  return FRecordSet != nullptr ? FRecordSet->GetParserClass() : TSQLParser::ClassInfo();
}

AnsiString TRKSQLGenerator::QuoteName(const AnsiString& name) const {
  const TSQLInfo& info = GetSQLInfo();
  if (!QuoteEveryName && !GetQuoteNames() && !info.QuotesNeeded(name)) return name;
  // Always enclose: a name such as "a" (with its quotes) is a different
  // identifier from a, so it is never passed through as already quoted.
  return info.Identifier(name);
}

AnsiString TRKSQLGenerator::TableSQL(const TNXTableInfo* table) const {
  if (!table->GetOriginName().empty()) {
    AnsiString database = table->GetOriginDatabase();
    if (database.empty()) database = CurrentDatabase();
    return GetSQLInfo().TableIdentifier(database, table->GetOriginName());
  }
  const AnsiString& full = table->GetTableNameFull();
  return GetSQLInfo().NormalizeName(full.empty() ? table->GetTableName() : full, QuoteEveryName || GetQuoteNames());
}

AnsiString TRKSQLGenerator::NormalizedTableName(const AnsiString& fullName) const {
  return GetSQLInfo().NormalizeName(fullName, GetQuoteNames());
}

int32_t TRKSQLGenerator::GetParamOffset(const TRKParamInfo& info) const {
  // Markers are stored relative to their builder, and this gives the length of the text in front
  // of that builder. With a head of 12, fields of 5 and a middle of 8 characters, a marker in
  // ValuesText moves by 25. HeadText and MiddleText have no offset here, so an info that names one
  // of them ends in the assertion.
  const AnsiStringBuilder* b = info.TextBuilder;
  int32_t off = HeadText.ActualLength();
  if (b == &FieldsText) return off;
  off += FieldsText.ActualLength() + MiddleText.ActualLength();
  if (b == &ValuesText) return off;
  off += ValuesText.ActualLength();
  if (b == &ConditionText) return off;
  off += ConditionText.ActualLength();
  if (b == &TailText) return off;
  AssertionFailed("RKSQLGenerator", __LINE__);
}

// ---- field tests ----------------------------------------------------------------------

bool TRKSQLGenerator::FieldIsNull(const TNXFieldDesc* field, bool useNew) {
  // The buffer is fetched at first use and kept until Clear, so the fields of one statement are
  // tested against the same record version.
  void* buf;
  if (useNew) {
    if (FNewRecBuf == nullptr) FNewRecBuf = FService->GetNewRecBuf();
    buf = FNewRecBuf;
  } else {
    if (FOldRecBuf == nullptr) FOldRecBuf = FService->GetOldRecBuf();
    buf = FOldRecBuf;
  }
  return FRecordSet->GetNull(field, buf);
}

// Tells whether the new and old record versions differ in this field; the unnamed flag plays no
// part. One null side is a change, two are none, so CompareFieldValue is reached with values on
// both sides.
bool TRKSQLGenerator::FieldModified(const TNXFieldDesc* field, bool) {
  if (FNewRecBuf == nullptr) FNewRecBuf = FService->GetNewRecBuf();
  if (FOldRecBuf == nullptr) FOldRecBuf = FService->GetOldRecBuf();
  if (field->IsBlob()) {
    // While cached updates are applied the two versions hold their own blobs.
    if (FRecordSet->InCacheProcessing())
      return FRecordSet->GetBlobObject(field, FNewRecBuf) != FRecordSet->GetBlobObject(field, FOldRecBuf);
    return FRecordSet->BlobCanRollback(field, FOldRecBuf) || FService->IsBlobFieldModified(field);
  }
  const bool newNull = FRecordSet->GetNull(field, FNewRecBuf);
  const bool oldNull = FRecordSet->GetNull(field, FOldRecBuf);
  if (newNull != oldNull) return true;
  if (newNull) return false;
  return FRecordSet->CompareFieldValue(field, FNewRecBuf, FOldRecBuf) != 0;
}

bool TRKSQLGenerator::FieldChanged(const TNXFieldDesc* field) {
  if (FOldRecBuf == nullptr) FOldRecBuf = FService->GetOldRecBuf();
  return FRecordSet->GetChanged(field, FOldRecBuf);
}

// The qualifier is added when the caller wants it and the statement has more than one table. The
// alias comes first, because SQL hides a table's own name once it has an alias: field id of a
// table aliased o gives o.id.
AnsiString TRKSQLGenerator::GetActualFieldName(const TNXFieldDesc* field, bool withTable) const {
  AnsiString name = QuoteName(field->ActualName);
  if (withTable && FRecordSet->GetTablesCount() > 1 && field->TableInfo != nullptr) {
    const TNXTableInfo* t = field->TableInfo;
    const AnsiString& q = !t->GetTableAlias().empty() ? t->GetTableAlias()
                          : !t->GetOriginName().empty() ? t->GetOriginName()
                                                        : t->GetTableName();
    name = QuoteName(q) + "." + name;
  }
  return name;
}

// ---- parameters --------------------------------------------------------------------------

void TRKSQLGenerator::AddParamInfo(TRKParamsInfo& paramsInfo, AnsiStringBuilder& builder,
                                   TNXFieldDesc* field, _TStatementType kind,
                                   TParamDirection direction, int index, bool old,
                                   bool alwaysAdd) {
  // Appends one marker to builder and records it in paramsInfo. The name is built from prefix,
  // index, "_", "Old_" and field name, so field id with index 2 and old set ends in "2_Old_id".
  const TSQLInfo& info = GetSQLInfo();
  const bool quoteAllowed = info.ParamQuoteAllowed();
  AnsiString name = field->Name;
  if (!quoteAllowed && !FUseUnnamedParams) std::replace(name.begin(), name.end(), ' ', '_');
  AnsiString prefix = old ? "Old_" : "";
  // A refresh marker whose name is already in use gets an index, which keeps it apart from the
  // other parameter of that name.
  if (kind == _TStatementType::_stRefresh && FService->IsParamNameUsed(name)) index = 1;
  if (index >= 0) prefix = GetParamPrefix() + std::to_string(index) + "_" + prefix;
  bool nameUsed = true;
  // A name that is too long together with its prefix, or that would need quotes where none are
  // allowed, is replaced by the field number.
  if (static_cast<int64_t>(prefix.size() + name.size()) > GetMaxParamNameLength() ||
      (!quoteAllowed && info.QuotesNeeded(name))) {
    name = std::to_string(field->FieldNo);
    nameUsed = false;
  }
  AnsiString paramName = prefix + name;
  if (quoteAllowed && (GetQuoteNames() || (nameUsed && info.QuotesNeeded(field->Name))))
    paramName = info.Quote(paramName, info.LeftQuote(), info.RightQuote());

  const int32_t start = builder.ActualLength();
  if (FUseUnnamedParams) {
    builder.Append(GetUnnamedParamMarker());
  } else {
    builder.Append(GetParamMarkerChar());
    builder.Append(paramName);
  }
  // The marker is in the text by now in either case. A second marker of the same field and name
  // shares the first entry, and an input-output direction widens that entry; alwaysAdd forces an
  // entry of its own.
  if (!alwaysAdd) {
    for (int32_t i = 0; i < paramsInfo.Count(); ++i) {
      TRKParamInfo* p = paramsInfo.GetItem(i);
      if (p->FieldDesc == field && p->MarkerName == paramName) {
        if (direction == TParamDirection::pdInputOutput) p->Direction = direction;
        return;
      }
    }
  }
  TRKParamInfo* p = paramsInfo.Add();
  p->FieldDesc = field;
  p->UsesOldValue = old;
  p->MarkerName = paramName;
  p->Direction = direction;
  p->TextBuilder = &builder;
  // MarkerStart is 1-based and MarkerEnd lies one past the marker: ":id" appended at length 10
  // gives 11 and 14.
  p->MarkerStart = start + 1;
  p->MarkerEnd = builder.ActualLength() + 1;
}

// An underscore followed by digits is an index: "_12" gives 12, while "_", "12" and "_1x" give -1.
// The range check after each digit keeps v small enough that the next multiplication cannot
// overflow.
int TRKSQLGenerator::ParamIndexFromName(const AnsiString& name) {
  if (name.size() <= 1 || name[0] != '_') return -1;
  int64_t v = 0;
  for (size_t i = 1; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    v = v * 10 + (name[i] - '0');
    if (v > 2147483647) return -1;
  }
  return static_cast<int>(v);
}

// ---- entry points ------------------------------------------------------------------------

void TRKSQLGenerator::GenerateSQL(AnsiString& text, TRKParamsInfo& paramsInfo,
                                  _TStatementType kind, bool modifiedFieldsOnly, int index) {
  FAliasesUsed = false;
  GEN_CHECK(FRecordSet != nullptr);
  text.clear();
  // Without an updating table there is nothing to write to, and the caller gets an empty text and
  // no parameters instead of an error.
  if (FRecordSet->GetUpdatingTableIndex() == -1) {
    Clear();
    paramsInfo.Clear();
    return;
  }
  TFieldDescList keyFields, dataFields;
  const bool forceAll = kind == _TStatementType::_stRefresh &&
                        FRecordSet->UseBaseSQLForRefresh() && FRecordSet->GetTablesCount() > 1;
  FRecordSet->GetKeyAndDataFields(keyFields, dataFields, forceAll);
  BuildStatementSQL(text, paramsInfo, FRecordSet->GetUpdatingTableInfo(), keyFields, dataFields,
                    kind, modifiedFieldsOnly, index);
}

// Writes SELECT, the fields and FROM, and leaves the statement open behind WHERE; the caller has
// to fill ConditionText and assemble. FTableInfo is set because GenerateRowConditions filters the
// fields by it.
void TRKSQLGenerator::StartRowSelect(AnsiString& text, TRKParamsInfo& paramsInfo, const TFieldDescList& fields) {
  FAliasesUsed = false;
  GEN_CHECK(FRecordSet != nullptr);
  TNXTableInfo* table = FRecordSet->GetUpdatingTableInfo();
  if (table == nullptr || table->GetTableName().empty())
    FService->RaiseError(STableInfoNameRequired);
  Clear();
  paramsInfo.Clear();
  text.clear();
  FTableInfo = table;
  HeadText.Append("SELECT ");
  for (TNXFieldDesc* f : fields) {
    if (FieldsText.ActualLength() > 0) FieldsText.Append(", ");
    FieldsText.Append(QuoteName(f->ActualName));
  }
  if (FieldsText.ActualLength() == 0) FService->RaiseError(SRowNotIdentified);
  MiddleText.Append(" FROM ");
  MiddleText.Append(TableSQL(table));
  MiddleText.Append("\nWHERE\n  ");
}

// The comparison is always "=", so the key values must not be NULL, which would match no row.
// Passing the insert kind, index -1 and no old flag keeps numbers and "Old_" out of the parameter
// prefix.
void TRKSQLGenerator::GenerateRowByKeySQL(AnsiString& text, TRKParamsInfo& paramsInfo,
                                          const TFieldDescList& key, const TFieldDescList& fields) {
  StartRowSelect(text, paramsInfo, fields);
  for (TNXFieldDesc* f : key) {
    if (ConditionText.ActualLength() > 0) ConditionText.Append(" AND ");
    ConditionText.Append(GetActualFieldName(f, false));
    ConditionText.Append(" = ");
    AddParamInfo(paramsInfo, ConditionText, f, _TStatementType::_stInsert, TParamDirection::pdInput, -1, false);
  }
  if (ConditionText.ActualLength() == 0) FService->RaiseError(SRowNotIdentified);
  text = AssembleSQL();
}

void TRKSQLGenerator::GenerateRowMatchSQL(AnsiString& text, TRKParamsInfo& paramsInfo, const TFieldDescList& fields) {
  StartRowSelect(text, paramsInfo, fields);
  // The conditions of a change without a key, every row they match.
  const TRowMatching kept = RowMatching;
  // An empty key list makes GenerateRowConditions compare every field it can. The caller's
  // settings are put back on both ways out, also when it throws.
  RowMatching = {};
  RowMatching.On = true;
  RowMatching.EmptyText = kept.EmptyText;
  try {
    GenerateRowConditions(paramsInfo, _TStatementType::_stDelete, TFieldDescList(), -1);
  } catch (...) {
    RowMatching = kept;
    throw;
  }
  RowMatching = kept;
  // Drops the single-row clause that GenerateRowConditions has appended, since here all matching
  // rows are wanted.
  TailText.SetActualLength(0);
  text = AssembleSQL();
}

void TRKSQLGenerator::BuildStatementSQL(AnsiString& text, TRKParamsInfo& paramsInfo,
                                        TNXTableInfo* table, const TFieldDescList& keyFields,
                                        const TFieldDescList& dataFields, _TStatementType kind,
                                        bool modifiedFieldsOnly, int index) {
  // Common path of the statement kinds: the builders and paramsInfo start empty, the chosen
  // generator fills them, and the text is joined at the end. A generator that writes nothing, such
  // as an update without modified fields, therefore yields an empty text.
  if (table == nullptr || table->GetTableName().empty())
    FService->RaiseError(STableInfoNameRequired);
  Clear();
  paramsInfo.Clear();
  FTableInfo = table;
  switch (kind) {
    case _TStatementType::_stInsert:
      GenerateInsertSQL(paramsInfo, keyFields, dataFields, modifiedFieldsOnly, index);
      break;
    case _TStatementType::_stUpdate:
      GenerateUpdateSQL(paramsInfo, keyFields, dataFields, modifiedFieldsOnly, index);
      break;
    case _TStatementType::_stDelete:
      GenerateDeleteSQL(paramsInfo, keyFields, dataFields, index);
      break;
    case _TStatementType::_stLock:
      GenerateLockSQL(paramsInfo, keyFields, dataFields, index);
      break;
    case _TStatementType::_stRefresh:
      GenerateRefreshSQL(paramsInfo, keyFields, dataFields);
      break;
    case _TStatementType::_stRefreshQuick:
      GenerateRefreshQuickSQL(paramsInfo, keyFields, dataFields);
      break;
    case _TStatementType::_stRefreshCheckDeleted:
      GenerateRefreshCheckDeletedSQL(keyFields, dataFields);
      break;
    case _TStatementType::_stRecCount:
      GenerateRecCountSQL();
      break;
    default:
      FService->RaiseError(SBadStatementType);
  }
  text = AssembleSQL();
}

// ---- data-change statements --------------------------------------------------------------

void TRKSQLGenerator::AddFieldToInsertSQL(TRKParamsInfo& paramsInfo, TNXFieldDesc* field,
                                          int index) {
  if (FieldsText.ActualLength() > 0) {
    FieldsText.Append(", ");
    ValuesText.Append(", ");
  }
  FieldsText.Append(QuoteName(field->ActualName));
  AddParamInfo(paramsInfo, ValuesText, field, _TStatementType::_stInsert,
               TParamDirection::pdInput, index, false);
}

void TRKSQLGenerator::GenerateInsertSQL(TRKParamsInfo& paramsInfo, const TFieldDescList&,
                                        const TFieldDescList& dataFields,
                                        bool modifiedFieldsOnly, int index) {
  const TNXFieldDesc* identity = FRecordSet->GetIdentityField();
  for (TNXFieldDesc* f : dataFields) {
    if (f->Ignored) continue;
    // An identity column is written just when it holds a value or is marked as changed, even if
    // all fields are asked for; otherwise the server is left to assign it. With modifiedFieldsOnly
    // the same test holds for every field.
    if (!modifiedFieldsOnly && f != identity) {
      AddFieldToInsertSQL(paramsInfo, f, index);
    } else if (!FieldIsNull(f, false) || FieldChanged(f)) {
      AddFieldToInsertSQL(paramsInfo, f, index);
    }
  }
  HeadText.Append("INSERT INTO ");
  HeadText.Append(TableSQL(FTableInfo));
  HeadText.Append("\n  (");
  MiddleText.Append(")\nVALUES\n  (");
  TailText.Append(")");
}

void TRKSQLGenerator::AddFieldToUpdateSQL(TRKParamsInfo& paramsInfo, TNXFieldDesc* field,
                                          int index) {
  if (FieldsText.ActualLength() > 0) FieldsText.Append(", ");
  FieldsText.Append(QuoteName(field->ActualName));
  FieldsText.Append(" = ");
  AddParamInfo(paramsInfo, FieldsText, field, _TStatementType::_stUpdate,
               TParamDirection::pdInput, index, false);
}

void TRKSQLGenerator::GenerateUpdateSQL(TRKParamsInfo& paramsInfo,
                                        const TFieldDescList& keyFields,
                                        const TFieldDescList& dataFields,
                                        bool modifiedFieldsOnly, int index) {
  const TNXFieldDesc* identity = FRecordSet->GetIdentityField();
  for (TNXFieldDesc* f : dataFields) {
    if (f->Ignored) continue;
    if (!modifiedFieldsOnly && f != identity) {
      AddFieldToUpdateSQL(paramsInfo, f, index);
    } else if (FieldModified(f, false)) {
      AddFieldToUpdateSQL(paramsInfo, f, index);
    }
  }
  // Nothing to set: the head is not written yet, so the statement stays empty.
  if (FieldsText.ActualLength() == 0) return;
  HeadText.Append("UPDATE ");
  HeadText.Append(TableSQL(FTableInfo));
  HeadText.Append("\nSET\n  ");
  MiddleText.Append("\nWHERE\n  ");
  if (RowMatching.On) {
    // The SET list is read back from the parameters in FieldsText, so that GenerateRowConditions
    // can also compare the old values of these columns.
    TFieldDescList written;
    for (int32_t i = 0; i < paramsInfo.Count(); ++i) {
      const TRKParamInfo* p = paramsInfo.GetItem(i);
      if (p->TextBuilder == &FieldsText)
        if (auto* f = dynamic_cast<TNXFieldDesc*>(p->FieldDesc)) written.push_back(f);
    }
    GenerateRowConditions(paramsInfo, _TStatementType::_stUpdate, written, index);
    return;
  }
  GenerateConditions(paramsInfo, ConditionText, _TStatementType::_stUpdate, keyFields,
                     dataFields, index);
}

void TRKSQLGenerator::GenerateDeleteSQL(TRKParamsInfo& paramsInfo,
                                        const TFieldDescList& keyFields,
                                        const TFieldDescList& dataFields, int index) {
  HeadText.Append("DELETE FROM ");
  HeadText.Append(TableSQL(FTableInfo));
  HeadText.Append("\nWHERE\n  ");
  if (RowMatching.On) {
    GenerateRowConditions(paramsInfo, _TStatementType::_stDelete, TFieldDescList(), index);
    return;
  }
  GenerateConditions(paramsInfo, ConditionText, _TStatementType::_stDelete, keyFields,
                     dataFields, index);
}

// Writes nothing, so a lock statement comes out empty here.
void TRKSQLGenerator::GenerateLockSQL(TRKParamsInfo&, const TFieldDescList&,
                                      const TFieldDescList&, int) {}

void TRKSQLGenerator::AddFieldToCondition(TRKParamsInfo& paramsInfo, AnsiStringBuilder& builder,
                                          TNXFieldDesc* field, _TStatementType kind, int index) {
  GEN_CHECK(field != nullptr);
  if (builder.ActualLength() > 0) builder.Append(" AND ");
  const bool refresh = kind == _TStatementType::_stRefresh;
  builder.Append(GetActualFieldName(field, refresh && FRecordSet->UseBaseSQLForRefresh()));
  // In SQL "= NULL" is true for no row, so a NULL needs IS NULL, and such a field gets no
  // parameter.
  if (FieldIsNull(field, !refresh)) {
    builder.Append(" IS NULL");
  } else {
    builder.Append(" = ");
    // Kinds other than the plain refresh look for the row by its old values. A refresh does so
    // just with cached updates outside their processing; otherwise it uses the current values.
    const bool old =
        !refresh || (FRecordSet->GetCachedUpdates() && !FRecordSet->InCacheProcessing());
    AddParamInfo(paramsInfo, builder, field, kind, TParamDirection::pdInput, index, old);
  }
}

void TRKSQLGenerator::GenerateConditions(TRKParamsInfo& paramsInfo, AnsiStringBuilder& builder,
                                         _TStatementType kind, const TFieldDescList& keyFields,
                                         const TFieldDescList& dataFields, int index) {
  // Key fields come first, then the identity column, then the data fields that are not blobs as a
  // last resort. If that leaves no condition, an error is raised, because an empty WHERE could not
  // limit the statement to the row.
  if (!keyFields.empty()) {
    for (TNXFieldDesc* f : keyFields) AddFieldToCondition(paramsInfo, builder, f, kind, index);
  } else if (TNXFieldDesc* identity = FRecordSet->GetIdentityField()) {
    AddFieldToCondition(paramsInfo, builder, identity, kind, index);
  } else {
    if (dataFields.empty()) FService->RaiseError(SKeyFieldsNotFound);
    for (TNXFieldDesc* f : dataFields)
      if (!f->IsBlob()) AddFieldToCondition(paramsInfo, builder, f, kind, index);
  }
  if (builder.ActualLength() == 0) FService->RaiseError(SKeyFieldsNotFound);
}

void TRKSQLGenerator::GenerateRowConditions(TRKParamsInfo& paramsInfo, _TStatementType kind,
                                            const TFieldDescList& writtenFields, int index) {
  // A key names the row only when none of its values is NULL: NULLs of a
  // unique key may repeat.
  const TFieldDescList* key = nullptr;
  for (const TFieldDescList& k : RowMatching.Keys) {
    if (!k.empty() &&
        std::none_of(k.begin(), k.end(), [this](TNXFieldDesc* f) { return FieldIsNull(f, true); })) {
      key = &k;
      break;
    }
  }
  TFieldDescList fields;
  if (key) {
    fields = *key;
    // An update with CheckWrittenValues also compares the columns it writes: if someone else
    // changed one of them since the fetch, the statement finds no row.
    if (RowMatching.CheckWrittenValues && kind == _TStatementType::_stUpdate)
      for (TNXFieldDesc* f : writtenFields)
        if (FieldComparable(f) && !Contains(fields, f)) fields.push_back(f);
  }
  // A delete checks every value fetched: a row changed since is not the
  // row the application saw.
  if (!key || (RowMatching.CheckWrittenValues && kind == _TStatementType::_stDelete)) {
    // Fields of other tables, members of a parent field and values that do not compare reliably
    // are left out; those already taken from the key are not repeated.
    for (TNXFieldDesc* f : FRecordSet->GetFields())
      if (f->FieldDescKind == TFieldDescKind::fdkData && !f->ParentField() &&
          f->TableInfo == FTableInfo && FieldComparable(f) && !Contains(fields, f))
        fields.push_back(f);
  }
  for (TNXFieldDesc* f : fields) {
    AddFieldToCondition(paramsInfo, ConditionText, f, kind, index);
    // A unique key's values are unique under its collation already.
    const uint16_t t = f->DataType();
    const bool text = t == dtAStr || t == dtExtAStr || t == dtWStr || t == dtExtWStr ||
                      t == dtFixedAStr || t == dtFixedWStr;
    // Under a collation that ignores case, "=" takes abc and ABC for equal, so text outside the
    // key gets a second, exact condition. A NULL needs none, as IS NULL is exact.
    if (text && !(key && Contains(*key, f)) && !FieldIsNull(f, true))
      AddExactTextCondition(paramsInfo, f, kind, index);
  }
  if (ConditionText.ActualLength() == 0) FService->RaiseError(SRowNotIdentified);
  TailText.Append(GetSingleRowClause());
}

// ---- refresh and helper statements ---------------------------------------------------------

void TRKSQLGenerator::AddFieldToRefreshSQL(TNXFieldDesc* field) {
  if (FieldsText.ActualLength() > 0) FieldsText.Append(", ");
  FieldsText.Append(QuoteName(field->ActualName));
  // The alias comes from the field's index in the record set, so columns with equal names from
  // different tables stay distinct.
  const AnsiString alias = GetFieldAlias(std::to_string(FRecordSet->IndexOfField(field)));
  FieldsText.Append(" AS ");
  FieldsText.Append(alias);
  if (field->Encryptor) FAliasList += ";" + alias;
}

void TRKSQLGenerator::GenerateRefreshSelectHead(const TFieldDescList& keyFields,
                                                const TFieldDescList& dataFields) {
  HeadText.Append("SELECT ");
  for (TNXFieldDesc* f : dataFields.empty() ? keyFields : dataFields) AddFieldToRefreshSQL(f);
  FAliasesUsed = true;
}

void TRKSQLGenerator::GenerateRefreshFrom() {
  MiddleText.Append(TableSQL(FTableInfo));
  if (!FTableInfo->GetTableAlias().empty()) {
    MiddleText.Append(" ");
    MiddleText.Append(QuoteName(FTableInfo->GetTableAlias()));
  }
}

void TRKSQLGenerator::GenerateRefreshSQL(TRKParamsInfo& paramsInfo,
                                         const TFieldDescList& keyFields,
                                         const TFieldDescList& dataFields) {
  // The condition is built first because the branches below either leave it in ConditionText or
  // merge it into the base SELECT.
  GenerateConditions(paramsInfo, ConditionText, _TStatementType::_stRefresh, keyFields,
                     dataFields, -1);
  if (!FRecordSet->UseBaseSQLForRefresh()) {
    GenerateRefreshSelectHead(keyFields, dataFields);
    MiddleText.Append(" FROM ");
    GenerateRefreshFrom();
    MiddleText.Append("\nWHERE\n  ");
  } else if (ConditionText.ActualLength() > 0) {
    const AnsiString cond = "\n  " + ConditionText.ToString();
    const AnsiString base = FRecordSet->GetBaseSQL();
    // With key fields the row is found by the key alone, so the statement's own WHERE is replaced;
    // without them the condition is added to it with AND.
    const AnsiString sql =
        keyFields.empty()
            ? _AddWhere(base, cond, GetParserClass(), false, kMacroChar)
            : _ReplaceWhere(base, cond, GetParserClass(), false, kMacroChar);
    HeadText.Append(sql);
    // The condition is part of HeadText now; left in its builder it would be written twice.
    ConditionText.SetActualLength(0);
  } else {
    HeadText.Append(FRecordSet->GetSQL());
  }
}

void TRKSQLGenerator::GenerateRefreshAllTablesSQL() {
  // Does not call Clear: a condition the caller has put into ConditionText is kept and gets its
  // WHERE at the end of MiddleText. Joining the builders is left to the caller too.
  GEN_CHECK(FRecordSet != nullptr);
  HeadText.Append("SELECT ");
  std::vector<TNXTableInfo*> tables;
  for (TNXFieldDesc* f : FRecordSet->GetFields()) {
    if (f->FieldDescKind != TFieldDescKind::fdkData || f->TableInfo == nullptr) continue;
    AddFieldToRefreshSQL(f);
    const bool known = std::any_of(tables.begin(), tables.end(), [f](TNXTableInfo* t) {
      return t->GetTableNameFull() == f->TableInfo->GetTableNameFull();
    });
    if (!known) tables.push_back(f->TableInfo);
  }
  MiddleText.Append(" FROM ");
  for (size_t i = 0; i < tables.size(); ++i) {
    if (i > 0) MiddleText.Append(", ");
    MiddleText.Append(tables[i]->GetOriginName().empty()
                          ? GetSQLInfo().NormalizeName(tables[i]->GetTableNameFull(), true)
                          : TableSQL(tables[i]));
  }
  if (ConditionText.ActualLength() > 0) MiddleText.Append(" WHERE ");
  FAliasesUsed = true;
}

void TRKSQLGenerator::GenerateRefreshQuickSQL(TRKParamsInfo& paramsInfo,
                                              const TFieldDescList& keyFields,
                                              const TFieldDescList& dataFields) {
  GenerateConditions(paramsInfo, ConditionText, _TStatementType::_stRefreshQuick, keyFields,
                     dataFields, -1);
  HeadText.Append(_AddWhere(FRecordSet->GetSQL(), ConditionText.ToString(), GetParserClass(),
                            false, kMacroChar));
  ConditionText.SetActualLength(0);
}

void TRKSQLGenerator::GenerateRefreshCheckDeletedSQL(const TFieldDescList& keyFields,
                                                     const TFieldDescList&) {
  // Reads the keys of the rows the statement still returns, in key order. TailText gathers the
  // bare names for ORDER BY, while FieldsText may add an alias: key id of "SELECT id, n FROM t
  // WHERE a=1" gives "SELECT id FROM t WHERE a=1 ORDER BY id".
  HeadText.Append("SELECT ");
  for (TNXFieldDesc* f : keyFields) {
    if (FieldsText.ActualLength() > 0) {
      FieldsText.Append(", ");
      TailText.Append(", ");
    }
    const AnsiString name = GetActualFieldName(f, true);
    FieldsText.Append(name);
    TailText.Append(name);
    if (!SameTextAscii(f->ActualName, f->Name)) {
      FieldsText.Append(" AS ");
      FieldsText.Append(QuoteName(f->Name));
    }
  }
  const AnsiString sql = FRecordSet->GetSQL();
  MiddleText.Append(" FROM ");
  MiddleText.Append(_GetFrom(sql, GetParserClass(), false, kMacroChar));
  const AnsiString where = _GetWhere(sql, GetParserClass(), false, kMacroChar);
  if (!where.empty()) {
    MiddleText.Append(" WHERE ");
    MiddleText.Append(where);
  }
  MiddleText.Append(" ORDER BY ");
}

AnsiString TRKSQLGenerator::GenerateTableSQL(const AnsiString& tableName,
                                             const AnsiString& orderFields) {
  // orderFields is copied as it is, without quoting, so it may hold several columns or DESC.
  AnsiString r = "SELECT * FROM " + NormalizedTableName(tableName) + "\n";
  const AnsiString order = TrimBlanks(orderFields);
  if (!order.empty()) r += "ORDER BY " + order + "\n";
  return r;
}

AnsiString TRKSQLGenerator::GenerateRecCountSQL(bool useBaseSQL) {
  Clear();
  GEN_CHECK(FRecordSet != nullptr);
  const AnsiString sql = useBaseSQL ? FRecordSet->GetBaseSQL() : FRecordSet->GetSQL();
  if (TrimBlanks(sql).empty()) FService->RaiseError(SNoSQLProvided);
  // Wrapping the whole statement counts the rows it returns, also with GROUP BY or DISTINCT.
  HeadText.Append("SELECT COUNT(*) FROM (");
  MiddleText.Append(sql);
  TailText.Append(")");
  return AssembleSQL();
}

AnsiString TRKSQLGenerator::GenerateSelectValues(const AnsiString& valuesList) {
  return "SELECT " + valuesList;
}

AnsiString TRKSQLGenerator::GenerateEmptyTableSQL(const AnsiString& tableName) {
  return "DELETE FROM " + NormalizedTableName(tableName);
}

AnsiString TRKSQLGenerator::GenerateSmartFetchMetaInfoSQL() {
  // 1=0 holds for no row, so the server describes the columns without sending data. An existing
  // WHERE b=1 becomes WHERE (b=1) AND 1=0.
  return _AddWhere(FRecordSet->GetSQL(), "1=0", GetParserClass(), false, kMacroChar);
}

AnsiString TRKSQLGenerator::GenerateSmartFetchKeyOnlySQL(const TFieldDescList& prefetchedFields) {
  // Keeps the statement from its first FROM at depth 0 on and swaps the select list for the key
  // columns, followed by the prefetched fields that are not keys. "SELECT a, b FROM t" with key a
  // becomes "SELECT a FROM t".
  Clear();
  const TFieldDescList keys = FRecordSet->GetKeyFieldDescs();
  if (keys.empty()) throw ESmartFetchError(Utf8ToWide(SKeyFieldsNotFound));
  TFieldDescList fields = keys;
  for (TNXFieldDesc* f : prefetchedFields)
    if (!Contains(keys, f)) fields.push_back(f);
  for (TNXFieldDesc* f : fields) {
    if (FieldsText.ActualLength() > 0) FieldsText.Append(", ");
    FieldsText.Append(GetActualFieldName(f, true));
    if (!SameTextAscii(f->ActualName, f->Name)) {
      FieldsText.Append(" AS ");
      FieldsText.Append(QuoteName(f->Name));
    }
  }
  const AnsiString sql = FRecordSet->GetSQL();
  std::unique_ptr<TSQLParser> parser = GetParserClass()->Create(sql);
  parser->SkipBlanks = false;
  parser->SkipComments = true;
  AnsiString lexem;
  int code;
  int64_t selectEnd = -1, fromStart = -1;
  do {
    code = parser->GetNext(lexem);
  } while (code != tokEnd && code != lxSELECT);
  if (code != lxSELECT) return AnsiString();
  selectEnd = parser->CurrPos();
  int depth = 0;
  while (true) {
    code = parser->GetNext(lexem);
    if (code == tokEnd) break;
    // A FROM in parentheses belongs to a subquery or to a call such as EXTRACT(YEAR FROM d) and is
    // passed over.
    if (code == lxLeftParen) ++depth;
    else if (code == lxRightParen) --depth;
    else if (depth == 0 && code == lxFROM) {
      // Taking the length off the 1-based end position gives the 0-based start: in "SELECT a FROM
      // t" the FROM ends at 13, and 13 - 4 = 9.
      fromStart = parser->CurrPos() - static_cast<int64_t>(lexem.size());
      break;
    }
  }
  if (fromStart < 0) return AnsiString();
  HeadText.Append(sql.substr(0, static_cast<size_t>(selectEnd)));
  HeadText.Append(" ");
  MiddleText.Append(" ");
  MiddleText.Append(sql.substr(static_cast<size_t>(fromStart)));
  return AssembleSQL();
}

void TRKSQLGenerator::PrepareSmartFetchDataByKeySQL(const AnsiString& text, TSmartFetchInfo& info) {
  // An empty condition goes in, and _FindWherePosition turns it into the text that joins a later
  // key condition: ") AND" behind an existing condition, or WHERE without one. "SELECT a FROM t
  // WHERE b=1 ORDER BY a" is cut behind b=1 into the head "SELECT a FROM t WHERE (b=1) AND" and
  // the tail " ORDER BY a".
  AnsiString connector;
  int start = 0, end = 0;
  _FindWherePosition(text, connector, GetParserClass(), false, kMacroChar, start, end);
  if (start == -1) throw ESmartFetchError(Utf8ToWide(SOnlySelectAllowed));
  for (int32_t i = 0; i < info.ParamsInfo.Count(); ++i) {
    TRKParamInfo* p = info.ParamsInfo.GetItem(i);
    // Markers behind the cut belong to the tail, with positions counted from its start: for a cut
    // at 25, a marker at 30 becomes 5.
    if (p->MarkerStart > end) {
      p->TextBuilder = &TailText;
      p->MarkerStart -= end;
      p->MarkerEnd -= end;
    } else if (start != end && p->MarkerStart >= start) {
      // The "(" inserted before the old condition pushes its markers one character to the right.
      ++p->MarkerStart;
      ++p->MarkerEnd;
    }
  }
  const size_t cut = std::min(static_cast<size_t>(std::max(end, 0)), text.size());
  AnsiString head = text.substr(0, cut) + connector;
  if (end >= start && start >= 1) head.insert(static_cast<size_t>(start - 1), "(");
  info.DataByKeyHead = head;
  info.DataByKeyTail = text.substr(cut);
}

AnsiString TRKSQLGenerator::GenerateSmartFetchDataByKeySQL(TSmartFetchInfo& info,
                                                           TRKParamsInfo& paramsInfo,
                                                           const std::vector<TKeyRow>& keyRows,
                                                           int count) {
  Clear();
  // Markers carry no name in the text from here on. The names in the infos still tell the rows
  // apart, since each row passes its number as the index.
  FUseUnnamedParams = true;
  paramsInfo.Clear();
  // Entries are copied, so the ones in info stay unchanged and can serve for the next block of
  // keys.
  for (int32_t i = 0; i < info.ParamsInfo.Count(); ++i) *paramsInfo.Add() = *info.ParamsInfo.GetItem(i);
  TNXCommand* command = FRecordSet != nullptr ? FRecordSet->GetCommand() : nullptr;
  const TFieldDescList& keys = info.KeyFieldDescs;
  const bool many = keys.size() > 1;
  // With ? as the marker, one key column and two rows give "((id=?) OR (id=?)) ", and two columns
  // give "(((a=?) AND (b=?))) " for one row.
  ConditionText.Append("(");
  const int rows = std::min<int>(count, static_cast<int>(keyRows.size()));
  for (int r = 0; r < rows; ++r) {
    const TKeyRow& row = keyRows[static_cast<size_t>(r)];
    if (r > 0) ConditionText.Append(" OR ");
    if (many) ConditionText.Append("(");
    for (size_t k = 0; k < keys.size(); ++k) {
      TNXFieldDesc* f = keys[k];
      if (k > 0) ConditionText.Append(" AND ");
      ConditionText.Append("(");
      ConditionText.Append(GetActualFieldName(f, true));
      const Variant value = k < row.size() ? row[k] : Variant::Null();
      if (value.IsNull() || value.IsEmpty()) {
        ConditionText.Append(" IS NULL");
      } else {
        ConditionText.Append("=");
        AddParamInfo(paramsInfo, ConditionText, f, _TStatementType::_stCustom,
                     TParamDirection::pdInput, r, false);
        // The entry just added is the last one, because the row number makes its name new and no
        // earlier entry is shared.
        TRKParamInfo* pi = paramsInfo.GetItem(paramsInfo.Count() - 1);
        if (command != nullptr) {
          TParamDesc* p = command->AddParam();
          p->SetName(pi->MarkerName);
          p->SetParamType(pi->Direction);
          uint16_t t = f->DataType();
          if (t == dtExtAStr) t = dtAStr;
          else if (t == dtExtWStr) t = dtWStr;
          else if (t == dtExtVarBytes) t = dtVarBytes;
          p->SetDataType(t);
          p->SetSubDataType(f->SubDataType());
          p->SetSize(f->Length);
          if (f->Encryptor) p->SetEncryptor(f->Encryptor);
          p->SetValue(value);
          pi->Param = p;
        }
      }
      // With several columns this closes the column, and the parenthesis after the loop closes the
      // row; with one column that later parenthesis closes the column itself.
      if (many) ConditionText.Append(")");
    }
    ConditionText.Append(")");
  }
  ConditionText.Append(") ");
  HeadText.Append(info.DataByKeyHead);
  TailText.Append(info.DataByKeyTail);
  // From here on the builders no longer change, so marker positions can be turned from builder to
  // whole-text positions.
  const AnsiString result = AssembleSQL();
  for (int32_t i = 0; i < paramsInfo.Count(); ++i) {
    TRKParamInfo* p = paramsInfo.GetItem(i);
    const AnsiStringBuilder* b = p->TextBuilder;
    // Infos of the front part keep their whole-text positions.
    if (b != &FieldsText && b != &ValuesText && b != &ConditionText && b != &TailText) continue;
    const int32_t off = GetParamOffset(*p);
    p->MarkerStart += off;
    p->MarkerEnd += off;
  }
  // Parameters in text order: front part, key values, back part. The
  // statement's own parameters behind the key condition move to the end,
  // each with the command parameter at the same position.
  const int32_t own = info.ParamsInfo.Count();
  int32_t i = 0;
  // walked limits the loop to the statement's own entries, so those already moved to the end are
  // not moved again. With front F, tail T1 and T2 and keys K1 and K2, the order F T1 T2 K1 K2 ends
  // as F K1 K2 T1 T2. Unnamed markers are bound by position, which is why the order must follow
  // the text.
  for (int32_t walked = 0; walked < own && i < paramsInfo.Count(); ++walked) {
    TRKParamInfo* p = paramsInfo.GetItem(i);
    if (p->TextBuilder == &ConditionText) break;
    if (p->TextBuilder != &TailText) {
      ++i;
      continue;
    }
    paramsInfo.Move(i, paramsInfo.Count() - 1);
    if (command != nullptr && i < command->Params().Count())
      command->Params().Move(i, command->Params().Count() - 1);
  }
  return result;
}

}  // namespace ombrix
