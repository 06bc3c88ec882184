// The MySQL command: runs one SQL text on a MySQL connection, either as text
// with the parameter values written into it as escaped literals, or
// prepared on the server and executed through the binary protocol. It opens
// the first result that has rows for the record set that owns it, counts
// affected rows, runs parameter arrays as batches, moves to a second
// connection while its own is busy streaming a result, and can be cancelled
// from another thread (KILL QUERY over a connection of its own).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "mysql/client/MySqlApi.h"
#include "mysql/client/MySqlStmt.h"
#include "provider/NXAccess.h"

namespace ombrix {

class EMyError;
class TMySQLConnection;
class TMySQLCommand;
class TNXMapRulesClass;
class TMySQLFieldDesc;


// What the command and the record set use of the MySQL connection and of
// the module's type, lexer and identifier classes, in one place.
namespace MyGlue {
TMySQLAPI& Api(TMySQLConnection& c);
MYSQL Session(TMySQLConnection& c);
std::unique_ptr<TMySQLConnection> NewConnection();
void SetNoFailover(TMySQLConnection& c, bool value);
void AddPrepared(TMySQLConnection& c, int32_t delta);
void AddFetching(TMySQLConnection& c, int32_t delta);
// The built-in session reads the extra final answer of a procedure call.
void SetProcCallFlag(TMySQLConnection& c, bool value);
bool GetUseUnicode(TMySQLConnection& c);
bool GetIsUTF8(TMySQLConnection& c);
// Statement text to the bytes sent (UTF-8 when the connection asks for it)
// and back.
AnsiString ToServerText(TMySQLConnection& c, const AnsiString& text);
AnsiString FromServerText(TMySQLConnection& c, const AnsiString& text);
// Hands the warnings of the last statement to the connection's handler.
void HandleWarnings(TMySQLConnection& c);
void AppendValueToSQL(TMySQLConnection& c, AnsiStringBuilder& builder, uint16_t dataType,
                      const Variant& value, bool isNull);
// The MySQL lexer class of the command class (backslash escapes on, the
// server's default); a command answers for its connection's current mode.
TSQLParserClass ParserClass();
std::unique_ptr<TSQLInfo> CreateSQLInfo(TSQLParserClass parserClass);
TTableInfoClass TableInfoClass();
const TNXMapRulesClass* MapRulesClass();
// BEGIN, LOOP, REPEAT or WHILE: after "name:" they make a statement label.
bool IsLabelBlockCode(int code);
// Connection facts the record set reads.
bool GetOptimizedBigInt(TMySQLConnection& c);
bool GetNullForZeroSerialDate(TMySQLConnection& c);
void ServerVersion(TMySQLConnection& c, int32_t& major, int32_t& minor, int32_t& release);
int32_t CharWidth(TMySQLConnection& c);
AnsiString CurrentDatabase(TMySQLConnection& c);
// The type table and mapping.
uint16_t GetDBType(TMySqlFieldType type, uint32_t length, uint32_t flags, int32_t charsetNr,
                   bool server41);
void MySQLTypeToDataType(uint16_t dbType, int32_t length, bool tinyInt1AsBoolean,
                         bool optimizedBigInt, bool binaryAsString, bool useUnicode,
                         uint16_t& dataType, bool& fixed);
// The auto-update timestamp column of a table and its highest value read.
void SetTimestampField(TNXTableInfo& table, TMySQLFieldDesc* field);
TMySQLFieldDesc* GetTimestampField(TNXTableInfo& table);
void RaiseMaxTimestamp(TNXTableInfo& table, double value);
void ResetMaxTimestamp(TNXTableInfo& table);
}  // namespace MyGlue

// Property ids of the MySQL record set.
namespace myprop {
constexpr int32_t prRowsAffected = 9;
constexpr int32_t prAllColumnsAsString = 36;
constexpr int32_t prOpenNext = 43;
constexpr int32_t prZeroDateAsNull = 1001;
constexpr int32_t prNumbersAndDatesAsString = 1006;
constexpr int32_t prTinyInt1AsBoolean = 1007;
constexpr int32_t prKillOnClose = 1008;
constexpr int32_t prUseHandler = 1016;
constexpr int32_t prOptimizedBigInt = 1020;
constexpr int32_t prBinaryColumnsAsString = 1021;
constexpr int32_t prNullForZeroSerialDate = 1028;
}  // namespace myprop

// Messages of the command.
inline constexpr const char* SPrepareNotSupportedC =
    "Prepare/UnPrepare is not supported by this MySQL client version";
inline constexpr const char* SPrepareNotSupportedS =
    "Prepare/UnPrepare is not supported by this MySQL server version";
inline constexpr const char* SIncorrectParamCount = "Incorrect parameter count. Expected: %d; Actual: %d";
inline constexpr const char* SSwapInTransaction =
    "The connection is reading a result and a transaction is active: read the result to its end "
    "before running another statement";
inline constexpr const char* SSessionBusy =
    "The connection is reading a result that cannot be read ahead: read the result to its end before "
    "running another statement";

// One parameter of a stored routine as its definition declares it (a
// function's result comes first, when it is described).
struct TParamInfo {
  // Without quotes; empty for a function's result.
  AnsiString Name;
  TParamDirection Direction = TParamDirection::pdInput;
  // The type word in upper case; DECIMAL and NUMERIC carry their
  // parenthesised precision and scale as written, without blanks.
  AnsiString TypeName;
  bool IsUnsigned = false;
  // The first whole number inside the type's parentheses; -1 when none.
  int32_t Size = -1;
};
using TParamInfos = std::vector<TParamInfo>;

// Splits a routine's CREATE text into its parameter list (the text inside
// the parentheses after the name) and its return type (the type after
// RETURNS, with its parenthesised part). Parentheses and the word RETURNS
// count only outside quoted strings, names and comments.
void SplitRoutineDefinition(const AnsiString& definition, TSQLParserClass parserClass,
                            AnsiString& paramList, AnsiString& returnType);

// One parameter descriptor as the binary protocol reads it.
class TMyParamValue : public TMySqlParamDesc {
public:
  explicit TMyParamValue(TParamDesc* param) : FParam(param) {}
  uint16_t GetDataType() const override;
  bool IsResult() const override;
  bool GetItemNull(int32_t index) const override;
  Variant GetItemValue(int32_t index) const override;
  const Variant* GetItemRef(int32_t index) const override { return FParam->GetItemPtr(index); }
  void GetItem(int32_t index, TMySqlParamItem& item) const override;
  int32_t GetSize() const override;
  bool GetItemBlob(int32_t index, TMySqlBlobValue& blob) const override;
  bool GetItemBytes(int32_t index, const uint8_t*& data, size_t& size) const override;
  bool GetItemSentAhead(int32_t) const override { return FSentAhead; }
  TParamDesc* Param() const { return FParam; }
  void SetSentAhead(bool value) { FSentAhead = value; }

private:
  TParamDesc* FParam;
  bool FSentAhead = false;
};

class TMySQLCommand : public TNXCommand, public TMySqlParamSource {
public:
  TMySQLCommand();
  ~TMySQLCommand() override;

