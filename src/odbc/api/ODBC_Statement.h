// Statement handles: the record set through which a statement's SQL runs,
// its four implicit descriptors, its attributes and the state machine on
// which every statement function decides whether it may run.
//
// This header names the provider classes only by declaration, so that it can
// be used beside the connection-handle headers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "odbc/api/ODBC_Base.h"
#include "odbc/api/ODBC_Descriptor.h"
#include "odbc/api/ODBC_SQLText.h"
#include "runtime/Variant.h"

namespace ombrix {

class TNXConnection;
class TNXRecordSet;
class TNXRecordSetClass;
class TNXCommand;
class TRKSQLGenerator;
class TODBCStatement;
class TODBCBookmarks;
class TOnDemandConverter;
class TNXFieldDesc;
class TBlob;
struct TItemHeader;

// The states of a statement.
enum class TStatementState : uint8_t {
  ssAllocated = 0,
  ssSQLSet = 1,
  ssPrepared = 2,
  ssNeedData = 3,
  ssParamDataComplete = 4,
  ssExecuted = 5,
  ssOutputData = 6,
  ssCursorOpen = 7,
  ssPosNeedData = 8,
  ssPosDataComplete = 9,
  ssCursorAfterLast = 10,
};

enum class TUseBookmarks : uint8_t { ubOff = 0, ubOn = 1, ubVariable = 2 };

// The statement functions whose admission depends on the state.
enum class TStatementFunction : uint8_t {
  sfPrepare, sfExecDirect, sfExecute, sfParamData, sfPutData, sfNumResultCols, sfDescribeParam,
  sfDescribeCol, sfColAttribute, sfSetPos, sfFetch, sfFetchScroll, sfGetData, sfRowCount,
  sfNumParams, sfCloseCursor, sfCatalog, sfSetCursorAttr, sfGetRowNumber, sfMoreResults
};

// What a function may do in a state: run, or be refused with a state (the
// answer of SQLMoreResults in states 0 to 4 is SQL_NO_DATA without a record).
struct TStateCheck {
  bool Allowed = true;
  TSQLState Refusal = TSQLState::ssSuccess;
  bool NoData = false;
};
TStateCheck CheckStatementState(TStatementFunction f, TStatementState s);

// The class of statement objects.
class TODBCStatementClass {
public:
  virtual ~TODBCStatementClass() = default;
  // Creates, registers and initialises a statement of the connection.
  virtual std::shared_ptr<TODBCStatement> Create(THandleRef connection) const;

protected:
  // A new registered statement of class S, initialised; a failing
  // initialisation frees the handle again.
  template <class S>
  static std::shared_ptr<TODBCStatement> CreateInitialized(THandleRef connection) {
    auto s = TODBCObject::NewHandle<S>(std::move(connection));
    try {
      s->Initialize();
    } catch (...) {
      FreeHandleObject(s);
      throw;
    }
    return s;
  }
};
const TODBCStatementClass& BaseStatementClass();

// What a connection with a provider connection gives its statements and
// descriptors. A connection class implements it beside TODBCConnection.
class TODBCStatementHost {
public:
  virtual ~TODBCStatementHost() = default;
  // The provider connection the statements' record sets run on.
  virtual TNXConnection* GetInternalConnection() = 0;
  virtual const TODBCStatementClass& StatementClass() const { return BaseStatementClass(); }
  virtual const TODBCDescriptorsClass& DescriptorsClass() const { return BaseDescriptorsClass(); }
  virtual uint32_t StatementQueryTimeout() const { return 0; }
  virtual bool StatementMetadataId() const { return false; }
  virtual bool StatementAutoIPD() const { return false; }
  virtual int32_t ScrollableFetchRows() const { return 25; }
  // The largest parameter value (in bytes on the wire) the server accepts;
  // 0 when there is no known limit.
  virtual int64_t StatementMaxValueBytes() { return 0; }
  // Characters as the bytes of the session's character set, as the server
  // reads a text in it; false when the set cannot hold one of them.
  virtual bool SessionTextBytes(const WideString& text, AnsiString& bytes) {
    bytes = WideToUtf8(text);
    return true;
  }
  // Bytes of the session's character set as the characters the server
  // reads them as.
  virtual WideString SessionBytesText(const AnsiString& bytes) { return Utf8ToWide(bytes); }
  // Transactions around prepare and execute: with autocommit off the first
  // prepare or execute starts one; a failure rolls back only the one it
  // started itself.
  // The SQL-text preparation of the connection's dialect (escapes, {call},
  // bracket names); false when the connection translates nothing, and the
  // text then reaches the record set as written.
  virtual bool GetSQLTextContext(TSQLTextContext& /*context*/) { return false; }
  // The lexer class GetSQLTextContext's context reads texts with, without
  // building the whole context; null when the connection translates
  // nothing.
  virtual TSQLParserClass SQLTextParser() { return nullptr; }
  virtual bool StartTransactionIfNeeded() { return false; }
  virtual void RollbackImplicitTransaction() {}
  virtual void CommitRetainingIfNeeded() {}
  // A read-only connection runs statements without result set inside a
  // read-only transaction, which ends (by rollback) after the statement.
  virtual bool StartReadOnlyTransaction() { return false; }
  virtual void EndReadOnlyTransaction() {}
  // Whether statements run in read-only transactions of the driver's own,
  // whose commands go between a statement's prepare and its execution.
  virtual bool RunsReadOnlyTransactions() { return false; }
  // Before a statement of the application's that begins or ends a
  // transaction itself (Starts: one that opens a transaction), which runs
  // in no read-only transaction of the driver's: that one ends first, and a
  // transaction the statement opens is read-only on a read-only connection.
  virtual void BeforeTransactionStatement(bool /*Starts*/) {}
};

// The host of a handle's connection, or null.
TODBCStatementHost* StatementHostOf(TODBCObject& connection);

// The text a statement of the host sends for an application's text: its
// escapes, {call} and bracket names translated as SetSQL translates them
// (the text trimmed; unchanged when the host translates nothing).
AnsiString NativeSQLText(TODBCStatementHost& host, const AnsiString& text);

class TODBCStatement : public TODBCObject {
public:
  explicit TODBCStatement(THandleRef connection);
  ~TODBCStatement() override;

