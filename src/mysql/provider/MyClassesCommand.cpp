// The MySQL command: prepare, execute in the text or the binary protocol,
// results, cancel, locks and the swap connection.
#include "mysql/provider/MyClassesCommand.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <thread>

#include "mysql/client/MySqlApiDirect.h"
#include "mysql/client/MySqlSession.h"
#include "mysql/provider/MyClassesInfo.h"
#include "mysql/provider/MyClassesTypes.h"
#include "mysql/provider/MyDataTypeMap.h"
#include "mysql/provider/MyParser.h"
#include "mysql/provider/MyClassesDecode.h"
#include "mysql/provider/MyClasses.h"
#include "runtime/MemDataBlob.h"
#include "runtime/MemUtils.h"
#include "runtime/NXConvert.h"
#include "runtime/NXFunctions.h"

namespace ombrix {

namespace {

[[noreturn]] void Check(int line) { AssertionFailed("MyClasses", line); }

// The run time's silent abort: a cancelled statement ends without an error
// message of its own.
[[noreturn]] void Abort() { throw EMyAbort("Operation aborted"); }

// How long after its query time-out a statement may still take to answer
// (its cancellation included) before the connection is given up; the
// cancelling connection must be set up a little earlier. The set-up of TLS,
// SSH or the tunnel counts within it, so a route whose own connect took
// long (a distant server, SSH over a slow link) gets twice that time for
// the cancelling connect, up to ten seconds.
constexpr int64_t kCancelGraceMs = 800;
constexpr int64_t kCancelConnectMs = 650;
constexpr int64_t kCancelConnectMaxMs = 10000;
// How long the rest of an answer may take once the statement was cancelled.
constexpr int64_t kCancelAnswerMs = 3000;

int64_t CancelConnectMs(const TMySQLConnection* c) {
  const int64_t route = c ? c->GetConnectMs() : 0;
  return std::max(kCancelConnectMs, std::min(2 * route, kCancelConnectMaxMs));
}

// The killed statement's answer then comes back along the same route: a
// slow one (the HTTP tunnel, whose answers come by requests of their own)
// gets its connect time for it as well.
int64_t CancelGraceMs(const TMySQLConnection* c) {
  const int64_t route = c ? c->GetConnectMs() : 0;
  return CancelConnectMs(c) + std::max(kCancelGraceMs - kCancelConnectMs, std::min(route, kCancelConnectMaxMs));
}

constexpr const char* SPrepareTimeoutNoAnswer =
    "The statement's preparation ran past its query time-out (%d s); the server did not answer, "
    "so the connection was closed";

class TMySQLCommandClass : public TNXCommandClass {
public:
  const char* ClassName() const override { return "TMySQLCommand"; }
  std::unique_ptr<TNXCommand> Create() const override { return std::make_unique<TMySQLCommand>(); }
  TSQLParserClass GetParserClass() const override { return MyGlue::ParserClass(); }
  std::unique_ptr<TSQLInfo> CreateSQLInfo(TSQLParserClass parserClass) const override {
    return MyGlue::CreateSQLInfo(parserClass);
  }
  TTableInfoClass GetTableInfoClass() const override { return MyGlue::TableInfoClass(); }
  const TNXMapRulesClass* GetMapRulesClass() const override { return MyGlue::MapRulesClass(); }
};

}  // namespace

// ---- what the command and the record set use of the connection ----

namespace MyGlue {

TMySQLAPI& Api(TMySQLConnection& c) {
  TMySQLAPI* api = c.GetMySQLAPI();
  if (!api) Check(__LINE__);
  return *api;
}
MYSQL Session(TMySQLConnection& c) { return c.GetMySQL(); }
std::unique_ptr<TMySQLConnection> NewConnection() { return std::make_unique<TMySQLConnection>(); }
void SetNoFailover(TMySQLConnection& c, bool value) { c.SetNoFailover(value); }
void AddPrepared(TMySQLConnection& c, int32_t delta) { TMySQLCommand::AdjustCounts(c, 0, delta); }
void AddFetching(TMySQLConnection& c, int32_t delta) { TMySQLCommand::AdjustCounts(c, delta, 0); }
void SetProcCallFlag(TMySQLConnection& c, bool value) {
  if (c.GetMySQLAPI() == &MyAPIDirect() && c.GetMySQL())
    static_cast<TMySqlSession*>(c.GetMySQL())->ProcedureCall = value;
}
bool GetUseUnicode(TMySQLConnection& c) { return c.GetUseUnicode(); }
bool GetIsUTF8(TMySQLConnection& c) { return c.GetIsUtf8(); }
AnsiString ToServerText(TMySQLConnection& c, const AnsiString& text) { return c.ToSessionText(text); }
AnsiString FromServerText(TMySQLConnection& c, const AnsiString& text) { return c.FromSessionText(text); }
void HandleWarnings(TMySQLConnection& c) {
  if (!c.OnWarning || c.GetLastWarningCount() == 0) return;
  std::unique_ptr<TMyErrors> list = c.RequestWarnings();
  if (list) c.OnWarning(*list);
}
void AppendValueToSQL(TMySQLConnection& c, AnsiStringBuilder& builder, uint16_t dataType,
                      const Variant& value, bool isNull) {
  c.AppendValueToSQL(builder, dataType, value, isNull, c.GetIsUtf8());
}
bool GetOptimizedBigInt(TMySQLConnection& c) { return c.GetOptimizedBigInt(); }
bool GetNullForZeroSerialDate(TMySQLConnection& c) { return c.GetNullForZeroSerialDate(); }
void ServerVersion(TMySQLConnection& c, int32_t& major, int32_t& minor, int32_t& release) {
  major = c.GetServerMajor();
  minor = c.GetServerMinor();
  release = c.GetServerRelease();
}
int32_t CharWidth(TMySQLConnection& c) { return c.GetCharLength(); }
AnsiString CurrentDatabase(TMySQLConnection& c) { return WideToUtf8(c.GetDatabase()); }

TSQLParserClass ParserClass() { return TMyParser::ClassInfo(); }
std::unique_ptr<TSQLInfo> CreateSQLInfo(TSQLParserClass parserClass) {
  return std::make_unique<TMySQLInfo>(parserClass);
}
TTableInfoClass TableInfoClass() { return TMyTableInfo::ClassInfo(); }
const TNXMapRulesClass* MapRulesClass() { return &TMyMapRulesClass::Instance(); }
bool IsLabelBlockCode(int code) {
  return code == lxBEGIN || code == lxMyLOOP || code == lxMyREPEAT || code == lxMyWHILE;
}

uint16_t GetDBType(TMySqlFieldType type, uint32_t length, uint32_t flags, int32_t charsetNr,
                   bool server41) {
  return TMyConverterManager::GetDBType(type, length, flags, charsetNr, server41);
}
void MySQLTypeToDataType(uint16_t dbType, int32_t length, bool tinyInt1AsBoolean,
                         bool optimizedBigInt, bool binaryAsString, bool useUnicode,
                         uint16_t& dataType, bool& fixed) {
  ombrix::MySQLTypeToDataType(dbType, length, tinyInt1AsBoolean, optimizedBigInt, binaryAsString,
                              useUnicode, dataType, fixed);
}
void SetTimestampField(TNXTableInfo& table, TMySQLFieldDesc* field) {
  if (auto* t = dynamic_cast<TMyTableInfo*>(&table)) t->TimestampField = field;
}
TMySQLFieldDesc* GetTimestampField(TNXTableInfo& table) {
  auto* t = dynamic_cast<TMyTableInfo*>(&table);
  return t ? t->TimestampField : nullptr;
}
void RaiseMaxTimestamp(TNXTableInfo& table, double value) {
  if (auto* t = dynamic_cast<TMyTableInfo*>(&table))
    if (value > t->MaxTimestamp) t->MaxTimestamp = value;
}
void ResetMaxTimestamp(TNXTableInfo& table) {
  if (auto* t = dynamic_cast<TMyTableInfo*>(&table)) t->MaxTimestamp = 0;
}

}  // namespace MyGlue

// ---- the parameters as the binary protocol reads them ----

uint16_t TMyParamValue::GetDataType() const { return FParam->GetDataType(); }
bool TMyParamValue::IsResult() const { return FParam->GetParamType() == TParamDirection::pdResult; }
bool TMyParamValue::GetItemNull(int32_t index) const { return FParam->GetItemNull(index); }
Variant TMyParamValue::GetItemValue(int32_t index) const { return FParam->GetItemValue(index); }
int32_t TMyParamValue::GetSize() const { return FParam->GetSize(); }
void TMyParamValue::GetItem(int32_t index, TMySqlParamItem& item) const {
  item.DataType = FParam->GetDataType();
  item.Null = FParam->GetItemNull(index);
  item.Ref = item.Null ? nullptr : FParam->GetItemPtr(index);
  item.SentAhead = !item.Null && FSentAhead;
}

namespace {

// The blob that value number index of the parameter holds, or none.
TBlob* ItemBlob(TParamDesc* p, int32_t index) {
  const Variant* item = p->GetItemPtr(index);
  if (!item || !item->IsByRef() || item->IsArray()) return nullptr;
  return dynamic_cast<TBlob*>(item->SharedObject());
}

// At most the bytes a parameter's value takes in a text before it is
// escaped: the value's own size (text of UTF-16 units at three bytes each),
// a short room for any other value.
int64_t LiteralBytesAtMost(TParamDesc* p) {
  const Variant* item = p->GetItemPtr(0);
  if (!item) return 64;
  if (TBlob* blob = ItemBlob(p, 0)) return int64_t{blob->GetSize()} * (blob->IsUnicode() ? 2 : 1);
  if (item->IsByteArray()) return static_cast<int64_t>(item->Array()->Bytes().size());
  if (item->VarType() == varString) return static_cast<int64_t>(item->RawAnsi().size());
  if (item->VarType() == varOleStr || item->VarType() == varUString) return 3 * static_cast<int64_t>(item->RawWide().size());
  return 64;
}

}  // namespace

bool TMyParamValue::GetItemBlob(int32_t index, TMySqlBlobValue& blob) const {
  TBlob* b = ItemBlob(FParam, index);
  if (!b) return false;
  blob.IsUnicode = b->IsUnicode();
  blob.Data = b->AsBytes();
  return true;
}

bool TMyParamValue::GetItemBytes(int32_t index, const uint8_t*& data, size_t& size) const {
  const Variant* item = FParam->GetItemPtr(index);
  if (!item || !item->IsByteArray()) return false;
  if (!item->Array()) {
    data = nullptr;
    size = 0;
    return true;
  }
  const TBytes& b = item->Array()->Bytes();
  data = b.data();
  size = b.size();
  return true;
}

// ---- construction ----

TMySQLCommand::TMySQLCommand() = default;

TMySQLCommand::~TMySQLCommand() {
  try {
    if (FBatchCommand && FBatchCommand->GetPrepared()) FBatchCommand->UnPrepare();
  } catch (...) {
  }
  try {
    if (FPrepared) UnPrepare();
  } catch (...) {
  }
  try {
    ReleaseSwapConnection(false);
  } catch (...) {
  }
  // The connection must not hand a statement over to a command that is gone
  // (a command that counts no result may outlive nothing of its connection:
  // it is not looked at then).
  if (FFetchCounted && FMyConnection) SetFetchingCounted(false);
}

void TMySQLCommand::AdjustCounts(TMySQLConnection& c, int32_t fetching, int32_t prepared) {
  c.FFetchingCount = std::max(c.FFetchingCount + fetching, 0);
  c.FPreparedCount = std::max(c.FPreparedCount + prepared, 0);
}

const TNXCommandClass* TMySQLCommand::ClassRef() {
  static const TMySQLCommandClass cls;
  return &cls;
}

TSQLParserClass TMySQLCommand::GetParserClass() const {
  return FMyConnection
             ? TMyParser::ClassInfo(FMyConnection->GetBackslashEscapes(), FMyConnection->GetAnsiQuotes())
             : TMyParser::ClassInfo();
}

bool TMySQLCommand::IsLabelSyntax(int code, int prevCode) {
  // "name:" before a block is a statement label; MySQL has no unnamed
  // ":" markers, so "name: " followed by a blank is one too.
  return prevCode == tokIdent && (code == tokBlank || MyGlue::IsLabelBlockCode(code));
}

void TMySQLCommand::SetConnection(TNXConnection* value) {
  if (value == FConnection) return;
  TNXCommand::SetConnection(value);
  FMyConnection = static_cast<TMySQLConnection*>(value);
}

void TMySQLCommand::SetSQL(const AnsiString& value) {
  TNXCommand::SetSQL(value);
  FSQLPieces.clear();
}

void TMySQLCommand::SetFetchingCounted(bool value) {
  // Under the command's lock: a cancel on another thread asks whether a
  // result is streamed (StopStreaming).
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (value == FFetchCounted || !FMyConnection) return;
  FFetchCounted = value;
  MyGlue::AddFetching(*FMyConnection, value ? 1 : -1);
  if (value)
    FMyConnection->FReadingCommand = this;
  else if (FMyConnection->FReadingCommand == this)
    FMyConnection->FReadingCommand = nullptr;
}

void TMySQLCommand::SetExecuting(bool value) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  FExecuting = value;
}

