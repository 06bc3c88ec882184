// Builds the data-change, refresh, record-count and key-only statements of one
// record set, with a parameter info for every marker written.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "provider/NXAccess.h"
#include "provider/NXAccessFieldDesc.h"
#include "provider/NXAccessSQLInfo.h"
#include "runtime/CLRClasses.h"

namespace ombrix {

enum class _TStatementType : uint8_t {
  _stQuery = 0, _stInsert = 1, _stUpdate = 2, _stDelete = 3, _stLock = 4, _stRefresh = 5,
  _stCustom = 6, _stRefreshQuick = 7, _stRefreshCheckDeleted = 8, _stBatchUpdate = 9,
  _stRecCount = 10
};


using TFieldDescList = std::vector<TNXFieldDesc*>;
class TNXRecordSet;

// What the generator needs of the record set it builds statements for: its
// fields, its updating table, its statement and the state of a field in a
// record buffer.
class TRKGeneratorSource {
public:
  virtual ~TRKGeneratorSource() = default;
  virtual int GetUpdatingTableIndex() const = 0;
  virtual TNXTableInfo* GetUpdatingTableInfo() const = 0;
  virtual void GetKeyAndDataFields(TFieldDescList& keyFields, TFieldDescList& dataFields,
                                   bool forceUseAllFields) = 0;
  virtual TNXFieldDesc* GetIdentityField() const = 0;
  virtual TFieldDescList GetKeyFieldDescs() = 0;
  // The number of tables the record set's statement names.
  virtual int GetTablesCount() const = 0;
  // Every field of the record set, in field order.
  virtual TFieldDescList GetFields() const { return {}; }
  // The index of a field in the record set's field list.
  virtual int IndexOfField(const TNXFieldDesc* field) const = 0;
  virtual AnsiString GetSQL() const = 0;
  virtual AnsiString GetBaseSQL() const { return GetSQL(); }
  // prRefreshByBaseSQL or prReadOnly.
  virtual bool UseBaseSQLForRefresh() const { return false; }
  virtual bool GetCachedUpdates() const { return false; }
  virtual bool InCacheProcessing() const { return false; }
  virtual bool GetQuoteNames() const { return false; }
  virtual const TSQLInfo& GetSQLInfo() const = 0;
  virtual TSQLParserClass GetParserClass() const { return TSQLParser::ClassInfo(); }
  // The command that takes the parameters of generated statements; none
  // when the record set has no command.
  virtual TNXCommand* GetCommand() const { return nullptr; }
  // Field state in a record buffer.
  virtual bool GetNull(const TNXFieldDesc* field, void* recBuf) const = 0;
  virtual bool GetChanged(const TNXFieldDesc* field, void* recBuf) const = 0;
  // 0 when the two buffers hold equal values (ordinal comparison).
  virtual int CompareFieldValue(const TNXFieldDesc* field, void* newBuf, void* oldBuf) const = 0;
  // True when the blob of the stored buffer has changes that can be rolled back.
  virtual bool BlobCanRollback(const TNXFieldDesc*, void*) const { return false; }
  // The blob object a buffer refers to (compared while cached updates are
  // applied).
  virtual const void* GetBlobObject(const TNXFieldDesc*, void*) const { return nullptr; }
};

// What the owner of the generator answers: record buffers and errors.
class TSQLGeneratorService {
public:
  virtual ~TSQLGeneratorService() = default;
  [[noreturn]] virtual void RaiseError(const AnsiString& message);
  virtual void* GetNewRecBuf() = 0;
  virtual void* GetOldRecBuf() = 0;
  virtual bool IsBlobFieldModified(const TNXFieldDesc*) { return false; }
  virtual bool IsParamNameUsed(const AnsiString&) { return false; }
  // A filter condition that table reads apply; none by default.
  virtual AnsiString GetFilterSQL() { return AnsiString(); }
};

using TSQLGeneratorServiceFactory = std::function<std::unique_ptr<TSQLGeneratorService>()>;

class TRKSQLGenerator;

// How a positioned UPDATE or DELETE names the row it changes. When On, the
// row is named by the first of Keys whose values in it are all non-NULL;
// without one, by every comparable field of the updating table with its
// fetched value. Either way the statement changes one row at most; a row
// that no field can name is refused before any statement is built.
struct TRowMatching {
  bool On = false;
  // The unique keys of the updating table whose fields the result holds
  // (the primary key first).
  std::vector<TFieldDescList> Keys;
  // Optimistic concurrency by values: an UPDATE also matches the fetched
  // values of the fields it writes, a DELETE those of every comparable
  // field, so that a change committed by another since the fetch makes it
  // match nothing.
  bool CheckWrittenValues = false;
  // The text fields whose fetched value is the empty string: a dialect
  // whose session may read every '' literal as NULL matches them by a form
  // it leaves alone.
  TFieldDescList EmptyText;
};

// The state of smart fetch between its statements: the record set's
// statement cut where the key condition goes, and that statement's own
// parameter infos.
struct TSmartFetchInfo {
  std::unique_ptr<TRKSQLGenerator> Generator;
  TRKParamsInfo ParamsInfo;
  TFieldDescList KeyFieldDescs;
  // The command holds the key parameters of a generated rows-by-key statement.
  bool KeyParamsAttached = false;
  AnsiString DataByKeyHead;
  AnsiString DataByKeyTail;
};

// The key values of one row, in KeyFieldDescs order; a Null value is a
// null key.
using TKeyRow = std::vector<Variant>;

class TRKSQLGenerator {
public:
  explicit TRKSQLGenerator(TSQLGeneratorServiceFactory serviceFactory);
  virtual ~TRKSQLGenerator();
  TRKSQLGenerator(const TRKSQLGenerator&) = delete;
  TRKSQLGenerator& operator=(const TRKSQLGenerator&) = delete;

