// The bodies of the exported fetch functions: state rules, orientation
// codes and the SQLRETURN of a rowset.
#include <vector>

#include "odbc/conversion/ODBC_BufferTypes.h"
#include "odbc/api/ODBC_Descriptor.h"
#include "odbc/api/ODBC_Fetch.h"
#include "odbc/api/ODBC_Params.h"
#include "odbc/api/ODBC_Statement.h"

namespace ombrix {

namespace {

using S = TStatementState;

constexpr int16_t SQL_FETCH_NEXT = 1, SQL_FETCH_FIRST = 2, SQL_FETCH_LAST = 3, SQL_FETCH_PRIOR = 4,
                  SQL_FETCH_ABSOLUTE = 5, SQL_FETCH_RELATIVE = 6, SQL_FETCH_BOOKMARK = 8;

bool IsErrorLevel(uint8_t level) { return level > NoDataLevel; }

// Fetch and scroll are refused during data at execution and before a cursor;
// a cursor that a cancel closed answers the cancel.
bool AdmitFetch(TODBCStatement& stmt) {
  const S s = stmt.State();
  if (stmt.AnswerCancelledCursor()) return false;
  if (s == S::ssNeedData || s == S::ssOutputData || s == S::ssPosNeedData) {
    stmt.AddError(TSQLState::ssHY010);
    return false;
  }
  if (static_cast<int>(s) <= 6) {
    stmt.AddError(TSQLState::ss24000);
    return false;
  }
  return true;
}

// The answer of a rowset: an error when every fetched row failed or the
// fetch itself failed; no data without rows; a row error among good rows
// is a warning of the rowset.
SQLRETURN RowsetResult(TODBCStatement& stmt, bool fetched) {
  if (!fetched) return SQL_ERROR;
  if (stmt.RowsFetched != 0 && stmt.RowsInError == stmt.RowsFetched) return SQL_ERROR;
  if (stmt.RowsFetched == 0) return IsErrorLevel(stmt.ErrorLevel()) ? SQL_ERROR : SQL_NO_DATA;
  return stmt.ErrorLevel() == 0 ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
}

// A fetch that a cancel reached ends with HY008, also when its rows came
// before the server stopped, and the cursor's rest is thrown away: a cut-off
// result must never look complete.
SQLRETURN CancellableFetch(TODBCStatement& stmt, TFetchOrientation code, int64_t offset) {
  SQLRETURN rc;
  try {
    TODBCStatement::TRunning running(stmt);
    rc = RowsetResult(stmt, FetchRows(stmt, code, offset));
  } catch (...) {
    if (stmt.EndCancelledCall(true)) return SQL_ERROR;
    throw;
  }
  return stmt.EndCancelledCall(true) ? SQL_ERROR : rc;
}

bool OrientationCode(int32_t orientation, TFetchOrientation& code) {
  switch (orientation) {
    case SQL_FETCH_NEXT: code = TFetchOrientation::foNext; return true;
    case SQL_FETCH_FIRST: code = TFetchOrientation::foFirst; return true;
    case SQL_FETCH_LAST: code = TFetchOrientation::foLast; return true;
    case SQL_FETCH_PRIOR: code = TFetchOrientation::foPrior; return true;
    case SQL_FETCH_ABSOLUTE: code = TFetchOrientation::foAbsolute; return true;
    case SQL_FETCH_RELATIVE: code = TFetchOrientation::foRelative; return true;
    case SQL_FETCH_BOOKMARK: code = TFetchOrientation::foBookmark; return true;
    default: return false;
  }
}

SQLRETURN FetchScrollBody(TODBCStatement& stmt, int32_t orientation, int64_t offset) {
  if (!AdmitFetch(stmt)) return SQL_ERROR;
  TFetchOrientation code;
  if (!OrientationCode(orientation, code)) {
    stmt.AddError(TSQLState::ssHY106);
    return SQL_ERROR;
  }
  return CancellableFetch(stmt, code, offset);
}

}  // namespace

SQLRETURN DoFetch(TODBCStatement& stmt) {
  if (!AdmitFetch(stmt)) return SQL_ERROR;
  return CancellableFetch(stmt, TFetchOrientation::foNext, 0);
}

SQLRETURN DoFetchScroll(TODBCStatement& stmt, int16_t orientation, int64_t offset) {
  return FetchScrollBody(stmt, orientation, offset);
}

SQLRETURN DoExtendedFetch(TODBCStatement& stmt, uint16_t orientation, int64_t offset,
                          uint64_t* rowCount, uint16_t* rowStatus) {
  TODBCDescriptors& ard = *stmt.ARD;
  const uint64_t saved = ard.GetArraySize();
  // An ODBC 2 application passes the bookmark itself as the offset: the
  // rowset starts at the row it names.
  void* const savedBookmarkPtr = stmt.FetchBookmarkPtr;
  uint64_t bookmark = 0;
  if (orientation == SQL_FETCH_BOOKMARK && stmt.EffectiveODBCVersion() == 2) {
    bookmark = static_cast<uint64_t>(offset);
    stmt.FetchBookmarkPtr = &bookmark;
    offset = 0;
  }
  // The rowset's statuses and count go to this call's arguments, never
  // through SQL_ATTR_ROW_STATUS_PTR and SQL_ATTR_ROWS_FETCHED_PTR: those
  // belong to SQLFetch and SQLFetchScroll, their array sized for
  // SQL_ATTR_ROW_ARRAY_SIZE rows, not for SQL_ROWSET_SIZE.
  TODBCDescriptors& ird = *stmt.IRD;
  void* const savedStatusPtr = ird.ArrayStatusPtr;
  void* const savedFetchedPtr = ird.RowsProcessedPtr;
  const auto restore = [&] {
    stmt.FetchBookmarkPtr = savedBookmarkPtr;
    ird.ArrayStatusPtr = savedStatusPtr;
    ird.RowsProcessedPtr = savedFetchedPtr;
    stmt.ExtendedFetchCall = false;
    stmt.ExtendedFetchCallStatus = nullptr;
    ard.SetArraySize(saved);
  };
  SQLRETURN rc;
  try {
    ard.SetArraySize(ard.RowsetSize > 0 ? ard.RowsetSize : 1);
    ird.ArrayStatusPtr = nullptr;
    ird.RowsProcessedPtr = nullptr;
    stmt.ExtendedFetchCall = true;
    stmt.ExtendedFetchCallStatus = rowStatus;
    rc = FetchScrollBody(stmt, orientation, offset);
  } catch (...) {
    restore();
    PostCurrentException(stmt);
    return SQL_ERROR;
  }
  restore();
  if (rowCount) WriteBuffer<uint64_t>(rowCount, stmt.RowsFetched);
  if (rowStatus) {
    for (size_t r = 0; r < stmt.FetchedRowArray.size(); ++r) {
      uint16_t status = stmt.FetchedRowArray[r].Status;
      // ODBC 2 has no row status "success with info".
      if (stmt.RowsInError != 0 && status == SQL_ROW_SUCCESS_WITH_INFO) status = SQL_ROW_SUCCESS;
      WriteBuffer<uint16_t>(reinterpret_cast<uint8_t*>(rowStatus) + 2 * r, status);
    }
  }
  if (rc == SQL_ERROR && stmt.RowsFetched != 0 && stmt.RowsFetched == stmt.RowsInError)
    rc = SQL_SUCCESS_WITH_INFO;
  if (stmt.RowsInError != 0) {
    stmt.AddError(TSQLState::ss01S01);
    if (rc == SQL_SUCCESS) rc = SQL_SUCCESS_WITH_INFO;
  }
  return rc;
}

SQLRETURN DoGetData(TODBCStatement& stmt, uint16_t column, int16_t targetType, void* target,
                    int64_t bufferLength, int64_t* lengthPtr) {
  if (stmt.AnswerCancelledCursor()) return SQL_ERROR;
  const S s = stmt.State();
  if (s == S::ssAllocated || s == S::ssNeedData || s == S::ssPosNeedData) {
    stmt.AddError(TSQLState::ssHY010);
    return SQL_ERROR;
  }
  TODBCDescriptors* descriptor = nullptr;
  if (s == S::ssOutputData)
    descriptor = stmt.IPD.get();
  else if (s == S::ssCursorOpen)
    descriptor = stmt.IRD.get();
  if (!descriptor) {
    stmt.AddError(TSQLState::ss24000);
    return SQL_ERROR;
  }
  if (column > descriptor->GetCount()) {
    stmt.AddError(TSQLState::ss07009);
    return SQL_ERROR;
  }
  if (!target) {
    stmt.AddError(TSQLState::ssHY009);
    return SQL_ERROR;
  }
  if (bufferLength < 0) {
    stmt.AddError(TSQLState::ssHY090);
    return SQL_ERROR;
  }
  bool noData = false;
  const size_t before = stmt.GetErrorCount();
  if (s == S::ssOutputData)
    GetParamData(stmt, column, targetType, target, bufferLength, lengthPtr, noData);
  else
    GetColumnData(stmt, column, targetType, target, bufferLength, lengthPtr, noData);
  (void)before;
  if (IsErrorLevel(stmt.ErrorLevel())) return SQL_ERROR;
  if (noData) return SQL_NO_DATA;
  return stmt.ErrorLevel() == 0 ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
}

}  // namespace ombrix
