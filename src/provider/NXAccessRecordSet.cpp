// The record set's command handling and options.
#include "provider/NXAccessRecordSet.h"

#include "conversion/NXDataTypeMap.h"
#include "provider/NXAccessFieldDesc.h"
#include "provider/RKSQLGenerator.h"

namespace ombrix {

TNXRecordSet::TNXRecordSet() = default;

// Virtual calls made from here, FreeFetchBuffer among them, run this class's versions, because the
// derived part is already gone. A derived class that overrides a cleanup hook has to do its own
// cleanup in its own destructor.
TNXRecordSet::~TNXRecordSet() {
  // Closing may still reach the command: close while it exists.
  DestroyData();
  FreeFetchBuffer();
  FCommand.reset();
}

// Runs after construction because CreateCommand is virtual and pure here, so the constructor
// cannot call it. The command has to be set first: both the table list and the mapping rules take
// their class from it.
void TNXRecordSet::AfterCreate() {
  CreateCommand();
  FTablesInfo = std::make_unique<TNXTablesInfo>(FCommand->GetTableInfoClass());
  FDataTypeMap = CreateDataTypeMap();
}

std::unique_ptr<TNXMapRules> TNXRecordSet::CreateDataTypeMap() {
  return FCommand->GetMapRulesClass()->Create();
}

// A name match beats a type match wherever it was defined, so a connection rule for the column's
// name wins over this record set's own rule for its database type. Returns null when nothing
// matches; the rule stays owned by its map.
TNXMapRule* TNXRecordSet::GetMapRule(const AnsiString& name, int32_t dbType, int32_t dbLength,
                                     int32_t dbScale) const {
  TNXConnection* connection = GetConnection();
  TNXMapRules* connRules = connection ? connection->GetDataTypeMap() : nullptr;
  TNXMapRule* rule = FDataTypeMap->DetectFieldNameMapRule(name, dbType, dbLength, dbScale);
  if (!rule && connRules) rule = connRules->DetectFieldNameMapRule(name, dbType, dbLength, dbScale);
  if (!rule) rule = FDataTypeMap->DetectDBTypeMapRule(dbType, dbLength, dbScale);
  if (!rule && connRules) rule = connRules->DetectDBTypeMapRule(dbType, dbLength, dbScale);
  return rule;
}

TFetchConverter* TNXRecordSet::GetMapFetchConverter(const AnsiString& name, int32_t dbType,
                                                    int32_t dbLength, int32_t dbScale) const {
  TNXMapRule* rule = GetMapRule(name, dbType, dbLength, dbScale);
  if (!rule) return nullptr;
  return FDataTypeMap->GetConverterManager()->DetectFetchConverter(
      static_cast<uint16_t>(dbType), dbLength, dbScale, rule->FieldType);
}

// Three outcomes are possible: rule and converter both null (no rule, or the column already fits
// it), both set, or a rule with a null converter when the lookup finds no conversion. Callers must
// therefore test the two separately.
TOnDemandConverter* TNXRecordSet::GetMapOnDemandConverter(const AnsiString& name,
                                                          uint16_t dataType, int32_t dbType,
                                                          int32_t dbLength, int32_t dbScale,
                                                          TNXMapRule*& rule) const {
  rule = GetMapRule(name, dbType, dbLength, dbScale);
  if (!rule) return nullptr;
  // A plain string rule also accepts the Ext form of the same string type, but not the reverse: a
  // dtExtAStr rule on a dtAStr column goes on to the converter lookup.
  const bool sameType = (rule->FieldType == dtAStr && (dataType == dtAStr || dataType == dtExtAStr)) ||
                        (rule->FieldType == dtWStr && (dataType == dtWStr || dataType == dtExtWStr)) ||
                        rule->FieldType == dataType;
  // A rule length or scale of -1 accepts any value. A dtAStr rule of length 20 on a dtExtAStr
  // column needs no conversion when dbLength is 20, but a dbLength of 50 goes on to the lookup.
  if (sameType && (rule->FieldLength == -1 || rule->FieldLength == dbLength) &&
      (rule->FieldScale == -1 || rule->FieldScale == dbScale)) {
    rule = nullptr;
    return nullptr;
  }
  // Converters for variable-length binary are looked up under the matching fixed type, so
  // dtVarBytes is asked for as dtBytes. The rule's target type is passed unchanged.
  uint16_t source = dataType;
  if (source == dtVarBytes) source = dtBytes;
  if (source == dtExtVarBytes) source = dtExtBytes;
  return FDataTypeMap->GetConverterManager()->DetectOnDemandConverter(source, rule->FieldType);
}

TNXMapRule* TNXRecordSet::GetMapRule(const TNXFieldDesc& field) const {
  return GetMapRule(field.Name, field.DBType, field.DBLength, field.DBScale);
}

TOnDemandConverter* TNXRecordSet::GetMapOnDemandConverter(const TNXFieldDesc& field,
                                                          TNXMapRule*& rule) const {
  return GetMapOnDemandConverter(field.Name, field.DataType(), field.DBType, field.DBLength,
                                 field.DBScale, rule);
}

void TNXRecordSet::InitFieldsMapping() {
  // This record set's own switch also governs the connection's rules: while it is off, they are
  // not attached either.
  if (!FDataTypeMap->ApplyRules) return;
  TNXConnection* connection = GetConnection();
  const bool anyRules = FDataTypeMap->Count() > 0 ||
                        (connection && connection->GetDataTypeMap()->Count() > 0);
  if (!anyRules) return;
  TFieldDescs& fields = GetFieldDescs();
  for (int32_t i = 0; i < fields.Count(); ++i) {
    auto* field = dynamic_cast<TNXFieldDesc*>(fields.Items(i));
    if (!field) continue;
    // Cleared first, so that a field which no longer matches a rule does not keep an earlier
    // mapping.
    field->MapRule = nullptr;
    field->MapConverter = nullptr;
    TNXMapRule* rule = nullptr;
    TOnDemandConverter* converter = GetMapOnDemandConverter(*field, rule);
    // A second check for agreement: the lookup compared the server's length and scale, this one
    // compares the field's own Length and Scale. A field that already fits stays unmapped even if
    // a converter was found.
    if (!rule || IsEqualDataTypes(*field, *rule)) continue;
    field->MapRule = rule;
    // The rule stays attached without a converter; the mapped length and scale are then left
    // untouched.
    if (!converter) continue;
    field->MapConverter = converter;
    field->MapHasValueLen = field->RecordSetClass()->HasValueLen(converter->DestDataType);
    // The first source that applies gives the length: the rule, the converter's calculation, 20
    // for a target type that carries a value length, then the field's own length. A rule length of
    // -1 with a converter that has no CalcLength thus gives 20 for such a type.
    if (rule->FieldLength >= 0)
      field->MapLength = rule->FieldLength;
    else if (converter->CalcLength)
      field->MapLength = converter->CalcLength(field->Length);
    else if (field->MapHasValueLen)
      field->MapLength = 20;
    else
      field->MapLength = field->Length;
    // Same order as for the length, but without a fixed default: the last resort is the field's
    // own scale.
    if (rule->FieldScale >= 0)
      field->MapScale = rule->FieldScale;
    else if (converter->CalcScale)
      field->MapScale = converter->CalcScale(field->Scale);
    else
      field->MapScale = field->Scale;
  }
}

AnsiString TNXRecordSet::GetDataTypeName(const TNXFieldDesc& field) {
  if (TDBTypeInfo* info = DBTypeInfos().FindTypeInfo(field.DBType)) return info->Name;
  return std::to_string(field.DataType());
}

bool TNXRecordSet::IsEncryptableDataType(uint16_t dataType) const {
  switch (dataType) {
    case dtAStr:
    case dtExtAStr:
    case dtWStr:
    case dtExtWStr:
    case dtVarBytes:
    case dtExtVarBytes:
    case dtBlob:
    case dtMemo:
    case dtWideMemo: return true;
    default: return false;
  }
}

// Length counts for the string and binary types listed, length and scale for the two BCD types,
// and the type alone for the rest. A dtBCD field with Length 10 and Scale 2 differs from a rule
// with length -1 and scale 4, since only the length is left open.
bool TNXRecordSet::IsEqualDataTypes(const TFieldDesc& field, const TNXMapRule& rule) {
  if (field.DataType() != rule.FieldType) return false;
  switch (field.DataType()) {
    case dtAStr:
    case dtExtAStr:
    case dtWStr:
    case dtExtWStr:
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
      return rule.FieldLength == -1 || rule.FieldLength == field.Length;
    case dtBCD:
    case dtFmtBCD:
      return (rule.FieldLength == -1 || rule.FieldLength == field.Length) &&
             (rule.FieldScale == -1 || rule.FieldScale == field.Scale);
    default:
      return true;
  }
}

// The value is remembered without a command too, but reaches a command only if one exists at the
// time of the call.
void TNXRecordSet::SetTrimFixedChar(bool value) {
  FTrimFixedChar = value;
  if (FCommand) FCommand->SetTrimFixedChar(value);
}

bool TNXRecordSet::NeedConvertEOL() const {
  TNXConnection* c = GetConnection();
  return c ? c->GetConvertEOL() : false;
}

void TNXRecordSet::ExecCommand(int32_t iters, int32_t offset) {
  TParamDescs& params = FCommand->Params();
  // Only the first parameter's array size is looked at. With the default arguments and a first
  // parameter holding 10 values, the call still becomes a batch, passed on as iters 1 and offset
  // 0.
  const bool batch = iters != 1 || offset != 0 ||
                     (params.Count() > 0 && params.GetItems(0)->GetArraySize() > 1);
  if (batch) {
    FCommand->ExecuteBatch(iters, offset);
  } else {
    // One set from the start: the properties are set only when a batch
    // before left other values.
    if (FCommand->GetBatchIters() != 1) FCommand->SetProp(prBatchIters, Variant(1));
    if (FCommand->GetBatchOffset() != 0) FCommand->SetProp(prBatchOffset, Variant(0));
    FCommand->Execute();
  }
  // Drops a break asked for before or during the execution, so that it does not cancel the fetch
  // of the new result. If the execution throws, the flag stays as it was.
  FFetchBreakRequested = false;
}

// Resetting the state and the type after the close makes RowsReturn answer false and CanDisconnect
// answer true until the command runs again.
void TNXRecordSet::CloseCommand() {
  FCommand->Close();
  FCommand->SetCursorState(TCursorState::csInactive);
  FCommand->SetCommandType(TCommandType::ctUnknown);
}

// A cursor in any state but inactive or fully fetched blocks the disconnect, since rows may still
// have to come over the connection.
bool TNXRecordSet::CanDisconnect() {
  if (!FCommand) NXAccessCheckFailed("Command");
  const TCursorState s = FCommand->GetCursorState();
  return s == TCursorState::csInactive || s == TCursorState::csFetched;
}

bool TNXRecordSet::RowsReturn() {
  return FCommand && FCommand->GetCommandType() == TCommandType::ctCursor;
}

void TNXRecordSet::FreeFetchBuffer() {
  FFetchBuffer.reset();
  FFetchBufferSize = 0;
}

// The old buffer goes first, so if the allocation throws, the pointer is null and the size 0,
// which agree. A size of 0 or less leaves the record set without a buffer.
void TNXRecordSet::AllocFetchBufferOf(int32_t size) {
  FreeFetchBuffer();
  if (size <= 0) return;
  FFetchBuffer = std::make_unique<uint8_t[]>(static_cast<size_t>(size));
  FFetchBufferSize = size;
}

// Only reads the flag, so each later check throws as well until ExecCommand clears it.
void TNXRecordSet::CheckFetchBreak() const {
  if (FFetchBreakRequested) throw Exception(SFetchCanceled);
}

bool TNXRecordSet::SetProp(int32_t id, const Variant& value) {
  switch (id) {
    case prUniDirectional:
      FUniDirectional = value.AsBoolean();
      // Forward-only reading and FetchAll exclude each other; prFetchAll below keeps to the same
      // rule. Switching this option off again does not bring FetchAll back.
      if (FUniDirectional) FFetchAll = false;
      return true;
    case prFetchRows: {
      // A block's item count is 16-bit: keep every block between 1 and
      // 65535 rows, whatever the caller asks for.
      int64_t rows = value.AsInt64();
      // The value is clamped as 64-bit before it is narrowed: 0 becomes 1 and 70000 becomes 65535.
      if (rows < 1) rows = 1;
      if (rows > MaxFetchRows) rows = MaxFetchRows;
      // The fetch buffer serves one block, so a new row count makes it obsolete. Setting the same
      // count again keeps it.
      if (rows != FFetchRows) {
        FreeFetchBuffer();
        FFetchRows = static_cast<int32_t>(rows);
      }
      return true;
    }
    case prFetchBlockBytes: {
      const int64_t bytes = value.AsInt64();
      FFetchBlockBytes = bytes > 0 ? bytes : 0;
      return true;
    }
    case prFetchAll:
      // While locked, the new value is ignored without an error and the call still answers true.
      // To set and lock in one go, set prFetchAll before prFetchAllLocked.
      if (!FFetchAllLocked) FFetchAll = value.AsBoolean() && !FUniDirectional;
      return true;
    case prKeepLongStrings: FKeepLongStrings = value.AsBoolean(); return true;
    case prInRecordValues: FInRecordValues = value.AsBoolean(); return true;
    case prIndexFieldNames: SetIndexFieldNames(value.AsAnsiString()); return true;
    case prReadOnly: FReadOnly = value.AsBoolean(); return true;
    case prFetchAllLocked: FFetchAllLocked = value.AsBoolean(); return true;
    case prRequestFieldsInfo: FRequestFieldsInfoEnabled = value.AsBoolean(); return true;
    case prAlwaysRequestFieldsInfo: FAlwaysRequestFieldsInfo = value.AsBoolean(); return true;
    case prRequestFieldsInfoMode:
      FRequestFieldsInfoMode = static_cast<uint8_t>(value.AsInteger());
      return true;
    case prSpare41: return true;
    case prEncryptedFields: FEncryptedFields = value.AsAnsiString(); return true;
    case prRefreshByBaseSQL: FRefreshByBaseSQL = value.AsBoolean(); return true;
    case prSetFieldsReadOnly: FFieldsReadOnly = value.AsBoolean(); return true;
    case prKeyFields:
      FKeyFields = value.AsAnsiString();
      // Key fields do not affect which table is updated, so only the key lists are dropped.
      ClearCachedKeyFieldDescs();
      return true;
    case prUpdatingTable:
      FUpdatingTable = value.AsAnsiString();
      // The table index, the identity field and both kinds of cached list depend on this name. An
      // open record set works out index and identity at once; a closed one does so at the next
      // InitExtFieldsInfo, whose done flag is reset here.
      ClearCachedFieldDescs();
      if (GetActive()) UpdatingTableChanged();
      return true;
    case prPrefetchedFields: FPrefetchedFields = value.AsAnsiString(); return true;
    case prLiveBlockOnSmartFetch: FLiveBlockOnSmartFetch = value.AsBoolean(); return true;
    case prChangedIndicators: FChangedIndicators = value.AsBoolean(); return true;
    default: NXAccessUnknownProp(id);
  }
}

// Answers fewer ids than SetProp takes: prFetchRows, for example, can be set here but is read
// through GetFetchRows.
bool TNXRecordSet::GetProp(int32_t id, Variant& value) {
  switch (id) {
    case prFetchAll: value = Variant(FFetchAll); return true;
    case prReadOnly: value = Variant(FReadOnly); return true;
    case prRequestFieldsInfo: value = Variant(FRequestFieldsInfoEnabled); return true;
    case prAlwaysRequestFieldsInfo: value = Variant(FAlwaysRequestFieldsInfo); return true;
    case prRequestFieldsInfoMode: value = Variant(static_cast<int32_t>(FRequestFieldsInfoMode)); return true;
    case prRefreshByBaseSQL: value = Variant(FRefreshByBaseSQL); return true;
    case prSetFieldsReadOnly: value = Variant(FFieldsReadOnly); return true;
    case prKeyFields: value = Variant(FKeyFields); return true;
    case prChangedIndicators: value = Variant(FChangedIndicators); return true;
    default: NXAccessUnknownProp(id);
  }
}

// ---- key fields and the updating table ----

AnsiString TNXRecordSet::NormalizeFieldName(const AnsiString& name, bool unQuote) {
  return FCommand->GetSQLInfo()->NormalizeName(name, false, unQuote);
}

void TNXRecordSet::FillFieldDescs(TFieldDescArray& list, const AnsiString& names, bool check) {
  list.clear();
  // The position counts from 1 and ExtractFieldName moves it past each name, which is what ends
  // the loop. A name given twice is added twice, and a raised error leaves the names found so far
  // in the list.
  int32_t pos = 1;
  while (pos <= static_cast<int32_t>(names.size())) {
    const AnsiString name = NormalizeFieldName(ExtractFieldName(names, pos), true);
    if (name.empty()) continue;
    if (TFieldDesc* field = GetFieldDescs().FindField(name))
      list.push_back(field);
    else if (check)
      throw Exception(Format(SFieldNotFound, {name}));
  }
}

void TNXRecordSet::GetKeyFieldDescs(TFieldDescArray& list, bool forceAll) {
  // forceAll has an effect only where CanUseAllKeyFields allows it, which the base does not;
  // otherwise both kinds of call share slot 0.
  const int slot = (forceAll && CanUseAllKeyFields()) ? 1 : 0;
  if (FCachedKeyFieldDescsValid[slot]) {
    list = FCachedKeyFieldDescs[slot];
    return;
  }
  if (!FKeyFields.empty())
    FillFieldDescs(list, FKeyFields, true);
  else if (!FIdentityField || IdentityIsPartOfKey)
    FillKeyFieldDescs(list, slot == 1);
  else
    list = {FIdentityField};
  // Stored only after a successful fill, so a missing key field raises again on the next call
  // instead of leaving a partial list cached.
  FCachedKeyFieldDescs[slot] = list;
  FCachedKeyFieldDescsValid[slot] = true;
}

void TNXRecordSet::FillKeyFieldDescs(TFieldDescArray& list, bool /*forceAll*/) {
  list.clear();
  TNXTableInfo* table = GetUpdatingTableInfo();
  if (!table) return;
  if (!OnGetDBKeyList) NXAccessCheckFailed("OnGetDBKeyList");
  // Key columns that the result does not contain are skipped rather than raised, so the list can
  // be shorter than the table's key, or empty.
  FillFieldDescs(list, OnGetDBKeyList(table->GetTableName(), AnsiString()), false);
}

// The caches and the two field pointers refer to descriptors they do not own, so they are cleared
// before the base class clears the fields. Resetting the done flag makes InitExtFieldsInfo run
// again for the next set of fields.
void TNXRecordSet::ClearFields() {
  ClearCachedKeyFieldDescs();
  for (int i = 0; i < 2; ++i) {
    FCachedDataFieldDescs[i].clear();
    FCachedDataFieldDescsValid[i] = false;
  }
  FIdentityField = nullptr;
  FKeyGeneratorField = nullptr;
  FExtFieldsInfoInitialized = false;
  TMemData::ClearFields();
}

void TNXRecordSet::ClearCachedKeyFieldDescs() {
  for (int i = 0; i < 2; ++i) {
    FCachedKeyFieldDescs[i].clear();
    FCachedKeyFieldDescsValid[i] = false;
  }
}

void TNXRecordSet::ClearCachedFieldDescs() {
  FExtFieldsInfoInitialized = false;
  ClearCachedKeyFieldDescs();
  for (int i = 0; i < 2; ++i) {
    FCachedDataFieldDescs[i].clear();
    FCachedDataFieldDescsValid[i] = false;
  }
  FUpdatingTableIdx = -1;
  FIdentityField = nullptr;
  IdentityIsPartOfKey = false;
}

// Relies on FTablesInfo already holding the statement's tables. With tables present, an empty name
// selects the first one and an unknown name raises.
void TNXRecordSet::InitUpdatingTableIdx() {
  const AnsiString name = NormalizeFieldName(FUpdatingTable, false);
  FUpdatingTableInfoAdded = false;
  if (FTablesInfo->GetCount() > 0) {
    if (name.empty()) {
      FUpdatingTableIdx = 0;
      return;
    }
    // A table name wins over an alias, and the provider's simple-name search comes last; the base
    // version of that search finds nothing.
    int32_t idx = FTablesInfo->IndexByName(name);
    if (idx < 0) idx = FTablesInfo->IndexByAlias(name);
    if (idx < 0) idx = FindTableInfoBySimpleName(name);
    if (idx < 0) throw Exception(Format(SWrongUpdatingTable, {name}));
    FUpdatingTableIdx = idx;
  } else if (!name.empty()) {
    // No table is known from the statement, so the given name becomes the only entry. The flag
    // tells GetExtFieldsInfo not to match column qualifiers against it.
    FTablesInfo->Add()->SetTableName(name);
    FUpdatingTableIdx = 0;
    FUpdatingTableInfoAdded = true;
  } else {
    FUpdatingTableIdx = -1;
  }
}

// The index is checked against the current list, so one left over from a longer list gives null,
// which callers treat as having no updating table.
TNXTableInfo* TNXRecordSet::GetUpdatingTableInfo() const {
  if (!FTablesInfo || FTablesInfo->GetCount() == 0 || FUpdatingTableIdx < 0 ||
      FUpdatingTableIdx >= FTablesInfo->GetCount())
    return nullptr;
  return FTablesInfo->GetItem(FUpdatingTableIdx);
}

// Compares each field's TableInfo, so it has to run after the tables were assigned to the fields.
// The first match in field order wins.
void TNXRecordSet::DetectIdentityField() {
  FIdentityField = nullptr;
  IdentityIsPartOfKey = false;
  TNXTableInfo* table = GetUpdatingTableInfo();
  if (!table) return;
  TFieldDescs& fields = GetFieldDescs();
  for (int32_t i = 0; i < fields.Count(); ++i) {
    auto* f = dynamic_cast<TNXFieldDesc*>(fields.Items(i));
    if (f && f->FieldDescKind == TFieldDescKind::fdkData && f->IsAutoIncrement &&
        f->TableInfo == table) {
      FIdentityField = f;
      return;
    }
  }
}

void TNXRecordSet::GetDataFieldDescs(TFieldDescArray& list, bool forceAll) {
  const int slot = forceAll ? 1 : 0;
  if (!FCachedDataFieldDescsValid[slot]) {
    FillDataFieldDescs(FCachedDataFieldDescs[slot], forceAll);
    FCachedDataFieldDescsValid[slot] = true;
  }
  list = FCachedDataFieldDescs[slot];
}

void TNXRecordSet::FillDataFieldDescs(TFieldDescArray& list, bool forceAll) {
  list.clear();
  TNXTableInfo* table = GetUpdatingTableInfo();
  // Without forceAll a field needs a known table equal to the updating table; with no updating
  // table, nothing qualifies. The identity field is decided by IdentityFieldIsData alone, whatever
  // its read-only flag says.
  auto qualifies = [&](TFieldDesc* field) {
    if (field->ParentField() || field->FieldDescKind != TFieldDescKind::fdkData) return false;
    if (!forceAll) {
      auto* nx = dynamic_cast<TNXFieldDesc*>(field);
      if (!nx || !nx->TableInfo || nx->TableInfo != table) return false;
    }
    if (field == FIdentityField) return IdentityFieldIsData();
    return !field->ReadOnly;
  };
  TFieldDescs& fields = GetFieldDescs();
  for (int32_t i = 0; i < fields.Count(); ++i) {
    TFieldDesc* field = fields.Items(i);
    if (!field->ParentField()) {
      if (qualifies(field)) list.push_back(field);
      continue;
    }
    // A member field stands for its outermost parent.
    TFieldDesc* parent = field->ParentField();
    while (parent->ParentField()) parent = parent->ParentField();
    // Only the last entry is compared, which relies on the members of one parent standing next to
    // each other. For a parent P followed by P.A and P.B, P is added once and both members are
    // skipped.
    if (!list.empty() && list.back() == parent) continue;
    if (qualifies(parent)) list.push_back(parent);
  }
}

void TNXRecordSet::GetKeyAndDataFields(TKeyAndDataFields& fields, bool forceAll) {
  GetKeyFieldDescs(fields.KeyFieldDescs, forceAll);
  GetDataFieldDescs(fields.DataFieldDescs, forceAll);
}

void TNXRecordSet::SetFieldsReadOnly() {
  TNXTableInfo* table = GetUpdatingTableInfo();
  TFieldDescs& fields = GetFieldDescs();
  for (int32_t i = 0; i < fields.Count(); ++i)
    if (auto* f = dynamic_cast<TNXFieldDesc*>(fields.Items(i))) f->SetFieldReadOnly(FFieldsReadOnly, table);
}

void TNXRecordSet::InitExtFieldsInfo() {
  if (FExtFieldsInfoInitialized) return;
  // The order matters: the index step sets the added-table flag that GetExtFieldsInfo reads, and
  // that call assigns the tables DetectIdentityField compares. The done flag is set last, so a
  // failure on the way is tried again next time.
  InitUpdatingTableIdx();
  GetExtFieldsInfo([this](const std::vector<TSQLObjectInfo>& tables, TNXColumnsInfo& columns) {
    RequestFieldsInfo(tables, columns);
  });
  DetectIdentityField();
  FExtFieldsInfoInitialized = true;
}

void TNXRecordSet::GetExtFieldsInfo(const TRequestFieldsInfoProc& request) {
  if (ExtFieldsInfoIsInternal() || FTablesInfo->GetCount() == 0) return;
  TSQLInfo& info = *FCommand->GetSQLInfo();
  // Entry i describes table i of FTablesInfo; the qualifier match below uses the same index for
  // both.
  std::vector<TSQLObjectInfo> tables(static_cast<size_t>(FTablesInfo->GetCount()));
  for (int32_t i = 0; i < FTablesInfo->GetCount(); ++i) {
    TSQLObjectInfo& t = tables[static_cast<size_t>(i)];
    info.SplitObjectName(FTablesInfo->GetItem(i)->GetTableName(), t);
    t.Name = info.NormalizeName(t.Name, false, true);
    t.Schema = info.NormalizeName(t.Schema, false, true);
    t.Catalog = info.NormalizeName(t.Catalog, false, true);
  }
  TNXColumnsInfo columns;
  info.ParseColumnsInfo(FCommand->GetSQL(), columns);
  // Created on an empty text, because it is only asked which names are quasi columns.
  auto parser = FCommand->GetParserClass()->Create(AnsiString());

  bool notOneTable = FUpdatingTableInfoAdded;
  int32_t starTable = -1;
  bool starSeen = false;
  std::vector<bool> hadAlias(static_cast<size_t>(columns.Count()));
  for (int32_t i = 0; i < columns.Count(); ++i) {
    TNXColumnInfo& col = *columns.GetItem(i);
    // Noted before missing aliases are filled in below, since afterwards a written alias can no
    // longer be told from a filled-in one.
    hadAlias[static_cast<size_t>(i)] = !col.Alias.empty();
    if (!col.Table.empty() && !FUpdatingTableInfoAdded) {
      const AnsiString qualifier = info.NormalizeName(col.Table, false, true);
      for (int32_t t = 0; t < FTablesInfo->GetCount(); ++t) {
        TNXTableInfo* table = FTablesInfo->GetItem(t);
        const AnsiString& alias = table->GetTableAlias();
        // An alias hides the table's name: for EMP with alias E, only E matches. A table S.T
        // without an alias matches both S.T and T.
        const AnsiString own =
            info.NormalizeName(alias.empty() ? table->GetTableName() : alias, false, true);
        if (own == qualifier ||
            (alias.empty() && tables[static_cast<size_t>(t)].Name == qualifier)) {
          col.TableIndex = t;
          break;
        }
      }
    }
    col.Expr = SQLInfoUpperCase(col.Expr);
    // From here on the alias holds the name to look for among the fields: the written alias, else
    // the column name, else the upper-cased expression. Stars keep an empty one.
    if (col.Alias.empty() && col.Name != "*") col.Alias = col.Name.empty() ? col.Expr : col.Name;
    if (col.Name != "*") {
      // An unqualified quasi column is put down to the first table and casts no doubt on the
      // others. An ordinary unqualified column does, because the text alone does not say which
      // table it belongs to.
      if (!col.Name.empty() && parser->IsQuasiColumn(col.Name)) {
        if (col.Table.empty()) col.TableIndex = 0;
      } else if (!col.Name.empty() && col.Table.empty()) {
        notOneTable = true;
      }
    } else {
      // An unqualified star counts as table 0. Stars over different tables, such as a.*, b.* with
      // indexes 0 and 1, set notOneTable.
      const int32_t index = (col.Table.empty() || FUpdatingTableInfoAdded) ? 0 : col.TableIndex;
      if (col.Table.empty()) notOneTable = true;
      if (!starSeen) {
        starSeen = true;
        starTable = index;
      } else if (index != starTable) {
        notOneTable = true;
      }
    }
  }
  // The doubt counts only if details may be requested. Otherwise the columns are treated as coming
  // from one table and the fallbacks in ApplyColumnsInfo apply.
  notOneTable = notOneTable && (FRequestFieldsInfoEnabled || FRequestFieldsInfoMode != 0);
  // The request gets the columns by reference and can fill in their tables, so it has to come
  // before they are applied.
  if ((notOneTable || FAlwaysRequestFieldsInfo) && request) request(tables, columns);
  ApplyColumnsInfo(columns, notOneTable, starTable, hadAlias);
}

void TNXRecordSet::ApplyColumnsInfo(TNXColumnsInfo& columns, bool notOneTable, int32_t tableIndex,
                                    const std::vector<bool>& hadAlias) {
  const bool mixedCase = FCommand->GetSQLInfo()->IdentCase() == TIdentCase::icMixed;
  auto tableAt = [&](int32_t i) -> TNXTableInfo* {
    return i >= 0 && i < FTablesInfo->GetCount() ? FTablesInfo->GetItem(i) : nullptr;
  };
  TFieldDescs& fields = GetFieldDescs();
  for (int32_t f = 0; f < fields.Count(); ++f) {
    auto* field = dynamic_cast<TNXFieldDesc*>(fields.Items(f));
    if (!field || field->FieldDescKind != TFieldDescKind::fdkData) continue;
    bool matched = false;
    for (int32_t i = 0; i < columns.Count(); ++i) {
      TNXColumnInfo& col = *columns.GetItem(i);
      // Each named column serves one field, so two fields both called ID take the first and the
      // second ID column in turn.
      if (col.Used) continue;
      const bool same = mixedCase ? SQLInfoUpperCase(col.Alias) == SQLInfoUpperCase(field->ActualName)
                                  : col.Alias == field->ActualName;
      // With several tables in question, a column whose table is still unknown is passed over
      // rather than guessed.
      if (!same || (notOneTable && col.TableIndex == -1)) continue;
      matched = true;
      // An expression without a column name counts as matched, which keeps the field from getting
      // the star's table below, but its table and expression stay unchanged.
      if (col.Name.empty()) break;
      col.Used = true;
      if (col.TableIndex != -1)
        field->TableInfo = tableAt(col.TableIndex);
      else if (!notOneTable && col.Table.empty() && !field->TableInfo)
        field->TableInfo = tableAt(0);
      // The field was found by its alias; it now takes the real column name. The size check covers
      // columns added since hadAlias was built.
      if (i < static_cast<int32_t>(hadAlias.size()) && hadAlias[static_cast<size_t>(i)])
        field->ActualName = col.Name;
      field->Expression = col.Expr;
      break;
    }
    // Fields that come from a star match no column by name. For SELECT T.* over one table, they
    // get the star's table here.
    if (!matched && !notOneTable && tableIndex != -1 && !field->TableInfo)
      field->TableInfo = tableAt(tableIndex);
  }
}

void TNXRecordSet::DetectKeyGeneratorField() {
  if (FKeyFields.empty()) {
    ClearKeyGeneratorField();
    return;
  }
  int32_t pos = 1;
  // Only the first key field is used: with "ID;CODE" it is ID. Unlike in GetKeyFieldDescs, a name
  // that is not found gives null instead of an error.
  const AnsiString name = NormalizeFieldName(ExtractFieldName(FKeyFields, pos), true);
  FKeyGeneratorField = name.empty() ? nullptr : GetFieldDescs().FindField(name);
}

}  // namespace ombrix
