// The MySQL record set: life cycle, execution, results and fetching rows in
// blocks.
#include "mysql/provider/MyClassesRecordSet.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <typeinfo>
#include <utility>

#include "mysql/client/MySqlApiDirect.h"
#include "mysql/client/MySqlBind.h"
#include "mysql/client/MySqlErrors.h"
#include "mysql/provider/MyClasses.h"
#include "mysql/provider/MyClassesInfo.h"
#include "mysql/provider/MyClassesOutParams.h"
#include "runtime/NXCodePage.h"
#include "runtime/NXFunctions.h"

namespace ombrix {

namespace {

[[noreturn]] void Check(int line) { AssertionFailed("MyClasses", line); }

// How long a fetch without query time-out waits for a silent server: the
// read time-out of the transport.
constexpr int32_t kFetchReadTimeoutMs = 30000;
// A cursor closed before its end reads on for this long before its
// statement is stopped on the server.
constexpr int64_t kReadOnBeforeStopMs = 100;
// The server's error for a statement stopped by KILL QUERY.
constexpr uint32_t kQueryInterrupted = 1317;

constexpr const char* SFetchTimeoutNoAnswer =
    "The fetch waited past its query time-out (%d s) for the server's rows; the server did not "
    "answer, so the connection was closed";

// Bounds the wait for the server's rows while it lives: by the query
// time-out when one is set (a time-out), else by the read time-out of a
// silent connection (a lost connection). Lift it before a result is freed,
// which may close a second connection and its session with it.
class TFetchWait {
public:
  TFetchWait(TMySQLAPI* api, TMySQLConnection& c, int32_t timeout) : FTimeout(timeout) {
    FDirect = dynamic_cast<TMySQLAPIDirect*>(api);
    FSession = FDirect ? MyGlue::Session(c) : nullptr;
    if (!FSession) return;
    if (timeout > 0) {
      FDeadline = TNXVio::MonotonicNowMs() + int64_t(timeout) * 1000;
      FDirect->SetDeadline(FSession, FDeadline);
    } else {
      FDirect->SetReadIdleLimit(FSession, kFetchReadTimeoutMs);
    }
  }
  ~TFetchWait() { Lift(); }
  TFetchWait(const TFetchWait&) = delete;
  TFetchWait& operator=(const TFetchWait&) = delete;

  void Lift() {
    if (!FSession) return;
    if (FDeadline != 0)
      FDirect->SetDeadline(FSession, 0);
    else
      FDirect->SetReadIdleLimit(FSession, 0);
    FSession = nullptr;
  }
  // The failure in flight ended the wait at the query time-out (asked
  // before Lift): the time-out to raise in its place, else null.
  std::exception_ptr TimedOut(TMySQLConnection& c) const {
    if (!FSession || FDeadline == 0 || !c.GetLinkLost() || TNXVio::MonotonicNowMs() < FDeadline) return nullptr;
    return std::make_exception_ptr(ENXTimeoutExpired(0, Format(SFetchTimeoutNoAnswer, {static_cast<int>(FTimeout)})));
  }

private:
  TMySQLAPIDirect* FDirect = nullptr;
  MYSQL FSession = nullptr;
  int64_t FDeadline = 0;
  int32_t FTimeout;
};

}  // namespace

// ---- construction ----

TMySQLRecordSet::TMySQLRecordSet() = default;

TMySQLRecordSet::~TMySQLRecordSet() {
  // Closing may still reach the command and its connection.
  DestroyData();
}

const TNXRecordSetClass* TMySQLRecordSet::ClassRef() {
  static const TNXRecordSetClassOf<TMySQLRecordSet> cls("TMySQLRecordSet");
  return &cls;
}

void TMySQLRecordSet::AfterCreate() {
  TNXRecordSet::AfterCreate();
  ZeroDateAsNull = true;
  TinyInt1AsBoolean = true;
  BinaryColumnsAsString = true;
  KillOnClose = true;
  UseHandler = false;
  FFetchRows = 25;
}

void TMySQLRecordSet::CreateCommand() {
  auto command = std::make_unique<TMySQLCommand>();
  command->SetIsRecordSetCommand(true);
  command->SetTinyInt1AsBoolean(TinyInt1AsBoolean);
  SetCommand(std::move(command));
}

void TMySQLRecordSet::SetCommand(std::unique_ptr<TNXCommand> value) {
  FMyCommand = dynamic_cast<TMySQLCommand*>(value.get());
  TNXRecordSet::SetCommand(std::move(value));
}

TMySQLConnection* TMySQLRecordSet::Connection() const {
  return FMyCommand ? FMyCommand->GetMyConnection() : nullptr;
}

void TMySQLRecordSet::RefreshConnectionFacts() {
  TMySQLConnection* c = Connection();
  if (!c) return;
  FIsClient41 = c->GetIsClient41();
  FIsServer41 = c->GetIsServer41();
  FUseUnicode = MyGlue::GetUseUnicode(*c);
  FIsUTF8 = MyGlue::GetIsUTF8(*c);
  FWideText = FUseUnicode || !FIsUTF8 || DefaultCodePage() != CP_UTF8;
  FOptimizedBigInt = MyGlue::GetOptimizedBigInt(*c);
  FNullForZeroSerialDate = MyGlue::GetNullForZeroSerialDate(*c);
  MyGlue::ServerVersion(*c, FServerPrimaryVer, FServerMinorVer, FServerReleaseVer);
}

bool TMySQLRecordSet::IsFractionSupported() {
  TMySQLConnection* c = Connection();
  return c ? c->IsFractionSupported() : false;
}

// ---- properties ----

bool TMySQLRecordSet::SetProp(int32_t id, const Variant& value) {
  // Options other than these may change how a result is described.
  switch (id) {
    case prFetchAll:
    case prFetchRows:
    case prFetchBlockBytes:
    case prUniDirectional:
    case prIndexFieldNames:
    case prQueryTimeout:
    case myprop::prOpenNext:
    case myprop::prKillOnClose: break;
    default: FDescribedKey.clear();
  }
  switch (id) {
    case prFetchAll:
      if (!FFetchAllLocked) FFetchAll = value.AsBoolean() && !FUniDirectional;
      return true;
    case myprop::prAllColumnsAsString: AllColumnsAsString = value.AsBoolean(); return true;
    case myprop::prOpenNext: FMyCommand->SetOpenNext(value.AsBoolean()); return true;
    case prQueryTimeout:
      if (!FMyCommand) Check(__LINE__);
      return FMyCommand->SetProp(prQueryTimeout, value);
    case myprop::prZeroDateAsNull: ZeroDateAsNull = value.AsBoolean(); return true;
    case myprop::prNumbersAndDatesAsString: NumbersAndDatesAsString = value.AsBoolean(); return true;
    case myprop::prTinyInt1AsBoolean:
      TinyInt1AsBoolean = value.AsBoolean();
      if (FMyCommand) FMyCommand->SetTinyInt1AsBoolean(TinyInt1AsBoolean);
      return true;
    case myprop::prKillOnClose: KillOnClose = value.AsBoolean(); return true;
    case myprop::prUseHandler: UseHandler = value.AsBoolean(); return true;
    case myprop::prBinaryColumnsAsString: BinaryColumnsAsString = value.AsBoolean(); return true;
    default: return TNXRecordSet::SetProp(id, value);
  }
}

bool TMySQLRecordSet::GetProp(int32_t id, Variant& value) {
  switch (id) {
    case myprop::prOpenNext: value = Variant(FMyCommand->GetOpenNext()); return true;
    case prQueryTimeout:
      if (!FMyCommand) Check(__LINE__);
      value = Variant(FMyCommand->GetCommandTimeout());
      return true;
    case myprop::prTinyInt1AsBoolean: value = Variant(TinyInt1AsBoolean); return true;
    case myprop::prKillOnClose: value = Variant(KillOnClose); return true;
    case myprop::prBinaryColumnsAsString: value = Variant(BinaryColumnsAsString); return true;
    case myprop::prZeroDateAsNull: value = Variant(ZeroDateAsNull); return true;
    case myprop::prAllColumnsAsString: value = Variant(AllColumnsAsString); return true;
    case myprop::prNumbersAndDatesAsString: value = Variant(NumbersAndDatesAsString); return true;
    case myprop::prUseHandler: value = Variant(UseHandler); return true;
    default: return TNXRecordSet::GetProp(id, value);
  }
}

// ---- prepared state ----

bool TMySQLRecordSet::IsSkipPrepare() {
  if (!FMyCommand || !FMyCommand->GetReadOutParams()) return false;
  const AnsiString& sql = FMyCommand->GetSQL();
  const size_t sel = sql.find("; SELECT ");
  if (sel == AnsiString::npos) return false;
  const size_t from = sql.find(" FROM ");
  return from == AnsiString::npos || from < sel;
}

bool TMySQLRecordSet::GetPreparedRS() { return Prepared() && !IsSkipPrepare(); }

void TMySQLRecordSet::InternalPrepare() {
  // Fields kept from an unprepared open are not the prepared statement's.
  FKeepFieldsOnClose = false;
  if (FKeptFields) ClearFields();
  if (IsSkipPrepare()) return;
  try {
    TNXRecordSet::InternalPrepare();
    if (!FMyCommand->GetStmt()) Check(__LINE__);
    TMySQLAPI& api = MyGlue::Api(*Connection());
    FMyCommand->SetCommandType(api.mysql_stmt_field_count(FMyCommand->GetStmt()) != 0
                                   ? TCommandType::ctCursor
                                   : TCommandType::ctStatement);
    FMyCommand->SetResult(api.mysql_stmt_result_metadata(FMyCommand->GetStmt()));
  } catch (...) {
    InternalUnPrepare();
    throw;
  }
}

void TMySQLRecordSet::InternalUnPrepare() {
  if (FMyCommand->GetResult() && FMyCommand->GetStmt()) FMyCommand->SetResult(nullptr);
  try {
    TNXRecordSet::InternalUnPrepare();
  } catch (...) {
    FMyCommand->SetCursorState(TCursorState::csInactive);
    FMyCommand->SetCommandType(TCommandType::ctUnknown);
    FMyCommand->ReleaseSwapConnection(false);
    throw;
  }
  FMyCommand->SetCursorState(TCursorState::csInactive);
  FMyCommand->SetCommandType(TCommandType::ctUnknown);
  FMyCommand->ReleaseSwapConnection(false);
}

// ---- execution ----

void TMySQLRecordSet::ExecCommand(int32_t iters, int32_t offset) {
  FOpenNextState = TMyOpenNextState::osNotChecked;
  ForgetRowAhead();
  RefreshConnectionFacts();
  try {
    TNXRecordSet::ExecCommand(iters, offset);
    if (FMyCommand->GetOpenNext() && FMyCommand->GetCommandType() == TCommandType::ctUnknown)
      FMyCommand->UseNextResult();
  } catch (...) {
    try {
      FreeResult(false, true);
    } catch (...) {
    }
    FMyCommand->ReleaseSwapConnection(false);
    throw;
  }
  if (FMyCommand->GetResult()) {
    FMyCommand->SetCommandType(TCommandType::ctCursor);
    FMyCommand->SetCursorState(TCursorState::csExecuted);
  } else if (!FMyCommand->GetOpenNext()) {
    FMyCommand->SetCommandType(TCommandType::ctStatement);
    FreeResult(true, true);
    if (FMyCommand->GetNextResult()) {
      FMyCommand->UseNextResult();
      FMyCommand->SetCommandType(TCommandType::ctCursor);
      FMyCommand->SetCursorState(TCursorState::csExecuted);
    }
  }
  if (FMyCommand->GetCommandType() != TCommandType::ctCursor)
    FMyCommand->SetCursorState(TCursorState::csInactive);
}

void TMySQLRecordSet::InternalOpen(bool disableInitFields) {
  // Targets left from an earlier cursor are never written: the caller links
  // them again before it fetches.
  ClearBoundTargets();
  FKeepFieldsOnClose = false;
  // The memory kept from the rows of earlier opens stays only for opens
  // that ask for it.
  FStored.SetKeepChunks(KeepStoredRowsMemory);
  try {
    TNXRecordSet::InternalOpen(disableInitFields);
  } catch (...) {
    try {
      FreeResult(false, true);
    } catch (...) {
    }
    throw;
  }
}

void TMySQLRecordSet::InternalClose() {
  // A failure while the rest is read ends the close only after the record
  // set is closed.
  FCloseFailure = nullptr;
  try {
    if (FMyCommand->GetOpenNext())
      FreeResult(true, true);
    else
      DrainResults();
  } catch (...) {
    FCloseFailure = std::current_exception();
  }
  std::exception_ptr failure = std::exchange(FCloseFailure, nullptr);
  FMyCommand->SetCursorState(TCursorState::csInactive);
  if (!GetPreparedRS()) FMyCommand->SetCommandType(TCommandType::ctUnknown);
  // Only the server's columns have a MySQL type (a catalog result's fields
  // are plain ones).
  for (int32_t i = 0; i < Fields().Count(); ++i) {
    auto* f = dynamic_cast<TMySQLFieldDesc*>(Fields().Items(i));
    if (f && f->MySQLType == myct::Timestamp && f->TableInfo) MyGlue::ResetMaxTimestamp(*f->TableInfo);
  }
  FKeptRecords = nullptr;
  FKeptRows = 0;
  ReleaseStoredRows();
  TNXRecordSet::InternalClose();
  FDecoder.ReleaseSpareBlobs();
  // The clearing of the fields that follows the close keeps them.
  FKeepFieldsOnClose = AutoInitFields && !Prepared() && SmartFetchState == TSmartFetchState::sfNone;
  if (failure) std::rethrow_exception(failure);
}

void TMySQLRecordSet::DrainResults() {
  FDraining = true;
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } reset{FDraining};
  do {
    FreeResult(true, true);
    if (FMyCommand) FMyCommand->UseNextResult();
  } while (FOpenNextState == TMyOpenNextState::osMoreResults);
}

