// The provider framework's result set: it owns one command, runs it and
// takes its options by property id. A provider derives from it, supplies
// the command class and the row source, and hands out one class object
// (TNXRecordSetClass) that creates its record sets through NewRecordSet.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "provider/NXAccess.h"
#include "runtime/MemData.h"
#include "runtime/MemDataStore.h"

namespace ombrix {

class TNXFieldDesc;
class TRKSQLGenerator;
struct TSmartFetchInfo;

// Smart fetch: the record set reads the key columns of every row first and
// the other columns of groups of rows by their keys when they are read.
enum class TSmartFetchState : uint8_t { sfNone = 0, sfMetaInfo = 1, sfKeyOnly = 2, sfDataByKey = 3 };
// Per record while smart fetch is on: only keys held, complete, or row data
// released while copies of the record were still referenced.
enum class TFetchedStatus : uint8_t { fsNotFetched = 0, fsFetched = 1, fsFree = 2 };
// A reference-count entry: the record and each referenced copy of it count
// one; the byte is 101 for one reference, 0 in a free entry.
struct TItemRefCount {
  uint8_t Used = 0;
  uint8_t RefCount = 0;
};
using TItemRefCountArr = std::vector<TItemRefCount>;
// The reference byte for a single reference, and the most it may hold.
inline constexpr uint8_t SmartFetchRefBase = 101;
inline constexpr uint8_t SmartFetchRefMax = 255;

// Rows of one fetch block: the block's item count is 16-bit.
inline constexpr int32_t MaxFetchRows = 65535;

// Field descriptors of a record set (not owned).
using TFieldDescArray = std::vector<TFieldDesc*>;
// Asked for the key columns of a table: table name, index name; answers the
// column names separated by ";".
using TGetDBKeyListProc =
    std::function<AnsiString(const AnsiString& tableName, const AnsiString& indexName)>;

// Asked before each block fetch; setting cancel ends fetching.
using TBeforeFetchProc = std::function<void(bool& cancel)>;

class TNXRecordSet : public TMemData {
public:
  TNXRecordSet();
  ~TNXRecordSet() override;
  TNXRecordSet(const TNXRecordSet&) = delete;
  TNXRecordSet& operator=(const TNXRecordSet&) = delete;

  // Second construction step, run by the class object right after the
  // constructor: creates the provider's command.
  virtual void AfterCreate();

  // The provider creates Command here (SetCommand).
  virtual void CreateCommand() = 0;
  virtual void SetCommand(std::unique_ptr<TNXCommand> value) { FCommand = std::move(value); }
  TNXCommand* GetCommand() const { return FCommand.get(); }
  void FreeCommand() { SetCommand(nullptr); }

  TNXConnection* GetConnection() const { return FCommand ? FCommand->GetConnection() : nullptr; }
  virtual void SetConnection(TNXConnection* value) { FCommand->SetConnection(value); }
  virtual void SetTransaction(TNXTransaction* value) { FCommand->SetTransaction(value); }
  virtual void SetSQL(const AnsiString& value) { FCommand->SetSQL(value); }
  virtual void SetTrimFixedChar(bool value);
  void* GetComponent() const { return FCommand ? FCommand->GetComponent() : nullptr; }
  void SetComponent(void* value) { FCommand->SetComponent(value); }
  bool NeedConvertEOL() const override;

  // ---- lifecycle ----
  // Prepares the command, then builds the fields when it returns rows.
  void Prepare() override;
  // Unprepares; the table information is cleared also after a failure.
  void UnPrepare() override;
  // Unprepares the command after the connection went away.
  virtual void Disconnect();
  virtual bool NeedInitFieldsOnPrepare();
  // Executes again without preparing again.
  void Reopen() override;
  bool GetActive() const { return Active(); }
  // True when the open result holds no rows.
  bool IsEmpty() const { return FirstItem == nullptr; }