  virtual std::unique_ptr<TRKSQLGenerator> CloneGenerator() const;

  void SetRecordSet(TRKGeneratorSource* recordSet) {
    FOwnSource.reset();
    FRecordSet = recordSet;
  }
  // Binds a provider record set (through an adapter the generator owns);
  // none unbinds.
  void SetRecordSet(TNXRecordSet* recordSet);
  TRKGeneratorSource* GetRecordSet() const { return FRecordSet; }
  TSQLGeneratorService& Service() { return *FService; }

  // The public entry of the data-change and refresh statements.
  void GenerateSQL(AnsiString& text, TRKParamsInfo& paramsInfo, _TStatementType kind,
                   bool modifiedFieldsOnly, int index = -1);
  // A SELECT of `fields` of the updating table from the row whose `key`
  // fields hold the values to write (those of a row just inserted).
  void GenerateRowByKeySQL(AnsiString& text, TRKParamsInfo& paramsInfo, const TFieldDescList& key,
                           const TFieldDescList& fields);
  // A SELECT of `fields` of the updating table from every row that the
  // conditions of a change of the current record without a key match
  // (the fetched values of its comparable fields).
  void GenerateRowMatchSQL(AnsiString& text, TRKParamsInfo& paramsInfo, const TFieldDescList& fields);
  void BuildStatementSQL(AnsiString& text, TRKParamsInfo& paramsInfo, TNXTableInfo* table,
                         const TFieldDescList& keyFields, const TFieldDescList& dataFields,
                         _TStatementType kind, bool modifiedFieldsOnly, int index);

  virtual AnsiString GenerateTableSQL(const AnsiString& tableName, const AnsiString& orderFields);
  virtual AnsiString GenerateRecCountSQL(bool useBaseSQL = false);
  virtual AnsiString GenerateSelectValues(const AnsiString& valuesList);
  virtual AnsiString GenerateEmptyTableSQL(const AnsiString& tableName);
  virtual AnsiString GenerateSmartFetchMetaInfoSQL();
  virtual AnsiString GenerateSmartFetchKeyOnlySQL(const TFieldDescList& prefetchedFields);
  static int ParamIndexFromName(const AnsiString& name);
  // A select of every data field that names a table, from all those tables
  // (the condition, when ConditionText holds one, follows WHERE).
  virtual void GenerateRefreshAllTablesSQL();
  // Cuts the statement where the key condition of the rows-by-key statement
  // goes; the statement's own parameters behind that point move to TailText.
  virtual void PrepareSmartFetchDataByKeySQL(const AnsiString& text, TSmartFetchInfo& info);
  // The statement that selects the rows of the first count key rows.
  virtual AnsiString GenerateSmartFetchDataByKeySQL(TSmartFetchInfo& info, TRKParamsInfo& paramsInfo,
                                                    const std::vector<TKeyRow>& keyRows, int count);

  // The table as SQL: the database and the name the result's metadata gives
  // (the current database when it gives none), each one identifier; a
  // table the result does not name, as its statement wrote it.
  AnsiString TableSQL(const TNXTableInfo* table) const;

  bool GetAliasesUsed() const { return FAliasesUsed; }
  const AnsiString& GetAliasList() const { return FAliasList; }

  // The whole-text offset of a builder (the length of those in front).
  int32_t GetParamOffset(const TRKParamInfo& info) const;

  TRowMatching RowMatching;
  // Every name goes as a quoted identifier, not only one that QuotesNeeded
  // finds (which looks at characters only: a column "order" or "null"
  // written bare is a keyword or a literal).
  bool QuoteEveryName = false;

  AnsiStringBuilder HeadText{100}, FieldsText{100}, MiddleText{100}, ValuesText{100},
      ConditionText{100}, TailText{100};

protected:
  // Starts a SELECT of `fields` of the updating table; the conditions
  // follow the WHERE it ends with.
  void StartRowSelect(AnsiString& text, TRKParamsInfo& paramsInfo, const TFieldDescList& fields);
  virtual void Clear();
  AnsiString AssembleSQL() const;
  bool GetQuoteNames() const;
  const TSQLInfo& GetSQLInfo() const;
  TSQLParserClass GetParserClass() const;
  // The identifier, enclosed in the dialect's quotes (inner quotes doubled)
  // when QuoteEveryName or quoting is on or the name needs it; a name that
  // merely looks quoted is quoted again.
  AnsiString QuoteName(const AnsiString& name) const;
  // The database a table the result names without one is in; none by default.
  virtual AnsiString CurrentDatabase() const { return AnsiString(); }
  AnsiString NormalizedTableName(const AnsiString& fullName) const;