void TMySQLRecordSet::Reopen() {
  DrainResults();
  TNXRecordSet::Reopen();
}

void TMySQLRecordSet::SetToEnd() {
  // (Stored rows held as records up to the last row are at their end; the
  // rows added after them become records.)
  if (!FStoredActive || FStoredNext < FStored.Count()) FetchAll();
  while (FStoredActive && FStoredNext < StoredTotal() && Fetch(false)) {
  }
  TNXRecordSet::SetToEnd();
}

void TMySQLRecordSet::BreakFetch() {
  // The fetch that runs ends with the cancel (never with a seeming end of
  // the rows); a server that is still sending is stopped, so that a fetch
  // waiting for its rows ends at once. The fetching thread's close waits
  // for the KILL to arrive.
  std::lock_guard<std::recursive_mutex> stopping(FMyCommand->StopLock());
  TNXRecordSet::BreakFetch();
  EMyError refused;
  if (!FMyCommand->StopStreaming(&refused) && refused.ErrorCode() != 0) {
    // The server goes on sending: the fetch reads on as if nothing had
    // been asked, and the cancel answers the server's refusal.
    FFetchBreakRequested = false;
    throw refused;
  }
}

bool TMySQLRecordSet::CanDisconnect() {
  if (!FMyCommand || !Connection()) Check(__LINE__);
  bool result = TNXRecordSet::CanDisconnect();
  if (result && UseHandler) result = Connection()->GetIsClient41() && Connection()->GetIsServer41();
  return result;
}

bool TMySQLRecordSet::RowsReturn() {
  if (FMyCommand->GetCommandType() != TCommandType::ctUnknown) return TNXRecordSet::RowsReturn();
  return FMyCommand->GetResult() != nullptr ||
         (FMyCommand->GetOpenNext() && FMyCommand->GetNextResult() != nullptr);
}

bool TMySQLRecordSet::RequiredReInitFields() {
  if (!FMyCommand->GetReadOutParams() || !FMyCommand->GetResult() || FValueLengths.empty())
    return false;
  TMySQLAPI& api = MyGlue::Api(*Connection());
  return FValueLengths.size() != api.mysql_num_fields(FMyCommand->GetResult());
}

void TMySQLRecordSet::Disconnect() {
  if (!GetPreparedRS()) {
    try {
      FreeResult(false, true);
    } catch (...) {
    }
  }
  RefreshConnectionFacts();
  TNXRecordSet::Disconnect();
}

// ---- freeing results ----

void TMySQLRecordSet::FreeResult(bool nextResult, bool drainRows) {
  // A row read ahead goes with its result (drained or freed here).
  ForgetRowAhead();
  TMySQLCommand* cmd = FMyCommand;
  if (!cmd) return;
  TMySQLConnection* c = cmd->GetMyConnection();
  bool locked = false;
  if (c && !cmd->HasSwapConnection()) {
    c->Lock();
    locked = true;
  }
  auto unlock = [&] {
    if (locked) {
      c->Release();
      locked = false;
    }
  };
  FBinds.clear();
  FClientBinds.Clear();
  try {
    if (GetPreparedRS()) {
      // Rows read into memory end here, read or failed: the statement goes
      // back to its own session (the rest of its exchange goes with the
      // memory).
      struct TStoredEnd {
        TMySQLCommand* Cmd;
        ~TStoredEnd() {
          if (!Cmd->HasStoredRows()) return;
          try {
            Cmd->ReleaseSwapConnection(true);
          } catch (...) {
          }
        }
      } storedEnd{cmd};
      const TCommandType type = cmd->GetCommandType();
      if (cmd->GetCursorState() != TCursorState::csPrepared && type == TCommandType::ctCursor &&
          cmd->GetStmt()) {
        // The statement's remaining rows are read and thrown away.
        TMySQLAPI& api = MyGlue::Api(*c);
        int32_t status = static_cast<int32_t>(api.mysql_stmt_errno(cmd->GetStmt()));
        // A client library discards them itself (its rows need binds).
        if (api.UsesCallerBinds()) {
          cmd->CheckStmt(status);
          status = MYSQL_NO_DATA;
          cmd->CheckStmt(api.mysql_stmt_free_result(cmd->GetStmt()));
        }
        if (status != MYSQL_NO_DATA) {
          cmd->CheckStmt(status);
          cmd->CheckStmt(api._mysql_stmt_bind_result(cmd->GetStmt(), FBinds));
          const bool killed = DiscardRest([&] {
            MYSQL_ROW row = nullptr;
            status = api._mysql_stmt_fetch(cmd->GetStmt(), row);
            return status == 0;
          });
          // The server's end of a statement it stopped is no error here.
          if (status != MYSQL_NO_DATA && status != 101 &&
              !(killed && api.mysql_stmt_errno(cmd->GetStmt()) == kQueryInterrupted))
            cmd->CheckStmt(status);
        }
      }
      // The statement's rows are all read: the session is free again.
      if (cmd->GetCursorState() != TCursorState::csPrepared) cmd->SetFetchingCounted(false);
    } else if (!c || !MyGlue::Session(*c)) {
      FOpenNextState = TMyOpenNextState::osNoMoreResults;
      cmd->SetCommandType(TCommandType::ctUnknown);
      cmd->SetCursorState(TCursorState::csInactive);
    } else {
      TMySQLAPI& api = MyGlue::Api(*c);
      MYSQL session = MyGlue::Session(*c);
      if (MYSQL_RES res = cmd->GetResult()) {
        bool killed = false;
        if (drainRows) killed = DiscardRest([&] { return api.mysql_fetch_row(res) != nullptr; });
        cmd->SetFetchingCounted(false);
        // The rest ended with the connection lost, or at a message past the
        // client's limit whose rest is still on the wire: nothing follows
        // it.
        const int32_t code = static_cast<int32_t>(api.mysql_errno(session));
        const bool refused = !killed && code == CR_NET_PACKET_TOO_LARGE;
        const bool lost = !killed && (TMySQLConnection::IsLinkFailureCode(code) || refused);
        if (FIsClient41 && !killed && !lost && api.mysql_more_results(session)) {
          FOpenNextState = TMyOpenNextState::osMoreResults;
        } else {
          FOpenNextState = TMyOpenNextState::osNoMoreResults;
          api.mysql_free_result(res);
          cmd->SetResult(nullptr);
          if (lost) {
            // The connection is marked lost (the session dropped), so that
            // the next result or statement reports the loss; the close
            // itself goes on. A refused message ends the close with the
            // loss, as it ends a fetch.
            try {
              c->MySQLError();
            } catch (...) {
              if (refused) FCloseFailure = std::current_exception();
            }
          }
          unlock();
          cmd->ReleaseSwapConnection(killed);
          c = cmd->GetMyConnection();
          res = nullptr;
        }
        if (res) {
          api.mysql_free_result(res);
          cmd->SetResult(nullptr);
        }
      } else if (cmd->ResultErrorPending()) {
        // Nothing follows a failed statement.
        FOpenNextState = TMyOpenNextState::osNoMoreResults;
      } else if (FOpenNextState != TMyOpenNextState::osNoMoreResults) {
        // Without a result of its own, another result follows when one was
        // read ahead or the session announces one (a statement that failed
        // announces none).
        FOpenNextState = cmd->GetNextResult() || (FIsClient41 && api.mysql_more_results(session))
                             ? TMyOpenNextState::osMoreResults
                             : TMyOpenNextState::osNoMoreResults;
      }
      if (FOpenNextState != TMyOpenNextState::osNoMoreResults && nextResult && FIsClient41) {
        c = cmd->GetMyConnection();
        TMySQLAPI& api2 = MyGlue::Api(*c);
        MYSQL s2 = MyGlue::Session(*c);
        while (!cmd->GetNextResult()) {
          int32_t status;
          try {
            // The statement runs on the server until its next result comes:
            // a cancel on another thread stops it there. The move to the
            // next result (not a close reading the rest) waits under the
            // query time-out.
            status = cmd->WaitNextResult(cmd->GetOpenNext() && !FDraining);
          } catch (...) {
            // Timed out: nothing of the statement's answer is left.
            FOpenNextState = TMyOpenNextState::osError;
            cmd->SetCursorState(TCursorState::csInactive);
            cmd->SetCommandType(TCommandType::ctUnknown);
            cmd->SetFetchingCounted(false);
            throw;
          }
          if (status == 0) {
            FOpenNextState = TMyOpenNextState::osMoreResults;
          } else if (status == -1) {
            FOpenNextState = TMyOpenNextState::osNoMoreResults;
          } else if (FDraining && cmd->AnswerStopped() && api2.mysql_errno(s2) == kQueryInterrupted) {
            // The close stopped the rest of the answer: the server's end of
            // it is no error.
            FOpenNextState = TMyOpenNextState::osNoMoreResults;
          } else if (cmd->KeepResultError()) {
            // A later statement of a batch failed: its error is its result.
            FOpenNextState = TMyOpenNextState::osNoMoreResults;
          } else {
            FOpenNextState = TMyOpenNextState::osError;
            cmd->SetCursorState(TCursorState::csInactive);
            cmd->SetCommandType(TCommandType::ctUnknown);
            // The error ends the exchange: the session is free again.
            cmd->SetFetchingCounted(false);
            cmd->Check(status);
          }
          if (FOpenNextState != TMyOpenNextState::osMoreResults) break;
          cmd->SetPrevRowsAffected(cmd->GetRowsAffected());
          cmd->SetNextResultRowsAffected(cmd->CalcRowsAffected());
          MYSQL_RES next = api2.mysql_use_result(s2);
          try {
            cmd->Check();
          } catch (...) {
            if (next) api2.mysql_free_result(next);
            throw;
          }
          cmd->SetNextResult(next);
          if (!next) cmd->RecordRowCount(cmd->GetNextResultRowsAffected());
        }
        if (FOpenNextState != TMyOpenNextState::osMoreResults) {
          unlock();
          cmd->ReleaseSwapConnection(false);
        }
      }
      // The statement's exchange goes on (a later result held or announced):
      // the session is busy with it until it is read, so a statement of
      // another command first has the rest read into memory (FreeSession).
      // Once its last result is read, the session is free again.
      if (FOpenNextState == TMyOpenNextState::osMoreResults && FIsClient41)
        cmd->SetFetchingCounted(true);
      else if (FOpenNextState == TMyOpenNextState::osNoMoreResults)
        cmd->SetFetchingCounted(false);
    }
  } catch (...) {
    const TCursorState s = cmd->GetCursorState();
    if (s == TCursorState::csFetching || s == TCursorState::csFetchingAll)
      cmd->SetCursorState(TCursorState::csFetched);
    unlock();
    throw;
  }
  const TCursorState s = cmd->GetCursorState();
  if (s == TCursorState::csFetching || s == TCursorState::csFetchingAll)
    cmd->SetCursorState(TCursorState::csFetched);
  unlock();
}