  // ---- fetching ----
  // After execution: runs the command and fetches the first block (all
  // blocks with FetchAll).
  virtual void ExecFetch(bool disableInitFields);
  // One more block in the direction; False when none came.
  bool Fetch(bool fetchBack) override;
  virtual bool InternalFetch(bool fetchBack);
  // InternalFetch, then DoAfterFetch (also when it fails: the end in that
  // direction is then marked reached).
  bool FetchAndNotify(bool fetchBack);
  // Every row of the result held as a record (rows left behind, see
  // LeaveRowsBehind, come back in their places).
  virtual void FetchAll();
  virtual void DoBeforeFetch(bool& cancel);
  virtual void DoAfterFetch() { UpdateClonedData(); }
  virtual void WaitForFetch() {}
  TBeforeFetchProc OnBeforeFetch;
  // Releases the blocks fetched before the current item's block
  // (forward-only reading that kept several blocks).
  void FreePrevBlocks();
  // Every row of the result is held as a record.
  bool GetAllRowsFetched() const { return FAllRowsFetched && !FRowsLeftBehind; }
  // A scrollable result whose rows are kept apart from the records (a
  // provider's stored rows) may free the records of the rows before the
  // current item's block while nothing else refers to them: FetchAll brings
  // them back from the stored rows.
  virtual bool CanLeaveRowsBehind() const { return false; }
  void LeaveRowsBehind();
  // The records of that many rows before the first record were freed.
  virtual void RowsLeftBehind(int64_t /*rows*/) {}
  bool GetRowsLeftBehind() const { return FRowsLeftBehind; }
  // Rows are kept apart from the records (not every row is a record yet).
  virtual bool HoldsStoredRows() const { return false; }
  // ---- scrolling over stored rows ----
  // The count of the rows kept apart, while a scroll may reach them by
  // number without making every row a record: the records held are the
  // rows as the server sent them (none changed, added or removed) and
  // nothing else refers to them (see CanLeaveRowsBehind); else -1.
  virtual int64_t StoredRowCount() { return -1; }
  // The number (from 1) of a record's row among the stored rows while they
  // are kept apart; 0 for an item that is no record of them.
  virtual int64_t StoredRowNumberOf(PItemHeader /*item*/) { return 0; }
  // While StoredRowCount answers: puts the cursor on stored row row (below
  // 1 before the first row, above the count after the last), span rows
  // from there to be read next. A row outside the records held drops them
  // and decodes the block that holds it: from the row on, or, moving back,
  // the block that ends with the span.
  virtual void SetToStoredRow(int64_t /*row*/, int64_t /*span*/) {}
  // The record of a row kept apart was changed in place (a positioned
  // update): it keeps its values whenever its row is decoded again.
  virtual void KeepChangedRecord(PItemHeader /*item*/) {}
  // Makes the rows next to a record's row records too, where there are
  // such rows (a record about to be deleted has its neighbours as in a
  // list of every row).
  virtual void HoldRowsAround(PItemHeader /*item*/) {}
  // While StoredRowCount answers: a record buffer whose row was added joins
  // the rows kept apart after the last one, a record only where the records
  // held reach that row. The buffer is taken over when true or an
  // exception comes; false: nothing taken, the caller adds it as a record.
  virtual bool AddStoredRecord(void* /*recBuf*/) { return false; }
  // Set by the owner before the open: a scrollable result that is read whole
  // at open may keep its rows as the server sent them and hold records only
  // for the rows the cursor reaches (the provider decides when it can).
  bool StoreRowsAsReceived = false;
  bool GetFetchingBlock() const { return FFetchingBlock; }

  // ---- navigation with fetching on demand ----
  void GetNextRecord(void* recBuf) override;
  void GetPriorRecord(void* recBuf) override;
  void DeleteRecord() override;
  void FilterUpdated() override;
  void CheckIndexFields() const;
  void CheckIndexFields() override { static_cast<const TNXRecordSet*>(this)->CheckIndexFields(); }

  // ---- record layout and changed bits ----
  void InitRecordSize() override;
  int32_t GetChangedIndicatorSize() const;
  void ClearChangedIndicators(void* recBuf) const;
  bool GetChanged(const TFieldDesc& field, void* recBuf) const override;
  void SetChanged(const TFieldDesc& field, void* recBuf, bool value) override;
  int32_t GetChangedIndicatorOffset() const { return FChangedIndicatorOffset; }
  const TFieldDescClass* GetFieldDescType() const override;

