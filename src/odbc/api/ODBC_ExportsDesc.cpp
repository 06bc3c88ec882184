// The exported descriptor functions and the result-column descriptions
// (SQLDescribeColW, SQLColAttributeW).
#include "odbc/api/ODBC_Exports.h"
#include "odbc/api/ODBC_ExportsFrame.h"

using namespace ombrix;
using namespace ombrix::odbcframe;

extern "C" {

SQLRETURN SQLDescribeColW(SQLHSTMT h, SQLUSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*,
                          SQLSMALLINT*, SQLULEN*, SQLSMALLINT*, SQLSMALLINT*) {
  return StatementCall(h);
}
SQLRETURN SQLColAttributeW(SQLHSTMT h, SQLUSMALLINT, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT,
                           SQLSMALLINT*, SQLLEN*) { return StatementCall(h); }

SQLRETURN SQLGetDescFieldW(SQLHDESC h, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER,
                           SQLINTEGER*) { return DescriptorCall(h); }
SQLRETURN SQLSetDescFieldW(SQLHDESC h, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER) {
  return DescriptorCall(h);
}
SQLRETURN SQLGetDescRecW(SQLHDESC h, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*,
                         SQLSMALLINT*, SQLSMALLINT*, SQLLEN*, SQLSMALLINT*, SQLSMALLINT*,
                         SQLSMALLINT*) { return DescriptorCall(h); }
SQLRETURN SQLSetDescRec(SQLHDESC h, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLLEN, SQLSMALLINT,
                        SQLSMALLINT, SQLPOINTER, SQLLEN*, SQLLEN*) { return DescriptorCall(h); }
SQLRETURN SQLCopyDesc(SQLHDESC SourceDescHandle, SQLHDESC TargetDescHandle) {
  if (!IsValidHandle(SourceDescHandle, THandleType::htDescriptor, false)) return SQL_INVALID_HANDLE;
  return DescriptorCall(TargetDescHandle);
}

}  // extern "C"
