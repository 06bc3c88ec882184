// The MySQL record set: executes its command, describes the columns of the
// result (data type, length and flags of each field, the tables and aliases
// they come from), fetches rows in blocks into the in-memory store, follows
// multiple results of one statement text, reads the OUT-parameter row of
// procedure calls, and frees, drains or abandons results.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "mysql/provider/MyClassesCommand.h"
#include "mysql/provider/MyClassesDecode.h"
#include "provider/NXAccessRecordSet.h"

namespace ombrix {


enum class TMyOpenNextState : uint8_t { osNotChecked, osMoreResults, osNoMoreResults, osError };

inline constexpr const char* SNotRows = "SQL statement doesn't return rows";
inline constexpr const char* SRecordsetClosed = "Operation is not allowed when the recordset is closed";
inline constexpr const char* SInvalidRecordNumber = "Invalid record number";
inline constexpr const char* SDataTypeNotSupported = "Data type is not supported";
inline constexpr const char* STableNameEmpty = "TableName cannot be empty";

// Length given to heap-held strings whose column reports no length.
constexpr int32_t SizeForFieldsWithZeroLength = 65530;
// VARCHAR(65535) expressions (no table) become memos.
constexpr bool Strings65535ToMemo = true;

// Hands the MySQL command and record set classes to the connection (part of
// the provider's start-up).
void InitMyClassesRecordSet();

// The rows of a result as the server sent them: each value its length (one
// byte below 251; 251 for NULL; 252, 253 or 254 followed by 2, 3 or 4
// bytes) and its bytes, rows one after another in chunks of 1 MiB (a longer
// row takes a chunk of its own), with one place a row: no allocation a row
// or a value.
class TMyStoredRows {
public:
  void Clear();
  // A row of columns values (every row of a result has the same columns).
  void Append(size_t columns, const int32_t* lengths, const uint8_t* const* values, const uint8_t* nulls);
  size_t Count() const { return FCount; }
  size_t Columns() const { return FColumns; }
  // Row row's values (row < Count(), not released); the arrays hold
  // Columns() entries. The addresses stay valid until Clear or a release of
  // the row.
  void Read(size_t row, int32_t* lengths, const uint8_t** values, uint8_t* nulls) const;
  // Frees the chunks that hold only rows from..to - 1 (rows no longer read);
  // no row is appended after a release.
  void Release(size_t from, size_t to);
  // Whether Clear keeps the chunks of the rows (up to MaxKeptChunkBytes)
  // for the rows stored next, so that their pages need not be taken from the
  // system again: for results that are small and asked for again and again.
  // Off (the default) frees the chunks kept.
  void SetKeepChunks(bool keep);

private:
  // The first chunk is small (a short result takes no more), the others
  // of ChunkSize.
  static constexpr size_t FirstChunkSize = size_t{64} << 10;
  static constexpr size_t ChunkSize = size_t{1} << 20;
  static constexpr size_t PageRows = 4096;
  // Pages of that many bytes and more are given back to the system as they go.
  static constexpr size_t ReturnPagesAfterBytes = size_t{1} << 20;
  // A chunk of rows; one of ChunkSize and more is mapped on its own:
  // released, its memory goes back to the system at once (the allocator
  // would keep chunks freed between live allocations).
  class TChunk {
  public:
    explicit TChunk(size_t size);
    ~TChunk();
    TChunk(TChunk&& other) noexcept : FData(other.FData), FSize(other.FSize) { other.FData = nullptr; }
    TChunk& operator=(TChunk&& other) noexcept;
    TChunk(const TChunk&) = delete;
    TChunk& operator=(const TChunk&) = delete;
    uint8_t* Data() const { return FData; }
    size_t Size() const { return FSize; }
    explicit operator bool() const { return FData != nullptr; }
    void Reset();