// ---- properties ----

bool TMySQLCommand::SetProp(int32_t id, const Variant& value) {
  switch (id) {
    case prOutParamsRead: FOutParamsRead = value.AsBoolean(); return true;
    case prReadOutParams: FReadOutParams = value.AsBoolean(); return true;
    case prQueryTimeout: FCommandTimeout = value.AsInteger(); return true;
    case prBatchValuesInText: FBatchValuesInText = value.AsBoolean(); return true;
    default: return TNXCommand::SetProp(id, value);
  }
}

bool TMySQLCommand::GetProp(int32_t id, Variant& value) {
  switch (id) {
    case myprop::prRowsAffected: {
      int32_t n;
      if (FOutParamsReturned) {
        if (!FReadOutParams) Check(__LINE__);
        n = FPrevRowsAffected;
      } else {
        n = FRowsAffected;
      }
      value = Variant(n == -1 ? 0 : n);
      return true;
    }
    case prOutParamsRead: value = Variant(FOutParamsRead); return true;
    case prOutParamsReturned: value = Variant(FOutParamsReturned); return true;
    case prBatchValuesInText: value = Variant(FBatchValuesInText); return true;
    default: return TNXCommand::GetProp(id, value);
  }
}

// ---- error checks ----

void TMySQLCommand::Check(const void* handle) {
  if (!FMyConnection) Check(__LINE__);
  if (!handle) FMyConnection->MySQLError();
}

void TMySQLCommand::Check(int32_t status) {
  if (!FMyConnection) Check(__LINE__);
  if (status != 0) FMyConnection->MySQLError();
}

void TMySQLCommand::Check() {
  if (!FMyConnection) Check(__LINE__);
  FMyConnection->Check();
}

void TMySQLCommand::CheckStmt(int32_t status) {
  if (!FMyConnection) Check(__LINE__);
  if (status != 0) FMyConnection->MySQLStmtError(FStmt);
}

// ---- locks and the swap connection ----

bool TMySQLCommand::IsNeedSwapConnection() {
  // Any number of prepared statements share the session; only a result
  // still being read keeps it busy.
  if (!FMyConnection) return false;
  return FMyConnection->InFetchingProcess();
}

void TMySQLCommand::QuerySwapConnection() {
  if (FCursorState == TCursorState::csExecuted || FSavedConnection) return;
  TMySQLConnection* own = FMyConnection;
  // The application's statements all run in its one session: a second
  // server session would not see its session variables, temporary tables,
  // prepared statements or transaction. The command reading a result there
  // reads the rest of its exchange into memory, and this one runs in the
  // session. Where that cannot be done, the statement is refused.
  if (!own->FreeSession(this))
    throw Exception(own->GetInternalTransaction()->GetInTransaction() ? SSwapInTransaction : SSessionBusy);
}

bool TMySQLCommand::StoreRest() {
  if (FSavedConnection || !FMyConnection || !FFetchCounted) return false;
  TMySQLConnection* own = FMyConnection;
  auto* direct = dynamic_cast<TMySQLAPIDirect*>(&MyGlue::Api(*own));
  MYSQL session = MyGlue::Session(*own);
  if (!direct || !session) return false;
  MYSQL stored = direct->_mysql_store_rest(session);
  // The connection failed while the rest was read: it is lost.
  if (!stored) own->MySQLError();
  auto reader = MyGlue::NewConnection();
  reader->AssignConnect(own);
  reader->FMySQL = stored;
  reader->FNativeConnection = true;
  MyGlue::SetNoFailover(*reader, true);
  // The session is free: this command now reads from memory.
  std::lock_guard<std::recursive_mutex> guard(FLock);
  SetFetchingCounted(false);
  FSavedConnection = own;
  FSwapConnection = std::move(reader);
  FStoredRows = true;
  TNXCommand::SetConnection(FSwapConnection.get());
  FMyConnection = FSwapConnection.get();
  SetFetchingCounted(true);
  return true;
}

void TMySQLCommand::ReleaseSwapConnection(bool skipTransactionEnd) {
  if (!FSavedConnection) return;
  if (FSwapConnection) {
    std::unique_ptr<TMySQLConnection> swap = std::move(FSwapConnection);
    if (FStoredRows) {
      // Rows read into memory: the transaction is the session's, which
      // goes on; the statement reads from its own session again.
      skipTransactionEnd = true;
      if (FStmt && MyGlue::Session(*swap))
        if (auto* direct = dynamic_cast<TMySQLAPIDirect*>(&MyGlue::Api(*swap)))
          direct->_mysql_stmt_detach(FStmt, MyGlue::Session(*swap));
    }
    try {
      TNXTransaction* t = swap->GetInternalTransaction();
      if (t->GetInTransaction() && !skipTransactionEnd) {
        if (t->GetReadOnly())
          t->Commit();
        else
          t->Rollback();
      }
    } catch (...) {
      // The connection goes away anyway.
    }
    MyGlue::SetNoFailover(*swap, true);
    try {
      swap->Disconnect();
    } catch (...) {
    }
  }
  // The swap connection's count of open results goes with it.
  std::lock_guard<std::recursive_mutex> guard(FLock);
  FFetchCounted = false;
  FStoredRows = false;
  TMySQLConnection* own = FSavedConnection;
  FSavedConnection = nullptr;
  TNXCommand::SetConnection(own);
  FMyConnection = own;
}

void TMySQLCommand::TakeLocks() {
  if (!FMyConnection) Check(__LINE__);
  FMyConnection->CheckSessionAlive();
  TMySQLConnection* first = FMyConnection;
  first->Lock();
  try {
    if (IsNeedSwapConnection()) QuerySwapConnection();
    // Without another connection the lock taken is the one held.
    if (FMyConnection == first) return;
    FMyConnection->Lock();
  } catch (...) {
    first->Release();
    throw;
  }
  first->Release();
}

void TMySQLCommand::BreakExec() {
  EMyError refused;
  if (!CancelRunning(0, &refused) && refused.ErrorCode() != 0) throw refused;
}

namespace {

constexpr const char* SKillRefused = "The server refused to cancel the statement: %s";

// Sends KILL QUERY for a server thread over the connection made for it
// (connected here, disconnected again). True when the server took it. A
// server that refuses it (a statement running in a routine of another
// definer: 1095, not owner of thread) goes on with the statement: its error
// goes to refused, when given. A failed connect raises.
bool SendKillQuery(TMySQLConnection& killer, uint32_t id, int64_t connectDeadlineMs, EMyError* refused) {
  MyGlue::SetNoFailover(killer, true);
  killer.SetConnectDeadline(connectDeadlineMs);
  killer.Connect(AnsiString());
  bool sent = false;
  try {
    const AnsiString sql = "KILL QUERY " + IntToStr(id);
    TMySQLAPI& api = MyGlue::Api(killer);
    MYSQL session = MyGlue::Session(killer);
    sent = api.mysql_real_query(session, reinterpret_cast<const uint8_t*>(sql.data()),
                                static_cast<uint32_t>(sql.size())) == 0;
    // A server error (below the client's numbers, 2000 on) is its answer;
    // a lost connection tells nothing of the statement.
    const uint32_t code = sent ? 0 : api.mysql_errno(session);
    if (refused && code > 0 && code < 2000) {
      *refused = EMyError(static_cast<int32_t>(code), Format(SKillRefused, {api.mysql_error(session)}));
      refused->SetSQLState(api.mysql_sqlstate(session));
    }
  } catch (...) {
  }
  try {
    killer.Disconnect();
  } catch (...) {
  }
  return sent;
}

}  // namespace

TMySQLConnection* TMySQLCommand::OwnConnection() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FSavedConnection ? FSavedConnection : FMyConnection;
}

bool TMySQLCommand::CancelRunning(int64_t connectDeadlineMs, EMyError* refused) {
  std::lock_guard<std::recursive_mutex> stopping(FStopLock);
  std::unique_ptr<TMySQLConnection> killer;
  uint32_t id = 0;
  TMySQLConnection* own = OwnConnection();
  {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    FCancelRequested = true;
    if (!FExecuting || !FMyConnection || !own) return false;
  }
  // No statement of the session starts while the KILL is on its way: it
  // stops this execution or finds the session idle.
  std::lock_guard<std::recursive_mutex> killing(own->KillLock());
  {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (!FExecuting || !FMyConnection) return false;
    FCancelSent = true;
    // A connection of its own names the statement's server thread; KILL
    // QUERY ends the statement and leaves the session and its transaction
    // alive. It connects outside the lock, so that the statement's end is
    // never held up by it.
    killer = MyGlue::NewConnection();
    killer->Assign(FMyConnection);
    id = MyGlue::Api(*FMyConnection).mysql_thread_id(MyGlue::Session(*FMyConnection));
  }
  EMyError refusal;
  const bool sent = SendKillQuery(*killer, id, connectDeadlineMs, &refusal);
  if (sent) {
    CutOffAfterCancel();
  } else if (refusal.ErrorCode() != 0) {
    // The statement goes on: its answer is no cancelled one.
    std::lock_guard<std::recursive_mutex> guard(FLock);
    FCancelRequested = false;
    FCancelSent = false;
    if (refused) *refused = refusal;
  }
  return sent;
}

void TMySQLCommand::CutOffAfterCancel() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (!FExecuting || !FMyConnection || FMyConnection->GetLinkLost()) return;
  MYSQL session = MyGlue::Session(*FMyConnection);
  TMySQLAPIDirect* direct = session ? MyGlue::Api(*FMyConnection).AsDirect() : nullptr;
  // The server answers a cancelled statement at once; one that leaves the
  // rest of its answer unsent (a cancel between two statements of a text)
  // costs this long, then the connection is given up. The limit counts
  // from the first cancel of the call: a later cancel does not put it off.
  if (FCutOffAtMs == 0) FCutOffAtMs = TNXVio::MonotonicNowMs() + kCancelAnswerMs;
  if (direct) direct->SetCutOff(session, FCutOffAtMs);
}

int64_t TMySQLCommand::StoppedAnswerDeadline() { return TNXVio::MonotonicNowMs() + kCancelAnswerMs; }

void TMySQLCommand::GiveUpStoppedAnswer() {
  TMySQLConnection* c = FMyConnection;
  if (!c || c->GetLinkLost()) return;
  EMyError error(CR_SERVER_LOST,
                 "Lost connection to server during query: the server went on sending rows after the statement "
                 "was stopped");
  try {
    c->RaiseMyError(error);
  } catch (...) {
    // The connection is marked lost: the next call on it reports that.
  }
}

bool TMySQLCommand::CancelSentDuringExecution() const {
  if (FCancelSent.load()) return true;
  const auto* owner = FBatchOwner ? dynamic_cast<const TMySQLCommand*>(FBatchOwner) : nullptr;
  return owner && owner->FCancelSent.load();
}