  // ---- mapped value access ----
  // A field with an on-demand converter reads and writes in its mapped
  // type when conversion is asked for; others go to the store.
  void GetFieldData(const TFieldDesc& field, void* dataBuf, uint16_t& len, void* dest,
                    bool needConvert) override;
  void PutFieldData(const TFieldDesc& field, void* dataBuf, uint8_t* valueLenPtr, const void* source,
                    uint16_t len, bool needConvert, bool isDatabaseValue) override;
  // A new buffer (freed by the caller with free) holding the value in the
  // mapped type; the data buffer itself for a field without a converter.
  void* GetMappedDataBuf(const TFieldDesc& field, void* dataBuf, uint16_t& len, uint16_t& dataType,
                         bool hasParent, bool fixed, bool& nativeBuffer) override;
  // Date and time values between record form and converter form.
  void* GetBufForDataMappingConverter(void* buf, uint16_t dataType, bool hasParent, bool fill) const;
  void PutBufAfterDataMappingConverter(void* from, void* to, uint16_t dataType, bool hasParent) const;

  // Runs the command: a batch for parameter arrays, else one execution.
  virtual void ExecCommand(int32_t iters = 1, int32_t offset = 0);
  void CloseCommand();
  virtual void BreakFetch() { FFetchBreakRequested = true; }
  virtual bool CanDisconnect();
  virtual bool RowsReturn();
  virtual void FreeFetchBuffer();
  // Raises the cancel error when BreakFetch was asked for.
  void CheckFetchBreak() const;

  virtual bool SetProp(int32_t id, const Variant& value);
  virtual bool GetProp(int32_t id, Variant& value);

  // ---- key fields and the updating table ----
  // The field descriptors of the current result (the store's list).
  TFieldDescs& GetFieldDescs() { return Fields(); }
  virtual bool CanUseAllKeyFields() { return false; }
  // The key fields: KeyFields when given, else the identity field, else the
  // key columns the owner reports for the updating table. Cached per flag.
  void GetKeyFieldDescs(TFieldDescArray& list, bool forceAll = false);
  virtual void FillKeyFieldDescs(TFieldDescArray& list, bool forceAll);
  // The fields named in a ";"-separated list (names normalised by the
  // command's identifier rules; empty entries skipped). A missing name
  // raises "Field %s not found" when check is set and is skipped otherwise.
  void FillFieldDescs(TFieldDescArray& list, const AnsiString& names, bool check);
  void InitUpdatingTableIdx();
  TNXTableInfo* GetUpdatingTableInfo() const;
  int32_t GetUpdatingTableIdx() const { return FUpdatingTableIdx; }
  bool GetUpdatingTableInfoAdded() const { return FUpdatingTableInfoAdded; }
  virtual int32_t FindTableInfoBySimpleName(const AnsiString& /*name*/) { return -1; }
  TNXTablesInfo& TablesInfo() { return *FTablesInfo; }
  TFieldDesc* GetIdentityField() const { return FIdentityField; }
  void SetIdentityField(TFieldDesc* value) { FIdentityField = value; }
  bool IdentityIsPartOfKey = false;
  void DetectKeyGeneratorField();
  // The auto-increment data field of the updating table, or none.
  virtual void DetectIdentityField();
  virtual bool IdentityFieldIsData() { return false; }
  // The fields a data change writes: data fields of the updating table (all
  // tables with forceAll) that are not read-only; the identity field only
  // when IdentityFieldIsData. Cached per flag.
  void GetDataFieldDescs(TFieldDescArray& list, bool forceAll = false);
  virtual void FillDataFieldDescs(TFieldDescArray& list, bool forceAll);
  struct TKeyAndDataFields {
    TFieldDescArray KeyFieldDescs;
    TFieldDescArray DataFieldDescs;
  };
  void GetKeyAndDataFields(TKeyAndDataFields& fields, bool forceAll = false);
  // Every field's read-only flag from FieldsReadOnly and the updating table.
  void SetFieldsReadOnly();

  // ---- extended field information ----
  // Asked for table and column details: the split table names and the
  // select items.
  using TRequestFieldsInfoProc =
      std::function<void(const std::vector<TSQLObjectInfo>& tables, TNXColumnsInfo& columns)>;
  // True when the provider supplies table and column details itself.
  virtual bool ExtFieldsInfoIsInternal() { return true; }
  virtual void RequestFieldsInfo(const std::vector<TSQLObjectInfo>& /*tables*/,
                                 TNXColumnsInfo& /*columns*/) {}
  // Once per open: the updating table, the tables and expressions of the
  // fields from the SELECT text, and the identity field.
  void InitExtFieldsInfo();
  void GetExtFieldsInfo(const TRequestFieldsInfoProc& request);
  void ApplyColumnsInfo(TNXColumnsInfo& columns, bool notOneTable, int32_t tableIndex,
                        const std::vector<bool>& hadAlias);
  void ClearKeyGeneratorField() { FKeyGeneratorField = nullptr; }
  TFieldDesc* GetKeyGeneratorField() const { return FKeyGeneratorField; }