  private:
    uint8_t* FData;
    size_t FSize;
  };
  static constexpr size_t MaxKeptChunkBytes = size_t{4} << 20;
  std::vector<TChunk> FChunks;
  bool FKeepChunks = false;
  std::vector<TChunk> FKeptChunks;
  size_t FKeptChunkBytes = 0;
  // The first row of each chunk.
  std::vector<size_t> FChunkRows;
  size_t FChunkUsed = 0;
  size_t FChunkSize = 0;
  // The rows' places, PageRows a page (no copy of them as they grow).
  std::vector<std::unique_ptr<const uint8_t*[]>> FPages;
  size_t FCount = 0;
  size_t FColumns = 0;
};

class TMySQLRecordSet : public TNXRecordSet {
public:
  TMySQLRecordSet();
  ~TMySQLRecordSet() override;

  static const TNXRecordSetClass* ClassRef();
  void AfterCreate() override;

  void CreateCommand() override;
  void SetCommand(std::unique_ptr<TNXCommand> value) override;
  TMySQLCommand* GetMyCommand() const { return FMyCommand; }

  int32_t GetBufferSize(uint16_t dataType, int32_t length) const override;
  // TIME values (dtMyTime) as their text, from text, and compared as spans.
  void GetDataAsVariant(const void* dataBuf, uint16_t len, uint16_t dataType, uint16_t subDataType,
                        bool hasParent, bool isFixed, Variant& value, bool useRollback) override;
  void PutDataAsVariant(void* dataBuf, uint8_t* lenPtr, uint16_t dataType, uint16_t limit, uint16_t scale,
                        bool hasParent, const Variant& value, bool isDatabaseValue) override;
  int32_t InternalCompareFieldValue(const void* value, int32_t valueLen, uint16_t valueType,
                                    const void* fieldValue, int32_t fieldLen, uint16_t fieldType,
                                    bool hasParent, bool isFixed, TCompareOptions options) override;
  const TFieldDescClass* GetFieldDescType() const override { return &TMySQLFieldDesc::MyClass(); }
  void Reopen() override;
  void SetToEnd() override;
  void Disconnect() override;
  void ExecCommand(int32_t iters = 1, int32_t offset = 0) override;
  void BreakFetch() override;
  bool CanDisconnect() override;
  bool RowsReturn() override;
  bool SetProp(int32_t id, const Variant& value) override;
  bool GetProp(int32_t id, Variant& value) override;
  // An unprepared record set keeps its fields when it closes and reuses them
  // when the next open returns the same result: the same statement text,
  // options and columns.
  void ClearFields() override;
  void CheckFieldDescs() override;

  // ---- update support ----
  bool CanUseAllKeyFields() override;
  bool IdentityFieldIsData() override { return true; }
  void FillKeyFieldDescs(TFieldDescArray& list, bool forceAll) override;
  void FillDataFieldDescs(TFieldDescArray& list, bool forceAll) override;
  void DetectIdentityField() override;
  bool IsCaseSensitive() const { return false; }
  TMySQLFieldDesc* GetTimestampField() const;
  bool IdentityIsCompound() const { return IdentityIsPartOfKey; }

  // ---- fetching into the application's buffers ----
  // Values of fields with bound targets go straight into them, for the text
  // and the binary protocol alike.
  bool CanFetchIntoBoundBuffers() const override { return true; }
  // A forward-only record set fetches its first block when it is first
  // read, not at open, so that a caller fetching into bound buffers hands
  // them over before every block, the first one included.
  void ExecFetch(bool disableInitFields) override;
  bool ReadDataAfterFetchIsSupported() override { return FReadDataAfterFetch; }