  static const TNXCommandClass* ClassRef();
  // Changes the connection's counts of open results and prepared statements.
  static void AdjustCounts(TMySQLConnection& c, int32_t fetching, int32_t prepared);
  const TNXCommandClass* GetClass() const override { return ClassRef(); }

  // The MySQL lexer that reads strings as the connection's session does now:
  // with backslash escapes, or without them under NO_BACKSLASH_ESCAPES.
  TSQLParserClass GetParserClass() const override;
  bool IsLabelSyntax(int code, int prevCode) override;
  // INSERT repeats as rows only when its markers all stand in the one
  // group after VALUES and nothing follows that group.
  bool IsValidBatchSQL() override;
  // Whether the table an INSERT names keeps nothing of a statement that
  // fails (see TargetTakesBackFailedInsert); false when that is not known.
  bool InsertTargetIsTransactional();
  bool FailedBatchTakenBack() override;
  void KeepBatchChecks(bool /*keep*/) override { FBatchRechecked = false; }
  // Whether a failed INSERT into schema.table leaves nothing behind: its
  // engine takes the statement back whole and no trigger runs for it.
  // What the session learnt before (the engines, where the user's TRIGGER
  // privilege lets it see triggers) is asked again only with useKept false.
  bool TargetTakesBackFailedInsert(const AnsiString& schema, const AnsiString& table, bool useKept = true);
  bool IsRowError(const std::exception_ptr& error) const override;
  bool IsRaisedError(const std::exception_ptr& error) const override;
  void ReadMarkerPlaces();
  AnsiString GetBatchSQL(int32_t iters, int32_t offset) override;
  void SetBatchCommandText(int32_t iters, int32_t offset) override;
  // Writes the text of the batch of `iters` sets from `offset` into b (its
  // text replaced); false for a statement no batch repeats.
  bool BuildBatchText(AnsiStringBuilder& b, int32_t iters, int32_t offset);
  // The statement's text between its markers: each piece in the session's
  // bytes and the marker that follows it (-1 after the last).
  struct TBatchTextPiece {
    AnsiString Text;
    int32_t Marker;
  };
  // The statement without leading and trailing blanks (t), and how far
  // the marker places move with the cut; false for a blank statement.
  bool BatchStatement(AnsiString& t, int32_t& shift) const;
  // The pieces of t[from, to) around the markers in it.
  void BatchPieces(const AnsiString& t, int32_t shift, int32_t from, int32_t to,
                   std::vector<TBatchTextPiece>& pieces);
  // The parameter of marker k.
  TParamDesc* MarkerParam(int32_t k);
  // Room for `sets` statements of t's length with values of a few dozen
  // bytes each, so that the text seldom grows.
  static int32_t BatchTextRoom(size_t length, int32_t markers, int32_t sets);
  // SetSQL of a batch's text, without a string of its own first, as its
  // final text alone.
  void SetBatchText(const AnsiStringBuilder& text);
  // The same for the first `length` bytes of text, taken over: text gets
  // the room of the final text before (its length whatever).
  void TakeBatchText(AnsiString& text, int32_t length);
  // Room for n bytes past the length of a batch text the caller writes.
  char* BatchTextRoomAt(int64_t n);
  void InternalExecuteBatch(int32_t iters, int32_t offset) override;
  // UPDATE and DELETE batches (a text of statements) take their text set
  // by set from the caller.
  bool BeginBatchText(int32_t sets) override;
  bool AppendBatchTextSet(const TBatchValue* values, int32_t count) override;
  int64_t BatchTextBytes() const override { return FBatchTextLength; }
  void CutBatchText(int64_t bytes) override;
  void EndBatchText() override;
  void Prepare() override;
  void UnPrepare() override;
  bool GetPrepared() override { return FPrepared; }
  void Execute() override;
  void Close() override;
  void SetConnection(TNXConnection* value) override;
  TCursorState GetCursorState() override { return FCursorState.load(); }
  void SetCursorState(TCursorState value) override { FCursorState.store(value); }
  void SetSQL(const AnsiString& value) override;
  bool ForceCreateSPParams() override { return true; }