  // Second construction step (virtual operations are available here).
  virtual void Initialize();

  TODBCStatementHost& Host() const;
  TNXRecordSet& RecordSet() const { return *FRecordSet; }
  TNXCommand& Command() const;

  // ---- virtual operations
  virtual const TNXRecordSetClass* RecordSetClass();
  // The query time-out in seconds, as set (at most MaxQueryTimeout).
  virtual uint32_t GetQueryTimeout();
  virtual void SetQueryTimeout(uint32_t seconds);
  // The longest query time-out the statement holds, in seconds (68 years):
  // a longer one is replaced by it (01S02), never cut to a shorter one.
  static constexpr uint64_t MaxQueryTimeout = 2147483647;
  virtual bool SupportsBracketIdentifiers() { return false; }
  virtual void SetRecordSetSQL(const AnsiString& text);
  virtual void DetectStatementKind();
  // One command parameter per marker of the command's text.
  virtual void CreateParamsFromMarkers();
  virtual AnsiString GetParamPlaceholderName(int32_t /*number*/) { return "?"; }
  // A fetched NULL: the indicator of the ARD record's row receives
  // SQL_NULL_DATA.
  virtual void SetNullValue(TAppDesc& record, uint64_t row);
  virtual void InitRecordSetOptions();
  virtual void BeforePrepare() {}
  // Stops on the server what the statement still owes of its answer (the
  // later results of a procedure call), before a cancel closes the cursor.
  virtual void StopAnswer() {}
  virtual void ApplyCursorOptions();
  virtual void ApplyFetchOptions();
  virtual void ApplyRowsPerFetch();
  virtual uint64_t GetRowsPerFetch();
  virtual bool DeferPrepare() { return true; }
  virtual bool NeedsPrepareBeforeExecute() { return true; }
  virtual void PrepareStatement();
  // SQLExecDirect of a statement that SQLPrepare prepares on the server
  // (INSERT, UPDATE, DELETE) with a long value (supplied at execution as a
  // long type, or bound whole of 1 MiB or more): the statement is prepared
  // first, so that the value goes to the server as long data (as it comes,
  // never held whole). A statement the server refuses to prepare runs as text.
  void PrepareForLongValues();
  // SQLExecDirect of a SELECT for a static cursor: prepared on the server
  // first where it can be.
  void PrepareForStaticCursor();
  // While PrepareForStaticCursor prepares: the execution may go to the
  // server behind the prepare.
  bool ExecuteBehindPrepare = false;
  bool HoldsLongParamValue();
  virtual void ExecuteStatement();
  virtual void AfterExecute() {}
  virtual bool HasMoreResults();
  virtual void NextResult() {}
  virtual bool IsDataChangeStatement() { return IsDataChange; }
  // Whether the text begins or ends a transaction itself (START
  // TRANSACTION, COMMIT, a switch of autocommit ...), and whether it opens
  // one (Starts). Asked only on a connection that runs read-only
  // transactions of its own.
  virtual bool ControlsTransaction(bool& Starts) {
    Starts = false;
    return false;
  }
  // Parameters (moved by the parameter layer): binds the command's
  // parameters to the descriptors, puts the values of ParamRow, reads the
  // output values back.
  virtual void BindCommandParams();
  // The part of BindCommandParams that describes each command parameter
  // from its descriptor records (kept while they stay the same).
  void BindParamDescriptions();
  virtual void PutParamValues();
  virtual void GetOutputParams();

  // ---- attributes (SQLGetStmtAttrW / SQLSetStmtAttrW); post their
  // conditions on the statement.
  void GetAttribute(int32_t attribute, void* valuePtr);
  void SetAttribute(int32_t attribute, void* valuePtr);