  // ---- stored rows of a scrollable result ----
  // A static result read whole at open keeps its rows as the server sent
  // them (TMyStoredRows) and decodes a block of them into records when the
  // cursor reaches them, by the same reading as rows from the connection.
  // The records of the rows the cursor left may be freed (LeaveRowsBehind),
  // a scroll by number drops them all and decodes the block it lands in
  // (SetToStoredRow); FetchAll makes every row a record again, and the
  // stored rows go.
  bool Fetch(bool fetchBack) override;
  void FetchAll() override;
  int32_t GetRecordCount() const override;
  bool CanLeaveRowsBehind() const override;
  void RowsLeftBehind(int64_t rows) override;
  bool HoldsStoredRows() const override { return FStoredActive; }
  int64_t StoredRowCount() override;
  int64_t StoredRowNumberOf(PItemHeader item) override;
  void SetToStoredRow(int64_t row, int64_t span) override;
  void KeepChangedRecord(PItemHeader item) override;
  // A stored row deleted through its record is left out from then on.
  void DeleteRecord() override;
  void HoldRowsAround(PItemHeader item) override;
  bool AddStoredRecord(void* recBuf) override;
  const TMyStoredRows& StoredRows() const { return FStored; }
  // Called for each stored row decoded into a record (row from 0), once its
  // values are in the record: an owner that derives values of its answer
  // from the row's fills them in here. Dropped with the stored rows (at
  // close, at the next open, once every row is a record).
  std::function<void(void* recBuf, size_t row)> OnStoredRowDecoded;
  // Called for each text row before it is stored (its values as the server
  // sent them), for an owner that reads some of them once for all; a value
  // it marks NULL is stored as NULL.
  std::function<void(size_t columns, const int32_t* lengths, const uint8_t* const* values, uint8_t* nulls)>
      OnTextRowStored;
  // The memory of the rows stored by the next opens stays with the record
  // set for the opens after them (TMyStoredRows::SetKeepChunks): an owner
  // that opens small results again and again. An open without it frees the
  // memory kept.
  bool KeepStoredRowsMemory = false;
  // Row rowIndex of the current block read again from the kept server row:
  // into a record buffer (values of bound fields into their targets while
  // the switch is on), or one field (index into Fields) into its bound
  // targets, else into the block's record.
  void ReadDataFromRow(void* recBuf, int32_t rowIndex) override;
  void ReadDataFromField(int32_t rowIndex, int32_t fieldIndex) override;
  // The server's text of a number or time stamp of the last forward-only
  // block read (see KeepServerTexts), where it is the converted text of the
  // record's value now.
  int64_t WriteKeptText(void* recBuf, const TFieldDesc& field, uint8_t* dest, uint16_t bufType,
                        int64_t capacity) override;

  // ---- results ----
  // True when another result of the statement text follows.
  bool CheckNextResult() const { return FOpenNextState == TMyOpenNextState::osMoreResults; }
  TMyOpenNextState GetOpenNextState() const { return FOpenNextState; }
  void FreeResult(bool nextResult, bool drainRows);
  void DrainResults();
  // Reads and throws away the rest of the result (next() reads one row,
  // false at its end or at an error). A single SELECT with much left is
  // stopped on the server first, so that only what is already on its way
  // arrives. True when the statement was stopped (the server's error
  // "Query execution was interrupted" then ends the rows).
  bool DiscardRest(const std::function<bool()>& next);
  // The command's text is one SELECT (no further statement after it).
  bool IsSingleSelect();
  // Prepared on the server (procedure calls that read OUT values never are).
  bool GetPreparedRS();
  bool IsSkipPrepare();

  // ---- type detection ----
  void DetectFieldType(const AnsiString& fieldName, uint16_t dbType, int32_t dbLength,
                       int32_t dbScale, int32_t length, const AnsiString& tableName,
                       uint16_t& dataType, uint16_t& subDataType, int32_t& len, int32_t& scale,
                       bool& fixed);
  uint16_t GetCorrectedDataType(const TFieldDesc& field);
  bool IsFractionSupported();

  // ---- table and alias detection ----
  int32_t GetSQLObjectIndex(const AnsiString& name, bool& isAlias);
  int32_t GetSQLObjectIndex(const AnsiString& name) {
    bool isAlias;
    return GetSQLObjectIndex(name, isAlias);
  }
  int32_t AddSQLObjectIfNeed(const AnsiString& name, bool flag);
  void FillTablesAliases(TSQLParser& parser);