bool TMySQLRecordSet::DiscardRest(const std::function<bool()>& next) {
  TMySQLCommand* cmd = FMyCommand;
  // A single SELECT can be stopped on the server: what is left of it is
  // worth nothing once its cursor closes. (Later statements of a batch or a
  // call must still run, so their rest is read.) A cancelled cursor was
  // stopped by the cancel; a closed one is stopped after reading on for a
  // moment, which ends most results on their own. Only the statement stops
  // (KILL QUERY): the session and its server thread go on, whatever the
  // kill-on-close option says.
  bool mayStop = !cmd->HasStoredRows();
  bool killed = false;
  if (FFetchBreakRequested) {
    // The cancel stopped the statement (BreakFetch): its KILL has arrived
    // once the lock is free, and only what was on its way is left.
    std::lock_guard<std::recursive_mutex> stopped(cmd->StopLock());
    killed = mayStop;
    mayStop = false;
  }
  const int64_t stopAt = TNXVio::MonotonicNowMs() + kReadOnBeforeStopMs;
  // A server that goes on sending after the statement was stopped gets the
  // time a cancelled answer gets; then the connection is given up.
  int64_t giveUpAt = killed ? cmd->StoppedAnswerDeadline() : 0;
  for (uint32_t n = 1; next(); ++n) {
    if (mayStop && n % 256 == 0 && TNXVio::MonotonicNowMs() >= stopAt) {
      killed = IsSingleSelect() && cmd->StopStreaming();
      mayStop = false;
      if (killed) giveUpAt = cmd->StoppedAnswerDeadline();
    }
    if (giveUpAt != 0 && n % 64 == 0 && TNXVio::MonotonicNowMs() >= giveUpAt) {
      cmd->GiveUpStoppedAnswer();
      break;
    }
  }
  return killed;
}

bool TMySQLRecordSet::IsSingleSelect() {
  auto parser = FMyCommand->GetParserClass()->Create(FMyCommand->GetSQL());
  parser->SkipComments = true;
  parser->SkipBlanks = false;
  return parser->ToLexem(lxSELECT) != tokEnd && parser->ToLexem(lxSemicolon) == tokEnd;
}

// ---- fetching ----

void TMySQLRecordSet::PrepareDecoder() {
  FDecoder.Options.UseUnicode = FUseUnicode;
  FDecoder.Options.TrimFixedChar = TrimFixedChar;
  FDecoder.Options.ZeroDateAsNull = ZeroDateAsNull;
  FDecoder.Options.NullForZeroSerialDate = FNullForZeroSerialDate;
  FDecoder.Options.Prepared = GetPreparedRS();
  FDecoder.Options.Utf8Text = FIsUTF8;
  TMySQLConnection* c = Connection();
  FDecoder.Options.Converter = c ? c->GetTextConverter() : nullptr;
  FDecoder.Heap = &StringHeap();
  // Rows a scrollable cursor keeps hold their blob values packed.
  FDecoder.PackBlobs = !FUniDirectional;
  FDecoder.OnTimestamp = [](const TMySQLFieldDesc& field, double value) {
    if (field.TableInfo) MyGlue::RaiseMaxTimestamp(*field.TableInfo, value);
  };
}

void TMySQLRecordSet::AllocFetchBuffer() {
  if (!FNullFlags.empty()) return;
  int32_t n = Fields().Count();
  while (n > 0 && Fields().Items(n - 1)->FieldDescKind == TFieldDescKind::fdkCalculated) --n;
  FNullFlags.assign(static_cast<size_t>(n), 0);
  FValueLengths.assign(static_cast<size_t>(n), 0);
  // The built-in protocol facade decodes values in place from the received
  // row; a client-library facade needs caller-allocated binds.
  if (UsesClientBinds()) AllocClientBinds();
}

bool TMySQLRecordSet::UsesClientBinds() {
  TMySQLConnection* c = Connection();
  return c && GetPreparedRS() && MyGlue::Api(*c).UsesCallerBinds();
}

void TMySQLRecordSet::AllocClientBinds() {
  if (SmartFetchState != TSmartFetchState::sfNone) Check(__LINE__);
  TFieldDescs& fields = Fields();
  if (fields.Count() == 0) return;
  std::vector<uint16_t> types;
  types.reserve(static_cast<size_t>(fields.Count()));
  for (int32_t i = 0; i < fields.Count(); ++i) types.push_back(GetCorrectedDataType(*fields.Items(i)));
  FClientBinds.Alloc(fields, types, MyGlue::CharWidth(*Connection()));
}

void TMySQLRecordSet::GetDataFromRowPrepClient(void* recBuf) {
  if (FReadDataAfterFetch) Check(__LINE__);
  TMySQLCommand* cmd = FMyCommand;
  FClientBinds.GetDataFromRowPrepClient(
      FDecoder, Fields(), recBuf, DataSize, [&](uint32_t column, unsigned long offset) {
        return FAPI->_mysql_stmt_fetch_column(cmd->GetStmt(), FClientBinds.Binds, column, offset);
      });
}

bool TMySQLRecordSet::InternalFetch(bool fetchBack) {
  if (FStoredActive) {
    // Blocks of stored rows: at least 256 rows, so that reading every row
    // again (FetchAll) takes few blocks, but no more than the rows left and
    // one (a short result makes no block of records it never fills; the
    // block cut short tells that every row is read).
    const int32_t wanted = FFetchRows;
    const size_t left = fetchBack ? FStoredFirst : StoredTotal() - std::min(StoredTotal(), FStoredNext);
    FFetchRows = std::clamp<int32_t>(FFetchRows, 256, MaxFetchRows);
    if (left < static_cast<size_t>(FFetchRows)) FFetchRows = static_cast<int32_t>(left + 1);
    struct TRestore {
      int32_t& Rows;
      int32_t Value;
      ~TRestore() { Rows = Value; }
    } restore{FFetchRows, wanted};
    return TNXRecordSet::InternalFetch(fetchBack);
  }
  TMySQLCommand* cmd = FMyCommand;
  TMySQLConnection* c = Connection();
  MYSQL_RES res = cmd ? cmd->GetResult() : nullptr;
  if (FRowAhead != TRowAhead::raNone && FRowAheadResult != res) ForgetRowAhead();
  if (fetchBack || !res || !c || FReadDataAfterFetch || SmartFetchState != TSmartFetchState::sfNone ||
      GetPreparedRS() || !FetchingAccessible(fetchBack)) {
    ForgetRowAhead();
    return TNXRecordSet::InternalFetch(fetchBack);
  }
  FAPI = &MyGlue::Api(*c);
  // A row read ahead by a call that failed before its block was filled (no
  // room for the block) is still the client's current row: it is not read
  // again, and not lost.
  if (FRowAhead == TRowAhead::raNone) {
    FRowAheadResult = res;
    TFetchWait wait(FAPI, *c, cmd->GetCommandTimeout());
    try {
      FRowAheadRow = FAPI->mysql_fetch_row(res);
      if (!FRowAheadRow) cmd->Check();
      FRowAhead = FRowAheadRow ? TRowAhead::raRow : TRowAhead::raEnd;
    } catch (...) {
      std::exception_ptr timedOut = wait.TimedOut(*c);
      FRowAheadError = timedOut ? timedOut : std::current_exception();
      FRowAhead = TRowAhead::raError;
    }
  }
  if (FRowAhead != TRowAhead::raEnd) return TNXRecordSet::InternalFetch(fetchBack);
  // Nothing comes: the block the framework fills (and clears again) is the
  // one the cursor holds at its size, or a block of one record.
  TBlockManager& bm = BlockMan();
  const int32_t wanted = FFetchRows;
  FFetchRows = bm.FirstBlock && (FUniDirectional || CanFetchBack()) ? BlockItemCount(bm.FirstBlock) : 1;
  struct TRestore {
    int32_t& Rows;
    int32_t Value;
    ~TRestore() { Rows = Value; }
  } restore{FFetchRows, wanted};
  return TNXRecordSet::InternalFetch(fetchBack);
}