bool TMySQLCommand::BatchNamesNoFile() const {
  const auto* owner = FBatchOwner ? dynamic_cast<const TMySQLCommand*>(FBatchOwner) : nullptr;
  if (!owner || (owner->FSQLType != TParsedSQLType::qtUpdate && owner->FSQLType != TParsedSQLType::qtDelete))
    return false;
  // Outside the values, which are literals, the text is the owner's
  // statement over and over: without the word LOCAL in it, no statement of
  // the text is a LOAD DATA LOCAL.
  const AnsiString& text = owner->FFinalSQL;
  return !TMySqlSession::MayNameLocalFile(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

namespace {

// KILL QUERY for the statement a command's session runs, from a connection
// of its own. admit, asked under the command's lock, names the session when
// the server still owes it an answer (else null). The connection's kill lock
// is held until the server took the KILL, so that no next statement of the
// session starts before it and is stopped instead.
bool KillFromAside(TMySQLConnection* own, std::recursive_mutex& commandLock,
                   const std::function<TMySQLConnection*()>& admit, EMyError* refused) {
  if (!own) return false;
  std::lock_guard<std::recursive_mutex> killing(own->KillLock());
  std::unique_ptr<TMySQLConnection> killer;
  uint32_t id = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(commandLock);
    TMySQLConnection* session = admit();
    if (!session) return false;
    killer = MyGlue::NewConnection();
    killer->Assign(session);
    id = MyGlue::Api(*session).mysql_thread_id(MyGlue::Session(*session));
  }
  try {
    return SendKillQuery(*killer, id, 0, refused);
  } catch (...) {
    // Without the KILL the rest is read to its end.
    return false;
  }
}

}  // namespace

bool TMySQLCommand::StopStreaming(EMyError* refused) {
  std::lock_guard<std::recursive_mutex> stopping(FStopLock);
  return KillFromAside(OwnConnection(), FLock, [this]() -> TMySQLConnection* {
    // Rows read into memory have no statement left on the server.
    if (FStoredRows || FSavedConnection || !FFetchCounted || !FMyConnection || !MyGlue::Session(*FMyConnection) ||
        FMyConnection->GetLinkLost())
      return nullptr;
    return FMyConnection;
  }, refused);
}

bool TMySQLCommand::StopAnswer(EMyError* refused) {
  std::lock_guard<std::recursive_mutex> stopping(FStopLock);
  const bool sent = KillFromAside(OwnConnection(), FLock, [this]() -> TMySQLConnection* {
    // Results read into memory have no statement left on the server; a
    // result read ahead is the server's last word so far.
    if (FStoredRows || FSavedConnection || FNextResult || !FMyConnection || !MyGlue::Session(*FMyConnection) ||
        FMyConnection->GetLinkLost() || !FMyConnection->GetIsClient41())
      return nullptr;
    // Rows of the open result still to come, or results announced after it.
    if (!FFetchCounted && !MyGlue::Api(*FMyConnection).mysql_more_results(MyGlue::Session(*FMyConnection)))
      return nullptr;
    return FMyConnection;
  }, refused);
  if (sent) FCancelSent = true;
  return sent;
}

// ---- prepare ----

void TMySQLCommand::Prepare() {
  if (FPrepared) return;
  if (!FMyConnection) Check(__LINE__);
  if (!FMyConnection->GetIsClient41()) throw Exception(SPrepareNotSupportedC);
  if (!FMyConnection->GetIsServer41()) throw Exception(SPrepareNotSupportedS);
  TakeLocks();
  TMySQLConnection* c = FMyConnection;
  bool cancelled = false;
  // An execution sent behind the prepare has its answer read by the
  // execution, which a cancel ends in its own way.
  bool behind = false;
  try {
    TMySQLAPI& api = MyGlue::Api(*c);
    FStmt = api.mysql_stmt_init(MyGlue::Session(*c));
    Check(FStmt);
    // With a query time-out, a server that does not answer the prepare
    // loses the connection a moment after it.
    auto* direct = dynamic_cast<TMySQLAPIDirect*>(&api);
    const int64_t deadline =
        direct && FCommandTimeout > 0 ? TNXVio::MonotonicNowMs() + int64_t(FCommandTimeout) * 1000 + CancelGraceMs(c)
                                    : 0;
    try {
      api.SetTimeout(MyGlue::Session(*c), FCommandTimeout);
      if (deadline != 0) direct->SetDeadline(MyGlue::Session(*c), deadline);
      const AnsiString sql = ToServerText(FFinalSQL);
      behind = FExecuteBehindPrepare && direct;
      if (behind) {
        // What the execution puts in force on the session first goes before
        // the prepare: nothing may come between the prepare with its
        // execution and the execution's answer.
        c->UseSelectLimit(FSelectLimit);
        direct->_mysql_stmt_execute_behind_prepare(FStmt);
      }
      FExecuteBehindPrepare = false;
      WatchPrepare(true);
      CheckStmt(api.mysql_stmt_prepare(FStmt, reinterpret_cast<const uint8_t*>(sql.data()),
                                       static_cast<uint32_t>(sql.size())));
      cancelled = WatchPrepare(false);
      if (deadline != 0) direct->SetDeadline(MyGlue::Session(*c), 0);
    } catch (...) {
      WatchPrepare(false);
      if (deadline != 0 && MyGlue::Session(*c)) direct->SetDeadline(MyGlue::Session(*c), 0);
      api.mysql_stmt_close(FStmt);
      FStmt = nullptr;
      if (deadline != 0 && c->GetLinkLost() && TNXVio::MonotonicNowMs() >= deadline)
        throw ENXTimeoutExpired(0, Format(SPrepareTimeoutNoAnswer, {static_cast<int>(FCommandTimeout)}));
      throw;
    }
  } catch (...) {
    c->Release();
    throw;
  }
  c->Release();
  FPrepared = true;
  MyGlue::AddPrepared(*c, 1);
  TNXCommand::Prepare();
  // Cancelled while the answer was awaited: the statement stays prepared,
  // and nothing runs.
  if (cancelled && !behind) Abort();
}

bool TMySQLCommand::WatchPrepare(bool on) {
  TMySQLConnection* c = FMyConnection;
  MYSQL session = c ? MyGlue::Session(*c) : nullptr;
  TMySQLAPIDirect* watched = session ? MyGlue::Api(*c).AsDirect() : nullptr;
  // A KILL QUERY on its way for another statement of the session arrives
  // first.
  if (on) {
    if (TMySQLConnection* own = OwnConnection()) {
      std::lock_guard<std::recursive_mutex> killed(own->KillLock());
    }
  }
  std::lock_guard<std::recursive_mutex> guard(FLock);
  // The wait for the prepare's answer is cancelled as an execution's is:
  // the cancel sends KILL QUERY and the rest of the answer gets the same
  // bounded time, after which the connection is given up.
  if (on) {
    FCancelRequested = false;
    FCancelSent = false;
    FCutOffAtMs = 0;
  }
  FExecuting = on;
  if (watched) watched->WatchExecution(session, on);
  return !on && FCancelRequested;
}

void TMySQLCommand::UnPrepare() {
  FSentAhead.clear();
  if (!FPrepared || !FStmt) {
    FPrepared = false;
    return;
  }
  // The statement belongs to the command's own session, not to the one
  // answering for rows read into memory.
  if (FStoredRows) ReleaseSwapConnection(true);
  TMySQLConnection* c = FMyConnection;
  c->Lock();
  uint8_t status = MyGlue::Api(*c).mysql_stmt_close(FStmt);
  MyGlue::AddPrepared(*c, -1);
  c->Release();
  FStmt = nullptr;
  FResult = nullptr;
  TNXCommand::UnPrepare();
  FPrepared = false;
  // A lost connection has no statement left to close.
  if (status != 0 && !c->GetLinkLost()) c->MySQLError();
}

// ---- execute ----

AnsiString TMySQLCommand::ToServerText(const AnsiString& text) const {
  return MyGlue::ToServerText(*FMyConnection, text);
}

void TMySQLCommand::ReadWarnings() {
  try {
    MyGlue::HandleWarnings(*FMyConnection);
  } catch (...) {
  }
}

namespace {

constexpr const char* SQueryTimeoutExpired =
    "The statement ran past its query time-out (%d s) and was cancelled on the server";
constexpr const char* SQueryTimeoutKillUnanswered =
    "The statement ran past its query time-out (%d s); the server took the request to cancel it "
    "but did not answer in time, so the connection was closed";
constexpr const char* SQueryTimeoutNoAnswer =
    "The statement ran past its query time-out (%d s); the server did not answer, not even a "
    "request to cancel the statement, so the connection was closed";
// Cancels a statement that runs past its query time-out: a thread waits for
// the time-out and then sends KILL QUERY over a connection of its own (the
// cancel path of another thread). Stopped and joined before the statement's
// execution returns.
class TQueryTimer {
public:
  TQueryTimer(TMySQLCommand& command, int32_t seconds, int64_t connectMs) {
    if (seconds <= 0) return;
    FArmed = true;
    FThread = std::thread([this, &command, seconds, connectMs] {
      std::unique_lock<std::mutex> lock(FLock);
      if (FWake.wait_for(lock, std::chrono::seconds(seconds), [this] { return FStop; })) return;
      FFired = true;
      lock.unlock();
      bool sent = false;
      try {
        sent = command.CancelRunning(TNXVio::MonotonicNowMs() + connectMs);
      } catch (...) {
        // Without the KILL the read deadline ends the wait.
      }
      lock.lock();
      FKillSent = sent;
    });
  }
  ~TQueryTimer() { Stop(); }
  TQueryTimer(const TQueryTimer&) = delete;
  TQueryTimer& operator=(const TQueryTimer&) = delete;

  void Stop() {
    if (!FThread.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(FLock);
      FStop = true;
    }
    FWake.notify_all();
    FThread.join();
  }
  bool Fired() {
    if (!FArmed) return false;
    std::lock_guard<std::mutex> lock(FLock);
    return FFired;
  }
  bool KillSent() {
    if (!FArmed) return false;
    std::lock_guard<std::mutex> lock(FLock);
    return FKillSent;
  }

private:
  // Without a time-out no thread runs and nothing fires.
  bool FArmed = false;
  std::mutex FLock;
  std::condition_variable FWake;
  bool FStop = false;
  bool FFired = false;
  bool FKillSent = false;
  std::thread FThread;
};

}  // namespace

namespace {

// Whether a text is one SELECT, INSERT, UPDATE, DELETE, REPLACE or SHOW
// statement, which changes no table's definition, no trigger and not the
// current database; in doubt (a text of several statements, anything
// else), false.
bool ChangesNoTable(const AnsiString& text) {
  if (text.find(';') != AnsiString::npos) return false;
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  size_t end = i;
  while (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end]))) ++end;
  const AnsiString word = text.substr(i, end - i);
  for (const char* plain : {"SELECT", "INSERT", "UPDATE", "DELETE", "REPLACE", "SHOW"})
    if (valuetext::SameTextAscii(word, plain)) return true;
  return false;
}

}  // namespace

ENXTimeoutExpired TMySQLCommand::QueryTimedOut(bool killSent) const {
  const char* text = !FMyConnection || !FMyConnection->GetLinkLost() ? SQueryTimeoutExpired
                     : killSent                                       ? SQueryTimeoutKillUnanswered
                                                                      : SQueryTimeoutNoAnswer;
  return ENXTimeoutExpired(0, Format(text, {static_cast<int>(FCommandTimeout)}));
}

int32_t TMySQLCommand::WaitNextResult(bool timed) {
  TMySQLConnection* c = FMyConnection;
  TMySQLAPI& api = MyGlue::Api(*c);
  MYSQL session = MyGlue::Session(*c);
  const int32_t timeout = timed ? FCommandTimeout : 0;
  // A server that answers neither the statement nor its cancellation loses
  // the connection a moment after the time-out, as in the execution.
  TMySQLAPIDirect* direct = timeout > 0 ? api.AsDirect() : nullptr;
  if (direct) direct->SetDeadline(session, TNXVio::MonotonicNowMs() + int64_t(timeout) * 1000 + CancelGraceMs(c));
  SetExecuting(true);
  struct TWaited {
    TMySQLCommand& Command;
    TMySQLAPIDirect* Direct;
    MYSQL Session;
    ~TWaited() {
      Command.SetExecuting(false);
      if (Direct && !Command.FMyConnection->GetLinkLost()) Direct->SetDeadline(Session, 0);
    }
  } waited{*this, direct, session};
  TQueryTimer timer(*this, timeout, CancelConnectMs(c));
  int32_t status = api.mysql_next_result(session);
  timer.Stop();
  if (!timer.Fired()) return status;
  // The statement's later results (a statement that ended as the
  // cancellation came) are thrown away: the session is free again once the
  // server's answer has ended.
  while (status == 0 && !c->GetLinkLost()) {
    if (MYSQL_RES rest = api.mysql_use_result(session)) {
      while (api.mysql_fetch_row(rest)) {
      }
      api.mysql_free_result(rest);
    }
    status = api.mysql_next_result(session);
  }
  // A connection lost on the way is marked so (the time-out's text says it).
  if (status > 0) {
    try {
      Check(status);
    } catch (...) {
    }
  }
  // The answer has ended: the limit the cancellation put on it goes.
  if (TMySQLAPIDirect* cut = api.AsDirect(); cut && !c->GetLinkLost()) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    FCutOffAtMs = 0;
    cut->SetCutOff(session, 0);
  }
  throw QueryTimedOut(timer.KillSent());
}

void TMySQLCommand::Execute() {
  if (FCursorState != TCursorState::csInactive && FCursorState != TCursorState::csPrepared) return;
  TakeLocks();
  TMySQLConnection* c = FMyConnection;
  // What was learnt about the session's tables holds no longer after a
  // statement that may change them.
  if (!FOpenNext && !ChangesNoTable(FFinalSQL)) c->SchemaMayHaveChanged();
  const TCursorState saved = FCursorState;
  TQueryTimer timer(*this, FCommandTimeout, CancelConnectMs(c));
  try {
    InternalExecute();
    // What the statement changed of the session (the server's report).
    c->FollowSession();
    timer.Stop();
    if (timer.Fired()) {
      // The statement ended after its cancellation (a sleep cut short):
      // what it answered is dropped.
      try {
        Close();
      } catch (...) {
      }
      FCursorState = TCursorState::csInactive;
      throw QueryTimedOut(timer.KillSent());
    }
  } catch (...) {
    timer.Stop();
    // A statement that failed other than on a value may have met a table
    // another session altered or dropped.
    if (!IsRowError(std::current_exception())) c->SchemaMayHaveChanged();
    if (!c->GetLinkLost()) c->FollowSession();
    if (FCursorState != TCursorState::csInactive) FCursorState = saved;
    if (!c->GetLinkLost()) ReadWarnings();
    c->Release();
    if (AfterExecute) AfterExecute(false);
    bool cancelled;
    {
      std::lock_guard<std::recursive_mutex> guard(FLock);
      cancelled = FCancelRequested;
    }
    // The time-out's own cancellation is reported as the time-out.
    if (timer.Fired()) throw QueryTimedOut(timer.KillSent());
    // A cancelled statement whose server did not answer in time lost its
    // connection: that is the answer.
    if (cancelled && !c->GetLinkLost()) Abort();
    throw;
  }
  ReadWarnings();
  c->Release();
  if (AfterExecute) AfterExecute(true);
}

