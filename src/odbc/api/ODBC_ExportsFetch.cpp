// The exported fetch functions: bound columns, SQLFetch, SQLFetchScroll,
// SQLExtendedFetch and SQLGetData.
#include "odbc/api/ODBC_Exports.h"
#include "odbc/api/ODBC_ExportsFrame.h"
#include "odbc/api/ODBC_Fetch.h"

using namespace ombrix;
using namespace ombrix::odbcframe;

namespace {

// Runs the fetch calls in RunFrame under the statement handle type, which is what makes this
// unchecked cast valid. Each call holds the connection's lock while it works, so a slow fetch
// delays calls on the connection's other statements. The fetching bodies return their own code,
// while SQLBindCol lets the posted diagnostics decide.
TODBCStatement& AsStatement(TODBCObject& obj) { return static_cast<TODBCStatement&>(obj); }

}  // namespace

extern "C" {

SQLRETURN SQLBindCol(SQLHSTMT h, SQLUSMALLINT column, SQLSMALLINT targetType, SQLPOINTER target,
                     SQLLEN bufferLength, SQLLEN* lengthOrIndicator) {
  return RunFrame(h, THandleType::htStatement, [&](TODBCObject& obj) {
    BindColumn(AsStatement(obj), column, targetType, target, bufferLength, lengthOrIndicator);
    // FromErrorLevel makes RunFrame take the result from the records BindColumn posted.
    return FromErrorLevel;
  });
}

SQLRETURN SQLFetch(SQLHSTMT h) {
  // Returning the body's int lets it answer SQL_NO_DATA (100), which no error level expresses: 100
  // differs from FromErrorLevel, so RunFrame passes it on.
  return RunFrame(h, THandleType::htStatement,
                  [&](TODBCObject& obj) -> int { return DoFetch(AsStatement(obj)); });
}

SQLRETURN SQLFetchScroll(SQLHSTMT h, SQLSMALLINT orientation, SQLLEN offset) {
  return RunFrame(h, THandleType::htStatement, [&](TODBCObject& obj) -> int {
    return DoFetchScroll(AsStatement(obj), orientation, offset);
  });
}

// Row count and statuses come back through these arguments, where SQLFetchScroll uses statement
// attributes.
SQLRETURN SQLExtendedFetch(SQLHSTMT h, SQLUSMALLINT orientation, SQLLEN offset, SQLULEN* rowCount,
                           SQLUSMALLINT* rowStatus) {
  return RunFrame(h, THandleType::htStatement, [&](TODBCObject& obj) -> int {
    return DoExtendedFetch(AsStatement(obj), orientation, offset, rowCount, rowStatus);
  });
}

SQLRETURN SQLGetData(SQLHSTMT h, SQLUSMALLINT column, SQLSMALLINT targetType, SQLPOINTER target,
                     SQLLEN bufferLength, SQLLEN* lengthOrIndicator) {
  return RunFrame(h, THandleType::htStatement, [&](TODBCObject& obj) -> int {
    return DoGetData(AsStatement(obj), column, targetType, target, bufferLength, lengthOrIndicator);
  });
}

}  // extern "C"