// ---- stored rows ----

TMyStoredRows::TChunk::TChunk(size_t size)
    : FData(static_cast<uint8_t*>(size >= ChunkSize ? AllocMapped(size) : std::malloc(size))), FSize(size) {
  if (!FData) throw std::bad_alloc();
}

TMyStoredRows::TChunk::~TChunk() { Reset(); }

TMyStoredRows::TChunk& TMyStoredRows::TChunk::operator=(TChunk&& other) noexcept {
  if (this != &other) {
    Reset();
    FData = other.FData;
    FSize = other.FSize;
    other.FData = nullptr;
  }
  return *this;
}

void TMyStoredRows::TChunk::Reset() {
  if (FSize >= ChunkSize) FreeMapped(FData, FSize);
  else std::free(FData);
  FData = nullptr;
}

void TMyStoredRows::Clear() {
  // The pages of the rows' places are ordinary allocations: many of them
  // go back to the system, not only to the allocator (the chunks of rows
  // are mapped on their own).
  const bool manyPages = FPages.size() * PageRows * sizeof(const uint8_t*) >= ReturnPagesAfterBytes;
  if (FKeepChunks)
    for (TChunk& c : FChunks)
      if (c && FKeptChunkBytes + c.Size() <= MaxKeptChunkBytes) {
        FKeptChunkBytes += c.Size();
        FKeptChunks.push_back(std::move(c));
      }
  FChunks.clear();
  FChunkRows.clear();
  FPages.clear();
  FChunkUsed = FChunkSize = 0;
  FCount = FColumns = 0;
  if (manyPages) ReturnFreedMemory();
}

void TMyStoredRows::SetKeepChunks(bool keep) {
  FKeepChunks = keep;
  if (keep) return;
  FKeptChunks.clear();
  FKeptChunkBytes = 0;
}

void TMyStoredRows::Release(size_t from, size_t to) {
  for (size_t c = 0; c < FChunks.size(); ++c) {
    const size_t first = FChunkRows[c];
    const size_t end = c + 1 < FChunks.size() ? FChunkRows[c + 1] : FCount;
    if (FChunks[c] && first >= from && end <= to) FChunks[c].Reset();
  }
}

namespace {

// A value's bytes: most values of a row are a few bytes long, copied here
// without a call (overlapping moves of fixed sizes, nothing read past the
// value).
inline void CopyValue(uint8_t* dest, const uint8_t* source, uint32_t len) {
  if (len > 16) {
    std::memcpy(dest, source, len);
  } else if (len >= 8) {
    std::memcpy(dest, source, 8);
    std::memcpy(dest + len - 8, source + len - 8, 8);
  } else if (len >= 4) {
    std::memcpy(dest, source, 4);
    std::memcpy(dest + len - 4, source + len - 4, 4);
  } else if (len > 0) {
    dest[0] = source[0];
    dest[len / 2] = source[len / 2];
    dest[len - 1] = source[len - 1];
  }
}

}  // namespace

void TMyStoredRows::Append(size_t columns, const int32_t* lengths, const uint8_t* const* values,
                           const uint8_t* nulls) {
  if (FCount == 0) FColumns = columns;
  if (columns != FColumns) throw Exception("The rows of a result differ in their columns");
  size_t size = 0;
  for (size_t k = 0; k < columns; ++k) {
    if (nulls[k]) {
      ++size;
      continue;
    }
    const auto len = static_cast<size_t>(std::max(lengths[k], 0));
    size += len + (len < 251 ? 1 : len < 0x10000 ? 3 : len < 0x1000000 ? 4 : 5);
  }
  if (FChunks.empty() || FChunkSize - FChunkUsed < size) {
    size_t chunk = std::max(size, FChunks.empty() ? FirstChunkSize : ChunkSize);
    // A kept chunk large enough serves first.
    const auto kept = std::find_if(FKeptChunks.begin(), FKeptChunks.end(),
                                   [&](const TChunk& c) { return c.Size() >= chunk; });
    if (kept != FKeptChunks.end()) {
      chunk = kept->Size();
      FKeptChunkBytes -= chunk;
      FChunks.push_back(std::move(*kept));
      FKeptChunks.erase(kept);
    } else {
      FChunks.emplace_back(chunk);
    }
    FChunkRows.push_back(FCount);
    FChunkSize = chunk;
    FChunkUsed = 0;
  }
  uint8_t* const start = FChunks.back().Data() + FChunkUsed;
  uint8_t* p = start;
  for (size_t k = 0; k < columns; ++k) {
    if (nulls[k]) {
      *p++ = 251;
      continue;
    }
    const auto len = static_cast<uint32_t>(std::max(lengths[k], 0));
    if (len < 251) {
      *p++ = static_cast<uint8_t>(len);
    } else {
      const int bytes = len < 0x10000 ? 2 : len < 0x1000000 ? 3 : 4;
      *p++ = static_cast<uint8_t>(250 + bytes);
      for (int b = 0; b < bytes; ++b) *p++ = static_cast<uint8_t>(len >> (8 * b));
    }
    CopyValue(p, values[k], len);
    p += len;
  }
  FChunkUsed += size;
  if (FCount % PageRows == 0) FPages.push_back(std::make_unique_for_overwrite<const uint8_t*[]>(PageRows));
  FPages.back()[FCount % PageRows] = start;
  ++FCount;
}

void TMyStoredRows::Read(size_t row, int32_t* lengths, const uint8_t** values, uint8_t* nulls) const {
  const uint8_t* p = FPages[row / PageRows][row % PageRows];
  for (size_t k = 0; k < FColumns; ++k) {
    uint32_t len = *p++;
    if (len == 251) {
      nulls[k] = 1;
      lengths[k] = 0;
      values[k] = nullptr;
      continue;
    }
    if (len > 251) {
      const int bytes = static_cast<int>(len) - 250;
      len = 0;
      for (int b = 0; b < bytes; ++b) len |= static_cast<uint32_t>(*p++) << (8 * b);
    }
    nulls[k] = 0;
    lengths[k] = static_cast<int32_t>(len);
    values[k] = p;
    p += len;
  }
}

bool TMySQLRecordSet::StoresRowsAsReceived() {
  TMySQLCommand* cmd = FMyCommand;
  if (!StoreRowsAsReceived || !FFetchAll || FUniDirectional || FReadDataAfterFetch ||
      SmartFetchState != TSmartFetchState::sfNone || OnBeforeFetch || FParent || ClonedCount() > 0 ||
      FilterFunc || FilterRecordFunc || FilterExtraFunc || Filtered() || GetIndexFieldCount() > 0 ||
      CachedUpdates || !cmd || cmd->GetReadOutParams() || Fields().Count() == 0 || !Connection())
    return false;
  if (GetPreparedRS()) return cmd->GetStmt() != nullptr && !UsesClientBinds();
  return cmd->GetResult() != nullptr;
}

void TMySQLRecordSet::FetchAtOpen() {
  ReleaseStoredRows();
  if (!StoresRowsAsReceived()) {
    TNXRecordSet::FetchAtOpen();
    return;
  }
  StoreRows();
  FStoredFirst = FStoredNext = 0;
  FStoredActive = true;
  // The first block, as a result read on demand holds it after the open.
  Fetch(false);
}

void TMySQLRecordSet::StoreRows() {
  ForgetRowAhead();
  TMySQLCommand* cmd = FMyCommand;
  TMySQLConnection* c = Connection();
  if (!c || !cmd) Check(__LINE__);
  FAPI = &MyGlue::Api(*c);
  const bool prepared = GetPreparedRS();
  AllocFetchBuffer();
  FStored.Clear();
  FStored.SetKeepChunks(KeepStoredRowsMemory);
  TFetchWait wait(FAPI, *c, cmd->GetCommandTimeout());
  try {
    if (prepared) cmd->CheckStmt(FAPI->_mysql_stmt_bind_result(cmd->GetStmt(), FBinds));
    for (size_t i = 0;; ++i) {
      if ((i & 1023) == 1023) CheckFetchBreak();
      MYSQL_ROW row = nullptr;
      if (prepared) {
        const int32_t status = FAPI->_mysql_stmt_fetch(cmd->GetStmt(), row);
        if (status == MYSQL_NO_DATA) break;
        if (status != 0 && status != 101) cmd->CheckStmt(status);
        if (!row) break;
        FAPI->_mysql_stmt_fetch_lengths(row, FValueLengths);
      } else {
        if (!cmd->GetResult()) Check(__LINE__);
        row = FAPI->mysql_fetch_row(cmd->GetResult());
        if (!row) {
          cmd->Check();
          break;
        }
      }
      if (FValueAddresses.size() < FValueLengths.size()) {
        FValueAddresses.resize(FValueLengths.size());
        FValueNulls.resize(FValueLengths.size());
      }
      const auto columns = static_cast<size_t>(FAPI->_mysql_fetch_row_values(
          prepared ? nullptr : cmd->GetResult(), row, FValueLengths, FValueAddresses, FValueNulls));
      if (columns > FValueLengths.size() || columns > FValueAddresses.size()) Check(__LINE__);
      if (!prepared && OnTextRowStored)
        OnTextRowStored(columns, FValueLengths.data(), FValueAddresses.data(), FValueNulls.data());
      FStored.Append(columns, FValueLengths.data(), FValueAddresses.data(), FValueNulls.data());
    }
    // Every row is in the stored rows now: the connection need not keep the
    // room a long row took beside them (a long value would be held three
    // times once its block is decoded).
    if (TMySQLAPIDirect* direct = FAPI->AsDirect()) direct->_mysql_release_row_storage(MyGlue::Session(*c));
    wait.Lift();
    FreeResult(!prepared, true);
    cmd->SetCursorState(TCursorState::csFetched);
  } catch (...) {
    const std::exception_ptr timedOut = wait.TimedOut(*c);
    wait.Lift();
    FStored.Clear();
    try {
      FreeResult(false, false);
    } catch (...) {
    }
    if (timedOut) std::rethrow_exception(timedOut);
    throw;
  }
}