void TMySQLCommand::InternalExecute() {
  FResultError = {};
  FOutParamsRead = false;
  FOutParamsReturned = false;
  TMySQLConnection* c = FMyConnection;
  // The row limit of this statement (or none) in force before it starts.
  if (!FOpenNext) c->UseSelectLimit(FSelectLimit);
  MyGlue::Api(*c).SetTimeout(MyGlue::Session(*c), FCommandTimeout);
  // With a query time-out, the wait for the server's answer ends when the
  // cancellation had time to act: the connection is then lost.
  TMySQLAPIDirect* direct = FCommandTimeout > 0 ? MyGlue::Api(*c).AsDirect() : nullptr;
  if (direct)
    direct->SetDeadline(MyGlue::Session(*c),
                        TNXVio::MonotonicNowMs() + int64_t(FCommandTimeout) * 1000 + CancelGraceMs(c));
  MyGlue::SetProcCallFlag(*c, FReadOutParams);
  {
    // A KILL QUERY on its way for the statement before, or for another
    // statement of the session, arrives first.
    std::lock_guard<std::recursive_mutex> stopped(FStopLock);
    if (TMySQLConnection* own = OwnConnection()) {
      std::lock_guard<std::recursive_mutex> killed(own->KillLock());
    }
  }
  TMySQLAPIDirect* watched = MyGlue::Api(*c).AsDirect();
  {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    FExecuting = true;
    FCancelRequested = false;
    FCancelSent = false;
    FCutOffAtMs = 0;
    if (watched) watched->WatchExecution(MyGlue::Session(*c), true);
  }
  FCursorState = TCursorState::csExecuting;
  // A statement that ran to its end leaves no cancellation request behind.
  auto finish = [&](bool ran) {
    if (direct && MyGlue::Session(*c)) direct->SetDeadline(MyGlue::Session(*c), 0);
    {
      std::lock_guard<std::recursive_mutex> guard(FLock);
      if (watched && MyGlue::Session(*c)) watched->WatchExecution(MyGlue::Session(*c), false);
    }
    if (!FResult)
      FCursorState = TCursorState::csInactive;
    else
      SetFetchingCounted(true);
    std::lock_guard<std::recursive_mutex> guard(FLock);
    FExecuting = false;
    if (ran) FCancelRequested = false;
  };
  try {
    if (FPrepared)
      PreparedExecute();
    else
      TextExecute();
  } catch (...) {
    finish(false);
    throw;
  }
  finish(true);
}

void TMySQLCommand::RefreshParamValues() {
  // A view only points at its parameter: those of the same parameters stay
  // from one execution to the next, and so does the version that tells the
  // statement so.
  const size_t count = static_cast<size_t>(std::max(FParams.Count(), 0));
  bool changed = FParamValues.size() != count;
  FParamValues.resize(count);
  for (size_t i = 0; i < count; ++i) {
    std::unique_ptr<TMyParamValue>& view = FParamValues[i];
    TParamDesc* p = FParams.GetItems(static_cast<int32_t>(i));
    if (!view || view->Param() != p) {
      view = std::make_unique<TMyParamValue>(p);
      changed = true;
    }
    view->SetSentAhead(!FSentAhead.empty() && std::find(FSentAhead.begin(), FSentAhead.end(), p) != FSentAhead.end());
  }
  if (!FBatchEntries.empty()) {
    FBatchEntries.clear();
    changed = true;
  }
  if (auto* owner = FBatchOwner ? dynamic_cast<TMySQLCommand*>(FBatchOwner) : nullptr) {
    // A generated batch statement: its markers take the owner's parameters
    // row by row, in the owner's marker order.
    TRKParamsInfo& info = owner->ParamsInfo();
    for (int32_t i = 0; i < info.Count(); ++i) {
      TParamDesc* p = info.GetItem(i)->Param;
      if (!p && i < owner->Params().Count()) p = owner->Params().GetItems(i);
      FBatchEntries.push_back(std::make_unique<TMyParamValue>(p));
    }
    if (FBatchEntries.empty())
      for (int32_t i = 0; i < owner->Params().Count(); ++i)
        FBatchEntries.push_back(std::make_unique<TMyParamValue>(owner->Params().GetItems(i)));
    changed = true;
  }
  // Versions are counted for all commands together, so that no two
  // commands answer the same one.
  static std::atomic<uint64_t> versions{0};
  if (changed) FParamsVersion = ++versions;
}

int32_t TMySQLCommand::GetParamCount() const { return static_cast<int32_t>(FParamValues.size()); }

AnsiString TMySQLCommand::SessionText(const AnsiString& text) const {
  return FMyConnection ? FMyConnection->ToSessionText(text) : text;
}

bool TMySQLCommand::SessionTakesText() const { return !FMyConnection || FMyConnection->GetIsUtf8(); }

AnsiString TMySQLCommand::SessionText(const WideString& text) const {
  return FMyConnection ? FMyConnection->EncodeTextExact(text) : TMySqlParamSource::SessionText(text);
}
const TMySqlParamDesc* TMySQLCommand::GetParam(int32_t index) const {
  return index >= 0 && index < GetParamCount() ? FParamValues[static_cast<size_t>(index)].get() : nullptr;
}
int32_t TMySQLCommand::GetBatchEntryCount() const { return static_cast<int32_t>(FBatchEntries.size()); }
const TMySqlParamDesc* TMySQLCommand::GetBatchEntry(int32_t index) const {
  return index >= 0 && index < GetBatchEntryCount() ? FBatchEntries[static_cast<size_t>(index)].get()
                                                     : nullptr;
}

bool TMySQLCommand::SendParamPiece(TParamDesc& param, TParamPieceForm form, const void* data, size_t size) {
  if (!FPrepared || !FStmt || !FMyConnection || FStoredRows || FSavedConnection) return false;
  TMySQLConnection* c = FMyConnection;
  auto* direct = dynamic_cast<TMySQLAPIDirect*>(&MyGlue::Api(*c));
  if (!direct) return false;
  // 8-bit text goes piece by piece only where the session reads it as it is.
  if (form == TParamPieceForm::pfText && !c->GetIsUtf8()) return false;
  // The placeholder of the parameter (a function's result has none).
  const int32_t index = FParams.IndexOf(&param);
  const int32_t skip = FParams.Count() > 0 && FParams.GetItems(0)->GetParamType() == TParamDirection::pdResult ? 1 : 0;
  const int32_t placeholder = index - skip;
  if (index < 0 || placeholder < 0 || static_cast<uint32_t>(placeholder) >= direct->mysql_stmt_param_count(FStmt))
    return false;
  const bool first = std::find(FSentAhead.begin(), FSentAhead.end(), &param) == FSentAhead.end();
  // A piece waits for no answer, so it goes only while the session has no
  // result of another statement to read.
  if (first && !direct->_mysql_stmt_session_ready(FStmt)) return false;
  AnsiString text;
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (form == TParamPieceForm::pfWideText) {
    WideString wide(size / 2, u'\0');
    if (!wide.empty()) std::memcpy(wide.data(), data, wide.size() * 2);
    text = c->EncodeTextExact(wide);
    bytes = reinterpret_cast<const uint8_t*>(text.data());
    size = text.size();
  }
  c->Lock();
  try {
    // Pieces of an execution that never ran are dropped before the first
    // piece of this one.
    if (FSentAhead.empty()) CheckStmt(direct->_mysql_stmt_reset_long_data(FStmt));
    if (first) FSentAhead.push_back(&param);
    CheckStmt(direct->mysql_stmt_send_long_data(FStmt, static_cast<uint32_t>(placeholder), bytes,
                                                static_cast<unsigned long>(size)));
  } catch (...) {
    c->Release();
    throw;
  }
  c->Release();
  return true;
}

void TMySQLCommand::PreparedExecute() {
  TMySQLConnection* c = FMyConnection;
  TMySQLAPI& api = MyGlue::Api(*c);
  // Long data the server holds without a value of this execution sent
  // ahead is left from one that never ran (cancelled, refused, failed).
  if (TMySQLAPIDirect* direct = FSentAhead.empty() ? api.AsDirect() : nullptr)
    CheckStmt(direct->_mysql_stmt_reset_long_data(FStmt));
  RefreshParamValues();
  // The values sent ahead are taken by this execution, whatever its outcome.
  FSentAhead.clear();
  CheckStmt(api._mysql_stmt_execute(FStmt, this, MyGlue::GetUseUnicode(*c)));
  CheckAnswerFits();
  FPrevRowsAffected = FRowsAffected;
  FRowsAffected = CalcRowsAffected();
  if (FIsRecordSetCommand) {
    FResult = api.mysql_stmt_result_metadata(FStmt);
    if (FResult == nullptr && api.mysql_stmt_field_count(FStmt) > 0) Check(FResult);
  } else {
    Close();
  }
}

void TMySQLCommand::TextExecute() {
  TMySQLConnection* c = FMyConnection;
  if (!c) Check(__LINE__);
  MYSQL session = MyGlue::Session(*c);
  if (!session) Check(__LINE__);
  TMySQLAPI& api = MyGlue::Api(*c);
  const bool batch = FBatchIters > 1 || FBatchOffset > 0;
  // A batch's text holds the session's bytes already, even of one row.
  const bool serverText = batch || FBatchOwner != nullptr;
  if (!FOpenNext) FRowCounts.clear();
  if (!FOpenNext) {
    AnsiString sql;
    // The text with the values in it goes from the builder itself: room for
    // each value escaped at its longest is taken, and only what the text
    // writes of it is touched (a long value is in memory once more, as its
    // text, not several times).
    std::optional<AnsiStringBuilder> builder;
    const char* text = nullptr;
    size_t length = 0;
    if (FParams.Count() > 0 && FFinalSQL.find('?') != AnsiString::npos) {
      int64_t size = static_cast<int64_t>(FFinalSQL.size()) + 16;
      for (int32_t i = 0; i < FParams.Count(); ++i) size += 2 * LiteralBytesAtMost(FParams.GetItems(i)) + 16;
      builder.emplace(static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX)));
      PlaceParamValues(*builder);
      text = builder->Data();
      length = static_cast<size_t>(builder->ActualLength());
      if (OnSQL) sql = builder->ToString();
    } else if (serverText) {
      // In place: a batch's text is long.
      text = FFinalSQL.data();
      length = FFinalSQL.size();
      if (OnSQL) sql = FFinalSQL;
    } else {
      sql = ToServerText(FFinalSQL);
      text = sql.data();
      length = sql.size();
    }
    if (OnSQL) OnSQL(MyGlue::FromServerText(*c, sql));
    if (TMySQLAPIDirect* direct = batch ? api.AsDirect() : nullptr) {
      if (FBatchOwner && BatchNamesNoFile()) direct->QueryNamesNoFile(session);
      // Each statement of the text answers: the first answer's wait may
      // take several.
      if (FBatchIters > 1) direct->QueryExpectsAnswers(session, FBatchIters);
    }
    Check(api.mysql_real_query(session, reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(length)));
    builder.reset();
    // The statements of a batch text that ran, counted as their answers
    // come; an answer read after a cancel went out proves nothing, and an
    // answer that does not fit the statement counts for none.
    if (batch) {
      CheckAnswerFits();
      FBatchRowsAnswered = 1;
      FBatchRowsProcessed = CancelSentDuringExecution() ? 0 : 1;
      FBatchRowsUnknown = FBatchRowsAnswered - FBatchRowsProcessed;
    }
  }
  FPrevRowsAffected = FRowsAffected;
  FRowsAffected = CalcRowsAffected();
  if (!FOpenNext) CheckAnswerFits();
  if (!FIsRecordSetCommand) {
    if (batch) {
      if (FResult) Check(__LINE__);
      FResult = api.mysql_use_result(session);
      Check();
      if (c->GetIsClient41()) SkipResultsWithoutRows();
    }
    Close();
    if (batch) {
      FBatchRowsUnknown = FBatchRowsAnswered - FBatchRowsProcessed;
      // Answered to its end, but not all before the cancel: the statements
      // answered after it may or may not have run.
      if (FBatchRowsUnknown > 0) Abort();
    }
  } else if (!FOpenNext) {
    if (FResult) Check(__LINE__);
    FResult = api.mysql_use_result(session);
    Check();
    if (c->GetIsClient41() && api.mysql_more_results(session)) SkipResultsWithoutRows(!batch);
  }
}