  virtual bool FieldIsNull(const TNXFieldDesc* field, bool useNew);
  virtual bool FieldModified(const TNXFieldDesc* field, bool useNew);
  virtual bool FieldChanged(const TNXFieldDesc* field);
  AnsiString GetActualFieldName(const TNXFieldDesc* field, bool withTable) const;
  virtual AnsiString GetFieldAlias(const AnsiString& number) const { return "_" + number; }
  virtual int32_t GetMaxParamNameLength() const { return 2147483647; }
  virtual char GetParamMarkerChar() const { return ':'; }
  virtual AnsiString GetUnnamedParamMarker() const { return "?"; }
  virtual AnsiString GetParamPrefix() const { return "P_"; }
  // What ends an UPDATE or DELETE so that it changes one row at most; none
  // where the dialect has no such clause.
  virtual AnsiString GetSingleRowClause() const { return AnsiString(); }
  // Behind the condition on a text field's fetched value: one that also
  // tells apart values equal under the field's collation (case, trailing
  // blanks); none by default.
  virtual void AddExactTextCondition(TRKParamsInfo&, TNXFieldDesc*, _TStatementType, int) {}

  virtual void AddParamInfo(TRKParamsInfo& paramsInfo, AnsiStringBuilder& builder,
                            TNXFieldDesc* field, _TStatementType kind, TParamDirection direction,
                            int index, bool old, bool alwaysAdd = true);
  virtual void AddFieldToInsertSQL(TRKParamsInfo& paramsInfo, TNXFieldDesc* field, int index);
  virtual void AddFieldToUpdateSQL(TRKParamsInfo& paramsInfo, TNXFieldDesc* field, int index);
  virtual void AddFieldToRefreshSQL(TNXFieldDesc* field);
  virtual void AddFieldToCondition(TRKParamsInfo& paramsInfo, AnsiStringBuilder& builder,
                                   TNXFieldDesc* field, _TStatementType kind, int index);
  virtual void GenerateInsertSQL(TRKParamsInfo& paramsInfo, const TFieldDescList& keyFields,
                                 const TFieldDescList& dataFields, bool modifiedFieldsOnly,
                                 int index);
  virtual void GenerateUpdateSQL(TRKParamsInfo& paramsInfo, const TFieldDescList& keyFields,
                                 const TFieldDescList& dataFields, bool modifiedFieldsOnly,
                                 int index);
  virtual void GenerateDeleteSQL(TRKParamsInfo& paramsInfo, const TFieldDescList& keyFields,
                                 const TFieldDescList& dataFields, int index);
  virtual void GenerateLockSQL(TRKParamsInfo& paramsInfo, const TFieldDescList& keyFields,
                               const TFieldDescList& dataFields, int index);
  virtual void GenerateRefreshSelectHead(const TFieldDescList& keyFields,
                                         const TFieldDescList& dataFields);
  virtual void GenerateRefreshFrom();
  virtual void GenerateRefreshSQL(TRKParamsInfo& paramsInfo, const TFieldDescList& keyFields,
                                  const TFieldDescList& dataFields);
  virtual void GenerateRefreshQuickSQL(TRKParamsInfo& paramsInfo, const TFieldDescList& keyFields,
                                       const TFieldDescList& dataFields);
  virtual void GenerateRefreshCheckDeletedSQL(const TFieldDescList& keyFields,
                                              const TFieldDescList& dataFields);
  virtual void GenerateConditions(TRKParamsInfo& paramsInfo, AnsiStringBuilder& builder,
                                  _TStatementType kind, const TFieldDescList& keyFields,
                                  const TFieldDescList& dataFields, int index);
  // The condition of a positioned UPDATE or DELETE under RowMatching.
  void GenerateRowConditions(TRKParamsInfo& paramsInfo, _TStatementType kind,
                             const TFieldDescList& writtenFields, int index);

  TSQLGeneratorServiceFactory FServiceFactory;
  std::unique_ptr<TSQLGeneratorService> FService;
  TRKGeneratorSource* FRecordSet = nullptr;
  std::unique_ptr<TRKGeneratorSource> FOwnSource;
  TNXRecordSet* FOwnRecordSet = nullptr;
  TNXTableInfo* FTableInfo = nullptr;
  void* FNewRecBuf = nullptr;
  void* FOldRecBuf = nullptr;
  bool FUseUnnamedParams = true;
  AnsiString FAliasList;
  bool FAliasesUsed = false;
};

}  // namespace ombrix
