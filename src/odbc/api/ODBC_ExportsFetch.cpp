// The exported fetch functions: bound columns, SQLFetch, SQLFetchScroll,
// SQLExtendedFetch and SQLGetData.
#include "odbc/api/ODBC_Exports.h"
#include "odbc/api/ODBC_ExportsFrame.h"

using namespace ombrix;
using namespace ombrix::odbcframe;

extern "C" {

SQLRETURN SQLBindCol(SQLHSTMT h, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*) {
  return StatementCall(h);
}
SQLRETURN SQLFetch(SQLHSTMT h) { return StatementCall(h); }
SQLRETURN SQLFetchScroll(SQLHSTMT h, SQLSMALLINT, SQLLEN) { return StatementCall(h); }
SQLRETURN SQLExtendedFetch(SQLHSTMT h, SQLUSMALLINT, SQLLEN, SQLULEN*, SQLUSMALLINT*) {
  return StatementCall(h);
}
SQLRETURN SQLGetData(SQLHSTMT h, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*) {
  return StatementCall(h);
}

}  // extern "C"