  // ---- SQL text
  // Takes a new SQL text; an exception leaves state 0.
  void SetSQL(const AnsiString& text);
  // As SetSQL, for a text the driver made itself (a catalog function's
  // query): one SELECT ... FROM, without markers, whose kind is not looked
  // for in the text again.
  void SetDriverSelectSQL(const AnsiString& text);
  // Puts the application's own text back where a catalog function ran a
  // query of its own on the statement since (SQLExecute of a text prepared
  // before the catalog call runs that text), prepared as SQLPrepare does;
  // false with the condition posted when it cannot be described.
  bool RestoreApplicationText();
  // ExecuteStatement for an answer the driver completes as its rows are
  // read (a catalog function's query): without a row limit or bookmarks, the
  // rows are read whole at open and kept as the server sent them, whatever
  // the cursor, so that the connection is free at once and only the blocks
  // the cursor reaches become records.
  void ExecuteStoredAnswer();

  // ---- bookmarks (8 bytes)
  // Writes a bookmark into an application buffer that takes it; otherwise
  // posts BookmarkBufferState's 07006 or HY090 (HY003 for a code that is no
  // C type).
  bool StoreBookmark(int64_t bookmark, int16_t cType, void* buffer, int64_t bufferLength,
                     void* indicator, void* octetLength);
  // Reads a bookmark argument; 0 without a diagnostic for SQL_NULL_DATA.
  bool ReadBookmarkArgument(int16_t cType, const void* buffer, const void* lengthPtr,
                            const void* indicator, int64_t& bookmark);

  // ---- record buffers of the record set
  void* LoadRecordBuffer();
  void FreeRecordBuffer();
  void* LoadRowBuffer(size_t row);
  void* GetRowBuffer(size_t row) const;
  void FreeRowBuffer(size_t row);
  void FreeRowBuffers();
  // The direct targets of a bound column for the current row; an unbound
  // column has none.
  void LinkBoundColumn(TAppDesc* ardRecord, TIRDesc& irdRecord);
  void LinkBoundColumns();
  // Adds a result column made by the driver (catalog results).
  void AddResultField(const AnsiString& name, uint16_t dataType, int32_t length,
                      uint16_t subType = 0);
  // A new record set of the statement's record-set class on its provider
  // connection, for the driver's own queries beside the result (catalog
  // lists, keys, rows read back after a positioned write).
  virtual std::unique_ptr<TNXRecordSet> CreateRecordSet();

  // ---- member operations
  void CloseCursor();
  void ResetFetchState();
  void SetCursorOpen(bool open);
  void ResetForCatalog();
  void SetRowCount(int64_t n) { RowCount = n; }
  void SetARD(std::shared_ptr<TODBCDescriptors> d);
  void SetAPD(std::shared_ptr<TODBCDescriptors> d);
  void SetUseBookmarks(TUseBookmarks value);
  int32_t GetParamCount() const;
  int64_t GetCursorRowCount() const;
  void SyncIPDCount();
  void FillIRD();
  bool ReturnsResultSet();
  void InternalExecute(int32_t iterations);
  void ExecCommand(int32_t iterations);
  // The transaction an execution (or, with Executing false, a prepare) runs
  // in: the host's, unless the text begins or ends a transaction itself on a
  // connection with read-only transactions of its own. True when the host
  // started one that a failure rolls back.
  bool StartTransactionIfNeeded(bool Executing);
  // Prepares now what SQLPrepareW left for later; false on failure (posted).
  bool DescribePending();
  // Executes and answers the SQLRETURN of an execution.
  SQLRETURN FinishExecute();
  // Cancels from any thread: only signals the running call.
  void Cancel();
  // Ends a call that a cancel reached (signalled since the statement's last
  // execution began): the call's diagnostics give way to HY008 and true
  // comes back; false, with nothing changed, when no cancel came. The
  // cursor is closed, as the driver managers take it (a cancelled fetch is
  // SQLFreeStmt(SQL_CLOSE) to them), so that the statement runs again at
  // once. After a fetch (`fetching`) the rows were cut short (the statement
  // stopped on the server): later fetches and SQLGetData answer HY008 too,
  // never a seeming end of the rows.
  bool EndCancelledCall(bool fetching);
  // The cursor was cancelled (see EndCancelledCall), or SQLCancel closed it
  // between two calls: the next fetches and SQLGetData answer HY008 (posted
  // here) until a cursor is closed or opened again.
  bool AnswerCancelledCursor();
  void MarkCursorCancelled() { FCursorCancelled.store(true); }
  // The set of a CALL array whose results are open was stopped part way (a
  // cancel, an error among its results): its status becomes
  // SQL_PARAM_ERROR.
  void StopOpenCallSet();
  bool CursorCancelled() const { return FCursorCancelled.load(); }
  // The data-at-execution part of SQLCancel.
  void CancelDataAtExecution();

  int64_t DiagRowCount() const override { return RowCount; }
  int64_t DiagCursorRowCount() const override { return GetCursorRowCount(); }

  // ---- state and fields
  TStatementState State() const { return FState.load(std::memory_order_acquire); }
  void SetState(TStatementState s) { FState.store(s, std::memory_order_release); }