  TGetDBKeyListProc OnGetDBKeyList;

  // ---- value mapping ----
  // The record set's own mapping rules, of the command's rules class.
  TNXMapRules* GetDataTypeMap() const { return FDataTypeMap.get(); }
  virtual std::unique_ptr<TNXMapRules> CreateDataTypeMap();
  // The rule for a column: the record set's rules by name, the
  // connection's by name, then both by database type, length and scale.
  TNXMapRule* GetMapRule(const AnsiString& name, int32_t dbType, int32_t dbLength,
                         int32_t dbScale) const;
  // The converter the provider fetches the column through, or none.
  TFetchConverter* GetMapFetchConverter(const AnsiString& name, int32_t dbType, int32_t dbLength,
                                        int32_t dbScale) const;
  TFetchConverter* GetMapFetchConverter(int32_t dbType, int32_t dbLength, int32_t dbScale) const {
    return GetMapFetchConverter(AnsiString(), dbType, dbLength, dbScale);
  }
  // The converter between a stored type and the type a rule asks for; none
  // (and rule none) when the types already agree.
  virtual TOnDemandConverter* GetMapOnDemandConverter(const AnsiString& name, uint16_t dataType,
                                                      int32_t dbType, int32_t dbLength,
                                                      int32_t dbScale, TNXMapRule*& rule) const;
  static bool IsEqualDataTypes(const TFieldDesc& field, const TNXMapRule& rule);
  // The rule and converter of a field (by its name, type and server type).
  TNXMapRule* GetMapRule(const TNXFieldDesc& field) const;
  TOnDemandConverter* GetMapOnDemandConverter(const TNXFieldDesc& field, TNXMapRule*& rule) const;
  // Attaches rules and converters to the fields when the record set's own
  // rules are switched on and some rules exist (run when the store builds
  // its field descriptors).
  void InitFieldsMapping();
  // The registered name of the field's server type, else its data-type code.
  static AnsiString GetDataTypeName(const TNXFieldDesc& field);
  // Types whose values an encryptor can hold.
  virtual bool IsEncryptableDataType(uint16_t dataType) const;
  virtual uint16_t GetDecryptDataType(uint16_t dataType) const { return dataType; }

  // Rows one fetch block takes: FetchRows within 1..65535.
  int32_t GetFetchRows() const { return FFetchRows; }
  // Bytes of values after which a block ends early (0: none); honoured by
  // the record sets that read rows of unknown size.
  int64_t GetFetchBlockBytes() const { return FFetchBlockBytes; }
  bool GetUniDirectional() const { return FUniDirectional; }
  bool GetFetchAll() const { return FFetchAll; }
  bool GetKeepLongStrings() const { return FKeepLongStrings; }
  bool GetInRecordValues() const { return FInRecordValues; }
  bool GetReadOnly() const { return FReadOnly; }
  bool GetRefreshByBaseSQL() const { return FRefreshByBaseSQL; }
  const AnsiString& GetKeyFields() const { return FKeyFields; }
  const AnsiString& GetUpdatingTable() const { return FUpdatingTable; }
  const AnsiString& GetIndexFieldNames() const { return FIndexFieldNames; }
  const AnsiString& GetEncryptedFields() const { return FEncryptedFields; }
  const AnsiString& GetPrefetchedFields() const { return FPrefetchedFields; }
  bool GetChangedIndicators() const { return FChangedIndicators; }
  bool GetFetchBreakRequested() const { return FFetchBreakRequested; }
  const void* GetFetchBuffer() const { return FFetchBuffer.get(); }

  // The cached key and data fields and the identity field point at the
  // descriptors: they go with them.
  void ClearFields() override;

  // ---- local sorting ----
  // Sorting needs every row: the rest is fetched first.
  void SortItems() override;
  // The store's defaults, then the connection's default sort type.
  void SetSortDefaults(TSortColumn& column) override;

