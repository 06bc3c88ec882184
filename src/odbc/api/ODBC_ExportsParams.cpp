// The exported parameter functions: SQLBindParameter, SQLDescribeParam and
// data at execution (SQLParamData, SQLPutData).
#include "odbc/api/ODBC_Exports.h"
#include "odbc/api/ODBC_ExportsFrame.h"

using namespace ombrix;
using namespace ombrix::odbcframe;

extern "C" {

SQLRETURN SQLDescribeParam(SQLHSTMT h, SQLUSMALLINT, SQLSMALLINT*, SQLULEN*, SQLSMALLINT*,
                           SQLSMALLINT*) { return StatementCall(h); }
SQLRETURN SQLBindParameter(SQLHSTMT h, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT,
                           SQLULEN, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*) {
  return StatementCall(h);
}
SQLRETURN SQLParamData(SQLHSTMT h, SQLPOINTER*) { return StatementCall(h); }
SQLRETURN SQLPutData(SQLHSTMT h, SQLPOINTER, SQLLEN) { return StatementCall(h); }

}  // extern "C"