  uint8_t CursorKind = 0;  // 0 forward-only, 1 static, 2 keyset-driven, 3 dynamic
  int64_t ParamRow = 0;
  int64_t CurrentRow = 0;
  int64_t MaxRows = 0;
  int64_t RowCount = -1;
  bool PrepareDeferred = false;
  // SQL_ATTR_METADATA_ID; the connection's attribute sets it on every
  // statement of the connection, which may run a catalog call meanwhile.
  std::atomic<bool> MetadataId{false};
  bool RetrieveData = true;
  bool IsSelect = false;
  // The text holds several statements: the server cannot prepare it, so it
  // runs through the text protocol with its parameter values in place.
  bool IsBatch = false;
  bool IsDataChange = false;
  bool IsCallEscape = false;
  AnsiString CallProcName;
  bool CallReturnsValue = false;
  std::vector<AnsiString> CallArgs;
  TUseBookmarks UseBookmarks = TUseBookmarks::ubOff;
  void* FetchBookmarkPtr = nullptr;
  // The cursor name SQLSetCursorNameW gave, or the one generated when
  // SQLGetCursorNameW first asked; empty before either.
  WideString CursorName;
  // Data-at-execution progress.
  int32_t DataAtExecIndex = -1;
  int32_t DataAtExecPieces = 0;
  int64_t DataAtExecOffset = 0;
  // Fetch position: the rows the fetches delivered before the current
  // rowset and in all (the row number of a forward-only cursor).
  int64_t FetchFirstRow = 0;
  int64_t FetchBlockPos = 0;
  int64_t FetchedRows = 0;
  bool FetchIntoBoundBuffers = false;
  // Row by row, blocks are read ahead into the records: the record set
  // writes no bound buffer.
  bool ReadingAhead = false;
  bool SmartFetch = false;

  std::shared_ptr<TODBCDescriptors> ImplicitARD, ImplicitAPD, IRD, IPD;
  std::shared_ptr<TODBCDescriptors> ARD, APD;