  // ---- stored routines ----
  // Reads the routine's definition from the server (a name may be
  // qualified with its database; the current database otherwise).
  void GetSPParams(const AnsiString& name, bool& isFunction, AnsiString& paramList,
                   AnsiString& returnType);
  // Describes a parameter list (or, with isResult, a function's return
  // type) into infos and, when params is given, into new descriptors there.
  void DescribeParams(const AnsiString& text, bool isResult, TParamInfos& infos,
                      TParamDescs* params);
  // Builds the call text of the routine: the SQL text sent (markers "?")
  // and the named-marker text (":name"), which GetSQL then answers. OUT and
  // INOUT values come back as a trailing SELECT of user variables.
  void CreateProcCall(const AnsiString& name, bool needDescribe, bool isQuery) override;
  void CreateProcCallByParams(const AnsiString& name, bool isFunction, const TParamInfos& infos,
                              AnsiString& markerText, AnsiString& namedText);
  bool SetProp(int32_t id, const Variant& value) override;
  bool GetProp(int32_t id, Variant& value) override;
  // Cancels the running statement (from another thread): KILL QUERY for the
  // session's server thread, sent over a connection of its own.
  void BreakExec() override;
  // On a statement prepared on the server, a piece goes out at once as long
  // data (text put into the session's character set first).
  bool SendParamPiece(TParamDesc& param, TParamPieceForm form, const void* data, size_t size) override;
  void DropParamPieces() override { FSentAhead.clear(); }
  // Cancels the running statement with KILL QUERY over a connection of its
  // own, whose connect must be done by connectDeadlineMs (monotonic clock;
  // 0: the connection time-out alone). True when the server took the KILL.
  // A KILL the server refused leaves the statement running, uncancelled;
  // the server's error goes to refused, when given (BreakExec raises it).
  bool CancelRunning(int64_t connectDeadlineMs, EMyError* refused = nullptr);
  // Stops the statement whose result this command streams from the server
  // (a cursor closed with much left, or cancelled while it fetches): KILL
  // QUERY for the session's server thread over a connection of its own, as
  // the query time-out sends it; what still arrives is then read and thrown
  // away by the caller. True when the server took the KILL; false (nothing
  // sent) for rows read into memory or a session that is gone. The server's
  // error for a KILL it refused goes to refused, when given.
  bool StopStreaming(EMyError* refused = nullptr);
  // Stops the statement whose answer the server still owes this command
  // (the rows of its open result, the results of a CALL after it): KILL
  // QUERY as StopStreaming sends it. Called on the thread that reads the session.
  // True when the server took the KILL; its "Query execution was
  // interrupted" then ends the results (a refusal as for StopStreaming).
  bool StopAnswer(EMyError* refused = nullptr);
  // Whether a KILL QUERY went out for this command's statement (a cancel,
  // a close); cleared when the next execution begins.
  bool AnswerStopped() const { return FCancelSent.load(); }
  // Held while a KILL QUERY for the session is on its way (a cancel, a
  // close, the query time-out): an execution begins only after it arrived,
  // so that it never stops the next statement.
  std::recursive_mutex& StopLock() { return FStopLock; }