void TMySQLCommand::SkipResultsWithoutRows(bool record) {
  TMySQLConnection* c = FMyConnection;
  TMySQLAPI& api = MyGlue::Api(*c);
  MYSQL session = MyGlue::Session(*c);
  int32_t r = FRowsAffected;
  int32_t status = 0;
  if (record && !FResult) RecordRowCount(FRowsAffected);
  // The statements of a batch text not answered yet each answer: their
  // answers may be read several at a time.
  TMySQLAPIDirect* direct = FBatchIters > 1 ? api.AsDirect() : nullptr;
  const bool inBatch = FBatchIters > 1 || FBatchOffset > 0;
  const auto* owner = inBatch && FBatchOwner ? dynamic_cast<const TMySQLCommand*>(FBatchOwner) : nullptr;
  while (!FResult && status == 0) {
    // The plain OK answers already received are taken together, each
    // counted as the reads below count it. The cancel is looked at once
    // for them, after they were read: none of them counts as processed
    // when it was sent by then.
    if (direct && inBatch && !record) {
      constexpr int32_t kTaken = 256;
      uint64_t affected[kTaken];
      const int32_t n = direct->TakeHeldOks(session, affected, kTaken);
      if (n > 0) {
        const bool counts = FBatchRowsProcessed == FBatchRowsAnswered && !CancelSentDuringExecution(owner);
        FBatchRowsAnswered += n;
        if (counts) FBatchRowsProcessed += n;
        FBatchRowsUnknown = FBatchRowsAnswered - FBatchRowsProcessed;
        for (int32_t i = 0; i < n; ++i) {
          FPrevRowsAffected = r;
          r = static_cast<int32_t>(static_cast<int64_t>(affected[i]));
          if (r > 0) FRowsAffected = (FRowsAffected > 0 ? FRowsAffected : 0) + r;
        }
        FCursorState = TCursorState::csInactive;
        continue;
      }
    }
    const bool ahead = direct && FBatchRowsAnswered < FBatchIters && api.mysql_more_results(session);
    if (ahead) direct->ExpectAnswers(session, FBatchIters - FBatchRowsAnswered);
    status = api.mysql_next_result(session);
    if (ahead) direct->ExpectAnswers(session, 0);
    if (status > 0) {
      FCursorState = TCursorState::csInactive;
      // A later statement of the batch failed: the ones before it are
      // results of their own, and the error follows them.
      if (record && KeepResultError()) break;
      Check(status);
    }
    if (status != 0) break;
    // The statements of a batch text repeat one statement: an answer that
    // does not fit it is checked before it counts.
    if (FBatchIters > 1 || FBatchOffset > 0) {
      CheckAnswerFits();
      ++FBatchRowsAnswered;
      if (FBatchRowsProcessed == FBatchRowsAnswered - 1 && !CancelSentDuringExecution(owner)) ++FBatchRowsProcessed;
      FBatchRowsUnknown = FBatchRowsAnswered - FBatchRowsProcessed;
    }
    FPrevRowsAffected = r;
    r = CalcRowsAffected();
    if (r > 0) FRowsAffected = (FRowsAffected > 0 ? FRowsAffected : 0) + r;
    FResult = api.mysql_use_result(session);
    Check();
    if (record && !FResult) RecordRowCount(r);
  }
}

void TMySQLCommand::CheckAnswerFits() {
  TMySQLConnection* c = FMyConnection;
  TMySQLAPI& api = MyGlue::Api(*c);
  if ((FPrepared ? api.mysql_stmt_field_count(FStmt) : api.mysql_field_count(MyGlue::Session(*c))) == 0) return;
  if (FSQLType == TParsedSQLType::qtUnparsed) ParseSQLType();
  if (FSQLType != TParsedSQLType::qtInsert && FSQLType != TParsedSQLType::qtUpdate &&
      FSQLType != TParsedSQLType::qtDelete)
    return;
  // Only RETURNING gives such a statement rows.
  const AnsiString& text = FFinalSQL.empty() ? FSQL : FFinalSQL;
  for (size_t at = 0; (at = text.find_first_of("rR", at)) != AnsiString::npos; ++at)
    if (valuetext::SameTextAscii(std::string_view(text).substr(at, 9), "RETURNING")) return;
  // A result where an INSERT, UPDATE or DELETE answers with OK: the answer
  // does not fit the exchange, and nothing after it can be read in step.
  EMyError error(CR_MALFORMED_PACKET, "The server answered a statement that returns no rows with a result set");
  error.SetSQLState("HY000");
  c->RaiseMyError(error);
}

int32_t TMySQLCommand::CalcRowsAffected() {
  TMySQLAPI& api = MyGlue::Api(*FMyConnection);
  int64_t n;
  uint32_t fields;
  if (FPrepared) {
    n = api.mysql_stmt_affected_rows(FStmt);
    fields = api.mysql_stmt_field_count(FStmt);
  } else {
    MYSQL session = MyGlue::Session(*FMyConnection);
    n = api.mysql_affected_rows(session);
    fields = api.mysql_field_count(session);
  }
  FCursorState = fields == 0 ? TCursorState::csInactive : TCursorState::csExecuted;
  return static_cast<int32_t>(n);
}

bool TMySQLCommand::KeepResultError() {
  if (!FKeepRowCounts || !FMyConnection) return false;
  MYSQL session = MyGlue::Session(*FMyConnection);
  if (!session) return false;
  TMySQLAPI& api = MyGlue::Api(*FMyConnection);
  const auto code = static_cast<int32_t>(api.mysql_errno(session));
  // The client's own errors (2000-2999) tell of the connection, not of a
  // statement.
  if (code <= 0 || (code >= 2000 && code < 3000) || TMySQLConnection::IsLinkFailureCode(code)) return false;
  FResultError.Pending = true;
  FResultError.Code = code;
  FResultError.Message = MyGlue::FromServerText(*FMyConnection, api.mysql_error(session));
  FResultError.SQLState = api.mysql_sqlstate(session);
  return true;
}

void TMySQLCommand::RaiseResultError() {
  EMyError error(FResultError.Code, FResultError.Message);
  error.SetSQLState(FResultError.SQLState);
  FResultError = {};
  if (FMyConnection) FMyConnection->RaiseMyError(error);
  throw error;
}

void TMySQLCommand::UseNextResult() {
  FResult = FNextResult;
  FRowsAffected = FNextResultRowsAffected;
  FNextResult = nullptr;
  if (FResult && FMyConnection) SetFetchingCounted(true);
}

void TMySQLCommand::Close() {
  if (!FMyConnection) return;
  TMySQLConnection* c = FMyConnection;
  TMySQLAPI& api = MyGlue::Api(*c);
  if (FPrepared) {
    if (FStmt) api.mysql_stmt_free_result(FStmt);
    return;
  }
  MYSQL session = MyGlue::Session(*c);
  if (!session) return;
  const bool hadResult = FResult != nullptr;
  if (c->GetLinkLost()) {
    // Nothing more comes over a lost connection: the result goes as it is.
    if (FResult) {
      try {
        api.mysql_free_result(FResult);
      } catch (...) {
      }
      SetFetchingCounted(false);
    }
    FResult = nullptr;
    return;
  }
  MYSQL_RES res = FResult ? FResult : api.mysql_use_result(session);
  MyGlue::SetProcCallFlag(*c, false);
  bool failed = false;
  if (res) {
    // The rows are read here rather than dropped by freeing the result, so
    // that an error in place of the rows (a statement stopped by KILL
    // QUERY, a lost connection) is reported instead of lost.
    while (api.mysql_fetch_row(res)) {
    }
    failed = api.mysql_errno(session) != 0;
    if (failed) {
      // The error is read before the result goes.
      EMyError error(static_cast<int32_t>(api.mysql_errno(session)),
                     MyGlue::FromServerText(*FMyConnection, api.mysql_error(session)));
      error.SetSQLState(api.mysql_sqlstate(session));
      api.mysql_free_result(res);
      if (hadResult) SetFetchingCounted(false);
      FResult = nullptr;
      c->RaiseMyError(error);
    }
    api.mysql_free_result(res);
  }
  if (hadResult) SetFetchingCounted(false);
  FResult = nullptr;
  if (c->GetIsClient41()) {
    int32_t status = api.mysql_next_result(session);
    while (status == 0) {
      if (MYSQL_RES r = api.mysql_use_result(session)) api.mysql_free_result(r);
      status = api.mysql_next_result(session);
    }
    if (status > 0) Check(status);
  }
}

// ---- LIMIT 0 ----

void TMySQLCommand::SetLimit0() {
  auto parser = GetParserClass()->Create(FSQL);
  // Comments come back as tokens (and are passed over) so that a text
  // ending in a line comment is known: LIMIT 0 then goes on a line of its
  // own instead of into the comment.
  parser->SkipComments = false;
  parser->SkipBlanks = false;
  AnsiString lexem;
  int code;
  // The statement must be a SELECT.
  for (;;) {
    code = parser->GetNext(lexem);
    if (code == tokEnd || code == lxSELECT || code == lxSET || code == lxSemicolon) break;
  }
  if (code != lxSELECT) return;
  bool lineCommentLast = false;
  for (;;) {
    code = parser->GetNext(lexem);
    if (code == tokEnd || code == lxLIMIT || code == lxMyPROCEDURE || code == lxFOR ||
        code == lxLOCK || code == lxSemicolon)
      break;
    if (code == tokComment) {
      const auto start = static_cast<size_t>(parser->PrevPos());
      lineCommentLast = start < FSQL.size() && (FSQL[start] == '#' || FSQL[start] == '-');
    } else if (code != tokBlank) {
      lineCommentLast = false;
    }
  }
  AnsiString sql = FSQL;
  if (code == tokEnd) {
    sql += lineCommentLast ? "\n LIMIT 0" : " LIMIT 0";
  } else if (code == lxLIMIT) {
    const int32_t c1 = parser->GetNext(lexem);
    if (c1 != tokBlank) return;
    const int32_t c2 = parser->GetNext(lexem);
    if (c2 != tokNumber) return;
    const int64_t start = parser->PrevPos();
    const int64_t end = parser->CurrPos();
    sql = FSQL.substr(0, static_cast<size_t>(start)) + "0" + FSQL.substr(static_cast<size_t>(end));
  } else {
    const int64_t start = parser->PrevPos();
    sql = FSQL.substr(0, static_cast<size_t>(start)) + " LIMIT 0 " + FSQL.substr(static_cast<size_t>(start));
  }
  SetSQL(sql);
}

}  // namespace ombrix