  // ---- fetching: rowsets, bound columns, bookmarks and piecewise reads
  // One row of the current rowset: the record-set item it shows (null when
  // the row position holds no row) and its row status.
  struct TFetchedRow {
    TItemHeader* Item = nullptr;
    uint16_t Status = 3;  // SQL_ROW_NOROW
  };
  std::vector<TFetchedRow> FetchedRowArray;
  // The rowset came from SQLExtendedFetch: its row statuses are kept in the
  // RowStatusArray that call was given (ExtendedFetchStatus, null for none),
  // which SQLSetPos updates, never in SQL_ATTR_ROW_STATUS_PTR, whose array
  // is only as long as SQL_ATTR_ROW_ARRAY_SIZE (SQL_ROWSET_SIZE may be
  // larger). ExtendedFetchCall and ExtendedFetchCallStatus hold while
  // SQLExtendedFetch runs: the rowset it replaces takes them.
  bool ExtendedFetchRowset = false;
  void* ExtendedFetchStatus = nullptr;
  bool ExtendedFetchCall = false;
  void* ExtendedFetchCallStatus = nullptr;
  uint64_t RowsFetched = 0;
  uint64_t RowsInError = 0;
  uint64_t RowsProcessed = 0;
  // The first item of the current rowset and the item of the current row.
  TItemHeader* FetchFirstItem = nullptr;
  TItemHeader* FetchCurrentItem = nullptr;
  // Bookmarks handed out since the cursor opened (while bookmarks are on).
  std::shared_ptr<TODBCBookmarks> Bookmarks;
  // SQLGetData on columns: where the value being read stands.
  int64_t GetDataRowMark = -1;
  int32_t GetDataColumn = -1;
  int64_t GetDataOffset = 0;
  bool GetDataDone = false;
  // SQLGetData of a long value that its converter changes (UTF-8 into
  // UTF-16 or 4-byte characters, text into another code page, a session's
  // bytes): the value converted whole once, for the piece that found it
  // longer than its buffer, and kept for the pieces after it, so that a
  // value read in pieces is converted once. What it was made from (the
  // blob, the converter, the buffer type) and the whole conversion's
  // answer (success, or characters replaced) go with it.
  struct TGetDataKept {
    std::vector<uint8_t> Value;
    const void* Source = nullptr;
    const void* Converter = nullptr;
    uint16_t Type = 0;
    bool Replaced = false;
    // Whether the value's own text holds a '?' (-1: not yet known), for
    // telling the pieces that hold a replaced character.
    int8_t OwnQuestionMarks = -1;
  };
  TGetDataKept GetDataKept;
  // SQLGetData on columns: an application record per column read, with
  // what its set-up was made from. A column read again with the same C
  // type, buffer length and precision keeps its record's types, lengths
  // and converter; anything else sets the record up anew.
  struct TGetDataColumn {
    std::unique_ptr<TAppDesc> Record;
    TFieldDesc* Field = nullptr;
    TOnDemandConverter* Converter = nullptr;
    int64_t BufferLength = 0;
    // The record's octet length, as set up.
    int64_t OctetLength = 0;
    int16_t ConciseType = 0;
    // The C type the call named (SQL_ARD_TYPE, or what ConciseType was
    // made from with the field's type).
    int16_t TargetType = 0;
    int16_t Precision = 0;
    int16_t Scale = 0;
    bool TakesARD = false;
    bool IntoBoundBuffers = false;
    // A number or time stamp read whole into a text buffer that can take
    // the server's text the record set kept for it (see ServerTextAsConverted).
    bool KeptText = false;
    // Bytes to characters of the record's text type (a shift).
    uint8_t KeptTextShift = 0;
    bool Ready = false;
    // A long value read in pieces whose converter copies its blob a range
    // at a time (CopiesBlobRanges): the row's item, the record's place of
    // the blob, the blob and the copy's unit and terminator, kept by the
    // piece that found them for the pieces after it (no blob: none).
    TItemHeader* PieceItem = nullptr;
    const void* PieceSource = nullptr;
    TBlob* PieceBlob = nullptr;
    TNXFieldDesc* PieceField = nullptr;
    int32_t PieceUnit = 0;
    bool PieceTerminated = false;
    // A value that is neither text nor bytes (a number, a date, a time
    // stamp) read into a text or binary buffer in pieces: its whole
    // conversion into the buffer's type (without terminator), made by the
    // first piece that was cut, and what it was made for (the row's item,
    // the field and the C type). The pieces after it are read from it.
    std::vector<uint8_t> WholeValue;
    TItemHeader* WholeItem = nullptr;
    TFieldDesc* WholeField = nullptr;
    int16_t WholeType = 0;
    // Bytes per character of the buffer's text; 0 for bytes.
    uint8_t WholeUnit = 0;
    bool WholeKept = false;
  };
  std::vector<TGetDataColumn> GetDataColumns;
  // Per result column of the current rowset: 1 when the record set wrote
  // the column straight into the bound buffers (value and length are in
  // place; the record keeps the value too, for SQLGetData).
  std::vector<uint8_t> ColumnsInBuffers;
  // How each result column's value reaches its bound buffer, one entry per
  // column both descriptors hold. Made when a binding, a converter or the
  // result changed, and used by every fetch until then.
  struct TBoundColumnMove {
    // The records as the descriptors hold them, and their casts.
    TODBCBaseDescriptor* ARDRecord = nullptr;
    TODBCBaseDescriptor* IRDRecord = nullptr;
    TAppDesc* App = nullptr;
    TIRDesc* IRD = nullptr;
    TFieldDesc* Field = nullptr;
    TNXFieldDesc* NXField = nullptr;
    TOnDemandConverter* Converter = nullptr;
    bool Bound = false;
    // What moving a value reads from the records, worked out once: the
    // application record's octet length, the distance between the rows of
    // its data array and of its length/indicator arrays, the column's type
    // and whether a kept server text may stand for the converted value.
    int64_t Octets = 0;
    int64_t DataStride = 0;
    int64_t LengthStride = 0;
    uint16_t FieldType = 0;
    bool KeptText = false;
    // A column without converter into a fixed-size buffer: the bytes the
    // value takes and the length reported for it.
    bool FixedCopy = false;
    int32_t CopySize = 0;
    int64_t FixedLength = 0;
    // The buffer type of a column without converter (the column's own when
    // the buffer names none); a text or binary one is copied in pieces.
    uint16_t CopyType = 0;
    bool VariableCopy = false;
    // A text column whose converter copies the record's 8-bit text as it
    // is: moved as a column without converter.
    bool PlainTextCopy = false;
    // A text column without converter whose 8-bit text goes as it is into
    // an 8-bit text buffer with room for the terminator.
    bool RecordTextCopy = false;
    // A value without converter the record set wrote into the buffers needs
    // a look before its fast move: a date that may be MySQL's zero date, a
    // text whose written length is checked.
    bool WrittenCheck = false;
    // A BLOB column into a byte buffer through the blob transcoder.
    bool BlobBytesCopy = false;
    // The field's value lies in the record (no parent object); the field
    // may hold MySQL's zero date.
    bool InRecord = false;
    bool MayBeZeroDate = false;
    // The facts above were worked out (a bound column of the statement's
    // ARD with a field).
    bool Planned = false;
    // How a value that lies in the record and is not NULL moves without
    // the general steps (TFastMove), with where the record holds it: the
    // field's number (its null mark), its value and its length word (-1:
    // none).
    uint8_t Fast = 0;
    int32_t FieldNo = 0;
    int32_t DataOffset = 0;
    int32_t LengthOffset = -1;
  };
  std::vector<TBoundColumnMove> BoundColumnPlan;
  // The descriptors' change numbers, the cursor and the record set's field
  // generation something kept for the fetch was worked out for.
  struct TFetchStamp {
    const TODBCDescriptors* ARD = nullptr;
    uint64_t ARDChanges = 0;
    uint64_t IRDChanges = 0;
    uint64_t CursorSerial = 0;
    uint64_t FieldsGeneration = 0;
    bool Valid = false;
  };
  // What the plan and the bound columns' converters were last found valid
  // against. While the stamp and the fetch mode are the same, neither the
  // converters nor the plan need to be checked again.
  struct TBoundPlanStamp : TFetchStamp {
    bool FetchIntoBoundBuffers = false;
  } BoundPlanStamp;
  // What the fields' bound targets were last cleared for (a fetch into the
  // records): the same descriptors, cursor and fields find them cleared,
  // unless a column was linked to its buffers since.
  TFetchStamp UnboundStamp;
  // Changes with every cursor opened or closed on the statement.
  uint64_t CursorSerial = 0;
  // Clears the rowset, the row counters, the bookmarks and the piece state.
  void ClearFetchedRows();
  // The 1-based number of the current row in the result; 0 when it cannot
  // be told (a row deleted since), -1 when no row is current (no rowset
  // fetched yet, or the last fetch came before the first or after the last
  // row).
  int64_t CurrentRowNumber();
  // ---- end of fetching