  // Raise the connection's error when the handle is nil / the status is not
  // 0 / the session holds an error; CheckStmt raises the statement's error.
  void Check(const void* handle);
  void Check(int32_t status);
  void Check();
  void CheckStmt(int32_t status);

  int32_t CalcRowsAffected();
  void UseNextResult();
  // Rewrites a SELECT so that it returns no rows (to learn its columns).
  void SetLimit0();

  bool IsNeedSwapConnection();
  void QuerySwapConnection();
  void ReleaseSwapConnection(bool skipTransactionEnd);
  // Inside a transaction the session must stay the application's: the
  // command reading a result on it reads the rest into memory (StoreRest),
  // so that another statement can run there. The reader then goes on from
  // memory over a connection that answers for the stored rows, until its
  // results end. False where the client cannot do this.
  bool StoreRest();
  // The command reads a result from memory (StoreRest).
  bool HasStoredRows() const { return FStoredRows; }
  // The query time-out's error: cancelled on the server, or the connection
  // closed after the server did not answer (killSent: it took the KILL).
  ENXTimeoutExpired QueryTimedOut(bool killSent) const;

  // Writes the statement text with the parameter values placed.
  void PlaceParamValues(AnsiStringBuilder& builder);
  TParamDesc* GetParam(int32_t index, int32_t& cache);
  void FillCachedSQL();

  // ---- the parameters as the binary protocol reads them ----
  int32_t GetParamCount() const override;
  const TMySqlParamDesc* GetParam(int32_t index) const override;
  int32_t GetBatchEntryCount() const override;
  const TMySqlParamDesc* GetBatchEntry(int32_t index) const override;
  int32_t GetBatchOffset() const override { return FBatchOffset; }
  AnsiString SessionText(const AnsiString& text) const override;
  AnsiString SessionText(const WideString& text) const override;
  bool SessionTakesText() const override;
  uint64_t GetParamsVersion() const override { return FParamsVersion; }