void TMySQLRecordSet::FetchStoredBlock(PBlockHeader block, bool fetchBack, int32_t& rows) {
  rows = 0;
  const auto count = static_cast<size_t>(BlockItemCount(block));
  const size_t total = StoredTotal(), stored = FStored.Count();
  // The block's rows: from, and the rows after it up to the end, the
  // deleted ones left out (and those next to the rows read passed over).
  size_t from, end;
  if (FStoredDeleted.empty()) {
    from = fetchBack ? FStoredFirst - std::min(count, FStoredFirst) : std::min(total, FStoredNext);
    end = fetchBack ? FStoredFirst : from + std::min(count, total - from);
  } else if (fetchBack) {
    end = FStoredFirst;
    from = end;
    for (size_t taken = 0; from > 0 && taken < count; --from)
      if (!std::binary_search(FStoredDeleted.begin(), FStoredDeleted.end(), from - 1)) ++taken;
    while (from > 0 && std::binary_search(FStoredDeleted.begin(), FStoredDeleted.end(), from - 1)) --from;
  } else {
    from = std::min(total, FStoredNext);
    end = from;
    for (size_t taken = 0; end < total && taken < count; ++end)
      if (!std::binary_search(FStoredDeleted.begin(), FStoredDeleted.end(), end)) ++taken;
    while (end < total && std::binary_search(FStoredDeleted.begin(), FStoredDeleted.end(), end)) ++end;
  }
  const size_t n = end - from - DeletedIn(from, end);
  if (n == 0) {
    if (fetchBack)
      FStoredFirst = from;
    else
      FStoredNext = end;
    if (FStoredFirst == 0 && FStoredNext >= total) ReleaseStoredRows();
    return;
  }
  PrepareDecoder();
  PrepareBoundTargets(false);
  KeepServerTexts(block, 0);
  struct TListed {
    bool& Set;
    TListed(bool& set, bool listed) : Set(set) { Set = listed; }
    ~TListed() { Set = false; }
  } listed(FRowFieldsSet, ListRowFields());
  const size_t columns = FStored.Columns();
  if (FValueLengths.size() < columns) FValueLengths.resize(columns);
  if (FValueAddresses.size() < columns) {
    FValueAddresses.resize(columns);
    FValueNulls.resize(columns);
  }
  size_t row = from;
  for (size_t i = 0; i < n; ++i, ++row) {
    while (!FStoredDeleted.empty() && std::binary_search(FStoredDeleted.begin(), FStoredDeleted.end(), row)) ++row;
    void* rec = BlockRecord(block, static_cast<int32_t>(i));
    if (row < stored) {
      FStored.Read(row, FValueLengths.data(), FValueAddresses.data(), FValueNulls.data());
      StoreRowValues(rec, static_cast<int32_t>(i), columns, false);
      if (OnStoredRowDecoded) OnStoredRowDecoded(rec, row);
    } else {
      // A row added after the stored rows: its kept record.
      std::memcpy(rec, FStoredAdded[row - stored].get(), static_cast<size_t>(RecordSize));
      AddRefComplexFields(rec, false);
    }
    ++rows;
    if (FStoredChanged.empty()) continue;
    // A row changed since it was stored takes its changed record.
    const auto changed = FStoredChanged.find(row);
    if (changed == FStoredChanged.end()) continue;
    FreeComplexFields(rec, true);
    std::memcpy(rec, changed->second.get(), static_cast<size_t>(RecordSize));
    AddRefComplexFields(rec, false);
  }
  if (fetchBack)
    FStoredFirst = from;
  else
    FStoredNext = end;
  // Every row is a record now: the stored rows are no longer needed.
  if (FStoredFirst == 0 && FStoredNext >= total) ReleaseStoredRows();
}

bool TMySQLRecordSet::Fetch(bool fetchBack) {
  if (!FStoredActive || FParent) return TNXRecordSet::Fetch(fetchBack);
  // The connection is done with the result (its state says so): the blocks
  // come from the stored rows.
  return FetchAndNotify(fetchBack);
}

void TMySQLRecordSet::FetchAll() {
  if (!FStoredActive || FParent) {
    TNXRecordSet::FetchAll();
    return;
  }
  // The rows held as records are not read again: their stored bytes go as
  // the others become records, so that both forms are never held whole
  // (from here on no record is let go, see CanLeaveRowsBehind).
  FStoredKeepRecords = true;
  // (No record held: every row is read from the first on.)
  if (!FirstItem && FStoredFirst > 0) DropStoredRecords(0);
  FStored.Release(FStoredFirst, FStoredNext);
  while (FStoredFirst > 0 && FirstItem && Fetch(true)) FStored.Release(FStoredFirst, FStoredNext);
  while (FStoredActive && Fetch(false)) FStored.Release(FStoredFirst, FStoredNext);
  if (FStoredFirst == 0 || !FirstItem) {
    ReleaseStoredRows();
    FRowsLeftBehind = false;
    FAllRowsFetched = true;
  }
}

int32_t TMySQLRecordSet::GetRecordCount() const {
  if (!FStoredActive) return RecordCount;
  const size_t total = StoredTotal(), next = std::min(FStoredNext, total);
  const auto ahead = static_cast<int64_t>(total - next - DeletedIn(next, total));
  return static_cast<int32_t>(std::min<int64_t>(INT32_MAX, RecordCount + std::max<int64_t>(0, ahead)));
}

bool TMySQLRecordSet::CanLeaveRowsBehind() const {
  return FStoredActive && !FStoredKeepRecords && !FParent && ClonedCount() == 0 && !FCache && !CachedUpdates &&
         !FilterFunc && !FilterRecordFunc && !FilterExtraFunc && !Filtered() && GetIndexFieldCount() == 0;
}

void TMySQLRecordSet::RowsLeftBehind(int64_t rows) {
  if (rows < 1) return;
  FStoredFirst = std::min(FStoredNext, StoredRowAfter(FStoredFirst, static_cast<size_t>(rows - 1)) + 1);
}

int64_t TMySQLRecordSet::StoredRowCount() {
  if (!CanLeaveRowsBehind()) return -1;
  // The records held are the rows FStoredFirst.. FStoredNext - 1 in order
  // but the deleted ones (a row updated in place is kept apart, see
  // KeepChangedRecord): a record with changes of its own to apply or an
  // old version to keep (cached updates) stays, and so do all rows.
  size_t held = 0;
  for (PItemHeader p = FirstItem; p; p = ItemNext(p), ++held)
    if (ItemStatus(p) != TItemStatus::isUnmodified || ItemRollback(p) ||
        ItemUpdateResult(p) != TUpdateRecAction::urNone)
      return -1;
  if (FStoredFirst > FStoredNext || held != FStoredNext - FStoredFirst - DeletedIn(FStoredFirst, FStoredNext))
    return -1;
  return static_cast<int64_t>(StoredTotal() - FStoredDeleted.size());
}

int64_t TMySQLRecordSet::StoredRowNumberOf(PItemHeader item) {
  if (!FStoredActive || !item) return 0;
  const int64_t n = RowNumberOf(item);
  return n > 0 ? static_cast<int64_t>(FStoredFirst - DeletedBefore(FStoredFirst)) + n : 0;
}

void TMySQLRecordSet::KeepChangedRecord(PItemHeader item) {
  if (!FStoredActive || !IsLiveItem(item)) return;
  const int64_t n = RowNumberOf(item);
  if (n < 1) return;
  const size_t row = StoredRowAfter(FStoredFirst, static_cast<size_t>(n - 1));
  auto at = FStoredChanged.find(row);
  if (at != FStoredChanged.end()) {
    FreeComplexFields(at->second.get(), true);
  } else {
    // The buffer first: a failed allocation leaves no entry without one.
    void* buf = nullptr;
    AllocRecBuf(buf);
    std::unique_ptr<void, TFreeRecBuf> owned(buf);
    at = FStoredChanged.emplace(row, std::move(owned)).first;
  }
  void* kept = at->second.get();
  std::memcpy(kept, ItemRecord(item), static_cast<size_t>(RecordSize));
  AddRefComplexFields(kept, false);
}

void TMySQLRecordSet::FreeData() {
  ForgetChangedRecords();
  TNXRecordSet::FreeData();
}

void TMySQLRecordSet::ForgetChangedRecords() {
  for (auto& [row, kept] : FStoredChanged) FreeComplexFields(kept.get(), true);
  FStoredChanged.clear();
  for (auto& kept : FStoredAdded) FreeComplexFields(kept.get(), true);
  FStoredAdded.clear();
}

bool TMySQLRecordSet::AddStoredRecord(void* recBuf) {
  if (!recBuf || StoredRowCount() < 0) return false;
  // Records held up to the last row go on with the added row.
  const bool atEnd = FirstItem && FStoredNext >= StoredTotal();
  {
    std::unique_ptr<void, TFreeRecBuf> kept(recBuf);
    FStoredAdded.push_back(std::move(kept));
  }
  // A row follows the last one read (its block counts it).
  FAllRowsFetched = false;
  // Its values are the record's own from here on (as a record added).
  if (HasBlobFields)
    for (int32_t i = 0; i < Fields().Count(); ++i) {
      const TFieldDesc* f = Fields().Items(i);
      if (!f || !f->IsBlob() || f->HasParent() || f->FieldDescKind == TFieldDescKind::fdkCalculated) continue;
      if (auto* blob = dynamic_cast<TBlob*>(InternalGetObject(BytePtr(recBuf, f->DataOffset)))) blob->Commit();
    }
  if (atEnd) {
    PItemHeader current = CurrentItem;
    const bool bof = Bof, eof = Eof;
    Fetch(false);
    CurrentItem = current;
    Bof = bof;
    Eof = eof;
  }
  return true;
}

void TMySQLRecordSet::DropStoredRecords(size_t start) {
  ReleaseAllComplexValuesOfBlocks();
  BlockMan().FreeAllBlocks();
  FirstItem = LastItem = CurrentItem = nullptr;
  RowListChanged();
  KeepServerTexts(nullptr, 0);
  FStoredFirst = FStoredNext = start;
  // The rows before the first record count as read (GetRecordCount adds
  // the rows ahead), and the next block reads on from there.
  RecordCount = FetchedCount = static_cast<int32_t>(std::min<size_t>(start - DeletedBefore(start), INT32_MAX));
  RecNoOffset = 0;
  FAllRowsFetched = false;
  FRowsLeftBehind = start > 0;
}