namespace ombrix {

// ---- parameter placement ----

TParamDesc* TMySQLCommand::GetParam(int32_t index, int32_t& cache) {
  if (!FReadOutParams) return index >= 0 && index < FParams.Count() ? FParams.GetItems(index) : nullptr;
  // A procedure call lists the INOUT values first, then the IN values.
  if (cache == -1) {
    cache = 0;
    for (int32_t i = 0; i < FParams.Count(); ++i)
      if (FParams.GetItems(i)->GetParamType() == TParamDirection::pdInputOutput) ++cache;
  }
  const bool inOut = index < cache;
  int32_t k = inOut ? index : index - cache;
  const TParamDirection wanted = inOut ? TParamDirection::pdInputOutput : TParamDirection::pdInput;
  for (int32_t i = 0; i < FParams.Count(); ++i) {
    TParamDesc* p = FParams.GetItems(i);
    if (p->GetParamType() != wanted) continue;
    if (k == 0) return p;
    --k;
  }
  return nullptr;
}

void TMySQLCommand::FillCachedSQL() {
  FSQLPieces.clear();
  auto parser = GetParserClass()->Create(FFinalSQL);
  parser->SkipComments = true;
  parser->SkipBlanks = false;
  AnsiString lexem;
  size_t cut = 0;
  for (;;) {
    const int code = parser->GetNext(lexem);
    if (code == tokEnd) break;
    if (code == lxMyQuestion) {
      const size_t start = static_cast<size_t>(parser->PrevPos());
      FSQLPieces.push_back(FFinalSQL.substr(cut, start - cut));
      cut = static_cast<size_t>(parser->CurrPos());
    }
  }
  FSQLPieces.push_back(FFinalSQL.substr(std::min(cut, FFinalSQL.size())));
}

namespace {

void AppendParamValue(TMySQLConnection& c, AnsiStringBuilder& builder, TParamDesc* p, int32_t item) {
  // The value in place: a long one is not copied before it is escaped.
  const Variant& value = *p->GetItemPtr(item);
  bool isNull = p->GetItemNull(item) || value.IsEmptyOrNull();
  if (TBlob* blob = ItemBlob(p, item)) isNull = blob->IsNull();
  MyGlue::AppendValueToSQL(c, builder, p->GetDataType(), value, isNull);
}

}  // namespace

void TMySQLCommand::PlaceParamValues(AnsiStringBuilder& builder) {
  builder.SetActualLength(0);
  int32_t cache = -1;
  TMySQLConnection& c = *FMyConnection;
  if (FParamsInfo.Count() > 0) {
    if (!FReadOutParams && FParamsInfo.Count() != FParams.Count())
      throw Exception(Format(SIncorrectParamCount, {FParamsInfo.Count(), FParams.Count()}));
    int32_t p = 1;
    for (int32_t i = 0; i < FParamsInfo.Count(); ++i) {
      const TRKParamInfo* info = FParamsInfo.GetItem(i);
      const int32_t start = std::clamp<int32_t>(info->MarkerStart, p, static_cast<int32_t>(FFinalSQL.size()) + 1);
      builder.Append(ToServerText(FFinalSQL.substr(static_cast<size_t>(p - 1), static_cast<size_t>(start - p))));
      p = std::max(p, std::min<int32_t>(info->MarkerEnd, static_cast<int32_t>(FFinalSQL.size()) + 1));
      TParamDesc* param = (info->Param && !FReadOutParams) ? info->Param : GetParam(i, cache);
      if (param) AppendParamValue(c, builder, param, 0);
    }
    if (p <= static_cast<int32_t>(FFinalSQL.size())) builder.Append(ToServerText(FFinalSQL.substr(static_cast<size_t>(p - 1))));
    return;
  }
  if (FSQLPieces.empty()) FillCachedSQL();
  int32_t i = 0;
  for (size_t j = 0; j < FSQLPieces.size(); ++j) {
    builder.Append(ToServerText(FSQLPieces[j]));
    if (j + 1 == FSQLPieces.size()) break;
    TParamDesc* param = GetParam(i, cache);
    if (param && param->GetParamType() == TParamDirection::pdResult) {
      ++i;
      param = GetParam(i, cache);
    }
    if (param) AppendParamValue(c, builder, param, 0);
    ++i;
  }
}

// ---- batches ----

bool TMySQLCommand::IsValidBatchSQL() {
  if (!TNXCommand::IsValidBatchSQL()) return false;
  if (FSQLType != TParsedSQLType::qtInsert) return true;
  if (FParamsInfo.Count() == 0 && FParams.Count() > 0) {
    // The markers' places are read when a batch runs; before that (the
    // statement layer asking whether its sets may go as batches) they are
    // read here for the check and the command is left as it was.
    const AnsiString savedFinal = FFinalSQL;
    ReadMarkerPlaces();
    bool valid = false;
    try {
      valid = FParamsInfo.Count() == 0 || IsValidBatchSQL();
    } catch (...) {
      FParamsInfo.Clear();
      FFinalSQL = savedFinal;
      throw;
    }
    FParamsInfo.Clear();
    FFinalSQL = savedFinal;
    return valid;
  }
  if (FParamsInfo.Count() == 0) return true;
  // The group that repeats runs from the bracket before the first marker to
  // the one after the last: it must be the row after VALUES, whole, with
  // nothing after it (not INSERT ... SELECT, ON DUPLICATE KEY UPDATE, or a
  // marker inside a function of the row).
  const AnsiString& t = FFinalSQL;
  const auto size = static_cast<int64_t>(t.size());
  int64_t s = FParamsInfo.GetItem(0)->MarkerStart - 1;
  while (s > 0 && t[static_cast<size_t>(s)] != '(') --s;
  if (s <= 0 || s >= size) return false;
  int64_t b = s;
  while (b > 0 && std::isspace(static_cast<unsigned char>(t[static_cast<size_t>(b - 1)]))) --b;
  auto endsWithWord = [&](const char* word) {
    const auto n = static_cast<int64_t>(std::strlen(word));
    if (b < n) return false;
    const std::string_view tail = std::string_view(t).substr(static_cast<size_t>(b - n), static_cast<size_t>(n));
    if (!valuetext::SameTextAscii(tail, word)) return false;
    return b == n || !(std::isalnum(static_cast<unsigned char>(t[static_cast<size_t>(b - n - 1)])) ||
                       t[static_cast<size_t>(b - n - 1)] == '_');
  };
  if (!endsWithWord("VALUES") && !endsWithWord("VALUE")) return false;
  // The bracket that closes the row, quoted text skipped.
  int64_t depth = 0, e = s;
  for (; e < size; ++e) {
    const char c = t[static_cast<size_t>(e)];
    if (c == '\'' || c == '"' || c == '`') {
      for (++e; e < size && t[static_cast<size_t>(e)] != c; ++e)
        if (t[static_cast<size_t>(e)] == '\\' && c != '`') ++e;
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) break;
  }
  // The row's text is cut at the first bracket after the last marker: that
  // must be the one that closes the row.
  int64_t last = FParamsInfo.GetItem(FParamsInfo.Count() - 1)->MarkerEnd - 1;
  while (last < size && t[static_cast<size_t>(last)] != ')') ++last;
  if (e >= size || last != e) return false;
  for (int64_t i = e + 1; i < size; ++i) {
    const char c = t[static_cast<size_t>(i)];
    if (!std::isspace(static_cast<unsigned char>(c)) && c != ';') return false;
  }
  // A multi-row INSERT that fails keeps the rows before the failing one in a
  // table without transactions (MyISAM, Aria, MEMORY), and what its
  // triggers wrote where nothing is taken back; its sets would then run
  // again and store those rows twice: rows go as one statement only into a
  // table whose engine takes back a failed statement whole and that has no
  // triggers.
  return InsertTargetIsTransactional();
}

bool TMySQLCommand::InsertTargetIsTransactional() {
  const AnsiString& t = FFinalSQL;
  size_t i = 0;
  auto skipBlanks = [&] {
    while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
  };
  auto isWordByte = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '_' || c == '$' || u >= 0x80;
  };
  // One name, quoted or bare; empty when there is none.
  auto readName = [&]() -> AnsiString {
    AnsiString name;
    if (i < t.size() && (t[i] == '`' || t[i] == '"')) {
      const char q = t[i++];
      for (; i < t.size(); ++i) {
        if (t[i] == q) {
          if (i + 1 < t.size() && t[i + 1] == q) {
            name += q;
            ++i;
            continue;
          }
          ++i;
          return name;
        }
        name += t[i];
      }
      return AnsiString();  // not closed
    }
    while (i < t.size() && isWordByte(t[i])) name += t[i++];
    return name;
  };
  skipBlanks();
  if (!valuetext::SameTextAscii(readName(), "INSERT")) return false;
  AnsiString schema, table;
  for (;;) {
    skipBlanks();
    const bool quoted = i < t.size() && (t[i] == '`' || t[i] == '"');
    AnsiString word = readName();
    if (word.empty()) return false;
    if (!quoted && (valuetext::SameTextAscii(word, "LOW_PRIORITY") || valuetext::SameTextAscii(word, "DELAYED") ||
                    valuetext::SameTextAscii(word, "HIGH_PRIORITY") || valuetext::SameTextAscii(word, "IGNORE") ||
                    valuetext::SameTextAscii(word, "INTO")))
      continue;
    table = word;
    // The server takes blanks on either side of the dot of a qualified
    // name (`db . t`): the name after it is the table.
    const size_t afterName = i;
    skipBlanks();
    if (i < t.size() && t[i] == '.') {
      ++i;
      skipBlanks();
      schema = table;
      table = readName();
      if (table.empty()) return false;
    } else {
      i = afterName;
    }
    break;
  }
  // The answer is asked once for the statement and its table, and again
  // when the session's tables may have changed: another current database,
  // a statement of this session that may create, alter or drop a table or
  // trigger, a failed statement (a table another session altered or
  // dropped), a new session.
  const AnsiString target = schema + '\0' + table;
  TMySQLConnection* c = FMyConnection;
  const uint64_t generation = c ? c->SchemaGeneration() : 0;
  if (!FKeptTarget.empty() && FKeptTarget == target && FKeptConnection == c && FKeptGeneration == generation)
    return FKeptTransactional;
  bool transactional = false;
  try {
    transactional = TargetTakesBackFailedInsert(schema, table);
  } catch (const EMyError&) {
    // A server that cannot say (no such table, no right to see it) gets the
    // sets one by one.
    transactional = false;
  }
  FKeptTarget = target;
  FKeptTransactional = transactional;
  FKeptConnection = c;
  FKeptGeneration = generation;
  return transactional;
}

bool TMySQLCommand::FailedBatchTakenBack() {
  // The kept answer is the table as it was when the execution began: it is
  // asked for again after the execution's first failed batch (its retries
  // then go by that answer).
  if (!FBatchRechecked) FKeptTarget.clear();
  FBatchRechecked = true;
  try {
    return InsertTargetIsTransactional();
  } catch (...) {
    // A server that cannot say now: the rows may have stayed.
    return false;
  }
}

bool TMySQLCommand::TargetTakesBackFailedInsert(const AnsiString& schema, const AnsiString& table, bool useKept) {
  auto quoted = [](const AnsiString& name) {
    AnsiString q = "`";
    for (const char ch : name) {
      q += ch;
      if (ch == '`') q += '`';
    }
    return q + '`';
  };
  auto hexOf = [](const AnsiString& bytes) {
    AnsiString hex(2 * bytes.size(), '0');
    BinToHexA(reinterpret_cast<const uint8_t*>(bytes.data()), hex.data(), static_cast<int32_t>(bytes.size()));
    return hex;
  };
  // The names go as hexadecimal UTF-8, whatever the session's character set.
  auto nameText = [&](const AnsiString& name) { return "CONVERT(X'" + hexOf(name) + "' USING utf8)"; };
  TMySQLConnection& c = *FMyConnection;
  const AnsiString db = schema.empty() ? AnsiString("DATABASE()") : nameText(schema);
  const AnsiString name = nameText(table);
  // The database whose privileges count, as a key of the session's list:
  // the named one, or the current one as the server names it.
  const AnsiString currentKey = "HEX(CONVERT(DATABASE() USING utf8mb4))";
  const AnsiString key = schema.empty() ? "D" + FLastCheckDatabase : "S" + hexOf(schema);
  const bool privilegeKept = useKept && (!schema.empty() || !FLastCheckDatabase.empty()) && c.TriggersVisibleIn(key);
  const bool enginesKept = useKept && !c.TransactionalEngines().empty();
  const AnsiString grantee =
      "CONCAT('''', SUBSTRING_INDEX(CURRENT_USER(), '@', 1), '''@''', SUBSTRING_INDEX(CURRENT_USER(), '@', -1), "
      "'''')";
  // One round trip. First the table the statement writes, resolved as the
  // server resolves the name: a temporary table shadows a permanent one of
  // the same name (and is listed in no information_schema view). Then
  // whether no trigger of the permanent table runs (a trigger may write
  // where nothing is taken back): the server lists the triggers of a table
  // only to a user who holds the TRIGGER privilege on it, so without that
  // privilege granted to the user by name, for all databases, the database
  // or the table, the triggers are not known; and the engines that take a
  // failed statement back whole. A privilege for the database and the
  // engines, once found, are not asked again on the session (each question
  // costs the server as much as the rest of the check): for the current
  // database the answer says whether it is still the one the privilege was
  // found for.
  const AnsiString databasePrivilege =
      privilegeKept
          ? (schema.empty() ? currentKey + " = '" + FLastCheckDatabase + "'" : AnsiString("1"))
          : "(EXISTS(SELECT 1 FROM information_schema.USER_PRIVILEGES WHERE PRIVILEGE_TYPE = 'TRIGGER' AND "
            "GRANTEE = " +
                grantee +
                ") OR EXISTS(SELECT 1 FROM information_schema.SCHEMA_PRIVILEGES WHERE PRIVILEGE_TYPE = 'TRIGGER' "
                "AND GRANTEE = " +
                grantee + " AND TABLE_SCHEMA = " + db + "))";
  const AnsiString tablePrivilege =
      privilegeKept ? AnsiString("0")
                    : "EXISTS(SELECT 1 FROM information_schema.TABLE_PRIVILEGES WHERE PRIVILEGE_TYPE = 'TRIGGER' AND "
                      "GRANTEE = " +
                          grantee + " AND TABLE_SCHEMA = " + db + " AND TABLE_NAME = " + name + ")";
  const AnsiString engines =
      enginesKept ? AnsiString("''")
                  : AnsiString("(SELECT CONCAT(',', GROUP_CONCAT(UPPER(ENGINE)), ',') FROM information_schema.ENGINES "
                               "WHERE TRANSACTIONS = 'YES')");
  const AnsiString sql =
      ToServerText("SHOW CREATE TABLE " + (schema.empty() ? AnsiString() : quoted(schema) + ".") + quoted(table)) +
      "; SELECT NOT EXISTS(SELECT 1 FROM information_schema.TRIGGERS WHERE EVENT_OBJECT_SCHEMA = " + db +
      " AND EVENT_OBJECT_TABLE = " + name + "), " + databasePrivilege + ", " + tablePrivilege + ", " + engines +
      ", " + currentKey +
      // The engine as the server lists it: SHOW CREATE TABLE shows none
      // under NO_TABLE_OPTIONS (sql_mode ORACLE, MSSQL, DB2, ...).
      ", (SELECT UPPER(ENGINE) FROM information_schema.TABLES WHERE TABLE_SCHEMA = " + db +
      " AND TABLE_NAME = " + name + " AND TABLE_TYPE <> 'VIEW' LIMIT 1)";
  const std::vector<std::vector<AnsiString>> rows = c.QueryFirstRows(sql);
  if (rows.size() < 2 || rows[0].size() < 2 || rows[1].size() < 5) return false;
  const std::vector<AnsiString>& answer = rows[1];
  // The current database is not the one the kept privilege was found for:
  // ask again in full.
  if (privilegeKept && answer[1] != "1") return TargetTakesBackFailedInsert(schema, table, false);
  if (schema.empty()) FLastCheckDatabase = answer[4];
  if (!privilegeKept && answer[1] == "1") c.SetTriggersVisible(schema.empty() ? "D" + answer[4] : key);
  if (!enginesKept && !answer[3].empty()) c.SetTransactionalEngines(answer[3]);
  const AnsiString text = UpperAscii(rows[0][1]);
  // A view, a sequence: in doubt, set by set.
  const bool temporary = text.rfind("CREATE TEMPORARY TABLE", 0) == 0;
  if (!temporary && text.rfind("CREATE TABLE", 0) != 0) return false;
  // A default that draws from a sequence draws again on every attempt.
  if (text.find("NEXTVAL(") != AnsiString::npos || text.find("NEXT VALUE FOR") != AnsiString::npos) return false;
  // The table options follow the bracket that closes the definitions.
  const size_t options = text.find("\n) ENGINE=");
  AnsiString engine;
  if (options != AnsiString::npos) {
    size_t e = options + 10;
    while (e < text.size() && (std::isalnum(static_cast<unsigned char>(text[e])) || text[e] == '_')) engine += text[e++];
  } else if (!temporary && answer.size() > 5) {
    engine = answer[5];
  }
  if (engine.empty() || c.TransactionalEngines().find("," + engine + ",") == AnsiString::npos) return false;
  // A temporary table has no triggers, and those of the permanent table it
  // shadows do not run for it.
  return temporary || (answer[0] == "1" && (answer[1] == "1" || answer[2] == "1"));
}