  TMySQLConnection* GetMyConnection() const { return FMyConnection; }
  TMySQLConnection* GetSavedConnection() const { return FSavedConnection; }
  bool HasSwapConnection() const { return FSavedConnection != nullptr; }
  MYSQL_RES GetResult() const { return FResult; }
  void SetResult(MYSQL_RES value) { FResult = value; }
  MYSQL_RES GetNextResult() const { return FNextResult; }
  void SetNextResult(MYSQL_RES value) { FNextResult = value; }
  MYSQL_STMT GetStmt() const { return FStmt; }
  int32_t GetRowsAffected() const { return FRowsAffected; }
  void SetRowsAffected(int32_t value) { FRowsAffected = value; }
  int32_t GetPrevRowsAffected() const { return FPrevRowsAffected; }
  void SetPrevRowsAffected(int32_t value) { FPrevRowsAffected = value; }
  int32_t GetNextResultRowsAffected() const { return FNextResultRowsAffected; }
  // With KeepRowCounts on, the counts of the results without rows that an
  // execution or a move to the next result passes over, in their order
  // (each statement of a batch has its own result).
  void SetKeepRowCounts(bool value) { FKeepRowCounts = value; }
  // The next Prepare sends the execution behind the prepare (one round
  // trip; a statement without placeholders that runs once prepared).
  void SetExecuteBehindPrepare(bool value) { FExecuteBehindPrepare = value; }
  void RecordRowCount(int64_t n) {
    if (FKeepRowCounts) FRowCounts.push_back(n);
  }
  std::vector<int64_t> TakeRowCounts() { return std::exchange(FRowCounts, {}); }
  // With KeepRowCounts on, the server's error for a later statement of a
  // batch is that statement's result: the step that read up to it (an
  // execution, a fetch, a move to the next result) keeps it instead of
  // failing, and RaiseResultError raises it in its turn. KeepResultError
  // answers whether the session's error was kept (a lost connection never
  // is).
  bool KeepResultError();
  bool ResultErrorPending() const { return FResultError.Pending; }
  [[noreturn]] void RaiseResultError();
  void SetNextResultRowsAffected(int32_t value) { FNextResultRowsAffected = value; }
  bool GetOpenNext() const { return FOpenNext; }
  void SetOpenNext(bool value) { FOpenNext = value; }
  // The most rows a SELECT of this command returns (0: no limit): the
  // session's sql_select_limit while the command's statement starts.
  int64_t GetSelectLimit() const { return FSelectLimit; }
  // -1: no limit at all, not even the session's own.
  void SetSelectLimit(int64_t value) { FSelectLimit = value > 0 ? value : value < 0 ? -1 : 0; }
  bool GetReadOutParams() const { return FReadOutParams; }
  bool GetExecuting() const { return FExecuting.load(); }
  // For the rest of a streamed result whose statement was stopped: the
  // point after which it is not waited for any longer (as after a cancel),
  // and the giving up, which drops the session (the connection is lost).
  static int64_t StoppedAnswerDeadline();
  void GiveUpStoppedAnswer();
  void SetExecuting(bool value);
  // Waits for the next result of the statement's text or CALL
  // (mysql_next_result's status) as the statement's own work: a cancel on
  // another thread stops the statement there. With timed, the query
  // time-out bounds the wait as it bounds the execution: past it the
  // statement is stopped on the server, what it still answers is thrown
  // away and the time-out is raised.
  int32_t WaitNextResult(bool timed);
  // Keeps the connection's count of results open for reading: each command
  // counts its open result once, until the result is freed.
  void SetFetchingCounted(bool value);
  void SetIsRecordSetCommand(bool value) { FIsRecordSetCommand = value; }
  bool GetTinyInt1AsBoolean() const { return FTinyInt1AsBoolean; }
  void SetTinyInt1AsBoolean(bool value) { FTinyInt1AsBoolean = value; }
  int32_t GetCommandTimeout() const { return FCommandTimeout; }
  std::vector<AnsiString>& SQLPieces() { return FSQLPieces; }
  void SetOutParamsRead(bool value) { FOutParamsRead = value; }
  void SetOutParamsReturned(bool value) { FOutParamsReturned = value; }

  // Called with the final text before it is sent.
  std::function<void(const AnsiString& sql)> OnSQL;
  // Called after the OUT-parameter row of a procedure call was read.
  std::function<void()> AfterReadParams;

private:
  void InternalExecute();
  void PreparedExecute();
  void TextExecute();
  // Passes over the results without rows up to one with rows; with record
  // set, their counts are kept (KeepRowCounts).
  void SkipResultsWithoutRows(bool record = false);
  // A result set that answers an INSERT, UPDATE or DELETE without RETURNING
  // ends the statement and closes the connection (client error 2027).
  void CheckAnswerFits();
  void TakeLocks();
  void ReadWarnings();
  void RefreshParamValues();
  AnsiString ToServerText(const AnsiString& text) const;

