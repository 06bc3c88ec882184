// The values of unixODBC's own headers, for comparison with the driver's
// declarations. Kept apart: those headers' macros would clash with the
// driver's constants of the same names.
#if __has_include(<sqlext.h>)
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include "odbc/api/ConstNames.h"

#include <map>
#include <string>

namespace ombrix::test {

// The # operator takes the argument unexpanded, so the key is the constant's name while the cast
// sees its value: SYS_ITEM(SQL_NTS) yields {"SQL_NTS", static_cast<long>(SQL_NTS)}. The trailing
// comma lets a list macro place entries one after another with no separator.
#define SYS_ITEM(name) {#name, static_cast<long>(name)},

// Tells a caller that the map below is filled; the other branch returns false along with an empty
// map, so absent headers can be told apart from missing names.
bool SystemHeadersPresent() { return true; }

const std::map<std::string, long>& SystemHeaderValues() {
  // Built once, on the first call. A name that appears both in the handwritten entries and in the
  // macro list does no harm, since std::map keeps the first entry for a key. The sizeof entries
  // use the expression's text as key, so type widths can be compared in the same way as constants.
  static const std::map<std::string, long> values = {
      {"SQL_SUCCESS", SQL_SUCCESS}, {"SQL_SUCCESS_WITH_INFO", SQL_SUCCESS_WITH_INFO},
      {"SQL_ERROR", SQL_ERROR}, {"SQL_INVALID_HANDLE", SQL_INVALID_HANDLE},
      {"SQL_STILL_EXECUTING", SQL_STILL_EXECUTING}, {"SQL_NEED_DATA", SQL_NEED_DATA},
      {"SQL_NO_DATA", SQL_NO_DATA}, {"SQL_PARAM_DATA_AVAILABLE", SQL_PARAM_DATA_AVAILABLE},
      {"SQL_NTS", SQL_NTS}, {"SQL_HANDLE_ENV", SQL_HANDLE_ENV}, {"SQL_HANDLE_DBC", SQL_HANDLE_DBC},
      {"SQL_HANDLE_STMT", SQL_HANDLE_STMT}, {"SQL_HANDLE_DESC", SQL_HANDLE_DESC},
      {"SQL_ATTR_ODBC_VERSION", SQL_ATTR_ODBC_VERSION},
      {"SQL_ATTR_CONNECTION_POOLING", SQL_ATTR_CONNECTION_POOLING},
      {"SQL_ATTR_CP_MATCH", SQL_ATTR_CP_MATCH}, {"SQL_ATTR_OUTPUT_NTS", SQL_ATTR_OUTPUT_NTS},
      {"SQL_OV_ODBC2", SQL_OV_ODBC2}, {"SQL_OV_ODBC3", SQL_OV_ODBC3},
      {"SQL_OV_ODBC3_80", SQL_OV_ODBC3_80}, {"SQL_CP_STRICT_MATCH", SQL_CP_STRICT_MATCH},
      {"SQL_TRUE", SQL_TRUE}, {"SQL_FALSE", SQL_FALSE},
      {"SQL_DIAG_RETURNCODE", SQL_DIAG_RETURNCODE}, {"SQL_DIAG_NUMBER", SQL_DIAG_NUMBER},
      {"SQL_DIAG_ROW_COUNT", SQL_DIAG_ROW_COUNT}, {"SQL_DIAG_SQLSTATE", SQL_DIAG_SQLSTATE},
      {"SQL_DIAG_NATIVE", SQL_DIAG_NATIVE}, {"SQL_DIAG_MESSAGE_TEXT", SQL_DIAG_MESSAGE_TEXT},
      {"SQL_DIAG_DYNAMIC_FUNCTION", SQL_DIAG_DYNAMIC_FUNCTION},
      {"SQL_DIAG_CLASS_ORIGIN", SQL_DIAG_CLASS_ORIGIN},
      {"SQL_DIAG_SUBCLASS_ORIGIN", SQL_DIAG_SUBCLASS_ORIGIN},
      {"SQL_DIAG_CONNECTION_NAME", SQL_DIAG_CONNECTION_NAME},
      {"SQL_DIAG_SERVER_NAME", SQL_DIAG_SERVER_NAME},
      {"SQL_DIAG_DYNAMIC_FUNCTION_CODE", SQL_DIAG_DYNAMIC_FUNCTION_CODE},
      {"SQL_DIAG_CURSOR_ROW_COUNT", SQL_DIAG_CURSOR_ROW_COUNT},
      {"SQL_DIAG_ROW_NUMBER", SQL_DIAG_ROW_NUMBER},
      {"SQL_DIAG_COLUMN_NUMBER", SQL_DIAG_COLUMN_NUMBER},
      {"SQL_COMMIT", SQL_COMMIT}, {"SQL_ROLLBACK", SQL_ROLLBACK},
      OMBRIX_ODBC_CONST_NAMES(SYS_ITEM)
      {"sizeof(SQLLEN)", static_cast<long>(sizeof(SQLLEN))},
      {"sizeof(SQLULEN)", static_cast<long>(sizeof(SQLULEN))},
      {"sizeof(SQLSETPOSIROW)", static_cast<long>(sizeof(SQLSETPOSIROW))},
      {"sizeof(SQLINTEGER)", static_cast<long>(sizeof(SQLINTEGER))},
      {"sizeof(SQLRETURN)", static_cast<long>(sizeof(SQLRETURN))},
  };
  return values;
}

}  // namespace ombrix::test

#else

#include <map>
#include <string>

namespace ombrix::test {
// Keeps the same two functions available where the headers are not installed, so callers link
// either way.
bool SystemHeadersPresent() { return false; }
const std::map<std::string, long>& SystemHeaderValues() {
  // Static because the function returns a reference, which must stay valid after the call.
  static const std::map<std::string, long> none;
  return none;
}
}  // namespace ombrix::test

#endif