void TMySQLRecordSet::SetToStoredRow(int64_t row, int64_t span) {
  const int64_t count = StoredRowCount();
  if (count < 0) Check(__LINE__);
  if (row > count) {
    CurrentItem = nullptr;
    Bof = false;
    Eof = true;
    return;
  }
  if (row < 1) {
    // The next row read is the first one.
    if (FStoredFirst > 0) DropStoredRecords(0);
    CurrentItem = nullptr;
    Bof = true;
    Eof = false;
    return;
  }
  // The stored row of the row wanted (the deleted ones left out).
  const size_t target = StoredRowAfter(0, static_cast<size_t>(row - 1));
  size_t first = FStoredFirst;
  if (target < FStoredFirst || target >= FStoredNext || !FirstItem) {
    // The block InternalFetch decodes: at least 256 rows, from the row on,
    // or moving back, the block that ends with the span.
    const auto blockRows = static_cast<size_t>(std::clamp<int32_t>(FFetchRows, 256, MaxFetchRows));
    first = target;
    if (target < FStoredFirst) {
      const int64_t last = std::min(count, row - 1 + std::max<int64_t>(span, 1));
      const size_t end = StoredRowAfter(0, static_cast<size_t>(last - 1)) + 1;
      first = std::min(target, end > blockRows ? end - blockRows : 0);
    }
    DropStoredRecords(first);
    Fetch(false);
  }
  const size_t at = target - first - DeletedIn(first, target);
  const std::vector<PItemHeader>& rows = RowsByNumber();
  if (at >= rows.size() || !SetToItem(rows[at])) Check(__LINE__);
}

size_t TMySQLRecordSet::DeletedBefore(size_t row) const {
  return static_cast<size_t>(std::lower_bound(FStoredDeleted.begin(), FStoredDeleted.end(), row) -
                             FStoredDeleted.begin());
}

size_t TMySQLRecordSet::StoredRowAfter(size_t from, size_t k) const {
  // The least row with k + 1 rows not deleted from from on up to it.
  size_t row = from + k;
  for (;;) {
    const size_t next = from + k + DeletedIn(from, row + 1);
    if (next == row) return row;
    row = next;
  }
}

void TMySQLRecordSet::HoldRowsAround(PItemHeader item) {
  if (!FStoredActive || FParent || !IsLiveItem(item)) return;
  PItemHeader current = CurrentItem;
  const bool bof = Bof, eof = Eof;
  if (item == LastItem && FStoredNext - DeletedBefore(FStoredNext) < StoredTotal() - FStoredDeleted.size())
    Fetch(false);
  if (FStoredActive && item == FirstItem && FStoredFirst > DeletedBefore(FStoredFirst)) Fetch(true);
  CurrentItem = current;
  Bof = bof;
  Eof = eof;
}

void TMySQLRecordSet::DeleteRecord() {
  if (!FStoredActive || !CurrentItem || FUniDirectional || FParent) {
    TNXRecordSet::DeleteRecord();
    return;
  }
  HoldRowsAround(CurrentItem);
  const int64_t n = FStoredActive ? RowNumberOf(CurrentItem) : 0;
  const size_t row = n > 0 ? StoredRowAfter(FStoredFirst, static_cast<size_t>(n - 1)) : 0;
  TNXRecordSet::DeleteRecord();
  if (n < 1 || !FStoredActive) return;
  FStoredDeleted.insert(std::upper_bound(FStoredDeleted.begin(), FStoredDeleted.end(), row), row);
  if (const auto changed = FStoredChanged.find(row); changed != FStoredChanged.end()) {
    FreeComplexFields(changed->second.get(), true);
    FStoredChanged.erase(changed);
  }
}

void TMySQLRecordSet::ReleaseStoredRows() {
  OnStoredRowDecoded = nullptr;
  ForgetChangedRecords();
  FStoredDeleted.clear();
  FStored.Clear();
  FStoredFirst = FStoredNext = 0;
  FStoredActive = false;
  FStoredKeepRecords = false;
}

void TMySQLRecordSet::ForgetRowAhead() {
  FRowAhead = TRowAhead::raNone;
  FRowAheadRow = nullptr;
  FRowAheadError = nullptr;
  FRowAheadResult = nullptr;
}

void TMySQLRecordSet::FetchBlock(PBlockHeader block, bool fetchBack, int32_t& rows) {
  if (FStoredActive) {
    FetchStoredBlock(block, fetchBack, rows);
    return;
  }
  rows = 0;
  // The row InternalFetch read ahead for this block, once.
  const TRowAhead ahead = FRowAhead;
  MYSQL_ROW aheadRow = FRowAheadRow;
  std::exception_ptr aheadError = FRowAheadError;
  ForgetRowAhead();
  TMySQLCommand* cmd = FMyCommand;
  TMySQLConnection* c = Connection();
  if (!c) Check(__LINE__);
  FAPI = &MyGlue::Api(*c);
  const bool prepared = GetPreparedRS();
  PrepareDecoder();
  const int32_t count = BlockItemCount(block);
  TFetchWait wait(FAPI, *c, cmd->GetCommandTimeout());
  try {
    if (ahead == TRowAhead::raError) std::rethrow_exception(aheadError);
    if (FReadDataAfterFetch)
      FAPI->_mysql_fetch_options(cmd->GetResult(), TMySqlFetchOption::foKeepRowCount, count);
    // The statement's rows come in the binary protocol; a client library
    // writes them into caller-allocated binds.
    const bool clientBinds = prepared && FAPI->UsesCallerBinds();
    if (clientBinds && FClientBinds.Empty()) AllocClientBinds();
    if (prepared && !clientBinds) cmd->CheckStmt(FAPI->_mysql_stmt_bind_result(cmd->GetStmt(), FBinds));
    // Forward-only fetching (or the switch) writes bound fields straight
    // into the application's buffers.
    const bool toBound = FReadDataAfterFetch || FUniDirectional;
    PrepareBoundTargets(toBound);
    KeepServerTexts(block, prepared || ahead == TRowAhead::raEnd ? 0 : count);
    // The fields do not change while the block fills.
    struct TListed {
      bool& Set;
      TListed(bool& set, bool listed) : Set(set) { Set = listed; }
      ~TListed() { Set = false; }
    } listed(FRowFieldsSet, ListRowFields());
    // Rows whose values come into the records count towards the block's
    // byte limit; the block ends after the row that reaches it. A row takes
    // its record's size and the values kept beside the record (blobs, long
    // texts); a block that cannot reach the limit counts nothing.
    int64_t byteLimit = FReadDataAfterFetch || clientBinds ? 0 : GetFetchBlockBytes();
    FLongColumns.clear();
    if (byteLimit > 0) {
      const auto columns = static_cast<int32_t>(std::min<size_t>(FValueLengths.size(), Fields().Count()));
      for (int32_t k = 0; k < columns; ++k)
        if (Fields().Items(k)->IsComplex()) FLongColumns.push_back(k);
      if (FLongColumns.empty() && int64_t{count} * DataSize < byteLimit) byteLimit = 0;
    }
    int64_t blockBytes = 0;
    for (int32_t i = 0; i < count; ++i) {
      if (i > 0) CheckFetchBreak();
      MYSQL_ROW row = nullptr;
      if (clientBinds) {
        FClientBinds.PointAtRecord(Fields(), BlockRecord(block, i), DataSize);
        cmd->CheckStmt(FAPI->_mysql_stmt_bind_result(cmd->GetStmt(), FClientBinds.Binds));
      }
      bool have;
      if (prepared) {
        const int32_t status = FAPI->_mysql_stmt_fetch(cmd->GetStmt(), row);
        if (status == MYSQL_NO_DATA) row = nullptr;
        else if (status != 0 && status != 101) cmd->CheckStmt(status);
        // A client library hands out no row handle: the binds hold the row.
        have = status != MYSQL_NO_DATA && (clientBinds || row);
      } else if (i == 0 && ahead != TRowAhead::raNone) {
        row = aheadRow;
        have = ahead == TRowAhead::raRow;
      } else {
        if (!cmd->GetResult()) Check(__LINE__);
        row = FAPI->mysql_fetch_row(cmd->GetResult());
        if (!row) cmd->Check();
        have = row != nullptr;
      }
      if (!have) {
        wait.Lift();
        // The end of the rows a cursor reads as it is fetched answers at
        // once: a later result of the batch or CALL is waited for by
        // whatever leaves this one (the move to the next result, a close,
        // another statement). A cursor that reads its whole result when it
        // opens (static, or by keys) reads on to the next result, as it
        // always did.
        const bool readOn = !prepared && (FFetchAll || SmartFetchState != TSmartFetchState::sfNone);
        if (!FReadDataAfterFetch) FreeResult(readOn, true);
        cmd->SetCursorState(TCursorState::csFetched);
        return;
      }
      if (clientBinds)
        GetDataFromRowPrepClient(BlockRecord(block, i));
      else
        GetDataFromRow(BlockRecord(block, i), i, row, toBound);
      ++rows;
      if (byteLimit > 0) {
        blockBytes += DataSize;
        for (const int32_t k : FLongColumns) blockBytes += std::max(FValueLengths[static_cast<size_t>(k)], 0);
        if (blockBytes >= byteLimit) {
          FBlockCutShort = true;
          break;
        }
      }
    }
    wait.Lift();
  } catch (...) {
    const std::exception_ptr timedOut = wait.TimedOut(*c);
    wait.Lift();
    try {
      FreeResult(false, false);
    } catch (...) {
    }
    if (timedOut) std::rethrow_exception(timedOut);
    throw;
  }
}

void TMySQLRecordSet::RecycleBlock(PBlockHeader block) {
  if (block && HasBlobFields && !Parent()) {
    TFieldDescs& fields = Fields();
    int32_t offsets[8];
    int32_t n = 0;
    for (int32_t k = 0; k < fields.Count() && n < 8; ++k) {
      const TFieldDesc* f = fields.Items(k);
      if (f->IsBlob() && !f->HasParent() && f->FieldDescKind != TFieldDescKind::fdkCalculated)
        offsets[n++] = f->DataOffset;
    }
    for (int32_t i = 0; i < BlockItemCount(block) && n > 0; ++i) {
      void* rec = BlockRecord(block, i);
      for (int32_t k = 0; k < n; ++k) {
        void* area = BytePtr(rec, offsets[k]);
        // Only a blob of exactly this class is taken (TBlob::Recycle).
        TSharedObject* obj = TData::InternalGetObject(area);
        if (obj && typeid(*obj) == typeid(TBlob) && FDecoder.TakeBackBlob(static_cast<TBlob*>(obj)))
          PutUnalignedPtr(area, nullptr);
      }
    }
  }
  ClearBlock(block);
}

void TMySQLRecordSet::ExecFetch(bool disableInitFields) {
  if (!FUniDirectional || FReadDataAfterFetch) {
    TNXRecordSet::ExecFetch(disableInitFields);
    return;
  }
  // The framework fetches nothing at open while rows are read after the
  // fetch; the switch is on only for the open itself.
  FReadDataAfterFetch = true;
  try {
    TNXRecordSet::ExecFetch(disableInitFields);
  } catch (...) {
    FReadDataAfterFetch = false;
    throw;
  }
  FReadDataAfterFetch = false;
}