  std::vector<AnsiString> FSQLPieces;
  TMySQLConnection* FMyConnection = nullptr;
  TMySQLConnection* FSavedConnection = nullptr;
  std::unique_ptr<TMySQLConnection> FSwapConnection;
  // The swap connection answers for rows read ahead into memory, on the
  // saved connection's own session (see StoreRest).
  bool FStoredRows = false;
  int32_t FCommandTimeout = 0;
  std::atomic<TCursorState> FCursorState{TCursorState::csInactive};
  bool FTinyInt1AsBoolean = true;
  int32_t FRowsAffected = -1;
  int32_t FPrevRowsAffected = 0;
  int32_t FNextResultRowsAffected = 0;
  bool FKeepRowCounts = false;
  bool FExecuteBehindPrepare = false;
  std::vector<int64_t> FRowCounts;
  struct TResultError {
    bool Pending = false;
    int32_t Code = 0;
    AnsiString Message, SQLState;
  } FResultError;
  MYSQL_RES FResult = nullptr;
  MYSQL_RES FNextResult = nullptr;
  bool FOpenNext = false;
  int64_t FSelectLimit = 0;
  bool FReadOutParams = false;
  bool FOutParamsRead = false;
  bool FOutParamsReturned = false;
  bool FIsRecordSetCommand = false;
  bool FPrepared = false;
  MYSQL_STMT FStmt = nullptr;
  std::recursive_mutex FLock;
  std::recursive_mutex FStopLock;
  // Written under FLock; read without it by a thread that cancels.
  std::atomic<bool> FExecuting{false};
  bool FCancelRequested = false;
  // A cancel (KILL QUERY) went out while this execution ran: from then on
  // no answer of the server proves that a statement ran.
  std::atomic<bool> FCancelSent{false};
  // The statements of a batch text the server answered with OK so far.
  int32_t FBatchRowsAnswered = 0;
  bool CancelSentDuringExecution() const;
  // The same, with the batch's owner found already (may be null).
  bool CancelSentDuringExecution(const TMySQLCommand* owner) const {
    return FCancelSent.load() || (owner && owner->FCancelSent.load());
  }
  // The batch text this command runs repeats a statement of its owner that
  // names no file for LOAD DATA LOCAL.
  bool BatchNamesNoFile() const;
  // The command's own connection (not a swap connection it runs on).
  TMySQLConnection* OwnConnection();
  // Sets the session's cut-off for the rest of the answer after a cancel.
  void CutOffAfterCancel();
  // Makes the wait for a prepare's answer one that a cancel bounds (on), and
  // ends that (off: true when a cancel came meanwhile).
  bool WatchPrepare(bool on);
  // The cut-off set by the first cancel of the running call (0: none yet):
  // later cancels keep it. Written under FLock.
  int64_t FCutOffAtMs = 0;
  // The parameters as the binary protocol reads them (rebuilt per execution).
  std::vector<std::unique_ptr<TMyParamValue>> FParamValues;
  std::vector<std::unique_ptr<TMyParamValue>> FBatchEntries;
  // Changes whenever the views above change (0 before the first).
  uint64_t FParamsVersion = 0;
  // The parameters whose values went to the server in pieces for the next
  // execution.
  std::vector<const TParamDesc*> FSentAhead;
  int32_t FLastBatchRows = 0;
  bool FBatchValuesInText = false;
  // The text of the last batch of UPDATE or DELETE statements, kept so that
  // the next batch writes into the same room.
  AnsiStringBuilder FBatchText;
  // The text of a batch the caller writes (its first FBatchTextLength
  // bytes), handed over to the batch command as its final text and the
  // room of that command's text before taken back for the next batch: the
  // two rooms change places each batch and the text is never copied.
  AnsiString FBatchTextOut;
  int32_t FBatchTextLength = 0;
  bool FBatchTextHanded = false;
  // A value of that text written where it does not go in place.
  AnsiStringBuilder FBatchValueScratch;
  // The statement's pieces for a batch text the caller writes, each
  // Marker made the index of the parameter whose value follows it.
  std::vector<TBatchTextPiece> FBatchPieces;
  bool FBatchPiecesEndStatement = false;
  // The bytes of the pieces of a set, and each marker's room of the set
  // being written (-1: its value appended as it comes).
  int64_t FBatchPiecesBytes = 0;
  std::vector<int64_t> FBatchRooms;
  // The pieces one after another, with room to read 16 bytes at a time
  // past the last, and where each begins (and the last ends).
  AnsiString FBatchPieceBytes;
  std::vector<int32_t> FBatchPieceAt;
  // The current database the last engine check found (hexadecimal UTF-8).
  AnsiString FLastCheckDatabase;
  // The engine check's answer for the table it named (schema and name),
  // kept while the session's schema generation stays.
  bool FKeptTransactional = false;
  // The table was asked about again after a failed batch of this execution.
  bool FBatchRechecked = false;
  AnsiString FKeptTarget;
  // The session and its schema generation the kept answer was found in.
  const TMySQLConnection* FKeptConnection = nullptr;
  uint64_t FKeptGeneration = 0;
  bool FFetchCounted = false;
};

}  // namespace ombrix
