// The catalog functions: SQLGetTypeInfoW, SQLTablesW and the other functions
// that answer with a result set describing the database.
#include "odbc/api/ODBC_Exports.h"
#include "odbc/api/ODBC_ExportsFrame.h"

using namespace ombrix::odbcframe;
using namespace ombrix;

extern "C" {

// Gives every catalog function the same answer through StatementCall, which runs
// NoStatementSupport inside RunFrame. The statement handle is checked first, so a bad one yields
// SQL_INVALID_HANDLE with no record posted. On a valid handle the connection's lock and then the
// statement's are taken, earlier diagnostics are cleared and ssIM001 is posted, from which the
// frame derives the SQLRETURN.
SQLRETURN SQLGetTypeInfoW(SQLHSTMT h, SQLSMALLINT) { return StatementCall(h); }
// The unnamed parameters are not read, so null names, patterns and out-of-range lengths all lead
// to the same answer. The signature still has to match the ODBC declaration, since callers push
// arguments by it.
SQLRETURN SQLTablesW(SQLHSTMT h, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                     SQLSMALLINT, SQLWCHAR*, SQLSMALLINT) { return StatementCall(h); }
SQLRETURN SQLColumnsW(SQLHSTMT h, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                      SQLSMALLINT, SQLWCHAR*, SQLSMALLINT) { return StatementCall(h); }
SQLRETURN SQLColumnPrivilegesW(SQLHSTMT h, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                               SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT) {
  return StatementCall(h);
}
SQLRETURN SQLTablePrivilegesW(SQLHSTMT h, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                              SQLWCHAR*, SQLSMALLINT) { return StatementCall(h); }
SQLRETURN SQLPrimaryKeysW(SQLHSTMT h, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                          SQLSMALLINT) { return StatementCall(h); }
// Six name and length pairs arrive, primary key table first, and none affects the outcome.
SQLRETURN SQLForeignKeysW(SQLHSTMT h, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                          SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                          SQLSMALLINT) { return StatementCall(h); }
SQLRETURN SQLSpecialColumnsW(SQLHSTMT h, SQLUSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                             SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLUSMALLINT, SQLUSMALLINT) {
  return StatementCall(h);
}
SQLRETURN SQLStatisticsW(SQLHSTMT h, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                         SQLSMALLINT, SQLUSMALLINT, SQLUSMALLINT) { return StatementCall(h); }
SQLRETURN SQLProceduresW(SQLHSTMT h, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                         SQLSMALLINT) { return StatementCall(h); }
// Like the others, it leaves no result set on the statement for a later fetch.
SQLRETURN SQLProcedureColumnsW(SQLHSTMT h, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                               SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT) {
  return StatementCall(h);
}

}  // extern "C"