void TMySQLRecordSet::ClearBoundTargets() {
  TFieldDescs& fields = Fields();
  for (int32_t i = 0; i < fields.Count(); ++i) {
    auto* f = static_cast<TNXFieldDesc*>(fields.Items(i));
    f->BoundData = nullptr;
    f->BoundIndicator = nullptr;
  }
}

void TMySQLRecordSet::PrepareBoundTargets(bool toBound) {
  TFieldDescs& fields = Fields();
  for (int32_t i = 0; i < fields.Count(); ++i) {
    auto* f = static_cast<TNXFieldDesc*>(fields.Items(i));
    if (!f->BoundData) continue;
    if (toBound && f->FieldDescKind == TFieldDescKind::fdkData && f->ActualFieldNo >= 0 &&
        FDecoder.CanWriteBoundValue(static_cast<TMySQLFieldDesc&>(*f), f->BoundDataType))
      continue;
    f->BoundData = nullptr;
    f->BoundIndicator = nullptr;
  }
}

namespace {

// A kept value's bytes (1 to 23; also a bound fixed-size value's) compared
// in fixed-size steps (copied by CopyValueBytes).
bool SameValueBytes(const void* value, const uint8_t* kept, int32_t size) {
  switch (size) {
    case 1: return GetUnaligned<uint8_t>(value) == GetUnaligned<uint8_t>(kept);
    case 2: return GetUnaligned<uint16_t>(value) == GetUnaligned<uint16_t>(kept);
    case 4: return GetUnaligned<uint32_t>(value) == GetUnaligned<uint32_t>(kept);
    case 8: return GetUnaligned<uint64_t>(value) == GetUnaligned<uint64_t>(kept);
    case 16:
      return GetUnaligned<uint64_t>(value) == GetUnaligned<uint64_t>(kept) &&
             GetUnaligned<uint64_t>(BytePtr(value, 8)) == GetUnaligned<uint64_t>(kept + 8);
    default:
      if (size > 16 && size <= 24)
        return GetUnaligned<uint64_t>(value) == GetUnaligned<uint64_t>(kept) &&
               GetUnaligned<uint64_t>(BytePtr(value, 8)) == GetUnaligned<uint64_t>(kept + 8) &&
               GetUnaligned<uint64_t>(BytePtr(value, size - 8)) == GetUnaligned<uint64_t>(kept + size - 8);
      return size > 0 && std::memcmp(value, kept, static_cast<size_t>(size)) == 0;
  }
}

}  // namespace

void TMySQLRecordSet::KeepServerTexts(PBlockHeader block, int32_t count) {
  FKeptRecords = nullptr;
  FKeptRows = 0;
  FKeptUsed = 0;
  TFieldDescs& fields = Fields();
  const auto n = static_cast<size_t>(fields.Count());
  FKeepFields.assign(n, 0);
  if (!FUniDirectional || count < 1 || !block) return;
  bool any = false;
  for (size_t i = 0; i < n; ++i) {
    auto* f = static_cast<TMySQLFieldDesc*>(fields.Items(static_cast<int32_t>(i)));
    // Worth keeping for a text element or SQLGetData only: a field bound as
    // another type (as the caller last named it) keeps none.
    const bool textOrNone = f->BoundDataType == 0 || f->BoundDataType == dtAStr || f->BoundDataType == dtWStr;
    if (f->FieldDescKind != TFieldDescKind::fdkData || f->ActualFieldNo < 0 || f->BoundData || !textOrNone ||
        f->FieldNo != i + 1 || !FDecoder.CanWriteNumberText(*f, dtAStr))
      continue;
    FKeepFields[i] = static_cast<uint8_t>(1 + TMyValueDecoder::NumberValueSize(f->DataType()));
    any = true;
  }
  if (!any) return;
  // Only the kept fields' entries are ever read: only they start empty.
  if (FKeptTexts.size() < static_cast<size_t>(count) * n) FKeptTexts.resize(static_cast<size_t>(count) * n);
  for (size_t i = 0; i < n; ++i)
    if (FKeepFields[i])
      for (size_t row = 0; row < static_cast<size_t>(count); ++row) FKeptTexts[row * n + i].Length = -1;
  FKeptRecords = static_cast<uint8_t*>(BlockRecord(block, 0));
  FKeptStride = static_cast<int64_t>(RecordSize) + ItemHeaderSize;
  FKeptRows = count;
}

int64_t TMySQLRecordSet::WriteKeptText(void* recBuf, const TFieldDesc& field, uint8_t* dest,
                                       uint16_t bufType, int64_t capacity) {
  if (!FKeptRecords || !dest || !recBuf || FKeptStride <= 0) return TMyValueDecoder::LengthLeft;
  // Addresses compared as numbers: the block may be gone by now.
  const uintptr_t at = reinterpret_cast<uintptr_t>(recBuf), first = reinterpret_cast<uintptr_t>(FKeptRecords);
  if (at < first) return TMyValueDecoder::LengthLeft;
  const uintptr_t offset = at - first;
  const auto stride = static_cast<uintptr_t>(FKeptStride);
  if (offset % stride != 0 || offset / stride >= static_cast<uintptr_t>(FKeptRows))
    return TMyValueDecoder::LengthLeft;
  const size_t i = static_cast<size_t>(field.FieldNo) - 1;
  if (field.FieldNo < 1 || i >= FKeepFields.size() || !FKeepFields[i] ||
      Fields().Items(static_cast<int32_t>(i)) != &field)
    return TMyValueDecoder::LengthLeft;
  const TKeptText& kept = FKeptTexts[static_cast<size_t>(offset / stride) * FKeepFields.size() + i];
  // The field was kept as a number or time stamp of the text protocol.
  const int32_t unit = bufType == dtWStr ? 2 : bufType == dtAStr ? 1 : 0;
  if (kept.Length < 0 || unit == 0 || capacity < 2 * unit) return TMyValueDecoder::LengthLeft;
  const auto& f = static_cast<const TMySQLFieldDesc&>(field);
  // Plain for the value it was read with, and the record still holds it.
  const bool knownPlain =
      kept.ValueSize > 0 && SameValueBytes(BytePtr(recBuf, f.DataOffset), kept.Value, kept.ValueSize);
  if (knownPlain && unit == 1) {
    // WriteNumberText's work for a text known to be plain, in 8-bit text.
    const int32_t len = kept.Length;
    if (len >= capacity) {
      dest[0] = 0;
      return TMyValueDecoder::LengthLeft;
    }
    std::memcpy(dest, FKeptBytes.data() + kept.Offset, static_cast<size_t>(len));
    dest[len] = 0;
    return len;
  }
  return FDecoder.WriteNumberText(f, recBuf, dest, bufType, capacity, FKeptBytes.data() + kept.Offset, kept.Length,
                                  knownPlain);
}

void TMySQLRecordSet::GetDataFromRow(void* recBuf, int32_t rowIndex, MYSQL_ROW row, bool toBound) {
  const bool prepared = GetPreparedRS();
  if (prepared) FAPI->_mysql_stmt_fetch_lengths(row, FValueLengths);
  // Every value's address at once (the facade checks each lies inside the
  // received row).
  if (FValueAddresses.size() < FValueLengths.size()) {
    FValueAddresses.resize(FValueLengths.size());
    FValueNulls.resize(FValueLengths.size());
  }
  const auto columns = static_cast<size_t>(FAPI->_mysql_fetch_row_values(
      prepared ? nullptr : FMyCommand->GetResult(), row, FValueLengths, FValueAddresses, FValueNulls));
  StoreRowValues(recBuf, rowIndex, columns, toBound);
}

void TMySQLRecordSet::StoreRowValues(void* recBuf, int32_t rowIndex, size_t columns, bool toBound) {
  TFieldDescs& fields = Fields();
  const bool keepRow = KeepsRow(recBuf, rowIndex);
  if (FRowFieldsSet) {
    // The block's list of fields (checked when it was made). The value
    // arrays stay as they are while the row is stored.
    const uint8_t* const nulls = FValueNulls.data();
    const int32_t* const lengths = FValueLengths.data();
    const uint8_t* const* const addresses = FValueAddresses.data();
    for (const TRowField& e : FRowFields) {
      if (e.Column >= columns) Check(__LINE__);
      const bool isNull = nulls[e.Column] != 0;
      const int32_t len = isNull ? 0 : lengths[e.Column];
      const uint8_t* v = addresses[e.Column];
      if (!isNull && !v && len > 0) Check(__LINE__);
      StoreValue(*e.Field, e.Index, recBuf, rowIndex, v, len, isNull, toBound, keepRow ? e.Keep : 0, e.Reader);
    }
  } else {
    for (int32_t i = 0; i < fields.Count(); ++i) {
      auto* f = static_cast<TMySQLFieldDesc*>(fields.Items(i));
      if (f->FieldDescKind != TFieldDescKind::fdkData || f->ActualFieldNo < 0) continue;
      const auto col = static_cast<size_t>(f->ActualFieldNo);
      if (col >= columns) Check(__LINE__);
      const bool isNull = FValueNulls[col] != 0;
      const int32_t len = isNull ? 0 : FValueLengths[col];
      const uint8_t* v = FValueAddresses[col];
      if (!isNull && !v && len > 0) Check(__LINE__);
      StoreFieldValue(*f, recBuf, rowIndex, v, len, isNull, toBound, keepRow);
    }
  }
  const size_t n = std::min<size_t>(FNullFlags.size(), static_cast<size_t>(fields.Count()));
  std::memcpy(BytePtr(recBuf, DataSize), FNullFlags.data(), n);
}

void TMySQLRecordSet::ReadFieldValue(TMySQLFieldDesc& field, void* recBuf, int32_t rowIndex,
                                     MYSQL_ROW row, bool toBound, bool keepRow) {
  const int32_t col = field.ActualFieldNo;
  if (col < 0 || static_cast<size_t>(col) >= FValueLengths.size() || field.FieldNo < 1 ||
      static_cast<size_t>(field.FieldNo) > FNullFlags.size())
    Check(__LINE__);
  const bool isNull = FAPI->_mysql_fetch_value_is_null(row, col);
  const uint8_t* v = nullptr;
  int32_t len = 0;
  if (!isNull) {
    len = FValueLengths[static_cast<size_t>(col)];
    // The facade checks that the value lies inside the received row.
    v = FAPI->_mysql_fetch_value_in_row(row, col, len);
    if (!v && len > 0) Check(__LINE__);
  }
  StoreFieldValue(field, recBuf, rowIndex, v, len, isNull, toBound, keepRow);
}

