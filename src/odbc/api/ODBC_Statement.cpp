#include "odbc/api/ODBC_Statement.h"

#include <algorithm>
#include <initializer_list>

#include "conversion/NXDataTypeMap.h"
#include "odbc/conversion/ODBC_BufferTypes.h"
#include "odbc/api/ODBC_Common.h"
#include "odbc/api/ODBC_Fetch.h"
#include "provider/NXAccess.h"
#include "provider/NXAccessFieldDesc.h"
#include "provider/NXAccessRecordSet.h"

namespace ombrix {

namespace odbcprops {
// Provider options the statement uses beyond the framework's common ones.
constexpr int32_t prRowsAffected = 9;
}  // namespace odbcprops

namespace {

const char SInternalErrorOnPrepare[] = "Internal error on prepare not parsed SQL";
const char SInternalErrorSetARDs[] = "Internal error on set ARDs";
const char SInternalErrorSetAPDs[] = "Internal error on set APDs";
const char SNoStatementHost[] = "The connection has no provider connection for statements";
const char STooManyColumns[] = "The result has %d columns; ODBC can describe at most %d";
// Column numbers are SQLSMALLINT in every call that names a column.
constexpr int32_t MaxResultColumns = 32767;
constexpr int kQuestionMark = 21;
// Rows a forward-only cursor read row by row fetches per block, and the
// bytes of values after which such a block ends early (rows of large values
// are then read one by one, as the application fetches them).
constexpr int64_t RowByRowReadAhead = 64;
constexpr int64_t ReadAheadBytes = 4 * 1024 * 1024;

using S = TStatementState;

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

AnsiString TrimSQL(const AnsiString& text) {
  size_t b = 0, e = text.size();
  while (b < e && IsBlankOrControl(text[b])) ++b;
  while (e > b && IsBlankOrControl(text[e - 1])) --e;
  return text.substr(b, e - b);
}

// Holds a flag set for as long as it lives.
struct TFlagScope {
  bool& Flag;
  explicit TFlagScope(bool& flag) : Flag(flag) { Flag = true; }
  ~TFlagScope() { Flag = false; }
};

}  // namespace

// ---------------------------------------------------------------- state table

TStateCheck CheckStatementState(TStatementFunction f, TStatementState s) {
  auto refuse = [](TSQLState st) { return TStateCheck{false, st, false}; };
  auto in = [s](std::initializer_list<S> states) {
    return std::find(states.begin(), states.end(), s) != states.end();
  };
  // The states from an open cursor on (positioned data-at-execution and after the last row
  // included) all have a result set.
  const bool cursor = s >= S::ssCursorOpen;
  const bool dataAtExec = in({S::ssNeedData, S::ssOutputData, S::ssPosNeedData});
  const bool allocated = s == S::ssAllocated;
  using F = TStatementFunction;
  switch (f) {
    case F::sfPrepare:
    case F::sfExecDirect:
    case F::sfCatalog:
      if (cursor) return refuse(TSQLState::ss24000);
      break;
    case F::sfExecute:
      if (allocated || dataAtExec) return refuse(TSQLState::ssHY010);
      if (cursor) return refuse(TSQLState::ss24000);
      break;
    case F::sfParamData:
      if (!dataAtExec) return refuse(TSQLState::ssHY010);
      break;
    case F::sfPutData:
      if (!in({S::ssNeedData, S::ssPosNeedData})) return refuse(TSQLState::ssHY010);
      break;
    case F::sfNumResultCols:
    case F::sfDescribeParam:
    case F::sfDescribeCol:
    case F::sfColAttribute:
      if (allocated || dataAtExec) return refuse(TSQLState::ssHY010);
      break;
    case F::sfSetPos:
      if (allocated || dataAtExec) return refuse(TSQLState::ssHY010);
      if (s != S::ssCursorOpen) return refuse(TSQLState::ss24000);
      break;
    case F::sfFetch:
    case F::sfFetchScroll:
      if (dataAtExec) return refuse(TSQLState::ssHY010);
      if (!cursor) return refuse(TSQLState::ss24000);
      break;
    case F::sfGetData:
      if (allocated || in({S::ssNeedData, S::ssPosNeedData})) return refuse(TSQLState::ssHY010);
      if (!in({S::ssCursorOpen, S::ssOutputData})) return refuse(TSQLState::ss24000);
      break;
    case F::sfRowCount:
      if (!in({S::ssExecuted, S::ssCursorOpen, S::ssCursorAfterLast}))
        return refuse(TSQLState::ssHY010);
      break;
    case F::sfNumParams:
      if (allocated) return refuse(TSQLState::ssHY010);
      break;
    case F::sfCloseCursor:
      if (!cursor) return refuse(TSQLState::ss24000);
      break;
    case F::sfSetCursorAttr:
      if (s > S::ssParamDataComplete) return refuse(TSQLState::ss24000);
      if (s >= S::ssPrepared) return refuse(TSQLState::ssHY011);
      break;
    case F::sfGetRowNumber:
      if (s != S::ssCursorOpen) return refuse(TSQLState::ss24000);
      break;
    case F::sfMoreResults:
      if (s <= S::ssParamDataComplete) return TStateCheck{false, TSQLState::ssSuccess, true};
      break;
  }
  return {};
}

// ---------------------------------------------------------------- classes

std::shared_ptr<TODBCStatement> TODBCStatementClass::Create(THandleRef connection) const {
  return CreateInitialized<TODBCStatement>(std::move(connection));
}

const TODBCStatementClass& BaseStatementClass() {
  static const TODBCStatementClass cls;
  return cls;
}

TODBCStatementHost* StatementHostOf(TODBCObject& connection) {
  if (connection.HandleType() != THandleType::htConnection) return nullptr;
  return dynamic_cast<TODBCStatementHost*>(&connection);
}

AnsiString NativeSQLText(TODBCStatementHost& host, const AnsiString& text) {
  TSQLTextContext context;
  if (!host.GetSQLTextContext(context)) return text;
  TPreparedSQLText prepared = PrepareSQLText(TrimSQL(text), context);
  if (prepared.Call.IsCallEscape && context.GetSentCallText) {
    AnsiString sent = context.GetSentCallText(prepared.Call, prepared.Markers.size());
    if (!sent.empty()) return sent;
  }
  return std::move(prepared.Text);
}

// ---------------------------------------------------------------- creation

TODBCStatement::TODBCStatement(THandleRef connection)
    : TODBCObject(THandleType::htStatement, std::move(connection)) {}

void TODBCStatement::Initialize() {
  TODBCStatementHost& host = Host();
  TNXConnection* internal = host.GetInternalConnection();
  auto makeRecordSet = [&] {
    std::unique_ptr<TNXRecordSet> rs = RecordSetClass()->Create();
    rs->SetConnection(internal);
    return rs;
  };
  FRecordSet = makeRecordSet();
  FRecordSet->SetProp(prFetchAll, Variant(false));
  // Fields keep the provider's types: every conversion to the application's
  // types happens in this layer.
  if (TNXMapRules* rules = FRecordSet->GetDataTypeMap()) rules->ApplyRules = false;
  FGeneratorRecordSet = makeRecordSet();
  InitRecordSetOptions();

  const TODBCDescriptorsClass& dc = host.DescriptorsClass();
  ImplicitARD = dc.Create(OwnerRef(), TDescriptorKind::dkARD);
  ImplicitAPD = dc.Create(OwnerRef(), TDescriptorKind::dkAPD);
  IRD = dc.Create(OwnerRef(), TDescriptorKind::dkIRD);
  IPD = dc.Create(OwnerRef(), TDescriptorKind::dkIPD);
  ARD = ImplicitARD;
  APD = ImplicitAPD;
  IRD->SetStatement(this);
  IPD->SetStatement(this);

  SetQueryTimeout(host.StatementQueryTimeout());
  RowCount = -1;
  SetState(S::ssAllocated);
  CursorKind = 0;
  RetrieveData = true;
  MetadataId = host.StatementMetadataId();
}

TODBCStatement::~TODBCStatement() {
  if (FRecordSet) {
    try {
      if (FRecordSet->Active()) FRecordSet->Close();
      if (FRecordSet->Prepared()) FRecordSet->UnPrepare();
    } catch (...) {
      // Freeing goes on: the server side ends with the connection.
    }
  }
  FreeRowBuffers();
  FreeRecordBuffer();
  GetDataColumns.clear();
  // The implicit descriptors live as long as their statement.
  for (auto* d : {&ImplicitARD, &ImplicitAPD, &IRD, &IPD})
    if (*d) FreeHandleObject(*d);
}

TODBCStatementHost& TODBCStatement::Host() const {
  if (TODBCStatementHost* known = FHost.load(std::memory_order_relaxed)) return *known;
  TODBCStatementHost* host = Owner() ? StatementHostOf(*Owner()) : nullptr;
  if (!host) throw Exception(SNoStatementHost);
  FHost.store(host, std::memory_order_relaxed);
  return *host;
}

TNXCommand& TODBCStatement::Command() const { return *FRecordSet->GetCommand(); }

const TNXRecordSetClass* TODBCStatement::RecordSetClass() {
  return Host().GetInternalConnection()->GetRecordSetClass();
}

uint32_t TODBCStatement::GetQueryTimeout() { return FQueryTimeout; }

void TODBCStatement::SetQueryTimeout(uint32_t seconds) {
  seconds = static_cast<uint32_t>(std::min<uint64_t>(seconds, MaxQueryTimeout));
  Command().SetProp(prQueryTimeout, Variant(static_cast<int64_t>(seconds)));
  // The statements of positioned operations (SQLSetPos, SQLBulkOperations)
  // run under the same time-out.
  if (TNXCommand* generator = FGeneratorRecordSet ? FGeneratorRecordSet->GetCommand() : nullptr)
    generator->SetProp(prQueryTimeout, Variant(static_cast<int64_t>(seconds)));
  FQueryTimeout = seconds;
}

void TODBCStatement::InitRecordSetOptions() {
  // Fixed-length text (CHAR, ENUM, SET) arrives as the server sends it,
  // without the padding of fixed-length record fields.
  FRecordSet->SetTrimFixedChar(true);
  FRecordSet->TrimFixedChar = true;
  FRecordSet->SetProp(prInRecordValues, Variant(false));
  FGeneratorRecordSet->SetProp(prInRecordValues, Variant(false));
}

// ---------------------------------------------------------------- SQL text

void TODBCStatement::SetSQL(const AnsiString& text) {
  if (FDriverSelectText) {
    FApplicationTextReplaced = !FApplicationText.empty();
  } else {
    FApplicationText = text;
    FApplicationTextReplaced = false;
  }
  AnsiString sql = TrimSQL(text);
  if (FRecordSet->Active()) CloseCursor();
  DropKeptParamSets();
  if (FRecordSet->Prepared()) FRecordSet->UnPrepare();
  PrepareDeferred = false;
  SetState(S::ssAllocated);
  IsCallEscape = false;
  CallReturnsValue = false;
  CallProcName.clear();
  CallArgs.clear();
  IsBatch = false;
  TSQLTextContext context;
  if (Host().GetSQLTextContext(context)) {
    if (SupportsBracketIdentifiers()) context.SupportsBracketIdentifiers = true;
    TPreparedSQLText prepared = PrepareSQLText(sql, context);
    IsCallEscape = prepared.Call.IsCallEscape;
    CallReturnsValue = prepared.Call.CallReturnsValue;
    CallProcName = prepared.Call.CallProcName;
    CallArgs = prepared.Call.CallArgs;
    IsBatch = prepared.Batch;
    SetRecordSetSQL(prepared.Text);
    if (FDriverSelectText) Command().SetKnownSQLType(TParsedSQLType::qtSelect);
    DetectStatementKind();
    Command().ClearParams();
    for (size_t i = 0; i < prepared.Markers.size(); ++i) Command().AddParam();
  } else {
    SetRecordSetSQL(sql);
    DetectStatementKind();
    CreateParamsFromMarkers();
  }
  SyncIPDCount();
  SetState(S::ssSQLSet);
}

void TODBCStatement::SetDriverSelectSQL(const AnsiString& text) {
  TFlagScope driverText(FDriverSelectText);
  SetSQL(text);
}

bool TODBCStatement::RestoreApplicationText() {
  if (!FApplicationTextReplaced) return true;
  const AnsiString text = FApplicationText;
  SetSQL(text);
  if (DeferPrepare()) {
    PrepareDeferred = true;
    return true;
  }
  return DescribePending();
}

void TODBCStatement::ExecuteStoredAnswer() {
  TFlagScope storedAnswer(FStoredAnswer);
  ExecuteStatement();
}

void TODBCStatement::SetRecordSetSQL(const AnsiString& text) {
  // What the previous text was does not tell what the new one is.
  Command().SetCommandType(TCommandType::ctUnknown);
  Command().SetProp(prDisableSQLParsing, Variant(true));
  FRecordSet->SetProp(prKeyFields, Variant(AnsiString()));
  FRecordSet->SetSQL(text);
}

void TODBCStatement::DetectStatementKind() {
  TNXCommand& cmd = Command();
  if (cmd.GetSQLType() == TParsedSQLType::qtUnparsed) cmd.ParseSQLType();
  TParsedSQLType k = cmd.GetSQLType();
  IsSelect = k == TParsedSQLType::qtSelect || k == TParsedSQLType::qtCursor;
  IsDataChange = k == TParsedSQLType::qtInsert || k == TParsedSQLType::qtUpdate ||
                 k == TParsedSQLType::qtDelete || k == TParsedSQLType::qtInsertReturning ||
                 k == TParsedSQLType::qtUpdateReturning;
}

void TODBCStatement::CreateParamsFromMarkers() {
  TNXCommand& cmd = Command();
  cmd.ClearParams();
  auto parser = cmd.GetParserClass()->Create(cmd.GetSQL());
  parser->SkipBlanks = false;
  parser->SkipComments = true;
  AnsiString lexem;
  for (int code = parser->GetNext(lexem); code != tokEnd; code = parser->GetNext(lexem))
    if (code == kQuestionMark) cmd.AddParam();
}

void TODBCStatement::SyncIPDCount() {
  // A text with fewer markers keeps the records the application bound
  // (their SQL type and direction stand until it unbinds them): only the
  // markers beyond them get records of their own.
  IPD->SetCount(std::max<int32_t>(GetParamCount(), std::min(APD->GetCount(), IPD->GetCount())));
}

int32_t TODBCStatement::GetParamCount() const { return Command().Params().Count(); }

int64_t TODBCStatement::GetCursorRowCount() const {
  return FRecordSet && FRecordSet->Active() ? FRecordSet->GetRecordCount() : 0;
}

// ---------------------------------------------------------------- cursor

void TODBCStatement::ResetFetchState() {
  // A new cursor number: the bound-column plan is checked against the next
  // result before it serves it.
  ++CursorSerial;
  FetchFirstRow = FetchBlockPos = CurrentRow = FetchedRows = 0;
  RowCount = -1;
  ClearFetchedRows();
}

void TODBCStatement::CloseCursor() {
  auto finish = [this] {
    ResetFetchState();
    FreeRowBuffers();
    FreeRecordBuffer();
    if (!FRecordSet->Prepared()) IRD->SetCount(0);
    // An application descriptor holds application records only.
    const TDescriptorKind kind = ARD->Kind();
    const bool appRecords = kind == TDescriptorKind::dkARD || kind == TDescriptorKind::dkExplicit;
    for (int32_t i = 0; i <= ARD->GetCount(); ++i) {
      TODBCBaseDescriptor* record = ARD->GetRecord(i);
      auto* rec = appRecords ? static_cast<TAppDesc*>(record) : dynamic_cast<TAppDesc*>(record);
      if (rec) rec->NeedsConverter = true;
    }
    // The plan stamped for the descriptor as it stood is checked column by
    // column against the next result (closing changed no binding).
    const bool planCurrent = BoundPlanStamp.ARD == ARD.get() && BoundPlanStamp.ARDChanges == ARD->Changes();
    ARD->NoteChange();
    if (planCurrent) BoundPlanStamp.ARDChanges = ARD->Changes();
    // A statement without SQL text stays without it.
    if (State() != S::ssAllocated) SetState(S::ssSQLSet);
    FCursorCancelled.store(false);
    // The sets of an array that had not run yet are dropped with it.
    FParamSetsPending = false;
  };
  try {
    if (FRecordSet->Active()) FRecordSet->Close();
  } catch (...) {
    finish();
    throw;
  }
  finish();
  FRecordSet->SetProp(prIndexFieldNames, Variant(AnsiString()));
}

void TODBCStatement::SetCursorOpen(bool open) {
  if (!open) return;
  // A cursor opened anew is not the one a cancel cut short.
  FCursorCancelled.store(false);
  ResetFetchState();
  FetchIntoBoundBuffers = false;
  FRecordSet->SetProp(prUniDirectional, Variant(false));
  SetState(S::ssCursorOpen);
}

void TODBCStatement::ResetForCatalog() {
  if (FRecordSet->Active()) FRecordSet->Close();
  if (FRecordSet->Prepared()) FRecordSet->UnPrepare();
  // Fields the record set kept for the application's next execute are not
  // the catalog result's.
  if (FRecordSet->Fields().Count() > 0) FRecordSet->ClearFields();
  // The text set before is no longer the statement's: nothing prepares it
  // later, and the result columns are those the catalog result adds.
  PrepareDeferred = false;
  IRD->SetCount(0);
  CatalogResult = true;
  SetState(S::ssAllocated);
}

void TODBCStatement::SetARD(std::shared_ptr<TODBCDescriptors> d) {
  if (!d) {
    ARD = ImplicitARD;
    return;
  }
  if (d->Owner() != Owner()) throw Exception(SInternalErrorSetARDs);
  ARD = std::move(d);
}

void TODBCStatement::SetAPD(std::shared_ptr<TODBCDescriptors> d) {
  if (!d) {
    APD = ImplicitAPD;
    return;
  }
  if (d->Owner() != Owner()) throw Exception(SInternalErrorSetAPDs);
  APD = std::move(d);
}

void TODBCStatement::SetUseBookmarks(TUseBookmarks value) {
  if (value != TUseBookmarks::ubOff) {
    IRD->CreateBookmarkRecord();
    UseBookmarks = value;
    return;
  }
  UseBookmarks = value;
  Bookmarks.reset();
  ARD->FreeBookmarkRecord();
  IRD->FreeBookmarkRecord();
}

void TODBCStatement::FillIRD() {
  TFieldDescs& fields = FRecordSet->Fields();
  std::vector<TFieldDesc*> visible;
  for (int32_t i = 0; i < fields.Count(); ++i) {
    TFieldDesc* f = fields.Items(i);
    if (f->FieldDescKind == TFieldDescKind::fdkData && !f->HasParent()) visible.push_back(f);
  }
  if (visible.size() > static_cast<size_t>(MaxResultColumns)) {
    // Columns past the limit could never be named: the result is refused
    // whole. Closing it reads the rest of its rows, so the session stays in
    // step for the next statement.
    const auto count = static_cast<int32_t>(visible.size());
    CloseCursor();
    throw Exception(std::string_view(Format(STooManyColumns, {count, MaxResultColumns})));
  }
  IRD->SetCount(static_cast<int32_t>(visible.size()));
  for (size_t i = 0; i < visible.size(); ++i)
    static_cast<TIRDesc*>(IRD->GetRecord(static_cast<int32_t>(i) + 1))->SetFieldDesc(visible[i]);
}

// ---------------------------------------------------------------- options

void TODBCStatement::ApplyCursorOptions() {
  SmartFetch = CursorKind == 2 || CursorKind == 3;
  // Keyset-driven and dynamic cursors read keys first and rows by key, which
  // needs the record set's SQL generator; without one the cursor is static.
  if (SmartFetch && !FRecordSet->SQLGenerator) {
    SmartFetch = false;
    CursorKind = 1;
    AddError(TSQLState::ss01S02);
  }
  FRecordSet->SmartFetchState = SmartFetch ? TSmartFetchState::sfMetaInfo : TSmartFetchState::sfNone;
  if (SmartFetch) FRecordSet->SetProp(prLiveBlockOnSmartFetch, Variant(CursorKind == 3));
  FetchIntoBoundBuffers = CursorKind == 0 && UseBookmarks == TUseBookmarks::ubOff;
}

void TODBCStatement::ApplyFetchOptions() {
  // A static cursor read in order keeps its rows as the server sent them
  // and holds records only for the rows it reaches (no row limit, no
  // bookmarks: those keep every record); so does an answer the driver
  // completes as its rows are read (ExecuteStoredAnswer), whatever the cursor.
  const bool stored = (CursorKind == 1 || FStoredAnswer) && MaxRows == 0 && UseBookmarks == TUseBookmarks::ubOff;
  FRecordSet->SetProp(prUniDirectional, Variant(CursorKind == 0 && MaxRows == 0 && !stored));
  FRecordSet->SetProp(prFetchAll, Variant(CursorKind == 1 || stored));
  FRecordSet->StoreRowsAsReceived = stored;
  // A forward-only cursor reads its first block at open: that block holds
  // the first rowset, so that later blocks line up with the rowsets.
  if (CursorKind == 0) ApplyRowsPerFetch();
  if (MaxRows == 0) {
    FRecordSet->OnBeforeFetch = nullptr;
    return;
  }
  // The row limit: fetching stops at MaxRows records, and the last block
  // asks only for the rows still wanted.
  FRecordSet->OnBeforeFetch = [this](bool& cancel) {
    if (MaxRows < 1 || MaxRows > 2147483647) return;
    int64_t held = FRecordSet->GetRecordCount();
    if (held >= MaxRows) {
      cancel = true;
      return;
    }
    int64_t remaining = MaxRows - held;
    int64_t block = FRecordSet->GetFetchRows();
    if (block <= 0) block = FRecordSet->BlockMan().DefaultItemCount;
    if (remaining < block) FRecordSet->SetProp(prFetchRows, Variant(remaining));
  };
}

uint64_t TODBCStatement::GetRowsPerFetch() {
  if (CursorKind == 2 || CursorKind == 3) {
    int32_t n = Host().ScrollableFetchRows();
    if (n > 0 && static_cast<uint64_t>(n) >= ARD->GetArraySize()) return static_cast<uint64_t>(n);
  }
  return ARD->GetArraySize();
}

void TODBCStatement::ApplyRowsPerFetch() {
  uint64_t n = GetRowsPerFetch();
  if (n < 2147483648ULL) {
    // A forward-only cursor read row by row reads ahead: the rows of a
    // block stay in the record set's records (nothing is written into bound
    // buffers, which hold one row), and each fetch serves the next of them,
    // moving the bound columns from its record, until the block is used up.
    // The first block of a result is of one row: a result of a single row
    // (a point query) then sets up no records it never fills.
    const bool readAhead = CursorKind == 0 && n == 1 && ARD->GetArraySize() == 1;
    ReadingAhead = readAhead;
    const int64_t rows =
        readAhead ? (FRecordSet->GetFirstItem() ? RowByRowReadAhead : 1) : static_cast<int64_t>(n);
    // Every fetch comes here: the properties are set only when they change.
    if (rows != FRecordSet->GetFetchRows()) FRecordSet->SetProp(prFetchRows, Variant(rows));
    const int64_t blockBytes = readAhead ? ReadAheadBytes : 0;
    if (blockBytes != FRecordSet->GetFetchBlockBytes()) FRecordSet->SetProp(prFetchBlockBytes, Variant(blockBytes));
    // Only a record set that writes bound columns itself fetches into them.
    FetchIntoBoundBuffers = FetchIntoBoundBuffers && n == ARD->GetArraySize() &&
                            FRecordSet->CanFetchIntoBoundBuffers();
  } else {
    FRecordSet->SetProp(prFetchRows, Variant(static_cast<int64_t>(2147483647)));
    FRecordSet->SetProp(prFetchBlockBytes, Variant(static_cast<int64_t>(0)));
    FetchIntoBoundBuffers = false;
    ReadingAhead = false;
  }
  if (!FetchIntoBoundBuffers) FRecordSet->SetProp(prUniDirectional, Variant(false));
}

// ---------------------------------------------------------------- prepare and execute

bool TODBCStatement::ReturnsResultSet() {
  if (State() > S::ssExecuted) return FRecordSet->RowsReturn();
  switch (Command().GetCommandType()) {
    case TCommandType::ctCursor: return true;
    case TCommandType::ctStatement: return false;
    default: return IsSelect;
  }
}

void TODBCStatement::PrepareStatement() {
  if (State() != S::ssSQLSet) throw Exception(SInternalErrorOnPrepare);
  size_t before = GetErrorCount();
  BindCommandParams();
  if (GetErrorCount() != before) return;
  ApplyCursorOptions();
  BeforePrepare();
  bool started = StartTransactionIfNeeded(false);
  try {
    TRunning running(*this);
    // A batch is not prepared on the server: its results are known once it
    // runs.
    if (!IsBatch) {
      FRecordSet->Prepare();
      ++FPrepareCount;
    }
    SetState(S::ssPrepared);
    if (!IsBatch && Command().GetCommandType() == TCommandType::ctCursor) FillIRD();
    PrepareDeferred = false;
  } catch (...) {
    if (started) Host().RollbackImplicitTransaction();
    throw;
  }
}

void TODBCStatement::PrepareForStaticCursor() {
  // A static cursor reads its whole result at once: prepared on the server,
  // the rows come in the binary protocol, which the server writes without
  // turning every number and date into text. Only a single SELECT without
  // parameter markers (their values and the types the server describes stay
  // those of the text) and without arrays of parameter sets.
  if (CursorKind != 1 || State() != S::ssSQLSet || !IsSelect || IsBatch || IsCallEscape || GetParamCount() > 0 ||
      APD->GetArraySize() > 1 || MaxRows != 0)
    return;
  // The read-only transaction of each statement starts between the prepare
  // and the execution: the execution is sent when it comes.
  if (Host().RunsReadOnlyTransactions()) return;
  // The execution goes behind the prepare, in the same round trip.
  TFlagScope behind(ExecuteBehindPrepare);
  try {
    PrepareStatement();
  } catch (...) {
    // Refused (a statement the server does not prepare): the text runs as
    // text, which answers for itself.
  }
  // The execution posts what it has to say (SQLExecDirect began with no
  // record), once, whichever way the statement runs.
  ClearErrors();
}

bool TODBCStatement::DescribePending() {
  const bool deferred = PrepareDeferred;
  PrepareDeferred = false;
  // A procedure call runs as text, its output parameters read back by the
  // call's own statements: describing it prepares nothing on the server,
  // so that it runs as it would undescribed. Its results are known once it
  // runs.
  if (IsCallEscape) return true;
  try {
    PrepareStatement();
  } catch (...) {
    PostCurrentException(*this);
  }
  if (ErrorLevel() <= LastWarningLevel) return true;
  // A describe that failed prepared nothing: the next one (or the
  // execution) tries again rather than answering for a statement without
  // columns.
  if (State() == S::ssSQLSet) PrepareDeferred = deferred;
  return false;
}

bool TODBCStatement::StartTransactionIfNeeded(bool Executing) {
  TODBCStatementHost& host = Host();
  bool starts = false;
  if (host.RunsReadOnlyTransactions() && ControlsTransaction(starts)) {
    if (Executing) host.BeforeTransactionStatement(starts);
    return false;
  }
  return host.StartTransactionIfNeeded();
}

void TODBCStatement::ExecCommand(int32_t iterations) {
  TRunning running(*this);
  TODBCStatementHost& host = Host();
  bool starts = false;
  if ((host.RunsReadOnlyTransactions() && ControlsTransaction(starts)) || !host.StartReadOnlyTransaction()) {
    FRecordSet->ExecCommand(iterations, 0);
    return;
  }
  try {
    FRecordSet->ExecCommand(iterations, 0);
  } catch (...) {
    host.EndReadOnlyTransaction();
    throw;
  }
  host.EndReadOnlyTransaction();
}

namespace {
// The parameter sets an execution runs: a statement without parameter
// markers runs once, whatever SQL_ATTR_PARAMSET_SIZE says.
int64_t ParamSetsToRun(const TODBCStatement& s, const TODBCDescriptors& apd) {
  return s.GetParamCount() == 0 ? 1 : static_cast<int64_t>(apd.GetArraySize());
}

int64_t RowsAffected(TNXCommand& cmd) {
  Variant v;
  try {
    if (!cmd.GetProp(odbcprops::prRowsAffected, v) || v.IsEmptyOrNull()) return 0;
  } catch (const Exception&) {
    // A provider without an affected-row count.
    return 0;
  }
  int64_t n = v.AsInt64();
  return n < 0 ? 0 : n;
}
}  // namespace

int64_t TODBCStatement::CommandRowsAffected() { return RowsAffected(Command()); }

int64_t TODBCStatement::ParamSetsOfExecution() {
  return FKeptSetCount != 0 ? FKeptSetCount : ParamSetsToRun(*this, *APD);
}

void TODBCStatement::EndSetResults() {
  // As SQLMoreResults moves: closing a result drops the sets not run yet,
  // unless it is only the move to the next result.
  const bool pending = FParamSetsPending;
  try {
    while (HasMoreResults()) {
      FParamSetsPending = pending;
      NextResult();
    }
  } catch (...) {
    PostCurrentException(*this);
  }
  FParamSetsPending = pending;
}

void TODBCStatement::RunPendingCallSets(bool readOutputs) {
  if (!FParamSetsPending || !IsCallEscape || FRunningPendingSets) return;
  TFlagScope running(FRunningPendingSets);
  // Each set's results are dropped as the next one runs; a set that fails
  // has its status and records, and the others still run. Read to their
  // end, the results give each set's output values to its row.
  while (FParamSetsPending) {
    const int64_t before = ParamRow;
    if (readOutputs) EndSetResults();
    NextParamSetResult();
    if (ParamRow == before) break;
  }
  if (readOutputs) EndSetResults();
}

void TODBCStatement::RunConnectionCallSets(TODBCObject& connection, const TODBCObject* except, bool readOutputs) {
  std::vector<THandleRef> waiting;
  std::vector<TODBCObject*>& children = connection.LockChildren();
  for (TODBCObject* child : children) {
    if (child == except || child->HandleType() != THandleType::htStatement) continue;
    auto& stmt = static_cast<TODBCStatement&>(*child);
    if (stmt.FParamSetsPending && stmt.IsCallEscape) waiting.push_back(child->shared_from_this());
  }
  connection.UnlockChildren();
  if (waiting.empty()) return;
  // The connection's call lock (the caller's own, but for SQLEndTran on the
  // environment): no other call runs on these statements meanwhile.
  std::lock_guard<TCallLock> session(connection.CallLock());
  for (const THandleRef& ref : waiting) {
    auto& stmt = static_cast<TODBCStatement&>(*ref);
    std::lock_guard<TCallLock> serial(stmt.CallLock());
    try {
      stmt.RunPendingCallSets(readOutputs);
      stmt.CloseCursor();
      stmt.DropKeptParamSets();
    } catch (...) {
      PostCurrentException(stmt);
    }
  }
}

void TODBCStatement::InternalExecute(int32_t iterations) {
  const bool returnsRows = ReturnsResultSet();
  // A statement whose kind neither the text nor a prepare told (SHOW, CALL,
  // DDL ...) runs once; when it turned out to return rows, they are opened
  // for reading without running it again.
  if (!returnsRows) {
    ExecCommand(iterations);
    SetState(S::ssExecuted);
    RowCount = RowsAffected(Command());
    if (Command().GetCommandType() != TCommandType::ctCursor) return;
  }
  if ((CursorKind == 2 || CursorKind == 3) && FRecordSet->Prepared()) FRecordSet->UnPrepare();
  ResetFetchState();
  ApplyFetchOptions();
  {
    TRunning running(*this);
    try {
      FRecordSet->Open();
    } catch (const ESmartFetchError&) {
      // The statement cannot be read by key: it opens as a static cursor.
      SmartFetch = false;
      FRecordSet->SmartFetchState = TSmartFetchState::sfNone;
      FRecordSet->Open();
      CursorKind = 1;
      AddError(TSQLState::ss01S02);
    }
  }
  if (!FRecordSet->RowsReturn()) {
    int64_t affected = RowsAffected(Command());
    FRecordSet->Close();
    SetState(S::ssExecuted);
    RowCount = affected;
    return;
  }
  FillIRD();
  SetState(S::ssCursorOpen);
}

void TODBCStatement::ExecuteStatement() {
  // A cancel that came after the last call ended is not this execution's.
  FCancelSignalled.store(false);
  FCursorCancelled.store(false);
  if (State() == S::ssExecuted) SetState(S::ssPrepared);
  bool started = false;
  bool batches = false;
  // The engine check of an INSERT array runs once for the execution.
  TBatchChecksKept checks;
  if (State() == S::ssSQLSet || State() == S::ssPrepared) {
    PrepareDeferred = false;
    if (APD->GetCount() < IPD->GetCount() || IPD->GetCount() < GetParamCount()) {
      AddError(TSQLState::ss07002);
      return;
    }
    ParamRow = 0;
    ParamSetRowCount = 0;
    // Each parameter set keeps its own outcome: a set the application
    // excluded never reaches the server, a set the server refuses is the
    // only one in error, and the sets after it are left unused. An array
    // runs as batches (a multi-row INSERT, or a text of statements that
    // answers statement by statement); the sets of a batch that failed run
    // again, from the first whose outcome is not known, in halves and then
    // one by one.
    size_t before = GetErrorCount();
    BindCommandParams();
    if (GetErrorCount() != before) return;
    ApplyCursorOptions();
    if (APD->GetArraySize() > 1) checks.Keep(&Command());
    batches = CanRunParamBatches();
    started = StartTransactionIfNeeded(true);
  }
  auto failed = [this] { return ErrorLevel() > LastWarningLevel; };
  const int64_t rows = ParamSetsToRun(*this, *APD);
  int64_t oneByOneUntil = 0;
  int64_t batchLimit = rows;
  FParamSetsPending = false;
  DropKeptParamSets();
  FParamSetSkipped = false;
  try {
    // An array of a statement that returns rows gives one result per set:
    // the sets run up to the first result, the others on SQLMoreResults.
    if (rows > 1 && !batches && State() != S::ssParamDataComplete && ReturnsResultSet() && ParamSetsGiveResults()) {
      RunResultParamSets(rows);
      Host().CommitRetainingIfNeeded();
      return;
    }
    // A set of a CALL array that fails for its own values (a value that
    // does not convert, a SIGNAL of the procedure) is passed over, as when
    // its sets give results: the sets after it still run.
    const bool callSets = rows > 1 && IsCallEscape && State() != S::ssParamDataComplete && ParamSetsGiveResults();
    bool anyRan = false;
    while (ParamRow < rows) {
      if (batches && ParamRow >= oneByOneUntil) {
        oneByOneUntil = RunParamBatch(rows, batchLimit);
        if (failed()) return;
        continue;
      }
      if (!ParamSetExcluded(ParamRow)) {
        if (FRecordSet->Active()) FRecordSet->Close();
        if (State() != S::ssParamDataComplete) {
          PutParamValues();
          if (callSets && ParamRowStatus(ParamRow) == SQL_PARAM_ERROR) {
            PassOverFailedSet();
            continue;
          }
          if (!callSets && failed()) {
            WriteParamsProcessed(static_cast<uint64_t>(ParamRow + 1));
            return;
          }
        }
        if (State() == S::ssNeedData) return;
        try {
          InternalExecute(1);
        } catch (...) {
          if (!callSets || !PostSetOwnError(std::current_exception())) throw;
          PassOverFailedSet();
          continue;
        }
        anyRan = true;
        if (State() == S::ssExecuted) {
          ParamSetRowCount += std::max<int64_t>(RowCount, 0);
          RowCount = ParamSetRowCount;
        }
        GetOutputParams();
        if (callSets) {
          // An output value that failed is this set's error; the procedure ran.
          WriteParamStatus(ParamRow, ParamRowStatus(ParamRow));
          if (ParamRowStatus(ParamRow) == SQL_PARAM_ERROR) FParamSetSkipped = true;
        }
        if ((!callSets && failed()) || State() == S::ssOutputData) {
          WriteParamsProcessed(static_cast<uint64_t>(ParamRow + 1));
          return;
        }
        // A statement that turned out to return rows (a CALL of a procedure
        // that selects): each later set gives its own result, on
        // SQLMoreResults.
        if (State() == S::ssCursorOpen && rows > 1 && ParamSetsGiveResults()) {
          int64_t next = ParamRow + 1;
          while (next < rows && ParamSetExcluded(next)) ++next;
          if (next < rows) {
            FParamSetsPending = true;
            ++ParamRow;
            WriteParamsProcessed(static_cast<uint64_t>(ParamRow));
            KeepLaterParamSets(rows);
            break;
          }
        }
      }
      ++ParamRow;
      WriteParamsProcessed(static_cast<uint64_t>(ParamRow));
    }
    // A failed last set leaves the statement executed when others ran.
    if (callSets && anyRan && State() != S::ssCursorOpen) SetState(S::ssExecuted);
  } catch (...) {
    SetState(S::ssExecuted);
    ParamRowsFailed();
    WriteParamsProcessed(static_cast<uint64_t>(std::min(ParamRow + 1, rows)));
    if (started) Host().RollbackImplicitTransaction();
    throw;
  }
  Host().CommitRetainingIfNeeded();
}

SQLRETURN TODBCStatement::FinishExecute() {
  // The application's own executes leave the described fields as they are,
  // so the record set may keep them for the next execute of the same result
  // (the catalog functions execute through ExecuteStatement and change them).
  try {
    // The sets of another statement's CALL array still to run run first:
    // this statement finds them stored, and runs nothing between them.
    if (TODBCObject* connection = Owner(); connection && connection->HandleType() == THandleType::htConnection)
      RunConnectionCallSets(*connection, this, true);
    TFlagScope reuse(FRecordSet->MayReuseFieldDescs);
    ExecuteStatement();
    if (State() != S::ssNeedData && State() != S::ssOutputData) AfterExecute();
  } catch (...) {
    // A cancelled statement that lost its connection (the server did not
    // answer in time after the cancel) answers for the connection.
    if (TNXConnection* link = Host().GetInternalConnection(); link && link->GetLinkLost())
      FCancelSignalled.store(false);
    if (EndCancelledCall(false)) return SQL_ERROR;
    PostCurrentException(*this);
    // A failure while a set of a parameter array ran belongs to that set.
    const int64_t sets = ParamSetsToRun(*this, *APD);
    if (sets > 1 && ParamRow < sets) SetRowOfErrors(ParamRow + 1);
    return SQL_ERROR;
  }
  // A cancelled statement that left a result open: its rows may stop short.
  // (Work that completed is reported as done.)
  if (State() == S::ssCursorOpen && EndCancelledCall(false)) return SQL_ERROR;
  // A set passed over for its error, and a later set's result open.
  if (ErrorLevel() > LastWarningLevel)
    return FParamSetSkipped && (State() == S::ssCursorOpen || State() == S::ssExecuted) ? SQL_SUCCESS_WITH_INFO
                                                                                      : SQL_ERROR;
  if (State() == S::ssNeedData) return SQL_NEED_DATA;
  if (State() == S::ssOutputData) return SQL_PARAM_DATA_AVAILABLE;
  bool noRows = false;
  try {
    noRows = !ReturnsResultSet() && IsDataChangeStatement() && RowCount < 1 &&
             EffectiveODBCVersion() >= 3;
  } catch (...) {
    PostCurrentException(*this);
    return SQL_ERROR;
  }
  if (noRows) return SQL_NO_DATA;
  return ErrorLevelResult(*this);
}

bool TODBCStatement::RunResultParamSets(int64_t rows) {
  FParamSetsPending = false;
  while (ParamRow < rows) {
    if (ParamSetExcluded(ParamRow)) {
      ++ParamRow;
      WriteParamsProcessed(static_cast<uint64_t>(ParamRow));
      continue;
    }
    if (FRecordSet->Active()) FRecordSet->Close();
    PutParamValues();
    bool ran = ParamRowStatus(ParamRow) != SQL_PARAM_ERROR;
    if (ran) {
      try {
        InternalExecute(1);
      } catch (...) {
        if (!PostSetOwnError(std::current_exception())) throw;
        ran = false;
      }
    }
    if (!ran) {
      PassOverFailedSet();
      continue;
    }
    GetOutputParams();
    WriteParamStatus(ParamRow, ParamRowStatus(ParamRow));
    ++ParamRow;
    WriteParamsProcessed(static_cast<uint64_t>(ParamRow));
    int64_t next = ParamRow;
    while (next < rows && ParamSetExcluded(next)) ++next;
    FParamSetsPending = next < rows;
    // The sets excluded after the last that ran count as processed.
    if (!FParamSetsPending) {
      ParamRow = rows;
      WriteParamsProcessed(static_cast<uint64_t>(rows));
      DropKeptParamSets();
    } else {
      KeepLaterParamSets(rows);
    }
    return true;
  }
  return false;
}

bool TODBCStatement::PostSetOwnError(const std::exception_ptr& error) {
  TNXConnection* link = Host().GetInternalConnection();
  if (FCancelSignalled.load() || (link && link->GetLinkLost())) return false;
  if (!Command().IsRowError(error) && !Command().IsRaisedError(error)) return false;
  PostCurrentException(*this);
  SetRowOfErrors(ParamRow + 1);
  NoteParamRowLevel(static_cast<uint8_t>(TSQLState::ssHY000));
  return true;
}

void TODBCStatement::PassOverFailedSet() {
  WriteParamStatus(ParamRow, SQL_PARAM_ERROR);
  FParamSetSkipped = true;
  SetState(FRecordSet->Prepared() ? S::ssPrepared : S::ssSQLSet);
  ++ParamRow;
  WriteParamsProcessed(static_cast<uint64_t>(ParamRow));
}

SQLRETURN TODBCStatement::NextParamSetResult() {
  FParamSetSkipped = false;
  FCancelSignalled.store(false);
  FCursorCancelled.store(false);
  const int64_t rows = ParamSetsOfExecution();
  bool started = false;
  bool opened = false;
  // The sets run the same statement: its described fields may serve again.
  try {
    TFlagScope reuse(FRecordSet->MayReuseFieldDescs);
    if (FRecordSet->Active()) CloseCursor();
    SetState(FRecordSet->Prepared() ? S::ssPrepared : S::ssSQLSet);
    started = StartTransactionIfNeeded(true);
    opened = RunResultParamSets(rows);
    if (opened) AfterExecute();
  } catch (...) {
    FParamSetsPending = false;
    ParamRowsFailed();
    DropKeptParamSets();
    WriteParamsProcessed(static_cast<uint64_t>(std::min(ParamRow + 1, rows)));
    if (State() != S::ssCursorOpen) SetState(S::ssExecuted);
    if (started) Host().RollbackImplicitTransaction();
    if (TNXConnection* link = Host().GetInternalConnection(); link && link->GetLinkLost())
      FCancelSignalled.store(false);
    if (EndCancelledCall(false)) {
      SetRowOfErrors(ParamRow + 1);
      return SQL_ERROR;
    }
    PostCurrentException(*this);
    SetRowOfErrors(ParamRow + 1);
    return SQL_ERROR;
  }
  Host().CommitRetainingIfNeeded();
  if (opened && State() == S::ssCursorOpen && EndCancelledCall(false)) return SQL_ERROR;
  if (!opened) {
    // Every set left failed: their errors are the answer.
    SetState(S::ssExecuted);
    return FParamSetSkipped ? SQL_ERROR : SQL_NO_DATA;
  }
  if (ErrorLevel() > LastWarningLevel) return SQL_SUCCESS_WITH_INFO;
  return ErrorLevelResult(*this);
}

bool TODBCStatement::HasMoreResults() {
  if (FRecordSet->Active()) CloseCursor();
  return false;
}

// ---------------------------------------------------------------- cancel

void TODBCStatement::Cancel() {
  // Only signals: the call that runs keeps everything it uses.
  FCancelSignalled.store(true);
  try {
    Command().BreakExec();
    FRecordSet->BreakFetch();
  } catch (...) {
    // The server refused the cancel: the call goes on and answers for
    // itself.
    FCancelSignalled.store(false);
    throw;
  }
}

void TODBCStatement::StopOpenCallSet() {
  // The open result is the last set run's (ParamRow counts the sets run).
  if (IsCallEscape && ParamRow > 0 && ParamSetsOfExecution() > 1) WriteParamStatus(ParamRow - 1, SQL_PARAM_ERROR);
}

bool TODBCStatement::EndCancelledCall(bool fetching) {
  if (!FCancelSignalled.exchange(false)) return false;
  ClearErrors();
  AddError(TSQLState::ssHY008);
  try {
    // The rest of the rows is thrown away (and the statement stopped).
    if (FRecordSet->Active() || State() == S::ssCursorOpen || State() == S::ssCursorAfterLast) {
      StopOpenCallSet();
      CloseCursor();
    }
  } catch (...) {
    // The cancel is the answer; a failure of the close shows on the next call.
  }
  if (fetching) FCursorCancelled.store(true);
  return true;
}

bool TODBCStatement::AnswerCancelledCursor() {
  if (!FCursorCancelled.load()) return false;
  AddError(TSQLState::ssHY008);
  return true;
}

void TODBCStatement::ForgetDataAtExec() {
  DataAtExecIndex = -1;
  DataAtExecPieces = 0;
  DataAtExecOffset = 0;
  DataAtExecAhead = false;
  DataAtExecKept = false;
  DataAtExecValue.clear();
}

void TODBCStatement::CancelDataAtExecution() {
  ForgetDataAtExec();
  DataAtExecValue.shrink_to_fit();
  // Pieces the server holds are dropped before the next execution.
  if (State() == S::ssNeedData) Command().DropParamPieces();
  switch (State()) {
    case S::ssNeedData: SetState(S::ssPrepared); break;
    case S::ssOutputData: SetState(S::ssExecuted); break;
    case S::ssPosNeedData: SetState(S::ssCursorOpen); break;
    default: break;
  }
}

// ---------------------------------------------------------------- values and buffers

void TODBCStatement::SetNullValue(TAppDesc& record, uint64_t row) {
  if (uint8_t* ind = record.GetIndicatorAddress(row)) WriteBuffer<int64_t>(ind, -1);
}

bool TODBCStatement::StoreBookmark(int64_t bookmark, int16_t cType, void* buffer,
                                   int64_t bufferLength, void* indicator, void* octetLength) {
  const TSQLState refusal = BookmarkBufferState(cType, bufferLength);
  if (refusal != TSQLState::ssSuccess) {
    // HY003 only for a code that is no C type at all.
    const TAppDesc probe(nullptr);
    AddError(probe.IsValidType(cType) ? refusal : TSQLState::ssHY003);
    return false;
  }
  if (buffer) WriteBuffer<int64_t>(buffer, bookmark);
  if (indicator) WriteBuffer<int64_t>(indicator, 0);
  if (octetLength) WriteBuffer<int64_t>(octetLength, 8);
  return true;
}

bool TODBCStatement::ReadBookmarkArgument(int16_t cType, const void* buffer, const void* lengthPtr,
                                          const void* indicator, int64_t& bookmark) {
  bookmark = 0;
  if (indicator && ReadBuffer<int64_t>(indicator) == SQL_NULL_DATA) return true;
  const int64_t length = lengthPtr ? ReadBuffer<int64_t>(lengthPtr) : 8;
  if (!TakesBookmark(cType, length)) {
    AddError(TSQLState::ssHY003);
    return false;
  }
  if (buffer) bookmark = ReadBuffer<int64_t>(buffer);
  return true;
}

void* TODBCStatement::LoadRecordBuffer() {
  if (!FRecordBuffer) FRecordSet->AllocRecBuf(FRecordBuffer);
  FRecordSet->InitRecord(FRecordBuffer);
  FRecordSet->GetRecord(FRecordBuffer);
  return FRecordBuffer;
}

void TODBCStatement::FreeRecordBuffer() {
  if (!FRecordBuffer) return;
  TData::FreeRecBuf(FRecordBuffer);
  FRecordBuffer = nullptr;
}

void* TODBCStatement::LoadRowBuffer(size_t row) {
  if (FRowBuffers.size() < row + 1) FRowBuffers.resize(row + 1, nullptr);
  void*& buf = FRowBuffers[row];
  if (!buf) FRecordSet->AllocRecBuf(buf);
  FRecordSet->InitRecord(buf);
  FRecordSet->CreateComplexFields(buf, true);
  return buf;
}

void* TODBCStatement::GetRowBuffer(size_t row) const {
  return row < FRowBuffers.size() ? FRowBuffers[row] : nullptr;
}

void TODBCStatement::FreeRowBuffer(size_t row) {
  if (row >= FRowBuffers.size() || !FRowBuffers[row]) return;
  FRecordSet->FreeComplexFields(FRowBuffers[row], true);
  TData::FreeRecBuf(FRowBuffers[row]);
  FRowBuffers[row] = nullptr;
}

void TODBCStatement::FreeRowBuffers() {
  for (size_t i = 0; i < FRowBuffers.size(); ++i) FreeRowBuffer(i);
  FRowBuffers.clear();
}

void TODBCStatement::LinkBoundColumn(TAppDesc* ard, TIRDesc& ird) {
  auto* field = NXFieldOf(ird.FieldDesc);
  if (!field) return;
  UnboundStamp.Valid = false;
  if (!ard || !ard->DataPtr) {
    field->BoundData = nullptr;
    field->BoundIndicator = nullptr;
    // A column bound with only a length/indicator buffer keeps its
    // converter: the length is that of the converted value.
    if (!ard || (!ard->IndicatorPtr && !ard->OctetLengthPtr)) field->MapConverter = nullptr;
    return;
  }
  const auto row = static_cast<uint64_t>(CurrentRow);
  // A converted column is written by the record set only where the
  // server's text is the converted text.
  const bool text = field->MapConverter && ServerTextAsConverted(*this, field->DataType(), *ard);
  field->BoundData = field->MapConverter && !text ? nullptr : ard->GetDataAddress(row);
  // Strides from the element addresses, so that row-wise binding (the bind
  // type's record size) and column-wise binding both hold.
  field->BoundDataStride = static_cast<int32_t>(ard->GetDataAddress(row + 1) - ard->GetDataAddress(row));
  field->BoundDataType = ard->InternalType;
  const int64_t octets = ard->GetOctetLength();
  field->BoundDataLength = octets > 0 ? octets : 0;
  // The record set writes a value's length or SQL_NULL_DATA into one word:
  // only a length that is also the indicator (SQLBindCol's one buffer) can
  // take both. A length apart from its indicator (SQLSetDescField) is never
  // given SQL_NULL_DATA; the fetch writes it after the record set.
  const bool sharedWord = ard->OctetLengthPtr && ard->OctetLengthPtr == ard->IndicatorPtr;
  field->BoundIndicator = sharedWord ? ard->GetOctetLengthAddress(row) : nullptr;
  field->BoundIndicatorStride =
      sharedWord ? static_cast<int32_t>(ard->GetOctetLengthAddress(row + 1) - ard->GetOctetLengthAddress(row)) : 0;
}

void TODBCStatement::LinkBoundColumns() {
  for (int32_t i = 1; i <= IRD->GetCount(); ++i) {
    auto* ird = static_cast<TIRDesc*>(IRD->GetRecord(i));
    TAppDesc* ard = i <= ARD->GetCount() ? dynamic_cast<TAppDesc*>(ARD->GetRecord(i)) : nullptr;
    LinkBoundColumn(ard, *ird);
  }
}

void TODBCStatement::AddResultField(const AnsiString& name, uint16_t dataType, int32_t length,
                                    uint16_t subType) {
  TFieldDescs& fields = FRecordSet->Fields();
  auto field = std::make_unique<TNXFieldDesc>(FRecordSet->ClassType());
  field->FieldNo = static_cast<uint16_t>(fields.Count() + 1);
  field->ActualFieldNo = fields.Count();
  field->Name = name;
  field->ActualName = name;
  field->SetDataType(dataType);
  field->SetSubDataType(subType);
  field->Size = FRecordSet->GetBufferSize(dataType, length);
  if (field->HasValueLen()) {
    field->Length = static_cast<uint16_t>(length);
    field->DBLength = length;
  } else {
    field->Length = 0;
    field->DBLength = field->Size;
  }
  TFieldDesc* added = field.get();
  fields.Add(std::move(field));
  IRD->SetCount(fields.Count());
  static_cast<TIRDesc*>(IRD->GetRecord(IRD->GetCount()))->SetFieldDesc(added, true);
}

std::unique_ptr<TNXRecordSet> TODBCStatement::CreateRecordSet() {
  std::unique_ptr<TNXRecordSet> rs = RecordSetClass()->Create();
  rs->SetConnection(Host().GetInternalConnection());
  return rs;
}

// ---------------------------------------------------------------- handles

void ReleaseExplicitDescriptor(TODBCDescriptors& descriptor) {
  TODBCObject* conn = descriptor.Owner();
  if (!conn) return;
  std::vector<TODBCObject*>& children = conn->LockChildren();
  try {
    for (TODBCObject* child : children) {
      if (child->HandleType() != THandleType::htStatement) continue;
      auto* s = static_cast<TODBCStatement*>(child);
      if (s->ARD.get() == &descriptor) s->SetARD(nullptr);
      if (s->APD.get() == &descriptor) s->SetAPD(nullptr);
    }
  } catch (...) {
    conn->UnlockChildren();
    throw;
  }
  conn->UnlockChildren();
}

THandleRef AllocStatementHandle(TODBCObject& connection) {
  TODBCStatementHost* host = StatementHostOf(connection);
  if (!host) {
    connection.AddError(TSQLState::ssHY013);
    return {};
  }
  try {
    return host->StatementClass().Create(connection.shared_from_this());
  } catch (...) {
    connection.AddError(TSQLState::ssHY013);
    return {};
  }
}

THandleRef AllocDescriptorHandle(TODBCObject& connection) {
  TODBCStatementHost* host = StatementHostOf(connection);
  if (!host) {
    connection.AddError(TSQLState::ssHY013);
    return {};
  }
  try {
    return host->DescriptorsClass().Create(connection.shared_from_this(), TDescriptorKind::dkExplicit);
  } catch (...) {
    connection.AddError(TSQLState::ssHY013);
    return {};
  }
}

}  // namespace ombrix
