// Positioned operations on the rowset (SQLSetPos, SQLBulkOperations) and
// cursor names, which the driver does not support.
#include "odbc/api/ODBC_Exports.h"
#include "odbc/api/ODBC_ExportsFrame.h"
#include "odbc/api/ODBC_SetPos.h"

using namespace ombrix::odbcframe;
using namespace ombrix;

extern "C" {

SQLRETURN SQLSetPos(SQLHSTMT h, SQLSETPOSIROW rowNumber, SQLUSMALLINT operation, SQLUSMALLINT) {
  return RunFrame(h, THandleType::htStatement, [&](TODBCObject& obj) -> int {
    return DoSetPos(static_cast<TODBCStatement&>(obj), static_cast<uint64_t>(rowNumber), operation);
  });
}

SQLRETURN SQLBulkOperations(SQLHSTMT h, SQLSMALLINT operation) {
  return RunFrame(h, THandleType::htStatement, [&](TODBCObject& obj) -> int {
    return DoBulkOperations(static_cast<TODBCStatement&>(obj), operation);
  });
}

SQLRETURN SQLGetCursorNameW(SQLHSTMT h, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*) {
  return StatementCall(h);
}
SQLRETURN SQLSetCursorNameW(SQLHSTMT h, SQLWCHAR*, SQLSMALLINT) { return StatementCall(h); }

}  // extern "C"