  // ---- smart fetch (NXAccessSmartFetch.cpp) ----
  // The generator of the smart-fetch statements (not owned; the owner sets it).
  TRKSQLGenerator* SQLGenerator = nullptr;
  // Written by the owner before each open: sfMetaInfo switches smart fetch on.
  TSmartFetchState SmartFetchState = TSmartFetchState::sfNone;
  // Set by the owner around an open whose fields nobody changes after they
  // are described: a provider may then keep them for the next such open of
  // the same result.
  bool MayReuseFieldDescs = false;
  // Set by the owner around an open whose fields OnGetCachedFields replaces
  // as soon as they are described, keeping of each only its numbers and how
  // the server sends its value: a provider then describes no more than that
  // (no names, no tables, no types of its own).
  bool ColumnsReplacedOnDescribe = false;
  // The user's statement: the saved text while smart fetch replaced the
  // command's text, else the command's text.
  AnsiString GetUserSQL() const;
  bool GetLiveBlockOnSmartFetch() const { return FLiveBlockOnSmartFetch; }
  bool IsFullReopen() const override { return SmartFetchState != TSmartFetchState::sfNone; }
  void SetSmartFetchSQL(PItemHeader firstItem, int32_t count);
  void ClearDataByKeyParams();
  void FetchDataByKey(PItemHeader firstItem, int32_t count);
  void CheckIfFetchedItem(PItemHeader& item, bool& itemsDeleted);
  bool IsFieldPrefetched(const TFieldDesc* field) const;
  void SyncKeyFields(TFieldDescs& received, TFieldDescs& own);
  void SyncDataFields(TFieldDescs& received, TFieldDescs& own);
  void SyncBlocks(PItemHeader firstItem, int32_t count);
  // Builds or synchronises the field descriptors for the current state.
  virtual void CheckFieldDescs();
  int32_t GetFetchStateSize() const { return SmartFetchState != TSmartFetchState::sfNone ? 1 : 0; }
  int32_t GetRefCountSize() const { return SmartFetchState != TSmartFetchState::sfNone ? 4 : 0; }
  int32_t GetItemPtrSize() const {
    return SmartFetchState != TSmartFetchState::sfNone ? static_cast<int32_t>(sizeof(void*)) : 0;
  }
  TFetchedStatus GetFetchedStatus(const void* recBuf) const;
  void SetFetchedStatus(void* recBuf, TFetchedStatus value) const;
  int32_t GetRefCountInd(const void* recBuf) const;
  void WriteRefCountInd(void* recBuf, int32_t index) const;
  int32_t GetNewRefCountInd();
  void DisposeRefCountInd(int32_t index);
  PItemHeader GetItemFromRecBuf(const void* recBuf) const;
  void WriteItemPtrIntoRecBuf(void* recBuf, PItemHeader item) const;
  const TItemRefCountArr& ItemRefCounts() const { return FItemRefCounts; }
  // Entries of the reference-count table in use.
  int32_t UsedRefCountEntries() const;
  PItemHeader GetFirstLiveItem() const { return FFirstLiveItem; }
  TSmartFetchInfo* GetSmartFetchInfo() const { return FSmartFetchInfo.get(); }
  PBlockHeader GetSmartFetchBlock() const { return FSmartFetchBlock; }

  // Store hooks smart fetch extends.
  void InitItem(PItemHeader item) override;
  void DeleteItem(PItemHeader item) override;
  void InitRecord(void* recBuf) override;
  void PutRecord(void* recBuf) override;
  bool GetNull(const TFieldDesc& field, void* recBuf) override;
  void SetNull(const TFieldDesc& field, void* recBuf, bool value) override;
  // A caller that keeps a copy of a record buffer adds a reference and
  // releases it when done with the copy.
  void AddRef(void* recBuf) override;
  void ReleaseRef(void* recBuf) override { ReleaseRef(recBuf, false, true); }
  void ReleaseRef(void* recBuf, bool resync, bool withBlob);
  // The object a complex field of the record refers to.
  TSharedObject* GetFieldObject(const TFieldDesc& field, void* recBuf);

