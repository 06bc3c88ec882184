// Positioned operations on the rowset (SQLSetPos, SQLBulkOperations) and
// cursor names.
#include "odbc/api/ODBC_Exports.h"
#include "odbc/api/ODBC_ExportsFrame.h"

using namespace ombrix::odbcframe;
using namespace ombrix;

extern "C" {

SQLRETURN SQLSetPos(SQLHSTMT h, SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT) { return StatementCall(h); }
SQLRETURN SQLBulkOperations(SQLHSTMT h, SQLSMALLINT) { return StatementCall(h); }
SQLRETURN SQLGetCursorNameW(SQLHSTMT h, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*) {
  return StatementCall(h);
}
SQLRETURN SQLSetCursorNameW(SQLHSTMT h, SQLWCHAR*, SQLSMALLINT) { return StatementCall(h); }

}  // extern "C"