  // ---- options ----
  bool ZeroDateAsNull = true;
  bool AllColumnsAsString = false;
  bool NumbersAndDatesAsString = false;
  bool TinyInt1AsBoolean = true;
  bool BinaryColumnsAsString = true;
  bool KillOnClose = true;
  bool UseHandler = false;
  // Set by an owner whose statement is a plain SELECT of columns it reads
  // by position (no SHOW, DESCRIBE or HANDLER): the fields are described
  // without searching the text for those words or the tables' aliases.
  bool PlainSelectText = false;

protected:
  void InternalPrepare() override;
  void InternalUnPrepare() override;
  void InternalOpen(bool disableInitFields) override;
  void InternalClose() override;
  void CreateFieldDescs() override;
  void FetchAtOpen() override;
  void AllocFetchBuffer() override;
  // A streamed text-protocol result reads its next row before a block is
  // set up for it: a result that has ended sets up no records (a point
  // query's fetch that finds the end), and FetchBlock starts from that row.
  bool InternalFetch(bool fetchBack) override;
  void FetchBlock(PBlockHeader block, bool fetchBack, int32_t& rows) override;
  // The blobs of the block's records that nothing else holds become the
  // decoder's spares for the rows to come.
  void RecycleBlock(PBlockHeader block) override;
  void ProcessFetchedBlock(PBlockHeader block, bool fetchBack) override;
  // The kept records of changed stored rows go with the records (their
  // values with the string heap).
  void FreeData() override;
  bool NeedInitFieldsOnFetch() override;
  bool RequiredReInitFields() override;

private:
  void RefreshConnectionFacts();
  TMySQLConnection* Connection() const;
  void InternalCreateFieldDescs(TSQLParser& parser);
  // What a description of the current result depends on: the statement
  // text, the options and connection facts read while describing, and the
  // server's column list; empty without a result.
  AnsiString DescriptionKey();
  // Whether the current result's key is Kept, compared part by part without
  // building it; False without a result. The columns are not compared when
  // the client names the result's column list with KeptColumnsSerial.
  bool DescriptionKeyIs(const AnsiString& Kept, uint64_t KeptColumnsSerial);
  struct TDescriptionKeySink;
  bool WriteDescriptionKey(TDescriptionKeySink& sink);
  void FillFieldDesc(TMySQLFieldDesc& field, const TMYSQL_FIELD& column, TSQLParser& parser,
                     bool showStatement, bool describeOld);
  int32_t CorrectFieldDisplayLength(const TMYSQL_FIELD& column, TSQLParser& parser,
                                    bool showStatement, bool describeOld, int32_t& displayLength);
  void GetDataFromRow(void* recBuf, int32_t rowIndex, MYSQL_ROW row, bool toBound);
  // The values of the row in FValueLengths, FValueAddresses and FValueNulls
  // (columns of them) into the record.
  void StoreRowValues(void* recBuf, int32_t rowIndex, size_t columns, bool toBound);
  // Whether this open keeps its rows stored (StoreRowsAsReceived, and
  // nothing that needs every record at once); StoreRows reads them all.
  bool StoresRowsAsReceived();
  void StoreRows();
  // Fills a block from the stored rows: after the last record's row, or
  // with fetchBack the rows before the first record's row.
  void FetchStoredBlock(PBlockHeader block, bool fetchBack, int32_t& rows);
  void ReleaseStoredRows();
  // Frees every record and block; the next block is decoded from stored
  // row start on.
  void DropStoredRecords(size_t start);
  // keepRow: the record is row rowIndex of the block whose texts are kept.
  void ReadFieldValue(TMySQLFieldDesc& field, void* recBuf, int32_t rowIndex, MYSQL_ROW row,
                      bool toBound, bool keepRow);
  // ReadFieldValue for a value already looked up (v and len, or isNull).
  void StoreFieldValue(TMySQLFieldDesc& field, void* recBuf, int32_t rowIndex, const uint8_t* v, int32_t len,
                       bool isNull, bool toBound, bool keepRow);
  // StoreFieldValue with the field's checked index (FieldNo - 1) and its
  // FKeepFields entry for a kept row (else 0).
  // A non-NULL value goes through reader where there is one.
  void StoreValue(TMySQLFieldDesc& field, size_t fieldIndex, void* recBuf, int32_t rowIndex, const uint8_t* v,
                  int32_t len, bool isNull, bool toBound, uint8_t keep, TMyValueDecoder::TTextReader reader);
  // The data fields a text row fills, in field order, listed once a block
  // by FetchBlock (FRowFieldsSet while it fills the block): the field, its
  // column in the row, its checked index, its FKeepFields entry and the
  // decoder's reader of its values.
  struct TRowField {
    TMySQLFieldDesc* Field = nullptr;
    size_t Column = 0;
    size_t Index = 0;
    uint8_t Keep = 0;
    TMyValueDecoder::TTextReader Reader = nullptr;
  };
  std::vector<TRowField> FRowFields;
  bool FRowFieldsSet = false;
  bool ListRowFields();
  bool KeepsRow(const void* recBuf, int32_t rowIndex) const {
    return FKeptRecords && rowIndex >= 0 && rowIndex < FKeptRows &&
           static_cast<const uint8_t*>(recBuf) == FKeptRecords + FKeptStride * rowIndex;
  }
  // Keeps the bound targets of the fields whose values can go there and
  // clears the others (their values stay in the record).
  void PrepareBoundTargets(bool toBound);
  // Decides, for a forward-only block of count rows at block, which fields
  // keep the server's text of their values: numbers and time stamps that
  // could go to a text element as that text and are not written into bound
  // targets while fetching (rows served later from the records).
  void KeepServerTexts(PBlockHeader block, int32_t count);
  void ClearBoundTargets();
  // The kept server row of rowIndex of the current block, after the checks.
  MYSQL_ROW ReadKeptRow(int32_t rowIndex);
  // The bind path of a client-library facade: binds and fetch buffer for
  // the fields, and one fetched row decoded into a record.
  bool UsesClientBinds();
  void AllocClientBinds();
  void GetDataFromRowPrepClient(void* recBuf);
  void ReadParams();
  void PrepareDecoder();