  // ---- reading values after the fetch ----
  // Reading the values of row rowIndex of the current block again from the
  // fetched server row: all of them into a record buffer, or the field of
  // index fieldIndex into its bound targets (else into the block's record);
  // the base supports neither.
  virtual void ReadDataFromRow(void* recBuf, int32_t rowIndex);
  virtual void ReadDataFromField(int32_t rowIndex, int32_t fieldIndex);
  // The fetch-into-bound-buffers switch (read after fetch): opening fetches
  // no block, fetched server rows of the current block stay readable, and
  // fields with bound targets receive their values there.
  void SetReadDataAfterFetch(bool value) { FReadDataAfterFetch = value; }
  bool GetReadDataAfterFetch() const { return FReadDataAfterFetch; }
  // Whether the readers above work in the current state.
  virtual bool ReadDataAfterFetchIsSupported() { return false; }
  // Whether a forward-only fetch writes the values of fields with BoundData
  // straight into those buffers (and their lengths into BoundIndicator), so
  // that the caller needs to move nothing; the base writes only its record
  // buffers.
  virtual bool CanFetchIntoBoundBuffers() const { return false; }
  // Writes the server's own text of the field's value in the record recBuf
  // into an application's 8-bit (dtAStr) or UTF-16 (dtWStr) text element of
  // capacity bytes (room for one character and the terminator at least),
  // where the record set kept that text when it read the row and it is
  // exactly the text that converting the record's value now gives, whole
  // with its terminator. Answers its octet length, or INT64_MIN when it
  // wrote nothing but maybe a 0 first character (the caller converts); the
  // base keeps no texts.
  virtual int64_t WriteKeptText(void* /*recBuf*/, const TFieldDesc& /*field*/, uint8_t* /*dest*/,
                                uint16_t /*bufType*/, int64_t /*capacity*/) {
    return INT64_MIN;
  }

protected:
  void CheckFetched(void* recBuf, const TFieldDesc* field) override;
  void FreeData() override;

protected:
  // ---- lifecycle hooks of the store ----
  void InternalPrepare() override;
  void InternalUnPrepare() override;
  void InternalOpen(bool disableInitFields) override;
  void InternalClose() override;

  // ---- provider hooks of the fetch loop ----
  // The fetch that ends ExecFetch: every block with FetchAll (or a smart
  // fetch), else the first one.
  virtual void FetchAtOpen();
  virtual void AllocFetchBuffer() {}
  // Fills up to the block's item count records; sets rows.
  virtual void FetchBlock(PBlockHeader /*block*/, bool /*fetchBack*/, int32_t& rows) { rows = 0; }
  virtual void ProcessFetchedBlock(PBlockHeader /*block*/, bool /*fetchBack*/) {}
  virtual void ProcessNoResult(bool /*fetchBack*/) {}
  // True swallows a fetch error.
  virtual bool ProcessFetchedException(const std::exception& /*e*/) { return false; }
  virtual bool FetchingAccessible(bool /*fetchBack*/) { return true; }
  virtual bool CanFetchBack() { return false; }
  virtual bool NeedInitFieldsOnFetch() { return Fields().Count() == 0; }
  virtual bool NeedUnPrepareAfterFetch() { return false; }
  virtual bool RequiredReInitFields() { return false; }

  // ---- blocks ----
  virtual void InitBlock(PBlockHeader block);
  virtual void InitFetchedBlock(PBlockHeader block, int32_t rows, bool fetchBack);
  void CreateBlockStruct(PBlockHeader block, int32_t rows, bool fetchBack, bool standAlone);
  void ClearBlock(PBlockHeader block);
  // Clears a block that the next fetch fills again (ClearBlock; a record
  // set may keep values' objects for the rows to come).
  virtual void RecycleBlock(PBlockHeader block) { ClearBlock(block); }
  void ReleaseAllComplexValuesOfBlocks();
  // The free-item list from the spare items of the blocks held (but skip).
  void RebuildFreeList(PBlockHeader skip);
  // The record of item i of a block.
  void* BlockRecord(PBlockHeader block, int32_t i) const {
    return ItemRecord(BlockMan().BlockItem(block, i));
  }

  // Called when KeyFields or UpdatingTable change (the field caches).
  virtual void ClearCachedKeyFieldDescs();
  virtual void ClearCachedFieldDescs();
  // UpdatingTable changed while the record set is open.
  virtual void UpdatingTableChanged() {
    InitUpdatingTableIdx();
    DetectIdentityField();
  }
  // Local sort order of the store.
  void SetIndexFieldNames(const AnsiString& value) override;
  // A provider's fetch buffer for one block.
  void AllocFetchBufferOf(int32_t size);

