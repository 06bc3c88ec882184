/*
 * Loads rows into a table one cell at a time. The base loader describes the target columns, checks
 * that cells arrive in row order and counts rows, while the simple loader binds the cells of the
 * current row to the parameters of a prepared INSERT. Prepare comes first, then the PutColumnData
 * calls; a put for the next row sends the one before it, and DoLoad sends the last. FLastPutRow, a
 * 0-based index, and FRowsLoaded, a count, together tell whether a row is still waiting.
 */
#include "provider/NXLoader.h"

#include <cctype>

#include "provider/NXAccessProps.h"
#include "provider/NXAccessRecordSet.h"
#include "runtime/MemData.h"

namespace ombrix {

namespace {

// The range test relies on the type codes from dtInt8 to dtFloat being contiguous.
bool IsPrecisionType(uint16_t t) {
  return (t >= dtInt8 && t <= dtFloat) || t == dtCurrency || t == dtBCD || t == dtFmtBCD;
}

// The identifier rules of the connection's provider (a table name is quoted
// as its server reads identifiers), or the generic ones without a connection.
const TSQLInfo& RulesOf(TNXConnection* connection, std::unique_ptr<TSQLInfo>& own) {
  // The result refers either to the connection's object or to the one held in own, so the caller
  // must keep own alive as long as it uses the rules.
  if (connection != nullptr)
    if (TSQLInfo* info = connection->GetSQLInfo()) return *info;
  if (!own) own = std::make_unique<TSQLInfo>(TSQLParser::ClassInfo());
  return *own;
}

}  // namespace

// ---- columns -------------------------------------------------------------------------------

int32_t TNXLoaderColumns::GetColumnIndexByName(const AnsiString& name) const {
  // The search is linear and the first match wins when names repeat. The index found is also the
  // column number that PutColumnData takes.
  const AnsiString key = UpperAscii(name);
  for (size_t i = 0; i < FItems.size(); ++i)
    if (UpperAscii(FItems[i]->Name) == key) return static_cast<int32_t>(i);
  return -1;
}

TNXLoaderColumn* TNXLoaderColumns::FindColumnByName(const AnsiString& name) const {
  const int32_t i = GetColumnIndexByName(name);
  return i < 0 ? nullptr : FItems[static_cast<size_t>(i)].get();
}

TNXLoaderColumn* TNXLoaderColumns::GetColumnByName(const AnsiString& name) const {
  TNXLoaderColumn* c = FindColumnByName(name);
  if (c == nullptr) throw Exception(u"Invalid column name");
  return c;
}

// ---- loader --------------------------------------------------------------------------------

bool TNXLoader::SetProp(int32_t id, const Variant& value) {
  switch (id) {
    case prQuoteNames: QuoteNames = value.AsBoolean(); return true;
    case prClearRowValues: ClearRowValues = value.AsBoolean(); return true;
    // No return follows this call, so the branch depends on it not coming back.
    default: NXAccessUnknownProp(id);
  }
}

bool TNXLoader::GetProp(int32_t id, Variant& value) {
  switch (id) {
    case prQuoteNames: value = Variant(QuoteNames); return true;
    case prClearRowValues: value = Variant(ClearRowValues); return true;
    default: NXAccessUnknownProp(id);
  }
}

void TNXLoader::FillColumn(TNXLoaderColumn& column, const TFieldDesc& field) {
  column.ActualFieldNo = field.ActualFieldNo;
  column.Name = field.Name;
  column.UpdateDataType(field.DataType());
  column.SubDataType = field.SubDataType();
  // Length means digits for numeric types and size for the others. A numeric field with Length 10
  // and Scale 2 gives Precision 10 and Scale 2, and leaves Size and ByteSize as they were.
  if (IsPrecisionType(field.DataType())) {
    column.Precision = field.Length;
    column.Scale = field.Scale;
  } else {
    column.Size = field.Length;
    column.ByteSize = field.Size;
  }
}

void TNXLoader::Prepare() {
  FHoldsObjectRefs = false;
  CheckTableName();
  // Reset is virtual and runs before DoPrepare, so a derived loader drops its old parameters'
  // state before it builds the new statement.
  Reset();
  DoPrepare();
}

// The row count is ignored here; a derived loader can override this to make use of it.
void TNXLoader::Prepare(int32_t) { Prepare(); }

void TNXLoader::Reset() {
  FLastPutRow = -1;
  FRowsLoaded = 0;
}

void TNXLoader::PutColumnData(int32_t col, int32_t row, const Variant& value) {
  if (col < 0 || col >= FColumns.Count()) throw Exception(u"Invalid column number");
  // After Reset FLastPutRow is -1, so only row 1 passes. Once row 1 has been started it is 0, and
  // rows 1 and 2 pass.
  if (row < FLastPutRow + 1 || row < 1 || row > FLastPutRow + 2)
    throw Exception(u"Invalid row number");
  if (!IsPutColumnDataAllowed())
    throw Exception(u"The PutColumnData method must be called from the OnPutData event only");
  FLastPutRow = row - 1;
  DoPutColumnData(col, row, value);
}

void TNXLoader::DoAddObjectRef(const Variant& value) {
  // The extra reference keeps a shared object alive while its row waits to be sent. Values that
  // hold no such object are passed over.
  if (TSharedObject* obj = value.SharedObject()) {
    obj->AddRef();
    FHoldsObjectRefs = true;
  }
}

void TNXLoader::DoReleaseObjectRef(const Variant& value) {
  if (TSharedObject* obj = value.SharedObject()) obj->Release();
}

void TNXLoader::CheckTableName() const {
  if (TrimBlanks(TableName).empty()) throw Exception(u"TableName must be defined");
}

void TNXLoader::DiscardRow() {
  if (FLastPutRow >= FRowsLoaded) --FLastPutRow;
}

AnsiString TNXLoader::TableSelectSQL() {
  std::unique_ptr<TSQLInfo> own;
  const TSQLInfo& rules = RulesOf(FConnection, own);
  // The condition is never true, so the query yields the field descriptions without any rows.
  return "SELECT * FROM " + rules.NormalizeName(TableName) + " WHERE 1=0";
}

void TNXLoader::CreateColumns() {
  CheckTableName();
  // Clearing destroys the column objects, so pointers obtained earlier from Columns() become
  // invalid.
  FColumns.Clear();
  if (FConnection == nullptr) throw Exception(u"Connection is not defined");
  std::unique_ptr<TNXRecordSet> rs = FConnection->GetRecordSetClass()->Create();
  rs->SetConnection(FConnection);
  rs->SetTransaction(FTransaction);
  rs->SetProp(prFetchAll, Variant(true));
  rs->SetSQL(TableSelectSQL());
  rs->Open();
  try {
    TFieldDescs& fields = rs->GetFieldDescs();
    for (int32_t i = 0; i < fields.Count(); ++i) {
      const TFieldDesc& f = *fields.Items(i);
      // A skipped field gets no column, which also keeps it out of the INSERT that is built from
      // this list.
      if (f.ReadOnly && SkipReadOnlyFields) continue;
      std::unique_ptr<TNXLoaderColumn> c = CreateColumn();
      FillColumn(*c, f);
      FColumns.Add(std::move(c));
    }
  } catch (...) {
    rs->Close();
    throw;
  }
  rs->Close();
}

void TNXLoader::CheckColumnsInfo() {
  CheckTableName();
  if (FConnection == nullptr) throw Exception(u"Connection is not defined");
  std::unique_ptr<TNXRecordSet> rs = FConnection->GetRecordSetClass()->Create();
  rs->SetConnection(FConnection);
  rs->SetTransaction(FTransaction);
  rs->SetProp(prFetchAll, Variant(true));
  rs->SetSQL(TableSelectSQL());
  rs->Open();
  try {
    TFieldDescs& fields = rs->GetFieldDescs();
    for (int32_t i = 0; i < FColumns.Count(); ++i) {
      TNXLoaderColumn* c = FColumns.GetColumn(i);
      // Only columns without a field number are looked up, so numbers already set are kept. A name
      // the table does not have stays at -1.
      if (c->ActualFieldNo >= 0) continue;
      if (TFieldDesc* f = fields.FindField(c->Name)) c->ActualFieldNo = f->ActualFieldNo;
    }
  } catch (...) {
    rs->Close();
    throw;
  }
  rs->Close();
}

// ---- simple loader -------------------------------------------------------------------------

TNXSimpleLoader::TNXSimpleLoader(std::unique_ptr<TNXCommand> command)
    : FCommand(std::move(command)) {
  FCommand->SetProp(prDisableSQLParsing, Variant(true));
}

TNXSimpleLoader::~TNXSimpleLoader() = default;

// Builds the INSERT and its parameters from the column list, so the columns must be in place
// beforehand. Columns A and B of table T give INSERT INTO T(A,B) VALUES (?,?).
void TNXSimpleLoader::DoPrepare() {
  FCommand->UnPrepare();
  FCommand->SetConnection(FConnection);
  FCommand->SetTransaction(FTransaction);
  std::unique_ptr<TSQLInfo> own;
  const TSQLInfo& rules = FCommand->GetSQLInfo() != nullptr ? *FCommand->GetSQLInfo()
                                                             : RulesOf(FConnection, own);
  AnsiString sql = "INSERT INTO " + rules.NormalizeName(TableName) + "(";
  AnsiString markers;
  for (int32_t i = 0; i < FColumns.Count(); ++i) {
    // With QuoteNames set, the name is unquoted first so that one already in quotes is not quoted
    // twice.
    const AnsiString& name = FColumns.GetColumn(i)->Name;
    if (i > 0) sql += ",";
    // Names are always written through the identifier rules: quoted when
    // asked for or when the name needs it.
    sql += QuoteNames ? rules.Quote(rules.Unquote(name)) : rules.NormalizeName(name);
    markers += i == 0 ? "?" : ",?";
  }
  sql += ") VALUES (" + markers + ")";
  // Parameters are matched to columns by position, which DoPutColumnData relies on. Counting
  // starts at those already present, so only missing ones are added.
  for (int32_t i = FCommand->Params().Count(); i < FColumns.Count(); ++i) {
    TParamDesc* p = FCommand->AddParam();
    p->SetDataType(FColumns.GetColumn(i)->DataType);
    p->SetSize(FColumns.GetColumn(i)->Size);
    p->SetParamType(TParamDirection::pdInput);
  }
  FCommand->SetSQL(sql);
  FCommand->Prepare();
}

// An empty text means DoPrepare has not yet set the INSERT, and the base PutColumnData then
// rejects the value.
bool TNXSimpleLoader::IsPutColumnDataAllowed() { return !FCommand->GetSQL().empty(); }

void TNXSimpleLoader::PutColumnData(int32_t col, int32_t row, const Variant& value) {
  // While row 1 is being filled FLastPutRow is 0, so a put for row 2 (2 > 1) sends row 1 before
  // its parameters are overwritten.
  if (FLastPutRow != -1 && row > FLastPutRow + 1) DoLoadRow();
  TNXLoader::PutColumnData(col, row, value);
}

void TNXSimpleLoader::DoPutColumnData(int32_t col, int32_t, const Variant& value) {
  FCommand->Params().GetItems(col)->SetValue(value);
  DoAddObjectRef(value);
}

void TNXSimpleLoader::DoLoadRow() {
  FCommand->Execute();
  // Reached only when Execute succeeds; if it throws, the count does not include the row.
  FRowsLoaded = FLastPutRow + 1;
  for (int32_t i = 0; i < FCommand->Params().Count(); ++i) {
    TParamDesc* p = FCommand->Params().GetItems(i);
    // The release has to come before SetNull, because the parameter's value is what leads to the
    // object.
    if (FHoldsObjectRefs) DoReleaseObjectRef(p->GetValue());
    // Cleared parameters make a column that is not put in the next row go in as NULL; otherwise it
    // would repeat the previous row's value.
    if (ClearRowValues) p->SetNull(true);
  }
}

void TNXSimpleLoader::DoLoad() {
  // Does nothing when no row is waiting, so a second call in succession does not insert the row
  // again.
  if (FLastPutRow >= FRowsLoaded) DoLoadRow();
}

void TNXSimpleLoader::Reset() {
  TNXLoader::Reset();
  FCommand->ClearParams();
}

// Sends nothing itself, so DoLoad must come first if a row is waiting. The counters return to
// their start, so GetRowsLoaded has to be read before this call.
void TNXSimpleLoader::Finish() {
  FCommand->UnPrepare();
  Reset();
}

// ---- alerter -------------------------------------------------------------------------------

bool TNXAlerter::SetProp(int32_t id, const Variant&) {
  // This one property is accepted and its value ignored; GetProp does not recognise it.
  if (id == prSpare5) return true;
  NXAccessUnknownProp(id);
}

bool TNXAlerter::GetProp(int32_t id, Variant&) { NXAccessUnknownProp(id); }

}  // namespace ombrix