  // The command's affected-row count (0 when it gives none).
  int64_t CommandRowsAffected();

  // Whether an execution or a fetch is running on the statement; SQLCancel
  // from another thread then only signals it. TRunning marks such work for
  // its scope (a scope inside another leaves the outer one marked).
  bool IsRunning() const { return FRunning.load(); }
  class TRunning {
  public:
    explicit TRunning(TODBCStatement& s) : F(s), FWas(s.FRunning.exchange(true)) {}
    ~TRunning() { F.FRunning.store(FWas); }
    TRunning(const TRunning&) = delete;
    TRunning& operator=(const TRunning&) = delete;

  private:
    TODBCStatement& F;
    bool FWas;
  };

  // The number of server prepares this statement made (for checks).
  int32_t PrepareCount() const { return FPrepareCount; }

  // ---- parameters: binding, conversion, arrays, data at execution, output
  // The streamed output parameter being read (0-based, -1 none) and its
  // piece state.
  int32_t OutParamIndex = -1;
  int64_t OutParamOffset = 0;
  bool OutParamDone = false;
  // The pieces of the value being supplied at execution so far, as the
  // application wrote them (once the value goes to the server in pieces,
  // only what is not sent yet). DataAtExecOffset counts the whole value's
  // bytes.
  std::vector<uint8_t> DataAtExecValue;
  // The value being supplied goes to the server in pieces as they come /
  // is gathered whole (the command takes no pieces of it).
  bool DataAtExecAhead = false;
  bool DataAtExecKept = false;
  // What the command's parameters were last bound from: the change numbers
  // of the APD, the IPD and the command's parameter list. While all three
  // are the same, the parameters keep their descriptions and converters
  // from one execution to the next (one parameter set of input values
  // only; anything else is bound again every time).
  struct TParamsBound {
    uint64_t APDChanges = 0;
    uint64_t IPDChanges = 0;
    uint64_t ParamsChanges = 0;
    bool Valid = false;
  } ParamsBound;
  // The next execution binds the parameters again.
  void ForgetParamsBound() { ParamsBound.Valid = false; }
  // No parameter is being supplied at execution (the gathered room stays).
  void ForgetDataAtExec();
  // The highest diagnostic posted for each parameter row of the current
  // execution (the row's status follows it).
  std::vector<uint8_t> ParamRowLevels;
  // Notes a diagnostic of the current parameter row.
  void NoteParamRowLevel(uint8_t level);
  // Writes a row's status into the IPD's status array (when there is one).
  void WriteParamStatus(int64_t row, uint16_t status);
  // The sets the status array answers for: sets kept at SQLExecute and run
  // later answer into it as it stands, never past the set count the
  // application gives now.
  uint64_t ParamStatusSets() const;
  // The status of a row from the diagnostics posted for it.
  uint16_t ParamRowStatus(int64_t row) const;
  // An execution raised: the rows it was running failed.
  void ParamRowsFailed();
  // The number of parameter sets processed so far, for the application's
  // SQL_ATTR_PARAMS_PROCESSED_PTR (when it set one).
  void WriteParamsProcessed(uint64_t count);
  // Rows affected by the parameter sets run so far in this execution: one
  // cumulative count for the whole array.
  int64_t ParamSetRowCount = 0;
  // Whether SQL_ATTR_PARAM_OPERATION_PTR keeps a parameter set from running.
  bool ParamSetExcluded(int64_t row) const;
  // Whether the provider runs parameter arrays as batches of its own
  // (multi-row statements, texts of statements); else every set runs alone.
  virtual bool SupportsParamBatches() const { return false; }
  // Whether the array of this execution may run as batches: an INSERT of one
  // row or an UPDATE/DELETE with input parameters only and no value supplied
  // at execution.
  bool CanRunParamBatches();
  // Runs the sets from ParamRow on as one batch of at most `limit` sets: a
  // multi-row INSERT (at most 65,535 markers) or a text of statements.
  // ParamRow is then the first set whose outcome is not known yet (the sets
  // before it ran); the caller runs the sets from there up to the answer one
  // by one, so that a failing set has its own outcome. A batch that failed
  // as a whole halves `limit` and answers ParamRow: its sets run again as
  // smaller batches.
  int64_t RunParamBatch(int64_t rows, int64_t& limit);
  // Writes the sets from ParamRow on (at most `most`, within `bytesLimit`
  // once measured) straight from the application's buffers into the
  // command's batch text, as their parameters would hold them after
  // conversion, and lists them in `sets`; `next` is the set it stopped at.
  // Stops at a set whose values take another way (a value that posts a
  // diagnostic, a C type or SQL type converted otherwise); false when the
  // command takes no such text or the first set is one of those.
  bool WriteParamBatchText(int64_t rows, int64_t most, std::vector<int64_t>& sets, int64_t& next);
  // An array of a statement that returns rows gives one result per
  // parameter set: the execution runs the sets up to the first that gives a
  // result, and each SQLMoreResults after the set's own results runs the
  // next. A set that fails for its own values (a conversion, a value the
  // server refuses) posts its error with its row number and is passed over;
  // a failure of the session (cancel, time-out, lost connection) ends the
  // array. Whether sets wait to run after the current result.
  bool ParamSetsPending() const { return FParamSetsPending; }
  void SetParamSetsPending(bool pending) { FParamSetsPending = pending; }
  // Whether a set of the current call was passed over for its error: the
  // call answers SQL_SUCCESS_WITH_INFO when a later set's result is open.
  bool ParamSetSkipped() const { return FParamSetSkipped; }
  // Runs the sets from ParamRow on up to the first that gives a result;
  // true when one did (ParamRow is then the set after it).
  bool RunResultParamSets(int64_t rows);
  // The set at ParamRow failed to run with the error (the one being
  // handled): when the error is the set's own (its values, or the procedure
  // it calls refused them with a SIGNAL) it is posted with the set's row
  // number and true answered, so that the array goes on; false for an
  // error of the session or the server (a cancel, a lost connection, a
  // deadlock), which ends the array.
  bool PostSetOwnError(const std::exception_ptr& error);
  // Passes over the failed set at ParamRow: SQL_PARAM_ERROR, the statement
  // left unexecuted, the next set the current one.
  void PassOverFailedSet();
  // Whether the sets of this execution may give their results one by one:
  // an array without values supplied at execution.
  bool ParamSetsGiveResults();
  // Whether a value of the first count parameters in rows sets is supplied
  // at execution (SQL_DATA_AT_EXEC or SQL_LEN_DATA_AT_EXEC, not NULL).
  bool AnyValueAtExecution(int32_t count, uint64_t rows);
  // SQLMoreResults after the last result of a set: the next set's result.
  SQLRETURN NextParamSetResult();
  // The sets that wait to run, taken from the application's buffers when
  // the execution began to give results: each set's values (converted as
  // for the server), its diagnostics and whether it is excluded, and the
  // number of sets. The later sets run with these, whatever the application
  // changes after SQLExecute (its buffers, SQL_ATTR_PARAMSET_SIZE, the
  // bound parameters).
  struct TKeptParamValue {
    Variant Value;
    bool Null = true;
    uint16_t DataType = 0;
    uint16_t SubDataType = 0;
    int32_t Size = 0;
    int32_t Precision = 0;
    int32_t Scale = 0;
    bool National = false;
  };
  struct TKeptParamSet {
    bool Excluded = false;
    bool Kept = false;
    std::vector<TKeptParamValue> Values;
    std::vector<TODBCError> Records;
    uint8_t Level = 0;
  };
  // Takes the values of the sets from ParamRow to rows - 1 (the set before
  // ran); a second call while sets are kept changes nothing.
  void KeepLaterParamSets(int64_t rows);
  void DropKeptParamSets();
  // Puts the kept values of set `row` into the command's parameters; false
  // when none are kept for it.
  bool PutKeptParamSet(int64_t row);
  // The sets of this execution: the kept count while sets are kept.
  int64_t ParamSetsOfExecution();
  // The sets of a procedure call's array that wait to run, run with their
  // results dropped (the application closes or frees the statement before
  // asking for them): every set of the array runs once. With readOutputs
  // each set's results are read to their end, so that its output values
  // reach its row of the bound buffers (the application still holds them).
  void RunPendingCallSets(bool readOutputs = false);
  // Reads the current set's results to their end as SQLMoreResults would
  // (its output values read), the sets not run yet kept.
  void EndSetResults();
  // The same for every statement of a connection but `except`, before a
  // call that must find them run (another statement's execution, the end of
  // a transaction, a disconnect): their cursors close, as SQLCloseCursor
  // closes them, so that no later set's result is read as the one that was
  // open. Their outcomes go to their own status arrays and records (and,
  // with readOutputs, their output values to their buffers).
  static void RunConnectionCallSets(TODBCObject& connection, const TODBCObject* except, bool readOutputs);
  // Converts the current set's values from the application's buffers (the
  // provider's part of PutParamValues that sends nothing).
  virtual void ConvertParamSet() { TODBCStatement::PutParamValues(); }