  TMySQLCommand* FMyCommand = nullptr;
  TMySQLAPI* FAPI = nullptr;
  // What InternalFetch read ahead for the block it sets up: the row (still
  // the client's current row), the result's end, or the error that reading
  // raised (thrown again by FetchBlock, where reading would have raised it).
  enum class TRowAhead : uint8_t { raNone, raRow, raEnd, raError };
  TRowAhead FRowAhead = TRowAhead::raNone;
  MYSQL_ROW FRowAheadRow = nullptr;
  std::exception_ptr FRowAheadError;
  // The result the row was read from.
  MYSQL_RES FRowAheadResult = nullptr;
  void ForgetRowAhead();
  TMyOpenNextState FOpenNextState = TMyOpenNextState::osNotChecked;
  // Set while the results that are left are read and thrown away.
  bool FDraining = false;
  // What ended the reading of the rest while the record set closed, raised
  // once it is closed.
  std::exception_ptr FCloseFailure;
  // Caller-allocated binds of a client-library facade; the built-in
  // facade reads binary rows in place and needs none.
  TMYSQL_BINDS FBinds;
  TMyClientBinds FClientBinds;
  std::vector<uint8_t> FNullFlags;
  TLenArr FValueLengths;
  // The columns whose values are kept beside the record (blobs, long
  // texts): a block's byte limit counts their lengths one by one.
  std::vector<int32_t> FLongColumns;
  // The addresses and NULL marks of the row GetDataFromRow reads.
  std::vector<const uint8_t*> FValueAddresses;
  std::vector<uint8_t> FValueNulls;
  TMyValueDecoder FDecoder;
  // The stored rows (FStoredActive while they stand for rows not all held
  // as records): FStoredFirst is the row of the first record, FStoredNext
  // the row after the last record.
  TMyStoredRows FStored;
  size_t FStoredFirst = 0;
  size_t FStoredNext = 0;
  bool FStoredActive = false;
  // Set once FetchAll began: every record stays (the stored bytes of the
  // rows held as records may be gone).
  bool FStoredKeepRecords = false;
  // The records of stored rows changed in place, by row (from 0): copies
  // holding their own references to the values kept beside them, put in
  // place of the row whenever its block is decoded.
  struct TFreeRecBuf {
    void operator()(void* p) const { TData::FreeRecBuf(p); }
  };
  std::map<size_t, std::unique_ptr<void, TFreeRecBuf>> FStoredChanged;
  // The records of rows added to the stored rows, numbered after the last
  // one (row FStored.Count() + index): as the kept changed records.
  std::vector<std::unique_ptr<void, TFreeRecBuf>> FStoredAdded;
  // The stored rows and the rows added after them.
  size_t StoredTotal() const { return FStored.Count() + FStoredAdded.size(); }
  void ForgetChangedRecords();
  // The stored rows deleted (from 0, in order): no record is made of them,
  // and the rows after them count on without them.
  std::vector<size_t> FStoredDeleted;
  // Deleted stored rows before row, and in from..to - 1.
  size_t DeletedBefore(size_t row) const;
  size_t DeletedIn(size_t from, size_t to) const { return DeletedBefore(to) - DeletedBefore(from); }
  // The stored row of the k-th (from 0) row not deleted from row from on.
  size_t StoredRowAfter(size_t from, size_t k) const;
  // The kept server texts of the last forward-only block: copies of the
  // values' bytes in FKeptBytes (FKeptUsed of them; owned here, so never a view into the
  // connection's row buffers), one entry per row and field (Length -1:
  // none), for the records from FKeptRecords on, FKeptStride bytes apart.
  // A text is only ever written after it was checked to read as exactly
  // the value its record holds at that moment, so a record refreshed or
  // changed since, or one at the same address in a later block, never
  // shows an old text. A text the decoder knew to be plain while reading
  // it keeps the bytes of the value it gave (Plain): while the record holds
  // those same bytes the text is still plain for it, and only a record
  // holding other bytes is checked again.
  struct TKeptText {
    uint32_t Offset = 0;
    int32_t Length = -1;
    // Bytes of Value (0: the text is not known to be plain).
    uint8_t ValueSize = 0;
    uint8_t Value[23] = {};
  };
  std::vector<uint8_t> FKeptBytes;
  size_t FKeptUsed = 0;
  std::vector<TKeptText> FKeptTexts;
  // Per field (by FieldNo - 1): 0 when its texts are not kept, else 1 plus
  // the bytes of its value a kept text's plainness depends on.
  std::vector<uint8_t> FKeepFields;
  uint8_t* FKeptRecords = nullptr;
  int64_t FKeptStride = 0;
  int32_t FKeptRows = 0;
  // The key of the fields' description; whether a closing record set keeps
  // them (set by InternalClose for the clearing that follows) and whether
  // it kept them.
  AnsiString FDescribedKey;
  // The client's number for the column list FDescribedKey was written from
  // (0: none): a result with the same number has the same column list.
  uint64_t FDescribedColumnsSerial = 0;
  bool FKeepFieldsOnClose = false;
  bool FKeptFields = false;
  // Last known facts of the connection.
  bool FIsClient41 = true;
  bool FIsServer41 = true;
  bool FUseUnicode = false;
  // Text columns are read as UTF-16: the session's character set is not
  // UTF-8, or the process's 8-bit code page is not (its 8-bit text could not
  // hold every character).
  bool FWideText = false;
  bool FIsUTF8 = false;
  bool FOptimizedBigInt = false;
  bool FNullForZeroSerialDate = false;
  int32_t FServerPrimaryVer = 0;
  int32_t FServerMinorVer = 0;
  int32_t FServerReleaseVer = 0;
};

}  // namespace ombrix
