// Positioned operations on the current rowset: SQLSetPos (position, refresh,
// update, delete, add) and SQLBulkOperations (add, update, delete and fetch
// by bookmark). Each changed row becomes one INSERT, UPDATE or DELETE built
// by the statement's SQL generator and run on its generator record set; the
// in-memory result of a scrollable cursor then follows the change. Values
// bound with a data-at-execution length suspend the operation (state 8)
// until SQLParamData and SQLPutData have supplied them.
#pragma once

#include <cstdint>
#include <memory>

#include "odbc/api/ODBC_Consts.h"
#include "odbc/api/ODBC_Statement.h"
#include "provider/RKSQLGenerator.h"

namespace ombrix {

// Answers the generator's questions for one statement: the row as the
// result holds it (the statement's record buffer) and the row with the
// application's values (the row buffer of the current row).
class TODBCSQLGeneratorService : public TSQLGeneratorService {
public:
  explicit TODBCSQLGeneratorService(TODBCStatement& statement) : FStatement(statement) {}
  // The generator reads conditions (the row to change) from this buffer.
  void* GetNewRecBuf() override;
  // The generator reads the values to write from this buffer.
  void* GetOldRecBuf() override;

private:
  TODBCStatement& FStatement;
};

// A generator of class G for the statement, bound to its record set.
template <class G>
std::shared_ptr<TRKSQLGenerator> MakeSQLGenerator(TODBCStatement& statement) {
  TODBCStatement* s = &statement;
  auto g = std::make_shared<G>(
      [s]() -> std::unique_ptr<TSQLGeneratorService> { return std::make_unique<TODBCSQLGeneratorService>(*s); });
  g->SetRecordSet(&statement.RecordSet());
  g->QuoteEveryName = true;
  return g;
}

// The bodies of SQLSetPos and SQLBulkOperations (inside the call frame).
SQLRETURN DoSetPos(TODBCStatement& stmt, uint64_t rowNumber, uint16_t operation);
SQLRETURN DoBulkOperations(TODBCStatement& stmt, int16_t operation);

// SQLParamData in state 8: the next column to supply (SQL_NEED_DATA with its
// token) or, once all are in, the end of the pending operation.
SQLRETURN PositionedParamData(TODBCStatement& stmt, void** valuePtrPtr);
// SQLPutData in state 8: one piece of the column being supplied.
void PositionedPutData(TODBCStatement& stmt, const void* data, int64_t strLenOrInd);

}  // namespace ombrix