  std::unique_ptr<TNXCommand> FCommand;
  bool FFetchingBlock = false;
  bool FReadDataAfterFetch = false;
  int32_t FChangedIndicatorOffset = 0;
  int32_t FReuseOrderBase = 0;  // order number before a reused block's first row
  bool FUniDirectional = false;
  int32_t FFetchRows = 0;
  int64_t FFetchBlockBytes = 0;
  bool FFetchAll = false;
  bool FFetchAllLocked = false;
  bool FAllRowsFetched = false;
  // Records of rows before the first record were freed (LeaveRowsBehind).
  bool FRowsLeftBehind = false;
  // Set by FetchBlock when it ends a block before its item count for a
  // reason other than the end of the rows (its byte bound): the short block
  // then does not mean that every row was fetched.
  bool FBlockCutShort = false;
  bool FKeepLongStrings = true;
  bool FInRecordValues = true;
  bool FRequestFieldsInfoEnabled = false;
  bool FAlwaysRequestFieldsInfo = false;
  uint8_t FRequestFieldsInfoMode = 0;
  bool FReadOnly = false;
  bool FRefreshByBaseSQL = false;
  bool FFieldsReadOnly = false;
  AnsiString FKeyFields;
  AnsiString FUpdatingTable;
  AnsiString FIndexFieldNames;
  std::unique_ptr<uint8_t[]> FFetchBuffer;
  int32_t FFetchBufferSize = 0;
  // Set by a cancel from another thread while this one fetches.
  std::atomic<bool> FFetchBreakRequested{false};
  bool FChangedIndicators = false;
  AnsiString FEncryptedFields;
  AnsiString FPrefetchedFields;
  bool FLiveBlockOnSmartFetch = true;
  bool FTrimFixedChar = false;
  std::unique_ptr<TNXTablesInfo> FTablesInfo;
  std::unique_ptr<TNXMapRules> FDataTypeMap;
  bool FUpdatingTableInfoAdded = false;
  int32_t FUpdatingTableIdx = -1;
  TFieldDesc* FIdentityField = nullptr;
  TFieldDesc* FKeyGeneratorField = nullptr;
  bool FExtFieldsInfoInitialized = false;
  TFieldDescArray FCachedKeyFieldDescs[2];
  bool FCachedKeyFieldDescsValid[2] = {false, false};
  TFieldDescArray FCachedDataFieldDescs[2];
  bool FCachedDataFieldDescsValid[2] = {false, false};

  // ---- smart fetch ----
  AnsiString FSavedSQL;
  std::shared_ptr<TFieldDescs> FSmartFetchFieldDescs = std::make_shared<TFieldDescs>();
  std::unique_ptr<TSmartFetchInfo> FSmartFetchInfo;
  PBlockHeader FSmartFetchBlock = nullptr;
  TItemRefCountArr FItemRefCounts;
  int32_t FNextRefCountIndex = 0;
  PItemHeader FFirstLiveItem = nullptr;
  int32_t FFetchStateOffset = 0;
  int32_t FRefCountOffset = 0;
  int32_t FItemPtrOffset = 0;
  bool FFetchingByKey = false;
  bool FDataByKeyPrepared = false;

  // The smart-fetch passes of opening (meta information, keys).
  void SmartFetchOpen(bool disableInitFields);
  // Undoes the command text and key parameters of smart fetch.
  void RestoreSmartFetchSQL();
  void FreeSmartFetchBlock();

private:
  AnsiString NormalizeFieldName(const AnsiString& name, bool unQuote);
};

// A record-set class object for a concrete class T.
template <class T>
class TNXRecordSetClassOf : public TNXRecordSetClass {
public:
  explicit TNXRecordSetClassOf(const char* name) : FName(name) {}
  const char* ClassName() const override { return FName; }
  std::unique_ptr<TNXRecordSet> Create() const override {
    auto recordSet = std::make_unique<T>();
    recordSet->AfterCreate();
    return recordSet;
  }

private:
  const char* FName;
};

inline constexpr const char* SFetchCanceled = "Query opening was canceled during data fetching";
inline constexpr const char* SWrongUpdatingTable = "Wrong UpdatingTable value - table %s is unknown";

}  // namespace ombrix
