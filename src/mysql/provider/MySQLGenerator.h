// The MySQL form of the SQL generator: the statements that write changes of
// a result back to a MySQL server, refresh and lock its rows, count them and
// empty its table. Fields that belong to no table stay out of change,
// refresh and condition lists; a NULL TIMESTAMP key is matched as the zero
// timestamp; a positioned UPDATE or DELETE ends in "LIMIT 1"; a quick
// refresh selects the rows whose auto-updated TIMESTAMP is at least the
// highest one read; record locks are "FOR UPDATE" or "LOCK IN SHARE MODE";
// table reads can carry LIMIT or use HANDLER reads.
#pragma once

#include <cstdint>
#include <memory>

#include "provider/RKSQLGenerator.h"

namespace ombrix {

class TMySQLConnection;

// The kind of record lock.
enum class TLockRecordTypeI : uint8_t { ilrImmediately = 0, ilrDelayed = 1 };
// Table lock kinds (declared for callers; the generator does not use them).
enum class TLockTypeI : uint8_t { iltRead = 0, iltReadLocal = 1, iltWrite = 2, iltWriteLowPriority = 3 };

inline constexpr const char* STimestampFieldRequired = "Timestamp field required";

class TCustomMySQLGenerator : public TRKSQLGenerator {
public:
  explicit TCustomMySQLGenerator(TSQLGeneratorServiceFactory serviceFactory);

  std::unique_ptr<TRKSQLGenerator> CloneGenerator() const override;

  // "SELECT * FROM t [ORDER BY ...] [LIMIT offset, count]", or HANDLER reads.
  AnsiString GenerateTableSQL(const AnsiString& tableName, const AnsiString& orderFields) override;
  // COUNT(*) in place of the select list (or around it); empty when the
  // statement is not a SELECT ... FROM.
  AnsiString GenerateRecCountSQL(bool useBaseSQL = false) override;
  // "TRUNCATE TABLE " and the table name as an identifier.
  AnsiString GenerateEmptyTableSQL(const AnsiString& tableName) override;
  // The statement unchanged.
  AnsiString GenerateSmartFetchMetaInfoSQL() override;

  // Row count for table reads; -1: none.
  int32_t Limit = -1;
  // First row for table reads.
  int32_t Offset = 0;
  bool UseHandler = false;
  // The index clause of HANDLER reads (text of the caller's own).
  AnsiString HandlerIndex;
  // UPDATE and DELETE conditions also check the row version.
  bool CheckRowVersion = false;
  TLockRecordTypeI LockType = TLockRecordTypeI::ilrImmediately;

protected:
  AnsiString GetSingleRowClause() const override { return "\nLIMIT 1"; }
  // The connection's current database.
  AnsiString CurrentDatabase() const override;
  // Both texts as utf8mb4 bytes: case and trailing blanks count, whatever
  // the column's character set.
  void AddExactTextCondition(TRKParamsInfo& paramsInfo, TNXFieldDesc* field, _TStatementType kind,
                             int index) override;
  void AddFieldToUpdateSQL(TRKParamsInfo& paramsInfo, TNXFieldDesc* field, int index) override;
  void AddFieldToRefreshSQL(TNXFieldDesc* field) override;
  void AddFieldToCondition(TRKParamsInfo& paramsInfo, AnsiStringBuilder& builder,
                           TNXFieldDesc* field, _TStatementType kind, int index) override;
  void GenerateLockSQL(TRKParamsInfo& paramsInfo, const TFieldDescList& keyFields,
                       const TFieldDescList& dataFields, int index) override;
  void GenerateConditions(TRKParamsInfo& paramsInfo, AnsiStringBuilder& builder,
                          _TStatementType kind, const TFieldDescList& keyFields,
                          const TFieldDescList& dataFields, int index) override;

  // The MySQL connection of the bound record set's command, or none.
  TMySQLConnection* GetMyConnection() const;
};

}  // namespace ombrix