bool TMySQLRecordSet::ListRowFields() {
  FRowFields.clear();
  TFieldDescs& fields = Fields();
  for (int32_t i = 0; i < fields.Count(); ++i) {
    auto* f = static_cast<TMySQLFieldDesc*>(fields.Items(i));
    if (f->FieldDescKind != TFieldDescKind::fdkData || f->ActualFieldNo < 0) continue;
    // (A field out of the null marks' range takes the checks of the row
    // by row way.)
    if (f->FieldNo < 1 || static_cast<size_t>(f->FieldNo) > FNullFlags.size()) return false;
    TRowField e;
    e.Field = f;
    e.Column = static_cast<size_t>(f->ActualFieldNo);
    e.Index = static_cast<size_t>(f->FieldNo - 1);
    e.Keep = e.Index < FKeepFields.size() ? FKeepFields[e.Index] : 0;
    e.Reader = FDecoder.TextReaderOf(*f);
    FRowFields.push_back(e);
  }
  return true;
}

[[gnu::always_inline]] inline void TMySQLRecordSet::StoreFieldValue(TMySQLFieldDesc& field, void* recBuf, int32_t rowIndex, const uint8_t* v,
                                      int32_t len, bool isNull, bool toBound, bool keepRow) {
  if (field.FieldNo < 1 || static_cast<size_t>(field.FieldNo) > FNullFlags.size()) Check(__LINE__);
  const size_t fieldIndex = static_cast<size_t>(field.FieldNo - 1);
  StoreValue(field, fieldIndex, recBuf, rowIndex, v, len, isNull, toBound,
             keepRow && fieldIndex < FKeepFields.size() ? FKeepFields[fieldIndex] : 0, nullptr);
}

[[gnu::always_inline]] inline void TMySQLRecordSet::StoreValue(TMySQLFieldDesc& field, size_t fieldIndex, void* recBuf,
                                                              int32_t rowIndex, const uint8_t* v, int32_t len,
                                                              bool isNull, bool toBound, uint8_t keep,
                                                              TMyValueDecoder::TTextReader reader) {
  // The record always holds the value (SQLGetData, positioned updates and
  // refreshes read it); a bound field also gets it straight in the
  // application's element of this row, with its length.
  bool nullNow = false;
  if (reader && !isNull)
    reader(FDecoder, field, recBuf, v, len < 0 ? 0 : len);
  else
    nullNow = FDecoder.ReadValue(field, recBuf, v, len, isNull);
  const bool plain = FDecoder.TextIsPlain;
  // A forward-only block keeps the texts of the fields chosen for it (no
  // plain text of a number or time stamp is longer than 64 bytes).
  if (keep && !nullNow && len > 0 && len <= 64) {
    if (FKeptBytes.size() < FKeptUsed + static_cast<size_t>(len)) FKeptBytes.resize(2 * FKeptBytes.size() + 4096);
    std::memcpy(FKeptBytes.data() + FKeptUsed, v, static_cast<size_t>(len));
    TKeptText& kept = FKeptTexts[static_cast<size_t>(rowIndex) * FKeepFields.size() + fieldIndex];
    kept.Offset = static_cast<uint32_t>(FKeptUsed);
    kept.Length = len;
    const int32_t size = plain ? keep - 1 : 0;
    kept.ValueSize = size > 0 && static_cast<size_t>(size) <= sizeof kept.Value ? static_cast<uint8_t>(size) : 0;
    if (kept.ValueSize) CopyValueBytes(kept.Value, BytePtr(recBuf, field.DataOffset), size);
    FKeptUsed += static_cast<size_t>(len);
  }
  if (!toBound || !field.BoundData) {
    FNullFlags[fieldIndex] = nullNow ? 1 : 0;
    return;
  }
  if (field.BoundCopyFor != field.BoundDataType) {
    field.BoundCopyFor = field.BoundDataType;
    field.BoundCopyBytes = TMyValueDecoder::BoundCopySize(field, field.BoundDataType);
  }
  if (field.BoundCopyBytes > 0) {
    // A fixed-size value: the bytes ReadValue just wrote into the record,
    // as WriteBound copies them.
    if (!nullNow)
      CopyValueBytes(static_cast<uint8_t*>(field.BoundData) + static_cast<int64_t>(field.BoundDataStride) * rowIndex,
                     BytePtr(recBuf, field.DataOffset), field.BoundCopyBytes);
    if (field.BoundIndicator)
      PutUnaligned<int64_t>(static_cast<uint8_t*>(field.BoundIndicator) +
                                static_cast<int64_t>(field.BoundIndicatorStride) * rowIndex,
                            nullNow ? -1 : field.BoundCopyBytes);
  } else {
    const TMyBoundTarget t = TMyBoundTarget::Of(field);
    const int64_t n =
        FDecoder.WriteBound(field, recBuf, t.DataAt(rowIndex), t.Type, t.Capacity, v, len, nullNow, plain, true);
    if (uint8_t* ind = t.IndicatorAt(rowIndex); ind && n != TMyValueDecoder::LengthLeft)
      PutUnaligned<int64_t>(ind, n);
  }
  FNullFlags[fieldIndex] = nullNow ? 1 : 0;
}

// ---- reading after the fetch ----

MYSQL_ROW TMySQLRecordSet::ReadKeptRow(int32_t rowIndex) {
  TMySQLCommand* cmd = FMyCommand;
  if (!cmd || cmd->GetCursorState() < TCursorState::csFetching || !cmd->GetResult())
    throw Exception(SRecordsetClosed);
  const int32_t fetchRows =
      std::clamp<int32_t>(FFetchRows > 0 ? FFetchRows : BlockMan().DefaultItemCount, 1, MaxFetchRows);
  if (rowIndex < 0 || rowIndex >= fetchRows) throw Exception(SInvalidRecordNumber);
  TMySQLConnection* c = Connection();
  if (!c) Check(__LINE__);
  FAPI = &MyGlue::Api(*c);
  PrepareDecoder();
  if (FNullFlags.empty()) AllocFetchBuffer();
  MYSQL_ROW row = FAPI->_mysql_read_row(cmd->GetResult(), rowIndex);
  if (!row) {
    cmd->Check();
    throw Exception(SInvalidRecordNumber);
  }
  return row;
}

void TMySQLRecordSet::ReadDataFromRow(void* recBuf, int32_t rowIndex) {
  if (!recBuf) Check(__LINE__);
  MYSQL_ROW row = ReadKeptRow(rowIndex);
  const bool toBound = FReadDataAfterFetch;
  PrepareBoundTargets(toBound);
  GetDataFromRow(recBuf, rowIndex, row, toBound);
}

void TMySQLRecordSet::ReadDataFromField(int32_t rowIndex, int32_t fieldIndex) {
  MYSQL_ROW row = ReadKeptRow(rowIndex);
  if (fieldIndex < 0 || fieldIndex >= Fields().Count()) throw Exception(SInvalidRecordNumber);
  auto* f = static_cast<TMySQLFieldDesc*>(Fields().Items(fieldIndex));
  if (f->FieldDescKind != TFieldDescKind::fdkData || f->ActualFieldNo < 0) Check(__LINE__);
  PBlockHeader block = BlockMan().FirstBlock;
  if (!block || rowIndex >= BlockItemCount(block)) throw Exception(SInvalidRecordNumber);
  if (f->BoundData && !FDecoder.CanWriteBoundValue(*f, f->BoundDataType)) {
    f->BoundData = nullptr;
    f->BoundIndicator = nullptr;
  }
  if (GetPreparedRS())
    FAPI->_mysql_stmt_fetch_lengths(row, FValueLengths);
  else
    FAPI->_mysql_fetch_lengths(FMyCommand->GetResult(), FValueLengths);
  void* rec = BlockRecord(block, rowIndex);
  ReadFieldValue(*f, rec, rowIndex, row, true, KeepsRow(rec, rowIndex));
  PutUnaligned<uint8_t>(BytePtr(rec, DataSize + f->FieldNo - 1), FNullFlags[static_cast<size_t>(f->FieldNo - 1)]);
}

void TMySQLRecordSet::ProcessFetchedBlock(PBlockHeader /*block*/, bool /*fetchBack*/) {
  if (FReadDataAfterFetch || !FMyCommand->GetReadOutParams()) return;
  if (RecordCount != 1 && !(FirstItem && FirstItem == LastItem)) return;
  if (FMyCommand->Params().Count() > 0) ReadParams();
}

void TMySQLRecordSet::ReadParams() {
  if (!FirstItem) return;
  void* rec = nullptr;
  AllocRecBuf(rec);
  struct TFree {
    void* P;
    ~TFree() { TData::FreeRecBuf(P); }
  } guard{rec};
  BlockMan().GetRecord(FirstItem, rec);
  TParamDescs& params = FMyCommand->Params();
  for (int32_t i = 0; i < params.Count(); ++i) {
    TParamDesc* p = params.GetItems(i);
    const TParamDirection d = p->GetParamType();
    TFieldDesc* f = nullptr;
    if (d == TParamDirection::pdOutput || d == TParamDirection::pdInputOutput)
      f = FindField("@" + p->GetName());
    else if (d == TParamDirection::pdResult && Fields().Count() > 0)
      f = Fields().Items(0);
    if (!f) continue;
    p->ForeignText = static_cast<TMySQLFieldDesc*>(f)->ForeignText;
    const uint16_t pdt = p->GetDataType();
    const bool large = pdt == dtBlob || pdt == dtMemo || pdt == dtWideMemo;
    if (!large) {
      Variant v;
      GetFieldAsVariant(*f, rec, v);
      p->SetValue(OutParamValue(v, pdt, f->Scale));
      continue;
    }
    switch (f->DataType()) {
      case dtExtAStr:
      case dtExtWStr:
      case dtExtVarBytes:
      case dtBlob:
      case dtMemo:
      case dtWideMemo: {
        Variant v;
        GetFieldAsVariant(*f, rec, v);
        if (v.IsEmptyOrNull()) {
          p->SetNull(true);
        } else {
          p->CheckObject();
          if (auto* blob = dynamic_cast<TBlob*>(p->GetObject())) {
            if (blob->IsUnicode())
              blob->SetAsWideString(v.AsWideString());
            else if (f->DataType() == dtExtVarBytes || f->DataType() == dtBlob)
              blob->SetAsBytes(VarToBytes(v));
            else
              blob->SetAsAnsiString(v.AsAnsiString());
            p->SetNull(false);
          } else {
            p->SetValue(v);
          }
        }
        break;
      }
      default: throw Exception(SDataTypeNotSupported);
    }
  }
  FMyCommand->SetOutParamsRead(true);
  FMyCommand->SetOutParamsReturned(true);
  if (FMyCommand->AfterReadParams) FMyCommand->AfterReadParams();
}

}  // namespace ombrix

namespace ombrix {

void InitMyClassesRecordSet() {
  MySQLProviderClasses().Command = TMySQLCommand::ClassRef();
  MySQLProviderClasses().RecordSet = TMySQLRecordSet::ClassRef();
}

}  // namespace ombrix