  // ---- end of parameters

  // ---- positioned operations
  // (SQLSetPos, SQLBulkOperations)
  // The operation that waits for values supplied at execution: the
  // SQLSetPos or SQLBulkOperations operation code and its rowset rows
  // (0-based, both ends included).
  struct TPendingPosOp {
    uint16_t Operation = 0;
    bool AllRows = false;
    uint64_t FirstRow = 0;
    uint64_t LastRow = 0;
  };
  TPendingPosOp PendingPosOp;
  // The rowset row whose column is being supplied at execution (-1 none).
  int64_t DataAtExecRow = -1;
  // Per rowset row of the operation: 1 for each column (by column number)
  // that the row's statement leaves out.
  std::vector<std::vector<uint8_t>> PosIgnoredColumns;
  // Per rowset row of the operation: the columns whose value goes to the
  // server as its parameter sends it rather than as the field's text (a
  // number for a text, ENUM or SET column: an ENUM takes it as an index).
  struct TPosSentValue {
    int32_t Column = 0;
    uint16_t DataType = 0;
    Variant Value;
  };
  std::vector<std::vector<TPosSentValue>> PosSentValues;
  // The generator of the statements that write rows back, made on first use
  // (shared: the generator type is only declared here).
  std::shared_ptr<TRKSQLGenerator> PosGenerator;
  virtual std::shared_ptr<TRKSQLGenerator> CreateSQLGenerator();
  // The unique keys of the table that positioned changes write whose
  // columns are all in the result, as result fields, the primary key
  // first; none by default (every row is then named by its values).
  virtual std::vector<std::vector<TNXFieldDesc*>> PositionedRowKeys() { return {}; }
  // The keys of the current positioned operation, read once per operation.
  std::vector<std::vector<TNXFieldDesc*>> PosRowKeys;
  bool PosRowKeysRead = false;
  // SQL_ATTR_CONCURRENCY as the statement honours it: SQL_CONCUR_READ_ONLY
  // or SQL_CONCUR_VALUES.
  uint32_t Concurrency = 1;
  // The result is a catalog function's: positioned changes are refused.
  bool CatalogResult = false;
  TNXRecordSet& GeneratorRecordSet() const { return *FGeneratorRecordSet; }
  void* CurrentRecordBuffer() const { return FRecordBuffer; }
  // Takes a row buffer out of the list without releasing it or its values
  // (the in-memory result took them over).
  void* DetachRowBuffer(size_t row);
  // ---- end of positioned operations


protected:
  // Set while SetDriverSelectSQL gives the text to the record set.
  bool DriverSelectText() const { return FDriverSelectText; }
  std::unique_ptr<TNXRecordSet> FRecordSet;
  std::unique_ptr<TNXRecordSet> FGeneratorRecordSet;
  void* FRecordBuffer = nullptr;
  std::vector<void*> FRowBuffers;

private:
  bool FDriverSelectText = false;
  // The application's last text, and whether a driver query replaced it in
  // the record set since.
  AnsiString FApplicationText;
  bool FApplicationTextReplaced = false;
  bool FStoredAnswer = false;
  std::atomic<TStatementState> FState{TStatementState::ssAllocated};
  // Set while an execution or a fetch runs; SQLCancel from another thread
  // reads it and only signals.
  std::atomic<bool> FRunning{false};
  // Set by Cancel; cleared when an execution begins and by EndCancelledCall.
  std::atomic<bool> FCancelSignalled{false};
  bool FParamSetsPending = false;
  bool FParamSetSkipped = false;
  // The later sets of the current array (index: set number), and their count.
  std::vector<TKeptParamSet> FKeptSets;
  int64_t FKeptSetCount = 0;
  // The values of a parameter batch's sets on their way into the
  // parameters, kept empty between batches with their room (a batch of
  // 1,000 sets takes a few hundred KB, which the next batch uses again).
  std::vector<Variant> FBatchValues;
  // The sets of a parameter batch, and how each parameter's values go
  // straight into a batch's text (kept with their room between batches).
  std::vector<int64_t> FBatchSets;
  struct TBatchTextParam {
    TAppDesc* App = nullptr;
    TIPDesc* Imp = nullptr;
    uint8_t Kind = 0;
    uint16_t DataType = 0;
    uint16_t RecordType = 0;
    // The addresses of the record's rows (see ParamAddresses), worked out
    // once a batch.
    int64_t BindOffset = 0;
    int64_t DataStep = 0;
    int64_t LengthStep = 0;
    int32_t BindType = 0;
    bool OffsetsOnly = false;
    uint8_t* DataAt = nullptr;
    uint8_t* IndicatorAt = nullptr;
    uint8_t* LengthAt = nullptr;
    // A value of a fixed size, and how its length and indicator are read.
    bool Fixed = false;
    uint8_t Lengths = 0;
    AnsiString Digits;
    WideString Wide;
  };
  std::vector<TBatchTextParam> FBatchTextParams;
  bool FRunningPendingSets = false;
  // Set when a cancel ended the cursor's rows; cleared by CloseCursor and
  // when an execution begins.
  std::atomic<bool> FCursorCancelled{false};
  uint32_t FQueryTimeout = 0;
  int32_t FPrepareCount = 0;
  // The owner's statement host, found once (the owner never changes).
  mutable std::atomic<TODBCStatementHost*> FHost{nullptr};
};

// Frees a descriptor handle the application allocated: every statement that
// uses it as ARD or APD gets its implicit one back first.
void ReleaseExplicitDescriptor(TODBCDescriptors& descriptor);

// Creates a statement or an explicit descriptor on a connection for
// SQLAllocHandle; posts on the connection and answers null on failure.
THandleRef AllocStatementHandle(TODBCObject& connection);
THandleRef AllocDescriptorHandle(TODBCObject& connection);

}  // namespace ombrix