namespace {

// Whether ERROR is a server error that TEST accepts.
template <class Test>
bool IsServerError(const std::exception_ptr& error, Test test) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const EMyError& e) {
    return test(e);
  } catch (...) {
    return false;
  }
}

}  // namespace

bool TMySQLCommand::IsRowError(const std::exception_ptr& error) const {
  return IsServerError(error, [](const EMyError& e) {
    // The data exceptions and integrity violations of the standard (22xxx,
    // 23xxx: duplicate keys, CHECK and foreign key constraints, values out
    // of range or too long, text the character set cannot hold), and the
    // server's errors about one value that carry no such state.
    const AnsiString& state = e.SQLState();
    if (state.size() == 5 && state[0] == '2' && (state[1] == '2' || state[1] == '3')) return true;
    switch (e.ErrorCode()) {
      case 1048:  // column cannot be null
      case 1062:  // duplicate entry
      case 1265:  // data truncated
      case 1292:  // incorrect value
      case 1300:  // invalid character string
      case 1366:  // incorrect value for a column
      case 1406:  // data too long
      case 1411:  // incorrect value for a function
      case 1526:  // no partition for the value
      case 1748:  // row not in the given partitions
        return true;
      default: return false;
    }
  });
}

bool TMySQLCommand::IsRaisedError(const std::exception_ptr& error) const {
  return IsServerError(error, [](const EMyError& e) {
    // SIGNAL and RESIGNAL: the unhandled user-defined exception (class 45),
    // or the server's number for a SIGNAL that names none of its own.
    const AnsiString& state = e.SQLState();
    return e.ErrorCode() == 1644 || (state.size() == 5 && state[0] == '4' && state[1] == '5');
  });
}

AnsiString TMySQLCommand::GetBatchSQL(int32_t iters, int32_t offset) {
  AnsiStringBuilder b;
  return BuildBatchText(b, iters, offset) ? b.ToString() : AnsiString();
}

// The text goes to the batch command from a builder the command keeps, and
// into the room the batch command's text took before: a batch takes no new
// memory for its text (this runs for each 1,000 sets).
void TMySQLCommand::SetBatchCommandText(int32_t iters, int32_t offset) {
  auto* batch = dynamic_cast<TMySQLCommand*>(FBatchCommand.get());
  if (!batch) Check(__LINE__);
  if (FBatchTextGiven) {
    // Written by the caller, set by set: handed over once.
    if (!FBatchTextHanded) batch->TakeBatchText(FBatchTextOut, FBatchTextLength);
    FBatchTextHanded = true;
    return;
  }
  if (!BuildBatchText(FBatchText, iters, offset)) FBatchText.SetActualLength(0);
  batch->SetBatchText(FBatchText);
  // The room of a text of long values is not kept for the next batch.
  constexpr int32_t kKeptBatchTextBytes = 4 << 20;
  if (FBatchText.Capacity() > kKeptBatchTextBytes) FBatchText = AnsiStringBuilder();
}

void TMySQLCommand::SetBatchText(const AnsiStringBuilder& text) {
  if (!FDisableSQLParsing) {
    SetSQL(text.ToString());
    return;
  }
  // As SetSQL sets a text it does not parse, into the room the text before
  // took. A batch's text is only ever run, as its final text: it is not
  // kept a second time as the text written (a text of some 100 KB each
  // 1,000 sets), which nothing of the batch reads where the final text is
  // set.
  FSQLType = TParsedSQLType::qtUnparsed;
  FBatchIters = 1;
  FBatchOffset = 0;
  const char* data = const_cast<AnsiStringBuilder&>(text).Data();
  const auto length = static_cast<size_t>(text.ActualLength());
  FSQL.clear();
  FFinalSQL.assign(data, length);
  FSQLPieces.clear();
}

void TMySQLCommand::TakeBatchText(AnsiString& text, int32_t length) {
  text.resize(static_cast<size_t>(std::max(length, 0)));
  if (!FDisableSQLParsing) {
    SetSQL(text);
    return;
  }
  // As SetBatchText, the text taken over in place of a copy.
  FSQLType = TParsedSQLType::qtUnparsed;
  FBatchIters = 1;
  FBatchOffset = 0;
  FSQL.clear();
  FFinalSQL.swap(text);
  FSQLPieces.clear();
}

bool TMySQLCommand::BatchStatement(AnsiString& t, int32_t& shift) const {
  const size_t first = FFinalSQL.find_first_not_of(" \t\r\n");
  if (first == AnsiString::npos) return false;
  const size_t last = FFinalSQL.find_last_not_of(" \t\r\n");
  t = FFinalSQL.substr(first, last - first + 1);
  shift = static_cast<int32_t>(first);
  return true;
}

void TMySQLCommand::BatchPieces(const AnsiString& t, int32_t shift, int32_t from, int32_t to,
                                std::vector<TBatchTextPiece>& pieces) {
  pieces.clear();
  int32_t pos = from;
  for (int32_t k = 0; k < FParamsInfo.Count(); ++k) {
    const TRKParamInfo* info = FParamsInfo.GetItem(k);
    const int32_t start = info->MarkerStart - 1 - shift;
    if (start < from || start >= to) continue;
    pieces.push_back({ToServerText(t.substr(static_cast<size_t>(pos), static_cast<size_t>(start - pos))), k});
    pos = std::max(start, info->MarkerEnd - 1 - shift);
  }
  pieces.push_back({ToServerText(t.substr(static_cast<size_t>(pos), static_cast<size_t>(std::max(0, to - pos)))), -1});
}

TParamDesc* TMySQLCommand::MarkerParam(int32_t k) {
  TParamDesc* p = FParamsInfo.GetItem(k)->Param;
  if (!p && k < FParams.Count()) p = FParams.GetItems(k);
  return p;
}

int32_t TMySQLCommand::BatchTextRoom(size_t length, int32_t markers, int32_t sets) {
  const int64_t setGuess = static_cast<int64_t>(length) + 24 * static_cast<int64_t>(markers);
  return static_cast<int32_t>(std::min<int64_t>(setGuess * std::max(sets, 1), 1 << 26));
}

bool TMySQLCommand::BuildBatchText(AnsiStringBuilder& b, int32_t iters, int32_t offset) {
  b.SetActualLength(0);
  if (FSQLType == TParsedSQLType::qtUnparsed) ParseSQLType();
  TMySQLConnection& c = *FMyConnection;
  // The statement without leading and trailing blanks; marker positions
  // move with the cut.
  AnsiString t;
  int32_t shift = 0;
  if (!BatchStatement(t, shift)) return false;
  const bool namedMarkers = FSQLType == TParsedSQLType::qtInsert && c.GetIsServer41() && !FBatchValuesInText;
  int32_t markerNo = 0;
  const int32_t markers = FParamsInfo.Count();
  auto markerStart = [&](int32_t k) { return FParamsInfo.GetItem(k)->MarkerStart - 1 - shift; };
  auto markerEnd = [&](int32_t k) { return FParamsInfo.GetItem(k)->MarkerEnd - 1 - shift; };
  // Appends t[from, to) with the markers in it replaced by row r's values.
  // Every row repeats the same span: the text between its markers is put
  // into the session's bytes once, for the first row.
  std::vector<TBatchTextPiece> gaps;
  auto appendRow = [&](AnsiStringBuilder& b, int32_t from, int32_t to, int32_t r) {
    if (gaps.empty()) BatchPieces(t, shift, from, to, gaps);
    for (const TBatchTextPiece& gap : gaps) {
      b.Append(gap.Text);
      const int32_t k = gap.Marker;
      if (k < 0) break;
      if (namedMarkers) {
        b.Append(":p" + IntToStr(++markerNo));
      } else if (TParamDesc* p = MarkerParam(k)) {
        AppendParamValue(c, b, p, r + offset);
      }
    }
  };
  const int32_t room = BatchTextRoom(t.size(), markers, iters);
  if (b.Capacity() < room) b = AnsiStringBuilder(room);
  const bool endsWithSemicolon = !t.empty() && t.back() == ';';
  // A value that cannot be written into the text (a character the session's
  // character set lacks) leaves its row here: the rows before it may go.
  switch (FSQLType) {
    case TParsedSQLType::qtInsert:
      if (markers > 0) {
        int32_t s = markerStart(0);
        while (s > 0 && t[static_cast<size_t>(s)] != '(') --s;
        int32_t e = markerEnd(markers - 1);
        while (e < static_cast<int32_t>(t.size()) && t[static_cast<size_t>(e)] != ')') ++e;
        if (e < static_cast<int32_t>(t.size())) ++e;
        b.Append(ToServerText(t.substr(0, static_cast<size_t>(s))));
        for (int32_t r = 0; r < iters; ++r) {
          if (r > 0) b.Append(',');
          FBatchRowRefused = r;
          appendRow(b, s, e, r);
        }
        FBatchRowRefused = -1;
        b.Append(ToServerText(t.substr(static_cast<size_t>(e))));
      } else {
        const AnsiString whole = ToServerText(t);
        for (int32_t r = 0; r < iters; ++r) {
          b.Append(whole);
          if (!endsWithSemicolon) b.Append(';');
        }
      }
      break;
    case TParsedSQLType::qtUpdate:
    case TParsedSQLType::qtDelete:
      for (int32_t r = 0; r < iters; ++r) {
        FBatchRowRefused = r;
        appendRow(b, 0, static_cast<int32_t>(t.size()), r);
        if (!endsWithSemicolon) b.Append(';');
      }
      FBatchRowRefused = -1;
      break;
    default:
      return false;
  }
  // The statement's pieces are in the session's bytes already, and so are
  // the values.
  return true;
}

namespace {
// The piece of a batch's text copied at a time.
constexpr int32_t kPieceCopyBytes = 16;
}  // namespace

bool TMySQLCommand::BeginBatchText(int32_t sets) {
  FBatchTextGiven = false;
  if (FSQLType == TParsedSQLType::qtUnparsed) ParseSQLType();
  if (FSQLType != TParsedSQLType::qtUpdate && FSQLType != TParsedSQLType::qtDelete) return false;
  if (!FMyConnection || !FMyConnection->GetIsServer41()) return false;
  // The pieces come from the marker places read as a batch reads them, and
  // the command is left as it was (see InternalExecuteBatch).
  const bool kept = FParamsInfo.Count() > 0;
  const AnsiString final = FFinalSQL;
  struct TRestore {
    TMySQLCommand& Command;
    const bool Kept;
    const AnsiString& Final;
    ~TRestore() {
      if (Kept) return;
      Command.FParamsInfo.Clear();
      Command.FFinalSQL = Final;
    }
  } restore{*this, kept, final};
  ReadMarkerPlaces();
  AnsiString t;
  int32_t shift = 0;
  if (!BatchStatement(t, shift)) return false;
  const int32_t markers = FParamsInfo.Count();
  try {
    BatchPieces(t, shift, 0, static_cast<int32_t>(t.size()), FBatchPieces);
  } catch (const Exception&) {
    // The statement's own text is no text of the session: the batch built
    // from the parameters says so.
    FBatchPieces.clear();
    return false;
  }
  // Each value is written from the values given in parameter order.
  for (TBatchTextPiece& piece : FBatchPieces) {
    if (piece.Marker < 0) break;
    TParamDesc* p = MarkerParam(piece.Marker);
    const int32_t index = p ? FParams.IndexOf(p) : -1;
    if (index < 0) {
      FBatchPieces.clear();
      return false;
    }
    piece.Marker = index;
  }
  FBatchPiecesEndStatement = !t.empty() && t.back() == ';';
  FBatchPieceBytes.clear();
  FBatchPieceAt.clear();
  for (const TBatchTextPiece& piece : FBatchPieces) {
    FBatchPieceAt.push_back(static_cast<int32_t>(FBatchPieceBytes.size()));
    FBatchPieceBytes += piece.Text;
  }
  FBatchPieceAt.push_back(static_cast<int32_t>(FBatchPieceBytes.size()));
  FBatchPiecesBytes = static_cast<int64_t>(FBatchPieceBytes.size());
  FBatchPieceBytes.append(kPieceCopyBytes, '\0');
  FBatchRooms.resize(FBatchPieces.size());
  const int32_t room = BatchTextRoom(t.size(), markers, sets);
  // The text at hand is the batch command's text before: its bytes are
  // written over, and its length grows only past them.
  if (FBatchTextOut.capacity() < static_cast<size_t>(room)) FBatchTextOut.reserve(static_cast<size_t>(room));
  FBatchTextLength = 0;
  FBatchTextHanded = false;
  FBatchTextGiven = true;
  return true;
}

char* TMySQLCommand::BatchTextRoomAt(int64_t n) {
  const auto need = static_cast<size_t>(FBatchTextLength + n);
  if (FBatchTextOut.size() < need) {
    // Within the room reserved a little at a time (the bytes a length
    // adds are filled), beyond it by half as much again.
    constexpr size_t kStep = 4096;
    const size_t room = FBatchTextOut.capacity();
    FBatchTextOut.resize(need <= room ? std::min(room, need + kStep) : need + FBatchTextOut.size() / 2);
  }
  return FBatchTextOut.data() + FBatchTextLength;
}

bool TMySQLCommand::AppendBatchTextSet(const TBatchValue* values, int32_t count) {
  if (!FBatchTextGiven || FBatchTextHanded) return false;
  const int32_t mark = FBatchTextLength;
  TMySQLConnection& c = *FMyConnection;
  // Room for the whole set once: the pieces, each value's most, the ";".
  // A value the connection does not write in place is appended as it comes,
  // and the room taken again after it.
  int64_t room = FBatchPiecesBytes + 1 + kPieceCopyBytes;
  for (size_t k = 0; k < FBatchPieces.size(); ++k) {
    const int32_t marker = FBatchPieces[k].Marker;
    if (marker < 0) break;
    if (marker >= count) return false;
    const int64_t most = c.BatchValueRoom(values[marker]);
    FBatchRooms[k] = most;
    if (most > 0) room += most;
  }
  if (room > std::numeric_limits<int32_t>::max() - int64_t{mark}) return false;
  auto written = [this](const char* end) { FBatchTextLength = static_cast<int32_t>(end - FBatchTextOut.data()); };
  try {
    char* p = BatchTextRoomAt(room);
    for (size_t k = 0; k < FBatchPieces.size(); ++k) {
      const TBatchTextPiece& piece = FBatchPieces[k];
      // Copied 16 bytes at a time: the bytes past its end are written over
      // next.
      const char* from = FBatchPieceBytes.data() + FBatchPieceAt[k];
      const int32_t n = FBatchPieceAt[k + 1] - FBatchPieceAt[k];
      for (int32_t i = 0; i < n; i += kPieceCopyBytes) std::memcpy(p + i, from + i, kPieceCopyBytes);
      p += n;
      if (piece.Marker < 0) break;
      const TBatchValue& value = values[piece.Marker];
      if (FBatchRooms[k] >= 0) {
        p = c.PutBatchValue(p, value);
        if (!p) {
          FBatchTextLength = mark;
          return false;
        }
        continue;
      }
      written(p);
      FBatchValueScratch.SetActualLength(0);
      if (!c.AppendBatchValue(FBatchValueScratch, value)) {
        FBatchTextLength = mark;
        return false;
      }
      const int32_t bytes = FBatchValueScratch.ActualLength();
      if (bytes > std::numeric_limits<int32_t>::max() - room - int64_t{FBatchTextLength}) {
        FBatchTextLength = mark;
        return false;
      }
      p = BatchTextRoomAt(bytes + room);
      std::memcpy(p, FBatchValueScratch.Data(), static_cast<size_t>(bytes));
      p += bytes;
    }
    if (!FBatchPiecesEndStatement) *p++ = ';';
    written(p);
  } catch (const Exception&) {
    // A character the session's set lacks: the set answers for it alone.
    FBatchTextLength = mark;
    return false;
  }
  return true;
}

void TMySQLCommand::CutBatchText(int64_t bytes) {
  if (!FBatchTextHanded && bytes >= 0 && bytes < FBatchTextLength) FBatchTextLength = static_cast<int32_t>(bytes);
}

void TMySQLCommand::EndBatchText() {
  FBatchTextGiven = false;
  FBatchTextHanded = false;
  FBatchTextLength = 0;
  // The room of a text of long values is not kept for the next batch.
  constexpr size_t kKeptBatchTextBytes = 4 << 20;
  if (FBatchTextOut.capacity() > kKeptBatchTextBytes) AnsiString().swap(FBatchTextOut);
  if (FBatchValueScratch.Capacity() > static_cast<int32_t>(kKeptBatchTextBytes)) FBatchValueScratch = AnsiStringBuilder();
}

// Marker positions of the text as it stands (descriptors kept).
void TMySQLCommand::ReadMarkerPlaces() {
  const bool savedCreate = FCreateParamsFromSQL;
  FCreateParamsFromSQL = false;
  try {
    FFinalSQL = ParseSQL(FSQL, &FParams, AnsiString());
  } catch (...) {
    FCreateParamsFromSQL = savedCreate;
    throw;
  }
  FCreateParamsFromSQL = savedCreate;
}

void TMySQLCommand::InternalExecuteBatch(int32_t iters, int32_t offset) {
  if (FSQLType == TParsedSQLType::qtUnparsed) ParseSQLType();
  // What this batch ran is counted afresh: a batch whose text is never sent
  // ran nothing.
  FBatchRowsProcessed = 0;
  FBatchRowsUnknown = 0;
  FBatchRowRefused = -1;
  if (auto* batch = dynamic_cast<TMySQLCommand*>(FBatchCommand.get())) {
    batch->FBatchRowsProcessed = 0;
    batch->FBatchRowsAnswered = 0;
    batch->FBatchRowsUnknown = 0;
  }
  FCancelSent = false;
  // The batch's statements run under the command's query time-out, and in
  // its session: a cancel of the command stops the one that runs.
  if (FBatchCommand) FBatchCommand->SetProp(prQueryTimeout, Variant(FCommandTimeout));
  {
    // A KILL QUERY on its way for the batch before arrives first.
    std::lock_guard<std::recursive_mutex> stopped(FStopLock);
  }
  SetExecuting(true);
  struct TExecuting {
    TMySQLCommand& Command;
    ~TExecuting() { Command.SetExecuting(false); }
  } executing{*this};
  TMySQLConnection& c = *FMyConnection;
  const bool server41 = c.GetIsServer41();
  if (FSQLType != TParsedSQLType::qtInsert && !server41) {
    int32_t total = 0;
    for (int32_t i = 0; i < iters; ++i) {
      TNXCommand::InternalExecuteBatch(1, offset + i);
      Variant v;
      FBatchCommand->GetProp(myprop::prRowsAffected, v);
      total += v.AsInteger();
    }
    FRowsAffected = total;
    FBatchRowsProcessed = iters;
    return;
  }
  // The marker places read for the batch last no longer than it: a text
  // whose places the command does not keep (parsing off) is left as it
  // was, so that the next execution places its own values; and the batch
  // statement's list of this command's parameters goes.
  struct TBatchPlaces {
    TMySQLCommand& Command;
    const bool Kept;
    const AnsiString Final;
    ~TBatchPlaces() {
      if (auto* batch = dynamic_cast<TMySQLCommand*>(Command.FBatchCommand.get())) batch->FBatchEntries.clear();
      if (Kept) return;
      Command.FParamsInfo.Clear();
      Command.FFinalSQL = Final;
    }
  } places{*this, FBatchTextGiven || FParamsInfo.Count() > 0, FFinalSQL};
  // A text the caller wrote has its values in place already.
  if (!FBatchTextGiven) ReadMarkerPlaces();
  if (FSQLType != TParsedSQLType::qtInsert) {
    try {
      TNXCommand::InternalExecuteBatch(iters, offset);
    } catch (...) {
      // The statements of the text before the failing one ran, and changed
      // their rows.
      Variant done, rows;
      FBatchCommand->GetProp(prBatchRowsProcessed, done);
      FBatchRowsProcessed = done.AsInteger();
      FBatchRowsUnknown = FBatchCommand->GetBatchRowsUnknown();
      FBatchCommand->GetProp(myprop::prRowsAffected, rows);
      FRowsAffected = FBatchRowsProcessed > 0 && !rows.IsEmptyOrNull() ? std::max(rows.AsInteger(), 0) : 0;
      throw;
    }
    Variant v;
    FBatchCommand->GetProp(myprop::prRowsAffected, v);
    FRowsAffected = v.AsInteger();
    FBatchRowsProcessed = iters;
    return;
  }
  auto* batch = dynamic_cast<TMySQLCommand*>(FBatchCommand.get());
  if (!batch) Check(__LINE__);
  const int32_t markers = std::max<int32_t>(FParamsInfo.Count(), 1);
  int32_t m = iters;
  if (static_cast<int64_t>(markers) * iters > 65535) {
    m = std::max<int32_t>(65535 / markers, 1);
    if (m > 1 && m < iters) {
      const int32_t d = GetMaxDevider(iters, m);
      if (d > 1 && d >= m / 5) m = d;
    }
  }
  if (FBatchValuesInText) {
    // Each statement's text holds its rows' values, written as one
    // execution of the command writes them.
    int32_t total = 0, done = 0;
    FRowsAffected = 0;
    FBatchRowsProcessed = 0;
    while (done < iters) {
      const int32_t n = std::min(m, iters - done);
      if (batch->GetPrepared()) batch->UnPrepare();
      batch->SetSQL(GetBatchSQL(n, offset + done));
      batch->FBatchIters = n;
      batch->FBatchOffset = offset + done;
      batch->FBatchRowsProcessed = 0;
      batch->Execute();
      total += std::max(batch->FRowsAffected, 0);
      done += n;
      FRowsAffected = total;
      FBatchRowsProcessed = done;
    }
    return;
  }
  int32_t prevM = batch->GetPrepared() ? batch->FLastBatchRows : 0;
  int32_t total = 0, processed = 0, done = 0;
  batch->FRowsAffected = 0;
  batch->FBatchRowsProcessed = 0;
  try {
    while (done < iters) {
      m = std::min(m, iters - done);
      if (m != prevM) {
        if (batch->GetPrepared()) batch->UnPrepare();
        const bool savedDisable = batch->FDisableSQLParsing;
        batch->FDisableSQLParsing = false;
        try {
          batch->SetSQL(GetBatchSQL(m, offset));
        } catch (...) {
          batch->FDisableSQLParsing = savedDisable;
          throw;
        }
        batch->FDisableSQLParsing = savedDisable;
        batch->FLastBatchRows = m;
      }
      batch->FBatchIters = m;
      batch->FBatchOffset = offset + done;
      batch->FBatchRowsProcessed = 0;
      if (!batch->GetPrepared()) batch->Prepare();
      batch->SetCursorState(TCursorState::csPrepared);
      batch->Execute();
      total += std::max(batch->FRowsAffected, 0);
      processed += m;
      done += m;
      prevM = m;
      FRowsAffected = total;
      FBatchRowsProcessed = processed;
    }
  } catch (...) {
    if (!FPrepared) {
      try {
        batch->UnPrepare();
      } catch (...) {
      }
    }
    throw;
  }
  if (!FPrepared) batch->UnPrepare();
  FRowsAffected = total;
  FBatchRowsProcessed = processed;
}

}  // namespace ombrix
